// The 40-gigabit NVM layout on the device: which modules each controller, board and layout has, their
// pointer words, sizes and FPAs, where they lie in the flash, and which SR words are module pointers.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device_api.h"
#include "hwastatus.h"
#include "module5/quillo_flash_layout.h"
#include "module5/quillo_i.h"
#include "module5/shared/quillo_devids.h"
#include "quillo_layout_fixture.h"

namespace quillo_flash_layout_test {
namespace {

constexpr u16 kValid = 0x0040; // control word of a valid bank
constexpr u16 kFlat = 0x1000;
constexpr u16 kMapVersion = 0x29;
constexpr u32 kModuleCount = 37;

std::set<u32> Supported(HWA_ADAPTER_HANDLE handle) {
    std::set<u32> modules;
    for (u32 m = 0; m < kModuleCount; m++) {
        if (HwaIsFlashModuleSupported(handle, m)) {
            modules.insert(m);
        }
    }
    return modules;
}

class QuilloFlashLayout : public quillotest::QuilloLayoutTest {};

// The module set follows the view: flat (flat and no transition, or structured with a transition to flat
// running) or structured, and in the structured view the controller, the board and the map version.
TEST_F(QuilloFlashLayout, ModuleSetsOfEachView) {
    struct Case {
        const char* name;
        u16 device;
        u16 control;
        bool transition;
        u16 mapVersion;
        std::set<u32> modules;
    };
    const Case cases[] = {
        {"first generation, structured",
         QUILLO_DEV_ID_NVM_CONFIG_A,
         kValid,
         false,
         0x1000,
         {0, 1, 2, 3, 5, 6, 7, 11, 20, 29, 30, 31, 32}},
        {"first generation ignores the flat bit",
         QUILLO_DEV_ID_NVM_CONFIG_A,
         kValid | kFlat,
         false,
         0x1000,
         {0, 1, 2, 3, 5, 6, 7, 11, 20, 29, 30, 31, 32}},
        {"Yonn board",
         QUILLO_DEV_ID_YONN_PHY_A,
         kValid,
         false,
         0x1000,
         {0, 1, 2, 3, 5, 6, 7, 9, 11, 20, 29, 30, 31, 32}},
        {"second generation, flat", QUILLO_DEV_ID_G2_QSFP, kValid | kFlat, false, 0x1000, {0, 7, 14}},
        {"second generation, transition to flat running",
         QUILLO_DEV_ID_G2_QSFP,
         kValid,
         true,
         0x1000,
         {0, 7, 14, 20, 29}},
        // Flat with a transition back: the structured set; the metadata module from the running version.
        {"second generation, transition to structured running",
         QUILLO_DEV_ID_G2_QSFP,
         kValid | kFlat,
         true,
         0x1000,
         {0, 3, 5, 6, 7, 8, 10, 12, 20, 29, 30, 31, 32}},
        {"second generation, map 0x1088",
         QUILLO_DEV_ID_G2_QSFP,
         kValid,
         false,
         0x1088,
         {0, 3, 5, 6, 7, 8, 10, 16, 17, 18, 19, 20, 29, 30, 31, 32}},
        {"Broadcom board",
         QUILLO_DEV_ID_BCM_PHY,
         kValid,
         false,
         0x1000,
         {0, 3, 5, 6, 7, 8, 9, 10, 20, 29, 30, 31, 32, 33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Reopen(c.device, Flash({{0, c.control}, {kMapVersion, c.mapVersion}})));
        SetTransition(c.transition);
        EXPECT_EQ(Supported(handle_), c.modules);
    }
}

// Pointer word, size and FPA of the modules whose row depends on the layout, the board or the controller.
TEST_F(QuilloFlashLayout, PointerSizeAndFpaOfEachModule) {
    struct Case {
        const char* name;
        u16 device;
        u16 control;
        bool transition;
        u32 module;
        u8 pointer; // 0: GetFlashModulePointerOffset answers 1
        u32 size;   // 0: GetFlashModuleSize answers 1
        u32 fpa;    // kUnchanged: left as the caller set it
    };
    constexpr u32 kUnchanged = 99;
    const Case cases[] = {
        // Second generation, flat.
        {"flat module 7", QUILLO_DEV_ID_G2_QSFP, kValid | kFlat, false, 7, 0x44, 0x23 * 0x1000, 7},
        {"NVM bank", QUILLO_DEV_ID_G2_QSFP, kValid | kFlat, false, 14, 0x42, 0x1F0 * 0x1000, 14},
        {"module 7 while going to structured", QUILLO_DEV_ID_G2_QSFP, kValid | kFlat, true, 7, 0x05, 0x138000,
         29},
        // Second generation, structured.
        {"structured module 7, second generation", QUILLO_DEV_ID_G2_QSFP, kValid, false, 7, 0x05, 0x138000,
         29},
        {"EMP image, second generation", QUILLO_DEV_ID_G2_QSFP, kValid, false, 20, 0x0B, 0x138000, 29},
        {"module 7 while going to flat", QUILLO_DEV_ID_G2_QSFP, kValid, true, 7, 0x44, 0x96000, 7},
        {"NVM bank while going to flat", QUILLO_DEV_ID_G2_QSFP, kValid, true, 14, 0x42, 0x1F9000, 14},
        // First generation.
        {"structured module 7, first generation", QUILLO_DEV_ID_NVM_CONFIG_A, kValid, false, 7, 0x05,
         0x122000, 29},
        {"small module", QUILLO_DEV_ID_NVM_CONFIG_A, kValid, false, 3, 0x09, 0x2000, 30},
        {"SR has no pointer and no FPA", QUILLO_DEV_ID_NVM_CONFIG_A, kValid, false, 0, 0, 0x10000,
         kUnchanged},
        {"FPA 29 from its size word", QUILLO_DEV_ID_NVM_CONFIG_A, kValid, false, 29, 0x40, 0x140 * 0x1000,
         kUnchanged},
        {"FPA 30 from its size word", QUILLO_DEV_ID_NVM_CONFIG_A, kValid, false, 30, 0x46, 0x10 * 0x1000,
         kUnchanged},
        // PHY boards.
        {"PHY module, Broadcom board", QUILLO_DEV_ID_BCM_PHY, kValid, false, 9, 0x52, 0x40000, 33},
        {"PHY module, Yonn board", QUILLO_DEV_ID_YONN_PHY_B, kValid, false, 9, 0x4F, 0x20000, 31},
    };
    const std::map<u32, u16> sizeWords = {
        {0x41, 0x140}, {0x43, 0x1F0}, {0x45, 0x23}, {0x47, 0x10}, {0x51, 0x40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<u32, u16> words = sizeWords;
        words[0] = c.control;
        ASSERT_NO_FATAL_FAILURE(Reopen(c.device, Flash(words)));
        SetTransition(c.transition);
        u8 pointer = 0;
        const HWA_STATUS pointerStatus = HwaGetFlashModulePointerOffset(handle_, c.module, &pointer);
        if (c.pointer == 0) {
            EXPECT_EQ(pointerStatus, HWA_PARAMETER_INVALID);
        } else {
            EXPECT_EQ(pointerStatus, HWA_SUCCESS);
            EXPECT_EQ(pointer, c.pointer);
        }
        u32 size = 0;
        EXPECT_EQ(HwaGetFlashModuleSize(handle_, c.module, &size), HWA_SUCCESS);
        EXPECT_EQ(size, c.size);
        u32 fpa = kUnchanged;
        EXPECT_EQ(_HwaQuilloGetFlashModuleFpa(handle_, c.module, &fpa), HWA_SUCCESS);
        EXPECT_EQ(fpa, c.fpa);
    }
}

// Numbers without a row, modules the device lacks, and missing outputs.
TEST_F(QuilloFlashLayout, RefusesModulesWithoutARow) {
    ASSERT_NO_FATAL_FAILURE(Open(QUILLO_DEV_ID_NVM_CONFIG_A));
    u32 size = 0;
    u8 pointer = 0;
    u32 fpa = 0;
    u32 offset = 0;
    for (u32 module : {4u, 13u, 15u, 21u, 28u, 34u}) {
        SCOPED_TRACE(module);
        EXPECT_EQ(HwaGetFlashModuleSize(handle_, module, &size), HWA_PARAMETER_INVALID);
        EXPECT_EQ(HwaGetFlashModulePointerOffset(handle_, module, &pointer), HWA_PARAMETER_INVALID);
    }
    // Module 8 exists only on the second generation; module 36 has no pointer word.
    EXPECT_EQ(HwaGetFlashModulePointerOffset(handle_, 8, &pointer), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloGetFlashModuleFpa(handle_, 8, &fpa), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 8, &offset), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloGetFlashModuleFpa(handle_, 7, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaGetFlashModulePointerOffset(handle_, 7, nullptr), HWA_PARAMETER_INVALID);
}

// The new map: always on the first generation, from map version 0x1035 (revision 0) or 0x1025 (revision 1)
// on the second, never on a later revision. Module 10 moves from word 0x3D to 0x53 with it, and module 11
// exists only there.
TEST_F(QuilloFlashLayout, NewMapMovesModule10) {
    struct Case {
        u16 device;
        u8 revision;
        u16 mapVersion;
        bool newMap;
    };
    const Case cases[] = {
        {QUILLO_DEV_ID_G2_QSFP, 0, 0x1034, false}, {QUILLO_DEV_ID_G2_QSFP, 0, 0x1035, true},
        {QUILLO_DEV_ID_G2_QSFP, 1, 0x1024, false}, {QUILLO_DEV_ID_G2_QSFP, 1, 0x1025, true},
        {QUILLO_DEV_ID_G2_QSFP, 2, 0x2000, false}, {QUILLO_DEV_ID_NVM_CONFIG_A, 3, 0x1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.device << " rev " << (int)c.revision << " map " << c.mapVersion);
        ASSERT_NO_FATAL_FAILURE(Open(c.device, Flash({{kMapVersion, c.mapVersion}}), c.revision));
        BOOLEAN newMap = !c.newMap;
        EXPECT_EQ(_HwaQuilloIsNewModuleMap(handle_, &newMap), HWA_SUCCESS);
        EXPECT_EQ(newMap, c.newMap ? TRUE : FALSE);
        u8 pointer = 0;
        // Module 10 exists on the second generation only.
        if (c.device == QUILLO_DEV_ID_G2_QSFP) {
            EXPECT_EQ(_HwaQuilloGetFlashModulePointerOffset(handle_, 10, &pointer), HWA_SUCCESS);
            EXPECT_EQ(pointer, c.newMap ? 0x53 : 0x3D);
        }
        EXPECT_EQ(HwaIsFlashModuleSupported(handle_, 11), c.newMap ? TRUE : FALSE);
        pointer = 0;
        EXPECT_EQ(_HwaQuilloGetFlashModulePointerOffset(handle_, 11, &pointer),
                  c.newMap ? HWA_SUCCESS : HWA_PARAMETER_INVALID);
        EXPECT_EQ(pointer, c.newMap ? 0x3D : 0);
    }
}

// A map version that cannot be read is no new map for the module set, and an error for the pointer word.
TEST_F(QuilloFlashLayout, UnreadableMapVersion) {
    ASSERT_NO_FATAL_FAILURE(Open(QUILLO_DEV_ID_G2_QSFP, Flash({{kMapVersion, 0xFFFF}}), 0));
    EXPECT_FALSE(HwaIsFlashModuleSupported(handle_, 11));
    u8 pointer = 0;
    EXPECT_EQ(_HwaQuilloGetFlashModulePointerOffset(handle_, 10, &pointer), HWA_FLASH_INDEX_BAD);
}

// Signed modules by controller: only those the device has.
TEST_F(QuilloFlashLayout, SignedModules) {
    ASSERT_NO_FATAL_FAILURE(Open(QUILLO_DEV_ID_NVM_CONFIG_A));
    EXPECT_TRUE(HwaIsFlashModuleSigned(handle_, 1));
    EXPECT_TRUE(HwaIsFlashModuleSigned(handle_, 7));
    EXPECT_TRUE(HwaIsFlashModuleSigned(handle_, 20));
    EXPECT_FALSE(HwaIsFlashModuleSigned(handle_, 3));
    EXPECT_FALSE(HwaIsFlashModuleSigned(handle_, 8)) << "not on this controller";
    EXPECT_FALSE(HwaIsFlashModuleSigned(handle_, 16));

    ASSERT_NO_FATAL_FAILURE(Open(QUILLO_DEV_ID_G2_QSFP, Flash({{kMapVersion, 0x1088}})));
    EXPECT_FALSE(HwaIsFlashModuleSigned(handle_, 1));
    EXPECT_TRUE(HwaIsFlashModuleSigned(handle_, 8));
    EXPECT_TRUE(HwaIsFlashModuleSigned(handle_, 16));
    EXPECT_TRUE(HwaIsFlashModuleSigned(handle_, 19));
    EXPECT_FALSE(HwaIsFlashModuleSigned(handle_, 14)) << "the NVM bank exists only in the flat view";
}

// Module offsets on the device: the SR in the valid basic bank (bank 0 when both are), the others by their
// pointer word in 4-KB units or in words; a pointer naming no module gives no offset.
TEST_F(QuilloFlashLayout, ModuleOffsetsOnTheDevice) {
    std::vector<u8> flash = Flash({{0x09, 0x8000 | 0x123}, {0x0E, 0x0300}, {0x0F, 0x7FFF}});
    // Bank 1 a valid copy too.
    std::copy(flash.begin(), flash.begin() + QUILLO_NVM_BANK_BYTES, flash.begin() + QUILLO_NVM_BANK1_OFFSET);
    ASSERT_NO_FATAL_FAILURE(Open(QUILLO_DEV_ID_NVM_CONFIG_A, flash));
    u32 offset = 99;
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 0, &offset), HWA_SUCCESS);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 3, &offset), HWA_SUCCESS);
    EXPECT_EQ(offset, 0x123000u);
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 5, &offset), HWA_SUCCESS);
    EXPECT_EQ(offset, 0x600u);
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 6, &offset), HWA_FLASH_INDEX_BAD);

    // Only bank 1 valid.
    flash[0] = 0;
    ASSERT_NO_FATAL_FAILURE(Open(QUILLO_DEV_ID_NVM_CONFIG_A, flash));
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 0, &offset), HWA_SUCCESS);
    EXPECT_EQ(offset, QUILLO_NVM_BANK1_OFFSET);
}

// Which SR words hold module pointers: the second generation never takes word 0x03; elsewhere words 0x44 and
// 0x4D are pointers only after firmware 4.22.
TEST_F(QuilloFlashLayout, ModulePointerWords) {
    struct Case {
        u16 device;
        u32 version;
        u32 word;
        bool pointer;
    };
    const Case cases[] = {
        {QUILLO_DEV_ID_G2_QSFP, 0x60000, 0x03, false},
        {QUILLO_DEV_ID_G2_QSFP, 0x10000, 0x44, true},
        {QUILLO_DEV_ID_G2_QSFP, 0x10000, 0x4D, true},
        {QUILLO_DEV_ID_G2_QSFP, 0x60000, 0x06, false},
        {QUILLO_DEV_ID_NVM_CONFIG_A, 0x10000, 0x03, true},
        {QUILLO_DEV_ID_NVM_CONFIG_A, 0x40016, 0x44, false},
        {QUILLO_DEV_ID_NVM_CONFIG_A, 0x40017, 0x44, true},
        {QUILLO_DEV_ID_NVM_CONFIG_A, 0x40016, 0x4D, false},
        {QUILLO_DEV_ID_NVM_CONFIG_A, 0x50000, 0x4D, true},
        {QUILLO_DEV_ID_NVM_CONFIG_A, 0x10000, 0x46, true},
        {QUILLO_DEV_ID_NVM_CONFIG_A, 0x10000, 0x41, false},
    };
    u16 opened = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device << " " << c.version << " word " << c.word);
        if (opened != c.device) {
            ASSERT_NO_FATAL_FAILURE(Open(c.device));
            opened = c.device;
        }
        EXPECT_EQ(_HwaQuilloIsFlashModulePointer(handle_, c.version, c.word), c.pointer ? TRUE : FALSE);
    }
}

// The metadata module (12) and the RO update module (36) follow the firmware version that module 20 holds
// at byte 0x3C8, stored with its halves swapped.
TEST_F(QuilloFlashLayout, FirmwareVersionInTheFlashGatesModules12And36) {
    constexpr u32 kEmpOffset = 0x100000;
    constexpr u16 kEmpAreaUnits = 0x138; // the firmware modules' area (FPA 29) holds either generation's
    const auto stored = [](u32 version) {
        const u32 swapped = version << 16 | version >> 16;
        return std::vector<u8>{(u8)swapped, (u8)(swapped >> 8), (u8)(swapped >> 16), (u8)(swapped >> 24)};
    };
    struct Case {
        u16 device;
        u32 version;
        bool metadata;
        bool roUpdate;
    };
    const Case cases[] = {
        {QUILLO_DEV_ID_NVM_CONFIG_A, 0x40015, false, false},
        {QUILLO_DEV_ID_NVM_CONFIG_A, 0x40016, true, false},
        {QUILLO_DEV_ID_NVM_CONFIG_A, 0x60000, true, true},
        {QUILLO_DEV_ID_G2_QSFP, 0x10000, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device << " " << c.version);
        ASSERT_NO_FATAL_FAILURE(
            Open(c.device, Flash({{0x0B, 0x8000 | (kEmpOffset >> 12)},
                                  {0x40, 0x8000 | (kEmpOffset >> 12)},
                                  {0x41, kEmpAreaUnits}},
                                 {{kEmpOffset + QUILLO_EMP_FIRMWARE_VERSION_OFFSET, stored(c.version)}})));
        u32 version = 0;
        EXPECT_EQ(_HwaQuilloGetLoopbackFirmwareVersion(handle_, &version), HWA_SUCCESS);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(HwaIsFlashModuleSupported(handle_, 12), c.metadata ? TRUE : FALSE);
        EXPECT_EQ(HwaIsFlashModuleSupported(handle_, 36), c.roUpdate ? TRUE : FALSE);
        const auto lines = Messages();
        EXPECT_EQ(Said(lines, "WARNING: FW do not support ANVM images skipping Metadata module update."),
                  !c.metadata);
    }

    // No EMP image to read the version from: neither module.
    ASSERT_NO_FATAL_FAILURE(Open(QUILLO_DEV_ID_NVM_CONFIG_A, Flash({{0x0B, 0xFFFF}})));
    EXPECT_FALSE(HwaIsFlashModuleSupported(handle_, 12));
    EXPECT_FALSE(HwaIsFlashModuleSupported(handle_, 36));
    EXPECT_TRUE(Said(Messages(), "Can't read flash module."));
}

} // namespace
} // namespace quillo_flash_layout_test
