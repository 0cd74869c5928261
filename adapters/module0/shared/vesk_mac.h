// Generic MAC layer of the gigabit shared code: the default MAC table, receive addresses, the multicast
// and VLAN tables, LEDs from the NVM's LED word, bus information and LAN id, PCI Express master
// disable, the software/firmware semaphore, the auto-read wait, statistics clearing, adaptive
// inter-frame spacing, the collision distance, the adapter stop, the indirect 8-bit control registers
// and the MDI-setting check. The chip files install these into `mac.ops` or call them directly.
#pragma once
#include "vesk_hw.h"

s32 vesk_rar_set_generic(vesk_hw* hw, const u8* address, u32 index);
void vesk_get_mac_addr_generic(vesk_hw* hw, u8* address);
void vesk_init_rx_addrs_generic(vesk_hw* hw, u16 rar_count);
s32 vesk_check_alt_mac_addr_generic(vesk_hw* hw);

u32 vesk_hash_mc_addr_generic(vesk_hw* hw, const u8* address);
void vesk_update_mc_addr_list_generic(vesk_hw* hw, u8* addresses, u32 count);

void vesk_clear_vfta_generic(vesk_hw* hw);
void vesk_write_vfta_generic(vesk_hw* hw, u32 index, u32 value);

// How LED images hold the LEDs: a field per LED, `field_bits` apart and `field_mask` wide, and the field
// values that show an identification LED on and off.
struct vesk_led_layout {
    u32 field_bits;
    u32 field_mask;
    u32 id_on;
    u32 id_off;
};
// The LED control register's: a byte per LED.
extern const vesk_led_layout vesk_led_layout_bytes;
// The off and on images from an LED word (a nibble per LED, four LEDs), starting from what `*off` and `*on`
// hold: nibbles 4 to 6 switch the LED on in the off image, 7 to 9 off; 2, 5 and 8 switch it on in the on
// image, 3, 6 and 9 off; every other nibble leaves the LED as it is in both.
void vesk_led_images_from_word(u16 word, const vesk_led_layout* layout, u32* off, u32* on);
s32 vesk_id_led_init_generic(vesk_hw* hw);
s32 vesk_valid_led_default_generic(vesk_hw* hw, u16* data);
s32 vesk_setup_led_generic(vesk_hw* hw);
s32 vesk_cleanup_led_generic(vesk_hw* hw);
s32 vesk_led_on_generic(vesk_hw* hw);
s32 vesk_led_off_generic(vesk_hw* hw);
s32 vesk_blink_led_generic(vesk_hw* hw);

s32 vesk_get_bus_info_pci_generic(vesk_hw* hw);
s32 vesk_get_bus_info_pcie_generic(vesk_hw* hw);
void vesk_set_lan_id_single_port(vesk_hw* hw);
void vesk_set_lan_id_multi_port_pci(vesk_hw* hw);
void vesk_set_lan_id_multi_port_pcie(vesk_hw* hw);

s32 vesk_disable_pcie_master_generic(vesk_hw* hw);
s32 vesk_enable_pcie_master_generic(vesk_hw* hw);
void vesk_set_pcie_no_snoop_generic(vesk_hw* hw, u32 no_snoop);
void vesk_pcix_mmrbc_workaround_generic(vesk_hw* hw);

s32 vesk_get_hw_semaphore_generic(vesk_hw* hw);
void vesk_put_hw_semaphore_generic(vesk_hw* hw);
// The two halves of the software semaphore register, in at most `tries` looks 50 µs apart: SMBI, taken by
// the read that finds it clear, and SWESMBI, which a write sets unless the firmware holds it. False when
// the bit was never had; neither gives anything back.
bool vesk_take_smbi(vesk_hw* hw, u32 tries);
bool vesk_latch_swesmbi(vesk_hw* hw, u32 tries);
// SW_FW_SYNC claims of the chips with a software/firmware resource register: `mask` is taken when neither
// the software nor the firmware half holds it, under the hardware semaphore `semaphore` takes, in at most
// `rounds` tries 5 ms apart (−13 after them, or at once when the semaphore cannot be had). The release
// clears `mask`, trying the semaphore 20 times 100 µs apart. `caller` heads the time-out message.
s32 vesk_claim_swfw_sync(vesk_hw* hw, u16 mask, u32 rounds, s32 (*semaphore)(vesk_hw*), const char* caller);
void vesk_drop_swfw_sync(vesk_hw* hw, u16 mask, s32 (*semaphore)(vesk_hw*), const char* caller);
s32 vesk_get_auto_rd_done_generic(vesk_hw* hw);

void vesk_clear_hw_cntrs_base_generic(vesk_hw* hw);
void vesk_reset_adaptive_generic(vesk_hw* hw);
void vesk_update_adaptive_generic(vesk_hw* hw);
void vesk_config_collision_dist_generic(vesk_hw* hw);
void vesk_stop_adapter(vesk_hw* hw, bool* stopped);
// Before a reset: every interrupt masked, receiver and transmitter off, then `pause_ms` for what is in flight.
// The note it prints carries the name of the reset that calls it (the compiler fills `caller` in).
void vesk_quiesce_mac(vesk_hw* hw, u32 pause_ms, const char* caller = __builtin_FUNCTION());
s32 vesk_write_8bit_ctrl_reg_generic(vesk_hw* hw, u32 reg, u32 address, u8 data);

s32 vesk_validate_mdi_setting_generic(vesk_hw* hw);
s32 vesk_validate_mdi_setting_crossover_generic(vesk_hw* hw);
