// Receive steering of the gigabit adapter. On a g126 port ("gbe-g124", chip g126) opened as the tools
// open it: RSS switched on steers the published verification flows to the queues the redirection table
// gives their published hashes, and reports hash and type; RSS is refused while the Vqpool configuration
// is enabled; five-tuple filters programmed from the adapter's table steer frames, a filter programmed
// again takes only its new selectors, the default configuration clears them. On the target board with
// the library MAC type switched: the EtherType and BCN filters of the g125, the BCN switch, filter counts,
// the offload context store and the receive-address operations.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "gbe/gbe_mac.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "hwasim/wire.h"
#include "module0/kelto_i.h"
#include "module0/shared/vesk_regs.h"
#include "txrx_fixture.h"

namespace {

using txrxtest::Tap;
using Bytes = std::vector<u8>;

// ---- frames of the published RSS verification flows ---------------------------------------------------

struct Flow {
    std::array<u8, 4> src, dst;
    u16 sport, dport;
};
constexpr Flow kFlowA{{66, 9, 149, 187}, {161, 142, 100, 80}, 2794, 1766};
constexpr u32 kFlowAIp = 0x323E8FC2, kFlowATcp = 0x51CCC178;
constexpr Flow kFlowB{{199, 92, 111, 2}, {65, 69, 140, 83}, 14230, 4739};
constexpr u32 kFlowBTcp = 0xC626B0EA;

Bytes Ipv4(const Flow& f, u8 protocol) {
    Bytes b = {0x00, 0xAA, 0x00, 0x12, 0x34, 0x56, 0x00, 0xAA, 0x00, 0x00, 0x00,     0x02, 0x08,
               0x00, 0x45, 0,    0,    40,   0,    1,    0x40, 0,    64,   protocol, 0,    0};
    b.insert(b.end(), f.src.begin(), f.src.end());
    b.insert(b.end(), f.dst.begin(), f.dst.end());
    b.insert(b.end(), {static_cast<u8>(f.sport >> 8), static_cast<u8>(f.sport), static_cast<u8>(f.dport >> 8),
                       static_cast<u8>(f.dport)});
    b.resize(14 + 40, 0);
    b[14 + 20 + 12] = 0x50;
    b[14 + 20 + 13] = 0x10;
    b.resize(60, 0);
    return b;
}

// ---- a g126 port --------------------------------------------------------------------------------------

constexpr unsigned kQueues = 8;
constexpr u64 kRingMemory = 0x40000000;

class KeltoSteerG126Test : public keltotest::KeltoTest {
  protected:
    void SetUp() override {
        kestrup_test::BoardFunction port = TargetPort("gbe-g124", "chip = \"g126\"");
        port.nvmFile = "port.nvm";
        Connect("g126", port);
        ASSERT_EQ(Open(), 0u);
        ASSERT_EQ(_HwaKeltoGetLibraryMacType(Adapter()), static_cast<u32>(HWA_KELTO_MAC_G126));
        ArmQueues();
    }

    static hwasim::gbe::GbeMacModel& Mac() {
        return dynamic_cast<hwasim::gbe::GbeMacModel&>(*Machine().model(keltotest::kBdf));
    }
    static u32 Peek(u32 offset) { return Mac().peek(offset); }
    static void Poke(u32 offset, u32 value) { Machine().physWrite(keltotest::kBar0 + offset, 4, value); }

    // A ring of four advanced descriptors on each receive queue, as the queue set-up would leave them
    // (written straight to the port: the steering, not the rings, is under test).
    void ArmQueues() {
        for (unsigned n = 0; n < kQueues; n++) {
            const u32 block = hwasim::gbe::reg::RxQueueBlock(n);
            for (u32 i = 0; i < 4; i++) {
                Machine().physWrite(Ring(n) + 16 * i, 8, Buffer(n, i));
                Machine().physWrite(Ring(n) + 16 * i + 8, 8, Buffer(n, i));
            }
            Poke(block + 0x00, static_cast<u32>(Ring(n)));
            Poke(block + 0x04, 0);
            Poke(block + 0x08, 4 * 16);
            Poke(block + 0x10, 0);
            Poke(block + 0x18, 3);
            Poke(block + 0x0C, 2u | 1u << 25);
            Poke(block + 0x28, 1u << 25);
            heads_[n] = 0;
        }
        Poke(VESK_RCTL, 0x2u | VESK_RCTL_UPE | VESK_RCTL_BIT26);
    }
    static u64 Ring(unsigned n) { return kRingMemory + 0x1000ull * n; }
    static u64 Buffer(unsigned n, u32 i) {
        return kRingMemory + 0x100000ull + 0x10000ull * n + 0x1000ull * i;
    }

    struct Landing {
        int queue = -1;
        u32 word0 = 0;
        u32 word1 = 0;
    };
    // A frame from the wire; which queue took it and what its write-back says.
    Landing Receive(const Bytes& frame) {
        Mac().dma().frameArrived(hwasim::WithFcs(frame));
        Landing l;
        for (unsigned n = 0; n < kQueues; n++) {
            const u32 head = Peek(hwasim::gbe::reg::RxQueueBlock(n) + 0x10);
            if (head != heads_[n]) {
                const u64 at = Ring(n) + 16ull * heads_[n];
                l = {static_cast<int>(n), static_cast<u32>(Machine().physRead(at, 4)),
                     static_cast<u32>(Machine().physRead(at + 4, 4))};
                heads_[n] = head;
            }
        }
        return l;
    }

    // The adapter's five-tuple table: `filters` from entry 0, the rest zero.
    void StoreTupleTable(const std::vector<HWA_TUPLE_FILTER>& filters, u8 clearAll) {
        std::vector<HWA_TUPLE_FILTER> table(8);
        std::memset(table.data(), 0, table.size() * sizeof(HWA_TUPLE_FILTER));
        for (std::size_t i = 0; i < filters.size(); i++) {
            table[i] = filters[i];
        }
        HWA_FIVE_TUPLE_FILTER_CONFIG config;
        std::memset(&config, 0, sizeof(config));
        config.Table = table.data();
        config.ClearAllFilters = clearAll;
        ASSERT_EQ(HwaSetFiveTupleFilters(handle_, &config, TRUE), 0u);
    }
    static HWA_TUPLE_FILTER Tuple(u8 protocol, u16 port, u8 queue, u8 priority, u8 mask = 0,
                                  u8 disabled = 0) {
        HWA_TUPLE_FILTER f;
        std::memset(&f, 0, sizeof(f));
        f.DestinationPort = port; // the port number; the filter register takes it as the frame's bytes
        f.Protocol = protocol;
        f.Queue = queue;
        f.Priority = priority;
        f.MaskFlags = mask;
        f.Disabled = disabled;
        return f;
    }

    u32 heads_[kQueues] = {};
};

TEST_F(KeltoSteerG126Test, RssSteersThePublishedFlowsByTheirHashes) {
    const u64 before = NowUs();
    ASSERT_EQ(_HwaKeltoSetupRss(handle_, 1), 0u);
    EXPECT_GE(NowUs() - before, 100000u) << "the 100 ms after the table fill";
    for (u32 i = 0; i < 128; i++) {
        ASSERT_EQ(HwaGetRssRedirectionTableEntry(handle_, i), i % 8) << i;
    }
    EXPECT_EQ(HwaGetRssRedirectionTableEntry(handle_, 130), 2u) << "index 130 is entry 2";
    EXPECT_EQ(Peek(VESK_RSSRK), 0xDA565A6Du) << "key bytes 0-3, byte 0 lowest";

    struct Case {
        const char* what;
        Bytes frame;
        u32 type;
        u32 hash;
    };
    const Case cases[] = {
        {"TCP/IPv4 A", Ipv4(kFlowA, 6), 1, kFlowATcp},
        {"TCP/IPv4 B", Ipv4(kFlowB, 6), 1, kFlowBTcp},
        {"UDP/IPv4 A: UDP is not hashed with its ports", Ipv4(kFlowA, 17), 2, kFlowAIp},
    };
    for (const Case& c : cases) {
        const Landing l = Receive(c.frame);
        EXPECT_EQ(l.queue, static_cast<int>((c.hash & 0x7F) % 8)) << c.what;
        EXPECT_EQ(l.word0 & 0xF, c.type) << c.what;
        EXPECT_EQ(l.word1, c.hash) << c.what;
    }

    // Off: the hash fields stay as they were, the mode bit and the write-back's hash go.
    ASSERT_EQ(_HwaKeltoSetupRss(handle_, 0), 0u);
    EXPECT_EQ(Peek(VESK_POOL_CTRL), 0x00330000u);
    EXPECT_EQ(Peek(VESK_RXCSUM) & VESK_RXCSUM_RSS_HASH, 0u);
    const Landing l = Receive(Ipv4(kFlowB, 6));
    EXPECT_EQ(l.queue, 0);
    EXPECT_EQ(l.word1, 0u);
}

TEST_F(KeltoSteerG126Test, RssIsRefusedWhileTheVqpoolConfigurationIsEnabled) {
    HWA_VQPOOL_CONFIG vqpool{};
    vqpool.Enable = 1;
    ASSERT_EQ(HwaSetVqpoolConfiguration(handle_, &vqpool), 0u);
    u32 queues = 77;
    u32 tableSize = 0xDEAD;
    ASSERT_EQ(HwaGetRssHwSpecs(handle_, &queues, &tableSize), 0u);
    EXPECT_EQ(queues, 0u);
    EXPECT_EQ(tableSize, 0xDEADu) << "left as it was";

    const u64 before = NowUs();
    EXPECT_EQ(_HwaKeltoSetupRss(handle_, 1), HWA_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(_HwaKeltoFillRssRedirectionTable(handle_), HWA_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_LT(NowUs() - before, 100000u) << "no wait";
    EXPECT_EQ(Peek(VESK_POOL_CTRL), 0u);
    EXPECT_EQ(Peek(VESK_RXCSUM), VESK_RXCSUM_IP | VESK_RXCSUM_TCP_UDP) << "as the reset left it";
    EXPECT_EQ(Peek(VESK_RSSRK), 0u);
    for (u32 i = 0; i < 32; i++) {
        EXPECT_EQ(Peek(VESK_RETA + 4 * i), 0u);
    }

    vqpool.Enable = 0;
    ASSERT_EQ(HwaSetVqpoolConfiguration(handle_, &vqpool), 0u);
    ASSERT_EQ(HwaGetRssHwSpecs(handle_, &queues, &tableSize), 0u);
    EXPECT_EQ(queues, 8u);
    EXPECT_EQ(tableSize, 128u);
    EXPECT_EQ(_HwaKeltoSetupRss(handle_, 1), 0u);
}

TEST_F(KeltoSteerG126Test, FiveTupleFiltersFromTheAdaptersTable) {
    EXPECT_EQ(_HwaKeltoSetupTupleFilters(handle_, 1), HWA_INITIALIZATION_FAILED) << "no table yet";
    EXPECT_EQ(Peek(VESK_TUPLE_EXT), 0u) << "nothing written";

    // Filter 1 holds an old filter that the table clears; filter 2's entry has no port and is left alone.
    Poke(VESK_TUPLE_CTRL + 4, 0x00030011u);
    Poke(VESK_TUPLE_PORT + 4, 0x2FFE1234u);
    Poke(VESK_TUPLE_EXT + 4, 0x12381FFFu);
    Poke(VESK_TUPLE_CTRL + 8, 0x00040006u);
    StoreTupleTable({Tuple(0, 1766, 3, 1), Tuple(1, 4739, 4, 2, 0, 1), Tuple(0, 0, 5, 0)}, 0);
    EXPECT_EQ(_HwaKeltoSetupTupleFilters(handle_, 2), HWA_INITIALIZATION_FAILED);
    ASSERT_EQ(_HwaKeltoSetupTupleFilters(handle_, 1), 0u);
    EXPECT_EQ(Peek(VESK_TUPLE_CTRL), 0x00030006u) << "TCP, queue 3";
    EXPECT_EQ(Peek(VESK_TUPLE_PORT), 0x2000E606u) << "port 1766 (the frame's bytes 06 E6), priority 1";
    EXPECT_EQ(Peek(VESK_TUPLE_EXT), 0x00081FFFu);
    EXPECT_EQ(Peek(VESK_TUPLE_CTRL + 4), 0u) << "disabled entry: cleared";
    EXPECT_EQ(Peek(VESK_TUPLE_PORT + 4), 0x0FFE0000u & 0x2FFE1234u);
    EXPECT_EQ(Peek(VESK_TUPLE_EXT + 4), 0x12381FFFu & 0xFFF80000u);
    EXPECT_EQ(Peek(VESK_TUPLE_CTRL + 8), 0x00040006u) << "no port: left alone";
    EXPECT_EQ(Receive(Ipv4(kFlowA, 6)).queue, 3) << "TCP to port 1766";
    EXPECT_EQ(Receive(Ipv4(kFlowA, 17)).queue, 0) << "UDP to port 1766";

    // Programmed again as UDP to queue 5: the old protocol and queue do not linger.
    StoreTupleTable({Tuple(1, 1766, 5, 1)}, 0);
    ASSERT_EQ(_HwaKeltoSetupTupleFilters(handle_, 1), 0u);
    EXPECT_EQ(Peek(VESK_TUPLE_CTRL), 0x00050011u);
    EXPECT_EQ(Receive(Ipv4(kFlowA, 17)).queue, 5);
    EXPECT_EQ(Receive(Ipv4(kFlowA, 6)).queue, 0);

    // Compare flags: protocol (0x10) and port (0x08) not compared.
    StoreTupleTable({Tuple(1, 9, 6, 1, 0x18)}, 1);
    ASSERT_EQ(_HwaKeltoSetupTupleFilters(handle_, 1), 0u);
    EXPECT_EQ(Peek(VESK_TUPLE_CTRL), 0x10060011u);
    EXPECT_EQ(Peek(VESK_TUPLE_PORT), 0x20020900u);
    EXPECT_EQ(Receive(Ipv4(kFlowB, 6)).queue, 6);

    // A queue past the three-bit field is refused before any filter changes; a filter number past the
    // eight is not cleared (the register after the last filter is another one).
    StoreTupleTable({Tuple(1, 9, 9, 1)}, 1);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(_HwaKeltoSetupTupleFilters(handle_, 1), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(RegisterWritesTo(VESK_TUPLE_CTRL).empty());
    EXPECT_EQ(Receive(Ipv4(kFlowB, 6)).queue, 6);
    _HwaKeltoClearTupleFilter(handle_, 8);
    EXPECT_TRUE(RegisterWritesTo(VESK_TUPLE_CTRL + 4 * 8).empty());

    // Off clears every filter.
    ASSERT_EQ(_HwaKeltoSetupTupleFilters(handle_, 0), 0u);
    EXPECT_EQ(Receive(Ipv4(kFlowB, 6)).queue, 0);
    for (u32 n = 0; n < 8; n++) {
        EXPECT_EQ(Peek(VESK_TUPLE_CTRL + 4 * n), 0u) << n;
        EXPECT_EQ(Peek(VESK_TUPLE_EXT + 4 * n) & 0x7FFFFu, 0u) << n;
    }
}

TEST_F(KeltoSteerG126Test, TheDefaultTupleConfigurationClearsEveryFilter) {
    StoreTupleTable({Tuple(0, 1766, 3, 1), Tuple(0, 4739, 2, 1)}, 0);
    ASSERT_EQ(_HwaKeltoSetupTupleFilters(handle_, 1), 0u);
    ASSERT_EQ(Receive(Ipv4(kFlowA, 6)).queue, 3);

    ASSERT_EQ(_HwaKeltoSetDefaultTupleFilters(handle_), 0u);
    std::vector<HWA_TUPLE_FILTER> table(8);
    HWA_FIVE_TUPLE_FILTER_CONFIG config;
    std::memset(&config, 0, sizeof(config));
    config.Table = table.data();
    ASSERT_EQ(HwaGetFiveTupleFilters(handle_, &config), 0u);
    EXPECT_EQ(config.ClearAllFilters, 1u);
    const HWA_TUPLE_FILTER& f = table[0];
    EXPECT_EQ(f.SourceAddress, 20u);
    EXPECT_EQ(f.DestinationAddress, 21u);
    EXPECT_EQ(f.SourcePort, 20u);
    EXPECT_EQ(f.DestinationPort, 21u);
    EXPECT_EQ(f.Queue, 1u);
    EXPECT_EQ(f.Priority, 1u);
    EXPECT_EQ(f.ControlFlag, 1u);
    EXPECT_EQ(f.Disabled, 1u);
    EXPECT_EQ(table[1].DestinationPort, 0u);

    ASSERT_EQ(_HwaKeltoSetupTupleFilters(handle_, 1), 0u);
    EXPECT_EQ(Receive(Ipv4(kFlowA, 6)).queue, 0);
    EXPECT_EQ(Receive(Ipv4(kFlowB, 6)).queue, 0);
    EXPECT_EQ(Peek(VESK_TUPLE_CTRL), 0u);
    EXPECT_EQ(Peek(VESK_TUPLE_CTRL + 4), 0u);
}

// ---- the target board with another library MAC type ------------------------------------------------------

class KeltoSteerTest : public txrxtest::TxRxTest {
  protected:
    void SetUp() override {
        OpenTxRx();
        InstallTap();
    }
    // The operations a MAC type gets, with the tap kept in front of the registers.
    void Become(u32 mac) {
        SetLibraryMac(mac);
        _HwaKeltoInstallTxRxOperations(&Adapter()->Functions, mac);
        _HwaKeltoInstallSteeringOperations(&Adapter()->Functions, mac);
    }
    static u32 Peek(u32 offset) { return Mac().peek(offset); }
};

TEST_F(KeltoSteerTest, EtherTypeQueueFiltersAndBcnOnTheG125) {
    Become(HWA_KELTO_MAC_G125);
    SetQueueCounts(4, 4);
    ASSERT_EQ(HwaSetEtherTypeQueueFilter(handle_, 9, 10, 0x0800, TRUE), 0u);
    EXPECT_EQ(Peek(VESK_ETQF + 8), 0xA4010800u) << "filter 10 mod 8, queue 9 mod 4, bits 31, 29, 26";

    SetQueueCounts(8, 8);
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS);
    (void)Messages();
    ASSERT_EQ(HwaSetEtherTypeQueueFilter(handle_, 2, 3, VESK_BCN_ETHERTYPE, TRUE), 0u);
    EXPECT_EQ(Peek(VESK_BCN_ETYPE), 0x88860001u);
    EXPECT_EQ(Peek(VESK_BCN_TX_CTRL), 3u);
    EXPECT_EQ(Peek(VESK_ETQF + 12), 0xB4028886u) << "with bit 28, a BCN filter";
    EXPECT_TRUE(Contains(Messages(), "Queue 2 and filter 3 for BCN"));

    ASSERT_EQ(HwaSetEtherTypeQueueFilter(handle_, 2, 3, VESK_BCN_ETHERTYPE, FALSE), 0u);
    EXPECT_EQ(Peek(VESK_BCN_ETYPE), 0u);
    EXPECT_EQ(Peek(VESK_BCN_TX_CTRL), 0u);
    EXPECT_EQ(Peek(VESK_ETQF + 12), 0u);
    EXPECT_EQ(Peek(VESK_ETQF + 8), 0xA4010800u) << "other filters stay";

    // Other MAC types, and no receive queue: nothing written.
    SetQueueCounts(8, 0);
    Tap().log.clear();
    EXPECT_EQ(HwaSetEtherTypeQueueFilter(handle_, 1, 1, 0x0800, TRUE), HWA_NOT_IMPLEMENTED);
    Become(HWA_KELTO_MAC_G126);
    EXPECT_EQ(HwaSetEtherTypeQueueFilter(handle_, 1, 1, 0x0800, TRUE), HWA_NOT_IMPLEMENTED);
    Become(HWA_KELTO_MAC_G123);
    EXPECT_EQ(HwaSetEtherTypeQueueFilter(handle_, 1, 1, 0x0800, TRUE), HWA_NOT_IMPLEMENTED);
    EXPECT_TRUE(Writes().empty());
}

TEST_F(KeltoSteerTest, BcnSwitch) {
    Become(HWA_KELTO_MAC_G125);
    Tap().overlay[VESK_BCN_TX_CTRL] = 0x80000010u;
    Tap().overlay[VESK_BCN_ETYPE] = 0x5u;
    ASSERT_EQ(_HwaKeltoSetupBcn(handle_, 1), 0u);
    EXPECT_NE(Peek(VESK_CTRL_EXT) & VESK_CTRL_EXT_BCN, 0u);
    EXPECT_EQ(Tap().overlay[VESK_BCN_TX_CTRL], 0x13u) << "bit 31 cleared, bits 1:0 set";
    EXPECT_EQ(Tap().overlay[VESK_BCN_ETYPE], 0x88860005u);
    ASSERT_EQ(_HwaKeltoSetupBcn(handle_, 0), 0u);
    EXPECT_EQ(Peek(VESK_CTRL_EXT) & VESK_CTRL_EXT_BCN, 0u);
    EXPECT_EQ(Tap().overlay[VESK_BCN_TX_CTRL], 0x10u);
    EXPECT_EQ(Tap().overlay[VESK_BCN_ETYPE], 0x88860005u) << "the EtherType stays";

    Become(HWA_KELTO_MAC_G126);
    Tap().log.clear();
    EXPECT_EQ(_HwaKeltoSetupBcn(handle_, 1), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(_HwaKeltoSetupBcn(handle_, 0), 0u);
    EXPECT_TRUE(Writes().empty());
}

TEST_F(KeltoSteerTest, FilterCountsAndTheG125sEmptyFiveTupleTable) {
    struct Case {
        u32 mac;
        u32 etherType, fiveTuple, streamsort;
    };
    for (const Case c : {Case{HWA_KELTO_MAC_G123, 0, 0, 0}, Case{HWA_KELTO_MAC_G125, 8, 0, 0},
                         Case{HWA_KELTO_MAC_G126, 8, 8, 0}, Case{HWA_KELTO_MAC_G131, 8, 8, 0}}) {
        Become(c.mac);
        EXPECT_EQ(HwaGetMaxFilterCount(handle_, 0), c.etherType) << c.mac;
        EXPECT_EQ(HwaGetMaxFilterCount(handle_, 1), c.fiveTuple) << c.mac;
        EXPECT_EQ(HwaGetMaxFilterCount(handle_, 2), c.streamsort) << c.mac;
    }
    // The g125 has no five-tuple filter: the switch programs none, and the default configuration has
    // no filter 0 to describe (nothing is stored, nothing is written past an empty table).
    Become(HWA_KELTO_MAC_G125);
    Tap().log.clear();
    ASSERT_EQ(_HwaKeltoSetDefaultTupleFilters(handle_), 0u);
    EXPECT_EQ(Adapter()->FiveTupleConfig.Table, nullptr);
    EXPECT_EQ(Adapter()->FiveTupleConfig.ClearAllFilters, 0u);
    HWA_TUPLE_FILTER filter{};
    Adapter()->FiveTupleConfig.Table = &filter;
    EXPECT_EQ(_HwaKeltoSetupTupleFilters(handle_, 1), 0u);
    Adapter()->FiveTupleConfig.Table = nullptr;
    EXPECT_TRUE(Writes().empty());
}

TEST_F(KeltoSteerTest, TheOffloadContextStoreTellsAChangedContext) {
    HWA_TRANSMIT_OFFLOAD_CONTEXT base;
    std::memset(&base, 0, sizeof(base));
    base.MacHeaderLength = 14;
    base.IpHeaderLength = 20;
    base.Mss = 1460;
    base.PayloadLength = 1000;
    struct Case {
        const char* what;
        u32 mac;
        void (*change)(HWA_TRANSMIT_OFFLOAD_CONTEXT&);
        u8 changed;
    };
    const Case cases[] = {
        {"nothing", HWA_KELTO_MAC_G126, [](HWA_TRANSMIT_OFFLOAD_CONTEXT&) {}, 0},
        {"header flags only", HWA_KELTO_MAC_G123, [](HWA_TRANSMIT_OFFLOAD_CONTEXT& c) { c.HeaderFlags = 7; },
         0},
        {"payload length, g124 on", HWA_KELTO_MAC_G124,
         [](HWA_TRANSMIT_OFFLOAD_CONTEXT& c) { c.PayloadLength = 64; }, 0},
        {"payload length, before the g124", HWA_KELTO_MAC_G123,
         [](HWA_TRANSMIT_OFFLOAD_CONTEXT& c) { c.PayloadLength = 64; }, 1},
        {"segment size", HWA_KELTO_MAC_G126, [](HWA_TRANSMIT_OFFLOAD_CONTEXT& c) { c.Mss = 536; }, 1},
        {"tunnel length", HWA_KELTO_MAC_G126, [](HWA_TRANSMIT_OFFLOAD_CONTEXT& c) { c.TunnelLength = 8; }, 1},
    };
    for (const Case& c : cases) {
        Become(c.mac);
        ASSERT_EQ(HwaSetTransmitOffloadContext(handle_, &base), 0u);
        HWA_TRANSMIT_OFFLOAD_CONTEXT next = base;
        c.change(next);
        ASSERT_EQ(HwaSetTransmitOffloadContext(handle_, &next), 0u);
        HWA_TRANSMIT_OFFLOAD_CONTEXT stored;
        ASSERT_EQ(HwaGetTransmitOffloadContext(handle_, &stored), 0u);
        EXPECT_EQ(stored.ContextChanged, c.changed) << c.what;
        stored.ContextChanged = next.ContextChanged;
        EXPECT_EQ(std::memcmp(&stored, &next, sizeof(stored)), 0) << c.what << ": the new context is stored";
    }
    // The caller's own flag is kept when nothing else changed.
    HWA_TRANSMIT_OFFLOAD_CONTEXT flagged = base;
    flagged.ContextChanged = 1;
    ASSERT_EQ(HwaSetTransmitOffloadContext(handle_, &flagged), 0u);
    ASSERT_EQ(HwaSetTransmitOffloadContext(handle_, &flagged), 0u);
    HWA_TRANSMIT_OFFLOAD_CONTEXT stored;
    ASSERT_EQ(HwaGetTransmitOffloadContext(handle_, &stored), 0u);
    EXPECT_EQ(stored.ContextChanged, 1u);
}

TEST_F(KeltoSteerTest, ReceiveAddressEntriesAndTheirSearchByPool) {
    u32 (*sixteen)(HWA_ADAPTER_HANDLE) = [](HWA_ADAPTER_HANDLE) -> u32 { return 16; };
    u8 address[6] = {0x00, 0xAA, 0x00, 0x77, 0x66, 0x55};
    Become(HWA_KELTO_MAC_G123);
    Adapter()->Functions.GetReceiveAddressCount = sixteen;
    EXPECT_EQ(HwaSetAdapterMacAddress(handle_, 8, address), HWA_PARAMETER_INVALID)
        << "8 entries below the g125";
    ASSERT_EQ(HwaSetAdapterMacAddress(handle_, 0, address), 0u);
    u8 back[6] = {};
    u8 valid = 0;
    ASSERT_EQ(HwaGetReceiveAddress(handle_, 0, back, nullptr, &valid), 0u);
    EXPECT_EQ(std::memcmp(back, address, 6), 0);
    EXPECT_EQ(valid, 1u);
    EXPECT_TRUE(HwaIsReceiveAddressSet(handle_, address, 0));
    // An entry the shared code refuses (locked by the firmware) is not reported as set.
    const auto program = Hw()->mac.ops.rar_set;
    Hw()->mac.ops.rar_set = [](vesk_hw*, const u8*, u32) -> s32 { return VESK_E_CONFIG; };
    EXPECT_EQ(HwaSetAdapterMacAddress(handle_, 1, address), HWA_HARDWARE_FAILURE);
    Hw()->mac.ops.rar_set = program;

    // The g125: 24 entries, and two queues per pool, so pool 5 also finds an entry of pool 1.
    Become(HWA_KELTO_MAC_G125);
    Adapter()->Functions.GetReceiveAddressCount = sixteen;
    EXPECT_EQ(HwaSetAdapterMacAddress(handle_, 24, address), HWA_PARAMETER_INVALID);
    u8 pooled[6] = {0x00, 0xAA, 0x00, 0x77, 0x66, 0x44};
    Tap().overlay[VESK_RX_ADDR_HIGH0 + 8 * 3] = 0x80000000u | 1u << (18 + 1) | 0x4466u;
    Tap().overlay[VESK_RX_ADDR_LOW0 + 8 * 3] = 0x7700AA00u;
    EXPECT_TRUE(HwaIsReceiveAddressSet(handle_, pooled, 1));
    EXPECT_TRUE(HwaIsReceiveAddressSet(handle_, pooled, 5));
    EXPECT_FALSE(HwaIsReceiveAddressSet(handle_, pooled, 4));
    u8 other[6] = {0x00, 0xAA, 0x00, 0x77, 0x66, 0x43};
    EXPECT_FALSE(HwaIsReceiveAddressSet(handle_, other, 1));
    Tap().overlay[VESK_RX_ADDR_HIGH0 + 8 * 3] &= ~0x80000000u;
    EXPECT_FALSE(HwaIsReceiveAddressSet(handle_, pooled, 1)) << "not valid";
}

TEST_F(KeltoSteerTest, AnAddressEntryTheSharedCodeRefusesIsAFailure) {
    Become(HWA_KELTO_MAC_G125);
    u8 address[6] = {0x00, 0xAA, 0x00, 0x77, 0x66, 0x55};
    // An entry locked by the manageability firmware is refused by the shared code and nothing is written.
    Hw()->mac.ops.rar_set = [](vesk_hw*, const u8*, u32) -> s32 { return VESK_E_CONFIG; };
    EXPECT_EQ(HwaSetAdapterMacAddress(handle_, 1, address), HWA_HARDWARE_FAILURE);
    EXPECT_FALSE(HwaIsReceiveAddressSet(handle_, address, 0));
}

} // namespace
