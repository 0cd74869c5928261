// The package code's ternary TCAM keys and the update buffers it builds in the package's buffer layout.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "module7/shared/lorvo_cmd.h"
#include "module7/shared/lorvo_flex_pipe.h"

namespace {

// Each bit of a key byte and its inverse, from the update, don't-care and NVM-match bits and the value.
TEST(LorvoPkgKeys, KeyByteRulesBitByBit) {
    // Each mask bit acts on its own bit position. In the mixed row the low nibble of the key
    // becomes 1001 and that of the inverse 0101, while the high nibbles stay 5 and C, giving 0x59
    // and 0xC5.
    const struct {
        const char* name;
        u8 val, upd, dc, nm;
        lorvo_status status;
        u8 key, inv; // starting from key 0x5A, inverse 0xC3
    } rows[] = {
        {"not updated: both keep their bits", 0xFF, 0x00, 0x00, 0x00, 0, 0x5A, 0xC3},
        {"value ones: key 0, inverse 1", 0xFF, 0xFF, 0x00, 0x00, 0, 0x00, 0xFF},
        {"value zeros: key 1, inverse 0", 0x00, 0xFF, 0x00, 0x00, 0, 0xFF, 0x00},
        {"don't care: both 1", 0x00, 0xFF, 0xFF, 0x00, 0, 0xFF, 0xFF},
        {"NVM match: both 0", 0xFF, 0xFF, 0x00, 0xFF, 0, 0x00, 0x00},
        {"low nibble only", 0x05, 0x0F, 0x00, 0x00, 0, 0x5A, 0xC5},
        {"mixed: bit 0 don't care, bit 1 match, bit 2 one, bit 3 zero", 0x04, 0x0F, 0x01, 0x02, 0, 0x59,
         0xC5},
        {"a bit both don't care and match", 0x00, 0xFF, 0x10, 0x10, LORVO_ERR_CFG, 0x5A, 0xC3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Reset for each row, so kept bits show against a known pattern; the refused row expects
        // both bytes still at these values.
        u8 key = 0x5A;
        u8 inv = 0xC3;
        EXPECT_EQ(lorvo_make_key_byte(r.val, r.upd, r.dc, r.nm, &key, &inv), r.status);
        EXPECT_EQ(key, r.key);
        EXPECT_EQ(inv, r.inv);
    }
}

// The limit is inclusive and the count runs over the whole mask: 0x11, 0x01 holds three bits and
// passes at 3, while 0x01, 0x00, 0x01 holds two and fails at 1.
TEST(LorvoPkgKeys, CountBitsAtMost) {
    const struct {
        std::vector<u8> mask;
        u16 max;
        bool result;
    } rows[] = {
        {{0x00, 0x80}, 1, true},  {{0x01, 0x00, 0x01}, 1, false}, {{0x03}, 1, false},      {{0x03}, 2, true},
        {{0x00, 0x01}, 0, false}, {{0x00, 0x00}, 0, true},        {{0x11, 0x01}, 3, true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(lorvo_count_bits_at_most(r.mask.data(), static_cast<u16>(r.mask.size()), r.max) != FALSE,
                  r.result);
    }
}

// A tunnel port goes into bytes 15 and 16 of the key half of a 40-byte key and the same bytes of the inverse
// half; nothing else of the key changes.
TEST(LorvoPkgKeys, TcamKeyRangeAndMasks) {
    const u8 port[2] = {0xB5, 0x12}; // 4789, little-endian
    // One bit in each byte, so the row is refused only if match bits are counted across the whole
    // mask and not byte by byte.
    const u8 twoBits[2] = {0x01, 0x01};
    // Bit 6 of 0x12 is clear, so without the match the key half would hold a 1 there; the key
    // check below is the one that shows the mask took effect.
    const u8 oneBit[2] = {0x00, 0x40};
    const struct {
        const char* name;
        // The offset counts within one half, 20 bytes here: 18 + 2 = 20 still fits, 19 + 2 = 21
        // does not.
        u16 size, offset, len;
        const u8* nm;
        lorvo_status status;
    } rows[] = {
        {"port bytes of a tunnel key", 40, 15, 2, nullptr, 0},
        {"last bytes of the half", 40, 18, 2, nullptr, 0},
        {"past the key half", 40, 19, 2, nullptr, LORVO_ERR_CFG},
        {"odd key size", 41, 0, 2, nullptr, LORVO_ERR_CFG},
        {"NVM match with two bits", 40, 15, 2, twoBits, LORVO_ERR_CFG},
        {"NVM match with one bit", 40, 15, 2, oneBit, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // One byte longer than the 40-byte keys, so a write just past the inverse half is caught
        // too.
        std::array<u8, 41> key{};
        key.fill(0xEE);
        const std::array<u8, 41> before = key;
        ASSERT_EQ(lorvo_write_tcam_key(key.data(), r.size, port, nullptr, nullptr, r.nm, r.offset, r.len),
                  r.status);
        const u32 half = r.size / 2u;
        for (u32 i = 0; i < key.size(); i++) {
            const bool keyByte = i >= r.offset && i < r.offset + r.len;
            const bool invByte = i >= half + r.offset && i < half + r.offset + r.len;
            // A refused call must leave the whole key as it was, so arguments have to be checked
            // before the first byte is written.
            if (r.status != 0 || (!keyByte && !invByte)) {
                EXPECT_EQ(key[i], before[i]) << "byte " << i;
            }
        }
        if (r.status == 0 && r.nm == nullptr) {
            // The key half holds the complement, 0x4A for 0xB5, and the inverse half the value
            // itself. The cast is needed because ~ promotes to int and gives a negative number.
            EXPECT_EQ(key[r.offset], static_cast<u8>(~port[0]));
            EXPECT_EQ(key[r.offset + 1], static_cast<u8>(~port[1]));
            EXPECT_EQ(key[half + r.offset], port[0]);
            EXPECT_EQ(key[half + r.offset + 1], port[1]);
        }
        if (r.status == 0 && r.nm == oneBit) {
            // Bit 6 of the second byte never matches: 0 in both halves.
            EXPECT_EQ(key[r.offset + 1] & 0x40, 0);
            EXPECT_EQ(key[half + r.offset + 1] & 0x40, 0);
        }
    }
}

// A build buffer reserves its section table before any section; sections start on 4-byte boundaries,
// never past 4096 bytes and never more than reserved.
TEST(LorvoPkgBuild, ReserveAddAndLimits) {
    lorvo_build_buf* bld = lorvo_build_buf_alloc(nullptr);
    ASSERT_NE(bld, nullptr);
    u8* buf = lorvo_build_buf_data(bld);
    // Bytes 2 and 3 hold the end of the used data: 4 for the bare header, plus 8 for each reserved
    // table entry.
    EXPECT_EQ(lorvo_buf_get16(buf + 2), 4);
    EXPECT_EQ(lorvo_build_buf_reserve(bld, 512), LORVO_ERR_CFG);
    EXPECT_EQ(lorvo_build_buf_reserve(bld, 3), 0);
    EXPECT_EQ(lorvo_build_buf_unreserve(bld, 4), LORVO_ERR_CFG);
    EXPECT_EQ(lorvo_build_buf_unreserve(bld, 1), 0);
    // Three reserved less one given back leaves two; the refused calls for 512 and 4 must not have
    // counted.
    EXPECT_EQ(lorvo_buf_get16(buf + 2), 4 + 2 * 8);
    // These three refusals must use up neither an entry nor space, as the next section still has
    // to land at byte 20.
    EXPECT_EQ(lorvo_build_buf_add_section(bld, 0, 10), nullptr);
    EXPECT_EQ(lorvo_build_buf_add_section(bld, 0x38, 0), nullptr);
    EXPECT_EQ(lorvo_build_buf_add_section(bld, 0x38, 4077), nullptr); // 20 + 4077 > 4096
    u8* first = static_cast<u8*>(lorvo_build_buf_add_section(bld, 0x38, 10));
    EXPECT_EQ(first, buf + 20);
    // The first section begins right where the table ends, so the table can no longer change size
    // once a section exists.
    EXPECT_EQ(lorvo_build_buf_reserve(bld, 1), LORVO_ERR_CFG);
    EXPECT_EQ(lorvo_build_buf_unreserve(bld, 1), LORVO_ERR_CFG);
    u8* second = static_cast<u8*>(lorvo_build_buf_add_section(bld, 0x10, 8));
    EXPECT_EQ(second, buf + 32);                                   // 30 rounded up
    EXPECT_EQ(lorvo_build_buf_add_section(bld, 0x10, 4), nullptr); // both entries used
    EXPECT_EQ(lorvo_build_buf_section_count(bld), 2);
    // The second section ends at 32 + 8 = 40; the two padding bytes before it count as used.
    EXPECT_EQ(lorvo_build_buf_free_space(bld), 4096 - 40);
    // A table entry is a 4-byte type, a 2-byte offset and a 2-byte size, so the second one starts
    // at byte 12.
    EXPECT_EQ(lorvo_buf_get32(buf + 4), 0x38u);
    EXPECT_EQ(lorvo_buf_get16(buf + 8), 20);
    EXPECT_EQ(lorvo_buf_get16(buf + 10), 10);
    EXPECT_EQ(lorvo_buf_get32(buf + 12), 0x10u);
    EXPECT_EQ(lorvo_buf_get16(buf + 16), 32);
    lorvo_build_buf_free(nullptr, bld);

    void* section = nullptr;
    EXPECT_EQ(lorvo_build_buf_one_section(nullptr, 0x38, 92, nullptr), nullptr);
    // With one table entry the data starts at byte 12, and 12 + 4085 = 4097 is one byte too many.
    EXPECT_EQ(lorvo_build_buf_one_section(nullptr, 0x38, 4085, &section), nullptr);
    EXPECT_EQ(section, nullptr);
    bld = lorvo_build_buf_one_section(nullptr, 0x38, 92, &section);
    ASSERT_NE(bld, nullptr);
    EXPECT_EQ(section, lorvo_build_buf_data(bld) + 12);
    // The data end covers header, entry and section: 4 + 8 + 92.
    EXPECT_EQ(lorvo_buf_get16(lorvo_build_buf_data(bld) + 2), 104);
    lorvo_build_buf_free(nullptr, bld);
    EXPECT_EQ(lorvo_build_buf_reserve(nullptr, 1), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_build_buf_free_space(nullptr), 0);
}

} // namespace
