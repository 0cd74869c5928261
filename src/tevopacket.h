// The diagnostics packet builder: the header stack of a diagnostics adapter node, the header records
// and their defaults, payload patterns, SCTP chunks, IPv6 extension headers, the offload tag headers,
// the checksums and CRCs of test frames and the conversion of built frames to network byte order.
//
// A test frame is assembled from the node's header stack with every multi-byte header field in host
// byte order, checksummed in that state and converted to network order as the last step. Addresses,
// single bytes, option strings and opaque bytes are held in wire order throughout.
#pragma once
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// ---- header types ---------------------------------------------------------------------------------------

// One number space for header records and for the packet types of TEVO_PACKET_FORMAT. The numbers
// below name header records; the others up to TEVO_HEADER_TYPE_LAST name packet types only.
typedef u32 TEVO_HEADER_TYPE;
#define TEVO_HEADER_FREE 0u
#define TEVO_HEADER_ETHERNET 3u           // Ethernet II: destination, source, EtherType
#define TEVO_HEADER_SNAP 4u               // 802.3 with length and LLC/SNAP
#define TEVO_HEADER_FCOE_DEVICE 10u       // FCoE with a 64-byte device header, SOF 0x0E
#define TEVO_HEADER_FCOE 11u              // FCoE without device header, SOF 0x0E
#define TEVO_HEADER_FCOE_DEVICE_SOF_D 22u // FCoE with a device header, SOF 0x0D
#define TEVO_HEADER_FCOE_SOF_D 23u        // FCoE without device header, SOF 0x0D
#define TEVO_HEADER_VLAN 25u              // Ethernet with an 802.1Q tag
#define TEVO_HEADER_VLAN_SNAP 26u         // 802.1Q tag with 802.3 length and LLC/SNAP
#define TEVO_HEADER_PTP 27u               // IEEE 1588 version 2 common header
#define TEVO_HEADER_8023 29u              // 802.3 with length field
#define TEVO_HEADER_LLC 30u               // 802.3 with LLC only: reserved, no defaults
#define TEVO_HEADER_IPV4 31u
#define TEVO_HEADER_IPV6 32u
#define TEVO_HEADER_AH 33u
#define TEVO_HEADER_ESP 34u
#define TEVO_HEADER_ICMP_ECHO 35u // reserved, no defaults
#define TEVO_HEADER_TCP 36u
#define TEVO_HEADER_UDP 37u
#define TEVO_HEADER_SCTP 38u
#define TEVO_HEADER_RPC_CALL 39u
#define TEVO_HEADER_RPC_REPLY 40u
#define TEVO_HEADER_PLOE 41u
#define TEVO_HEADER_VAXT2 42u
#define TEVO_HEADER_VAXT3 43u
#define TEVO_HEADER_NVGRE 53u
#define TEVO_HEADER_VXLAN 54u
#define TEVO_HEADER_TYPE_LAST 55u

// Offload tag kinds, the adapter's offload-mode bits for the three tags.
#define TEVO_OFFLOAD_TAG_VAXT2 0x10000000u
#define TEVO_OFFLOAD_TAG_VAXT3 0x20000000u
#define TEVO_OFFLOAD_TAG_PLOE 0x40000000u
// Offload-mode bit under which new TCP headers take a segment size of 600 instead of the adapter's.
#define TEVO_OFFLOAD_MODE_FIXED_TCP_MSS 0x20000u

// ---- header records ---------------------------------------------------------------------------------------

#define TEVO_HEADER_STACK_DEPTH 8u
#define TEVO_HEADER_BYTES 852u
#define TEVO_IPV6_EXTENSION_BYTES 2048u
#define TEVO_SCTP_CHUNK_AREA_BYTES 65536u

// Options of the layer-2 headers (3, 4, 25, 26, 29, 30).
struct TEVO_LAYER2_OPTIONS {
    BOOLEAN AppendFcs;        // append the Ethernet CRC-32 after the frame
    BOOLEAN PadToMinimumSize; // pad the frame with zeros to 64 bytes
};

// Options of the FCoE headers (10, 11, 22, 23).
struct TEVO_FCOE_OPTIONS {
    BOOLEAN AppendFcCrc;
    BOOLEAN PadToMinimumSize;
    BOOLEAN AppendFcs;
    BOOLEAN DeviceHeaderPresent;
};

// Options of IPv4 (31) and UDP (37).
struct TEVO_CHECKSUM_OPTIONS {
    u32 InsertChecksum; // 1: compute and insert the header or datagram checksum
};

// Options of TCP (36).
struct TEVO_TCP_OPTIONS {
    u32 TcpMss;               // segment size of the TSO builder
    u32 ChecksumMode;         // mode of the TCP checksum
    BOOLEAN ContinueSequence; // advance the stack's TCP sequence number past this segment
};

// Options of IPv6 (32): the extension headers, back to back in packet order. Each is a next-header
// byte, an option-data length L in bytes (not the 8-octet count of the IPv6 standard), L data bytes and
// Pad1/PadN padding to a multiple of 8.
struct TEVO_IPV6_OPTIONS {
    u8 ExtensionHeaders[TEVO_IPV6_EXTENSION_BYTES];
    u16 ExtensionLength; // bytes used
    u8 ExtensionCount;
    BOOLEAN ExtensionPresent;
};

// Options of SCTP (38): the chunks that follow the common header, in host order until the packet is
// converted. The 16-bit TotalChunkLength bounds the area in use to 65,535 bytes.
struct TEVO_SCTP_FEATURES {
    BOOLEAN PadRequest; // 1: _TevoAddSctpPadChunk adds a PAD chunk
    u8 Reserved;        // set to 1 by the header default; not read
    u8 ChunkArea[TEVO_SCTP_CHUNK_AREA_BYTES];
    u8 ChunkCount;
    u16 TotalChunkLength; // bytes used in the chunk area
};

// Options of the offload tags (41, 42, 43).
struct TEVO_TAG_OPTIONS {
    u32 Value; // the tag's first option value; 0 by default
};

// One header record. Type 0 marks a free record; the first free record ends the stack.
struct TEVO_PACKET_HEADER {
    u32 Length; // bytes the header occupies in the packet
    u32 Type;   // TEVO_HEADER_TYPE
    // The header as it stands in the packet, multi-byte fields in host order. The RPC headers and the
    // Ploe and Vaxt2 tags keep a fixed record layout of their own instead (below).
    u8 Header[TEVO_HEADER_BYTES];
    union {
        TEVO_LAYER2_OPTIONS Layer2;
        TEVO_FCOE_OPTIONS Fcoe;
        TEVO_CHECKSUM_OPTIONS Checksum;
        TEVO_TCP_OPTIONS Tcp;
        TEVO_IPV6_OPTIONS Ipv6;
        TEVO_SCTP_FEATURES Sctp;
        TEVO_TAG_OPTIONS Tag;
    } Options;
};

struct TEVO_HEADER_STACK {
    TEVO_PACKET_HEADER Headers[TEVO_HEADER_STACK_DEPTH]; // record 0 is the innermost header
    u32 FabricTag[2];         // written big-endian in front of the frame when a test asks for it
    u32 TcpSequenceNumber;    // given to each new TCP header
    u32 PacketSequenceNumber; // 1 after allocation; given to new AH, ESP and FCoE headers
    u8 RawHeaders;            // nonzero: record lengths are taken as stored and not validated
};

// ---- record layouts that differ from the wire --------------------------------------------------------

// RPC call (39) record: five fixed words, the credential length and 400 credential bytes, the verifier
// length and 400 verifier bytes, then the 24-byte argument block (two 64-bit values, a 32-bit value
// and the 32-bit payload count). On the wire the bodies are packed: a record mark when TCP carries the
// call, the fixed words, c, c + (c mod 4) credential bytes, v, v + (v mod 4) verifier bytes and the
// argument block. The padding is the length modulo 4, not XDR's round-up to 4, in the builder, the
// byte-order conversion and the parser alike.
#define TEVO_RPC_CALL_CREDENTIAL_LENGTH 20u
#define TEVO_RPC_CALL_CREDENTIAL 24u
#define TEVO_RPC_CALL_VERIFIER_LENGTH 424u
#define TEVO_RPC_CALL_VERIFIER 428u
#define TEVO_RPC_CALL_ARGUMENTS 828u
// RPC reply (40) record: three fixed words, the verifier length and 400 verifier bytes, the accept
// status and the 12-byte result block (0, 0 and the payload count).
#define TEVO_RPC_REPLY_VERIFIER_LENGTH 12u
#define TEVO_RPC_REPLY_VERIFIER 16u
#define TEVO_RPC_REPLY_ACCEPT_STATUS 416u
#define TEVO_RPC_REPLY_RESULTS 420u
#define TEVO_RPC_AUTH_BYTES 400u
#define TEVO_RPC_AUTH_MAX_LENGTH 399u // longest credential or verifier

// Ploe (41) and Vaxt2 (42) record: the values the tag writer lays out on the wire (addresses, stacked
// 802.1Q tags, tag EtherType, Ploe's outer IP header and encapsulation word, the counting words and the
// inner EtherType). The records keep their values; the writer puts them in network order.
struct TEVO_OFFLOAD_TAG_HEADER {
    u8 FirstAddress[6];          // the node's MAC address by default
    u8 SecondAddress[6];         // the destination: broadcast by default
    u32 VlanTagCount;            // V: 0, 1 or 2 stacked 802.1Q tags
    u16 VlanTagControl[2];       // tag control of each (tag protocol id 0x8100)
    u16 TagEtherType;            // Vaxt2: the adapter's tag EtherType; Ploe: 0x8847 or the inner EtherType
    u16 InnerEtherType;          // EtherType of the header inside
    u32 CommandWordCount;        // Vaxt2: command words C; Ploe: skip words S
    u32 EncapsulationWord;       // Ploe with encapsulation: 0x00008848
    BOOLEAN Encapsulation;       // Ploe: an outer IP header and the encapsulation word follow the EtherType
    BOOLEAN InnerEtherTypeShown; // Ploe: the inner EtherType ends the tag (the adapter's second flag clear)
};
static_assert(sizeof(TEVO_OFFLOAD_TAG_HEADER) <= TEVO_HEADER_BYTES, "the tag record fits the header bytes");

// ---- header stack (header records and next-header numbers) ----------------------------------------------

// Allocates a cleared stack for the node (sequence number 1). 0; 0 for a NULL node; 0xC86A0002 when
// it cannot be allocated (the node's pointer is then NULL). A stack already there is replaced, not
// freed: copies of a node share the pointer, and the node's opening frees the old one first.
HWA_STATUS _TevoAllocateHeaderStack(TEVO_ADAPTER_NODE* node);
// Zeroes the eight records; the state block keeps its values. 1 for a NULL node, else 0.
u32 _TevoClearHeaderStack(TEVO_ADAPTER_NODE* node);
// The number of used records (the index of the first free one, at most 8); 0 for NULL.
u16 _TevoGetHeaderCount(TEVO_PACKET_HEADER* firstRecord);
// Claims the next record and gives it the defaults of the type. NULL for a NULL node, a node without
// a stack or a full stack. A type without defaults gives the free record unchanged (not counted).
TEVO_PACKET_HEADER* _TevoAddHeader(TEVO_ADAPTER_NODE* node, TEVO_HEADER_TYPE type);
// An IEEE 1588 header whose first byte is the message type and whose sequence id is the given one.
TEVO_PACKET_HEADER* _TevoAddPtpHeader(TEVO_ADAPTER_NODE* node, u8 messageType, u16 sequenceId);

// Next-header numbers for the record at 'index', from the record just inside it (index - 1).
// EtherType: 0x88F7 after IEEE 1588, 0x0800 after IPv4, 0x86DD after IPv6, else 0x8888.
u16 _TevoGetNextEtherType(TEVO_ADAPTER_NODE* node, u32 index);
// IP protocol: 4, 41, 51, 50 (ESP and Vaxt3), 1, 6, 17, 132, 47 (NVGRE), else 253.
u8 _TevoGetNextIpProtocol(TEVO_ADAPTER_NODE* node, u32 index);
// Payload kind of an offload tag: 0x0800, 0x86DD, 6 (TCP), 17 (UDP), else 0.
u16 _TevoGetTagPayloadKind(TEVO_ADAPTER_NODE* node, u32 index);
// Whether any of the first 'count' records is an ESP header.
BOOLEAN _TevoIsEspHeaderPresent(TEVO_ADAPTER_NODE* node, u32 count);

// ---- header defaults --------------------------------------------------------------------------------------

// The 32-bit value of a dotted IPv4 address (first number in the high byte); 0 when a number is above
// 255 or the text is NULL.
u32 _TevoConvertIpv4Address(const char* text);
// Length of the RPC header of the record at 'index' (record mark included when TCP carries it) and of
// the whole RPC record (argument or result block added); 0 for another type or an index above 6.
u32 _TevoGetRpcHeaderLength(TEVO_ADAPTER_NODE* node, u32 index);
u32 _TevoGetRpcRecordLength(TEVO_ADAPTER_NODE* node, u32 index);

// ---- payload patterns and the command tag -----------------------------------------------------------------

typedef u16 TEVO_PAYLOAD_PATTERN;
#define TEVO_PAYLOAD_INCREMENTING 0u
#define TEVO_PAYLOAD_RANDOM 1u
#define TEVO_PAYLOAD_RANDOM_2 2u
#define TEVO_PAYLOAD_CALLER_DATA 3u
#define TEVO_PAYLOAD_ALL_FF 5u
#define TEVO_PAYLOAD_ALL_AA 6u
#define TEVO_PAYLOAD_ALL_5A 7u
#define TEVO_PAYLOAD_FIVE_BYTES 8u
#define TEVO_PAYLOAD_LENGTH 9u
#define TEVO_PAYLOAD_THREE_BYTES 10u
#define TEVO_PAYLOAD_ALL_55 11u
#define TEVO_PAYLOAD_MAC_ADDRESS 14u

// Fills 'length' bytes with the pattern. The bytes filled: 'length', or 0 for pattern 3 without data
// (the buffer is then left alone).
u32 _TevoFillPayload(TEVO_ADAPTER_NODE* node, TEVO_PAYLOAD_PATTERN pattern, u8* buffer, u32 length,
                     const u8* data, u32 dataLength);
// The command of a sender/responder frame ("TEVO COMMAND" at offset 14, the host-order word at 26),
// or 0.
u32 _TevoGetPacketCommand(const u8* frame);

// ---- checksums and CRCs -----------------------------------------------------------------------------------

// Checksums asked for by records start .. end-1 of a host-order frame; end must be 1 to 8, else 1.
// A checksum without a position makes the frame length 0 and the result 0xC86A0002.
HWA_STATUS _TevoInsertChecksums(TEVO_ADAPTER_NODE* node, u32 end, u32 start, u8* frame, u16* frameLength);
u16 _TevoCalculateIpv4Checksum(TEVO_ADAPTER_NODE* node, u8* frame, u32* checksumOffset);
// Mode 0: full checksum; 2: addresses and protocol only; any other: pseudo-header with the length.
// 0 (and offset 0) when the layer-3 header is neither IPv4 nor IPv6.
u16 _TevoCalculateTcpChecksum(TEVO_ADAPTER_NODE* node, u8* frame, u32* checksumOffset, u32 mode,
                              u32 frameLength);
u16 _TevoCalculateUdpChecksum(TEVO_ADAPTER_NODE* node, u8* frame, u32* checksumOffset, u32 frameLength,
                              BOOLEAN pseudoHeaderOnly);
// On a frame in network order whose SCTP header follows an Ethernet II and an option-less IPv4 header
// (or a Vaxt2/Ploe tag and IPv4): zeroes the checksum field and returns the value to put there.
u32 _TevoCalculateSctpChecksum(TEVO_ADAPTER_NODE* node, u8* frame, u32* checksumOffset, u32 frameLength,
                               u32 enable);
u32 _TevoCalculateCrc32(const void* data, u32 length);

// Offsets in a frame whose header words are in host order.
u32 _TevoGetHostL2HeaderLength(const u8* frame);
// The tag record's length when the stack holds a Vaxt2 or Ploe tag of 17 bytes or more, else the
// layer-2 length.
u32 _TevoGetL3HeaderOffset(TEVO_ADAPTER_NODE* node, const u8* frame);
// 4 or 6 by the version nibble of the layer-3 header, else 0.
u32 _TevoGetHostIpVersion(TEVO_ADAPTER_NODE* node, const u8* frame);
// The offset where the walk over the IP headers stops (after IPv4/IPv6, tunnels of IP in IP, IPv6
// extension headers, AH and a Vaxt3 tag); 0 when the layer-3 header is neither IPv4 nor IPv6 or the
// walk leaves the frame. The walk ends at the first transport header (TCP, UDP, SCTP) or unknown
// protocol; 'transport' receives 6, 17 or 132, or 0 when none was found.
u32 _TevoGetL4HeaderOffset(TEVO_ADAPTER_NODE* node, const u8* frame, u32 frameLength, u32* transport);
// Offset of the inner frame of an NVGRE or VXLAN tunnel under an outer IPv4 header, else 0.
u32 _TevoGetTunnelInnerFrameOffset(TEVO_ADAPTER_NODE* node, const u8* frame);

// ---- header byte order ------------------------------------------------------------------------------------

// Converts the headers of records count-1 .. 0 of a frame built from the node's stack, each at the
// offset the record lengths give, between host and network order (the same call goes both ways).
// 1 for a NULL node or frame, a node without a stack, or a count of 0 or above 8; else 0.
u32 _TevoSwapHeaderByteOrder(TEVO_ADAPTER_NODE* node, u32 count, u8* frame);
u32 _TevoSwapPacketByteOrder(TEVO_ADAPTER_NODE* node, u32 count, u8* frame);

// Single-header conversions.
void _TevoSwapEthernetHeaderByteOrder(u8* header);
void _TevoSwap8023HeaderByteOrder(u8* header); // 29 and 30
void _TevoSwapSnapHeaderByteOrder(u8* header);
void _TevoSwapVlanHeaderByteOrder(u8* header);
void _TevoSwapVlanSnapHeaderByteOrder(u8* header);
void _TevoSwapFcoeHeaderByteOrder(u8* header);
void _TevoSwapPtpHeaderByteOrder(u8* header);
void _TevoSwapIpv4HeaderByteOrder(u8* header);
void _TevoSwapIpv6HeaderByteOrder(u8* header);
void _TevoSwapAhHeaderByteOrder(u8* header);
void _TevoSwapEspHeaderByteOrder(u8* header);
void _TevoSwapIcmpHeaderByteOrder(u8* header);
void _TevoSwapTcpHeaderByteOrder(u8* header);
void _TevoSwapUdpHeaderByteOrder(u8* header);
void _TevoSwapNvgreHeaderByteOrder(u8* header);
// The SCTP common header only (ports, verification tag, checksum).
void _TevoSwapSctpCommonHeaderByteOrder(u8* header);
// RPC headers on the wire, with the credential and verifier lengths (host values) that place the
// fields, and whether a record mark leads.
void _TevoSwapRpcCallHeaderByteOrder(u8* header, u32 credentialLength, u32 verifierLength,
                                     BOOLEAN recordMark);
void _TevoSwapRpcReplyHeaderByteOrder(u8* header, u32 verifierLength, BOOLEAN recordMark);
void _TevoSwapVaxt3HeaderByteOrder(u8* header, u32 commandWords);

// ---- SCTP chunks and CRC-32C ------------------------------------------------------------------------------

#define TEVO_SCTP_CHUNK_DATA 0u
#define TEVO_SCTP_CHUNK_SHUTDOWN_ACK 8u
#define TEVO_SCTP_CHUNK_COOKIE_ACK 11u
#define TEVO_SCTP_CHUNK_SHUTDOWN_COMPLETE 14u
#define TEVO_SCTP_CHUNK_PAD 132u

// Appends one chunk of the kind to the first SCTP record of the node's stack (nothing without one).
// Without data the value is PacketSize - 62 bytes (or a random size) of the parameters' pattern.
// A chunk that would not fit the chunk area, or a 256th chunk, is refused.
void _TevoAddSctpChunk(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8 flags, u32 kind,
                       const u8* data, u16 valueLength);
// Writes a PAD chunk after the SCTP header at 'offset' and its chunks, filling the frame up to its
// length (at least 64), when the record asks for one.
void _TevoAddSctpPadChunk(TEVO_PACKET_HEADER* record, u32 offset, u8* packet, u16* frameLength);
u8 _TevoGetSctpChunkType(u32 kind);
// Converts the chunk's fields in place, both ways. Fields that do not lie wholly inside 'chunkBytes'
// (the bytes the chunk occupies) are left alone.
void _TevoSwapSctpChunk(u8* chunk, u8 chunkType, u32 chunkBytes);
// The SCTP checksum value: CRC-32C, complemented, bytes reversed.
u32 _TevoCalculateSctpCrc32c(const void* data, u16 length);
// One table-driven CRC step per byte; neither presets nor complements.
u32 _TevoUpdateCrc32(const u32* table, u32 crc, const void* data, u32 length);
extern const u32* const _TevoCrc32Table;  // 256 entries, reflected 0xEDB88320 (IEEE 802.3)
extern const u32* const _TevoCrc32cTable; // 256 entries, reflected 0x82F63B78 (Castagnoli)
// Chunk templates; each returns the chunk's size.
u32 _TevoSetSctpInitChunk(u8* buffer);
u32 _TevoSetSctpShutdownCompleteChunk(u8* buffer);
u32 _TevoSetSctpDataChunk(u8* buffer, u16 dataLength);

// ---- IPv6 extension headers -------------------------------------------------------------------------------

// Adds an extension header with L option-data bytes of the kind; the record's new header length. A
// header that would not fit the 2,048-byte area (with its padding), or a 256th, is refused.
u32 _TevoAddIpv6ExtensionHeader(TEVO_PACKET_HEADER* record, u8 dataLength, const u8* data, u32 kind);
// 0 hop-by-hop, 1 destination options (60), 2 routing (43), 3 AH (51), 4 ESP (50), 5 fragment (44);
// else 254.
u8 _TevoGetIpv6ExtensionType(u32 kind);
u32 _TevoGetLastIpv6ExtensionOffset(TEVO_PACKET_HEADER* record);
// Next header of an IPv6 header at stack position 'position' (59 when innermost).
u8 _TevoGetNextHeaderValue(TEVO_ADAPTER_NODE* node, u32 position);

// ---- offload tag headers ----------------------------------------------------------------------------------

void _TevoSetVaxt2HeaderDefaults(TEVO_ADAPTER_NODE* node, TEVO_PACKET_HEADER* record, u32 position);
void _TevoSetVaxt3HeaderDefaults(TEVO_ADAPTER_NODE* node, TEVO_PACKET_HEADER* record, u32 position);
void _TevoSetPloeHeaderDefaults(TEVO_ADAPTER_NODE* node, TEVO_PACKET_HEADER* record, u32 position);
HWA_STATUS _TevoGetVaxt2TagSettings(HWA_ADAPTER_HANDLE handle, u32* commandTagLength, u32* tagEtherType);
HWA_STATUS _TevoGetVaxt3TagSettings(HWA_ADAPTER_HANDLE handle, u32* commandTagLength, u32* tagByte,
                                    u32* firstSettingsWord);
HWA_STATUS _TevoGetPloeTagSettings(HWA_ADAPTER_HANDLE handle, u32* encapsulation, u32* secondFlag,
                                   u32* skipLength);
HWA_STATUS _TevoSetPloeTagSettings(HWA_ADAPTER_HANDLE handle, u32 vlanId, u16 etherType,
                                   u16 encapsulationEtherType);
// Length of the first used record that is a tag of one of the asked kinds, else 0.
u32 _TevoGetOffloadTagLength(TEVO_ADAPTER_NODE* node, u32 kinds);

// ---- custom header fields and frame byte order ------------------------------------------------------------

void _TevoCopyTcpParameters(const TEVO_TXRX_PARAMETERS* params, TEVO_PACKET_HEADER* record);
void _TevoCopyUdpParameters(const TEVO_TXRX_PARAMETERS* params, TEVO_PACKET_HEADER* record);
void _TevoCopyIpv4Parameters(const TEVO_TXRX_PARAMETERS* params, TEVO_PACKET_HEADER* record);
void _TevoCopyIpv6Parameters(const TEVO_TXRX_PARAMETERS* params, TEVO_PACKET_HEADER* record);
void _TevoCopySnapParameters(const TEVO_TXRX_PARAMETERS* params, TEVO_PACKET_HEADER* record);
// The 60-byte congestion-notification frame; the field at 32 is 'words' 32-bit words (at most 7).
void _TevoSwapCongestionFrameByteOrder(u8* frame, u32 words);
void _TevoSwapIcmpEchoHeaderByteOrder(u8* header);
