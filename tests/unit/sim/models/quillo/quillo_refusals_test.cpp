// The 40-gigabit model's refused transactions: admin-queue commands by kind through the common refusals.
#include <gtest/gtest.h>

#include "quillo_rig.h"

namespace {

using namespace quillo_test;
using hwasim::common::Refusal;
using hwasim::common::Transaction;
using hwasim::common::Verdict;
using hwasim::quillo::NvmHolder;

TEST(QuilloRefusals, ARefusedGrantOrNvmReadChangesNothingAndTheNextGoesThrough) {
    // The keys refuse only the first grant: the holder stays Free, and the identical second
    // request gets through.
    QuilloRig rig("refuse_at = 1\nrefuse_kind = \"grant\"");
    rig.program(AqSet::Tools);
    EXPECT_EQ(rig.requestNvm(AqSet::Tools, 1), aq::kRcNotPermitted);
    EXPECT_EQ(rig.model().nvmHolder(), NvmHolder::Free);
    EXPECT_EQ(rig.requestNvm(AqSet::Tools, 1), aq::kRcOk);
    EXPECT_EQ(rig.model().nvmHolder(), NvmHolder::ToolsQueue);

    rig.model().refusals().arm({.kind = Transaction::NvmRead});
    std::vector<std::uint8_t> out(4);
    EXPECT_EQ(rig.nvmRead(AqSet::Tools, 0, out), aq::kRcIoError);
    EXPECT_EQ(rig.nvmRead(AqSet::Tools, 0, out), aq::kRcOk);
    // Requests and reads are logged whether refused or not: grant refused, grant given, read
    // refused, read done. Index 2 is therefore the refused read.
    const auto& log = rig.model().refusals().log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].verdict, Verdict::Refuse);
    EXPECT_EQ(log[2].kind, Transaction::NvmRead);
    EXPECT_EQ(log[2].opcode, aq::kNvmRead);
}

TEST(QuilloRefusals, ALandedGrantIsHeldThoughRefusedAndAnUnansweredOneStallsTheQueue) {
    QuilloRig rig;
    rig.program(AqSet::Tools);
    // The grant takes effect although the answer is an error, so only the holder shows it.
    rig.model().refusals().arm({.kind = Transaction::Grant, .how = Refusal::LandThenFail});
    EXPECT_EQ(rig.requestNvm(AqSet::Tools, 1), aq::kRcNotPermitted);
    EXPECT_EQ(rig.model().nvmHolder(), NvmHolder::ToolsQueue);

    // No kind is named, and the release that follows is hit. The head never reaches the tail, so
    // `send` gives up after 100 ms of machine time and reports 0xFFFF.
    rig.model().refusals().arm({.how = Refusal::NeverComplete});
    EXPECT_EQ(rig.releaseNvm(AqSet::Tools), 0xFFFF);
    EXPECT_EQ(rig.model().nvmHolder(), NvmHolder::ToolsQueue);
    rig.program(AqSet::Tools); // set up again, the queue answers
    EXPECT_EQ(rig.releaseNvm(AqSet::Tools), aq::kRcOk);
    EXPECT_EQ(rig.model().nvmHolder(), NvmHolder::Free);

    // Registers now read as all ones, which no ring index equals, so the wait runs out again.
    rig.model().refusals().arm({.how = Refusal::OffBus});
    EXPECT_EQ(rig.releaseNvm(AqSet::Tools), 0xFFFF);
    EXPECT_EQ(rig.rd(hwasim::quillo::RegistersOf(AqSet::Tools).sqLength), 0xFFFFFFFFu);
}

} // namespace
