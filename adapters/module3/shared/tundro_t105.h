// The fourth-generation controller (t105): its operation filler, built on the t104's.
#pragma once
#include "tundro_type.h"

// The t104 setup, then what the t105 changes. Returns the t104 setup's result.
s32 tundro_init_ops_t105(tundro_hw* hw);
