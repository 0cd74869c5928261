// The 10-gigabit family's transmit offloads and the offload switch.
#include "tundro_offload.h"

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_regs.h"
#include "tundro_filters.h"
#include "tundro_resources.h"
#include "tundro_rss.h"
#include "tundro_secoffload.h"
#include "tundro_timesync.h"
#include "tundro_tx.h"

#include <cstring>

namespace {

// Debug masks of the descriptor messages.
constexpr HWA_DEBUG_MASK kDescriptorMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD | HWA_DEBUG_PACKET_DUMP;

// Context descriptor fields.
constexpr u32 kContextIpv4 = 0x400u;    // dword 2 bit 10
constexpr u32 kContextTcp = 0x800u;     // dword 2 bit 11
constexpr u32 kContextSctp = 0x1000u;   // dword 2 bit 12
// Tag headers and IPsec share this bit: the checksum branch sets it for Vaxt3, and the IPsec step
// sets or clears it by association mode.
constexpr u32 kContextIpSec = 0x2000u;  // dword 2 bit 13 (also a tag header)
constexpr u32 kContextEncrypt = 0x4000u; // dword 2 bit 14
constexpr u32 kContextFcoe = 0x8000u;   // dword 2 bit 15
constexpr u32 kMacLengthShift = 9;       // dword 0
constexpr u32 kL4LengthShift = 8;        // dword 3
constexpr u32 kMssShift = 16;            // dword 3
// Data descriptor fields.
constexpr u32 kDataSegmentation = 0x82000000u; // dword 2: segmentation with the checksums
constexpr u32 kDataChecksums = 0x2000000u;     // dword 2 bit 25
constexpr u32 kDataLanseal = 0x40000u;         // dword 2 bit 18
constexpr u32 kDataTimesync = 0x80000u;        // dword 2 bit 19
constexpr u32 kDataIpChecksum = 0x100u;        // dword 3 bit 8
constexpr u32 kDataL4Checksum = 0x200u;        // dword 3 bit 9
constexpr u32 kDataIpSec = 0x400u;             // dword 3 bit 10 (also a Vaxt3 tag)
constexpr u32 kDataBcn = 0x80u;                // dword 3 bit 7
// Tunnels: data dword 2 bits per MAC, context dword 1 lengths.
constexpr u32 kNvgreT106a = 0x4010000u;
constexpr u32 kNvgre = 0x30000u;
constexpr u32 kVxlanT106a = 0x4000000u;
constexpr u32 kVxlan = 0x20000u;
constexpr u32 kTunnelLowShift = 16;
constexpr u32 kTunnelHighShift = 24;
// FCoE: the length field holds the frame length less its 8-byte header.
constexpr u32 kFcoeHeaderBytes = 8;
// Nine bits. A length field cut to this width stays clear of the constant bits in
// kFcoeContextDword0, the lowest of which is bit 11.
constexpr u32 kFcoeLengthMask = 0x1FFu;
constexpr u32 kFcoeContextDword0 = 0x3800u;
constexpr u32 kFcoeContextDword1 = 0x05400u;
constexpr u32 kFcoeDataDword2 = 0x23000000u | 0x300000u;
constexpr u32 kFcoeLengthShift = 14;
// IPsec association modes.
constexpr u32 kIpSecModeEncrypt = 2;
// A mode other than these two, including the 0 of an association left blank, turns both IPsec
// command bits off.
constexpr u32 kIpSecModeAuthenticate = 1;

bool MacIs(const HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_MAC_TYPE mac) {
    return _HwaTundroGetLibraryMacType(adapter) == mac;
}

// The t101 test gates the per-packet steps: they answer HWA_NOT_IMPLEMENTED there and leave the
// data descriptor as it was.
bool IsT101(const HWA_ADAPTER_STRUCTURE* adapter) {
    return MacIs(adapter, HWA_TUNDRO_MAC_T101);
}

// A reference to the adapter's own record, not a copy, so the packet's header lengths, protocol
// and flags must be filled in before a descriptor step is called.
const HWA_TX_OFFLOAD_CONTEXT& Context(const HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter->TxOffloadContext;
}

// Context dword 0: the MAC and IP header lengths.
u32 HeaderLengths(const HWA_TX_OFFLOAD_CONTEXT& c) {
    // With a 14-byte MAC header and a 20-byte IP header this is 14 << 9 = 0x1C00, ORed with 0x14,
    // which gives 0x1C14. The IP length is cut to 8 bits so that it cannot run into the MAC length
    // above it.
    return (u32(c.MacHeaderLength) << kMacLengthShift) | (c.IpHeaderLength & 0xFFu);
}

// Prints each 64-bit half with its upper dword first, hence the order 1, 0, 3, 2. The format must
// take exactly four 32-bit values.
void PrintDescriptorLine(const char* format, const u32* d) {
    HwaMaskedDebugPrint(kDescriptorMask, format, d[1], d[0], d[3], d[2]);
}

// Needs an adapter that has its family record, because the pointer is dereferenced at once. The
// reference is to the live table, so steps installed later are seen through it.
HWA_TUNDRO_PATH_OPERATIONS& PathOps(HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaTundroGetInterface(adapter)->path_ops;
}

} // namespace

// ---- per-packet steps ---------------------------------------------------------------------------------------

HWA_STATUS SetupSctpCrcOffload(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context) {
    if (IsT101(adapter)) {
        return HWA_NOT_IMPLEMENTED;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "In SetupSctpCrcOffload function\n");
    const HWA_TX_OFFLOAD_CONTEXT& c = Context(adapter);
    if (context != NULL) {
        context[2] |= c.IpVersion == 1 ? kContextIpv4 : 0;
        context[2] |= HWA_TUNDRO_TXD_CLASS_CONTEXT | kContextSctp;
        context[0] |= HeaderLengths(c);
        PrintDescriptorLine("\nContextDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n", context);
    }
    if (data != NULL) {
        // The CRC request uses the L4 checksum bit. The IP checksum bit joins it only when that
        // offload is enabled, so dword 3 gains 0x300 with it and 0x200 without it.
        data[3] |= (adapter->OffloadMode & HWA_TUNDRO_OFFLOAD_IP_CHECKSUM) != 0 ? kDataIpChecksum | kDataL4Checksum
                                                                               : kDataL4Checksum;
        data[2] |= kDataChecksums;
        PrintDescriptorLine("\nDataDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n", data);
    }
    return HWA_SUCCESS;
}

HWA_STATUS SetupFcoeCrcOffload(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context) {
    if (IsT101(adapter)) {
        return HWA_NOT_IMPLEMENTED;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "In SetupFcoeCrcOffload function\n");
    const HWA_TX_OFFLOAD_CONTEXT& c = Context(adapter);
    u32 length = 0;
    if (context != NULL) {
        // A frame shorter than its header has no length to give (rather than a wrapped one that would
        // spill into the neighbouring descriptor fields).
        length = c.FcoeFrameLength > kFcoeHeaderBytes ? u32(c.FcoeFrameLength) - kFcoeHeaderBytes : 0;
        // A frame of 36 bytes has length 28 (0x1C), so context dword 0 gains 0x381C. The same
        // length goes into data dword 3 below as 28 << 14 = 0x70000, together with bit 7: 0x70080.
        context[0] |= (length & kFcoeLengthMask) | kFcoeContextDword0;
        context[1] |= kFcoeContextDword1;
        context[2] |= kContextFcoe | HWA_TUNDRO_TXD_CLASS_CONTEXT;
        PrintDescriptorLine("\nContextDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n", context);
    }
    if (data != NULL) {
        data[2] |= kFcoeDataDword2 | c.PayloadLength;
        data[3] |= kDataBcn | (length << kFcoeLengthShift);
        PrintDescriptorLine("\nDataDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n", data);
    }
    return HWA_SUCCESS;
}

HWA_STATUS SetupMacSecInDesc(HWA_ADAPTER_STRUCTURE* adapter, u32* data) {
    if (IsT101(adapter)) {
        return HWA_NOT_IMPLEMENTED;
    }
    // The MAC check comes before this one, so on the t101 a missing descriptor is still answered
    // with HWA_NOT_IMPLEMENTED.
    if (data == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    data[2] |= kDataLanseal;
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Tx Desc in SetupMacSecInDesc function: ");
    _HwaPrintDescriptor(data, 0);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetupIpSecInDescriptor(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context) {
    // Three conditions must hold: not a t101, a MAC of the t102 class, and not a virtual function.
    // Otherwise neither descriptor is touched.
    if (IsT101(adapter) || !_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T102_CLASS) ||
        _HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_VIRTUAL_FUNCTION)) {
        return HWA_NOT_IMPLEMENTED;
    }
    if (data == NULL || context == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_TX_OFFLOAD_CONTEXT& c = Context(adapter);
    data[3] |= kDataIpSec;
    // The IPv4 and TCP bits are set or cleared here, not just ORed in, so they follow the current
    // context whatever the dword held before.
    context[2] = c.IpVersion == 1 ? context[2] | kContextIpv4 : context[2] & ~kContextIpv4;
    context[2] = c.L4Protocol == 1 ? context[2] | kContextTcp : context[2] & ~kContextTcp;
    context[2] |= HWA_TUNDRO_TXD_CLASS_CONTEXT;
    context[0] |= HeaderLengths(c);
    HWA_IPSEC_SA association = {};
    // The association starts zeroed, so if the lookup leaves it untouched its mode is 0 and the
    // last branch below applies.
    const u8 index = HwaGetCurrentIpSecSa(adapter, &association);
    // The index takes the low 8 bits of context dword 1. The tunnel lengths start at bit 16, so
    // both can be present. As it is ORed in, those low bits must be clear beforehand: an old index
    // 1 and a new index 2 would read as 3.
    context[1] |= index & 0xFFu;
    // This must come before the mode is applied. The value is ORed in whole, and the branches
    // below then have the last word on the IPsec and encryption bits, even if it carried them.
    context[2] |= c.IpSecTrailerLength;
    if (association.Mode == kIpSecModeEncrypt) {
        context[2] |= kContextIpSec | kContextEncrypt;
    } else if (association.Mode == kIpSecModeAuthenticate) {
        // Authentication alone needs the IPsec bit set and the encryption bit explicitly cleared,
        // since either may already be present in the dword.
        context[2] = (context[2] | kContextIpSec) & ~kContextEncrypt;
    } else {
        context[2] &= ~(kContextIpSec | kContextEncrypt);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetupTimesyncInDescriptor(HWA_ADAPTER_STRUCTURE* adapter, u32* data) {
    if (IsT101(adapter)) {
        return HWA_NOT_IMPLEMENTED;
    }
    if (data == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    data[2] |= kDataTimesync;
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Timesync Tx Desc - Lower: 0x%08x'%08x  Upper: 0x%08x'%08x\n",
                        data[1], data[0], data[3], data[2]);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetupBcnInDescriptor(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context) {
    // Here the pointers are checked before the MAC type, so a missing descriptor answers
    // HWA_PARAMETER_INVALID on the t101 too.
    if (data == NULL || context == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_NOT_IMPLEMENTED;
    if (!IsT101(adapter)) {
        data[3] |= kDataBcn;
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Tx Desc: ");
        _HwaPrintDescriptor(data, 0);
        status = HWA_SUCCESS;
    }
    // The context class is marked on every MAC, including the t101, where the answer stays
    // HWA_NOT_IMPLEMENTED and the data descriptor is unchanged.
    context[2] |= HWA_TUNDRO_TXD_CLASS_CONTEXT;
    return status;
}

// Works in stages on the same two descriptors. First one of segmentation, SCTP CRC or checksums is
// chosen, then Lanseal or IPsec, then time-sync, BCN and FCoE each on their own, and last the
// tunnel fields. Each stage that runs replaces the result, so the answer is that of the last one;
// the tunnel stage does not change it.
HWA_STATUS _HwaTundroSetupOffloadsInDescriptor(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, u32* data, u32* context,
                                               BOOLEAN* sendContext) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // The queue index is checked against the table before it is used. On this return and the next
    // one *sendContext is left as the caller had it.
    if (iface == NULL || iface->tx_queues == NULL || queue >= iface->tx_queue_count) {
        return HWA_PARAMETER_INVALID;
    }
    if (iface->tx_queues[queue].descriptor_type != HWA_TUNDRO_DESCRIPTOR_ADVANCED) {
        return HWA_NOT_IMPLEMENTED;
    }
    // The default is to send the context. The Lanseal and time-sync stages below turn it off, and
    // no later stage turns it back on.
    if (sendContext != NULL) {
        *sendContext = TRUE;
    }
    const u32 e = adapter->OffloadMode;
    const HWA_TX_OFFLOAD_CONTEXT& c = Context(adapter);
    const u32 f = c.HeaderFlags;
    u32 unusedData[4] = {};
    u32 unusedContext[4] = {};
    // A missing descriptor is replaced by a zeroed scratch one, so the branches below can write
    // without testing. The helper steps get the caller's own pointers instead, because they decide
    // for themselves what a NULL means.
    u32* d = data != NULL ? data : unusedData;
    u32* x = context != NULL ? context : unusedContext;

    HWA_STATUS result = HWA_NOT_IMPLEMENTED;
    // An offload counts only when it is enabled and the packet has the matching header. With just
    // the TCP checksum enabled (0x4), a packet flagged 0x10 qualifies and one flagged 0x20 does
    // not.
    const bool checksums = ((e & HWA_TUNDRO_OFFLOAD_VAXT3) != 0 && (f & HWA_TUNDRO_HEADER_VAXT3) != 0) ||
                           ((e & HWA_TUNDRO_OFFLOAD_TCP_CHECKSUM) != 0 && (f & HWA_TUNDRO_HEADER_TCP) != 0) ||
                           ((e & HWA_TUNDRO_OFFLOAD_UDP_CHECKSUM) != 0 && (f & HWA_TUNDRO_HEADER_UDP) != 0) ||
                           ((e & HWA_TUNDRO_OFFLOAD_IP_CHECKSUM) != 0 && (f & HWA_TUNDRO_HEADER_IPV4) != 0);
    // Segmentation is tested first because it asks for the checksums itself: kDataSegmentation
    // includes bit 25, which is kDataChecksums, and both checksum bits of dword 3 are set with it.
    if ((e & (HWA_TUNDRO_OFFLOAD_SEGMENTATION | HWA_TUNDRO_OFFLOAD_COALESCING)) != 0 &&
        (f & HWA_TUNDRO_HEADER_TCP) != 0) {
        d[2] |= kDataSegmentation;
        d[3] |= kDataIpChecksum | kDataL4Checksum | (u32(c.PayloadLength) << HWA_TUNDRO_TXD_PAYLOAD_SHIFT);
        // An MSS of 1460 and a 20-byte TCP header give 0x05B40000 | 0x1400 = 0x05B41400. The L4
        // length has bits 8 to 15 to itself, so it must stay below 256 or it would change the MSS.
        x[3] |= (c.Mss << kMssShift) | (u32(c.L4HeaderLength) << kL4LengthShift);
        x[2] |= c.IpVersion == 1 ? kContextIpv4 : 0;
        x[2] |= c.L4Protocol == 1 ? kContextTcp : 0;
        x[2] |= HWA_TUNDRO_TXD_CLASS_CONTEXT;
        x[0] |= HeaderLengths(c);
        result = HWA_SUCCESS;
    } else if ((e & HWA_TUNDRO_OFFLOAD_SCTP_CRC) != 0 && (f & HWA_TUNDRO_HEADER_SCTP) == HWA_TUNDRO_HEADER_SCTP) {
        // The SCTP flag 0x30 is the TCP and UDP bits together, which is why the whole mask is
        // compared: a plain non-zero test would also accept a TCP packet (0x10) or a UDP packet
        // (0x20).
        result = SetupSctpCrcOffload(adapter, data, context);
    } else if (checksums) {
        // Once this branch is taken, the data bits follow the enabled set rather than the header
        // flags. With IP and TCP checksums enabled (0x5), dword 3 gains 0x300.
        if ((e & (HWA_TUNDRO_OFFLOAD_TCP_CHECKSUM | HWA_TUNDRO_OFFLOAD_UDP_CHECKSUM)) != 0) {
            d[3] |= kDataL4Checksum;
        }
        if ((e & HWA_TUNDRO_OFFLOAD_IP_CHECKSUM) != 0) {
            d[3] |= kDataIpChecksum;
        }
        d[2] |= kDataChecksums;
        if ((e & HWA_TUNDRO_OFFLOAD_VAXT3) != 0) {
            // A Vaxt3 tag uses the same data bit as IPsec. The context side is completed further
            // down with the IPsec bit and the extra command bits.
            d[3] |= kDataIpSec;
        }
        x[2] |= c.IpVersion == 1 ? kContextIpv4 : 0;
        // Protocol 1 sets the TCP bit and any other non-zero value the SCTP bit. UDP is 0 and is
        // expressed by setting neither.
        x[2] |= c.L4Protocol == 1 ? kContextTcp : c.L4Protocol != 0 ? kContextSctp : 0;
        x[2] |= HWA_TUNDRO_TXD_CLASS_CONTEXT;
        x[0] |= HeaderLengths(c);
        if ((e & HWA_TUNDRO_OFFLOAD_VAXT3) != 0) {
            HwaMaskedDebugPrint(kDescriptorMask, "Setting up IPSec in descriptor for Vaxt3 header\n");
            x[2] |= u32(c.IpSecTrailerLength) | kContextIpSec;
        }
        result = HWA_SUCCESS;
    }

    // The Lanseal record's transmit protection (bits 1:0), kept in the adapter's offload test data.
    HWA_TUNDRO_LANSEAL_CONFIG lanseal;
    // Copies the record out of the adapter's test data, which must therefore hold at least
    // sizeof(lanseal) bytes in the layout of HWA_TUNDRO_LANSEAL_CONFIG.
    std::memcpy(&lanseal, adapter->OffloadTestData, sizeof(lanseal));
    const u32 protectMode = lanseal.tx_protect_mode & 3u;
    // Needs both the enabled bit and a non-zero protection mode. With mode 0 the IPsec test is
    // still made, so an enabled IPsec offload is not blocked by an idle Lanseal record.
    if ((e & HWA_TUNDRO_OFFLOAD_LANSEAL) != 0 && protectMode != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Enabling MacSec in Hw\n");
        if (sendContext != NULL) {
            *sendContext = FALSE;
        }
        result = SetupMacSecInDesc(adapter, data);
    } else if ((e & HWA_TUNDRO_OFFLOAD_IPSEC) != 0) {
        HwaMaskedDebugPrint(kDescriptorMask, "Setting up Ipsec offload in descriptor\n");
        result = _HwaTundroSetupIpSecInDescriptor(adapter, data, context);
    }
    // Not an alternative to the stages above: time-sync adds its bit to whatever the data
    // descriptor already has, and needs no context of its own.
    if ((e & HWA_TUNDRO_OFFLOAD_TIMESYNC) != 0) {
        if (sendContext != NULL) {
            *sendContext = FALSE;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Setting up Timesync offload in descriptor\n");
        result = _HwaTundroSetupTimesyncInDescriptor(adapter, data);
    }
    if ((e & HWA_TUNDRO_OFFLOAD_BCN) != 0) {
        result = _HwaTundroSetupBcnInDescriptor(adapter, data, context);
    }
    if ((e & HWA_TUNDRO_OFFLOAD_FCOE) != 0) {
        HwaMaskedDebugPrint(kDescriptorMask, "Setting up Fcoe CRC offload in descriptor\n");
        result = SetupFcoeCrcOffload(adapter, data, context);
    }

    const u32 tunnelOffloads = HWA_TUNDRO_OFFLOAD_IP_CHECKSUM | HWA_TUNDRO_OFFLOAD_TCP_CHECKSUM |
                               HWA_TUNDRO_OFFLOAD_UDP_CHECKSUM | HWA_TUNDRO_OFFLOAD_SCTP_CRC;
    // The tunnel bits only add to a checksum or SCTP offload, so one of those must be enabled. The
    // data pointer is tested here because the writes below go to the caller's descriptor, not to
    // the scratch one.
    if ((f & (HWA_TUNDRO_HEADER_NVGRE | HWA_TUNDRO_HEADER_VXLAN)) != 0 && (e & tunnelOffloads) != 0 && data != NULL) {
        const bool t106a = MacIs(adapter, HWA_TUNDRO_MAC_T106_A);
        if ((f & HWA_TUNDRO_HEADER_NVGRE) != 0) {
            // On either MAC group the NVGRE value is the VXLAN value plus bit 16: 0x4010000
            // against 0x4000000 on the t106a, 0x30000 against 0x20000 elsewhere.
            data[2] |= t106a ? kNvgreT106a : kNvgre;
        }
        if ((f & HWA_TUNDRO_HEADER_VXLAN) != 0) {
            data[2] |= t106a ? kVxlanT106a : kVxlan;
        }
        // An outer IP length of 20 and a tunnel length of 8 give 0x140000 | 0x8000000 = 0x8140000.
        // An outer length above 255 would spill into the tunnel length.
        x[1] |= (u32(c.OuterIpLength) << kTunnelLowShift) | (u32(c.TunnelLength) << kTunnelHighShift);
    }
    return result;
}

// The offload switch reaches the other groups' steps through these slots, so this has to run
// before _HwaTundroSetOffloadMode: an empty slot there answers HWA_FEATURE_NOT_SUPPORTED. A NULL
// table is ignored.
void _HwaTundroInstallOffloadOperations(HWA_TUNDRO_PATH_OPERATIONS* ops) {
    if (ops != NULL) {
        ops->SetupOffloadsInDescriptor = _HwaTundroSetupOffloadsInDescriptor;
        // The enabling steps of the security, time-sync, filter, hashing and tag-header groups.
        ops->ConfigureLanseal = _HwaTundroConfigureLanseal;
        ops->ConfigureIpSec = _HwaTundroConfigureIpSec;
        ops->ConfigureTimesync = _HwaTundroConfigureTimesync;
        ops->SetupTupleFilters = _HwaTundroSetupTupleFilters;
        ops->ConfigureBcn = _HwaTundroConfigureBcn;
        ops->ConfigureRssHashing = _HwaTundroConfigureRssHashing;
        ops->SetupStreamsortFilters = _HwaTundroSetupStreamsortFilters;
        ops->ConfigureTagHeaders = _HwaTundroConfigureTagHeaders;
    }
}

// ---- the offload switch -------------------------------------------------------------------------------------

namespace {

// Shared by the enabling steps below. The wait is part of the change, so each caller returns only
// after HWA_TUNDRO_OFFLOAD_ENABLE_WAIT_MS has passed.
void SetMacControl(HWA_ADAPTER_STRUCTURE* adapter, u32 bits) {
    (void)_HwaModifyMacReg(adapter, TUNDRO_HLREG0, 0, bits);
    HwaDelayMilliseconds(HWA_TUNDRO_OFFLOAD_ENABLE_WAIT_MS);
}

// A step another group provides; without it the adapter cannot do the offload.
template <class Step, class... Args> HWA_STATUS Call(Step step, Args... args) {
    return step != NULL ? step(args...) : HWA_FEATURE_NOT_SUPPORTED;
}

} // namespace

HWA_STATUS _HwaTundroEnableSegmentationOffload(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The same bits as for the checksum offload, with TUNDRO_HLREG0_TXPADEN in addition.
    SetMacControl(adapter, TUNDRO_HLREG0_TX_OFFLOADS | TUNDRO_HLREG0_TXPADEN);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroEnableChecksumOffload(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    SetMacControl(adapter, TUNDRO_HLREG0_TX_OFFLOADS);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroEnableFcoeCrcOffload(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The t101 answers success with its register left alone, and without the wait.
    if (!IsT101(adapter)) {
        SetMacControl(adapter, TUNDRO_HLREG0_TX_OFFLOADS);
    }
    return HWA_SUCCESS;
}

// Acts only when switching on. With `enable` FALSE, or on the t101, it answers success without
// touching a register. Otherwise interrupts are switched off before the register changes and are
// not switched on again here, and the queue registers changed are those of index 0.
HWA_STATUS _HwaTundroEnableReceiveCoalescing(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!enable || IsT101(adapter)) {
        return HWA_SUCCESS;
    }
    (void)HwaSetInterrupts(handle, FALSE);
    (void)_HwaModifyMacReg(adapter, TUNDRO_EITR0, 0, TUNDRO_EITR0_COALESCE);
    (void)_HwaModifyMacReg(adapter, TUNDRO_RSCCTL0, 0, TUNDRO_RSCCTL_ENABLE);
    (void)_HwaModifyMacReg(adapter, TUNDRO_RSC_CTRL, TUNDRO_RSC_CTRL_OFF, TUNDRO_RSC_CTRL_ON);
    (void)_HwaModifyMacReg(adapter, TUNDRO_HLREG0, 0, TUNDRO_HLREG0_RX_COALESCE);
    (void)_HwaModifyMacReg(adapter, TUNDRO_SRRCTL(0), 0, TUNDRO_SRRCTL_HEADER_SPLIT);
    (void)_HwaModifyMacReg(adapter, TUNDRO_MDD_ENABLE_RX, TUNDRO_RX_DMA_CTRL_COALESCE_OFF, 0);
    (void)_HwaModifyMacReg(adapter, TUNDRO_PSRTYPE(0), 0, TUNDRO_PSRTYPE_COALESCE);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetOffloadMode(HWA_ADAPTER_HANDLE handle, u32 offloads) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Taken by reference, so the steps called below are those in the table at the moment of each
    // call.
    HWA_TUNDRO_PATH_OPERATIONS& ops = PathOps(adapter);
    const u32 n = offloads;
    // Only differences are acted on. Going from 0x4001 to 0x5 gives enabled 0x4 and disabled
    // 0x4000: the checksum step runs, then Lanseal is switched off, and the unchanged bit 0 causes
    // nothing. OffloadMode is only read here; storing the new set is left to the caller.
    const u32 enabled = n & ~adapter->OffloadMode;
    const u32 disabled = adapter->OffloadMode & ~n;
    HWA_STATUS result = HWA_FEATURE_NOT_SUPPORTED;
    // Each step's status becomes the answer, except that a step that failed stays the answer: a later
    // step's success would have the adapter record an offload as switched on that is not.
    bool failed = false;
    // Later steps still run after a failure; only the recorded answer is frozen. The starting
    // value of `result` survives when no step is taken at all.
    auto take = [&result, &failed](HWA_STATUS status) {
        if (!failed) {
            result = status;
            failed = status != HWA_SUCCESS;
        }
    };

    // A set with bit 31 counts as nothing, in either direction.
    if (static_cast<s32>(enabled) > 0) {
        if ((enabled & HWA_TUNDRO_OFFLOAD_SEGMENTATION) != 0) {
            take(_HwaTundroEnableSegmentationOffload(handle));
        }
        // One register change serves these four offloads, so enabling several of them together
        // runs the step, and its wait, once.
        if ((enabled & (HWA_TUNDRO_OFFLOAD_IP_CHECKSUM | HWA_TUNDRO_OFFLOAD_TCP_CHECKSUM |
                        HWA_TUNDRO_OFFLOAD_UDP_CHECKSUM | HWA_TUNDRO_OFFLOAD_SCTP_CRC)) != 0) {
            take(_HwaTundroEnableChecksumOffload(handle));
        }
        if ((enabled & HWA_TUNDRO_OFFLOAD_RX_CHECKSUMS) != 0) {
            take(HWA_SUCCESS);
        }
        if ((enabled & HWA_TUNDRO_OFFLOAD_COALESCING) != 0) {
            take(_HwaTundroEnableReceiveCoalescing(handle, TRUE));
        }
        if ((enabled & HWA_TUNDRO_OFFLOAD_LANSEAL) != 0) {
            take(Call(ops.ConfigureLanseal, handle, u8(0), u8(1)));
        }
        if ((enabled & HWA_TUNDRO_OFFLOAD_IPSEC) != 0) {
            // Tests the whole new set, not just the newly enabled bits. Going from 0x4000 to
            // 0xC000 enables only IPsec, yet it is refused because Lanseal stays on, and
            // ConfigureIpSec is not called.
            take((n & HWA_TUNDRO_OFFLOAD_LANSEAL) != 0 ? HWA_INITIALIZATION_FAILED
                                                       : Call(ops.ConfigureIpSec, handle, u8(0), u8(1)));
        }
        if ((enabled & HWA_TUNDRO_OFFLOAD_TUPLE_FILTERS) != 0) {
            (void)Call(ops.SetupTupleFilters, handle, u8(1));
            (void)HwaResetAdapter(handle);
            // The filters are set up, the adapter is reset, and the filters are set up again. Only
            // this second set-up decides the answer.
            take(Call(ops.SetupTupleFilters, handle, u8(1)));
        }
        if ((enabled & HWA_TUNDRO_OFFLOAD_BCN) != 0) {
            take(Call(ops.ConfigureBcn, handle, u8(1)));
        }
        if ((enabled & HWA_TUNDRO_OFFLOAD_DCE) != 0) {
            // Nothing to program here; success is taken so that a change of this bit alone is not
            // answered as unsupported.
            take(HWA_SUCCESS);
        }
        if ((enabled & HWA_TUNDRO_OFFLOAD_FCOE) != 0) {
            take(_HwaTundroEnableFcoeCrcOffload(handle));
        }
        if ((enabled & HWA_TUNDRO_OFFLOAD_TIMESYNC) != 0) {
            take(Call(ops.ConfigureTimesync, handle, u8(0), u8(1)));
        }
        if ((enabled & HWA_TUNDRO_OFFLOAD_RSS_HASHING) != 0) {
            take(Call(ops.ConfigureRssHashing, handle, u8(1)));
        }
        if ((enabled & HWA_TUNDRO_OFFLOAD_STREAMSORT) != 0) {
            take(Call(ops.SetupStreamsortFilters, handle, u8(1)));
        }
        if ((enabled & HWA_TUNDRO_OFFLOAD_TAG_HEADERS) != 0) {
            // The mask covers the Vaxt2, Vaxt3 and PLOE bits, so a change in one of them is
            // enough. The step is given the whole new set, not just the bits that changed.
            take(Call(ops.ConfigureTagHeaders, handle, n, u8(1)));
        }
    }

    // Runs after the enabling steps and shares their answer, so a failure above is still what is
    // returned. Segmentation, the transmit checksums, SCTP CRC, DCE and FCoE have no step here:
    // switching off only those leaves HWA_FEATURE_NOT_SUPPORTED.
    if (static_cast<s32>(disabled) > 0) {
        if ((disabled & HWA_TUNDRO_OFFLOAD_RX_CHECKSUMS) != 0) {
            take(HWA_SUCCESS);
        }
        if ((disabled & HWA_TUNDRO_OFFLOAD_COALESCING) != 0) {
            take(_HwaTundroEnableReceiveCoalescing(handle, FALSE));
        }
        if ((disabled & HWA_TUNDRO_OFFLOAD_LANSEAL) != 0) {
            take(Call(ops.ConfigureLanseal, handle, u8(0), u8(0)));
        }
        if ((disabled & HWA_TUNDRO_OFFLOAD_IPSEC) != 0) {
            take(Call(ops.ConfigureIpSec, handle, u8(0), u8(0)));
        }
        if ((disabled & HWA_TUNDRO_OFFLOAD_TIMESYNC) != 0) {
            take(Call(ops.ConfigureTimesync, handle, u8(0), u8(0)));
        }
        if ((disabled & HWA_TUNDRO_OFFLOAD_TUPLE_FILTERS) != 0) {
            take(Call(ops.SetupTupleFilters, handle, u8(0)));
        }
        if ((disabled & HWA_TUNDRO_OFFLOAD_BCN) != 0) {
            take(Call(ops.ConfigureBcn, handle, u8(0)));
        }
        if ((disabled & HWA_TUNDRO_OFFLOAD_RSS_HASHING) != 0) {
            take(Call(ops.ConfigureRssHashing, handle, u8(0)));
        }
        if ((disabled & HWA_TUNDRO_OFFLOAD_STREAMSORT) != 0) {
            take(Call(ops.SetupStreamsortFilters, handle, u8(0)));
        }
        if ((disabled & HWA_TUNDRO_OFFLOAD_TAG_HEADERS) != 0) {
            // Here `n` holds the tag-header bits that remain, so the step can tell a partial
            // switch-off from a complete one.
            take(Call(ops.ConfigureTagHeaders, handle, n, u8(0)));
        }
    }
    return result;
}
