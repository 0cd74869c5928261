// The 100-gigabit model's refused transactions: its commands by kind through the common refusals, refused,
// never answered, carried out and then refused, or the function gone from the bus.
#include "lorvo_rig.h"

namespace lorvotest {
namespace {

using common::RefusalRule;
using common::Transaction;
using common::Verdict;

TEST(LorvoRefusals, TheKeysRefuseTheKthCommandOfAKindWithTheFirmwaresCode) {
    Rig rig("refuse_at = 1\nrefuse_kind = \"grant\"");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    EXPECT_EQ(DescGet16(rig.Send(kAq, Command(kOpGetVersion)), 6), kRetOk);
    const Desc refused = rig.Send(kAq, Rig::ResourceRequest(kResourceNvm, 1000));
    EXPECT_EQ(DescGet16(refused, 6), kRetNotPermitted);
    EXPECT_NE(DescGet16(refused, 0) & kFlagError, 0);
    EXPECT_EQ(rig.model().resourceHolder(kResourceNvm), Holder::None);
    EXPECT_EQ(rig.AcquireNvm(kResourceWrite), kRetOk); // the next grant goes through
    EXPECT_EQ(rig.model().resourceHolder(kResourceNvm), Holder::Host);

    const auto& log = rig.model().refusals().log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, Transaction::Command);
    EXPECT_EQ(log[0].opcode, kOpGetVersion);
    EXPECT_EQ(log[1].kind, Transaction::Grant);
    EXPECT_EQ(log[1].verdict, Verdict::Refuse);
    EXPECT_EQ(log[2].verdict, Verdict::Go);

    // An NVM read is an NVM transaction, refused as an I/O error.
    rig.model().refusals().arm({.kind = Transaction::NvmRead});
    EXPECT_EQ(rig.NvmRead(0, 0, 2).retval(), kRetIoError);
    EXPECT_EQ(rig.NvmRead(0, 0, 2).retval(), kRetOk);
}

TEST(LorvoRefusals, ACommandThatLandsIsDoneButAnsweredAsRefused) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    rig.model().refusals().arm({.kind = Transaction::Grant, .how = common::Refusal::LandThenFail});
    EXPECT_EQ(rig.AcquireNvm(kResourceWrite), kRetNotPermitted);
    EXPECT_EQ(rig.model().resourceHolder(kResourceNvm), Holder::Host);
}

TEST(LorvoRefusals, ANeverCompletedCommandHangsItsQueueUntilTheRingIsSetUpAgain) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const QueueRegs& q = kQueueRegs[std::size_t(kAq)];
    rig.StartQueue(kAq);
    rig.model().refusals().arm({.opcode = kOpGetVersion, .how = common::Refusal::NeverComplete});
    rig.Post(kAq, Command(kOpGetVersion));
    rig.advanceUs(10000);
    EXPECT_EQ(rig.rd(q.send.head), 0u);
    rig.Post(kAq, Command(kOpGetVersion)); // nothing more on this queue
    rig.advanceUs(10000);
    EXPECT_EQ(rig.rd(q.send.head), 0u);

    rig.wr(q.send.length, 0); // the host takes the ring down and sets it up again
    rig.StartQueue(kAq);
    EXPECT_EQ(DescGet16(rig.Send(kAq, Command(kOpGetVersion)), 6), kRetOk);
    EXPECT_EQ(rig.rd(q.send.head), 1u);
}

TEST(LorvoRefusals, OffTheBusTheFunctionReadsAllOnesAndAnswersNothing) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const QueueRegs& q = kQueueRegs[std::size_t(kAq)];
    rig.StartQueue(kAq);
    const std::uint32_t pfNumber = rig.rd(kPfNumber);
    EXPECT_NE(pfNumber, 0xFFFFFFFFu);
    rig.model().refusals().arm({.at = 2, .how = common::Refusal::OffBus});
    EXPECT_EQ(DescGet16(rig.Send(kAq, Command(kOpGetVersion)), 6), kRetOk);
    rig.Post(kAq, Command(kOpGetVersion));
    rig.advanceUs(10000);
    EXPECT_TRUE(rig.model().refusals().offBus());
    EXPECT_EQ(rig.rd(kPfNumber), 0xFFFFFFFFu);
    EXPECT_EQ(rig.rd(q.send.head), 0xFFFFFFFFu);
    EXPECT_EQ(rig.rdBar(kFlashWindow, 2), 0xFFFFu);
}

} // namespace
} // namespace lorvotest
