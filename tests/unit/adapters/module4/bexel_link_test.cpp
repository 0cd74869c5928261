// Link state by PHY path, link reset with its settings and loopback modes, link changes, and the statistics
// record gathered from the counters.
#include <cstring>

#include "bexel_fixture.h"

namespace bexeltest {
namespace {

using BexelLink = BexelTest;

TEST_F(BexelLink, LinkStateByPath) {
    struct Case {
        std::uint8_t phyType;
        const char* keys;
        HWA_STATUS status;
        u32 speed, media;
    } cases[] = {
        {1, "", 0, 0x80, 3},                                 // link blocks
        {1, "link_partner = false", 0xC86A2008u, 0, 0},      // link blocks, nobody on the line
        {8, "", 0, 0x80, 1},                                 // firmware PHY
        {10, "", 0, 0x80, 0xFFFF},                           // firmware PHY of an unknown media
        {8, "link_partner = false", 0xC86A2008u, 0, 0},      // firmware up, no link
        {8, "phy_heartbeat_dead = true", 0xC86A2008u, 0, 0}, // firmware down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.phyType) << " " << c.keys);
        Image image;
        image.phyType = c.phyType;
        Boot(image, c.keys);
        OpenOk(0);
        HWA_LINK_STATE state{};
        state.Size = sizeof(state);
        EXPECT_EQ(HwaGetLinkState(Handle(), &state), c.status);
        EXPECT_EQ(state.LinkSpeedDuplex, c.speed);
        EXPECT_EQ(state.MediaType, c.media);
        EXPECT_EQ(state.LinkEstablished, c.status == 0 ? 1u : 0u);
        if (c.phyType == 8 && c.status != 0 && std::string(c.keys).find("heartbeat") != std::string::npos) {
            // 0xD7FD did not read 0x70: the PCS status is not asked.
            EXPECT_EQ(Model().phyReads(3, 0x21), 0u);
        }
    }
}

TEST_F(BexelLink, CapabilitiesAndDefaultSettingsFollowThePhyType) {
    for (std::uint8_t type : {1, 4, 9, 10, 2}) {
        Image image;
        image.phyType = type;
        Boot(image);
        OpenOk(0);
        u32 caps = 9;
        EXPECT_EQ(HwaGetLinkCapabilities(Handle(), &caps), 0u);
        const u32 want = type == 1 || (type >= 4 && type <= 9) ? 0x80u : 0u;
        EXPECT_EQ(caps, want) << int(type);
        EXPECT_EQ(Adapter()->LinkSettings.AutoNegAdvertisedSpeedDuplex, want);
        EXPECT_EQ(Adapter()->LinkSettings.ForcedSpeedDuplex, 0xFFFFu);
    }
}

TEST_F(BexelLink, ResetLinkChecksTheRequestAgainstTheCapabilities) {
    Boot();
    OpenOk(0);
    HWA_LINK_SETTINGS settings = Adapter()->LinkSettings;
    settings.AutoNegAdvertisedSpeedDuplex = 0x20; // 1 Gb/s on a 10-gigabit PHY
    EXPECT_EQ(HwaResetLink(Handle(), &settings, nullptr), 1u);
    EXPECT_EQ(Adapter()->LinkSettings.AutoNegAdvertisedSpeedDuplex, 0x20u); // stored all the same
    settings.AutoNegAdvertisedSpeedDuplex = 0x80;
    HWA_LINK_STATE state{};
    EXPECT_EQ(HwaResetLink(Handle(), &settings, &state), 0u);
    EXPECT_EQ(state.LinkEstablished, 1u);
    settings.AutoNegEnabled = 0;
    settings.ForcedSpeedDuplex = 0x80;
    EXPECT_EQ(HwaResetLink(Handle(), &settings, nullptr), 0u);
    settings.ForcedSpeedDuplex = 0x20;
    EXPECT_EQ(HwaResetLink(Handle(), &settings, nullptr), 1u);
    EXPECT_EQ(HwaResetLink(Handle(), nullptr, nullptr), 1u); // the cached settings: forced 1 Gb/s again
}

TEST_F(BexelLink, RefusedLoopbackModeFailsAndLeavesLoopbackOff) {
    Boot();
    OpenOk(0);
    for (u32 mode : {1u, 4u, 5u}) {
        SCOPED_TRACE(mode);
        HWA_LINK_SETTINGS settings = Adapter()->LinkSettings;
        settings.LoopbackMode = mode;
        EXPECT_EQ(HwaResetLink(Handle(), &settings, nullptr), 1u);
        EXPECT_EQ(settings.LoopbackMode, 0u);
        EXPECT_EQ(Iface()->LoopbackMode, 0u);
        EXPECT_EQ(Adapter()->LinkSettings.LoopbackMode, mode); // cached before the loopback step
        EXPECT_FALSE(Model().phyLoopback());
    }
    // PHY loopback needs a firmware PHY: a clause-22 PHY takes neither mode 2 nor 3.
    Image image;
    image.phyType = 5;
    Boot(image);
    OpenOk(0);
    for (u32 mode : {2u, 3u}) {
        SCOPED_TRACE(mode);
        HWA_LINK_SETTINGS settings = Adapter()->LinkSettings;
        settings.LoopbackMode = mode;
        EXPECT_EQ(HwaResetLink(Handle(), &settings, nullptr), 1u);
        EXPECT_EQ(Iface()->LoopbackMode, 0u);
        EXPECT_FALSE(Model().phyLoopback());
    }
}

TEST_F(BexelLink, PhyLoopbackOnAndOff) {
    Boot(Image{}, "link_partner = false");
    OpenOk(0);
    HWA_LINK_SETTINGS settings = Adapter()->LinkSettings;
    settings.LoopbackMode = 3;
    HWA_LINK_STATE state{};
    EXPECT_EQ(HwaResetLink(Handle(), &settings, &state), 0u);
    EXPECT_EQ(Iface()->LoopbackMode, 2u);
    EXPECT_EQ(state.LoopbackMode, 2u);
    EXPECT_EQ(state.LinkEstablished, 1u); // the PHY is its own partner
    settings.LoopbackMode = 0;
    EXPECT_EQ(HwaResetLink(Handle(), &settings, &state), 0u);
    EXPECT_FALSE(Model().phyLoopback());
    EXPECT_EQ(state.LoopbackMode, 0u);
}

TEST_F(BexelLink, TypeNineLoopbackGoesThroughAResetOfThePhy) {
    Image image;
    image.phyType = 9;
    Boot(image);
    OpenOk(0, kFullFlags);
    HWA_LINK_SETTINGS settings = Adapter()->LinkSettings;
    settings.LoopbackMode = 2;
    EXPECT_EQ(HwaResetLink(Handle(), &settings, nullptr), 0u);
    EXPECT_EQ(Model().phyRegister(3, 0x26), 0x0E03);
    EXPECT_TRUE(Model().phyLoopback());
    settings.LoopbackMode = 0;
    EXPECT_EQ(HwaResetLink(Handle(), &settings, nullptr), 0u);
    EXPECT_EQ(Model().phyRegister(3, 0x26), 0x0E00);
    EXPECT_FALSE(Model().phyLoopback());
}

TEST_F(BexelLink, LinkChangesAreSeenPerAdapter) {
    Boot();
    OpenOk(0);
    OpenOk(1);
    EXPECT_TRUE(HwaHasLinkStatusChanged(Handle(0)));
    EXPECT_FALSE(HwaHasLinkStatusChanged(Handle(0)));
    EXPECT_TRUE(HwaHasLinkStatusChanged(Handle(1))); // its own first sight of the link
    hwahost::sim::CurrentMachine().wire().connect(hwasim::Bdf{0, 5, 0, 0}, hwasim::WireMode::Unplugged);
    EXPECT_TRUE(HwaHasLinkStatusChanged(Handle(0)));
    EXPECT_FALSE(HwaHasLinkStatusChanged(Handle(1)));
}

TEST_F(BexelLink, StatisticsAddWhatTheCountersGatheredInBetween) {
    Boot();
    OpenOk(0, kFullFlags);
    ASSERT_EQ(HwaStartAdapter(Handle()), 0u);
    HWA_LINK_SETTINGS settings = Adapter()->LinkSettings;
    settings.LoopbackMode = 2;
    ASSERT_EQ(HwaResetLink(Handle(), &settings, nullptr), 0u);
    std::vector<u8> frame(100, 0x11);
    std::memset(frame.data(), 0xFF, 6);
    auto sendAndReceive = [&] {
        ASSERT_EQ(HwaTransmitDataOnQueue(Handle(), 0, frame.data(), 100, nullptr), 0u);
        std::vector<u8> buffer(4096);
        u32 length = 4096, status = 0;
        ASSERT_EQ(HwaReceiveDataOnQueue(Handle(), 0, buffer.data(), &length, &status), 0u);
    };
    sendAndReceive();
    sendAndReceive();
    u64 counters[19] = {};
    EXPECT_EQ(HwaGetAdapterStatistics(Handle(), counters, 151), 0xC86A0002u);
    EXPECT_EQ(HwaGetAdapterStatistics(Handle(), counters, sizeof(counters)), 0u);
    // The good-frame counters count unicast frames, so each frame is in a total once.
    EXPECT_EQ(counters[14], 0u);  // unicast frames sent
    EXPECT_EQ(counters[18], 2u);  // broadcast frames sent
    EXPECT_EQ(counters[12], 2u);  // transmitted total: good + broadcast + multicast registers
    EXPECT_EQ(counters[2], 0u);   // unicast frames received
    EXPECT_EQ(counters[9], 2u);   // broadcast frames received
    EXPECT_EQ(counters[11], 2u);  // received total
    EXPECT_EQ(counters[5], 200u); // octets received
    EXPECT_EQ(counters[13], 200u);
    EXPECT_EQ(HwaGetAdapterStatistics(Handle(), counters, sizeof(counters)), 0u);
    EXPECT_EQ(counters[12], 2u);
    EXPECT_EQ(counters[5], 200u);
    frame[0] = 0x00; // unicast from here on
    sendAndReceive();
    EXPECT_EQ(HwaGetAdapterStatistics(Handle(), counters, sizeof(counters)), 0u);
    EXPECT_EQ(counters[14], 1u);
    EXPECT_EQ(counters[2], 1u);
    EXPECT_EQ(counters[12], 3u);
    EXPECT_EQ(counters[11], 3u);
    sendAndReceive();
    EXPECT_EQ(HwaClearAdapterStatistics(Handle()), 0u);
    EXPECT_EQ(HwaGetAdapterStatistics(Handle(), counters, sizeof(counters)), 0u);
    EXPECT_EQ(counters[14], 0u);
    EXPECT_EQ(counters[2], 0u);
}

} // namespace
} // namespace bexeltest
