// The tools queue's ownership: how the library, opened in Tools-queue mode, claims the firmware interface
// it shares with other programs for the length of one operation; and the family's raw register access.
#pragma once
#include "device_i.h"

// The marker this library writes into the CSR owner word to claim the mailbox (upper half neither 0x0000
// nor 0xFFFF, so that every cooperating program sees the word as taken), and the free value.
#define HWA_LORVO_CSR_OWNER_MARKER 0x4B520001u
#define HWA_LORVO_CSR_OWNER_FREE 0xFFFFFFFFu

// 0 when the caller may use the firmware interface until its matching release; callers that fail to
// acquire do not release.
HWA_STATUS _HwaLorvoAcquireToolsAq(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoReleaseToolsAq(HWA_ADAPTER_HANDLE handle);

// A register of the 8-MB register BAR: 0xC86A2006 for an access not wholly inside it, and for a read that
// answers 0xDEADBEEF (the value is stored all the same).
HWA_STATUS _HwaLorvoReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaLorvoWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
