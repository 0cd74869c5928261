// Payload patterns and the sender/responder command tag.
#include <algorithm>

#include "packet_fixture.h"

namespace {

using namespace packettest;

// Runs one fill into a buffer of length + 4 bytes preset to 0xEE and returns the first length
// bytes. A byte the fill never wrote therefore still reads 0xEE in the result, which the tests for
// missing data and a missing node rely on. Empty data is passed as a null pointer with size 0, and
// filled, when given, receives the returned byte count.
std::vector<u8> Fill(TEVO_ADAPTER_NODE* node, u16 pattern, u32 length, const std::vector<u8>& data = {},
                     u32* filled = nullptr) {
    std::vector<u8> buffer(length + 4, 0xEE);
    const u32 n = _TevoFillPayload(node, pattern, buffer.data(), length, data.empty() ? nullptr : data.data(),
                                   static_cast<u32>(data.size()));
    if (filled != nullptr) {
        *filled = n;
    }
    EXPECT_EQ(buffer[length], 0xEE) << "nothing past the payload";
    buffer.resize(length);
    return buffer;
}

TEST(PayloadPatterns, FixedPatterns) {
    struct Row {
        u16 pattern;
        std::vector<u8> start;
    };
    const Row rows[] = {
        {0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {5, {0xFF, 0xFF, 0xFF}},
        {6, {0xAA, 0xAA}},
        {7, {0x5A, 0x5A}},
        {8, {10, 12, 14, 5, 3, 10, 12, 14, 5, 3, 10}},
        {10, {0, 8, 128, 0, 8, 128, 0}},
        {11, {0x55, 0x55}},
        {4, {0, 0, 0}},
        {12, {0, 0}},
        {13, {0, 0}},
        {15, {0, 0}},
        {0xFFFF, {0, 0}},
    };
    // 300 bytes exceed one run of 256, so a pattern that counts has to wrap. The rows that expect
    // zeros still report all 300 bytes as filled, unlike pattern 3 without data, which reports 0.
    for (const Row& row : rows) {
        u32 filled = 0;
        const std::vector<u8> bytes = Fill(nullptr, row.pattern, 300, {}, &filled);
        EXPECT_EQ(filled, 300u);
        EXPECT_TRUE(std::equal(row.start.begin(), row.start.end(), bytes.begin()))
            << "pattern " << row.pattern;
    }
    const std::vector<u8> incrementing = Fill(nullptr, 0, 300);
    EXPECT_EQ(incrementing[255], 255);
    EXPECT_EQ(incrementing[256], 0) << "wraps after 255";
    // 299 - 256 = 43.
    EXPECT_EQ(incrementing[299], 43);
}

TEST(PayloadPatterns, LengthPatternAlternatesLowAndHighByte) {
    // The length itself is the pattern: 0x0102 puts 0x02 at even offsets and 0x01 at odd ones. The
    // last offset, 0x101, is odd and so holds the high byte.
    const std::vector<u8> bytes = Fill(nullptr, 9, 0x0102);
    EXPECT_EQ(bytes[0], 0x02);
    EXPECT_EQ(bytes[1], 0x01);
    EXPECT_EQ(bytes[2], 0x02);
    EXPECT_EQ(bytes[0x101], 0x01);
}

TEST(PayloadPatterns, CallerDataRepeatsAndIsCutAtTheEnd) {
    EXPECT_EQ(Fill(nullptr, 3, 7, {0xD0, 0xD1, 0xD2}),
              (std::vector<u8>{0xD0, 0xD1, 0xD2, 0xD0, 0xD1, 0xD2, 0xD0}));
    EXPECT_EQ(Fill(nullptr, 3, 2, {0xD0, 0xD1, 0xD2}), (std::vector<u8>{0xD0, 0xD1}));
    u32 filled = 99;
    EXPECT_EQ(Fill(nullptr, 3, 4, {}, &filled), (std::vector<u8>{0xEE, 0xEE, 0xEE, 0xEE})) << "left alone";
    EXPECT_EQ(filled, 0u);
}

TEST(PayloadPatterns, MacAddressPattern) {
    BareNode n;
    const std::vector<u8> bytes = Fill(n.get(), 14, 14);
    // Byte i holds address byte i modulo 6: from byte 6 the address starts again at its first byte.
    std::vector<u8> byModulo(14, 0xFF);
    for (u32 i = 6; i < 14; i++) {
        // Byte 6 takes kNodeMac[0], byte 11 kNodeMac[5], and bytes 12 and 13 start over with
        // kNodeMac[0] and kNodeMac[1].
        byModulo[i] = kNodeMac[i % 6];
    }
    EXPECT_EQ(bytes, byModulo);
    EXPECT_EQ(Fill(nullptr, 14, 8), (std::vector<u8>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEE, 0xEE}))
        << "without a node only the six 0xFF bytes are written";
    EXPECT_EQ(Fill(nullptr, 14, 3), (std::vector<u8>{0xFF, 0xFF, 0xFF}));
}

TEST(PayloadPatterns, RandomPatternWalksTheNodesTable) {
    _TevoSeedRandom();
    BareNode n;
    for (u32 i = 0; i < 256; i++) {
        // The reversed table makes each output byte name the entry it came from: entry p reads as
        // 255 - p.
        n.node->RandomTable[i] = static_cast<u8>(255 - i);
    }
    // The walk from a random start by a random step, the step drawn anew every 250 bytes; lengths
    // around the step renewals and not a multiple of four.
    for (const u32 length : {1u, 3u, 7u, 250u, 251u, 600u, 1003u}) {
        for (const unsigned seed : {99u, 7u, 12345u}) {
            // The same seed is set before the model and again before the fill, so both see the
            // same draws. That holds only while the order stays the same: the start first, then
            // one step at byte 0 and at each further multiple of 250.
            std::srand(seed);
            u32 p = _TevoRand() & 0xFF;
            u32 step = 0;
            std::vector<u8> expected(length);
            for (u32 i = 0; i < length; i++) {
                if (i % 250 == 0) {
                    step = _TevoRand() & 0xFF;
                    // A step of 0 would repeat one entry until the next renewal.
                    step = step == 0 ? 1 : step;
                }
                // One subtraction is not always enough: p = 250 with step 255 gives 505, then 254,
                // then 3.
                while (p > 250) {
                    p -= 251;
                }
                expected[i] = static_cast<u8>(255 - p);
                p += step;
            }
            std::srand(seed);
            const std::vector<u8> bytes = Fill(n.get(), 1, length);
            ASSERT_EQ(bytes, expected) << "length " << length << ", seed " << seed;
            // Only entries 0-250 ever appear.
            EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](u8 b) { return b >= 255 - 250; }));
        }
    }

    // Without a node: the low byte of one draw per byte.
    std::srand(5);
    std::vector<u8> expected(16);
    for (u8& b : expected) {
        b = static_cast<u8>(_TevoRand());
    }
    std::srand(5);
    EXPECT_EQ(Fill(nullptr, 2, 16), expected);
}

TEST(PayloadPatterns, CommandTag) {
    u8 frame[64] = {};
    // The 12-byte tag follows the 14-byte Ethernet header, and the command is a host-order 32-bit
    // value right behind it, at 14 + 12 = 26.
    std::memcpy(frame + 14, "TEVO COMMAND", 12);
    SetHost32(frame + 26, 0x00C0FFEE);
    EXPECT_EQ(_TevoGetPacketCommand(frame), 0x00C0FFEEu);
    // Only the last letter differs and the command value is still in place, so the whole tag has
    // to match before the value is returned.
    std::memcpy(frame + 14, "TEVO COMMANX", 12);
    EXPECT_EQ(_TevoGetPacketCommand(frame), 0u);
    EXPECT_EQ(_TevoGetPacketCommand(nullptr), 0u);
}

} // namespace
