// Receive steering of the gigabit DMA engine on the g124-class models: RSS over the published
// verification flows (their hashes are the published values, not computed here), the redirection
// table and the write-back's hash and type; EtherType and BCN filters; five-tuple filters and the
// order in which the mechanisms apply.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "device_api.h"
#include "gbe_fixture.h"
#include "gbe/gbe_mac.h"
#include "gbe/gbe_steer.h"
#include "hwasim/wire.h"

using namespace gbetest;
using namespace hwasim::gbe;

namespace steertest {

// The library's default key (the sample key published for verifying Toeplitz hash implementations),
// which the families program.
const std::uint8_t* const kKey = HwaDefaultRssKey;

constexpr std::uint64_t kMem = 0x40000000;
constexpr unsigned kQueues = 8;
constexpr std::uint32_t kRing = 4;
constexpr AdvancedRxRings kRings{kMem, kRing};
constexpr std::uint32_t kMrqcAll = 2u | 1u << 16 | 1u << 17 | 1u << 20 | 1u << 21;

// A g124-class port with a ring of four advanced descriptors on each of its eight receive queues.
struct SteerRig {
    GbeMachine g;
    std::uint32_t heads[kQueues] = {};

    explicit SteerRig(const char* chip, const std::string& keys = "", const char* model = "gbe-g124")
        : g(model, std::string("chip = \"") + chip + "\"\n" + keys) {
        kRings.open(g, kQueues);
    }

    void programKey() {
        for (unsigned i = 0; i < 10; ++i)
            g.wr(0x5C80 + 4 * i, std::uint32_t(kKey[4 * i]) | std::uint32_t(kKey[4 * i + 1]) << 8 |
                                     std::uint32_t(kKey[4 * i + 2]) << 16 |
                                     std::uint32_t(kKey[4 * i + 3]) << 24);
    }
    // Redirection entry i = queue (i / 16) % 8, so that each published hash lands on its own queue.
    void programTable() {
        for (unsigned i = 0; i < 32; ++i) {
            std::uint32_t v = 0;
            for (unsigned k = 0; k < 4; ++k)
                v |= (((4 * i + k) / 16) % 8) << (8 * k);
            g.wr(0x5C00 + 4 * i, v);
        }
    }

    struct Landing {
        int queue = -1; // -1: no queue took it
        std::uint32_t word0 = 0, word1 = 0, word2 = 0;
    };
    // Delivers a frame as from the wire and tells which queue's ring took it, with its write-back.
    Landing receive(const std::vector<std::uint8_t>& frame) {
        Mac().dma().frameArrived(hwasim::WithFcs(frame));
        Landing l;
        for (unsigned n = 0; n < kQueues; ++n) {
            const std::uint32_t head = g.rd(reg::RxQueueBlock(n) + 0x10);
            if (head == heads[n])
                continue;
            const std::uint64_t at = kRings.ring(n) + 16 * std::uint64_t(heads[n]);
            l = {int(n), std::uint32_t(g.m->physRead(at, 4)), std::uint32_t(g.m->physRead(at + 4, 4)),
                 std::uint32_t(g.m->physRead(at + 8, 4))};
            kRings.arm(g, n, heads[n]);
            g.wr(reg::RxQueueBlock(n) + 0x18, heads[n]);
            heads[n] = head;
        }
        return l;
    }
    GbeMacModel& Mac() { return dynamic_cast<GbeMacModel&>(*g.m->model(kBdf)); }
};

// ---- frames ---------------------------------------------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

Bytes Ethernet(std::uint16_t etherType, std::uint16_t vlanTag = 0) {
    Bytes f = {0x00, 0xAA, 0x00, 0x12, 0x34, 0x56, 0x00, 0xAA, 0x00, 0x00, 0x00, 0x02};
    if (vlanTag) {
        f.insert(f.end(), {0x81, 0x00, std::uint8_t(vlanTag >> 8), std::uint8_t(vlanTag)});
    }
    f.insert(f.end(), {std::uint8_t(etherType >> 8), std::uint8_t(etherType)});
    return f;
}

void Pad(Bytes& f, std::size_t to = 60) {
    if (f.size() < to)
        f.resize(to, 0);
}

Bytes L4(std::uint8_t protocol, std::uint16_t sport, std::uint16_t dport, std::uint8_t tcpFlags) {
    Bytes l4 = {std::uint8_t(sport >> 8), std::uint8_t(sport), std::uint8_t(dport >> 8), std::uint8_t(dport)};
    l4.resize(protocol == 6 ? 20 : 8, 0);
    if (protocol == 6) {
        l4[12] = 0x50;
        l4[13] = tcpFlags;
    }
    return l4;
}

struct Flow4 {
    std::array<std::uint8_t, 4> src, dst;
    std::uint16_t sport, dport;
};
Bytes Ipv4(const Flow4& flow, std::uint8_t protocol, std::uint8_t tcpFlags = 0x10,
           std::uint16_t fragment = 0x4000, std::uint16_t vlanTag = 0) {
    Bytes f = Ethernet(0x0800, vlanTag);
    const Bytes l4 = L4(protocol, flow.sport, flow.dport, tcpFlags);
    const std::size_t total = 20 + l4.size();
    f.insert(f.end(), {0x45, 0, std::uint8_t(total >> 8), std::uint8_t(total), 0, 1,
                       std::uint8_t(fragment >> 8), std::uint8_t(fragment), 64, protocol, 0, 0});
    f.insert(f.end(), flow.src.begin(), flow.src.end());
    f.insert(f.end(), flow.dst.begin(), flow.dst.end());
    f.insert(f.end(), l4.begin(), l4.end());
    Pad(f);
    return f;
}

struct Flow6 {
    std::array<std::uint8_t, 16> src, dst;
    std::uint16_t sport, dport;
};
Bytes Ipv6(const Flow6& flow, std::uint8_t next) {
    Bytes f = Ethernet(0x86DD);
    const Bytes l4 = next == 6 ? L4(6, flow.sport, flow.dport, 0x10) : Bytes(8, 0);
    f.insert(f.end(), {0x60, 0, 0, 0, 0, std::uint8_t(l4.size()), next, 64});
    f.insert(f.end(), flow.src.begin(), flow.src.end());
    f.insert(f.end(), flow.dst.begin(), flow.dst.end());
    f.insert(f.end(), l4.begin(), l4.end());
    Pad(f);
    return f;
}

// The published verification flows and their hashes.
constexpr Flow4 kFlowA{{66, 9, 149, 187}, {161, 142, 100, 80}, 2794, 1766};
constexpr std::uint32_t kFlowAIp = 0x323E8FC2, kFlowATcp = 0x51CCC178;
constexpr Flow4 kFlowB{{199, 92, 111, 2}, {65, 69, 140, 83}, 14230, 4739};
constexpr std::uint32_t kFlowBIp = 0xD718262A, kFlowBTcp = 0xC626B0EA;
constexpr Flow6 kFlowC{{0x3F, 0xFE, 0x25, 0x01, 0x02, 0x00, 0x1F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 7},
                       {0x3F, 0xFE, 0x25, 0x01, 0x02, 0x00, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 1},
                       2794,
                       1766};
constexpr std::uint32_t kFlowCIp = 0x2CC18CD5, kFlowCTcp = 0x40207D3D;

// The queue the rig's table gives a hash.
int TableQueue(std::uint32_t hash) {
    return int(((hash & 0x7F) / 16) % 8);
}

TEST(GbeSteer, RssHashesThePublishedFlowsAndReportsThem) {
    SteerRig r("g126");
    r.programKey();
    r.programTable();
    r.g.wr(0x5818, kMrqcAll);
    r.g.wr(0x5000, 1u << 13);
    struct Case {
        const char* what;
        Bytes frame;
        std::uint32_t type;
        std::uint32_t hash;
    };
    const Case cases[] = {
        {"TCP/IPv4 A", Ipv4(kFlowA, 6), 1, kFlowATcp},
        {"TCP/IPv4 B", Ipv4(kFlowB, 6), 1, kFlowBTcp},
        {"UDP/IPv4 A, UDP not hashed: IPv4", Ipv4(kFlowA, 17), 2, kFlowAIp},
        {"UDP/IPv4 B, UDP not hashed: IPv4", Ipv4(kFlowB, 17), 2, kFlowBIp},
        {"TCP fragment: no ports", Ipv4(kFlowB, 6, 0x10, 0x2000), 2, kFlowBIp},
        {"TCP/IPv6 C", Ipv6(kFlowC, 6), 3, kFlowCTcp},
        {"IPv6 C (no transport header hashed)", Ipv6(kFlowC, 58), 5, kFlowCIp},
        {"VLAN-tagged TCP/IPv4 A", Ipv4(kFlowA, 6, 0x10, 0x4000, 0x0064), 1, kFlowATcp},
    };
    for (const Case& c : cases) {
        const auto l = r.receive(c.frame);
        EXPECT_EQ(l.queue, TableQueue(c.hash)) << c.what;
        EXPECT_EQ(l.word0 & 0xF, c.type) << c.what;
        EXPECT_EQ(l.word1, c.hash) << c.what;
        EXPECT_EQ(l.word2 & 3, 3u) << c.what << ": done, end of packet";
    }
    EXPECT_NE(TableQueue(kFlowATcp), TableQueue(kFlowAIp)) << "the cases tell the hashes apart";

    // UDP hashed with its ports once its bits are on.
    r.g.wr(0x5818, kMrqcAll | 1u << 22 | 1u << 23);
    auto l = r.receive(Ipv4(kFlowA, 17));
    EXPECT_EQ(l.word0 & 0xF, 7u);
    EXPECT_EQ(l.word1, kFlowATcp) << "the same four fields as the TCP flow";
    // Without RXCSUM bit 13 the queue is still chosen, but the write-back carries no hash.
    r.g.wr(0x5000, 0);
    l = r.receive(Ipv4(kFlowB, 6));
    EXPECT_EQ(l.queue, TableQueue(kFlowBTcp));
    EXPECT_EQ(l.word0 & 0xF, 0u);
    EXPECT_EQ(l.word1, 0u);
    // A frame that is not IP, and any frame with RSS off, go to queue 0.
    r.g.wr(0x5000, 1u << 13);
    Bytes arp = Ethernet(0x0806);
    Pad(arp);
    l = r.receive(arp);
    EXPECT_EQ(l.queue, 0);
    EXPECT_EQ(l.word1, 0u);
    r.g.wr(0x5818, kMrqcAll & ~2u);
    l = r.receive(Ipv4(kFlowB, 6));
    EXPECT_EQ(l.queue, 0);
    EXPECT_EQ(l.word1, 0u);
    // The g125 has no RSS: the same registers steer nothing there.
    SteerRig g125("g125");
    g125.programKey();
    g125.programTable();
    g125.g.wr(0x5818, kMrqcAll);
    g125.g.wr(0x5000, 1u << 13);
    l = g125.receive(Ipv4(kFlowB, 6));
    EXPECT_EQ(l.queue, 0);
    EXPECT_EQ(l.word1, 0u);
}

// The g129-class chips steer over their own receive queues: four on the g129 and g131, two on the g130.
TEST(GbeSteer, RssReachesEveryReceiveQueueOfTheG129Class) {
    const struct {
        const char* chip;
        unsigned queues;
    } chips[] = {{"g129", 4}, {"g130", 2}, {"g131", 4}};
    for (const auto& c : chips) {
        SteerRig r(c.chip, "", "gbe-g129");
        r.programKey();
        r.g.wr(0x5818, kMrqcAll);
        r.g.wr(0x5000, 1u << 13);
        for (unsigned q = 0; q < c.queues; ++q) {
            for (unsigned i = 0; i < 32; ++i)
                r.g.wr(0x5C00 + 4 * i, q * 0x01010101u); // every entry names queue q
            const auto l = r.receive(Ipv4(kFlowB, 6));
            EXPECT_EQ(l.queue, int(q)) << c.chip;
            EXPECT_EQ(l.word1, kFlowBTcp) << c.chip;
        }
    }
}

TEST(GbeSteer, EtherTypeAndBcnFiltersOnTheG125) {
    SteerRig r("g125");
    const auto frame = [](std::uint16_t type, std::uint16_t tag = 0) {
        Bytes f = Ethernet(type, tag);
        Pad(f);
        return f;
    };
    r.g.wr(0x5CB0 + 4 * 2, 0xA4030000u | 0x88F7); // PTP to queue 3
    r.g.wr(0x5CB0 + 4 * 5, 0xB4020000u | 0x8886); // BCN to queue 2
    r.g.wr(0x5CB0 + 4 * 6, 0x04050000u | 0x0806); // ARP: filter enabled, no queue enable
    EXPECT_EQ(r.receive(frame(0x88F7)).queue, 3);
    EXPECT_EQ(r.receive(frame(0x88F7, 0x0064)).queue, 3) << "the EtherType after the VLAN tag";
    EXPECT_EQ(r.receive(frame(0x0806)).queue, 0) << "a match without queue enable steers nowhere";
    EXPECT_EQ(r.receive(frame(0x8886)).queue, 0) << "BCN reception off";
    r.g.wr(0xB200, 0x88860001u);
    EXPECT_EQ(r.receive(frame(0x8886)).queue, 2);
    // The write-back names the filter that steered: word 0 bit 15, the index in bits 6:4.
    EXPECT_EQ(r.receive(frame(0x8886)).word0 & 0x80F0u, 0x8050u);
    EXPECT_EQ(r.receive(frame(0x88F7)).word0 & 0x80F0u, 0x8020u);
    EXPECT_EQ(r.receive(frame(0x0806)).word0 & 0x8000u, 0u) << "a match that steers nowhere names no filter";
    r.g.wr(0xB200, 0x88850001u);
    EXPECT_EQ(r.receive(frame(0x8886)).queue, 0) << "another BCN EtherType";
    r.g.wr(0x5CB0 + 4 * 2, 0xA0030000u | 0x88F7); // filter enable bit 26 off
    EXPECT_EQ(r.receive(frame(0x88F7)).queue, 0);
    // The g124 has no EtherType filters.
    SteerRig g124("g124");
    g124.g.wr(0x5CB0, 0xA4030000u | 0x88F7);
    EXPECT_EQ(g124.receive(frame(0x88F7)).queue, 0);
}

TEST(GbeSteer, FiveTupleFiltersAndTheOrderOfTheMechanisms) {
    SteerRig r("g126");
    const auto program = [&](unsigned n, std::uint32_t protocol, unsigned queue, std::uint16_t port,
                             unsigned priority, std::uint32_t extraControl = 0, std::uint32_t extraPort = 0) {
        r.g.wr(0x59E0 + 4 * n, protocol | queue << 16 | extraControl);
        // The port as the frame carries it: its first byte in bits 7:0.
        r.g.wr(0x5A80 + 4 * n, std::uint32_t(port >> 8 | (port & 0xFF) << 8) | priority << 29 | extraPort);
        r.g.wr(0x5AA0 + 4 * n, 0x00081FFFu); // size and control bits not compared
    };
    program(0, 6, 3, 0xE606, 1); // the port number 1766 (0x06E6) written as it stands
    EXPECT_EQ(r.receive(Ipv4(kFlowA, 6)).queue, 0) << "the port register holds the frame's bytes";
    program(0, 6, 3, 1766, 1);
    EXPECT_EQ(r.receive(Ipv4(kFlowA, 6)).queue, 3) << "TCP to port 1766";
    EXPECT_EQ(r.receive(Ipv4(kFlowA, 17)).queue, 0) << "UDP: another protocol";
    EXPECT_EQ(r.receive(Ipv4(kFlowB, 6)).queue, 0) << "another port";
    EXPECT_EQ(r.receive(Ipv4(kFlowA, 6, 0x10, 0x2000)).queue, 0) << "a fragment has no port";
    program(1, 17, 5, 0, 0, 1u << 28, 1u << 17); // anything, at a lower priority
    EXPECT_EQ(r.receive(Ipv4(kFlowA, 6)).queue, 3) << "the higher priority wins";
    EXPECT_EQ(r.receive(Ipv4(kFlowB, 17)).queue, 5) << "protocol and port not compared";
    program(2, 6, 6, 1766, 1);
    EXPECT_EQ(r.receive(Ipv4(kFlowA, 6)).queue, 3) << "equal priority: the lower filter";
    // A size threshold and TCP control bits, when compared.
    r.g.wr(0x5AA0 + 4 * 2, 0x00001000u | 1u << 14); // size not compared; SYN (bit 14) required
    program(0, 0, 0, 0, 0);
    r.g.wr(0x5AA0, 0); // filter 0 cleared: threshold 0 matches nothing
    program(1, 0, 0, 0, 0);
    r.g.wr(0x5AA0 + 4, 0);
    EXPECT_EQ(r.receive(Ipv4(kFlowA, 6, 0x10)).queue, 0) << "ACK only";
    EXPECT_EQ(r.receive(Ipv4(kFlowA, 6, 0x02)).queue, 6) << "SYN";
    r.g.wr(0x5AA0 + 4 * 2, 0x00080000u | 60); // frames shorter than 60 bytes
    EXPECT_EQ(r.receive(Ipv4(kFlowA, 6)).queue, 0) << "a frame of 60 bytes";
    r.g.wr(0x5AA0 + 4 * 2, 0x00080000u | 61);
    EXPECT_EQ(r.receive(Ipv4(kFlowA, 6)).queue, 6);

    // EtherType before five-tuple before RSS.
    r.programKey();
    r.programTable();
    r.g.wr(0x5818, kMrqcAll);
    program(2, 6, 6, 1766, 1);
    EXPECT_EQ(r.receive(Ipv4(kFlowA, 6)).queue, 6) << "five-tuple before RSS";
    EXPECT_EQ(r.receive(Ipv4(kFlowB, 6)).queue, TableQueue(kFlowBTcp)) << "no filter: RSS";
    r.g.wr(0x5CB0, 0x84010000u | 0x0800);
    EXPECT_EQ(r.receive(Ipv4(kFlowA, 6)).queue, 1) << "EtherType before five-tuple";
}

// ---- the steering's fault knobs -----------------------------------------------------------------------

// Flow C over TCP/IPv6 (hash 0x40207D3D, index 61) with redirection entry i = queue i mod 8: queue 5,
// type 3. Each knob spoils one thing.
TEST(GbeSteer, RssFaultKnobsSpoilTableQueueTypeOrHash) {
    const struct {
        const char* keys;
        int queue;
        std::uint32_t type;
        std::uint32_t hash;
        std::uint32_t reta15; // redirection register 15 (entries 60-63) as read back
    } cases[] = {
        {"", 5, 3, kFlowCTcp, 0x07060504},
        {"rss_reta_fault = true", 4, 3, kFlowCTcp, 0x06060404},
        {"rss_queue_fault = true", 6, 3, kFlowCTcp, 0x07060504},
        {"rss_type_fault = true", 5, 5, kFlowCTcp, 0x07060504},
        {"rss_hash_fault = true", 5, 3, kFlowCTcp ^ 0x80000000u, 0x07060504},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        SteerRig r("g126", c.keys);
        r.programKey();
        for (unsigned i = 0; i < 32; ++i)
            r.g.wr(0x5C00 + 4 * i, i % 2 ? 0x07060504u : 0x03020100u);
        r.g.wr(0x5818, kMrqcAll);
        r.g.wr(0x5000, 1u << 13);
        EXPECT_EQ(r.g.rd(0x5C00 + 4 * 15), c.reta15);
        const auto l = r.receive(Ipv6(kFlowC, 6));
        EXPECT_EQ(l.queue, c.queue);
        EXPECT_EQ(l.word0 & 0xF, c.type);
        EXPECT_EQ(l.word1, c.hash);
    }
    // The type knob leaves the plain IP types alone.
    SteerRig r("g126", "rss_type_fault = true");
    r.programKey();
    r.g.wr(0x5818, kMrqcAll);
    r.g.wr(0x5000, 1u << 13);
    EXPECT_EQ(r.receive(Ipv4(kFlowB, 17)).word0 & 0xF, 2u);
}

// The write-back names the next filter; the frame still goes where the matching filter says.
TEST(GbeSteer, EtherTypeIndexFaultNamesTheNextFilter) {
    SteerRig r("g125", "etqf_index_fault = true");
    Bytes ptp = Ethernet(0x88F7);
    Pad(ptp);
    Bytes arp = Ethernet(0x0806);
    Pad(arp);
    r.g.wr(0x5CB0 + 4 * 2, 0xA4030000u | 0x88F7); // PTP to queue 3 through filter 2
    r.g.wr(0x5CB0 + 4 * 7, 0xA4010000u | 0x0806); // ARP to queue 1 through filter 7
    auto l = r.receive(ptp);
    EXPECT_EQ(l.queue, 3);
    EXPECT_EQ(l.word0 & 0x80F0u, 0x8030u);
    l = r.receive(arp);
    EXPECT_EQ(l.queue, 1);
    EXPECT_EQ(l.word0 & 0x80F0u, 0x8000u) << "filter 7 names filter 0";
}

} // namespace steertest
