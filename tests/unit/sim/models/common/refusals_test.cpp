// Refused device transactions: which transaction a rule picks, how many it takes, the off-bus state that
// stays, the log a sweep reads, and the keys that arm it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/refusals.h"

namespace {

using namespace hwasim::common;
using hwasim::ModelParams;
using hwasim::Value;

struct Step {
    Transaction kind;
    std::uint32_t opcode;
};

// A mixed run: commands of two opcodes, NVM writes, a grant.
const std::vector<Step> kRun = {
    {Transaction::Command, 0x10}, {Transaction::NvmWrite, 3}, {Transaction::Command, 0x20},
    {Transaction::Grant, 1},      {Transaction::Command, 0x10}, {Transaction::NvmWrite, 4},
    {Transaction::Command, 0x20},
};

// Passes kRun through in order, continuing from whatever state the Refusals object is in. Entry i
// of the result belongs to kRun[i], while a rule's `at` counts from 1.
std::vector<Verdict> RunAll(Refusals& r) {
    std::vector<Verdict> out;
    for (const Step& s : kRun)
        out.push_back(r.pass(s.kind, s.opcode));
    return out;
}

constexpr Verdict G = Verdict::Go;
constexpr Verdict R = Verdict::Refuse;

// Fields a row leaves out keep the defaults of RefusalRule, and the rows depend on them: any kind,
// any opcode, one transaction, plain refusal.
struct RuleRow {
    const char* name;
    RefusalRule rule;
    std::vector<Verdict> expected;
};

// Both `at` and `count` number matching transactions, not all of them. The NVM writes are second
// and sixth in the run, so a count of 2 refuses those and lets the three between them go. A count
// of 0 has no end: commands from the third on are the fifth and seventh transactions.
TEST(Refusals, ARulePicksTheKthMatchingTransactionAndCountsOn) {
    const RuleRow rows[] = {
        {"any kind, the third", {.at = 3}, {G, G, R, G, G, G, G}},
        {"commands, the second", {.kind = Transaction::Command, .at = 2}, {G, G, R, G, G, G, G}},
        {"opcode 0x10 of commands, the second",
         {.kind = Transaction::Command, .opcode = 0x10, .at = 2},
         {G, G, G, G, R, G, G}},
        {"NVM writes, the first two",
         {.kind = Transaction::NvmWrite, .at = 1, .count = 2},
         {G, R, G, G, G, R, G}},
        {"commands from the third on", {.kind = Transaction::Command, .at = 3, .count = 0}, {G, G, G, G, R, G, R}},
        {"a grant, never completed",
         {.kind = Transaction::Grant, .at = 1, .how = Refusal::NeverComplete},
         {G, G, G, Verdict::NeverComplete, G, G, G}},
        {"the sixth lands and fails",
         {.at = 6, .how = Refusal::LandThenFail},
         {G, G, G, G, G, Verdict::LandThenFail, G}},
        {"beyond the run", {.at = 8}, {G, G, G, G, G, G, G}},
        {"an opcode no transaction has", {.opcode = 0x30, .at = 1}, {G, G, G, G, G, G, G}},
    };
    for (const RuleRow& row : rows) {
        SCOPED_TRACE(row.name);
        Refusals r;
        r.pass(Transaction::Command, 0x10); // before the arming: not counted towards the rule
        // Had the earlier command counted, "any kind, the third" would fall on the second
        // transaction of the run instead.
        r.arm(row.rule);
        EXPECT_EQ(RunAll(r), row.expected);
        EXPECT_FALSE(r.offBus());
    }
}

TEST(Refusals, OffTheBusStaysAndEveryLaterTransactionIsUnanswered) {
    Refusals r;
    r.arm({.kind = Transaction::NvmWrite, .at = 1, .how = Refusal::OffBus});
    // The rule names NVM writes only, yet the commands and the grant after the first write are
    // unanswered too: once off the bus, kind and opcode no longer matter.
    EXPECT_EQ(RunAll(r), (std::vector<Verdict>{G, Verdict::OffBus, Verdict::OffBus, Verdict::OffBus, Verdict::OffBus,
                                            Verdict::OffBus, Verdict::OffBus}));
    EXPECT_TRUE(r.offBus());
    // Disarming removes the rule but does not bring the device back, as the poll that follows
    // shows.
    r.disarm();
    EXPECT_EQ(r.pass(Transaction::Poll), Verdict::OffBus);
    // The argument is a width in bytes, and the result has that many bytes of ones, as a read from
    // an absent device returns.
    EXPECT_EQ(Refusals::AllOnes(1), 0xFFu);
    EXPECT_EQ(Refusals::AllOnes(4), 0xFFFFFFFFu);
    EXPECT_EQ(Refusals::AllOnes(8), ~std::uint64_t{0});
}

TEST(Refusals, TheLogRecordsACleanRunSoThatEachTransactionCanBeRefusedInTurn) {
    Refusals clean;
    RunAll(clean);
    ASSERT_EQ(clean.log().size(), kRun.size());
    EXPECT_EQ(clean.count(), kRun.size());
    EXPECT_EQ(clean.count(Transaction::Command), 4u);
    EXPECT_EQ(clean.count(Transaction::NvmWrite), 2u);
    EXPECT_EQ(clean.log()[3].kind, Transaction::Grant);
    EXPECT_EQ(clean.log()[3].opcode, 1u);

    // Position k in the clean log serves directly as `at`, so k = 4 refuses the grant at index 3.
    // This works because refused transactions are logged as well, which keeps the positions the
    // same in every run.
    for (std::size_t k = 1; k <= clean.log().size(); ++k) {
        Refusals r;
        r.arm({.at = k});
        RunAll(r);
        for (std::size_t i = 0; i < r.log().size(); ++i)
            EXPECT_EQ(r.log()[i].verdict, i + 1 == k ? Verdict::Refuse : Verdict::Go) << k << " " << i;
    }
    // The per-kind counts go back to zero together with the entries.
    clean.clearLog();
    EXPECT_TRUE(clean.log().empty());
    EXPECT_EQ(clean.count(Transaction::Command), 0u);
}

TEST(Refusals, TheKeysAreCheckedAndStored) {
    ModelParams params;
    params.set("refuse_at", Value::Integer(4));
    params.set("refuse_kind", Value::String("flash-erase"));
    params.set("refuse_opcode", Value::Integer(0x20));
    params.set("refuse_how", Value::String("land-then-fail"));
    Refusals r;
    r.applySettings(params);
    EXPECT_TRUE(params.problems().empty());
    EXPECT_EQ(r.knobs().at, 4u);
    // The kind is stored as its enum value plus one, so code reading the knob must subtract one to
    // get the Transaction back.
    EXPECT_EQ(r.knobs().kind, 1u + unsigned(Transaction::FlashErase));
    EXPECT_EQ(r.knobs().opcode, 0x20);
    // No key set the count, so this is its default of one transaction.
    EXPECT_EQ(r.knobs().count, 1u);
    EXPECT_EQ(Refusal(r.knobs().how), Refusal::LandThenFail);

    ModelParams bad;
    bad.set("refuse_how", Value::String("later"));
    bad.set("refuse_opcode", Value::Integer(-2));
    Refusals r2;
    r2.applySettings(bad);
    // Each bad value adds its own problem to the parameters; the first one does not stop the check
    // of the other.
    ASSERT_EQ(bad.problems().size(), 2u);
}

} // namespace
