// Receive filtering, VLAN filtering and pool steering of the 10-gigabit data path on the xgbe model.
#include <array>

#include "device_api.h"
#include "device_api2.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_rx_filtering.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

// The tests set receive filters, VLAN filtering, station addresses and pool steering through the
// handle, then read the model's registers to see which bits changed. Chips are started afresh
// inside loops, so a register left over from one case cannot satisfy the next. The t101 is checked
// apart in several places because it keeps pool numbers and filter switches in other registers or
// bits than the t102. Switching a feature off is tested after switching it on, since it has to
// undo those same bits.
class TundroRxFiltering : public TundroTest {
  protected:
    void Start(const std::string& chip) {
        Boot(chip);
        ASSERT_EQ(Open(), 0u);
    }
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
};

TEST_F(TundroRxFiltering, PromiscuousModesAndBadPackets) {
    Start("t102");
    struct Case {
        u32 mode;
        u32 bits; // filter control bits 10:8
    };
    // The bits do not map in order: mode 0x4 sets bit 10, 0x2 sets bit 8 and 0x1 sets bit 9. The
    // full mode comes first, so the later cases also show that bits no longer wanted are cleared.
    for (const Case c : {Case{0x7, 0x700}, Case{0x4, 0x400}, Case{0x2, 0x100}, Case{0x1, 0x200}, Case{0x0, 0x0}}) {
        ASSERT_EQ(HwaSetPromiscuousMode(handle_, c.mode), 0u);
        EXPECT_EQ(Peek(TUNDRO_FCTRL) & 0x700u, c.bits) << c.mode;
    }
    ASSERT_EQ(HwaSetStoreBadPacket(handle_, TRUE), 0u);
    EXPECT_NE(Peek(TUNDRO_FCTRL) & 0x2u, 0u);
    ASSERT_EQ(HwaSetStoreBadPacket(handle_, FALSE), 0u);
    EXPECT_EQ(Peek(TUNDRO_FCTRL) & 0x2u, 0u);
}

TEST_F(TundroRxFiltering, VlanFilteringPattern) {
    for (const char* chip : {"t102", "t101"}) {
        SCOPED_TRACE(chip);
        Start(chip);
        const bool t101 = std::string(chip) == "t101";
        // Bit 29 and a different EtherType are planted so that enabling has something to replace:
        // the type must become 0x8100 and bit 29 must go.
        Model().registers().poke(TUNDRO_VLNCTRL, 0x20000000u | 0x88A8u);
        ASSERT_EQ(HwaEnableVlanFiltering(handle_, TRUE), 0u);
        const u32 control = Peek(TUNDRO_VLNCTRL);
        EXPECT_EQ(control & 0xFFFFu, 0x8100u);
        // Enabling sets bit 30 on both chips, and bit 31 in addition on the t101.
        EXPECT_EQ(control & 0xE0000000u, t101 ? 0xC0000000u : 0x40000000u);
        // VLAN 100: word 3, bit 4.
        Model().registers().poke(TUNDRO_VFTA(3), 0xFFFFFFFFu & ~(1u << 4));
        EXPECT_FALSE(_HwaTundroIsVlanFilterEnabled(handle_, 100));
        Model().registers().poke(TUNDRO_VFTA(3), 1u << 4);
        EXPECT_TRUE(_HwaTundroIsVlanFilterEnabled(handle_, 100));
        // Enabling refills the table with a fixed pattern. Ids in words 0, 2 and 126 pass and
        // those in word 1 do not. In word 127 the odd bits 1 and 31 pass, while the even bits 0
        // and 30 do not.
        ASSERT_EQ(HwaEnableVlanFiltering(handle_, TRUE), 0u);
        for (const u32 id : {0u, 31u, 64u, 4063u, 4065u, 4095u}) {
            EXPECT_TRUE(_HwaTundroIsVlanFilterEnabled(handle_, id)) << id;
        }
        // Ids beyond 4095 are no VLAN: 4096 + 100 must not answer with id 100's bit.
        for (const u32 id : {32u, 63u, 4064u, 4094u, 4096u + 100u, 0xFFFFFFFFu}) {
            EXPECT_FALSE(_HwaTundroIsVlanFilterEnabled(handle_, id)) << id;
        }
        if (!t101) {
            // Outside the t101, receive queues carry a VLAN switch of their own in bit 30. The
            // first, a middle and the last queue stand for the range.
            for (const u32 q : {0u, 15u, Interface()->rx_queue_count - 1}) {
                EXPECT_NE(Peek(TUNDRO_RXQC(q)) & 0x40000000u, 0u) << q;
            }
        }
        ASSERT_EQ(HwaEnableVlanFiltering(handle_, FALSE), 0u);
        EXPECT_EQ(Peek(TUNDRO_VLNCTRL) & 0xE0000000u, 0u);
        EXPECT_EQ(Peek(TUNDRO_VLNCTRL) & 0xFFFFu, 0x8100u) << "the EtherType stays";
        EXPECT_FALSE(_HwaTundroIsVlanFilterEnabled(handle_, 0)) << "table emptied";
        EXPECT_FALSE(_HwaTundroIsVlanFilterEnabled(handle_, 4095));
        if (!t101) {
            EXPECT_EQ(Peek(TUNDRO_RXQC(0)) & 0x40000000u, 0u);
        }
    }
}

TEST_F(TundroRxFiltering, ReceiveAddresses) {
    Start("t102");
    std::array<u8, 6> address = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const u32 count = HwaGetReceiveAddressCount(handle_);
    ASSERT_GT(count, 20u);
    for (const u32 entry : {3u, 17u, count - 1}) {
        // The last byte carries the entry number, so an address read back from the wrong entry
        // would differ. The first four bytes stay the same, which is why the low register has one
        // expected value, with byte 0 lowest.
        address[5] = u8(entry);
        ASSERT_EQ(HwaSetReceiveAddress(handle_, address.data(), entry), 0u) << entry;
        std::array<u8, 6> read{};
        // The presets differ from the expected results, so an output that was not written would
        // show. The pool comes back as a bitmap, with 1 meaning pool 0.
        u32 pool = 0xFFFF;
        u8 valid = 0;
        ASSERT_EQ(HwaGetReceiveAddress(handle_, entry, read.data(), &pool, &valid), 0u) << entry;
        EXPECT_EQ(read, address);
        EXPECT_EQ(valid, 1u);
        EXPECT_EQ(pool, 1u) << "pool 0";
        EXPECT_EQ(Peek(TUNDRO_RAL(entry)), 0x33221102u);
    }
    std::array<u8, 6> read{};
    EXPECT_EQ(HwaGetReceiveAddress(handle_, 2, read.data(), nullptr, nullptr), 0u) << "outputs optional";
    // The count is one past the last entry and is refused with 1.
    EXPECT_EQ(HwaGetReceiveAddress(handle_, count, read.data(), nullptr, nullptr), 1u);
}

TEST_F(TundroRxFiltering, PoolLayoutAndSteering) {
    struct Layout {
        const char* chip;
        u32 pools;
        u32 queues;
        u8 hashing;
    };
    // Pools times queues is 128 on the three physical chips: 16 by 8 on the t101 and 64 by 2 on
    // the others. The virtual function has a single pool with a single queue.
    for (const Layout l : {Layout{"t101", 16, 8, 0}, Layout{"t102", 64, 2, 1}, Layout{"t106_a", 64, 2, 1},
                           Layout{"t102_vf", 1, 1, 1}}) {
        SCOPED_TRACE(l.chip);
        Start(l.chip);
        u32 pools = 0;
        u32 queues = 0;
        u8 hashing = 9;
        ASSERT_EQ(HwaGetVqpoolQueueLayout(handle_, &pools, &queues, &hashing), 0u);
        EXPECT_EQ(pools, l.pools);
        EXPECT_EQ(queues, l.queues);
        EXPECT_EQ(hashing, l.hashing);
    }

    // t102 without pools: RSS alone; every address entry steered to pool entry mod 64.
    Start("t102");
    ASSERT_EQ(HwaGetReceiveAddressCount(handle_), 128u);
    ASSERT_EQ(HwaEnableRss(handle_, TRUE), 0u);
    EXPECT_EQ(Peek(TUNDRO_MRQC) & 0xFu, 0x8u);
    EXPECT_EQ(Peek(TUNDRO_VT_CTL), 1u);
    EXPECT_EQ(Peek(TUNDRO_VFRE(0)), 0xFFFFFFFFu);
    EXPECT_EQ(Peek(TUNDRO_VFRE(1)), 0xFFFFFFFFu);
    // 70 mod 64 is 6, which falls in the low word. Pool 40 needs bit 40 minus 32, so it is bit 8
    // of the high word, and the other word of each entry must be zero.
    EXPECT_EQ(Peek(TUNDRO_MPSAR_LO(70)), 1u << 6) << "entry 70 to pool 6";
    EXPECT_EQ(Peek(TUNDRO_MPSAR_HI(70)), 0u);
    EXPECT_EQ(Peek(TUNDRO_MPSAR_LO(40)), 0u);
    EXPECT_EQ(Peek(TUNDRO_MPSAR_HI(40)), 1u << 8) << "entry 40 to pool 40";
    EXPECT_EQ(Peek(TUNDRO_PSRTYPE(3)), 0u) << "no pool mode: pool controls untouched";
    ASSERT_EQ(HwaEnableRss(handle_, FALSE), 0u);
    EXPECT_EQ(Peek(TUNDRO_MRQC) & 0x8u, 0u);
    EXPECT_EQ(Peek(TUNDRO_VT_CTL), 0u);
    EXPECT_EQ(Peek(TUNDRO_VFRE(0)), 0u);

    // With pools of two queues: the pools' mode, and each pool's queue count.
    for (const u32 mode : {2u, 4u}) {
        // The pool settings are written straight into the adapter after a fresh start. They have
        // to be there before hashing is enabled, because the mode is chosen from them: 2 gives 0xB
        // and 4 gives 0xA.
        Start("t102");
        Adapter()->VqpoolConfig.Enable = 1;
        Adapter()->VqpoolConfig.PoolCount = mode;
        ASSERT_EQ(HwaEnableRss(handle_, TRUE), 0u);
        EXPECT_EQ(Peek(TUNDRO_MRQC) & 0xFu, mode == 2 ? 0xBu : 0xAu);
        // The queue count is stored in the top three bits, so 2 becomes 0x40000000 and 4 becomes
        // 0x80000000. Checking the first and the last pool covers both ends of the register array.
        EXPECT_EQ(Peek(TUNDRO_PSRTYPE(0)), mode << 29);
        EXPECT_EQ(Peek(TUNDRO_PSRTYPE(63)), mode << 29) << "pool 63 at 0xEAFC";
        EXPECT_EQ(TUNDRO_PSRTYPE(63), 0xEAFCu);
    }

    // t101: the queue-mode and receive-mode registers and four pool bits in each entry's high word.
    Start("t101");
    // Bit 1 is planted to show that the two-bit mode is replaced, not added to: the result must be
    // 1 and not 3.
    Model().registers().poke(TUNDRO_VMD_CTL_T101, 0x2);
    // An entry that had another pool is steered to its own, not to the bits of both.
    Model().registers().poke(TUNDRO_RAH(5), Peek(TUNDRO_RAH(5)) | (0xAu << TUNDRO_RAH_VIND_T101_SHIFT));
    ASSERT_EQ(HwaEnableRss(handle_, TRUE), 0u);
    EXPECT_EQ(Peek(TUNDRO_VMD_CTL_T101) & 0x3u, 0x1u);
    EXPECT_NE(Peek(TUNDRO_RXMODE_T101) & 0x20u, 0u);
    EXPECT_EQ(Model().rarPool(5), 5u);
    // The t101 has 16 pools, so the last entry wraps modulo 16 instead of 64.
    EXPECT_EQ(Model().rarPool(HwaGetReceiveAddressCount(handle_) - 1),
              (HwaGetReceiveAddressCount(handle_) - 1) % 16);
    ASSERT_EQ(HwaEnableRss(handle_, FALSE), 0u);
    EXPECT_EQ(Peek(TUNDRO_VMD_CTL_T101) & 0x1u, 0u);
    EXPECT_EQ(Peek(TUNDRO_RXMODE_T101) & 0x20u, 0u);
}

} // namespace
