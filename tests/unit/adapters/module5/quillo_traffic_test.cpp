// The 40-gigabit data path against the simulated controller: descriptors as the ring in machine memory holds
// them, the tail register as the controller sees it, pool buffers and their use counts, the free and ready
// counts, the receive status word and the frames the receive copies out. Rings the controller must not touch
// meanwhile belong to a stopped transmit queue; write-backs the controller would make are written into the
// ring by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "module5/quillo_loopback.h"
#include "module5/quillo_traffic.h"
#include "module5/quillo_txrx.h"
#include "module5/shared/quillo_regs.h"
#include "quillo_open_fixture.h"
#include "trace_query.h"

namespace {

using kestrup_test::Direction;
using kestrup_test::TraceAccesses;

// Expected tails and counts below derive from this: with nothing outstanding, the free count is
// kRing - 2 = 62. Some expected messages spell the 64 out as text ("Count = 64"), so a different
// default ring size means changing those strings too.
constexpr u32 kRing = 64; // the default ring of queue 0

// Gives the tests two views of one queue: the driver's own structures through Interface() and
// Adapter(), and the ring as raw machine memory through physRead and physWrite. A test drives the
// public call, then compares both views with the tail register and the messages. The helpers
// default to queue 0 and index the rings without wrapping, so an index has to stay below the ring
// size.
class QuilloTraffic : public quillotest::QuilloOpenAdapterTest {
  protected:
    // Many tests assert on message text, so this debug mask is part of what they depend on:
    // without a class listed here, a message that Said or Seen looks for may not appear.
    QuilloTraffic()
        : QuilloOpenAdapterTest(HWA_DEBUG_PACKET_DUMP | HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD |
                                HWA_DEBUG_ERRORS) {}

    // Opened and started: queue 0 of each direction has its ring and runs.
    void Start(const std::string& keys = "") {
        // A fatal assertion inside a helper only returns from that helper, so each nested call is
        // wrapped to stop the caller as well. The keys are appended after a newline, so a caller
        // passes further setting lines in the same "name = value" form.
        ASSERT_NO_FATAL_FAILURE(
            Open("queue_count = 2\n" + keys, {}, QUILLO_DEV_ID_NVM_CONFIG_A, HWA_INIT_FLAG_TXRX));
        ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
        // The ring helpers compute addresses from these control blocks, so a queue without a ring
        // has to stop the test here. The messages of the start are then dropped, leaving later
        // questions to see only what the test itself provokes.
        ASSERT_NE(Tx().Ring, nullptr);
        ASSERT_NE(Rx().Ring, nullptr);
        (void)Messages();
    }
    // Started, with transmit queue 0 stopped: descriptors stay on its ring as written.
    void StartStatic(const std::string& keys = "") {
        ASSERT_NO_FATAL_FAILURE(Start(keys));
        // Only the transmit queue is stopped, and only after the start has built its ring. The
        // driver's calls still write descriptors and the tail, but no controller consumes them, so
        // a test can read what was posted and write the write-backs itself.
        ASSERT_EQ(_HwaQuilloDisableQueue(handle_, 0, HWA_QUILLO_QUEUE_TX), HWA_SUCCESS);
        (void)Messages();
    }

    // These accessors return references into the driver's live state, not copies. Assigning
    // through them, as some tests do with NextToClean, MaxPacketSize or OffloadMode, changes what
    // the next driver call works with.
    HWA_QUILLO_TX_CONTROL& Tx(u32 q = 0) { return Interface()->TxQueues[q]; }
    HWA_QUILLO_RX_CONTROL& Rx(u32 q = 0) { return Interface()->RxQueues[q]; }
    HWA_ADAPTER_STRUCTURE* Adapter() { return _HwaAdapterOf(handle_); }
    HWA_TX_BUFFER& Pool(u32 index) { return Adapter()->TxBufferPool.Entries[index]; }
    static hwasim::Machine& M() { return hwahost::sim::CurrentMachine(); }

    struct Desc {
        u64 q0, q1;
    };
    // Reads the ring the controller would fetch from, 16 bytes a descriptor: descriptor 5 lies 80
    // bytes in. Host() reads the driver's prepared copy instead; the two differ between a load and
    // the transmit that puts the descriptors on the ring.
    Desc TxRing(u32 i) {
        const u64 at = Tx().RingPhysical + 16ull * i;
        return {M().physRead(at, 8), M().physRead(at + 8, 8)};
    }
    // Stands in for the controller's write-back. It changes neither the host copy nor BufferIndex,
    // so any buffer released afterwards was released by the driver when it looked at the ring.
    void SetTxRing(u32 i, u64 q0, u64 q1) {
        M().physWrite(Tx().RingPhysical + 16ull * i, 8, q0);
        M().physWrite(Tx().RingPhysical + 16ull * i + 8, 8, q1);
    }
    // The host copy is a flat array of 64-bit words, two to a descriptor: descriptor 3 is words 6
    // and 7.
    Desc Host(u32 i) {
        const u64* host = static_cast<const u64*>(Tx().HostDescriptors);
        return {host[2 * i], host[2 * i + 1]};
    }
    static u64 TxType(const Desc& d) { return d.q1 & HWA_QUILLO_TXD_TYPE_MASK; }
    u32 TxTail() { return _HwaReadMacReg(handle_, QUILLO_TX_QUEUE_TAIL); }
    // Counts the writes since the last ClearTrace, so a test clears the trace just before the call
    // it measures; otherwise earlier tail writes are counted too.
    size_t TailWrites() {
        return TraceAccesses({.space = hwasim::Space::Memory,
                              .direction = Direction::Write,
                              .bar = 0,
                              .offset = QUILLO_TX_QUEUE_TAIL})
            .size();
    }
    void SetHeadWriteback(u32 head) { M().physWrite(Tx().HeadWritebackPhysical, 4, head); }
    // This is more than a query: the count also reclaims, releasing the buffers of finished
    // descriptors and setting their BufferIndex entries to HWA_TX_BUFFER_NONE. The odd starting
    // value shows up if the call leaves the count unwritten.
    u32 FreeDescriptors(HWA_STATUS expected = HWA_SUCCESS) {
        u32 count = 0xDEAD;
        EXPECT_EQ(HwaGetTransmitDescriptorCountOnQueue(handle_, 0, &count), expected);
        return count;
    }

    // Receive descriptor j (16 or 32 bytes) as the controller writes it back.
    void WriteBack(u32 j, u64 q0, u64 q1, u64 q2 = 0, u64 q3 = 0) {
        // The stride follows the descriptor type in force: descriptor 1 starts 16 or 32 bytes into
        // the ring. With 16-byte descriptors q2 and q3 are ignored, since writing them would spill
        // into the next descriptor.
        const bool wide = Rx().DescriptorType == HWA_QUILLO_RX_DESCRIPTOR_32;
        const u64 at = Rx().RingPhysical + (wide ? 32ull : 16ull) * j;
        M().physWrite(at, 8, q0);
        M().physWrite(at + 8, 8, q1);
        if (wide) {
            M().physWrite(at + 16, 8, q2);
            M().physWrite(at + 24, 8, q3);
        }
    }
    static u64 Done(u64 length, u64 more = 0) {
        // The shift binds tighter than the or, so only the length is moved. Whatever a test passes
        // in `more`, such as error bits from bit 19 or a packet type from bit 30, has to be in its
        // final position already.
        return HWA_QUILLO_RXD_DONE | HWA_QUILLO_RXD_EOP | length << HWA_QUILLO_RXD_LENGTH_SHIFT | more;
    }
    // A frame of `length` bytes with the EtherType given, in receive buffer `buffer`.
    std::vector<u8> PutFrame(u32 buffer, u32 length, u16 etherType) {
        // The pattern depends on the buffer number, so a frame copied from the wrong buffer does
        // not compare equal. The number is that of a buffer, not of a descriptor; with 32-byte
        // descriptors the two differ. The EtherType goes in high byte first at offsets 12 and 13,
        // and a frame under 14 bytes gets none.
        std::vector<u8> frame(length);
        for (u32 i = 0; i < length; i++) {
            frame[i] = static_cast<u8>(i * 7 + buffer);
        }
        if (length >= 14) {
            frame[12] = static_cast<u8>(etherType >> 8);
            frame[13] = static_cast<u8>(etherType);
        }
        M().physWriteBlock(Rx().BufferPhysical[buffer], frame.data(), frame.size());
        return frame;
    }
    // The messages since the last look, kept for several questions (Said takes them).
    void Look() { seen_ = Messages(); }
    // Searches the list kept by Look() for a substring and leaves it in place, so several texts
    // can be asked for after one call. Said() consumes the messages, so a second question would
    // find nothing.
    bool Seen(const std::string& text) const {
        return std::any_of(seen_.begin(), seen_.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::vector<std::string> seen_;

    // The byte value wraps at 256: byte 95 is 0xFF and byte 96 is 0x00 again.
    static std::vector<u8> Frame(u32 length) {
        std::vector<u8> f(length);
        for (u32 i = 0; i < length; i++) {
            f[i] = static_cast<u8>(0xA0 + i);
        }
        return f;
    }
};

// ---- settings ----

TEST_F(QuilloTraffic, ResourceMethodsPerDirection) {
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case {
        u32 method;
        BOOLEAN transmit;
        HWA_STATUS status;
        const char* said; // empty: refused
    };
    // The order of the rows matters, because a refused method must leave the one set before it.
    // Receive method 4 is refused while 1 from the row above is in force, and transmit method 2
    // while 0 from the third row is.
    const Case cases[] = {
        {1, TRUE, HWA_SUCCESS, "Setting transmit resource calculation method to descriptor writeback"},
        {4, TRUE, HWA_SUCCESS, "Setting transmit resource calculation method to head writeback"},
        {0, TRUE, HWA_SUCCESS, "Setting transmit resource calculation method to default"},
        {1, FALSE, HWA_SUCCESS, "Setting receive resource calculation method to descriptor writeback"},
        {4, FALSE, HWA_PARAMETER_INVALID, ""},
        {2, TRUE, HWA_PARAMETER_INVALID, ""},
        {0, FALSE, HWA_SUCCESS, "Setting receive resource calculation method to default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << (c.transmit ? " transmit" : " receive"));
        const u32 before = HwaGetResourceCalculationMethod(handle_, c.transmit);
        (void)Messages();
        EXPECT_EQ(HwaSetResourceCalculationMethod(handle_, c.method, c.transmit), c.status);
        EXPECT_EQ(HwaGetResourceCalculationMethod(handle_, c.transmit), *c.said ? c.method : before);
        if (*c.said) {
            EXPECT_TRUE(Said(c.said));
        }
    }
    // The supported methods come back as a mask: 0x5 is 1 | 4 for transmit, and 0x1 leaves only
    // method 1 for receive. Method 0, the default, is accepted by the setter but has no bit of its
    // own.
    EXPECT_EQ(HwaGetSupportedResourceCalculationMethods(handle_, TRUE), 0x5u);
    EXPECT_EQ(HwaGetSupportedResourceCalculationMethods(handle_, FALSE), 0x1u);
}

TEST_F(QuilloTraffic, StoreBadPacketSwitchesTheEnableAndClearsTheSelection) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // The start value has bits on both sides of what may change. Enabling sets bit 31 and clears
    // the low nine bits (0x1FF) while 0x5000 survives; disabling then takes away bit 31 alone.
    _HwaWriteMacReg(handle_, QUILLO_STORE_BAD_PACKET, 0x000051FFu);
    ASSERT_EQ(HwaSetStoreBadPacket(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(_HwaReadMacReg(handle_, QUILLO_STORE_BAD_PACKET), 0x80005000u);
    ASSERT_EQ(HwaSetStoreBadPacket(handle_, FALSE), HWA_SUCCESS);
    EXPECT_EQ(_HwaReadMacReg(handle_, QUILLO_STORE_BAD_PACKET), 0x00005000u);
}

// ---- loading and sending a ring ----

TEST_F(QuilloTraffic, LoadPacketsCyclesThroughOneBufferPerPacket) {
    ASSERT_NO_FATAL_FAILURE(StartStatic());
    std::vector<u8> packets(300);
    for (size_t i = 0; i < packets.size(); i++) {
        packets[i] = static_cast<u8>(i);
    }
    u32 count = 8;
    // 300 bytes in packets of 100 make three packets for eight descriptors, so the buffers are
    // shared round robin: descriptors 0, 3 and 6 use the first, 1, 4 and 7 the second, 2 and 5 the
    // third. That gives the use counts 3, 3 and 2.
    ASSERT_EQ(HwaLoadPackets(handle_, 0, packets.data(), 300, 100, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 8u);
    const u32 b[3] = {Tx().BufferIndex[0], Tx().BufferIndex[1], Tx().BufferIndex[2]};
    EXPECT_EQ(Pool(b[0]).UseCount, 3);
    EXPECT_EQ(Pool(b[1]).UseCount, 3);
    EXPECT_EQ(Pool(b[2]).UseCount, 2);
    for (u32 i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Tx().BufferIndex[i], b[i % 3]);
        EXPECT_EQ(Host(i).q0, Pool(b[i % 3]).PhysicalAddress);
        // The length sits from bit 34 up, above the type and command bits 0x70 that a descriptor
        // gets when no flags are given.
        EXPECT_EQ(Host(i).q1, 0x70ull | 100ull << 34);
        EXPECT_EQ(TxRing(i).q1, 0u) << "the ring is written by the transmit";
    }
    EXPECT_EQ(Tx().BufferIndex[8], HWA_TX_BUFFER_NONE);
    std::vector<u8> copied(100);
    M().physReadBlock(Pool(b[1]).PhysicalAddress, copied.data(), copied.size());
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), packets.begin() + 100));
    EXPECT_TRUE(Said("Copying buffer offset 200 to descriptor index 5 for packetsize 100"));

    // A packet sent on a slot the load prepared gives that slot's use of the load's buffer back first.
    ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 0, packets.data(), 64, nullptr), HWA_SUCCESS);
    // The load did not advance NextToUse, so the send lands on slot 0. The first buffer drops from
    // 3 uses to 2, because slots 3 and 6 still refer to it, and the slot takes a different buffer
    // with a single use.
    EXPECT_EQ(Pool(b[0]).UseCount, 2);
    EXPECT_NE(Tx().BufferIndex[0], b[0]);
    EXPECT_EQ(Pool(Tx().BufferIndex[0]).UseCount, 1);
}

// Slots prepared and never sent hold their buffers until the slot is used again: a second load, or a
// descriptor without data, ends that use (else the pool's buffers stay held for good).
TEST_F(QuilloTraffic, ReusingAPreparedSlotGivesItsBufferBack) {
    ASSERT_NO_FATAL_FAILURE(StartStatic());
    std::vector<u8> packets(300, 0x11);
    u32 count = 8;
    ASSERT_EQ(HwaLoadPackets(handle_, 0, packets.data(), 300, 100, &count), HWA_SUCCESS);
    const u32 first[3] = {Tx().BufferIndex[0], Tx().BufferIndex[1], Tx().BufferIndex[2]};
    count = 8;
    // Each of the eight slots first gives back its use from the earlier load, which brings the
    // counts of 3, 3 and 2 down to 0. The second load then settles on the same slots, starting
    // again at slot 0.
    ASSERT_EQ(HwaLoadPackets(handle_, 0, packets.data(), 300, 100, &count), HWA_SUCCESS);
    for (u32 b : first) {
        SCOPED_TRACE(b);
        EXPECT_EQ(Pool(b).UseCount, 0);
    }
    const u32 second = Tx().BufferIndex[0];
    EXPECT_EQ(Pool(second).UseCount, 3);

    // A context descriptor carries no data and so needs no buffer. Posted on slot 0, it must still
    // end that slot's old use: the count falls from 3 to 2, with slots 3 and 6 remaining.
    u64 context[2] = {0, HWA_QUILLO_TXD_TYPE_CONTEXT};
    ASSERT_EQ(HwaTransmitDescriptorOnQueue(handle_, 0, context), HWA_SUCCESS);
    EXPECT_EQ(Tx().BufferIndex[0], HWA_TX_BUFFER_NONE);
    EXPECT_EQ(Pool(second).UseCount, 2);
}

// Packets beyond the descriptors asked for take no descriptor: their buffers go back to the pool. A packet
// size of a byte with a huge total asks for more packets than the pool has buffers: as many are loaded as
// there are buffers.
TEST_F(QuilloTraffic, LoadPacketsKeepsNoBufferWithoutADescriptor) {
    ASSERT_NO_FATAL_FAILURE(StartStatic());
    // Sums use counts rather than counting busy buffers, so a buffer shared by several descriptors
    // weighs once for each. That makes the expected growth equal to the number of descriptors
    // loaded.
    const auto inUse = [&] {
        u32 uses = 0;
        for (u32 i = 0; i < Adapter()->TxBufferPool.Count; i++) {
            uses += Pool(i).UseCount;
        }
        return uses;
    };
    const u32 before = inUse();
    std::vector<u8> packets(4096, 0x22);
    struct Case {
        u32 total, size, count;
    };
    // In the first row the third packet has no descriptor; in the second none of the three has.
    // The last row asks for 1073741825 packets of one byte, far more than the 4096 bytes behind
    // the pointer, and relies on the load stopping at the pool's 64 buffers.
    const Case cases[] = {{300, 100, 2}, {300, 100, 0}, {0x40000001u, 1, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << "/" << c.size << " count " << c.count);
        u32 count = c.count;
        ASSERT_EQ(HwaLoadPackets(handle_, 0, packets.data(), c.total, c.size, &count), HWA_SUCCESS);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(inUse(), before + c.count);
        // The next load on the same slots ends these uses.
        for (u32 i = 0; i < c.count; i++) {
            ASSERT_NE(Tx().BufferIndex[i], HWA_TX_BUFFER_NONE);
            u32 index = Tx().BufferIndex[i];
            // The release is given a local copy of the index, and the slot is then cleared by
            // hand. A slot left holding its old index would be released a second time by the next
            // load.
            ASSERT_EQ(_HwaReleaseTransmitBuffer(Adapter(), &index, 0), HWA_SUCCESS);
            Tx().BufferIndex[i] = HWA_TX_BUFFER_NONE;
        }
    }
    EXPECT_TRUE(Said("Not enough buffers (64) to transmit all packets (1073741825)"));
}

TEST_F(QuilloTraffic, LoadPacketsKeepsThePacketsThatGotABuffer) {
    ASSERT_NO_FATAL_FAILURE(StartStatic());
    // All but two pool buffers taken by someone else.
    const u32 pool = Adapter()->TxBufferPool.Count;
    // Stops two short of the pool's size, leaving two buffers free. Nothing in the test gives the
    // others back, so the load has just those two to work with.
    for (u32 i = 0; i + 2 < pool; i++) {
        ASSERT_NE(_HwaGetNextAvailableTransmitBuffer(Adapter(), 1), HWA_TX_BUFFER_NONE);
    }
    std::vector<u8> packets(500, 0x5A);
    u32 count = 6;
    ASSERT_EQ(HwaLoadPackets(handle_, 0, packets.data(), 500, 100, &count), HWA_SUCCESS);
    // Five packets are wanted on six descriptors, but only two get a buffer. The count comes back
    // as 2, one descriptor for each packet that got a buffer; the two packets are not repeated to
    // fill the six descriptors, unlike in a load where all packets fit.
    EXPECT_EQ(count, 2u) << "as many as there are free buffers";
    EXPECT_TRUE(
        Said("Not enough buffers (2) to transmit all packets (5).Only pakets that have assigned buffer "
             "will be transmitted"));
    EXPECT_EQ(Pool(Tx().BufferIndex[0]).UseCount, 1);
    EXPECT_EQ(Pool(Tx().BufferIndex[1]).UseCount, 1);
    EXPECT_NE(Tx().BufferIndex[0], Tx().BufferIndex[1]);
}

// Loading and sending have different limits. The load prepares all 64 descriptors from two 64-byte
// packets, while the transmit puts only 62 on the ring and leaves the last two prepared in the
// host copy.
TEST_F(QuilloTraffic, AWholeRingIsSentTwoShort) {
    ASSERT_NO_FATAL_FAILURE(StartStatic());
    const std::vector<u8> packets = Frame(128);
    // The largest count asks for as much as the ring takes; the call replaces it with the number
    // actually sent.
    u32 count = 0xFFFFFFFF;
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaTransmitPackets(handle_, 0, reinterpret_cast<u64>(packets.data()), 128, 64, &count),
              HWA_SUCCESS);
    EXPECT_EQ(count, kRing - 2);
    EXPECT_TRUE(Said("Packet Count from HwaLoadPackets = 64"));
    EXPECT_EQ(TxTail(), kRing - 2);
    EXPECT_EQ(TailWrites(), 1u);
    EXPECT_EQ(Tx().NextToUse, kRing - 2);
    // Slots 62 and 63 must still be zero on the ring although the load prepared them in the host
    // copy. Finding them filled would mean that more was posted than the tail covers.
    for (u32 i = 0; i < kRing; i++) {
        SCOPED_TRACE(i);
        const Desc d = TxRing(i);
        EXPECT_EQ(d.q1, i < kRing - 2 ? Host(i).q1 : 0u);
        EXPECT_EQ(d.q0, i < kRing - 2 ? Host(i).q0 : 0u);
    }

    // Nothing was sent back: the descriptors are still the hardware's, nothing more goes out.
    count = 10;
    hwahost::sim::ClearTrace();
    // With no data pointer and zero sizes the call loads nothing and sends what the host copy
    // already holds. No descriptor is free here, so it succeeds with a count of 0 and leaves the
    // tail register alone.
    ASSERT_EQ(HwaTransmitPackets(handle_, 0, 0, 0, 0, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(TailWrites(), 0u);

    // The hardware done with them: the prepared descriptors go out again without new data.
    for (u32 i = 0; i < kRing - 2; i++) {
        SetTxRing(i, 0, HWA_QUILLO_TXD_TYPE_DONE);
    }
    count = 5;
    ASSERT_EQ(HwaTransmitPackets(handle_, 0, 0, 0, 0, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 5u);
    // Sending resumes at slot 62 and wraps: 62, 63, 0, 1 and 2 go out, so the tail is (62 + 5) mod
    // 64 = 3. Slot 1 was overwritten with a done write-back above and must now hold the host copy
    // again.
    EXPECT_EQ(TxTail(), 3u);
    EXPECT_EQ(TxRing(1).q1, Host(1).q1);
    EXPECT_EQ(TxRing(1).q0, Host(1).q0);
}

TEST_F(QuilloTraffic, ATailBeyondTheRingIsReadTwiceThenRefused) {
    ASSERT_NO_FATAL_FAILURE(StartStatic());
    // Valid tail values are 0 to 63. The value stays in the register, so the second read sees 200
    // as well and the call has to give up without posting anything or moving the tail.
    _HwaWriteMacReg(handle_, QUILLO_TX_QUEUE_TAIL, 200);
    u32 count = 4;
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaTransmitPackets(handle_, 0, 0, 0, 0, &count), HWA_REGISTER_TEST_FAILED);
    EXPECT_TRUE(Said("Index was invalid at 200 re-reading Tail Offset"));
    EXPECT_EQ(TraceAccesses({.space = hwasim::Space::Memory,
                             .direction = Direction::Read,
                             .bar = 0,
                             .offset = QUILLO_TX_QUEUE_TAIL})
                  .size(),
              2u);
    EXPECT_EQ(TailWrites(), 0u);
}

// ---- one packet at a time ----

TEST_F(QuilloTraffic, DataDescriptorsFromMethodAndFlags) {
    ASSERT_NO_FATAL_FAILURE(StartStatic());
    const std::vector<u8> frame = Frame(60);
    struct Case {
        u32 method;
        bool withFlags;
        u32 flags;
        u64 q1; // without the length
    };
    // Passing no flags and passing flags of 0 are different: no flags gives a complete packet
    // (0x70), zero flags a descriptor without the last-buffer bit (0x60). In the last row the tag
    // comes from bits 16 to 31 of the flags and ends up in bits 48 to 63 of the descriptor, with
    // 0x80 added to 0x50.
    const Case cases[] = {
        {0, false, 0, 0x70},
        {1, false, 0, 0x70},
        {4, false, 0, 0x50}, // head write-back: no report asked for
        {0, true, 0x0, 0x60},
        {0, true, HWA_TX_OPTION_LAST_BUFFER, 0x70},
        {4, true, HWA_TX_OPTION_LAST_BUFFER | HWA_TX_OPTION_INSERT_VLAN | 0x0123u << 16,
         0x0123ull << 48 | 0xD0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " flags " << c.flags);
        ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, c.method, TRUE), HWA_SUCCESS);
        u32 flags = c.flags;
        // Each case takes the next slot, because the stopped queue finishes nothing. The position
        // is read before the send, since the send advances it; six cases stay well short of the
        // wrap, so the tail is simply at + 1.
        const u32 at = Tx().NextToUse;
        ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 0, const_cast<u8*>(frame.data()), 60,
                                         c.withFlags ? &flags : nullptr),
                  HWA_SUCCESS);
        const Desc d = TxRing(at);
        EXPECT_EQ(d.q1, c.q1 | 60ull << 34);
        EXPECT_EQ(d.q0, Pool(Tx().BufferIndex[at]).PhysicalAddress);
        EXPECT_EQ(TxTail(), at + 1);
        std::vector<u8> sent(60);
        M().physReadBlock(d.q0, sent.data(), sent.size());
        EXPECT_EQ(sent, frame);
    }
}

// A context descriptor only means something together with the data behind it, so posting one
// advances NextToUse and leaves the tail alone. The tail write of the data then hands over both,
// moving from 0 straight to 2.
TEST_F(QuilloTraffic, AContextDescriptorGoesOutWithTheDataAfterIt) {
    ASSERT_NO_FATAL_FAILURE(StartStatic());
    u64 context[2] = {0x1234, HWA_QUILLO_TXD_TYPE_CONTEXT | 0x10};
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaTransmitDescriptorOnQueue(handle_, 0, context), HWA_SUCCESS);
    EXPECT_EQ(TxRing(0).q0, 0x1234u);
    EXPECT_EQ(TxRing(0).q1, context[1]);
    EXPECT_EQ(Tx().NextToUse, 1u);
    EXPECT_EQ(TailWrites(), 0u);
    const std::vector<u8> frame = Frame(80);
    ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 0, const_cast<u8*>(frame.data()), 80, nullptr), HWA_SUCCESS);
    EXPECT_EQ(TailWrites(), 1u);
    EXPECT_EQ(TxTail(), 2u);

    // Segmentation through the offload context: the context descriptor first, one tail write for both.
    Adapter()->OffloadMode = HWA_OFFLOAD_TSO;
    // The offload context is driver state that lasts across sends. ContextChanged asks for a
    // context descriptor, and the send must clear it once that descriptor is built.
    HWA_TX_OFFLOAD_CONTEXT& c = Adapter()->TxOffloadContext;
    c.HeaderFlags = HWA_QUILLO_CONTEXT_TCP | 0x2;
    c.IpVersion = 1;
    c.L4Protocol = 1;
    c.MacHeaderLength = 14;
    c.IpHeaderLength = 20;
    c.L4HeaderLength = 20;
    c.Mss = 1460;
    c.PayloadLength = 3000;
    c.ContextChanged = 1;
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 0, const_cast<u8*>(frame.data()), 80, nullptr), HWA_SUCCESS);
    EXPECT_EQ(c.ContextChanged, 0u);
    // The context descriptor carries the payload length from bit 30 and the segment size from bit
    // 50. The data descriptor after it holds the header lengths in units: 14 / 2 = 7 for the MAC
    // header, 20 / 4 = 5 for IP and 20 / 4 = 5 for TCP.
    EXPECT_EQ(TxRing(2).q1, 0x1ull | 0x10 | 3000ull << 30 | 1460ull << 50);
    EXPECT_EQ(TxRing(3).q1, 0x70ull | 0x600 | 0x1000 | 7ull << 16 | 5ull << 23 | 5ull << 30 | 80ull << 34);
    // Segmentation brings the IPv4 and TCP checksum offloads with it, and they are added to the
    // adapter's mode itself, so they are still set after the send.
    EXPECT_EQ(Adapter()->OffloadMode, HWA_OFFLOAD_TSO | HWA_OFFLOAD_IPV4_CHECKSUM | HWA_OFFLOAD_TCP_CHECKSUM);
    EXPECT_EQ(TailWrites(), 1u);
    EXPECT_EQ(TxTail(), 4u);
}

TEST_F(QuilloTraffic, OffloadDescriptorsFromModeAndContext) {
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case {
        const char* name;
        u32 mode;
        u16 flags, ipVersion, l4;
        u16 l2Length, ipLength, l4Length;
        u8 outer, tunnel;
        bool context;
        u64 c0, c1; // the context descriptor
        u64 q1;     // the data descriptor's offload bits
    };
    // Header lengths are stored in units: MAC in 2 bytes from bit 16, IP in 4 bytes from bit 23,
    // L4 in 4 bytes from bit 30. An IPv6 header of 40 bytes gives 10. In the masked row 64 / 4 =
    // 16 would land on bit 34, where the data length begins. The tunnel rows use 4-byte units for
    // the outer IP header (20 gives 5) and 2-byte units for the tunnel (16 gives 8).
    const Case cases[] = {
        {"udp checksum", 0x9, 0x22, 1, 0, 14, 20, 8, 0, 0, false, 0, 0,
         0x40 | 0x600 | 0x3000 | 7ull << 16 | 5ull << 23 | 2ull << 30},
        {"ipv6 only ip", 0x1, 0x2, 0, 0, 14, 40, 0, 0, 0, false, 0, 0,
         0x40 | 0x200 | 7ull << 16 | 10ull << 23},
        {"other ip", 0x1, 0x1, 3, 0, 0, 0, 0, 0, 0, false, 0, 0, 0x40 | 0x400},
        {"sctp", 0x200000, 0x30, 1, 2, 0, 0, 0, 0, 0, false, 0, 0, 0x40 | 0x2000},
        {"tcp not enabled", 0x8, 0x10, 1, 1, 0, 0, 0, 0, 0, false, 0, 0, 0x40},
        // An L4 header length whose units reach past bit 33 is masked away.
        {"masked lengths", 0x4, 0x10, 1, 1, 0, 0, 64, 0, 0, false, 0, 0, 0x40 | 0x1000},
        {"vxlan", 0x1, 0x1002, 1, 0, 0, 0, 0, 20, 16, true, 0x3 | 5 << 2 | 0x200 | 8 << 12, 1, 0x40 | 0x600},
        {"nvgre", 0x1, 0x0802, 1, 0, 0, 0, 0, 24, 18, true, 0x3 | 6 << 2 | 0x400 | 9 << 12, 1, 0x40 | 0x600},
        {"no checksum mode", 0x10000, 0x1012, 1, 1, 14, 20, 20, 20, 16, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Adapter()->OffloadMode = c.mode;
        HWA_TX_OFFLOAD_CONTEXT& x = Adapter()->TxOffloadContext;
        // Cleared first, so that no header flag or length of the previous row leaks into this one.
        x = {};
        x.HeaderFlags = c.flags;
        x.IpVersion = c.ipVersion;
        x.L4Protocol = c.l4;
        x.MacHeaderLength = c.l2Length;
        x.IpHeaderLength = c.ipLength;
        x.L4HeaderLength = c.l4Length;
        x.OuterIpLength = c.outer;
        x.TunnelLength = c.tunnel;
        u64 data[2] = {0, 0};
        // None of these starting values is a valid result: `needed` is neither TRUE nor FALSE, so
        // the builder must write it in every case, including those without a context descriptor.
        u64 context[2] = {0xAA, 0xBB};
        BOOLEAN needed = 2;
        _HwaQuilloBuildTransmitOffloadDescriptors(handle_, data, context, &needed);
        EXPECT_EQ(needed, c.context ? TRUE : FALSE);
        EXPECT_EQ(data[1], c.q1);
        if (c.context) {
            EXPECT_EQ(context[0], c.c0);
            EXPECT_EQ(context[1], c.c1);
        }
        EXPECT_EQ(Adapter()->OffloadMode, c.mode) << "only segmentation adds to the mode";
    }
}

TEST_F(QuilloTraffic, ThreeFreeDescriptorsTakeOnlyAnEndOfPacket) {
    ASSERT_NO_FATAL_FAILURE(StartStatic());
    std::vector<u8> frame = Frame(64);
    // Descriptors without the report bit never come back: each one posted is one fewer free.
    u64 last[2] = {0, HWA_QUILLO_TXD_CRC | HWA_QUILLO_TXD_LAST};
    u64 middle[2] = {0, HWA_QUILLO_TXD_CRC};
    // The ring gives out 62 descriptors, so 59 that are never reported done leave 3.
    for (u32 i = 0; i < 59; i++) {
        ASSERT_EQ(HwaTransmitDataAndDescriptorOnQueue(handle_, 0, frame.data(), 64, nullptr, last),
                  HWA_SUCCESS)
            << i;
    }
    EXPECT_EQ(FreeDescriptors(), 3u);
    // At three free, a descriptor that does not end its packet is refused and changes neither the
    // free count nor the position. The one that ends a packet is still accepted at 3, which leaves
    // 2, and at 2 even that is refused.
    EXPECT_EQ(HwaTransmitDataAndDescriptorOnQueue(handle_, 0, frame.data(), 64, nullptr, middle),
              HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Tx().FreeCount, 3u);
    EXPECT_EQ(Tx().NextToUse, 59u);
    EXPECT_EQ(HwaTransmitDataAndDescriptorOnQueue(handle_, 0, frame.data(), 64, nullptr, last), HWA_SUCCESS);
    EXPECT_EQ(HwaTransmitDataAndDescriptorOnQueue(handle_, 0, frame.data(), 64, nullptr, last),
              HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Tx().NextToUse, 60u);
    // The caller's descriptor is left as given.
    EXPECT_EQ(last[0], 0u);
    EXPECT_EQ(last[1], HWA_QUILLO_TXD_CRC | HWA_QUILLO_TXD_LAST);
}

TEST_F(QuilloTraffic, DataLargerThanAPoolBufferIsRefusedBeforeTheCopy) {
    ASSERT_NO_FATAL_FAILURE(StartStatic());
    const u32 size = Adapter()->TxBufferPool.BufferSize;
    // Fixed here because the whole test turns on the boundary: 9729 bytes must be refused and 9728
    // accepted.
    ASSERT_EQ(size, 9728u);
    std::vector<u8> frame(size + 1, 0x11);
    const u32 freeBuffers = _HwaGetFreeTransmitBufferCount(Adapter());
    u64 d[2] = {0, HWA_QUILLO_TXD_CRC | HWA_QUILLO_TXD_LAST};
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaTransmitDataAndDescriptorOnQueue(handle_, 0, frame.data(), size + 1, nullptr, d),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaTransmitDataOnQueue(handle_, 0, frame.data(), size + 1, nullptr), HWA_PARAMETER_INVALID);
    // A refused send must leave no trace: no buffer taken from the pool, no slot used and no tail
    // write.
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(Adapter()), freeBuffers);
    EXPECT_EQ(Tx().NextToUse, 0u);
    EXPECT_EQ(TailWrites(), 0u);
    // The size fits here, so what gets this call refused is the missing descriptor.
    EXPECT_EQ(HwaTransmitDataAndDescriptorOnQueue(handle_, 0, frame.data(), size, nullptr, nullptr),
              HWA_PARAMETER_INVALID);
    // A whole buffer is fine.
    EXPECT_EQ(HwaTransmitDataAndDescriptorOnQueue(handle_, 0, frame.data(), size, nullptr, d), HWA_SUCCESS);
}

// ---- confirming and counting ----

TEST_F(QuilloTraffic, AConfirmWaitsTenTimesItsTimeout) {
    ASSERT_NO_FATAL_FAILURE(StartStatic());
    std::vector<u8> frame = Frame(64);
    u64 d[2] = {0, HWA_QUILLO_TXD_CRC | HWA_QUILLO_TXD_LAST | HWA_QUILLO_TXD_REPORT};
    // Time is taken from the simulated machine's clock, so the result does not depend on the speed
    // of the host. A timeout of 3 stretched tenfold is 30 microseconds, and the bound below asks
    // for 31.
    const u64 before = M().clock().nowNs();
    EXPECT_EQ(HwaTransmitDataAndDescriptorOnQueueAndConfirm(handle_, 0, frame.data(), 64, 3, d, nullptr),
              HWA_TRANSMIT_TIMEOUT);
    EXPECT_GE(M().clock().nowNs() - before, 31000u);
    EXPECT_TRUE(Said("Basic time for waiting for packet has ended, switch to extended timeout."));
    // The descriptor still points at that buffer, so giving it back to the pool would let another
    // packet overwrite data the hardware may yet read.
    EXPECT_NE(Tx().BufferIndex[0], HWA_TX_BUFFER_NONE) << "a packet not sent keeps its buffer";
}

TEST_F(QuilloTraffic, FreeDescriptorsFromTheHeadWriteback) {
    ASSERT_NO_FATAL_FAILURE(StartStatic());
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 4, TRUE), HWA_SUCCESS);
    struct Case {
        u32 head, tail, count;
        HWA_STATUS status;
        const char* said;
    };
    // With the tail at or past the head, the free number is 64 - (tail - head): tail 10 and head 5
    // give 59. With the head in front it is head - tail. Both are then lowered by 2 and stop at 0,
    // so 1 gives 0 rather than wrapping. A head of 64 or more is no ring index: the call fails
    // with a count of 0.
    const Case cases[] = {
        {0, 0, 62, HWA_SUCCESS, "Tail >= Head. Tail = 0, Head = 0, Count = 64, returning 64 resources"},
        {1, 0, 0, HWA_SUCCESS, "Head > Tail. Tail = 0, Head = 1, Count = 64, returning 1 resources"},
        {2, 0, 0, HWA_SUCCESS, "Head > Tail"},
        {10, 0, 8, HWA_SUCCESS, "Head > Tail. Tail = 0, Head = 10, Count = 64, returning 10 resources"},
        {5, 10, 57, HWA_SUCCESS, "Tail >= Head. Tail = 10, Head = 5, Count = 64, returning 59 resources"},
        {64, 0, 0, HWA_HEAD_WRITEBACK_FAILED,
         "Invalid value read from head writeback: Head = 0x40, Descriptor count = 0x40"},
        {0xCDCDCDCD, 0, 0, HWA_HEAD_WRITEBACK_FAILED, "Head = 0xCDCDCDCD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        SetHeadWriteback(c.head);
        _HwaWriteMacReg(handle_, QUILLO_TX_QUEUE_TAIL, c.tail);
        (void)Messages();
        EXPECT_EQ(FreeDescriptors(c.status), c.count);
        Look();
        EXPECT_TRUE(Seen(c.said));
        EXPECT_TRUE(Seen("Using Head-Writeback to calculate TX resource count"));
    }

    // The descriptors behind the head give their buffers back, up to the first without one.
    SetHeadWriteback(0);
    _HwaWriteMacReg(handle_, QUILLO_TX_QUEUE_TAIL, 0);
    std::vector<u8> packets(400, 1);
    u32 count = 6;
    // Four packets on six descriptors use buffers 0, 1, 2, 3, 0, 1, so the first two buffers have
    // two uses each and the third has one.
    ASSERT_EQ(HwaLoadPackets(handle_, 0, packets.data(), 400, 100, &count), HWA_SUCCESS);
    const u32 b0 = Tx().BufferIndex[0], b1 = Tx().BufferIndex[1], b2 = Tx().BufferIndex[2];
    ASSERT_EQ(Pool(b0).UseCount, 2);
    ASSERT_EQ(Pool(b2).UseCount, 1);
    SetHeadWriteback(2);
    _HwaWriteMacReg(handle_, QUILLO_TX_QUEUE_TAIL, 6);
    // Head 2 and tail 6 leave four descriptors outstanding: 64 - 4 - 2 = 58. Slots 0 and 1 are
    // behind the head and release their buffers once; slots 4 and 5 still hold the same two
    // buffers, hence a use count of 1 each.
    EXPECT_EQ(FreeDescriptors(), 58u);
    EXPECT_EQ(Tx().BufferIndex[0], HWA_TX_BUFFER_NONE);
    EXPECT_EQ(Tx().BufferIndex[1], HWA_TX_BUFFER_NONE);
    EXPECT_EQ(Pool(b0).UseCount, 1);
    EXPECT_EQ(Pool(b1).UseCount, 1);
    EXPECT_EQ(Tx().BufferIndex[2], b2) << "not yet sent";
}

TEST_F(QuilloTraffic, FreeDescriptorsFromTheWritebackWalk) {
    ASSERT_NO_FATAL_FAILURE(StartStatic());
    struct Case {
        u32 clean; // descriptors free before the first the hardware still holds
        u32 count;
    };
    // Here the count comes from walking the ring until a descriptor the hardware still holds. The
    // walk starts at slot 0, so the index of that descriptor is the number found, which is then
    // lowered by 2 without going below 0.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {10, 8}, {3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clean);
        // The whole ring is zeroed for each case; otherwise the descriptor planted by an earlier
        // one could stop the walk too soon.
        for (u32 i = 0; i < kRing; i++) {
            SetTxRing(i, 0, 0);
        }
        // The two words have distinct halves so that the message can be checked for order: it
        // prints the second word first, each as its high and then its low half.
        SetTxRing(c.clean, 0x12345678, 0x0000000900000070ull);
        (void)Messages();
        EXPECT_EQ(FreeDescriptors(), c.count);
        Look();
        EXPECT_TRUE(Seen("Using Writeback for TX resource count"));
        EXPECT_TRUE(Seen("Desc index " + std::to_string(c.clean) + " not clean, TX resources available: " +
                         std::to_string(c.clean) + ", 0x00000009'0x00000070 0x00000000'0x12345678"));
        EXPECT_TRUE(
            Seen(std::to_string(c.count) + " TX resources available (lowered by 2 from total available)"));
    }

    // Done descriptors give their buffers back and count; context descriptors count; the walk goes round.
    std::vector<u8> packets(200, 2);
    u32 count = 2;
    for (u32 i = 0; i < kRing; i++) {
        SetTxRing(i, 0, 0);
    }
    ASSERT_EQ(HwaLoadPackets(handle_, 0, packets.data(), 200, 100, &count), HWA_SUCCESS);
    const u32 b0 = Tx().BufferIndex[0];
    SetTxRing(0, 0, HWA_QUILLO_TXD_TYPE_DONE);
    SetTxRing(5, 0, HWA_QUILLO_TXD_TYPE_CONTEXT);
    // No descriptor stops the walk, so all 64 are counted. Only the one marked done releases its
    // buffer: slot 1 is loaded but its ring entry is still zero, so it counts as free and yet
    // keeps its buffer.
    EXPECT_EQ(FreeDescriptors(), kRing - 2);
    EXPECT_EQ(Tx().BufferIndex[0], HWA_TX_BUFFER_NONE);
    EXPECT_EQ(Pool(b0).UseCount, 0);
    EXPECT_NE(Tx().BufferIndex[1], HWA_TX_BUFFER_NONE);
}

// ---- receive ----

TEST_F(QuilloTraffic, TheStatusWordFromTheWriteback) {
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case {
        const char* name;
        u64 q0, q1;
        u32 status;
        u32 hash; // the adapter's last receive hash afterwards (set to 0x11 before)
    };
    const u64 ptype = HWA_QUILLO_RXD_PTYPE_VALID;
    // Without end of packet the status stays 0 even with all error bits set. A flagged tag moves
    // from bits 16 to 31 of the first word to the same bits of the status. The hash is the upper
    // half of the first word and is taken only with a valid packet type, so in the last row the
    // old 0x11 must survive.
    const Case cases[] = {
        {"end of packet", 0, Done(60), 0x1, 0x11},
        {"no end of packet: no errors", 0, HWA_QUILLO_RXD_DONE | 0xFFull << 19, 0, 0x11},
        {"errors 0-5", 0, Done(60, 0x3Full << 19), 0x1 | 0x700000 | 0x60 | 0x1000000, 0x11},
        {"errors 6, 7 unreported", 0, Done(60, 0xC0ull << 19), 0x1, 0x11},
        {"tag", 0x00640000ull, Done(60, HWA_QUILLO_RXD_TAG), 0x00640001, 0x11},
        {"tag not flagged", 0x00640000ull, Done(60), 0x1, 0x11},
        {"type 23", 0xCAFEF00D00000000ull, Done(60, ptype | 23ull << 30), 0x1000001, 0xCAFEF00D},
        {"type 26", 0x0000000500000000ull, Done(60, ptype | 26ull << 30), 0x800001, 0x5},
        {"type 89", 0x0000000600000000ull, Done(60, ptype | 89ull << 30), 0x2800001, 0x6},
        {"type 92", 0x0000000700000000ull, Done(60, ptype | 92ull << 30), 0x1800001, 0x7},
        {"type 1", 0x0000000800000000ull, Done(60, ptype | 1ull << 30), 0x7800001, 0x8},
        {"type not valid", 0x0000000900000000ull, Done(60, 0x1000 | 23ull << 30), 0x1, 0x11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each receive consumes one descriptor, so each case writes back the one the driver looks
        // at next. The twelve cases do not reach the end of the ring.
        const u32 j = Rx().NextToClean;
        WriteBack(j, c.q0, c.q1);
        Adapter()->LastRssHash = 0x11;
        u32 status = 0xDEAD;
        // Neither a buffer nor a length is passed: the frame is dropped, but its descriptor is
        // consumed and its status and hash are still reported.
        ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, nullptr, nullptr, &status), HWA_SUCCESS);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(Adapter()->LastRssHash, c.hash);
        EXPECT_EQ(Rx().NextToClean, j + 1);
    }
    EXPECT_TRUE(Said("Vlan packet is identified.  VLAN Tag = 0x0064"));
}

TEST_F(QuilloTraffic, AReceivedFrameIsCopiedAndItsDescriptorGivenBack) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::vector<u8> frame = PutFrame(0, 200, 0x0800);
    WriteBack(0, 0x0000ABCD00000000ull, Done(200, 0x5ull << 19));
    std::vector<u8> got(1000, 0xEE);
    // The length works both ways: the room in the caller's buffer going in, the bytes of the frame
    // coming out. It therefore has to be set again before each receive.
    u32 length = 1000, status = 0;
    u64 copy[2] = {};
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaReceiveDataAndDescriptorOnQueue(handle_, 0, got.data(), &length, copy, &status),
              HWA_SUCCESS);
    EXPECT_EQ(length, 200u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.begin()));
    // The first byte behind the frame must keep its filler, which shows that the copy ended at the
    // frame's length and not at the caller's 1000.
    EXPECT_EQ(got[200], 0xEE);
    EXPECT_EQ(copy[1], Done(200, 0x5ull << 19));
    // Error bits 0 and 2 (0x5) appear as 0x100000 and 0x400000, next to the end-of-packet bit.
    EXPECT_EQ(status, 0x1u | 0x100000 | 0x400000);
    Look();
    EXPECT_TRUE(Seen("0) Length of packet = 200"));
    EXPECT_TRUE(Seen("0) Buffer Address: 0000ABCD'00000000"));
    // Given back: armed with its buffer in both halves, the write-back kept in the host copy, the tail on it.
    const u64 at = Rx().RingPhysical;
    EXPECT_EQ(M().physRead(at, 8), Rx().BufferPhysical[0]);
    EXPECT_EQ(M().physRead(at + 8, 8), Rx().BufferPhysical[0]);
    EXPECT_EQ(static_cast<const u64*>(Rx().HostDescriptors)[1], Done(200, 0x5ull << 19));
    const auto tails = TraceAccesses({.space = hwasim::Space::Memory,
                                      .direction = Direction::Write,
                                      .bar = 0,
                                      .offset = QUILLO_RX_QUEUE_TAIL});
    ASSERT_EQ(tails.size(), 1u);
    // The tail is written with the index of the descriptor just given back, 0, and not with the
    // next one to clean, which is 1.
    EXPECT_EQ(tails[0].value, 0u);
    EXPECT_EQ(Rx().NextToClean, 1u);

    // Nothing more: the ring's address is named.
    (void)Messages();
    length = 1000;
    EXPECT_EQ(HwaReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), HWA_RESOURCE_UNAVAILABLE);
    Look();
    EXPECT_TRUE(Seen("_HwaQuilloReceiveDataAndDescriptorOnQueue: Resource not available.  Queue = 0"));
    char physical[64];
    std::snprintf(physical, sizeof(physical), "Descriptor Physical:  %08X'%08X",
                  static_cast<u32>(Rx().RingPhysical >> 32), static_cast<u32>(Rx().RingPhysical));
    EXPECT_TRUE(Seen(physical));
}

// Several limits apply to one copy, and the smallest wins. First the adapter's maximum packet size
// of 1000 cuts a 1500-byte frame; then, with that limit lifted and room for 20000 bytes, the 9728
// bytes of the receive buffer do.
TEST_F(QuilloTraffic, TheCopyStopsAtTheMaximumPacketSize) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Adapter()->MaxPacketSize = 1000;
    const std::vector<u8> frame = PutFrame(0, 1500, 0x0800);
    WriteBack(0, 0, Done(1500));
    std::vector<u8> got(2000, 0xEE);
    u32 length = 2000;
    ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, got.data(), &length, nullptr), HWA_SUCCESS);
    EXPECT_EQ(length, 1000u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 1000, got.begin()));
    EXPECT_EQ(got[1000], 0xEE);

    // A length the write-back makes up beyond the buffer copies no more than the buffer.
    Adapter()->MaxPacketSize = 0xFFFFFFFF;
    WriteBack(1, 0, Done(0x3FFFFFFull));
    std::vector<u8> big(20000, 0xEE);
    length = 20000;
    ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, big.data(), &length, nullptr), HWA_SUCCESS);
    EXPECT_EQ(length, 9728u);
    EXPECT_EQ(big[9728], 0xEE);
}

TEST_F(QuilloTraffic, LldpFramesArePassedOver) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Two LLDP frames, then a frame longer than they are: it comes back whole.
    PutFrame(0, 60, 0x88CC);
    // Each frame goes into the buffer of the same number as its descriptor, which holds for the
    // 16-byte descriptors used here.
    PutFrame(1, 60, 0x88CC);
    const std::vector<u8> frame = PutFrame(2, 300, 0x0800);
    WriteBack(0, 0, Done(60));
    WriteBack(1, 0, Done(60));
    WriteBack(2, 0x00070000, Done(300, HWA_QUILLO_RXD_TAG));
    std::vector<u8> got(1000);
    u32 length = 1000, status = 0;
    ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), HWA_SUCCESS);
    // The skipped frames must not shrink the room: if their 60 bytes had been kept as the length,
    // the 300-byte frame would come back cut.
    EXPECT_EQ(length, 300u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.begin()));
    EXPECT_EQ(status, 0x00070001u);
    EXPECT_EQ(Rx().NextToClean, 3u);

    // At most four more: the fifth LLDP frame in a row is what the caller gets.
    for (u32 j = 3; j < 10; j++) {
        // The lengths tell the frames apart: descriptors 3 to 9 carry 63 to 69 bytes. One receive
        // passes over 3, 4, 5 and 6 and delivers 7, whose length is 67, leaving the next position
        // at 8.
        PutFrame(j, 60 + j, 0x88CC);
        WriteBack(j, 0, Done(60 + j));
    }
    length = 1000;
    ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), HWA_SUCCESS);
    EXPECT_EQ(length, 67u);
    EXPECT_EQ(got[12], 0x88);
    EXPECT_EQ(Rx().NextToClean, 8u);

    // A frame too short for an EtherType is not looked at, whatever its buffer held before.
    PutFrame(10, 60, 0x88CC);
    WriteBack(8, 0, Done(61));
    WriteBack(9, 0, Done(62));
    WriteBack(10, 0, Done(10));
    length = 1000;
    // A receive without a data buffer does not pass over LLDP frames. These two calls take
    // descriptors 8 and 9 one at a time, which leaves the 10-byte frame on descriptor 10 for the
    // third call.
    ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, nullptr, nullptr, nullptr), HWA_SUCCESS);
    ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, nullptr, nullptr, nullptr), HWA_SUCCESS);
    ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), HWA_SUCCESS);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(Rx().NextToClean, 11u);
}

TEST_F(QuilloTraffic, ThirtyTwoByteDescriptorsCarryASecondTag) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // The change of type starts the ring over, which the next line checks: the write-backs below
    // count on the driver beginning at descriptor 0.
    ASSERT_EQ(HwaSetRxDescriptorType(handle_, HWA_QUILLO_RX_DESCRIPTOR_32), HWA_SUCCESS);
    ASSERT_EQ(Rx().NextToClean, 0u);
    const std::vector<u8> frame = PutFrame(2, 100, 0x0800); // descriptor 1 uses buffer 2
    // Bit 0 of the third word marks a second tag, held in the top 16 bits of that word. Both
    // descriptors also carry a first tag of 5, so the status shows which one was used: 0 for this
    // descriptor and 0x0123 for the next.
    WriteBack(0, 0x00050000, Done(60, HWA_QUILLO_RXD_TAG), 0x1, 0);
    WriteBack(1, 0x00050000, Done(100, HWA_QUILLO_RXD_TAG), 0x0123ull << 48 | 0x1, 0xFFFF);
    u32 status = 0;
    ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, nullptr, nullptr, &status), HWA_SUCCESS);
    EXPECT_EQ(status, 0x00000001u) << "a second tag of 0 replaces the first";
    std::vector<u8> got(200);
    u32 length = 200;
    // Four words, because the copy handed back is as long as the descriptor type in force; the
    // two-word array used with 16-byte descriptors would be overrun.
    u64 copy[4] = {};
    ASSERT_EQ(HwaReceiveDataAndDescriptorOnQueue(handle_, 0, got.data(), &length, copy, &status),
              HWA_SUCCESS);
    EXPECT_EQ(status, 0x01230001u);
    EXPECT_TRUE(Said("Vlan packet is identified.  VLAN Tag 2 = 0x0123"));
    EXPECT_EQ(length, 100u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.begin()));
    EXPECT_EQ(copy[2], 0x0123ull << 48 | 0x1);
    EXPECT_EQ(copy[3], 0xFFFFu);
    // Re-armed as 32 bytes: the buffer twice, then zeros.
    const u64 at = Rx().RingPhysical + 32;
    EXPECT_EQ(M().physRead(at + 8, 8), Rx().BufferPhysical[2]);
    EXPECT_EQ(M().physRead(at + 16, 8), 0u);
    EXPECT_EQ(M().physRead(at + 24, 8), 0u);
}

// The driver works from a cached copy of the ring, which has to be refreshed when a descriptor
// comes round again. The lengths 60 to 123 identify each descriptor, and the later length of 200
// shows whether descriptor 0 is read anew or served from the old copy.
TEST_F(QuilloTraffic, WriteBacksAreReadOnceEachUntilGivenBack) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // The whole ring written back at once: one copy of it out of DMA memory serves every frame.
    for (u32 j = 0; j < kRing; j++) {
        WriteBack(j, 0, Done(60 + j));
    }
    hwahost::sim::ClearTrace();
    u64 copy[2] = {};
    for (u32 j = 0; j < kRing; j++) {
        ASSERT_EQ(HwaReceiveDataAndDescriptorOnQueue(handle_, 0, nullptr, nullptr, copy, nullptr),
                  HWA_SUCCESS);
        EXPECT_EQ(copy[1], Done(60 + j)) << j;
    }
    const std::vector<hwahost::RequestTraceEntry> trace = hwahost::sim::Trace();
    EXPECT_EQ(std::count_if(
                  trace.begin(), trace.end(),
                  [](const hwahost::RequestTraceEntry& e) { return e.summary.starts_with("copy kernel"); }),
              1);
    // Round the ring: descriptor 0, given back and written back anew, is taken as written now.
    WriteBack(0, 0, Done(200));
    ASSERT_EQ(HwaReceiveDataAndDescriptorOnQueue(handle_, 0, nullptr, nullptr, copy, nullptr), HWA_SUCCESS);
    EXPECT_EQ(copy[1], Done(200));
    // Descriptor 1 was given back and has not been written since, so its earlier write-back of 61
    // bytes must not be delivered a second time.
    EXPECT_EQ(HwaReceiveDataAndDescriptorOnQueue(handle_, 0, nullptr, nullptr, copy, nullptr),
              HWA_RESOURCE_UNAVAILABLE);
}

TEST_F(QuilloTraffic, ReadyDescriptorsAreCountedRoundTheRing) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const u32 vector = Interface()->InterruptVectorBase;
    ASSERT_NE(vector, 0u);
    // Starting two before the end makes the count wrap: 62, 63 and 0 are done and 1 is not, which
    // gives 3. The count only looks; it consumes nothing and leaves NextToClean where it is.
    Rx().NextToClean = kRing - 2;
    WriteBack(kRing - 2, 0, Done(60));
    WriteBack(kRing - 1, 0, Done(60));
    WriteBack(0, 0, Done(60));
    hwahost::sim::ClearTrace();
    u32 count = 0;
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Rx().ReadyCount, 3u);
    // The interrupt control registers lie four bytes apart, one to a vector. The count must write
    // the one of the queue's vector exactly once.
    const auto writes = TraceAccesses({.space = hwasim::Space::Memory,
                                       .direction = Direction::Write,
                                       .bar = 0,
                                       .offset = QUILLO_INTERRUPT_CONTROL + 4 * vector});
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].value, 0x19u);

    // Every descriptor written back: the count stops at the ring.
    for (u32 j = 0; j < kRing; j++) {
        WriteBack(j, 0, Done(60));
    }
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &count), HWA_SUCCESS);
    // With no unwritten descriptor left to end the count, the ring size has to bound it; otherwise
    // the walk would go round again.
    EXPECT_EQ(count, kRing);
}

// ---- through the controller in MAC loopback ----

class QuilloLoopback : public QuilloTraffic {
  protected:
    // Must match the rx_hash setting in SetUp, where the same value is written as text.
    static constexpr u32 kHash = 0x0BADCAFE; // what the controller reports as every frame's hash
    // Uses Start and not StartStatic, because here the controller itself has to fetch the
    // descriptors, send the frames and write them back on the receive ring. If an assertion fails
    // here, the test body is not run.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Start("rx_hash = 0x0BADCAFE"));
        ASSERT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_MAC));
        ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac_), HWA_SUCCESS);
        (void)Messages();
    }
    // A frame to the port's own address, `seed` making its payload its own.
    std::vector<u8> ToSelf(u32 length, u8 seed) const {
        // The length has to be at least 14 for the two addresses and the EtherType. The seed goes
        // into both the source address and the payload, so frames of different seeds differ even
        // when only their headers are compared.
        std::vector<u8> f(length);
        std::memcpy(f.data(), mac_, 6);
        const u8 source[6] = {0x02, 0, 0, 0, 0, seed};
        std::memcpy(f.data() + 6, source, 6);
        f[12] = 0x88; // a local EtherType: nothing for the controller to check
        f[13] = 0xB5;
        for (u32 i = 14; i < length; i++) {
            f[i] = static_cast<u8>(seed + i);
        }
        return f;
    }
    // The next frame received, with its status word.
    std::vector<u8> Receive(u32* status) {
        std::vector<u8> got(2048);
        u32 length = static_cast<u32>(got.size());
        EXPECT_EQ(HwaReceiveDataOnQueue(handle_, 0, got.data(), &length, status), HWA_SUCCESS);
        got.resize(length);
        return got;
    }
    static std::vector<u8> Head(const std::vector<u8>& v, size_t n) {
        // Limited to the size of the vector, so a frame that came back too short makes the
        // comparison fail instead of reading past its end.
        return std::vector<u8>(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size())));
    }

    u8 mac_[6] = {};
};

TEST_F(QuilloLoopback, AFrameComesBackWhole) {
    const std::vector<u8> frame = ToSelf(128, 0x40);
    // The confirm returns once the descriptor is done, so the test can look at the ring and the
    // receive count straight away without waiting itself.
    ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, const_cast<u8*>(frame.data()), 128, 500, nullptr),
              HWA_SUCCESS);
    EXPECT_EQ(Tx().BufferIndex[0], HWA_TX_BUFFER_NONE) << "the confirm gives the buffer back";
    EXPECT_EQ(TxType(TxRing(0)), HWA_QUILLO_TXD_TYPE_DONE);
    u32 ready = 0;
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &ready), HWA_SUCCESS);
    EXPECT_EQ(ready, 1u);
    u32 status = 0;
    const std::vector<u8> got = Receive(&status);
    EXPECT_EQ(got, frame);
    EXPECT_EQ(status & HWA_RX_STATUS_END_OF_FRAME, HWA_RX_STATUS_END_OF_FRAME);
    EXPECT_EQ(status & 0x7F000060u, 0u) << "no error bits";
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &ready), HWA_SUCCESS);
    EXPECT_EQ(ready, 0u);
}

TEST_F(QuilloLoopback, ALoadedRingGoesOutInItsOrder) {
    std::vector<u8> packets;
    // The three frames are laid end to end, 100 bytes each, so the packet size passed below must
    // be the same 100 for the load to cut them where they begin.
    for (u8 seed = 1; seed <= 3; seed++) {
        const std::vector<u8> f = ToSelf(100, seed);
        packets.insert(packets.end(), f.begin(), f.end());
    }
    u32 count = 8;
    ASSERT_EQ(HwaTransmitPackets(handle_, 0, reinterpret_cast<u64>(packets.data()), 300, 100, &count),
              HWA_SUCCESS);
    ASSERT_EQ(count, 8u);
    for (u32 i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        u32 status = 0;
        // Eight descriptors over three packets must arrive as seeds 1, 2, 3, 1, 2, 3, 1, 2; a
        // frame out of order shows as a different seed.
        EXPECT_EQ(Head(Receive(&status), 100), ToSelf(100, static_cast<u8>(i % 3 + 1)));
    }
    // Every descriptor came back done: a count reclaims each use of the three buffers.
    const u32 b[3] = {Tx().BufferIndex[0], Tx().BufferIndex[1], Tx().BufferIndex[2]};
    EXPECT_EQ(FreeDescriptors(), kRing - 2);
    for (u32 k : b) {
        EXPECT_EQ(Pool(k).UseCount, 0);
    }
    EXPECT_EQ(Tx().BufferIndex[7], HWA_TX_BUFFER_NONE);
}

TEST_F(QuilloLoopback, TheHeadWritebackConfirmsAndCounts) {
    ASSERT_EQ(HwaSetResourceCalculationMethod(handle_, 4, TRUE), HWA_SUCCESS);
    // The queue is configured again under the new method. The count right after must already be
    // full, so the write-back word has to match the queue's head before anything has been sent.
    ASSERT_EQ(_HwaQuilloConfigureTransmitQueue(handle_, &Tx(), 0), HWA_SUCCESS);
    EXPECT_EQ(FreeDescriptors(), kRing - 2) << "the word starts at the head";
    for (u8 i = 0; i < 3; i++) {
        const std::vector<u8> frame = ToSelf(64, i);
        ASSERT_EQ(
            HwaTransmitDataOnQueueAndConfirm(handle_, 0, const_cast<u8*>(frame.data()), 64, 500, nullptr),
            HWA_SUCCESS);
        // The descriptor asks for no report, so the confirm has nothing to wait for on the ring
        // itself and must learn from the head word that the frame went out.
        EXPECT_EQ(TxRing(i).q1 & HWA_QUILLO_TXD_REPORT, 0u);
        EXPECT_EQ(Tx().BufferIndex[i], HWA_TX_BUFFER_NONE);
        u32 status = 0;
        EXPECT_EQ(Head(Receive(&status), 64), frame);
    }
    // Three descriptors sent put the head at 3, level with the tail, so nothing is outstanding: 64
    // - 0 - 2 = 62.
    EXPECT_EQ(M().physRead(Tx().HeadWritebackPhysical, 4), 3u);
    EXPECT_EQ(FreeDescriptors(), kRing - 2);
}

TEST_F(QuilloLoopback, BadFramesComeInOnlyWhileStoreBadPacketIsOn) {
    std::vector<u8> frame = ToSelf(100, 9);
    // No check sequence appended: the frame's last four bytes are taken as one, and they are not.
    u64 d[2] = {0, HWA_QUILLO_TXD_LAST | HWA_QUILLO_TXD_REPORT};
    u32 ready = 0;
    // The confirm covers only the sending side: it succeeds although the frame is then dropped on
    // receive, so the ready count is what shows the drop.
    ASSERT_EQ(HwaTransmitDataAndDescriptorOnQueueAndConfirm(handle_, 0, frame.data(), 100, 500, d, nullptr),
              HWA_SUCCESS);
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &ready), HWA_SUCCESS);
    EXPECT_EQ(ready, 0u);

    ASSERT_EQ(HwaSetStoreBadPacket(handle_, TRUE), HWA_SUCCESS);
    ASSERT_EQ(HwaTransmitDataAndDescriptorOnQueueAndConfirm(handle_, 0, frame.data(), 100, 500, d, nullptr),
              HWA_SUCCESS);
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &ready), HWA_SUCCESS);
    EXPECT_EQ(ready, 1u);
    u32 status = 0;
    const std::vector<u8> got = Receive(&status);
    // Only the first 96 of the 100 bytes are compared, since the last four are taken as the check
    // sequence.
    EXPECT_EQ(Head(got, 96), Head(frame, 96));
    EXPECT_EQ(status & (HWA_RX_STATUS_END_OF_FRAME | 0x100000u), HWA_RX_STATUS_END_OF_FRAME | 0x100000u)
        << "end of packet with the check-sequence error";

    // Switching the setting off again must restore the dropping, which shows that it takes effect
    // on a running queue in both directions.
    ASSERT_EQ(HwaSetStoreBadPacket(handle_, FALSE), HWA_SUCCESS);
    ASSERT_EQ(HwaTransmitDataAndDescriptorOnQueueAndConfirm(handle_, 0, frame.data(), 100, 500, d, nullptr),
              HWA_SUCCESS);
    ASSERT_EQ(HwaGetReceiveResourceCountOnQueue(handle_, 0, &ready), HWA_SUCCESS);
    EXPECT_EQ(ready, 0u);
}

TEST_F(QuilloLoopback, ThirtyTwoByteDescriptorsWithHashAndPacketType) {
    _HwaWriteMacReg(handle_, QUILLO_RSS_HASH_ENABLE_0, QUILLO_RSS_HASH_DEFAULT_0);
    ASSERT_EQ(HwaSetRxDescriptorType(handle_, HWA_QUILLO_RX_DESCRIPTOR_32), HWA_SUCCESS);
    // Cleared so that the hash found below can only come from the frames received here.
    Adapter()->LastRssHash = 0;
    for (u8 i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        // Lengths of 200, 201 and 202 with different seeds make each frame distinct, so a frame
        // read from the wrong 32-byte descriptor or buffer does not compare equal.
        const std::vector<u8> frame = ToSelf(200 + i, i);
        ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, const_cast<u8*>(frame.data()), 200 + i, 500,
                                                   nullptr),
                  HWA_SUCCESS);
        u32 status = 0;
        EXPECT_EQ(Receive(&status), frame);
        // A frame that is not IP has a packet type of its own: the whole hash-type field.
        EXPECT_EQ(status, HWA_RX_STATUS_END_OF_FRAME | HWA_RX_STATUS_RSS_TYPE_MASK);
        EXPECT_EQ(Adapter()->LastRssHash, kHash);
    }
    EXPECT_EQ(Rx().NextToClean, 3u);
}

} // namespace
