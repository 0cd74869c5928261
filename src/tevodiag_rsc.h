// The receive segment coalescing (RSC) and FCoE feature tests of the diagnostics engines, and the FCoE
// pieces the families' own FCoE tests share with them.
//
// The RSC test cuts three TCP frames (three flows, told apart by the last byte of the IPv4 source
// address) into the segments TCP segmentation would make, sends the segments interleaved flow by flow
// and expects the adapter to hand back coalesced frames (a receive descriptor whose first word has any
// of bits 17-20 set) that equal one of the whole frames from byte 55 on. The FCoE test sends FCoE frames
// without their 8-byte trailer, expects the adapter to append the FC CRC and to steer each frame by its
// exchange id to the queue the frame names (k mod 7 for frame k), in the legacy and the default
// redirection mode where the adapter has both.
//
// The families store these in TestRscOffload and TestFcoeTxRxFeatures of the node's function table.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// ---- RSC ------------------------------------------------------------------------------------------------

#define TEVO_RSC_FLOWS 3u
// Byte of the frame that tells the flows apart (the IPv4 source address's last byte) and its value for
// flow 0; flow f has TEVO_RSC_FLOW_BYTE_BASE + f.
#define TEVO_RSC_FLOW_BYTE 29u
#define TEVO_RSC_FLOW_BYTE_BASE 2u
// Per flow: the whole frame, its segments end to end and the table of segment lengths.
#define TEVO_RSC_FRAME_BYTES 1800u
#define TEVO_RSC_SEGMENT_BYTES 18252u
#define TEVO_RSC_LENGTH_TABLE_BYTES 128u
// A coalesced frame is compared with the whole frames from this byte on.
#define TEVO_RSC_COMPARE_OFFSET 55u
// Receive descriptor word 0 bits 17-20: the count of descriptors the device coalesced.
#define TEVO_RSC_DESCRIPTOR_COUNT_MASK 0x1E0000u
// Each receive asks for at most this many bytes.
#define TEVO_RSC_RECEIVE_BYTES 0x2FF0u
// After the sends: the throttle interval given to vector 0, and the wait before the frames are counted.
#define TEVO_RSC_THROTTLE_INTERVAL 5u
#define TEVO_RSC_SETTLE_MS 1000u

// The RSC test. Sets the transmit descriptors legacy and the receive descriptors advanced; stops the
// adapter and sets the offload mode and the throttle of vector 0 back to 0. 0 when the last frame
// received was a coalesced frame that matched its flow; 0xC86A0002 when a flow's buffers cannot be had
// or its segments would not fit them; the segmentation's or a send's status; 0xC86B7014 when nothing
// arrived; 0xC86B7023 when the last frame received was not coalesced; 0x486B701A when a coalesced frame
// matched no flow; 1 for a NULL node or record.
HWA_STATUS _TevoGenericTestRscOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// ---- FCoE -----------------------------------------------------------------------------------------------

// The two FCoE header types the tests send (tevopacket.h): SOF 0x0D first, then 0x0E.
#define TEVO_FCOE_TYPE_RESPONDER 23u
#define TEVO_FCOE_TYPE_ORIGINATOR 11u
// PacketFormat of an FCoE frame of header type t: 0xFF000001 | t << 16.
#define TEVO_FCOE_PACKET_FORMAT(t) (0xFF000001u | ((u32)(t) << 16))
// Frames per header type and pass; frame k goes to queue k mod TEVO_FCOE_QUEUES.
#define TEVO_FCOE_FRAMES 1000u
#define TEVO_FCOE_QUEUES 7u
// Receive queues the test selects (0 to 7) and how long it waits for each frame.
#define TEVO_FCOE_RX_QUEUES 8u
#define TEVO_FCOE_WAIT_MS 200u
// The trailer (FC CRC, end of frame, reserved bytes) the adapter appends.
#define TEVO_FCOE_TRAILER_BYTES 8u
// The flags word of the transmit offload context while FCoE frames are sent.
#define TEVO_FCOE_CONTEXT_FLAGS 0x0080u
// TYPE and F_CTL word of the FC header (host order in the record): bit 23, exchange context, is set in
// frames the exchange's responder sends.
#define TEVO_FCOE_FCTL_RESPONDER 0x00800000u

// Builds FCoE frame k of header type `type` for queue q into `frame` (room for 0x10000 bytes): the stack
// holds the one FCoE header, without FC CRC and Ethernet CRC; F_CTL's exchange-context bit set for the
// responder type, cleared otherwise; the queue ORed into OX_ID for the responder type and, in the default
// mode, for the originator type, else into RX_ID. The frame's length (its trailer included), 0 when it
// could not be built; the FC CRC it should carry (most significant byte first) goes to *fcCrc.
u32 _TevoBuildFcoeQueueFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 type, u32 queue,
                             BOOLEAN legacyMode, u8* frame, u32* fcCrc);
// TRUE when the four bytes at received[at] are fcCrc, most significant byte first.
BOOLEAN _TevoFcoeCrcMatches(const u8* received, u32 at, u32 fcCrc);
// Prints "FcCrcExpected[%d]=%02X, RxBuffer[%d+%d]=%02X\n" for each of the four bytes (failure mask).
void _TevoPrintFcoeCrcBytes(const u8* received, u32 at, u32 fcCrc);

// The FCoE test. Leaves queue 0 the only receive queue with resources, FCoE receive filtering off and
// the adapter started. 0 passed; 0xC86B7014 when a frame did not come on its queue; 0x486B701A when its
// FC CRC was wrong; HwaEnableRxFcoeFiltering's status when it failed (no frame is sent then); 1 for a
// NULL node or record.
HWA_STATUS _TevoGenericTestFcoeTxRxFeatures(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                            HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
