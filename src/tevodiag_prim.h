// The packet primitives of the diagnostics engines: sending one frame, waiting for and taking one frame
// off a receive queue, deciding whether a received frame was meant for the adapter, comparing it with
// the frame that was sent, and the per-frame VLAN tag and IPsec security-association choices the
// transmit engines make before each frame.
//
// The engines never touch a descriptor ring themselves; they go through these routines, which keep the
// node's statistics and store the first mismatching frame pair in the node's FailedPacket record so that
// a caller can show it. None of them keeps state of its own besides the node's counters; the counter
// increments are not locked (in the threaded engines each thread passes its own queue).
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;
struct TEVO_HEADER_STACK;

// ---- per-queue records ------------------------------------------------------------------------------

// One record per queue of the threaded engines and of the Vqpool test, reachable through the node's
// queue-record pointer (TEVO_ADAPTER_NODE::PoolRecords; NULL outside those tests). A record's MacAddress
// is accepted as destination of frames received on its queue.
struct TEVO_QUEUE_RECORD {
    u8* TxBuffer; // 16384 bytes
    u8* RxBuffer; // 16384 bytes
    u8 MacAddress[6];
    TEVO_HEADER_STACK* HeaderStack; // a private copy of the node's header stack
    // Counted by the queues' worker threads while the framework sums them: read and written only
    // through _TevoCounterRead/_TevoCounterWrite/_TevoCounterAdd (tevodiag.h).
    u64 RxPackets; // frames accepted on this record's queue
    u64 TxPackets; // the first record counts the frames sent on every queue
    // The threaded framework's lock, taken by its workers around what they share: the node's header
    // stack and frame compare store, the adapter's offload context and transmit path. NULL: no lock.
    HWA_SPIN_LOCK* SharedLock;
};

// The part of a received frame a buffer of 'capacity' bytes holds: the device layer may report the whole
// length of a frame longer than the buffer it was given.
inline u32 _TevoReceivedBytes(u32 reported, u32 capacity) {
    return reported < capacity ? reported : capacity;
}

// The node's queue records, or NULL.
TEVO_QUEUE_RECORD* _TevoGetQueueRecords(TEVO_ADAPTER_NODE* node);
// The record of one queue, or NULL when the node has none or the queue is past its records.
TEVO_QUEUE_RECORD* _TevoGetQueueRecord(TEVO_ADAPTER_NODE* node, u32 queue);

// ---- sending ----------------------------------------------------------------------------------------

// The length a frame of `length` bytes goes out with on the adapter: on the two gigabit members that send
// whole 128-byte blocks (revision 0) the next multiple of 128 (at least one block; only a length whose
// padding would not fit 16 bits is cut down instead), else `length`.
u32 _TevoSentFrameLength(HWA_ADAPTER_HANDLE handle, u32 length);
// Sends one frame on a queue. 'options' NULL sends the frame as one whole buffer (HWA_TX_OPTION_LAST_BUFFER);
// the device layer always gets a copy of the word. On the two gigabit members that need it the frame goes
// out with the length _TevoSentFrameLength gives, padded with zeros (a copy: the caller's buffer holds
// only its own bytes). With UseTxDescriptor the context template
// (when nonzero) goes first and a data template whose second word is nonzero carries the frame (its low
// 16 bits, when nonzero, give the length). ConfirmEveryTransmit waits up to 500 ms for each frame. A
// failed transmit returns the device layer's status with nothing counted; on success the frame is
// counted, the transmit queue advances when the node has queue records, and the pacing delay follows
// (PacketPacingMicrosecondValue, 2 us when 0, none with TxPacketPacingDisabled). 0 on success.
HWA_STATUS _TevoSendOnePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 queue, u8* frame,
                              u32 length, HWA_TRANSMIT_OPTIONS* options);
// Counts one transmitted frame: through the family's CountTransmittedPacket callback with
// UseTevoHardwareStats (its result is returned unless it is 0xC86A0003), else in the first queue record
// and in PacketsSent. 0.
HWA_STATUS _TevoCountTransmittedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params);

// ---- receiving --------------------------------------------------------------------------------------

// Polls the queue's ready receive descriptors every 5 us for up to 'milliseconds' (the node's periodic
// callback runs on queue 0 while waiting). The count as soon as it is nonzero, 0 on timeout. The stop
// flag is not looked at.
u32 _TevoWaitForReceivedPackets(TEVO_ADAPTER_NODE* node, u32 queue, u32 milliseconds, TEVO_STOP_FLAG stop);
// Waits up to 'milliseconds' for a frame on the queue and takes ready frames, each with its write-back
// descriptor (four dwords), until one is for the node (_TevoIsPacketForAdapterOnQueue). TRUE with that
// frame in the buffer (of 'capacity' bytes) and its descriptor; FALSE when none came, the queue ran empty,
// a receive failed or the stop flag was raised. Like every receive drain here it takes at most
// TEVO_RECEIVE_DRAIN_FRAMES frames and goes on for at most TEVO_RECEIVE_DRAIN_MS: a stream of frames
// for other stations ends it instead of holding the test.
BOOLEAN _TevoReceiveFrameForNode(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 queue,
                                 u32 milliseconds, u8* buffer, u32 capacity, u32 descriptor[4],
                                 TEVO_STOP_FLAG stop);
#define TEVO_RECEIVE_DRAIN_FRAMES 8192u
#define TEVO_RECEIVE_DRAIN_MS 1000u
// Waits up to 200 ms for a frame on the queue and takes ready frames until one is for the adapter.
// *length is the buffer's capacity on entry and the received length on success. The receive status word
// of the last frame taken is copied to *receiveStatus when given. 0 with the frame in the buffer;
// 0x486B701A when only frames for somebody else were pending (or came for longer than a drain's bound);
// 0xC86B7014 on timeout or a receive error.
// Never a device-layer status.
HWA_STATUS _TevoPollForAndReceivePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 queue,
                                        u8* buffer, u32* length, TEVO_STOP_FLAG stop, u32* receiveStatus);

// ---- the destination filter ---------------------------------------------------------------------------

// TRUE when the frame is addressed to the node (its MAC address, the queue record's address, an address
// programmed for the queue, or broadcast with AcceptBroadcastPackets) and, with RestrictToExpectedSource
// and a nonzero ExpectedSourceAddress, comes from that source.
BOOLEAN _TevoIsPacketForAdapterOnQueue(TEVO_ADAPTER_NODE* node, const u8* frame, TEVO_TXRX_PARAMETERS* params,
                                       u32 queue);
// The same for queue 0.
BOOLEAN _TevoIsPacketForAdapter(TEVO_ADAPTER_NODE* node, const u8* frame, TEVO_TXRX_PARAMETERS* params);

// ---- verification -----------------------------------------------------------------------------------

// Counts a received frame and judges it: with VerifyReceiveData and an expected frame the data from byte
// 44 must match; with VerifyPacketDataCrc the diagnostic frame's data CRC must hold. Counts the verdict
// in the good or bad received frames and returns it.
BOOLEAN _TevoValidateReceivedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* received,
                                    u32 receivedLength, const u8* expected, u32 expectedLength);
// Compares every (100 / percentage)-th byte from byte 44 over the shorter length (0 or above 100 means
// every byte). A match counts a compare success; a mismatch counts a compare error and stores both frames
// (at most 16384 bytes each) with the first differing offset in the node's FailedPacket record.
BOOLEAN _TevoComparePackets(TEVO_ADAPTER_NODE* node, const u8* received, u32 receivedLength, const u8* expected,
                            u32 expectedLength, u32 percentage);
// _TevoComparePackets at 100 percent; the packet format is not used.
BOOLEAN _TevoComparePacketData(TEVO_ADAPTER_NODE* node, u64 packetFormat, const u8* received,
                               u32 receivedLength, const u8* expected, u32 expectedLength);
// As _TevoComparePackets but from byte 0 (for frames whose expected copy has the hardware's edits).
BOOLEAN _TevoCompareWholePackets(TEVO_ADAPTER_NODE* node, const u8* received, u32 receivedLength,
                                 const u8* expected, u32 expectedLength, u32 percentage);
// Every byte from 'offset'; an offset at or beyond the length compares nothing and counts as a match.
BOOLEAN _TevoComparePacketsFromOffset(TEVO_ADAPTER_NODE* node, const u8* received, u32 receivedLength,
                                      const u8* expected, u32 expectedLength, u32 offset);
// The data CRC of a diagnostic frame (formats from 0xFFFFFFFFFF020000 up; lower formats pass uncounted):
// CRC-32 over the frame with bytes 44..47 taken as zero against the big-endian value at 44. Counts a
// match or an error.
BOOLEAN _TevoCheckPacketDataCrc(TEVO_ADAPTER_NODE* node, u64 packetFormat, const u8* frame, u32 length);
// TRUE when bytes 14..35 hold the diagnostic template (four zero bytes and "ADAPTER DIAGNOSTIC").
BOOLEAN _TevoIsDiagnosticPacket(const u8* frame);
// TRUE when every frame the parameters may have built (PacketSize, or with GenerateRandomPacketSize the
// larger of it and the random bounds, plus 8 bytes with AddFabricTag) fits a buffer of 'bufferBytes'.
// The builder fills as much as the parameters ask: engines check their buffers with this first. When a
// frame would not fit, "<name>: packet size above the <frameBytes>-byte frame buffers" is printed.
BOOLEAN _TevoFrameSizesFit(const TEVO_TXRX_PARAMETERS* params, u32 bufferBytes, u32 frameBytes,
                           const char* name);

// ---- per-frame VLAN tag and security association -----------------------------------------------------

// With the IPsec offload enabled on the adapter: makes SA (counter mod used-SA count) current and, when
// EnableOffloads asks for IPsec, switches PacketFormat to the IPsec frame type keeping its payload
// pattern. 0.
HWA_STATUS _TevoLsetIpSec(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 counter);
// Advances *vlanId (0..4094, wrapping to 0) to the next id enabled in the adapter's VLAN filter
// (VlanFilteringEnabled; 0 when none is) or by one (VlanStrippingEnabled), and marks *options to insert
// it (bit 2 set, the id in bits 16-31). Without either flag nothing changes. 0.
HWA_STATUS _TevoGetNextVlanTag(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_TRANSMIT_OPTIONS* options, u32* vlanId);
// Judges a received frame against the VLAN id sent: a filtered id must not arrive (0 when its frame was
// missed with 0xC86B7014, 0x486B7020 when it arrived), and with stripping the tag in the receive status
// word must equal the one sent (0x486B7020 otherwise). Else the receive status is returned.
HWA_STATUS _TevoCheckReceivedVlanTag(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_TRANSMIT_OPTIONS optionsSent, u32 receiveStatusWord, u32 vlanIdSent,
                                     HWA_STATUS receiveStatus);
