// The 100-gigabit shared code's device classification (lorvo_set_mac_type).
#include "lorvo_common.h"

#include "lorvo_devids.h"

const lorvo_device_run lorvo_device_runs[] = {
    {LORVO_DEV_ID_L00_OCP, 4, LORVO_MAC_GROUP1},         {LORVO_DEV_ID_SWITCH_MODE, 1, LORVO_MAC_SWITCH},
    {LORVO_DEV_ID_L20_DUAL_QSFP28, 3, LORVO_MAC_GROUP3}, {LORVO_DEV_ID_L30_BACKPLANE, 5, LORVO_MAC_GROUP3},
    {LORVO_DEV_ID_L40_SFP28, 5, LORVO_MAC_GROUP3},       {LORVO_DEV_ID_L50_OCP, 5, LORVO_MAC_GROUP3},
};
const u32 lorvo_device_run_count = sizeof(lorvo_device_runs) / sizeof(lorvo_device_runs[0]);

lorvo_status lorvo_set_mac_type(lorvo_hw* hw) {
    lorvo_debug(hw, LORVO_DBG_TRACE, "lorvo_set_mac_type\n");
    lorvo_status status = LORVO_SUCCESS;
    if (hw->vendor_id != LORVO_VENDOR_ID) {
        status = LORVO_ERR_DEVICE_NOT_SUPPORTED;
    } else {
        hw->mac_type = LORVO_MAC_UNKNOWN;
        for (u32 i = 0; i < lorvo_device_run_count; i++) {
            const lorvo_device_run& run = lorvo_device_runs[i];
            if (hw->device_id >= run.first && hw->device_id - run.first < run.count) {
                hw->mac_type = run.mac_type;
                break;
            }
        }
        hw->group1_dev = hw->mac_type == LORVO_MAC_GROUP1 ? 1 : 0;
        hw->mac_type_2_dev = hw->mac_type == LORVO_MAC_SWITCH ? 1 : 0;
    }
    lorvo_debug(hw, LORVO_DBG_INIT, "found mac_type: %d, status: %d\n", hw->mac_type, status);
    return status;
}
