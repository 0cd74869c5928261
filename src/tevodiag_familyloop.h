// What the families' loopback tests share: the 40- and 100-gigabit loopback engine (short runs, the
// adapter restarted after a missing packet), the loopback test of one kind (the adapter started, the
// engine run in that loopback mode, the link reset out of loopback and the adapter stopped) and the end
// of one speed of an external loopback (its verdict, the link put back, the caller's text and the
// failure lines).
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

// The loopback engine of the 40- and 100-gigabit families: each run sends at most
// TEVO_LOOPBACK_RUN_PACKETS packets, and the adapter may be restarted after a missing packet once per
// TEVO_LOOPBACK_PACKETS_PER_RETRY packets the caller asked for, at least TEVO_LOOPBACK_MIN_RETRIES times.
#define TEVO_LOOPBACK_RUN_PACKETS 5000u
#define TEVO_LOOPBACK_PACKETS_PER_RETRY 5000u
#define TEVO_LOOPBACK_MIN_RETRIES 3u
// A caller's packet count above what 32 bits hold counts as that many: the retry limit saturates at
// 0xFFFFFFFF / 5000 restarts instead of wrapping to a small number or to one the count cannot pass.
#define TEVO_LOOPBACK_MAX_COUNTED_PACKETS 0xFFFFFFFFull

// Where the engine sends its frames.
enum TEVO_LOOPBACK_DESTINATION {
    TEVO_LOOPBACK_TO_OWN_ADDRESS,       // always to the port's own address
    TEVO_LOOPBACK_TO_BROADCAST_ADDRESS, // to the broadcast address; in switch loopback to the own address,
                                        // which the switch must hand back to this function
};

// The number of restarts a run of `packetsToSend` packets may make: packetsToSend / 5000 (a count above
// 0xFFFFFFFF counting as 0xFFFFFFFF), at least TEVO_LOOPBACK_MIN_RETRIES.
u32 _TevoLoopbackRetryLimit(u64 packetsToSend);

// The loopback engine. Works on a copy of the caller's parameters (the record is left as it is):
// broadcast frames accepted, TEVO_LOOPBACK_RUN_PACKETS packets per run, a missing packet not skipped, and
// the link status ignored in switch loopback, which needs no link. Prints "Entering %s\n" with `name`,
// reads the port's address into the node, starts the adapter for the test with `linkSettings` (units on)
// and runs the lock-step engine to `destination`. A run that lost a frame restarts the adapter and
// resumes from the packets received, up to the retry limit of the caller's PacketsToSend; a run that sent
// at most one frame, a stop, more hardware errors (CRC, alignment) than HwStatErrorThreshold with
// StopOnHwStatError, or any other result end it. Ends with the units off. The last lock-step result;
// 0xC86B701C when it passed without a packet sent; 1 for a NULL node or parameter block.
HWA_STATUS _TevoRunFamilyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                  HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                  TEVO_STOP_FLAG stop, const char* name,
                                  TEVO_LOOPBACK_DESTINATION destination);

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
