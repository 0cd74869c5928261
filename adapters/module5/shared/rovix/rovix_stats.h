// The protocol engine's traffic counters, per HMC function: 9 of 32 bits and 26 of 64 bits, read
// straight from the mapped registers. Each read adds what the counter moved since the last one to a
// running total, across a wrap too, so that totals only grow.
#pragma once
#include "rovix_type.h"

// Remembers the hardware record, places the function's 35 registers and takes a first reading of each
// (the totals are left alone).
void rovix_hw_stats_init(rovix_vsi_pestat* pestat, u8 hmc_fn_id, rovix_hw* hw, u8 is_pf);
// Counter `index` (0-8), and 64-bit counter `index` (0-25, counter 9 + index): the total after the read.
// An index out of range reads nothing and leaves `value` alone.
void rovix_hw_stats_read_32(rovix_vsi_pestat* pestat, u32 index, u64* value);
void rovix_hw_stats_read_64(rovix_vsi_pestat* pestat, u32 index, u64* value);
// Reads every counter; `stats` receives the 35 totals in counter order.
void rovix_hw_stats_get(rovix_vsi_pestat* pestat, u64* stats);
// Reads every counter, the totals kept only in the record.
void rovix_hw_stats_update(rovix_vsi_pestat* pestat);
