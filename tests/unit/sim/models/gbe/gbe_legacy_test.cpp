// The "gbe-legacy" model on its own: the g101's register layout, the register hole of the two oldest
// chips, the device-reset routes, the software MDIO pins of the g102, the fibre pins and configuration
// words, and EECD by chip and part.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "gbe/gbe_legacy_model.h"
#include "gbe_board.h"
#include "hwasim/machine.h"
#include "test_machine.h"

namespace {

namespace fs = std::filesystem;
using hwasim::Machine;
using hwasim::gbe::GbeLegacyModel;

constexpr hwasim::Bdf kLegacyBdf{0, 0, 3, 0};
constexpr std::uint64_t kLegacyBar0 = 0xF7C00000;
constexpr std::uint16_t kLegacyIo = 0xE000;

// A board with one gbe-legacy port whose registers are reached both through the memory BAR and
// through the I/O pair. When the board refuses its keys, m stays null and error holds the message,
// so a test must check m before it uses the register helpers.
struct Legacy : kestrup_test::BoardMachine {
    Machine* m = nullptr;
    std::string error;

    // The member error hides the base class function of the same name, hence the qualified call
    // that copies the message.
    Legacy(const char* name, const std::string& keys)
        : BoardMachine(Board(keys), "gbe-legacy", name), error(BoardMachine::error()) {
        m = ok() ? &machine() : nullptr;
    }
    // Static because it runs to make the base constructor's argument, before this object's own
    // members exist.
    static kestrup_test::Board Board(const std::string& keys) {
        kestrup_test::BoardFunction port = kestrup_test::GbePort("gbe-legacy", keys, "0000:00:03.0");
        port.nvmFile = "nvm.bin";
        return kestrup_test::Board{"legacy", "", {port}};
    }
    // The cast is to a reference, so a model of another type at this address throws instead of
    // giving a null pointer.
    GbeLegacyModel& model() { return dynamic_cast<GbeLegacyModel&>(*m->model(kLegacyBdf)); }
    std::uint32_t rd(std::uint32_t off) { return std::uint32_t(m->physRead(kLegacyBar0 + off, 4)); }
    void wr(std::uint32_t off, std::uint32_t v) { m->physWrite(kLegacyBar0 + off, 4, v); }
    // The register offset goes to the port at +0 and the value to the one at +4; the order matters
    // because the second access acts on the offset latched by the first.
    void ioWr(std::uint32_t reg, std::uint32_t v) {
        m->portWrite(kLegacyIo, 4, reg);
        m->portWrite(kLegacyIo + 4, 4, v);
    }
    std::uint32_t ioRd(std::uint32_t reg) {
        m->portWrite(kLegacyIo, 4, reg);
        return std::uint32_t(m->portRead(kLegacyIo + 4, 4));
    }
};

TEST(GbeLegacy, G101KeepsItsRegistersAtTheOldOffsets) {
    Legacy l("legacy-g101", "chip = \"g101\"");
    ASSERT_TRUE(l.m) << l.error;
    EXPECT_EQ(l.m->configRead(kLegacyBdf, 2, 2), 0xB1B0u);
    // RAL0/RAH0 hold the station address from the NVM at 0x0040/0x0044.
    EXPECT_EQ(l.rd(0x0040), 0xF000AA00u);
    // Both registers are little-endian: 0xF000AA00 holds bytes 00 AA 00 F0, the low half 0x01E0
    // holds E0 01, and bit 31 marks the entry valid.
    EXPECT_EQ(l.rd(0x0044), 0x800001E0u);
    // Pairs of the g101's own bus offset and the offset under which the model stores the register,
    // which is what peek takes. Two of them cross over (0x0168 to 0x2160, 0x0160 to 0x2168), so
    // the written value is derived from the offset, 0x1168 against 0x1160, and a swap would show.
    const std::pair<std::uint32_t, std::uint32_t> moved[] = {
        {0x0058, 0x5418}, {0x0200, 0x5200}, {0x03FC, 0x53FC}, {0x0600, 0x5600}, {0x0168, 0x2160},
        {0x0160, 0x2168}, {0x0108, 0x2820}, {0x0438, 0x3818}, {0x8010, 0x3410},
    };
    for (const auto& [own, common] : moved) {
        l.wr(own, 0x1000 + own);
        EXPECT_EQ(l.model().peek(common), 0x1000 + own) << std::hex << own;
        EXPECT_EQ(l.rd(own), 0x1000 + own);
    }
    // The later MACs' offsets of those registers hold nothing on a g101.
    l.wr(0x5200, 0xFFFF);
    EXPECT_EQ(l.rd(0x5200), 0u);
    EXPECT_EQ(l.rd(0x2160), 0u);
    // Offsets next to the moved ones stay where they are.
    l.wr(0x2814, 0x55);
    EXPECT_EQ(l.rd(0x2814), 0x55u);
    EXPECT_EQ(l.model().peek(0x2814), 0x55u);
}

TEST(GbeLegacy, RegisterHoleOfTheTwoOldestChips) {
    for (const char* chip : {"g101", "g102", "g103"}) {
        Legacy l("legacy-hole", std::string("chip = \"") + chip + "\"");
        ASSERT_TRUE(l.m) << l.error;
        // In the hole reads give all ones and a write leaves the storage at zero. The probe at
        // 0xFFFC is the last dword below 0x10000, where all three chips read zero again.
        const bool hole = std::string(chip) != "g103";
        l.wr(0x5820, 0x1234);
        EXPECT_EQ(l.rd(0x5820), hole ? 0xFFFFFFFFu : 0x1234u) << chip;
        EXPECT_EQ(l.model().peek(0x5820), hole ? 0u : 0x1234u) << chip;
        EXPECT_EQ(l.rd(0xFFFC), hole ? 0xFFFFFFFFu : 0u) << chip;
        EXPECT_EQ(l.rd(0x10000), 0u) << chip;
    }
}

TEST(GbeLegacy, DeviceResetOnlyThroughTheChipsRoute) {
    // mmio and io tell whether CTRL bit 26 resets the chip when written by that route; duplicate
    // tells whether the same bit written at 0x0004 is counted as a reset through the second
    // address of CTRL.
    struct Case {
        const char* chip;
        bool mmio, io, duplicate;
    };
    for (const Case& c : {Case{"g102", true, true, false}, Case{"g104", false, true, false},
                          Case{"g106-rev3", false, true, true}, Case{"g108", true, true, false}}) {
        Legacy l("legacy-reset", std::string("chip = \"") + c.chip + "\"");
        ASSERT_TRUE(l.m) << l.error;
        GbeLegacyModel& model = l.model();
        // A marker that only a reset wipes. Each row has io set, so the last check of the loop
        // comes after a reset whatever the memory route did.
        l.wr(0x5200, 7);
        l.wr(0x0000, 1u << 26);
        EXPECT_EQ(model.resetCount(), c.mmio ? 1u : 0u) << c.chip;
        EXPECT_EQ(model.resetCounts().ignored, c.mmio ? 0u : 1u) << c.chip;
        l.wr(0x0004, 1u << 26);
        EXPECT_EQ(model.resetCounts().duplicate, c.duplicate ? 1u : 0u) << c.chip;
        // Taken after the write to 0x0004, so the next comparison sees only what the port write
        // adds.
        const unsigned before = model.resetCount();
        l.ioWr(0x0000, 1u << 26);
        EXPECT_EQ(model.resetCount(), before + (c.io ? 1u : 0u)) << c.chip;
        EXPECT_EQ(l.rd(0x5200), 0u) << "the register file is back to power-on";
    }
    Legacy l("legacy-dup", "chip = \"g105-rev3\"");
    // Bit 6 rather than the reset bit, so the value survives to be read back at both addresses.
    l.wr(0x0004, 0x00000040);
    EXPECT_EQ(l.rd(0x0000), 0x00000040u) << "0x0004 is CTRL again";
    EXPECT_EQ(l.rd(0x0004), 0x00000040u);
}

TEST(GbeLegacy, SoftwareMdioReadAndWriteOnTheG102Pins) {
    Legacy l("legacy-mdio", "chip = \"g102\"");
    ASSERT_TRUE(l.m) << l.error;
    // Data and clock levels are bits 20 and 21; bits 24 and 25 make those pins outputs.
    constexpr std::uint32_t kData = 1u << 20, kClock = 1u << 21, kDataOut = 1u << 24, kClockOut = 1u << 25;
    // Shifts out the low count bits, highest first. Data is set up with the clock low and held
    // through the high pulse, so the PHY sees a stable level at the rising edge.
    auto send = [&](std::uint32_t value, int count) {
        for (int bit = count - 1; bit >= 0; --bit) {
            const std::uint32_t ctrl = kDataOut | kClockOut | (((value >> bit) & 1) ? kData : 0);
            l.wr(0, ctrl);
            l.wr(0, ctrl | kClock);
            l.wr(0, ctrl);
        }
    };
    // Leaves the data pin an input so that the PHY can drive it. The first pulse is the
    // turnaround; then 16 bits come in, highest first, sampled while the clock is high.
    auto receive = [&] {
        l.wr(0, kClockOut);
        l.wr(0, kClockOut | kClock);
        l.wr(0, kClockOut);
        std::uint16_t v = 0;
        for (int i = 0; i < 16; i++) {
            l.wr(0, kClockOut | kClock);
            v = std::uint16_t(v << 1 | ((l.rd(0) & kData) ? 1 : 0));
            l.wr(0, kClockOut);
        }
        return v;
    };
    send(0xFFFFFFFF, 32);
    // 0x5000 is start 01 and write opcode 01, the PHY address sits at bit 7, the register at bit
    // 2, and the final 2 is the turnaround, so the whole frame is 0x50920181.
    send((0x5000u | 1u << 7 | 4u << 2 | 2u) << 16 | 0x0181, 32); // write register 4 at address 1
    EXPECT_EQ(l.model().phy().peek(0, 4), 0x0181);
    send(0xFFFFFFFF, 32);
    // A read sends just 14 bits, start 01, opcode 10, address and register (here 0x1823), because
    // the turnaround and the data belong to the PHY and are clocked by receive.
    send(0x1800u | 1u << 5 | 3u, 14); // read register 3
    EXPECT_EQ(receive(), 0x0C50);
    send(0xFFFFFFFF, 31); // one one short of a preamble: the frame is not taken
    send(0x1800u | 1u << 5 | 2u, 14);
    // The two frames are the write of register 4 and the read of register 3.
    EXPECT_EQ(l.model().mdioFrames().size(), 2u);
    send(0xFFFFFFFF, 32);
    send(0x1800u | 2u << 5 | 2u, 14); // nothing at address 2
    EXPECT_EQ(receive(), 0xFFFF);

    // The PHY reset pin: CTRL_EXT bit 8 drives pin 4, low holds the PHY.
    l.wr(0x0018, 1u << 8);
    EXPECT_TRUE(l.model().phyResetPinHeld());
    EXPECT_TRUE(l.model().phy().inReset());
    l.wr(0x0018, 1u << 8 | 1u << 4);
    EXPECT_FALSE(l.model().phy().inReset());
}

TEST(GbeLegacy, FibrePinsAndConfigurationWords) {
    Legacy l("legacy-fibre", "chip = \"g103\"\nfibre_signal = false\nrx_config_words = true");
    ASSERT_TRUE(l.m) << l.error;
    // On this model bit 19 reads set when the fibre signal is missing, the opposite sense of the
    // gbe-eeprom model's fibre port.
    EXPECT_NE(l.rd(0x0000) & (1u << 19), 0u);
    EXPECT_NE(l.ioRd(0x0000) & (1u << 19), 0u);
    EXPECT_EQ(l.rd(0x0180), 1u << 29);
    // The knobs are looked at on each register read, so the change shows without a reset.
    l.model().legacyKnobs().fibreSignal = true;
    l.model().legacyKnobs().rxConfigWords = false;
    EXPECT_EQ(l.rd(0x0000) & (1u << 19), 0u);
    EXPECT_EQ(l.rd(0x0180), 0u);
    l.wr(0x0178, 0x80000180);
    EXPECT_EQ(l.rd(0x0178), 0x80000180u);
}

TEST(GbeLegacy, EecdByChipAndPart) {
    struct Case {
        const char* keys;
        std::uint32_t bits; // 9, 10, 13 and the grant's request/answer
        bool grant;
    };
    const Case cases[] = {
        {"chip = \"g102\"", 0, false},
        {"chip = \"g104\"\naddress_bits = 8", 1u << 9, true},
        {"chip = \"g107\"\neeprom = \"spi\"", 1u << 13, true},
        {"chip = \"g108\"\neeprom = \"spi\"\naddress_bits = 16", 1u << 13 | 1u << 10, true},
    };
    for (const Case& c : cases) {
        Legacy l("legacy-eecd", c.keys);
        ASSERT_TRUE(l.m) << l.error;
        // The mask 0x2700 picks bits 13, 10, 9 and 8. Bit 8 is expected on all four rows, so the
        // g102 reads 0x100 and the g104 with 8 address bits 0x300.
        EXPECT_EQ(l.rd(0x0010) & 0x2700u, c.bits | 1u << 8) << c.keys;
        // Bit 6 requests access to the part and bit 7 is the grant; the g102 has no such
        // handshake, so its bit 7 stays clear.
        l.wr(0x0010, 1u << 6);
        EXPECT_EQ((l.rd(0x0010) & (1u << 7)) != 0, c.grant) << c.keys;
    }
    Legacy bad("legacy-bad", "chip = \"g104\"\neeprom = \"spi\"");
    EXPECT_FALSE(bad.m);
    EXPECT_NE(bad.error.find("only the g107 and g108 carry an SPI part"), std::string::npos) << bad.error;
    // Six address bits reach 2^6 = 64 words; eight would mean 256, which the g101 refuses.
    Legacy small("legacy-small", "chip = \"g101\"\naddress_bits = 8");
    EXPECT_FALSE(small.m);
    EXPECT_NE(small.error.find("expected 6 (a 64-word part)"), std::string::npos) << small.error;
}

TEST(GbeLegacy, PbaAndDefaultsByChip) {
    Legacy l("legacy-pba", "chip = \"g108\"\neeprom = \"spi\"\npba = 0x00100020");
    ASSERT_TRUE(l.m) << l.error;
    EXPECT_EQ(l.rd(0x1000), 0x00100020u);
    EXPECT_EQ(l.m->configRead(kLegacyBdf, 2, 2), 0xC905u);
    EXPECT_EQ(l.model().phy().id(), 0x02A80380u);
    EXPECT_EQ(l.model().word(0x12), 0x0400) << "the SPI part's size field";
}

} // namespace
