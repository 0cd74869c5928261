// The simulated driver's kernel virtual-address table. Every address the driver hands out is
// synthetic (from 0xFFFFF80000000000 upward, so it faults at once if a user process dereferences
// it), keeps the page offset of the physical address it stands for, and is followed by a guard gap.
// Addresses are never reused, so a stale address after an unmap or a free is always caught.
#pragma once
#include <cstdint>
#include <map>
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

    // A new entry; its VA is the next free page plus the page offset of 'phys'. nullopt when the
    // synthetic space is used up (never in practice).
    std::optional<std::uint64_t> add(Kind kind, std::uint64_t phys, std::uint64_t length);
    // The live entry that starts at 'va', if any.
    const Entry* at(std::uint64_t va) const;
    // The live entry that holds every byte of [va, va + length) (length 0 counts as 1).
    const Entry* covering(std::uint64_t va, std::uint64_t length) const;
    bool remove(std::uint64_t va);
    std::vector<Entry> entries(Kind kind) const;
    std::size_t size() const { return entries_.size(); }

  private:
    std::map<std::uint64_t, Entry> entries_; // by va
    std::uint64_t nextPage_ = kBase;
    // The entry the last lookup found: register accesses go to the same mapping again and again.
    mutable const Entry* last_ = nullptr;
};

} // namespace hwahost::kdrv
