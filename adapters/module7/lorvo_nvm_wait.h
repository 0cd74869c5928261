// Waits for the firmware's completion events of NVM update (0x0703) and write-activate (0x0707)
// commands on the admin queue's receive ring. On the CSR mailbox the command's answer is its
// completion, and they return at once; an update of the main NVM module there records a power cycle as
// the reset it needs, since that answer does not say which.
#pragma once
#include "device_i.h"

// The reset an update of the main NVM module asks for (the adapter's RequiredResetType).
#define HWA_LORVO_RESET_NONE 0u
#define HWA_LORVO_RESET_POWER_CYCLE 1u
#define HWA_LORVO_RESET_REBOOT 2u

// 0 when the update event of (module, byte offset, length) arrived with return code 0; 0xC86A0A02
// otherwise. An update of the main NVM module also records the reset it needs.
HWA_STATUS _HwaLorvoWaitForNvmCommandCompletion(HWA_ADAPTER_HANDLE handle, u8 module, u32 offset, u16 length);
// 0 when a write-activate event arrived with return code 0; 0xC86A0A02 otherwise.
HWA_STATUS _HwaLorvoWaitForWriteActivateCompletion(HWA_ADAPTER_HANDLE handle);
