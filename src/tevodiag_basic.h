// The basic tests most families take from the generic engines unchanged: link, EEPROM checksum, plain
// transmit, plain receive, fixed-count transmit and receive, transmit-and-receive of one repeated frame,
// the variable-size transmit/receive check, the time-to-link measurement and the wait for a spanning-tree
// frame. Each is a short sequence of device operations around one of the transmit/receive loops.
//
// The families store the first seven in their function tables (TestLink, TestTransmit, TestReceive,
// TestFixedCountTransmit, TestFixedCountReceive, TestTransmitAndReceive,
// TestVariableSizeTransmitAndReceive), so they have the slots' shapes; the EEPROM test is called by the
// TestEeprom operations of the families that keep their checksum word at a fixed address, and the
// time-to-link test and the spanning-tree wait by the diagnostics API.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// Size of the frame buffers the fixed-count and variable-size tests work with.
#define TEVO_BASIC_BUFFER_SIZE 16384u
// The spanning-tree wait's receive buffer and its time-out when the caller gives 0.
#define TEVO_BASIC_SPANNING_TREE_BUFFER_SIZE 2048u
#define TEVO_BASIC_SPANNING_TREE_DEFAULT_TIMEOUT_MS 90000u
// The time-to-link test: its link-check budget over all passes, its passes, the flop checks of a pass
// and their pause, and the poll intervals on fibre and on other media.
#define TEVO_TIME_TO_LINK_BUDGET_MS 30000u
#define TEVO_TIME_TO_LINK_PASSES 5u
#define TEVO_TIME_TO_LINK_FLOP_CHECKS 5u
#define TEVO_TIME_TO_LINK_FLOP_WAIT_MS 600u
#define TEVO_TIME_TO_LINK_FIBER_POLL_MS 500u
#define TEVO_TIME_TO_LINK_POLL_MS 100u
// What the time-to-link test returns when no link came.
#define TEVO_TIME_TO_LINK_FAILED 0xFFFFFFFFu

// The progress word of the fixed-count tests (the u64 of their slots points to it): the caller sets 1
// to end the test; the test writes 3 while it waits for link and 4 while it transmits or receives, and
// 1 when it is done.
#define TEVO_FIXED_COUNT_DONE 1
#define TEVO_FIXED_COUNT_WAITING_FOR_LINK 3
#define TEVO_FIXED_COUNT_RUNNING 4

// Starts the adapter and waits for link (default time-out, not forced). 0 with link, else 0xC86B8007;
// 1 for a NULL node.
HWA_STATUS _TevoGenericTestLink(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);

// Stops the adapter and compares the checksum word at 'checksumWord' with the checksum the adapter
// computes: unequal (or unreadable) gives 0xC86B8006; then a size word that does not verify gives the
// warning 0x486B7019 (an adapter without the size-word operation passes). 0 otherwise; 1 for a NULL node.
HWA_STATUS _TevoGenericTestEeprom(TEVO_ADAPTER_NODE* node, u32 checksumWord);

// Enables the transmitter and sends with the node's TransmitSamePacket (payload pattern 2, or fixed
// frames) or the per-frame transmit loop (random data or size, transmit descriptors, offloads other than
// the tag kinds of bits 28-30). The link settings are not used; a NULL destination is broadcast. The
// loop's result; 0xC86A0003 when TransmitSamePacket is needed and empty; 1 for a NULL node or params.
HWA_STATUS _TevoGenericTestTransmit(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                    HWA_LINK_SETTINGS* linkSettings, u8* destination, u16 dataLength,
                                    void* data, TEVO_STOP_FLAG stop);

// Starts the adapter, enables the receiver and runs the receive loop with the caller's data (the u64
// carries its pointer). The link settings are not used. The loop's result; 1 for a NULL node or params.
HWA_STATUS _TevoGenericTestReceive(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, u16 dataLength, u64 data,
                                   TEVO_STOP_FLAG stop);

// A plain sender: resets the link with the settings, waits for link, always waits 5 s more, then sends
// PacketsToSend broadcast frames of PacketSize bytes, each confirmed, until the progress word (the u64
// points to an s32; 0: none) is 1. 0; 0xC86A2008 without link; the status of a failed transmission,
// which ends the sending. 1 for a NULL node or params.
HWA_STATUS _TevoGenericTestFixedCountTransmit(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                              TEVO_TXRX_PARAMETERS* params, u64 progress);

// A plain receiver: resets the link with the settings and takes (and drops) every frame that arrives
// until PacketsToReceive came or the progress word is 1. The status of the last receive (0xC86B7014
// when none was made); 1 for a NULL node or params.
HWA_STATUS _TevoGenericTestFixedCountReceive(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                             TEVO_TXRX_PARAMETERS* params, u64 progress);

// Sends one repeated frame and takes what comes back through the node's TransmitAndReceiveSamePacket
// (0xC86A0003 when empty). A NULL destination is broadcast; the link settings are not used. 1 for a
// NULL node.
HWA_STATUS _TevoGenericTestTransmitAndReceive(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                              HWA_LINK_SETTINGS* linkSettings, u8* destination,
                                              u32 dataLength, void* data, TEVO_STOP_FLAG stop);

// Sends 802.3 frames of random size with an incrementing payload and checks each frame received against
// the expected payload over the length its length field gives, until the stop flag is 1 or a frame does
// not match. The u64 points to a 6-byte destination buffer, which is overwritten with the broadcast
// address; the parameters' PacketFormat and GenerateRandomPacketSize are changed. 0 when the last
// transmit or receive of the run succeeded; else 0xC86B7014 when a pass found no frame waiting, else 1
// (a mismatch, no link, no start, a NULL node, params or stop flag); 0xC86A0002 without buffers.
HWA_STATUS _TevoGenericTestVariableSizeTransmitAndReceive(TEVO_ADAPTER_NODE* node,
                                                          TEVO_TXRX_PARAMETERS* params, u64 destination,
                                                          TEVO_STOP_FLAG stop);

// Resets the adapter and its link (with the caller's settings, else the current ones) and measures the
// milliseconds until a link that does not flop for five checks 600 ms apart; a flop starts the check
// again, five times at most, within a 30 s budget. Polls every 500 ms on fibre, else every 100 ms.
// 0xFFFFFFFF without link, for a NULL node or when no buffer can be had. The stop flag may be NULL.
u32 _TevoGenericTestTimeToLink(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// Resets the adapter, enables the receiver and waits until a frame to the bridge group address
// 01:80:C2:00:00:00 arrives (*found 1), the stop flag is 1 or the time-out (0 = 90000 ms) passed.
// 'handle' points to the adapter handle (a node serves, its handle being its first field). 0 whether or
// not a frame came; 1 for a missing argument; 0xC86A0002 without a buffer; 0xC86B600C when the reset
// or the receiver fails.
HWA_STATUS _TevoWaitForSpanningTreePacket(HWA_ADAPTER_HANDLE* handle, u32 timeoutMs, u8* found,
                                          TEVO_STOP_FLAG stop);
