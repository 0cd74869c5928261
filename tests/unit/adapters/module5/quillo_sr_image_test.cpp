// Whole shadow-RAM images on the 40-gigabit adapter against the simulated controller: the shared write's
// pieces, the word-by-word fallback of a refused piece against the current image, the pointer words taken
// from the device, the copy into a buffer, and the keep-config write that carries the protected blocks
// of the current NVM into a new image.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "module5/quillo_access.h"
#include "module5/quillo_i.h"
#include "module5/quillo_sr_image.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_protected.h"
#include "quillo/quillo.h"
#include "quillo_base_driver_fixture.h"
#include "quillo_board.h"
#include "quillo_open_fixture.h"

// What the keep-config write asks of the update group (the stand-in answers "Not Implemented" for every
// controller but the first generation until that group is merged).
HWA_STATUS _HwaQuilloGetImageUpdateType(HWA_ADAPTER_HANDLE handle, u32* type, u8* image, u32 length);

namespace quillo_sr_image_test {
namespace {

using hwasim::quillo::CommandRecord;

constexpr u32 kSrWords = 8192;
constexpr u16 kNvmUpdate = 0x0703;
constexpr u32 kChecksumByte = 0x3F * 2;

// The board: a 64-kind block behind word 0x30 (4 words at 0x200) and word 0x33.
const std::map<u32, u16> kBoardWords = {
    {0x30, 0x200},   {0x200, 3},     {0x201, 0xB001}, {0x202, 0xB002},
    {0x203, 0xB003}, {0x31, 0xFFFF}, {0x33, 0xC0DE},
};

// What the table's shared image write was last asked to do (a test's double records it).
struct SharedCall {
    int calls = 0;
    std::vector<u16> image;
    BOOLEAN skipMac = 2;
    BOOLEAN skipPointers = 2;
    u16* current = nullptr;
};
SharedCall g_shared;
HWA_STATUS RecordShared(HWA_ADAPTER_HANDLE, u16* image, u32 words, BOOLEAN skipMac, BOOLEAN skipPointers,
                        u16* current) {
    g_shared.calls++;
    g_shared.image.assign(image, image + words);
    g_shared.skipMac = skipMac;
    g_shared.skipPointers = skipPointers;
    g_shared.current = current;
    return HWA_SUCCESS;
}

class QuilloSrImage : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloSrImage() : QuilloOpenAdapterTest(HWA_DEBUG_EEPROM | HWA_DEBUG_FLASH | HWA_DEBUG_FUNCTION_ENTRY) {}

    void OpenWith(const std::map<u32, u16>& changes = {}, const std::string& keys = "",
                  u16 device = QUILLO_DEV_ID_NVM_CONFIG_A) {
        std::map<u32, u16> words = kBoardWords;
        for (const auto& [word, value] : changes) {
            words[word] = value;
        }
        ASSERT_NO_FATAL_FAILURE(Open("sr_words = " + std::to_string(kSrWords) + "\n" + keys,
                                     kestrup_test::QuilloFlashWith(words, kSrWords), device));
        g_shared = SharedCall{};
    }
    static std::vector<u16> DeviceImage() {
        std::vector<u16> sr(kSrWords);
        for (u32 i = 0; i < kSrWords; i++) {
            sr[i] = Model().srWord(i);
        }
        return sr;
    }
    // The NVM updates since the adapter was opened: {byte offset, byte length, return code}.
    static std::vector<std::tuple<u32, u16, u16>> Updates() {
        std::vector<std::tuple<u32, u16, u16>> out;
        for (const CommandRecord& c : CommandsOf(kNvmUpdate)) {
            out.emplace_back(Get32(c, 20), Get16(c, 18), c.retval);
        }
        return out;
    }
    static size_t WordWrites() {
        size_t n = 0;
        for (const auto& [offset, length, retval] : Updates()) {
            n += length == 2 && offset != kChecksumByte ? 1 : 0;
        }
        return n;
    }
    void RecordSharedWrites() { _HwaAdapterOf(handle_)->Functions.WriteSharedEepromImage = RecordShared; }
};

// 5000 words go as pieces of 2048, 2048 and 904 words; the first holds read-only words and is refused,
// and then only the words that differ from the current image go one by one. The checksum update commits
// the whole image.
TEST_F(QuilloSrImage, SharedWriteInPiecesAgainstTheCurrentImage) {
    const struct {
        const char* name;
        std::vector<u32> changed; // words of the first piece the new image changes
        u32 currentWords;         // 0: no current image
        size_t wordWrites;
    } cases[] = {
        {"current image equal in the refused piece", {}, kSrWords, 0},
        {"two words differ", {0x100, 0x7FF}, kSrWords, 2},
        {"current image shorter than the piece", {0x100}, 2040, 1 + 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(OpenWith());
        std::vector<u16> current = DeviceImage();
        std::vector<u16> image = current;
        for (u32 w : c.changed) {
            image[w] = (u16)(w ^ 0x5A5A);
        }
        for (u32 w = 2048; w < 5000; w++) {
            image[w] = (u16)(0x6000 + w);
        }
        ASSERT_EQ(_HwaQuilloWriteSharedShadowRamImageEx(handle_, image.data(), 5000, TRUE, TRUE,
                                                        current.data(), c.currentWords),
                  HWA_SUCCESS);
        const auto updates = Updates();
        ASSERT_GE(updates.size(), 4u);
        EXPECT_EQ(updates[0], std::make_tuple(0u, (u16)4096, (u16)1)) << "the first piece is refused";
        EXPECT_EQ(WordWrites(), c.wordWrites);
        const size_t pieces = 1 + c.wordWrites;
        EXPECT_EQ(updates[pieces], std::make_tuple(4096u, (u16)4096, (u16)0));
        EXPECT_EQ(updates[pieces + 1], std::make_tuple(8192u, (u16)1808, (u16)0));
        EXPECT_EQ(std::get<0>(updates[pieces + 2]), kChecksumByte);
        // Every word but the control word, the read-only area and the checksum is the image's.
        for (u32 w = 1; w < 5000; w++) {
            if ((w < 0x40 || w > 0x51) && w != 0x3F) {
                ASSERT_EQ(Model().srWord(w), image[w]) << w;
            }
        }
        EXPECT_EQ(ToolsReferences(), 0);
    }
    // The table's form: a current image as long as the image.
    ASSERT_NO_FATAL_FAILURE(OpenWith());
    std::vector<u16> same = DeviceImage();
    EXPECT_EQ(HwaWriteSharedEepromImage(handle_, same.data(), kSrWords, TRUE, TRUE, same.data()),
              HWA_SUCCESS);
    EXPECT_EQ(WordWrites(), 0u);
}

// An image longer than the SR is written up to the SR's end and no further.
TEST_F(QuilloSrImage, ImageLongerThanTheSr) {
    ASSERT_NO_FATAL_FAILURE(OpenWith());
    std::vector<u16> image = DeviceImage();
    image.resize(kSrWords + 100, 0x7777);
    image[kSrWords - 1] = 0x1357;
    ASSERT_EQ(HwaWriteSharedEepromImage(handle_, image.data(), (u32)image.size(), TRUE, TRUE, image.data()),
              HWA_SUCCESS);
    for (const auto& [offset, length, retval] : Updates()) {
        EXPECT_LE(offset + length, kSrWords * 2);
    }
    EXPECT_EQ(Model().srWord(kSrWords - 1), 0x1357);
}

// The plain image write takes the pointer words from the device (0x03 too, except on the second
// generation); a pointer word at or beyond the image's end is left out.
TEST_F(QuilloSrImage, PointerWordsComeFromTheDevice) {
    const u16 pointers[] = {0x03, 0x04, 0x05, 0x09, 0x0B, 0x0C, 0x0E, 0x0F, 0x40, 0x46};
    for (u16 device : {QUILLO_DEV_ID_NVM_CONFIG_A, QUILLO_DEV_ID_G2_QSFP}) {
        SCOPED_TRACE(device);
        ASSERT_NO_FATAL_FAILURE(OpenWith({}, "", device));
        std::vector<u16> image(0x42, 0xEEEE);
        _HwaQuilloWritePointersToImage(handle_, image.data(), (u32)image.size());
        for (u16 w : pointers) {
            if (w == 0x46) {
                continue; // beyond this image
            }
            const bool taken = w != 0x03 || device != QUILLO_DEV_ID_G2_QSFP;
            EXPECT_EQ(image[w], taken ? Model().srWord(w) : 0xEEEE) << w;
        }
        EXPECT_EQ(image[0x06], 0xEEEE) << "not a pointer word of the list";

        std::vector<u16> current = DeviceImage();
        std::vector<u16> whole = current;
        for (u16 w : pointers) {
            whole[w] = 0x1111;
        }
        ASSERT_EQ(HwaWriteEepromImage(handle_, whole.data(), kSrWords, TRUE, current.data()), HWA_SUCCESS);
        EXPECT_EQ(whole[0x05], Model().srWord(0x05));
        EXPECT_EQ(whole[0x03], device == QUILLO_DEV_ID_G2_QSFP ? 0x1111 : Model().srWord(0x03));
    }
}

// Into a buffer: as many words as the shorter of the two; nothing for a negative length; the image is
// copied unchanged when the addresses are not taken from the device.
TEST_F(QuilloSrImage, ToBufferCopyLengths) {
    ASSERT_NO_FATAL_FAILURE(OpenWith());
    const std::vector<u16> image = {1, 2, 3, 4, 5, 6};
    const struct {
        s32 room;
        u32 copied;
    } cases[] = {{4, 4}, {6, 6}, {8, 6}, {0, 0}, {-3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        std::vector<u16> source = image;
        std::vector<u16> out(8, 0xFFFF);
        ASSERT_EQ(HwaWriteEepromImageToBuffer(handle_, source.data(), 6, TRUE, out.data(), c.room),
                  HWA_SUCCESS);
        for (u32 i = 0; i < 8; i++) {
            EXPECT_EQ(out[i], i < c.copied ? image[i] : 0xFFFF) << i;
        }
    }
    std::vector<u16> source = image;
    std::vector<u16> out(6, 0);
    EXPECT_EQ(_HwaQuilloWriteShadowRamImageToBuffer(handle_, source.data(), 6, TRUE, NULL, 6),
              HWA_EEPROM_IMAGE_BAD);
    // An image too short to hold the address places cannot carry the device's addresses.
    EXPECT_EQ(HwaWriteEepromImageToBuffer(handle_, source.data(), 6, FALSE, out.data(), 6),
              HWA_EEPROM_PRESERVATION_FAILED);
}

// The shared write ends before writing anything when the image cannot carry the device's addresses, when
// the adapter was opened without EEPROM access, or when the NVM cannot be owned for writing.
TEST_F(QuilloSrImage, SharedWriteRefusals) {
    ASSERT_NO_FATAL_FAILURE(OpenWith());
    std::vector<u16> tiny = {0x4040, 1, 2, 3};
    EXPECT_NE(HwaWriteSharedEepromImage(handle_, tiny.data(), 4, FALSE, TRUE, nullptr), HWA_SUCCESS);
    EXPECT_TRUE(Said("_HwaQuilloWriteSharedShadowRamImage: Can not update image to write"));
    EXPECT_TRUE(Updates().empty());

    std::vector<u16> image = DeviceImage();
    _HwaAdapterOf(handle_)->InitFlags &= ~HWA_INIT_FLAG_EEPROM;
    EXPECT_EQ(_HwaQuilloWriteSharedShadowRamImage(handle_, image.data(), kSrWords, TRUE, TRUE, nullptr),
              HWA_RESOURCE_UNAVAILABLE);
    EXPECT_TRUE(Said("_HwaQuilloWriteSharedShadowRamImage: Access to the Shadow RAM (aka EEPROM) was not "
                     "initialized. Use the proper init level."));
    EXPECT_TRUE(Updates().empty());

    ASSERT_NO_FATAL_FAILURE(OpenWith({}, "nvm_resource = \"other-agent\"\nnvm_held_ms = 3600000\n"));
    image = DeviceImage();
    image[0x900] ^= 0xFFFF;
    EXPECT_EQ(HwaWriteSharedEepromImage(handle_, image.data(), kSrWords, TRUE, TRUE, nullptr),
              HWA_FLASH_WRITE_FAILED);
    EXPECT_TRUE(Updates().empty());
}

// ---- keep-config ----

// The new image gets the current blocks at its own places: from the device, or from a current image; the
// result is not written without the write flag.
TEST_F(QuilloSrImage, KeepConfigCarriesTheBlocks) {
    ASSERT_NO_FATAL_FAILURE(OpenWith());
    std::vector<u16> image(kSrWords, 0x2222);
    image[0] = Model().srWord(0);
    image[0x30] = 0x280;
    image[0x280] = 3;
    ASSERT_EQ(HwaWriteEepromImageKeepConfig(handle_, image.data(), kSrWords, FALSE, nullptr,
                                            QUILLO_PROTECTED_KIND_64, nullptr, 0),
              HWA_SUCCESS);
    const u16 expected[] = {3, 0xB001, 0xB002, 0xB003};
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(image[0x280 + i], expected[i]) << i;
    }
    EXPECT_EQ(image[0x284], 0x2222);
    EXPECT_EQ(image[0x33], 0xC0DE);
    EXPECT_TRUE(Updates().empty()) << "nothing written";
    EXPECT_EQ(ToolsReferences(), 0);

    // From a current image instead of the device.
    std::vector<u16> current = DeviceImage();
    current[0x201] = 0xCAFE;
    current[0x33] = 0xFACE;
    ASSERT_EQ(HwaWriteEepromImageKeepConfig(handle_, image.data(), kSrWords, FALSE, current.data(),
                                            QUILLO_PROTECTED_KIND_64, nullptr, 0),
              HWA_SUCCESS);
    EXPECT_EQ(image[0x281], 0xCAFE);
    EXPECT_EQ(image[0x33], 0xFACE);

    // A current image shorter than its block: refused, the new image as it was.
    const std::vector<u16> before = image;
    current.resize(0x202);
    EXPECT_EQ(_HwaQuilloWriteShadowRamImageKeepConfigEx(handle_, image.data(), kSrWords, FALSE,
                                                        current.data(), (u32)current.size(),
                                                        QUILLO_PROTECTED_KIND_64, nullptr, 0),
              HWA_EEPROM_READ_FAILED);
    EXPECT_TRUE(Said("Error: Cannot read current EEPROM blocks content!"));
    EXPECT_EQ(image, before);
}

// Blocks of different lengths in the two NVMs cannot be merged: the new image stays as it was.
TEST_F(QuilloSrImage, KeepConfigRefusesADifferentBlockLength) {
    ASSERT_NO_FATAL_FAILURE(OpenWith());
    std::vector<u16> image(kSrWords, 0x2222);
    image[0x30] = 0x280;
    image[0x280] = 5;
    const std::vector<u16> before = image;
    EXPECT_EQ(HwaWriteEepromImageKeepConfig(handle_, image.data(), kSrWords, TRUE, nullptr,
                                            QUILLO_PROTECTED_KIND_64, nullptr, 0),
              HWA_CANNOT_MERGE_EEPROM_IMAGES);
    EXPECT_TRUE(Said("Block size mismatch at block 0!"));
    EXPECT_EQ(image, before);
    EXPECT_TRUE(Updates().empty());
    EXPECT_EQ(ToolsReferences(), 0);

    // No block of the mask on the device: nothing to carry.
    EXPECT_EQ(HwaWriteEepromImageKeepConfig(handle_, image.data(), kSrWords, FALSE, nullptr,
                                            QUILLO_PROTECTED_KIND_128 << 8, nullptr, 0),
              HWA_NOT_IMPLEMENTED);
}

// With a caller's list the caller's blocks are merged and its records keep the saved words; with the write
// flag the merged image goes to the shared write, with the device's addresses and without its pointers.
TEST_F(QuilloSrImage, KeepConfigWithACallersListAndTheWriteFlag) {
    ASSERT_NO_FATAL_FAILURE(OpenWith());
    quillo_protected_block blocks[3] = {};
    u16 count = 3;
    ASSERT_EQ(quillo_get_protected_blocks(&_HwaQuilloHeadOf(handle_)->hw, blocks, &count,
                                          QUILLO_PROTECTED_KIND_64, NULL, 0),
              QUILLO_STATUS_OK);
    std::vector<u16> image(kSrWords, 0x2222);
    image[0x30] = 0x300;
    RecordSharedWrites();
    std::vector<u16> current = DeviceImage();
    ASSERT_EQ(HwaWriteEepromImageKeepConfig(handle_, image.data(), kSrWords, TRUE, current.data(),
                                            QUILLO_PROTECTED_KIND_64, blocks, 2),
              HWA_SUCCESS);
    EXPECT_EQ(image[0x300], 3);
    EXPECT_EQ(image[0x303], 0xB003);
    ASSERT_NE(blocks[0].save_buffer, nullptr);
    EXPECT_EQ(blocks[0].save_buffer[1], 0xB001);
    EXPECT_EQ(blocks[2].save_buffer, nullptr) << "beyond the count the caller gave";
    HwaFreeMemory(blocks[0].save_buffer, __FILE__, __LINE__);
    HwaFreeMemory(blocks[1].save_buffer, __FILE__, __LINE__);

    ASSERT_EQ(g_shared.calls, 1);
    EXPECT_EQ(g_shared.image, image);
    EXPECT_EQ(g_shared.skipMac, FALSE);
    EXPECT_EQ(g_shared.skipPointers, TRUE);
    EXPECT_EQ(g_shared.current, current.data());
}

// Without a layout change on a flat NVM there is nothing to keep; a change to the structured layout gets
// the blocks but is not written here. The decision reads the image as the start of a flash image: on the
// second generation it reaches the second bank's first word.
TEST_F(QuilloSrImage, KeepConfigByUpdateType) {
    ASSERT_NO_FATAL_FAILURE(OpenWith({{0, 0x1040}}, "", QUILLO_DEV_ID_G2_QSFP));
    const u32 words = 0x8001;
    std::vector<u16> image(words, 0xFFFF);
    std::fill(image.begin(), image.begin() + kSrWords, 0x2222);
    image[0] = 0x1040; // flat
    image[0x30] = 0x280;
    image[0x280] = 3;
    u32 type = 0;
    if (_HwaQuilloGetImageUpdateType(handle_, &type, reinterpret_cast<u8*>(image.data()), words * 2) ==
        HWA_NOT_IMPLEMENTED) {
        GTEST_SKIP() << "the update-type decision is not in this build";
    }
    RecordSharedWrites();
    std::vector<u16> before = image;
    ASSERT_EQ(HwaWriteEepromImageKeepConfig(handle_, image.data(), words, TRUE, nullptr,
                                            QUILLO_PROTECTED_KIND_64, nullptr, 0),
              HWA_SUCCESS);
    EXPECT_EQ(image, before) << "flat update: untouched";
    EXPECT_EQ(g_shared.calls, 0);

    image[0] = 0x0040; // structured: a change of layout
    ASSERT_EQ(HwaWriteEepromImageKeepConfig(handle_, image.data(), words, TRUE, nullptr,
                                            QUILLO_PROTECTED_KIND_64, nullptr, 0),
              HWA_SUCCESS);
    EXPECT_EQ(image[0x281], 0xB001);
    EXPECT_EQ(g_shared.calls, 0) << "not written during a change of layout";

    // An SR image alone (shorter than a flash bank) is decided by its own control word, the same way.
    std::vector<u16> alone(image.begin(), image.begin() + kSrWords);
    alone[0x281] = 0x2222;
    ASSERT_EQ(HwaWriteEepromImageKeepConfig(handle_, alone.data(), kSrWords, TRUE, nullptr,
                                            QUILLO_PROTECTED_KIND_64, nullptr, 0),
              HWA_SUCCESS);
    EXPECT_EQ(alone[0x281], 0xB001);
    EXPECT_EQ(g_shared.calls, 0);

    // An image without a valid bank word: the decision cannot be made, nothing changes.
    std::vector<u16> blank(kSrWords, 0xFFFF);
    before = blank;
    EXPECT_NE(HwaWriteEepromImageKeepConfig(handle_, blank.data(), kSrWords, TRUE, nullptr,
                                            QUILLO_PROTECTED_KIND_64, nullptr, 0),
              HWA_SUCCESS);
    EXPECT_TRUE(Said("Can't retrieve required update type."));
    EXPECT_EQ(blank, before);
}

} // namespace
} // namespace quillo_sr_image_test

namespace quillo_sr_image_test {
namespace {

// The base-driver forms check what they are given before the driver is asked; the driver of this system
// answers every request "Not Implemented", which ends the write with that answer.
TEST_F(QuilloSrImage, BaseDriverFormsRefuseBeforeTheDriver) {
    ASSERT_NO_FATAL_FAILURE(OpenWith());
    std::vector<u16> words(16, 0x1234);
    const struct {
        const char* name;
        u32 first;
        u32 count;
        HWA_STATUS status;
    } cases[] = {
        {"larger than the SR", 0, kSrWords + 1, HWA_PARAMETER_INVALID},
        {"beyond the SR", kSrWords - 1, 2, HWA_EEPROM_INDEX_BAD},
        {"nothing to write", 4, 0, HWA_SUCCESS},
        {"the driver's answer", 4, 16, HWA_NOT_IMPLEMENTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u16> buffer(c.count + 1, 0x1234);
        EXPECT_EQ(_HwaQuilloBaseDriverWriteShadowRamBuffer16(handle_, c.first, c.count, buffer.data()),
                  c.status);
    }
    EXPECT_EQ(_HwaQuilloBaseDriverWriteSharedEepromImage(handle_, NULL, 16, TRUE, FALSE, NULL),
              HWA_EEPROM_IMAGE_BAD);
    // The firmware version comes from module 20, which this board's flash does not hold.
    EXPECT_NE(_HwaQuilloBaseDriverWriteSharedEepromImage(handle_, words.data(), 16, TRUE, FALSE, NULL),
              HWA_SUCCESS);
    EXPECT_TRUE(Said("Can't read flash module."));
    _HwaAdapterOf(handle_)->InitFlags &= ~HWA_INIT_FLAG_EEPROM;
    EXPECT_EQ(_HwaQuilloBaseDriverWriteSharedEepromImage(handle_, words.data(), 16, TRUE, FALSE, NULL),
              HWA_RESOURCE_UNAVAILABLE);
    EXPECT_TRUE(Updates().empty());
}

// A write request of the base driver, as {byte offset, byte length, chunk code, answer}.
using DriverWrite = std::tuple<u32, u32, u32, HWA_STATUS>;
std::vector<DriverWrite> DriverWrites(const quillotest::FakeBaseDriver& driver) {
    std::vector<DriverWrite> out;
    for (const quillotest::BaseDriverWrite& w : driver.writes) {
        out.emplace_back(w.offset, w.length, w.code, w.answer);
    }
    return out;
}
HWA_STATUS SkipChecksum(HWA_ADAPTER_HANDLE) {
    return HWA_SUCCESS;
}

// Through the base driver a page the driver refuses for a read-only word it holds is written again word by
// word at the same place, the read-only word left as it is, and whole pages take over again at the next
// 4 KB boundary: in the buffer write (pages from the start, the last one closing the write) and in the
// shared image write (its first 4 KB word by word, only the words that differ from the current image).
TEST_F(QuilloSrImage, BaseDriverWritesFallBackToWordsAroundAReadOnlyWord) {
    ASSERT_NO_FATAL_FAILURE(OpenWith());
    constexpr u32 kReadOnlyByte = 0x2100; // in the third page
    constexpr HWA_STATUS kRefused = HWA_FLASH_REGION_PROTECTED;
    const char kFallBack[] =
        "Read Only word detected on page at address 8192, switch to writing word by word.";
    {
        SCOPED_TRACE("buffer write");
        quillotest::FakeBaseDriver driver(handle_, 2 * kSrWords);
        driver.readOnlyWords = {kReadOnlyByte};
        std::vector<u16> words(0x2000); // four pages
        for (u32 i = 0; i < words.size(); i++) {
            words[i] = (u16)(0x5000 + i);
        }
        (void)Messages();
        ASSERT_EQ(_HwaQuilloBaseDriverWriteShadowRamBuffer16(handle_, 0, (u32)words.size(), words.data()),
                  HWA_SUCCESS);
        std::vector<DriverWrite> expected = {
            {0, 0x1000, 1, HWA_SUCCESS}, {0x1000, 0x1000, 1, HWA_SUCCESS}, {0x2000, 0x1000, 1, kRefused}};
        for (u32 at = 0x2000; at < 0x3000; at += 2) {
            expected.emplace_back(at, 2, 1, at == kReadOnlyByte ? kRefused : HWA_SUCCESS);
        }
        expected.emplace_back(0x3000, 0x1000, 2, HWA_SUCCESS);
        EXPECT_EQ(DriverWrites(driver), expected);
        std::vector<u8> bytes(0x4000);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        bytes[kReadOnlyByte] = bytes[kReadOnlyByte + 1] = 0xFF;
        EXPECT_EQ(std::vector<u8>(driver.flash.begin(), driver.flash.begin() + 0x4000), bytes);
        EXPECT_TRUE(Said(kFallBack));
    }
    {
        SCOPED_TRACE("shared image write");
        quillotest::FakeBaseDriver driver(handle_, 2 * kSrWords);
        driver.readOnlyWords = {kReadOnlyByte};
        _HwaAdapterOf(handle_)->Functions.UpdateEepromChecksum = SkipChecksum;
        std::vector<u16> current = driver.shadowRam;
        std::vector<u16> image = current;
        // (Whole pages resume only at a boundary word that differs: an equal one is passed over in word
        // mode.)
        for (u32 byte : {0x20u, 0x1000u, 0x1800u, 0x2000u, kReadOnlyByte, 0x2200u, 0x3000u, 0x3010u}) {
            image[byte / 2] ^= 0x0F0F;
        }
        (void)Messages();
        ASSERT_EQ(_HwaQuilloBaseDriverWriteSharedEepromImage(handle_, image.data(), kSrWords, TRUE, FALSE,
                                                             current.data()),
                  HWA_SUCCESS);
        const std::vector<DriverWrite> expected = {
            {0x20, 2, 0, HWA_SUCCESS},        {0x1000, 0x1000, 1, HWA_SUCCESS}, {0x2000, 0x1000, 1, kRefused},
            {0x2000, 2, 1, HWA_SUCCESS},      {kReadOnlyByte, 2, 1, kRefused},  {0x2200, 2, 1, HWA_SUCCESS},
            {0x3000, 0x1000, 1, HWA_SUCCESS},
        };
        EXPECT_EQ(DriverWrites(driver), expected);
        EXPECT_TRUE(Said(kFallBack));
    }
}

} // namespace
} // namespace quillo_sr_image_test
