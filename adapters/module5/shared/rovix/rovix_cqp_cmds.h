// The miscellaneous CQP commands: querying and committing the function manager's (FPM) object layout,
// the static-pages report and the HMC resource profile, the HMC PM function table, and the protocol
// engine's network tables (ARP cache, local MAC/IP table, accelerated port bit vector, quad hash), push
// pages, NOP and QP suspend/resume. Each builder takes the next WQE of the CQP ring, writes its parameter
// qwords and then its header, hands it to the dump hook and, when asked, posts it. UPDATE_PE_SDS belongs
// to the ring's SD-update routines (rovix_cqp.h).
#pragma once
#include "rovix_type.h"

// ---- opcodes (header bits 32-37) ----
#define ROVIX_CQP_OP_MANAGE_LOC_MAC_IP_TABLE 0x0Eu
#define ROVIX_CQP_OP_MANAGE_ARP 0x0Fu
#define ROVIX_CQP_OP_MANAGE_PUSH_PAGES 0x11u
#define ROVIX_CQP_OP_ALLOCATE_LOC_MAC_IP_TABLE_ENTRY 0x14u
#define ROVIX_CQP_OP_MANAGE_HMC_PM_FUNC_TABLE 0x15u
#define ROVIX_CQP_OP_QUERY_FPM_VALUES 0x20u
#define ROVIX_CQP_OP_COMMIT_FPM_VALUES 0x21u
#define ROVIX_CQP_OP_MANAGE_APBVT 0x23u
#define ROVIX_CQP_OP_NOP 0x24u
#define ROVIX_CQP_OP_MANAGE_QHASH_TABLE_ENTRY 0x25u
#define ROVIX_CQP_OP_SUSPEND_QP 0x29u
#define ROVIX_CQP_OP_RESUME_QP 0x2Au
#define ROVIX_CQP_OP_SHMC_PAGES_ALLOCATED 0x2Bu
#define ROVIX_CQP_OP_SET_HMC_RESOURCE_PROFILE 0x2Du

// ---- header fields besides the opcode and the valid bit ----
#define ROVIX_CQPSQ_ARP_INDEX_MASK 0xFFFull // bits 0-11
#define ROVIX_CQPSQ_ARP_ENTRY_VALID (1ull << 42)
#define ROVIX_CQPSQ_ARP_PERMANENT (1ull << 43)
#define ROVIX_CQPSQ_ARP_QUERY (1ull << 44)
#define ROVIX_CQPSQ_LOCAL_MAC_INDEX_MASK 0x3Full // bits 0-5
#define ROVIX_CQPSQ_LOCAL_MAC_IGNORE_REF (1ull << 61)
#define ROVIX_CQPSQ_LOCAL_MAC_DELETE (1ull << 62)
#define ROVIX_CQPSQ_APBVT_ADD (1ull << 62)
#define ROVIX_CQPSQ_PUSH_PAGE_INDEX_MASK 0x3FFull // bits 0-9
#define ROVIX_CQPSQ_PUSH_PAGE_FREE (1ull << 62)
#define ROVIX_CQPSQ_PM_FUNC_INDEX_MASK 0x7Full // bits 0-6
#define ROVIX_CQPSQ_PM_FUNC_FREE (1ull << 62)
#define ROVIX_CQPSQ_QP_ID_MASK 0x3FFFFull  // bits 0-17
#define ROVIX_CQPSQ_QHASH_MANAGE_SHIFT 42u // bits 42-44
#define ROVIX_CQPSQ_QHASH_MANAGE_MASK 0x7ull
#define ROVIX_CQPSQ_QHASH_VLAN_VALID (1ull << 59)
#define ROVIX_CQPSQ_QHASH_IPV4 (1ull << 60)
#define ROVIX_CQPSQ_QHASH_ENTRY_TYPE_SHIFT 61u // bits 61-62
#define ROVIX_CQPSQ_QHASH_ENTRY_TYPE_MASK 0x3ull

// ---- parameter qwords ----
#define ROVIX_CQPSQ_MAC_BYTES 6u               // first byte in bits 40-47 down to the sixth in bits 0-7
#define ROVIX_CQPSQ_FPM_FN_ID_MASK 0xFFull     // q2 bits 0-7 of the FPM query and commit
#define ROVIX_CQPSQ_SHMC_FN_ID_MASK 0x3Full    // q2 bits 0-5 of the static-pages report
#define ROVIX_CQPSQ_PORT_MASK 0xFFFFull        // q2 of APBVT
#define ROVIX_CQPSQ_PUSH_HANDLE_MASK 0xFFFFull // q2 of a push page
#define ROVIX_CQPSQ_PROFILE_MASK 0x7ull        // q2 bits 0-2
#define ROVIX_CQPSQ_VF_COUNT_SHIFT 32u         // q2 bits 32-37
#define ROVIX_CQPSQ_VF_COUNT_MASK 0x3Full
#define ROVIX_CQPSQ_QHASH_QS_HANDLE_MASK 0x3FFull  // q2 bits 0-9
#define ROVIX_CQPSQ_RESUME_QS_HANDLE_MASK 0x3FFull // q2 bits 0-9
#define ROVIX_CQPSQ_QHASH_VLAN_SHIFT 32u           // q2 bits 32-43
#define ROVIX_CQPSQ_QHASH_VLAN_MASK 0xFFFull
#define ROVIX_CQPSQ_QHASH_SRC_PORT_SHIFT 16u // q1 bits 16-31
#define ROVIX_CQPSQ_QHASH_QPN_SHIFT 32u      // q1 bits 32-49
#define ROVIX_CQPSQ_QHASH_QPN_MASK 0x3FFFFull

// ---- limits ----
#define ROVIX_MAX_ARP_INDEX 4095u
// The header keeps 10 bits of a push page index: a larger one would name another page.
#define ROVIX_MAX_PUSH_PAGE_INDEX 1023u
#define ROVIX_MAX_PM_FUNC_INDEX 126u
#define ROVIX_MAX_LOCAL_MAC_INDEX 63u
#define ROVIX_QHASH_MANAGE_WITH_SOURCE 1u // the manage code that also carries the source address and port

// ---- wait selectors ----
#define ROVIX_CQP_WAIT_POLL_REGS 1u // by the tail register
#define ROVIX_CQP_WAIT_POLL_CQ 2u   // by the CCQ, for the command's own opcode

// ---- argument records ----
struct rovix_add_arp_cache_entry_info {
    u8 mac_addr[ROVIX_CQPSQ_MAC_BYTES];
    u64 reach_max; // passed through to qword 1 as the hardware takes it
    u16 arp_index;
    u8 permanent;
};
struct rovix_apbvt_info {
    u16 port;
    u8 add;
};
struct rovix_local_mac_ipaddr_entry_info {
    u8 mac_addr[ROVIX_CQPSQ_MAC_BYTES];
    u8 entry_idx;
};
struct rovix_push_page_info {
    u32 push_idx;
    u16 qs_handle;
    u8 free_page;
};
struct rovix_qhash_table_info {
    u8 entry_type; // 2 bits
    u8 manage;     // 3 bits
    u8 vlan_valid;
    u8 ipv4_valid;
    u8 mac_addr[ROVIX_CQPSQ_MAC_BYTES];
    u16 vlan_id; // 12 bits
    u32 qp_num;  // 18 bits
    u32 dest_ip[4];
    u32 src_ip[4];
    u16 dest_port;
    u16 src_port;
};
// ---- builders ----
// wait_type ROVIX_CQP_WAIT_POLL_REGS or ROVIX_CQP_WAIT_POLL_CQ, anything else: no wait.
rovix_status_code rovix_sc_commit_fpm_values(rovix_sc_cqp* cqp, u64 scratch, u8 hmc_fn_id,
                                             rovix_dma_mem* commit_fpm_mem, u8 post, u8 wait_type);
rovix_status_code rovix_sc_query_fpm_values(rovix_sc_cqp* cqp, u64 scratch, u8 hmc_fn_id,
                                            rovix_dma_mem* query_fpm_mem, u8 post, u8 wait_type);
rovix_status_code rovix_sc_static_hmc_pages_allocated(rovix_sc_cqp* cqp, u64 scratch, u8 hmc_fn_id, u8 post,
                                                      u8 poll_registers);
rovix_status_code rovix_sc_set_hmc_resource_profile(rovix_sc_cqp* cqp, u64 scratch, u8 hmc_profile, u8 vf_num,
                                                    u8 post, u8 poll_registers);
rovix_status_code rovix_sc_manage_hmc_pm_func_table(rovix_sc_cqp* cqp, u64 scratch, u8 vf_index,
                                                    u8 free_pm_fcn, u8 post);
rovix_status_code rovix_sc_manage_push_page(rovix_sc_cqp* cqp, rovix_push_page_info* info, u64 scratch,
                                            u8 post);
rovix_status_code rovix_sc_add_arp_cache_entry(rovix_sc_cqp* cqp, rovix_add_arp_cache_entry_info* info,
                                               u64 scratch, u8 post);
rovix_status_code rovix_sc_delete_arp_cache_entry(rovix_sc_cqp* cqp, u64 scratch, u16 arp_index, u8 post);
rovix_status_code rovix_sc_query_arp_cache_entry(rovix_sc_cqp* cqp, u64 scratch, u16 arp_index, u8 post);
rovix_status_code rovix_sc_manage_apbvt_entry(rovix_sc_cqp* cqp, rovix_apbvt_info* info, u64 scratch,
                                              u8 post);
rovix_status_code rovix_sc_manage_qhash_table_entry(rovix_sc_cqp* cqp, rovix_qhash_table_info* info,
                                                    u64 scratch, u8 post);
rovix_status_code rovix_sc_alloc_local_mac_ipaddr_entry(rovix_sc_cqp* cqp, u64 scratch, u8 post);
rovix_status_code rovix_sc_add_local_mac_ipaddr_entry(rovix_sc_cqp* cqp,
                                                      rovix_local_mac_ipaddr_entry_info* info, u64 scratch,
                                                      u8 post);
rovix_status_code rovix_sc_delete_local_ipaddr_entry(rovix_sc_cqp* cqp, u64 scratch, u8 entry_idx,
                                                     u8 ignore_ref_count, u8 post);
rovix_status_code rovix_sc_cqp_nop(rovix_sc_cqp* cqp, u64 scratch, u8 post);
// Always post.
rovix_status_code rovix_sc_suspend_qp(rovix_sc_cqp* cqp, rovix_sc_qp* qp, u64 scratch);
rovix_status_code rovix_sc_resume_qp(rovix_sc_cqp* cqp, rovix_sc_qp* qp, u64 scratch);

// The waits for one opcode on the CCQ.
rovix_status_code rovix_sc_commit_fpm_values_done(rovix_sc_cqp* cqp);
rovix_status_code rovix_sc_query_fpm_values_done(rovix_sc_cqp* cqp);
rovix_status_code rovix_sc_manage_hmc_pm_func_table_done(rovix_sc_cqp* cqp);

// A MAC address as the WQEs carry it.
u64 rovix_cqp_mac_qword(const u8* mac);
