// The second-generation controller (t102, also on the t103 adapters): its operation filler.
#pragma once
#include "tundro_type.h"

// The generic operations, then the t102's MAC information. Returns the generic filler's result.
s32 tundro_init_ops_t102(tundro_hw* hw);
