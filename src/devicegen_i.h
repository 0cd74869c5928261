// Operations that several controller families share and install in their adapters' operation tables.
//
// Register access through the PCI-configuration window: one register access is an address write to
// the window's address dword (the register offset with the enable bit set), a data access at the
// window's data dword, and an address write with the enable bit cleared, all under the window's spin
// lock. The family fills the window description (HWA_ADAPTER_STRUCTURE PciIo* fields) before it
// installs these; a zero in any of the three fields means the window is not configured.
#pragma once
#include "device_i.h"
#include "hwatypes.h"

// 0xC86A2001 for a handle that is not in the handle table, 1 for a missing value pointer or a window
// that is not configured; otherwise the first failing configuration access's status, or 0.
HWA_STATUS _HwaReadMacRegister32ViaIo(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaWriteMacRegister32ViaIo(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);

// EEPROM size probe for parts whose size the hardware does not report. It relies on an EEPROM smaller
// than the addressed range repeating itself: 0xA5A5 is written to the last word of a candidate size
// (starting at 0x8000 words) and read back at the last word of ever smaller sizes; the first size
// where it is missing gives twice that size. While a pass finds the pattern missing at the candidate
// itself (the write did not take), the next pass tries half the candidate, down to 128 words. The
// word the pattern overwrote is written back. The adapter's EEPROM size follows each candidate, so
// that the device calls' bounds checks allow the probe addresses, and ends at the size found, which
// is also stored in *size (when given). Read and write failures are not looked at: nothing else may
// use the EEPROM while this runs.
void _HwaGenericDetectEepromSize(HWA_ADAPTER_HANDLE handle, u32* size);
