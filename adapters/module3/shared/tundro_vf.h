// Virtual functions of every generation: their operation filler.
#pragma once
#include "tundro_type.h"

// A virtual function's record: one queue pair, every hardware step that needs the physical function left
// out. Returns 0.
s32 tundro_init_ops_vf(tundro_hw* hw);
