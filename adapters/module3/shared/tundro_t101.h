// The first-generation controller (t101): its operation filler.
#pragma once
#include "tundro_type.h"

// The generic operations, then the t101's MAC information. Returns the generic filler's result.
s32 tundro_init_ops_t101(tundro_hw* hw);
