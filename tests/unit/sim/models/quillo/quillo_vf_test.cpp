// The "quillo" model's PF side of the VF admin queues: the firmware's VF endpoint takes a ring while its
// length register enables it, and passes each message a VF posts to the PF's receive queue with
// cookie-high 1 and the VF's number.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quillo_rig.h"

namespace {

using namespace quillo_test;

constexpr std::uint64_t kVfArea = kRam + 0x800000;
constexpr std::uint64_t kVfSendRing = kVfArea;
constexpr std::uint64_t kVfBuffer = kVfArea + 0x10000;
constexpr std::uint32_t kVfEntries = 4;

struct VfRig : QuilloRig {
    // VF v's send ring at kVfSendRing, as the PF programs it: base high, base low, length with enable.
    void programVf(unsigned v, std::uint32_t entries = kVfEntries) {
        wr(reg::kVfAqSendBaseHigh + 4 * v, std::uint32_t(kVfSendRing >> 32));
        wr(reg::kVfAqSendBaseLow + 4 * v, std::uint32_t(kVfSendRing));
        wr(reg::kVfAqSendLength + 4 * v, entries | reg::kLengthEnable);
    }
    // The VF posts one message in `slot` with `data` and moves its tail past it.
    void vfPost(unsigned v, unsigned slot, std::uint16_t opcode, const std::vector<std::uint8_t>& data,
                std::uint16_t flags = 0x2000 | 0x1000 | 0x0400) {
        Descriptor d = Command(opcode);
        Put16(d, 0, flags);
        Put16(d, 4, std::uint16_t(data.size()));
        Put32(d, 20, 0xA5A5A5A5u);
        Put32(d, 24, std::uint32_t(kVfBuffer >> 32));
        Put32(d, 28, std::uint32_t(kVfBuffer));
        machine().physWriteBlock(kVfBuffer, data.data(), data.size());
        machine().physWriteBlock(kVfSendRing + 32 * slot, d.data(), d.size());
        wr(reg::kVfAqSendTail + 4 * v, (slot + 1) % kVfEntries);
    }
    Descriptor vfSlot(unsigned slot) {
        Descriptor d{};
        machine().physReadBlock(kVfSendRing + 32 * slot, d.data(), d.size());
        return d;
    }
};

TEST(QuilloVfAdminQueue, EachVfsRingIsTakenAndItsMessageReachesThePfWithItsNumber) {
    for (unsigned v : {0u, 5u, 127u}) {
        SCOPED_TRACE(v);
        VfRig rig;
        rig.program(AqSet::Pf);
        rig.programVf(v);
        const QuilloModel::VfAqRing ring = rig.model().vfSendRing(v);
        EXPECT_TRUE(ring.enabled);
        EXPECT_EQ(ring.base, kVfSendRing);
        EXPECT_EQ(ring.entries, kVfEntries);
        // Another VF's registers stay untouched.
        EXPECT_FALSE(rig.model().vfSendRing(v == 0 ? 1 : 0).enabled);

        const std::vector<std::uint8_t> data = {'h', 'e', 'l', 'l', 'o'};
        rig.vfPost(v, 0, 0x0042, data);
        const Descriptor back = rig.vfSlot(0);
        EXPECT_EQ(Get16(back, 0) & 0x0007, 0x0003); // done, complete, no error
        EXPECT_EQ(Get16(back, 6), 0);
        EXPECT_EQ(rig.rd(reg::kVfAqSendHead + 4 * v), 1u);
        EXPECT_EQ(rig.model().vfMessages(v), 1u);

        ASSERT_EQ(rig.receiveHead(AqSet::Pf), 1u);
        const Descriptor event = rig.event(AqSet::Pf, 0);
        EXPECT_EQ(Get16(event, 2), 0x0042);
        EXPECT_EQ(Get32(event, 8), aq::kVfMessageCookie);
        EXPECT_EQ(Get32(event, 12), v);
        EXPECT_EQ(Get32(event, 20), 0xA5A5A5A5u); // the VF's parameters pass through
        ASSERT_EQ(Get16(event, 4), data.size());
        std::vector<std::uint8_t> got(data.size());
        rig.machine().physReadBlock(QuilloRig::ReceiveBuffer(AqSet::Pf, 0), got.data(), got.size());
        EXPECT_EQ(got, data);
    }
}

TEST(QuilloVfAdminQueue, NothingIsServedWithoutAnEnabledRingOrAGoodBuffer) {
    VfRig rig;
    rig.program(AqSet::Pf);
    // Not enabled: the tail moves nothing.
    rig.vfPost(3, 0, 0x0001, {1, 2, 3});
    EXPECT_EQ(rig.model().vfMessages(3), 0u);
    EXPECT_EQ(rig.receiveHead(AqSet::Pf), 0u);
    // Enabled afterwards: what the tail already names is served at once, from slot 0.
    rig.programVf(3);
    EXPECT_EQ(rig.model().vfMessages(3), 1u);
    EXPECT_EQ(rig.rd(reg::kVfAqSendHead + 4 * 3), 1u);

    // A buffer the firmware does not take: refused in place, no message.
    rig.vfPost(3, 1, 0x0001, std::vector<std::uint8_t>(600, 0x11)); // > 512 without the large flag
    EXPECT_EQ(Get16(rig.vfSlot(1), 6), aq::kRcInvalid);
    EXPECT_EQ(Get16(rig.vfSlot(1), 0) & 0x0004, 0x0004);
    rig.vfPost(3, 2, 0x0001, {9}, 0x2000 | 0x1000); // a buffer that is not for the firmware
    EXPECT_EQ(Get16(rig.vfSlot(2), 6), aq::kRcInvalid);
    EXPECT_EQ(rig.model().vfMessages(3), 1u);
    EXPECT_EQ(rig.rd(reg::kVfAqSendHead + 4 * 3), 3u);

    // Switched off: the ring is dropped.
    rig.wr(reg::kVfAqSendLength + 4 * 3, 0);
    EXPECT_FALSE(rig.model().vfSendRing(3).enabled);
    rig.vfPost(3, 3, 0x0001, {1});
    EXPECT_EQ(rig.model().vfMessages(3), 1u);
}

TEST(QuilloVfAdminQueue, MessagesGoToTheToolsQueueWhenThePfsOwnDoesNotRunAndAreDroppedWithNeither) {
    VfRig rig;
    rig.programVf(1);
    rig.vfPost(1, 0, 0x0007, {1});
    EXPECT_EQ(rig.model().eventsDropped(AqSet::Pf) + rig.model().eventsDropped(AqSet::Tools), 1u);

    rig.program(AqSet::Tools);
    rig.vfPost(1, 1, 0x0007, {2});
    EXPECT_EQ(rig.receiveHead(AqSet::Tools), 1u);
    EXPECT_EQ(Get32(rig.event(AqSet::Tools, 0), 8), aq::kVfMessageCookie);
    EXPECT_EQ(rig.model().eventsPosted(AqSet::Pf), 0u);
}

TEST(QuilloVfAdminQueue, APfResetAndAFirmwareRestartClearTheVfRings) {
    VfRig rig;
    rig.programVf(2);
    rig.wr(reg::kVfAqReceiveLength + 4 * 2, kVfEntries | reg::kLengthEnable);
    ASSERT_TRUE(rig.model().vfReceiveRing(2).enabled);
    rig.wr(reg::kPfControl, reg::kPfSoftwareReset);
    EXPECT_FALSE(rig.model().vfSendRing(2).enabled);
    EXPECT_FALSE(rig.model().vfReceiveRing(2).enabled);
    EXPECT_EQ(rig.rd(reg::kVfAqSendBaseLow + 4 * 2), 0u);

    rig.advanceUs(100000);
    rig.programVf(2);
    rig.model().startReset(2); // global reset: the firmware starts again
    rig.advanceUs(2000000);
    EXPECT_FALSE(rig.model().vfSendRing(2).enabled);
}

} // namespace
