// The first-generation controller (t101).
#include "tundro_t101.h"

#include "tundro_common.h"

s32 tundro_init_ops_t101(tundro_hw* hw) {
    TUNDRO_ENTER();
    const s32 status = tundro_init_ops_generic(hw);
    // 16 receive addresses, 32 transmit and 64 receive queues, a 512 KB receive packet buffer.
    tundro_set_mac_info(hw, 16, 32, 64, 512);
    return status;
}
