// The Plenk shared code against the model: optics identification, the link check and its reset loop,
// flow control, the address tables, the counters, loopback and the hardware initialisation.
#include "../sorva_fixture.h"

namespace sorvatest {
namespace {

using kestrup_test::Direction;

class PlenkHw : public SorvaTest {
  protected:
    // Boots the simulated machine with a good image made for the same device ID and opens it with
    // the tool flags; the tests then call the shared code directly on Hw(). A failed ASSERT_EQ
    // returns from this helper alone, so the calling test still goes on.
    void OpenBoard(u16 deviceId = SORVA_DEVICE_ID_1, const std::string& keys = "") {
        Boot(deviceId, GoodImage(deviceId), keys);
        ASSERT_EQ(Open(kToolFlags), HWA_SUCCESS);
    }
};

TEST_F(PlenkHw, OpticsByDeviceIdAndVendorLetters) {
    struct Case {
        u16 deviceId;
        std::string vendor;
        u16 upperByte; // put into the third vendor register's upper byte
        u32 type;
        const char* message;
    };
    // With SORVA_DEVICE_ID_3 the vendor letters decide: ORVAN gives VRM30615, while ORVAM, the
    // shorter ORVA and ORVAN with a changed upper byte give H7230. The letters alone are not
    // enough: ORVAN with SORVA_DEVICE_ID_2 or 0x1234 is an unknown module, and SORVA_DEVICE_ID_4
    // is identified even with XXXXX.
    const Case cases[] = {
        {SORVA_DEVICE_ID_1, "ORVAN", 0, plenk_phy_type_vrm30815, "Identified VRM30815 optics"},
        {SORVA_DEVICE_ID_2, "ORVAN", 0, plenk_phy_type_none, "Unknown physical layer module"},
        {SORVA_DEVICE_ID_3, "ORVAN", 0, plenk_phy_type_vrm30615, "Identified VRM30615 optics"},
        {SORVA_DEVICE_ID_3, "ORVAM", 0, plenk_phy_type_h7230, "Identified H7230 optics"},
        {SORVA_DEVICE_ID_3, "ORVA", 0, plenk_phy_type_h7230, "Identified H7230 optics"},
        {SORVA_DEVICE_ID_3, "ORVAN", 0x0100, plenk_phy_type_h7230, "Identified H7230 optics"},
        {SORVA_DEVICE_ID_4, "XXXXX", 0, plenk_phy_type_h7341, "Identified H7341 optics"},
        {0x1234, "ORVAN", 0, plenk_phy_type_none, "Unknown physical layer module"},
    };
    OpenBoard();
    for (const Case& c : cases) {
        Model().optics().setVendor(c.vendor);
        // The letters are stored first and the extra byte is ORed over them, so a row with 0 here
        // leaves the register as setVendor made it.
        Model().optics().poke(1, 0x803C, (u16)(Model().optics().peek(1, 0x803C) | c.upperByte));
        // Overwriting the ID in the shared structure lets one opened board serve all rows without
        // a new boot.
        Hw()->device_id = c.deviceId;
        // Drains the messages collected so far, so the check below sees just this row's line.
        Messages();
        EXPECT_EQ(plenk_identify_phy(Hw()), c.type) << c.vendor << " " << std::hex << c.deviceId;
        EXPECT_TRUE(Contains(Messages(), std::string("plenk_identify_phy: ") + c.message));
    }
}

TEST_F(PlenkHw, ALinkThatNeverComesUpCosts1800Polls) {
    OpenBoard(SORVA_DEVICE_ID_1, "link_partner = false");
    // Opening the board goes through registers too; the trace is emptied so that the exact counts
    // below belong to this one call.
    hwahost::sim::ClearTrace();
    const u64 start = NowUs();
    EXPECT_FALSE(plenk_reset_link_and_wait(Hw()));
    EXPECT_EQ(ReadsOf(0x0010), 1800u);
    EXPECT_EQ(ReadsOf(0x0720), 0u); // the PCS is asked only while the link is up
    EXPECT_EQ(kestrup_test::RegisterWritesTo(0x0000).size(), 8u);
    // 1800 polls of 13 us make 23400 us of simulated time. A loop that lost its delay would still
    // do 1800 reads but would fail here.
    EXPECT_GE(NowUs() - start, 1800u * 13u);

    // A link that is up but never aligns: the check says so and resets.
    Boot(SORVA_DEVICE_ID_1, {}, "lanes_aligned = false");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    Messages();
    plenk_check_for_link(Hw());
    EXPECT_EQ(Hw()->link_up, 0);
    EXPECT_TRUE(Contains(Messages(), "plenk_check_for_link: XPCSS Not Aligned while Status:LU is set."));

    // Up and aligned: no reset at all.
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    // Cleared after the open, so a write to register 0x0000 found in the trace can come from the
    // link check alone.
    hwahost::sim::ClearTrace();
    plenk_check_for_link(Hw());
    EXPECT_EQ(Hw()->link_up, 1);
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(0x0000).empty());
}

TEST_F(PlenkHw, FlowControlByType) {
    struct Case {
        u32 fcType;
        // After the call the setBits must all read 1 and the clearBits all 0 in register 0x0000;
        // bits in neither mask are not checked.
        u32 setBits, clearBits;
        bool pauseWritten, thresholds;
    };
    const Case cases[] = {
        {plenk_fc_off, 0x80, 0x18000000, false, false},
        {plenk_fc_receive, 0x08000000, 0x10000000, false, false},
        {plenk_fc_transmit, 0x10000000, 0x08000000, true, true},
        {plenk_fc_both, 0x18000000, 0, true, true},
        {5, 0, 0x18000000, false, false},
    };
    OpenBoard();
    for (const Case& c : cases) {
        // Each row starts from the same values, or bits left by the row before could hide a
        // missing set or clear.
        ASSERT_EQ(HwaWriteMacRegister32(handle_, 0x0000, 0x18000000),
                  HWA_SUCCESS); // both enables, bit 7 clear
        // 0x77 differs from fc_pause_time, so a row with pauseWritten false proves that the
        // register was left alone.
        ASSERT_EQ(HwaWriteMacRegister32(handle_, 0x0640, 0x77), HWA_SUCCESS);
        // 0x11 has to vanish in all five rows: those without thresholds expect 0, so the call must
        // write zero and not merely skip the register.
        ASSERT_EQ(HwaWriteMacRegister32(handle_, 0x0108, 0x11), HWA_SUCCESS);
        Hw()->fc_type = c.fcType;
        Hw()->fc_pause_time = 0x0680;
        Hw()->fc_low_water = 0x1000;
        Hw()->fc_high_water = 0x2000;
        Hw()->fc_send_xon = 1;
        Messages();
        // Type 5 matches none of the named types and still returns TRUE; the message checked at
        // the end of the loop is what gives it away.
        EXPECT_TRUE(plenk_setup_fc(Hw())) << c.fcType;
        const u32 ctrl = Model().peek(0x0000);
        EXPECT_EQ(ctrl & c.setBits, c.setBits) << c.fcType;
        EXPECT_EQ(ctrl & c.clearBits, 0u) << c.fcType;
        if (c.fcType == 5) {
            EXPECT_EQ(ctrl & 0x80, 0u); // bit 7 as read
        }
        EXPECT_EQ(Model().peek(0x0640), c.pauseWritten ? 0x0680u : 0x77u) << c.fcType;
        // The low water mark appears with bit 31 set while fc_send_xon is 1: 0x80000000 | 0x1000 =
        // 0x80001000.
        EXPECT_EQ(Model().peek(0x0108), c.thresholds ? 0x80001000u : 0u) << c.fcType;
        EXPECT_EQ(Model().peek(0x0110), c.thresholds ? 0x2000u : 0u) << c.fcType;
        EXPECT_EQ(Contains(Messages(), "plenk_setup_fc: Flow control param set incorrectly"), c.fcType == 5);
    }
}

TEST_F(PlenkHw, ReceiveAddressesAndMulticastTable) {
    OpenBoard();
    const u8 address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    plenk_rar_set(Hw(), address, 0);
    // Address bytes are packed lowest first: 00 11 22 33 becomes 0x33221100, and 44 55 becomes
    // 0x5544 in the second word, which also has bit 31 set.
    EXPECT_EQ(Model().peek(0x0180), 0x33221100u);
    EXPECT_EQ(Model().peek(0x0184), 0x80005544u);

    // Three addresses with two pad bytes each: the first two into entries 1 and 2, the third hashed.
    const u8 list[3 * 8] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01, 0xEE, 0xEE, //
                            0x01, 0x00, 0x5E, 0x00, 0x00, 0x02, 0xEE, 0xEE, //
                            0x01, 0x00, 0x5E, 0x00, 0x12, 0x34, 0xEE, 0xEE};
    Hw()->mc_filter_type = 0;
    ASSERT_EQ(HwaWriteMacRegister32(handle_, 0x0200 + 4 * 5, 0xFFFFFFFF), HWA_SUCCESS); // cleared first
    // Each list entry takes 6 + 2 = 8 bytes. The pads are 0xEE, so a wrong stride would carry 0xEE
    // bytes into the words compared below.
    plenk_mc_addr_list_update(Hw(), list, 3, 2);
    EXPECT_EQ(Hw()->num_mc_addrs, 3u);
    // Entry n sits at 0x0180 + 8 * n, which puts entry 1 at 0x0188 and 0x018C. There 01 00 5E 00
    // packs to 0x005E0001, and 00 01 to 0x0100 plus bit 31.
    EXPECT_EQ(Model().peek(0x0188), 0x005E0001u);
    EXPECT_EQ(Model().peek(0x018C), 0x80000100u);
    EXPECT_EQ(Model().peek(0x0190), 0x005E0001u);
    EXPECT_EQ(Model().peek(0x0194), 0x80000200u);
    // Filter type 0: 0x12 >> 4 | 0x34 << 4 = 0x341: word 0x1A, bit 1.
    for (u32 n = 0; n < 128; n++) {
        EXPECT_EQ(Model().peek(0x0200 + 4 * n), n == 0x1A ? 0x2u : 0u) << n;
    }

    struct HashCase {
        u32 type;
        u32 hash;
    };
    // The expected hashes are 12 bits wide and follow from the last two bytes. Type 1 is 0x12 >> 3
    // | 0x34 << 5 = 0x682, type 2 is 0x12 >> 2 | 0x34 << 6 = 0xD04, and type 3 is 0x12 | 0x34 << 8
    // = 0x3412, cut to 0x412. Type 4 gives 0.
    const u8 mc[6] = {0x01, 0, 0, 0, 0x12, 0x34};
    for (const HashCase& h :
         {HashCase{0, 0x341}, HashCase{1, 0x682}, HashCase{2, 0xD04}, HashCase{3, 0x412}, HashCase{4, 0}}) {
        Hw()->mc_filter_type = h.type;
        EXPECT_EQ(plenk_hash_mc_addr(Hw(), mc), h.hash) << h.type;
    }
}

// Indexes past a table and MDIO fields wider than five bits must not reach the registers beyond: the
// multicast table after the address entries, the transmit control after the auxiliary table, the PHY
// address and operation bits after the device field.
TEST_F(PlenkHw, OutOfRangeIndexesAndFieldsReachNoOtherRegister) {
    OpenBoard();
    // Entry 16 would lie at 0x0180 + 8 * 16 = 0x0200, so the two words there are zeroed to make a
    // stray write visible.
    ASSERT_EQ(HwaWriteMacRegister32(handle_, 0x0200, 0), HWA_SUCCESS);
    ASSERT_EQ(HwaWriteMacRegister32(handle_, 0x0204, 0), HWA_SUCCESS);
    const u32 tctl = Model().peek(0x0600);
    const u8 address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    plenk_rar_set(Hw(), address, 16);
    EXPECT_EQ(Model().peek(0x0200), 0u);
    EXPECT_EQ(Model().peek(0x0204), 0u);
    // Index 128 would land at 0x0400 + 4 * 128 = 0x0600, whose value was saved in tctl. Index 127
    // is the last one and must still be written.
    plenk_write_aux_table(Hw(), 128, 0xFFFFFFFF);
    EXPECT_EQ(Model().peek(0x0600), tctl);
    plenk_write_aux_table(Hw(), 127, 0x12345678);
    EXPECT_EQ(Model().peek(0x0400 + 4 * 127), 0x12345678u);
    // A null list counts as no addresses, even with a count of 5.
    plenk_mc_addr_list_update(Hw(), nullptr, 5, 0);
    EXPECT_EQ(Hw()->num_mc_addrs, 0u);

    (void)plenk_mdio_read(Hw(), 0x0002, 0x20, 0x21);
    // Cut to five bits, 0x21 is device 1 and 0x20 is PHY address 0. Uncut, 0x21 << 16 would set
    // bit 21 in the PHY field, and 0x20 << 21 would set bit 26 and turn the operation bits into
    // 0x0C000000.
    const u32 command = Model().peek(0x0758);
    EXPECT_EQ((command >> 16) & 0x1F, 1u); // device
    EXPECT_EQ((command >> 21) & 0x1F, 0u); // PHY address
    EXPECT_EQ(command & 0x0C000000u, 0x08000000u); // still a read cycle
}

TEST_F(PlenkHw, AddressValidity) {
    // An odd first byte marks a group address, which covers both the 01 row and the broadcast row;
    // the all-zero address is a separate case.
    const struct {
        u8 a[6];
        BOOLEAN valid;
    } cases[] = {
        {{0x00, 0xAA, 0, 0, 0, 1}, TRUE},
        {{0x01, 0, 0x5E, 0, 0, 1}, FALSE},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, FALSE},
        {{0, 0, 0, 0, 0, 0}, FALSE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mac_addr_valid(c.a), c.valid);
    }
}

TEST_F(PlenkHw, CountersAreReadOnlyWhileRunning) {
    OpenBoard();
    Model().count(0x2000, 9);
    Model().count(0x21D8, 4);
    hwahost::sim::ClearTrace();
    Hw()->adapter_stopped = 1;
    Messages();
    plenk_clear_hw_cntrs(Hw());
    EXPECT_TRUE(Contains(Messages(), "plenk_clear_hw_cntrs: Exiting because the adapter is stopped!!!"));
    // Reading clears these counters, so the early exit must come before the first read of BAR 0 or
    // counts would be lost.
    EXPECT_TRUE(kestrup_test::TraceAccesses({.direction = Direction::Read, .bar = 0}).empty());
    EXPECT_EQ(Model().peek(0x2000), 9u);

    Hw()->adapter_stopped = 0;
    plenk_clear_hw_cntrs(Hw());
    // The figure is exact: a counter added to or dropped from plenk_clear_hw_cntrs changes it.
    EXPECT_EQ(kestrup_test::TraceAccesses({.direction = Direction::Read, .bar = 0}).size(), 60u);
    EXPECT_EQ(Model().peek(0x2000), 0u);
    EXPECT_EQ(Model().peek(0x21D8), 0u);
}

TEST_F(PlenkHw, LoopbackModes) {
    OpenBoard();
    EXPECT_TRUE(plenk_set_loopback_mode(Hw(), plenk_lbm_mac));
    EXPECT_NE(Model().peek(0x0000) & 0x20, 0u);
    EXPECT_NE(Model().peek(0x4050) & 0x400, 0u);
    EXPECT_TRUE(plenk_set_loopback_mode(Hw(), plenk_lbm_off));
    EXPECT_EQ(Model().peek(0x0000) & 0x20, 0u);
    EXPECT_NE(Model().peek(0x4050) & 0x400, 0u); // the path bit stays
    Messages();
    // The invalid constant and the plain number 2 are both refused, each with its own message; one
    // drain after the two calls collects both lines.
    EXPECT_FALSE(plenk_set_loopback_mode(Hw(), plenk_lbm_invalid));
    EXPECT_FALSE(plenk_set_loopback_mode(Hw(), 2));
    const auto lines = Messages();
    EXPECT_TRUE(Contains(lines, "Loopback mode \"plenk_lbm_invalid\" specified - not setting loopback."));
    EXPECT_TRUE(Contains(lines, "plenk_set_loopback_mode: Invalid loopback mode 0x2 specified."));
}

TEST_F(PlenkHw, BusInfo) {
    struct Case {
        const char* keys;
        u32 type, speed, width;
    };
    for (const Case& c : {Case{"", plenk_bus_type_pci, plenk_bus_speed_33, plenk_bus_width_32},
                          Case{"pcix = true", plenk_bus_type_pcix, plenk_bus_speed_66, plenk_bus_width_64}}) {
        // The keys are handed over at boot, so each row needs a new boot and open.
        OpenBoard(SORVA_DEVICE_ID_1, c.keys);
        plenk_read_bus_info(Hw());
        EXPECT_EQ(Hw()->bus_type, c.type);
        EXPECT_EQ(Hw()->bus_speed, c.speed);
        EXPECT_EQ(Hw()->bus_width, c.width);
    }
}

TEST_F(PlenkHw, InitialisationOnGoodAndBadImages) {
    OpenBoard(SORVA_DEVICE_ID_1);
    // Given a count beforehand so that the zero expected after the initialisation shows real
    // clearing.
    Model().count(0x2100, 3);
    Messages();
    ASSERT_TRUE(plenk_init_hw(Hw()));
    EXPECT_EQ(std::vector<u8>(Hw()->curr_mac_addr, Hw()->curr_mac_addr + 6),
              std::vector<u8>(kMac.begin(), kMac.end()));
    EXPECT_EQ(Hw()->device_id, SORVA_DEVICE_ID_1);
    EXPECT_EQ(Hw()->phy_type, (u32)plenk_phy_type_vrm30815);
    EXPECT_EQ(Hw()->adapter_stopped, 0);
    EXPECT_EQ(Hw()->link_up, 1);
    EXPECT_EQ(Model().peek(0x2100), 0u); // counters cleared
    EXPECT_EQ(Model().peek(0x0180), 0u); // the first initialisation keeps the permanent address
    const auto lines = Messages();
    EXPECT_TRUE(Contains(lines, "plenk_init_hw: Issuing a global reset to MAC"));
    EXPECT_TRUE(Contains(lines, "plenk_init_rx_addrs:  Keeping Permanent MAC Addr =00 AA 00 "));
    EXPECT_EQ(Model().optics().resets(), 0u); // phy_type was still 0 at the reset
    // A second initialisation resets the optics and writes the address into entry 0.
    ASSERT_TRUE(plenk_init_hw(Hw()));
    EXPECT_EQ(Model().optics().resets(), 1u);
    // The first run left 00 AA 00 7B 12 34 in curr_mac_addr; packed lowest byte first, that is
    // 0x7B00AA00 and 0x3412 with bit 31.
    EXPECT_EQ(Model().peek(0x0180), 0x7B00AA00u);
    EXPECT_EQ(Model().peek(0x0184), 0x80003412u);

    std::vector<u16> bad = GoodImage();
    bad[0] = 0x0101; // a group address
    // The checksum is made to fit the changed word, so the image itself is accepted and the
    // address is what stops the initialisation.
    Boot(SORVA_DEVICE_ID_1, WithChecksum(bad));
    ASSERT_EQ(Open(), HWA_SUCCESS);
    Messages();
    EXPECT_FALSE(plenk_init_hw(Hw()));
    EXPECT_TRUE(Contains(Messages(), "plenk_init_hw: MAC address invalid after plenk_init_rx_addrs"));
}

TEST_F(PlenkHw, BadLinkCheckOnlyOnVrm30815) {
    OpenBoard();
    Hw()->phy_type = plenk_phy_type_h7341;
    hwahost::sim::ClearTrace();
    EXPECT_FALSE(plenk_check_for_bad_link(Hw()));
    EXPECT_TRUE(kestrup_test::TraceAccesses({.direction = Direction::Read, .bar = 0}).empty());
    Hw()->phy_type = plenk_phy_type_vrm30815;
    // 251 in register 0x2190 makes a bad link, while 250 in 0x2188 with last_rfc_count at 0 does
    // not, so the two calls pin the limit from both sides.
    Model().count(0x2190, 251);
    EXPECT_TRUE(plenk_check_for_bad_link(Hw()));
    EXPECT_EQ(Hw()->last_lfc_count, 251u);
    Model().count(0x2188, 250);
    Hw()->last_rfc_count = 0;
    EXPECT_FALSE(plenk_check_for_bad_link(Hw()));
}

TEST_F(PlenkHw, GlobalResetAndStop) {
    OpenBoard();
    EXPECT_EQ(plenk_global_reset(Hw()), 0x03F40000u);
    // With the flag set, the stop would take its early exit and leave the 0x2 written next in
    // register 0x0100.
    Hw()->adapter_stopped = 0;
    ASSERT_EQ(HwaWriteMacRegister32(handle_, 0x0100, 0x2), HWA_SUCCESS);
    EXPECT_FALSE(plenk_adapter_stop(Hw())); // bit 26 reads back clear once the reset is done
    EXPECT_EQ(Hw()->adapter_stopped, 1);
    EXPECT_EQ(Model().peek(0x0100), 0u);
    Messages();
    // Both stops return FALSE here, so the message is what tells the early exit from a stop that
    // did its work.
    EXPECT_FALSE(plenk_adapter_stop(Hw()));
    EXPECT_TRUE(
        Contains(Messages(), "plenk_adapter_stop: Exiting because the adapter is already stopped!!!"));
}

} // namespace
} // namespace sorvatest
