// The IEEE 1588 time-synchronisation tests of the diagnostics engines.
//
// Two adapters on one link run a minimal IEEE 1588 exchange. The master sends a Sync (its transmit time
// stamp T1 latched by the hardware) and a Follow_Up carrying T1 every SyncInterval, and answers each
// Delay_Req with a Delay_Resp carrying the time it received it (T4). The slave takes T2 when the Sync
// arrives, sends a Delay_Req at the Follow_Up (T3), and at the Delay_Resp works out the path delay
// ((T4 - T1) - (T3 - T2)) / 2 and the offset T1 + delay - T2, steps its clock by the offset and, every
// SampleCount exchanges, tunes its clock frequency by the mean offset when that is below the clock's
// threshold. Both run until the stop flag is 1. The support test sends time-stamped frames to itself in
// loopback and asks the family whether both stamps were taken.
//
// Time-sync frames: Ethernet II, a 34-byte IEEE 1588 header (message type, sequence id), IPv4, TCP and an
// 8-byte payload (0, or T1 in a Follow_Up and T4 in a Delay_Resp). A received frame counts as one when
// its EtherType (behind one 802.1Q tag too) is 0x88F7.
//
// The families store these in TestTimesyncMasterMode, TestTimesyncSlaveMode and TestTimeSync of the node's
// function table; the API (TevoTestTimesync) prepares the adapter before it calls the first two.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// IEEE 1588 message types (the first byte of the header, taken whole).
#define TEVO_PTP_MESSAGE_SYNC 0u
#define TEVO_PTP_MESSAGE_DELAY_REQ 1u
#define TEVO_PTP_MESSAGE_FOLLOW_UP 8u
#define TEVO_PTP_MESSAGE_DELAY_RESP 9u

// The IEEE 1588 header, the time-sync frame's payload and where the header keeps the sequence id.
#define TEVO_PTP_HEADER_BYTES 34u
#define TEVO_PTP_PAYLOAD_BYTES 8u
#define TEVO_PTP_SEQUENCE_ID_OFFSET 30u

// Transmit-stamp reads after each send (100 us apart) and send attempts per Sync or Delay_Req.
#define TEVO_TIMESYNC_STAMP_READS 6u
#define TEVO_TIMESYNC_STAMP_WAIT_US 100u
#define TEVO_TIMESYNC_SEND_ATTEMPTS 11u
// Frames the support test sends at most.
#define TEVO_TIMESYNC_SUPPORT_FRAMES 256u
// The support test's frame format: packet type 0x37, payload pattern 1.
#define TEVO_TIMESYNC_SUPPORT_PACKET_FORMAT 0xFF370001u

// Sends one time-sync frame with the message type, sequence id and 8-byte payload on the transmit queue
// the parameters select, after releasing any latched transmit stamp, and reads the new transmit stamp
// into params->TxTimestamp (0 when none appeared within six reads). The transmit's status; 0xC86A0002
// when no frame buffer can be had; 1 for a NULL node or record.
HWA_STATUS _TevoSendTimesyncMessage(TEVO_ADAPTER_NODE* node, TEVO_TIMESYNC_PARAMETERS* params, u8 messageType,
                                    u16 sequenceId, u64 payload);

// The master: Syncs and Follow_Ups every SyncInterval, a Delay_Resp for every Delay_Req of the current
// exchange, until the stop flag is 1. The status of the last receive or send; 0xC86A0002 when the frame
// buffer could not be had (nothing runs); 1 for a NULL node or record.
HWA_STATUS _TevoGenericTestTimesyncMasterMode(TEVO_ADAPTER_NODE* node, TEVO_TIMESYNC_PARAMETERS* params,
                                              TEVO_STOP_FLAG stop);

// The slave: the four stamps of each exchange, the path delay, the clock step and, every SampleCount
// samples, the frequency tuning, until the stop flag is 1. Leaves the samples in params->Samples (a
// block of the record's owner, replaced at every run). The status of the last receive or send;
// 0xC86A0002 when the frame buffer or the sample block could not be had (nothing runs); 1 for a NULL node
// or record.
HWA_STATUS _TevoGenericTestTimesyncSlaveMode(TEVO_ADAPTER_NODE* node, TEVO_TIMESYNC_PARAMETERS* params,
                                             TEVO_STOP_FLAG stop);

// The support test: up to 256 time-stamped frames in loopback, each received and its two stamps checked
// by the family (HwaCheckTimesyncTimestamps). Switches the offloads off, puts the descriptor types back
// to legacy and stops the adapter. 0 when every frame passed; 0xC86B8017 when a check failed; the send's
// status, 0xC86B7014 or 0x486B701A when a frame did not go out or come back; 0xC86A0002 when the buffers
// cannot be had; 1 for a NULL node or record.
HWA_STATUS _TevoGenericTestTimeSync(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                    HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
