// LAN queue contexts: the bit packer and its tables, the context register writers, and the layouts of the
// add- and disable-transmit-queue commands.
#include <cstring>
#include <vector>

#include "hwahost/sim.h"
#include "lorvo_fixture.h"
#include "lorvo_sched_fixture.h"
#include "module7/shared/lorvo_cmd.h"
#include "module7/shared/lorvo_lan_txq.h"
#include "trace_query.h"

namespace lorvotest {
namespace {

constexpr u16 kOpAddTxqs = 0x0C30;
constexpr u16 kOpDisTxqs = 0x0C31;

// The bits [lsb, lsb + width) of a little-endian image.
u64 Bits(const u8* image, u32 lsb, u32 width) {
    u64 value = 0;
    for (u32 i = 0; i < width; i++) {
        const u32 bit = lsb + i;
        value |= static_cast<u64>(image[bit / 8] >> (bit % 8) & 1u) << i;
    }
    return value;
}

// One field packed on its own: the image it leaves, starting from a background byte.
TEST(LorvoPackTest, OneFieldLandsOnItsBitsOnly) {
    const struct {
        const char* name;
        u16 size, width, lsb;
        u64 value;
        u8 background;
        std::vector<std::pair<u32, u8>> changed; // byte index, byte after packing; every other byte keeps
    } rows[] = {
        {"3 bits at bit 57 set", 1, 3, 57, 0x7, 0x00, {{7, 0x0E}}},
        {"3 bits at bit 57 cleared", 1, 3, 57, 0x0, 0xFF, {{7, 0xF1}}},
        {"high bits dropped", 1, 3, 57, 0xFF, 0x00, {{7, 0x0E}}},
        {"14 bits at bit 114", 2, 14, 114, 0xFFFF, 0x00, {{14, 0xFC}, {15, 0xFF}}},
        {"13 bits at bit 135", 4, 13, 135, 0xFFFFFFFF, 0x00, {{16, 0x80}, {17, 0xFF}, {18, 0x0F}}},
        {"57 bits at bit 0",
         8,
         57,
         0,
         ~0ull,
         0x00,
         {{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}, {4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0x01}}},
        {"a byte wider than a byte", 1, 110, 171, 0xFF, 0x00, {{21, 0xF8}}},
        {"a word of 64 bits or more",
         8,
         64,
         64,
         0x0123456789ABCDEFull,
         0x00,
         {{8, 0xEF}, {9, 0xCD}, {10, 0xAB}, {11, 0x89}, {12, 0x67}, {13, 0x45}, {14, 0x23}, {15, 0x01}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const lorvo_ctx_ele table[] = {{0, row.size, row.width, row.lsb}, {0, 0, 0, 0}};
        u8 record[8] = {};
        std::memcpy(record, &row.value, row.size);
        u8 image[24];
        std::memset(image, row.background, sizeof(image));
        ASSERT_EQ(lorvo_pack_ctx(record, image, table), LORVO_SUCCESS);
        for (u32 i = 0; i < sizeof(image); i++) {
            u8 expected = row.background;
            for (const auto& [at, byte] : row.changed) {
                expected = at == i ? byte : expected;
            }
            EXPECT_EQ(image[i], expected) << "byte " << i;
        }
    }
}

// The transmit context as the ring set-up fills it, field by field at the bit positions the hardware reads;
// unpacking gives the record back.
TEST(LorvoPackTest, TransmitContextRoundTrip) {
    lorvo_tlan_ctx ctx{};
    ctx.base = 0x123456789ABull;
    ctx.port_num = 5;
    ctx.pf_num = 3;
    ctx.vmvf_type = LORVO_TLAN_CTX_VMVF_TYPE_PF;
    ctx.src_vsi = 0x2A5;
    ctx.cq_mode = 1;
    ctx.cq_num = 0x1F3;
    ctx.qnum = 0x2345;
    ctx.qlen = 0x1ABC;
    ctx.bits152 = 1;
    ctx.bits164 = 1;
    u8 image[LORVO_TXQ_CTX_BYTES] = {};
    ASSERT_EQ(lorvo_pack_ctx(&ctx, image, lorvo_tlan_ctx_info), LORVO_SUCCESS);
    const struct {
        u32 lsb, width;
        u64 value;
    } fields[] = {
        {0, 57, ctx.base},
        {57, 3, 5},
        {65, 3, 3},
        {78, 2, 2},
        {80, 10, 0x2A5},
        {101, 1, 1},
        {105, 9, 0x1F3},
        {114, 14, 0x2345},
        {135, 13, 0x1ABC},
        {152, 1, 1},
        {164, 1, 1},
        // and nothing between them
        {60, 5, 0},
        {68, 10, 0},
        {90, 11, 0},
        {102, 3, 0},
        {128, 7, 0},
        {148, 4, 0},
        {153, 11, 0},
        {165, 11, 0},
    };
    for (const auto& f : fields) {
        EXPECT_EQ(Bits(image, f.lsb, f.width), f.value) << "bit " << f.lsb;
    }
    lorvo_tlan_ctx back{};
    ASSERT_EQ(lorvo_unpack_ctx(image, &back, lorvo_tlan_ctx_info), LORVO_SUCCESS);
    EXPECT_EQ(std::memcmp(&back, &ctx, sizeof(ctx)), 0);

    const lorvo_ctx_ele odd[] = {{0, 3, 8, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(lorvo_pack_ctx(&ctx, image, odd), LORVO_ERR_INVAL_SIZE);
}

class LorvoLanTxqTest : public LorvoTest {
  protected:
    // An adapter on the ring transport with the AdminQ up on the PF registers.
    void BootWithAdminQ() {
        ShutdownQueues();
        Boot("", 0);
        ASSERT_EQ(Open(0), HWA_SUCCESS);
        ASSERT_EQ(lorvo_init_ctrlq(Hw(), LORVO_CTL_Q_ADMIN_PF), LORVO_SUCCESS);
        Model().clearCommands();
    }
    static u32 Reg(u32 base, u32 step, u32 dword, u32 queue) {
        return Model().reg(base + step * dword + 4 * queue);
    }
    static std::size_t ContextWrites(u32 base, u32 step, u32 dwords) {
        std::size_t writes = 0;
        for (const kestrup_test::TraceAccess& a :
             kestrup_test::TraceAccesses({.direction = kestrup_test::Direction::Write, .bar = 0})) {
            writes += a.offset >= base && a.offset < base + step * dwords ? 1 : 0;
        }
        return writes;
    }
};

// The register writers: a store writes each packed dword of the queue, a zero clears them; a queue past
// the set or no record is refused with nothing written. Queue 2048 would land on dword 1 of queue 0.
TEST_F(LorvoLanTxqTest, ContextRegisterWriters) {
    BootWithAdminQ();
    lorvo_rlan_ctx rx{};
    rx.base = 0x1234567;
    rx.qlen = 512;
    rx.dbuf = 16;
    rx.dsize = 1;
    rx.bits117 = 1;
    rx.rxmax = 9728;
    rx.bits198 = 1;
    u32 image[LORVO_RXQ_CTX_DWORDS] = {};
    ASSERT_EQ(lorvo_pack_ctx(&rx, reinterpret_cast<u8*>(image), lorvo_rlan_ctx_info), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_rxq_ctx_store(Hw(), &rx, 7), LORVO_SUCCESS);
    for (u32 i = 0; i < LORVO_RXQ_CTX_DWORDS; i++) {
        EXPECT_EQ(Reg(LORVO_QRX_CONTEXT_BASE, LORVO_QRX_CONTEXT_STEP, i, 7), image[i]) << "dword " << i;
    }
    EXPECT_TRUE(Said(Messages(), "qrxdata[1]: "));

    ASSERT_EQ(lorvo_rxq_ctx_store(Hw(), &rx, 0), LORVO_SUCCESS);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(lorvo_rxq_ctx_store(Hw(), &rx, LORVO_QRX_CONTEXT_QUEUES), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_rxq_ctx_zero(Hw(), LORVO_QRX_CONTEXT_QUEUES), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_rxq_ctx_store(Hw(), nullptr, 0), LORVO_ERR_BAD_PTR);
    EXPECT_EQ(lorvo_cq_ctx_store(Hw(), nullptr, 0), LORVO_ERR_BAD_PTR);
    EXPECT_EQ(lorvo_txdb_ctx_store(Hw(), nullptr, 0), LORVO_ERR_BAD_PTR);
    EXPECT_EQ(lorvo_cq_ctx_zero(Hw(), LORVO_CQ_CONTEXT_QUEUES), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_txdb_ctx_zero(Hw(), LORVO_TXDB_CONTEXT_QUEUES), LORVO_ERR_PARAM);
    EXPECT_EQ(kestrup_test::TraceAccesses({.direction = kestrup_test::Direction::Write, .bar = 0}).size(),
              0u);
    EXPECT_EQ(Reg(LORVO_QRX_CONTEXT_BASE, LORVO_QRX_CONTEXT_STEP, 1, 0), image[1]) << "queue 0 untouched";

    ASSERT_EQ(lorvo_rxq_ctx_zero(Hw(), 7), LORVO_SUCCESS);
    for (u32 i = 0; i < LORVO_RXQ_CTX_DWORDS; i++) {
        EXPECT_EQ(Reg(LORVO_QRX_CONTEXT_BASE, LORVO_QRX_CONTEXT_STEP, i, 7), 0u) << "dword " << i;
    }

    // The completion-queue context's last field is wider than the packer takes: all its sixteen dwords
    // stay 0 whatever the record holds, and the fields before it are written.
    lorvo_cq_ctx cq;
    std::memset(&cq, 0xFF, sizeof(cq));
    ASSERT_EQ(lorvo_cq_ctx_store(Hw(), &cq, 511), LORVO_SUCCESS);
    EXPECT_EQ(ContextWrites(LORVO_CQ_CONTEXT_BASE, LORVO_CQ_CONTEXT_STEP, LORVO_CQ_CTX_DWORDS), 22u);
    EXPECT_EQ(Reg(LORVO_CQ_CONTEXT_BASE, LORVO_CQ_CONTEXT_STEP, 0, 511), 0xFFFFFFFFu);
    EXPECT_EQ(Reg(LORVO_CQ_CONTEXT_BASE, LORVO_CQ_CONTEXT_STEP, 5, 511) & 1u, 1u) << "bit 160";
    for (u32 i = 6; i < LORVO_CQ_CTX_DWORDS; i++) {
        EXPECT_EQ(Reg(LORVO_CQ_CONTEXT_BASE, LORVO_CQ_CONTEXT_STEP, i, 511), 0u) << "dword " << i;
    }

    lorvo_txdb_ctx db{};
    db.bits144 = 0x1FFF;
    ASSERT_EQ(lorvo_txdb_ctx_store(Hw(), &db, 255), LORVO_SUCCESS);
    EXPECT_EQ(Reg(LORVO_TXDB_CONTEXT_BASE, LORVO_TXDB_CONTEXT_STEP, 4, 255), 0x1FFF0000u);
}

// The add command carries 8 bytes per group and 48 per queue; the disable command pads each group to a
// multiple of 4. A size that does not match the groups, a count byte that points past the buffer, 128
// groups, or a disable with neither a list nor a reset kind are refused before anything is sent.
TEST_F(LorvoLanTxqTest, QueueCommandBuffers) {
    BootWithAdminQ();
    lorvo_aqc_add_tx_qgrp add{};
    add.num_txqs = 1;
    add.txqs[0].txq_id = 9;
    EXPECT_EQ(sizeof(add), 56u);
    (void)lorvo_aq_add_lan_txq(Hw(), 1, &add, sizeof(add), nullptr);
    ASSERT_EQ(Logged(kOpAddTxqs).size(), 1u);
    EXPECT_EQ(Logged(kOpAddTxqs)[0].buffer.size(), 56u);
    EXPECT_EQ(Param8(Logged(kOpAddTxqs)[0], 0), 1u);
    EXPECT_EQ(Logged(kOpAddTxqs)[0].flags() & 0x1400u, 0x1400u);

    u8 dis[20] = {};
    dis[4] = 1;  // first group: one queue, 8 bytes
    dis[12] = 2; // second group: two queues, 12 bytes
    lorvo_buf_put16(dis + 6, 17);
    (void)lorvo_aq_dis_lan_txq(Hw(), 2, reinterpret_cast<lorvo_aqc_dis_txq_item*>(dis), sizeof(dis),
                               LORVO_NO_RESET, 0, nullptr);
    ASSERT_EQ(Logged(kOpDisTxqs).size(), 1u);
    EXPECT_EQ(Logged(kOpDisTxqs)[0].buffer.size(), 20u);
    EXPECT_EQ(Param8(Logged(kOpDisTxqs)[0], 0), LORVO_DIS_TXQ_FLAG_ALWAYS);
    EXPECT_EQ(Param8(Logged(kOpDisTxqs)[0], 1), 2u);
    EXPECT_EQ(Param16(Logged(kOpDisTxqs)[0], 2), LORVO_DIS_TXQ_VMVF_BASE);

    // A VM reset without a list: no buffer, the VM number in the low ten bits.
    (void)lorvo_aq_dis_lan_txq(Hw(), 0, nullptr, 0, LORVO_VM_RESET, 0x405, nullptr);
    ASSERT_EQ(Logged(kOpDisTxqs).size(), 2u);
    EXPECT_EQ(Logged(kOpDisTxqs)[1].flags() & 0x1000u, 0u);
    EXPECT_EQ(Param8(Logged(kOpDisTxqs)[1], 0), LORVO_DIS_TXQ_FLAG_ALWAYS | LORVO_DIS_TXQ_FLAG_VM_RESET);
    EXPECT_EQ(Param16(Logged(kOpDisTxqs)[1], 2), LORVO_DIS_TXQ_VMVF_BASE | 0x005u);

    Model().clearCommands();
    u8 past[8] = {0, 0, 0, 0, 200};
    const struct {
        const char* name;
        lorvo_status status;
    } refused[] = {
        {"add 55 bytes", lorvo_aq_add_lan_txq(Hw(), 1, &add, 55, nullptr)},
        {"add 57 bytes", lorvo_aq_add_lan_txq(Hw(), 1, &add, 57, nullptr)},
        {"add two groups in one", lorvo_aq_add_lan_txq(Hw(), 2, &add, sizeof(add), nullptr)},
        {"add 128 groups", lorvo_aq_add_lan_txq(Hw(), 128, &add, sizeof(add), nullptr)},
        {"add no buffer", lorvo_aq_add_lan_txq(Hw(), 1, nullptr, 56, nullptr)},
        {"add count past the buffer",
         lorvo_aq_add_lan_txq(Hw(), 2, reinterpret_cast<lorvo_aqc_add_tx_qgrp*>(past), sizeof(past),
                              nullptr)},
        {"disable 19 bytes", lorvo_aq_dis_lan_txq(Hw(), 2, reinterpret_cast<lorvo_aqc_dis_txq_item*>(dis), 19,
                                                  LORVO_NO_RESET, 0, nullptr)},
        {"disable 21 bytes", lorvo_aq_dis_lan_txq(Hw(), 2, reinterpret_cast<lorvo_aqc_dis_txq_item*>(dis), 21,
                                                  LORVO_NO_RESET, 0, nullptr)},
        {"disable no list, no reset", lorvo_aq_dis_lan_txq(Hw(), 0, nullptr, 0, LORVO_NO_RESET, 0, nullptr)},
        {"disable a list of no groups",
         lorvo_aq_dis_lan_txq(Hw(), 0, reinterpret_cast<lorvo_aqc_dis_txq_item*>(dis), 0, LORVO_NO_RESET, 0,
                              nullptr)},
        {"disable 128 groups", lorvo_aq_dis_lan_txq(Hw(), 128, nullptr, 0, LORVO_VM_RESET, 0, nullptr)},
        {"disable count past the buffer",
         lorvo_aq_dis_lan_txq(Hw(), 2, reinterpret_cast<lorvo_aqc_dis_txq_item*>(past), sizeof(past),
                              LORVO_NO_RESET, 0, nullptr)},
    };
    for (const auto& row : refused) {
        EXPECT_EQ(row.status, LORVO_ERR_PARAM) << row.name;
    }
    EXPECT_EQ(AllCommands(), 0u);
}

// A queue the firmware added but the tree could not take (its element cannot be read back) is given back to
// the firmware: the failed enable leaves no queue behind that nothing could remove.
TEST_F(LorvoSchedTest, AQueueTheTreeCannotTakeIsGivenBack) {
    BootScheduler();
    AddVsi();
    const u16 max[LORVO_MAX_TRAFFIC_CLASS] = {1};
    ASSERT_EQ(lorvo_setup_vsi_lan_tcs(Port(), kVsiHandle, 0x01, max), LORVO_SUCCESS);
    Knobs().fwReturnOpcode = LORVO_AQC_OPC_QUERY_SCHED_ELEMS;
    Knobs().fwReturnCode = LORVO_AQ_RC_EINVAL;
    u32 teid = 0;
    EXPECT_NE(AddQueue(5, &teid), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_sched_find_node_by_teid(Root(), teid), nullptr);
    EXPECT_TRUE(Model().txQueues().empty());
    Knobs().fwReturnCode = 0;
    ASSERT_EQ(AddQueue(5, &teid), LORVO_SUCCESS);
    EXPECT_EQ(Model().txQueues().size(), 1u);
}

} // namespace
} // namespace lorvotest
