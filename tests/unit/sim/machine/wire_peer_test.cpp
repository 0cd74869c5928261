// The wire's scripted link partner (echo to the sender from its own address, k of n unanswered, altered
// echoes, foreign frames) and its machine-file keys; and the virtual clock shared by a thread that waits on
// it and a thread that sends frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "hwasim/machine.h"
#include "hwasim/wire.h"
#include "test_machine.h"

namespace wirepeertest {

using namespace hwasim;

constexpr Bdf kWirePeerPort{0, 1, 0, 0}, kWirePeerOther{0, 2, 0, 0};
constexpr std::uint8_t kWirePeerPortMac[6] = {0x00, 0xAA, 0x00, 0x00, 0x00, 0x01};
constexpr std::uint8_t kWirePeerFarMac[6] = {0x00, 0xAA, 0x00, 0x00, 0x00, 0x99};

struct WirePeerPort : EthernetPort {
    std::vector<std::vector<std::uint8_t>> received;
    void frameArrived(std::span<const std::uint8_t> f) override { received.emplace_back(f.begin(), f.end()); }
    void wireChanged() override {}
    std::uint32_t abilities() const override { return wire_ability::k1000Full; }
};

// A 100-byte frame from the port to the far end, numbered by `seed`, without its check sequence.
std::vector<std::uint8_t> WirePeerFrame(std::uint8_t seed, std::size_t length = 100) {
    std::vector<std::uint8_t> f(length);
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = std::uint8_t(seed * 7 + i);
    std::copy(kWirePeerFarMac, kWirePeerFarMac + 6, f.begin());
    std::copy(kWirePeerPortMac, kWirePeerPortMac + 6, f.begin() + 6);
    return f;
}

// The partner's own address by default.
constexpr std::array<std::uint8_t, 6> kWirePeerPartnerMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

// What the partner sends back for a frame: to the frame's source, from the partner's own address.
std::vector<std::uint8_t> WirePeerAnswered(std::vector<std::uint8_t> f,
                                           const std::array<std::uint8_t, 6>& partner = kWirePeerPartnerMac) {
    std::copy(f.begin() + 6, f.begin() + 12, f.begin());
    std::copy(partner.begin(), partner.end(), f.begin() + 6);
    return f;
}

std::vector<std::uint8_t> WirePeerBody(const std::vector<std::uint8_t>& withFcs) {
    EXPECT_TRUE(FcsGood(withFcs));
    return std::vector<std::uint8_t>(withFcs.begin(), withFcs.end() - 4);
}

struct WirePeerRig {
    VirtualClock clock;
    EthernetWire wire{clock};
    WirePeerPort port;
    explicit WirePeerRig(const WirePortSettings& s) { wire.attach(kWirePeerPort, &port, s); }
};

// Each echo goes to the frame's sender from the partner's own station address, whatever the frame was
// sent to: a broadcast (or any group address) never comes back as the source.
TEST(WirePeer, EchoesToTheSenderFromItsOwnAddress) {
    WirePortSettings s;
    s.partnerEcho = true;
    WirePeerRig rig(s);
    for (std::uint8_t k = 1; k <= 3; ++k)
        rig.wire.send(kWirePeerPort, WithFcs(WirePeerFrame(k)));
    ASSERT_EQ(rig.port.received.size(), 3u);
    for (std::uint8_t k = 1; k <= 3; ++k)
        EXPECT_EQ(WirePeerBody(rig.port.received[k - 1]), WirePeerAnswered(WirePeerFrame(k))) << int(k);
    EXPECT_EQ(rig.wire.counts().echoed, 3u);
    EXPECT_EQ(rig.wire.counts().lost, 0u);
    EXPECT_EQ(rig.wire.captured(kWirePeerPort).size(), 3u) << "still captured";
    EXPECT_EQ(rig.wire.partnerFrames(kWirePeerPort), 3u);

    // A broadcast, answered from the partner's address, then from another address of its own.
    std::vector<std::uint8_t> broadcast = WirePeerFrame(9);
    std::fill(broadcast.begin(), broadcast.begin() + 6, 0xFF);
    rig.wire.send(kWirePeerPort, WithFcs(broadcast));
    const std::array<std::uint8_t, 6> own = {0x02, 0xAB, 0x00, 0x00, 0x00, 0x07};
    rig.wire.settings(kWirePeerPort)->partnerAddress = own;
    rig.wire.send(kWirePeerPort, WithFcs(broadcast));
    ASSERT_EQ(rig.port.received.size(), 5u);
    EXPECT_EQ(WirePeerBody(rig.port.received[3]), WirePeerAnswered(broadcast));
    EXPECT_EQ(WirePeerBody(rig.port.received[4]), WirePeerAnswered(broadcast, own));

    // Without the script the partner drops what it gets, as before.
    rig.wire.settings(kWirePeerPort)->partnerEcho = false;
    rig.wire.send(kWirePeerPort, WithFcs(WirePeerFrame(4)));
    EXPECT_EQ(rig.port.received.size(), 5u);
    EXPECT_EQ(rig.wire.counts().lost, 1u);
}

// Twelve frames through each script: which of them come back, and how.
TEST(WirePeer, ScriptsActOnTheFramesTheyNumber) {
    enum Kind { Echo, Altered, Foreign };
    struct Case {
        const char* name;
        std::uint32_t dropK, dropN, corruptEvery, foreignEvery;
        std::vector<std::pair<int, Kind>> expected; // frame number and what arrives for it, in order
    };
    const Case cases[] = {
        {"drop 1 of 3",
         1,
         3,
         0,
         0,
         {{2, Echo}, {3, Echo}, {5, Echo}, {6, Echo}, {8, Echo}, {9, Echo}, {11, Echo}, {12, Echo}}},
        {"drop 2 of 4", 2, 4, 0, 0, {{3, Echo}, {4, Echo}, {7, Echo}, {8, Echo}, {11, Echo}, {12, Echo}}},
        {"drop all", 5, 5, 0, 0, {}},
        {"every 4th altered",
         0,
         1,
         4,
         0,
         {{1, Echo},
          {2, Echo},
          {3, Echo},
          {4, Altered},
          {5, Echo},
          {6, Echo},
          {7, Echo},
          {8, Altered},
          {9, Echo},
          {10, Echo},
          {11, Echo},
          {12, Altered}}},
        {"a foreign frame before every 5th",
         0,
         1,
         0,
         5,
         {{1, Echo},
          {2, Echo},
          {3, Echo},
          {4, Echo},
          {5, Foreign},
          {5, Echo},
          {6, Echo},
          {7, Echo},
          {8, Echo},
          {9, Echo},
          {10, Foreign},
          {10, Echo},
          {11, Echo},
          {12, Echo}}},
        {"dropped frames bring no foreign one",
         1,
         2,
         0,
         3,
         {{2, Echo}, {4, Echo}, {6, Foreign}, {6, Echo}, {8, Echo}, {10, Echo}, {12, Foreign}, {12, Echo}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WirePortSettings s;
        s.partnerEcho = true;
        s.partnerDropK = c.dropK;
        s.partnerDropN = c.dropN;
        s.partnerCorruptEvery = c.corruptEvery;
        s.partnerForeignEvery = c.foreignEvery;
        WirePeerRig rig(s);
        for (int n = 1; n <= 12; ++n)
            rig.wire.send(kWirePeerPort, WithFcs(WirePeerFrame(std::uint8_t(n))));
        ASSERT_EQ(rig.port.received.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const auto [n, kind] = c.expected[i];
            std::vector<std::uint8_t> want = WirePeerAnswered(WirePeerFrame(std::uint8_t(n)));
            if (kind == Altered) {
                want[kPartnerCorruptOffset] = std::uint8_t(~want[kPartnerCorruptOffset]);
            } else if (kind == Foreign) {
                std::copy(s.partnerForeignAddress.begin(), s.partnerForeignAddress.end(), want.begin());
                for (std::size_t b = 12; b < want.size(); ++b)
                    want[b] = std::uint8_t(~want[b]);
            }
            EXPECT_EQ(WirePeerBody(rig.port.received[i]), want) << "arrival " << i << ", frame " << n;
        }
        const auto& counts = rig.wire.counts();
        EXPECT_EQ(counts.partnerDropped + counts.echoed, 12u);
        EXPECT_EQ(counts.foreign, static_cast<std::uint64_t>(
                                      std::count_if(c.expected.begin(), c.expected.end(),
                                                    [](const auto& e) { return e.second == Foreign; })));
    }
}

// The wire's own knobs act before the partner: a frame it corrupted gets no answer and takes no number,
// one it delays is answered when it arrives.
TEST(WirePeer, TheWireActsFirst) {
    WirePortSettings s;
    s.partnerEcho = true;
    s.corruptNext = 1;
    s.duplicateNext = 1;
    s.delayNs = 3000;
    WirePeerRig rig(s);
    rig.wire.send(kWirePeerPort, WithFcs(WirePeerFrame(1))); // corrupted and duplicated
    rig.wire.send(kWirePeerPort, WithFcs(WirePeerFrame(2)));
    EXPECT_TRUE(rig.port.received.empty()) << "still on its way";
    rig.clock.advance(3000);
    ASSERT_EQ(rig.port.received.size(), 1u);
    EXPECT_EQ(WirePeerBody(rig.port.received[0]), WirePeerAnswered(WirePeerFrame(2)));
    EXPECT_EQ(rig.wire.counts().partnerBad, 2u);
    EXPECT_EQ(rig.wire.partnerFrames(kWirePeerPort), 1u);

    // A port replugged while its frame travels: nothing comes back.
    rig.wire.send(kWirePeerPort, WithFcs(WirePeerFrame(3)));
    rig.wire.connect(kWirePeerPort, WireMode::Unplugged);
    rig.clock.advance(3000);
    EXPECT_EQ(rig.port.received.size(), 1u);

    rig.wire.restartPartner(kWirePeerPort);
    EXPECT_EQ(rig.wire.partnerFrames(kWirePeerPort), 0u);
}

// The keys in a machine file reach the port's wire settings; a bad address names its key.
TEST(WirePeer, MachineFileKeys) {
    RegisterBuiltinModels();
    const std::string head =
        "[machine]\nname = \"peer\"\n\n[[pci]]\naddress = \"01:00.0\"\nmodel = \"gbe-g124\"\n"
        "chip = \"g126\"\n";
    std::string error;
    const auto dir = kestrup_test::ScratchDir("wire-peer");
    auto m = Machine::LoadText(head + "partner_echo = true\npartner_drop_k = 2\npartner_drop_n = 5\n"
                                      "partner_corrupt_every = 7\npartner_foreign_every = 3\n"
                                      "partner_foreign_address = \"02:12:34:ab:CD:ef\"\n"
                                      "partner_address = \"0A:00:00:00:00:05\"\n",
                               dir.string(), HostSchema{}, &error);
    ASSERT_TRUE(m) << error;
    const WirePortSettings* s = m->wire().settings(kWirePeerPort);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->partnerEcho);
    EXPECT_EQ(s->partnerDropK, 2u);
    EXPECT_EQ(s->partnerDropN, 5u);
    EXPECT_EQ(s->partnerCorruptEvery, 7u);
    EXPECT_EQ(s->partnerForeignEvery, 3u);
    const std::array<std::uint8_t, 6> mac = {0x02, 0x12, 0x34, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(s->partnerForeignAddress, mac);
    const std::array<std::uint8_t, 6> own = {0x0A, 0x00, 0x00, 0x00, 0x00, 0x05};
    EXPECT_EQ(s->partnerAddress, own);
    m.reset();

    m = Machine::LoadText(head, dir.string(), HostSchema{}, &error);
    ASSERT_TRUE(m) << error;
    s = m->wire().settings(kWirePeerPort);
    EXPECT_FALSE(s->partnerEcho) << "off unless asked for";
    EXPECT_EQ(s->partnerDropN, 1u);
    EXPECT_EQ(s->partnerAddress, kWirePeerPartnerMac);
    m.reset();

    for (const char* bad :
         {"partner_foreign_address = \"02:00:00:00:00\"", "partner_foreign_address = 5",
          "partner_foreign_address = \"02-00-00-00-00-01\"", "partner_drop_n = 0",
          "partner_address = \"01:00:5E:00:00:01\"", "partner_address = \"FF:FF:FF:FF:FF:FF\""}) {
        error.clear();
        EXPECT_FALSE(Machine::LoadText(head + bad + "\n", dir.string(), HostSchema{}, &error)) << bad;
        EXPECT_NE(error.find(std::string(bad).substr(0, std::string(bad).find(' '))), std::string::npos)
            << error;
    }
}

// A registered thread that waits on the virtual clock while another thread sends frames across a
// delaying cable and moves time with its requests, all under the machine's mutex as the simulated
// driver takes it: every frame arrives once and in order, the waiter wakes at or after each deadline
// in virtual time, and time never runs backwards, not even for a third thread that reads it without the
// mutex. The sender ends by waiting too, so the last deadlines
// are reached by the jump every thread waiting allows.
TEST(WirePeerThreads, AWaiterAndASenderShareTheClock) {
    constexpr int kFrames = 400;
    constexpr int kNaps = 50;
    constexpr std::uint64_t kNapNs = 1000; // the sender's requests end most naps, the jump the last ones
    std::recursive_mutex mutex;
    VirtualClock clock;
    clock.setSafetyValveMs(10'000); // a stall would show as a slow test, not a jump
    EthernetWire wire(clock);
    WirePeerPort a, b;
    WirePortSettings cable;
    cable.mode = WireMode::Cable;
    cable.peer = kWirePeerOther;
    cable.delayNs = 1500;
    wire.attach(kWirePeerPort, &a, cable);
    wire.attach(kWirePeerOther, &b, WirePortSettings{});
    {
        std::lock_guard lock(mutex);
        clock.registerThread(); // this thread: the sender
    }

    std::atomic<bool> waiterRegistered{false};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> naps; // deadline, time at wake-up
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        clock.registerThread();
        waiterRegistered = true;
        for (int i = 0; i < kNaps; ++i) {
            const std::uint64_t deadline = clock.nowNs() + kNapNs;
            EXPECT_TRUE(clock.waitUntil(deadline, lock));
            naps.emplace_back(deadline, clock.nowNs());
        }
        clock.unregisterThread();
    });
    while (!waiterRegistered) {
        std::this_thread::yield();
    }
    // A third thread watches the present time without the mutex, as a test watching a run may.
    std::atomic<bool> done{false};
    std::atomic<bool> backwards{false};
    std::thread watcher([&] {
        std::uint64_t seen = 0;
        while (!done) {
            const std::uint64_t now = clock.nowNs();
            if (now < seen)
                backwards = true;
            seen = now;
        }
    });

    std::uint64_t last = 0;
    for (int i = 0; i < kFrames; ++i) {
        std::lock_guard lock(mutex);
        const std::uint64_t now = clock.nowNs();
        EXPECT_GE(now, last);
        last = now;
        std::vector<std::uint8_t> f = WirePeerFrame(std::uint8_t(i));
        f[20] = std::uint8_t(i >> 8);
        wire.send(kWirePeerPort, WithFcs(f));
        clock.advance(100); // the cost of the request that sent it
    }
    {
        // Wait for the last frame as a host thread would: the clock jumps once both threads wait.
        std::unique_lock lock(mutex);
        clock.waitUntil(clock.nowNs() + 1'000'000, lock);
    }
    waiter.join();
    done = true;
    watcher.join();
    EXPECT_FALSE(backwards);
    {
        std::lock_guard lock(mutex);
        clock.unregisterThread();
    }

    ASSERT_EQ(b.received.size(), std::size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        std::vector<std::uint8_t> f = WirePeerFrame(std::uint8_t(i));
        f[20] = std::uint8_t(i >> 8);
        EXPECT_EQ(b.received[std::size_t(i)], WithFcs(f)) << i;
    }
    EXPECT_EQ(wire.counts().delivered, std::uint64_t(kFrames));
    EXPECT_EQ(clock.pendingEvents(), 0u);
    ASSERT_EQ(naps.size(), std::size_t(kNaps));
    for (const auto& [deadline, woke] : naps)
        EXPECT_GE(woke, deadline);
}

} // namespace wirepeertest
