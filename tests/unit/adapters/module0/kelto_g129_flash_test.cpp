// The g129 and g131 flash operations and NVM module map on the g129-class model: pointer decoding and
// module offsets and sizes in the flash and in image buffers, protected regions, whole-flash erase and
// image write through FLSW with the bit-banged fallback, and flash ownership.
#include <algorithm>

#include "g129_flash_fixture.h"
#include "hwastatus.h"

namespace {

using g129flashtest::G129FlashTest;

struct ModuleRow {
    u32 module;
    HWA_STATUS status;
    u32 value;
};

// The default g129 flash of the model: firmware pointer 0x8020, free area 0x8060 of 0x40 pages.
TEST_F(G129FlashTest, G129ModuleMapDecodesThePointerWords) {
    BootG129();
    ASSERT_EQ(Open(), 0u);
    const ModuleRow offsets[] = {{0, 0, 0}, {7, 0, 0x2000}, {20, 0, 0x20000}, {29, 0, 0x60000}, {1, 1, 0}};
    const ModuleRow sizes[] = {{0, 0, 4096}, {7, 0, 0x1E000}, {20, 0, 0x40000}, {29, 0, 0x40000}, {1, 1, 0}};
    for (const ModuleRow& r : offsets) {
        SCOPED_TRACE(r.module);
        u32 value = 0;
        EXPECT_EQ(HwaGetFlashModuleOffset(handle_, r.module, &value), r.status);
        if (r.status == 0) {
            EXPECT_EQ(value, r.value);
        }
    }
    for (const ModuleRow& r : sizes) {
        SCOPED_TRACE(r.module);
        u32 value = 0;
        EXPECT_EQ(HwaGetFlashModuleSize(handle_, r.module, &value), r.status);
        if (r.status == 0) {
            EXPECT_EQ(value, r.value);
        }
    }
    u8 word = 0;
    EXPECT_EQ(HwaGetFlashModulePointerOffset(handle_, 20, &word), 0u);
    EXPECT_EQ(word, 0x10);
    EXPECT_EQ(HwaGetFlashModulePointerOffset(handle_, 29, &word), 0u);
    EXPECT_EQ(word, 0x40);
    EXPECT_EQ(HwaGetFlashModulePointerOffset(handle_, 7, &word), 1u);
    EXPECT_TRUE(HwaIsFlashModuleSigned(handle_, 20));
    EXPECT_FALSE(HwaIsFlashModuleSigned(handle_, 29));

    // A pointer without bit 15 is a byte offset; 0xFFFF is corrupted, and so is an empty size word.
    Model().setShadowWord(0x10, 0x0200);
    u32 value = 0;
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 20, &value), 0u);
    EXPECT_EQ(value, 0x200u);
    Model().setShadowWord(0x10, 0xFFFF);
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 20, &value), 0xC86A2038u);
    EXPECT_EQ(HwaGetFlashModuleSize(handle_, 7, &value), 0xC86A2038u);
    Model().setShadowWord(0x41, 0);
    EXPECT_EQ(HwaGetFlashModuleSize(handle_, 20, &value), 0xC86A2038u);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Shadow RAM FPA pointer corrupted!"));
    EXPECT_TRUE(Contains(lines, "Could not read correct FW pointer!"));
    EXPECT_TRUE(Contains(lines, "Shadow RAM FPA size corrupted!"));
}

TEST_F(G129FlashTest, G129OptionRomNeedsAFlashAboveOneMegabyte) {
    BootG129("g129", "flash_size = \"1M\"");
    ASSERT_EQ(Open(), 0u);
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    EXPECT_FALSE(HwaIsFlashModuleSupported(handle_, 7));
    EXPECT_TRUE(Contains(Messages(), "Flash module not supported: 7"));
    EXPECT_TRUE(HwaIsFlashModuleSupported(handle_, 20));
    u32 offset = 0;
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 7, &offset), 1u);
}

// The g131 firmware module sits below its pointer: 0x20000 below without an option ROM (word 0x4A
// empty), 0xA0000 below with one, which also doubles its size.
TEST_F(G129FlashTest, G131FirmwareModuleFollowsWord4A) {
    BootG129("g131");
    ASSERT_EQ(Open(), 0u);
    struct Row {
        u16 pointer, orom;
        u32 offset, size, oromSize;
    };
    const Row rows[] = {{0x80C0, 0x0000, 0xA0000, 0x7B000, 0},
                        {0x80C0, 0xFFFF, 0xA0000, 0x7B000, 0},
                        {0x80C0, 0x0100, 0x20000, 0xFB000, 0x80000}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.orom);
        Model().setShadowWord(0x10, r.pointer);
        Model().setShadowWord(0x4A, r.orom);
        u32 value = 0;
        EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 20, &value), 0u);
        EXPECT_EQ(value, r.offset);
        EXPECT_EQ(HwaGetFlashModuleSize(handle_, 20, &value), 0u);
        EXPECT_EQ(value, r.size);
        EXPECT_EQ(HwaGetFlashModuleSize(handle_, 29, &value), 0u);
        EXPECT_EQ(value, r.size);
        EXPECT_EQ(HwaGetFlashModuleSize(handle_, 7, &value), 0u);
        EXPECT_EQ(value, r.oromSize);
    }
    EXPECT_FALSE(HwaIsFlashModuleSupported(handle_, 7));
    EXPECT_FALSE(HwaIsFlashModuleSigned(handle_, 20)) << "the g131 has no signed-module operation";
    u32 value = 0;
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 29, &value), 0u);
    EXPECT_EQ(value, 0xA0000u);
}

// A firmware pointer below the module's shift (a small or corrupt pointer) is a corrupted pointer, in the
// flash and in an image buffer, not an offset near 4 GB: the protected window then covers the whole flash,
// and a region write it would have let through is refused.
TEST_F(G129FlashTest, G131FirmwarePointerBelowItsShiftIsCorrupted) {
    BootG129("g131");
    ASSERT_EQ(Open(), 0u);
    struct Row {
        u16 pointer, orom;
        HWA_STATUS status;
        u32 offset;
    };
    const Row rows[] = {
        {0x8001, 0x0000, 0xC86A2038, 0},                         // 4 KB, 128 KB below
        {0x801F, 0xFFFF, 0xC86A2038, 0}, {0x8020, 0x0000, 0, 0}, // exactly the shift
        {0x0200, 0x0000, 0xC86A2038, 0},                         // a byte offset
        {0x809F, 0x0100, 0xC86A2038, 0},                         // 636 KB, 640 KB below
        {0x80A0, 0x0100, 0, 0},          {0x80C0, 0x0100, 0, 0x20000},
    };
    std::vector<std::uint8_t> image(0x2000, 0xFF);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pointer);
        Model().setShadowWord(0x10, r.pointer);
        Model().setShadowWord(0x4A, r.orom);
        PutWord(image, 0x10, r.pointer);
        PutWord(image, 0x4A, r.orom);
        _HwaSetDebugMask(HWA_DEBUG_FLASH);
        (void)Messages();
        u32 value = 0xABCD;
        EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 20, &value), r.status);
        EXPECT_EQ(value, r.status == 0 ? r.offset : 0xABCDu);
        value = 0xABCD;
        EXPECT_EQ(_HwaG131GetFlashModuleOffsetFromBuffer(handle_, 20, image.data(), 0x2000, &value),
                  r.status);
        EXPECT_EQ(value, r.status == 0 ? r.offset : 0xABCDu);
        EXPECT_EQ(Contains(Messages(), "Could not read correct FW pointer!"), r.status != 0);
    }
    // A write far above the first 8 KB, which a wrapped window would have let through.
    Model().setShadowWord(0x10, 0x8001);
    Model().setShadowWord(0x4A, 0x0000);
    EXPECT_TRUE(_HwaG131IsProtectedRegion(handle_, 0x100000, 4));
    std::vector<u8> data(4, 0x5A);
    const std::vector<u8> before(Model().flash().begin() + 0x100000, Model().flash().begin() + 0x100004);
    EXPECT_EQ(HwaWriteFlashRegion(handle_, data.data(), 4, 0x100000, nullptr), 0xC86A2035u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Model().flash().begin() + 0x100000));
}

TEST_F(G129FlashTest, ModulesOfAnImageBuffer) {
    BootG129("g131");
    ASSERT_EQ(Open(), 0u);
    std::vector<std::uint8_t> image(0x2000, 0xFF);
    PutWord(image, 0x10, 0x80C0);
    PutWord(image, 0x40, 0x8010);
    PutWord(image, 0x41, 0x7B);
    PutWord(image, 0x4A, 0x0000);
    u32 value = 0;
    // The valid bank: bits 7:6 of byte 0x25 (bank 0) or 0x1025 (bank 1) = 01b.
    struct Bank {
        u8 bank0, bank1;
        HWA_STATUS status;
        u32 offset;
    };
    const Bank banks[] = {{0x7F, 0xFF, 0, 0}, {0xBF, 0x40, 0, 0x1000}, {0xBF, 0x80, 0xC86A2010, 0}};
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    for (const Bank& b : banks) {
        SCOPED_TRACE(b.bank0);
        image[0x25] = b.bank0;
        image[0x1025] = b.bank1;
        EXPECT_EQ(_HwaG131GetFlashModuleOffsetFromBuffer(handle_, 0, image.data(), 0x2000, &value), b.status);
        if (b.status == 0) {
            EXPECT_EQ(value, b.offset);
        }
    }
    EXPECT_TRUE(Contains(Messages(), "No valid Shadow RAM bank found in image!"));

    EXPECT_EQ(_HwaG131GetFlashModuleOffsetFromBuffer(handle_, 20, image.data(), 0x2000, &value), 0u);
    EXPECT_EQ(value, 0xA0000u);
    PutWord(image, 0x4A, 0x0100);
    EXPECT_EQ(_HwaG131GetFlashModuleOffsetFromBuffer(handle_, 20, image.data(), 0x2000, &value), 0u);
    EXPECT_EQ(value, 0x20000u);
    EXPECT_EQ(HwaGetFlashModuleSizeFromBuffer(handle_, 20, image.data(), 0x2000, &value), 0u);
    EXPECT_EQ(value, 0xFB000u);
    EXPECT_EQ(_HwaG131GetFlashModuleOffsetFromBuffer(handle_, 29, image.data(), 0x2000, &value), 0u);
    EXPECT_EQ(value, 0x10000u);
    // A buffer that ends before the pointer word, and an empty pointer.
    EXPECT_EQ(_HwaG131GetFlashModuleOffsetFromBuffer(handle_, 29, image.data(), 0x81, &value), 0xC86A2010u);
    PutWord(image, 0x40, 0);
    EXPECT_EQ(_HwaG131GetFlashModuleOffsetFromBuffer(handle_, 29, image.data(), 0x2000, &value), 0xC86A2036u);
    EXPECT_TRUE(Contains(Messages(), "Pointer for module 29 is empty"));
    PutWord(image, 0x41, 0xFFFF);
    EXPECT_EQ(HwaGetFlashModuleSizeFromBuffer(handle_, 29, image.data(), 0x2000, &value), 0xC86A2038u);
    EXPECT_TRUE(Contains(Messages(), "Shadow RAM FPA size offset corrupted!"));
}

// In the normal programming mode region writes keep off the first 8 KB and the running firmware.
TEST_F(G129FlashTest, RegionWritesKeepOffTheShadowRamAndTheFirmware) {
    BootG129();
    ASSERT_EQ(Open(), 0u);
    struct Row {
        u32 offset, length;
        bool protectedRegion;
    };
    // The firmware module: 0x20000 to 0x5FFFF.
    const Row rows[] = {{0x1000, 0x10, true},     {0x1FFF, 1, true},       {0x2000, 0x1000, false},
                        {0x1F000, 0x1000, false}, {0x1F000, 0x1001, true}, {0x5FFFF, 1, true},
                        {0x60000, 0x1000, false}, {0x30000, 4, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.offset);
        EXPECT_EQ(_HwaG129IsProtectedRegion(handle_, r.offset, r.length) != FALSE, r.protectedRegion);
    }
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    std::vector<u8> data(0x1000, 0x5A);
    const std::vector<u8> before(Model().flash().begin() + 0x1F000, Model().flash().begin() + 0x21000);
    EXPECT_EQ(HwaWriteFlashRegion(handle_, data.data(), 0x1001, 0x1F000, nullptr), 0xC86A2035u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Model().flash().begin() + 0x1F000))
        << "nothing written";
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Protected module Start 0x20000, End 0x5ffff"));
    EXPECT_TRUE(Contains(lines, "Tried to write from 0x1f000 to 0x20000"));
    EXPECT_TRUE(Contains(lines, "ERROR: Trying to write to protected region"));

    EXPECT_EQ(HwaWriteFlashRegion(handle_, data.data(), 0x1000, 0x1F000, nullptr), 0u);
    EXPECT_TRUE(std::all_of(Model().flash().begin() + 0x1F000, Model().flash().begin() + 0x20000,
                            [](std::uint8_t b) { return b == 0x5A; }));
    EXPECT_EQ(Model().flash()[0x20000], 0x4B) << "the firmware's first byte stays";

    // A firmware placed by a byte pointer (bit 15 clear) inside a sector: a region below it in the same
    // sector is refused, since its write erases that sector and the firmware's first bytes with it.
    Model().setShadowWord(0x10, 0x7F00);
    EXPECT_TRUE(_HwaG129IsProtectedRegion(handle_, 0x7000, 0x100));
    EXPECT_FALSE(_HwaG129IsProtectedRegion(handle_, 0x6000, 0x1000));
    Model().setShadowWord(0x10, 0x8020);

    // A firmware module that cannot be found protects everything.
    Model().setShadowWord(0x41, 0xFFFF);
    EXPECT_TRUE(_HwaG129IsProtectedRegion(handle_, 0x100000, 4));
    EXPECT_TRUE(Contains(Messages(), "Error reading FLASH module size"));
}

// Open flash (not locked): the whole flash is erased through FLSW command 3; when the engine refuses
// commands the erase goes on by bit-banging the SPI lines.
TEST_F(G129FlashTest, WholeFlashEraseThroughFlswThenBitBanging) {
    BootG129("g129", "locked = false");
    ASSERT_EQ(Open(), 0u);
    ASSERT_NE(Adapter()->Functions.EraseFlashImage, nullptr);
    Model().poke(0x5B54, 0x00008000); // the firmware is valid
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    EXPECT_EQ(HwaEraseFlashImage(handle_), 0u);
    EXPECT_TRUE(std::all_of(Model().flash().begin(), Model().flash().end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    ASSERT_FALSE(Model().flsw()->commands.empty());
    EXPECT_EQ(Model().flsw()->commands.back().control, 0x03000000u);
    EXPECT_TRUE(Contains(Messages(), "Flash erased successfully."));

    Model().flash()[0x100] = 0;
    Model().flsw()->rejectCommands = true;
    EXPECT_EQ(HwaEraseFlashImage(handle_), 0u);
    EXPECT_EQ(Model().flash()[0x100], 0xFF);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Command not valid!"));
    EXPECT_TRUE(Contains(lines, "Erase operation failed using FLSW! Trying to erase using Bit-banging"));
}

// A firmware that is not valid (0x5B54 bit 15 clear): 0x12044 bit 19 is cleared before the erase.
TEST_F(G129FlashTest, EraseWithoutValidFirmwareClearsTheRetryBitFirst) {
    BootG129("g129", "locked = false");
    ASSERT_EQ(Open(), 0u);
    Model().poke(0x5B54, 0);
    Model().poke(0x12044, 0x00080000);
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    Model().flash()[0x100] = 0;
    EXPECT_EQ(HwaEraseFlashImage(handle_), 0u);
    EXPECT_EQ(Model().flash()[0x100], 0xFF);
    EXPECT_EQ(Model().peek(0x12044) & 0x00080000u, 0u);
    EXPECT_TRUE(Contains(Messages(), "Firmware is corrupted!."));
}

TEST_F(G129FlashTest, WholeImageWriteErasesThenWrites) {
    BootG129("g129", "locked = false");
    ASSERT_EQ(Open(), 0u);
    std::vector<u8> image(0x3003);
    for (std::size_t i = 0; i < image.size(); i++) {
        image[i] = static_cast<u8>(i * 7 + 1);
    }
    Model().flash()[0x30000] = 0;
    EXPECT_EQ(HwaWriteFlashImage(handle_, image.data(), static_cast<u32>(image.size()), nullptr), 0u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), Model().flash().begin()));
    EXPECT_EQ(Model().flash()[0x30000], 0xFF) << "erased first";

    _HwaSetDebugMask(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS);
    EXPECT_EQ(_HwaG129WriteFlashImage(handle_, image.data(), static_cast<u32>(image.size()), 0, nullptr),
              0xC86A0003u);
    EXPECT_TRUE(Contains(Messages(), "MAC address preservation not supported."));
    u32 flashSize = 0;
    ASSERT_EQ(HwaGetFlashSize(handle_, &flashSize), 0u);
    image.resize(flashSize + 1);
    EXPECT_EQ(_HwaG129WriteFlashImage(handle_, image.data(), flashSize + 1, 2, nullptr), 0xC86A2010u);
    EXPECT_TRUE(Contains(Messages(), "Flash image doesn't fit flash device"));
}

// The two devices without a module map write a combined image as a whole.
TEST_F(G129FlashTest, WholeImageDevicesWriteTheSharedImageWhole) {
    BootG129("g129", "device = 0x1531\nlocked = false");
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(Adapter()->Functions.UpdateFlashModule, nullptr);
    std::vector<u8> image(0x2000, 0x3C);
    EXPECT_EQ(HwaWriteSharedFlashImageEx(handle_, image.data(), 0x2000, 2, nullptr), 0u);
    EXPECT_TRUE(std::all_of(Model().flash().begin(), Model().flash().begin() + 0x2000,
                            [](std::uint8_t b) { return b == 0x3C; }));
    EXPECT_EQ(Model().flash()[0x20000], 0xFF);
}

// Write ownership is the NVM semaphore, tried 10 times 800 ms apart; read ownership needs nothing.
TEST_F(G129FlashTest, WriteOwnershipGivesUpAfterTenTries) {
    BootG129();
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(_HwaG129AcquireFlashOwnership(handle_, TRUE), 0u);
    EXPECT_EQ(_HwaG129ReleaseFlashOwnership(handle_), 0u);
    Model().g124Knobs().fwSync = 0x0001; // the firmware holds the NVM
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    const u64 before = NowUs();
    EXPECT_EQ(_HwaG129AcquireFlashOwnership(handle_, FALSE), 0u);
    EXPECT_EQ(_HwaG129AcquireFlashOwnership(handle_, TRUE), 0xC86A0004u);
    EXPECT_GE(NowUs() - before, 9u * 800000u);
    EXPECT_TRUE(Contains(Messages(), "Error: Unable to acquire SW semaphore"));
}

} // namespace
