// The wire's scripted partner as a responder of the diagnostics (`partner_commands`): it obeys their
// command frames instead of echoing them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hwasim/wire.h"

namespace wireresponder {

using namespace hwasim;

// Drives the scripted link partner through one attached port and checks how it treats command
// frames as against ordinary ones. A test builds a rig with commands on or off, sends frames
// through it, and then reads what came back from the port's list and the wire's counters. No wire
// delay is set, so each answer is already in the list when a send returns. The partner keeps state
// between sends (its statistics, whether it is stopped, its frame numbering), so the order of
// sends within a test matters.
constexpr Bdf kWireRespPort{0, 1, 0, 0};
constexpr std::uint8_t kWireRespPortMac[6] = {0x00, 0xAA, 0x00, 0x00, 0x00, 0x01};
constexpr std::uint8_t kWireRespFarMac[6] = {0x00, 0xAA, 0x00, 0x00, 0x00, 0x99};

struct WireRespPort : EthernetPort {
    std::vector<std::vector<std::uint8_t>> received; // without the check sequence
    void frameArrived(std::span<const std::uint8_t> f) override {
        EXPECT_TRUE(FcsGood(f));
        // The check sequence is the last four bytes, so dropping them lets the tests index from
        // the end of the frame proper.
        received.emplace_back(f.begin(), f.end() - 4);
    }
    void wireChanged() override {}
    std::uint32_t abilities() const override { return wire_ability::k1000Full; }
};

// An ordinary frame: from byte 12 on its bytes simply count up from the seed, so it can't hold the
// command text that starts at byte 14.
std::vector<std::uint8_t> WireRespFrame(std::uint8_t seed) {
    std::vector<std::uint8_t> f(80);
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = std::uint8_t(seed + i);
    std::copy(kWireRespFarMac, kWireRespFarMac + 6, f.begin());
    std::copy(kWireRespPortMac, kWireRespPortMac + 6, f.begin() + 6);
    return f;
}

// Layout: the two addresses, 100 at byte 12, the marker text at bytes 14 to 25, then the command
// number in bytes 26 to 29, low byte first. Command 6 becomes 06 00 00 00.
std::vector<std::uint8_t> WireRespCommand(std::uint32_t command) {
    std::vector<std::uint8_t> f(100, 0);
    std::copy(kWireRespFarMac, kWireRespFarMac + 6, f.begin());
    std::copy(kWireRespPortMac, kWireRespPortMac + 6, f.begin() + 6);
    f[12] = 100;
    std::memcpy(f.data() + 14, "TEVO COMMAND", 12);
    for (int i = 0; i < 4; ++i)
        f[26 + std::size_t(i)] = std::uint8_t(command >> (8 * i));
    return f;
}

struct WireRespRig {
    VirtualClock clock;
    // Built on the clock, which must therefore be declared before it.
    EthernetWire wire{clock};
    WireRespPort port;
    explicit WireRespRig(bool commands) {
        WirePortSettings s;
        // Echo is on in both variants, so only the command setting can explain a difference
        // between the two tests.
        s.partnerEcho = true;
        s.partnerCommands = commands;
        wire.attach(kWireRespPort, &port, s);
    }
    void Send(const std::vector<std::uint8_t>& f) { wire.send(kWireRespPort, WithFcs(f)); }
    // Reads the newest arrival, so call it right after a statistics request, before anything else
    // comes back.
    std::uint64_t StatsAnswer() {
        EXPECT_FALSE(port.received.empty());
        if (port.received.empty())
            return ~0ull;
        const std::vector<std::uint8_t> a = port.received.back();
        EXPECT_EQ(a.size(), 100u);
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + 6, kWireRespPortMac)) << "to the request's sender";
        EXPECT_EQ(std::string(a.begin() + 14, a.begin() + 26), "TEVO COMMAND");
        EXPECT_EQ(a[26], 6);
        std::uint64_t good = 0;
        // The count is eight bytes at 30 to 37, low byte first, so it is gathered from the top
        // down: 03 followed by seven zeros gives 3.
        for (int i = 7; i >= 0; --i)
            good = good << 8 | a[30 + std::size_t(i)];
        return good;
    }
};

TEST(WireResponder, ObeysStatisticsStopAndReset) {
    WireRespRig rig(true);
    for (std::uint8_t k = 1; k <= 3; ++k)
        rig.Send(WireRespFrame(k));
    ASSERT_EQ(rig.port.received.size(), 3u) << "ordinary frames are echoed";
    rig.Send(WireRespCommand(6));
    ASSERT_EQ(rig.port.received.size(), 4u);
    EXPECT_EQ(rig.StatsAnswer(), 3u) << "four good frames, the request not counted";

    rig.Send(WireRespCommand(4)); // clear statistics: no answer
    rig.Send(WireRespFrame(9));
    rig.Send(WireRespCommand(6));
    // The echo of frame 9 and the second answer make six; the clear command added nothing.
    ASSERT_EQ(rig.port.received.size(), 6u);
    EXPECT_EQ(rig.StatsAnswer(), 1u) << "counted after the clear command";

    rig.Send(WireRespCommand(3)); // stop
    rig.Send(WireRespFrame(10));
    EXPECT_EQ(rig.port.received.size(), 6u) << "a stopped partner echoes nothing";

    rig.Send(WireRespCommand(1)); // reset
    rig.Send(WireRespFrame(11));
    ASSERT_EQ(rig.port.received.size(), 7u) << "echoing again after the reset";
    EXPECT_EQ(rig.wire.partnerFrames(kWireRespPort), 1u) << "numbering from 1 again";

    rig.Send(WireRespCommand(7)); // not a command the partner knows: echoed
    ASSERT_EQ(rig.port.received.size(), 8u);
    EXPECT_TRUE(std::equal(rig.port.received.back().begin(), rig.port.received.back().begin() + 6,
                           kWireRespPortMac));
    EXPECT_EQ(rig.wire.counts().commands, 5u) << "two requests, a clear, a stop and a reset";
}

TEST(WireResponder, WithoutTheKeyCommandFramesAreEchoed) {
    WireRespRig rig(false);
    rig.Send(WireRespCommand(3));
    rig.Send(WireRespFrame(1));
    ASSERT_EQ(rig.port.received.size(), 2u);
    EXPECT_EQ(rig.wire.counts().commands, 0u);
}

} // namespace wireresponder
