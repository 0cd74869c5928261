// The "lorvo" model's LAN data path: transmit queues run by their doorbell over the ring of their 0x0C30
// context, MAC loopback into receive queues that come up after their request, the switch's rules deciding
// what the PF's VSI receives, the receive write-back forms, completion queues and the statistics.
#include <array>
#include <cstdint>
#include <vector>

#include "lorvo_rig.h"

namespace lorvotest {
namespace {

using Frame = std::vector<std::uint8_t>;

constexpr std::uint64_t kData = kRam + 0x1000000; // rings and buffers of the data path
constexpr std::uint32_t kTxCount = 64;            // descriptors of a transmit ring
constexpr std::uint32_t kRxBuffer = 2048;

// The helpers divide the memory at kData so that nothing overlaps: transmit rings at 0, transmit
// buffers at 0x200000, receive rings at 0x800000 and receive buffers at 0xA00000. The completion
// test puts its ring at 0xF00000, so receive buffers may be used for queues 0 to 4 only.
std::uint64_t TxRing(unsigned q) {
    return kData + q * 0x10000;
}
std::uint64_t TxBuffer(unsigned q, unsigned slot) {
    // A queue's 64 slots of 0x4000 bytes fill its 0x100000 exactly, and one slot holds the largest
    // piece that Send posts, 16383 bytes.
    return kData + 0x200000 + q * 0x100000 + slot * 0x4000;
}
std::uint64_t RxRing(unsigned q) {
    return kData + 0x800000 + q * 0x10000;
}
std::uint64_t RxBuffer(unsigned q, unsigned slot) {
    return kData + 0xA00000 + q * 0x100000 + slot * 0x4000;
}

// A frame to `dst` (an 802.1Q tag with `vlan` when not 0), `bytes` long, its payload counting up.
Frame MakeFrame(std::array<std::uint8_t, 6> dst, std::size_t bytes, std::uint16_t vlan = 0,
                std::uint16_t ethertype = 0x0800) {
    Frame f(dst.begin(), dst.end());
    // This is the address that the model reports for port 0 by default. The unicast destination
    // used by the tests ends in 02 instead, so it is not the port's own address.
    const std::array<std::uint8_t, 6> src{0x00, 0xAA, 0x00, 0xD1, 0x20, 0x01};
    f.insert(f.end(), src.begin(), src.end());
    if (vlan != 0)
        f.insert(f.end(), {0x81, 0x00, std::uint8_t(vlan >> 8), std::uint8_t(vlan)});
    f.insert(f.end(), {std::uint8_t(ethertype >> 8), std::uint8_t(ethertype)});
    // Each payload byte depends on its position only, so a lost, repeated or shifted piece shows
    // in a comparison. Headers are never cut: asking for 14 bytes without a tag gives the bare
    // header.
    for (std::size_t i = f.size(); i < bytes; ++i)
        f.push_back(std::uint8_t(i * 7));
    return f;
}
constexpr std::array<std::uint8_t, 6> kUnicast{0x00, 0xAA, 0x00, 0xD1, 0x20, 0x02};
constexpr std::array<std::uint8_t, 6> kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::array<std::uint8_t, 6> kMulticast{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};

// A lookup rule of 32 bytes for 0x02A0.
std::vector<std::uint8_t> RuleBytes(bool tx, std::uint16_t recipe, std::uint16_t source, std::uint32_t action,
                                    std::array<std::uint8_t, 6> mac = {}, std::uint16_t vlan = 0,
                                    std::uint16_t ethertype = 0) {
    // The first half holds little-endian fields, the second the header to match, with its
    // ethertype and VLAN in network byte order. The header has its own layout: the ethertype stays
    // at 12 and the VLAN at 14, unlike a tagged frame, where the tag comes first. `source` is a
    // port for a receive rule and a VSI for a transmit rule.
    std::vector<std::uint8_t> b(kRuleLookupBytes + kRuleHeaderBytes, 0);
    PutLe(b, 0, tx ? kRuleLookupTx : kRuleLookupRx, 2);
    PutLe(b, 4, recipe, 2);
    PutLe(b, 6, source, 2);
    PutLe(b, 8, action, 4);
    PutLe(b, 14, kRuleHeaderBytes, 2);
    std::copy(mac.begin(), mac.end(), b.begin() + kRuleLookupBytes);
    b[kRuleLookupBytes + 12] = std::uint8_t(ethertype >> 8);
    b[kRuleLookupBytes + 13] = std::uint8_t(ethertype);
    b[kRuleLookupBytes + 14] = std::uint8_t(vlan >> 8);
    b[kRuleLookupBytes + 15] = std::uint8_t(vlan);
    return b;
}
std::uint32_t Forward(std::uint16_t vsi) {
    // The VSI number starts at bit 4 of the action, so VSI 7 contributes 0x70 beside the valid
    // bit.
    return kActionValid | std::uint32_t(vsi) << 4;
}

// The fixture plays the host's side of the rings. Transmit queues, rules and loopback are set
// through admin queue commands, receive queues through registers. A PF reset undoes all of it, so
// a test that resets must start the admin queue again before it calls the helpers.
class LorvoDataPath : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        rig_.StartQueue(kAq);
        vsi_ = std::uint16_t(model().pfVsi());
    }
    LorvoModel& model() { return rig_.model(); }

    // Transmit queue q on the firmware: its ring at TxRing(q), `extra` context fields.
    void AddTxQueue(unsigned q, std::vector<std::pair<ContextField, std::uint64_t>> extra = {}) {
        // The context holds the ring address in units of kContextUnit, not in bytes. `extra` adds
        // fields such as a completion queue or another PF.
        std::vector<std::pair<ContextField, std::uint64_t>> fields{
            {kTxqBase, TxRing(q) / kContextUnit}, {kTxqPort, 0}, {kTxqVsi, vsi_}, {kTxqLength, kTxCount}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        const std::uint32_t parent = LorvoModel::DefaultTeid(0, 0, 7);
        ASSERT_EQ(
            rig_.TxQueues(kOpAddTxQueues, 1, AddQueues({{parent, {std::uint16_t(q)}, fields}})).retval(),
            kRetOk);
        // The head register and the fixture's own next slot must both start at 0; otherwise the
        // descriptors posted next would not be where the hardware starts to read.
        rig_.wr(kTxHead + 4 * q, 0);
        txNext_[q] = 0;
    }
    // Receive queue q with `count` descriptors posted (16 or 32 bytes), its tail on the last, enabled.
    void AddRxQueue(unsigned q, std::uint32_t count = 8, bool desc32 = false, std::uint32_t maxFrame = 9728,
                    bool enable = true) {
        const std::vector<std::uint8_t> ctx =
            PackContext(kRxContextDwords * 4, {{kRxqBase, RxRing(q) / kContextUnit},
                                               {kRxqLength, count},
                                               {kRxqBuffer, kRxBuffer / kContextUnit},
                                               {kRxqDesc32, desc32 ? 1 : 0},
                                               {kRxqMaxFrame, maxFrame}});
        // The context is not one block of registers: each of its dwords has a bank of its own,
        // kRxContextStride apart, with queue q at 4 * q inside the bank.
        for (unsigned i = 0; i < kRxContextDwords; ++i)
            rig_.wr(kRxContext + kRxContextStride * i + 4 * q, Le32(ctx, 4 * i));
        for (std::uint32_t d = 0; d < count; ++d)
            Refill(q, d, desc32);
        // The hardware owns the descriptors before the tail but not the tail itself, so a ring of
        // 8 can take 7 descriptors' worth of frames before the host moves the tail on.
        rig_.wr(kRxTail + 4 * q, count - 1);
        if (enable) {
            // A queue comes up only some time after its request, so time must pass before a frame
            // can reach it. With `enable` false the queue is left fully prepared, and the test
            // makes the request itself.
            rig_.wr(kRxQueueControl + 4 * q, kRxQueueRequest);
            rig_.advanceUs(100);
        }
    }
    // A write-back overwrites the buffer addresses, so a used descriptor must be written anew
    // before it is handed back. The address in the second quadword leaves the done bit clear,
    // which lets the tests recognize an unused descriptor.
    void Refill(unsigned q, std::uint32_t d, bool desc32) {
        std::array<std::uint8_t, kRxDesc32Bytes> desc{};
        PutLe(desc, 0, RxBuffer(q, d), 8);
        PutLe(desc, 8, RxBuffer(q, d), 8);
        rig_.machine().physWriteBlock(RxRing(q) + d * (desc32 ? 32 : 16), desc.data(), desc32 ? 32 : 16);
    }
    // Posts the frame as data descriptors of at most `piece` bytes each (the last with end of packet),
    // after `contexts` context descriptors, and rings the doorbell.
    void Send(unsigned q, const Frame& frame, std::size_t piece = 16383, unsigned contexts = 0,
              bool report = true) {
        for (unsigned c = 0; c < contexts; ++c)
            Post(q, 0, kTxDescContext | (report ? kTxDescReportStatus : 0));
        // A frame of 1514 bytes with pieces of 1000 becomes descriptors of 1000 and 514 bytes, and
        // only the second carries the end of packet bit. Each piece is written to the buffer of
        // its own slot before its descriptor is posted.
        for (std::size_t at = 0; at < frame.size(); at += piece) {
            const std::size_t n = std::min(piece, frame.size() - at);
            const unsigned slot = txNext_[q];
            rig_.machine().physWriteBlock(TxBuffer(q, slot), frame.data() + at, n);
            const bool last = at + n == frame.size();
            Post(q, TxBuffer(q, slot),
                 kTxDescData | std::uint64_t(n) << kTxDescSizeShift | (last ? kTxDescEop : 0) |
                     (report ? kTxDescReportStatus : 0));
        }
        // The doorbell takes the slot after the last one posted: three descriptors from slot 0
        // give 3. The model works through the ring during this write, so tests can look at the
        // results without letting time pass.
        rig_.wr(kTxDoorbell + 4 * q, txNext_[q]);
    }
    void Post(unsigned q, std::uint64_t address, std::uint64_t qw1) {
        std::array<std::uint8_t, kTxDescBytes> d{};
        PutLe(d, 0, address, 8);
        PutLe(d, 8, qw1, 8);
        rig_.machine().physWriteBlock(TxRing(q) + txNext_[q] * kTxDescBytes, d.data(), d.size());
        // Slot 63 is followed by slot 0. The head is not looked at, so callers ring the doorbell
        // before they have filled the ring.
        txNext_[q] = (txNext_[q] + 1) % kTxCount;
    }
    std::uint64_t TxQw1(unsigned q, unsigned slot) {
        return Le64(rig_.Bytes(TxRing(q) + slot * kTxDescBytes, kTxDescBytes), 8);
    }
    std::vector<std::uint8_t> RxDesc(unsigned q, unsigned d, bool desc32 = false) {
        // `desc32` must match what the queue was set up with, because it also sets the distance
        // between slots: descriptor 1 is at byte 16 or at byte 32.
        const std::size_t n = desc32 ? 32 : 16;
        return rig_.Bytes(RxRing(q) + d * n, n);
    }
    void AddRule(std::vector<std::uint8_t> rule) {
        Desc d = BufferCommand(kOpAddRules, rule.size(), true);
        DescPut16(d, 16, 1);
        ASSERT_EQ(rig_.Exchange(kAq, d, rule).retval(), kRetOk);
    }
    // Sends whatever arrives on port 0 and is not claimed by a more specific rule to the PF's VSI.
    // Without some rule the switch drops the frame.
    void DefaultRx() { AddRule(RuleBytes(false, kRecipeDefaultVsi, 0, Forward(vsi_))); }
    void Loopback(bool on) {
        // With loopback on, sent frames come back in at the port and meet the receive rules; with
        // it off they leave on the wire and no receive queue sees them.
        Desc d = Command(kOpMacLoopback);
        d[16] = on ? 1 : 0;
        ASSERT_EQ(rig_.Exchange(kAq, d).retval(), kRetOk);
    }

    Rig rig_{"queues = 16"};
    std::uint16_t vsi_ = 0;
    // The next free slot of each transmit queue, which is also its next doorbell value.
    std::array<unsigned, kLanQueues> txNext_{};
};

TEST_F(LorvoDataPath, ALoopedFrameComesBackIntoItsQueueWithBothRingsWrittenBack) {
    AddTxQueue(0);
    AddRxQueue(0);
    DefaultRx();
    Loopback(true);
    EXPECT_EQ(rig_.rd(kTxEnabled) & 1u, 1u);
    const Frame frame = MakeFrame(kUnicast, 1514);
    Send(0, frame, 1000, 1); // a context descriptor, then the frame in two pieces

    // Slot 0 is the context descriptor and slots 1 and 2 the two pieces. All three asked for a
    // report, so all three are marked done, and the head stops at 3, the value of the doorbell.
    for (unsigned slot = 0; slot < 3; ++slot)
        EXPECT_EQ(TxQw1(0, slot) & kTxDescType, kTxDescDone) << "slot " << slot;
    EXPECT_EQ(rig_.rd(kTxHead), 3u);
    const std::vector<std::uint8_t> wb = RxDesc(0, 0);
    const std::uint64_t qw1 = Le64(wb, 8);
    EXPECT_EQ(qw1 & (kRxDescDone | kRxDescEop | kRxDescTag1), kRxDescDone | kRxDescEop);
    EXPECT_EQ(qw1 >> kRxDescLengthShift, 1514u);
    EXPECT_EQ((qw1 >> kRxDescErrorShift) & 0xFF, 0u);
    EXPECT_EQ(rig_.Bytes(RxBuffer(0, 0), frame.size()), frame);
    EXPECT_EQ(Le64(RxDesc(0, 1), 8) & kRxDescDone, 0u) << "one descriptor for one frame";
    EXPECT_EQ(model().dataPathCounts().delivered, 1u);

    // The counters: the port's with the check sequence, the VSI's without.
    EXPECT_EQ(model().statCounter(kStatTxBytes), 1518u);
    EXPECT_EQ(model().statCounter(kStatRxBytes), 1518u);
    EXPECT_EQ(model().statCounter(kStatRxUnicast), 1u);
    EXPECT_EQ(model().statCounter(kStatRxSizes + 5 * kStatGroupStride), 1u) << "1024-1522";
    EXPECT_EQ(model().statCounter(kStatVsiRx + 8 * vsi_), 1514u);
    EXPECT_EQ(model().statCounter(kStatVsiRx + 8 * vsi_ + kStatVsiStride), 1u);
    EXPECT_EQ(model().statCounter(kStatVsiTxBytes + 8 * vsi_), 1514u);
    EXPECT_EQ(rig_.rd(kStatTxUnicast), 1u) << "the registers read the counters";

    // A short frame goes out padded to 60 and counts as 64 bytes; a broadcast counts as one.
    Send(0, MakeFrame(kBroadcast, 42));
    // The 42 bytes are padded to 60, and 60 + 4 = 64 puts the frame into the smallest size group.
    EXPECT_EQ(Le64(RxDesc(0, 1), 8) >> kRxDescLengthShift, 60u);
    EXPECT_EQ(model().statCounter(kStatRxSizes), 1u);
    EXPECT_EQ(model().statCounter(kStatTxUnicast + 2 * kStatGroupStride), 1u);
    EXPECT_EQ(model().statCounter(kStatVsiRx + 8 * vsi_ + 3 * kStatVsiStride), 1u);
}

TEST_F(LorvoDataPath, AFrameGoesToItsOwnQueueWhileThatRunsElseToQueueZero) {
    AddTxQueue(1);
    AddRxQueue(0);
    AddRxQueue(1, 8, false, 9728, false);
    // The default VSI put in without the commands; not twice.
    const SwitchRule rule{.recipe = kRecipeDefaultVsi, .source = 0, .action = Forward(vsi_)};
    // Putting a rule in directly skips the admin queue but keeps its check for duplicates: the
    // second call returns false.
    ASSERT_TRUE(model().insertRule(rule));
    EXPECT_FALSE(model().insertRule(rule));
    Loopback(true);
    Send(1, MakeFrame(kUnicast, 100));
    EXPECT_EQ(Le64(RxDesc(0, 0), 8) & kRxDescDone, kRxDescDone) << "queue 1 not running: queue 0";
    // Queue 1 already has its context and descriptors; only the request was missing. From here on,
    // frames sent from transmit queue 1 come back into receive queue 1.
    rig_.wr(kRxQueueControl + 4, kRxQueueRequest);
    rig_.advanceUs(100);
    Send(1, MakeFrame(kUnicast, 100));
    EXPECT_EQ(Le64(RxDesc(1, 0), 8) & kRxDescDone, kRxDescDone);
    EXPECT_EQ(Le64(RxDesc(0, 1), 8) & kRxDescDone, 0u);

    // Without MAC loopback the frame goes out on the wire.
    Loopback(false);
    model().captureWire(true);
    Send(1, MakeFrame(kUnicast, 100));
    ASSERT_EQ(model().wireFrames().size(), 1u);
    EXPECT_EQ(model().wireFrames()[0], MakeFrame(kUnicast, 100));
    // Still the two looped frames from above; the frame on the wire was not delivered to a queue.
    EXPECT_EQ(model().dataPathCounts().delivered, 2u);
}

TEST_F(LorvoDataPath, TheSwitchRulesDecideWhatThePfsVsiReceives) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> rules;
        Frame frame;
        bool arrives;
        unsigned queue = 0;
    };
    constexpr std::uint16_t kOther = 7;
    const std::uint32_t me = Forward(vsi_);
    // The action names the queue by its number on the device, so the PF's first queue is added.
    // `queue` in the case is counted from the PF's own first queue, as RxDesc expects.
    const std::uint32_t firstQueue = 16 * model().pf(); // `queues` per PF
    // A promiscuous rule picks its kind of frame by the address in its header: all 0xFF is
    // broadcast, a first byte of 0x03 multicast and 0x02 unicast. The cases also fix the order of
    // precedence: a MAC rule beats the default VSI, promiscuous mode still gets its copy, but a
    // drop overrides that copy too.
    const Case cases[] = {
        {"no rule", {}, MakeFrame(kUnicast, 80), false},
        {"the default VSI", {RuleBytes(false, kRecipeDefaultVsi, 0, me)}, MakeFrame(kUnicast, 80), true},
        {"another port's default VSI",
         {RuleBytes(false, kRecipeDefaultVsi, 1, me)},
         MakeFrame(kUnicast, 80),
         false},
        {"broadcast promiscuous, a unicast frame",
         {RuleBytes(false, kRecipePromisc, 0, me, kBroadcast)},
         MakeFrame(kUnicast, 80),
         false},
        {"broadcast promiscuous, a broadcast frame",
         {RuleBytes(false, kRecipePromisc, 0, me, kBroadcast)},
         MakeFrame(kBroadcast, 80),
         true},
        {"multicast promiscuous",
         {RuleBytes(false, kRecipePromisc, 0, me, {0x03})},
         MakeFrame(kMulticast, 80),
         true},
        {"a MAC rule for another VSI decides before the default",
         {RuleBytes(false, kRecipeDefaultVsi, 0, me),
          RuleBytes(false, kRecipeMac, 0, Forward(kOther), kUnicast)},
         MakeFrame(kUnicast, 80),
         false},
        {"promiscuous mode still gets a copy",
         {RuleBytes(false, kRecipeMac, 0, Forward(kOther), kUnicast),
          RuleBytes(false, kRecipePromisc, 0, me, {0x02})},
         MakeFrame(kUnicast, 80),
         true},
        {"a MAC rule that drops",
         {RuleBytes(false, kRecipeMac, 0, kActionDrop, kUnicast),
          RuleBytes(false, kRecipePromisc, 0, me, {0x02})},
         MakeFrame(kUnicast, 80),
         false},
        {"an ethertype rule to the PF's queue 1",
         {RuleBytes(false, kRecipeEthertype, 0, kActionKindQueue | (firstQueue + 1) << 4, {}, 0, 0x88F7)},
         MakeFrame(kUnicast, 80, 0, 0x88F7),
         true,
         1},
        {"a MAC and VLAN rule",
         {RuleBytes(false, kRecipeMacVlan, 0, me, kUnicast, 100)},
         MakeFrame(kUnicast, 80, 100),
         true},
        {"a VLAN whose rule names another VSI",
         {RuleBytes(true, kRecipeVlan, kOther, 0x18002 | Forward(kOther), {}, 100),
          RuleBytes(false, kRecipeDefaultVsi, 0, me)},
         MakeFrame(kUnicast, 80, 100),
         false},
        {"a VLAN whose rule names the PF's VSI",
         {RuleBytes(true, kRecipeVlan, vsi_, 0x18002 | me, {}, 100),
          RuleBytes(false, kRecipeDefaultVsi, 0, me)},
         MakeFrame(kUnicast, 80, 100),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A PF reset takes the rules and the queues of the case before.
        rig_.wr(kPfReset, 1);
        // The reset also stops the admin queue, and the rules below are added through it, so this
        // must come first. Setting up the receive queues again rewrites their descriptors, so each
        // case can look at descriptor 0.
        rig_.StartQueue(kAq);
        AddRxQueue(0);
        AddRxQueue(1);
        for (const std::vector<std::uint8_t>& rule : c.rules)
            AddRule(rule);
        // Only the difference is compared, so it does not matter what earlier cases left in the
        // counter. A frame that does not arrive must count as one switch drop, whether no rule
        // matched or a rule dropped it.
        const std::uint64_t drops = model().dataPathCounts().switchDrops;
        model().receiveFrame(c.frame);
        EXPECT_EQ((Le64(RxDesc(c.queue, 0), 8) & kRxDescDone) != 0, c.arrives);
        EXPECT_EQ(model().dataPathCounts().switchDrops - drops, c.arrives ? 0u : 1u);
    }
}

// Frames of one flow follow each other through the switch; a change of its rules, lists or resources between
// two of them decides the second.
TEST_F(LorvoDataPath, EveryFrameOfAFlowMeetsTheSwitchAsItIsThen) {
    AddTxQueue(0);
    AddRxQueue(0, 32);
    Loopback(true);
    auto command = [&](std::uint16_t opcode, std::vector<std::uint8_t> buffer) {
        Desc d = BufferCommand(opcode, buffer.size(), true);
        DescPut16(d, 16, 1);
        // The answer's buffer is returned because the firmware writes the numbers it assigns into
        // it, such as a rule's index or a list's id. The check is an EXPECT since gtest's ASSERT
        // cannot be used in a function that returns a value.
        const Answer a = rig_.Exchange(kAq, d, buffer);
        EXPECT_EQ(a.retval(), kRetOk) << std::hex << opcode;
        return a.buffer;
    };
    auto list = [&](std::uint16_t type, std::uint16_t id, std::vector<std::uint16_t> vsis) {
        // A list has 8 bytes of header, with its type at 0, its id at 4 and its member count at 6,
        // followed by two bytes for each VSI: one member makes 10 bytes.
        std::vector<std::uint8_t> b(8 + 2 * vsis.size());
        PutLe(b, 0, type, 2);
        PutLe(b, 4, id, 2);
        PutLe(b, 6, vsis.size(), 2);
        for (std::size_t i = 0; i < vsis.size(); ++i)
            PutLe(b, 8 + 2 * i, vsis[i], 2);
        return b;
    };
    auto resource = [&](std::uint16_t opcode, std::uint16_t id) {
        // Allocating and freeing share this layout. An allocation passes 0 and reads the new id
        // back from byte 4; a release passes the id to give up there.
        std::vector<std::uint8_t> b(6);
        PutLe(b, 0, kResourceVsiList, 2);
        PutLe(b, 2, 1, 2);
        PutLe(b, 4, id, 2);
        return Le16(command(opcode, b), 4);
    };
    // Sends the flow's next frame: whether it came back into the PF's VSI.
    const Frame frame = MakeFrame(kUnicast, 100);
    auto arrives = [&] {
        const DataPathCounts before = model().dataPathCounts();
        Send(0, frame);
        const DataPathCounts after = model().dataPathCounts();
        // The frame must have been processed by the transmit side even when it is dropped, so a
        // false result means that the switch turned it away and not that nothing was sent.
        EXPECT_EQ(after.txFrames - before.txFrames, 1u);
        return after.delivered - before.delivered == 1;
    };

    EXPECT_FALSE(arrives()) << "no rule";
    DefaultRx();
    EXPECT_TRUE(arrives()) << "an added default VSI";
    const std::uint16_t drop =
        Le16(command(kOpAddRules, RuleBytes(false, kRecipeMac, 0, kActionDrop, kUnicast)), kRuleIndexAt);
    EXPECT_FALSE(arrives()) << "an added MAC rule that drops";
    // Removal finds the rule by the index that the add returned. Only the lookup part is sent, so
    // the header is cut off and the header length at byte 14 is set to 0 to match.
    std::vector<std::uint8_t> removal = RuleBytes(false, kRecipeMac, 0, 0);
    PutLe(removal, kRuleIndexAt, drop, 2);
    removal.resize(kRuleLookupBytes);
    PutLe(removal, 14, 0, 2);
    command(kOpRemoveRules, removal);
    EXPECT_TRUE(arrives()) << "the drop removed";

    const std::uint16_t id = resource(kOpAllocResources, 0);
    // The list holds only VSI 7 at first. The default VSI rule is still in place, but the MAC rule
    // decides before it, so the frame does not reach the PF until the list names its VSI.
    command(kOpAddRules, list(kRuleListSet, id, {7}));
    command(kOpAddRules, RuleBytes(false, kRecipeMac, 0, kActionValid | kActionList | std::uint32_t(id) << 4,
                                   kUnicast));
    EXPECT_FALSE(arrives()) << "a MAC rule to a list without the PF's VSI";
    command(kOpUpdateRules, list(kRuleListSet, id, {vsi_}));
    EXPECT_TRUE(arrives()) << "the PF's VSI joined the list";
    resource(kOpFreeResources, id);
    EXPECT_FALSE(arrives()) << "the list freed with its members";
    // The MAC rule still points to the freed list and delivers to nobody; the frame arrives as the
    // extra copy that promiscuous mode gets.
    ASSERT_TRUE(model().insertRule({.recipe = kRecipePromisc, .source = 0, .action = Forward(vsi_),
                                    .header = {0x02}}));
    EXPECT_TRUE(arrives()) << "unicast promiscuous put in directly";

    const DataPathCounts before = model().dataPathCounts();
    // A transmit rule has the sending VSI as its source and acts before the loopback, so the
    // receive rules that would accept the frame are never reached. The loss counts as a transmit
    // drop.
    command(kOpAddRules, RuleBytes(true, kRecipeMac, vsi_, kActionDrop, kUnicast));
    EXPECT_FALSE(arrives()) << "a Tx rule that drops";
    EXPECT_EQ(model().dataPathCounts().txDropped - before.txDropped, 1u);
    rig_.wr(kPfReset, 1);
    rig_.StartQueue(kAq);
    AddTxQueue(0);
    AddRxQueue(0, 32);
    Loopback(true);
    DefaultRx();
    EXPECT_TRUE(arrives()) << "a PF reset took the Tx rule";
}

// Each frame is only its own descriptors' data: a short one after a long one is padded with zeros, not with
// what the long one left, and a gathered one holds its pieces alone.
TEST_F(LorvoDataPath, AFrameOnTheWireHoldsOnlyItsOwnBytes) {
    AddTxQueue(0);
    model().captureWire(true);
    Send(0, MakeFrame(kUnicast, 300));
    Send(0, MakeFrame(kBroadcast, 30));
    // Gathered from three descriptors of 50, 50 and 20 bytes; the frame on the wire must be those
    // pieces joined, with no padding, as 120 is above the minimum.
    Send(0, MakeFrame(kMulticast, 120), 50);
    Frame padded = MakeFrame(kBroadcast, 30);
    padded.resize(kMinFrameBytes, 0);
    ASSERT_EQ(model().wireFrames().size(), 3u);
    EXPECT_EQ(model().wireFrames()[0], MakeFrame(kUnicast, 300));
    EXPECT_EQ(model().wireFrames()[1], padded);
    EXPECT_EQ(model().wireFrames()[2], MakeFrame(kMulticast, 120));
}

TEST_F(LorvoDataPath, TransmitRulesAndTheMacFrameSizeDropBeforeThePort) {
    AddTxQueue(0);
    AddRxQueue(0);
    DefaultRx();
    AddRule(RuleBytes(true, kRecipeMac, vsi_, kActionDrop, kMulticast));
    Loopback(true);
    Send(0, MakeFrame(kMulticast, 80));
    // One byte over 9728. The receive queue has the same limit, but the counters below place the
    // loss on the transmit side, before the loopback.
    Send(0, MakeFrame(kUnicast, 9729));
    Send(0, MakeFrame(kUnicast, 80));
    EXPECT_EQ(model().dataPathCounts().txDropped, 2u);
    // The multicast and the oversized frame. Discard counters lie 4 bytes apart for each VSI,
    // where the byte and packet counters lie 8 apart.
    EXPECT_EQ(model().statCounter(kStatVsiTxDiscards + 4 * vsi_, false), 2u);
    EXPECT_EQ(model().dataPathCounts().delivered, 1u);
    EXPECT_EQ(TxQw1(0, 1) & kTxDescType, kTxDescDone) << "a dropped frame's descriptor is done all the same";
}

TEST_F(LorvoDataPath, ReceiveQueuesFollowTheirRequestAfterADelay) {
    AddRxQueue(0, 8, false, 9728, false);
    rig_.wr(kRxQueueControl, kRxQueueRequest);
    // After 5 us only the request bit reads back; after 25 us in all the enabled bit has joined
    // it. A driver has to poll for that second bit, both when it starts a queue and when it stops
    // one.
    rig_.advanceUs(5);
    EXPECT_EQ(rig_.rd(kRxQueueControl), kRxQueueRequest) << "not yet";
    rig_.advanceUs(20);
    EXPECT_EQ(rig_.rd(kRxQueueControl), kRxQueueRequest | kRxQueueEnabled);
    EXPECT_EQ(model().rxQueue(0).length, 8u);
    EXPECT_EQ(model().rxQueue(0).ring, RxRing(0));
    rig_.wr(kRxQueueControl, 0);
    rig_.advanceUs(25);
    EXPECT_EQ(rig_.rd(kRxQueueControl), 0u);

    model().knobs().rxQueueStuck = true;
    rig_.wr(kRxQueueControl, kRxQueueRequest);
    rig_.advanceUs(1000);
    EXPECT_EQ(rig_.rd(kRxQueueControl) & kRxQueueEnabled, 0u) << "stuck";
    model().knobs().rxQueueStuck = false;
    // With 16 queues the PF owns 0 to 15, so 16 is the first that is not its own; its request
    // never leads to an enabled queue.
    rig_.wr(kRxQueueControl + 4 * 16, kRxQueueRequest);
    rig_.advanceUs(1000);
    EXPECT_EQ(rig_.rd(kRxQueueControl + 4 * 16) & kRxQueueEnabled, 0u) << "a queue the PF was not given";

    // A PF reset takes the queues down.
    rig_.wr(kRxQueueControl, 0);
    rig_.advanceUs(100);
    rig_.wr(kRxQueueControl, kRxQueueRequest);
    rig_.advanceUs(100);
    ASSERT_TRUE(model().rxQueue(0).enabled);
    // No time passes after this write: a reset stops the queue and clears its request at once,
    // unlike a withdrawn request.
    rig_.wr(kPfReset, 1);
    EXPECT_FALSE(model().rxQueue(0).enabled);
    EXPECT_EQ(rig_.rd(kRxQueueControl), 0u);
}

TEST_F(LorvoDataPath, TheRingTakesFramesUpToTheTailAndWrapsWith32ByteDescriptors) {
    AddRxQueue(0, 4, true);
    DefaultRx();
    // Three descriptors are the hardware's (tail 3): the fourth frame finds none.
    for (int i = 0; i < 4; ++i)
        model().receiveFrame(MakeFrame(kUnicast, 64 + i));
    EXPECT_EQ(model().dataPathCounts().delivered, 3u);
    EXPECT_EQ(model().dataPathCounts().noDescriptor, 1u);
    EXPECT_EQ(model().statCounter(kStatVsiRxDiscards + 4 * vsi_, false), 1u);
    for (unsigned d = 0; d < 3; ++d)
        EXPECT_EQ(Le64(RxDesc(0, d, true), 8) >> kRxDescLengthShift, 64u + d) << "32-byte slots";
    // The host hands descriptors 3 and 0 back: the ring wraps.
    Refill(0, 0, true);
    rig_.wr(kRxTail, 1);
    model().receiveFrame(MakeFrame(kUnicast, 70));
    model().receiveFrame(MakeFrame(kUnicast, 71));
    EXPECT_EQ(Le64(RxDesc(0, 3, true), 8) >> kRxDescLengthShift, 70u);
    EXPECT_EQ(Le64(RxDesc(0, 0, true), 8) >> kRxDescLengthShift, 71u);
    EXPECT_EQ(model().rxQueue(0).head, 1u);
}

TEST_F(LorvoDataPath, WriteBackCarriesTagsErrorsAndLongFramesTakeSeveralDescriptors) {
    model().knobs().rxVlanStrip = true;
    // Only the first frame received gets the error bits; the second must come back without them.
    model().knobs().rxErrorFrames = 1;
    model().knobs().rxErrorBits = 0x29;
    AddRxQueue(0, 8, true, 4000);
    DefaultRx();
    // An outer and an inner tag: both into the 32-byte write-back, the frame without them.
    Frame qinq = MakeFrame(kUnicast, 100, 0x2064);
    // MakeFrame puts its tag in bytes 12 to 15, so inserting at 16 adds an inner tag, 7, behind
    // the outer 0x2064. The frame grows to 104 bytes, and taking out both 4-byte tags leaves the
    // 96 checked below.
    qinq.insert(qinq.begin() + 16, {0x81, 0x00, 0x00, 0x07});
    model().receiveFrame(qinq);
    const std::vector<std::uint8_t> wb = RxDesc(0, 0, true);
    EXPECT_EQ((Le64(wb, 0) >> kRxDescTag1Shift) & 0xFFFF, 0x2064u);
    EXPECT_NE(Le64(wb, 8) & kRxDescTag1, 0u);
    EXPECT_EQ((Le64(wb, 8) >> kRxDescErrorShift) & 0xFF, 0x29u);
    EXPECT_EQ(Le32(wb, kRxDescTag2FlagAt) & kRxDescTag2, kRxDescTag2);
    EXPECT_EQ(Le32(wb, kRxDescTag2At) >> kRxDescTag2Shift, 7u);
    EXPECT_EQ(Le64(wb, 8) >> kRxDescLengthShift, 96u);
    EXPECT_EQ(rig_.Bytes(RxBuffer(0, 0), 14), Frame(MakeFrame(kUnicast, 14, 0, 0x0800)));

    // 3000 bytes in 2048-byte buffers: two descriptors, only the second ends the packet; no error now.
    model().receiveFrame(MakeFrame(kUnicast, 3000));
    const std::uint64_t first = Le64(RxDesc(0, 1, true), 8), second = Le64(RxDesc(0, 2, true), 8);
    // The first descriptor is done but does not end the packet, with 2048 bytes; the remaining
    // 3000 - 2048 = 952 are in the second. A receiver has to go on collecting until it sees the
    // end bit.
    EXPECT_EQ(first & (kRxDescDone | kRxDescEop), kRxDescDone);
    EXPECT_EQ(first >> kRxDescLengthShift, 2048u);
    EXPECT_EQ(second & (kRxDescDone | kRxDescEop), kRxDescDone | kRxDescEop);
    EXPECT_EQ(second >> kRxDescLengthShift, 952u);
    EXPECT_EQ((second >> kRxDescErrorShift) & 0xFF, 0u);
    // Longer than the queue's largest frame: dropped.
    model().receiveFrame(MakeFrame(kUnicast, 4001));
    EXPECT_EQ(model().dataPathCounts().tooLong, 1u);
}

TEST_F(LorvoDataPath, CompletionQueuesTakeReportedDescriptorsAndFlipTheirGenerationOnWrap) {
    constexpr unsigned kCq = 3;
    constexpr std::uint64_t kCqRing = kData + 0xF00000;
    AddTxQueue(2, {{kTxqCompletionMode, 1}, {kTxqCompletionQueue, kCq}});
    AddRxQueue(0);
    DefaultRx();
    Loopback(true);
    rig_.wr(kCqAssociation + 4 * kCq, kCqAssociated | model().pf());
    rig_.wr(kCqAddressLow + 4 * kCq, std::uint32_t(kCqRing));
    rig_.wr(kCqAddressHigh + 4 * kCq, std::uint32_t(kCqRing >> 32));
    // The length is written last because it starts the ring: the generation becomes 1 and the next
    // entry is the first. Writing it again further down does the same to a ring in use.
    rig_.wr(kCqLength + 4 * kCq, 4);
    EXPECT_EQ(rig_.rd(kCqGeneration + 4 * kCq), 1u);

    Send(2, MakeFrame(kUnicast, 80), 16383, 1); // a context descriptor and a data descriptor, both reported
    Send(2, MakeFrame(kUnicast, 80), 16383, 0, false);
    auto cache = [&](unsigned b) { return rig_.rd(kCqCache + kCqStride * b + 4 * kCq); };
    // An entry names the transmit queue, the descriptor's slot and its type, 2 for the context and
    // 1 for the data. The generation tells the host which entries are new without its clearing the
    // ring.
    const std::uint32_t gen1 = kCompletionGeneration.of(1);
    EXPECT_EQ(cache(0), kCompletionQueue.of(2) | gen1 | kCompletionIndex.of(0) | kCompletionType.of(2));
    EXPECT_EQ(cache(1), kCompletionQueue.of(2) | gen1 | kCompletionIndex.of(1) | kCompletionType.of(1));
    EXPECT_EQ(cache(2), 0u) << "an unreported descriptor completes silently";
    EXPECT_EQ(Le32(rig_.Bytes(kCqRing + kCqEntryBytes, 4), 0), cache(1));

    Send(2, MakeFrame(kUnicast, 80));
    EXPECT_EQ(rig_.rd(kCqGeneration + 4 * kCq), 1u);
    Send(2, MakeFrame(kUnicast, 80)); // the fourth entry: the ring wraps
    EXPECT_EQ(rig_.rd(kCqGeneration + 4 * kCq), 0u);
    Send(2, MakeFrame(kUnicast, 80));
    // The ring has 4 entries but the cache registers go on, so the fifth completion is in cache 4
    // and in entry 0 of the ring. Its generation is 0 now, and its slot is 5 because the
    // unreported descriptor used slot 2.
    EXPECT_EQ(cache(4), kCompletionQueue.of(2) | kCompletionIndex.of(5) | kCompletionType.of(1));
    EXPECT_EQ(Le32(rig_.Bytes(kCqRing, 4), 0), cache(4)) << "into the first entry again";
    // Two from the first frame, none from the unreported one and one from each of the three that
    // followed.
    EXPECT_EQ(model().dataPathCounts().completions, 5u);

    // A queue associated with another PF takes nothing; a new ring starts over.
    rig_.wr(kCqAssociation + 4 * kCq, kCqAssociated | ((model().pf() + 1) & 7));
    Send(2, MakeFrame(kUnicast, 80));
    EXPECT_EQ(model().dataPathCounts().completions, 5u);
    rig_.wr(kCqLength + 4 * kCq, 32);
    EXPECT_EQ(rig_.rd(kCqGeneration + 4 * kCq), 1u);
    EXPECT_EQ(cache(0), 0u);
}

TEST_F(LorvoDataPath, ADoorbellOutsideTheRingOrOfAQueueNotRunningDoesNothing) {
    EXPECT_EQ(rig_.rd(kTxEnabled) & 1u, 0u);
    rig_.wr(kTxDoorbell, 1);
    // A context naming another PF: the queue does not run.
    AddTxQueue(1, {{kTxqPf, (model().pf() + 1) & 7}});
    Post(1, 0, kTxDescContext);
    rig_.wr(kTxDoorbell + 4, 1);
    EXPECT_EQ(rig_.rd(kTxHead + 4), 0u);
    AddTxQueue(0);
    AddRxQueue(0);
    DefaultRx();
    Loopback(true);
    Post(0, 0, kTxDescContext);
    // Valid doorbell values are 0 to 63. A value of 64 is ignored and not wrapped to 0, so the
    // descriptor keeps its type, and the valid doorbell afterwards still finds it.
    rig_.wr(kTxDoorbell, kTxCount); // beyond the ring
    EXPECT_EQ(rig_.rd(kTxHead), 0u);
    EXPECT_EQ(TxQw1(0, 0) & kTxDescType, kTxDescContext);
    rig_.wr(kTxDoorbell, 1);
    EXPECT_EQ(rig_.rd(kTxHead), 1u);
    // A context descriptor moves the head but carries no data, so it does not count as a frame.
    EXPECT_EQ(model().dataPathCounts().txFrames, 0u);
}

} // namespace
} // namespace lorvotest
