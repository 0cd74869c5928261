// Flash-part identification against pin-level serial parts and a parallel part: JEDEC and legacy
// read-id, binding, lifting block protection and the parallel autoselect sizes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flash_parts_fixture.h"

namespace {

using flashtest::FlashPartsTest;

using Bytes = std::vector<u8>;

// One part's answer to 0x9F and what must come of it. The id is not always the first two answer
// bytes: a family row can be refined, as when 20 20 11 gives 0x20FD. A zero chipSize marks a miss,
// except for 0xC220.
struct JedecCase {
    std::array<u8, 3> answer;
    u16 id;
    const char* name;
    u32 chipSize;
};

// Each answer is checked twice, first through the read function alone and then, for a hit, through
// the whole identification, which must bind the same id, name and size.
TEST_F(FlashPartsTest, JedecIdentificationBindsTheRowWithTheDetectedSize) {
    // The first two bytes make the id, high byte first, and the third is the capacity, usually a
    // power of two: 0x16 is 22, so 1 << 22 gives 0x400000. For the Atmel 25FS row 0x02 x 0x20000
    // gives 0x40000 instead.
    const JedecCase cases[] = {
        {{0x20, 0x20, 0x11}, 0x20FD, "Numonyx M25P10", 0x20000}, // family row refined by capacity
        {{0x20, 0x20, 0x10}, 0x20FC, "Numonyx M25P05", 0x10000},
        {{0x20, 0x20, 0x14}, 0x20FE, "Numonyx M25P", 0x100000}, // refined row without a size
        {{0x20, 0x20, 0x18}, 0x2020, "Numonyx M25P Family", 0x1000000},
        {{0x20, 0x80, 0x15}, 0x20FB, "Numonyx M25PE16", 0x200000},
        {{0x20, 0x80, 0x14}, 0x2080, "Numonyx M25PE Family", 0x100000},
        {{0xEF, 0x40, 0x16}, 0xEF40, "Winbond W25Q Family", 0x400000}, // 1 << capacity
        {{0x1F, 0x66, 0x02}, 0x1F66, "Atmel 25FS Family", 0x40000},    // capacity x 128 KiB
        {{0x0A, 0xD0, 0x13}, 0x0AD0, "Generic JEDEC Flash", 0},        // (miss: not bound)
        {{0x1F, 0x65, 0x7F}, 0x1F65, "Atmel 25F512", 0x10000},         // the row's size wins
        // A row's size is one member's: the part's capacity byte says which it is.
        {{0x20, 0xBB, 0x15}, 0x20BB, "Numonyx N25Q064A", 0x200000},
        {{0x20, 0xBB, 0x18}, 0x20BB, "Numonyx N25Q064A", 0x1000000},
        {{0x20, 0xBB, 0xFF}, 0x20BB, "Numonyx N25Q064A", 0x800000}, // no size named: the row's
        {{0x20, 0xBB, 0x02}, 0x20BB, "Numonyx N25Q064A", 0x800000}, // smaller than any part: the row's
        {{0xC2, 0x20, 0x40}, 0xC220, "MX 25L Family", 0},              // capacity beyond 32 bits
    };
    for (const JedecCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cycles, clocks and hook counts below are absolute numbers, so each case needs a part
        // without a record of the case before it.
        spi_ = flashtest::SpiPart{};
        spi_.jedec = c.answer;
        // The previous case left this at 1; without the reset the later check for 1 would pass
        // even if nothing was bound.
        adapter_->FlashInfo.PartBound = 0;
        // No case expects 0xDEAD, so a hit that forgets to store the size is caught.
        u32 size = 0xDEAD;
        u16 id = 0;
        HWA_FLASH_PART* part = nullptr;
        // 0xC220 is a hit with size 0: its capacity byte 0x40 would mean a shift by 64, which no
        // 32-bit size can hold.
        const bool known = c.chipSize != 0 || c.id == 0xC220;
        EXPECT_EQ(_HwaSerialFlashReadJedecId(handle_, &size, &id, &part), known ? TRUE : FALSE);
        // A miss hands out the generic row, not a null pointer, so the name can be compared in
        // both cases.
        ASSERT_NE(part, nullptr);
        EXPECT_STREQ(part->Name, c.name);
        // On a miss the id read from the part is replaced by the generic one: 0x0AD0 comes back as
        // 0xFDFD.
        EXPECT_EQ(id, known ? c.id : 0xFDFD);
        if (known) {
            EXPECT_EQ(size, c.chipSize);
        }
        // One command: 0x9F, then three answer bytes in 23 further clocks.
        ASSERT_EQ(spi_.cycles.size(), 1u);
        EXPECT_EQ(spi_.cycles[0][0], 0x9F);
        // The 24 answer bits take 23 clocks because one bit is sampled without a clock of its own,
        // which makes 31 in total. The legacy id word follows the same rule with 15 clocks for 16
        // bits.
        EXPECT_EQ(spi_.clocks[0], 8 + 23);
        EXPECT_EQ(spi_.preHooks, 1);
        EXPECT_EQ(spi_.postHooks, 1);
        EXPECT_EQ(spi_.selectsWithoutHold, 0);

        if (known) {
            // Only the cycles are cleared, so the count below covers the identification alone and
            // not the direct read above.
            spi_.cycles.clear();
            ASSERT_EQ(_HwaIdentifySerialFlash(handle_), 0u);
            const HWA_FLASH_INFO& flash = adapter_->FlashInfo;
            EXPECT_EQ(flash.PartBound, 1);
            EXPECT_EQ(flash.FlashId, c.id);
            EXPECT_EQ(flash.ChipSize, c.chipSize);
            // The bound copy carries the detected size even where the row has another: the
            // N25Q064A row says 0x800000, but capacity 0x15 binds 0x200000.
            EXPECT_EQ(flash.BoundPart.Size, c.chipSize);
            EXPECT_STREQ(flash.BoundPart.Name, c.name);
            EXPECT_EQ(spi_.cycles.size(), 1u) << "a JEDEC match needs no legacy command";
        }
    }
}

TEST_F(FlashPartsTest, BindingCopiesTheRowAndLeavesTheTableAlone) {
    spi_.jedec = {0xEF, 0x40, 0x16};
    ASSERT_EQ(_HwaIdentifySerialFlash(handle_), 0u);
    const HWA_FLASH_PART& bound = adapter_->FlashInfo.BoundPart;
    EXPECT_EQ(bound.Id, 0xEF40);
    EXPECT_EQ(bound.SmallSector, 0x1000u);
    EXPECT_EQ(bound.LargeSector, 0x10000u);
    EXPECT_EQ(bound.Strategy, 0u);
    const u8 opcodes[] = {bound.ChipEraseOpcode, bound.SmallEraseOpcode, bound.LargeEraseOpcode,
                          bound.ReadOpcode, bound.ProgramOpcode};
    EXPECT_EQ(Bytes(opcodes, opcodes + 5), (Bytes{0xC7, 0x20, 0xD8, 0x03, 0x02}));
    EXPECT_EQ(bound.WriteEnable, 0x0006);
    // The table row keeps its own size (0: taken from the capacity byte).
    u16 id = 0xEF40;
    // The lookup takes the id by pointer because it rewrites it on a miss, so a variable is needed
    // even for a known id.
    HWA_FLASH_PART* row = nullptr;
    ASSERT_TRUE(_HwaFindFlashPart(&id, &row));
    // Binding detected 0x400000 from capacity 0x16. Written through to the row, that size would
    // stay in a table that later lookups share.
    EXPECT_EQ(row->Size, 0u);
}

// The words the part answers to 0x90, 0xAB and 0x15, then the id, name and size that must be
// bound.
struct LegacyCase {
    const char* what;
    u16 id90, idAB, id15;
    u16 id;
    const char* name;
    u32 size;
    std::vector<u8> opcodes; // the commands sent after 0x9F
};

// The JEDEC answer is left at the fresh part's default, which matches no row, so identification
// has to go on to the legacy commands.
TEST_F(FlashPartsTest, LegacyCommandsAreTriedInTurnUntilOneAnswersATableId) {
    // 0x0000 and 0x1234 must fall through to the next command just as 0xFFFF does, since only a
    // table id ends the search. The W25Q row gets size 0: its row names none and a legacy id word
    // brings no capacity byte.
    const LegacyCase cases[] = {
        {"0x90", 0xBF49, 0xFFFF, 0xFFFF, 0xBF49, "SST 25VF010", 0x20000, {0x90}},
        {"0xAB", 0xFFFF, 0x1F65, 0xFFFF, 0x1F65, "Atmel 25F512", 0x10000, {0x90, 0xAB}},
        {"0xAB family row", 0x0000, 0xEF40, 0xFFFF, 0xEF40, "Winbond W25Q Family", 0, {0x90, 0xAB}},
        {"0x15", 0x1234, 0xFFFF, 0x9D7C, 0x9D7C, "PMC 25LV010", 0x20000, {0x90, 0xAB, 0x15}},
    };
    for (const LegacyCase& c : cases) {
        SCOPED_TRACE(c.what);
        spi_ = flashtest::SpiPart{};
        spi_.id90 = c.id90;
        spi_.idAB = c.idAB;
        spi_.id15 = c.id15;
        adapter_->FlashInfo.PartBound = 0;
        ASSERT_EQ(_HwaIdentifySerialFlash(handle_), 0u);
        const HWA_FLASH_INFO& flash = adapter_->FlashInfo;
        EXPECT_EQ(flash.PartBound, 1);
        EXPECT_EQ(flash.FlashId, c.id);
        EXPECT_EQ(flash.ChipSize, c.size);
        EXPECT_STREQ(flash.BoundPart.Name, c.name);

        // The extra cycle is the 0x9F attempt that comes first, which is also why the loop below
        // reads from index i + 1.
        ASSERT_EQ(spi_.cycles.size(), c.opcodes.size() + 1);
        for (std::size_t i = 0; i < c.opcodes.size(); i++) {
            const Bytes& cycle = spi_.cycles[i + 1];
            // 0x90 and 0xAB are followed by three zero bytes before the part answers, while 0x15
            // is sent alone.
            const Bytes expected = c.opcodes[i] == 0x15 ? Bytes{0x15} : Bytes{c.opcodes[i], 0, 0, 0};
            // Only the leading command bytes are compared, so anything recorded while the answer
            // is clocked out does not matter.
            EXPECT_EQ(Bytes(cycle.begin(), cycle.begin() + (long)expected.size()), expected);
            // Four command bytes give 4 x 8 + 15 = 47 clocks, the single 0x15 gives 23.
            EXPECT_EQ(spi_.clocks[i + 1], (int)expected.size() * 8 + 15) << "the id word takes 15 clocks";
        }
        // Each identification step takes and gives back the family's arbitration exactly once.
        EXPECT_EQ(spi_.preHooks, 2);
        // The legacy commands share one hold: the 0x15 case sends four commands in all and still
        // counts two, one for the JEDEC read and one for the legacy read.
        EXPECT_EQ(spi_.postHooks, 2);
        EXPECT_EQ(spi_.selectsWithoutHold, 0);
    }
}

TEST_F(FlashPartsTest, APartThatAnswersNothingIsNotBound) {
    HWA_FLASH_INFO& flash = adapter_->FlashInfo;
    // Both starting values are tried, because a failed identification must neither set the flag
    // nor clear it.
    for (const u8 bound : {0, 1}) {
        SCOPED_TRACE((int)bound);
        spi_ = flashtest::SpiPart{};
        flash.PartBound = bound;
        // A stale id is planted so that the check for 0xFDFD proves the generic id was really
        // stored.
        flash.FlashId = 0x1234;
        _HwaSetDebugMask(HWA_DEBUG_FLASH);
        (void)DebugBodies();
        EXPECT_EQ(_HwaIdentifySerialFlash(handle_), HWA_FLASH_DOES_NOT_EXIST);
        EXPECT_EQ(flash.FlashId, 0xFDFD);
        EXPECT_EQ(flash.BoundPart.Id, 0xFDFD);
        EXPECT_EQ(flash.PartBound, bound) << "the part-bound flag stays as it was";
        ASSERT_EQ(spi_.cycles.size(), 4u);
        EXPECT_EQ(spi_.cycles[0][0], 0x9F);
        EXPECT_EQ(spi_.cycles[1][0], 0x90);
        EXPECT_EQ(spi_.cycles[2][0], 0xAB);
        EXPECT_EQ(spi_.cycles[3][0], 0x15);
        EXPECT_EQ(spi_.preHooks, spi_.postHooks);
        const std::vector<std::string> lines = DebugBodies();
        // Each of the four commands does its own table lookup, and the silent part reads as 0xffff
        // each time, hence four pairs of messages.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Trying to find FlashID: 0xffff\n"), 4);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Flash ID not found, assuming generic flash\n"), 4);
    }
}

TEST_F(FlashPartsTest, BindingAnUnprotectRowWritesTheStatusRegisterAndWaits) {
    RecordStatusWrites();
    spi_.jedec = {0x1F, 0x43, 0x01}; // "Atmel 25DF021", unprotect 1
    const std::uint64_t start = flashtest::NowNs();
    ASSERT_EQ(_HwaIdentifySerialFlash(handle_), 0u);
    EXPECT_STREQ(adapter_->FlashInfo.BoundPart.Name, "Atmel 25DF021");
    EXPECT_EQ(flashtest::g_statusWrites, 1);
    EXPECT_EQ(flashtest::g_statusUnprotect, TRUE);
    // Measured from the write and not from the start, so a pause placed before the status write
    // would not satisfy it.
    EXPECT_GE(flashtest::NowNs() - flashtest::g_statusWriteNs, 10'000'000u) << "10 ms after the status write";
    EXPECT_GT(flashtest::g_statusWriteNs, start);

    // A row without the flag leaves the status register alone.
    flashtest::g_statusWrites = 0;
    spi_.jedec = {0xEF, 0x40, 0x16};
    ASSERT_EQ(_HwaIdentifySerialFlash(handle_), 0u);
    EXPECT_EQ(flashtest::g_statusWrites, 0);

    // Without the family's operation only the pause remains.
    ops_->WriteStatusRegister = nullptr;
    u16 id = 0xBF41;
    HWA_FLASH_PART* row = nullptr;
    ASSERT_TRUE(_HwaFindFlashPart(&id, &row));
    const std::uint64_t before = flashtest::NowNs();
    // The row is passed in directly, without any command to the part. 0x123000 is no power of two,
    // which shows that the given size is stored as it is and not rounded or taken from the row.
    EXPECT_EQ(_HwaSetFlashPartInfo(handle_, row, 0x123000), 0u);
    EXPECT_GE(flashtest::NowNs() - before, 10'000'000u);
    EXPECT_EQ(adapter_->FlashInfo.ChipSize, 0x123000u);
    EXPECT_EQ(adapter_->FlashInfo.BoundPart.Size, 0x123000u);
    EXPECT_EQ(adapter_->FlashInfo.FlashId, 0xBF41);
}

// Null pointers and bad handles must be turned down before the part is selected or its arbitration
// taken; the empty cycle list and the zero hook count prove it.
TEST_F(FlashPartsTest, BadArgumentsTouchNothing) {
    u32 size = 0;
    u16 id = 0;
    HWA_FLASH_PART* part = nullptr;
    EXPECT_EQ(_HwaIdentifySerialFlash(Foreign()), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaIdentifySerialFlash(nullptr), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_FALSE(_HwaSerialFlashReadJedecId(handle_, nullptr, &id, &part));
    EXPECT_FALSE(_HwaSerialFlashReadJedecId(handle_, &size, nullptr, &part));
    EXPECT_FALSE(_HwaSerialFlashReadJedecId(handle_, &size, &id, nullptr));
    EXPECT_FALSE(_HwaSerialFlashReadJedecId(Foreign(), &size, &id, &part));
    EXPECT_FALSE(_HwaSerialFlashReadLegacyId(handle_, nullptr, &id, &part));
    EXPECT_FALSE(_HwaSerialFlashReadLegacyId(Foreign(), &size, &id, &part));
    // The status tells the two faults apart: 1 for a null output pointer, the invalid-handle
    // status for a bad handle.
    EXPECT_EQ(_HwaSerialFlashReadIdWord(handle_, nullptr), 1u);
    EXPECT_EQ(_HwaSerialFlashReadIdWord(Foreign(), &id), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaSerialFlashSendByte(nullptr, 0x9F), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_TRUE(spi_.cycles.empty());
    EXPECT_EQ(spi_.preHooks, 0);

    u16 known = 0xEF40;
    // A real row is fetched first so that in the next calls exactly one argument is bad.
    ASSERT_TRUE(_HwaFindFlashPart(&known, &part));
    EXPECT_EQ(_HwaSetFlashPartInfo(nullptr, part, 0x1000), 1u);
    EXPECT_EQ(_HwaSetFlashPartInfo(handle_, nullptr, 0x1000), 1u);
    EXPECT_EQ(_HwaSetFlashPartInfo(Foreign(), part, 0x1000), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(adapter_->FlashInfo.PartBound, 0);
    EXPECT_EQ(_HwaGetFlashIdAndSize(handle_, nullptr, &id), 1u);
    EXPECT_EQ(_HwaGetFlashIdAndSize(handle_, &size, nullptr), 1u);
    EXPECT_TRUE(parallel_.calls.empty());
}

// An unknown id is not an error here: the call still returns 0 with the id as read, and size 0 is
// the only sign that the part is not recognized.
TEST_F(FlashPartsTest, ParallelPartsAreSizedByTheirAutoselectId) {
    const struct {
        u16 id;
        u32 size;
    } cases[] = {
        {0x1FDC, 0x8000},   {0x31B9, 0x8000},  {0xBFD4, 0x10000}, {0x2027, 0x10000}, {0x31B4, 0x20000},
        {0x6EB4, 0x20000},  {0x012A, 0x40000}, {0x6EBD, 0x40000}, {0xBFD7, 0x80000}, {0x1F13, 0x80000},
        {0xEF70, 0xFA0000}, {0x1234, 0},       {0xFFFF, 0},
    };
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        parallel_ = flashtest::ParallelPart{};
        parallel_.id = c.id;
        (void)DebugBodies();
        u32 size = 0xDEAD;
        u16 id = 0;
        EXPECT_EQ(_HwaGetFlashIdAndSize(handle_, &size, &id), 0u);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(_HwaGetParallelFlashSize(c.id), c.size);
        EXPECT_FALSE(parallel_.autoselect) << "the part is back in read mode";
        EXPECT_EQ(parallel_.calls, (std::vector<const char*>{"enable", "disable"}));
        const std::vector<std::string> lines = DebugBodies();
        char unknown[64];
        std::snprintf(unknown, sizeof(unknown), "Flash ID 0x%04x not recognized\n", c.id);
        // Two messages for an unknown id, since both the identification and the direct size lookup
        // above report it.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), unknown), c.size == 0 ? 2 : 0);
    }
}

} // namespace
