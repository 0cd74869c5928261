// The other-causes interrupt's throttle registers and how the firmware's debug register commands reach
// the function's registers.
#include "quillo.h"

namespace hwasim::quillo {

std::span<const Register<QuilloModel>> QuilloModel::interruptRegisterRows() {
    static constexpr Register<QuilloModel> kRows[] = {
        {.name = "PFINT_ITR0",
         .offset = reg::kOtherCauseThrottle,
         .readOnly = ~reg::kOtherCauseThrottleBits,
         .count = reg::kOtherCauseThrottles,
         .stride = reg::kOtherCauseThrottleStride},
    };
    return kRows;
}

std::optional<std::uint32_t> QuilloModel::debugRegisterOf(std::uint32_t address) const {
    const std::uint32_t first = reg::kOtherCauseThrottle;
    const std::uint32_t end = first + reg::kOtherCauseThrottles * reg::kOtherCauseThrottleStride;
    if (address < first || address >= end)
        return address;
    // The throttle registers are PF-indexed in the device-wide space: this function's copy is the one
    // 4 x PF beyond the register; the other PFs' copies are not this function's.
    const std::uint32_t within = (address - first) % reg::kOtherCauseThrottleStride;
    if (within != 4 * pfId_)
        return std::nullopt;
    return address - within;
}

} // namespace hwasim::quillo
