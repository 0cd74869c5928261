// The configuration the 40-gigabit image maker puts into a shadow RAM, read back the way the firmware's
// and the library's rules find it: MAC places through word 7 and word 0x3B per map version, the tables
// through the configuration block, the PF allocation, the feature list and the immediate fields; a flat
// image's PFA walked section by section; the transition image's bank, firmware and bank header; the
// firmware's configuration elements; and damaged shadow RAMs that each break the rule they are named by.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillo_flash_image.h"

namespace {

namespace img = hwasim::quillo::image;
using Words = std::vector<std::uint16_t>;

img::Layout SmallStructured(img::Generation generation, std::uint16_t map) {
    img::Layout l = img::StructuredLayout(generation);
    l.flashBytes = 0x400000;
    l.srWords = 2048;
    l.mapVersion = map;
    l.config = img::BoardConfig(0x31);
    return l;
}

img::Mac MacAt(const Words& sr, std::size_t a, std::size_t b, std::size_t c) {
    return {std::uint8_t(sr.at(a)),      std::uint8_t(sr.at(a) >> 8), std::uint8_t(sr.at(b)),
            std::uint8_t(sr.at(b) >> 8), std::uint8_t(sr.at(c)),      std::uint8_t(sr.at(c) >> 8)};
}

TEST(QuilloFlashImageConfig, AddressesLieWhereTheMapVersionsPlacesSayForEveryKind) {
    struct Case {
        img::Generation generation;
        std::uint16_t map;
        std::size_t first, second; // port 1's words 0 and 2 from word 0x3B, or none (0)
    };
    const Case cases[] = {
        {img::Generation::First, 0x1090, 0x45, 0x50},
        {img::Generation::First, 0x2003, 0x5A, 0x65},
        {img::Generation::First, 0x2011, 0, 0},
        {img::Generation::Second, 0x1088, 0, 0},
    };
    for (const Case& c : cases) {
        const img::Layout layout = SmallStructured(c.generation, c.map);
        const img::Config& config = *layout.config;
        const Words sr = img::MakeShadowRam(layout);
        auto w = [&sr](std::size_t i) -> std::size_t { return sr.at(i); };
        const std::size_t p = w(7);
        std::size_t a = w(p + 11) + w(p + 12) + 2, b = w(p + 13) + w(p + 14) + 2;
        if (c.first != 0) {
            a = w(0x3B) + c.first;
            b = w(0x3B) + c.second;
        }
        EXPECT_EQ(MacAt(sr, a, a + 1, b), config.ports[1]) << std::hex << c.map;
        const std::size_t serial = w(p + 7) + w(p + 8);
        EXPECT_EQ(MacAt(sr, serial, serial + 1, serial + 2), *config.serial);
        const std::size_t table = w(p + 22) + w(p + 21);
        EXPECT_EQ(w(table + 2 * 5) | w(table + 2 * 5 + 1) << 16, 1u) << "PF 5 on port 1";

        EXPECT_EQ(w(a - 3) >> 5, 4u) << "the port table's header, before port 0";

        // The tables through the block: LAN index 3 (4 words each), manageability index 2, SAN index 7.
        const std::size_t blk = w(0x48);
        const std::size_t lanW = blk + 0x18, mngW = blk + 0x17;
        const std::size_t lan = lanW + w(lanW) + 4 * 3 + 1, mng = mngW + w(mngW) + 3 * 2 + 1;
        EXPECT_EQ(w(lanW + w(lanW)), 64u);
        EXPECT_EQ(MacAt(sr, lan, lan + 1, lan + 2), config.lan[3]);
        EXPECT_EQ(MacAt(sr, mng, mng + 1, mng + 2), config.manageability[2]);
        const std::size_t san = w(0x28) + 3 * 7 + 1;
        EXPECT_EQ(MacAt(sr, san, san + 1, san + 2), config.san[7]);

        // PF allocation at X + word(X), X = B + 5, and the OEM technology word at B + 4.
        const std::size_t x = blk + 5, d = x + w(x);
        ASSERT_EQ(w(d), config.pfAllocation.size());
        EXPECT_EQ(Words(sr.begin() + std::ptrdiff_t(d + 1), sr.begin() + std::ptrdiff_t(d + 9)),
                  config.pfAllocation);
        EXPECT_EQ(w(blk + 4), config.oemTechnology);
        // Feature list and immediate module: length 2n, then pairs.
        EXPECT_EQ(w(w(0x49)), 2 * config.featureRecords.size());
        EXPECT_EQ(w(w(0x49) + 3), config.featureRecords[1].first);
        const std::size_t m = w(0x4E);
        EXPECT_EQ(w(m), 2 * config.immediateFields.size());
        EXPECT_EQ(w(m + 1), img::kPortMacBase);
        EXPECT_EQ(w(m + 2), img::MacWords(config.ports[0])[0]);
        EXPECT_EQ(w(0x2B), 0x4000u);
        // The checksum holds over the sections.
        Words again = sr;
        again[0x3F] = 0;
        EXPECT_EQ(img::Checksum(again), sr.at(0x3F));
    }
}

TEST(QuilloFlashImageConfig, AnOldSecondVersionWordKeepsTheTablePointersEightWordsLower) {
    img::Layout layout = SmallStructured(img::Generation::First, 0x2011);
    layout.config->secondVersion = 0x2000;
    const Words sr = img::MakeShadowRam(layout);
    const std::size_t blk = sr.at(0x48), lanW = blk + 0x10;
    const std::size_t lan = lanW + sr.at(lanW) + 4 * 3 + 1;
    EXPECT_EQ(MacAt(sr, lan, lan + 1, lan + 2), layout.config->lan[3]);
    EXPECT_EQ(sr.at(blk + 0x18), 0xFFFF) << "nothing at the newer place";
    EXPECT_EQ(sr.at(0x2B), 0x2000);
}

TEST(QuilloFlashImageConfig, FieldIdsAndProtectedBlocks) {
    EXPECT_EQ(img::MacFieldId(img::kPortMacBase, 2, 0), 0x163C);
    EXPECT_EQ(img::MacFieldId(img::kPortMacBase, 2, 2), 0x143C);
    EXPECT_EQ(img::MacFieldId(img::kSerialMacBase, 0, 0), 0x0246);
    EXPECT_EQ(img::MacFieldId(img::kSerialMacBase, 0, 2), 0x0046);

    img::Layout l = SmallStructured(img::Generation::Second, 0x1088);
    l.blocks = {{0x30, 0x0D0, {1, 2, 3}}, {0x31, 0x0E0, {}}};
    l.runs = {{0x33, {0xBEEF}}};
    const Words sr = img::MakeShadowRam(l);
    EXPECT_EQ(sr[0x30], 0x0D0);
    EXPECT_EQ(sr[0x0D0], 3) << "length - 1: the length word and three words";
    EXPECT_EQ(sr[0x0D3], 3);
    EXPECT_EQ(sr[0x31], 0x0E0);
    EXPECT_EQ(sr[0x0E0], 0);
    EXPECT_EQ(sr[0x33], 0xBEEF);
}

// The walk of a PFA as its readers do it: from word 1, section to section, to the 0xFFFF end.
std::vector<std::pair<std::uint16_t, std::size_t>> Walk(const Words& sr) {
    std::vector<std::pair<std::uint16_t, std::size_t>> found;
    const std::size_t pfa = sr.at(0x40), length = sr.at(pfa);
    for (std::size_t at = 1; at <= length && sr.at(pfa + at) != 0xFFFF; at += 2 + sr.at(pfa + at + 1))
        found.push_back({sr.at(pfa + at), sr.at(pfa + at + 1)});
    return found;
}

TEST(QuilloFlashImageConfig, ATransitionImageCarriesItsPfaBankHeaderAndFirmware) {
    const img::Config config = img::BoardConfig();
    img::Layout l = img::FlatTransitionLayout(config, 0x5A1A0042);
    l.flashBytes = 0x400000;
    l.elements = img::MacElements(config);
    const std::vector<std::uint8_t> f = img::MakeFlash(l);
    const Words sr = img::MakeShadowRam(l);
    ASSERT_EQ(sr.size(), 0x8000u);
    EXPECT_EQ(sr[0x40], img::kPfaAt);
    const auto sections = Walk(sr);
    const std::vector<std::pair<std::uint16_t, std::size_t>> want = {
        {1, 1 + 2 * 18}, {0, 2 * 3 + 4}, {15, 64}, {16, 48}, {17, 48}};
    EXPECT_EQ(sections, want);
    EXPECT_EQ(sr[img::kPfaAt], 1 + (2 + 37) + (2 + 10) + (2 + 64) + 2 * (2 + 48) + 1)
        << "L counts every word";
    EXPECT_EQ(sr[img::kPfaAt + 4], 0x023C) << "port 0, word 0";

    // Module 14 at its pointer opens with the shadow RAM's words (the ZIzare id at 0x2D/0x2E); the
    // transition firmware follows one bank's size later, its start header naming it.
    auto word = [&f](std::size_t at) { return std::uint16_t(f.at(at) | f.at(at + 1) << 8); };
    const img::Placement bank = *img::Locate(f, *l.find(img::kNvmBank));
    EXPECT_EQ(bank.at, img::kTransitionBankAt);
    EXPECT_EQ(word(bank.at + 2 * 0x2D), 0x0042);
    EXPECT_EQ(word(bank.at + 2 * 0x2E), 0x5A1A);
    EXPECT_EQ(word(bank.at), sr[0]);
    EXPECT_EQ(img::kTransitionFwAt, bank.at + bank.bytes);
    const hwasim::common::SignedHeader tfw =
        hwasim::common::GetSignedHeader(std::span(f).subspan(img::kTransitionFwAt), 0);
    EXPECT_EQ(tfw.moduleId, img::kTransitionFwModuleId);
    const img::Placement m7 = *img::Locate(f, *l.find(7));
    EXPECT_GE(m7.at, img::kTransitionFwAt + 0x138000);
    EXPECT_LE(m7.at + 2 * m7.bytes, 0x400000u);

    // The elements in the firmware's sector: {id (32 bits), value, 0xFFFF}, port 2 word 0 the seventh.
    EXPECT_EQ(word(img::kConfigArea + 8 * 6), 0x163C);
    EXPECT_EQ(word(img::kConfigArea + 8 * 6 + 4), img::MacWords(config.ports[2])[0]);
    EXPECT_EQ(word(img::kConfigArea + 8 * 15), 0xFFFF) << "the list ends";
}

TEST(QuilloFlashImageConfig, DamagedShadowRamsEachBreakTheirRule) {
    img::Layout flat = img::FlatTransitionLayout(img::BoardConfig());
    const Words good = img::MakeShadowRam(flat);
    const std::size_t pfa = good[0x40], length = good[pfa];
    for (const img::Damaged& d : img::DamagedShadowRams(flat)) {
        const std::string name = d.name;
        SCOPED_TRACE(name);
        ASSERT_NE(d.sr, good);
        const std::size_t n = d.sr.size();
        if (name.starts_with("short image"))
            EXPECT_EQ(n, pfa + 1);
        else if (name == "PFA past the end")
            EXPECT_GE(d.sr[0x40], n);
        else if (name == "PFA length beyond the image")
            EXPECT_GT(pfa + d.sr[pfa], n);
        else if (name == "section length beyond the PFA")
            EXPECT_GT(1 + d.sr[pfa + 2] + 2, length + 1u);
        else if (name == "image ends inside a section")
            EXPECT_LT(n, pfa + 3 + good[pfa + 2]);
        else if (name == "an immediate id as the last word")
            EXPECT_EQ(d.sr.back(), 0x023C);
        else if (name == "immediate count beyond the section")
            EXPECT_GT(1 + 2 * std::size_t(d.sr[pfa + 3]), std::size_t(d.sr[pfa + 2]));
        else
            ADD_FAILURE() << "a damage this test does not know";
    }

    const img::Layout structured = SmallStructured(img::Generation::Second, 0x1088);
    const Words sgood = img::MakeShadowRam(structured);
    const std::vector<img::Damaged> damaged = img::DamagedShadowRams(structured);
    EXPECT_EQ(damaged.size(), 13u);
    for (const img::Damaged& d : damaged) {
        SCOPED_TRACE(d.name);
        EXPECT_NE(d.sr, sgood);
        EXPECT_LE(d.sr.size(), sgood.size());
    }
}

} // namespace
