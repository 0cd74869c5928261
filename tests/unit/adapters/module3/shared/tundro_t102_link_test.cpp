// The t102's link operations on the model's link pipeline: media by device, capabilities by link mode,
// the link-mode rewrites of the link set-up, the negotiation waits, the pipeline restart, the link
// register under the DOVI resource, Downgear against partners that link late or never, the laser and
// rate-select pins, the analog replay of the module's init sequence, the D3 link stop and the firmware
// version check.
#include <gtest/gtest.h>

#include <vector>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_common.h"
#include "module3/shared/tundro_multispeed.h"
#include "module3/shared/tundro_phy.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_sfp.h"
#include "module3/shared/tundro_t102_link.h"
#include "xgbe_nvm_image.h"

namespace tundro_t102_link_test {

namespace img = hwasim::xgbe::image;

using tundrotest::TundroTest;

constexpr u32 k10G = TUNDRO_LINK_SPEED_10GB_FULL;
constexpr u32 k1G = TUNDRO_LINK_SPEED_1GB_FULL;
constexpr u32 k100M = TUNDRO_LINK_SPEED_100_FULL;
constexpr u32 kDoviHeldByFirmware = TUNDRO_SWFW_MAC_CSR << TUNDRO_SWFW_FW_SHIFT;

unsigned g_checks = 0;
s32 CountedCheck(tundro_hw* hw, u32* speed, bool* up, bool wait) {
    ++g_checks;
    return tundro_check_mac_link_generic(hw, speed, up, wait);
}

class TundroT102Link : public TundroTest {
  protected:
    void Start(const std::string& keys = "", u16 device = TUNDRO_DEV_ID_T102_1) {
        Boot("t102", keys, 0, device);
        ASSERT_EQ(Open(), 0u);
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE | HWA_DEBUG_FUNCTION_ENTRY);
        (void)Messages();
    }
    // A board whose NVM holds the image maker's image of `layout` before the adapter opens.
    void StartWithImage(const img::Layout& layout, u16 device, const std::string& keys = "") {
        Boot("t102", keys + "eeprom_words = " + std::to_string(layout.words) + "\n", 0, device);
        LoadNvm(img::ToBytes(img::Make(layout)));
        ASSERT_EQ(Open(), 0u);
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE | HWA_DEBUG_FUNCTION_ENTRY);
        (void)Messages();
    }
    void SetNvm(std::initializer_list<std::pair<u16, u16>> words) {
        for (auto [word, value] : words)
            Model().nvm().setWord(word, value);
    }
    // Firmware section at 0x100: DOVI parameters at 0x120, the patch block at 0x140.
    void SetDovi(bool enabled) {
        SetNvm({{TUNDRO_NVM_FW_PTR, 0x100}, {0x102, 0x120}, {0x121, u16(enabled ? 0x8000 : 0)}});
    }
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
    void Poke(u32 offset, u32 value) { Model().registers().poke(offset, value); }
    u32 Autoc() { return Peek(TUNDRO_AUTOC); }
    static unsigned Count(const std::vector<std::string>& lines, const std::string& text) {
        unsigned n = 0;
        for (const std::string& l : lines)
            n += l.find(text) != std::string::npos ? 1u : 0u;
        return n;
    }
    u64 Now() { return Machine().clock().nowNs(); }
};

TEST_F(TundroT102Link, MediaFollowsTheDeviceAndACopperPhy) {
    struct Case {
        u16 device;
        u32 media;
    };
    const Case cases[] = {
        {TUNDRO_DEV_ID_T102_1, tundro_media_type_backplane},
        {TUNDRO_DEV_ID_T102_13, tundro_media_type_backplane},
        {TUNDRO_DEV_ID_T102_4, tundro_media_type_cx4},
        {TUNDRO_DEV_ID_T102_11, tundro_media_type_copper},
        {TUNDRO_DEV_ID_T102_6, tundro_media_type_fiber},
        {TUNDRO_DEV_ID_T102_19, tundro_media_type_fiber},
        {TUNDRO_DEV_ID_T102_17, tundro_media_type_fiber_qsfp},
        {TUNDRO_DEV_ID_T102_18, tundro_media_type_fiber_fixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        Start("", c.device);
        Hw()->phy.multispeed_fiber = false;
        EXPECT_EQ(tundro_get_media_type_t102(Hw()), c.media);
        EXPECT_EQ(Hw()->phy.multispeed_fiber, c.media == tundro_media_type_fiber_fixed);
        Hw()->phy.type = tundro_phy_tn;
        EXPECT_EQ(tundro_get_media_type_t102(Hw()), u32(tundro_media_type_copper)) << "a copper PHY first";
    }
    Hw()->device_id = 0x1234;
    Hw()->phy.type = tundro_phy_none;
    EXPECT_EQ(tundro_get_media_type_t102(Hw()), u32(tundro_media_type_unknown));
}

TEST_F(TundroT102Link, CapabilitiesByLinkMode) {
    Start();
    struct Case {
        const char* what;
        u32 autoc;
        u32 speeds;
        bool autoneg;
    };
    const Case cases[] = {
        {"1G without negotiation", 0x0000, k1G, false},
        {"10G parallel", 0x2000, k10G, false},
        {"1G negotiated", 0x4000, k1G, true},
        {"10G serial", 0x6000, k10G, false},
        {"KX4/KX with KR only", 0x8000 | TUNDRO_AUTOC_KR_SUPP, k10G, true},
        {"KX4/KX/KR with KX only", 0xC000 | TUNDRO_AUTOC_KX_SUPP, k1G, true},
        {"KX4/KX/KR offering nothing", 0xC000, 0, true},
        {"with SGMII: 100M and KX4", 0xE000 | TUNDRO_AUTOC_KX4_SUPP, k100M | k10G, true},
        {"SGMII", 0xA000, k1G | k100M, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Poke(TUNDRO_AUTOC, c.autoc);
        u32 speeds = 0xDEAD;
        bool autoneg = !c.autoneg;
        ASSERT_EQ(tundro_get_link_capabilities_t102(Hw(), &speeds, &autoneg), TUNDRO_SUCCESS);
        EXPECT_EQ(speeds, c.speeds);
        EXPECT_EQ(autoneg, c.autoneg);
    }
    u32 speeds = 0;
    bool autoneg = false;
    // The settings saved at the first reset win over the register.
    Hw()->mac.saved_link_settings_valid = true;
    Hw()->mac.saved_autoneg_ctrl = 0x4000;
    Poke(TUNDRO_AUTOC, 0x2000);
    ASSERT_EQ(tundro_get_link_capabilities_t102(Hw(), &speeds, &autoneg), TUNDRO_SUCCESS);
    EXPECT_EQ(speeds, k1G);
    EXPECT_TRUE(autoneg);
    // A multispeed module adds both speeds; on QSFP+ media they are not negotiated.
    Hw()->phy.multispeed_fiber = true;
    ASSERT_EQ(tundro_get_link_capabilities_t102(Hw(), &speeds, &autoneg), TUNDRO_SUCCESS);
    EXPECT_EQ(speeds, k10G | k1G);
    EXPECT_TRUE(autoneg);
    Hw()->device_id = TUNDRO_DEV_ID_T102_17;
    ASSERT_EQ(tundro_get_link_capabilities_t102(Hw(), &speeds, &autoneg), TUNDRO_SUCCESS);
    EXPECT_FALSE(autoneg);
    // A 1G module, and the limited platform, whatever the mode.
    Hw()->phy.sfp_type = tundro_sfp_1g_lx_port1;
    ASSERT_EQ(tundro_get_link_capabilities_t102(Hw(), &speeds, &autoneg), TUNDRO_SUCCESS);
    EXPECT_EQ(speeds, k1G);
    EXPECT_TRUE(autoneg);
    Hw()->mac.limited_platform = true;
    ASSERT_EQ(tundro_get_link_capabilities_t102(Hw(), &speeds, &autoneg), TUNDRO_SUCCESS);
    EXPECT_EQ(speeds, k1G);
    EXPECT_FALSE(autoneg);
}

TEST_F(TundroT102Link, LinkSetupRewritesTheLinkMode) {
    struct Case {
        const char* what;
        u32 autoc, autoc2;
        u32 speeds;
        u32 phyType;
        u32 expected; // autoc afterwards
    };
    constexpr u32 kAll = TUNDRO_AUTOC_KX4_KX_KR_SUPP;
    const Case cases[] = {
        {"10G on an SFI port in 1G mode", 0x0000, TUNDRO_AUTOC2_10G_SFI, k10G, 0, 0x6000},
        {"10G on an SFI port in 1G negotiated mode", 0x4000, TUNDRO_AUTOC2_10G_SFI, k10G, 0, 0x6000},
        {"10G on a KX/BX port stays", 0x0200, TUNDRO_AUTOC2_10G_SFI, k10G, 0, 0x0200},
        {"1G on an SFI port at 10G", 0x6000, TUNDRO_AUTOC2_10G_SFI, k1G, 0, 0x0000},
        {"1G for the maker's QSFP+ optics", 0x6000, TUNDRO_AUTOC2_10G_SFI, k1G, tundro_phy_qsfp_own, 0x4000},
        {"1G on a KR port stays", 0x6000, TUNDRO_AUTOC2_10G_KR, k1G, 0, 0x6000},
        {"backplane 10G keeps KX4 and KR", 0xC000 | kAll, 0, k10G, 0,
         0xC000 | TUNDRO_AUTOC_KX4_SUPP | TUNDRO_AUTOC_KR_SUPP},
        {"backplane 1G offers KX only", 0xC000 | kAll, 0, k1G, 0, 0xC000 | TUNDRO_AUTOC_KX_SUPP},
        {"backplane without KR to begin with", 0x8000 | TUNDRO_AUTOC_KX4_SUPP | TUNDRO_AUTOC_KX_SUPP, 0, k10G,
         0, 0x8000 | TUNDRO_AUTOC_KX4_SUPP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        Poke(TUNDRO_AUTOC, c.autoc);
        Poke(TUNDRO_AUTOC2, c.autoc2);
        Hw()->phy.type = c.phyType;
        // The 1G-only modes answer 1G alone; the link set-up asks the port what it can.
        Hw()->mac.ops.get_link_capabilities = [](tundro_hw*, u32* speed, bool* autoneg) -> s32 {
            *speed = k10G | k1G;
            *autoneg = false;
            return TUNDRO_SUCCESS;
        };
        EXPECT_EQ(tundro_setup_mac_link_t102(Hw(), c.speeds, false), TUNDRO_SUCCESS);
        EXPECT_EQ(Autoc() & ~TUNDRO_AUTOC_AN_RESTART, c.expected);
        const bool written = c.expected != c.autoc;
        EXPECT_EQ((Autoc() & TUNDRO_AUTOC_AN_RESTART) != 0, written) << "a change restarts the pipeline";
    }
    // With the capabilities' autoneg the 1G mode is the negotiated one.
    Start();
    Poke(TUNDRO_AUTOC, 0x6000);
    Poke(TUNDRO_AUTOC2, TUNDRO_AUTOC2_10G_SFI);
    Hw()->phy.multispeed_fiber = true;
    ASSERT_EQ(tundro_setup_mac_link_t102(Hw(), k1G, false), TUNDRO_SUCCESS);
    EXPECT_EQ(Autoc() & TUNDRO_AUTOC_LMS_MASK, TUNDRO_AUTOC_LMS_1G_AN);
    // Downgear keeps KR out, and a speed the port does not have is refused.
    Start();
    Poke(TUNDRO_AUTOC, 0xC000 | kAll);
    Hw()->phy.downgear_active = true;
    ASSERT_EQ(tundro_setup_mac_link_t102(Hw(), k10G | k1G, false), TUNDRO_SUCCESS);
    EXPECT_EQ(Autoc() & kAll, TUNDRO_AUTOC_KX4_SUPP | TUNDRO_AUTOC_KX_SUPP);
    Poke(TUNDRO_AUTOC, 0x2000);
    EXPECT_EQ(tundro_setup_mac_link_t102(Hw(), k1G, false), TUNDRO_ERR_LINK_SETUP);
}

TEST_F(TundroT102Link, WaitsForTheBackplaneNegotiation) {
    // A partner that negotiates: the wait ends as soon as LINKS bit 31 is set.
    Start("link_partner = \"kx4_kx_kr\"\n");
    Poke(TUNDRO_AUTOC, 0xC000 | TUNDRO_AUTOC_KX4_KX_KR_SUPP);
    u64 start = Now();
    EXPECT_EQ(tundro_setup_mac_link_t102(Hw(), k1G, true), TUNDRO_SUCCESS);
    EXPECT_LT(Now() - start, 1000000000ull);
    EXPECT_NE(Model().registerValue(TUNDRO_LINKS) & TUNDRO_LINKS_UP, 0u);
    EXPECT_EQ(tundro_start_mac_link_t102(Hw(), true), TUNDRO_SUCCESS);

    // Nobody answers: 45 reads 100 ms apart, then -14.
    Start();
    Poke(TUNDRO_AUTOC, 0xC000 | TUNDRO_AUTOC_KX4_KX_KR_SUPP);
    start = Now();
    EXPECT_EQ(tundro_setup_mac_link_t102(Hw(), k10G | k1G, true), TUNDRO_ERR_AUTONEG_NOT_COMPLETE);
    EXPECT_GE(Now() - start, 4550000000ull);
    EXPECT_LT(Now() - start, 5000000000ull);
    EXPECT_EQ(Count(Messages(), "tundro_setup_mac_link_t102: Autoneg did not complete."), 1u);
    EXPECT_EQ(tundro_start_mac_link_t102(Hw(), true), TUNDRO_ERR_AUTONEG_NOT_COMPLETE);
    EXPECT_EQ(Count(Messages(), "tundro_start_mac_link_t102: Autoneg did not complete."), 1u);
    // Without the wait, or in a mode without that negotiation, nothing is waited for.
    EXPECT_EQ(tundro_start_mac_link_t102(Hw(), false), TUNDRO_SUCCESS);
    Poke(TUNDRO_AUTOC, 0x6000);
    EXPECT_EQ(tundro_start_mac_link_t102(Hw(), true), TUNDRO_SUCCESS);
}

TEST_F(TundroT102Link, PipelineRestartKeepsTheLinkMode) {
    Start();
    Poke(TUNDRO_AUTOC, 0x6000 | TUNDRO_AUTOC_KR_SUPP);
    Poke(TUNDRO_AUTOC2, TUNDRO_AUTOC2_LINK_DISABLE_ON_D3 | TUNDRO_AUTOC2_10G_SFI);
    EXPECT_EQ(tundro_reset_pipeline_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Autoc(), 0x6000u | TUNDRO_AUTOC_KR_SUPP | TUNDRO_AUTOC_AN_RESTART);
    EXPECT_EQ(Peek(TUNDRO_AUTOC2), TUNDRO_AUTOC2_10G_SFI) << "the D3 link-disable bits are cleared";

    Start("an_never_starts = true\n");
    Poke(TUNDRO_AUTOC, 0x6000);
    const u64 start = Now();
    EXPECT_EQ(tundro_reset_pipeline_t102(Hw()), TUNDRO_ERR_RESET_FAILED);
    EXPECT_GE(Now() - start, 40000000ull) << "ten polls 4 ms apart";
    EXPECT_EQ(Autoc(), 0x6000u | TUNDRO_AUTOC_AN_RESTART) << "restored all the same";
    EXPECT_EQ(Count(Messages(), "tundro_reset_pipeline_t102: auto negotiation not completed"), 1u);
}

TEST_F(TundroT102Link, TheLinkRegisterUnderTheDoviResource) {
    Start();
    // The DOVI word chain: any blank pointer or a clear enable bit means no DOVI.
    EXPECT_FALSE(tundro_verify_dovi_fw_enabled_t102(Hw()));
    SetDovi(false);
    EXPECT_FALSE(tundro_verify_dovi_fw_enabled_t102(Hw()));
    SetDovi(true);
    EXPECT_TRUE(tundro_verify_dovi_fw_enabled_t102(Hw()));
    SetNvm({{0x102, 0xFFFF}});
    EXPECT_FALSE(tundro_verify_dovi_fw_enabled_t102(Hw()));
    SetDovi(true);

    bool locked = false;
    u32 autoc = 0;
    ASSERT_EQ(tundro_read_autoneg_ctrl_t102(Hw(), &locked, &autoc), TUNDRO_SUCCESS);
    EXPECT_TRUE(locked);
    EXPECT_EQ(autoc, Autoc());
    EXPECT_NE(Peek(TUNDRO_SW_FW_SYNC) & TUNDRO_SWFW_MAC_CSR, 0u) << "held until the write";
    ASSERT_EQ(tundro_write_autoneg_ctrl_t102(Hw(), 0x6000, locked), TUNDRO_SUCCESS);
    EXPECT_EQ(Autoc(), 0x6000u | TUNDRO_AUTOC_AN_RESTART) << "written, the pipeline restarted";
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC) & TUNDRO_SWFW_MAC_CSR, 0u) << "given back";

    // A write vetoed by the firmware changes nothing but still gives the caller's hold back.
    Poke(TUNDRO_MMNGC, TUNDRO_MMNGC_MNG_VETO);
    ASSERT_EQ(tundro_read_autoneg_ctrl_t102(Hw(), &locked, &autoc), TUNDRO_SUCCESS);
    EXPECT_EQ(tundro_write_autoneg_ctrl_t102(Hw(), 0x2000, locked), TUNDRO_SUCCESS);
    EXPECT_EQ(Autoc() & TUNDRO_AUTOC_LMS_MASK, 0x6000u);
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC) & TUNDRO_SWFW_MAC_CSR, 0u);
    Poke(TUNDRO_MMNGC, 0);

    // The firmware holds the link registers: neither access goes ahead.
    Poke(TUNDRO_SW_FW_SYNC, kDoviHeldByFirmware);
    EXPECT_EQ(tundro_read_autoneg_ctrl_t102(Hw(), &locked, &autoc), TUNDRO_ERR_SWFW_SYNC);
    EXPECT_EQ(tundro_write_autoneg_ctrl_t102(Hw(), 0x2000, false), TUNDRO_ERR_SWFW_SYNC);
    EXPECT_EQ(Autoc() & TUNDRO_AUTOC_LMS_MASK, 0x6000u);
    EXPECT_EQ(tundro_start_mac_link_t102(Hw(), false), TUNDRO_ERR_SWFW_SYNC);

    // Without DOVI nothing is taken.
    SetDovi(false);
    ASSERT_EQ(tundro_read_autoneg_ctrl_t102(Hw(), &locked, &autoc), TUNDRO_SUCCESS);
    EXPECT_FALSE(locked);
    EXPECT_EQ(tundro_write_autoneg_ctrl_t102(Hw(), 0x2000, false), TUNDRO_SUCCESS);
    EXPECT_EQ(Autoc() & TUNDRO_AUTOC_LMS_MASK, 0x2000u);
}

s32 LinkUpCheck(tundro_hw*, u32* speed, bool* up, bool) {
    *speed = k10G;
    *up = true;
    return TUNDRO_SUCCESS;
}

TEST_F(TundroT102Link, LinkOperationsForTheBoard) {
    enum class Rate { None, Hard, Soft };
    struct Case {
        const char* what;
        u16 device;
        u32 downgear;
        bool dovi;
        const char* setup; // the set-up that runs
        Rate rate;
        bool laser;
    };
    const Case cases[] = {
        {"backplane, Downgear automatic", TUNDRO_DEV_ID_T102_1, TUNDRO_DOWNGEAR_DEFAULT, false,
         "tundro_setup_mac_link_downgear", Rate::None, false},
        {"backplane, Downgear on", TUNDRO_DEV_ID_T102_1, TUNDRO_DOWNGEAR_ON, false,
         "tundro_setup_mac_link_downgear", Rate::None, false},
        {"backplane, Downgear off", TUNDRO_DEV_ID_T102_1, TUNDRO_DOWNGEAR_OFF, false,
         "tundro_setup_mac_link_t102", Rate::None, false},
        {"backplane with DOVI", TUNDRO_DEV_ID_T102_1, TUNDRO_DOWNGEAR_ON, true, "tundro_setup_mac_link_t102",
         Rate::None, false},
        {"CX4", TUNDRO_DEV_ID_T102_4, TUNDRO_DOWNGEAR_ON, false, "tundro_setup_mac_link_t102", Rate::None,
         false},
        {"SFP+ without a multispeed module", TUNDRO_DEV_ID_T102_6, TUNDRO_DOWNGEAR_OFF, false,
         "tundro_setup_mac_link_t102", Rate::None, true},
        {"multispeed SFP+", TUNDRO_DEV_ID_T102_6, TUNDRO_DOWNGEAR_OFF, false,
         "tundro_setup_mac_link_multispeed_fiber", Rate::Hard, true},
        {"fixed-speed fibre", TUNDRO_DEV_ID_T102_18, TUNDRO_DOWNGEAR_OFF, false,
         "tundro_setup_mac_link_multispeed_fiber", Rate::Soft, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start("", c.device);
        SetDovi(c.dovi);
        Hw()->phy.downgear = c.downgear;
        Hw()->phy.multispeed_fiber = c.rate != Rate::None;
        Hw()->mac.autotry_restart = true;
        tundro_init_mac_link_ops_t102(Hw());
        Hw()->mac.ops.check_link = LinkUpCheck;
        (void)Messages();
        (void)tundro_setup_link(Hw(), k10G, false);
        tundro_set_rate_select_speed(Hw(), k10G);
        const std::vector<std::string> lines = Messages();
        EXPECT_EQ(Count(lines, std::string("Entering ") + c.setup), 1u);
        EXPECT_EQ(Model().rateSelectHigh(), c.rate == Rate::Hard);
        EXPECT_EQ(Count(lines, "Entering tundro_set_soft_rate_select_speed") != 0, c.rate == Rate::Soft);
        EXPECT_EQ(tundro_setup_mac_link(Hw(), k10G, false) != TUNDRO_NOT_IMPLEMENTED, c.rate != Rate::None);
        tundro_disable_tx_laser(Hw());
        EXPECT_EQ(Model().laserDisabled(), c.laser);
    }
    // Firmware that keeps the link owns the laser.
    Start("", TUNDRO_DEV_ID_T102_6);
    Poke(TUNDRO_FWSM, TUNDRO_FWSM_MODE_PT);
    Poke(TUNDRO_MANC, TUNDRO_MANC_RCV_TCO_EN);
    tundro_init_mac_link_ops_t102(Hw());
    tundro_disable_tx_laser(Hw());
    EXPECT_FALSE(Model().laserDisabled());
}

TEST_F(TundroT102Link, DowngearCountsItsAttempts) {
    // A partner that never links: 3 x (set-up + 5 checks), set-up without KR + 6 checks, a last set-up.
    Start();
    Poke(TUNDRO_AUTOC, 0xC000 | TUNDRO_AUTOC_KX4_KX_KR_SUPP);
    // As after the first reset: the offered abilities come back from the saved value.
    Hw()->mac.saved_autoneg_ctrl = Autoc();
    Hw()->mac.saved_link_settings_valid = true;
    Hw()->mac.ops.check_link = CountedCheck;
    g_checks = 0;
    (void)Messages();
    EXPECT_EQ(tundro_setup_mac_link_downgear(Hw(), k10G | k1G | k100M | 0x800, false), TUNDRO_SUCCESS);
    EXPECT_EQ(g_checks, 21u);
    EXPECT_EQ(Count(Messages(), "Entering tundro_setup_mac_link_t102"), 5u);
    EXPECT_EQ(Hw()->phy.autoneg_advertised, k10G | k1G | k100M);
    EXPECT_FALSE(Hw()->phy.downgear_active);
    EXPECT_NE(Autoc() & TUNDRO_AUTOC_KR_SUPP, 0u) << "KR offered again at the end";

    // A port without KR never tries the fallback.
    Poke(TUNDRO_AUTOC, 0xC000 | TUNDRO_AUTOC_KX4_SUPP | TUNDRO_AUTOC_KX_SUPP);
    Hw()->mac.saved_autoneg_ctrl = Autoc();
    g_checks = 0;
    (void)Messages();
    EXPECT_EQ(tundro_setup_mac_link_downgear(Hw(), k10G, false), TUNDRO_SUCCESS);
    EXPECT_EQ(g_checks, 15u);
    EXPECT_EQ(Count(Messages(), "Entering tundro_setup_mac_link_t102"), 3u);
}

TEST_F(TundroT102Link, DowngearFallsBackFromABrokenKrLink) {
    // KR resolves but never links; without KR the partner links at KX4, and KR stays off.
    Start("link_partner = \"kx4_kx_kr\"\nlink_kr_fails = true\n");
    Poke(TUNDRO_AUTOC, 0xC000 | TUNDRO_AUTOC_KX4_KX_KR_SUPP);
    Hw()->mac.ops.check_link = CountedCheck;
    g_checks = 0;
    EXPECT_EQ(tundro_setup_mac_link_downgear(Hw(), k10G | k1G, false), TUNDRO_SUCCESS);
    EXPECT_EQ(g_checks, 16u) << "linked on the first check without KR";
    EXPECT_TRUE(Hw()->phy.downgear_active);
    EXPECT_EQ(Autoc() & TUNDRO_AUTOC_KR_SUPP, 0u);
    EXPECT_EQ(Count(Messages(), "Downgear has downgraded"), 0u) << "still 10G";

    // A partner of 1G only links at once, at a speed below the best offered.
    Start("link_partner = \"kx\"\n");
    Poke(TUNDRO_AUTOC, 0xC000 | TUNDRO_AUTOC_KX4_KX_KR_SUPP);
    EXPECT_EQ(tundro_setup_mac_link_downgear(Hw(), k10G | k1G, false), TUNDRO_SUCCESS);
    EXPECT_FALSE(Hw()->phy.downgear_active);
    EXPECT_EQ(Count(Messages(),
                    "tundro_setup_mac_link_downgear: Downgear has downgraded the link speed from the maximum "
                    "advertised"),
              1u);
}

TEST_F(TundroT102Link, LaserAndRateSelectPins) {
    Start("", TUNDRO_DEV_ID_T102_6);
    // A flap only when one is due, and only the first time.
    Hw()->mac.autotry_restart = false;
    u64 start = Now();
    tundro_flap_tx_laser_multispeed_fiber(Hw());
    EXPECT_LT(Now() - start, 1000000ull) << "no flap due";
    Hw()->mac.autotry_restart = true;
    start = Now();
    tundro_flap_tx_laser_multispeed_fiber(Hw());
    EXPECT_GE(Now() - start, 100100000ull) << "off 100 us, then 100 ms for the laser to come back";
    EXPECT_FALSE(Model().laserDisabled());
    EXPECT_FALSE(Hw()->mac.autotry_restart);
    tundro_disable_tx_laser_multispeed_fiber(Hw());
    EXPECT_TRUE(Model().laserDisabled());
    tundro_enable_tx_laser_multispeed_fiber(Hw());
    EXPECT_FALSE(Model().laserDisabled());
    // The firmware's veto leaves the laser as it is.
    Poke(TUNDRO_MMNGC, TUNDRO_MMNGC_MNG_VETO);
    tundro_disable_tx_laser_multispeed_fiber(Hw());
    EXPECT_FALSE(Model().laserDisabled());
    Hw()->mac.autotry_restart = true;
    tundro_flap_tx_laser_multispeed_fiber(Hw());
    EXPECT_TRUE(Hw()->mac.autotry_restart) << "no flap while vetoed";

    tundro_set_hard_rate_select_speed(Hw(), k10G);
    EXPECT_TRUE(Model().rateSelectHigh());
    tundro_set_hard_rate_select_speed(Hw(), k1G);
    EXPECT_FALSE(Model().rateSelectHigh());
    EXPECT_NE(Peek(TUNDRO_ESDP) & TUNDRO_ESDP_SDP5_DIR, 0u) << "still driven";
    const u32 pins = Peek(TUNDRO_ESDP);
    (void)Messages();
    tundro_set_hard_rate_select_speed(Hw(), k100M);
    EXPECT_EQ(Peek(TUNDRO_ESDP), pins);
    EXPECT_EQ(Count(Messages(), "tundro_set_hard_rate_select_speed: Invalid fixed module speed"), 1u);
}

class TundroT102Sfp : public TundroT102Link {
  protected:
    // An SFP+ port with an optical module whose NVM image carries the init-sequence list: kind 5 (port
    // 0's optics) with its block, the first list entry.
    void StartWithList(const std::vector<u16>& block = {0x0003, 0x0B12, 0x0C34, 0x0B56}, u32 words = 0x4000) {
        img::Layout layout;
        layout.nvmClass = img::NvmClass::T102;
        layout.words = words;
        layout.initSequences = std::vector<img::InitSequence>{{5, block}};
        StartWithImage(layout, TUNDRO_DEV_ID_T102_6, "module = \"sfp_sr\"\n");
        Hw()->phy.sfp_type = tundro_sfp_optical_port0;
        Hw()->mac.saved_autoneg_ctrl = 0x4000 | TUNDRO_AUTOC_KX_SUPP;
    }
    // The word of the first list entry that holds its block's place.
    static constexpr u16 kFirstDataOffset = img::kInitList + 2;
};

TEST_F(TundroT102Sfp, ReplaysTheAnalogSequence) {
    StartWithList();
    const std::size_t before = Model().analogWrites().size();
    Hw()->phy.ops.reset = tundro_reset_phy_generic;
    ASSERT_EQ(tundro_setup_sfp_modules_t102(Hw()), TUNDRO_SUCCESS);
    const std::vector<u32> writes(Model().analogWrites().begin() + long(before),
                                  Model().analogWrites().end());
    EXPECT_EQ(writes, (std::vector<u32>{0x0B12, 0x0C34, 0x0B56})) << "the words after the first, in order";
    EXPECT_EQ(Model().analog(0, 0x0B), 0x56u);
    EXPECT_EQ(Autoc() & ~TUNDRO_AUTOC_AN_RESTART, 0x6000u | TUNDRO_AUTOC_KX_SUPP)
        << "the saved value at 10G serial";
    EXPECT_EQ(Hw()->phy.ops.reset, nullptr) << "a module needs no PHY reset";
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC) & TUNDRO_SWFW_MAC_CSR, 0u);
}

TEST_F(TundroT102Sfp, WithoutAListOrAKindNothingIsReplayed) {
    StartWithList();
    SetNvm({{TUNDRO_NVM_PHY_INIT_OFFSET_NL, 0xFFFF}});
    const std::size_t before = Model().analogWrites().size();
    const u32 autoc = Autoc();
    EXPECT_EQ(tundro_setup_sfp_modules_t102(Hw()), TUNDRO_SUCCESS);
    Hw()->phy.sfp_type = TUNDRO_SFP_TYPE_UNKNOWN;
    EXPECT_EQ(tundro_setup_sfp_modules_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Model().analogWrites().size(), before);
    EXPECT_EQ(Autoc(), autoc);
}

TEST_F(TundroT102Sfp, Failures) {
    // A module kind the list does not have.
    StartWithList();
    Hw()->phy.sfp_type = tundro_sfp_passive_cable_port1;
    EXPECT_EQ(tundro_setup_sfp_modules_t102(Hw()), TUNDRO_ERR_SFP_NOT_SUPPORTED);

    // The firmware holds the link registers.
    StartWithList();
    Poke(TUNDRO_SW_FW_SYNC, kDoviHeldByFirmware);
    EXPECT_EQ(tundro_setup_sfp_modules_t102(Hw()), TUNDRO_ERR_SWFW_SYNC);

    // A sequence that runs past the end of the NVM: -3 with the resource given back.
    StartWithList({0x0003, 0x0B01, 0x0B02}, 1024);
    SetNvm({{kFirstDataOffset, 1021}, {1022, 0x0B01}, {1023, 0x0B02}});
    (void)Messages();
    EXPECT_EQ(tundro_setup_sfp_modules_t102(Hw()), TUNDRO_ERR_PHY);
    EXPECT_EQ(Count(Messages(), "tundro_setup_sfp_modules_t102: eeprom read at offset 1024 failed"), 1u);
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC) & TUNDRO_SWFW_MAC_CSR, 0u);

    // The link-mode write after the replay fails.
    StartWithList({0});
    Hw()->mac.ops.write_autoneg_ctrl = [](tundro_hw*, u32, bool) -> s32 { return TUNDRO_ERR_SWFW_SYNC; };
    (void)Messages();
    EXPECT_EQ(tundro_setup_sfp_modules_t102(Hw()), TUNDRO_ERR_SFP_SETUP_NOT_COMPLETE);
    EXPECT_EQ(Count(Messages(), "sfp module setup not complete"), 1u);
}

TEST_F(TundroT102Link, CopperLinkReturnsThePhysStatus) {
    Start("", TUNDRO_DEV_ID_T102_5);
    Hw()->phy.ops.setup_link_speed = [](tundro_hw*, u32, bool) -> s32 { return TUNDRO_ERR_PHY; };
    Poke(TUNDRO_AUTOC, 0x6000);
    EXPECT_EQ(tundro_setup_copper_link_t102(Hw(), k10G, false), TUNDRO_ERR_PHY);
    EXPECT_NE(Autoc() & TUNDRO_AUTOC_AN_RESTART, 0u) << "the MAC link was started all the same";
}

TEST_F(TundroT102Link, StopOnD3AndFirmwareVersion) {
    Start();
    SetNvm({{TUNDRO_NVM_CONTROL_WORD_1, 0}});
    Poke(TUNDRO_AUTOC2, 0);
    EXPECT_EQ(tundro_stop_mac_link_on_d3_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Peek(TUNDRO_AUTOC2), 0u) << "the NVM does not allow it";
    SetNvm({{TUNDRO_NVM_CONTROL_WORD_1, TUNDRO_NVM_D3_LINK_DISABLE_ALLOWED}});
    Hw()->keep_link_in_low_power = true;
    EXPECT_EQ(tundro_stop_mac_link_on_d3_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Peek(TUNDRO_AUTOC2), 0u);
    Hw()->keep_link_in_low_power = false;
    EXPECT_EQ(tundro_stop_mac_link_on_d3_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Peek(TUNDRO_AUTOC2), TUNDRO_AUTOC2_LINK_DISABLE_ON_D3);
    Poke(TUNDRO_AUTOC2, 0);
    Poke(TUNDRO_FWSM, TUNDRO_FWSM_MNG_PRESENT);
    EXPECT_EQ(tundro_stop_mac_link_on_d3_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Peek(TUNDRO_AUTOC2), 0u) << "management firmware keeps the link";

    EXPECT_EQ(tundro_verify_fw_version_t102(Hw()), TUNDRO_SUCCESS) << "only fibre boards are checked";
    struct Case {
        u16 fw, patch, version;
        s32 status;
    };
    const Case cases[] = {
        {0x100, 0x140, 6, TUNDRO_SUCCESS},
        {0x100, 0x140, 5, TUNDRO_ERR_EEPROM_VERSION},
        {0xFFFF, 0x140, 6, TUNDRO_ERR_EEPROM_VERSION},
        {0x100, 0, 6, TUNDRO_ERR_EEPROM_VERSION},
    };
    for (const Case& c : cases) {
        Start("", TUNDRO_DEV_ID_T102_6);
        SetNvm({{TUNDRO_NVM_FW_PTR, c.fw}, {0x104, c.patch}, {0x147, c.version}});
        EXPECT_EQ(tundro_verify_fw_version_t102(Hw()), c.status)
            << c.fw << " " << c.patch << " " << c.version;
    }
    // A pointer beyond the NVM cannot be read.
    Start("eeprom_words = 1024\n", TUNDRO_DEV_ID_T102_6);
    SetNvm({{TUNDRO_NVM_FW_PTR, 0x3FE}});
    EXPECT_EQ(tundro_verify_fw_version_t102(Hw()), TUNDRO_ERR_EEPROM_VERSION);
    EXPECT_EQ(Count(Messages(), "tundro_verify_fw_version_t102: eeprom read at offset 1026 failed"), 1u);
}

// A pointer near the top of the word space whose target lies beyond it is not read from the first
// words instead, where a pointer chain that looks valid may sit.
TEST_F(TundroT102Link, PointersPastTheWordSpaceDoNotWrap) {
    Start("", TUNDRO_DEV_ID_T102_6);
    // What a wrapped read would find: words 0 and 1 pointing at an enabled DOVI block and a patch of
    // a good version.
    SetNvm({{0, 0x120}, {0x121, 0x8000}, {1, 0x140}, {0x147, 6}});
    SetNvm({{TUNDRO_NVM_FW_PTR, 0xFFFE}});
    EXPECT_FALSE(tundro_verify_dovi_fw_enabled_t102(Hw()));
    SetNvm({{TUNDRO_NVM_FW_PTR, 0xFFFD}});
    EXPECT_EQ(tundro_verify_fw_version_t102(Hw()), TUNDRO_ERR_EEPROM_VERSION);
    EXPECT_EQ(Count(Messages(), "tundro_verify_fw_version_t102: eeprom read at offset 65537 failed"), 1u);
}

// The DOVI and patch words of a made image: DOVI takes the link resource only when enabled, and the
// fibre boards need a patch above version 5.
TEST_F(TundroT102Link, TheFirmwareWordsOfAMadeImage) {
    struct Case {
        bool dovi;
        u16 patch;
        s32 version;
    };
    for (const Case& c : {Case{true, 6, TUNDRO_SUCCESS}, Case{false, 6, TUNDRO_SUCCESS},
                          Case{true, 5, TUNDRO_ERR_EEPROM_VERSION}}) {
        SCOPED_TRACE(testing::Message() << c.dovi << " " << c.patch);
        img::Layout layout;
        layout.nvmClass = img::NvmClass::T102;
        layout.words = 0x1000;
        layout.dovi = img::Dovi{c.dovi, c.patch};
        StartWithImage(layout, TUNDRO_DEV_ID_T102_6);
        EXPECT_EQ(tundro_verify_dovi_fw_enabled_t102(Hw()), c.dovi);
        EXPECT_EQ(tundro_verify_fw_version_t102(Hw()), c.version);
        bool locked = !c.dovi;
        u32 autoc = 0;
        ASSERT_EQ(tundro_read_autoneg_ctrl_t102(Hw(), &locked, &autoc), TUNDRO_SUCCESS);
        EXPECT_EQ(locked, c.dovi);
        EXPECT_EQ((Peek(TUNDRO_SW_FW_SYNC) & TUNDRO_SWFW_MAC_CSR) != 0, c.dovi);
        ASSERT_EQ(tundro_write_autoneg_ctrl_t102(Hw(), autoc, locked), TUNDRO_SUCCESS);
        EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC) & TUNDRO_SWFW_MAC_CSR, 0u);
    }
}

} // namespace tundro_t102_link_test
