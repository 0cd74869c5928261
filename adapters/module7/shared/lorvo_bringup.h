// Bring-up of a 100-gigabit controller: lorvo_init_hw and its undoing, the device resets and their waits,
// the firmware resource locks shared between agents, firmware resource ids, the board's part number and
// the port dumps.
#pragma once
#include "lorvo_switch.h"
#include "lorvo_type.h"

// Every function of the bring-up and switch code prints its name on entry.
#define LORVO_TRACE(hw) lorvo_debug((hw), LORVO_DBG_TRACE, "%s\n", __func__)

#define LORVO_AQC_OPC_REQ_RES 0x0008u
#define LORVO_AQC_OPC_RELEASE_RES 0x0009u

// Firmware resources and how they are asked for.
#define LORVO_CHANGE_LOCK_RES_ID 3u
#define LORVO_GLOBAL_CFG_LOCK_RES_ID 4u
#define LORVO_CHANGE_LOCK_TIMEOUT_MS 30000u
#define LORVO_GLOBAL_CFG_LOCK_TIMEOUT_MS 60000u
#define LORVO_RES_READ 1u
#define LORVO_RES_WRITE 2u
// The global configuration lock's answer.
#define LORVO_RES_GLBL_SUCCESS 0u
#define LORVO_RES_GLBL_IN_PROG 1u
#define LORVO_RES_GLBL_DONE 2u

// Reset kinds of lorvo_trigger_reset.
#define LORVO_RESET_CORER 1u
#define LORVO_RESET_GLOBR 2u
#define LORVO_RESET_EMPR 3u
#define LORVO_RESET_PFR 4u

// The shadow-RAM records the part number is read from.
#define LORVO_SR_PFA_PTR 0x40u
#define LORVO_SR_PBA_BLOCK_TLV 0x16u

// The switch-mode device's ports get DE:AD:BE:EF:00:<port + 1>.
#define LORVO_SWITCH_PORT_MAC_PREFIX                                                                         \
    { 0xDE, 0xAD, 0xBE, 0xEF, 0x00 }
#define LORVO_MAC_CFG_SWITCH_MAX_FRAME 0x2600u

lorvo_status lorvo_init_hw(lorvo_hw* hw);
// The scheduler part of a full bring-up: the layer table and each port's tree from the firmware's default
// topology (a reset of the PF or the device gives the firmware that topology again).
lorvo_status lorvo_setup_sched(lorvo_hw* hw);
void lorvo_teardown_hw(lorvo_hw* hw);
// Frees the switch record with its VSI-list map, recipes, rule and replay lists; nothing when there is none.
void lorvo_free_switch_record(lorvo_hw* hw);
void lorvo_free_port_records(lorvo_hw* hw);
// Shuts down the control queues the bring-up started (none in Tools-queue mode on the CSR mailbox).
void lorvo_shutdown_bringup_ctrlq(lorvo_hw* hw);

lorvo_status lorvo_trigger_reset(lorvo_hw* hw, u32 kind);
lorvo_status lorvo_wait_global_reset(lorvo_hw* hw);
lorvo_status lorvo_reset_pf(lorvo_hw* hw);

lorvo_status lorvo_aq_req_res(lorvo_hw* hw, u16 res, u16 access, u8 sdp_number, u32* timeout,
                              lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_release_res(lorvo_hw* hw, u16 res, u8 sdp_number, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_acquire_res(lorvo_hw* hw, u16 res, u16 access, u32 timeout);
// The status of the last release command sent (a timed-out release is sent again a few times).
lorvo_status lorvo_release_res(lorvo_hw* hw, u16 res);

lorvo_status lorvo_aq_alloc_free_res(lorvo_hw* hw, u16 num_entries, void* buf, u16 buf_size, u16 opc,
                                     lorvo_aq_cmd_details* cd);
lorvo_status lorvo_alloc_hw_res(lorvo_hw* hw, u16 type, u16 num, BOOLEAN btm, u16* res);
lorvo_status lorvo_free_hw_res(lorvo_hw* hw, u16 type, u16 num, u16* res);

// The part-number string (zero-terminated) of the PBA block.
lorvo_status lorvo_read_part_number(lorvo_hw* hw, u8* pba_num, u32 pba_num_size);
// Offset and length (words) of the first PFA record of `module_type`.
lorvo_status lorvo_find_pfa_tlv(lorvo_hw* hw, u16* module_tlv, u16* module_tlv_len, u16 module_type);

lorvo_port_info* lorvo_port_info_by_lport(lorvo_hw* hw, u8 lport);
void lorvo_print_port_info(lorvo_port_info* pi);
// Prints the firmware's default scheduler topology of the port; -12 when it cannot be read.
lorvo_status lorvo_print_default_topology(lorvo_port_info* pi);
// Prints the port's scheduler tree, children before their parent, each node with its element as the
// firmware reports it; nothing unless the port's tree is built and the debug mask names the scheduler.
void lorvo_print_sched_tree(lorvo_port_info* pi);
