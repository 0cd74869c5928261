// The fourth-generation t106, x and a variants.
#include "tundro_t106.h"

#include "tundro_common.h"
#include "tundro_t105.h"

s32 tundro_init_ops_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    return tundro_init_ops_t105(hw);
}

s32 tundro_init_ops_t106_x(tundro_hw* hw) {
    TUNDRO_ENTER();
    return tundro_init_ops_t106(hw);
}

s32 tundro_init_ops_t106_a(tundro_hw* hw) {
    TUNDRO_ENTER();
    return tundro_init_ops_t106(hw);
}
