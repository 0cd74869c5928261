// The shadow RAM kept in the flash when no firmware keeps it, against the simulated controller: the one
// valid bank, the checksum over the whole bank (the VPD and PCIe ALT areas left out only inside it), MAC
// addresses and immediate fields gated by the layout, each change committed as a copy of the bank into the
// other one with its checksum made good.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_blank_flash.h"
#include "module5/quillo_flash_layout.h"
#include "module5/quillo_flash_prog.h"
#include "module5/quillo_i.h"
#include "module5/quillo_mac_addr.h"
#include "module5/shared/quillo_devids.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "quillo_open_fixture.h"

namespace quillo_blank_flash_test {
namespace {

using Bytes = std::vector<u8>;
constexpr u32 kChecksumByte = 0x7E;

class QuilloBlankFlash : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloBlankFlash() : QuilloOpenAdapterTest(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS) {}
    static Bytes Flash() {
        const auto flash = Model().flash();
        return Bytes(flash.begin(), flash.end());
    }
    static u16 WordAt(const Bytes& flash, u32 byte) { return (u16)(flash[byte] | flash[byte + 1] << 8); }
    // The model's own checksum of bank `bank` (its whole 64 KB as the shadow RAM).
    static u16 ModelChecksum(const Bytes& flash, u32 bank) {
        std::vector<std::uint16_t> sr(QUILLO_NVM_BANK_BYTES / 2);
        for (u32 i = 0; i < sr.size(); i++) {
            sr[i] = WordAt(flash, bank + 2 * i);
        }
        return hwasim::quillo::QuilloModel::ChecksumOf(sr);
    }
    // The flash a commit of bank 0 leaves when `edit` changes its copy: the copy, its checksum made good, in
    // bank 1, and bank 0's valid mark taken away; nothing else.
    static Bytes CommittedFromBank0(const Bytes& before, const std::function<void(Bytes&)>& edit) {
        Bytes after = before;
        Bytes bank(before.begin(), before.begin() + QUILLO_NVM_BANK_BYTES);
        edit(bank);
        std::copy(bank.begin(), bank.end(), after.begin() + QUILLO_NVM_BANK1_OFFSET);
        const u16 checksum = ModelChecksum(after, QUILLO_NVM_BANK1_OFFSET);
        after[QUILLO_NVM_BANK1_OFFSET + kChecksumByte] = (u8)checksum;
        after[QUILLO_NVM_BANK1_OFFSET + kChecksumByte + 1] = (u8)(checksum >> 8);
        after[0] &= (u8)~QUILLO_NVM_BANK_VALID;
        return after;
    }
};

// Exactly one valid bank is needed: both banks or neither give 0xC86A200F.
TEST_F(QuilloBlankFlash, OneValidBank) {
    struct Case {
        const char* name;
        u16 bank1Control; // bank 0 is the board's valid one
        u16 bank0Control;
        HWA_STATUS result;
        u32 bank;
    };
    const Case cases[] = {
        {"bank 0 only", 0xFFFF, 0x0040, HWA_SUCCESS, 0},
        {"bank 1 only", 0x0040, 0x00C0, HWA_SUCCESS, 0x10000},
        {"both", 0x0040, 0x0040, HWA_FLASH_INDEX_BAD, 0},
        {"neither", 0x0080, 0x0000, HWA_FLASH_INDEX_BAD, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = kestrup_test::QuilloFlashWith({});
        image[0] = (u8)c.bank0Control;
        image[1] = (u8)(c.bank0Control >> 8);
        image[0x10000] = (u8)c.bank1Control;
        image[0x10001] = (u8)(c.bank1Control >> 8);
        ASSERT_NO_FATAL_FAILURE(Open("debug_firmware = true", image));
        u32 bank = 0xDEAD;
        EXPECT_EQ(_HwaQuilloBlankFlashGetShadowRamPointer(handle_, &bank), c.result);
        if (c.result == HWA_SUCCESS) {
            EXPECT_EQ(bank, c.bank);
        } else {
            EXPECT_TRUE(Said(std::string("ERROR: both banks marked ") +
                             (c.bank0Control == 0x40 ? "valid" : "not valid")));
            EXPECT_EQ(_HwaQuilloBlankFlashUpdateChecksum(handle_), HWA_FLASH_INDEX_BAD);
        }
    }
}

// The checksum covers the whole bank and leaves out 1024 bytes at the VPD and PCIe ALT offsets only when
// they lie inside it (a pointer to a page of its own is never met); the update commits the bank with it into
// the other bank, and a second update finds nothing to write.
TEST_F(QuilloBlankFlash, ChecksumOverTheBank) {
    struct Case {
        const char* name;
        u16 vpd;
        u16 alt;
    };
    const Case cases[] = {
        {"areas inside the bank", 0x0200, 0x0400},
        {"VPD in a page of its own", 0x8030, 0x0400},
        {"both outside", 0x8030, 0x8031},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Words inside the areas that a walk taking them would count, and a stale checksum.
        Bytes image =
            kestrup_test::QuilloFlashWith({{0x2F, c.vpd}, {0x3E, c.alt}, {0x201, 0x1234}, {0x401, 0x4321}});
        image[kChecksumByte] ^= 0x5A;
        ASSERT_NO_FATAL_FAILURE(Open("debug_firmware = true", image));
        const Bytes before = Flash();
        ASSERT_NE(WordAt(before, kChecksumByte), ModelChecksum(before, 0));

        u16 checksum = 0;
        ASSERT_EQ(_HwaQuilloBlankFlashCalculateChecksum(handle_, &checksum), HWA_SUCCESS);
        EXPECT_EQ(checksum, ModelChecksum(before, 0));
        ASSERT_EQ(_HwaQuilloBlankFlashUpdateChecksum(handle_), HWA_SUCCESS);
        const Bytes after = Flash();
        EXPECT_EQ(WordAt(after, QUILLO_NVM_BANK1_OFFSET + kChecksumByte), checksum);
        EXPECT_EQ(after, CommittedFromBank0(before, [](Bytes&) {}));
        u32 bank = 0;
        ASSERT_EQ(_HwaQuilloBlankFlashGetShadowRamPointer(handle_, &bank), HWA_SUCCESS);
        EXPECT_EQ(bank, QUILLO_NVM_BANK1_OFFSET);

        ASSERT_EQ(_HwaQuilloBlankFlashUpdateChecksum(handle_), HWA_SUCCESS);
        EXPECT_EQ(Flash(), after) << "a checksum that holds is not written again";
    }
}

// A MAC address whose bytes cross a 4 KB boundary lands whole in the committed copy, with the copy's
// checksum made good and nothing else changed.
TEST_F(QuilloBlankFlash, MacAddressAcrossSectors) {
    // The first SAN address at word 0x7FF: bytes 0xFFE to 0x1003.
    ASSERT_NO_FATAL_FAILURE(Open("debug_firmware = true", kestrup_test::QuilloFlashWith({{0x28, 0x7FE}})));
    const Bytes before = Flash();
    u8 address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(_HwaQuilloBlankFlashWriteMacAddressByIndex(handle_, HWA_QUILLO_MAC_KIND_SAN, address, 0),
              HWA_SUCCESS);
    const Bytes after = Flash();
    EXPECT_EQ(Bytes(after.begin() + QUILLO_NVM_BANK1_OFFSET + 0xFFE,
                    after.begin() + QUILLO_NVM_BANK1_OFFSET + 0x1004),
              Bytes(address, address + 6));
    EXPECT_EQ(after, CommittedFromBank0(before, [&address](Bytes& bank) {
                  std::copy(address, address + 6, bank.begin() + 0xFFE);
              }));
}

// An address whose place the bank's words put past the bank's end is refused with the flash as it was.
TEST_F(QuilloBlankFlash, MacAddressOutsideTheBank) {
    ASSERT_NO_FATAL_FAILURE(Open("debug_firmware = true", kestrup_test::QuilloFlashWith({{0x28, 0x7FFE}})));
    const Bytes before = Flash();
    u8 address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(_HwaQuilloBlankFlashWriteMacAddressByIndex(handle_, HWA_QUILLO_MAC_KIND_SAN, address, 0),
              HWA_FLASH_INDEX_BAD);
    EXPECT_EQ(Flash(), before);
}

// Immediate fields exist only on the second generation with word 0x2B at 0x4000 or more: elsewhere the
// write answers 0xC86A0007 and the flash stays as it was; where they exist the value lands in the word
// after the field's id.
TEST_F(QuilloBlankFlash, ImmediateFieldGate) {
    // (A 4 MB flash: the second generation's window then holds all of it.)
    // The module at word 0x900: length 4, then the (id, value) pairs (0x3C, 0) and (0x4C, 0).
    const std::map<u32, u16> module = {{0x4E, 0x900}, {0x900, 4},    {0x901, 0x3C},
                                       {0x902, 0},    {0x903, 0x4C}, {0x904, 0}};
    struct Case {
        const char* name;
        u16 device;
        u16 layoutWord;
        HWA_STATUS result;
    };
    const Case cases[] = {
        {"first generation", QUILLO_DEV_ID_NVM_CONFIG_A, 0x4000, HWA_NOT_SUPPORTED_IN_CURRENT_MODE},
        {"second generation, old layout", QUILLO_DEV_ID_G2_QSFP, 0x3FFF, HWA_NOT_SUPPORTED_IN_CURRENT_MODE},
        {"second generation, fields", QUILLO_DEV_ID_G2_QSFP, 0x4000, HWA_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<u32, u16> words = module;
        words[0x2B] = c.layoutWord;
        ASSERT_NO_FATAL_FAILURE(Open("debug_firmware = true\nflash_bytes = 0x400000",
                                     kestrup_test::QuilloFlashWith(words, 32768, 0x400000), c.device));
        const Bytes before = Flash();
        EXPECT_EQ(_HwaQuilloBlankFlashWriteImmediateField(handle_, 0x4C, 0xBEEF), c.result);
        const Bytes after = Flash();
        if (c.result != HWA_SUCCESS) {
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_EQ(WordAt(after, QUILLO_NVM_BANK1_OFFSET + 0x904 * 2), 0xBEEF);
        EXPECT_EQ(after, CommittedFromBank0(before,
                                            [](Bytes& bank) {
                                                bank[0x904 * 2] = 0xEF;
                                                bank[0x904 * 2 + 1] = 0xBE;
                                            }))
            << "the id and everything else stay";
        EXPECT_EQ(_HwaQuilloBlankFlashWriteImmediateField(handle_, 0x77, 1),
                  HWA_NOT_SUPPORTED_IN_CURRENT_MODE)
            << "an id the module does not hold";
    }
}

} // namespace
} // namespace quillo_blank_flash_test
