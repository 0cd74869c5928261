// The firmware's alternate RAM (2048 32-bit entries that carry configuration to the firmware before it is
// committed), closing an open alternate-RAM configuration, the adaptive-NVM query and the extended NVM
// configuration operations.
#pragma once
#include "quillo_access.h"

#define HWA_QUILLO_ALT_RAM_ENTRIES 2048u

// 0xC86A2040 when the firmware refuses a read, 0xC86A2041 a write.
HWA_STATUS _HwaQuilloReadAltRam32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value);
HWA_STATUS _HwaQuilloWriteAltRam32(HWA_ADAPTER_HANDLE handle, u32 address, u32 value);
HWA_STATUS _HwaQuilloReadAltRam(HWA_ADAPTER_HANDLE handle, u32 address, u32 count, u8* buffer);
HWA_STATUS _HwaQuilloWriteAltRam(HWA_ADAPTER_HANDLE handle, u32 address, u32 count, u8* buffer);
HWA_STATUS _HwaQuilloGetAltRamSize(HWA_ADAPTER_HANDLE handle, u32* size);
// The alternate-write-done command; a global reset when the firmware asks for one. 0xC86A2002 refused.
HWA_STATUS _HwaQuilloCloseAltRamConfiguration(HWA_ADAPTER_HANDLE handle);
// TRUE on the second generation; on the first only on the three NVM-configuration boards whose adaptive-NVM
// pointer words (0x49, 0x4D, 0x4E) all name a module.
BOOLEAN _HwaQuilloIsAdaptiveNvmSupported(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloWriteNvmConfigEx(HWA_ADAPTER_HANDLE handle, void* data, u16 size, u16 count);
HWA_STATUS _HwaQuilloReadNvmConfigEx(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size, u16* count);
HWA_STATUS _HwaQuilloBaseDriverWriteNvmConfigEx(HWA_ADAPTER_HANDLE handle, void* data, u16 size, u16 count);
HWA_STATUS _HwaQuilloBaseDriverReadNvmConfigEx(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size,
                                               u16* count);
