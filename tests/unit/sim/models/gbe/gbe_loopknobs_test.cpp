// The gigabit models' loopback faults (gbe_loopknobs.h): a MAC that refuses its loopback or cannot leave
// it, frames a loopback loses, and alignment errors with their counter. Frames go through legacy rings in
// machine memory, programmed through the registers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gbe/gbe_loopknobs.h"
#include "gbe/gbe_mac.h"
#include "gbe_fixture.h"

namespace gbe_loop {

using gbetest::GbeMachine;
using gbetest::kBar0;
using gbetest::kBdf;

constexpr std::uint32_t kRctl = 0x0100, kTctl = 0x0400, kCtrl = 0x0000;
// The loopback field is two bits wide, 7:6. MAC loopback is the value 1; writing kRctlLoopField
// asks for 3, another mode.
constexpr std::uint32_t kRctlEnable = 1u << 1, kRctlStoreBad = 1u << 2, kRctlMacLoop = 1u << 6,
                        kRctlLoopField = 3u << 6, kRctlStripCrc = 1u << 26;
constexpr std::uint32_t kCtrlDeviceReset = 1u << 26;
// Command bits in the third dword of a legacy transmit descriptor, above the 16-bit length: last
// buffer of the frame, insert the FCS, write the status back.
constexpr std::uint32_t kTxEop = 1u << 24, kTxFcs = 1u << 25, kTxReport = 1u << 27;
constexpr std::uint32_t kStatAlignment = 0x4004, kStatCrc = 0x4000, kStatGoodRx = 0x4074, kStatTotalTx = 0x40D4;
constexpr std::uint32_t kRxQueues = 8;

// The default image's station address of the gbe-eeprom model.
constexpr std::array<std::uint8_t, 6> kStation = {0x00, 0xAA, 0x00, 0xF0, 0xE0, 0x01};

// Queue 0's legacy rings at `mem`: 16 transmit descriptors, kRxQueues receive descriptors with 2 KB buffers.
struct LoopRings {
    GbeMachine& g;
    // The two rings take 0x1000 bytes each from here. Transmit buffers start at +0x10000 and need
    // 16 * 0x800 = 0x8000 bytes, so they end before the receive buffers at +0x20000.
    std::uint64_t mem = 0x40000000;
    // Mirrors the transmit tail, so it has to be 0 when setUp zeroes the head and tail registers.
    std::uint32_t txNext = 0;

    std::uint64_t txRing() const { return mem; }
    std::uint64_t rxRing() const { return mem + 0x1000; }
    std::uint64_t txBuffer(std::uint32_t i) const { return mem + 0x10000 + 0x800 * std::uint64_t(i); }
    std::uint64_t rxBuffer(std::uint32_t i) const { return mem + 0x20000 + 0x800 * std::uint64_t(i); }

    // Clears both rings and programs base, length, head and tail before it turns on the receiver
    // and then the transmitter, so neither works on a half-described ring.
    void setUp(std::uint32_t rctl) {
        g.m->physFill(mem, 0, 0x2000);
        g.wr(0x3800, std::uint32_t(txRing()));
        g.wr(0x3804, 0);
        g.wr(0x3808, 16 * 16);
        g.wr(0x3810, 0);
        g.wr(0x3818, 0);
        for (std::uint32_t i = 0; i < kRxQueues; ++i) {
            g.m->physWrite(rxRing() + 16 * i, 8, rxBuffer(i));
            g.m->physWrite(rxRing() + 16 * i + 8, 8, 0);
        }
        g.wr(0x2800, std::uint32_t(rxRing()));
        g.wr(0x2804, 0);
        g.wr(0x2808, kRxQueues * 16);
        g.wr(0x2810, 0);
        // Head equal to tail means an empty ring, so 7 of the 8 descriptors are usable. Nothing
        // here moves this tail again, which limits a test to 7 stored frames after one setUp.
        g.wr(0x2818, kRxQueues - 1);
        g.wr(kRctl, rctl);
        g.wr(kTctl, 1u << 1);
    }
    // Sends one 100-byte frame to the station address. Bytes from 14 on are seed + i, so byte 14
    // of a received buffer, seed + 14, tells which frame it was.
    void send(std::uint8_t seed) {
        std::vector<std::uint8_t> f(100);
        for (std::size_t i = 0; i < f.size(); ++i)
            f[i] = std::uint8_t(seed + i);
        std::copy(kStation.begin(), kStation.end(), f.begin());
        f[12] = 0x88;
        f[13] = 0x87;
        g.m->physWriteBlock(txBuffer(txNext), f.data(), f.size());
        const std::uint64_t at = txRing() + 16 * std::uint64_t(txNext);
        g.m->physWrite(at, 8, txBuffer(txNext));
        g.m->physWrite(at + 8, 4, std::uint32_t(f.size()) | kTxEop | kTxFcs | kTxReport);
        g.m->physWrite(at + 12, 4, 0);
        txNext = (txNext + 1) % 16;
        // The tail write hands the descriptor over, so buffer and descriptor must already be in
        // memory.
        g.wr(0x3818, txNext);
    }
    // Frames received so far (the receive head).
    std::uint32_t received() { return g.rd(0x2810); }
    // The last dword of the receive descriptor: status in byte 0, errors in byte 1, where bit 0 is
    // the CRC error.
    std::uint32_t rxStatusWord(std::uint32_t i) { return std::uint32_t(g.m->physRead(rxRing() + 16 * i + 12, 4)); }
};

hwasim::gbe::GbeMacModel& LoopMac(GbeMachine& g) {
    return dynamic_cast<hwasim::gbe::GbeMacModel&>(*g.m->model(kBdf));
}

TEST(GbeLoopKnobs, MacLoopbackFaultHoldsTheLoopbackFieldWhateverIsWritten) {
    // written goes into the loopback field, reads is what the field then shows, and looped counts
    // the frames that come back.
    struct Case {
        const char* fault;
        std::uint32_t written;
        std::uint32_t reads; // RCTL bits 7:6
        std::uint32_t looped; // of two frames sent
    };
    const Case cases[] = {
        {"none", kRctlMacLoop, kRctlMacLoop, 2},
        {"none", 0, 0, 0},
        {"refused", kRctlMacLoop, 0, 0},
        {"refused", kRctlLoopField, 0, 0}, // transceiver loopback refused too
        {"stuck", 0, kRctlMacLoop, 2},
        {"stuck", kRctlLoopField, kRctlMacLoop, 2},
    };
    for (const Case& c : cases) {
        // Without a link partner the loopback is the only way for a frame to reach the receive
        // ring, so the head counts looped frames alone.
        GbeMachine g("gbe-eeprom", std::string("link_partner = 0\nmac_loopback_fault = \"") + c.fault + "\"");
        LoopRings r{g};
        r.setUp(kRctlEnable | kRctlStripCrc | c.written);
        EXPECT_EQ(g.rd(kRctl) & kRctlLoopField, c.reads) << c.fault << " written " << c.written;
        EXPECT_EQ(g.rd(kRctl) & kRctlEnable, kRctlEnable) << "the other bits read as written";
        r.send(1);
        r.send(2);
        EXPECT_EQ(r.received(), c.looped) << c.fault << " written " << c.written;
        EXPECT_EQ(g.rd(kStatTotalTx), 2u) << "both frames went out";
    }
}

TEST(GbeLoopKnobs, StuckMacLoopbackOutlastsADeviceReset) {
    GbeMachine g("gbe-eeprom", "link_partner = 0\nmac_loopback_fault = \"stuck\"");
    // The reset clears RCTL's storage, so the loopback field seen afterwards comes from the fault
    // and not from an earlier write.
    g.wr(kCtrl, g.rd(kCtrl) | kCtrlDeviceReset);
    g.advanceUs(1000);
    EXPECT_EQ(g.rd(kRctl) & kRctlLoopField, kRctlMacLoop);
    // A test may take the fault away again: the field then reads what is stored.
    LoopMac(g).dma().loop().knobs().macFault = hwasim::gbe::MacLoopbackFault::None;
    EXPECT_EQ(g.rd(kRctl) & kRctlLoopField, 0u);
}

TEST(GbeLoopKnobs, LoopbackLosesTheNextFramesItTurnsBack) {
    // drop_after lets one frame through and drop_next loses the two behind it: of seeds 0, 1, 2
    // and 3, frames 0 and 3 arrive, with 14 and 17 in byte 14.
    GbeMachine g("gbe-eeprom", "link_partner = 0\nloopback_drop_next = 2\nloopback_drop_after = 1");
    LoopRings r{g};
    r.setUp(kRctlEnable | kRctlStripCrc | kRctlMacLoop);
    for (std::uint8_t i = 0; i < 4; ++i)
        r.send(i);
    ASSERT_EQ(r.received(), 2u) << "the second and third were lost";
    EXPECT_EQ(g.m->physRead(r.rxBuffer(0) + 14, 1), 14u) << "the first frame came back";
    EXPECT_EQ(g.m->physRead(r.rxBuffer(1) + 14, 1), 3u + 14u) << "then the fourth";
    EXPECT_EQ(LoopMac(g).dma().loop().framesDropped(), 2u);
    EXPECT_EQ(LoopMac(g).dma().loop().knobs().dropNext, 0u);
    EXPECT_EQ(g.rd(kStatTotalTx), 4u) << "lost frames count as sent";
    EXPECT_EQ(g.rd(kStatGoodRx), 2u);
    // Out of loopback the knob has nothing to lose.
    LoopMac(g).dma().loop().knobs().dropNext = 5;
    g.wr(kRctl, kRctlEnable | kRctlStripCrc);
    r.send(9);
    EXPECT_EQ(LoopMac(g).dma().loop().knobs().dropNext, 5u);
}

TEST(GbeLoopKnobs, AlignmentErrorsAreCountedAndKeptOnlyWithStoreBadPackets) {
    for (const bool storeBad : {false, true}) {
        // One injected error hits the first frame sent; the second goes through unharmed and
        // serves as the control.
        GbeMachine g("gbe-eeprom", "link_partner = 0\ninject_alignment_errors = 1");
        LoopRings r{g};
        r.setUp(kRctlEnable | kRctlMacLoop | (storeBad ? kRctlStoreBad : 0));
        r.send(1);
        r.send(2);
        // The first read has to carry the check for 1, because it also clears the counter.
        EXPECT_EQ(g.rd(kStatAlignment), 1u) << storeBad;
        EXPECT_EQ(g.rd(kStatAlignment), 0u) << "clear on read";
        EXPECT_EQ(g.rd(kStatCrc), 0u) << "not a CRC error";
        EXPECT_EQ(g.rd(kStatGoodRx), 1u) << "only the second frame is good";
        if (storeBad) {
            // A kept bad frame takes a descriptor like a good one, so it sits in slot 0 and the
            // good frame in slot 1.
            ASSERT_EQ(r.received(), 2u);
            EXPECT_EQ((r.rxStatusWord(0) >> 8) & 1, 1u) << "reported with the CRC error bit";
            EXPECT_EQ((r.rxStatusWord(1) >> 8) & 1, 0u);
        } else {
            EXPECT_EQ(r.received(), 1u) << "the bad frame is not kept";
        }
    }
}

TEST(GbeLoopKnobs, DeadTransmitCountersStayZeroWhileFramesGoOut) {
    GbeMachine g("gbe-eeprom", "link_partner = 0\ntx_counters_dead = true");
    LoopRings r{g};
    r.setUp(kRctlEnable | kRctlStripCrc | kRctlMacLoop);
    r.send(1);
    r.send(2);
    // The frames came back, so they did leave the transmitter, and the zeros below are the
    // counters' fault.
    EXPECT_EQ(r.received(), 2u);
    EXPECT_EQ(g.rd(kStatGoodRx), 2u) << "the receive side counts";
    for (const std::uint32_t counter : {0x4080u, 0x4090u, 0x40C8u, kStatTotalTx, 0x40DCu}) {
        EXPECT_EQ(g.rd(counter), 0u) << std::hex << counter;
    }
}

} // namespace gbe_loop
