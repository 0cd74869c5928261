// A new image verified against the flash module by module, and the flash operations of base-driver mode,
// where the adapter's network driver talks to the hardware and the library hands it its flash requests.
#pragma once
#include "quillo_access.h"

// VerifyNvm: every module the device supports from 1 to 26 compared (5 and 6 only under map version 0x2011
// and later, or 0x1016); module 12 only when image and flash both have the adaptive NVM (0xC86A2010 when
// one side lacks it). The failing module goes to `failingModule`.
HWA_STATUS _HwaQuilloVerifyNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, s32* failingModule,
                               u32* failingOffset, HWA_PROGRESS_CALLBACK progress);

// ---- base-driver mode ----
HWA_STATUS _HwaQuilloBaseDriverReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaQuilloBaseDriverReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaQuilloBaseDriverReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaQuilloBaseDriverAcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write);
HWA_STATUS _HwaQuilloBaseDriverReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle);
// The driver's 16-byte status record (`*size` at least 16, cut to 16); 0xC86A8002 when the driver fails.
HWA_STATUS _HwaQuilloGetDriverStatus(HWA_ADAPTER_HANDLE handle, void* buffer, u32* size);
HWA_STATUS _HwaQuilloBaseDriverEraseFlashModule(HWA_ADAPTER_HANDLE handle, u32 module);
HWA_STATUS _HwaQuilloBaseDriverWriteFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 preservation,
                                                BOOLEAN partial, u8* buffer, u32 size);
HWA_STATUS _HwaQuilloBaseDriverUpdateFlashModuleEx(HWA_ADAPTER_HANDLE handle, u32 module, u32 preservation,
                                                   BOOLEAN partial, u8* buffer, u32 size);
// UpdateFlashModule in base-driver mode: the whole module (`offset` 0) with full preservation.
HWA_STATUS _HwaQuilloBaseDriverUpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset,
                                                 u8* buffer, u32 size);
HWA_STATUS _HwaQuilloBaseDriverReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer,
                                               u32 length);
HWA_STATUS _HwaQuilloBaseDriverReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                              HWA_PROGRESS_CALLBACK progress);
// The end of the second generation's flash found by the binary search of the SPI flash with 1-byte driver
// reads (0 when every probe fails); the last probe's status.
HWA_STATUS _HwaPelmBaseDriverDiscoverFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);
// GetFlashSize of the second generation in base-driver mode: a debug firmware's flash searched once with
// the driver's reads (the size taken only when the last probe answered).
HWA_STATUS _HwaPelmBaseDriverGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);
// The mapped flash window: 1 without `virtualAddress`, 0xC86A200D when the flash is not mapped.
HWA_STATUS _HwaQuilloGetMappedFlashAddress(HWA_ADAPTER_HANDLE handle, void** virtualAddress,
                                           u64* physicalAddress);
