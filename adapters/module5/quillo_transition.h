// Moving a second-generation 40-gigabit NVM between its flat and structured layouts, and the NVM bank switch
// a flat update may need first. Writing modules alone cannot change the layout: the firmware must run
// transition firmware (TFW) that rearranges the flash. Each step checks the state it needs, so a transition
// broken off is taken up where the device stands: loaded TFW is not loaded again, a flash already flat is
// not rearranged again.
//
// Images are byte copies of a whole flash with their length in bytes; everything read from one is bounded
// by that length first.
#pragma once
#include "quillo_access.h"

// Rearrangement requests (the structure-change bits of the update command).
#define HWA_QUILLO_REARRANGE_TO_FLAT 0x20u
#define HWA_QUILLO_REARRANGE_TO_STRUCTURED 0x40u
// A rearrangement: up to three attempts, 2 s apart, polled every 100 ms (after a 2 ms pause) within one
// budget counted from the first attempt.
#define HWA_QUILLO_REARRANGE_ATTEMPTS 3u
#define HWA_QUILLO_REARRANGE_BUDGET_MS 180000u
#define HWA_QUILLO_REARRANGE_POLL_MS 100u
#define HWA_QUILLO_REARRANGE_PAUSE_MS 2u
#define HWA_QUILLO_REARRANGE_RETRY_MS 2000u
// The layout transitions ask the structured update for no PF-allocation and no Feature Configuration
// carrying, with the keep flag set: the preservation step of the transition did that work already.
#define HWA_QUILLO_TRANSITION_STRUCTURED_FLAGS 0x8000000Au

// Whether transition firmware runs: it answers the NVM progress command. FALSE also when the Tools queue
// cannot be had.
BOOLEAN _HwaQuilloIsTransitionFwAvailable(HWA_ADAPTER_HANDLE handle);
// The firmware's flash rearrangement (HWA_QUILLO_REARRANGE_*): 0, or the last attempt's answer (0xC86A2023
// when no completion came within the budget, 0xC86A0A02 for a failed completion), 0xC86A2051 for a refused
// command, or the failure to take flash ownership.
HWA_STATUS _HwaQuilloRearrangeNvm(HWA_ADAPTER_HANDLE handle, u8 request);
// Makes the first copy of the NVM bank (module 14) the running one by writing the bank back whole: 0 at once
// when the control word already names the first copy; 0xC86A2051 when it still names the second after the
// rewrite; 0xC86A2013 no memory; a failed read or write as it is.
HWA_STATUS _HwaQuilloSwitchNvmBank(HWA_ADAPTER_HANDLE handle);
// Structured to flat: loads the TFW carried behind the image's NVM bank 2 (unless it runs already),
// rearranges the flash, fills the image's PFA with the device's fields, runs the flat update and checks the
// ZIzare id of the image's valid bank against the device's. The flat update's result (its reset warnings
// 0x086A2057 and 0x086A2058 included), 0xC86A2010 for an image whose bank 2 or TFW lies beyond its
// length or whose TFW is not one for this device, 0xC86A2051 for a ZIzare mismatch, or the first failure.
// The caller sets the adapter's transition flag. The image's PFA is changed in place.
HWA_STATUS _HwaQuilloTransitionToFlatNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                         HWA_PROGRESS_CALLBACK progress);
// Flat to structured: needs running TFW (0xC86A2010 otherwise); rearranges the flash, carries the device's
// MAC addresses into the image and runs the structured update with HWA_QUILLO_TRANSITION_STRUCTURED_FLAGS
// added. The first failure is returned. The image is changed in place.
HWA_STATUS _HwaQuilloTransitionToStructuredNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                               HWA_PROGRESS_CALLBACK progress);
