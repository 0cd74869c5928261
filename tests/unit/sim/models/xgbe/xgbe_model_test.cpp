// The 10-gigabit model driven through its BARs and configuration space as the hardware description has
// them: the BAR layout of each chip, STATUS's port number, the configuration window and the I/O BAR onto
// the one register file, EERD's word reads, the flash presence registers and the fault knobs.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/nvm_image.h"
#include "hwasim/machine.h"
#include "scratch.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace {

using hwasim::Bdf;
using hwasim::xgbe::XgbeModel;
using kestrup_test::BarKind;
using kestrup_test::Board;
using kestrup_test::BoardFunction;
using kestrup_test::BoardMachine;

constexpr std::uint32_t kStatus = 0x8;
// Bit 19 is expected in each live STATUS read below, so function 0 reads 0x80000 and function 1
// reads 0x80004.
constexpr std::uint32_t kMasterEnabled = 1u << 19;
constexpr std::uint32_t kEerd = 0x10014;
// Byte offsets of configuration dwords 38 and 39, that is 0x98 and 0x9C. The first takes a
// register offset with bit 31 as the enable, the second carries the data of the register it names.
constexpr std::uint16_t kWindowAddress = 38 * 4;
constexpr std::uint16_t kWindowData = 39 * 4;

BoardFunction Port(const std::string& keys, const std::string& address = "0000:03:00.0") {
    BoardFunction f = kestrup_test::ModelFunction("xgbe", address, keys);
    return f;
}

// One board with a single function. BAR accesses go through the board's function index, which is 0
// even when the address names PCI function 1; configuration accesses go through the parsed
// address. The parse result is dereferenced unchecked, so the address must be well formed.
struct Rig {
    explicit Rig(const std::string& keys, const std::string& address = "0000:03:00.0")
        : board(Board{"xgbe", "", {Port(keys, address)}}), bdf(*Bdf::parse(address)) {}
    // The cast to a reference throws std::bad_cast if another kind of model sits at the address,
    // so a wrong set-up ends the test there.
    XgbeModel& model() { return dynamic_cast<XgbeModel&>(*board.machine().model(bdf)); }
    std::uint64_t bar(unsigned index) { return board.barBase(0, index); }
    std::uint32_t rd(std::uint32_t offset) {
        return std::uint32_t(board.machine().physRead(bar(0) + offset, 4));
    }
    void wr(std::uint32_t offset, std::uint32_t value) {
        board.machine().physWrite(bar(0) + offset, 4, value);
    }
    std::uint32_t cfg(std::uint16_t offset) { return board.machine().configRead(bdf, offset, 4); }
    void setCfg(std::uint16_t offset, std::uint32_t value) {
        board.machine().configWrite(bdf, offset, 4, value);
    }
    BoardMachine board;
    Bdf bdf;
};

// The BAR-size probe: all ones written, the size mask read back.
std::uint32_t BarSize(Rig& rig, unsigned index) {
    // BARs start at configuration offset 0x10, one dword each: index 2 is at 0x18.
    const std::uint16_t offset = std::uint16_t(0x10 + 4 * index);
    const std::uint32_t saved = rig.cfg(offset);
    rig.setCfg(offset, 0xFFFFFFFFu);
    const std::uint32_t probe = rig.cfg(offset);
    // The saved base goes back before the result is looked at, so that BAR accesses made after the
    // probe still find the registers.
    rig.setCfg(offset, saved);
    // A BAR that keeps none of the written ones is not there; without this exit the arithmetic
    // below would not describe a size.
    if (probe == 0)
        return 0;
    // Bit 0 of the saved value marks an I/O BAR, which has two flag bits where a memory BAR has
    // four; they have to go before the mask is negated.
    const std::uint32_t mask = (saved & 1) ? (probe & ~3u) : (probe & ~0xFu);
    // The size is the two's complement of the mask. A memory mask of 0xFFF80000 gives 0x80000. An
    // I/O mask of 0xFFE0 negates to 0xFFFF0020, and the cut to 16 bits leaves 32, whether or not
    // the BAR implements its upper half.
    return (saved & 1) ? (~mask + 1) & 0xFFFF : ~mask + 1;
}

TEST(XgbeModel, EachChipHasItsIdAndBarLayout) {
    struct Case {
        const char* chip;
        std::uint16_t device;
        std::uint32_t bar0;
        int flashBar; // -1 none
        int msixBar;
        int ioBar; // -1 none
    };
    const Case cases[] = {
        // BAR 0 holds the registers and, from the t102 on, the flash window after them (384 KB up to the
        // t104, 256 KB from the t105 on with the default size code).
        {"t101", 0xC9A0, 0x20000, 1, 2, 3},      {"t102", 0xC9AE, 0x80000, -1, 1, 2},
        {"t104", 0xC9C3, 0x80000, -1, 1, 2},     {"t105", 0xC9C9, 0x80000, -1, 1, 2},
        {"t106_x", 0xC9CE, 0x80000, -1, 1, 2},   {"t106_a", 0xB2EF, 0x80000, -1, 1, 2},
        {"t105_vf", 0xC9C5, 0x40000, -1, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        Rig rig(std::string("chip = \"") + c.chip + "\"");
        ASSERT_TRUE(rig.board.ok()) << rig.board.error();
        // Dword 0 of configuration space has the vendor ID in its low half and the device ID in
        // its high half, so the t102 reads 0xC9AE6E2B.
        EXPECT_EQ(rig.cfg(0), std::uint32_t(c.device) << 16 | 0x6E2Bu);
        EXPECT_EQ(BarSize(rig, 0), c.bar0);
        if (c.flashBar >= 0) {
            EXPECT_EQ(BarSize(rig, unsigned(c.flashBar)), 0x10000u);
        }
        EXPECT_EQ(BarSize(rig, unsigned(c.msixBar)), 0x4000u);
        if (c.ioBar >= 0) {
            EXPECT_EQ(rig.cfg(std::uint16_t(0x10 + 4 * c.ioBar)) & 1u, 1u) << "an I/O BAR";
            EXPECT_EQ(BarSize(rig, unsigned(c.ioBar)), 32u);
        } else {
            // Offset 0x18 is BAR 2, where the t102 and later physical functions have their I/O
            // BAR; the virtual function must not show the I/O flag there.
            EXPECT_EQ(rig.cfg(0x18) & 1u, 0u);
        }
    }
}

TEST(XgbeModel, StatusShowsThePortAndNeverAllOnesUnlessAsked) {
    for (const char* address : {"0000:03:00.0", "0000:03:00.1"}) {
        Rig rig("chip = \"t102\"", address);
        ASSERT_TRUE(rig.board.ok()) << rig.board.error();
        // The expected port number is taken from the parsed address: function 1 puts 1 << 2 beside
        // the master bit.
        const std::uint32_t function = rig.bdf.function;
        EXPECT_EQ(rig.rd(kStatus), function << 2 | kMasterEnabled) << address;
        rig.wr(kStatus, 0xFFFFFFFFu);
        EXPECT_EQ(rig.rd(kStatus), function << 2 | kMasterEnabled) << "read only";
    }
    Rig dead("chip = \"t102\"\nregisters_dead = true");
    // All ones is what a read of an absent device gives, so a live STATUS must differ from it; the
    // knob brings that value about on purpose.
    ASSERT_TRUE(dead.board.ok()) << dead.board.error();
    EXPECT_EQ(dead.rd(kStatus), 0xFFFFFFFFu);
}

TEST(XgbeModel, ConfigurationWindowAndIoBarReachTheRegisterFile) {
    Rig rig("chip = \"t104\"");
    ASSERT_TRUE(rig.board.ok()) << rig.board.error();
    rig.wr(0x5010, 0x12345678u);
    // Without the enable bit the data dword is no window.
    rig.setCfg(kWindowAddress, 0x5010);
    // The address dword already names 0x5010 here, so bit 31 is all that separates this read from
    // the next one, which does return the register.
    EXPECT_NE(rig.cfg(kWindowData), 0x12345678u);
    rig.setCfg(kWindowAddress, 0x80000000u | 0x5010);
    EXPECT_EQ(rig.cfg(kWindowData), 0x12345678u);
    rig.setCfg(kWindowData, 0xCAFEF00Du);
    EXPECT_EQ(rig.rd(0x5010), 0xCAFEF00Du);

    // x86 port numbers are 16 bits wide, hence the cast. Within the I/O BAR, offset 0 takes the
    // register offset and offset 4 is the data.
    const std::uint16_t io = std::uint16_t(rig.bar(2));
    rig.board.machine().portWrite(io, 4, 0x5010);
    EXPECT_EQ(rig.board.machine().portRead(io + 4, 4), 0xCAFEF00Du);
    rig.board.machine().portWrite(io + 4, 4, 0x0BADBEEF);
    EXPECT_EQ(rig.rd(0x5010), 0x0BADBEEFu);
    // STATUS through the I/O route has no port bits because this rig is function 0, so the master
    // bit stands alone.
    rig.board.machine().portWrite(io, 4, kStatus);
    EXPECT_EQ(rig.board.machine().portRead(io + 4, 4), kMasterEnabled);

    Rig dead("chip = \"t104\"\ncsr_window_dead = true");
    ASSERT_TRUE(dead.board.ok()) << dead.board.error();
    // The register is first set to 1 over BAR 0, which the knob leaves working. That value tells a
    // lost window write, which would have stored 7, from one that landed.
    dead.wr(0x5010, 1);
    dead.setCfg(kWindowAddress, 0x80000000u | 0x5010);
    EXPECT_EQ(dead.cfg(kWindowData), 0xFFFFFFFFu);
    dead.setCfg(kWindowData, 7);
    EXPECT_EQ(dead.rd(0x5010), 1u) << "writes through a dead window are lost";
}

TEST(XgbeModel, EerdReadsNvmWordsThroughBothRoutes) {
    // The serial EEPROM of a t102 takes eerd_us.
    Rig rig("chip = \"t102\"\neerd_us = 5");
    ASSERT_TRUE(rig.board.ok()) << rig.board.error();
    rig.model().nvm().setWord(6, 0x0040);
    // EERD holds the start bit at 0, the done bit at 1, the word address from bit 2 and the data
    // in the upper half. Word 6 is asked for with 0x19 and answers 0x0040001A, with the start bit
    // gone.
    rig.wr(kEerd, 6u << 2 | 1u);
    EXPECT_EQ(rig.rd(kEerd) & 3u, 1u) << "not done before eerd_us";
    // Simulated time moves when the test advances it, so the read above is sure to fall before the
    // deadline and the next one on it.
    rig.board.advanceUs(5);
    EXPECT_EQ(rig.rd(kEerd), 0x0040u << 16 | 6u << 2 | 2u);

    // The shadow RAM of a t104 answers at once, also through the configuration window as the route
    // check reads it.
    Rig shadow("chip = \"t104\"\neerd_us = 5");
    ASSERT_TRUE(shadow.board.ok()) << shadow.board.error();
    shadow.model().nvm().setWord(0x42, 0xBEEF);
    // Reads on this chip come from the shadow copy, so a word set in the store after power-up has
    // to be loaded before EERD can show it.
    shadow.model().loadShadow();
    shadow.setCfg(kWindowAddress, 0x80000000u | kEerd);
    shadow.setCfg(kWindowData, 0x42u << 2 | 1u);
    // No time passes between command and answer although eerd_us is 5. The whole dword is
    // compared: 0xBEEF010A is the data, word 0x42 shifted by two, and the done bit.
    EXPECT_EQ(shadow.cfg(kWindowData), 0xBEEFu << 16 | 0x42u << 2 | 2u);
}

TEST(XgbeModel, FlashPresenceFollowsTheFittedFlashAndTheGeneration) {
    // The two number columns are named after the generation whose presence register they expect:
    // 0x110F4 for t102, 0x11048 for t105. Both are read on each chip, so a register that answers
    // on the wrong generation fails as well.
    struct Case {
        const char* keys;
        std::uint32_t t102;
        std::uint32_t t105;
    };
    const Case cases[] = {
        {"chip = \"t102\"", 0x300, 0}, {"chip = \"t104\"\nflash = false", 0, 0},
        {"chip = \"t105\"", 0, 0xC0},  {"chip = \"t106_a\"\nflash = false", 0, 0},
        {"chip = \"t101\"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Rig rig(c.keys);
        ASSERT_TRUE(rig.board.ok()) << rig.board.error();
        EXPECT_EQ(rig.rd(0x110F4), c.t102);
        EXPECT_EQ(rig.rd(0x11048), c.t105);
    }
}

TEST(XgbeModel, DeviceResetPutsRegistersBackAndLinkResetClearsItself) {
    Rig rig("chip = \"t102\"");
    ASSERT_TRUE(rig.board.ok()) << rig.board.error();
    rig.wr(0x18, 0x10000000u);
    // Bit 3 is the link reset and bit 2 an ordinary bit written with it, which has to outlive the
    // reset. The register at 0x18 is the witness: a link reset leaves it, the device reset in bit
    // 26 clears it.
    rig.wr(0x0, 1u << 3 | 1u << 2);
    EXPECT_EQ(rig.rd(0x0), 1u << 3 | 1u << 2) << "the link reset shows for one read";
    EXPECT_EQ(rig.rd(0x0), 1u << 2);
    EXPECT_EQ(rig.rd(0x18), 0x10000000u);
    rig.wr(0x0, 1u << 26);
    // The device reset has finished by the first read, and bit 2 from the earlier write is gone
    // with it.
    EXPECT_EQ(rig.rd(0x0), 0u);
    EXPECT_EQ(rig.rd(0x18), 0u);
}

} // namespace

TEST(XgbeModel, HostInterfaceFirmwareChecksTheDriverVersionRecord) {
    constexpr std::uint32_t kWindow = 0x15800;
    constexpr std::uint32_t kHicr = 0x15F00;
    // Chips without this interface leave bit 0 of the control register clear, the bit that the
    // t104 below must show before a command is given.
    for (const char* chip : {"t101", "t105_vf"}) {
        Rig absent(std::string("chip = \"") + chip + "\"");
        EXPECT_EQ(absent.rd(kHicr) & 1u, 0u) << chip;
    }
    // DD 05 00 <checksum> | 00 04 03 02 | 01 00 00 00: version 1.2.3.4 of function 0.
    for (const std::uint8_t checksum : {std::uint8_t(0x14), std::uint8_t(0x15)}) {
        SCOPED_TRACE(checksum);
        Rig rig("chip = \"t104\"");
        ASSERT_EQ(rig.rd(kHicr), 1u);
        // The window is little-endian: the first byte of the record is the low byte of the first
        // dword, and the checksum, the fourth byte, is its top byte.
        rig.wr(kWindow, 0xDDu | 0x05u << 8 | std::uint32_t(checksum) << 24);
        rig.wr(kWindow + 4, 0x02030400u);
        rig.wr(kWindow + 8, 0x00000001u);
        // Bit 1 hands the command over; the read-modify-write keeps the enable bit. The model
        // handles the command within this write, so no polling follows.
        rig.wr(kHicr, rig.rd(kHicr) | 2u);
        EXPECT_EQ(rig.rd(kHicr), 1u | 4u); // done, status valid
        const bool good = checksum == 0x14;
        // The answer replaces the first dword, with the result in bits 23:16: 1 for an accepted
        // record, 2 for a bad checksum.
        EXPECT_EQ(rig.rd(kWindow), 0xDDu | (good ? 1u : 2u) << 16);
        EXPECT_EQ(rig.model().driverVersions(), good ? 1u : 0u);
        EXPECT_EQ(rig.model().driverVersion().major, good ? 1 : 0);
    }
}

// Refused host-interface commands: the token refused as busy and granted the next time, a shadow-RAM word
// write refused as a flash failure (the word kept) or done and then refused, an unanswered one left pending,
// and the function gone from the bus.
TEST(XgbeModel, HostInterfaceCommandsAreRefusedByKind) {
    constexpr std::uint32_t kWindow = 0x15800;
    constexpr std::uint32_t kHicr = 0x15F00;
    Rig rig("chip = \"t104\"\nrefuse_at = 1\nrefuse_kind = \"grant\"");
    // Runs one command of up to four dwords and returns the result byte, bits 23:16 of the first
    // dword. The command goes in before bit 1 is set, since setting that bit starts it.
    const auto run = [&rig](std::uint32_t w0, std::uint32_t w1 = 0, std::uint32_t w2 = 0, std::uint32_t w3 = 0) {
        rig.wr(kWindow, w0);
        rig.wr(kWindow + 4, w1);
        rig.wr(kWindow + 8, w2);
        rig.wr(kWindow + 12, w3);
        rig.wr(kHicr, rig.rd(kHicr) | 2u);
        return (rig.rd(kWindow) >> 16) & 0xFFu;
    };
    EXPECT_EQ(run(0x0A), 0x80u); // the PHY token of port 0: busy
    EXPECT_EQ(run(0x0A), 1u);
    // One shadow-RAM word (0x33) at byte address 0x20: refused, kept; done and then refused.
    const std::uint32_t address = 0x20u << 24; // most significant byte first
    // Also most significant byte first: the bytes in the window are 00 02, which a little-endian
    // dword holds as 0x0200.
    const std::uint32_t count = 0x0200u;       // two bytes
    rig.model().refusals().arm({.kind = hwasim::common::Transaction::NvmWrite});
    EXPECT_EQ(run(0x33, address, count, 0xBEEF), 0x04u);
    // The result byte is the same 0x04 as for the plain refusal, so a driver cannot tell from it
    // whether the word was written.
    rig.model().refusals().arm({.kind = hwasim::common::Transaction::NvmWrite,
                                .how = hwasim::common::Refusal::LandThenFail});
    EXPECT_EQ(run(0x33, address, count, 0xBEEF), 0x04u);
    const auto& log = rig.model().refusals().log();
    // Four commands have run and four entries are logged, so the token granted at index 1 counts
    // too; index 2 is the first shadow-RAM write.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2].kind, hwasim::common::Transaction::NvmWrite);
    EXPECT_EQ(log[2].opcode, 0x33u);

    // No kind is named here, so the refusal is not tied to grants or writes.
    rig.model().refusals().arm({.how = hwasim::common::Refusal::NeverComplete});
    rig.wr(kHicr, rig.rd(kHicr) | 2u);
    EXPECT_EQ(rig.rd(kHicr) & 6u, 2u) << "pending, no status";
    rig.model().refusals().arm({.how = hwasim::common::Refusal::OffBus});
    // Writes a constant where the other commands read first; the check that follows expects the
    // function to answer all ones.
    rig.wr(kHicr, 3u);
    EXPECT_EQ(rig.rd(kHicr), 0xFFFFFFFFu);
}

// Refused register cycles: an EEWR word write is done and writes nothing, or lands and is never done; an
// EERD read is never done; the SWSM semaphore found free reads taken and stays free.
TEST(XgbeModel, RegisterNvmCyclesAndTheSemaphoreAreRefusedByKind) {
    constexpr std::uint32_t kEerd = 0x10014;
    constexpr std::uint32_t kEewr = 0x10018;
    constexpr std::uint32_t kSwsm = 0x10140;
    constexpr std::uint32_t kWord = 0x30;
    using hwasim::common::Refusal;
    using hwasim::common::Transaction;
    Rig rig("chip = \"t104\"");
    // Returns the register straight after the command, without a poll, which works because the
    // shadow RAM answers at once. A refused read shows as a clear done bit in the result.
    const auto read = [&rig](std::uint32_t word) {
        rig.wr(kEerd, word << 2 | 1u);
        return rig.rd(kEerd);
    };
    const std::uint32_t before = read(kWord);
    ASSERT_EQ(before & 2u, 2u) << "done";
    const std::uint16_t old = std::uint16_t(before >> 16);
    // Flipping all 16 bits gives data that differs from the old word whatever the image holds, so
    // the reads below can tell a write that landed from one that did not.
    const std::uint32_t write = std::uint32_t(old ^ 0xFFFFu) << 16 | kWord << 2 | 1u;

    rig.model().refusals().arm({.kind = Transaction::NvmWrite});
    rig.wr(kEewr, write);
    EXPECT_EQ(rig.rd(kEewr) & 2u, 2u) << "refused: done";
    EXPECT_EQ(read(kWord) >> 16, old) << "refused: nothing written";
    rig.model().refusals().arm({.kind = Transaction::NvmWrite, .how = Refusal::LandThenFail});
    rig.wr(kEewr, write);
    // The opposite of the plain refusal: there the done bit claims success and the word is
    // unchanged, here it stays clear and the word has changed.
    EXPECT_EQ(rig.rd(kEewr) & 2u, 0u) << "landed: never done";
    EXPECT_EQ(read(kWord) >> 16, old ^ 0xFFFFu) << "landed: written";

    rig.model().refusals().arm({.kind = Transaction::NvmRead});
    EXPECT_EQ(read(kWord) & 2u, 0u) << "a refused read is never done";
    EXPECT_EQ(rig.rd(kEerd) & 2u, 0u);

    rig.model().refusals().arm({.kind = Transaction::Grant});
    // Bit 0 is taken by reading: a read that returns 0 has won the semaphore and leaves it set for
    // the next reader.
    EXPECT_EQ(rig.rd(kSwsm) & 1u, 1u) << "refused: reads taken";
    EXPECT_EQ(rig.rd(kSwsm) & 1u, 0u) << "and stayed free: the next read gets it";
    EXPECT_EQ(rig.rd(kSwsm) & 1u, 1u);
    // Gives back the semaphore won two reads earlier; otherwise the next reads would return 1
    // simply because it is still held, and the refusal would prove nothing.
    rig.wr(kSwsm, 0);
    rig.model().refusals().arm({.kind = Transaction::Grant, .how = Refusal::NeverComplete});
    EXPECT_EQ(rig.rd(kSwsm) & 1u, 1u);
    EXPECT_EQ(rig.rd(kSwsm) & 1u, 1u) << "never completed: held by another for good";
}

// ---- the MDIO master and its PHY ----------------------------------------------------------------------

namespace mdio {

constexpr std::uint32_t kMsca = 0x425C;
constexpr std::uint32_t kMsrwd = 0x4260;
constexpr std::uint32_t kBusy = 0x40000000u;

// Packs a command: register in bits 15:0, device in 20:16, PHY address from bit 21, operation from
// bit 26, and the busy bit that starts it. Command(0, 5, 1, 2) is 0x40A10002. Nothing is masked,
// so a value too wide for its field would run into the next. The operations used are 0 to set the
// address, 1 to write and 3 to read.
std::uint32_t Command(std::uint32_t op, std::uint32_t address, std::uint32_t mmd, std::uint32_t reg) {
    return reg | mmd << 16 | address << 21 | op << 26 | kBusy;
}

// Runs one command and counts the polls that still saw it busy.
unsigned Run(Rig& rig, std::uint32_t command) {
    rig.wr(kMsca, command);
    unsigned busy = 0;
    // The limit keeps a command that never completes from hanging the test; a result of 10
    // therefore means it timed out, not that it finished on the tenth poll.
    while ((rig.rd(kMsca) & kBusy) != 0 && busy < 10)
        ++busy;
    return busy;
}

// A Clause 45 read takes two cycles: the first gives the PHY the register number, the second
// fetches its value. The data register returns what was read in its upper half; its lower half is
// for data to write.
std::uint16_t Read(Rig& rig, std::uint32_t address, std::uint32_t mmd, std::uint32_t reg) {
    Run(rig, Command(0, address, mmd, reg));
    Run(rig, Command(3, address, mmd, reg));
    return std::uint16_t(rig.rd(kMsrwd) >> 16);
}

} // namespace mdio

TEST(XgbeMdio, Clause45CyclesReachThePhyAtItsAddress) {
    Rig rig("phy_id = 0x01540241\nphy_address = 5\n");
    EXPECT_EQ(mdio::Run(rig, mdio::Command(0, 5, 1, 2)), 1u) << "the first poll sees the command busy";
    // The 32-bit identifier is split over registers 2 and 3, upper half first.
    EXPECT_EQ(mdio::Read(rig, 5, 1, 2), 0x0154u);
    EXPECT_EQ(mdio::Read(rig, 5, 1, 3), 0x0241u);
    EXPECT_EQ(mdio::Read(rig, 4, 1, 2), 0xFFFFu) << "nobody answers at another address";
    EXPECT_EQ(mdio::Read(rig, 5, 1, 0xCC02), 1u) << "a t110 reports its reset done";

    // For a write, the data goes in first, then the address cycle, then the write cycle that sends
    // it.
    rig.wr(mdio::kMsrwd, 0x1234);
    mdio::Run(rig, mdio::Command(0, 5, 7, 0x20));
    mdio::Run(rig, mdio::Command(1, 5, 7, 0x20));
    EXPECT_EQ(mdio::Read(rig, 5, 7, 0x20), 0x1234u);

    // A reset puts the registers back and its bit clears.
    rig.wr(mdio::kMsrwd, 0x8000);
    mdio::Run(rig, mdio::Command(0, 5, 4, 0));
    mdio::Run(rig, mdio::Command(1, 5, 4, 0));
    EXPECT_EQ(mdio::Read(rig, 5, 4, 0), 0u);
    // Device 7 held 0x1234 before the reset was written to device 4, so the reset reaches beyond
    // the device it was addressed to.
    EXPECT_EQ(mdio::Read(rig, 5, 7, 0x20), 0u);
    EXPECT_EQ(rig.model().phy().resets(), 1u);
}

TEST(XgbeMdio, FaultKnobs) {
    Rig stuck("phy_id = 0x01540241\nphy_reset_stuck = true\n");
    // No phy_address is given in this test, and the PHY answers at address 0.
    stuck.wr(mdio::kMsrwd, 0x8000);
    mdio::Run(stuck, mdio::Command(0, 0, 4, 0));
    mdio::Run(stuck, mdio::Command(1, 0, 4, 0));
    EXPECT_EQ(mdio::Read(stuck, 0, 4, 0), 0x8000u);
    EXPECT_EQ(mdio::Read(stuck, 0, 1, 0xCC02), 0u);

    Rig dead("phy_id = 0x00A19410\nmdio_never_completes = true\n");
    EXPECT_EQ(mdio::Run(dead, mdio::Command(0, 0, 1, 2)), 10u) << "the command never completes";
    // The same reset value as above, but the count of resets has to stay 0.
    dead.wr(mdio::kMsrwd, 0x8000);
    mdio::Run(dead, mdio::Command(1, 0, 4, 0));
    EXPECT_EQ(dead.model().phy().resets(), 0u) << "and never reaches the PHY";
}

TEST(XgbeModel, LinkResetRunsForItsReadsAndFusesByGeneration) {
    // The link reset stays visible for two reads here instead of the one seen without this knob.
    // The low and high fuse words get different values, so swapped registers would show.
    Rig rig("chip = \"t102\"\nctrl_reset_reads = 2\nfuse_low = 0x1234\nfuse_high = 0x5678\n");
    rig.wr(0x0, 0x8);
    EXPECT_EQ(rig.rd(0x0) & 0x8, 0x8u);
    EXPECT_EQ(rig.rd(0x0) & 0x8, 0x8u);
    EXPECT_EQ(rig.rd(0x0) & 0x8, 0u) << "cleared after two reads";
    EXPECT_EQ(rig.rd(0x1603C), 0x1234u);
    EXPECT_EQ(rig.rd(0x16040), 0x5678u);
    EXPECT_EQ(rig.rd(0x16004), 0u) << "the t101's pair is not this chip's";
    rig.wr(0x1603C, 0);
    EXPECT_EQ(rig.rd(0x1603C), 0x1234u) << "read-only";

    Rig stuck("chip = \"t101\"\nctrl_reset_stuck = true\nfuse_low = 0x9\n");
    stuck.wr(0x0, 0x8);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(stuck.rd(0x0) & 0x8, 0x8u);
    EXPECT_EQ(stuck.rd(0x16004), 0x9u);
}

TEST(XgbeModel, ShadowRamFlashUpdateAndRegisterSemaphore) {
    constexpr std::uint32_t kEec = 0x10010;
    constexpr std::uint32_t kEewr = 0x10018;
    constexpr std::uint32_t kSwFwSync = 0x10160;
    Rig rig("chip = \"t104\"");
    ASSERT_TRUE(rig.board.ok()) << rig.board.error();
    EXPECT_EQ(rig.rd(kEec) & (1u << 26 | 1u << 25), 1u << 26) << "idle: done, the first bank valid";
    // Laid out as in EERD, with the data to write in the upper half: 0xBEEF00C1 stores 0xBEEF in
    // word 0x30.
    rig.wr(kEewr, 0xBEEFu << 16 | 0x30u << 2 | 1u);
    EXPECT_EQ(rig.rd(kEewr) & 2u, 2u);
    EXPECT_EQ(rig.model().shadowWord(0x30), 0xBEEFu);
    EXPECT_NE(rig.model().nvmWord(0x30), 0xBEEFu) << "the shadow RAM alone";
    rig.wr(kEerd, 0x30u << 2 | 1u);
    EXPECT_EQ(rig.rd(kEerd) >> 16, 0xBEEFu);
    // Bit 23 asks for the shadow RAM to be copied to flash. Reading first keeps the other
    // settings, and the copy is complete by the next line.
    rig.wr(kEec, rig.rd(kEec) | 1u << 23);
    EXPECT_EQ(rig.model().nvmWord(0x30), 0xBEEFu);
    EXPECT_EQ(rig.rd(kEec) & (1u << 25 | 1u << 23), 1u << 25) << "the other bank is valid now";
    // The copy went into the flash's second 4-KB bank, which the same store's window shows; the first
    // bank is retired and keeps the old word.
    EXPECT_TRUE(rig.model().bankValid(1));
    EXPECT_FALSE(rig.model().bankValid(0));
    EXPECT_EQ(hwasim::common::ImageWord(rig.model().bank(1), 0x30), 0xBEEFu);
    EXPECT_NE(hwasim::common::ImageWord(rig.model().bank(0), 0x30), 0xBEEFu);
    EXPECT_EQ(rig.model().flashMemory().data(), rig.model().nvm().data()) << "one store";
    // REGSMP: the read that finds bit 31 clear takes it.
    EXPECT_EQ(rig.rd(kSwFwSync) >> 31, 0u);
    EXPECT_EQ(rig.rd(kSwFwSync) >> 31, 1u);
    // Writing 0 releases the semaphore; the two reads before it left it taken.
    rig.wr(kSwFwSync, 0);
    EXPECT_EQ(rig.rd(kSwFwSync) >> 31, 0u);

    Rig stuck("chip = \"t104\"\nflash_update_stuck = true\nthermal_sensor = false");
    EXPECT_EQ(stuck.rd(kEec) & 1u << 26, 0u);
    stuck.wr(kEec, 1u << 23);
    // The stuck update must not be counted, and its done bit, 26, is clear from the start.
    EXPECT_EQ(stuck.model().flashUpdates(), 0u);
    EXPECT_EQ(stuck.rd(0x10148) & 1u, 0u);
    EXPECT_EQ(rig.rd(0x10148) & 1u, 1u);

    // The t106_a has its semaphores and EEC at the row-E offsets; the old places are plain storage.
    Rig rowE("chip = \"t106_a\"");
    EXPECT_EQ(rowE.rd(0x15F70) & 1u, 0u);
    EXPECT_EQ(rowE.rd(0x15F70) & 1u, 1u) << "SMBI taken by the first read";
    EXPECT_EQ(rowE.rd(0x10140) & 1u, 0u);
    EXPECT_EQ(rowE.rd(0x10140) & 1u, 0u);
    EXPECT_NE(rowE.rd(0x15FF8) & 0x7800u, 0u) << "the size code";
    EXPECT_EQ(rowE.rd(0x10010), 0u);
}

TEST(XgbeModel, SideBandRegisters) {
    Rig rig("chip = \"t106_x\"");
    // Sets up the register behind the side band: the register at 0x11144 takes its address and
    // 0x11148 carries its data.
    rig.model().setSideBand(0x420C, 0x55);
    rig.wr(0x11144, 0x420C);
    EXPECT_EQ(rig.rd(0x11144) >> 31, 0u);
    EXPECT_EQ(rig.rd(0x11148), 0x55u);
    // Bit 28 goes along with the address but is no part of it, since the value turns up under
    // plain 0x820C. The write to the data register is what stores it.
    rig.wr(0x11144, 0x820C | 1u << 28);
    rig.wr(0x11148, 0x77);
    EXPECT_EQ(rig.model().sideBand(0x820C), 0x77u);
    Rig failing("chip = \"t106_x\"\nocfab_error = 0x5A");
    failing.wr(0x11144, 0x420C);
    // The mask covers bits 27:18: the error code from bit 20 and a non-zero response status below
    // it. Code 0x5A reads as 0x05A40000.
    EXPECT_EQ(failing.rd(0x11144) & 0x0FFC0000u, 0x5Au << 20 | 1u << 18);
}

TEST(XgbeModel, EecTakesPresenceAndSizeFromWordZeroAtReset) {
    constexpr std::uint32_t kEec = 0x10010;
    constexpr std::uint32_t kSettings = 0x7F00; // present (8), 16-bit addresses (10), size field (14:11)
    Rig fitted("chip = \"t102\"\neeprom_words = 1024");
    ASSERT_TRUE(fitted.board.ok()) << fitted.board.error();
    EXPECT_EQ(fitted.rd(kEec) & kSettings, 0x0100u | 0x0400u | 4u << 11) << "the fitted part";

    Rig rig("chip = \"t102\"\neeprom_words = 1024\neec_from_word0 = true");
    ASSERT_TRUE(rig.board.ok()) << rig.board.error();
    EXPECT_EQ(rig.rd(kEec) & kSettings, 0x0100u | 0x0400u | 4u << 11)
        << "word 0 of a new image is marked valid with the part's size, as a programmed board's";
    // The size digit, bits 11:8, changes from the part's 4 to 6, so the checks below can tell the
    // old setting from the new one.
    rig.model().nvm().setWord(0, 0x0640);
    EXPECT_EQ(rig.rd(kEec) & kSettings, 0x0100u | 0x0400u | 4u << 11) << "read at reset, not on every access";
    rig.wr(0x0, 1u << 26);
    EXPECT_EQ(rig.rd(kEec) & kSettings, 0x0100u | 0x0400u | 6u << 11);
    // An erased word gives neither presence nor size; the 16-bit address bit is all that stays.
    rig.model().nvm().setWord(0, 0xFFFF);
    rig.wr(0x0, 1u << 26);
    EXPECT_EQ(rig.rd(kEec) & kSettings, 0x0400u) << "an erased word 0";
}

// What a description gives that cannot work as written is said on standard error: a flash image of
// another size than the part, keys of another generation.
TEST(XgbeModel, ImagesOfAnotherSizeAndKeysOfAnotherGenerationAreWarnings) {
    struct Case {
        const char* keys;
        std::size_t flashFileBytes; // 0: no flash image file yet
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"chip = \"t101\"\nfw_flash_id = 0x1234",
         0,
         {"fw_flash_id: no effect on a t101 (t105, t106_x and t106_a only)"}},
        {"chip = \"t104\"\nretimer = true\nretimer_scratch = 0x5AA5",
         0,
         {"retimer: no effect on a t104 (t106_x only)",
          "retimer_scratch: no effect on a t104 (t106_x only)"}},
        {"chip = \"t105\"\nfw_flash_id = 0x1234", 0, {}},
        {"chip = \"t106_x\"\nretimer = true", 0, {}},
        {"chip = \"t102\"\nflash_bytes = 0x10000",
         0x8000,
         {"flash: image of 32768 bytes for a flash of 65536 bytes; the rest reads 0xFF"}},
        {"chip = \"t102\"\nflash_bytes = 0x10000",
         0x18000,
         {"flash: image of 98304 bytes for a flash of 65536 bytes; the part uses the first 65536 bytes"}},
        {"chip = \"t102\"\nflash_bytes = 0x10000", 0x10000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // The board is written out and loaded by hand instead of through Rig, because the flash
        // image has to be on disk before the machine loads and the load itself is what gets
        // captured.
        const Board board{"xgbe", "", {Port(c.keys)}};
        const kestrup_test::ScratchFolder dir("xgbe-model", "image-sizes");
        kestrup_test::WriteBoardFiles(board, dir.path());
        if (c.flashFileBytes != 0) {
            std::filesystem::create_directories(dir.path() / "state" / "nvm");
            // The image's name is the function's address with the colons replaced by hyphens; its
            // size is what matters here, so it is filled with erased bytes.
            kestrup_test::WriteBytes(dir.path() / "state" / "nvm" / "0000-03-00.0-flash.bin",
                                     std::vector<std::uint8_t>(c.flashFileBytes, 0xFF));
        }
        hwasim::RegisterBuiltinModels();
        std::string error;
        testing::internal::CaptureStderr();
        auto m = hwasim::Machine::LoadText(kestrup_test::BoardText(board), dir.path().string(),
                                           hwasim::HostSchema{}, &error);
        // Taken before the assertion, so that a failed load cannot leave the test with the capture
        // still running.
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(m) << error;
        std::string want;
        for (const std::string& line : c.said)
            want += "simulated machine: " + line + " (0000:03:00.0)\n";
        // Compared as a whole: an extra, missing or reordered warning fails, and the cases with an
        // empty list prove that a fitting description is silent.
        EXPECT_EQ(err, want);
    }
}
