// The diagnostics packet builder: header stack, header defaults, payload patterns, SCTP chunks, IPv6
// extension headers, offload tags, checksums and CRCs, and header byte order.
#include "tevopacket.h"

#include <cstring>

#include "device_api2.h"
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

// ---- CRC tables -----------------------------------------------------------------------------------------

struct CrcTable {
    u32 Entries[256];
};

constexpr CrcTable MakeCrcTable(u32 polynomial) {
    CrcTable table{};
    for (u32 i = 0; i < 256; i++) {
        u32 crc = i;
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ polynomial : crc >> 1;
        }
        table.Entries[i] = crc;
    }
    return table;
}

constexpr CrcTable kCrc32 = MakeCrcTable(0xEDB88320u);
constexpr CrcTable kCrc32c = MakeCrcTable(0x82F63B78u);

u32 Crc32c(const u8* data, u32 length) {
    return ByteSwap32(~_TevoUpdateCrc32(kCrc32c.Entries, 0xFFFFFFFFu, data, length));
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

// ---- offsets in a host-order frame ---------------------------------------------------------------------

bool IsIpv6ExtensionNumber(u8 number) {
    return number == 0 || number == 43 || number == 44 || number == 50 || number == 51 || number == 60;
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

u32 _TevoClearHeaderStack(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (node->HeaderStack != NULL) {
        std::memset(node->HeaderStack->Headers, 0, sizeof(node->HeaderStack->Headers));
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
            // bytes; only entries 0-250 are used.
            u32 position = _TevoRand() & 0xFF;
            u32 step = _TevoRand() & 0xFF;
            if (step == 0) {
                step = 1;
            }
            for (u32 i = 0; i < length; i++) {
                if (i != 0 && i % 250 == 0) {
                    step = _TevoRand() & 0xFF;
                    if (step == 0) {
                        step = 1;
                    }
                }
                while (position > 250) {
                    position -= 251;
                }
                buffer[i] = node->RandomTable[position];
                position += step;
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
    const u32 tag = _TevoGetOffloadTagLength(node, TEVO_OFFLOAD_TAG_VAXT2 | TEVO_OFFLOAD_TAG_PLOE);
    return tag >= 17 ? tag : _TevoGetHostL2HeaderLength(frame);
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
        case kProtocolEsp:
            // A Vaxt3 tag announces itself as ESP; the transport header follows the tag.
            return offset + _TevoGetOffloadTagLength(node, TEVO_OFFLOAD_TAG_VAXT3);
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
    const u32 sctp = (tag >= 17 ? tag : 14) + 20;
    u32 value = 0;
    if (!SctpChecksumAt(frame, sctp, frameLength, &value)) {
        *checksumOffset = 0;
        return 0;
    }
    *checksumOffset = sctp + 8;
    return value;
}

u32 _TevoCalculateCrc32(const void* data, u32 length) {
    return ~_TevoUpdateCrc32(kCrc32.Entries, 0xFFFFFFFFu, data, length);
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

const u32* const _TevoCrc32Table = kCrc32.Entries;
const u32* const _TevoCrc32cTable = kCrc32c.Entries;

u32 _TevoUpdateCrc32(const u32* table, u32 crc, const void* data, u32 length) {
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
            (void)_TevoFillPayload(node, static_cast<TEVO_PAYLOAD_PATTERN>(params->PacketFormat & 0xFFFF),
                                   chunk + headerBytes, valueBytes, NULL, 0);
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
    features->TotalChunkLength = static_cast<u16>(features->TotalChunkLength + size);
    features->ChunkCount++;
}

void _TevoAddSctpPadChunk(TEVO_PACKET_HEADER* record, u32 offset, u8* packet, u16* frameLength) {
    if (record == NULL || packet == NULL || frameLength == NULL || record->Options.Sctp.PadRequest != 1) {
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
    buffer[0] = TEVO_SCTP_CHUNK_SHUTDOWN_COMPLETE;
    buffer[1] = 1;
    Put16(buffer + 2, 4);
    return 4;
}

u32 _TevoSetSctpDataChunk(u8* buffer, u16 dataLength) {
    const u32 size = static_cast<u32>(dataLength) + 16;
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
    if (record == NULL) {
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
        return r->Type == TEVO_HEADER_IPV6 && r->Options.Ipv6.ExtensionPresent && IsIpv6ExtensionNumber(held)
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
    (void)HwaGetCtsTagSettings(handle, TEVO_OFFLOAD_TAG_PLOE, &first, &second, &bit0, &bit1, &bit2);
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
