// The traffic of the IEEE frame: frames are sent until the stop flag rises, refusals are retried, and
// only the random payload pattern makes every frame new.
#include <gtest/gtest.h>

#include <vector>

#include "device_i.h"
#include "diag_nodes.h"
#include "hwastatus.h"
#include "ieee.h"
#include "tevoapi.h"
#include "tevodiag.h"

namespace {

using kestrup_test::DiagNodes;

// The transmit path as the frame sees it: every other attempt is refused, and after `g_FrameLimit`
// accepted frames the stop flag is raised as an operator would.
std::vector<std::vector<u8>> g_Sent;
u32 g_Attempts = 0;
u32 g_FrameLimit = 0;
s32* g_Stop = nullptr;

HWA_STATUS FrameTransmit(HWA_ADAPTER_HANDLE, u32, void* data, u32 size, void*) {
    if (g_Attempts++ % 2 == 0) {
        return HWA_NOT_IMPLEMENTED; // refused: the frame tries again
    }
    const u8* bytes = static_cast<const u8*>(data);
    g_Sent.emplace_back(bytes, bytes + size);
    if (g_Sent.size() == g_FrameLimit) {
        *g_Stop = 1;
    }
    return HWA_SUCCESS;
}

TEST(IeeeFrameTraffic, RandomPatternSendsNewFramesOthersRepeatOne) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions.TransmitDataOnQueue = FrameTransmit;
    struct Case {
        u32 pattern;
        bool fresh; // every frame differs from the one before
    } const cases[] = {{1, true}, {6, false}, {11, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        s32 stop = 0;
        g_Sent.clear();
        g_Attempts = 0;
        g_FrameLimit = 4;
        g_Stop = &stop;
        IEEE_TEST_RECORD record{};
        record.TrafficKind = IEEE_TRAFFIC_FRAMES;
        record.PacketSize = 128;
        record.PacketType = 1;
        record.PayloadPattern = c.pattern;
        EXPECT_EQ(IeeeTransmitReceive(node, &record, &stop), HWA_SUCCESS);
        ASSERT_EQ(g_Sent.size(), 4u);
        EXPECT_EQ(g_Attempts, 8u) << "each refusal was retried";
        EXPECT_EQ(record.PacketSize, g_Sent[0].size()) << "the built length replaces the size";
        for (std::size_t i = 1; i < g_Sent.size(); i++) {
            EXPECT_EQ(g_Sent[i] != g_Sent[i - 1], c.fresh) << i;
        }
    }
}

TEST(IeeeFrameTraffic, NoFramesWithoutTheFramesKind) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions.TransmitDataOnQueue = FrameTransmit;
    g_Sent.clear();
    g_Attempts = 0;
    for (u32 kind : {0u, IEEE_TRAFFIC_NONE, IEEE_TRAFFIC_TRANSMITTER, IEEE_TRAFFIC_RECEIVER}) {
        s32 stop = 1;
        IEEE_TEST_RECORD record{};
        record.TrafficKind = kind;
        record.PacketSize = 128;
        EXPECT_EQ(IeeeTransmitReceive(node, &record, &stop), HWA_SUCCESS) << kind;
    }
    EXPECT_EQ(g_Attempts, 0u);
}

} // namespace

namespace {

// The frame's entry points refuse a missing node, record or stop flag (a run without a flag would never
// end) before anything is set up.
TEST(IeeeFrameArguments, MissingNodeRecordOrStopFlagIsRefused) {
    DiagNodes nodes = DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    s32 stop = 1;
    IEEE_TEST_RECORD record{};
    EXPECT_EQ(IeeeRunTest(node, 1, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(IeeeRunTest(nullptr, 1, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(IeeeRunTestWithoutTraffic(node, 1, 0, 0, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(IeeeSetupTest(node, 1, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(IeeeSetupTest(nullptr, 1, &record), HWA_PARAMETER_INVALID);
    EXPECT_EQ(IeeeTransmitReceive(node, &record, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(IeeeTransmitReceive(node, nullptr, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(IeeeStopTest(nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(GenericSetupIeeeTest(node, 1, nullptr), HWA_PARAMETER_INVALID);
}

} // namespace
