// The mapped-window accessors, bulk reads and verify, the base-driver accessors, and the
// software-sequencing engine's commands, against the flash board.
#include <algorithm>
#include <string>
#include <vector>

#include "flash_board_fixture.h"
#include "hwastatus.h"

namespace {

using flashboardtest::FlashBoardTest;

// Binds a 128 KB part and fills all of it with a pattern, so a test can compare what it read with
// the part's own memory at the same offset.
class FlashWindowTest : public FlashBoardTest {
  protected:
    void SetUp() override {
        // The base set-up has to run first, since binding a part works on the board and the
        // adapter it prepares.
        FlashBoardTest::SetUp();
        part_ = &BindSerialPart(0x1F45, 0x20000);
        const std::vector<u8> content = Pattern(0x20000);
        std::copy(content.begin(), content.end(), part_->memory().begin());
    }
    // Points at the part that BindSerialPart returned by reference; this class does not own it.
    hwasim::common::SpiNorFlash* part_ = nullptr;
};

TEST_F(FlashWindowTest, WindowAccessorsCheckBoundsThenAlignment) {
    struct Case {
        u32 width;
        u32 offset;
        HWA_STATUS status;
    };
    const u32 size = hwasim::FlashBoardModel::kWindowBytes;
    // A 16-bit access may start at an odd offset as long as it stays inside one dword: offset 5
    // covers bytes 5 and 6, while offset 7 would cross into the next dword. A 32-bit access has to
    // be a multiple of four. At size - 1 a 32-bit access breaks both rules, and the answer 1 shows
    // that the bounds are checked first.
    const Case cases[] = {
        {2, 5, 0},
        {2, 7, HWA_FLASH_INDEX_BAD},
        {4, 2, HWA_FLASH_INDEX_BAD},
        {4, 8, 0},
        {4, size - 1, 1},
        {4, size - 4, 0},
        {2, size - 1, 1},
        {1, size - 1, 0},
        {1, size, 1},
    };
    const auto& memory = part_->memory();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.offset));
        u32 value = 0;
        HWA_STATUS status = 0;
        if (c.width == 4) {
            status = _HwaMemReadFlash32(handle_, c.offset, &value);
        } else if (c.width == 2) {
            u16 v = 0;
            status = _HwaMemReadFlash16(handle_, c.offset, &v);
            value = v;
        } else {
            u8 v = 0;
            status = _HwaMemReadFlash8(handle_, c.offset, &v);
            value = v;
        }
        EXPECT_EQ(status, c.status);
        // A refused read promises no value, so the data is compared only after success.
        if (status == 0) {
            u32 expected = 0;
            for (u32 i = 0; i < c.width; i++) {
                // The lowest address gives the lowest byte: the 16-bit read at 5 has to return
                // memory[5] | memory[6] << 8.
                expected |= u32{memory[c.offset + i]} << (8 * i);
            }
            EXPECT_EQ(value, expected);
        }
    }
    EXPECT_EQ(_HwaMemReadFlash8(handle_, 0, nullptr), 1u);
    // The write would end two bytes past the window. It is misaligned as well, yet the bounds
    // answer wins, as it does for reads.
    EXPECT_EQ(_HwaMemWriteFlash32(handle_, size - 2, 0), 1u);
    // Without a mapped window there is nothing to read from, so even a valid offset answers 1.
    adapter_->FlashInfo.MappedWindow = nullptr;
    u8 byte = 0;
    EXPECT_EQ(_HwaMemReadFlash8(handle_, 0, &byte), 1u);
    EXPECT_EQ(_HwaMemReadFlash8(Foreign(), 0, &byte), HWA_ADAPTER_HANDLE_INVALID);
}

TEST_F(FlashWindowTest, OwnershipWrappersTakeOwnershipOnlyWhenNotHeld) {
    // Programming can only clear bits, so the target bytes have to be erased before a written
    // value can be read back unchanged.
    std::fill(part_->memory().begin(), part_->memory().begin() + 16, 0xFF);
    EXPECT_EQ(HwaMemWriteFlash16WithSemaphore(handle_, 4, 0xA55A), 0u);
    u32 value = 0;
    EXPECT_EQ(HwaMemReadFlash32WithSemaphore(handle_, 4, &value), 0u);
    // The 16-bit write at offset 4 fills the low half of the dword; the high half keeps its erased
    // 0xFFFF.
    EXPECT_EQ(value, 0xFFFFA55Au);
    // Two calls make two pairs of acquire and release. The write asks for write ownership, the
    // read for plain ownership.
    ASSERT_EQ(ownership_.size(), 4u);
    EXPECT_TRUE(ownership_[0].acquire && ownership_[0].write);
    EXPECT_TRUE(ownership_[2].acquire && !ownership_[2].write);

    ownership_.clear();
    // With ownership already held, the wrapper must neither acquire again nor release on its way
    // out, or the caller would lose the flash in the middle of its work.
    ASSERT_EQ(HwaAcquireFlashOwnership(handle_, FALSE), 0u);
    u8 byte = 0;
    EXPECT_EQ(HwaMemReadFlash8WithSemaphore(handle_, 4, &byte), 0u);
    EXPECT_EQ(ownership_.size(), 1u); // only the caller's own acquire
    // Ownership has to be given back here, or the next wrapper would find it held and never ask
    // for the refused acquire below.
    EXPECT_EQ(HwaReleaseFlashOwnership(handle_), 0u);

    flashboardtest::g_acquireAnswer = 0xC86A2061u;
    // The status of a failed acquire goes to the caller unchanged.
    EXPECT_EQ(HwaMemReadFlash8WithSemaphore(handle_, 4, &byte), 0xC86A2061u);
}

// The window reaches the first 0x2000 bytes of a 0x4000-byte part here (bit-banged reads are slow).
TEST_F(FlashWindowTest, BulkReadsTakeTheWindowThenTheSerialTail) {
    // FlashSize is the part of the flash the window serves and ChipSize the whole chip. The reader
    // takes offsets below the first value from the window and the rest over the serial pins.
    adapter_->FlashInfo.FlashSize = 0x2000;
    adapter_->FlashInfo.ChipSize = 0x4000;
    std::vector<u8> buffer(0x4000, 0);
    part_->clearCommands();
    ASSERT_EQ(HwaMemReadFlashData(handle_, 0, 0x4000, buffer.data(), nullptr), 0u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), part_->memory().begin()));
    // One read command for everything past the window's reach.
    const auto reads = CommandsOf(*part_, 0x03);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(std::vector<u8>(reads[0].bytes.begin(), reads[0].bytes.begin() + 4),
              (std::vector<u8>{0x03, 0x00, 0x20, 0x00}));
    // Ownership is taken for every 4096 bytes of the window part.
    EXPECT_EQ(std::count_if(ownership_.begin(), ownership_.end(), [](const auto& e) { return e.acquire; }),
              2);

    // A range that starts beyond the window lands at the start of the caller's buffer.
    std::fill(buffer.begin(), buffer.end(), 0);
    ASSERT_EQ(HwaMemReadFlashData(handle_, 0x3000, 0x100, buffer.data(), nullptr), 0u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 0x100, part_->memory().begin() + 0x3000));

    // 0x3F00 + 0x200 = 0x4100 is past the 0x4000 bytes of the chip.
    EXPECT_EQ(HwaMemReadFlashData(handle_, 0x3F00, 0x200, buffer.data(), nullptr), 1u);
}

TEST_F(FlashWindowTest, WholeImageReadsAskForRoomFirst) {
    adapter_->FlashInfo.FlashSize = 0x1000;
    adapter_->FlashInfo.ChipSize = 0x1400;
    std::vector<u8> buffer(0x2000, 0);
    // The length goes in as the room in the buffer and comes back as the size needed, so a caller
    // repeats the call with the value it got.
    u32 length = 0x100;
    EXPECT_EQ(HwaMemReadFlashImageWithSemaphore(handle_, buffer.data(), &length, nullptr),
              HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 0x1000u);
    length = 0x2000;
    // The room now covers the 0x1000 bytes of the window, but the call still answers 1 and reports
    // the chip size 0x1400. The third call passes that value back and gets the data.
    EXPECT_EQ(HwaMemReadFlashImageWithSemaphore(handle_, buffer.data(), &length, nullptr), 1u);
    EXPECT_EQ(length, 0x1400u);
    ASSERT_EQ(HwaMemReadFlashImageWithSemaphore(handle_, buffer.data(), &length, nullptr), 0u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 0x1400, part_->memory().begin()));
}

TEST_F(FlashWindowTest, VerifyNamesTheFirstDifferentByte) {
    // The image covers the 0x10000 bytes of the window, which is the length the verify accepts
    // here.
    std::vector<u8> image(part_->memory().begin(), part_->memory().begin() + 0x10000);
    u32 failing = 0xDEAD;
    _HwaSetDebugMask(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS);
    (void)DebugBodies();
    // One byte less than the flash is refused as a size mismatch, although the bytes themselves
    // agree.
    EXPECT_EQ(_HwaVerifyFlashWithSemaphore(handle_, 0, image.data(), 0xFFFF, &failing, nullptr), 1u);
    EXPECT_EQ(DebugBodies(), std::vector<std::string>{"There is a mismatch between flash and file sizes\n"});
    EXPECT_EQ(_HwaVerifyFlashWithSemaphore(handle_, 0, image.data(), 0x10000, &failing, nullptr), 0u);
    // Flipping one bit makes a byte differ whatever the pattern holds there. With two changed
    // bytes, the reported offset has to be the lower one.
    image[0x1234] ^= 0x01;
    image[0x2000] ^= 0x01;
    EXPECT_EQ(_HwaVerifyFlashWithSemaphore(handle_, 0, image.data(), 0x10000, &failing, nullptr),
              HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(failing, 0x1234u);
    EXPECT_EQ(ownership_.back().acquire, false); // given back on the way out
}

TEST_F(FlashWindowTest, BaseDriverAccessorsCheckThenReachTheBaseDriver) {
    u16 word = 0;
    u32 dword = 0;
    // The rules are those of the window accessors: 16 bits at offset 7 cross a dword, and 32 bits
    // at offset 2 are not aligned.
    EXPECT_EQ(_HwaBaseDriverReadFlash16(handle_, 7, &word), HWA_FLASH_INDEX_BAD);
    EXPECT_EQ(_HwaBaseDriverReadFlash32(handle_, 2, &dword), HWA_FLASH_INDEX_BAD);
    EXPECT_EQ(_HwaBaseDriverReadFlash32(handle_, 0x10000 - 2, &dword), 1u);
    EXPECT_EQ(_HwaBaseDriverWriteFlash8(handle_, 0x10000, 0), 1u);
    // Valid arguments get past the checks, and only then does the missing base driver show as not
    // implemented.
    EXPECT_EQ(_HwaBaseDriverReadFlash16(handle_, 4, &word), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_HwaBaseDriverWriteMacRegister32(handle_, 0x10, 1), HWA_NOT_IMPLEMENTED);
    // The null pointer does no harm here, because the handle is checked before the pointer is
    // used.
    EXPECT_EQ(_HwaBaseDriverReadFlash8(Foreign(), 0, nullptr), HWA_ADAPTER_HANDLE_INVALID);
    u32 type = 0;
    EXPECT_EQ(HwaGetFlashImageType(handle_, nullptr, 0, &type), HWA_NOT_IMPLEMENTED);
    ops_->GetFlashImageType = [](void*, u32 length, u32* t) -> HWA_STATUS {
        *t = length;
        return 0;
    };
    EXPECT_EQ(HwaGetFlashImageType(handle_, nullptr, 7, &type), 0u);
    EXPECT_EQ(type, 7u);
}

TEST_F(FlashWindowTest, DwordRangeReadsEndAtTheLastByteAskedFor) {
    // The range reader gets its dwords through this entry of the operations table, so it needs a
    // working function; the window accessor serves here.
    ops_->ReadFlash32 = _HwaMemReadFlash32;
    // Six bytes asked for from 0x10: the last dword read brings two bytes the caller has no room for.
    std::vector<u8> buffer(8, 0xA5);
    // Six bytes take two dword reads, at 0x10 and 0x14. The last two bytes of the buffer are
    // guards: 0xA5 has to survive, as a whole dword stored at the end would overwrite them.
    ASSERT_EQ(_HwaTundroBaseDriverReadFlashData(handle_, 0x10, 6, reinterpret_cast<u32*>(buffer.data()), nullptr),
              0u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 6, part_->memory().begin() + 0x10));
    EXPECT_EQ(buffer[6], 0xA5);
    EXPECT_EQ(buffer[7], 0xA5);
}

// ---- the software-sequencing engine ----------------------------------------------------------------

class FlswTest : public FlashWindowTest {
  protected:
    void SetUp() override {
        // The engine belongs to the board and works on the part bound there, so both have to exist
        // before the lines below.
        FlashWindowTest::SetUp();
        engine_ = board_->flsw();
        // The operations table now leads to the engine, so code that reads, writes or erases
        // through the table uses engine commands as well.
        ops_->ReadFlash8 = _HwaFlswReadFlash8;
        ops_->WriteFlash8 = _HwaFlswWriteFlash8;
        ops_->EraseFlashRegion = HwaFlswEraseFlashRegion;
        // The bounds checks of the engine use this size, so it is set to the whole 128 KB part.
        adapter_->FlashInfo.FlashSize = 0x20000;
        // With no window, data in these tests can come only from the engine.
        adapter_->FlashInfo.MappedWindow = nullptr;
    }
    // Gives access to the log of commands, each with its control word and byte count. The board
    // keeps ownership of the engine.
    hwasim::common::FlswEngine* engine_ = nullptr;
};

// The control word holds the command in the top byte and the flash address in the 24 bits below
// it. A read has command 0, so its word is just the address 0x10; a write to 0x20 gives
// 0x01000020.
TEST_F(FlswTest, SingleAccessesSetCountAndCommand) {
    u16 word = 0;
    ASSERT_EQ(_HwaFlswReadFlash16(handle_, 0x10, &word), 0u);
    ASSERT_EQ(engine_->commands.size(), 1u);
    EXPECT_EQ(engine_->commands[0].control, 0x00000010u);
    EXPECT_EQ(engine_->commands[0].count, 2u);
    EXPECT_EQ(word, part_->memory()[0x10] | (part_->memory()[0x11] << 8));

    std::fill(part_->memory().begin(), part_->memory().begin() + 0x100, 0xFF);
    ASSERT_EQ(_HwaFlswWriteFlash32(handle_, 0x20, 0x12345678), 0u);
    EXPECT_EQ(engine_->commands.back().control, 0x01000020u);
    // The low byte of 0x12345678 lands at the lowest address.
    EXPECT_EQ(part_->memory()[0x20], 0x78);
    EXPECT_EQ(part_->memory()[0x23], 0x12);
    EXPECT_EQ(ownership_.size(), 2u);

    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    (void)DebugBodies();
    // 0x1FFFE + 4 is two bytes past the flash, so the write is refused with a message.
    EXPECT_EQ(_HwaFlswWriteFlash32(handle_, 0x1FFFE, 0), 1u);
    EXPECT_EQ(DebugBodies(), std::vector<std::string>{"Error: Trying to write beyond Flash Size\n"});
    EXPECT_EQ(_HwaFlswReadFlash(handle_, 0, 5, nullptr), 1u);
    EXPECT_EQ(_HwaFlswIssueCommand(handle_, 0x10000000, 0), 1u);
    // 0x1000000 is the first address that needs more than 24 bits and would spill into the command
    // byte. In the same way, the count 4096 below is the first that needs more than 12 bits.
    EXPECT_EQ(_HwaFlswIssueCommand(handle_, 0, 0x1000000), 1u);
    EXPECT_EQ(_HwaFlswSetByteCount(handle_, 4096), 1u);
}

TEST_F(FlswTest, ARejectedCommandAnswersOneWithItsMessage) {
    engine_->rejectCommands = true;
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    (void)DebugBodies();
    EXPECT_EQ(_HwaFlswIssueCommand(handle_, HWA_FLSW_OPCODE_ERASE_SECTOR, 0x3000), 1u);
    // Both numbers are printed in hex without a prefix: 2000000 is the sector erase command and
    // 3000 the address.
    EXPECT_EQ(DebugBodies(), std::vector<std::string>{"Hardware rejected opcode=2000000, addr=3000\n"});

    // A bulk read stops at the first refused command and returns its status.
    std::vector<u32> buffer(0x2000 / 4);
    engine_->commands.clear();
    // 0x2000 bytes would take three bursts, since two of 4092 bytes leave 8 over. A log with one
    // entry shows that the reader did not go on after the refusal.
    EXPECT_EQ(_HwaFlswReadFlashData(handle_, 0, 0x2000, buffer.data(), nullptr), 1u);
    EXPECT_EQ(engine_->commands.size(), 1u);
}

// A board whose BAR0 is cleared answers every register read with all ones: no state of the engine, so
// the wait gives up at once instead of polling ten million times.
TEST_F(FlswTest, ADeviceThatStopsDecodingIsGivenUpAtOnce) {
    // Writes four zero bytes to BAR0, at offset 0x10 of the configuration space, so the register
    // addresses the driver holds no longer reach the board.
    hwahost::sim::CurrentMachine().configWrite(flashboardtest::kBoardBdf, 0x10, 4, 0);
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    (void)DebugBodies();
    const std::uint64_t before = flashboardtest::NowNs();
    u16 word = 0;
    EXPECT_EQ(_HwaFlswReadFlash16(handle_, 0x10, &word), HWA_CANNOT_ACCESS_REGISTERS);
    EXPECT_EQ(_HwaFlswWriteFlash8(handle_, 0x10, 0), HWA_CANNOT_ACCESS_REGISTERS);
    std::vector<u32> buffer(4);
    EXPECT_EQ(_HwaFlswReadFlashData(handle_, 0, 16, buffer.data(), nullptr), HWA_CANNOT_ACCESS_REGISTERS);
    // All three calls together have to finish within 100 microseconds.
    EXPECT_LT(flashboardtest::NowNs() - before, 100'000u) << "no wait";
    const std::string gone = "Flash control register reads 0xFFFFFFFF: the device does not respond\n";
    // Each of the three calls reports the silent device once; the bulk read then adds its own
    // line.
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{gone, gone, gone, "Flash not ready!\n"}));
    // An empty log shows that the readiness check comes before the command is issued.
    EXPECT_TRUE(engine_->commands.empty());
}

TEST_F(FlswTest, BulkTransfersMoveBurstsAndTheTailByteByByte) {
    std::vector<u32> buffer(0x1800 / 4);
    ASSERT_EQ(_HwaFlswReadFlashData(handle_, 0x400, 0x1800, buffer.data(), nullptr), 0u);
    EXPECT_EQ(std::memcmp(buffer.data(), part_->memory().data() + 0x400, 0x1800), 0);
    // 0x1800 bytes are 1536 dwords. A burst carries 1023 of them, or 4092 bytes, the largest
    // multiple of four that fits a 12-bit count; the second burst starts right behind the first.
    ASSERT_EQ(engine_->commands.size(), 2u); // 1023 dwords, then 513
    EXPECT_EQ(engine_->commands[0].count, 4092u);
    EXPECT_EQ(engine_->commands[1].control, 0x400u + 4092u);
    // Six bytes are not a whole number of dwords, which this reader requires.
    EXPECT_EQ(_HwaFlswReadFlashData(handle_, 0, 6, buffer.data(), nullptr), 1u);

    std::fill(part_->memory().begin(), part_->memory().begin() + 0x1000, 0xFF);
    engine_->commands.clear();
    // 0x101 bytes make one full burst of 256 and a single byte, so the test covers both paths of
    // the writer.
    std::vector<u8> image = Pattern(0x101);
    progress_.clear();
    ASSERT_EQ(_HwaFlswWriteFlashData(handle_, 0, 0x101, image.data(), flashboardtest::RecordProgress), 0u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), part_->memory().begin()));
    ASSERT_EQ(engine_->commands.size(), 2u);
    EXPECT_EQ(engine_->commands[0].control, 0x01000000u);
    EXPECT_EQ(engine_->commands[0].count, 256u);
    EXPECT_EQ(engine_->commands[1].control, 0x01000100u); // the last byte on its own
    EXPECT_EQ(engine_->commands[1].count, 1u);
    EXPECT_EQ(progress_.back(), 100u);

    u32 length = 0x100;
    EXPECT_EQ(_HwaFlswReadFlashImage(handle_, buffer.data(), &length, nullptr), HWA_NOT_ENOUGH_SPACE);
    // The refused call still reports the size needed, here the whole flash.
    EXPECT_EQ(length, 0x20000u);
}

TEST_F(FlswTest, RegionEraseCoversEverySectorItTouches) {
    std::fill(part_->memory().begin(), part_->memory().end(), 0x00);
    // The start is rounded down to 0x1000. The last byte, 0x27FF, lies in the sector at 0x2000, so
    // two sectors are erased and their neighbours keep their zeros.
    ASSERT_EQ(HwaFlswEraseFlashRegion(handle_, 0x1800, 0x1000), 0u);
    std::vector<u32> erased;
    for (const auto& c : engine_->commands) {
        erased.push_back(c.control);
    }
    EXPECT_EQ(erased, (std::vector<u32>{0x02001000, 0x02002000}));
    EXPECT_EQ(part_->memory()[0x0FFF], 0x00);
    EXPECT_EQ(part_->memory()[0x1000], 0xFF);
    EXPECT_EQ(part_->memory()[0x2FFF], 0xFF);
    EXPECT_EQ(part_->memory()[0x3000], 0x00);

    // Chunks of 16 KB, each under write ownership, 10 ms apart.
    ownership_.clear();
    engine_->commands.clear();
    // 0x6000 bytes are six sectors in two chunks, 16 KB and 8 KB. Two pairs of acquire and release
    // give the four entries, and the pause lies between entry 1, a release, and entry 2, an
    // acquire.
    ASSERT_EQ(HwaFlswEraseFlashRegion(handle_, 0, 0x6000), 0u);
    EXPECT_EQ(engine_->commands.size(), 6u);
    ASSERT_EQ(ownership_.size(), 4u);
    EXPECT_GE(ownership_[2].ns - ownership_[1].ns, 10'000'000u);

    // 0x1F800 + 0x1000 = 0x20800 ends past the 0x20000 bytes of the flash.
    EXPECT_EQ(HwaFlswEraseFlashRegion(handle_, 0x1F800, 0x1000), 1u);

    // The region writer erases, then writes; an image that does not fit is refused first.
    std::vector<u8> image = Pattern(0x30);
    ASSERT_EQ(_HwaFlswWriteFlashRegion(handle_, image.data(), 0x30, 0x5010, nullptr), 0u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), part_->memory().begin() + 0x5010));
    // 0x1FFF0 + 0x30 = 0x20020 does not fit. The next call shows that an empty image is refused
    // with the same status.
    EXPECT_EQ(_HwaFlswWriteFlashRegion(handle_, image.data(), 0x30, 0x1FFF0, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(_HwaFlswWriteFlashRegion(handle_, image.data(), 0, 0, nullptr), HWA_FLASH_IMAGE_BAD);
}

TEST_F(FlswTest, ARegionWriteKeepsWhatTheErasedSectorsHoldAroundIt) {
    struct Case {
        const char* what;
        u32 offset;
        u32 length;
    };
    // The erase works on whole 4 KB sectors, so each range leaves other bytes in them to be kept.
    // The first lies in the sector at 0x1000 with old data on both sides; the second, 0x1F00 to
    // 0x20FF, has old data before it in one sector and after it in the next. The last ends exactly
    // at 0x20000, which still has to be accepted.
    const Case cases[] = {
        {"inside one sector", 0x1803, 0x101},
        {"across a sector boundary", 0x1F00, 0x200},
        {"aligned start, short end", 0x3000, 0x10},
        {"up to the end of the flash", 0x1FF00, 0x100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The part keeps the writes of the earlier cases, so the expected content is built from a
        // fresh snapshot in each pass.
        const std::vector<u8> before(part_->memory().begin(), part_->memory().end());
        std::vector<u8> image = Pattern(c.length, c.offset + 7);
        ASSERT_EQ(_HwaFlswWriteFlashRegion(handle_, image.data(), c.length, c.offset, nullptr), 0u);
        std::vector<u8> want = before;
        std::copy(image.begin(), image.end(), want.begin() + c.offset);
        // The comparison covers the whole part, so it catches a neighbour lost to the erase as
        // well as a stray write far from the range.
        EXPECT_TRUE(std::equal(want.begin(), want.end(), part_->memory().begin()));
    }
}

} // namespace
