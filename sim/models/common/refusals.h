// Refused device transactions: one way, in every model, to make a device turn down a command, a message,
// an NVM or flash cycle, a grant or a poll that it would otherwise take.
//
//   refuse_at = K        the Kth transaction that matches (counted from power-on) is refused; 0 never
//   refuse_kind = "..."  which transactions count: "any", or one kind (below)
//   refuse_opcode = N    only those of this opcode count (a firmware command's opcode, a mailbox message's
//                        type, an NVM word's address ...: what the model names for the kind); -1 any
//   refuse_count = N     this many matching transactions from the Kth on are refused; 0: every one
//   refuse_how = "..."   refuse: answered with the device's own refusal code, nothing done;
//                        never-complete: taken and never answered (busy for ever, no reply);
//                        land-then-fail: done as asked, then answered with the refusal code;
//                        off-bus: from the Kth on the function decodes nothing (reads all ones)
//
// A model keeps one Refusals, reads its keys with the others (applySettings), lists its table
// (Document), arms it at attach, and asks pass() at the point a transaction is decoded, before it acts.
// pass() answers what to do; the model picks its own code for "refused" for the kind. Every transaction
// asked about is logged (kind, opcode, what was done), so a test can record a clean run and then refuse
// each of its transactions in turn (arm(), on a model it holds).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "hwasim/model.h"
#include "hwasim/settings.h"

namespace hwasim::common {

// What a device transaction is. The names are the key's words.
enum class Transaction : std::uint8_t {
    Command,      // a firmware, admin or control-queue command
    Mailbox,      // a mailbox message
    NvmRead,      // an NVM word (or buffer) read
    NvmWrite,     // an NVM word (or buffer) write
    FlashErase,   // a flash erase
    FlashProgram, // a flash program
    Grant,        // a resource, semaphore or ownership grant
    Poll,         // a busy or done poll
};
inline constexpr std::size_t kTransactionKinds = 8;

// How a refused transaction goes.
enum class Refusal : std::uint8_t { Refuse, NeverComplete, LandThenFail, OffBus };

// What pass() tells the model to do with one transaction.
enum class Verdict : std::uint8_t {
    Go,            // as usual
    Refuse,        // answer the refusal code; change nothing
    NeverComplete, // take it, never answer it
    LandThenFail,  // do it, then answer the refusal code
    OffBus,        // the function has gone: answer nothing, reads all ones (offBus() from now on)
};

// Whether the transaction goes unanswered (never completed, or the function gone).
inline bool Unanswered(Verdict v) {
    return v == Verdict::NeverComplete || v == Verdict::OffBus;
}

// The commands of a firmware's command set that are other kinds than plain commands: its resource request
// (a grant) and its NVM read, write and erase. The model names its opcodes; KindOfCommand sorts one.
struct CommandKinds {
    std::uint32_t grant, nvmRead, nvmWrite, flashErase;
};
inline Transaction KindOfCommand(const CommandKinds& kinds, std::uint32_t opcode) {
    return opcode == kinds.grant      ? Transaction::Grant
           : opcode == kinds.nvmRead  ? Transaction::NvmRead
           : opcode == kinds.nvmWrite ? Transaction::NvmWrite
           : opcode == kinds.flashErase ? Transaction::FlashErase
                                        : Transaction::Command;
}

// A firmware's code for a refused command: its "not permitted" for a command or a grant, its I/O error for
// an NVM or flash command.
inline std::uint16_t FirmwareRefusalCode(Transaction kind, std::uint16_t notPermitted, std::uint16_t ioError) {
    return kind == Transaction::Command || kind == Transaction::Grant ? notPermitted : ioError;
}

struct RefusalKnobs {
    std::uint64_t at = 0;      // refuse_at
    std::uint32_t kind = 0;    // refuse_kind: 0 any, else 1 + Transaction
    std::int64_t opcode = -1;  // refuse_opcode
    std::uint64_t count = 1;   // refuse_count
    std::uint32_t how = 0;     // refuse_how: a Refusal
};

struct RefusalRule {
    std::optional<Transaction> kind = std::nullopt; // none: every kind
    std::optional<std::uint32_t> opcode = std::nullopt;
    std::uint64_t at = 1; // the Kth matching transaction from the arming on (0: disarmed)
    Refusal how = Refusal::Refuse;
    std::uint64_t count = 1; // 0: every one from the Kth on
};

struct LoggedTransaction {
    Transaction kind;
    std::uint32_t opcode;
    Verdict verdict;
};

class Refusals {
  public:
    // The keys' table ("refusals" in machines/README.md).
    static SettingsDoc Document();
    void applySettings(ModelParams& params);
    const RefusalKnobs& knobs() const { return knobs_; }
    // Arms what the keys ask for; refusals are noted in the machine log.
    void attach(FunctionContext& ctx);

    // Tests: a rule whose count starts now (replacing any), or none.
    void arm(const RefusalRule& rule);
    void disarm() { rule_.reset(); }

    // A transaction decoded by the model: what to do with it. Logged and counted.
    Verdict pass(Transaction kind, std::uint32_t opcode = 0);
    // The function answers nothing any more (an off-bus refusal happened); back only at a power-on.
    bool offBus() const { return offBus_; }
    // What a read of `width` bytes shows while off the bus.
    static std::uint64_t AllOnes(unsigned width) {
        return width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1;
    }

    // The transactions since power-on (or the last clearLog), oldest first. The log keeps the first
    // kLogLimit; the counts go on.
    const std::vector<LoggedTransaction>& log() const { return log_; }
    std::uint64_t count() const { return total_; }
    std::uint64_t count(Transaction kind) const { return perKind_[std::size_t(kind)]; }
    void clearLog();
    static constexpr std::size_t kLogLimit = 1u << 16;

    static const char* Name(Transaction kind);
    static const char* Name(Verdict verdict);

  private:
    bool matches(const RefusalRule& rule, Transaction kind, std::uint32_t opcode) const;

    RefusalKnobs knobs_;
    FunctionContext* ctx_ = nullptr;
    std::optional<RefusalRule> rule_;
    // The unbroken run of like turned-down transactions the last one belongs to (0: the last went through).
    std::uint64_t streak_ = 0;
    Transaction streakKind_ = Transaction::Command;
    std::uint32_t streakOpcode_ = 0;
    Verdict streakVerdict_ = Verdict::Go;
    std::uint64_t seen_ = 0; // matching transactions since the rule was armed
    bool offBus_ = false;
    std::vector<LoggedTransaction> log_;
    std::uint64_t total_ = 0;
    std::array<std::uint64_t, kTransactionKinds> perKind_{};
};

// What a part of the common ones keeps of the refusals (as PowerCutPart does of the cut): set by its
// owner, asked at the point the part decodes a transaction.
class RefusalPart {
  public:
    void setRefusals(Refusals* refusals) { refusals_ = refusals; }

  protected:
    Verdict passed(Transaction kind, std::uint32_t opcode) {
        return refusals_ != nullptr ? refusals_->pass(kind, opcode) : Verdict::Go;
    }

  private:
    Refusals* refusals_ = nullptr;
};

} // namespace hwasim::common
