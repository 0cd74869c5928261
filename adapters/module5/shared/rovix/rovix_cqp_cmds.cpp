// The miscellaneous CQP commands (rovix_cqp_cmds.h).
#include "rovix_cqp_cmds.h"

#include "rovix_cqp.h"
#include "rovix_osdep.h"

namespace {

// The commands that may wait by the tail register read it once built: an error already raised there
// means the engine has stopped, and the WQE stays unposted. Then they post and wait as selected.
enum class Wait { None, Tail, Ccq };
// Finishes a command that rovix_cqp_issue has built but not posted. `rounds` limits only the tail
// wait and `opcode` serves only the CCQ wait, so a caller that picks Wait::Ccq gets no effect from
// its round count.
rovix_status_code PostAndWait(rovix_sc_cqp* cqp, u8 post, Wait wait, u32 rounds, u8 opcode) {
    u32 value = 0, tail = 0, error = 0;
    // The tail must be read before the doorbell rings. Read afterwards, it might already have
    // moved past this command, and rovix_cqp_poll_registers would then wait for a change that had
    // already happened, until its rounds ran out.
    rovix_get_cqp_reg_info(cqp, &value, &tail, &error);
    if (error != 0) {
        return ROVIX_ERR_CQP_COMPL_ERROR;
    }
    // An unposted WQE keeps its place in the ring and the caller rings the doorbell later. The
    // wait choice is dropped here, since nothing has been handed to the engine yet.
    if (!post) {
        return ROVIX_SUCCESS;
    }
    rovix_status_code ret = rovix_sc_cqp_post_sq(cqp);
    if (ret != ROVIX_SUCCESS) {
        return ret;
    }
    switch (wait) {
    // This wait ends as soon as the tail leaves the value read above, so it vouches for this
    // command only when no earlier one is still pending.
    case Wait::Tail:
        return rovix_cqp_poll_registers(cqp, tail, rounds);
    // Usable only once the CCQ exists. The null argument drops the completion's details, leaving
    // just the status.
    case Wait::Ccq:
        return rovix_sc_poll_for_cqp_op_done(cqp, opcode, nullptr);
    case Wait::None:
        break;
    }
    return ROVIX_SUCCESS;
}

// Any value other than the two polling types means no wait, which leaves the caller to collect the
// completion itself.
Wait FpmWait(u8 wait_type) {
    switch (wait_type) {
    case ROVIX_CQP_WAIT_POLL_REGS:
        return Wait::Tail;
    case ROVIX_CQP_WAIT_POLL_CQ:
        return Wait::Ccq;
    default:
        return Wait::None;
    }
}

// QUERY_FPM and COMMIT_FPM differ only in their opcode and label.
rovix_status_code FpmCommand(rovix_sc_cqp* cqp, u64 scratch, u8 hmc_fn_id, rovix_dma_mem* mem, u8 post,
                             u8 wait_type, u8 opcode, const char* label) {
    // Both pointers are read below, `mem` for its address, so neither may be null.
    if (cqp == nullptr || mem == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    // The array index is the qword's position in the WQE. The engine gets the buffer's address,
    // not its contents, so the buffer has to stay allocated until the command completes.
    const u64 q[ROVIX_CQP_WQE_QWORDS] = {0, 0, hmc_fn_id & ROVIX_CQPSQ_FPM_FN_ID_MASK, 0, mem->pa, 0, 0, 0};
    // Built with post 0 because posting here would ring the doorbell before PostAndWait has read
    // the tail.
    const rovix_status_code built = rovix_cqp_issue(cqp, scratch, opcode, q, 0, label, 0);
    if (built != ROVIX_SUCCESS) {
        return built;
    }
    return PostAndWait(cqp, post, FpmWait(wait_type), ROVIX_CQP_COMPL_WAIT_ROUNDS, opcode);
}

// A command with nothing but header bits and q2.
rovix_status_code SimpleCommand(rovix_sc_cqp* cqp, u64 scratch, u8 opcode, u64 bits, u64 q2,
                                const char* label, u8 post) {
    // This is the null check for the callers that pass `cqp` straight through. Those that test an
    // index or `info` first report that error even when `cqp` is null as well.
    if (cqp == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    const u64 q[ROVIX_CQP_WQE_QWORDS] = {0, 0, q2, 0, 0, 0, 0, 0};
    return rovix_cqp_issue(cqp, scratch, opcode, q, bits, label, post);
}

} // namespace

// Packs the address with its first byte highest, whatever the host's byte order: bytes 02, 11, 22
// grow the value from 0x02 to 0x0211 to 0x021122. `mac` must point to ROVIX_CQPSQ_MAC_BYTES
// readable bytes, as it is not checked.
u64 rovix_cqp_mac_qword(const u8* mac) {
    u64 q = 0;
    for (u32 i = 0; i < ROVIX_CQPSQ_MAC_BYTES; ++i) {
        q = q << 8 | mac[i];
    }
    return q;
}

// With a wait type that does not poll, this returns right after posting, and
// rovix_sc_commit_fpm_values_done picks up the result.
rovix_status_code rovix_sc_commit_fpm_values(rovix_sc_cqp* cqp, u64 scratch, u8 hmc_fn_id,
                                             rovix_dma_mem* commit_fpm_mem, u8 post, u8 wait_type) {
    return FpmCommand(cqp, scratch, hmc_fn_id, commit_fpm_mem, post, wait_type,
                      ROVIX_CQP_OP_COMMIT_FPM_VALUES, "COMMIT_FPM_VALUES WQE");
}

rovix_status_code rovix_sc_query_fpm_values(rovix_sc_cqp* cqp, u64 scratch, u8 hmc_fn_id,
                                            rovix_dma_mem* query_fpm_mem, u8 post, u8 wait_type) {
    return FpmCommand(cqp, scratch, hmc_fn_id, query_fpm_mem, post, wait_type, ROVIX_CQP_OP_QUERY_FPM_VALUES,
                      "QUERY_FPM WQE");
}

// There is no way to post without waiting: a zero `poll_registers` selects the CCQ, so it must be
// non-zero while the CCQ does not exist. The tail wait lasts about 10 ms at most (1000 rounds of
// 10 microseconds).
rovix_status_code rovix_sc_static_hmc_pages_allocated(rovix_sc_cqp* cqp, u64 scratch, u8 hmc_fn_id, u8 post,
                                                      u8 poll_registers) {
    rovix_status_code ret =
        SimpleCommand(cqp, scratch, ROVIX_CQP_OP_SHMC_PAGES_ALLOCATED, 0,
                      hmc_fn_id & ROVIX_CQPSQ_SHMC_FN_ID_MASK, "SHMC_PAGES_ALLOCATED WQE", 0);
    if (ret != ROVIX_SUCCESS) {
        return ret;
    }
    return PostAndWait(cqp, post, poll_registers ? Wait::Tail : Wait::Ccq, ROVIX_CQP_SHORT_WAIT_ROUNDS,
                       ROVIX_CQP_OP_SHMC_PAGES_ALLOCATED);
}

// Chooses its wait as rovix_sc_static_hmc_pages_allocated does, but by tail it may block for about
// 10 seconds (1000000 rounds of 10 microseconds).
rovix_status_code rovix_sc_set_hmc_resource_profile(rovix_sc_cqp* cqp, u64 scratch, u8 hmc_profile, u8 vf_num,
                                                    u8 post, u8 poll_registers) {
    // The profile takes the low bits and the VF count sits above it. The count is widened to 64
    // bits before the shift, so the shift is not done in int.
    const u64 q2 = (hmc_profile & ROVIX_CQPSQ_PROFILE_MASK) | (u64)(vf_num & ROVIX_CQPSQ_VF_COUNT_MASK)
                                                                  << ROVIX_CQPSQ_VF_COUNT_SHIFT;
    // This command has no label of its own in the dump.
    rovix_status_code ret =
        SimpleCommand(cqp, scratch, ROVIX_CQP_OP_SET_HMC_RESOURCE_PROFILE, 0, q2, nullptr, 0);
    if (ret != ROVIX_SUCCESS) {
        return ret;
    }
    return PostAndWait(cqp, post, poll_registers ? Wait::Tail : Wait::Ccq, ROVIX_CQP_LONG_WAIT_ROUNDS,
                       ROVIX_CQP_OP_SET_HMC_RESOURCE_PROFILE);
}

// One opcode serves both directions, and `free_pm_fcn` sets the header flag that turns the request
// into a release. It never waits; rovix_sc_manage_hmc_pm_func_table_done does that.
rovix_status_code rovix_sc_manage_hmc_pm_func_table(rovix_sc_cqp* cqp, u64 scratch, u8 vf_index,
                                                    u8 free_pm_fcn, u8 post) {
    if (vf_index > ROVIX_MAX_PM_FUNC_INDEX) {
        return ROVIX_ERR_INVALID_PM_FUNC_INDEX;
    }
    const u64 bits =
        (vf_index & ROVIX_CQPSQ_PM_FUNC_INDEX_MASK) | (free_pm_fcn ? ROVIX_CQPSQ_PM_FUNC_FREE : 0);
    return SimpleCommand(cqp, scratch, ROVIX_CQP_OP_MANAGE_HMC_PM_FUNC_TABLE, bits, 0,
                         "MANAGE_HMC_PM_FUNC_TABLE WQE", post);
}

rovix_status_code rovix_sc_manage_push_page(rovix_sc_cqp* cqp, rovix_push_page_info* info, u64 scratch,
                                            u8 post) {
    if (info == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    // Refused rather than masked, because masking an oversized index would drop its high bits and
    // could name another page.
    if (info->push_idx > ROVIX_MAX_PUSH_PAGE_INDEX) {
        return ROVIX_ERR_INVALID_PUSH_PAGE_INDEX;
    }
    const u64 bits = (info->push_idx & ROVIX_CQPSQ_PUSH_PAGE_INDEX_MASK) |
                     (info->free_page ? ROVIX_CQPSQ_PUSH_PAGE_FREE : 0);
    return SimpleCommand(cqp, scratch, ROVIX_CQP_OP_MANAGE_PUSH_PAGES, bits,
                         info->qs_handle & ROVIX_CQPSQ_PUSH_HANDLE_MASK, "MANAGE_PUSH_PAGES WQE", post);
}

rovix_status_code rovix_sc_add_arp_cache_entry(rovix_sc_cqp* cqp, rovix_add_arp_cache_entry_info* info,
                                               u64 scratch, u8 post) {
    if (cqp == nullptr || info == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (info->arp_index > ROVIX_MAX_ARP_INDEX) {
        return ROVIX_ERR_INVALID_ARP_INDEX;
    }
    const u64 q[ROVIX_CQP_WQE_QWORDS] = {0, info->reach_max, rovix_cqp_mac_qword(info->mac_addr), 0, 0, 0, 0,
                                         0};
    // Add, delete and query share the MANAGE_ARP opcode and differ in their header flags: the
    // valid flag marks an add, the query flag a query, and a delete carries neither.
    const u64 bits = (info->arp_index & ROVIX_CQPSQ_ARP_INDEX_MASK) | ROVIX_CQPSQ_ARP_ENTRY_VALID |
                     (info->permanent ? ROVIX_CQPSQ_ARP_PERMANENT : 0);
    return rovix_cqp_issue(cqp, scratch, ROVIX_CQP_OP_MANAGE_ARP, q, bits, "ARP_CACHE_ENTRY WQE", post);
}

rovix_status_code rovix_sc_delete_arp_cache_entry(rovix_sc_cqp* cqp, u64 scratch, u16 arp_index, u8 post) {
    if (arp_index > ROVIX_MAX_ARP_INDEX) {
        return ROVIX_ERR_INVALID_ARP_INDEX;
    }
    // Leaving out both the valid and the query flag is what makes this a delete, so neither may be
    // added to these bits.
    return SimpleCommand(cqp, scratch, ROVIX_CQP_OP_MANAGE_ARP, arp_index & ROVIX_CQPSQ_ARP_INDEX_MASK, 0,
                         "ARP_CACHE_DEL_ENTRY WQE", post);
}

rovix_status_code rovix_sc_query_arp_cache_entry(rovix_sc_cqp* cqp, u64 scratch, u16 arp_index, u8 post) {
    if (arp_index > ROVIX_MAX_ARP_INDEX) {
        return ROVIX_ERR_INVALID_ARP_INDEX;
    }
    // The return value tells only whether the command was issued, not whether the entry exists.
    return SimpleCommand(cqp, scratch, ROVIX_CQP_OP_MANAGE_ARP,
                         (arp_index & ROVIX_CQPSQ_ARP_INDEX_MASK) | ROVIX_CQPSQ_ARP_QUERY, 0,
                         "QUERY_ARP_CACHE_ENTRY WQE", post);
}

rovix_status_code rovix_sc_manage_apbvt_entry(rovix_sc_cqp* cqp, rovix_apbvt_info* info, u64 scratch,
                                              u8 post) {
    if (info == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    // Adding and removing a port use the same opcode; a zero `add` leaves the flag clear and so
    // removes the port.
    return SimpleCommand(cqp, scratch, ROVIX_CQP_OP_MANAGE_APBVT, info->add ? ROVIX_CQPSQ_APBVT_ADD : 0,
                         info->port & ROVIX_CQPSQ_PORT_MASK, "MANAGE_APBVT WQE", post);
}

// Builds an entry that steers traffic to a QP by its destination and, when `manage` asks for it,
// by its source too. The addresses' qwords depend on the IP version, and the header flags must
// describe the same layout.
rovix_status_code rovix_sc_manage_qhash_table_entry(rovix_sc_cqp* cqp, rovix_qhash_table_info* info,
                                                    u64 scratch, u8 post) {
    // The device is needed too, since the queue set handle comes from it and not from `info`.
    if (cqp == nullptr || cqp->dev == nullptr || info == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    // For other `manage` values the source port and address stay zero in the WQE, even if `info`
    // holds some.
    const bool with_source = info->manage == ROVIX_QHASH_MANAGE_WITH_SOURCE;
    u64 q[ROVIX_CQP_WQE_QWORDS] = {};
    q[0] = rovix_cqp_mac_qword(info->mac_addr);
    q[1] = info->dest_port | (with_source ? (u64)info->src_port << ROVIX_CQPSQ_QHASH_SRC_PORT_SHIFT : 0) |
           (u64)(info->qp_num & ROVIX_CQPSQ_QHASH_QPN_MASK) << ROVIX_CQPSQ_QHASH_QPN_SHIFT;
    // The VLAN id is written only when valid, matching the header's VLAN flag, so a leftover id in
    // `info` never reaches the engine.
    q[2] =
        (cqp->dev->qs_handle & ROVIX_CQPSQ_QHASH_QS_HANDLE_MASK) |
        (info->vlan_valid ? (u64)(info->vlan_id & ROVIX_CQPSQ_QHASH_VLAN_MASK) << ROVIX_CQPSQ_QHASH_VLAN_SHIFT
                          : 0);
    // An IPv4 address is one word, in q[6] for the destination and q[4] for the source; q[7] and
    // q[5] stay zero.
    if (info->ipv4_valid) {
        q[6] = info->dest_ip[0];
        q[4] = with_source ? info->src_ip[0] : 0;
    } else {
        // IPv6 words go in order with the first one highest: a dest_ip of {0x20010db8, 0, 0, 1}
        // gives q[7] = 0x20010db800000000 and q[6] = 1.
        q[7] = (u64)info->dest_ip[0] << 32 | info->dest_ip[1];
        q[6] = (u64)info->dest_ip[2] << 32 | info->dest_ip[3];
        if (with_source) {
            q[5] = (u64)info->src_ip[0] << 32 | info->src_ip[1];
            q[4] = (u64)info->src_ip[2] << 32 | info->src_ip[3];
        }
    }
    const u64 bits = (u64)(info->manage & ROVIX_CQPSQ_QHASH_MANAGE_MASK) << ROVIX_CQPSQ_QHASH_MANAGE_SHIFT |
                     (info->vlan_valid ? ROVIX_CQPSQ_QHASH_VLAN_VALID : 0) |
                     (info->ipv4_valid ? ROVIX_CQPSQ_QHASH_IPV4 : 0) |
                     (u64)(info->entry_type & ROVIX_CQPSQ_QHASH_ENTRY_TYPE_MASK)
                         << ROVIX_CQPSQ_QHASH_ENTRY_TYPE_SHIFT;
    return rovix_cqp_issue(cqp, scratch, ROVIX_CQP_OP_MANAGE_QHASH_TABLE_ENTRY, q, bits, "MANAGE_QHASH WQE",
                           post);
}

// Takes no parameters. Success means only that the command was issued; the index the engine picks
// is not returned here.
rovix_status_code rovix_sc_alloc_local_mac_ipaddr_entry(rovix_sc_cqp* cqp, u64 scratch, u8 post) {
    return SimpleCommand(cqp, scratch, ROVIX_CQP_OP_ALLOCATE_LOC_MAC_IP_TABLE_ENTRY, 0, 0,
                         "ALLOCATE_LOCAL_MAC_IPADDR WQE", post);
}

rovix_status_code rovix_sc_add_local_mac_ipaddr_entry(rovix_sc_cqp* cqp,
                                                      rovix_local_mac_ipaddr_entry_info* info, u64 scratch,
                                                      u8 post) {
    if (cqp == nullptr || info == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    // The index usually comes from the engine's allocate answer; the header keeps 6 bits of it.
    if (info->entry_idx > ROVIX_MAX_LOCAL_MAC_INDEX) {
        return ROVIX_ERR_PARAM;
    }
    // The address belongs in q[4] here, whereas the ARP command carries it in q[2].
    const u64 q[ROVIX_CQP_WQE_QWORDS] = {0, 0, 0, 0, rovix_cqp_mac_qword(info->mac_addr), 0, 0, 0};
    return rovix_cqp_issue(cqp, scratch, ROVIX_CQP_OP_MANAGE_LOC_MAC_IP_TABLE, q,
                           info->entry_idx & ROVIX_CQPSQ_LOCAL_MAC_INDEX_MASK, "ADD_LOCAL_MAC_IPADDR WQE",
                           post);
}

rovix_status_code rovix_sc_delete_local_ipaddr_entry(rovix_sc_cqp* cqp, u64 scratch, u8 entry_idx,
                                                     u8 ignore_ref_count, u8 post) {
    // The header keeps 6 bits, so without this check an index of 70 would become 6 and the delete
    // would hit the wrong entry.
    if (entry_idx > ROVIX_MAX_LOCAL_MAC_INDEX) {
        return ROVIX_ERR_PARAM;
    }
    // The delete flag is what separates this from an add, which uses the same opcode.
    const u64 bits = (entry_idx & ROVIX_CQPSQ_LOCAL_MAC_INDEX_MASK) | ROVIX_CQPSQ_LOCAL_MAC_DELETE |
                     (ignore_ref_count ? ROVIX_CQPSQ_LOCAL_MAC_IGNORE_REF : 0);
    return SimpleCommand(cqp, scratch, ROVIX_CQP_OP_MANAGE_LOC_MAC_IP_TABLE, bits, 0,
                         "DEL_LOCAL_MAC_IPADDR WQE", post);
}

rovix_status_code rovix_sc_cqp_nop(rovix_sc_cqp* cqp, u64 scratch, u8 post) {
    return SimpleCommand(cqp, scratch, ROVIX_CQP_OP_NOP, 0, 0, "NOP WQE", post);
}

// A QP's suspend and resume name it by id; a resume also gives back its queue set. Both always post.
rovix_status_code rovix_sc_suspend_qp(rovix_sc_cqp* cqp, rovix_sc_qp* qp, u64 scratch) {
    if (qp == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    // Returns once posted, without waiting, so success does not yet mean that the QP is suspended.
    return SimpleCommand(cqp, scratch, ROVIX_CQP_OP_SUSPEND_QP, qp->qp_uk.qp_id & ROVIX_CQPSQ_QP_ID_MASK, 0,
                         "SUSPEND_QP WQE", 1);
}

rovix_status_code rovix_sc_resume_qp(rovix_sc_cqp* cqp, rovix_sc_qp* qp, u64 scratch) {
    if (qp == nullptr) {
        return ROVIX_ERR_BAD_PTR;
    }
    return SimpleCommand(cqp, scratch, ROVIX_CQP_OP_RESUME_QP, qp->qp_uk.qp_id & ROVIX_CQPSQ_QP_ID_MASK,
                         qp->qs_handle & ROVIX_CQPSQ_RESUME_QS_HANDLE_MASK, "RESUME_QP WQE", 1);
}

// Use after a commit that was posted without waiting. It blocks until a completion with this
// opcode arrives or the poll times out, and returns only the status.
rovix_status_code rovix_sc_commit_fpm_values_done(rovix_sc_cqp* cqp) {
    return rovix_sc_poll_for_cqp_op_done(cqp, ROVIX_CQP_OP_COMMIT_FPM_VALUES, nullptr);
}

rovix_status_code rovix_sc_query_fpm_values_done(rovix_sc_cqp* cqp) {
    return rovix_sc_poll_for_cqp_op_done(cqp, ROVIX_CQP_OP_QUERY_FPM_VALUES, nullptr);
}

rovix_status_code rovix_sc_manage_hmc_pm_func_table_done(rovix_sc_cqp* cqp) {
    return rovix_sc_poll_for_cqp_op_done(cqp, ROVIX_CQP_OP_MANAGE_HMC_PM_FUNC_TABLE, nullptr);
}
