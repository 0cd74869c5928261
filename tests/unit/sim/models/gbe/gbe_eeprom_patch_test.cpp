// The g109-class size word the firmware locks, the firmware restart that runs the size-word patch, and the
// EEPROM image fixtures (size words per generation, port sections, alternative addresses, ASF and module
// CRCs).
#include <gtest/gtest.h>

#include "gbe_fixture.h"

using namespace gbetest;
using namespace hwasim::gbe;

namespace {

constexpr std::uint32_t kPatchEewr = 0x102C, kPatchSwsm = 0x5B50, kPatchFwsm = 0x5B54, kPatchHicr = 0x8F00;

// An image description of `words` words, the other fields at their defaults.
EepromImageSpec PatchSpec(std::size_t words) {
    EepromImageSpec spec;
    spec.size = words;
    return spec;
}

// EEWR write of one word, waited for.
void EewrWrite(GbeMachine& g, unsigned word, std::uint16_t value) {
    g.wr(kPatchEewr, std::uint32_t(value) << 16 | word << 2 | 1);
    g.advanceUs(3000);
}

// The words a patch run needs: the block at `at`, word 0xF8 pointing to it, the new size word in 0x3F.
void PlacePatch(GbeMachine& g, unsigned at, const std::array<std::uint16_t, kSizeWordPatchWords>& block,
                std::uint16_t value) {
    for (unsigned i = 0; i < kSizeWordPatchWords; ++i)
        EewrWrite(g, at + i, block[i]);
    EewrWrite(g, kSizeWordPatchPointer, std::uint16_t(at));
    EewrWrite(g, kChecksumWord, value);
}

TEST(GbeEepromPatch, LockedSizeWordIsRewrittenOnlyByTheFirmwarePatch) {
    EepromImageSpec spec = PatchSpec(1024);
    spec.words = {{0x12, 0x5001}};
    const std::vector<std::uint8_t> image = BuildEepromImage(spec);
    GbeMachine g("gbe-eeprom", "address_bits = 16\neeprom_words = 1024\nsize_word_locked = true", &image);
    GbeEepromModel& m = g.eeprom();

    EewrWrite(g, 0x12, 0x1234);
    EewrWrite(g, 0x13, 0x4321);
    EXPECT_EQ(m.word(0x12), 0x5001) << "software cannot write the locked word";
    EXPECT_EQ(m.word(0x13), 0x4321);
    // Nor on the SPI lines: a page burst over words 0x11-0x13 changes the words beside it only.
    EecLines e{g};
    e.request();
    e.select(true);
    e.select(false);
    e.out(0x06, 8); // WREN
    e.select(true);
    e.select(false);
    e.out(0x02, 8);
    e.out(0x11 * 2, 16);
    for (std::uint16_t w : {0xAAAA, 0xBBBB, 0xCCCC}) {
        e.out(w & 0xFF, 8);
        e.out(w >> 8, 8);
    }
    e.select(true);
    g.advanceUs(3000);
    EXPECT_EQ(m.word(0x11), 0xAAAA);
    EXPECT_EQ(m.word(0x12), 0x5001);
    EXPECT_EQ(m.word(0x13), 0xCCCC);
    e.set(0x40, false);
    e.put();

    // A restart without SWSM bit 2 is the manageability firmware's ordinary reset.
    g.wr(kPatchHicr, 0xC0);
    EXPECT_EQ(g.rd(kPatchFwsm) & 1u, 0u);
    EXPECT_EQ(m.mng().firmwareResets(), 1u);

    PlacePatch(g, kSizeWordPatchWord, SizeWordPatchBlock(), 0x5401);
    g.wr(kPatchSwsm, g.rd(kPatchSwsm) | 4u);
    g.wr(kPatchHicr, 0xC0);
    EXPECT_EQ(g.rd(kPatchFwsm) & 1u, 1u) << "the firmware holds the EEPROM while it runs the patch";
    EXPECT_EQ(m.mng().firmwareResets(), 1u);
    g.advanceUs(9000);
    EXPECT_EQ(g.rd(kPatchFwsm) & 1u, 1u);
    g.advanceUs(1000);
    EXPECT_EQ(g.rd(kPatchFwsm) & 1u, 0u);
    EXPECT_EQ(g.rd(kPatchSwsm) & 4u, 0u);
    EXPECT_EQ(m.word(0x12), 0x5401);
    EXPECT_EQ(m.patchesRun(), 1u);
    EXPECT_EQ(WordAt(g.nvmFile().data(), 0x12), 0x5401) << "the new word reaches the image file";
}

TEST(GbeEepromPatch, AnUnknownPatchIsNeverFinished) {
    struct Case {
        const char* name;
        unsigned at;
        bool changeOneWord;
        std::string keys;
    };
    const Case cases[] = {
        {"one word differs", kSizeWordPatchWord, true, ""},
        {"pointer beyond the part", 1000, false, ""},
        {"the firmware never ends", kSizeWordPatchWord, false, "fw_patch_us = -1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> image = BuildEepromImage(PatchSpec(1024));
        GbeMachine g("gbe-eeprom", "address_bits = 16\neeprom_words = 1024\nsize_word_locked = true\n" + c.keys,
                     &image);
        std::array<std::uint16_t, kSizeWordPatchWords> block = SizeWordPatchBlock();
        if (c.changeOneWord)
            block[40] ^= 1;
        PlacePatch(g, c.at < 1024 - kSizeWordPatchWords ? c.at : kSizeWordPatchWord, block, 0x5401);
        if (c.at >= 1024 - kSizeWordPatchWords)
            EewrWrite(g, kSizeWordPatchPointer, std::uint16_t(c.at));
        const std::uint16_t before = g.eeprom().word(0x12);
        g.wr(kPatchSwsm, 4u);
        g.wr(kPatchHicr, 0xC0);
        g.advanceUs(3000000);
        EXPECT_EQ(g.rd(kPatchFwsm) & 1u, 1u);
        EXPECT_EQ(g.eeprom().word(0x12), before);
        EXPECT_EQ(g.eeprom().patchesRun(), 0u);
        // A device reset ends the firmware's hold.
        g.wr(0x0000, 1u << 26);
        EXPECT_EQ(g.rd(kPatchFwsm) & 1u, 0u);
    }
}

TEST(GbeEepromImageFixtures, SizeWordsPerGeneration) {
    struct Case {
        SizeWordLayout layout;
        std::size_t words;
        unsigned addressBits;
        unsigned word;
        std::uint16_t value;
    };
    const Case cases[] = {
        {SizeWordLayout::Early, 256, 8, 0x12, 0xE1FF | 1u << 10},
        {SizeWordLayout::Early, 2048, 16, 0x12, 0xE1FF | 4u << 10 | 0x200},
        {SizeWordLayout::G109, 1024, 16, 0x12, 0x43FF | 4u << 10},
        {SizeWordLayout::Flagged, 4096, 16, 0x12, 0x43FF | 6u << 10},
        {SizeWordLayout::G111, 2048, 16, 0x0F, 0xF0FF | 5u << 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        EepromImageSpec spec = PatchSpec(c.words);
        spec.sizeWord = c.layout;
        spec.addressBits = c.addressBits;
        const std::vector<std::uint16_t> w = BuildEepromWords(spec);
        ASSERT_EQ(w.size(), c.words);
        EXPECT_EQ(w[c.word], c.value);
        EXPECT_EQ(ChecksumOf(w.data()), kChecksumSum);
    }
    EepromImageSpec odd = PatchSpec(96);
    odd.sizeWord = SizeWordLayout::G109;
    EXPECT_TRUE(BuildEepromWords(odd).empty())
        << "a size word needs a power-of-two part";
}

TEST(GbeEepromImageFixtures, SectionsAlternateAddressesAndCrcs) {
    const MacAddress mac{0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
    EepromImageSpec spec = PatchSpec(1024);
    spec.mac = mac;
    spec.sections = 4;
    spec.alternateBlock = 0x1C0;
    spec.asfCrc = true;
    spec.modules = {{0xFA, 0x200, 4}, {0xFB, 0x210, 1}};
    const std::vector<std::uint16_t> w = BuildEepromWords(spec);
    ASSERT_EQ(w.size(), 1024u);
    const unsigned sections[4] = {0x000, 0x080, 0x0C0, 0x100};
    for (unsigned s = 0; s < 4; ++s) {
        MacAddress expected = mac;
        expected[5] = std::uint8_t(0x50 + s);
        EXPECT_EQ(MacFromWords(w[sections[s]], w[sections[s] + 1], w[sections[s] + 2]), expected);
        expected[0] |= 0x02;
        EXPECT_EQ(MacFromWords(w[0x1C0 + 3 * s], w[0x1C1 + 3 * s], w[0x1C2 + 3 * s]), expected);
    }
    EXPECT_EQ(w[0x37], 0x1C0);
    EXPECT_EQ(w[0x1CC], 0xFFFF);

    // CRC-8, polynomial 0x07: the check value of the single byte 0x01, and of "123456789".
    const std::uint8_t one = 0x01;
    EXPECT_EQ(Crc8(&one, 1), 0x07);
    EXPECT_EQ(Crc8(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xF4);

    // Module CRCs: the first word's high byte, counted as 0 itself.
    EXPECT_EQ(w[0xFA], 0x200);
    EXPECT_EQ(w[0x200] & 0xFF, 4);
    std::uint8_t bytes[8] = {std::uint8_t(w[0x200]), 0};
    for (unsigned i = 1; i < 4; ++i) {
        bytes[2 * i] = std::uint8_t(w[0x200 + i]);
        bytes[2 * i + 1] = std::uint8_t(w[0x200 + i] >> 8);
    }
    EXPECT_EQ(w[0x200] >> 8, Crc8(bytes, 8));
    const std::uint8_t lone[2] = {1, 0};
    EXPECT_EQ(w[0x210], std::uint16_t(Crc8(lone, 2) << 8 | 1));

    // The ASF CRC covers bytes 0x80 to 0x1EE: a change at byte 0x1EE changes it, one at 0x1EF does not.
    auto asf = [](std::vector<std::pair<std::uint16_t, std::uint16_t>> set) {
        EepromImageSpec with = PatchSpec(1024);
        with.asfCrc = true;
        with.words = std::move(set);
        return BuildEepromWords(with)[0xF7] >> 8;
    };
    const unsigned base = asf({});
    EXPECT_NE(asf({{0xF7, 0xFF00}}), base) << "byte 0x1EE is word 0xF7's low byte";
    EXPECT_EQ(asf({{0xF8, 0x0000}}), base);
    EXPECT_NE(asf({{0x40, 0xFF00}}), base);
    EXPECT_EQ(asf({{0x3E, 0x0000}}), base) << "bytes 0x7C and 0x7D are before the area";

    EepromImageSpec bad = PatchSpec(256);
    bad.sections = 4;
    EXPECT_TRUE(BuildEepromWords(bad).empty()) << "section 4 at 0x100 is outside";
    bad.sections = 3;
    bad.size = 1024;
    EXPECT_TRUE(BuildEepromWords(bad).empty());
    bad = PatchSpec(64);
    bad.asfCrc = true;
    EXPECT_TRUE(BuildEepromWords(bad).empty());
}

} // namespace
