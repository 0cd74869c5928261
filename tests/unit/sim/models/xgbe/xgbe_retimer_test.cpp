// The SFP+ retimer and its port expander as devices on the I2C bus: the checksummed combined transfers,
// the reset line and the boot after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "xgbe/xgbe_retimer.h"

namespace {

using hwasim::xgbe::PortExpander;
using hwasim::xgbe::Retimer;

// Ones' complement sum with end-around carry, then inverted. Folding after each byte keeps the sum
// within 0xFF, so one fold is enough: 0xFF + 0x02 = 0x101 folds to 0x02, and the result is 0xFD.
std::uint8_t Sum(std::initializer_list<std::uint8_t> bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) {
        sum += b;
        sum = (sum & 0xFF) + (sum >> 8);
    }
    return std::uint8_t(~sum);
}

// A write transfer: true when every byte was acknowledged.
bool Write(Retimer& r, std::uint16_t reg, std::uint16_t value, bool goodChecksum = true) {
    // Register bits 14:8 travel in bits 7:1, and bit 0 stays clear to mark a write: 0x12B0 gives
    // hi 0x24 and lo 0xB0.
    const auto hi = std::uint8_t((reg >> 7) & 0xFE);
    const auto lo = std::uint8_t(reg);
    const auto vh = std::uint8_t(value >> 8);
    const auto vl = std::uint8_t(value);
    // Flipping one bit guarantees a mismatch whatever the data.
    const std::uint8_t csum = std::uint8_t(Sum({hi, lo, vh, vl}) ^ (goodChecksum ? 0 : 1));
    bool ok = r.select(0xBE);
    // The first refused byte stops the rest from being sent, but the transfer is still ended below
    // so that the next one starts afresh.
    for (std::uint8_t b : {hi, lo, vh, vl, csum})
        ok = ok && r.writeByte(b);
    r.end();
    return ok;
}

// A read transfer: the value, or -1 when the retimer did not acknowledge or the reply's checksum is wrong.
int Read(Retimer& r, std::uint16_t reg) {
    // Bit 0 set marks the set-up of a read: register 2 sends 0x01, 0x02 and the checksum 0xFC.
    const auto hi = std::uint8_t(((reg >> 7) & 0xFE) | 1);
    const auto lo = std::uint8_t(reg);
    bool ok = r.select(0xBE) && r.writeByte(hi) && r.writeByte(lo) && r.writeByte(Sum({hi, lo}));
    r.end();
    // The set-up went to the write address 0xBE; the reply is fetched from 0xBF. No 16-bit value
    // can equal -1.
    if (!ok || !r.select(0xBF))
        return -1;
    const std::uint8_t vh = r.readByte();
    const std::uint8_t vl = r.readByte();
    const std::uint8_t csum = r.readByte();
    r.end();
    return csum == Sum({vh, vl}) ? vh << 8 | vl : -1;
}

TEST(XgbeRetimer, CombinedTransfersAndChecksums) {
    std::uint64_t now = 0;
    Retimer r([&now] { return now; });
    r.powerOn(0x5AA5);
    EXPECT_EQ(Read(r, 2), 0x5AA5);
    ASSERT_TRUE(Write(r, 0x12B0, 9));
    EXPECT_EQ(Read(r, 0x12B0), 9);
    EXPECT_FALSE(Write(r, 0x12B0, 5, false)) << "a wrong checksum is refused";
    EXPECT_EQ(Read(r, 0x12B0), 9) << "and changes nothing";
    // The last Read used up its set-up, so the read address alone is refused.
    EXPECT_FALSE(r.select(0xBF)) << "a read without its set-up";
    EXPECT_FALSE(r.select(0xA0)) << "not its address";
}

TEST(XgbeRetimer, ResetLineThroughThePortExpander) {
    std::uint64_t now = 0;
    Retimer r([&now] { return now; });
    PortExpander pe;
    r.powerOn(0x5AA5);
    pe.changed = [&] { r.setResetLine(pe.pin(1)); };
    // An ASSERT in here returns from the lambda only, and the test goes on.
    auto peWrite = [&](std::uint8_t reg, std::uint8_t value) {
        ASSERT_TRUE(pe.select(0xE0));
        ASSERT_TRUE(pe.writeByte(reg));
        ASSERT_TRUE(pe.writeByte(value));
        pe.end();
    };
    peWrite(1, 0x00);
    EXPECT_EQ(Read(r, 2), 0x5AA5) << "an input pin: the line stays pulled up";
    // Clearing bit 1 of register 3 makes pin 1 an output, which then drives the 0 written to
    // register 1 earlier.
    peWrite(3, 0xFD);
    EXPECT_EQ(Read(r, 2), -1) << "driven low: held in reset";
    EXPECT_FALSE(Write(r, 2, 1));
    // Pin 1 goes high, which releases the line and counts one reset.
    peWrite(1, 0x02);
    EXPECT_EQ(r.resets(), 1u);
    EXPECT_EQ(Read(r, 2), 0) << "registers back to their reset values";
    EXPECT_EQ(Read(r, 0x181), 0) << "still booting";
    // The retimer reads this variable through its clock lambda, so adding to it completes the
    // boot.
    now += Retimer::kBootNs;
    EXPECT_EQ(Read(r, 0x181), 1);
    EXPECT_EQ(Read(r, 0x5001) & 1, 1);
    // Writing the register number alone selects what the next read at 0xE1 returns, here the 0xFD
    // written above.
    ASSERT_TRUE(pe.select(0xE0));
    ASSERT_TRUE(pe.writeByte(3));
    pe.end();
    ASSERT_TRUE(pe.select(0xE1));
    EXPECT_EQ(pe.readByte(), 0xFD);
}

} // namespace
