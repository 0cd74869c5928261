// The MSI-X table and pending-bit array a model embeds behind its BAR.
#include "hwasim/msix_table.h"

namespace hwasim {

namespace {
constexpr unsigned kBarCount = 6;
constexpr std::uint32_t kVectorMasked = 0x1;
// What software may change in each dword of an entry.
constexpr std::uint32_t kWritable[4] = {0xFFFFFFFCu, 0xFFFFFFFFu, 0xFFFFFFFFu, kVectorMasked};

// The whole access has to fit: with start 0x2000 and size 64, offset 0x203C passes with width 4
// (60 + 4 = 64) but not with width 8. The first test keeps the subtraction from wrapping below the
// start.
bool within(std::uint64_t start, std::uint64_t size, std::uint64_t offset, unsigned width) {
    return offset >= start && offset - start + width <= size;
}
} // namespace

void MsixTable::attach(const ConfigSpace& config) {
    // Forgets an earlier attach first, so that a function without the capability ends with no
    // entries and covers() false.
    tableBar_ = pbaBar_ = -1;
    entries_.clear();
    const std::uint16_t cap = config.findCapability(cap::kMsix);
    if (cap == 0)
        return;
    // The size field holds the number of vectors less one: 0x01F means 32.
    const unsigned vectors = (config.raw16(std::uint16_t(cap + 2)) & 0x7FF) + 1u;
    const std::uint32_t table = config.raw32(std::uint16_t(cap + 4));
    const std::uint32_t pba = config.raw32(std::uint16_t(cap + 8));
    if ((table & 7) >= kBarCount)
        return;
    // The low three bits pick the BAR and the rest is the offset in it: 0x2003 is offset 0x2000 of
    // BAR 3.
    tableBar_ = int(table & 7);
    tableOffset_ = table & ~7u;
    if ((pba & 7) < kBarCount) {
        pbaBar_ = int(pba & 7);
        pbaOffset_ = pba & ~7u;
    }
    // Four dwords for each vector; reset() then sets their starting values.
    entries_.assign(std::size_t(vectors) * 4, 0);
    reset();
}

void MsixTable::reset() {
    // Every fourth dword is a vector's control word, so all vectors start masked until software
    // clears that bit.
    for (std::size_t i = 0; i < entries_.size(); ++i)
        entries_[i] = (i % 4 == 3) ? kVectorMasked : 0;
}

bool MsixTable::inTable(int bar, std::uint64_t offset, unsigned width) const {
    return bar == tableBar_ && within(tableOffset_, entries_.size() * 4, offset, width);
}

bool MsixTable::inPba(int bar, std::uint64_t offset, unsigned width) const {
    // One bit for each vector in whole 64-bit words: 65 vectors take 16 bytes.
    const std::uint64_t bytes = (vectors() + 63) / 64 * 8;
    return pbaBar_ >= 0 && bar == pbaBar_ && within(pbaOffset_, bytes, offset, width);
}

bool MsixTable::covers(int bar, std::uint64_t offset, unsigned width) const {
    return !entries_.empty() && (inTable(bar, offset, width) || inPba(bar, offset, width));
}

std::uint64_t MsixTable::read(int bar, std::uint64_t offset, unsigned width) const {
    if (!inTable(bar, offset, width))
        return 0; // the pending-bit array: nothing pending
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const std::uint64_t at = offset - tableOffset_ + i;
        const std::uint32_t dw = entries_[at / 4];
        // Built byte by byte, lowest address first, so an access may span dwords: width 8 at an
        // entry's start returns dword 0 in the low half and dword 1 in the high half.
        value |= std::uint64_t((dw >> (8 * (at % 4))) & 0xFF) << (8 * i);
    }
    return value;
}

void MsixTable::write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
    if (!inTable(bar, offset, width))
        return;
    for (unsigned i = 0; i < width; ++i) {
        const std::uint64_t at = offset - tableOffset_ + i;
        const unsigned shift = unsigned(8 * (at % 4));
        const std::uint32_t lane = 0xFFu << shift;
        // Bits outside this byte or not writable keep their value: 0xFFFFFFFF written to an
        // entry's first dword stores 0xFFFFFFFC, and to its last changes bit 0 alone.
        const std::uint32_t mask = kWritable[(at / 4) % 4] & lane;
        std::uint32_t& dw = entries_[at / 4];
        const std::uint32_t in = std::uint32_t((value >> (8 * i)) & 0xFF) << shift;
        dw = (dw & ~mask) | (in & mask);
    }
}

bool MsixTable::masked(unsigned vector) const {
    // A vector past the table counts as masked, and so does every vector when there is no table.
    return vector >= vectors() || (entries_[std::size_t(vector) * 4 + 3] & kVectorMasked) != 0;
}

std::uint32_t MsixTable::dword(unsigned vector, unsigned index) const {
    if (vector >= vectors() || index >= 4)
        return 0;
    return entries_[std::size_t(vector) * 4 + index];
}

} // namespace hwasim
