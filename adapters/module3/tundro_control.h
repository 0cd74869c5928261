// The 10-gigabit adapter module's control of the adapter as a whole: start, stop, reset, PHY reset, the
// LEDs, the interrupt switch, the driver-loaded bit, the module number and the loopback switch.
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

// Adapter reset: the link reset of the first two generations, the shared reset, the data-path records
// back to their defaults, a start and the loopback mode of fresh link settings. The start's status;
// 0xC86A2005 when the shared reset fails, 0xC86A0003 when the MAC has none.
HWA_STATUS _HwaTundroResetAdapter(HWA_ADAPTER_HANDLE handle);
// The port's LED on or off (always 0; nothing happens when the PHY id cannot be had).
HWA_STATUS _HwaTundroSetAdapterLed(HWA_ADAPTER_HANDLE handle, BOOLEAN on);
// Blinks the LED for `seconds` at `intervalMs`, then leaves it off with the LED register restored.
HWA_STATUS _HwaTundroBlinkAdapterLeds(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 intervalMs);

// Loopback modes.
#define HWA_TUNDRO_LOOPBACK_NONE 0u
#define HWA_TUNDRO_LOOPBACK_MAC 1u
#define HWA_TUNDRO_LOOPBACK_PHY 2u
#define HWA_TUNDRO_LOOPBACK_TRANSCEIVER 3u
#define HWA_TUNDRO_LOOPBACK_EXTERNAL 4u
// The loopback mode in force, read from the MAC, the analog or side-band registers and the PHY.
HWA_STATUS _HwaTundroGetLoopbackMode(HWA_ADAPTER_HANDLE handle, u32* mode);
// Switches to the settings' loopback mode (nothing when it is already in force).
HWA_STATUS _HwaTundroSetLoopbackMode(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
