// The "sorva" model on a board of its own, driven through physical accesses as the hardware description
// says (independently of the library's shared code): its default image, the Microwire lines, the link
// and its causes, the global reset, MDIO to the optics, the I/O window, the counters and the FIFO.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hwasim/machine.h"
#include "sorva/sorva.h"
#include "test_machine.h"

namespace {

using hwasim::Bdf;
using hwasim::sorva::SorvaModel;
namespace reg = hwasim::sorva::reg;

// The same place that Make names as "0000:03:00.0", so the two must change together: the wire,
// config space and interrupt calls find the function by it.
constexpr Bdf kBdf{0, 3, 0, 0};

// A machine with one sorva function, whose registers are at BAR 0, I/O window at BAR 1 and flash
// at BAR 2. The keys are extra configuration lines for the model. The constructor checks that the
// board came up, so a test that expects a refusal can't use this type.
struct SorvaBoard : kestrup_test::BoardMachine {
    explicit SorvaBoard(const std::string& keys = "", const std::vector<std::uint8_t>* image = nullptr)
        : SorvaBoard(Make(keys, image)) {}
    explicit SorvaBoard(const kestrup_test::Board& board) : BoardMachine(board, "sorva") {
        EXPECT_TRUE(ok()) << error();
    }
    // Static, and apart from the constructor, so that a test can change the board description
    // before a machine is built from it. A null image means the default one, with a fixed address
    // and device number that the keys don't alter.
    static kestrup_test::Board Make(const std::string& keys, const std::vector<std::uint8_t>* image) {
        kestrup_test::BoardFunction f = kestrup_test::ModelFunction("sorva", "0000:03:00.0", keys);
        f.nvmFile = "sorva.nvm";
        // Without an image of its own the board gets the model's default one, written out beforehand (the
        // model makes the same when the file is missing, and says so).
        f.nvm = image != nullptr ? *image
                                 : kestrup_test::NvmBytes(SorvaModel::DefaultImage(
                                       {0x00, 0xAA, 0x00, 0x7B, 0x10, 0x01}, 0x7B10, 2));
        return kestrup_test::Board{"sorva", "", {f}};
    }
    // A cast to a reference: a model of another type throws std::bad_cast here.
    SorvaModel& model() { return dynamic_cast<SorvaModel&>(*machine().model(kBdf)); }
    std::uint32_t rd(std::uint32_t offset) {
        return std::uint32_t(machine().physRead(barBase(0, 0) + offset, 4));
    }
    void wr(std::uint32_t offset, std::uint32_t value) {
        machine().physWrite(barBase(0, 0) + offset, 4, value);
    }

    // One Microwire word read: select, start bit and READ opcode, six address bits, sixteen data bits.
    std::uint16_t microwireRead(unsigned address) {
        // Each call writes the whole register, so a line passed as false is driven low and no
        // other bit of it stays set.
        auto lines = [&](bool cs, bool sk, bool di) {
            wr(reg::kEec,
               (cs ? reg::kEecSelect : 0) | (sk ? reg::kEecClock : 0) | (di ? reg::kEecDataIn : 0));
        };
        // Data is set while the clock is low, held over the rising edge on which the part samples
        // it, and held until the clock has fallen again.
        auto clockOut = [&](bool bit) {
            lines(true, false, bit);
            lines(true, true, bit);
            lines(true, false, bit);
        };
        lines(true, false, false);
        // Nine bits: start 1, opcode 10, then the address. Word 13 gives 0x180 | 0x0D = 0x18D. The
        // mask wraps an address above 63 back into the 64 words.
        const unsigned command = 0b110u << 6 | (address & 0x3F);
        for (int i = 8; i >= 0; --i)
            clockOut((command >> i) & 1);
        std::uint16_t word = 0;
        // The highest bit comes first, and the first rising edge here already brings bit 15, with
        // no extra clock between command and data. The line is read while the clock is high.
        for (int i = 0; i < 16; ++i) {
            lines(true, true, false);
            word = std::uint16_t(word << 1 | ((rd(reg::kEec) & reg::kEecDataOut) ? 1 : 0));
            lines(true, false, false);
        }
        // Dropping select ends the command, so the next call begins with a fresh start bit.
        lines(false, false, false);
        return word;
    }
    // Runs one MDIO cycle. Device 1 with register 0x803A puts 0x1803A in the low bits, and the PHY
    // address and operation go above. The result is the upper half of the data register and
    // matters only after a read cycle; a write cycle takes its data from the lower half, which the
    // caller fills first. There is no wait for the start bit, as the cycle is over when the
    // command write returns.
    std::uint16_t mdio(unsigned op, unsigned device, std::uint16_t regAddress, unsigned phy = 0) {
        wr(reg::kMdioCommand, regAddress | device << 16 | phy << 21 | op << 26 | reg::kMdioStart);
        return std::uint16_t(rd(reg::kMdioData) >> 16);
    }
};

TEST(SorvaModel, ANewImageIsGoodAndCarriesTheBoard) {
    kestrup_test::Board fresh =
        SorvaBoard::Make("device = 0x7B12\nmac = \"00:AA:00:11:22:33\"\nflash_size_field = 1", nullptr);
    // Without this the board would start from the image Make wrote, with its fixed address, and
    // the keys above would not show in the words below.
    fresh.functions[0].nvm.reset();
    SorvaBoard board(fresh);
    ASSERT_TRUE(board.ok());
    std::uint16_t sum = 0;
    for (unsigned i = 0; i < 64; ++i)
        sum = std::uint16_t(sum + board.model().eepromWord(i));
    // The sum covers all 64 words, the checksum included, and wraps at 16 bits.
    EXPECT_EQ(sum, 0xBABA);
    EXPECT_EQ(board.model().eepromWord(0), 0xAA00);
    // Address bytes are stored low byte first: the last pair, 22 and 33, becomes 0x3322.
    EXPECT_EQ(board.model().eepromWord(2), 0x3322);
    // The flash size field sits in the top two bits, so 1 reads as 0x4000 and 3 is the largest
    // value that fits.
    EXPECT_EQ(board.model().eepromWord(10) & 0xC000, 0x4000);
    EXPECT_EQ(board.model().eepromWord(13), 0x7B12);
    EXPECT_EQ(board.model().eepromWord(15), 0x0200);
    EXPECT_TRUE(board.nvmFile().empty()) << "no image until the first write";
    // The lines read the part.
    EXPECT_EQ(board.microwireRead(2), 0x3322);
    EXPECT_EQ(board.microwireRead(13), 0x7B12);
}

TEST(SorvaModel, LinkFollowsTheWireAndRaisesItsCause) {
    SorvaBoard board;
    ASSERT_TRUE(board.ok());
    EXPECT_NE(board.rd(reg::kStatus) & reg::kStatusLinkUp, 0u);
    EXPECT_NE(board.rd(reg::kXpcss) & reg::kXpcssLanesAligned, 0u);
    (void)board.rd(reg::kIcr);
    board.machine().wire().connect(kBdf, hwasim::WireMode::Unplugged);
    EXPECT_EQ(board.rd(reg::kStatus) & reg::kStatusLinkUp, 0u);
    EXPECT_EQ(board.rd(reg::kXpcss), 0u);
    EXPECT_EQ(board.rd(reg::kIcr) & reg::kIcrLinkChange, reg::kIcrLinkChange);
    EXPECT_EQ(board.rd(reg::kIcr), 0u); // cleared by the read
    board.machine().wire().connect(kBdf, hwasim::WireMode::Loopback);
    EXPECT_NE(board.rd(reg::kStatus) & reg::kStatusLinkUp, 0u);

    // Link and lane alignment are separate: here the link is up although no lane status is shown.
    SorvaBoard unaligned("lanes_aligned = false");
    EXPECT_NE(unaligned.rd(reg::kStatus) & reg::kStatusLinkUp, 0u);
    EXPECT_EQ(unaligned.rd(reg::kXpcss), 0u);
}

TEST(SorvaModel, GlobalResetRunsForItsTime) {
    SorvaBoard board;
    ASSERT_TRUE(board.ok());
    // A marker: it must survive while the reset is still running and be gone once it has ended.
    board.wr(reg::kRctl, 0x2);
    board.wr(reg::kCtrl, 0x07F40000);
    EXPECT_EQ(board.rd(reg::kCtrl), 0x07F40000u);
    EXPECT_EQ(board.rd(reg::kRctl), 0x2u);
    board.advanceUs(1000);
    // Only the reset bit, 0x04000000, has cleared itself; the other bits written with it remain.
    EXPECT_EQ(board.rd(reg::kCtrl), 0x03F40000u);
    EXPECT_EQ(board.rd(reg::kRctl), 0u);

    // A reset longer than the millisecond software waits still shows its bit.
    SorvaBoard slow("global_reset_us = 5000");
    slow.wr(reg::kCtrl, 0x07F40000);
    slow.advanceUs(1000);
    EXPECT_NE(slow.rd(reg::kCtrl) & reg::kCtrlGlobalReset, 0u);
}

TEST(SorvaModel, MdioReachesTheOptics) {
    SorvaBoard board("optics_vendor = \"ABCDE\"");
    ASSERT_TRUE(board.ok());
    for (unsigned i = 0; i < 5; ++i) {
        // Access takes two cycles in a fixed order: the first names the register, the second moves
        // the data. Each register holds one letter, so 0x803C gives 'C'.
        board.mdio(reg::kMdioOpAddress, 1, std::uint16_t(0x803A + i));
        EXPECT_EQ(board.mdio(reg::kMdioOpRead, 1, std::uint16_t(0x803A + i)), 'A' + i);
        EXPECT_EQ(board.rd(reg::kMdioCommand) & reg::kMdioStart, 0u);
    }
    // The data must be in place before the write cycle starts. Bit 15 of register 0 is the
    // device's reset bit.
    board.wr(reg::kMdioData, 0x8000);
    board.mdio(reg::kMdioOpAddress, 1, 0);
    board.mdio(reg::kMdioOpWrite, 1, 0);
    EXPECT_EQ(board.model().optics().resets(), 1u);
    // The reset bit clears itself. No new address cycle is needed, since the one before the write
    // still names register 0.
    EXPECT_EQ(board.mdio(reg::kMdioOpRead, 1, 0), 0u);
    // Nothing answers at another PHY address.
    EXPECT_EQ(board.mdio(reg::kMdioOpRead, 1, 0, 5), 0xFFFF);

    SorvaBoard stuck("mdio_stuck = true");
    stuck.mdio(reg::kMdioOpAddress, 1, 0);
    // The start bit never drops at the end of the cycle, which is what software polling for
    // completion would see.
    EXPECT_NE(stuck.rd(reg::kMdioCommand) & reg::kMdioStart, 0u);
}

TEST(SorvaModel, IoWindowCountersAndConfigDword) {
    SorvaBoard board("pci_dword_39 = 0x12345678");
    ASSERT_TRUE(board.ok());
    const auto io = std::uint16_t(board.barBase(0, 1));
    // The first port selects a register by its offset and the port four above carries the data.
    // The offset is written again before the read back, so the test doesn't depend on it staying
    // selected.
    board.machine().portWrite(io, 4, reg::kPauseTime);
    board.machine().portWrite(io + 4, 4, 0x0680);
    EXPECT_EQ(board.rd(reg::kPauseTime), 0x0680u);
    board.machine().portWrite(io, 4, reg::kPauseTime);
    EXPECT_EQ(board.machine().portRead(io + 4, 4), 0x0680u);

    // The host's write comes before the first read to show that it leaves the 3 alone. That read
    // returns the count and clears it, so the second gives 0.
    board.model().count(0x2190, 3);
    board.wr(0x2190, 0x55); // read only
    EXPECT_EQ(board.rd(0x2190), 3u);
    EXPECT_EQ(board.rd(0x2190), 0u);

    // The number in the key is hexadecimal: dword 0x39 times 4 is byte offset 0xE4.
    EXPECT_EQ(board.machine().configRead(kBdf, 0xE4, 4), 0x12345678u);
    board.machine().configWrite(kBdf, 0xE4, 4, 0x122E5678);
    EXPECT_EQ(board.machine().configRead(kBdf, 0xE4, 4), 0x122E5678u);
}

TEST(SorvaModel, FifoWindowsPageThroughThePacketBuffer) {
    SorvaBoard board;
    ASSERT_TRUE(board.ok());
    // A frame into a receive ring of eight descriptors (the length counts in 128 bytes) of which the
    // host has given back one (buffer in machine RAM).
    const std::uint64_t ring = 0x100000, buffer = 0x101000;
    // The first eight bytes take the buffer address, low byte first. The rest stay zero, so the
    // length and the done bit checked later can only come from the model.
    std::uint8_t descriptor[16] = {};
    for (int i = 0; i < 8; ++i)
        descriptor[i] = std::uint8_t(buffer >> (8 * i));
    board.machine().physWriteBlock(ring, descriptor, sizeof(descriptor));
    board.wr(reg::kRdbal, std::uint32_t(ring));
    board.wr(reg::kRdlen, 128);
    // With the head at 0, a tail of 1 hands over descriptor 0 alone. The receiver is enabled last,
    // once the ring is complete.
    board.wr(reg::kRdt, 1);
    board.wr(reg::kRctl, reg::kUnitEnable);
    std::vector<std::uint8_t> frame(64);
    // Each byte tells its own position and none is zero, so a wrong offset or an unwritten buffer
    // shows at once.
    for (unsigned i = 0; i < frame.size(); ++i)
        frame[i] = std::uint8_t(i + 1);
    (void)board.rd(reg::kIcr);
    board.machine().wire().inject(kBdf, frame);
    std::uint8_t back[16] = {};
    board.machine().physReadBlock(ring, back, sizeof(back));
    EXPECT_EQ(back[8], 64);
    EXPECT_EQ(back[12] & 1, 1);
    EXPECT_EQ(board.rd(reg::kRdh), 1u);
    // Received, and the host has no descriptor left to give.
    EXPECT_EQ(board.rd(reg::kIcr), reg::kIcrRxDone | reg::kIcrRxThreshold);
    board.wr(reg::kFifoPageRx, 0);
    EXPECT_EQ(board.rd(reg::kFifoWindowRx), 0x04030201u);
    // Bytes 60 to 63 of the frame are 0x3D to 0x40, read as one little-endian word.
    EXPECT_EQ(board.rd(reg::kFifoWindowRx + 60), 0x403F3E3Du);
    // The ring is full now (head = tail): the next frame is missed and counted.
    board.machine().wire().inject(kBdf, frame);
    EXPECT_EQ(board.model().framesDropped(), 1u);
    EXPECT_EQ(board.rd(reg::kStatRxMissed), 1u);
    // Still 1: a missed frame is not counted as received.
    EXPECT_EQ(board.rd(reg::kStatRxFrames), 1u);
}

TEST(SorvaModel, FlashBusCyclesNeedTheWriteEnable) {
    SorvaBoard board;
    ASSERT_TRUE(board.ok());
    const std::uint64_t flash = board.barBase(0, 2);
    // The usual flash byte program: two unlock cycles, the program command, then the data at its
    // own address. The wait lets the part finish before the array is read.
    auto program = [&](std::uint32_t offset, std::uint8_t value) {
        board.machine().physWrite(flash + 0x5555, 1, 0xAA);
        board.machine().physWrite(flash + 0x2AAA, 1, 0x55);
        board.machine().physWrite(flash + 0x5555, 1, 0xA0);
        board.machine().physWrite(flash + offset, 1, value);
        board.advanceUs(100);
    };
    program(0x10, 0x3C); // writes disabled since power-on
    EXPECT_EQ(board.machine().physRead(flash + 0x10, 1), 0xFFu);
    board.wr(reg::kEec, reg::kEecFlashWriteEnable);
    program(0x10, 0x3C);
    EXPECT_EQ(board.machine().physRead(flash + 0x10, 1), 0x3Cu);
    board.wr(reg::kEec, reg::kEecFlashWriteDisable);
    // A fresh offset, because 0x10 already holds 0x3C and could not show whether this write was
    // refused.
    program(0x11, 0x3C);
    EXPECT_EQ(board.machine().physRead(flash + 0x11, 1), 0xFFu);
}

TEST(SorvaModel, RingAndThresholdRegistersHoldOnlyTheirBits) {
    SorvaBoard board;
    ASSERT_TRUE(board.ok());
    // Each row is a register and the bits that read back after all ones are written. The ring
    // lengths keep 0x000FFF80, which is a multiple of 128 bytes, or eight descriptors of 16.
    const struct {
        std::uint32_t offset;
        std::uint32_t bits;
    } rows[] = {
        {reg::kRdbal, 0xFFFFFFF0},        {reg::kRdbah, 0xFFFFFFFF},        {reg::kRdlen, 0x000FFF80},
        {reg::kRdh, 0x0000FFFF},          {reg::kRdt, 0x0000FFFF},          {reg::kRxDelayTimer, 0x0000FFFF},
        {reg::kFcLow, 0x8000FFF8},        {reg::kFcHigh, 0x0000FFF8},       {reg::kTdlen, 0x000FFF80},
        {reg::kTdt, 0x0000FFFF},          {reg::kTxDelayTimer, 0x0000FFFF}, {reg::kPauseTime, 0x0000FFFF},
        {reg::kMta + 4 * 127, 0xFFFFFFFF}};
    for (const auto& row : rows) {
        board.wr(row.offset, 0xFFFFFFFF);
        EXPECT_EQ(board.rd(row.offset), row.bits) << std::hex << row.offset;
    }

    // A register with stuck bits, through the memory and the I/O window, in whole and in part.
    SorvaBoard stuck("stuck_register = 0x118\nstuck_bits = 0x10");
    ASSERT_TRUE(stuck.ok());
    stuck.wr(reg::kRdbal, 0x5A5A5A5A);
    // The register drops the low four bits, leaving 0x5A5A5A50, and the stuck bit 0x10 then reads
    // as 0, giving 0x5A5A5A40.
    EXPECT_EQ(stuck.rd(reg::kRdbal), 0x5A5A5A40u);
    EXPECT_EQ(stuck.machine().physRead(stuck.barBase(0, 0) + reg::kRdbal, 1), 0x40u);
    stuck.wr(reg::kRdbah, 0x10);
    // The neighbour keeps its own bit 0x10 in the upper half: only the named register is affected,
    // even within one wide read.
    EXPECT_EQ(stuck.machine().physRead(stuck.barBase(0, 0) + reg::kRdbal, 8), 0x000000105A5A5A40u);
    const auto io = std::uint16_t(stuck.barBase(0, 1));
    stuck.machine().portWrite(io, 4, reg::kRdbal);
    EXPECT_EQ(stuck.machine().portRead(io + 4, 4), 0x5A5A5A40u);
    EXPECT_EQ(stuck.model().peek(reg::kRdbal), 0x5A5A5A50u); // the register itself holds the bit
}

TEST(SorvaModel, InterruptCausesFollowTheirEventsAndIcs) {
    SorvaBoard board;
    ASSERT_TRUE(board.ok());
    (void)board.rd(reg::kIcr);
    // Bits that are no cause are ignored, and the set register itself reads as 0.
    board.wr(reg::kIcs, 0xFFFFFFFF);
    EXPECT_EQ(board.rd(reg::kIcs), 0u);
    EXPECT_EQ(board.rd(reg::kIcr), reg::kIcrCauses);
    EXPECT_EQ(reg::kIcrCauses, 0x2DFu);
    EXPECT_EQ(board.rd(reg::kIcr), 0u);

    // A cause set while enabled reaches the system; a masked one does not.
    (void)board.machine().takeInterrupts(kBdf);
    board.wr(reg::kIcs, reg::kIcrTxDone);
    EXPECT_TRUE(board.machine().takeInterrupts(kBdf).empty());
    // The cause set while masked is still pending here. Enabling it and setting it again must give
    // one interrupt in total, not two.
    board.wr(reg::kIms, reg::kIcrTxDone);
    board.wr(reg::kIcs, reg::kIcrTxDone);
    EXPECT_EQ(board.machine().takeInterrupts(kBdf).size(), 1u);
    // Masks everything, and the read that follows clears what is pending, so the checks below can
    // compare the whole cause register with a single cause.
    board.wr(reg::kImc, 0xFFFFFFFF);
    (void)board.rd(reg::kIcr);

    // Events: an MDIO cycle, a frame with a bad check sequence (counted), a missed frame.
    board.mdio(reg::kMdioOpAddress, 1, 0);
    EXPECT_EQ(board.rd(reg::kIcr), reg::kIcrMdioDone);
    board.wr(reg::kRctl, reg::kUnitEnable);
    std::vector<std::uint8_t> bad = hwasim::WithFcs(std::vector<std::uint8_t>(60, 0x11));
    bad.back() ^= 0xFF;
    board.machine().wire().inject(kBdf, bad, false);
    // No receive ring exists yet, but the bad frame raises no overrun: it is discarded without
    // needing a descriptor.
    EXPECT_EQ(board.rd(reg::kIcr), reg::kIcrRxBadFrame);
    EXPECT_EQ(board.rd(reg::kStatCrcErrors), 1u);
    EXPECT_EQ(board.rd(reg::kStatRxFrames), 1u);
    EXPECT_EQ(board.rd(reg::kStatRxGoodFrames), 0u);
    board.machine().wire().inject(kBdf, std::vector<std::uint8_t>(60, 0x22)); // no receive ring
    EXPECT_EQ(board.rd(reg::kIcr), reg::kIcrRxOverrun);

    SorvaBoard ignoring("ics_ignored = 0x240");
    ASSERT_TRUE(ignoring.ok());
    (void)ignoring.rd(reg::kIcr);
    ignoring.wr(reg::kIcs, 0xFFFFFFFF);
    // 0x2DF without the ignored bits 0x240 leaves 0x09F.
    EXPECT_EQ(ignoring.rd(reg::kIcr), 0x09Fu);
}

TEST(SorvaModel, MalformedKeysAreRefused) {
    for (const char* keys :
         {"mac = \"00:AA\"", "flash_bytes = \"96K\"", "flash_size_field = 4", "eeprom_words = 128"}) {
        // Uses the base type directly, since SorvaBoard's constructor would fail the test on a
        // refused board. The flash size field of 4 is one more than its two bits can hold.
        kestrup_test::BoardMachine board(SorvaBoard::Make(keys, nullptr), "sorva");
        EXPECT_FALSE(board.ok()) << keys;
    }
}

} // namespace
