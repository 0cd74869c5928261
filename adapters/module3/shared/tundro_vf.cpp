// Virtual functions of every generation.
#include "tundro_vf.h"

#include "tundro_common.h"

s32 tundro_init_ops_vf(tundro_hw* hw) {
    TUNDRO_ENTER();
    // A virtual function owns one queue pair and no receive-address table of its own; its link and PHY
    // belong to the physical function.
    tundro_set_mac_info(hw, 0, 1, 1, 0);
    hw->mac.limited_platform = true;
    return TUNDRO_SUCCESS;
}
