// The 40-gigabit loopback selection on the loopback firmware version, and the mechanisms it switches: the
// switch loopback through a VEB, the MAC loopback by registers, the Birrel-A PHY's loopbacks and the MAC's
// line loopback, against the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "module5/quillo_loopback.h"
#include "module5/quillo_loopback_mech.h"
#include "module5/shared/quillo_aq_switch.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "quillo_board.h"
#include "quillo_log_fixture.h"

namespace quillo_loopback_mech_test {

using quillotest::QuilloLoggedAdapterTest;

constexpr u16 kSetLoopback = 0x0618;
constexpr u16 kAddVeb = 0x0230;
constexpr u16 kUpdateVsi = 0x0211;
constexpr u32 kSwitchFlags = HWA_INIT_FLAGS_UPDATE_TOOL | HWA_INIT_FLAG_EXCLUSIVE | HWA_INIT_FLAG_TXRX;
constexpr u32 kEmpOffset = 0x100000;

// The model's default flash with an EMP image whose firmware version is `version` (major << 16 | minor),
// stored at byte 0x3C8 of the image with its halves swapped.
std::vector<u8> FlashWithFirmware(u32 version) {
    // The EMP image fills the firmware modules' area (FPA 29).
    const u16 emp = (u16)(0x8000 | (kEmpOffset >> 12));
    std::vector<u8> flash = kestrup_test::QuilloFlashWith({{0x0B, emp}, {0x40, emp}, {0x41, 0x122}});
    const u32 stored = version << 16 | version >> 16;
    for (u32 i = 0; i < 4; i++) {
        flash[kEmpOffset + 0x3C8 + i] = (u8)(stored >> (8 * i));
    }
    return flash;
}

const char* BoardKeys(u16 device) {
    for (const kestrup_test::QuilloBoardRow& row : kestrup_test::kQuilloPhyBoards) {
        if (row.deviceId == device) {
            return row.keys;
        }
    }
    return "";
}

class QuilloLoopbackMech : public QuilloLoggedAdapterTest {
  protected:
    QuilloLoopbackMech() : QuilloLoggedAdapterTest(HWA_DEBUG_LINK | HWA_DEBUG_FLASH) {}
    u32 Reg(u32 offset) const { return Model().registers().peek(offset); }
    void Poke(u32 offset, u32 value) const { Model().registers().poke(offset, value); }
    u32 Port() const { return Interface()->head.hw.port; }
    static std::vector<u8> LoopbackModesSent() {
        std::vector<u8> out;
        for (const auto& c : CommandsOf(kSetLoopback)) {
            out.push_back(c.descriptor[16]);
        }
        return out;
    }
    static u64 NowMs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000000; }
};

TEST_F(QuilloLoopbackMech, FlashFirmwareVersionChoosesTheMacLoopbackPath) {
    // The running firmware is 5.0, the flash's 6.1 (stored 0x00010006): the firmware's command.
    ASSERT_NO_FATAL_FAILURE(Open("firmware_version = \"5.0\"", FlashWithFirmware(0x00060001),
                                 QUILLO_DEV_ID_NVM_CONFIG_A, kSwitchFlags));

    EXPECT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_MAC));
    EXPECT_TRUE(Said("FW version from flash: 0x60001."));
    EXPECT_EQ(LoopbackModesSent(), std::vector<u8>{1});
    // The same mode again: read back, nothing sent.
    Model().clearCommands();
    EXPECT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_MAC));
    EXPECT_TRUE(LoopbackModesSent().empty());

    // The other way round: the MAC registers (and no VEB for the first generation's MAC loopback).
    ASSERT_NO_FATAL_FAILURE(Open("firmware_version = \"6.1\"", FlashWithFirmware(0x00050000),
                                 QUILLO_DEV_ID_NVM_CONFIG_A, kSwitchFlags));
    EXPECT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_MAC));
    EXPECT_TRUE(Said("AQ command for enabling MAC loopback is not implemented, reverting to old method"));
    EXPECT_TRUE(LoopbackModesSent().empty());
    EXPECT_TRUE(CommandsOf(kAddVeb).empty());
    // The 40-gigabit MAC's bit on a port with the 40-gigabit link, the MAC configuration's otherwise.
    const bool mac40 = Interface()->LinkFlag == 1;
    const u32 macRegister = (mac40 ? QUILLO_PRTMAC_40G_CONTROL : QUILLO_PRTMAC_CONFIG) + 4 * Port();
    const u32 macBit = mac40 ? QUILLO_MAC_40G_LOOPBACK : QUILLO_MAC_CONFIG_LOOPBACK;
    EXPECT_NE(Reg(macRegister) & macBit, 0u);
    u32 mode = 0;
    EXPECT_EQ(_HwaQuilloGetLoopbackMode(handle_, &mode), HWA_SUCCESS);
    EXPECT_EQ(mode, HWA_LOOPBACK_MAC);
    EXPECT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_NONE));
    EXPECT_EQ(Reg(macRegister) & macBit, 0u);
}

TEST_F(QuilloLoopbackMech, SwitchingPassesThroughNone) {
    ASSERT_NO_FATAL_FAILURE(
        Open(BoardKeys(QUILLO_DEV_ID_COPPER_PHY), {}, QUILLO_DEV_ID_COPPER_PHY, kSwitchFlags));
    EXPECT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_MAC));
    EXPECT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_EXTERNAL));
    EXPECT_EQ(LoopbackModesSent(), (std::vector<u8>{1, 0, 8})) << "MAC on, off, external on";
}

// Opened for diagnostics the port reaches the firmware through the Tools queue, which a flash read on the
// way (the loopback firmware version) lets go of. The loopback change and the link reset around it keep the
// queue, so that the link commands after the read are answered.
TEST_F(QuilloLoopbackMech, LoopbackAndLinkResetKeepTheToolsQueueAcrossTheirFlashReads) {
    constexpr u32 kDiagnosticsFlags = HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM;
    ASSERT_NO_FATAL_FAILURE(Open("link_speeds = 0x10", {}, QUILLO_DEV_ID_NVM_CONFIG_A, kDiagnosticsFlags));
    HWA_LINK_SETTINGS settings{};
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    ASSERT_EQ(HwaGetLinkSettings(handle_, &settings), HWA_SUCCESS);
    for (u32 mode : {HWA_LOOPBACK_MAC, HWA_LOOPBACK_NONE, HWA_LOOPBACK_MAC}) {
        SCOPED_TRACE(mode);
        settings.LoopbackMode = mode;
        HWA_LINK_STATE state{};
        state.Size = sizeof(state);
        EXPECT_EQ(HwaResetLink(handle_, &settings, &state), HWA_SUCCESS);
        EXPECT_EQ(state.LoopbackMode, mode);
    }
    EXPECT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_NONE));
    u32 mode = HWA_LOOPBACK_MAC;
    EXPECT_EQ(_HwaQuilloGetLoopbackMode(handle_, &mode), HWA_SUCCESS);
    EXPECT_EQ(mode, HWA_LOOPBACK_NONE);
}

TEST_F(QuilloLoopbackMech, ModesThisBoardCannotRun) {
    const u16 devices[] = {QUILLO_DEV_ID_NVM_CONFIG_A, QUILLO_DEV_ID_COPPER_PHY, QUILLO_DEV_ID_BIRREL_PHY_A,
                           QUILLO_DEV_ID_YONN_PHY_A, QUILLO_DEV_ID_G2_QSFP};
    for (u16 device : devices) {
        SCOPED_TRACE(device);
        ASSERT_NO_FATAL_FAILURE(Open(BoardKeys(device), {}, device, kSwitchFlags));
        for (u32 mode : {3u, 5u, 8u}) {
            EXPECT_FALSE(_HwaQuilloSetLoopbackMode(handle_, mode)) << mode;
        }
        if (device != QUILLO_DEV_ID_YONN_PHY_A) {
            EXPECT_FALSE(_HwaQuilloSetLoopbackMode(handle_, 7));
        }
        EXPECT_TRUE(LoopbackModesSent().empty());
        EXPECT_TRUE(Said("ERROR: Loopback mode 0x3 is not supported on this device"));
    }
}

// A mode the port cannot run is refused with the loopback that runs left on: the request does not take it
// down first.
TEST_F(QuilloLoopbackMech, ARefusedModeLeavesTheRunningLoopback) {
    ASSERT_NO_FATAL_FAILURE(Open("", {}, QUILLO_DEV_ID_NVM_CONFIG_A, kSwitchFlags));
    ASSERT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_SWITCH));
    for (u32 mode : {3u, 5u, 8u, HWA_LOOPBACK_PHY, HWA_LOOPBACK_EXTERNAL, HWA_LOOPBACK_PCS}) {
        SCOPED_TRACE(mode);
        EXPECT_FALSE(_HwaQuilloSetLoopbackMode(handle_, mode));
        u32 running = HWA_LOOPBACK_NONE;
        EXPECT_EQ(_HwaQuilloGetLoopbackMode(handle_, &running), HWA_SUCCESS);
        EXPECT_EQ(running, HWA_LOOPBACK_SWITCH);
    }
    EXPECT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_NONE));
}

TEST_F(QuilloLoopbackMech, SwitchLoopbackCreatesAndForgetsTheVeb) {
    ASSERT_NO_FATAL_FAILURE(Open("", {}, QUILLO_DEV_ID_NVM_CONFIG_A, kSwitchFlags));
    HWA_QUILLO_ACCESS_STATE& access = Interface()->head.access;
    EXPECT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_SWITCH));
    EXPECT_EQ(CommandsOf(kAddVeb).size(), 1u);
    EXPECT_NE(access.VebSeid, 0);
    EXPECT_EQ(Interface()->SwitchLoopback, 1);
    const u8 flagsHigh = access.MainVsiContext.info[QUILLO_VSI_PROP_SWITCH_FLAGS_BYTE + 1];
    EXPECT_EQ(flagsHigh & 0x60, 0x60) << "switch flags 0x2000 and 0x4000";
    u32 mode = 0;
    EXPECT_EQ(_HwaQuilloGetLoopbackMode(handle_, &mode), HWA_SUCCESS);
    EXPECT_EQ(mode, HWA_LOOPBACK_SWITCH);
    // A MAC loopback bit set as well wins.
    const u32 macBit = Interface()->LinkFlag == 1 ? QUILLO_PRTMAC_40G_CONTROL : QUILLO_PRTMAC_CONFIG;
    const u32 macValue = Interface()->LinkFlag == 1 ? QUILLO_MAC_40G_LOOPBACK : QUILLO_MAC_CONFIG_LOOPBACK;
    Poke(macBit + 4 * Port(), macValue);
    EXPECT_EQ(_HwaQuilloGetLoopbackMode(handle_, &mode), HWA_SUCCESS);
    EXPECT_EQ(mode, HWA_LOOPBACK_MAC);
    Poke(macBit + 4 * Port(), 0);

    // The firmware lost the VEB: warned, forgotten, and the VSI still updated.
    const u16 veb = access.VebSeid;
    std::erase_if(Model().switchElements(),
                  [veb](const hwasim::quillo::SwitchElement& e) { return e.seid == veb; });
    Model().clearCommands();
    EXPECT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_NONE));
    EXPECT_TRUE(Said("WARNING: Cannot find specified VEB with SEID"));
    EXPECT_EQ(access.VebSeid, 0);
    EXPECT_EQ(Interface()->SwitchLoopback, 0);
    EXPECT_EQ(CommandsOf(kUpdateVsi).size(), 1u);
    EXPECT_EQ(access.MainVsiContext.info[QUILLO_VSI_PROP_SWITCH_FLAGS_BYTE + 1] & 0x20, 0);
}

// A switch loopback whose VSI update the firmware refuses is not on: the VEB made for it goes again, so
// that a later try does not leave one more VEB behind on the switch.
TEST_F(QuilloLoopbackMech, RefusedSwitchLoopbackLeavesNoVeb) {
    ASSERT_NO_FATAL_FAILURE(Open("", {}, QUILLO_DEV_ID_NVM_CONFIG_A, kSwitchFlags));
    const auto vebs = [] {
        return std::count_if(Model().switchElements().begin(), Model().switchElements().end(),
                             [](const hwasim::quillo::SwitchElement& e) {
                                 return e.type == hwasim::quillo::sw::kElementVeb;
                             });
    };
    const auto before = vebs();
    Model().knobs().aqFault = hwasim::quillo::AqFault::Retval;
    Model().knobs().aqFaultOpcode = kUpdateVsi;
    Model().knobs().aqFaultRetval = 0x0001;
    for (int attempt = 0; attempt < 2; attempt++) {
        EXPECT_EQ(_HwaQuilloSetLoopbackOnSwitch(handle_, HWA_LOOPBACK_SWITCH, TRUE), HWA_CONFIGURATION_FAILED);
        EXPECT_TRUE(Said("ERROR: failed to update VSI parameters"));
        EXPECT_EQ(vebs(), before);
        EXPECT_EQ(Interface()->head.access.VebSeid, 0);
    }
    EXPECT_FALSE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_SWITCH));
    EXPECT_EQ(Interface()->SwitchLoopback, 0);
    EXPECT_EQ(vebs(), before);
}

TEST_F(QuilloLoopbackMech, MacLoopbackRegistersByPort) {
    struct Case {
        u32 port;
        u32 linkFlag;
        u32 onWord; // the control word while on, from 0x20000300 | 0x00800003
    };
    // The control word keeps its bit 29 and bits 10:8 for the disable; while on, 30 is set, 23 and 29 clear.
    const Case cases[] = {
        {0, 0, 0x40000403},
        {2, 0, 0x40000403},
        {3, 1, 0x40000503},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        ASSERT_NO_FATAL_FAILURE(Open("port = " + std::to_string(c.port)));
        Interface()->LinkFlag = (u8)c.linkFlag;
        const u32 control = QUILLO_PRTMAC_YONN_LOOPBACK_SETUP + 4 * c.port;
        Poke(control, 0x20000300 | 0x00800003);
        Poke(QUILLO_MAC_LOOPBACK_PAIR, 0x1);
        EXPECT_TRUE(_HwaQuilloSetLoopbackModeMac(handle_, TRUE));
        EXPECT_EQ(Reg(control), c.onWord);
        if (c.linkFlag == 1) {
            EXPECT_EQ(Reg(QUILLO_PRTMAC_40G_CONTROL + 4 * c.port) & QUILLO_MAC_40G_LOOPBACK, 1u);
        } else {
            EXPECT_NE(Reg(QUILLO_PRTMAC_CONFIG + 4 * c.port) & QUILLO_MAC_CONFIG_LOOPBACK, 0u);
        }
        const u32 pairBits = c.port == 2 ? 0x6u : c.port == 3 ? 0x30u : 0u;
        if (c.port >= 2) {
            EXPECT_EQ(Reg(QUILLO_MAC_LOOPBACK_PAIR_SETUP), 0xF0009038u);
            EXPECT_EQ(Reg(QUILLO_MAC_LOOPBACK_PAIR), 0x1u | pairBits);
            Poke(QUILLO_MAC_LOOPBACK_PAIR_SETUP, 0);
        } else {
            EXPECT_EQ(Reg(QUILLO_MAC_LOOPBACK_PORT0), 7u);
        }

        EXPECT_TRUE(_HwaQuilloSetLoopbackModeMac(handle_, FALSE));
        EXPECT_EQ(Reg(control), 0x20000300u | (c.onWord & 0xFFu)) << "bits 29 and 10:8 back, 30 clear";
        EXPECT_EQ(Reg(QUILLO_PRTMAC_CONFIG + 4 * c.port) & QUILLO_MAC_CONFIG_LOOPBACK, 0u);
        EXPECT_EQ(Reg(QUILLO_PRTMAC_40G_CONTROL + 4 * c.port) & QUILLO_MAC_40G_LOOPBACK, 0u);
        if (c.port >= 2) {
            EXPECT_EQ(Reg(QUILLO_MAC_LOOPBACK_PAIR_SETUP), 0xF0009038u) << "written when disabling too";
            EXPECT_EQ(Reg(QUILLO_MAC_LOOPBACK_PAIR), 0x1u);
        } else {
            EXPECT_EQ(Reg(QUILLO_MAC_LOOPBACK_PORT0), 1u);
        }
    }
}

// A second enable of the MAC loopback by registers finds the looped word: the disable still restores the
// port's own bits.
TEST_F(QuilloLoopbackMech, MacLoopbackEnabledTwiceRestoresThePortsWord) {
    ASSERT_NO_FATAL_FAILURE(Open("port = 0"));
    Interface()->LinkFlag = 0;
    const u32 control = QUILLO_PRTMAC_YONN_LOOPBACK_SETUP;
    Poke(control, 0x20000300 | 0x00800003);
    EXPECT_TRUE(_HwaQuilloSetLoopbackModeMac(handle_, TRUE));
    EXPECT_TRUE(_HwaQuilloSetLoopbackModeMac(handle_, TRUE));
    EXPECT_EQ(Reg(control), 0x40000403u);
    EXPECT_TRUE(_HwaQuilloSetLoopbackModeMac(handle_, FALSE));
    EXPECT_EQ(Reg(control), 0x20000303u);
}

TEST_F(QuilloLoopbackMech, BirrelExternalLoopback) {
    ASSERT_NO_FATAL_FAILURE(Open(BoardKeys(QUILLO_DEV_ID_BIRREL_PHY_A), {}, QUILLO_DEV_ID_BIRREL_PHY_A));
    EXPECT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_EXTERNAL));
    EXPECT_EQ(Reg(QUILLO_PRTMAC_YONN_LOOPBACK_SETUP + 4 * Port()), 0x80000404u);
    EXPECT_TRUE(Said("_HwaQuilloIsExternalLoopbackBrrlEnabled: INFO external loopback set"));
    u32 mode = 0;
    EXPECT_EQ(_HwaQuilloGetLoopbackMode(handle_, &mode), HWA_SUCCESS);
    EXPECT_EQ(mode, HWA_LOOPBACK_EXTERNAL);
    EXPECT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_NONE));
    EXPECT_EQ(_HwaQuilloGetLoopbackMode(handle_, &mode), HWA_SUCCESS);
    EXPECT_EQ(mode, HWA_LOOPBACK_NONE);
    EXPECT_EQ(Model().link().phyDebug, 0) << "debug mode left";

    // Never linked: ten checks a second apart, then the disable runs.
    ASSERT_NO_FATAL_FAILURE(
        Open(std::string(BoardKeys(QUILLO_DEV_ID_BIRREL_PHY_A)) + "\nbirrel_external_link = false", {},
             QUILLO_DEV_ID_BIRREL_PHY_A));
    const u64 start = NowMs();
    EXPECT_FALSE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_EXTERNAL));
    EXPECT_GE(NowMs() - start, 10000u);
    EXPECT_LT(NowMs() - start, 12000u);
    EXPECT_EQ(Count("_HwaQuilloIsExternalLoopbackBrrlEnabled: 3rd condition does not met"), 10u);
    EXPECT_EQ(_HwaQuilloGetLoopbackMode(handle_, &mode), HWA_SUCCESS);
    EXPECT_EQ(mode, HWA_LOOPBACK_NONE) << "the enable bit was cleared again";
    EXPECT_EQ(Model().link().phyDebug, 0);
}

TEST_F(QuilloLoopbackMech, BirrelPhyLoopback) {
    ASSERT_NO_FATAL_FAILURE(Open(BoardKeys(QUILLO_DEV_ID_BIRREL_PHY_A), {}, QUILLO_DEV_ID_BIRREL_PHY_A));
    EXPECT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_PHY));
    EXPECT_TRUE(Said("_HwaQuilloIsPhyLoopbackBrrlEnabled: INFO PHY loopback set"));
    u32 mode = 0;
    EXPECT_EQ(_HwaQuilloGetLoopbackMode(handle_, &mode), HWA_SUCCESS);
    EXPECT_EQ(mode, HWA_LOOPBACK_PHY);
    EXPECT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_NONE));

    // The PHY reports another state: the second condition fails, five checks, then the disable.
    ASSERT_NO_FATAL_FAILURE(
        Open(std::string(BoardKeys(QUILLO_DEV_ID_BIRREL_PHY_A)) + "\nbirrel_loopback_state = 0x3311", {},
             QUILLO_DEV_ID_BIRREL_PHY_A));
    EXPECT_FALSE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_PHY));
    EXPECT_EQ(Count("_HwaQuilloIsPhyLoopbackBrrlEnabled: 2nd condition does not met"), 5u);
    EXPECT_FALSE(_HwaQuilloIsPhyLoopbackBrrlEnabled(handle_));
    EXPECT_TRUE(Said("_HwaQuilloIsPhyLoopbackBrrlEnabled: 1st condition does not met")) << "4.0xC444 cleared";
}

TEST_F(QuilloLoopbackMech, LineLoopbackBits) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Poke(QUILLO_MAC_LINE_LOOPBACK_A, 0x10);
    Poke(QUILLO_MAC_LINE_LOOPBACK_B, 0x10);
    EXPECT_EQ(HwaYonnSetLineLoopback(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(Reg(QUILLO_MAC_LINE_LOOPBACK_A), 0x12u);
    EXPECT_EQ(Reg(QUILLO_MAC_LINE_LOOPBACK_B), 0x11u);
    EXPECT_EQ(HwaYonnSetLineLoopback(handle_, FALSE), HWA_SUCCESS);
    EXPECT_EQ(Reg(QUILLO_MAC_LINE_LOOPBACK_A), 0x10u);
    EXPECT_EQ(Reg(QUILLO_MAC_LINE_LOOPBACK_B), 0x10u);
}

} // namespace quillo_loopback_mech_test
