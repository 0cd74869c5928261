// Refused device transactions.
#include "common/refusals.h"

namespace hwasim::common {

namespace {

// Decides, for each transaction a model decodes, whether it goes through or fails, and in which
// way. attach() turns the settings into one rule and arms it; pass() counts the transactions that
// match the rule and turns down those inside its window. An off-bus verdict latches, and from then
// on pass() gives that answer for everything until the next attach(). pass() also keeps a bounded
// log, running totals and a streak that thins out repeated log lines.
constexpr const char* kKindNames[kTransactionKinds] = {"command",     "mailbox",      "nvm-read",
                                                       "nvm-write",   "flash-erase",  "flash-program",
                                                       "grant",       "poll"};
// Both name tables are indexed by the enum's value, so their order must follow Transaction and
// Verdict.
constexpr const char* kVerdictNames[] = {"taken", "refused", "never completed", "done, then refused",
                                         "off the bus"};

// The order of the choices matters, as attach() casts their positions to enums. A new kind needs
// the same place in this list, in kKindNames and in Transaction, and a larger kTransactionKinds.
constexpr Setting<RefusalKnobs> kRefusalSettings[] = {
    {.key = "refuse_at",
     .store = Into<&RefusalKnobs::at>,
     .def = 0,
     .min = 0,
     .docDefault = "`0` (never)",
     .help = "the Kth device transaction that matches `refuse_kind` and `refuse_opcode`, counted from "
             "power-on, is refused as `refuse_how` says"},
    {.key = "refuse_kind",
     .type = SettingType::Choice,
     .store = Into<&RefusalKnobs::kind>,
     .def = 0,
     .choices = "any|command|mailbox|nvm-read|nvm-write|flash-erase|flash-program|grant|poll",
     .help = "which transactions count: a firmware or control-queue command, a mailbox message, an NVM "
             "word read or write, a flash erase or program, a resource or ownership grant, a busy or done "
             "poll, or any of them"},
    {.key = "refuse_opcode",
     .store = Into<&RefusalKnobs::opcode>,
     .def = -1,
     .min = -1,
     .max = 0xFFFFFFFF,
     .docType = "integer -1 to 0xFFFFFFFF",
     .docDefault = "`-1` (any)",
     .help = "only transactions of this opcode count (a command's opcode, a message's type, an NVM word's "
             "address, as the model's section says)"},
    {.key = "refuse_count",
     .store = Into<&RefusalKnobs::count>,
     .def = 1,
     .min = 0,
     .docDefault = "`1`",
     .help = "how many matching transactions from the Kth on are refused; `0`: every one"},
    {.key = "refuse_how",
     .type = SettingType::Choice,
     .store = Into<&RefusalKnobs::how>,
     .def = 0,
     .choices = "refuse|never-complete|land-then-fail|off-bus",
     .help = "`refuse`: answered with the device's refusal code for the kind, nothing done; "
             "`never-complete`: taken and never answered (busy for ever, no reply); `land-then-fail`: done "
             "as asked, then answered with the refusal code; `off-bus`: the function stops decoding (every "
             "read all ones, writes dropped) until the next power-on"},
};

} // namespace

SettingsDoc Refusals::Document() {
    return DocumentSettings("refusals", kRefusalSettings);
}

void Refusals::applySettings(ModelParams& params) {
    ApplySettings(params, kRefusalSettings, knobs_);
}

void Refusals::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    offBus_ = false;
    // Cleared before the test below, so a rule set earlier through arm() does not outlive an
    // attach without `refuse_at`.
    rule_.reset();
    if (knobs_.at == 0)
        return;
    RefusalRule rule;
    // Position 0 is "any" and leaves the kind empty, so the rest are shifted by one: "flash-erase"
    // is 5 and becomes Transaction 4.
    if (knobs_.kind != 0)
        rule.kind = Transaction(knobs_.kind - 1);
    if (knobs_.opcode >= 0)
        rule.opcode = std::uint32_t(knobs_.opcode);
    rule.at = knobs_.at;
    rule.how = Refusal(knobs_.how);
    rule.count = knobs_.count;
    arm(rule);
}

void Refusals::arm(const RefusalRule& rule) {
    // The Kth is counted from this arming. offBus_ is left alone, so a new rule does not bring the
    // function back.
    seen_ = 0;
    if (rule.at == 0)
        rule_.reset();
    else
        rule_ = rule;
}

bool Refusals::matches(const RefusalRule& rule, Transaction kind, std::uint32_t opcode) const {
    return (!rule.kind || *rule.kind == kind) && (!rule.opcode || *rule.opcode == opcode);
}

Verdict Refusals::pass(Transaction kind, std::uint32_t opcode) {
    Verdict verdict = Verdict::Go;
    if (offBus_)
        verdict = Verdict::OffBus;
    else if (rule_ && matches(*rule_, kind, opcode)) {
        ++seen_;
        // With at 3 and count 2, the 3rd and 4th matches are refused and the 5th goes through.
        // Subtracting after the `>=` test avoids both a wrap below zero and an overflow of at +
        // count.
        if (seen_ >= rule_->at && (rule_->count == 0 || seen_ - rule_->at < rule_->count))
            verdict = Verdict(std::uint8_t(rule_->how) + 1);
    }
    if (verdict == Verdict::OffBus)
        offBus_ = true;
    ++total_;
    ++perKind_[std::size_t(kind)];
    // Past the limit new entries are dropped, while the totals above still grow.
    if (log_.size() < kLogLimit)
        log_.push_back({kind, opcode, verdict});
    // An unbroken run of like turned-down transactions (a busy poll refused until it runs out, a device
    // off the bus read again and again) is logged at its 1st, 2nd, 4th, 8th ... one: hundreds of thousands
    // of log lines cost more than the run they describe.
    if (verdict == Verdict::Go) {
        streak_ = 0;
        return verdict;
    }
    // The streak fields keep old values after a Go, so a zero streak_ must rule them out.
    const bool alike =
        streak_ != 0 && streakKind_ == kind && streakOpcode_ == opcode && streakVerdict_ == verdict;
    streak_ = alike ? streak_ + 1 : 1;
    streakKind_ = kind;
    streakOpcode_ = opcode;
    streakVerdict_ = verdict;
    if (ctx_ != nullptr && streak_ == 1)
        ctx_->log("%s 0x%X %s (transaction %lu)", Name(kind), opcode, Name(verdict),
                  static_cast<unsigned long>(total_));
    else if (ctx_ != nullptr && (streak_ & (streak_ - 1)) == 0)
        ctx_->log("%s 0x%X %s (transaction %lu, %lu alike in a row)", Name(kind), opcode, Name(verdict),
                  static_cast<unsigned long>(total_), static_cast<unsigned long>(streak_));
    return verdict;
}

// Leaves seen_ and the rule as they are, so clearing the log does not move the Kth transaction.
void Refusals::clearLog() {
    log_.clear();
    total_ = 0;
    perKind_ = {};
}

const char* Refusals::Name(Transaction kind) {
    return kKindNames[std::size_t(kind)];
}

const char* Refusals::Name(Verdict verdict) {
    return kVerdictNames[std::size_t(verdict)];
}

} // namespace hwasim::common
