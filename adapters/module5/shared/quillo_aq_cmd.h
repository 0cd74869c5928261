// Admin-queue command conventions and the generic commands: how every command wrapper fills its descriptor
// (byte N below is byte N of the 32-byte descriptor as the firmware sees it, multi-byte values
// little-endian), the generic command wrappers, the descriptor and buffer dump that the transport prints,
// the MAC-address check, the send-queue alive test and the port LED through the GPIO registers.
//
// Every wrapper checks its arguments first (-5 before anything is sent), fills a default descriptor, sends
// through quillo_aq_send_with_recovery and, on success, stores its results only into the outputs given.
#pragma once
#include "quillo_type.h"

// ---- descriptor bytes ----
void quillo_desc_put8(quillo_aq_desc* desc, u32 byte, u8 value);
void quillo_desc_put16(quillo_aq_desc* desc, u32 byte, u16 value);
void quillo_desc_put32(quillo_aq_desc* desc, u32 byte, u32 value);
u8 quillo_desc_get8(const quillo_aq_desc* desc, u32 byte);
u16 quillo_desc_get16(const quillo_aq_desc* desc, u32 byte);
u32 quillo_desc_get32(const quillo_aq_desc* desc, u32 byte);
// The flags of a buffer command: indirect, buffer-in when the firmware reads it, large above 512 bytes.
u16 quillo_aq_buffer_flags(u32 length, BOOLEAN toFirmware);

// ---- generic opcodes ----
#define QUILLO_AQC_SEND_DRIVER_VERSION 0x0002u
#define QUILLO_AQC_RELEASE_RESOURCE 0x0009u
#define QUILLO_AQC_LIST_FUNC_CAPABILITIES 0x000Au
#define QUILLO_AQC_LIST_DEV_CAPABILITIES 0x000Bu
#define QUILLO_AQC_MAC_ADDRESS_READ 0x0107u
#define QUILLO_AQC_MAC_ADDRESS_WRITE 0x0108u
#define QUILLO_AQC_CLEAR_PXE_MODE 0x0110u
#define QUILLO_AQC_RX_CTL_READ 0x0206u
#define QUILLO_AQC_RX_CTL_WRITE 0x0207u
#define QUILLO_AQC_CMD_0802 0x0802u
#define QUILLO_AQC_DEBUG_READ_REGISTER 0xFF03u
#define QUILLO_AQC_DEBUG_WRITE_REGISTER 0xFF04u
#define QUILLO_AQC_CMD_FF07 0xFF07u

// Resources and access types of the resource commands.
#define QUILLO_NVM_RESOURCE_ID 1u
#define QUILLO_RESOURCE_READ 1u
#define QUILLO_RESOURCE_WRITE 2u

// MAC address read: the answer's buffer and its validity flags.
#define QUILLO_MAC_ADDRESS_READ_BYTES 24u
#define QUILLO_MAC_ADDRESS_LAN_VALID 0x0010u
#define QUILLO_MAC_ADDRESS_PORT_VALID 0x0040u
#define QUILLO_MAC_ADDRESS_LAN_OFFSET 0u
#define QUILLO_MAC_ADDRESS_PORT_OFFSET 12u

// The driver version record: four version bytes and a text of up to 32 bytes.
#define QUILLO_DRIVER_STRING_BYTES 32u
struct quillo_driver_version {
    u8 major_version;
    u8 minor_version;
    u8 build_version;
    u8 subbuild_version;
    u8 driver_string[QUILLO_DRIVER_STRING_BYTES];
};

// 0x0001: the five outputs are optional. With all four version outputs given, API 1.1 reported by
// firmware 4.2 or later is reported as API 1.2.
quillo_status_code quillo_aq_get_firmware_version(quillo_hw* hw, u16* fwMajor, u16* fwMinor, u32* fwBuild,
                                                  u16* apiMajor, u16* apiMinor,
                                                  quillo_asq_cmd_details* details);
// 0x0002: the record's printable leading text (at most 32 bytes, no terminator) in the buffer.
quillo_status_code quillo_aq_send_version_record(quillo_hw* hw, const quillo_driver_version* record,
                                                 quillo_asq_cmd_details* details);
// 0x0003 (no details).
quillo_status_code quillo_aq_queue_shutdown(quillo_hw* hw, BOOLEAN unloading);
// 0x0004.
quillo_status_code quillo_aq_set_pf_context(quillo_hw* hw, u8 pfId, quillo_asq_cmd_details* details);
// 0x0008: the granted time (ms) is stored on success and on the busy answer; code 10 gives -67.
quillo_status_code quillo_aq_request_resource(quillo_hw* hw, u16 resource, u16 access, u8 sdp, u64* timeout,
                                              quillo_asq_cmd_details* details);
// 0x0009.
quillo_status_code quillo_aq_release_resource(quillo_hw* hw, u16 resource, u8 sdp,
                                              quillo_asq_cmd_details* details);
// 0x0107: 24 bytes into `addresses`; the address flags are stored whatever the status.
quillo_status_code quillo_aq_mac_address_read(quillo_hw* hw, u16* flags, void* addresses,
                                              quillo_asq_cmd_details* details);
// 0x0108: the six bytes in transmission order.
quillo_status_code quillo_aq_mac_address_write(quillo_hw* hw, u16 flags, const u8* mac,
                                               quillo_asq_cmd_details* details);
// 0x0110; afterwards, whatever the status, 1 is written to the PXE-mode register.
quillo_status_code quillo_aq_clear_pxe_mode(quillo_hw* hw, quillo_asq_cmd_details* details);
// 0x0206 / 0x0207: a receive-control register through the firmware.
quillo_status_code quillo_aq_rx_ctl_read(quillo_hw* hw, u32 reg, u32* value, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_rx_ctl_write(quillo_hw* hw, u32 reg, u32 value, quillo_asq_cmd_details* details);
// 0x0802: a 16-bit value and two 32-bit values in the cookie words, with an optional buffer to the firmware.
quillo_status_code quillo_aq_cmd_0802(quillo_hw* hw, u16 value, u32 cookieHigh, u32 cookieLow, void* buffer,
                                      u16 size, quillo_asq_cmd_details* details);
// 0xFF03 / 0xFF04: a device register through the firmware.
quillo_status_code quillo_aq_debug_read_register(quillo_hw* hw, u32 reg, u64* value,
                                                 quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_debug_write_register(quillo_hw* hw, u32 reg, u64 value,
                                                  quillo_asq_cmd_details* details);
// 0xFF07: three values in, one optional value out.
quillo_status_code quillo_aq_cmd_ff07(quillo_hw* hw, u32 a, u32 b, u32 c, u32* out,
                                      quillo_asq_cmd_details* details);

// -10 for a group address (the broadcast address included) or an all-zero one; else 0.
quillo_status_code quillo_validate_mac_addr(const u8* mac);
// Bit 31 of the send queue's length register, once the queue's registers are chosen.
BOOLEAN quillo_check_asq_alive(quillo_hw* hw);
// The GPIO register of pin `pin` when the PF capabilities list it as an LED pin and the register serves
// this port (bit 3 clear, bits 1:0 the port); otherwise 0.
u32 quillo_get_port_led_gpio(quillo_hw* hw, u32 pin);
// The LED mode of the first GPIO pin that serves the port, or 0.
u32 quillo_led_get(quillo_hw* hw);
// Sets the mode (low five bits) and the blink bit on the first pin that serves the port.
void quillo_led_set(quillo_hw* hw, u32 mode, BOOLEAN blink);
// Prints the descriptor and, with the buffer category, up to min(data length, length) buffer bytes, when
// the mask shares a bit with the record's debug mask.
void quillo_dump_aq_desc(quillo_hw* hw, u32 mask, const quillo_aq_desc* desc, const void* buffer, u16 length);
