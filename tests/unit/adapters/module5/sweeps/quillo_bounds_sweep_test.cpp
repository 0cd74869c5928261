// The public flash and shadow-RAM operations of each 40-gigabit board the tests build, driven at the edges
// of their ranges: the first and the last valid place, one past the part's end, the register field's
// maximum, places whose sum with the length wraps 32 bits, zero lengths and unaligned places. A row holds
// when the call fails with the flash untouched, or succeeds having changed exactly the bytes it names; a
// read past the flash answers an error, never bytes; an image read answers the flash's length.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../quillo_open_fixture.h"
#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "module5/quillo_blank_flash.h"
#include "module5/quillo_flash_layout.h"
#include "module5/quillo_flash_prog.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo.h"
#include "quillo_board.h"

// Named, so that its constants do not meet those of the other sources of a unity batch.
namespace quillo_bounds_sweep_test {
namespace {

using Bytes = std::vector<u8>;
constexpr u32 kSector = HWA_QUILLO_FLASH_SECTOR_BYTES;

struct Board {
    const char* name;
    const char* keys;
    u16 device;
    bool sizedByPart = true; // the size reported is the part's (not a window narrower than it)
};

const Board kBoards[] = {
    {"first generation, debug firmware, 4 MB", "debug_firmware = true\nflash_bytes = \"4M\"",
     QUILLO_DEV_ID_NVM_CONFIG_A},
    {"first generation, debug firmware, 2 MB part", "debug_firmware = true\nflash_bytes = \"2M\"",
     QUILLO_DEV_ID_NVM_CONFIG_A},
    {"first generation, firmware owns the flash, 8 MB behind a 4 MB window", "", QUILLO_DEV_ID_NVM_CONFIG_A,
     false},
    // A blank NVM: no firmware sizes the flash, the part's JEDEC id does.
    {"first generation, blank NVM, 2 MB part", "blank_flash = true\nflash_bytes = \"2M\"",
     QUILLO_DEV_ID_NVM_CONFIG_A},
    {"second generation, debug firmware, 2 MB", "debug_firmware = true\nflash_bytes = \"2M\"",
     QUILLO_DEV_ID_G2_QSFP},
};

// What a row expects: the bytes of the flash it may change ([from, to), empty for none) when it succeeds,
// and whether it must fail.
struct Outcome {
    HWA_STATUS status;
    u32 from = 0;
    u32 to = 0;
};

struct Row {
    std::string name;
    bool mustFail; // past the part, wrapping or empty: only a failure holds
    std::function<Outcome(HWA_ADAPTER_HANDLE)> call;
};

// One board a test, so that the sweep's boards spread over the program's shards.
class QuilloBoundsSweep : public quillotest::QuilloOpenAdapterTest,
                          public testing::WithParamInterface<Board> {
  protected:
    QuilloBoundsSweep() : QuilloOpenAdapterTest(HWA_DEBUG_ERRORS) {}
};

// The whole part as the model holds it.
Bytes Flash() {
    auto& model = dynamic_cast<hwasim::quillo::QuilloModel&>(
        *hwahost::sim::CurrentMachine().model(hwasim::Bdf{0, 3, 0, 0}));
    const auto flash = model.flash();
    return Bytes(flash.begin(), flash.end());
}

// A read of `width` bytes at `at`: on success its value must be the flash's bytes there.
template <class T, HWA_STATUS (*Read)(HWA_ADAPTER_HANDLE, u32, T*)>
Row ReadRow(const std::string& name, u32 at, bool mustFail) {
    return {name, mustFail, [at](HWA_ADAPTER_HANDLE h) {
                T value = 0;
                const HWA_STATUS status = Read(h, at, &value);
                if (status == HWA_SUCCESS) {
                    const Bytes flash = Flash();
                    T expected = 0;
                    for (u32 i = 0; i < sizeof(T); i++) {
                        expected |= (T)((T)flash.at((size_t)at + i) << (8 * i));
                    }
                    EXPECT_EQ(value, expected) << "the bytes the flash holds";
                }
                return Outcome{status};
            }};
}

// A write of `width` zero bytes at `at`, naming those bytes.
template <class T, HWA_STATUS (*Write)(HWA_ADAPTER_HANDLE, u32, T)>
Row WriteRow(const std::string& name, u32 at, bool mustFail) {
    return {name, mustFail, [at](HWA_ADAPTER_HANDLE h) {
                return Outcome{Write(h, at, 0), at, at + (u32)sizeof(T)};
            }};
}

std::vector<Row> FlashRows(u32 size) {
    const u32 wrap = 0xFFFFFFFFu;
    std::vector<Row> rows = {
        ReadRow<u8, HwaReadFlash8>("read8 at 0", 0, false),
        ReadRow<u8, HwaReadFlash8>("read8 at the last byte", size - 1, false),
        ReadRow<u8, HwaReadFlash8>("read8 one past the end", size, true),
        ReadRow<u8, HwaReadFlash8>("read8 at 0xFFFFFFFF", wrap, true),
        ReadRow<u16, HwaReadFlash16>("read16 at the last word", size - 2, false),
        ReadRow<u16, HwaReadFlash16>("read16 across the end", size - 1, true),
        ReadRow<u16, HwaReadFlash16>("read16 wrapping", wrap, true),
        ReadRow<u32, HwaReadFlash32>("read32 at the last dword", size - 4, false),
        ReadRow<u32, HwaReadFlash32>("read32 across the end", size - 2, true),
        ReadRow<u32, HwaReadFlash32>("read32 wrapping", wrap - 1, true),
        WriteRow<u8, HwaWriteFlash8>("write8 at the last byte", size - 1, false),
        WriteRow<u8, HwaWriteFlash8>("write8 one past the end", size, true),
        WriteRow<u8, HwaWriteFlash8>("write8 at 0xFFFFFFFF", wrap, true),
        WriteRow<u16, HwaWriteFlash16>("write16 across the end", size - 1, true),
        WriteRow<u32, HwaWriteFlash32>("write32 across the end", size - 2, true),
        WriteRow<u32, HwaWriteFlash32>("write32 wrapping", wrap - 1, true),
    };
    struct Region {
        const char* name;
        u32 offset;
        u32 length;
        bool mustFail;
    };
    const Region regions[] = {
        {"the last sector", size - kSector, kSector, false},
        {"zero bytes", 0, 0, true},
        {"one past the end", size, kSector, true},
        {"across the end", size - kSector, 2 * kSector, true},
        {"wrapping", 0xFFFFF000u, 2 * kSector, true},
        {"at the register field's end", (u32)(0x800 * kSector), kSector, size <= 0x800 * kSector},
    };
    for (const Region& r : regions) {
        rows.push_back(
            {std::string("erase region ") + r.name, r.mustFail, [r](HWA_ADAPTER_HANDLE h) {
                 return Outcome{HwaEraseFlashRegion(h, r.offset, r.length), r.offset, r.offset + r.length};
             }});
        rows.push_back({std::string("write region ") + r.name, r.mustFail, [r](HWA_ADAPTER_HANDLE h) {
                            Bytes data(r.length == 0 ? 1 : r.length, 0x5A);
                            return Outcome{HwaWriteFlashRegion(h, data.data(), r.length, r.offset, NULL),
                                           r.offset, r.offset + r.length};
                        }});
    }
    // Regions that start or end inside a sector. The last sector is filled first so that a sector erased
    // whole, or a sector's rest not written back, shows: an erase takes whole sectors, so a region that
    // does not cover them must be refused; a write keeps the rest of the sector it ends in.
    const u32 last = size - kSector;
    const Row refill = {"the last sector filled", false, [last](HWA_ADAPTER_HANDLE h) {
                            Bytes data(kSector, 0x5A);
                            return Outcome{HwaWriteFlashRegion(h, data.data(), kSector, last, NULL), last,
                                           last + kSector};
                        }};
    const Region unaligned[] = {
        {"starting one byte into the last sector", last + 1, kSector - 1, false},
        {"inside the last sector", last + 1, kSector - 2, false},
        {"ending half way into the last sector", last, kSector / 2, false},
        {"one sector and a byte before the end", last - 1, kSector + 1, false},
    };
    for (const Region& r : unaligned) {
        rows.push_back(refill);
        rows.push_back(
            {std::string("erase region ") + r.name, r.mustFail, [r](HWA_ADAPTER_HANDLE h) {
                 return Outcome{HwaEraseFlashRegion(h, r.offset, r.length), r.offset, r.offset + r.length};
             }});
        rows.push_back(refill);
        rows.push_back({std::string("write region ") + r.name, r.mustFail, [r](HWA_ADAPTER_HANDLE h) {
                            Bytes data(r.length, 0x3C);
                            return Outcome{HwaWriteFlashRegion(h, data.data(), r.length, r.offset, NULL),
                                           r.offset, r.offset + r.length};
                        }});
    }
    // The family's own sector erase and rewrite (its image and bank writers' pieces) at the part's edges.
    struct Sector {
        const char* name;
        u32 sector;
        bool mustFail;
    };
    const Sector sectors[] = {
        {"the last sector", size / kSector - 1, false},
        {"one past the end", size / kSector, true},
        {"past the register field", QUILLO_FLASH_ACCESS_SECTOR_MAX + 1, true},
        {"whose offset wraps", 0x100000u, true},
        {"0xFFFFFFFF", 0xFFFFFFFFu, true},
    };
    for (const Sector& c : sectors) {
        rows.push_back(refill);
        rows.push_back({std::string("sector erase of ") + c.name, c.mustFail, [c](HWA_ADAPTER_HANDLE h) {
                            const u32 at = c.sector * kSector;
                            return Outcome{_HwaQuilloSectorWriter(h)->EraseSector(h, c.sector), at,
                                           c.mustFail ? at : at + kSector};
                        }});
        if ((u64)c.sector * kSector > 0xFFFFFFFFu) {
            continue; // the rewrite takes a byte offset: the wrapping ones are the rows below
        }
        rows.push_back({std::string("sector rewrite of ") + c.name, c.mustFail, [c](HWA_ADAPTER_HANDLE h) {
                            const Bytes data(kSector, 0x3C);
                            const u32 at = c.sector * kSector;
                            return Outcome{_HwaQuilloRewriteFlash(h, _HwaQuilloSectorWriter(h), at,
                                                                  data.data(), kSector, 0),
                                           at, c.mustFail ? at : at + kSector};
                        }});
    }
    const Region rewrites[] = {
        {"unaligned", last + 1, kSector, true},
        {"of part of a sector", last, kSector / 2, true},
        {"across the end", last, 2 * kSector, true},
        {"wrapping", 0xFFFFF000u, 2 * kSector, true},
    };
    for (const Region& r : rewrites) {
        rows.push_back({std::string("sector rewrite ") + r.name, r.mustFail, [r](HWA_ADAPTER_HANDLE h) {
                            const Bytes data(2 * kSector, 0x3C);
                            return Outcome{_HwaQuilloRewriteFlash(h, _HwaQuilloSectorWriter(h), r.offset,
                                                                  data.data(), r.length, 0)};
                        }});
    }
    // An image read answers the flash's length, whatever room it is given: too little, or more than the
    // part (every board's flash is smaller than 8 MB; one whole read per board keeps the sweep short).
    for (const u32 room : {size - 1, 0x800000u}) {
        rows.push_back({"image read with room for " + std::to_string(room), room < size,
                        [room, size](HWA_ADAPTER_HANDLE h) {
                            Bytes image(room, 0xEE);
                            u32 length = room;
                            const HWA_STATUS status = HwaReadFlashImage(h, image.data(), &length, NULL);
                            EXPECT_EQ(length, size) << "the flash's length";
                            if (status == HWA_SUCCESS) {
                                const Bytes flash = Flash();
                                EXPECT_TRUE(std::equal(image.begin(), image.begin() + size, flash.begin()));
                            }
                            return Outcome{status};
                        }});
    }
    // Whole-image writes that cannot fit are refused before the first erase.
    for (const u32 length : {0u, size + 1, 0xFFFFFFFFu}) {
        rows.push_back({"image write of " + std::to_string(length) + " bytes", true,
                        [length, size](HWA_ADAPTER_HANDLE h) {
                            Bytes image(length <= size + 1 ? length + 1 : kSector, 0x5A);
                            return Outcome{HwaWriteFlashImage(h, image.data(), length, NULL)};
                        }});
    }
    return rows;
}

// The shadow RAM's module read and update: a module read past the module answers no bytes; an update
// longer than the module, or of nothing, changes nothing.
std::vector<Row> ModuleRows(HWA_ADAPTER_HANDLE handle) {
    u32 module = 0; // the shadow RAM
    if (!HwaIsFlashModuleSupported(handle, module) ||
        HwaGetFlashModuleSize(handle, module, &module) != HWA_SUCCESS) {
        return {};
    }
    const u32 size = module;
    auto read = [](u32 offset, u32 length) {
        return [offset, length](HWA_ADAPTER_HANDLE h) {
            Bytes buffer(length == 0 ? 1 : length, 0xEE);
            const HWA_STATUS status = HwaReadFlashModule(h, 0, offset, buffer.data(), length);
            if (status != HWA_SUCCESS) {
                EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](u8 b) {
                    return b == 0xEE || b == 0xFF;
                })) << "no module bytes from a failed read";
            }
            return Outcome{status};
        };
    };
    auto update = [](u32 length) {
        return [length](HWA_ADAPTER_HANDLE h) {
            Bytes image(length == 0 ? 1 : length, 0x5A);
            return Outcome{HwaUpdateFlashModule(h, 0, image.data(), length)};
        };
    };
    return {
        {"module read of its last word", false, read(size - 2, 2)},
        {"module read one past its end", true, read(size, 2)},
        {"module read across its end", true, read(size - 2, 4)},
        {"module read wrapping", true, read(0xFFFFFFFEu, 4)},
        {"module read of zero bytes", true, read(0, 0)},
        {"module update of zero bytes", true, update(0)},
        {"module update longer than the module", true, update(size + 2)},
    };
}

std::vector<Row> ShadowRamRows(u32 words) {
    auto read = [](u32 first, u32 count) {
        return [first, count](HWA_ADAPTER_HANDLE h) {
            std::vector<u16> buffer(count == 0 ? 1 : count);
            return Outcome{count == 1 ? HwaReadEeprom16(h, first, buffer.data())
                                      : HwaReadEepromBuffer16(h, first, count, buffer.data())};
        };
    };
    // Writes outside the shadow RAM only: a write inside it rewrites a bank, checked by its own tests.
    auto write = [](u32 first, u32 count) {
        return [first, count](HWA_ADAPTER_HANDLE h) {
            std::vector<u16> buffer(count == 0 ? 1 : count, 0x1234);
            return Outcome{count == 1 ? HwaWriteEeprom16(h, first, 0x1234)
                                      : HwaWriteEepromBuffer16(h, first, count, buffer.data())};
        };
    };
    return {
        {"SR word read at the last word", false, read(words - 1, 1)},
        {"SR word read one past the end", true, read(words, 1)},
        {"SR buffer read of zero words", true, read(0, 0)},
        {"SR buffer read across the end", true, read(words - 1, 2)},
        {"SR buffer read wrapping", true, read(0xFFFFFFFFu, 2)},
        {"SR word write one past the end", true, write(words, 1)},
        {"SR buffer write across the end", true, write(words - 1, 2)},
        {"SR buffer write wrapping", true, write(0xFFFFFFFFu, 2)},
        {"SR buffer write of zero words", true, write(0, 0)},
        // The checksum update rewrites the shadow RAM's bank: whatever it changes, the SR then verifies.
        {"SR checksum update", false,
         [](HWA_ADAPTER_HANDLE h) {
             const HWA_STATUS status = HwaUpdateEepromChecksum(h);
             if (status == HWA_SUCCESS) {
                 EXPECT_EQ(HwaVerifyEepromChecksum(h), HWA_SUCCESS);
             }
             return Outcome{status, 0, 0xFFFFFFFFu};
         }},
    };
}

TEST_P(QuilloBoundsSweep, EveryRowFailsUntouchedOrChangesWhatItNames) {
    {
        const Board& board = GetParam();
        SCOPED_TRACE(board.name);
        ASSERT_NO_FATAL_FAILURE(Open(board.keys, std::nullopt, board.device));
        u32 size = 0;
        ASSERT_EQ(HwaGetFlashSize(handle_, &size), HWA_SUCCESS);
        ASSERT_LE(size, Model().flash().size()) << "never more flash reported than the part holds";
        if (board.sizedByPart) {
            EXPECT_EQ(size, Model().flash().size()) << "the part's size";
        }
        u32 words = 0;
        ASSERT_EQ(HwaGetEepromSize(handle_, &words), HWA_SUCCESS);
        std::vector<Row> rows = FlashRows(size);
        for (Row& row : ShadowRamRows(words)) {
            rows.push_back(std::move(row));
        }
        for (Row& row : ModuleRows(handle_)) {
            rows.push_back(std::move(row));
        }
        // Last, for it takes the board's image with it: the whole-part erase leaves every byte erased.
        rows.push_back({"whole-image erase", false, [size](HWA_ADAPTER_HANDLE h) {
                            const HWA_STATUS status = HwaEraseFlashImage(h);
                            if (status == HWA_SUCCESS) {
                                const Bytes flash = Flash();
                                EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + size,
                                                        [](u8 b) { return b == 0xFF; }))
                                    << "the part erased";
                            }
                            return Outcome{status, 0, size};
                        }});
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const Bytes before = Flash();
            const Outcome out = row.call(handle_);
            HwaDelayMilliseconds(3000); // an erase started by mistake has ended
            const Bytes after = Flash();
            if (row.mustFail) {
                EXPECT_NE(out.status, HWA_SUCCESS);
            }
            if (out.status != HWA_SUCCESS || out.from == out.to) {
                EXPECT_TRUE(before == after) << "nothing changed (status 0x" << std::hex << out.status << ")";
                continue;
            }
            for (size_t i = 0; i < before.size(); i++) {
                if ((i < out.from || i >= out.to) && before[i] != after[i]) {
                    ADD_FAILURE() << "byte 0x" << std::hex << i << " changed outside the named range";
                    break;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, QuilloBoundsSweep, testing::ValuesIn(kBoards));

// Module reads and updates go where the device's pointer words say. A module whose word is 0 or erased,
// points into the shadow RAM's banks, past the flash, so near its end that the module runs past it, out of
// the module's own area (into another module's), into a module its area also holds, or whose area has no
// place, is refused before anything is read or erased; one inside its area changes nothing outside its place.
class QuilloModulePointerSweep : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloModulePointerSweep() : QuilloOpenAdapterTest(HWA_DEBUG_ERRORS) {}
};

TEST_F(QuilloModulePointerSweep, ModulesGoOnlyWhereTheirAreaIs) {
    constexpr u32 kPart = 0x400000;
    constexpr u32 kArea = 0x300000;   // the small modules' area (FPA 30), four units
    constexpr u32 kModule = 0x2000;   // module 3's size, and module 5's
    constexpr u32 kEmpArea = 0x100000; // the firmware modules' area (FPA 29)
    auto pointer = [](u32 at) { return (u16)(QUILLO_MODULE_POINTER_4K | at / QUILLO_MODULE_POINTER_UNIT); };
    const u16 kAreaWord = pointer(kArea);
    const u16 kSecondHalf = pointer(kArea + kModule);
    struct Case {
        const char* name;
        u16 module3;   // word 0x09
        u16 areaUnits; // word 0x47
        bool fits;
        u16 area;      // word 0x46
        u16 module5;   // word 0x0E: the area's other module
    };
    const Case cases[] = {
        {"where the board has it", kAreaWord, 4, true, kAreaWord, kSecondHalf},
        {"at the last place of its area", pointer(kArea + 0x4000 - kModule), 4, true, kAreaWord, kAreaWord},
        {"alone in its area", kAreaWord, 4, true, kAreaWord, 0xFFFF},
        {"at 0", 0x0000, 4, false, kAreaWord, kSecondHalf},
        {"erased", 0xFFFF, 4, false, kAreaWord, kSecondHalf},
        {"erased, in units", 0x7FFF, 4, false, kAreaWord, kSecondHalf},
        {"a word of the shadow RAM", 0x0100, 4, false, kAreaWord, kSecondHalf},
        {"into the second bank", pointer(QUILLO_NVM_BANK1_OFFSET), 4, false, kAreaWord, kSecondHalf},
        {"into the firmware modules' area", pointer(kEmpArea), 4, false, kAreaWord, kSecondHalf},
        {"one unit past its area", pointer(kArea + 0x4000 - kModule + 0x1000), 4, false, kAreaWord, kAreaWord},
        {"past the flash", pointer(kPart), 4, false, kAreaWord, kSecondHalf},
        {"running past the flash's end", pointer(kPart - 0x1000), 0x100, false, kAreaWord, kSecondHalf},
        {"in an area that runs past the flash", kAreaWord, 0x101, false, kAreaWord, kSecondHalf},
        {"its area's word erased", kAreaWord, 4, false, 0xFFFF, kSecondHalf},
        {"its area's word at 0", kAreaWord, 4, false, 0x0000, kSecondHalf},
        {"into the other module of its area", pointer(kArea + 0x1000), 4, false, kAreaWord, kSecondHalf},
        {"onto the other module's place", kSecondHalf, 4, false, kAreaWord, kSecondHalf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> image = kestrup_test::QuilloFlashWith({{0x09, c.module3},
                                                               {0x0E, c.module5},
                                                               {0x40, pointer(kEmpArea)},
                                                               {0x41, 0x122},
                                                               {0x46, c.area},
                                                               {0x47, c.areaUnits}},
                                                              2048, kPart);
        // A module update is not a whole image: a checksum that did not verify before it still does not.
        image[HWA_QUILLO_BANK_CHECKSUM_BYTE] ^= 0x5A;
        ASSERT_NO_FATAL_FAILURE(Open("debug_firmware = true\nflash_bytes = \"4M\"\nsr_words = 2048", image));
        ASSERT_NE(HwaVerifyEepromChecksum(handle_), HWA_SUCCESS);
        ASSERT_TRUE(HwaIsFlashModuleSupported(handle_, 3));
        ASSERT_TRUE(HwaIsFlashModuleSupported(handle_, 5));
        const Bytes before = Flash();
        Bytes read(kModule, 0xEE);
        const HWA_STATUS readStatus = HwaReadFlashModule(handle_, 3, 0, read.data(), kModule);
        const Bytes data(kModule, 0x3C);
        const HWA_STATUS status = HwaUpdateFlashModule(handle_, 3, (u8*)data.data(), kModule);
        HwaDelayMilliseconds(3000);
        const Bytes after = Flash();
        if (!c.fits) {
            EXPECT_NE(readStatus, HWA_SUCCESS) << "bytes that are not the module's read as the module's";
            EXPECT_NE(status, HWA_SUCCESS);
            EXPECT_TRUE(after == before) << "the flash changed";
            continue;
        }
        ASSERT_EQ(readStatus, HWA_SUCCESS);
        ASSERT_EQ(status, HWA_SUCCESS);
        EXPECT_NE(HwaVerifyEepromChecksum(handle_), HWA_SUCCESS) << "a checksum vouched for by a module update";
        const u32 place = (u32)(c.module3 & QUILLO_MODULE_POINTER_VALUE) * QUILLO_MODULE_POINTER_UNIT;
        EXPECT_TRUE(std::equal(read.begin(), read.end(), before.begin() + place)) << "the module's bytes";
        EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin() + place)) << "the module written";
        for (size_t i = 0; i < after.size(); i++) {
            // Past the banks: the firmware records the update in the shadow RAM it commits.
            if (i >= 2 * QUILLO_NVM_BANK_BYTES && (i < place || i >= place + kModule) && before[i] != after[i]) {
                ADD_FAILURE() << "byte 0x" << std::hex << i << " changed outside the module";
                break;
            }
        }
    }
}

} // namespace
} // namespace quillo_bounds_sweep_test
