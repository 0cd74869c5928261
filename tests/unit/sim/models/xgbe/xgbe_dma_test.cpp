// The 10-gigabit model's DMA engine driven through BAR 0 with rings in machine RAM: frames sent, looped
// back by each loopback the chips have and written back; the queue whose registers share offsets with the
// first generation's; frames missed without a descriptor; the CM tag BCN transmit inserts; the checksum
// a tunnelled frame gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/tx_offload.h"
#include "xgbe_dma_rig.h"
#include "xgbe_frame_bytes.h"

namespace {

using xgbetest::DmaRig;
using xgbetest::kRam;

TEST(XgbeDma, TheQueueSharingTheFirstGenerationsOffsetsSendsAndLoopsBack) {
    DmaRig rig("t102");
    rig.setUp(72);
    rig.wr(0x4240, 1u << 15); // MAC loopback
    const std::vector<std::uint8_t> frame = DmaRig::Frame(100);
    rig.send(72, frame);
    EXPECT_EQ(rig.model().dma().framesSent(), 1u);
    EXPECT_EQ(rig.m().physRead(rig.txRing() + 12, 4) & 1u, 1u) << "done written back";
    EXPECT_EQ(rig.rd(DmaRig::TxBlock(72) + 0x10), 1u) << "head";
    EXPECT_EQ(rig.m().physRead(kRam + 0x1F00, 4), 1u) << "head written back";
    // Received into queue 0's first buffer with a legacy write-back.
    EXPECT_EQ(rig.m().physRead(rig.rxRing() + 8, 4), 100u);
    EXPECT_EQ(rig.m().physRead(rig.rxRing() + 12, 4), 0x3u) << "done, end of packet";
    std::vector<std::uint8_t> got(100);
    rig.m().physReadBlock(rig.rxBuffer(0), got.data(), got.size());
    EXPECT_EQ(got, frame);
    EXPECT_EQ(rig.rd(0x1010), 1u);
    EXPECT_EQ(rig.rd(0x40D4), 1u) << "frames sent";
    EXPECT_EQ(rig.rd(0x40D0), 1u) << "frames received";
}

TEST(XgbeDma, WhichLoopbackBringsAFrameBack) {
    struct Case {
        const char* chip;
        std::uint32_t hlreg0, macc;
        bool pcsLoop, transceiver;
        bool back;
    };
    for (const Case& c : {Case{"t102", 0x8000, 0, false, false, true},
                          Case{"t104", 0x8000, 0, false, false, false}, // needs MACC too
                          Case{"t104", 0x8000, 1, false, false, true},
                          Case{"t105", 0, 0, true, false, true},
                          Case{"t102", 0, 0, false, true, true},
                          Case{"t106_a", 0, 0, false, false, false}}) {
        SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.hlreg0) + std::to_string(c.macc) +
                     std::to_string(c.pcsLoop) + std::to_string(c.transceiver));
        DmaRig rig(c.chip);
        rig.setUp(0);
        rig.wr(0x4240, c.hlreg0);
        rig.wr(0x4330, c.macc);
        if (c.pcsLoop)
            rig.model().phy().write(3, 0, 0x4000);
        if (c.transceiver)
            rig.model().setAnalog(4, 0, 1);
        rig.send(0, DmaRig::Frame(64));
        EXPECT_EQ(rig.model().dma().framesSent(), 1u);
        EXPECT_EQ(rig.model().dma().framesReceived(), c.back ? 1u : 0u);
    }
}

TEST(XgbeDma, NoFreeDescriptorOrQueueMeansAMissedFrame) {
    DmaRig rig("t102");
    rig.setUp(0, 2); // the hardware owns one descriptor
    rig.wr(0x4240, 1u << 15);
    rig.send(0, DmaRig::Frame(64));
    rig.send(0, DmaRig::Frame(64));
    EXPECT_EQ(rig.model().dma().framesReceived(), 1u);
    EXPECT_EQ(rig.model().dma().framesMissed(), 1u);
    EXPECT_EQ(rig.rd(0x3FA0), 1u);
    // A frame larger than a buffer spans descriptors; end of packet only on the last.
    rig.wr(0x1018, 7);
    rig.send(0, DmaRig::Frame(3000));
    EXPECT_EQ(rig.m().physRead(rig.rxRing() + 16 * 1 + 8, 4), 2048u);
    EXPECT_EQ(rig.m().physRead(rig.rxRing() + 16 * 1 + 12, 4), 0x1u);
    EXPECT_EQ(rig.m().physRead(rig.rxRing() + 16 * 2 + 8, 4), 3000u - 2048u);
    EXPECT_EQ(rig.m().physRead(rig.rxRing() + 16 * 2 + 12, 4), 0x3u);
    // With the queue disabled the frame is missed.
    rig.wr(0x1028, 0);
    rig.send(0, DmaRig::Frame(64));
    EXPECT_EQ(rig.model().dma().framesMissed(), 2u);
}

// A pass reads descriptors ahead of their turn; a looped frame that the pass itself writes over
// descriptors not yet taken (transmit or receive) is still what those descriptors hold at their turn.
TEST(XgbeDma, AFrameLoopedOverDescriptorsNotYetTakenIsWhatTheyHold) {
    for (const bool overTransmit : {true, false}) {
        SCOPED_TRACE(overTransmit ? "over transmit descriptor 1" : "over receive descriptor 1");
        DmaRig rig("t102");
        rig.setUp(0);
        rig.wr(0x4240, 1u << 15); // MAC loopback
        const std::uint64_t bufferB = kRam + 0x3000, bufferC = kRam + 0x3800, landing = kRam + 0x4000;
        const std::vector<std::uint8_t> b = DmaRig::Frame(64);
        std::vector<std::uint8_t> c = DmaRig::Frame(64);
        c[20] ^= 0xFF;
        rig.m().physWriteBlock(bufferB, b.data(), b.size());
        rig.m().physWriteBlock(bufferC, c.data(), c.size());
        // Frame A's first 16 bytes are the descriptor it puts in place of descriptor 1: one sending frame
        // C, or one receiving into `landing`.
        std::vector<std::uint8_t> a = DmaRig::Frame(64);
        const auto put = [&a](std::size_t at, std::uint64_t v, unsigned bytes) {
            for (unsigned i = 0; i < bytes; ++i)
                a[at + i] = std::uint8_t(v >> (8 * i));
        };
        put(0, overTransmit ? bufferC : landing, 8);
        put(8, overTransmit ? 0x0B000000u | 64 : 0, 8);
        rig.m().physWriteBlock(rig.txBuffer(), a.data(), a.size());
        rig.m().physWrite(rig.txRing(), 8, rig.txBuffer());
        rig.m().physWrite(rig.txRing() + 8, 8, 0x0B000000u | 64);
        rig.m().physWrite(rig.txRing() + 16, 8, bufferB);
        rig.m().physWrite(rig.txRing() + 24, 8, 0x0B000000u | 64);
        rig.m().physWrite(rig.rxRing(), 8, (overTransmit ? rig.txRing() : rig.rxRing()) + 16);
        rig.wr(DmaRig::TxBlock(0) + 0x18, 2); // both frames in one pass
        EXPECT_EQ(rig.model().dma().framesSent(), 2u);
        ASSERT_EQ(rig.model().dma().framesReceived(), 2u);
        std::vector<std::uint8_t> got(64);
        rig.m().physReadBlock(overTransmit ? rig.rxBuffer(1) : landing, got.data(), got.size());
        EXPECT_EQ(got, overTransmit ? c : b);
    }
}

// The PHY's loops stop while its PMA is in low power (1.0 bit 11), which a PHY XS reset keeps and only
// software clears; every N-th frame with `tx_bad_fcs_every` is dropped as a CRC error even in a loop.
TEST(XgbeDma, LowPowerPmaStopsThePhyLoopAndBadCheckSequencesCountAsCrcErrors) {
    DmaRig rig("t102", "phy_id = 0x00A19410\nphy_pma_low_power = true\ntx_bad_fcs_every = 2\n");
    rig.setUp(0);
    // A clause-45 write through the MDIO master: address cycle, then the data and a write cycle.
    auto mdioWrite = [&](std::uint32_t mmd, std::uint32_t reg, std::uint16_t value) {
        rig.wr(0x425C, 0x40000000u | mmd << 16 | reg);
        rig.wr(0x4260, value);
        rig.wr(0x425C, 0x40000000u | 0x04000000u | mmd << 16);
    };
    hwasim::common::MdioPhy& phy = rig.model().phy();
    ASSERT_EQ(phy.read(1, 0), 0x0800u);
    phy.write(3, 0, 0x4000); // the PCS loop
    rig.send(0, DmaRig::Frame(64));
    EXPECT_EQ(rig.model().dma().framesReceived(), 0u) << "PMA in low power";
    mdioWrite(4, 0, 0x8000); // PHY XS reset
    EXPECT_EQ(phy.resets(), 1u);
    EXPECT_EQ(phy.read(1, 0), 0x0800u) << "the reset keeps the PMA's power state";
    mdioWrite(1, 0, 0x0000);
    mdioWrite(3, 0, 0x4000);
    EXPECT_EQ(phy.read(3, 0), 0x4000u);
    for (int i = 0; i < 3; ++i)
        rig.send(0, DmaRig::Frame(64));
    // Frames 2 and 4 carry a bad check sequence; frame 3 comes back.
    EXPECT_EQ(rig.model().dma().framesSent(), 4u);
    EXPECT_EQ(rig.model().dma().framesReceived(), 1u);
    EXPECT_EQ(rig.rd(0x4000), 2u) << "CRC errors";
}

// BCN transmit: with BCN_CTRL (0x4A90) bits 7:0 all set, a frame whose advanced data descriptor has
// dword 3 bit 7 comes back (MAC loopback) 4 bytes longer, the CM tag after its 802.1Q tag or after the
// addresses: the EtherType of BCN_ETYPE (0x8B00) bits 31:16, 0x00 and the complement of the transmit
// queue. Without any of these, or on the t106_a, the frame comes back as it was sent.
TEST(XgbeDma, BcnTransmitInsertsTheCmTagAsConfigured) {
    constexpr std::uint32_t kAdvancedData = 0x2B300000; // end of packet, report status
    constexpr std::uint32_t kLegacyData = 0x0B000000;
    constexpr std::uint32_t kBcnRequest = 1u << 7;
    struct Case {
        const char* what;
        const char* chip;
        unsigned queue;
        std::uint32_t control;
        std::uint16_t etherType; // BCN_ETYPE bits 31:16
        std::uint32_t command, word3;
        bool vlan;
        int tagAt; // -1: no tag
        std::uint8_t last;
    };
    const Case cases[] = {
        {"802.1Q frame", "t102", 0, 0xFF, 0x8886, kAdvancedData, kBcnRequest, true, 16, 0xFF},
        {"untagged frame, queue 1", "t102", 1, 0xFF, 0x8886, kAdvancedData, kBcnRequest, false, 12, 0xFE},
        {"the configured EtherType", "t106_x", 0, 0xFF, 0x1234, kAdvancedData, kBcnRequest, true, 16, 0xFF},
        {"BCN transmit off", "t102", 0, 0x00, 0x8886, kAdvancedData, kBcnRequest, true, -1, 0},
        {"an enable bit clear", "t104", 0, 0x7F, 0x8886, kAdvancedData, kBcnRequest, true, -1, 0},
        {"not asked for", "t102", 0, 0xFF, 0x8886, kAdvancedData, 0, true, -1, 0},
        {"legacy descriptor", "t102", 0, 0xFF, 0x8886, kLegacyData, kBcnRequest, true, -1, 0},
        {"no BCN on the t106_a", "t106_a", 0, 0xFF, 0x8886, kAdvancedData, kBcnRequest, true, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DmaRig rig(c.chip);
        rig.setUp(c.queue);
        rig.wr(0x4240, 1u << 15); // MAC loopback
        rig.wr(0x4330, 1);
        rig.wr(0x4A90, c.control);
        rig.wr(0x8B00, std::uint32_t(c.etherType) << 16);
        std::vector<std::uint8_t> frame = DmaRig::Frame(80);
        if (c.vlan) {
            frame[12] = 0x81;
            frame[13] = 0x00;
        }
        rig.m().physWriteBlock(rig.txBuffer(), frame.data(), frame.size());
        rig.m().physWrite(rig.txRing(), 8, rig.txBuffer());
        rig.m().physWrite(rig.txRing() + 8, 4, c.command | std::uint32_t(frame.size()));
        rig.m().physWrite(rig.txRing() + 12, 4, c.word3 | std::uint32_t(frame.size()) << 14);
        rig.wr(DmaRig::TxBlock(c.queue) + 0x18, 1);
        ASSERT_EQ(rig.model().dma().framesReceived(), 1u);

        std::vector<std::uint8_t> expected = frame;
        if (c.tagAt >= 0) {
            const std::uint8_t tag[4] = {std::uint8_t(c.etherType >> 8), std::uint8_t(c.etherType), 0x00,
                                         c.last};
            expected.insert(expected.begin() + c.tagAt, std::begin(tag), std::end(tag));
        }
        const std::uint32_t length = std::uint32_t(rig.m().physRead(rig.rxRing() + 8, 4)) & 0xFFFF;
        ASSERT_EQ(length, expected.size());
        std::vector<std::uint8_t> got(length);
        rig.m().physReadBlock(rig.rxBuffer(0), got.data(), got.size());
        EXPECT_EQ(got, expected);
    }
}

// Transmit offloads through a tunnel: from the t105 on the data descriptor's tunnel bit (bit 17 on the
// t105 and the t106_x, bit 26 on the t106_a) puts the headers the context describes behind the outer IP
// header and the tunnel (context dword 1 bits 23:16 and 31:24), so the inner IPv4 header gets its
// checksum; without it, or before the t105, the context's offsets count from the frame's start and the
// outer header gets it.
TEST(XgbeDma, TheTunnelBitPutsTheChecksumIntoTheInnerHeader) {
    constexpr std::uint32_t kAdvancedData = 0x2B300000;                  // end of packet, report status
    constexpr std::uint32_t kContext = 0x20200000 | 1u << 10 | 1u << 11; // IPv4, TCP
    constexpr std::uint32_t kInsertIpChecksum = 1u << 8;
    constexpr std::uint32_t kGen4Tunnel = 1u << 17;
    constexpr std::uint32_t kT106aTunnel = 1u << 26;
    constexpr std::size_t kOuterIp = 14, kInnerIp = 14 + 20 + 8 + 14;
    struct Case {
        const char* chip;
        std::uint32_t tunnelBit;
        bool inner;
    };
    const Case cases[] = {
        {"t105", kGen4Tunnel, true}, {"t106_x", kGen4Tunnel, true}, {"t106_a", kT106aTunnel, true},
        {"t105", 0, false},          {"t104", kGen4Tunnel, false},  {"t106_a", kGen4Tunnel, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " tunnel bit " + std::to_string(c.tunnelBit));
        DmaRig rig(c.chip);
        rig.setUp(0);
        rig.wr(0x4240, 1u << 15); // MAC loopback
        rig.wr(0x4330, 1);
        // Outer Ethernet, IPv4 (GRE), NVGRE, inner Ethernet, IPv4 (TCP), TCP: both IP checksums 0.
        std::vector<std::uint8_t> frame = DmaRig::Frame(kInnerIp + 20 + 20 + 16);
        for (const std::size_t ip : {kOuterIp, kInnerIp}) {
            std::fill(frame.begin() + std::ptrdiff_t(ip), frame.begin() + std::ptrdiff_t(ip) + 20, 0);
            frame[ip] = 0x45;
            Put16(frame, ip + 2, std::uint16_t(frame.size() - ip));
            frame[ip + 8] = 64;
            frame[ip + 9] = ip == kOuterIp ? 47 : 6;
        }
        Put16(frame, 12, 0x0800);
        Put16(frame, kOuterIp + 20, 0x2000);
        Put16(frame, kOuterIp + 22, 0x6558);
        Put16(frame, kInnerIp - 2, 0x0800);
        rig.m().physWriteBlock(rig.txBuffer(), frame.data(), frame.size());
        const std::uint64_t context = rig.txRing(), data = rig.txRing() + 16;
        rig.m().physWrite(context, 4, 20u | 14u << 9);            // IP and MAC header lengths
        rig.m().physWrite(context + 4, 4, 20u << 16 | 22u << 24); // outer IP, tunnel and inner MAC
        rig.m().physWrite(context + 8, 4, kContext);
        rig.m().physWrite(context + 12, 4, 0);
        rig.m().physWrite(data, 8, rig.txBuffer());
        rig.m().physWrite(data + 8, 4, kAdvancedData | c.tunnelBit | std::uint32_t(frame.size()));
        rig.m().physWrite(data + 12, 4, kInsertIpChecksum | std::uint32_t(frame.size()) << 14);
        rig.wr(DmaRig::TxBlock(0) + 0x18, 2);
        ASSERT_EQ(rig.model().dma().framesReceived(), 1u);

        std::vector<std::uint8_t> got(frame.size());
        rig.m().physReadBlock(rig.rxBuffer(0), got.data(), got.size());
        const std::size_t filled = c.inner ? kInnerIp : kOuterIp, left = c.inner ? kOuterIp : kInnerIp;
        EXPECT_EQ(hwasim::common::FoldSum(hwasim::common::InternetSum({got.data() + filled, 20})), 0xFFFF);
        EXPECT_EQ(got[left + 10], 0);
        EXPECT_EQ(got[left + 11], 0);
    }
}

} // namespace
