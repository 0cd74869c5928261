// The receive engine's ring arithmetic and tag parsing the 40- and 100-gigabit models share: how many
// descriptors a frame takes and whether the ring has them armed, and which leading tags go into the
// write-back.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/lan_descriptors.h"

namespace {

using namespace hwasim::common::landesc;

// The result is all or nothing: the full number of buffers the frame needs, or 0 if fewer are
// armed. Armed means from head up to, but not including, tail, modulo the ring length. With length
// 8, head 6 and tail 1 that is 3 descriptors, so 3000 bytes in 1024-byte buffers fit in 3, while
// 3073 need 4 and get 0.
TEST(LanDescriptors, DescriptorsAFrameTakesAndFinds) {
    struct Case {
        const char* what;
        std::uint32_t length, head, bufferBytes, tail;
        std::size_t bytes, expected;
    };
    const Case cases[] = {
        {"one buffer", 8, 0, 2048, 7, 1514, 1},
        {"an empty frame still takes one", 8, 0, 2048, 7, 0, 1},
        {"exactly one buffer", 8, 0, 1024, 7, 1024, 1},
        {"one byte more takes two", 8, 0, 1024, 7, 1025, 2},
        {"head at the tail: nothing armed", 8, 3, 2048, 3, 60, 0},
        {"armed across the ring's end", 8, 6, 1024, 1, 3000, 3},
        {"too few armed across the end", 8, 6, 1024, 1, 3073, 0},
        {"tail outside the ring", 8, 0, 2048, 8, 60, 0},
        {"no descriptors", 0, 0, 2048, 0, 60, 0},
        {"no buffer size", 8, 0, 0, 7, 60, 0},
    };
    for (const Case& c : cases) {
        const DescriptorRing ring{.base = 0x1000,
                                  .length = c.length,
                                  .head = c.head,
                                  .bufferBytes = c.bufferBytes,
                                  .descriptors32 = false};
        EXPECT_EQ(RxDescriptorsFor(ring, c.tail, c.bytes), c.expected) << c.what;
    }
}

// Tells LeadingTagsOf which EtherTypes count as tags. 0x9100 is left out, which is why the frame
// carrying it yields no tags.
bool Dot1qOrQinq(std::uint16_t tpid) {
    return tpid == 0x8100 || tpid == 0x88A8;
}

// The twelve 0xEE bytes fill both MAC addresses, so the argument starts at offset 12, where the
// first EtherType is read. Zeros pad the frame to 64 bytes; more than 52 bytes of argument would
// be cut.
std::vector<std::uint8_t> Frame(std::vector<std::uint8_t> afterAddresses) {
    std::vector<std::uint8_t> f(12, 0xEE);
    f.insert(f.end(), afterAddresses.begin(), afterAddresses.end());
    f.resize(64, 0);
    return f;
}

TEST(LanDescriptors, LeadingTagsGoIntoTheWriteBack) {
    const auto single = Frame({0x81, 0x00, 0x20, 0x05, 0x08, 0x00});
    const auto qinq = Frame({0x88, 0xA8, 0x00, 0x64, 0x81, 0x00, 0x00, 0x07, 0x08, 0x00});
    const auto other = Frame({0x91, 0x00, 0x00, 0x64, 0x08, 0x00});

    auto t = LeadingTagsOf(single, Dot1qOrQinq, true);
    ASSERT_TRUE(t);
    // The two bytes after the EtherType, high byte first, with the priority bits kept: priority 1
    // and VLAN 5 give 0x2005.
    EXPECT_EQ(t->outer, 0x2005);
    EXPECT_FALSE(t->inner);
    EXPECT_EQ(t->bytes, 4u);

    t = LeadingTagsOf(qinq, Dot1qOrQinq, true);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->outer, 0x0064);
    EXPECT_EQ(t->inner, std::optional<std::uint16_t>(0x0007));
    EXPECT_EQ(t->bytes, 8u);

    t = LeadingTagsOf(qinq, Dot1qOrQinq, false);
    ASSERT_TRUE(t) << "16-byte descriptors have room for the outer tag only";
    EXPECT_FALSE(t->inner);
    EXPECT_EQ(t->bytes, 4u);

    EXPECT_FALSE(LeadingTagsOf(other, Dot1qOrQinq, true)) << "an EtherType the engine does not strip";
    // Bytes 12 to 15 hold the tag and byte 16 is half of the EtherType behind it, which is not
    // enough for the tag to be taken.
    const std::vector<std::uint8_t> shortTagged(single.begin(), single.begin() + 17);
    EXPECT_FALSE(LeadingTagsOf(shortTagged, Dot1qOrQinq, true)) << "a tag cut off by the frame's end";
}

TEST(LanDescriptors, TransmitWordsKeepTheCommandBits) {
    // The length field ends below the tag at bit 48; done replaces only the type.
    EXPECT_EQ(TxDataLength(0xFFFF'0000'0000'0070 | std::uint64_t(1514) << 34), 1514u);
    EXPECT_EQ(TxDataLength(0x0000'3FFF'FFFF'FFFF & ~(std::uint64_t(0x3FFF) << 34)), 0u);
    // Only the low four bits change, to 0xF: 0x70 becomes 0x7F and 0x31 becomes 0x3F.
    EXPECT_EQ(TxDoneWord(0xABCD'17A8'0000'0070), 0xABCD'17A8'0000'007Fu);
    EXPECT_EQ(TxDoneWord(0x0000'0000'0000'0031), 0x0000'0000'0000'003Fu);
}

} // namespace
