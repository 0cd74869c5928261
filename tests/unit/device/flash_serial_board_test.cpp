// The bit-banged serial flash layer against the simulated SPI NOR part: identification through both
// pin maps, status-register writes, the erase loops and their time-outs, page and SST programming,
// and the image dispatcher with its mapped-window route.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "flash_board_fixture.h"
#include "hwastatus.h"

namespace {

using flashboardtest::FlashBoardTest;
using hwasim::common::SpiNorConfig;

// The copy is a plain vector, so a failed comparison prints both byte lists. Nothing checks the
// range: offset plus length has to stay inside the memory span.
std::vector<std::uint8_t> BytesAt(std::span<const std::uint8_t> memory, u32 offset, u32 length) {
    return std::vector<std::uint8_t>(memory.begin() + offset, memory.begin() + offset + length);
}

// Each case gives the simulated part a set of answers and one of two pin maps, runs the
// identification and compares the id, the bound row, the size and the status. The pin map changes
// between cases because the same bit-banged exchange has to work both with one shared register and
// with separate control and data registers.
TEST_F(FlashBoardTest, IdentificationBindsTheRowTheAnswersName) {
    struct Case {
        const char* what;
        // An empty optional means the part gives no answer to that identification command.
        std::optional<std::array<std::uint8_t, 3>> jedec;
        std::optional<u16> idAB;
        bool splitPins;
        HWA_STATUS status;
        u16 id;
        u32 chipSize;
        const char* name;
    };
    // The size comes from the third answer byte in two ways. For the M25P10 and W25Q rows it is a
    // power of two: 0x11 gives 1 << 17 = 0x20000 and 0x16 gives 1 << 22 = 0x400000. For the Atmel
    // 25FS row it is a multiple: 2 * 0x20000 = 0x40000. In the legacy case the bytes 0x12 0x34
    // bind no row, and the 0xAB answer decides instead.
    const Case cases[] = {
        {"M25P10 by capacity", std::array<std::uint8_t, 3>{0x20, 0x20, 0x11}, {}, false, 0, 0x20FD, 0x20000,
         "Numonyx M25P10"},
        {"W25Q family, size from capacity", std::array<std::uint8_t, 3>{0xEF, 0x40, 0x16}, {}, true, 0, 0xEF40,
         0x400000, "Winbond W25Q Family"},
        {"Atmel 25FS, 0x20000 per capacity step", std::array<std::uint8_t, 3>{0x1F, 0x66, 0x02}, {}, false, 0,
         0x1F66, 0x40000, "Atmel 25FS Family"},
        {"legacy 0xAB answer", std::array<std::uint8_t, 3>{0x12, 0x34, 0x10}, u16{0x9D7C}, true, 0, 0x9D7C, 0x20000,
         "PMC 25LV010"},
        {"nothing answers", {}, {}, false, HWA_FLASH_DOES_NOT_EXIST, 0xFDFD, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpiNorConfig config;
        config.jedecId = c.jedec;
        config.idAB = c.idAB;
        board_->useSerialPart(config, 0x1000);
        HWA_FLASH_INFO& flash = adapter_->FlashInfo;
        // The adapter lives across all cases, so the previous result has to be cleared. Otherwise
        // a bound row left from the case before could satisfy the checks, and the last case could
        // not show that a failed identification leaves the part unbound.
        flash.PartBound = 0;
        flash.ChipSize = 0;
        // Clock and chip select sit in register 0x18 here, while both data lines sit in register
        // 0. DataInShift has to agree with DataInBit: 0x40000 is 1 << 18.
        if (c.splitPins) {
            flash.ControlRegister = 0x18;
            flash.ClockBit = 0x40;
            flash.ChipSelectBit = 0x80;
            flash.DataRegister = 0x0;
            flash.DataOutBit = 0x80000;
            flash.DataInBit = 0x40000;
            flash.DataInShift = 18;
        } else {
            // All four lines share register 0x1C, so a change to one line must keep the others as
            // they are. DataInBit 0x8 is 1 << 3, which gives the shift of 3.
            flash.ControlRegister = flash.DataRegister = 0x1C;
            flash.ClockBit = 0x1;
            flash.ChipSelectBit = 0x2;
            flash.DataOutBit = 0x4;
            flash.DataInBit = 0x8;
            flash.DataInShift = 3;
        }
        EXPECT_EQ(_HwaIdentifySerialFlash(handle_), c.status);
        EXPECT_EQ(flash.FlashId, c.id);
        EXPECT_EQ(flash.PartBound, c.name != nullptr ? 1 : 0);
        // The size and the name are compared only after a successful bind; the case without an
        // answer has neither.
        if (c.name != nullptr) {
            EXPECT_EQ(flash.ChipSize, c.chipSize);
            EXPECT_STREQ(flash.BoundPart.Name, c.name);
        }
    }
}

// Identification itself clears the protection: no separate unprotect call is made here. The test
// checks the resulting status, the time allowed for it and the exact command that opens the status
// register for writing.
TEST_F(FlashBoardTest, BindingAnUnprotectRowLiftsTheProtectionOfThePart) {
    struct Case {
        u16 id;
        std::vector<std::uint8_t> firstOpcodes; // before the status write
    };
    // Row 6 takes a write enable; an SST part takes the enable-write-status-register command.
    for (const Case& c : {Case{0x1F43, {0x06}}, Case{0xBF41, {0x50}}}) {
        SCOPED_TRACE(c.id);
        SpiNorConfig config;
        // The first two answer bytes are the id, high byte first, so 0x1F43 is sent as 0x1F 0x43.
        config.jedecId = std::array<std::uint8_t, 3>{(std::uint8_t)(c.id >> 8), (std::uint8_t)c.id, 0x12};
        // 0x1C sets bits 2 to 4, which lie inside the 0x3C mask checked below, so the part starts
        // out protected.
        config.statusAtPowerOn = 0x1C;
        auto& part = board_->useSerialPart(config, 0x1000);
        const std::uint64_t before = flashboardtest::NowNs();
        ASSERT_EQ(_HwaIdentifySerialFlash(handle_), 0u);
        EXPECT_EQ(part.statusWrites, std::vector<std::uint8_t>{0x02});
        EXPECT_EQ(part.status() & 0x3C, 0);
        // The identification has to let at least 10 ms pass, counted in nanoseconds, so that the
        // status write can finish before the part is used.
        EXPECT_GE(flashboardtest::NowNs() - before, 10'000'000u);
        // The command before the status write.
        const auto& commands = part.commands();
        // Looks for the first write-status command, opcode 0x01. The test for an empty command
        // comes first because bytes[0] must not be read from an empty vector.
        const auto wrsr = std::find_if(commands.begin(), commands.end(),
                                       [](const auto& k) { return !k.bytes.empty() && k.bytes[0] == 0x01; });
        // Both asserts have to hold before the lines below: std::prev needs an element in front of
        // the match, and the match itself is dereferenced.
        ASSERT_NE(wrsr, commands.begin());
        ASSERT_NE(wrsr, commands.end());
        EXPECT_EQ(std::prev(wrsr)->bytes, c.firstOpcodes);
        EXPECT_EQ(wrsr->bytes, (std::vector<std::uint8_t>{0x01, 0x02}));
        // A protected part now takes a write.
        std::vector<u8> data{0x12, 0x34};
        // Programming two bytes at 0x10 shows the effect on the array and not just in the status
        // register.
        EXPECT_EQ(_HwaAtmelSerialFlashWriteImage(handle_, data.data(), 2, 0x10, nullptr), 0u);
        EXPECT_EQ(BytesAt(part.memory(), 0x10, 2), (std::vector<std::uint8_t>{0x12, 0x34}));
    }
}

// A length above the small sector size takes the large erase command, a shorter one the small
// command. The part is filled with zeros first, so the number of 0xFF bytes is the number of bytes
// erased.
TEST_F(FlashBoardTest, SectorEraseOpcodeFollowsTheLength) {
    auto& part = BindSerialPart(0x1F45, 0x20000); // small 0x1000 (0x20), large 0x10000 (0xD8)
    std::fill(part.memory().begin(), part.memory().end(), 0x00);
    ASSERT_EQ(_HwaSerialFlashEraseForLength(handle_, 0x2000), 0u);
    ASSERT_EQ(CommandsOf(part, 0xD8).size(), 1u);
    EXPECT_EQ(CommandsOf(part, 0x20).size(), 0u);
    // One large command erases the full 64 KB although only 0x2000 bytes were asked for, so a
    // caller loses whatever else the unit holds.
    EXPECT_EQ(std::count(part.memory().begin(), part.memory().end(), 0xFF), 0x10000);
    // The command log keeps growing until it is cleared; without this the large erase from above
    // would be counted again.
    part.clearCommands();
    ASSERT_EQ(_HwaSerialFlashEraseForLength(handle_, 0x800), 0u);
    EXPECT_EQ(CommandsOf(part, 0x20).size(), 1u);
    EXPECT_EQ(CommandsOf(part, 0xD8).size(), 0u);

    // A region erase covers every sector the region touches, from an unaligned offset on.
    std::fill(part.memory().begin(), part.memory().end(), 0x00);
    part.clearCommands();
    // The range 0x1800 to 0x27FF touches the sectors at 0x1000 and 0x2000. The start is rounded
    // down, and the end decides how many sectors follow. Each command is the opcode and a 24-bit
    // address, high byte first.
    ASSERT_EQ(_HwaSerialFlashEraseRegion(handle_, 0x1800, 0x1000), 0u);
    const auto erases = CommandsOf(part, 0x20);
    ASSERT_EQ(erases.size(), 2u);
    EXPECT_EQ(erases[0].bytes, (std::vector<std::uint8_t>{0x20, 0x00, 0x10, 0x00}));
    EXPECT_EQ(erases[1].bytes, (std::vector<std::uint8_t>{0x20, 0x00, 0x20, 0x00}));
    // The bytes on either side of the two sectors keep their zeros, which shows that rounding does
    // not reach a sector too far.
    EXPECT_EQ(part.memory()[0x0FFF], 0x00);
    EXPECT_EQ(part.memory()[0x1000], 0xFF);
    EXPECT_EQ(part.memory()[0x27FF], 0xFF);
    EXPECT_EQ(part.memory()[0x3000], 0x00);

    // Nothing to erase: the time-out status and no command.
    part.clearCommands();
    EXPECT_EQ(_HwaSerialFlashEraseRegion(handle_, 0x1000, 0), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(part.commands().empty());
}

TEST_F(FlashBoardTest, ALargeUnitOf0x1000AStillErasesEveryByteOfTheLength) {
    // The steps do not drift past the 64 KB unit the command erases: a length that ends just past a unit
    // is erased to its last byte.
    auto& sst = BindSerialPart(0xBF41, 0x200000);
    std::fill(sst.memory().begin(), sst.memory().end(), 0x00);
    // 0x10004 is four bytes more than one 64 KB unit, so a second erase has to start at 0x10000. A
    // step of 0x1000A would pass the length after one command and leave the bytes 0x10000 to
    // 0x10003 as they were.
    ASSERT_EQ(_HwaSerialFlashEraseForLength(handle_, 0x10004), 0u);
    EXPECT_EQ(std::count(sst.memory().begin(), sst.memory().begin() + 0x10004, 0xFF), 0x10004);
}

TEST_F(FlashBoardTest, APartThatStaysBusyTimesOutTheErases) {
    auto& part = BindSerialPart(0x1F45, 0x20000);
    // The part now reports busy for good, so the polling loops can end only through their limits.
    part.stuckBusy = true;
    (void)DebugBodies();
    // The time-out text appears only with the flash bit in the debug mask. The discarded
    // DebugBodies call after this empties the log of earlier messages.
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    std::uint64_t before = flashboardtest::NowNs();
    EXPECT_EQ(_HwaSerialFlashEraseRegion(handle_, 0, 0x3000), HWA_TIMEOUT_ERROR);
    // The first sector's hundred polls, then the loop ends.
    EXPECT_EQ(CommandsOf(part, 0x20).size(), 1u);
    // A hundred polls in ten seconds make 100 ms for each poll of a sector erase.
    EXPECT_GE(flashboardtest::NowNs() - before, 10'000'000'000u);
    const auto lines = DebugBodies();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Timeout error on erase\n"), lines.end());

    // The chip erase polls a minute and then reports the time-out (not success).
    before = flashboardtest::NowNs();
    // This wait has its own limit of 60 seconds, so the start time is taken again just before the
    // call.
    EXPECT_EQ(_HwaSerialFlashEraseFlashImage(handle_), HWA_TIMEOUT_ERROR);
    EXPECT_GE(flashboardtest::NowNs() - before, 60'000'000'000u);
}

// A part that does not take a sector erase (refused: not busy, nothing changed, no error to read) fails the
// region and the length erases at that sector, where success would leave old bytes in an "erased" region.
TEST_F(FlashBoardTest, ASectorErasePartRefusesIsNoSuccess) {
    auto& part = BindSerialPart(0x1F45, 0x20000); // small 0x1000 (0x20), large 0x10000 (0xD8)
    struct Row {
        const char* name;
        // Both erase functions take different arguments, so each row wraps its call in a lambda
        // without captures, which converts to this plain function pointer.
        HWA_STATUS (*erase)(HWA_ADAPTER_HANDLE);
        u8 opcode;
        u32 refused;      // the command the part refuses, from 1
        std::ptrdiff_t erased; // bytes erased before it
    };
    // The region 0x1000 to 0x3FFF needs three small erases. With the second refused, two commands
    // are sent and one sector of 0x1000 bytes is erased. The length 0x2000 needs a single large
    // erase; with that refused, nothing is erased.
    const Row rows[] = {
        {"region", [](HWA_ADAPTER_HANDLE h) { return _HwaSerialFlashEraseRegion(h, 0x1000, 0x3000); }, 0x20, 2,
         0x1000},
        {"length", [](HWA_ADAPTER_HANDLE h) { return _HwaSerialFlashEraseForLength(h, 0x2000); }, 0xD8, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::fill(part.memory().begin(), part.memory().end(), 0x00);
        u32 taken = 0;
        // The part asks this callback before it changes its memory. The counter is raised on each
        // request, and the answer is false just for the one numbered r.refused.
        part.setMayChange([&taken, &r] { return ++taken != r.refused; });
        EXPECT_EQ(r.erase(handle_), HWA_FLASH_ERASE_FAILED);
        EXPECT_EQ(CommandsOf(part, r.opcode).size(), r.refused) << "the erase stops at the refused command";
        EXPECT_EQ(std::count(part.memory().begin(), part.memory().end(), 0xFF), r.erased);
        // The callback holds references to the counter and the row of this pass, so it has to be
        // removed before they go out of scope.
        part.setMayChange({});
        part.clearCommands();
    }
    // An erased sector the part refuses to erase again reads erased: that is the region asked for.
    std::fill(part.memory().begin(), part.memory().end(), 0xFF);
    part.setMayChange([] { return false; });
    EXPECT_EQ(_HwaSerialFlashEraseRegion(handle_, 0, 0x1000), 0u);
    part.setMayChange({});
}

TEST_F(FlashBoardTest, ChipEraseSendsThePartsOpcodeAndWaitsForIt) {
    auto& part = BindSerialPart(0x1F45, 0x20000);
    std::fill(part.memory().begin(), part.memory().end(), 0x00);
    EXPECT_EQ(_HwaSerialFlashEraseFlashImage(handle_), 0u);
    EXPECT_EQ(CommandsOf(part, 0xC7).size(), 1u);
    EXPECT_EQ(std::count(part.memory().begin(), part.memory().end(), 0xFF), 0x20000);
    // A part that is idle on return shows that the function waited for the erase to finish and did
    // not just send the command.
    EXPECT_FALSE(part.busy());

    // Without a bound part there is nothing to erase with.
    adapter_->FlashInfo.PartBound = 0;
    part.clearCommands();
    EXPECT_EQ(_HwaSerialFlashEraseFlashImage(handle_), HWA_FLASH_ID_UNKNOWN);
    EXPECT_TRUE(part.commands().empty());
}

TEST_F(FlashBoardTest, PageProgramNeverCrossesAPageOfThePart) {
    auto& part = BindSerialPart(0x1F45, 0x20000);
    const std::vector<u8> image = Pattern(600);
    // The writers take a pointer to non-const data, so they get a copy and the original stays
    // intact for the comparison.
    std::vector<u8> copy = image;
    // 0x1F0 lies 16 bytes before a page boundary, so the first command may carry 0x10 bytes only.
    // The writes after it start on a page boundary.
    ASSERT_EQ(_HwaAtmelSerialFlashWriteImage(handle_, copy.data(), 600, 0x1F0, nullptr), 0u);
    EXPECT_EQ(BytesAt(part.memory(), 0x1F0, 600), image);
    EXPECT_EQ(part.memory()[0x1EF], 0xFF);
    EXPECT_EQ(part.memory()[0x1F0 + 600], 0xFF);
    const auto programs = CommandsOf(part, 0x02);
    ASSERT_EQ(programs.size(), 4u); // 0x10, 0x100, 0x100 and 0x38 bytes
    for (const auto& p : programs) {
        const u32 address = (p.bytes[1] << 16) | (p.bytes[2] << 8) | p.bytes[3];
        // Opcode and address take the first four bytes of a command; the rest is data.
        const u32 count = static_cast<u32>(p.bytes.size() - 4);
        // A serial NOR part wraps inside the page when a program command runs past its end and
        // would overwrite the start of that page. The first command fits exactly: 0xF0 + 0x10 =
        // 256.
        EXPECT_LE(address % 256 + count, 256u) << std::hex << address;
    }
}

TEST_F(FlashBoardTest, SstPartsAreWrittenWordByWord) {
    auto& part = BindSerialPart(0xBF41, 0x20000); // 25VF016B, program opcode 0xAD
    const std::vector<u8> image = Pattern(301);   // odd: the last byte pairs with the erased value
    std::vector<u8> copy = image;
    ASSERT_EQ(_HwaSstSerialFlashWriteImage(handle_, copy.data(), 301, 0x400, nullptr), 0u);
    EXPECT_EQ(BytesAt(part.memory(), 0x400, 301), image);
    EXPECT_EQ(part.memory()[0x400 + 301], 0xFF);
    // 301 bytes make 150 full pairs and one last byte padded with 0xFF, so 151 program commands.
    // Programming 0xFF changes no bits, which is why the byte after the image still reads erased.
    EXPECT_EQ(CommandsOf(part, 0xAD).size(), 151u);
    // Word programming on these parts goes on until a write disable, so the writer has to end with
    // the latch down.
    EXPECT_FALSE(part.writeEnabled());
}

TEST_F(FlashBoardTest, ThePageProgramFailsOnAPartThatNeverFinishes) {
    auto& part = BindSerialPart(0x1F45, 0x20000);
    part.stuckBusy = true;
    std::vector<u8> image = Pattern(0x200);
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    (void)DebugBodies();
    EXPECT_EQ(_HwaAtmelSerialFlashWriteImage(handle_, image.data(), 0x200, 0x1000, nullptr), HWA_FLASH_WRITE_FAILED);
    // 0x200 bytes from 0x1000 would take two pages; the writer gives up after the first and never
    // sends the second.
    EXPECT_EQ(CommandsOf(part, 0x02).size(), 1u);
    const auto lines = DebugBodies();
    // The offset in the message counts from the start of the image: it is 0x0 although the flash
    // address is 0x1000.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "_HwaAtmelSerialFlashWriteImage: Flash write failed for offset 0x0\n"),
              lines.end());
}

TEST_F(FlashBoardTest, TheDispatcherUsesTheWindowAsFarAsItReaches) {
    struct Case {
        const char* what;
        u32 offset;
        u32 length;
        bool windowDropsWrites;
        u32 windowBytes;  // bytes written through the window
        u32 pageProgram;  // bytes programmed bit by bit
    };
    // The window ends at 0x10000. An image at 0xFF80 of 0x100 bytes is therefore split into 0x80
    // through the window and 0x80 by page program. In the last case the first byte is tried 25
    // times through the window without reading back, after which all 0x40 bytes are programmed bit
    // by bit.
    const Case cases[] = {
        {"fits the window", 0x100, 0x180, false, 0x180, 0},
        {"runs past the window", 0xFF80, 0x100, false, 0x80, 0x80},
        {"starts beyond the window", 0x10000, 0x100, false, 0, 0x100},
        {"window read-back never matches", 0x200, 0x40, true, 25 * 0x1, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& part = BindSerialPart(0x1F45, 0x20000);
        board_->windowWritesNeverStick = c.windowDropsWrites;
        board_->windowWrites = 0;
        progress_.clear();
        const std::vector<u8> image = Pattern(c.length, c.offset);
        std::vector<u8> copy = image;
        ASSERT_EQ(_HwaSerialFlashWriteImage(handle_, copy.data(), c.length, c.offset,
                                            flashboardtest::RecordProgress),
                  0u);
        EXPECT_EQ(BytesAt(part.memory(), c.offset, c.length), image);
        EXPECT_EQ(board_->windowWrites, c.windowBytes);
        u32 programmed = 0;
        for (const auto& p : CommandsOf(part, 0x02)) {
            programmed += static_cast<u32>(p.bytes.size() - 4);
        }
        // The byte total is compared and not the number of commands, since the latter depends on
        // where the pages split the image.
        EXPECT_EQ(programmed, c.pageProgram);
        // Calling back() on an empty vector is undefined, so this has to be an assert.
        ASSERT_FALSE(progress_.empty());
        EXPECT_EQ(progress_.back(), 100u);
    }
}

TEST_F(FlashBoardTest, AnImageThatRunsPastThePartIsRefusedBeforeAnyByte) {
    struct Case {
        const char* what;
        u16 id;
        u32 offset;
        u32 length;
    };
    // 0x1FF00 + 0x200 = 0x20100 is past the 0x20000 bytes of the part. In the second case the sum
    // wraps to 0x100 in 32 bits, so a check that simply adds the two would let it through.
    const Case cases[] = {
        {"ends past the part", 0x1F45, 0x1FF00, 0x200},
        {"offset plus length wraps 32 bits", 0x1F45, 0xFFFFFF00u, 0x200},
        {"word program past the part", 0xBF41, 0x1FF00, 0x200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& part = BindSerialPart(c.id, 0x20000);
        board_->windowWrites = 0;
        std::vector<u8> image = Pattern(c.length);
        const std::vector<u8> before(part.memory().begin(), part.memory().end());
        // The dispatcher and both writers refuse the image on their own, so a direct call to a
        // writer is covered as well. The memory copy and the window counter show that nothing was
        // written before the refusal.
        EXPECT_EQ(_HwaSerialFlashWriteImage(handle_, image.data(), c.length, c.offset, nullptr),
                  HWA_FLASH_IMAGE_BAD);
        EXPECT_EQ(_HwaAtmelSerialFlashWriteImage(handle_, image.data(), c.length, c.offset, nullptr),
                  HWA_FLASH_IMAGE_BAD);
        EXPECT_EQ(_HwaSstSerialFlashWriteImage(handle_, image.data(), c.length, c.offset, nullptr),
                  HWA_FLASH_IMAGE_BAD);
        EXPECT_EQ(board_->windowWrites, 0u);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), part.memory().begin()));
    }
}

TEST_F(FlashBoardTest, AProtectedPartWithoutAWindowHasNoWriter) {
    BindSerialPart(0xFAFA, 0x20000);
    // Without the window the dispatcher can only pick a bit-banged writer, and it finds none for
    // this row. The second call below gets the same answer with no row bound at all.
    adapter_->FlashInfo.MappedWindow = nullptr;
    std::vector<u8> image = Pattern(16);
    EXPECT_EQ(_HwaSerialFlashWriteImage(handle_, image.data(), 16, 0, nullptr), HWA_FLASH_ID_UNKNOWN);
    adapter_->FlashInfo.PartBound = 0;
    EXPECT_EQ(_HwaSerialFlashWriteImage(handle_, image.data(), 16, 0, nullptr), HWA_FLASH_ID_UNKNOWN);
}

TEST_F(FlashBoardTest, TheWindowWriterGivesOwnershipBackEvery4096Bytes) {
    BindSerialPart(0x1F45, 0x20000);
    // 0x2001 bytes are two blocks of 4096 and one byte, so ownership is given back twice on the
    // way and once at the end.
    std::vector<u8> image = Pattern(0x2001);
    ASSERT_EQ(_HwaSerialFlashUsingMappedBarWriteImage(handle_, image.data(), 0x2001, 0, nullptr), 0u);
    ASSERT_EQ(ownership_.size(), 6u); // acquire, (release, acquire) twice, release
    for (std::size_t i = 0; i < ownership_.size(); i++) {
        EXPECT_EQ(ownership_[i].acquire, i % 2 == 0);
    }
    EXPECT_TRUE(ownership_[0].write);
    // Entry 1 is a release and entry 2 the next acquire. The 5 ms between them give another owner
    // of the flash a chance to take it.
    EXPECT_GE(ownership_[2].ns - ownership_[1].ns, 5'000'000u);
    EXPECT_GE(ownership_[4].ns - ownership_[3].ns, 5'000'000u);

    // Ownership that cannot be taken again ends the write with the acquire's status.
    ownership_.clear();
    flashboardtest::g_acquireAnswer = 0;
    // The replacement refuses its second call, which is the acquire after the first 4096 bytes.
    // The counter is static because a lambda with captures would not convert to the function
    // pointer stored in the table.
    ops_->AcquireFlashOwnership = [](HWA_ADAPTER_HANDLE, BOOLEAN) -> HWA_STATUS {
        static int calls = 0;
        return ++calls == 2 ? 0xC86A2061u : 0u;
    };
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    (void)DebugBodies();
    EXPECT_EQ(_HwaSerialFlashUsingMappedBarWriteImage(handle_, image.data(), 0x2001, 0, nullptr), 0xC86A2061u);
    const auto lines = DebugBodies();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Lost flash access!\n"), lines.end());
}

} // namespace
