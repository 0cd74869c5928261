// The 10-gigabit model's receive segment coalescing and FCoE engines on frames looped back through the
// MAC: TCP segments of interleaved flows joined per flow with the segment count in the write-back, the
// cases that close a context or keep a segment out of one; the FC CRC and trailer the FCoE offload
// appends; the FCoE redirection's choice of exchange id in the legacy and the default mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hwabase/crc32.h"
#include "hwasim/machine.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"
#include "xgbe_frame_bytes.h"

namespace {

using hwasim::Bdf;
using hwasim::xgbe::XgbeModel;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kRam = 0x40000000;
constexpr std::uint32_t kDescriptors = 32;
constexpr std::uint32_t kRscCountMask = 0x1E0000;
constexpr std::uint64_t kIdleNs = hwasim::xgbe::XgbeRsc::kRscIdleNs;

std::uint16_t Be16(const Bytes& f, std::size_t at) {
    return std::uint16_t(f[at] << 8 | f[at + 1]);
}
// Ones' complement checksum of the bytes, with a starting sum.
std::uint16_t Checksum(const Bytes& f, std::size_t at, std::size_t n, std::uint32_t sum = 0) {
    for (std::size_t i = 0; i < n; i += 2)
        sum += std::uint32_t(f[at + i]) << 8 | (i + 1 < n ? f[at + i + 1] : 0);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(~sum);
}
std::uint32_t TcpPseudoSum(const Bytes& f) {
    std::uint32_t sum = 6 + std::uint32_t(f.size() - 34);
    for (std::size_t i = 26; i < 34; i += 2)
        sum += Be16(f, i);
    return sum;
}

// An IPv4 TCP segment of flow `flow` (source address 10.0.0.(2 + flow)) with `data` bytes of payload.
Bytes Segment(unsigned flow, std::uint32_t sequence, const Bytes& data, std::uint8_t flags = 0x10) {
    Bytes f(54 + data.size(), 0);
    f[0] = 0x02;
    f[5] = 0x01;
    f[6] = 0x02;
    Put16(f, 12, 0x0800);
    f[14] = 0x45;
    Put16(f, 16, std::uint16_t(40 + data.size()));
    f[22] = 64;
    f[23] = 6;
    f[26] = 10;
    f[29] = std::uint8_t(2 + flow);
    f[30] = 10;
    f[33] = 1;
    Put16(f, 34, 0x1000);
    Put16(f, 36, 0x2000);
    for (int i = 0; i < 4; i++)
        f[38 + i] = std::uint8_t(sequence >> (24 - 8 * i));
    f[46] = 0x50;
    f[47] = flags;
    Put16(f, 48, 0xFFFF);
    std::copy(data.begin(), data.end(), f.begin() + 54);
    Put16(f, 24, Checksum(f, 14, 20));
    Put16(f, 50, Checksum(f, 34, f.size() - 34, TcpPseudoSum(f)));
    return f;
}

Bytes Payload(std::size_t n, std::uint8_t seed) {
    Bytes d(n);
    for (std::size_t i = 0; i < n; i++)
        d[i] = std::uint8_t(seed + 7 * i);
    return d;
}

struct Received {
    Bytes frame;
    std::uint32_t info; // advanced write-back dword 0
};

// Receive queue 0 (advanced descriptors, 16 KB buffers) and transmit queue 0 in MAC loopback.
struct RscRig {
    explicit RscRig(const std::string& chip = "t102")
        : board(kestrup_test::Board{"xgbe", "", {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", "chip = \"" + chip + "\"\n")}}),
          bdf(*Bdf::parse("0000:03:00.0")) {
        board.machine().configWrite(bdf, 0x04, 2, 0x0006);
        m().physFill(kRam, 0, 0x100000);
        for (unsigned i = 0; i < kDescriptors; i++)
            m().physWrite(kRam + 16 * i, 8, RxBuffer(i));
        wr(0x1000, std::uint32_t(kRam));
        wr(0x1008, kDescriptors * 16);
        wr(0x1018, kDescriptors - 1);
        wr(0x1028, 1u << 25);
        wr(0x2100, 16 | 1u << 25);
        wr(0x6000, std::uint32_t(kRam + 0x8000));
        wr(0x6008, kDescriptors * 16);
        wr(0x5080, 0x702);
        wr(0x3000, 1);
        wr(0x4A80, 1);
        wr(0x6028, 1u << 25);
        wr(0x4240, 1u << 15);
    }
    hwasim::Machine& m() { return board.machine(); }
    XgbeModel& model() { return dynamic_cast<XgbeModel&>(*m().model(bdf)); }
    std::uint32_t rd(std::uint32_t offset) { return std::uint32_t(m().physRead(board.barBase(0, 0) + offset, 4)); }
    void wr(std::uint32_t offset, std::uint32_t value) { m().physWrite(board.barBase(0, 0) + offset, 4, value); }
    static std::uint64_t RxBuffer(unsigned i) { return kRam + 0x100000 + 0x4000 * std::uint64_t(i); }

    // Sends a frame through transmit descriptor(s): a legacy one, or with `context` an advanced context
    // descriptor before an advanced data descriptor.
    void send(const Bytes& frame, const std::uint32_t* context = nullptr) {
        const std::uint64_t data = kRam + 0x10000;
        m().physWriteBlock(data, frame.data(), frame.size());
        if (context != nullptr)
            putTx(context);
        const std::uint32_t advanced = context != nullptr ? 0x20300000u : 0;
        const std::uint32_t d[4] = {std::uint32_t(data), 0, 0x0B000000u | advanced | std::uint32_t(frame.size()), 0};
        putTx(d);
    }
    void putTx(const std::uint32_t* d) {
        const std::uint32_t slot = rd(0x6018);
        m().physWriteBlock(kRam + 0x8000 + 16 * slot, d, 16);
        wr(0x6018, (slot + 1) % kDescriptors);
    }
    // The frames written back since the last call.
    std::vector<Received> take() {
        std::vector<Received> out;
        const std::uint32_t head = rd(0x1010);
        for (; next_ != head; next_ = (next_ + 1) % kDescriptors) {
            std::uint32_t d[4];
            m().physReadBlock(kRam + 16 * next_, d, sizeof d);
            Received r{Bytes(d[3] & 0xFFFF), d[0]};
            m().physReadBlock(RxBuffer(next_), r.frame.data(), r.frame.size());
            out.push_back(std::move(r));
        }
        return out;
    }
    void idle() { m().clock().advance(kIdleNs + 1000); }

    kestrup_test::BoardMachine board;
    Bdf bdf;
    std::uint32_t next_ = 0;
};

TEST(XgbeRsc, InterleavedFlowsAreJoinedPerFlowWithTheirSegmentCount) {
    RscRig rig;
    rig.wr(0x102C, 1); // RSCCTL of queue 0
    const std::size_t kData = 500;
    for (unsigned s = 0; s < 3; s++)
        for (unsigned f = 0; f < 3; f++)
            rig.send(Segment(f, 1000 + std::uint32_t(s * kData), Payload(kData, std::uint8_t(16 * f + s))));
    EXPECT_TRUE(rig.take().empty()) << "held until the contexts close";
    EXPECT_EQ(rig.model().dma().rsc().openContexts(), 3u);
    rig.idle();
    const std::vector<Received> got = rig.take();
    ASSERT_EQ(got.size(), 3u);
    for (unsigned f = 0; f < 3; f++) {
        SCOPED_TRACE(f);
        Bytes data;
        for (unsigned s = 0; s < 3; s++) {
            const Bytes part = Payload(kData, std::uint8_t(16 * f + s));
            data.insert(data.end(), part.begin(), part.end());
        }
        const Bytes expected = Segment(f, 1000, data);
        EXPECT_EQ(got[f].frame, expected) << "lengths and both checksums made right for the joined data";
        EXPECT_EQ(got[f].info & kRscCountMask, 3u << 17);
    }
}

TEST(XgbeRsc, WhatClosesAContextOrKeepsASegmentOut) {
    const Bytes d = Payload(100, 1);
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        bool waitIdle;
        std::vector<std::uint32_t> counts; // RSCCNT of each frame written back, in order
    };
    const Case cases[] = {
        {"PSH joins and closes", {Segment(0, 0, d), Segment(0, 100, d, 0x18)}, false, {2}},
        {"a sequence gap closes; the segment starts anew", {Segment(0, 0, d), Segment(0, 100, d), Segment(0, 500, d)},
         true, {2, 0}},
        {"FIN closes and goes alone", {Segment(0, 0, d), Segment(0, 100, d), Segment(0, 200, d, 0x11)}, false, {2, 0}},
        {"no data: closes and goes alone", {Segment(0, 0, d), Segment(0, 100, d), Segment(0, 200, {})}, false, {2, 0}},
        {"a lone segment is an ordinary frame", {Segment(1, 0, d)}, true, {0}},
        {"fifteen segments at most", std::vector<Bytes>(), true, {15, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RscRig rig;
        rig.wr(0x102C, 1);
        std::vector<Bytes> frames = c.frames;
        if (frames.empty()) {
            for (unsigned s = 0; s < 17; s++)
                frames.push_back(Segment(0, std::uint32_t(100 * s), d));
        }
        for (const Bytes& f : frames)
            rig.send(f);
        if (c.waitIdle)
            rig.idle();
        std::vector<std::uint32_t> counts;
        for (const Received& r : rig.take())
            counts.push_back((r.info & kRscCountMask) >> 17);
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(rig.model().dma().rsc().openContexts(), 0u);
    }
}

TEST(XgbeRsc, OnlyAnAdvancedQueueWithCoalescingOnJoins) {
    const Bytes d = Payload(100, 1);
    struct Case {
        const char* name;
        const char* chip;
        std::uint32_t rscctl;
        std::uint32_t srrctl;
    };
    const Case cases[] = {
        {"coalescing off", "t102", 0, 16 | 1u << 25},
        {"legacy descriptors", "t102", 1, 16},
        {"the t101 has no coalescing", "t101", 1, 16 | 1u << 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RscRig rig(c.chip);
        rig.wr(0x102C, c.rscctl);
        rig.wr(0x2100, c.srrctl);
        rig.send(Segment(0, 0, d));
        rig.send(Segment(0, 100, d));
        EXPECT_EQ(rig.take().size(), 2u) << "each segment at once";
    }

    // A MAC reset drops what is held.
    RscRig rig;
    rig.wr(0x102C, 1);
    rig.send(Segment(0, 0, d));
    ASSERT_EQ(rig.model().dma().rsc().openContexts(), 1u);
    rig.wr(0x0000, 1u << 26);
    EXPECT_EQ(rig.model().dma().rsc().openContexts(), 0u);
}

// An FCoE frame (one 802.1Q tag, the FCoE header, a 24-byte FC header and payload) without its trailer.
Bytes FcoeFrame(std::size_t payload) {
    constexpr std::size_t kHeaders = 18 + 14 + 24;
    Bytes f(kHeaders + payload, 0);
    f[0] = 0x02;
    f[5] = 0x01;
    Put16(f, 12, 0x8100);
    Put16(f, 14, 1);
    Put16(f, 16, 0x8906);
    f[31] = 0x0E;
    f[32] = 0x06;
    const Bytes data = Payload(payload, 3);
    std::copy(data.begin(), data.end(), f.begin() + kHeaders);
    return f;
}

TEST(XgbeFcoe, TheOffloadAppendsTheFcCrcAndTheTrailer) {
    RscRig rig;
    const std::uint32_t fcoeContext[4] = {0x3800, 0x5400, 0x20208000u, 0};
    const Bytes frame = FcoeFrame(200);
    rig.send(frame, fcoeContext);
    std::vector<Received> got = rig.take();
    ASSERT_EQ(got.size(), 1u);
    const Bytes& r = got[0].frame;
    ASSERT_EQ(r.size(), frame.size() + 8);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), r.begin()));
    // The FC CRC covers the FC header and payload (from byte 32 behind the tag), least significant
    // byte of the CRC register first; then EOFt and three zero bytes.
    const std::uint32_t crc = hwabase::Crc32(frame.data() + 32, frame.size() - 32);
    const Bytes trailer = {std::uint8_t(crc), std::uint8_t(crc >> 8), std::uint8_t(crc >> 16),
                           std::uint8_t(crc >> 24), 0x42, 0, 0, 0};
    EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), r.begin() + std::ptrdiff_t(frame.size())));

    // Without the context's FCoE bit, or for a frame of another EtherType, nothing is appended.
    const std::uint32_t plainContext[4] = {0x1C14, 0, 0x20200000u, 0};
    rig.send(frame, plainContext);
    Bytes other = frame;
    Put16(other, 16, 0x0800);
    rig.send(other, fcoeContext);
    got = rig.take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].frame, frame);
    EXPECT_EQ(got[1].frame, other);
}

TEST(XgbeFcoe, RedirectionTakesOxIdOrRxIdByMode) {
    struct Case {
        const char* name;
        const char* chip;
        std::uint32_t control; // FCRECTL
        bool responder;        // F_CTL bit 23
        int expected;          // queue; OX_ID names 3, RX_ID names 5
    };
    const Case cases[] = {
        {"t102 responder: OX_ID", "t102", 1, true, 3},
        {"t102 originator: RX_ID (legacy only)", "t102", 1, false, 5},
        {"t104 legacy originator: RX_ID", "t104", 3, false, 5},
        {"t104 default originator: OX_ID", "t104", 1, false, 3},
        {"t105 originator: OX_ID (default only)", "t105", 3, false, 3},
        {"redirection off: the filter steers nowhere", "t102", 0, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RscRig rig(c.chip);
        rig.wr(0x5128 + 4 * 2, 0x88008906u);
        for (unsigned i = 0; i < 64; i++)
            rig.wr(0xED10 + 4 * i, i % 8);
        rig.wr(0xED00, c.control);
        Bytes frame = FcoeFrame(40);
        frame[32 + 9] = c.responder ? 0x80 : 0;
        Put16(frame, 32 + 16, 0x0253); // OX_ID
        Put16(frame, 32 + 18, 0x0355); // RX_ID
        EXPECT_EQ(rig.model().steerQueue(frame), c.expected);
    }
}

} // namespace
