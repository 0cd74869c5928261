// The message side of a function's MSI-X: the table and pending-bit array behind the BAR its capability
// names, and the sending of a vector's message.
//
// A vector that fires while it or the whole function is masked (capability bit 14) becomes pending (its
// bit in the pending-bit array); its message goes out when software unmasks it, by a table write or a
// configuration write. A message is the entry's 32-bit data written to the entry's address (nothing is
// written while the address is 0, or bus mastering is off); the machine records the vector. A chip that
// acts on its own sent messages (auto-clear of cause bits) hears of each through `onSent`.
#pragma once
#include <cstdint>
#include <functional>

#include "hwasim/model.h"
#include "hwasim/msix_table.h"

namespace hwasim::common {

class MsixVectors {
  public:
    static constexpr unsigned kMaxVectors = 64;

    // Takes the table and pending-bit-array places from the function's capability (none without one).
    void attach(FunctionContext& ctx);
    // Every vector masked, nothing pending (what a function reset leaves).
    void reset();
    // Nothing pending (a reset of the chip that leaves configuration space alone).
    void clearPending() { pending_ = 0; }

    // Accesses that fall in the table or the pending-bit array (read only) of `bar`.
    bool covers(int bar, std::uint64_t offset, unsigned width) const;
    std::uint64_t read(int bar, std::uint64_t offset, unsigned width) const;
    // A table write; a vector it unmasks sends what is pending for it.
    void write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value);
    // After a configuration write: the function mask taken away sends what is pending.
    void deliverPending();

    // The function has the capability and software enabled it.
    bool enabled() const;
    // Signals vector `v`: its message now, or pending while masked. A vector the table lacks, or the
    // `lostVector`, does nothing.
    void fire(unsigned v);

    const MsixTable& table() const { return table_; }
    // Pending vectors (bit n: vector n).
    std::uint64_t pending() const { return pending_; }
    // Messages sent since attach, per vector.
    unsigned sent(unsigned v) const { return v < kMaxVectors ? sent_[v] : 0; }

    // A vector whose messages never leave the chip: nothing written, nothing pending (-1: none).
    std::int64_t lostVector = -1;
    // Called after each message sent, with its vector.
    std::function<void(unsigned)> onSent;

  private:
    bool functionMasked() const;
    bool inPba(int bar, std::uint64_t offset, unsigned width) const;
    void send(unsigned v);

    FunctionContext* ctx_ = nullptr;
    MsixTable table_;
    int pbaBar_ = -1;
    std::uint64_t pbaOffset_ = 0;
    std::uint64_t pending_ = 0;
    unsigned sent_[kMaxVectors] = {};
};

} // namespace hwasim::common
