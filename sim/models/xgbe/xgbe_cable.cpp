// The 10-gigabit copper PHY's cable TDR engine: a write of bit 12 (start) to device 30 register 0 runs
// a measurement; the bit reads 1 while it runs and clears when it is done (never, with the stuck knob).
// The results are the cable's: pair lengths in tenths of a metre in registers 18 to 21 and the pair
// status word (two bits per pair nibble, 1x a fault: 11 short, 10 open) in register 17, as the cable
// in front of the PHY left them there.
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kMmdTdr = 30;
constexpr std::uint16_t kTdrControl = 0;
constexpr std::uint16_t kTdrStart = 0x1000;

} // namespace

void XgbeModel::cableTdrWritten(std::uint32_t mmd, std::uint16_t reg, std::uint16_t value) {
    if (mmd != kMmdTdr || reg != kTdrControl || (value & kTdrStart) == 0)
        return;
    ++cableTdrRuns_;
    if (!cableTdrStuck_)
        phy_.write(kMmdTdr, kTdrControl, std::uint16_t(value & ~kTdrStart));
}

} // namespace hwasim::xgbe
