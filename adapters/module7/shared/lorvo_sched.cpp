// The transmit scheduler of the 100-gigabit shared code.
#include "lorvo_sched.h"

namespace {

// Below 2 KB the code is the size in bytes, in 256-byte steps; above it the size in KB with this bit.
constexpr u32 kBurstKbLimit = 2048u;
constexpr u32 kBurstByteStep = 256u;
constexpr u32 kBurstByteMax = 2047u;
constexpr u32 kBurstKb = 1024u;
constexpr u16 kBurstInKb = 0x800u;

u32 RoundTo(u32 value, u32 step) {
    return (value + step / 2u) / step * step;
}

} // namespace

lorvo_status lorvo_sched_set_burst_size(lorvo_hw* hw, u32 bytes) {
    if (bytes == 0 || bytes > LORVO_SCHED_MAX_BURST_SIZE) {
        return LORVO_ERR_PARAM;
    }
    if (bytes < kBurstKbLimit) {
        const u32 rounded = RoundTo(bytes, kBurstByteStep);
        hw->max_burst_size = static_cast<u16>(rounded > kBurstByteMax ? kBurstByteMax : rounded);
    } else {
        u32 rounded = RoundTo(bytes, kBurstKb);
        if (rounded > LORVO_SCHED_MAX_BURST_SIZE) {
            rounded = LORVO_SCHED_MAX_BURST_SIZE;
        }
        hw->max_burst_size = static_cast<u16>(rounded / kBurstKb | kBurstInKb);
    }
    return LORVO_SUCCESS;
}
