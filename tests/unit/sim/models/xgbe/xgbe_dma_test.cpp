// The 10-gigabit model's DMA engine driven through BAR 0 with rings in machine RAM: frames sent, looped
// back by each loopback the chips have and written back; the queue whose registers share offsets with the
// first generation's; frames missed without a descriptor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hwasim/machine.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace {

using hwasim::Bdf;
using hwasim::xgbe::XgbeModel;

constexpr std::uint64_t kRam = 0x40000000;
constexpr std::uint32_t kDescriptors = 8;

struct DmaRig {
    explicit DmaRig(const std::string& chip, const std::string& keys = "")
        : board(kestrup_test::Board{
              "xgbe",
              "",
              {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", "chip = \"" + chip + "\"\n" + keys)}}),
          bdf(*Bdf::parse("0000:03:00.0")) {
        board.machine().configWrite(bdf, 0x04, 2, 0x0006); // memory space and bus mastering
    }
    XgbeModel& model() { return dynamic_cast<XgbeModel&>(*board.machine().model(bdf)); }
    hwasim::Machine& m() { return board.machine(); }
    std::uint32_t rd(std::uint32_t offset) { return std::uint32_t(m().physRead(board.barBase(0, 0) + offset, 4)); }
    void wr(std::uint32_t offset, std::uint32_t value) { m().physWrite(board.barBase(0, 0) + offset, 4, value); }

    static std::uint32_t TxBlock(unsigned q) { return 0x6000 + 0x40 * q; }
    std::uint64_t txRing() const { return kRam; }
    std::uint64_t rxRing() const { return kRam + 0x1000; }
    std::uint64_t txBuffer() const { return kRam + 0x2000; }
    std::uint64_t rxBuffer(std::uint32_t i) const { return kRam + 0x10000 + 0x1000 * std::uint64_t(i); }

    // Transmit queue `q` and receive queue 0 with 2 KB buffers, both units on.
    void setUp(unsigned q, std::uint32_t rxDescriptors = kDescriptors) {
        m().physFill(kRam, 0, 0x20000);
        wr(TxBlock(q) + 0x00, std::uint32_t(txRing()));
        wr(TxBlock(q) + 0x04, 0);
        wr(TxBlock(q) + 0x08, kDescriptors * 16);
        wr(TxBlock(q) + 0x38, std::uint32_t(kRam + 0x1F00) | 1); // head write-back
        for (std::uint32_t i = 0; i < kDescriptors; ++i)
            m().physWrite(rxRing() + 16 * i, 8, rxBuffer(i));
        wr(0x1000, std::uint32_t(rxRing()));
        wr(0x1008, kDescriptors * 16);
        wr(0x1018, rxDescriptors - 1);
        wr(0x1028, 1u << 25);
        wr(0x2100, 2);          // 2 KB buffers, legacy write-back
        wr(0x5080, 0x702);      // every destination passes
        wr(0x3000, 1);          // receiver on
        wr(0x4A80, 1);          // transmitter on (t102 on)
        wr(TxBlock(q) + 0x28, 1u << 25);
    }
    // One legacy descriptor with end of packet and report status, then the tail.
    void send(unsigned q, const std::vector<std::uint8_t>& frame) {
        m().physWriteBlock(txBuffer(), frame.data(), frame.size());
        const std::uint32_t slot = rd(TxBlock(q) + 0x18);
        const std::uint64_t at = txRing() + 16 * slot;
        m().physWrite(at, 8, txBuffer());
        m().physWrite(at + 8, 4, 0x0B000000u | std::uint32_t(frame.size()));
        m().physWrite(at + 12, 4, 0);
        wr(TxBlock(q) + 0x18, (slot + 1) % kDescriptors);
    }
    static std::vector<std::uint8_t> Frame(std::size_t n) {
        std::vector<std::uint8_t> f(n);
        for (std::size_t i = 0; i < n; ++i)
            f[i] = std::uint8_t(i * 7 + 1);
        f[0] = 0x02; // unicast
        return f;
    }
    kestrup_test::BoardMachine board;
    Bdf bdf;
};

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

} // namespace
