// The 10/100 command-block engine and transmit path against the model's command unit: the free count and
// reclaim, the resource rule of transmit and configure, confirmation, oversize frames, the unit switched
// off and on, packet loading, and an SCB command the controller never takes.
#include <cstring>
#include <vector>

#include "mirdo_fixture.h"

namespace mirdotest {
namespace {

using hwasim::mirdo::CuState;

u32 FreeCbs(HWA_ADAPTER_HANDLE handle) {
    u32 count = 0;
    EXPECT_EQ(_HwaMirdoGetTransmitResourceCountOnQueue(handle, 0, &count), HWA_SUCCESS);
    return count;
}

TEST_F(MirdoTest, FreshRingHasOneLessThanItsSizeAndTheFirstCbTakesOne) {
    Boot();
    ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
    EXPECT_EQ(FreeCbs(handle_), 63u);
    u32 size = 0;
    EXPECT_EQ(HwaGetTransmitBufferSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 64u);
    ASSERT_EQ(_HwaMirdoIssueFirstCb(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().cuState(), CuState::Suspended);
    // The NOP completed, but the newest completed block is never reclaimed.
    EXPECT_EQ(FreeCbs(handle_), 62u);
}

TEST_F(MirdoTest, TwoFreeBlocksRefuseATransmitButNotAConfigure) {
    Boot();
    ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 4, 0), HWA_SUCCESS);
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS); // NOP, IA setup, configure
    ASSERT_EQ(FreeCbs(handle_), 2u);
    Messages();
    const std::vector<u8> frame = Frame(60, 0x11);
    EXPECT_EQ(_HwaMirdoTransmitData(handle_, 0, (void*)frame.data(), 60, nullptr), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_FALSE(Contains(Messages(), "No resources"));
    EXPECT_TRUE(Model().sent().empty());
    u8 map[32];
    u32 size = 32;
    ASSERT_EQ(HwaGetConfigurationByteMap(handle_, map, &size), HWA_SUCCESS);
    EXPECT_EQ(_HwaMirdoSetConfigurationByteMap(handle_, map, &size), HWA_SUCCESS);
    // An engine call without a filler is refused before a block is taken.
    const u32 before = FreeCbs(handle_);
    EXPECT_EQ(_HwaMirdoExecuteCb(handle_, nullptr, 0, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(FreeCbs(handle_), before);
}

TEST_F(MirdoTest, CompletedBlocksAreReclaimedOnceExceptTheNewest) {
    Boot();
    ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    const u32 before = FreeCbs(handle_);
    const std::vector<u8> frame = Frame(100, 0x22);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(_HwaMirdoTransmitData(handle_, 0, (void*)frame.data(), 100, nullptr), HWA_SUCCESS);
    }
    ASSERT_EQ(Model().sent().size(), 3u);
    EXPECT_EQ(Model().sent()[0], frame);
    // Two of the three are reclaimed (with the configure block before them); the third, the newest
    // completed, stays in the ring as the configure block did.
    EXPECT_EQ(FreeCbs(handle_), before);
    EXPECT_EQ(Record()->Statistics.TransmittedBytes, 200u);
    EXPECT_EQ(FreeCbs(handle_), before);
    EXPECT_EQ(Record()->Statistics.TransmittedBytes, 200u);
}

TEST_F(MirdoTest, ConfirmationCountsPollsAndOversizeFramesAreRefused) {
    Boot();
    ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    const std::vector<u8> frame = Frame(64, 0x33);
    EXPECT_EQ(_HwaMirdoTransmitDataAndConfirm(handle_, 0, (void*)frame.data(), 64, 0, nullptr),
              HWA_TRANSMIT_TIMEOUT);
    EXPECT_EQ(Model().sent().size(), 1u); // queued all the same
    EXPECT_EQ(_HwaMirdoTransmitDataAndConfirm(handle_, 0, (void*)frame.data(), 64, 5, nullptr), HWA_SUCCESS);
    // A transmit block the unit completes without OK sent nothing: no confirmation.
    Model().refusals().arm({.opcode = MIRDO_CB_TRANSMIT});
    EXPECT_EQ(_HwaMirdoTransmitDataAndConfirm(handle_, 0, (void*)frame.data(), 64, 5, nullptr),
              HWA_TRANSMIT_TIMEOUT);
    Model().refusals().disarm();
    EXPECT_EQ(Model().sent().size(), 2u);
    const std::vector<u8> big = Frame(1600, 0x44);
    EXPECT_EQ(_HwaMirdoTransmitData(handle_, 0, (void*)big.data(), 1600, nullptr), HWA_PACKET_TOO_LARGE);
    EXPECT_EQ(Model().sent().size(), 2u);
    const std::vector<u8> max = Frame(1518, 0x45);
    EXPECT_EQ(_HwaMirdoTransmitData(handle_, 0, (void*)max.data(), 1518, nullptr), HWA_SUCCESS);
    EXPECT_EQ(Model().sent().back().size(), 1518u);
}

TEST_F(MirdoTest, TransmitUnitOffQueuesANopWithEndOfListAndOnStartsItAgain) {
    Boot();
    ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaSetTransmitUnit(handle_, FALSE), HWA_SUCCESS);
    EXPECT_EQ(Model().cuState(), CuState::Idle);
    EXPECT_EQ(Record()->CommandUnitRunning, 0);
    const std::vector<u8> frame = Frame(60, 0x55);
    EXPECT_EQ(_HwaMirdoTransmitData(handle_, 0, (void*)frame.data(), 60, nullptr),
              HWA_ADAPTER_START_REQUIRED);
    ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(Model().cuState(), CuState::Suspended);
    EXPECT_EQ(_HwaMirdoTransmitData(handle_, 0, (void*)frame.data(), 60, nullptr), HWA_SUCCESS);
    EXPECT_EQ(Model().sent().size(), 1u);
}

TEST_F(MirdoTest, LoadedPacketsWrapTheSourceAndGoOutInOrder) {
    Boot();
    ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    std::vector<u8> source(3000);
    std::memset(source.data(), 0xA1, 1500);
    std::memset(source.data() + 1500, 0xB2, 1500);
    u32 count = 5;
    ASSERT_EQ(HwaLoadPackets(handle_, 0, source.data(), 3000, 1500, &count), HWA_SUCCESS);
    ASSERT_EQ(count, 5u);
    ASSERT_EQ(HwaTransmitPackets(handle_, 0, 0, 0, 1500, &count), HWA_SUCCESS);
    ASSERT_EQ(Model().sent().size(), 5u);
    const u8 expected[5] = {0xA1, 0xB2, 0xA1, 0xB2, 0xA1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Model().sent()[i].size(), 1500u);
        EXPECT_EQ(Model().sent()[i][100], expected[i]) << i;
    }
    // A packet larger than the source could only be read past its end.
    count = 1;
    EXPECT_EQ(HwaLoadPackets(handle_, 0, source.data(), 1000, 1500, &count), HWA_PARAMETER_INVALID);
}

TEST_F(MirdoTest, AnScbCommandNeverTakenTimesOut) {
    Boot({.keys = "scb_stuck = true"});
    ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
    EXPECT_EQ(HwaStartAdapter(handle_), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(Contains(Messages(), "Command failed and timed out (this should not happen)"));

    // A start that was never written leaves the unit stopped and the ring where it was: a transmit is then
    // refused as needing a start, not queued behind a resume of a unit that never ran.
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle_);
    ASSERT_EQ(record->CommandUnitRunning, 0); // the failed start stopped it
    const HWA_MIRDO_CB_RING_ENTRY* next = record->CbToSend;
    EXPECT_EQ(HwaSetTransmitUnit(handle_, TRUE), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(record->CommandUnitRunning, 0);
    EXPECT_EQ(record->CbToSend, next);
    const std::vector<u8> frame = Frame(60, 0x33);
    EXPECT_EQ(_HwaMirdoTransmitData(handle_, 0, (void*)frame.data(), 60, nullptr), HWA_ADAPTER_START_REQUIRED);
}

} // namespace
} // namespace mirdotest
