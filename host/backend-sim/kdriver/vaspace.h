// The simulated driver's kernel virtual-address table. Every address the driver hands out is
// synthetic (from 0xFFFFF80000000000 upward, so it faults at once if a user process dereferences
// it), keeps the page offset of the physical address it stands for, and is followed by a guard gap.
// Addresses are never reused, so a stale address after an unmap or a free is always caught.
//
// Every driver request that names a kernel address looks it up here, so a lookup is a few array
// reads: the space is cut into slots as large as the guard gap, and a table tells for each slot
// handed out so far which live entry holds bytes of it. A guard gap is as long as a slot, so no slot
// holds bytes of two entries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace hwahost::kdrv {

class KernelVaSpace {
  public:
    enum class Kind : std::uint8_t { Mapping, Dma };
    struct Entry {
        Kind kind;
        std::uint64_t va;   // first address handed out (page offset of phys kept)
        std::uint64_t phys; // physical address at va
        std::uint64_t length;
    };

    static constexpr std::uint64_t kBase = 0xFFFFF80000000000ull;
    static constexpr std::uint64_t kPage = 4096;
    static constexpr std::uint64_t kGuard = 16 * kPage;
    static constexpr std::uint64_t kSlot = kGuard;

    // A new entry; its VA is the next free page plus the page offset of 'phys'. nullopt when the
    // synthetic space is used up (never in practice).
    std::optional<std::uint64_t> add(Kind kind, std::uint64_t phys, std::uint64_t length);
    // The live entry that starts at 'va', if any.
    const Entry* at(std::uint64_t va) const;
    // The live entry that holds every byte of [va, va + length) (length 0 counts as 1).
    const Entry* covering(std::uint64_t va, std::uint64_t length) const;
    // The physical address of va when a live entry holds every byte of [va, va + length) (length 0
    // counts as 1), as covering() finds it. The entries found last are kept beside the table: a driver
    // loop names the same register mapping and descriptor rings request after request, and the table
    // itself has mostly left the processor's caches by the next request.
    std::optional<std::uint64_t> physical(std::uint64_t va, std::uint64_t length) const {
        const std::uint64_t len = length == 0 ? 1 : length;
        for (Recent& r : recent_) {
            const std::uint64_t off = va - r.va; // wraps to a large offset when va < r.va
            if (off < r.length && len <= r.length - off) {
                r.used = ++uses_;
                return r.phys + off;
            }
        }
        return physicalFromTable(va, len);
    }
    bool remove(std::uint64_t va);
    std::size_t size() const { return live_; }

  private:
    // The entry holding bytes of the slot of 'va', if any (not yet checked against its bounds).
    const Entry* inSlot(std::uint64_t va) const;
    std::optional<std::uint64_t> physicalFromTable(std::uint64_t va, std::uint64_t length) const;

    // Copies of the entries found last (length 0: none); a new one takes the place used longest ago.
    // An entry leaves here when it is removed; addresses are never reused, so a kept copy is right for
    // as long as its entry lives.
    struct Recent {
        std::uint64_t va = 0, phys = 0, length = 0, used = 0;
    };
    static constexpr std::size_t kRecent = 4;
    mutable Recent recent_[kRecent];
    mutable std::uint64_t uses_ = 0;

    std::vector<Entry> entries_;         // by number; a removed entry's number is taken again
    std::vector<std::uint32_t> freeIds_; // numbers of removed entries
    std::vector<std::uint32_t> slots_;   // per slot from kBase: entry number + 1, or 0
    std::size_t live_ = 0;
    std::uint64_t nextPage_ = kBase;
};

} // namespace hwahost::kdrv
