// The packet-type table's self check and Ovex profiles (quillo_ovex.h).
#include "quillo_ovex.h"

#include <cstring>

#include "../quillo_osdep.h"
#include "quillo_adminq.h"
#include "quillo_aq_cmd.h"
#include "quillo_devids.h"
#include "quillo_ptype_table.h"

namespace {

// Built byte by byte, so `p` needs no alignment, which matters because offsets in a profile can be
// odd. Bytes 78 56 34 12 give 0x12345678.
u32 Read32(const u8* p) {
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

// The inverse of Read32, again free of alignment needs.
void Write32(u8* p, u32 value) {
    p[0] = (u8)value;
    p[1] = (u8)(value >> 8);
    p[2] = (u8)(value >> 16);
    p[3] = (u8)(value >> 24);
}

void Write16(u8* p, u16 value) {
    p[0] = (u8)value;
    p[1] = (u8)(value >> 8);
}

u16 Read16(const u8* p) {
    return (u16)(p[0] | p[1] << 8);
}

// Section header words and command-record fields.
constexpr u32 kSectionTypeByte = 4;
// Counted from the start of a section, whose data follows its header; the size covers the data
// alone.
constexpr u32 kSectionSizeByte = 12;
constexpr u32 kRecordOpcodeByte = 0;
constexpr u32 kRecordFlagsByte = 2;
// The parameters take bytes 4 to 19 of the record, directly before the buffer length at byte 20.
constexpr u32 kRecordParamsByte = 4;
constexpr u32 kRecordParamBytes = 16;
constexpr u32 kRecordLengthByte = 20;
// The parameters fill bytes 16 to 31 of the descriptor, the same 16 bytes a record carries.
constexpr u32 kDescParamsByte = 16;

// The applied-profile record.
constexpr u16 kAppliedRecordKind = 1;
constexpr u32 kAppliedRecordWord1 = 16;
constexpr u32 kAppliedRecordWord2 = 16;
constexpr u32 kAppliedRecordWord3 = 48;
// Bytes within the record that quillo_register_applied_profile fills in; the name starts at 32.
constexpr u32 kAppliedRecordTrackByte = 16;
constexpr u32 kAppliedRecordVersionByte = 20;
constexpr u32 kAppliedRecordActiveByte = 24;
constexpr u32 kAppliedRecordNameByte = 32;

// Where a profile segment's sections are, once its structure has been checked against its length.
struct SegmentLayout {
    // Zero means the profile is not tied to particular devices.
    u32 deviceCount;
    u32 sectionCount;
    u32 sectionListByte; // the first section offset
};

// The offset of section `i`; the section list has been checked.
u32 SectionOffset(const u8* segment, const SegmentLayout& layout, u32 i) {
    // Read from the segment each time rather than kept, so a walk sees the list as it stands after
    // the commands before.
    return Read32(segment + layout.sectionListByte + 4 * i);
}
// The offset must have passed SectionFits, as must the one given to SectionDataSize.
u32 SectionType(const u8* segment, u32 offset) {
    return Read32(segment + offset + kSectionTypeByte);
}
u32 SectionDataSize(const u8* segment, u32 offset) {
    return Read32(segment + offset + kSectionSizeByte);
}

// Whether a command record of `length` bytes holds its whole buffer.
bool RecordFits(const u8* record, u64 length) {
    // The length test comes first, because the buffer length may only be read once the header is
    // known to be there. The sum is 64 bits wide and cannot wrap.
    return length >= QUILLO_OVEX_RECORD_HEADER_BYTES &&
           QUILLO_OVEX_RECORD_HEADER_BYTES + (u64)Read16(record + kRecordLengthByte) <= length;
}

// Whether the section at `offset` lies inside the segment: its header and data, a profile section's
// 16-bit send length, a command section's record.
bool SectionFits(const u8* segment, u64 size, u64 offset) {
    // The header must lie inside before its size field is read. With 64-bit arithmetic an offset
    // of 0xFFFFFFFF fails here instead of wrapping to a small number.
    if (offset + QUILLO_OVEX_SECTION_HEADER_BYTES > size) {
        return false;
    }
    const u64 dataSize = SectionDataSize(segment, (u32)offset);
    if (offset + QUILLO_OVEX_SECTION_HEADER_BYTES + dataSize > size) {
        return false;
    }
    switch (SectionType(segment, (u32)offset)) {
    case QUILLO_OVEX_SECTION_PROFILE:
    case QUILLO_OVEX_SECTION_ROLLBACK:
        // WriteSection sends header and data with a 16-bit length; a larger section would be cut
        // short by its cast.
        return dataSize + QUILLO_OVEX_SECTION_HEADER_BYTES <= 0xFFFFu;
    case QUILLO_OVEX_SECTION_COMMAND:
        return RecordFits(segment + offset + QUILLO_OVEX_SECTION_HEADER_BYTES, dataSize);
    // Other types, executed sections among them, need only lie inside the segment; the walks send
    // nothing for them.
    default:
        return true;
    }
}

// Checks every count, offset and size of the segment against its length before anything reads through
// them: the device table, the word list, the section list, each section's data, each profile section's
// 16-bit send length and each command section's record.
bool ParseSegment(const u8* segment, u32 length, SegmentLayout* layout) {
    if (segment == NULL || length < QUILLO_OVEX_DEVICE_TABLE_BYTE) {
        return false;
    }
    // Everything below is 64 bits wide, since the counts come from the segment and may hold any
    // 32-bit value.
    const u64 size = length;
    const u64 deviceCount = Read32(segment + QUILLO_OVEX_DEVICE_COUNT_BYTE);
    u64 at = QUILLO_OVEX_DEVICE_TABLE_BYTE + deviceCount * QUILLO_OVEX_DEVICE_ENTRY_BYTES;
    if (at + 4 > size) {
        return false;
    }
    const u64 words = Read32(segment + at);
    // Steps over the word count and its words. A count of 0x40000000 makes 4 * words equal to
    // 2^32, which 32-bit arithmetic would turn into 0 and let through.
    at += 4 + 4 * words;
    if (at + 4 > size) {
        return false;
    }
    const u64 sections = Read32(segment + at);
    at += 4;
    // A list of no sections passes, and such a segment is then accepted without anything to send.
    if (at + 4 * sections > size) {
        return false;
    }
    // The casts lose nothing: `at` is no larger than the segment's 32-bit length, and the counts
    // were read as 32 bits.
    layout->deviceCount = (u32)deviceCount;
    layout->sectionCount = (u32)sections;
    layout->sectionListByte = (u32)at;
    // One section out of bounds rejects the whole segment, so nothing is sent from a partly sound
    // one.
    for (u32 i = 0; i < layout->sectionCount; i++) {
        if (!SectionFits(segment, size, SectionOffset(segment, *layout, i))) {
            return false;
        }
    }
    return true;
}

// The walks change the segment as they go: a command section is marked executed, its parameters come back
// from the firmware, and every command's buffer comes back as the firmware left it. Where sections overlap
// each other or the section list, that rewrites a header or an offset checked before, so each section is
// checked again just before it is used.
bool SectionStillFits(quillo_hw* hw, const u8* segment, u32 length, u32 offset) {
    // Callers read the offset from the list just before this, so a changed list entry is caught as
    // well as a changed header.
    if (SectionFits(segment, length, offset)) {
        return true;
    }
    quillo_debug_print(hw, QUILLO_DEBUG_PACKAGE, "Malformed Ovex profile segment\n");
    return false;
}

bool DeviceListed(const quillo_hw* hw, const u8* segment, const SegmentLayout& layout) {
    if (layout.deviceCount == 0) {
        return true;
    }
    // An entry has the vendor in its high half and the device in its low half: 0x1234 and 0x5678
    // would be listed as 0x12345678.
    const u32 wanted = (u32)QUILLO_VENDOR_ID << 16 | hw->device_id;
    for (u32 i = 0; i < layout.deviceCount; i++) {
        if (Read32(segment + QUILLO_OVEX_DEVICE_TABLE_BYTE + i * QUILLO_OVEX_DEVICE_ENTRY_BYTES) == wanted) {
            return true;
        }
    }
    return false;
}

// Writes one profile or roll-back section with the track id; reports a failure.
quillo_status_code WriteSection(quillo_hw* hw, u8* segment, u32 offset, u32 index, u32 trackId) {
    u32 errorOffset = 0;
    u32 errorInfo = 0;
    // Header and data together; SectionFits has held the sum to 0xFFFF, so the caller must have
    // run that check on this offset.
    const u16 length = (u16)(SectionDataSize(segment, offset) + QUILLO_OVEX_SECTION_HEADER_BYTES);
    const quillo_status_code status =
        quillo_aq_send_ovex_section(hw, segment + offset, length, trackId, &errorOffset, &errorInfo, NULL);
    if (status != QUILLO_STATUS_OK) {
        quillo_debug_print(hw, QUILLO_DEBUG_PACKAGE,
                           "Failed to write profile: section %d, offset %d, info %d\n", index, errorOffset,
                           errorInfo);
    }
    return status;
}

} // namespace

// Each row carries its own index, so a row missing or out of place shows up as a mismatch.
// Mismatches are only printed; the return value is the number of rows looked at, not a verdict.
u32 quillo_check_ptype_rows(const u32* table, u32 count) {
    for (u32 i = 0; i < count; i++) {
        if ((table[i] & QUILLO_PTYPE_INDEX_MASK) != i) {
            HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Row 0x%X contains ptype 0x%X\n",
                                "quillo_internally_validate_ptype_table", i,
                                table[i] & QUILLO_PTYPE_INDEX_MASK);
        }
    }
    return count;
}

u32 quillo_internally_validate_ptype_table(quillo_hw* hw) {
    (void)hw;
    static const char* const kName = "quillo_internally_validate_ptype_table";
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: internally_validate_ptype_table\n", kName);
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Table size:  0x%x\n", kName, QUILLO_PTYPE_COUNT);
    return quillo_check_ptype_rows(quillo_packet_type_table, QUILLO_PTYPE_COUNT);
}

quillo_status_code quillo_aq_send_ovex_section(quillo_hw* hw, void* buffer, u16 length, u32 trackId,
                                               u32* errorOffset, u32* errorInfo,
                                               quillo_asq_cmd_details* details) {
    if (buffer == NULL || length == 0) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_WRITE_PROFILE);
    desc.flags |= quillo_aq_buffer_flags(length, TRUE);
    // The track id goes out in bytes 20 to 23, the same bytes that hold the error information on
    // return, so the two results can only be read after the send.
    quillo_desc_put32(&desc, 20, trackId);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, buffer, length, details);
    // The firmware says where in the section it stopped and why; the caller prints them on a failure.
    if (errorOffset != NULL) {
        *errorOffset = quillo_desc_get32(&desc, 16);
    }
    if (errorInfo != NULL) {
        *errorInfo = quillo_desc_get32(&desc, 20);
    }
    return status;
}

// Differs from sending a section in the direction of the buffer: the FALSE given for its flags
// marks one the firmware fills.
quillo_status_code quillo_aq_read_applied_profiles(quillo_hw* hw, void* buffer, u16 length, u8 flags,
                                                   quillo_asq_cmd_details* details) {
    if (buffer == NULL || length == 0) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_READ_APPLIED_PROFILES);
    desc.flags |= quillo_aq_buffer_flags(length, FALSE);
    quillo_desc_put8(&desc, 16, flags);
    return quillo_aq_send_with_recovery(hw, &desc, buffer, length, details);
}

// The package has its segment count at byte 4 and the offsets from byte 8, so three segments need
// at least 20 bytes. The result points into `package`, and the first match wins.
u8* quillo_locate_package_segment(u32 type, u8* package, u32 length) {
    if (package == NULL || length < 8) {
        return NULL;
    }
    const u64 count = Read32(package + 4);
    if (8 + 4 * count > length) {
        return NULL;
    }
    for (u32 i = 0; i < (u32)count; i++) {
        const u64 offset = Read32(package + 8 + 4 * i);
        // Only the type word is known to lie inside the package. The segment's other contents must
        // still be checked against the bytes that remain after it.
        if (offset + 4 > length) {
            return NULL;
        }
        if (Read32(package + offset) == type) {
            return package + offset;
        }
    }
    return NULL;
}

// Checks the whole segment before searching, so a malformed section anywhere gives NULL even if
// the wanted one is sound. The result points into `segment`.
u8* quillo_locate_profile_section(u32 type, u8* segment, u32 length) {
    SegmentLayout layout;
    if (segment == NULL || length < 4 || Read32(segment) != QUILLO_SEGMENT_TYPE_PROFILE ||
        !ParseSegment(segment, length, &layout)) {
        return NULL;
    }
    for (u32 i = 0; i < layout.sectionCount; i++) {
        const u32 offset = SectionOffset(segment, layout, i);
        if (SectionType(segment, offset) == type) {
            return segment + offset;
        }
    }
    return NULL;
}

// Sends nothing and changes nothing. The structure is checked before the device list and the
// section types, which are read through its offsets.
quillo_status_code quillo_check_ovex_profile(quillo_hw* hw, const u8* segment, u32 length, u32 trackId,
                                             BOOLEAN rollback) {
    if (trackId == QUILLO_OVEX_INVALID_TRACK) {
        quillo_debug_print(hw, QUILLO_DEBUG_PACKAGE, "Invalid track_id\n");
        return QUILLO_STATUS_NOT_ALLOWED;
    }
    SegmentLayout layout;
    if (!ParseSegment(segment, length, &layout)) {
        quillo_debug_print(hw, QUILLO_DEBUG_PACKAGE, "Malformed Ovex profile segment\n");
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    if (!DeviceListed(hw, segment, layout)) {
        quillo_debug_print(hw, QUILLO_DEBUG_PACKAGE, "Device doesn't support Ovex\n");
        return QUILLO_STATUS_DEVICE_UNSUPPORTED;
    }
    // A roll-back segment may hold no profile, command or executed section; an original one no
    // roll-back or executed section. Unknown types pass both ways. Since executed sections are
    // refused in either case, a segment whose command has run cannot be applied again.
    for (u32 i = 0; i < layout.sectionCount; i++) {
        const u32 type = SectionType(segment, SectionOffset(segment, layout, i));
        if (rollback) {
            if (type == QUILLO_OVEX_SECTION_PROFILE || type == QUILLO_OVEX_SECTION_COMMAND ||
                type == QUILLO_OVEX_SECTION_EXECUTED) {
                quillo_debug_print(hw, QUILLO_DEBUG_PACKAGE, "Not a roll-back package\n");
                return QUILLO_STATUS_NOT_ALLOWED;
            }
        } else if (type == QUILLO_OVEX_SECTION_ROLLBACK || type == QUILLO_OVEX_SECTION_EXECUTED) {
            quillo_debug_print(hw, QUILLO_DEBUG_PACKAGE, "Not an original package\n");
            return QUILLO_STATUS_NOT_ALLOWED;
        }
    }
    return QUILLO_STATUS_OK;
}

namespace {

// The check, and on success where the sections are.
quillo_status_code CheckedLayout(quillo_hw* hw, const u8* segment, u32 length, u32 trackId, BOOLEAN rollback,
                                 SegmentLayout* layout) {
    // The check returns only a status, so the segment is parsed a second time for the layout.
    // Nothing has changed in between, so that parse succeeds and its result can be ignored.
    const quillo_status_code status = quillo_check_ovex_profile(hw, segment, length, trackId, rollback);
    if (status == QUILLO_STATUS_OK) {
        (void)ParseSegment(segment, length, layout);
    }
    return status;
}

} // namespace

// Works through the sections in list order and stops at the first failure. Sections already sent
// stay in effect; undoing them is left to the caller. `segment` must be writable, as commands
// change it.
quillo_status_code quillo_apply_ovex_profile(quillo_hw* hw, u8* segment, u32 length, u32 trackId) {
    SegmentLayout layout;
    quillo_status_code status = CheckedLayout(hw, segment, length, trackId, FALSE, &layout);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    for (u32 i = 0; i < layout.sectionCount; i++) {
        const u32 offset = SectionOffset(segment, layout, i);
        if (!SectionStillFits(hw, segment, length, offset)) {
            status = QUILLO_STATUS_BAD_PARAMETER;
            break;
        }
        // The type is read after the renewed check, because an earlier command may have rewritten
        // this header.
        const u32 type = SectionType(segment, offset);
        if (type == QUILLO_OVEX_SECTION_COMMAND) {
            u8* record = segment + offset + QUILLO_OVEX_SECTION_HEADER_BYTES;
            status = quillo_run_profile_command(hw, record, SectionDataSize(segment, offset));
            if (status != QUILLO_STATUS_OK) {
                quillo_debug_print(hw, QUILLO_DEBUG_PACKAGE, "Failed to execute aq: section %d, opcode %u\n",
                                   i, Read16(record + kRecordOpcodeByte));
                // The section is left unmarked, since its command did not succeed.
                break;
            }
            // Marked so that the same segment is never run twice.
            Write32(segment + offset + kSectionTypeByte, QUILLO_OVEX_SECTION_EXECUTED);
        } else if (type == QUILLO_OVEX_SECTION_PROFILE) {
            status = WriteSection(hw, segment, offset, i, trackId);
            if (status != QUILLO_STATUS_OK) {
                break;
            }
        }
    }
    return status;
}

quillo_status_code quillo_undo_ovex_profile(quillo_hw* hw, u8* segment, u32 length, u32 trackId) {
    SegmentLayout layout;
    quillo_status_code status = CheckedLayout(hw, segment, length, trackId, TRUE, &layout);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    // A roll-back undoes the sections in the opposite order of their writing.
    for (u32 i = layout.sectionCount; i-- > 0;) {
        // With three sections `i` runs 2, 1, 0; with none the loop body is not entered.
        const u32 offset = SectionOffset(segment, layout, i);
        if (!SectionStillFits(hw, segment, length, offset)) {
            status = QUILLO_STATUS_BAD_PARAMETER;
            break;
        }
        if (SectionType(segment, offset) != QUILLO_OVEX_SECTION_ROLLBACK) {
            // The check lets unknown types through, so they are passed over here.
            continue;
        }
        status = WriteSection(hw, segment, offset, i, trackId);
        // Stopping leaves the sections with lower indexes in effect, the ones written before this
        // one.
        if (status != QUILLO_STATUS_OK) {
            break;
        }
    }
    return status;
}

// Tells the firmware which profile was applied by sending a record as a section of its own.
// `buffer` must hold QUILLO_APPLIED_PROFILE_BYTES bytes; the version and the name are taken from
// the segment.
quillo_status_code quillo_register_applied_profile(quillo_hw* hw, const u8* segment, u32 length, u8* buffer,
                                                   u32 trackId) {
    if (segment == NULL || buffer == NULL ||
        length < QUILLO_OVEX_SEGMENT_NAME_BYTE + QUILLO_OVEX_NAME_BYTES) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    Write16(buffer, kAppliedRecordKind);
    Write16(buffer + 2, QUILLO_APPLIED_PROFILE_BYTES);
    Write32(buffer + 4, kAppliedRecordWord1);
    Write32(buffer + 8, kAppliedRecordWord2);
    Write32(buffer + 12, kAppliedRecordWord3);
    Write32(buffer + kAppliedRecordTrackByte, trackId);
    Write32(buffer + kAppliedRecordVersionByte, Read32(segment + QUILLO_OVEX_SEGMENT_VERSION_BYTE));
    // Bytes 25 to 31 are not written here and go out as the caller left them.
    buffer[kAppliedRecordActiveByte] = 1;
    std::memcpy(buffer + kAppliedRecordNameByte, segment + QUILLO_OVEX_SEGMENT_NAME_BYTE,
                QUILLO_OVEX_NAME_BYTES);
    // No error offset or information is asked for, so a failure shows in the status alone.
    return quillo_aq_send_ovex_section(hw, buffer, QUILLO_APPLIED_PROFILE_BYTES, trackId, NULL, NULL, NULL);
}

// Turns a record into an admin-queue command: opcode, extra flags and 16 parameter bytes go into a
// fresh descriptor, and the buffer is used in place behind the record's header.
quillo_status_code quillo_run_profile_command(quillo_hw* hw, u8* record, u32 length) {
    if (record == NULL || !RecordFits(record, length)) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    const u16 opcode = Read16(record + kRecordOpcodeByte);
    const u16 bufferLength = Read16(record + kRecordLengthByte);
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, opcode);
    // Added to the flags the default descriptor sets, which therefore has to be filled first.
    desc.flags |= Read16(record + kRecordFlagsByte);
    std::memcpy(reinterpret_cast<u8*>(&desc) + kDescParamsByte, record + kRecordParamsByte,
                kRecordParamBytes);
    void* buffer = NULL;
    // A record without a buffer sends NULL and gets no buffer flags.
    if (bufferLength != 0) {
        desc.flags |= quillo_aq_buffer_flags(bufferLength, TRUE);
        buffer = record + QUILLO_OVEX_RECORD_HEADER_BYTES;
    }
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, buffer, bufferLength, NULL);
    if (status != QUILLO_STATUS_OK) {
        quillo_debug_print(hw, QUILLO_DEBUG_PACKAGE, "unable to exec Ovex AQ opcode %u, error %d\n", opcode,
                           status);
        return status;
    }
    // On success the firmware's returned parameters replace those in the record; after a failure
    // the record's own stay.
    std::memcpy(record + kRecordParamsByte, reinterpret_cast<const u8*>(&desc) + kDescParamsByte,
                kRecordParamBytes);
    return QUILLO_STATUS_OK;
}
