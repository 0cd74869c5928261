// The MSI-X table and pending-bit array of a function, where its MSI-X capability puts them: a model
// with MSI-X embeds one and lets it answer the BAR accesses that fall inside them.
//
// The table has four dwords per vector: message address low (bits 1..0 read as 0), message address
// high, message data, and vector control, whose bit 0 masks the vector (set at reset; the other bits
// read as 0). The pending-bit array is read-only; nothing is pending.
#pragma once
#include <cstdint>
#include <vector>

#include "hwasim/config_space.h"

namespace hwasim {

class MsixTable {
  public:
    static constexpr unsigned kEntryBytes = 16;

    // Takes the vector count, table and pending-bit-array places from the capability; a function
    // without MSI-X, or one whose capability names no BAR 0 to 5, has no table. Every vector starts
    // masked.
    void attach(const ConfigSpace& config);
    // Every vector masked, addresses and data 0 (what a function reset leaves).
    void reset();

    // True when the whole access lies in the table or the pending-bit array of this BAR.
    bool covers(int bar, std::uint64_t offset, unsigned width) const;
    std::uint64_t read(int bar, std::uint64_t offset, unsigned width) const;
    void write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value);

    unsigned vectors() const { return unsigned(entries_.size() / 4); }
    bool masked(unsigned vector) const;
    // One of the four dwords of a vector (0 for a vector the table does not have).
    std::uint32_t dword(unsigned vector, unsigned index) const;

  private:
    bool inTable(int bar, std::uint64_t offset, unsigned width) const;
    bool inPba(int bar, std::uint64_t offset, unsigned width) const;

    int tableBar_ = -1;
    std::uint64_t tableOffset_ = 0;
    int pbaBar_ = -1;
    std::uint64_t pbaOffset_ = 0;
    std::vector<std::uint32_t> entries_; // four dwords per vector
};

} // namespace hwasim
