// The FPA of each NVM module, for the module engine until the module map lands beside it; it then
// defines _HwaQuilloGetFlashModuleFpa and this file goes.
#include "device_api.h"
#include "hwastatus.h"
#include "quillo_i.h"
#include "shared/quillo_devids.h"

HWA_STATUS _HwaQuilloGetFlashModuleFpa(HWA_ADAPTER_HANDLE handle, u32 module, u32* fpa);

HWA_STATUS _HwaQuilloGetFlashModuleFpa(HWA_ADAPTER_HANDLE handle, u32 module, u32* fpa) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (adapter == NULL || iface == NULL || fpa == NULL || !HwaIsFlashModuleSupported(handle, module)) {
        return HWA_PARAMETER_INVALID;
    }
    switch (module) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 10:
    case 11:
    case 16:
    case 17:
    case 18:
    case 19:
    case 36:
        *fpa = 30;
        break;
    case 9:
        *fpa = adapter->DeviceId == QUILLO_DEV_ID_BCM_PHY ? 33 : 31;
        break;
    case 12:
        *fpa = 31;
        break;
    case 7: {
        // Flat view: a flat NVM without a running transition, or a structured one during it.
        BOOLEAN flat = FALSE;
        if (adapter->MacType != HWA_QUILLO_MAC_G1) {
            u16 control = 0;
            const HWA_STATUS status = HwaReadEeprom16(handle, 0, &control);
            if (status != HWA_SUCCESS) {
                return status;
            }
            flat = (control & 0x1000) != 0;
        }
        *fpa = (flat != 0) != (iface->NvmTransitionInProgress != 0) ? 7 : 29;
        break;
    }
    case 8:
    case 20:
        *fpa = 29;
        break;
    case 14:
        *fpa = 14;
        break;
    default:
        break;
    }
    return HWA_SUCCESS;
}
