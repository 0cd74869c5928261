// Stand-ins for routines other parts of the diagnostics library bring; each goes when its owner's
// branch is merged.
#include "hwastatus.h"
#include "tevoapi.h"

// kpulse brings the qep PHYs' pulse TDR (kelto_d_pulse.cpp); until then the binding's qep row answers
// "Not Implemented".
HWA_STATUS _TevoQepGetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record);
HWA_STATUS _TevoQepGetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record) {
    (void)node, (void)value, (void)record;
    return HWA_NOT_IMPLEMENTED;
}
