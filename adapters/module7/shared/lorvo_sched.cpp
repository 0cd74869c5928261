// The transmit scheduler of the 100-gigabit shared code.
#include "lorvo_sched.h"

#include "lorvo_cmd.h"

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

lorvo_status lorvo_aq_get_default_topology(lorvo_hw* hw, u8 lport, void* buf, u16 buf_size, u8* num_branches,
                                           lorvo_aq_cmd_details* cd) {
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_DFLT_TOPO);
    desc.params.raw[0] = lport;
    desc.flags |= LORVO_AQ_FLAG_BUF;
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, buf, buf_size, cd);
    if (status == LORVO_SUCCESS && num_branches != NULL) {
        *num_branches = desc.params.raw[1];
    }
    return status;
}
