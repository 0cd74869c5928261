// The PF's own operations: reset and initialisation, the VLAN table, the MAC address, the forwarding
// and port messages to the switch manager, the logical-port decoder, faults and host state.
#include <cstring>
#include <memory>

#include "zandor_fixture.h"

namespace zandortest {
namespace {

// Drives the PF code against a simulated device and checks it from three sides: return codes,
// register contents read back, and the messages the simulated switch manager recorded. Tests begin
// with Boot, which takes optional simulator settings, then Open, and take the hardware pointer
// through Pf() after that. Mailbox traffic moves only when a test pumps it, so a reply is looked
// for after Pump and not straight after the request. Register write counts come from an access
// trace that tests clear just before the step they measure.
class ZandorPfTest : public ZandorTest {
  protected:
    zandor_hw* Pf() { return Hw(pf_); }
    zandor_mbx_info* Mbx() { return &Pf()->mbx; }
    // The result of each round is dropped on purpose: tests judge the outcome by mailbox state,
    // error counters or recorded messages.
    void Pump(int rounds) {
        for (int i = 0; i < rounds; i++) {
            (void)Mbx()->ops.process(Pf(), Mbx());
        }
    }
    // A PF whose switch-manager mailbox is open and whose logical-port map the switch manager answered.
    void Connected(const std::string& keys = "") {
        // A failed ASSERT in this helper returns from the helper only, so the calling test would
        // run on with a mailbox that is not open. The helper stops at the open mailbox; tests that
        // need the logical-port map ask for it afterwards and pump again.
        Boot(keys);
        ASSERT_EQ(Open(), HWA_SUCCESS);
        ASSERT_EQ(Mbx()->ops.connect(Pf(), Mbx()), ZANDOR_SUCCESS);
        Pump(4);
        ASSERT_EQ(Mbx()->state, ZANDOR_STATE_OPEN);
    }
    // Returns the model's own list by reference, so clearing it here makes a later comparison see
    // only newer messages.
    std::vector<std::vector<std::uint32_t>>& Received() { return Model().switchManager()->received; }
    // Counts PF writes to one register since the trace was last cleared. Register numbers index
    // 32-bit words while the trace holds byte offsets, hence the factor of 4.
    size_t Writes(u32 reg) {
        return kestrup_test::TraceAccesses({.direction = kestrup_test::Direction::Write,
                                            .bar = 0,
                                            .offset = 4 * reg,
                                            .function = kPfBdf})
            .size();
    }
};

TEST_F(ZandorPfTest, ResetInitialisesAndReportsDataPathFaults) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    zandor_hw* hw = Pf();
    ASSERT_EQ(zandor_reset_hw_pf(hw), ZANDOR_SUCCESS);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_RESET_PATTERN_REG), ZANDOR_RESET_PATTERN);
    // Speed and default VLAN must be in place before initialisation, because the values checked
    // below derive from them: 5000 gives scale 1, and VLAN 7 shows up from bit 16 of every checked
    // TXQCTL, here that of queue 3.
    hw->bus.speed = 5000;
    hw->mac.default_vid = 7;
    ASSERT_EQ(zandor_init_hw_pf(hw), ZANDOR_SUCCESS);
    EXPECT_EQ(hw->mac.itr_scale, 1);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_DMA_CTRL_PF), 0x4008111u);
    EXPECT_EQ(hw->mac.max_queues, 128);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_DGLORTMAP(0)), 0u);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_DGLORTMAP(7)), 0xFFFFu);
    // Each moderator entry links to the one before it, so entry 255 holds 254.
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_ITR2(255)), 254u);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_TXQ(255, ZANDOR_TX_INT)), (255u << 3) | 0x50000u);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_TXQ(3, ZANDOR_TXQCTL)), (7u << 16) | 0x1000003Fu);

    struct Speed {
        u32 mts;
        u8 scale;
        u32 dma;
    };
    // Initialisation can be repeated without a reset, and each run must replace the
    // speed-dependent bits. The low part 0x8111 is the same for all speeds; the part from bit 23
    // up is 7 for 2500, 8 for 5000 and 9 for 8000. An unknown speed of 0 leaves that part zero and
    // takes scale 0.
    for (const Speed& s : {Speed{2500, 2, 0x3808111u}, Speed{8000, 0, 0x4808111u}, Speed{0, 0, 0x8111u}}) {
        hw->bus.speed = s.mts;
        ASSERT_EQ(zandor_init_hw_pf(hw), ZANDOR_SUCCESS);
        EXPECT_EQ(hw->mac.itr_scale, s.scale) << s.mts;
        EXPECT_EQ(zandor_read_reg(hw, ZANDOR_DMA_CTRL_PF), s.dma) << s.mts;
    }

    // Each failure needs its own Boot, since the setting belongs to the simulated device. Pf() is
    // called afresh each time instead of reusing the pointer from the first boot.
    Boot("dma_work_pending = true");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    EXPECT_EQ(zandor_reset_hw_pf(Pf()), ZANDOR_ERR_DMA_PENDING);
    Boot("datapath_reset_fails = true");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    EXPECT_EQ(zandor_reset_hw_pf(Pf()), ZANDOR_ERR_RESET_FAILED);
    Boot("queues_stuck = true");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    // An enabled queue gives the reset something to wait for. Unlike pending DMA, a queue that
    // never stops does not fail the reset; it is only counted in reset_while_pending.
    zandor_write_reg(Pf(), ZANDOR_TXQ(0, ZANDOR_TXDCTL), ZANDOR_TXDCTL_ENABLE);
    EXPECT_EQ(zandor_reset_hw_pf(Pf()), ZANDOR_SUCCESS) << "queues still busy: the reset goes on";
    EXPECT_EQ(Pf()->mac.reset_while_pending, 1u);
}

TEST_F(ZandorPfTest, VlanWalkWritesOnlyChangedWords) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    zandor_hw* hw = Pf();
    hwahost::sim::ClearTrace();
    // VLAN 30 and two more: bits 30 and 31 of word 0, bit 0 of word 1, in VSI 2's table.
    ASSERT_EQ(zandor_update_vlan_pf(hw, 0x0002001E, 2, true), ZANDOR_SUCCESS);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_VLAN_TABLE_VSI(2, 0)), 0xC0000000u);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_VLAN_TABLE_VSI(2, 1)), 0x1u);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_VLAN_TABLE_VSI(1, 0)), 0u);
    // The trace is cleared so that the zero below covers the repeated request alone. The range is
    // the one already set, so no table word changes and none may be written.
    hwahost::sim::ClearTrace();
    ASSERT_EQ(zandor_update_vlan_pf(hw, 0x0002801E, 2, true), ZANDOR_SUCCESS) << "bit 15 is ignored";
    EXPECT_EQ(Writes(ZANDOR_VLAN_TABLE_VSI(2, 0)) + Writes(ZANDOR_VLAN_TABLE_VSI(2, 1)), 0u);
    // Upper half zero means a single VLAN: clearing 31 turns 0xC0000000 into 0x40000000 and leaves
    // VLAN 30 set.
    ASSERT_EQ(zandor_update_vlan_pf(hw, 31, 2, false), ZANDOR_SUCCESS);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_VLAN_TABLE_VSI(2, 0)), 0x40000000u);
    // A long run covers whole words.
    ASSERT_EQ(zandor_update_vlan_pf(hw, (95u << 16) | 4000, 0, true), ZANDOR_SUCCESS);
    // The upper half counts the VLANs after the first, so 95 with 4000 covers 4000 to 4095. 4000 /
    // 32 is 125 with no remainder, so words 125 to 127 fill completely and word 124 stays clear.
    for (u32 w : {125u, 126u, 127u}) {
        EXPECT_EQ(zandor_read_reg(hw, ZANDOR_VLAN_TABLE_VSI(0, w)), 0xFFFFFFFFu) << w;
    }
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_VLAN_TABLE_VSI(0, 124)), 0u);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_VLAN_TABLE_VSI(1, 0)), 0u);

    hwahost::sim::ClearTrace();
    struct Bad {
        u32 vid;
        u8 vsi;
    };
    // vsi out of range, bits above 27, VLAN 4096, and a run past 4095 into the next VSI's table.
    for (const Bad& b : {Bad{1, 65}, Bad{0x10000001, 0}, Bad{0x1000, 0}, Bad{(2u << 16) | 4094, 0}}) {
        EXPECT_EQ(zandor_update_vlan_pf(hw, b.vid, b.vsi, true), ZANDOR_ERR_PARAM) << std::hex << b.vid;
    }
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_VLAN_TABLE_VSI(1, 0)), 0u);
    // The value check alone would miss a write of zero to a word that is already zero; the trace
    // count catches it.
    EXPECT_EQ(Writes(ZANDOR_VLAN_TABLE_VSI(1, 0)), 0u);
}

// A VLAN set or cleared (as a VF's request has it done) on a PF gone from the bus: its all-ones table words
// are not taken for VLANs already set, nor written back with bits cleared; the request fails.
TEST_F(ZandorPfTest, VlanOnAPfOffTheBusFailsAndWritesNothing) {
    // Both directions are needed. With all-ones words a set finds nothing to change and would
    // write nothing anyway, so there the error code is what tells; a clear would find bits to
    // remove and write them back.
    for (const bool set : {true, false}) {
        SCOPED_TRACE(set ? "set" : "clear");
        Boot();
        ASSERT_EQ(Open(), HWA_SUCCESS);
        zandor_hw* hw = Pf();
        // The PF is silenced only after Open has brought it up, and every pass boots again because
        // the last one left it silent.
        kestrup_test::SilenceFunction(kPfBdf.bus, kPfBdf.device, kPfBdf.function);
        hwahost::sim::ClearTrace();
        EXPECT_EQ(zandor_update_vlan_pf(hw, (2u << 16) | 30, 2, set), ZANDOR_ERR_NO_RESOURCES);
        EXPECT_EQ(Writes(ZANDOR_VLAN_TABLE_VSI(2, 0)) + Writes(ZANDOR_VLAN_TABLE_VSI(2, 1)), 0u);
    }
}

TEST_F(ZandorPfTest, MacAddressWords) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    zandor_hw* hw = Pf();
    hw->emulate_switch_manager = 0;
    // The six address bytes are split over two words: the top three bytes of word 1, then the low
    // three bytes of word 0. The spare byte of each word must be 0xFF, or the address is refused.
    zandor_write_reg(hw, ZANDOR_MAC_WORD1, 0x001122FFu);
    zandor_write_reg(hw, ZANDOR_MAC_WORD0, 0xFF334455u);
    ASSERT_EQ(zandor_read_mac_addr_pf(hw), ZANDOR_SUCCESS);
    const u8 expected[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(hw->mac.perm_addr, expected, 6), 0);
    EXPECT_EQ(std::memcmp(hw->mac.addr, expected, 6), 0);
    zandor_write_reg(hw, ZANDOR_MAC_WORD0, 0xFE334455u);
    EXPECT_EQ(zandor_read_mac_addr_pf(hw), ZANDOR_ERR_INVALID_MAC_ADDR);
    zandor_write_reg(hw, ZANDOR_MAC_WORD1, 0x001122FEu);
    EXPECT_EQ(zandor_read_mac_addr_pf(hw), ZANDOR_ERR_INVALID_MAC_ADDR);

    // The registers still hold the words refused above, so success here shows that the emulated
    // address is fixed and not read from them.
    hw->emulate_switch_manager = 1;
    ASSERT_EQ(zandor_read_mac_addr_pf(hw), ZANDOR_SUCCESS);
    const u8 emulated[6] = {0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0xFF};
    EXPECT_EQ(std::memcmp(hw->mac.perm_addr, emulated, 6), 0);
}

TEST_F(ZandorPfTest, LportMapGatesMessagesToTheSwitchManager) {
    Connected();
    zandor_hw* hw = Pf();
    const u8 uc[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const u8 mc[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    // Before the map only glort 0xFFFF is ours.
    EXPECT_EQ(zandor_update_uc_addr_pf(hw, 0x1000, uc, 5, true, 0), ZANDOR_ERR_PARAM);

    // The request only queues a message; the map is stored when the reply is processed during
    // Pump. From then on ports such as 0x1001 are accepted, while 0x2001 and 0x0FC1 remain
    // foreign.
    ASSERT_EQ(zandor_request_lport_map_pf(hw), ZANDOR_SUCCESS);
    Pump(4);
    ASSERT_EQ(hw->mac.dglort_map, hwasim::zandor::SwitchManager::kLportMap);
    // Drops the traffic from setting up, so that the list below is exactly what the next five
    // calls send.
    Received().clear();

    // Five calls give five messages: one each for the two addresses and the mode, none for count
    // 0, and two for the disable. Bits 20 and up of a header hold the length in bytes after that
    // word, so 0x01010002 announces 16 bytes. In the last word of an address entry the top byte is
    // 0 for an add and 1 for a removal, as in 0x01001002.
    ASSERT_EQ(zandor_update_uc_addr_pf(hw, 0x1001, uc, 0x8005, true, 0x3), ZANDOR_SUCCESS);
    ASSERT_EQ(zandor_update_mc_addr_pf(hw, 0x1002, mc, 9, false), ZANDOR_SUCCESS);
    ASSERT_EQ(zandor_update_xcast_mode_pf(hw, 0x1003, 2), ZANDOR_SUCCESS);
    ASSERT_EQ(zandor_update_lport_state_pf(hw, 0x1004, 0, true), ZANDOR_SUCCESS) << "count 0 sends nothing";
    ASSERT_EQ(zandor_update_lport_state_pf(hw, 0x1004, 2, false), ZANDOR_SUCCESS);
    Pump(4);
    const std::vector<std::vector<std::uint32_t>> expected = {
        // 0x2 with a 12-byte entry: MAC words, VLAN 5 (bit 15 dropped), glort, flags, add.
        {0x01010002u, 0x00C00003u, 0x22334455u, 0x00050211u, 0x00031001u},
        {0x01010002u, 0x00C00003u, 0x5E000001u, 0x00090100u, 0x01001002u},
        {0x00810001u, 0x00400002u, 0x00021003u},
        // Disabling a port first sets its mode to 3.
        {0x00810001u, 0x00400002u, 0x00031004u},
        {0x00810201u, 0x0040000Cu, 0x00021004u},
    };
    EXPECT_EQ(Received(), expected);

    struct Bad {
        const char* what;
        s32 status;
    };
    const u8 zero[6] = {};
    const u8 bc[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Has to come before the list, because the refused calls run while the list is built, not
    // inside the loop.
    Received().clear();
    for (const Bad& b : {Bad{"multicast as unicast", zandor_update_uc_addr_pf(hw, 0x1001, mc, 1, true, 0)},
                         Bad{"zero MAC", zandor_update_uc_addr_pf(hw, 0x1001, zero, 1, true, 0)},
                         Bad{"unicast as multicast", zandor_update_mc_addr_pf(hw, 0x1001, uc, 1, true)},
                         Bad{"broadcast elsewhere", zandor_update_mc_addr_pf(hw, 0x2001, bc, 1, true)},
                         Bad{"VLAN 4096", zandor_update_uc_addr_pf(hw, 0x1001, uc, 0x1000, true, 0)},
                         Bad{"mode 4", zandor_update_xcast_mode_pf(hw, 0x1001, 4)},
                         Bad{"foreign port", zandor_update_lport_state_pf(hw, 0x0FC1, 1, true)}}) {
        EXPECT_EQ(b.status, ZANDOR_ERR_PARAM) << b.what;
    }
    // Pumping before the check makes sure that a message queued by a refused call would have
    // reached the switch manager.
    Pump(4);
    EXPECT_TRUE(Received().empty());
}

TEST_F(ZandorPfTest, LportMapAndPvidMessagesAreChecked) {
    Connected();
    zandor_hw* hw = Pf();
    auto& sm = *Model().switchManager();
    struct Case {
        u32 map;
        // The upper half of a map is the mask, the lower half the glort. The valid case must come
        // first: the other three expect its value to survive, which shows that a refused map
        // leaves the stored one alone. 0x70FF fails because its low byte lies outside mask 0xFF00.
        u32 result;
    };
    // Accepted; mask not contiguous; glort outside the mask; no mask.
    for (const Case& c : {Case{0xFF007000u, 0xFF007000u}, Case{0xF0F07000u, 0xFF007000u},
                          Case{0xFF0070FFu, 0xFF007000u}, Case{0x00000000u, 0xFF007000u}}) {
        sm.send({0x10100u | (8u << 20), ZANDOR_PF_ATTR_ID_LPORT_MAP | (4u << 20), c.map});
        Pump(3);
        EXPECT_EQ(hw->mac.dglort_map, c.result) << std::hex << c.map;
    }
    // The counter adds up over the test: three refused maps here, then the refused VLAN makes
    // four.
    EXPECT_EQ(Mbx()->rx_parse_err, 3u);
    sm.send({0x10400u | (8u << 20), ZANDOR_PF_ATTR_ID_UPDATE_PVID | (4u << 20), (4096u << 16) | 0x7001});
    Pump(3);
    EXPECT_EQ(Mbx()->rx_parse_err, 4u) << "VLAN 4096 is refused";
}

// One rss bit and one pc bit make groups of 2 * 2 = 4 queues, and one vsi bit makes two groups, so
// the decoder covers the eight queues 16 to 23. Queue 24 is the first one past them and must keep
// glort 0.
TEST_F(ZandorPfTest, DglortDecoderAndQueueGlorts) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    zandor_hw* hw = Pf();
    zandor_dglort_cfg cfg{.glort = 0x7010,
                          .queue_base = 16,
                          .vsi_base = 1,
                          .index = 1,
                          .rss_bits = 1,
                          .pc_bits = 1,
                          .vsi_bits = 1,
                          .queue_bits = 0,
                          .shared_bits = 0,
                          .inner_rss = 1};
    ASSERT_EQ(zandor_configure_dglort_map_pf(hw, &cfg), ZANDOR_SUCCESS);
    // Two groups of four queues: 16..19 glort 0x7010, 20..23 glort 0x7011.
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_TXQ(19, ZANDOR_TX_SGLORT)), 0x7010u);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_RXQ(20, ZANDOR_RX_SGLORT)), 0x7011u);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_RXQ(24, ZANDOR_RX_SGLORT)), 0u);
    // Traffic class: odd queues class 1.
    EXPECT_EQ((zandor_read_reg(hw, ZANDOR_TXQ(17, ZANDOR_TXQCTL)) >> 7) & 7u, 1u);
    EXPECT_EQ((zandor_read_reg(hw, ZANDOR_TXQ(18, ZANDOR_TXQCTL)) >> 7) & 7u, 0u);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_DGLORTDEC(1)),
              (1u << 27) | (1u << 24) | (16u << 16) | (1u << 14) | (1u << 7) | (1u << 4));
    // The mask 0xFFFE ignores the lowest glort bit, so this one entry matches both 0x7010 and
    // 0x7011.
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_DGLORTMAP(1)), 0xFFFE7010u);

    // Each pass spoils one field of a fresh copy, so a refusal can only come from that field. The
    // listed members must share one type, or the loop's list would not compile.
    for (auto bad : {&zandor_dglort_cfg::index, &zandor_dglort_cfg::rss_bits, &zandor_dglort_cfg::pc_bits,
                     &zandor_dglort_cfg::vsi_bits, &zandor_dglort_cfg::queue_bits}) {
        zandor_dglort_cfg c = cfg;
        c.*bad = 9;
        EXPECT_EQ(zandor_configure_dglort_map_pf(hw, &c), ZANDOR_ERR_PARAM);
    }
    zandor_dglort_cfg c = cfg;
    // Tested apart from the loop because 9 is not past the last queue, 255, while 256 is.
    c.queue_base = 256;
    EXPECT_EQ(zandor_configure_dglort_map_pf(hw, &c), ZANDOR_ERR_PARAM);
    EXPECT_EQ(zandor_configure_dglort_map_pf(hw, nullptr), ZANDOR_ERR_PARAM);
}

TEST_F(ZandorPfTest, FaultRecordsAndModerator) {
    Boot("fault_kind = \"dma\"");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    zandor_hw* hw = Pf();
    // A fault can be fetched once. Asking for a unit with no record, or for an unknown unit, gives
    // the same error as a second read.
    zandor_fault fault{};
    EXPECT_EQ(zandor_get_fault_pf(hw, ZANDOR_FAULT_PCIE, &fault), ZANDOR_ERR_PARAM) << "no record";
    EXPECT_EQ(zandor_get_fault_pf(hw, 0x9, &fault), ZANDOR_ERR_PARAM);
    ASSERT_EQ(zandor_get_fault_pf(hw, ZANDOR_FAULT_DMA, &fault), ZANDOR_SUCCESS);
    EXPECT_EQ(fault.address, 0x123456789ABCDEF0ull);
    EXPECT_EQ(fault.info, 0x55u);
    EXPECT_EQ(fault.function, 3);
    EXPECT_EQ(fault.kind, 0x21);
    EXPECT_EQ(zandor_get_fault_pf(hw, ZANDOR_FAULT_DMA, &fault), ZANDOR_ERR_PARAM) << "read clears it";

    Boot("fault_kind = \"switch\"");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    // Bit 14: the PF itself, whatever bits 13:8 say.
    zandor_write_reg(Pf(), ZANDOR_FAULT_SWITCH + 3, ZANDOR_FAULT_PF | (5u << 8) | 0x11u);
    ASSERT_EQ(zandor_get_fault_pf(Pf(), ZANDOR_FAULT_SWITCH, &fault), ZANDOR_SUCCESS);
    EXPECT_EQ(fault.function, 0);
    EXPECT_EQ(fault.kind, 0x11);

    hw = Pf();
    // Masks every vector from 1 up except 12 and 40, so the highest unmasked one is 40. Without
    // VFs that number goes both to the last-PF register and to the list head.
    for (u32 n = 1; n < 256; n++) {
        zandor_write_reg(hw, ZANDOR_MSIX_VECTOR_CTRL(n), n == 40 || n == 12 ? 0 : 1);
    }
    hw->iov.num_vfs = 0;
    zandor_update_int_moderator_pf(hw);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_ITR_LAST_PF), 40u);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_ITR2(0)), 40u);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_ITR_SYNC), ZANDOR_ITR_SYNC_ON);
    // With 40 masked the highest unmasked vector is 12. Now that VFs exist only the last-PF
    // register follows; entry 0 still holds 40 from the first call.
    zandor_write_reg(hw, ZANDOR_MSIX_VECTOR_CTRL(40), 1);
    hw->iov.num_vfs = 2;
    zandor_update_int_moderator_pf(hw);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_ITR_LAST_PF), 12u);
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_ITR2(0)), 40u) << "with VFs the list head stays";

    zandor_set_dma_mask_pf(hw, 0x0000FFFFFFFFFFFFull);
    // The register takes the upper 32 bits of the mask, and for a 48-bit mask those are 0xFFFF.
    EXPECT_EQ(zandor_read_reg(hw, ZANDOR_PHYS_DMA_MASK), 0xFFFFu);
}

TEST_F(ZandorPfTest, HostReadyOnlyAfterTheLportMapReply) {
    Connected("switch_ready = false");
    zandor_hw* hw = Pf();
    // Starts as true so that a value left untouched can be told from one set to false.
    bool ready = true;
    EXPECT_EQ(zandor_get_host_state_pf(hw, &ready), ZANDOR_SUCCESS);
    EXPECT_TRUE(ready) << "switch not ready: the caller's value stays";
    EXPECT_TRUE(Received().empty());

    Connected();
    hw = Pf();
    ready = true;
    // Nothing else in this test asks for the map, so this call itself sends the request while it
    // reports not ready. Only after Pump has processed the reply does the same call report true.
    ASSERT_EQ(zandor_get_host_state_pf(hw, &ready), ZANDOR_SUCCESS);
    EXPECT_FALSE(ready);
    Pump(4);
    ASSERT_EQ(hw->mac.dglort_map, hwasim::zandor::SwitchManager::kLportMap);
    ASSERT_EQ(zandor_get_host_state_pf(hw, &ready), ZANDOR_SUCCESS);
    EXPECT_TRUE(ready);
}

TEST_F(ZandorPfTest, GlobalStatisticsFollowTheOwnerTag) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    zandor_hw* hw = Pf();
    hw->mac.max_queues = 4;
    auto stats = std::make_unique<zandor_hw_stats>();
    zandor_write_reg(hw, ZANDOR_GLOBAL_STATS_BASE + 2, 100);
    // Takes the current 100 as the base, so the later reading of 130 counts as 30 and not 130.
    zandor_rebind_hw_stats_pf(hw, stats.get());
    EXPECT_EQ(stats->global[2].count, 0u) << "the first read only binds";
    zandor_write_reg(hw, ZANDOR_GLOBAL_STATS_BASE + 2, 130);
    zandor_update_hw_stats_pf(hw, stats.get());
    EXPECT_EQ(stats->global[2].count, 30u);
    // A new owner tag: the counts restart from the next read.
    zandor_write_reg(hw, ZANDOR_TXQ(0, ZANDOR_TXQCTL), 0x5);
    zandor_write_reg(hw, ZANDOR_GLOBAL_STATS_BASE + 2, 150);
    // The step from 130 to 150 falls across the owner change, so it is not counted; 150 only
    // becomes the new base. That is why 151 adds one and the total is 31, not 51.
    zandor_update_hw_stats_pf(hw, stats.get());
    EXPECT_EQ(stats->global[2].count, 30u);
    // The stored tag is the owner value 5 with bit 31 set as well.
    EXPECT_EQ(stats->global[0].base_h, 0x80000005u);
    zandor_write_reg(hw, ZANDOR_GLOBAL_STATS_BASE + 2, 151);
    zandor_update_hw_stats_pf(hw, stats.get());
    EXPECT_EQ(stats->global[2].count, 31u);
}

} // namespace
} // namespace zandortest
