// Control queues and command dispatch of the 100-gigabit family: the 32-byte command descriptor, the
// queue records, the ring transport (send ring, receive ring), the CSR register mailbox, queue bring-up and
// shutdown and the firmware API check. Every firmware command goes through lorvo_aq_send_cmd.
#pragma once
#include "lorcore/lor_controlq.h"
#include "lorvo_osdep.h"
#include "lorvo_status.h"

// Descriptor flags.
#define LORVO_AQ_FLAG_ERR LOR_AQ_FLAG_ERR
#define LORVO_AQ_FLAG_LB LOR_AQ_FLAG_LB
#define LORVO_AQ_FLAG_RD LOR_AQ_FLAG_RD
#define LORVO_AQ_FLAG_BUF LOR_AQ_FLAG_BUF
#define LORVO_AQ_FLAG_SI LOR_AQ_FLAG_SI
#define LORVO_AQ_LARGE_BUF LOR_AQ_LARGE_BUF

// Opcodes this layer sends itself.
#define LORVO_AQC_OPC_GET_VER 0x0001u
#define LORVO_AQC_OPC_Q_SHUTDOWN 0x0003u

typedef lor_aq_desc lorvo_aq_desc;

// What a caller may pass with a command: 24 bytes carried along, and where a copy of the processed
// descriptor goes.
struct lorvo_aq_cmd_details {
    u8 carried[24];
    lorvo_aq_desc* wb_desc;
};
#define LORVO_CQ_DETAILS_SLOT_BYTES 32u

// The queue kinds; each names a register set and a slot of lorvo_hw.
enum lorvo_ctl_q_type : u32 {
    LORVO_CTL_Q_UNKNOWN = 0,
    LORVO_CTL_Q_ADMIN = 1,      // AdminQ: the tools registers in Tools-queue mode, else the PF's
    LORVO_CTL_Q_MAILBOX = 2,    // mailbox queue
    LORVO_CTL_Q_SB = 3,         // sideband queue
    LORVO_CTL_Q_ADMIN_PF = 4,   // AdminQ on the PF registers
    LORVO_CTL_Q_SB_ALT = 5,     // sideband queue, second entry
    LORVO_CTL_Q_ADMIN_ALT2 = 6, // AdminQ block, second alternate
    LORVO_CTL_Q_ADMIN_ALT3 = 7, // AdminQ block, third alternate
    LORVO_CTL_Q_PACKED_8 = 8,   // the queue at 0x2300C0
    LORVO_CTL_Q_PACKED_9 = 9,   // the queue at 0x22E638
    LORVO_CTL_Q_KIND_LIMIT = 10,
};
#define LORVO_CTL_Q_SLOTS 7u
#define LORVO_CTL_Q_SEND_TIMEOUT 250u // 1-millisecond polls for a completion
#define LORVO_CTL_Q_DOORBELL_WAIT_MS 10u

// The rings and the queue record; a send ring's details slots are LORVO_CQ_DETAILS_SLOT_BYTES each, and
// the queue's rq_last_status keeps the retval of the last event taken.
typedef lor_ctl_q_ring_regs lorvo_ctl_q_ring_regs;
typedef lor_ctl_q_ring lorvo_ctl_q_ring;
typedef lor_ctl_q_info lorvo_ctl_q_info;
// One event taken from a receive ring.
typedef lor_rq_event lorvo_rq_event;

// What of the ring work is the family's own (the shared walks take it).
extern const lor_cq_family lorvo_cq_family;

void lorvo_fill_cmd_desc(lorvo_aq_desc* desc, u16 opcode);

lorvo_status lorvo_aq_send_cmd(lorvo_hw* hw, lorvo_aq_desc* desc, void* buf, u16 buf_size,
                               lorvo_aq_cmd_details* details);
lorvo_status lorvo_adminq_send_cmd(lorvo_hw* hw, lorvo_aq_desc* desc, void* buf, u16 buf_size,
                                   lorvo_aq_cmd_details* details);
lorvo_status lorvo_sideband_send_cmd(lorvo_hw* hw, lorvo_aq_desc* desc, void* buf, u16 buf_size,
                                     lorvo_aq_cmd_details* details);
lorvo_status lorvo_ctl_q_send_cmd(lorvo_hw* hw, lorvo_ctl_q_info* cq, lorvo_aq_desc* desc, void* buf,
                                  u16 buf_size, lorvo_aq_cmd_details* details);
lorvo_status lorvo_csr_send_cmd(lorvo_hw* hw, lorvo_aq_desc* desc, void* buf, u16 buf_size);
lorvo_status lorvo_ctl_q_receive_event(lorvo_hw* hw, lorvo_ctl_q_info* cq, lorvo_rq_event* event,
                                       u16* pending);
u16 lorvo_ctl_q_clean_send_ring(lorvo_hw* hw, lorvo_ctl_q_info* cq);
BOOLEAN lorvo_ctl_q_send_done(lorvo_hw* hw, lorvo_ctl_q_info* cq);
BOOLEAN lorvo_ctl_q_send_alive(lorvo_hw* hw, lorvo_ctl_q_info* cq);

// The slot of lorvo_hw a queue kind uses; NULL for a kind outside 1..9.
lorvo_ctl_q_info* lorvo_ctl_q_slot(lorvo_hw* hw, u32 kind);

lorvo_status lorvo_init_ctrlq(lorvo_hw* hw, u32 kind);
void lorvo_shutdown_ctrlq(lorvo_hw* hw, u32 kind);
lorvo_status lorvo_init_all_ctrlq(lorvo_hw* hw);
void lorvo_shutdown_all_ctrlq(lorvo_hw* hw);
lorvo_status lorvo_init_check_adminq(lorvo_hw* hw);
BOOLEAN lorvo_check_fw_api_ver(lorvo_hw* hw);

lorvo_status lorvo_cfg_send_regs(lorvo_hw* hw, lorvo_ctl_q_info* cq);
lorvo_status lorvo_cfg_receive_regs(lorvo_hw* hw, lorvo_ctl_q_info* cq);
lorvo_status lorvo_aq_queue_shutdown(lorvo_hw* hw, lorvo_ctl_q_info* cq, BOOLEAN unloading);
void lorvo_ctl_q_disable(lorvo_hw* hw, lorvo_ctl_q_info* cq);
lorvo_status lorvo_aq_read_fw_version(lorvo_hw* hw, lorvo_aq_cmd_details* details);
void lorvo_dump_cq_desc(lorvo_hw* hw, u32 mask, const lorvo_aq_desc* desc, const void* buf, u16 buf_len);
