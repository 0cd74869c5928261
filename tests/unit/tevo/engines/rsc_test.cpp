// The RSC and FCoE tests on a 10-gigabit node in MAC loopback. RSC: the three flows' segments come back
// coalesced and match their whole frames from byte 55 on; a controller that does not coalesce gives
// "not an RSC packet"; nothing back, and a flow whose segments would not fit its buffers. FCoE: frames
// without their trailer come back on queue k mod 7 with the appended FC CRC, in the modes each
// controller has; a missing CRC, a missing frame and a refused filter set-up fail.
#include <gtest/gtest.h>

#include <string>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "feature_fixture.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "tevodiag_feature.h"
#include "tevodiag_rsc.h"
#include "tevopacket.h"

namespace {

constexpr HWA_STATUS kNotReceived = 0xC86B7014u;
constexpr HWA_STATUS kFailedValidation = 0x486B701Au;
constexpr HWA_STATUS kNotRsc = 0xC86B7023u;

class RscFcoeTest : public featuretest::FeatureNodeTest {
  protected:
    // A 10-gigabit port of the chip, its node open and started.
    void Open(const std::string& chip, const std::string& keys = "") {
        OpenPort({"0000:03:00.0", "", chip, keys, "xgbe"}, false);
        ASSERT_FALSE(HasFatalFailure());
        params->TxPacketPacingDisabled = TRUE;
        (void)hwahost::sim::TakeDebugOutput();
    }
    // What the diagnostics API gives the RSC test.
    void RscParameters() {
        params->PacketSize = 1800;
        params->GenerateRandomPacketSize = FALSE;
        params->GenerateRandomPayloadData = TRUE;
        params->DontResetAdapter = TRUE;
        _TevoFeatureSetPacketFormat(params, 0xFF240001u); // TCP
        params->EnableOffloads = HWA_OFFLOAD_RSC;
    }
    // What the diagnostics API gives the FCoE test.
    void FcoeParameters() {
        params->PacketSize = 300;
        params->GenerateRandomPacketSize = FALSE;
        params->EnableOffloads = HWA_OFFLOAD_FCOE;
        params->AcceptBroadcastPackets = TRUE;
    }
    HWA_STATUS Rsc(u32 loopback = HWA_LOOPBACK_MAC) {
        HWA_LINK_SETTINGS settings = kestrup_test::DiagLinkSettings(loopback);
        return _TevoGenericTestRscOffload(node, params, &settings, &stop);
    }
    HWA_STATUS Fcoe(u32 loopback = HWA_LOOPBACK_MAC) {
        HWA_LINK_SETTINGS settings = kestrup_test::DiagLinkSettings(loopback);
        return _TevoGenericTestFcoeTxRxFeatures(node, params, &settings, &stop);
    }
    static std::string Output() { return hwahost::sim::TakeDebugOutput(); }
};

TEST_F(RscFcoeTest, RscSegmentsComeBackCoalescedPerFlow) {
    ASSERT_NO_FATAL_FAILURE(Open("t102"));
    RscParameters();
    EXPECT_EQ(Rsc(), 0u);
    const std::string out = Output();
    EXPECT_TRUE(Has(out, "RSC Offload: Sending packet segments."));
    EXPECT_EQ(Count(out, "RSC Offload: Received RSC packet validated against source. PASS!"), 3u)
        << "one coalesced frame per flow";
    EXPECT_FALSE(Has(out, "not an RSC packet"));
    EXPECT_TRUE(Has(out, "Exiting RSC Offload test with status 0."));
    EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u);
}

TEST_F(RscFcoeTest, RscFailures) {
    struct Case {
        const char* name;
        const char* chip;
        u32 loopback;
        u32 packetSize;
        u32 mss; // the adapter's segment size (0: as it is)
        HWA_STATUS expected;
        const char* message;
    };
    const Case cases[] = {
        {"one segment a flow: nothing to coalesce", "t102", HWA_LOOPBACK_MAC, 200, 0, kNotRsc,
         "RSC Offload: Packet received was not an RSC packet."},
        {"nothing comes back", "t102", HWA_LOOPBACK_NONE, 1800, 0, kNotReceived,
         "RSC Offload: No Packets Received or memory not allocated for receive buffer."},
        {"a frame larger than the flow buffer", "t102", HWA_LOOPBACK_MAC, 4000, 0, 0xC86A0002u,
         "RSC Offload: Packet size 4000 does not fit the flow buffer."},
        {"more segments than the length table holds", "t102", HWA_LOOPBACK_MAC, 1800, 40, 0xC86A0002u,
         "RSC Offload: Segments do not fit the segment buffer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.chip));
        RscParameters();
        params->PacketSize = c.packetSize;
        if (c.mss != 0) {
            // The coalescing offload fixes the segment size at 600: without it the adapter's counts.
            params->EnableOffloads = 0;
            _HwaHandleToAdapterStructure(node->AdapterHandle)->TsoMss = c.mss;
        }
        EXPECT_EQ(Rsc(c.loopback), c.expected);
        const std::string out = Output();
        EXPECT_TRUE(Has(out, c.message)) << out;
        EXPECT_FALSE(Has(out, "PASS!"));
    }
}

TEST_F(RscFcoeTest, FcoeFramesReachTheirQueuesWithTheAppendedCrc) {
    struct Case {
        const char* chip;
        const char* keys;
        bool legacyPrinted;
        bool defaultPrinted;
    };
    const Case cases[] = {
        {"t102", "", false, false}, // legacy only, no mode switch
        {"t104", "revision = 1\nphy_id = 0x01540240\n", true, true}, // legacy, then default
        {"t104", "revision = 0\nphy_id = 0x01540240\n", true, false},
        {"t105", "", false, false}, // default only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.keys);
        ASSERT_NO_FATAL_FAILURE(Open(c.chip, c.keys));
        FcoeParameters();
        EXPECT_EQ(Fcoe(), 0u);
        const std::string out = Output();
        EXPECT_TRUE(Has(out, "Starting FCoE test"));
        EXPECT_EQ(Has(out, "Testing FCoE in LEGACY mode."), c.legacyPrinted);
        EXPECT_EQ(Has(out, "Testing FCoE in default mode."), c.defaultPrinted);
        EXPECT_FALSE(Has(out, "does not match"));
        EXPECT_FALSE(Has(out, "No packet received"));
    }
}

TEST_F(RscFcoeTest, FcoeFrameKNamesQueueKMod7InItsExchangeId) {
    ASSERT_NO_FATAL_FAILURE(Open("t102"));
    FcoeParameters();
    u8 frame[0x10000] = {};
    const struct {
        u32 type;
        u32 k;
        BOOLEAN legacy;
        u32 at;   // 48 OX_ID, 50 RX_ID
        u16 id;
    } cases[] = {
        {TEVO_FCOE_TYPE_RESPONDER, 0, TRUE, 48, 0x0250},  {TEVO_FCOE_TYPE_RESPONDER, 6, TRUE, 48, 0x0256},
        {TEVO_FCOE_TYPE_RESPONDER, 7, FALSE, 48, 0x0250}, {TEVO_FCOE_TYPE_ORIGINATOR, 3, FALSE, 48, 0x0253},
        {TEVO_FCOE_TYPE_ORIGINATOR, 3, TRUE, 50, 0x0353},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " frame " << c.k << (c.legacy ? " legacy" : " default"));
        u32 crc = 0;
        const u32 length = _TevoBuildFcoeQueueFrame(node, params, c.type, c.k % TEVO_FCOE_QUEUES, c.legacy, frame, &crc);
        ASSERT_GT(length, 56u);
        EXPECT_EQ(params->PacketFormat, 0xFFFFFFFFFF000001ull | u64(c.type) << 16);
        EXPECT_EQ(u16(frame[c.at] << 8 | frame[c.at + 1]), c.id);
        EXPECT_EQ((frame[41] & 0x80) != 0, c.type == TEVO_FCOE_TYPE_RESPONDER) << "F_CTL exchange context";
        EXPECT_EQ(frame[length - 8] | frame[length - 7] | frame[length - 6] | frame[length - 5], 0)
            << "the CRC is left to the adapter";
    }
}

TEST_F(RscFcoeTest, FcoeFailures) {
    struct Case {
        const char* name;
        const char* chip;
        u32 offloads;
        u32 loopback;
        HWA_STATUS expected;
        const char* message;
    };
    const Case cases[] = {
        {"the offload is off: no CRC", "t102", 0, HWA_LOOPBACK_MAC, kFailedValidation,
         "_TevoGenericTestFcoeTxRxFeatures: Fcoe Crc does not match."},
        {"nothing comes back", "t102", HWA_OFFLOAD_FCOE, HWA_LOOPBACK_NONE, kNotReceived,
         "FCoE Redirector did not forward to correct queue, or packet went to wrong queue."},
        {"the t101 has no FCoE filters", "t101", HWA_OFFLOAD_FCOE, HWA_LOOPBACK_MAC, 0xC86A0003u, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.chip));
        FcoeParameters();
        params->EnableOffloads = c.offloads;
        EXPECT_EQ(Fcoe(c.loopback), c.expected);
        const std::string out = Output();
        if (c.message != nullptr) {
            EXPECT_TRUE(Has(out, c.message)) << out;
        }
    }
    EXPECT_EQ(_TevoGenericTestFcoeTxRxFeatures(nullptr, params, nullptr, &stop), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoGenericTestRscOffload(nullptr, params, nullptr, &stop), HWA_PARAMETER_INVALID);
}

// The queues the FCoE test took are stopped before their buffers go: the 40-gigabit family refuses to free
// the buffers of a queue still running, and would keep them.
TEST_F(RscFcoeTest, FcoeQueuesAreStoppedBeforeTheirBuffersGo) {
    OpenPort({"0000:03:00.0", "", "", "", "quillo"}, false);
    ASSERT_FALSE(HasFatalFailure());
    FcoeParameters();
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS | HWA_DEBUG_MEMORY);
    (void)Output();
    (void)Fcoe();
    const std::string out = Output();
    EXPECT_FALSE(Has(out, "is still enabled")) << out.substr(0, 2000);
    EXPECT_TRUE(Has(out, "Freeing RX buffers.")) << out.substr(0, 2000);
}

// A receive count no controller can have (all ones) is not taken for the number of frames to fetch: the
// test fetches at most as many frames as it sent segments.
HWA_STATUS (*rscPortCount)(HWA_ADAPTER_HANDLE, u32, u32*) = nullptr;
u32 rscCountCalls = 0;
HWA_STATUS RscAllOnesCount(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    rscCountCalls++;
    const HWA_STATUS status = rscPortCount(handle, queue, count);
    *count = 0xFFFFFFFFu;
    return status;
}
HWA_STATUS (*rscPortReceive)(HWA_ADAPTER_HANDLE, u32, void*, u32*, void*, u32*) = nullptr;
u32 rscReceiveCalls = 0;
HWA_STATUS RscCountingReceive(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length, void* descriptor,
                           u32* status) {
    rscReceiveCalls++;
    return rscPortReceive(handle, queue, buffer, length, descriptor, status);
}

TEST_F(RscFcoeTest, RscFetchesNoMoreFramesThanItSentSegments) {
    ASSERT_NO_FATAL_FAILURE(Open("t102"));
    RscParameters();
    HWA_ADAPTER_FUNCTIONS* ops = &_HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
    rscPortCount = ops->GetReceiveResourceCountOnQueue;
    rscPortReceive = ops->ReceiveDataAndDescriptorOnQueue;
    ops->GetReceiveResourceCountOnQueue = RscAllOnesCount;
    ops->ReceiveDataAndDescriptorOnQueue = RscCountingReceive;
    rscCountCalls = rscReceiveCalls = 0;
    (void)Rsc();
    const std::string out = Output();
    ASSERT_EQ(rscCountCalls, 1u);
    const std::size_t at = out.find("Sending packet segments. ");
    ASSERT_NE(at, std::string::npos) << out;
    const u32 segments = static_cast<u32>(std::stoul(out.substr(at + 25)));
    EXPECT_GT(rscReceiveCalls, 0u);
    EXPECT_LE(rscReceiveCalls, segments);
}

} // namespace
