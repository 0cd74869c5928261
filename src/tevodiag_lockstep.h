// The lock-step transmit/receive engine: send one frame, wait for it to come back (through a loopback,
// a cable or a responder), take it, check that it was meant for the adapter, compare it with what was
// sent, and only then send the next frame. Every family installs the engine as its
// TestTransmitAndReceiveLockStep operation; family loopback tests and the responder exchange call it
// directly. Three variants share its frame: one for frames the hardware edits on transmit (checksum
// insertion, TCP segmentation), one that tolerates frames a management controller injects, and one
// that sends the same frame in batches of BytesPerTransmit bytes.
//
// All of them take the same arguments:
//   node         the diagnostics node (NULL: "Invalid adapter node so test cannot be run" and 1)
//   params       the test parameters
//   destination  6-byte destination address for the packet builder, or NULL for broadcast
//   dataLength   length of the caller's payload data
//   data         the caller's payload (payload pattern 3), or NULL
//   stop         the caller's stop flag; 1 ends the run
// and return 0 when the targets were reached, 0xC86A2008 without a valid link or loopback state,
// 0xC86B7014 when a frame went missing (or the run never started), 0x486B701A when a frame failed
// verification (VerificationErrors counts it), 0x486B7020 when the VLAN check failed, or the device
// layer's status of a failed transmit.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// Frames the engine takes for one sent frame before it gives up on that pass.
#define TEVO_LOCKSTEP_RECEIVE_RETRIES 500u
// Frames (batches, in a family's batch engine) the offload variant may miss with ContinueOnMissingPacket
// before it ends anyway.
#define TEVO_LOCKSTEP_MAX_MISSING_FRAMES 10u
// Time the offload and batch variants wait for receive resources per attempt, in milliseconds.
#define TEVO_LOCKSTEP_RECEIVE_WAIT_MS 200u
// The offload variant's buffer for the segments TCP segmentation must produce, and its size table.
#define TEVO_LOCKSTEP_SEGMENT_BUFFER_SIZE 18252u
#define TEVO_LOCKSTEP_MAX_SEGMENTS 32u

// The engine. Hands the run to the offload variant when _TevoUseTxOffloadLockStep says so, else to the
// batch variant when BytesPerTransmit is nonzero; otherwise runs the one-frame-in-flight loop itself.
HWA_STATUS _TevoGenericTestTransmitAndReceiveLockStep(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                                      u8* destination, u16 dataLength, void* data,
                                                      TEVO_STOP_FLAG stop);

// Variant for transmit offloads: the expected frame carries the checksums the hardware must insert,
// and with TCP segmentation every segment the hardware must cut is received and compared in order.
HWA_STATUS _TevoGenericTestTransmitAndReceiveLockStepWithTxOffload(TEVO_ADAPTER_NODE* node,
                                                                   TEVO_TXRX_PARAMETERS* params,
                                                                   u8* destination, u16 dataLength,
                                                                   void* data, TEVO_STOP_FLAG stop);

// Variant that tolerates frames a management controller injects: one receive per frame sent, a frame
// not addressed to the adapter is ignored and the pass counts as successful.
HWA_STATUS _TevoGenericTestTransmitAndReceiveLockStepWithMngTolerance(TEVO_ADAPTER_NODE* node,
                                                                      TEVO_TXRX_PARAMETERS* params,
                                                                      u8* destination, u16 dataLength,
                                                                      void* data, TEVO_STOP_FLAG stop);

// Batch variant: each pass sends the same frame ceiling(BytesPerTransmit / frame length) times, with
// option bit 1 ("more frames of this batch follow") on all but the last, and expects as many back.
HWA_STATUS _TevoGenericTestTransmitAndReceiveLockStepEx(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                                        u8* destination, u16 dataLength, void* data,
                                                        TEVO_STOP_FLAG stop);

// TRUE when VerifyReceiveData is set and the adapter's enabled offload set has any of the bits 0x2005
// (IPv4 checksum, TCP checksum, TCP segmentation); FALSE for a NULL node or parameter block.
BOOLEAN _TevoUseTxOffloadLockStep(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params);

// Lock-step traffic against a responder found on the wire: starts the adapter and its units, looks for
// the responder (TestPhase 3) and, when one answered, runs frameCount frames of the packet format
// toward it (TestPhase 4). 1 for a NULL node; the search's status when no responder was found.
HWA_STATUS _TevoTestTransmitAndReceiveWithResponder(TEVO_ADAPTER_NODE* node, u32 frameCount,
                                                    HWA_LINK_SETTINGS* linkSettings, u16 dataLength,
                                                    void* data, u32 packetFormat, TEVO_STOP_FLAG stop);
