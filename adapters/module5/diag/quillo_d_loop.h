// The 40-gigabit family's loopback tests: the loopback slot (the diagnostics library's shared engine), the
// loopback test in a given mode and its fixed-mode variants (MAC, PHY, switch, PCS, transceiver), the
// preconfigured MAC/PHY loopback and the TCP-segmentation run, and the external loopback over the
// supported speeds.
//
// Diagnostics-layer code: compiled into the diagnostics library (it drives the lock-step engines and the
// diagnostics API), not into the adapter modules. The binding (quillo_d.cpp) stores the handlers.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// Attempts of one external-loopback speed while a frame goes missing or the link does not come.
#define TEVO_QUILLO_EXTERNAL_LOOPBACK_ATTEMPTS 5u
// The caller's text buffer of the external loopback test, terminator included.
#define TEVO_QUILLO_EXTERNAL_TEXT_SIZE 80u

// The packet counts the test dispatcher hands to the external loopback test; a count of 0 skips that
// speed. The leading count (10 Mbit/s) is not used by this family.
struct TEVO_QUILLO_EXTERNAL_LOOPBACK_COUNTS {
    u32 PacketsAt10;
    u32 PacketsAt100;
    u32 PacketsAt1000;
    u32 PacketsAt2500;
    u32 PacketsAt5000;
    u32 PacketsAt10000;
    u32 PacketsAt40000;
};

// Mbit/s of an AutoNegAdvertisedSpeedDuplex speed flag (the fastest speed it names); 0 for none.
u32 _TevoQuilloSpeedMbps(u32 speedFlag);

// Slot Loopback: the families' loopback engine (_TevoRunFamilyLoopback, tevodiag_familyloop.h) with its
// frames to the port's own address.
HWA_STATUS _TevoQuilloLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                               TEVO_STOP_FLAG stop);

// Slot TestLoopback: clears the hardware statistics, starts the adapter and runs _TevoQuilloLoopback in
// `loopbackMode` with the caller's link settings (NULL: the adapter's current ones; the caller's record is
// not changed); then resets the link out of loopback and stops the adapter. The loopback's result.
HWA_STATUS _TevoQuilloTestLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                   TEVO_STOP_FLAG stop, u32 loopbackMode);
// Slots TestMacLoopback, TestPhyLoopback, TestSwitchLoopback, TestPcsPhyLoopback and TestTcvrLoopback:
// _TevoQuilloTestLoopback in mode 1, 2, 6, 7 and 2 (the transceiver loops in the PHY on this family).
HWA_STATUS _TevoQuilloTestMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                      TEVO_STOP_FLAG stop);
HWA_STATUS _TevoQuilloTestPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                      TEVO_STOP_FLAG stop);
HWA_STATUS _TevoQuilloTestSwitchLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                         HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                         TEVO_STOP_FLAG stop);
HWA_STATUS _TevoQuilloTestPcsPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                         HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                         TEVO_STOP_FLAG stop);
HWA_STATUS _TevoQuilloTestTcvrLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                       HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                       TEVO_STOP_FLAG stop);

// Slots PreconfiguredLoopbackTest and ExtendedLoopback (PHY flag: 1 the PHY, anything else the MAC):
// _TevoQuilloPerformPreconfiguredLoopbackTest without and with the TCP-segmentation run.
HWA_STATUS _TevoQuilloPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u32 usePhy, TEVO_STOP_FLAG stop);
HWA_STATUS _TevoQuilloExtendedLoopbackTest(TEVO_ADAPTER_NODE* node, u32 usePhy, TEVO_STOP_FLAG stop);
// With `tso` the diagnostics' TCP-segmentation test; otherwise the MAC or PHY loopback test of the
// diagnostics API with the built-in parameters (50000 random diagnostic frames of 64 to 4096 bytes, every
// one confirmed and compared, one hardware error allowed). Afterwards the reset delay is 0, the link is
// reset out of loopback with the settings found at entry and the adapter is stopped. The test's status;
// 1 for a NULL node.
HWA_STATUS _TevoQuilloPerformPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u8 usePhy, BOOLEAN tso,
                                                       TEVO_STOP_FLAG stop);

// Slot TestExternalLoopback (counts: a TEVO_QUILLO_EXTERNAL_LOOPBACK_COUNTS; text: the caller's
// 80-character buffer or NULL; stop: may be NULL): the external loopback at 100, 1000, 2500, 5000, 10000
// and 40000 Mbit/s in turn, each speed only when the link capabilities have it and its count is not 0.
// The boards whose loopback plug runs at one speed only are held to it: 10 Gbit/s on 0xC954 and 0xC962,
// 1 Gbit/s on 0xC961. Stops at the first failing speed and returns its status, with its text in the
// buffer. 1 when no speed ran (also for counts that are all 0, and without a counts record) or for a NULL
// node.
HWA_STATUS _TevoQuilloExternalLoopbackTest(TEVO_ADAPTER_NODE* node, void* counts, char* text,
                                           TEVO_STOP_FLAG stop);
// One speed of the external loopback: `count` diagnostic frames to the broadcast address through a
// loopback plug, the link advertising `speedFlag` only, up to five attempts while a frame goes missing or
// the link does not come. 0 when the run passed with at least one compared frame and no compare failure;
// 0xC86B7017 when it passed otherwise; 0x486B6004 when the stop flag ended it; another failure as the
// engine returned it. A failure's line is appended to `text` (within its 80 characters). The link
// settings found at entry are restored out of loopback and the adapter is stopped afterwards. 1 for a
// NULL node.
HWA_STATUS _TevoQuilloExternalLoopbackAtSpeed(TEVO_ADAPTER_NODE* node, u32 speedFlag, u32 count, char* text,
                                              TEVO_STOP_FLAG stop);
