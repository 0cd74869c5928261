// The 10-gigabit model's parsing of looped frames: packet types (NFS among them) and checksum checks in the
// write-back, read through an offload tag too, the traffic class's queue, and the hash inside a pool.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "common/tx_offload.h"
#include "hwabase/crc32.h"
#include "xgbe_dma_rig.h"
#include "xgbe_frame_bytes.h"

namespace {

using xgbetest::DmaRig;

constexpr std::uint8_t kStation[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
constexpr std::uint8_t kProtoTcp = 6;
constexpr std::uint8_t kProtoUdp = 17;
constexpr std::uint8_t kProtoSctp = 132;


// An IPv4 frame to kStation carrying `l4` (with an 802.1Q tag of `priority` when it is not negative);
// the header checksum is right unless `badHeader`.
std::vector<std::uint8_t> Ipv4(std::uint8_t proto, const std::vector<std::uint8_t>& l4, bool badHeader = false,
                               int priority = -1, std::uint32_t source = 0x0A000001, std::uint32_t target = 0x0A000002) {
    std::vector<std::uint8_t> f(kStation, kStation + 6);
    f.insert(f.end(), {0x02, 0x00, 0x5E, 0x00, 0x00, 0x01});
    if (priority >= 0)
        f.insert(f.end(), {0x81, 0x00, std::uint8_t(priority << 5), 0x05});
    f.insert(f.end(), {0x08, 0x00});
    const std::size_t ip = f.size();
    f.resize(ip + 20);
    f[ip] = 0x45;
    Put16(f, ip + 2, std::uint16_t(20 + l4.size()));
    Put16(f, ip + 6, 0x4000); // don't fragment
    f[ip + 8] = 64;
    f[ip + 9] = proto;
    Put32(f, ip + 12, source);
    Put32(f, ip + 16, target);
    const std::uint16_t sum = std::uint16_t(~hwasim::common::FoldSum(
        hwasim::common::InternetSum(std::span<const std::uint8_t>(f).subspan(ip, 20))));
    Put16(f, ip + 10, badHeader ? std::uint16_t(sum ^ 0x0100) : sum);
    f.insert(f.end(), l4.begin(), l4.end());
    return f;
}

// UDP without a checksum (not checked) carrying an RPC message of `messageType`.
std::vector<std::uint8_t> Udp(std::uint16_t sourcePort, std::uint16_t targetPort, std::uint32_t messageType) {
    std::vector<std::uint8_t> u(8 + 24);
    Put16(u, 0, sourcePort);
    Put16(u, 2, targetPort);
    Put16(u, 4, std::uint16_t(u.size()));
    Put32(u, 8, 0x1234);          // transaction id
    Put32(u, 12, messageType);    // 0 call, 1 reply
    return u;
}

// SCTP with its CRC-32C stored least significant byte first (or damaged).
std::vector<std::uint8_t> Sctp(bool badCrc) {
    std::vector<std::uint8_t> s(12 + 16, 0x5A);
    Put16(s, 0, 1021);
    Put16(s, 2, 1022);
    Put32(s, 4, 0xC0FFEE);
    Put32(s, 8, 0);
    std::uint32_t crc = hwabase::Crc32c(s.data(), s.size());
    crc ^= badCrc ? 1u : 0u;
    for (unsigned i = 0; i < 4; ++i)
        s[8 + i] = std::uint8_t(crc >> (8 * i));
    return s;
}

std::vector<std::uint8_t> Tcp(std::uint16_t sourcePort, std::uint16_t targetPort) {
    std::vector<std::uint8_t> t(20);
    Put16(t, 0, sourcePort);
    Put16(t, 2, targetPort);
    t[12] = 0x50;
    return t;
}

// A t102 looping on its MAC, queue 0 writing back in the advanced or legacy form.
struct LoopRig : DmaRig {
    explicit LoopRig(bool advanced, const char* chip = "t102") : DmaRig(chip) {
        setUp(0);
        wr(0x4240, 1u << 15);
        wr(0x2100, 2 | (advanced ? 1u << 25 : 0));
    }
    std::uint32_t word(unsigned w) { return std::uint32_t(m().physRead(rxRing() + 4 * w, 4)); }
};

TEST(XgbeRxParse, WriteBackReportsPacketTypeAndChecks) {
    constexpr std::uint32_t kIpv4 = 0x10, kTcp = 0x100, kUdp = 0x200, kSctpType = 0x400, kNfs = 0x800;
    constexpr std::uint32_t kL4Checked = 0x20, kIpChecked = 0x40, kL4Error = 0x40000000, kIpError = 0x80000000;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
        std::uint32_t type;   // word 0 bits 11:4
        std::uint32_t status; // word 2's check bits
    };
    std::vector<std::uint8_t> plain = DmaRig::Frame(64);
    std::copy(kStation, kStation + 6, plain.begin());
    plain[12] = 0x88;
    plain[13] = 0xB5;
    const Case cases[] = {
        {"rpc reply from 2049", Ipv4(kProtoUdp, Udp(2049, 1022, 1)), kIpv4 | kUdp | kNfs, kIpChecked},
        {"rpc call to 2049", Ipv4(kProtoUdp, Udp(1021, 2049, 0)), kIpv4 | kUdp | kNfs, kIpChecked},
        {"no rpc message on 2049", Ipv4(kProtoUdp, Udp(2049, 1022, 5)), kIpv4 | kUdp, kIpChecked},
        {"rpc on other ports", Ipv4(kProtoUdp, Udp(1021, 1022, 1)), kIpv4 | kUdp, kIpChecked},
        {"no IP", plain, 0, 0},
        {"bad IPv4 header", Ipv4(kProtoUdp, Udp(1021, 1022, 1), true), kIpv4 | kUdp, kIpChecked | kIpError},
        {"tcp", Ipv4(kProtoTcp, Tcp(1, 2)), kIpv4 | kTcp, kIpChecked | kL4Checked | kL4Error}, // no checksum in it
        {"sctp", Ipv4(kProtoSctp, Sctp(false)), kIpv4 | kSctpType, kIpChecked | kL4Checked},
        {"sctp bad crc", Ipv4(kProtoSctp, Sctp(true)), kIpv4 | kSctpType, kIpChecked | kL4Checked | kL4Error},
    };
    for (const Case& c : cases) {
        LoopRig rig(true);
        rig.send(0, c.frame);
        ASSERT_EQ(rig.rd(0x1010), 1u) << c.name;
        EXPECT_EQ(rig.word(0) & 0xFF0u, c.type) << c.name;
        EXPECT_EQ(rig.word(2) & (kL4Checked | kIpChecked | kL4Error | kIpError), c.status) << c.name;
    }
    // The legacy write-back: checks in the status byte, errors in the error byte.
    LoopRig legacy(false);
    legacy.send(0, Ipv4(kProtoSctp, Sctp(true), true));
    EXPECT_EQ(legacy.word(3) & 0xFFFFu, 0x3u | kIpChecked | kL4Checked | 0x8000u | 0x4000u);
}

// A frame with `tag` between its addresses and its IP header, the IPv4 EtherType kept behind the tag when
// `innerType`.
std::vector<std::uint8_t> Tagged(const std::vector<std::uint8_t>& frame, const std::vector<std::uint8_t>& tag,
                                 bool innerType) {
    std::vector<std::uint8_t> f(frame.begin(), frame.begin() + 12);
    f.insert(f.end(), tag.begin(), tag.end());
    f.insert(f.end(), frame.begin() + (innerType ? 12 : 14), frame.end());
    return f;
}

// Behind a Vaxt2 or Ploe tag that its registers switch on (the t102's and the t105's), the checks read the
// IP frame: an SCTP frame shows its type and its CRC's verdict. The tag carries up to two 802.1Q tags
// before its EtherType and the 16-bit words the first register's bits 22:18 count; Ploe may encapsulate
// (an IPv4 header and a 4-byte word, first-register bit 16) and leave out the inner EtherType (bit 17). A
// tag that is off, or of another EtherType, or a chip without tags (the t101), leaves no IP frame to read.
TEST(XgbeRxParse, ChecksReadTheFrameBehindAnOffloadTag) {
    constexpr std::uint32_t kIpv4 = 0x10, kSctpType = 0x400;
    constexpr std::uint32_t kL4Checked = 0x20, kIpChecked = 0x40, kL4Error = 0x40000000;
    constexpr std::uint32_t kVaxt2On = 0x80008909, kPloeOn = 0x80008847;
    const std::vector<std::uint8_t> vaxt2 = {0x89, 0x09, 1, 0, 2, 0, 3, 0}; // three words
    const std::vector<std::uint8_t> ploe = {0x88, 0x47, 9, 0, 9, 0};        // two words
    const std::vector<std::uint8_t> vlans = {0x81, 0x00, 0x00, 0x1E, 0x81, 0x00, 0x00, 0x64};
    std::vector<std::uint8_t> twoVlans = vlans;
    twoVlans.insert(twoVlans.end(), vaxt2.begin(), vaxt2.end());
    std::vector<std::uint8_t> encapsulated = {0x08, 0x00};
    encapsulated.resize(2 + 20 + 4 + 4, 0); // IPv4 header, the word, two skipped words
    encapsulated[2] = 0x45;
    struct Case {
        const char* name;
        const char* chip;
        std::uint32_t first, second; // the tag's registers
        bool ploe;
        std::vector<std::uint8_t> tag;
        bool innerType, badCrc, read;
    };
    const Case cases[] = {
        {"Vaxt2", "t102", 3u << 18, kVaxt2On, false, vaxt2, true, false, true},
        {"Vaxt2, bad CRC", "t102", 3u << 18, kVaxt2On, false, vaxt2, true, true, true},
        {"Vaxt2 behind two 802.1Q tags", "t102", 3u << 18, kVaxt2On, false, twoVlans, true, false, true},
        {"Ploe", "t102", 2u << 18, kPloeOn, true, ploe, true, false, true},
        {"Ploe without the inner EtherType", "t102", 2u << 18 | 1u << 17, kPloeOn, true, ploe, false, false, true},
        {"Ploe encapsulated", "t102", 2u << 18 | 1u << 16 | 1u << 17, 0x80000800, true, encapsulated, false,
         true, true},
        {"Vaxt2 off", "t102", 3u << 18, kVaxt2On & 0xFFFF, false, vaxt2, true, false, false},
        {"another EtherType", "t102", 3u << 18, 0x80008908, false, vaxt2, true, false, false},
        {"no tags on the t101", "t101", 3u << 18, kVaxt2On, false, vaxt2, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopRig rig(true, c.chip);
        rig.wr(c.ploe ? 0x5B00 : 0x5B80, c.first);
        rig.wr(c.ploe ? 0x5B04 : 0x5B84, c.second);
        rig.send(0, Tagged(Ipv4(kProtoSctp, Sctp(c.badCrc)), c.tag, c.innerType));
        ASSERT_EQ(rig.rd(0x1010), 1u);
        EXPECT_EQ(rig.word(0) & 0xFF0u, c.read ? kIpv4 | kSctpType : 0u);
        EXPECT_EQ(rig.word(2) & (kL4Checked | kIpChecked | kL4Error),
                  c.read ? kIpChecked | kL4Checked | (c.badCrc ? kL4Error : 0u) : 0u);
    }
}

TEST(XgbeRxParse, TrafficClassOfThePriorityPicksQueue16k) {
    struct Case {
        std::uint32_t map; // RTRUP2TC
        int priority;
        unsigned queue;
    };
    const Case cases[] = {
        {0xFAC688, 0, 0}, {0xFAC688, 1, 16}, {0xFAC688, 3, 48}, {0xFAC688, 7, 112},
        {0x000200, 3, 16}, // priority 3 in class 1
        {0xFAC688, -1, 0}, // untagged: priority 0
    };
    for (const Case& c : cases) {
        LoopRig rig(true);
        rig.wr(0x5818, 0x2); // eight traffic classes
        rig.wr(0x3020, c.map);
        if (c.queue != 0)
            rig.addRxQueue(c.queue, true);
        rig.send(0, Ipv4(kProtoUdp, Udp(1021, 1022, 1), false, c.priority));
        EXPECT_EQ(c.queue == 0 ? rig.rd(0x1010) : rig.received(c.queue), 1u)
            << std::hex << c.map << " priority " << c.priority;
    }
}

// A tagged frame keeps its tag unless stripping is on: per queue (RXDCTL bit 30) from the t102 on, for
// every queue by VLNCTRL bit 31 on the t101.
TEST(XgbeRxParse, VlanTagStrippedByTheGenerationsSwitch) {
    struct Case {
        const char* chip;
        std::uint32_t vlnctrl, rxdctl;
        bool stripped;
    };
    const Case cases[] = {
        {"t101", 0x80008100u, 1u << 25, true},
        {"t101", 0x00008100u, 1u << 25 | 1u << 30, false},
        {"t102", 0x80008100u, 1u << 25, false},
        {"t102", 0x00008100u, 1u << 25 | 1u << 30, true},
    };
    for (const Case& c : cases) {
        LoopRig rig(false, c.chip);
        rig.wr(0x5088, c.vlnctrl);
        rig.wr(0x1028, c.rxdctl);
        const std::vector<std::uint8_t> frame = Ipv4(kProtoUdp, Udp(1000, 1001, 0), false, 3);
        rig.send(0, frame);
        ASSERT_EQ(rig.received(0), 1u) << c.chip;
        EXPECT_EQ(rig.word(2) & 0xFFFFu, frame.size() - (c.stripped ? 4 : 0))
            << c.chip << std::hex << " " << c.vlnctrl;
    }
}

// The Toeplitz verification flow 66.9.149.187:2794 -> 161.142.100.80:1766 under the verification key
// hashes to 0x51CCC178 with its ports (entry 120) and to 0x323E8FC2 without (entry 66).
constexpr std::array<std::uint8_t, 40> kKey = {0x6d, 0x5a, 0x56, 0xda, 0x25, 0x5b, 0x0e, 0xc2, 0x41, 0x67,
                                               0x25, 0x3d, 0x43, 0xa3, 0x8f, 0xb0, 0xd0, 0xca, 0x2b, 0xcb,
                                               0xae, 0x7b, 0x30, 0xb4, 0x77, 0xcb, 0x2d, 0xa3, 0x80, 0x30,
                                               0xf2, 0x0c, 0x6a, 0x42, 0xb7, 0x3b, 0xbe, 0xac, 0x01, 0xfa};

void WriteKey(DmaRig& rig) {
    for (unsigned i = 0; i < 10; ++i) {
        rig.wr(0x5C80 + 4 * i, std::uint32_t(kKey[4 * i]) | std::uint32_t(kKey[4 * i + 1]) << 8 |
                                   std::uint32_t(kKey[4 * i + 2]) << 16 |
                                   std::uint32_t(kKey[4 * i + 3]) << 24);
    }
}

// Hashing without pools: the redirection entry of the hash is the queue, and the write-back carries the
// hash type and the hash.
TEST(XgbeRxParse, HashAlonePicksTheEntrysQueueAndIsReported) {
    struct Case {
        std::uint32_t mrqc;
        bool tcp;
        unsigned entry, queue, type;
        std::uint32_t hash;
    };
    const Case cases[] = {
        {0x1 | 1u << 16, true, 120, 9, 1, 0x51CCC178}, // TCP/IPv4 with the ports
        {0x1 | 1u << 17, true, 66, 9, 2, 0x323E8FC2},  // IPv4: the addresses only
        {0x1 | 1u << 16, false, 0, 0, 0, 0},           // not covered: entry 0, nothing hashed
    };
    for (const Case& c : cases) {
        LoopRig rig(true);
        rig.wr(0x5818, c.mrqc);
        WriteKey(rig);
        rig.wr(0x5C00 + 4 * (120 / 4), 9u << (8 * (120 % 4)));
        rig.wr(0x5C00 + 4 * (66 / 4), 9u << (8 * (66 % 4)));
        if (c.queue != 0)
            rig.addRxQueue(c.queue, true);
        rig.send(0, Ipv4(c.tcp ? kProtoTcp : 253, Tcp(2794, 1766), false, -1, 0x420995BB, 0xA18E6450));
        ASSERT_EQ(rig.received(c.queue), 1u) << std::hex << c.mrqc << std::dec << " entry " << c.entry;
        if (c.type != 0) {
            EXPECT_EQ(rig.writeback(c.queue, 0) & 0xFu, c.type) << std::hex << c.mrqc;
            EXPECT_EQ(rig.writeback(c.queue, 1), c.hash) << std::hex << c.mrqc;
        }
    }
}

TEST(XgbeRxParse, HashInsideThePoolPicksThePoolsQueue) {
    struct Case {
        std::uint32_t mrqc;
        unsigned pool, entry, value;
        bool tcp;
        unsigned queue;
    };
    const Case cases[] = {
        {0xB | 1u << 16, 40, 120, 1, true, 81},  // pools of two, TCP/IPv4 hashed with the ports
        {0xB | 1u << 17, 40, 66, 1, true, 81},   // IPv4 only: the addresses
        {0xB | 1u << 16, 40, 66, 1, true, 80},   // the entry the hash does not select
        {0xB | 1u << 16, 40, 120, 1, false, 80}, // a frame that is not hashed takes entry 0
        {0xA | 1u << 16, 5, 120, 3, true, 23},   // pools of four
        {0x8 | 1u << 16, 40, 120, 1, true, 80},  // pools of two without hashing: the pool's first queue
    };
    for (const Case& c : cases) {
        LoopRig rig(true);
        rig.wr(0x51B0, 1); // pools on
        rig.wr(0x5818, c.mrqc);
        WriteKey(rig);
        rig.wr(0x5C00 + 4 * (c.entry / 4), c.value << (8 * (c.entry % 4)));
        // Entry 1 holds the station's address for the pool.
        rig.wr(0x5408, std::uint32_t(kStation[0]) | std::uint32_t(kStation[1]) << 8 | std::uint32_t(kStation[2]) << 16 |
                           std::uint32_t(kStation[3]) << 24);
        rig.wr(0x540C, std::uint32_t(kStation[4]) | std::uint32_t(kStation[5]) << 8 | 1u << 31);
        rig.wr(c.pool < 32 ? 0xA608 : 0xA60C, 1u << (c.pool % 32));
        rig.addRxQueue(c.queue, true);
        const std::vector<std::uint8_t> l4 = Tcp(2794, 1766);
        rig.send(0, Ipv4(c.tcp ? kProtoTcp : 253, l4, false, -1, 0x420995BB, 0xA18E6450));
        EXPECT_EQ(rig.received(c.queue), 1u) << std::hex << c.mrqc << std::dec << " entry " << c.entry;
    }
}

} // namespace
