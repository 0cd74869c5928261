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
#include "quillo_mac_fixture.h"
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

// Exactly one valid bank is needed: both banks or neither give 0xC86A200F to the lookup. Both marked is
// what a power cut between a commit's two marks leaves, and the controller loads bank 0 then: a write keeps
// that bank and clears the other's mark, so the state does not refuse every write for ever.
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
            continue;
        }
        const bool both = c.bank0Control == 0x40;
        EXPECT_TRUE(Said(std::string("ERROR: both banks marked ") + (both ? "valid" : "not valid")));
        const Bytes before = Flash();
        if (!both) {
            EXPECT_EQ(_HwaQuilloBlankFlashUpdateChecksum(handle_), HWA_FLASH_INDEX_BAD);
            EXPECT_EQ(Flash(), before);
            continue;
        }
        ASSERT_EQ(_HwaQuilloBlankFlashUpdateChecksum(handle_), HWA_SUCCESS);
        EXPECT_TRUE(Said("Both Shadow RAM banks are marked valid: keeping the bank at 0x0"));
        ASSERT_EQ(_HwaQuilloBlankFlashGetShadowRamPointer(handle_, &bank), HWA_SUCCESS);
        Bytes kept = Flash();
        kept = Bytes(kept.begin() + bank, kept.begin() + bank + QUILLO_NVM_BANK_BYTES);
        Bytes loaded(before.begin(), before.begin() + QUILLO_NVM_BANK_BYTES);
        for (Bytes* b : {&kept, &loaded}) {
            (*b)[kChecksumByte] = (*b)[kChecksumByte + 1] = 0;
        }
        EXPECT_EQ(kept, loaded) << "the shadow RAM of bank 0, the one the controller loaded";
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

// A bank whose checksum did not verify is not vouched for by an address write: the committed copy's checksum
// is off by what the old one was, so the NVM still fails its check afterwards.
TEST_F(QuilloBlankFlash, AddressWriteKeepsAChecksumThatDidNotVerifyWrong) {
    Bytes image = kestrup_test::QuilloFlashWith({{0x28, 0x7FE}});
    image[kChecksumByte] ^= 0x5A;
    ASSERT_NO_FATAL_FAILURE(Open("debug_firmware = true", image));
    const Bytes before = Flash();
    const u16 offBy = (u16)(WordAt(before, kChecksumByte) - ModelChecksum(before, 0));
    ASSERT_NE(offBy, 0);
    u8 address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(_HwaQuilloBlankFlashWriteMacAddressByIndex(handle_, HWA_QUILLO_MAC_KIND_SAN, address, 0),
              HWA_SUCCESS);
    const Bytes after = Flash();
    const u32 bank = QUILLO_NVM_BANK1_OFFSET;
    EXPECT_EQ(Bytes(after.begin() + bank + 0xFFE, after.begin() + bank + 0x1004), Bytes(address, address + 6));
    EXPECT_EQ((u16)(WordAt(after, bank + kChecksumByte) - ModelChecksum(after, bank)), offBy);
    // Only the checksum update makes it good.
    ASSERT_EQ(_HwaQuilloBlankFlashUpdateChecksum(handle_), HWA_SUCCESS);
    const Bytes good = Flash();
    EXPECT_EQ(WordAt(good, kChecksumByte), ModelChecksum(good, 0));
}

// A port or serial address on a layout with immediate fields: the fields (ids base + 0x10 × i, the value in
// the word after each id) and the address's SR places change in one copy of the bank, committed once, so no
// power cut can leave new fields beside the old address. The same when both banks were left marked: bank 0,
// the one the controller loads, is the copy. An index the kind does not have changes nothing at all.
TEST_F(QuilloBlankFlash, PortAndSerialAddressesWithTheirImmediateFieldsInOneCommit) {
    quillotest::MacLayout layout;
    layout.layoutWord = 0x4000;
    std::map<u32, u16> words = layout.Words();
    // The immediate-field module at word 0x900: six (id, value) pairs, the port's and the serial's fields.
    constexpr u32 kModule = 0x900;
    const u16 ids[] = {0x3C, 0x4C, 0x5C, 0x46, 0x56, 0x66};
    words[0x4E] = kModule;
    words[kModule] = 2 * std::size(ids);
    for (u32 i = 0; i < std::size(ids); i++) {
        words[kModule + 1 + 2 * i] = ids[i];
        words[kModule + 2 + 2 * i] = 0;
    }
    const u8 address[6] = {0x02, 0x5A, 0x6B, 0x7C, 0x8D, 0x9E};
    auto put = [](Bytes& bank, u32 word, u16 value) {
        bank[2 * word] = (u8)value;
        bank[2 * word + 1] = (u8)(value >> 8);
    };
    auto addressWord = [&address](u32 i) { return (u16)(address[2 * i] | address[2 * i + 1] << 8); };
    struct Case {
        const char* name;
        u32 kind;
        u32 index;
        bool bothMarked;
        HWA_STATUS result;
    };
    const Case cases[] = {
        {"port 2", HWA_QUILLO_MAC_KIND_PORT, 2, false, HWA_SUCCESS},
        {"serial", HWA_QUILLO_MAC_KIND_SERIAL, 0, false, HWA_SUCCESS},
        {"port 1 with both banks marked", HWA_QUILLO_MAC_KIND_PORT, 1, true, HWA_SUCCESS},
        {"port 4", HWA_QUILLO_MAC_KIND_PORT, 4, false, HWA_PARAMETER_INVALID},
        {"serial 128", HWA_QUILLO_MAC_KIND_SERIAL, 128, false, HWA_PARAMETER_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = kestrup_test::QuilloFlashWith(words, 32768, 0x400000);
        if (c.bothMarked) {
            // Bank 1 a whole copy with another address in its place: the cut came after its mark.
            std::copy(image.begin(), image.begin() + QUILLO_NVM_BANK_BYTES,
                      image.begin() + QUILLO_NVM_BANK1_OFFSET);
            image[QUILLO_NVM_BANK1_OFFSET + 2 * layout.PortPlace(c.index)] ^= 0xFF;
        }
        ASSERT_NO_FATAL_FAILURE(
            Open("debug_firmware = true\nflash_bytes = 0x400000", image, QUILLO_DEV_ID_G2_QSFP));
        const Bytes before = Flash();
        u8 in[6];
        std::copy(address, address + 6, in);
        EXPECT_EQ(_HwaQuilloBlankFlashWriteMacAddressByIndex(handle_, c.kind, in, c.index), c.result);
        if (c.result != HWA_SUCCESS) {
            EXPECT_EQ(Flash(), before) << "no field and no address written";
            continue;
        }
        const bool port = c.kind == HWA_QUILLO_MAC_KIND_PORT;
        EXPECT_EQ(Flash(), CommittedFromBank0(before, [&](Bytes& bank) {
                      for (u32 i = 0; i < 3; i++) {
                          put(bank, kModule + 2 + 2 * (i + (port ? 0 : 3)), addressWord(i));
                          const u32 place = !port   ? layout.SerialPlace() + i
                                            : i < 2 ? layout.PortPlace(c.index) + i
                                                    : layout.PortSecond(c.index);
                          put(bank, place, addressWord(i));
                      }
                  }));
    }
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

// A 40Gb address list of the valid bank (bank 1 here) copied into an image: both sides find the list
// through their SR word 7 and the count word before it; the smaller count's entries (two words each) are
// copied, and handed out when the caller's buffer takes them all. Word 0x3B, which leads elsewhere, plays no
// part. An image whose list runs past its end is refused and left as it was.
TEST_F(QuilloBlankFlash, FortyGigabitListCopiedFromTheValidBank) {
    constexpr u32 kField = 0x2F;
    constexpr u16 kDeviceSection = 0x600, kDeviceList = 0x700, kDecoySection = 0x680, kDecoyList = 0x780;
    std::map<u32, u16> words = {{7, kDeviceSection},
                                {kDeviceSection + kField, kDeviceList - 0x20},
                                {kDeviceSection + kField + 1, 0x20},
                                {kDeviceList - 1, 3 << 5},
                                {0x3B, kDecoySection},
                                {kDecoySection + kField, kDecoyList},
                                {kDecoySection + kField + 1, 0},
                                {kDecoyList - 1, 4 << 5}};
    for (u16 i = 0; i < 8; i++) {
        words[kDecoyList + i] = (u16)(0xD000 + i);
    }
    // Bank 0 holds the list's old words and has lost its mark; bank 1 holds the current ones.
    Bytes image = kestrup_test::QuilloFlashWith(words);
    for (u16 i = 0; i < 6; i++) {
        words[kDeviceList + i] = (u16)(0xA000 + i);
    }
    const Bytes current = kestrup_test::QuilloFlashWith(words);
    std::copy(current.begin(), current.begin() + QUILLO_NVM_BANK_BYTES,
              image.begin() + QUILLO_NVM_BANK1_OFFSET);
    image[0] &= (u8)~QUILLO_NVM_BANK_VALID;
    ASSERT_NO_FATAL_FAILURE(Open("debug_firmware = true", image));

    // The image: its section at 0x200, its list of 5 entries at 0x310.
    constexpr u32 kImageList = 0x310;
    std::vector<u16> fresh(0x400, 0xEEEE);
    fresh[7] = 0x200;
    fresh[0x200 + kField] = 0x300;
    fresh[0x200 + kField + 1] = 0x10;
    fresh[kImageList - 1] = 5 << 5;
    std::vector<u16> expected = fresh;
    for (u16 i = 0; i < 6; i++) {
        expected[kImageList + i] = (u16)(0xA000 + i);
    }
    const std::vector<u16> copied(expected.begin() + kImageList, expected.begin() + kImageList + 6);

    std::vector<u16> target = fresh;
    std::vector<u16> out(6, 0x1111);
    ASSERT_EQ(_HwaQuilloBlankFlashCopy40GbMacField(handle_, target.data(), (u32)target.size(), kField,
                                                   out.data(), (u32)out.size()),
              HWA_SUCCESS);
    EXPECT_EQ(target, expected);
    EXPECT_EQ(out, copied);

    target = fresh;
    std::vector<u16> small(5, 0x1111);
    ASSERT_EQ(_HwaQuilloBlankFlashCopy40GbMacField(handle_, target.data(), (u32)target.size(), kField,
                                                   small.data(), (u32)small.size()),
              HWA_SUCCESS);
    EXPECT_EQ(target, expected);
    EXPECT_EQ(small, std::vector<u16>(5, 0x1111)) << "a buffer too small for the entries is not touched";

    std::vector<u16> cut(fresh.begin(), fresh.begin() + kImageList + 8);
    const std::vector<u16> uncut = cut;
    EXPECT_EQ(_HwaQuilloBlankFlashCopy40GbMacField(handle_, cut.data(), (u32)cut.size(), kField, nullptr, 0),
              HWA_EEPROM_IMAGE_BAD);
    EXPECT_EQ(cut, uncut);
    EXPECT_EQ(Flash(), image) << "the copy only reads the flash";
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
