// The PF's side of its VFs: pools of queues and vectors, rate limits, the moderator chain, the default MAC
// address and VLAN, resetting a VF's resources, logical ports, and a VF's requests served through the
// mailbox, up to a whole enable round trip.
#include <cstring>
#include <memory>

#include "module6/shared/zandor_vf.h"
#include "zandor_fixture.h"

namespace zandortest {
namespace {

using hwasim::zandor::SwitchManager;

// These tests set up VF state through the PF's shared code, then read the simulated registers back
// to see what really reached the device. BootPf links a PF and a VF over one mailbox. The tests
// then either call the PF's functions directly with a hand-made zandor_vf_info, or drive the VF's
// own calls and pump the mailboxes until the answers arrive. Most of them must assign resources,
// or set the VF and pool counts by hand, before any per-VF call, because queue and vector indices
// come from those counts. Refusals are checked by error code, and often by unchanged registers or
// an empty write trace.
class ZandorPfVfTest : public ZandorTest {
  protected:
    // A PF with its VF on the linked mailbox; with `connected` the switch-manager mailbox is open and
    // the logical-port map (mask 0xFFC0, base glort 0x1000) known.
    void BootPf(const std::string& pfKeys = "", bool connected = false) {
        // Both sides need the same link name, otherwise the PF's and the VF's mailboxes would not
        // meet.
        Boot("mailbox_link = \"iov\"\n" + pfKeys, "mailbox_link = \"iov\"");
        ASSERT_EQ(Open(), HWA_SUCCESS);
        ASSERT_EQ(OpenVf(), HWA_SUCCESS);
        // The VF limit is set by hand, and the assignments below are checked against it. With 64,
        // the largest table case of 64 VFs just fits.
        Pf()->iov.total_vfs = 64;
        if (connected) {
            // The steps build on each other: the mailbox is connected and pumped until it is open,
            // then the map is requested and pumped in. The messages this exchange leaves are
            // dropped at the end, so a test can compare Received() with exactly what it caused
            // itself.
            zandor_mbx_info* sm = &Pf()->mbx;
            ASSERT_EQ(sm->ops.connect(Pf(), sm), ZANDOR_SUCCESS);
            PumpSm();
            ASSERT_EQ(zandor_request_lport_map_pf(Pf()), ZANDOR_SUCCESS);
            PumpSm();
            ASSERT_EQ(Pf()->mac.dglort_map, SwitchManager::kLportMap);
            Received().clear();
        }
    }
    zandor_hw* Pf() { return Hw(pf_); }
    zandor_hw* Vf() { return Hw(vf_); }
    u32 Read(u32 reg) { return zandor_read_reg(Pf(), reg); }
    void Write(u32 reg, u32 value) { zandor_write_reg(Pf(), reg, value); }
    std::vector<std::vector<std::uint32_t>>& Received() { return Model().switchManager()->received; }
    void PumpSm() {
        // Nothing runs in the background. A message or answer moves only when process is called,
        // so several rounds are needed for a request to go out and its reply to be taken in.
        for (int i = 0; i < 4; i++) {
            (void)Pf()->mbx.ops.process(Pf(), &Pf()->mbx);
        }
    }

    // VF `idx`'s record as the PF keeps it, zero-filled.
    std::unique_ptr<zandor_vf_info> VfRecord(u8 idx, u8 vsi) {
        auto vf = std::make_unique<zandor_vf_info>();
        std::memset(vf.get(), 0, sizeof(*vf));
        vf->vf_idx = idx;
        vf->vsi = vsi;
        return vf;
    }
    // Counts the PF's register writes since the trace was last cleared. Call ClearTrace first, or
    // the set-up's own writes are counted too.
    size_t Writes() {
        return kestrup_test::TraceAccesses(
                   {.direction = kestrup_test::Direction::Write, .bar = 0, .function = kPfBdf})
            .size();
    }
};

TEST_F(ZandorPfVfTest, PoolsDivideTheUpperQueuesAndVectors) {
    BootPf();
    zandor_hw* hw = Pf();
    // Queues outside a VF's share carry this VLAN in bits 31:16 of TXQCTL, which is the 3u << 16
    // expected below.
    hw->mac.default_vid = 3;
    struct Case {
        u16 vfs;
        u16 pools;
        u16 queues;
        u16 vectors;
        u16 firstQueue;
        u16 stride;
    };
    // Pool size follows the number of pools, while the first queue follows the number of VFs. For
    // 2 VFs in 20 pools a pool has 4 queues, and the VFs take only the top two pools: 256 - 2 * 4
    // = 248. The stride in the queue map is 256 entries up to 8 VFs and 32 from 9 on.
    for (const Case& c :
         {Case{8, 8, 16, 32, 128, 256}, Case{9, 9, 8, 32, 184, 32}, Case{2, 20, 4, 16, 248, 256},
          Case{64, 64, 2, 8, 128, 32}, Case{3, 3, 16, 32, 208, 256}}) {
        SCOPED_TRACE(testing::Message() << c.vfs << " VFs in " << c.pools << " pools");
        ASSERT_EQ(zandor_iov_assign_resources_pf(hw, c.vfs, c.pools), ZANDOR_SUCCESS);
        EXPECT_EQ(zandor_queues_per_pool(hw), c.queues);
        EXPECT_EQ(zandor_vectors_per_pool(hw), c.vectors);
        EXPECT_EQ(zandor_vf_queue_index(hw, 0), c.firstQueue);
        EXPECT_EQ(zandor_vf_queue_map_stride(hw), c.stride);

        const u16 last = static_cast<u16>(c.vfs - 1);
        const u32 q = zandor_vf_queue_index(hw, last) + 1; // the last VF's second queue
        EXPECT_EQ(q - 1 + c.queues, 256u) << "the last pool ends with the last queue";
        // For the last of 8 VFs this is VLAN 3, traffic class 7 and owner 0x40 | 7, together
        // 0x31C47. The traffic class has the same number as the VF.
        EXPECT_EQ(Read(ZANDOR_TXQ(q, ZANDOR_TXQCTL)), (3u << 16) | (u32{last} << 10) | 0x40u | last);
        // The receive side holds the same owner tag two bits higher, for VF 7 0x47 << 2 = 0x11C.
        EXPECT_EQ(Read(ZANDOR_RXQ(q, ZANDOR_RXQCTL)), (0x40u | last) << 2);
        EXPECT_EQ(Read(ZANDOR_RXQ(q, ZANDOR_RXQ_VF_CTL)), 0x201u);
        // The last VF's map: its queues, then its first queue; the rest of the map queue 0.
        const u32 entry = u32{last} * c.stride;
        EXPECT_EQ(Read(ZANDOR_TQMAP(entry + 1)), q);
        // This is the first map slot past the VF's own queues. It and the rest of the stride
        // repeat the VF's first queue, so no slot leads to a queue of another VF.
        EXPECT_EQ(Read(ZANDOR_RQMAP(entry + c.queues)), q - 1);
        EXPECT_EQ(Read(ZANDOR_TQMAP(entry + c.stride - 1)), q - 1);
        // 8 VFs at stride 256 and 64 VFs at stride 32 both end at entry 2048, so the entry after
        // the last VF is read only where the map still has one.
        if (entry + c.stride < ZANDOR_QMAP_ENTRIES) {
            EXPECT_EQ(Read(ZANDOR_TQMAP(entry + c.stride)), 0u);
        }
        // The queue just below the share belonged to a VF in the case before: 183 with 8 VFs, 247
        // with 9, 207 with 64. It must be back at its initial setting, or an old VF would still
        // own it. When the share starts at 128, the queue below lies outside the upper half and is
        // not looked at.
        if (c.firstQueue > 128) {
            EXPECT_EQ(Read(ZANDOR_TXQ(c.firstQueue - 1, ZANDOR_TXQCTL)), (3u << 16) | ZANDOR_TXQCTL_INIT);
            EXPECT_EQ(Read(ZANDOR_RXQ(c.firstQueue - 1, ZANDOR_RXQCTL)), 0xFCu);
        }
        // Vectors: each follows the one before, a pool's first the first of the pool before; entry 0
        // closes the chain at the last VF's first vector.
        const u32 v = zandor_vf_vector_index(hw, last);
        // Vectors count upwards from 256 while queues are packed against the top, so the last of 8
        // VFs starts at vector 256 + 7 * 32 = 480.
        EXPECT_EQ(v, 256u + last * c.vectors);
        EXPECT_EQ(Read(ZANDOR_ITR2(v + 1)), v);
        // Entry 256 + c.vectors is VF 1's first vector. It points to VF 0's first vector and not
        // to its last, until the moderator is assigned or the VF is reset.
        EXPECT_EQ(Read(ZANDOR_ITR2(256 + c.vectors)), 256u);
        EXPECT_EQ(Read(ZANDOR_ITR2(0)), v);
        EXPECT_EQ(Read(ZANDOR_TC_CREDIT(last)), 0x1FFFFFu);
        // Assigning leaves the rate at 0. The value for "no limit", 0x8FFFF, appears only once the
        // VF's port is enabled, as RoundTripEndsReady shows.
        EXPECT_EQ(Read(ZANDOR_TC_RATE(last)), 0u);
    }

    hwahost::sim::ClearTrace();
    struct Bad {
        u16 vfs;
        u16 pools;
    };
    // One more pool than 64, fewer pools than VFs, and more VFs than the limit, which is lowered
    // to 7 for the last case only.
    for (const Bad& b : {Bad{1, 65}, Bad{4, 3}, Bad{8, 8}}) {
        hw->iov.total_vfs = b.vfs == 8 ? 7 : 64;
        EXPECT_EQ(zandor_iov_assign_resources_pf(hw, b.vfs, b.pools), ZANDOR_ERR_PARAM)
            << b.vfs << "/" << b.pools;
    }
    // All three refusals come before the first register write, so queues that are already shared
    // out are left as they were.
    EXPECT_EQ(Writes(), 0u);
    EXPECT_EQ(hw->iov.num_vfs, 3) << "a refused assignment keeps the last one";
}

TEST_F(ZandorPfVfTest, RateLimits) {
    BootPf();
    zandor_hw* hw = Pf();
    ASSERT_EQ(zandor_iov_assign_resources_pf(hw, 2, 2), ZANDOR_SUCCESS);
    struct Case {
        u32 speed;
        int rate;
        u8 emulate;
        u32 reg;
    };
    // Rate 0 means no limit. Otherwise the low bits hold a scaled rate: 100000 * 0.512 = 51200 at
    // speed 8000, and 1000 * 1.024 = 1024 at 2500. Rates 3999 and 4000 lie on either side of a
    // threshold that changes both the upper bits and the scale. With emulation on, 3999 gives
    // 20470, which is 5 times 4094, the whole part of 3999 * 1.024.
    for (const Case& c : {Case{8000, 0, 0, 0x8FFFF}, Case{8000, 100000, 0, 0x80000 | 51200},
                          Case{2500, 1000, 0, 0x40000 | 1024}, Case{5000, 3999, 1, 0x80000 | 20470},
                          Case{5000, 4000, 1, 0x40000 | 2048}}) {
        hw->bus.speed = c.speed;
        hw->emulate_switch_manager = c.emulate;
        ASSERT_EQ(zandor_iov_configure_tc_pf(hw, 1, c.rate), ZANDOR_SUCCESS);
        EXPECT_EQ(Read(ZANDOR_TC_RATE(1)), c.reg) << c.speed << " " << c.rate;
        // Both credit registers get the same value whatever the rate, the speed or the emulation
        // flag.
        EXPECT_EQ(Read(ZANDOR_TC_MAXCREDIT(1)), 0x10000u);
        EXPECT_EQ(Read(ZANDOR_TC_CREDIT(1)), 0x10000u);
    }
    hwahost::sim::ClearTrace();
    // 100000 was accepted above, so 100001 is the first rate over the range. VF 2 is refused
    // because only VFs 0 and 1 are assigned.
    EXPECT_EQ(zandor_iov_configure_tc_pf(hw, 1, 100001), ZANDOR_ERR_PARAM);
    EXPECT_EQ(zandor_iov_configure_tc_pf(hw, 1, -1), ZANDOR_ERR_PARAM);
    EXPECT_EQ(zandor_iov_configure_tc_pf(hw, 2, 10), ZANDOR_ERR_PARAM);
    EXPECT_EQ(Writes(), 0u);
}

TEST_F(ZandorPfVfTest, XcastFallbackAndVlanChoice) {
    // No PF is booted here, because both functions decide from the VF's record alone.
    auto vf = VfRecord(0, 0);
    struct Mode {
        u8 caps;
        u8 requested;
        u8 mode;
    };
    // Bit n of the flags allows mode n, and 4 means no mode at all. The results fit a search in
    // the order 2, 0, 1, 3 that starts at the requested mode and only moves on. So caps 0x1 with
    // mode 1 requested gives 4: mode 0 is allowed, but it comes earlier and is not tried.
    for (const Mode& m : {Mode{0x2, 2, 1}, Mode{0x0, 2, 4}, Mode{0xF, 2, 2}, Mode{0x1, 1, 4}, Mode{0x9, 1, 3},
                          Mode{0x8, 0, 3}, Mode{0x3, 0, 0}, Mode{0xF, 5, 4}}) {
        vf->vf_flags = m.caps;
        EXPECT_EQ(zandor_iov_supported_xcast_mode(vf.get(), m.requested), m.mode)
            << "caps " << int{m.caps} << " requested " << int{m.requested};
    }
    struct Vid {
        u16 pf;
        u16 sw;
        u16 asked;
        s32 chosen;
    };
    // Asking for 0 means "the default", which is the PF's VLAN if one is set and the switch's
    // otherwise. A PF VLAN is enforced, so with 9 set only 0 or 9 is accepted. Without one, the VF
    // gets the VLAN it asked for.
    for (const Vid& v : {Vid{0, 7, 0, 7}, Vid{9, 7, 0, 9}, Vid{9, 7, 9, 9}, Vid{9, 7, 10, ZANDOR_ERR_PARAM},
                         Vid{0, 7, 10, 10}}) {
        vf->pf_vid = v.pf;
        vf->sw_vid = v.sw;
        EXPECT_EQ(zandor_iov_select_vid(vf.get(), v.asked), v.chosen) << v.pf << " " << v.asked;
    }
}

TEST_F(ZandorPfVfTest, ModeratorChainsThroughTheLastUnmaskedVector) {
    BootPf();
    zandor_hw* hw = Pf();
    ASSERT_EQ(zandor_iov_assign_resources_pf(hw, 2, 2), ZANDOR_SUCCESS);
    // VF 0: vectors 256..287; the top two are masked.
    Write(ZANDOR_MSIX_VECTOR_CTRL(287), 1);
    // With 287 and 286 masked, 285 is the highest vector of VF 0 that can still fire. The chain
    // has to leave the VF there.
    Write(ZANDOR_MSIX_VECTOR_CTRL(286), 1);
    ASSERT_EQ(zandor_iov_assign_int_moderator_pf(hw, 0), ZANDOR_SUCCESS);
    EXPECT_EQ(Read(ZANDOR_ITR2(288)), 285u) << "VF 1's first vector follows it";
    // VF 1, the last: entry 0 closes the chain; with every vector masked its first one.
    for (u32 n = 289; n < 320; n++) {
        Write(ZANDOR_MSIX_VECTOR_CTRL(n), 1);
    }
    ASSERT_EQ(zandor_iov_assign_int_moderator_pf(hw, 1), ZANDOR_SUCCESS);
    EXPECT_EQ(Read(ZANDOR_ITR2(0)), 288u);
    EXPECT_EQ(zandor_iov_assign_int_moderator_pf(hw, 2), ZANDOR_ERR_PARAM);
}

TEST_F(ZandorPfVfTest, DefaultMacAndVlanInTheVfsFirstQueue) {
    // With this key an enabled transmit queue stays enabled when it is told to stop. The first two
    // calls still succeed, because the queue is not yet enabled.
    BootPf("queues_stuck = true");
    zandor_hw* hw = Pf();
    hw->mac.itr_scale = 2;
    ASSERT_EQ(zandor_iov_assign_resources_pf(hw, 2, 2), ZANDOR_SUCCESS);
    auto vf = VfRecord(1, 2);
    const u8 mac[6] = {0x02, 0x00, 0x5A, 0x00, 0x00, 0x09};
    std::memcpy(vf->mac, mac, 6);
    vf->sw_vid = 10;
    const u32 first = zandor_vf_queue_index(hw, 1); // 240
    ASSERT_EQ(zandor_iov_assign_default_mac_vlan_pf(hw, vf.get()), ZANDOR_SUCCESS);
    // The address is split over two words of an idle queue: bytes 3 to 5 go into bits 31:8 of the
    // low word, and bytes 0 to 2 under an 0xFF marker into the high one. 02:00:5A:00:00:09 becomes
    // 0x00000900 and 0xFF02005A.
    EXPECT_EQ(Read(ZANDOR_TXQ(first, ZANDOR_TX_MAC_LOW)), 0x00000900u);
    EXPECT_EQ(Read(ZANDOR_TXQ(first, ZANDOR_TX_MAC_HIGH)), 0xFF02005Au);
    // The ring length register of the idle queue carries itr_scale, here 2, shifted left by 9.
    EXPECT_EQ(Read(ZANDOR_TXQ(first, ZANDOR_TX_RING_LEN)), 2u << 9);
    // Queue 255 is the last of the VF's 16, so the VLAN has reached the whole pool and not just
    // the first queue.
    EXPECT_EQ(Read(ZANDOR_TXQ(first + 15, ZANDOR_TXQCTL)), (10u << 16) | (1u << 10) | 0x41u);
    EXPECT_EQ(Read(ZANDOR_TQMAP(256)), first) << "the map entry is given back";

    // An enforced VLAN is marked in the message, not in the queue.
    vf->pf_vid = 20;
    // The PF's VLAN 20 now wins over the switch's VLAN 10, as in zandor_iov_select_vid.
    ASSERT_EQ(zandor_iov_assign_default_mac_vlan_pf(hw, vf.get()), ZANDOR_SUCCESS);
    EXPECT_EQ(Read(ZANDOR_TXQ(first, ZANDOR_TXQCTL)), (20u << 16) | (1u << 10) | 0x41u);

    // A queue that does not stop: the words stay (the VLAN in the queues' settings too), the VF keeps its
    // queue.
    Write(ZANDOR_TXQ(first, ZANDOR_TXDCTL), ZANDOR_TXDCTL_ENABLE);
    // Address and VLAN are both changed before the failing call. Old values in the registers
    // afterwards therefore prove that neither was written.
    vf->mac[5] = 0x0A;
    vf->pf_vid = 40;
    EXPECT_EQ(zandor_iov_assign_default_mac_vlan_pf(hw, vf.get()), ZANDOR_ERR_DMA_PENDING);
    EXPECT_EQ(Read(ZANDOR_TXQ(first, ZANDOR_TX_MAC_LOW)), 0x00000900u);
    EXPECT_EQ(Read(ZANDOR_TXQ(first + 15, ZANDOR_TXQCTL)), (20u << 16) | (1u << 10) | 0x41u);
    EXPECT_EQ(Read(ZANDOR_TQMAP(256)), first);

    // Only VFs 0 and 1 are assigned, so index 2 is refused before any queue is worked out from it.
    vf->vf_idx = 2;
    EXPECT_EQ(zandor_iov_assign_default_mac_vlan_pf(hw, vf.get()), ZANDOR_ERR_PARAM);
    EXPECT_EQ(zandor_iov_assign_default_mac_vlan_pf(hw, nullptr), ZANDOR_ERR_PARAM);
}

TEST_F(ZandorPfVfTest, ResetResourcesClearsOnlyThatVfsShare) {
    // The key holds two 32-bit words, low word first: VFs 0 and 1, then VFs 32 and 33. Clearing VF
    // 1's event must leave 0x1 and 0x3.
    BootPf("vf_reset_events = 0x300000003");
    zandor_hw* hw = Pf();
    hw->mac.itr_scale = 1;
    // Two VFs in two pools, as assigned earlier (an assignment clears every reset event).
    hw->iov.num_vfs = 2;
    hw->iov.num_pools = 2;
    auto vf = VfRecord(1, 2);
    const u8 mac[6] = {0x02, 0x00, 0x5A, 0x00, 0x00, 0x09};
    std::memcpy(vf->mac, mac, 6);
    vf->pf_vid = 20;
    const u32 first = zandor_vf_queue_index(hw, 1);
    const u32 vector = zandor_vf_vector_index(hw, 1); // 288
    // What the VF left behind, and VSI 3's tables next door.
    for (u32 vsi : {2u, 3u}) {
        // Word 127 covers VLANs 4064 to 4095, the end of the VLAN table, so a clear that stops
        // short would show.
        Write(ZANDOR_VLAN_TABLE_VSI(vsi, 127), 0x10);
        Write(ZANDOR_RETA_VSI(vsi, 31), 0x01010101);
        Write(ZANDOR_RSSRK_VSI(vsi, 9), 0x5A5A5A5A);
        Write(ZANDOR_MRQC_VSI(vsi), ZANDOR_MRQC_ENABLE);
    }
    Write(ZANDOR_PFVFMBMEM(1) + 15, 0x1234);
    Write(ZANDOR_PFVFMBMEM(0) + 15, 0x4321);
    // The VF left this queue running. It has to be stopped before the address words can be put
    // into it.
    Write(ZANDOR_TXQ(first + 3, ZANDOR_TXDCTL), ZANDOR_TXDCTL_ENABLE);
    Write(ZANDOR_TC_RATE(1), 0x8FFFF);
    // Two broken links for the reset to repair: a vector in the middle of the VF's chain, and map
    // slot 20, which lies past the VF's 16 queues.
    Write(ZANDOR_ITR2(vector + 5), 0);
    Write(ZANDOR_TQMAP(256 + 20), 7);

    ASSERT_EQ(zandor_iov_reset_resources_pf(hw, vf.get()), ZANDOR_SUCCESS);
    EXPECT_EQ(Read(ZANDOR_VF_RESET_EVENTS(0)), 0x1u) << "VF 1's reset event is cleared";
    EXPECT_EQ(Read(ZANDOR_VF_RESET_EVENTS(1)), 0x3u);
    EXPECT_EQ(Read(ZANDOR_VLAN_TABLE_VSI(2, 127)), 0u);
    EXPECT_EQ(Read(ZANDOR_RETA_VSI(2, 31)), 0u);
    EXPECT_EQ(Read(ZANDOR_RSSRK_VSI(2, 9)), 0u);
    EXPECT_EQ(Read(ZANDOR_MRQC_VSI(2)), 0u);
    // The neighbours keep their contents: VSI 3's tables here, and VF 0's mailbox memory below.
    EXPECT_EQ(Read(ZANDOR_VLAN_TABLE_VSI(3, 127)), 0x10u);
    EXPECT_EQ(Read(ZANDOR_RETA_VSI(3, 31)), 0x01010101u);
    EXPECT_EQ(Read(ZANDOR_MRQC_VSI(3)), ZANDOR_MRQC_ENABLE);
    EXPECT_EQ(Read(ZANDOR_PFVFMBMEM(1) + 15), 0u);
    EXPECT_EQ(Read(ZANDOR_PFVFMBMEM(0) + 15), 0x4321u);
    EXPECT_EQ(Read(ZANDOR_TXQ(first + 3, ZANDOR_TXDCTL)), 0u);
    EXPECT_EQ(Read(ZANDOR_TXQ(first + 3, ZANDOR_TXQCTL)), (20u << 16) | (1u << 10) | 0x41u);
    EXPECT_EQ(Read(ZANDOR_RXQ(first + 3, ZANDOR_RXQCTL)), 0x41u << 2);
    // After a reset the address and the interrupt scale are in the VF's other queues as well. The
    // queue checked is its fourth, not just the first.
    EXPECT_EQ(Read(ZANDOR_TXQ(first + 3, ZANDOR_TX_MAC_HIGH)), 0xFF02005Au);
    EXPECT_EQ(Read(ZANDOR_TXQ(first + 3, ZANDOR_TX_RING_LEN)), 1u << 9);
    EXPECT_EQ(Read(ZANDOR_TC_RATE(1)), 0u);
    EXPECT_EQ(Read(ZANDOR_TC_CREDIT(1)), 0x1FFFFFu);
    EXPECT_EQ(Read(ZANDOR_TQMAP(256 + 3)), first + 3);
    // Slot 20 is past the 16 queues and falls back to the VF's first one, while slot 3 above leads
    // to the fourth.
    EXPECT_EQ(Read(ZANDOR_RQMAP(256 + 20)), first);
    EXPECT_EQ(Read(ZANDOR_TQMAP(256 + 20)), first);
    EXPECT_EQ(Read(ZANDOR_ITR2(vector + 5)), vector + 4);
    EXPECT_EQ(Read(ZANDOR_ITR2(0)), vector) << "the last VF closes the chain";
    // An assignment makes this entry point to VF 0's first vector, 256. The reset links it to the
    // last one, 256 + 31 = 287.
    EXPECT_EQ(Read(ZANDOR_ITR2(vector)), 287u) << "entered from VF 0's last vector";

    // A VSI beyond the tables would clear registers that are not the VF's.
    hwahost::sim::ClearTrace();
    // VSI and VF index are tried one at a time, each with the other valid, so each check is proved
    // separately. The empty trace shows that both refusals come before the first write.
    vf->vsi = 65;
    EXPECT_EQ(zandor_iov_reset_resources_pf(hw, vf.get()), ZANDOR_ERR_PARAM);
    vf->vsi = 2;
    vf->vf_idx = 2;
    EXPECT_EQ(zandor_iov_reset_resources_pf(hw, vf.get()), ZANDOR_ERR_PARAM);
    EXPECT_EQ(Writes(), 0u);
}

// A PF gone from the bus took none of the writes: the VF's share is not reported reset.
TEST_F(ZandorPfVfTest, ResetResourcesOnAPfOffTheBusFails) {
    BootPf("");
    zandor_hw* hw = Pf();
    hw->iov.num_vfs = 1;
    hw->iov.num_pools = 1;
    auto vf = VfRecord(0, 1);
    // The same call succeeds while the device answers, so the failure below can only come from the
    // silenced function. A write to a device that is gone reports no error itself, so the reset
    // has to find out in another way.
    ASSERT_EQ(zandor_iov_reset_resources_pf(hw, vf.get()), ZANDOR_SUCCESS);
    kestrup_test::SilenceFunction(kPfBdf.bus, kPfBdf.device, kPfBdf.function);
    EXPECT_EQ(zandor_iov_reset_resources_pf(hw, vf.get()), ZANDOR_ERR_RESET_FAILED);
}

TEST_F(ZandorPfVfTest, QueueStatisticsOfOneVf) {
    BootPf();
    zandor_hw* hw = Pf();
    ASSERT_EQ(zandor_iov_assign_resources_pf(hw, 2, 2), ZANDOR_SUCCESS);
    auto q = std::make_unique<zandor_hw_stats_q[]>(16);
    std::memset(q.get(), 0, sizeof(zandor_hw_stats_q) * 16);
    // This call runs before anything is counted, so the 4 packets seen at the end come from the
    // second call.
    zandor_iov_update_stats_pf(hw, q.get(), 1);
    Write(ZANDOR_TXQ(zandor_vf_queue_index(hw, 1) + 15, ZANDOR_TQPTC), 4);
    zandor_iov_update_stats_pf(hw, q.get(), 1);
    EXPECT_EQ(q[15].tx_packets.count, 4u);
    // The low bits are the owner tag that TXQCTL holds for VF 1, 0x40 | 1.
    EXPECT_EQ(q[0].tx_stats_idx, 0x80000041u) << "VF 1's owner tag";
}

// The whole life of a VF's port: the PF sets up its resources and logical port, the VF asks for its port
// through the mailbox, the PF enables it at the switch manager and answers "ready".
class ZandorVfEnableTest : public ZandorPfVfTest {
  protected:
    void SetUp() override {
        BootPf("", true);
        zandor_hw* hw = Pf();
        ASSERT_EQ(hw->iov.ops.assign_resources(hw, 2, 2), ZANDOR_SUCCESS);
        vf_ = VfRecord(0, 1);
        const u8 mac[6] = {0x02, 0x00, 0x5A, 0x00, 0x00, 0x01};
        std::memcpy(vf_->mac, mac, 6);
        // This gives the VF record its own mailbox for VF 0, with zandor_iov_msg_data as the table
        // of request handlers. It must come before connect, which uses the mailbox's ops.
        ASSERT_EQ(zandor_pfvf_mbx_init(hw, &vf_->mbx, zandor_iov_msg_data, 0), ZANDOR_SUCCESS);
        // Both ends start connecting before anything is pumped, since the handshake needs each
        // side to answer the other.
        ASSERT_EQ(Vf()->mbx.ops.connect(Vf(), &Vf()->mbx), ZANDOR_SUCCESS);
        ASSERT_EQ(vf_->mbx.ops.connect(hw, &vf_->mbx), ZANDOR_SUCCESS);
        PumpAll();
        ASSERT_EQ(Vf()->mbx.state, ZANDOR_STATE_OPEN);
    }
    // A round follows a request on its way: the VF sends, the PF handles it, then the PF's
    // switch-manager mailbox runs. Answers travel back in later rounds, hence eight of them.
    void PumpAll() {
        for (int i = 0; i < 8; i++) {
            (void)Vf()->mbx.ops.process(Vf(), &Vf()->mbx);
            (void)vf_->mbx.ops.process(Pf(), &vf_->mbx);
            (void)Pf()->mbx.ops.process(Pf(), &Pf()->mbx);
        }
    }
    bool VfReady() {
        bool ready = false;
        EXPECT_EQ(Vf()->mac.ops.get_host_state(Vf(), &ready), ZANDOR_SUCCESS);
        return ready;
    }
    // A request as the VF sends it, handled by the PF's table directly; the handler's status.
    s32 Request(void (*build)(u32* msg)) {
        u32 msg[8] = {};
        build(msg);
        return zandor_tlv_msg_parse(Pf(), msg, &vf_->mbx, zandor_iov_msg_data);
    }

    // This hides the base fixture's vf_, the VF's adapter handle. Vf() is defined in the base
    // class and still uses that handle, while vf_ in these tests is the PF's record of the VF.
    std::unique_ptr<zandor_vf_info> vf_;
};

TEST_F(ZandorVfEnableTest, RoundTripEndsReady) {
    zandor_hw* hw = Pf();
    // Before the PF gives the VF a logical port, its request is refused.
    ASSERT_EQ(Vf()->mac.ops.update_lport_state(Vf(), 0, 1, true), ZANDOR_SUCCESS);
    PumpAll();
    // The VF's call succeeded because it only queues the message. The refusal shows on the PF's
    // side as a count, which must still be 1 after the accepted request below.
    EXPECT_EQ(vf_->mbx.rx_parse_err, 1u);
    EXPECT_FALSE(VfReady());
    EXPECT_TRUE(Received().empty());

    // Logical port 1 of the PF's range; modes 0..2 allowed.
    EXPECT_EQ(hw->iov.ops.set_lport(hw, vf_.get(), 0x40, 0x7), ZANDOR_ERR_PARAM) << "outside the map";
    ASSERT_EQ(hw->iov.ops.set_lport(hw, vf_.get(), 1, 0x7), ZANDOR_SUCCESS);
    EXPECT_EQ(vf_->glort, 0x1001);
    // The PF allowed modes 0 to 2 with 0x7, and mode 3 is added to them.
    EXPECT_EQ(vf_->vf_flags, 0xF);
    ASSERT_EQ(hw->iov.ops.assign_default_mac_vlan(hw, vf_.get()), ZANDOR_SUCCESS);

    ASSERT_EQ(Vf()->mac.ops.update_lport_state(Vf(), 0, 1, true), ZANDOR_SUCCESS);
    EXPECT_FALSE(VfReady());
    PumpAll();
    EXPECT_EQ(vf_->mbx.rx_parse_err, 1u);
    EXPECT_EQ(Vf()->mac.dglort_map, 0xFFFF0000u);
    EXPECT_TRUE(VfReady());
    // The low four bits are the allowed modes, and the high four mark the one in use. 0x80 is bit
    // 4 + 3, so the port came up in mode 3.
    EXPECT_EQ(vf_->vf_flags, 0x8F);
    const u8 assigned[6] = {0x02, 0x00, 0x5A, 0x00, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(Vf()->mac.perm_addr, assigned, 6), 0) << "the default address came by message";
    EXPECT_EQ(Read(ZANDOR_TC_RATE(0)), 0x8FFFFu) << "no rate limit";
    const std::vector<std::vector<std::uint32_t>> enabled = {{0x00810200u, 0x0040000Cu, 0x00011001u}};
    EXPECT_EQ(Received(), enabled);
    Received().clear();

    // Mode 1 asked for and allowed; then a VLAN.
    ASSERT_EQ(Vf()->mac.ops.update_xcast_mode(Vf(), 0, 1), ZANDOR_SUCCESS);
    ASSERT_EQ(Vf()->mac.ops.update_vlan(Vf(), 100, 0, true), ZANDOR_SUCCESS);
    PumpAll();
    // Mode 1 is now in use, bit 4 + 1, and replaces the mark of mode 3.
    EXPECT_EQ(vf_->vf_flags, 0x2F);
    // VLAN 100 is in word 100 / 32 = 3 at bit 100 % 32 = 4, which is 0x10. The VLAN goes into the
    // PF's table only, so the mode change is the one message the switch manager gets.
    EXPECT_EQ(Read(ZANDOR_VLAN_TABLE_VSI(1, 3)), 0x10u) << "VLAN 100 in the VF's VSI";
    const std::vector<std::vector<std::uint32_t>> mode = {{0x00810001u, 0x00400002u, 0x00011001u}};
    EXPECT_EQ(Received(), mode);
    Received().clear();

    // Disabled by the VF, then the PF takes the port back: the VF hears of it.
    ASSERT_EQ(Vf()->mac.ops.update_lport_state(Vf(), 0, 1, false), ZANDOR_SUCCESS);
    PumpAll();
    // Disabling clears the mode in use but keeps the allowed ones, so the VF can enable the port
    // again without a new set_lport.
    EXPECT_EQ(vf_->vf_flags, 0x0F);
    EXPECT_EQ(Received().size(), 2u) << "mode 3, then the port disabled";
    ASSERT_EQ(Vf()->mac.ops.update_lport_state(Vf(), 0, 1, true), ZANDOR_SUCCESS);
    PumpAll();
    ASSERT_TRUE(VfReady());
    Received().clear();
    // Unlike a disable by the VF, this takes back the glort and the allowed modes too. The VF
    // would need a new set_lport before its next request could succeed.
    hw->iov.ops.reset_lport(hw, vf_.get());
    PumpAll();
    EXPECT_EQ(vf_->vf_flags, 0);
    EXPECT_EQ(vf_->glort, 0);
    EXPECT_EQ(Vf()->mac.dglort_map, 0xFFFFu);
    EXPECT_FALSE(VfReady());
    EXPECT_EQ(Received().size(), 2u);

    // The PF resets the VF: its mailbox goes down.
    ASSERT_EQ(hw->iov.ops.reset_resources(hw, vf_.get()), ZANDOR_SUCCESS);
    EXPECT_NE(vf_->mbx.state, ZANDOR_STATE_OPEN);
}

TEST_F(ZandorVfEnableTest, RequestsTheVfMayNotMake) {
    zandor_hw* hw = Pf();
    // Only mode 3 is allowed, so a mode for multicast traffic is missing when the multicast
    // address is tried below.
    ASSERT_EQ(hw->iov.ops.set_lport(hw, vf_.get(), 1, 0x8), ZANDOR_SUCCESS);
    // Not enabled yet: no addresses or VLANs.
    EXPECT_EQ(Request([](u32* m) {
                  (void)zandor_tlv_msg_init(m, ZANDOR_VF_MSG_ID_MAC_VLAN);
                  (void)zandor_tlv_attr_put_value(m, ZANDOR_VF_ATTR_ID_VLAN, 100, 4);
              }),
              ZANDOR_ERR_PARAM);
    // A mode nothing allows.
    EXPECT_EQ(Request([](u32* m) {
                  (void)zandor_tlv_msg_init(m, ZANDOR_VF_MSG_ID_LPORT_STATE);
                  (void)zandor_tlv_attr_put_value(m, ZANDOR_VF_ATTR_ID_MODE, 4, 1);
              }),
              ZANDOR_ERR_PARAM);
    // A port-state message without attributes asks for the port to be enabled.
    ASSERT_EQ(Request([](u32* m) { (void)zandor_tlv_msg_init(m, ZANDOR_VF_MSG_ID_LPORT_STATE); }),
              ZANDOR_SUCCESS);
    // Mode 3 is both allowed (0x08) and in use (0x80).
    ASSERT_EQ(vf_->vf_flags, 0x88);

    vf_->pf_vid = 20;
    struct Bad {
        const char* what;
        void (*build)(u32* msg);
    };
    // Each entry breaks a single rule. The range starts at the permitted VLAN 20, so only the 2 in
    // its upper half can be the reason for the refusal.
    const Bad bad[] = {
        {"a VLAN range under an enforced VLAN",
         [](u32* m) {
             (void)zandor_tlv_msg_init(m, ZANDOR_VF_MSG_ID_MAC_VLAN);
             (void)zandor_tlv_attr_put_value(m, ZANDOR_VF_ATTR_ID_VLAN, (2u << 16) | 20, 4);
         }},
        {"a VLAN other than the enforced one",
         [](u32* m) {
             (void)zandor_tlv_msg_init(m, ZANDOR_VF_MSG_ID_MAC_VLAN);
             (void)zandor_tlv_attr_put_value(m, ZANDOR_VF_ATTR_ID_VLAN, 21, 4);
         }},
        {"a unicast address other than the default",
         [](u32* m) {
             // Only the last byte differs from the default address ending in 01, so all six bytes
             // have to be compared.
             const u8 mac[6] = {0x02, 0x00, 0x5A, 0x00, 0x00, 0x02};
             (void)zandor_tlv_msg_init(m, ZANDOR_VF_MSG_ID_MAC_VLAN);
             (void)zandor_tlv_attr_put_mac_vlan(m, ZANDOR_VF_ATTR_ID_MAC, mac, 0);
         }},
        {"a multicast address without a multicast mode",
         [](u32* m) {
             const u8 mac[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
             (void)zandor_tlv_msg_init(m, ZANDOR_VF_MSG_ID_MAC_VLAN);
             (void)zandor_tlv_attr_put_mac_vlan(m, ZANDOR_VF_ATTR_ID_MULTICAST, mac, 0);
         }},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(Request(b.build), ZANDOR_ERR_PARAM) << b.what;
    }
    // A request that was wrongly accepted would have left a message waiting in the PF's mailbox.
    // Pumping brings it out before the count is taken.
    PumpAll();
    EXPECT_EQ(Received().size(), 1u) << "only the port enable reached the switch manager";
    // Word 0 covers VLANs 0 to 31, so it would show both 20 and 21.
    EXPECT_EQ(Read(ZANDOR_VLAN_TABLE_VSI(1, 0)), 0u);

    // The enforced VLAN and the default address are accepted; VLAN 0 means the enforced one.
    Received().clear();
    EXPECT_EQ(Request([](u32* m) {
                  (void)zandor_tlv_msg_init(m, ZANDOR_VF_MSG_ID_MAC_VLAN);
                  (void)zandor_tlv_attr_put_value(m, ZANDOR_VF_ATTR_ID_VLAN, 0, 4);
              }),
              ZANDOR_SUCCESS);
    // VLAN 0 was turned into the enforced VLAN 20, so bit 20 of word 0 is set.
    EXPECT_EQ(Read(ZANDOR_VLAN_TABLE_VSI(1, 0)), 1u << 20);
    EXPECT_EQ(Request([](u32* m) {
                  // Bit 15 of the VLAN field, 0x8000, asks for removal. The VLAN bits below it are
                  // 0 and become the enforced 20, seen as 0x0014 in the fourth word of the
                  // message.
                  const u8 mac[6] = {0x02, 0x00, 0x5A, 0x00, 0x00, 0x01};
                  (void)zandor_tlv_msg_init(m, ZANDOR_VF_MSG_ID_MAC_VLAN);
                  (void)zandor_tlv_attr_put_mac_vlan(m, ZANDOR_VF_ATTR_ID_MAC, mac, 0x8000);
              }),
              ZANDOR_SUCCESS);
    PumpAll();
    // Removal of 02:00:5A:00:00:01 on VLAN 20 for glort 0x1001.
    const std::vector<std::vector<std::uint32_t>> removed = {
        {0x01010002u, 0x00C00003u, 0x5A000001u, 0x00140200u, 0x01001001u}};
    EXPECT_EQ(Received(), removed);

    // The MSI-X request re-chains the VF's vectors.
    Write(ZANDOR_MSIX_VECTOR_CTRL(287), 1);
    EXPECT_EQ(Request([](u32* m) { (void)zandor_tlv_msg_init(m, ZANDOR_VF_MSG_ID_MSIX); }), ZANDOR_SUCCESS);
    // Vector 288 is VF 1's first and follows VF 0's highest unmasked vector. With 287 masked that
    // is 286.
    EXPECT_EQ(Read(ZANDOR_ITR2(288)), 286u);
}

TEST_F(ZandorVfEnableTest, APortTheSwitchManagerNeverHeardOfIsNotAnnounced) {
    zandor_hw* hw = Pf();
    ASSERT_EQ(hw->iov.ops.set_lport(hw, vf_.get(), 1, 0x7), ZANDOR_SUCCESS);
    // The VF's mailbox stays open while the PF's link to the switch manager is closed. The request
    // therefore arrives and fails only when the PF tries to pass it on.
    hw->mbx.ops.disconnect(hw, &hw->mbx);
    ASSERT_EQ(Vf()->mac.ops.update_lport_state(Vf(), 0, 1, true), ZANDOR_SUCCESS);
    PumpAll();
    EXPECT_EQ(vf_->mbx.rx_parse_err, 1u) << "the enable failed";
    // No mode is marked as in use, so the failed enable has left the record as set_lport made it.
    // The VF gets no "ready" and can ask again later.
    EXPECT_EQ(vf_->vf_flags, 0xF);
    EXPECT_FALSE(VfReady());
}

} // namespace
} // namespace zandortest
