// The "quillo" LAN side as its register and context tables describe it: a test plays the host, backs the
// LAN cache with pages of machine RAM through the SD registers, writes context bytes where the cache puts
// them, and asks the queues to come up and go down.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hwasim/machine.h"
#include "quillo/quillo.h"
#include "quillo/quillo_lan.h"
#include "quillo_rig.h"

namespace quillo_test {
namespace {

namespace lan = hwasim::quillo::lan;
namespace lreg = hwasim::quillo::lan::reg;

constexpr std::uint64_t kSegment = 0x200000;
constexpr std::uint64_t kDirectArea = kRam + 0x1000000; // 2 MiB of backing for a direct SD
constexpr std::uint64_t kPdPage = kRam + 0x1400000;     // a paged SD's descriptors
constexpr std::uint64_t kPagedArea = kRam + 0x1500000;  // its pages, placed in reverse order

struct LanRig : QuilloRig {
    explicit LanRig(const std::string& keys = "") : QuilloRig(keys) {}

    lan::LanEngine& part() { return model().lan(); }
    std::uint32_t pf() { return model().pfId(); }
    void sd(std::uint32_t index, std::uint64_t data) {
        wr(lreg::kSdDataHigh, std::uint32_t(data >> 32));
        wr(lreg::kSdDataLow, std::uint32_t(data));
        wr(lreg::kSdCommand, index | lreg::kSdWrite);
    }
    void directSd(std::uint32_t index, std::uint64_t area) { sd(index, area | 0x800 | 2 | 1); }
    // A paged SD whose page descriptor i names the i-th page from the top of the paged area down, so a
    // lookup that ignored the descriptors would land elsewhere.
    void pagedSd(std::uint32_t index, unsigned pages) {
        for (unsigned i = 0; i < pages; ++i)
            machine().physWrite(kPdPage + 8 * i, 8, PagedPage(pages, i) | 1);
        sd(index, kPdPage | 0x800 | 1);
    }
    static std::uint64_t PagedPage(unsigned pages, unsigned i) {
        return kPagedArea + 0x1000 * (pages - 1 - i);
    }
    // Base (512-byte units) and count of this PF for transmit and receive contexts.
    void objects(std::uint32_t txBase, std::uint32_t txCount, std::uint32_t rxBase, std::uint32_t rxCount) {
        wr(lreg::kTxBase + 4 * pf(), txBase);
        wr(lreg::kTxCount + 4 * pf(), txCount);
        wr(lreg::kRxBase + 4 * pf(), rxBase);
        wr(lreg::kRxCount + 4 * pf(), rxCount);
    }
};

// Sets `width` bits from bit `lsb` of a context, bit by bit, as the tables number them.
void SetBits(std::vector<std::uint8_t>& ctx, unsigned lsb, unsigned width, std::uint64_t value) {
    for (unsigned i = 0; i < width; ++i) {
        const unsigned bit = lsb + i;
        const std::uint8_t m = std::uint8_t(1u << (bit % 8));
        ctx[bit / 8] = std::uint8_t((value >> i) & 1 ? ctx[bit / 8] | m : ctx[bit / 8] & ~m);
    }
}

TEST(QuilloLan, CacheReportsItsObjectSizesAndMaxima) {
    struct Case {
        const char* keys;
        std::uint32_t txSize, queueMax, rxSize, fcoeSize, fcoeMax, filterSize, filterMax;
    } const cases[] = {
        {"", 7, 1536, 5, 6, 4096, 6, 8192},
        {"lan_tx_object_size_log2 = 8\nlan_rx_object_size_log2 = 6\nlan_queue_max = 16384\n"
         "lan_fcoe_context_size_log2 = 7\nlan_fcoe_context_max = 0\nlan_fcoe_filter_size_log2 = 5\n"
         "filter_space = 1024",
         8, 16384, 6, 7, 0, 5, 1024},
    };
    for (const Case& c : cases) {
        LanRig rig(c.keys);
        EXPECT_EQ(rig.rd(lreg::kTxObjectSize), c.txSize) << c.keys;
        EXPECT_EQ(rig.rd(lreg::kQueueMax), c.queueMax) << c.keys;
        EXPECT_EQ(rig.rd(lreg::kRxObjectSize), c.rxSize) << c.keys;
        EXPECT_EQ(rig.rd(lreg::kFcoeContextSize), c.fcoeSize) << c.keys;
        EXPECT_EQ(rig.rd(lreg::kFcoeContextMax), c.fcoeMax) << c.keys;
        EXPECT_EQ(rig.rd(lreg::kFcoeFilterSize), c.filterSize) << c.keys;
        EXPECT_EQ(rig.rd(hwasim::quillo::reg::kFilterSpace), c.filterMax) << c.keys;
        EXPECT_EQ(rig.part().objectSize(lan::Object::TxContext), 1u << c.txSize) << c.keys;
        rig.wr(lreg::kTxObjectSize, 3);
        rig.wr(lreg::kQueueMax, 1);
        EXPECT_EQ(rig.rd(lreg::kTxObjectSize), c.txSize) << "the sizes are the hardware's";
        EXPECT_EQ(rig.rd(lreg::kQueueMax), c.queueMax);
    }
}

// Where a context lies: base × 512 + index × size in the PF's space, found through its segments.
TEST(QuilloLan, ContextsAreFoundThroughDirectAndPagedSegments) {
    struct Case {
        const char* name;
        bool paged;
        std::uint32_t queue;
        std::uint64_t txAt, rxAt; // where the PF's TX context `queue` and RX context 63 must lie
    } const cases[] = {
        // 64/64: transmit at 0, receive at 8192 (base 16); TX 5 at 640, RX 63 at 8192 + 2016 = 10208.
        {"direct", false, 5, kDirectArea + 640, kDirectArea + 10208},
        {"paged", true, 5, LanRig::PagedPage(3, 0) + 640, LanRig::PagedPage(3, 2) + 10208 % 0x1000},
        {"paged, a later page", true, 40, LanRig::PagedPage(3, 1) + 40 * 128 % 0x1000,
         LanRig::PagedPage(3, 2) + 10208 % 0x1000},
    };
    for (const Case& c : cases) {
        LanRig rig("pf_id = 2");
        // Function 0's registers are not this PF's.
        rig.wr(lreg::kTxBase, 100);
        rig.wr(lreg::kTxCount, 1);
        rig.objects(0, 64, 16, 64);
        if (c.paged)
            rig.pagedSd(0, 3);
        else
            rig.directSd(0, kDirectArea);
        EXPECT_EQ(rig.part().objectAddress(lan::Object::TxContext, c.queue), c.txAt) << c.name;
        EXPECT_EQ(rig.part().objectAddress(lan::Object::RxContext, 63), c.rxAt) << c.name;

        std::vector<std::uint8_t> tx(128, 0), rx(32, 0);
        SetBits(tx, 0, 13, 7);                       // head
        SetBits(tx, 32, 57, 0x123456789000 / 128);   // ring base
        SetBits(tx, 160, 1, 1);                      // head write-back
        SetBits(tx, 161, 13, 100);                   // length
        SetBits(tx, 192, 64, 0x0000000123456780ull); // head write-back address
        SetBits(rx, 32, 57, 0x2000);                 // ring at 0x2000 × 128
        SetBits(rx, 89, 13, 32);                     // length
        SetBits(rx, 116, 1, 1);                      // 32-byte descriptors
        SetBits(rx, 174, 14, 15872);                 // largest frame
        rig.machine().physWriteBlock(c.txAt, tx.data(), tx.size());
        rig.machine().physWriteBlock(c.rxAt, rx.data(), rx.size());

        std::string why;
        const std::optional<lan::TxContext> t = rig.part().txContext(c.queue, &why);
        ASSERT_TRUE(t) << c.name << ": " << why;
        EXPECT_EQ(t->head, 7u) << c.name;
        EXPECT_EQ(t->ring, 0x123456789000u) << c.name;
        EXPECT_TRUE(t->headWriteBack) << c.name;
        EXPECT_EQ(t->length, 100u) << c.name;
        EXPECT_EQ(t->headWriteBackAddress, 0x123456780u) << c.name;
        const std::optional<lan::RxContext> r = rig.part().rxContext(63, &why);
        ASSERT_TRUE(r) << c.name << ": " << why;
        EXPECT_EQ(r->ring, 0x2000u * 128) << c.name;
        EXPECT_EQ(r->length, 32u) << c.name;
        EXPECT_TRUE(r->descriptors32) << c.name;
        EXPECT_EQ(r->maxFrame, 15872u) << c.name;
    }
}

// 16384 transmit and 16384 receive contexts: 2,621,440 bytes, the receive area in the second segment.
TEST(QuilloLan, LargeCacheSpansTwoSegments) {
    LanRig rig("lan_queue_max = 16384");
    rig.objects(0, 16384, 16384 * 128 / 512, 16384);
    rig.directSd(0, kDirectArea);
    rig.pagedSd(1, 256); // 1 MiB of receive contexts: 256 pages
    EXPECT_EQ(rig.part().objectAddress(lan::Object::TxContext, 16383), kDirectArea + 16383 * 128);
    EXPECT_EQ(rig.part().objectAddress(lan::Object::RxContext, 0), LanRig::PagedPage(256, 0));
    EXPECT_EQ(rig.part().objectAddress(lan::Object::RxContext, 16383),
              LanRig::PagedPage(256, 16383 * 32 / 0x1000) + 16383 * 32 % 0x1000);
    EXPECT_EQ(rig.part().sds().size(), 2u);
    EXPECT_TRUE(rig.part().sds().at(0).direct);
    EXPECT_EQ(rig.part().sds().at(1), (hwasim::quillo::hmc::SdEntry{false, kPdPage}));
}

// A context the controller cannot reach: beyond the count, its segment cleared, its page descriptor gone.
TEST(QuilloLan, UnreachableContextsAreReportedNotRead) {
    struct Case {
        const char* name;
        void (*spoil)(LanRig&);
        bool rx;
        std::uint32_t queue;
        const char* reason;
    } const cases[] = {
        {"index at the count", [](LanRig&) {}, false, 64, "at or above the function's count 64"},
        {"SD removed as a paged one", [](LanRig& r) { r.sd(0, 0x800); }, false, 5, "not backed"},
        {"SD removed as a direct one", [](LanRig& r) { r.sd(0, 0x802); }, false, 5, "not backed"},
        {"page descriptor zeroed", [](LanRig& r) { r.machine().physWrite(kPdPage, 8, 0); }, false, 5,
         "not backed"},
        {"second segment never given", [](LanRig& r) { r.objects(0, 64, kSegment / 512, 64); }, true, 5,
         "(SD 1) is not backed"},
    };
    for (const Case& c : cases) {
        LanRig rig;
        rig.objects(0, 64, 16, 64);
        rig.pagedSd(0, 3);
        c.spoil(rig);
        std::string why;
        const bool found = c.rx ? rig.part().rxContext(c.queue, &why).has_value()
                                : rig.part().txContext(c.queue, &why).has_value();
        EXPECT_FALSE(found) << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
    // The SD commands as written: the removals keep their data word, the table drops the entry.
    LanRig rig;
    rig.pagedSd(3, 1);
    rig.sd(3, 0x802);
    ASSERT_EQ(rig.part().sdWrites().size(), 2u);
    EXPECT_EQ(rig.part().sdWrites()[1].index, 3u);
    EXPECT_EQ(rig.part().sdWrites()[1].data, 0x802u);
    EXPECT_TRUE(rig.part().sds().empty());
    EXPECT_EQ(rig.rd(lreg::kSdCommand), 3u) << "bit 31 acts once";
}

// The fields as the context tables place them, checked on the raw bytes the tables describe.
TEST(QuilloLan, ContextFieldsSitWhereTheTablesPutThem) {
    // A transmit length of 512 is 512 << 1 from byte 20 bit 1: byte 21 = 0x04.
    std::array<std::uint8_t, lan::txctx::kBytes> tx{};
    tx[21] = 0x04;
    tx[20] = 0x01; // bit 160: head write-back, next to the length
    EXPECT_EQ(lan::DecodeTxContext(tx).length, 512u);
    EXPECT_TRUE(lan::DecodeTxContext(tx).headWriteBack);
    // A data buffer field of 76 (9728 bytes) is bits 102-108: byte 12 bits 7:6 = 0, byte 13 bits 4:0 = 19;
    // bits 101 and 109 (set here) belong to other fields.
    std::array<std::uint8_t, lan::rxctx::kBytes> rx{};
    rx[12] = 0x20;
    rx[13] = 0x13 | 0x20;
    const lan::RxContext r = lan::DecodeRxContext(rx);
    EXPECT_EQ(r.dataBufferBytes, 9728u);
    EXPECT_EQ(r.headerBuffer, 1u);
    EXPECT_EQ(lan::ContextBits(rx, {101, 1}), 1u);
    // A 16-bit field at bit 399 runs from byte 49 bit 7 to byte 51 bit 6.
    tx = {};
    tx[49] = 0x80;
    tx[50] = 0xFF;
    tx[51] = 0x7F;
    EXPECT_EQ(lan::ContextBits(tx, {399, 16}), 0xFFFFu);
    EXPECT_EQ(lan::ContextBits(tx, {398, 18}), 0xFFFFu << 1);
    // 64 bits from an odd bit run over nine bytes; a field past the context's end reads as zeros there.
    for (std::size_t i = 0; i < tx.size(); ++i)
        tx[i] = std::uint8_t(0x5A ^ i * 37);
    for (const unsigned lsb : {0u, 3u, 61u, 963u}) {
        std::uint64_t want = 0;
        for (unsigned b = 0; b < 64 && lsb + b < 8 * tx.size(); ++b)
            want |= std::uint64_t(tx[(lsb + b) / 8] >> ((lsb + b) % 8) & 1) << b;
        EXPECT_EQ(lan::ContextBits(tx, {lsb, 64}), want) << lsb;
    }
    EXPECT_EQ(lan::ContextBits(tx, {1020, 8}), std::uint64_t(tx[127] >> 4));
}

// The controller reads a receive context at every tail write: what the host wrote there since counts, for
// every queue.
TEST(QuilloLan, AReceiveContextIsReadAsItStandsNow) {
    LanRig rig;
    rig.objects(0, 64, 16, 64);
    rig.directSd(0, kDirectArea);
    auto write = [&](std::uint32_t queue, std::uint32_t length) {
        std::vector<std::uint8_t> rx(32, 0);
        SetBits(rx, 32, 57, 0x2000 + queue);
        SetBits(rx, 89, 13, length);
        rig.machine().physWriteBlock(*rig.part().objectAddress(lan::Object::RxContext, queue), rx.data(),
                                     rx.size());
    };
    // Queues 7, 23 and 39 share a place among the contexts decoded last.
    for (const std::uint32_t queue : {7u, 23u, 39u})
        write(queue, 32 + queue);
    for (int round = 0; round < 2; ++round) {
        for (const std::uint32_t queue : {7u, 23u, 39u, 7u}) {
            const std::optional<lan::RxContext> r = rig.part().rxContext(queue);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->ring, (0x2000u + queue) * 128) << queue;
            EXPECT_EQ(r->length, 32 + queue + 8 * round) << queue;
        }
        for (const std::uint32_t queue : {7u, 23u, 39u})
            write(queue, 40 + queue);
    }
}

// The queue handshake: bit 2 follows bit 0 after the controller's delay, and the queue takes its context
// as it comes up.
TEST(QuilloLan, QueuesComeUpAndGoDownAfterTheirDelays) {
    struct Case {
        lan::Direction d;
        std::uint32_t enable;
    } const cases[] = {{lan::Direction::Tx, lreg::kTxQueueEnable},
                       {lan::Direction::Rx, lreg::kRxQueueEnable}};
    for (const Case& c : cases) {
        LanRig rig("lan_queue_enable_us = 100\nlan_queue_disable_us = 30");
        rig.objects(0, 64, 16, 64);
        rig.directSd(0, kDirectArea);
        std::vector<std::uint8_t> ctx(128, 0);
        SetBits(ctx, 32, 57, 0x4000); // ring at 0x200000
        rig.machine().physWriteBlock(
            *rig.part().objectAddress(
                c.d == lan::Direction::Tx ? lan::Object::TxContext : lan::Object::RxContext, 3),
            ctx.data(), c.d == lan::Direction::Tx ? 128 : 32);
        const std::uint32_t e = c.enable + 4 * 3;
        rig.wr(e, lreg::kQueueRequest | lreg::kQueueEnabled); // bit 2 is the controller's
        EXPECT_EQ(rig.rd(e), lreg::kQueueRequest);
        rig.advanceUs(99);
        EXPECT_EQ(rig.rd(e), lreg::kQueueRequest) << "not yet";
        rig.advanceUs(2);
        EXPECT_EQ(rig.rd(e), lreg::kQueueRequest | lreg::kQueueEnabled);
        const lan::QueueState& s = rig.part().queue(c.d, 3);
        EXPECT_EQ(s.enables, 1u);
        if (c.d == lan::Direction::Tx) {
            ASSERT_TRUE(s.tx);
            EXPECT_EQ(s.tx->ring, 0x200000u);
        } else {
            ASSERT_TRUE(s.rx);
            EXPECT_EQ(s.rx->ring, 0x200000u);
        }
        EXPECT_FALSE(rig.part().queueEnabled(c.d, 4)) << "one queue only";

        // Asking again changes nothing; clearing bit 0 stops it after its own delay.
        rig.wr(e, lreg::kQueueRequest);
        rig.advanceUs(200);
        EXPECT_EQ(rig.part().queue(c.d, 3).enables, 1u);
        rig.wr(e, 0);
        rig.advanceUs(29);
        EXPECT_TRUE(rig.part().queueEnabled(c.d, 3));
        rig.advanceUs(2);
        EXPECT_EQ(rig.rd(e), 0u);
        EXPECT_EQ(rig.part().queue(c.d, 3).disables, 1u);
        EXPECT_FALSE(rig.part().queue(c.d, 3).tx || rig.part().queue(c.d, 3).rx);

        // A request taken back before it landed never brings the queue up.
        rig.wr(e, lreg::kQueueRequest);
        rig.advanceUs(50);
        rig.wr(e, 0);
        rig.advanceUs(500);
        EXPECT_EQ(rig.part().queue(c.d, 3).enables, 1u);
        EXPECT_EQ(rig.rd(e), 0u);
    }
}

TEST(QuilloLan, QueueFaultKnobsHoldTheStatus) {
    struct Case {
        const char* keys;
        bool txUp, rxUp;     // after an enable request
        bool txDown, rxDown; // after the request is cleared again
    } const cases[] = {
        {"lan_queue_never_enables = \"tx\"", false, true, true, true},
        {"lan_queue_never_enables = \"both\"", false, false, true, true},
        {"lan_queue_never_disables = \"rx\"", true, true, true, false},
        {"lan_queue_never_disables = \"both\"", true, true, false, false},
    };
    for (const Case& c : cases) {
        LanRig rig(c.keys);
        rig.wr(lreg::kTxQueueEnable, lreg::kQueueRequest);
        rig.wr(lreg::kRxQueueEnable, lreg::kQueueRequest);
        rig.advanceUs(105000); // the host's whole wait: 21 polls 5 ms apart
        EXPECT_EQ((rig.rd(lreg::kTxQueueEnable) & lreg::kQueueEnabled) != 0, c.txUp) << c.keys;
        EXPECT_EQ((rig.rd(lreg::kRxQueueEnable) & lreg::kQueueEnabled) != 0, c.rxUp) << c.keys;
        rig.wr(lreg::kTxQueueEnable, 0);
        rig.wr(lreg::kRxQueueEnable, 0);
        rig.advanceUs(105000);
        EXPECT_EQ((rig.rd(lreg::kTxQueueEnable) & lreg::kQueueEnabled) == 0, c.txDown) << c.keys;
        EXPECT_EQ((rig.rd(lreg::kRxQueueEnable) & lreg::kQueueEnabled) == 0, c.rxDown) << c.keys;
    }
}

// A transmit queue's disable is announced by its absolute number in the register of its block of 128.
TEST(QuilloLan, PreDisableAnnouncesAbsoluteQueues) {
    LanRig rig("queue_first = 128");
    const std::uint32_t block1 = lreg::kTxPreDisable + 4;   // absolute queues 128-255
    const std::uint32_t tx2 = lreg::kTxQueueEnable + 4 * 2; // PF queue 2 = absolute 130
    rig.wr(tx2, lreg::kQueueRequest);
    rig.advanceUs(20);
    rig.wr(block1, 2 | lreg::kPreDisableMark);
    EXPECT_EQ(rig.rd(block1), 2u) << "the order acts once";
    EXPECT_EQ(rig.part().txPreDisabled(), (std::set<std::uint32_t>{130}));
    rig.wr(tx2, 0);
    rig.advanceUs(20);
    EXPECT_EQ(rig.part().unannouncedTxDisables(), 0u);
    // The host's read-modify-write for another queue repeats no order; bit 31 withdraws one.
    rig.wr(block1, (rig.rd(block1) & ~0x7FFu) | 5);
    EXPECT_EQ(rig.part().txPreDisabled(), (std::set<std::uint32_t>{130}));
    rig.wr(block1, 2 | lreg::kPreDisableClear);
    EXPECT_TRUE(rig.part().txPreDisabled().empty());
    // A queue stopped without the announcement is counted.
    rig.wr(tx2, lreg::kQueueRequest);
    rig.advanceUs(20);
    rig.wr(tx2, 0);
    rig.advanceUs(20);
    EXPECT_EQ(rig.part().unannouncedTxDisables(), 1u);
}

// Resets stop the queues and clear the cache and the LAN registers; other registers are not theirs.
TEST(QuilloLan, ResetsForgetTheCacheAndTheQueues) {
    struct Case {
        const char* name;
        void (*reset)(LanRig&);
    } const cases[] = {
        {"PF software reset", [](LanRig& r) { r.wr(hwasim::quillo::reg::kPfControl, 1); }},
        {"core reset", [](LanRig& r) { r.model().startReset(1); }},
        {"function reset", [](LanRig& r) { r.model().reset(hwasim::ResetKind::FunctionLevel); }},
    };
    for (const Case& c : cases) {
        LanRig rig;
        rig.objects(0, 64, 16, 64);
        rig.directSd(0, kDirectArea);
        rig.wr(lreg::kRxQueueCause + 4, 0x7FF << 16 | 1 << 30);
        rig.wr(lreg::kTxTail + 8, 31);
        rig.wr(lreg::kRxQueueEnable, lreg::kQueueRequest);
        rig.advanceUs(20);
        ASSERT_TRUE(rig.part().queueEnabled(lan::Direction::Rx, 0));
        c.reset(rig);
        EXPECT_TRUE(rig.part().sds().empty()) << c.name;
        EXPECT_FALSE(rig.part().queueEnabled(lan::Direction::Rx, 0)) << c.name;
        for (std::uint32_t o : {lreg::kTxCount, lreg::kRxBase, lreg::kRxQueueCause + 4, lreg::kTxTail + 8,
                                lreg::kRxQueueEnable})
            EXPECT_EQ(rig.rd(o), 0u) << c.name << std::hex << " 0x" << o;
        EXPECT_EQ(rig.rd(lreg::kQueueMax), 1536u) << c.name;
    }
}

} // namespace
} // namespace quillo_test
