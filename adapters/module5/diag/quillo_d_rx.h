// The 40-gigabit family's receive-side checks: the SCTP CRC offload verdict of a received frame, the
// expected-packet receive of the receive checksum test with the device's checksum verdict, and the
// family's lock-step transmit/receive engine in batches of eight frames.
//
// Diagnostics-layer code (quillo_d.h binds the first two; no slot holds the engine).
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// The write-back's error bits that report a checksum or CRC error (error field bits 3-5).
#define TEVO_QUILLO_RX_CHECKSUM_ERRORS 0x38u
// Where the SCTP checksum of a received test frame sits (big-endian): after the Ethernet and IPv4
// headers, byte 8 of the SCTP header.
#define TEVO_QUILLO_SCTP_CHECKSUM_OFFSET 42u
// The lock-step engine: frames per batch, receive attempts per batch.
#define TEVO_QUILLO_LOCKSTEP_BATCH 8u

// The parts of a receive descriptor's write-back these checks read.
struct TEVO_QUILLO_RX_WRITEBACK {
    u32 Status;     // bit 0 descriptor done, bit 1 end of packet
    u32 Errors;     // the error field
    u32 PacketType; // index of the family's packet-type table
};
// The write-back of a 32-byte receive descriptor (little-endian words).
TEVO_QUILLO_RX_WRITEBACK _TevoQuilloDecodeRxWriteback(const u32* descriptor);
// Whether the packet type carries a protocol the checksum offload covers (UDP, TCP or SCTP).
BOOLEAN _TevoQuilloIsRecognisedPacketType(u32 packetType);

// The SCTP CRC offload verdict of one received frame: with the transmit offload under test (offload
// mode 0x200000) the frame's checksum must equal `expectedCrc` and no error bit be set; otherwise the
// error bits must be set exactly when the sender corrupted the CRC (`crcCorrupted`). 0 or 0x486B701A
// (also for a frame whose type is not recognised or whose write-back is not done). 1 for a NULL argument.
HWA_STATUS _TevoQuilloVerifySctpCrcOffload(TEVO_ADAPTER_NODE* node, u32* receiveDescriptor, u32 expectedCrc,
                                           u8* frame, BOOLEAN crcCorrupted);
// Waits up to 200 ms for a frame on the current receive queue. For this node: *checksumGood TRUE when
// no checksum error bit is set, FALSE otherwise, and 0; 0x486B701A when the write-back is not done.
// 0xC86B7014 when nothing or another node's frame came; a receive error as it is.
HWA_STATUS _TevoQuilloReceiveExpectedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                            TEVO_STOP_FLAG stop, BOOLEAN* checksumGood);
// The family's lock-step engine: frames built into eight transmit buffers, sent as a batch on one queue
// and received back into eight buffers (up to 500 attempts a batch, 200 ms a frame), compared with what
// was sent when VerifyReceiveData is set. With transmit offloads asked for, the generic offload engine
// runs instead. 0; 0xC86A2008 without link; 0xC86B7014 for a missing frame (with ContinueOnMissingPacket
// only after more than TEVO_LOCKSTEP_MAX_MISSING_FRAMES missing batches); 0x486B701A for a corrupted one,
// and for a batch none of whose 500 attempts passed (unless ContinueAfterVerifyError); a failed send's
// status; 1 without node or parameters. No run without all sixteen buffers.
HWA_STATUS _TevoQuilloTestTransmitAndReceiveLockStep(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                                     u8* destination, u16 payloadLength, void* payload,
                                                     TEVO_STOP_FLAG stop);
