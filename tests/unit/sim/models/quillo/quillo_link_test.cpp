// The "quillo" model's PHY and link firmware: the capability record and its busy and refused answers,
// the configuration and the link it brings up on the virtual clock, the link information, its events
// and the MAC registers that follow the link, MAC settings, loopbacks and the counter pair.
#include "quillo_rig.h"

namespace {

using namespace quillo_test;

struct LinkRig : QuilloRig {
    explicit LinkRig(const std::string& keys = "") : QuilloRig(keys) { program(AqSet::Pf); }
    std::uint16_t capabilities(bool phyView, std::vector<std::uint8_t>& record) {
        Descriptor d = Indirect(aq::kGetPhyCapabilities, std::uint16_t(record.size()));
        d[16] = phyView ? aq::kPhyCapsPhyView : 0;
        return retval(AqSet::Pf, d, &record);
    }
    Descriptor linkInfo(std::uint16_t lse = 0) {
        Descriptor d = Command(aq::kGetLinkInfo);
        Put16(d, 16, lse);
        return send(AqSet::Pf, d);
    }
    // 0x0601 from a capability record, with the ability byte given.
    std::uint16_t configure(const std::vector<std::uint8_t>& caps, std::uint8_t abilities,
                            std::uint8_t speeds = 0) {
        Descriptor d = Command(aq::kSetPhyConfig);
        std::copy(caps.begin(), caps.begin() + 4, d.begin() + 16);
        d[20] = speeds ? speeds : caps[4];
        d[21] = abilities;
        d[29] = caps[13];
        d[30] = caps[14] & 0x1F;
        return retval(AqSet::Pf, d);
    }
    std::uint16_t simple(std::uint16_t opcode,
                         std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
        Descriptor d = Command(opcode);
        for (const auto& [at, v] : bytes)
            d[at] = v;
        return retval(AqSet::Pf, d);
    }
};

TEST(QuilloLink, CapabilitiesAnswerBusyRefusedAndBothViews) {
    {
        LinkRig rig("phy_caps_busy = 3");
        std::vector<std::uint8_t> record(aq::kPhyCapabilitiesBytes);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rig.capabilities(false, record), aq::kRcAgain);
        EXPECT_EQ(rig.capabilities(false, record), aq::kRcOk);
        std::vector<std::uint8_t> small(512);
        EXPECT_EQ(rig.capabilities(false, small), aq::kRcInvalid);
    }
    {
        LinkRig rig("phy_caps_refused = true");
        std::vector<std::uint8_t> record(aq::kPhyCapabilitiesBytes);
        EXPECT_EQ(rig.capabilities(false, record), aq::kRcIoError);
    }
    LinkRig rig("phy_types = 0x0200400000\nlink_speeds = 0x18\npause = 1\neee_caps = 0x0006\n"
                "fec_abilities = 0x07\nmodule_type = 0x030201");
    std::vector<std::uint8_t> phy(aq::kPhyCapabilitiesBytes, 0xEE), now(aq::kPhyCapabilitiesBytes, 0xEE);
    const Descriptor back = rig.send(
        AqSet::Pf,
        [] {
            Descriptor d = QuilloRig::Indirect(aq::kGetPhyCapabilities, aq::kPhyCapabilitiesBytes);
            d[16] = aq::kPhyCapsPhyView;
            return d;
        }(),
        &phy);
    EXPECT_EQ(Get16(back, 4), aq::kPhyCapabilitiesBytes);
    EXPECT_EQ(std::vector<std::uint8_t>(phy.begin(), phy.begin() + 4),
              (std::vector<std::uint8_t>{0, 0, 0x40, 0}));
    EXPECT_EQ(phy[13], 0x02);
    EXPECT_EQ(phy[4], 0x18);
    EXPECT_EQ(phy[5], 0x13) << "the PHY can pause both ways and autonegotiate";
    EXPECT_EQ(phy[6], 0x06);
    EXPECT_EQ(phy[14], 0x07);
    EXPECT_EQ(phy[20], 0x01);
    EXPECT_EQ(phy[22], 0x03);
    EXPECT_EQ(phy[100], 0) << "the rest of the record is 0";

    // The configuration in effect: transmit pause only, then what a new configuration says.
    ASSERT_EQ(rig.capabilities(false, now), 0);
    EXPECT_EQ(now[5], 0x11);
    ASSERT_EQ(rig.configure(now, 0x02 | 0x10, 0x08), 0);
    ASSERT_EQ(rig.capabilities(false, now), 0);
    EXPECT_EQ(now[4], 0x08);
    EXPECT_EQ(now[5], 0x12);
}

TEST(QuilloLink, ARestartTakesTheLinkDownAndBringsItUpOnTheClock) {
    LinkRig rig("link_up_ms = 50");
    EXPECT_EQ(rig.linkInfo(aq::kLseChange | aq::kLseEnable)[20] & aq::kLinkInfoUp, aq::kLinkInfoUp);
    EXPECT_EQ(rig.rd(reg::kMacLinkStatus), reg::kLinkUp | reg::kLinkSpeedCode.of(3)) << "40G";
    std::vector<std::uint8_t> caps(aq::kPhyCapabilitiesBytes);
    ASSERT_EQ(rig.capabilities(false, caps), 0);

    // Without the restart bit the configuration is kept and the link stays.
    ASSERT_EQ(rig.configure(caps, caps[5], 0x08), 0);
    EXPECT_EQ(rig.model().link().restarts, 0u);
    EXPECT_EQ(rig.linkInfo()[19], 0x10);

    const unsigned events = rig.model().eventsPosted(AqSet::Pf);
    ASSERT_EQ(rig.configure(caps, caps[5] | aq::kAbilityRestart, 0x08), 0);
    EXPECT_EQ(rig.rd(reg::kMacLinkStatus), 0u);
    EXPECT_EQ(rig.linkInfo()[20] & aq::kLinkInfoUp, 0);
    rig.advanceUs(49000);
    EXPECT_EQ(rig.rd(reg::kMacLinkStatus) & reg::kLinkUp, 0u);
    rig.advanceUs(1000);
    EXPECT_EQ(rig.rd(reg::kMacLinkStatus), reg::kLinkUp | reg::kLinkSpeedCode.of(2)) << "now 10G";
    EXPECT_EQ(rig.rd(reg::kMacLinkStatus + 4 * 1), 0u) << "another port's link";
    const Descriptor info = rig.linkInfo();
    EXPECT_EQ(info[20], aq::kLinkInfoUp | aq::kLinkInfoMedia);
    EXPECT_EQ(info[19], 0x08);
    // Down and up, each an event with the link information.
    ASSERT_EQ(rig.model().eventsPosted(AqSet::Pf), events + 2);
    const Descriptor up = rig.event(AqSet::Pf, events + 1);
    EXPECT_EQ(Get16(up, 2), aq::kGetLinkInfo);
    EXPECT_EQ(up[20] & aq::kLinkInfoUp, aq::kLinkInfoUp);

    // Masked events, or a line without partner: no event, no link.
    ASSERT_EQ(rig.simple(aq::kSetLinkEventMask, {{24, aq::kEventMaskLinkUpDown}}), 0);
    rig.model().setPartner(false);
    EXPECT_EQ(rig.model().eventsPosted(AqSet::Pf), events + 2);
    ASSERT_EQ(rig.configure(caps, caps[5] | aq::kAbilityRestart), 0);
    rig.advanceUs(1000000);
    EXPECT_EQ(rig.linkInfo()[20] & aq::kLinkInfoUp, 0);
}

TEST(QuilloLink, ThePauseResolvedIsTheConfigurationsAndThePartners) {
    struct Case {
        std::uint8_t pause, partner, an;
    };
    const Case cases[] = {{3, 3, 0x61}, {2, 3, 0x41}, {1, 3, 0x21}, {3, 2, 0x41}, {0, 3, 0x01}};
    for (const Case& c : cases) {
        LinkRig rig("pause = " + std::to_string(c.pause) + "\npartner_pause = " + std::to_string(c.partner));
        EXPECT_EQ(rig.linkInfo()[21], c.an) << int(c.pause) << "/" << int(c.partner);
    }
    LinkRig down("link_up_at_power_on = false");
    EXPECT_EQ(down.linkInfo()[21], 0);
    EXPECT_EQ(down.linkInfo()[20], aq::kLinkInfoMedia);
}

TEST(QuilloLink, MacSettingsLoopbacksAndCountersAreKept) {
    LinkRig rig("link_partner = false\nlink_up_ms = 10");
    EXPECT_EQ(rig.linkInfo()[20] & aq::kLinkInfoUp, 0);
    // The MAC configuration: the maximum frame shows in its register and the link information.
    ASSERT_EQ(rig.simple(aq::kSetMacConfig, {{16, 0x00}, {17, 0x08}, {18, aq::kMacCrc | 0x18}}), 0);
    EXPECT_EQ(rig.rd(reg::kMaxFrame) >> 16, 0x0800u);
    Descriptor info = rig.linkInfo();
    EXPECT_EQ(Get16(info, 24), 0x0800);
    EXPECT_EQ(info[26], aq::kMacCrc | 0x18);
    EXPECT_EQ(rig.simple(aq::kSetMacConfig, {}), aq::kRcInvalid);

    // A loopback closes the link without a partner; taking it away opens it again.
    ASSERT_EQ(rig.simple(aq::kSetLoopback, {{16, 1}}), 0);
    rig.advanceUs(10000);
    info = rig.linkInfo();
    EXPECT_EQ(info[20] & aq::kLinkInfoUp, aq::kLinkInfoUp);
    EXPECT_EQ(info[23], 1);
    ASSERT_EQ(rig.simple(aq::kSetLoopback, {{16, 0}}), 0);
    rig.advanceUs(10000);
    EXPECT_EQ(rig.linkInfo()[20] & aq::kLinkInfoUp, 0);
    // So does the MAC's own loopback bit, in the link register.
    rig.wr(reg::kMacLoopback, reg::kMacLoopbackOn);
    EXPECT_EQ(rig.rd(reg::kMacLinkStatus) & reg::kLinkUp, reg::kLinkUp);

    ASSERT_EQ(rig.simple(aq::kSetPhyDebug, {{16, 0x30}}), 0);
    EXPECT_EQ(rig.model().link().phyDebug, 0x30);

    rig.model().link().counters = {7, 9};
    Descriptor d = Command(aq::kFirmwareCounters);
    Put16(d, 17, aq::kCounterSelector);
    Put32(d, 20, aq::kCounterPairItem);
    const Descriptor back = rig.send(AqSet::Pf, d);
    EXPECT_EQ(Get32(back, 20), 4u);
    EXPECT_EQ(Get32(back, 24), 7u);
    EXPECT_EQ(Get32(back, 28), 9u);
    Put32(d, 20, 0x801C);
    EXPECT_EQ(rig.retval(AqSet::Pf, d), aq::kRcNoEntry);
}

} // namespace
