// The link modes of the first two generations and the re-routing of register and flash access.
//
// A link mode is the library's number for a setting of the MAC's auto-negotiation control (link-mode
// select, 1-gigabit KX, the 10-gigabit parallel mode) and of its second control register (the 10-gigabit
// serial mode); each mode's name is registered with the device layer as it is met. Forcing flash access
// by registers maps registers and flash again and refills the operation table without the configuration
// window and I/O-port register routes.
#pragma once
#include "device_i.h"

// The link modes (the library's numbers).
#define HWA_TUNDRO_LINK_MODE_UNKNOWN 0u
// The most codes GetSupportedLinkMode writes.
#define HWA_TUNDRO_SUPPORTED_LINK_MODES_MAX 15u
// Where the adapter's own network driver keeps the flash behind the registers.
#define HWA_TUNDRO_BASE_DRIVER_FLASH_OFFSET 0x20000u

// The current link mode; 0 ("Unknown") when nothing matches or the handle is invalid.
u32 _HwaTundroGetLinkMode(HWA_ADAPTER_HANDLE handle);
// Programs a link mode and restarts auto-negotiation (t102: the second register first and the link
// pipeline after). A code outside the table leaves link-mode select 0.
HWA_STATUS _HwaTundroSetLinkMode(HWA_ADAPTER_HANDLE handle, u32 mode);
// The link modes of the t101 (8) or t102 (15); `modes` holds HWA_TUNDRO_SUPPORTED_LINK_MODES_MAX codes.
// Other MAC types: count 0 and 0xC86A2026.
HWA_STATUS _HwaTundroGetSupportedLinkMode(HWA_ADAPTER_HANDLE handle, u32* modes, u32* count);
// Maps registers and flash again without the configuration-window and I/O-port routes and refills the
// operation table for `flags` less those routes.
HWA_STATUS _HwaTundroForceAccessToFlashByRegisters(HWA_ADAPTER_HANDLE handle, u32 flags);
HWA_STATUS _HwaTundroGetBaseDriverFlashOffset(HWA_ADAPTER_HANDLE handle, u32* offset);
