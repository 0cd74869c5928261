// Stand-ins for two operations of the flash update engine (lorvo_update.cpp) that the SPI image write
// calls, so that this branch links before the engine lands. They are weak: the engine's own definitions
// replace them at link time, and this file goes once the engine is in the tree.
#include "device_i.h"
#include "hwastatus.h"

__attribute__((weak)) HWA_STATUS _HwaLorvoSetPhyDebugMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable,
                                                          BOOLEAN extended) {
    (void)handle;
    (void)enable;
    (void)extended;
    return HWA_NOT_IMPLEMENTED;
}

__attribute__((weak)) HWA_STATUS _HwaLorvoUpdateChecksumInBuffer(HWA_ADAPTER_HANDLE handle, u8* image,
                                                                 u32 size) {
    (void)handle;
    (void)image;
    (void)size;
    return HWA_NOT_IMPLEMENTED;
}
