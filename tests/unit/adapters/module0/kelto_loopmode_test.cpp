// Loopback selection on a g124-class port: which modes are refused, what a test device gets instead of PHY
// loopback, what taking loopback off puts back, and frames coming back through the DMA engine in MAC, PHY
// and external (plug) loopback.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_fixture.h"
#include "module0/kelto_adapter.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"

namespace {

constexpr u32 kLoopModeOpenFlags = 0xF0000000u;

class KeltoLoopModeTest : public keltotest::KeltoTest {
  protected:
    // A g124-class port with the given chip and device id (copper, an m88-gen2 PHY), opened for transmit and
    // receive and started.
    void OpenPort(const std::string& chip, u16 device, const std::string& keys = "") {
        kestrup_test::BoardFunction port = TargetPort("gbe-g124", "chip = \"" + chip + "\"\n" + keys);
        port.deviceId = device;
        Connect("loop", port);
        ASSERT_EQ(Open(kLoopModeOpenFlags), 0u);
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    }

    static HWA_LINK_SETTINGS Settings(u32 mode, u32 forced = HWA_LINK_DEFAULT_SPEED_DUPLEX) {
        HWA_LINK_SETTINGS s{};
        s.Size = HWA_LINK_SETTINGS_SIZE;
        s.AutoNegEnabled = 1;
        s.AutoNegAdvertisedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
        s.ForcedSpeedDuplex = forced;
        s.LoopbackMode = mode;
        return s;
    }

    u32 Reg(u32 offset) const {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(handle_, offset, &value), 0u);
        return value;
    }
    u16 Phy(u32 reg) const {
        u16 value = 0;
        EXPECT_EQ(HwaReadPhyRegister16(handle_, reg, &value), 0u);
        return value;
    }

    // One frame out on queue 0 and back in on receive queue 0, byte for byte.
    void ExpectFrameComesBack(u8 seed) {
        ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), 0u);
        ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), 0u);
        std::vector<u8> frame(128);
        for (u32 i = 0; i < frame.size(); i++) {
            frame[i] = i < 6 ? 0xFF : static_cast<u8>(seed + i);
        }
        frame[12] = 0x08;
        frame[13] = 0x00;
        ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), static_cast<u32>(frame.size()), 0,
                                                   nullptr),
                  0u);
        std::vector<u8> received(2048);
        u32 got = static_cast<u32>(received.size());
        ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, received.data(), &got, nullptr), 0u);
        received.resize(got);
        EXPECT_EQ(received, frame);
    }
};

TEST_F(KeltoLoopModeTest, ModesRefusedWithNothingConfigured) {
    OpenPort("g124", 0xB151);
    _HwaSetDebugMask(HWA_DEBUG_LINK);
    (void)Messages();
    const u32 rctl = Reg(VESK_RCTL);
    const u32 serdes = Reg(VESK_SERDES_CTRL);

    // Transceiver loopback on copper outside the oldest parts: nothing set.
    HWA_LINK_SETTINGS s = Settings(HWA_LOOPBACK_TRANSCEIVER);
    EXPECT_FALSE(_HwaKeltoSetLoopbackMode(Adapter(), &s));
    EXPECT_TRUE(Contains(Messages(), "Setting transceiver loopback mode."));
    EXPECT_EQ(Reg(VESK_RCTL), rctl);
    EXPECT_EQ(Reg(VESK_SERDES_CTRL), serdes);
    EXPECT_EQ(Interface()->LoopbackMode, HWA_LOOPBACK_NONE);

    // An unknown mode: both mode fields cleared.
    Interface()->LoopbackMode = HWA_LOOPBACK_MAC;
    s = Settings(7);
    EXPECT_FALSE(_HwaKeltoSetLoopbackMode(Adapter(), &s));
    EXPECT_TRUE(Contains(Messages(), "Invalid Loopback Mode 7 specified - not setting loopback."));
    EXPECT_EQ(s.LoopbackMode, 0u);
    EXPECT_EQ(Interface()->LoopbackMode, 0u);
    EXPECT_EQ(Reg(VESK_RCTL), rctl);

    // No handle record or no settings.
    EXPECT_FALSE(_HwaKeltoSetLoopbackMode(Adapter(), nullptr));
    _HwaSetDebugMask(0);
}

// A link reset whose loopback cannot be set fails and keeps no trace of the refused request: the stored
// settings and the shared code's link parameters are those from before it.
TEST_F(KeltoLoopModeTest, RefusedLoopbackLeavesTheStoredSettingsAsTheyWere) {
    OpenPort("g124", 0xB151);
    HWA_LINK_SETTINGS before{};
    ASSERT_EQ(HwaGetLinkSettings(handle_, &before), 0u);
    const bool autoneg = Hw()->mac.autoneg;
    const u16 advertised = Hw()->phy.autoneg_advertised;

    HWA_LINK_SETTINGS s = Settings(HWA_LOOPBACK_TRANSCEIVER, HWA_LINK_100_FULL);
    s.AutoNegEnabled = 0;
    s.AutoNegAdvertisedSpeedDuplex = 0x01;
    EXPECT_NE(HwaResetLink(handle_, &s, nullptr), 0u);
    HWA_LINK_SETTINGS after{};
    ASSERT_EQ(HwaGetLinkSettings(handle_, &after), 0u);
    EXPECT_EQ(after.LoopbackMode, before.LoopbackMode);
    EXPECT_EQ(after.AutoNegEnabled, before.AutoNegEnabled);
    EXPECT_EQ(after.AutoNegAdvertisedSpeedDuplex, before.AutoNegAdvertisedSpeedDuplex);
    EXPECT_EQ(after.ForcedSpeedDuplex, before.ForcedSpeedDuplex);
    EXPECT_EQ(Hw()->mac.autoneg, autoneg);
    EXPECT_EQ(Hw()->phy.autoneg_advertised, advertised);
    EXPECT_EQ(Interface()->LoopbackMode, HWA_LOOPBACK_NONE);
}

TEST_F(KeltoLoopModeTest, TestDeviceLoopsExternallyAt100WithoutAutoNeg) {
    OpenPort("g126", 0xF0E2);
    ASSERT_TRUE(Hw()->mac.test_device);
    HWA_LINK_SETTINGS s = Settings(HWA_LOOPBACK_PHY, HWA_LINK_1000_FULL);
    EXPECT_TRUE(_HwaKeltoSetLoopbackMode(Adapter(), &s));
    EXPECT_EQ(s.LoopbackMode, HWA_LOOPBACK_EXTERNAL);
    EXPECT_EQ(s.ForcedSpeedDuplex, HWA_LINK_100_FULL);
    EXPECT_EQ(s.AutoNegEnabled, 0u);
    EXPECT_EQ(Interface()->LoopbackMode, HWA_LOOPBACK_EXTERNAL);
    // Forced 100 full at both ends: no PHY loopback bit, CTRL forced to 100 Mb/s full duplex.
    EXPECT_EQ(Phy(VESK_PHY_CONTROL) & (VESK_PHY_CONTROL_LOOPBACK | VESK_PHY_CONTROL_AUTONEG_ENABLE), 0u);
    EXPECT_EQ(Phy(VESK_PHY_CONTROL) & VESK_PHY_CONTROL_SPEED_100, VESK_PHY_CONTROL_SPEED_100);
    const u32 ctrl = Reg(VESK_CTRL);
    EXPECT_EQ(ctrl & VESK_CTRL_SPEED_MASK, VESK_CTRL_SPEED_100);
    EXPECT_EQ(ctrl & 0x1841u, 0x1841u);
}

TEST_F(KeltoLoopModeTest, LoopbackOffRestoresTheRegisters) {
    OpenPort("g124", 0xB151);
    const u16 pageSelect = Phy(VESK_M88_PAGE_SELECT);

    HWA_LINK_SETTINGS s = Settings(HWA_LOOPBACK_MAC);
    ASSERT_TRUE(_HwaKeltoSetLoopbackMode(Adapter(), &s));
    EXPECT_EQ(Reg(VESK_RCTL) & VESK_RCTL_LOOPBACK_MASK, VESK_RCTL_LOOPBACK_MAC);
    s = Settings(HWA_LOOPBACK_PHY, HWA_LINK_1000_FULL);
    ASSERT_TRUE(_HwaKeltoSetLoopbackMode(Adapter(), &s));
    EXPECT_EQ(Phy(VESK_PHY_CONTROL) & VESK_PHY_CONTROL_LOOPBACK, VESK_PHY_CONTROL_LOOPBACK);
    EXPECT_EQ(Interface()->LoopbackMode, HWA_LOOPBACK_PHY);
    s = Settings(HWA_LOOPBACK_EXTERNAL, HWA_LINK_1000_FULL);
    ASSERT_TRUE(_HwaKeltoSetLoopbackMode(Adapter(), &s));
    EXPECT_EQ(Interface()->LoopbackMode, HWA_LOOPBACK_EXTERNAL);
    // The PHY loopback bit again, so that loopback off has to clear it and reset the PHY.
    ASSERT_EQ(HwaWritePhyRegister16(handle_, VESK_PHY_CONTROL, 0x4140), 0u);

    _HwaSetDebugMask(HWA_DEBUG_LINK);
    (void)Messages();
    s = Settings(HWA_LOOPBACK_NONE);
    EXPECT_TRUE(_HwaKeltoSetLoopbackMode(Adapter(), &s));
    const std::vector<std::string> lines = Messages();
    _HwaSetDebugMask(0);
    EXPECT_TRUE(Contains(lines, "Ensuring loopback mode is not set."));
    EXPECT_TRUE(Contains(lines, "Resetting PHY via shared code"));
    EXPECT_EQ(Reg(VESK_RCTL) & VESK_RCTL_LOOPBACK_MASK, 0u);
    EXPECT_EQ(Phy(VESK_PHY_CONTROL) & VESK_PHY_CONTROL_LOOPBACK, 0u);
    EXPECT_EQ(Phy(VESK_M88_PAGE_SELECT), pageSelect) << "the paged accesses leave the page as it was";
    EXPECT_EQ(Interface()->LoopbackMode, HWA_LOOPBACK_NONE);
}

// PHY register writes seen through the shared code's PHY table.
struct PhyWrites {
    static inline std::vector<std::pair<u32, u16>> seen;
    static s32 Write(vesk_hw*, u32 offset, u16 data) {
        seen.emplace_back(offset, data);
        return VESK_OK;
    }
};

// A PHY that answers all ones shows no loopback bit to clear: taking loopback off writes no control word
// built from that answer (it would set reset, power-down and isolate) and resets nothing.
TEST_F(KeltoLoopModeTest, LoopbackOffLeavesAPhyThatReadsAllOnesAlone) {
    OpenPort("g124", 0xB151);
    Hw()->phy.ops.read_reg = [](vesk_hw*, u32, u16* data) -> s32 {
        *data = 0xFFFF;
        return VESK_OK;
    };
    PhyWrites::seen.clear();
    Hw()->phy.ops.write_reg = PhyWrites::Write;
    _HwaSetDebugMask(HWA_DEBUG_LINK);
    (void)Messages();
    HWA_LINK_SETTINGS s = Settings(HWA_LOOPBACK_NONE);
    EXPECT_TRUE(_HwaKeltoSetLoopbackMode(Adapter(), &s));
    const std::vector<std::string> lines = Messages();
    _HwaSetDebugMask(0);
    for (const auto& [offset, data] : PhyWrites::seen) {
        EXPECT_NE(offset, static_cast<u32>(VESK_PHY_CONTROL)) << "control written with 0x" << std::hex << data;
    }
    EXPECT_FALSE(Contains(lines, "Resetting PHY via shared code"));
}

// The page defaults end on debug address 0x1A with 0x8FF0; the clear leaves the same address with 0.
TEST_F(KeltoLoopModeTest, M88PageDefaultsAndClear) {
    OpenPort("g124", 0xB151);
    _HwaKeltoSetM88PhyPageDefaults(Adapter());
    EXPECT_EQ(Phy(VESK_M88_DEBUG_ADDR), 0x001Au);
    EXPECT_EQ(Phy(30), 0x8FF0u);
    _HwaKeltoClearM88PhyPage(Adapter());
    EXPECT_EQ(Phy(VESK_M88_DEBUG_ADDR), 0x001Au);
    EXPECT_EQ(Phy(30), 0u);
}

TEST_F(KeltoLoopModeTest, M88ScriptRefusesAnUnknownSpeed) {
    OpenPort("g124", 0xB151);
    _HwaSetDebugMask(HWA_DEBUG_LINK);
    (void)Messages();
    const u16 control = Phy(VESK_PHY_CONTROL);
    EXPECT_FALSE(_HwaKeltoSetM88PhyLoopback(Adapter(), 2500));
    EXPECT_TRUE(Contains(Messages(), "Invalid speed value loopback mode \"2500\""));
    _HwaSetDebugMask(0);
    EXPECT_EQ(Phy(VESK_PHY_CONTROL), control);
}

// Each loopback point a g124 reaches, through ResetLink as a caller asks for it, and a frame back.
TEST_F(KeltoLoopModeTest, FramesComeBackInEachMode) {
    struct Case {
        const char* name;
        u32 mode;
        u32 forced;
        const char* keys;
    };
    const Case cases[] = {
        {"MAC", HWA_LOOPBACK_MAC, HWA_LINK_DEFAULT_SPEED_DUPLEX, ""},
        {"PHY 1000 (Golva)", HWA_LOOPBACK_PHY, HWA_LINK_1000_FULL, ""},
        {"PHY 100 (Golva)", HWA_LOOPBACK_PHY, HWA_LINK_100_FULL, ""},
        {"external plug 1000", HWA_LOOPBACK_EXTERNAL, HWA_LINK_1000_FULL, "wire = \"loopback\"\nautoneg_ms = 10"},
        {"external plug 100", HWA_LOOPBACK_EXTERNAL, HWA_LINK_100_FULL, "wire = \"loopback\"\nautoneg_ms = 10"},
        {"external plug 10", HWA_LOOPBACK_EXTERNAL, HWA_LINK_10_FULL, "wire = \"loopback\"\nautoneg_ms = 10"},
    };
    u8 seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenPort("g124", 0xB151, c.keys);
        HWA_LINK_SETTINGS s = Settings(c.mode, c.forced);
        HWA_LINK_STATE state{};
        state.Size = HWA_LINK_SETTINGS_SIZE;
        (void)HwaResetLink(handle_, &s, &state);
        EXPECT_EQ(Interface()->LoopbackMode, c.mode);
        HwaDelayMilliseconds(20);
        ExpectFrameComesBack(seed++);
    }
}

} // namespace
