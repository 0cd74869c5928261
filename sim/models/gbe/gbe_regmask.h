// Register widths of the gigabit MACs: which bits of a register keep what software writes and which
// read as fixed values. The MAC register file (gbe_mac.h) stores full 32-bit words for most of its
// registers; on the chips the descriptor-ring, flow-control, VLAN EtherType, inter-packet-gap and
// multicast-table registers are narrower, and the register tests of the diagnostics check exactly that.
//
// Two layouts, chosen by each model at describe():
//   G101      the oldest controller: ring bases 4 KiB aligned (bits 11:0 read 0) for receive rings 0 and 1
//             (0x2800, 0x2900) and the transmit ring (0x3800); the old transmit ring at 0x0408 (bits 5:0
//             read 0) and 0x040C
//   Classic   every other controller before the g124 class, the platform hubs included: ring bases 16-byte
//             aligned (bits 3:0 read 0)
// and in both:
//   0x0038 VET bits 15:0        0x2808/0x3808 ring lengths bits 19:7     heads and tails bits 15:0
//   0x2820 0x3820 bits 15:0     0x2160 bits 31, 15:3    0x2168 bits 15:3    0x0170 bits 15:0
//   0x0178 bits 31:30, 15:0     0x0410 bits 29:0        0x5200-0x53FC the multicast table, 32 bits
// A write to a masked register stores only its read/write bits (and its fixed-one bits); the rest read 0.
// The g124 class and later have no such layout here (Layout::None): their registers stay as the rows
// define them.
//
// GbeResetValues: from the g124 class on, the values a device reset (CTRL bit 26) leaves in the
// registers the diagnostics' reset-value table checks, by chip (g124 to g131); each model applies them
// after the register file went back to its power-on values.
#pragma once
#include <cstdint>
#include <span>

namespace hwasim::gbe {

// The read/write bits of a run of registers (count registers `stride` bytes apart from `offset`), and
// the bits that always read 1.
struct RegisterWidth {
    std::uint32_t offset;
    std::uint32_t readWrite;
    std::uint32_t count = 1;
    std::uint32_t stride = 4;
    std::uint32_t fixedOnes = 0;
};

class GbeRegMask {
  public:
    enum class Layout : std::uint8_t { None, G101, Classic };

    void select(Layout layout) { layout_ = layout; }
    Layout layout() const { return layout_; }
    // The layout's rows.
    std::span<const RegisterWidth> widths() const;
    // `value`, a write of `width` bytes at `offset`, with the bits the registers it touches do not keep
    // cleared and their fixed-one bits set.
    std::uint64_t maskWrite(std::uint32_t offset, unsigned width, std::uint64_t value) const;
    // The read/write and fixed-one bits of the register at the dword `offset`; false when it is not masked.
    bool find(std::uint32_t offset, std::uint32_t* readWrite, std::uint32_t* fixedOnes) const;

  private:
    Layout layout_ = Layout::None;
};

// A register's value after a device reset, in the bits of `mask` (the others keep the power-on value).
struct ResetValue {
    std::uint32_t offset;
    std::uint32_t mask;
    std::uint32_t value;
};

// The g124 class and the g129 class by chip, in family order (g124 to g128, then g129 to g131).
enum class ResetChip : std::uint8_t { None, G124, G125, G126, G127, G128, G129, G130, G131 };

// The reset values of the chip (empty for None).
std::span<const ResetValue> ResetValuesOf(ResetChip chip);
// EEC bits of the g124 class that read set whatever is written: bits 5:4 = 01 (flash writes disabled), and
// bit 19 on the g127 and g128. 0 for other chips.
std::uint32_t EecFixedBits(ResetChip chip);

} // namespace hwasim::gbe
