// The VF's own operations on a VF model: counting its queues, the MAC address its PF left in queue 0,
// stop and reset, and the requests it sends its PF through the mailbox.
#include <cstring>
#include <memory>

#include "module6/shared/zandor_vf.h"
#include "zandor_fixture.h"

namespace zandortest {
namespace {

// What the PF side of the mailbox received: every message of the three request ids, raw.
std::vector<std::vector<u32>> g_received;
// Keeps the message as it came. results[0] is taken as its header word, and the length held there
// does not count the header, so the copy runs one word further: an enable request, with length 0,
// is stored as a one-word vector. Copying matters because the tests look at the message after this
// handler has returned.
s32 Record(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    (void)hw;
    (void)mbx;
    const u32* msg = results[0];
    g_received.emplace_back(msg, msg + ZANDOR_TLV_DWORD_LEN(msg[0]));
    return ZANDOR_SUCCESS;
}
// The three request ids share one handler and carry no attribute table, so the tests parse each
// stored message themselves with the table that fits it.
const zandor_msg_handler kRecordingPf[] = {
    {ZANDOR_VF_MSG_ID_MSIX, nullptr, Record},
    {ZANDOR_VF_MSG_ID_MAC_VLAN, nullptr, Record},
    {ZANDOR_VF_MSG_ID_LPORT_STATE, nullptr, Record},
    {ZANDOR_TLV_TABLE_END, nullptr, zandor_tlv_msg_error},
};

// A VF under test joined by mailbox to a PF side that only records. A test calls BootVf first;
// those that look at messages then call Connect, and after that alternate one request with one
// Take.
class ZandorVfTest : public ZandorTest {
  protected:
    // Can be called more than once in a test, to start again with other model keys. It returns
    // void because the ASSERT macros need that, and so does Connect.
    void BootVf(const std::string& vfKeys = "") {
        Boot("mailbox_link = \"vf\"", "mailbox_link = \"vf\"\n" + vfKeys);
        ASSERT_EQ(Open(), HWA_SUCCESS);
        ASSERT_EQ(OpenVf(), HWA_SUCCESS);
    }
    zandor_hw* Vf() { return Hw(vf_); }
    u32 Read(u32 reg) { return zandor_read_reg(Vf(), reg); }
    void Write(u32 reg, u32 value) { zandor_write_reg(Vf(), reg, value); }

    // Opens the mailbox between the VF and a recording PF side.
    void Connect() {
        // The list has file scope, so messages left by an earlier test would otherwise be counted
        // in the next Take.
        g_received.clear();
        pfSide_ = std::make_unique<zandor_mbx_info>();
        std::memset(pfSide_.get(), 0, sizeof(zandor_mbx_info));
        ASSERT_EQ(zandor_pfvf_mbx_init(Hw(pf_), pfSide_.get(), kRecordingPf, 0), ZANDOR_SUCCESS);
        // Both ends must ask to connect before Pump, whose passes carry the handshake; only then
        // can the VF's state be checked as open.
        ASSERT_EQ(Vf()->mbx.ops.connect(Vf(), &Vf()->mbx), ZANDOR_SUCCESS);
        ASSERT_EQ(pfSide_->ops.connect(Hw(pf_), pfSide_.get()), ZANDOR_SUCCESS);
        Pump();
        ASSERT_EQ(Vf()->mbx.state, ZANDOR_STATE_OPEN);
    }
    // Several rounds, since a message needs a pass of the sender and one of the receiver, and its
    // acknowledgement needs more. The VF goes first, so a request it has queued can reach the PF
    // side in the same round.
    void Pump() {
        for (int i = 0; i < 6; i++) {
            (void)Vf()->mbx.ops.process(Vf(), &Vf()->mbx);
            (void)pfSide_->ops.process(Hw(pf_), pfSide_.get());
        }
    }
    // The one message the PF side received since the last call, parsed with `attrs`.
    std::vector<u32> Take() {
        // Must follow each request that sends something: two requests without a Take between them
        // would leave two messages and fail the count. Clearing the list afterwards lets the next
        // call start from none.
        Pump();
        EXPECT_EQ(g_received.size(), 1u);
        std::vector<u32> msg = g_received.empty() ? std::vector<u32>{} : g_received.front();
        g_received.clear();
        return msg;
    }
    // Reads one integer attribute. A missing one comes back as 0xDEAD, which matches no value the
    // tests expect, so the caller's comparison fails too.
    static u32 Attr(std::vector<u32>& msg, const zandor_tlv_attr* table, u32 id) {
        u32* results[ZANDOR_TLV_RESULTS_MAX] = {};
        EXPECT_EQ(zandor_tlv_attr_parse(msg.data(), results, table), ZANDOR_SUCCESS);
        if (results[id] == nullptr) {
            return 0xDEAD;
        }
        u32 value = 0;
        // The length comes from the attribute's own header, so one helper serves values of
        // different widths; value starts at 0 so that bytes a short attribute does not write read
        // as zero.
        EXPECT_EQ(zandor_tlv_attr_get_value(results[id], &value, ZANDOR_TLV_LEN(results[id][0])),
                  ZANDOR_SUCCESS);
        return value;
    }
    // Unlike Attr, this records no test failure: a message that does not parse and one without the
    // attribute both give false.
    static bool Has(std::vector<u32>& msg, const zandor_tlv_attr* table, u32 id) {
        u32* results[ZANDOR_TLV_RESULTS_MAX] = {};
        return zandor_tlv_attr_parse(msg.data(), results, table) == ZANDOR_SUCCESS && results[id] != nullptr;
    }
    // Returns the VLAN word and fills mac from the same attribute. If the attribute is missing,
    // the test fails, 0xDEAD is returned and mac keeps what it held.
    static u16 MacVlan(std::vector<u32>& msg, u32 id, u8* mac) {
        u32* results[ZANDOR_TLV_RESULTS_MAX] = {};
        EXPECT_EQ(zandor_tlv_attr_parse(msg.data(), results, zandor_mac_vlan_msg_attr), ZANDOR_SUCCESS);
        u16 vlan = 0xDEAD;
        EXPECT_NE(results[id], nullptr);
        if (results[id] != nullptr) {
            EXPECT_EQ(zandor_tlv_attr_get_mac_vlan(results[id], mac, &vlan), ZANDOR_SUCCESS);
        }
        return vlan;
    }

    std::unique_ptr<zandor_mbx_info> pfSide_;
};

TEST_F(ZandorVfTest, InitCountsTheQueuesThePfGave) {
    struct Case {
        const char* keys;
        u32 repeatFrom; // 0: none; else queues from here read queue 0's interrupt word
        s32 status;
        u16 queues;
    };
    const Case cases[] = {
        {"vf_queues = 4\nvf_default_vlan = 100\nvf_itr_scale = 2", 0, ZANDOR_SUCCESS, 4},
        {"vf_queues = 16\nvf_default_vlan = 100\nvf_itr_scale = 2", 0, ZANDOR_SUCCESS, 16},
        {"vf_queues = 16\nvf_default_vlan = 100\nvf_itr_scale = 2", 4, ZANDOR_SUCCESS, 4},
        {"vf_queues = 1\nvf_default_vlan = 100\nvf_itr_scale = 2", 0, ZANDOR_SUCCESS, 1},
        {"vf_queues = 0", 0, ZANDOR_ERR_NO_RESOURCES, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        BootVf(c.keys);
        if (c.repeatFrom != 0) {
            // Copying queue 0's interrupt word marks where the VF's own queues end. With 16 queues
            // in the model and repeats from queue 4, the count must stop at 4.
            for (u32 q = c.repeatFrom; q < ZANDOR_VF_MAX_QUEUES; q++) {
                Write(ZANDOR_TXQ(q, ZANDOR_TX_INT), Read(ZANDOR_TXQ(0, ZANDOR_TX_INT)));
            }
        }
        // Enabled beforehand so that the later check proves init turned the queue off, not that it
        // was off already.
        Write(ZANDOR_TXQ(0, ZANDOR_TXDCTL), ZANDOR_TXDCTL_ENABLE);
        EXPECT_EQ(zandor_init_hw(Vf()), c.status);
        EXPECT_EQ(Vf()->mac.max_queues, c.queues);
        if (c.status == ZANDOR_SUCCESS) {
            EXPECT_EQ(Vf()->mac.default_vid, 100);
            EXPECT_EQ(Vf()->mac.itr_scale, 2);
            EXPECT_EQ(Read(ZANDOR_TXQ(0, ZANDOR_TXDCTL)) & ZANDOR_TXDCTL_ENABLE, 0u) << "queues are disabled";
        }
    }

    // A queue that does not stop: the count is given up.
    BootVf("queues_stuck = true");
    // Only queue 1 is enabled here, so init has to wait for queues beyond the first to notice it.
    Write(ZANDOR_TXQ(1, ZANDOR_TXDCTL), ZANDOR_TXDCTL_ENABLE);
    EXPECT_EQ(zandor_init_hw(Vf()), ZANDOR_ERR_REQUESTS_PENDING);
    EXPECT_EQ(Vf()->mac.max_queues, 0);
}

TEST_F(ZandorVfTest, MacAddressFromQueueZero) {
    BootVf("vf_mac = 0x02005A000001");
    ASSERT_EQ(zandor_read_mac_addr(Vf()), ZANDOR_SUCCESS);
    const u8 assigned[6] = {0x02, 0x00, 0x5A, 0x00, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(Vf()->mac.perm_addr, assigned, 6), 0);
    EXPECT_EQ(std::memcmp(Vf()->mac.addr, assigned, 6), 0);

    struct Case {
        u32 low;
        u32 high;
        s32 status;
    };
    // The low word holds the last three bytes above a zero byte, and the high word the first three
    // below 0xFF: 0xFF665544 and 0x33221100 give 66:55:44:33:22:11. The other rows break the zero
    // byte, break the 0xFF, and clear both words.
    for (const Case& c : {Case{0x33221100, 0xFF665544, ZANDOR_SUCCESS}, Case{0x33221101, 0xFF665544, -8},
                          Case{0x33221100, 0xFE665544, -8}, Case{0, 0, -8}}) {
        Write(ZANDOR_TXQ(0, ZANDOR_TX_MAC_LOW), c.low);
        Write(ZANDOR_TXQ(0, ZANDOR_TX_MAC_HIGH), c.high);
        // A marker no row would produce, so a rejected pattern that still wrote the address would
        // show.
        std::memset(Vf()->mac.perm_addr, 0xAB, 6);
        EXPECT_EQ(zandor_read_mac_addr(Vf()), c.status) << std::hex << c.low << " " << c.high;
        if (c.status == ZANDOR_SUCCESS) {
            const u8 expected[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
            EXPECT_EQ(std::memcmp(Vf()->mac.perm_addr, expected, 6), 0);
        } else {
            EXPECT_EQ(Vf()->mac.perm_addr[0], 0xAB) << "a bad pattern leaves the address alone";
        }
    }
}

TEST_F(ZandorVfTest, StopLeavesThePermanentAddressInEveryQueue) {
    BootVf("vf_queues = 2\nvf_itr_scale = 3\nvf_mac = 0x0200AABBCCDD");
    ASSERT_EQ(zandor_init_hw(Vf()), ZANDOR_SUCCESS);
    ASSERT_EQ(zandor_read_mac_addr(Vf()), ZANDOR_SUCCESS);
    // Other values go in first, so the words checked after the stop can only have been written by
    // it.
    for (u32 q = 0; q < 2; q++) {
        Write(ZANDOR_TXQ(q, ZANDOR_TX_MAC_LOW), 0x1000);
        Write(ZANDOR_RXQ(q, ZANDOR_RX_MAC_HIGH), 0x2000);
    }
    ASSERT_EQ(zandor_stop_hw(Vf()), ZANDOR_SUCCESS);
    for (u32 q = 0; q < 2; q++) {
        SCOPED_TRACE(q);
        // The address 02:00:AA:BB:CC:DD is split as its last three bytes over a zero byte here,
        // and its first three under 0xFF in the high word, the same layout zandor_read_mac_addr
        // accepts.
        EXPECT_EQ(Read(ZANDOR_TXQ(q, ZANDOR_TX_MAC_LOW)), 0xBBCCDD00u);
        EXPECT_EQ(Read(ZANDOR_TXQ(q, ZANDOR_TX_MAC_HIGH)), 0xFF0200AAu);
        EXPECT_EQ(Read(ZANDOR_RXQ(q, ZANDOR_RX_MAC_LOW)), 0xBBCCDD00u);
        EXPECT_EQ(Read(ZANDOR_RXQ(q, ZANDOR_RX_MAC_HIGH)), 0xFF0200AAu);
        // The interrupt scale, 3 from the model's keys, is left in the ring length register from
        // bit 9 up: 3 << 9 is 0x600.
        EXPECT_EQ(Read(ZANDOR_TXQ(q, ZANDOR_TX_RING_LEN)), 3u << 9);
    }
    // A multicast permanent address is no address: the words are cleared.
    Vf()->mac.perm_addr[0] = 0x01;
    ASSERT_EQ(zandor_stop_hw(Vf()), ZANDOR_SUCCESS);
    EXPECT_EQ(Read(ZANDOR_TXQ(1, ZANDOR_TX_MAC_LOW)), 0u);
    EXPECT_EQ(Read(ZANDOR_TXQ(1, ZANDOR_TX_MAC_HIGH)), 0u);
    // Cleared words lack the 0xFF top byte, so reading them back finds no address.
    EXPECT_EQ(zandor_read_mac_addr(Vf()), ZANDOR_ERR_INVALID_MAC_ADDR);
}

TEST_F(ZandorVfTest, FunctionReset) {
    BootVf();
    ASSERT_EQ(zandor_init_hw(Vf()), ZANDOR_SUCCESS);
    EXPECT_EQ(zandor_reset_hw(Vf()), ZANDOR_SUCCESS);
    EXPECT_EQ(Read(ZANDOR_CTRL) & ZANDOR_CTRL_VF_RESET, 0u);

    BootVf("vf_reset_stuck = true");
    ASSERT_EQ(zandor_init_hw(Vf()), ZANDOR_SUCCESS);
    EXPECT_EQ(zandor_reset_hw(Vf()), ZANDOR_ERR_RESET_FAILED);

    // Queues still busy: counted, and the reset goes on.
    BootVf("queues_stuck = true");
    // Init has to come before the queue is enabled: with a stuck queue already running it would
    // fail with requests pending, as the queue count test shows.
    ASSERT_EQ(zandor_init_hw(Vf()), ZANDOR_SUCCESS);
    Write(ZANDOR_TXQ(0, ZANDOR_TXDCTL), ZANDOR_TXDCTL_ENABLE);
    EXPECT_EQ(zandor_reset_hw(Vf()), ZANDOR_SUCCESS);
    EXPECT_EQ(Vf()->mac.reset_while_pending, 1u);
}

TEST_F(ZandorVfTest, RequestsReachThePf) {
    BootVf("vf_mac = 0x02005A000001");
    ASSERT_EQ(zandor_read_mac_addr(Vf()), ZANDOR_SUCCESS);
    Connect();
    zandor_mac_ops& ops = Vf()->mac.ops;

    ASSERT_EQ(ops.update_vlan(Vf(), 100, 0, false), ZANDOR_SUCCESS);
    std::vector<u32> msg = Take();
    EXPECT_EQ(msg[0] & ZANDOR_TLV_ID_MASK, ZANDOR_VF_MSG_ID_MAC_VLAN);
    // Removing sets bit 15 beside the VLAN id: 100 is 0x64, so the word is 0x8064.
    EXPECT_EQ(Attr(msg, zandor_mac_vlan_msg_attr, ZANDOR_VF_ATTR_ID_VLAN), 0x8064u);
    ASSERT_EQ(ops.update_vlan(Vf(), (3u << 16) | 100, 0, true), ZANDOR_SUCCESS);
    msg = Take();
    // The upper half of the VLAN argument travels unchanged: 3 << 16 with 0x64 gives 0x30064, and
    // bit 15 stays clear because this one adds.
    EXPECT_EQ(Attr(msg, zandor_mac_vlan_msg_attr, ZANDOR_VF_ATTR_ID_VLAN), 0x30064u);

    const u8 own[6] = {0x02, 0x00, 0x5A, 0x00, 0x00, 0x01};
    u8 mac[6] = {};
    ASSERT_EQ(ops.update_uc_addr(Vf(), 0, own, 5, false, 0), ZANDOR_SUCCESS);
    msg = Take();
    // VLAN 5 with the same removal bit 15, here inside the MAC and VLAN attribute.
    EXPECT_EQ(MacVlan(msg, ZANDOR_VF_ATTR_ID_MAC, mac), 0x8005);
    EXPECT_EQ(std::memcmp(mac, own, 6), 0);

    const u8 group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x07};
    ASSERT_EQ(ops.update_mc_addr(Vf(), 0, group, 7, true), ZANDOR_SUCCESS);
    msg = Take();
    EXPECT_EQ(MacVlan(msg, ZANDOR_VF_ATTR_ID_MULTICAST, mac), 7);
    EXPECT_EQ(std::memcmp(mac, group, 6), 0);

    ASSERT_EQ(ops.update_xcast_mode(Vf(), 0, 2), ZANDOR_SUCCESS);
    msg = Take();
    EXPECT_EQ(msg[0] & ZANDOR_TLV_ID_MASK, ZANDOR_VF_MSG_ID_LPORT_STATE);
    EXPECT_EQ(Attr(msg, zandor_lport_state_msg_attr, ZANDOR_VF_ATTR_ID_MODE), 2u);

    // Set to the ready value first, so that the request's own change to it can be seen.
    Vf()->mac.dglort_map = 0xFFFF0000u;
    ASSERT_EQ(ops.update_lport_state(Vf(), 0, 1, false), ZANDOR_SUCCESS);
    EXPECT_EQ(Vf()->mac.dglort_map, 0xFFFFu) << "not ready until the PF answers";
    msg = Take();
    EXPECT_TRUE(Has(msg, zandor_lport_state_msg_attr, ZANDOR_VF_ATTR_ID_DISABLE));
    ASSERT_EQ(ops.update_lport_state(Vf(), 0, 1, true), ZANDOR_SUCCESS);
    msg = Take();
    EXPECT_EQ(msg.size(), 1u) << "an enable request has no attributes";

    ops.update_int_moderator(Vf());
    msg = Take();
    EXPECT_EQ(msg, std::vector<u32>{ZANDOR_TLV_MSG_FLAG | ZANDOR_VF_MSG_ID_MSIX});

    // Refused before anything is sent.
    const u8 other[6] = {0x02, 0x00, 0x5A, 0x00, 0x00, 0x02};
    const u8 zero[6] = {};
    struct Bad {
        const char* what;
        s32 status;
    };
    // The requests run here, in row order, while the array is being built; the loop below only
    // compares the statuses. 0x1064 is VLAN 100 with bit 12 set, 0x10000064 is the same with bit
    // 28 set, and 4096 is the first value past the 12-bit VLAN range.
    const Bad bad[] = {
        {"VLAN on VSI 1", ops.update_vlan(Vf(), 100, 1, true)},
        {"VLAN id bits 15:12", ops.update_vlan(Vf(), 0x1064, 0, true)},
        {"VLAN count bits 31:28", ops.update_vlan(Vf(), 0x10000064, 0, true)},
        {"unicast other than the assigned", ops.update_uc_addr(Vf(), 0, other, 0, true, 0)},
        {"unicast multicast", ops.update_uc_addr(Vf(), 0, group, 0, true, 0)},
        {"unicast zero", ops.update_uc_addr(Vf(), 0, zero, 0, true, 0)},
        {"unicast VLAN 4096", ops.update_uc_addr(Vf(), 0, own, 4096, true, 0)},
        {"multicast unicast", ops.update_mc_addr(Vf(), 0, own, 0, true)},
        {"multicast VLAN 4096", ops.update_mc_addr(Vf(), 0, group, 4096, true)},
        {"mode 4", ops.update_xcast_mode(Vf(), 0, 4)},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(b.status, ZANDOR_ERR_PARAM) << b.what;
    }
    // Gives a message sent by mistake the time to arrive; without it the empty list would prove
    // nothing.
    Pump();
    EXPECT_TRUE(g_received.empty());

    // Without an assigned address any unicast address may be asked for.
    std::memset(Vf()->mac.perm_addr, 0, 6);
    // The same address was refused above, so the refusal depended on the assigned address and not
    // on this one's form.
    EXPECT_EQ(ops.update_uc_addr(Vf(), 0, other, 0, true, 0), ZANDOR_SUCCESS);
    (void)Take();
}

TEST_F(ZandorVfTest, StatisticsCoverOnlyTheVfsQueues) {
    BootVf("vf_queues = 2");
    ASSERT_EQ(zandor_init_hw(Vf()), ZANDOR_SUCCESS);
    auto stats = std::make_unique<zandor_hw_stats>();
    // Zeroed so that fields the update leaves alone can be told from those it fills.
    std::memset(stats.get(), 0, sizeof(*stats));
    // Bound before the counters are written, so the 5 and the 3 count as new traffic. They sit on
    // different queues and directions, which would show a mix-up between queues.
    zandor_rebind_hw_stats(Vf(), stats.get());
    Write(ZANDOR_TXQ(1, ZANDOR_TQPTC), 5);
    Write(ZANDOR_RXQ(0, ZANDOR_RQPRC), 3);
    zandor_update_hw_stats(Vf(), stats.get());
    EXPECT_EQ(stats->q[1].tx_packets.count, 5u);
    EXPECT_EQ(stats->q[0].rx_packets.count, 3u);
    EXPECT_EQ(stats->q[2].tx_stats_idx, 0u) << "queue 2 is not the VF's";
    EXPECT_EQ(stats->global[0].base_h, 0u) << "a VF has no global counters";
}

} // namespace
} // namespace zandortest
