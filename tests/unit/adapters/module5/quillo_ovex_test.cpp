// The packet-type table's self check and Ovex profiles: the checks of a segment (track id, device table,
// section kinds) and of its structure against its length, applying a profile (commands run and marked,
// profile sections written, the first failure ending the walk), rolling one back from its last section,
// the command records' buffer flags, and the applied-profile record.
#include <algorithm>
#include <cstring>

#include "module5/shared/quillo_ovex.h"
#include "module5/shared/quillo_ptype_table.h"
#include "quillo_wire.h"

namespace {

using namespace quillotest;

// A profile segment as a package carries it.
struct Section {
    // Segment() puts this value at byte 4 of the section's header. The data starts at byte 16, and
    // its length goes to byte 12.
    u32 type;
    std::vector<u8> data;
};

// Little-endian, as the segment's fields are read back: 0x0302 at byte 0 gives 02 03 00 00. It
// writes over bytes that are there and never grows the vector, so the caller must resize first.
void Put32(std::vector<u8>& bytes, size_t at, u32 value) {
    for (unsigned i = 0; i < 4; i++) {
        bytes[at + i] = (u8)(value >> (8 * i));
    }
}

// The reverse of Put32. Each byte is widened to u32 before its shift, because a plain u8 would be
// promoted to int and a top byte of 0x80 or more would then be shifted into the sign.
u32 Bytes32(const std::vector<u8>& bytes, size_t at) {
    return (u32)bytes[at] | (u32)bytes[at + 1] << 8 | (u32)bytes[at + 2] << 16 | (u32)bytes[at + 3] << 24;
}

// What varies between the test segments. A device is the vendor id in the upper 16 bits and the
// device id in the lower; words is only a count, and that many zero words are written. The default
// shape gives a segment with no devices, words or sections.
struct SegmentShape {
    std::vector<u32> devices;
    u32 words = 0;
    std::vector<Section> sections;
};

// Builds the segment front to back by growing the vector: fixed header, device table, counted word
// list, counted list of section offsets, then the sections. Sizes are not rounded up, so a section
// begins right where the one before it ends, and the last data byte is the last byte of the
// segment.
std::vector<u8> Segment(const SegmentShape& shape) {
    std::vector<u8> bytes(QUILLO_OVEX_DEVICE_TABLE_BYTE, 0);
    Put32(bytes, 0, QUILLO_SEGMENT_TYPE_PROFILE);
    Put32(bytes, QUILLO_OVEX_SEGMENT_VERSION_BYTE, 0x01020304);
    // Twelve characters without a terminator; the zero fill of the header ends the string.
    std::memcpy(&bytes[QUILLO_OVEX_SEGMENT_NAME_BYTE], "test profile", 12);
    Put32(bytes, QUILLO_OVEX_DEVICE_COUNT_BYTE, (u32)shape.devices.size());
    for (u32 device : shape.devices) {
        // A device entry takes 8 bytes: the id in the first four, while the other four stay zero.
        bytes.resize(bytes.size() + 8, 0);
        Put32(bytes, bytes.size() - 8, device);
    }
    // The count comes first and the zero words after it. With words = 2 this adds 12 bytes, and
    // the count lands 12 bytes before the new end.
    bytes.resize(bytes.size() + 4 + 4 * shape.words, 0);
    Put32(bytes, bytes.size() - 4 - 4 * shape.words, shape.words);
    // The offset list begins after its own 4-byte count, so the count is at list - 4. The position
    // has to be taken before the resize below moves the end.
    const size_t list = bytes.size() + 4;
    bytes.resize(list + 4 * shape.sections.size(), 0);
    Put32(bytes, list - 4, (u32)shape.sections.size());
    for (size_t i = 0; i < shape.sections.size(); i++) {
        const size_t at = bytes.size();
        // Offsets count from the start of the segment and point at the section's header, not its
        // data, which is why the size is taken before the section is appended.
        Put32(bytes, list + 4 * i, (u32)at);
        bytes.resize(at + QUILLO_OVEX_SECTION_HEADER_BYTES + shape.sections[i].data.size(), 0);
        Put32(bytes, at + 4, shape.sections[i].type);
        Put32(bytes, at + 12, (u32)shape.sections[i].data.size());
        std::copy(shape.sections[i].data.begin(), shape.sections[i].data.end(),
                  bytes.begin() + (long)at + 16);
    }
    return bytes;
}

// A command record: opcode, flags to add, 16 parameter bytes (the first one given), the buffer.
std::vector<u8> Record(u16 opcode, u16 flags, u8 firstParam, u16 bufferBytes) {
    // The 0xA5 fill remains only in the buffer: the parameters are cleared below and the other
    // header bytes are set one by one. The buffer length is the last header field, at bytes 20 and
    // 21.
    std::vector<u8> record(QUILLO_OVEX_RECORD_HEADER_BYTES + bufferBytes, 0xA5);
    record[0] = (u8)opcode;
    record[1] = (u8)(opcode >> 8);
    record[2] = (u8)flags;
    record[3] = (u8)(flags >> 8);
    std::memset(&record[4], 0, 16);
    record[4] = firstParam;
    record[20] = (u8)bufferBytes;
    record[21] = (u8)(bufferBytes >> 8);
    return record;
}

// Follows the offset list to a section and reads its type at byte 4. The caller must give the
// device and word counts the segment was built with, since they decide where the list starts: with
// none of either it is 8 bytes past the start of the device table, after the two counts.
u32 SectionTypeAt(const std::vector<u8>& segment, size_t index, size_t devices, u32 words) {
    const size_t list = QUILLO_OVEX_DEVICE_TABLE_BYTE + 8 * devices + 4 + 4 * words + 4;
    return Bytes32(segment, Bytes32(segment, list + 4 * index) + 4);
}

class QuilloOvex : public QuilloTest {};

TEST_F(QuilloOvex, ChecksOfASegment) {
    StartWithQueue();
    const u32 us = (u32)QUILLO_VENDOR_ID << 16 | hw()->device_id;
    // The cast keeps the sum within 16 bits. A device id of 0xFFFF would otherwise carry into the
    // vendor half.
    const u32 other = (u32)QUILLO_VENDOR_ID << 16 | (u16)(hw()->device_id + 1);
    struct Case {
        const char* name;
        SegmentShape shape;
        u32 track;
        BOOLEAN rollback;
        quillo_status_code status;
        const char* message;
    };
    // The first two rows share the same empty shape and differ only in the track id, so the first
    // refusal can come from nothing else. In the last row the unknown kind 0x77 shows that a
    // roll-back may hold sections of other kinds.
    const std::vector<Case> cases = {
        {"invalid track id", {}, 0xFFFFFFFF, FALSE, QUILLO_STATUS_NOT_ALLOWED, "Invalid track_id"},
        {"an empty device table fits every device", {}, 1, FALSE, QUILLO_STATUS_OK, nullptr},
        {"this device listed", {{other, us}, 0, {}}, 1, FALSE, QUILLO_STATUS_OK, nullptr},
        {"only other devices",
         {{other}, 0, {}},
         1,
         FALSE,
         QUILLO_STATUS_DEVICE_UNSUPPORTED,
         "Device doesn't support Ovex"},
        {"executed command section",
         {{}, 0, {{QUILLO_OVEX_SECTION_PROFILE, {}}, {QUILLO_OVEX_SECTION_EXECUTED, {}}}},
         1,
         FALSE,
         QUILLO_STATUS_NOT_ALLOWED,
         "Not an original package"},
        {"roll-back section in an original",
         {{}, 2, {{QUILLO_OVEX_SECTION_ROLLBACK, {}}}},
         1,
         FALSE,
         QUILLO_STATUS_NOT_ALLOWED,
         "Not an original package"},
        {"profile section in a roll-back",
         {{}, 0, {{QUILLO_OVEX_SECTION_PROFILE, {}}}},
         1,
         TRUE,
         QUILLO_STATUS_NOT_ALLOWED,
         "Not a roll-back package"},
        {"executed section in a roll-back",
         {{}, 0, {{QUILLO_OVEX_SECTION_EXECUTED, {}}}},
         1,
         TRUE,
         QUILLO_STATUS_NOT_ALLOWED,
         "Not a roll-back package"},
        {"a roll-back",
         {{us}, 1, {{QUILLO_OVEX_SECTION_ROLLBACK, {1, 2}}, {0x77, {}}}},
         1,
         TRUE,
         QUILLO_STATUS_OK,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> segment = Segment(c.shape);
        (void)Messages();
        EXPECT_EQ(quillo_check_ovex_profile(hw(), segment.data(), (u32)segment.size(), c.track, c.rollback),
                  c.status);
        // Only rows that name a message are checked for one; an accepted segment may print
        // anything.
        if (c.message != nullptr) {
            EXPECT_TRUE(Said(Messages(), c.message));
        }
    }
    // Looked at once after the loop, so it covers the whole table: checking a segment sends
    // nothing to the firmware, whatever the result.
    EXPECT_TRUE(Commands().empty());
}

// Every count, offset and size of a segment is checked against its length before anything is read
// through it or sent.
TEST_F(QuilloOvex, MalformedSegmentsAreRefused) {
    StartWithQueue();
    // A well-formed segment to damage. Its command record is 22 header bytes and a 4-byte buffer,
    // 26 in all, and the one data byte of the profile section is the last byte of the segment, so
    // a data size of 2 is already one too many.
    const std::vector<u8> good = Segment(
        {{},
         1,
         {{QUILLO_OVEX_SECTION_COMMAND, Record(0x0302, 0, 0, 4)}, {QUILLO_OVEX_SECTION_PROFILE, {7}}}});
    // No devices, then the word count, the single word and the section count, 4 bytes each.
    const size_t list = QUILLO_OVEX_DEVICE_TABLE_BYTE + 4 + 4 + 4;
    const u32 firstSection = Bytes32(good, list);
    const u32 secondSection = Bytes32(good, list + 4);
    struct Case {
        const char* name;
        // Changes its own copy of the good segment in one place. The positions it uses were worked
        // out from the good segment, so a case must not move the sections.
        std::function<void(std::vector<u8>&)> spoil;
    };
    // Several values are picked to wrap in 32-bit arithmetic. 0x20000000 devices of 8 bytes and
    // 0x40000000 words of 4 bytes both come to 0x100000000, which is 0 in 32 bits, and a data size
    // of 0xFFFFFFF8 plus the 16-byte header comes to 8. The others miss narrowly: an offset 8
    // bytes before the end leaves no room for a 16-byte header, a 5-byte buffer needs 27 of the 26
    // bytes, and 21 bytes are one short of a record header.
    const std::vector<Case> cases = {
        {"shorter than its header", [](std::vector<u8>& s) { s.resize(QUILLO_OVEX_DEVICE_TABLE_BYTE - 1); }},
        {"device table past the end",
         [](std::vector<u8>& s) { Put32(s, QUILLO_OVEX_DEVICE_COUNT_BYTE, 0x20000000); }},
        {"word list past the end",
         [](std::vector<u8>& s) { Put32(s, QUILLO_OVEX_DEVICE_TABLE_BYTE, 0x40000000); }},
        {"section list past the end", [&](std::vector<u8>& s) { Put32(s, list - 4, 0xFFFFFFFF); }},
        {"section offset past the end", [&](std::vector<u8>& s) { Put32(s, list + 4, (u32)s.size() - 8); }},
        {"section data past the end", [&](std::vector<u8>& s) { Put32(s, secondSection + 12, 2); }},
        {"data size that wraps", [&](std::vector<u8>& s) { Put32(s, secondSection + 12, 0xFFFFFFF8); }},
        {"record buffer past its section", [&](std::vector<u8>& s) { s[firstSection + 16 + 20] = 5; }},
        {"record shorter than its header", [&](std::vector<u8>& s) { Put32(s, firstSection + 12, 21); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> segment = good;
        c.spoil(segment);
        (void)Messages();
        EXPECT_EQ(quillo_apply_ovex_profile(hw(), segment.data(), (u32)segment.size(), 1),
                  QUILLO_STATUS_BAD_PARAMETER);
        // The good segment holds a profile section, which a roll-back refuses with NOT_ALLOWED.
        // BAD_PARAMETER here therefore means that the length check answered first.
        EXPECT_EQ(quillo_undo_ovex_profile(hw(), segment.data(), (u32)segment.size(), 1),
                  QUILLO_STATUS_BAD_PARAMETER);
        EXPECT_TRUE(Said(Messages(), "Malformed Ovex profile segment"));
        // The search refuses the segment as a whole: in the last two cases only the command record
        // is damaged and the profile section is intact, yet it is not returned.
        EXPECT_EQ(
            quillo_locate_profile_section(QUILLO_OVEX_SECTION_PROFILE, segment.data(), (u32)segment.size()),
            nullptr);
        // The command section comes first and is intact in most of the cases, so a check made
        // section by section during the walk would already have sent its command.
        EXPECT_TRUE(Commands().empty());
    }
    // The same segment unspoiled is taken.
    std::vector<u8> segment = good;
    // The result points at the section's header, as the offset list does, not at its data.
    EXPECT_EQ(quillo_locate_profile_section(QUILLO_OVEX_SECTION_PROFILE, segment.data(), (u32)segment.size()),
              segment.data() + secondSection);
}

// Covers what is sent for a record, not how the firmware answers, so the status of the accepted
// records is ignored.
TEST_F(QuilloOvex, CommandRecordFlags) {
    StartWithQueue();
    struct Case {
        u16 bufferBytes;
        u16 flags;
    };
    // Flags by buffer size: 0x2000 without a buffer, 0x1400 more with one, and another 0x0200 once
    // it exceeds 512 bytes. 512 and 513 pin the two sides of that limit.
    for (const Case& c : {Case{0, 0x2000}, Case{512, 0x3400}, Case{513, 0x3600}}) {
        SCOPED_TRACE(c.bufferBytes);
        Model().clearCommands();
        std::vector<u8> record = Record(0x0302, 0, 0x42, c.bufferBytes);
        (void)quillo_run_profile_command(hw(), record.data(), (u32)record.size());
        ASSERT_EQ(Commands().size(), 1u);
        EXPECT_EQ(Commands()[0].opcode, 0x0302);
        EXPECT_EQ(Commands()[0].flags, c.flags);
        EXPECT_EQ(Commands()[0].dataLength, c.bufferBytes);
        // The 16 parameter bytes at byte 4 of the record become bytes 16 to 31 of the descriptor.
        EXPECT_EQ(Commands()[0].descriptor[16], 0x42);
    }
    // The record's own flags are added; a record whose buffer does not fit is refused.
    Model().clearCommands();
    std::vector<u8> record = Record(0x0302, 0x0008, 0, 0);
    (void)quillo_run_profile_command(hw(), record.data(), (u32)record.size());
    ASSERT_EQ(Commands().size(), 1u);
    // 0x0008 from the record together with the 0x2000 of a command without a buffer.
    EXPECT_EQ(Commands()[0].flags, 0x2008);
    // The record itself is whole; only the length passed is one byte short of the header.
    EXPECT_EQ(quillo_run_profile_command(hw(), record.data(), QUILLO_OVEX_RECORD_HEADER_BYTES - 1),
              QUILLO_STATUS_BAD_PARAMETER);
}

TEST_F(QuilloOvex, ACommandBringsItsParametersBack) {
    StartWithQueue();
    // The firmware version command answers in bytes 16-31.
    std::vector<u8> record = Record(0x0001, 0, 0, 0);
    ASSERT_EQ(quillo_run_profile_command(hw(), record.data(), (u32)record.size()), QUILLO_STATUS_OK);
    // The second parameter word: the parameters start at byte 4 of the record, and this is
    // descriptor bytes 20 to 23. Record() left it zero, so a value here must have been copied back
    // from the answer.
    const u32 build = Bytes32(record, 4 + 4);
    EXPECT_NE(build, 0u);
    EXPECT_EQ(build, 0xB2F1u);

    // A failure leaves the record as it was and says why.
    std::vector<u8> unknown = Record(0x0720, 0, 9, 0);
    const std::vector<u8> before = unknown;
    EXPECT_EQ(quillo_run_profile_command(hw(), unknown.data(), (u32)unknown.size()), QUILLO_STATUS_AQ_ERROR);
    EXPECT_EQ(unknown, before);
    // The opcode is printed in decimal: 0x0720 is 1824.
    EXPECT_TRUE(Said(Messages(), "unable to exec Ovex AQ opcode 1824, error -53"));
}

// The segment is both input and record of progress: a command that ran has its section's type
// changed in place, so the caller's buffer must be writable and cannot be used for a second apply.
TEST_F(QuilloOvex, ApplyRunsMarksAndStopsAtTheFirstFailure) {
    StartWithQueue();
    // A command that works, one the firmware refuses, and a profile section after them.
    SegmentShape shape{{},
                       0,
                       {{QUILLO_OVEX_SECTION_COMMAND, Record(0x0001, 0, 0, 0)},
                        {QUILLO_OVEX_SECTION_COMMAND, Record(0x0720, 0, 0, 0)},
                        {QUILLO_OVEX_SECTION_PROFILE, std::vector<u8>(40, 1)}}};
    std::vector<u8> segment = Segment(shape);
    EXPECT_EQ(quillo_apply_ovex_profile(hw(), segment.data(), (u32)segment.size(), 5),
              QUILLO_STATUS_AQ_ERROR);
    // Sections are counted from 0, so this names the second one.
    EXPECT_TRUE(Said(Messages(), "Failed to execute aq: section 1, opcode 1824"));
    // Two commands for three sections: the profile section after the failure was never written.
    ASSERT_EQ(Commands().size(), 2u);
    EXPECT_EQ(Commands()[0].opcode, 0x0001);
    EXPECT_EQ(Commands()[1].opcode, 0x0720);
    EXPECT_EQ(SectionTypeAt(segment, 0, 0, 0), QUILLO_OVEX_SECTION_EXECUTED) << "the command that ran";
    EXPECT_EQ(SectionTypeAt(segment, 1, 0, 0), QUILLO_OVEX_SECTION_COMMAND) << "the one that failed";

    // The segment now holds an executed section: it is not applied again.
    Model().clearCommands();
    EXPECT_EQ(quillo_apply_ovex_profile(hw(), segment.data(), (u32)segment.size(), 5),
              QUILLO_STATUS_NOT_ALLOWED);
    EXPECT_TRUE(Said(Messages(), "Not an original package"));
    EXPECT_TRUE(Commands().empty());
}

TEST_F(QuilloOvex, ASectionTheFirmwareRewroteIsCheckedAgainBeforeItIsUsed) {
    StartWithQueue();
    // The alternate RAM answers the command below: words 3 and 4.
    ASSERT_EQ(quillo_aq_alternate_write(hw(), 3, QUILLO_OVEX_SECTION_PROFILE, 4, 2000), QUILLO_STATUS_OK);
    Model().clearCommands();
    // A command section (an alternate read of words 3 and 4) and a profile section that lies inside the
    // command's parameters: its type is the first answer's place, its data size the second's. As the
    // segment is checked, the profile section is empty; the answer copied back makes it 2000 bytes long,
    // far past the segment's end.
    std::vector<u8> record = Record(0x0902, 0, 3, 0);
    // These bytes serve twice. As parameters they belong to the alternate read; as the inner
    // section's header, which starts at the first parameter byte, parameter bytes 4 to 7 are its
    // type and bytes 12 to 15 its data size, still zero here. The 4 at parameter byte 8 is the
    // second word to read and falls on a header field between the two.
    Put32(record, 4 + 4, QUILLO_OVEX_SECTION_PROFILE);
    Put32(record, 4 + 8, 4);
    std::vector<u8> segment =
        Segment({{}, 0, {{QUILLO_OVEX_SECTION_COMMAND, record}, {QUILLO_OVEX_SECTION_PROFILE, {}}}});
    const size_t list = QUILLO_OVEX_DEVICE_TABLE_BYTE + 8;
    const u32 command = Bytes32(segment, list);
    // The command section's data starts at byte 16 and the parameters 4 bytes later, so the second
    // list entry now points at command + 20, inside the first section.
    Put32(segment, list + 4, command + 20);
    // Cuts off the separate profile section that Segment() appended. The segment now ends with the
    // 22-byte record at command + 38, just past the inner header, which ends at command + 36.
    segment.resize(command + QUILLO_OVEX_SECTION_HEADER_BYTES + record.size());
    // Without this the test could pass for the wrong reason: the segment has to be well formed
    // before the command runs, so that the later refusal comes from the rewritten size.
    ASSERT_EQ(quillo_check_ovex_profile(hw(), segment.data(), (u32)segment.size(), 5, FALSE),
              QUILLO_STATUS_OK);

    EXPECT_EQ(quillo_apply_ovex_profile(hw(), segment.data(), (u32)segment.size(), 5),
              QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(CommandsOf(0x0902).size(), 1u);
    EXPECT_TRUE(CommandsOf(QUILLO_AQC_WRITE_PROFILE).empty()) << "nothing read past the segment";
    EXPECT_EQ(Bytes32(segment, command + 20 + 12), 2000u) << "the answer came back into the record";
    EXPECT_TRUE(Said(Messages(), "Malformed Ovex profile segment"));
}

TEST_F(QuilloOvex, ProfileSectionsAreWrittenWhole) {
    // Makes the firmware answer the profile write with an error, so the walk ends at the first
    // section and its number can be read from the message.
    StartWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0x0270\naq_fault_retval = 5");
    std::vector<u8> segment = Segment(
        {{}, 0, {{QUILLO_OVEX_SECTION_PROFILE, std::vector<u8>(600, 1)}, {QUILLO_OVEX_SECTION_PROFILE, {}}}});
    EXPECT_EQ(quillo_apply_ovex_profile(hw(), segment.data(), (u32)segment.size(), 0x1234),
              QUILLO_STATUS_AQ_ERROR);
    ASSERT_EQ(Commands().size(), 1u) << "the first failure ends the walk";
    EXPECT_EQ(Commands()[0].opcode, QUILLO_AQC_WRITE_PROFILE);
    // 600 data bytes and the 16-byte section header, which is sent along with them. At more than
    // 512 bytes the flags are 0x3600, as for a large command record.
    EXPECT_EQ(Commands()[0].dataLength, 616u);
    EXPECT_EQ(Commands()[0].flags, 0x3600);
    // The track id travels in descriptor bytes 20 to 23, the second parameter word; the message
    // below prints the same value in decimal, 4660.
    EXPECT_EQ(quillotest::Get32(Commands()[0], 20), 0x1234u);
    EXPECT_TRUE(Said(Messages(), "Failed to write profile: section 0, offset 0, info 4660"));
}

TEST_F(QuilloOvex, RollBackFromTheLastSection) {
    StartWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0x0270\naq_fault_retval = 5");
    // Three roll-back sections of different sizes with another kind between them.
    std::vector<u8> segment = Segment({{},
                                       0,
                                       {{QUILLO_OVEX_SECTION_ROLLBACK, std::vector<u8>(8, 0)},
                                        {0x0042, {}},
                                        {QUILLO_OVEX_SECTION_ROLLBACK, std::vector<u8>(24, 0)},
                                        {QUILLO_OVEX_SECTION_ROLLBACK, std::vector<u8>(40, 0)}}});
    // With the write failing, the single command sent shows where the walk starts. It is the
    // 40-byte section, 56 bytes with its header, and its number 3 counts the section of another
    // kind as well.
    EXPECT_EQ(quillo_undo_ovex_profile(hw(), segment.data(), (u32)segment.size(), 7), QUILLO_STATUS_AQ_ERROR);
    ASSERT_EQ(Commands().size(), 1u);
    EXPECT_EQ(Commands()[0].dataLength, 56u) << "the last section first";
    EXPECT_TRUE(Said(Messages(), "Failed to write profile: section 3, offset 0, info 7"));
}

TEST_F(QuilloOvex, ApplyAndRollBackOnTheFirmware) {
    StartWithQueue();
    std::vector<u8> original = Segment({{},
                                        0,
                                        {{QUILLO_OVEX_SECTION_PROFILE, std::vector<u8>(8, 1)},
                                         {QUILLO_OVEX_SECTION_COMMAND, Record(0x0302, 0, 0, 4)},
                                         {QUILLO_OVEX_SECTION_PROFILE, std::vector<u8>(24, 2)}}});
    ASSERT_EQ(quillo_apply_ovex_profile(hw(), original.data(), (u32)original.size(), 0x51), QUILLO_STATUS_OK);
    ASSERT_EQ(CommandsOf(0x0302).size(), 1u);
    // A reference to the model's own list, so the sections written by the roll-back further down
    // appear in it too, after these two. The command section between them does not count as a
    // written section.
    const auto& written = Model().profileSections();
    ASSERT_EQ(written.size(), 2u);
    // Sizes include the 16-byte header: 8 + 16 here and 24 + 16 for the next.
    EXPECT_EQ(written[0].bytes.size(), 24u);
    EXPECT_EQ(written[1].bytes.size(), 40u);
    EXPECT_EQ(written[1].trackId, 0x51u);
    EXPECT_EQ(written[1].type, QUILLO_OVEX_SECTION_PROFILE);

    // Every roll-back section, from the last to the first.
    std::vector<u8> rollback = Segment({{},
                                        0,
                                        {{QUILLO_OVEX_SECTION_ROLLBACK, std::vector<u8>(8, 0)},
                                         {0x0042, {}},
                                         {QUILLO_OVEX_SECTION_ROLLBACK, std::vector<u8>(24, 0)},
                                         {QUILLO_OVEX_SECTION_ROLLBACK, std::vector<u8>(40, 0)}}});
    ASSERT_EQ(quillo_undo_ovex_profile(hw(), rollback.data(), (u32)rollback.size(), 0x51), QUILLO_STATUS_OK);
    // Two from the apply and three from the roll-back, whose sizes then fall from 56 to 24 because
    // the walk runs backwards. The section of kind 0x0042 is passed over.
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written[2].bytes.size(), 56u);
    EXPECT_EQ(written[3].bytes.size(), 40u);
    EXPECT_EQ(written[4].bytes.size(), 24u);
    EXPECT_EQ(written[4].type, QUILLO_OVEX_SECTION_ROLLBACK);

    // The profile registered, and read back from the firmware's list.
    u8 record[QUILLO_APPLIED_PROFILE_BYTES] = {};
    ASSERT_EQ(quillo_register_applied_profile(hw(), original.data(), (u32)original.size(), record, 0x51),
              QUILLO_STATUS_OK);
    ASSERT_EQ(Model().appliedProfiles().size(), 1u);
    EXPECT_EQ(Model().appliedProfiles()[0].trackId, 0x51u);
    EXPECT_EQ(Model().appliedProfiles()[0].version, 0x01020304u);
    // Room for the 4-byte count and one 48-byte entry. An entry begins with the track id and has
    // the name at its byte 16.
    std::vector<u8> list(4 + 48, 0);
    ASSERT_EQ(quillo_aq_read_applied_profiles(hw(), list.data(), (u16)list.size(), 0, NULL),
              QUILLO_STATUS_OK);
    EXPECT_EQ(Bytes32(list, 0), 1u);
    EXPECT_EQ(Bytes32(list, 4), 0x51u);
    EXPECT_EQ(std::memcmp(&list[4 + 16], "test profile", 12), 0);
}

TEST_F(QuilloOvex, AppliedProfileRecord) {
    StartWithQueue();
    const std::vector<u8> segment = Segment({});
    // The fill makes bytes that the call does not write recognisable.
    std::vector<u8> record(QUILLO_APPLIED_PROFILE_BYTES, 0xCC);
    (void)quillo_register_applied_profile(hw(), segment.data(), (u32)segment.size(), record.data(), 0xABCD);
    EXPECT_EQ(record[0] | record[1] << 8, 1);
    EXPECT_EQ(record[2] | record[3] << 8, 64);
    EXPECT_EQ(Bytes32(record, 4), 16u);
    EXPECT_EQ(Bytes32(record, 8), 16u);
    // 48 is the size of what follows the first 16 bytes, and 16 + 48 gives the 64 found at byte 2
    // and sent as the data length.
    EXPECT_EQ(Bytes32(record, 12), 48u);
    EXPECT_EQ(Bytes32(record, 16), 0xABCDu);
    EXPECT_EQ(Bytes32(record, 20), 0x01020304u);
    EXPECT_EQ(record[24], 1);
    for (size_t i = 25; i < 32; i++) {
        EXPECT_EQ(record[i], 0xCC) << "left as the caller had it: " << i;
    }
    // The whole 32-byte name field is copied, zero fill included, and takes up bytes 32 to 63, the
    // rest of the record.
    EXPECT_EQ(std::memcmp(&record[32], &segment[QUILLO_OVEX_SEGMENT_NAME_BYTE], 32), 0);
    ASSERT_EQ(Commands().size(), 1u);
    EXPECT_EQ(Commands()[0].opcode, QUILLO_AQC_WRITE_PROFILE);
    EXPECT_EQ(Commands()[0].dataLength, 64u);
    EXPECT_EQ(quillotest::Get32(Commands()[0], 20), 0xABCDu);
    // A segment too short to hold the name is refused.
    EXPECT_EQ(quillo_register_applied_profile(hw(), segment.data(), 79, record.data(), 1),
              QUILLO_STATUS_BAD_PARAMETER);
}

TEST_F(QuilloOvex, LocatingSegmentsAndSections) {
    // A package: two segments, the second a profile.
    std::vector<u8> package(8 + 8 + 4, 0);
    // The number of segments is at byte 4 of the package and their offsets follow from byte 8. The
    // first segment is nothing but its 4-byte type, 5, at byte 16.
    Put32(package, 4, 2);
    Put32(package, 8, 16);
    // Must come before the insert: the size is still 20 here, which is where the profile segment
    // will start.
    Put32(package, 12, (u32)package.size());
    Put32(package, 16, 5);
    const std::vector<u8> profile = Segment({{}, 0, {{0x0042, {}}, {QUILLO_OVEX_SECTION_PROFILE, {9}}}});
    package.insert(package.end(), profile.begin(), profile.end());
    const u32 length = (u32)package.size();
    EXPECT_EQ(quillo_locate_package_segment(5, package.data(), length), package.data() + 16);
    u8* found = quillo_locate_package_segment(QUILLO_SEGMENT_TYPE_PROFILE, package.data(), length);
    ASSERT_EQ(found, package.data() + 20);
    EXPECT_EQ(quillo_locate_package_segment(99, package.data(), length), nullptr);
    // A segment offset past the package ends the search.
    std::vector<u8> cut = package;
    // An offset equal to the length leaves no room even for the segment's type.
    Put32(cut, 8, length);
    EXPECT_EQ(quillo_locate_package_segment(5, cut.data(), length), nullptr);

    // The length passed is that of the segment, not of the package, because section offsets count
    // from the segment's start.
    u8* section = quillo_locate_profile_section(QUILLO_OVEX_SECTION_PROFILE, found, (u32)profile.size());
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section[16], 9);
    EXPECT_EQ(quillo_locate_profile_section(QUILLO_OVEX_SECTION_ROLLBACK, found, (u32)profile.size()),
              nullptr);
    // Another segment type holds no profile sections.
    found[0] = 16;
    // The line above overwrote the low byte of the segment's type inside the package. The section
    // that was found a moment ago is still there, but the type is looked at first.
    EXPECT_EQ(quillo_locate_profile_section(QUILLO_OVEX_SECTION_PROFILE, found, (u32)profile.size()),
              nullptr);
}

TEST_F(QuilloOvex, PacketTypeTable) {
    Start();
    ASSERT_NE(hw(), nullptr);
    // The return value is the number of rows, not a verdict: the spoiled table below gives the
    // same count, so a wrong row shows only in the messages.
    EXPECT_EQ(quillo_internally_validate_ptype_table(hw()), QUILLO_PTYPE_COUNT);
    const std::vector<std::string> said = Messages();
    EXPECT_TRUE(Said(said, "quillo_internally_validate_ptype_table: Table size:  0x100"));
    EXPECT_FALSE(Said(said, "contains ptype"));

    // A row that describes another packet type is named.
    std::vector<u32> table(quillo_packet_type_table, quillo_packet_type_table + QUILLO_PTYPE_COUNT);
    // Only the index bits are replaced and the layer fields stay, so the row differs from a good
    // one in nothing but the packet type it names.
    table[0x30] = (table[0x30] & ~QUILLO_PTYPE_INDEX_MASK) | 0x31;
    EXPECT_EQ(quillo_check_ptype_rows(table.data(), (u32)table.size()), QUILLO_PTYPE_COUNT);
    EXPECT_TRUE(Said(Messages(), "Row 0x30 contains ptype 0x31"));
}

// The table's layer fields: the checksum bits are set exactly for UDP, TCP and SCTP, known rows only.
TEST(QuilloPtypeTable, LayerFields) {
    struct Case {
        u32 ptype;
        u32 outer;
        u32 tunnel;
        u32 inner;
        u32 protocol;
    };
    const u32 v4 = QUILLO_PTYPE_OUTER_IPV4_FIRST;
    const u32 v6 = QUILLO_PTYPE_OUTER_IPV6_FIRST;
    // The last term of each sum is the packet's place in its group, the same with and without a
    // tunnel: 2 is UDP, 4 is TCP. The terms before it skip the rows ahead of that group.
    for (const Case& c : {Case{v4 + 2, QUILLO_PTYPE_IPV4, 0, 0, QUILLO_PTYPE_UDP},
                          Case{v4 + 4, QUILLO_PTYPE_IPV4, 0, 0, QUILLO_PTYPE_TCP},
                          Case{v6 + 5, QUILLO_PTYPE_IPV6, 0, 0, QUILLO_PTYPE_SCTP},
                          Case{v6 + 6, QUILLO_PTYPE_IPV6, 0, 0, QUILLO_PTYPE_ICMP},
                          Case{v4 + 7 + 7 + 4, QUILLO_PTYPE_IPV4, QUILLO_PTYPE_TUNNEL_IP, QUILLO_PTYPE_IPV6,
                               QUILLO_PTYPE_TCP},
                          Case{v6 + 21 + 15 + 1 + 2, QUILLO_PTYPE_IPV6, QUILLO_PTYPE_TUNNEL_GRE_MAC,
                               QUILLO_PTYPE_IPV4, QUILLO_PTYPE_UDP}}) {
        SCOPED_TRACE(c.ptype);
        const u32 entry = quillo_packet_type_table[c.ptype];
        EXPECT_EQ(entry & QUILLO_PTYPE_INDEX_MASK, c.ptype);
        EXPECT_NE(entry & QUILLO_PTYPE_KNOWN, 0u);
        // The shift binds tighter than the mask, so this reads as (entry >> shift) & 3. The IP
        // fields are two bits wide and the tunnel field three.
        EXPECT_EQ(entry >> QUILLO_PTYPE_OUTER_IP_SHIFT & 3, c.outer);
        EXPECT_EQ(entry >> QUILLO_PTYPE_TUNNEL_SHIFT & 7, c.tunnel);
        EXPECT_EQ(entry >> QUILLO_PTYPE_INNER_IP_SHIFT & 3, c.inner);
        EXPECT_EQ(entry >> QUILLO_PTYPE_PROTOCOL_SHIFT & QUILLO_PTYPE_PROTOCOL_MASK, c.protocol);
    }
    u32 checksummed = 0;
    for (u32 i = 0; i < QUILLO_PTYPE_COUNT; i++) {
        const u32 entry = quillo_packet_type_table[i];
        // Ties the stored table to the function that computes a row. It stops the test at the
        // first difference, since the checks below would then say little.
        ASSERT_EQ(entry, quillo_ptype_entry(i));
        const u32 protocol = entry >> QUILLO_PTYPE_PROTOCOL_SHIFT & QUILLO_PTYPE_PROTOCOL_MASK;
        const bool covered =
            protocol == QUILLO_PTYPE_UDP || protocol == QUILLO_PTYPE_TCP || protocol == QUILLO_PTYPE_SCTP;
        // Checked in both directions: a covered protocol must have a checksum bit set, and any
        // other row must have none.
        EXPECT_EQ((entry & QUILLO_PTYPE_CHECKSUM_MASK) != 0, covered) << i;
        if ((entry & QUILLO_PTYPE_KNOWN) == 0) {
            EXPECT_EQ(entry, i) << "an unused row carries only its index";
        }
        checksummed += covered ? 1 : 0;
    }
    // Per outer IP: 3 plain rows, and 3 in each of the 8 inner groups.
    EXPECT_EQ(checksummed, 2u * (3u + 8u * 3u));
}

} // namespace
