// The statistics blocks: every counter read once per call and accumulated, the two answer sizes, the
// totals, the hardware error count and a clear on a stopped adapter.
#include "sorva_fixture.h"

namespace sorvatest {
namespace {

using kestrup_test::Direction;

class SorvaStats : public SorvaTest {
  protected:
    // The diagnostic flags include transmit and receive, which the test that sends frames needs.
    void SetUp() override {
        Boot();
        ASSERT_EQ(Open(kDiagFlags), HWA_SUCCESS);
    }
    static std::size_t StatisticsReads() {
        std::size_t n = 0;
        for (const auto& a : kestrup_test::TraceAccesses({.direction = Direction::Read, .bar = 0})) {
            // The block runs from 0x2000 up to but not including 0x2200. Reads are counted since
            // the last ClearTrace, so a test clears the trace first.
            n += a.offset >= 0x2000 && a.offset < 0x2200 ? 1 : 0;
        }
        return n;
    }
};

TEST_F(SorvaStats, AWrongSizeStillAccumulates) {
    Model().count(0x2000, 5);
    Model().count(0x2068, 2);
    Model().count(0x21D8, 9);
    hwahost::sim::ClearTrace();
    u8 small[100] = {};
    // 100 bytes match neither answer size, 42 * 8 = 336 or 60 * 8 = 480, so the call fails.
    // Reading clears the counters, so what it read has to be accumulated or it would be lost.
    EXPECT_EQ(HwaGetAdapterStatistics(handle_, small, sizeof(small)), 0xC86A0002u);
    EXPECT_EQ(StatisticsReads(), 60u);
    EXPECT_EQ(Model().peek(0x2000), 0u); // read, so cleared
    EXPECT_EQ(Interface()->stats_words[0], 5u);
    // Counters are stored by position, not by offset: 0x2068 is dword 26 of the block but has
    // index 22.
    EXPECT_EQ(Interface()->stats_words[22], 2u);
    EXPECT_EQ(Interface()->stats_words[59], 9u);
    EXPECT_EQ(Interface()->stats_totals[41], 9u);
    EXPECT_EQ(HwaGetHwStatFailures(handle_), 2u);
}

TEST_F(SorvaStats, BlocksByPositionAndTotalsOverCalls) {
    Model().count(0x2000, 3);
    Model().count(0x2004, 1); // the high half of the receive total
    Model().count(0x2100, 7);
    Model().count(0x2148, 4);
    Model().count(0x2170, 6);
    u64 totals[42] = {};
    ASSERT_EQ(HwaGetAdapterStatistics(handle_, totals, sizeof(totals)), HWA_SUCCESS);
    EXPECT_EQ(totals[0], 0x100000003ull);
    EXPECT_EQ(totals[17], 7u);
    EXPECT_EQ(totals[26], 4u);
    EXPECT_EQ(totals[28], 6u);
    Model().count(0x2000, 5);
    ASSERT_EQ(HwaGetAdapterStatistics(handle_, totals, sizeof(totals)), HWA_SUCCESS);
    // The first call's reads cleared the hardware, so this call adds just the new 5 to the low
    // half: 3 + 5 = 8. The 60-word answer below keeps the halves apart as 8 and 1.
    EXPECT_EQ(totals[0], 0x100000008ull);
    u64 words[60] = {};
    ASSERT_EQ(HwaGetAdapterStatistics(handle_, words, sizeof(words)), HWA_SUCCESS);
    EXPECT_EQ(words[0], 8u);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(words[26], 7u);
    EXPECT_EQ(words[44], 4u);
    EXPECT_EQ(words[46], 6u);
}

TEST_F(SorvaStats, TotalPacketCountsByFlag) {
    Model().count(0x2000, 2);
    Model().count(0x2100, 3);
    hwahost::sim::ClearTrace();
    // The first flag is for transmit, the second for receive. A transmit flag of 2 does not count
    // as set, so the only two reads are the low and high halves of the receive total and 0x2100
    // keeps its 3.
    EXPECT_EQ(HwaUpdateTotalPacketCounts(handle_, 2, 1), HWA_SUCCESS);
    EXPECT_EQ(StatisticsReads(), 2u);
    EXPECT_EQ(Interface()->stats_totals[0], 2u);
    EXPECT_EQ(Interface()->stats_totals[17], 0u);
    EXPECT_EQ(Model().peek(0x2100), 3u);
    EXPECT_EQ(HwaUpdateTotalPacketCounts(handle_, 1, 0), HWA_SUCCESS);
    EXPECT_EQ(Interface()->stats_totals[17], 3u);
}

TEST_F(SorvaStats, AClearOfAStoppedAdapterLeavesTheHardwareCounts) {
    Model().count(0x2000, 4);
    ASSERT_EQ(HwaUpdateTotalPacketCounts(handle_, 0, 1), HWA_SUCCESS);
    Model().count(0x2000, 7);
    ASSERT_EQ(Hw()->adapter_stopped, 1);
    ASSERT_EQ(HwaClearAdapterStatistics(handle_), HWA_SUCCESS);
    EXPECT_EQ(Interface()->stats_totals[0], 0u);
    EXPECT_EQ(Interface()->stats_words[0], 0u);
    u64 totals[42] = {};
    ASSERT_EQ(HwaGetAdapterStatistics(handle_, totals, sizeof(totals)), HWA_SUCCESS);
    // The 4 accumulated earlier is gone, but the 7 still in the hardware arrives now; without the
    // clear the total would be 11.
    EXPECT_EQ(totals[0], 7u);
    // A running adapter's clear reads the counters away.
    Hw()->adapter_stopped = 0;
    Model().count(0x2000, 5);
    ASSERT_EQ(HwaClearAdapterStatistics(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaGetAdapterStatistics(handle_, totals, sizeof(totals)), HWA_SUCCESS);
    EXPECT_EQ(totals[0], 0u);
}

TEST_F(SorvaStats, FramesTheModelMovesAreCounted) {
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), HWA_SUCCESS);
    std::vector<u8> frame(60, 0x02);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 60, 10, nullptr), HWA_SUCCESS);
    }
    u64 totals[42] = {};
    ASSERT_EQ(HwaGetAdapterStatistics(handle_, totals, sizeof(totals)), HWA_SUCCESS);
    EXPECT_EQ(totals[17], 3u);   // frames sent
    EXPECT_EQ(totals[18], 3u);   // good frames sent
    // 3 frames * 60 bytes = 180, so the four checksum bytes Ethernet adds to a frame are not
    // counted; with them it would be 192.
    EXPECT_EQ(totals[19], 180u); // their octets
}

} // namespace
} // namespace sorvatest
