// The third-generation controller (t104): its operation filler, which the fourth generation starts from.
#pragma once
#include "tundro_type.h"

// The generic operations, then the t104's MAC information. Returns the generic filler's result.
s32 tundro_init_ops_t104(tundro_hw* hw);
