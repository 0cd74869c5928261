// The 100-gigabit shared code's transmit scheduler: the burst size every rate-limit profile carries.
#pragma once
#include "lorvo_type.h"

#define LORVO_SCHED_DFLT_BURST_SIZE 15360u // bytes
#define LORVO_SCHED_MAX_BURST_SIZE 0x1FFC00u

// Stores the code of a burst of `bytes` in lorvo_hw; -1 for 0 or more than the maximum.
lorvo_status lorvo_sched_set_burst_size(lorvo_hw* hw, u32 bytes);
