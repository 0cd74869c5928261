// What the families' loopback tests share around their own loopback engines: the loopback test of one
// kind (the adapter started, the engine run in that loopback mode, the link reset out of loopback and
// the adapter stopped) and the end of one speed of an external loopback (its verdict, the link put back,
// the caller's text and the failure lines).
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

// Clears the adapter's hardware statistics, starts it and runs `engine` with the caller's link settings
// (NULL: the adapter's current ones; the caller's record is not changed) in loopback mode `kind`; then
// resets the link with those settings out of loopback and stops the adapter. The engine's result; 1 for
// a NULL node, parameter block or engine.
HWA_STATUS _TevoRunLoopbackOfKind(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                  HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                  TEVO_STOP_FLAG stop, u32 kind, TEVO_LOOPBACK_TEST engine);

// The preconfigured loopback test of the 10- and 40-gigabit families (50000 frames of 64 to 4096 bytes): with
// `tso` the TSO test; otherwise `test` (the loopback the family picked) on the preset parameters. Either way
// the link is then reset with the settings found at the start, out of loopback, and the adapter stopped.
// The test's result; 1 for a NULL node, or a NULL test without `tso`.
HWA_STATUS _TevoRunPreconfiguredLoopback(TEVO_ADAPTER_NODE* node, TEVO_LOOPBACK_TEST test, BOOLEAN tso,
                                         TEVO_STOP_FLAG stop);

// The end of one external-loopback speed whose traffic ended with `status`: a passed run stands only
// with at least one compared frame and no compare failure in the node's statistics (else 0xC86B7017);
// the link is reset with `saved` out of loopback and the adapter stopped. A stop flag at 1 makes the
// result 0x486B6004 with "External Loopback Test cancelled by user during %dMbps test.\n" in `text`; any
// other failure puts "External Loopback Test failed loopback at %dMbps.\n" there (at most `textSize`
// characters with the terminator; no text without a buffer). The result.
HWA_STATUS _TevoFinishExternalLoopbackSpeed(TEVO_ADAPTER_NODE* node, HWA_STATUS status,
                                            HWA_LINK_SETTINGS saved, u32 speed, char* text, u32 textSize,
                                            TEVO_STOP_FLAG stop);
