// The first-generation flash programmed through the registers against the simulated controller: sector
// erase, read and rewrite, the whole-flash erase with its 400 s limit, and the whole-image write with its
// flags (MAC addresses kept and checksum made good only over a flash that held an image).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_flash.h"
#include "module5/quillo_flash_layout.h"
#include "module5/quillo_flash_prog.h"
#include "module5/quillo_i.h"
#include "module5/quillo_mac_addr.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "quillo_mac_fixture.h"
#include "quillo_open_fixture.h"

namespace quillo_flash_prog_test {
namespace {

using Bytes = std::vector<u8>;
constexpr u32 kSector = HWA_QUILLO_FLASH_SECTOR_BYTES;
constexpr u32 kImageBytes = 0x20000;
constexpr u32 kChecksumByte = 0x7E;

class QuilloFlashProg : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloFlashProg() : QuilloOpenAdapterTest(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS) {}

    static u64 NowMs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000000; }
    static Bytes FlashAt(u32 offset, u32 length) {
        const auto flash = Model().flash();
        return Bytes(flash.begin() + offset, flash.begin() + offset + length);
    }
    // The board's own image, cut to the two banks a whole-image write takes at least.
    static Bytes ImageWith(const std::map<u32, u16>& words) {
        Bytes image = kestrup_test::QuilloFlashWith(words);
        image.resize(kImageBytes);
        return image;
    }
    // Whether bank 0's shadow RAM (the whole 64 KB bank) carries a checksum that makes it good.
    static bool BankChecksumGood() {
        const Bytes bank = FlashAt(0, QUILLO_NVM_BANK_BYTES);
        std::vector<std::uint16_t> sr(bank.size() / 2);
        for (size_t i = 0; i < sr.size(); i++) {
            sr[i] = (u16)(bank[2 * i] | bank[2 * i + 1] << 8);
        }
        return hwasim::quillo::QuilloModel::ChecksumOf(sr) == sr[kChecksumByte / 2];
    }
};

// A sector erase clears its 4096 bytes and nothing around them, and takes the part's erase time; the
// rewrite puts back what the buffer holds and reads back through the sector reader.
TEST_F(QuilloFlashProg, SectorEraseReadAndRewrite) {
    ASSERT_NO_FATAL_FAILURE(Open("debug_firmware = true\nflash_sector_erase_us = 45000"));
    const Bytes before = FlashAt(0, 2 * kSector);
    const Bytes first(before.begin(), before.begin() + kSector);
    ASSERT_NE(first, Bytes(kSector, 0xFF)) << "the board's SR starts in sector 0";

    const u64 start = NowMs();
    ASSERT_EQ(_HwaQuilloEraseFlashSector(handle_, 0), HWA_SUCCESS);
    EXPECT_GE(NowMs() - start, 45u);
    EXPECT_EQ(FlashAt(0, kSector), Bytes(kSector, 0xFF));
    EXPECT_EQ(FlashAt(kSector, kSector), Bytes(before.begin() + kSector, before.end()));

    Bytes sector = first;
    sector[5] = 0x5A;
    ASSERT_EQ(_HwaQuilloWriteFlashSector(handle_, 0, sector.data(), kSector), HWA_SUCCESS);
    EXPECT_EQ(FlashAt(0, kSector), sector);
    Bytes read(kSector, 0);
    u32 size = kSector;
    ASSERT_EQ(_HwaQuilloReadFlashSector(handle_, 0, read.data(), &size), HWA_SUCCESS);
    EXPECT_EQ(read, sector);

    // The readers' and writers' refusals, with the flash untouched.
    size = kSector - 1;
    EXPECT_EQ(_HwaQuilloReadFlashSector(handle_, 0, read.data(), &size), HWA_FLASH_READ_FAILED);
    EXPECT_EQ(size, kSector);
    EXPECT_EQ(_HwaQuilloReadFlashSector(handle_, 0, NULL, &size), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloWriteFlashSector(handle_, 0, sector.data(), kSector - 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(FlashAt(0, kSector), sector);
    // A sector number beyond the register's 11 bits would spill into its whole-flash erase bit.
    EXPECT_EQ(_HwaQuilloEraseFlashSector(handle_, 0x2000), HWA_PARAMETER_INVALID);
    HwaDelayMilliseconds(30000);
    EXPECT_EQ(FlashAt(0, kSector), sector);
    EXPECT_EQ(FlashAt(kSector, kSector), Bytes(before.begin() + kSector, before.end()));
}

// The sector operations stay on the part: the last sector is rewritten with nothing else changed; past the
// part, at the register field's end and at numbers whose byte offset wraps 32 bits, every one is refused
// with the flash untouched, also once a started erase would have ended.
TEST_F(QuilloFlashProg, SectorsStayOnThePart) {
    struct Board {
        const char* keys;
        u32 bytes;
    };
    for (const Board& board :
         {Board{"debug_firmware = true\nflash_bytes = \"4M\"", 0x400000},
          Board{"debug_firmware = true\nflash_bytes = \"2M\"", 0x200000},
          Board{"blank_flash = true\nflash_bytes = \"2M\"\nflash_id = 0x9D14", 0x200000}}) {
        SCOPED_TRACE(board.keys);
        ASSERT_NO_FATAL_FAILURE(Open(board.keys));
        const u32 last = board.bytes / kSector - 1;
        Bytes expected(Model().flash().begin(), Model().flash().end());
        const Bytes sector(kSector, 0x5A);
        ASSERT_EQ(_HwaQuilloWriteFlashSector(handle_, last, sector.data(), kSector), HWA_SUCCESS);
        std::copy(sector.begin(), sector.end(), expected.begin() + (size_t)last * kSector);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Model().flash().begin()));

        for (const u32 past :
             {last + 1, (u32)QUILLO_FLASH_ACCESS_SECTOR_MAX, 0x100000u, 0x100001u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(past);
            EXPECT_EQ(_HwaQuilloEraseFlashSector(handle_, past), HWA_PARAMETER_INVALID);
            EXPECT_EQ(_HwaQuilloWriteFlashSector(handle_, past, sector.data(), kSector),
                      HWA_PARAMETER_INVALID);
            Bytes read(kSector, 0xEE);
            u32 size = kSector;
            EXPECT_EQ(_HwaQuilloReadFlashSector(handle_, past, read.data(), &size), HWA_PARAMETER_INVALID);
            EXPECT_EQ(read, Bytes(kSector, 0xEE)) << "no bytes from past the part";
        }
        // A rewrite that runs past the end is refused before its first erase.
        EXPECT_EQ(_HwaQuilloRewriteFlash(handle_, _HwaQuilloSectorWriter(handle_), last * kSector,
                                         expected.data(), 2 * kSector, 0),
                  HWA_PARAMETER_INVALID);
        HwaDelayMilliseconds(3000);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Model().flash().begin()));
    }
}

// Outside blank NVM and debug firmware the firmware owns the flash and ignores the host's erase commands:
// the register erases refuse as the access grant does, with the flash and the register untouched.
TEST_F(QuilloFlashProg, RegisterErasesRefusedInNormalMode) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const Bytes before(Model().flash().begin(), Model().flash().end());
    const u32 access = Model().peek(QUILLO_FLASH_ACCESS);
    EXPECT_EQ(_HwaQuilloEraseFlashSector(handle_, 0), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(_HwaQuilloEraseFlashImage(handle_), HWA_RESOURCE_UNAVAILABLE);
    const Bytes sector(kSector, 0x5A);
    EXPECT_EQ(_HwaQuilloWriteFlashSector(handle_, 1, sector.data(), kSector), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Model().peek(QUILLO_FLASH_ACCESS), access);
    HwaDelayMilliseconds(30000);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Model().flash().begin()));
}

// A byte write that fails ends the sector's rewrite, naming the sector and the byte.
HWA_STATUS FailAt0x1010(HWA_ADAPTER_HANDLE handle, u32 address, u8 value) {
    return address == 0x1010 ? HWA_FLASH_WRITE_FAILED : _HwaQuilloEmpWriteFlash8(handle, address, value);
}
TEST_F(QuilloFlashProg, SectorRewriteNamesTheFailingByte) {
    ASSERT_NO_FATAL_FAILURE(Open("debug_firmware = true"));
    _HwaAdapterOf(handle_)->Functions.WriteFlash8 = FailAt0x1010;
    Bytes sector(kSector, 0x3C);
    EXPECT_EQ(_HwaQuilloWriteFlashSector(handle_, 1, sector.data(), kSector), HWA_FLASH_WRITE_FAILED);
    EXPECT_TRUE(Said("_HwaQuilloWriteFlashSector: error writing sector: 0x1, byte: 0x10"));
}

// The whole-flash erase: done, it leaves every byte erased; one that runs past 400 s is reported as a
// failed write after the limit ("FL_BUSY ... not clearing").
TEST_F(QuilloFlashProg, WholeFlashErase) {
    struct Case {
        const char* keys;
        HWA_STATUS result;
        u64 leastMs;
    };
    const Case cases[] = {
        {"debug_firmware = true\nflash_chip_erase_ms = 20000", HWA_SUCCESS, 20000},
        {"debug_firmware = true\nflash_chip_erase_ms = 500000", HWA_FLASH_WRITE_FAILED, 400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys));
        const Bytes before = FlashAt(0, kSector);
        const u64 start = NowMs();
        EXPECT_EQ(_HwaQuilloEraseFlashImage(handle_), c.result);
        EXPECT_GE(NowMs() - start, c.leastMs);
        if (c.result == HWA_SUCCESS) {
            const auto flash = Model().flash();
            EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](u8 b) { return b == 0xFF; }));
        } else {
            EXPECT_LT(NowMs() - start, 500000u) << "the wait ends at its limit, not with the erase";
            EXPECT_EQ(FlashAt(0, kSector), before);
            EXPECT_TRUE(
                Said("FL_BUSY bit indicates Flash is busy and is not clearing. Erase did not succeed."));
        }
    }
}

// WriteFlashImageEx on a blank flash and on one holding an image, with its flags: the image goes in as it
// is over a blank flash; over an image the device's MAC addresses are kept and the checksum made good,
// unless flag bit 1. Flag bit 0 skips the erase only where no bank is valid (bits the new image sets stay
// as the old flash had them): a valid bank is never programmed over.
TEST_F(QuilloFlashProg, WholeImageWriteFlags) {
    // The board's NVM with every kind of address; the new image the same layout with other addresses.
    // (Map version 0x2030: before the 40Gb lists.)
    quillotest::MacLayout board{};
    board.mapVersion = 0x2030;
    quillotest::MacLayout other = board;
    other.seed = 0x22;
    const std::map<u32, u16> layout = board.Words();
    const u32 san = board.SanPlace(0);
    Bytes unmarked = kestrup_test::QuilloFlashWith(layout);
    unmarked[0] &= (u8)~QUILLO_NVM_BANK_VALID;
    enum class Result { Given, KeepsMac, ProgrammedOver };
    struct Case {
        const char* name;
        const char* keys;
        std::optional<Bytes> flash;
        u32 flags;
        Result result;
    };
    const Case cases[] = {
        {"blank flash", "blank_flash = true", std::nullopt, 0, Result::Given},
        {"image held, flags 0", "debug_firmware = true", kestrup_test::QuilloFlashWith(layout), 0,
         Result::KeepsMac},
        {"image held, flags 2", "debug_firmware = true", kestrup_test::QuilloFlashWith(layout),
         HWA_QUILLO_IMAGE_NO_PRESERVE, Result::Given},
        {"image held, flags 3", "debug_firmware = true", kestrup_test::QuilloFlashWith(layout),
         HWA_QUILLO_IMAGE_NO_ERASE | HWA_QUILLO_IMAGE_NO_PRESERVE, Result::Given},
        {"no valid bank, flags 3", "", unmarked, HWA_QUILLO_IMAGE_NO_ERASE | HWA_QUILLO_IMAGE_NO_PRESERVE,
         Result::ProgrammedOver},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys, c.flash));
        const Bytes old = FlashAt(0, kImageBytes);
        Bytes image = ImageWith(other.Words());
        const Bytes given = image;
        ASSERT_EQ(_HwaQuilloWriteFlashImageEx(handle_, image.data(), kImageBytes, c.flags, NULL), HWA_SUCCESS)
            << [] {
                   std::string out;
                   for (const std::string& l : Messages()) {
                       if (l.find("ownership") == std::string::npos) {
                           out += l + "|";
                       }
                   }
                   return out;
               }();
        const Bytes now = FlashAt(0, kImageBytes);
        const Bytes sanBytes(now.begin() + 2 * san, now.begin() + 2 * san + 6);
        switch (c.result) {
        case Result::KeepsMac:
            EXPECT_EQ(sanBytes, Bytes(old.begin() + 2 * san, old.begin() + 2 * san + 6))
                << "the device's address";
            EXPECT_NE(sanBytes, Bytes(given.begin() + 2 * san, given.begin() + 2 * san + 6));
            EXPECT_TRUE(BankChecksumGood());
            EXPECT_EQ(now, image) << "the image with the device's addresses, as the caller's buffer has it";
            break;
        case Result::Given:
            EXPECT_EQ(now, given) << "the image as it came";
            break;
        case Result::ProgrammedOver:
            for (u32 i = 0; i < kImageBytes; i++) {
                ASSERT_EQ(now[i], (u8)(old[i] & given[i])) << "byte " << i << ": programmed without an erase";
            }
            break;
        }
    }
}

// An image of erased bytes only writes nothing; one shorter than two banks or longer than the flash is
// refused with the flash as it was.
TEST_F(QuilloFlashProg, ImageBounds) {
    ASSERT_NO_FATAL_FAILURE(Open("blank_flash = true"));
    u32 flashSize = 0;
    ASSERT_EQ(HwaGetFlashSize(handle_, &flashSize), HWA_SUCCESS);
    Bytes erased(kImageBytes, 0xFF);
    Model().clearCommands();
    ASSERT_EQ(
        _HwaQuilloWriteFlashImageEx(handle_, erased.data(), kImageBytes, HWA_QUILLO_IMAGE_NO_ERASE, NULL),
        HWA_SUCCESS);
    EXPECT_EQ(Model().peek(QUILLO_EMP_FLASH_CONTROL), 0u) << "no byte write started";

    Bytes image = ImageWith({});
    EXPECT_EQ(_HwaQuilloWriteFlashImageEx(handle_, image.data(), kImageBytes - 1, 0, NULL),
              HWA_PARAMETER_INVALID);
    Bytes huge(flashSize + kSector, 0);
    EXPECT_EQ(_HwaQuilloWriteFlashImageEx(handle_, huge.data(), (u32)huge.size(), 0, NULL),
              HWA_PARAMETER_INVALID);
    const auto flash = Model().flash();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](u8 b) { return b == 0xFF; }));
}

} // namespace
} // namespace quillo_flash_prog_test
