// The adapter's link operations through the library's calls: link reset against the capabilities, the
// cached settings, the link state (speeds, a multispeed module's retry), settings and capabilities, the
// link-change test, the pause time of a queue pair, media and module classes, physical layers and the
// line loopback. The record's chip link operations are stood in for by the test's own.
#include "device_api2.h"
#include "hwastatus.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_phy.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_sfp.h"
#include "module3/tundro_link.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

struct LinkStandIn {
    // With the values used below this is 0x80 | 0x20 = 0xA0, the mask that the reset test expects
    // to see in the refusal message.
    u32 caps = TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL;
    u32 media = tundro_media_type_fiber;
    u64 layers = 0;
    unsigned layerCalls = 0;
    u32 speed = TUNDRO_LINK_SPEED_10GB_FULL;
    bool up = false;
    bool upAfterSetup = false; // a link that comes up once set up again
    std::vector<u32> setups;
    unsigned checks = 0;
};
// The operations get no test context, so their answers and call records sit in this one object.
// BootLink puts the defaults back, and values set before a BootLink are lost.
LinkStandIn g_link;

s32 LinkCaps(tundro_hw*, u32* speed, bool* autoneg) {
    *speed = g_link.caps;
    *autoneg = true;
    return TUNDRO_SUCCESS;
}
// Records the speed asked for and succeeds whatever it is, so an error status from a link reset
// comes from the library's own checks. With upAfterSetup the link rises here and not in LinkCheck,
// which lets a test tell a retry with a set-up from a plain second check.
s32 LinkSetup(tundro_hw*, u32 speed, bool) {
    g_link.setups.push_back(speed);
    if (g_link.upAfterSetup)
        g_link.up = true;
    return TUNDRO_SUCCESS;
}
// Hands out the configured speed even when the link is down, so a reported speed of 0 without link
// is the library's doing. The counter shows how often one library call looked at the link.
s32 LinkCheck(tundro_hw*, u32* speed, bool* up, bool) {
    ++g_link.checks;
    *speed = g_link.speed;
    *up = g_link.up;
    return TUNDRO_SUCCESS;
}
u32 LinkMedia(tundro_hw*) {
    return g_link.media;
}
// Counts its calls so that a test can prove the library answered without asking the chip.
u64 LinkLayers(tundro_hw*) {
    ++g_link.layerCalls;
    return g_link.layers;
}

class TundroLink : public TundroTest {
  protected:
    // Boots and opens the chip, then replaces the operations in the opened adapter's record. The
    // order matters, as Hw() has to give the record of the adapter just opened. An ASSERT that
    // fails in here ends this helper only and not the test that called it.
    void BootLink(const std::string& chip = "t102", const std::string& keys = "") {
        Boot(chip, keys);
        ASSERT_EQ(Open(), 0u);
        // Reset after Open, so call counts and recorded set-ups start from zero for the test's own
        // calls.
        g_link = LinkStandIn{};
        tundro_mac_ops& mac = Hw()->mac.ops;
        mac.get_link_capabilities = LinkCaps;
        mac.setup_link = LinkSetup;
        mac.check_link = LinkCheck;
        mac.get_media_type = LinkMedia;
        mac.get_supported_physical_layer = LinkLayers;
        Hw()->phy.type = tundro_phy_none; // nothing to scan for
        Hw()->phy.ops.init = nullptr;     // the chip's PHY choice would put its own link operations back
        // The link and media messages are switched on because several tests look for their text.
        // What was gathered during boot is thrown away next, so it can't satisfy a later search.
        _HwaSetDebugMask(HWA_DEBUG_LINK | HWA_DEBUG_MEDIA);
        (void)Messages();
    }
    // Flow control is fixed at 3, the value the reset test expects back in the link state. Callers
    // with negotiation on pass 0xFFFF as the forced speed, and callers that force a speed pass 0
    // as the advertised mask.
    static HWA_LINK_SETTINGS Settings(u32 autoneg, u32 advertised, u32 forced, u32 loopback = 0) {
        HWA_LINK_SETTINGS s{};
        s.Size = HWA_LINK_SETTINGS_SIZE;
        s.AutoNegEnabled = autoneg;
        s.AutoNegAdvertisedSpeedDuplex = advertised;
        s.AutoNegAdvertisedFlowControl = 3;
        s.ForcedSpeedDuplex = forced;
        s.LoopbackMode = loopback;
        return s;
    }
};

// The capabilities are 0xA0, so 0x80 and 0xA0 pass, while an advertised 0x800 and a forced 0x8
// share no bit with them and return 1 with no set-up. The last row advertises the same unsupported
// 0x800 but asks for the MAC loopback: it succeeds, and still nothing is set up.
TEST_F(TundroLink, ResetLinkTakesOnlySupportedSpeeds) {
    struct Case {
        HWA_LINK_SETTINGS settings;
        HWA_STATUS status;
        std::vector<u32> setups;
        const char* message;
    };
    const Case cases[] = {
        {Settings(1, 0x80, 0xFFFF), 0, {0x80}, "Autoneg link reset"},
        {Settings(1, 0xA0, 0xFFFF), 0, {0xA0}, "Calling tundro_setup_link"},
        {Settings(1, 0x800, 0xFFFF),
         1,
         {},
         "Unsupported autoneg speed settings 0x800, adapter capabilities 0xA0"},
        {Settings(0, 0, 0x20), 0, {0x20}, "Forced link reset"},
        {Settings(0, 0, 0x8), 1, {}, "Forcing an unsupported speed"},
        {Settings(1, 0x800, 0xFFFF, HWA_LOOPBACK_MAC), 0, {}, "LoopbackMode                 = 0x1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh boot for each row keeps the set-ups and cached settings of the row before out of
        // the comparison.
        BootLink();
        // The table is const and the call takes a pointer to modifiable settings, so it gets a
        // copy.
        HWA_LINK_SETTINGS s = c.settings;
        EXPECT_EQ(HwaResetLink(handle_, &s, nullptr), c.status);
        EXPECT_EQ(g_link.setups, c.setups);
        EXPECT_TRUE(Contains(Messages(), c.message));
        // The cached settings are the caller's, taken or not.
        HWA_LINK_SETTINGS cached{};
        ASSERT_EQ(HwaGetLinkSettings(handle_, &cached), 0u);
        EXPECT_EQ(cached.AutoNegAdvertisedSpeedDuplex, s.AutoNegAdvertisedSpeedDuplex);
        EXPECT_EQ(cached.ForcedSpeedDuplex, s.ForcedSpeedDuplex);
    }
}

// A reset with null settings must repeat the last ones given: the set-up list shows 0x20 twice,
// once for each call.
TEST_F(TundroLink, ResetLinkWithoutSettingsReappliesTheCachedOnes) {
    BootLink();
    HWA_LINK_SETTINGS s = Settings(1, 0x20, 0xFFFF);
    ASSERT_EQ(HwaResetLink(handle_, &s, nullptr), 0u);
    // Raised between the two resets, so the state filled in by the second call has a link to
    // report.
    g_link.up = true;
    HWA_LINK_STATE state{};
    EXPECT_EQ(HwaResetLink(handle_, nullptr, &state), 0u);
    EXPECT_EQ(g_link.setups, (std::vector<u32>{0x20, 0x20}));
    EXPECT_EQ(state.Size, 36u);
    EXPECT_EQ(state.LinkEstablished, 1u);
    EXPECT_EQ(state.LinkFlowControl, 3u);

    // The t101 lets the link settle.
    BootLink("t101");
    // The wait is measured on the simulated machine's clock, not in real time: at least
    // 150,000,000 ns, which is 150 ms, must pass within the reset.
    const u64 start = Machine().clock().nowNs();
    EXPECT_EQ(HwaResetLink(handle_, nullptr, nullptr), 0u);
    EXPECT_GE(Machine().clock().nowNs() - start, 150000000ull);
}

// The rows separate two effects of a loopback reset: whether the link pipeline is restarted and
// which link mode is left in AUTOC. On the t104 the transceiver loopback does neither, so the
// register keeps its mode.
TEST_F(TundroLink, TheT102TransceiverLoopbackRestartsTheLinkPipeline) {
    struct Case {
        const char* chip;
        u32 loopback;
        bool restarted;
        u32 linkMode;
    };
    // The MAC loopback of the t102 selects its own link mode (10 Gb/s, no negotiation) and restarts.
    for (const Case c : {Case{"t102", HWA_LOOPBACK_TRANSCEIVER, true, 0x6000u},
                         Case{"t102", HWA_LOOPBACK_MAC, true, 0x2000u},
                         Case{"t104", HWA_LOOPBACK_TRANSCEIVER, false, 0x6000u}}) {
        SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.loopback));
        BootLink(c.chip);
        // Puts a known link mode into the model directly, without a library write. Under the mask
        // 0xE000 it reads 0x6000, so a kept mode can be told from the 0x2000 that the t102's MAC
        // loopback selects.
        Model().registers().poke(TUNDRO_AUTOC, 0x6000);
        HWA_LINK_SETTINGS s = Settings(1, 0x80, 0xFFFF, c.loopback);
        EXPECT_EQ(HwaResetLink(handle_, &s, nullptr), 0u);
        EXPECT_TRUE(g_link.setups.empty()) << "no link set-up in a loopback mode";
        const u32 autoc = Model().registers().peek(TUNDRO_AUTOC);
        EXPECT_EQ((autoc & TUNDRO_AUTOC_AN_RESTART) != 0, c.restarted);
        EXPECT_EQ(autoc & 0xE000u, c.linkMode);
    }
}

// Each chip speed must come back as the library's speed bit with its own message. A speed the
// library doesn't know, 0x4000, still counts as link but leaves the speed field alone, whereas no
// link sets that field to 0.
TEST_F(TundroLink, LinkStateReportsTheSpeed) {
    struct Case {
        bool up;
        u32 speed;
        u32 reported;
        const char* message;
    };
    const Case cases[] = {
        {true, TUNDRO_LINK_SPEED_10GB_FULL, 0x80, "10gb full link found."},
        {true, TUNDRO_LINK_SPEED_5GB_FULL, 0x800, "5gb full link found."},
        {true, TUNDRO_LINK_SPEED_2_5GB_FULL, 0x400, "2.5gb full link found."},
        {true, TUNDRO_LINK_SPEED_1GB_FULL, 0x20, "1gb full link found."},
        {true, TUNDRO_LINK_SPEED_100_FULL, 0x8, "100mb full link found."},
        {true, TUNDRO_LINK_SPEED_10_FULL, 0x2, "10mb full link found."},
        {true, 0x4000, 0x1234, "Links up bit Bit 30 indicates adapter has link."}, // the caller's value stays
        {false, TUNDRO_LINK_SPEED_10GB_FULL, 0, "No Link according to bit 30 of LINKS register."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        BootLink();
        g_link.up = c.up;
        g_link.speed = c.speed;
        g_link.media = tundro_media_type_fiber_qsfp;
        HWA_LINK_STATE state{};
        // The fields start with values that no correct answer gives, so an untouched field shows.
        // 0x1234 survives only in the row with the unknown speed, and the 7 must turn into 1 or 0.
        state.LinkSpeedDuplex = 0x1234;
        state.MediaPresent = 7;
        ASSERT_EQ(HwaGetLinkState(handle_, &state), 0u);
        EXPECT_EQ(state.Size, 36u);
        EXPECT_EQ(state.LinkEstablished, c.up ? 1u : 0u);
        EXPECT_EQ(state.MediaPresent, c.up ? 1u : 0u) << "full duplex with link";
        EXPECT_EQ(state.LinkSpeedDuplex, c.reported);
        EXPECT_EQ(state.MediaType, HWA_TUNDRO_MEDIA_QSFP);
        EXPECT_EQ(state.LoopbackMode, 0u);
        // One look is enough even in the row without link, since the module here is not a
        // multispeed one. The next test covers the retry.
        EXPECT_EQ(g_link.checks, 1u);
        EXPECT_TRUE(Contains(Messages(), c.message));
    }
}

// Without link on a multispeed module, the query sets the link up again and looks a second time.
// Here the first check finds it down, the one set-up raises it and the second check reports 1
// Gb/s, 0x20.
TEST_F(TundroLink, LinkStateRetriesAMultispeedModuleAndSeesTheMacLoopback) {
    BootLink();
    Hw()->phy.multispeed_fiber = true;
    g_link.upAfterSetup = true;
    g_link.speed = TUNDRO_LINK_SPEED_1GB_FULL;
    HWA_LINK_STATE state{};
    ASSERT_EQ(HwaGetLinkState(handle_, &state), 0u);
    EXPECT_EQ(g_link.setups.size(), 1u) << "the link was reset once";
    EXPECT_EQ(g_link.checks, 2u);
    EXPECT_EQ(state.LinkEstablished, 1u);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x20u);

    ASSERT_EQ(HwaWriteMacRegister32(handle_, TUNDRO_HLREG0, TUNDRO_HLREG0_LPBK), 0u);
    ASSERT_EQ(HwaGetLinkState(handle_, &state), 0u);
    EXPECT_EQ(state.LoopbackMode, HWA_LOOPBACK_MAC);
}

TEST_F(TundroLink, SettingsAndCapabilities) {
    BootLink();
    // The null cases call the inner functions directly, so the status checked is theirs. They
    // differ: a null handle gives the invalid-handle status for the settings but 1 for the
    // capabilities below.
    EXPECT_EQ(_HwaTundroGetLinkSettings(handle_, nullptr), 1u);
    HWA_LINK_SETTINGS s{};
    EXPECT_EQ(_HwaTundroGetLinkSettings(nullptr, &s), HWA_ADAPTER_HANDLE_INVALID);
    ASSERT_EQ(HwaGetLinkSettings(handle_, &s), 0u);
    EXPECT_EQ(s.Size, 36u);

    // With every bit offered, the result shows exactly which bits the library lets through: 0x800
    // + 0x400 + 0x80 + 0x20 + 0x8 + 0x2 = 0xCAA.
    g_link.caps = 0xFFFFFFFF;
    u32 caps = 0;
    ASSERT_EQ(HwaGetLinkCapabilities(handle_, &caps), 0u);
    EXPECT_EQ(caps, 0xCAAu) << "only the six link speeds";
    EXPECT_EQ(_HwaTundroGetLinkCapabilities(handle_, nullptr), 1u);
    EXPECT_EQ(_HwaTundroGetLinkCapabilities(nullptr, &caps), 1u);
}

TEST_F(TundroLink, LinkStatusChange) {
    BootLink();
    EXPECT_FALSE(HwaHasLinkStatusChanged(handle_));
    // The cause set through EICS; the check's read of EICR clears it.
    ASSERT_EQ(HwaWriteMacRegister32(handle_, TUNDRO_EICS, HWA_TUNDRO_LINK_STATUS_CHANGE), 0u);
    EXPECT_TRUE(HwaHasLinkStatusChanged(handle_));
    // The same question again, with nothing new set, must answer no, because the call before
    // consumed the cause. A caller therefore sees each change once.
    EXPECT_FALSE(HwaHasLinkStatusChanged(handle_));

    // A multispeed module: no signal on SDP0 and no link is a change to act on.
    Hw()->phy.multispeed_fiber = true;
    // The cause was already cleared, so this answer comes from the module check alone. It needs
    // both conditions: the next steps first raise the link with SDP0 still low, then drop the link
    // with SDP0 set, and each time the answer is no.
    EXPECT_TRUE(HwaHasLinkStatusChanged(handle_));
    ASSERT_EQ(HwaWriteMacRegister32(handle_, TUNDRO_LINKS, TUNDRO_LINKS_UP), 0u);
    EXPECT_FALSE(HwaHasLinkStatusChanged(handle_));
    ASSERT_EQ(HwaWriteMacRegister32(handle_, TUNDRO_LINKS, 0), 0u);
    ASSERT_EQ(HwaWriteMacRegister32(handle_, TUNDRO_ESDP, TUNDRO_ESDP_SDP0), 0u);
    EXPECT_FALSE(HwaHasLinkStatusChanged(handle_));
    EXPECT_FALSE(_HwaTundroHasLinkStatusChanged(nullptr));
}

// A t106_x's external copper PHY reports its link changes through its alarm chain: a change sets the
// internal PHY's speed to the copper link's, reading clears it, a hot PHY is powered down and is no
// change, and a board whose firmware serves the PHY is never asked.
TEST_F(TundroLink, LinkStatusChangeFromTheCopperPhyAlarms) {
    // The first and last rows raise the same alarm and differ in the nw_mng_if_sel key alone,
    // which is enough to turn the change into no change and leave the internal speed at 0.
    struct Case {
        const char* alarm;
        const char* keys;
        BOOLEAN changed;
        u32 internalSpeed;
        bool poweredDown;
    };
    const Case cases[] = {
        {"link", "", TRUE, TUNDRO_IPHY_LINK_CTRL_SPEED_10G, false},
        {"none", "", FALSE, 0, false},
        {"overtemp", "", FALSE, 0, true},
        {"link", "nw_mng_if_sel = 0x1000000\n", FALSE, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.alarm << " " << c.keys);
        Boot("t106_x",
             std::string("phy_id = 0x1540241\nphy_link = \"10g\"\nphy_alarm = \"") + c.alarm + "\"\n" +
                 c.keys,
             0, TUNDRO_DEV_ID_T106_X_5);
        ASSERT_EQ(Open(), 0u);
        // Without this PHY type the rows that expect no change could pass for the wrong reason.
        ASSERT_EQ(Hw()->phy.type, tundro_phy_t110);
        EXPECT_EQ(HwaHasLinkStatusChanged(handle_), c.changed);
        EXPECT_EQ(Model().sideBand(TUNDRO_OCFAB_LINK_CTRL_P0), c.internalSpeed);
        EXPECT_EQ(Model().copperPhyPoweredDown(), c.poweredDown);
        EXPECT_FALSE(HwaHasLinkStatusChanged(handle_)) << "the alarm was cleared by reading it";
    }
}

// Two queues share one 32-bit register, the even one in the low half and the odd one in the high
// half. Queues 2 and 3 use the register at 3 / 2 * 4 = 4 past the base. Starting from 0xAAAA5555,
// queue 3 with 0x1234 gives 0x12345555, then queue 2 with 0xBEEF gives 0x1234BEEF, so each write
// must keep the other half.
TEST_F(TundroLink, PauseTimeOfTheCurrentQueue) {
    BootLink();
    const u32 reg = HWA_TUNDRO_PAUSE_TIME_BASE + 4;
    ASSERT_EQ(HwaWriteMacRegister32(handle_, reg, 0xAAAA5555u), 0u);
    // The queue is not an argument of the call; it is taken from the interface record, so it has
    // to be set before each call.
    Interface()->current_tx_queue = 3;
    ASSERT_EQ(HwaSetFlowControlPauseTime(handle_, 0x1234), 0u);
    EXPECT_EQ(Model().registerValue(reg), 0x12345555u) << "queue 3: bits 31:16 only";
    u32 pause = 0;
    ASSERT_EQ(HwaGetFlowControlPauseTime(handle_, &pause), 0u);
    EXPECT_EQ(pause, 0x1234u);
    Interface()->current_tx_queue = 2;
    ASSERT_EQ(HwaSetFlowControlPauseTime(handle_, 0xBEEF), 0u);
    EXPECT_EQ(Model().registerValue(reg), 0x1234BEEFu);
    ASSERT_EQ(HwaGetFlowControlPauseTime(handle_, &pause), 0u);
    EXPECT_EQ(pause, 0xBEEFu);
    EXPECT_EQ(_HwaTundroGetFlowControlPauseTime(handle_, nullptr), 1u);

    // Queues past the last pause-time pair have none: neither that register nor the threshold
    // registers that follow the pause times are read or written.
    const std::size_t before = kestrup_test::RegisterWritesTo(HWA_TUNDRO_PAUSE_TIME_BASE + 32).size();
    // By the same arithmetic queue 8 would land 16 bytes past the base, queue 16 at 32 and queue
    // 127 at 252. Queue 16 would thus hit the register whose writes are counted here. The calls
    // must return 1 and leave the caller's 0x77 alone.
    for (u32 queue : {8u, 16u, 127u}) {
        Interface()->current_tx_queue = queue;
        pause = 0x77;
        EXPECT_EQ(HwaSetFlowControlPauseTime(handle_, 0x4242), 1u) << queue;
        EXPECT_EQ(HwaGetFlowControlPauseTime(handle_, &pause), 1u) << queue;
        EXPECT_EQ(pause, 0x77u);
    }
    EXPECT_EQ(kestrup_test::RegisterWritesTo(HWA_TUNDRO_PAUSE_TIME_BASE + 32).size(), before);
    EXPECT_EQ(Model().registerValue(HWA_TUNDRO_PAUSE_TIME_BASE + 4), 0x1234BEEFu);
}

// Checks three translations from the chip's codes to the library's: media types, module types and
// physical layers. Several chip media share one library code, such as fixed fiber and CX4, which
// both count as fiber.
TEST_F(TundroLink, MediaModuleClassAndPhysicalLayers) {
    BootLink();
    const std::pair<u32, u32> media[] = {
        {tundro_media_type_fiber, HWA_MEDIA_FIBER},     {tundro_media_type_fiber_fixed, HWA_MEDIA_FIBER},
        {tundro_media_type_cx4, HWA_MEDIA_FIBER},       {tundro_media_type_fiber_qsfp, HWA_TUNDRO_MEDIA_QSFP},
        {tundro_media_type_copper, HWA_MEDIA_COPPER},   {tundro_media_type_backplane, HWA_MEDIA_SERDES},
        {tundro_media_type_unknown, HWA_MEDIA_UNKNOWN},
    };
    for (const auto& [shared, code] : media) {
        g_link.media = shared;
        EXPECT_EQ(HwaGetMediaType(handle_), code) << shared;
    }
    EXPECT_TRUE(Contains(Messages(), "Media type is SerDes."));
    EXPECT_EQ(_HwaTundroGetMediaType(nullptr), HWA_MEDIA_UNKNOWN);

    // Puts each module number into the record by value. 0, 3, 4 and 7 to 10 must give 0, 17 must
    // give the "other" type, and the rest up to 16 give 1.
    for (u32 kind = 0; kind <= 17; kind++) {
        Hw()->phy.sfp_type = kind;
        const bool cable = kind == 0 || kind == 3 || kind == 4 || (kind >= 7 && kind <= 10);
        EXPECT_EQ(HwaGetSfpType(handle_), kind == 17 ? HWA_SFP_TYPE_OTHER : cable ? 0u : 1u) << kind;
    }
    Hw()->phy.sfp_type = TUNDRO_SFP_TYPE_NOT_PRESENT;
    EXPECT_EQ(HwaGetSfpType(handle_), HWA_SFP_TYPE_NONE);
    Hw()->phy.sfp_type = TUNDRO_SFP_TYPE_UNKNOWN;
    EXPECT_EQ(HwaGetSfpType(handle_), HWA_SFP_TYPE_OTHER);
    EXPECT_EQ(_HwaTundroGetSfpType(nullptr), HWA_SFP_TYPE_NONE);

    // Five layers move to the library's places; the others stay.
    g_link.layers = TUNDRO_PHYSICAL_LAYER_1000BASE_SX | TUNDRO_PHYSICAL_LAYER_10BASE_T |
                    TUNDRO_PHYSICAL_LAYER_2500BASE_KX | TUNDRO_PHYSICAL_LAYER_2500BASE_T |
                    TUNDRO_PHYSICAL_LAYER_5GBASE_T | TUNDRO_PHYSICAL_LAYER_10GBASE_SR |
                    TUNDRO_PHYSICAL_LAYER_SFP_PLUS_CU;
    // Two of the moved layers land on bits 32 and 33, so the result needs all 64 bits. Comparing
    // the whole value also shows that the moved layers leave nothing behind in their old places.
    u64 layers = 0;
    ASSERT_EQ(HwaGetPhysicalLayer(handle_, &layers), 0u);
    EXPECT_EQ(layers,
              0x80000000ull | 0x20000000ull | 0x40000000ull | 0x100000000ull | 0x200000000ull | 0x40 | 0x8);
    // No module in the cage: nothing, without asking.
    Hw()->phy.sfp_type = TUNDRO_SFP_TYPE_NOT_PRESENT;
    const unsigned calls = g_link.layerCalls;
    // Starts nonzero so that the 0 expected below has to be written by the call.
    layers = 5;
    ASSERT_EQ(HwaGetPhysicalLayer(handle_, &layers), 0u);
    EXPECT_EQ(layers, 0u);
    EXPECT_EQ(g_link.layerCalls, calls);
    EXPECT_EQ(_HwaTundroGetPhysicalLayer(handle_, nullptr), 1u);
}

TEST_F(TundroLink, LineLoopback) {
    // The `tn` PHY loops the line itself.
    BootLink("t102", "phy_id = 0x00A19410\n");
    // BootLink left the type at "none". It is set to unknown so that the identification has a PHY
    // to look for and finds the one given by phy_id.
    Hw()->phy.type = tundro_phy_unknown;
    ASSERT_EQ(tundro_identify_phy(Hw()), TUNDRO_SUCCESS);
    Hw()->phy.phy_semaphore_mask = TUNDRO_SWFW_PHY0;
    ASSERT_EQ(HwaYonnSetLineLoopback(handle_, TRUE), 0u);
    // Read from the model's PHY itself, so the check doesn't rely on the library's own PHY access.
    EXPECT_EQ(Model().phy().read(4, 0) & HWA_TUNDRO_TN_LINE_LOOPBACK, HWA_TUNDRO_TN_LINE_LOOPBACK);
    ASSERT_EQ(HwaYonnSetLineLoopback(handle_, FALSE), 0u);
    EXPECT_EQ(Model().phy().read(4, 0) & HWA_TUNDRO_TN_LINE_LOOPBACK, 0u);

    // Elsewhere the MAC does, but not on top of another loopback.
    BootLink("t101");
    ASSERT_EQ(HwaYonnSetLineLoopback(handle_, TRUE), 0u);
    EXPECT_EQ(Model().registerValue(HWA_TUNDRO_MAC_LINE_LOOPBACK_REG), HWA_TUNDRO_MAC_LINE_LOOPBACK);
    ASSERT_EQ(HwaYonnSetLineLoopback(handle_, FALSE), 0u);
    EXPECT_EQ(Model().registerValue(HWA_TUNDRO_MAC_LINE_LOOPBACK_REG), 0u);
    // With the MAC loopback already on, switching the line loopback on must be refused and its
    // register must stay 0.
    ASSERT_EQ(HwaWriteMacRegister32(handle_, TUNDRO_HLREG0, TUNDRO_HLREG0_LPBK), 0u);
    EXPECT_EQ(HwaYonnSetLineLoopback(handle_, TRUE), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(Model().registerValue(HWA_TUNDRO_MAC_LINE_LOOPBACK_REG), 0u);
    EXPECT_EQ(HwaYonnSetLineLoopback(handle_, FALSE), 0u) << "switching off is always allowed";

    // The later generations have no line loopback.
    BootLink("t105");
    EXPECT_EQ(HwaYonnSetLineLoopback(handle_, TRUE), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(Model().registerValue(HWA_TUNDRO_MAC_LINE_LOOPBACK_REG), 0u);
}

// The copper ports of the t104 and t105 link with what the machine's wire connects them to: the library's
// link query sees the partner's best common speed, and nothing once the cable is pulled.
TEST_F(TundroTest, CopperPortsLinkWithTheirWire) {
    struct Case {
        const char* chip;
        const char* keys;
        u32 speed;
    };
    const Case cases[] = {
        {"t104", "copper_partner = \"10g\"\n", TUNDRO_LINK_SPEED_10GB_FULL},
        {"t104", "copper_partner = \"5g\"\n", TUNDRO_LINK_SPEED_1GB_FULL}, // no 5G on the t104
        {"t104", "copper_partner = \"100m\"\n", TUNDRO_LINK_SPEED_100_FULL},
        {"t104", "phy_id = 0x01540200\ncopper_partner = \"10g\"\n", TUNDRO_LINK_SPEED_10GB_FULL},
        {"t104", "wire = \"loopback\"\n", TUNDRO_LINK_SPEED_10GB_FULL},
        {"t105", "copper_partner = \"10g\"\n", TUNDRO_LINK_SPEED_10GB_FULL},
        {"t105", "copper_partner = \"5g\"\n", TUNDRO_LINK_SPEED_5GB_FULL},
        {"t105", "copper_partner = \"2_5g\"\n", TUNDRO_LINK_SPEED_2_5GB_FULL},
        {"t105", "copper_partner = \"1g\"\n", TUNDRO_LINK_SPEED_1GB_FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.keys);
        Boot(c.chip, c.keys);
        ASSERT_EQ(Open(), 0u);
        HWA_LINK_STATE state{};
        ASSERT_EQ(HwaGetLinkState(handle_, &state), 0u);
        EXPECT_EQ(state.LinkEstablished, 1u);
        EXPECT_EQ(state.LinkSpeedDuplex, c.speed);

        // Pulled while the adapter stays open, so the second query has to notice the loss itself
        // instead of repeating the first answer.
        Machine().wire().connect(Bdf(), hwasim::WireMode::Unplugged);
        state = HWA_LINK_STATE{};
        ASSERT_EQ(HwaGetLinkState(handle_, &state), 0u);
        EXPECT_EQ(state.LinkEstablished, 0u) << "the cable is pulled";
        EXPECT_EQ(state.LinkSpeedDuplex, 0u);
    }
    // Without a partner there is no link, and a link set-up that advertises 1G only links at 1G.
    Boot("t104");
    ASSERT_EQ(Open(), 0u);
    HWA_LINK_STATE state{};
    ASSERT_EQ(HwaGetLinkState(handle_, &state), 0u);
    EXPECT_EQ(state.LinkEstablished, 0u);
    Boot("t104", "phy_id = 0x01540200\ncopper_partner = \"10g\"\n");
    ASSERT_EQ(Open(), 0u);
    // The partner offers 10g again, but only 1G is advertised, so the 1G in the returned state
    // shows that the settings reached the PHY and limited the link.
    HWA_LINK_SETTINGS settings{};
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    settings.AutoNegEnabled = 1;
    settings.AutoNegAdvertisedSpeedDuplex = TUNDRO_LINK_SPEED_1GB_FULL;
    settings.AutoNegAdvertisedFlowControl = 3;
    ASSERT_EQ(HwaResetLink(handle_, &settings, &state), 0u);
    EXPECT_EQ(state.LinkEstablished, 1u);
    EXPECT_EQ(state.LinkSpeedDuplex, u32(TUNDRO_LINK_SPEED_1GB_FULL));
}

} // namespace
