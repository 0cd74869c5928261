// Stand-ins for two routines of the MAC-address and configuration-preservation groups, which are built on
// their own branch: until that branch is merged the image writes find no MAC preservation and no
// transition preservation here and fail with "Not Implemented" before anything is written. Merging that
// branch removes this file and its line in CMakeLists.txt.
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"

HWA_STATUS _HwaQuilloWriteMacAddressToImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);
HWA_STATUS _HwaQuilloKeepConfigInTransitionToFlat(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                                  const u16* currentImage, u32 currentWords, u32 flags);

HWA_STATUS _HwaQuilloWriteMacAddressToImage(HWA_ADAPTER_HANDLE, u16*, u32) {
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Quillo: MAC addresses in images come with their group\n");
    return HWA_NOT_IMPLEMENTED;
}

HWA_STATUS _HwaQuilloKeepConfigInTransitionToFlat(HWA_ADAPTER_HANDLE, u16*, u32, const u16*, u32, u32) {
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Quillo: configuration kept across layouts comes with its group\n");
    return HWA_NOT_IMPLEMENTED;
}
