// The 40-gigabit family's SR-IOV tests: one message each way between the physical function and a
// virtual function opened through the device layer's private operations, and eight frames from one
// virtual function's transmit queue to another's receive queue with the port in MAC loopback.
//
// Diagnostics-layer code (quillo_d.h binds _TevoQuilloTestIov to TestIov; no slot holds the VF-to-VF
// test).
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// The virtual functions are opened with every init flag of the upper byte: their admin queue runs.
#define TEVO_QUILLO_VF_INIT_FLAGS 0xFF000000u
// The mailbox test's virtual function and the VF-to-VF test's sender and receiver.
#define TEVO_QUILLO_MAILBOX_VF 0u
#define TEVO_QUILLO_SENDING_VF 1u
#define TEVO_QUILLO_RECEIVING_VF 2u
// The mailbox message's length in bytes.
#define TEVO_QUILLO_MAILBOX_BYTES 10u
// VF-to-VF: frames sent, the wait for them, and the payload length of each.
#define TEVO_QUILLO_VF_FRAMES 8u
#define TEVO_QUILLO_VF_RECEIVE_WAIT_MS 200u
#define TEVO_QUILLO_VF_PAYLOAD_BYTES 8u
// The frames are built at the shortest Ethernet frame: a shorter one comes back padded, never at the
// length it was sent with.
#define TEVO_QUILLO_VF_FRAME_BYTES 60u

// The mailbox message, as both sides send it.
extern const u8 kTevoQuilloMailboxMessage[TEVO_QUILLO_MAILBOX_BYTES];

// Opens VF 0, sends the message from the VF to the PF and from the PF back to the VF; each side must
// receive exactly the message, no byte more or less. The VF is released on every path. 0 when both
// messages arrived whole; 0xC86B8031 "IOV test failed" for any failure (its line printed); 1 for a NULL
// node.
HWA_STATUS _TevoQuilloTestIovMailbox(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
// Opens VFs 1 and 2, puts the port into MAC loopback, sends eight frames on VF 1's transmit queue and
// checks them on VF 2's receive queue: the count, each length and each frame's bytes. The VFs and the
// buffers are released and the loopback the port had is put back on every path. 0 when all eight came
// back unchanged; 0xC86B7014 when none came; 0xC86B8031 for a VF that cannot be opened or released,
// queues that coincide, a wrong count, length or content; a failed send's status; 1 for a NULL node.
HWA_STATUS _TevoQuilloTestVfToVfCommunication(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
// The TestIov slot: the mailbox test's result.
HWA_STATUS _TevoQuilloTestIov(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
