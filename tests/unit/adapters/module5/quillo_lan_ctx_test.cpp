// LAN queue contexts packed into the cache as the model's decoder reads them: the named fields, every field
// of both tables on its own bits, fields that run past their host-width container, clearing, and the
// lookup failures that leave the cache untouched.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hwaprim.h"
#include "module5/shared/quillo_lan_ctx.h"
#include "module5/shared/quillo_lan_hmc.h"
#include "quillo/quillo_lan.h"
#include "quillo_fixture.h"

namespace quillotest {
namespace {

namespace lan = hwasim::quillo::lan;

// Ties the library's field table for one kind of queue context to the model's name and size for
// the same object, so one test body can run over both kinds. `type` drives the library's lookup
// and `kind` the model's, so the two must name the same object.
struct Table {
    // Ends with a row of width 0, which the loops over fields stop at; `count` leaves that row
    // out.
    const quillo_context_ele* rows;
    u32 count;
    u32 type;
    lan::Object kind;
    u32 bytes;
};
const Table kTx{quillo_lan_tx_queue_context_info, QUILLO_LAN_TX_CTX_FIELDS, QUILLO_HMC_LAN_TX,
                lan::Object::TxContext, 128};
const Table kRx{quillo_lan_rx_queue_context_info, QUILLO_LAN_RX_CTX_FIELDS, QUILLO_HMC_LAN_RX,
                lan::Object::RxContext, 32};

// Gives the value a field reads back after being set to all ones: the smaller of its width and its
// host member's bits. A 13-bit field in a 2-byte member gives 0x1FFF. A width of 64 is handled
// apart because shifting a 64-bit value by 64 is undefined.
u64 FieldMask(const quillo_context_ele& e) {
    const u32 bits = e.width < 8u * e.size_of ? e.width : 8u * e.size_of;
    return bits >= 64 ? ~0ull : (1ull << bits) - 1;
}

// Runs each test on a paged cache of 64 transmit and 64 receive contexts, so valid queues are 0 to
// 63. Contexts are written through the library and inspected through the model's own address walk
// and bit reader.
class QuilloLanCtx : public QuilloTest {
  protected:
    void SetUp() override {
        Start();
        // Sizing has to come before configuring: the first lays the objects out, the second gives
        // them memory and so addresses.
        ASSERT_EQ(quillo_init_lan_hmc(hw(), 64, 64, 0, 0), QUILLO_STATUS_OK);
        ASSERT_EQ(quillo_configure_lan_hmc(hw(), QUILLO_HMC_MODEL_PAGED_ONLY), QUILLO_STATUS_OK);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so there may be no
        // hardware record to shut down.
        if (hw() != nullptr) {
            EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK);
        }
        QuilloTest::TearDown();
    }
    static lan::LanEngine& Lan() { return Model().lan(); }
    static hwasim::Machine& Machine() { return hwahost::sim::CurrentMachine(); }

    // The context's bytes where the hardware finds them.
    std::vector<u8> Bytes(const Table& t, u32 queue) {
        std::optional<u64> pa = Lan().objectAddress(t.kind, queue);
        EXPECT_TRUE(pa.has_value());
        // If the lookup fails, the expectation above has already failed the test and the caller
        // gets `t.bytes` zeros.
        std::vector<u8> out(t.bytes);
        if (pa) {
            Machine().physReadBlock(*pa, out.data(), out.size());
        }
        return out;
    }
    // Writes behind the library's back, so a test can plant a known pattern. The queue must have a
    // backed context, because the address is dereferenced without a check.
    void Fill(const Table& t, u32 queue, u8 byte) { Machine().physFill(*Lan().objectAddress(t.kind, queue), byte, t.bytes); }
    // The address as the library computes it, needed to call the generic context routines with a
    // table of one row.
    u8* Va(const Table& t, u32 queue) {
        u8* va = nullptr;
        EXPECT_EQ(quillo_hmc_get_object_va(hw(), &va, t.type, queue), QUILLO_STATUS_OK);
        return va;
    }
    // Uses the model's decoder rather than the library's, so an encoding mistake cannot cancel
    // itself out on the way back.
    static u64 Bits(const std::vector<u8>& bytes, u32 lsb, u32 width) {
        return lan::ContextBits(bytes, {lsb, width});
    }
    // Counting set bits over the whole context exposes a stray change anywhere outside the field
    // under test.
    static u32 Ones(const std::vector<u8>& bytes) {
        u32 n = 0;
        for (u8 b : bytes) {
            n += (u32)__builtin_popcount(b);
        }
        return n;
    }
};

TEST_F(QuilloLanCtx, TransmitContextAsTheHardwareReadsIt) {
    const u64 ring = 0x123456780ull, head_wb = 0x1'0000'2040ull;
    quillo_lan_tx_queue_context tx;
    std::memset(&tx, 0, sizeof(tx));
    tx.head = 0;
    // The base is held in units of 128 bytes: 0x123456780 / 128 = 0x2468ACF. The model scales it
    // back, so `seen->ring` is compared with the byte address.
    tx.base = ring / 128;
    tx.qlen = 512;
    tx.head_wb_ena = 1;
    tx.head_wb_addr = head_wb;
    tx.txq_b30 = 1;
    tx.txq_b28 = 1;
    tx.txq_b29 = 1;
    tx.txq_b980 = 0x3FF;
    // Stale contents come first, so the exact byte checks below also show that clearing removed
    // them.
    Fill(kTx, 5, 0xEE);
    ASSERT_EQ(quillo_clear_lan_tx_queue_context(hw(), 5), QUILLO_STATUS_OK);
    ASSERT_EQ(quillo_set_lan_tx_queue_context(hw(), 5, &tx), QUILLO_STATUS_OK);

    std::optional<lan::TxContext> seen = Lan().txContext(5);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->head, 0u);
    EXPECT_EQ(seen->ring, ring);
    EXPECT_EQ(seen->length, 512u);
    EXPECT_TRUE(seen->headWriteBack);
    EXPECT_EQ(seen->headWriteBackAddress, head_wb);
    // qlen 512 is 512 << 1 from byte 20: byte 20 bit 1 upwards.
    EXPECT_EQ(seen->bytes[20], 0x01); // head write-back enable only
    // The one set bit of 512 is bit 9, which lands at 161 + 9 = 170: byte 21, bit 2, hence 0x04.
    EXPECT_EQ(seen->bytes[21], 0x04);
    // Byte 3 holds bits 24 to 31, so the three flags are its bits 4 to 6: 0x10 + 0x20 + 0x40.
    EXPECT_EQ(seen->bytes[3], 0x70); // bits 28, 29, 30
    EXPECT_EQ(Bits(Bytes(kTx, 5), 980, 10), 0x3FFu);

    quillo_lan_tx_queue_context back;
    // A member the read skipped would keep 0xA5, so the zero expected in `txq_b399` shows that
    // zero fields are stored too.
    std::memset(&back, 0xA5, sizeof(back));
    ASSERT_EQ(quillo_get_lan_tx_queue_context(hw(), 5, &back), QUILLO_STATUS_OK);
    EXPECT_EQ(back.base, tx.base);
    EXPECT_EQ(back.qlen, 512u);
    EXPECT_EQ(back.head_wb_addr, head_wb);
    EXPECT_EQ(back.txq_b980, 0x3FFu);
    EXPECT_EQ(back.txq_b399, 0u);
}

TEST_F(QuilloLanCtx, ReceiveContextAsTheHardwareReadsIt) {
    const u64 ring = 0x87654300ull;
    quillo_lan_rx_queue_context rx;
    std::memset(&rx, 0, sizeof(rx));
    rx.base = ring / 128;
    rx.qlen = 512;
    // Buffer size is also in units of 128 bytes, 9728 / 128 = 76, while `rx_max_size` below is in
    // plain bytes.
    rx.dbuf_size = 9728 / 128;
    rx.dsize_32 = 1;
    rx.rxq_b117 = 1;
    rx.rx_max_size = 9728;
    // Queue 63 is the last one the fixture sized.
    ASSERT_EQ(quillo_clear_lan_rx_queue_context(hw(), 63), QUILLO_STATUS_OK);
    ASSERT_EQ(quillo_set_lan_rx_queue_context(hw(), 63, &rx), QUILLO_STATUS_OK);
    std::optional<lan::RxContext> seen = Lan().rxContext(63);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->ring, ring);
    EXPECT_EQ(seen->length, 512u);
    EXPECT_EQ(seen->dataBufferBytes, 9728u);
    EXPECT_EQ(seen->headerBuffer, 0u);
    EXPECT_TRUE(seen->descriptors32);
    EXPECT_EQ(seen->maxFrame, 9728u);

    quillo_lan_rx_queue_context back;
    std::memset(&back, 0xA5, sizeof(back));
    ASSERT_EQ(quillo_get_lan_rx_queue_context(hw(), 63, &back), QUILLO_STATUS_OK);
    EXPECT_EQ(back.dbuf_size, 76u);
    EXPECT_EQ(back.rx_max_size, 9728u);
    EXPECT_EQ(back.rxq_b132, 0u);
}

// One field written over a context full of `background`: only its own bits change, and they take the
// value's low `width` bits, whole also where they run past the host-width container.
TEST_F(QuilloLanCtx, AFieldChangesItsOwnBitsOnly) {
    struct Case {
        const Table* table;
        u16 lsb; // the row
        u64 value;
        // A background of 0x00 shows bits wrongly set outside the field, and 0xFF shows bits
        // wrongly cleared.
        u8 background;
        u64 expect;
    } const cases[] = {
        {&kTx, 161, 512, 0x00, 512},       // qlen
        {&kTx, 161, 0xFFFF, 0x00, 0x1FFF}, // a host value wider than the field
        {&kTx, 161, 0, 0xFF, 0},
        {&kRx, 102, 76, 0x00, 76}, // dbuf_size
        {&kRx, 102, 76, 0xFF, 76},
        // Fields running past their container: 16 bits from bit 7 of a byte in a 2-byte host field.
        {&kTx, 399, 0xFFFF, 0x00, 0xFFFF},
        {&kTx, 399, 0, 0xFF, 0},
        {&kTx, 415, 0x8001, 0x00, 0x8001},
        {&kTx, 614, 0xABCD, 0x00, 0xABCD},
        {&kTx, 13, 0x1FFF, 0x00, 0x1FFF},
        {&kTx, 391, 0x3, 0x00, 0x3},
        {&kRx, 132, 0xFFFF, 0x00, 0xFFFF},
        {&kRx, 148, 0x8001, 0xFF, 0x8001},
        {&kTx, 32, ~0ull, 0x00, (1ull << 57) - 1}, // base
        {&kTx, 192, 0x8000000000000001ull, 0x00, 0x8000000000000001ull},
    };
    for (const Case& c : cases) {
        const quillo_context_ele* row = nullptr;
        for (u32 i = 0; i < c.table->count; ++i) {
            row = c.table->rows[i].lsb == c.lsb ? &c.table->rows[i] : row;
        }
        ASSERT_NE(row, nullptr) << c.lsb;
        // The row is followed by a zero-width terminator, so the encoder handles this one field
        // and leaves the rest of the context to the background.
        const quillo_context_ele one[2] = {*row, {0, 0, 0, 0}};
        // The transmit record's size serves both kinds, which needs the receive record to be no
        // larger.
        std::array<u8, sizeof(quillo_lan_tx_queue_context)> host{};
        std::memcpy(host.data() + row->offset, &c.value, row->size_of); // little-endian host
        Fill(*c.table, 1, c.background);
        ASSERT_EQ(quillo_set_hmc_context(Va(*c.table, 1), one, host.data()), QUILLO_STATUS_OK);
        const std::vector<u8> bytes = Bytes(*c.table, 1);
        EXPECT_EQ(Bits(bytes, row->lsb, row->width), c.expect) << c.lsb << " " << std::hex << c.value;
        const u32 field_ones = (u32)__builtin_popcountll(c.expect);
        // With a 0xFF background each bit outside the field must still be one. Clearing the 13-bit
        // `qlen` leaves 8 * 128 - 13 = 1011 ones.
        const u32 background_ones = c.background != 0 ? 8 * c.table->bytes - row->width : 0;
        EXPECT_EQ(Ones(bytes), field_ones + background_ones) << c.lsb << " " << std::hex << c.value;

        std::array<u8, sizeof(quillo_lan_tx_queue_context)> out{};
        ASSERT_EQ(quillo_get_hmc_context(Va(*c.table, 1), one, out.data()), QUILLO_STATUS_OK);
        u64 got = 0;
        std::memcpy(&got, out.data() + row->offset, row->size_of);
        EXPECT_EQ(got, c.expect) << c.lsb;
    }
}

// Every field of both tables set to all ones at once fills exactly the sum of their widths (no two fields
// share a bit) and reads back whole.
TEST_F(QuilloLanCtx, EveryFieldHasBitsOfItsOwnAndReadsBackWhole) {
    for (const Table* t : {&kTx, &kRx}) {
        std::array<u8, sizeof(quillo_lan_tx_queue_context)> host{};
        u32 widths = 0, rows = 0;
        // Walking to the terminator rather than to `count` lets the test check that the two agree.
        for (const quillo_context_ele* e = t->rows; e->width != 0; ++e, ++rows) {
            const u64 ones = FieldMask(*e);
            std::memcpy(host.data() + e->offset, &ones, e->size_of);
            widths += e->width;
        }
        EXPECT_EQ(rows, t->count);
        Fill(*t, 0, 0x00);
        if (t == &kTx) {
            ASSERT_EQ(quillo_set_lan_tx_queue_context(hw(), 0, reinterpret_cast<quillo_lan_tx_queue_context*>(host.data())),
                      QUILLO_STATUS_OK);
        } else {
            ASSERT_EQ(quillo_set_lan_rx_queue_context(hw(), 0, reinterpret_cast<quillo_lan_rx_queue_context*>(host.data())),
                      QUILLO_STATUS_OK);
        }
        const std::vector<u8> bytes = Bytes(*t, 0);
        // Two fields sharing a bit would set it once but count it twice in `widths`, so an overlap
        // makes the count fall short.
        EXPECT_EQ(Ones(bytes), widths) << t->count;
        std::array<u8, sizeof(quillo_lan_tx_queue_context)> back{};
        if (t == &kTx) {
            ASSERT_EQ(quillo_get_lan_tx_queue_context(hw(), 0, reinterpret_cast<quillo_lan_tx_queue_context*>(back.data())),
                      QUILLO_STATUS_OK);
        } else {
            ASSERT_EQ(quillo_get_lan_rx_queue_context(hw(), 0, reinterpret_cast<quillo_lan_rx_queue_context*>(back.data())),
                      QUILLO_STATUS_OK);
        }
        for (const quillo_context_ele* e = t->rows; e->width != 0; ++e) {
            u64 got = 0;
            std::memcpy(&got, back.data() + e->offset, e->size_of);
            EXPECT_EQ(got, FieldMask(*e)) << "field at bit " << e->lsb;
        }
    }
}

TEST_F(QuilloLanCtx, ClearingZeroesExactlyOneContext) {
    for (const Table* t : {&kTx, &kRx}) {
        // Queues 0 and 2 surround the cleared one, so a wrong index or too long a clear shows up
        // in a neighbour.
        for (u32 q : {0u, 1u, 2u}) {
            Fill(*t, q, 0xAB);
        }
        ASSERT_EQ(t == &kTx ? quillo_clear_lan_tx_queue_context(hw(), 1) : quillo_clear_lan_rx_queue_context(hw(), 1),
                  QUILLO_STATUS_OK);
        EXPECT_EQ(Ones(Bytes(*t, 1)), 0u) << t->bytes;
        EXPECT_EQ(Bytes(*t, 0), std::vector<u8>(t->bytes, 0xAB)) << t->bytes;
        EXPECT_EQ(Bytes(*t, 2), std::vector<u8>(t->bytes, 0xAB)) << t->bytes;
    }
}

TEST_F(QuilloLanCtx, AQueueOutOfReachWritesNothing) {
    quillo_lan_tx_queue_context tx;
    // All ones differ from the 0x5A planted in the cache, so a write that got through would be
    // seen.
    std::memset(&tx, 0xFF, sizeof(tx));
    quillo_lan_rx_queue_context rx;
    std::memset(&rx, 0xFF, sizeof(rx));
    Fill(kTx, 63, 0x5A);
    Fill(kRx, 0, 0x5A);
    Fill(kRx, 63, 0x5A);
    EXPECT_EQ(quillo_set_lan_tx_queue_context(hw(), 64, &tx), QUILLO_STATUS_BAD_HMC_OBJECT_INDEX);
    EXPECT_EQ(quillo_clear_lan_tx_queue_context(hw(), 64), QUILLO_STATUS_BAD_HMC_OBJECT_INDEX);
    EXPECT_EQ(quillo_set_lan_rx_queue_context(hw(), 64, &rx), QUILLO_STATUS_BAD_HMC_OBJECT_INDEX);
    EXPECT_EQ(quillo_clear_lan_rx_queue_context(hw(), 64), QUILLO_STATUS_BAD_HMC_OBJECT_INDEX);
    EXPECT_EQ(quillo_get_lan_rx_queue_context(hw(), 64, &rx), QUILLO_STATUS_BAD_HMC_OBJECT_INDEX);
    // The index is valid here, so the missing record alone causes the refusal.
    EXPECT_EQ(quillo_set_lan_tx_queue_context(hw(), 0, nullptr), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(Bytes(kTx, 63), std::vector<u8>(128, 0x5A));
    // The 64 transmit contexts take 64 * 128 = 8192 bytes, so a transmit queue 64 would land
    // exactly on receive queue 0.
    EXPECT_EQ(Bytes(kRx, 0), std::vector<u8>(32, 0x5A)) << "the receive contexts follow the transmit ones";
    EXPECT_EQ(Bytes(kRx, 63), std::vector<u8>(32, 0x5A));
}

// Hardware whose transmit contexts are smaller than the record would have the record spill into the next
// queue's context: the set is refused with nothing written.
using QuilloLanCtxSize = QuilloTest;

TEST_F(QuilloLanCtxSize, ARecordLargerThanTheObjectIsRefused) {
    // Objects of 2^5 = 32 bytes put queue 1 just 32 bytes after queue 0, well inside a 128-byte
    // record.
    Start("lan_tx_object_size_log2 = 5");
    ASSERT_EQ(quillo_init_lan_hmc(hw(), 4, 4, 0, 0), QUILLO_STATUS_OK);
    ASSERT_EQ(quillo_configure_lan_hmc(hw(), QUILLO_HMC_MODEL_DIRECT_ONLY), QUILLO_STATUS_OK);
    lan::LanEngine& l = TheModel().lan();
    hwahost::sim::CurrentMachine().physFill(*l.objectAddress(lan::Object::TxContext, 1), 0x5A, 32);
    quillo_lan_tx_queue_context tx;
    // A zero record would wipe the 0x5A pattern in queue 1 if it spilled over.
    std::memset(&tx, 0, sizeof(tx));
    EXPECT_EQ(quillo_set_lan_tx_queue_context(hw(), 0, &tx), QUILLO_STATUS_CONFIG_ERROR);
    EXPECT_EQ(hwahost::sim::CurrentMachine().physRead(*l.objectAddress(lan::Object::TxContext, 1), 8),
              0x5A5A5A5A5A5A5A5Aull);
    // The clear covers 32 bytes, not 128, so it is allowed here and queue 1 keeps its pattern.
    EXPECT_EQ(quillo_clear_lan_tx_queue_context(hw(), 0), QUILLO_STATUS_OK) << "clearing takes the object's size";
    EXPECT_EQ(hwahost::sim::CurrentMachine().physRead(*l.objectAddress(lan::Object::TxContext, 1), 8),
              0x5A5A5A5A5A5A5A5Aull);
    EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK);
}

} // namespace
} // namespace quillotest
