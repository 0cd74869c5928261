/*
 * Decides which bits of a register write are kept and which values a device reset leaves behind,
 * both from constant tables. The selected layout picks a table of rows, find() locates the row
 * covering a dword, and maskWrite() applies it byte by byte, so writes of different widths and
 * alignments take one path. With Layout::None a write passes unchanged. The reset values and the
 * EEC bits depend on the chip alone, not on the layout; applying them is left to the caller.
 */
#include "gbe/gbe_regmask.h"

namespace hwasim::gbe {

namespace {

// The registers both layouts share.
#define GBE_REGMASK_COMMON                                                                                         \
    {0x0038, 0x0000FFFF}, {0x2820, 0x0000FFFF}, {0x2804, 0xFFFFFFFF}, {0x2808, 0x000FFF80},                       \
        {0x2810, 0x0000FFFF}, {0x2818, 0x0000FFFF}, {0x5200, 0xFFFFFFFF, 128}, {0x2160, 0x8000FFF8},               \
        {0x2168, 0x0000FFF8}, {0x0170, 0x0000FFFF}, {0x0178, 0xC000FFFF}, {0x0410, 0x3FFFFFFF},                   \
        {0x3804, 0xFFFFFFFF}, {0x3808, 0x000FFF80}, {0x3810, 0x0000FFFF}, {0x3818, 0x0000FFFF},                   \
        {0x3820, 0x0000FFFF}

constexpr RegisterWidth kG101[] = {
    GBE_REGMASK_COMMON,
    {0x2800, 0xFFFFF000},
    {0x2900, 0xFFFFF000},
    {0x2904, 0xFFFFFFFF},
    {0x2908, 0x000FFF80},
    {0x2910, 0x0000FFFF},
    {0x2918, 0x0000FFFF},
    {0x0408, 0xFFFFFFC0},
    {0x040C, 0xFFFFFFFF},
    {0x3800, 0xFFFFF000},
};

constexpr RegisterWidth kClassic[] = {
    GBE_REGMASK_COMMON,
    {0x2800, 0xFFFFFFF0},
    {0x3800, 0xFFFFFFF0},
};

#undef GBE_REGMASK_COMMON

// After a device reset: CTRL, the flow-control address and type, the VLAN EtherType (both halves).
#define GBE_RESET_COMMON                                                                                           \
    {0x0000, 0x00000200, 0x00000200}, {0x0028, 0xFFFFFFFF, 0x00C28001}, {0x002C, 0xFFFFFFFF, 0x00000100},        \
        {0x0030, 0xFFFFFFFF, 0x00008808}, {0x0038, 0xFFFF0000, 0x81000000}

constexpr ResetValue kResetG124[] = {GBE_RESET_COMMON};
// The g131: its own CTRL, and RCTL and TCTL defaults.
constexpr ResetValue kResetG131[] = {
    {0x0000, 0xFFFFFF7F, 0x081C0641},        {0x0028, 0xFFFFFFFF, 0x00C28001},
    {0x002C, 0xFFFFFFFF, 0x00000100},        {0x0030, 0xFFFFFFFF, 0x00008808},
    {0x0038, 0xFFFF0000, 0x81000000},        {0x0100, 0xFFFFFFFF, 0x00400000},
    {0x0400, 0xFFFFFFFF, 0xA40400F8},
};

#undef GBE_RESET_COMMON

} // namespace

std::span<const RegisterWidth> GbeRegMask::widths() const {
    switch (layout_) {
    case Layout::G101:
        return kG101;
    case Layout::Classic:
        return kClassic;
    default:
        return {};
    }
}

bool GbeRegMask::find(std::uint32_t offset, std::uint32_t* readWrite, std::uint32_t* fixedOnes) const {
    const std::uint32_t dword = offset & ~3u;
    for (const RegisterWidth& w : widths()) {
        // A run covers its first offset up to, but not including, offset + count * stride, and
        // matches only on a stride step. The row at 0x5200 with 128 registers 4 bytes apart ends
        // before 0x5400, so 0x53FC still matches.
        if (dword < w.offset || dword >= w.offset + w.count * w.stride || (dword - w.offset) % w.stride != 0)
            continue;
        *readWrite = w.readWrite;
        *fixedOnes = w.fixedOnes;
        return true;
    }
    return false;
}

std::uint64_t GbeRegMask::maskWrite(std::uint32_t offset, unsigned width, std::uint64_t value) const {
    if (layout_ == Layout::None)
        return value;
    // One look-up per register the write touches, not per byte: every MAC write comes through here.
    std::uint32_t lookedUp = ~0u;
    bool masked = false;
    std::uint32_t readWrite = 0;
    std::uint32_t fixedOnes = 0;
    for (unsigned i = 0; i < width; ++i) {
        const std::uint32_t dword = (offset + i) & ~3u;
        // The start value ~0u is not a multiple of 4, so the first byte forces a look-up. A miss
        // leaves readWrite and fixedOnes as they were, hence the test of masked before they are
        // used.
        if (dword != lookedUp) {
            lookedUp = dword;
            masked = find(dword, &readWrite, &fixedOnes);
        }
        if (!masked)
            continue;
        // The lane follows the address, the shift of value the byte's place in the write. A
        // two-byte write of 0x12FF at 0x2808 (mask 0x000FFF80) becomes 0x1280.
        const unsigned lane = 8 * ((offset + i) & 3);
        const std::uint64_t keep = (readWrite >> lane) & 0xFF;
        const std::uint64_t ones = (fixedOnes >> lane) & 0xFF;
        const std::uint64_t byte = ((value >> (8 * i)) & keep) | ones;
        value = (value & ~(std::uint64_t{0xFF} << (8 * i))) | (byte << (8 * i));
    }
    return value;
}

std::span<const ResetValue> ResetValuesOf(ResetChip chip) {
    switch (chip) {
    case ResetChip::None:
        return {};
    case ResetChip::G131:
        return kResetG131;
    // G124 to G130 share one table.
    default:
        return kResetG124;
    }
}

std::uint32_t EecFixedBits(ResetChip chip) {
    switch (chip) {
    case ResetChip::G124:
    case ResetChip::G125:
    case ResetChip::G126:
        return 0x00000010;
    case ResetChip::G127:
    case ResetChip::G128:
        return 0x00080010;
    default:
        return 0;
    }
}

} // namespace hwasim::gbe
