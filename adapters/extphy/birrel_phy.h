// The firmware version of the external copper PHY with a flash behind its NVR interface (the PHY of
// aquantia_flash.h), in five fields read from its registers in MDIO device 0x1E.
//
// The slots a family installs for a board with such a PHY: GetPhyFirmwareVersionEx and
// GetPhyFirmwareVersionString.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "phy_version.h"

// The record (selector 0 only, else 1); a failed register read's status.
HWA_STATUS _HwaBirrelGetPhyFirmwareVersionEx(HWA_ADAPTER_HANDLE handle, u32 selector, void* record);
// "a.b.c.d.e" in hex, cut to the buffer; 0 without writing when the version cannot be read.
HWA_STATUS _HwaBirrelGetPhyFirmwareVersionString(HWA_ADAPTER_HANDLE handle, u32 selector, char* buffer,
                                                 u64 size);
