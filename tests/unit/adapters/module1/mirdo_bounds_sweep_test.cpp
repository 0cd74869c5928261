// Every EEPROM and flash operation of the 10/100 family at the edges of its parts, on each EEPROM size and
// flash size a board can carry: each call fails with nothing changed, or changes exactly the bytes it names;
// a read answers only bytes the part holds.
#include <vector>

#include "mirdo_fixture.h"
#include "nvm_bounds.h"

namespace mirdotest {
namespace {

using kestrup_test::NvmBoundsRow;
using kestrup_test::NvmImage;
using kestrup_test::Within;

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
    u32 reported = 0;
    EXPECT_EQ(HwaGetFlashSize(handle_, &reported), HWA_SUCCESS);
    const u32 part = GetParam().flashBytes;
    // The flash ROM shows through a 64 KB window: the family reaches that much of a larger part.
    const u32 reach = std::min<u32>(part, 0x10000);
    EXPECT_EQ(reported, reach);
    // A first write makes the part's image file, which the rows compare with.
    ASSERT_EQ(kestrup_test::FlashImageWriteCall(handle_, 5, 5)(nullptr), HWA_SUCCESS);
    const std::vector<NvmBoundsRow> rows =
        kestrup_test::WindowFlashRows(handle_, kFlashFile, part, reach, 0x10000);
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
