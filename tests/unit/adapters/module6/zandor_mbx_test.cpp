// The mailbox transport: index arithmetic, PF/VF connection, data and disconnection with library code on
// both ends, header faults from a scripted peer, and the switch-manager mailbox against the model's
// switch manager.
#include "zandor_fixture.h"

#include <cstring>
#include <memory>

namespace zandortest {
namespace {

TEST(ZandorMbxIndexes, ArithmeticForEightWordMemory) {
    zandor_mbx_info mbx;
    std::memset(&mbx, 0, sizeof(mbx));
    mbx.mem_len = 8;
    mbx.tail = 14;
    EXPECT_EQ(zandor_mbx_tail_add(&mbx, 1), 1);
    EXPECT_EQ(zandor_mbx_tail_add(&mbx, 0), 14);
    mbx.tail = 1;
    EXPECT_EQ(zandor_mbx_tail_sub(&mbx, 1), 14);
    EXPECT_EQ(zandor_mbx_index_len(&mbx, 14, 1), 1);
    EXPECT_EQ(zandor_mbx_index_len(&mbx, 3, 10), 7);
    EXPECT_EQ(zandor_mbx_index_slot(&mbx, 8), 1);
    EXPECT_EQ(zandor_mbx_index_slot(&mbx, 7), 7);
    EXPECT_EQ(zandor_mbx_index_slot(&mbx, 14), 7);
}

TEST(ZandorMbxCrc, HeaderHighHalfCarriesTheCrcOfItsLowHalf) {
    const u32 low = 0x0000128;
    const u16 crc = zandor_crc_16b(&low, 0xFFFF, 1);
    const u32 header = low | (static_cast<u32>(crc) << 16);
    EXPECT_EQ(zandor_crc_16b(&header, 0xFFFF, 1), 0);
    const u32 wrong = header ^ 0x10000;
    EXPECT_NE(zandor_crc_16b(&wrong, 0xFFFF, 1), 0);
}

// A handler table of the PF side of a VF's mailbox for the tests: the self-test, and a catch-all that
// counts.
int g_unknown = 0;
s32 CountUnknown(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    g_unknown++;
    return zandor_tlv_msg_error(hw, results, mbx);
}
const zandor_msg_handler kPfSideTable[] = {
    {ZANDOR_VF_MSG_ID_TEST, zandor_tlv_msg_test_attr, zandor_tlv_msg_test},
    {ZANDOR_TLV_TABLE_END, nullptr, CountUnknown},
};

class ZandorMbxTest : public ZandorTest {
  protected:
    void BootPair() {
        Boot("mailbox_link = \"pair\"", "mailbox_link = \"pair\"");
        ASSERT_EQ(Open(), HWA_SUCCESS);
        ASSERT_EQ(OpenVf(), HWA_SUCCESS);
        pfSide_ = std::make_unique<zandor_mbx_info>();
        std::memset(pfSide_.get(), 0, sizeof(zandor_mbx_info));
        ASSERT_EQ(zandor_pfvf_mbx_init(Hw(pf_), pfSide_.get(), kPfSideTable, 0), ZANDOR_SUCCESS);
    }
    zandor_mbx_info* Vf() { return &Hw(vf_)->mbx; }
    void Pump(int rounds) {
        for (int i = 0; i < rounds; i++) {
            (void)Vf()->ops.process(Hw(vf_), Vf());
            (void)pfSide_->ops.process(Hw(pf_), pfSide_.get());
        }
    }
    // The scripted peer: the PF side's memory words, written through the PF's registers.
    void PeerWrite(u32 slot, u32 value) {
        ASSERT_EQ(HwaWriteMacRegister32(pf_, ZANDOR_PFVFMBMEM(0) + slot, value), HWA_SUCCESS);
    }
    u32 VfHeader() { return _HwaReadMacReg(pf_, ZANDOR_PFVFMBMEM(0) + 8); }

    std::unique_ptr<zandor_mbx_info> pfSide_;
};

TEST_F(ZandorMbxTest, PfAndVfConnectExchangeAndDisconnect) {
    BootPair();
    ASSERT_EQ(Vf()->ops.connect(Hw(vf_), Vf()), ZANDOR_SUCCESS);
    ASSERT_EQ(pfSide_->ops.connect(Hw(pf_), pfSide_.get()), ZANDOR_SUCCESS);
    Pump(4);
    ASSERT_EQ(Vf()->state, ZANDOR_STATE_OPEN);
    ASSERT_EQ(pfSide_->state, ZANDOR_STATE_OPEN);

    // The PF sends the self-test with every value, nested too; the VF checks it and answers with its
    // result, which the PF stores. The message is many times the eight-word memory.
    u32 message[ZANDOR_TLV_MAX_MSG_WORDS] = {};
    zandor_tlv_msg_test_create(message, 0xFFEu | (0xFFEu << 12));
    ASSERT_GT(ZANDOR_TLV_DWORD_LEN(message[0]), 40u);
    pfSide_->test_result = -1;
    ASSERT_EQ(pfSide_->ops.enqueue_tx(Hw(pf_), pfSide_.get(), message), ZANDOR_SUCCESS);
    Pump(40);
    EXPECT_EQ(Vf()->rx_messages, 1u);
    EXPECT_EQ(Vf()->rx_parse_err, 0u);
    EXPECT_EQ(pfSide_->rx_messages, 1u);
    EXPECT_EQ(pfSide_->test_result, 0) << "the VF found every value as sent";
    EXPECT_TRUE(pfSide_->ops.tx_complete(pfSide_.get()));
    EXPECT_EQ(pfSide_->tx_messages, 1u);

    // A value the VF does not expect comes back as -9.
    zandor_tlv_msg_init(message, ZANDOR_VF_MSG_ID_TEST);
    zandor_tlv_attr_put_value(message, ZANDOR_TEST_MSG_U32, 0x12345678, 4);
    ASSERT_EQ(pfSide_->ops.enqueue_tx(Hw(pf_), pfSide_.get(), message), ZANDOR_SUCCESS);
    Pump(10);
    EXPECT_EQ(pfSide_->test_result, ZANDOR_ERR_INVALID_VALUE);

    // The disconnect handshake, with the PF answering between the VF's polls: the VF ends closed, the
    // PF waits for a new connection.
    Vf()->state = ZANDOR_STATE_DISCONNECT;
    Pump(3);
    EXPECT_EQ(Vf()->state, ZANDOR_STATE_CLOSED);
    EXPECT_EQ(pfSide_->state, ZANDOR_STATE_CONNECT);
    EXPECT_EQ(Vf()->ops.enqueue_tx(Hw(vf_), Vf(), message), ZANDOR_MBX_ERR_NO_MBX);
}

TEST_F(ZandorMbxTest, HeaderFaultsFromThePeer) {
    BootPair();
    struct Case {
        const char* what;
        u32 header;
        s32 err;
    };
    const Case cases[] = {
        {"reserved bits", 0x0000110C | (127u << 16) | 0x1000, ZANDOR_MBX_ERR_RSVD0},
        {"connect size 6", 0x0000010C | (6u << 16), ZANDOR_MBX_ERR_SIZE},
        {"connect size 8", 0x0000010C | (8u << 16), ZANDOR_MBX_ERR_SIZE},
        {"connect head 0", 0x0000000C | (127u << 16), ZANDOR_MBX_ERR_HEAD},
        {"connect tail set", 0x0000011C | (127u << 16), ZANDOR_MBX_ERR_TAIL},
        {"type 3", 0x00000103, ZANDOR_MBX_ERR_TYPE},
        {"data head 0", 0x00000018, ZANDOR_MBX_ERR_HEAD},
        {"data tail 15", 0x000001F8, ZANDOR_MBX_ERR_TAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vf()->ops.disconnect(Hw(vf_), Vf());
        Vf()->timeout = 0;
        ASSERT_EQ(Vf()->ops.connect(Hw(vf_), Vf()), ZANDOR_SUCCESS);
        PeerWrite(0, c.header);
        EXPECT_EQ(Vf()->ops.process(Hw(vf_), Vf()), c.err);
        const u32 answer = VfHeader();
        EXPECT_EQ(answer & 0xF, ZANDOR_MSG_ERROR);
        EXPECT_EQ(answer >> 16, static_cast<u32>(c.err) & 0xFFFF);
    }
}

TEST_F(ZandorMbxTest, DataCrcIsVerified) {
    BootPair();
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "flipped word" : "intact");
        Vf()->ops.disconnect(Hw(vf_), Vf());
        ASSERT_EQ(Vf()->ops.connect(Hw(vf_), Vf()), ZANDOR_SUCCESS);
        // Our connect: head 1, a receive FIFO of 128 words.
        PeerWrite(0, 0x0000010C | (127u << 16));
        ASSERT_EQ(Vf()->ops.process(Hw(vf_), Vf()), ZANDOR_SUCCESS);
        ASSERT_EQ(Vf()->state, ZANDOR_STATE_OPEN);
        // One word of data (an empty message 0x3), then its header: head = the VF's tail, CRC over the
        // data and then the header's low half.
        // The word goes to the slot of the VF's head index, the peer's tail one past it.
        const u32 data = ZANDOR_TLV_MSG_FLAG | ZANDOR_VF_MSG_ID_LPORT_STATE;
        const u16 head = Vf()->head;
        ASSERT_LT(head, 8u);
        PeerWrite(head, flip ? data ^ 0x100 : data);
        const u16 seed = zandor_crc_16b(&data, 0xFFFF, 2);
        const u32 low = (static_cast<u32>(Vf()->tail) << 8) |
                        (static_cast<u32>(zandor_mbx_head_add(Vf(), 1)) << 4) | ZANDOR_MSG_DATA;
        const u32 header = low | (static_cast<u32>(zandor_crc_16b(&low, seed, 1)) << 16);
        const u64 before = Vf()->rx_messages;
        PeerWrite(0, header);
        EXPECT_EQ(Vf()->ops.process(Hw(vf_), Vf()), flip ? ZANDOR_MBX_ERR_CRC : ZANDOR_SUCCESS);
        if (!flip) {
            EXPECT_EQ(Vf()->rx_messages, before + 1);
        } else {
            EXPECT_EQ(VfHeader() >> 16, static_cast<u32>(ZANDOR_MBX_ERR_CRC) & 0xFFFF);
            EXPECT_FALSE(Vf()->ops.rx_ready(Vf())) << "the message the CRC refused is dropped";
            EXPECT_EQ(Vf()->rx.tail, Vf()->rx.head);
        }
    }
}

TEST_F(ZandorMbxTest, FullFifoDropsTheMessageAndSaysSo) {
    BootPair();
    ASSERT_EQ(Vf()->ops.connect(Hw(vf_), Vf()), ZANDOR_SUCCESS);
    Vf()->timeout = 0;
    u32 message[ZANDOR_TLV_MAX_MSG_WORDS] = {};
    u32 words[99] = {};
    zandor_tlv_msg_init(message, ZANDOR_VF_MSG_ID_TEST);
    ASSERT_EQ(zandor_tlv_attr_put_le_struct(message, ZANDOR_TEST_MSG_LE_STRUCT, words, sizeof(words)),
              ZANDOR_SUCCESS);
    ASSERT_EQ(ZANDOR_TLV_DWORD_LEN(message[0]), 101u);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(Vf()->ops.enqueue_tx(Hw(vf_), Vf(), message), ZANDOR_SUCCESS) << i;
    }
    EXPECT_EQ(Vf()->ops.enqueue_tx(Hw(vf_), Vf(), message), ZANDOR_MBX_ERR_NO_SPACE);
    EXPECT_EQ(Vf()->tx_busy, 1u);
    EXPECT_EQ(Vf()->timeout, 0u);
    // With a budget it waits for room first; the peer takes nothing, so the message is dropped as busy.
    Vf()->timeout = 3;
    EXPECT_EQ(Vf()->ops.enqueue_tx(Hw(vf_), Vf(), message), ZANDOR_MBX_ERR_BUSY);
    EXPECT_EQ(Vf()->tx_busy, 2u);
    EXPECT_EQ(Vf()->timeout, 0u);
}

TEST_F(ZandorMbxTest, DisconnectWithoutTimeoutPollsOnce) {
    BootPair();
    ASSERT_EQ(Vf()->ops.connect(Hw(vf_), Vf()), ZANDOR_SUCCESS);
    Vf()->timeout = 0;
    hwahost::sim::ClearTrace();
    Vf()->ops.disconnect(Hw(vf_), Vf());
    EXPECT_EQ(Vf()->state, ZANDOR_STATE_CLOSED);
    // One pass of process reads the peer's header once.
    EXPECT_EQ(kestrup_test::TraceAccesses({.direction = kestrup_test::Direction::Read,
                                           .bar = 0,
                                           .offset = 4 * ZANDOR_VFMBMEM,
                                           .function = kVfBdf})
                  .size(),
              1u);
}

// ---- switch-manager mailbox ----

class ZandorSmTest : public ZandorTest {
  protected:
    zandor_mbx_info* Mbx() { return &Hw(pf_)->mbx; }
    s32 Pump(int rounds) {
        s32 last = 0;
        for (int i = 0; i < rounds; i++) {
            last = Mbx()->ops.process(Hw(pf_), Mbx());
        }
        return last;
    }
};

TEST_F(ZandorSmTest, ConnectsAndExchangesMessages) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    zandor_hw* hw = Hw(pf_);
    ASSERT_EQ(Mbx()->ops.connect(hw, Mbx()), ZANDOR_SUCCESS);
    Pump(4);
    ASSERT_EQ(Mbx()->state, ZANDOR_STATE_OPEN);

    ASSERT_EQ(zandor_request_lport_map_pf(hw), ZANDOR_SUCCESS);
    Pump(4);
    EXPECT_EQ(hw->mac.dglort_map, hwasim::zandor::SwitchManager::kLportMap);

    bool ready = false;
    EXPECT_EQ(zandor_get_host_state_generic(hw, &ready), ZANDOR_SUCCESS);

    u32 message[8] = {};
    zandor_tlv_msg_init(message, ZANDOR_PF_MSG_ID_LPORT_ENABLE);
    zandor_tlv_attr_put_value(message, ZANDOR_PF_ATTR_ID_PORT, (1u << 16) | 0x1000, 4);
    ASSERT_EQ(Mbx()->ops.enqueue_tx(hw, Mbx(), message), ZANDOR_SUCCESS);
    Pump(4);
    EXPECT_EQ(hw->sm_error_status, 0);
    EXPECT_EQ(hw->sm_table_usage[2].used, 3u);
    EXPECT_EQ(hw->sm_table_usage[2].avail, 256u);

    // Messages the switch manager starts: a new default VLAN for a port of ours, one for a port that
    // is not, and a message id no table lists.
    auto& sm = *Model().switchManager();
    sm.send({0x10400u | (8u << 20), ZANDOR_PF_ATTR_ID_UPDATE_PVID | (4u << 20), (42u << 16) | 0x1005});
    Pump(3);
    EXPECT_EQ(hw->mac.default_vid, 42);
    sm.send({0x10400u | (8u << 20), ZANDOR_PF_ATTR_ID_UPDATE_PVID | (4u << 20), (43u << 16) | 0x2005});
    sm.send({0x10300u});
    (void)Messages();
    Pump(3);
    EXPECT_EQ(hw->mac.default_vid, 42);
    EXPECT_EQ(Mbx()->rx_parse_err, 1u) << "a message its handler refuses counts as a parse failure";
    EXPECT_TRUE(Contains(Messages(), "zandor_tlv_msg_error: Unknown message ID 768"));
}

TEST_F(ZandorSmTest, PeerFaults) {
    struct Case {
        std::string keys;
        s32 err;
    };
    const Case cases[] = {
        {"sm_version = 2", ZANDOR_MBX_ERR_SRC},
        {"sm_bad_head = true", ZANDOR_MBX_ERR_HEAD},
        {"sm_bad_tail = true", ZANDOR_MBX_ERR_TAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Boot(c.keys);
        ASSERT_EQ(Open(), HWA_SUCCESS);
        ASSERT_EQ(Mbx()->ops.connect(Hw(pf_), Mbx()), ZANDOR_SUCCESS);
        s32 seen = 0;
        for (int i = 0; i < 4 && seen == 0; i++) {
            seen = Pump(1);
        }
        EXPECT_EQ(seen, c.err);
        EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_SMMBMEM_OUT) >> 28, 1u)
            << "a connect header with the error flag";
        EXPECT_NE(Mbx()->state, ZANDOR_STATE_OPEN);
    }
}

TEST_F(ZandorSmTest, OversizeMessagesAreRefused) {
    Boot("sm_oversize = true");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    ASSERT_EQ(Mbx()->ops.connect(Hw(pf_), Mbx()), ZANDOR_SUCCESS);
    Pump(4);
    ASSERT_EQ(Mbx()->state, ZANDOR_STATE_OPEN);
    ASSERT_EQ(zandor_request_lport_map_pf(Hw(pf_)), ZANDOR_SUCCESS);
    s32 seen = 0;
    for (int i = 0; i < 4 && seen == 0; i++) {
        seen = Pump(1);
    }
    EXPECT_EQ(seen, ZANDOR_MBX_ERR_SIZE);
    EXPECT_EQ(Hw(pf_)->mac.dglort_map, 0xFFFFu);
}

TEST_F(ZandorSmTest, ClosedMailboxRefusesMessages) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    u32 message[1] = {ZANDOR_TLV_MSG_FLAG};
    EXPECT_EQ(Mbx()->ops.enqueue_tx(Hw(pf_), Mbx(), message), ZANDOR_MBX_ERR_NO_MBX);
    EXPECT_EQ(Mbx()->ops.process(Hw(pf_), Mbx()), ZANDOR_SUCCESS);
}

} // namespace
} // namespace zandortest
