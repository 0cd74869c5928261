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
