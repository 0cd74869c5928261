// Virtual functions of every generation: their operation filler, their MAC operations, the messages they
// send the PF driver through the mailbox, and the translation of a VF register offset onto the PF's
// register window.
#pragma once
#include "tundro_type.h"

// A virtual function's record: one queue pair, every hardware step that needs the physical function left
// out. Returns 0.
s32 tundro_init_ops_vf(tundro_hw* hw);

// The PF register that VF offset `reg` of VF index `vf` reaches: the fixed rows (control, status, link,
// interrupts, the whole mailbox buffer and control, counters), then the VF's queues 0 to 3 (the PF's
// queues 4 vf + q); any other offset is returned as it is. The VF adapter translates every access once,
// at its boundary: the VF operations here use the VF's own offsets.
u32 tundro_translate_vf_register(u32 reg, u32 vf);

// ---- the VF's messages to the PF driver ----------------------------------------------------------------
// Word 0: the id in bits 15:0, an argument from bit 16, and the PF's flags.
#define TUNDRO_VFMSG_RESET 1u
#define TUNDRO_VFMSG_SET_ADDRESS 2u
#define TUNDRO_VFMSG_SET_MULTICAST 3u
#define TUNDRO_VFMSG_SET_VLAN 4u
#define TUNDRO_VFMSG_SET_UNICAST 6u
#define TUNDRO_VFMSG_ARG_SHIFT 16u
#define TUNDRO_VFMSG_ACK 0x80000000u  // the PF accepted
#define TUNDRO_VFMSG_NACK 0x40000000u // the PF refused
#define TUNDRO_VFMSG_CTS 0x20000000u  // the PF is ready for the VF (its words carry it)
#define TUNDRO_VFMSG_MC_MAX 30u       // hash values a multicast message carries
// The mailbox polls of the reset handshake and everything after it.
#define TUNDRO_VF_MBX_TIMEOUT 2000u

// ---- the VF's MAC operations (installed by tundro_init_ops_vf) --------------------------------------------
// Start, then the permanent address into `mac.addr`; start's status.
s32 tundro_init_hw_vf(tundro_hw* hw);
s32 tundro_start_hw_vf(tundro_hw* hw);
// `mac.perm_addr`, the address the PF handed out at the last accepted reset.
s32 tundro_get_mac_addr_vf(tundro_hw* hw, u8* addr);
s32 tundro_setup_link_vf(tundro_hw* hw, u32 speed, bool autoneg_wait);
// Interrupts masked, the queues stopped, 2 ms for them to settle.
s32 tundro_stop_adapter_vf(tundro_hw* hw);
// Stop, wait for the reset indication to go (-15 when it stays for 200 checks), clear the VF's queue
// registers, then the RESET message: -100 without a reply, -10 for a reply neither accepted nor refused;
// an accepted reply gives `mac.perm_addr`, both give `mac.mc_filter_type`. Leaves `mbx.timeout` at 2000.
s32 tundro_reset_hw_vf(tundro_hw* hw);
// The VF's queue registers (the four queues it has in the PF's window) back to their reset values.
void tundro_reset_vf_registers(tundro_hw* hw);
// While a poll is needed (a reset seen or no mailbox timeout): the link status, the speed, then the PF's
// word: without CTS the link stays down (-1 with NACK); CTS with no timeout is -1. The speed is written
// only when the link bit is set.
s32 tundro_check_link_vf(tundro_hw* hw, u32* speed, bool* link_up, bool wait);
// The station address: -100 and `mac.addr` back to the permanent address when the PF refuses.
s32 tundro_set_rar_vf(tundro_hw* hw, u32 index, u8* addr, u32 pool, u32 enable);
// A unicast entry (`addr` null: none): -34 when the PF refuses.
s32 tundro_set_uc_addr_vf(tundro_hw* hw, u32 index, u8* addr);
// At most 30 addresses' hash values, one message, only acknowledged.
s32 tundro_update_mc_addr_list_vf(tundro_hw* hw, u8* list, u32 count, tundro_mc_addr_itr next, bool clear);
// A VLAN filter: 0 when the PF accepts; else the exchange's status ORed with the reply's NACK bit.
s32 tundro_set_vfta_vf(tundro_hw* hw, u32 vlan, u32 pool, bool on, bool bypass_vlvf);
// Writes `size` words posted and, only when that succeeded, reads as many back into `msg` posted.
s32 tundro_mbx_exchange_vf(tundro_hw* hw, u32* msg, u16 size);
