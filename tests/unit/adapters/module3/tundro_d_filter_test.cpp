// The 10-gigabit family's filter services for the generic filter tests: their binding, the tunnel filter
// the set-up stores, the five-tuple filter set steering the five-tuple test's frames on the model, and
// the generic Streamsort test on the model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_api_testcfg.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "module3/diag/tundro_d_filter.h"
#include "module3/tundro_filters.h"
#include "tevodiag_rss.h"
#include "tevodiag_tunnel.h"
#include "tundro_d_fixture.h"

namespace tundrotest {
namespace {

class TundroFilterTest : public TundroDiagFixture {
  protected:
    void TearDown() override {
        FreeParams();
        _HwaSetDebugMask(0);
        (void)hwahost::sim::TakeDebugOutput();
        hwahost::sim::CaptureDebugOutput(false);
        TundroDiagFixture::TearDown();
    }
    // A node of `chip` with a parameter record whose frames the tests can build and accept.
    TEVO_ADAPTER_NODE* Open(const std::string& chip) {
        TEVO_ADAPTER_NODE* node = Node(chip);
        // The machine is new: its output is captured from here on.
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS);
        FreeParams();
        params_ = TevoAllocateTxrxParameters(TRUE);
        EXPECT_NE(params_, nullptr);
        params_->PacketSize = 256;
        params_->KeepDefaultProtocolFields = 1;
        params_->AcceptBroadcastPackets = TRUE;
        params_->CustomVlanTag = 5;
        (void)hwahost::sim::TakeDebugOutput();
        return node;
    }
    void FreeParams() {
        if (params_ != nullptr) {
            HwaFreeMemory(params_, __FILE__, __LINE__);
            params_ = nullptr;
        }
    }
    static std::size_t Count(const std::string& out, const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
            n++;
        }
        return n;
    }

    TEVO_TXRX_PARAMETERS* params_ = nullptr;
    s32 stop_ = 0;
};

TEST_F(TundroFilterTest, FiveTupleBeforeTheT105TunnelsFromIt) {
    const struct {
        const char* chip;
        bool fiveTuple;
        bool tunnels;
    } cases[] = {
        {"t101", false, false}, {"t102", true, false},  {"t104", true, false},
        {"t105", false, true},  {"t106_x", false, true}, {"t106_a", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        TEVO_ADAPTER_NODE* node = Node(c.chip);
        ASSERT_NE(node, nullptr);
        const TEVO_FUNCTION_TABLE& t = node->FunctionTable;
        EXPECT_EQ(t.SetupFiveTupleFilter == _TevoTundroSetupFiveTupleFilter, c.fiveTuple);
        EXPECT_EQ(t.ConfigureFiltersForTunneledPackets == _TevoTundroConfigureFiltersForTunneledPackets,
                  c.tunnels);
        EXPECT_EQ(t.TestNvgreFiltering == _TevoGenericTestNvgreFiltering, c.tunnels);
        EXPECT_EQ(t.TestNvgreOffload == _TevoGenericTestNvgreOffload, c.tunnels);
        EXPECT_EQ(t.TestVxlanFiltering == _TevoGenericTestVxlanFiltering, c.tunnels);
        EXPECT_EQ(t.TestVxlanOffload == _TevoGenericTestVxlanOffload, c.tunnels);
        // No remove is bound: the filter stays until the table is programmed anew.
        EXPECT_EQ(t.RemoveFiltersForTunneledPackets, nullptr);
    }
}

// The set-up stores one tunnel-mode perfect filter to the caller's queue and marks every other entry
// unused; the next start programs it, since EnableOffloads now asks for Streamsort filters alone.
TEST_F(TundroFilterTest, TunnelFilterStoredForTheCallersQueue) {
    TEVO_ADAPTER_NODE* node = Open("t105");
    ASSERT_NE(node, nullptr);
    params_->EnableOffloads = HWA_OFFLOAD_RSS;
    ASSERT_EQ(_TevoTundroConfigureFiltersForTunneledPackets(node, 3, params_), 0u);
    EXPECT_EQ(params_->EnableOffloads, HWA_OFFLOAD_STREAMSORT_FILTER);

    const u32 filters = HwaGetMaxFilterCount(handle_, HWA_STREAMSORT_FILTER_TYPE);
    ASSERT_GT(filters, 1u);
    std::vector<HWA_TUNDRO_STREAMSORT_FILTER> table(filters);
    HWA_STREAMSORT_FILTER_CONFIG held{};
    held.Table = table.data();
    ASSERT_EQ(HwaGetStreamsortFilters(handle_, &held), 0u);
    EXPECT_EQ(held.PerfectFilters, 1u);
    EXPECT_EQ(held.ReinitTables, 1u);
    EXPECT_EQ(table[0].flow_type_code, TEVO_TUNDRO_TUNNEL_FLOW_CODE);
    EXPECT_EQ(table[0].rx_queue, 3u);
    EXPECT_EQ(table[0].remove, 0u);
    EXPECT_EQ(table[0].mode_word, HWA_TUNDRO_STREAMSORT_TUNNEL_MODE);
    EXPECT_EQ(table[0].match_word_a | table[0].match_word_b | table[0].tunnel_id, 0u) << "nothing compared";
    for (u32 i = 1; i < filters; i++) {
        ASSERT_EQ(table[i].remove, TEVO_TUNDRO_STREAMSORT_UNUSED) << i;
    }
}

// A queue the adapter does not have (256 + 3 would land on queue 3 in the record's byte) programs nothing.
TEST_F(TundroFilterTest, TunnelFilterForAQueueTheAdapterLacksIsOne) {
    TEVO_ADAPTER_NODE* node = Open("t105");
    ASSERT_NE(node, nullptr);
    params_->EnableOffloads = HWA_OFFLOAD_RSS;
    const u32 queues = HwaGetReceiveQueueCount(handle_);
    ASSERT_GT(queues, 0u);
    for (u32 queue : {queues, 256u + 3u}) {
        EXPECT_EQ(_TevoTundroConfigureFiltersForTunneledPackets(node, queue, params_), 1u) << queue;
    }
    EXPECT_EQ(params_->EnableOffloads, HWA_OFFLOAD_RSS);
    HWA_STREAMSORT_FILTER_CONFIG held{};
    ASSERT_EQ(HwaGetStreamsortFilters(handle_, &held), 0u);
    EXPECT_EQ(held.ReinitTables, 0u) << "no filter set was stored";
    ASSERT_EQ(_TevoTundroConfigureFiltersForTunneledPackets(node, queues - 1, params_), 0u);
}

TEST_F(TundroFilterTest, TunnelFilterWithoutStreamsortFiltersIsOne) {
    TEVO_ADAPTER_NODE* node = Open("t101");
    ASSERT_NE(node, nullptr);
    params_->EnableOffloads = HWA_OFFLOAD_RSS;
    EXPECT_EQ(_TevoTundroConfigureFiltersForTunneledPackets(node, 1, params_), 1u);
    EXPECT_EQ(params_->EnableOffloads, HWA_OFFLOAD_RSS) << "nothing to switch on";
    EXPECT_EQ(_TevoTundroConfigureFiltersForTunneledPackets(nullptr, 1, params_), HWA_PARAMETER_INVALID);
}

// Every kind of the set once, its protocol queue and priority; the exact filters win over the
// protocol-only ones that match their frames too.
TEST_F(TundroFilterTest, FiveTupleSetCyclesTheKinds) {
    TEVO_ADAPTER_NODE* node = Open("t102");
    ASSERT_NE(node, nullptr);
    const u32 filters = HwaGetMaxFilterCount(handle_, HWA_FIVE_TUPLE_FILTER_TYPE);
    const u32 queues = HwaGetReceiveQueueCount(handle_);
    ASSERT_GE(filters, TEVO_TUNDRO_FIVE_TUPLE_KINDS);
    ASSERT_GT(queues, 3u);
    std::vector<HWA_TUPLE_FILTER> table(filters);
    HWA_FIVE_TUPLE_FILTER_CONFIG config{};
    config.Table = table.data();
    ASSERT_EQ(_TevoTundroSetupFiveTupleFilter(node, &config), 0u);
    EXPECT_EQ(config.ProtocolMask, 7u);
    EXPECT_EQ(config.ClearAllFilters, 1u);
    for (u32 p = 0; p < 3; p++) {
        EXPECT_EQ(config.QueueByProtocol[p], p + 1);
    }
    const struct {
        u32 entry;
        u8 protocol;
        u8 skip;
        u8 priority;
        u8 queue;
    } rows[] = {
        {0, 0, 0, 7, 0},  {1, 1, 0, 7, 1},  {2, 2, 0, 7, 2},  {3, 0, 0x4, 7, 3},
        {4, 1, 0x1, 7, 4}, {5, 2, 0xC, 7, 5}, {6, 0, 0xF, 1, 1}, {13, 1, 0xF, 1, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.entry);
        const HWA_TUPLE_FILTER& f = table[r.entry];
        EXPECT_EQ(f.Protocol, r.protocol);
        EXPECT_EQ(f.MaskFlags, r.skip);
        EXPECT_EQ(f.Priority, r.priority);
        EXPECT_EQ(f.Queue, r.queue);
        EXPECT_EQ(f.SourceAddress, r.entry + 1);
        EXPECT_EQ(f.DestinationAddress, r.entry + 0x101);
        EXPECT_EQ(f.DestinationPort, r.entry + 1);
        EXPECT_EQ(f.ControlFlag, 1u);
        EXPECT_EQ(f.Disabled, 0u);
    }
    EXPECT_EQ(_TevoTundroSetupFiveTupleFilter(node, nullptr), HWA_PARAMETER_INVALID);
}

// The generic five-tuple test on the model: every filter's own frame on the filter's queue, every
// built-in flow on its protocol's queue.
TEST_F(TundroFilterTest, FiveTupleTestPassesOnTheModel) {
    TEVO_ADAPTER_NODE* node = Open("t102");
    ASSERT_NE(node, nullptr);
    params_->EnableOffloads = HWA_OFFLOAD_FIVE_TUPLE_FILTER;
    EXPECT_EQ(_TevoGenericTestFiveTupleFilter(node, params_, nullptr, &stop_), 0u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    const u32 filters = HwaGetMaxFilterCount(handle_, HWA_FIVE_TUPLE_FILTER_TYPE);
    EXPECT_EQ(Count(out, "Packet received in queue "), 2 * filters) << out.substr(0, 2000);
    // Entry 100 compares every field and owns queue 100; no other frame goes there.
    EXPECT_EQ(Count(out, "Packet received in queue 100\n"), 1u);
    EXPECT_NE(out.find("Exiting 5 tuple Offload test with status 0.\n"), std::string::npos);
}

// The generic Streamsort test on the model, signature filters and then perfect filters: every entry's
// frame on the entry's queue (the library writes the entries, the family reads them), and in the perfect
// phase the derived flows, which no filter takes, on the default queue.
TEST_F(TundroFilterTest, StreamsortTestPassesOnTheModel) {
    for (const char* chip : {"t102", "t105"}) {
        SCOPED_TRACE(chip);
        TEVO_ADAPTER_NODE* node = Open(chip);
        ASSERT_NE(node, nullptr);
        params_->EnableOffloads = HWA_OFFLOAD_STREAMSORT_FILTER;
        EXPECT_EQ(_TevoGenericTestStreamsort(node, params_, nullptr, &stop_), 0u);
        const std::string out = hwahost::sim::TakeDebugOutput();
        const u32 filters = HwaGetMaxFilterCount(handle_, HWA_STREAMSORT_FILTER_TYPE);
        const u32 queues = HwaGetReceiveQueueCount(handle_);
        ASSERT_GT(queues, 100u);
        EXPECT_EQ(Count(out, "Packet received in queue "), 3 * filters) << out.substr(0, 2000);
        // Entry 99 owns queue 100 (its index + 1) once per phase; the derived flows all go to queue 0.
        EXPECT_EQ(Count(out, "Packet received in queue 100\n"), 2 * ((filters - 100) / queues + 1));
        EXPECT_EQ(Count(out, "No packet received in Streamsort offload test."), 0u);
        EXPECT_NE(out.find("Exiting Streamsort Offload test with status 0.\n"), std::string::npos);
    }
}

} // namespace
} // namespace tundrotest
