// The fourth-generation t106 (x and a variants): the common t106 filler and the two variants' own.
#pragma once
#include "tundro_type.h"

// The t105 setup, then what every t106 changes. Returns the t105 setup's result.
s32 tundro_init_ops_t106(tundro_hw* hw);
// The common t106 setup, then the variant's own. Each returns the common setup's result.
s32 tundro_init_ops_t106_x(tundro_hw* hw);
s32 tundro_init_ops_t106_a(tundro_hw* hw);
