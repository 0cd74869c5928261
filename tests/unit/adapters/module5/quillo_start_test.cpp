// Starting and stopping the 40-gigabit adapter against the simulated controller: what the firmware is told,
// the queue interrupt list, the host memory cache set up and shut down, the adapter-stopped flag, and the
// failures that leave the adapter not started.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "device_api.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "module5/quillo_txrx.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo_lan.h"
#include "quillo_open_fixture.h"
#include "trace_query.h"

namespace {

namespace lan = hwasim::quillo::lan;
using hwasim::quillo::AqFault;

// The main VSI of PF 0 (the model's default switch).
constexpr u16 kStartMainVsiSeid = 512;

class QuilloStart : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloStart()
        : QuilloOpenAdapterTest(HWA_DEBUG_START_STOP_RESET | HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY) {}

    void OpenWith(u32 flags, const std::string& keys = "queue_count = 2") {
        ASSERT_NO_FATAL_FAILURE(Open(keys, {}, QUILLO_DEV_ID_NVM_CONFIG_A, flags));
    }
    bool Stopped() const { return Interface()->head.hw.adapter_stopped != 0; }
    static lan::LanEngine& Lan() { return Model().lan(); }
    static hwasim::DmaAllocator& Dma() { return hwahost::sim::CurrentMachine().dma(); }
    static u32 Cause(u32 queue) { return Model().peek(QUILLO_QINT_RQCTL + 4 * queue); }
    static void Refuse(u16 opcode) {
        Model().knobs().aqFault = AqFault::Retval;
        Model().knobs().aqFaultOpcode = opcode;
        Model().knobs().aqFaultRetval = 0x000E;
    }
};

TEST_F(QuilloStart, StartsForTransmitAndReceive) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(HWA_INIT_FLAG_TXRX));
    ASSERT_TRUE(Stopped());
    const u32 vector = Interface()->InterruptVectorBase;
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    EXPECT_FALSE(Stopped());
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Entering _HwaQuilloStartAdapter"), 1);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(),
                   "_HwaQuilloStartAdapter: Setting up tx/rx resources and programming HW descriptor ring "
                   "locations"),
        1);
    // The cache holds both queues' contexts and the queues run.
    EXPECT_FALSE(Lan().sds().empty());
    EXPECT_TRUE(Lan().queueEnabled(lan::Direction::Tx, 0));
    EXPECT_TRUE(Lan().queueEnabled(lan::Direction::Rx, 0));
    EXPECT_FALSE(Lan().queueEnabled(lan::Direction::Rx, 1))
        << "other queues get rings when first made current";
    // MAC configuration and link events.
    EXPECT_EQ(Model().link().maxFrame, 9728u);
    ASSERT_EQ(CommandsOf(0x0603).size(), 1u);
    ASSERT_EQ(CommandsOf(0x0613).size(), 1u);
    EXPECT_EQ(Model().link().eventMask, 0x80u);
    // Without bit 24: no loopback and no promiscuous mode.
    EXPECT_TRUE(CommandsOf(0x0211).empty());
    EXPECT_TRUE(CommandsOf(0x0203).empty());
    EXPECT_TRUE(CommandsOf(0x0254).empty());
    // The receive queues' interrupt list: queue 0 names queue 1, queue 1 ends the list.
    EXPECT_EQ(Cause(0), vector | 0x1800u | 1u << 16 | 0x40000000u);
    EXPECT_EQ(Cause(1), vector | 0x1800u | 0x7FFu << 16 | 0x40000000u);
    EXPECT_EQ(Model().peek(QUILLO_PFINT_DYN_CTLN + 4 * vector - 4), 0x1Bu);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(QUILLO_PFINT_LNKLSTN + 4 * vector - 4), (std::vector<u32>{0}))
        << "written once, with 0";

    // A started adapter starts again at once.
    Model().clearCommands();
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    EXPECT_TRUE(Model().commands().empty());
    EXPECT_TRUE(kestrup_test::TraceAccesses({.direction = kestrup_test::Direction::Write}).empty());
}

// Init flag bit 24: the main VSI loops its frames back through the switch, the port gets its default
// behaviour and the VSI takes every frame.
TEST_F(QuilloStart, BitTwentyFourLoopsTheMainVsiBack) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_RESET_LINK));
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    const auto* properties = Model().vsiProperties(kStartMainVsiSeid);
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ((*properties)[6] & 0x01u, 0x01u);
    EXPECT_EQ(((*properties)[2] | (*properties)[3] << 8) & 0x4000, 0x4000);
    ASSERT_EQ(CommandsOf(0x0211).size(), 1u);
    EXPECT_EQ(Model().portParameters().seid, kStartMainVsiSeid);
    EXPECT_EQ(Model().portParameters().bits & 0x7u, 0x3u);
    EXPECT_FALSE(CommandsOf(0x0254).empty());
    EXPECT_FALSE(Stopped());

    // Stop takes the promiscuous mode back.
    Model().clearCommands();
    EXPECT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
    EXPECT_FALSE(CommandsOf(0x0254).empty());
}

// The PF's vector base is its vector count less its port number; a count below the port gives base 0, so
// that the interrupt list names a vector and the per-vector writes stay on the vector registers.
TEST_F(QuilloStart, AVectorCountBelowThePortGivesBaseZero) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(HWA_INIT_FLAG_TXRX, "queue_count = 2\npf_vectors = 2\nport = 3"));
    EXPECT_EQ(Interface()->InterruptVectorBase, 0u);
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(Cause(0), 0x1800u | 1u << 16 | 0x40000000u);
    EXPECT_EQ(Cause(1), 0x1800u | 0x7FFu << 16 | 0x40000000u);

    ASSERT_NO_FATAL_FAILURE(OpenWith(HWA_INIT_FLAG_TXRX, "queue_count = 2\npf_vectors = 9\nport = 3"));
    EXPECT_EQ(Interface()->InterruptVectorBase, 6u);
}

// The first generation's start takes the port address's filter off the main VSI; the second keeps it.
TEST_F(QuilloStart, TheFirstGenerationRemovesThePortAddressFilter) {
    const std::pair<u16, bool> rows[] = {{QUILLO_DEV_ID_NVM_CONFIG_A, true}, {QUILLO_DEV_ID_G2_QSFP, false}};
    for (const auto& [device, removes] : rows) {
        SCOPED_TRACE(device);
        ASSERT_NO_FATAL_FAILURE(Open("queue_count = 2", {}, device, HWA_INIT_FLAG_TXRX));
        ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
        EXPECT_FALSE(Stopped());
        EXPECT_EQ(CommandsOf(0x0251).size(), removes ? 1u : 0u);
    }
}

// With NVM access beside transmit/receive the adapter works through the Tools queue: the start and the stop
// hold it for their commands (the main VSI learnt on the way) and leave it parked.
TEST_F(QuilloStart, OnTheToolsQueue) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(kToolFlags | HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_RESET_LINK));
    ASSERT_EQ(Interface()->head.hw.aq.tools_mode, 1u);
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    EXPECT_FALSE(Stopped());
    EXPECT_EQ(Interface()->head.access.MainVsiSeid, kStartMainVsiSeid);
    EXPECT_FALSE(CommandsOf(0x0211).empty());
    EXPECT_FALSE(CommandsOf(0x0613).empty());
    for (const auto& c : Model().commands()) {
        EXPECT_EQ(c.set, hwasim::quillo::AqSet::Tools) << c.opcode;
    }
    EXPECT_EQ(ToolsReferences(), 0);
    EXPECT_EQ(Model().peek(QUILLO_TOOLS_ATQLEN), 0u);
    EXPECT_TRUE(Lan().queueEnabled(lan::Direction::Rx, 0));
    Model().clearCommands();
    EXPECT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
    EXPECT_FALSE(CommandsOf(0x0254).empty());
    EXPECT_EQ(ToolsReferences(), 0);
    EXPECT_EQ(Model().peek(QUILLO_TOOLS_ATQLEN), 0u);
}

TEST_F(QuilloStart, WithoutTransmitReceiveOnlyTheFlagMoves) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(kToolFlags));
    ASSERT_TRUE(Stopped());
    EXPECT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    EXPECT_FALSE(Stopped());
    EXPECT_TRUE(Model().commands().empty());
    EXPECT_TRUE(Lan().sds().empty());
    EXPECT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
    EXPECT_TRUE(Stopped());
    EXPECT_TRUE(Model().commands().empty());
}

TEST_F(QuilloStart, AnEmulationPlatformAsksForNoLinkEvents) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(HWA_INIT_FLAG_TXRX));
    Interface()->head.hw.emulation_platform = 1;
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    EXPECT_TRUE(CommandsOf(0x0613).empty());
    EXPECT_FALSE(CommandsOf(0x0603).empty());
    EXPECT_FALSE(Stopped());
}

TEST_F(QuilloStart, StopShutsTheCacheAndQueuesDown) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(HWA_INIT_FLAG_TXRX));
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    ASSERT_FALSE(Lan().sds().empty());
    EXPECT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
    EXPECT_TRUE(Stopped());
    EXPECT_TRUE(Said("Entering _HwaQuilloStopAdapter"));
    EXPECT_TRUE(Lan().sds().empty());
    EXPECT_EQ(Interface()->head.hw.hmc.hmc_obj, nullptr);
    EXPECT_FALSE(Lan().queueEnabled(lan::Direction::Tx, 0));
    EXPECT_FALSE(Lan().queueEnabled(lan::Direction::Rx, 0));
    EXPECT_EQ(Cause(0), 0u);
    // The rings stay until release.
    EXPECT_NE(Interface()->TxQueues[0].Ring, nullptr);
    // A second stop has no cache to shut; start works again after a stop.
    EXPECT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    EXPECT_FALSE(Lan().sds().empty());
    EXPECT_TRUE(Lan().queueEnabled(lan::Direction::Rx, 0));
}

// A firmware step that fails leaves the adapter not started and says so (the failure used to end the start
// with 0); the next start tries again.
TEST_F(QuilloStart, AFailedStepLeavesTheAdapterNotStarted) {
    struct Case {
        u16 opcode;
        u32 flags;
        const char* said;
    };
    const Case cases[] = {
        {0x0603, HWA_INIT_FLAG_TXRX, "Error - failed to set mac config (SC -53)"},
        {0x0613, HWA_INIT_FLAG_TXRX, "_HwaQuilloStartAdapter: Error - could not enable Link Events (SC -53)"},
        {0x0212, HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_RESET_LINK,
         "_HwaQuilloStartAdapter: Error - failed to setup VSI loopback (SC -53)"},
        {0x0203, HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_RESET_LINK,
         "_HwaQuilloStartAdapter: Error - failed to setup default port behavior (SC -53)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        ASSERT_NO_FATAL_FAILURE(OpenWith(c.flags));
        Refuse(c.opcode);
        EXPECT_EQ(HwaStartAdapter(handle_), HWA_ADMIN_QUEUE_COMMAND_FAILED);
        EXPECT_TRUE(Said(c.said));
        EXPECT_TRUE(Stopped());
        Model().knobs().aqFault = AqFault::None;
        EXPECT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
        EXPECT_FALSE(Stopped());
    }
}

// A start that fails at any step gives back what the steps before it took (rings, buffers, the host memory
// cache, the queues, the main VSI's loopback and promiscuous mode) and leaves the adapter not started; the
// next start then runs whole. The failure is swept through the start's DMA allocations and through a
// refusal of each command it sends.
TEST_F(QuilloStart, AFailedStartGivesBackWhatItTook) {
    const u32 flags = HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_RESET_LINK;
    ASSERT_NO_FATAL_FAILURE(OpenWith(flags));
    const u64 first = Dma().allocationCount();
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    const u64 allocations = Dma().allocationCount() - first;
    std::vector<u16> opcodes;
    for (const auto& c : Model().commands()) {
        if (std::find(opcodes.begin(), opcodes.end(), c.opcode) == opcodes.end()) {
            opcodes.push_back(c.opcode);
        }
    }
    // Fails one start as `inject` arranges; what the failed start leaves is checked, then a start runs.
    auto sweep = [&](const std::function<void()>& inject, const std::function<void()>& clear) {
        ASSERT_NO_FATAL_FAILURE(OpenWith(flags));
        const std::size_t blocks = Dma().leakCount();
        const auto properties = *Model().vsiProperties(kStartMainVsiSeid);
        const auto promiscuous = Model().vsi(kStartMainVsiSeid)->promiscuous; // broadcasts from power-on
        inject();
        const HWA_STATUS status = HwaStartAdapter(handle_);
        clear();
        if (status == HWA_SUCCESS) {
            return; // a step whose failure the start may take (a smaller transmit pool, a filter removal)
        }
        EXPECT_TRUE(Stopped());
        EXPECT_EQ(Dma().leakCount(), blocks);
        EXPECT_EQ(Interface()->head.hw.hmc.hmc_obj, nullptr);
        EXPECT_TRUE(Lan().sds().empty());
        EXPECT_FALSE(Lan().queueEnabled(lan::Direction::Tx, 0));
        EXPECT_FALSE(Lan().queueEnabled(lan::Direction::Rx, 0));
        // The properties as they were (the valid-sections word says only what an update carries).
        const auto& now = *Model().vsiProperties(kStartMainVsiSeid);
        EXPECT_TRUE(std::equal(now.begin() + 2, now.end(), properties.begin() + 2));
        EXPECT_EQ(Model().vsi(kStartMainVsiSeid)->promiscuous, promiscuous);
        EXPECT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
        EXPECT_FALSE(Stopped());
        // The release of a started adapter gives every block back.
        EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
        handle_ = nullptr;
        EXPECT_EQ(Dma().leakCount(), 0u);
    };
    for (u64 n = 0; n < allocations; n += allocations / 16 + 1) {
        SCOPED_TRACE(n);
        sweep([&] { Dma().config().failAfter = (std::int64_t)(Dma().allocationCount() + n); },
              [&] { Dma().config().failAfter = -1; });
    }
    for (u16 opcode : opcodes) {
        SCOPED_TRACE(opcode);
        sweep([&] { Refuse(opcode); }, [&] { Model().knobs().aqFault = AqFault::None; });
    }
}

// A device that leaves the bus at any command of the start (the last ones, the port address filter's
// removal, are best effort) fails the start, and what the start took (rings, buffers) is given back: the
// queues of a device that reads all ones run nothing, so their rings do not outlive every free.
TEST_F(QuilloStart, ADeviceThatLeavesTheBusFailsTheStartAndKeepsNothing) {
    bool reachedTheEnd = false;
    for (u64 k = 1; !reachedTheEnd; k++) {
        SCOPED_TRACE(k);
        ASSERT_NO_FATAL_FAILURE(OpenWith(HWA_INIT_FLAG_TXRX));
        const std::size_t blocks = Dma().leakCount();
        Model().refusals().arm({.kind = hwasim::common::Transaction::Command,
                                .at = k,
                                .how = hwasim::common::Refusal::OffBus});
        const HWA_STATUS status = HwaStartAdapter(handle_);
        reachedTheEnd = !Model().refusals().offBus();
        if (reachedTheEnd) {
            ASSERT_GT(k, 4u) << "the start sent its commands";
            EXPECT_EQ(status, HWA_SUCCESS);
            break;
        }
        EXPECT_NE(status, HWA_SUCCESS);
        EXPECT_TRUE(Stopped());
        EXPECT_EQ(Dma().leakCount(), blocks) << "rings or buffers kept";
        EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
        handle_ = nullptr;
        EXPECT_EQ(Dma().leakCount(), 0u);
    }
}

TEST_F(QuilloStart, ACacheThatCannotBeSizedFailsTheStart) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(HWA_INIT_FLAG_TXRX, "queue_count = 2\nlan_queue_max = 1"));
    EXPECT_EQ(HwaStartAdapter(handle_), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Said("_HwaQuilloStartAdapter: Error - failed to initialize LAN HMC 0xC86A0A02 (SC -50)"));
    EXPECT_TRUE(Stopped());
    EXPECT_TRUE(Lan().sds().empty());
    EXPECT_TRUE(CommandsOf(0x0603).empty());

    // The transmit pool cannot be had: its status, unchanged.
    ASSERT_NO_FATAL_FAILURE(OpenWith(HWA_INIT_FLAG_TXRX));
    hwahost::sim::CurrentMachine().dma().config().failSizeOver = 4096;
    EXPECT_EQ(HwaStartAdapter(handle_), HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_TRUE(Said("_HwaQuilloStartAdapter: Error - failed to allocate TX resources 0xC86A2013"));
    EXPECT_TRUE(Stopped());
}

} // namespace
