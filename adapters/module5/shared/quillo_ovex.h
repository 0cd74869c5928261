// The packet-type table's self check, and Ovex personalization profiles: checking that a profile segment
// fits the device, running the admin-queue commands it carries, writing its profile sections to the
// firmware (0x0270), rolling a profile back, and registering it in the firmware's list of applied
// profiles (read with 0x0271).
//
// A profile segment comes from a package file the caller loaded: it is outside input. Every function
// that walks one takes its length and refuses (-5, "Malformed Ovex profile segment\n") a segment whose
// device table, word list, section list, section data or command records do not lie inside it, before it
// sends anything. The walks check each section once more just before they use it: what the firmware
// writes back into a command's record or buffer may have rewritten a section that overlaps it.
//
// Segment layout (little-endian 32-bit words): byte 0 the segment type (17 for a profile), byte 44 the
// profile version, bytes 48-79 its name, byte 80 the device-table entry count N, then at byte 84 N
// entries of 8 bytes (first word: vendor id << 16 | device id), a count M and M words, a section count S
// and S section offsets from the segment's start. A section: word 1 its type, word 3 its data size in
// bytes, the data from byte 16.
#pragma once
#include "quillo_type.h"

#define QUILLO_AQC_WRITE_PROFILE 0x0270u
#define QUILLO_AQC_READ_APPLIED_PROFILES 0x0271u

#define QUILLO_SEGMENT_TYPE_PROFILE 17u
#define QUILLO_OVEX_SEGMENT_VERSION_BYTE 44u
#define QUILLO_OVEX_SEGMENT_NAME_BYTE 48u
#define QUILLO_OVEX_NAME_BYTES 32u
#define QUILLO_OVEX_DEVICE_COUNT_BYTE 80u
#define QUILLO_OVEX_DEVICE_TABLE_BYTE 84u
#define QUILLO_OVEX_DEVICE_ENTRY_BYTES 8u
#define QUILLO_OVEX_SECTION_HEADER_BYTES 16u
// Section types.
#define QUILLO_OVEX_SECTION_PROFILE 0x0800u
#define QUILLO_OVEX_SECTION_COMMAND 0x0801u
#define QUILLO_OVEX_SECTION_ROLLBACK 0x1800u
#define QUILLO_OVEX_SECTION_EXECUTED 0x1801u
// A command record: opcode, flags to add, 16 parameter bytes, buffer length, then the buffer.
#define QUILLO_OVEX_RECORD_HEADER_BYTES 22u
// The track id no profile may carry.
#define QUILLO_OVEX_INVALID_TRACK 0xFFFFFFFFu
// The applied-profile record.
#define QUILLO_APPLIED_PROFILE_BYTES 64u

// Prints the table's size and every row that does not describe its own index. Always 256.
u32 quillo_internally_validate_ptype_table(quillo_hw* hw);
// The row check the validation runs over the library's table: prints each of `count` rows whose bits 7:0
// are not its index; returns `count`.
u32 quillo_check_ptype_rows(const u32* table, u32 count);

// 0x0270: `length` bytes of a profile section to the firmware with the track id; the firmware's error
// offset and information (bytes 16-19, 20-23) into the outputs given, whatever the status once sent.
// -5 for length 0 or no buffer.
quillo_status_code quillo_aq_send_ovex_section(quillo_hw* hw, void* buffer, u16 length, u32 trackId,
                                               u32* errorOffset, u32* errorInfo,
                                               quillo_asq_cmd_details* details);
// 0x0271: the list of applied profiles, `length` bytes from the firmware. -5 for length 0 or no buffer.
quillo_status_code quillo_aq_read_applied_profiles(quillo_hw* hw, void* buffer, u16 length, u8 flags,
                                                   quillo_asq_cmd_details* details);

// The first segment of `type` of a package of `length` bytes (word 1 the segment count, then the
// segments' offsets), or NULL, also when the header or a segment's type word lies outside the package.
u8* quillo_locate_package_segment(u32 type, u8* package, u32 length);
// The first section of `type` of a profile segment, or NULL (also for another segment type or a
// malformed segment).
u8* quillo_locate_profile_section(u32 type, u8* segment, u32 length);

// 0 when the segment may be applied (rollback false) or rolled back (rollback true) on this device:
// -64 for the invalid track id or a section of the wrong kind, -11 when the device table names other
// devices only, -5 for a malformed segment.
quillo_status_code quillo_check_ovex_profile(quillo_hw* hw, const u8* segment, u32 length, u32 trackId,
                                             BOOLEAN rollback);
// Checks, then walks the sections in order: a command section is run and becomes an executed section; a
// profile section is written. The first failure stops the walk; the last status.
quillo_status_code quillo_apply_ovex_profile(quillo_hw* hw, u8* segment, u32 length, u32 trackId);
// Checks for a roll-back, then writes the roll-back sections from the last to the first, stopping at the
// first failure.
quillo_status_code quillo_undo_ovex_profile(quillo_hw* hw, u8* segment, u32 length, u32 trackId);
// Fills the 64-byte applied-profile record in `buffer` from the segment (bytes 25-31 left as they are) and
// writes it with the track id.
quillo_status_code quillo_register_applied_profile(quillo_hw* hw, const u8* segment, u32 length, u8* buffer,
                                                   u32 trackId);
// Sends the command of a record of `length` bytes; on success its parameter bytes come back into the
// record. -5 when the record's buffer does not lie inside it.
quillo_status_code quillo_run_profile_command(quillo_hw* hw, u8* record, u32 length);
