// The gigabit diagnostics' view of a node's adapter (kelto_d_port.h).
#include "kelto_d_port.h"

#include "device_api.h"
#include "device_i.h"
#include "../kelto_i.h"
#include "../kelto_mactypes.h"
#include "../shared/vesk_hw.h"

// Gives a pointer into the adapter's own gigabit interface, not a copy; a NULL handle, another
// module's adapter or a missing interface yields NULL.
vesk_hw* _TevoKeltoHardwareOf(HWA_ADAPTER_HANDLE handle) {
    if (handle == NULL || HwaGetModuleNumber(handle) != HWA_KELTO_MODULE) {
        return NULL;
    }
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(_HwaHandleToAdapterStructure(handle));
    return iface != NULL ? &iface->Hw : NULL;
}
