// The multi-adapter engines: several adapters of one machine exercised together, as listed in the
// API's multi-adapter list (TevoAddMultiAdapterEntry: node, partner address, role).
//
//   rotating exchange   every listed adapter in turn sends one frame to its partner and drains what it
//                       has received (adapters cabled to each other)
//   lock-step           every listed adapter in turn sends one frame and waits for it to come back
//                       through its external loopback plug
//
// One thread drives all adapters in turn; only that thread updates the rows' counters. The engines
// read the list; the lock-step engine sets a row's NoLink mark when its adapter has no link.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// The largest frame the rotating exchange builds: a larger PacketSize is lowered to this in the caller's
// parameters.
#define TEVO_MULTI_MAX_PACKET_SIZE 0x2FF0u
// The rotating exchange's receive capacity and the largest piece of a frame it hands the device layer.
#define TEVO_MULTI_PIECE_BYTES 2048u
// How long the lock-step engine waits for a sent frame to come back, in milliseconds.
#define TEVO_MULTI_RECEIVE_WAIT_MS 200u

// Starts the rotating exchange: with link settings every adapter's link is reset first; every adapter
// is started with both units on and its test queues selected, the exchange runs, and every adapter is
// stopped again. 1 when a row has no node (also for an empty list) or no parameters are given; else
// the exchange's result.
HWA_STATUS _TevoStartMultipleAdapterTxRx(TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
                                         u16 dataLength, void* data, TEVO_STOP_FLAG stop);

// The rotating exchange on started adapters. Roles 1 and 2 send, roles 1 and 3 drain, role 0 is
// skipped (and not polled for link). 0 once the exchange ran (until the stop flag, or until one row
// sent PacketsToSend frames); 0xC86A2008 when a polled adapter has no link; 1 when no row is active,
// a buffer could not be had or the parameters are missing.
HWA_STATUS _TevoGenericMultipleAdapterTxRx(TEVO_TXRX_PARAMETERS* params, u16 dataLength, void* data,
                                           TEVO_STOP_FLAG stop);

// Sets up every listed adapter's external loopback and runs the multi-adapter lock-step. 1 for NULL
// parameters or stop flag, 0xC86B600E for an empty list, the first failing set-up's status, else the
// lock-step's result.
HWA_STATUS _TevoLaunchMultipleAdapterExternalLoopback(TEVO_TXRX_PARAMETERS* params, u32 loopbackMode,
                                                      TEVO_STOP_FLAG stop);

// The node's SetupExternalLoopback operation: 1 for no node, 0xC86A0003 when the family has none.
HWA_STATUS _TevoCallSetupExternalLoopback(TEVO_ADAPTER_NODE* node, u32 loopbackMode, TEVO_TXRX_PARAMETERS* params);

// Lock-step over the listed adapters: each adapter of a role other than 0 in turn sends one frame to its
// partner address and waits for it to come back. Every row (role 0 too) must have link. A frame that
// came back altered (VerifyReceiveData) counts toward the receive target and makes the result 0x486B701A;
// otherwise 0 when the last exchange succeeded, 1 when it failed (or none ran); 0xC86A2008 when an
// adapter had no link.
HWA_STATUS _TevoGenericMultiTransmitAndReceiveLockStep(TEVO_TXRX_PARAMETERS* params, TEVO_STOP_FLAG stop);
