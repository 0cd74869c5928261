// The AdminQ of the simulated 100-gigabit controller: the 32-byte command descriptor, the queue record,
// the ring transport (send ring, receive ring), bring-up and shutdown. Every firmware command goes through
// lorvex_aq_send_cmd.
#pragma once
#include "lorcore/lor_controlq.h"
#include "lorvex_osdep.h"

// Descriptor flags.
#define LORVEX_AQ_FLAG_ERR LOR_AQ_FLAG_ERR
#define LORVEX_AQ_FLAG_LB LOR_AQ_FLAG_LB
#define LORVEX_AQ_FLAG_RD LOR_AQ_FLAG_RD
#define LORVEX_AQ_FLAG_BUF LOR_AQ_FLAG_BUF
#define LORVEX_AQ_FLAG_SI LOR_AQ_FLAG_SI
#define LORVEX_AQ_LARGE_BUF LOR_AQ_LARGE_BUF

// Opcodes of the queue layer and the bring-up.
#define LORVEX_AQC_OPC_GET_VER 0x0001u
#define LORVEX_AQC_OPC_DRIVER_VER 0x0002u
#define LORVEX_AQC_OPC_Q_SHUTDOWN 0x0003u

typedef lor_aq_desc lorvex_aq_desc;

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

// The rings and the queue record; a send ring's details slots are lorvex_aq_cmd_details, and the queue's
// rq_last_status keeps the retval of the last event received with the error flag.
typedef lor_ctl_q_ring_regs lorvex_ctl_q_ring_regs;
typedef lor_ctl_q_ring lorvex_ctl_q_ring;
typedef lor_ctl_q_info lorvex_ctl_q_info;
// One event taken from the receive ring.
typedef lor_rq_event lorvex_rq_event;

// What of the ring work is the family's own (the shared walks take it).
extern const lor_cq_family lorvex_cq_family;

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
