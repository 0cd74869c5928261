// Opening a 100-gigabit adapter for transmit/receive, starting and stopping it, and its resets.
#include "lorvo_fixture.h"

#include <set>

#include "device_api.h"
#include "device_api2.h"
#include "module7/lorvo_link.h"
#include "module7/lorvo_pf_vsi.h"
#include "module7/lorvo_rings.h"
#include "module7/shared/lorvo_bringup.h"
#include "module7/shared/lorvo_devids.h"
#include "module7/shared/lorvo_switch.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::SwitchRule;

constexpr u32 kTxRx = HWA_INIT_FLAG_TXRX;
constexpr u16 kOpStopLldp = 0x0A05;
constexpr u16 kOpSetMacConfig = 0x0603;
constexpr u16 kRecipePromisc = 3;
constexpr u16 kRecipeDefaultVsi = 5;
constexpr u16 kRecipePortDefaultVsi = 10;

class LorvoStartTest : public LorvoTest {
  protected:
    // The rules that reach the PF's VSI, by recipe and direction.
    static std::multiset<std::pair<u16, bool>> PfRules() {
        std::multiset<std::pair<u16, bool>> out;
        for (const auto& [id, rule] : Model().switchRules()) {
            const auto forward = Model().ruleForward(rule);
            for (u16 v : forward.vsis) {
                if (v == Model().pfVsi()) {
                    out.insert({rule.recipe, rule.tx});
                }
            }
        }
        return out;
    }
    static std::size_t CountOf(const std::multiset<std::pair<u16, bool>>& rules, u16 recipe) {
        return rules.count({recipe, false}) + rules.count({recipe, true});
    }
    bool PfVsiRegistered() const {
        return Hw()->pf_vsi_num < LORVO_MAX_VSI && Hw()->vsi_ctx[Hw()->pf_vsi_num] == &Interface()->PfVsi;
    }
};

// The full open: bring-up with a reset on the PF's own AdminQ, the queues of the PF, the link defaults,
// LLDP stopped and the adapter started with its PF VSI as the default VSI both ways and promiscuous mode
// 7; a second start changes nothing, the stop takes back every rule, and a start after it works again.
TEST_F(LorvoStartTest, TransmitReceiveOpenStartsOnceAndStopTakesEverythingBack) {
    Boot("queues = 4\npf_number = 1\nports = 2");
    ASSERT_EQ(Open(kTxRx), HWA_SUCCESS);
    EXPECT_EQ(Hw()->full_init, 1u);
    EXPECT_EQ(Hw()->tools_queue, 0u);
    EXPECT_EQ(Model().resets(), std::vector<unsigned>{4u}); // the PF reset of the full bring-up
    EXPECT_EQ(Interface()->TxQueueBase, 4u);
    EXPECT_EQ(Interface()->RxQueueBase, 4u);
    // The function's capabilities list the queues, so the library takes one of each.
    EXPECT_EQ(Interface()->TxQueueCount, 1u);
    EXPECT_EQ(Interface()->RxQueueCount, 1u);
    EXPECT_TRUE(Said(Messages(), "Read PFLAN_TX_QALLOC 0x80070004"));
    EXPECT_EQ(Adapter()->MaxPacketSize, HWA_LORVO_MAX_PACKET_SIZE);
    EXPECT_EQ(Adapter()->LinkSettings.Size, HWA_LINK_SETTINGS_SIZE);
    EXPECT_EQ(Logged(kOpStopLldp).size(), 1u);
    const auto mac = Logged(kOpSetMacConfig);
    ASSERT_EQ(mac.size(), 1u);
    EXPECT_EQ(Param16(mac[0], 0), HWA_LORVO_MAX_PACKET_SIZE);

    EXPECT_EQ(Interface()->Started, 1u);
    ASSERT_TRUE(PfVsiRegistered());
    EXPECT_EQ(Hw()->pf_vsi_num, 1u);
    const auto& props = Model().vsiProperties(1);
    EXPECT_EQ(props[0] & 0x05, 0x05);
    EXPECT_EQ(props[3], 0xE0);
    EXPECT_EQ(props[4], 0x10);
    EXPECT_EQ(props[12], 0x1B);
    auto rules = PfRules();
    EXPECT_EQ(rules.count({kRecipeDefaultVsi, false}), 1u);
    EXPECT_EQ(rules.count({kRecipeDefaultVsi, true}), 1u);
    EXPECT_GE(CountOf(rules, kRecipePromisc), 3u); // unicast, multicast and broadcast
    EXPECT_TRUE(Model().rxQueue(0).enabled);

    const std::size_t before = AllCommands();
    EXPECT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(AllCommands(), before);

    EXPECT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(Interface()->Started, 0u);
    EXPECT_FALSE(PfVsiRegistered());
    EXPECT_TRUE(PfRules().empty());
    EXPECT_FALSE(Model().rxQueue(0).enabled);
    // Stopping a stopped adapter sends nothing.
    const std::size_t stopped = AllCommands();
    EXPECT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(AllCommands(), stopped);

    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    EXPECT_TRUE(PfVsiRegistered());
    EXPECT_EQ(PfRules(), rules);
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    handle_ = nullptr;
    EXPECT_TRUE(Model().switchRules().empty());
}

// A PF without queues: the open fails with 0xC86A0006 and keeps nothing (the sanitizer sees any record
// left behind), and the port opens for the tool afterwards.
TEST_F(LorvoStartTest, PfWithoutQueuesFailsTheOpenWithNothingKept) {
    Boot("queues = 0");
    EXPECT_EQ(Open(kTxRx), HWA_CONFIGURATION_FAILED);
    EXPECT_EQ(_HwaAdapterOf(handle_), nullptr);
    const auto said = Messages();
    EXPECT_TRUE(Said(said, "ERROR: Queues were not allocated for this PF, disable Tx/Rx init"));
    EXPECT_TRUE(Said(said, "ERROR: Failed to initialized Tx/Rx structures."));
    EXPECT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
}

// Without queues in the function's capabilities the library takes every queue the allocation registers
// give, and the start sets up a ring for each receive queue.
TEST_F(LorvoStartTest, QueueCountsFromTheAllocationRegistersAndEveryReceiveQueueStarts) {
    Boot("queues = 4");
    ASSERT_EQ(Open(kTxRx), HWA_SUCCESS);
    ASSERT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
    _HwaLorvoDestroyQueueControls(handle_);
    Hw()->func_caps.common.num_txq = 0;
    ASSERT_EQ(_HwaLorvoInitializeAdapterTxRx(handle_), HWA_SUCCESS);
    EXPECT_EQ(Interface()->TxQueueCount, 4u);
    EXPECT_EQ(Interface()->RxQueueCount, 4u);
    EXPECT_TRUE(Said(Messages(), "Queue Counts: Tx = 4, Rx = 4"));
    EXPECT_EQ(Interface()->Started, 1u);
    for (unsigned q = 0; q < 4; q++) {
        EXPECT_TRUE(Model().rxQueue(q).enabled) << q;
    }
}

// Each open mode that takes the PF's own AdminQ: exclusive use without transmit/receive builds no queue
// tables, starts nothing, and releases cleanly.
TEST_F(LorvoStartTest, ExclusiveOpenRunsThePfAdminQueueWithoutTheTransmitPath) {
    Boot();
    for (u32 flags : {0x70000000u, 0x20u}) {
        ASSERT_EQ(Open(flags), HWA_SUCCESS) << std::hex << flags;
        EXPECT_EQ(Hw()->tools_queue, 0u);
        EXPECT_EQ(Hw()->full_init, 0u);
        EXPECT_EQ(Hw()->skip_reset, 1u);
        EXPECT_EQ(Interface()->TxControl, nullptr);
        EXPECT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
        EXPECT_FALSE(PfVsiRegistered());
        EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    }
    EXPECT_TRUE(Model().resets().empty());
}

// Transmit/receive with the tool's access bits: the same start through the tools queue, claimed around each
// firmware step and handed back after it.
TEST_F(LorvoStartTest, TransmitReceiveThroughTheToolsQueue) {
    for (u8 revision : {u8{0}, u8{2}}) {
        Boot("queues = 4", revision);
        ASSERT_EQ(Open(0xE0000000u), HWA_SUCCESS) << int(revision);
        EXPECT_EQ(Hw()->tools_queue, 1u);
        EXPECT_EQ(Hw()->full_init, 1u);
        EXPECT_TRUE(Model().resets().empty());
        EXPECT_EQ(Interface()->Started, 1u);
        EXPECT_TRUE(PfVsiRegistered());
        EXPECT_EQ(PfRules().count({kRecipeDefaultVsi, true}), 1u);
        EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
        EXPECT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
        EXPECT_TRUE(PfRules().empty());
        EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    }
}

// The switch-mode device makes its VSI the port's default with the per-port rule, and takes it back.
TEST_F(LorvoStartTest, SwitchModeDeviceUsesThePerPortDefault) {
    Boot("queues = 4", 2, LORVO_DEV_ID_SWITCH_MODE);
    ASSERT_EQ(Open(kTxRx), HWA_SUCCESS);
    EXPECT_EQ(Model().resets(), std::vector<unsigned>{LORVO_RESET_CORER});
    EXPECT_EQ(CountOf(PfRules(), kRecipePortDefaultVsi), 1u);
    EXPECT_EQ(CountOf(PfRules(), kRecipeDefaultVsi), 0u);
    ASSERT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
    EXPECT_TRUE(PfRules().empty());
}

// A start that fails half way (here the promiscuous rules) takes back what it set up, and the next start
// begins from nothing.
TEST_F(LorvoStartTest, FailedStartLeavesNothingBehind) {
    Boot("queues = 4");
    ASSERT_EQ(Open(kTxRx), HWA_SUCCESS);
    ASSERT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
    Knobs().swRuleFailOpcode = 0x02A0;
    Knobs().swRuleFailSkip = 2; // the two default-VSI rules go in, the first promiscuous one fails
    Knobs().swRuleFailCount = 1;
    EXPECT_EQ(HwaStartAdapter(handle_), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Said(Messages(), "ERROR: Setup promiscuous mode failed 0xC86A0A02"));
    EXPECT_EQ(Interface()->Started, 0u);
    EXPECT_FALSE(PfVsiRegistered());
    EXPECT_TRUE(PfRules().empty());
    EXPECT_FALSE(Model().rxQueue(0).enabled);
    HWA_LORVO_TX_CONTROL* tx = _HwaLorvoTxControl(handle_, 0);
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(tx->Ring, nullptr);

    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    EXPECT_TRUE(PfVsiRegistered());
    EXPECT_EQ(PfRules().count({kRecipeDefaultVsi, false}), 1u);
}

// The reset types and what each becomes: a PF reset of an adapter opened for transmit/receive stops it,
// brings the AdminQ back and starts it again with its rules.
TEST_F(LorvoStartTest, ResetsRestartTheTransmitPath) {
    Boot("queues = 4");
    ASSERT_EQ(Open(kTxRx), HWA_SUCCESS);
    const auto rules = PfRules();
    ASSERT_EQ(HwaResetAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().resets(), (std::vector<unsigned>{4u, 4u}));
    EXPECT_EQ(Interface()->Started, 1u);
    EXPECT_TRUE(PfVsiRegistered());
    EXPECT_EQ(PfRules(), rules);
    EXPECT_EQ(_HwaLorvoIsControlQRunning(handle_, HWA_LORVO_GLUE_QUEUE_ADMIN), 1u);
    EXPECT_EQ(Interface()->CurrentTxQueue, 0u);
    // The firmware answers again after the reset.
    u32 capabilities = 0;
    EXPECT_EQ(HwaGetLinkCapabilities(handle_, &capabilities), HWA_SUCCESS);

    const struct {
        u32 type;
        unsigned kind;
    } rows[] = {{HWA_LORVO_RESET_TYPE_CORE, LORVO_RESET_CORER},
                {HWA_LORVO_RESET_TYPE_GLOBAL, LORVO_RESET_GLOBR}};
    for (const auto& row : rows) {
        ASSERT_EQ(HwaResetAdapterEx(handle_, row.type), HWA_SUCCESS) << row.type;
        EXPECT_EQ(Model().resets().back(), row.kind);
        EXPECT_TRUE(PfVsiRegistered());
    }
    // A type outside 4..7 names no reset kind: refused before anything is stopped or shut down.
    const std::size_t before = AllCommands();
    EXPECT_EQ(HwaResetAdapterEx(handle_, 9), HWA_PARAMETER_INVALID);
    EXPECT_EQ(AllCommands(), before);
    EXPECT_EQ(Interface()->Started, 1u);
    EXPECT_EQ(Model().resets().size(), 4u);
}

// A reset of the tool's open leaves the tools queue as the open did: on rings the queue comes back and is
// handed to the hardware until the next operation claims it; on the register mailbox no ring is started.
TEST_F(LorvoStartTest, ResetOfTheToolsOpenLeavesTheToolsQueueFree) {
    for (u8 revision : {0, 2}) {
        SCOPED_TRACE(static_cast<int>(revision));
        Boot("", revision);
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        const u32 sideband = Model().reg(LORVO_SB_SEND_BAL + 2 * LORVO_SB_STEP);
        ASSERT_EQ(HwaResetAdapter(handle_), HWA_SUCCESS);
        EXPECT_EQ(Model().resets(), std::vector<unsigned>{LORVO_RESET_PFR});
        EXPECT_EQ(Model().reg(LORVO_TOOLS_ATQLEN) & LORVO_TOOLS_ATQLEN_IN_USE, 0u);
        EXPECT_EQ(Model().reg(LORVO_SB_SEND_BAL + 2 * LORVO_SB_STEP), sideband);
        EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
        EXPECT_EQ(Hw()->cq[0].sq.count != 0, revision == 0) << "a ring only where the open had one";
        EXPECT_EQ(_HwaLorvoIsControlQRunning(handle_, HWA_LORVO_GLUE_QUEUE_ADMIN), 1u);
        // The firmware answers after the reset, and the queue is free again afterwards.
        char text[HWA_LORVO_FW_VERSION_TEXT_SIZE] = {};
        EXPECT_EQ(HwaGetFirmwareVersion(handle_, text), HWA_SUCCESS);
        u16 word = 0;
        EXPECT_EQ(HwaReadEeprom16(handle_, 0, &word), HWA_SUCCESS);
        EXPECT_EQ(Model().reg(LORVO_TOOLS_ATQLEN) & LORVO_TOOLS_ATQLEN_IN_USE, 0u);
        EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    }
}

TEST_F(LorvoStartTest, ResetTypeFollowsTheDevice) {
    // The switch-mode device resets its core; a PF reset is refused there without a reset.
    Boot("", 2, LORVO_DEV_ID_SWITCH_MODE);
    ASSERT_EQ(Open(0), HWA_SUCCESS);
    ASSERT_EQ(Hw()->mac_type_2_dev, 1u);
    EXPECT_EQ(HwaResetAdapterEx(handle_, HWA_LORVO_RESET_TYPE_PF), HWA_NOT_SUPPORTED_IN_CURRENT_MODE);
    EXPECT_TRUE(Model().resets().empty());
    EXPECT_EQ(HwaResetAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().resets(), std::vector<unsigned>{LORVO_RESET_CORER});

    // A blank flash opened for transmit/receive prepares nothing and resets globally.
    Boot("blank_flash = true");
    ASSERT_EQ(Open(kTxRx), HWA_SUCCESS);
    EXPECT_EQ(Interface()->TxControl, nullptr);
    EXPECT_EQ(HwaResetAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().resets(), std::vector<unsigned>{LORVO_RESET_GLOBR});
}

} // namespace
} // namespace lorvotest
