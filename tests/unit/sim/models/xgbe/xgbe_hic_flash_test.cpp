// The fourth generation's firmware flash commands driven through the host interface's window and HICR:
// what a program does to bytes that are not erased, which requests the firmware refuses, and that the
// shadow RAM follows what the commands change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hwasim/machine.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace xgbe_hic_flash_test {

using hwasim::Bdf;
using hwasim::xgbe::XgbeModel;

constexpr std::uint32_t kWindow = 0x15800;
constexpr std::uint32_t kHicr = 0x15F00;
constexpr std::uint32_t kStart = 0x3; // enabled, command pending

// A one-function board whose flash commands go through BAR 0, as a driver would issue them. The
// tests look at the results from the model's side through model().
struct FlashRig {
    explicit FlashRig(const std::string& keys)
        : board(kestrup_test::Board{"xgbe", "", {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", keys)}}),
          bdf(*Bdf::parse("0000:03:00.0")) {}
    XgbeModel& model() { return dynamic_cast<XgbeModel&>(*board.machine().model(bdf)); }
    std::uint64_t bar0() { return board.barBase(0, 0); }
    // Runs a command of `bytes` (little-endian dwords into the window); the reply's status byte.
    std::uint8_t run(const std::vector<std::uint8_t>& bytes) {
        // A length that is no multiple of four leaves the last dword's upper bytes zero: a 2-byte
        // program is 14 bytes, so four dwords.
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            std::uint32_t dword = 0;
            for (std::size_t k = 0; k < 4 && i + k < bytes.size(); k++)
                dword |= std::uint32_t(bytes[i + k]) << (8 * k);
            board.machine().physWrite(bar0() + kWindow + i, 4, dword);
        }
        // The window has to be complete before this write, which starts the command.
        board.machine().physWrite(bar0() + kHicr, 4, kStart);
        // The reply replaces the command in the window, its status in the byte that held the
        // command's length. There is no polling: the command must be finished when the HICR write
        // returns.
        return std::uint8_t(board.machine().physRead(bar0() + kWindow, 4) >> 16);
    }
    kestrup_test::BoardMachine board;
    Bdf bdf;
};

// Builds a program command: a 4-byte header, the address, the data length in byte 9, and the data
// from byte 12.
std::vector<std::uint8_t> Write(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> c(12 + data.size(), 0);
    c[0] = 0x32;
    // Counts everything after the header, 12 + n - 4. One byte holds it, so n can be at most 247.
    c[2] = std::uint8_t(data.size() + 8);
    c[3] = 0xFF;
    // The address goes most significant byte first, unlike run's dwords: 0x9000 becomes 00 00 90
    // 00, which run writes as 0x00900000.
    for (unsigned i = 0; i < 4; i++)
        c[4 + i] = std::uint8_t(address >> (24 - 8 * i));
    c[9] = std::uint8_t(data.size());
    for (std::size_t i = 0; i < data.size(); i++)
        c[12 + i] = data[i];
    return c;
}

// The length 5 covers the address and the sector count; the three zeros only fill the last dword.
std::vector<std::uint8_t> Erase(std::uint32_t address, std::uint8_t sectors) {
    return {0x35,
            0,
            5,
            0xFF,
            std::uint8_t(address >> 24),
            std::uint8_t(address >> 16),
            std::uint8_t(address >> 8),
            std::uint8_t(address),
            sectors,
            0,
            0,
            0};
}

TEST(XgbeHicFlash, ProgramsClearBitsAndErasesSetWholeSectors) {
    FlashRig rig("chip = \"t105\"\nflash_bytes = 0x10000\n");
    std::uint8_t* flash = rig.model().nvm().data();
    EXPECT_EQ(rig.run(Erase(0x9000, 1)), 1);
    EXPECT_EQ(rig.run(Write(0x9000, {0xF0, 0x0F})), 1);
    // No erase in between, so old and new bytes are ANDed: 0xF0 & 0x3C is 0x30, 0x0F & 0x3C is
    // 0x0C.
    EXPECT_EQ(rig.run(Write(0x9000, {0x3C, 0x3C})), 1);
    EXPECT_EQ(flash[0x9000], 0x30);
    EXPECT_EQ(flash[0x9001], 0x0C);
    EXPECT_EQ(rig.run(Erase(0x9000, 1)), 1);
    EXPECT_EQ(flash[0x9000], 0xFF);

    // Words the commands change are the shadow RAM's words too.
    EXPECT_EQ(rig.run(Erase(0, 1)), 1);
    // Word 0x80 is bytes 0x100 and 0x101, low byte first.
    EXPECT_EQ(rig.model().shadowWord(0x80), 0xFFFF);
    EXPECT_EQ(rig.run(Write(0x100, {0x34, 0x12})), 1);
    EXPECT_EQ(rig.model().shadowWord(0x80), 0x1234);
    EXPECT_EQ(rig.model().nvmWord(0x80), 0x1234);

    struct Refused {
        const char* name;
        std::vector<std::uint8_t> command;
    };
    // Sectors are 4 KB and the flash ends at 0x10000. Two sectors at 0x9000 would fit and are
    // aligned, so the count alone gets that one refused.
    const Refused refused[] = {
        {"two sectors", Erase(0x9000, 2)},
        {"unaligned erase", Erase(0x9800, 1)},
        {"erase past the end", Erase(0xE000, 3)},
        {"write past the end", Write(0xFFFE, {1, 2, 3, 4})},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(rig.run(r.command), 3);
    }
    EXPECT_EQ(flash[0x9800], 0xFF);
}

TEST(XgbeHicFlash, OnlyAnAuthenticatedFirmwareIsApplied) {
    FlashRig rig("chip = \"t105\"\nflash_bytes = 0x10000\n");
    const std::uint32_t counter = 0x15F40;
    // Compared with a first reading, so the counter's starting value does not matter.
    auto applied = [&] { return std::uint32_t(rig.board.machine().physRead(rig.bar0() + counter, 4)); };
    const std::uint32_t before = applied();
    rig.run({0x38, 0, 0, 0xFF});
    EXPECT_EQ(applied(), before) << "nothing authenticated";
    // Status 1 only says the request was accepted; the unchanged counter shows that there was
    // nothing to apply.
    EXPECT_EQ(rig.run({0x34, 0, 1, 0xFF, 5, 0, 0, 0}), 1);
    rig.run({0x38, 0, 0, 0xFF});
    EXPECT_EQ(applied(), before) << "module 9 is no firmware";
    EXPECT_EQ(rig.run({0x34, 0, 1, 0xFF, 1, 0, 0, 0}), 1);
    rig.run({0x38, 0, 0, 0xFF});
    EXPECT_EQ(applied(), before + 1);
}

} // namespace xgbe_hic_flash_test
