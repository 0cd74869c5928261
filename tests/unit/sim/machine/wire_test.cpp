// The machine's Ethernet wire with ports of its own: plugs, cables, link abilities, the frame knobs,
// capture and injection; and the example machine whose two gigabit ports are cabled.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gbe/gbe_mac.h"
#include "hwasim/machine.h"
#include "kestrup_test_paths.h"
#include "test_machine.h"

namespace wiretest {

using namespace hwasim;

// Tests the Ethernet wire directly, with fake ports that record what reaches them, and then
// through a whole machine loaded from a file. Ports are attached with settings or re-plugged
// later, frames are sent, and the tests look at arrivals, captures and counters. Delayed frames
// move only when the virtual clock is advanced, so no test waits in real time. Settings such as
// the drop and corrupt knobs are used up by the frames sent, which makes the order of sends part
// of each test.
constexpr Bdf kA{0, 1, 0, 0}, kB{0, 2, 0, 0}, kC{0, 3, 0, 0};

// Keeps frames whole, check sequence included, so arrivals are compared with WithFcs(...) and
// damaged ones can be recognised. The offered abilities are a plain field that a test may change
// before attaching the port.
struct FakePort : EthernetPort {
    std::uint32_t offered = wire_ability::k100Full | wire_ability::k1000Full;
    std::vector<std::vector<std::uint8_t>> received;
    unsigned changes = 0;
    void frameArrived(std::span<const std::uint8_t> f) override { received.emplace_back(f.begin(), f.end()); }
    void wireChanged() override { ++changes; }
    std::uint32_t abilities() const override { return offered; }
};

std::vector<std::uint8_t> Payload(std::uint8_t seed) {
    // 60 bytes plus the 4-byte check sequence make 64, the smallest Ethernet frame.
    std::vector<std::uint8_t> p(60);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = std::uint8_t(seed + i);
    return p;
}

TEST(EthernetWire, CheckSequence) {
    // Spelled out as characters because a string literal would add its terminating zero to the
    // checksum.
    const std::uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(EthernetCrc32(text), 0xCBF43926u) << "the standard check value";
    auto f = WithFcs(Payload(1));
    EXPECT_EQ(f.size(), 64u);
    EXPECT_TRUE(FcsGood(f));
    // A CRC catches any single flipped bit, so this is the smallest damage that must be noticed.
    f[10] ^= 1;
    EXPECT_FALSE(FcsGood(f));
}

TEST(EthernetWire, PlugsCablesAndAbilities) {
    VirtualClock clock;
    EthernetWire wire(clock);
    FakePort a, b, c;
    b.offered = wire_ability::k100Full;
    WirePortSettings partner, cable;
    cable.mode = WireMode::Cable;
    cable.peer = kB;
    wire.attach(kA, &a, cable);
    // Zero means nobody is at the other end; it differs from the empty optional seen below for
    // partner mode.
    EXPECT_EQ(wire.partnerAbilities(kA), 0u) << "the other end is not there yet";
    // B brings default settings and no cable of its own; A's settings name it as peer, and that
    // alone decides its mode.
    wire.attach(kB, &b, partner);
    EXPECT_EQ(wire.mode(kB), WireMode::Cable) << "the cable reaches the port that left its wire out";
    EXPECT_EQ(wire.partnerAbilities(kA), wire_ability::k100Full);
    EXPECT_EQ(wire.partnerAbilities(kB), a.offered);
    EXPECT_GE(a.changes, 2u) << "told when the other end came";
    int line = 0;
    EXPECT_EQ(wire.check(&line), "");

    wire.attach(kC, &c, partner);
    EXPECT_EQ(wire.partnerAbilities(kC), std::nullopt) << "partner mode: the model's knobs decide";
    wire.send(kC, WithFcs(Payload(3)));
    EXPECT_EQ(wire.captured(kC).size(), 1u) << "captured";
    EXPECT_EQ(wire.counts().lost, 1u) << "and dropped";

    // Re-cabling A to C leaves B unplugged; all three hear of it.
    const unsigned before = b.changes;
    // A port holds one cable at a time, so the old peer must lose its end. C, attached in partner
    // mode, is switched to the cable.
    wire.connect(kA, WireMode::Cable, kC);
    EXPECT_EQ(wire.mode(kB), WireMode::Unplugged);
    EXPECT_EQ(wire.partnerAbilities(kB), 0u);
    EXPECT_EQ(wire.mode(kC), WireMode::Cable);
    EXPECT_GT(b.changes, before);
    wire.connect(kB, WireMode::Loopback);
    EXPECT_EQ(wire.partnerAbilities(kB), b.offered) << "a plug shows the port itself";
    wire.send(kB, WithFcs(Payload(4)));
    ASSERT_EQ(b.received.size(), 1u);
    EXPECT_EQ(b.received[0], WithFcs(Payload(4)));
    wire.send(kA, WithFcs(Payload(5)));
    ASSERT_EQ(c.received.size(), 1u);
    // Only C's end is changed here, yet A's next frame must be lost as well.
    wire.connect(kC, WireMode::Unplugged);
    wire.send(kA, WithFcs(Payload(6)));
    EXPECT_EQ(c.received.size(), 1u) << "unplugged: lost";

    // Injection needs no sender: A gets the frame although the far end of its cable was just
    // unplugged. The payload is passed without a check sequence.
    wire.inject(kA, Payload(7));
    ASSERT_EQ(a.received.size(), 1u);
    EXPECT_EQ(a.received[0], WithFcs(Payload(7))) << "injected with its check sequence";
}

TEST(EthernetWire, KnobsActInTurnAndDelayOnTheVirtualClock) {
    VirtualClock clock;
    EthernetWire wire(clock);
    FakePort a, b;
    WirePortSettings s;
    s.mode = WireMode::Cable;
    s.peer = kB;
    // Each knob counts frames. The first frame uses up the drop and leaves the other two for the
    // second.
    s.dropNext = 1;
    s.corruptNext = 1;
    s.duplicateNext = 1;
    s.delayNs = 5000;
    wire.attach(kA, &a, s);
    wire.attach(kB, &b, WirePortSettings{});
    wire.send(kA, WithFcs(Payload(1))); // dropped
    wire.send(kA, WithFcs(Payload(2))); // corrupted, duplicated, delayed
    EXPECT_TRUE(b.received.empty());
    // One nanosecond short of the 5000 ns delay; the next advance lands exactly on the deadline,
    // which must be enough to deliver.
    clock.advance(4999);
    EXPECT_TRUE(b.received.empty()) << "not before its time";
    clock.advance(1);
    ASSERT_EQ(b.received.size(), 2u);
    for (const auto& f : b.received) {
        EXPECT_EQ(f.size(), 64u);
        // Both copies are bad, so the duplicate carries the corruption too.
        EXPECT_FALSE(FcsGood(f));
    }
    // The settings are live: the change applies to the next send without attaching again.
    wire.settings(kA)->delayNs = 0;
    wire.send(kA, WithFcs(Payload(3)));
    ASSERT_EQ(b.received.size(), 3u);
    EXPECT_TRUE(FcsGood(b.received[2]));
    // Capture records what the port sent, so the dropped frame is in it and the duplicate is not
    // counted twice.
    EXPECT_EQ(wire.captured(kA).size(), 3u);
    wire.clearCaptured(kA);
    EXPECT_TRUE(wire.captured(kA).empty());
    const auto& n = wire.counts();
    EXPECT_EQ(n.sent, 3u);
    EXPECT_EQ(n.dropped, 1u);
    EXPECT_EQ(n.corrupted, 1u);
    EXPECT_EQ(n.duplicated, 1u);
    // Three sent, less one dropped, plus one duplicate gives three delivered.
    EXPECT_EQ(n.delivered, 3u);
}

TEST(EthernetWire, CaptureKeepsTheLatestFrames) {
    VirtualClock clock;
    EthernetWire wire(clock);
    FakePort a;
    wire.attach(kA, &a, WirePortSettings{});
    // Five frames too many push out seeds 0 to 4, so the oldest one kept has seed 5.
    for (std::size_t i = 0; i < EthernetWire::kCaptureLimit + 5; ++i)
        wire.send(kA, WithFcs(Payload(std::uint8_t(i))));
    ASSERT_EQ(wire.captured(kA).size(), EthernetWire::kCaptureLimit);
    EXPECT_EQ(wire.captured(kA).front().bytes, WithFcs(Payload(5)));
}

// The example machine: two gigabit ports on one cable link up with each other.
TEST(EthernetWire, ExampleMachineCablesTwoPorts) {
    // The machine is loaded from a copy in a scratch directory, which is deleted at the end.
    const auto dir = kestrup_test::ScratchDir("wire", "example");
    std::filesystem::copy_file(std::string(KESTRUP_SOURCE_DIR) + "/machines/example-cabled/machine.toml",
                               dir / "machine.toml", std::filesystem::copy_options::overwrite_existing);
    RegisterBuiltinModels();
    std::string error;
    auto m = Machine::LoadFile((dir / "machine.toml").string(), HostSchema{}, &error);
    ASSERT_TRUE(m) << error;
    const Bdf p0{0, 2, 0, 0}, p1{0, 2, 0, 1};
    EXPECT_EQ(m->wire().mode(p0), WireMode::Cable);
    EXPECT_EQ(m->wire().mode(p1), WireMode::Cable);
    // The ports get 200 ms of virtual time to bring the link up; it must pass before the link
    // checks below.
    m->clock().advance(200'000'000);
    // Casting to a reference throws if the model is of another type, so a wrong example file fails
    // here instead of giving a null pointer.
    auto& a = dynamic_cast<gbe::GbeMacModel&>(*m->model(p0));
    auto& b = dynamic_cast<gbe::GbeMacModel&>(*m->model(p1));
    EXPECT_TRUE(a.dma().linkUp());
    EXPECT_TRUE(b.dma().linkUp());
    EXPECT_EQ(a.phy().speed(), 1000u);
    // The machine goes before its directory does. The error code overload keeps a failed deletion
    // from throwing and failing the test.
    m.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace wiretest
