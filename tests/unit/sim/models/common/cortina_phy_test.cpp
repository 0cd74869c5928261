// The PHY with an EEPROM behind its registers: the checksummed I2C combined protocol (a bad checksum
// changes nothing), the same registers as MDIO device 0, and the EEPROM interface's done bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/cortina_phy.h"

namespace {

using namespace hwasim::common;

std::uint8_t Sum(const std::vector<std::uint8_t>& bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) {
        sum += b;
        sum = (sum & 0xFF) + (sum >> 8);
    }
    return std::uint8_t(~sum);
}

// Sends the bytes after a start; true when every one was acknowledged.
bool Send(CortinaPhy& phy, const std::vector<std::uint8_t>& bytes) {
    phy.i2cStart();
    bool ack = true;
    for (std::uint8_t b : bytes)
        ack = phy.i2cWrite(b) && ack;
    return ack;
}

TEST(CortinaPhy, CombinedProtocolChecksItsChecksum) {
    CortinaPhy phy(CortinaPhyConfig{});
    // Register 0x5009 = 0x00A5: high address byte 0x5009 >> 7 & 0xFE = 0xA0, low 0x09.
    const std::vector<std::uint8_t> write = {0xA0, 0x09, 0x00, 0xA5};
    std::vector<std::uint8_t> bad = write;
    bad.insert(bad.begin(), 0xBE);
    bad.push_back(std::uint8_t(Sum(write) + 1));
    EXPECT_FALSE(Send(phy, bad));
    phy.i2cStop();
    EXPECT_EQ(phy.read(0x5009), 0) << "a wrong checksum changes nothing";
    std::vector<std::uint8_t> good = write;
    good.insert(good.begin(), 0xBE);
    good.push_back(Sum(write));
    EXPECT_TRUE(Send(phy, good));
    phy.i2cStop();
    EXPECT_EQ(phy.read(0x5009), 0x00A5);

    // Read register 0x0024 (the version): set-up, repeated start, two data bytes and their checksum.
    EXPECT_TRUE(Send(phy, {0xBE, 0x01, 0x24, Sum({0x01, 0x24})}));
    EXPECT_TRUE(Send(phy, {0xBF}));
    const std::uint8_t high = phy.i2cRead();
    const std::uint8_t low = phy.i2cRead();
    EXPECT_EQ(phy.i2cRead(), Sum({high, low}));
    phy.i2cStop();
    EXPECT_EQ(high << 8 | low, 0x1203);
    EXPECT_FALSE(Send(phy, {0xBC})) << "another device address is not acknowledged";
    phy.i2cStop();
}

TEST(CortinaPhy, EepromInterfaceOverMdio) {
    CortinaPhyConfig config;
    config.mdioAddress = 3;
    CortinaPhy phy(config);
    auto write = [&](std::uint16_t reg, std::uint16_t value) {
        phy.addressCycle(0, reg);
        phy.writeCycle(0, value);
    };
    auto read = [&](std::uint16_t reg) {
        phy.addressCycle(0, reg);
        return phy.readCycle(0);
    };
    EXPECT_EQ(read(0), CortinaPhy::kId);
    write(0x5007, 0x0100);
    write(0x5009, 0x5A);
    write(0x5005, 2);
    EXPECT_EQ(read(0x5006) & 1, 1);
    EXPECT_EQ(phy.eeprom()[0x100], 0x5A);
    write(0x5005, 1);
    EXPECT_EQ(read(0x5008), 0x5A);
    phy.failAt = 0x100;
    write(0x5005, 1);
    EXPECT_EQ(read(0x5006) & 1, 0) << "never done";
    write(0x000D, 0x1234);
    write(0x000D, 0xDEAD);
    EXPECT_EQ(phy.reloads(), 1u);
    phy.addressCycle(1, 0);
    phy.writeCycle(1, 0x77);
    EXPECT_EQ(read(0), CortinaPhy::kId) << "other devices are storage of their own";
}

} // namespace
