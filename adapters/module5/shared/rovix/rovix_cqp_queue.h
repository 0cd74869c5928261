// Control-QP requests for callers that cannot wait for room in the CQP ring: a request record names a
// command by number with the object it works on and the builder's arguments. It runs at once when the
// ring has room and nothing waits before it, else it joins a pending list that rovix_process_bh drains
// later, in submission order. One dispatcher maps command numbers onto the builders.
#pragma once
#include "rovix_type.h"

// Command numbers.
enum rovix_cqp_cmd : u8 {
    ROVIX_OP_DELETE_LOCAL_MAC_IPADDR_ENTRY = 1,
    ROVIX_OP_CEQ_DESTROY = 2,
    ROVIX_OP_AEQ_DESTROY = 3,
    ROVIX_OP_DELETE_ARP_CACHE_ENTRY = 4,
    ROVIX_OP_MANAGE_APBVT_ENTRY = 5,
    ROVIX_OP_CEQ_CREATE = 6,
    ROVIX_OP_AEQ_CREATE = 7,
    ROVIX_OP_ALLOC_LOCAL_MAC_IPADDR_ENTRY = 8,
    ROVIX_OP_ADD_LOCAL_MAC_IPADDR_ENTRY = 9,
    ROVIX_OP_MANAGE_QHASH_TABLE_ENTRY = 10,
    ROVIX_OP_QP_MODIFY = 11,
    ROVIX_OP_QP_UPLOAD_CONTEXT = 12,
    ROVIX_OP_CQ_CREATE = 13,
    ROVIX_OP_CQ_DESTROY = 14,
    ROVIX_OP_QP_CREATE = 15,
    ROVIX_OP_QP_DESTROY = 16,
    ROVIX_OP_ALLOC_STAG = 17,
    ROVIX_OP_MR_REG_NON_SHARED = 18,
    ROVIX_OP_DEALLOC_STAG = 19,
    ROVIX_OP_MW_ALLOC = 20,
    ROVIX_OP_QP_FLUSH_WQES = 21,
    ROVIX_OP_ADD_ARP_CACHE_ENTRY = 22,
    ROVIX_OP_MANAGE_PUSH_PAGE = 23,
    ROVIX_OP_UPDATE_PE_SDS = 24,
    ROVIX_OP_MANAGE_HMC_PM_FUNC_TABLE = 25,
    ROVIX_OP_SUSPEND = 26,
    ROVIX_OP_RESUME = 27,
    ROVIX_OP_MANAGE_VF_PBLE_BP = 28,
    ROVIX_OP_QUERY_FPM_VALUES = 29,
    ROVIX_OP_COMMIT_FPM_VALUES = 30,
};
static_assert(ROVIX_OP_COMMIT_FPM_VALUES == ROVIX_CQP_CMD_LAST);

struct rovix_manage_vf_pble_info;

// Each command's object, arguments and scratch value.
union rovix_cqp_cmd_info {
    struct {
        rovix_sc_cqp* cqp;
        u64 scratch;
        u8 entry_idx;
        u8 ignore_ref_count;
    } del_local_mac_entry;
    struct {
        rovix_sc_ceq* ceq;
        u64 scratch;
    } ceq_destroy, ceq_create;
    struct {
        rovix_sc_aeq* aeq;
        u64 scratch;
    } aeq_destroy, aeq_create;
    struct {
        rovix_sc_cqp* cqp;
        u64 scratch;
        u16 arp_index;
    } del_arp_cache_entry;
    struct {
        rovix_sc_cqp* cqp;
        rovix_apbvt_info* info;
        u64 scratch;
    } manage_apbvt_entry;
    struct {
        rovix_sc_cqp* cqp;
        u64 scratch;
    } alloc_local_mac_entry;
    struct {
        rovix_sc_cqp* cqp;
        rovix_local_mac_ipaddr_entry_info* info;
        u64 scratch;
    } add_local_mac_entry;
    struct {
        rovix_sc_cqp* cqp;
        rovix_qhash_table_info* info;
        u64 scratch;
    } manage_qhash_table_entry;
    struct {
        rovix_sc_qp* qp;
        rovix_modify_qp_info* info;
        u64 scratch;
    } qp_modify;
    struct {
        rovix_sc_dev* dev;
        rovix_upload_context_info* info;
        u64 scratch;
    } qp_upload_context;
    struct {
        rovix_sc_cq* cq;
        u64 scratch;
        u8 check_overflow;
    } cq_create;
    struct {
        rovix_sc_cq* cq;
        u64 scratch;
    } cq_destroy;
    struct {
        rovix_sc_qp* qp;
        rovix_create_qp_info* info;
        u64 scratch;
    } qp_create;
    struct {
        rovix_sc_qp* qp;
        u64 scratch;
        u8 remove_hash_idx;
        u8 ignore_mw_bnd;
    } qp_destroy;
    struct {
        rovix_sc_dev* dev;
        rovix_allocate_stag_info* info;
        u64 scratch;
    } alloc_stag;
    struct {
        rovix_sc_dev* dev;
        rovix_reg_ns_stag_info* info;
        u64 scratch;
    } mr_reg_non_shared;
    struct {
        rovix_sc_dev* dev;
        rovix_dealloc_stag_info* info;
        u64 scratch;
    } dealloc_stag;
    struct {
        rovix_sc_dev* dev;
        u64 scratch;
        u32 mw_stag_index;
        u16 pd_id;
    } mw_alloc;
    struct {
        rovix_sc_qp* qp;
        rovix_qp_flush_info* info;
        u64 scratch;
    } qp_flush_wqes;
    struct {
        rovix_sc_cqp* cqp;
        rovix_add_arp_cache_entry_info* info;
        u64 scratch;
    } add_arp_cache_entry;
    struct {
        rovix_sc_cqp* cqp;
        rovix_push_page_info* info;
        u64 scratch;
    } manage_push_page;
    struct {
        rovix_sc_dev* dev;
        rovix_update_sds_info* info;
        u64 scratch;
    } update_pe_sds;
    struct {
        rovix_sc_cqp* cqp;
        u64 scratch;
        u8 vf_index;
        u8 free_pm_fcn;
    } manage_hmc_pm;
    struct {
        rovix_sc_cqp* cqp;
        rovix_sc_qp* qp;
        u64 scratch;
    } suspend_resume;
    struct {
        rovix_sc_cqp* cqp;
        rovix_manage_vf_pble_info* info;
        u64 scratch;
    } manage_vf_pble_bp;
    struct {
        rovix_sc_cqp* cqp;
        u64 scratch;
        u8 hmc_fn_id;
        rovix_dma_mem* buffer;
    } query_fpm_values, commit_fpm_values;
};

// One request. The list links come first: the pending list holds the requests themselves.
struct rovix_cqp_request {
    rovix_list_head list;
    u8 cmd;     // a rovix_cqp_cmd
    u8 post_sq; // the builder's post flag (commands 24 to 30 post whatever it says)
    rovix_cqp_cmd_info in;
};

// The pending list.
void rovix_cqp_list_init(rovix_list_head* head);
BOOLEAN rovix_cqp_list_empty(const rovix_list_head* head);
void rovix_cqp_list_add_tail(rovix_list_head* head, rovix_list_head* entry);
void rovix_cqp_list_del(rovix_list_head* entry);                    // clears the entry's links
rovix_list_head* rovix_cqp_list_remove_head(rovix_list_head* head); // NULL when empty

// Runs the request now or queues it: 0 when queued, else the builder's result (-10 without a CQP).
rovix_status_code rovix_process_cqp_cmd(rovix_sc_dev* dev, rovix_cqp_request* request);
// Dispatches pending requests until the list is empty or the ring full: 0, or the first failure (that
// request is not queued again; the rest stay).
rovix_status_code rovix_process_bh(rovix_sc_dev* dev);
// The dispatcher: the builder's result, or -49 for a command number outside 1-30.
rovix_status_code rovix_exec_cqp_cmd(rovix_sc_dev* dev, rovix_cqp_request* request);
