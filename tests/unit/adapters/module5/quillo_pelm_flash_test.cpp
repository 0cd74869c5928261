// The second-generation flash behind the SPI controller against the simulated controller: transfers of up
// to 64 bytes and their refusals, sector erases inside the flash only, the size search and its one remap,
// and the whole-image write that skips erased dwords.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_flash_prog.h"
#include "module5/quillo_i.h"
#include "module5/quillo_pelm_flash.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo.h"
#include "quillo_open_fixture.h"

namespace quillo_pelm_flash_test {
namespace {

using Bytes = std::vector<u8>;
constexpr u32 kErased = 0x1F0000; // an erased place of the board's image, inside a 2 MB flash
constexpr u32 kSector = HWA_QUILLO_FLASH_SECTOR_BYTES;

class QuilloPelmFlash : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloPelmFlash() : QuilloOpenAdapterTest(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS) {}
    void OpenG2(const std::string& keys) { Open(keys, std::nullopt, QUILLO_DEV_ID_G2_QSFP); }
    static Bytes FlashAt(u32 offset, u32 length) {
        const auto flash = Model().flash();
        return Bytes(flash.begin() + offset, flash.begin() + offset + length);
    }
    static int Count(const std::vector<std::string>& lines, const std::string& text) {
        return (int)std::count_if(lines.begin(), lines.end(),
                                  [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
};

// A 64-byte write goes through the FIFO and reads back; sizes over 64 or not a multiple of 4 are refused
// with 1 before the controller is touched; a range past the flash's end fails on the controller's error.
TEST_F(QuilloPelmFlash, TransfersAndTheirBounds) {
    ASSERT_NO_FATAL_FAILURE(OpenG2("debug_firmware = true\nflash_bytes = 0x200000"));
    Bytes data(64);
    for (u32 i = 0; i < data.size(); i++) {
        data[i] = (u8)(i * 7 + 1);
    }
    ASSERT_EQ(_HwaPelmWriteFlash(handle_, kErased, data.data(), 64), HWA_SUCCESS);
    EXPECT_EQ(FlashAt(kErased, 64), data);
    Bytes read(64, 0);
    ASSERT_EQ(_HwaPelmReadFlash(handle_, kErased, read.data(), 64), HWA_SUCCESS);
    EXPECT_EQ(read, data);
    u16 word = 0;
    ASSERT_EQ(_HwaPelmReadFlash16(handle_, kErased + 4, &word), HWA_SUCCESS);
    EXPECT_EQ(word, (u16)(data[4] | data[5] << 8));

    const u32 operation = Model().peek(QUILLO_SPI_OPERATION);
    Bytes big(68, 0);
    struct Refused {
        const char* name;
        HWA_STATUS status;
    };
    const Refused refused[] = {
        {"write of 66 bytes", _HwaPelmWriteFlash(handle_, kErased + 64, big.data(), 66)},
        {"write of 68 bytes", _HwaPelmWriteFlash(handle_, kErased + 64, big.data(), 68)},
        {"read of 5 bytes", _HwaPelmReadFlash(handle_, kErased, big.data(), 5)},
        {"read of 68 bytes", _HwaPelmReadFlash(handle_, kErased, big.data(), 68)},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(r.status, HWA_PARAMETER_INVALID) << r.name;
    }
    EXPECT_EQ(Model().peek(QUILLO_SPI_OPERATION), operation) << "the controller untouched";
    EXPECT_EQ(FlashAt(kErased + 64, 68), Bytes(68, 0xFF));

    u32 dword = 0;
    EXPECT_EQ(_HwaPelmReadFlash32(handle_, 0x200000, &dword), HWA_FLASH_READ_FAILED);
    EXPECT_TRUE(Said("ERROR: Read flash dword failed (Offset: 0x200000)."));
    EXPECT_EQ(_HwaPelmWriteFlash32(handle_, 0x200000, 0), HWA_FLASH_READ_FAILED);
    EXPECT_TRUE(Said("ERROR: Write flash failed - error on SPI."));
}

// A controller busy before the start refuses transfers with 0xC86A2014 and erases with 0xC86A2025.
TEST_F(QuilloPelmFlash, BusyController) {
    ASSERT_NO_FATAL_FAILURE(OpenG2("blank_flash = true\nflash_busy = true"));
    Interface()->PelmFlashFlag = 1; // sized already: no search through the busy controller
    u32 dword = 0;
    EXPECT_EQ(_HwaPelmReadFlash32(handle_, 0, &dword), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(_HwaPelmWriteFlash32(handle_, kErased, 0), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(_HwaPelmEraseFlashSector(handle_, 1), HWA_FLASH_ERASE_FAILED);
    EXPECT_TRUE(Said("ERROR: Flash is busy. Erase did not succeed."));
}

// The size search finds a 2 MB flash; with a debug firmware the first GetFlashSize runs it and maps the
// window again, later calls only report the stored size. An erase at or past the size is refused with 1
// and leaves the controller alone; one inside erases exactly its sector.
TEST_F(QuilloPelmFlash, SizeSearchRemapOnceAndErases) {
    ASSERT_NO_FATAL_FAILURE(OpenG2("debug_firmware = true\nflash_bytes = 0x200000"));
    u32 size = 0;
    ASSERT_EQ(_HwaPelmDiscoverFlashSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 0x200000u);

    (void)Messages();
    for (int call = 0; call < 2; call++) {
        size = 0;
        ASSERT_EQ(HwaGetFlashSize(handle_, &size), HWA_SUCCESS);
        EXPECT_EQ(size, 0x200000u);
    }
    const auto lines = Messages();
    EXPECT_EQ(Count(lines, "Flash size updated to: 0x200000 (debug mode ON)."), 1);
    EXPECT_EQ(Count(lines, "_HwaPelmGetFlashSize: Flash was re-mapped."), 1);

    const u32 operation = Model().peek(QUILLO_SPI_OPERATION);
    EXPECT_EQ(_HwaPelmEraseFlashSector(handle_, 0x200000 / kSector), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Said("ERROR: Offset out of flash size."));
    EXPECT_EQ(Model().peek(QUILLO_SPI_OPERATION), operation);

    const Bytes before = FlashAt(0, 2 * kSector);
    ASSERT_NE(Bytes(before.begin(), before.begin() + kSector), Bytes(kSector, 0xFF));
    ASSERT_EQ(_HwaPelmEraseFlashSector(handle_, 0), HWA_SUCCESS);
    EXPECT_EQ(FlashAt(0, kSector), Bytes(kSector, 0xFF));
    EXPECT_EQ(FlashAt(kSector, kSector), Bytes(before.begin() + kSector, before.end()));
}

// The whole-image write over a blank flash (sized by the controller first): erased dwords are not sent,
// the others land as given, and the flash keeps no MAC addresses of its own to carry over.
TEST_F(QuilloPelmFlash, WholeImageSkipsErasedDwords) {
    ASSERT_NO_FATAL_FAILURE(OpenG2("blank_flash = true\nflash_bytes = 0x200000"));
    Bytes image(HWA_QUILLO_IMAGE_MIN_BYTES, 0xFF);
    (void)Messages();
    ASSERT_EQ(
        _HwaPelmWriteFlashImageEx(handle_, image.data(), (u32)image.size(), HWA_QUILLO_IMAGE_NO_ERASE, NULL),
        HWA_SUCCESS);
    EXPECT_EQ(Count(Messages(), "Write flash: offset"), 0) << "an erased image needs no SPI write";

    image[0x100] = 0x12;
    image[0x1FFFF] = 0x34;
    ASSERT_EQ(_HwaPelmWriteFlashImageEx(handle_, image.data(), (u32)image.size(), 0, NULL), HWA_SUCCESS);
    const auto lines = Messages();
    EXPECT_EQ(Count(lines, "Write flash: offset"), 2);
    EXPECT_EQ(Count(lines, "Valid image found in flash"), 0);
    EXPECT_EQ(FlashAt(0, (u32)image.size()), image);

    EXPECT_EQ(_HwaPelmWriteFlashImageEx(handle_, image.data(), (u32)image.size() - 2, 0, NULL),
              HWA_PARAMETER_INVALID)
        << "not a multiple of 4";
}

// An 8 MB part behind the 4 MB window of an 8 MB BAR: the firmware's size is the part's, the window stays
// mapped for the 4 MB the BAR shows, and the flash size the library reads with is the window's.
TEST_F(QuilloPelmFlash, PartLargerThanTheWindow) {
    ASSERT_NO_FATAL_FAILURE(OpenG2("flash_bytes = 0x800000"));
    const HWA_FLASH_INFO& flash = _HwaAdapterOf(handle_)->FlashInfo;
    EXPECT_EQ(flash.ChipSize, 0x800000u);
    EXPECT_EQ(flash.FlashSize, 0x400000u);
    ASSERT_NE(flash.MappedWindow, nullptr);
    EXPECT_EQ(HwaReadMemory8(static_cast<u8*>(flash.MappedWindow) + 0x3FFFFF), Model().flash()[0x3FFFFF]);
    u32 size = 0;
    ASSERT_EQ(HwaGetFlashSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 0x400000u);
}

} // namespace
} // namespace quillo_pelm_flash_test
