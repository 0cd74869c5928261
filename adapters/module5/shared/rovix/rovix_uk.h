// The queue layer of the protocol engine: a queue pair's send and receive rings with their work-request
// formats, and a completion queue's ring with the completions the device writes into it.
//
// Send WQEs are 32, 64, 96 or 128 bytes, taken from the send ring in 32-byte quanta and never across a
// 128-byte line (the rest of a line is filled with padding NOPs). A WQE is the device's once its header
// (written last) carries the ring's current polarity in bit 63; the polarity flips at every wrap. The
// doorbell is written only when the device has caught up with what was posted since the last decision:
// the device reports its send tail in the shadow area, and a device must report tail 1 right after the
// QP's create (the first quantum is skipped on the first pass), or the first doorbell never rings.
//
// Completions are 32-byte entries (64 bytes apart with the CQ's double-size flag); quadword 1 carries the
// completion context the QP's host context gave the device, which must be the address of one of the
// QPs this code knows before anything is read through it.
#pragma once
#include "rovix_type.h"

// ---- send WQE header (quadword at byte 24) ----
#define ROVIX_WQE_BYTES_PER_QUANTUM 32u
#define ROVIX_WQE_LINE_BYTES 128u
#define ROVIX_WQE_HEADER_OFFSET 24u
#define ROVIX_WQE_OPCODE_SHIFT 32u // bits 32-37
#define ROVIX_WQE_OPCODE_MASK 0x3Full
#define ROVIX_WQE_ADD_FRAGS_SHIFT 38u // bits 38-40: fragments beyond the first
#define ROVIX_WQE_ADD_FRAGS_MASK 0x7ull
#define ROVIX_WQE_INLINE_LEN_SHIFT 48u // bits 48-54
#define ROVIX_WQE_INLINE_LEN_MASK 0x7Full
#define ROVIX_WQE_BIND_FLAG1_BIT 50u
#define ROVIX_WQE_BIND_FLAG2_BIT 51u
#define ROVIX_WQE_BIND_VA_BASED_BIT 53u
#define ROVIX_WQE_PUSH_BIT 56u
#define ROVIX_WQE_INLINE_BIT 57u
#define ROVIX_WQE_READ_FENCE_BIT 60u
#define ROVIX_WQE_LOCAL_FENCE_BIT 61u
#define ROVIX_WQE_SIGNALED_BIT 62u
#define ROVIX_WQE_VALID_BIT 63u

// Send opcodes.
#define ROVIX_OP_RDMA_WRITE 0x00u
#define ROVIX_OP_RDMA_READ 0x01u
#define ROVIX_OP_SEND 0x03u // the one the loopback glue posts
#define ROVIX_OP_BIND_MW 0x08u
#define ROVIX_OP_FAST_REGISTER 0x09u
#define ROVIX_OP_LOCAL_INVALIDATE 0x0Au
#define ROVIX_OP_RDMA_READ_LOC_INV 0x0Bu
#define ROVIX_OP_NOP 0x0Cu
#define ROVIX_OP_RECEIVE 0x07u // the opcode a receive completion reports

// Limits.
#define ROVIX_MAX_WQE_FRAGMENTS 7u
#define ROVIX_MAX_INLINE_DATA 112u
#define ROVIX_INLINE_FIRST_BYTES 16u // inline bytes held in bytes 0-15; the rest from byte 32
#define ROVIX_MAX_WR_TOTAL_LEN 0x7FC00000u
#define ROVIX_MAX_WQE_SHIFTED_SIZE 0x4000u
#define ROVIX_SHADOW_SQ_TAIL_MASK 0x3FFFull // bits 0-13 of the shadow area's first word
#define ROVIX_PAD_NOP_COUNTER_START 0x55550000u
#define ROVIX_QP_DOORBELL_PUSH_SHIFT 20u // the push doorbell's WQE line, bits 20-31
#define ROVIX_QP_DOORBELL_PUSH_MASK 0xFFFu
#define ROVIX_CQ_MAX_SIZE 0xFFFFFu

// ---- completion entry (quadword 3 and the others) ----
#define ROVIX_CQE_BYTES_MASK 0xFFFFFFFFull // quadword 0 bits 0-31
#define ROVIX_CQE_TCP_VALUE_SHIFT 32u      // quadword 0 bits 32-39
#define ROVIX_CQE_QP_ID_SHIFT 32u          // quadword 2 bits 32-49
#define ROVIX_CQE_QP_ID_MASK 0x3FFFFull
#define ROVIX_CQE_MINOR_MASK 0xFFull // header bits 0-7
#define ROVIX_CQE_MAJOR_SHIFT 16u    // header bits 16-23
#define ROVIX_CQE_CODE_MASK 0xFFull
#define ROVIX_CQE_FLAG51_BIT 51u
#define ROVIX_CQE_SRQ_BIT 52u
#define ROVIX_CQE_IMM_VALID_BIT 53u
#define ROVIX_CQE_FLAG54_BIT 54u
#define ROVIX_CQE_OPCODE_SHIFT 56u // bits 56-61
#define ROVIX_CQE_SQ_BIT 62u

// ---- records ----
struct rovix_sge {
    u64 tag_off;
    u32 len;
    u32 stag;
};

struct rovix_qp_uk_init_info {
    void* sq;
    void* rq;
    u32* wqe_alloc_reg;
    void* shadow_area;
    u64* sq_wrtrk_array;
    u64* rq_wrid_array;
    u32* push_db;
    u64* push_wqe;
    u32 qp_id;
    u32 sq_size;
    u32 rq_size;
    u8 max_sq_frag_cnt;
    u8 max_rq_frag_cnt;
};

struct rovix_remote_addr {
    u64 tag_off;
    u32 len;
    u32 stag;
};
struct rovix_post_rdma_write {
    rovix_sge* lo_sg_list;
    u8 num_lo_sges;
    rovix_remote_addr rem_addr;
};
struct rovix_post_rdma_read {
    rovix_sge lo_addr;
    rovix_remote_addr rem_addr;
};
struct rovix_post_send {
    rovix_sge* sg_list;
    u8 num_sges;
};
struct rovix_inline_rdma_write {
    const void* data;
    u32 len;
    rovix_remote_addr rem_addr;
};
struct rovix_post_inline_send {
    const void* data;
    u32 len;
};
struct rovix_inv_local_stag {
    u32 target_stag;
};
struct rovix_bind_window {
    u32 mr_stag;
    u64 bind_length;
    u64 va;
    u32 addressing_type; // 1: virtual-address based
    u8 flag1;            // header bit 50
    u8 flag2;            // header bit 51
    u32 mw_stag;
};

struct rovix_sq_wr_info {
    u64 wr_id;
    u8 op_type;
    u8 signaled;
    u8 read_fence;
    u8 local_fence;
    union {
        rovix_post_rdma_write rdma_write;
        rovix_post_rdma_read rdma_read;
        rovix_post_send send;
        rovix_inline_rdma_write inline_rdma_write;
        rovix_post_inline_send inline_send;
        rovix_inv_local_stag inv_local_stag;
        rovix_bind_window bind_window;
    } op;
};

struct rovix_rq_wr_info {
    u64 wr_id;
    rovix_sge* sg_list;
    u32 num_sges;
};

struct rovix_cq_uk_init_info {
    u32* cqe_alloc_reg;
    void* cq_base;
    void* shadow_area;
    u32 cq_size;
    u32 cq_id;
    u8 avoid_mem_cflct;
};

struct rovix_cq_poll_info {
    u64 wr_id;
    void* qp_handle;
    u32 bytes_xfered;
    u32 tcp_seq_num; // quadword 0 bits 32-39
    u32 qp_id;
    u32 inv_stag;    // the immediate data
    u32 comp_status; // 0 success, 1 error
    u16 major_err;
    u16 minor_err;
    u8 op_type;
    u8 stag_invalid_set; // immediate data valid
    u8 push_dropped;     // header bit 51
    u8 error;
    u8 is_srq;
    u8 solicited_event; // header bit 54
};

// A shared receive queue as a completion with header bit 52 names it: the shared WQE's quadword 2 holds
// the record's address. This system creates none; a poll still reads such completions safely.
struct rovix_srq_uk {
    u32 signature; // ROVIX_SIGNATURE_SRQ
    void* srq_base;
    u64* srq_wrid_array;
    rovix_ring srq_ring;
    u8 wqe_size_multiplier; // in 8-byte words
};

// ---- sizes ----
rovix_status_code rovix_send_wqe_size(u32 frag_cnt, u32* size);
rovix_status_code rovix_recv_wqe_size(u32 frag_cnt, u32* size);
rovix_status_code rovix_inline_wqe_size(u32 data_size, u32* size);
rovix_status_code rovix_wqe_shift(u32 wqdepth, u32 frag_cnt, u8* shift);

// ---- the queue operation table's routines (slots 1-17) ----
void rovix_qp_ring_doorbell(rovix_qp_uk* qp);
void rovix_qp_push_doorbell(rovix_qp_uk* qp, u32 wqe_index);
rovix_status_code rovix_qp_post_rdma_write(rovix_qp_uk* qp, rovix_sq_wr_info* info, u8 post);
rovix_status_code rovix_qp_post_rdma_read(rovix_qp_uk* qp, rovix_sq_wr_info* info, u8 inv_stag, u8 post);
rovix_status_code rovix_qp_post_send(rovix_qp_uk* qp, rovix_sq_wr_info* info, u32 stag_to_inv, u8 post);
rovix_status_code rovix_qp_post_inline_write(rovix_qp_uk* qp, rovix_sq_wr_info* info, u8 post);
rovix_status_code rovix_qp_post_inline_send(rovix_qp_uk* qp, rovix_sq_wr_info* info, u32 stag_to_inv,
                                            u8 post);
rovix_status_code rovix_qp_post_local_invalidate(rovix_qp_uk* qp, rovix_sq_wr_info* info, u8 post);
rovix_status_code rovix_qp_post_bind_window(rovix_qp_uk* qp, rovix_sq_wr_info* info, u8 post);
rovix_status_code rovix_qp_post_receive(rovix_qp_uk* qp, rovix_rq_wr_info* info);
rovix_status_code rovix_qp_post_nop(rovix_qp_uk* qp, u64 wr_id, u8 signaled, u8 post);
rovix_status_code rovix_cq_arm(rovix_cq_uk* cq, u32 notify_type);
rovix_status_code rovix_cq_poll_one(rovix_cq_uk* cq, rovix_cq_poll_info* info, u8 update_ci);
rovix_status_code rovix_cq_release_entries(rovix_cq_uk* cq, u8 count);
rovix_status_code rovix_cq_scrub_qp(void* qp, rovix_cq_uk* cq);
rovix_status_code rovix_cq_setup(rovix_cq_uk* cq, rovix_cq_uk_init_info* info);
rovix_status_code rovix_qp_setup(rovix_qp_uk* qp, rovix_qp_uk_init_info* info);

// The poll as the CQ table's slot names it: rovix_cq_poll_one.
rovix_status_code iw_cq_poll_completion(rovix_cq_uk* cq, rovix_cq_poll_info* info, u8 update_ci);

// ---- internal routines, shared with the control side's fast register ----
// The next `size` bytes of the send ring (padding first when they would cross a line); NULL when full.
u64* rovix_qp_take_send_wqe(rovix_qp_uk* qp, u32* wqe_index, u32 size);
u64* rovix_qp_take_recv_wqe(rovix_qp_uk* qp, u32* wqe_index);
void rovix_qp_pad_nop(rovix_qp_uk* qp);
void rovix_wqe_set_fragment(void* wqe, u32 offset, const rovix_sge* sge);
void rovix_write_doorbell32(void* mapped, u32 offset, u32 value);
// A ring's used slots and whether it is full (one slot always stays empty).
u32 rovix_ring_used(const rovix_ring* ring);
BOOLEAN rovix_ring_full(const rovix_ring* ring);

// ---- the known records a completion or event may name ----
// The queue layer accepts a completion context, and the CEQ a CQ address, only when it names a record
// registered here (set-up registers, the owners forget before they free).
void rovix_known_qp_add(rovix_qp_uk* qp);
void rovix_known_qp_remove(rovix_qp_uk* qp);
BOOLEAN rovix_known_qp(u64 address);
void rovix_known_cq_add(rovix_cq_uk* cq);
void rovix_known_cq_remove(rovix_cq_uk* cq);
BOOLEAN rovix_known_cq(u64 address);

// The queue operation table in slot order (the QP copies slots 1-11, the CQ slots 12-15, the device
// slots 16-17).
struct rovix_uk_ops {
    rovix_qp_uk_ops qp;
    rovix_cq_arm_fn cq_arm;
    rovix_cq_poll_fn cq_poll;
    rovix_cq_release_fn cq_release;
    rovix_cq_scrub_fn cq_scrub;
    rovix_status_code (*cq_setup)(rovix_cq_uk* cq, rovix_cq_uk_init_info* info);
    rovix_status_code (*qp_setup)(rovix_qp_uk* qp, rovix_qp_uk_init_info* info);
};
extern const rovix_uk_ops rovix_uk_ops_table;
