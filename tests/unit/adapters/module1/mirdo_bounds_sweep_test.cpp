// Every EEPROM and flash operation of the 10/100 family at the edges of its parts, on each EEPROM size and
// flash size a board can carry: each call fails with nothing changed, or changes exactly the bytes it names;
// a read answers only bytes the part holds.
#include <vector>

#include "mirdo_fixture.h"
#include "nvm_bounds.h"

namespace mirdotest {
namespace {

using kestrup_test::Erases;
using kestrup_test::NvmBoundsRow;
using kestrup_test::NvmImage;
using kestrup_test::Refused;
using kestrup_test::Within;
using kestrup_test::Writes;

const char kEeprom[] = "board.nvm";
const char kFlashFile[] = "03-00.0-flash.bin";

struct MirdoBoardRow {
    std::string name;
    u32 words;
    u32 flashBytes;
};

class MirdoBoundsSweep : public MirdoTest, public testing::WithParamInterface<MirdoBoardRow> {
  protected:
    void BootRow() {
        const MirdoBoardRow& row = GetParam();
        BoardSpec spec;
        spec.words = EepromImage(row.words);
        spec.keys = "eeprom_words = " + std::to_string(row.words) +
                    "\nflash_bytes = " + std::to_string(row.flashBytes);
        Boot(spec);
        ASSERT_EQ(Open(), HWA_SUCCESS);
    }
};

TEST_P(MirdoBoundsSweep, EepromOperations) {
    BootRow();
    const u32 words = GetParam().words;
    const HWA_ADAPTER_HANDLE* h = &handle_;
    u32 size = 0;
    EXPECT_EQ(HwaGetEepromSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, words);
    std::vector<NvmBoundsRow> rows = kestrup_test::EepromRows(handle_, kEeprom, words, 10);
    rows.push_back({"checksum update", [h](NvmImage*) { return HwaUpdateEepromChecksum(*h); },
                    Within(kEeprom, 2ull * (words - 1), 2, true)});
    kestrup_test::CheckNvmBounds(session_.dir().string(), rows);
}

TEST_P(MirdoBoundsSweep, FlashOperations) {
    BootRow();
    const HWA_ADAPTER_HANDLE* h = &handle_;
    u32 reported = 0;
    EXPECT_EQ(HwaGetFlashSize(handle_, &reported), HWA_SUCCESS);
    const u32 part = GetParam().flashBytes;
    // The flash ROM shows through a 64 KB window: the family reaches that much of a larger part.
    const u32 reach = std::min<u32>(part, 0x10000);
    EXPECT_EQ(reported, reach);
    auto image = [this](u32 length) { return kestrup_test::FlashImageWriteCall(handle_, length, length); };
    // A first write makes the part's image file, which the rows compare with.
    ASSERT_EQ(image(5)(nullptr), HWA_SUCCESS);
    std::vector<NvmBoundsRow> rows = kestrup_test::FlashReadRows(handle_, kFlashFile, reach, 0x10000);
    std::vector<NvmBoundsRow> writes{
        {"image write of 3 bytes", image(3), Within(kFlashFile, 0, part)},
        {"image write of the reach", image(reach),
         Writes(kFlashFile, 0, kestrup_test::NvmPattern(reach, reach), false)},
        {"image write one byte past the part", image(part + 1), Refused()},
        {"image write without an image",
         [h](NvmImage*) { return HwaWriteFlashImage(*h, nullptr, 16, nullptr); }, Refused()},
        {"region erase past the part", [h, part](NvmImage*) { return HwaEraseFlashRegion(*h, part, 0x1000); },
         Refused()},
        {"chip erase", [h](NvmImage*) { return HwaEraseFlashImage(*h); }, Erases(kFlashFile, 0, part)},
    };
    for (NvmBoundsRow& row : writes) {
        rows.push_back(std::move(row));
    }
    kestrup_test::CheckNvmBounds(session_.dir().string(), rows);
}

TEST_P(MirdoBoundsSweep, ProgramsAndErasesCheckWhatThePartDid) {
    BootRow();
    ASSERT_EQ(kestrup_test::FlashImageWriteCall(handle_, 4, 4)(nullptr), HWA_SUCCESS);
    Model().flash()->writesNeverStick = true;
    kestrup_test::CheckNvmBounds(session_.dir().string(), kestrup_test::StuckPartRows(handle_));
}

INSTANTIATE_TEST_SUITE_P(Boards, MirdoBoundsSweep,
                         testing::Values(MirdoBoardRow{"eeprom64_flash32k", 64, 0x8000},
                                         MirdoBoardRow{"eeprom256_flash128k", 256, 0x20000}),
                         [](const testing::TestParamInfo<MirdoBoardRow>& info) { return info.param.name; });

} // namespace
} // namespace mirdotest
