// The 40-gigabit adapter's identification LED and its small device operations: the LED through the
// controller's GPIO pins (or the external PHY's link LED on the boards that have one), the UDP tunnel
// filters, the PF-relative to absolute queue translation, the emulation platform's MAC loopback and the
// Yonn SerDes PHY's auto-negotiation advertisement. The port and module numbers and the MSI-X table size
// live with the fill (quillo_i.h).
#pragma once
#include "device_i.h"

// Switches the LED mode of every GPIO pin that is one of this function's LED pins; no such pin: nothing
// written. Always 0 for an open adapter.
HWA_STATUS _HwaQuilloSetAdapterLed(HWA_ADAPTER_HANDLE handle, BOOLEAN on);
// Toggles the LED (starting from off) every interval for the whole period, then switches it on and
// writes back what each LED pin held before. An adapter without LED pins still waits out the period. 0.
HWA_STATUS _HwaQuilloBlinkAdapterLeds(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 intervalMs);
// The external PHY's link LED (boards with a copper or Birrel PHY); its failure is 0xC86A0004. A PHY
// without an LED register is a no-op that answers 0.
HWA_STATUS _HwaQuilloBlinkExternalPhyLeds(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 intervalMs);

// UDP tunnel filters through the firmware; a refused command is 0xC86A0006.
HWA_STATUS _HwaQuilloAddUdpTunnel(HWA_ADAPTER_HANDLE handle, u16 port, u8 protocol, u8* index);
HWA_STATUS _HwaQuilloDelUdpTunnel(HWA_ADAPTER_HANDLE handle, u8 index);

// The PF-relative queue plus the PF's first absolute queue; `unused` is not read.
u32 _HwaQuilloGetAbsoluteQueueIndex(HWA_ADAPTER_HANDLE handle, u32 queue, u32 unused);
// Emulation platform: mode 1 loops the MAC back, 0 stops it; TRUE. Any other mode is refused (FALSE).
BOOLEAN _HwaQuilloSetFpgaMacLoopback(HWA_ADAPTER_HANDLE handle, u32 mode);
// The Yonn PHY's advertisement registers for a mode (0, 1, 2, 4, 5), then an auto-negotiation restart;
// 0 at once on other boards. The status of the last failing or final PHY access.
HWA_STATUS _HwaQuilloYonnSetAutonegAdvertisement(HWA_ADAPTER_HANDLE handle, u32 mode);
// A slot the family has no feature behind: 0xC86A0003.
HWA_STATUS _HwaQuilloNotSupported(HWA_ADAPTER_HANDLE handle);
