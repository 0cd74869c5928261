// The AdminQ of the simulated 100-gigabit controller: the 32-byte command descriptor, the queue record,
// the ring transport (send ring, receive ring), bring-up and shutdown. Every firmware command goes through
// lorvex_aq_send_cmd.
#pragma once
#include "lorvex_osdep.h"

// Descriptor flags.
#define LORVEX_AQ_FLAG_ERR 0x0004u // the firmware reports an error in a received event
#define LORVEX_AQ_FLAG_LB 0x0200u  // the buffer is longer than LORVEX_AQ_LARGE_BUF
#define LORVEX_AQ_FLAG_RD 0x0400u  // the firmware reads the buffer
#define LORVEX_AQ_FLAG_BUF 0x1000u // a buffer is attached
#define LORVEX_AQ_FLAG_SI 0x2000u  // set in every command lorvex_fill_cmd_desc builds
#define LORVEX_AQ_LARGE_BUF 512u

// Opcodes of the queue layer and the bring-up.
#define LORVEX_AQC_OPC_GET_VER 0x0001u
#define LORVEX_AQC_OPC_DRIVER_VER 0x0002u
#define LORVEX_AQC_OPC_Q_SHUTDOWN 0x0003u

// The descriptor as the firmware sees it (little-endian, fixed offsets); the parameters are bytes 16-31.
#pragma pack(push, 1)
struct lorvex_aq_desc {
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
static_assert(sizeof(lorvex_aq_desc) == 32, "a control-queue descriptor is 32 bytes");

// What a caller may pass with a command: where a copy of the processed descriptor goes. A send-ring slot
// keeps exactly this.
struct lorvex_aq_cmd_details {
    lorvex_aq_desc* wb_desc;
};
static_assert(sizeof(lorvex_aq_cmd_details) == 8, "a details slot is 8 bytes");

// The only queue kind.
#define LORVEX_CTL_Q_ADMIN 1u
// Polls of 1 ms for a completion.
#define LORVEX_CTL_Q_SEND_TIMEOUT 20000u

struct lorvex_ctl_q_ring_regs {
    u32 head;
    u32 tail;
    u32 len;
    u32 bah;
    u32 bal;
    u32 len_mask;
    u32 len_ena_mask;
    u32 head_mask;
};

struct lorvex_ctl_q_ring {
    void* dma_head;          // the allocation holding the per-slot buffer records
    lorvex_dma_mem desc_buf; // count x 32-byte descriptors
    void* cmd_buf;           // send ring only: count x 8-byte details slots
    lorvex_dma_mem* r_bufs;  // count buffers of the ring's buffer size
    u16 count;               // 0 while the ring is down
    u16 next_to_use;
    u16 next_to_clean;
    lorvex_ctl_q_ring_regs regs;
};

struct lorvex_ctl_q_info {
    u32 qtype;
    lorvex_ctl_q_ring rq;
    lorvex_ctl_q_ring sq;
    u32 sq_cmd_timeout;
    u16 num_rq_entries;
    u16 num_sq_entries;
    u16 rq_buf_size;
    u16 sq_buf_size;
    lorvex_lock sq_lock;
    lorvex_lock rq_lock;
    u32 sq_last_status; // low byte of the last completed command's retval
    u32 rq_last_status; // retval of the last event received with the error flag
};

// One event taken from the receive ring.
struct lorvex_rq_event {
    lorvex_aq_desc desc;
    u16 msg_len; // bytes copied
    u16 buf_len; // capacity of msg_buf, set by the caller
    u8* msg_buf; // may be NULL
};

void lorvex_fill_cmd_desc(lorvex_aq_desc* desc, u16 opcode);

lorvex_status lorvex_aq_send_cmd(lorvex_hw* hw, lorvex_aq_desc* desc, void* buf, u16 buf_size,
                                 lorvex_aq_cmd_details* details);
lorvex_status lorvex_ctl_q_send_cmd(lorvex_hw* hw, lorvex_ctl_q_info* cq, lorvex_aq_desc* desc, void* buf,
                                    u16 buf_size, lorvex_aq_cmd_details* details);
lorvex_status lorvex_ctl_q_receive_event(lorvex_hw* hw, lorvex_ctl_q_info* cq, lorvex_rq_event* event,
                                         u16* pending);
u16 lorvex_ctl_q_clean_send_ring(lorvex_hw* hw, lorvex_ctl_q_info* cq);
BOOLEAN lorvex_ctl_q_send_done(lorvex_hw* hw, lorvex_ctl_q_info* cq);
BOOLEAN lorvex_ctl_q_send_alive(lorvex_hw* hw, lorvex_ctl_q_info* cq);

void lorvex_adminq_init_regs(lorvex_hw* hw);
lorvex_status lorvex_init_sq(lorvex_hw* hw);
lorvex_status lorvex_init_rq(lorvex_hw* hw);
lorvex_status lorvex_shutdown_sq(lorvex_hw* hw);
lorvex_status lorvex_shutdown_rq(lorvex_hw* hw);
lorvex_status lorvex_cfg_send_regs(lorvex_hw* hw);
lorvex_status lorvex_cfg_receive_regs(lorvex_hw* hw);
lorvex_status lorvex_alloc_send_ring(lorvex_hw* hw);
lorvex_status lorvex_alloc_receive_ring(lorvex_hw* hw);
void lorvex_free_send_ring(lorvex_hw* hw);
void lorvex_free_receive_ring(lorvex_hw* hw);
lorvex_status lorvex_alloc_send_bufs(lorvex_hw* hw);
lorvex_status lorvex_alloc_receive_bufs(lorvex_hw* hw);
void lorvex_free_send_bufs(lorvex_hw* hw);
void lorvex_free_receive_bufs(lorvex_hw* hw);

// Kind LORVEX_CTL_Q_ADMIN only (-1 otherwise): both rings, then the firmware version (a send time-out
// retried after 100 ms, ten attempts in all); a failure takes both rings down again.
lorvex_status lorvex_init_ctrlq(lorvex_hw* hw, u32 kind);
void lorvex_shutdown_ctrlq(lorvex_hw* hw, u32 kind);
lorvex_status lorvex_aq_queue_shutdown(lorvex_hw* hw, BOOLEAN unloading);
lorvex_status lorvex_aq_read_fw_version(lorvex_hw* hw, lorvex_aq_cmd_details* details);
void lorvex_dump_cq_desc(lorvex_hw* hw, u32 mask, const lorvex_aq_desc* desc);
