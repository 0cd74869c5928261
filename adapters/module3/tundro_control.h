// The 10-gigabit adapter module's control of the adapter as a whole: start, stop, PHY reset, the
// interrupt switch, the driver-loaded bit and the module number.
#pragma once
#include "device_i.h"

#define HWA_TUNDRO_INTERRUPT_MASK_SET 0x00880u
#define HWA_TUNDRO_INTERRUPT_MASK_CLEAR 0x00888u
#define HWA_TUNDRO_INTERRUPT_CAUSE 0x00800u
#define HWA_TUNDRO_INTERRUPT_AUTO_CLEAR 0x00810u
#define HWA_TUNDRO_INTERRUPT_MISC_CLEAR 0x11068u
#define HWA_TUNDRO_INTERRUPT_MISC_ALL 0x000FFFFFu

HWA_STATUS HwaTundroStartAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroStopAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroResetPhy(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
u32 _HwaTundroGetModuleNumber(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroSetDriverLoaded(HWA_ADAPTER_HANDLE handle, BOOLEAN on);
HWA_STATUS _HwaTundroResetTransmitBookkeeping(HWA_ADAPTER_HANDLE handle);
s32 _HwaTundroIdentifyPhy(HWA_ADAPTER_HANDLE handle);
