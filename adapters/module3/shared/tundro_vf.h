// Virtual functions of every generation: their operation filler, their MAC operations, the messages they
// send the PF driver through the mailbox, and the translation of a VF register offset onto the PF's
// register window.
#pragma once
#include "tundro_type.h"

// A virtual function's record: one queue pair, every hardware step that needs the physical function left
// out. Returns 0.
s32 tundro_init_ops_vf(tundro_hw* hw);

// The PF register that VF offset `reg` of VF index `vf` reaches: the fixed rows (control, status, link,
// interrupts, the whole mailbox buffer and control, counters), then the VF's queues 0 to 3 (the PF's
// queues 4 vf + q); any other offset is returned as it is. The VF adapter translates every access once,
// at its boundary: the VF operations here use the VF's own offsets.
u32 tundro_translate_vf_register(u32 reg, u32 vf);
