// Four small generic tests of the diagnostics engines: the wake-up packet filters with the wake-up
// status they latch, Energy-Efficient Ethernet low-power idle before, during and after traffic, the
// flash security state the device layer reports, and the cable diagnostic (time-domain reflectometry)
// of an external PHY reached through its vendor registers.
//
// The families store TevoTestWakeUpFilters in TestWakeUpFilters, TevoGenericTestEee in TestEee and
// TevoGenericTestFlashSecurity in TestFlashSecurity of the node's function table; their cable-quality
// routines call _TevoGenericGetCableQualityAq.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "hwadebug.h"
#include "tevodiag.h"
#include "tevodiag_feature.h"

struct TEVO_ADAPTER_NODE;

// ---- wake-up filters -------------------------------------------------------------------------------------

// The filter set written before each frame (HwaSetWakeUpFilters).
#define TEVO_WAKE_UP_FILTERS 0x000F00FFu
// Wake-up status bits: magic packet, exact address, multicast and broadcast match.
#define TEVO_WAKE_UP_STATUS_MAGIC 0x02u
#define TEVO_WAKE_UP_STATUS_EXACT 0x04u
#define TEVO_WAKE_UP_STATUS_MULTICAST 0x08u
#define TEVO_WAKE_UP_STATUS_BROADCAST 0x10u
// The frames the test sends, in order.
#define TEVO_WAKE_UP_FRAMES 3u
// Their packet formats: the magic-packet payload (six 0xFF bytes, then the node MAC repeated) and a
// random payload.
#define TEVO_WAKE_UP_FORMAT_MAGIC 0xFF37000Eu
#define TEVO_WAKE_UP_FORMAT_RANDOM 0xFF370001u

// The status bits a frame of the test may latch: frame 0 (magic, broadcast) 0x1A, frame 1 (magic, to the
// node) 0x06, frame 2 (random, broadcast) 0x18; 0 for any other frame number.
u32 _TevoWakeUpAllowedStatus(u32 frame);
// TRUE when a wake-up status passes for the frame: it holds at least one of the frame's allowed bits and
// none outside them (a device that never latches a wake-up event must not pass).
BOOLEAN _TevoWakeUpStatusPasses(u32 frame, u32 wakeUpStatus);

// One wake-up test frame of `length` bytes in the transmit buffer out on the current queue and back into the
// receive buffer, its failures said with `failMask` and its arrival with `traceMask` (the wake-up tests'
// texts). 0 when it came back; the transmit's status, 0xC86B7014 when it did not come back, 0xC86B7015
// when it failed validation, or the receive's other status.
HWA_STATUS _TevoWakeUpFrameExchange(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                    TEVO_FEATURE_BUFFERS* buffers, u16 length, TEVO_STOP_FLAG stop,
                                    HWA_DEBUG_MASK failMask, HWA_DEBUG_MASK traceMask);

// Sends the three wake-up frames in loopback, one at a time, and checks the wake-up status each one
// latched. Leaves the filter set at TEVO_WAKE_UP_FILTERS and the adapter stopped. 0 when all three
// passed; 0xC86A2013 when the buffers cannot be had; the device layer's status of a refused filter,
// status clear, transmit or status read; 0xC86B7014 or 0x486B701A when a frame did not come back (or
// only frames for another station did); 0xC86B8020 when a status failed its frame's check.
HWA_STATUS TevoTestWakeUpFilters(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                 HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// ---- EEE
// ---------------------------------------------------------------------------------------------------

// The EEE settings the test uses by number (HwaGetEeeSetting / HwaSetEeeSetting).
#define TEVO_EEE_SETTING_ENABLE_1 1u
#define TEVO_EEE_SETTING_ENABLE_2 2u
#define TEVO_EEE_SETTING_ENABLE_3 3u
#define TEVO_EEE_SETTING_FORCE_AUTONEG 5u
#define TEVO_EEE_SETTING_LOW_POWER_IDLE 7u
// The callback runs this often while the traffic runs, and gives up after this long.
#define TEVO_EEE_CALLBACK_INTERVAL_MS 250u
#define TEVO_EEE_CALLBACK_LIMIT_MS 30000u

// What the EEE test hands its periodic callback.
struct TEVO_EEE_CALLBACK_CONTEXT {
    TEVO_ADAPTER_NODE* Node;
    TEVO_STOP_FLAG Stop; // the caller's stop flag: set to 1 to end the traffic
    HWA_STATUS* Status;  // the test's status
    u64 ElapsedMs;       // time the traffic has run
    BOOLEAN Done;        // the callback ended the traffic
};

// Checks that the link idles in low power before traffic, that traffic wakes it (seen by the callback)
// and that it idles again afterwards. linkSettings is an HWA_LINK_SETTINGS record or NULL (then PHY
// loopback with forced EEE auto-negotiation); the stop flag is required. Leaves the EEE support as it
// found it, the adapter stopped, no callback registered and the stop flag back at 0 when the callback
// ended the traffic. 0 when it passed; the start's status when the adapter did not start; 0xC86B8022
// when an idle check failed or the traffic never woke the link within 30 s (the idle failures do not
// stop the test).
HWA_STATUS TevoGenericTestEee(TEVO_ADAPTER_NODE* node, void* linkSettings, TEVO_STOP_FLAG stop);

// The EEE test's periodic callback (context: TEVO_EEE_CALLBACK_CONTEXT): counts the node's callback
// interval into the elapsed time and ends the traffic once the link left low-power idle, or with
// 0xC86B8022 after 30 s.
void TevoEeeTestCallback(void* context);

// ---- flash security
// ------------------------------------------------------------------------------------------

// NVM programming modes the test tells apart (HwaGetNvmProgrammingMode).
#define TEVO_NVM_MODE_NORMAL 0u
#define TEVO_NVM_MODE_NOT_IMPLEMENTED 3u

// 0 when the device reports the normal programming mode, 0xC86B8014 when it cannot tell (mode 3),
// 0xC86B8029 for any other mode. Changes nothing.
HWA_STATUS TevoGenericTestFlashSecurity(TEVO_ADAPTER_NODE* node);

// ---- cable diagnostic through an external PHY
// --------------------------------------------------------------

// The external PHY's vendor device and its TDR registers (HwaReadPhyRegister16Ex / HwaWritePhyRegister16Ex
// with the device as page).
#define TEVO_TDR_MMD_DEVICE 30u
#define TEVO_TDR_CONTROL 0xC470u // write TEVO_TDR_START; reads TEVO_TDR_RUNNING while it runs
#define TEVO_TDR_START 0x0010u
#define TEVO_TDR_RUNNING 0x0010u
#define TEVO_TDR_STATUS 0xC800u // four 3-bit pair fields; any nonzero field: bad cable
#define TEVO_TDR_STATUS_FAULTS 0x7777u
#define TEVO_TDR_PAIR_A_REFLECTION 0xC801u // then B, C, D every second register
#define TEVO_TDR_REFLECTION_SHIFT 8u       // bits 15-8: distance in meters of the worst reflection
#define TEVO_TDR_POLLS 200u
#define TEVO_TDR_POLL_MS 100u
#define TEVO_TDR_PAIRS 4u

// Resets the adapter and runs the PHY's cable diagnostic. distances gets the worst reflection of pairs
// D, C, B, A in that order (entry 3 is pair A); *cableGood is TRUE when no pair reports a fault. TRUE
// when the diagnostic completed, FALSE when it still ran after 200 polls (about 20 s) or an argument is
// missing.
BOOLEAN _TevoGenericGetCableQualityAq(TEVO_ADAPTER_NODE* node, u32* distances, BOOLEAN* cableGood);
