// The diagnostics packet builder: header stack, header defaults, payload patterns, SCTP chunks, IPv6
// extension headers, offload tags, checksums and CRCs, and header byte order.
#include "tevopacket.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwabase/crc32.h"
#include "devicegen_i.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevoengine.h"

namespace {


constexpr u32 kVaxt2MaxCommandWords = 31;
constexpr u32 kVaxt3MaxCommandWords = 15;
constexpr u32 kPloeMaxSkipWords = 29;
constexpr u8 kMaxListCount = 255; // 8-bit chunk and extension-header counts

constexpr u16 kEtherTypeIpv4 = 0x0800;
constexpr u16 kEtherTypeIpv6 = 0x86DD;
constexpr u16 kEtherTypePtp = 0x88F7;
constexpr u16 kEtherTypeVlan = 0x8100;
constexpr u16 kEtherTypeFcoe = 0x8906;
constexpr u16 kEtherTypeDiagnostic = 0x8888;
constexpr u16 kEtherTypePloe = 0x8847;
constexpr u32 kPloeEncapsulationWord = 0x00008848;
constexpr u32 kMaxLengthField = 1500; // type/length words up to this are 802.3 lengths

constexpr u8 kProtocolIcmp = 1;
constexpr u8 kProtocolIpv4 = 4;
constexpr u8 kProtocolTcp = 6;
constexpr u8 kProtocolUdp = 17;
constexpr u8 kProtocolIpv6 = 41;
constexpr u8 kProtocolGre = 47;
constexpr u8 kProtocolEsp = 50;
constexpr u8 kProtocolAh = 51;
constexpr u8 kProtocolSctp = 132;
constexpr u8 kProtocolUnknownIpv4 = 253;
constexpr u8 kProtocolUnknownIpv6 = 254;
constexpr u8 kNoNextHeader = 59;

constexpr u16 kPortDiagnosticA = 1021;
constexpr u16 kPortDiagnosticB = 1022;
constexpr u16 kPortVxlanInner = 1023;
constexpr u16 kPortNfs = 2049;

constexpr u32 kRpcProgram = 100963;

const u8 kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// ---- byte access ---------------------------------------------------------------------------------------

u16 Get16(const u8* p) {
    u16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
u32 Get32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
u64 Get64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void Put16(u8* p, u16 v) {
    std::memcpy(p, &v, sizeof v);
}
void Put32(u8* p, u32 v) {
    std::memcpy(p, &v, sizeof v);
}
void Put64(u8* p, u64 v) {
    std::memcpy(p, &v, sizeof v);
}
void PutLe32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}
void PutBe16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}
void PutBe32(u8* p, u32 v) {
    PutBe16(p, static_cast<u16>(v >> 16));
    PutBe16(p + 2, static_cast<u16>(v));
}
u16 GetBe16(const u8* p) {
    return static_cast<u16>(p[0] << 8 | p[1]);
}
void Reverse(u8* p, u32 n) {
    for (u32 i = 0, j = n; i + 1 < j; i++, j--) {
        const u8 t = p[i];
        p[i] = p[j - 1];
        p[j - 1] = t;
    }
}
void Swap16(u8* p) {
    Reverse(p, 2);
}
void Swap32(u8* p) {
    Reverse(p, 4);
}
void Swap64(u8* p) {
    Reverse(p, 8);
}
u16 ByteSwap16(u16 v) {
    return static_cast<u16>((v >> 8) | (v << 8));
}
u32 ByteSwap32(u32 v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
u32 RoundUp(u32 value, u32 multiple) {
    return (value + multiple - 1) / multiple * multiple;
}
u32 ShiftDown(u32 value, u32 shift) {
    return shift < 32 ? value >> shift : 0;
}

// ---- stack access ----------------------------------------------------------------------------------------

TEVO_HEADER_STACK* StackOf(TEVO_ADAPTER_NODE* node) {
    return node != NULL ? node->HeaderStack : NULL;
}

u32 UsedRecords(TEVO_HEADER_STACK* stack) {
    return stack != NULL ? _TevoGetHeaderCount(stack->Headers) : 0;
}

// The type of the record just inside 'index' (index - 1); 0 when there is none.
u32 InnerType(TEVO_ADAPTER_NODE* node, u32 index) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    if (stack == NULL || index == 0 || index > TEVO_HEADER_STACK_DEPTH) {
        return TEVO_HEADER_FREE;
    }
    return stack->Headers[index - 1].Type;
}

HWA_ADAPTER_HANDLE HandleOf(TEVO_ADAPTER_NODE* node) {
    return node != NULL ? node->AdapterHandle : NULL;
}

// The adapter's TSO segment size, read from the adapter object as the device API keeps it.
u32 AdapterTsoMss(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return 0;
    }
    return _HwaHandleToAdapterStructure(handle)->TsoMss;
}

void SetLayer2Addresses(TEVO_ADAPTER_NODE* node, u8* header) {
    std::memcpy(header, kBroadcast, 6);
    std::memcpy(header + 6, node->MacAddress, 6);
}

// The RPC credential and verifier lengths as the record holds them, cut at the largest the record can
// carry so that no walk leaves the record or the header.
u32 AuthLength(u32 stored) {
    return stored < TEVO_RPC_AUTH_MAX_LENGTH ? stored : TEVO_RPC_AUTH_MAX_LENGTH;
}
u32 AuthBytes(u32 length) {
    return length + length % 4; // the library's padding: modulo 4, not XDR's round-up
}

// ---- one's-complement sums -------------------------------------------------------------------------------

// Sum of 16-bit words as they lie in host order.
u64 SumHostWords(const u8* p, u32 bytes) {
    u64 sum = 0;
    for (u32 i = 0; i + 1 < bytes; i += 2) {
        sum += Get16(p + i);
    }
    return sum;
}

// Sum of big-endian 16-bit words; an odd last byte counts as its value times 256.
u64 SumWireWords(const u8* p, u32 bytes) {
    u64 sum = 0;
    u32 i = 0;
    for (; i + 1 < bytes; i += 2) {
        sum += static_cast<u64>(p[i]) << 8 | p[i + 1];
    }
    if (i < bytes) {
        sum += static_cast<u64>(p[i]) << 8;
    }
    return sum;
}

u16 Fold(u64 sum) {
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<u16>(sum);
}

// ---- CRCs ---------------------------------------------------------------------------------------------

// The SCTP checksum: CRC-32C, complemented, bytes reversed. The CRCs are the machine-wide fast ones
// (hwabase), which the simulated hardware computes too.
u32 Crc32c(const u8* data, u32 length) {
    return ByteSwap32(hwabase::Crc32c(data, length));
}

// ---- header defaults -------------------------------------------------------------------------------------

struct PortPair {
    u16 Source;
    u16 Destination;
};

// Default ports of a transport header by the record inside it.
PortPair DefaultPorts(u32 transport, u32 inner) {
    const bool sctp = transport == TEVO_HEADER_SCTP;
    switch (inner) {
    case TEVO_HEADER_FREE:
        return sctp ? PortPair{kPortDiagnosticB, kPortDiagnosticA}
                    : PortPair{kPortDiagnosticA, kPortDiagnosticB};
    case TEVO_HEADER_RPC_CALL:
        return {sctp ? kPortDiagnosticB : kPortDiagnosticA, kPortNfs};
    case TEVO_HEADER_RPC_REPLY:
        return {kPortNfs, sctp ? kPortDiagnosticA : kPortDiagnosticB};
    case TEVO_HEADER_VXLAN:
        return transport == TEVO_HEADER_UDP ? PortPair{kPortDiagnosticA, kPortVxlanInner} : PortPair{0, 0};
    default:
        return {0, 0};
    }
}

void SetFcoeDefaults(TEVO_ADAPTER_NODE* node, TEVO_PACKET_HEADER* r, u32 type) {
    const bool device = type == TEVO_HEADER_FCOE_DEVICE || type == TEVO_HEADER_FCOE_DEVICE_SOF_D;
    const bool sofD = type == TEVO_HEADER_FCOE_DEVICE_SOF_D || type == TEVO_HEADER_FCOE_SOF_D;
    const u32 length = device ? 128 : 64;
    u8* h = r->Header;
    SetLayer2Addresses(node, h);
    Put16(h + 12, kEtherTypeVlan);
    Put16(h + 14, 1);
    Put16(h + 16, kEtherTypeFcoe);
    h[31] = sofD ? 0x0D : 0x0E;
    Put32(h + 32, 0x06000022u); // R_CTL, D_ID
    Put32(h + 36, 0x00000011u); // CS_CTL, S_ID
    Put32(h + 40, 0x00290000u); // TYPE, F_CTL
    h[44] = 0xFF;               // SEQ_ID
    h[45] = device ? 3 : 0;     // DF_CTL
    Put16(h + 46, static_cast<u16>(node->HeaderStack->PacketSequenceNumber - 1));
    Put16(h + 48, 0x0250); // OX_ID
    Put16(h + 50, 0x0350); // RX_ID
    if (device) {
        for (u32 i = 0; i < 64; i++) {
            h[56 + i] = (i <= 4 || i >= 59) ? 1 : 0;
        }
    }
    h[length - 4] = 0x42; // EOF code; the FC CRC slot before it stays 0
    r->Length = length;
    r->Options.Fcoe.AppendFcCrc = 1;
    r->Options.Fcoe.PadToMinimumSize = 1;
    r->Options.Fcoe.AppendFcs = 0;
    r->Options.Fcoe.DeviceHeaderPresent = device ? 1 : 0;
}

void SetPtpDefaults(TEVO_PACKET_HEADER* r) {
    static const u8 kClockIdentity[8] = {0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    u8* h = r->Header;
    h[0] = 1; // Delay_Req
    h[1] = 2; // PTP version
    std::memcpy(h + 20, kClockIdentity, sizeof kClockIdentity);
    Put16(h + 28, 0x0140); // port number
    Put16(h + 30, 0xABCD); // sequence id
    r->Length = 34;
}

// Fills a zeroed record with the defaults of its type; false for a type without defaults.
bool SetDefaults(TEVO_ADAPTER_NODE* node, TEVO_PACKET_HEADER* r, u32 index, u32 type) {
    TEVO_HEADER_STACK* stack = node->HeaderStack;
    const u32 inner = InnerType(node, index);
    u8* h = r->Header;
    switch (type) {
    case TEVO_HEADER_ETHERNET:
        SetLayer2Addresses(node, h);
        Put16(h + 12, _TevoGetNextEtherType(node, index));
        r->Length = 14;
        r->Options.Layer2.PadToMinimumSize = 1;
        break;
    case TEVO_HEADER_8023:
        SetLayer2Addresses(node, h);
        r->Length = 14;
        break;
    case TEVO_HEADER_SNAP:
        SetLayer2Addresses(node, h);
        h[14] = 0xAA;
        h[15] = 0xAA;
        h[16] = 0x03;
        Put16(h + 20, kEtherTypeIpv4);
        r->Length = 22;
        break;
    case TEVO_HEADER_VLAN:
        SetLayer2Addresses(node, h);
        Put16(h + 12, kEtherTypeVlan);
        Put16(h + 14, 1); // priority 0, VLAN 1
        Put16(h + 16, _TevoGetNextEtherType(node, index));
        r->Length = 18;
        break;
    case TEVO_HEADER_VLAN_SNAP:
        SetLayer2Addresses(node, h);
        Put16(h + 12, kEtherTypeVlan);
        Put16(h + 14, 1);
        Put16(h + 16, 8);
        h[18] = 0xAA;
        h[19] = 0xAA;
        h[20] = 0x03;
        Put16(h + 24, kEtherTypeIpv4);
        r->Length = 26;
        break;
    case TEVO_HEADER_FCOE_DEVICE:
    case TEVO_HEADER_FCOE:
    case TEVO_HEADER_FCOE_DEVICE_SOF_D:
    case TEVO_HEADER_FCOE_SOF_D:
        SetFcoeDefaults(node, r, type);
        break;
    case TEVO_HEADER_PTP:
        SetPtpDefaults(r);
        break;
    case TEVO_HEADER_IPV4:
        Put16(h + 0, 0x4500);
        Put16(h + 2, 20);
        Put16(h + 8, static_cast<u16>(0xFF00 | _TevoGetNextIpProtocol(node, index)));
        Put32(h + 12, 0xC0A80001u); // 192.168.0.1
        Put32(h + 16, 0xFFFFFFFFu);
        r->Length = 20;
        r->Options.Checksum.InsertChecksum = 1;
        break;
    case TEVO_HEADER_IPV6:
        Put32(h + 0, 0x60000000u);
        h[6] = _TevoGetNextHeaderValue(node, index);
        h[7] = 64;
        Put16(h + 8, 0x2001);
        std::memset(h + 24, 0xFF, 16);
        r->Length = 40;
        break;
    case TEVO_HEADER_AH:
        h[0] = inner == TEVO_HEADER_TCP   ? kProtocolTcp
               : inner == TEVO_HEADER_UDP ? kProtocolUdp
               : index == 0               ? kProtocolUnknownIpv4
                                          : 0;
        h[1] = 7;
        Put32(h + 4, 1);
        Put32(h + 8, stack->PacketSequenceNumber);
        Put32(h + 12, _TevoRand());
        Put32(h + 16, _TevoRand());
        r->Length = 36;
        break;
    case TEVO_HEADER_ESP:
        Put32(h + 0, 1);
        Put32(h + 4, stack->PacketSequenceNumber);
        Put32(h + 8, _TevoRand());
        Put32(h + 12, _TevoRand());
        r->Length = 16;
        break;
    case TEVO_HEADER_TCP: {
        const PortPair ports = DefaultPorts(type, inner);
        Put16(h + 0, ports.Source);
        Put16(h + 2, ports.Destination);
        Put32(h + 4, stack->TcpSequenceNumber);
        Put16(h + 12, 0x5000);
        Put16(h + 14, 0xFFFF);
        r->Length = 20;
        r->Options.Tcp.TcpMss =
            (HwaGetOffloadMode(node->AdapterHandle) & TEVO_OFFLOAD_MODE_FIXED_TCP_MSS) != 0
                ? 600
                : AdapterTsoMss(node->AdapterHandle);
        break;
    }
    case TEVO_HEADER_UDP: {
        const PortPair ports = DefaultPorts(type, inner);
        Put16(h + 0, ports.Source);
        Put16(h + 2, ports.Destination);
        Put16(h + 4, 8);
        r->Length = 8;
        r->Options.Checksum.InsertChecksum = 1;
        break;
    }
    case TEVO_HEADER_SCTP: {
        const PortPair ports = DefaultPorts(type, inner);
        Put16(h + 0, ports.Source);
        Put16(h + 2, ports.Destination);
        Put32(h + 4, _TevoRand());
        r->Length = 12;
        r->Options.Sctp.Reserved = 1;
        break;
    }
    case TEVO_HEADER_RPC_CALL:
        Put32(h + 4, 2);
        Put32(h + 8, kRpcProgram);
        Put32(h + 12, 4);
        Put32(h + 16, 38);
        r->Type = type; // the length below reads the record's type
        r->Length = _TevoGetRpcRecordLength(node, index);
        break;
    case TEVO_HEADER_RPC_REPLY:
        Put32(h + 4, 1); // reply
        r->Type = type;
        r->Length = _TevoGetRpcRecordLength(node, index);
        break;
    case TEVO_HEADER_PLOE:
        _TevoSetPloeHeaderDefaults(node, r, index);
        break;
    case TEVO_HEADER_VAXT2:
        _TevoSetVaxt2HeaderDefaults(node, r, index);
        break;
    case TEVO_HEADER_VAXT3:
        _TevoSetVaxt3HeaderDefaults(node, r, index);
        break;
    case TEVO_HEADER_NVGRE:
        Put16(h + 0, 0x2000); // key present
        Put16(h + 2, 0x6558); // transparent Ethernet bridging
        h[6] = 0x01;          // virtual subnet 1
        r->Length = 8;
        break;
    case TEVO_HEADER_VXLAN:
        h[0] = 0x08; // VNI valid
        h[6] = 0x01; // VNI 1
        r->Length = 8;
        break;
    default:
        return false;
    }
    r->Type = type;
    return true;
}

bool HasDefaults(u32 type) {
    switch (type) {
    case TEVO_HEADER_ETHERNET:
    case TEVO_HEADER_SNAP:
    case TEVO_HEADER_FCOE_DEVICE:
    case TEVO_HEADER_FCOE:
    case TEVO_HEADER_FCOE_DEVICE_SOF_D:
    case TEVO_HEADER_FCOE_SOF_D:
    case TEVO_HEADER_VLAN:
    case TEVO_HEADER_VLAN_SNAP:
    case TEVO_HEADER_PTP:
    case TEVO_HEADER_8023:
    case TEVO_HEADER_IPV4:
    case TEVO_HEADER_IPV6:
    case TEVO_HEADER_AH:
    case TEVO_HEADER_ESP:
    case TEVO_HEADER_TCP:
    case TEVO_HEADER_UDP:
    case TEVO_HEADER_SCTP:
    case TEVO_HEADER_RPC_CALL:
    case TEVO_HEADER_RPC_REPLY:
    case TEVO_HEADER_PLOE:
    case TEVO_HEADER_VAXT2:
    case TEVO_HEADER_VAXT3:
    case TEVO_HEADER_NVGRE:
    case TEVO_HEADER_VXLAN:
        return true;
    default:
        return false;
    }
}

// ---- offload tags -----------------------------------------------------------------------------------------

// V stacked 802.1Q tags: 0, 1 or 2, drawn at random; the adapter parses two only in its two-tag mode.
u32 DrawVlanTags(HWA_ADAPTER_HANDLE handle, TEVO_OFFLOAD_TAG_HEADER* tag) {
    const u32 tags = _TevoRand() % 3;
    (void)HwaSetCtsTagMode(handle, tags == 2 ? TRUE : FALSE);
    tag->VlanTagCount = tags;
    tag->VlanTagControl[0] = tags == 2 ? 0x001E : (tags == 1 ? 0x0064 : 0);
    tag->VlanTagControl[1] = tags == 2 ? 0x0064 : 0;
    return tags;
}

TEVO_OFFLOAD_TAG_HEADER* ClearTagRecord(TEVO_ADAPTER_NODE* node, TEVO_PACKET_HEADER* record) {
    std::memset(record->Header, 0, sizeof(TEVO_OFFLOAD_TAG_HEADER));
    TEVO_OFFLOAD_TAG_HEADER* tag = reinterpret_cast<TEVO_OFFLOAD_TAG_HEADER*>(record->Header);
    std::memcpy(tag->FirstAddress, node->MacAddress, 6);
    std::memcpy(tag->SecondAddress, kBroadcast, 6);
    return tag;
}

// The Vaxt3 command words that fit a record of this length, as many as the adapter's settings ask.
u32 Vaxt3CommandWords(TEVO_ADAPTER_NODE* node, u32 recordLength) {
    u32 words = 0;
    (void)_TevoGetVaxt3TagSettings(HandleOf(node), &words, NULL, NULL);
    if (words > kVaxt3MaxCommandWords) {
        words = 0;
    }
    const u32 room = recordLength >= 16 ? (recordLength - 16) / 4 : 0;
    return words < room ? words : room;
}

// ---- SCTP chunks in a frame -----------------------------------------------------------------------------

// Whether reading the chunk lengths in one byte order walks 'count' chunks inside 'total' bytes; the
// last chunk only has to start inside. *exact tells whether the walk ends exactly at 'total'.
bool ChunkWalkFits(const u8* chunks, u32 total, u32 count, bool swapped, bool* exact) {
    u32 offset = 0;
    *exact = false;
    for (u32 k = 0; k < count; k++) {
        if (offset + 4 > total) {
            return false;
        }
        const u16 raw = Get16(chunks + offset + 2);
        const u32 length = swapped ? ByteSwap16(raw) : raw;
        if (length < 4) {
            return false;
        }
        offset += RoundUp(length, 4);
        if (k + 1 < count && offset > total) {
            return false;
        }
    }
    *exact = offset == total;
    return true;
}

// Converts the chunks that follow an SCTP common header. The chunk lengths are read in the byte order
// the chunks are in now: the order in which the chunk list walks to its end wins (host order when both
// or neither do), so that converting a frame and converting it back give the same walk.
void SwapSctpChunks(u8* chunks, u32 total, u32 count) {
    bool hostExact = false;
    bool swappedExact = false;
    const bool hostFits = ChunkWalkFits(chunks, total, count, false, &hostExact);
    const bool swappedFits = ChunkWalkFits(chunks, total, count, true, &swappedExact);
    bool swapped = false;
    if (swappedFits && swappedExact && !(hostFits && hostExact)) {
        swapped = true;
    } else if (swappedFits && !hostFits) {
        swapped = true;
    }
    u32 offset = 0;
    for (u32 k = 0; k < count && offset + 4 <= total; k++) {
        u8* chunk = chunks + offset;
        const u16 raw = Get16(chunk + 2);
        const u32 length = swapped ? ByteSwap16(raw) : raw;
        const u32 size = RoundUp(length, 4);
        _TevoSwapSctpChunk(chunk, chunk[0], size < total - offset ? size : total - offset);
        if (length < 4) {
            break;
        }
        offset += size;
    }
}

// The frame offset of record 'index' in a frame that records end-1 .. 0 were written into.
u32 RecordOffset(TEVO_HEADER_STACK* stack, u32 index, u32 end) {
    u32 offset = 0;
    for (u32 i = index + 1; i < end; i++) {
        offset += stack->Headers[i].Length;
    }
    return offset;
}

void SwapRecord(TEVO_ADAPTER_NODE* node, TEVO_HEADER_STACK* stack, u32 index, u8* header) {
    TEVO_PACKET_HEADER* r = &stack->Headers[index];
    const bool overTcp =
        index + 1 < TEVO_HEADER_STACK_DEPTH && stack->Headers[index + 1].Type == TEVO_HEADER_TCP;
    switch (r->Type) {
    case TEVO_HEADER_ETHERNET:
        _TevoSwapEthernetHeaderByteOrder(header);
        break;
    case TEVO_HEADER_8023:
    case TEVO_HEADER_LLC:
        _TevoSwap8023HeaderByteOrder(header);
        break;
    case TEVO_HEADER_SNAP:
        _TevoSwapSnapHeaderByteOrder(header);
        break;
    case TEVO_HEADER_VLAN:
        _TevoSwapVlanHeaderByteOrder(header);
        break;
    case TEVO_HEADER_VLAN_SNAP:
        _TevoSwapVlanSnapHeaderByteOrder(header);
        break;
    case TEVO_HEADER_FCOE_DEVICE:
    case TEVO_HEADER_FCOE:
    case TEVO_HEADER_FCOE_DEVICE_SOF_D:
    case TEVO_HEADER_FCOE_SOF_D:
        _TevoSwapFcoeHeaderByteOrder(header);
        break;
    case TEVO_HEADER_PTP:
        _TevoSwapPtpHeaderByteOrder(header);
        break;
    case TEVO_HEADER_IPV4:
        _TevoSwapIpv4HeaderByteOrder(header);
        break;
    case TEVO_HEADER_IPV6:
        _TevoSwapIpv6HeaderByteOrder(header);
        break;
    case TEVO_HEADER_AH:
        _TevoSwapAhHeaderByteOrder(header);
        break;
    case TEVO_HEADER_ESP:
        _TevoSwapEspHeaderByteOrder(header);
        break;
    case TEVO_HEADER_TCP:
        _TevoSwapTcpHeaderByteOrder(header);
        break;
    case TEVO_HEADER_UDP:
        _TevoSwapUdpHeaderByteOrder(header);
        break;
    case TEVO_HEADER_SCTP:
        _TevoSwapSctpCommonHeaderByteOrder(header);
        if (r->Length > 12) {
            SwapSctpChunks(header + 12, r->Length - 12, r->Options.Sctp.ChunkCount);
        }
        break;
    case TEVO_HEADER_RPC_CALL:
        _TevoSwapRpcCallHeaderByteOrder(header, Get32(r->Header + TEVO_RPC_CALL_CREDENTIAL_LENGTH),
                                        Get32(r->Header + TEVO_RPC_CALL_VERIFIER_LENGTH),
                                        overTcp ? TRUE : FALSE);
        break;
    case TEVO_HEADER_RPC_REPLY:
        _TevoSwapRpcReplyHeaderByteOrder(header, Get32(r->Header + TEVO_RPC_REPLY_VERIFIER_LENGTH),
                                         overTcp ? TRUE : FALSE);
        break;
    case TEVO_HEADER_VAXT3:
        _TevoSwapVaxt3HeaderByteOrder(header, Vaxt3CommandWords(node, r->Length));
        break;
    case TEVO_HEADER_NVGRE:
        _TevoSwapNvgreHeaderByteOrder(header);
        break;
    default:
        break; // tags written in network order, VXLAN (bytes only) and types never built
    }
}

// ---- random sizes -----------------------------------------------------------------------------------------

// A size in [min, max]: min + (max - min + 1) * r / 32768 for a draw r, capped at max.
s64 RandomSize(u32 minimum, u32 maximum) {
    const s64 span = static_cast<s64>(maximum) - static_cast<s64>(minimum) + 1;
    s64 size = static_cast<s64>(minimum) + span * static_cast<s64>(_TevoRand()) / 32768;
    if (size > static_cast<s64>(maximum)) {
        size = maximum;
    }
    return size;
}

} // namespace

// =====================================================================================================
// Header stack
// =====================================================================================================

HWA_STATUS _TevoAllocateHeaderStack(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return 0;
    }
    // The allocator hands out zero-filled memory: every record is free and the state is cleared.
    node->HeaderStack = static_cast<TEVO_HEADER_STACK*>(
        HwaAllocateMemory(static_cast<u32>(sizeof(TEVO_HEADER_STACK)), __FILE__, __LINE__));
    if (node->HeaderStack == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    node->HeaderStack->TcpSequenceNumber = 0;
    node->HeaderStack->PacketSequenceNumber = 1;
    node->HeaderStack->RawHeaders = 0;
    return 0;
}

namespace {

// The option bytes a record's other headers reach: the chunk area beyond them is the SCTP chunks' alone.
constexpr std::size_t kOtherOptionsBytes =
    std::max({sizeof(TEVO_LAYER2_OPTIONS), sizeof(TEVO_FCOE_OPTIONS), sizeof(TEVO_CHECKSUM_OPTIONS),
              sizeof(TEVO_TCP_OPTIONS), sizeof(TEVO_IPV6_OPTIONS), sizeof(TEVO_TAG_OPTIONS)});

// Zeroes a record whole. Of its SCTP chunk area only the first `chunkBytes` (and what the other options
// overlay) can hold anything: the rest is zero already, and writing the eight 64-KB areas again for every
// frame a loopback builds was most of its time.
void ClearRecord(TEVO_PACKET_HEADER* record, std::size_t chunkBytes) {
    u8* const bytes = reinterpret_cast<u8*>(record);
    const std::size_t area = offsetof(TEVO_PACKET_HEADER, Options.Sctp.ChunkArea);
    const std::size_t areaEnd = area + TEVO_SCTP_CHUNK_AREA_BYTES;
    const std::size_t overlaid = offsetof(TEVO_PACKET_HEADER, Options) + kOtherOptionsBytes;
    std::size_t dirtyEnd = area + std::min<std::size_t>(chunkBytes, TEVO_SCTP_CHUNK_AREA_BYTES);
    dirtyEnd = std::min(std::max(dirtyEnd, overlaid), areaEnd);
    std::memset(bytes, 0, dirtyEnd);
    std::memset(bytes + areaEnd, 0, sizeof(TEVO_PACKET_HEADER) - areaEnd);
}

} // namespace

u32 _TevoClearHeaderStack(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (TEVO_HEADER_STACK* stack = node->HeaderStack) {
        for (TEVO_PACKET_HEADER& record : stack->Headers) {
            ClearRecord(&record,
                        std::max<std::size_t>(stack->ChunkAreaWritten, record.Options.Sctp.TotalChunkLength));
        }
        stack->ChunkAreaWritten = 0;
    }
    return 0;
}

u16 _TevoGetHeaderCount(TEVO_PACKET_HEADER* firstRecord) {
    if (firstRecord == NULL) {
        return 0;
    }
    u16 count = 0;
    while (count < TEVO_HEADER_STACK_DEPTH && firstRecord[count].Type != TEVO_HEADER_FREE) {
        count++;
    }
    return count;
}

TEVO_PACKET_HEADER* _TevoAddHeader(TEVO_ADAPTER_NODE* node, TEVO_HEADER_TYPE type) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    if (stack == NULL) {
        return NULL;
    }
    const u32 index = UsedRecords(stack);
    if (index >= TEVO_HEADER_STACK_DEPTH) {
        return NULL;
    }
    TEVO_PACKET_HEADER* record = &stack->Headers[index];
    if (HasDefaults(type)) {
        std::memset(record, 0, sizeof(*record));
        (void)SetDefaults(node, record, index, type);
    }
    return record;
}

TEVO_PACKET_HEADER* _TevoAddPtpHeader(TEVO_ADAPTER_NODE* node, u8 messageType, u16 sequenceId) {
    TEVO_PACKET_HEADER* record = _TevoAddHeader(node, TEVO_HEADER_PTP);
    if (record != NULL) {
        record->Header[0] = messageType;
        Put16(record->Header + 30, sequenceId);
    }
    return record;
}

u16 _TevoGetNextEtherType(TEVO_ADAPTER_NODE* node, u32 index) {
    if (index >= TEVO_HEADER_STACK_DEPTH) {
        return kEtherTypeDiagnostic;
    }
    switch (InnerType(node, index)) {
    case TEVO_HEADER_PTP:
        return kEtherTypePtp;
    case TEVO_HEADER_IPV4:
        return kEtherTypeIpv4;
    case TEVO_HEADER_IPV6:
        return kEtherTypeIpv6;
    default:
        return kEtherTypeDiagnostic;
    }
}

u8 _TevoGetNextIpProtocol(TEVO_ADAPTER_NODE* node, u32 index) {
    switch (InnerType(node, index)) {
    case TEVO_HEADER_IPV4:
        return kProtocolIpv4;
    case TEVO_HEADER_IPV6:
        return kProtocolIpv6;
    case TEVO_HEADER_AH:
        return kProtocolAh;
    case TEVO_HEADER_ESP:
    case TEVO_HEADER_VAXT3:
        return kProtocolEsp;
    case TEVO_HEADER_ICMP_ECHO:
        return kProtocolIcmp;
    case TEVO_HEADER_TCP:
        return kProtocolTcp;
    case TEVO_HEADER_UDP:
        return kProtocolUdp;
    case TEVO_HEADER_SCTP:
        return kProtocolSctp;
    case TEVO_HEADER_NVGRE:
        return kProtocolGre;
    default:
        return kProtocolUnknownIpv4;
    }
}

u16 _TevoGetTagPayloadKind(TEVO_ADAPTER_NODE* node, u32 index) {
    if (index >= TEVO_HEADER_STACK_DEPTH) {
        return 0;
    }
    switch (InnerType(node, index)) {
    case TEVO_HEADER_IPV4:
        return kEtherTypeIpv4;
    case TEVO_HEADER_IPV6:
        return kEtherTypeIpv6;
    case TEVO_HEADER_TCP:
        return kProtocolTcp;
    case TEVO_HEADER_UDP:
        return kProtocolUdp;
    default:
        return 0;
    }
}

BOOLEAN _TevoIsEspHeaderPresent(TEVO_ADAPTER_NODE* node, u32 count) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    if (stack == NULL) {
        return FALSE;
    }
    for (u32 i = 0; i < count && i < TEVO_HEADER_STACK_DEPTH; i++) {
        if (stack->Headers[i].Type == TEVO_HEADER_ESP) {
            return TRUE;
        }
    }
    return FALSE;
}

// =====================================================================================================
// Header defaults
// =====================================================================================================

u32 _TevoConvertIpv4Address(const char* text) {
    if (text == NULL) {
        return 0;
    }
    u32 value = 0;
    const char* p = text;
    for (u32 part = 0; part < 4; part++) {
        u32 number = 0;
        while (*p >= '0' && *p <= '9') {
            number = number * 10 + static_cast<u32>(*p - '0');
            if (number > 255) {
                return 0;
            }
            p++;
        }
        value |= number << (24 - 8 * part);
        if (*p != '.') {
            break;
        }
        p++;
    }
    return value;
}

u32 _TevoGetRpcHeaderLength(TEVO_ADAPTER_NODE* node, u32 index) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    if (stack == NULL || index > TEVO_HEADER_STACK_DEPTH - 2) {
        return 0;
    }
    const TEVO_PACKET_HEADER* r = &stack->Headers[index];
    const u32 mark = stack->Headers[index + 1].Type == TEVO_HEADER_TCP ? 4 : 0;
    if (r->Type == TEVO_HEADER_RPC_CALL) {
        return mark + 28 + AuthBytes(AuthLength(Get32(r->Header + TEVO_RPC_CALL_CREDENTIAL_LENGTH))) +
               AuthBytes(AuthLength(Get32(r->Header + TEVO_RPC_CALL_VERIFIER_LENGTH)));
    }
    if (r->Type == TEVO_HEADER_RPC_REPLY) {
        return mark + 20 + AuthBytes(AuthLength(Get32(r->Header + TEVO_RPC_REPLY_VERIFIER_LENGTH)));
    }
    return 0;
}

u32 _TevoGetRpcRecordLength(TEVO_ADAPTER_NODE* node, u32 index) {
    const u32 header = _TevoGetRpcHeaderLength(node, index);
    if (header == 0) {
        return 0;
    }
    return header + (node->HeaderStack->Headers[index].Type == TEVO_HEADER_RPC_CALL ? 24 : 12);
}

// =====================================================================================================
// Payload patterns and the command tag
// =====================================================================================================

namespace {
constexpr u32 kWalkEntries = 251; // table entries a random payload uses
constexpr u32 kWalkRun = 250;     // bytes walked with one step

// Writes table[position], table[position + step], ... (positions modulo 251, position and step below
// 251) to out[0..count) and returns the position after the last. Four interleaved walks, each moving
// by four steps, so consecutive bytes do not wait on one another's position.
u32 WalkTable(const u8* table, u32 position, u32 step, u8* out, u32 count) {
    const auto next = [](u32 at, u32 by) {
        at += by;
        return at >= kWalkEntries ? at - kWalkEntries : at;
    };
    u32 i = 0;
    if (count >= 4) {
        const u32 step4 = (4 * step) % kWalkEntries;
        u32 p0 = position;
        u32 p1 = next(p0, step);
        u32 p2 = next(p1, step);
        u32 p3 = next(p2, step);
        for (; i + 4 <= count; i += 4) {
            out[i] = table[p0];
            out[i + 1] = table[p1];
            out[i + 2] = table[p2];
            out[i + 3] = table[p3];
            p0 = next(p0, step4);
            p1 = next(p1, step4);
            p2 = next(p2, step4);
            p3 = next(p3, step4);
        }
        position = p0;
    }
    for (; i < count; i++) {
        out[i] = table[position];
        position = next(position, step);
    }
    return position;
}
} // namespace

u32 _TevoFillPayload(TEVO_ADAPTER_NODE* node, TEVO_PAYLOAD_PATTERN pattern, u8* buffer, u32 length,
                     const u8* data, u32 dataLength) {
    if (buffer == NULL) {
        return 0;
    }
    static const u8 kFive[5] = {10, 12, 14, 5, 3};
    static const u8 kThree[3] = {0, 8, 128};
    switch (pattern) {
    case TEVO_PAYLOAD_INCREMENTING:
        for (u32 i = 0; i < length; i++) {
            buffer[i] = static_cast<u8>(i);
        }
        break;
    case TEVO_PAYLOAD_RANDOM:
    case TEVO_PAYLOAD_RANDOM_2:
        if (node != NULL) {
            // Walk the node's permutation from a random start with a random step, renewed every 250
            // bytes; only entries 0-250 are used, so the position is taken modulo 251.
            u32 position = (_TevoRand() & 0xFF) % kWalkEntries;
            u32 step = _TevoRand() & 0xFF;
            if (step == 0) {
                step = 1;
            }
            for (u32 start = 0; start < length; start += kWalkRun) {
                if (start != 0) {
                    step = _TevoRand() & 0xFF;
                    if (step == 0) {
                        step = 1;
                    }
                }
                const u32 run = length - start < kWalkRun ? length - start : kWalkRun;
                position = WalkTable(node->RandomTable, position, step % kWalkEntries, buffer + start, run);
            }
        } else {
            for (u32 i = 0; i < length; i++) {
                buffer[i] = static_cast<u8>(_TevoRand());
            }
        }
        break;
    case TEVO_PAYLOAD_CALLER_DATA:
        if (data == NULL || dataLength == 0) {
            return 0;
        }
        for (u32 done = 0; done < length;) {
            const u32 piece = length - done < dataLength ? length - done : dataLength;
            std::memcpy(buffer + done, data, piece);
            done += piece;
        }
        break;
    case TEVO_PAYLOAD_ALL_FF:
        std::memset(buffer, 0xFF, length);
        break;
    case TEVO_PAYLOAD_ALL_AA:
        std::memset(buffer, 0xAA, length);
        break;
    case TEVO_PAYLOAD_ALL_5A:
        std::memset(buffer, 0x5A, length);
        break;
    case TEVO_PAYLOAD_FIVE_BYTES:
        for (u32 i = 0; i < length; i++) {
            buffer[i] = kFive[i % 5];
        }
        break;
    case TEVO_PAYLOAD_LENGTH:
        for (u32 i = 0; i < length; i++) {
            buffer[i] = static_cast<u8>((i % 2) == 0 ? length : length >> 8);
        }
        break;
    case TEVO_PAYLOAD_THREE_BYTES:
        for (u32 i = 0; i < length; i++) {
            buffer[i] = kThree[i % 3];
        }
        break;
    case TEVO_PAYLOAD_ALL_55:
        std::memset(buffer, 0x55, length);
        break;
    case TEVO_PAYLOAD_MAC_ADDRESS:
        std::memset(buffer, 0xFF, length < 6 ? length : 6);
        if (node != NULL) {
            for (u32 i = 6; i < length; i++) {
                buffer[i] = node->MacAddress[i % 6];
            }
        }
        break;
    default:
        std::memset(buffer, 0, length);
        break;
    }
    return length;
}

u32 _TevoGetPacketCommand(const u8* frame) {
    if (frame == NULL || std::memcmp(frame + 14, "TEVO COMMAND", 12) != 0) {
        return 0;
    }
    return Get32(frame + 26);
}

// =====================================================================================================
// Checksums and CRCs
// =====================================================================================================

u32 _TevoGetHostL2HeaderLength(const u8* frame) {
    if (frame == NULL) {
        return 0;
    }
    const u16 typeOrLength = Get16(frame + 12);
    if (typeOrLength <= kMaxLengthField) {
        return frame[14] == 0xAA ? 22 : 14;
    }
    if (typeOrLength == kEtherTypeIpv4 || typeOrLength == kEtherTypeIpv6) {
        return 14;
    }
    if (typeOrLength == kEtherTypePtp) {
        return 48; // the IEEE 1588 header counts as layer 2
    }
    // Anything else is taken for an 802.1Q tag.
    const u16 inner = Get16(frame + 16);
    if (inner == kEtherTypePtp) {
        return 52;
    }
    if (inner == kEtherTypeFcoe) {
        return 64;
    }
    if (inner > kMaxLengthField) {
        return 18;
    }
    return frame[18] == 0xAA ? 26 : 18;
}

u32 _TevoGetL3HeaderOffset(TEVO_ADAPTER_NODE* node, const u8* frame) {
    // A tag record of any length ends the layer-2 headers: the smallest Vaxt2 or Ploe tag (addresses
    // and the two EtherTypes, no VLAN tag, no command or skip word) is 16 bytes, and the frame's own
    // bytes at 12 are the tag's EtherType, which the host layer-2 rule cannot read.
    const u32 tag = _TevoGetOffloadTagLength(node, TEVO_OFFLOAD_TAG_VAXT2 | TEVO_OFFLOAD_TAG_PLOE);
    return tag != 0 ? tag : _TevoGetHostL2HeaderLength(frame);
}

u32 _TevoGetHostIpVersion(TEVO_ADAPTER_NODE* node, const u8* frame) {
    if (frame == NULL) {
        return 0;
    }
    const u8* l3 = frame + _TevoGetL3HeaderOffset(node, frame);
    if ((Get16(l3) >> 12) == 4) {
        return 4;
    }
    if ((Get32(l3) >> 28) == 6) {
        return 6;
    }
    return 0;
}

u32 _TevoGetL4HeaderOffset(TEVO_ADAPTER_NODE* node, const u8* frame, u32 frameLength, u32* transport) {
    if (transport != NULL) {
        *transport = 0;
    }
    if (frame == NULL) {
        return 0;
    }
    const u32 l3 = _TevoGetL3HeaderOffset(node, frame);
    const u32 version = _TevoGetHostIpVersion(node, frame);
    u32 offset = 0;
    u32 protocol = 0;
    bool afterIpv6 = false;
    if (version == 4) {
        const u32 ihl = (Get16(frame + l3) >> 8) & 0xF;
        offset = l3 + ihl * 4;
        protocol = Get16(frame + l3 + 8) & 0xFF;
    } else if (version == 6) {
        offset = l3 + 40;
        protocol = frame[l3 + 6];
        afterIpv6 = true;
    } else {
        return 0;
    }
    // Every step moves forward and reads only inside the frame; a walk that would leave it fails.
    for (u32 step = 0; step < 64; step++) {
        if (offset > frameLength) {
            return 0;
        }
        switch (protocol) {
        case kProtocolIpv4: {
            if (offset + 20 > frameLength) {
                return 0;
            }
            const u32 ihl = (Get16(frame + offset) >> 8) & 0xF;
            if (ihl < 5) {
                return offset;
            }
            protocol = Get16(frame + offset + 8) & 0xFF;
            offset += ihl * 4;
            afterIpv6 = false;
            continue;
        }
        case kProtocolIpv6:
            if (offset + 40 > frameLength) {
                return 0;
            }
            protocol = frame[offset + 6];
            offset += 40;
            afterIpv6 = true;
            continue;
        case kProtocolTcp:
        case kProtocolUdp:
        case kProtocolSctp:
            if (transport != NULL) {
                *transport = protocol;
            }
            return offset;
        case kProtocolEsp: {
            // A Vaxt3 tag announces itself as ESP; the transport header follows the tag. Without one
            // the header is the library's 16-byte ESP header, and the transport header follows that
            // (taking the ESP header for the transport header would put its checksum over the ports).
            const u32 tag = _TevoGetOffloadTagLength(node, TEVO_OFFLOAD_TAG_VAXT3);
            return offset + (tag != 0 ? tag : 16);
        }
        case kProtocolAh:
            // The header's own length: 36 bytes under IPv4, 40 under IPv6.
            if (offset + 2 > frameLength) {
                return 0;
            }
            offset += (static_cast<u32>(frame[offset + 1]) + 2) * 4;
            if (transport != NULL) {
                *transport = kProtocolTcp;
            }
            return offset;
        case 0:
        case 43:
        case 44:
        case 60:
            if (!afterIpv6) {
                return offset;
            }
            if (offset + 2 > frameLength) {
                return 0;
            }
            protocol = frame[offset];
            offset += RoundUp(static_cast<u32>(frame[offset + 1]) + 2, 8);
            continue;
        default:
            return offset;
        }
    }
    return offset;
}

u32 _TevoGetTunnelInnerFrameOffset(TEVO_ADAPTER_NODE* node, const u8* frame) {
    if (frame == NULL) {
        return 0;
    }
    const u32 l3 = _TevoGetL3HeaderOffset(node, frame);
    if ((Get16(frame + l3) >> 12) != 4) {
        return 0;
    }
    const u32 after = l3 + ((Get16(frame + l3) >> 8) & 0xF) * 4;
    const u32 protocol = Get16(frame + l3 + 8) & 0xFF;
    if (protocol == kProtocolGre) {
        return after + 8;
    }
    if (protocol == kProtocolUdp && frame[after + 8] == 0x08) {
        return after + 16;
    }
    return 0;
}

u16 _TevoCalculateIpv4Checksum(TEVO_ADAPTER_NODE* node, u8* frame, u32* checksumOffset) {
    if (frame == NULL) {
        return 0;
    }
    const u32 l3 = _TevoGetL3HeaderOffset(node, frame);
    const u8* ip = frame + l3;
    const u32 headerBytes = ((Get16(ip) >> 8) & 0xF) * 4;
    const u32 fixedBytes = headerBytes < 20 ? headerBytes : 20;
    // The fixed fields are in host order; the options are carried as bytes in wire order.
    u64 sum = 0;
    for (u32 offset = 0; offset + 1 < fixedBytes; offset += 2) {
        sum += offset == 10 ? 0 : Get16(ip + offset);
    }
    if (headerBytes > 20) {
        sum += SumWireWords(ip + 20, headerBytes - 20);
    }
    if (checksumOffset != NULL) {
        *checksumOffset = l3 + 10;
    }
    return static_cast<u16>(~Fold(sum));
}

namespace {

// Where a TCP or UDP header lies and the sum of its pseudo-header addresses; false without a position.
bool TransportPosition(TEVO_ADAPTER_NODE* node, const u8* frame, u32 frameLength, u32 headerBytes, u32* l4,
                       u64* addressSum) {
    const u32 version = _TevoGetHostIpVersion(node, frame);
    if (version != 4 && version != 6) {
        return false;
    }
    const u32 l3 = _TevoGetL3HeaderOffset(node, frame);
    *l4 = _TevoGetL4HeaderOffset(node, frame, frameLength, NULL);
    if (*l4 == 0 || *l4 + headerBytes > frameLength) {
        return false;
    }
    *addressSum = version == 4 ? SumHostWords(frame + l3 + 12, 8) : SumHostWords(frame + l3 + 8, 32);
    return true;
}

} // namespace

u16 _TevoCalculateTcpChecksum(TEVO_ADAPTER_NODE* node, u8* frame, u32* checksumOffset, u32 mode,
                              u32 frameLength) {
    if (checksumOffset != NULL) {
        *checksumOffset = 0;
    }
    u32 l4 = 0;
    u64 addresses = 0;
    if (frame == NULL || !TransportPosition(node, frame, frameLength, 20, &l4, &addresses)) {
        return 0;
    }
    const u8* tcp = frame + l4;
    const u32 segment = frameLength - l4;
    u32 headerBytes = ((Get16(tcp + 12) >> 12) & 0xF) * 4;
    headerBytes = headerBytes < 20 ? 20 : (headerBytes > segment ? segment : headerBytes);
    if (checksumOffset != NULL) {
        *checksumOffset = l4 + 16;
    }
    if (mode == 0) {
        u64 sum = SumHostWords(tcp, 20) - Get16(tcp + 16);
        sum += SumWireWords(tcp + 20, headerBytes - 20); // options, in wire order
        sum += SumWireWords(tcp + headerBytes, segment - headerBytes);
        sum += addresses + kProtocolTcp + segment;
        return static_cast<u16>(~Fold(sum));
    }
    if (mode == 2) {
        return Fold(addresses + kProtocolTcp);
    }
    return Fold(addresses + kProtocolTcp + segment);
}

u16 _TevoCalculateUdpChecksum(TEVO_ADAPTER_NODE* node, u8* frame, u32* checksumOffset, u32 frameLength,
                              BOOLEAN pseudoHeaderOnly) {
    if (checksumOffset != NULL) {
        *checksumOffset = 0;
    }
    u32 l4 = 0;
    u64 addresses = 0;
    if (frame == NULL || !TransportPosition(node, frame, frameLength, 8, &l4, &addresses)) {
        return 0;
    }
    const u8* udp = frame + l4;
    const u32 udpLength = Get16(udp + 4);
    u16 value = 0;
    if (pseudoHeaderOnly) {
        value = Fold(addresses + kProtocolUdp + udpLength);
    } else {
        // The data the length field names, as far as the frame holds it.
        u32 data = udpLength > 8 ? udpLength - 8 : 0;
        if (data > frameLength - l4 - 8) {
            data = frameLength - l4 - 8;
        }
        u64 sum = Get16(udp) + Get16(udp + 2) + Get16(udp + 4);
        sum += SumWireWords(udp + 8, data) + addresses + kProtocolUdp + udpLength;
        value = static_cast<u16>(~Fold(sum));
    }
    if (checksumOffset != NULL) {
        *checksumOffset = l4 + 6;
    }
    return value == 0 ? 0xFFFF : value; // 0 would say "no checksum"
}

namespace {

// The SCTP checksum of a network-order frame whose SCTP header lies at 'sctp': the checksum field is
// zeroed and the value for it returned; false when the header does not lie in the frame.
bool SctpChecksumAt(u8* frame, u32 sctp, u32 frameLength, u32* value) {
    if (sctp + 12 > frameLength) {
        return false;
    }
    std::memset(frame + sctp + 8, 0, 4);
    *value = Crc32c(frame + sctp, frameLength - sctp);
    return true;
}

} // namespace

u32 _TevoCalculateSctpChecksum(TEVO_ADAPTER_NODE* node, u8* frame, u32* checksumOffset, u32 frameLength,
                               u32 enable) {
    if (enable != 1 || checksumOffset == NULL || frame == NULL) {
        return 0;
    }
    const u32 tag = _TevoGetOffloadTagLength(node, TEVO_OFFLOAD_TAG_VAXT2 | TEVO_OFFLOAD_TAG_PLOE);
    const u32 sctp = (tag != 0 ? tag : 14) + 20; // any tag, the smallest too (see _TevoGetL3HeaderOffset)
    u32 value = 0;
    if (!SctpChecksumAt(frame, sctp, frameLength, &value)) {
        *checksumOffset = 0;
        return 0;
    }
    *checksumOffset = sctp + 8;
    return value;
}

u32 _TevoCalculateCrc32(const void* data, u32 length) {
    return hwabase::Crc32(data, length);
}

HWA_STATUS _TevoInsertChecksums(TEVO_ADAPTER_NODE* node, u32 end, u32 start, u8* frame, u16* frameLength) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    if (end < 1 || end > TEVO_HEADER_STACK_DEPTH || stack == NULL || frame == NULL || frameLength == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = 0;
    bool sctpEnabled = true;
    auto noPosition = [&]() {
        *frameLength = 0;
        status = HWA_NOT_ENOUGH_SPACE;
    };
    // The CRCs cover the bytes as the wire carries them: the headers are turned to network order for
    // the computation and back.
    auto wireCrc32 = [&](u32 from, u32 bytes) {
        (void)_TevoSwapHeaderByteOrder(node, end, frame);
        const u32 crc = _TevoCalculateCrc32(frame + from, bytes);
        (void)_TevoSwapHeaderByteOrder(node, end, frame);
        return crc;
    };
    auto appendFcs = [&]() {
        if (*frameLength > 0xFFFFu - 4) {
            noPosition();
            return;
        }
        PutLe32(frame + *frameLength, wireCrc32(0, *frameLength));
        *frameLength = static_cast<u16>(*frameLength + 4);
    };
    for (u32 i = start; i < end; i++) {
        TEVO_PACKET_HEADER* r = &stack->Headers[i];
        u32 offset = 0;
        switch (r->Type) {
        case 1:
        case TEVO_HEADER_ETHERNET:
        case TEVO_HEADER_SNAP:
        case TEVO_HEADER_VLAN:
        case TEVO_HEADER_VLAN_SNAP:
        case TEVO_HEADER_8023:
            if (r->Options.Layer2.AppendFcs == 1) {
                appendFcs();
            }
            break;
        case TEVO_HEADER_FCOE_DEVICE:
        case TEVO_HEADER_FCOE:
        case TEVO_HEADER_FCOE_DEVICE_SOF_D:
        case TEVO_HEADER_FCOE_SOF_D:
            if (r->Options.Fcoe.AppendFcCrc == 1) {
                const bool device =
                    r->Type == TEVO_HEADER_FCOE_DEVICE || r->Type == TEVO_HEADER_FCOE_DEVICE_SOF_D;
                const u32 at = device ? 120 : 56;
                if (at + 4 > *frameLength) {
                    noPosition();
                } else {
                    PutLe32(frame + at, wireCrc32(32, device ? 88 : 24));
                }
            }
            if (r->Options.Fcoe.AppendFcs == 1) {
                appendFcs();
            }
            break;
        case TEVO_HEADER_IPV4:
            if (r->Options.Checksum.InsertChecksum == 1) {
                const u16 value = _TevoCalculateIpv4Checksum(node, frame, &offset);
                Put16(r->Header + 10, value);
                Put16(frame + offset, value);
            }
            break;
        case TEVO_HEADER_TCP: {
            const u16 value =
                _TevoCalculateTcpChecksum(node, frame, &offset, r->Options.Tcp.ChecksumMode, *frameLength);
            if (offset == 0) {
                noPosition();
                break;
            }
            Put16(r->Header + 16, value);
            Put16(frame + offset, value);
            break;
        }
        case TEVO_HEADER_UDP: {
            const BOOLEAN full = r->Options.Checksum.InsertChecksum == 1 ? TRUE : FALSE;
            if (!full) {
                sctpEnabled = false;
            }
            const u16 value =
                _TevoCalculateUdpChecksum(node, frame, &offset, *frameLength, full ? FALSE : TRUE);
            if (offset == 0) {
                noPosition();
                break;
            }
            Put16(r->Header + 6, value);
            Put16(frame + offset, value);
            break;
        }
        case TEVO_HEADER_SCTP: {
            // The SCTP header lies where the records outside it put it; the CRC is taken over the frame
            // in network order.
            const u32 sctp = RecordOffset(stack, i, end);
            u32 value = 0;
            if (!sctpEnabled || sctp + 12 > *frameLength) {
                noPosition();
                break;
            }
            (void)_TevoSwapHeaderByteOrder(node, end, frame);
            (void)SctpChecksumAt(frame, sctp, *frameLength, &value);
            (void)_TevoSwapHeaderByteOrder(node, end, frame);
            Put32(r->Header + 8, value);
            Put32(frame + sctp + 8, value);
            break;
        }
        default:
            break;
        }
    }
    return status;
}

// =====================================================================================================
// Header byte order
// =====================================================================================================

u32 _TevoSwapHeaderByteOrder(TEVO_ADAPTER_NODE* node, u32 count, u8* frame) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    if (stack == NULL || frame == NULL || count == 0 || count > TEVO_HEADER_STACK_DEPTH) {
        return HWA_PARAMETER_INVALID;
    }
    u32 offset = 0;
    for (u32 i = count; i-- > 0;) {
        SwapRecord(node, stack, i, frame + offset);
        offset += stack->Headers[i].Length;
    }
    return 0;
}

u32 _TevoSwapPacketByteOrder(TEVO_ADAPTER_NODE* node, u32 count, u8* frame) {
    (void)_TevoSwapHeaderByteOrder(node, count, frame);
    return 0;
}

void _TevoSwapEthernetHeaderByteOrder(u8* header) {
    Swap16(header + 12);
}

void _TevoSwap8023HeaderByteOrder(u8* header) {
    Swap16(header + 12);
}

void _TevoSwapSnapHeaderByteOrder(u8* header) {
    Swap16(header + 12);
    Swap16(header + 20);
}

void _TevoSwapVlanHeaderByteOrder(u8* header) {
    Swap16(header + 12);
    Swap16(header + 14);
    Swap16(header + 16);
}

void _TevoSwapVlanSnapHeaderByteOrder(u8* header) {
    Swap16(header + 12);
    Swap16(header + 14);
    Swap16(header + 16);
    Swap16(header + 24);
}

void _TevoSwapFcoeHeaderByteOrder(u8* header) {
    Swap16(header + 12); // tag protocol id
    Swap16(header + 14); // tag control
    Swap16(header + 16); // EtherType
    Swap16(header + 18); // FCoE version word; the reserved bytes after it are zero
    Swap32(header + 32);
    Swap32(header + 36);
    Swap32(header + 40);
    Swap16(header + 46); // SEQ_CNT
    Swap16(header + 48); // OX_ID
    Swap16(header + 50); // RX_ID
    Swap32(header + 52); // parameter
}

void _TevoSwapPtpHeaderByteOrder(u8* header) {
    // The sequence id and the correction field travel as stored.
    Swap16(header + 2);
    Swap16(header + 6);
    Swap16(header + 28);
}

void _TevoSwapIpv4HeaderByteOrder(u8* header) {
    for (u32 offset = 0; offset <= 10; offset += 2) {
        Swap16(header + offset);
    }
    Swap32(header + 12);
    Swap32(header + 16);
}

void _TevoSwapIpv6HeaderByteOrder(u8* header) {
    Swap32(header);
    Swap16(header + 4);
    for (u32 offset = 8; offset < 40; offset += 2) {
        Swap16(header + offset);
    }
}

void _TevoSwapAhHeaderByteOrder(u8* header) {
    Swap16(header + 2);
    Swap32(header + 4);
    Swap32(header + 8);
    Swap64(header + 12);
    for (u32 offset = 20; offset <= 32; offset += 4) {
        Swap32(header + offset);
    }
}

void _TevoSwapEspHeaderByteOrder(u8* header) {
    Swap32(header);
    Swap32(header + 4);
    Swap64(header + 8);
}

void _TevoSwapIcmpHeaderByteOrder(u8* header) {
    Swap16(header + 2);
    Swap16(header + 4);
    Swap16(header + 6);
}

void _TevoSwapTcpHeaderByteOrder(u8* header) {
    Swap16(header);
    Swap16(header + 2);
    Swap32(header + 4);
    Swap32(header + 8);
    for (u32 offset = 12; offset <= 18; offset += 2) {
        Swap16(header + offset);
    }
}

void _TevoSwapUdpHeaderByteOrder(u8* header) {
    for (u32 offset = 0; offset <= 6; offset += 2) {
        Swap16(header + offset);
    }
}

void _TevoSwapNvgreHeaderByteOrder(u8* header) {
    Swap16(header);
    Swap16(header + 2);
}

void _TevoSwapSctpCommonHeaderByteOrder(u8* header) {
    Swap16(header);
    Swap16(header + 2);
    Swap32(header + 4);
    Swap32(header + 8);
}

void _TevoSwapRpcCallHeaderByteOrder(u8* header, u32 credentialLength, u32 verifierLength,
                                     BOOLEAN recordMark) {
    u8* p = header;
    if (recordMark) {
        Swap32(p);
        p += 4;
    }
    for (u32 word = 0; word < 6; word++) {
        Swap32(p + 4 * word); // the five fixed words and the credential length
    }
    p += 24 + AuthBytes(AuthLength(credentialLength));
    Swap32(p); // verifier length
    p += 4 + AuthBytes(AuthLength(verifierLength));
    Swap64(p);
    Swap64(p + 8);
    Swap32(p + 16);
    Swap32(p + 20);
}

void _TevoSwapRpcReplyHeaderByteOrder(u8* header, u32 verifierLength, BOOLEAN recordMark) {
    u8* p = header;
    if (recordMark) {
        Swap32(p);
        p += 4;
    }
    for (u32 word = 0; word < 4; word++) {
        Swap32(p + 4 * word); // the three fixed words and the verifier length
    }
    p += 16 + AuthBytes(AuthLength(verifierLength));
    Swap32(p); // accept status
    Swap32(p + 4);
    Swap32(p + 8);
    Swap32(p + 12);
}

void _TevoSwapVaxt3HeaderByteOrder(u8* header, u32 commandWords) {
    Swap32(header);
    Swap32(header + 4);
    Swap64(header + 8);
    for (u32 word = 0; word < commandWords; word++) {
        Swap32(header + 16 + 4 * word);
    }
}

// =====================================================================================================
// SCTP chunks and CRC-32C
// =====================================================================================================

const u32* const _TevoCrc32Table = hwabase::kCrc32Table;
const u32* const _TevoCrc32cTable = hwabase::kCrc32cTable;

u32 _TevoUpdateCrc32(const u32* table, u32 crc, const void* data, u32 length) {
    // The two tables of the library are those of the fast CRCs; any other table steps byte by byte.
    if (table == _TevoCrc32Table) {
        return hwabase::Crc32Update(crc, data, length);
    }
    if (table == _TevoCrc32cTable) {
        return hwabase::Crc32cUpdate(crc, data, length);
    }
    const u8* bytes = static_cast<const u8*>(data);
    for (u32 i = 0; i < length; i++) {
        crc = (crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFF];
    }
    return crc;
}

u32 _TevoCalculateSctpCrc32c(const void* data, u16 length) {
    return Crc32c(static_cast<const u8*>(data), length);
}

u8 _TevoGetSctpChunkType(u32 kind) {
    if (kind <= 14) {
        return static_cast<u8>(kind);
    }
    if (kind == 15) {
        return TEVO_SCTP_CHUNK_PAD;
    }
    return kind == 16 ? 254 : 255;
}

void _TevoSwapSctpChunk(u8* chunk, u8 chunkType, u32 chunkBytes) {
    if (chunk == NULL) {
        return;
    }
    struct Field {
        u8 Offset;
        u8 Width;
    };
    static const Field kData[] = {{2, 2}, {4, 4}, {8, 2}, {12, 4}};
    static const Field kInit[] = {{2, 2}, {4, 4}, {8, 4}, {12, 2}, {14, 2}, {16, 4}};
    static const Field kSack[] = {{2, 2},  {4, 4},  {8, 4},  {12, 2}, {14, 2}, {16, 2},
                                  {18, 2}, {20, 2}, {22, 2}, {24, 4}, {28, 4}};
    static const Field kHeartbeat[] = {{2, 2},  {4, 2},  {6, 2},  {8, 4},  {12, 4}, {16, 4},
                                       {20, 4}, {24, 4}, {28, 4}, {32, 4}, {36, 4}};
    static const Field kCauses[] = {{2, 2},  {4, 2},  {6, 2},  {8, 4},  {12, 4}, {16, 4}, {20, 4},
                                    {24, 4}, {28, 4}, {32, 4}, {36, 4}, {40, 2}, {42, 2}, {44, 4},
                                    {48, 4}, {52, 4}, {56, 4}, {60, 4}, {64, 4}, {68, 4}, {72, 4}};
    static const Field kShutdown[] = {{2, 2}, {4, 4}};
    static const Field kCookie[] = {{2, 2},  {4, 4},  {8, 4},  {12, 4}, {16, 4},
                                    {20, 4}, {24, 4}, {28, 4}, {32, 4}};
    static const Field kLengthOnly[] = {{2, 2}};
    const Field* fields = NULL;
    u32 count = 0;
    switch (chunkType) {
    case 0:
        fields = kData;
        count = sizeof kData / sizeof kData[0];
        break;
    case 1:
    case 2:
        fields = kInit;
        count = sizeof kInit / sizeof kInit[0];
        break;
    case 3:
        fields = kSack;
        count = sizeof kSack / sizeof kSack[0];
        break;
    case 4:
    case 5:
        fields = kHeartbeat;
        count = sizeof kHeartbeat / sizeof kHeartbeat[0];
        break;
    case 6:
    case 9:
        fields = kCauses;
        count = sizeof kCauses / sizeof kCauses[0];
        break;
    case 7:
        fields = kShutdown;
        count = sizeof kShutdown / sizeof kShutdown[0];
        break;
    case 10:
        fields = kCookie;
        count = sizeof kCookie / sizeof kCookie[0];
        break;
    case 8:
    case 11:
    case 14:
    case 16:
    case 17:
        fields = kLengthOnly;
        count = 1;
        break;
    default:
        return; // not even the length
    }
    for (u32 i = 0; i < count; i++) {
        if (static_cast<u32>(fields[i].Offset) + fields[i].Width <= chunkBytes) {
            Reverse(chunk + fields[i].Offset, fields[i].Width);
        }
    }
}

void _TevoAddSctpChunk(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8 flags, u32 kind,
                       const u8* data, u16 valueLength) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    const u32 used = UsedRecords(stack);
    TEVO_PACKET_HEADER* record = NULL;
    for (u32 i = 0; i < used && record == NULL; i++) {
        if (stack->Headers[i].Type == TEVO_HEADER_SCTP) {
            record = &stack->Headers[i];
        }
    }
    if (record == NULL || (data == NULL && params == NULL)) {
        return;
    }
    TEVO_SCTP_FEATURES* features = &record->Options.Sctp;
    if (features->ChunkCount == kMaxListCount) {
        return; // the 8-bit count cannot name another chunk
    }
    const u8 type = _TevoGetSctpChunkType(kind);
    const u32 offset = features->TotalChunkLength;
    u32 size = 0;
    if (kind == TEVO_SCTP_CHUNK_SHUTDOWN_ACK || kind == TEVO_SCTP_CHUNK_COOKIE_ACK ||
        kind == TEVO_SCTP_CHUNK_SHUTDOWN_COMPLETE) {
        size = 4;
        if (offset + size > 0xFFFFu) {
            return;
        }
        u8* chunk = features->ChunkArea + offset;
        chunk[0] = type;
        chunk[1] = flags;
        Put16(chunk + 2, 4);
    } else {
        // The value length, in 32 bits so that a short PacketSize gives 2 bytes, not nearly 64 KB.
        s64 value = valueLength;
        if (data == NULL) {
            value = params->GenerateRandomPacketSize == 1
                        ? RandomSize(params->MinRandomPacketSize, params->MaxRandomPacketSize)
                        : static_cast<s64>(params->PacketSize) - 62;
            if (value < 2) {
                value = 2;
            }
        }
        const u32 headerBytes = kind == TEVO_SCTP_CHUNK_DATA ? 16 : 4;
        const s64 padding = (4 - value % 4) % 4;
        const s64 total = headerBytes + value + padding;
        if (static_cast<s64>(offset) + total > 0xFFFF) {
            return; // the chunk area (and its 16-bit length) cannot take it
        }
        size = static_cast<u32>(total);
        const u32 valueBytes = static_cast<u32>(value);
        u8* chunk = features->ChunkArea + offset;
        std::memset(chunk, 0, size);
        chunk[0] = type;
        chunk[1] = flags;
        // DATA counts its padding in the length field; the other kinds do not.
        Put16(chunk + 2, static_cast<u16>(kind == TEVO_SCTP_CHUNK_DATA ? size : valueBytes + 4));
        if (data != NULL) {
            std::memcpy(chunk + headerBytes, data, valueBytes);
        } else {
            (void)_TevoFillPayload(node, TevoPayloadPattern(params->PacketFormat), chunk + headerBytes,
                                   valueBytes, NULL, 0);
        }
        if (kind == TEVO_SCTP_CHUNK_DATA) {
            HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP,
                                "ChunkOffset = %d, SctpFeatures->TotalChunkLength = %d\n",
                                static_cast<int>(offset), static_cast<int>(features->TotalChunkLength));
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_PACKET_DUMP, "Padding bytes = %d\n",
                                static_cast<int>(padding));
        }
    }
    record->Length += size;
    stack->ChunkAreaWritten = std::max(stack->ChunkAreaWritten, offset + size);
    features->TotalChunkLength = static_cast<u16>(features->TotalChunkLength + size);
    features->ChunkCount++;
}

void _TevoAddSctpPadChunk(TEVO_PACKET_HEADER* record, u32 offset, u8* packet, u16* frameLength) {
    // Only an SCTP record's option area holds a PAD request; another header's bytes there are its own.
    if (record == NULL || packet == NULL || frameLength == NULL || record->Type != TEVO_HEADER_SCTP ||
        record->Options.Sctp.PadRequest != 1) {
        return;
    }
    TEVO_SCTP_FEATURES* features = &record->Options.Sctp;
    const s64 length = *frameLength < 64 ? 64 : *frameLength;
    const s64 end = static_cast<s64>(offset) + record->Length;
    const s64 room = length - end - 4;
    if (room <= 0 || features->ChunkCount == kMaxListCount) {
        return;
    }
    const u32 padded = RoundUp(static_cast<u32>(room), 4);
    const u32 rounding = padded - static_cast<u32>(room);
    const u32 chunkSize = padded + 4;
    if (length + rounding > 0xFFFF || features->TotalChunkLength + chunkSize > 0xFFFFu) {
        return;
    }
    u8* zeros = static_cast<u8*>(HwaAllocateMemory(padded, __FILE__, __LINE__));
    if (zeros == NULL) {
        return;
    }
    u8* chunk = packet + end;
    chunk[0] = TEVO_SCTP_CHUNK_PAD;
    chunk[1] = 0;
    PutBe16(chunk + 2, static_cast<u16>(chunkSize));
    std::memcpy(chunk + 4, zeros, padded);
    HwaFreeMemory(zeros, __FILE__, __LINE__);
    *frameLength = static_cast<u16>(length + rounding);
    record->Length += chunkSize;
    features->TotalChunkLength = static_cast<u16>(features->TotalChunkLength + chunkSize);
    features->ChunkCount++;
}

u32 _TevoSetSctpInitChunk(u8* buffer) {
    if (buffer == NULL) {
        return 0;
    }
    std::memset(buffer, 0, 20);
    buffer[0] = 1;
    Put16(buffer + 2, 20);
    Put32(buffer + 4, 0x09080705u); // initiate tag
    Put32(buffer + 8, 512);         // advertised receiver window
    Put16(buffer + 12, 1);          // outbound streams
    Put16(buffer + 14, 1);          // inbound streams
    return 20;
}

u32 _TevoSetSctpShutdownCompleteChunk(u8* buffer) {
    if (buffer == NULL) {
        return 0;
    }
    buffer[0] = TEVO_SCTP_CHUNK_SHUTDOWN_COMPLETE;
    buffer[1] = 1;
    Put16(buffer + 2, 4);
    return 4;
}

u32 _TevoSetSctpDataChunk(u8* buffer, u16 dataLength) {
    const u32 size = static_cast<u32>(dataLength) + 16;
    if (buffer == NULL || size > 0xFFFFu) {
        return 0; // the 16-bit length field cannot describe a larger chunk
    }
    buffer[0] = TEVO_SCTP_CHUNK_DATA;
    buffer[1] = 7;
    Put16(buffer + 2, static_cast<u16>(size));
    // The TSN at 4 is the caller's.
    std::memset(buffer + 8, 0, 8);
    (void)_TevoFillPayload(NULL, TEVO_PAYLOAD_RANDOM, buffer + 16, dataLength, NULL, 0);
    return size;
}

// =====================================================================================================
// IPv6 extension headers
// =====================================================================================================

u8 _TevoGetIpv6ExtensionType(u32 kind) {
    static const u8 kNumbers[6] = {0, 60, 43, 51, 50, 44};
    return kind < 6 ? kNumbers[kind] : kProtocolUnknownIpv6;
}

u32 _TevoGetLastIpv6ExtensionOffset(TEVO_PACKET_HEADER* record) {
    if (record == NULL || record->Type != TEVO_HEADER_IPV6) {
        return 0;
    }
    const TEVO_IPV6_OPTIONS* area = &record->Options.Ipv6;
    u32 offset = 0;
    for (u32 k = 0; k + 1 < area->ExtensionCount; k++) {
        if (offset + 1 >= TEVO_IPV6_EXTENSION_BYTES) {
            return TEVO_IPV6_EXTENSION_BYTES - 1;
        }
        offset += RoundUp(static_cast<u32>(area->ExtensionHeaders[offset + 1]) + 2, 8);
    }
    return offset < TEVO_IPV6_EXTENSION_BYTES ? offset : TEVO_IPV6_EXTENSION_BYTES - 1;
}

u32 _TevoAddIpv6ExtensionHeader(TEVO_PACKET_HEADER* record, u8 dataLength, const u8* data, u32 kind) {
    if (record == NULL) {
        return 0;
    }
    if (record->Type != TEVO_HEADER_IPV6) {
        return record->Length; // the option area is another header's: writing it would corrupt that header
    }
    TEVO_IPV6_OPTIONS* area = &record->Options.Ipv6;
    const u32 size = static_cast<u32>(dataLength) + 2;
    const u32 padding = size % 8 == 0 ? 0 : 8 - size % 8;
    if (area->ExtensionLength + size + padding > TEVO_IPV6_EXTENSION_BYTES ||
        area->ExtensionCount == kMaxListCount) {
        return record->Length; // the area cannot take it
    }
    area->ExtensionPresent = 1;
    const u8 number = _TevoGetIpv6ExtensionType(kind);
    u8* header = area->ExtensionHeaders + area->ExtensionLength;
    if (area->ExtensionCount == 0) {
        header[0] = record->Header[6];
        record->Header[6] = number;
    } else {
        u8* last = area->ExtensionHeaders + _TevoGetLastIpv6ExtensionOffset(record);
        header[0] = last[0];
        last[0] = number;
    }
    header[1] = dataLength;
    if (data != NULL) {
        std::memcpy(header + 2, data, dataLength);
    } else {
        std::memset(header + 2, 0, dataLength);
    }
    std::memset(header + size, 0, padding);
    if (padding > 1) {
        header[size] = 1; // PadN; a single missing byte is Pad1 (0)
        header[size + 1] = static_cast<u8>(padding - 2);
    }
    area->ExtensionLength = static_cast<u16>(area->ExtensionLength + size + padding);
    area->ExtensionCount++;
    record->Length += size + padding;
    return record->Length;
}

u8 _TevoGetNextHeaderValue(TEVO_ADAPTER_NODE* node, u32 position) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    if (stack == NULL || position == 0 || position > 7) {
        return kNoNextHeader;
    }
    switch (stack->Headers[position - 1].Type) {
    case TEVO_HEADER_IPV4:
        return kProtocolIpv4;
    case TEVO_HEADER_IPV6:
        return kProtocolIpv6;
    case TEVO_HEADER_AH:
        return kProtocolAh;
    case TEVO_HEADER_ESP:
    case TEVO_HEADER_VAXT3:
        return kProtocolEsp;
    case TEVO_HEADER_ICMP_ECHO:
        return kProtocolIcmp;
    case TEVO_HEADER_TCP:
        return kProtocolTcp;
    case TEVO_HEADER_UDP:
        return kProtocolUdp;
    case TEVO_HEADER_SCTP:
        return kProtocolSctp;
    default: {
        // An IPv6 header that already chains extension headers keeps announcing the first of them; one
        // without any announces no known header.
        const TEVO_PACKET_HEADER* r = &stack->Headers[position];
        const u8 held = r->Header[6];
        return r->Type == TEVO_HEADER_IPV6 && r->Options.Ipv6.ExtensionPresent &&
                       _TevoIsIpv6ExtensionHeader(held)
                   ? held
                   : kProtocolUnknownIpv6;
    }
    }
}

// =====================================================================================================
// Offload tag headers
// =====================================================================================================

HWA_STATUS _TevoGetVaxt2TagSettings(HWA_ADAPTER_HANDLE handle, u32* commandTagLength, u32* tagEtherType) {
    u32 first = 0, second = 0, bit0 = 0, bit1 = 0, bit2 = 0;
    (void)HwaGetCtsTagSettings(handle, TEVO_OFFLOAD_TAG_VAXT2, &first, &second, &bit0, &bit1, &bit2);
    if (commandTagLength != NULL) {
        *commandTagLength = ShiftDown(first & 0x7C0000u, bit0);
    }
    if (tagEtherType != NULL) {
        *tagEtherType = second & 0xFFFFu;
    }
    return 0;
}

HWA_STATUS _TevoGetVaxt3TagSettings(HWA_ADAPTER_HANDLE handle, u32* commandTagLength, u32* tagByte,
                                    u32* firstSettingsWord) {
    u32 first = 0, second = 0, bit0 = 0, bit1 = 0, bit2 = 0;
    (void)HwaGetCtsTagSettings(handle, TEVO_OFFLOAD_TAG_VAXT3, &first, &second, &bit0, &bit1, &bit2);
    if (commandTagLength != NULL) {
        *commandTagLength = ShiftDown(second & 0x780000u, bit0);
    }
    if (tagByte != NULL) {
        *tagByte = second & 0xFFu;
    }
    if (firstSettingsWord != NULL) {
        *firstSettingsWord = first;
    }
    return 0;
}

HWA_STATUS _TevoGetPloeTagSettings(HWA_ADAPTER_HANDLE handle, u32* encapsulation, u32* secondFlag,
                                   u32* skipLength) {
    u32 first = 0, second = 0, bit0 = 0, bit1 = 0, bit2 = 0;
    (void)HwaGetCtsTagSettings(handle, TEVO_OFFLOAD_TAG_PLOE, &first, &second, &bit0, &bit1, &bit2);
    if (encapsulation != NULL) {
        *encapsulation = ShiftDown(first & 0x10000u, bit1);
    }
    if (secondFlag != NULL) {
        *secondFlag = ShiftDown(first & 0x20000u, bit2);
    }
    if (skipLength != NULL) {
        *skipLength = ShiftDown(first & 0x7C0000u, bit0);
    }
    return 0;
}

HWA_STATUS _TevoSetPloeTagSettings(HWA_ADAPTER_HANDLE handle, u32 vlanId, u16 etherType,
                                   u16 encapsulationEtherType) {
    u32 first = 0, second = 0, bit0 = 0, bit1 = 0, bit2 = 0;
    // The write keeps bits of the words it read: without them it would clear the adapter's other
    // settings, so a failed read writes nothing.
    const HWA_STATUS read = HwaGetCtsTagSettings(handle, TEVO_OFFLOAD_TAG_PLOE, &first, &second, &bit0, &bit1, &bit2);
    if (read != 0) {
        return read;
    }
    second = (second & 0xF0000000u) | ((vlanId & 0xFFFu) << 16) | etherType;
    first = (first & 0xFFFF0000u) | encapsulationEtherType;
    // The device API's set call takes the first and the second settings word.
    return HwaSetCtsTagSettings(handle, first, second);
}

void _TevoSetVaxt2HeaderDefaults(TEVO_ADAPTER_NODE* node, TEVO_PACKET_HEADER* record, u32 position) {
    if (node == NULL || record == NULL) {
        return;
    }
    u32 commandWords = 0;
    u32 tagEtherType = 0;
    (void)_TevoGetVaxt2TagSettings(node->AdapterHandle, &commandWords, &tagEtherType);
    if (commandWords > kVaxt2MaxCommandWords) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_ERRORS | HWA_DEBUG_DIAGNOSTICS,
            "Error: Vaxt2 CMD Tag Length exceed the maximum allowed. Set it to zero to prevent a crash\n");
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_DIAGNOSTICS, "CmdTagLength = %d\n",
                            static_cast<int>(commandWords));
        commandWords = 0;
    }
    TEVO_OFFLOAD_TAG_HEADER* tag = ClearTagRecord(node, record);
    const u32 vlanTags = DrawVlanTags(node->AdapterHandle, tag);
    tag->TagEtherType = static_cast<u16>(tagEtherType);
    tag->InnerEtherType = _TevoGetTagPayloadKind(node, position);
    tag->CommandWordCount = commandWords;
    record->Type = TEVO_HEADER_VAXT2;
    record->Length = 16 + 4 * vlanTags + 2 * commandWords;
    record->Options.Tag.Value = 0;
}

void _TevoSetVaxt3HeaderDefaults(TEVO_ADAPTER_NODE* node, TEVO_PACKET_HEADER* record, u32 position) {
    if (node == NULL || record == NULL) {
        return;
    }
    u32 commandWords = 0;
    u32 tagByte = 0;
    u32 firstWord = 0;
    (void)_TevoGetVaxt3TagSettings(node->AdapterHandle, &commandWords, &tagByte, &firstWord);
    if (commandWords > kVaxt3MaxCommandWords) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_ERRORS | HWA_DEBUG_DIAGNOSTICS,
            "Error: Vaxt3 CMD Tag Length exceed the maximum allowed. Set it to zero to prevent a crash\n");
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_DIAGNOSTICS, "CmdTagLength = %d,\n",
                            static_cast<int>(commandWords));
        commandWords = 0;
    }
    constexpr u32 kVaxt3Signature = 0x02DA5487u;
    u8* h = record->Header;
    std::memset(h, 0, 16 + 4 * commandWords);
    Put32(h, firstWord);
    Put32(h + 4, kVaxt3Signature);
    Put64(h + 8, (static_cast<u64>(tagByte & 0xFF) << 56) | kVaxt3Signature);
    const u32 next = _TevoGetTagPayloadKind(node, position);
    for (u32 word = 0; word < commandWords; word++) {
        Put32(h + 16 + 4 * word, word == 0 ? ((next & 0xFF) << 24) | 1 : word);
    }
    record->Type = TEVO_HEADER_VAXT3;
    record->Length = 16 + 4 * commandWords;
}

void _TevoSetPloeHeaderDefaults(TEVO_ADAPTER_NODE* node, TEVO_PACKET_HEADER* record, u32 position) {
    if (node == NULL || record == NULL) {
        return;
    }
    u32 encapsulation = 0;
    u32 secondFlag = 0;
    u32 skipWords = 0;
    (void)_TevoGetPloeTagSettings(node->AdapterHandle, &encapsulation, &secondFlag, &skipWords);
    if (skipWords > kPloeMaxSkipWords) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_ERRORS | HWA_DEBUG_DIAGNOSTICS,
            "Error: Ploe Skip Length exceed the maximum allowed. Set it to zero to prevent a crash\n");
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_DIAGNOSTICS, "PloeSkipLength = %d\n",
                            static_cast<int>(skipWords));
        skipWords = 0;
    }
    TEVO_OFFLOAD_TAG_HEADER* tag = ClearTagRecord(node, record);
    const u32 vlanTags = DrawVlanTags(node->AdapterHandle, tag);
    const u16 inner = _TevoGetTagPayloadKind(node, position);
    const bool encapsulated = encapsulation != 0;
    tag->Encapsulation = encapsulated ? 1 : 0;
    tag->TagEtherType = encapsulated ? inner : kEtherTypePloe;
    tag->EncapsulationWord = encapsulated ? kPloeEncapsulationWord : 0;
    tag->CommandWordCount = skipWords;
    tag->InnerEtherTypeShown = secondFlag == 0 ? 1 : 0;
    tag->InnerEtherType = secondFlag == 0 ? inner : 0;
    u32 length = 14 + 4 * vlanTags + 2 * skipWords;
    if (encapsulated) {
        length += 4 + (inner == kEtherTypeIpv4 ? 20 : 40);
    }
    if (secondFlag == 0) {
        length += 2;
    }
    (void)_TevoSetPloeTagSettings(node->AdapterHandle, vlanTags != 0 ? 100 : 0, tag->TagEtherType,
                                  static_cast<u16>(tag->EncapsulationWord & 0xFFFF));
    record->Type = TEVO_HEADER_PLOE;
    record->Length = length;
    record->Options.Tag.Value = 0;
}

u32 _TevoGetOffloadTagLength(TEVO_ADAPTER_NODE* node, u32 kinds) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    const u32 used = UsedRecords(stack);
    for (u32 i = 0; i < used; i++) {
        const TEVO_PACKET_HEADER* r = &stack->Headers[i];
        if ((r->Type == TEVO_HEADER_VAXT2 && (kinds & TEVO_OFFLOAD_TAG_VAXT2) != 0) ||
            (r->Type == TEVO_HEADER_VAXT3 && (kinds & TEVO_OFFLOAD_TAG_VAXT3) != 0) ||
            (r->Type == TEVO_HEADER_PLOE && (kinds & TEVO_OFFLOAD_TAG_PLOE) != 0)) {
            return r->Length;
        }
    }
    return 0;
}

// =====================================================================================================
// Custom header fields and frame byte order
// =====================================================================================================

void _TevoCopyTcpParameters(const TEVO_TXRX_PARAMETERS* params, TEVO_PACKET_HEADER* record) {
    if (params == NULL || record == NULL) {
        return;
    }
    Put16(record->Header + 0, params->CustomL4SourcePort);
    Put16(record->Header + 2, params->CustomL4DestinationPort);
    Put16(record->Header + 12, params->CustomTcpOffsetAndFlags);
}

void _TevoCopyUdpParameters(const TEVO_TXRX_PARAMETERS* params, TEVO_PACKET_HEADER* record) {
    if (params == NULL || record == NULL) {
        return;
    }
    Put16(record->Header + 0, params->CustomL4SourcePort);
    Put16(record->Header + 2, params->CustomL4DestinationPort);
}

void _TevoCopyIpv4Parameters(const TEVO_TXRX_PARAMETERS* params, TEVO_PACKET_HEADER* record) {
    if (params == NULL || record == NULL) {
        return;
    }
    u8* h = record->Header;
    Put32(h + 12, params->CustomIpv4SourceAddress);
    Put32(h + 16, params->CustomIpv4DestinationAddress);
    Put16(h + 6, params->CustomIpv4FlagsAndFragment);
    Put16(h + 8, static_cast<u16>((params->CustomTtlHopLimit & 0xFF00) | (Get16(h + 8) & 0x00FF)));
}

void _TevoCopyIpv6Parameters(const TEVO_TXRX_PARAMETERS* params, TEVO_PACKET_HEADER* record) {
    if (params == NULL || record == NULL) {
        return;
    }
    std::memcpy(record->Header + 8, params->CustomIpv6SourceAddress, 16);
    std::memcpy(record->Header + 24, params->CustomIpv6DestinationAddress, 16);
    record->Header[7] = static_cast<u8>(params->CustomTtlHopLimit & 0xFF);
}

void _TevoCopySnapParameters(const TEVO_TXRX_PARAMETERS* params, TEVO_PACKET_HEADER* record) {
    if (params == NULL || record == NULL) {
        return;
    }
    record->Header[14] = params->CustomLlcDsap;
    record->Header[15] = params->CustomLlcSsap;
    std::memcpy(record->Header + 17, params->CustomSnapOui, 3);
}

void _TevoSwapCongestionFrameByteOrder(u8* frame, u32 words) {
    if (frame == NULL) {
        return;
    }
    static const u8 kWords16[] = {12, 14, 16, 18, 28, 30};
    for (u8 offset : kWords16) {
        Swap16(frame + offset);
    }
    Swap64(frame + 20);
    // A big-endian number of 'words' 32-bit words: word order and bytes reversed, i.e. all its bytes.
    // It must end inside the 60-byte frame.
    const u32 fit = (60 - 32) / 4;
    Reverse(frame + 32, 4 * (words < fit ? words : fit));
}

void _TevoSwapIcmpEchoHeaderByteOrder(u8* header) {
    if (header != NULL) {
        _TevoSwapIcmpHeaderByteOrder(header);
    }
}

// =====================================================================================================
// Flow-control frames
// =====================================================================================================

namespace {

constexpr u16 kEtherTypeMacControl = 0x8808;
constexpr u16 kEtherTypeCongestion = 0x8886;
constexpr u16 kOpcodePause = 0x0001;
constexpr u16 kOpcodePriorityPause = 0x0101;
constexpr u32 kPriorityClasses = 8;
constexpr u32 kCongestionTagWord = 0x88860000u;

} // namespace

u32 _TevoBuildFlowControlFrame(TEVO_ADAPTER_NODE* node, const u8* destination, u32 kind, const u16* values,
                               u8* frame) {
    if (node == NULL || frame == NULL) {
        return 0;
    }
    // Assembled in host order, then turned to network order as a whole.
    u8 local[TEVO_FLOW_CONTROL_FRAME_LENGTH] = {};
    std::memcpy(local, destination != NULL ? destination : kBroadcast, 6);
    std::memcpy(local + 6, node->MacAddress, 6);
    if (kind == TEVO_FLOW_CONTROL_CONGESTION_TAG) {
        Put16(local + 12, kEtherTypeVlan);
        Put16(local + 14, 0); // tag control
        Put16(local + 16, kEtherTypeCongestion);
        Put32(local + 32, kCongestionTagWord);
        _TevoSwapCongestionFrameByteOrder(local, 1);
    } else if (kind == TEVO_FLOW_CONTROL_PRIORITY_PAUSE) {
        Put16(local + 12, kEtherTypeMacControl);
        Put16(local + 14, kOpcodePriorityPause);
        Put16(local + 16, values != NULL ? values[0] : 0); // class-enable vector
        for (u32 i = 0; i < kPriorityClasses; i++) {
            Put16(local + 18 + 2 * i, values != NULL ? values[1 + i] : 0);
        }
        for (u32 offset = 12; offset < 18 + 2 * kPriorityClasses; offset += 2) {
            Swap16(local + offset);
        }
    } else {
        // PAUSE, also for a kind this builder does not know.
        Put16(local + 12, kEtherTypeMacControl);
        Put16(local + 14, kOpcodePause);
        Put16(local + 16, values != NULL && kind == TEVO_FLOW_CONTROL_PAUSE ? values[0] : 0);
        Swap16(local + 12);
        Swap16(local + 14);
        Swap16(local + 16);
    }
    std::memcpy(frame, local, sizeof local);
    return TEVO_FLOW_CONTROL_FRAME_LENGTH;
}

// =====================================================================================================
// Received-packet parser
// =====================================================================================================

namespace {

// A frame as received: the bytes at or past the received length read as zero.
struct Received {
    const u8* Bytes;
    u32 Length;

    u8 At(u64 offset) const { return Bytes != NULL && offset < Length ? Bytes[offset] : 0; }
    u16 Be16(u64 offset) const { return static_cast<u16>(At(offset) << 8 | At(offset + 1)); }
    u32 Be32(u64 offset) const { return static_cast<u32>(Be16(offset)) << 16 | Be16(offset + 2); }
    bool Holds(u64 offset, u64 bytes) const { return offset + bytes <= Length; }
    // An offset to hand back: never past the received length.
    u32 Cap(u64 offset) const { return offset < Length ? static_cast<u32>(offset) : Length; }
};

Received ReceivedFrame(const u8* frame, u16 length) {
    return Received{frame, frame != NULL ? length : 0u};
}

void AppendType(u64* chain, u32 type) {
    if (chain != NULL) {
        *chain = *chain << 8 | (type & 0xFFu);
    }
}

struct Layer2Class {
    u32 Type;
    u32 Length;
};

Layer2Class ClassifyLayer2(const Received& f) {
    const u16 typeOrLength = f.Be16(12);
    if (typeOrLength <= kMaxLengthField) {
        if (f.At(14) == 0xAA && f.At(15) == 0xAA && f.At(16) == 0x03) {
            return {TEVO_HEADER_SNAP, 22};
        }
        return {TEVO_PACKET_8023, 14};
    }
    if (typeOrLength == TEVO_DIAGNOSTIC_ETHERTYPE) {
        return {TEVO_PACKET_DIAGNOSTIC, TEVO_DIAGNOSTIC_HEADER_LENGTH};
    }
    if (typeOrLength == kEtherTypeIpv4 || typeOrLength == kEtherTypeIpv6) {
        return {TEVO_HEADER_ETHERNET, 14};
    }
    if (typeOrLength == kEtherTypePtp) {
        return {TEVO_HEADER_PTP, 48};
    }
    // Anything else is taken for an 802.1Q tag; the word inside it decides.
    const u16 inner = f.Be16(16);
    if (inner <= kMaxLengthField) {
        return f.At(18) == 0xAA ? Layer2Class{TEVO_HEADER_VLAN_SNAP, 26} : Layer2Class{TEVO_HEADER_VLAN, 18};
    }
    if (inner == kEtherTypePtp) {
        return {TEVO_PACKET_VLAN_PTP, 52};
    }
    if (inner == kEtherTypeFcoe) {
        return {TEVO_HEADER_FCOE_DEVICE, 64};
    }
    return {TEVO_HEADER_VLAN, 18};
}

u32 Ipv6ChainLength(const Received& f, u64 offset, u32* nextHeader) {
    u64 length = 40;
    u32 next = f.At(offset + 6);
    if (!f.Holds(offset, 40)) {
        next = kNoNextHeader;
    }
    while (_TevoIsIpv6ExtensionHeader(next)) {
        if (!f.Holds(offset + length, 2)) {
            next = kNoNextHeader; // the chain runs past the frame
            break;
        }
        next = f.At(offset + length);
        length += RoundUp(static_cast<u32>(f.At(offset + length + 1)) + 2, 8);
    }
    if (nextHeader != NULL) {
        *nextHeader = next;
    }
    return static_cast<u32>(length);
}

struct Layer3Class {
    u32 Layer2Type;
    u32 Position;     // P, the layer-2 length
    u32 Layer3Type;   // 31, 32 or 0
    u32 Protocol;     // IPv4 protocol or the final IPv6 next header; 0 when neither
    u32 HeaderLength; // the IP header's length (IPv6 with its extension headers)
    bool Ip;
};

Layer3Class ClassifyLayer3(const Received& f) {
    const Layer2Class l2 = ClassifyLayer2(f);
    Layer3Class c{};
    c.Layer2Type = l2.Type;
    c.Position = f.Cap(l2.Length);
    const u32 version = f.At(c.Position) >> 4;
    if (version == 6) {
        c.Layer3Type = TEVO_HEADER_IPV6;
        c.HeaderLength = Ipv6ChainLength(f, c.Position, &c.Protocol);
    } else if (version == 4) {
        c.Layer3Type = TEVO_HEADER_IPV4;
        c.Protocol = f.At(c.Position + 9);
        c.HeaderLength = 4u * (f.At(c.Position) & 0xFu);
    }
    switch (c.Layer2Type) {
    case TEVO_PACKET_DIAGNOSTIC:
    case TEVO_HEADER_FCOE_DEVICE:
    case TEVO_HEADER_PTP:
    case TEVO_PACKET_VLAN_PTP:
        c.Ip = false;
        break;
    case TEVO_HEADER_SNAP:
        c.Ip = version == 4 || version == 6;
        break;
    default:
        c.Ip = true;
        break;
    }
    return c;
}

// The walk over IP headers from the one behind the layer-2 header. 'clean' tells whether it stopped
// at a header it understood rather than at a malformed or truncated one.
u32 WalkIpHeaders(const Received& f, bool ipv6, u32* l4Type, u64* chain, bool* clean) {
    *clean = false;
    const u32 first = f.Cap(ClassifyLayer2(f).Length);
    u64 current = first; // the IP header the protocol belongs to
    bool currentIsIpv6 = ipv6;
    u64 offset = first;
    u32 protocol = 0;
    if (ipv6) {
        if (!f.Holds(first, 40)) {
            return f.Cap(offset);
        }
        offset = first + 40;
        protocol = f.At(first + 6);
    } else {
        const u32 ihl = f.At(first) & 0xFu;
        if (ihl < 5 || !f.Holds(first, 4 * ihl)) {
            return f.Cap(offset);
        }
        offset = first + 4 * ihl;
        protocol = f.At(first + 9);
    }
    for (u32 nested = 0; nested <= TEVO_PARSER_MAX_NESTING; nested++) {
        switch (protocol) {
        case kProtocolIpv4: {
            const u32 ihl = f.At(offset) & 0xFu;
            if (ihl < 5 || !f.Holds(offset, 4 * ihl)) {
                return f.Cap(offset);
            }
            current = offset;
            currentIsIpv6 = false;
            protocol = f.At(offset + 9);
            offset += 4 * ihl;
            continue;
        }
        case kProtocolIpv6: {
            u32 next = 0;
            const u32 length = Ipv6ChainLength(f, offset, &next);
            if (!f.Holds(offset, length)) {
                return f.Cap(offset);
            }
            current = offset;
            currentIsIpv6 = true;
            protocol = next;
            offset += length;
            continue;
        }
        case kProtocolTcp:
        case kProtocolUdp:
        case kProtocolSctp: {
            const u32 type = protocol == kProtocolTcp   ? TEVO_HEADER_TCP
                             : protocol == kProtocolUdp ? TEVO_HEADER_UDP
                                                        : TEVO_HEADER_SCTP;
            if (l4Type != NULL) {
                *l4Type = type;
            }
            AppendType(chain, type);
            *clean = true;
            return f.Cap(offset);
        }
        case kProtocolEsp:
        case kProtocolAh:
            if (l4Type != NULL) {
                *l4Type = TEVO_HEADER_TCP;
            }
            *clean = true;
            return f.Cap(offset + (protocol == kProtocolEsp ? 16 : 36));
        case kNoNextHeader:
        case kProtocolUnknownIpv4:
        case kProtocolUnknownIpv6:
            if (l4Type != NULL) {
                *l4Type = 0;
            }
            *clean = true;
            return f.Cap(offset);
        case 0:
        case 43:
        case 44:
        case 60:
            // An extension header behind an IPv6 header: skip to the end of its chain.
            if (ipv6 && currentIsIpv6) {
                u32 next = 0;
                const u32 length = Ipv6ChainLength(f, current, &next);
                if (!f.Holds(current, length)) {
                    return f.Cap(current + length);
                }
                offset = current + length;
                protocol = next;
                continue;
            }
            *clean = true;
            return f.Cap(offset);
        default:
            *clean = true;
            return f.Cap(offset);
        }
    }
    return f.Cap(offset); // nested deeper than the parser follows
}

} // namespace

u32 _TevoGetL2HeaderLength(const u8* frame, u16 length, u32* l2Type) {
    const Received f = ReceivedFrame(frame, length);
    const Layer2Class c = ClassifyLayer2(f);
    if (l2Type != NULL) {
        *l2Type = c.Type;
    }
    return f.Cap(c.Length);
}

u32 _TevoGetL2HeaderType(const u8* frame, u16 length, u32* l2Type) {
    const Received f = ReceivedFrame(frame, length);
    const Layer2Class c = ClassifyLayer2(f);
    if (l2Type != NULL) {
        *l2Type = c.Type;
    }
    switch (c.Type) {
    case TEVO_HEADER_PTP:
        return f.Cap(14);
    case TEVO_PACKET_VLAN_PTP:
        return f.Cap(18);
    case TEVO_HEADER_VLAN_SNAP:
    case TEVO_HEADER_VLAN:
        return f.Cap(4);
    default:
        return 0;
    }
}

BOOLEAN _TevoIsIpv6ExtensionHeader(u32 protocol) {
    return protocol == 0 || protocol == 43 || protocol == 44 || protocol == kProtocolEsp ||
                   protocol == kProtocolAh || protocol == 60
               ? TRUE
               : FALSE;
}

BOOLEAN _TevoIsUpperLayerProtocol(u32 protocol) {
    return protocol == kProtocolTcp || protocol == kProtocolUdp || protocol == kNoNextHeader ||
                   protocol == kProtocolSctp || protocol == kProtocolUnknownIpv6
               ? TRUE
               : FALSE;
}

u32 _TevoGetIpv6HeaderLength(const u8* frame, u16 length, u32 offset, u32* nextHeader) {
    return Ipv6ChainLength(ReceivedFrame(frame, length), offset, nextHeader);
}

BOOLEAN _TevoClassifyL3Header(const u8* frame, u16 length, u32* l3Position, u32* protocol, u32* payload,
                              u32* l3Length, u32* l2Type, u32* l3Type) {
    const Layer3Class c = ClassifyLayer3(ReceivedFrame(frame, length));
    if (l3Position != NULL) {
        *l3Position = c.Position;
    }
    if (l2Type != NULL) {
        *l2Type = c.Layer2Type;
    }
    if (c.Layer3Type != 0) {
        if (protocol != NULL) {
            *protocol = c.Protocol;
        }
        if (l3Length != NULL) {
            *l3Length = c.HeaderLength;
        }
        if (l3Type != NULL) {
            *l3Type = c.Layer3Type;
        }
    }
    if (!c.Ip && payload != NULL) {
        *payload = c.Position;
    }
    return c.Ip ? TRUE : FALSE;
}

u16 _TevoParseIpv4Headers(const u8* frame, u16 length, u32* l4Type, u64* chain) {
    bool clean = false;
    return static_cast<u16>(WalkIpHeaders(ReceivedFrame(frame, length), false, l4Type, chain, &clean));
}

u16 _TevoParseIpv6Headers(const u8* frame, u16 length, u32* l4Type, u64* chain) {
    bool clean = false;
    return static_cast<u16>(WalkIpHeaders(ReceivedFrame(frame, length), true, l4Type, chain, &clean));
}

u16 _TevoParseRpcHeader(const u8* frame, u16 length, u32 offset, u32 l4Type, u32* rpcType) {
    const Received f = ReceivedFrame(frame, length);
    if (rpcType != NULL) {
        *rpcType = 0;
    }
    u64 base = 0;
    if (l4Type == TEVO_HEADER_TCP) {
        base = static_cast<u64>(offset) + 4; // after the record mark
    } else if (l4Type == TEVO_HEADER_UDP) {
        base = offset;
    } else {
        return static_cast<u16>(f.Cap(offset));
    }
    // The bodies are padded the way the library's own RPC headers are: by the length modulo 4.
    auto padded = [](u64 n) { return n + n % 4; };
    u64 payload = 0;
    switch (f.Be32(base + 4)) {
    case 1: // reply: three words, the verifier, the accept status and the 12-byte result block
        payload = base + 32 + padded(f.Be32(base + 12));
        if (rpcType != NULL) {
            *rpcType = TEVO_HEADER_RPC_REPLY;
        }
        break;
    case 2: { // call: five words, the credential, the verifier and the 24-byte argument block
        const u64 credential = padded(f.Be32(base + 20));
        payload = base + 52 + credential + padded(f.Be32(base + 24 + credential));
        if (rpcType != NULL) {
            *rpcType = TEVO_HEADER_RPC_CALL;
        }
        break;
    }
    default:
        return static_cast<u16>(f.Cap(offset));
    }
    return static_cast<u16>(f.Cap(payload));
}

u32 _TevoGetSctpHeaderLength(const u8* frame, u16 length, u32 offset) {
    const Received f = ReceivedFrame(frame, length);
    u64 position = static_cast<u64>(offset) + 12;
    u64 total = 12;
    // The first chunk counts whatever it says.
    const u64 first = RoundUp(f.Be16(position + 2), 4);
    total += first;
    position += first;
    while (position + 4 < f.Length) {
        const u8 type = f.At(position);
        const u64 size = RoundUp(f.Be16(position + 2), 4);
        const bool known = type <= 15 || type == 254 || type == 255;
        if (size < 4 || !f.Holds(position, size) || !known) {
            break;
        }
        total += size;
        position += size;
    }
    return total < 0xFFFFFFFFu ? static_cast<u32>(total) : 0xFFFFFFFFu;
}

u16 _TevoParsePacketHeaders(const u8* frame, u16 length, u64* chain) {
    const Received f = ReceivedFrame(frame, length);
    const Layer3Class c = ClassifyLayer3(f);
    u64 types = c.Layer2Type;
    u64 payload = c.Position;
    if (c.Ip) {
        AppendType(&types, c.Layer3Type);
        if (c.Protocol == kProtocolUnknownIpv4 || c.Protocol == kProtocolUnknownIpv6) {
            payload = static_cast<u64>(c.Position) + c.HeaderLength;
        } else {
            u32 l4Type = TEVO_HEADER_TCP;
            bool clean = false;
            const u32 l4 = WalkIpHeaders(f, c.Layer3Type == TEVO_HEADER_IPV6, &l4Type, &types, &clean);
            payload = l4;
            u32 rpcCarrier = 0;
            if (clean) {
                switch (c.Protocol) {
                case kProtocolTcp:
                    payload = static_cast<u64>(l4) + 4u * (f.At(l4 + 12) >> 4);
                    rpcCarrier = TEVO_HEADER_TCP;
                    break;
                case kProtocolUdp:
                    payload = static_cast<u64>(l4) + 8;
                    rpcCarrier = TEVO_HEADER_UDP;
                    break;
                case kProtocolSctp:
                    payload = static_cast<u64>(l4) + _TevoGetSctpHeaderLength(frame, length, l4);
                    break;
                default:
                    break;
                }
            }
            if (rpcCarrier != 0 && (f.Be16(l4) == kPortNfs || f.Be16(l4 + 2) == kPortNfs)) {
                u32 rpcType = 0;
                payload = _TevoParseRpcHeader(frame, length, f.Cap(payload), rpcCarrier, &rpcType);
                AppendType(&types, rpcType);
            }
        }
    }
    if (chain != NULL) {
        *chain = types;
    }
    return static_cast<u16>(f.Cap(payload));
}

u32 _TevoGetIpVersion(const u8* frame, u16 length, u32 flag) {
    if (frame == NULL) {
        return 0;
    }
    // Work on a zero-filled copy of the first bytes, so that a short frame reads as zeros past its end.
    u8 head[64] = {};
    std::memcpy(head, frame, length < sizeof head ? length : sizeof head);
    u32 l3 = 0;
    if (flag == 1) {
        l3 = _TevoGetHostL2HeaderLength(head);
    } else {
        l3 = _TevoGetL2HeaderLength(frame, length, NULL);
    }
    u8 word[4] = {};
    for (u32 i = 0; i < 4; i++) {
        word[i] = l3 + i < length ? frame[l3 + i] : 0;
    }
    if ((Get16(word) >> 12) == 4) {
        return 4;
    }
    if ((Get32(word) >> 28) == 6) {
        return 6;
    }
    return 0;
}

// =====================================================================================================
// Packet dump and packet file reader
// =====================================================================================================

u16 _TevoPrintPacket(const u8* packet, u16 length) {
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "\nPacketLength = %d\n", static_cast<int>(length));
    if (packet == NULL) {
        return length;
    }
    for (u32 i = 0; i < length; i++) {
        if (i % 16 == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "\n");
        }
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "%02X ", packet[i]);
    }
    return length;
}

u16 _TevoReadPacketFromFile(std::FILE* file, u8* buffer, u32 wanted) {
    if (file == NULL || buffer == NULL) {
        return 0;
    }
    if (wanted > 0xFFFFu) {
        wanted = 0xFFFFu; // the count is 16 bits wide
    }
    // The file is the user's: however it is made, one call reads at most ten characters per byte it
    // wants and stores at most that many bytes.
    const u64 characterLimit = 10ull * wanted;
    u32 stored = 0;
    bool highNibble = true;
    u64 read = 0;
    for (; stored < wanted && read < characterLimit; read++) {
        int c = std::fgetc(file);
        if (c == EOF) {
            if (std::ferror(file) != 0) {
                HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "Packet file could not be read\n");
                return static_cast<u16>(stored);
            }
            // The file is read cyclically: its end leads back to its beginning.
            if (std::fseek(file, 0, SEEK_SET) != 0) {
                HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "Packet file cannot be read again from its beginning\n");
                return static_cast<u16>(stored);
            }
            c = std::fgetc(file);
            if (c == EOF) { // an empty file, or one that failed
                if (std::ferror(file) != 0) {
                    HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "Packet file could not be read\n");
                } else {
                    HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "Packet file holds no packet data\n");
                }
                return static_cast<u16>(stored);
            }
        }
        if (c == ';') {
            if (!highNibble) {
                HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "Packet file: a lone hexadecimal digit before \";\" is dropped\n");
            }
            return static_cast<u16>(stored);
        }
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            continue;
        }
        if (highNibble) {
            buffer[stored] = static_cast<u8>(digit * 16);
        } else {
            buffer[stored] = static_cast<u8>(buffer[stored] + digit);
            stored++;
        }
        highNibble = !highNibble;
    }
    if (stored < wanted) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "Packet file: %u of %u bytes found in %u characters\n", stored, wanted,
                            static_cast<u32>(read));
    }
    return static_cast<u16>(stored);
}

// =====================================================================================================
// Packet formats and header set-up
// =====================================================================================================

namespace {

bool IsLayer2Record(u32 type) {
    switch (type) {
    case TEVO_HEADER_ETHERNET:
    case TEVO_HEADER_8023:
    case TEVO_HEADER_LLC:
    case TEVO_HEADER_SNAP:
    case TEVO_HEADER_VLAN:
    case TEVO_HEADER_VLAN_SNAP:
        return true;
    default:
        return false;
    }
}

bool IsFcoeRecord(u32 type) {
    return type == TEVO_HEADER_FCOE_DEVICE || type == TEVO_HEADER_FCOE || type == TEVO_HEADER_FCOE_DEVICE_SOF_D ||
           type == TEVO_HEADER_FCOE_SOF_D;
}

bool IsIpRecord(u32 type) {
    return type == TEVO_HEADER_IPV4 || type == TEVO_HEADER_IPV6;
}

// The numbers that name header records (the estimate takes their stored lengths).
bool IsRecordType(u32 type) {
    switch (type) {
    case TEVO_HEADER_ETHERNET:
    case TEVO_HEADER_SNAP:
    case TEVO_HEADER_FCOE_DEVICE:
    case TEVO_HEADER_FCOE:
    case TEVO_HEADER_FCOE_DEVICE_SOF_D:
    case TEVO_HEADER_FCOE_SOF_D:
    case TEVO_HEADER_VLAN:
    case TEVO_HEADER_VLAN_SNAP:
    case TEVO_HEADER_PTP:
    case TEVO_HEADER_8023:
    case TEVO_HEADER_LLC:
    case TEVO_HEADER_NVGRE:
    case TEVO_HEADER_VXLAN:
        return true;
    default:
        return type >= TEVO_HEADER_IPV4 && type <= TEVO_HEADER_VAXT3;
    }
}

// The packet types whose stack carries no payload besides an SCTP header.
bool IsChunkOnlyPacketType(u32 type) {
    return type == 12 || type == 49 || type == 52;
}

bool CopiesCustomFields(const TEVO_TXRX_PARAMETERS* params) {
    return params->KeepDefaultProtocolFields == 0;
}

// The caller's NVGRE word over an NVGRE record's first word; a word of 0 (none given) keeps the default,
// whose key bit the record's 8-byte layout needs.
void PutCustomNvgreWord(const TEVO_TXRX_PARAMETERS* params, TEVO_PACKET_HEADER* record) {
    if (params->CustomNvgreWord != 0) {
        Put16(record->Header, params->CustomNvgreWord);
    }
}

// One header of a chain: its type and what the set-up does to the new record.
enum ChainStep : u8 {
    kPlain,
    kCustom,         // the custom fields of the parameters (unless KeepDefaultProtocolFields)
    kVlanTag,        // CustomVlanTag as tag control (0: the default tag)
    kNvgreWord,      // CustomNvgreWord over the first word (0: the default word)
    kVaxt3Word,      // CustomVaxt3Word over the first word
    kSctpChunk,      // CustomSctpVerificationTag and one DATA chunk
    kSctpTag,        // CustomSctpVerificationTag, no chunk
    kNoFcs,          // AppendFcs 0
    kTagOption0,     // the tag's first option value 0
};

struct ChainHeader {
    u8 Type;
    ChainStep Step;
};

struct FormatChain {
    u8 PacketType;
    u8 Count;
    ChainHeader Headers[7]; // innermost first
};

// The header chains of the packet types built from the header stack, innermost first.
constexpr FormatChain kFormatChains[] = {
    {3, 1, {{3, kPlain}}},
    {4, 1, {{4, kCustom}}},
    {5, 3, {{36, kCustom}, {32, kCustom}, {3, kPlain}}},
    {6, 3, {{36, kCustom}, {31, kCustom}, {3, kPlain}}},
    {7, 3, {{36, kCustom}, {31, kCustom}, {4, kCustom}}},
    {8, 3, {{37, kCustom}, {31, kCustom}, {3, kPlain}}},
    {9, 3, {{37, kCustom}, {31, kCustom}, {4, kCustom}}},
    {12, 3, {{38, kSctpChunk}, {31, kCustom}, {3, kNoFcs}}},
    {13, 6, {{36, kCustom}, {31, kCustom}, {25, kPlain}, {53, kNvgreWord}, {31, kCustom}, {25, kVlanTag}}},
    {14, 6, {{37, kCustom}, {31, kCustom}, {25, kPlain}, {53, kNvgreWord}, {31, kCustom}, {25, kVlanTag}}},
    {15, 6, {{38, kSctpTag}, {31, kCustom}, {25, kPlain}, {53, kNvgreWord}, {31, kCustom}, {25, kVlanTag}}},
    {16, 7, {{36, kCustom}, {31, kCustom}, {25, kPlain}, {54, kPlain}, {37, kCustom}, {31, kCustom}, {25, kVlanTag}}},
    {17, 7, {{37, kCustom}, {31, kCustom}, {25, kPlain}, {54, kPlain}, {37, kCustom}, {31, kCustom}, {25, kVlanTag}}},
    {18, 7, {{38, kSctpTag}, {31, kCustom}, {25, kPlain}, {54, kPlain}, {37, kCustom}, {31, kCustom}, {25, kVlanTag}}},
    {19, 3, {{36, kPlain}, {31, kPlain}, {42, kPlain}}},
    {20, 4, {{36, kCustom}, {43, kVaxt3Word}, {31, kCustom}, {3, kPlain}}},
    {21, 3, {{36, kCustom}, {31, kCustom}, {41, kPlain}}},
    {24, 3, {{37, kCustom}, {32, kCustom}, {3, kPlain}}},
    {25, 1, {{25, kPlain}}},
    {26, 1, {{26, kPlain}}},
    {27, 2, {{27, kPlain}, {3, kPlain}}},
    {29, 1, {{29, kPlain}}},
    {31, 2, {{31, kPlain}, {3, kPlain}}},
    {32, 2, {{32, kPlain}, {3, kPlain}}},
    {36, 3, {{36, kPlain}, {31, kPlain}, {3, kPlain}}},
    {37, 3, {{37, kPlain}, {31, kPlain}, {3, kPlain}}},
    {38, 3, {{38, kSctpChunk}, {31, kCustom}, {3, kNoFcs}}},
    {39, 4, {{39, kPlain}, {37, kPlain}, {31, kPlain}, {3, kPlain}}},
    {40, 4, {{40, kPlain}, {37, kPlain}, {31, kPlain}, {3, kPlain}}},
    {45, 2, {{31, kPlain}, {42, kPlain}}},
    {46, 3, {{43, kPlain}, {31, kPlain}, {3, kPlain}}},
    {47, 2, {{31, kCustom}, {41, kPlain}}},
    {48, 3, {{37, kCustom}, {31, kCustom}, {42, kPlain}}},
    {49, 3, {{38, kSctpChunk}, {31, kPlain}, {42, kTagOption0}}},
    {50, 4, {{37, kPlain}, {43, kPlain}, {31, kPlain}, {3, kPlain}}},
    {51, 3, {{37, kPlain}, {31, kPlain}, {41, kPlain}}},
    {52, 3, {{38, kSctpChunk}, {31, kPlain}, {41, kTagOption0}}},
};

struct FixedLength {
    u8 PacketType;
    u8 Length;
};

// Header lengths of the packet types while the stack is empty; every other type has 0.
constexpr FixedLength kFixedHeaderLengths[] = {
    {1, 14},   {2, 48},   {3, 14},   {4, 22},   {5, 74},   {6, 54},  {7, 62},  {8, 42},
    {9, 50},   {10, 128}, {11, 64},  {12, 62},  {13, 104}, {14, 92}, {15, 96}, {16, 112},
    {17, 100}, {18, 104}, {19, 40},  {20, 54},  {21, 40},  {22, 128}, {23, 64}, {24, 62},
    {25, 18},  {26, 26},  {29, 14},  {32, 54},  {36, 54},  {37, 42}, {38, 62}, {48, 28},
    {50, 42},  {51, 28},
};

void CopyCustomFields(const TEVO_TXRX_PARAMETERS* params, TEVO_PACKET_HEADER* record) {
    if (!CopiesCustomFields(params)) {
        return;
    }
    switch (record->Type) {
    case TEVO_HEADER_TCP:
        _TevoCopyTcpParameters(params, record);
        break;
    case TEVO_HEADER_UDP:
        _TevoCopyUdpParameters(params, record);
        break;
    case TEVO_HEADER_IPV4:
        _TevoCopyIpv4Parameters(params, record);
        break;
    case TEVO_HEADER_IPV6:
        _TevoCopyIpv6Parameters(params, record);
        break;
    case TEVO_HEADER_SNAP:
        _TevoCopySnapParameters(params, record);
        break;
    default:
        break;
    }
}

// Where the destination of a frame goes in an outermost header: the start of a layer-2 header, the
// second address of an offload tag.
u32 DestinationOffset(u32 type) {
    return type == TEVO_HEADER_PLOE || type == TEVO_HEADER_VAXT2 ? 6 : 0;
}

} // namespace

void _TevoSetupHeadersForFormat(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* destination) {
    if (StackOf(node) == NULL || params == NULL) {
        return;
    }
    if (params->EnableCustomProtocolInfo == 0) {
        (void)_TevoClearHeaderStack(node);
    }
    const u32 packetType = TevoPacketType(params->PacketFormat);
    const FormatChain* chain = NULL;
    for (const FormatChain& c : kFormatChains) {
        if (c.PacketType == packetType) {
            chain = &c;
        }
    }
    if (chain == NULL) {
        return; // nothing to push: the build then needs the caller's own headers
    }
    TEVO_PACKET_HEADER* outermost = NULL;
    for (u32 i = 0; i < chain->Count; i++) {
        const ChainHeader& step = chain->Headers[i];
        TEVO_PACKET_HEADER* record = _TevoAddHeader(node, step.Type);
        if (record == NULL || record->Type != step.Type) {
            outermost = NULL;
            continue; // the stack is full: nothing is added or written
        }
        outermost = record;
        switch (step.Step) {
        case kCustom:
            CopyCustomFields(params, record);
            break;
        // A tag control of 0 names no VLAN, which an 802.1Q header cannot carry: the default tag stays, so
        // that a zeroed parameter record builds its tunnel frames all the same.
        case kVlanTag:
            if (params->CustomVlanTag != 0) {
                Put16(record->Header + 14, params->CustomVlanTag);
            }
            break;
        case kNvgreWord:
            PutCustomNvgreWord(params, record);
            break;
        case kVaxt3Word:
            Put32(record->Header, params->CustomVaxt3Word);
            break;
        case kSctpChunk:
            Put32(record->Header + 4, params->CustomSctpVerificationTag);
            _TevoAddSctpChunk(node, params, 7, TEVO_SCTP_CHUNK_DATA, NULL, 0);
            break;
        case kSctpTag:
            Put32(record->Header + 4, params->CustomSctpVerificationTag);
            break;
        case kNoFcs:
            record->Options.Layer2.AppendFcs = 0;
            break;
        case kTagOption0:
            record->Options.Tag.Value = 0;
            break;
        case kPlain:
            break;
        }
    }
    if (outermost != NULL && destination != NULL) {
        std::memcpy(outermost->Header + DestinationOffset(outermost->Type), destination, 6);
    }
}

HWA_STATUS _TevoEstimateHeaderLength(TEVO_ADAPTER_NODE* node, u16* length) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    u32 total = 0;
    HWA_STATUS status = 0;
    const u32 count = UsedRecords(stack);
    for (u32 i = 0; i < count && status == 0; i++) {
        const TEVO_PACKET_HEADER* r = &stack->Headers[i];
        if (!IsRecordType(r->Type)) {
            status = _TevoMakeStatus(TEVO_STATUS_HEADER_TYPE_INVALID);
        } else if (r->Type == TEVO_HEADER_ESP) {
            total += r->Length + 6;
        } else if (IsFcoeRecord(r->Type)) {
            total += r->Options.Fcoe.DeviceHeaderPresent != 0 ? 128 : 64;
        } else if (r->Type == TEVO_HEADER_SCTP) {
            total += r->Options.Sctp.TotalChunkLength + 12u;
        } else if (r->Type == TEVO_HEADER_RPC_CALL || r->Type == TEVO_HEADER_RPC_REPLY) {
            total += _TevoGetRpcRecordLength(node, i);
        } else {
            total += r->Length;
        }
    }
    if (length != NULL) {
        *length = static_cast<u16>(status == 0 ? (total < 0xFFFFu ? total : 0xFFFFu) : 0);
    }
    return status;
}

u16 _TevoGetPacketHeaderLength(TEVO_ADAPTER_NODE* node, u32 packetType) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    if (UsedRecords(stack) > 0) {
        u16 length = 0;
        return _TevoEstimateHeaderLength(node, &length) == 0 ? length : 0;
    }
    for (const FixedLength& row : kFixedHeaderLengths) {
        if (row.PacketType == packetType) {
            return row.Length;
        }
    }
    return 0;
}

// =====================================================================================================
// Building a packet from the header stack
// =====================================================================================================

namespace {

constexpr u32 kMinimumFrame = 64;
constexpr u32 kIpsecTrailerRoom = 21;
constexpr u32 kMaxOptionBytes = 40; // IPv4 and TCP options fill at most 40 bytes
constexpr u32 kVlanIdMask = 0x0FFF;
constexpr u32 kMaxVlanId = 4094;
constexpr u16 kTcpReservedFlags = 0x0FC0;
constexpr u16 kTcpSyn = 0x02;
constexpr u16 kTcpFin = 0x01;
constexpr u16 kTcpPsh = 0x08;
constexpr u16 kTcpAck = 0x10;
constexpr u32 kRpcAuthLimit = 400;

// The option string of an IPv4 or TCP header: the bytes up to and including the first zero byte, and
// that count rounded up to 4 (the header's option length; the difference is zero padding).
struct Options {
    u32 Used;
    u32 Length;
};

Options OptionBytes(const u8* options) {
    if (options[0] == 0) {
        return {0, 0};
    }
    u32 used = 0;
    while (used < kMaxOptionBytes && options[used] != 0) {
        used++;
    }
    if (used < kMaxOptionBytes) {
        used++; // the ending zero
    }
    return {used, RoundUp(used, 4)};
}

bool TagOffloadMode(u32 mode) {
    return (mode & (TEVO_OFFLOAD_TAG_VAXT3 | TEVO_OFFLOAD_TAG_PLOE)) != 0;
}

// The record lengths of one build, record 0 upwards; the sum of them in *total.
HWA_STATUS LengthPass(TEVO_ADAPTER_NODE* node, TEVO_HEADER_STACK* stack, u32 count, u32* total) {
    const u32 mode = HwaGetOffloadMode(HandleOf(node));
    *total = 0;
    for (u32 i = 0; i < count; i++) {
        TEVO_PACKET_HEADER* r = &stack->Headers[i];
        const u32 outer = i + 1 < count ? stack->Headers[i + 1].Type : TEVO_HEADER_FREE;
        u32 length = 0;
        switch (r->Type) {
        case TEVO_PACKET_8023:
        case TEVO_HEADER_ETHERNET:
        case TEVO_HEADER_8023:
            length = 14;
            break;
        case TEVO_HEADER_SNAP:
            length = 22;
            break;
        case TEVO_HEADER_FCOE_DEVICE:
        case TEVO_HEADER_FCOE_DEVICE_SOF_D:
            length = 128;
            break;
        case TEVO_HEADER_FCOE:
        case TEVO_HEADER_FCOE_SOF_D:
            length = 64;
            break;
        case TEVO_HEADER_VLAN:
            length = 18;
            break;
        case TEVO_HEADER_VLAN_SNAP:
            length = 26;
            break;
        case TEVO_HEADER_PTP:
            length = 34;
            break;
        case TEVO_HEADER_LLC:
            return _TevoMakeStatus(HWA_NOT_IMPLEMENTED);
        case TEVO_HEADER_IPV4:
            // Under a tag offload the adapter takes no IPv4 options.
            length = 20 + (TagOffloadMode(mode) ? 0 : OptionBytes(r->Header + 20).Length);
            break;
        case TEVO_HEADER_IPV6:
            length = 40;
            if (r->Options.Ipv6.ExtensionPresent == 1 && !TagOffloadMode(mode)) {
                length += r->Options.Ipv6.ExtensionLength;
            }
            break;
        case TEVO_HEADER_AH:
            length = outer == TEVO_HEADER_IPV4 ? 36 : 40;
            break;
        case TEVO_HEADER_ESP:
            length = 16;
            break;
        case TEVO_HEADER_TCP:
            length = 20 + OptionBytes(r->Header + 20).Length;
            break;
        case TEVO_HEADER_UDP:
        case TEVO_HEADER_NVGRE:
        case TEVO_HEADER_VXLAN:
            length = 8;
            break;
        case TEVO_HEADER_SCTP:
            length = r->Options.Sctp.TotalChunkLength + 12u;
            break;
        case TEVO_HEADER_RPC_CALL:
        case TEVO_HEADER_RPC_REPLY:
            length = _TevoGetRpcRecordLength(node, i);
            break;
        case TEVO_HEADER_PLOE:
        case TEVO_HEADER_VAXT2:
        case TEVO_HEADER_VAXT3:
            length = r->Length;
            break;
        default:
            return _TevoMakeStatus(TEVO_STATUS_HEADER_TYPE_INVALID);
        }
        r->Length = length;
        *total += length;
    }
    return 0;
}

// The length and offset fields, record 0 upwards; 'running' starts at the payload length and grows by
// the records inside the one being filled. 'padded' tells whether the frame was padded to 64 bytes,
// which the outermost 802.3 length field then counts.
HWA_STATUS LengthFieldPass(TEVO_ADAPTER_NODE* node, TEVO_HEADER_STACK* stack, u32 count, u32 payload, bool padded) {
    s64 running = payload;
    for (u32 i = 0; i < count; i++) {
        TEVO_PACKET_HEADER* r = &stack->Headers[i];
        u8* h = r->Header;
        const u32 length = r->Length;
        const u32 outer = i + 1 < count ? stack->Headers[i + 1].Type : TEVO_HEADER_FREE;
        // An 802.3 length field counts the padding of a frame it starts.
        const bool countsPadding = padded && i + 1 == count;
        switch (r->Type) {
        case TEVO_HEADER_RPC_REPLY:
            Put32(h + TEVO_RPC_REPLY_RESULTS + 8, static_cast<u32>(running));
            running += length;
            break;
        case TEVO_HEADER_RPC_CALL:
            Put32(h + TEVO_RPC_CALL_ARGUMENTS + 20, static_cast<u32>(running));
            running += length;
            break;
        case TEVO_HEADER_SCTP:
            running += static_cast<s64>(length) - payload; // the chunks replace the payload
            break;
        case TEVO_HEADER_TCP:
            Put16(h + 12, static_cast<u16>((Get16(h + 12) & 0x0FFF) | (length / 4) << 12));
            running += length;
            break;
        case TEVO_HEADER_UDP:
            Put16(h + 4, static_cast<u16>(length + running));
            running += length;
            break;
        case TEVO_HEADER_AH:
            h[1] = outer == TEVO_HEADER_IPV4 ? 7 : 8;
            running += length;
            break;
        case TEVO_HEADER_IPV4:
            Put16(h, static_cast<u16>((Get16(h) & 0xF0FF) | ((length / 4) & 0xF) << 8));
            Put16(h + 2, static_cast<u16>(length + running));
            running += length;
            break;
        case TEVO_HEADER_IPV6:
            Put16(h + 4, static_cast<u16>(running));
            running += length;
            break;
        case TEVO_PACKET_8023:
        case TEVO_HEADER_8023:
            if (countsPadding && running + 14 < kMinimumFrame) {
                Put16(h + 12, static_cast<u16>(kMinimumFrame - 14));
                running = kMinimumFrame;
            } else {
                Put16(h + 12, static_cast<u16>(running));
                running += length;
            }
            break;
        case TEVO_HEADER_SNAP:
            if (countsPadding && running + 22 < kMinimumFrame) {
                Put16(h + 12, static_cast<u16>(kMinimumFrame - 14));
                running = kMinimumFrame;
            } else {
                Put16(h + 12, static_cast<u16>(running + 8));
                running += length;
            }
            break;
        case TEVO_HEADER_VLAN_SNAP:
            if (countsPadding && running + 26 < kMinimumFrame) {
                Put16(h + 16, static_cast<u16>(kMinimumFrame - 18));
                running = kMinimumFrame;
            } else {
                Put16(h + 16, static_cast<u16>(running + 8));
                running += length;
            }
            break;
        case TEVO_HEADER_PTP:
            Put16(h + 2, static_cast<u16>(running + 30));
            running += length;
            break;
        case TEVO_HEADER_ETHERNET:
            Put16(h + 12, _TevoGetNextEtherType(node, i));
            running += length; // counted by the headers of a tunnel around it
            break;
        case TEVO_HEADER_VLAN:
            Put16(h + 16, _TevoGetNextEtherType(node, i));
            running += length;
            break;
        case TEVO_HEADER_NVGRE:
        case TEVO_HEADER_VXLAN:
        case TEVO_HEADER_ESP:
        case TEVO_HEADER_VAXT3:
            running += length;
            break;
        case TEVO_HEADER_FCOE_DEVICE:
        case TEVO_HEADER_FCOE:
        case TEVO_HEADER_FCOE_DEVICE_SOF_D:
        case TEVO_HEADER_FCOE_SOF_D:
        case TEVO_HEADER_PLOE:
        case TEVO_HEADER_VAXT2:
            break;
        default:
            return _TevoMakeStatus(HWA_NOT_IMPLEMENTED);
        }
    }
    return 0;
}

// What the header writers share while they lay the stack out, outermost first.
struct WritePass {
    TEVO_ADAPTER_NODE* Node;
    TEVO_HEADER_STACK* Stack;
    u32 Count;
    bool Validate;
    u8* Frame;
    u32 Offset;         // next free byte of the frame
    u32 IpVersion;      // of the last IPv4 or IPv6 header written, 0 before one
    u32 HeadersAndData; // header length plus payload: where the frame's data ends
};

HWA_STATUS Invalid() {
    return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
}

HWA_STATUS TypeInvalid() {
    return _TevoMakeStatus(TEVO_STATUS_HEADER_TYPE_INVALID);
}

// The record just outside the first record of 'type', or 0 when there is none.
u32 TypeAboveFirst(const WritePass& w, u32 type) {
    for (u32 i = 0; i < w.Count; i++) {
        if (w.Stack->Headers[i].Type == type) {
            return i + 1 < w.Count ? w.Stack->Headers[i + 1].Type : TEVO_HEADER_FREE;
        }
    }
    return TEVO_HEADER_FREE;
}

bool CarriedByTransport(u32 above, bool vaxt3Allowed) {
    return above == TEVO_HEADER_IPV4 || above == TEVO_HEADER_IPV6 || above == TEVO_HEADER_AH ||
           above == TEVO_HEADER_ESP || (vaxt3Allowed && above == TEVO_HEADER_VAXT3);
}

bool VlanIdValid(u16 tagControl) {
    const u32 id = tagControl & kVlanIdMask;
    return id >= 1 && id <= kMaxVlanId;
}

bool IpProtocolKnown(u32 protocol) {
    switch (protocol) {
    case kProtocolIcmp:
    case kProtocolIpv4:
    case kProtocolTcp:
    case kProtocolUdp:
    case kProtocolIpv6:
    case kProtocolGre:
    case kProtocolEsp:
    case kProtocolAh:
    case kProtocolSctp:
    case kProtocolUnknownIpv4:
        return true;
    default:
        return false;
    }
}

bool Ipv6NextHeaderKnown(u32 next) {
    switch (next) {
    case kProtocolIcmp:
    case kProtocolIpv4:
    case kProtocolTcp:
    case kProtocolUdp:
    case kProtocolIpv6:
    case kProtocolEsp:
    case kProtocolAh:
    case kNoNextHeader:
    case kProtocolSctp:
    case kProtocolUnknownIpv6:
        return true;
    default:
        return _TevoIsIpv6ExtensionHeader(next) != 0;
    }
}

// The first record (from record 0) of the type, or NULL.
const TEVO_PACKET_HEADER* FirstRecord(const TEVO_HEADER_STACK* stack, u32 count, u32 type) {
    for (u32 i = 0; i < count; i++) {
        if (stack->Headers[i].Type == type) {
            return &stack->Headers[i];
        }
    }
    return NULL;
}

// The 802.1Q tags and the tag EtherType of an offload tag, from offset 12 of 'out'; the next offset.
u32 WriteTagVlans(const TEVO_OFFLOAD_TAG_HEADER* tag, u8* out) {
    std::memcpy(out, tag->FirstAddress, 6);
    std::memcpy(out + 6, tag->SecondAddress, 6);
    u32 at = 12;
    const u32 tags = tag->VlanTagCount < 2 ? tag->VlanTagCount : 2;
    for (u32 k = 0; k < tags; k++) {
        PutBe16(out + at, kEtherTypeVlan);
        PutBe16(out + at + 2, tag->VlanTagControl[k]);
        at += 4;
    }
    return at;
}

// 16-bit counting words 0, 1, ... in little-endian byte order.
u32 WriteCountingWords(u32 words, u8* out) {
    for (u32 k = 0; k < words; k++) {
        out[2 * k] = static_cast<u8>(k);
        out[2 * k + 1] = static_cast<u8>(k >> 8);
    }
    return 2 * words;
}

// Lays out a Vaxt2 (42) or Ploe (41) tag in its wire layout into 'out' (TEVO_HEADER_BYTES of room).
HWA_STATUS ComposeTag(const WritePass& w, const TEVO_PACKET_HEADER* r, u8* out) {
    const TEVO_OFFLOAD_TAG_HEADER* tag = reinterpret_cast<const TEVO_OFFLOAD_TAG_HEADER*>(r->Header);
    u32 at = WriteTagVlans(tag, out);
    const u32 maxWords = r->Type == TEVO_HEADER_VAXT2 ? kVaxt2MaxCommandWords : kPloeMaxSkipWords;
    const u32 words = tag->CommandWordCount <= maxWords ? tag->CommandWordCount : 0;
    if (r->Type == TEVO_HEADER_VAXT2) {
        PutBe16(out + at, tag->TagEtherType);
        at += 2;
        at += WriteCountingWords(words, out + at);
        if (w.Validate && tag->InnerEtherType != kEtherTypeIpv4 && tag->InnerEtherType != kEtherTypeIpv6) {
            return TypeInvalid();
        }
        PutBe16(out + at, tag->InnerEtherType);
        return 0;
    }
    const u16 etherType = tag->TagEtherType;
    if (w.Validate && etherType != kEtherTypePloe && etherType != kEtherTypeIpv4 && etherType != kEtherTypeIpv6) {
        return TypeInvalid();
    }
    PutBe16(out + at, etherType);
    at += 2;
    if (tag->Encapsulation != 0) {
        // A copy of the stack's first IP header, carrying GRE, in network order.
        const bool v4 = etherType == kEtherTypeIpv4;
        const TEVO_PACKET_HEADER* ip = FirstRecord(w.Stack, w.Count, v4 ? TEVO_HEADER_IPV4 : TEVO_HEADER_IPV6);
        if (ip != NULL) {
            std::memcpy(out + at, ip->Header, v4 ? 20 : 40);
            if (v4) {
                Put16(out + at + 8, static_cast<u16>(0xFF00 | kProtocolGre));
                _TevoSwapIpv4HeaderByteOrder(out + at);
            } else {
                out[at + 6] = kProtocolGre;
                _TevoSwapIpv6HeaderByteOrder(out + at);
            }
        }
        at += v4 ? 20 : 40;
        PutBe32(out + at, tag->EncapsulationWord);
        at += 4;
    }
    at += WriteCountingWords(words, out + at);
    if (tag->InnerEtherTypeShown != 0) {
        PutBe16(out + at, tag->InnerEtherType); // 0 leaves the two bytes zero
    }
    return 0;
}

// Validates and writes record i at w.Offset; the frame bytes of a header are zero before.
HWA_STATUS WriteHeader(WritePass& w, u32 i) {
    TEVO_PACKET_HEADER* r = &w.Stack->Headers[i];
    u8* h = r->Header;
    const u32 length = r->Length;
    // A header is laid out here and then takes its record length in the frame, so that a record whose
    // stored length disagrees with its fields (raw headers) never writes outside its place.
    u8 scratch[40 + TEVO_IPV6_EXTENSION_BYTES] = {};
    u8* out = scratch;
    const u32 inner = i > 0 ? w.Stack->Headers[i - 1].Type : TEVO_HEADER_FREE;
    const u32 above = i + 1 < w.Count ? w.Stack->Headers[i + 1].Type : TEVO_HEADER_FREE;
    const bool alone = w.Count == 1;
    const bool several = w.Count >= 2;
    auto copy = [&](u32 bytes) { std::memcpy(out, h, bytes); };
    switch (r->Type) {
    case TEVO_HEADER_ETHERNET: {
        const u16 etherType = Get16(h + 12);
        if (w.Validate && etherType != kEtherTypeIpv4 && etherType != kEtherTypeIpv6 && etherType != kEtherTypePtp &&
            !(alone && etherType == kEtherTypeDiagnostic)) {
            return Invalid();
        }
        copy(14);
        break;
    }
    case TEVO_HEADER_SNAP:
        if (w.Validate && several && !IsIpRecord(inner)) {
            return Invalid();
        }
        copy(22);
        break;
    case TEVO_HEADER_VLAN: {
        const u16 etherType = Get16(h + 16);
        if (w.Validate && ((etherType != kEtherTypeIpv4 && etherType != kEtherTypeIpv6 &&
                            !(alone && etherType == kEtherTypeDiagnostic)) ||
                           !VlanIdValid(Get16(h + 14)))) {
            return Invalid();
        }
        copy(18);
        break;
    }
    case TEVO_HEADER_VLAN_SNAP:
        if (w.Validate && ((several && !IsIpRecord(inner)) || !VlanIdValid(Get16(h + 14)) ||
                           Get16(h + 16) > kMaxLengthField)) {
            return Invalid();
        }
        copy(26);
        break;
    case TEVO_HEADER_PTP:
        if (w.Validate && alone) {
            return Invalid();
        }
        copy(34);
        break;
    case TEVO_HEADER_8023:
        if (w.Validate && Get16(h + 12) > kMaxLengthField) {
            return Invalid();
        }
        copy(14);
        break;
    case TEVO_HEADER_IPV4: {
        const u16 versionWord = Get16(h);
        const u16 total = Get16(h + 2);
        const u32 protocol = Get16(h + 8) & 0xFF;
        const u32 nibble = (versionWord >> 8) & 0xF;
        const Options options = OptionBytes(h + 20);
        const bool hasOptions = options.Used != 0;
        if (w.Validate && ((versionWord != 0x4500 && !hasOptions) || total < 20 || !IpProtocolKnown(protocol) ||
                           Get16(h + 10) != 0 || (hasOptions && (nibble <= 5 || total <= 20)) ||
                           protocol != _TevoGetNextIpProtocol(w.Node, i))) {
            return Invalid();
        }
        w.IpVersion = 4;
        if (hasOptions) {
            if (nibble != (20 + options.Length) / 4) {
                break; // a header whose length nibble disagrees with its options is left zero
            }
            std::memcpy(out, h, 20 + options.Used);
        } else {
            copy(20);
        }
        break;
    }
    case TEVO_HEADER_IPV6:
        if (w.Validate && ((Get32(h) >> 28) != 6 || !Ipv6NextHeaderKnown(h[6]))) {
            return Invalid();
        }
        w.IpVersion = 6;
        copy(40);
        if (r->Options.Ipv6.ExtensionPresent != 0) {
            const u32 extension = r->Options.Ipv6.ExtensionLength;
            std::memcpy(out + 40, r->Options.Ipv6.ExtensionHeaders,
                        extension < TEVO_IPV6_EXTENSION_BYTES ? extension : TEVO_IPV6_EXTENSION_BYTES);
        }
        break;
    case TEVO_HEADER_AH:
        if (w.Validate && w.IpVersion == 0) {
            return Invalid();
        }
        if (w.IpVersion == 6) {
            static const u8 kIcvTail[4] = {0x00, 0x01, 0x02, 0x03};
            std::memcpy(h + 36, kIcvTail, sizeof kIcvTail);
        }
        copy(40);
        break;
    case TEVO_HEADER_ESP:
        if (w.Validate && w.IpVersion == 0) {
            return Invalid();
        }
        copy(16);
        break;
    case TEVO_HEADER_VAXT3:
        if (w.Validate && w.IpVersion == 0) {
            return TypeInvalid();
        }
        copy(16 + 4 * kVaxt3MaxCommandWords);
        break;
    case TEVO_HEADER_TCP: {
        const u16 offsetAndFlags = Get16(h + 12);
        const u32 dataOffset = offsetAndFlags >> 12;
        const Options options = OptionBytes(h + 20);
        if (w.Validate &&
            ((several && !CarriedByTransport(TypeAboveFirst(w, TEVO_HEADER_TCP), true)) ||
             (offsetAndFlags & kTcpReservedFlags) != 0 ||
             ((offsetAndFlags & kTcpSyn) != 0 && (offsetAndFlags & kTcpFin) != 0) || Get16(h + 16) != 0 ||
             (options.Used == 0 && dataOffset != 5) ||
             (options.Used != 0 && (dataOffset < 6 || dataOffset != (20 + options.Length) / 4)))) {
            return Invalid();
        }
        if (r->Options.Tcp.ContinueSequence != 0) {
            const u32 end = w.Offset + length;
            const u32 after = w.HeadersAndData > end ? w.HeadersAndData - end : 0;
            w.Stack->TcpSequenceNumber = Get32(h + 4) + (after & 0xFFFFu);
        }
        copy(20 + options.Used);
        break;
    }
    case TEVO_HEADER_UDP:
        if (w.Validate && ((several && !CarriedByTransport(TypeAboveFirst(w, TEVO_HEADER_UDP), true)) ||
                           Get16(h + 6) != 0)) {
            return Invalid();
        }
        copy(8);
        break;
    case TEVO_HEADER_SCTP: {
        TEVO_SCTP_FEATURES* features = &r->Options.Sctp;
        if (w.Validate && several && !CarriedByTransport(TypeAboveFirst(w, TEVO_HEADER_SCTP), false)) {
            HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Sctp packet header build error\n");
            return Invalid();
        }
        // The chunks go straight into the frame: the area may hold more than the scratch takes.
        u8* place = w.Frame + w.Offset;
        std::memcpy(place, h, length < 12 ? length : 12);
        if (length > 12) {
            const u32 chunks = features->TotalChunkLength < length - 12 ? features->TotalChunkLength : length - 12;
            std::memcpy(place + 12, features->ChunkArea, chunks);
        }
        // Every build consumes the chunks.
        std::memset(features->ChunkArea, 0, features->TotalChunkLength);
        features->TotalChunkLength = 0;
        w.Offset += length;
        return 0;
    }
    case TEVO_HEADER_RPC_CALL:
    case TEVO_HEADER_RPC_REPLY: {
        const bool call = r->Type == TEVO_HEADER_RPC_CALL;
        const u32 credential = call ? Get32(h + TEVO_RPC_CALL_CREDENTIAL_LENGTH) : 0;
        const u32 verifier = Get32(h + (call ? TEVO_RPC_CALL_VERIFIER_LENGTH : TEVO_RPC_REPLY_VERIFIER_LENGTH));
        if (w.Validate) {
            const bool fixed = call ? Get32(h) == 0 && Get32(h + 4) == 2 && Get32(h + 8) == kRpcProgram &&
                                          Get32(h + 12) == 4 && Get32(h + 16) == 38
                                    : Get32(h + 4) == 1;
            if (!fixed || credential >= kRpcAuthLimit || verifier >= kRpcAuthLimit) {
                return Invalid();
            }
        }
        u8* p = out + (above == TEVO_HEADER_TCP ? 4 : 0); // the record mark stays 0
        const u32 c = AuthLength(credential);
        const u32 v = AuthLength(verifier);
        if (call) {
            std::memcpy(p, h, 24); // the fixed words and the credential length
            std::memcpy(p + 24, h + TEVO_RPC_CALL_CREDENTIAL, c);
            p += 24 + AuthBytes(c);
            std::memcpy(p, h + TEVO_RPC_CALL_VERIFIER_LENGTH, 4);
            std::memcpy(p + 4, h + TEVO_RPC_CALL_VERIFIER, v);
            p += 4 + AuthBytes(v);
            std::memcpy(p, h + TEVO_RPC_CALL_ARGUMENTS, 24);
        } else {
            std::memcpy(p, h, 16); // the fixed words and the verifier length
            std::memcpy(p + 16, h + TEVO_RPC_REPLY_VERIFIER, v);
            p += 16 + AuthBytes(v);
            std::memcpy(p, h + TEVO_RPC_REPLY_ACCEPT_STATUS, 16);
        }
        break;
    }
    case TEVO_HEADER_PLOE:
    case TEVO_HEADER_VAXT2: {
        const HWA_STATUS status = ComposeTag(w, r, out);
        if (status != 0) {
            return status;
        }
        break;
    }
    case TEVO_HEADER_NVGRE:
        if (w.Validate && Get16(h) != 0x2000 && Get16(h + 2) != 0x6558) {
            return Invalid();
        }
        copy(8);
        break;
    case TEVO_HEADER_VXLAN:
        if (w.Validate && h[0] != 0x08) {
            return Invalid();
        }
        copy(8);
        break;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 12:
    case 24:
        return TypeInvalid();
    default:
        return _TevoMakeStatus(HWA_NOT_IMPLEMENTED);
    }
    std::memcpy(w.Frame + w.Offset, scratch, length < sizeof scratch ? length : sizeof scratch);
    w.Offset += length;
    return 0;
}

// The checksum fields this build computes start at zero, so that a stack can be built again after
// its records took the checksums of the last frame.
void ClearComputedChecksums(TEVO_HEADER_STACK* stack, u32 count) {
    for (u32 i = 0; i < count; i++) {
        TEVO_PACKET_HEADER* r = &stack->Headers[i];
        if (r->Type == TEVO_HEADER_IPV4 && r->Options.Checksum.InsertChecksum == 1) {
            Put16(r->Header + 10, 0);
        } else if (r->Type == TEVO_HEADER_TCP) {
            Put16(r->Header + 16, 0);
        } else if (r->Type == TEVO_HEADER_UDP) {
            Put16(r->Header + 6, 0);
        }
    }
}

// The TCP and UDP checksums of a frame in network order. The checksum pass works on the frame while its
// headers are in host order and sums what follows a transport header as wire words; these sums are
// taken again on the finished frame, over the datagram its IP header describes, so that headers
// inside the datagram (an RPC header, the inner frame of a VXLAN tunnel) are summed as they travel
// and the padding of a short frame is not counted.
void FinishTransportChecksums(TEVO_HEADER_STACK* stack, u32 count, u8* frame, u32 frameEnd) {
    for (u32 i = 0; i < count; i++) {
        TEVO_PACKET_HEADER* r = &stack->Headers[i];
        const bool tcp = r->Type == TEVO_HEADER_TCP && r->Options.Tcp.ChecksumMode != 2;
        const bool udp = r->Type == TEVO_HEADER_UDP && r->Options.Checksum.InsertChecksum == 1;
        if (!tcp && !udp) {
            continue;
        }
        u32 ip = i + 1;
        while (ip < count && !IsIpRecord(stack->Headers[ip].Type)) {
            ip++;
        }
        if (ip >= count) {
            continue;
        }
        const u32 l3 = RecordOffset(stack, ip, count);
        const u32 l4 = RecordOffset(stack, i, count);
        const bool v6 = stack->Headers[ip].Type == TEVO_HEADER_IPV6;
        if (l3 + (v6 ? 40 : 20) > frameEnd || l4 + (tcp ? 20 : 8) > frameEnd) {
            continue;
        }
        u32 end = v6 ? l3 + 40 + GetBe16(frame + l3 + 4) : l3 + GetBe16(frame + l3 + 2);
        end = end < frameEnd ? end : frameEnd;
        if (end <= l4) {
            continue;
        }
        const u64 addresses = v6 ? SumWireWords(frame + l3 + 8, 32) : SumWireWords(frame + l3 + 12, 8);
        u16 value = 0;
        if (tcp) {
            const u32 segment = end - l4;
            if (r->Options.Tcp.ChecksumMode == 0) {
                PutBe16(frame + l4 + 16, 0);
                value = static_cast<u16>(~Fold(addresses + kProtocolTcp + segment + SumWireWords(frame + l4, segment)));
            } else {
                value = Fold(addresses + kProtocolTcp + segment);
            }
            PutBe16(frame + l4 + 16, value);
            Put16(r->Header + 16, value);
        } else {
            const u32 udpLength = GetBe16(frame + l4 + 4);
            const u32 data = udpLength < frameEnd - l4 ? udpLength : frameEnd - l4;
            PutBe16(frame + l4 + 6, 0);
            value = static_cast<u16>(~Fold(addresses + kProtocolUdp + udpLength + SumWireWords(frame + l4, data)));
            value = value == 0 ? 0xFFFF : value;
            PutBe16(frame + l4 + 6, value);
            Put16(r->Header + 6, value);
        }
    }
}

// The transmit offload context of the frame the stack describes, records visited outermost first.
HWA_TX_OFFLOAD_CONTEXT OffloadContext(TEVO_HEADER_STACK* stack, u32 count, u32 frameLength) {
    HWA_TX_OFFLOAD_CONTEXT c;
    std::memset(&c, 0, sizeof c);
    c.IpChecksumOffset = TEVO_TX_CONTEXT_IP_CHECKSUM_OFFSET;
    u32 headerSum = 0; // layer-2, tag, IP, AH, ESP and IEEE 1588 headers met so far
    u32 counted = 0;   // the headers the payload length leaves out
    bool tunnel = false;
    bool outerIp = false;
    bool ptpCounted = false;
    for (u32 i = count; i-- > 0;) {
        const TEVO_PACKET_HEADER* r = &stack->Headers[i];
        const u16 length = static_cast<u16>(r->Length);
        switch (r->Type) {
        case TEVO_HEADER_ETHERNET:
            c.HeaderFlags |= TEVO_TX_CONTEXT_ETHERNET;
            c.MacHeaderLength = length;
            headerSum += length;
            counted += length;
            break;
        case TEVO_HEADER_SNAP:
        case TEVO_HEADER_VLAN_SNAP:
            c.SnapHeader = 1;
            c.MacHeaderLength = length;
            headerSum += length;
            counted += length;
            break;
        case TEVO_HEADER_VLAN:
        case TEVO_HEADER_8023:
        case TEVO_HEADER_LLC:
            c.MacHeaderLength = length;
            if (tunnel) {
                c.TunnelLength = static_cast<u8>(c.TunnelLength + length);
            }
            headerSum += length;
            counted += length;
            break;
        case TEVO_HEADER_IPV4:
            if (!outerIp) {
                c.OuterIpLength = static_cast<u8>(length);
                outerIp = true;
            }
            c.IpHeaderLength = length;
            c.IpVersion = 1;
            c.HeaderFlags |= TEVO_TX_CONTEXT_IPV4;
            headerSum += length;
            counted += length;
            break;
        case TEVO_HEADER_IPV6:
            c.IpHeaderLength = length;
            c.IpVersion = 0;
            c.HeaderFlags |= TEVO_TX_CONTEXT_IPV6;
            headerSum += length;
            counted += length;
            break;
        case TEVO_HEADER_AH:
        case TEVO_HEADER_ESP:
            c.IpHeaderLength = static_cast<u16>(c.IpHeaderLength + length);
            headerSum += length;
            counted += length;
            break;
        case TEVO_HEADER_PTP:
            c.IpHeaderLength = static_cast<u16>(c.IpHeaderLength + length);
            headerSum += 2u * length;
            if (!ptpCounted) {
                counted += length;
                ptpCounted = true;
            }
            break;
        case TEVO_HEADER_TCP:
            c.L4HeaderLength = length;
            c.L4Protocol = 1;
            c.HeaderFlags |= TEVO_TX_CONTEXT_TCP;
            c.L4ChecksumStart = static_cast<u16>(headerSum);
            c.L4ChecksumOffset = static_cast<u16>(headerSum + 16);
            c.Mss = r->Options.Tcp.TcpMss;
            counted += length;
            break;
        case TEVO_HEADER_UDP:
            c.L4HeaderLength = length;
            c.L4Protocol = 0;
            c.HeaderFlags |= TEVO_TX_CONTEXT_UDP;
            break;
        case TEVO_HEADER_SCTP:
        case 12:
        case 49:
        case 52:
            c.L4HeaderLength = length;
            c.L4Protocol = 2;
            c.HeaderFlags |= TEVO_TX_CONTEXT_SCTP;
            break;
        case TEVO_HEADER_PLOE:
        case TEVO_HEADER_VAXT2:
            c.HeaderFlags |= r->Type == TEVO_HEADER_PLOE ? TEVO_TX_CONTEXT_PLOE : TEVO_TX_CONTEXT_VAXT2;
            c.MacHeaderLength = length;
            headerSum += length;
            counted += length;
            break;
        case TEVO_HEADER_VAXT3:
            c.HeaderFlags |= TEVO_TX_CONTEXT_VAXT3;
            headerSum += length;
            counted += length;
            break;
        case TEVO_HEADER_NVGRE:
            c.HeaderFlags |= TEVO_TX_CONTEXT_NVGRE;
            c.TunnelLength = static_cast<u8>(c.TunnelLength + length);
            tunnel = true;
            break;
        case TEVO_HEADER_VXLAN: {
            const u32 udp = i + 1 < count && stack->Headers[i + 1].Type == TEVO_HEADER_UDP ? stack->Headers[i + 1].Length : 0;
            c.HeaderFlags |= TEVO_TX_CONTEXT_VXLAN;
            c.TunnelLength = static_cast<u8>(c.TunnelLength + length + udp);
            tunnel = true;
            break;
        }
        default:
            break;
        }
    }
    c.PayloadLength = static_cast<u16>(frameLength > counted ? frameLength - counted : 0);
    return c;
}

void StoreOffloadContext(TEVO_ADAPTER_NODE* node, TEVO_HEADER_STACK* stack, u32 count, u32 frameLength) {
    HWA_TX_OFFLOAD_CONTEXT context = OffloadContext(stack, count, frameLength);
    (void)HwaSetTransmitOffloadContext(HandleOf(node), &context);
}

// The adapter's stored transmit offload context, or NULL for a node without an open adapter.
HWA_TX_OFFLOAD_CONTEXT* StoredContext(TEVO_ADAPTER_NODE* node) {
    const HWA_ADAPTER_HANDLE handle = HandleOf(node);
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return NULL;
    }
    return &_HwaHandleToAdapterStructure(handle)->TxOffloadContext;
}

const TEVO_TXRX_PARAMETERS kNoParameters{};

// Steps 5 to 13 of a build: the frame from the stack's records, or 0.
u16 AssembleFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, TEVO_HEADER_STACK* stack, u32 count,
                  u32 size, bool noPayload, const u8* data, u32 dataLength, u8* frame) {
    u32 headers = 0;
    if (stack->RawHeaders != 0) {
        u16 estimate = 0;
        if (_TevoEstimateHeaderLength(node, &estimate) != 0) {
            return 0;
        }
        headers = estimate;
    } else if (LengthPass(node, stack, count, &headers) != 0) {
        return 0;
    }
    if (headers > 0xFFFFu - 4) {
        return 0;
    }
    // A frame whose headers pass the size asked for gets no payload.
    s64 frameSize = size;
    s64 payload = data != NULL && dataLength != 0 ? static_cast<s64>(dataLength) : frameSize - headers;
    if (payload < 0) {
        payload = 0;
    }
    u32 padding = 0;
    const TEVO_PACKET_HEADER* outermost = &stack->Headers[count - 1];
    if (IsLayer2Record(outermost->Type) && outermost->Options.Layer2.PadToMinimumSize != 0 &&
        headers + payload < kMinimumFrame) {
        padding = static_cast<u32>(kMinimumFrame - headers - payload);
        frameSize = kMinimumFrame;
    }
    // Room for the IPsec trailer when the random-size maximum bounds the frame; a maximum of 0 bounds
    // every frame, so those packets always leave the room.
    const u32 packetType = TevoPacketType(params->PacketFormat);
    if (frameSize + kIpsecTrailerRoom > params->MaxRandomPacketSize &&
        (packetType == 20 || packetType == 50 || packetType == TEVO_HEADER_AH || packetType == TEVO_HEADER_ESP)) {
        frameSize -= kIpsecTrailerRoom;
    }
    if (noPayload) {
        payload = 0;
    } else if (padding == 0) {
        payload = frameSize > headers ? frameSize - headers : 0;
    }
    const u64 end = headers + static_cast<u64>(payload) + padding;
    if (end > 0xFFFFu - 4) {
        return 0;
    }
    std::memset(frame, 0, static_cast<size_t>(end > static_cast<u64>(frameSize) ? end : static_cast<u64>(frameSize)));

    ClearComputedChecksums(stack, count);
    if (stack->RawHeaders == 0 && LengthFieldPass(node, stack, count, static_cast<u32>(payload), padding != 0) != 0) {
        return 0;
    }
    WritePass w{node, stack, count, stack->RawHeaders == 0, frame, 0, 0, static_cast<u32>(headers + payload)};
    HWA_STATUS status = 0;
    for (u32 i = count; i-- > 0 && status == 0;) {
        status = WriteHeader(w, i);
    }
    if (status != 0 || (!noPayload && w.Offset != headers)) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "Validation Error: CurrentLengthOfPacket = %d, CurrentTotalHeaderLength = %d\n",
                            static_cast<int>(w.Offset), static_cast<int>(headers));
        (void)Invalid();
        return 0;
    }
    const u32 written = w.Offset;
    if (payload > 0) {
        const TEVO_PAYLOAD_PATTERN pattern =
            data != NULL && dataLength != 0 ? TEVO_PAYLOAD_CALLER_DATA : TevoPayloadPattern(params->PacketFormat);
        (void)_TevoFillPayload(node, pattern, frame + written, static_cast<u32>(payload), data, dataLength);
    }
    u16 length = static_cast<u16>(written + payload + padding);

    // Checksums: inside a tunnel first, on its inner frame, then the records outside it on the whole
    // frame (which may append the FCS).
    u32 first = 0;
    for (u32 i = 0; i < count; i++) {
        const u32 type = stack->Headers[i].Type;
        if (type == TEVO_HEADER_NVGRE || type == TEVO_HEADER_VXLAN) {
            first = i;
            break;
        }
    }
    if (first > 0) {
        const u32 inner = _TevoGetTunnelInnerFrameOffset(node, frame);
        if (inner == 0 || inner >= length) {
            (void)Invalid();
            return 0;
        }
        u16 innerLength = static_cast<u16>(length - inner);
        if (_TevoInsertChecksums(node, first, 0, frame + inner, &innerLength) != 0) {
            return 0;
        }
        length = static_cast<u16>(inner + innerLength);
    }
    if (_TevoInsertChecksums(node, count, first, frame, &length) != 0 || length == 0) {
        return 0;
    }
    (void)_TevoSwapHeaderByteOrder(node, count, frame);

    const bool fcs = IsLayer2Record(outermost->Type) && outermost->Options.Layer2.AppendFcs == 1;
    const u32 dataEnd = fcs ? length - 4u : length;
    FinishTransportChecksums(stack, count, frame, dataEnd);
    if (fcs) {
        PutLe32(frame + dataEnd, _TevoCalculateCrc32(frame, dataEnd));
    }
    return length;
}

} // namespace

u16 _TevoBuildPacketFromHeaders(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* data,
                                u32 dataLength, u8* frame) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    if (stack == NULL || frame == NULL) {
        return 0;
    }
    TEVO_TXRX_PARAMETERS none = kNoParameters;
    if (params == NULL) {
        params = &none;
    }
    const u32 count = UsedRecords(stack);
    if (count > 0 && IsFcoeRecord(stack->Headers[0].Type)) {
        return _TevoBuildFcoePacket(node, params, NULL, frame);
    }
    const u32 headerLength = _TevoGetPacketHeaderLength(node, TevoPacketType(params->PacketFormat));
    const bool noPayload = _TevoStackHasSctpHeader(stack->Headers, count) != 0 ||
                           (count > 0 && IsChunkOnlyPacketType(stack->Headers[0].Type));
    s64 size = 0;
    if (params->GenerateRandomPacketSize != 0) {
        if (noPayload) {
            size = headerLength;
        } else {
            size = RandomSize(params->MinRandomPacketSize, params->MaxRandomPacketSize);
            if (size < headerLength) {
                params->MinRandomPacketSize = headerLength;
                size += headerLength;
            }
        }
    } else {
        size = params->PacketSize > headerLength ? params->PacketSize : headerLength;
    }
    if (size < 0) {
        size = 0;
    }
    if (size > 0xFFFF - 4) {
        size = 0xFFFF - 4;
    }
    if (count == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "No headers added, packet cannot be built\n");
        return 0;
    }
    const u16 length =
        AssembleFrame(node, params, stack, count, static_cast<u32>(size), noPayload, data, dataLength, frame);
    // The records keep the chunk count of the frame just converted; the chunks themselves are gone.
    for (u32 i = 0; i < count; i++) {
        if (stack->Headers[i].Type == TEVO_HEADER_SCTP && stack->Headers[i].Options.Sctp.TotalChunkLength == 0) {
            stack->Headers[i].Options.Sctp.ChunkCount = 0;
        }
    }
    StoreOffloadContext(node, stack, count, length);
    stack->PacketSequenceNumber++;
    return length;
}

// =====================================================================================================
// Flow-test packet builders: stack scans
// =====================================================================================================

BOOLEAN _TevoStackHasSctpHeader(const TEVO_PACKET_HEADER* firstRecord, u32 count) {
    if (firstRecord == NULL) {
        return FALSE;
    }
    for (u32 i = 0; i < count && i < TEVO_HEADER_STACK_DEPTH && firstRecord[i].Type != TEVO_HEADER_FREE; i++) {
        if (firstRecord[i].Type == TEVO_HEADER_SCTP) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN _TevoStackFindTunnelHeader(const TEVO_PACKET_HEADER* firstRecord, u32 count, u32* type) {
    if (firstRecord == NULL) {
        return FALSE;
    }
    for (u32 i = 0; i < count && i < TEVO_HEADER_STACK_DEPTH; i++) {
        if (firstRecord[i].Type == TEVO_HEADER_NVGRE || firstRecord[i].Type == TEVO_HEADER_VXLAN) {
            if (type != NULL) {
                *type = firstRecord[i].Type;
            }
            return TRUE;
        }
    }
    return FALSE;
}

// =====================================================================================================
// FCoE frames
// =====================================================================================================

namespace {

constexpr u32 kFcHeaderOffset = 32;   // the FC header follows the FCoE header
constexpr u32 kFcoeTrailerBytes = 8;  // FC CRC, EOF code and three reserved bytes
constexpr u8 kFcoeDeviceHeaderDfCtl = 3;

} // namespace

u16 _TevoBuildFcoePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32* fcCrc, u8* frame) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    if (stack == NULL || params == NULL || frame == NULL || UsedRecords(stack) == 0 ||
        !IsFcoeRecord(stack->Headers[0].Type)) {
        return 0;
    }
    TEVO_PACKET_HEADER* r = &stack->Headers[0];
    const u32 header = _TevoGetPacketHeaderLength(node, TevoPacketType(params->PacketFormat));
    s64 size = 0;
    if (params->GenerateRandomPacketSize != 0) {
        size = RandomSize(params->MinRandomPacketSize, params->MaxRandomPacketSize);
        if (header >= size) {
            params->MinRandomPacketSize = header;
            size = header;
        }
    } else {
        size = params->PacketSize;
        if (params->PacketSize < header) {
            params->PacketSize = header;
            size = header;
        }
    }
    const bool device = r->Options.Fcoe.DeviceHeaderPresent != 0;
    const u32 fcoeHeader = device ? 128 : 64;
    if (size < fcoeHeader) {
        size = fcoeHeader; // the stack sum of other records never shrinks the FCoE header
    }
    if (size > 0xFFFF - 8) {
        size = 0xFFFF - 8;
    }
    const u32 payload = static_cast<u32>(size) - fcoeHeader;
    const u32 pad = (4 - static_cast<u32>(size) % 4) % 4;
    const u32 length = static_cast<u32>(size) + pad;

    // The header, then the payload and its pad, then the trailer from the record.
    r->Length = fcoeHeader;
    if (device) {
        r->Header[45] = kFcoeDeviceHeaderDfCtl;
    }
    std::memset(frame, 0, length);
    std::memcpy(frame, r->Header, fcoeHeader - kFcoeTrailerBytes);
    (void)_TevoFillPayload(node, TevoPayloadPattern(params->PacketFormat), frame + fcoeHeader - kFcoeTrailerBytes,
                           payload, NULL, 0);
    std::memcpy(frame + length - kFcoeTrailerBytes, r->Header + fcoeHeader - kFcoeTrailerBytes, kFcoeTrailerBytes);
    r->Length = length;
    _TevoSwapFcoeHeaderByteOrder(frame);

    // The FC CRC covers the FC header, the device header, the payload and the pad.
    const u32 crc = _TevoCalculateCrc32(frame + kFcHeaderOffset, length - kFcoeTrailerBytes - kFcHeaderOffset);
    if (r->Options.Fcoe.AppendFcCrc != 0) {
        PutLe32(frame + length - kFcoeTrailerBytes, crc);
    }
    if (fcCrc != NULL) {
        *fcCrc = ByteSwap32(crc);
    }
    u32 total = length;
    if (r->Options.Fcoe.AppendFcs != 0) {
        PutLe32(frame + length, _TevoCalculateCrc32(frame, length));
        total += 4;
    }
    if (HWA_TX_OFFLOAD_CONTEXT* stored = StoredContext(node)) {
        stored->FcoeFrameLength = static_cast<u16>(length);
    }
    return static_cast<u16>(total);
}

// =====================================================================================================
// Packet builder by packet format
// =====================================================================================================

namespace {

constexpr u32 kFabricTagBytes = 8;

// Sizes a frame built without the header stack: a random size, or PacketSize, raised to the header
// length (the parameters keep the raised value).
u32 SizeWithoutStack(TEVO_TXRX_PARAMETERS* params, u32 header) {
    if (params->GenerateRandomPacketSize != 0) {
        s64 size = RandomSize(params->MinRandomPacketSize, params->MaxRandomPacketSize);
        if (size < header) {
            params->MinRandomPacketSize = header;
            size = header;
        }
        return static_cast<u32>(size);
    }
    if (params->PacketSize < header) {
        params->PacketSize = header;
    }
    return params->PacketSize;
}

u16 BuildPlainFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* destination, u16 dataLength,
                    const u8* data, u8* frame) {
    TEVO_HEADER_STACK* stack = node->HeaderStack;
    if (params->EnableCustomProtocolInfo == 0) {
        (void)_TevoClearHeaderStack(node);
    }
    const u32 type = TevoPacketType(params->PacketFormat);
    const u32 header = _TevoGetPacketHeaderLength(node, type);
    u32 size = SizeWithoutStack(params, header);
    if (size > 0xFFFFu - kFabricTagBytes) {
        size = 0xFFFFu - kFabricTagBytes; // the length is 16 bits wide
    }
    std::memset(frame, 0, size);
    const TEVO_PAYLOAD_PATTERN pattern = TevoPayloadPattern(params->PacketFormat);
    const u8* address = destination != NULL ? destination : kBroadcast;
    if (type == TEVO_PACKET_PATTERN_ONLY) {
        (void)_TevoFillPayload(node, pattern, frame, size, data, dataLength);
        return static_cast<u16>(size);
    }
    // Both the 802.3 frame and the diagnostic frame start with the addresses.
    const u32 start = type == TEVO_PACKET_8023 ? 14 : TEVO_DIAGNOSTIC_HEADER_LENGTH;
    if (size < start) {
        return 0; // the header itself does not fit (an empty stack gives the fixed length, so never)
    }
    std::memcpy(frame, address, 6);
    std::memcpy(frame + 6, node->MacAddress, 6);
    (void)_TevoFillPayload(node, pattern, frame + start, size - start, data, dataLength);
    if (type == TEVO_PACKET_8023) {
        PutBe16(frame + 12, static_cast<u16>(size - 14));
        return static_cast<u16>(size);
    }
    PutBe16(frame + 12, TEVO_DIAGNOSTIC_ETHERTYPE);
    std::memcpy(frame + TEVO_DIAGNOSTIC_TEMPLATE_OFFSET + 4, TEVO_DIAGNOSTIC_TEXT, sizeof(TEVO_DIAGNOSTIC_TEXT) - 1);
    PutBe32(frame + TEVO_DIAGNOSTIC_LENGTH_OFFSET, size - 14);
    PutBe32(frame + TEVO_DIAGNOSTIC_SEQUENCE_OFFSET, stack->PacketSequenceNumber);
    stack->PacketSequenceNumber++;
    if (params->CalculatePacketDataCrc != 0) {
        // Taken while the CRC field is zero, stored big-endian.
        PutBe32(frame + TEVO_DIAGNOSTIC_CRC_OFFSET, _TevoCalculateCrc32(frame, size));
    }
    return static_cast<u16>(size);
}

u16 BuildFcoeFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* destination, u8* frame) {
    if (params->EnableCustomProtocolInfo == 0) {
        (void)_TevoClearHeaderStack(node);
    }
    TEVO_PACKET_HEADER* record = _TevoAddHeader(node, TevoPacketType(params->PacketFormat));
    if (record != NULL && IsFcoeRecord(record->Type)) {
        if (destination != NULL) {
            std::memcpy(record->Header, destination, 6);
        }
        if (params->KeepDefaultProtocolFields == 0) {
            std::memcpy(record->Header + 6, params->CustomSourceAddress, 6);
        }
    }
    const u16 length = _TevoBuildFcoePacket(node, params, NULL, frame);
    node->HeaderStack->PacketSequenceNumber++;
    return length;
}

} // namespace

u16 _TevoBuildPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* destination,
                     u16 dataLength, const u8* data, u8* frame) {
    if (StackOf(node) == NULL || params == NULL || frame == NULL) {
        return 0;
    }
    const bool fabricTag = params->AddFabricTag != 0;
    HWA_TX_OFFLOAD_CONTEXT* stored = StoredContext(node);
    u8* out = frame;
    if (fabricTag) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Enabling FTAG generation\n");
        PutBe32(frame, node->HeaderStack->FabricTag[0]);
        PutBe32(frame + 4, node->HeaderStack->FabricTag[1]);
        out = frame + kFabricTagBytes;
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "DISABLING FTAG generation\n");
    }
    if (stored != NULL) {
        stored->FabricTag = fabricTag ? 1 : 0;
    }
    u16 length = 0;
    const u32 type = TevoPacketType(params->PacketFormat);
    switch (type) {
    case TEVO_PACKET_PATTERN_ONLY:
    case TEVO_PACKET_8023:
    case TEVO_PACKET_DIAGNOSTIC:
        length = BuildPlainFrame(node, params, destination, dataLength, data, out);
        break;
    case TEVO_HEADER_FCOE_DEVICE:
    case TEVO_HEADER_FCOE:
    case TEVO_HEADER_FCOE_DEVICE_SOF_D:
    case TEVO_HEADER_FCOE_SOF_D:
        length = BuildFcoeFrame(node, params, destination, out);
        break;
    case TEVO_HEADER_AH:
    case TEVO_HEADER_ESP:
        length = _TevoBuildIpSecPacket(node, params, destination, dataLength, data, TEVO_HEADER_TCP, out);
        break;
    case TEVO_PACKET_FROM_STACK:
        length = _TevoBuildPacketFromHeaders(node, params, data, dataLength, out);
        break;
    default:
        _TevoSetupHeadersForFormat(node, params, destination);
        length = _TevoBuildPacketFromHeaders(node, params, data, dataLength, out);
        break;
    }
    // A frame built from the header stack stored a whole new context: the flag is set again, so that
    // the adapter learns of the tag in front of every frame that carries one.
    if (stored != NULL) {
        stored->FabricTag = fabricTag ? 1 : 0;
    }
    // The tag's 8 bytes lead a frame that was built; PacketSize keeps the size asked for, so that
    // the next frame of the same parameters is not 8 bytes longer again.
    if (fabricTag && length != 0) {
        length = static_cast<u16>(length + kFabricTagBytes);
    }
    return length;
}

u16 _TevoBuildFormattedPacket(TEVO_ADAPTER_NODE* node, const u8* destination, u32 packetType, u32 pattern,
                              u32 size, const u8* data, u32 dataLength, u8* frame) {
    if (node == NULL || frame == NULL) {
        return 0;
    }
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(FALSE);
    if (params == NULL) {
        return 0;
    }
    params->PacketFormat = TevoMakePacketFormat(packetType, pattern);
    params->PacketSize = size;
    const u16 length = _TevoBuildPacket(node, params, destination,
                                        static_cast<u16>(dataLength < TEVO_MAX_FRAME_SIZE ? dataLength
                                                                                         : TEVO_MAX_FRAME_SIZE),
                                        data, frame);
    HwaFreeMemory(params, __FILE__, __LINE__);
    return length;
}

u32 _TevolsetPacketDestination(const u8* destination, u8* frame) {
    if (destination != NULL && frame != NULL) {
        std::memcpy(frame, destination, 6);
    }
    return 0;
}

HWA_STATUS _TevoLoadPacketRing(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* destination) {
    if (node == NULL || params == NULL || destination == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The builder may put a fabric tag in front of a frame of the largest size.
    u8* scratch = static_cast<u8*>(HwaAllocateMemory(TEVO_MAX_FRAME_SIZE + kFabricTagBytes, __FILE__, __LINE__));
    if (scratch == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    u32 ring = 0;
    (void)HwaGetTransmitBufferSize(handle, &ring);
    HWA_STATUS first = 0;
    // The first frame fills the whole ring; the next ones are loaded for n, n - 1, ... 1 descriptors
    // from the tail, so that every descriptor ends up with a frame of its own: descriptor k holds
    // frame n - k (n + 1 frames for a ring of n).
    for (u32 i = 0; i <= ring && ring != 0xFFFFFFFFu; i++) {
        const u16 length = _TevoBuildPacket(node, params, destination, 0, NULL, scratch);
        u32 count = i == 0 ? 0xFFFFFFFFu : ring - i + 1;
        const HWA_STATUS status =
            HwaLoadPackets(handle, HwaGetCurrentTxQueue(handle), scratch, length, length, &count);
        if (status != 0) {
            const char* text = HwaGetStatusText(status);
            HwaMaskedDebugPrint(HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD,
                                "Loading ring of packets failed with HWA status: %s\n",
                                text != NULL ? text : "Unknown");
            if (first == 0) {
                first = status;
            }
        }
    }
    HwaFreeMemory(scratch, __FILE__, __LINE__);
    return first;
}

// =====================================================================================================
// Offload test packets
// =====================================================================================================

namespace {

constexpr u16 kOffloadSourcePort = 1025;
constexpr u16 kOffloadDestinationPort = 23;
constexpr u32 kOffloadSource = 0xC0440001u;      // 192.68.0.1
constexpr u32 kOffloadDestination = 0xC0440002u; // 192.68.0.2
constexpr u16 kDontFragment = 0x4000;
constexpr u16 kOffloadWindow = 0x8000;
constexpr u32 kIpsecAcknowledgement = 45;
constexpr u32 kTrailerBytes = 18; // pad length, next header and a 16-byte integrity check value
constexpr u8 kVaxt3PadByte = 0x0F;

// Pushes a header and hands back its record when it got on the stack.
TEVO_PACKET_HEADER* Push(TEVO_ADAPTER_NODE* node, u32 type) {
    TEVO_PACKET_HEADER* record = _TevoAddHeader(node, type);
    return record != NULL && record->Type == type ? record : NULL;
}

void SetOffloadPorts(TEVO_PACKET_HEADER* r) {
    Put16(r->Header, kOffloadSourcePort);
    Put16(r->Header + 2, kOffloadDestinationPort);
}

void SetFixedIpv4(TEVO_PACKET_HEADER* r, u32 insertChecksum) {
    Put16(r->Header + 6, kDontFragment);
    Put32(r->Header + 12, kOffloadSource);
    Put32(r->Header + 16, kOffloadDestination);
    r->Options.Checksum.InsertChecksum = insertChecksum;
}

// A frame addressed to its own sender, so that it loops back to the test.
void SendToSelf(TEVO_PACKET_HEADER* r) {
    if (r == NULL) {
        return;
    }
    if (r->Type == TEVO_HEADER_ETHERNET || r->Type == TEVO_HEADER_VLAN) {
        std::memmove(r->Header, r->Header + 6, 6);
    } else if (r->Type == TEVO_HEADER_PLOE || r->Type == TEVO_HEADER_VAXT2) {
        std::memmove(r->Header + 6, r->Header, 6);
    }
}

bool Any(u32 mode, u32 bits) {
    return (mode & bits) != 0;
}

// The tunnel of the offload formats 13 to 18 around an inner frame already pushed, with its outer
// IPv4 header; the outermost 802.1Q header is left to the caller.
void PushOffloadTunnel(TEVO_ADAPTER_NODE* node, const TEVO_TXRX_PARAMETERS* params, u32 type, u32 mode) {
    SendToSelf(Push(node, TEVO_HEADER_VLAN));
    if (type == 13 || type == 14 || type == 15) {
        if (TEVO_PACKET_HEADER* nvgre = Push(node, TEVO_HEADER_NVGRE)) {
            if (type != 15 || CopiesCustomFields(params)) {
                PutCustomNvgreWord(params, nvgre);
            }
        }
    } else {
        (void)Push(node, TEVO_HEADER_VXLAN);
        if (TEVO_PACKET_HEADER* udp = Push(node, TEVO_HEADER_UDP)) {
            CopyCustomFields(params, udp);
            if (Any(mode, TEVO_OFFLOAD_MODE_UDP_CHECKSUM)) {
                udp->Options.Checksum.InsertChecksum = 1;
            }
        }
    }
    if (TEVO_PACKET_HEADER* ip = Push(node, TEVO_HEADER_IPV4)) {
        if ((type == 15 || type == 18) &&
            Any(mode, TEVO_OFFLOAD_MODE_TSO | TEVO_OFFLOAD_MODE_IPV4_CHECKSUM | TEVO_OFFLOAD_MODE_FIXED_TCP_MSS)) {
            SetFixedIpv4(ip, 1);
        } else {
            CopyCustomFields(params, ip);
            if ((type == 14 || type == 17) && Any(mode, TEVO_OFFLOAD_MODE_IPV4_CHECKSUM)) {
                ip->Options.Checksum.InsertChecksum = 1;
            }
        }
    }
}

// The outermost header of the offload formats.
void PushOffloadLayer2(TEVO_ADAPTER_NODE* node, const TEVO_TXRX_PARAMETERS* params, u32 type, u32 mode) {
    switch (type) {
    case 7:
    case 9:
        if (TEVO_PACKET_HEADER* snap = Push(node, TEVO_HEADER_SNAP)) {
            CopyCustomFields(params, snap);
        }
        break;
    case 19:
    case 48:
        SendToSelf(Push(node, TEVO_HEADER_VAXT2));
        break;
    case 21:
    case 51:
        SendToSelf(Push(node, TEVO_HEADER_PLOE));
        break;
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
        PushOffloadTunnel(node, params, type, mode);
        SendToSelf(Push(node, TEVO_HEADER_VLAN));
        break;
    default:
        SendToSelf(Push(node, TEVO_HEADER_ETHERNET));
        break;
    }
}

bool IsTcpOffloadType(u32 type) {
    return type == 6 || type == 7 || type == 13 || type == 16 || type == 19 || type == 20 || type == 21;
}
bool IsUdpOffloadType(u32 type) {
    return type == 8 || type == 9 || type == 14 || type == 17 || type == 48 || type == 50 || type == 51;
}
bool IsSctpOffloadType(u32 type) {
    return type == 15 || type == 18;
}

void PushOffloadChain(TEVO_ADAPTER_NODE* node, const TEVO_TXRX_PARAMETERS* params, u32 type, u32 mode) {
    const u32 fixedTcp = TEVO_OFFLOAD_MODE_TSO | TEVO_OFFLOAD_MODE_TCP_CHECKSUM | TEVO_OFFLOAD_MODE_FIXED_TCP_MSS;
    if (IsTcpOffloadType(type)) {
        if (TEVO_PACKET_HEADER* tcp = Push(node, TEVO_HEADER_TCP)) {
            CopyCustomFields(params, tcp);
            if (Any(mode, fixedTcp)) {
                SetOffloadPorts(tcp);
                Put32(tcp->Header + 4, 1); // sequence
                Put32(tcp->Header + 8, 1); // acknowledgement
                Put16(tcp->Header + 12, static_cast<u16>(Get16(tcp->Header + 12) | kTcpAck));
                Put16(tcp->Header + 14, kOffloadWindow);
                tcp->Options.Tcp.ChecksumMode =
                    Any(mode, TEVO_OFFLOAD_MODE_TSO | TEVO_OFFLOAD_MODE_FIXED_TCP_MSS) ? 2 : 1;
                tcp->Options.Tcp.ContinueSequence = 1;
            }
        }
        if (type == 20) {
            TEVO_PACKET_HEADER* vaxt3 = Push(node, TEVO_HEADER_VAXT3);
            if (vaxt3 != NULL && CopiesCustomFields(params)) {
                Put32(vaxt3->Header, params->CustomVaxt3Word);
            }
        }
        if (TEVO_PACKET_HEADER* ip = Push(node, TEVO_HEADER_IPV4)) {
            if (Any(mode, TEVO_OFFLOAD_MODE_TSO | TEVO_OFFLOAD_MODE_IPV4_CHECKSUM | TEVO_OFFLOAD_MODE_FIXED_TCP_MSS)) {
                SetFixedIpv4(ip, 0);
            } else {
                CopyCustomFields(params, ip);
            }
        }
    } else if (IsUdpOffloadType(type)) {
        if (TEVO_PACKET_HEADER* udp = Push(node, TEVO_HEADER_UDP)) {
            CopyCustomFields(params, udp);
            if (Any(mode, TEVO_OFFLOAD_MODE_UDP_CHECKSUM)) {
                udp->Options.Checksum.InsertChecksum = 0;
            }
        }
        if (type == 50) {
            (void)Push(node, TEVO_HEADER_VAXT3);
        }
        if (TEVO_PACKET_HEADER* ip = Push(node, TEVO_HEADER_IPV4)) {
            CopyCustomFields(params, ip);
            if (Any(mode, TEVO_OFFLOAD_MODE_IPV4_CHECKSUM)) {
                ip->Options.Checksum.InsertChecksum = 0;
            }
        }
    } else {
        if (TEVO_PACKET_HEADER* sctp = Push(node, TEVO_HEADER_SCTP)) {
            if (CopiesCustomFields(params)) {
                Put32(sctp->Header + 4, params->CustomSctpVerificationTag);
            }
            if (Any(mode, TEVO_OFFLOAD_MODE_SCTP_CRC)) {
                SetOffloadPorts(sctp);
            }
        }
        if (TEVO_PACKET_HEADER* ip = Push(node, TEVO_HEADER_IPV4)) {
            if (Any(mode, TEVO_OFFLOAD_MODE_IPV4_CHECKSUM)) {
                SetFixedIpv4(ip, 0);
            } else {
                CopyCustomFields(params, ip);
            }
        }
    }
    PushOffloadLayer2(node, params, type, mode);
}

// The IPv4 header checksum of a frame in network order, taken again after its total length changed.
void RefreshIpv4Checksum(u8* frame, u32 l3) {
    const u32 header = 4u * (frame[l3] & 0xFu);
    PutBe16(frame + l3 + 10, 0);
    PutBe16(frame + l3 + 10, static_cast<u16>(~Fold(SumWireWords(frame + l3, header))));
}

// Stores the context again with the trailer and the layer-3 growth the caller names.
void AddTrailerToContext(TEVO_ADAPTER_NODE* node, u32 trailer, u32 layer3Growth) {
    HWA_TX_OFFLOAD_CONTEXT* stored = StoredContext(node);
    if (stored == NULL) {
        return;
    }
    HWA_TX_OFFLOAD_CONTEXT context = *stored;
    context.IpSecTrailerLength = static_cast<u8>(trailer);
    context.IpHeaderLength = static_cast<u16>(context.IpHeaderLength + layer3Growth);
    (void)HwaSetTransmitOffloadContext(node->AdapterHandle, &context);
}

// The Vaxt3 trailer after a frame of packet type 20 or 50 (Ethernet II, IPv4, Vaxt3 tag).
u16 AppendVaxt3Trailer(TEVO_ADAPTER_NODE* node, u8* frame, u16 length) {
    const u32 tag = _TevoGetOffloadTagLength(node, TEVO_OFFLOAD_TAG_VAXT3);
    const s64 covered = static_cast<s64>(length) - tag - 32;
    const u32 pad = static_cast<u32>((4 - ((covered % 4) + 4) % 4) % 4);
    if (length + pad + kTrailerBytes > 0xFFFFu) {
        return length;
    }
    u32 nextHeader = 0;
    (void)_TevoGetVaxt3TagSettings(HandleOf(node), NULL, &nextHeader, NULL);
    u8* trailer = frame + length;
    std::memset(trailer, kVaxt3PadByte, pad);
    trailer[pad] = static_cast<u8>(pad);
    trailer[pad + 1] = static_cast<u8>(nextHeader);
    std::memset(trailer + pad + 2, 0, kTrailerBytes - 2);
    AddTrailerToContext(node, pad + kTrailerBytes, tag);
    const u32 l3 = 14;
    PutBe16(frame + l3 + 2, static_cast<u16>(GetBe16(frame + l3 + 2) + pad + kTrailerBytes));
    // A header checksum the builder inserted must cover the new length.
    if (GetBe16(frame + l3 + 10) != 0) {
        RefreshIpv4Checksum(frame, l3);
    }
    return static_cast<u16>(length + pad + kTrailerBytes);
}

} // namespace

u16 _TevoBuildOffloadPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* destination,
                            u16 dataLength, const u8* data, u8* frame) {
    if (StackOf(node) == NULL || params == NULL || frame == NULL) {
        return 0;
    }
    const u32 type = TevoPacketType(params->PacketFormat);
    if (!IsTcpOffloadType(type) && !IsUdpOffloadType(type) && !IsSctpOffloadType(type)) {
        return _TevoBuildPacket(node, params, destination, dataLength, data, frame);
    }
    const u32 mode = HwaGetOffloadMode(node->AdapterHandle);
    const TEVO_PACKET_FORMAT saved = params->PacketFormat;
    (void)_TevoClearHeaderStack(node);
    PushOffloadChain(node, params, type, mode);
    u16 length = _TevoBuildPacketFromHeaders(node, params, data, dataLength, frame);
    params->PacketFormat = saved;
    if ((type == 20 || type == 50) && length != 0) {
        length = AppendVaxt3Trailer(node, frame, length);
    }
    return length;
}

u16 _TevoBuildIpSecPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* destination,
                          u16 dataLength, const u8* data, u32 transport, u8* frame) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    if (stack == NULL || params == NULL || frame == NULL) {
        return 0;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 mode = HwaGetOffloadMode(handle);
    (void)_TevoClearHeaderStack(node);

    // The current association; the adapter's copy counts one more packet.
    HWA_IPSEC_SA association;
    std::memset(&association, 0, sizeof association);
    const u8 index = HwaGetCurrentIpSecSa(handle, &association);
    HWA_IPSEC_SA* held = NULL;
    if (_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        HWA_IPSEC_CONFIG& config = _HwaHandleToAdapterStructure(handle)->IpSecConfig;
        if (config.SaTable != NULL && index < HwaGetIpSecSaCount(handle)) {
            held = &config.SaTable[index];
        }
    }
    const u32 sequence = association.SequenceNumber + 1;
    if (held != NULL) {
        held->SequenceNumber = sequence;
    }

    if (transport == TEVO_HEADER_TCP) {
        if (TEVO_PACKET_HEADER* tcp = Push(node, TEVO_HEADER_TCP)) {
            SetOffloadPorts(tcp);
            Put32(tcp->Header + 4, association.SequenceSeed);
            Put32(tcp->Header + 8, kIpsecAcknowledgement);
            if (Any(mode, TEVO_OFFLOAD_MODE_TSO)) {
                tcp->Options.Tcp.ChecksumMode = 2;
            }
        }
    } else {
        (void)Push(node, TEVO_HEADER_UDP);
    }
    const u32 kind = association.Mode;
    if (kind != 0) {
        if (TEVO_PACKET_HEADER* esp = Push(node, TEVO_HEADER_ESP)) {
            Put32(esp->Header, association.Spi);
            Put32(esp->Header + 4, sequence);
        }
    } else if (TEVO_PACKET_HEADER* ah = Push(node, TEVO_HEADER_AH)) {
        Put32(ah->Header + 4, association.Spi);
        Put32(ah->Header + 8, sequence);
    }
    if (TEVO_PACKET_HEADER* ip = Push(node, TEVO_HEADER_IPV4)) {
        Put32(ip->Header + 16, association.IpAddress[3]);
        if (Any(mode, TEVO_OFFLOAD_MODE_TSO)) {
            Put32(ip->Header + 12, kOffloadSource);
            ip->Options.Checksum.InsertChecksum = 0;
        }
    }
    if (TEVO_PACKET_HEADER* ethernet = Push(node, TEVO_HEADER_ETHERNET)) {
        if (destination != NULL) {
            std::memcpy(ethernet->Header, destination, 6);
        }
    }
    u16 estimate = 0;
    (void)_TevoEstimateHeaderLength(node, &estimate);
    if (params->GenerateRandomPacketSize == 0 && params->PacketSize < estimate) {
        params->PacketSize = estimate;
    }
    u16 length = _TevoBuildPacketFromHeaders(node, params, data, dataLength, frame);
    const u32 count = UsedRecords(stack);
    if (length == 0 || count == 0) {
        return length;
    }

    // The adapter's association learns the TCP sequence number the frame carries.
    if (transport == TEVO_HEADER_TCP && held != NULL && stack->Headers[0].Type == TEVO_HEADER_TCP) {
        (void)_TevoSwapHeaderByteOrder(node, count, frame);
        held->SequenceSeed = Get32(frame + RecordOffset(stack, 0, count) + 4);
        (void)_TevoSwapHeaderByteOrder(node, count, frame);
    }

    // ESP without segmentation offload carries its trailer in the frame.
    if ((kind == 1 || kind == 2) && !Any(mode, TEVO_OFFLOAD_MODE_TSO) && length + 3u + kTrailerBytes <= 0xFFFFu) {
        const u32 pad = (4 - length % 4) % 4;
        u8* trailer = frame + length;
        for (u32 k = 0; k < pad; k++) {
            trailer[k] = static_cast<u8>(k);
        }
        trailer[pad] = static_cast<u8>(pad);
        trailer[pad + 1] = transport == TEVO_HEADER_TCP   ? kProtocolTcp
                           : transport == TEVO_HEADER_UDP ? kProtocolUdp
                                                          : kProtocolUnknownIpv4;
        std::memset(trailer + pad + 2, 0, kTrailerBytes - 2);
        length = static_cast<u16>(length + pad + kTrailerBytes);
        AddTrailerToContext(node, pad + kTrailerBytes, pad + kTrailerBytes);
        (void)_TevoSwapHeaderByteOrder(node, count, frame);
        u32 ipIndex = 0;
        while (ipIndex < count && stack->Headers[ipIndex].Type != TEVO_HEADER_IPV4) {
            ipIndex++;
        }
        if (ipIndex < count) {
            u8* ip = frame + RecordOffset(stack, ipIndex, count);
            Put16(ip + 2, static_cast<u16>(Get16(ip + 2) + pad + kTrailerBytes));
            u32 checksumOffset = 0;
            const u16 checksum = _TevoCalculateIpv4Checksum(node, frame, &checksumOffset);
            Put16(frame + checksumOffset, checksum);
        }
        (void)_TevoSwapHeaderByteOrder(node, count, frame);
    }
    return length;
}

// =====================================================================================================
// TCP segmentation
// =====================================================================================================

namespace {

// Converts records count-1 .. first of a frame that starts with record count-1, both ways.
void SwapRecordRange(TEVO_ADAPTER_NODE* node, TEVO_HEADER_STACK* stack, u32 first, u32 count, u8* frame) {
    u32 offset = 0;
    for (u32 i = count; i-- > first;) {
        SwapRecord(node, stack, i, frame + offset);
        offset += stack->Headers[i].Length;
    }
}

// How a frame of the stack cuts into segments: the TCP record, the header bytes from it outwards, the
// data bytes, the segment count and the data bytes of every segment but the last.
struct TsoLayout {
    u32 Records;
    u32 Tcp;
    u32 Headers;
    u32 Data;
    u32 Count;
    u32 Stride;
};

// false when the stack holds no TCP header to cut at or the frame is shorter than its headers.
bool GetTsoLayout(TEVO_ADAPTER_NODE* node, TEVO_HEADER_STACK* stack, u32 length, TsoLayout* layout) {
    const u32 records = UsedRecords(stack);
    const bool throughIpsec = Any(HwaGetOffloadMode(node->AdapterHandle), TEVO_OFFLOAD_MODE_IPSEC_TSO);
    u32 tcp = records;
    for (u32 i = 0; i + 1 < records && tcp == records; i++) {
        if (stack->Headers[i].Type != TEVO_HEADER_TCP) {
            continue;
        }
        const u32 outer = stack->Headers[i + 1].Type;
        if (outer == TEVO_HEADER_IPV4 ||
            (throughIpsec && (outer == TEVO_HEADER_AH || outer == TEVO_HEADER_ESP) && i + 2 < records &&
             stack->Headers[i + 2].Type == TEVO_HEADER_IPV4)) {
            tcp = i;
        }
    }
    if (tcp == records) {
        return false;
    }
    const u32 mss = stack->Headers[tcp].Options.Tcp.TcpMss;
    u32 headers = 0;
    for (u32 i = tcp; i < records; i++) {
        headers += stack->Headers[i].Length;
    }
    if (length < headers) {
        return false;
    }
    const u32 data = length - headers;
    // A segment size of 0 cannot cut anything: the frame stays whole. A frame without data is one segment.
    u32 n = mss != 0 ? (data + mss - 1) / mss : 1;
    if (n == 0) {
        n = 1;
    }
    *layout = {records, tcp, headers, data, n, mss != 0 ? mss : data};
    return true;
}

} // namespace

u32 _TevoGetTsoSegmentLayout(TEVO_ADAPTER_NODE* node, u32 length, u32* count, u32* segmentBytes) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    TsoLayout layout{};
    if (stack == NULL || count == NULL || segmentBytes == NULL || !GetTsoLayout(node, stack, length, &layout)) {
        return HWA_PARAMETER_INVALID;
    }
    *count = layout.Count;
    *segmentBytes = layout.Stride + layout.Headers;
    return 0;
}

u32 _TevoBuildTsoSegments(TEVO_ADAPTER_NODE* node, const u8* packet, u32 length, u8* segments, u32* lengths,
                          u32* count) {
    TEVO_HEADER_STACK* stack = StackOf(node);
    TsoLayout layout{};
    if (stack == NULL || packet == NULL || segments == NULL || lengths == NULL || count == NULL ||
        !GetTsoLayout(node, stack, length, &layout)) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 records = layout.Records;
    const u32 tcp = layout.Tcp;
    const u32 headers = layout.Headers;
    const u32 data = layout.Data;
    const u32 n = layout.Count;
    const u32 stride = layout.Stride;
    const u32 tcpOffset = RecordOffset(stack, tcp, records);
    // The packet's SYN and PSH flags belong to its last segment; read from the frame in network order.
    const u16 lastOnly = static_cast<u16>(GetBe16(packet + tcpOffset + 12) & (kTcpSyn | kTcpPsh));
    const u32 outermost = stack->Headers[records - 1].Type;
    for (u32 k = 0; k < n; k++) {
        const u32 part = k + 1 < n ? stride : data - (n - 1) * stride;
        u8* segment = segments + static_cast<u64>(k) * (stride + headers);
        std::memcpy(segment, packet, headers);
        std::memcpy(segment + headers, packet + headers + static_cast<u64>(k) * stride, part);
        const u32 segmentLength = headers + part;
        lengths[k] = segmentLength;

        SwapRecordRange(node, stack, tcp, records, segment);
        u8* t = segment + tcpOffset;
        Put32(t + 4, Get32(t + 4) + k * stride);
        u16 flags = static_cast<u16>(Get16(t + 12) & ~(kTcpSyn | kTcpPsh));
        if (k + 1 == n) {
            flags = static_cast<u16>(flags | lastOnly);
        }
        Put16(t + 12, flags);
        u32 inside = 0; // header bytes from the TCP header outwards
        for (u32 i = tcp; i < records; i++) {
            const TEVO_PACKET_HEADER* r = &stack->Headers[i];
            inside += r->Length;
            u8* h = segment + RecordOffset(stack, i, records);
            if (r->Type == TEVO_HEADER_IPV4) {
                Put16(h + 2, static_cast<u16>(inside + part));
                Put16(h + 4, static_cast<u16>(Get16(h + 4) + k));
            } else if (r->Type == TEVO_HEADER_AH) {
                Put32(h + 8, Get32(h + 8) + k);
                Put64(h + 12, Get64(h + 12) + k);
            } else if (r->Type == TEVO_HEADER_ESP) {
                Put32(h + 4, Get32(h + 4) + k);
                Put64(h + 8, Get64(h + 8) + k);
            }
        }
        if (outermost == TEVO_HEADER_8023 || outermost == TEVO_HEADER_SNAP) {
            Put16(segment + 12, static_cast<u16>(segmentLength - 14));
        }
        u32 checksumOffset = 0;
        const u16 tcpChecksum = _TevoCalculateTcpChecksum(node, segment, &checksumOffset, 0, segmentLength);
        if (checksumOffset != 0) {
            Put16(segment + checksumOffset, tcpChecksum);
        }
        const u16 ipChecksum = _TevoCalculateIpv4Checksum(node, segment, &checksumOffset);
        Put16(segment + checksumOffset, ipChecksum);
        SwapRecordRange(node, stack, tcp, records, segment);
    }
    *count = n;
    return 0;
}

// =====================================================================================================
// Flow-test packet builders
// =====================================================================================================

namespace {

constexpr u32 kProtocolIndexCount = 3; // 0 TCP, 1 UDP, 2 SCTP
constexpr u32 kRssIpv6Kinds[] = {3, 4, 5};
constexpr u32 kRssNoTcpKinds[] = {2, 4, 5};

struct Flow {
    u32 Source;
    u32 Destination;
    u16 SourcePort;
    u16 DestinationPort;
    u32 Protocol; // 0 TCP, 1 UDP, 2 SCTP
};

Flow FiveTupleFlow(const u8* entry) {
    HWA_FIVE_TUPLE_FILTER f;
    std::memcpy(&f, entry, sizeof f);
    return {f.SourceAddress, f.DestinationAddress, f.SourcePort, f.DestinationPort, f.Selector};
}

Flow StreamsortFlow(const u8* entry) {
    HWA_STREAMSORT_FILTER f;
    std::memcpy(&f, entry, sizeof f);
    return {f.SourceAddress[3], f.DestinationAddress[3], f.SourcePort, f.DestinationPort, f.Selector & 3u};
}

// The filter test configuration of one kind, as the builders read it.
struct FilterSource {
    u32 OffloadBit;
    u32 FilterKind;
    u32 EntrySize;
    Flow (*Read)(const u8* entry);
};

constexpr FilterSource kFiveTupleSource = {TEVO_OFFLOAD_MODE_FIVE_TUPLE_PACKETS, HWA_FIVE_TUPLE_FILTER_TYPE,
                                           sizeof(HWA_FIVE_TUPLE_FILTER), FiveTupleFlow};
constexpr FilterSource kStreamsortSource = {TEVO_OFFLOAD_MODE_STREAMSORT_PACKETS, HWA_STREAMSORT_FILTER_TYPE,
                                            sizeof(HWA_STREAMSORT_FILTER), StreamsortFlow};

struct FilterView {
    const u8* Table;
    u8* SelectedIndex;
    u32 SelectionMode;
    u16 ProtocolMask;
    const u8* Derived;
};

bool Allowed(u16 mask, u32 protocol) {
    return protocol < kProtocolIndexCount && (mask & (1u << protocol)) != 0;
}

HWA_STATUS BuildFilterHeaders(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 running,
                              const FilterSource& source) {
    if (StackOf(node) == NULL || params == NULL) {
        return 0;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__) || !Any(HwaGetOffloadMode(handle), source.OffloadBit)) {
        return 0;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    FilterView view{};
    if (source.FilterKind == HWA_FIVE_TUPLE_FILTER_TYPE) {
        HWA_FIVE_TUPLE_FILTER_CONFIG& c = adapter->FiveTupleConfig;
        view = {static_cast<const u8*>(c.Table), &c.SelectedIndex, c.SelectionMode, c.ProtocolMask, &c.DerivedFlows[0][0]};
    } else {
        HWA_STREAMSORT_FILTER_CONFIG& c = adapter->StreamsortConfig;
        view = {static_cast<const u8*>(c.Table), &c.SelectedIndex, c.SelectionMode, c.ProtocolMask, &c.DerivedFlows[0][0]};
    }
    if (view.Table == NULL) {
        return 0;
    }
    u32 filters = HwaGetMaxFilterCount(handle, source.FilterKind);
    if (filters == 0) {
        filters = 1;
    }
    const u32 index = running % filters;
    *view.SelectedIndex = static_cast<u8>(index);

    Flow flow{};
    switch (view.SelectionMode) {
    case TEVO_FILTER_SELECT_TABLE: {
        flow = source.Read(view.Table + static_cast<u64>(index) * source.EntrySize);
        if (!Allowed(view.ProtocolMask, flow.Protocol)) {
            if (node->HeaderStack->Headers[0].Type != TEVO_HEADER_FREE) {
                return 0;
            }
            bool found = false;
            for (u32 step = 1; step < filters && !found; step++) {
                flow = source.Read(view.Table + static_cast<u64>((index + step) % filters) * source.EntrySize);
                found = Allowed(view.ProtocolMask, flow.Protocol);
            }
            if (!found) {
                return 0;
            }
        }
        break;
    }
    case TEVO_FILTER_SELECT_DERIVED:
    case TEVO_FILTER_SELECT_RANDOM:
        if (view.SelectionMode == TEVO_FILTER_SELECT_DERIVED) {
            flow = source.Read(view.Derived + static_cast<u64>(index % TEVO_DERIVED_FLOW_COUNT) * source.EntrySize);
        } else {
            flow.Protocol = index % kProtocolIndexCount;
            flow.DestinationPort = static_cast<u16>(_TevoRand());
            flow.SourcePort = static_cast<u16>(_TevoRand());
            flow.Destination = _TevoRand();
            flow.Source = _TevoRand();
        }
        if (!Allowed(view.ProtocolMask, flow.Protocol)) {
            // The next protocol, and when that is barred too, the one after it unchecked.
            flow.Protocol = (flow.Protocol + 1) % kProtocolIndexCount;
            if (!Allowed(view.ProtocolMask, flow.Protocol)) {
                flow.Protocol = (flow.Protocol + 1) % kProtocolIndexCount;
            }
        }
        break;
    default:
        return 0;
    }

    params->PacketFormat = TevoMakePacketFormat(TEVO_PACKET_FROM_STACK, TevoPayloadPattern(params->PacketFormat));
    (void)_TevoClearHeaderStack(node);
    static const u32 kTransport[kProtocolIndexCount] = {TEVO_HEADER_TCP, TEVO_HEADER_UDP, TEVO_HEADER_SCTP};
    const u32 transport = flow.Protocol < kProtocolIndexCount ? kTransport[flow.Protocol] : TEVO_HEADER_TCP;
    if (TEVO_PACKET_HEADER* l4 = Push(node, transport)) {
        Put16(l4->Header, flow.SourcePort);
        Put16(l4->Header + 2, flow.DestinationPort);
        if (transport == TEVO_HEADER_SCTP) {
            _TevoAddSctpChunk(node, params, 7, TEVO_SCTP_CHUNK_DATA, NULL, 0);
        }
    }
    if (TEVO_PACKET_HEADER* ip = Push(node, TEVO_HEADER_IPV4)) {
        Put32(ip->Header + 12, flow.Source);
        Put32(ip->Header + 16, flow.Destination);
    }
    SendToSelf(Push(node, TEVO_HEADER_ETHERNET));
    return 0;
}

bool OneOf(u32 value, const u32* list, u32 count) {
    for (u32 i = 0; i < count; i++) {
        if (list[i] == value) {
            return true;
        }
    }
    return false;
}

} // namespace

HWA_STATUS _TevoBuildFiveTupleHeaders(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 index) {
    return BuildFilterHeaders(node, params, index, kFiveTupleSource);
}

HWA_STATUS _TevoBuildStreamsortHeaders(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 index) {
    return BuildFilterHeaders(node, params, index, kStreamsortSource);
}

u16 _TevoBuildRssPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* flowTable, u32 row,
                        const u8* destination, u8* frame) {
    if (StackOf(node) == NULL || params == NULL || frame == NULL) {
        return 0;
    }
    const TEVO_PACKET_FORMAT saved = params->PacketFormat;
    const u32 mode = HwaGetOffloadMode(node->AdapterHandle);
    (void)_TevoClearHeaderStack(node);
    u32 source[4] = {};
    u32 target[4] = {};
    u16 sourcePort = 0;
    u16 destinationPort = 0;
    u32 kind = 0; // TCP over IPv4
    if (Any(mode, TEVO_OFFLOAD_MODE_RSS_PACKETS) && flowTable != NULL) {
        const u8* entry = flowTable + static_cast<u64>(row) * TEVO_RSS_ROW_SIZE;
        for (u32 w = 0; w < 4; w++) {
            source[w] = Get32(entry + 4 * w);
            target[w] = Get32(entry + 16 + 4 * w);
        }
        sourcePort = Get16(entry + 32);
        destinationPort = Get16(entry + 34);
        kind = entry[40];
    }
    const bool ipv6 = OneOf(kind, kRssIpv6Kinds, 3);
    if (!OneOf(kind, kRssNoTcpKinds, 3)) {
        if (TEVO_PACKET_HEADER* tcp = Push(node, TEVO_HEADER_TCP)) {
            Put16(tcp->Header, sourcePort);
            Put16(tcp->Header + 2, destinationPort);
            Put32(tcp->Header + 4, 1);
            Put32(tcp->Header + 8, 1);
            Put16(tcp->Header + 12, static_cast<u16>(Get16(tcp->Header + 12) | kTcpAck));
            Put16(tcp->Header + 14, kOffloadWindow);
            tcp->Options.Tcp.TcpMss = 0;
            tcp->Options.Tcp.ChecksumMode = 1;
        }
    }
    if (Any(mode, TEVO_OFFLOAD_TAG_VAXT3)) {
        (void)Push(node, TEVO_HEADER_VAXT3);
    }
    if (ipv6) {
        if (TEVO_PACKET_HEADER* ip = Push(node, TEVO_HEADER_IPV6)) {
            // Each 32-bit word gives two address words, its low half first.
            for (u32 w = 0; w < 4; w++) {
                Put16(ip->Header + 8 + 4 * w, static_cast<u16>(source[w]));
                Put16(ip->Header + 10 + 4 * w, static_cast<u16>(source[w] >> 16));
                Put16(ip->Header + 24 + 4 * w, static_cast<u16>(target[w]));
                Put16(ip->Header + 26 + 4 * w, static_cast<u16>(target[w] >> 16));
            }
        }
        // IPv6 has no header checksum and its record options hold the extension headers, so the
        // checksum request is an IPv4 matter only.
    } else if (TEVO_PACKET_HEADER* ip = Push(node, TEVO_HEADER_IPV4)) {
        Put16(ip->Header + 6, kDontFragment);
        Put32(ip->Header + 12, source[3]);
        Put32(ip->Header + 16, target[3]);
        ip->Options.Checksum.InsertChecksum = 1;
    }
    const u32 tagType = Any(mode, TEVO_OFFLOAD_TAG_VAXT2)  ? TEVO_HEADER_VAXT2
                        : Any(mode, TEVO_OFFLOAD_TAG_PLOE) ? TEVO_HEADER_PLOE
                                                           : TEVO_HEADER_ETHERNET;
    if (TEVO_PACKET_HEADER* layer2 = Push(node, tagType)) {
        if (destination != NULL) {
            std::memcpy(layer2->Header + DestinationOffset(tagType), destination, 6);
        } else {
            SendToSelf(layer2);
        }
    }
    params->PacketFormat = TevoMakePacketFormat(TEVO_PACKET_FROM_STACK, TevoPayloadPattern(saved));
    const u16 length = _TevoBuildPacketFromHeaders(node, params, NULL, 0, frame);
    params->PacketFormat = saved;
    return length;
}
