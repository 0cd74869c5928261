// The 10-gigabit firmware-module checksums: where each generation keeps its sub-modules, the CRC-8
// update and verify on the device's NVM and on images, the t104 combination image's bank and firmware
// region, and the t104 sub-module pointer read from flash.
#include <map>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "module3/tundro_nvm_modules.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;
using Image = std::vector<u16>;

constexpr u32 kOlderPointers[] = {0, 5, 6, 7, 8, 10};

// CRC-8, polynomial x^8 + x^2 + x + 1, initial 0, most significant bit first.
u8 Crc8(const std::vector<u8>& bytes) {
    u8 crc = 0;
    for (u8 b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; i++) {
            crc = static_cast<u8>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

// A sub-module of the t101-t104 layout at `start`: its length in the low byte of its first word, the
// CRC in the high byte (fed as 0).
void PutSubmodule(Image& words, u32 start, u16 length, u16 seed) {
    words[start] = length;
    for (u32 i = 1; i < length; i++) {
        words[start + i] = static_cast<u16>(seed * 0x0101 + i * 0x1F3);
    }
}
u8 SubmoduleCrc(const Image& words, u32 start) {
    std::vector<u8> bytes;
    for (u32 w = start; w < start + (words[start] & 0xFF); w++) {
        bytes.push_back(static_cast<u8>(words[w]));
        bytes.push_back(w == start ? 0 : static_cast<u8>(words[w] >> 8));
    }
    return Crc8(bytes);
}

// A block of the t105-on layout: its length in its first word, the CRC in the high byte of the word
// after it.
void PutBlock(Image& words, u32 start, u16 length, u16 seed) {
    words[start] = length;
    for (u32 i = 1; i < length; i++) {
        words[start + i] = static_cast<u16>(seed * 0x0101 + i * 0x2B5);
    }
    words[start + length] = 0;
}
u16 BlockCrcWord(const Image& words, u32 start) {
    std::vector<u8> bytes;
    for (u32 w = start; w < start + words[start]; w++) {
        bytes.push_back(static_cast<u8>(words[w]));
        bytes.push_back(static_cast<u8>(words[w] >> 8));
    }
    return static_cast<u16>(Crc8(bytes) << 8);
}

// The t101-t104 firmware module at `module`: six pointers, each to a sub-module of 5 + j words.
std::vector<u32> PutOlderModule(Image& words, u32 module, u32 firstSubmodule) {
    std::vector<u32> starts;
    for (u32 j = 0; j < std::size(kOlderPointers); j++) {
        const u32 start = firstSubmodule + 0x20 * j;
        words[module + kOlderPointers[j]] = static_cast<u16>(start);
        PutSubmodule(words, start, static_cast<u16>(5 + j), static_cast<u16>(0x30 + j));
        starts.push_back(start);
    }
    return starts;
}

// The t105-on firmware module at `module`: itself (16 words) and sub-modules 1..8 at self-relative
// pointers, entry `blank` left out (0xFFFF).
std::vector<u32> PutSelfRelativeModule(Image& words, u32 module, u32 blank) {
    std::vector<u32> starts{module};
    PutBlock(words, module, 0x10, 0x70); // the pointers below are part of the module's own block
    for (u32 i = 1; i <= 8; i++) {
        const u32 start = module + 0x20 + 0x10 * i;
        words[module + i] = i == blank ? 0xFFFF : static_cast<u16>(start - module - i);
        PutBlock(words, start, static_cast<u16>(3 + i), static_cast<u16>(0x50 + i));
        starts.push_back(start);
    }
    return starts;
}

class TundroNvmModules : public TundroTest {
  protected:
    void BootOpen(const std::string& chip, const std::string& keys = "") {
        Boot(chip, keys);
        ASSERT_EQ(Open(), 0u);
    }
    // The NVM as an image, and back (the shadow RAM reloads as after a power-on).
    Image Nvm() {
        Image words(Model().nvm().knobs().words);
        for (std::size_t w = 0; w < words.size(); w++) {
            words[w] = Model().nvmWord(w);
        }
        return words;
    }
    void SetNvm(const Image& words) {
        for (std::size_t w = 0; w < words.size(); w++) {
            if (Model().nvmWord(w) != words[w]) {
                Model().nvm().setWord(w, words[w]);
            }
        }
        Model().loadShadow();
    }
    // What the library reads of the NVM now (the shadow RAM from the t104 on).
    u16 Word(u32 w) {
        u16 value = 0;
        EXPECT_EQ(HwaReadEeprom16(handle_, w, &value), 0u) << w;
        return value;
    }
};

// ---- t101-t104 layout on the device -----------------------------------------------------------------

TEST_F(TundroNvmModules, UpdateThenVerifyOnTheDevice) {
    // Word 0x0F without bit 15 counts words, with it 4 KB units (0x800 words).
    struct Case {
        u16 pointer;
        u32 module;
    };
    for (const Case& c : {Case{0x0200, 0x200}, Case{0x8001, 0x800}}) {
        SCOPED_TRACE(c.pointer);
        BootOpen("t102");
        Image nvm = Nvm();
        nvm[0x0F] = c.pointer;
        const std::vector<u32> starts = PutOlderModule(nvm, c.module, c.module + 0x40);
        SetNvm(nvm);

        EXPECT_EQ(HwaVerifyManageabilityChecksums(handle_, nullptr, 0), 0xC86A202Du) << "no CRC stored yet";
        ASSERT_EQ(HwaUpdateManageabilityChecksums(handle_, nullptr, 0), 0u);
        for (u32 start : starts) {
            EXPECT_EQ(Word(start) >> 8, SubmoduleCrc(nvm, start)) << start;
            EXPECT_EQ(Word(start) & 0xFF, nvm[start] & 0xFF) << "the length stays";
        }
        EXPECT_EQ(HwaVerifyManageabilityChecksums(handle_, nullptr, 0), 0u);

        ASSERT_EQ(HwaWriteEeprom16(handle_, starts[3] + 2, 0x0BAD), 0u);
        EXPECT_EQ(HwaVerifyManageabilityChecksums(handle_, nullptr, 0), 0xC86A202Du);
    }
}

TEST_F(TundroNvmModules, NoFirmwareModuleIsNothingToDo) {
    for (u16 pointer : {u16{0}, u16{0xFFFF}}) {
        BootOpen("t102");
        Image nvm = Nvm();
        nvm[0x0F] = pointer;
        PutOlderModule(nvm, 0, 0x200); // pointers at words 0-10 that nothing should follow
        SetNvm(nvm);
        const unsigned cycles = Model().nvm().part()->programCycles();
        EXPECT_EQ(HwaUpdateManageabilityChecksums(handle_, nullptr, 0), 0u);
        EXPECT_EQ(HwaVerifyManageabilityChecksums(handle_, nullptr, 0), 0u);
        EXPECT_EQ(Model().nvm().part()->programCycles(), cycles);
        EXPECT_EQ(HwaGetManageabilityChecksumCount(handle_, nullptr, 0), 2u);
    }
}

// ---- the t104 combination image ----------------------------------------------------------------------

constexpr u32 kBank = 0x800;
constexpr u16 kValidSmallRegion = 0x0440; // bits 7:6 01 (valid), bits 10:8 4 (0x10000-word region)

TEST_F(TundroNvmModules, ACombinationImageIsRefusedWithoutAValidBankOrRegion) {
    BootOpen("t104");
    struct Case {
        const char* name;
        u32 words;
        u16 bank0Word0, bank0Pointer, bank1Word0, bank1Pointer;
        u32 status;
    };
    const Case cases[] = {
        {"shorter than two banks", 0x900, kValidSmallRegion, 0x8002, 0, 0, 0xC86A200B},
        {"no valid bank", 0x1000, 0xFFFF, 0x8002, 0x00C0, 0x8002, 0xC86A200B},
        {"the first valid bank wins, even without a pointer", 0x30000, kValidSmallRegion, 0xFFFF,
         kValidSmallRegion, 0x8002, 0xC86A200B},
        {"a pointer in words", 0x30000, kValidSmallRegion, 0x1000, 0, 0, 0xC86A200B},
        {"a region past the end", 0x1FFFF, 0, 0, kValidSmallRegion, 0x8020, 0xC86A2010},
        {"the larger region past the end", 0x2FFFF, 0, 0, 0x0040, 0x8020, 0xC86A2010},
    };
    for (const Case& c : cases) {
        Image image(c.words, 0);
        image[0] = c.bank0Word0;
        image[0x0F] = c.bank0Pointer;
        if (c.words >= 2 * kBank) {
            image[kBank] = c.bank1Word0;
            image[kBank + 0x0F] = c.bank1Pointer;
        }
        const Image before = image;
        EXPECT_EQ(HwaUpdateManageabilityChecksums(handle_, image.data(), c.words), c.status) << c.name;
        EXPECT_EQ(image, before) << c.name;
    }
}

TEST_F(TundroNvmModules, TheValidBankPointsToTheFirmwareRegionBeyondWordFFFF) {
    BootOpen("t104");
    // Bank 0 invalid, bank 1 valid; its firmware pointer 0x8020 puts the region at word 0x10000, which a
    // 16-bit offset would turn into word 0 (the banks themselves).
    Image image(0x20000, 0);
    image[0] = 0xFFFF;
    image[kBank] = kValidSmallRegion;
    image[kBank + 0x0F] = 0x8020;
    Image region(0x10000, 0);
    const std::vector<u32> starts = PutOlderModule(region, 0, 0x100);
    // The sub-module at pointer offset 6 is in the bank.
    const u32 banked = 0x300;
    region[6] = static_cast<u16>(banked);
    PutSubmodule(image, kBank + banked, 9, 0x66);
    std::copy(region.begin(), region.end(), image.begin() + 0x10000);
    const Image before = image;

    ASSERT_EQ(HwaUpdateManageabilityChecksums(handle_, image.data(), 0x20000), 0u);
    for (u32 j = 0; j < std::size(kOlderPointers); j++) {
        if (kOlderPointers[j] == 6) {
            continue;
        }
        const u32 at = 0x10000 + starts[j];
        EXPECT_EQ(image[at] >> 8, SubmoduleCrc(before, at)) << kOlderPointers[j];
    }
    EXPECT_EQ(image[kBank + banked] >> 8, SubmoduleCrc(before, kBank + banked));
    for (u32 w = 0; w < 0x10000; w++) {
        if (w != kBank + banked) {
            ASSERT_EQ(image[w], before[w]) << "word " << w << " below the region changed";
        }
    }
    EXPECT_EQ(HwaVerifyManageabilityChecksums(handle_, image.data(), 0x20000), 0u);
    image[0x10000 + starts[4] + 1] ^= 0x0100;
    EXPECT_EQ(HwaVerifyManageabilityChecksums(handle_, image.data(), 0x20000), 0xC86A202Du);
}

TEST_F(TundroNvmModules, AShadowRamImageIsWorkedOnAsTheImage) {
    // A t104 image of one shadow RAM (no combination image): every sub-module, the one at offset 6 too, is
    // read and updated in the image; the device's NVM is not touched.
    BootOpen("t104");
    Image image(0x800, 0);
    image[0x0F] = 0x0200;
    const std::vector<u32> starts = PutOlderModule(image, 0x200, 0x240);
    const Image nvm = Nvm();
    const Image before = image;
    ASSERT_EQ(HwaUpdateManageabilityChecksums(handle_, image.data(), 0x800), 0u);
    for (u32 start : starts) {
        EXPECT_EQ(image[start] >> 8, SubmoduleCrc(before, start)) << start;
        EXPECT_EQ(Model().shadowWord(start), nvm[start]) << start;
    }
    EXPECT_EQ(HwaVerifyManageabilityChecksums(handle_, image.data(), 0x800), 0u);
}

// ---- the t104 sub-module pointer in flash ---------------------------------------------------------------

std::map<u32, u16> g_flash; // byte address -> word
std::vector<u32> g_flashReads;

HWA_STATUS FakeFlashSize(HWA_ADAPTER_HANDLE, u32* size) {
    *size = 0x100000;
    return 0;
}
HWA_STATUS FakeReadFlash16(HWA_ADAPTER_HANDLE, u32 offset, u16* value) {
    g_flashReads.push_back(offset);
    const auto it = g_flash.find(offset);
    *value = it != g_flash.end() ? it->second : 0xFFFF;
    return 0;
}

TEST_F(TundroNvmModules, AT104ModuleBeyondTheShadowRamHasItsPointersInFlash) {
    // Word 0x0F = 0x8010: the module starts at word 0x8000, past the 16384-word shadow RAM. Its pointer
    // words are read from flash; the sub-modules they name are in the shadow RAM, and a pointer beyond
    // the shadow RAM counts as none.
    constexpr u32 kModule = 0x8000;
    for (u16 banked : {u16{0x0300}, u16{0x4800}}) { // the pointer at offset 6
        SCOPED_TRACE(banked);
        BootOpen("t104");
        Adapter()->Functions.GetFlashSize = FakeFlashSize;
        Adapter()->Functions.ReadFlash16 = FakeReadFlash16;
        g_flash.clear();
        g_flashReads.clear();
        Image nvm = Nvm();
        nvm[0x0F] = 0x8010;
        std::vector<u32> starts;
        for (u32 j = 0; j < std::size(kOlderPointers); j++) {
            const u32 start = kOlderPointers[j] == 6 ? banked : 0x100 + 0x20 * j;
            g_flash[2 * (kModule + kOlderPointers[j])] = static_cast<u16>(start);
            if (start < nvm.size()) {
                PutSubmodule(nvm, start, static_cast<u16>(4 + j), static_cast<u16>(0x40 + j));
            }
            starts.push_back(start);
        }
        SetNvm(nvm);

        ASSERT_EQ(HwaUpdateManageabilityChecksums(handle_, nullptr, 0), 0u);
        EXPECT_NE(std::find(g_flashReads.begin(), g_flashReads.end(), 2 * (kModule + 6)), g_flashReads.end());
        for (u32 j = 0; j < std::size(kOlderPointers); j++) {
            if (starts[j] >= nvm.size()) {
                continue;
            }
            EXPECT_EQ(Model().shadowWord(starts[j]) >> 8, SubmoduleCrc(nvm, starts[j])) << kOlderPointers[j];
        }
        EXPECT_EQ(HwaVerifyManageabilityChecksums(handle_, nullptr, 0), 0u);
    }
}

// ---- t105 on: self-relative sub-module pointers ---------------------------------------------------------

TEST_F(TundroNvmModules, SelfRelativeSubmodulesOnTheDeviceSkipABlankPointer) {
    BootOpen("t106_x");
    constexpr u32 kModule = 0x100;
    Image nvm = Nvm();
    nvm[0x0F] = kModule;
    const std::vector<u32> starts = PutSelfRelativeModule(nvm, kModule, 3);
    nvm[starts[3]] = 0x1234; // where entry 3 would start: no sub-module there, nothing to touch
    nvm[starts[3] + 1] = 0x5678;
    SetNvm(nvm);

    ASSERT_EQ(HwaUpdateManageabilityChecksums(handle_, nullptr, 0), 0u);
    for (u32 i = 0; i <= 8; i++) {
        if (i == 3) {
            continue;
        }
        EXPECT_EQ(Model().shadowWord(starts[i] + nvm[starts[i]]), BlockCrcWord(nvm, starts[i])) << i;
    }
    EXPECT_EQ(Model().shadowWord(starts[3]), 0x1234);
    EXPECT_EQ(Model().shadowWord(starts[3] + 1), 0x5678);
    EXPECT_EQ(HwaVerifyManageabilityChecksums(handle_, nullptr, 0), 0u);

    ASSERT_EQ(HwaWriteEeprom16(handle_, starts[8] + 1, 0x0BAD), 0u);
    EXPECT_EQ(HwaVerifyManageabilityChecksums(handle_, nullptr, 0), 0xC86A2042u);
}

TEST_F(TundroNvmModules, TheT105HasSevenSubmodulesTheT106Eight) {
    for (const auto& [chip, eight] :
         {std::pair{"t105", false}, std::pair{"t106_x", true}, std::pair{"t106_a", true}}) {
        SCOPED_TRACE(chip);
        BootOpen(chip);
        Image image(0x800, 0);
        image[0x0F] = 0x0200;
        const std::vector<u32> starts = PutSelfRelativeModule(image, 0x200, 0);
        const Image before = image;
        ASSERT_EQ(HwaUpdateManageabilityChecksums(handle_, image.data(), 0x800), 0u);
        for (u32 i = 0; i <= 7; i++) {
            EXPECT_EQ(image[starts[i] + before[starts[i]]], BlockCrcWord(before, starts[i])) << i;
        }
        const u32 crc8At = starts[8] + before[starts[8]];
        EXPECT_EQ(image[crc8At], eight ? BlockCrcWord(before, starts[8]) : before[crc8At]);
    }
}

} // namespace
