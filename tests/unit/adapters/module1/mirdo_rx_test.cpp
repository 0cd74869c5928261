// The 10/100 receive path and statistics against the model's receive unit: the end-of-list marker moving
// as frames are taken, the restart after "no resources", frames cut to the caller's length, a frame
// without EOF and F, and the dump-and-reset statistics.
#include <cstring>
#include <vector>

#include "mirdo_fixture.h"

namespace mirdotest {
namespace {

using hwasim::mirdo::RuState;

// The command word of each RFD of the ring, in ring order.
std::vector<u16> RfdCommands(HWA_MIRDO_ADAPTER_INTERFACE* record) {
    std::vector<u16> commands;
    for (u32 i = 0; i < record->ReceiveRingCount; ++i) {
        u8 head[4];
        HwaKtoUMemcpy(head, record->ReceiveRing[i].Rfd, sizeof(head));
        commands.push_back(u16(head[2] | head[3] << 8));
    }
    return commands;
}

class MirdoRxTest : public MirdoTest {
  protected:
    // A started adapter with a receive ring of `rfds` descriptors and the receive unit running.
    void StartWithRing(u32 rfds, const std::string& keys = "") {
        Boot({.keys = keys});
        ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
        ASSERT_EQ(HwaAllocateReceiveResources(handle_, rfds, 0), HWA_SUCCESS);
        ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
        ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), HWA_SUCCESS);
        ASSERT_EQ(Model().ruState(), RuState::Ready);
    }
    static void Inject(const std::vector<u8>& frame) { Machine().wire().inject(kBdf, frame); }
    HWA_STATUS Receive(std::vector<u8>* out, u32 length) {
        out->assign(2048, 0);
        u32 got = length;
        u32 eof = 7;
        const HWA_STATUS s = _HwaMirdoReceiveDataOnQueue(handle_, 0, out->data(), &got, &eof);
        out->resize(s == HWA_NO_RECEIVE_PENDING ? 0 : got);
        return s;
    }
};

TEST_F(MirdoRxTest, EndOfListMovesToEachRfdTaken) {
    StartWithRing(4);
    EXPECT_EQ(RfdCommands(Record()), (std::vector<u16>{0, 0, 0, 0x8000}));
    Inject(Frame(60, 0x11));
    std::vector<u8> got;
    ASSERT_EQ(Receive(&got, 1518), HWA_SUCCESS);
    EXPECT_EQ(got, Frame(60, 0x11));
    EXPECT_EQ(Record()->Statistics.ReceivedBytes, 60u);
    EXPECT_EQ(RfdCommands(Record()), (std::vector<u16>{0x8000, 0, 0, 0}));
    u32 size = 0;
    EXPECT_EQ(HwaGetReceiveBufferSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 4u);
}

TEST_F(MirdoRxTest, NoResourcesRestartsAtTheNextRfdToProcess) {
    StartWithRing(4);
    for (int i = 0; i < 5; ++i) {
        Inject(Frame(64, u8(0x20 + i)));
    }
    // The unit filled three RFDs up to the one with EL and ran out; the fifth frame found none.
    EXPECT_EQ(Model().ruState(), RuState::NoResources);
    EXPECT_EQ(Model().counter(hwasim::mirdo::MirdoModel::kRxResourceErrors), 1u);
    u32 waiting = 0;
    EXPECT_EQ(HwaGetReceiveResourceCount(handle_, &waiting), HWA_SUCCESS);
    EXPECT_EQ(waiting, 4u);
    std::vector<u8> got;
    ASSERT_EQ(Receive(&got, 1518), HWA_SUCCESS);
    EXPECT_EQ(got[10], 0x20);
    EXPECT_EQ(Model().ruState(), RuState::Ready);
    Inject(Frame(64, 0x30)); // into the re-armed RFD, which carries EL
    EXPECT_EQ(Model().ruState(), RuState::NoResources);
    for (u8 expected : {0x21, 0x22, 0x23, 0x30}) {
        ASSERT_EQ(Receive(&got, 1518), HWA_SUCCESS);
        EXPECT_EQ(got[10], expected);
    }
    EXPECT_EQ(Receive(&got, 1518), HWA_NO_RECEIVE_PENDING);
}

TEST_F(MirdoRxTest, ShortBuffersCutTheFrameAndStillConsumeIt) {
    StartWithRing(8);
    Inject(Frame(60, 0x41));
    Inject(Frame(60, 0x42));
    std::vector<u8> got;
    ASSERT_EQ(Receive(&got, 10), HWA_SUCCESS);
    EXPECT_EQ(got.size(), 10u);
    ASSERT_EQ(Receive(&got, 1518), HWA_SUCCESS);
    EXPECT_EQ(got[20], 0x42);
    EXPECT_EQ(Receive(&got, 1518), HWA_NO_RECEIVE_PENDING);
}

TEST_F(MirdoRxTest, FrameWithoutEofIsAHardwareFailureButConsumed) {
    StartWithRing(8, "rx_omit_eof = true");
    Inject(Frame(60, 0x51));
    std::vector<u8> got(2048);
    u32 length = 1518;
    u32 eof = 7;
    EXPECT_EQ(_HwaMirdoReceiveDataOnQueue(handle_, 0, got.data(), &length, &eof), HWA_HARDWARE_FAILURE);
    EXPECT_EQ(eof, 0u);
    EXPECT_EQ(length, 60u);
    EXPECT_EQ(_HwaMirdoReceiveDataOnQueue(handle_, 0, got.data(), &length, &eof), HWA_NO_RECEIVE_PENDING);
}

TEST_F(MirdoRxTest, ReceiveUnitSwitchesAreIdempotentAndCheckTheirArgument) {
    StartWithRing(4);
    EXPECT_EQ(_HwaMirdoSetReceiveUnit(handle_, TRUE), HWA_SUCCESS); // already running
    EXPECT_EQ(_HwaMirdoSetReceiveUnit(handle_, 2), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaMirdoSetReceiveUnit(handle_, FALSE), HWA_SUCCESS);
    EXPECT_EQ(Model().ruState(), RuState::Idle);
    EXPECT_EQ(_HwaMirdoSetReceiveUnit(handle_, FALSE), HWA_SUCCESS);
}

TEST_F(MirdoRxTest, DumpsAccumulateAndAWithheldCompletionAddsNothing) {
    StartWithRing(4);
    HWA_MIRDO_STATISTICS stats{};
    auto Refresh = [&] {
        EXPECT_EQ(HwaGetAdapterStatistics(handle_, &stats, sizeof(stats)), HWA_SUCCESS);
        return stats.Counters[3];
    };
    Model().addToCounter(3, 5);
    EXPECT_EQ(Refresh(), 5u);
    Model().addToCounter(3, 7);
    EXPECT_EQ(Refresh(), 12u);
    Model().knobs().dumpWithheld = true;
    Model().addToCounter(3, 9);
    EXPECT_EQ(Refresh(), 12u);
    Model().knobs().dumpWithheld = false;
    EXPECT_EQ(Refresh(), 21u); // the counters the withheld dump did not reset come with the next one

    // Frames sent count in counter 0; check-sequence and alignment errors make the failures.
    const std::vector<u8> frame = Frame(60, 0x61);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(_HwaMirdoTransmitData(handle_, 0, (void*)frame.data(), 60, nullptr), HWA_SUCCESS);
    }
    std::vector<u8> bad = hwasim::WithFcs(frame);
    bad.back() ^= 0xFF;
    Machine().wire().inject(kBdf, bad, false);
    Model().addToCounter(11, 2);
    EXPECT_EQ(HwaGetHwStatFailures(handle_), 3u);
    EXPECT_EQ(stats.Counters[0], 0u);
    Refresh();
    EXPECT_EQ(stats.Counters[0], 2u);

    EXPECT_EQ(HwaGetAdapterStatistics(handle_, &stats, 183), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(_HwaMirdoGetAdapterStatistics(handle_, nullptr, 184), HWA_PARAMETER_INVALID);
    ASSERT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(HwaGetAdapterStatistics(handle_, &stats, sizeof(stats)), HWA_ADAPTER_START_REQUIRED);
    EXPECT_EQ(stats.Counters[3], 21u);
}

} // namespace
} // namespace mirdotest
