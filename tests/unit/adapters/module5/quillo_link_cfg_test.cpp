// The 40-gigabit link reset, cached settings, link events and link capabilities, against the simulated
// controller's link firmware: what configuration a reset sends for the caller's settings, the pause
// registers it programs, the boards and modes that send nothing, and the speeds the PHY reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "module5/quillo_link_cfg.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo.h"
#include "quillo_open_fixture.h"

// Named, so that its constants do not meet those of the other sources of a unity batch.
namespace quillo_link_cfg_test {
namespace {

using hwasim::quillo::AqSet;
using hwasim::quillo::CommandRecord;

constexpr u16 kGetPhyCapabilities = 0x0600;
constexpr u16 kSetPhyConfig = 0x0601;
constexpr u16 kLinkInfo = 0x0607;
// Diagnostics open the adapter for exclusive use: the PF's own admin queue.
constexpr u32 kExclusive = HWA_INIT_FLAG_EXCLUSIVE;
// A fiber port (PHY type 25, 40GBASE-SR4) that runs every speed the firmware names.
constexpr const char* kFiberAllSpeeds = "phy_type = 0x19\nphy_types = 0x2000000\nlink_speeds = 0xFF";

HWA_LINK_SETTINGS Settings(u32 autoneg, u32 speeds, u32 flowControl = 0, u32 fec = 1) {
    HWA_LINK_SETTINGS s{};
    s.Size = HWA_LINK_SETTINGS_SIZE;
    s.AutoNegEnabled = autoneg;
    s.AutoNegAdvertisedSpeedDuplex = autoneg != 0 ? speeds : 0;
    s.ForcedSpeedDuplex = autoneg != 0 ? 0 : speeds;
    s.AutoNegAdvertisedFlowControl = flowControl;
    s.FecMode = fec;
    return s;
}

class QuilloLinkCfg : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloLinkCfg() : QuilloOpenAdapterTest(HWA_DEBUG_LINK | HWA_DEBUG_MEDIA) {}

    // The one configuration the last action sent.
    static CommandRecord SentConfig() {
        const std::vector<CommandRecord> sent = CommandsOf(kSetPhyConfig);
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? CommandRecord{} : sent.back();
    }
    u32 PortRegister(u32 reg) const { return Model().peek(reg + 4 * Interface()->head.hw.port); }
    // Capability commands that asked for the PHY's own view (byte 16 bit 1).
    static size_t PhyViewAsks() {
        const std::vector<CommandRecord> asks = CommandsOf(kGetPhyCapabilities);
        return (size_t)std::count_if(asks.begin(), asks.end(),
                                     [](const CommandRecord& c) { return (c.descriptor[16] & 0x2) != 0; });
    }
};

// The configuration a reset builds from the caller's settings: FEC requests, the speed byte (with the
// port's top speed by board), the ability byte, and the unsupported speed that is only reported.
TEST_F(QuilloLinkCfg, ResetSendsTheCallersSettingsAsAConfiguration) {
    struct Case {
        const char* name;
        u16 device;
        bool fortyGigabitPort; // the family block's 40-gigabit link flag
        HWA_LINK_SETTINGS settings;
        u8 speeds;
        u8 fec;
        const char* said;
    };
    const Case cases[] = {
        {"FEC 0xC asks for automatic FEC", QUILLO_DEV_ID_NVM_CONFIG_A, false, Settings(1, 0x200, 0, 0xC),
         0x10, 0x10, "Autoneg link reset"},
        {"FEC 0x2", QUILLO_DEV_ID_NVM_CONFIG_A, false, Settings(1, 0x200, 0, 0x2), 0x10, 0x10, nullptr},
        {"FEC 0x4", QUILLO_DEV_ID_NVM_CONFIG_A, false, Settings(1, 0x200, 0, 0x4), 0x10, 0x04, nullptr},
        {"FEC 0x8", QUILLO_DEV_ID_NVM_CONFIG_A, false, Settings(1, 0x200, 0, 0x8), 0x10, 0x08, nullptr},
        {"top speed on a 40-gigabit port", QUILLO_DEV_ID_NVM_CONFIG_A, true, Settings(1, 0x8000), 0x10, 0,
         "AutoNeg an unsupported speed"},
        {"top speed on another port", QUILLO_DEV_ID_NVM_CONFIG_A, false, Settings(1, 0x8000), 0x08, 0,
         nullptr},
        {"top speed on a Yonn board", QUILLO_DEV_ID_YONN_PHY_A, false, Settings(1, 0x8000), 0x40, 0, nullptr},
        {"every library speed", QUILLO_DEV_ID_NVM_CONFIG_A, false, Settings(0, 0x1FAC), 0xFF, 0,
         "Forced link reset"},
        {"bits without a firmware speed", QUILLO_DEV_ID_NVM_CONFIG_A, false, Settings(0, 0x6073), 0x04, 0,
         "Forcing an unsupported speed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(kFiberAllSpeeds, {}, c.device, kExclusive));
        Interface()->LinkFlag = c.fortyGigabitPort ? 1 : 0;
        HWA_LINK_SETTINGS settings = c.settings;
        ASSERT_EQ(HwaResetLink(handle_, &settings, nullptr), HWA_SUCCESS);
        const CommandRecord sent = SentConfig();
        EXPECT_EQ(sent.descriptor[20], c.speeds);
        EXPECT_EQ(sent.descriptor[30] & 0x1C, c.fec);
        EXPECT_EQ(sent.descriptor[30] & 0x03, 0) << "the record's FEC abilities go back unchanged";
        // Link enabled and restarted; this first-generation firmware (6.1) takes no autonegotiation bit and
        // no pause bits were asked for.
        EXPECT_EQ(sent.descriptor[21], 0x28);
        EXPECT_EQ(Get32(sent, 16), 0x2000000u) << "the PHY types of the record";
        if (c.said != nullptr) {
            EXPECT_TRUE(Said(c.said));
        }
        HWA_LINK_SETTINGS cached{};
        ASSERT_EQ(HwaGetLinkSettings(handle_, &cached), HWA_SUCCESS);
        EXPECT_EQ(cached.ForcedSpeedDuplex, c.settings.ForcedSpeedDuplex);
        EXPECT_EQ(cached.FecMode, c.settings.FecMode);
    }
}

// Before firmware 6.0 the autonegotiation bit follows the settings; from 6.0 on a PHY that does not
// negotiate must be given one speed.
TEST_F(QuilloLinkCfg, AutonegotiationBitByFirmware) {
    ASSERT_NO_FATAL_FAILURE(Open(std::string(kFiberAllSpeeds) + "\nfirmware_version = \"5.2\"", {},
                                 QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
    HWA_LINK_SETTINGS autoneg = Settings(1, 0x280);
    ASSERT_EQ(HwaResetLink(handle_, &autoneg, nullptr), HWA_SUCCESS);
    EXPECT_EQ(SentConfig().descriptor[21], 0x38);
    Model().clearCommands();
    HWA_LINK_SETTINGS forced = Settings(0, 0x200);
    ASSERT_EQ(HwaResetLink(handle_, &forced, nullptr), HWA_SUCCESS);
    EXPECT_EQ(SentConfig().descriptor[21], 0x28);

    // Firmware 6.1: the first reset leaves a configuration without autonegotiation. A PHY that negotiates
    // still takes two speeds after it, again and again; one that does not is refused before anything is
    // sent and takes one speed.
    HWA_LINK_SETTINGS two = Settings(0, 0x280);
    ASSERT_NO_FATAL_FAILURE(Open(kFiberAllSpeeds, {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
    ASSERT_EQ(HwaResetLink(handle_, &forced, nullptr), HWA_SUCCESS);
    EXPECT_EQ(SentConfig().descriptor[21] & 0x10, 0);
    HWA_LINK_SETTINGS twoNegotiated = Settings(1, 0x280);
    EXPECT_EQ(HwaResetLink(handle_, &twoNegotiated, nullptr), HWA_SUCCESS);
    Model().clearCommands();
    EXPECT_EQ(HwaResetLink(handle_, &two, nullptr), HWA_SUCCESS);
    EXPECT_EQ(SentConfig().descriptor[20], 0x18);

    ASSERT_NO_FATAL_FAILURE(Open(std::string(kFiberAllSpeeds) + "\nphy_autoneg = false", {},
                                 QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
    Model().clearCommands();
    EXPECT_EQ(HwaResetLink(handle_, &two, nullptr), HWA_ADAPTER_RESET_FAILED);
    EXPECT_TRUE(CommandsOf(kSetPhyConfig).empty());
    EXPECT_TRUE(Said("ERROR: "));
    ASSERT_EQ(HwaResetLink(handle_, &forced, nullptr), HWA_SUCCESS);
    EXPECT_EQ(SentConfig().descriptor[20], 0x10);
}

// Flow control: the pause registers of the port and the configuration's pause bits.
TEST_F(QuilloLinkCfg, FlowControlProgramsThePauseRegisters) {
    struct Case {
        u32 mode;
        u32 txPause; // 0x1E4640 afterwards
        u32 rxPause; // 0x1E2400
        u32 refresh; // 0x1C0980
        u8 abilities;
    };
    // Registers start with every bit of interest set, so that what a mode clears shows.
    const Case cases[] = {
        {0, 0xE7, 0, 0, 0x00},       {1, 0xFF, 0xFB, 0xFF, 0x02}, {2, 0xEF, 0xFF, 0xFF, 0x01},
        {3, 0xEF, 0xFB, 0xFF, 0x03}, {7, 0xFF, 0xFF, 0xFF, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_NO_FATAL_FAILURE(Open(kFiberAllSpeeds, {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
        const u32 offset = 4 * Interface()->head.hw.port;
        for (u32 reg : {QUILLO_PRTDCB_TX_PAUSE, QUILLO_PRTDCB_RX_PAUSE, QUILLO_PRTDCB_FC_REFRESH}) {
            Model().registers().poke(reg + offset, 0xFF);
        }
        HWA_LINK_SETTINGS settings = Settings(0, 0x200, c.mode);
        ASSERT_EQ(HwaResetLink(handle_, &settings, nullptr), HWA_SUCCESS);
        EXPECT_EQ(PortRegister(QUILLO_PRTDCB_TX_PAUSE), c.txPause);
        EXPECT_EQ(PortRegister(QUILLO_PRTDCB_RX_PAUSE), c.rxPause);
        EXPECT_EQ(PortRegister(QUILLO_PRTDCB_FC_REFRESH), c.refresh);
        EXPECT_EQ(SentConfig().descriptor[21] & 0x03, c.abilities);
    }
}

// Direct attach (the model's default PHY type 0x16): 1000 Mb/s is neither asked for nor reported.
TEST_F(QuilloLinkCfg, DirectAttachLeavesOutGigabit) {
    ASSERT_NO_FATAL_FAILURE(Open("link_speeds = 0x1C", {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
    ASSERT_EQ(HwaGetMediaType(handle_), HWA_MEDIA_DIRECT_ATTACH);
    u32 capabilities = 0;
    ASSERT_EQ(HwaGetLinkCapabilities(handle_, &capabilities), HWA_SUCCESS);
    EXPECT_EQ(capabilities, 0x280u);
    HWA_LINK_SETTINGS settings = Settings(0, 0x2A0);
    ASSERT_EQ(HwaResetLink(handle_, &settings, nullptr), HWA_SUCCESS);
    EXPECT_EQ(SentConfig().descriptor[20], 0x18);
}

// Without new settings the cached ones are applied, and the caller's link state is filled on every path.
TEST_F(QuilloLinkCfg, CachedSettingsAndTheCallersLinkState) {
    ASSERT_NO_FATAL_FAILURE(Open(kFiberAllSpeeds, {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
    HWA_LINK_SETTINGS first = Settings(0, 0x80, 0, 0x4);
    ASSERT_EQ(HwaResetLink(handle_, &first, nullptr), HWA_SUCCESS);
    Model().clearCommands();
    HWA_LINK_STATE state{};
    ASSERT_EQ(HwaResetLink(handle_, nullptr, &state), HWA_SUCCESS);
    const CommandRecord sent = SentConfig();
    EXPECT_EQ(sent.descriptor[20], 0x08);
    EXPECT_EQ(sent.descriptor[30] & 0x1C, 0x04);
    EXPECT_EQ(state.Size, sizeof(HWA_LINK_STATE));

    EXPECT_EQ(HwaGetLinkSettings(handle_, nullptr), HWA_PARAMETER_INVALID);
}

// Partitioned ports and Flex10 mode: nothing is configured, the loopback and the caller's state still are.
TEST_F(QuilloLinkCfg, PartitionedAndFlex10PortsSendNoConfiguration) {
    struct Case {
        const char* name;
        const char* caps;
        HWA_STATUS status;
        const char* said;
    };
    const Case cases[] = {
        {"NPAR", "device_caps = [[3, 1, 0, 0]]", HWA_SUCCESS, nullptr},
        {"Flex10", "device_caps = [[241, 1, 0, 0]]", HWA_NOT_SUPPORTED_IN_CURRENT_MODE,
         "Speed & duplex settings are not available in current mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(
            Open(std::string(kFiberAllSpeeds) + "\n" + c.caps, {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
        HWA_LINK_SETTINGS settings = Settings(0, 0x200);
        HWA_LINK_STATE state{};
        EXPECT_EQ(HwaResetLink(handle_, &settings, &state), c.status);
        EXPECT_TRUE(CommandsOf(kSetPhyConfig).empty());
        EXPECT_EQ(state.Size, sizeof(HWA_LINK_STATE));
        EXPECT_EQ(state.LinkEstablished, 1u);
        if (c.said != nullptr) {
            EXPECT_TRUE(Said(c.said));
        }
    }
}

// A partition's link is the firmware's, but the loopback through the switch is its own VSI's: a reset
// switches that loopback on and off (the only loop its frames can take) and still sends no configuration,
// and leaves a loopback of the shared link alone.
TEST_F(QuilloLinkCfg, PartitionSwitchesItsSwitchLoopbackOnlyThroughTheReset) {
    constexpr u16 kSetLoopback = 0x0618;
    ASSERT_NO_FATAL_FAILURE(Open(std::string(kFiberAllSpeeds) + "\ndevice_caps = [[3, 1, 0, 0]]", {},
                                 QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive | HWA_INIT_FLAG_TXRX));
    HWA_LINK_SETTINGS settings = Settings(0, 0x200);
    HWA_LINK_STATE state{};
    const u32 modes[] = {HWA_LOOPBACK_SWITCH, HWA_LOOPBACK_MAC, HWA_LOOPBACK_NONE};
    const u32 expected[] = {HWA_LOOPBACK_SWITCH, HWA_LOOPBACK_SWITCH, HWA_LOOPBACK_NONE};
    for (size_t i = 0; i < sizeof(modes) / sizeof(modes[0]); i++) {
        SCOPED_TRACE(modes[i]);
        settings.LoopbackMode = modes[i];
        EXPECT_EQ(HwaResetLink(handle_, &settings, &state), HWA_SUCCESS);
        EXPECT_EQ(state.LoopbackMode, expected[i]);
    }
    EXPECT_TRUE(CommandsOf(kSetPhyConfig).empty());
    EXPECT_TRUE(CommandsOf(kSetLoopback).empty());
}

// What a firmware that does not answer makes of a reset.
TEST_F(QuilloLinkCfg, ResetFailures) {
    struct Case {
        const char* name;
        const char* keys;
        HWA_STATUS status;
        const char* said;
    };
    const Case cases[] = {
        {"capabilities refused", "phy_caps_refused = true", HWA_ADMIN_QUEUE_COMMAND_FAILED,
         "ERROR: Failed to get link capabilities"},
        {"configuration refused", "aq_fault = \"retval\"\naq_fault_opcode = 0x0601", HWA_ADAPTER_RESET_FAILED,
         "ERROR: AQ set link settings failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys, {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
        HWA_LINK_SETTINGS settings = Settings(0, 0x200);
        EXPECT_EQ(HwaResetLink(handle_, &settings, nullptr), c.status);
        EXPECT_TRUE(Said(c.said));
    }
}

// Every event waiting is taken; only a link event makes a change.
TEST_F(QuilloLinkCfg, LinkStatusChangeDrainsTheQueue) {
    struct Case {
        std::vector<u16> events;
        bool changed;
    };
    const Case cases[] = {
        {{0x0703, kLinkInfo, 0x0703}, true},
        {{0x0703, 0x0703}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Open("", {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
        (void)HwaHasLinkStatusChanged(handle_);
        for (u16 opcode : c.events) {
            Model().postEvent(AqSet::Pf, opcode, {});
        }
        EXPECT_EQ(HwaHasLinkStatusChanged(handle_) != FALSE, c.changed) << c.events.size();
        EXPECT_FALSE(HwaHasLinkStatusChanged(handle_)) << "nothing is left";
    }
}

// The speeds the PHY reports, by board; a PHY that cannot answer yet is asked five times in all.
TEST_F(QuilloLinkCfg, LinkCapabilities) {
    struct Case {
        const char* name;
        const char* keys;
        u16 device;
        HWA_STATUS status;
        u32 capabilities;
        size_t asks;
    };
    const Case cases[] = {
        {"every speed", kFiberAllSpeeds, QUILLO_DEV_ID_NVM_CONFIG_A, HWA_SUCCESS, 0x1FA8, 1},
        {"25-gigabit cable", "phy_type = 0x23\nlink_speeds = 0x48", QUILLO_DEV_ID_NVM_CONFIG_A, HWA_SUCCESS,
         0x1000, 1},
        {"emulation platform", "", QUILLO_DEV_ID_G1_EMU_PF, HWA_SUCCESS, 0x28, 0},
        {"PHY never ready", "phy_caps_refused = true", QUILLO_DEV_ID_NVM_CONFIG_A,
         HWA_ADMIN_QUEUE_COMMAND_FAILED, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys, {}, c.device, kExclusive));
        u32 capabilities = 0;
        const u64 start = hwahost::sim::CurrentMachine().clock().nowNs();
        EXPECT_EQ(HwaGetLinkCapabilities(handle_, &capabilities), c.status);
        EXPECT_EQ(capabilities, c.capabilities);
        EXPECT_EQ(PhyViewAsks(), c.asks);
        if (c.asks == 5) {
            EXPECT_GE(hwahost::sim::CurrentMachine().clock().nowNs() - start, 1510000000u)
                << "10 ms, then 100, 200, 400 and 800 ms between the asks";
        }
    }
}

// On the emulation platform a reset only applies the loopback, and nothing is asked of the firmware.
TEST_F(QuilloLinkCfg, EmulationPlatformResetAppliesTheLoopbackOnly) {
    ASSERT_NO_FATAL_FAILURE(Open("", {}, QUILLO_DEV_ID_G1_EMU_PF, kExclusive));
    HWA_LINK_SETTINGS settings = Settings(1, 0x200);
    EXPECT_EQ(HwaResetLink(handle_, &settings, nullptr), HWA_SUCCESS);
    settings.LoopbackMode = HWA_LOOPBACK_PHY;
    EXPECT_EQ(HwaResetLink(handle_, &settings, nullptr), HWA_ADAPTER_RESET_FAILED);
    EXPECT_TRUE(Said("ERROR: Cannot set Loopback = 0x2"));
    EXPECT_TRUE(Model().commands().empty());
}

// A MAC loopback asked for in a reset is switched by the firmware (6.1), read back in the link state, and
// switched off again when a transmit/receive adapter without the link-reset flag goes.
TEST_F(QuilloLinkCfg, MacLoopbackThroughTheResetAndOffAtRelease) {
    constexpr u16 kSetLoopback = 0x0618;
    ASSERT_NO_FATAL_FAILURE(
        Open(kFiberAllSpeeds, {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive | HWA_INIT_FLAG_TXRX));
    // A loopback this board cannot run: the configuration is sent, the reset reports the loopback.
    HWA_LINK_SETTINGS settings = Settings(0, 0x200);
    settings.LoopbackMode = HWA_LOOPBACK_EXTERNAL;
    HWA_LINK_STATE state{};
    EXPECT_EQ(HwaResetLink(handle_, &settings, &state), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Said("ERROR: Failed to set Loopback mode = 0x4"));
    EXPECT_EQ(CommandsOf(kSetPhyConfig).size(), 1u);
    EXPECT_EQ(state.LoopbackMode, HWA_LOOPBACK_NONE);

    Model().clearCommands();
    settings.LoopbackMode = HWA_LOOPBACK_MAC;
    ASSERT_EQ(HwaResetLink(handle_, &settings, &state), HWA_SUCCESS);
    std::vector<CommandRecord> loopbacks = CommandsOf(kSetLoopback);
    ASSERT_EQ(loopbacks.size(), 1u) << "set once, then found in place";
    EXPECT_EQ(loopbacks[0].descriptor[16], 1);
    EXPECT_EQ(state.LoopbackMode, HWA_LOOPBACK_MAC);

    Model().clearCommands();
    ASSERT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    handle_ = nullptr;
    loopbacks = CommandsOf(kSetLoopback);
    ASSERT_EQ(loopbacks.size(), 1u);
    EXPECT_EQ(loopbacks[0].descriptor[16], 0);
}

// The default link settings of a transmit/receive open: everything the PHY can do, autonegotiated; a PHY
// that does not answer leaves them filled and says so.
TEST_F(QuilloLinkCfg, DefaultLinkSettings) {
    struct Case {
        const char* name;
        const char* keys;
        HWA_STATUS status;
        u32 speeds;
    };
    const Case cases[] = {
        {"PHY answers", kFiberAllSpeeds, HWA_SUCCESS, 0x1FA8},
        {"PHY refuses", "phy_caps_refused = true", HWA_ADMIN_QUEUE_COMMAND_FAILED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys, {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
        HWA_LINK_SETTINGS settings{};
        EXPECT_EQ(_HwaQuilloSetDefaultLinkSettings(handle_, &settings), c.status);
        EXPECT_EQ(settings.Size, HWA_LINK_SETTINGS_SIZE);
        EXPECT_EQ(settings.AutoNegEnabled, 1u);
        EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, c.speeds);
        EXPECT_EQ(settings.ForcedSpeedDuplex, c.speeds);
        EXPECT_EQ(Said("ERROR: Cannot get PHY abilities - AQ cmd failed 0x5"), c.status != HWA_SUCCESS);
    }
}

} // namespace
} // namespace quillo_link_cfg_test
