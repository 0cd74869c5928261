// The protocol engine's control queues: completion event queues (CEQs; CEQ 0 serves the CCQ), the
// asynchronous event queue (AEQ), the control completion queue (CCQ) the CQP's completions go to,
// ordinary completion queues (CQs) for QPs, and protection domains. Their records, the init routines
// that fill them, the CQP commands that create, modify and destroy them, and the readers of CEQ and AEQ
// entries. A queue lies in one contiguous block or is mapped through PBLEs (`virtual_map`).
//
// A CQ record's address goes into its create command shifted right by one (so a record lies on an even
// address), and CEQ entries name a CQ by that halved address: the reader takes only a CQ this code set up.
#pragma once
#include "rovix_type.h"

// ---- opcodes ----
#define ROVIX_CQP_OP_CREATE_CEQ 0x16u
#define ROVIX_CQP_OP_DESTROY_CEQ 0x18u
#define ROVIX_CQP_OP_CREATE_AEQ 0x19u
#define ROVIX_CQP_OP_DESTROY_AEQ 0x1Bu

// ---- limits ----
#define ROVIX_CEQ_MAX_COUNT 0x1FFFFu
#define ROVIX_AEQ_MAX_COUNT 0x7FFFFu
#define ROVIX_CCQ_MAX_SIZE 0xFFFFFu
#define ROVIX_MAX_CEQ_ID 256u // CCQ, CQ create and modify accept up to it; a CEQ's own id stays below
#define ROVIX_MAX_CQ_ID 0x1FFFFu
#define ROVIX_AEQ_REPOST_MAX 256u
#define ROVIX_CCQ_TYPE 4u
#define ROVIX_CQ_TYPE_IWARP 1u
#define ROVIX_CEQE_BYTES 8u
#define ROVIX_AEQE_BYTES 16u

// The CQ arm doorbell, from the register base.
#define ROVIX_PF_CQ_ARM_DOORBELL 0x4C4200u
#define ROVIX_VF_CQ_ARM_DOORBELL 0x2D000u

// ---- WQE header fields ----
#define ROVIX_CQPSQ_CEQ_ID_MASK 0xFFull
#define ROVIX_CQPSQ_CQ_ID_MASK 0x1FFFFull
#define ROVIX_CQPSQ_CQ_CEQ_ID_SHIFT 24u // bits 24-30
#define ROVIX_CQPSQ_CQ_CEQ_ID_MASK 0x7Full
#define ROVIX_CQPSQ_RESIZE_BIT 43u
#define ROVIX_CQPSQ_PBL_CHUNK_SHIFT 44u // bits 44-45
#define ROVIX_CQPSQ_PBL_CHUNK_MASK 0x3ull
#define ROVIX_CQPSQ_CHECK_OVERFLOW_BIT 46u
#define ROVIX_CQPSQ_VIRTUAL_MAP_BIT 47u
#define ROVIX_CQPSQ_CEQE_MASK_BIT 48u
#define ROVIX_CQPSQ_CEQ_ID_VALID_BIT 49u
#define ROVIX_CQPSQ_HINT_EN_BIT 60u
#define ROVIX_CQPSQ_DOUBLE_SIZE_BIT 61u
#define ROVIX_CQPSQ_READ_THRESHOLD_MASK 0x3FFFFull

// ---- AEQ entry, quadword 1 ----
#define ROVIX_AEQE_ID_MASK 0x3FFFFull  // bits 0-17
#define ROVIX_AEQE_WQE_INDEX_SHIFT 18u // bits 18-31
#define ROVIX_AEQE_WQE_INDEX_MASK 0x3FFFull
#define ROVIX_AEQE_OVERFLOW_BIT 33u
#define ROVIX_AEQE_AE_ID_SHIFT 34u // bits 34-49
#define ROVIX_AEQE_AE_ID_MASK 0xFFFFull
#define ROVIX_AEQE_SOURCE_SHIFT 50u // bits 50-53
#define ROVIX_AEQE_SOURCE_MASK 0xFull
#define ROVIX_AEQE_IWARP_STATE_SHIFT 54u // bits 54-56
#define ROVIX_AEQE_IWARP_STATE_MASK 0x7ull
#define ROVIX_AEQE_TCP_STATE_SHIFT 57u // bits 57-60
#define ROVIX_AEQE_TCP_STATE_MASK 0xFull
#define ROVIX_AEQE_Q2_DATA_SHIFT 61u // bits 61-62
#define ROVIX_AEQE_Q2_DATA_MASK 0x3ull
#define ROVIX_EVENT_VALID_BIT 63u

// ---- records ----
struct rovix_sc_ceq {
    u32 signature; // ROVIX_SIGNATURE_CEQ
    u32 size;
    u64 ceq_elem_pa;
    rovix_sc_dev* dev;
    void* ceqe_base; // DMA: 64-bit entries
    void* pbl_list;
    u32 ceq_id;
    u32 elem_cnt;
    rovix_ring ceq_ring;
    u8 virtual_map;
    u8 pbl_chunk_size;
    u8 tph_en;
    u8 tph_val;
    u32 first_pm_pbl_idx;
    u8 polarity;
};
struct rovix_ceq_init_info {
    u64 ceqe_pa;
    rovix_sc_dev* dev;
    void* ceqe_base;
    void* pbl_list;
    u32 elem_cnt;
    u32 ceq_id;
    u8 virtual_map;
    u8 pbl_chunk_size;
    u8 tph_en;
    u8 tph_val;
    u32 first_pm_pbl_idx;
};

struct rovix_sc_aeq {
    u32 signature; // ROVIX_SIGNATURE_AEQ
    u32 size;
    u64 aeq_elem_pa;
    rovix_sc_dev* dev;
    void* aeqe_base; // DMA: 16-byte entries
    void* pbl_list;
    u32 elem_cnt;
    rovix_ring aeq_ring;
    u8 virtual_map;
    u8 pbl_chunk_size;
    u32 first_pm_pbl_idx;
    u8 polarity;
};
struct rovix_aeq_init_info {
    u64 aeq_elem_pa;
    rovix_sc_dev* dev;
    void* aeqe_base;
    void* pbl_list;
    u32 elem_cnt;
    u8 virtual_map;
    u8 pbl_chunk_size;
    u32 first_pm_pbl_idx;
};

struct rovix_sc_pd {
    u32 signature; // ROVIX_SIGNATURE_PD
    u32 size;
    rovix_sc_dev* dev;
    u16 pd_id;
};

// The CCQ's description (the CCQ is a rovix_sc_cq, cq_type 4, CQ id 0).
struct rovix_ccq_init_info {
    u64 cq_pa;
    u64 shadow_area_pa;
    rovix_sc_dev* dev;
    void* cq_base;
    void* shadow_area;
    void* pbl_list;
    u32 num_elem;
    u32 ceq_id;
    u32 shadow_read_threshold;
    u8 ceqe_mask;
    u8 ceq_id_valid;
    u8 avoid_mem_cflct; // 64-byte entries
    u8 virtual_map;
    u8 tph_en;
    u8 tph_val;
    u32 first_pm_pbl_idx;
    u8 pbl_chunk_size;
};

// An ordinary CQ's description: the queue layer's part, then the control side's.
struct rovix_cq_init_info {
    rovix_sc_dev* dev;
    u64 cq_base_pa;
    u64 shadow_area_pa;
    u32 ceq_id;
    u32 shadow_read_threshold;
    u8 pbl_chunk_size;
    u32 first_pm_pbl_idx;
    u8 virtual_map;
    u8 ceqe_mask;
    u8 ceq_id_valid;
    u8 tph_en;
    u8 tph_val;
    u8 type;
    void* pbl_list;
    rovix_cq_uk_init_info* cq_uk_init_info; // the queue layer's part (rovix_uk.h)
};

struct rovix_modify_cq_info {
    u64 cq_pa;
    void* pbl_list;
    u32 ceq_id;
    u32 cq_size;
    u32 shadow_read_threshold;
    u32 first_pm_pbl_idx;
    u8 pbl_chunk_size;
    u8 ceq_valid;  // the request sets a CEQ
    u8 ceq_change; // it changes the CEQ id
    u8 check_overflow;
    u8 check_overflow_change;
    u8 cq_resize;
    u8 virtual_map;
};

struct rovix_aeqe_info {
    u64 compl_ctx;
    u32 qp_cq_id;
    u16 ae_id;
    u16 wqe_idx;
    u8 tcp_state;
    u8 iwarp_state;
    u8 qp;
    u8 cq;
    u8 sq;          // first source class
    u8 in_rdrsp_wr; // second source class
    u8 out_rdrsp;   // third source class
    u8 q2_data_written;
    u8 aeqe_overflow;
};

// ---- CEQ ----
rovix_status_code rovix_sc_ceq_init(rovix_sc_ceq* ceq, rovix_ceq_init_info* info);
rovix_status_code rovix_sc_ceq_create(rovix_sc_ceq* ceq, u64 scratch, u8 post);
rovix_status_code rovix_sc_cceq_create_done(rovix_sc_ceq* ceq);
rovix_status_code rovix_sc_cceq_destroy_done(rovix_sc_ceq* ceq);
rovix_status_code rovix_sc_cceq_create(rovix_sc_ceq* ceq, u64 scratch);
rovix_status_code rovix_sc_ceq_destroy(rovix_sc_ceq* ceq, u64 scratch, u8 post);
void* rovix_sc_process_ceq(rovix_sc_dev* dev, rovix_sc_ceq* ceq);

// ---- AEQ ----
rovix_status_code rovix_sc_aeq_init(rovix_sc_aeq* aeq, rovix_aeq_init_info* info);
rovix_status_code rovix_sc_aeq_create(rovix_sc_aeq* aeq, u64 scratch, u8 post);
rovix_status_code rovix_sc_aeq_destroy(rovix_sc_aeq* aeq, u64 scratch, u8 post);
rovix_status_code rovix_sc_get_next_aeqe(rovix_sc_aeq* aeq, rovix_aeqe_info* info);
rovix_status_code rovix_sc_repost_aeq_entries(rovix_sc_dev* dev, u32 count);
rovix_status_code rovix_sc_aeq_create_done(rovix_sc_aeq* aeq);
rovix_status_code rovix_sc_aeq_destroy_done(rovix_sc_aeq* aeq);

// ---- CCQ ----
rovix_status_code rovix_sc_ccq_init(rovix_sc_cq* ccq, rovix_ccq_init_info* info);
rovix_status_code rovix_sc_ccq_create(rovix_sc_cq* ccq, u64 scratch, u8 check_overflow, u8 post);
rovix_status_code rovix_sc_ccq_destroy(rovix_sc_cq* ccq, u64 scratch, u8 post);
rovix_status_code rovix_sc_ccq_create_done(rovix_sc_cq* ccq);

// ---- CQ ----
rovix_status_code rovix_sc_cq_init(rovix_sc_cq* cq, rovix_cq_init_info* info);
rovix_status_code rovix_sc_cq_create(rovix_sc_cq* cq, u64 scratch, u8 check_overflow, u8 post);
rovix_status_code rovix_sc_cq_destroy(rovix_sc_cq* cq, u64 scratch, u8 post);
rovix_status_code rovix_sc_cq_modify(rovix_sc_cq* cq, rovix_modify_cq_info* info, u64 scratch, u8 post);

// ---- PD ----
rovix_status_code rovix_sc_pd_init(rovix_sc_dev* dev, rovix_sc_pd* pd, u32 pd_id);

// The PBLE count of the device's HMC (0 without one): a PBLE index must lie below it.
u32 rovix_pble_count(const rovix_sc_dev* dev);
