// The packet header stack of a diagnostics adapter node: the ordered headers from which the packet
// builder makes a test frame, and the builder's state.
#pragma once
#include "hwatypes.h"

struct TEVO_ADAPTER_NODE;

#define TEVO_HEADER_STACK_DEPTH 8u
#define TEVO_HEADER_BYTES 852u
// Room for the largest per-type option block (IPv6 extension headers: 2048 bytes, their length,
// count and present flag).
#define TEVO_HEADER_OPTION_BYTES 2052u

// One header of the stack. Type 0 marks a free record; the first free record ends the stack.
struct TEVO_PACKET_HEADER {
    u32 Length; // bytes the header occupies in the packet
    u32 Type;   // TEVO_HEADER_TYPE
    u8 Header[TEVO_HEADER_BYTES];
    u8 Options[TEVO_HEADER_OPTION_BYTES];
};

struct TEVO_HEADER_STACK {
    TEVO_PACKET_HEADER Headers[TEVO_HEADER_STACK_DEPTH]; // record 0 is the innermost header
    u32 FabricTag[2];
    u32 TcpSequenceNumber;
    u32 PacketSequenceNumber; // 1 after allocation
    u8 RawHeaders;
};

// Allocates a cleared stack for the node (sequence number 1). 0; 0 for a NULL node; 0xC86A0002 when
// it cannot be allocated (the node's pointer is then NULL).
HWA_STATUS _TevoAllocateHeaderStack(TEVO_ADAPTER_NODE* node);
