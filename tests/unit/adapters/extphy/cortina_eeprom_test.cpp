// The EEPROM behind an external PHY's registers and the PHY's firmware version, on the PHY model reached
// over MDIO or over I2C (the model's own byte-level combined protocol), with the family's PHY flash
// ownership counted by the rig.
#include <cstring>

#include "extphy_rig.h"

namespace {

using extphytest::ExternalPhyRig;
using extphytest::TheBus;

// Drives the PHY EEPROM calls against a model that can be made to fail at one byte or lose its
// power after a chosen byte program. Each test opens a board on the I2C or the MDIO route, runs
// the driver, and then checks the model's bytes, write log and reload count directly. The bus
// record shared through TheBus() shows which addresses were tried and whether each taking of the
// ownership was matched by a release.
class Cortina : public ExternalPhyRig {
  protected:
    hwasim::common::CortinaPhy& Phy() { return *cortina_; }
    // The image and unlocked accesses work at the address detection stored (the device layer's entries
    // detect first; these tests call the driver directly).
    void Detect() {
        HWA_PHY_EEPROM_INFO info{};
        ASSERT_EQ(HwaDetectPhyEeprom(handle_, &info), 0u);
    }
};

TEST_F(Cortina, I2cScanTriesTheUsualAddressFirst) {
    struct Case {
        bool present;
        std::uint8_t i2cAddress;
        HWA_STATUS status;
        u32 address;
        std::size_t reads;
    };
    // The scan tries 0xBE, then the even addresses upwards from 0. 0x20 is the 17th of those,
    // hence 1 + 17 reads; with no PHY all 128 are tried after the first.
    const Case cases[] = {
        {true, 0xBE, HWA_SUCCESS, 0xBE, 1},
        {true, 0x20, HWA_SUCCESS, 0x20, 1 + 17},
        {false, 0xBE, HWA_HARDWARE_FAILURE, 0, 1 + 128},
    };
    for (const Case& c : cases) {
        OpenCortina(true, c.present, c.i2cAddress);
        HWA_PHY_EEPROM_INFO info{};
        EXPECT_EQ(HwaDetectPhyEeprom(handle_, &info), c.status) << int(c.i2cAddress);
        EXPECT_EQ(info.Info, c.address);
        EXPECT_EQ(info.Size, c.status == HWA_SUCCESS ? 0xFFFFu : 0u);
        // Fatal on a mismatch, because the checks below index the list up to c.reads.
        ASSERT_EQ(TheBus().tried.size(), c.reads);
        EXPECT_EQ(TheBus().tried[0], 0xBE);
        // From the second read on, entry i is address 2 * (i - 1): entry 17 is 0x20.
        for (std::size_t i = 1; i < c.reads; i++)
            EXPECT_EQ(TheBus().tried[i], u8(2 * (i - 1)));
    }
}

TEST_F(Cortina, MdioScanFindsThePhyAndStaysThere) {
    OpenCortina(false, true, 0xBE, 5);
    HWA_PHY_EEPROM_INFO info{};
    ASSERT_EQ(HwaDetectPhyEeprom(handle_, &info), 0u);
    EXPECT_EQ(info.Info, 5u);
    EXPECT_EQ(TheBus().address, 5u);

    // With no PHY the MDIO scan answers HWA_PARAMETER_INVALID, where the I2C scan answers
    // HWA_HARDWARE_FAILURE.
    OpenCortina(false, false);
    EXPECT_EQ(HwaDetectPhyEeprom(handle_, &info), HWA_PARAMETER_INVALID);
    EXPECT_EQ(TheBus().address, 31u) << "left at the last address tried";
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
        // One read and one write make two takings. The count has to be checked before the erase
        // below, which is a further access.
        EXPECT_EQ(TheBus().acquisitions, 2u);
        EXPECT_EQ(TheBus().releases, 2u);
        ASSERT_EQ(HwaErasePhyEeprom(handle_), 0u);
        // An erased EEPROM has 0x00 in byte 0, not the 0xFF of erased flash.
        EXPECT_EQ(Phy().eeprom()[0], 0x00);
        EXPECT_EQ(Phy().i2cTransfers() > 0, i2c) << "the route taken";

        // Stays set for the rest of the pass. The power-cut writes below go to other addresses, so
        // this setting does not cause their results.
        Phy().failAt = 0x10;
        EXPECT_EQ(HwaReadPhyEeprom8(handle_, 0x10, &value), HWA_EEPROM_READ_FAILED);
        EXPECT_EQ(HwaWritePhyEeprom8(handle_, 0x10, 1), HWA_EEPROM_WRITE_FAILURE);
        EXPECT_EQ(TheBus().acquisitions, TheBus().releases);

        // A byte that reports done after the power went is not written: a failure, not a success.
        hwasim::common::PowerCut power;
        Phy().setPowerCut(&power);
        power.arm(1);
        EXPECT_EQ(HwaWritePhyEeprom8(handle_, 0x2001, 0x11), 0u) << "the cycle that takes the power lands";
        EXPECT_EQ(HwaWritePhyEeprom8(handle_, 0x2002, 0x22), HWA_EEPROM_WRITE_FAILURE);
        EXPECT_NE(Phy().eeprom()[0x2002], 0x22);
        // The earlier erase left 0x00 here. Without a new value, an erase that did nothing would
        // still leave the byte looking erased.
        Phy().eeprom()[0] = 0x5A;
        EXPECT_EQ(HwaErasePhyEeprom(handle_), HWA_EEPROM_WRITE_FAILURE) << "an erase that did not take";
        EXPECT_EQ(TheBus().acquisitions, TheBus().releases);
        // The model holds a pointer to `power`, which ends with this pass of the loop, so it is
        // detached first.
        Phy().setPowerCut(nullptr);
    }
}

TEST_F(Cortina, ImageWriteFinishesWithByteZeroAndReloads) {
    OpenCortina(false);
    Detect();
    std::vector<u8> image(1000);
    for (std::size_t i = 0; i < image.size(); i++)
        image[i] = u8(i * 5 + 1);
    ASSERT_EQ(_HwaCortinaWritePhyEepromImage(handle_, image.data(), u32(image.size()), 0,
                                             extphytest::RecordProgress),
              0u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), Phy().eeprom().begin()));
    const auto& writes = Phy().eepromWrites;
    // Byte 0 is written twice, so 1000 bytes take 1001 writes: the clearing, bytes 1 to 999, then
    // byte 0 with its real value.
    ASSERT_EQ(writes.size(), image.size() + 1);
    EXPECT_EQ(writes.front(), 0u) << "byte 0 cleared first";
    EXPECT_EQ(writes[1], 1u);
    EXPECT_EQ(writes.back(), 0u) << "and written last";
    // The failed write below ends with the same values in these two registers. The reload count is
    // what tells the two outcomes apart.
    EXPECT_EQ(Phy().read(0x0011), 0);
    EXPECT_EQ(Phy().read(0x0014), 0xD232);
    EXPECT_EQ(Phy().reloads(), 1u);
    // Reported every 256 bytes and at the end, rounded down: 256 * 100 / 1000 is 25, 512 gives 51
    // and 768 gives 76.
    EXPECT_EQ(extphytest::ProgressSeen(), (std::vector<u64>{25, 51, 76, 100}));
    EXPECT_EQ(TheBus().acquisitions, 3u) << "given back after byte 512, and again as it is read back";
    EXPECT_EQ(TheBus().acquisitions, TheBus().releases);

    // A byte that does not complete: no valid image is left and the PHY is not reloaded.
    OpenCortina(false);
    Detect();
    // A non-zero start value, so that 0x00 afterwards proves that byte 0 was cleared and that its
    // final write never came.
    Phy().eeprom()[0] = 0x77;
    Phy().failAt = 700;
    EXPECT_EQ(_HwaCortinaWritePhyEepromImage(handle_, image.data(), u32(image.size()), 0, nullptr),
              HWA_EEPROM_WRITE_FAILURE);
    EXPECT_EQ(Phy().eeprom()[0], 0x00);
    // Bytes are written in ascending order, so the one just before the failing byte is already in
    // place.
    EXPECT_EQ(Phy().eeprom()[699], image[699]);
    EXPECT_EQ(Phy().read(0x0011), 0);
    EXPECT_EQ(Phy().read(0x0014), 0xD232);
    EXPECT_EQ(Phy().reloads(), 0u);
    EXPECT_EQ(TheBus().acquisitions, TheBus().releases);

    EXPECT_EQ(_HwaCortinaWritePhyEepromImage(handle_, image.data(), 0, 0, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Phy().eeprom()[0], 0x00) << "an empty image leaves the EEPROM alone";
}

// The EEPROM loses its power after the Nth byte program, at every byte of an image write: the write
// either fails with byte 0 not marking a bootable image, or the EEPROM holds the image. Byte 0 that does
// not complete still takes the PHY out of its image-write mode.
TEST_F(Cortina, ImageWriteThatDidNotTakeIsAFailure) {
    std::vector<u8> image(40);
    for (std::size_t i = 0; i < image.size(); i++)
        image[i] = u8(i * 3 + 2);
    // 40 bytes take 41 byte programs, as byte 0 is programmed twice. The program that takes the
    // power still lands: a cut at 40 leaves only byte 0 missing, and a cut at 41 leaves the whole
    // image.
    for (std::uint64_t cut = 1; cut <= image.size() + 1; cut++) {
        OpenCortina(false);
        Detect();
        hwasim::common::PowerCut power;
        // The image's values run from 2 to 119, so no leftover 0xA5 can pass for a byte that was
        // written.
        std::fill(Phy().eeprom().begin(), Phy().eeprom().begin() + 64, std::uint8_t{0xA5});
        Phy().setPowerCut(&power);
        power.arm(cut);
        const HWA_STATUS status =
            _HwaCortinaWritePhyEepromImage(handle_, image.data(), u32(image.size()), 0, nullptr);
        const bool holds = std::equal(image.begin(), image.end(), Phy().eeprom().begin());
        EXPECT_TRUE(status != HWA_SUCCESS || holds) << "cut after byte program " << cut;
        // A missing byte must give the write error and no reload, or the PHY would load a partial
        // image.
        if (!holds) {
            EXPECT_EQ(status, HWA_EEPROM_WRITE_FAILURE) << cut;
            EXPECT_EQ(Phy().reloads(), 0u) << cut;
        }
        EXPECT_EQ(Phy().read(0x0011), 0) << cut;
        EXPECT_EQ(TheBus().acquisitions, TheBus().releases) << cut;
        Phy().setPowerCut(nullptr);
    }

    OpenCortina(false);
    Detect();
    // 0 is an address here, not "off": the very first program, the clearing of byte 0, does not
    // complete.
    Phy().failAt = 0;
    EXPECT_EQ(_HwaCortinaWritePhyEepromImage(handle_, image.data(), u32(image.size()), 0, nullptr),
              HWA_EEPROM_WRITE_FAILURE);
    EXPECT_EQ(Phy().read(0x0011), 0);
    EXPECT_EQ(Phy().read(0x0014), 0xD232);
    EXPECT_EQ(Phy().reloads(), 0u);
    EXPECT_EQ(TheBus().acquisitions, TheBus().releases);
}

TEST_F(Cortina, ImageReadPausesEveryHalfKilobyte) {
    OpenCortina(true);
    Detect();
    for (std::size_t i = 0; i < 1100; i++)
        Phy().eeprom()[i] = u8(i * 3);
    std::vector<u8> buffer(1024);
    ASSERT_EQ(_HwaCortinaReadPhyEepromImage(handle_, buffer.data(), 1024, extphytest::RecordProgress), 0u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), Phy().eeprom().begin()));
    // Reported at offsets 0, 256, 512 and 768, before the end is reached: 768 * 100 / 1024 is 75,
    // and no 100 follows, unlike the image write.
    EXPECT_EQ(extphytest::ProgressSeen(), (std::vector<u64>{0, 25, 50, 75}));
    EXPECT_EQ(TheBus().acquisitions, 3u) << "given back after bytes 0 and 512";
    EXPECT_EQ(TheBus().releases, 3u);

    // One byte more than the size of 0xFFFF that detection reports. Both directions refuse it.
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
        // Version 1.2.3 packed as 1 << 12 | 2 << 8 | 3, unlike the copper PHY's word with a byte
        // for each of two fields.
        EXPECT_EQ(word, 0x1203);
        char text[16] = {};
        ASSERT_EQ(HwaGetPhyFirmwareVersionString(handle_, 0, text, sizeof(text)), 0u);
        EXPECT_STREQ(text, "1.2.3");
        // The last two fields start with bit 31 set to show what happens to fields this PHY does
        // not supply: the bit is cleared and the rest kept, so 0x80000004 becomes 4. The three
        // supplied fields are overwritten and get the bit.
        HWA_PHY_FIRMWARE_VERSION record{{1, 2, 3, 0x80000004u, 0x80000005u}};
        ASSERT_EQ(HwaGetPhyFirmwareVersionEx(handle_, 0, &record), 0u);
        const HWA_PHY_FIRMWARE_VERSION expected{{0x80000001u, 0x80000002u, 0x80000003u, 4, 5}};
        EXPECT_EQ(std::memcmp(&record, &expected, sizeof(record)), 0);
        // Copied so that the refused index 1 can be shown to change no byte of the record.
        const HWA_PHY_FIRMWARE_VERSION before = record;
        EXPECT_EQ(HwaGetPhyFirmwareVersionEx(handle_, 1, &record), HWA_PARAMETER_INVALID);
        EXPECT_EQ(std::memcmp(&record, &before, sizeof(record)), 0) << "left untouched";
    }
    // Without the PHY the text stays as it was and the call still answers 0.
    OpenCortina(true, false);
    char text[16] = "old";
    EXPECT_EQ(HwaGetPhyFirmwareVersionString(handle_, 0, text, sizeof(text)), 0u);
    EXPECT_STREQ(text, "old");
}

} // namespace
