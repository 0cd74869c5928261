// Module reads and updates, modules of a combined image and combined-image writes of the g129 and g131
// on the g129-class model, with its authenticated firmware update: success, time-out, rejection, a
// previous update that did not complete, and a flash too small for the new firmware.
#include <algorithm>
#include <cstring>

#include "device_api2.h"
#include "g129_flash_fixture.h"
#include "hwastatus.h"
#include "scratch.h"

namespace {

using g129flashtest::G129FlashTest;
using g129flashtest::gProgress;
using g129flashtest::RecordProgress;
using hwasim::gbe::GbeG129Model;

// The shadow-RAM portion goes through the EEPROM image write; this one records what it was given.
std::vector<u16> gEepromImage;
BOOLEAN gKeepSettings = FALSE;
HWA_STATUS RecordEepromImage(HWA_ADAPTER_HANDLE, u16* image, u32 words, BOOLEAN keep, u16*) {
    gEepromImage.assign(image, image + words);
    gKeepSettings = keep;
    return HWA_SUCCESS;
}

class G129UpdateTest : public G129FlashTest {
  protected:
    // A g129 on the compact layout: option ROM 0x2000, firmware 0x3000, free area 0x4000, 4 KB each.
    void BootCompact(const std::string& keys = "") {
        const std::vector<std::uint8_t> flash = CompactFlash(1);
        BootG129("g129", keys, &flash);
        ASSERT_EQ(Open(), 0u);
    }
    // A combined image of the same layout with other contents (a new signed firmware).
    static std::vector<u8> ComboImage() {
        std::vector<u8> full = CompactFlash(2);
        return std::vector<u8>(full.begin(), full.begin() + 0x5000);
    }
    HWA_STATUS UpdateModule(u32 module, u32 offset, u8* data, u32 length) {
        return Adapter()->Functions.UpdateFlashModule(handle_, module, offset, data, length);
    }
    std::vector<u8> FlashBytes(u32 offset, u32 length) {
        return std::vector<u8>(Model().flash().begin() + offset, Model().flash().begin() + offset + length);
    }
};

TEST_F(G129UpdateTest, CombinedImageWritesOptionRomFirmwareAndShadowRam) {
    BootCompact();
    Adapter()->Functions.WriteEepromImage = RecordEepromImage;
    gEepromImage.clear();
    gProgress.clear();
    std::vector<u8> image = ComboImage();
    u8 mac[6] = {};
    ASSERT_EQ(HwaReadMacAddressFromEeprom(handle_, 0, mac), 0u);
    _HwaSetDebugMask(HWA_DEBUG_FLASH);

    ASSERT_EQ(HwaWriteSharedFlashImageEx(handle_, image.data(), 0x5000, 2, RecordProgress), 0u);

    EXPECT_EQ(FlashBytes(0x2000, 0x1000), std::vector<u8>(image.begin() + 0x2000, image.begin() + 0x3000));
    // The running firmware was at the image's place: the new one went past it, and the device took it.
    EXPECT_EQ(Model().authentications(), 1u);
    EXPECT_EQ(FlashBytes(0x4000, 0x1000), std::vector<u8>(image.begin() + 0x3000, image.begin() + 0x4000));
    EXPECT_EQ(NvmWord(handle_, 0x10), 0x8004);
    EXPECT_EQ(NvmWord(handle_, 0x40), 0x8003) << "the free area is where the old firmware was";
    EXPECT_EQ(NvmWord(handle_, 0x41), 1);
    u8 after[6] = {};
    ASSERT_EQ(HwaReadMacAddressFromEeprom(handle_, 0, after), 0u);
    EXPECT_EQ(std::memcmp(mac, after, 6), 0);

    ASSERT_EQ(gEepromImage.size(), 2048u);
    EXPECT_EQ(gEepromImage[0x40], 0x8003) << "the device's own pointer words";
    EXPECT_EQ(gEepromImage[0x41], 1);
    EXPECT_EQ(gEepromImage[0x10], 0x8004) << "the firmware the device adopted, not the image's place";
    EXPECT_EQ(gEepromImage[0x12], 0x4000);
    EXPECT_TRUE(gKeepSettings);
    ASSERT_GE(gProgress.size(), 4u);
    EXPECT_EQ((std::vector<u64>(gProgress.begin(), gProgress.begin() + 4)),
              (std::vector<u64>{0, 30, 70, 100}));

    const std::vector<std::string> lines = Messages();
    for (const char* text :
         {"New FW pointer: 4000", "Upgrading EMP Image - redirecting writes to 1st free area",
          "Previous FW update succeeded.", "Previous EEPROM dump succeeded.", "Triggering the update",
          "FW Image authentication finished.", "FW image authenticated.", "Reverting MAC Address",
          "New FPA pointer: 3000", "Writing EEPROM portion of shared flash image."}) {
        EXPECT_TRUE(Contains(lines, text)) << text;
    }
}

// Through the module's own EEPROM image write the shadow RAM takes the image's words, except the
// pointer words that the firmware steps have just set: the firmware pointer stays on the new firmware,
// and the written NVM verifies against the image.
TEST_F(G129UpdateTest, TheShadowRamPortionLandsInTheShadowRam) {
    BootCompact();
    std::vector<u8> image = ComboImage();
    PutWord(image, 0x20, 0x1234);
    ASSERT_EQ(HwaWriteSharedFlashImageEx(handle_, image.data(), 0x5000, 2, nullptr), 0u);
    EXPECT_EQ(NvmWord(handle_, 0x20), 0x1234);
    EXPECT_EQ(NvmWord(handle_, 0x10), 0x8004);
    EXPECT_EQ(NvmWord(handle_, 0x40), 0x8003);
    EXPECT_EQ(NvmWord(handle_, 0x41), 1);
    u32 difference = 0;
    EXPECT_EQ(Adapter()->Functions.VerifyNvm(handle_, image.data(), 0x5000, nullptr, &difference, nullptr), 0u)
        << std::hex << difference;
}

// The authentication polls 0x12108 every 200 ms for 5 s after the trigger (itself followed by 200 ms).
TEST_F(G129UpdateTest, FirmwareUpdateOutcomes) {
    struct Row {
        const char* keys;
        HWA_STATUS status;
        const char* message;
        bool written;
    };
    const Row rows[] = {
        {"fw_auth_ms = 4990", 0, "FW image authenticated.", true},
        {"fw_auth_ms = 5010", 0xC86A203B, "FW authentication timeout.", true},
        {"fw_auth = \"timeout\"", 0xC86A203B, "FW authentication timeout.", true},
        {"fw_auth = \"reject\"", 0xC86A2039, "Bad FW image!", true},
        {"fw_update_done = false", 0xC86A203A, "Previous FW update not succeeded.", false},
    };
    std::vector<u8> image = ComboImage();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.keys);
        BootCompact(r.keys);
        _HwaSetDebugMask(HWA_DEBUG_FLASH);
        EXPECT_EQ(UpdateModule(20, 0, image.data() + 0x3000, 0x1000), r.status);
        const std::vector<std::string> lines = Messages();
        EXPECT_TRUE(Contains(lines, r.message));
        EXPECT_EQ(FlashBytes(0x4000, 0x1000) ==
                      std::vector<u8>(image.begin() + 0x3000, image.begin() + 0x4000),
                  r.written);
        EXPECT_EQ(Contains(lines, "Reverting MAC Address"), r.status == 0);
        if (r.status != 0) {
            EXPECT_TRUE(Contains(lines, "Error: _HwaG129UpdateFlashModule returned"));
        }
    }
}

// The firmware-update register refuses the trigger (its read, or its write): the device was never asked
// to check the new firmware, so the update is no success, whatever bit 29 still says from the last one.
HWA_STATUS (*gRealRead)(HWA_ADAPTER_HANDLE, u32, u32*) = nullptr;
HWA_STATUS (*gRealWrite)(HWA_ADAPTER_HANDLE, u32, u32) = nullptr;
u32 gFailingAccess = 0; // 1 = the second read of 0x12108 (the trigger's) fails, 2 = its writes fail
u32 gUpdateReads = 0;
HWA_STATUS ReadFailingTrigger(HWA_ADAPTER_HANDLE h, u32 offset, u32* value) {
    if (offset == 0x12108 && gFailingAccess == 1 && ++gUpdateReads == 2) {
        return 0xC86A0001u;
    }
    return gRealRead(h, offset, value);
}
HWA_STATUS WriteFailingTrigger(HWA_ADAPTER_HANDLE h, u32 offset, u32 value) {
    if (offset == 0x12108 && gFailingAccess == 2) {
        return 0xC86A0001u;
    }
    return gRealWrite(h, offset, value);
}

TEST_F(G129UpdateTest, AnUpdateTheRegisterRefusedToTriggerIsNoSuccess) {
    std::vector<u8> image = ComboImage();
    for (u32 failing : {1u, 2u}) {
        SCOPED_TRACE(failing);
        BootCompact();
        HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
        gRealRead = f.ReadMacRegister32;
        gRealWrite = f.WriteMacRegister32;
        f.ReadMacRegister32 = ReadFailingTrigger;
        f.WriteMacRegister32 = WriteFailingTrigger;
        gFailingAccess = failing;
        gUpdateReads = 0;
        _HwaSetDebugMask(HWA_DEBUG_FLASH);
        EXPECT_EQ(UpdateModule(20, 0, image.data() + 0x3000, 0x1000), 0xC86A0001u);
        gFailingAccess = 0;
        const std::vector<std::string> lines = Messages();
        EXPECT_FALSE(Contains(lines, "FW image authenticated."));
        EXPECT_FALSE(Contains(lines, "Reverting MAC Address"));
        EXPECT_EQ(Model().authentications(), 0u);
    }
}

// An NVM dump still running: the update waits for it as a commit does; one that ends in that time lets the
// update go on, one that does not end leaves the firmware unwritten, and the write says the flash is busy.
TEST_F(G129UpdateTest, FirmwareWaitsForAnUnfinishedNvmDump) {
    struct Row {
        const char* keys;
        HWA_STATUS status;
    };
    for (const Row& r : {Row{"update_stuck = true", 0xC86A2045u}, Row{"update_us = 50000", 0u}}) {
        SCOPED_TRACE(r.keys);
        BootCompact(r.keys);
        u32 eec = 0;
        ASSERT_EQ(HwaReadMacRegister32(handle_, 0x10, &eec), 0u);
        ASSERT_EQ(HwaWriteMacRegister32(handle_, 0x10, eec | 0x00800000u), 0u);
        _HwaSetDebugMask(HWA_DEBUG_FLASH);
        std::vector<u8> image = ComboImage();
        EXPECT_EQ(UpdateModule(20, 0, image.data() + 0x3000, 0x1000), r.status);
        const bool written = r.status == 0;
        EXPECT_EQ(Contains(Messages(), "Previous EEPROM dump not succeeded."), !written);
        EXPECT_EQ(Model().authentications(), written ? 1u : 0u);
        EXPECT_EQ(FlashBytes(0x4000, 0x1000) == std::vector<u8>(0x1000, 0xFF), !written)
            << "nothing written is no success";
    }
}

// The device makes the adopted firmware the running one and the old firmware's area the free area: the
// next update goes there and runs from there, never onto the firmware running.
TEST_F(G129UpdateTest, ASecondFirmwareUpdateGoesWhereTheOldFirmwareWas) {
    BootCompact();
    std::vector<u8> first = ComboImage();
    std::vector<u8> second = CompactFlash(3);
    struct Step {
        std::vector<u8>* image;
        u16 firmware; // words 0x10 and 0x40 after the update
        u16 freeArea;
        u32 written; // where the image went
    };
    for (const Step& step : {Step{&first, 0x8004, 0x8003, 0x4000}, Step{&second, 0x8003, 0x8004, 0x3000}}) {
        SCOPED_TRACE(step.written);
        const std::vector<u8> other = FlashBytes(0x7000 - step.written, 0x1000);
        ASSERT_EQ(UpdateModule(20, 0, step.image->data() + 0x3000, 0x1000), 0u);
        EXPECT_EQ(NvmWord(handle_, 0x10), step.firmware);
        EXPECT_EQ(NvmWord(handle_, 0x40), step.freeArea);
        EXPECT_EQ(FlashBytes(step.written, 0x1000),
                  std::vector<u8>(step.image->begin() + 0x3000, step.image->begin() + 0x4000));
        EXPECT_EQ(FlashBytes(0x7000 - step.written, 0x1000), other) << "the firmware that was running";
        EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u);
    }
}

TEST_F(G129UpdateTest, FlashTooSmallForTheNewFirmwareWritesNothing) {
    BootCompact();
    // The running firmware lies at the image's place and its free area fills the flash.
    Model().setShadowWord(0x41, 0x1FF);
    const std::vector<u8> before = FlashBytes(0, 0x200000);
    std::vector<u8> image = ComboImage();
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    EXPECT_EQ(HwaWriteSharedFlashImageEx(handle_, image.data(), 0x5000, 2 | 4, nullptr), 0xC86A203Fu);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Flash device too small"));
    EXPECT_TRUE(Contains(lines, "Error: _HwaG129WriteSharedFlashImageEx returned c86a203f"));
    EXPECT_FALSE(Contains(lines, "mDNS size is incorrect"));
    EXPECT_EQ(NvmWord(handle_, 0x40), 0x8004);
    EXPECT_TRUE(FlashBytes(0, 0x200000) == before);
    EXPECT_EQ(Model().authentications(), 0u);
}

// A combined write whose firmware steps fail leaves the free-area pointer where it was: a firmware the
// device rejects, and an image whose firmware lies between two 4 KB places (no pointer word can name
// it), which writes nothing at all.
TEST_F(G129UpdateTest, FailedFirmwareStepsLeaveTheFreeAreaPointer) {
    struct Row {
        const char* keys;
        u16 imageFirmwarePointer;
        HWA_STATUS status;
        u32 authentications;
    };
    const Row rows[] = {
        {"fw_auth = \"reject\"", 0x8003, 0xC86A2039u, 1},
        {"", 0x3200, 0xC86A2038u, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.imageFirmwarePointer);
        // The free area one page further up than the compact layout has it: a new firmware goes to 0x4000.
        std::vector<u8> flash = CompactFlash(1);
        PutWord(flash, 0x40, 0x8005);
        BootG129("g129", r.keys, &flash);
        ASSERT_EQ(Open(), 0u);
        std::vector<u8> image = ComboImage();
        PutWord(image, 0x10, r.imageFirmwarePointer);
        EXPECT_EQ(HwaWriteSharedFlashImageEx(handle_, image.data(), 0x5000, 4, nullptr), r.status);
        EXPECT_EQ(Model().authentications(), r.authentications);
        EXPECT_EQ(NvmWord(handle_, 0x40), 0x8005);
        EXPECT_EQ(NvmWord(handle_, 0x10), 0x8003);
    }
}

TEST_F(G129UpdateTest, ModuleUpdatesAtTheStartAndInsideAModule) {
    BootCompact();
    std::vector<u8> head(0x100, 0xA5);
    EXPECT_EQ(UpdateModule(7, 0, head.data(), 0x100), 0u);
    EXPECT_EQ(FlashBytes(0x2000, 0x100), head);

    std::vector<u8> inside(0x20, 0x5A);
    EXPECT_EQ(UpdateModule(7, 0x10, inside.data(), 0x20), 0u);
    EXPECT_EQ(FlashBytes(0x2000, 0x10), std::vector<u8>(0x10, 0xA5)) << "the module's head is kept";
    EXPECT_EQ(FlashBytes(0x2010, 0x20), inside) << "the caller's data is written";
    EXPECT_EQ(FlashBytes(0x2030, 0xD0), std::vector<u8>(0xD0, 0xA5)) << "the module behind it in the sector is kept";

    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    EXPECT_EQ(UpdateModule(7, 0x40, inside.data(), 0x20), 1u);
    EXPECT_TRUE(Contains(Messages(), "Error: Requested Offset is bigger than BufferSize."));
    EXPECT_EQ(UpdateModule(5, 0, inside.data(), 0x20), 1u);
    EXPECT_TRUE(Contains(Messages(), "Error: Flash module not supported."));
    // The shadow RAM lies in the protected first 8 KB.
    EXPECT_EQ(UpdateModule(0, 0, inside.data(), 0x20), 0xC86A2035u);
}

// A change inside a firmware of two sectors: the device authenticates the whole free area, so the whole
// merged firmware goes there, not only its sectors up to the end of the change.
TEST_F(G129UpdateTest, AChangeInsideTheFirmwareWritesTheWholeFirmware) {
    std::vector<u8> flash = CompactFlash(1);
    PutWord(flash, 0x40, 0x8005);
    PutWord(flash, 0x41, 2);
    for (u32 i = 0; i < 0x2000; i++) {
        flash[0x3000 + i] = static_cast<u8>(i * 7 + 3);
    }
    PutWord(flash, (0x3000 + 0x52) / 2, 0x400);
    GbeG129Model::SignFirmware(std::span<u8>(flash.data() + 0x3000, 0x2000));
    u16 sum = 0;
    for (u32 w = 0; w < 0x3F; w++) {
        sum = static_cast<u16>(sum + Word(flash, w));
    }
    PutWord(flash, 0x3F, static_cast<u16>(0xBABA - sum));
    BootG129("g129", "", &flash);
    ASSERT_EQ(Open(), 0u);
    // Two dwords changed in opposite directions keep the firmware's checksum.
    std::vector<u8> patch(flash.begin() + 0x3010, flash.begin() + 0x3030);
    patch[0]++;
    patch[4]--;
    ASSERT_EQ(UpdateModule(20, 0x10, patch.data(), 0x20), 0u);
    EXPECT_EQ(Model().authentications(), 1u);
    std::vector<u8> expected(flash.begin() + 0x3000, flash.begin() + 0x5000);
    std::copy(patch.begin(), patch.end(), expected.begin() + 0x10);
    EXPECT_EQ(FlashBytes(0x5000, 0x2000), expected);
    EXPECT_EQ(NvmWord(handle_, 0x10), 0x8005);
}

TEST_F(G129UpdateTest, ModuleReadsStopAtTheModuleAndTheFlashEnd) {
    BootCompact();
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    u8 buffer[10];
    EXPECT_EQ(HwaReadFlashModule(handle_, 0, 0xFFC, buffer, sizeof buffer), 0u);
    EXPECT_EQ(std::vector<u8>(buffer, buffer + 4), FlashBytes(0xFFC, 4));
    EXPECT_EQ(std::vector<u8>(buffer + 4, buffer + 10), std::vector<u8>(6, 0xFF));
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Warning: Requested Offset+BufferSize overlaps module size."));
    EXPECT_TRUE(Contains(lines, "Read size reduced to 4"));
    EXPECT_TRUE(Contains(lines, "Requested to read Module=0 of size=0x1000 from offset=0x0"));
    EXPECT_EQ(HwaReadFlashModule(handle_, 0, 0x1000, buffer, 4), 1u);

    std::vector<u8> module(0x1000);
    EXPECT_EQ(HwaReadFlashModule(handle_, 20, 0, module.data(), 0x1000), 0u);
    EXPECT_EQ(module, FlashBytes(0x3000, 0x1000));
    // A free area that ends exactly at the flash end is read; one that runs past it is not.
    Model().setShadowWord(0x40, 0x81FF);
    EXPECT_EQ(HwaReadFlashModule(handle_, 29, 0, module.data(), 0x1000), 0u);
    Model().setShadowWord(0x40, 0x8200);
    EXPECT_EQ(HwaReadFlashModule(handle_, 29, 0, module.data(), 0x1000), 1u);
    EXPECT_TRUE(Contains(Messages(), "Error: Requested read region overlaps flash size!"));
}

TEST_F(G129UpdateTest, ModulesOfACombinedImage) {
    BootCompact();
    std::vector<u8> image = ComboImage();
    u8* data = nullptr;
    u32 size = 0;
    EXPECT_EQ(HwaGetModuleFromComboImage(handle_, 20, image.data(), 0x5000, &data, &size), 0u);
    EXPECT_EQ(data, image.data() + 0x3000);
    EXPECT_EQ(size, 0x1000u);
    EXPECT_EQ(HwaGetModuleFromComboImage(handle_, 7, image.data(), 0x5000, &data, &size), 0u);
    EXPECT_EQ(data, image.data() + 0x2000);
    EXPECT_EQ(size, 0x1000u);

    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    EXPECT_EQ(HwaGetModuleFromComboImage(handle_, 0, image.data(), 0x1FFF, &data, &size), 0xC86A2010u);
    EXPECT_TRUE(Contains(Messages(), "Given image is too small!"));
    PutWord(image, 0x41, 0x10); // a firmware of 64 KB in an image of 20 KB
    size = 7;
    EXPECT_EQ(HwaGetModuleFromComboImage(handle_, 20, image.data(), 0x5000, &data, &size), 0xC86A2010u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(Contains(Messages(), "Corrupted image detected!"));

    // Firmware pointer 0x8002: the firmware starts at 0x2000 and the image has no option ROM, which
    // the protected write counts as written.
    PutWord(image, 0x41, 1);
    PutWord(image, 0x10, 0x8002);
    GbeG129Model::SignFirmware(std::span<u8>(image.data() + 0x2000, 0x1000));
    EXPECT_EQ(HwaGetModuleFromComboImage(handle_, 7, image.data(), 0x5000, &data, &size), 0xC86A2036u);
    EXPECT_EQ(_HwaG129WriteProtectedFlashImageEx(handle_, image.data(), 0x5000, 0, nullptr), 0u);
    EXPECT_TRUE(Contains(Messages(), "Warning: Empty module pointer 7"));
    EXPECT_EQ(FlashBytes(0x2000, 0x1000), std::vector<u8>(image.begin() + 0x2000, image.begin() + 0x3000));
    EXPECT_EQ(NvmWord(handle_, 0x10), 0x8002);
    EXPECT_EQ(NvmWord(handle_, 0x40), 0x8003);
}

// The g131 takes its firmware's place in an image from the flash.
TEST_F(G129UpdateTest, G131FirmwareOfACombinedImageSitsWhereTheFlashHasIt) {
    BootG129("g131");
    ASSERT_EQ(Open(), 0u);
    std::vector<u8> image(0xA0000, 0xFF);
    PutWord(image, 0x12, 0x4000);
    PutWord(image, 0x10, 0x8040);
    PutWord(image, 0x40, 0x80A0);
    PutWord(image, 0x41, 0x7B);
    u8* data = nullptr;
    u32 size = 0;
    EXPECT_EQ(HwaGetModuleFromComboImage(handle_, 20, image.data(), 0xA0000, &data, &size), 0u);
    EXPECT_EQ(data, image.data() + 0x20000);
    EXPECT_EQ(size, 0x7B000u);
    EXPECT_EQ(HwaGetModuleFromComboImage(handle_, 20, image.data(), 0x9AFFF, &data, &size), 0xC86A2010u);
    EXPECT_EQ(HwaGetModuleFromComboImage(handle_, 7, image.data(), 0xA0000, &data, &size), 1u);
    PutWord(image, 0x10, 0x8002);
    EXPECT_EQ(HwaGetModuleFromComboImage(handle_, 20, image.data(), 0xA0000, &data, &size), 0xC86A2036u);
}

TEST_F(G129UpdateTest, MacAddressSavedIntoAnImageIsSixBytes) {
    BootCompact();
    // This function (6) is port 2: its address is in the section at word 0xC0.
    Model().setShadowWord(0xC0, 0xAA00);
    Model().setShadowWord(0xC1, 0x3412);
    Model().setShadowWord(0xC2, 0x5634);
    u8 image[8];
    std::memset(image, 0xEE, sizeof image);
    EXPECT_EQ(_HwaKeltoSaveMacAddressToImage(handle_, image, FALSE), 0u);
    EXPECT_EQ(image[0], 0xEE);
    EXPECT_EQ(_HwaKeltoSaveMacAddressToImage(handle_, image, TRUE), 0u);
    const u8 expected[8] = {0x00, 0xAA, 0x12, 0x34, 0x34, 0x56, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(image, expected, sizeof image), 0);
}

// Power lost after any program or erase cycle of a combined-image write: the next power-on finds a
// valid shadow-RAM bank with the board's MAC address and a good checksum whose firmware pointer names an
// authentic firmware (the old or the new one), and the write run again completes and verifies.
TEST_F(G129UpdateTest, PowerLostAtAnyCycleOfACombinedWriteLeavesABootableNvm) {
    const std::vector<u8> old = CompactFlash(1);
    std::vector<u8> image = ComboImage();
    PutWord(image, 0x20, 0x1234);
    auto powerOff = [this] {
        Machine().flush();
        std::vector<u8> bytes = kestrup_test::ReadBytes(session_.dir() / "flash.bin");
        Stop();
        return bytes;
    };
    auto write = [&] { return HwaWriteSharedFlashImageEx(handle_, image.data(), 0x5000, 0, nullptr); };
    BootG129("g129", "", &old);
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(write(), 0u);
    const u64 cycles = Model().powerCut().cycles();
    Stop();
    ASSERT_GT(cycles, 3u);

    // Cycle 1 erases the option ROM's sector and 2 to 1025 program it a word at a time, 1026 erases the
    // free area and 1027 to 2050 program the new firmware; then come the device's commit after the
    // authentication, the commit of the restored MAC address and that of the shadow-RAM portion. The
    // program cycles inside each run behave alike and are cut every 1024th; all others are cut.
    for (u64 n = 1; n <= cycles; n++) {
        if (n > 3 && n % 1024 != 0 && (n < 1025 || n > 1027) && n + 10 < cycles) {
            continue;
        }
        SCOPED_TRACE("power lost after cycle " + std::to_string(n) + " of " + std::to_string(cycles));
        BootG129("g129", "power_loss_after = " + std::to_string(n), &old);
        ASSERT_EQ(Open(), 0u);
        (void)write();
        ASSERT_TRUE(Model().powerCut().lost());
        const std::vector<u8> cut = powerOff();
        ASSERT_EQ(cut.size(), old.size());
        const bool bank0 = (Word(cut, 0x12) & 0xC000) == 0x4000;
        const bool bank1 = (Word(cut, 0x800 + 0x12) & 0xC000) == 0x4000;
        ASSERT_TRUE(bank0 || bank1) << "no valid bank";
        const u32 bank = bank0 ? 0 : 0x800;
        u16 sum = 0;
        for (u32 w = 0; w < 0x40; w++) {
            sum = static_cast<u16>(sum + Word(cut, bank + w));
        }
        EXPECT_EQ(sum, 0xBABA);
        for (u32 w = 0; w < 3; w++) {
            EXPECT_EQ(Word(cut, bank + w), Word(old, w)) << "MAC word " << w;
        }
        const u32 firmware = _HwaKeltoDecodeNvmPointer(Word(cut, bank + 0x10));
        ASSERT_LT(firmware, cut.size());
        EXPECT_TRUE(GbeG129Model::FirmwareAuthentic(std::span<const u8>(cut.data() + firmware, 0x1000)));

        BootG129("g129", "", &cut);
        ASSERT_EQ(Open(), 0u);
        EXPECT_EQ(write(), 0u);
        u32 difference = 0;
        EXPECT_EQ(Adapter()->Functions.VerifyNvm(handle_, image.data(), 0x5000, nullptr, &difference, nullptr),
                  0u)
            << std::hex << difference;
        Stop();
    }
}

} // namespace
