// Stand-in for the update-type decision of the whole-image update group, which is built on its own branch:
// until that branch is merged only the first generation's answer is known here (its NVM is always
// structured); every other controller gets "Not Implemented", so the keep-config image write changes
// nothing. Merging that branch removes this file and its line in CMakeLists.txt.
#include "device_api.h"
#include "device_i.h"
#include "hwamactypes.h"
#include "hwastatus.h"

HWA_STATUS _HwaQuilloGetImageUpdateType(HWA_ADAPTER_HANDLE handle, u32* type, u8* image, u32 length);

namespace {
constexpr u32 kStructuredUpdate = 2;
} // namespace

HWA_STATUS _HwaQuilloGetImageUpdateType(HWA_ADAPTER_HANDLE handle, u32* type, u8*, u32) {
    if (type == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (HwaGetMacType(handle) == HWA_QUILLO_MAC_G1) {
        *type = kStructuredUpdate;
        return HWA_SUCCESS;
    }
    return HWA_NOT_IMPLEMENTED;
}
