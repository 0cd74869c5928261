// Multispeed fibre link set-up over stand-ins for the chip's MAC link operations, with the real soft
// rate select on the xgbe model's module: the attempts, checks and laser flaps of each outcome, the
// speeds recorded, the RS0/RS1 bytes, the media rules and the failures handed back.
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_i2c.h"
#include "module3/shared/tundro_multispeed.h"
#include "module3/shared/tundro_regs.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

struct MultispeedStandIn {
    u32 caps = TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL;
    s32 capsStatus = TUNDRO_SUCCESS;
    s32 setupStatus = TUNDRO_SUCCESS;
    u32 media = tundro_media_type_fiber;
    u32 linkAt = 0;         // the speed the partner links at (0: none)
    unsigned upOnCheck = 0; // ... from this check of that speed on (1: the first)
    u32 current = 0;
    unsigned checksAtCurrent = 0;
    std::vector<u32> setups;
    unsigned checks = 0;
    unsigned flaps = 0;
};
MultispeedStandIn g_ms;

s32 MsCaps(tundro_hw*, u32* speed, bool* autoneg) {
    *speed = g_ms.caps;
    *autoneg = false;
    return g_ms.capsStatus;
}
s32 MsSetupMacLink(tundro_hw*, u32 speed, bool) {
    g_ms.setups.push_back(speed);
    g_ms.current = speed;
    g_ms.checksAtCurrent = 0;
    return g_ms.setupStatus;
}
s32 MsCheck(tundro_hw*, u32* speed, bool* up, bool wait) {
    EXPECT_FALSE(wait);
    ++g_ms.checks;
    ++g_ms.checksAtCurrent;
    *speed = g_ms.current;
    *up = g_ms.current == g_ms.linkAt && g_ms.checksAtCurrent >= g_ms.upOnCheck;
    return TUNDRO_SUCCESS;
}
void MsFlap(tundro_hw*) {
    ++g_ms.flaps;
}
u32 MsMedia(tundro_hw*) {
    return g_ms.media;
}

class TundroMultispeed : public TundroTest {
  protected:
    void BootModule(const std::string& module = "sfp_dual_sr") {
        Boot("t102", "module = \"" + module + "\"\n");
        ASSERT_EQ(Open(), 0u);
        g_ms = MultispeedStandIn{};
        tundro_mac_ops& mac = Hw()->mac.ops;
        mac.get_link_capabilities = MsCaps;
        mac.setup_mac_link = MsSetupMacLink;
        mac.check_link = MsCheck;
        mac.flap_tx_laser = MsFlap;
        mac.get_media_type = MsMedia;
        mac.set_rate_select_speed = tundro_set_soft_rate_select_speed;
        Hw()->phy.phy_semaphore_mask = TUNDRO_SWFW_PHY0;
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
        (void)Messages();
    }
    u8 Rs0() { return Model().module().byte(0xA2, TUNDRO_SFF_SFF_8472_OSCB); }
    u8 Rs1() { return Model().module().byte(0xA2, TUNDRO_SFF_SFF_8472_ESCB); }
};

TEST_F(TundroMultispeed, AttemptsChecksAndFlaps) {
    constexpr u32 k10 = TUNDRO_LINK_SPEED_10GB_FULL;
    constexpr u32 k1 = TUNDRO_LINK_SPEED_1GB_FULL;
    struct Case {
        const char* name;
        u32 requested;
        u32 caps;
        u32 linkAt;
        unsigned upOnCheck;
        std::vector<u32> setups;
        unsigned checks;
        u32 advertised;
        u8 rs;
        s32 status = TUNDRO_SUCCESS;
    };
    const Case cases[] = {
        // One speed without link: five checks, no second round.
        {"10G only, no link", k10, k10 | k1, 0, 0, {k10}, 5, k10, 0x08},
        // Both without link: 10G, 1G, then 10G again alone.
        {"both, no link", k10 | k1, k10 | k1, 0, 0, {k10, k1, k10}, 11, k10 | k1, 0x08},
        {"both, link at 1G", k10 | k1, k10 | k1, k1, 1, {k10, k1}, 6, k10 | k1, 0x00},
        {"both, link at 10G on the third check", k10 | k1, k10 | k1, k10, 3, {k10}, 3, k10 | k1, 0x08},
        {"1G only, no link", k1, k10 | k1, 0, 0, {k1}, 1, k1, 0x00},
        // Only what the link supports is tried and recorded.
        {"both asked, 10G supported", k10 | k1, k10, 0, 0, {k10}, 5, k10, 0x08},
        // Nothing it can run: a failure, with the recorded speeds left as they were.
        {"nothing supported", k10 | k1, 0x8, 0, 0, {}, 0, 0x0C, 0x55, TUNDRO_ERR_LINK_SETUP},
        {"nothing asked", 0x8, k10 | k1, 0, 0, {}, 0, 0x0C, 0x55, TUNDRO_ERR_LINK_SETUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootModule();
        g_ms.caps = c.caps;
        g_ms.linkAt = c.linkAt;
        g_ms.upOnCheck = c.upOnCheck;
        Model().module().setByte(0xA2, TUNDRO_SFF_SFF_8472_OSCB, 0x55);
        Model().module().setByte(0xA2, TUNDRO_SFF_SFF_8472_ESCB, 0x55);
        Hw()->phy.autoneg_advertised = 0x0C;
        EXPECT_EQ(tundro_setup_mac_link_multispeed_fiber(Hw(), c.requested, false), c.status);
        EXPECT_EQ(g_ms.setups, c.setups);
        EXPECT_EQ(g_ms.checks, c.checks);
        EXPECT_EQ(g_ms.flaps, c.setups.size()) << "a laser flap after every MAC link set-up";
        EXPECT_EQ(Hw()->phy.autoneg_advertised, c.advertised);
        // The rate select bit follows the last speed set; the other bits of the bytes stay.
        EXPECT_EQ(Rs0(), c.setups.empty() ? 0x55 : u8(0x55 | c.rs));
        EXPECT_EQ(Rs1(), c.setups.empty() ? 0x55 : u8(0x55 | c.rs));
    }
}

TEST_F(TundroMultispeed, TimingOfOneSpeed) {
    BootModule();
    const u64 start = Machine().clock().nowNs();
    EXPECT_EQ(tundro_setup_mac_link_multispeed_fiber(Hw(), TUNDRO_LINK_SPEED_10GB_FULL, false),
              TUNDRO_SUCCESS);
    EXPECT_GE(Machine().clock().nowNs() - start, (40 + 5 * 100) * 1000000ull);
}

TEST_F(TundroMultispeed, MediaDecidesTheRateSelect) {
    // A QSFP+ module is not told its rate.
    BootModule("qsfp_sr");
    g_ms.media = tundro_media_type_fiber_qsfp;
    EXPECT_EQ(tundro_setup_mac_link_multispeed_fiber(Hw(), TUNDRO_LINK_SPEED_10GB_FULL, false),
              TUNDRO_SUCCESS);
    EXPECT_EQ(Model().i2cBus().starts(), 0u);
    EXPECT_EQ(g_ms.setups.size(), 1u);

    // Fixed-speed fibre is; an unexpected media is named and set up all the same.
    BootModule();
    g_ms.media = tundro_media_type_fiber_fixed;
    EXPECT_EQ(tundro_setup_mac_link_multispeed_fiber(Hw(), TUNDRO_LINK_SPEED_10GB_FULL, false),
              TUNDRO_SUCCESS);
    EXPECT_EQ(Rs0(), 0x08);
    BootModule();
    g_ms.media = tundro_media_type_backplane;
    EXPECT_EQ(tundro_setup_mac_link_multispeed_fiber(Hw(), TUNDRO_LINK_SPEED_1GB_FULL, false),
              TUNDRO_SUCCESS);
    EXPECT_TRUE(Contains(Messages(), "tundro_setup_mac_link_multispeed_fiber: Unexpected media type."));
    EXPECT_EQ(Model().i2cBus().starts(), 0u);
    EXPECT_EQ(g_ms.setups, (std::vector<u32>{TUNDRO_LINK_SPEED_1GB_FULL}));
}

TEST_F(TundroMultispeed, FailuresAreHandedBack) {
    BootModule();
    g_ms.capsStatus = TUNDRO_ERR_LINK_SETUP;
    EXPECT_EQ(tundro_setup_mac_link_multispeed_fiber(Hw(), 0xA0, false), TUNDRO_ERR_LINK_SETUP);
    EXPECT_TRUE(g_ms.setups.empty());

    BootModule();
    g_ms.setupStatus = TUNDRO_ERR_SWFW_SYNC;
    EXPECT_EQ(tundro_setup_mac_link_multispeed_fiber(Hw(), 0xA0, false), TUNDRO_ERR_SWFW_SYNC);
    EXPECT_EQ(g_ms.setups.size(), 1u) << "no second speed after a failed set-up";
    EXPECT_EQ(g_ms.flaps, 0u);
}

TEST_F(TundroMultispeed, SoftRateSelect) {
    BootModule();
    Model().module().setByte(0xA2, TUNDRO_SFF_SFF_8472_OSCB, 0xF7);
    Model().module().setByte(0xA2, TUNDRO_SFF_SFF_8472_ESCB, 0x00);
    tundro_set_soft_rate_select_speed(Hw(), TUNDRO_LINK_SPEED_10GB_FULL);
    EXPECT_EQ(Rs0(), 0xFF);
    EXPECT_EQ(Rs1(), 0x08);
    tundro_set_soft_rate_select_speed(Hw(), TUNDRO_LINK_SPEED_1GB_FULL);
    EXPECT_EQ(Rs0(), 0xF7);
    EXPECT_EQ(Rs1(), 0x00);

    const unsigned starts = Model().i2cBus().starts();
    tundro_set_soft_rate_select_speed(Hw(), TUNDRO_LINK_SPEED_100_FULL);
    EXPECT_TRUE(Contains(Messages(), "Invalid fixed module speed"));
    EXPECT_EQ(Model().i2cBus().starts(), starts);

    Model().module().setRefusing(true);
    tundro_set_soft_rate_select_speed(Hw(), TUNDRO_LINK_SPEED_10GB_FULL);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "tundro_set_soft_rate_select_speed: Failed to read Rx Rate Select RS0"));
    EXPECT_FALSE(Contains(lines, "RS1"));
}

} // namespace
