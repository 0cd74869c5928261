// Loopback scripts of the older and the SerDes parts against their models, each judged by a frame sent
// through the rings coming back through the DMA engine: the SerDes/transceiver scripts (Lennic on a g109,
// Tirsa on a g125, Fesk on a g124, Ostrel on a g126) and taking them off again; the g102's PHY-loopback
// workaround with a PHY that refuses loopback for a while or for good; the PHY loopback scripts of the
// Quenby (g112), Vosti (g114) and the hub's Duvlink set-ups (qep3 through Golva, qef); Golva without link;
// and the page-6 loopback bits of the Marvell PHYs set by external loopback and cleared by loopback off.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "gbe/gbe_mac.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_fixture.h"
#include "module0/kelto_adapter.h"
#include "module0/shared/vesk_phy.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"

namespace {

// Transmit/receive, EEPROM and exclusive use (not every part here has a flash).
constexpr u32 kLoopScriptFlags = HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_EEPROM | HWA_INIT_FLAG_EXCLUSIVE;

class KeltoLoopScriptTest : public keltotest::KeltoTest {
  protected:
    // A controller of `model` with the given keys at the target's address, opened for transmit and
    // receive, started, its units on.
    void StartModel(const std::string& model, const std::string& keys) {
        Connect("loop", TargetPort(model, keys));
        OpenAndStart();
    }
    // The hub board with a PHY of the first hub generation (qep3 or qef). That generation's own init
    // needs a flash-controller window the hub model does not have; the board's init leaves such a PHY
    // unnamed, so its type is given as the first generation's init finds it (at the address the board's
    // PHY accesses use).
    void StartHubWith(const std::string& phy, vesk_phy_type type) {
        Boot({}, "phy = \"" + phy + "\"\nphy_addr = 2");
        OpenAndStart();
        if (!HasFatalFailure()) {
            Hw()->phy.type = type;
        }
    }
    void OpenAndStart() {
        ASSERT_EQ(Open(kLoopScriptFlags), 0u);
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
        ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), 0u);
        ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), 0u);
    }

    static hwasim::gbe::GbeMacModel& Model() {
        return dynamic_cast<hwasim::gbe::GbeMacModel&>(*Machine().model(keltotest::kBdf));
    }
    static hwasim::gbe::GbePhy& ModelPhy() { return Model().phy(); }

    static HWA_LINK_SETTINGS Settings(u32 mode, u32 forced) {
        HWA_LINK_SETTINGS s{};
        s.Size = HWA_LINK_SETTINGS_SIZE;
        s.AutoNegEnabled = 1;
        s.AutoNegAdvertisedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
        s.ForcedSpeedDuplex = forced;
        s.LoopbackMode = mode;
        return s;
    }
    // A loopback mode through ResetLink, as the diagnostics ask for one.
    void ResetLinkInMode(u32 mode, u32 forced = HWA_LINK_DEFAULT_SPEED_DUPLEX) {
        HWA_LINK_SETTINGS s = Settings(mode, forced);
        HWA_LINK_STATE state{};
        state.Size = HWA_LINK_SETTINGS_SIZE;
        (void)HwaResetLink(handle_, &s, &state);
    }

    static std::string Joined(const std::vector<std::string>& lines) {
        std::string all;
        for (const std::string& l : lines) {
            all += l + "\n";
        }
        return all;
    }

    u32 Reg(u32 offset) const {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(handle_, offset, &value), 0u);
        return value;
    }

    // Sends one broadcast frame and tells whether it came back byte for byte (nothing else may arrive).
    bool FrameReturns(u8 seed) {
        std::vector<u8> frame(96);
        for (u32 i = 0; i < frame.size(); i++) {
            frame[i] = i < 6 ? 0xFF : static_cast<u8>(seed * 13 + i);
        }
        frame[12] = 0x08;
        frame[13] = 0x00;
        if (HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), static_cast<u32>(frame.size()), 0,
                                             nullptr) != 0u) {
            return false;
        }
        std::vector<u8> received(2048);
        u32 got = static_cast<u32>(received.size());
        if (HwaReceiveDataOnQueue(handle_, 0, received.data(), &got, nullptr) != 0u) {
            return false;
        }
        received.resize(got);
        return received == frame;
    }
};

// ---- SerDes / transceiver loopback
// -------------------------------------------------------------------------

TEST_F(KeltoLoopScriptTest, SerdesScriptsLoopAFrameAndLoopbackOffEndsIt) {
    struct Case {
        const char* name;
        const char* model;
        const char* keys;
        u32 mac;
        const char* message;
        bool rctlLoop; // the script also sets RCTL's transceiver loopback
    };
    const Case cases[] = {
        {"Lennic", "gbe-g109", "chip = \"g109\"\ndevice = 0x1060\nmedia = \"serdes\"", HWA_KELTO_MAC_G109,
         "Fiber/SerDes Lennic script running.", false},
        {"Tirsa", "gbe-g124", "chip = \"g125\"\nlink_mode = \"serdes\"", HWA_KELTO_MAC_G125,
         "Fiber/SerDes Tirsa script running.", true},
        {"Fesk", "gbe-g124", "chip = \"g124\"\nlink_mode = \"serdes\"", HWA_KELTO_MAC_G124,
         "Fiber/SerDes Fesk script running.", false},
        {"Ostrel", "gbe-g124", "chip = \"g126\"\nlink_mode = \"serdes\"", HWA_KELTO_MAC_G126,
         "Fiber/SerDes Ostrel script running.", true},
    };
    u8 seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartModel(c.model, c.keys);
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(_HwaKeltoGetLibraryMacType(Adapter()), c.mac);
        ASSERT_NE(HwaGetMediaType(handle_), HWA_MEDIA_COPPER);
        EXPECT_FALSE(FrameReturns(seed++)) << "no loopback yet";

        _HwaSetDebugMask(HWA_DEBUG_LINK);
        (void)Messages();
        ResetLinkInMode(HWA_LOOPBACK_TRANSCEIVER);
        const std::vector<std::string> lines = Messages();
        _HwaSetDebugMask(0);
        EXPECT_TRUE(Contains(lines, c.message));
        EXPECT_EQ(Interface()->LoopbackMode, HWA_LOOPBACK_TRANSCEIVER);
        EXPECT_EQ(Reg(VESK_SERDES_CTRL) & 0xFFFFu, VESK_SERDES_CTRL_ENABLE | VESK_SERDES_CTRL_LOOPBACK);
        EXPECT_EQ((Reg(VESK_RCTL) & VESK_RCTL_LOOPBACK_MASK) == VESK_RCTL_LOOPBACK_MASK, c.rctlLoop);
        EXPECT_TRUE(FrameReturns(seed++));
        EXPECT_TRUE(FrameReturns(seed++));

        // Loopback off: the SerDes back to plain enable, RCTL's loopback bits cleared.
        ResetLinkInMode(HWA_LOOPBACK_NONE);
        EXPECT_EQ(Interface()->LoopbackMode, HWA_LOOPBACK_NONE);
        EXPECT_EQ(Reg(VESK_SERDES_CTRL) & 0xFFFFu, VESK_SERDES_CTRL_ENABLE);
        EXPECT_EQ(Reg(VESK_RCTL) & VESK_RCTL_LOOPBACK_MASK, 0u);
        EXPECT_FALSE(FrameReturns(seed++)) << "the frame leaves on the link again";
    }
}

// The Fesk and Ostrel scripts force the PCS link and set ILOS only when the PCS reports no link.
TEST_F(KeltoLoopScriptTest, SerdesLinkCheckForcesThePcsOnlyWithoutLink) {
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "link" : "no link");
        StartModel("gbe-g124", std::string("chip = \"g126\"\nlink_mode = \"serdes\"\npcs_link_status = ") +
                                   (link ? "0x10" : "0"));
        ASSERT_EQ(HwaWriteMacRegister32(handle_, VESK_PCS_LCTL, VESK_PCS_LCTL_AN_ENABLE), 0u);
        ASSERT_EQ(HwaWriteMacRegister32(handle_, VESK_CTRL, Reg(VESK_CTRL) & ~VESK_CTRL_ILOS), 0u);
        _HwaSetDebugMask(HWA_DEBUG_LINK);
        (void)Messages();
        EXPECT_TRUE(_HwaKeltoSetSerdesLoopback(Adapter()));
        const std::vector<std::string> lines = Messages();
        _HwaSetDebugMask(0);
        EXPECT_TRUE(Contains(lines, link ? "_HwaKeltoSetSerdesLoopback: Link is up"
                                         : "_HwaKeltoSetSerdesLoopback: Link is down"));
        EXPECT_EQ(Contains(lines, "_HwaKeltoSetSerdesLoopback: setting ILOS"), !link);
        EXPECT_TRUE(Contains(lines, "_HwaKeltoSetSerdesLoopback: setting SerDes loopback mode"));
        const u32 pcs = Reg(VESK_PCS_LCTL);
        EXPECT_EQ(pcs, link ? VESK_PCS_LCTL_AN_ENABLE : VESK_PCS_LCTL_FORCED_1000)
            << "without link: auto-negotiation off, link forced up at 1000 full";
        EXPECT_EQ((Reg(VESK_CTRL) & VESK_CTRL_ILOS) != 0, !link);
        EXPECT_TRUE(FrameReturns(link ? 1 : 2));
    }
}

// ---- the g102 PHY-loopback workaround
// ----------------------------------------------------------------------

TEST_F(KeltoLoopScriptTest, G102WorkaroundRetriesAndGivesUpAfterTenTries) {
    struct Case {
        u32 refused;  // writes of the loopback bit the PHY ignores
        bool result;  // loopback set
        u32 leftOver; // refusals not used up: 11 - 10 tries
    };
    const Case cases[] = {{0, true, 0}, {3, true, 0}, {10, false, 0}, {11, false, 1}};
    u8 seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        StartModel("gbe-legacy", "chip = \"g102\"");
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(_HwaKeltoGetLibraryMacType(Adapter()), HWA_KELTO_MAC_G102);
        // The workaround counts as done only when register 20 reads exactly its loopback bits; the copper
        // set-up at the start wrote the downshift field there (bits 11:8), which a soft reset keeps. Start
        // from a PHY whose extended control holds nothing else.
        ModelPhy().poke(0, VESK_M88_EXT_PHY_SPEC_CTRL, 0);
        Model().phyKnobs().loopbackRefusedNext = c.refused;
        _HwaSetDebugMask(HWA_DEBUG_LINK);
        (void)Messages();
        HWA_LINK_SETTINGS s = Settings(HWA_LOOPBACK_PHY, HWA_LINK_1000_FULL);
        EXPECT_EQ(_HwaKeltoSetLoopbackMode(Adapter(), &s) != FALSE, c.result);
        const std::vector<std::string> lines = Messages();
        _HwaSetDebugMask(0);
        EXPECT_TRUE(Contains(lines, "Enabling g102-{GC,PC} PHYloopback workaround")) << Joined(lines);
        EXPECT_EQ(Model().phyKnobs().loopbackRefusedNext, c.leftOver) << "one loopback write per try";
        EXPECT_EQ(Interface()->LoopbackMode, c.result ? HWA_LOOPBACK_PHY : HWA_LOOPBACK_NONE);
        EXPECT_EQ((ModelPhy().peek(0, 0) & VESK_PHY_CONTROL_LOOPBACK) != 0, c.result);
        EXPECT_EQ(FrameReturns(seed++), c.result);
    }
}

// ---- PHY loopback scripts of the older PHYs
// ----------------------------------------------------------------

TEST_F(KeltoLoopScriptTest, PhyScriptsLoopAFrameThroughTheirPhy) {
    struct Case {
        const char* name;
        const char* model; // "" for the hub board
        const char* keys;  // model keys, or the hub's PHY
        u32 forced;
        const char* dispatch;
        const char* script;
        u16 control; // PHY register 0 afterwards
    };
    const Case cases[] = {
        {"Quenby on a g112 at 1000", "gbe-g109", "chip = \"g112\"", HWA_LINK_1000_FULL,
         "Enabling Quenby for Brumo loopback mode.", "Setting Quenby PHY into loopback at 1000 Mbps", 0x4140},
        {"Quenby on a g112 at 100", "gbe-g109", "chip = \"g112\"", HWA_LINK_100_FULL,
         "Enabling Quenby for Brumo loopback mode.", "Setting Quenby PHY into loopback at 100 Mbps", 0x6100},
        {"Vosti on a g114 at 1000", "gbe-g114", "", HWA_LINK_1000_FULL, "Enabling M88E1000 loopback mode.",
         "Setting Vosti PHY into loopback at 1000 Mbps", 0x4140},
        {"Vosti on a g114 at 10", "gbe-g114", "", HWA_LINK_10_FULL, "Enabling M88E1000 loopback mode.",
         "Setting Vosti PHY into loopback at 10 Mbps", 0x4100},
        {"Duvlink with a qep3 (Golva) at 1000", "", "qep3", HWA_LINK_1000_FULL,
         "Enabling Selto Duvlink phy loopback mode.", "Setting Golva PHY into loopback at 1000 Mbps", 0x4140},
        {"Duvlink with a qep3 (Golva) at 100", "", "qep3", HWA_LINK_100_FULL,
         "Enabling Selto Duvlink phy loopback mode.", "Setting Golva PHY into loopback at 100 Mbps", 0x6100},
        {"Duvlink with a qef at 100", "", "qef", HWA_LINK_100_FULL, "Enabling Selto loopback mode for phy 7.",
         "Setting QEF PHY into loopback at 100 Mbps", 0x6100},
        {"Duvlink with a qef at 10", "", "qef", HWA_LINK_10_FULL, "Enabling Selto loopback mode for phy 7.",
         "Setting QEF PHY into loopback at 10 Mbps", 0x4100},
    };
    u8 seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.model != '\0') {
            StartModel(c.model, c.keys);
        } else {
            StartHubWith(c.keys, std::string(c.keys) == "qef" ? vesk_phy_qef : vesk_phy_qep_3);
        }
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_FALSE(FrameReturns(seed++)) << "no loopback yet";
        _HwaSetDebugMask(HWA_DEBUG_LINK);
        (void)Messages();
        ResetLinkInMode(HWA_LOOPBACK_PHY, c.forced);
        const std::vector<std::string> lines = Messages();
        _HwaSetDebugMask(0);
        EXPECT_TRUE(Contains(lines, c.dispatch)) << Joined(lines);
        EXPECT_TRUE(Contains(lines, c.script));
        EXPECT_EQ(Interface()->LoopbackMode, HWA_LOOPBACK_PHY);
        EXPECT_EQ(ModelPhy().peek(0, 0), c.control);
        EXPECT_TRUE(FrameReturns(seed++));
        EXPECT_TRUE(FrameReturns(seed++));
    }
}

// The hub's Duvlink set-up: the Duvlink PHY interface taken out of its own loopback, CTRL_EXT's Duvlink
// bits, bit 14 of PHY register 16 below 1000 Mb/s; an unknown PHY gets nothing.
TEST_F(KeltoLoopScriptTest, DuvlinkSetUpOnTheHub) {
    StartHubWith("qep3", vesk_phy_qep_3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(_HwaKeltoSetDuvlinkPhyLoopback(Adapter(), 100));
    const hwasim::gbe::GbePhyPorts& ports = Model().phyPorts();
    EXPECT_EQ(ports.duvlinkRegister(31), 0x2390u);
    EXPECT_EQ(ports.duvlinkRegister(2) & 0x0002u, 0u);
    EXPECT_EQ(ports.duvlinkRegister(3) & 0x1000u, 0u);
    EXPECT_EQ(ModelPhy().peek(0, VESK_QEP_PORT_CONFIG) & 0x4000u, 0x4000u);
    EXPECT_EQ(Reg(VESK_CTRL_EXT) & (VESK_CTRL_EXT_DVLK_LOOPBACK_SET | VESK_CTRL_EXT_DVLK_LOOPBACK_CLEAR),
              VESK_CTRL_EXT_DVLK_LOOPBACK_SET);

    // A PHY type the set-up has no script for: false, CTRL_EXT untouched.
    StartHubWith("qep3", vesk_phy_m88);
    ASSERT_FALSE(HasFatalFailure());
    const u32 ctrlExt = Reg(VESK_CTRL_EXT);
    EXPECT_FALSE(_HwaKeltoSetDuvlinkPhyLoopback(Adapter(), 1000));
    EXPECT_EQ(Reg(VESK_CTRL_EXT), ctrlExt);
}

// Golva polls the MAC's STATUS every 10 ms for up to 5 s. Without link (STATUS bits 1:0 clear): 500 polls
// on the virtual clock, no link message, the qep script's result, and the PHY still loops. With link the
// poll ends at the first sample that shows the speed asked for.
TEST_F(KeltoLoopScriptTest, GolvaPollsUpToFiveSecondsForTheLoopbackLink) {
    struct Case {
        const char* status; // the g124's static STATUS bits
        u16 speed;
        const char* detected; // nullptr: no link message
        u64 minMs;
        u64 maxMs;
    };
    const Case cases[] = {
        {"0", 1000, nullptr, 5000, 5600},
        {"0x83", 1000, "Golva 1gb loopback link detected after 0 iterations", 0, 300},
        {"0x43", 100, "Golva 100mbit loopback link detected after 0 iterations", 0, 50},
        {"0x83", 100, nullptr, 5000, 5100}, // link, but at the wrong speed
    };
    u8 seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " at " + std::to_string(c.speed));
        StartModel("gbe-g124", std::string("chip = \"g124\"\nlink_partner = 0\nstatus = ") + c.status);
        if (HasFatalFailure()) {
            return;
        }
        _HwaSetDebugMask(HWA_DEBUG_LINK | HWA_DEBUG_DIAGNOSTICS);
        (void)Messages();
        const u64 before = NowUs();
        EXPECT_TRUE(_HwaKeltoSetGolvaPhyLoopback(Adapter(), c.speed));
        const u64 elapsedMs = (NowUs() - before) / 1000;
        const std::vector<std::string> lines = Messages();
        _HwaSetDebugMask(0);
        EXPECT_GE(elapsedMs, c.minMs);
        EXPECT_LT(elapsedMs, c.maxMs);
        if (c.detected != nullptr) {
            EXPECT_TRUE(Contains(lines, "Golva link up indication after 0 iterations"));
            EXPECT_TRUE(Contains(lines, c.detected)) << Joined(lines);
        } else {
            EXPECT_FALSE(Contains(lines, "loopback link detected"));
        }
        EXPECT_EQ(ModelPhy().peek(0, 0) & VESK_PHY_CONTROL_LOOPBACK, VESK_PHY_CONTROL_LOOPBACK);
        EXPECT_TRUE(FrameReturns(seed++));
    }
}

// ---- the page-6 loopback bits of the Marvell PHYs
// ----------------------------------------------------------

TEST_F(KeltoLoopScriptTest, MarvellPageSixBitsSetByExternalLoopbackClearedByLoopbackOff) {
    struct Case {
        u32 id;
        u32 reg; // page 6 register
        u16 bit;
    };
    const Case cases[] = {
        {VESK_M88_PHY_ID_0C90, 16, 0x0020}, {VESK_M88_PHY_ID_0DC0, 18, 0x0008},
        {VESK_M88_PHY_ID_0DD0, 18, 0x0008}, {VESK_M88_PHY_ID_0DF0, 18, 0x0008},
        {VESK_M88_PHY_ID_0EA0, 18, 0x0008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        char keys[96];
        std::snprintf(keys, sizeof keys,
                      "chip = \"g124\"\nphy = \"m88-gen2\"\nphy_id = 0x%08X\nautoneg_ms = 10", c.id);
        StartModel("gbe-g124", keys);
        ASSERT_EQ(Hw()->phy.type, vesk_phy_m88);
        ASSERT_EQ(Hw()->phy.id, c.id);
        // Neighbouring bits must survive.
        ModelPhy().poke(6, c.reg, 0x8001);
        ASSERT_EQ(HwaWritePhyRegister16(handle_, VESK_M88_PAGE_SELECT, 0), 0u);

        HWA_LINK_SETTINGS s = Settings(HWA_LOOPBACK_EXTERNAL, HWA_LINK_1000_FULL);
        ASSERT_TRUE(_HwaKeltoSetLoopbackMode(Adapter(), &s));
        EXPECT_EQ(ModelPhy().peek(6, c.reg), static_cast<u16>(0x8001 | c.bit));
        EXPECT_EQ(ModelPhy().peek(0, 19) & 0x0080u, 0x0080u) << "page 0 register 19 bit 7";

        s = Settings(HWA_LOOPBACK_NONE, HWA_LINK_DEFAULT_SPEED_DUPLEX);
        ASSERT_TRUE(_HwaKeltoSetLoopbackMode(Adapter(), &s));
        EXPECT_EQ(ModelPhy().peek(6, c.reg), 0x8001u);
        u16 page = 0xFFFF;
        ASSERT_EQ(HwaReadPhyRegister16(handle_, VESK_M88_PAGE_SELECT, &page), 0u);
        EXPECT_EQ(page, 0u) << "the paged accesses give the page back";
    }
}

} // namespace
