// The 64-word EEPROM on the tool's road: the station address from the cached image, the checksum, the
// signature, word reads and writes through the Microwire lines, and whole images.
#include "sorva_fixture.h"

namespace sorvatest {
namespace {

class SorvaEeprom : public SorvaTest {};

TEST_F(SorvaEeprom, FirstAddressReadCachesTheImage) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    // Opening with flash access computed the checksum through the device; the cache is still empty.
    EXPECT_EQ(Hw()->eeprom[10], 0);
    Messages();
    u8 mac[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), HWA_SUCCESS);
    EXPECT_EQ(std::vector<u8>(mac, mac + 6), std::vector<u8>(kMac.begin(), kMac.end()));
    EXPECT_EQ(CountOf(Messages(), "plenk_ee: Reading eeprom data"), 1u);
    const std::vector<u16> image = GoodImage();
    EXPECT_EQ(std::vector<u16>(Hw()->eeprom, Hw()->eeprom + 64), image);
    // A second read uses the cache.
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), HWA_SUCCESS);
    EXPECT_EQ(CountOf(Messages(), "plenk_ee: Reading eeprom data"), 0u);
    EXPECT_EQ(plenk_ee_get_device_id(Hw()), SORVA_DEVICE_ID_1);
    EXPECT_EQ(plenk_ee_get_word15(Hw()), 0x0400);
    EXPECT_EQ(plenk_ee_get_cached_word(Hw(), 64), 0);
    EXPECT_EQ(plenk_ee_get_cached_word(Hw(), 13), SORVA_DEVICE_ID_1);
}

TEST_F(SorvaEeprom, BadImagesGiveNoAddress) {
    struct Case {
        const char* name;
        std::vector<u16> image;
        const char* message;
    };
    std::vector<u16> badSignature = GoodImage();
    badSignature[10] = 0xC000;
    badSignature = WithChecksum(badSignature);
    std::vector<u16> badChecksum = GoodImage();
    badChecksum[63] ^= 0x0100;
    const Case cases[] = {
        {"signature", badSignature, "plenk_get_eeprom_data: plenk_ee: Signature invalid."},
        {"checksum", badChecksum, "plenk_get_eeprom_data: plenk_ee: Checksum invalid."},
    };
    for (const Case& c : cases) {
        Boot(SORVA_DEVICE_ID_1, c.image);
        ASSERT_EQ(Open(), HWA_SUCCESS);
        Messages();
        u8 mac[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(HwaReadAdapterMacAddress(handle_, mac), 0xC86A200Bu) << c.name;
        EXPECT_EQ(std::vector<u8>(mac, mac + 6), std::vector<u8>(6, 0)) << c.name;
        EXPECT_EQ(plenk_ee_get_device_id(Hw()), 0) << c.name;
        EXPECT_EQ(plenk_ee_get_word8_9(Hw()), 0u) << c.name;
        EXPECT_EQ(plenk_ee_get_word34_high(Hw()), 0) << c.name;
        // Every accessor call reads the whole image again.
        EXPECT_EQ(CountOf(Messages(), c.message), 4u) << c.name;
        // The accessor of the shared code leaves the buffer as it was.
        u8 kept[6] = {9, 9, 9, 9, 9, 9};
        plenk_get_ee_mac_addr(Hw(), kept);
        EXPECT_EQ(std::vector<u8>(kept, kept + 6), std::vector<u8>(6, 9)) << c.name;
    }
}

TEST_F(SorvaEeprom, SizeWordsAndChecksum) {
    std::vector<u16> words(64, 0);
    words[0] = 0x1000;
    words[10] = 0x0234; // words 0 to 62 sum to 0x1234
    words[63] = 0x7777;
    Boot(SORVA_DEVICE_ID_1, words);
    ASSERT_EQ(Open(), HWA_SUCCESS);
    u32 size = 0;
    EXPECT_EQ(HwaGetEepromSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 64u);
    u16 value = 0;
    EXPECT_EQ(HwaReadEeprom16(handle_, 63, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x7777);
    EXPECT_EQ(HwaReadEeprom16(handle_, 64, &value), 0xC86A200Au);
    EXPECT_EQ(HwaWriteEeprom16(handle_, 64, 0), 0xC86A200Au);
    u16 checksum = 0;
    EXPECT_EQ(HwaCalculateEepromChecksum(handle_, &checksum), HWA_SUCCESS);
    EXPECT_EQ(checksum, 0xA886);
    EXPECT_EQ(Model().eepromWord(63), 0x7777); // nothing written
    EXPECT_EQ(HwaUpdateEepromChecksum(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().eepromWord(63), 0xA886);
    EXPECT_TRUE(plenk_ee_verify_checksum(Hw()));
}

TEST_F(SorvaEeprom, WordWritesReachTheDeviceAndInvalidateTheCache) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    u8 mac[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), HWA_SUCCESS);
    ASSERT_EQ(HwaWriteEeprom16(handle_, 1, 0x5634), HWA_SUCCESS);
    EXPECT_EQ(Model().eepromWord(1), 0x5634);
    EXPECT_EQ(Hw()->eeprom[10], 0);
    ASSERT_EQ(HwaUpdateEepromChecksum(handle_), HWA_SUCCESS);
    Messages();
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), HWA_SUCCESS);
    EXPECT_EQ(CountOf(Messages(), "plenk_ee: Reading eeprom data"), 1u);
    EXPECT_EQ(mac[2], 0x34);
    EXPECT_EQ(mac[3], 0x56);
    // The image survives the machine: the file holds what was programmed.
    EXPECT_EQ(Model().eepromWord(63), WithChecksum(std::vector<u16>(Hw()->eeprom, Hw()->eeprom + 64))[63]);
}

TEST_F(SorvaEeprom, AWriteThatNeverFinishesFails) {
    // A program cycle longer than the 200 polls of 50 us the write waits for.
    Boot(SORVA_DEVICE_ID_1, {}, "write_us = 20000");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    EXPECT_EQ(HwaWriteEeprom16(handle_, 5, 0x1111), 0xC86A0004u);
    EXPECT_EQ(HwaUpdateEepromChecksum(handle_), 0xC86A0004u);
    // An image stops at the first word that fails, says so, and puts back the word it changed.
    std::vector<u16> image(64, 0x2222);
    const u16 word3 = Model().eepromWord(3);
    const unsigned before = Model().eeprom().programCycles();
    EXPECT_EQ(HwaWriteEepromImage(handle_, image.data(), 64, FALSE, nullptr), 0xC86A0004u);
    EXPECT_EQ(Model().eeprom().programCycles() - before, 2u);
    EXPECT_EQ(Model().eepromWord(3), word3);
    EXPECT_EQ(Model().eepromWord(4), GoodImage()[4]);
}

// A device whose BARs are gone reads all ones, which the Microwire lines take for words of 0xFFFF and a
// part that is always ready, and the flash window for erased flash. The open fails; an adapter opened
// before ends each EEPROM, link, flash read and flash erase with an error, at once.
TEST_F(SorvaEeprom, SilentDeviceFailsTheOpenAndEveryCall) {
    Boot(SORVA_DEVICE_ID_1, {}, "command = 0");
    u64 start = NowUs();
    EXPECT_EQ(Open(), HWA_CANNOT_ACCESS_REGISTERS);
    EXPECT_LT(NowUs() - start, 1000u);

    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    HWA_ADAPTER_HANDLE h = handle_;
    // Erased flash on a live device reads all ones too, and is data.
    u32 erased = 0;
    ASSERT_EQ(HwaReadFlash32(h, 0x100, &erased), HWA_SUCCESS);
    EXPECT_EQ(erased, 0xFFFFFFFFu);
    kestrup_test::SilenceFunction(3, 0, 0);
    std::vector<u16> image = GoodImage();
    kestrup_test::ExpectEachAnswers(kestrup_test::NvmFlashAndLinkCalls(h, image, 4),
                                    HWA_CANNOT_ACCESS_REGISTERS, 100'000u);
    EXPECT_FALSE(HwaHasLinkStatusChanged(h)) << "no link change from a silent device";
    u16 phy = 0;
    EXPECT_EQ(HwaReadPhyRegister16(h, 1, &phy), HWA_CANNOT_ACCESS_REGISTERS);
    EXPECT_EQ(HwaWritePhyRegister16(h, 0, 0x8000), HWA_CANNOT_ACCESS_REGISTERS);
}

TEST_F(SorvaEeprom, WholeImages) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    std::vector<u16> current(64);
    for (u32 i = 0; i < 64; i++) {
        current[i] = Model().eepromWord(i);
    }
    const unsigned before = Model().eeprom().programCycles();
    // The same image with the flag clear: only the checksum word is programmed.
    std::vector<u16> same = current;
    EXPECT_EQ(HwaWriteEepromImage(handle_, same.data(), 64, FALSE, current.data()), HWA_SUCCESS);
    EXPECT_EQ(Model().eeprom().programCycles() - before, 1u);

    // A longer image stops at word 63; without the flag the station address stays.
    std::vector<u16> longer(100, 0x0101);
    longer[10] = 0x4000;
    EXPECT_EQ(HwaWriteEepromImage(handle_, longer.data(), 100, FALSE, nullptr), HWA_SUCCESS);
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(Model().eepromWord(i), current[i]);
    }
    EXPECT_EQ(Model().eepromWord(62), 0x0101);
    u16 sum = 0;
    for (u32 i = 0; i < 64; i++) {
        sum = (u16)(sum + Model().eepromWord(i));
    }
    EXPECT_EQ(sum, 0xBABA);
    EXPECT_EQ(_HwaSorvaWriteEepromImage(handle_, nullptr, 64, FALSE, nullptr), 0xC86A200Bu);
}

} // namespace
} // namespace sorvatest
