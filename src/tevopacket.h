// The diagnostics packet builder: the header stack of a diagnostics adapter node, the header records
// and their defaults, payload patterns, SCTP chunks, IPv6 extension headers, the offload tag headers,
// the checksums and CRCs of test frames and the conversion of built frames to network byte order;
// the packet formats and their header chains, the build of a frame from the stack with the transmit
// offload context it stores in the adapter, the central builder by packet format (diagnostic, 802.3,
// FCoE, IPsec, offload, flow-test and flow-control frames, transmit rings), the received-packet
// parser, the packet dump and the reader of packet text files.
//
// A test frame is assembled from the node's header stack with every multi-byte header field in host
// byte order, checksummed in that state and converted to network order as the last step. Addresses,
// single bytes, option strings and opaque bytes are held in wire order throughout.
#pragma once
#include <cstdio>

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
    // The SCTP chunk-area bytes, from the start, that any record may have written since the stack was
    // last cleared (the chunk writer raises it): past them every record's area is still zero.
    u32 ChunkAreaWritten;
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
// length (at least 64), when the record is an SCTP record that asks for one.
void _TevoAddSctpPadChunk(TEVO_PACKET_HEADER* record, u32 offset, u8* packet, u16* frameLength);
u8 _TevoGetSctpChunkType(u32 kind);
// Converts the chunk's fields in place, both ways. Fields that do not lie wholly inside 'chunkBytes'
// (the bytes the chunk occupies) are left alone.
void _TevoSwapSctpChunk(u8* chunk, u8 chunkType, u32 chunkBytes);
// The SCTP checksum value: CRC-32C, complemented, bytes reversed.
u32 _TevoCalculateSctpCrc32c(const void* data, u16 length);
// Steps the CRC register over the bytes with the table's polynomial; neither presets nor complements.
// The two tables below take sixteen bytes or more at a time; any other table goes a byte at a time.
u32 _TevoUpdateCrc32(const u32* table, u32 crc, const void* data, u32 length);
extern const u32* const _TevoCrc32Table;  // 256 entries, reflected 0xEDB88320 (IEEE 802.3)
extern const u32* const _TevoCrc32cTable; // 256 entries, reflected 0x82F63B78 (Castagnoli)
// Chunk templates; each returns the chunk's size, or 0 with nothing written without a buffer or for
// data that a 16-bit chunk length cannot cover.
u32 _TevoSetSctpInitChunk(u8* buffer);
u32 _TevoSetSctpShutdownCompleteChunk(u8* buffer);
u32 _TevoSetSctpDataChunk(u8* buffer, u16 dataLength);

// ---- IPv6 extension headers -------------------------------------------------------------------------------

// Adds an extension header with L option-data bytes of the kind; the record's new header length. A
// header that would not fit the 2,048-byte area (with its padding), a 256th, or a record that is not
// IPv6 is refused.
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
// Rewrites the Ploe settings words; the status of the write, or of the read when that fails (nothing
// is written then).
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

// ---- packet formats ---------------------------------------------------------------------------------------

// TEVO_PACKET_FORMAT, the PacketFormat of TEVO_TXRX_PARAMETERS: bits 0-15 the payload pattern, bits 16-23
// the packet type (a number of the header-type space), bits 24-31 0xFF by convention; held as a 64-bit
// value sign-extended from 32 bits.
typedef u64 TEVO_PACKET_FORMAT;
#define TEVO_PACKET_FORMAT_MARK 0xFF000000u
constexpr TEVO_PACKET_FORMAT TevoMakePacketFormat(u32 packetType, u32 pattern) {
    const u32 low = TEVO_PACKET_FORMAT_MARK | (packetType & 0xFFu) << 16 | (pattern & 0xFFFFu);
    return static_cast<TEVO_PACKET_FORMAT>(static_cast<s64>(static_cast<s32>(low)));
}
inline u32 TevoPacketType(TEVO_PACKET_FORMAT format) {
    return static_cast<u32>(format >> 16) & 0xFFu;
}
inline TEVO_PAYLOAD_PATTERN TevoPayloadPattern(TEVO_PACKET_FORMAT format) {
    return static_cast<TEVO_PAYLOAD_PATTERN>(format & 0xFFFFu);
}

// Packet types that name no header record (the other packet types share their numbers with the
// header records whose chain they build, or name a chain of their own; see _TevoSetupHeadersForFormat).
#define TEVO_PACKET_PATTERN_ONLY 0u // the payload pattern over the whole frame, no header
#define TEVO_PACKET_8023 1u         // 802.3 frame with a length field and a pattern payload
#define TEVO_PACKET_DIAGNOSTIC 2u   // the diagnostic frame (EtherType 0x8887)
#define TEVO_PACKET_TCP_IPV4 6u     // TCP over IPv4 over Ethernet II
#define TEVO_PACKET_VLAN_PTP 28u    // received-frame class only: 802.1Q-tagged IEEE 1588 frame
#define TEVO_PACKET_IPV4_VAXT2 45u  // IPv4 behind a Vaxt2 offload tag
#define TEVO_PACKET_VAXT3_IPV4 46u  // a Vaxt3 offload tag over IPv4 over Ethernet II
#define TEVO_PACKET_IPV4_PLOE 47u   // IPv4 behind a Ploe offload tag
#define TEVO_PACKET_FROM_STACK 55u  // the headers already on the node's stack, as they stand

// The largest frame a builder is asked for; the scratch frame of the ring loader has this size and
// caller data is cut to it.
#define TEVO_MAX_FRAME_SIZE 16384u

// The diagnostic frame: EtherType, template ("ADAPTER DIAGNOSTIC" after four zero bytes), length,
// sequence number and data CRC, all multi-byte fields in network order.
#define TEVO_DIAGNOSTIC_ETHERTYPE 0x8887u
#define TEVO_DIAGNOSTIC_TEMPLATE_OFFSET 14u
#define TEVO_DIAGNOSTIC_TEXT "ADAPTER DIAGNOSTIC"
#define TEVO_DIAGNOSTIC_LENGTH_OFFSET 36u
#define TEVO_DIAGNOSTIC_SEQUENCE_OFFSET 40u
#define TEVO_DIAGNOSTIC_CRC_OFFSET 44u
#define TEVO_DIAGNOSTIC_HEADER_LENGTH 48u

// Offload-mode bits (HwaGetOffloadMode) the builders read, besides the tag kinds above.
#define TEVO_OFFLOAD_MODE_IPV4_CHECKSUM 0x1u
#define TEVO_OFFLOAD_MODE_TCP_CHECKSUM 0x4u
#define TEVO_OFFLOAD_MODE_UDP_CHECKSUM 0x8u
#define TEVO_OFFLOAD_MODE_TSO 0x2000u
#define TEVO_OFFLOAD_MODE_IPSEC_TSO 0x8000u
#define TEVO_OFFLOAD_MODE_SCTP_CRC 0x200000u
#define TEVO_OFFLOAD_MODE_RSS_PACKETS 0x1000000u
#define TEVO_OFFLOAD_MODE_STREAMSORT_PACKETS 0x2000000u
#define TEVO_OFFLOAD_MODE_FIVE_TUPLE_PACKETS 0x4000000u

// Flags of the transmit offload context (HWA_TX_OFFLOAD_CONTEXT HeaderFlags).
#define TEVO_TX_CONTEXT_IPV4 0x02u
#define TEVO_TX_CONTEXT_IPV6 0x04u
#define TEVO_TX_CONTEXT_TCP 0x10u
#define TEVO_TX_CONTEXT_UDP 0x20u
#define TEVO_TX_CONTEXT_SCTP 0x30u
#define TEVO_TX_CONTEXT_ETHERNET 0x40u
#define TEVO_TX_CONTEXT_VAXT2 0x100u
#define TEVO_TX_CONTEXT_VAXT3 0x200u
#define TEVO_TX_CONTEXT_PLOE 0x400u
#define TEVO_TX_CONTEXT_NVGRE 0x800u
#define TEVO_TX_CONTEXT_VXLAN 0x1000u
// The IP checksum offset every stored context carries.
#define TEVO_TX_CONTEXT_IP_CHECKSUM_OFFSET 10u

// Clears the stack unless EnableCustomProtocolInfo is set and pushes the header chain of the packet
// type, innermost first; custom fields are copied into the headers marked custom unless
// KeepDefaultProtocolFields is set. A destination goes into the outermost layer-2 header (offset 6 of
// an offload tag). A push onto a full stack adds and writes nothing.
void _TevoSetupHeadersForFormat(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* destination);
// With records on the stack, their estimated length (0 when a record's type is not a header type);
// otherwise the fixed header length of the packet type.
u16 _TevoGetPacketHeaderLength(TEVO_ADAPTER_NODE* node, u32 packetType);
// The stored record lengths summed, an ESP record counting 6 more, FCoE 128 or 64, SCTP its chunks
// and 12, RPC its computed length. TEVO_STATUS_HEADER_TYPE_INVALID for a record of another type.
HWA_STATUS _TevoEstimateHeaderLength(TEVO_ADAPTER_NODE* node, u16* length);

// ---- building a packet from the header stack --------------------------------------------------------------

// Builds one frame from the node's header stack and the payload (the data when given, else the
// pattern of PacketFormat) into 'frame', which must hold the largest frame the parameters allow.
// The frame length, 0 when nothing could be built. After every call past the empty-stack check (but
// an FCoE frame) the transmit offload context is stored in the adapter and the stack's
// PacketSequenceNumber advances, also when the build failed.
u16 _TevoBuildPacketFromHeaders(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* data,
                                u32 dataLength, u8* frame);

// ---- packet builder by packet format ------------------------------------------------------------------------

// The one entry every engine and test builds a frame with: by the packet type of PacketFormat. The
// destination is broadcast when NULL. 'frame' must hold the largest frame the parameters allow plus 8
// (a fabric tag). The frame length, 0 on failure.
u16 _TevoBuildPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* destination,
                     u16 dataLength, const u8* data, u8* frame);
// A frame of the packet type, pattern and size, built with a parameter block of its own. 0 for a
// NULL node or frame or when no parameter block can be had.
u16 _TevoBuildFormattedPacket(TEVO_ADAPTER_NODE* node, const u8* destination, u32 packetType, u32 pattern,
                              u32 size, const u8* data, u32 dataLength, u8* frame);
// Copies the six address bytes to the start of the frame; 0.
u32 _TevolsetPacketDestination(const u8* destination, u8* frame);
// Fills the current transmit queue with as many distinct frames as the queue reports for its ring
// (HwaGetTransmitBufferSize). 1 for a NULL argument or when the scratch frame cannot be had;
// otherwise the first failing load's status, or 0.
HWA_STATUS _TevoLoadPacketRing(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* destination);

// ---- FCoE frames --------------------------------------------------------------------------------------------

// Builds the FCoE frame of the FCoE header in record 0 of the stack. The FC CRC computed (bytes
// reversed) goes to 'fcCrc' when given. The frame length, 0 when record 0 is not an FCoE header.
u16 _TevoBuildFcoePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32* fcCrc, u8* frame);

// ---- offload test packets -----------------------------------------------------------------------------------

// TCP, UDP and SCTP test frames shaped by the adapter's offload mode (other packet types go to
// _TevoBuildPacket unchanged).
u16 _TevoBuildOffloadPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* destination,
                            u16 dataLength, const u8* data, u8* frame);
// An AH or ESP frame from the adapter's current security association, carrying TCP (36) or UDP (37).
u16 _TevoBuildIpSecPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* destination,
                          u16 dataLength, const u8* data, u32 transport, u8* frame);
// Cuts a built TCP frame into the segments TCP segmentation offload should produce: segment i at
// i * (MSS + header bytes) of 'segments', its length in lengths[i], the count in *count. 0; 1 when the
// stack holds no TCP header under IPv4 (or, with offload bit 0x8000, under AH or ESP and IPv4) or
// the frame is shorter than its headers.
u32 _TevoBuildTsoSegments(TEVO_ADAPTER_NODE* node, const u8* packet, u32 length, u8* segments, u32* lengths,
                          u32* count);
// The segments _TevoBuildTsoSegments would cut a frame of `length` bytes into: their count, and the
// bytes each takes in the segment area (the last may be shorter). 0; 1 when it would refuse the frame.
u32 _TevoGetTsoSegmentLayout(TEVO_ADAPTER_NODE* node, u32 length, u32* count, u32* segmentBytes);

// ---- flow-control frames ------------------------------------------------------------------------------------

#define TEVO_FLOW_CONTROL_PAUSE 0u
#define TEVO_FLOW_CONTROL_PRIORITY_PAUSE 1u
#define TEVO_FLOW_CONTROL_CONGESTION_TAG 2u
#define TEVO_FLOW_CONTROL_FRAME_LENGTH 60u

// A 60-byte MAC control frame: PAUSE (kind 0 and any unknown kind: values[0] the pause time),
// priority PAUSE (kind 1: values[0] the class-enable vector, values[1..8] the pause times) or the
// congestion-notification tagged frame (kind 2). The caller appends the FCS. 60, or 0 for a NULL node
// or frame.
u32 _TevoBuildFlowControlFrame(TEVO_ADAPTER_NODE* node, const u8* destination, u32 kind, const u16* values,
                               u8* frame);

// ---- flow-test packet builders ------------------------------------------------------------------------------

// Selection modes of the filter test configurations.
#define TEVO_FILTER_SELECT_TABLE 0u
#define TEVO_FILTER_SELECT_DERIVED 1u
#define TEVO_FILTER_SELECT_RANDOM 2u
#define TEVO_DERIVED_FLOW_COUNT 10u

// RSS flow row (44 bytes, host order): addresses as four 32-bit words each (IPv4 in the fourth),
// ports, and the kind byte at 40 (3, 4, 5 IPv6; 2, 4, 5 without a TCP header).
#define TEVO_RSS_ROW_SIZE 44u

// Prepares the stack for the next frame of a 5-tuple (Streamsort) filter test from the adapter's
// configuration and sets PacketFormat to packet type 55. 0 always; nothing is done without the
// offload-mode bit or a filter table.
HWA_STATUS _TevoBuildFiveTupleHeaders(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 index);
HWA_STATUS _TevoBuildStreamsortHeaders(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 index);
// Builds the frame of one RSS flow row (or TCP over IPv4 with zero addresses and ports without the
// offload bit or a table); PacketFormat is left as it was.
u16 _TevoBuildRssPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* flowTable, u32 row,
                        const u8* destination, u8* frame);
BOOLEAN _TevoStackHasSctpHeader(const TEVO_PACKET_HEADER* firstRecord, u32 count);
BOOLEAN _TevoStackFindTunnelHeader(const TEVO_PACKET_HEADER* firstRecord, u32 count, u32* type);

// ---- received-packet parser -------------------------------------------------------------------------------
//
// The parser reads a frame as received (network order, from the destination address). Every routine
// takes the received length and reads nothing at or past it: a missing byte reads as zero, a header
// that does not fit ends the walk, and every offset returned is at most the received length.

// IP headers walked inside one another before the walk gives up.
#define TEVO_PARSER_MAX_NESTING 8u

// The payload offset, and in *chain one header type per byte, the innermost in the low byte.
u16 _TevoParsePacketHeaders(const u8* frame, u16 length, u64* chain);
// The layer-2 header length (the offset of what follows it) and its class in *l2Type.
u32 _TevoGetL2HeaderLength(const u8* frame, u16 length, u32* l2Type);
// 14 or 18 (the IEEE 1588 message) for classes 27 and 28; 4 for 26 and for 25 around another
// EtherType than FCoE; else 0.
u32 _TevoGetL2HeaderType(const u8* frame, u16 length, u32* l2Type);
// Walk the IP headers from the one behind the layer-2 header; the offset where the walk stopped,
// normally the layer-4 header. TCP, UDP and SCTP are appended to the chain.
u16 _TevoParseIpv4Headers(const u8* frame, u16 length, u32* l4Type, u64* chain);
u16 _TevoParseIpv6Headers(const u8* frame, u16 length, u32* l4Type, u64* chain);
// 1 when an IP header is taken to follow the layer-2 header, else 0 (*payload then holds its offset).
BOOLEAN _TevoClassifyL3Header(const u8* frame, u16 length, u32* l3Position, u32* protocol, u32* payload,
                              u32* l3Length, u32* l2Type, u32* l3Type);
// The offset of the RPC payload behind the library's RPC call or reply at 'offset' (after the TCP
// record mark when l4Type is TCP); *rpcType 39 or 40, or 0 and the offset unchanged.
u16 _TevoParseRpcHeader(const u8* frame, u16 length, u32 offset, u32 l4Type, u32* rpcType);
u32 _TevoGetSctpHeaderLength(const u8* frame, u16 length, u32 offset);
// The IPv6 header at 'offset' and its extension headers; the first non-extension number in
// *nextHeader (59 when the chain runs past the received length).
u32 _TevoGetIpv6HeaderLength(const u8* frame, u16 length, u32 offset, u32* nextHeader);
BOOLEAN _TevoIsIpv6ExtensionHeader(u32 protocol);
BOOLEAN _TevoIsUpperLayerProtocol(u32 protocol);
// 4, 6 or 0 for a frame whose header words are in host order; flag 1 places the layer-3 header by the
// host-order layer-2 length, else by _TevoGetL2HeaderLength.
u32 _TevoGetIpVersion(const u8* frame, u16 length, u32 flag);

// ---- packet dump and packet file reader ---------------------------------------------------------------------

// Prints the packet at mask HWA_DEBUG_PACKET_DUMP, 16 bytes a line; returns the length.
u16 _TevoPrintPacket(const u8* packet, u16 length);
// Reads hexadecimal byte pairs from the open text file until 'wanted' bytes are stored, a ";" is
// read or ten characters per wanted byte were read; the file is read cyclically. The whole bytes
// stored (at most 65,535: a larger count is read as 65,535). A file that cannot be read, cannot go
// back to its beginning or is empty ends the call with the bytes stored so far; so does a call that
// finds fewer bytes than wanted within its characters or drops a lone digit before ";". Each says
// why at mask HWA_DEBUG_ERRORS.
u16 _TevoReadPacketFromFile(std::FILE* file, u8* buffer, u32 wanted);
