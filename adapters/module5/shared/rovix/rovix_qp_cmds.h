// The control side of queue pairs and memory registration: the QP record around the queue layer's QP,
// its init and host context image, the CQP commands that create, modify, destroy, flush and upload a
// QP, the three work requests the control side writes straight into a QP's send ring (LSMM, LSMM
// without STag, RTR), the fast-register work request, and the STag, memory-region and memory-window
// commands.
#pragma once
#include "rovix_type.h"

// ---- opcodes ----
#define ROVIX_CQP_OP_CREATE_QP 0x00u
#define ROVIX_CQP_OP_MODIFY_QP 0x01u
#define ROVIX_CQP_OP_DESTROY_QP 0x02u
#define ROVIX_CQP_OP_ALLOC_STAG 0x09u
#define ROVIX_CQP_OP_REG_MR 0x0Au
#define ROVIX_CQP_OP_QUERY_STAG 0x0Bu
#define ROVIX_CQP_OP_REG_SMR 0x0Cu
#define ROVIX_CQP_OP_DEALLOC_STAG 0x0Du
#define ROVIX_CQP_OP_UPLOAD_CONTEXT 0x13u
#define ROVIX_CQP_OP_FLUSH_WQES 0x22u

// ---- limits and sizes ----
#define ROVIX_MAX_QP_ID 0x3FFFFu
#define ROVIX_QP_HOST_CTX_SIZE 200u // qwords 0-24
#define ROVIX_QP_HOST_CTX_QWORDS 25u
#define ROVIX_QP_HOST_CTX_COMPL_CTX_QWORD 21u
#define ROVIX_QP_TYPE_IWARP 1u
#define ROVIX_PF_QP_WQE_DOORBELL 0x4E3000u // from the register base
#define ROVIX_VF_QP_WQE_DOORBELL 0x30000u
#define ROVIX_MR_LENGTH_MASK 0x3FFFFFFFFFFFull // q1 bits 0-45
#define ROVIX_MR_PD_SHIFT 48u                  // q1 bits 48-62
#define ROVIX_MR_PD_MASK 0x7FFFull
#define ROVIX_STAG_INDEX_SHIFT 8u // q2 bits 8-31
#define ROVIX_STAG_INDEX_MASK 0xFFFFFFull
#define ROVIX_STAG_KEY_MASK 0xFFull
#define ROVIX_MR_BIT 43u
#define ROVIX_MR_ACCESS_SHIFT 48u // bits 48-52
#define ROVIX_MR_ACCESS_MASK 0x1Full
#define ROVIX_MR_ACCESS_FLAG_BIT 53u
#define ROVIX_MR_ACCESS_WINDOW_BITS 0xCu // access bits 2 and 3: the region may carry windows
#define ROVIX_MR_ADDR_TYPE_BIT 59u

// ---- the numbered offload fields the host context carries (field numbers as the comments say) ----
struct rovix_tcp_offload_info {
    u8 f1, f2, f3, f4, f5, f6, f7; // flags
    u8 ttl;                        // field 8
    u8 f9, f10, f11;
    u16 src_port;        // 12
    u16 dst_port;        // 13
    u32 dest_ip_addr[4]; // 14
    u32 f15;
    u16 f16;
    u16 arp_idx; // 17
    u32 f18;
    u8 f19, f20, f21, f22;
    u32 f23[14];
    u32 f24;
    u8 f25;
    u32 local_ipaddr[4]; // 26
    u8 f27, f28;
};
struct rovix_iwarp_offload_info {
    u16 f1, f2;
    u16 pd_id; // 3
    u8 f4, f5, f6, f7;
    u8 f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19;
};

// What qp_setctx packs beside the QP record.
struct rovix_qp_host_ctx_info {
    u64 qp_compl_ctx;
    rovix_tcp_offload_info* tcp_info;
    rovix_iwarp_offload_info* iwarp_info;
    u32 send_cq_num;
    u32 rcv_cq_num;
    u16 ctx_value; // qword 0 bits 32-41
    u8 ctx_flag;   // qword 0 bit 47
    u8 tcp_info_valid;
    u8 iwarp_info_valid;
};

struct rovix_qp_uk_init_info;
struct rovix_qp_init_info {
    rovix_qp_uk_init_info* qp_uk_init_info; // the queue layer's part (rovix_uk.h)
    rovix_sc_pd* pd;
    u64* q2;
    u64* host_ctx;
    u64 sq_pa;
    u64 rq_pa;
    u64 host_ctx_pa;
    u64 q2_pa;
    u64 shadow_area_pa;
    u8 ctx_byte[2];
    u8 type;
    u8 ctx_flag[4];
    u8 virtual_map;
};

struct rovix_create_qp_info {
    u8 next_iwarp_state; // 3 bits
    u8 flag1;            // header bit 42
    u8 flag2;            // 43
    u8 flag3;            // 47
    u8 flag4;            // 53
    u8 flag5;            // 59
};

struct rovix_modify_qp_info {
    u64 rx_win0; // q1 value A (14 bits, bits 32-45)
    u8 value_b;  // q1 value B (4 bits, bits 48-51)
    u8 next_iwarp_state;
    u8 flag[10];     // header bits 42, 43, 44, 46, 47, 52, 53, 55, 58, 59
    u8 term_flag[2]; // header bits 56, 57 (only when the next state is 5)
};

struct rovix_qp_flush_info {
    u16 sq_minor_code;
    u16 sq_major_code;
    u16 rq_minor_code;
    u16 rq_major_code;
    u16 ae_code;
    u8 ae_source;
    u8 sq;
    u8 rq;
    u8 userflushcode;
    u8 generate_ae;
};

struct rovix_upload_context_info {
    u64 buf_pa;
    u32 qp_id;
    u8 qp_type;
    u8 flag1; // header bit 61
    u8 flag2; // 62
};

struct rovix_allocate_stag_info {
    u64 total_len;
    u32 chunk_size;
    u32 stag_idx;
    u32 page_size;
    u16 pd_id;
    u16 access_rights;
    u8 flag46;
    u8 flag53;
    u8 flag60;
    u8 flag61;
    u8 hmc_fcn_index; // q5 bits 0-5
};

struct rovix_reg_ns_stag_info {
    u64 reg_addr_pa;
    u64 va;
    u64 total_len;
    u32 page_size; // its lowest bit is the flag of header bit 46
    u32 chunk_size;
    u32 first_pm_pbl_index;
    u32 addr_type; // 1: virtual-address based
    u32 stag_idx;
    u16 access_rights;
    u16 pd_id;
    u8 stag_key;
    u8 flag60;
    u8 flag61;
    u8 hmc_fcn_index; // q5
};

struct rovix_register_shared_stag {
    u64 va;
    u32 addr_type;
    u32 new_stag_idx;
    u32 parent_stag_idx;
    u16 access_rights;
    u16 pd_id;
    u8 new_stag_key;
};

struct rovix_dealloc_stag_info {
    u32 stag_idx;
    u16 pd_id;
    u8 mr; // 1: a memory region, 0: a window
};

struct rovix_fast_reg_stag_info {
    u64 wr_id;
    u64 reg_addr_pa;
    u64 fbo;
    u64 va;
    u64 total_len;
    u64 first_pm_pbl_index; // q2 bits 0-31
    u32 stag_idx;
    u32 page_size;
    u32 chunk_size;
    u16 access_rights;
    u8 stag_key;
    u8 field44;        // 2 bits: header bits 44-45
    u8 field46;        // 2 bits: header bits 46-47
    u8 page_size_code; // header bits 48-52
    u8 flag60;
    u8 flag61;
    u8 flag62;
};

// ---- the QP table ----
rovix_status_code rovix_sc_qp_init(rovix_sc_qp* qp, rovix_qp_init_info* info);
rovix_status_code rovix_sc_qp_create(rovix_sc_qp* qp, rovix_create_qp_info* info, u64 scratch, u8 post);
rovix_status_code rovix_sc_qp_modify(rovix_sc_qp* qp, rovix_modify_qp_info* info, u64 scratch, u8 post);
rovix_status_code rovix_sc_qp_destroy(rovix_sc_qp* qp, u64 scratch, u8 remove_hash_idx, u8 ignore_mw_bnd,
                                      u8 post);
rovix_status_code rovix_sc_qp_flush_wqes(rovix_sc_qp* qp, rovix_qp_flush_info* info, u64 scratch, u8 post);
rovix_status_code rovix_sc_qp_upload_context(rovix_sc_dev* dev, rovix_upload_context_info* info, u64 scratch,
                                             u8 post);
rovix_status_code rovix_sc_qp_setctx(rovix_sc_qp* qp, u64* qp_ctx, rovix_qp_host_ctx_info* info);
void rovix_sc_send_lsmm(rovix_sc_qp* qp, void* lsmm_buf, u32 size, u32 stag);
void rovix_sc_send_lsmm_nostag(rovix_sc_qp* qp, void* lsmm_buf, u32 size);
void rovix_sc_send_rtr(rovix_sc_qp* qp, u8 read);
rovix_status_code rovix_sc_mr_fast_register(rovix_sc_qp* qp, rovix_fast_reg_stag_info* info, u8 post);

// ---- the MR table ----
rovix_status_code rovix_sc_alloc_stag(rovix_sc_dev* dev, rovix_allocate_stag_info* info, u64 scratch,
                                      u8 post);
rovix_status_code rovix_sc_mr_reg_non_shared(rovix_sc_dev* dev, rovix_reg_ns_stag_info* info, u64 scratch,
                                             u8 post);
rovix_status_code rovix_sc_mr_reg_shared(rovix_sc_dev* dev, rovix_register_shared_stag* info, u64 scratch,
                                         u8 post);
rovix_status_code rovix_sc_dealloc_stag(rovix_sc_dev* dev, rovix_dealloc_stag_info* info, u64 scratch,
                                        u8 post);
rovix_status_code rovix_sc_query_stag(rovix_sc_dev* dev, u64 scratch, u32 stag_index, u8 post);
rovix_status_code rovix_sc_mw_alloc(rovix_sc_dev* dev, u64 scratch, u32 mw_stag_index, u16 pd_id, u8 post);
