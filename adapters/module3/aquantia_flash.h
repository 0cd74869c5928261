// The SPI flash of an external copper PHY, reached through the PHY's non-volatile-memory (NVR)
// interface: PHY registers in MDIO device 0x1E through which the host sends SPI flash commands with an
// address and up to four data bytes.
//
// So far only the page writer lives here: the device layer's private page-write dispatcher falls back
// to it when a family installs no page writer of its own.
#pragma once
#include "device_i.h"
#include "hwamodule_i.h"
#include "hwatypes.h"

// _HwaAquantiaWritePhyFlashPage (declared with the device layer's names in adapters/, hwamodule_i.h):
// writes the 256 bytes of the image that start at the page offset to the flash page the caller has
// addressed, one dword per program command; bytes at or past the image length are written as 0xFF. 0,
// or the failing status after "Can't write command to NVR." or "NVR command error."; 0xC86A0004 when the
// interface or the flash stays busy.

// Sets the NVR transfer shape: data bytes (0-4), dummy bytes and address bytes.
HWA_STATUS _HwaAquantiaChangePhyNvrConfig(HWA_ADAPTER_HANDLE handle, u32 dataBytes, u32 dummyBytes, u32 addressBytes);
// The flash part's status byte.
HWA_STATUS _HwaAquantiaGetPhyFlashControl(HWA_ADAPTER_HANDLE handle, u16* status);
// TRUE while the flash part is busy, and when its status cannot be read.
BOOLEAN _HwaAquantiaIsPhyFlashBusy(HWA_ADAPTER_HANDLE handle);
