// The BCN tests on a g125 node in MAC loopback: the receive test steering BCN frames through an
// EtherType filter queue by queue, and the transmit test checking the CM tag the model inserts.
//
// Faults come from the set-up (a lower EtherType filter that catches the BCN frames first, a chip that
// refuses the filters, a link that never comes) or from the model's `bcn_tag_fault` knob.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "feature_fixture.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_bcn.h"
#include "tevodiag_frame.h"

namespace {

using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;

constexpr HWA_STATUS kBcnFailed = 0x486B701Au;

// The g125 reports 16 receive queues, but its EtherType filter names a queue in three bits: a filter for
// queue 8 or above steers to queue (q mod 8) on the model, as on the register layout. The steering tests
// run with the queue count the filters can reach.
constexpr u32 kBcnFilterQueues = 8;
u32 BcnFilterQueueCount(HWA_ADAPTER_HANDLE) {
    return kBcnFilterQueues;
}

class BcnTest : public featuretest::FeatureNodeTest {
  protected:
    void SetUp() override {
        FeatureNodeTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        params->PacketSize = 200;
        params->TxPacketPacingDisabled = TRUE;
    }
    // One port of the chip with its node open and started; in MAC loopback unless `looped` is false.
    void Open(const std::string& chip = "g125", const std::string& keys = "", bool looped = true) {
        OpenPort({"0000:03:00.0", "00:AA:00:D1:A0:00", chip, keys}, looped);
        if (HasFatalFailure()) {
            return;
        }
        (void)hwahost::sim::TakeDebugOutput();
    }
    // Limits the receive queues the test walks to those the filters can reach (see above).
    void LimitReceiveQueues() {
        HWA_ADAPTER_FUNCTIONS* ops = &_HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
        ASSERT_GE(ops->GetReceiveQueueCount(node->AdapterHandle), kBcnFilterQueues);
        ops->GetReceiveQueueCount = BcnFilterQueueCount;
    }
};

TEST_F(BcnTest, ExpectedTagIsTheComplementOfTheQueue) {
    const struct {
        u32 queue;
        u8 last;
    } cases[] = {{0, 0xFF}, {1, 0xFE}, {0x1FE, 0x01}};
    for (const auto& c : cases) {
        u8 tag[TEVO_BCN_TAG_BYTES] = {};
        _TevoBcnExpectedTag(c.queue, tag);
        const u8 expected[TEVO_BCN_TAG_BYTES] = {0x88, 0x86, 0x00, c.last};
        EXPECT_EQ(std::memcmp(tag, expected, sizeof tag), 0) << "queue " << c.queue;
    }
}

// Every receive queue gets its frame through the filter, whichever filter index the API passes.
TEST_F(BcnTest, RxSteersTheBcnFrameToEachQueue) {
    Open();
    LimitReceiveQueues();
    const u32 queues = HwaGetReceiveQueueCount(node->AdapterHandle);
    for (u32 filter : {0u, 4u, 7u}) {
        SCOPED_TRACE(filter);
        EXPECT_EQ(_TevoGenericTestBcnRx(node, params, filter, &stop), 0u);
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_TRUE(Has(out, "BCN Rx Test Info: Test Started.\n"));
        EXPECT_TRUE(Has(out, "BCN Rx Test Info: Number of Rx Queues: " + std::to_string(queues) + "\n"));
        for (u32 q = 0; q < queues; q++) {
            const std::string n = std::to_string(q);
            EXPECT_TRUE(
                Has(out, "BCN Test Rx Passed: Packet " + n + " was received on expected queue. " + n + "\n"))
                << out;
        }
        EXPECT_TRUE(Has(out, "BCN Rx test passed: Packets filtered correctly.\n"));
        EXPECT_EQ(HwaGetCurrentRxQueue(node->AdapterHandle), 0u);
    }
}

// A lower filter that also takes BCN frames to queue 0 catches the frame first: it arrives on the right
// queue but through the wrong filter.
TEST_F(BcnTest, RxFailsWhenAnotherFilterMatched) {
    Open();
    ASSERT_EQ(
        HwaSetEtherTypeQueueFilter(node->AdapterHandle, 0, 1, static_cast<u16>(TEVO_BCN_ETHERTYPE), TRUE),
        0u);
    EXPECT_EQ(_TevoGenericTestBcnRx(node, params, 4, &stop), kBcnFailed);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "BCN Rx Test Failed: Packet 0 was filtered through incorrect ethertype filter.\n"))
        << out;
    EXPECT_FALSE(Has(out, "Packets filtered correctly")) << out;
}

// A chip without EtherType filters refuses the first one: its status ends the test.
TEST_F(BcnTest, RxEndsWithTheStatusOfARefusedFilter) {
    Open("g126");
    EXPECT_EQ(_TevoGenericTestBcnRx(node, params, 4, &stop), HWA_NOT_IMPLEMENTED);
    EXPECT_FALSE(Has(hwahost::sim::TakeDebugOutput(), "passed"));
}

u32 BcnNoQueues(HWA_ADAPTER_HANDLE) {
    return 0;
}

// A device that reports no receive or no transmit queue gives the tests nothing to send: neither may pass.
TEST_F(BcnTest, NoQueueIsNoPass) {
    Open();
    HWA_ADAPTER_FUNCTIONS* ops = &_HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
    ops->GetReceiveQueueCount = BcnNoQueues;
    ops->GetTransmitQueueCount = BcnNoQueues;
    params->EnableOffloads = HWA_OFFLOAD_BCN;
    EXPECT_EQ(_TevoGenericTestBcnRx(node, params, 4, &stop), 0xC86B8014u);
    EXPECT_EQ(_TevoGenericTestBcnTx(node, params, NULL, &stop), 0xC86B8014u);
    EXPECT_FALSE(Has(hwahost::sim::TakeDebugOutput(), "passed"));
}

TEST_F(BcnTest, TxFindsTheCmTagOnBothQueues) {
    Open();
    ASSERT_GE(HwaGetTransmitQueueCount(node->AdapterHandle), 2u);
    params->EnableOffloads = HWA_OFFLOAD_BCN;
    EXPECT_EQ(_TevoGenericTestBcnTx(node, params, NULL, &stop), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "BCN Tx Test Info: Test Started.\n"));
    EXPECT_TRUE(Has(out, "BCN Tx test passed: CM tag inserted correctly.\n")) << out;
    EXPECT_EQ(params->PacketFormat, 0xFFFFFFFFFF190001ull);
    EXPECT_EQ(params->TxQueueNumber, 1u) << "the second transmit queue ran last";
}

// The tag carries the queue number instead of its complement: queue 0's first frame shows it.
TEST_F(BcnTest, TxFailsOnAWrongTag) {
    Open("g125", "bcn_tag_fault = true\n");
    params->EnableOffloads = HWA_OFFLOAD_BCN;
    EXPECT_EQ(_TevoGenericTestBcnTx(node, params, NULL, &stop), kBcnFailed);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "BCN tag not inserted correctly.\n")) << out;
    EXPECT_TRUE(Has(out, "  BCN tag Received: 88 86 0 0  Expected: 88 86 0 FF \n")) << out;
    EXPECT_FALSE(Has(out, "BCN Tx test passed")) << out;
}

// Without the offload the frames come back as sent: no tag, and the test fails on the first one.
TEST_F(BcnTest, TxFailsWithoutTheOffload) {
    Open();
    params->EnableOffloads = 0;
    EXPECT_EQ(_TevoGenericTestBcnTx(node, params, NULL, &stop), kBcnFailed);
    EXPECT_TRUE(Has(hwahost::sim::TakeDebugOutput(), "BCN tag not inserted correctly.\n"));
    EXPECT_EQ(params->TxQueueNumber, 0u);
}

} // namespace
