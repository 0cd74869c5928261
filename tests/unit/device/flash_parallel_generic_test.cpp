// Parallel flash programming and erase against the simulated parallel parts, and the generic image,
// region and shared-image writers and the NVM verification.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "flash_board_fixture.h"
#include "hwastatus.h"

namespace {

using flashboardtest::FlashBoardTest;
using hwasim::common::ParallelFlash;
using hwasim::common::ParallelFlashConfig;
using hwasim::common::ParallelPersonality;

// The unlock addresses lie inside the window; the part itself is small and repeats through it.
constexpr u32 kPartBytes = 0x1000;
constexpr u32 kWindowReach = 0x6000;

class ParallelFlashTest : public FlashBoardTest {
  protected:
    // Describes the part to the adapter by hand: the id is set without autoselect and no table row
    // is bound. The base fixture installed the serial erase, so the slot is switched here. The
    // page size goes to the simulated part alone.
    ParallelFlash& UsePart(ParallelPersonality personality, u16 id, u32 pageBytes = 128) {
        ParallelFlashConfig config;
        config.personality = personality;
        config.id = id;
        config.pageBytes = pageBytes;
        ParallelFlash& part = board_->useParallelPart(config, kPartBytes);
        adapter_->FlashInfo.FlashId = id;
        adapter_->FlashInfo.FlashSize = kWindowReach;
        adapter_->FlashInfo.PartBound = 0;
        ops_->EraseFlashImage = _HwaParallelFlashEraseImage;
        return part;
    }
};

TEST_F(ParallelFlashTest, AutoselectIdentifiesThePart) {
    UsePart(ParallelPersonality::JedecByte, 0x1F07);
    u32 size = 0;
    u16 id = 0;
    ASSERT_EQ(_HwaGetFlashIdAndSize(handle_, &size, &id), 0u);
    EXPECT_EQ(id, 0x1F07);
    // 0x40000 matches neither the 0x1000-byte part nor the 0x6000 set in the adapter, so the size
    // has to follow from the id.
    EXPECT_EQ(size, 0x40000u);
}

TEST_F(ParallelFlashTest, JedecByteProgramSkipsErasedBytes) {
    ParallelFlash& part = UsePart(ParallelPersonality::JedecByte, 0x1F07);
    std::vector<u8> blank(0x200, 0xFF);
    ASSERT_EQ(_HwaJedecParallelFlashWriteImage(handle_, blank.data(), 0x200, flashboardtest::RecordProgress), 0u);
    EXPECT_EQ(part.programCommands, 0u);
    EXPECT_EQ(progress_.back(), 100u);

    std::vector<u8> image = Pattern(0x40);
    // The only 0xFF in the image, so 0x40 - 1 = 0x3F bytes need a program command.
    image[5] = 0xFF;
    ASSERT_EQ(_HwaJedecParallelFlashWriteImage(handle_, image.data(), 0x40, nullptr), 0u);
    EXPECT_EQ(part.programCommands, 0x3Fu);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), part.memory().begin()));

    part.writesNeverStick = true;
    // Without this refill the part would still hold the image from the last write, and a writer
    // that compares would find it right although no write took effect.
    std::fill(part.memory().begin(), part.memory().end(), 0xFF);
    EXPECT_EQ(_HwaJedecParallelFlashWriteImage(handle_, image.data(), 0x40, nullptr), HWA_FLASH_WRITE_FAILED);
}

TEST_F(ParallelFlashTest, JedecByteProgramFailsWhereAnErasedByteIsNotErased) {
    ParallelFlash& part = UsePart(ParallelPersonality::JedecByte, 0x1F07);
    // The part already holds the image except one byte that should read erased but does not.
    std::vector<u8> image = Pattern(0x40);
    image[0x21] = 0xFF;
    // Everything else already matches, so byte 0x21 is the one possible cause of the failure: the
    // image wants 0xFF there, which programming can't restore from 0x00.
    std::copy(image.begin(), image.end(), part.memory().begin());
    part.memory()[0x21] = 0x00;
    EXPECT_EQ(_HwaJedecParallelFlashWriteImage(handle_, image.data(), 0x40, flashboardtest::RecordProgress),
              HWA_FLASH_WRITE_FAILED);
    EXPECT_TRUE(progress_.empty() || progress_.back() != 100u);
}

TEST_F(ParallelFlashTest, PageWriteUsesThePageSizeOfTheId) {
    ParallelFlash& part = UsePart(ParallelPersonality::PageWrite, 0x1FDC, 64);
    std::vector<u8> image = Pattern(100);
    ASSERT_EQ(_HwaAtmelParallelFlashWriteImage(handle_, image.data(), 100, nullptr), 0u);
    // The writer is given no page size and must find 64 from the id: 100 bytes split as 64 + 36.
    // With 128-byte pages they would go out as one.
    EXPECT_EQ(part.pageSizes, (std::vector<u32>{64, 36}));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), part.memory().begin()));

    part.writesNeverStick = true;
    std::fill(part.memory().begin(), part.memory().end(), 0xFF);
    EXPECT_EQ(_HwaAtmelParallelFlashWriteImage(handle_, image.data(), 100, nullptr), HWA_FLASH_WRITE_FAILED);
}

TEST_F(ParallelFlashTest, OrvanePartsProgramAndEraseWithTheirOwnCommands) {
    ParallelFlash& part = UsePart(ParallelPersonality::Orvane, 0x31B4);
    std::vector<u8> image = Pattern(0x30);
    ASSERT_EQ(_HwaOrvaneParallelFlashWriteImage(handle_, image.data(), 0x30, nullptr), 0u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), part.memory().begin()));
    EXPECT_EQ(part.programCommands, 0x30u);

    adapter_->FlashInfo.FlashSize = 0x100; // the erase verify reads every byte it reaches
    ASSERT_EQ(_HwaParallelFlashEraseImage(handle_), 0u);
    EXPECT_EQ(part.eraseCommands, 1u);
    EXPECT_TRUE(std::all_of(part.memory().begin(), part.memory().end(), [](u8 b) { return b == 0xFF; }));

    part.writesNeverStick = true;
    EXPECT_EQ(_HwaOrvaneParallelFlashWriteImage(handle_, image.data(), 4, nullptr), HWA_FLASH_WRITE_FAILED);
    // Four bytes cost 25 commands with none sticking, so the writer retries before it gives up;
    // the count goes on from the 0x30 above.
    EXPECT_EQ(part.programCommands, 0x30u + 25u);
}

// A blank part gets no erase command and still reports success; one cleared byte is enough to
// bring on the erase.
TEST_F(ParallelFlashTest, OnlyAPartThatIsNotBlankIsErased) {
    ParallelFlash& part = UsePart(ParallelPersonality::JedecByte, 0x1F07);
    EXPECT_FALSE(_HwaIsFlashNotBlank(handle_));
    EXPECT_EQ(_HwaParallelFlashEraseImage(handle_), 0u);
    EXPECT_EQ(part.eraseCommands, 0u);
    part.memory()[0x123] = 0x00;
    EXPECT_EQ(_HwaParallelFlashEraseImage(handle_), 0u);
    EXPECT_EQ(part.eraseCommands, 1u);
    EXPECT_EQ(part.memory()[0x123], 0xFF);
    EXPECT_EQ(_HwaParallelFlashEraseImage(Foreign()), HWA_ADAPTER_HANDLE_INVALID);
}

// The device check the blank scans make: counted, and answering as the test says.
int g_answerChecks = 0;
bool g_answering = true;
// The count and the answer live in globals because the slot takes a plain function; they outlive a
// test, so set both before use.
HWA_STATUS CountedAnswer(HWA_ADAPTER_HANDLE) {
    g_answerChecks++;
    return g_answering ? HWA_SUCCESS : HWA_CANNOT_ACCESS_REGISTERS;
}

TEST_F(ParallelFlashTest, TheBlankScanAsksTheDeviceOncePerRunAndTakesDataOnlyFromADeviceThatAnswers) {
    ParallelFlash& part = UsePart(ParallelPersonality::JedecByte, 0x1F07);
    adapter_->DeviceAnswers = CountedAnswer;
    g_answerChecks = 0;
    g_answering = true;
    EXPECT_FALSE(_HwaIsFlashNotBlank(handle_));
    // 0x6000 / 0x100 = 96 checks for a fully blank window.
    EXPECT_EQ(g_answerChecks, static_cast<int>(kWindowReach / 0x100)) << "one check per 256 erased bytes";

    part.memory()[0x123] = 0x5A;
    u32 at = 0;
    u8 value = 0;
    // The range ends before 0x200. Byte 0x123 is found with its value; the next search starts at
    // 0x124, finds nothing, and reports success with the end, 0x200, as position. Callers tell
    // "not found" by the position, not the status.
    ASSERT_EQ(_HwaMemFindFlashByteNotErased(handle_, 0x100, 0x200, &at, &value), HWA_SUCCESS);
    EXPECT_EQ(at, 0x123u);
    EXPECT_EQ(value, 0x5A);
    ASSERT_EQ(_HwaMemFindFlashByteNotErased(handle_, 0x124, 0x200, &at, &value), HWA_SUCCESS);
    EXPECT_EQ(at, 0x200u);
    EXPECT_EQ(_HwaMemFindFlashByteNotErased(handle_, 0x100, kWindowReach + 1, &at, &value), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(_HwaIsFlashNotBlank(handle_));

    // A device that stopped answering gives no data: its byte counts as erased, as a byte read alone would.
    g_answering = false;
    u8 alone = 0;
    EXPECT_NE(HwaReadFlash8(handle_, 0x123, &alone), HWA_SUCCESS);
    // The part still holds 0x5A, but the scan must not take it from a device that fails the check.
    EXPECT_FALSE(_HwaIsFlashNotBlank(handle_));
    adapter_->DeviceAnswers = nullptr;
}

TEST_F(ParallelFlashTest, TheGenericImageWriterErasesAndProgramsAParallelPart) {
    ParallelFlash& part = UsePart(ParallelPersonality::JedecByte, 0x1F07);
    // All zeros, so the image can only appear if the erase really comes before programming.
    std::fill(part.memory().begin(), part.memory().end(), 0x00);
    std::vector<u8> image = Pattern(0x80);
    ASSERT_EQ(_HwaGenericWriteFlashImage(handle_, image.data(), 0x80, nullptr), 0u);
    EXPECT_EQ(part.eraseCommands, 1u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), part.memory().begin()));
    EXPECT_EQ(part.memory()[0x80], 0xFF);

    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    (void)DebugBodies();
    // Option 0 is turned down with the message on MAC addresses; option 2 gets past that to the
    // size check. There the length is 0x6001, one more than FlashSize, and must be refused before
    // the 0x80-byte buffer is read.
    EXPECT_EQ(_HwaGenericWriteFlashImageEx(handle_, image.data(), 0x80, 0, nullptr), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_HwaGenericWriteFlashImageEx(handle_, image.data(), kWindowReach + 1, 2, nullptr),
              HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{"MAC address preservation not supported in generic function.\n",
                                                       "ERROR: Bad flash image.\n"}));
}

// ---- generic writers on a serial part -------------------------------------------------------------------

TEST_F(FlashBoardTest, TheImageWriterRetriesTheEraseTenTimes) {
    auto& part = BindSerialPart(0x1F45, 0x20000);
    // The part never gets ready, so each erase try ends in a timeout, which is what the caller
    // gets. No program command may follow.
    part.stuckBusy = true;
    std::vector<u8> image = Pattern(0x100);
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    (void)DebugBodies();
    EXPECT_EQ(_HwaGenericWriteFlashImage(handle_, image.data(), 0x100, nullptr), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(CommandsOf(part, 0x20).size(), 10u); // the first sector, once per try
    EXPECT_TRUE(CommandsOf(part, 0x02).empty());
    const auto lines = DebugBodies();
    EXPECT_EQ(lines.back(), "ERROR: Flash erase failed\n");
}

TEST_F(FlashBoardTest, TheRegionWriterWantsSectorAlignedOffsets) {
    auto& part = BindSerialPart(0x1F45, 0x20000); // 0x1000-byte small sectors
    std::vector<u8> data = Pattern(0x80);
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    (void)DebugBodies();
    // 0x1800 isn't a multiple of the 0x1000 sector; 0x20001 lies past the end; 0x1FFC0 + 0x80 =
    // 0x20040 runs over the 0x20000-byte part. The last two are misaligned too, yet get other
    // answers, so the range checks come before the alignment check.
    EXPECT_EQ(_HwaGenericWriteFlashRegion(handle_, data.data(), 0x80, 0x1800, nullptr), HWA_FLASH_INDEX_BAD);
    EXPECT_EQ(_HwaGenericWriteFlashRegion(handle_, data.data(), 0x80, 0x20001, nullptr), HWA_FLASH_INDEX_BAD);
    EXPECT_EQ(_HwaGenericWriteFlashRegion(handle_, data.data(), 0x80, 0x1FFC0, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(DebugBodies(),
              (std::vector<std::string>{"Flash region offset does not align to Flash sector size.  Sector size = "
                                        "0x1000 and requested Region Offset = 0x1800\n",
                                        "Incorrect Region Offset 0x20001\n"}));
    EXPECT_TRUE(part.commands().empty());

    // The rest of the erased sector keeps what it held, inside the window's reach and beyond it.
    for (const u32 offset : {0x3000u, 0x11000u}) {
        SCOPED_TRACE(offset);
        // At 0x3000 the old byte is 0x6A and the new one 0x5A, so a write left out would show.
        const std::vector<u8> before = Pattern(0x20000, offset);
        std::copy(before.begin(), before.end(), part.memory().begin());
        ASSERT_EQ(_HwaGenericWriteFlashRegion(handle_, data.data(), 0x80, offset, nullptr), 0u);
        std::vector<u8> want = before;
        std::copy(data.begin(), data.end(), want.begin() + offset);
        // Compares all 0x20000 bytes: besides the 0x80 new ones, the other 0xF80 of the erased
        // sector must have been put back, and no other sector touched.
        EXPECT_TRUE(std::equal(want.begin(), want.end(), part.memory().begin()));
    }

    // Offset and length are valid here; the missing part binding alone causes the refusal.
    adapter_->FlashInfo.PartBound = 0;
    EXPECT_EQ(_HwaGenericWriteFlashRegion(handle_, data.data(), 0x80, 0, nullptr), HWA_NOT_IMPLEMENTED);
}

// ---- the shared-image writer and the NVM verification -----------------------------------------------------

struct ModuleRecord {
    std::vector<u32> updated;          // modules given to UpdateFlashModule
    std::vector<u16> eepromWords;      // what WriteSharedEepromImage received
    BOOLEAN takeAddresses = FALSE;
    // Status returned for module 3 alone; 0 lets it succeed.
    HWA_STATUS failModule3 = 0;
    std::map<u32, std::vector<u8>> flash; // module contents "in the flash"
};
ModuleRecord* g_modules = nullptr;

// A combined image: module 0 (the EEPROM) at 0, module 3 at 0x1000, module 7 at 0x2000.
HWA_STATUS ModuleOf(HWA_ADAPTER_HANDLE, u32 module, u8* image, u32, u8** data, u32* size) {
    // Hands out pointers into the given image, not copies, so a change made through them lands in
    // that image. A module without a case counts as empty, as module 2 does in the verify test.
    switch (module) {
    case 0:
        *data = image;
        *size = 0x100;
        return 0;
    case 3:
        *data = image + 0x1000;
        *size = 0x200;
        return 0;
    case 7:
        *data = image + 0x2000;
        *size = 0x100;
        return 0;
    case 5:
        *data = image + 0x3000;
        *size = 0x10;
        return 0;
    default:
        return HWA_FLASH_REGION_EMPTY;
    }
}

class SharedImageTest : public FlashBoardTest {
  protected:
    void SetUp() override {
        FlashBoardTest::SetUp();
        g_modules = &modules_;
        adapter_->FlashInfo.FlashSize = 0x200000;
        adapter_->FlashInfo.FlashId = 0xEF40;
        adapter_->EepromInfo.SizeInWords = 0x800;
        adapter_->EepromInfo.Kind = 2;
        ops_->IsFlashModuleSupported = [](HWA_ADAPTER_HANDLE, u32 module) -> BOOLEAN {
            return module == 0 || module == 3 || module == 7 ? TRUE : FALSE;
        };
        ops_->GetModuleFromComboImage = ModuleOf;
        ops_->UpdateFlashModule = [](HWA_ADAPTER_HANDLE, u32 module, u32, u8*, u32) -> HWA_STATUS {
            // Recorded before the status is chosen, so a module that fails is listed too.
            g_modules->updated.push_back(module);
            return module == 3 ? g_modules->failModule3 : 0;
        };
        ops_->WriteSharedEepromImage = [](HWA_ADAPTER_HANDLE, u16* words, u32 count, BOOLEAN takeAddresses,
                                          BOOLEAN, u16*) -> HWA_STATUS {
            g_modules->eepromWords.assign(words, words + count);
            g_modules->takeAddresses = takeAddresses;
            return 0;
        };
        // The manageability checksum lives in word 0x10 of the EEPROM module.
        ops_->UpdateManageabilityChecksums = [](HWA_ADAPTER_HANDLE, u16* image, u32, BOOLEAN) -> HWA_STATUS {
            // Word 0x10 is bytes 0x20 and 0x21 of the module. The write goes into whatever image
            // was passed in, so the writer has to work on a copy.
            image[0x10] = 0xBEEF;
            return 0;
        };
        image_ = Pattern(0x100000);
    }
    void TearDown() override {
        g_modules = nullptr;
        FlashBoardTest::TearDown();
    }
    ModuleRecord modules_;
    std::vector<u8> image_;
};

TEST_F(SharedImageTest, ModulesAreWrittenOneByOneFromACopy) {
    const std::vector<u8> original = image_;
    ASSERT_EQ(HwaGenericWriteSharedFlashImageEx(handle_, image_.data(), 0x100000, 2, flashboardtest::RecordProgress),
              0u);
    // Module 0 isn't listed because it goes to WriteSharedEepromImage: its 0x100 bytes make 0x80
    // words.
    EXPECT_EQ(modules_.updated, (std::vector<u32>{3, 7}));
    ASSERT_EQ(modules_.eepromWords.size(), 0x80u);
    EXPECT_EQ(modules_.eepromWords[0x10], 0xBEEF); // the updated checksum is what was written
    // Bytes 0x22 and 0x23 are 0xB4 and 0xAF, low byte first, giving 0xAFB4: the word next to the
    // checksum is unchanged.
    EXPECT_EQ(modules_.eepromWords[0x11], original[0x22] | (original[0x23] << 8));
    EXPECT_TRUE(modules_.takeAddresses);
    EXPECT_EQ(image_, original); // the caller's image is left as given
    // Three modules: 1/3 and 2/3 rounded down are 33 and 66.
    EXPECT_EQ(progress_, (std::vector<u64>{0, 33, 66, 100}));

    modules_ = ModuleRecord{};
    ASSERT_EQ(HwaGenericWriteSharedFlashImage(handle_, image_.data(), 0x100000, nullptr), 0u);
    EXPECT_FALSE(modules_.takeAddresses);
    modules_ = ModuleRecord{};
    ASSERT_EQ(HwaGenericWriteSharedFlashImageEx(handle_, image_.data(), 0x100000, 4, nullptr), 0u);
    EXPECT_EQ(modules_.updated, (std::vector<u32>{3})); // module 7 keeps what it had
}

TEST_F(SharedImageTest, AFailedModuleEndsTheUpdateWithoutClaimingCompletion) {
    modules_.failModule3 = 0xC86A2061u;
    progress_.clear();
    EXPECT_EQ(HwaGenericWriteSharedFlashImageEx(handle_, image_.data(), 0x100000, 2, flashboardtest::RecordProgress),
              0xC86A2061u);
    EXPECT_EQ(modules_.updated, (std::vector<u32>{3}));
    // The 33 stands for module 0, finished before module 3 failed; module 7 is not tried, so
    // neither 66 nor 100 is reported.
    EXPECT_EQ(progress_, (std::vector<u64>{0, 33}));

    // One byte short of 0x100000 is refused, as is a null image, whose status is plain 1. With
    // good arguments again, Kind 1 alone brings HWA_NOT_IMPLEMENTED.
    EXPECT_EQ(HwaGenericWriteSharedFlashImageEx(handle_, image_.data(), 0xFFFFF, 0, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(HwaGenericWriteSharedFlashImageEx(handle_, nullptr, 0x100000, 0, nullptr), 1u);
    adapter_->EepromInfo.Kind = 1;
    EXPECT_EQ(HwaGenericWriteSharedFlashImageEx(handle_, image_.data(), 0x100000, 0, nullptr), HWA_NOT_IMPLEMENTED);
}

TEST_F(SharedImageTest, VerifyReportsTheFirstRealFailure) {
    // Modules 2 (empty pointer), 5 and 21 (never verified); module 5 differs at byte 3.
    ops_->IsFlashModuleSupported = [](HWA_ADAPTER_HANDLE, u32 module) -> BOOLEAN {
        return module == 2 || module == 5 || module == 21 ? TRUE : FALSE;
    };
    ops_->GetFlashModuleSize = [](HWA_ADAPTER_HANDLE, u32, u32* size) -> HWA_STATUS {
        *size = 0x10;
        return 0;
    };
    // Static so that the lambda below can use it without a capture, which the function-pointer
    // slot wouldn't accept.
    static std::vector<u8> flashModule;
    flashModule.assign(image_.begin() + 0x3000, image_.begin() + 0x3010);
    ops_->ReadFlashModule = [](HWA_ADAPTER_HANDLE, u32 module, u32, u8* buffer, u32 length) -> HWA_STATUS {
        // Module 21 is reported as supported but must be skipped without a read.
        EXPECT_NE(module, 21u);
        std::copy(flashModule.begin(), flashModule.begin() + length, buffer);
        return 0;
    };
    s32 failing = -1;
    u32 detail = 0;
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    (void)DebugBodies();
    // Empty module 2 gives only a warning; module 5 then matches, so the result is success and
    // `failing` keeps its -1.
    EXPECT_EQ(HwaGenericVerifyNvm(handle_, image_.data(), 0x100000, &failing, &detail, nullptr), 0u);
    EXPECT_EQ(failing, -1);
    const auto lines = DebugBodies();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "HwaGenericVerifyNvm: Warning 0xC86A2036 - Empty module 2 pointer\n"),
              lines.end());

    // Flipping one bit guarantees a mismatch whatever the byte was; `detail` then gives its offset
    // within the module, 3.
    flashModule[3] ^= 0x10;
    EXPECT_EQ(HwaGenericVerifyNvm(handle_, image_.data(), 0x100000, &failing, &detail, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(failing, 5);
    EXPECT_EQ(detail, 3u);

    // The last module verified is empty: its status is the answer, after the warning.
    ops_->IsFlashModuleSupported = [](HWA_ADAPTER_HANDLE, u32 module) -> BOOLEAN { return module == 2 ? TRUE : FALSE; };
    // Module 2 alone is supported now, so no later module replaces its status.
    EXPECT_EQ(HwaGenericVerifyNvm(handle_, image_.data(), 0x100000, &failing, &detail, nullptr),
              HWA_FLASH_REGION_EMPTY);
}

} // namespace
