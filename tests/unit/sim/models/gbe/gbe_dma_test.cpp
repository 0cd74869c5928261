// The gigabit DMA engine, driven by writing descriptors into machine memory and programming the rings
// through the registers: frames through MAC, PHY, Duvlink and plug loopback and over a cable, byte for
// byte; each descriptor form's write-back; the receive filters; statistics; packet buffer and FIFO
// windows; error injection.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "gbe_fixture.h"
#include "gbe/gbe_mac.h"

using namespace gbetest;
using namespace hwasim::gbe;

namespace dmatest {

// The second port's address, 0000:00:1f.7. It and kPeerBar0 must match the address and BAR that
// TwoPorts::Ports gives port B, since Rings takes a BAR and turns it back into one of these two
// ports.
constexpr Bdf kPeer{0, 0, 0x1F, 7};
constexpr std::uint64_t kPeerBar0 = 0xF7C20000;

// Command bits of transmit descriptor word 2, ORed over the length in the low bits. A plain
// 60-byte frame from send() has word 2 = 60 | bits 24, 25 and 27 = 0x0B00003C.
constexpr std::uint32_t kEop = 1u << 24, kIfcs = 1u << 25, kRs = 1u << 27, kVle = 1u << 30;
constexpr std::uint32_t kRctlEn = 1u << 1, kRctlSbp = 1u << 2, kRctlUpe = 1u << 3, kRctlLpeBit = 1u << 5,
                        kRctlMacLoop = 1u << 6, kRctlBam = 1u << 15, kRctlVfe = 1u << 18,
                        kRctlSecrc = 1u << 26;
// A buffer of 16 KB per receive descriptor (size code 01 with the extension bit).
constexpr std::uint32_t kRctl16k = 1u << 16 | 1u << 25;

// One port's rings in machine RAM, driven through its registers.
struct Rings {
    Machine& m;
    std::uint64_t bar0;
    // The rings sit in the first two 4 KB pages, transmit buffers run from +0x10000 to +0x50000
    // and receive buffers from +0x60000 to +0xA0000, each 16 KB. Changing a count or a step must
    // keep these ranges apart. Two ports in one machine need their `mem` at least 1 MiB apart.
    std::uint64_t mem; // 1 MiB of RAM for rings and buffers
    std::uint32_t txCount = 16, rxCount = 16;
    // The software side's next slot, and so the value written as the tail. setUp() does not reset
    // it: after a second setUp() the engine starts at head 0 while sending carries on from this
    // index.
    std::uint32_t txNext = 0;
    // Selects the register block for both directions. Change it before setUp(), because the memory
    // behind the rings is the same whichever queue is chosen.
    unsigned queue = 0;

    std::uint64_t txRing() const { return mem; }
    std::uint64_t rxRing() const { return mem + 0x1000; }
    std::uint64_t txBuffer(std::uint32_t i) const { return mem + 0x10000 + 0x4000 * std::uint64_t(i); }
    std::uint64_t rxBuffer(std::uint32_t i) const { return mem + 0x60000 + 0x4000 * std::uint64_t(i); }
    std::uint32_t rxBlock() const { return reg::RxQueueBlock(queue); }
    std::uint32_t txBlock() const { return reg::TxQueueBlock(queue); }

    std::uint32_t rd(std::uint32_t off) { return std::uint32_t(m.physRead(bar0 + off, 4)); }
    void wr(std::uint32_t off, std::uint32_t v) { m.physWrite(bar0 + off, 4, v); }
    std::uint32_t peek(std::uint32_t off) { return dynamic_cast<GbeMacModel&>(*m.model(bdf())).peek(off); }
    // Any base other than kBar0 is taken to be the peer port.
    Bdf bdf() const { return bar0 == kBar0 ? kBdf : kPeer; }

    // Programs both rings (receive: every descriptor armed with its buffer, tail at count - 1).
    void setUp(std::uint32_t rctl, bool advancedRx = false) {
        // The fill covers both ring pages, so a done bit read later was put there by the engine
        // and is not left from an earlier use.
        m.physFill(mem, 0, 0x2000);
        wr(txBlock() + 0x00, std::uint32_t(txRing()));
        wr(txBlock() + 0x04, std::uint32_t(txRing() >> 32));
        wr(txBlock() + 0x08, txCount * 16);
        wr(txBlock() + 0x10, 0);
        // Head and tail both 0 mean an empty ring, so turning the transmitter on below sends
        // nothing until send() or a test moves the tail.
        wr(txBlock() + 0x18, 0);
        for (std::uint32_t i = 0; i < rxCount; ++i) {
            m.physWrite(rxRing() + 16 * i, 8, rxBuffer(i));
            // In the advanced form the second quadword carries the buffer address too. Otherwise
            // it is zero, so the status words start clear.
            m.physWrite(rxRing() + 16 * i + 8, 8, advancedRx ? rxBuffer(i) : 0);
        }
        wr(rxBlock() + 0x00, std::uint32_t(rxRing()));
        wr(rxBlock() + 0x04, std::uint32_t(rxRing() >> 32));
        wr(rxBlock() + 0x08, rxCount * 16);
        wr(rxBlock() + 0x10, 0);
        // The tail stops one short of the count because head equal to tail means no free
        // descriptor: 16 descriptors take 15 frames before software must move the tail.
        wr(rxBlock() + 0x18, rxCount - 1);
        // The units are switched on only after the ring addresses, lengths, heads and tails are in
        // place, so neither starts on a half-programmed ring.
        wr(0x0100, rctl);
        wr(0x0400, 1u << 1); // transmitter on
    }

    // Stores one descriptor at the next transmit slot (it is not sent until the tail moves).
    void put(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
        const std::uint64_t at = txRing() + 16 * std::uint64_t(txNext);
        m.physWrite(at, 4, w0);
        m.physWrite(at + 4, 4, w1);
        m.physWrite(at + 8, 4, w2);
        m.physWrite(at + 12, 4, w3);
        // Wraps at the ring end. Nothing here checks for a full ring, so a test must not put more
        // descriptors than the engine has taken.
        txNext = (txNext + 1) % txCount;
    }
    // One frame in one legacy descriptor (`extra` adds to word 2), then the tail write.
    void send(const std::vector<std::uint8_t>& frame, std::uint32_t extra = 0, std::uint32_t w3 = 0) {
        // Taken before put() advances txNext, so the buffer and the descriptor share an index. A
        // frame must fit the 16 KB slot.
        const std::uint64_t buffer = txBuffer(txNext);
        m.physWriteBlock(buffer, frame.data(), frame.size());
        put(std::uint32_t(buffer), std::uint32_t(buffer >> 32),
            std::uint32_t(frame.size()) | kEop | kIfcs | kRs | extra, w3);
        // txNext is now one past the new descriptor, which is what the tail means. The engine runs
        // inside this register write, so with the unit, the queue and a path ready, callers can
        // check results straight away without advancing the clock.
        wr(txBlock() + 0x18, txNext);
    }
    // Word `w` (0 to 3) of transmit slot `i`. Bit 0 of word 3 is the done bit the engine writes
    // when the descriptor asked for a report.
    std::uint32_t txWord(std::uint32_t i, unsigned w) {
        return std::uint32_t(m.physRead(txRing() + 16 * i + 4 * w, 4));
    }
    // The meaning depends on the write-back form in force. Legacy has the length in word 2 and, in
    // word 3, status in the low byte, errors in the next byte and the VLAN tag in the high half.
    // Extended and advanced have status in word 2 and length in word 3.
    std::uint32_t rxWord(std::uint32_t i, unsigned w) {
        return std::uint32_t(m.physRead(rxRing() + 16 * i + 4 * w, 4));
    }
    // Goes by the slot's fixed buffer and not by the address in the descriptor, because a
    // write-back can overwrite the address words. A frame split over several descriptors has to be
    // read slot by slot.
    std::vector<std::uint8_t> rxData(std::uint32_t i, std::size_t length) {
        std::vector<std::uint8_t> out(length);
        m.physReadBlock(rxBuffer(i), out.data(), length);
        return out;
    }
    // The slot the next frame will fill. Starting from a fresh setUp() it equals the number of
    // descriptors used, until the ring wraps to 0.
    std::uint32_t rxHead() { return rd(rxBlock() + 0x10); }
};

// A frame to `dst` from 00:AA:00:00:00:02, `length` bytes, with a counting payload.
std::vector<std::uint8_t> Frame(const std::array<std::uint8_t, 6>& dst, std::size_t length,
                                std::uint8_t seed = 1) {
    // `length` must be at least 14, since the addresses and the type field are written without a
    // check. It excludes the check sequence.
    std::vector<std::uint8_t> f(length);
    std::copy(dst.begin(), dst.end(), f.begin());
    const std::uint8_t src[6] = {0x00, 0xAA, 0x00, 0x00, 0x00, 0x02};
    std::copy(std::begin(src), std::end(src), f.begin() + 6);
    // Type 0x0800 marks the frame as IPv4 although the payload is only a counter, so a receive
    // checksum check would find no valid IP header in it.
    f[12] = 0x08;
    f[13] = 0x00;
    // The byte at offset i is seed + i modulo 256, so with seed 1 the first payload byte is 15.
    // Different seeds let a test tell frames of equal length apart.
    for (std::size_t i = 14; i < length; ++i)
        f[i] = std::uint8_t(seed + i);
    return f;
}

// The station address the eeprom model loads from its default image.
constexpr std::array<std::uint8_t, 6> kStation = {0x00, 0xAA, 0x00, 0xF0, 0xE0, 0x01};
constexpr std::array<std::uint8_t, 6> kHubStation = {0x00, 0xAA, 0x00, 0xC9, 0x3E, 0x01};
// Foreign to a single port, but also the `mac` key of port B in TwoPorts, so the same constant is
// a filtered address in one test and the right one in another.
constexpr std::array<std::uint8_t, 6> kOther = {0x00, 0xAA, 0x00, 0x12, 0x34, 0x56};
constexpr std::array<std::uint8_t, 6> kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The reference cast throws std::bad_cast if the device at kBdf is some other model, so a wrong
// setup fails here and not at a later check.
GbeMacModel& Mac(GbeMachine& g) {
    return dynamic_cast<GbeMacModel&>(*g.m->model(kBdf));
}

TEST(GbeDma, MacLoopbackRoundTripByteForByte) {
    GbeMachine g("gbe-eeprom", "link_partner = 0"); // no link: MAC loopback needs none
    Rings r{*g.m, kBar0, 0x40000000};
    r.setUp(kRctlEn | kRctlMacLoop | kRctlSecrc | kRctl16k);
    r.wr(0x5000, 0); // the receive checksum checks (on from reset) would report on these IPv4 frames
    // The two ends of the normal size range: with the 4-byte check sequence they are 64 and 1518
    // bytes on the wire, which puts them in different size counters below.
    for (std::size_t length : {60u, 1514u}) {
        // Read before sending, because the head names the slot this frame will land in.
        const std::uint32_t slot = r.rxHead();
        const auto frame = Frame(kStation, length, std::uint8_t(length));
        r.send(frame);
        EXPECT_EQ(r.txWord(r.txNext - 1, 3) & 1, 1u) << "done written back";
        EXPECT_EQ(r.rd(0x3810), r.txNext) << "head follows";
        EXPECT_EQ(r.rxWord(slot, 2), length) << "legacy write-back: length";
        EXPECT_EQ(r.rxWord(slot, 3), 0x03u) << "done, end of packet, no errors";
        EXPECT_EQ(r.rxData(slot, length), frame);
        EXPECT_EQ(r.rxHead(), slot + 1);
    }
    EXPECT_EQ(r.rd(0x40D4), 2u) << "frames sent";
    EXPECT_EQ(r.rd(0x40D0), 2u) << "frames received";
    // The two frames add up to 1582 octets. The descriptor lengths above leave the check sequence
    // out because RCTL strips it, but the counter includes it.
    EXPECT_EQ(r.rd(0x4088), 64u + 1518u) << "good octets received, with the check sequence";
    EXPECT_EQ(r.rd(0x405C), 1u) << "one frame of 64 bytes";
    EXPECT_EQ(r.rd(0x4070), 1u) << "one of 1024-1522";
    // These counters clear when read, so every count has to be checked with a single read; this
    // second read of 0x40D4 shows the clearing.
    EXPECT_EQ(r.rd(0x40D4), 0u) << "cleared by the read";
    EXPECT_TRUE(r.rd(0x00C0) & 0x81) << "ICR: transmit written back, frame received";
}

TEST(GbeDma, ShortFramesArePaddedAndTheCrcKeptWithoutStrip) {
    GbeMachine g("gbe-eeprom");
    Rings r{*g.m, kBar0, 0x40000000};
    // kRctlSecrc is left out on purpose, so the four check bytes reach the receive buffer.
    r.setUp(kRctlEn | kRctlMacLoop | kRctl16k);
    const auto frame = Frame(kStation, 42);
    r.send(frame);
    ASSERT_EQ(r.rxWord(0, 2), 64u) << "padded to 60, plus the check sequence";
    auto data = r.rxData(0, 64);
    // Compares only the 42 bytes that were sent. The check sequence test on the next line then
    // runs over all 64 bytes, so it covers the 18 bytes of padding as well.
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), data.begin()));
    EXPECT_TRUE(hwasim::FcsGood(data));
}

TEST(GbeDma, FrameAcrossDescriptorsAndContextDescriptorsCarryNoData) {
    GbeMachine g("gbe-eeprom");
    Rings r{*g.m, kBar0, 0x40000000};
    r.setUp(kRctlEn | kRctlMacLoop | kRctlSecrc | kRctl16k);
    const auto frame = Frame(kStation, 300);
    // The 300 bytes are split 100 + 200 into buffers 0 and 2, leaving slot 1 for the context
    // descriptor between them. Had the engine treated that one as data, 50 stray bytes would
    // appear in the middle of the frame.
    g.m->physWriteBlock(r.txBuffer(0), frame.data(), 100);
    g.m->physWriteBlock(r.txBuffer(2), frame.data() + 100, 200);
    const auto lo = [&](std::uint32_t i) { return std::uint32_t(r.txBuffer(i)); };
    // In 0x20100000, bit 29 marks the extended form and the type field in bits 23:20 is 1 for
    // data; type 0, in the next descriptor, is a context. The address high word can be 0 because
    // the rings lie below 4 GB.
    r.put(lo(0), 0, 100 | 0x20100000 | kRs | kIfcs, 0);        // extended data, no end
    r.put(lo(1), 0, 0x20000000 | 50, 0);                       // context: its length means nothing
    r.put(lo(2), 0, 200 | 0x20100000 | kEop | kRs | kIfcs, 0); // extended data, end
    // One tail write releases all three descriptors. The frame leaves only when the engine meets
    // the end-of-packet bit in slot 2.
    r.wr(0x3818, 3);
    EXPECT_EQ(r.rxWord(0, 2), 300u);
    EXPECT_EQ(r.rxData(0, 300), frame);
    EXPECT_EQ(r.txWord(0, 3) & 1, 1u);
    EXPECT_EQ(r.txWord(1, 3) & 1, 0u) << "no report-status bit: nothing written back";
    EXPECT_EQ(r.txWord(2, 3) & 1, 1u);
}

TEST(GbeDma, TransmitWaitsForTheUnitAndTheRing) {
    GbeMachine g("gbe-eeprom");
    Rings r{*g.m, kBar0, 0x40000000};
    r.setUp(kRctlEn | kRctlMacLoop | kRctlSecrc | kRctl16k);
    r.wr(0x0400, 0); // transmitter off
    // The tail moves to 1 while the unit is off, leaving one descriptor pending. Turning the unit
    // on must send it without another tail write.
    r.send(Frame(kStation, 60));
    EXPECT_EQ(r.rd(0x3810), 0u) << "nothing sent while the unit is off";
    r.wr(0x0400, 2);
    EXPECT_EQ(r.rd(0x3810), 1u) << "sent when it comes on";
    EXPECT_EQ(r.rxHead(), 1u);
    // The ring has 16 slots, so 99 can never be reached by a wrapping head. The head is expected
    // to stay where it was.
    r.wr(0x3818, 99); // beyond the ring: the engine stops
    EXPECT_EQ(r.rd(0x3810), 1u);
}

// A loopback plug: the port sees itself as its partner, the link comes up, frames come back.
TEST(GbeDma, LoopbackPlugRoundTrip) {
    GbeMachine g("gbe-eeprom", "wire = \"loopback\"\nautoneg_ms = 10");
    Rings r{*g.m, kBar0, 0x40000000};
    r.setUp(kRctlEn | kRctlSecrc | kRctl16k);
    EXPECT_FALSE(Mac(g).dma().linkUp());
    // Sent before the 10 ms negotiation has ended. The frame is not held for later: after the link
    // comes up the receive head reaches 1, not 2.
    r.send(Frame(kStation, 60));
    EXPECT_EQ(r.rxHead(), 0u) << "no link yet: the frame is lost";
    g.advanceUs(10'000);
    ASSERT_TRUE(Mac(g).dma().linkUp());
    EXPECT_EQ(Mac(g).phy().speed(), 1000u);
    const auto frame = Frame(kStation, 1514, 7);
    r.send(frame);
    EXPECT_EQ(r.rxHead(), 1u);
    EXPECT_EQ(r.rxData(0, 1514), frame);
    // One capture for two sends, so a frame sent without a link never counts as having left the
    // port.
    EXPECT_EQ(g.m->wire().captured(kBdf).size(), 1u) << "captured as it left the port";
}

TEST(GbeDma, PhyLoopbackRoundTrip) {
    GbeMachine g("gbe-eeprom", "link_partner = 0");
    Rings r{*g.m, kBar0, 0x40000000};
    r.setUp(kRctlEn | kRctlSecrc | kRctl16k);
    r.send(Frame(kStation, 60));
    EXPECT_EQ(r.rxHead(), 0u) << "no link, no loopback: lost";
    // 0x4140 is bit 14 (loopback), bit 8 (full duplex) and bit 6 (1000 Mb/s) of the PHY control
    // register. It takes effect at once, with no negotiation time to wait for.
    Mac(g).phy().mdioWrite(1, 0, 0x4140); // loopback, 1000 Mb/s full duplex
    const auto frame = Frame(kStation, 200);
    r.send(frame);
    ASSERT_EQ(r.rxHead(), 1u);
    EXPECT_EQ(r.rxData(0, 200), frame);
}

// The SerDes loops at its control register (0x0024: enable and loopback) on a port whose SerDes is in use:
// fibre or serdes media, or on the g124 class a link mode other than copper. On a copper port the same
// value is only storage (there the offset is the QZR address register).
TEST(GbeDma, SerdesControlRegisterLoopsFramesOnSerdesPorts) {
    struct Case {
        const char* model;
        const char* keys;
        bool loops;
    };
    // Each entry keeps the link down or without a partner, so a frame that comes back can only
    // have come through the SerDes loop.
    const Case cases[] = {
        {"gbe-eeprom", "media = \"serdes\"\nserdes_partner = \"none\"", true},
        {"gbe-eeprom", "media = \"fiber\"\nserdes_partner = \"none\"", true},
        {"gbe-eeprom", "link_partner = 0", false},
        {"gbe-g124", "link_mode = \"serdes\"\nlink_partner = 0", true},
        {"gbe-g124", "link_mode = \"sgmii\"\nlink_partner = 0", true},
        {"gbe-g124", "link_partner = 0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ": " + c.keys);
        GbeMachine g(c.model, c.keys);
        Rings r{*g.m, kBar0, 0x40000000};
        // Unicast promiscuous lets one destination address serve every model, whatever station
        // address each loads.
        r.setUp(kRctlEn | kRctlSecrc | kRctl16k | kRctlUpe);
        r.wr(0x2828, 1u << 25); // queue 0 enabled (the g124 class needs it)
        r.wr(0x3828, 1u << 25);
        r.wr(0x0024, 0x0400); // SerDes enabled, no loopback
        r.send(Frame(kOther, 60));
        EXPECT_EQ(r.rxHead(), 0u) << "no loopback yet";
        // Differs from the earlier value only in bit 4, so the pair of sends isolates the loopback
        // bit from the enable bit.
        r.wr(0x0024, 0x0410);
        const auto frame = Frame(kOther, 300);
        r.send(frame);
        // The first frame must not turn up late either: a looping port has exactly one frame, the
        // second.
        EXPECT_EQ(r.rxHead(), c.loops ? 1u : 0u);
        if (c.loops) {
            EXPECT_EQ(r.rxData(0, 300), frame);
        }
    }
}

// The hub loops at the Duvlink when the MAC-loopback script has written it; RCTL is not touched.
TEST(GbeDma, HubDuvlinkScriptLoopsFramesBack) {
    GbeMachine g("gbe-hub", "link_partner = 0");
    Rings r{*g.m, kBar0, 0x40000000};
    r.setUp(kRctlEn | kRctlSecrc | kRctl16k);
    r.send(Frame(kHubStation, 60));
    EXPECT_EQ(r.rxHead(), 0u);
    // Each word carries a register number from bit 16 up and a 16-bit value below it, so the first
    // is register 2 with 0x05CC, written as 0x000205CC.
    for (std::uint32_t w : {2u << 16 | 0x05CC, 3u << 16 | 0x1000, 31u << 16 | 0x2590}) // the script
        r.wr(0x0034, w);
    const auto frame = Frame(kHubStation, 1000);
    r.send(frame);
    ASSERT_EQ(r.rxHead(), 1u);
    EXPECT_EQ(r.rxData(0, 1000), frame);
    // Done and end of packet with a zero error byte.
    EXPECT_EQ(r.rxWord(0, 3), 0x03u);
}

// Two ports cabled together: each side links at what both offer and receives what the other sends.
struct TwoPorts {
    // Owns the machine. `m` only points into it and stays null when the board did not load, which
    // the cable checks use as their sign of failure.
    kestrup_test::BoardMachine board;
    Machine* m = nullptr;
    // With `errorOut` the caller expects a possible load failure and gets the text; without it a
    // failure is reported as a test failure. The keys are appended to the machine file's port
    // sections as they stand.
    explicit TwoPorts(const std::string& second = "wire = \"00:1f.6\"", const std::string& firstKeys = "",
                      std::string* errorOut = nullptr)
        : board(Ports(second, firstKeys), "gbe-dma", "two-ports") {
        m = board.ok() ? &board.machine() : nullptr;
        if (errorOut)
            *errorOut = board.error();
        else
            EXPECT_TRUE(m) << board.error();
    }
    // Static, so a test can rebuild the same board description without a machine and look up the
    // line an error should name.
    static kestrup_test::Board Ports(const std::string& second, const std::string& firstKeys) {
        kestrup_test::BoardFunction a = kestrup_test::GbePort("gbe-eeprom", "autoneg_ms = 1\n" + firstKeys);
        // Each port has its own NVM file, so the two do not share one image.
        a.nvmFile = "a.bin";
        kestrup_test::BoardFunction b = kestrup_test::GbePort(
            "gbe-eeprom", "autoneg_ms = 1\nmac = \"00:AA:00:12:34:56\"\n" + second, "0000:00:1f.7");
        b.nvmFile = "b.bin";
        // The memory base must equal kPeerBar0, through which Rings reaches this port.
        b.bars = kestrup_test::GbeBars(0xF7C20000, 0xE020);
        return kestrup_test::Board{"two-ports", "", {a, b}};
    }
    GbeMacModel& mac(Bdf b) { return dynamic_cast<GbeMacModel&>(*m->model(b)); }
};

TEST(GbeDma, CabledPortsLinkAndExchangeFrames) {
    TwoPorts t;
    // The clock counts nanoseconds: 2 ms, enough for the 1 ms negotiation set by `autoneg_ms`.
    t.m->clock().advance(2'000'000);
    EXPECT_EQ(t.mac(kBdf).phy().speed(), 1000u);
    EXPECT_EQ(t.mac(kPeer).phy().speed(), 1000u);
    // The two windows are exactly 1 MiB apart, so the ports' rings and buffers cannot overlap.
    Rings a{*t.m, kBar0, 0x40000000}, b{*t.m, kPeerBar0, 0x40100000};
    // The other end stops advertising gigabit and restarts negotiation: both ends negotiate again and
    // link at 100 Mb/s.
    t.mac(kPeer).phy().mdioWrite(1, 9, 0);
    // 0x1340 has bit 12 (negotiation on) and bit 9 (restart). The restart is needed because the
    // changed gigabit advertisement is only offered in a new negotiation.
    t.mac(kPeer).phy().mdioWrite(1, 0, 0x1340);
    t.m->clock().advance(2'000'000);
    EXPECT_EQ(t.mac(kBdf).phy().speed(), 100u) << "the best both offer";
    EXPECT_EQ(t.mac(kPeer).phy().speed(), 100u);
    a.setUp(kRctlEn | kRctlSecrc | kRctl16k);
    b.setUp(kRctlEn | kRctlSecrc | kRctl16k);
    // Lengths and seeds both differ, so a frame delivered to the wrong side cannot pass the
    // comparisons.
    const auto toB = Frame(kOther, 500, 3), toA = Frame(kStation, 700, 9);
    a.send(toB);
    b.send(toA);
    ASSERT_EQ(b.rxHead(), 1u);
    ASSERT_EQ(a.rxHead(), 1u);
    EXPECT_EQ(b.rxData(0, 500), toB);
    EXPECT_EQ(a.rxData(0, 700), toA);
    a.send(Frame(kStation, 60));
    EXPECT_EQ(b.rxHead(), 1u) << "not B's address: filtered";

    // Unplugging one end takes both links down.
    t.m->wire().connect(kPeer, hwasim::WireMode::Unplugged);
    t.m->clock().advance(2'000'000);
    EXPECT_FALSE(t.mac(kBdf).dma().linkUp());
    EXPECT_FALSE(t.mac(kPeer).dma().linkUp());
    EXPECT_EQ(t.m->wire().mode(kBdf), hwasim::WireMode::Unplugged);
    // Unplugging the peer also left this end unplugged, so the cable can be laid again from the
    // other side.
    t.m->wire().connect(kBdf, hwasim::WireMode::Cable, kPeer);
    t.m->clock().advance(2'000'000);
    EXPECT_TRUE(t.mac(kBdf).dma().linkUp());
}

TEST(GbeDma, CablesAreCheckedAtLoad) {
    struct Case {
        const char* second;
        const char* first;
        const char* error; // after "machine.toml:<line of the second port's key>: "
    };
    // The first four entries are bad `wire` values and the last a bad delay. The delay's upper
    // limit is the largest signed 64-bit number divided by 1000, so that the microseconds still
    // fit as nanoseconds.
    for (
        const Case& c :
        {Case{"wire = \"00:1f.5\"", "", "bad value for 'pci.wire': no network port at 0000:00:1f.5"},
         Case{"wire = \"00:1f.6\"", "wire = \"loopback\"",
              "bad value for 'pci.wire': 0000:00:1f.6 is not free for a cable to 0000:00:1f.7"},
         Case{
             "wire = \"00:1f.7\"", "",
             "bad value for 'pci.wire': a port cannot be cabled to itself (a loopback plug is \"loopback\")"},
         Case{
             "wire = \"socket\"", "",
             "bad value for 'pci.wire': expected \"partner\", \"unplugged\", \"loopback\" or the PCI address "
             "of another port"},
         Case{"wire_delay_us = -1", "",
              "bad value for 'pci.wire_delay_us': expected an integer from 0 to 9223372036854775"}}) {
        std::string error;
        // Passing `error` keeps the constructor from reporting the expected load failure as a test
        // failure.
        TwoPorts t(c.second, c.first, &error);
        EXPECT_FALSE(t.m) << c.second;
        // The line of the second port's key in the machine file.
        const std::string text = kestrup_test::BoardText(TwoPorts::Ports(c.second, c.first));
        // Searching from the end finds the second port's key, whose section comes last. The
        // newlines on both sides make the match a whole line.
        const std::size_t at = text.rfind(std::string("\n") + c.second + "\n");
        ASSERT_NE(at, std::string::npos);
        const auto line =
            std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at) + 1, '\n') + 1;
        EXPECT_EQ(error, "machine.toml:" + std::to_string(line) + ": " + c.error) << c.second;
    }
}

// The knobs stand in port B's section, so they act on what B sends. The drop uses up the first
// frame alone; corruption and duplication then both fall on the second.
TEST(GbeDma, WireKnobsDropCorruptDuplicateAndDelay) {
    TwoPorts t("wire = \"00:1f.6\"\nwire_drop_next = 1\nwire_duplicate_next = 1\nwire_corrupt_next = 1\n"
               "wire_delay_us = 50");
    t.m->clock().advance(2'000'000);
    Rings a{*t.m, kBar0, 0x40000000}, b{*t.m, kPeerBar0, 0x40100000};
    a.setUp(kRctlEn | kRctlSecrc | kRctl16k | kRctlSbp);
    b.setUp(kRctlEn | kRctlSecrc | kRctl16k);
    b.send(Frame(kStation, 100, 1)); // dropped
    // 100 us is twice the wire delay, so an empty ring now means the frame was dropped and is not
    // still on its way.
    t.m->clock().advance(100'000);
    EXPECT_EQ(a.rxHead(), 0u);
    const auto second = Frame(kStation, 100, 2);
    b.send(second); // corrupted and duplicated; stored as bad packets (A keeps bad packets)
    EXPECT_EQ(a.rxHead(), 0u) << "still on the wire";
    // 49 us and then 1 us test the 50 us delay from both sides.
    t.m->clock().advance(49'000);
    EXPECT_EQ(a.rxHead(), 0u);
    t.m->clock().advance(1'000);
    ASSERT_EQ(a.rxHead(), 2u) << "arrived after 50 us, twice";
    for (std::uint32_t i : {0u, 1u}) {
        // 0x0103: status 0x03 in the low byte and error bit 0, the CRC error, in the byte above.
        // Without kRctlSbp on A these two frames would not be stored.
        EXPECT_EQ(a.rxWord(i, 3), 0x03u | 0x01u << 8) << "CRC error reported";
        EXPECT_NE(a.rxData(i, 100), second);
    }
    EXPECT_EQ(a.rd(0x4000), 2u) << "counted as CRC errors";
    const auto third = Frame(kStation, 100, 3);
    b.send(third); // knobs used up: arrives once, intact
    t.m->clock().advance(50'000);
    ASSERT_EQ(a.rxHead(), 3u);
    EXPECT_EQ(a.rxWord(2, 3), 0x03u);
    EXPECT_EQ(a.rxData(2, 100), third);
    const auto& counts = t.m->wire().counts();
    EXPECT_EQ(counts.dropped, 1u);
    EXPECT_EQ(counts.corrupted, 1u);
    EXPECT_EQ(counts.duplicated, 1u);
    // The capture holds what B sent, so it includes the dropped frame and has the duplicated one
    // once.
    EXPECT_EQ(t.m->wire().captured(kPeer).size(), 3u) << "captured before the knobs";
}

TEST(GbeDma, InjectedFramesAndTheAddressFilter) {
    GbeMachine g("gbe-eeprom");
    Rings r{*g.m, kBar0, 0x40000000};
    r.setUp(kRctlEn | kRctlSecrc | kRctl16k);
    auto& wire = g.m->wire();
    // Injection hands the frame straight to the port's receive side, so there is no wait for the
    // link or a transmit ring. The head therefore counts exactly the frames the filter let
    // through.
    wire.inject(kBdf, Frame(kOther, 60));
    EXPECT_EQ(r.rxHead(), 0u) << "another station's address";
    wire.inject(kBdf, Frame(kBroadcast, 60));
    EXPECT_EQ(r.rxHead(), 0u) << "broadcast needs RCTL bit 15";
    wire.inject(kBdf, Frame(kStation, 60));
    EXPECT_EQ(r.rxHead(), 1u) << "RAL0/RAH0 from the NVM, valid";
    r.wr(0x0100, kRctlEn | kRctlSecrc | kRctl16k | kRctlBam | kRctlUpe);
    wire.inject(kBdf, Frame(kBroadcast, 60));
    wire.inject(kBdf, Frame(kOther, 60));
    EXPECT_EQ(r.rxHead(), 3u) << "broadcast accepted, unicast promiscuous";
    // Takes promiscuous and broadcast acceptance away again; otherwise the multicast checks below
    // would not isolate the table.
    r.wr(0x0100, kRctlEn | kRctlSecrc | kRctl16k);
    const std::array<std::uint8_t, 6> group = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    wire.inject(kBdf, Frame(group, 60));
    EXPECT_EQ(r.rxHead(), 3u);
    // Multicast offset 0: the table bit is address bits 47:36, here 0x010 >> 4... = (0x01 << 8 | 0x00) >> 4.
    const std::uint32_t hash = ((std::uint32_t(group[5]) << 8 | group[4]) >> 4) & 0xFFF;
    // The last two address bytes are 0x00 and 0x01, so the hash is 0x0100 >> 4 = 16: table word 0,
    // bit 16. The upper bits of the hash choose one of the 32-bit words, the low five the bit in
    // it.
    r.wr(0x5200 + 4 * (hash >> 5), 1u << (hash & 31));
    wire.inject(kBdf, Frame(group, 60));
    EXPECT_EQ(r.rxHead(), 4u) << "multicast table hit";
    // Both this count and the broadcast count are 1 although two such frames were injected, since
    // a frame the filter refuses is not counted.
    EXPECT_EQ(r.rd(0x407C), 1u) << "multicast counted";
    EXPECT_EQ(r.rd(0x4078), 1u) << "broadcast counted";
}

// Receive with RCTL bit 18 and the table the library writes for its VLAN filter test.
TEST(GbeDma, VlanFilterAcceptance) {
    GbeMachine g("gbe-eeprom");
    Rings r{*g.m, kBar0, 0x40000000};
    r.setUp(kRctlEn | kRctlSecrc | kRctl16k | kRctlVfe);
    for (unsigned k = 0; k < 128; ++k)
        r.wr(0x5600 + 4 * k, 0xFFFFFFFF);
    // Word n of the table covers ids 32n to 32n + 31. Clearing word 1 refuses 32 to 63, and
    // 0xAAAAAAAA in word 127 leaves only the odd ids from 4065 to 4095.
    r.wr(0x5600 + 4 * 1, 0);
    r.wr(0x5600 + 4 * 127, 0xAAAAAAAA);
    r.wr(0x0000, r.rd(0x0000) | 1u << 30); // VLAN mode: tags are taken out and reported
    struct Case {
        unsigned id;
        bool accepted;
    };
    for (const Case c : {Case{40, false}, Case{100, true}, Case{4064, false}, Case{4065, true}}) {
        auto f = Frame(kStation, 64);
        // The 0x20 sets priority 1 above the 12-bit id, to show that the whole tag is reported
        // while only the id is filtered. Id 100 gives the bytes 81 00 20 64, placed after the two
        // addresses.
        const std::uint8_t tag[4] = {0x81, 0x00, std::uint8_t(0x20 | c.id >> 8), std::uint8_t(c.id)};
        f.insert(f.begin() + 12, std::begin(tag), std::end(tag));
        // A refused frame leaves the head alone, so comparing it before and after gives the
        // filter's verdict, and the old value is the slot to inspect.
        const std::uint32_t before = r.rxHead();
        g.m->wire().inject(kBdf, f);
        EXPECT_EQ(r.rxHead() != before, c.accepted) << c.id;
        if (c.accepted) {
            // 0x0B is done, end of packet and bit 3 for a VLAN packet. For id 100 the whole word
            // is 0x2064000B.
            EXPECT_EQ(r.rxWord(before, 3), 0x0Bu | (0x2000u | c.id) << 16) << "VLAN packet, tag reported";
            EXPECT_EQ(r.rxWord(before, 2), 64u) << "the tag is out of the data";
            EXPECT_EQ(r.rxData(before, 64), Frame(kStation, 64));
        }
    }
    r.wr(0x0100, kRctlEn | kRctlSecrc | kRctl16k); // filter off: every id passes
    auto f = Frame(kStation, 64);
    // Id 40, refused above, with the table unchanged: only the missing filter bit in RCTL can let
    // it pass.
    const std::uint8_t tag[4] = {0x81, 0x00, 0x00, 40};
    f.insert(f.begin() + 12, std::begin(tag), std::end(tag));
    const std::uint32_t before = r.rxHead();
    g.m->wire().inject(kBdf, f);
    EXPECT_EQ(r.rxHead(), before + 1);
}

TEST(GbeDma, LegacyTransmitInsertsTheVlanTag) {
    GbeMachine g("gbe-eeprom");
    Rings r{*g.m, kBar0, 0x40000000};
    r.setUp(kRctlEn | kRctlMacLoop | kRctlSecrc | kRctl16k);
    const auto frame = Frame(kStation, 100);
    // The tag goes in the high half of descriptor word 3, here id 100, and bit 30 of word 2 asks
    // for its insertion.
    r.send(frame, kVle, 0x0064u << 16);
    ASSERT_EQ(r.rxWord(0, 2), 104u) << "without VLAN mode the tag stays in the data";
    const auto data = r.rxData(0, 104);
    EXPECT_EQ(data[12], 0x81);
    EXPECT_EQ(data[15], 0x64);
    // Bit 3 stays clear: a tag left in the data is not reported as a VLAN packet.
    EXPECT_EQ(r.rxWord(0, 3), 0x03u);
}

// Each receive write-back form, and the transmit head write-back of the g124 class.
TEST(GbeDma, ExtendedWriteBackOnTheClassicModel) {
    GbeMachine g("gbe-eeprom");
    Rings r{*g.m, kBar0, 0x40000000};
    r.setUp(kRctlEn | kRctlMacLoop | kRctlSecrc | kRctl16k);
    // This form moves the status into word 2 and the length into word 3, the reverse of legacy. It
    // must be chosen before the frame arrives, because the write-back happens on receipt.
    r.wr(0x5008, 1u << 15); // extended receive descriptors
    const auto frame = Frame(kStation, 300);
    r.send(frame);
    EXPECT_EQ(r.rxWord(0, 0), 0u);
    EXPECT_EQ(r.rxWord(0, 2), 0x03u) << "done, end of packet, no error bits";
    EXPECT_EQ(r.rxWord(0, 3), 300u) << "length in word 3";
    EXPECT_EQ(r.rxData(0, 300), frame);
}

TEST(GbeDma, AdvancedWriteBackAndHeadWriteBackOnTheG124Class) {
    GbeMachine g("gbe-g124", "chip = \"g125\"");
    Rings r{*g.m, kBar0, 0x40000000};
    r.queue = 1;
    r.setUp(kRctlEn | kRctlMacLoop | kRctlSecrc, true);
    r.send(Frame(kStation, 60));
    EXPECT_EQ(r.rd(reg::TxQueueBlock(1) + 0x10), 0u) << "queue 1 not enabled: nothing sent";
    // Bit 0 turns head write-back on; the rest is the address, 0x40008000, which lies between the
    // ring pages and the first buffer.
    r.wr(reg::TxQueueBlock(1) + 0x38, std::uint32_t(r.mem + 0x8000) | 1);
    r.wr(reg::TxQueueBlock(1) + 0x3C, 0);
    // Enabling the queue sends the waiting descriptor at once, so the write-back address has to be
    // set before this.
    r.wr(reg::TxQueueBlock(1) + 0x28, 1u << 25);
    EXPECT_EQ(r.rd(reg::TxQueueBlock(1) + 0x10), 1u) << "sent once enabled";
    EXPECT_EQ(g.m->physRead(r.mem + 0x8000, 4), 1u) << "head written back";
    // Receive queue 0 is where frames go; on this class it too needs its enable bit.
    r.queue = 0;
    r.setUp(kRctlEn | kRctlMacLoop | kRctlSecrc | kRctlUpe, true); // each port has its own address
    r.wr(0x280C, 16u | 1u << 25 | 1u << 31);                       // 16 KB buffers, advanced descriptors
    // The enable bits come after setUp(), and the receive format before them, so the queue is
    // fully programmed when it starts.
    r.wr(0x2828, 1u << 25);
    r.wr(0x3828, 1u << 25);
    const auto frame = Frame(kStation, 1514);
    // txNext is still 1 from queue 1, so this frame goes into slot 1 and the tail to 2. Slot 0 was
    // zeroed by setUp() and yields no frame, which is why the receive head is 1 afterwards.
    r.send(frame);
    ASSERT_EQ(r.rxHead(), 1u);
    EXPECT_EQ(r.rxWord(0, 2), 0x03u);
    EXPECT_EQ(r.rxWord(0, 3), 1514u);
    EXPECT_EQ(r.rxData(0, 1514), frame);
    // A buffer of 1 KB: the frame spans two descriptors, the end-of-packet bit on the second.
    r.wr(0x280C, 1u | 1u << 25);
    r.send(frame);
    ASSERT_EQ(r.rxHead(), 3u);
    // Done without end of packet: the first 1024 of 1514 bytes fill this buffer and the remaining
    // 490 go to the next slot.
    EXPECT_EQ(r.rxWord(1, 2), 0x01u);
    EXPECT_EQ(r.rxWord(1, 3), 1024u);
    EXPECT_EQ(r.rxWord(2, 2), 0x03u);
    EXPECT_EQ(r.rxWord(2, 3), 490u);
    // An advanced context descriptor (no data), then an advanced data descriptor, in transceiver
    // loopback (RCTL bits 7:6 = 11).
    r.wr(0x280C, 16u | 1u << 25);
    r.wr(0x0100, kRctlEn | 3u << 6 | kRctlSecrc | kRctlUpe);
    const auto small = Frame(kStation, 80, 5);
    g.m->physWriteBlock(r.txBuffer(10), small.data(), small.size());
    // Type 2 in bits 23:20 is the advanced context and type 3, in the next descriptor, advanced
    // data. The 0x2B there is the advanced form, report status, insert check sequence and end of
    // packet.
    r.put(0, 0, 0x20200000 | 1u << 29, 0);
    r.put(std::uint32_t(r.txBuffer(10)), 0, 80 | 0x2B300000, 80u << 14);
    r.wr(0x3818, r.txNext);
    ASSERT_EQ(r.rxHead(), 4u);
    EXPECT_EQ(r.rxWord(3, 3), 80u);
    EXPECT_EQ(r.rxData(3, 80), small);
    // 80 << 14 is 0x140000, so the word reads 0x140001: the engine sets the done bit in place and
    // does not overwrite the word.
    EXPECT_EQ(r.txWord(r.txNext - 1, 3), 80u << 14 | 1u) << "done written back, the rest of word 3 kept";
}

TEST(GbeDma, MissedFramesWithoutDescriptors) {
    GbeMachine g("gbe-eeprom");
    Rings r{*g.m, kBar0, 0x40000000};
    // Set before setUp(), which uses it for the ring length, the armed descriptors and the tail.
    r.rxCount = 8;
    r.setUp(kRctlEn | kRctlMacLoop | kRctlSecrc | kRctl16k);
    for (int i = 0; i < 9; ++i)
        r.send(Frame(kStation, 60));
    EXPECT_EQ(r.rxHead(), 7u) << "the ring holds count - 1";
    // Eight descriptors with the tail at 7 accept seven frames, so of nine sent two find no room.
    // They are counted and gone: the later send moves the head by one only.
    EXPECT_EQ(r.rd(0x4010), 2u) << "two missed";
    // A tail one behind the head at 7 frees slots 7 and 0 to 5. The next frame fills slot 7, and
    // the head wraps to 0.
    r.wr(r.rxBlock() + 0x18, 6); // software re-arms the descriptors it took
    r.send(Frame(kStation, 60));
    EXPECT_EQ(r.rxHead(), 0u) << "wrapped round";
}

TEST(GbeDma, StatisticsPairsCarryAndClearOnRead) {
    GbeMachine g("gbe-eeprom");
    Rings r{*g.m, kBar0, 0x40000000};
    r.setUp(kRctlEn | kRctlMacLoop | kRctlSecrc | kRctl16k);
    // Presets the low half through the model, just below its limit, so that one 64-byte frame is
    // enough to overflow it.
    Mac(g).poke(0x4090, 0xFFFFFFF0); // good octets sent, low half
    r.send(Frame(kStation, 60));
    EXPECT_EQ(r.rd(0x4090), 0x30u) << "low wrapped: 0xFFFFFFF0 + 64";
    // The low half was read and cleared just before, yet the carry is still here: each half clears
    // on its own read.
    EXPECT_EQ(r.rd(0x4094), 1u) << "the carry went into the high half";
    EXPECT_EQ(r.rd(0x4090), 0u);
    EXPECT_EQ(r.rd(0x4094), 0u);
}

TEST(GbeDma, ErrorInjection) {
    GbeMachine g("gbe-eeprom", "inject_crc_errors = 1\ninject_length_errors = 1\ninject_vlan_frames = 2\n"
                               "inject_vlan_id = 0x0123");
    Rings r{*g.m, kBar0, 0x40000000};
    r.setUp(kRctlEn | kRctlMacLoop | kRctlSecrc | kRctl16k);
    // One frame uses up the CRC and the length error and also one of the two VLAN tags. That
    // leaves exactly one tag for the next send.
    r.send(Frame(kStation, 100)); // bad check sequence and a length error: dropped
    EXPECT_EQ(r.rxHead(), 0u);
    EXPECT_EQ(r.rd(0x4000), 1u) << "CRC error";
    EXPECT_EQ(r.rd(0x4040), 1u) << "length error";
    // VLAN mode is needed for the tag to be taken out and reported in word 3 instead of staying in
    // the data.
    r.wr(0x0000, r.rd(0x0000) | 1u << 30);
    r.send(Frame(kStation, 100)); // a VLAN tag
    ASSERT_EQ(r.rxHead(), 1u);
    EXPECT_EQ(r.rxWord(0, 3), 0x0Bu | 0x0123u << 16);
    r.send(Frame(kStation, 100)); // nothing left to inject
    EXPECT_EQ(r.rxWord(1, 3), 0x03u);
    // Stored bad packets carry their error bits: CRC (bit 0) and receive data error (bit 7).
    Mac(g).dma().knobs().crcErrorNext = 1;
    Mac(g).dma().knobs().lengthErrorNext = 1;
    r.wr(0x0100, kRctlEn | kRctlMacLoop | kRctlSecrc | kRctl16k | kRctlSbp);
    r.send(Frame(kStation, 100));
    // 0x8103: both error bits in the second byte, above a normal done and end of packet.
    EXPECT_EQ(r.rxWord(2, 3), 0x03u | 0x81u << 8);
    // An oversize frame needs long-packet reception.
    r.send(Frame(kStation, 1600));
    // Keeping bad packets is still on, so that bit alone does not admit an oversize frame.
    EXPECT_EQ(r.rxHead(), 3u);
    EXPECT_EQ(r.rd(0x40AC), 1u);
    r.wr(0x0100, kRctlEn | kRctlMacLoop | kRctlSecrc | kRctl16k | kRctlLpeBit);
    r.send(Frame(kStation, 1600));
    EXPECT_EQ(r.rxHead(), 4u);
}

TEST(GbeDma, PacketBufferSplit) {
    GbeMachine g("gbe-eeprom");
    // The low half is the receive share in KB and the high half the transmit share: 0x28 = 40 and
    // 0x18 = 24, together 64.
    EXPECT_EQ(g.rd(0x1000), 0x00180028u) << "40 KB receive, 24 KB transmit at power-on";
    // Only the receive share is written. The transmit share is worked out from the total: 64 - 48
    // = 16, read back as 0x10.
    g.wr(0x1000, 48);
    EXPECT_EQ(g.rd(0x1000), 0x00100030u);
    GbeMachine hub("gbe-hub");
    EXPECT_EQ(hub.rd(0x1000), 0x000E001Au) << "the `pba` key: 26 KB receive, 14 KB transmit";
    hub.wr(0x1000, 19);
    EXPECT_EQ(hub.rd(0x1000), 0x00150013u) << "19 KB receive, 21 KB transmit of 40";
    // On this model nothing is worked out from the total, so both halves come back exactly as
    // stored.
    GbeMachine legacy("gbe-legacy", "chip = \"g107\"\npba = 0x00100030");
    EXPECT_EQ(legacy.rd(0x1000), 0x00100030u) << "plain storage with its own power-on value";
    legacy.wr(0x1000, 0x12345678);
    EXPECT_EQ(legacy.rd(0x1000), 0x12345678u);
}

TEST(GbeDma, FifoWindows) {
    GbeMachine g("gbe-eeprom");
    g.wr(0x10000 + 4 * 100, 0xCAFEF00D);
    EXPECT_EQ(g.rd(0x10000 + 4 * 100), 0xCAFEF00Du);
    // Dword 100 starts at byte 400, and memory is little-endian, so the lowest byte of 0xCAFEF00D
    // comes first.
    EXPECT_EQ(Mac(g).dma().packetBuffer()[400], 0x0D);
    g.wr(0x10000 + 4 * 100 + 1, 0x55, 1);
    EXPECT_EQ(g.rd(0x10000 + 4 * 100), 0xCAFE550Du) << "a byte lane";
    // The g124: one 4 KB page at a time.
    GbeMachine p("gbe-g124");
    // The page register moves the same window: offset 0 with page 1 is byte 4096 of the buffer,
    // and with page 0 it is byte 0, still zero.
    p.wr(0x3400, 1);
    p.wr(0x10000, 0x11111111);
    p.wr(0x3400, 0);
    EXPECT_EQ(p.rd(0x10000), 0u);
    EXPECT_EQ(Mac(p).dma().packetBuffer()[4096], 0x11);
    // The g125: a 16-byte line at a time; the line's other dwords survive a store.
    GbeMachine l("gbe-g124", "chip = \"g125\"");
    const std::uint32_t region1 = 1u << 19, access = 1u << 30, write = 1u << 31;
    // The `access` bit loads a line from memory into the four data registers and the `write` bit
    // stores them back. Changing one dword therefore takes a load, a change and a store, or the
    // other three would be overwritten with whatever the registers held.
    l.wr(0x3100, region1 | 0x20 | access);
    for (std::uint32_t i = 0; i < 4; ++i)
        l.wr(0x3110 + 4 * i, 0xA0 + i);
    l.wr(0x3100, region1 | 0x20 | write);
    l.wr(0x3100, region1 | 0x20 | access);
    l.wr(0x3114, 0xBB);
    l.wr(0x3100, region1 | 0x20 | write);
    // Spoils the data register, so the 0xA0 read below must come from memory. The load then uses
    // 0x24, inside the same 16-byte line, and still brings the line in from its start.
    l.wr(0x3110, 0);
    l.wr(0x3100, region1 | 0x24 | access);
    EXPECT_EQ(l.rd(0x3110), 0xA0u);
    EXPECT_EQ(l.rd(0x3114), 0xBBu);
    EXPECT_EQ(l.rd(0x3118), 0xA2u);
    EXPECT_EQ(Mac(l).dma().packetBuffer()[32 * 1024 + 0x20], 0xA0)
        << "region 1 starts after 32 KB of receive";
}

// The bad-read knob spoils the next reads of packet-buffer memory, through the window and through the
// line data registers, and leaves the memory as written.
TEST(GbeDma, FifoReadErrorsSpoilReadsNotMemory) {
    GbeMachine g("gbe-eeprom", "inject_fifo_read_errors = 1");
    g.wr(0x10000 + 4 * 7, 0x12345678);
    // The spoiled value is the complement of the stored one: ~0x12345678 = 0xEDCBA987.
    EXPECT_EQ(g.rd(0x10000 + 4 * 7), 0xEDCBA987u);
    EXPECT_EQ(g.rd(0x10000 + 4 * 7), 0x12345678u) << "one read only";
    EXPECT_EQ(Mac(g).dma().knobs().fifoReadErrorNext, 0u);
    GbeMachine l("gbe-g124", "chip = \"g126\"");
    const std::uint32_t access = 1u << 30, write = 1u << 31;
    l.wr(0x3110, 0x0000FFFF);
    l.wr(0x3100, 0x40 | write);
    // Set after the store, and not used up by the line load that follows: both bad reads fall on
    // the data register.
    Mac(l).dma().knobs().fifoReadErrorNext = 2;
    l.wr(0x3100, 0x40 | access);
    EXPECT_EQ(l.rd(0x3110), 0xFFFF0000u);
    EXPECT_EQ(l.rd(0x3110), 0xFFFF0000u);
    EXPECT_EQ(l.rd(0x3110), 0x0000FFFFu);
    // Loading again separates memory from the register: had a spoiled value been stored, it would
    // appear here.
    l.wr(0x3100, 0x40 | access);
    EXPECT_EQ(l.rd(0x3110), 0x0000FFFFu) << "the line loads what was stored";
}

// ---- receive filters: exact multicast entries and the filter fault knobs --------------------------

// Programs receive-address entry n with `address`, valid.
void SetEntry(Rings& r, unsigned n, const std::array<std::uint8_t, 6>& a) {
    // The first address byte goes in the lowest bits: 00:AA:00:F0:E0:01 gives 0xF000AA00 low and
    // 0x01E0 high. The valid bit goes in with the high half, last, so a newly used entry does not
    // match on a partial address.
    r.wr(reg::RalOf(n), std::uint32_t(a[0]) | std::uint32_t(a[1]) << 8 | std::uint32_t(a[2]) << 16 |
                            std::uint32_t(a[3]) << 24);
    r.wr(reg::RahOf(n), std::uint32_t(a[4]) | std::uint32_t(a[5]) << 8 | reg::kRahAddressValid);
}

TEST(GbeDma, ExactEntriesHoldMulticastAddresses) {
    GbeMachine g("gbe-eeprom");
    Rings r{*g.m, kBar0, 0x40000000};
    r.setUp(kRctlEn | kRctlSecrc | kRctl16k);
    const std::array<std::uint8_t, 6> group = {0x01, 0xAA, 0x00, 0xF0, 0xE0, 0x03};
    const std::array<std::uint8_t, 6> otherGroup = {0x01, 0xAA, 0x00, 0xF0, 0xE0, 0x06};
    // Entry 3 is used so that entry 0 keeps the station address.
    SetEntry(r, 3, group);
    g.m->wire().inject(kBdf, Frame(group, 60));
    EXPECT_EQ(r.rxHead(), 1u) << "a multicast address in an exact entry passes without the table";
    g.m->wire().inject(kBdf, Frame(otherGroup, 60));
    EXPECT_EQ(r.rxHead(), 1u) << "neither an entry nor the multicast table";
    // Bit 4 is multicast promiscuous, separate from the unicast bit 3, which stays clear so the
    // last frame can show that unicast is still filtered.
    r.wr(0x0100, kRctlEn | kRctlSecrc | kRctl16k | (1u << 4));
    g.m->wire().inject(kBdf, Frame(otherGroup, 60));
    EXPECT_EQ(r.rxHead(), 2u) << "multicast promiscuous";
    g.m->wire().inject(kBdf, Frame(kOther, 60));
    EXPECT_EQ(r.rxHead(), 2u) << "multicast promiscuous passes no unicast";
}

TEST(GbeDma, ReceiveFilterFaultKnobs) {
    const std::array<std::uint8_t, 6> third = {0x00, 0xAA, 0x00, 0xF0, 0xE0, 0x03};
    {
        // The mask has one bit per entry: 0x8 is bit 3, entry 3. Registers still store and return
        // the address, so the fault shows only in the matching.
        GbeMachine g("gbe-eeprom", "rar_dead_entries = 0x8");
        Rings r{*g.m, kBar0, 0x40000000};
        r.setUp(kRctlEn | kRctlSecrc | kRctl16k);
        SetEntry(r, 3, third);
        EXPECT_EQ(r.rd(reg::RahOf(3)), 0x03E0u | reg::kRahAddressValid) << "the dead entry reads back";
        g.m->wire().inject(kBdf, Frame(third, 60));
        EXPECT_EQ(r.rxHead(), 0u) << "entry 3 never matches";
        g.m->wire().inject(kBdf, Frame(kStation, 60));
        EXPECT_EQ(r.rxHead(), 1u) << "entry 0 still does";
    }
    {
        GbeMachine g("gbe-eeprom", "rx_filter_open = true");
        Rings r{*g.m, kBar0, 0x40000000};
        r.setUp(kRctlEn | kRctlSecrc | kRctl16k);
        g.m->wire().inject(kBdf, Frame(kOther, 60));
        // A group address found neither in an entry nor in the multicast table, so with the
        // unicast and broadcast frames all three kinds are covered, with no acceptance bit set for
        // them.
        g.m->wire().inject(kBdf, Frame({0x01, 0x00, 0x5E, 0x00, 0x00, 0x09}, 60));
        g.m->wire().inject(kBdf, Frame(kBroadcast, 60));
        EXPECT_EQ(r.rxHead(), 3u) << "every frame passes with promiscuous off";
        // Bits 3 and 4 are the unicast and multicast promiscuous bits. The fault opens the filter
        // without showing in the register.
        EXPECT_EQ(r.rd(0x0100) & (3u << 3), 0u) << "RCTL still reads as written";
    }
    {
        GbeMachine g("gbe-eeprom", "vlan_table_stuck = true");
        Rings r{*g.m, kBar0, 0x40000000};
        r.setUp(kRctlEn | kRctlSecrc | kRctl16k | kRctlVfe);
        // Word 1 covers ids 32 to 63, so a working clear would refuse id 40, which is bit 8 of
        // this word.
        r.wr(0x5600 + 4 * 1, 0);
        EXPECT_EQ(r.rd(0x5600 + 4 * 1), 0xFFFFFFFFu) << "the clear does not stick";
        auto f = Frame(kStation, 64);
        const std::uint8_t tag[4] = {0x81, 0x00, 0x00, 40};
        f.insert(f.begin() + 12, std::begin(tag), std::end(tag));
        g.m->wire().inject(kBdf, f);
        EXPECT_EQ(r.rxHead(), 1u) << "id 40 passes the filter";
    }
}

} // namespace dmatest
