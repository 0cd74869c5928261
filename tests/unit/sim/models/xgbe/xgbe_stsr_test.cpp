// The 10-gigabit model's queue filters steering frames in its DMA engine: an EtherType filter and the FCoE
// redirection table pick the receive queue of a frame looped back through the MAC; the Streamsort command
// register's table and its stuck knobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hwasim/machine.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace {

using hwasim::Bdf;
using hwasim::xgbe::XgbeModel;

// Host memory for the rings, from this base: receive rings 0x1000 apart from offset 0, the
// transmit ring at 0x80000, the frame to send at 0x90000 and receive buffers from 0x100000. The
// last buffer starts at 0x17F000, inside the 2 MB that `setUp` clears, so no two areas overlap.
constexpr std::uint64_t kSteerRam = 0x40000000;
constexpr std::uint32_t kSteerDescriptors = 16;

struct SteerRig {
    explicit SteerRig(const std::string& chip, const std::string& keys = "")
        : board(kestrup_test::Board{
              "xgbe",
              "",
              {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", "chip = \"" + chip + "\"\n" + keys)}}),
          bdf(*Bdf::parse("0000:03:00.0")) {
        // Sets Memory Space and Bus Master in the PCI command register. The frames travel by DMA,
        // which needs the function to be a bus master.
        board.machine().configWrite(bdf, 0x04, 2, 0x0006);
    }
    XgbeModel& model() { return dynamic_cast<XgbeModel&>(*board.machine().model(bdf)); }
    hwasim::Machine& m() { return board.machine(); }
    std::uint32_t rd(std::uint32_t offset) {
        return std::uint32_t(m().physRead(board.barBase(0, 0) + offset, 4));
    }
    void wr(std::uint32_t offset, std::uint32_t value) {
        m().physWrite(board.barBase(0, 0) + offset, 4, value);
    }

    static std::uint64_t RxRing(unsigned q) { return kSteerRam + 0x1000 * std::uint64_t(q); }
    static std::uint64_t RxBuffer(unsigned q, unsigned i) {
        return kSteerRam + 0x100000 + 0x10000 * q + 0x1000 * i;
    }
    // Receive queues 0-7 with 2 KB buffers, transmit queue 0, MAC loopback.
    void setUp() {
        m().physFill(kSteerRam, 0, 0x200000);
        for (unsigned q = 0; q < 8; q++) {
            // Only the first 8 bytes, the buffer address, are written; the other 8 stay zero from
            // the fill above.
            for (unsigned i = 0; i < kSteerDescriptors; i++)
                m().physWrite(RxRing(q) + 16 * i, 8, RxBuffer(q, i));
            const std::uint32_t block = 0x1000 + 0x40 * q;
            wr(block + 0x00, std::uint32_t(RxRing(q)));
            wr(block + 0x08, kSteerDescriptors * 16);
            // The tail stays one short of the ring size, because a tail equal to the head means an
            // empty ring. That leaves 15 of the 16 descriptors for the device.
            wr(block + 0x18, kSteerDescriptors - 1);
            wr(block + 0x28, 1u << 25);
            wr(0x2100 + 4 * q, 2);
        }
        wr(0x6000, std::uint32_t(kSteerRam + 0x80000));
        wr(0x6008, kSteerDescriptors * 16);
        wr(0x5080, 0x702);
        wr(0x3000, 1);
        wr(0x4A80, 1);
        wr(0x6028, 1u << 25);
        wr(0x4240, 1u << 15);
    }
    // Sends a frame of `etherType` (with the FCoE exchange id at its place) and gives the queue it was
    // received on (-1: none).
    int sendAndFind(std::uint16_t etherType, std::uint16_t oxId = 0) {
        std::vector<std::uint8_t> frame(80, 0);
        frame[0] = 0x02;
        // The EtherType is in network order, high byte first, at bytes 12 and 13 after the two
        // addresses.
        frame[12] = std::uint8_t(etherType >> 8);
        frame[13] = std::uint8_t(etherType);
        frame[37] = 0x80; // F_CTL: sent by the exchange's responder, so OX_ID steers it in either mode
        // The FC header starts at byte 28, after 14 bytes of Ethernet and 14 of FCoE header. OX_ID
        // is at its offset 16, so 44, and F_CTL at offset 9, so 37.
        frame[44] = std::uint8_t(oxId >> 8);
        frame[45] = std::uint8_t(oxId);
        // The heads are saved before sending and compared for change, since they keep moving on
        // from one call to the next.
        std::vector<std::uint32_t> heads(8);
        for (unsigned q = 0; q < 8; q++)
            heads[q] = rd(0x1000 + 0x40 * q + 0x10);
        m().physWriteBlock(kSteerRam + 0x90000, frame.data(), frame.size());
        // The current tail is the next free slot. Its descriptor must be complete before the tail
        // moves past it, for moving the tail hands it to the device.
        const std::uint32_t slot = rd(0x6018);
        m().physWrite(kSteerRam + 0x80000 + 16 * slot, 8, kSteerRam + 0x90000);
        m().physWrite(kSteerRam + 0x80000 + 16 * slot + 8, 4, 0x0B000000u | std::uint32_t(frame.size()));
        m().physWrite(kSteerRam + 0x80000 + 16 * slot + 12, 4, 0);
        wr(0x6018, (slot + 1) % kSteerDescriptors);
        // No virtual time passes between the tail write and these reads, so the frame must have
        // gone out and come back within that write.
        for (unsigned q = 0; q < 8; q++)
            if (rd(0x1000 + 0x40 * q + 0x10) != heads[q])
                return int(q);
        return -1;
    }
    kestrup_test::BoardMachine board;
    Bdf bdf;
};

TEST(XgbeQueueFilters, EtherTypeAndFcoeFiltersSteerReceivedFrames) {
    SteerRig rig("t102");
    rig.setUp();
    EXPECT_EQ(rig.sendAndFind(0x8886), 0) << "no filter: queue 0";
    // Filter 3 matches the EtherType in its low 16 bits. The register at 0xEC00 with the same
    // index gives the queue from bit 16 up, and its own bit 31 must be set as well.
    rig.wr(0x5128 + 4 * 3, 0x80008886u);
    rig.wr(0xEC00 + 4 * 3, 0x80000000u | 6u << 16);
    // The 2 written by `setUp` is repeated to keep the 2 KB buffer size while the descriptor
    // format changes.
    rig.wr(0x2100 + 4 * 6, 2 | 1u << 25); // advanced write-back
    EXPECT_EQ(rig.sendAndFind(0x8886), 6);
    // This is the first frame on queue 6, so its write-back is in descriptor 0. Filter index 3
    // sits from bit 4 up: 0x8000 | 0x30 = 0x8030.
    EXPECT_EQ(std::uint32_t(rig.m().physRead(SteerRig::RxRing(6), 4)) & 0x80F0u, 0x8000u | 3u << 4)
        << "the write-back names the filter that took the frame";
    EXPECT_EQ(rig.sendAndFind(0x0800), 0);
    rig.wr(0xEC00 + 4 * 3, 6u << 16);
    EXPECT_EQ(rig.sendAndFind(0x8886), 0) << "the queue register's enable is off";

    // FCoE: the filter with bit 27 follows the redirection table while 0xED00 bit 0 is set.
    rig.wr(0x5128 + 4 * 2, 0x88008906u);
    // The table runs backwards, entry i naming queue 7 - i, so a queue number taken straight from
    // the exchange id would not pass.
    for (unsigned i = 0; i < 8; i++)
        rig.wr(0xED10 + 4 * i, 7 - i);
    EXPECT_EQ(rig.sendAndFind(0x8906, 9), 0) << "redirection off";
    rig.wr(0xED00, 1);
    EXPECT_EQ(rig.sendAndFind(0x8906, 9), 6) << "entry 9 % 8";
    // Exchange id 2 picks entry 2, which holds 7 - 2 = 5.
    EXPECT_EQ(rig.sendAndFind(0x8906, 2), 5);
}

TEST(XgbeQueueFilters, StreamsortCommands) {
    SteerRig rig("t102");
    // Bit 3 is clear in the value written (the low digit is 3), so finding it set afterwards is
    // the model's doing.
    rig.wr(0xEE00, 0x4A067F33u);
    EXPECT_EQ(rig.rd(0xEE00) & 0x8u, 0x8u) << "initialisation done";
    rig.wr(0xEE1C, 0x11111111u);
    rig.wr(0xEE28, 0x00050123u);
    // The low two bits are the command: 1 adds, 2 removes, 3 queries. 0x8809 ends in 01, an add,
    // and the entry is stored under the value last written to 0xEE28.
    rig.wr(0xEE2C, 0x8809u | 7u << 16);
    EXPECT_EQ(rig.rd(0xEE2C) & 3u, 0u);
    ASSERT_EQ(rig.model().stsrEntries().count(0x00050123u), 1u);
    EXPECT_EQ(rig.model().stsrEntries().at(0x00050123u).addrA, 0x11111111u);
    rig.wr(0xEE2C, 3);
    // The command bits have gone back to 0 and bit 2 reports a hit; the same query after the
    // removal reads 0.
    EXPECT_EQ(rig.rd(0xEE2C), 4u) << "the query finds it";
    rig.wr(0xEE2C, 2);
    EXPECT_TRUE(rig.model().stsrEntries().empty());
    rig.wr(0xEE2C, 3);
    EXPECT_EQ(rig.rd(0xEE2C), 0u);
    // 0xEE28 still holds the earlier value, so the entry can be added again without rewriting it.
    rig.wr(0xEE2C, 0x8809u);
    rig.wr(0xEE2C, 0x100);
    EXPECT_TRUE(rig.model().stsrEntries().empty()) << "bit 8 empties the tables";

    SteerRig stuck("t102", "stsr_init_stuck = true\nstsr_cmd_stuck = true\n");
    stuck.wr(0xEE00, 0x4A067F33u);
    EXPECT_EQ(stuck.rd(0xEE00) & 0x8u, 0u);
    stuck.wr(0xEE2C, 0x8809u);
    // The add command stays in the low bits for good, which is what a driver polling for
    // completion would see.
    EXPECT_EQ(stuck.rd(0xEE2C) & 3u, 1u);
    EXPECT_TRUE(stuck.model().stsrEntries().empty()) << "the add is never carried out";
}

} // namespace
