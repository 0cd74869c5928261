// The control-queue records both 100-gigabit families share, and the ring work that is the same in both:
// the 32-byte command descriptor, a ring's registers and slots, a queue's two rings, a received event;
// descriptor slots read, written and posted, a ring's registers programmed, a ring brought up and taken
// down with its buffers, and the send, clean and receive walks. What differs between the families is a
// settings record (lor_cq_family); each family keeps its queue kinds, its bring-up and shutdown of a whole
// queue and the register mailbox.
#pragma once
#include "lor_osdep.h"

// Descriptor flags.
#define LOR_AQ_FLAG_ERR 0x0004u // the firmware reports an error in a received event
#define LOR_AQ_FLAG_LB 0x0200u  // the buffer is longer than LOR_AQ_LARGE_BUF
#define LOR_AQ_FLAG_RD 0x0400u  // the firmware reads the buffer
#define LOR_AQ_FLAG_BUF 0x1000u // a buffer is attached
#define LOR_AQ_FLAG_SI 0x2000u  // set in every command lor_fill_cmd_desc builds
#define LOR_AQ_LARGE_BUF 512u

// The descriptor as the firmware sees it (little-endian, fixed offsets); the parameters are bytes 16-31.
#pragma pack(push, 1)
struct lor_aq_desc {
    u16 flags;
    u16 opcode;
    u16 datalen;
    u16 retval;
    u32 cookie_high;
    u32 cookie_low;
    union {
        u8 raw[16];
        struct {
            u32 param0;
            u32 param1;
            u32 addr_high;
            u32 addr_low;
        } generic;
    } params;
};
#pragma pack(pop)
static_assert(sizeof(lor_aq_desc) == 32, "a control-queue descriptor is 32 bytes");

// Register offsets and masks of one ring.
struct lor_ctl_q_ring_regs {
    u32 head;
    u32 tail;
    u32 len;
    u32 bah;
    u32 bal;
    u32 len_mask;
    u32 len_ena_mask;
    u32 head_mask;
};

struct lor_ctl_q_ring {
    void* dma_head;       // the allocation holding the per-slot buffer records
    lor_dma_mem desc_buf; // count x 32-byte descriptors
    void* cmd_buf;        // send ring only: count details slots of the family's size
    lor_dma_mem* r_bufs;  // count buffers of the ring's buffer size
    u16 count;            // 0 while the ring is down
    u16 next_to_use;
    u16 next_to_clean;
    lor_ctl_q_ring_regs regs;
};

struct lor_ctl_q_info {
    u32 qtype;
    lor_ctl_q_ring rq;
    lor_ctl_q_ring sq;
    u32 sq_cmd_timeout;
    u16 num_rq_entries;
    u16 num_sq_entries;
    u16 rq_buf_size;
    u16 sq_buf_size;
    lor_lock sq_lock;
    lor_lock rq_lock;
    u32 sq_last_status; // low byte of the last completed command's retval
    u32 rq_last_status; // retval of the last event the family's receive path kept
};

// One event taken from a receive ring.
struct lor_rq_event {
    lor_aq_desc desc;
    u16 msg_len; // bytes copied
    u16 buf_len; // capacity of msg_buf, set by the caller
    u8* msg_buf; // may be NULL
};

// What tells one family's control queue from the other's.
struct lor_cq_family {
    // A send-ring details slot: its size, and where in it the pointer to the write-back area lies (the
    // caller's details record is copied in whole).
    u32 details_bytes;
    u32 wb_desc_at;
    // The status of a send whose head register reads at or past the ring's end.
    s32 send_head_overrun;
    // Whether the send ring's head register is read through the ring's head mask.
    BOOLEAN mask_send_head;
    // TRUE: a buffer argument is sent and flagged by the send itself, and a buffer without a size or a
    // size without a buffer is refused whatever the descriptor says; FALSE: the descriptor's buffer flag
    // decides whether a buffer goes.
    BOOLEAN buffer_by_argument;
    // TRUE: an event with the error flag is delivered as a failure (LOR_ERR_AQ_ERROR), and only such an
    // event's retval is kept as the last receive status; FALSE: every event's retval is kept and the
    // error flag is only printed.
    BOOLEAN fail_error_events;
    // The family's descriptor dump, with the family's hardware structure.
    void (*dump)(void* hw, u32 mask, const lor_aq_desc* desc, const void* buf, u16 buf_len);
};

// A zeroed descriptor with the opcode and LOR_AQ_FLAG_SI.
void lor_fill_cmd_desc(lor_aq_desc* desc, u16 opcode);

// Slot `index` of a ring of 32-byte descriptors that starts at `descriptors` in DMA memory (any family's
// ring of this descriptor layout): its address, a copy out (all zero when the copy fails), a copy in, and
// a receive slot posted with its buffer (the buffer flag, the large-buffer flag when the ring's buffers
// are larger than LOR_AQ_LARGE_BUF, the buffer's length and address).
u8* lor_desc_at(void* descriptors, u32 index);
void lor_desc_read(void* descriptors, u32 index, void* out);
void lor_desc_write(void* descriptors, u32 index, const void* desc);
void lor_desc_post(void* descriptors, u32 index, u64 buffer_pa, u16 buffer_bytes, u32 ring_buffer_size);

// The same on a ring record.
u8* lor_cq_desc_slot(lor_ctl_q_ring* ring, u32 index);
void lor_cq_read_desc(lor_ctl_q_ring* ring, u32 index, lor_aq_desc* out);
void lor_cq_write_desc(lor_ctl_q_ring* ring, u32 index, const lor_aq_desc* desc);
void lor_cq_post_receive_slot(lor_ctl_q_info* cq, u32 index);

// Head and tail to 0, the length with its enable bit, the descriptors' address; FALSE when the low address
// does not read back (no ring behind the registers).
BOOLEAN lor_cq_program_ring(HWA_ADAPTER_HANDLE back, lor_ctl_q_ring* ring, u16 entries);
// The send ring's registers with its entry count; the receive ring's, and its tail one short of the
// count (every slot is posted). LOR_ERR_AQ_ERROR when the ring's address does not read back.
s32 lor_cq_cfg_send_regs(HWA_ADAPTER_HANDLE back, lor_ctl_q_info* cq);
s32 lor_cq_cfg_receive_regs(HWA_ADAPTER_HANDLE back, lor_ctl_q_info* cq);

// A ring's descriptors (`entries` x 32 bytes of DMA memory) and, with `details_bytes`, its details slots;
// LOR_ERR_NO_MEMORY with nothing kept. Freeing gives back both and clears the record's pointers.
s32 lor_cq_alloc_ring(HWA_ADAPTER_HANDLE back, lor_ctl_q_ring* ring, u16 entries, u32 details_bytes);
void lor_cq_free_ring(HWA_ADAPTER_HANDLE back, lor_ctl_q_ring* ring);
// A ring's buffer records and one DMA buffer of `size` bytes per slot; LOR_ERR_NO_MEMORY with none kept.
s32 lor_cq_alloc_bufs(HWA_ADAPTER_HANDLE back, lor_ctl_q_ring* ring, u16 entries, u16 size);
void lor_cq_free_bufs(HWA_ADAPTER_HANDLE back, lor_ctl_q_ring* ring, u16 entries);

// Brings the queue's send ring up (LOR_ERR_NOT_READY when it runs, LOR_ERR_CFG for a zero entry count or
// buffer size; its descriptors, details, buffers and registers), or its receive ring (the same, each slot
// posted); the ring's count is set only on success, and a failure keeps nothing.
s32 lor_cq_init_sq(const lor_cq_family* family, HWA_ADAPTER_HANDLE back, lor_ctl_q_info* cq);
s32 lor_cq_init_rq(HWA_ADAPTER_HANDLE back, lor_ctl_q_info* cq);
// Takes one ring down under its lock (LOR_ERR_NOT_READY when it is down): its five registers cleared when
// `clear_registers`, its count 0, everything it holds freed.
s32 lor_cq_shutdown_ring(HWA_ADAPTER_HANDLE back, lor_ctl_q_ring* ring, lor_lock* lock,
                         BOOLEAN clear_registers);

// Sends one command on the queue's send ring and waits up to the queue's send timeout, in 1-ms polls, for
// the head to pass it (after `doorbell_wait_ms` before the tail is written). On return the descriptor holds
// the firmware's reply when the command completed. `hw` is handed to the family's dump.
s32 lor_cq_send(const lor_cq_family* family, HWA_ADAPTER_HANDLE back, void* hw, lor_ctl_q_info* cq,
                lor_aq_desc* desc, void* buf, u16 buf_size, const void* details, u32 doorbell_wait_ms);
// Retires the send slots the head has passed; the free slots left (0 for a ring that is down).
u16 lor_cq_clean_send_ring(const lor_cq_family* family, HWA_ADAPTER_HANDLE back, lor_ctl_q_info* cq);
// Whether the send head has reached next_to_use.
BOOLEAN lor_cq_send_done(const lor_cq_family* family, HWA_ADAPTER_HANDLE back, lor_ctl_q_info* cq);
// Takes one event from the receive ring (LOR_ERR_AQ_NO_WORK when none waits, LOR_ERR_AQ_EMPTY for a ring
// that is down or a head it does not have) and posts its slot again; `pending`, when given, receives the
// events still waiting.
s32 lor_cq_receive(const lor_cq_family* family, HWA_ADAPTER_HANDLE back, void* hw, lor_ctl_q_info* cq,
                   lor_rq_event* event, u16* pending);
