// Every EEPROM and flash operation of the first 10-gigabit family at the edges of its parts, on each device
// with a flash size and an EEPROM flash-size field of its own: each call fails with nothing changed, or
// changes exactly the bytes it names; a read answers only bytes of the flash the family reaches.
#include <vector>

#include "nvm_bounds.h"
#include "../sorva_fixture.h"

namespace sorvatest {
namespace {

using kestrup_test::NvmBoundsRow;
using kestrup_test::NvmImage;
using kestrup_test::Within;

const char kEepromFile[] = "board.nvm";
const char kFlashFile[] = "03-00.0-flash.bin";

struct SorvaBoardRow {
    std::string name;
    u16 device;
    u32 flashBytes;
    u32 sizeField; // EEPROM word 15: the window the family maps, 64 KB << field
};

class SorvaBoundsSweep : public SorvaTest, public testing::WithParamInterface<SorvaBoardRow> {
  protected:
    void BootRow() {
        const SorvaBoardRow& row = GetParam();
        Boot(row.device, GoodImage(row.device, row.sizeField),
             "flash_bytes = " + std::to_string(row.flashBytes));
        ASSERT_EQ(Open(), HWA_SUCCESS);
    }
    // The flash the family reaches: the part, or the smaller window its EEPROM names.
    u32 Reach() const { return std::min<u32>(GetParam().flashBytes, 0x10000u << GetParam().sizeField); }
};

TEST_P(SorvaBoundsSweep, EepromOperations) {
    BootRow();
    const HWA_ADAPTER_HANDLE* h = &handle_;
    u32 words = 0;
    EXPECT_EQ(HwaGetEepromSize(handle_, &words), HWA_SUCCESS);
    EXPECT_EQ(words, PLENK_EEPROM_WORDS);
    std::vector<NvmBoundsRow> rows = kestrup_test::EepromRows(handle_, kEepromFile, PLENK_EEPROM_WORDS, 40);
    rows.push_back({"checksum update", [h](NvmImage*) { return HwaUpdateEepromChecksum(*h); },
                    Within(kEepromFile, 2ull * PLENK_EE_CHECKSUM_WORD, 2, true)});
    kestrup_test::CheckNvmBounds(session_.dir().string(), rows);
}

TEST_P(SorvaBoundsSweep, FlashOperations) {
    BootRow();
    const u32 part = GetParam().flashBytes;
    const u32 reach = Reach();
    u32 reported = 0;
    EXPECT_EQ(HwaGetFlashSize(handle_, &reported), HWA_SUCCESS);
    EXPECT_EQ(reported, reach);
    // A first write makes the part's image file, which the rows compare with.
    ASSERT_EQ(kestrup_test::FlashImageWriteCall(handle_, 5, 5)(nullptr), HWA_SUCCESS);
    const std::vector<NvmBoundsRow> rows =
        kestrup_test::WindowFlashRows(handle_, kFlashFile, part, reach, part);
    kestrup_test::CheckNvmBounds(session_.dir().string(), rows);
    // What an image write that answered success left: the image from the part's first byte on.
    NvmImage data = kestrup_test::NvmPattern(0x1001, 7);
    ASSERT_EQ(HwaWriteFlashImage(handle_, data.data(), 0x1001, nullptr), HWA_SUCCESS);
    const NvmImage held = kestrup_test::NvmFileEndingIn(session_.dir().string(), kFlashFile);
    ASSERT_GE(held.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), held.begin()));
}

TEST_P(SorvaBoundsSweep, ProgramsAndErasesCheckWhatThePartDid) {
    BootRow();
    ASSERT_EQ(kestrup_test::FlashImageWriteCall(handle_, 4, 4)(nullptr), HWA_SUCCESS);
    Model().flash()->writesNeverStick = true;
    kestrup_test::CheckNvmBounds(session_.dir().string(), kestrup_test::StuckPartRows(handle_));
}

INSTANTIATE_TEST_SUITE_P(
    Boards, SorvaBoundsSweep,
    testing::Values(SorvaBoardRow{"d7b10_flash512k_window256k", SORVA_DEVICE_ID_1, 0x80000, 2},
                    SorvaBoardRow{"d7b11_flash64k_window512k", SORVA_DEVICE_ID_2, 0x10000, 3},
                    SorvaBoardRow{"d7b12_flash256k_window128k", SORVA_DEVICE_ID_3, 0x40000, 1},
                    SorvaBoardRow{"d7b13_flash128k_window64k", SORVA_DEVICE_ID_4, 0x20000, 0}),
    [](const testing::TestParamInfo<SorvaBoardRow>& info) { return info.param.name; });

} // namespace
} // namespace sorvatest
