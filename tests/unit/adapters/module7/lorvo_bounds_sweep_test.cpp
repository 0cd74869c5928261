// The flash and NVM operations of the 100-gigabit family at the edges of their arguments, on the family
// test board with its flash on the window and with it protected (reads through the firmware): each call
// either fails with nothing changed (the flash, the shadow RAM and the caller's buffer as they were) or
// succeeds having read or changed exactly what it names.
#include "lorvo_fixture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device_api2.h"
#include "module7/lorvo_flash.h"
#include "module7/lorvo_spi.h"
#include "module7/lorvo_update.h"

namespace lorvotest {
namespace {

constexpr u8 kUntouched = 0xA5;
constexpr u16 kWritten = 0x5A3C;

// One call of a sweep: the bytes a read hands back go into `out` (sized by the row), and `expect` says
// what the call must do. A write names the shadow-RAM words it may change.
struct Sweep {
    std::string name;
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE, std::vector<u8>& out)> run;
    enum Expect { Fails, Reads, Writes } expect;
    // Reads: where the bytes come from (a flash or shadow-RAM byte offset) and how many; Writes: the
    // shadow-RAM word changed.
    u32 from = 0;
    u32 bytes = 0;
    bool fromShadowRam = false;
};

class LorvoBoundsSweep : public LorvoTest {
  protected:
    void ToolOpen(bool exposed) {
        Boot(exposed ? "" : "flash_exposed = false");
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        ASSERT_EQ(HwaGetFlashSize(handle_, &flashBytes_), HWA_SUCCESS);
        ASSERT_EQ(HwaGetEepromSize(handle_, &srWords_), HWA_SUCCESS);
        ASSERT_EQ(HwaGetFlashModuleSize(handle_, LORVO_NVM_MODULE_SR, &srModuleBytes_), HWA_SUCCESS);
        ASSERT_EQ(flashBytes_, Model().flash().size());
        ASSERT_NE(srWords_, 0u);
    }

    std::vector<u8> ShadowRamBytes() const {
        const std::vector<u16>& sr = Model().shadowRam();
        std::vector<u8> bytes(sr.size() * 2);
        for (std::size_t i = 0; i < sr.size(); i++) {
            bytes[2 * i] = static_cast<u8>(sr[i]);
            bytes[2 * i + 1] = static_cast<u8>(sr[i] >> 8);
        }
        return bytes;
    }

    void Run(const Sweep& row) {
        SCOPED_TRACE(row.name);
        const std::span<u8> flashSpan = Model().flash();
        const std::vector<u8> flash(flashSpan.begin(), flashSpan.end());
        const std::vector<u8> sr = ShadowRamBytes();
        std::vector<u8> out(row.expect == Sweep::Reads ? row.bytes + 64 : 64, kUntouched);
        const HWA_STATUS status = row.run(handle_, out);
        const std::span<u8> after = Model().flash();
        EXPECT_TRUE(std::equal(flash.begin(), flash.end(), after.begin(), after.end()))
            << "the flash changed";
        const std::vector<u8> srAfter = ShadowRamBytes();
        switch (row.expect) {
        case Sweep::Fails:
            EXPECT_NE(status, HWA_SUCCESS);
            EXPECT_EQ(sr, srAfter) << "the shadow RAM changed";
            for (u8 b : out) {
                ASSERT_EQ(b, kUntouched) << "bytes handed back by a failed call";
            }
            break;
        case Sweep::Reads: {
            ASSERT_EQ(status, HWA_SUCCESS);
            EXPECT_EQ(sr, srAfter);
            const std::vector<u8>& source = row.fromShadowRam ? sr : flash;
            ASSERT_LE(u64(row.from) + row.bytes, source.size());
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + row.bytes, source.begin() + row.from));
            for (u32 i = row.bytes; i < out.size(); i++) {
                ASSERT_EQ(out[i], kUntouched) << "a byte past the read";
            }
            break;
        }
        case Sweep::Writes: {
            ASSERT_EQ(status, HWA_SUCCESS);
            std::vector<u8> expected = sr;
            expected[2 * row.from] = static_cast<u8>(kWritten);
            expected[2 * row.from + 1] = static_cast<u8>(kWritten >> 8);
            EXPECT_EQ(srAfter, expected);
            break;
        }
        }
    }

    u32 flashBytes_ = 0;
    u32 srWords_ = 0;
    u32 srModuleBytes_ = 0;
};

// Reads of a word, a byte, two and four bytes, a run of words, a module's bytes and the whole flash.
std::vector<Sweep> ReadRows(u32 flashBytes, u32 srWords, u32 srModuleBytes, u32 bank) {
    auto word = [](u32 at, Sweep::Expect expect) {
        return Sweep{"ReadEeprom16 " + std::to_string(at),
                     [at](HWA_ADAPTER_HANDLE h, std::vector<u8>& out) {
                         u16 value = 0;
                         const HWA_STATUS s = HwaReadEeprom16(h, at, &value);
                         if (s == HWA_SUCCESS) {
                             out[0] = static_cast<u8>(value);
                             out[1] = static_cast<u8>(value >> 8);
                         }
                         return s;
                     },
                     expect,
                     2 * at,
                     2,
                     true};
    };
    auto words = [](u32 at, u32 count, Sweep::Expect expect) {
        return Sweep{"ReadEepromBuffer16 " + std::to_string(at) + " x" + std::to_string(count),
                     [at, count](HWA_ADAPTER_HANDLE h, std::vector<u8>& out) {
                         std::vector<u16> buffer(out.size() / 2 + 1, 0xA5A5);
                         const HWA_STATUS s = HwaReadEepromBuffer16(h, at, count, buffer.data());
                         std::memcpy(out.data(), buffer.data(), out.size());
                         return s;
                     },
                     expect,
                     2 * at,
                     2 * count,
                     true};
    };
    auto flash = [](u32 at, u32 width, Sweep::Expect expect) {
        return Sweep{"ReadFlash" + std::to_string(8 * width) + " " + std::to_string(at),
                     [at, width](HWA_ADAPTER_HANDLE h, std::vector<u8>& out) {
                         u32 value = 0xA5A5A5A5;
                         HWA_STATUS s = HWA_SUCCESS;
                         if (width == 1) {
                             u8 v = kUntouched;
                             s = HwaReadFlash8(h, at, &v);
                             value = v;
                         } else if (width == 2) {
                             u16 v = 0xA5A5;
                             s = HwaReadFlash16(h, at, &v);
                             value = v;
                         } else {
                             s = HwaReadFlash32(h, at, &value);
                         }
                         if (s == HWA_SUCCESS) {
                             std::memcpy(out.data(), &value, width);
                         } else if (value != 0xA5A5A5A5 && value != kUntouched && value != 0xA5A5) {
                             out[0] = 0; // a failed read that handed a value back
                         }
                         return s;
                     },
                     expect,
                     at,
                     width,
                     false};
    };
    auto module = [bank](u32 at, u32 length, Sweep::Expect expect) {
        return Sweep{"ReadFlashModule SR " + std::to_string(at) + " x" + std::to_string(length),
                     [at, length](HWA_ADAPTER_HANDLE h, std::vector<u8>& out) {
                         std::vector<u8> buffer(out.size(), kUntouched);
                         const HWA_STATUS s = HwaReadFlashModule(h, LORVO_NVM_MODULE_SR, at, buffer.data(),
                                                                 length > buffer.size() ? 0 : length);
                         out = buffer;
                         return s;
                     },
                     expect,
                     bank + at,
                     length,
                     false};
    };
    const auto F = Sweep::Fails;
    const auto R = Sweep::Reads;
    return {
        word(0, R),
        word(srWords - 1, R),
        word(srWords, F),
        word(0x7FFFFFFF, F),
        word(0xFFFFFFFF, F),
        words(0, 1, R),
        words(srWords - 1, 1, R),
        words(0x7FF, 2, R),
        words(srWords - 1, 2, F),
        words(srWords, 1, F),
        words(0, 0, F),
        words(0xFFFFFFFF, 2, F),
        words(2, 0x80000000, F),
        words(1, 0xFFFFFFFF, F),
        words(0x80000000, 1, F),
        flash(0, 1, R),
        flash(flashBytes - 1, 1, R),
        flash(flashBytes, 1, F),
        flash(0xFFFFFFFF, 1, F),
        flash(0, 2, R),
        flash(flashBytes - 2, 2, R),
        flash(flashBytes, 2, F),
        flash(flashBytes - 1, 2, F),
        flash(0xFFFFFFFE, 2, F),
        flash(0, 4, R),
        flash(flashBytes - 4, 4, R),
        flash(flashBytes - 2, 4, F),
        flash(flashBytes, 4, F),
        flash(0xFFFFFFFC, 4, F),
        module(0, 2, R),
        module(srModuleBytes - 2, 2, R),
        module(0xFFE, 4, R),
        module(srModuleBytes, 1, F),
        module(srModuleBytes - 1, 2, F),
        module(1, 0xFFFFFFFF, F),
        module(0xFFFFFFFF, 2, F),
        module(0, 0, F),
    };
}

TEST_F(LorvoBoundsSweep, ReadsAnswerThePartsBytesOrNothing) {
    for (const bool exposed : {true, false}) {
        SCOPED_TRACE(exposed ? "flash on the window" : "flash protected");
        ToolOpen(exposed);
        u32 bank = 0;
        ASSERT_EQ(HwaGetFlashModuleOffset(handle_, LORVO_NVM_MODULE_SR, &bank), HWA_SUCCESS);
        for (const Sweep& row : ReadRows(flashBytes_, srWords_, srModuleBytes_, bank)) {
            Run(row);
        }
    }
}

// A word write changes that word of the shadow RAM and nothing else; a word past the shadow RAM, or an
// offset whose byte offset wraps 32 bits, changes nothing.
TEST_F(LorvoBoundsSweep, WordWritesChangeTheirWordOrNothing) {
    ToolOpen(true);
    auto write = [](u32 at, Sweep::Expect expect) {
        return Sweep{
            "WriteEeprom16 " + std::to_string(at),
            [at](HWA_ADAPTER_HANDLE h, std::vector<u8>&) { return HwaWriteEeprom16(h, at, kWritten); },
            expect, at};
    };
    const auto F = Sweep::Fails;
    const auto W = Sweep::Writes;
    for (const Sweep& row : {write(0x300, W), write(srWords_ - 1, W), write(srWords_, F),
                             write(0x7FFFFFFF, F), write(0x80000300, F), write(0xFFFFFFFF, F)}) {
        Run(row);
    }
}

// The whole-flash read fills the part's bytes and answers the part's length, whatever room it was given;
// room for less than the part is refused with the part's length and nothing read.
TEST_F(LorvoBoundsSweep, ImageReadAnswersThePartsLength) {
    for (const bool exposed : {true, false}) {
        SCOPED_TRACE(exposed ? "flash on the window" : "flash protected");
        ToolOpen(exposed);
        // Every dword is a read of its own: a part of 4 KB keeps the sweep short.
        flashBytes_ = Adapter()->FlashInfo.FlashSize = 4096;
        const std::span<u8> part = Model().flash().first(flashBytes_);
        struct Row {
            u32 room;
            HWA_STATUS status;
        };
        const Row rows[] = {{flashBytes_, HWA_SUCCESS},
                            {flashBytes_ + 4096, HWA_SUCCESS},
                            {0xFFFFFFFF, HWA_SUCCESS},
                            {flashBytes_ - 1, HWA_NOT_ENOUGH_SPACE},
                            {0, HWA_NOT_ENOUGH_SPACE}};
        for (const Row& row : rows) {
            SCOPED_TRACE(row.room);
            std::vector<u8> buffer(flashBytes_ + 4096, kUntouched);
            u32 length = row.room;
            EXPECT_EQ(HwaReadFlashImage(handle_, buffer.data(), &length, nullptr), row.status);
            EXPECT_EQ(length, flashBytes_);
            if (row.status == HWA_SUCCESS) {
                EXPECT_TRUE(std::equal(part.begin(), part.end(), buffer.begin()));
            }
            const u32 untouchedFrom = row.status == HWA_SUCCESS ? flashBytes_ : 0;
            EXPECT_TRUE(std::all_of(buffer.begin() + untouchedFrom, buffer.end(),
                                    [](u8 b) { return b == kUntouched; }));
        }
    }
}

// A module's pointer word is the device's: at 0 (over the banks), erased, in 4-KB units past the flash's
// end, or so near the end that the module's two copies run past it, it names no module; the module's
// place is refused rather than answered outside the flash, and nothing is read or changed. A pointer to
// where the board puts the module answers a place whose two copies lie inside the flash.
TEST_F(LorvoBoundsSweep, ModulePointerWordsNameOnlyPlacesInsideTheFlash) {
    ToolOpen(true);
    struct Module {
        u32 module;
        u32 pointerWord;
    };
    const Module modules[] = {{LORVO_NVM_MODULE_OROM, LORVO_SR_OROM_PTR},
                              {LORVO_NVM_MODULE_13, LORVO_SR_MOD13_PTR},
                              {LORVO_NVM_MODULE_14, LORVO_SR_MOD14_PTR}};
    for (const Module& m : modules) {
        SCOPED_TRACE(m.module);
        std::vector<u16>& sr = Model().shadowRam();
        const u16 board = sr[m.pointerWord];
        u32 size = 0;
        ASSERT_EQ(HwaGetFlashModuleSize(handle_, m.module, &size), HWA_SUCCESS);
        const u16 lastFit = static_cast<u16>(LORVO_NVM_PTR_4K_UNITS | ((flashBytes_ - 2 * size) / 4096));
        const std::pair<u16, bool> rows[] = {
            {board, true},
            {lastFit, true},
            {0x0000, false},
            {0xFFFF, false},
            {0x7FFF, false}, // words: 0xFFFE, over the banks
            {static_cast<u16>(lastFit + 1), false},
            {static_cast<u16>(LORVO_NVM_PTR_4K_UNITS | (flashBytes_ / 4096)), false},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.first);
            sr[m.pointerWord] = row.first;
            const std::span<u8> flashSpan = Model().flash();
            const std::vector<u8> flash(flashSpan.begin(), flashSpan.end());
            u32 offset = 0xA5A5A5A5;
            const HWA_STATUS status = HwaGetFlashModuleOffset(handle_, m.module, &offset);
            if (row.second) {
                ASSERT_EQ(status, HWA_SUCCESS);
                EXPECT_GE(offset, 2 * LORVO_NVM_BANK_SIZE);
                EXPECT_LE(u64(offset) + size, flashBytes_);
            } else {
                EXPECT_EQ(status, HWA_SHADOW_RAM_POINTERS_CORRUPTED);
                EXPECT_EQ(offset, 0xA5A5A5A5u);
            }
            const std::span<u8> after = Model().flash();
            EXPECT_TRUE(std::equal(flash.begin(), flash.end(), after.begin(), after.end()));
        }
        sr[m.pointerWord] = board;
    }
}

// A module update whose place or length does not fit its module, of the shadow RAM or of a module the
// family does not have, is refused before anything is erased: the flash and the shadow RAM stay as they
// were.
TEST_F(LorvoBoundsSweep, ModuleUpdatesThatDoNotFitChangeNothing) {
    ToolOpen(true);
    u32 size = 0;
    ASSERT_EQ(HwaGetFlashModuleSize(handle_, LORVO_NVM_MODULE_OROM, &size), HWA_SUCCESS);
    auto update = [](u32 module, u32 offset, u32 length) {
        return Sweep{"UpdateFlashModule " + std::to_string(module) + " at " + std::to_string(offset) + " x" +
                         std::to_string(length),
                     [=](HWA_ADAPTER_HANDLE h, std::vector<u8>&) {
                         std::vector<u8> data(length <= 0x1000000 ? length + 1 : 16, 0x3C);
                         return _HwaLorvoUpdateFlashModule(h, module, offset, data.data(), length);
                     },
                     Sweep::Fails};
    };
    for (const Sweep& row :
         {update(LORVO_NVM_MODULE_OROM, 0, size + 1), update(LORVO_NVM_MODULE_OROM, size, 1),
          update(LORVO_NVM_MODULE_OROM, size - 1, 2), update(LORVO_NVM_MODULE_OROM, 1, 0xFFFFFFFF),
          update(LORVO_NVM_MODULE_OROM, 0xFFFFFFFF, 2), update(LORVO_NVM_MODULE_OROM, 0, 0),
          update(LORVO_NVM_MODULE_SR, 0, 2), update(99, 0, 2)}) {
        Run(row);
    }
    std::vector<u8> image(16, 0x3C);
    Run({"HwaUpdateFlashModule x0",
         [&](HWA_ADAPTER_HANDLE h, std::vector<u8>&) {
             return HwaUpdateFlashModule(h, LORVO_NVM_MODULE_OROM, image.data(), 0);
         },
         Sweep::Fails});
}

// A write through the SPI controller (a blank flash, or a debug firmware): the call fails with the flash
// and the shadow RAM as they were, or succeeds having changed the flash only inside [from, to), where it
// holds `bytes` (when given) or, for an erase, 0xFF.
struct SpiRow {
    std::string name;
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> call;
    bool mustFail;
    u32 from = 0;
    u32 to = 0;
    std::vector<u8> bytes = {};
    bool anyInside = false; // what the range holds afterwards is the call's own business
};

// The firmware status of a board whose family installs no query of its own (no firmware runs).
HWA_STATUS FirmwareDown(HWA_ADAPTER_HANDLE, void* status) {
    *static_cast<u32*>(status) = 1;
    return HWA_SUCCESS;
}

struct SpiBoard {
    const char* keys;
    bool bankOnFlash; // the flash holds a shadow-RAM bank that loads
};

class LorvoSpiBoundsSweep : public LorvoBoundsSweep, public testing::WithParamInterface<SpiBoard> {
  protected:
    void SpiOpen() {
        Boot(GetParam().keys);
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        const u32 mode = HwaGetNvmProgrammingMode(handle_);
        ASSERT_TRUE(mode == HWA_LORVO_NVM_MODE_BLANK || mode == HWA_LORVO_NVM_MODE_DEBUG);
        if (Adapter()->Functions.GetFirmwareStatus == nullptr) {
            Adapter()->Functions.GetFirmwareStatus = FirmwareDown;
        }
        ASSERT_EQ(HwaGetFlashSize(handle_, &flashBytes_), HWA_SUCCESS);
        ASSERT_EQ(flashBytes_, Model().flash().size()) << "the part's size";
    }

    void RunSpi(const SpiRow& row) {
        SCOPED_TRACE(row.name);
        const std::span<u8> span = Model().flash();
        const std::vector<u8> before(span.begin(), span.end());
        const std::vector<u8> sr = ShadowRamBytes();
        const HWA_STATUS status = row.call(handle_);
        const std::span<u8> now = Model().flash();
        const std::vector<u8> after(now.begin(), now.end());
        // An update that needs a power cycle to run has succeeded.
        const bool succeeded = status == HWA_SUCCESS || status == HWA_POWER_CYCLE_NEEDED;
        if (row.mustFail) {
            EXPECT_FALSE(succeeded) << "0x" << std::hex << status;
        }
        if (!succeeded) {
            EXPECT_TRUE(before == after) << "the flash changed by a failed call (0x" << std::hex << status << ")";
            EXPECT_EQ(sr, ShadowRamBytes()) << "the shadow RAM changed by a failed call";
            return;
        }
        for (std::size_t i = 0; i < after.size(); i++) {
            if ((i < row.from || i >= row.to) && before[i] != after[i]) {
                ADD_FAILURE() << "byte 0x" << std::hex << i << " changed outside the named range";
                break;
            }
            if (i >= row.from && i < row.to && !row.anyInside) {
                const u8 expected = row.bytes.empty() ? 0xFF : row.bytes[i - row.from];
                if (after[i] != expected) {
                    ADD_FAILURE() << "byte 0x" << std::hex << i << " is not what the call wrote";
                    break;
                }
            }
        }
    }
};

// The controller's own transfers, sector erases and rewrites at the part's edges: past the part, or at an
// address whose sector number or byte offset wraps, nothing is sent to the part.
TEST_P(LorvoSpiBoundsSweep, ControllerTransfersAndSectorsStayOnThePart) {
    SpiOpen();
    const u32 size = flashBytes_;
    const u32 sectors = size / LORVO_NVM_SECTOR_BYTES;
    const u32 lastSector = size - LORVO_NVM_SECTOR_BYTES;
    const std::vector<u8> dwords(LORVO_SPI_MAX_BYTES, 0x3C);
    auto transfer = [&](const char* name, u32 at, u8 count, bool mustFail) {
        return SpiRow{std::string("transfer ") + name,
                      [at, count, &dwords](HWA_ADAPTER_HANDLE h) {
                          return _HwaLorvoSpiWriteFlash(h, at, dwords.data(), count);
                      },
                      mustFail, at, at + count, std::vector<u8>(count, 0x3C)};
    };
    auto erase = [&](const char* name, u32 sector, bool mustFail) {
        const u32 at = sector * LORVO_NVM_SECTOR_BYTES;
        return SpiRow{std::string("sector erase ") + name,
                      [sector](HWA_ADAPTER_HANDLE h) { return _HwaLorvoSpiEraseFlashSector(h, sector); },
                      mustFail, at, at + LORVO_NVM_SECTOR_BYTES};
    };
    const std::vector<u8> sector(LORVO_NVM_SECTOR_BYTES, 0x5A);
    auto rewrite = [&](const char* name, u32 number, bool mustFail) {
        const u32 at = number * LORVO_NVM_SECTOR_BYTES;
        return SpiRow{std::string("sector rewrite ") + name,
                      [number, &sector](HWA_ADAPTER_HANDLE h) {
                          return _HwaLorvoSpiWriteFlashSector(h, number, sector.data(), LORVO_NVM_SECTOR_BYTES);
                      },
                      mustFail, at, at + LORVO_NVM_SECTOR_BYTES, sector};
    };
    auto read = [&](const char* name, u32 at, u32 width, bool mustFail) {
        return SpiRow{std::string("read ") + name,
                      [at, width](HWA_ADAPTER_HANDLE h) {
                          u32 value = 0xA5A5A5A5;
                          HWA_STATUS status = HWA_SUCCESS;
                          if (width == 1) {
                              u8 v = 0xA5;
                              status = HwaReadFlash8(h, at, &v);
                              value = v;
                          } else if (width == 2) {
                              u16 v = 0xA5A5;
                              status = HwaReadFlash16(h, at, &v);
                              value = v;
                          } else {
                              status = HwaReadFlash32(h, at, &value);
                          }
                          if (status == HWA_SUCCESS) {
                              u32 expected = 0;
                              std::memcpy(&expected, Model().flash().data() + at, width);
                              EXPECT_EQ(value, expected) << "the part's bytes";
                          }
                          return status;
                      },
                      mustFail};
    };
    const SpiRow rows[] = {
        read("of the last byte", size - 1, 1, false),
        read("of the last word", size - 2, 2, false),
        read("of the last dword", size - 4, 4, false),
        read("one past the end", size, 1, true),
        read("of a word across the end", size - 1, 2, true),
        read("of a dword across the end", size - 2, 4, true),
        read("at the address space's end", 0xFFFFFFFFu, 1, true),
        read("of a dword wrapping", 0xFFFFFFFEu, 4, true),
        erase("of the last sector", sectors - 1, false),
        transfer("of the part's last dword", size - 4, 4, false),
        transfer("of the part's last line", size - LORVO_SPI_MAX_BYTES, LORVO_SPI_MAX_BYTES, false),
        transfer("one past the end", size, 4, true),
        transfer("a line past the end", size, LORVO_SPI_MAX_BYTES, true),
        transfer("at the last dword of the address space", 0xFFFFFFFCu, 4, true),
        transfer("across a line", lastSector + LORVO_SPI_LINE_BYTES - 4, 8, true),
        transfer("unaligned length", lastSector, 6, true),
        transfer("of nothing", lastSector, 0, true),
        erase("one past the end", sectors, true),
        erase("whose offset wraps", 0x100000u, true),
        erase("0xFFFFFFFF", 0xFFFFFFFFu, true),
        rewrite("of the last sector", sectors - 1, false),
        rewrite("one past the end", sectors, true),
        rewrite("whose offset wraps", 0x100000u, true),
        rewrite("0xFFFFFFFF", 0xFFFFFFFFu, true),
        {"sector rewrite from too short a buffer",
         [&](HWA_ADAPTER_HANDLE h) {
             return _HwaLorvoSpiWriteFlashSector(h, sectors - 1, sector.data(), LORVO_NVM_SECTOR_BYTES - 1);
         },
         true},
    };
    for (const SpiRow& row : rows) {
        RunSpi(row);
    }
}

// Whole images through the controller and the shared image write: nothing, one byte more than the part, a
// length that wraps or is not a whole number of transfers. A write that fits changes nothing past the
// image's end but what the writer erases whole; one that does not is refused before the first erase.
TEST_P(LorvoSpiBoundsSweep, ImageWritesFitThePartOrChangeNothing) {
    SpiOpen();
    const u32 size = flashBytes_;
    std::vector<u8> image(size + 64, 0xFF);
    const std::span<u8> part = Model().flash();
    std::copy(part.begin(), part.end(), image.begin());
    struct Length {
        const char* name;
        u32 length;
        bool mustFail;
    };
    const Length lengths[] = {
        {"of nothing", 0, true},
        {"one byte more than the part", size + 1, true},
        {"a transfer more than the part", size + LORVO_SPI_MAX_BYTES, true},
        {"that wraps", 0xFFFFFFFFu, true},
        {"that wraps with the part's length", 0xFFFFFFFFu - size + 2, true},
    };
    for (const Length& l : lengths) {
        RunSpi({std::string("controller image write ") + l.name,
                [&](HWA_ADAPTER_HANDLE h) { return HwaWriteFlashImage(h, image.data(), l.length, nullptr); },
                l.mustFail});
        RunSpi({std::string("shared image write ") + l.name,
                [&](HWA_ADAPTER_HANDLE h) {
                    return HwaWriteSharedFlashImageEx(h, image.data(), l.length, 0, nullptr);
                },
                l.mustFail});
    }
    // The shared image write of the board's own image, whole and a byte short, from buffers of exactly that
    // length: whatever it writes stays on the part (a blank flash has no modules to update: refused).
    for (const u32 length : {size, size - 1}) {
        SCOPED_TRACE(length);
        std::vector<u8> exact(image.begin(), image.begin() + length);
        exact.shrink_to_fit();
        RunSpi({"shared image write of the board's image",
                [&](HWA_ADAPTER_HANDLE h) { return HwaWriteSharedFlashImageEx(h, exact.data(), length, 0, nullptr); },
                !GetParam().bankOnFlash, 0, size, {}, true});
    }
    // An image of an odd length in a buffer of exactly that length: the writer reads none of it past its
    // end (the sanitizer sees to that) and writes the flash with the image's bytes. An image too short to
    // hold a bank is refused over a flash whose bank loads: the board would be left with none.
    for (const u32 length : {size - 1, u32{0x1001}}) {
        SCOPED_TRACE(length);
        std::vector<u8> exact(image.begin(), image.begin() + length);
        exact.shrink_to_fit();
        std::vector<u8> written(size, 0xFF);
        std::copy(exact.begin(), exact.end(), written.begin());
        RunSpi({"controller image write of an odd length",
                [&](HWA_ADAPTER_HANDLE h) {
                    return HwaWriteFlashImageEx(h, exact.data(), length, HWA_LORVO_SPI_IMAGE_NO_MAC_CARRY,
                                                nullptr);
                },
                length < LORVO_IMAGE_MIN_BYTES && GetParam().bankOnFlash, 0, size, written});
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, LorvoSpiBoundsSweep,
                         testing::Values(SpiBoard{"blank_flash = true", false},
                                         SpiBoard{"blank_flash = true\nflash_exposed = false", false},
                                         SpiBoard{"debug_firmware = true", true}));

} // namespace
} // namespace lorvotest
