// The DMA engine's checksum and segmentation offloads, driven by hand-written context and data
// descriptors: frames are looped back in the MAC and checked by parsing them as they arrive (the
// parser and checksums of tests/support/frames.h, not the model's), and the receive checks report
// their status and error bits in the write-back. BCN transmit inserts its CM tag on the same path.
#include <gtest/gtest.h>

#include "frames.h"
#include "gbe_fixture.h"
#include "gbe/gbe_mac.h"

using namespace gbetest;
using namespace hwasim::gbe;
namespace fr = kestrup_test::frames;

namespace {

constexpr std::uint32_t kEop = 1u << 24, kIfcs = 1u << 25, kRs = 1u << 27;
constexpr std::uint32_t kAdvancedData = 0x20300000, kAdvancedContext = 0x20200000;
constexpr std::uint32_t kExtendedData = 0x20100000, kExtendedContext = 0x20000000;
constexpr std::uint32_t kIxsm = 1u << 8, kTxsm = 1u << 9;
constexpr std::uint32_t kRctlLoop =
    (1u << 1) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 26) | (1u << 16) | (1u << 25);
constexpr std::uint8_t kDst[6] = {0x00, 0xAA, 0x00, 0x12, 0x34, 0x56};

// Queue 0's rings in machine RAM, in MAC loopback; receive buffers of 16 KB.
struct Port {
    GbeMachine g;
    bool advanced;
    static constexpr std::uint64_t kMem = 0x40000000;
    static constexpr std::uint32_t kCount = 64;
    std::uint32_t txNext = 0, rxNext = 0;

    Port(const std::string& model, const std::string& keys, bool advancedRx)
        : g(model, keys), advanced(advancedRx) {
        g.m->physFill(kMem, 0, 0x2000);
        g.wr(0x3800, std::uint32_t(kMem));
        g.wr(0x3808, kCount * 16);
        for (std::uint32_t i = 0; i < kCount; ++i) {
            g.m->physWrite(rxRing() + 16 * i, 8, rxBuffer(i));
            g.m->physWrite(rxRing() + 16 * i + 8, 8, advanced ? rxBuffer(i) : 0);
        }
        g.wr(0x2800, std::uint32_t(rxRing()));
        g.wr(0x2808, kCount * 16);
        g.wr(0x2818, kCount - 1);
        if (advanced) {
            g.wr(0x280C, 16u | 1u << 25); // 16 KB, advanced descriptors
            g.wr(0x2828, 1u << 25);
            g.wr(0x3828, 1u << 25);
        }
        g.wr(0x0100, kRctlLoop);
        g.wr(0x0400, 1u << 1);
    }
    static std::uint64_t rxRing() { return kMem + 0x1000; }
    static std::uint64_t txBuffer(std::uint32_t i) { return kMem + 0x10000 + 0x4000 * std::uint64_t(i % 8); }
    static std::uint64_t rxBuffer(std::uint32_t i) { return kMem + 0x100000 + 0x4000 * std::uint64_t(i); }

    void put(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
        const std::uint64_t at = kMem + 16 * std::uint64_t(txNext);
        const std::uint32_t w[4] = {w0, w1, w2, w3};
        g.m->physWriteBlock(at, w, sizeof w);
        txNext = (txNext + 1) % kCount;
    }
    void context(const std::array<std::uint32_t, 4>& c) { put(c[0], c[1], c[2], c[3]); }
    // The frame in one data descriptor of `kind` with `w2`/`w3` offload bits, then the tail write.
    void send(const std::vector<std::uint8_t>& frame, std::uint32_t kind, std::uint32_t w2 = 0,
              std::uint32_t w3 = 0) {
        const std::uint64_t buffer = txBuffer(txNext);
        g.m->physWriteBlock(buffer, frame.data(), frame.size());
        put(std::uint32_t(buffer), 0, std::uint32_t(frame.size()) | kind | kEop | kIfcs | kRs | w2, w3);
        g.wr(0x3818, txNext);
    }
    // Received frames since the last call, with each one's write-back words.
    struct Received {
        std::vector<std::uint8_t> bytes;
        std::array<std::uint32_t, 4> wb;
    };
    std::vector<Received> take() {
        std::vector<Received> out;
        const std::uint32_t head = g.rd(0x2810);
        for (; rxNext != head; rxNext = (rxNext + 1) % kCount) {
            Received r;
            g.m->physReadBlock(rxRing() + 16 * rxNext, r.wb.data(), 16);
            const std::uint32_t length = advanced ? r.wb[3] & 0xFFFF : r.wb[2] & 0xFFFF;
            r.bytes.resize(length);
            g.m->physReadBlock(rxBuffer(rxNext), r.bytes.data(), length);
            out.push_back(std::move(r));
        }
        return out;
    }
};

// An advanced context: MAC 14, IP 20, layer 4 by `l4` (0 UDP, 1 TCP, 2 SCTP), slot `index`, TCP header
// length and MSS for segmentation.
std::array<std::uint32_t, 4> AdvancedContext(unsigned l4, unsigned index, std::uint32_t mss = 0) {
    return {14u << 9 | 20u, 0, kAdvancedContext | 1u << 10 | l4 << 11,
            index << 4 | (mss ? 20u << 8 | mss << 16 : 0)};
}

TEST(GbeOffload, AdvancedChecksumInsertionFromTheSelectedContext) {
    Port p("gbe-g124", "chip = \"g125\"", true);
    // Three contexts in three slots; each frame selects its own by data word 3 bits 6:4.
    p.context(AdvancedContext(1, 2));
    p.context(AdvancedContext(0, 5));
    p.context(AdvancedContext(2, 7));
    struct Case {
        std::uint8_t protocol;
        unsigned slot;
        std::size_t payload;
    };
    for (const Case c :
         {Case{fr::kTcp, 2, 301}, Case{fr::kUdp, 5, 20}, Case{fr::kSctp, 7, 99}, Case{fr::kTcp, 2, 6}}) {
        const auto frame = fr::Build(kDst, c.protocol, c.payload);
        ASSERT_FALSE(fr::Parse(frame).ipChecksumGood) << "sent without checksums";
        p.send(frame, kAdvancedData, 0, kIxsm | kTxsm | c.slot << 4);
        const auto got = p.take();
        ASSERT_EQ(got.size(), 1u);
        const fr::Parsed parsed = fr::Parse(got[0].bytes);
        EXPECT_TRUE(parsed.ipChecksumGood) << int(c.protocol);
        EXPECT_TRUE(parsed.l4ChecksumGood) << int(c.protocol) << " " << c.payload;
        EXPECT_EQ(parsed.payload, fr::Parse(frame).payload);
    }
    // Only the layer-4 checksum asked for: the IPv4 header is left as it was.
    p.send(fr::Build(kDst, fr::kTcp, 40), kAdvancedData, 0, kTxsm | 2u << 4);
    const auto got = p.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(fr::Parse(got[0].bytes).ipChecksumGood);
    EXPECT_TRUE(fr::Parse(got[0].bytes).l4ChecksumGood);
}

// An IPsec context's IP length takes in the AH header behind the IPv4 header; the IPv4 header checksum
// still covers the IPv4 header alone.
TEST(GbeOffload, Ipv4ChecksumCoversTheIpv4HeaderWhenTheContextTakesInMore) {
    Port p("gbe-g124", "chip = \"g125\"", true);
    std::array<std::uint32_t, 4> c = AdvancedContext(1, 1);
    c[0] = 14u << 9 | (20u + 36u);
    p.context(c);
    p.send(fr::Build(kDst, fr::kTcp, 120), kAdvancedData, 0, kIxsm | 1u << 4);
    const auto got = p.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(fr::Parse(got[0].bytes).ipChecksumGood);
}

TEST(GbeOffload, AdvancedSegmentationCutsTheFrameIntoMssSegments) {
    Port p("gbe-g124", "chip = \"g125\"", true);
    p.context(AdvancedContext(1, 0, 1000));
    auto frame = fr::Build(kDst, fr::kTcp, 2500, true);
    frame[fr::kL4Offset + 13] = 0x19; // ACK, PSH, FIN
    // Without the segmentation switch (TCTL bit 3) the frame leaves whole.
    p.send(frame, kAdvancedData, 1u << 31, kIxsm | kTxsm | 2500u << 14);
    EXPECT_EQ(p.take().size(), 1u);

    p.g.wr(0x0400, (1u << 1) | (1u << 3));
    p.send(frame, kAdvancedData, 1u << 31, kIxsm | kTxsm | 2500u << 14);
    const auto got = p.take();
    ASSERT_EQ(got.size(), 3u);
    std::vector<std::uint8_t> joined;
    for (std::size_t k = 0; k < got.size(); ++k) {
        const fr::Parsed s = fr::Parse(got[k].bytes);
        const std::size_t bytes = k < 2 ? 1000 : 500;
        EXPECT_EQ(got[k].bytes.size(), fr::kL4Offset + 20 + bytes) << k;
        EXPECT_EQ(s.totalLength, 40 + bytes) << k;
        EXPECT_EQ(s.id, 0x1234 + k) << k;
        EXPECT_EQ(s.sequence, 1000 + 1000 * k) << k;
        EXPECT_EQ(s.tcpFlags, k < 2 ? 0x10 : 0x19) << "FIN and PSH only in the last segment";
        EXPECT_TRUE(s.ipChecksumGood) << k;
        EXPECT_TRUE(s.l4ChecksumGood) << k;
        joined.insert(joined.end(), s.payload.begin(), s.payload.end());
    }
    EXPECT_EQ(joined, fr::Parse(frame).payload) << "the payload, in order, nothing lost";

    // No segment size: nothing the engine can cut, the frame is dropped.
    p.context(AdvancedContext(1, 0, 0));
    p.send(frame, kAdvancedData, 1u << 31, kIxsm | kTxsm);
    EXPECT_TRUE(p.take().empty());
}

TEST(GbeOffload, ExtendedContextChecksumsAndSegmentation) {
    Port p("gbe-eeprom", "", false);
    p.g.wr(0x0400, (1u << 1) | (1u << 3));
    // IP checksum start 14, offset 24, end 33; TCP checksum start 34, offset 50; TCP and IPv4.
    const std::uint32_t w0 = 14u | 24u << 8 | 33u << 16, w1 = 34u | 50u << 8;
    const std::uint32_t kind = kExtendedContext | 1u << 24 | 1u << 25 | 1u << 29;
    p.context({w0, w1, kind, 0});
    p.send(fr::Build(kDst, fr::kTcp, 77), kExtendedData, 0, kIxsm | kTxsm);
    auto got = p.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(fr::Parse(got[0].bytes).ipChecksumGood);
    EXPECT_TRUE(fr::Parse(got[0].bytes).l4ChecksumGood);

    // Segmentation: headers 54 bytes, MSS 536, payload 1200.
    p.context({w0, w1, kind | 1u << 26 | 1200u, 54u << 8 | 536u << 16});
    const auto frame = fr::Build(kDst, fr::kTcp, 1200, true);
    p.send(frame, kExtendedData, 1u << 26, kIxsm | kTxsm);
    got = p.take();
    ASSERT_EQ(got.size(), 3u);
    std::vector<std::uint8_t> joined;
    for (std::size_t k = 0; k < 3; ++k) {
        const fr::Parsed s = fr::Parse(got[k].bytes);
        EXPECT_EQ(s.totalLength, 40 + (k < 2 ? 536u : 128u)) << k;
        EXPECT_EQ(s.sequence, 1000 + 536 * k) << k;
        EXPECT_EQ(s.tcpFlags, k < 2 ? 0x10 : 0x18) << k;
        EXPECT_TRUE(s.ipChecksumGood && s.l4ChecksumGood) << k;
        joined.insert(joined.end(), s.payload.begin(), s.payload.end());
    }
    EXPECT_EQ(joined, fr::Parse(frame).payload);

    // A legacy descriptor asks for nothing: the frame leaves as given.
    const auto plain = fr::Build(kDst, fr::kTcp, 30);
    p.send(plain, 0, 0, kIxsm | kTxsm);
    got = p.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, plain);
}

// Frames with good and broken checksums, sent plain (a legacy descriptor); the receive checks switched
// by RXCSUM report in the legacy status byte (word 3 bits 7:0) and error byte (bits 15:8).
TEST(GbeOffload, ReceiveChecksumStatusAndErrors) {
    Port p("gbe-eeprom", "", false);
    const auto finish = [](std::vector<std::uint8_t> f) {
        // Fill every checksum as the sender would (the test's own arithmetic).
        fr::Put16(f, fr::kIpOffset + 10, 0);
        fr::Put16(f, fr::kIpOffset + 10, static_cast<std::uint16_t>(~fr::OnesSum({f.data() + 14, 20})));
        const std::span<const std::uint8_t> l4(f.data() + fr::kL4Offset, f.size() - fr::kL4Offset);
        const std::uint8_t proto = f[fr::kIpOffset + 9];
        if (proto == fr::kSctp) {
            const std::uint32_t crc = fr::Crc32c(l4);
            for (int i = 0; i < 4; i++) {
                f[fr::kL4Offset + 8 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
            }
        } else {
            const std::size_t at = fr::kL4Offset + (proto == fr::kTcp ? 16 : 6);
            const std::uint16_t seed = fr::Get16(f, at);
            fr::Put16(f, at, 0);
            const std::span<const std::uint8_t> l4z(f.data() + fr::kL4Offset, f.size() - fr::kL4Offset);
            fr::Put16(f, at, static_cast<std::uint16_t>(~fr::OnesSum(l4z, seed)));
        }
        return f;
    };
    const std::uint32_t allChecks = (1u << 8) | (1u << 9) | (1u << 11);
    struct Case {
        std::uint8_t protocol;
        int corrupt; // 0 none, 1 the IPv4 header, 2 the layer-4 data
        std::uint32_t rxcsum;
        std::uint32_t status, errors;
    };
    const Case cases[] = {
        {fr::kTcp, 0, allChecks, 0x40 | 0x20, 0},
        {fr::kTcp, 1, allChecks, 0x40 | 0x20, 0x40},
        {fr::kTcp, 2, allChecks, 0x40 | 0x20, 0x20},
        {fr::kUdp, 0, allChecks, 0x40 | 0x10, 0},
        {fr::kUdp, 2, allChecks, 0x40 | 0x10, 0x20},
        {fr::kSctp, 0, allChecks, 0x40 | 0x20, 0},
        {fr::kSctp, 2, allChecks, 0x40 | 0x20, 0x20},
        {fr::kTcp, 2, 0, 0, 0},
        {fr::kTcp, 1, 1u << 9, 0x20, 0},
        {fr::kSctp, 2, 1u << 9, 0, 0},
    };
    for (const Case& c : cases) {
        p.g.wr(0x5000, c.rxcsum);
        auto f = finish(fr::Build(kDst, c.protocol, 64));
        if (c.corrupt == 1) {
            f[fr::kIpOffset + 8] ^= 1; // TTL
        } else if (c.corrupt == 2) {
            f.back() ^= 0x40;
        }
        p.send(f, 0);
        const auto got = p.take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].wb[3] & 0xFF, 0x03 | c.status)
            << int(c.protocol) << " " << c.corrupt << " " << c.rxcsum;
        EXPECT_EQ((got[0].wb[3] >> 8) & 0xFF, c.errors)
            << int(c.protocol) << " " << c.corrupt << " " << c.rxcsum;
    }
}

// With advanced descriptors the write-back also names the packet type in word 0 (bit 10 SCTP), and the
// errors move to word 2 bits 31:24.
TEST(GbeOffload, AdvancedWriteBackPacketTypeAndErrors) {
    Port p("gbe-g124", "chip = \"g125\"", true);
    p.g.wr(0x5000, (1u << 8) | (1u << 11));
    p.context(AdvancedContext(2, 0));
    auto frame = fr::Build(kDst, fr::kSctp, 52);
    p.send(frame, kAdvancedData, 0, kIxsm | kTxsm);
    auto got = p.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wb[0], (1u << 4) | (1u << 10)) << "IPv4, SCTP";
    EXPECT_EQ(got[0].wb[2], 0x03u | 0x40 | 0x20) << "IP checksum and CRC checked, no errors";
    // The CRC left as 0 (no insertion asked): checked and found wrong, word 2 bit 29.
    p.send(frame, kAdvancedData, 0, kIxsm);
    got = p.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wb[2], 0x03u | 0x40 | 0x20 | 1u << 29);
}

// The fault keys: the next N frames with inserted checksums carry wrong ones, and the next N checked
// frames are reported unchecked or with the opposite verdict; the frames after them are right again.
TEST(GbeOffload, FaultKnobsInsertWrongChecksumsAndMisreportChecks) {
    Port p("gbe-g124",
           "chip = \"g125\"\ninject_bad_checksums = 2\ninject_unreported_checksums = 1\n"
           "inject_checksum_misreports = 1",
           true);
    p.g.wr(0x5000, 0); // no receive checks yet: the receive keys must wait for the second part
    p.context(AdvancedContext(1, 0));
    p.context(AdvancedContext(2, 1));
    struct Case {
        std::uint8_t protocol;
        unsigned slot;
        bool good;
    };
    for (const Case c : {Case{fr::kTcp, 0, false}, Case{fr::kSctp, 1, false}, Case{fr::kTcp, 0, true},
                         Case{fr::kSctp, 1, true}}) {
        p.send(fr::Build(kDst, c.protocol, 40), kAdvancedData, 0, kIxsm | kTxsm | c.slot << 4);
        const auto got = p.take();
        ASSERT_EQ(got.size(), 1u);
        const fr::Parsed parsed = fr::Parse(got[0].bytes);
        EXPECT_EQ(parsed.ipChecksumGood, c.good) << int(c.protocol);
        EXPECT_EQ(parsed.l4ChecksumGood, c.good) << int(c.protocol);
    }

    // Receive: checks on; frames with right checksums inserted by the engine.
    p.g.wr(0x5000, (1u << 8) | (1u << 9));
    const std::uint32_t expected[] = {
        0x03u,                                     // not reported as checked at all
        0x03u | 0x40 | 0x20 | 1u << 29 | 1u << 30, // both checks reported as failed
        0x03u | 0x40 | 0x20,                       // right again
    };
    for (const std::uint32_t word2 : expected) {
        p.send(fr::Build(kDst, fr::kTcp, 40), kAdvancedData, 0, kIxsm | kTxsm);
        const auto got = p.take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].wb[2], word2);
        EXPECT_TRUE(fr::Parse(got[0].bytes).l4ChecksumGood);
    }
}

} // namespace

namespace {

// The context store keeps each queue's contexts apart; a data descriptor of the other format, or a
// slot never loaded, selects none; the MAC's reset empties it.
TEST(GbeOffload, ContextStorePerQueueAndSlot) {
    hwasim::RegisterFile regs{0x20000};
    GbeOffload offload{regs};
    regs.add(offload, GbeOffload::registerRows());
    const std::array<std::uint32_t, 4> advanced = AdvancedContext(1, 3);
    const std::array<std::uint32_t, 4> extended = {14, 34, kExtendedContext | 1u << 29, 0};
    offload.loadContext(1, advanced);
    offload.loadContext(1, extended);
    EXPECT_EQ(offload.contextFor(1, kAdvancedData, 3u << 4), advanced);
    EXPECT_EQ(offload.contextFor(1, kExtendedData, 3u << 4), extended);
    EXPECT_EQ(offload.contextFor(1, kAdvancedData, 2u << 4), (std::array<std::uint32_t, 4>{}));
    EXPECT_EQ(offload.contextFor(0, kAdvancedData, 3u << 4), (std::array<std::uint32_t, 4>{}));
    EXPECT_EQ(offload.contextFor(1, 0x0B000000, 3u << 4), (std::array<std::uint32_t, 4>{})) << "legacy";
    offload.reset();
    EXPECT_EQ(offload.contextFor(1, kAdvancedData, 3u << 4), (std::array<std::uint32_t, 4>{}));
}

} // namespace

// BCN transmit on the g125: with 0x35A4 bits 1:0 set, an advanced data descriptor with word 3 bit 7
// gets the CM tag after its 802.1Q tag (after the addresses without one); the knob spoils the tag's
// queue byte; other chips and other descriptors send the frame as it is.
TEST(GbeOffload, BcnCmTagInsertion) {
    constexpr std::uint32_t kBcnRequest = 1u << 7;
    const auto plain = fr::Build(kDst, fr::kUdp, 40);
    auto tagged = plain;
    const std::uint8_t vlan[4] = {0x81, 0x00, 0x00, 0x64};
    tagged.insert(tagged.begin() + 12, std::begin(vlan), std::end(vlan));
    const auto with = [](std::vector<std::uint8_t> f, std::size_t at, std::uint8_t last) {
        const std::uint8_t tag[4] = {0x88, 0x86, 0x00, last};
        f.insert(f.begin() + std::ptrdiff_t(at), std::begin(tag), std::end(tag));
        return f;
    };
    const auto one = [](Port& p, const std::vector<std::uint8_t>& f, std::uint32_t kind, std::uint32_t w3) {
        p.send(f, kind, 0, w3);
        const auto got = p.take();
        return got.size() == 1 ? got[0].bytes : std::vector<std::uint8_t>{};
    };

    Port p("gbe-g124", "chip = \"g125\"", true);
    EXPECT_EQ(one(p, plain, kAdvancedData, kBcnRequest), plain) << "BCN transmit off";
    p.g.wr(0x35A4, 3);
    EXPECT_EQ(one(p, plain, kAdvancedData, kBcnRequest), with(plain, 12, 0xFF));
    EXPECT_EQ(one(p, tagged, kAdvancedData, kBcnRequest), with(tagged, 16, 0xFF));
    EXPECT_EQ(one(p, tagged, kAdvancedData, 0), tagged) << "not asked for";
    EXPECT_EQ(one(p, tagged, kExtendedData, kBcnRequest), tagged) << "only advanced descriptors ask";
    p.g.wr(0x35A4, 1);
    EXPECT_EQ(one(p, tagged, kAdvancedData, kBcnRequest), tagged) << "both control bits needed";

    Port faulty("gbe-g124", "chip = \"g125\"\nbcn_tag_fault = true", true);
    faulty.g.wr(0x35A4, 3);
    EXPECT_EQ(one(faulty, tagged, kAdvancedData, kBcnRequest), with(tagged, 16, 0x00));

    Port g126("gbe-g124", "chip = \"g126\"", true);
    g126.g.wr(0x35A4, 3);
    EXPECT_EQ(one(g126, tagged, kAdvancedData, kBcnRequest), tagged) << "no BCN on the g126";
}
