// Flash ownership on the 40-gigabit family: the Tools admin queue together with the firmware's NVM
// resource, the pair every NVM read or write through the firmware runs inside.
#pragma once
#include "quillo_access.h"

// Takes the Tools admin queue and the NVM resource (for writing when `write`, else for reading). 0 at once
// with a blank NVM, where the host owns the flash anyway. The Tools queue's own failure is returned as it
// is; a refused NVM resource gives 0xC86A0A02. A debug firmware does not enforce the resource, so there
// any failure but a foreign Tools queue (0xC86A2014) counts as success. A failure leaves nothing held.
HWA_STATUS _HwaQuilloAcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write);
// Gives back what the acquire took; 0 (0xC86A2001 for a handle without a family block).
HWA_STATUS _HwaQuilloReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle);
