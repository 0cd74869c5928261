// The records of the 40-gigabit protocol engine's shared code (prefix rovix_): its status codes, the
// signatures it recognises its records by, the device record with its operation tables, the control QP
// (CQP) with its work-request and completion formats, and the completion-queue record the control
// completion queue (CCQ) uses.
//
// Memory the device reads or writes (rings, contexts, shadow areas, FPM buffers) is DMA memory: its
// virtual addresses are kernel-mapped addresses that the code never dereferences; every access goes
// through the OS routines of rovix_osdep.h as 64-bit little-endian words. Host records (this file's
// structures, scratch arrays) are ordinary memory.
#pragma once
#include "hwatypes.h"

// ---- status codes ------------------------------------------------------------------------------------
// Every rovix routine returns one; 0 is success. The bring-up turns any other value into the library's
// "Initialization Failed".
typedef s32 rovix_status_code;
enum rovix_status : s32 {
    ROVIX_SUCCESS = 0,
    ROVIX_ERR_PARAM = -5,                     // the platform refused a memory request, or a free failed
    ROVIX_ERR_NO_MEMORY = -9,                 // the platform has no memory for an allocation
    ROVIX_ERR_BAD_PTR = -10,                  // a missing record, or one without its signature
    ROVIX_ERR_INVALID_QP_ID = -12,            // QP id 0 or above 0x3FFFF
    ROVIX_ERR_INVALID_CQ_ID = -13,            // CQ id above 0x1FFFF
    ROVIX_ERR_INVALID_CEQ_ID = -14,           // CEQ id out of range
    ROVIX_ERR_INVALID_SIZE = -16,             // a ring, queue or count out of range; a short answer
    ROVIX_ERR_INVALID_ARP_INDEX = -17,        // ARP cache index above 4095
    ROVIX_ERR_QP_INVALID_MSG_SIZE = -19,      // a work request's fragments add up to too much
    ROVIX_ERR_QP_RING_FULL = -20,             // no free WQE on a QP send ring
    ROVIX_ERR_INVALID_FRAG_COUNT = -21,       // more fragments than a WQE holds or the QP allows
    ROVIX_ERR_QUEUE_EMPTY = -22,              // no valid entry in a completion or event queue
    ROVIX_ERR_INVALID_PUSH_PAGE_INDEX = -25,  // push page index out of range
    ROVIX_ERR_INVALID_INLINE_DATA_SIZE = -26, // inline data longer than a WQE holds
    ROVIX_ERR_TIMEOUT = -27,                  // a poll budget ran out
    ROVIX_ERR_CQP_COMPL_ERROR = -29,          // the CQP reported an error
    ROVIX_ERR_INVALID_PM_FUNC_INDEX = -30,    // HMC PM function table index above 126
    ROVIX_ERR_INVALID_HMC_FN_ID = -31,        // an HMC function id out of range
    ROVIX_ERR_INVALID_BACKING_PAGE = -32,     // a PBLE backing page missing or too short
    ROVIX_ERR_NO_PBLE_CHUNK = -33,            // no free PBLE chunk
    ROVIX_ERR_INVALID_PBLE_INDEX = -34,       // a PBLE index out of range, or an entry in use
    ROVIX_ERR_INVALID_SD_INDEX = -35,         // an SD index out of range or in use
    ROVIX_ERR_INVALID_PD_INDEX = -36,         // a PD index out of range or in use
    ROVIX_ERR_INVALID_SD_TYPE = -37,          // an SD of the wrong type
    ROVIX_ERR_INVALID_HMC_OBJ_INDEX = -39,    // first object index not below the object count
    ROVIX_ERR_INVALID_HMC_OBJ_COUNT = -40,    // the object range passes the object count
    ROVIX_ERR_QP_INVALID_CONTEXT = -44,       // a completion names no QP (or shared queue) this CQ knows
    ROVIX_ERR_NOT_SUPPORTED = -46,            // a virtual-channel opcode the PF does not handle
    ROVIX_ERR_PE_DOORBELL_NOT_ENABLED = -47,  // the doorbell area is not enabled in the BAR control register
    ROVIX_ERR_ENTRY_IN_USE = -48,             // an SD or PD entry is still referenced; a PF without a channel
    ROVIX_ERR_UNKNOWN_CQP_COMMAND = -49,      // the request dispatcher has no such command
    ROVIX_ERR_RING_FULL = -51,                // the CQP (or CCQ) ring is full
    ROVIX_ERR_INVALID_REMOTE_STAG = -66,      // an RDMA write without a remote STag
};

// ---- record signatures (four ASCII bytes in memory) ----------------------------------------------------
#define ROVIX_SIGNATURE_DEVICE 0x44565347u    // "GSVD": device, uk device, pestat
#define ROVIX_SIGNATURE_HMC_INFO 0x484D5347u  // "GSMH"
#define ROVIX_SIGNATURE_QP 0x51505347u        // "GSPQ": QP and CQP
#define ROVIX_SIGNATURE_CQ 0x43515347u        // "GSQC": CQ and CCQ
#define ROVIX_SIGNATURE_CEQ 0x43455347u       // "GSEC"
#define ROVIX_SIGNATURE_AEQ 0x41515347u       // "GSQA"
#define ROVIX_SIGNATURE_PD 0x50445347u        // "GSDP"
#define ROVIX_SIGNATURE_PBLE_INFO 0x50495347u // "GSIP"
#define ROVIX_SIGNATURE_SRQ 0x53525347u       // "GSRS": a shared receive queue

// ---- memory descriptors --------------------------------------------------------------------------------
struct rovix_dma_mem {
    void* va; // kernel-mapped: reached only through rovix_osdep.h
    u64 pa;
    u32 size;
};
struct rovix_virt_mem {
    void* va;
    u32 size;
};

// A ring's three indexes.
struct rovix_ring {
    u32 head;
    u32 tail;
    u32 size;
};

// The circular list of pending CQP requests; empty when it points to itself.
struct rovix_list_head {
    rovix_list_head* next;
    rovix_list_head* prev;
};

// The hardware record: where the registers are mapped (also the base of the doorbell area), the adapter
// whose register accessors and memory hooks the code uses, and the function's own number (compared with
// an HMC function id when a PD is invalidated).
struct rovix_hw {
    u8* hw_addr;
    HWA_ADAPTER_HANDLE back;
    u8 fn_num;
};

// Records of the engine's other parts, defined beside the routines that own them.
struct rovix_sc_dev;
struct rovix_sc_cqp;
struct rovix_sc_cq;
struct rovix_sc_ceq;
struct rovix_sc_aeq;
struct rovix_sc_pd;
struct rovix_cq_uk;
struct rovix_hmc_info;
struct rovix_pble_info;
struct rovix_vfdev;
struct rovix_vsi_pestat;
struct rovix_cq_poll_info;
struct rovix_qp_uk_init_info;
struct rovix_cq_uk_init_info;
struct rovix_aeqe_info;
struct rovix_ccq_init_info;
struct rovix_ceq_init_info;
struct rovix_aeq_init_info;
struct rovix_cq_init_info;
struct rovix_modify_cq_info;
struct rovix_qp_init_info;
struct rovix_create_qp_info;
struct rovix_modify_qp_info;
struct rovix_qp_flush_info;
struct rovix_upload_context_info;
struct rovix_qp_host_ctx_info;
struct rovix_fast_reg_stag_info;
struct rovix_allocate_stag_info;
struct rovix_mw_alloc_info;
struct rovix_reg_ns_stag_info;
struct rovix_register_shared_stag;
struct rovix_dealloc_stag_info;
struct rovix_push_page_info;
struct rovix_add_arp_cache_entry_info;
struct rovix_apbvt_info;
struct rovix_qhash_table_info;
struct rovix_local_mac_ipaddr_entry_info;
struct rovix_dma_mem_buffer;
struct rovix_hmc_fpm_misc;
struct rovix_hmc_create_obj_info;
struct rovix_hmc_del_obj_info;
struct rovix_hmc_obj_info;
struct rovix_cqp_request;
struct rovix_vchnl_if;

// The queue pair: the queue layer's QP (rovix_uk.h) and the control side's record around it
// (rovix_qp_cmds.h). The control QP's suspend and resume commands use its id and queue-set handle.
struct rovix_sq_wr_info;
struct rovix_rq_wr_info;
struct rovix_qp_uk;
struct rovix_qp_uk_ops {
    void (*iw_qp_ring_doorbell)(rovix_qp_uk* qp);
    void (*iw_qp_push_doorbell)(rovix_qp_uk* qp, u32 wqe_index);
    rovix_status_code (*iw_rdma_write)(rovix_qp_uk* qp, rovix_sq_wr_info* info, u8 post);
    rovix_status_code (*iw_rdma_read)(rovix_qp_uk* qp, rovix_sq_wr_info* info, u8 inv_stag, u8 post);
    rovix_status_code (*iw_send)(rovix_qp_uk* qp, rovix_sq_wr_info* info, u32 stag_to_inv, u8 post);
    rovix_status_code (*iw_inline_rdma_write)(rovix_qp_uk* qp, rovix_sq_wr_info* info, u8 post);
    rovix_status_code (*iw_inline_send)(rovix_qp_uk* qp, rovix_sq_wr_info* info, u32 stag_to_inv, u8 post);
    rovix_status_code (*iw_stag_local_invalidate)(rovix_qp_uk* qp, rovix_sq_wr_info* info, u8 post);
    rovix_status_code (*iw_mw_bind)(rovix_qp_uk* qp, rovix_sq_wr_info* info, u8 post);
    rovix_status_code (*iw_post_receive)(rovix_qp_uk* qp, rovix_rq_wr_info* info);
    rovix_status_code (*iw_post_nop)(rovix_qp_uk* qp, u64 wr_id, u8 signaled, u8 post);
};
struct rovix_qp_uk {
    u32 signature;           // ROVIX_SIGNATURE_QP
    void* sq_base;           // DMA: the send ring, in 32-byte quanta
    void* rq_base;           // DMA: the receive ring
    u32* wqe_alloc_reg;      // mapped: receives the QP id to make the device fetch send WQEs
    u64* sq_wrtrk_array;     // one work-request id per send quantum
    u64* rq_wrid_array;      // one per receive WQE
    void* shadow_area;       // DMA: bits 0-13 of its first word are the device's send tail
    u32* push_db;            // mapped push doorbell; NULL without push mode
    u64* push_wqe;           // mapped area receiving copies of pushed WQEs
    rovix_ring sq_ring;      // in quanta
    rovix_ring rq_ring;      // in WQEs
    rovix_ring initial_ring; // head: the send head at the last doorbell decision
    u32 qp_id;               // 18 bits
    u32 sq_size;
    u32 rq_size;
    rovix_qp_uk_ops ops;
    u8 use_srq;
    u8 swqe_polarity;
    u8 rwqe_polarity;
    u8 rq_wqe_size;            // the receive WQE shift: 0, 1 or 2
    u8 rq_wqe_size_multiplier; // receive WQE size in 8-byte words: 4 << rq_wqe_size
    u8 max_sq_frag_cnt;
    u8 max_rq_frag_cnt;
};
struct rovix_sc_pd;
struct rovix_sc_qp {
    rovix_qp_uk qp_uk;
    rovix_sc_dev* dev;
    rovix_sc_pd* pd;
    u64 sq_pa;
    u64 rq_pa;
    u64 hw_host_ctx_pa;
    u64 shadow_area_pa;
    u64 q2_pa;
    u64* q2_buf;
    u64* hw_host_ctx;
    u16 qs_handle;       // 10 bits, from the device
    u16 exception_queue; // 12 bits, from the device
    u8 ctx_byte[2];      // host context qword 22 bits 0-7 and 8-15
    u8 qp_type;
    u8 hw_sq_size;
    u8 hw_rq_size;
    u8 ctx_flag[4]; // host context qword 0 bits 31, 30, 28, 29 (flags 1 to 4)
    u8 virtual_map;
    u8 flush_sq;
    u8 flush_rq;
};

// ---- the CQP: work request, host context and completions ------------------------------------------------

// One CQP work request (hardware format, 8 little-endian qwords). Qword 3 is the header: bits 0-31
// command-specific, 32-37 the opcode, 38-62 command-specific flags, 63 the valid bit (the ring's polarity
// when the request was built). Built in place in the DMA ring through rovix_set_64bit_val.
#define ROVIX_CQP_WQE_SIZE 64u
#define ROVIX_CQP_WQE_QWORDS 8u
struct rovix_cqp_wqe {
    u64 buf[ROVIX_CQP_WQE_QWORDS];
};
#define ROVIX_CQP_WQE_HEADER_OFFSET 24u // byte offset of qword 3
#define ROVIX_CQP_WQE_OPCODE_SHIFT 32u
#define ROVIX_CQP_WQE_OPCODE_MASK 0x3Full
#define ROVIX_CQP_WQE_VALID_SHIFT 63u

// The ring sizes the CQP accepts (a power of two in between).
#define ROVIX_CQP_SQ_SIZE_MIN 4u
#define ROVIX_CQP_SQ_SIZE_MAX 2048u

// The CQP host context (hardware format, 64 bytes).
#define ROVIX_CQP_HOST_CTX_SIZE 64u
#define ROVIX_CQP_CTX_FLAG_SHIFT 1u       // qword 0 bit 1: the create call's flag
#define ROVIX_CQP_CTX_HW_SQ_SIZE_SHIFT 8u // qword 0 bits 8-11
#define ROVIX_CQP_CTX_HW_SQ_SIZE_MASK 0xFull
#define ROVIX_CQP_CTX_STRUCT_VER_SHIFT 24u // qword 0 bits 24-31
#define ROVIX_CQP_CTX_STRUCT_VER_MASK 0xFFull
#define ROVIX_CQP_CTX_HMC_PROFILE_MASK 0x7ull // qword 2 bits 0-2
#define ROVIX_CQP_CTX_VF_COUNT_SHIFT 32u      // qword 2 bits 32-37
#define ROVIX_CQP_CTX_VF_COUNT_MASK 0x3Full

// The overflow area of UPDATE_PE_SDS that the CQP allocates at create.
#define ROVIX_CQP_SDBUF_SIZE 128u
#define ROVIX_CQP_SDBUF_ALIGNMENT 256u

// A CCQ completion entry (hardware format; 32 bytes, or 64 with the CCQ's double-size flag). Qword 1 the
// CQP record address the host context carries, qword 2 the operation's return value (low 32 bits), qword
// 3 the header below.
#define ROVIX_CCQ_CQE_SIZE 32u
#define ROVIX_CCQ_CQE_DOUBLE_SIZE 64u
#define ROVIX_CQE_RECORD_OFFSET 8u // byte offsets of qwords 1, 2 and 3
#define ROVIX_CQE_RESULT_OFFSET 16u
#define ROVIX_CQE_HEADER_OFFSET 24u
#define ROVIX_CQE_MINOR_ERR_MASK 0xFFFFull // bits 0-15
#define ROVIX_CQE_MAJOR_ERR_SHIFT 16u      // bits 16-31
#define ROVIX_CQE_MAJOR_ERR_MASK 0xFFFFull
#define ROVIX_CQE_WQE_INDEX_SHIFT 32u // bits 32-45
#define ROVIX_CQE_WQE_INDEX_MASK 0x3FFFull
#define ROVIX_CQE_ERROR_SHIFT 55u
#define ROVIX_CQE_VALID_SHIFT 63u

// One CCQ entry as read.
struct rovix_ccq_cqe_info {
    rovix_sc_cqp* cqp;
    u64 scratch;
    u32 op_ret_val;
    u16 maj_err_code;
    u16 min_err_code;
    u8 op_code;
    u8 error;
};

// One update of PE segment descriptors: up to 11 {cmd, data} entries for one HMC function.
#define ROVIX_MAX_SD_ENTRIES 11u
#define ROVIX_SDS_INLINE_ENTRIES 3u // entries carried in the WQE itself; the rest go to the CQP's SD buffer
struct rovix_update_sd_entry {
    u64 cmd;
    u64 data;
};
struct rovix_update_sds_info {
    u32 cnt;
    u8 hmc_fn_id;
    rovix_update_sd_entry entry[ROVIX_MAX_SD_ENTRIES];
};

// How SD updates reach the hardware at present (see rovix_cqp.h).
typedef rovix_status_code (*rovix_process_cqp_sds_fn)(rovix_sc_dev* dev, rovix_update_sds_info* info);

// The control QP.
struct rovix_sc_cqp {
    u32 signature; // ROVIX_SIGNATURE_QP
    u32 size;      // sizeof(rovix_sc_cqp)
    u64 sq_pa;
    u64 host_ctx_pa;
    rovix_sc_dev* dev;
    rovix_process_cqp_sds_fn process_cqp_sds;
    rovix_dma_mem sdbuf;
    rovix_ring sq_ring; // head: next WQE handed out; tail: oldest not known complete
    void* sq_base;      // DMA: the WQE ring
    void* host_ctx;     // DMA: the host context
    u64* scratch_array; // host memory: one caller value per WQE
    u32 sq_size;
    u32 hw_sq_size;
    u8 struct_ver;
    u8 polarity; // valid-bit value of the current pass; flips when WQE 0 is handed out
    u8 hmc_profile;
    u8 vf_count;
};

// The caller's description of the CQP.
struct rovix_cqp_init_info {
    u64 cqp_compl_ctx;
    u64 host_ctx_pa;
    u64 sq_pa;
    rovix_sc_dev* dev;
    void* sq;
    void* host_ctx;
    u64* scratch_array;
    u32 sq_size;
    u8 struct_ver;
    u8 hmc_profile;
    u8 vf_count;
};

// ---- completion queues ------------------------------------------------------------------------------
// The queue layer's CQ (the first part of every CQ record, the CCQ's included).
typedef rovix_status_code (*rovix_cq_arm_fn)(rovix_cq_uk* cq, u32 notify_type);
typedef rovix_status_code (*rovix_cq_poll_fn)(rovix_cq_uk* cq, rovix_cq_poll_info* info, u8 update_ci);
typedef rovix_status_code (*rovix_cq_release_fn)(rovix_cq_uk* cq, u8 count);
typedef rovix_status_code (*rovix_cq_scrub_fn)(void* qp, rovix_cq_uk* cq);
struct rovix_cq_uk {
    u32 signature;      // ROVIX_SIGNATURE_CQ
    void* cq_base;      // DMA: the entries
    u32* cqe_alloc_reg; // mapped register that receives the CQ id when the CQ is armed
    void* shadow_area;  // DMA: qword 0 the host's head, qword 4 (byte 32) the arm word
    u32 cq_id;
    u32 cq_size;
    rovix_ring cq_ring;
    u8 polarity;        // the valid-bit value of the current pass; 1 after set-up
    u8 avoid_mem_cflct; // non-zero: 64-byte entries, else 32
    rovix_cq_arm_fn arm;
    rovix_cq_poll_fn poll_completion;
    rovix_cq_release_fn release_entries;
    rovix_cq_scrub_fn scrub_qp;
};

// A CQ of the control path (the CCQ is one, cq_type 4).
struct rovix_sc_cq {
    rovix_cq_uk cq_uk;
    u64 cq_pa;
    u64 shadow_area_pa;
    rovix_sc_dev* dev;
    void* pbl_list;
    u32 ceq_id;
    u32 shadow_read_threshold;
    u8 ceqe_mask;
    u8 virtual_map;
    u8 pbl_chunk_size;
    u8 cq_type;
    u8 ceq_id_valid;
    u8 hint_en;
    u8 hint_val;
    u32 first_pm_pbl_idx;
    u8 check_overflow;
};

// The CCQ arm word (shadow area byte 32).
#define ROVIX_CQ_SHADOW_HEAD_OFFSET 0u
#define ROVIX_CQ_SHADOW_ARM_OFFSET 32u
#define ROVIX_CQ_ARM_CQ_SELECT_MASK 0x3FFFull // bits 0-13, kept
#define ROVIX_CQ_ARM_BIT (1ull << 14)
#define ROVIX_CQ_ARM_SOLICITED (1ull << 15) // kept
#define ROVIX_CQ_ARM_SEQ_SHIFT 16u          // bits 16-17, incremented modulo 4
#define ROVIX_CQ_ARM_SEQ_MASK 0x3ull

// ---- the device record and its operation tables -------------------------------------------------------

// The CQP operations.
struct rovix_cqp_ops {
    rovix_status_code (*cqp_init)(rovix_sc_cqp* cqp, rovix_cqp_init_info* info);
    rovix_status_code (*cqp_create)(rovix_sc_cqp* cqp, u16 flag, u16* maj_err, u16* min_err);
    rovix_status_code (*cqp_post_sq)(rovix_sc_cqp* cqp);
    u64* (*cqp_get_next_send_wqe)(rovix_sc_cqp* cqp, u64 scratch);
    rovix_status_code (*cqp_destroy)(rovix_sc_cqp* cqp);
    rovix_status_code (*poll_for_cqp_op_done)(rovix_sc_cqp* cqp, u8 opcode, rovix_ccq_cqe_info* info);
};

// The CCQ operations.
struct rovix_ccq_ops {
    rovix_status_code (*ccq_init)(rovix_sc_cq* ccq, rovix_ccq_init_info* info);
    rovix_status_code (*ccq_create)(rovix_sc_cq* ccq, u64 scratch, u8 check_overflow, u8 post);
    rovix_status_code (*ccq_destroy)(rovix_sc_cq* ccq, u64 scratch, u8 post);
    rovix_status_code (*ccq_create_done)(rovix_sc_cq* ccq);
    rovix_status_code (*ccq_get_cqe_info)(rovix_sc_cq* ccq, rovix_ccq_cqe_info* info);
    void (*ccq_arm)(rovix_sc_cq* ccq);
};

struct rovix_ceq_ops {
    rovix_status_code (*ceq_init)(rovix_sc_ceq* ceq, rovix_ceq_init_info* info);
    rovix_status_code (*ceq_create)(rovix_sc_ceq* ceq, u64 scratch, u8 post);
    rovix_status_code (*cceq_create_done)(rovix_sc_ceq* ceq);
    rovix_status_code (*cceq_destroy_done)(rovix_sc_ceq* ceq);
    rovix_status_code (*cceq_create)(rovix_sc_ceq* ceq, u64 scratch);
    rovix_status_code (*ceq_destroy)(rovix_sc_ceq* ceq, u64 scratch, u8 post);
    void* (*process_ceq)(rovix_sc_dev* dev, rovix_sc_ceq* ceq);
};

struct rovix_aeq_ops {
    rovix_status_code (*aeq_init)(rovix_sc_aeq* aeq, rovix_aeq_init_info* info);
    rovix_status_code (*aeq_create)(rovix_sc_aeq* aeq, u64 scratch, u8 post);
    rovix_status_code (*aeq_destroy)(rovix_sc_aeq* aeq, u64 scratch, u8 post);
    rovix_status_code (*get_next_aeqe)(rovix_sc_aeq* aeq, rovix_aeqe_info* info);
    rovix_status_code (*repost_aeq_entries)(rovix_sc_dev* dev, u32 count);
    rovix_status_code (*aeq_create_done)(rovix_sc_aeq* aeq);
    rovix_status_code (*aeq_destroy_done)(rovix_sc_aeq* aeq);
};

struct rovix_pd_ops {
    rovix_status_code (*iwarp_pd_init)(rovix_sc_dev* dev, rovix_sc_pd* pd, u32 pd_id);
};

struct rovix_priv_qp_ops {
    rovix_status_code (*qp_init)(rovix_sc_qp* qp, rovix_qp_init_info* info);
    rovix_status_code (*qp_create)(rovix_sc_qp* qp, rovix_create_qp_info* info, u64 scratch, u8 post);
    rovix_status_code (*qp_modify)(rovix_sc_qp* qp, rovix_modify_qp_info* info, u64 scratch, u8 post);
    rovix_status_code (*iwarp_qp_destroy)(rovix_sc_qp* qp, u64 scratch, u8 remove_hash_idx, u8 ignore_mw_bnd,
                                          u8 post);
    rovix_status_code (*qp_flush_wqes)(rovix_sc_qp* qp, rovix_qp_flush_info* info, u64 scratch, u8 post);
    rovix_status_code (*qp_upload_context)(rovix_sc_dev* dev, rovix_upload_context_info* info, u64 scratch,
                                           u8 post);
    rovix_status_code (*qp_setctx)(rovix_sc_qp* qp, u64* qp_ctx, rovix_qp_host_ctx_info* info);
    void (*qp_send_lsmm)(rovix_sc_qp* qp, void* lsmm_buf, u32 size, u32 stag);
    void (*qp_send_lsmm_nostag)(rovix_sc_qp* qp, void* lsmm_buf, u32 size);
    void (*qp_send_rtr)(rovix_sc_qp* qp, u8 read);
    rovix_status_code (*mr_fast_register)(rovix_sc_qp* qp, rovix_fast_reg_stag_info* info, u8 post);
};

struct rovix_priv_cq_ops {
    rovix_status_code (*iwarp_cq_init)(rovix_sc_cq* cq, rovix_cq_init_info* info);
    rovix_status_code (*iwarp_cq_create)(rovix_sc_cq* cq, u64 scratch, u8 check_overflow, u8 post);
    rovix_status_code (*iwarp_cq_destroy)(rovix_sc_cq* cq, u64 scratch, u8 post);
    rovix_status_code (*cq_modify)(rovix_sc_cq* cq, rovix_modify_cq_info* info, u64 scratch, u8 post);
};

struct rovix_mr_ops {
    rovix_status_code (*alloc_stag)(rovix_sc_dev* dev, rovix_allocate_stag_info* info, u64 scratch, u8 post);
    rovix_status_code (*mr_reg_non_shared)(rovix_sc_dev* dev, rovix_reg_ns_stag_info* info, u64 scratch,
                                           u8 post);
    rovix_status_code (*mr_reg_shared)(rovix_sc_dev* dev, rovix_register_shared_stag* info, u64 scratch,
                                       u8 post);
    rovix_status_code (*dealloc_stag)(rovix_sc_dev* dev, rovix_dealloc_stag_info* info, u64 scratch, u8 post);
    rovix_status_code (*query_stag)(rovix_sc_dev* dev, u64 scratch, u32 stag_index, u8 post);
    rovix_status_code (*mw_alloc)(rovix_sc_dev* dev, u64 scratch, u32 mw_stag_index, u16 pd_id, u8 post);
};

// The miscellaneous CQP commands (HMC and network tables).
struct rovix_cqp_misc_ops {
    rovix_status_code (*manage_push_page)(rovix_sc_cqp* cqp, rovix_push_page_info* info, u64 scratch,
                                          u8 post);
    rovix_status_code (*manage_hmc_pm_func_table)(rovix_sc_cqp* cqp, u64 scratch, u8 vf_index, u8 free_pm_fcn,
                                                  u8 post);
    rovix_status_code (*set_hmc_resource_profile)(rovix_sc_cqp* cqp, u64 scratch, u8 hmc_profile, u8 vf_num,
                                                  u8 post, u8 poll_registers);
    rovix_status_code (*commit_fpm_values)(rovix_sc_cqp* cqp, u64 scratch, u8 hmc_fn_id,
                                           rovix_dma_mem* commit_fpm_mem, u8 post, u8 wait_type);
    rovix_status_code (*query_fpm_values)(rovix_sc_cqp* cqp, u64 scratch, u8 hmc_fn_id,
                                          rovix_dma_mem* query_fpm_mem, u8 post, u8 wait_type);
    rovix_status_code (*static_hmc_pages_allocated)(rovix_sc_cqp* cqp, u64 scratch, u8 hmc_fn_id, u8 post,
                                                    u8 poll_registers);
    rovix_status_code (*add_arp_cache_entry)(rovix_sc_cqp* cqp, rovix_add_arp_cache_entry_info* info,
                                             u64 scratch, u8 post);
    rovix_status_code (*delete_arp_cache_entry)(rovix_sc_cqp* cqp, u64 scratch, u16 arp_index, u8 post);
    rovix_status_code (*query_arp_cache_entry)(rovix_sc_cqp* cqp, u64 scratch, u16 arp_index, u8 post);
    rovix_status_code (*manage_apbvt_entry)(rovix_sc_cqp* cqp, rovix_apbvt_info* info, u64 scratch, u8 post);
    rovix_status_code (*manage_qhash_table_entry)(rovix_sc_cqp* cqp, rovix_qhash_table_info* info,
                                                  u64 scratch, u8 post);
    rovix_status_code (*alloc_local_mac_ipaddr_entry)(rovix_sc_cqp* cqp, u64 scratch, u8 post);
    rovix_status_code (*add_local_mac_ipaddr_entry)(rovix_sc_cqp* cqp,
                                                    rovix_local_mac_ipaddr_entry_info* info, u64 scratch,
                                                    u8 post);
    rovix_status_code (*delete_local_ipaddr_entry)(rovix_sc_cqp* cqp, u64 scratch, u8 entry_idx,
                                                   u8 ignore_ref_count, u8 post);
    rovix_status_code (*cqp_nop)(rovix_sc_cqp* cqp, u64 scratch, u8 post);
    rovix_status_code (*commit_fpm_values_done)(rovix_sc_cqp* cqp);
    rovix_status_code (*query_fpm_values_done)(rovix_sc_cqp* cqp);
    rovix_status_code (*manage_hmc_pm_func_table_done)(rovix_sc_cqp* cqp);
    rovix_status_code (*update_suspend_qp)(rovix_sc_cqp* cqp, rovix_sc_qp* qp, u64 scratch);
    rovix_status_code (*update_resume_qp)(rovix_sc_cqp* cqp, rovix_sc_qp* qp, u64 scratch);
};

// The HMC operations (FPM, HMC objects, PBLE).
struct rovix_hmc_ops {
    rovix_status_code (*init_iw_hmc)(rovix_sc_dev* dev, u8 hmc_fn_id);
    rovix_status_code (*parse_fpm_query_buf)(u64* buf, rovix_hmc_info* info, rovix_hmc_fpm_misc* fpm_misc);
    rovix_status_code (*configure_iw_fpm)(rovix_sc_dev* dev, u8 hmc_fn_id);
    rovix_status_code (*parse_fpm_commit_buf)(u64* buf, rovix_hmc_obj_info* info);
    rovix_status_code (*pf_hmc_init_pble)(rovix_sc_dev* dev);
    rovix_status_code (*pf_hmc_allocate_pble)(rovix_sc_dev* dev, u32 chunk_type, u32* index);
    rovix_status_code (*pfvf_hmc_free_pble)(rovix_sc_dev* dev, u32 chunk_type, u32 index);
    rovix_status_code (*pf_hmc_del_pble_objects)(rovix_sc_dev* dev, u8 hmc_fn_id);
    rovix_status_code (*pf_hmc_pble_get_va)(rovix_sc_dev* dev, u32 chunk_type, u32 index, void** va);
    rovix_status_code (*pf_hmc_pble_get_first_fpm_idx)(rovix_sc_dev* dev, u32 chunk_type, u32 index,
                                                       u32* fpm_idx);
    rovix_status_code (*Create_hmc_object)(rovix_sc_dev* dev, rovix_hmc_create_obj_info* info);
    rovix_status_code (*delete_hmc_object)(rovix_sc_dev* dev, rovix_hmc_del_obj_info* info, u8 reset);
};

// The PE statistics operations (copied by value into the pestat record).
struct rovix_pestat_ops {
    void (*pestat_init)(rovix_vsi_pestat* pestat, u8 hmc_fn_id, rovix_hw* hw, u8 is_pf);
    void (*pestat_read_32)(rovix_vsi_pestat* pestat, u32 index, u64* value);
    void (*pestat_read_64)(rovix_vsi_pestat* pestat, u32 index, u64* value);
    void (*pestat_get_stats)(rovix_vsi_pestat* pestat, u64* stats);
    void (*pestat_update_stats)(rovix_vsi_pestat* pestat);
};

// The queue layer's device part: its signature and the two queue initialisers.
struct rovix_dev_uk {
    u32 signature; // ROVIX_SIGNATURE_DEVICE
    rovix_status_code (*cq_setup)(rovix_cq_uk* cq, rovix_cq_uk_init_info* info);
    rovix_status_code (*qp_setup)(rovix_qp_uk* qp, rovix_qp_uk_init_info* info);
};

// The PE statistics record: per counter its register, the value last read and the running total, so
// that totals survive a counter's wrap between reads (rovix_stats.h).
#define ROVIX_PESTAT_32BIT_COUNTERS 9u
#define ROVIX_PESTAT_64BIT_COUNTERS 26u
#define ROVIX_PESTAT_COUNTERS (ROVIX_PESTAT_32BIT_COUNTERS + ROVIX_PESTAT_64BIT_COUNTERS)
struct rovix_vsi_pestat {
    u32 signature; // ROVIX_SIGNATURE_DEVICE
    rovix_pestat_ops ops;
    u32 lock;
    rovix_hw* hw;
    u8 hmc_fn_id;
    u8 is_pf;
    u64 totals[ROVIX_PESTAT_COUNTERS];
    u64 last[ROVIX_PESTAT_COUNTERS];
    u32 offsets[ROVIX_PESTAT_COUNTERS];
};

// What the FPM query says beside the object counts.
struct rovix_hmc_fpm_misc {
    u32 max_ceqs;
    u32 max_sds;
    u32 xf_block_size;
    u32 q1_block_size;
    u32 ht_multiplier;
    u32 timer_bucket;
};

// The virtual channel's command table: the builder of the VF PBLE backing-page CQP command.
struct rovix_manage_vf_pble_info;
struct rovix_vchnl_ops {
    rovix_status_code (*manage_vf_pble_bp)(rovix_sc_cqp* cqp, rovix_manage_vf_pble_info* info, u64 scratch,
                                           u8 post);
};
typedef rovix_status_code (*rovix_vchnl_recv_fn)(rovix_sc_dev* dev, u32 vf_id, u8* msg, u16 len);

#define ROVIX_MAX_VF_PER_PF 32u

// The dispatcher's command numbers run from 1 to ROVIX_CQP_CMD_LAST; each has its counter.
#define ROVIX_CQP_CMD_LAST 30u
#define ROVIX_CQP_CMD_COUNT (ROVIX_CQP_CMD_LAST + 1u)

// The virtual channel: the largest message (the statistics request and answer), and a VF's table of the
// requests it waits an answer for. An answer names its request by a token, never by an address.
#define ROVIX_VCHNL_MAX_MSG_SIZE 296u
#define ROVIX_VCHNL_MAX_PENDING 4u
struct rovix_vchnl_req;
struct rovix_vchnl_pending {
    u64 token; // 0: the slot is free
    rovix_vchnl_req* req;
};
#define ROVIX_MAX_CEQS 256u

// The device record: one per 40-gigabit function.
struct rovix_sc_dev {
    rovix_list_head cqp_cmd_head; // pending CQP requests
    u32 cqp_lock;
    rovix_dev_uk dev_uk;
    rovix_vsi_pestat pestat;
    u64 fpm_query_buf_pa;
    u64 fpm_commit_buf_pa;
    u64* fpm_query_buf;  // DMA, 128 bytes
    u64* fpm_commit_buf; // DMA, 128 bytes
    rovix_hw* hw;
    u8* db_addr; // the doorbell area
    rovix_hmc_info* hmc_info;
    rovix_pble_info* pble_info;
    rovix_vfdev* vf_dev[ROVIX_MAX_VF_PER_PF];
    rovix_sc_cqp* cqp;
    rovix_sc_aeq* aeq;
    rovix_sc_ceq* ceq[ROVIX_MAX_CEQS]; // 0: the control CEQ
    rovix_sc_cq* ccq;
    const rovix_cqp_ops* cqp_ops;
    const rovix_ccq_ops* ccq_ops;
    const rovix_ceq_ops* ceq_ops;
    const rovix_aeq_ops* aeq_ops;
    const rovix_pd_ops* iw_pd_ops;
    const rovix_priv_qp_ops* iw_priv_qp_ops;
    const rovix_priv_cq_ops* iw_priv_cq_ops;
    const rovix_mr_ops* mr_ops;
    const rovix_cqp_misc_ops* cqp_misc_ops;
    const rovix_hmc_ops* hmc_ops;
    rovix_vchnl_recv_fn vchnl_recv;
    rovix_vchnl_if* vchnl_if;
    const rovix_vchnl_ops* iw_vf_cqp_ops;
    rovix_hmc_fpm_misc hmc_fpm_misc;
    u64 cqp_cmd_stats[ROVIX_CQP_CMD_COUNT]; // requests dispatched, by command number
    u8 vchnl_msg[ROVIX_VCHNL_MAX_MSG_SIZE]; // a VF's outgoing channel message
    rovix_vchnl_pending vchnl_pending[ROVIX_VCHNL_MAX_PENDING];
    u64 vchnl_next_token;
    u16 qs_handle;       // 10 bits
    u16 exception_queue; // 12 bits
    u8 hmc_fn_id;        // 0-15 for a PF
    u8 is_pf;
};

// What the bring-up hands to rovix_device_init.
struct rovix_device_init_info {
    u64 fpm_query_buf_pa;
    u64 fpm_commit_buf_pa;
    u64* fpm_query_buf;
    u64* fpm_commit_buf;
    rovix_hw* hw;
    u8* bar0;
    rovix_vchnl_if* vchnl_if;
    u16 qs_handle;
    u16 exception_queue;
    u8 hmc_fn_id;
    u8 is_pf;
};
