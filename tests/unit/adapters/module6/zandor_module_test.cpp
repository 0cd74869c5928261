// The module spine: device recognition, open and release of PFs and VFs, the shared code's start, the
// PCIe bus description, MSI-X count and the statistics counters.
#include "zandor_fixture.h"

#include <cstring>

#include "hwamodule.h"
#include "module6/module6.h"
#include "module6/zandor_mactypes.h"

namespace zandortest {
namespace {

// A mac of 0 marks a device that is not supported, so one row checks the type lookup and both
// support checks. The last two rows each break one half of the pair: a known vendor with a foreign
// device id, then a known device id under another vendor.
TEST(ZandorIds, DeviceIdsGiveTheirMacTypes) {
    struct Case {
        u16 vendor;
        u16 device;
        u32 mac;
    };
    const Case cases[] = {
        {0x6E2B, 0x7C00, 0x60001}, {0x6E2B, 0x7C01, 0x60001}, {0x6E2B, 0x7C02, 0x60001},
        {0x6E2B, 0x7C0F, 0x60002}, {0x6E2B, 0x7C03, 0},       {0x4D6B, 0x7C00, 0},
    };
    for (const Case& c : cases) {
        // The two ids are the sole non-zero fields of the header, so the MAC type has to follow
        // from them and not from class codes or subsystem ids.
        PCI_DEVICE header;
        std::memset(&header, 0, sizeof(header));
        header.VendorId = c.vendor;
        header.DeviceId = c.device;
        EXPECT_EQ(_HwaZandorGetMacTypeFromPci(&header), c.mac) << std::hex << c.vendor << ":" << c.device;
        EXPECT_EQ(_HwaZandorIsDeviceSupported(&header), c.mac != 0 ? TRUE : FALSE);
        HWA_DEVICE_IDS ids{};
        ids.VendorId = c.vendor;
        ids.DeviceId = c.device;
        EXPECT_EQ(_HwaModule6IsPciDeviceSupported(&ids), c.mac != 0 ? TRUE : FALSE);
    }
}

TEST(ZandorIds, UnknownDeviceLeavesTypeAndInstallsNothing) {
    // Zeroing comes first because the test reads null operation pointers as "nothing installed";
    // on an uninitialised stack object those checks would mean nothing.
    zandor_hw hw;
    std::memset(&hw, 0, sizeof(hw));
    hw.vendor_id = ZANDOR_VENDOR_ID;
    hw.device_id = 0x7C05;
    EXPECT_EQ(zandor_set_mac_type(&hw), ZANDOR_ERR_DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(hw.mac.type, zandor_mac_unknown);
    EXPECT_EQ(zandor_init_shared_code(&hw), ZANDOR_ERR_DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(hw.mac.ops.get_bus_info, nullptr);
    EXPECT_EQ(hw.mbx.ops.process, nullptr);
}

TEST(ZandorMacTypeTable, RowsMatchTheSharedTypesAndFlags) {
    EXPECT_EQ(_HwaZandorLibraryMacTypeFromShared(zandor_mac_pf), static_cast<u32>(HWA_ZANDOR_MAC_PF));
    EXPECT_EQ(_HwaZandorLibraryMacTypeFromShared(zandor_mac_vf), static_cast<u32>(HWA_ZANDOR_MAC_VF));
    EXPECT_EQ(_HwaZandorLibraryMacTypeFromShared(zandor_mac_unknown), 0u);
    for (u32 i = 0; i < _HwaZandorMacTypeTableRows; i++) {
        const HWA_ZANDOR_MAC_TYPE_ROW& row = _HwaZandorMacTypeTable[i];
        EXPECT_EQ(HWA_MAC_TYPE_MODULE(row.LibraryType), 6u);
        EXPECT_EQ(HWA_MAC_TYPE_MEMBER(row.LibraryType), row.SharedType);
        // Comparing addresses also catches two rows with the same library type: the lookup returns
        // one row for a given type, so the other row would fail here.
        EXPECT_EQ(_HwaZandorFindMacTypeRow(row.LibraryType), &row);
    }
    EXPECT_TRUE(_HwaZandorMacHas(HWA_ZANDOR_MAC_VF, HWA_ZANDOR_CAP_VIRTUAL_FUNCTION));
    EXPECT_FALSE(_HwaZandorMacHas(HWA_ZANDOR_MAC_PF, HWA_ZANDOR_CAP_VIRTUAL_FUNCTION));
    EXPECT_TRUE(_HwaZandorMacHas(HWA_ZANDOR_MAC_PF, HWA_ZANDOR_CAP_SWITCH_MANAGER_MAILBOX));
    EXPECT_FALSE(_HwaZandorMacHas(0x60003, HWA_ZANDOR_CAP_SWITCH_MANAGER_MAILBOX));
}

using ZandorOpenTest = ZandorTest;

TEST_F(ZandorOpenTest, UpdateToolOpenMapsWindowsAndFindsFlash) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    HWA_ADAPTER_STRUCTURE* adapter = Adapter(pf_);
    EXPECT_EQ(adapter->MacType, 0x60001u);
    EXPECT_NE(adapter->RegisterWindow, nullptr);
    EXPECT_NE(adapter->MsixWindow, nullptr);
    EXPECT_NE(adapter->SecondRegisterWindow, nullptr);
    EXPECT_EQ(Interface(pf_)->Bar4Enabled, 1);
    EXPECT_EQ(adapter->FlashInfo.FlashId, 0xEF40);
    // Queue arrays belong to an open with HWA_INIT_FLAG_TXRX. Here the count stays 0 although
    // max_queues below already reports 128, so code that walks the queues must go by TxQueueCount.
    EXPECT_EQ(Interface(pf_)->TxQueues, nullptr);
    EXPECT_EQ(Interface(pf_)->TxQueueCount, 0u);
    EXPECT_EQ(Hw(pf_)->mac.max_queues, 128);
    EXPECT_EQ(Hw(pf_)->mbx.mem_reg, ZANDOR_SMMBMEM_OUT);
    EXPECT_EQ(Interface(pf_)->PepNumber, 3);
    // The EEPROM operations are left empty: the device layer answers for them.
    u32 size = 0;
    EXPECT_EQ(HwaGetEepromSize(pf_, &size), HWA_NOT_IMPLEMENTED);
}

// The flash is reached through the global window, so losing that window costs the flash id as
// well, yet the open itself still succeeds.
TEST_F(ZandorOpenTest, WithoutGlobalWindowAccessNoBar4AndNoFlash) {
    Boot("bar4_access = false");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    EXPECT_EQ(Adapter(pf_)->SecondRegisterWindow, nullptr);
    EXPECT_EQ(Interface(pf_)->Bar4Enabled, 0);
    EXPECT_EQ(Adapter(pf_)->FlashInfo.FlashId, 0);
    // Zero SPI steps tells a flash that was never probed from one that was probed and gave an id
    // of 0.
    EXPECT_EQ(Model().spiSteps(), 0u);
    u32 value = 0;
    EXPECT_EQ(HwaReadMacRegister32(pf_, ZANDOR_SPI_CONTROL, &value), HWA_FEATURE_NOT_ENABLED_IN_HW);
}

TEST_F(ZandorOpenTest, RegisterRouteThroughPortsOrConfigIsRefused) {
    Boot();
    for (u32 flags : {kUpdateToolFlags | 0x2u, kUpdateToolFlags | 0x4u}) {
        // Each pass starts from a null handle, so nothing from the previous Open carries over into
        // the next one.
        pf_ = nullptr;
        EXPECT_EQ(Open(flags), HWA_PARAMETER_INVALID) << std::hex << flags;
    }
    EXPECT_TRUE(Contains(Messages(), "Invalid init options - ZANDOR does not support IO mode"));
    hwahost::sim::ClearTrace();
    EXPECT_EQ(kestrup_test::TraceMappingBalance().live, 0);
}

TEST_F(ZandorOpenTest, VirtualFunctionOpensWithItsMailbox) {
    Boot("mailbox_link = \"a\"", "mailbox_link = \"a\"");
    ASSERT_EQ(OpenVf(), HWA_SUCCESS);
    EXPECT_EQ(Adapter(vf_)->MacType, 0x60002u);
    EXPECT_EQ(Adapter(vf_)->SecondRegisterWindow, nullptr);
    EXPECT_EQ(Hw(vf_)->mbx.mbx_reg, ZANDOR_VFMBX);
    EXPECT_EQ(Hw(vf_)->mbx.mem_reg, ZANDOR_VFMBMEM_OUT);
    EXPECT_EQ(Hw(vf_)->mbx.mem_len, 8);
    EXPECT_NE(Hw(vf_)->mac.ops.get_host_state, nullptr);
}

TEST_F(ZandorOpenTest, ReleaseUnmapsEachWindowWithItsLength) {
    Boot();
    // The trace is cleared before the open, not after it, because the balance needs the maps as
    // well as the unmaps to pair them by length.
    hwahost::sim::ClearTrace();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    ASSERT_EQ(HwaReleaseAdapter(pf_), HWA_SUCCESS);
    pf_ = nullptr;
    const kestrup_test::MappingBalance balance = kestrup_test::TraceMappingBalance();
    EXPECT_EQ(balance.live, 0);
    EXPECT_FALSE(balance.mismatchedUnmap);
    std::vector<u32> asked;
    for (const auto& m : balance.maps) {
        asked.push_back(m.asked);
    }
    // The lengths are searched for rather than compared as a list, so the order in which the open
    // maps its windows is left free.
    EXPECT_NE(std::find(asked.begin(), asked.end(), ZANDOR_REGISTER_SET_BYTES), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), ZANDOR_MSIX_TABLE_BYTES), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), ZANDOR_GLOBAL_WINDOW_BYTES), asked.end());
}

TEST_F(ZandorOpenTest, BusInformationAndMsixCount) {
    struct Case {
        std::string keys;
        u32 speed, width, capsSpeed, capsWidth;
        u16 msix;
    };
    // Speed codes 1, 2 and 3 become 2500, 5000 and 8000, and a code outside them, such as 5,
    // becomes 0. A width of 16 also becomes 0, while 1, 2 and 4 stay as they are. The vector count
    // is capped at 256, so 2048 gives 256 but 4 stays 4. The last row leaves out the caps keys and
    // so gets the model's defaults.
    const Case cases[] = {
        {"link_speed = 3\nlink_width = 4\ncaps_speed = 3\ncaps_width = 4\nmsix_vectors = 256", 8000, 4, 8000,
         4, 256},
        {"link_speed = 1\nlink_width = 1\ncaps_speed = 5\ncaps_width = 2\nmsix_vectors = 2048", 2500, 1, 0, 2,
         256},
        {"link_speed = 2\nlink_width = 16\nmsix_vectors = 4", 5000, 0, 8000, 8, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Boot(c.keys);
        ASSERT_EQ(Open(), HWA_SUCCESS);
        const zandor_hw* hw = Hw(pf_);
        EXPECT_EQ(hw->bus.speed, c.speed);
        EXPECT_EQ(hw->bus.width, c.width);
        EXPECT_EQ(hw->bus_caps.speed, c.capsSpeed);
        EXPECT_EQ(hw->bus_caps.width, c.capsWidth);
        EXPECT_EQ(hw->mac.max_msix_vectors, c.msix);
    }
}

// Counts grow by the difference from a stored base, and only while the queue's owner stays the
// same. With owner 5 the readings 10 and 15 add 5 packets, and 1000 and 1600 add 600 bytes. The
// reading of 20 arrives with owner 6, so it sets new bases and the count stays at 5.
TEST_F(ZandorOpenTest, QueueStatisticsCountOnlyAfterTheOwnerIsKnown) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    zandor_hw* hw = Hw(pf_);
    zandor_hw_stats_q q;
    std::memset(&q, 0, sizeof(q));
    auto setCounters = [&](u32 packets, u32 bytes, u32 owner) {
        zandor_write_reg(hw, ZANDOR_TXQ(2, ZANDOR_TXQCTL), owner);
        Model().dma().setTxCounters(2, packets, bytes); // the counters are read only
    };
    setCounters(10, 1000, 5);
    zandor_update_hw_stats_tx_q(hw, &q, 2);
    EXPECT_EQ(q.tx_packets.count, 0u) << "the first reading after an owner change only sets the bases";
    EXPECT_EQ(q.tx_bytes.count, 0u);
    setCounters(15, 1600, 5);
    zandor_update_hw_stats_tx_q(hw, &q, 2);
    EXPECT_EQ(q.tx_packets.count, 5u);
    EXPECT_EQ(q.tx_bytes.count, 600u);
    setCounters(20, 2000, 6);
    zandor_update_hw_stats_tx_q(hw, &q, 2);
    EXPECT_EQ(q.tx_packets.count, 5u) << "a new owner starts over";
    // Unbinding puts the index back to the 0 that the memset left, the state from which the first
    // reading above only set the bases.
    zandor_unbind_hw_stats_q(&q, 2, 1);
    EXPECT_EQ(q.tx_stats_idx, 0u);
}

// Three outcomes are checked: the queues stop, a queue keeps its enable bit until the wait runs
// out, and there is no device to reach.
TEST_F(ZandorOpenTest, DisablingQueuesWaitsForThemAndGivesUp) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    zandor_hw* hw = Hw(pf_);
    zandor_write_reg(hw, ZANDOR_TXQ(1, ZANDOR_TXDCTL), ZANDOR_TXDCTL_ENABLE);
    hw->mac.tx_ready = true;
    EXPECT_EQ(zandor_disable_queues_generic(hw, 4), ZANDOR_SUCCESS);
    EXPECT_FALSE(hw->mac.tx_ready);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_TXQ(1, ZANDOR_TXDCTL)) & ZANDOR_TXDCTL_ENABLE, 0u);

    Boot("queues_stuck = true");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    // The second Boot and Open make a new adapter, so the earlier hw pointer must not be used past
    // this point.
    hw = Hw(pf_);
    zandor_write_reg(hw, ZANDOR_TXQ(1, ZANDOR_TXDCTL), ZANDOR_TXDCTL_ENABLE);
    EXPECT_EQ(zandor_disable_queues_generic(hw, 4), ZANDOR_ERR_REQUESTS_PENDING);

    // An all-zero structure has no mapped registers. The call must then succeed without waiting
    // for queues and still clear tx_ready, so that teardown works on a device that is gone.
    zandor_hw gone;
    std::memset(&gone, 0, sizeof(gone));
    gone.mac.tx_ready = true;
    EXPECT_EQ(zandor_disable_queues_generic(&gone, 4), ZANDOR_SUCCESS);
    EXPECT_FALSE(gone.mac.tx_ready);
}

} // namespace
} // namespace zandortest

namespace zandortest {
namespace {

TEST_F(ZandorOpenTest, TransmitReceiveOpenSetsUpOnlyAfterAStop) {
    Boot();
    ASSERT_EQ(Open(kUpdateToolFlags | HWA_INIT_FLAG_TXRX), HWA_SUCCESS);
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = Interface(pf_);
    EXPECT_EQ(iface->TxQueueCount, 128u);
    EXPECT_NE(iface->TxQueues, nullptr);
    EXPECT_NE(iface->RxQueues, nullptr);
    EXPECT_EQ(Adapter(pf_)->OffloadCapabilities, 0x010020DDu);
    EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_BAR4_CTRL) & 0xC, 0x8u);

    // Both starts return success, so the status cannot show whether any setup took place; the DMA
    // start bit and tx_ready do. The stop between the two starts is what makes the second one set
    // up the hardware.
    EXPECT_EQ(HwaStartAdapter(pf_), HWA_SUCCESS);
    EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_DMA_CTRL) & ZANDOR_DMA_CTRL_START, 0u) << "nothing to set up yet";
    ASSERT_EQ(HwaStopAdapter(pf_), HWA_SUCCESS);
    EXPECT_FALSE(Hw(pf_)->mac.tx_ready);
    EXPECT_EQ(HwaStartAdapter(pf_), HWA_SUCCESS);
    EXPECT_TRUE(Hw(pf_)->mac.tx_ready);
    EXPECT_NE(_HwaReadMacReg(pf_, ZANDOR_DMA_CTRL) & ZANDOR_DMA_CTRL_START, 0u);
    EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_VLAN_TABLE(5)), 0xFFFFFFFFu);
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaReleaseAdapter(pf_), HWA_SUCCESS);
    pf_ = nullptr;
    EXPECT_FALSE(kestrup_test::TraceMappingBalance().mismatchedUnmap);
}

TEST_F(ZandorOpenTest, EmulatedSwitchManagerAnswersThePf) {
    Boot("emulate_switch_manager = true");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    zandor_hw* hw = Hw(pf_);
    EXPECT_EQ(hw->emulate_switch_manager, 1);
    // Global-window numbers are byte offsets then.
    hwahost::sim::ClearTrace();
    // Without its window flag the number leaves 0xC, and the write lands at byte 0xC. Counted in
    // words, as the flash tests compute their SPI header offset, it would land at 4 * 0xC = 0x30.
    ASSERT_EQ(HwaWriteMacRegister32(pf_, 0x8000000C, 0x77), HWA_SUCCESS);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(0xC, 2), std::vector<u32>{0x77});

    zandor_mbx_info* mbx = &hw->mbx;
    ASSERT_EQ(mbx->ops.connect(hw, mbx), ZANDOR_SUCCESS);
    // The handshake advances only while process is called, so the test polls it a few times. The
    // mailbox has to be open before the map request, since a closed one refuses messages with
    // ZANDOR_MBX_ERR_NO_MBX.
    for (int i = 0; i < 4; i++) {
        (void)mbx->ops.process(hw, mbx);
    }
    ASSERT_EQ(mbx->state, ZANDOR_STATE_OPEN);
    ASSERT_EQ(zandor_request_lport_map_pf(hw), ZANDOR_SUCCESS);
    for (int i = 0; i < 4; i++) {
        (void)mbx->ops.process(hw, mbx);
    }
    // The map must come from the emulation inside the library: the model's switch manager received
    // nothing, so it cannot have supplied the value.
    EXPECT_EQ(hw->mac.dglort_map, 0xFF007000u);
    EXPECT_TRUE(Model().switchManager()->received.empty()) << "the switch manager stays silent";
}

} // namespace
} // namespace zandortest
