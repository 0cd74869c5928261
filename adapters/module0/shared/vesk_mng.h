// Manageability layer of the gigabit shared code: the manageability mode checks, the DHCP cookie and
// transmit packet filtering, DHCP payload commands through the host-interface RAM, the generic
// host-interface command, firmware loading and byte access to the flexible manageability area.
#pragma once
#include "vesk_hw.h"

// The host-interface command header as the firmware reads it from the RAM (8 bytes, little-endian).
// The checksum makes the header and the payload after it sum to 0 modulo 256.
#pragma pack(push, 1)
struct vesk_host_mng_command_header {
    u8 command_id;
    u8 checksum;
    u16 reserved1;
    u16 reserved2;
    u16 command_length; // payload bytes after the header
};
#pragma pack(pop)
static_assert(sizeof(vesk_host_mng_command_header) == 8, "the host-interface command header is 8 bytes");

bool vesk_check_mng_mode_generic(vesk_hw* hw);
bool vesk_enable_tx_pkt_filtering_generic(vesk_hw* hw);
s32 vesk_mng_enable_host_if_generic(vesk_hw* hw);
s32 vesk_mng_host_if_write_generic(vesk_hw* hw, const u8* buffer, u16 length, u16 offset, u8* sum);
s32 vesk_mng_write_cmd_header_generic(vesk_hw* hw, vesk_host_mng_command_header* header);
s32 vesk_mng_write_dhcp_info_generic(vesk_hw* hw, const u8* buffer, u16 length);
bool vesk_enable_mng_pass_thru(vesk_hw* hw);
u8 vesk_calculate_checksum(const u8* buffer, u32 length);
s32 vesk_host_interface_command(vesk_hw* hw, u8* buffer, u32 length);
// Loads `image` into the manageability firmware's RAM and starts it. The image is written as given:
// callers supply an image they have vetted (its origin and integrity are theirs to check).
s32 vesk_load_firmware(vesk_hw* hw, const u8* image, u32 length);
s32 vesk_flex_read(vesk_hw* hw, u32 offset, u8* data, u32 length);
s32 vesk_flex_write(vesk_hw* hw, u32 offset, const u8* data, u32 length);
