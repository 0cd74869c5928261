// The link as the shared code keeps it: refreshing the cached link status, link up and link speed, the
// media class of the PHY type, the LAN and port MAC addresses the firmware keeps, the board's part number
// (PBA) string in the shadow RAM, and the PHY configuration option the EEE control word switches.
#pragma once
#include "quillo_type.h"

// Media classes (`media_type`); 0 is none, or a PHY type set that spans more than one class. The glue reads
// them as fiber (1 and 4), copper (2), backplane (3) and direct attach (5).
#define QUILLO_MEDIA_TYPE_UNKNOWN 0u
#define QUILLO_MEDIA_TYPE_CLASS_1 1u
#define QUILLO_MEDIA_TYPE_CLASS_2 2u
#define QUILLO_MEDIA_TYPE_CLASS_3 3u
#define QUILLO_MEDIA_TYPE_CLASS_4 4u
#define QUILLO_MEDIA_TYPE_CLASS_5 5u

// The part-number words of the shadow RAM: the flag word, the pointer to the block; the block's first word
// is its length in words (itself included), then two characters a word, high byte first.
#define QUILLO_SR_PBA_FLAGS 0x15u
#define QUILLO_SR_PBA_BLOCK_PTR 0x16u
#define QUILLO_SR_PBA_FLAGS_VALID 0xFAFAu

// Refreshes the link status (link-status events on); when media is present and the link did not just go
// down, the requested FEC bits and the module type come from the current PHY capabilities.
quillo_status_code quillo_update_link_info(quillo_hw* hw);
// Refreshes first while the refresh flag is set; `linkUp` is always the cached link-up bit.
quillo_status_code quillo_get_link_status(quillo_hw* hw, u8* linkUp);
// The cached link speed code (refreshed first while the refresh flag is set); 0 when that refresh fails.
u32 quillo_get_link_speed(quillo_hw* hw);
// The media class of the current PHY type, else of the PHY type set.
u32 quillo_get_media_type(quillo_hw* hw);
// The LAN address when the firmware says it is valid (else `mac` untouched); the command's status.
quillo_status_code quillo_get_mac_addr(quillo_hw* hw, u8* mac);
// The port address; -10 when the firmware does not say it is valid.
quillo_status_code quillo_get_port_mac_addr(quillo_hw* hw, u8* mac);
// The part number as a terminated string; -5 when `length` bytes cannot hold it and its terminator.
quillo_status_code quillo_read_pba_string(quillo_hw* hw, u8* buffer, u32 length);
// Sends a configuration like the current one with the EEE option on (the capabilities' EEE value and the
// control bit) or off; -4 when the PHY reports no EEE capability.
quillo_status_code quillo_toggle_phy_config_option(quillo_hw* hw, BOOLEAN on);
