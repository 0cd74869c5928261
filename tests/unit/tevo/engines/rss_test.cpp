// The receive-steering tests on a g126 node in MAC loopback: RSS against the model's Toeplitz hash and
// redirection table, the five-tuple test against the model's five-tuple filters (programmed by a
// SetupFiveTupleFilter callback of the test), and the Streamsort test through a fake family that steers
// the Streamsort filters with the gigabit five-tuple filters, rightly or wrongly.
//
// Faults come from the model's steering knobs (rss_reta_fault, rss_queue_fault, rss_type_fault,
// rss_hash_fault) or from the fake family's steering.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "feature_fixture.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_frame.h"
#include "tevodiag_rss.h"
#include "tevopacket.h"

namespace {

using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;

constexpr HWA_STATUS kRssFailedValidation = 0x486B701Au;
constexpr HWA_STATUS kRssHwConfigurationFailure = 0xC86B7024u;
constexpr HWA_STATUS kRssNotReceived = 0xC86B7014u;

// ---- the flow table, checked against a hash computed here
// ---------------------------------------------------

// The Toeplitz hash of `input` under the library's default key, bit by bit.
u32 RssToeplitz(const std::vector<u8>& input) {
    u32 hash = 0;
    for (std::size_t bit = 0; bit < input.size() * 8; bit++) {
        if ((input[bit / 8] >> (7 - bit % 8)) & 1) {
            u32 window = 0;
            for (std::size_t k = 0; k < 32; k++) {
                const std::size_t at = bit + k;
                const u32 keyBit =
                    at / 8 < HWA_RSS_KEY_BYTES ? (HwaDefaultRssKey[at / 8] >> (7 - at % 8)) & 1 : 0;
                window = window << 1 | keyBit;
            }
            hash ^= window;
        }
    }
    return hash;
}

void RssPut16(std::vector<u8>& out, u32 value) {
    out.push_back(static_cast<u8>(value >> 8));
    out.push_back(static_cast<u8>(value));
}

// The hashed fields of a row as the frame carries them.
std::vector<u8> RssHashInput(const u32* row) {
    const u32 type = row[TEVO_RSS_WORD_TYPE];
    std::vector<u8> input;
    for (u32 address = 0; address < 2; address++) {
        const u32* words = row + 4 * address;
        if (type == 1 || type == 2) {
            RssPut16(input, words[3] >> 16);
            RssPut16(input, words[3]);
        } else {
            for (u32 w = 0; w < 4; w++) {
                RssPut16(input, words[w] & 0xFFFF);
                RssPut16(input, words[w] >> 16);
            }
        }
    }
    if (type == 1 || type == 3) {
        RssPut16(input, row[TEVO_RSS_WORD_PORTS] & 0xFFFF);
        RssPut16(input, row[TEVO_RSS_WORD_PORTS] >> 16);
    }
    return input;
}

TEST(RssFlowTable, NamedRowsHoldTheirHashesAndTypes) {
    const struct {
        u32 row;
        u32 hash;
        u32 type;
    } cases[] = {{0, 0x19D908AF, 1},  {5, 0x6990C1C4, 1},  {23, 0x7124AED2, 2},
                 {46, 0xE2C103FF, 3}, {69, 0xBA5DCCBA, 5}, {4, 0x10E828A2, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(TevoRssFlowTable[c.row][TEVO_RSS_WORD_HASH], c.hash) << "row " << c.row;
        EXPECT_EQ(TevoRssFlowTable[c.row][TEVO_RSS_WORD_TYPE], c.type) << "row " << c.row;
    }
    // 66.9.149.187:2749 -> 161.142.100.80:1766
    EXPECT_EQ(TevoRssFlowTable[0][3], 0x420995BBu);
    EXPECT_EQ(TevoRssFlowTable[0][7], 0xA18E6450u);
    EXPECT_EQ(TevoRssFlowTable[0][TEVO_RSS_WORD_PORTS], 1766u << 16 | 2749u);
}

// The numbered rows: which n each block starts and ends with, and where the words sit.
TEST(RssFlowTable, NumberedRowsFollowTheirBlocks) {
    const struct {
        u32 row;
        u32 n;
        u32 source[4];
    } cases[] = {{5, 15, {0, 0, 0, 15}},     {22, 32, {0, 0, 0, 32}},   {23, 10, {0, 0, 0, 10}},
                 {45, 32, {0, 0, 0, 32}},    {46, 10, {0, 10, 10, 10}}, {68, 32, {0, 32, 32, 32}},
                 {69, 10, {10, 10, 10, 10}}, {87, 28, {28, 28, 28, 28}}};
    for (const auto& c : cases) {
        const u32* row = TevoRssFlowTable[c.row];
        for (u32 w = 0; w < 4; w++) {
            EXPECT_EQ(row[w], c.source[w]) << "row " << c.row << " word " << w;
        }
        EXPECT_EQ(row[4] | row[5] | row[6], 0u) << "row " << c.row;
        EXPECT_EQ(row[7], c.n + 10) << "row " << c.row;
        EXPECT_EQ(row[TEVO_RSS_WORD_PORTS], (42 - c.n) << 16 | c.n) << "row " << c.row;
    }
}

TEST(RssFlowTable, EveryHashIsTheToeplitzHashOfItsFlowUnderTheDefaultKey) {
    const u8 published[4] = {0x6D, 0x5A, 0x56, 0xDA};
    ASSERT_EQ(std::memcmp(HwaDefaultRssKey, published, sizeof published), 0);
    for (u32 row = 0; row < TEVO_RSS_FLOW_COUNT; row++) {
        EXPECT_EQ(RssToeplitz(RssHashInput(TevoRssFlowTable[row])), TevoRssFlowTable[row][TEVO_RSS_WORD_HASH])
            << "row " << row;
    }
}

TEST(RssSoftwareQueue, OnlyTheLowByteOfTheHashCounts) {
    const struct {
        u32 hash;
        u32 tableSize;
        u32 queues;
        u32 expected;
    } cases[] = {
        {0x19D908AF, 128, 8, 7}, // 0xAF & 127 = 47
        {0x80, 128, 3, 0},       // bit 7 is outside the 7-bit mask
        {0x80, 512, 3, 2},       // ... and inside the 9-bit one
        {0x1FF, 512, 3, 0},      // 0xFF: bit 8 of the hash never counts
        {0x12345678, 64, 5, 0},  // 0x78 = 120
        {0xFFFFFFFF, 128, 0, 0}, // no queue
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_TevoRssSoftwareQueue(c.hash, c.tableSize, c.queues), c.expected)
            << std::hex << c.hash << " " << std::dec << c.tableSize << " " << c.queues;
    }
}

// ---- the node -----------------------------------------------------------------------------------------

class RssTest : public featuretest::FeatureNodeTest {
  protected:
    void SetUp() override {
        FeatureNodeTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        params->PacketSize = 200;
        params->TxPacketPacingDisabled = TRUE;
    }
    // One port of the chip with its node open, in MAC loopback.
    void Open(const std::string& keys = "", const std::string& chip = "g126") {
        OpenPort({"0000:03:00.0", "00:AA:00:D1:A0:00", chip, keys}, true);
        if (HasFatalFailure()) {
            return;
        }
        (void)hwahost::sim::TakeDebugOutput();
    }
    HWA_ADAPTER_FUNCTIONS* Ops() { return &_HwaHandleToAdapterStructure(node->AdapterHandle)->Functions; }
};

// ---- RSS ----------------------------------------------------------------------------------------------

// The g126: eight queues, 128 entries, so the table is walked once and 40 rows a second time.
TEST_F(RssTest, RssPassesWithEveryFlowOnItsQueue) {
    Open();
    u32 queues = 0;
    u32 entries = 0;
    ASSERT_EQ(HwaGetRssHwSpecs(node->AdapterHandle, &queues, &entries), 0u);
    ASSERT_EQ(queues, 8u);
    ASSERT_EQ(entries, 128u);
    params->EnableOffloads = HWA_OFFLOAD_RSS;
    EXPECT_EQ(_TevoGenericTestRssOffload(node, params, NULL, &stop), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "_TevoGenericTestRssOffload: Starting RSS test\n")) << out;
    EXPECT_FALSE(Has(out, "in RSS test")) << out;
    EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u) << "RSS is switched off again";
    EXPECT_EQ(node->TestState, TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING);
}

// A family that reports 512 entries: the software queue takes only the low byte of the hash under the
// 9-bit mask (which, over eight queues, agrees with the g126's 128-entry table), and the 88 flows are
// walked almost six times, one frame per entry.
HWA_STATUS RssWideTableSpecs(HWA_ADAPTER_HANDLE, u32* queueCount, u32* tableSize) {
    *queueCount = 8;
    *tableSize = 512;
    return HWA_SUCCESS;
}

TEST_F(RssTest, RssWalksTheFlowsOncePerTableEntry) {
    Open();
    Ops()->GetRssHwSpecs = RssWideTableSpecs;
    params->EnableOffloads = HWA_OFFLOAD_RSS;
    node->TestStatistics.PacketsSent = 0;
    node->TestStatistics.PacketsReceived = 0;
    EXPECT_EQ(_TevoGenericTestRssOffload(node, params, NULL, &stop), 0u);
    EXPECT_EQ(node->TestStatistics.PacketsSent, 512u);
    EXPECT_EQ(node->TestStatistics.PacketsReceived, 512u);
}

// Through the preconfigured entry, as a program runs it: the engine in the node's slot passes (the tagged
// cycles are skipped on the g126, which offloads no tag kind).
TEST_F(RssTest, RssRunsThroughThePreconfiguredEntry) {
    Open();
    node->FunctionTable.TestRssOffload = _TevoGenericTestRssOffload;
    EXPECT_EQ(TevoTestRssOffload(node, NULL, &stop), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(Count(out, "_TevoGenericTestRssOffload: Starting RSS test\n"), 1u) << out;
}

// Each fault of the model is caught on the first flow (row 0, hash 0x19D908AF: entry 47, queue 7).
TEST_F(RssTest, RssCatchesEachSteeringFault) {
    const struct {
        const char* keys;
        HWA_STATUS status;
        std::vector<std::string> messages;
    } cases[] = {
        {"rss_reta_fault = true\n",
         kRssHwConfigurationFailure,
         {"_TevoGenericTestRssOffload: RDTABLE did not get configured right, SW calcualated Rx Queue 7, In "
          "Hw 6\n"}},
        {"rss_queue_fault = true\n",
         kRssFailedValidation,
         {"_TevoGenericTestRssOffload: No packet received in RSS offload test.\n",
          "_TevoGenericTestRssOffload: Packet erroneously received in queue 0 in RSS test\n",
          "_TevoGenericTestRssOffload: RSS hash by the HW 19d908af and in SW 19d908af\n"}},
        {"rss_type_fault = true\n",
         kRssFailedValidation,
         {"_TevoGenericTestRssOffload: Hardware has the wrong RSSTYPE in RSS test\n"}},
        {"rss_hash_fault = true\n",
         kRssFailedValidation,
         {"_TevoGenericTestRssOffload: Hardware didnot calculate the right HASH for the Packet in RSS test\n",
          " Packet entry 0 Hardware Hash 99d908af Expected Hash 19d908af\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Open(c.keys);
        params->EnableOffloads = HWA_OFFLOAD_RSS;
        EXPECT_EQ(_TevoGenericTestRssOffload(node, params, NULL, &stop), c.status);
        const std::string out = hwahost::sim::TakeDebugOutput();
        for (const std::string& m : c.messages) {
            EXPECT_TRUE(Has(out, m)) << m << "\n" << out;
        }
        EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u);
        nodes.reset();
    }
}

// The g125 has no RSS: no figures, the test returns 1 without sending.
TEST_F(RssTest, RssWithoutFiguresReturnsOne) {
    Open("", "g125");
    params->EnableOffloads = 0;
    EXPECT_EQ(_TevoGenericTestRssOffload(node, params, NULL, &stop), 1u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_TRUE(Has(out, "_TevoGenericTestRssOffload: Can't get parameters needed for RSS test\n")) << out;
    EXPECT_FALSE(Has(out, "Starting RSS test")) << out;
}

// ---- EtherType filters ---------------------------------------------------------------------------------

// The g125 reports the EtherType filter that steered a frame from bit 20 of the receive status word; the
// model's etqf_index_fault makes it name the next filter.
TEST_F(RssTest, EtherTypeFilterIndexFromBit20) {
    for (const bool fault : {false, true}) {
        SCOPED_TRACE(fault);
        Open(fault ? "etqf_index_fault = true\n" : "", "g125");
        ASSERT_EQ(HwaSetRxDescriptorType(node->AdapterHandle, 1), 0u); // the index comes with advanced ones
        ASSERT_EQ(HwaSetEtherTypeQueueFilter(node->AdapterHandle, 0, 4, 0x88B5, TRUE), 0u);
        std::vector<u8> frame(60, 0);
        std::memcpy(frame.data(), node->MacAddress, 6);
        std::memcpy(frame.data() + 6, node->MacAddress, 6);
        frame[12] = 0x88;
        frame[13] = 0xB5;
        ASSERT_EQ(DiagNodes::Send(node, frame), 0u);
        u32 status = 0;
        ASSERT_TRUE(DiagNodes::Receive(node, 0, &status).has_value());
        EXPECT_EQ(status >> HWA_RX_STATUS_ETHERTYPE_FILTER_SHIFT, fault ? 5u : 4u);
        nodes.reset();
    }
}

// ---- the fake family's queue move -------------------------------------------------------------------------

// The gigabit family has no operation that moves receive buffers from one queue to another. The fake
// gives queue `first` fresh resources: it frees them, so that making it current sets it up (and turns it
// on) again, also after the test turned it off as the holder.
HWA_STATUS RssMoveReceiveBuffers(HWA_ADAPTER_HANDLE handle, u32 first, u32) {
    return HwaFreeReceiveResourcesPerQueue(handle, first);
}

// ---- five-tuple filters --------------------------------------------------------------------------------

// The filters the test's SetupFiveTupleFilter programs (the g126's eight): entries 0-4 match a
// destination port each and name their queue; entries 5-7 are catch-alls of TCP, UDP and SCTP (field mask
// 15: no port compared) at a lower priority. The derived flows of the g126 are all TCP and so land on
// the TCP catch-all.
struct RssTupleLayout {
    u8 udpCatchAllMask = 15;
    u8 udpCatchAllQueue = 6; // the queue the family programs for it
    u32 queueByProtocol[3] = {5, 6, 7};
};
RssTupleLayout rssTupleLayout;
u32 rssTupleSetupCalls = 0;

HWA_STATUS RssSetupFiveTupleFilter(TEVO_NODE node, void* request) {
    auto* config = static_cast<HWA_FIVE_TUPLE_FILTER_CONFIG*>(request);
    rssTupleSetupCalls++;
    const u32 count = HwaGetMaxFilterCount(node->AdapterHandle, HWA_FIVE_TUPLE_FILTER_TYPE);
    auto* table = static_cast<HWA_TUPLE_FILTER*>(config->Table);
    for (u32 e = 0; e < count; e++) {
        HWA_TUPLE_FILTER& f = table[e];
        std::memset(&f, 0, sizeof f);
        f.SourceAddress = 0x0A000001u + e;
        f.DestinationAddress = 0x0A000101u + e;
        f.SourcePort = static_cast<u16>(2000 + e);
        // Ports with both bytes equal: the packet builder reads the entry's port as a number, the gigabit
        // family as the bytes of the frame; these read the same either way.
        f.DestinationPort = static_cast<u16>(0x1111u * (e + 1));
        if (e < 5) {
            f.Protocol = static_cast<u8>(e % 3);
            f.Queue = static_cast<u8>(2 + e % 3);
            f.Priority = 7;
        } else {
            f.Protocol = static_cast<u8>(e - 5);
            f.MaskFlags = 15;
            f.Queue = static_cast<u8>(rssTupleLayout.queueByProtocol[f.Protocol]);
            f.Priority = 1;
        }
    }
    table[6].MaskFlags = rssTupleLayout.udpCatchAllMask;
    table[6].Queue = rssTupleLayout.udpCatchAllQueue;
    config->FilterCount = static_cast<u8>(count);
    config->ProtocolMask = 7;
    for (u32 p = 0; p < 3; p++) {
        config->QueueByProtocol[p] = rssTupleLayout.queueByProtocol[p];
    }
    return HwaSetFiveTupleFilters(node->AdapterHandle, config, TRUE);
}

class RssFiveTupleTest : public RssTest {
  protected:
    void OpenForFilters() {
        Open();
        rssTupleLayout = RssTupleLayout{};
        rssTupleSetupCalls = 0;
        node->FunctionTable.SetupFiveTupleFilter = RssSetupFiveTupleFilter;
        Ops()->AllocateReceiveResourcesPerQueue = RssMoveReceiveBuffers;
        params->EnableOffloads = HWA_OFFLOAD_FIVE_TUPLE_FILTER;
        params->AcceptBroadcastPackets = FALSE;
    }
};

// Sixteen frames: each entry's own, then a derived TCP flow on the TCP queue; the catch-alls' own frames
// go to their protocol's queue.
TEST_F(RssFiveTupleTest, EveryFrameLandsOnItsQueue) {
    OpenForFilters();
    EXPECT_EQ(_TevoGenericTestFiveTupleFilter(node, params, NULL, &stop), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(rssTupleSetupCalls, 1u);
    EXPECT_TRUE(Has(out, "Starting 5 Tuple Filter Support in HW test\n")) << out;
    const std::vector<u32> expected = {2, 5, 3, 5, 4, 5, 2, 5, 3, 5, 5, 5, 6, 5, 7, 5};
    EXPECT_EQ(ReceivedQueues(out), expected) << out;
    EXPECT_TRUE(Has(out, "Exiting 5 tuple Offload test with status 0.\n")) << out;
    EXPECT_EQ(params->AcceptBroadcastPackets, TRUE);
    EXPECT_EQ(params->EnableOffloads, 0u);
    EXPECT_EQ(HwaGetCurrentRxQueue(node->AdapterHandle), 0u);
    EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u);
}

// The UDP catch-all's frame is steered by the hardware to the catch-all's own queue 3. With field mask 15
// the test expects it on the UDP queue instead (6): it fails there. With the mask cleared the entry is an
// ordinary filter and its own queue is expected; with the UDP queue set to 3 as well, mask 15 passes.
TEST_F(RssFiveTupleTest, FieldMask15ExpectsTheProtocolQueue) {
    const struct {
        const char* what;
        u8 mask;
        u32 udpQueue;
        HWA_STATUS status;
    } cases[] = {
        {"mask 15, UDP queue 6", 15, 6, kRssNotReceived},
        {"mask 0, UDP queue 6", 0, 6, 0},
        {"mask 15, UDP queue 3", 15, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenForFilters();
        rssTupleLayout.udpCatchAllMask = c.mask;
        rssTupleLayout.udpCatchAllQueue = 3;
        rssTupleLayout.queueByProtocol[1] = c.udpQueue;
        EXPECT_EQ(_TevoGenericTestFiveTupleFilter(node, params, NULL, &stop), c.status);
        const std::string out = hwahost::sim::TakeDebugOutput();
        const std::vector<u32> queues = ReceivedQueues(out);
        if (c.status == 0) {
            ASSERT_EQ(queues.size(), 16u) << out;
            EXPECT_EQ(queues[12], 3u) << out;
        } else {
            EXPECT_EQ(queues.size(), 12u) << "frames 0-11 arrived\n" << out;
            EXPECT_TRUE(Has(out, "No packet received in 5 Tuple offload test.\n")) << out;
            EXPECT_TRUE(Has(out, "Exiting 5 tuple Offload test with status -932483052.\n")) << out;
        }
        nodes.reset();
    }
}

TEST_F(RssFiveTupleTest, RunsThroughThePreconfiguredEntry) {
    OpenForFilters();
    node->FunctionTable.TestFiveTupleFilters = _TevoGenericTestFiveTupleFilter;
    EXPECT_EQ(TevoTestFiveTupleFilters(node, NULL, &stop), 0u);
    EXPECT_EQ(ReceivedQueues(hwahost::sim::TakeDebugOutput()).size(), 16u);
}

TEST_F(RssFiveTupleTest, AFailedOrMissingSetupEndsTheTest) {
    OpenForFilters();
    node->FunctionTable.SetupFiveTupleFilter = NULL;
    EXPECT_EQ(_TevoGenericTestFiveTupleFilter(node, params, NULL, &stop), HWA_NOT_IMPLEMENTED);
    std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_FALSE(Has(out, "Starting 5 Tuple")) << out;
    EXPECT_EQ(params->EnableOffloads, 0u);
    EXPECT_EQ(params->AcceptBroadcastPackets, TRUE);

    // A chip without five-tuple filters has nothing to test.
    nodes.reset();
    Open("", "g125");
    node->FunctionTable.SetupFiveTupleFilter = RssSetupFiveTupleFilter;
    rssTupleSetupCalls = 0;
    EXPECT_EQ(_TevoGenericTestFiveTupleFilter(node, params, NULL, &stop), 0xC86B8014u);
    EXPECT_EQ(rssTupleSetupCalls, 0u);
}

// ---- Streamsort through a fake family --------------------------------------------------------------------

// The fake 10-gigabit family: six Streamsort filters, switched on by the Streamsort bit of the offload
// mode, which it carries out with the gigabit five-tuple filters (protocol and destination port) steering
// each filter's flow to its queue, to the next queue (wrong), or nowhere (no filter: queue 0).
enum class RssStreamsortSteering { Right, NextQueue, Nowhere };
constexpr u32 kRssStreamsortFilters = 6;
constexpr u32 kRssStreamsortBit = HWA_OFFLOAD_STREAMSORT_FILTER;
RssStreamsortSteering rssStreamsortSteering = RssStreamsortSteering::Right;
u32 (*rssGigabitMaxFilterCount)(HWA_ADAPTER_HANDLE, u32) = nullptr;
HWA_STATUS (*rssGigabitSetOffloadMode)(HWA_ADAPTER_HANDLE, u32) = nullptr;

u32 RssStreamsortMaxFilterCount(HWA_ADAPTER_HANDLE handle, u32 type) {
    return type == HWA_STREAMSORT_FILTER_TYPE ? kRssStreamsortFilters
                                              : rssGigabitMaxFilterCount(handle, type);
}

u32 RssStreamsortAsTuples(u32 mode) {
    return (mode & kRssStreamsortBit) != 0 ? (mode & ~kRssStreamsortBit) | HWA_OFFLOAD_FIVE_TUPLE_FILTER
                                           : mode;
}

HWA_STATUS RssStreamsortSetOffloadMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if ((mode & kRssStreamsortBit) != 0) {
        const u32 count = rssGigabitMaxFilterCount(handle, HWA_FIVE_TUPLE_FILTER_TYPE);
        std::vector<HWA_TUPLE_FILTER> tuples(count);
        const auto* filters = static_cast<const HWA_STREAMSORT_FILTER*>(adapter->StreamsortConfig.Table);
        const u32 queues = HwaGetReceiveQueueCount(handle);
        for (u32 i = 0; i < count; i++) {
            HWA_TUPLE_FILTER& t = tuples[i];
            std::memset(&t, 0, sizeof t);
            t.Disabled = 1;
            if (i >= kRssStreamsortFilters || filters == nullptr ||
                rssStreamsortSteering == RssStreamsortSteering::Nowhere) {
                continue;
            }
            const HWA_STREAMSORT_FILTER& f = filters[i];
            t.SourceAddress = f.SourceAddress[3];
            t.DestinationAddress = f.DestinationAddress[3];
            t.SourcePort = f.SourcePort;
            t.DestinationPort = f.DestinationPort;
            t.Protocol = static_cast<u8>(f.Selector & 3);
            t.Queue = rssStreamsortSteering == RssStreamsortSteering::Right
                          ? f.Queue
                          : static_cast<u8>(f.Queue + 1u < queues ? f.Queue + 1u : 1u);
            t.Priority = 7;
            t.Disabled = 0;
        }
        HWA_FIVE_TUPLE_FILTER_CONFIG tupleConfig;
        std::memset(&tupleConfig, 0, sizeof tupleConfig);
        tupleConfig.Table = tuples.data();
        tupleConfig.ClearAllFilters = 1;
        (void)HwaSetFiveTupleFilters(handle, &tupleConfig, TRUE);
    }
    // The gigabit switch sees the five-tuple filters where the Streamsort bit stands.
    const u32 requested = adapter->OffloadMode;
    adapter->OffloadMode = RssStreamsortAsTuples(requested);
    const HWA_STATUS status = rssGigabitSetOffloadMode(handle, RssStreamsortAsTuples(mode));
    adapter->OffloadMode = requested;
    return status;
}

class RssStreamsortTest : public RssFiveTupleTest {
  protected:
    void OpenFake(RssStreamsortSteering steering) {
        Open();
        rssStreamsortSteering = steering;
        HWA_ADAPTER_FUNCTIONS* ops = Ops();
        rssGigabitMaxFilterCount = ops->GetMaxFilterCount;
        rssGigabitSetOffloadMode = ops->SetOffloadMode;
        ops->GetMaxFilterCount = RssStreamsortMaxFilterCount;
        ops->SetOffloadMode = RssStreamsortSetOffloadMode;
        ops->AllocateReceiveResourcesPerQueue = RssMoveReceiveBuffers;
        _HwaHandleToAdapterStructure(node->AdapterHandle)->OffloadCapabilities |= kRssStreamsortBit;
        params->EnableOffloads = kRssStreamsortBit;
        queues = HwaGetReceiveQueueCount(node->AdapterHandle);
        ASSERT_GT(queues, kRssStreamsortFilters) << "each filter gets a queue of its own";
    }
    u32 queues = 0;
};

TEST_F(RssStreamsortTest, FilterTableFollowsItsNumbering) {
    OpenFake(RssStreamsortSteering::Right);
    std::vector<HWA_STREAMSORT_FILTER> table(kRssStreamsortFilters);
    HWA_STREAMSORT_FILTER_CONFIG config;
    std::memset(&config, 0, sizeof config);
    config.Table = table.data();
    ASSERT_EQ(_TevoSetupStreamsortFilterTable(node, &config), 0u);
    EXPECT_EQ(config.ProtocolMask, 7u);
    EXPECT_EQ(config.ReinitTables, 1u);
    EXPECT_EQ(config.DerivedFlowQueue, 0u);
    for (u32 i = 0; i < kRssStreamsortFilters; i++) {
        const HWA_STREAMSORT_FILTER& f = table[i];
        EXPECT_EQ(f.Kind, i + 1);
        EXPECT_EQ(f.SourceAddress[3], i + 1);
        EXPECT_EQ(f.DestinationAddress[3], i + 257);
        EXPECT_EQ(f.SourcePort, i + 257);
        EXPECT_EQ(f.DestinationPort, i + 1);
        EXPECT_EQ(f.EtherType, 0x0800u);
        EXPECT_EQ(f.Selector, i % 2);
        EXPECT_EQ(f.Queue, (i + 1) % queues);
        EXPECT_EQ(f.QueueFlag, 1u);
        EXPECT_EQ(f.Mode, 0u);
    }
    // The adapter holds the set: configuration and table.
    std::vector<HWA_STREAMSORT_FILTER> copy(kRssStreamsortFilters);
    HWA_STREAMSORT_FILTER_CONFIG held;
    std::memset(&held, 0, sizeof held);
    held.Table = copy.data();
    ASSERT_EQ(HwaGetStreamsortFilters(node->AdapterHandle, &held), 0u);
    EXPECT_EQ(held.ReinitTables, 1u);
    EXPECT_EQ(held.ProtocolMask, 7u);
    EXPECT_EQ(std::memcmp(copy.data(), table.data(), kRssStreamsortFilters * sizeof(HWA_STREAMSORT_FILTER)),
              0);
}

// Signature phase: the six filters' own frames. Perfect phase: those and, after each, a derived flow on
// queue 0.
TEST_F(RssStreamsortTest, BothPhasesPassWhenTheFamilySteersRight) {
    OpenFake(RssStreamsortSteering::Right);
    EXPECT_EQ(_TevoGenericTestStreamsort(node, params, NULL, &stop), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(Count(out, "Starting Streamsort Filter Support in HW test\n"), 2u) << out;
    const std::vector<u32> expected = {1, 2, 3, 4, 5, 6, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
    EXPECT_EQ(ReceivedQueues(out), expected) << out;
    EXPECT_TRUE(Has(out, "Exiting Streamsort Offload test with status 0.\n")) << out;
    EXPECT_EQ(HwaGetCurrentRxQueue(node->AdapterHandle), 0u);
    EXPECT_EQ(HwaGetCurrentTxQueue(node->AdapterHandle), 0u);
}

TEST_F(RssStreamsortTest, WrongSteeringFailsOnTheFirstFrame) {
    const struct {
        RssStreamsortSteering steering;
        bool onDefaultQueue;
    } cases[] = {{RssStreamsortSteering::NextQueue, false}, {RssStreamsortSteering::Nowhere, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.onDefaultQueue);
        OpenFake(c.steering);
        EXPECT_EQ(_TevoGenericTestStreamsort(node, params, NULL, &stop), kRssNotReceived);
        const std::string out = hwahost::sim::TakeDebugOutput();
        EXPECT_TRUE(Has(out, "No packet received in Streamsort offload test.\n")) << out;
        EXPECT_TRUE(Has(out, "Missed count 1, Packet count 0 \n")) << out;
        EXPECT_EQ(Has(out, "Received in default queue instead \n"), c.onDefaultQueue) << out;
        EXPECT_EQ(Count(out, "Starting Streamsort Filter Support in HW test\n"), 1u)
            << "the perfect phase never ran";
        EXPECT_TRUE(ReceivedQueues(out).empty()) << out;
        nodes.reset();
    }
}

// A family with no Streamsort filters has nothing to test.
TEST_F(RssStreamsortTest, NoFiltersIsNotSupported) {
    Open();
    EXPECT_EQ(HwaGetMaxFilterCount(node->AdapterHandle, HWA_STREAMSORT_FILTER_TYPE), 0u);
    EXPECT_EQ(_TevoGenericTestStreamsort(node, params, NULL, &stop), 0xC86B8014u);
}

} // namespace
