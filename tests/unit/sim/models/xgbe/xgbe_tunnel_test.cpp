// The 10-gigabit model's flow steering and tunnels: the inner checksums of NVGRE and VXLAN frames, the
// Streamsort tunnel filters, the Streamsort signature and perfect filters of plain frames and the
// five-tuple filters, as the receive path asks the model about a frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tx_offload.h"
#include "hwabase/crc32.h"
#include "hwasim/machine.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace {

using hwasim::Bdf;
using hwasim::xgbe::XgbeModel;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kL4Error = 1u << 30;
constexpr std::uint32_t kIpError = 1u << 31;

void PutWord(Bytes& b, std::size_t at, unsigned v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

// An IPv4 packet (addresses 10.0.0.s and 10.0.0.d) of `protocol` with `payload` bytes behind a TCP (20),
// UDP (8) or SCTP (12) header, source port 0x1234 and destination port `port`, its checksums right.
Bytes Ipv4Packet(std::uint8_t protocol, unsigned port, std::size_t payload = 16, std::uint8_t s = 1,
                 std::uint8_t d = 2) {
    const std::size_t l4 = protocol == 6 ? 20 : protocol == 17 ? 8 : 12;
    Bytes p(20 + l4 + payload, 0);
    p[0] = 0x45;
    PutWord(p, 2, unsigned(p.size()));
    p[8] = 64;
    p[9] = protocol;
    p[12] = 10, p[15] = s, p[16] = 10, p[19] = d;
    PutWord(p, 10, unsigned(~hwasim::common::FoldSum(hwasim::common::InternetSum({p.data(), 20})) & 0xFFFF));
    PutWord(p, 20, 0x1234);
    PutWord(p, 22, port);
    for (std::size_t i = 20 + l4; i < p.size(); i++)
        p[i] = std::uint8_t(i);
    const std::span<std::uint8_t> seg(p.data() + 20, p.size() - 20);
    if (protocol == 6)
        p[32] = 0x50;
    if (protocol == 17)
        PutWord(p, 24, unsigned(seg.size()));
    if (protocol == 6 || protocol == 17) {
        std::uint32_t sum = hwasim::common::InternetSum({p.data() + 12, 8}) + protocol + std::uint32_t(seg.size());
        const unsigned c = ~hwasim::common::FoldSum(hwasim::common::InternetSum(seg, sum)) & 0xFFFF;
        PutWord(p, protocol == 6 ? 36 : 26, c == 0 ? 0xFFFF : c);
    } else {
        const std::uint32_t crc = hwabase::Crc32c(seg.data(), seg.size());
        for (unsigned i = 0; i < 4; i++)
            p[28 + i] = std::uint8_t(crc >> (8 * i));
    }
    return p;
}

// An Ethernet frame (destination's first byte `mac0`, one 802.1Q tag when `tagged`) around an IPv4 packet.
Bytes Ethernet(const Bytes& ip, bool tagged = false, std::uint8_t mac0 = 0x02) {
    Bytes f(tagged ? 18 : 14, 0);
    f[0] = mac0;
    f[6] = 0x02;
    if (tagged) {
        PutWord(f, 12, 0x8100);
        PutWord(f, 14, 5);
    }
    PutWord(f, f.size() - 2, 0x0800);
    f.insert(f.end(), ip.begin(), ip.end());
    return f;
}

// An outer IPv4 packet carrying `inner` (an Ethernet frame) in NVGRE (TNI `id`) or VXLAN to `port`.
Bytes Tunnelled(const Bytes& inner, bool nvgre, std::uint32_t id, unsigned port = 1023) {
    Bytes t(nvgre ? 8 : 16, 0);
    if (nvgre) {
        PutWord(t, 0, 0x2000);
        PutWord(t, 2, 0x6558);
    } else {
        PutWord(t, 0, 0x1111);
        PutWord(t, 2, port);
        PutWord(t, 4, unsigned(t.size() + inner.size()));
        t[8] = 0x08;
    }
    const std::size_t idAt = nvgre ? 4 : 12;
    t[idAt] = std::uint8_t(id), t[idAt + 1] = std::uint8_t(id >> 8), t[idAt + 2] = std::uint8_t(id >> 16);
    t.insert(t.end(), inner.begin(), inner.end());
    Bytes ip(20, 0);
    ip[0] = 0x45;
    PutWord(ip, 2, unsigned(20 + t.size()));
    ip[9] = nvgre ? 47 : 17;
    ip.insert(ip.end(), t.begin(), t.end());
    return Ethernet(ip, true);
}

struct TunnelRig {
    explicit TunnelRig(const std::string& chip)
        : board(kestrup_test::Board{
              "xgbe", "", {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", "chip = \"" + chip + "\"\n")}}),
          bdf(*Bdf::parse("0000:03:00.0")) {
        board.machine().configWrite(bdf, 0x04, 2, 0x0006);
    }
    XgbeModel& model() { return dynamic_cast<XgbeModel&>(*board.machine().model(bdf)); }
    void wr(std::uint32_t offset, std::uint32_t value) {
        board.machine().physWrite(board.barBase(0, 0) + offset, 4, value);
    }
    XgbeModel::FlowVerdict inspect(const Bytes& f) { return model().inspectFlow(f); }
    // A Streamsort entry added through the command register.
    void addEntry(std::uint32_t hash, unsigned queue, unsigned flowType, std::uint32_t innerMac,
                  std::uint32_t tunnel, std::uint32_t tni) {
        wr(0xEE0C, innerMac);
        wr(0xEE10, tunnel);
        wr(0xEE14, tni);
        wr(0xEE28, hash);
        wr(0xEE2C, queue << 16 | flowType << 5 | 1);
    }

    kestrup_test::BoardMachine board;
    Bdf bdf;
};

TEST(XgbeTunnel, InnerChecksumsOfTunnelledFramesOnly) {
    TunnelRig rig("t106_a");
    rig.wr(0x507C, 1023);
    auto broken = [](Bytes p, std::size_t at) {
        p[at] ^= 0x01;
        return p;
    };
    const struct {
        const char* name;
        Bytes frame;
        std::uint32_t errors;
    } cases[] = {
        {"NVGRE TCP", Tunnelled(Ethernet(Ipv4Packet(6, 80), true), true, 7), 0},
        {"VXLAN UDP", Tunnelled(Ethernet(Ipv4Packet(17, 80)), false, 7), 0},
        {"VXLAN SCTP", Tunnelled(Ethernet(Ipv4Packet(132, 80)), false, 7), 0},
        {"inner IPv4 header", Tunnelled(Ethernet(broken(Ipv4Packet(6, 80), 10)), true, 7), kIpError | kL4Error},
        {"inner TCP", Tunnelled(Ethernet(broken(Ipv4Packet(6, 80), 36)), false, 7), kL4Error},
        {"inner UDP", Tunnelled(Ethernet(broken(Ipv4Packet(17, 80), 26)), true, 7), kL4Error},
        {"inner SCTP", Tunnelled(Ethernet(broken(Ipv4Packet(132, 80), 28)), true, 7), kL4Error},
        {"UDP without checksum", Tunnelled(Ethernet([] {
                                               Bytes p = Ipv4Packet(17, 80);
                                               p[26] = p[27] = 0;
                                               return p;
                                           }()),
                                           false, 7),
         0},
        {"VXLAN to another port", Tunnelled(Ethernet(broken(Ipv4Packet(6, 80), 10)), false, 7, 4789), 0},
        {"plain TCP", Ethernet(broken(Ipv4Packet(6, 80), 36)), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rig.inspect(c.frame).errorBits, c.errors) << c.name;
    }
}

// The tunnel mask (0xEE74) decides what an entry compares; the control register's perfect and tunnel
// modes decide whether the entries steer at all.
TEST(XgbeTunnel, StreamsortTunnelEntriesSteerByWhatTheMaskLeavesIn) {
    constexpr std::uint32_t kPerfectTunnel = 0x4A067F33u | 0x400000u;
    const Bytes nvgreTcp = Tunnelled(Ethernet(Ipv4Packet(6, 80), false, 0x0A), true, 0x123456);
    const Bytes vxlanTcp = Tunnelled(Ethernet(Ipv4Packet(6, 80), false, 0x0A), false, 0x123456);
    const Bytes vxlanUdp = Tunnelled(Ethernet(Ipv4Packet(17, 80), false, 0x0A), false, 0x123456);
    const struct {
        const char* name;
        std::uint32_t control, mask;
        unsigned flowType;
        std::uint32_t innerMac, tunnel, tni;
        const Bytes& frame;
        int queue;
    } cases[] = {
        {"nothing compared", kPerfectTunnel, 0xFFFFFFFF, 0, 0, 0, 0, vxlanUdp, 9},
        {"VNI equal", kPerfectTunnel, 0xFFFF0FFF, 0, 0, 0, 0x123456, vxlanTcp, 9},
        {"VNI other", kPerfectTunnel, 0xFFFF0FFF, 0, 0, 0, 0x123457, vxlanTcp, -1},
        {"NVGRE entry, NVGRE frame", kPerfectTunnel, 0xFFFFF7FF, 0, 0, 1u << 31, 0, nvgreTcp, 9},
        {"NVGRE entry, VXLAN frame", kPerfectTunnel, 0xFFFFF7FF, 0, 0, 1u << 31, 0, vxlanTcp, -1},
        {"inner MAC equal", kPerfectTunnel, 0xFFFFF80F, 0, 0x0A, 0, 0, nvgreTcp, 9},
        {"inner MAC other", kPerfectTunnel, 0xFFFFF80F, 0, 0x0B, 0, 0, nvgreTcp, -1},
        {"UDP entry, TCP frame", kPerfectTunnel, 0xFFFFFFFF, 1, 0, 0, 0, vxlanTcp, -1},
        {"UDP entry, UDP frame", kPerfectTunnel, 0xFFFFFFFF, 1, 0, 0, 0, vxlanUdp, 9},
        {"signature tables", 0x4A060003u | 0x400000u, 0xFFFFFFFF, 0, 0, 0, 0, vxlanTcp, -1},
        {"not in tunnel mode", 0x4A067F33u, 0xFFFFFFFF, 0, 0, 0, 0, vxlanTcp, -1},
    };
    for (const auto& c : cases) {
        TunnelRig rig("t105");
        rig.wr(0x507C, 1023);
        rig.wr(0xEE00, c.control);
        rig.wr(0xEE74, c.mask);
        rig.addEntry(0x10001, 9, c.flowType, c.innerMac, c.tunnel, c.tni);
        EXPECT_EQ(rig.inspect(c.frame).queue, c.queue) << c.name;
    }
}

// Five-tuple filter i: addresses and ports as the frame's bytes (first in the low byte), the control's
// protocol, priority, left-out fields and live bit, the queue in 0xE800 + 4i bits 27:21.
TEST(XgbeTunnel, FiveTupleFiltersSteerByPriority) {
    auto program = [](TunnelRig& rig, unsigned i, std::uint32_t protocol, std::uint32_t priority, std::uint32_t skip,
                      std::uint8_t s, std::uint8_t d, unsigned port, unsigned queue) {
        rig.wr(0xE000 + 4 * i, 10u | std::uint32_t(s) << 24);
        rig.wr(0xE200 + 4 * i, 10u | std::uint32_t(d) << 24);
        rig.wr(0xE400 + 4 * i, 0x3412u | std::uint32_t((port >> 8) | (port & 0xFF) << 8) << 16);
        rig.wr(0xE600 + 4 * i, protocol | priority << 2 | skip << 25 | 1u << 30 | 1u << 31);
        rig.wr(0xE800 + 4 * i, queue << 21);
    };
    TunnelRig rig("t102");
    program(rig, 0, 0, 7, 0, 1, 2, 80, 5);       // exact TCP flow
    program(rig, 1, 0, 1, 0xF, 0, 0, 0, 3);      // any TCP frame, low priority
    program(rig, 2, 1, 7, 0x4, 1, 2, 80, 6);     // UDP, source port left out
    EXPECT_EQ(rig.inspect(Ethernet(Ipv4Packet(6, 80))).queue, 5) << "the exact filter outranks the catch-all";
    EXPECT_EQ(rig.inspect(Ethernet(Ipv4Packet(6, 81))).queue, 3);
    EXPECT_EQ(rig.inspect(Ethernet(Ipv4Packet(6, 80, 16, 1, 3), true)).queue, 3) << "behind a tag too";
    EXPECT_EQ(rig.inspect(Ethernet(Ipv4Packet(17, 80))).queue, 6);
    EXPECT_EQ(rig.inspect(Ethernet(Ipv4Packet(17, 81))).queue, -1);
    EXPECT_EQ(rig.inspect(Ethernet(Ipv4Packet(132, 80))).queue, -1);
    rig.wr(0xE600, 0); // filter 0 no longer live
    EXPECT_EQ(rig.inspect(Ethernet(Ipv4Packet(6, 80))).queue, 3);

    TunnelRig first("t101");
    program(first, 0, 0, 7, 0xF, 0, 0, 0, 5);
    EXPECT_EQ(first.inspect(Ethernet(Ipv4Packet(6, 80))).queue, -1) << "the t101 has no five-tuple filters";
}

// The Streamsort hash the model looks entries up by: a fixed point of the hash (flow dword 1, nothing
// else) and the key bits' roles (a signature key of 0 leaves the bucket alone in bits 14:0).
TEST(XgbeStreamsortSteer, HashOfKnownInputs) {
    EXPECT_EQ(hwasim::xgbe::StreamsortHash(1, 0, 0x3DAD14E2u, 0x174D3614u), 0x0965296Bu);
    EXPECT_EQ(hwasim::xgbe::StreamsortHash(1, 0, 0x3DAD14E2u, 0) & 0xFFFF8000u, 0u);
    EXPECT_EQ(hwasim::xgbe::StreamsortHash(0, 0, 0x3DAD14E2u, 0x174D3614u), 0u);
}

// A plain frame's flow as the tables see it: 10.0.0.s -> 10.0.0.d, source port 0x1234, destination port
// `port`, the EtherType as the flexible bytes.
struct StsrPlainFlow {
    std::uint32_t kind, addrA, addrB, ports, flex;
    StsrPlainFlow(std::uint32_t k, std::uint8_t s, std::uint8_t d, unsigned port)
        : kind(k), addrA(10u | std::uint32_t(s) << 24), addrB(10u | std::uint32_t(d) << 24),
          ports(0x3412u | std::uint32_t((port >> 8) | (port & 0xFF) << 8) << 16), flex(0x0008) {}
    // The XOR of flow dwords 1-13: address A (1), address B (5), the ports as stored (12), the flexible
    // bytes (13).
    std::uint32_t fold() const { return addrA ^ addrB ^ ports ^ flex; }
};
constexpr std::uint32_t kStsrBucketKey = 0x3DAD14E2u;
constexpr std::uint32_t kStsrSignatureKey = 0x174D3614u;

struct StsrRig : TunnelRig {
    explicit StsrRig(const std::string& chip, std::uint32_t control, std::uint32_t inputMask) : TunnelRig(chip) {
        wr(0xEE68, kStsrBucketKey);
        wr(0xEE6C, kStsrSignatureKey);
        wr(0xEE70, inputMask);
        wr(0xEE00, control);
    }
    void add(std::uint32_t hash, unsigned queue, unsigned kind) {
        wr(0xEE28, hash);
        wr(0xEE2C, queue << 16 | kind << 5 | 0x8809u);
    }
    // A perfect entry for `flow` (its hash from the flow unless `hash` is given).
    void addPerfect(const StsrPlainFlow& flow, unsigned softId, unsigned queue, std::int64_t hash = -1) {
        wr(0xEE1C, flow.addrA);
        wr(0xEE18, flow.addrB);
        const std::uint32_t host = ((flow.ports & 0xFF) << 8 | (flow.ports >> 8 & 0xFF)) |
                                   ((flow.ports >> 16 & 0xFF) << 8 | flow.ports >> 24) << 16;
        wr(0xEE20, host);
        wr(0xEE24, flow.flex << 16);
        const std::uint32_t bucket =
            hwasim::xgbe::StreamsortHash(flow.kind << 8, flow.fold(), kStsrBucketKey, 0) & 0x1FFF;
        add(softId << 16 | (hash >= 0 ? std::uint32_t(hash) : bucket), queue, flow.kind);
    }
};

// Perfect tables outside tunnel mode: an entry takes the frame whose addresses, ports, flexible bytes and
// layer-4 kind are its own, found by the flow's bucket hash; the masks leave fields out.
TEST(XgbeStreamsortSteer, PerfectEntriesSteerPlainFrames) {
    constexpr std::uint32_t kPerfect = 0x4A067F33u;
    constexpr std::uint32_t kCompareAll = 0x24u | 0x03u; // pool and VLAN left out
    const Bytes tcp = Ethernet(Ipv4Packet(6, 80, 16, 1, 2));
    const struct {
        const char* name;
        const char* chip;
        std::uint32_t control;
        std::int64_t hash; // -1: the flow's own bucket hash
        Bytes frame;
        int queue;
    } cases[] = {
        {"the entry's flow", "t102", kPerfect, -1, tcp, 7},
        {"the entry's flow on a t105", "t105", kPerfect, -1, tcp, 7},
        {"behind a VLAN tag", "t102", kPerfect, -1, Ethernet(Ipv4Packet(6, 80, 16, 1, 2), true), 7},
        {"another source", "t102", kPerfect, -1, Ethernet(Ipv4Packet(6, 80, 16, 3, 2)), -1},
        {"another destination", "t102", kPerfect, -1, Ethernet(Ipv4Packet(6, 80, 16, 1, 3)), -1},
        {"another destination port", "t102", kPerfect, -1, Ethernet(Ipv4Packet(6, 81, 16, 1, 2)), -1},
        {"UDP, entry TCP", "t102", kPerfect, -1, Ethernet(Ipv4Packet(17, 80, 16, 1, 2)), -1},
        {"entry under another bucket", "t102", kPerfect, 0x1ABC, tcp, -1},
        {"tunnel mode", "t102", kPerfect | 0x400000u, -1, tcp, -1},
        {"a t101 has no Streamsort tables", "t101", kPerfect, -1, tcp, -1},
    };
    for (const auto& c : cases) {
        StsrRig rig(c.chip, c.control, kCompareAll);
        rig.addPerfect(StsrPlainFlow(2, 1, 2, 80), 4, 7, c.hash);
        EXPECT_EQ(rig.inspect(c.frame).queue, c.queue) << c.name;
    }

    // Address A and the source port left out by their masks: any source matches the entry that holds 0
    // there, the destination still decides.
    StsrRig rig("t102", kPerfect, kCompareAll);
    rig.wr(0xEE3C, 0xFFFFFFFFu);
    rig.wr(0xEE44, 0x0000FFFFu);
    StsrPlainFlow anySource(2, 0, 2, 80);
    anySource.addrA = 0;
    anySource.ports &= 0xFFFF0000u;
    rig.addPerfect(anySource, 9, 11);
    EXPECT_EQ(rig.inspect(Ethernet(Ipv4Packet(6, 80, 16, 5, 2))).queue, 11);
    EXPECT_EQ(rig.inspect(Ethernet(Ipv4Packet(6, 80, 16, 5, 4))).queue, -1);
    // The flexible bytes: an entry without them needs input-mask bit 4.
    StsrRig noFlex("t102", kPerfect, kCompareAll);
    StsrPlainFlow withoutFlex(2, 1, 2, 80);
    withoutFlex.flex = 0;
    noFlex.addPerfect(withoutFlex, 1, 3);
    EXPECT_EQ(noFlex.inspect(tcp).queue, -1);
    noFlex.wr(0xEE70, kCompareAll | 0x10u);
    EXPECT_EQ(noFlex.inspect(tcp).queue, 3);
}

// Signature tables: the entry is found by the signature hash of the flow-type byte and the fold of the
// flow, and takes the frame when its kind is the frame's.
TEST(XgbeStreamsortSteer, SignatureEntriesSteerByTheirHash) {
    constexpr std::uint32_t kSignature = 0x4A060003u;
    constexpr std::uint32_t kSignatureMask = 0x07u; // pool and VLAN left out
    const StsrPlainFlow udp(1, 1, 2, 80);
    const std::uint32_t hash = hwasim::xgbe::StreamsortHash(udp.kind << 8, udp.fold(), kStsrBucketKey, kStsrSignatureKey);
    const struct {
        const char* name;
        std::uint32_t control;
        unsigned entryKind;
        Bytes frame;
        int queue;
    } cases[] = {
        {"the entry's flow", kSignature, 1, Ethernet(Ipv4Packet(17, 80, 16, 1, 2)), 12},
        {"behind a VLAN tag", kSignature, 1, Ethernet(Ipv4Packet(17, 80, 16, 1, 2), true), 12},
        {"another source", kSignature, 1, Ethernet(Ipv4Packet(17, 80, 16, 9, 2)), -1},
        {"another port", kSignature, 1, Ethernet(Ipv4Packet(17, 81, 16, 1, 2)), -1},
        {"TCP frame", kSignature, 1, Ethernet(Ipv4Packet(6, 80, 16, 1, 2)), -1},
        {"entry of another kind", kSignature, 2, Ethernet(Ipv4Packet(17, 80, 16, 1, 2)), -1},
        {"perfect tables", kSignature | 0x7F30u, 1, Ethernet(Ipv4Packet(17, 80, 16, 1, 2)), -1},
    };
    for (const auto& c : cases) {
        StsrRig rig("t105", c.control, kSignatureMask);
        rig.add(hash, 12, c.entryKind);
        EXPECT_EQ(rig.inspect(c.frame).queue, c.queue) << c.name;
    }
}

} // namespace
