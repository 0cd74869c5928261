// The 40-gigabit protocol-engine tests against the model's engine: the basic test's ARP entry, the iWARP
// loopback exchange's data, and the release of everything either test set up, on success and at every
// failure the model can be made to produce.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hwasim/dma.h"
#include "hwasim/machine.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "module5/diag/quillo_d_pe.h"
#include "module5/shared/rovix/quillo_pe_glue.h"
#include "quillo/quillo_pe.h"
#include "quillo/quillo_pe_hmc.h"
#include "quillo/quillo_pe_qp.h"
#include "quillo_d_fixture.h"
#include "tevoapi.h"
#include "tevodiag.h"

namespace quillodiagtest {
namespace {

namespace pe = hwasim::quillo::pe;

// The engine's doorbells lie behind the 4 MiB of registers: only a 16 MiB register BAR has them.
const std::string kPeBar = "register_bar_bytes = \"16M\"\n";

constexpr HWA_STATUS kSetUpFailed = 0xC86B6009u;
constexpr HWA_STATUS kLoopbackFailed = 0xC86B7015u;

using TestEntry = HWA_STATUS (*)(TEVO_ADAPTER_NODE*);
struct NamedTest {
    const char* name;
    TestEntry run;
};
const NamedTest kBothTests[] = {
    {"basic", TevoTestPreconfiguredPeBasic},
    {"iwarp", TevoTestPreconfiguredIwarpLoopback},
};

class QuilloDiagPeTest : public QuilloDiagTest {
  protected:
    static hwasim::DmaAllocator& Dma() { return hwahost::sim::CurrentMachine().dma(); }
    static pe::PeEngine& Engine() { return Model().pe(); }

    // What is held before a test runs: DMA blocks and the engine's command count.
    struct Mark {
        std::size_t dmaBlocks;
        std::size_t commands;
    };
    static Mark Now() { return {Dma().leakCount(), Engine().commands().size()}; }

    // The engine is down and everything made on it since the mark was undone: every DMA block given
    // back, the network tables empty, and each QP, STag and CQ created also destroyed (the engine forgets
    // those with its CQP, so the commands it carried out are what shows it). `arpEntries`: ARP entries a
    // failed delete had to leave, `stagsLeft`: STags a failed deallocation had to leave.
    void ExpectNothingLeft(const Mark& mark, std::size_t arpEntries = 0, int stagsLeft = 0) {
        EXPECT_EQ(Dma().leakCount(), mark.dmaBlocks);
        EXPECT_FALSE(Engine().cqpCreated());
        EXPECT_EQ(Engine().hmc().arpCache().size(), arpEntries);
        EXPECT_TRUE(Engine().hmc().localMacs().empty());
        EXPECT_TRUE(Engine().hmc().apbvt().empty());
        const rovix_sc_dev* dev = _HwaQuilloPeDevice(handle_);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->fpm_query_buf, nullptr);
        EXPECT_EQ(dev->cqp, nullptr);
        std::map<std::uint8_t, int> n = Opcodes(mark);
        EXPECT_EQ(n[pe::kOpCreateQp], n[pe::kOpDestroyQp]);
        EXPECT_EQ(n[pe::kOpAllocStag], n[pe::kOpDeallocStag] + stagsLeft);
        EXPECT_EQ(UserCqs(mark, pe::cqp::kCreateCq), UserCqs(mark, pe::cqp::kDestroyCq));
    }
    std::map<std::uint8_t, int> Opcodes(const Mark& mark) {
        std::map<std::uint8_t, int> n;
        const std::vector<pe::CqpCommand>& all = Engine().commands();
        for (std::size_t i = mark.commands; i < all.size(); ++i) {
            if (!all[i].failed) {
                ++n[all[i].opcode];
            }
        }
        return n;
    }
    // CQ creates or destroys other than the CCQ's (CQ id 0).
    int UserCqs(const Mark& mark, std::uint8_t opcode) {
        int n = 0;
        const std::vector<pe::CqpCommand>& all = Engine().commands();
        for (std::size_t i = mark.commands; i < all.size(); ++i) {
            if (all[i].opcode == opcode && !all[i].failed &&
                pe::cqp::kCqId.get(std::uint32_t(all[i].header())) != 0) {
                ++n;
            }
        }
        return n;
    }
};

TEST_F(QuilloDiagPeTest, BasicTestAddsAndRemovesOneArpEntryAndReleasesTheEngine) {
    TEVO_ADAPTER_NODE* node = Node(kPeBar);
    ASSERT_NE(node, nullptr);
    const Mark mark = Now();
    EXPECT_EQ(TevoTestPreconfiguredPeBasic(node), HWA_SUCCESS);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Said(lines, "Entering _TevoQuilloPreconfiguredPeBasicTest"));
    EXPECT_TRUE(Said(lines, "Protocol Engine initialization completed successfully"));
    EXPECT_FALSE(Said(lines, "Failed"));
    // Entry 0 added (valid, permanent), then removed.
    std::vector<std::uint64_t> arp;
    const std::vector<pe::CqpCommand>& all = Engine().commands();
    for (std::size_t i = mark.commands; i < all.size(); ++i) {
        if (all[i].opcode == pe::kOpManageArp) {
            arp.push_back(all[i].header());
        }
    }
    ASSERT_EQ(arp.size(), 2u);
    EXPECT_EQ(arp[0] & (pe::kArpIndexMask | pe::kArpEntryValid | pe::kArpPermanent),
              pe::kArpEntryValid | pe::kArpPermanent);
    EXPECT_EQ(arp[1] & (pe::kArpIndexMask | pe::kArpEntryValid), 0u);
    ExpectNothingLeft(mark);
    // The engine can be brought up again: nothing of the run is in the way.
    EXPECT_EQ(TevoTestPreconfiguredPeBasic(node), HWA_SUCCESS);
}

// The ARP add or the ARP delete refused by the engine: each is reported with its line, and the engine
// still goes down (only the entry whose delete failed stays in the table).
TEST_F(QuilloDiagPeTest, BasicTestReportsARefusedArpCommandAndReleasesTheEngine) {
    struct Case {
        const char* keys;
        const char* line;
        std::size_t arpLeft;
    };
    const Case cases[] = {
        {"pe_fail_opcode = 0x0F\npe_fail_at = 1\n", "Failed to initialize PE: Protocol Engine is disabled",
         0},
        {"pe_fail_opcode = 0x0F\npe_fail_at = 2\n", "Manage ARP Table failed to remove entry", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        TEVO_ADAPTER_NODE* node = Node(kPeBar + c.keys);
        ASSERT_NE(node, nullptr);
        const Mark mark = Now();
        EXPECT_EQ(TevoTestPreconfiguredPeBasic(node), kSetUpFailed);
        const std::vector<std::string> lines = Messages();
        EXPECT_TRUE(Said(lines, c.line));
        EXPECT_FALSE(Said(lines, "Failed to free PE"));
        ExpectNothingLeft(mark, c.arpLeft);
    }
}

TEST_F(QuilloDiagPeTest, IwarpLoopbackMovesTheFivePayloadsAndReleasesEverything) {
    TEVO_ADAPTER_NODE* node = Node(kPeBar);
    ASSERT_NE(node, nullptr);
    const Mark mark = Now();
    EXPECT_EQ(TevoTestPreconfiguredIwarpLoopback(node), HWA_SUCCESS);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Said(lines, "Entering _TevoQuilloPreconfiguredIwarpLoopbackTest"));
    EXPECT_FALSE(Said(lines, "Failed"));
    EXPECT_FALSE(Said(lines, "Timed out"));
    std::map<std::uint8_t, int> n = Opcodes(mark);
    EXPECT_EQ(n[pe::kOpCreateQp], 2);
    EXPECT_EQ(n[pe::kOpAllocStag], 10);
    EXPECT_EQ(n[pe::kOpRegMr], 10);
    EXPECT_EQ(n[pe::kOpManageArp], 4);
    ExpectNothingLeft(mark);
    // A second run finds the engine and the tables as the first one did.
    EXPECT_EQ(TevoTestPreconfiguredIwarpLoopback(node), HWA_SUCCESS);
}

// The exchange's own failures: data that arrive damaged, and sends the engine never takes up (the wait
// for their completions is bounded). Each is reported, and everything set up is released.
TEST_F(QuilloDiagPeTest, IwarpLoopbackReportsABadExchangeAndReleasesEverything) {
    struct Case {
        const char* keys;
        const char* line;
    };
    const Case cases[] = {
        {"pe_corrupt_delivery = true\n", "Data received by work request 0 differ from the data sent"},
        {"pe_sq_stalled = true\n", "Timed out waiting for work request completions on queue #1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        TEVO_ADAPTER_NODE* node = Node(kPeBar + c.keys);
        ASSERT_NE(node, nullptr);
        const Mark mark = Now();
        EXPECT_EQ(TevoTestPreconfiguredIwarpLoopback(node), kLoopbackFailed);
        const std::vector<std::string> lines = Messages();
        EXPECT_TRUE(Said(lines, c.line));
        EXPECT_FALSE(Said(lines, "Failed to free"));
        ExpectNothingLeft(mark);
    }
}

// A command of the set-up or of the release refused by the engine: the step is named, the result is a
// set-up failure (also when only the release failed after a good exchange), and everything else the
// run made is taken down. A connection whose ARP entry was refused holds nothing and is not torn down.
TEST_F(QuilloDiagPeTest, IwarpLoopbackReportsARefusedCommandAndReleasesEverything) {
    struct Case {
        const char* keys;
        const char* line;
        int stagsLeft;
    };
    const Case cases[] = {
        {"pe_fail_opcode = 0x0F\npe_fail_at = 2\n", "Failed to allocate iWARP resources for queue #2", 0},
        {"pe_fail_opcode = 0x00\npe_fail_at = 2\n", "Failed to allocate iWARP resources for queue #2", 0},
        {"pe_fail_opcode = 0x09\npe_fail_at = 7\n", "Failed to allocate STag resources for queue #1", 0},
        {"pe_fail_opcode = 0x0A\npe_fail_at = 10\n", "Failed to allocate STag resources for queue #1", 0},
        {"pe_fail_opcode = 0x0D\npe_fail_at = 1\n", "Failed to free STag resources for queue #1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        TEVO_ADAPTER_NODE* node = Node(kPeBar + c.keys);
        ASSERT_NE(node, nullptr);
        const Mark mark = Now();
        EXPECT_EQ(TevoTestPreconfiguredIwarpLoopback(node), kSetUpFailed);
        const std::vector<std::string> lines = Messages();
        EXPECT_TRUE(Said(lines, c.line));
        EXPECT_FALSE(Said(lines, "Failed to free PE"));
        EXPECT_FALSE(Said(lines, "Failed to free iWARP"));
        ExpectNothingLeft(mark, 0, c.stagsLeft);
    }
}

TEST_F(QuilloDiagPeTest, DisabledEngineFailsBothTestsAtTheBringUp) {
    for (const NamedTest& t : kBothTests) {
        SCOPED_TRACE(t.name);
        TEVO_ADAPTER_NODE* node = Node(kPeBar + "pe_enabled = false\n");
        ASSERT_NE(node, nullptr);
        const Mark mark = Now();
        EXPECT_EQ(t.run(node), kSetUpFailed);
        const std::vector<std::string> lines = Messages();
        EXPECT_TRUE(Said(lines, "Failed to initialize PE: Protocol Engine is disabled"));
        // Nothing was made, so nothing is taken down.
        EXPECT_FALSE(Said(lines, "Failed to free"));
        EXPECT_EQ(Engine().commands().size(), mark.commands);
        ExpectNothingLeft(mark);
    }
    EXPECT_EQ(_TevoQuilloPreconfiguredPeBasicTest(nullptr), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_TevoQuilloPreconfiguredIwarpLoopbackTest(nullptr), HWA_ADAPTER_HANDLE_INVALID);
}

// Every DMA allocation the loopback test makes, failing in turn (and every later one with it): the
// engine's queues and HMC pages, the connections' CQs and QPs, the registered buffers. Each run fails as a
// set-up failure and leaves nothing behind, which also shows the release asks for no memory of its own.
// The basic test allocates only in the bring-up: its first and its last allocation failing stand for it.
TEST_F(QuilloDiagPeTest, EveryFailingAllocationIsReportedAndLeavesNothing) {
    for (const NamedTest& t : kBothTests) {
        SCOPED_TRACE(t.name);
        TEVO_ADAPTER_NODE* node = Node(kPeBar);
        ASSERT_NE(node, nullptr);
        const std::uint64_t before = Dma().allocationCount();
        ASSERT_EQ(t.run(node), HWA_SUCCESS);
        const std::uint64_t allocations = Dma().allocationCount() - before;
        ASSERT_GT(allocations, 1u);
        std::vector<std::uint64_t> points;
        if (t.run == TevoTestPreconfiguredPeBasic) {
            points = {0, allocations - 1};
        } else {
            for (std::uint64_t k = 0; k < allocations; ++k) {
                points.push_back(k);
            }
        }
        for (std::uint64_t k : points) {
            SCOPED_TRACE(k);
            const Mark mark = Now();
            Dma().config().failAfter = std::int64_t(Dma().allocationCount() + k);
            EXPECT_EQ(t.run(node), kSetUpFailed);
            Dma().config().failAfter = -1;
            const std::vector<std::string> lines = Messages();
            EXPECT_FALSE(Said(lines, "Failed to free PE"));
            EXPECT_FALSE(Said(lines, "Failed to free iWARP"));
            EXPECT_FALSE(Said(lines, "Failed to free STag"));
            ExpectNothingLeft(mark);
        }
        EXPECT_EQ(t.run(node), HWA_SUCCESS);
    }
}

} // namespace
} // namespace quillodiagtest
