// The admin queue: the send queue on which every firmware command travels and the receive queue of the
// firmware's events, on the PF, Tools or VF register set; start-up with the firmware-version probe and the
// capability flags the version switches on; sending with its completion poll; reclaiming send slots;
// taking events; resuming after a reset; shut-down; and the one entry every command wrapper sends through,
// with the Tools queue's recovery from the firmware's critical-error state.
#pragma once
#include "quillo_type.h"

// Opcodes the transport itself sends.
#define QUILLO_AQC_GET_VERSION 0x0001u
#define QUILLO_AQC_QUEUE_SHUTDOWN 0x0003u
#define QUILLO_AQC_SET_PF_CONTEXT 0x0004u
#define QUILLO_AQC_REQUEST_RESOURCE 0x0008u
#define QUILLO_AQC_NVM_ERASE 0x0702u
#define QUILLO_AQC_NVM_UPDATE 0x0703u

// Command timeouts in microseconds: the ordinary one and that of the platform and emulation parts.
#define QUILLO_ASQ_CMD_TIMEOUT_US 500000u
#define QUILLO_ASQ_CMD_TIMEOUT_SLOW_US 40000000u
// The completion poll's step.
#define QUILLO_ASQ_POLL_US 50u
// Version probes while the firmware does not answer in time, 100 ms apart.
#define QUILLO_AQ_VERSION_PROBES 10u
#define QUILLO_AQ_VERSION_PROBE_WAIT_MS 100u
// Recoveries from the critical-error state per command (Tools-queue mode only).
#define QUILLO_AQ_CRITICAL_RECOVERIES 4u
// Each queue's buffers are aligned to this.
#define QUILLO_AQ_ALIGNMENT 4096u

// Zeroes the descriptor, sets the opcode and the default flag.
void quillo_fill_default_direct_cmd_desc(quillo_aq_desc* desc, u16 opcode);

// Sets up both queues, probes the firmware version, reads the NVM version words and sets the capability
// flags. -4 with nothing touched for a zero entry count or buffer size; -65 (queues shut down) for a
// firmware API 2.0 or newer unless the override is set.
quillo_status_code quillo_init_adminq(quillo_hw* hw);
// Always 0.
quillo_status_code quillo_shutdown_adminq(quillo_hw* hw);

// The entry of every command wrapper: base-driver pass-through, a plain send, or in Tools-queue mode a
// send with up to four recoveries from the critical-error state. -5 without a record or a descriptor.
quillo_status_code quillo_aq_send_with_recovery(quillo_hw* hw, quillo_aq_desc* desc, void* buffer, u16 size,
                                                quillo_asq_cmd_details* details);
// One attempt.
quillo_status_code quillo_asq_send_command(quillo_hw* hw, quillo_aq_desc* desc, void* buffer, u16 size,
                                           quillo_asq_cmd_details* details);
// Reclaims the slots the firmware has passed; the number of free slots.
u16 quillo_clean_asq(quillo_hw* hw);
// Takes one event; the pending count (may be NULL) is set once the queue is set up.
quillo_status_code quillo_clean_arq_element(quillo_hw* hw, quillo_arq_event* event, u16* pending);
// Programs both queues' registers again after a reset (memory untouched); the receive side's status.
quillo_status_code quillo_resume_aq(quillo_hw* hw);
// Writes 0 to both length registers and waits 2 ms.
void quillo_disable_adminq_queues(quillo_hw* hw);

// The capability flags a MAC type has with a firmware API version (the table of quillo_adminq.cpp).
u64 quillo_capability_flags_for(u32 macType, u16 apiMajor, u16 apiMinor);
// MAC types 2 and 4.
BOOLEAN quillo_is_vf_mac_type(u32 macType);

// Internal steps, each with its status.
quillo_status_code quillo_init_asq(quillo_hw* hw);
quillo_status_code quillo_init_arq(quillo_hw* hw);
quillo_status_code quillo_shutdown_asq(quillo_hw* hw);
quillo_status_code quillo_shutdown_arq(quillo_hw* hw);
quillo_status_code quillo_alloc_adminq_asq_ring(quillo_hw* hw);
quillo_status_code quillo_alloc_adminq_arq_ring(quillo_hw* hw);
quillo_status_code quillo_alloc_asq_bufs(quillo_hw* hw);
quillo_status_code quillo_alloc_arq_bufs(quillo_hw* hw);
quillo_status_code quillo_free_adminq_asq(quillo_hw* hw);
quillo_status_code quillo_free_adminq_arq(quillo_hw* hw);
quillo_status_code quillo_free_asq_bufs(quillo_hw* hw);
quillo_status_code quillo_free_arq_bufs(quillo_hw* hw);
quillo_status_code quillo_program_asq_registers(quillo_hw* hw);
quillo_status_code quillo_program_arq_registers(quillo_hw* hw);
void quillo_select_adminq_registers(quillo_hw* hw);
BOOLEAN quillo_asq_done(quillo_hw* hw);
