// The bexel device model on a machine of its own: the EEPROM and flash engines, the indirect windows, the
// MDIO frames and the link the PHY reports from the wire.
#include <gtest/gtest.h>

#include "bexel/bexel_model.h"
#include "hwasim/machine.h"
#include "test_machine.h"

namespace {

using hwasim::bexel::BexelModel;

constexpr std::uint64_t kBar = 0xF7E00000;

class BexelModelTest : public testing::Test {
  protected:
    void Load(const std::string& keys = "", std::optional<std::vector<std::uint8_t>> nvm = std::nullopt) {
        kestrup_test::BoardFunction f = kestrup_test::ModelFunction("bexel", "0000:05:00.1", keys);
        f.bars = {{0, kestrup_test::BarKind::Mem32, 0x1000, kBar}};
        if (nvm) {
            f.nvm = std::move(nvm);
            f.nvmFile = "port1.nvm";
        }
        board_ = std::make_unique<kestrup_test::BoardMachine>(kestrup_test::Board{"bexel-model", "", {f}});
        ASSERT_TRUE(board_->ok()) << board_->error();
    }
    hwasim::Machine& M() { return board_->machine(); }
    BexelModel& Model() { return dynamic_cast<BexelModel&>(*M().model(hwasim::Bdf{0, 5, 0, 1})); }
    std::uint32_t Read(std::uint32_t offset) {
        return static_cast<std::uint32_t>(M().physRead(kBar + offset, 4));
    }
    void Write(std::uint32_t offset, std::uint32_t value) { M().physWrite(kBar + offset, 4, value); }
    // Indirect access through window `n`.
    std::uint32_t ReadIndirect(std::uint32_t offset, unsigned n = 1) {
        Write(0x50 + 8 * n, offset);
        return Read(0x54 + 8 * n);
    }
    void WriteIndirect(std::uint32_t offset, std::uint32_t value, unsigned n = 1) {
        Write(0x50 + 8 * n, offset);
        Write(0x54 + 8 * n, value);
    }
    std::uint16_t EepromRead(std::uint32_t word) {
        Write(0x20, word | 0x10000);
        board_->advanceUs(20);
        EXPECT_EQ(Read(0x20) & 0x10000, 0u);
        return static_cast<std::uint16_t>(Read(0x24));
    }

    std::unique_ptr<kestrup_test::BoardMachine> board_;
};

TEST_F(BexelModelTest, NewEepromImageCarriesTheSectionsAndTheAddress) {
    Load("mac = \"02:00:00:12:34:56\"\nphy_type = 12");
    EXPECT_EQ(EepromRead(0), 0x0004);
    EXPECT_EQ(EepromRead(17 + 2), 0x5746);
    EXPECT_EQ(EepromRead(33 + 2), 0x5753);
    EXPECT_EQ(EepromRead(273 + 2), 0x464E);
    EXPECT_EQ(EepromRead(33 + 7), 0x3456);
    EXPECT_EQ(EepromRead(33 + 12), 0x0C0C);
    std::uint16_t sum = 0;
    for (std::uint32_t w = 33; w < 33 + 63; w++) {
        sum = static_cast<std::uint16_t>(sum + Model().eepromWord(w));
    }
    EXPECT_EQ(EepromRead(33 + 63), sum);
}

TEST_F(BexelModelTest, EepromStartBitsClearWhenTheCommandIsDoneAndWritesPersist) {
    Load("write_us = 100", std::vector<std::uint8_t>(2048, 0xFF));
    Write(0x24, 0xCAFE);
    Write(0x20, 700 | 0x20000);
    EXPECT_NE(Read(0x20) & 0x20000, 0u);
    board_->advanceUs(100);
    EXPECT_EQ(Read(0x20) & 0x20000, 0u);
    EXPECT_EQ(EepromRead(700), 0xCAFE);
    board_->unload();
    const std::vector<std::uint8_t> file = board_->nvmFile(0);
    ASSERT_EQ(file.size(), 2048u);
    EXPECT_EQ(file[1400] | file[1401] << 8, 0xCAFE);
}

TEST_F(BexelModelTest, StuckEepromEngineNeverFinishes) {
    Load("eeprom_stuck = true");
    Write(0x20, 5 | 0x10000);
    board_->advanceUs(100000);
    EXPECT_NE(Read(0x20) & 0x10000, 0u);
}

TEST_F(BexelModelTest, FlashEngineCarriesTheAcceptedOpcodesOnly) {
    Load();
    // Program 32 bits at 0x1000: write enable, data, program; then read them back with a fast read.
    Write(0x28, 0x06u << 24);
    Write(0x2C, 0x44332211);
    Write(0x28, 0x02u << 24 | 0x1000);
    board_->advanceUs(10);
    Write(0x28, 0x05u << 24);
    EXPECT_EQ(Read(0x2C) & 1, 0u);
    Write(0x28, 0x0Bu << 24 | 0x1000);
    EXPECT_EQ(Read(0x2C), 0x44332211u);
    EXPECT_EQ(Model().flash()->memory()[0x1000], 0x11);
    // A program without write enable changes nothing; an unknown opcode is no command at all.
    Write(0x2C, 0);
    Write(0x28, 0x02u << 24 | 0x1000);
    EXPECT_EQ(Model().flash()->memory()[0x1000], 0x11);
    Model().clearFlashCommands();
    Write(0x28, 0x9Fu << 24);
    EXPECT_TRUE(Model().flashCommands().empty());
    // The command register is never busy; its FIFO state reads ready unless the knob holds it.
    EXPECT_EQ(Read(0x28) & 7, 2u);
    Model().knobs().flashNotReady = true;
    EXPECT_NE(Read(0x28) & 6, 2u);
}

TEST_F(BexelModelTest, IndirectWindowsShareOneSpaceAndCountersClearOnRead) {
    Load();
    WriteIndirect(0x2204, 0x15, 0);
    EXPECT_EQ(ReadIndirect(0x2204, 1), 0x15u);
    EXPECT_EQ(ReadIndirect(0xA0), 0x80u);
    M().wire().inject(hwasim::Bdf{0, 5, 0, 1}, std::vector<std::uint8_t>(64, 0xFF));
    EXPECT_EQ(ReadIndirect(0x2374), 1u); // no receive WQE posted: the frame is dropped and counted
    EXPECT_EQ(ReadIndirect(0x2374), 0u);
    EXPECT_EQ(Model().framesDropped(), 1u);
}

TEST_F(BexelModelTest, MdioFramesAndTheLinkFromTheWire) {
    Load();
    auto read45 = [&](std::uint32_t device, std::uint32_t reg) {
        WriteIndirect(0x2084, device << 18 | 0x20000 | reg, 0);
        EXPECT_EQ(ReadIndirect(0x21F0, 0) & 1, 1u);
        WriteIndirect(0x21F0, 1, 0);
        EXPECT_EQ(ReadIndirect(0x21F0, 0) & 1, 0u);
        WriteIndirect(0x2084, device << 18 | 0x30020000, 0);
        return ReadIndirect(0x2084, 0) & 0xFFFF;
    };
    // Port 1's device numbers carry 32: the device field keeps its low five bits.
    const std::uint32_t first = read45(32 + 3, 0xD7EE);
    EXPECT_NE(read45(32 + 3, 0xD7EE), first);
    EXPECT_EQ(read45(3, 0xD7FD), 0x70u);
    EXPECT_EQ(ReadIndirect(0x2A0C) & 0xF, 0xFu);
    EXPECT_EQ(ReadIndirect(0x2A00), 0x0F0F0000u);
    EXPECT_EQ(ReadIndirect(0x2800), 0u); // the other port's link block
    M().wire().connect(hwasim::Bdf{0, 5, 0, 1}, hwasim::WireMode::Unplugged);
    EXPECT_EQ(read45(3, 0xD7FD), 0x30u);
    EXPECT_EQ(read45(3, 0x21) & 0x8000, 0u);
    EXPECT_EQ(ReadIndirect(0x2A00), 0u);
    // PHY loopback: the PHY is its own partner.
    WriteIndirect(0x2084, 4u << 18 | 0x20000 | 0xC000, 0);
    WriteIndirect(0x2084, 4u << 18 | 0x10020000 | 0x4000, 0);
    EXPECT_TRUE(Model().phyLoopback());
    EXPECT_EQ(ReadIndirect(0x2A00), 0x0F0F0000u);
    Model().knobs().heartbeatDead = true;
    EXPECT_EQ(read45(3, 0xD7FD), 0u);
}

} // namespace
