// The 10-gigabit family's loopback tests: the family loopback engine with its adapter restarts and
// retries, the wrappers by loopback kind (MAC, PHY, transceiver, any kind), the preconfigured and extended
// (TCP segmentation) loopback tests, and the external loopback over up to four speeds.
//
// Diagnostics-layer code: compiled into the diagnostics library (it drives the lock-step engines and the
// diagnostics API), not into the adapter modules. The binding (tundro_d.cpp) stores the handlers.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// A run of N packets may restart the adapter after a missing packet N / 5000 times, at least 3 times.
#define TEVO_TUNDRO_LOOPBACK_PACKETS_PER_RETRY 5000u
#define TEVO_TUNDRO_LOOPBACK_MIN_RETRIES 3u
// The t106_a's firmware-managed and clause-22 PHYs pass frames this long after their loop's link came.
#define TEVO_TUNDRO_PHY_LOOP_SETTLE_MS 5000u
// Attempts of one external-loopback speed while a frame goes missing or the link does not come.
#define TEVO_TUNDRO_EXTERNAL_LOOPBACK_ATTEMPTS 5u
// The caller's text buffer of the external loopback test, terminator included.
#define TEVO_TUNDRO_EXTERNAL_TEXT_SIZE 80u

// The packet counts the test dispatcher hands to the external loopback test; a count of 0 skips that
// speed. The 2500 and 5000 Mb/s counts are not used by this family.
struct TEVO_TUNDRO_EXTERNAL_LOOPBACK_COUNTS {
    u32 PacketsAt10;
    u32 PacketsAt100;
    u32 PacketsAt1000;
    u32 PacketsAt2500;
    u32 PacketsAt5000;
    u32 PacketsAt10000;
};

// The number of restarts a run of `packetsToSend` packets may make: packetsToSend / 5000 (low 32 bits),
// at least TEVO_TUNDRO_LOOPBACK_MIN_RETRIES.
u32 _TevoTundroLoopbackRetryLimit(u64 packetsToSend);

// The loopback engine. Clears the PMA low-power bit of the family's copper PHYs (types 2 and 3), starts
// the adapter for the test with `linkSettings` (units on) and checks that the link state shows the
// loopback mode asked for; then runs the lock-step engine to the port's own address. A pass that lost a
// frame restarts the adapter and resumes from the packets received, up to the retry limit; a pass that
// sent at most one frame, a stop, more retries than the limit without ContinueOnMissingPacket, or more
// hardware errors (CRC, alignment) than HwStatErrorThreshold with StopOnHwStatError end the run. Ends
// with the units off and the family block refreshed.
// The last engine result; 0xC86B701B when the loopback mode was not established (nothing is sent);
// 0xC86B701C when the engine passed without a packet sent; 1 for a NULL node or parameter block.
HWA_STATUS _TevoTundroLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                               TEVO_STOP_FLAG stop);

// Slot TestLoopback: clears the hardware statistics, starts the adapter and runs _TevoTundroLoopback in
// `loopbackMode` with the caller's link settings (NULL: the adapter's current ones; the caller's record
// is not changed); then resets the link out of loopback and stops the adapter. The loopback's result.
HWA_STATUS _TevoTundroTestLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                   TEVO_STOP_FLAG stop, u32 loopbackMode);
// Slots TestMacLoopback, TestPhyLoopback, TestTcvrLoopback: _TevoTundroTestLoopback in mode 1, 2 and 3.
HWA_STATUS _TevoTundroTestMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                      TEVO_STOP_FLAG stop);
HWA_STATUS _TevoTundroTestPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                      TEVO_STOP_FLAG stop);
HWA_STATUS _TevoTundroTestTcvrLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                       HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                       TEVO_STOP_FLAG stop);

// Slots PreconfiguredLoopbackTest and ExtendedLoopback (use-PHY flag: 1 the PHY or, off copper, the
// transceiver; anything else the MAC): _TevoTundroPreconfiguredLoopbackTest without and with the TCP
// segmentation run.
HWA_STATUS _TevoTundroStartPreconfiguredLoopback(TEVO_ADAPTER_NODE* node, u32 usePhy, TEVO_STOP_FLAG stop);
HWA_STATUS _TevoTundroExtendedLoopbackTest(TEVO_ADAPTER_NODE* node, u32 usePhy, TEVO_STOP_FLAG stop);
// With `tso` the diagnostics' TCP-segmentation test; otherwise the MAC, transceiver or PHY loopback test
// of the diagnostics API with the built-in parameters (50000 random frames of 64 to 4096 bytes, every
// one confirmed and compared, one hardware error allowed). Afterwards the reset delay is 0, the link is
// reset out of loopback with the settings found at entry and the adapter is stopped. The test's status;
// 1 for a NULL node.
HWA_STATUS _TevoTundroPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u8 usePhy, BOOLEAN tso,
                                                TEVO_STOP_FLAG stop);

// Slot TestExternalLoopback (counts: a TEVO_TUNDRO_EXTERNAL_LOOPBACK_COUNTS; text: the caller's
// 80-character buffer or NULL): the external loopback at 10, 100, 1000 and 10000 Mb/s in turn, each
// speed only when the link capabilities have it and its count is not 0. Stops at the first failing
// speed and returns its status, with its text in the buffer. 1 when no speed ran (also for counts that
// are all 0, and without a counts record) or for a NULL node.
HWA_STATUS _TevoTundroTestExternalLoopback(TEVO_ADAPTER_NODE* node, void* counts, char* text,
                                           TEVO_STOP_FLAG stop);
// One speed of the external loopback: `count` diagnostic frames through a loopback plug at `speed` Mb/s,
// up to five attempts while a frame goes missing or the link does not come. 0 when the run passed with
// at least one compared frame and no compare failure; 0xC86B7017 when it passed otherwise; 0x486B6004
// when the stop flag ended it; another failure as the engine returned it. The link settings found at
// entry are restored out of loopback and the adapter is stopped afterwards. 1 for a NULL node.
HWA_STATUS _TevoTundroPerformExternalLoopback(TEVO_ADAPTER_NODE* node, u32 speed, u32 count, char* text,
                                              TEVO_STOP_FLAG stop);
