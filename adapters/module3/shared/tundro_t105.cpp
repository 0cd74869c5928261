// The fourth-generation controller (t105).
#include "tundro_t105.h"

#include "tundro_common.h"
#include "tundro_t104.h"

s32 tundro_init_ops_t105(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The t105 keeps what the t104 setup gives it unless it has its own.
    return tundro_init_ops_t104(hw);
}
