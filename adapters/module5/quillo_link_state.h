// The 40-gigabit link questions: the link state diagnostics poll while they wait for link, the media type,
// the physical layers the PHY offers, and the two steps behind the link state (the MAC link register alone,
// for adapters not opened for exclusive use, and the autonegotiation mode of the Yonn PHY boards).
#pragma once
#include "device_i.h"

// The link state record (size 36). Not exclusive, or the emulation platform: from the MAC link register
// (size left 0). Otherwise through the Tools queue; its acquire status with the record cleared.
HWA_STATUS _HwaQuilloGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state);
// HWA_MEDIA_* (0 copper, 1 fiber, 6 direct attach, 7 backplane), 0xFFFF for anything else or no answer.
u32 _HwaQuilloGetMediaType(HWA_ADAPTER_HANDLE handle);
// The library physical-layer bits of the PHY's types; 0xC86A0003 on the emulation platform of the first
// generation, 0xC86A0A02 when the firmware does not answer.
HWA_STATUS _HwaQuilloGetPhysicalLayer(HWA_ADAPTER_HANDLE handle, u64* physicalLayer);
// Link up, media present, speed and loopback mode from register 0x1E2420 and the loopback operation; 0.
HWA_STATUS _HwaQuilloGetLinkStateFromRegisters(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state);
// The Yonn PHY's autonegotiation mode (0-5) from MMD 7 registers 0x11 and 0x8014; 0 on other boards. The
// status of a failing PHY read.
HWA_STATUS _HwaQuilloGetAutonegMode(HWA_ADAPTER_HANDLE handle, u32* mode);

// The library speed bits of the firmware's link-speed code (0 for a code that is not one known speed).
u32 _HwaQuilloLinkSpeedOfCode(u32 code);
