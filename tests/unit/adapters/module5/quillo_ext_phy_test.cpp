// Taking the external PHY from the 40-gigabit firmware and giving it back: the PHY debug mode, interface
// and flash ownership with their roll-backs, and the Aquantia-type boards' PHY reset.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_ext_phy.h"
#include "module5/shared/quillo_phy.h"
#include "module5/shared/quillo_regs.h"
#include "quillo_open_fixture.h"

// Named, so that its constants do not meet those of the other sources of a unity batch.
namespace quillo_ext_phy_test {
namespace {

using hwasim::quillo::NvmHolder;
using quillotest::QuilloOpenAdapterTest;

constexpr u16 kSetPhyDebug = 0x0622;
// PHYs at 3 and 7 behind ports 0 and 1 of MDIO port 1.
constexpr const char* kExtPhyKeys = "mdio_port = 1\nphy_ports = 0x3\nphy_addresses = [3, 7, 0, 0]\n";
// MDIO frames for every PHY register access: neither API 1.9 nor first-generation firmware 6.0.
constexpr const char* kMdioFirmware = "api_version = \"1.8\"\nfirmware_version = \"5.0\"\n";

class QuilloExtPhy : public QuilloOpenAdapterTest {
  protected:
    QuilloExtPhy()
        : QuilloOpenAdapterTest(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE | HWA_DEBUG_FUNCTION_ENTRY |
                                HWA_DEBUG_FLASH) {}

    static std::vector<u8> DebugFlagsSent() {
        std::vector<u8> out;
        for (const auto& c : CommandsOf(kSetPhyDebug)) {
            out.push_back(c.descriptor[16]);
        }
        return out;
    }
    static bool SaidIn(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& l : lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    HWA_ADAPTER_STRUCTURE* Adapter() const { return _HwaAdapterOf(handle_); }
    static u64 NowMs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000000; }
    // The PHY addresses the MDIO frames since `from` went to.
    static std::set<u32> FramedPhys(size_t from) {
        std::set<u32> out;
        const auto& frames = Model().mdioFrames();
        for (size_t i = from; i < frames.size(); i++) {
            out.insert(frames[i].command >> QUILLO_MDIO_PHY_ADDRESS_SHIFT & QUILLO_MDIO_FIELD_MASK);
        }
        return out;
    }
};

TEST_F(QuilloExtPhy, DebugModeFlags) {
    struct Case {
        u8 enable;
        u8 secondForm;
        u8 flags;
        const char* said;
    };
    const Case cases[] = {
        {1, 0, 0x10, "Enabling PHY Debug mode."},  {1, 1, 0x30, "Enabling PHY Debug mode."},
        {0, 1, 0x30, "Disabling PHY Debug mode."}, // the second form switches it on whatever `enable` says
        {0, 0, 0x00, "Disabling PHY Debug mode."}, {2, 0, 0x00, "Disabling PHY Debug mode."}, // only 1 is on
    };
    ASSERT_NO_FATAL_FAILURE(Open(kExtPhyKeys, {}, QUILLO_DEV_ID_AQUANTIA_PHY));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.enable) + "/" + std::to_string(c.secondForm));
        Model().clearCommands();
        EXPECT_EQ(_HwaQuilloSetPhyDebugMode(handle_, c.enable, c.secondForm), HWA_SUCCESS);
        EXPECT_EQ(DebugFlagsSent(), std::vector<u8>{c.flags});
        EXPECT_EQ(Model().link().phyDebug, c.flags);
        EXPECT_TRUE(Said(c.said));
        EXPECT_EQ(ToolsReferences(), 0);
    }
}

TEST_F(QuilloExtPhy, DebugModeFailures) {
    ASSERT_NO_FATAL_FAILURE(Open(std::string(kExtPhyKeys) + "aq_fault = \"retval\"\naq_fault_opcode = 0x0622",
                                 {}, QUILLO_DEV_ID_AQUANTIA_PHY));
    EXPECT_EQ(_HwaQuilloSetPhyDebugMode(handle_, 1, 0), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(ToolsReferences(), 0);

    ASSERT_NO_FATAL_FAILURE(Open(kExtPhyKeys, {}, QUILLO_DEV_ID_AQUANTIA_PHY));
    Model().takeToolsQueue();
    EXPECT_EQ(_HwaQuilloSetPhyDebugMode(handle_, 1, 0), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_TRUE(CommandsOf(kSetPhyDebug).empty());
}

TEST_F(QuilloExtPhy, InterfaceOwnershipByBoard) {
    struct Case {
        u16 device;
        u8 flags;
    };
    const Case cases[] = {
        {QUILLO_DEV_ID_AQUANTIA_PHY, 0x30}, {QUILLO_DEV_ID_BIRREL_PHY_A, 0x30},
        {QUILLO_DEV_ID_BIRREL_PHY_B, 0x30}, {QUILLO_DEV_ID_COPPER_PHY, 0x30},
        {QUILLO_DEV_ID_CORTINA_PHY, 0x30},  {QUILLO_DEV_ID_YONN_PHY_A, 0x10},
        {QUILLO_DEV_ID_BCM_PHY, 0x10},      {QUILLO_DEV_ID_NVM_CONFIG_A, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        ASSERT_NO_FATAL_FAILURE(Open(kExtPhyKeys, {}, c.device));
        EXPECT_EQ(HwaAcquirePhyInterfaceOwnership(handle_), HWA_SUCCESS);
        EXPECT_EQ(HwaAcquirePhyInterfaceOwnership(handle_), HWA_SUCCESS) << "nested: nothing sent";
        EXPECT_EQ(Model().link().phyDebug, c.flags);
        EXPECT_EQ(HwaReleasePhyInterfaceOwnership(handle_), HWA_SUCCESS);
        EXPECT_EQ(DebugFlagsSent(), (std::vector<u8>{c.flags, 0x00}));
        EXPECT_EQ(Model().link().phyDebug, 0);
        Close();
    }
}

// ---- PHY flash ownership ----

TEST_F(QuilloExtPhy, FlashOwnershipTakesTheNvmThenThePhy) {
    ASSERT_NO_FATAL_FAILURE(Open(kExtPhyKeys, {}, QUILLO_DEV_ID_COPPER_PHY));
    EXPECT_EQ(HwaAcquirePhyFlashOwnership(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::ToolsQueue);
    EXPECT_EQ(Model().link().phyDebug, 0x30);
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 1);
    EXPECT_EQ(Adapter()->PhyInterfaceOwnershipHeld, 1);

    EXPECT_EQ(HwaReleasePhyFlashOwnership(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
    EXPECT_EQ(Model().link().phyDebug, 0);
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
    EXPECT_EQ(Adapter()->PhyInterfaceOwnershipHeld, 0);
    EXPECT_EQ(ToolsReferences(), 0);
}

TEST_F(QuilloExtPhy, AFailedFlashAcquireHoldsNothing) {
    struct Case {
        const char* name;
        const char* keys;
        bool otherAgentNvm;
        HWA_STATUS status;
        const char* said;
        size_t debugCommands;
    };
    const Case cases[] = {
        {"NVM held by another agent", "", true, HWA_ADMIN_QUEUE_COMMAND_FAILED,
         "ERROR: Failed to get NVM ownership (to arbitrate PHY flash access).", 0},
        {"firmware refuses the debug mode", "aq_fault = \"retval\"\naq_fault_opcode = 0x0622", false,
         HWA_ADMIN_QUEUE_COMMAND_FAILED, "ERROR: Failed to turn off FW link management.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(std::string(kExtPhyKeys) + c.keys, {}, QUILLO_DEV_ID_CORTINA_PHY));
        if (c.otherAgentNvm) {
            Model().holdNvmByOtherAgent(60000);
        }
        EXPECT_EQ(HwaAcquirePhyFlashOwnership(handle_), c.status);
        EXPECT_TRUE(Said(c.said));
        EXPECT_EQ(CommandsOf(kSetPhyDebug).size(), c.debugCommands);
        EXPECT_EQ(Model().nvmHolder(), c.otherAgentNvm ? NvmHolder::OtherAgent : NvmHolder::Free)
            << "the NVM is given back";
        EXPECT_EQ(Adapter()->FlashInfo.WriteOwnershipHeld, 0);
        EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
        EXPECT_EQ(ToolsReferences(), 0);
        Close();
    }
}

// A caller that holds the NVM for an update of its own keeps it when the PHY cannot be taken.
TEST_F(QuilloExtPhy, AFailedFlashAcquireLeavesTheCallersNvmHeld) {
    ASSERT_NO_FATAL_FAILURE(Open(std::string(kExtPhyKeys) + "aq_fault = \"retval\"\naq_fault_opcode = 0x0622",
                                 {}, QUILLO_DEV_ID_COPPER_PHY));
    ASSERT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(HwaAcquirePhyFlashOwnership(handle_), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::ToolsQueue);
    EXPECT_EQ(Adapter()->FlashInfo.WriteOwnershipHeld, 1);
    EXPECT_EQ(HwaReleaseFlashOwnership(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
}

// The Aquantia-type PHY's flash cannot be prepared while its MDIO path is dead: the acquire fails, holds
// nothing, and a second acquire tries again instead of answering success.
TEST_F(QuilloExtPhy, AFailedFlashPreparationGivesTheOwnershipBack) {
    ASSERT_NO_FATAL_FAILURE(Open(std::string(kExtPhyKeys) + kMdioFirmware + "mdio_busy_stuck = true", {},
                                 QUILLO_DEV_ID_AQUANTIA_PHY));
    const HWA_STATUS first = HwaAcquirePhyFlashOwnership(handle_);
    EXPECT_NE(first, HWA_SUCCESS);
    const auto lines = Messages();
    EXPECT_TRUE(SaidIn(lines, "Can't prepare PHY flash."));
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
    EXPECT_EQ(Model().link().phyDebug, 0) << "the firmware manages the link again";
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
    EXPECT_EQ(Adapter()->PhyInterfaceOwnershipHeld, 0);
    EXPECT_EQ(HwaAcquirePhyFlashOwnership(handle_), first);
}

// A caller that already holds the NVM and the PHY for work of its own keeps both when the flash cannot
// be prepared: the failed acquire gives back only what it took, here nothing.
TEST_F(QuilloExtPhy, AFailedFlashPreparationLeavesTheCallersOwnershipHeld) {
    ASSERT_NO_FATAL_FAILURE(Open(std::string(kExtPhyKeys) + kMdioFirmware + "mdio_busy_stuck = true", {},
                                 QUILLO_DEV_ID_AQUANTIA_PHY));
    ASSERT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), HWA_SUCCESS);
    ASSERT_EQ(HwaAcquirePhyInterfaceOwnership(handle_), HWA_SUCCESS);
    EXPECT_NE(HwaAcquirePhyFlashOwnership(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::ToolsQueue);
    EXPECT_EQ(Model().link().phyDebug, 0x30);
    EXPECT_EQ(Adapter()->FlashInfo.WriteOwnershipHeld, 1);
    EXPECT_EQ(Adapter()->PhyInterfaceOwnershipHeld, 1);
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
    EXPECT_EQ(HwaReleasePhyInterfaceOwnership(handle_), HWA_SUCCESS);
    EXPECT_EQ(HwaReleaseFlashOwnership(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
}

// When the firmware also refuses to take the link back during the roll-back, the PHY interface stays
// marked held for a later release, but the failed acquire holds no PHY flash ownership: the next acquire
// tries the preparation again instead of answering success with nothing sent.
TEST_F(QuilloExtPhy, AFailedFlashPreparationWhoseRollBackIsRefusedIsTriedAgain) {
    ASSERT_NO_FATAL_FAILURE(
        Open(std::string(kExtPhyKeys) + kMdioFirmware +
                 "mdio_busy_stuck = true\naq_fault = \"retval\"\naq_fault_opcode = 0x0622\n"
                 "aq_fault_after = 1\naq_fault_count = 1",
             {}, QUILLO_DEV_ID_AQUANTIA_PHY));
    const HWA_STATUS first = HwaAcquirePhyFlashOwnership(handle_);
    EXPECT_NE(first, HWA_SUCCESS);
    EXPECT_EQ(DebugFlagsSent(), (std::vector<u8>{0x30, 0x00}));
    EXPECT_EQ(Model().link().phyDebug, 0x30) << "the firmware kept the PHY";
    EXPECT_EQ(Adapter()->PhyInterfaceOwnershipHeld, 1);
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);

    (void)Messages();
    const size_t frames = Model().mdioFrames().size();
    EXPECT_EQ(HwaAcquirePhyFlashOwnership(handle_), first);
    EXPECT_TRUE(Said("Can't prepare PHY flash."));
    EXPECT_GT(Model().mdioFrames().size(), frames) << "the preparation was tried again";
    // This time the roll-back gives the PHY back: the firmware manages the link again.
    EXPECT_EQ(Model().link().phyDebug, 0);
    EXPECT_EQ(Adapter()->PhyInterfaceOwnershipHeld, 0);
}

TEST_F(QuilloExtPhy, AquantiaFlashOwnershipPreparesAndReleasesThePhyFlash) {
    ASSERT_NO_FATAL_FAILURE(Open(std::string(kExtPhyKeys) + kMdioFirmware, {}, QUILLO_DEV_ID_AQUANTIA_PHY));
    const size_t before = Model().mdioFrames().size();
    ASSERT_EQ(HwaAcquirePhyFlashOwnership(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::ToolsQueue);
    EXPECT_EQ(Model().link().phyDebug, 0x30);
    EXPECT_EQ(FramedPhys(before), std::set<u32>{3}) << "the PHY flash of this port's PHY";
    EXPECT_EQ(HwaReleasePhyFlashOwnership(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
    EXPECT_EQ(Model().link().phyDebug, 0);
    EXPECT_FALSE(Said("Releasing PHY flash failed."));
}

// ---- the PHY reset ----

TEST_F(QuilloExtPhy, APhyResetWithoutPortsOnlyWaits) {
    ASSERT_NO_FATAL_FAILURE(
        Open("mdio_port = 1\nphy_ports = 0\nphy_addresses = [3, 7, 0, 0]\n", {}, QUILLO_DEV_ID_AQUANTIA_PHY));
    const size_t frames = Model().mdioFrames().size();
    const u64 start = NowMs();
    EXPECT_EQ(_HwaQuilloResetPhy(handle_), HWA_SUCCESS);
    EXPECT_GE(NowMs() - start, 500u);
    EXPECT_EQ(Model().mdioFrames().size(), frames);
    EXPECT_TRUE(CommandsOf(QUILLO_AQC_SET_PHY_REGISTER).empty());
    EXPECT_EQ(DebugFlagsSent(), (std::vector<u8>{0x30, 0x00}));
}

TEST_F(QuilloExtPhy, APhyResetTriesEveryMarkedPortAndSelectsTheCurrentPhyAgain) {
    ASSERT_NO_FATAL_FAILURE(Open(std::string(kExtPhyKeys) + kMdioFirmware, {}, QUILLO_DEV_ID_AQUANTIA_PHY));
    ASSERT_EQ(HwaSetPhyAddress(handle_, 7), HWA_SUCCESS);
    const size_t frames = Model().mdioFrames().size();
    (void)HwaResetPhy(handle_);
    EXPECT_EQ(FramedPhys(frames), (std::set<u32>{3, 7}));
    EXPECT_EQ(HwaGetPhyAddress(handle_), 7u);
    EXPECT_EQ(Model().link().phyDebug, 0);
}

// The firmware must take the link back for a reset to be done: here it refuses the second debug command.
TEST_F(QuilloExtPhy, APhyResetWhoseReleaseFailsSaysSo) {
    ASSERT_NO_FATAL_FAILURE(Open("mdio_port = 1\nphy_ports = 0\nphy_addresses = [3, 7, 0, 0]\n"
                                 "aq_fault = \"retval\"\naq_fault_opcode = 0x0622\naq_fault_after = 1",
                                 {}, QUILLO_DEV_ID_AQUANTIA_PHY));
    EXPECT_EQ(_HwaQuilloResetPhy(handle_), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(Model().link().phyDebug, 0x30);
    EXPECT_EQ(Adapter()->PhyInterfaceOwnershipHeld, 1) << "a later release retries";
}

} // namespace
} // namespace quillo_ext_phy_test
