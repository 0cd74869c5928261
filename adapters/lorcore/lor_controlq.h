// The control-queue records both 100-gigabit families share, and the ring steps that are the same in
// both: the 32-byte command descriptor, a ring's registers and slots, a queue's two rings, a received
// event; reading and writing a descriptor slot, posting a receive slot, programming a ring's registers
// and building a command descriptor. Each family keeps its own send, receive and bring-up paths.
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

// A zeroed descriptor with the opcode and LOR_AQ_FLAG_SI.
void lor_fill_cmd_desc(lor_aq_desc* desc, u16 opcode);

// Slot `index` of a ring's descriptors in DMA memory; copied out (all zero when the copy fails), and copied
// in.
u8* lor_cq_desc_slot(lor_ctl_q_ring* ring, u32 index);
void lor_cq_read_desc(lor_ctl_q_ring* ring, u32 index, lor_aq_desc* out);
void lor_cq_write_desc(lor_ctl_q_ring* ring, u32 index, const lor_aq_desc* desc);

// A receive slot ready for the firmware: buffer flag (and the large-buffer flag above LOR_AQ_LARGE_BUF of
// the queue's receive buffer size), length and address of the slot's buffer.
void lor_cq_post_receive_slot(lor_ctl_q_info* cq, u32 index);

// Head and tail to 0, the length with its enable bit, the descriptors' address; FALSE when the low address
// does not read back (no ring behind the registers).
BOOLEAN lor_cq_program_ring(HWA_ADAPTER_HANDLE back, lor_ctl_q_ring* ring, u16 entries);
