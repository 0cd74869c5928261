// The 100-gigabit flash image maker: the checksum rule, the bank marks, module pointers and copies, the
// PFA and its address records, the serial MAC address, the versions and the signed-module headers.
#include <gtest/gtest.h>

#include "lorvo_nvm_image.h"

namespace {

using namespace hwasim::lorvo::image;

std::vector<std::uint16_t> Words(const std::vector<std::uint8_t>& flash, std::size_t first, std::size_t n) {
    std::vector<std::uint16_t> w;
    for (std::size_t i = first; i < first + n; ++i)
        w.push_back(BankWord(flash, 0, i));
    return w;
}

TEST(LorvoNvmImage, TheChecksumLeavesOutWord3FAndTheTwoAreas) {
    std::vector<std::uint16_t> sr(0x4000, 0);
    sr[0x2F] = 0x1000;
    sr[0x3E] = 0x1200;
    const std::uint16_t base = Checksum(sr);
    EXPECT_EQ(base, std::uint16_t(0xBABA - 0x1000 - 0x1200));
    for (std::size_t w : {std::size_t{0x3F}, std::size_t{0x1000}, std::size_t{0x11FF}, std::size_t{0x1200},
                          std::size_t{0x13FF}}) {
        std::vector<std::uint16_t> changed = sr;
        changed[w] = 0x5A5A;
        EXPECT_EQ(Checksum(changed), base) << std::hex << w;
    }
    for (std::size_t w : {std::size_t{0x3E - 1}, std::size_t{0x0FFF}, std::size_t{0x1400}}) {
        std::vector<std::uint16_t> changed = sr;
        changed[w] = 1;
        EXPECT_EQ(Checksum(changed), std::uint16_t(base - 1)) << std::hex << w;
    }
    // Both pointers naming overlapping areas: each word is simply left out once.
    sr[0x2F] = 0x1100;
    sr[0x1150] = 7;
    EXPECT_EQ(Checksum(sr), std::uint16_t(0xBABA - 0x1100 - 0x1200));
    sr[0x3F] = Checksum(sr);
    EXPECT_TRUE(ChecksumGood(sr));
    EXPECT_EQ(CountedSum(sr), 0xBABA);

    // An all-zero shadow RAM (its area pointers 0) checks to 0xBABA.
    EXPECT_EQ(Checksum(std::vector<std::uint16_t>(0x800, 0)), 0xBABA);
}

TEST(LorvoNvmImage, BankMarksCountOnlyBits7And6) {
    struct Case {
        std::uint16_t bank0, bank1;
        Banks banks;
        int load;
    };
    const Case cases[] = {
        {0x0040, 0xFFFF, Banks::Bank0, 0}, {0x00C0, 0x4040, Banks::Bank1, 1},
        {0x4040, 0x4040, Banks::Both, 0},  {0xFFFF, 0x0000, Banks::None, -1},
        {0x0080, 0x0041, Banks::Bank1, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> flash(2 * kBankBytes, 0xFF);
        flash[0] = std::uint8_t(c.bank0), flash[1] = std::uint8_t(c.bank0 >> 8);
        flash[kBankBytes] = std::uint8_t(c.bank1), flash[kBankBytes + 1] = std::uint8_t(c.bank1 >> 8);
        EXPECT_EQ(ValidBanks(flash), c.banks) << std::hex << c.bank0 << " " << c.bank1;
        EXPECT_EQ(LoadBank(flash), c.load);
    }
    // Too short to hold bank 1's mark: only bank 0 counts.
    EXPECT_EQ(ValidBanks(std::vector<std::uint8_t>{0x40, 0x00}), Banks::Bank0);

    for (Banks b : {Banks::Bank0, Banks::Bank1, Banks::Both, Banks::None}) {
        Layout l;
        l.banks = b;
        EXPECT_EQ(ValidBanks(MakeFlash(l)), b) << int(b);
    }
}

TEST(LorvoNvmImage, ModulePointersCopiesAndHeaders) {
    struct Pointer {
        std::uint16_t pointer;
        std::optional<std::uint32_t> offset;
    };
    for (const Pointer& p : {Pointer{0x8010, 0x10000}, Pointer{0x0800, 0x1000}, Pointer{0x7FFF, std::nullopt},
                             Pointer{0xFFFF, std::nullopt}})
        EXPECT_EQ(PointerOffset(p.pointer), p.offset) << std::hex << p.pointer;

    // Module 14 with pointer 0x8010 and size 0x20: the control word's bit 0x20 selects the copy at 0x30000.
    std::vector<std::uint16_t> sr(0x100, 0);
    sr[kModule14PointerWord] = 0x8010;
    sr[kModule14PointerWord + 1] = 0x0020;
    EXPECT_EQ(LiveCopy(sr, kModule14PointerWord)->at, 0x10000u);
    sr[kControlWord] = 0x0020;
    EXPECT_EQ(LiveCopy(sr, kModule14PointerWord)->at, 0x30000u);
    EXPECT_EQ(LiveCopy(sr, kModule14PointerWord)->bytes, 0x20000u);
    EXPECT_FALSE(LiveCopy(sr, kModule7PointerWord)) << "size 0: no module";

    // The default flash: both signed modules' headers where the firmware looks for them, the other copy
    // erased, module 14 carrying the shadow-RAM image.
    Layout l;
    l.module7.secondCopy = true;
    const std::vector<std::uint8_t> flash = MakeFlash(l);
    const std::vector<std::uint16_t> bank = BankShadowRam(flash, 0, l.srWords);
    EXPECT_EQ(bank, MakeShadowRam(l));
    EXPECT_EQ(bank[kControlWord], kBankValid | kControlModule7Copy);
    const Copy m14 = *LiveCopy(bank, kModule14PointerWord);
    const Copy m7 = *LiveCopy(bank, kModule7PointerWord);
    EXPECT_EQ(m14.at, l.module14.at);
    EXPECT_EQ(m7.at, l.module7.at + m7.bytes);
    const ModuleHeader h14 = GetModuleHeader(flash, m14.at);
    const ModuleHeader h7 = GetModuleHeader(flash, m7.at + m7.bytes - kOptionRomHeaderFromEnd);
    EXPECT_EQ(h14.size, m14.bytes);
    EXPECT_EQ(h14.moduleId, 0x0Eu);
    EXPECT_EQ(h14.deviceId, 0xD120);
    EXPECT_EQ(h14.keyByte, 0x5C);
    EXPECT_EQ(h7.size, m7.bytes);
    EXPECT_EQ(h7.moduleId, 0x07u);
    EXPECT_EQ(h7.securityRevision, 1u);
    EXPECT_EQ(flash[l.module7.at], 0xFF) << "the spare copy is erased";
    EXPECT_EQ(flash[m7.at], 0x5A);
    std::vector<std::uint16_t> inModule(l.srWords);
    for (std::size_t i = 0; i < inModule.size(); ++i)
        inModule[i] = std::uint16_t(flash[m14.at + kModule14ShadowRamAt + 2 * i] |
                                    flash[m14.at + kModule14ShadowRamAt + 2 * i + 1] << 8);
    EXPECT_EQ(inModule, bank);
}

TEST(LorvoNvmImage, ThePfaHoldsTheAddressRecordsAndThePartNumber) {
    Layout l;
    l.lan = {{0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 2}, {0x02, 0x00, 0x00, 0x12, 0x34, 0x56}};
    l.hlp = {{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    const std::vector<std::uint8_t> flash = MakeFlash(l);
    const std::vector<std::uint16_t> sr = BankShadowRam(flash, 0, l.srWords);
    EXPECT_TRUE(ChecksumGood(sr));
    ASSERT_EQ(sr[kPfaPointerWord], 0x100);
    // TLV 0x10F first: LAN entry 2 at 0x100 + 3 + 8.
    EXPECT_EQ(sr[0x101], kTlvLan);
    EXPECT_EQ(Words(flash, 0x10B, 3), (std::vector<std::uint16_t>{0x0002, 0x1200, 0x5634}));
    EXPECT_EQ(FindTlv(sr, kTlvLan)->at, 0x103u);
    EXPECT_EQ(FindTlv(sr, kTlvHlp)->words, 3);
    EXPECT_FALSE(FindTlv(sr, kTlvMng));
    const Tlv pba = *FindTlv(sr, kTlvPba);
    EXPECT_EQ(sr[pba.at], 6); // its size word, then "K47810-003" two characters a word
    EXPECT_EQ(sr[pba.at + 1], std::uint16_t('K' << 8 | '4'));
    EXPECT_EQ(sr[0x100], pba.at + pba.words - 0x100) << "the PFA's length covers its TLVs";

    // The serial MAC address: word 0x07 names a block whose words 5 and 6 add up to the entry.
    const std::uint16_t p = sr[kSerialMacPointerWord];
    const std::size_t entry = std::uint16_t(sr[p + 5] + sr[p + 6]);
    EXPECT_EQ(Words(flash, entry, 3),
              (std::vector<std::uint16_t>{MacWords(*l.serialMac)[0], MacWords(*l.serialMac)[1],
                                          MacWords(*l.serialMac)[2]}));

    // A PFA of its length word only holds nothing; a TLV running past the PFA's end is not found.
    std::vector<std::uint16_t> bad = sr;
    bad[0x100] = 1;
    EXPECT_FALSE(FindTlv(bad, kTlvLan));
    bad = sr;
    bad[0x102] = 0x200;
    EXPECT_FALSE(FindTlv(bad, kTlvLan));
    Layout corrupt;
    corrupt.pfaCorrupt = true;
    EXPECT_FALSE(FindTlv(MakeShadowRam(corrupt), kTlvPba)) << "a walk that would wrap ends";
}

TEST(LorvoNvmImage, VersionsZIzareAndDamagedLayouts) {
    Layout l;
    const std::vector<std::uint16_t> sr = MakeShadowRam(l);
    EXPECT_EQ(VersionString(sr[kNvmVersionWord], sr[kMapVersionWord]), "1.34 MAP2.56");
    EXPECT_EQ(std::uint32_t(sr[kZIzareHighWord]) << 16 | sr[kZIzareLowWord], l.zizareId);
    EXPECT_EQ(sr[kImmediatePointerWord], kImmediateArea);
    EXPECT_EQ(sr[kImmediateArea], 4);

    l.set = {{kPfaPointerWord, 0xFFFF}, {kSerialMacPointerWord, 0x7FFF}};
    l.badChecksum = true;
    const std::vector<std::uint16_t> damaged = MakeShadowRam(l);
    EXPECT_EQ(damaged[kPfaPointerWord], 0xFFFF);
    EXPECT_EQ(damaged[kSerialMacPointerWord], 0x7FFF);
    EXPECT_EQ(CountedSum(damaged), 0xBABB);

    // Words past a 64-KB bank read erased and are not stored.
    l = Layout{};
    l.srWords = 0x10000;
    const std::vector<std::uint16_t> big = MakeShadowRam(l);
    EXPECT_EQ(big[kBankWords], 0xFFFF);
    EXPECT_TRUE(ChecksumGood(big));
    EXPECT_TRUE(ChecksumGood(BankShadowRam(MakeFlash(l), 0, big.size())));
}

} // namespace
