// The "quillo" data path driven as its descriptor and register tables describe it: a test plays the host,
// puts queue contexts into the LAN cache, brings the queues up, posts transmit descriptors and arms
// receive descriptors in machine RAM, and reads what the engines wrote back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "hwasim/machine.h"
#include "hwasim/wire.h"
#include "quillo/quillo.h"
#include "quillo/quillo_data.h"
#include "quillo/quillo_lan.h"
#include "quillo_rig.h"

namespace quillo_test {
namespace {

namespace lan = hwasim::quillo::lan;
namespace data = hwasim::quillo::data;
namespace dreg = hwasim::quillo::data::reg;

constexpr std::uint64_t kCacheArea = kRam + 0x1000000; // one direct SD of 2 MiB
constexpr std::uint64_t kTxRing = kRam + 0x600000;
constexpr std::uint64_t kRxRing = kRam + 0x610000;
constexpr std::uint64_t kHeadWord = kRam + 0x620000;
constexpr std::uint64_t kTxData = kRam + 0x700000; // 0x4000 per descriptor
constexpr std::uint64_t kRxData = kRam + 0x800000; // 0x4000 per descriptor
constexpr std::uint32_t kRxBufferBytes = 2048;
constexpr std::uint16_t kMainVsi = 512;
const std::array<std::uint8_t, 6> kStation = {0x00, 0xAA, 0x00, 0xC9, 0x40, 0x01};

constexpr std::uint64_t kEop = 1u << 4, kRs = 1u << 5, kIcrc = 1u << 6, kTagInsert = 1u << 7;

void PutContextBits(std::vector<std::uint8_t>& ctx, unsigned lsb, unsigned width, std::uint64_t value) {
    for (unsigned i = 0; i < width; ++i) {
        const unsigned bit = lsb + i;
        const std::uint8_t m = std::uint8_t(1u << (bit % 8));
        ctx[bit / 8] = std::uint8_t((value >> i) & 1 ? ctx[bit / 8] | m : ctx[bit / 8] & ~m);
    }
}

// A frame to `dst` from another station: `etherType`, then a counting pattern up to `length` bytes.
std::vector<std::uint8_t> Frame(std::size_t length, std::array<std::uint8_t, 6> dst = kStation,
                                std::uint16_t etherType = 0x88B5) {
    std::vector<std::uint8_t> f(length);
    std::copy(dst.begin(), dst.end(), f.begin());
    const std::uint8_t src[6] = {0x02, 0, 0, 0, 0, 0x77};
    std::copy(std::begin(src), std::end(src), f.begin() + 6);
    f[12] = std::uint8_t(etherType >> 8);
    f[13] = std::uint8_t(etherType);
    for (std::size_t i = 14; i < length; ++i)
        f[i] = std::uint8_t(i * 7);
    return f;
}

std::vector<std::uint8_t> Tagged(std::vector<std::uint8_t> f, std::uint16_t tpid, std::uint16_t tag) {
    const std::uint8_t field[4] = {std::uint8_t(tpid >> 8), std::uint8_t(tpid), std::uint8_t(tag >> 8),
                                   std::uint8_t(tag)};
    f.insert(f.begin() + 12, std::begin(field), std::end(field));
    return f;
}

struct DataRig : QuilloRig {
    explicit DataRig(const std::string& keys = "") : QuilloRig(keys) {
        const std::uint32_t pf = model().pfId();
        wr(lan::reg::kSdDataHigh, std::uint32_t(kCacheArea >> 32));
        wr(lan::reg::kSdDataLow, std::uint32_t(kCacheArea) | 0x800 | 2 | 1);
        wr(lan::reg::kSdCommand, 0 | lan::reg::kSdWrite);
        wr(lan::reg::kTxBase + 4 * pf, 0);
        wr(lan::reg::kTxCount + 4 * pf, 64);
        wr(lan::reg::kRxBase + 4 * pf, 16);
        wr(lan::reg::kRxCount + 4 * pf, 64);
    }
    data::DataPath& path() { return model().data(); }

    void writeContext(lan::Object kind, std::uint32_t q, const std::vector<std::uint8_t>& bytes) {
        const std::optional<std::uint64_t> at = model().lan().objectAddress(kind, q);
        ASSERT_TRUE(at);
        machine().physWriteBlock(*at, bytes.data(), bytes.size());
    }
    void txContext(std::uint32_t q, std::uint64_t ring, std::uint32_t length, bool headWriteBack = false) {
        std::vector<std::uint8_t> c(128, 0);
        PutContextBits(c, 32, 57, ring / 128);
        PutContextBits(c, 161, 13, length);
        PutContextBits(c, 160, 1, headWriteBack);
        PutContextBits(c, 192, 64, kHeadWord);
        writeContext(lan::Object::TxContext, q, c);
    }
    void rxContext(std::uint32_t q, std::uint64_t ring, std::uint32_t length, bool descriptors32) {
        std::vector<std::uint8_t> c(32, 0);
        PutContextBits(c, 32, 57, ring / 128);
        PutContextBits(c, 89, 13, length);
        PutContextBits(c, 102, 7, kRxBufferBytes / 128);
        PutContextBits(c, 116, 1, descriptors32);
        PutContextBits(c, 174, 14, 9728);
        writeContext(lan::Object::RxContext, q, c);
    }
    void enable(std::uint32_t base, std::uint32_t q) {
        wr(base + 4 * q, 1);
        advanceUs(20);
    }
    // Transmit queue 0 with `length` descriptors and receive queue 0 with `rxLength` descriptors, armed up
    // to `armed` (tail), as the host programs them.
    void queues(std::uint32_t length = 32, std::uint32_t rxLength = 8, bool descriptors32 = false,
                std::optional<std::uint32_t> armed = std::nullopt, bool headWriteBack = false) {
        txContext(0, kTxRing, length, headWriteBack);
        enable(lan::reg::kTxQueueEnable, 0);
        rxContext(0, kRxRing, rxLength, descriptors32);
        const std::size_t size = descriptors32 ? 32 : 16;
        for (std::uint32_t i = 0; i < rxLength; ++i) {
            std::vector<std::uint8_t> d(size, 0);
            const std::uint64_t buffer = kRxData + 0x4000ull * i;
            std::memcpy(d.data(), &buffer, 8);
            machine().physWriteBlock(kRxRing + size * i, d.data(), d.size());
        }
        enable(lan::reg::kRxQueueEnable, 0);
        wr(lan::reg::kRxTail, 0);
        wr(lan::reg::kRxTail, armed.value_or(rxLength - 1));
    }

    // Transmit descriptor `i` of queue 0's ring.
    void txDescriptor(std::uint32_t i, std::uint64_t q0, std::uint64_t q1) {
        machine().physWriteBlock(kTxRing + 16ull * i, &q0, 8);
        machine().physWriteBlock(kTxRing + 16ull * i + 8, &q1, 8);
    }
    void txData(std::uint32_t i, const std::vector<std::uint8_t>& bytes, std::uint64_t flags) {
        const std::uint64_t at = kTxData + 0x4000ull * i;
        machine().physWriteBlock(at, bytes.data(), bytes.size());
        txDescriptor(i, at, flags | std::uint64_t(bytes.size()) << 34);
    }
    std::uint64_t txQ1(std::uint32_t i) { return machine().physRead(kTxRing + 16ull * i + 8, 8); }
    // Sends one frame from descriptor `i` and moves the tail past it.
    void send(std::uint32_t i, const std::vector<std::uint8_t>& frame,
              std::uint64_t flags = kEop | kRs | kIcrc) {
        txData(i, frame, flags);
        wr(lan::reg::kTxTail, i + 1);
    }

    struct WriteBack {
        std::uint64_t q0 = 0, q1 = 0;
        std::array<std::uint8_t, 32> bytes{};
        bool done() const { return q1 & 1; }
        std::uint32_t length() const { return std::uint32_t(q1 >> 38); }
        std::uint32_t errors() const { return std::uint32_t(q1 >> 19) & 0xFF; }
        std::uint32_t packetType() const { return std::uint32_t(q1 >> 30) & 0xFF; }
        std::uint16_t firstTag() const { return std::uint16_t(q0 >> 16); }
    };
    WriteBack rx(std::uint32_t i, bool descriptors32 = false) {
        WriteBack w;
        const std::size_t size = descriptors32 ? 32 : 16;
        machine().physReadBlock(kRxRing + size * i, w.bytes.data(), size);
        std::memcpy(&w.q0, w.bytes.data(), 8);
        std::memcpy(&w.q1, w.bytes.data() + 8, 8);
        return w;
    }
    std::vector<std::uint8_t> rxBytes(std::uint32_t i, std::size_t length) {
        std::vector<std::uint8_t> b(length);
        machine().physReadBlock(kRxData + 0x4000ull * i, b.data(), b.size());
        return b;
    }
    std::uint64_t port(std::uint32_t offset, bool wide = false) { return path().counter(offset, 0, wide); }
    std::uint64_t vsiCounter(std::uint32_t offset, bool wide = false) {
        return path().counter(offset, model().pfId(), wide);
    }
    hwasim::quillo::VsiState& mainVsi() { return *model().vsi(kMainVsi); }
};

// A frame sent on a loopback comes back whole into the receive ring, however the loopback was switched on,
// and both ends report what the hardware does: the transmit descriptor done, the head, the counters.
TEST(QuilloData, LoopedFrameComesBackWhole) {
    struct Case {
        const char* name;
        std::uint32_t reg, bit; // a MAC loopback register and bit (0: none)
        std::uint8_t command;   // the loopback of command 0x0618 (0: none)
    } const cases[] = {
        {"MAC register, bit 15", reg::kMacLoopback, reg::kMacLoopbackOn, 0},
        {"40-gigabit MAC register, bit 0", reg::kMacLoopback40, reg::kMacLoopback40On, 0},
        {"command 0x0618 loopback 1", 0, 0, 1},
        {"command 0x0618 loopback 3 (PHY)", 0, 0, 3},
        {"command 0x0618 loopback 8 (external)", 0, 0, 8},
    };
    for (const Case& c : cases) {
        DataRig rig;
        rig.queues();
        if (c.reg != 0)
            rig.wr(c.reg, c.bit);
        if (c.command != 0) {
            rig.program(AqSet::Pf);
            Descriptor d = Command(aq::kSetLoopback);
            d[16] = c.command;
            ASSERT_EQ(rig.retval(AqSet::Pf, d), 0) << c.name;
        }
        const std::vector<std::uint8_t> frame = Frame(100);
        rig.send(0, frame);

        const DataRig::WriteBack w = rig.rx(0);
        ASSERT_TRUE(w.done()) << c.name;
        EXPECT_TRUE(w.q1 & 2) << c.name << ": end of packet";
        EXPECT_EQ(w.length(), 100u) << c.name;
        EXPECT_EQ(w.errors(), 0u) << c.name;
        EXPECT_EQ(rig.rxBytes(0, 100), frame) << c.name;
        EXPECT_FALSE(rig.rx(1).done()) << c.name;
        EXPECT_EQ(rig.txQ1(0) & 0xF, 0xFu) << c.name << ": the report bit asks for the done type";
        EXPECT_EQ(rig.rd(lan::reg::kTxHead), 1u) << c.name;
        EXPECT_EQ(rig.port(dreg::kPortTxOctets, true), 104u) << c.name;
        EXPECT_EQ(rig.port(dreg::kPortRxOctets, true), 104u) << c.name;
        EXPECT_EQ(rig.port(dreg::kPortRxUnicast, true), 1u) << c.name;
        EXPECT_EQ(rig.port(dreg::kPortRxSize64 + 0x20, true), 1u) << c.name << ": 104 bytes are in 65-127";
        EXPECT_EQ(rig.vsiCounter(dreg::kVsiRxOctets, true), 104u) << c.name;
        EXPECT_EQ(rig.vsiCounter(dreg::kVsiTxUnicast, true), 1u) << c.name;
        EXPECT_EQ(rig.path().counts().onWire, 0u) << c.name;
    }
}

// Without a loopback the frame goes onto the wire while the link is up, and is dropped and counted while
// it is down; nothing comes back.
TEST(QuilloData, FrameWithoutLoopbackLeavesThePort) {
    for (const bool up : {true, false}) {
        DataRig rig(up ? "" : "link_up_at_power_on = false");
        rig.queues();
        rig.send(0, Frame(64));
        EXPECT_FALSE(rig.rx(0).done()) << up;
        EXPECT_EQ(rig.path().counts().onWire, up ? 1u : 0u);
        EXPECT_EQ(rig.port(dreg::kPortTxLinkDown), up ? 0u : 1u);
        EXPECT_EQ(rig.port(dreg::kPortTxOctets, true), up ? 68u : 0u);
        if (up) {
            const auto& sent = rig.machine().wire().captured(kBdf);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent.back().bytes.size(), 68u);
            EXPECT_TRUE(hwasim::FcsGood(sent.back().bytes));
        }
    }
}

// A context descriptor carries no data and is not written back; a frame's pieces are gathered up to the
// descriptor with end of packet; only the descriptors with the report bit get the done type; the head
// write-back word follows the head when the context asks for it.
TEST(QuilloData, TransmitWalksContextDescriptorsAndPieces) {
    DataRig rig;
    rig.queues(32, 8, false, std::nullopt, true);
    rig.wr(reg::kMacLoopback, reg::kMacLoopbackOn);
    const std::vector<std::uint8_t> frame = Frame(300);
    const std::vector<std::uint8_t> head(frame.begin(), frame.begin() + 120),
        rest(frame.begin() + 120, frame.end());
    rig.txDescriptor(0, 0, 1);       // a context descriptor
    rig.txData(1, head, kIcrc);      // no end of packet, no report
    rig.txData(2, rest, kEop | kRs); // the last piece
    rig.wr(lan::reg::kTxTail, 1);    // the context descriptor alone sends nothing
    EXPECT_EQ(rig.path().counts().txFrames, 0u);
    EXPECT_EQ(rig.machine().physRead(kHeadWord, 4), 1u);
    rig.wr(lan::reg::kTxTail, 3);

    EXPECT_EQ(rig.path().counts().txFrames, 1u);
    EXPECT_EQ(rig.txQ1(0), 1u) << "a context descriptor is not written back";
    EXPECT_EQ(rig.txQ1(1) & 0xF, 0u);
    EXPECT_EQ(rig.txQ1(2) & 0xF, 0xFu);
    EXPECT_EQ(rig.machine().physRead(kHeadWord, 4), 3u);
    EXPECT_EQ(rig.rd(lan::reg::kTxHead), 3u);
    const DataRig::WriteBack w = rig.rx(0);
    ASSERT_TRUE(w.done());
    EXPECT_EQ(w.length(), 300u);
    EXPECT_EQ(rig.rxBytes(0, 300), frame);

    // A tail outside the ring moves nothing.
    rig.wr(lan::reg::kTxTail, 40);
    EXPECT_EQ(rig.rd(lan::reg::kTxHead), 3u);
    EXPECT_EQ(rig.path().counts().txStopped, 1u);
}

// One doorbell sends several descriptors; a frame looped back during the pass that the receive engine writes
// over a transmit descriptor not yet taken changes what the engine finds there: here it turns the second
// descriptor into a done one, which is skipped, not sent.
TEST(QuilloData, TransmitPassSeesWhatItsOwnFramesWroteOverItsRing) {
    DataRig rig;
    rig.queues();
    rig.wr(reg::kMacLoopback, reg::kMacLoopbackOn);
    const std::uint64_t overRing = kTxRing + 16; // receive buffer 0 lies over transmit descriptor 1
    rig.machine().physWriteBlock(kRxRing, &overRing, 8);
    std::vector<std::uint8_t> first = Frame(80);
    first[8] = 0x0F; // lands in descriptor 1's q1 bits 3:0: the done type
    const std::vector<std::uint8_t> second = Frame(90);
    rig.txData(0, first, kEop | kRs | kIcrc);
    rig.txData(1, second, kEop | kRs | kIcrc);
    rig.wr(lan::reg::kTxTail, 2);

    EXPECT_EQ(rig.path().counts().txFrames, 1u) << "the second descriptor was read before it was overwritten";
    EXPECT_EQ(rig.rd(lan::reg::kTxHead), 2u);
    ASSERT_TRUE(rig.rx(0).done());
    EXPECT_FALSE(rig.rx(1).done());
    EXPECT_EQ(rig.txQ1(1) & 0xF, 0xFu);
}

// Frames of several sizes one after another on one queue each come out as sent, a short one padded with
// zeros whatever a longer frame before it left in the engine's storage.
TEST(QuilloData, FramesAfterLongerOnesComeOutAsSent) {
    DataRig rig;
    rig.queues(32, 8);
    rig.wr(reg::kMacLoopback, reg::kMacLoopbackOn);
    const std::size_t sizes[] = {1500, 40, 300, 61};
    for (std::uint32_t i = 0; i < std::size(sizes); ++i) {
        const std::vector<std::uint8_t> frame = Frame(sizes[i]);
        rig.send(i, frame);
        std::vector<std::uint8_t> expected = frame;
        expected.resize(std::max<std::size_t>(expected.size(), 60), 0);
        ASSERT_TRUE(rig.rx(i).done()) << sizes[i];
        EXPECT_EQ(rig.rx(i).length(), expected.size()) << sizes[i];
        EXPECT_EQ(rig.rxBytes(i, expected.size()), expected) << sizes[i];
    }
}

// The receive engine fills only the descriptors armed below the tail; a frame that finds none is dropped
// and counted, and moving the tail gives the engine the next ones. A frame larger than one buffer spans
// descriptors, the last with end of packet.
TEST(QuilloData, ReceiveUsesArmedDescriptorsOnly) {
    DataRig rig;
    rig.queues(32, 8, false, 2);
    rig.wr(reg::kMacLoopback, reg::kMacLoopbackOn);
    for (std::uint32_t i = 0; i < 3; ++i)
        rig.send(i, Frame(80 + i));
    EXPECT_TRUE(rig.rx(0).done());
    EXPECT_TRUE(rig.rx(1).done());
    EXPECT_FALSE(rig.rx(2).done());
    EXPECT_EQ(rig.path().counts().rxNoDescriptor, 1u);
    EXPECT_EQ(rig.vsiCounter(dreg::kVsiRxDiscards), 1u);
    EXPECT_EQ(rig.port(dreg::kPortRxDiscards), 1u);

    rig.wr(lan::reg::kRxTail, 6);
    const std::vector<std::uint8_t> big = Frame(kRxBufferBytes + 500);
    rig.send(3, big);
    const DataRig::WriteBack first = rig.rx(2), second = rig.rx(3);
    ASSERT_TRUE(first.done());
    EXPECT_FALSE(first.q1 & 2);
    EXPECT_EQ(first.length(), kRxBufferBytes);
    ASSERT_TRUE(second.done());
    EXPECT_TRUE(second.q1 & 2);
    EXPECT_EQ(second.length(), 500u);
    std::vector<std::uint8_t> got = rig.rxBytes(2, kRxBufferBytes);
    const std::vector<std::uint8_t> tail = rig.rxBytes(3, 500);
    got.insert(got.end(), tail.begin(), tail.end());
    EXPECT_EQ(got, big);
}

// With bus mastering off the engine cannot read a descriptor: the frame is a discard, not a frame received,
// and the ring's head stays where it was for the frames after it.
TEST(QuilloData, ReceiveWithoutBusMasteringIsADiscard) {
    DataRig rig;
    rig.queues(32, 8);
    rig.machine().configWrite(kBdf, 0x04, 2, 0x0002); // memory space only
    rig.machine().wire().inject(kBdf, Frame(100));
    EXPECT_EQ(rig.path().counts().rxFrames, 0u);
    EXPECT_EQ(rig.path().counts().rxNoDescriptor, 1u);
    EXPECT_EQ(rig.vsiCounter(dreg::kVsiRxDiscards), 1u);

    rig.machine().configWrite(kBdf, 0x04, 2, 0x0006);
    const std::vector<std::uint8_t> frame = Frame(120);
    rig.machine().wire().inject(kBdf, frame);
    ASSERT_TRUE(rig.rx(0).done()) << "the first descriptor is still the next one";
    EXPECT_EQ(rig.rx(0).length(), frame.size());
    EXPECT_EQ(rig.rxBytes(0, frame.size()), frame);
    EXPECT_EQ(rig.path().counts().rxFrames, 1u);
}

// The main VSI takes what its MAC/VLAN table, its promiscuous bits (broadcast at power-on) or the port's
// own address let in.
TEST(QuilloData, ReceiveFollowsTheVsiFilters) {
    const std::array<std::uint8_t, 6> other = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const std::array<std::uint8_t, 6> broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::array<std::uint8_t, 6> multicast = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
        std::optional<std::uint16_t> promiscuous; // none: the main VSI's bits at power-on
        std::optional<hwasim::quillo::MacVlanEntry> entry;
        bool taken;
    };
    const Case cases[] = {
        {"the port's LAN address", Frame(64), 0, std::nullopt, true},
        {"broadcast, at power-on", Frame(64, broadcast), std::nullopt, std::nullopt, true},
        {"multicast, at power-on", Frame(64, multicast), std::nullopt, std::nullopt, false},
        {"another station, at power-on", Frame(64, other), std::nullopt, std::nullopt, false},
        {"another station", Frame(64, other), 0, std::nullopt, false},
        {"another station, unicast promiscuous", Frame(64, other), 0x1, std::nullopt, true},
        {"another station in the table", Frame(64, other), 0, hwasim::quillo::MacVlanEntry{other, 0, 1, 0},
         true},
        {"broadcast", Frame(64, broadcast), 0, std::nullopt, false},
        {"broadcast, broadcast bit", Frame(64, broadcast), 0x4, std::nullopt, true},
        {"multicast, broadcast bit", Frame(64, multicast), 0x4, std::nullopt, false},
        {"multicast, multicast bit", Frame(64, multicast), 0x2, std::nullopt, true},
        // The port's own address in any VLAN until the table names VLANs for it; a priority tag (VLAN 0)
        // is no VLAN.
        {"own address tagged 100, no VLAN named", Tagged(Frame(64), 0x8100, 100), 0, std::nullopt, true},
        {"own address priority-tagged, filter 100", Tagged(Frame(64), 0x8100, 0x2000), 0,
         hwasim::quillo::MacVlanEntry{kStation, 100, 1, 0}, true},
        {"own address tagged 100, filter 100", Tagged(Frame(64), 0x8100, 100), 0,
         hwasim::quillo::MacVlanEntry{kStation, 100, 1, 0}, true},
        {"tagged 100, filter 101", Tagged(Frame(64), 0x8100, 100), 0,
         hwasim::quillo::MacVlanEntry{kStation, 101, 1, 0}, false},
        {"tagged 100, filter for any VLAN", Tagged(Frame(64), 0x8100, 100), 0,
         hwasim::quillo::MacVlanEntry{kStation, 0, 0x0004, 0}, true},
    };
    for (const Case& c : cases) {
        DataRig rig;
        rig.queues();
        rig.wr(reg::kMacLoopback, reg::kMacLoopbackOn);
        if (c.promiscuous)
            rig.mainVsi().promiscuous = *c.promiscuous;
        if (c.entry)
            rig.mainVsi().macVlan.push_back(*c.entry);
        rig.send(0, c.frame);
        EXPECT_EQ(rig.rx(0).done(), c.taken) << c.name;
        EXPECT_EQ(rig.path().counts().rxFiltered, c.taken ? 0u : 1u) << c.name;
    }
}

// A VSI that strips tags puts them into the write-back (a double-tagged frame's service tag only into a
// 32-byte descriptor's second tag); one with VLAN flags 0x18 leaves them in the frame.
TEST(QuilloData, ReceiveStripsTagsAsTheVsiSays) {
    const std::vector<std::uint8_t> plain = Frame(80);
    const std::vector<std::uint8_t> single = Tagged(plain, 0x8100, 0x2064);
    const std::vector<std::uint8_t> twice = Tagged(single, 0x88A8, 0x0123);
    const std::vector<std::uint8_t> dot1qTwice = Tagged(single, 0x8100, 0x0123);
    const std::vector<std::uint8_t> otherVlan = Tagged(plain, 0x8100, 0xE065);
    const std::vector<std::uint8_t> portVlan = Tagged(plain, 0x8100, 100);
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>& sent;
        bool descriptors32;
        std::uint8_t vlanFlags;
        const std::vector<std::uint8_t>& received;
        std::optional<std::uint16_t> first, second;
    } const cases[] = {
        {"one tag", single, false, 0, plain, 0x2064, std::nullopt},
        {"one tag, left in", single, false, 0x18, single, std::nullopt, std::nullopt},
        {"two tags, 32-byte", twice, true, 0, plain, 0x2064, 0x0123},
        {"two tags, 16-byte", twice, false, 0, single, 0x0123, std::nullopt},
        // A tag in front of a frame that carries its own 802.1Q tag: only the front one comes out.
        {"802.1Q in 802.1Q, 32-byte", dot1qTwice, true, 0, single, 0x0123, std::nullopt},
        // Port VLAN 100 with VLAN flags 0x07: inserted on the way out, gone on the way in; with 0x1F every
        // tag stays in the frame, the port VLAN's too.
        {"port VLAN", plain, false, 0x07, plain, std::nullopt, std::nullopt},
        {"port VLAN, tags left in", plain, false, 0x1F, portVlan, std::nullopt, std::nullopt},
        {"port VLAN, another VLAN's tag stays", otherVlan, false, 0x1F, otherVlan, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        DataRig rig;
        rig.queues(32, 8, c.descriptors32);
        rig.wr(reg::kMacLoopback, reg::kMacLoopbackOn);
        rig.mainVsi().promiscuous = 0x1;
        rig.mainVsi().properties[data::vsi::kVlanFlagsByte] = c.vlanFlags;
        rig.mainVsi().properties[data::vsi::kPortVlanByte] = 100;
        rig.send(0, c.sent);
        const DataRig::WriteBack w = rig.rx(0, c.descriptors32);
        ASSERT_TRUE(w.done()) << c.name;
        EXPECT_EQ(w.length(), c.received.size()) << c.name;
        EXPECT_EQ(rig.rxBytes(0, c.received.size()), c.received) << c.name;
        EXPECT_EQ((w.q1 & 4) != 0, c.first.has_value()) << c.name;
        if (c.first) {
            EXPECT_EQ(w.firstTag(), *c.first) << c.name;
        }
        EXPECT_EQ(w.bytes[16] & 1, c.second ? 1 : 0) << c.name;
        if (c.second) {
            EXPECT_EQ(w.bytes[22] | w.bytes[23] << 8, *c.second) << c.name;
        }
    }
}

// The VEB gives the VSI its own frames back only when the VSI allows loopback and sits below a VEB; a
// broadcast goes on to the port as well.
TEST(QuilloData, SwitchLoopbackNeedsTheVebAndTheFlag) {
    const std::array<std::uint8_t, 6> broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    struct Case {
        const char* name;
        bool veb, flag, broadcastFrame;
        bool back, onWire;
    } const cases[] = {
        {"VEB and flag", true, true, false, true, false},
        {"VEB and flag, broadcast", true, true, true, true, true},
        {"flag without a VEB", false, true, false, false, true},
        {"VEB without the flag", true, false, false, false, true},
    };
    for (const Case& c : cases) {
        DataRig rig(c.veb ? "switch_veb = true" : "");
        rig.queues();
        rig.mainVsi().promiscuous = 0x4;
        rig.mainVsi().properties[data::vsi::kSwitchFlagsByte + 1] = c.flag ? 0x40 : 0;
        rig.send(0, c.broadcastFrame ? Frame(64, broadcast) : Frame(64));
        EXPECT_EQ(rig.rx(0).done(), c.back) << c.name;
        EXPECT_EQ(rig.path().counts().switched, c.back ? 1u : 0u) << c.name;
        EXPECT_EQ(rig.path().counts().onWire, c.onWire ? 1u : 0u) << c.name;
        EXPECT_EQ(rig.port(dreg::kPortTxOctets, true), c.onWire ? 68u : 0u) << c.name << ": the port saw it";
    }
}

// A bad check sequence is counted and the frame dropped, unless store-bad-packet keeps it with the error
// bit; a frame without the engine's check sequence is judged by its own last four bytes.
TEST(QuilloData, BadCheckSequenceIsDroppedUnlessStoreBadPacket) {
    for (const bool store : {false, true}) {
        DataRig rig;
        rig.queues();
        rig.wr(reg::kMacLoopback, reg::kMacLoopbackOn);
        if (store)
            rig.wr(dreg::kStoreBadPacket, dreg::kStoreBadPacketOn);
        rig.path().knobs().txBadFcsEvery = 2; // the second frame
        rig.send(0, Frame(64));
        rig.send(1, Frame(64));
        std::vector<std::uint8_t> ownFcs = hwasim::WithFcs(Frame(70));
        rig.send(2, ownFcs, kEop | kRs); // software's own, good check sequence
        ownFcs.back() ^= 0x80;
        rig.send(3, ownFcs, kEop | kRs); // and a bad one
        EXPECT_EQ(rig.port(dreg::kPortCrcErrors), 2u) << store;
        EXPECT_TRUE(rig.rx(0).done()) << store;
        EXPECT_EQ(rig.rx(0).errors(), 0u) << store;
        const std::uint32_t ownAt = store ? 2 : 1;
        ASSERT_TRUE(rig.rx(ownAt).done()) << store;
        EXPECT_EQ(rig.rx(ownAt).length(), 70u) << store << ": its check sequence is not data";
        EXPECT_EQ(rig.rx(ownAt).errors(), 0u) << store;
        if (store) {
            EXPECT_EQ(rig.rx(1).errors(), 1u) << "error bit 0: the check sequence";
            EXPECT_EQ(rig.rx(3).errors(), 1u);
        } else {
            EXPECT_FALSE(rig.rx(2).done());
        }
    }
}

// Packet types and checksum errors from the frame, the hash only while hashing is on, errors a test
// injects.
TEST(QuilloData, WriteBackCarriesPacketTypeErrorsAndHash) {
    // An IPv4/TCP frame with a correct IP header checksum and a wrong TCP checksum.
    std::vector<std::uint8_t> tcp = Frame(14 + 20 + 20 + 10, kStation, 0x0800);
    const std::uint8_t ip[20] = {0x45, 0, 0, 50, 0, 1, 0, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    std::copy(std::begin(ip), std::end(ip), tcp.begin() + 14);
    std::uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += std::uint32_t(tcp[14 + i] << 8 | tcp[15 + i]);
    sum = (sum & 0xFFFF) + (sum >> 16);
    const std::uint16_t check = std::uint16_t(~sum);
    tcp[24] = std::uint8_t(check >> 8);
    tcp[25] = std::uint8_t(check);
    tcp[14 + 20 + 12] = 0x50; // data offset 5
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
        bool hashing;
        std::uint32_t injected;
        std::uint32_t type, errors;
    } const cases[] = {
        {"non-IP", Frame(64), false, 0, 1, 0},
        {"IPv4/TCP with a bad TCP checksum", tcp, false, 0, 26, 0x10},
        {"hashing on", Frame(64), true, 0, 1, 0},
        {"injected errors", Frame(64), false, 0x3F, 1, 0x3F},
    };
    for (const Case& c : cases) {
        DataRig rig;
        rig.queues();
        rig.wr(reg::kMacLoopback, reg::kMacLoopbackOn);
        if (c.hashing)
            rig.wr(dreg::kHashControl, dreg::kHashOn);
        rig.path().knobs().rxErrorFrames = c.injected ? 1 : 0;
        rig.path().knobs().rxErrorBits = c.injected;
        rig.send(0, c.frame);
        rig.send(1, Frame(64)); // the knob's count runs out
        const DataRig::WriteBack w = rig.rx(0);
        ASSERT_TRUE(w.done()) << c.name;
        EXPECT_EQ(w.packetType(), c.type) << c.name;
        EXPECT_EQ(w.errors(), c.errors) << c.name;
        EXPECT_EQ((w.q1 >> 12) & 3, c.hashing ? 3u : 0u) << c.name;
        EXPECT_EQ(w.q0 >> 32, c.hashing ? 0x12345678u : 0u) << c.name;
        EXPECT_EQ(rig.rx(1).errors(), 0u) << c.name;
    }
}

// Receive-side scaling: an IP frame of a kind the hash-enable words name is hashed under the PF's key over
// its addresses (and, for TCP, its ports), and goes to the queue its lookup-table entry names with the hash
// in its write-back; a kind not enabled stays on the VSI's queue without a hash. The hashes are the
// published verification values of the sample key (66.9.149.187:2794 to 161.142.100.80:1766).
TEST(QuilloData, RssSpreadsByTheToeplitzHashOfTheKeyAndLookupTable) {
    constexpr std::uint8_t kSampleKey[40] = {
        0x6D, 0x5A, 0x56, 0xDA, 0x25, 0x5B, 0x0E, 0xC2, 0x41, 0x67, 0x25, 0x3D, 0x43, 0xA3,
        0x8F, 0xB0, 0xD0, 0xCA, 0x2B, 0xCB, 0xAE, 0x7B, 0x30, 0xB4, 0x77, 0xCB, 0x2D, 0xA3,
        0x80, 0x30, 0xF2, 0x0C, 0x6A, 0x42, 0xB7, 0x3B, 0xBE, 0xAC, 0x01, 0xFA};
    constexpr std::uint32_t kTcpHash = 0x51CCC178, kIpv4Hash = 0x323E8FC2;
    constexpr std::uint32_t kQueue = 3;
    constexpr std::uint64_t kRing3 = kRxRing + 0x1000, kData3 = kRxData + 0x100000;
    // IPv4 from 66.9.149.187 to 161.142.100.80, then TCP from port 2794 to 1766 (or another protocol).
    const auto frame = [](std::uint8_t protocol) {
        std::vector<std::uint8_t> f = Frame(14 + 20 + 20 + 26, kStation, 0x0800);
        const std::uint8_t ip[20] = {0x45, 0, 0, 66, 0, 1, 0, 0, 64, protocol, 0, 0,
                                     66, 9, 149, 187, 161, 142, 100, 80};
        std::copy(std::begin(ip), std::end(ip), f.begin() + 14);
        const std::uint8_t ports[4] = {0x0A, 0xEA, 0x06, 0xE6};
        std::copy(std::begin(ports), std::end(ports), f.begin() + 34);
        f[34 + 12] = 0x50; // TCP header length 20
        return f;
    };
    struct Case {
        const char* name;
        std::uint8_t protocol;
        std::uint32_t enable0, enable1; // the hash-enable words
        bool hashed;
        std::uint32_t hash;
    } const cases[] = {
        {"TCP/IPv4 hashed with its ports", 6, 1u << dreg::kHashTcpIpv4, 0, true, kTcpHash},
        {"other IPv4 hashed by its addresses", 0xFD, 0, 1u << (dreg::kHashOtherIpv4 - 32), true, kIpv4Hash},
        {"TCP/IPv4 while only other IPv4 is hashed", 6, 0, 1u << (dreg::kHashOtherIpv4 - 32), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataRig rig;
        rig.queues();
        // Receive queue 3 with two armed descriptors of its own.
        rig.rxContext(kQueue, kRing3, 8, false);
        for (std::uint32_t i = 0; i < 8; ++i) {
            std::vector<std::uint8_t> d(16, 0);
            const std::uint64_t buffer = kData3 + 0x4000ull * i;
            std::memcpy(d.data(), &buffer, 8);
            rig.machine().physWriteBlock(kRing3 + 16 * i, d.data(), d.size());
        }
        rig.enable(lan::reg::kRxQueueEnable, kQueue);
        rig.wr(lan::reg::kRxTail + 4 * kQueue, 7);
        rig.wr(reg::kMacLoopback, reg::kMacLoopbackOn);
        for (unsigned i = 0; i < reg::kRssKeyWords; ++i) {
            std::uint32_t word = 0;
            for (unsigned k = 0; k < 4 && 4 * i + k < sizeof kSampleKey; ++k)
                word |= std::uint32_t(kSampleKey[4 * i + k]) << (8 * k);
            rig.wr(reg::kRssKey + reg::kRssStride * i, word);
        }
        // A 512-entry table of queue 0 but for the entry the expected hash picks.
        rig.wr(reg::kPfFilterControl, dreg::kLutSelector512);
        const std::uint32_t entry = c.hash % dreg::kLutEntries512;
        if (c.hashed)
            rig.wr(reg::kRssLut + reg::kRssStride * (entry / 4), kQueue << (8 * (entry % 4)));
        rig.wr(dreg::kHashControl, c.enable0);
        rig.wr(dreg::kHashEnable1, c.enable1);

        rig.send(0, frame(c.protocol));
        const DataRig::WriteBack onZero = rig.rx(0);
        DataRig::WriteBack onQueue;
        rig.machine().physReadBlock(kRing3, &onQueue.q0, 8);
        rig.machine().physReadBlock(kRing3 + 8, &onQueue.q1, 8);
        const DataRig::WriteBack& got = c.hashed ? onQueue : onZero;
        ASSERT_TRUE(got.done());
        EXPECT_FALSE((c.hashed ? onZero : onQueue).done()) << "one queue takes the frame";
        EXPECT_EQ(std::uint32_t(got.q0 >> 32), c.hash);
        EXPECT_EQ((got.q1 >> 12) & 3, c.hashed ? 3u : 0u);
    }
}

// A tunnelled frame's checksum verdicts are its inner frame's: an NVGRE frame with a good inner frame
// passes whatever its outer IPv4 header says, and a bad inner IPv4 header fails both checks.
TEST(QuilloData, TunnelledFramesAreCheckedInside) {
    const auto withIpv4Checksum = [](std::vector<std::uint8_t>& f, std::size_t at, bool good) {
        f[at + 10] = f[at + 11] = 0;
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < 20; i += 2)
            sum += std::uint32_t(f[at + i] << 8 | f[at + i + 1]);
        sum = (sum & 0xFFFF) + (sum >> 16);
        const std::uint16_t check = std::uint16_t(good ? ~sum : ~sum + 1);
        f[at + 10] = std::uint8_t(check >> 8);
        f[at + 11] = std::uint8_t(check);
    };
    // Outer IPv4 (protocol 47) at 14, GRE with its key at 34, the inner frame at 42: its IPv4 header at 56
    // and a UDP header without a checksum at 76.
    const std::size_t length = 42 + 14 + 20 + 8 + 16;
    const auto nvgre = [&](bool outerGood, bool innerGood) {
        std::vector<std::uint8_t> f = Frame(length, kStation, 0x0800);
        const std::uint8_t outer[20] = {0x45, 0, 0, std::uint8_t(length - 14), 0, 1, 0, 0, 64, 47, 0, 0,
                                        10, 0, 0, 1, 10, 0, 0, 2};
        std::copy(std::begin(outer), std::end(outer), f.begin() + 14);
        const std::uint8_t gre[8] = {0x20, 0x00, 0x65, 0x58, 0, 0, 1, 0};
        std::copy(std::begin(gre), std::end(gre), f.begin() + 34);
        const std::vector<std::uint8_t> inner = Frame(14, kStation, 0x0800);
        std::copy(inner.begin(), inner.end(), f.begin() + 42);
        const std::uint8_t ip[20] = {0x45, 0, 0, std::uint8_t(length - 56), 0, 2, 0, 0, 64, 17, 0, 0,
                                     10, 0, 1, 1, 10, 0, 1, 2};
        std::copy(std::begin(ip), std::end(ip), f.begin() + 56);
        const std::uint8_t udp[8] = {0x12, 0x34, 0x56, 0x78, 0, std::uint8_t(length - 76), 0, 0};
        std::copy(std::begin(udp), std::end(udp), f.begin() + 76);
        withIpv4Checksum(f, 14, outerGood);
        withIpv4Checksum(f, 56, innerGood);
        return f;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
        std::uint32_t errors;
    } const cases[] = {
        {"good inside, bad outside", nvgre(false, true), 0},
        {"bad inner IPv4 header", nvgre(true, false),
         data::rxd::kErrorIpChecksum | data::rxd::kErrorL4Checksum},
    };
    for (const Case& c : cases) {
        DataRig rig;
        rig.queues();
        rig.wr(reg::kMacLoopback, reg::kMacLoopbackOn);
        rig.send(0, c.frame);
        const DataRig::WriteBack w = rig.rx(0);
        ASSERT_TRUE(w.done()) << c.name;
        EXPECT_EQ(w.errors(), c.errors) << c.name;
    }
}

// The IP and layer-4 checksum commands of the data descriptor are carried out.
TEST(QuilloData, TransmitInsertsChecksums) {
    DataRig rig;
    rig.queues();
    rig.wr(reg::kMacLoopback, reg::kMacLoopbackOn);
    std::vector<std::uint8_t> udp = Frame(14 + 20 + 8 + 18, kStation, 0x0800);
    const std::uint8_t ip[20] = {0x45, 0, 0, 46, 0, 1, 0, 0, 64, 17, 0xAB, 0xCD, 10, 0, 0, 1, 10, 0, 0, 2};
    std::copy(std::begin(ip), std::end(ip), udp.begin() + 14);
    // Software seeds the UDP checksum with the pseudo-header's sum (addresses, protocol, length).
    const std::uint32_t seed = 0x0A00 + 0x0001 + 0x0A00 + 0x0002 + 17 + 26;
    const std::uint8_t header[8] = {
        0x12, 0x34, 0x56, 0x78, 0, 26, std::uint8_t(seed >> 8), std::uint8_t(seed)};
    std::copy(std::begin(header), std::end(header), udp.begin() + 34);
    // IPv4 with checksum (3 << 9), UDP (3 << 12); MAC 14 / 2, IP 20 / 4, UDP 8 / 4.
    const std::uint64_t commands = 3ull << 9 | 3ull << 12 | 7ull << 16 | 5ull << 23 | 2ull << 30;
    rig.send(0, udp, kEop | kRs | kIcrc | commands);
    const DataRig::WriteBack w = rig.rx(0);
    ASSERT_TRUE(w.done());
    EXPECT_EQ(w.packetType(), 24u);
    EXPECT_EQ(w.errors(), 0u) << "both checksums were inserted";
    const std::vector<std::uint8_t> got = rig.rxBytes(0, udp.size());
    EXPECT_NE(got[24] << 8 | got[25], 0xABCD);
}

// SYSTIME counts nanoseconds at the pace the increment sets, steps by the adjustment, can be set, and the
// PTP frames sent and received latch it until the high word is read.
TEST(QuilloData, TimeSyncClockAndTimestamps) {
    DataRig rig;
    const auto systime = [&] {
        const std::uint64_t low = rig.rd(dreg::kSystimeLow);
        return std::uint64_t(rig.rd(dreg::kSystimeHigh)) << 32 | low;
    };
    const std::uint64_t t0 = systime();
    rig.advanceUs(100);
    EXPECT_EQ(systime(), t0) << "increment 0 stands still";
    rig.wr(dreg::kIncrementLow, 0x33333333);
    rig.wr(dreg::kIncrementHigh, 0x3);
    std::uint64_t before = systime();
    rig.advanceUs(1000);
    EXPECT_NEAR(double(systime() - before), 1000000.0, 100.0);
    rig.wr(dreg::kIncrementLow, 0x66666666);
    rig.wr(dreg::kIncrementHigh, 0x6);
    before = systime();
    rig.advanceUs(1000);
    EXPECT_NEAR(double(systime() - before), 2000000.0, 100.0) << "twice the increment, twice the pace";
    rig.wr(dreg::kIncrementLow, 0);
    rig.wr(dreg::kIncrementHigh, 0);
    before = systime();
    rig.wr(dreg::kTimeAdjust, dreg::kAdjustSubtract | 5);
    EXPECT_EQ(systime(), before - 5);
    rig.wr(dreg::kTimeAdjust, 0x7FFFFFFF);
    EXPECT_EQ(systime(), before - 5 + 0x7FFFFFFF);
    rig.wr(dreg::kSystimeLow, 0x89ABCDEF);
    rig.wr(dreg::kSystimeHigh, 0x01234567);
    EXPECT_EQ(systime(), 0x0123456789ABCDEFull);

    rig.queues();
    rig.wr(reg::kMacLoopback, reg::kMacLoopbackOn);
    rig.mainVsi().promiscuous = 0x1;
    const std::vector<std::uint8_t> ptp = Frame(64, kStation, 0x88F7);
    rig.send(0, ptp);
    EXPECT_EQ(rig.rd(dreg::kTxStampStatus), 0u) << "time sync off: no stamp";
    EXPECT_EQ(rig.rd(dreg::kRxStampStatus), 0u);
    rig.wr(dreg::kTimesyncControl, dreg::kTimesyncOn);
    rig.wr(dreg::kTimesyncRxControl, dreg::kTimesyncOn);
    rig.send(1, Frame(64));
    EXPECT_EQ(rig.rd(dreg::kTxStampStatus), 0u) << "not a PTP frame";
    for (std::uint32_t i = 2; i < 7; ++i) {
        rig.wr(dreg::kTimeAdjust, i); // each frame a different time
        rig.send(i, Tagged(ptp, 0x8100, 5));
    }
    EXPECT_EQ(rig.rd(dreg::kTxStampStatus), dreg::kTxStampLatched);
    EXPECT_EQ(rig.rd(dreg::kRxStampStatus), 0xFu) << "four receive registers, the fifth frame finds none";
    const std::uint64_t first = 0x0123456789ABCDEFull + 2;
    EXPECT_EQ(rig.rd(dreg::kTxStampLow), std::uint32_t(first));
    EXPECT_EQ(rig.rd(dreg::kTxStampHigh), std::uint32_t(first >> 32));
    EXPECT_EQ(rig.rd(dreg::kTxStampStatus), 0u) << "the high word's read frees the latch";
    EXPECT_EQ(rig.rd(dreg::kRxStampLow + 2 * dreg::kRxStampStride), std::uint32_t(first + 3 + 4));
    rig.rd(dreg::kRxStampHigh + 2 * dreg::kRxStampStride);
    EXPECT_EQ(rig.rd(dreg::kRxStampStatus), 0xBu);
    rig.send(7, ptp);
    EXPECT_EQ(rig.rd(dreg::kRxStampStatus), 0xFu) << "the freed register takes the next frame";
    EXPECT_EQ(rig.rd(dreg::kTxStampStatus), dreg::kTxStampLatched);
}

// A magic packet or a link change wakes the PF when its wake-up and the filter bit are on; the status
// clears with written ones.
TEST(QuilloData, WakeUpByMagicPacketAndLinkChange) {
    std::vector<std::uint8_t> magic = Frame(14 + 6 + 96 + 4);
    std::fill(magic.begin() + 16, magic.begin() + 22, 0xFF);
    for (int k = 0; k < 16; ++k)
        std::copy(kStation.begin(), kStation.end(), magic.begin() + 22 + 6 * k);
    struct Case {
        const char* name;
        bool enabled;
        std::uint32_t filter;
        std::uint32_t status;
    } const cases[] = {
        {"magic and link change", true, 0x3, 0x7},
        {"magic only", true, 0x2, 0x6},
        {"link change only", true, 0x1, 0x5},
        {"wake-up off", false, 0x3, 0},
    };
    for (const Case& c : cases) {
        DataRig rig;
        rig.queues();
        rig.wr(dreg::kWakeEnable, c.enabled ? dreg::kWakeOn : 0);
        rig.wr(dreg::kWakeFilter, c.filter);
        rig.path().frameArrived(hwasim::WithFcs(magic));
        rig.model().setPartner(false);
        EXPECT_EQ(rig.rd(dreg::kWakeStatus), c.status) << c.name;
        rig.wr(dreg::kWakeStatus, 0xFFFFFFFF);
        EXPECT_EQ(rig.rd(dreg::kWakeStatus), 0u) << c.name;
    }
}

// A frame from the wire (a peer, or a loopback plug) is received like a looped one; the counters keep
// counting from where a reader left them (they are not cleared by reads).
TEST(QuilloData, FramesFromTheWireAndCountersThatOnlyGrow) {
    DataRig rig;
    rig.queues(32, 16);
    const std::vector<std::uint8_t> frame = Frame(1500);
    rig.machine().wire().inject(kBdf, frame);
    ASSERT_TRUE(rig.rx(0).done());
    EXPECT_EQ(rig.rxBytes(0, frame.size()), frame);
    EXPECT_EQ(rig.rd(dreg::kPortRxSize1522), 1u);
    EXPECT_EQ(rig.rd(dreg::kPortRxOctets), 1504u);
    EXPECT_EQ(rig.rd(dreg::kPortRxOctets), 1504u) << "not cleared by a read";
    rig.wr(dreg::kPortRxOctets, 0);
    EXPECT_EQ(rig.rd(dreg::kPortRxOctets), 1504u) << "nor by a write";
    rig.machine().wire().connect(kBdf, hwasim::WireMode::Loopback);
    rig.send(0, Frame(60));
    EXPECT_TRUE(rig.rx(1).done()) << "a loopback plug returns what the port sends";
    EXPECT_EQ(rig.rd(dreg::kPortRxOctets), 1504u + 64u);
    EXPECT_EQ(rig.rd(dreg::kPortRxOctets + 4), 0u) << "the high bits of a 48-bit pair";
    EXPECT_EQ(rig.rd(dreg::kPortRxSize64), 1u);
    EXPECT_EQ(rig.rd(dreg::kPortTxSize64), 1u);
    const std::uint32_t vsi = 8 * rig.model().pfId();
    EXPECT_EQ(rig.rd(dreg::kVsiRxOctets + vsi), 1504u + 64u) << "a VSI's counter reads as the port's";
    EXPECT_EQ(rig.rd(dreg::kVsiTxUnicast + vsi), 1u);
    // A reset clears the counters with the registers.
    rig.machine().resetFunction(kBdf, hwasim::ResetKind::FunctionLevel);
    for (std::uint32_t offset : {dreg::kPortRxOctets, dreg::kPortRxSize64, dreg::kVsiRxOctets + vsi})
        EXPECT_EQ(rig.rd(offset), 0u) << std::hex << offset;
    EXPECT_EQ(rig.port(dreg::kPortTxSize64, true), 0u);
}

} // namespace
} // namespace quillo_test
