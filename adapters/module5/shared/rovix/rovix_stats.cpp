// The protocol engine's traffic counters (rovix_stats.h).
#include "rovix_stats.h"

#include "rovix_osdep.h"
#include "rovix_regs.h"

// Keeps running 64-bit totals of device counters that count on in mapped registers. Initialisation
// must come first: it works out each counter's register offset and stores the baseline that later
// reads are measured against. From then on the read, get and update calls all go through one
// accumulating step, which changes the record, so even a plain read moves the baseline.
static_assert(sizeof(rovix_pestat_pf_base) / sizeof(rovix_pestat_pf_base[0]) == ROVIX_PESTAT_COUNTERS);

namespace {

// What the counter reads now: 4 or 8 bytes of the mapped registers.
u64 ReadCounter(const rovix_vsi_pestat* pestat, u32 counter) {
    // A record initialised without a mapping also has a baseline of 0, so its totals stay put.
    if (pestat->hw == NULL || pestat->hw->hw_addr == NULL) {
        return 0;
    }
    if (counter < ROVIX_PESTAT_32BIT_COUNTERS) {
        u32 value = 0;
        rovix_rd32(pestat->hw->hw_addr, pestat->offsets[counter], &value);
        return value;
    }
    u64 value = 0;
    rovix_get_64bit_val(pestat->hw->hw_addr, pestat->offsets[counter], &value);
    return value;
}

// Reads a counter and adds its movement to the total. Below the last reading the counter wrapped: the
// part up to the wrap counts as well as what follows it, which the modular difference gives.
u64 Accumulate(rovix_vsi_pestat* pestat, u32 counter) {
    const u64 now = ReadCounter(pestat, counter);
    const u64 mask = counter < ROVIX_PESTAT_32BIT_COUNTERS ? 0xFFFFFFFFull : ~0ull;
    // For a 32-bit counter going from 0xFFFFFFF0 to 0x10, the masked difference is 0x20. One full
    // lap between two reads would go unnoticed.
    pestat->totals[counter] += (now - pestat->last[counter]) & mask;
    pestat->last[counter] = now;
    return pestat->totals[counter];
}

} // namespace

void rovix_hw_stats_init(rovix_vsi_pestat* pestat, u8 hmc_fn_id, rovix_hw* hw, u8 is_pf) {
    if (pestat == NULL) {
        return;
    }
    pestat->hw = hw;
    pestat->hmc_fn_id = hmc_fn_id;
    pestat->is_pf = is_pf;
    const u32 column = is_pf ? 0 : ROVIX_PESTAT_VF_DISTANCE;
    for (u32 i = 0; i < ROVIX_PESTAT_COUNTERS; ++i) {
        const u32 stride =
            i < ROVIX_PESTAT_32BIT_COUNTERS ? ROVIX_PESTAT_32BIT_STRIDE : ROVIX_PESTAT_64BIT_STRIDE;
        // Function 3, for instance, lies three strides past the first register of its column.
        pestat->offsets[i] = rovix_pestat_pf_base[i] + column + stride * hmc_fn_id;
    }
    // These readings need the hardware pointer and offsets set above.
    for (u32 i = ROVIX_PESTAT_32BIT_COUNTERS; i < ROVIX_PESTAT_COUNTERS; ++i) {
        pestat->last[i] = ReadCounter(pestat, i);
    }
    for (u32 i = 0; i < ROVIX_PESTAT_32BIT_COUNTERS; ++i) {
        pestat->last[i] = ReadCounter(pestat, i);
    }
}

void rovix_hw_stats_read_32(rovix_vsi_pestat* pestat, u32 index, u64* value) {
    if (pestat == NULL || value == NULL || index >= ROVIX_PESTAT_32BIT_COUNTERS) {
        return;
    }
    *value = Accumulate(pestat, index);
}

void rovix_hw_stats_read_64(rovix_vsi_pestat* pestat, u32 index, u64* value) {
    // The bound applies before the shift by 9, so index 25 reaches the last slot, 34.
    if (pestat == NULL || value == NULL || index >= ROVIX_PESTAT_64BIT_COUNTERS) {
        return;
    }
    *value = Accumulate(pestat, ROVIX_PESTAT_32BIT_COUNTERS + index);
}

void rovix_hw_stats_get(rovix_vsi_pestat* pestat, u64* stats) {
    if (pestat == NULL || stats == NULL) {
        return;
    }
    // The caller's array needs room for all 35 totals.
    for (u32 i = 0; i < ROVIX_PESTAT_COUNTERS; ++i) {
        stats[i] = Accumulate(pestat, i);
    }
}

void rovix_hw_stats_update(rovix_vsi_pestat* pestat) {
    if (pestat == NULL) {
        return;
    }
    for (u32 i = 0; i < ROVIX_PESTAT_COUNTERS; ++i) {
        (void)Accumulate(pestat, i);
    }
}
