// The virtual-function chip file of the gigabit shared code (MAC types 36 and 37, the VFs of the g125 and
// the g127). A VF has no PHY, NVM or filter tables of its own: link, station address, multicast and VLAN
// filtering belong to its PF, which it asks through the mailbox (vesk_mbx.h). Its install
// (vesk_init_function_pointers_vf) is declared with the other chip installs in vesk_api.h.
//
// Requests and replies are little-endian words in the mailbox memory; word 0 carries the request id in
// bits 15:0, request information in bits 23:16, and the PF's CTS (bit 29), NACK (bit 30) and ACK (bit 31).
#pragma once
#include "vesk_hw.h"

// ---- parameter routines -----------------------------------------------------------------------------------
s32 vesk_init_mac_params_vf(vesk_hw* hw);
s32 vesk_init_phy_params_vf(vesk_hw* hw);
s32 vesk_init_nvm_params_vf(vesk_hw* hw);
// Every PHY or NVM access of a VF fails at its acquire step with VESK_E_PHY.
s32 vesk_refuse_acquire_vf(vesk_hw* hw);
void vesk_null_release_vf(vesk_hw* hw);

// ---- MAC operations ---------------------------------------------------------------------------------------
s32 vesk_setup_link_vf(vesk_hw* hw);
s32 vesk_get_bus_info_pcie_vf(vesk_hw* hw);
// Function-level reset, then the reset request; the PF's reply gives `mac.permanent_addr` (a reply whose
// address is a group or all-zero address is refused and changes nothing). Also sets the mailbox poll
// limit, without which the VF's posted requests are refused.
s32 vesk_reset_hw_vf(vesk_hw* hw);
// Programs `mac.addr` through the PF (the permanent address when `mac.addr` is no station address yet);
// always 0.
s32 vesk_init_hw_vf(vesk_hw* hw);
s32 vesk_check_for_link_vf(vesk_hw* hw);
s32 vesk_get_link_up_info_vf(vesk_hw* hw, u16* speed, u16* duplex);
// At most 30 hashes travel; more addresses set the overflow bit 23. (The `update_mc_addr_list` slot
// has no result; the status is for direct callers.)
s32 vesk_update_mc_addr_list_vf(vesk_hw* hw, u8* addresses, u32 count);
// Asks the PF for the address; a refusal (NACK) puts `mac.permanent_addr` back into `mac.addr`. Always 0.
s32 vesk_set_station_address_vf(vesk_hw* hw, const u8* address, u32 index);
s32 vesk_restore_station_address_vf(vesk_hw* hw);

// ---- requests ---------------------------------------------------------------------------------------------
// The multicast hash of a VF (12 bits from address bytes 4 and 5).
u32 vesk_hash_mc_addr_vf(vesk_hw* hw, const u8* address);
// Posts `words` of `message` and reads the PF's reply (up to 16 words, discarded).
s32 vesk_send_request_vf(vesk_hw* hw, u32* message, u16 words);
s32 vesk_send_vlan_request_vf(vesk_hw* hw, u16 vlan_id, bool add);
s32 vesk_send_max_frame_request_vf(vesk_hw* hw, u16 size);
// Mode 0 none, 1 unicast, 2 multicast, 3 both; above 3, or a reply without ACK, gives VESK_E_MAC_TYPE.
s32 vesk_send_promiscuous_request_vf(vesk_hw* hw, u32 mode);
