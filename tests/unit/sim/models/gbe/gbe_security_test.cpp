// The gigabit security engines on the hub model, driven through the registers and frames looped back by
// the DMA engine: the Lanseal tag on the way out and its report (and removal) on the way in, the
// IP-security receive table's store, select and remove commands with the busy bit, the transmit table
// window, and the IPsec write-back of a frame matching an entry (the g125's report form).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gbe_fixture.h"
#include "gbe/gbe_mac.h"
#include "gbe/gbe_security.h"

using namespace gbetest;
using namespace hwasim::gbe;

namespace securitytest {

constexpr std::uint32_t kEop = 1u << 24, kIfcs = 1u << 25, kRs = 1u << 27;
constexpr std::uint32_t kExtendedData = 0x20100000u;
constexpr std::uint32_t kAskHub = 1u << 28, kAskG125 = 1u << 18;
// Unit on, unicast promiscuous, MAC loopback, check sequence stripped, 16 KB buffers.
constexpr std::uint32_t kRctl = 1u << 1 | 1u << 3 | 1u << 6 | 1u << 26 | 1u << 16 | 1u << 25;
constexpr std::uint64_t kMem = 0x40000000;
constexpr std::uint32_t kCount = 16;

// MAC-loopback rings on queue 0 with the extended receive write-back.
struct Loop {
    GbeMachine g{"gbe-hub"};
    std::uint32_t next = 0;   // transmit slot
    std::uint32_t rxNext = 0; // receive slot

    Loop() {
        Machine& m = *g.m;
        m.physFill(kMem, 0, 0x2000);
        g.wr(0x3800, std::uint32_t(kMem));
        g.wr(0x3808, kCount * 16);
        for (std::uint32_t i = 0; i < kCount; ++i)
            m.physWrite(kMem + 0x1000 + 16 * i, 8, rxBuffer(i));
        g.wr(0x2800, std::uint32_t(kMem + 0x1000));
        g.wr(0x2808, kCount * 16);
        g.wr(0x2818, kCount - 1);
        g.wr(0x5008, 1u << 15); // extended write-back
        g.wr(0x0100, kRctl);
        g.wr(0x0400, 1u << 1);
    }
    static std::uint64_t rxBuffer(std::uint32_t i) { return kMem + 0x60000 + 0x4000 * std::uint64_t(i); }
    GbeSecurity& security() { return dynamic_cast<GbeMacModel&>(*g.m->model(kBdf)).dma().security(); }

    // Sends one frame in one extended data descriptor with `ask` in word 2; what arrived: the data and
    // write-back words 0 and 2.
    struct Received {
        std::vector<std::uint8_t> data;
        std::uint32_t word0 = 0, word2 = 0;
    };
    Received loop(const std::vector<std::uint8_t>& frame, std::uint32_t ask) {
        Machine& m = *g.m;
        const std::uint64_t buffer = kMem + 0x10000;
        m.physWriteBlock(buffer, frame.data(), frame.size());
        const std::uint64_t at = kMem + 16 * std::uint64_t(next);
        m.physWrite(at, 8, buffer);
        m.physWrite(at + 8, 4, std::uint32_t(frame.size()) | kExtendedData | kEop | kIfcs | kRs | ask);
        m.physWrite(at + 12, 4, 0);
        next = (next + 1) % kCount;
        g.wr(0x3818, next);
        return writeback();
    }
    // The write-back and data of the next receive slot.
    Received writeback() {
        Machine& m = *g.m;
        const std::uint32_t slot = rxNext;
        rxNext = (rxNext + 1) % kCount;
        Received r;
        const std::uint64_t wb = kMem + 0x1000 + 16 * std::uint64_t(slot);
        r.word0 = std::uint32_t(m.physRead(wb, 4));
        r.word2 = std::uint32_t(m.physRead(wb + 8, 4));
        r.data.resize(std::uint32_t(m.physRead(wb + 12, 4)) & 0xFFFF);
        m.physReadBlock(rxBuffer(slot), r.data.data(), r.data.size());
        return r;
    }
};

std::vector<std::uint8_t> Frame(std::size_t length) {
    std::vector<std::uint8_t> f(length);
    const std::uint8_t head[14] = {0x00, 0xAA, 0x00, 0x12, 0x34, 0x56, 0x00,
                                   0xAA, 0x00, 0x00, 0x00, 0x02, 0x08, 0x00};
    std::copy(std::begin(head), std::end(head), f.begin());
    for (std::size_t i = 14; i < length; ++i)
        f[i] = std::uint8_t(i);
    return f;
}

// The channel 00:AA:00:C9:3E:01 port `port` in the station register layout.
constexpr std::uint32_t kStationLow = 0xC900AA00u;
std::uint32_t StationHigh(std::uint16_t port) {
    return std::uint32_t(port) << 16 | 0x013Eu;
}

TEST(GbeSecurity, LansealTagLeavesAndIsReportedByChannel) {
    Loop l;
    l.g.wr(0xB004, 0xFFFFFF22u); // enable mode 2
    l.g.wr(0xB008, kStationLow);
    l.g.wr(0xB00C, StationHigh(0));
    l.g.wr(0xB304, 0x2u << 2 | 0xB0u);
    l.g.wr(0xB3D0, kStationLow);
    l.g.wr(0xB3E0, StationHigh(0));
    const std::vector<std::uint8_t> frame = Frame(100);

    // The channel the receive block accepts: tag and integrity value taken out, code 0.
    Loop::Received r = l.loop(frame, kAskHub);
    EXPECT_EQ(r.data, frame);
    EXPECT_EQ(r.word0 & (1u << 24), 1u << 24) << "Lanseal frame";
    EXPECT_EQ((r.word2 >> 29) & 3u, 0u);

    // Another port number: reported as an unknown channel, the frame as it came off the wire.
    l.g.wr(0xB3E0, StationHigh(7));
    r = l.loop(frame, kAskHub);
    ASSERT_EQ(r.data.size(), frame.size() + 32);
    EXPECT_EQ((r.word2 >> 29) & 3u, 1u);
    const std::vector<std::uint8_t> tag(r.data.begin() + 12, r.data.begin() + 28);
    const std::vector<std::uint8_t> expected = {
        0x88, 0xE5, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, // second packet
        0x00, 0xAA, 0x00, 0xC9, 0x3E, 0x01, 0x00, 0x00};
    EXPECT_EQ(tag, expected);
    EXPECT_TRUE(std::equal(frame.begin() + 12, frame.end(), r.data.begin() + 28));

    // No tag without the descriptor's request, nor with the transmit block off; nothing reported.
    l.g.wr(0xB3E0, StationHigh(0));
    r = l.loop(frame, kAskG125);
    EXPECT_EQ(r.data, frame);
    EXPECT_EQ(r.word0 & (1u << 24), 0u);
    l.g.wr(0xB004, 0xFFFFFF20u);
    r = l.loop(frame, kAskHub);
    EXPECT_EQ(r.data, frame);
    EXPECT_EQ(r.word0 & (1u << 24), 0u);
}

TEST(GbeSecurity, G125ReportsLansealInBit17) {
    Loop l;
    l.security().flavour() = SecurityFlavour::G125;
    l.g.wr(0xB004, 1);
    l.g.wr(0xB304, 1u << 2);
    l.g.wr(0xB3E0, StationHigh(3)); // the transmit channel is all zeros
    const Loop::Received r = l.loop(Frame(80), kAskG125);
    EXPECT_EQ(r.word2 & (1u << 17), 1u << 17);
    EXPECT_EQ((r.word2 >> 27) & 3u, 1u) << "unknown channel";
    EXPECT_EQ(r.word0 & (1u << 24), 0u);
}

// Stages one receive entry and stores it.
void Store(GbeMachine& g, std::uint32_t spi, std::uint32_t key0, std::uint32_t address,
           std::uint32_t options) {
    g.wr(0xB404, key0 ^ 0x5A5A5A5Au);
    g.wr(0xB40C, spi);
    for (std::uint32_t w = 0; w < 4; ++w) {
        g.wr(0xB410 + 4 * w, key0 + w);
        g.wr(0xB420 + 4 * w, w == 3 ? address : 0);
    }
    g.wr(0xB408, 1u << 30 | options << 2);
    g.advanceUs(2);
}

TEST(GbeSecurity, ReceiveTableStoresSelectsAndRemoves) {
    Loop l;
    GbeMachine& g = l.g;
    Store(g, 0x01000000, 0x100, 0xC0A80001, 1);
    Store(g, 0x02000000, 0x200, 0xC0A80002, 0);
    Store(g, 0x03000000, 0x300, 0xC0A80003, 3);
    EXPECT_EQ((g.rd(0xB408) >> 8) & 0x1FF, 3u);

    // Select entry 2: its fields come back in the staging registers; bit 31 reads clear.
    g.wr(0xB400, 0x80000002u);
    EXPECT_EQ(g.rd(0xB400), 2u);
    EXPECT_EQ(g.rd(0xB40C), 0x03000000u);
    EXPECT_EQ(g.rd(0xB410), 0x300u);
    EXPECT_EQ(g.rd(0xB42C), 0xC0A80003u);
    EXPECT_EQ((g.rd(0xB408) >> 2) & 7u, 3u);

    // Remove the selected entry (bit 30 clear): busy for the command's time, then two entries left.
    g.wr(0xB400, 0x80000001u);
    g.wr(0xB408, g.rd(0xB408) & ~(1u << 30));
    EXPECT_NE(g.rd(0xB408) & (1u << 31), 0u);
    g.wr(0xB408, g.rd(0xB408) & ~(1u << 30)); // ignored while busy
    g.advanceUs(2);
    EXPECT_EQ(g.rd(0xB408) & (1u << 31), 0u);
    ASSERT_EQ(l.security().rxTable().size(), 2u);
    EXPECT_EQ(l.security().rxTable()[1].spi, 0x03000000u) << "the entries after it moved up";
    g.wr(0xB408, g.rd(0xB408) & ~(1u << 30));
    g.advanceUs(2);
    EXPECT_EQ(l.security().rxTable().size(), 2u) << "a selection removes one entry only";

    // An entry not in use loads zeros.
    g.wr(0xB400, 0x80000009u);
    EXPECT_EQ(g.rd(0xB40C), 0u);

    // A table that stays busy.
    l.security().knobs().ipsecBusyUs = -1;
    Store(g, 0x04000000, 0x400, 0xC0A80004, 0);
    g.advanceUs(1000000);
    EXPECT_NE(g.rd(0xB408) & (1u << 31), 0u);
}

TEST(GbeSecurity, TransmitTableWindowFollowsTheIndex) {
    GbeMachine g("gbe-hub");
    g.wr(0xB450, 5);
    g.wr(0xB454, 0x11111111u);
    g.wr(0xB460, 0x22222222u);
    g.wr(0xB450, 6);
    EXPECT_EQ(g.rd(0xB454), 0u);
    g.wr(0xB454, 0x33333333u);
    g.wr(0xB450, 0x105); // only bits 7:0 select
    EXPECT_EQ(g.rd(0xB454), 0x11111111u);
    EXPECT_EQ(g.rd(0xB460), 0x22222222u);
    g.wr(0x0000, 1u << 26); // a device reset empties the tables
    g.advanceUs(10);
    g.wr(0xB450, 5);
    EXPECT_EQ(g.rd(0xB454), 0u);
}

// The key and salt of the receive entry Store(g, ..., key0, ...) makes.
struct SaKey {
    std::uint32_t key[4];
    std::uint32_t salt;
};
SaKey KeyOf(std::uint32_t key0) {
    return {{key0, key0 + 1, key0 + 2, key0 + 3}, key0 ^ 0x5A5A5A5Au};
}

constexpr std::size_t kIpsecL4 = 34;
constexpr std::size_t kIpsecFrameBytes = 120;
constexpr std::size_t kAhBytes = 36; // 12 fixed bytes, 8 more, the 16-byte ICV

// Where the ICV of the test frames lies.
std::size_t IcvAt(bool esp) {
    return esp ? kIpsecFrameBytes - GbeSecurity::kIcvBytes : kIpsecL4 + kAhBytes - GbeSecurity::kIcvBytes;
}

// An IPv4 frame to 192.168.0.1 carrying ESP (SPI at the start of the layer-4 header, the ICV in the last
// 16 bytes) or AH (SPI at +4, 36 bytes long, the ICV in its last 16), the ICV zero.
std::vector<std::uint8_t> IpsecFrame(bool esp, std::array<std::uint8_t, 4> spi) {
    std::vector<std::uint8_t> f = Frame(kIpsecFrameBytes);
    f[14] = 0x45;
    f[16] = 0;
    f[17] = std::uint8_t(kIpsecFrameBytes - 14);
    f[23] = esp ? 50 : 51;
    const std::uint8_t dst[4] = {0xC0, 0xA8, 0x00, 0x01};
    std::copy(std::begin(dst), std::end(dst), f.begin() + 30);
    std::copy(spi.begin(), spi.end(), f.begin() + std::ptrdiff_t(kIpsecL4 + (esp ? 0 : 4)));
    if (!esp)
        f[kIpsecL4 + 1] = std::uint8_t(kAhBytes / 4 - 2);
    std::fill_n(f.begin() + std::ptrdiff_t(IcvAt(esp)), GbeSecurity::kIcvBytes, 0);
    return f;
}
// The frame with the ICV the key gives filled in (or a wrong one).
std::vector<std::uint8_t> Protected(std::vector<std::uint8_t> f, bool esp, const SaKey& k,
                                    bool wrong = false) {
    const std::span<const std::uint8_t> covered(f.data() + kIpsecL4, f.size() - kIpsecL4);
    GbeSecurity::Icv icv = GbeSecurity::IntegrityValue(k.key, k.salt, covered);
    if (wrong)
        icv[5] ^= 1;
    std::copy(icv.begin(), icv.end(), f.begin() + std::ptrdiff_t(IcvAt(esp)));
    return f;
}

// The SPI 00 00 00 01 and the address C0 A8 00 01 as the registers hold them (first byte in bits 7:0).
constexpr std::uint32_t kSpiOne = 0x01000000u;
constexpr std::uint32_t kAddress = 0x0100A8C0u;

TEST(GbeSecurity, IpsecFrameMatchingAnEntryIsReported) {
    Loop l;
    l.security().flavour() = SecurityFlavour::G125;
    Store(l.g, kSpiOne, 0x100, kAddress, 1); // ESP
    const SaKey key = KeyOf(0x100);
    struct Case {
        const char* name;
        bool esp;
        std::array<std::uint8_t, 4> spi;
        bool rxOn, wrongIcv;
        std::uint32_t word0, applied, code;
    };
    const Case cases[] = {
        {"matching ESP", true, {0, 0, 0, 1}, true, false, 1u << 12, 1u << 17, 0},
        {"AH on an ESP entry", false, {0, 0, 0, 1}, true, false, 1u << 13, 1u << 17, 1},
        {"ESP with a wrong ICV", true, {0, 0, 0, 1}, true, true, 1u << 12, 1u << 17, 2},
        {"unknown SPI", true, {1, 0, 0, 0}, true, false, 1u << 12, 0, 0},
        {"receive off", true, {0, 0, 0, 1}, false, false, 1u << 12, 0, 0},
    };
    for (const Case& c : cases) {
        l.g.wr(0xB430, c.rxOn ? 2u : 0u);
        const std::vector<std::uint8_t> frame = Protected(IpsecFrame(c.esp, c.spi), c.esp, key, c.wrongIcv);
        const Loop::Received r = l.loop(frame, 0);
        EXPECT_EQ(r.word0 & 0x3000u, c.word0) << c.name;
        EXPECT_EQ(r.word2 & (1u << 17), c.applied) << c.name;
        EXPECT_EQ((r.word2 >> 27) & 3u, c.code) << c.name;
        EXPECT_EQ(r.data, frame) << c.name << ": the frame is not changed";
    }
}

// A frame whose advanced data descriptor asks for IPsec leaves with the ICV of the transmit entry its
// context names; the knobs spoil it or alter the received frame around it.
struct IpsecLoop : Loop {
    static constexpr std::uint32_t kSa = 3;
    IpsecLoop() {
        security().flavour() = SecurityFlavour::G125;
        const SaKey k = KeyOf(0x700);
        g.wr(0xB450, kSa);
        g.wr(0xB454, k.salt);
        for (std::uint32_t w = 0; w < 4; ++w)
            g.wr(0xB460 + 4 * w, k.key[w]);
        Store(g, kSpiOne, 0x700, kAddress, 1);
        Store(g, kSpiOne << 1, 0x700, kAddress, 0); // AH, SPI 2
        g.wr(0xB430, 3);
    }
    // One frame through a context (SA kSa, ESP or AH) and an advanced data descriptor asking for IPsec.
    Received send(const std::vector<std::uint8_t>& frame, bool esp, bool ask = true) {
        Machine& m = *g.m;
        const std::uint64_t buffer = kMem + 0x10000;
        m.physWriteBlock(buffer, frame.data(), frame.size());
        std::uint64_t at = kMem + 16 * std::uint64_t(next);
        m.physWrite(at, 4, 14u << 9 | 20u);
        m.physWrite(at + 4, 4, kSa);
        m.physWrite(at + 8, 4, 0x20200000u | (esp ? 1u << 13 : 0u));
        m.physWrite(at + 12, 4, 0);
        next = (next + 1) % kCount;
        at = kMem + 16 * std::uint64_t(next);
        m.physWrite(at, 8, buffer);
        m.physWrite(at + 8, 4, std::uint32_t(frame.size()) | 0x20300000u | kEop | kIfcs | kRs);
        m.physWrite(at + 12, 4, ask ? 1u << 10 : 0u);
        next = (next + 1) % kCount;
        g.wr(0x3818, next);
        return writeback();
    }
};

TEST(GbeSecurity, IpsecTransmitFillsTheIcvTheReceiverChecks) {
    IpsecLoop l;
    const SaKey key = KeyOf(0x700);
    for (bool esp : {true, false}) {
        SCOPED_TRACE(esp ? "ESP" : "AH");
        const std::vector<std::uint8_t> sent = IpsecFrame(esp, {0, 0, 0, std::uint8_t(esp ? 1 : 2)});
        Loop::Received r = l.send(sent, esp);
        EXPECT_EQ(r.data, Protected(sent, esp, key)) << "the ICV filled in, nothing else changed";
        EXPECT_EQ(r.word2 & (1u << 17), 1u << 17);
        EXPECT_EQ((r.word2 >> 27) & 3u, 0u);

        // Without the descriptor's request the frame leaves as it is, and its zero ICV does not check.
        r = l.send(sent, esp, false);
        EXPECT_EQ(r.data, sent);
        EXPECT_EQ((r.word2 >> 27) & 3u, 2u);
    }

    // A wrong ICV on the way out: code 2 on the way in.
    l.security().knobs().ipsecBadIcv = 1;
    const std::vector<std::uint8_t> esp = IpsecFrame(true, {0, 0, 0, 1});
    EXPECT_EQ((l.send(esp, true).word2 >> 27) & 3u, 2u);
    EXPECT_EQ((l.send(esp, true).word2 >> 27) & 3u, 0u) << "one frame only";

    // The altered byte: inside the ICV (offset 0), before it (-1), after an AH ICV (16).
    const struct {
        bool esp;
        std::int64_t at;
        std::size_t changed;
    } alters[] = {{true, 0, IcvAt(true)}, {true, -1, IcvAt(true) - 1}, {false, 16, IcvAt(false) + 16}};
    for (const auto& a : alters) {
        SCOPED_TRACE(a.at);
        l.security().knobs().ipsecAlterFrames = 1;
        l.security().knobs().ipsecAlterAt = a.at;
        const std::vector<std::uint8_t> sent = IpsecFrame(a.esp, {0, 0, 0, std::uint8_t(a.esp ? 1 : 2)});
        std::vector<std::uint8_t> expected = Protected(sent, a.esp, key);
        expected[a.changed] = std::uint8_t(~expected[a.changed]);
        const Loop::Received r = l.send(sent, a.esp);
        EXPECT_EQ(r.data, expected);
        EXPECT_EQ((r.word2 >> 27) & 3u, 0u) << "altered after the check";
        EXPECT_EQ(l.security().knobs().ipsecAlterFrames, 0u);
    }
}

TEST(GbeSecurity, LansealIcvIsCheckedWithTheReceiveKey) {
    Loop l;
    l.g.wr(0xB004, 0xFFFFFF22u);
    l.g.wr(0xB008, kStationLow);
    l.g.wr(0xB00C, StationHigh(0));
    l.g.wr(0xB304, 0x2u << 2);
    l.g.wr(0xB3D0, kStationLow);
    l.g.wr(0xB3E0, StationHigh(0));
    for (std::uint32_t w = 0; w < 4; ++w) {
        l.g.wr(0xB020 + 4 * w, 0x1000 + w);
        l.g.wr(0xB350 + 4 * w, 0x1000 + w);
    }
    const std::vector<std::uint8_t> frame = Frame(100);
    Loop::Received r = l.loop(frame, kAskHub);
    EXPECT_EQ(r.data, frame);
    EXPECT_EQ((r.word2 >> 29) & 3u, 0u);

    // A byte altered inside the ICV goes out with it; one before it stays in the frame.
    l.security().knobs().lansealAlterFrames = 2;
    l.security().knobs().lansealAlterAt = 15;
    EXPECT_EQ(l.loop(frame, kAskHub).data, frame);
    l.security().knobs().lansealAlterAt = -1;
    std::vector<std::uint8_t> changed = frame;
    changed.back() = std::uint8_t(~changed.back());
    EXPECT_EQ(l.loop(frame, kAskHub).data, changed);

    // A wrong ICV, or another receive key: code 2, the frame as it came.
    l.security().knobs().lansealBadIcv = 1;
    r = l.loop(frame, kAskHub);
    EXPECT_EQ((r.word2 >> 29) & 3u, 2u);
    EXPECT_EQ(r.data.size(), frame.size() + 32);
    l.g.wr(0xB350, 0x2000);
    r = l.loop(frame, kAskHub);
    EXPECT_EQ((r.word2 >> 29) & 3u, 2u);
}

} // namespace securitytest
