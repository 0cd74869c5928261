// Receive filters and queue pools of the gigabit adapter on the target board: the VLAN filter table,
// the Vqpool pools and the pool field of the receive addresses, address read-back, the queue layouts
// and the traffic-class arbiter mode.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module0/shared/vesk_mac.h"
#include "txrx_fixture.h"

namespace {

using txrxtest::Tap;

u32 SixteenAddresses(HWA_ADAPTER_HANDLE) {
    return 16;
}
u32 ThirtyTwoAddresses(HWA_ADAPTER_HANDLE) {
    return 32;
}

s32 refusedWith = VESK_E_CONFIG;
s32 RefuseEntry(vesk_hw*, const u8*, u32) {
    return refusedWith;
}

class KeltoFiltersTest : public txrxtest::TxRxTest {
  protected:
    void SetUp() override {
        OpenTxRx();
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
        Adapter()->Functions.GetReceiveAddressCount = SixteenAddresses;
        InstallTap();
    }
    // The operations a MAC type gets, with the tap kept in front of the registers.
    void Become(u32 mac) {
        SetLibraryMac(mac);
        _HwaKeltoInstallTxRxOperations(&Adapter()->Functions, mac);
    }
};

TEST_F(KeltoFiltersTest, VlanFilterTableAcceptance) {
    Become(HWA_KELTO_MAC_G103);
    Hw()->mac.ops.clear_vfta = vesk_clear_vfta_generic; // as the g103's chip file installs it
    ASSERT_EQ(HwaEnableVlanFiltering(handle_, TRUE), 0u);
    EXPECT_NE(Mac().peek(VESK_CTRL) & VESK_CTRL_VME, 0u);
    EXPECT_EQ(WritesTo(VESK_RCTL).back() & (VESK_RCTL_VFE | VESK_RCTL_CFIEN), VESK_RCTL_VFE);
    struct Case {
        u32 id;
        bool accepted;
    };
    for (const Case c :
         {Case{40, false}, Case{100, true}, Case{4064, false}, Case{4065, true}, Case{31, true},
          Case{63, false}, Case{64, true}, Case{4094, false}, Case{4095, true}}) {
        EXPECT_EQ(HwaIsVlanFilterEnabled(handle_, c.id) != FALSE, c.accepted) << c.id;
    }
    ASSERT_EQ(HwaEnableVlanFiltering(handle_, FALSE), 0u);
    EXPECT_EQ(Mac().peek(VESK_CTRL) & VESK_CTRL_VME, 0u);
    EXPECT_EQ(WritesTo(VESK_RCTL).back() & VESK_RCTL_VFE, 0u);
    EXPECT_FALSE(HwaIsVlanFilterEnabled(handle_, 100)) << "the table is cleared";

    // The hubs: device control bit 30 only, and every id accepted.
    Become(HWA_KELTO_MAC_G121);
    Tap().log.clear();
    ASSERT_EQ(HwaEnableVlanFiltering(handle_, TRUE), 0u);
    EXPECT_FALSE(Touched(VESK_RCTL));
    EXPECT_FALSE(Touched(VESK_VLAN_TABLE + 4));
    EXPECT_NE(WritesTo(VESK_CTRL).back() & VESK_CTRL_VME, 0u);
    EXPECT_TRUE(HwaIsVlanFilterEnabled(handle_, 40));
    EXPECT_TRUE(HwaIsVlanFilterEnabled(handle_, 4064));
}

TEST_F(KeltoFiltersTest, VqpoolPoolsOnTheReceiveAddresses) {
    Become(HWA_KELTO_MAC_G125);
    for (u32 i = 0; i < 16; i++) {
        Tap().overlay[VESK_RX_ADDR_HIGH0 + 8 * i] = 0x1234u;
    }
    Tap().overlay[VESK_POOL_CTRL] = 0x4u;
    Tap().overlay[VESK_POOL_CTRL2] = 0xFFu;
    ASSERT_EQ(HwaEnableRss(handle_, TRUE), 0u);
    EXPECT_EQ(Tap().overlay[VESK_POOL_CTRL], 0x3u);
    EXPECT_EQ(Tap().overlay[VESK_POOL_CTRL2], 0u);
    EXPECT_EQ(Tap().overlay[VESK_RX_ADDR_HIGH0 + 8 * 9], 0x80081234u) << "pool 1: bit 19";
    EXPECT_EQ(Tap().overlay[VESK_RX_ADDR_HIGH0 + 8 * 7], 0x82001234u) << "pool 7: bit 25";
    u8 address[6];
    u32 pool = 99;
    u8 valid = 0;
    ASSERT_EQ(HwaGetReceiveAddress(handle_, 9, address, &pool, &valid), 0u);
    EXPECT_EQ(pool, 1u);
    EXPECT_EQ(valid, TRUE);
    ASSERT_EQ(HwaGetReceiveAddress(handle_, 7, address, &pool, nullptr), 0u);
    EXPECT_EQ(pool, 7u);
    ASSERT_EQ(HwaEnableRss(handle_, FALSE), 0u);
    EXPECT_EQ(Tap().overlay[VESK_POOL_CTRL], 0u);
    EXPECT_EQ(Tap().overlay[VESK_RX_ADDR_HIGH0 + 8 * 9], 0x80081234u) << "entries keep their pools";

    // g118: pool numbers 0, 1, 0, 1 ... and pool mode 10.
    Become(HWA_KELTO_MAC_G118);
    for (u32 i = 0; i < 16; i++) {
        Tap().overlay[VESK_RX_ADDR_HIGH0 + 8 * i] = 0;
    }
    Tap().overlay[VESK_POOL_CTRL] = 0x5u;
    Tap().overlay[VESK_POOL_CTRL2] = 0xFFu;
    ASSERT_EQ(HwaEnableRss(handle_, TRUE), 0u);
    EXPECT_EQ(Tap().overlay[VESK_POOL_CTRL], 0x6u);
    EXPECT_EQ(Tap().overlay[VESK_POOL_CTRL2], 0xFFu) << "not on the g118";
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(Tap().overlay[VESK_RX_ADDR_HIGH0 + 8 * i], 0x80000000u | ((i % 2) << 18)) << i;
    }
    ASSERT_EQ(HwaGetReceiveAddress(handle_, 3, address, &pool, nullptr), 0u);
    EXPECT_EQ(pool, 1u);
    EXPECT_TRUE(HwaIsQueueEnabled(handle_, 1, FALSE)) << "pools active: queue 1 receives";
}

TEST_F(KeltoFiltersTest, ReceiveAddressRegistersAndLayouts) {
    Adapter()->Functions.GetReceiveAddressCount = ThirtyTwoAddresses;
    Tap().overlay[0x54E0] = 0x44332211u;
    Tap().overlay[0x54E4] = 0x80006655u;
    u8 address[6] = {};
    u8 valid = 0;
    Tap().log.clear();
    ASSERT_EQ(HwaGetReceiveAddress(handle_, 16, address, nullptr, &valid), 0u);
    EXPECT_EQ(Reads(), (std::vector<u32>{0x54E0, 0x54E4}));
    EXPECT_EQ((std::array<u8, 6>{address[0], address[1], address[2], address[3], address[4], address[5]}),
              (std::array<u8, 6>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    EXPECT_EQ(valid, TRUE);
    Tap().log.clear();
    ASSERT_EQ(HwaGetReceiveAddress(handle_, 15, address, nullptr, nullptr), 0u);
    EXPECT_EQ(Reads(), (std::vector<u32>{0x5478, 0x547C}));
    EXPECT_EQ(HwaGetReceiveAddress(handle_, 32, address, nullptr, nullptr), 1u);

    // SetReceiveAddress goes through the shared code's receive-address programming.
    u8 station[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(HwaSetReceiveAddress(handle_, station, 2), 0u);
    EXPECT_EQ(Mac().peek(VESK_RX_ADDR_LOW0 + 16), 0x33221102u);
    EXPECT_EQ(Mac().peek(VESK_RX_ADDR_HIGH0 + 16) & 0xFFFFu, 0x5544u);
    // An index past the table is refused before anything is written.
    Adapter()->Functions.GetReceiveAddressCount = SixteenAddresses;
    Tap().log.clear();
    EXPECT_EQ(HwaSetReceiveAddress(handle_, station, 16), 1u);
    EXPECT_EQ(HwaSetReceiveAddress(handle_, station, 0xFFFFFFFFu), 1u);
    EXPECT_TRUE(Writes().empty());
    // An entry the shared code refuses (a hub entry locked by the firmware) is reported, not passed off
    // as set.
    for (const s32 refusal : {VESK_E_CONFIG, VESK_E_PARAM}) {
        refusedWith = refusal;
        Hw()->mac.ops.rar_set = RefuseEntry;
        EXPECT_EQ(HwaSetReceiveAddress(handle_, station, 3),
                  refusal == VESK_E_PARAM ? HWA_PARAMETER_INVALID : HWA_HARDWARE_FAILURE);
    }

    struct Case {
        u32 mac;
        u32 pools;
        u32 queues;
        u8 rss;
    };
    for (const Case c : {Case{HWA_KELTO_MAC_G118, 2, 2, FALSE}, Case{HWA_KELTO_MAC_G124, 4, 1, TRUE},
                         Case{HWA_KELTO_MAC_G125, 8, 2, FALSE}, Case{HWA_KELTO_MAC_G127, 8, 1, TRUE},
                         Case{HWA_KELTO_MAC_G123, 1, 1, TRUE}}) {
        Become(c.mac);
        u32 pools = 0;
        u32 queues = 0;
        u8 rss = 9;
        ASSERT_EQ(HwaGetVqpoolQueueLayout(handle_, &pools, &queues, &rss), 0u);
        EXPECT_EQ(pools, c.pools) << c.mac;
        EXPECT_EQ(queues, c.queues) << c.mac;
        EXPECT_EQ(rss, c.rss) << c.mac;
        EXPECT_EQ(HwaGetVqpoolQueueLayout(handle_, nullptr, &queues, nullptr), 0u);
    }
}

TEST_F(KeltoFiltersTest, TrafficClassArbiterMode) {
    // Any MAC type but the g125, or leaving the mode: the receive rings go, queue 0 is selected again.
    Become(HWA_KELTO_MAC_G124);
    SetQueueCounts(1, 1);
    ASSERT_EQ(HwaAllocateReceiveResources(handle_, 0xFFFFFFFFu, 0), 0u);
    u32 classes = 0;
    ASSERT_EQ(_HwaKeltoSetDceArbiterMode(handle_, TRUE, &classes), 0u);
    EXPECT_EQ(classes, 2u);
    EXPECT_EQ(RxQ(0).Ring, nullptr);
    EXPECT_EQ(HwaGetCurrentRxQueue(handle_), 0u);

    // The g125 with 16 queues each way: buffers split, descriptors advanced, queues 0 and 8 selected.
    Become(HWA_KELTO_MAC_G125);
    SetQueueCounts(16, 16);
    Tap().log.clear();
    _HwaSetDebugMask(HWA_DEBUG_QUEUES);
    ASSERT_EQ(HwaSetDceArbiterMode(handle_, TRUE, &classes), 0u);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Setting TX FIFO size to 2 buffers of 20K"));
    EXPECT_TRUE(Contains(lines, "Setting RX FIFO size to 2 buffers of 32K"));
    EXPECT_EQ(WritesTo(VESK_TXPBS_G125), std::vector<u32>{0x00140014u});
    EXPECT_EQ(WritesTo(VESK_RXPBS_G125), std::vector<u32>{0x00200020u});
    EXPECT_NE(WritesTo(VESK_CTRL_EXT).back() & VESK_CTRL_EXT_BIT29, 0u);
    EXPECT_NE(WritesTo(VESK_POOL_CTRL).back() & 1u, 0u);
    EXPECT_EQ(HwaGetTxDescriptorType(handle_), 1u);
    EXPECT_EQ(HwaGetCurrentTxQueue(handle_), 8u);
    EXPECT_EQ(HwaGetCurrentRxQueue(handle_), 8u);
    EXPECT_NE(TxQ(8).Ring, nullptr);
    EXPECT_NE(RxQ(8).Ring, nullptr);
    EXPECT_NE(RxQ(0).Ring, nullptr);

    // Too few transmit queues for the second class: its refused selection is the result.
    SetQueueCounts(2, 16);
    EXPECT_NE(HwaSetDceArbiterMode(handle_, TRUE, &classes), 0u);
}

} // namespace
