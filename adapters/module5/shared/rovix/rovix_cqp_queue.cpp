// Control-QP requests queued or run by command number (rovix_cqp_queue.h).
#include "rovix_cqp_queue.h"

#include "module5/quillo_osdep.h"
#include "rovix_cqp.h"
#include "rovix_cqp_cmds.h"
#include "rovix_ctrl.h"
#include "rovix_qp_cmds.h"
#include "rovix_vchnl.h"

namespace {

// Submits control-QP commands without blocking for ring space: a request goes straight to the
// dispatcher when the ring has room and nothing is pending, else it is linked onto the device's
// pending list. rovix_process_bh later takes requests from the front of that list and sends them
// through the same dispatcher, so both paths reach the same builders. Both entry points take
// cqp_lock around their use of ring and list; the dispatcher takes no lock. The list head has to
// be initialised before the first request, because an empty list is one whose head points to
// itself.
constexpr u8 kPost = 1;
constexpr u8 kNoWait = 0; // the FPM commands' wait type: posted, not waited for

// A request record from its list links (the links are its first member).
rovix_cqp_request* RequestOf(rovix_list_head* entry) {
    // No offset is subtracted, so this holds only while list stays at offset zero in
    // rovix_cqp_request; with a field before it, a dequeued request would point at the wrong
    // bytes.
    return reinterpret_cast<rovix_cqp_request*>(entry);
}

BOOLEAN RingFull(rovix_sc_dev* dev) {
    return rovix_cqp_ring_full(dev->cqp);
}

} // namespace

// The list is circular with the head as its sentinel, so insertion and removal need no null tests.
// Running this on a list in use would drop its pending requests.
void rovix_cqp_list_init(rovix_list_head* head) {
    head->next = head;
    head->prev = head;
}

BOOLEAN rovix_cqp_list_empty(const rovix_list_head* head) {
    return head->next == head;
}

void rovix_cqp_list_add_tail(rovix_list_head* head, rovix_list_head* entry) {
    entry->prev = head->prev;
    entry->next = head;
    // The old last entry is reached through head->prev, so this has to come before head->prev is
    // overwritten. On an empty list head->prev is the head itself, and the same line sets
    // head->next to the entry.
    head->prev->next = entry;
    head->prev = entry;
}

// Joins the two neighbours around the entry, which must be linked: a second removal would follow
// the null links left by the first. Removing the sole entry makes the head its own neighbour,
// which is the empty state again.
void rovix_cqp_list_del(rovix_list_head* entry) {
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->next = NULL;
    entry->prev = NULL;
}

rovix_list_head* rovix_cqp_list_remove_head(rovix_list_head* head) {
    if (rovix_cqp_list_empty(head)) {
        return NULL;
    }
    rovix_list_head* first = head->next;
    rovix_cqp_list_del(first);
    return first;
}

// The command number must match the member of the in union that the submitter filled, for each
// case reads the member of its own command. Both callers in this file hold cqp_lock here.
rovix_status_code rovix_exec_cqp_cmd(rovix_sc_dev* dev, rovix_cqp_request* request) {
    if (dev == NULL || request == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    const u8 cmd = request->cmd;
    // The range test keeps the index within the command numbers: 31 is not counted and falls to
    // the default case. The count goes up before the builder runs, so refused commands are
    // included.
    if (cmd >= 1 && cmd <= ROVIX_CQP_CMD_LAST) {
        dev->cqp_cmd_stats[cmd]++; // slot 0 stays unused: no command has number 0
    }
    const u8 post = request->post_sq;
    rovix_cqp_cmd_info& in = request->in;
    switch (cmd) {
    case ROVIX_OP_DELETE_LOCAL_MAC_IPADDR_ENTRY:
        return rovix_sc_delete_local_ipaddr_entry(in.del_local_mac_entry.cqp, in.del_local_mac_entry.scratch,
                                                  in.del_local_mac_entry.entry_idx,
                                                  in.del_local_mac_entry.ignore_ref_count, post);
    case ROVIX_OP_CEQ_DESTROY:
        return rovix_sc_ceq_destroy(in.ceq_destroy.ceq, in.ceq_destroy.scratch, post);
    case ROVIX_OP_AEQ_DESTROY:
        return rovix_sc_aeq_destroy(in.aeq_destroy.aeq, in.aeq_destroy.scratch, post);
    case ROVIX_OP_DELETE_ARP_CACHE_ENTRY:
        return rovix_sc_delete_arp_cache_entry(in.del_arp_cache_entry.cqp, in.del_arp_cache_entry.scratch,
                                               in.del_arp_cache_entry.arp_index, post);
    case ROVIX_OP_MANAGE_APBVT_ENTRY:
        return rovix_sc_manage_apbvt_entry(in.manage_apbvt_entry.cqp, in.manage_apbvt_entry.info,
                                           in.manage_apbvt_entry.scratch, post);
    case ROVIX_OP_CEQ_CREATE:
        return rovix_sc_ceq_create(in.ceq_create.ceq, in.ceq_create.scratch, post);
    case ROVIX_OP_AEQ_CREATE:
        return rovix_sc_aeq_create(in.aeq_create.aeq, in.aeq_create.scratch, post);
    case ROVIX_OP_ALLOC_LOCAL_MAC_IPADDR_ENTRY:
        return rovix_sc_alloc_local_mac_ipaddr_entry(in.alloc_local_mac_entry.cqp,
                                                     in.alloc_local_mac_entry.scratch, post);
    case ROVIX_OP_ADD_LOCAL_MAC_IPADDR_ENTRY:
        return rovix_sc_add_local_mac_ipaddr_entry(in.add_local_mac_entry.cqp, in.add_local_mac_entry.info,
                                                   in.add_local_mac_entry.scratch, post);
    case ROVIX_OP_MANAGE_QHASH_TABLE_ENTRY:
        return rovix_sc_manage_qhash_table_entry(in.manage_qhash_table_entry.cqp,
                                                 in.manage_qhash_table_entry.info,
                                                 in.manage_qhash_table_entry.scratch, post);
    case ROVIX_OP_QP_MODIFY:
        return rovix_sc_qp_modify(in.qp_modify.qp, in.qp_modify.info, in.qp_modify.scratch, post);
    case ROVIX_OP_QP_UPLOAD_CONTEXT:
        return rovix_sc_qp_upload_context(in.qp_upload_context.dev, in.qp_upload_context.info,
                                          in.qp_upload_context.scratch, post);
    case ROVIX_OP_CQ_CREATE:
        return rovix_sc_cq_create(in.cq_create.cq, in.cq_create.scratch, in.cq_create.check_overflow, post);
    case ROVIX_OP_CQ_DESTROY:
        return rovix_sc_cq_destroy(in.cq_destroy.cq, in.cq_destroy.scratch, post);
    case ROVIX_OP_QP_CREATE:
        return rovix_sc_qp_create(in.qp_create.qp, in.qp_create.info, in.qp_create.scratch, post);
    case ROVIX_OP_QP_DESTROY:
        return rovix_sc_qp_destroy(in.qp_destroy.qp, in.qp_destroy.scratch, in.qp_destroy.remove_hash_idx,
                                   in.qp_destroy.ignore_mw_bnd, post);
    case ROVIX_OP_ALLOC_STAG:
        return rovix_sc_alloc_stag(in.alloc_stag.dev, in.alloc_stag.info, in.alloc_stag.scratch, post);
    case ROVIX_OP_MR_REG_NON_SHARED:
        return rovix_sc_mr_reg_non_shared(in.mr_reg_non_shared.dev, in.mr_reg_non_shared.info,
                                          in.mr_reg_non_shared.scratch, post);
    case ROVIX_OP_DEALLOC_STAG:
        return rovix_sc_dealloc_stag(in.dealloc_stag.dev, in.dealloc_stag.info, in.dealloc_stag.scratch,
                                     post);
    case ROVIX_OP_MW_ALLOC:
        return rovix_sc_mw_alloc(in.mw_alloc.dev, in.mw_alloc.scratch, in.mw_alloc.mw_stag_index,
                                 in.mw_alloc.pd_id, post);
    case ROVIX_OP_QP_FLUSH_WQES:
        return rovix_sc_qp_flush_wqes(in.qp_flush_wqes.qp, in.qp_flush_wqes.info, in.qp_flush_wqes.scratch,
                                      post);
    case ROVIX_OP_ADD_ARP_CACHE_ENTRY:
        return rovix_sc_add_arp_cache_entry(in.add_arp_cache_entry.cqp, in.add_arp_cache_entry.info,
                                            in.add_arp_cache_entry.scratch, post);
    case ROVIX_OP_MANAGE_PUSH_PAGE:
        return rovix_sc_manage_push_page(in.manage_push_page.cqp, in.manage_push_page.info,
                                         in.manage_push_page.scratch, post);
    // From here on the commands are always posted.
    case ROVIX_OP_UPDATE_PE_SDS:
        return rovix_update_pe_sds_post(in.update_pe_sds.dev, in.update_pe_sds.info,
                                        in.update_pe_sds.scratch);
    case ROVIX_OP_MANAGE_HMC_PM_FUNC_TABLE:
        return rovix_sc_manage_hmc_pm_func_table(in.manage_hmc_pm.cqp, in.manage_hmc_pm.scratch,
                                                 in.manage_hmc_pm.vf_index, in.manage_hmc_pm.free_pm_fcn,
                                                 kPost);
    case ROVIX_OP_SUSPEND:
        return rovix_sc_suspend_qp(in.suspend_resume.cqp, in.suspend_resume.qp, in.suspend_resume.scratch);
    case ROVIX_OP_RESUME:
        return rovix_sc_resume_qp(in.suspend_resume.cqp, in.suspend_resume.qp, in.suspend_resume.scratch);
    case ROVIX_OP_MANAGE_VF_PBLE_BP:
        return rovix_sc_manage_vf_pble_bp(in.manage_vf_pble_bp.cqp, in.manage_vf_pble_bp.info,
                                          in.manage_vf_pble_bp.scratch, kPost);
    // kNoWait keeps the poll for completion out of the dispatcher, which may run under cqp_lock.
    // Success therefore means only that the query was posted, and the buffer must stay in place
    // until the command completes.
    case ROVIX_OP_QUERY_FPM_VALUES:
        return rovix_sc_query_fpm_values(in.query_fpm_values.cqp, in.query_fpm_values.scratch,
                                         in.query_fpm_values.hmc_fn_id, in.query_fpm_values.buffer, kPost,
                                         kNoWait);
    case ROVIX_OP_COMMIT_FPM_VALUES:
        return rovix_sc_commit_fpm_values(in.commit_fpm_values.cqp, in.commit_fpm_values.scratch,
                                          in.commit_fpm_values.hmc_fn_id, in.commit_fpm_values.buffer, kPost,
                                          kNoWait);
    default:
        return ROVIX_ERR_UNKNOWN_CQP_COMMAND;
    }
}

rovix_status_code rovix_process_cqp_cmd(rovix_sc_dev* dev, rovix_cqp_request* request) {
    if (dev == NULL || request == NULL || dev->cqp == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    // The lock covers the test and the action it leads to, so two submitters here cannot both take
    // the last free WQE or swap places.
    quillo_acquire_lock(&dev->cqp_lock);
    rovix_status_code result = ROVIX_SUCCESS;
    // A request behind pending ones waits its turn even when the ring has room, to keep their order.
    if (RingFull(dev) || !rovix_cqp_list_empty(&dev->cqp_cmd_head)) {
        // The list holds the caller's record, not a copy, so the request and whatever its info
        // pointer names must live until rovix_process_bh has dispatched it. A builder error then
        // comes back from that call, not from this one.
        rovix_cqp_list_add_tail(&dev->cqp_cmd_head, &request->list);
    } else {
        result = rovix_exec_cqp_cmd(dev, request);
    }
    quillo_release_lock(&dev->cqp_lock);
    return result;
}

rovix_status_code rovix_process_bh(rovix_sc_dev* dev) {
    if (dev == NULL || dev->cqp == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    quillo_acquire_lock(&dev->cqp_lock);
    rovix_status_code result = ROVIX_SUCCESS;
    // Room is tested again before each request, as each may use up a WQE. With three pending and
    // room for two, two run, the third stays at the front and the result is success.
    while (!rovix_cqp_list_empty(&dev->cqp_cmd_head) && !RingFull(dev)) {
        rovix_cqp_request* request = RequestOf(rovix_cqp_list_remove_head(&dev->cqp_cmd_head));
        result = rovix_exec_cqp_cmd(dev, request);
        if (result != ROVIX_SUCCESS) {
            break;
        }
    }
    quillo_release_lock(&dev->cqp_lock);
    return result;
}
