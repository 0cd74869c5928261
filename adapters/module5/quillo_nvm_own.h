// Flash ownership on the 40-gigabit family: the Tools admin queue together with the firmware's NVM
// resource, the pair every NVM read or write through the firmware runs inside.
#pragma once
#include "quillo_access.h"

// Takes the Tools admin queue and the NVM resource (for writing when `write`, else for reading). 0 at once
// with a blank NVM, where the host owns the flash anyway. The Tools queue's own failure is returned as it
// is; a refused NVM resource gives 0xC86A0A02. A debug firmware does not enforce the resource, so there
// any failure but a foreign Tools queue (0xC86A2014) counts as success. A failure leaves nothing held.
HWA_STATUS _HwaQuilloAcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write);
// A release the firmware refused while the grant still ran left the resource and the Tools queue reference
// with this adapter (owed): the next acquire takes them over without asking, or, the grant having run out
// meanwhile, drops the reference and asks afresh.
//
// Gives back what the acquire took: 0, or 0xC86A0A02 when the firmware refuses the release of a grant that
// still runs (the release is then owed, the reference kept). A refusal after the grant ran out (the firmware
// took the resource back) or of a debug firmware's forgiven acquire is no failure (0xC86A2001 for a handle
// without a family block).
HWA_STATUS _HwaQuilloReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle);
// Microseconds left of the NVM resource's grant by the free-running timer; 0 or less when it ran out. The
// deadline was counted on the 32-bit timer when the grant came; a timer that wrapped since then is a whole
// turn behind it (no grant lasts the timer's turn of 71 minutes).
s64 _HwaQuilloNvmGrantLeftUs(HWA_ADAPTER_HANDLE handle);
// The end of an operation that wrote under a flash ownership it took through the device layer: the
// ownership given back, and a release the firmware refused failing an operation that had succeeded.
HWA_STATUS _HwaQuilloGiveBackAfterWrite(HWA_ADAPTER_HANDLE handle, HWA_STATUS status);
// The same for an ownership taken with _HwaQuilloAcquireFlashOwnership itself.
HWA_STATUS _HwaQuilloReleaseAfterWrite(HWA_ADAPTER_HANDLE handle, HWA_STATUS status);
// TRUE when the device layer's write ownership is the caller's: held, and not a refused release's left-over.
BOOLEAN _HwaQuilloCallerHoldsWriteOwnership(HWA_ADAPTER_HANDLE handle);
