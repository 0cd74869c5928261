// The gigabit family's loopback tests: its loopback engine and the wrappers by loopback kind (MAC, PHY,
// transceiver), the preconfigured and extended loopback tests with their built-in parameters, and the
// external loopback at 10, 100 and 1000 Mb/s with its link set-up.
//
// Diagnostics-layer code: compiled into the diagnostics library (it drives the lock-step engines and
// calls the diagnostics API), not into the adapter modules. Its fill rows (_TevoKeltoLoopbackFill) store
// the handlers in a gigabit node's function table.
#pragma once
#include "hwatypes.h"
#include "kelto_d_port.h"
#include "tevoapi.h"
#include "tevodiag.h"

// Packets per round of the loopback engine: a run of N packets may resume after a missing packet
// N / 5000 times (at least once), and gives up after more than max(N / 5000, 3) resumptions.
#define TEVO_KELTO_LOOPBACK_PACKETS_PER_ROUND 5000u
#define TEVO_KELTO_LOOPBACK_MIN_RETRY_LIMIT 3u
// Attempts of one external-loopback speed when the frame went missing or the link did not come.
#define TEVO_KELTO_EXTERNAL_LOOPBACK_ATTEMPTS 5u
// The caller's message buffer of the external loopback test, terminator included.
#define TEVO_KELTO_EXTERNAL_MESSAGE_SIZE 80u

// The caller's request of the external loopback test (test 8): packets to run at each speed; a count
// of 0 skips that speed.
struct TEVO_KELTO_EXTERNAL_LOOPBACK_REQUEST {
    u32 PacketsAt10;
    u32 PacketsAt100;
    u32 PacketsAt1000;
};

// The fill rows of the loopback handlers: Loopback, TestLoopback, TestPhyLoopback, TestMacLoopback (not
// on the g103), TestTcvrLoopback (media other than copper: the PHY loopback on the g105, which loops in its
// PHY), PreconfiguredLoopbackTest, ExtendedLoopback, TestExternalLoopback and SetupExternalLoopback. The
// Loopback slot runs _TevoKeltoLoopback with the adapter's link settings in the node's default loopback
// kind (_TevoLoopbackSlot); the frames go to the port's own address.
extern const TEVO_FILL _TevoKeltoLoopbackFill;

// The loopback engine. Sets the link up with `linkSettings` (the adapter reports it through the link
// state) and runs the lock-step engine to the port's own address in rounds: after a round that lost a
// frame the adapter is restarted for the test and the run resumes from the packets received, up to
// PacketsToSend / 5000 rounds (1 when that is 0 or PacketsToSend is 0xFFFFFFFF). Leaves early on a stop,
// on more missing rounds than DiagTestMaxMissingPackets (without ContinueOnMissingPacket), on more
// hardware errors (CRC and alignment) than HwStatErrorThreshold (with StopOnHwStatError). Ends with the
// transmit and receive units off and the node's family block refreshed.
// 0 or the lock-step result; 0xC86B701B when the link state shows another loopback mode than the one
// the settings ask for (nothing is sent); 0xC86B701C when the engine passed without a packet sent;
// 1 for a NULL node, parameter block or settings. Changes the parameter block as the run needs it.
HWA_STATUS _TevoKeltoLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
                              u16 payloadLength, void* payload, TEVO_STOP_FLAG stop);

// Slot TestLoopback: clears the hardware statistics, starts the adapter and runs _TevoKeltoLoopback in
// loopback kind `kind` with the given link settings (NULL: the adapter's current ones; the caller's
// record is not changed); then resets the link out of loopback and stops the adapter. The loopback's
// result; 1 for a NULL node or parameter block.
HWA_STATUS _TevoKeltoTestLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                  HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                  TEVO_STOP_FLAG stop, u32 kind);
// Slots TestPhyLoopback, TestMacLoopback, TestTcvrLoopback: _TevoKeltoTestLoopback in kind 2, 1 and 3.
HWA_STATUS _TevoKeltoTestPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                     TEVO_STOP_FLAG stop);
HWA_STATUS _TevoKeltoTestMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                     TEVO_STOP_FLAG stop);
HWA_STATUS _TevoKeltoTestTcvrLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                      TEVO_STOP_FLAG stop);

// Slots PreconfiguredLoopbackTest and ExtendedLoopback (side 0 MAC, 1 PHY or transceiver): the
// preconfigured loopback (test 17) and the extended one (test 18), which adds a TCP-segmentation pass
// where the adapter offers it. _TevoKeltoPerformPreconfiguredLoopbackTest's result.
HWA_STATUS _TevoKeltoPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u32 phySide, TEVO_STOP_FLAG stop);
HWA_STATUS _TevoKeltoExtendedLoopbackTest(TEVO_ADAPTER_NODE* node, u32 phySide, TEVO_STOP_FLAG stop);

// The preconfigured loopback with the built-in parameters: the MAC, PHY or transceiver loopback test of
// the diagnostics API (SGMII ports without PHY loopback, and SerDes ports without link, take the MAC
// loopback), run twice: with the receive share of the packet buffer at its minimum, then at its maximum
// (one pass and no change on the g101 to g106). With `tso` the last pass runs with TCP segmentation when
// the adapter offers it. A failed first pass ends the test; the packet-buffer allocation is restored. The
// hub parts g119 to g123 run _TevoHubrixPerformPreconfiguredLoopbackTest instead. The last pass's
// status; 1 for a NULL node.
HWA_STATUS _TevoKeltoPerformPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u32 phySide, BOOLEAN tso,
                                                      TEVO_STOP_FLAG stop);
// The hub parts' form: one run of the PHY (side 1) or MAC loopback test with random sizes up to 1024
// bytes, with TCP segmentation when asked and offered.
HWA_STATUS _TevoHubrixPerformPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u32 phySide, BOOLEAN tso,
                                                       TEVO_STOP_FLAG stop);
// The receive share of the packet buffer for pass 1 (maximum) or pass 0 (minimum). Its status.
HWA_STATUS _TevoKeltoSetRxPacketBuffer(TEVO_ADAPTER_NODE* node, u32 pass);

// Slot TestExternalLoopback (request: a TEVO_KELTO_EXTERNAL_LOOPBACK_REQUEST; message: the caller's
// 80-character buffer or NULL): the external loopback at 10, 100 and 1000 Mb/s in turn, each speed with
// its packet count (0 skips it; the g101 to g106 skip 1000). Stops at the first
// failing speed and returns its status, with its text in the message buffer. 1 for a NULL node or
// request, for counts that are all 0, and when no speed was left to run.
HWA_STATUS _TevoKeltoTestExternalLoopback(TEVO_ADAPTER_NODE* node, void* request, char* message,
                                          TEVO_STOP_FLAG stop);
// One speed of the external loopback: `count` diagnostic frames through a loopback plug at `speed`
// Mb/s, up to five attempts while a frame goes missing or the link does not come. 0 when every frame
// came back and compared; 0xC86B7017 when the run passed without a verified frame or with a verify
// failure; 0x486B6004 when the stop flag ended it; another failure as the engine returned it. The link
// settings are restored and the adapter stopped afterwards.
HWA_STATUS _TevoKeltoExternalLoopbackAtSpeed(TEVO_ADAPTER_NODE* node, u32 speed, u32 count, char* message,
                                             TEVO_STOP_FLAG stop);

// Slot SetupExternalLoopback (the engines pass the speed in Mb/s in the loopback-mode argument; the
// parameter block is not used): starts the adapter and forces the PHY to 10 or 100 Mb/s full duplex
// (the MAC to the same speed), or at 1000 Mb/s resets the link forced to the highest speed in PHY
// loopback; then turns both units on and clears the node's statistics. 0 (also while the link is not
// up yet); 0xC86A0003 for another speed; a failed link reset's status at 1000 Mb/s; 1 for a NULL node.
HWA_STATUS _TevoKeltoSetupExternalLoopback(TEVO_ADAPTER_NODE* node, u32 speed, TEVO_TXRX_PARAMETERS* params);
