// Every public flash and NVM operation of the 10-gigabit family on every generation and flash part the
// model builds, with its arguments at the edges: 0, the last valid place, one past the part's end, the
// field's maximum, values whose product with the unit wraps 32 bits, zero lengths and unaligned places.
// A case holds when the call fails with nothing changed, or succeeds having changed only what it names;
// a read past the part answers an error, never bytes. The device's own pointer and size words that module
// updates place data by are swept the same way: an update refuses before it erases, or writes only inside
// its module.
#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwastatus.h"
#include "../tundro_flash_fixture.h"
#include "nvm_bounds.h"
#include "xgbe_nvm_image.h"

namespace tundro_bounds_sweep_test {
namespace {

using tundrotest::TundroTest;

std::string Hex(u64 value) {
    std::ostringstream s;
    s << "0x" << std::hex << std::uppercase << value;
    return s.str();
}

struct Board {
    const char* name;
    const char* chip;
    const char* keys;
};

// Each generation, and the t102's and t104's flash parts.
const Board kBoards[] = {
    {"t101", "t101", ""},
    {"t102", "t102", ""},
    {"t102 8-MB part", "t102", "flash_id = 0x20BB17\nflash_bytes = 0x800000\nflash_size_code = 4\n"},
    {"t104", "t104", ""},
    {"t104 whole part", "t104",
     "flash_id = 0x1F4501\nflash_bytes = 0x100000\nflash_size_code = 4\nflash_nvm_whole = true\n"},
    {"t105", "t105", ""},
    {"t106_x", "t106_x", ""},
    {"t106_a", "t106_a", ""},
};

// A byte range of one of the board's memories.
struct Range {
    u64 from = 0;
    u64 to = 0; // exclusive
    bool Holds(u64 at) const { return at >= from && at < to; }
};

class TundroBoundsSweep : public TundroTest, public testing::WithParamInterface<Board> {
  protected:
    void Start(const Board& board) {
        Boot(board.chip, board.keys);
        ASSERT_EQ(Open(), 0u) << board.name;
        board_ = &board;
        fourth_ = std::string(board.chip) >= "t105";
        shadowRam_ = std::string(board.chip) >= "t104";
        u32 words = 0;
        ASSERT_EQ(HwaGetEepromSize(handle_, &words), 0u);
        eepromWords_ = words;
        bankBytes_ = fourth_ ? 0x4000 : 0x1000;
        // From the t104 on the flash is the NVM image; up to the t102 a part of its own.
        partBytes_ = u32(Model().flashMemory().size());
    }

    // The board's memories as the model holds them, named as the bounds rule names files: the NVM image
    // (the EEPROM, or from the t104 on the flash), the shadow RAM (t104 on) and the separate flash part
    // (up to the t102).
    kestrup_test::NvmFiles Snapshot() {
        kestrup_test::NvmFiles m;
        m["nvm"].assign(Model().nvm().data(), Model().nvm().data() + Model().nvm().store().size());
        if (shadowRam_) {
            m["shadow"] = Model().shadowImage();
        } else {
            std::span<u8> flash = Model().flashMemory();
            m["flash"].assign(flash.begin(), flash.end());
        }
        return m;
    }

    // What a case may change: ranges of the flash, of the EEPROM view and of the NVM image.
    struct Allowed {
        std::vector<Range> flash;
        std::vector<Range> eeprom;
        std::vector<Range> nvm;
    };

    // The bounds rule on one case: a failure changes nothing; a success (where one may come) changes only
    // what is allowed. The EEPROM view is the NVM image up to the t102 and the shadow RAM from the t104
    // on; the flash is the NVM image from the t104 on, and on the fourth generation a write into the
    // valid bank lands in the shadow RAM too.
    void Check(const std::string& what, HWA_STATUS status, bool mayPass, const kestrup_test::NvmFiles& before,
               const Allowed& allowed) {
        const kestrup_test::NvmFiles after = Snapshot();
        SCOPED_TRACE(std::string(board_->name) + ": " + what + " -> " + Hex(status));
        std::vector<kestrup_test::NvmRange> ranges;
        for (const Range& r : allowed.nvm) {
            ranges.push_back({"nvm", r.from, r.to - r.from});
        }
        for (const Range& r : allowed.eeprom) {
            ranges.push_back({shadowRam_ ? "shadow" : "nvm", r.from, r.to - r.from});
        }
        for (const Range& r : allowed.flash) {
            const kestrup_test::NvmRange flash{shadowRam_ ? "nvm" : "flash", r.from, r.to - r.from};
            ranges.push_back(flash);
            if (fourth_) {
                ranges.push_back(kestrup_test::ShadowRangeOf(flash, "shadow", bankBytes_));
            }
        }
        const kestrup_test::NvmBoundsExpect expect =
            mayPass ? kestrup_test::WithinRanges(ranges) : kestrup_test::Refused();
        EXPECT_EQ(kestrup_test::NvmBoundsVerdict(before, after, status, {}, expect), "");
    }

    u32 bankBytes_ = 0;
    const Board* board_ = nullptr;
    bool fourth_ = false;
    bool shadowRam_ = false;
    u32 eepromWords_ = 0;
    u32 partBytes_ = 0;
};

std::string Args(u64 a, u64 b) {
    std::ostringstream s;
    s << std::hex << "(0x" << a << ", 0x" << b << ")";
    return s.str();
}

// The places an operation over a memory of `size` units is tried at: {offset, count}.
std::vector<std::pair<u32, u32>> Places(u32 size, u32 unit) {
    const u32 wrap = u32((u64(1) << 32) / unit); // offset * unit wraps to 0
    return {
        {0, 1},           {0, 4}, // a dword at the start
        {size - 1, 1},            // the last unit
        {size, 1},                // one past the part
        {0xFFFFFFFFu, 1},         // the field's maximum
        {wrap, 1},                // its bytes wrap 32 bits
        {0, 0},                   // nothing
        {1, 2},                   // unaligned
        {size - 1, 2},            // across the end
        {0, size + 1},            // one too many
        {1, 0xFFFFFFFFu},         // the count's maximum: offset + count wraps
        {wrap - 1, 2},
    };
}

TEST_P(TundroBoundsSweep, EepromWordsBuffersAndChecksum) {
    {
        const Board& board = GetParam();
        Start(board);
        const u32 size = eepromWords_;
        for (const auto& [offset, count] : Places(size, 2)) {
            const bool inside = count != 0 && u64(offset) + count <= size;
            const Range words{u64(offset) * 2, (u64(offset) + count) * 2};
            {
                kestrup_test::NvmFiles before = Snapshot();
                u16 value = 0x5A5A;
                const HWA_STATUS status = HwaReadEeprom16(handle_, offset, &value);
                Check("read word " + Args(offset, 1), status, offset < size, before, {});
            }
            if (count <= 0x10000) {
                std::vector<u16> buffer(count + 1, 0xA5A5);
                kestrup_test::NvmFiles before = Snapshot();
                const HWA_STATUS status = HwaReadEepromBuffer16(handle_, offset, count, buffer.data());
                Check("read buffer " + Args(offset, count), status, inside, before, {});
                EXPECT_EQ(buffer[count], 0xA5A5) << board.name << " read past the buffer";
            }
            {
                kestrup_test::NvmFiles before = Snapshot();
                const HWA_STATUS status = HwaWriteEeprom16(handle_, offset, 0x1234);
                Check("write word " + Args(offset, 1), status, offset < size, before,
                      Allowed{{}, {{u64(offset) * 2, u64(offset) * 2 + 2}}, {}});
            }
            if (count <= 0x10000) {
                std::vector<u16> buffer(count + 1, 0x4321);
                kestrup_test::NvmFiles before = Snapshot();
                const HWA_STATUS status = HwaWriteEepromBuffer16(handle_, offset, count, buffer.data());
                Check("write buffer " + Args(offset, count), status, inside, before, Allowed{{}, {words}, {}});
            }
        }
        // The checksum: one word of the EEPROM view (the fourth generation and the t104 copy the shadow
        // RAM into the NVM's other bank).
        kestrup_test::NvmFiles before = Snapshot();
        const HWA_STATUS status = HwaUpdateEepromChecksum(handle_);
        Allowed allowed{{}, {{0x3F * 2, 0x40 * 2}}, {}};
        if (shadowRam_) {
            allowed.nvm = {{0, 2 * u64(bankBytes_)}};
        }
        Check("checksum", status, true, before, allowed);
    }
}

// The erase unit the region erase rounds to: the bound part's sector (its block when it has no sector),
// 4 KB where the firmware or the flash-access register erases.
u32 EraseUnit(const HWA_FLASH_INFO& info, bool serial) {
    if (serial && info.PartBound != 0) {
        return info.BoundPart.SmallSector != 0 ? info.BoundPart.SmallSector : info.BoundPart.LargeSector;
    }
    return 0x1000;
}

Range Rounded(u64 offset, u64 bytes, u32 unit) {
    return {offset / unit * unit, (offset + bytes + unit - 1) / unit * unit};
}

TEST_P(TundroBoundsSweep, FlashReadsWritesAndErases) {
    {
        const Board& board = GetParam();
        Start(board);
        if (partBytes_ == 0) {
            GTEST_SKIP() << "the board carries no flash part";
        }
        // The library's flash is the part's NVM area; the part may be larger (up to the t104).
        u32 size = 0;
        ASSERT_EQ(HwaGetFlashSize(handle_, &size), 0u);
        const u32 chip = partBytes_;
        const bool serial = !fourth_ && std::string(board.chip) != "t104";
        const u32 unit = EraseUnit(Adapter()->FlashInfo, serial);
        std::vector<std::pair<u32, u32>> places = Places(size, 1);
        if (chip != size) {
            // The part's own end beyond its NVM area.
            places.insert(places.end(), {{chip - 1, 1}, {chip, 1}});
        }
        for (const auto& [offset, count] : places) {
            const std::string at = Args(offset, count);
            for (u32 width : {1u, 2u, 4u}) {
                kestrup_test::NvmFiles before = Snapshot();
                u32 value = 0;
                u16 half = 0;
                u8 byte = 0;
                const HWA_STATUS status = width == 1   ? HwaReadFlash8(handle_, offset, &byte)
                                          : width == 2 ? HwaReadFlash16(handle_, offset, &half)
                                                       : HwaReadFlash32(handle_, offset, &value);
                Check("read flash" + std::to_string(8 * width) + " " + at, status,
                      u64(offset) + width <= size, before, {});
            }
            for (u32 width : {1u, 2u, 4u}) {
                kestrup_test::NvmFiles before = Snapshot();
                const HWA_STATUS status = width == 1   ? HwaWriteFlash8(handle_, offset, 0x00)
                                          : width == 2 ? HwaWriteFlash16(handle_, offset, 0x0000)
                                                       : HwaWriteFlash32(handle_, offset, 0);
                Check("write flash" + std::to_string(8 * width) + " " + at, status,
                      u64(offset) + width <= size, before, Allowed{{{offset, u64(offset) + width}}, {}, {}});
            }
            // Long writes the part takes are left to the flash tests: through the window they take seconds.
            const bool longWrite = count > 0x1000 && u64(offset) + count <= chip;
            if (count <= size + 1 && !longWrite) {
                std::vector<u8> data(count + 1, 0x3C);
                kestrup_test::NvmFiles before = Snapshot();
                const HWA_STATUS status = HwaWriteFlashRegion(handle_, data.data(), count, offset, NULL);
                Check("write region " + at, status, u64(offset) + count <= chip, before,
                      Allowed{{{offset, u64(offset) + count}}, {}, {}});
            }
            // The erase last: it would hide what a write before it left outside its bytes.
            {
                kestrup_test::NvmFiles before = Snapshot();
                const HWA_STATUS status = HwaEraseFlashRegion(handle_, offset, count);
                Check("erase region " + at, status, count == 0 || u64(offset) + count <= chip, before,
                      Allowed{{Rounded(offset, count, unit)}, {}, {}});
            }
        }
        // The whole image: a buffer one byte short is told the size; a longer one gets the NVM area (on a
        // window part, the part up to the buffer's length), never a byte past the part or the buffer.
        for (u64 room : {u64(0), u64(size) - 1, u64(size), u64(size) + 1}) {
            std::vector<u8> buffer(room + 1, 0xEE);
            u32 length = u32(room);
            kestrup_test::NvmFiles before = Snapshot();
            const HWA_STATUS status = HwaReadFlashImage(handle_, buffer.data(), &length, NULL);
            Check("read image " + Hex(room), status, room >= size, before, {});
            EXPECT_EQ(buffer[room], 0xEE) << board.name << " wrote past the buffer";
            if (status == HWA_SUCCESS) {
                EXPECT_TRUE(length >= size && length <= chip && length <= room)
                    << board.name << " answered " << Hex(length) << " for a part of " << Hex(chip);
                const std::vector<u8> part = kestrup_test::NvmFileOf(before, shadowRam_ ? "nvm" : "flash");
                EXPECT_TRUE(
                    std::equal(buffer.begin(), buffer.begin() + std::min<u64>(length, chip), part.begin()))
                    << board.name;
            } else if (room < size && status != HWA_NOT_IMPLEMENTED) {
                // A family that reads no image (the t101) has no size to tell.
                EXPECT_EQ(length, size) << board.name << " the size needed";
            }
        }
        // A whole image that does not fit the part is refused before anything is erased.
        for (u64 length : {u64(0), u64(chip) + 1, u64(0xFFFFFFFFu)}) {
            std::vector<u8> image(length <= chip + 1 ? length + 1 : 1, 0x11);
            kestrup_test::NvmFiles before = Snapshot();
            const HWA_STATUS status = HwaWriteFlashImage(handle_, image.data(), u32(length), NULL);
            Check("write image " + Hex(length), status, false, before, {});
        }
    }
}

// ---- modules ------------------------------------------------------------------------------------------

// A board with flash modules: the t104's on a 1-MB part (firmware 0x10000, free area 0x50000, PHY
// firmware 0x90000, option ROM 0xD0000), the t105's and the t106's from the image maker.
struct ModuleBoard {
    const char* name;
    const char* chip;
    int layout; // 4: the t104's pointers; 5: the t105 flash; 6: the t106 flash
};
const ModuleBoard kModuleBoards[] = {{"t104", "t104", 4}, {"t105", "t105", 5}, {"t106_x", "t106_x", 6}};

constexpr u16 kT104Firmware = 0x8010;
constexpr u16 kT104FreeArea = 0x8050;
constexpr u16 kT104Phy = 0x8090;
constexpr u16 kT104OptionRom = 0x80D0;
constexpr u32 kT104FreeAreaWord = 0x3E;
constexpr u32 kT105FreeAreaWord = 0x40;

class TundroModuleSweep : public TundroBoundsSweep {
  protected:
    void StartModules(const ModuleBoard& board) {
        static const Board t104 = {
            "t104", "t104",
            "flash_id = 0x1F4501\nflash_bytes = 0x100000\nflash_size_code = 4\nflash_nvm_whole = true\n"};
        static const Board t105 = {"t105", "t105", "flash_bytes = 65536\n"};
        static const Board t106 = {"t106_x", "t106_x", "flash_bytes = 65536\n"};
        if (board.layout == 4) {
            Start(t104);
            for (const auto& [word, pointer] :
                 std::vector<std::pair<u32, u16>>{{0x0F, kT104Firmware},
                                                  {kT104FreeAreaWord, kT104FreeArea},
                                                  {0x04, kT104Phy},
                                                  {0x05, kT104OptionRom}}) {
                ASSERT_EQ(HwaWriteEeprom16(handle_, word, pointer), 0u);
            }
            ASSERT_EQ(HwaUpdateEepromChecksum(handle_), 0u);
            return;
        }
        const Board& chip = board.layout == 5 ? t105 : t106;
        Boot(chip.chip, chip.keys);
        LoadNvm(hwasim::xgbe::image::MakeFlash(board.layout == 5 ? tundroflash::T105Layout()
                                                                 : tundroflash::T106Layout()));
        ASSERT_EQ(Open(), 0u);
        Geometry(chip);
    }
    void Geometry(const Board& board) {
        board_ = &board;
        fourth_ = true;
        shadowRam_ = true;
        bankBytes_ = 0x4000;
        partBytes_ = u32(Model().flashMemory().size());
        u32 words = 0;
        ASSERT_EQ(HwaGetEepromSize(handle_, &words), 0u);
        eepromWords_ = words;
    }
    // What an update of `module` may change: both shadow-RAM banks, the free area the device's words
    // give now and, for a module written in place (the t104's option ROM and PHY firmware), its own place.
    Allowed UpdateMayChange(u32 module) {
        Allowed allowed;
        allowed.nvm.push_back({0, 2 * u64(bankBytes_)});
        allowed.eeprom.push_back({0, u64(eepromWords_) * 2});
        for (u32 place : {29u, module}) {
            u32 at = 0;
            u32 bytes = 0;
            if (HwaGetFlashModuleOffset(handle_, place, &at) == 0 &&
                HwaGetFlashModuleSize(handle_, place, &bytes) == 0) {
                allowed.nvm.push_back({at, u64(at) + bytes});
            }
        }
        return allowed;
    }
    std::vector<u32> Modules() {
        std::vector<u32> modules;
        for (u32 m = 0; m < 32; m++) {
            if (HwaIsFlashModuleSupported(handle_, m)) {
                modules.push_back(m);
            }
        }
        return modules;
    }
};

TEST_F(TundroModuleSweep, ModuleReadsAndUpdates) {
    for (const ModuleBoard& board : kModuleBoards) {
        StartModules(board);
        for (u32 module : Modules()) {
            u32 size = 0;
            if (HwaGetFlashModuleSize(handle_, module, &size) != 0 || size == 0) {
                continue;
            }
            const std::string name = "module " + std::to_string(module) + " ";
            for (const auto& [offset, count] : Places(size, 1)) {
                if (count > size + 1) {
                    continue; // the caller's buffer is that long: a read fills it
                }
                std::vector<u8> buffer(count + 1, 0xEE);
                kestrup_test::NvmFiles before = Snapshot();
                const HWA_STATUS status = HwaReadFlashModule(handle_, module, offset, buffer.data(), count);
                Check(name + "read " + Args(offset, count), status, count != 0 && offset < size, before, {});
                EXPECT_EQ(buffer[count], 0xEE) << board.name << " " << name << Args(offset, count);
            }
            for (u64 length : {u64(0), u64(1), u64(size) + 1, u64(0xFFFFFFFFu)}) {
                std::vector<u8> image(length <= size + 1 ? length + 1 : 1, 0x66);
                const Allowed allowed = UpdateMayChange(module);
                kestrup_test::NvmFiles before = Snapshot();
                const HWA_STATUS status = HwaUpdateFlashModule(handle_, module, image.data(), u32(length));
                Check(name + "update " + Hex(length), status, length != 0 && length <= size, before, allowed);
            }
        }
    }
}

// The free area's and the modules' pointer and size words are the device's: set to 0, all ones, another
// module's place, the banks, past the part or one unit too large, an update refuses before it erases.
TEST_F(TundroModuleSweep, DeviceWordsThatPlaceAnUpdateAnywhereButItsArea) {
    struct Case {
        int layout;
        u32 module;
        u32 word;
        u16 value;
        const char* what;
    };
    const Case cases[] = {
        {4, 20, kT104FreeAreaWord, 0x0000, "free area 0"},
        {4, 20, kT104FreeAreaWord, 0xFFFF, "free area all ones"},
        {4, 20, kT104FreeAreaWord, kT104Firmware, "free area on the firmware"},
        {4, 20, kT104FreeAreaWord, 0x8000, "free area in the banks"},
        {4, 20, kT104FreeAreaWord, 0x8001, "free area over the second bank's end"},
        {4, 20, kT104FreeAreaWord, 0x8011, "free area a unit into the firmware"},
        {4, 20, kT104FreeAreaWord, 0x80E0, "free area past the part"},
        {4, 9, 0x04, 0x0000, "PHY firmware 0"},
        {4, 9, 0x04, kT104Firmware, "PHY firmware on the firmware"},
        {4, 9, 0x04, 0x8100, "PHY firmware past the part"},
        {4, 7, 0x05, 0x8000, "option ROM in the banks"},
        {4, 7, 0x05, kT104FreeArea, "option ROM on the free area"},
        {5, 9, kT105FreeAreaWord, 0x0000, "free area 0"},
        {5, 9, kT105FreeAreaWord, 0x8004, "free area in the second bank"},
        {5, 9, kT105FreeAreaWord, 0x8008, "free area on the firmware"},
        {5, 9, kT105FreeAreaWord, 0x800A, "free area on module 9 itself"},
        {5, 9, kT105FreeAreaWord, 0x8010, "free area past the part"},
        {5, 20, HWA_T105_FPA_SIZE_WORD, 2, "free area one unit too large"},
        {5, 20, HWA_T105_FPA_SIZE_WORD, 0, "free area size 0"},
        {5, 20, HWA_T105_FPA_SIZE_WORD, 0xFFFF, "free area size all ones"},
        {5, 20, HWA_T105_FPA_SIZE_WORD, 0x7FFF, "free area of the largest size"},
        {6, 20, kT105FreeAreaWord, 0x8008, "free area on the firmware"},
        {6, 20, HWA_T105_FPA_SIZE_WORD, 3, "free area one unit too large"},
    };
    const std::vector<u8> data(0x100, 0x77);
    for (const Case& c : cases) {
        StartModules(kModuleBoards[c.layout - 4]);
        ASSERT_EQ(HwaWriteEeprom16(handle_, c.word, c.value), 0u);
        kestrup_test::NvmFiles before = Snapshot();
        const HWA_STATUS status =
            HwaUpdateFlashModule(handle_, c.module, const_cast<u8*>(data.data()), u32(data.size()));
        // Nothing may change but the word the case set, which the shadow RAM already holds.
        Check(std::string(c.what) + ", module " + std::to_string(c.module), status, false, before, {});
    }
}

// A module update changes the pointer words it switches and the module's own version word; a checksum
// that did not hold before does not hold after. The fourth generation's firmware module too: its switch
// brings the new firmware's shadow RAM, and the device's words the update puts back carry the damage. What
// the update left in the shadow RAM is in the NVM too: a power-on loads the same words, still damaged.
TEST_F(TundroModuleSweep, ADamagedChecksumStaysDamagedAcrossModuleUpdates) {
    const std::pair<int, u32> cases[] = {{4, 20}, {4, 9}, {5, 9}, {5, 12}, {6, 7}, {5, 20}, {6, 20}};
    const std::vector<u8> data(0x800, 0x44);
    for (const auto& [layout, module] : cases) {
        SCOPED_TRACE(std::string(kModuleBoards[layout - 4].name) + " module " + std::to_string(module));
        StartModules(kModuleBoards[layout - 4]);
        // The damage is the NVM's: in both shadow-RAM banks of the flash, as a power-on loads them.
        for (std::size_t at : {std::size_t{0x60}, bankBytes_ + std::size_t{0x60}}) {
            Model().nvm().data()[at] ^= 0x01;
            Model().nvm().data()[at + 1] ^= 0x01;
        }
        Model().nvm().programmed();
        Model().loadShadow();
        ASSERT_NE(HwaVerifyEepromChecksum(handle_), 0u);
        ASSERT_EQ(HwaUpdateFlashModule(handle_, module, const_cast<u8*>(data.data()), u32(data.size())), 0u);
        EXPECT_NE(HwaVerifyEepromChecksum(handle_), 0u);
        const std::vector<u8> updated = Model().shadowImage();
        Model().loadShadow();
        EXPECT_TRUE(Model().shadowImage() == updated) << "the update's words are in the shadow RAM only";
        EXPECT_NE(HwaVerifyEepromChecksum(handle_), 0u) << "after a power-on";
    }
}

std::string BoardName(const testing::TestParamInfo<Board>& info) {
    std::string name = info.param.name;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Boards, TundroBoundsSweep, testing::ValuesIn(kBoards), BoardName);

} // namespace
} // namespace tundro_bounds_sweep_test
