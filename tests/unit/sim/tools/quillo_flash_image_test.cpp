// The 40-gigabit flash-image maker, read back byte by byte as the firmware and the library read a flash:
// the valid bank's pointer words locate each module where the layout put it, size words count 4 KB,
// signed headers sit where each module keeps its own, the EMP image's version is stored with its halves
// swapped, copies and banks follow the control word, and the shadow RAM's checksum holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "quillo_flash_image.h"

namespace {

namespace img = hwasim::quillo::image;
using Bytes = std::vector<std::uint8_t>;

// The low byte comes first, so bytes 0x55, 0xC9 read as 0xC955. The at() calls throw on an offset
// past the end, so a wrong layout fails the test instead of reading stray memory.
std::uint16_t Word(const Bytes& f, std::size_t byte) {
    return std::uint16_t(f.at(byte) | f.at(byte + 1) << 8);
}
std::uint32_t Dword(const Bytes& f, std::size_t byte) {
    return std::uint32_t(Word(f, byte)) | std::uint32_t(Word(f, byte + 2)) << 16;
}
// Banks lie 64 KB apart and are indexed by word, so word 0x29 of bank 1 starts at byte 0x10052.
std::uint16_t SrWord(const Bytes& f, unsigned bank, std::size_t word) {
    return Word(f, bank * 0x10000 + 2 * word);
}
// The flash offset a pointer word of bank 0 names (bit 15: 4-KB units, else words).
std::uint32_t Pointed(const Bytes& f, std::size_t word) {
    // 0x8003 gives 3 * 4096 = 0x3000, and 0x1800 gives 0x1800 * 2 = 0x3000. An empty pointer such
    // as 0xFFFF is not recognised here and would give 0x7FFF000, so pass a word that really holds
    // a pointer.
    const std::uint16_t p = SrWord(f, 0, word);
    return (p & 0x8000) ? std::uint32_t(p & 0x7FFF) * 4096 : std::uint32_t(p) * 2;
}
// The counted words of bank `bank` (word 0x3F is among them; the two 512-word areas are not) add up to
// 0xBABA.
bool ChecksumHolds(const Bytes& f, unsigned bank, std::size_t words) {
    // Words 0x2F and 0x3E are taken as plain word offsets, with no test of bit 15; each names the
    // start of one area of 512 words that is left out of the sum.
    const std::size_t a = SrWord(f, bank, 0x2F), b = SrWord(f, bank, 0x3E);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < words; ++i)
        if ((i < a || i >= a + 512) && (i < b || i >= b + 512))
            sum = std::uint16_t(sum + SrWord(f, bank, i));
    return sum == 0xBABA;
}

TEST(QuilloFlashImage, AStructuredLayoutPlacesEveryModuleThroughItsPointerWord) {
    for (const img::Generation generation : {img::Generation::First, img::Generation::Second}) {
        const img::Layout layout = img::StructuredLayout(generation, 0xC955);
        const Bytes f = img::MakeFlash(layout);
        ASSERT_EQ(f.size(), img::kDefaultFlashBytes);
        const std::uint16_t control = SrWord(f, 0, 0);
        // Bits 6 and 7 must read 01. An erased word, 0xFFFF, gives 0xC0 under this mask and so
        // does not count as valid.
        EXPECT_EQ(control & 0xC0, 0x40) << "bank 0 valid";
        EXPECT_EQ(control & 0x1000, 0) << "structured";
        EXPECT_EQ(SrWord(f, 1, 0), 0xFFFF) << "bank 1 erased";
        EXPECT_EQ(SrWord(f, 0, 0x29), 0x1088);
        EXPECT_TRUE(ChecksumHolds(f, 0, layout.srWords));

        for (const img::Module& m : layout.modules) {
            // Bit 15 is checked on its own, since Pointed accepts both pointer forms and a word
            // pointer to the same place would pass the next check.
            EXPECT_EQ(SrWord(f, 0, m.pointerWord) & 0x8000, 0x8000) << m.id;
            EXPECT_EQ(Pointed(f, m.pointerWord), m.at) << m.id;
            if (m.sizeWord) {
                EXPECT_EQ(SrWord(f, 0, m.pointerWord + 1u) * 4096u, m.bytes) << m.id;
            }
            const std::optional<img::Placement> p = img::Locate(f, m);
            ASSERT_TRUE(p) << m.id;
            EXPECT_EQ(p->at, m.at) << m.id;
            // Looks for the fill only where it can prove something: an alias shares another
            // module's area, a module with a header may hold other bytes at 0x100, and a fill of
            // 0xFF could not be told from erased flash.
            if (!m.alias && !m.startHeader && !m.endHeader && m.fill != 0xFF) {
                EXPECT_EQ(f[m.at + 0x100], m.fill) << m.id;
            }
            // The area behind word 0x42 holds two copies of its module back to back, so it needs
            // twice the module's size.
            EXPECT_LE(m.at + m.bytes * (m.pointerWord == 0x42 ? 2u : 1u), img::kMinImageBytes) << m.id;
        }
        const std::uint32_t firmware = generation == img::Generation::Second ? 0x138000 : 0x122000;
        // Module 20 and FPA 29 are one area; modules 7 (and 8) name it too.
        EXPECT_EQ(Pointed(f, 0x0B), Pointed(f, 0x40));
        EXPECT_EQ(Pointed(f, 0x05), Pointed(f, 0x40));
        EXPECT_EQ(SrWord(f, 0, 0x41) * 4096u, firmware);
        EXPECT_EQ(SrWord(f, 0, 0x0C), generation == img::Generation::Second ? SrWord(f, 0, 0x40) : 0xFFFF);
        // The header offsets below count from the start of the area, where this image keeps its
        // header; the small signed modules further down keep theirs at the end.
        const std::uint32_t emp = Pointed(f, 0x0B);
        EXPECT_EQ(Dword(f, emp + 0x18), firmware) << "size";
        EXPECT_EQ(Dword(f, emp + 0x28), 1u) << "security revision";
        EXPECT_EQ(Dword(f, emp + 0x3C), 1u) << "module id";
        EXPECT_EQ(f[emp + 0x80], 0x5C);
        EXPECT_EQ(f[emp + 0x80 + 259], 0x5C);
        EXPECT_EQ(Word(f, emp + 0x284), 0xC955) << "device id";
        // Version 6.1 (0x00060001) is kept as 0x00010006.
        EXPECT_EQ(Dword(f, emp + 0x3C8), 0x00010006u);
        EXPECT_EQ(img::FirmwareVersionAt(f, emp), 0x00060001u);
        // The end header of a signed module lies in its last 660 bytes.
        const unsigned signedSmall = generation == img::Generation::Second ? 17 : 1;
        const img::Module* small = layout.find(signedSmall);
        ASSERT_NE(small, nullptr);
        // For an 8-KB module the header starts at 0x2000 - 0x294 = 0x1D6C, which puts its module
        // id at 0x1DA8.
        EXPECT_EQ(Dword(f, small->at + 0x2000 - 0x294 + 0x3C), signedSmall);
        EXPECT_EQ(Word(f, small->at + 0x2000 - 0x294 + 0x284), 0xC955);
        // The fill of such a module is 0xA0 plus its id: 0xB1B1B1B1 for 17 and 0xA1A1A1A1 for 1.
        // Finding it at 0x18 shows that no header size was written there.
        EXPECT_EQ(Dword(f, small->at + 0x18), 0xA0A0A0A0u + 0x01010101u * signedSmall)
            << "no header at the start";
        // The small modules of the other generation are not there.
        EXPECT_EQ(layout.find(generation == img::Generation::Second ? 1 : 16), nullptr);
    }
}

TEST(QuilloFlashImage, CopiesAndBanksFollowTheControlWord) {
    img::Layout flat = img::FlatLayout();
    flat.find(img::kNvmBank)->secondCopyLive = true;
    flat.find(7)->secondCopyLive = true;
    Bytes f = img::MakeFlash(flat);
    ASSERT_EQ(f.size(), img::kDefaultFlashBytes);
    EXPECT_EQ(SrWord(f, 0, 0) & 0x1020, 0x1020) << "flat, second NVM-bank copy live";
    // These references point into flat.modules, so later changes to flat show through them; adding
    // a module to flat could leave them dangling.
    const img::Module& m14 = *flat.find(img::kNvmBank);
    const img::Module& m7 = *flat.find(7);
    EXPECT_EQ(Pointed(f, 0x42), m14.at);
    // Word 0x44 names the start of the two-copy area even while the second copy is live; word 0x05
    // is the one that moves with the live copy.
    EXPECT_EQ(Pointed(f, 0x44), m7.at);
    EXPECT_EQ(Pointed(f, 0x05), m7.at + m7.bytes) << "word 0x05 names the live copy of module 7";
    for (const img::Module* m : {&m14, &m7}) {
        EXPECT_EQ(f[m->at], 0xFF) << "the first copy is erased: " << m->id;
        EXPECT_EQ(f[m->at + m->bytes], m->fill) << m->id;
        EXPECT_EQ(Dword(f, m->at + 2 * m->bytes - 0x294 + 0x3C), m->id) << m->id;
        EXPECT_EQ(img::Locate(f, *m)->at, m->at + m->bytes) << m->id;
    }
    flat.find(img::kNvmBank)->secondCopyLive = false;
    flat.find(7)->secondCopyLive = false;
    f = img::MakeFlash(flat);
    EXPECT_EQ(SrWord(f, 0, 0) & 0x1020, 0x1000);
    EXPECT_EQ(SrWord(f, 0, 0x05), SrWord(f, 0, 0x44));
    EXPECT_EQ(img::Locate(f, m7)->at, m7.at);

    struct Case {
        img::Banks banks;
        // The bank ValidBank should report: bank 0 when both are valid, -1 when neither is.
        int valid;
        bool bank0, bank1;
    };
    for (const Case c : {Case{img::Banks::Bank0, 0, true, false}, Case{img::Banks::Bank1, 1, false, true},
                         Case{img::Banks::Both, 0, true, true}, Case{img::Banks::None, -1, false, false}}) {
        img::Layout l = img::StructuredLayout();
        l.banks = c.banks;
        const Bytes b = img::MakeFlash(l);
        EXPECT_EQ(img::ValidBank(b), c.valid);
        EXPECT_EQ((SrWord(b, 0, 0) & 0xC0) == 0x40, c.bank0);
        EXPECT_EQ((SrWord(b, 1, 0) & 0xC0) == 0x40, c.bank1);
        if (c.bank1) {
            EXPECT_TRUE(ChecksumHolds(b, 1, l.srWords));
        }
        EXPECT_EQ(img::Locate(b, *l.find(img::kEmpImage)).has_value(), c.valid >= 0);
    }
}

TEST(QuilloFlashImage, PointersSizesAndWordsAreTheLayoutsToChoose) {
    img::Layout l = img::StructuredLayout();
    l.flashBytes = img::kMinImageBytes;
    l.srWords = 2048;
    l.mapVersion = 0x2024;
    l.zizareId = 0x12345678;
    l.bankSwitch = true;
    // A module at a word offset, and one that runs past the end of the flash.
    l.modules.push_back({.id = 40,
                         .pointerWord = 0x60,
                         .at = 0x3000,
                         .bytes = 0x100,
                         .wordPointer = true,
                         .fill = 0x11,
                         .data = {1, 2, 3}});
    l.modules.push_back({.id = 41, .pointerWord = 0x61, .at = 0x3FF000, .bytes = 0x4000, .fill = 0x22});
    // Module 41 alone would put 0x83FF in word 0x61 (0x3FF000 / 4096 = 0x3FF, plus bit 15), so
    // reading back 0x8001 shows that these words override the modules' own.
    l.set = {{0x4E, 0x7FFF}, {0x61, 0x8001}};
    const Bytes f = img::MakeFlash(l);
    ASSERT_EQ(f.size(), img::kMinImageBytes);
    EXPECT_EQ(SrWord(f, 0, 0x29), 0x2024);
    EXPECT_EQ(SrWord(f, 0, 0x2D), 0x5678);
    EXPECT_EQ(SrWord(f, 0, 0x2E), 0x1234);
    EXPECT_EQ(SrWord(f, 0, 0x10) & 0x8000, 0x8000);
    EXPECT_EQ(SrWord(f, 0, 0x4E), 0x7FFF);
    EXPECT_EQ(SrWord(f, 0, 0x60), 0x1800) << "a word pointer";
    EXPECT_EQ(SrWord(f, 0, 0x61), 0x8001) << "the words set last win";
    EXPECT_EQ((Bytes{f[0x3000], f[0x3001], f[0x3002], f[0x3003]}), (Bytes{1, 2, 3, 0x11}));
    EXPECT_EQ(f[0x3FFFFF], 0x22) << "what fits is written";
    // The words from l.set are counted too, so the checksum has to allow for them.
    EXPECT_TRUE(ChecksumHolds(f, 0, l.srWords));
    EXPECT_EQ(SrWord(f, 0, 0x800), 0xFFFF) << "nothing of the shadow RAM past its size";

    EXPECT_EQ(img::PointerOffset(0x8003), 0x3000u);
    EXPECT_EQ(img::PointerOffset(0x0010), 0x20u);
    // Both values mean an empty pointer and give no offset, although the second has bit 15 set.
    EXPECT_FALSE(img::PointerOffset(0x7FFF));
    EXPECT_FALSE(img::PointerOffset(0xFFFF));

    img::Layout bad = l;
    bad.badChecksum = true;
    EXPECT_FALSE(ChecksumHolds(img::MakeFlash(bad), 0, l.srWords));
}

TEST(QuilloFlashImage, AWordSetLaterKeepsOrSpoilsTheChecksumOfEachValidBank) {
    img::Layout l = img::StructuredLayout();
    l.flashBytes = img::kMinImageBytes;
    l.srWords = 1024;
    l.banks = img::Banks::Both;
    Bytes f = img::MakeFlash(l);
    // Without the last argument the checksum is brought back into line in both banks. 0x7FFF is an
    // empty pointer, so the EMP image can no longer be located afterwards.
    img::SetShadowRamWord(f, l.srWords, 0x0B, 0x7FFF);
    for (unsigned bank : {0u, 1u}) {
        EXPECT_EQ(SrWord(f, bank, 0x0B), 0x7FFF);
        EXPECT_TRUE(ChecksumHolds(f, bank, l.srWords));
    }
    EXPECT_FALSE(img::Locate(f, *l.find(img::kEmpImage)));
    // Passing true makes the new word break the checksum, again in both valid banks.
    img::SetShadowRamWord(f, l.srWords, 0x30, 0x1234, true);
    EXPECT_FALSE(ChecksumHolds(f, 0, l.srWords));
    EXPECT_FALSE(ChecksumHolds(f, 1, l.srWords));

    // An invalid bank is left as it is.
    l.banks = img::Banks::Bank1;
    f = img::MakeFlash(l);
    img::SetShadowRamWord(f, l.srWords, 0x30, 0x1234);
    EXPECT_EQ(SrWord(f, 0, 0x30), 0xFFFF);
    EXPECT_EQ(SrWord(f, 1, 0x30), 0x1234);
}

} // namespace
