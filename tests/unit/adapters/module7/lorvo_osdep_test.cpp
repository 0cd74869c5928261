// The 100-gigabit shared code's OS layer: lists, copy kinds, prints and the small utilities.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hwaprim.h"
#include "module7/shared/lorvo_osdep.h"
#include "module7/shared/lorvo_type.h"
#include "test_machine.h"

namespace {

using kestrup_test::DebugCapture;

struct OsdepItem {
    int value;
    lorvo_list_entry node;
};

std::vector<int> ListValues(lorvo_list_entry* head) {
    std::vector<int> values;
    for (lorvo_list_entry* n = head->next; n != head; n = n->next) {
        values.push_back(LORVO_LIST_ENTRY(n, OsdepItem, node)->value);
    }
    return values;
}

TEST(LorvoOsdep, ListAddDeleteAndReplace) {
    lorvo_list_entry from;
    lorvo_list_entry to;
    lorvo_list_init_head(&from);
    lorvo_list_init_head(&to);
    OsdepItem a{1, {}}, b{2, {}}, c{3, {}};
    lorvo_list_add_tail(&a.node, &from);
    lorvo_list_add_tail(&b.node, &from);
    lorvo_list_add_tail(&c.node, &from);
    EXPECT_EQ(ListValues(&from), (std::vector<int>{1, 2, 3}));

    lorvo_list_del(&b.node);
    EXPECT_EQ(b.node.next, nullptr);
    EXPECT_EQ(b.node.prev, nullptr);
    EXPECT_EQ(ListValues(&from), (std::vector<int>{1, 3}));

    lorvo_list_replace_init(&from, &to);
    EXPECT_TRUE(lorvo_list_empty(&from));
    EXPECT_EQ(ListValues(&to), (std::vector<int>{1, 3}));
    EXPECT_EQ(to.prev, &c.node);
    EXPECT_EQ(c.node.next, &to);

    // Moving an empty list leaves both heads empty, pointing to themselves.
    lorvo_list_entry empty;
    lorvo_list_init_head(&empty);
    lorvo_list_replace_init(&from, &empty);
    EXPECT_TRUE(lorvo_list_empty(&from));
    EXPECT_TRUE(lorvo_list_empty(&empty));
    EXPECT_EQ(empty.prev, &empty);
}

TEST(LorvoOsdep, BackLinkedListKeepsEveryBackLinkRight) {
    lorvo_hlist_head head{nullptr};
    lorvo_hlist_node a{}, b{}, c{};
    lorvo_hlist_add_head(&a, &head);
    lorvo_hlist_add_head(&b, &head); // b, a
    lorvo_hlist_add_behind(&c, &b);  // b, c, a
    EXPECT_EQ(head.first, &b);
    EXPECT_EQ(b.next, &c);
    EXPECT_EQ(c.next, &a);
    EXPECT_EQ(a.pprev, &c.next);
    EXPECT_EQ(c.pprev, &b.next);
    lorvo_hlist_del(&b); // c, a
    EXPECT_EQ(head.first, &c);
    EXPECT_EQ(c.pprev, &head.first);
    lorvo_hlist_del(&a); // c
    EXPECT_EQ(c.next, nullptr);
}

TEST(LorvoOsdep, CopyAndFillKindsOutsideTheListDoNothing) {
    const u8 source[4] = {1, 2, 3, 4};
    u8 target[4] = {9, 9, 9, 9};
    EXPECT_EQ(lorvo_memcpy(target, source, 4, 4), nullptr);
    EXPECT_EQ(lorvo_memcpy(target, nullptr, 4, LORVO_NONDMA_TO_NONDMA), nullptr);
    EXPECT_EQ(lorvo_memset(target, 0, 4, 2), nullptr);
    EXPECT_EQ(std::vector<u8>(target, target + 4), (std::vector<u8>{9, 9, 9, 9}));

    EXPECT_EQ(lorvo_memcpy(target, source, 4, LORVO_NONDMA_TO_NONDMA), target);
    EXPECT_EQ(std::vector<u8>(target, target + 4), (std::vector<u8>{1, 2, 3, 4}));
    EXPECT_EQ(lorvo_memset(target, 0x5A, 3, LORVO_NONDMA_MEM), target);
    EXPECT_EQ(std::vector<u8>(target, target + 4), (std::vector<u8>{0x5A, 0x5A, 0x5A, 4}));

    // An ordinary copy needs no adapter; a DMA copy does.
    void* copy = lorvo_memdup(nullptr, source, 4, LORVO_NONDMA_TO_NONDMA);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, source, 4), 0);
    HwaFreeMemory(copy, __FILE__, __LINE__);
    EXPECT_EQ(lorvo_memdup(nullptr, source, 4, LORVO_NONDMA_TO_DMA), nullptr);
}

TEST(LorvoOsdep, PrintsGoOutUnderTheSharedCodeMaskWhateverTheCallerNames) {
    auto hw = std::make_unique<lorvo_hw>();
    DebugCapture capture(HWA_DEBUG_SHARED_CODE);
    lorvo_debug(hw.get(), LORVO_DBG_AQ_DESC_BUF, "debug %d\n", 1);
    lorvo_debug(hw.get(), 0, "debug %d\n", 2);
    lorvo_info(hw.get(), "info\n");
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"debug 1", "debug 2", "info"}));
    lorvo_debug(hw.get(), LORVO_DBG_SCHED, "scheduler\n");
    EXPECT_TRUE(kestrup_test::Contains(capture.Text(), "00000040:"));

    // A message longer than the print buffer is cut, not overrun.
    const std::string longText(700, 'x');
    lorvo_info(hw.get(), "%s\n", longText.c_str());
    const std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), LORVO_PRINT_BUFFER_BYTES - 1);
}

TEST(LorvoOsdep, HexDumpPrintsFullLinesThenTheRest) {
    auto hw = std::make_unique<lorvo_hw>();
    u8 bytes[20];
    for (u8 i = 0; i < 20; i++) {
        bytes[i] = i;
    }
    DebugCapture capture(HWA_DEBUG_SHARED_CODE);
    lorvo_hex_dump(hw.get(), LORVO_DBG_AQ_DESC_BUF, 16, 1, bytes, 20);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{
                                   "0x0000 : 0x00 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0A 0x0B "
                                   "0x0C 0x0D 0x0E 0x0F ",
                                   "0x0010 : 0x10 0x11 0x12 0x13 "}));
    // Nothing to dump, or no line width: no line.
    lorvo_hex_dump(hw.get(), 0, 16, 1, bytes, 0);
    lorvo_hex_dump(hw.get(), 0, 0, 1, bytes, 20);
    lorvo_hex_dump(nullptr, 0, 16, 1, bytes, 20);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(LorvoOsdep, SmallUtilities) {
    EXPECT_EQ(lorvo_hweight8(0x1FF), 8u);
    EXPECT_EQ(lorvo_hweight8(0x81), 2u);
    EXPECT_TRUE(lorvo_test_bit(0x80000000u, 31));
    EXPECT_FALSE(lorvo_test_bit(0x80000000u, 30));
    EXPECT_FALSE(lorvo_test_bit(0xFFFFFFFFu, 32));
    char buffer[8];
    EXPECT_EQ(lorvo_snprintf(buffer, sizeof(buffer), "%s", "abc"), 3);
    EXPECT_STREQ(buffer, "abc");
}

} // namespace
