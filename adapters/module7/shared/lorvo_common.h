// The 100-gigabit shared code's device classification.
#pragma once
#include "lorvo_type.h"

// One run of consecutive device ids of one group.
struct lorvo_device_run {
    u16 first;
    u16 count;
    u32 mac_type; // lorvo_mac_type
};

extern const lorvo_device_run lorvo_device_runs[];
extern const u32 lorvo_device_run_count;
