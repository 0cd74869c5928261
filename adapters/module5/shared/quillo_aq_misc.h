// The remaining admin-queue commands: the 0x01xx and 0xFF08 senders offered to callers, the 0x03xx and
// 0x04xx commands, UDP tunnels (0x0B00/0x0B01) and the RSS key and lookup table (0x0B02 to 0x0B05).
// Byte N is a byte of the 32-byte descriptor as the firmware sees it (quillo_aq_cmd.h). Every wrapper
// checks its arguments first (-5 before anything is sent) and stores its results only into the outputs
// given, on success.
#pragma once
#include "quillo_type.h"

#define QUILLO_AQC_CMD_0104 0x0104u
#define QUILLO_AQC_CMD_0105 0x0105u
#define QUILLO_AQC_CMD_0120 0x0120u
#define QUILLO_AQC_CMD_0121 0x0121u
#define QUILLO_AQC_CMD_FF08 0xFF08u
#define QUILLO_AQC_CMD_0301 0x0301u
#define QUILLO_AQC_CMD_0302 0x0302u
#define QUILLO_AQC_CMD_0303 0x0303u
#define QUILLO_AQC_CMD_0400 0x0400u
#define QUILLO_AQC_CMD_0406 0x0406u
#define QUILLO_AQC_CMD_0407 0x0407u
#define QUILLO_AQC_CMD_0408 0x0408u
#define QUILLO_AQC_CMD_040A 0x040Au
#define QUILLO_AQC_CMD_0410 0x0410u
#define QUILLO_AQC_CMD_0413 0x0413u
#define QUILLO_AQC_CMD_0414 0x0414u
#define QUILLO_AQC_CMD_0415 0x0415u
#define QUILLO_AQC_CMD_0416 0x0416u
#define QUILLO_AQC_CMD_0417 0x0417u
#define QUILLO_AQC_CMD_0418 0x0418u
#define QUILLO_AQC_CMD_0419 0x0419u
#define QUILLO_AQC_CMD_041A 0x041Au
#define QUILLO_AQC_CMD_041C 0x041Cu
#define QUILLO_AQC_CMD_041D 0x041Du
#define QUILLO_AQC_ADD_UDP_TUNNEL 0x0B00u
#define QUILLO_AQC_DEL_UDP_TUNNEL 0x0B01u
#define QUILLO_AQC_SET_RSS_KEY 0x0B02u
#define QUILLO_AQC_SET_RSS_LUT 0x0B03u
#define QUILLO_AQC_GET_RSS_KEY 0x0B04u
#define QUILLO_AQC_GET_RSS_LUT 0x0B05u

// Buffer sizes the commands fix.
#define QUILLO_CMD_0104_BYTES 20u
#define QUILLO_CMD_0105_BYTES 60u
#define QUILLO_CMD_0120_BYTES 144u
#define QUILLO_CMD_041D_BYTES 34u
#define QUILLO_CMD_04XX_LONG_BYTES 64u  // 0x0406, 0x0408, 0x0416, 0x0418
#define QUILLO_CMD_04XX_SHORT_BYTES 32u // 0x0407, 0x040A, 0x041A
#define QUILLO_CMD_0419_BYTES 68u
// 0x0120: indexes 0 to 7; the flags of bytes 18-19 and 20-21.
#define QUILLO_CMD_0120_INDEXES 8u
#define QUILLO_CMD_0120_ENABLE 0xA000u
#define QUILLO_CMD_0120_SECOND 0x4000u
#define QUILLO_CMD_0120_THIRD 0x8000u
#define QUILLO_CMD_0120_FOURTH 0x4000u
// 0x0301 byte 17.
#define QUILLO_CMD_0301_FLAG 0x80u

// RSS: the hash key's size, the 10-bit VSI id and its valid bit, the PF-table selector.
#define QUILLO_RSS_KEY_BYTES 52u
#define QUILLO_RSS_VSI_ID_MASK 0x3FFu
#define QUILLO_RSS_VSI_ID_VALID 0x8000u
#define QUILLO_RSS_LUT_PF_TABLE 0x0001u

// ---- 0x01xx and 0xFF08 ----
// 0x0104: 20 bytes to the firmware. -5 without a buffer.
quillo_status_code quillo_aq_cmd_0104(quillo_hw* hw, void* buffer, quillo_asq_cmd_details* details);
// 0x0105: 60 bytes to the firmware. -5 without a buffer.
quillo_status_code quillo_aq_cmd_0105(quillo_hw* hw, void* buffer, quillo_asq_cmd_details* details);
// 0x0120: entry `index` (0 to 7, else -5). `enable` needs the 144-byte buffer (-5 without); without a
// buffer the command goes direct.
quillo_status_code quillo_aq_cmd_0120(quillo_hw* hw, u16 index, void* buffer, BOOLEAN enable, BOOLEAN second,
                                      BOOLEAN third, BOOLEAN fourth, quillo_asq_cmd_details* details);
// 0x0121: bytes 18-19 into `value` (optional).
quillo_status_code quillo_aq_cmd_0121(quillo_hw* hw, u16* value, quillo_asq_cmd_details* details);
// 0xFF08: `length` bytes from the firmware into `buffer` (-5 for length 0 or no buffer); on success the
// returned length, byte 17 and bytes 20-23 into the outputs given.
quillo_status_code quillo_aq_cmd_ff08(quillo_hw* hw, u8 first, u8 second, u32 value, u16 length, void* buffer,
                                      u16* returnedLength, u8* outByte, u32* outValue,
                                      quillo_asq_cmd_details* details);

// ---- 0x03xx ----
// 0x0301: byte 16 back into `out` (optional).
quillo_status_code quillo_aq_cmd_0301(quillo_hw* hw, u8 value, BOOLEAN flag, u8* out,
                                      quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_cmd_0302(quillo_hw* hw, quillo_asq_cmd_details* details);
// 0x0303: -11 without QUILLO_FLAG_CMD_0303_ALLOWED, nothing sent.
quillo_status_code quillo_aq_cmd_0303(quillo_hw* hw, BOOLEAN enable, quillo_asq_cmd_details* details);

// ---- 0x04xx ----
// The element-buffer sender of the 0x04xx commands: `seid` in bytes 16-17, `length` bytes to the firmware
// for 0x0406, 0x0407 and 0x0413 to 0x0417, from it for 0x0408, 0x040A and 0x0418 to 0x041A. Any other
// opcode, or no buffer, gives -5 with nothing sent.
quillo_status_code quillo_aq_send_04xx_buffer(quillo_hw* hw, u16 seid, void* buffer, u16 length, u16 opcode,
                                              quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_cmd_0400(quillo_hw* hw, u16 a, u16 b, u8 c, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_cmd_0410(quillo_hw* hw, u16 a, u16 b, u8 c, quillo_asq_cmd_details* details);
// The buffer commands: `data` holds the size the opcode fixes (the QUILLO_CMD_04XX_* sizes above).
quillo_status_code quillo_aq_cmd_0406(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_cmd_0407(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_cmd_0408(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_cmd_040a(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_cmd_0416(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_cmd_0418(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_cmd_0419(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_cmd_041a(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_cmd_041c(quillo_hw* hw, quillo_asq_cmd_details* details);
// 0x041D: 34 bytes to the firmware. -5 without a buffer.
quillo_status_code quillo_aq_cmd_041d(quillo_hw* hw, void* buffer, quillo_asq_cmd_details* details);

// ---- UDP tunnels ----
// 0x0B00: the firmware's filter index (byte 18) into `filterIndex` (optional).
quillo_status_code quillo_aq_add_udp_tunnel(quillo_hw* hw, u16 udpPort, u8 protocolIndex, u8* filterIndex,
                                            quillo_asq_cmd_details* details);
// 0x0B01.
quillo_status_code quillo_aq_del_udp_tunnel(quillo_hw* hw, u8 filterIndex, quillo_asq_cmd_details* details);

// ---- RSS (no details) ----
// The two transfers: 0x0B03 (set) / 0x0B05 (get) of a `size`-byte lookup table, 0x0B02 / 0x0B04 of the
// 52-byte key, of VSI `vsiId`. Both directions carry flags 0x3400 and never the large-buffer flag. -5
// without a table or key, or for a zero size.
quillo_status_code quillo_aq_rss_lut_transfer(quillo_hw* hw, u16 vsiId, BOOLEAN pfTable, u8* lut, u16 size,
                                              BOOLEAN set);
quillo_status_code quillo_aq_rss_key_transfer(quillo_hw* hw, u16 vsiId, u8* key, BOOLEAN set);
quillo_status_code quillo_aq_set_rss_key(quillo_hw* hw, u16 vsiId, u8* key);
quillo_status_code quillo_aq_get_rss_key(quillo_hw* hw, u16 vsiId, u8* key);
quillo_status_code quillo_aq_set_rss_lut(quillo_hw* hw, u16 vsiId, BOOLEAN pfTable, u8* lut, u16 size);
quillo_status_code quillo_aq_get_rss_lut(quillo_hw* hw, u16 vsiId, BOOLEAN pfTable, u8* lut, u16 size);
