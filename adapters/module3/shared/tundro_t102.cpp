// The second-generation controller (t102).
#include "tundro_t102.h"

#include "tundro_common.h"
#include "tundro_hic.h"
#include "tundro_thermal.h"

s32 tundro_init_ops_t102(tundro_hw* hw) {
    TUNDRO_ENTER();
    const s32 status = tundro_init_ops_generic(hw);
    tundro_init_ops_gen2(hw);
    hw->mac.ops.set_fw_drv_ver = tundro_set_fw_drv_ver_generic;
    // Boards of this generation may carry the external thermal sensor described in their NVM.
    hw->mac.ops.get_thermal_sensor_data = tundro_get_thermal_sensor_data_generic;
    hw->mac.ops.init_thermal_sensor_thresh = tundro_init_thermal_sensor_thresh_generic;
    // 128 receive addresses, 128 queues each way, a 512 KB receive packet buffer.
    tundro_set_mac_info(hw, 128, 128, 128, 512);
    return status;
}
