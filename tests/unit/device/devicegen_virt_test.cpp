// The virtual-function helpers the families' VF adapters are built on: the start's steps in their order
// with the first failure ending it, the stop, what the parent answers, the descriptor type and the
// counter extension, on the test family's adapter standing in for a VF with another adapter as parent.
#include <algorithm>
#include <string>
#include <vector>

#include "devicegen_virt.h"
#include "family_fixture.h"

namespace {

using familytest::FamilyAdapterTest;
using H = HWA_ADAPTER_HANDLE;
using A = HWA_ADAPTER_STRUCTURE;

// Runs the virtual-function helpers with a table of fake steps that append their names to a shared
// list, so the order and extent of a start can be compared as plain strings. A second global picks
// the step that fails. Both outlive a test and are reset during set-up. The parent, descriptor and
// counter tests do not use the step table and check the helpers' answers directly.
std::vector<std::string> g_steps;
HWA_STATUS g_failAt = 0; // 1 transmit, 2 receive, 3 rings: that step fails

// The name is recorded before the failure is decided, so a failing step still appears in the list.
HWA_STATUS Step(const char* name, HWA_STATUS at) {
    g_steps.push_back(name);
    return g_failAt == at ? HWA_RESOURCE_ALLOCATION_FAILED : HWA_SUCCESS;
}

// The table holds plain function pointers, which only lambdas without captures convert to; that is
// why the steps keep their state in globals.
constexpr HWA_VIRT_START_STEPS kSteps = {
    .Name = "TestVirtStart",
    .InitHardware = [](A*) -> BOOLEAN {
        g_steps.push_back("hardware");
        return TRUE;
    },
    .EnableOnParent = [](A*) { g_steps.push_back("parent"); },
    .AllocateTransmitResources = [](H) { return Step("tx", 1); },
    .AllocateReceiveResources = [](H) { return Step("rx", 2); },
    .SetupRings = [](A*) { return Step("rings", 3); },
    .RingsFailed = " could not set up its rings\n",
    .SetReceiveDefaults = [](A*, u32 queue) -> HWA_STATUS {
        g_steps.push_back("defaults " + std::to_string(queue));
        return 0;
    },
};

class VirtHelperTest : public FamilyAdapterTest {
  protected:
    void SetUp() override {
        FamilyAdapterTest::SetUp();
        Open();
        // Cleared after opening, so the list starts empty whatever ran before.
        g_steps.clear();
        g_failAt = 0;
    }
    // Starts the adapter from stopped with `flags` as its initialisation flags.
    HWA_STATUS Start(u32 flags) {
        adapter_->InitFlags = flags;
        // Without this a second start would find the adapter running and skip every step.
        adapter_->Stopped = TRUE;
        return _HwaVirtStartAdapter(handle_, &kSteps);
    }
};

TEST_F(VirtHelperTest, TheStartRunsTheStepsTheFlagsAskFor) {
    struct Case {
        u32 flags;
        std::vector<std::string> steps;
    };
    // The transmit/receive flag adds the queue and ring steps. With 0x01000000 as well, hardware
    // initialisation comes first and the receive defaults of queue 0 last. The update-tool flags
    // initialise the hardware but touch no queues.
    const Case cases[] = {
        {0, {"parent"}},
        {HWA_INIT_FLAG_TXRX, {"parent", "tx", "rx", "rings"}},
        {HWA_INIT_FLAG_TXRX | 0x01000000u, {"hardware", "parent", "tx", "rx", "rings", "defaults 0"}},
        {HWA_INIT_FLAGS_UPDATE_TOOL, {"hardware", "parent"}},
    };
    for (const Case& c : cases) {
        g_steps.clear();
        EXPECT_EQ(Start(c.flags), 0u) << std::hex << c.flags;
        EXPECT_EQ(g_steps, c.steps) << std::hex << c.flags;
        EXPECT_FALSE(adapter_->Stopped);
    }
    // A started adapter is left as it is.
    g_steps.clear();
    // Called directly, because the Start helper would mark the adapter stopped again.
    EXPECT_EQ(_HwaVirtStartAdapter(handle_, &kSteps), 0u);
    EXPECT_TRUE(g_steps.empty());
}

TEST_F(VirtHelperTest, TheFirstFailingStepEndsTheStartWithTheAdapterStopped) {
    _HwaSetDebugMask(HWA_DEBUG_START_STOP_RESET);
    // Indexed by failing step minus one; the last text is the table's name followed by its
    // RingsFailed string.
    const char* said[] = {"TestVirtStart failed to allocate TX resources\n",
                          "TestVirtStart failed to allocate RX resources\n",
                          "TestVirtStart could not set up its rings\n"};
    for (HWA_STATUS at = 1; at <= 3; at++) {
        g_steps.clear();
        g_failAt = at;
        (void)DebugBodies();
        EXPECT_EQ(Start(HWA_INIT_FLAG_TXRX | 0x01000000u), HWA_RESOURCE_ALLOCATION_FAILED);
        // The hardware and parent steps always precede the failing one, which is counted too: a
        // receive failure (2) leaves hardware, parent, tx and rx, so 4.
        EXPECT_EQ(g_steps.size(), 2u + at) << "nothing after the failing step";
        EXPECT_TRUE(adapter_->Stopped);
        const std::vector<std::string> lines = DebugBodies();
        // Searched for rather than expected at a fixed position, since other lines may be logged
        // around it.
        EXPECT_NE(std::find(lines.begin(), lines.end(), said[at - 1]), lines.end()) << said[at - 1];
    }
    EXPECT_EQ(_HwaVirtStartAdapter(Foreign(), &kSteps), HWA_ADAPTER_HANDLE_INVALID);
}

TEST_F(VirtHelperTest, TheParentAnswersForLinkAndMedia) {
    // The VF's parent: the adapter itself has link operations of the test's own, the "VF" none.
    ops_->GetLinkCapabilities = [](H, u32* capabilities) -> HWA_STATUS {
        *capabilities = 0x2F;
        return 0;
    };
    ops_->GetMediaType = [](H) -> u32 { return 3; };
    ops_->GetLinkState = [](H, HWA_LINK_STATE* state) -> HWA_STATUS {
        state->LinkEstablished = TRUE;
        state->LinkSpeedDuplex = 0x80;
        return 0;
    };
    // One adapter plays both roles: the helpers follow this pointer and end up in the operations
    // set above.
    adapter_->ParentAdapter = handle_;
    u32 capabilities = 0;
    EXPECT_EQ(_HwaVirtGetLinkCapabilities(handle_, &capabilities), 0u);
    EXPECT_EQ(capabilities, 0x2Fu);
    EXPECT_EQ(_HwaVirtGetMediaType(handle_), 3u);
    HWA_LINK_STATE state{};
    // The link state comes from the parent's GetLinkState, and the null second argument is
    // accepted.
    EXPECT_EQ(_HwaVirtResetLink(handle_, nullptr, &state), 0u);
    EXPECT_TRUE(state.LinkEstablished);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x80u);
    EXPECT_EQ(_HwaVirtResetLink(Foreign(), nullptr, &state), HWA_ADAPTER_HANDLE_INVALID);
    // This helper returns the media type itself and has no status to report, so a refused handle
    // reads as 0.
    EXPECT_EQ(_HwaVirtGetMediaType(Foreign()), 0u);
    // Leaves no adapter that is its own parent for the tear-down.
    adapter_->ParentAdapter = nullptr;
}

TEST_F(VirtHelperTest, DescriptorTypesAndCounters) {
    EXPECT_EQ(_HwaVirtAdvancedDescriptorType("Op", 0, 1), 1u);
    EXPECT_EQ(_HwaVirtAdvancedDescriptorType("Op", 1, 1), 1u);
    u64 counter = 0;
    u32 wraps = 0;
    _HwaVirtExtendCounter(&counter, 0xFFFFFFF0u, &wraps);
    // The reading 0x10 is below the previous low half 0xFFFFFFF0, so the 32-bit counter wrapped
    // once: 0x100000000 + 0x10.
    _HwaVirtExtendCounter(&counter, 0x10u, &wraps);
    EXPECT_EQ(wraps, 1u);
    EXPECT_EQ(counter, 0x100000010ull);
    _HwaVirtExtendCounter(&counter, 0x10u, &wraps);
    EXPECT_EQ(counter, 0x100000010ull) << "the same reading is no wrap";
}

} // namespace
