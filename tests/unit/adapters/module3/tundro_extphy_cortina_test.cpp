// The EEPROM behind an external PHY's registers and the external PHYs' firmware versions, on the xgbe
// model's PHYs. The MDIO route runs through the model's MDIO master. The I2C route runs the model PHY's
// own byte-level combined protocol through a small stand-in for the bus, except in the last test, which
// goes through the board's I2C master; and the NVM ownership under the PHY flash ownership is a counting
// stand-in.
#include <cstring>

#include "module3/shared/tundro_i2c.h"
#include "module3/tundro_extphy_cortina.h"
#include "tundro_extphy_fixture.h"

namespace {

using tundrotest::ExternalPhyTest;

// ---- stand-ins -----------------------------------------------------------------------------------------

struct Bus {
    hwasim::common::CortinaPhy* phy = nullptr;
    std::vector<u8> tried; // device addresses of the combined reads, in order
    unsigned acquisitions = 0;
    unsigned releases = 0;
};
Bus& TheBus() {
    static Bus bus;
    return bus;
}

u8 Checksum(std::initializer_list<u8> bytes) {
    unsigned sum = 0;
    for (u8 b : bytes) {
        sum += b;
        sum = (sum & 0xFF) + (sum >> 8);
    }
    return u8(~sum);
}

HWA_STATUS ReadCombined(HWA_ADAPTER_HANDLE, u16 reg, u16* value, u8 address) {
    TheBus().tried.push_back(address);
    hwasim::common::CortinaPhy* phy = TheBus().phy;
    if (phy == nullptr)
        return HWA_HARDWARE_FAILURE;
    const u8 high = u8(((reg >> 7) & 0xFE) | 1);
    const u8 low = u8(reg);
    phy->i2cStart();
    bool ack = phy->i2cWrite(address) && phy->i2cWrite(high) && phy->i2cWrite(low) &&
               phy->i2cWrite(Checksum({high, low}));
    u16 read = 0;
    if (ack) {
        phy->i2cStart();
        ack = phy->i2cWrite(u8(address | 1));
        read = u16(phy->i2cRead() << 8);
        read |= phy->i2cRead();
        (void)phy->i2cRead();
    }
    phy->i2cStop();
    if (!ack)
        return HWA_HARDWARE_FAILURE;
    *value = read;
    return HWA_SUCCESS;
}

HWA_STATUS WriteCombined(HWA_ADAPTER_HANDLE, u16 reg, u16 value, u8 address) {
    hwasim::common::CortinaPhy* phy = TheBus().phy;
    if (phy == nullptr)
        return HWA_HARDWARE_FAILURE;
    const u8 high = u8((reg >> 7) & 0xFE);
    const u8 low = u8(reg);
    phy->i2cStart();
    const bool ack = phy->i2cWrite(address) && phy->i2cWrite(high) && phy->i2cWrite(low) &&
                     phy->i2cWrite(u8(value >> 8)) && phy->i2cWrite(u8(value)) &&
                     phy->i2cWrite(Checksum({high, low, u8(value >> 8), u8(value)}));
    phy->i2cStop();
    return ack ? HWA_SUCCESS : HWA_HARDWARE_FAILURE;
}

HWA_STATUS AcquireNvm(HWA_ADAPTER_HANDLE, BOOLEAN) {
    TheBus().acquisitions++;
    return HWA_SUCCESS;
}
HWA_STATUS ReleaseNvm(HWA_ADAPTER_HANDLE) {
    TheBus().releases++;
    return HWA_SUCCESS;
}
HWA_STATUS SetAddress(HWA_ADAPTER_HANDLE handle, u32 address) {
    _HwaTundroGetInterface(_HwaHandleToAdapterStructure(handle))->hw.phy.addr = address;
    return HWA_SUCCESS;
}
u32 GetAddress(HWA_ADAPTER_HANDLE handle) {
    return _HwaTundroGetInterface(_HwaHandleToAdapterStructure(handle))->hw.phy.addr;
}

constexpr u16 kCortinaId = 0x03E5; // the PHY's own id word, register 0

class Cortina : public ExternalPhyTest {
  protected:
    // A board whose PHY with EEPROM answers on I2C (`i2c`) or MDIO; `kind` "none" for a board without it.
    void OpenCortina(bool i2c, const std::string& keys = "", const std::string& kind = "cortina",
                     u32 address = kPhyAddress) {
        if (i2c)
            OpenBoard("t106_x", TUNDRO_DEV_ID_T106_X_4, kind, keys, address);
        else
            OpenBoard("t106_a", TUNDRO_DEV_ID_T106_A_11, kind, keys, address);
        TheBus() = Bus{};
        TheBus().phy = Model().cortinaPhy();
        Adapter()->Functions.ReadI2CCombined = ReadCombined;
        Adapter()->Functions.WriteI2CCombined = WriteCombined;
        Adapter()->Functions.AcquireFlashOwnership = AcquireNvm;
        Adapter()->Functions.ReleaseFlashOwnership = ReleaseNvm;
        Adapter()->Functions.SetPhyAddress = SetAddress;
        if (!i2c)
            Adapter()->Functions.GetPhyAddress = GetAddress;
        Hw()->phy.addr = 0;
        // This PHY answers no standard identification registers; a record whose PHY is not identified
        // re-runs the identification scan on every MDIO access, which moves the address under the
        // driver. A board set up with this PHY has it recorded.
        Hw()->phy.id = u32(kCortinaId) << 16;
    }
    hwasim::common::CortinaPhy& Phy() { return *Model().cortinaPhy(); }
    // The image and unlocked accesses work at the address detection stored (the device layer's entries
    // detect first; these tests call the driver directly).
    void Detect() {
        HWA_PHY_EEPROM_INFO info{};
        ASSERT_EQ(HwaDetectPhyEeprom(handle_, &info), 0u);
    }
};

TEST_F(Cortina, I2cScanTriesTheUsualAddressFirst) {
    struct Case {
        std::string keys;
        std::string kind;
        HWA_STATUS status;
        u32 address;
        std::size_t reads;
    };
    const Case cases[] = {
        {"", "cortina", HWA_SUCCESS, 0xBE, 1},
        {"ext_phy_i2c_address = 0x20\n", "cortina", HWA_SUCCESS, 0x20, 1 + 17},
        {"", "none", HWA_HARDWARE_FAILURE, 0, 1 + 128},
    };
    for (const Case& c : cases) {
        OpenCortina(true, c.keys, c.kind);
        HWA_PHY_EEPROM_INFO info{};
        EXPECT_EQ(HwaDetectPhyEeprom(handle_, &info), c.status) << c.keys;
        EXPECT_EQ(info.Info, c.address);
        EXPECT_EQ(info.Size, c.status == HWA_SUCCESS ? 0xFFFFu : 0u);
        ASSERT_EQ(TheBus().tried.size(), c.reads);
        EXPECT_EQ(TheBus().tried[0], 0xBE);
        for (std::size_t i = 1; i < c.reads; i++)
            EXPECT_EQ(TheBus().tried[i], u8(2 * (i - 1)));
    }
}

TEST_F(Cortina, MdioScanFindsThePhyAndStaysThere) {
    OpenCortina(false, "", "cortina", 5);
    HWA_PHY_EEPROM_INFO info{};
    ASSERT_EQ(HwaDetectPhyEeprom(handle_, &info), 0u);
    EXPECT_EQ(info.Info, 5u);
    EXPECT_EQ(Hw()->phy.addr, 5u);

    OpenCortina(false, "", "none");
    EXPECT_EQ(HwaDetectPhyEeprom(handle_, &info), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Hw()->phy.addr, 31u) << "left at the last address tried";
}

TEST_F(Cortina, ByteAccessOnBothRoutes) {
    for (bool i2c : {true, false}) {
        OpenCortina(i2c);
        Phy().eeprom()[0x1234] = 0xA5;
        u8 value = 0;
        ASSERT_EQ(HwaReadPhyEeprom8(handle_, 0x1234, &value), 0u) << i2c;
        EXPECT_EQ(value, 0xA5);
        ASSERT_EQ(HwaWritePhyEeprom8(handle_, 0x2000, 0x3C), 0u);
        EXPECT_EQ(Phy().eeprom()[0x2000], 0x3C);
        EXPECT_EQ(TheBus().acquisitions, 2u);
        EXPECT_EQ(TheBus().releases, 2u);
        ASSERT_EQ(HwaErasePhyEeprom(handle_), 0u);
        EXPECT_EQ(Phy().eeprom()[0], 0x00);
        EXPECT_EQ(Phy().i2cTransfers() > 0, i2c) << "the route taken";

        Phy().failAt = 0x10;
        EXPECT_EQ(HwaReadPhyEeprom8(handle_, 0x10, &value), HWA_EEPROM_READ_FAILED);
        EXPECT_EQ(HwaWritePhyEeprom8(handle_, 0x10, 1), HWA_EEPROM_WRITE_FAILURE);
        EXPECT_EQ(TheBus().acquisitions, TheBus().releases);
    }
}

TEST_F(Cortina, ImageWriteFinishesWithByteZeroAndReloads) {
    OpenCortina(false);
    Detect();
    std::vector<u8> image(1000);
    for (std::size_t i = 0; i < image.size(); i++)
        image[i] = u8(i * 5 + 1);
    ASSERT_EQ(_HwaCortinaWritePhyEepromImage(handle_, image.data(), u32(image.size()), 0,
                                             tundrotest::RecordProgress),
              0u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), Phy().eeprom().begin()));
    const auto& writes = Phy().eepromWrites;
    ASSERT_EQ(writes.size(), image.size() + 1);
    EXPECT_EQ(writes.front(), 0u) << "byte 0 cleared first";
    EXPECT_EQ(writes[1], 1u);
    EXPECT_EQ(writes.back(), 0u) << "and written last";
    EXPECT_EQ(Phy().read(0x0011), 0);
    EXPECT_EQ(Phy().read(0x0014), 0xD232);
    EXPECT_EQ(Phy().reloads(), 1u);
    EXPECT_EQ(tundrotest::ProgressSeen(), (std::vector<u64>{25, 51, 76, 100}));
    EXPECT_EQ(TheBus().acquisitions, 2u) << "given back once, after byte 512";
    EXPECT_EQ(TheBus().acquisitions, TheBus().releases);

    // A byte that does not complete: no valid image is left and the PHY is not reloaded.
    OpenCortina(false);
    Detect();
    Phy().eeprom()[0] = 0x77;
    Phy().failAt = 700;
    EXPECT_EQ(_HwaCortinaWritePhyEepromImage(handle_, image.data(), u32(image.size()), 0, nullptr),
              HWA_EEPROM_WRITE_FAILURE);
    EXPECT_EQ(Phy().eeprom()[0], 0x00);
    EXPECT_EQ(Phy().eeprom()[699], image[699]);
    EXPECT_EQ(Phy().read(0x0011), 0);
    EXPECT_EQ(Phy().read(0x0014), 0xD232);
    EXPECT_EQ(Phy().reloads(), 0u);
    EXPECT_EQ(TheBus().acquisitions, TheBus().releases);

    EXPECT_EQ(_HwaCortinaWritePhyEepromImage(handle_, image.data(), 0, 0, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Phy().eeprom()[0], 0x00) << "an empty image leaves the EEPROM alone";
}

TEST_F(Cortina, ImageReadPausesEveryHalfKilobyte) {
    OpenCortina(true);
    Detect();
    for (std::size_t i = 0; i < 1100; i++)
        Phy().eeprom()[i] = u8(i * 3);
    std::vector<u8> buffer(1024);
    ASSERT_EQ(_HwaCortinaReadPhyEepromImage(handle_, buffer.data(), 1024, tundrotest::RecordProgress), 0u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), Phy().eeprom().begin()));
    EXPECT_EQ(tundrotest::ProgressSeen(), (std::vector<u64>{0, 25, 50, 75}));
    EXPECT_EQ(TheBus().acquisitions, 3u) << "given back after bytes 0 and 512";
    EXPECT_EQ(TheBus().releases, 3u);

    std::vector<u8> big(0x10000);
    EXPECT_EQ(_HwaCortinaReadPhyEepromImage(handle_, big.data(), 0x10000, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaCortinaWritePhyEepromImage(handle_, big.data(), 0x10000, 0, nullptr),
              HWA_PARAMETER_INVALID);
    Phy().failAt = 5;
    EXPECT_EQ(_HwaCortinaReadPhyEepromImage(handle_, buffer.data(), 16, nullptr), HWA_EEPROM_READ_FAILED);
}

TEST_F(Cortina, VersionWordRecordAndText) {
    for (bool i2c : {true, false}) {
        OpenCortina(i2c);
        u16 word = 0;
        ASSERT_EQ(HwaGetExternalPhyFirmwareVersion(handle_, &word), 0u) << i2c;
        EXPECT_EQ(word, 0x1203);
        char text[16] = {};
        ASSERT_EQ(HwaGetPhyFirmwareVersionString(handle_, 0, text, sizeof(text)), 0u);
        EXPECT_STREQ(text, "1.2.3");
        HWA_PHY_FIRMWARE_VERSION record{{1, 2, 3, 0x80000004u, 0x80000005u}};
        ASSERT_EQ(HwaGetPhyFirmwareVersionEx(handle_, 0, &record), 0u);
        const HWA_PHY_FIRMWARE_VERSION expected{{0x80000001u, 0x80000002u, 0x80000003u, 4, 5}};
        EXPECT_EQ(std::memcmp(&record, &expected, sizeof(record)), 0);
        const HWA_PHY_FIRMWARE_VERSION before = record;
        EXPECT_EQ(HwaGetPhyFirmwareVersionEx(handle_, 1, &record), HWA_PARAMETER_INVALID);
        EXPECT_EQ(std::memcmp(&record, &before, sizeof(record)), 0) << "left untouched";
    }
    // Without the PHY the text stays as it was and the call still answers 0.
    OpenCortina(true, "", "none");
    char text[16] = "old";
    EXPECT_EQ(HwaGetPhyFirmwareVersionString(handle_, 0, text, sizeof(text)), 0u);
    EXPECT_STREQ(text, "old");
}

TEST_F(ExternalPhyTest, CopperPhyVersionInFiveFields) {
    OpenBoard("t106_x", TUNDRO_DEV_ID_T106_X_5, "aquantia");
    char text[32] = {};
    ASSERT_EQ(HwaGetPhyFirmwareVersionString(handle_, 0, text, sizeof(text)), 0u);
    EXPECT_STREQ(text, "1.2.3.4.56");
    char shortText[4] = {};
    ASSERT_EQ(HwaGetPhyFirmwareVersionString(handle_, 0, shortText, sizeof(shortText)), 0u);
    EXPECT_STREQ(shortText, "1.2") << "cut to the buffer";
    HWA_PHY_FIRMWARE_VERSION record{};
    EXPECT_EQ(HwaGetPhyFirmwareVersionEx(handle_, 2, &record), HWA_PARAMETER_INVALID);
    u16 word = 0;
    ASSERT_EQ(HwaGetExternalPhyFirmwareVersion(handle_, &word), 0u);
    EXPECT_EQ(word, 0x0102);
}

// Through the board's own I2C master: a register write and read land on the PHY on the bus; a read whose
// set-up is followed by a stop instead of a repeated start starts over and reads nothing.
TEST_F(ExternalPhyTest, CortinaRegistersThroughTheBoardsI2cBus) {
    OpenBoard("t106_x", TUNDRO_DEV_ID_T106_X_4, "cortina", "", kPhyAddress);
    hwasim::common::CortinaPhy& phy = *Model().cortinaPhy();
    const u8 address = phy.i2cAddress();
    ASSERT_EQ(HwaWriteI2CCombined(handle_, 0x1234, 0xBEEF, address), 0u);
    EXPECT_EQ(phy.read(0x1234), 0xBEEF);
    u16 value = 0;
    ASSERT_EQ(HwaReadI2CCombined(handle_, 0x1234, &value, address), 0u);
    EXPECT_EQ(value, 0xBEEF);
    ASSERT_EQ(HwaReadI2CCombined(handle_, 0x0000, &value, address), 0u);
    EXPECT_EQ(value, kCortinaId);
    const unsigned transfers = phy.i2cTransfers();
    EXPECT_NE(HwaReadI2CCombined(handle_, 0x1234, &value, u8(address ^ 0x10)), 0u) << "nobody answers";
    EXPECT_EQ(phy.i2cTransfers(), transfers);

    // The read's set-up, a stop, then the read: no register is latched.
    tundro_hw* hw = Hw();
    const u8 high = u8(((0x1234 >> 7) & 0xFE) | 1);
    const u8 low = 0x34;
    unsigned sum = high + low;
    sum = (sum & 0xFF) + (sum >> 8);
    tundro_i2c_start(hw);
    for (u8 byte : {address, high, low, u8(~sum)})
        ASSERT_EQ(tundro_i2c_write_byte_with_ack(hw, byte), TUNDRO_SUCCESS);
    tundro_i2c_stop(hw);
    tundro_i2c_start(hw);
    ASSERT_EQ(tundro_i2c_write_byte_with_ack(hw, u8(address | 1)), TUNDRO_SUCCESS);
    u8 byte = 0;
    ASSERT_EQ(tundro_i2c_read_byte_with_ack(hw, &byte), TUNDRO_SUCCESS);
    EXPECT_EQ(byte, 0xFF) << "a stop in between starts over";
    (void)tundro_clock_in_i2c_byte(hw, &byte);
    (void)tundro_clock_out_i2c_bit(hw, false);
    tundro_i2c_stop(hw);
    ASSERT_EQ(HwaReadI2CCombined(handle_, 0x1234, &value, address), 0u);
    EXPECT_EQ(value, 0xBEEF) << "the next combined read works again";
}

} // namespace
