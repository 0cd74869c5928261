// The first-generation controller (t101): its operation filler and the operations in which it differs
// from the later generations: resets (revision-0 silicon has its own), link registers, flow control in
// the filter control register, receive-address pool bits, the VLAN pool tables, the analog port, and
// the module EEPROM that the `nl` PHY reads for it.
#pragma once
#include "tundro_type.h"

// The generic operations, then the t101's. Returns the generic filler's result.
s32 tundro_init_ops_t101(tundro_hw* hw);
// Identifies the PHY and installs what its type needs (copper link, `tn` or `nl` operations): 0, or for
// the `nl` PHY the module identification's failure or -19 (no init sequence for the module).
s32 tundro_init_phy_ops_t101(tundro_hw* hw);

// ---- reset and start -------------------------------------------------------------------------------
// Stop, analog transmitter power-up, PHY reset, device reset (twice when a master disable asked for
// it), the autoneg control saved on the first reset and restored later, station address and receive
// addresses: 0, the stop's failure or -15 (the device reset did not finish).
s32 tundro_reset_hw_t101(tundro_hw* hw);
// Revision-0 silicon: every device reset of ten follows a master disable; no analog step, no PHY init.
s32 tundro_reset_hw_rev_0_t101(tundro_hw* hw);
// The generic start, relaxed ordering off for queues 0-15 and the completion timeout.
s32 tundro_start_hw_t101(tundro_hw* hw);
void tundro_enable_relaxed_ordering_t101(tundro_hw* hw);
// A completion timeout of 10 ms in the MAC (or 16-55 ms in configuration space) when none is set.
void tundro_set_pcie_completion_timeout_t101(tundro_hw* hw);

// ---- media, link -------------------------------------------------------------------------------------
u32 tundro_get_media_type_t101(tundro_hw* hw);
u64 tundro_get_supported_physical_layer_t101(tundro_hw* hw);
s32 tundro_get_link_capabilities_t101(tundro_hw* hw, u32* speed, bool* autoneg);
s32 tundro_setup_mac_link_t101(tundro_hw* hw, u32 speed, bool autoneg_wait);
s32 tundro_start_mac_link_t101(tundro_hw* hw, bool autoneg_wait);
s32 tundro_setup_copper_link_t101(tundro_hw* hw, u32 speed, bool autoneg_wait);
// Link state: the `nl` PHY's link and fault first (no link leaves `speed` as it was), then LINKS.
s32 tundro_check_mac_link_t101(tundro_hw* hw, u32* speed, bool* link_up, bool wait);
// TUNDRO_DEV_ID_T101_12 only: waits for the copper PHY to report link and negotiation done (0 or -8).
s32 tundro_validate_link_ready(tundro_hw* hw);

// ---- flow control ------------------------------------------------------------------------------------
// The t101 cannot honour received pause frames at 1 Gb/s: the requested and the resolved mode lose
// receive pause there. 0, -13 (pause time 0, water marks) or -4 (unknown mode).
s32 tundro_fc_enable_t101(tundro_hw* hw);

// ---- module EEPROM through the `nl` PHY ----------------------------------------------------------------
// One byte of device `dev_addr` (0xA0, 0xA2): 0, -16 (semaphore), -3 (no `nl` PHY), -20 (read failed).
s32 tundro_read_i2c_phy_t101(tundro_hw* hw, u8 dev_addr, u8 offset, u8* value);
s32 tundro_read_i2c_eeprom_t101(tundro_hw* hw, u8 offset, u8* value);
s32 tundro_read_i2c_sff8472_t101(tundro_hw* hw, u8 offset, u8* value);

// ---- small operations -----------------------------------------------------------------------------------
void tundro_set_lan_id_multi_port_pcie_t101(tundro_hw* hw);
s32 tundro_read_analog_reg8_t101(tundro_hw* hw, u32 reg, u8* value);
s32 tundro_write_analog_reg8_t101(tundro_hw* hw, u32 reg, u8 value);
s32 tundro_enable_rx_dma_t101(tundro_hw* hw, u32 value);
u32 tundro_setup_packet_buffers_t101(tundro_hw* hw, u32 count, u32 headroom, u32 strategy);

// ---- receive-address pools and VLANs ---------------------------------------------------------------------
// The pool of a receive-address entry (bits 21:18 of its high word): 0 or -32 (no such entry).
s32 tundro_set_vqpool_t101(tundro_hw* hw, u32 rar, u32 pool);
s32 tundro_clear_vqpool_t101(tundro_hw* hw, u32 rar, u32 pool);
// A VLAN's filter bit and its pool field (table (vlan >> 3) & 3, word vlan >> 5, field vlan & 7): 0 or
// -5 (VLAN above 4095). The t101 has no VLAN pool filters, so `bypass_vlvf` changes nothing.
s32 tundro_set_vfta_t101(tundro_hw* hw, u32 vlan, u32 pool, bool on, bool bypass_vlvf);
s32 tundro_clear_vfta_t101(tundro_hw* hw);
