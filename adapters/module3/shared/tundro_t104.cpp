// The third-generation controller (t104).
#include "tundro_t104.h"

#include "tundro_common.h"
#include "tundro_hic.h"

s32 tundro_init_ops_t104(tundro_hw* hw) {
    TUNDRO_ENTER();
    const s32 status = tundro_init_ops_generic(hw);
    tundro_init_ops_gen2(hw);
    hw->mac.ops.set_fw_drv_ver = tundro_set_fw_drv_ver_generic;
    // 128 receive addresses, 128 queues each way, a 384 KB receive packet buffer.
    tundro_set_mac_info(hw, 128, 128, 128, 384);
    return status;
}
