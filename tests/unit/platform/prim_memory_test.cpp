// Heap memory and the bounded copies of the primitives layer (no driver involved).
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "hwaprim.h"

namespace {

// Checks the bounded copy, the plain copy and the heap calls against plain buffers. The copy rules
// are a table: each row gives the null flags, sizes and the expected eight bytes, and one loop
// builds the arguments, calls HwaMemoryCopySafe and compares both the result and the buffer.
struct CopyCase {
    const char* name;
    bool nullDestination;
    bool nullSource;
    u64 destinationSize;
    u64 count;
    bool succeeds;
    const char* destinationAfter; // the 8 destination bytes after the call
};

// The destination starts as "########", the source is "abcdefgh".
const CopyCase kCopyCases[] = {
    {"count 0 copies nothing", false, false, 8, 0, true, "########"},
    {"count 0 succeeds even without a source", false, true, 8, 0, true, "########"},
    {"count 0 succeeds even without a destination", true, false, 8, 0, true, "########"},
    {"partial copy", false, false, 8, 3, true, "abc#####"},
    {"exact fit", false, false, 8, 8, true, "abcdefgh"},
    {"null destination fails", true, false, 8, 4, false, "########"},
    {"null source clears the destination", false, true, 8, 4, false, "\0\0\0\0\0\0\0\0"},
    {"count above the size clears the destination", false, false, 5, 6, false, "\0\0\0\0\0###"},
};

TEST(PrimMemoryCopy, SafeCopyFollowsTheBoundedCopyRules) {
    for (const CopyCase& c : kCopyCases) {
        SCOPED_TRACE(c.name);
        std::array<char, 8> destination;
        std::memset(destination.data(), '#', destination.size());
        const char source[] = "abcdefgh";
        // The array exists even when null is passed, so the comparison below also shows that a
        // failed call left it alone.
        void* dst = c.nullDestination ? nullptr : destination.data();
        const void* src = c.nullSource ? nullptr : source;
        void* result = HwaMemoryCopySafe(dst, c.destinationSize, src, c.count);
        if (c.succeeds) {
            EXPECT_EQ(result, dst);
        } else {
            EXPECT_EQ(result, nullptr);
        }
        // memcmp is needed because cleared rows contain zero bytes, where a string comparison
        // would stop. With size 5 and count 6, five bytes become zero and the last three stay '#'.
        EXPECT_EQ(0, std::memcmp(destination.data(), c.destinationAfter, destination.size()));
    }
}

TEST(PrimMemoryCopy, PlainCopyTakesTheCountAsTheDestinationSize) {
    char destination[6] = "#####";
    EXPECT_EQ(HwaMemoryCopy(destination, "abc", 3), destination);
    EXPECT_STREQ(destination, "abc##");
    // A null source clears exactly 'count' bytes and fails.
    EXPECT_EQ(HwaMemoryCopy(destination, nullptr, 2), nullptr);
    EXPECT_EQ(0, std::memcmp(destination, "\0\0c##", 5));
    EXPECT_EQ(HwaMemoryCopy(nullptr, "abc", 3), nullptr);
}

TEST(PrimMemoryCopy, OverlappingRangesAreCopiedAsIfThroughATemporary) {
    char buffer[] = "abcdefgh";
    // Five bytes move up by two, giving "ab" + "abcde" + "h". A plain forward byte loop would
    // reread its own output and leave "abababah".
    EXPECT_EQ(HwaMemoryCopySafe(buffer + 2, 6, buffer, 5), buffer + 2);
    EXPECT_STREQ(buffer, "ababcdeh");
}

TEST(PrimHeap, BlocksAreZeroFilledAndNullIsIgnoredOnFree) {
    auto* block = static_cast<unsigned char*>(HwaAllocateMemory(4096, __FILE__, __LINE__));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(block[i], 0) << i;
    HwaFreeMemory(block, __FILE__, __LINE__);
    HwaFreeMemory(nullptr, __FILE__, __LINE__);
}

} // namespace
