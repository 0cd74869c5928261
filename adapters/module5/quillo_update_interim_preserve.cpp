// Interim: the configuration-preservation routines answer "Not Implemented" until their group lands in
// this branch; the update's paths that need none of them are built and tested meanwhile. Removed when the
// group is merged.
#include "hwastatus.h"
#include "quillo_preserve.h"

HWA_STATUS _HwaQuilloPreserveFieldsInTransitionToFlat(HWA_ADAPTER_HANDLE, u32, u16*, u32) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloPreserveFieldsInTransitionToStructured(HWA_ADAPTER_HANDLE, u32, u16*, u32) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloPreservePfAllocation(HWA_ADAPTER_HANDLE, u16*, u32) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloPreserveFeatureConfiguration(HWA_ADAPTER_HANDLE, u16*, u32) {
    return HWA_NOT_IMPLEMENTED;
}
