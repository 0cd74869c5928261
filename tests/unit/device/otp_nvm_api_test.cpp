// OTP, AltRAM, NVM verification, firmware-state and PHY-id NVM entry points, with the fake family's
// OTP, AltRAM and flash behind them and the library's generic OTP and verification operations.
#include <cstring>
#include <string>
#include <vector>

#include "device_api_nvm.h"
#include "devicegen_i.h"
#include "family_fixture.h"

namespace {

using familytest::FamilyAdapterTest;
using H = HWA_ADAPTER_HANDLE;


// ---- OTP ----

class OtpTest : public FamilyAdapterTest {
  protected:
    void SetUp() override {
        FamilyAdapterTest::SetUp();
        family_->otp = true; // 64 words of 4 bytes, 2 words per lock block: 256 bytes, 32 lock blocks
        Open();
    }
};

int g_otpFamilyWrites = 0;

TEST_F(OtpTest, WordAccessesStayOnAlignedAddressesInsideTheOtp) {
    u32 value = 0;
    u32 size = 0;
    EXPECT_EQ(HwaGetOtpSize(handle_, &size), 0u);
    EXPECT_EQ(size, 256u);
    family_->otpWords[5] = 0x11223344;
    EXPECT_EQ(HwaReadOtp32(handle_, 20, &value), 0u);
    EXPECT_EQ(value, 0x11223344u);
    EXPECT_EQ(HwaReadOtp32(handle_, 2, &value), 1u);
    EXPECT_EQ(HwaReadOtp32(handle_, 256, &value), 1u);
    EXPECT_EQ(HwaReadOtp32(handle_, 252, nullptr), 1u);
    EXPECT_EQ(HwaReadOtp32(Foreign(), 0, &value), 1u);

    HWA_OTP_INFO info{};
    EXPECT_EQ(HwaGetOtpInfoStructure(handle_, &info), 0u);
    EXPECT_EQ(info.WordSize, 4);
    EXPECT_EQ(info.WordCount, 64);
    EXPECT_EQ(info.WordsPerLockBlock, 2);

    // An adapter whose OTP is not there.
    ops_->IsOtpAvailable = [](H, BOOLEAN* available) -> HWA_STATUS {
        *available = FALSE;
        return 0;
    };
    EXPECT_EQ(HwaReadOtp32(handle_, 0, &value), HWA_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(HwaGetOtpSize(handle_, &size), HWA_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(HwaGetAvailableOtpSize(handle_, &size), HWA_FEATURE_NOT_ENABLED_IN_HW);
    std::memset(&info, 0xAA, sizeof(info));
    EXPECT_EQ(HwaGetOtpInfoStructure(handle_, &info), HWA_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(info.WordSize, 0xAA); // nothing copied
}

TEST_F(OtpTest, WordWritesOnlyEverAddBits) {
    family_->otpWords[1] = 0x0000FF00;
    const int writes = family_->otpWordWrites;
    // The value already there: nothing written.
    EXPECT_EQ(HwaWriteOtp32(handle_, 4, 0x0000FF00), 0u);
    EXPECT_EQ(family_->otpWordWrites, writes);
    // Clearing a set bit.
    EXPECT_EQ(HwaWriteOtp32(handle_, 4, 0x00000F00), HWA_OTP_CANNOT_BE_UPDATED);
    EXPECT_EQ(family_->otpWordWrites, writes);
    // Adding bits.
    EXPECT_EQ(HwaWriteOtp32(handle_, 4, 0x8000FF01), 0u);
    EXPECT_EQ(family_->otpWordWrites, writes + 1);
    EXPECT_EQ(family_->otpWords[1], 0x8000FF01u);
    EXPECT_EQ(HwaWriteOtp32(handle_, 6, 1), 1u);
}

TEST_F(OtpTest, LockBitsOnlyEverLock) {
    u8 locked = 9;
    EXPECT_EQ(HwaGetOtpLockBit(handle_, 8, &locked), 0u);
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(HwaGetOtpLockBit(handle_, 256, &locked), 1u);
    // Another request than 0 or 1 does nothing; 1 locks; the same again and 0 do not write.
    EXPECT_EQ(HwaSetOtpLockBit(handle_, 8, 2), 0u);
    EXPECT_EQ(family_->otpLockWrites, 0);
    EXPECT_EQ(HwaSetOtpLockBit(handle_, 8, 1), 0u);
    EXPECT_EQ(family_->otpLocks[1], 1);
    EXPECT_EQ(HwaSetOtpLockBit(handle_, 12, 1), 0u);
    EXPECT_EQ(HwaSetOtpLockBit(handle_, 8, 0), HWA_OTP_CANNOT_BE_UPDATED);
    EXPECT_EQ(family_->otpLockWrites, 1);
}

TEST_F(OtpTest, WholeReadsAndWritesCheckTheirRoom) {
    std::vector<u8> data(256);
    std::vector<u8> locks(32);
    u32 dataLength = 256, lockLength = 32;
    family_->otpWords[0] = 0x44332211;
    family_->otpLocks[31] = 1;
    ASSERT_EQ(HwaReadOtp(handle_, data.data(), &dataLength, locks.data(), &lockLength), 0u);
    EXPECT_EQ(dataLength, 256u);
    EXPECT_EQ(lockLength, 32u);
    EXPECT_EQ((std::vector<u8>(data.begin(), data.begin() + 4)), (std::vector<u8>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(locks[31], 1);

    u32 length = 256;
    EXPECT_EQ(HwaReadOtp(handle_, data.data(), &length, locks.data(), nullptr), 1u);
    EXPECT_EQ(HwaReadOtp(handle_, data.data(), &length, nullptr, &lockLength), 1u);
    length = 255;
    EXPECT_EQ(HwaReadOtp(handle_, data.data(), &length, nullptr, nullptr), HWA_NOT_ENOUGH_SPACE);
    length = 256;
    lockLength = 31;
    EXPECT_EQ(HwaReadOtp(handle_, data.data(), &length, locks.data(), &lockLength), HWA_NOT_ENOUGH_SPACE);

    // A write takes at most the OTP size less 8 bytes and never reaches past what the caller gave.
    std::vector<u8> image(248, 0);
    image[0] = 0x91; // adds bit 7 to the 0x11 already there
    image[1] = 0x22;
    image[2] = 0x33;
    image[3] = 0x44;
    image[247] = 0x01;
    length = 249;
    EXPECT_EQ(HwaWriteOtp(handle_, image.data(), &length, nullptr, nullptr), HWA_NOT_ENOUGH_SPACE);
    length = 248;
    ASSERT_EQ(HwaWriteOtp(handle_, image.data(), &length, nullptr, nullptr), 0u);
    EXPECT_EQ(length, 248u);
    EXPECT_EQ(family_->otpWords[0], 0x44332291u);
    EXPECT_EQ(family_->otpWords[61], 0x01000000u);
    EXPECT_EQ(family_->otpWords[62], 0u);

    // After the family's write its follow-up runs with the data.
    g_otpFamilyWrites = 0;
    ops_->WriteOtpFallback = [](H, u8*, u32* dataLength) -> HWA_STATUS {
        g_otpFamilyWrites = static_cast<int>(*dataLength);
        return HWA_TIMEOUT_ERROR;
    };
    length = 8;
    EXPECT_EQ(HwaWriteOtp(handle_, image.data(), &length, nullptr, nullptr), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(g_otpFamilyWrites, 8);
}

TEST_F(OtpTest, FreeSpaceIsTheFirstRunOfBlankWordsInUnlockedBlocksBelowTheLastSixteenBytes) {
    u32 size = 0;
    // A blank OTP: everything but the last 16 bytes.
    EXPECT_EQ(HwaGetAvailableOtpSize(handle_, &size), 0u);
    EXPECT_EQ(size, 240u);
    // Words 0-3 written, block 3 (words 6-7) locked, word 12 written: the run is words 4-5.
    for (u32 w : {0u, 1u, 2u, 3u, 12u}) {
        family_->otpWords[w] = 1;
    }
    family_->otpLocks[3] = 1;
    EXPECT_EQ(HwaGetAvailableOtpSize(handle_, &size), 0u);
    EXPECT_EQ(size, 8u);
    // With words 4-5 written too, the run starts after the locked block and ends at word 12.
    family_->otpWords[4] = family_->otpWords[5] = 0x100;
    EXPECT_EQ(HwaGetAvailableOtpSize(handle_, &size), 0u);
    EXPECT_EQ(size, 16u);
    // Nothing blank below the reserved end.
    for (u32& w : family_->otpWords) {
        w = 0xFF;
    }
    family_->otpWords[60] = 0; // inside the last 16 bytes: never counted
    EXPECT_EQ(HwaGetAvailableOtpSize(handle_, &size), 0u);
    EXPECT_EQ(size, 0u);
}

TEST_F(OtpTest, FailuresArePrintedAtEveryLevel) {
    _HwaSetDebugMask(HWA_DEBUG_EEPROM | HWA_DEBUG_FUNCTION_ENTRY);
    (void)hwahost::sim::TakeDebugOutput();
    u32 value = 0;
    EXPECT_EQ(HwaReadOtp32(handle_, 3, &value), 1u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    const std::size_t entry = out.find("Enter HwaReadOtp32 function");
    EXPECT_NE(entry, std::string::npos) << out;
    EXPECT_NE(out.find("00000001 - A parameter was invalid", entry), std::string::npos) << out;
    // A write that would clear a bit is printed with its code and text.
    family_->otpWords[0] = 3;
    (void)hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(HwaWriteOtp32(handle_, 0, 1), HWA_OTP_CANNOT_BE_UPDATED);
    EXPECT_NE(hwahost::sim::TakeDebugOutput().find("c86a1008 - OTP can't be updated"), std::string::npos);
}

// ---- AltRAM ----

TEST_F(FamilyAdapterTest, AltRamAccessesStayInsideTheAltRam) {
    family_->altRam = true; // 256 bytes
    Open();
    u32 value = 0;
    u8 buffer[16] = {};
    EXPECT_EQ(HwaWriteAltRam32(handle_, 252, 0xA1B2C3D4), 0u);
    EXPECT_EQ(HwaReadAltRam32(handle_, 252, &value), 0u);
    EXPECT_EQ(value, 0xA1B2C3D4u);
    EXPECT_EQ(HwaReadAltRam32(handle_, 256, &value), 1u);
    EXPECT_EQ(HwaReadAltRam(handle_, 240, 16, buffer), 0u);
    EXPECT_EQ(buffer[15], 0xA1);
    // A range that starts inside but runs past the end is refused before the family sees it.
    const int calls = family_->altRamCalls;
    EXPECT_EQ(HwaReadAltRam(handle_, 248, 16, buffer), 1u);
    EXPECT_EQ(HwaWriteAltRam(handle_, 0xFFFFFFF8u, 16, buffer), 1u);
    EXPECT_EQ(HwaWriteAltRam(handle_, 0, 16, nullptr), 1u);
    EXPECT_EQ(family_->altRamCalls, calls);
    // Without a size nothing is inside.
    family_->altRamSizeStatus = HWA_TIMEOUT_ERROR;
    EXPECT_EQ(HwaReadAltRam32(handle_, 0, &value), 1u);
    EXPECT_EQ(HwaWriteAltRam32(handle_, 0, 0), 1u);
    EXPECT_EQ(family_->altRamCalls, calls);
}

// ---- flash and NVM verification ----

std::vector<u64> g_progress;
void Progress(u64 percent) {
    g_progress.push_back(percent);
}

std::vector<u8> Pattern(std::size_t size) {
    std::vector<u8> bytes(size);
    for (std::size_t i = 0; i < size; i++) {
        bytes[i] = static_cast<u8>((i * 7 + (i >> 8)) & 0xFF);
    }
    return bytes;
}

TEST_F(FamilyAdapterTest, FlashVerificationComparesFromTheStartOffsetsToTheEndOfTheImage) {
    family_->flash = true;
    family_->flashBytes = Pattern(8192);
    family_->flashWindow = 8192;
    Open();
    std::vector<u8> image = family_->flashBytes;
    u32 difference = 0;

    g_progress.clear();
    EXPECT_EQ(HwaVerifyFlash(handle_, 0, image.data(), 8192, &difference, Progress), 0u);
    ASSERT_FALSE(g_progress.empty());
    EXPECT_EQ(g_progress.front(), 0u);
    EXPECT_EQ(g_progress.back(), 100u);

    image[5000] ^= 0x10;
    EXPECT_EQ(HwaVerifyFlash(handle_, 0, image.data(), 8192, &difference, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(difference, 5000u);
    image[5000] ^= 0x10;

    // With the family's start and the caller's start, the comparison still runs to the image's end:
    // a difference in the last byte is found, one before the start is not looked at.
    family_->verifyStart = 0x100;
    image[8191] ^= 1;
    image[0x10] ^= 1;
    EXPECT_EQ(HwaVerifyFlash(handle_, 0x200, image.data(), 8192, &difference, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(difference, 8191u);
    image[8191] ^= 1;
    family_->flashByteReads = 0;
    g_progress.clear();
    EXPECT_EQ(HwaVerifyFlash(handle_, 0x200, image.data(), 8192, &difference, Progress), 0u);
    EXPECT_EQ(family_->flashByteReads, 8192 - 0x300);
    for (u64 percent : g_progress) {
        EXPECT_LE(percent, 100u);
    }

    // An image that ends inside the family's skip has nothing to compare: no match, whatever the flash holds.
    family_->verifyStart = 0x100;
    family_->flashByteReads = 0;
    for (u32 length : {0x100u, 0x80u}) {
        EXPECT_EQ(HwaVerifyFlash(handle_, 0, image.data(), length, &difference, nullptr), HWA_FLASH_IMAGE_BAD)
            << length;
    }
    EXPECT_EQ(family_->flashByteReads, 0);
    family_->verifyStart = 0;

    // A part smaller than the image.
    std::vector<u8> longer(8193, 0);
    EXPECT_EQ(HwaVerifyFlash(handle_, 0, longer.data(), 8193, &difference, nullptr), HWA_FLASH_TOO_SMALL);
    EXPECT_EQ(HwaVerifyFlash(handle_, 0, nullptr, 8192, &difference, nullptr), 1u);
}

TEST_F(FamilyAdapterTest, WhatLiesBeyondTheFlashWindowIsReadFromThePartItself) {
    family_->flash = true;
    family_->flashBytes = Pattern(1536);
    family_->flashWindow = 1024;
    Open();
    std::vector<u8> image = family_->flashBytes;
    u32 difference = 0;
    EXPECT_EQ(HwaVerifyFlash(handle_, 0, image.data(), 1536, &difference, nullptr), 0u);
    EXPECT_EQ(family_->flashByteReads, 1024);
    EXPECT_EQ(family_->serialReadCommands, 1);

    image[1300] ^= 0x80;
    EXPECT_EQ(HwaVerifyFlash(handle_, 0, image.data(), 1536, &difference, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(difference, 1300u);
    image[1300] ^= 0x80;

    // Starting beyond the window, the serial read starts where the comparison does.
    family_->flashByteReads = 0;
    image[1200] ^= 1;
    EXPECT_EQ(HwaVerifyFlash(handle_, 1100, image.data(), 1536, &difference, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(difference, 1200u);
    EXPECT_EQ(family_->flashByteReads, 0);
}

// The family's NVM modules: module 2 sits g_imageModuleOffset (16) bytes into the image.
u32 g_flashModuleSize = 0;
u32 g_imageModuleSize = 0;
u32 g_imageModuleOffset = 16;
std::vector<u8> g_moduleInFlash;
int g_moduleReads = 0;

void InstallModules(HWA_ADAPTER_STRUCTURE* a) {
    a->Functions.IsFlashModuleSupported = [](H, u32 module) -> BOOLEAN { return module == 2 ? TRUE : FALSE; };
    a->Functions.GetFlashModuleSize = [](H, u32, u32* size) -> HWA_STATUS {
        *size = g_flashModuleSize;
        return 0;
    };
    a->Functions.GetModuleFromComboImage = [](H, u32, u8* image, u32, u8** data, u32* size) -> HWA_STATUS {
        // As a family that trusts the image's pointer would: the address is made whatever it is.
        *data = reinterpret_cast<u8*>(reinterpret_cast<uintptr_t>(image) + g_imageModuleOffset);
        *size = g_imageModuleSize;
        return 0;
    };
    a->Functions.ReadFlashModule = [](H, u32, u32 offset, u8* buffer, u32 length) -> HWA_STATUS {
        g_moduleReads++;
        std::memcpy(buffer, g_moduleInFlash.data() + offset, length);
        return 0;
    };
}

TEST_F(FamilyAdapterTest, ModuleVerificationFallsBackToTheLibrarysComparison) {
    family_->fillSlots = InstallModules;
    Open();
    std::vector<u8> image = Pattern(64);
    g_moduleInFlash.assign(image.begin() + 16, image.begin() + 48);
    g_flashModuleSize = 32;
    g_imageModuleSize = 32;
    g_moduleReads = 0;
    u32 difference = 0;
    EXPECT_EQ(HwaVerifyNvmModule(handle_, image.data(), 64, 2, &difference, nullptr), 0u);

    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    (void)DebugBodies();
    g_moduleInFlash[7] ^= 4;
    EXPECT_EQ(HwaVerifyNvmModule(handle_, image.data(), 64, 2, &difference, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(difference, 7u);
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{
                                 "_HwaGenericVerifyNvmModule: Error 0xC86A2010 - module 2 verification failed on "
                                 "offset 0x7\n"}));

    // A flash module smaller than the image's: refused before the flash is read.
    const int reads = g_moduleReads;
    g_flashModuleSize = 31;
    EXPECT_EQ(HwaVerifyNvmModule(handle_, image.data(), 64, 2, &difference, nullptr), HWA_EEPROM_SIZE_INCORRECT);
    EXPECT_EQ(g_moduleReads, reads);
    EXPECT_EQ(HwaVerifyNvmModule(handle_, image.data(), 64, 3, &difference, nullptr), HWA_WRONG_MODULE_FOR_DEVICE);
    EXPECT_EQ(HwaVerifyNvmModule(handle_, image.data(), 0, 2, &difference, nullptr), 1u);

    // A module the image's pointer or the flash's size puts past the image's end is refused before the
    // flash is read or a byte compared.
    const struct {
        u32 offset;
        u32 size;
    } outside[] = {{64, 1}, {200, 4}, {48, 17}, {0xFFFFFFF0u, 32}, {16, 0xFFFFFFF8u}};
    for (const auto& c : outside) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.size);
        g_imageModuleOffset = c.offset;
        g_flashModuleSize = g_imageModuleSize = c.size;
        const int before = g_moduleReads;
        (void)DebugBodies();
        EXPECT_EQ(HwaVerifyNvmModule(handle_, image.data(), 64, 2, &difference, nullptr),
                  HWA_FLASH_IMAGE_BAD);
        EXPECT_EQ(g_moduleReads, before);
        EXPECT_EQ(DebugBodies(), (std::vector<std::string>{"_HwaGenericVerifyNvmModule: Error 0xC86A2010 - "
                                                           "Problem getting module 2 from combo image\n"}));
    }
    g_imageModuleOffset = 16;

    // A module shorter than ten bytes reports its progress at every byte.
    g_flashModuleSize = g_imageModuleSize = 4;
    g_moduleInFlash.assign(image.begin() + 16, image.begin() + 20);
    g_progress.clear();
    EXPECT_EQ(HwaVerifyNvmModule(handle_, image.data(), 64, 2, &difference, Progress), 0u);
    EXPECT_EQ(g_progress, (std::vector<u64>{25, 50, 75, 100}));
}

TEST_F(FamilyAdapterTest, NvmVerificationWithoutTheFamilysFallsBackToTheFlashVerification) {
    family_->flash = true;
    family_->flashBytes = Pattern(512);
    family_->flashWindow = 512;
    Open();
    std::vector<u8> image = family_->flashBytes;
    image[100] ^= 1;
    s32 result = 0;
    u32 difference = 0;
    EXPECT_EQ(HwaVerifyNvm(handle_, image.data(), 512, &result, &difference, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(result, HWA_VERIFY_NVM_FLASH_MISMATCH);
    EXPECT_EQ(difference, 100u);
    // Without a flash verification either, nothing is set.
    ops_->VerifyFlash = nullptr;
    result = 0;
    EXPECT_EQ(HwaVerifyNvm(handle_, image.data(), 512, &result, &difference, nullptr), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(HwaVerifyNvm(handle_, nullptr, 512, &result, &difference, nullptr), 1u);
    EXPECT_EQ(HwaVerifyNvm(Foreign(), image.data(), 512, &result, &difference, nullptr), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(HwaGetEepromFlashSize(handle_), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaGetEepromFlashSize(Foreign()), 0u);
}

// ---- firmware state and the PHY-id NVM ----

u32 g_recoveryMode = 0;
HWA_STATUS g_recoveryStatus = 0;
int g_phyIdWrites = 0;

TEST_F(FamilyAdapterTest, ThePhyIdNvmIsClosedWhileTheFirmwareIsInRecoveryMode) {
    family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* a) {
        a->Functions.GetFirmwareRecoveryMode = [](H, u32* mode) -> HWA_STATUS {
            *mode = g_recoveryMode;
            return g_recoveryStatus;
        };
        a->Functions.IsPhyIdNvmSupported = [](H) -> BOOLEAN { return TRUE; };
        a->Functions.WritePhyIdNvmByte = [](H, u32, u8) -> HWA_STATUS {
            g_phyIdWrites++;
            return 0;
        };
    };
    Open();
    g_phyIdWrites = 0;
    g_recoveryMode = 0;
    g_recoveryStatus = 0;
    EXPECT_EQ(HwaWritePhyIdNvmByte(handle_, 3, 0x5A), 0u);
    EXPECT_EQ(g_phyIdWrites, 1);
    g_recoveryMode = 1;
    EXPECT_EQ(HwaWritePhyIdNvmByte(handle_, 3, 0x5A), HWA_NOT_SUPPORTED_IN_CURRENT_MODE);
    EXPECT_EQ(g_phyIdWrites, 1);

    _HwaSetDebugMask(HWA_DEBUG_FLASH | HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_ERRORS);
    (void)hwahost::sim::TakeDebugOutput();
    g_recoveryStatus = HWA_TIMEOUT_ERROR;
    EXPECT_FALSE(HwaIsPhyIdNvmSupported(handle_));
    const std::string out = hwahost::sim::TakeDebugOutput();
    const std::size_t failed = out.find("Firmware recovery mode read failed with status code -932577276: Timeout Error");
    EXPECT_NE(failed, std::string::npos) << out;
    EXPECT_NE(out.find("Can't get reocovery mode type.", failed), std::string::npos) << out;
    EXPECT_EQ(HwaReadPhyIdNvmByte(handle_, 0, nullptr), 1u);
    EXPECT_EQ(HwaWritePhyIdNvmByte(Foreign(), 0, 0), HWA_ADAPTER_HANDLE_INVALID);
    u32 mode = 0;
    EXPECT_EQ(HwaGetFirmwareRecoveryMode(handle_, nullptr), 1u);
    EXPECT_EQ(HwaGetFirmwareVersion(handle_, &mode), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaGetFirmwareStatus(Foreign(), &mode), HWA_ADAPTER_HANDLE_INVALID);
}

} // namespace
