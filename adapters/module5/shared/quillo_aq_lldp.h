// The firmware's LLDP agent commands (0x0A00 to 0x0A0A). Byte N is a byte of the 32-byte descriptor as
// the firmware sees it (quillo_aq_cmd.h). Every wrapper checks its arguments first (-5 before anything is
// sent) and stores its results only into the outputs given, on success unless its comment says otherwise.
//
// Persistent stop/start and the restore need QUILLO_FLAG_LLDP_PERSISTENT_CONTROL (firmware API 1.8 and
// later): without it stop and start go without their persistent bit, after a notice, and the restore is
// refused with -11, after a notice, without sending anything.
#pragma once
#include "quillo_type.h"

#define QUILLO_AQC_CMD_0A00 0x0A00u
#define QUILLO_AQC_CMD_0A01 0x0A01u
#define QUILLO_AQC_CMD_0A02 0x0A02u
#define QUILLO_AQC_CMD_0A03 0x0A03u
#define QUILLO_AQC_CMD_0A04 0x0A04u
#define QUILLO_AQC_STOP_LLDP 0x0A05u
#define QUILLO_AQC_START_LLDP 0x0A06u
#define QUILLO_AQC_CMD_0A07 0x0A07u
#define QUILLO_AQC_CMD_0A08 0x0A08u
#define QUILLO_AQC_CMD_0A09 0x0A09u
#define QUILLO_AQC_RESTORE_LLDP 0x0A0Au

#define QUILLO_STOP_LLDP_SHUTDOWN_AGENT 0x01u // byte 16: shut the agent down
#define QUILLO_STOP_LLDP_PERSISTENT 0x02u     // byte 16: keep it stopped across resets
#define QUILLO_START_LLDP_START 0x01u         // byte 16: start the agent
#define QUILLO_START_LLDP_PERSISTENT 0x02u    // byte 16: keep it started across resets
#define QUILLO_RESTORE_LLDP_RESTORE 0x01u     // byte 16: restore the agent's default state
// The caller's selectors: two bits each, the first in bits 3:2 of byte 16, 0x0A00's second in bits 1:0.
#define QUILLO_LLDP_SELECTOR_MASK 0x3u
#define QUILLO_LLDP_SELECTOR_SHIFT 2u

// 0x0A00: `size` bytes from the firmware into `buffer`; bytes 18-19 and 20-21 into the two outputs.
// -5 for size 0 or no buffer.
quillo_status_code quillo_aq_cmd_0a00(quillo_hw* hw, u8 selectorA, u8 selectorB, void* buffer, u16 size,
                                      u16* out1, u16* out2, quillo_asq_cmd_details* details);
// 0x0A01: byte 16 is 1 when `enable` is false.
quillo_status_code quillo_aq_cmd_0a01(quillo_hw* hw, BOOLEAN enable, quillo_asq_cmd_details* details);
// 0x0A02: `size` bytes to the firmware; the returned length (bytes 4-5) into `length`. -5 for size 0, no
// buffer or a zero value.
quillo_status_code quillo_aq_cmd_0a02(quillo_hw* hw, u8 selector, void* buffer, u16 size, u16 value,
                                      u16* length, quillo_asq_cmd_details* details);
// 0x0A03: as 0x0A02 with three values (bytes 18-19, 22-23, 20-21); -5 when any of them is 0.
quillo_status_code quillo_aq_cmd_0a03(quillo_hw* hw, u8 selector, void* buffer, u16 size, u16 first,
                                      u16 second, u16 third, u16* length, quillo_asq_cmd_details* details);
// 0x0A04: as 0x0A02, a zero value allowed.
quillo_status_code quillo_aq_cmd_0a04(quillo_hw* hw, u8 selector, void* buffer, u16 size, u16 value,
                                      u16* length, quillo_asq_cmd_details* details);
// 0x0A05: stops the firmware's LLDP agent. The send's status.
quillo_status_code quillo_aq_stop_lldp(quillo_hw* hw, BOOLEAN shutdownAgent, BOOLEAN persistent,
                                       quillo_asq_cmd_details* details);
// 0x0A06: starts it.
quillo_status_code quillo_aq_start_lldp(quillo_hw* hw, BOOLEAN persistent, quillo_asq_cmd_details* details);
// 0x0A07: `size` bytes from the firmware (never flagged large). -5 for size 0 or no buffer.
quillo_status_code quillo_aq_cmd_0a07(quillo_hw* hw, void* buffer, u16 size, quillo_asq_cmd_details* details);
// 0x0A08: `size` bytes to the firmware, the size also in bytes 18-19. -5 for size 0 or no buffer.
quillo_status_code quillo_aq_cmd_0a08(quillo_hw* hw, u8 value, void* buffer, u16 size,
                                      quillo_asq_cmd_details* details);
// 0x0A09: byte 16 is 1 when `enable`.
quillo_status_code quillo_aq_cmd_0a09(quillo_hw* hw, BOOLEAN enable, quillo_asq_cmd_details* details);
// 0x0A0A: bit 0 of the answer's byte 16 goes into `state` (optional) whatever the status, once sent; the
// caller checks the status first.
quillo_status_code quillo_aq_restore_lldp(quillo_hw* hw, u8* state, BOOLEAN restore,
                                          quillo_asq_cmd_details* details);
