// Transmit offloads of the gigabit adapter: the offload-mode switch (the register side of each offload:
// TSO, the receive checksum bits, and the feature set-ups of Lanseal, IP security, time sync, BCN, RSS
// and the tuple filters) and the per-packet builder that the send path runs for extended/advanced
// queues. The builder edits the data descriptor and fills a context descriptor from the adapter's
// transmit offload context; the controller then inserts checksums and cuts TCP segments as the two
// descriptors say.
//
// Both the switch and the builder run every step their mode asks for. A step that fails is what the
// caller hears even when later steps succeed: a send must not go out, nor a mode be stored, on the word
// of a step that came after the failure.
#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "kelto_txrx.h"
#include "shared/vesk_regs.h"

namespace {

// Offload context header flags.
constexpr u16 kHeaderIpv4 = 0x0003u; // either of the two IPv4 bits
constexpr u16 kHeaderTcp = 0x0010u;
constexpr u16 kHeaderL4 = 0x0030u; // TCP, UDP or SCTP

// Which word of the offload test data is the Lanseal transmit word.
constexpr u32 kLansealTransmitWord = 53;

// Descriptor bits (word numbers 0-3).
constexpr u32 Bit(u32 n) {
    return 1u << n;
}
constexpr u32 kContextIndexShift = 4; // word 3 bits 6:4: context index 0
constexpr u32 kContextIndex = 0;
constexpr u32 kPayloadShift = 14;     // advanced data word 3 bits 31:14
constexpr u32 kMssShift = 16;         // word 3 bits 31:16
constexpr u32 kHeaderLengthShift = 8; // word 3 bits 15:8
constexpr u32 kMacLengthShift = 9;    // advanced context word 0 bits 15:9
constexpr u32 kMacLengthMask = 0x7Fu;
constexpr u32 kByte = 0xFFu;
constexpr u32 kExtendedPayloadMask = 0x000FFFFFu; // extended context word 2 bits 19:0
constexpr u32 kAdvancedContextKind = Bit(21) | Bit(29);

constexpr u32 kDescriptorMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD | HWA_DEBUG_PACKET_DUMP;

bool Has(u32 mode, u32 bits) {
    return (mode & bits) != 0;
}

// A step's status joins the result: the first failure stays.
void Join(HWA_STATUS& result, HWA_STATUS step) {
    if (result == HWA_SUCCESS) {
        result = step;
    }
}

const HWA_TRANSMIT_OFFLOAD_CONTEXT& Context(const HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter->TxOffloadContext;
}

void PrintDescriptorDump(u32* data) {
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Tx Desc: ");
    _HwaPrintDescriptor(data, 0);
}

// Whether the checksum/TSO context applies to this packet (builder step 1).
bool ChecksumContextWanted(u32 mode, u16 flags) {
    if (!Has(mode, HWA_OFFLOAD_TSO | HWA_OFFLOAD_TCP_CHECKSUM | HWA_OFFLOAD_IPV4_CHECKSUM |
                       HWA_OFFLOAD_L4_HEADER_CHECKSUM) ||
        flags == 0) {
        return false;
    }
    if (Has(mode, HWA_OFFLOAD_TSO | HWA_OFFLOAD_TCP_CHECKSUM) && !Has(flags, kHeaderTcp)) {
        return false;
    }
    if (Has(mode, HWA_OFFLOAD_L4_HEADER_CHECKSUM) && !Has(flags, kHeaderL4)) {
        return false;
    }
    if (Has(mode, HWA_OFFLOAD_IPV4_CHECKSUM) && !Has(flags, kHeaderIpv4)) {
        return false;
    }
    return true;
}

} // namespace

// ---- register switches
// ---------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoEnableTso(HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaModifyMacReg(adapter, VESK_TX_CTRL, 0, VESK_TX_CTRL_TSO_ENABLE);
}

HWA_STATUS _HwaKeltoSetRxChecksumBit(HWA_ADAPTER_STRUCTURE* adapter, u32 bit) {
    return _HwaModifyMacReg(adapter, VESK_RXCSUM, 0, bit);
}

HWA_STATUS _HwaKeltoClearRxChecksumBit(HWA_ADAPTER_STRUCTURE* adapter, u32 bit) {
    return _HwaModifyMacReg(adapter, VESK_RXCSUM, bit, 0);
}

// ---- the offload switch
// --------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoSetOffloadMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    const u32 current = HwaGetOffloadMode(handle);
    const u32 added = mode & ~current;
    const u32 removed = current & ~mode;
    if (!_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G109_CLASS)) {
        return _HwaRefuseOffloadMode(handle, HWA_FEATURE_NOT_SUPPORTED);
    }
    // IPsec and Lanseal exclude each other, whichever of the two comes last. A mode that asks for both
    // is refused before any step runs: the refused mode is not stored, so a step switched on first
    // would leave the hardware doing what the adapter's mode says it does not. The adapter keeps the
    // mode it had.
    if (Has(mode, HWA_OFFLOAD_LANSEAL) && Has(mode, HWA_OFFLOAD_IPSEC) &&
        Has(added, HWA_OFFLOAD_LANSEAL | HWA_OFFLOAD_IPSEC)) {
        return _HwaRefuseOffloadMode(handle, HWA_FEATURE_NOT_SUPPORTED);
    }
    HWA_STATUS result = HWA_SUCCESS;
    if (added != 0) {
        if (Has(added, HWA_OFFLOAD_TSO)) {
            Join(result, _HwaKeltoEnableTso(adapter));
        }
        // IPv4, TCP and UDP checksum insertion (0x1, 0x4, 0x8) need nothing but the descriptors.
        if (Has(added, HWA_OFFLOAD_RX_CHECKSUM_BIT9 | HWA_OFFLOAD_RX_CHECKSUM_BIT9_B)) {
            Join(result, _HwaKeltoSetRxChecksumBit(adapter, VESK_RXCSUM_TCP_UDP));
        }
        if (Has(added, HWA_OFFLOAD_RX_CHECKSUM_BIT8)) {
            Join(result, _HwaKeltoSetRxChecksumBit(adapter, VESK_RXCSUM_IP));
        }
        if (Has(added, HWA_OFFLOAD_RX_CHECKSUM_BIT10)) {
            Join(result, _HwaKeltoSetRxChecksumBit(adapter, VESK_RXCSUM_IPV6));
        }
        if (Has(added, HWA_OFFLOAD_RX_OFFLOAD_BIT11)) {
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Checksum offload mode enabled\n");
            Join(result, _HwaKeltoSetRxChecksumBit(adapter, VESK_RXCSUM_SCTP));
        }
        if (Has(added, HWA_OFFLOAD_LANSEAL)) {
            Join(result, _HwaKeltoSetupLanseal(handle, FALSE, 1));
        }
        if (Has(added, HWA_OFFLOAD_IPSEC)) {
            Join(result, _HwaKeltoSetupIpSec(handle, FALSE, 1));
        }
        if (Has(added, HWA_OFFLOAD_TIMESYNC)) {
            Join(result, _HwaKeltoSetupTimesync(handle, FALSE, 1));
        }
        if (Has(added, HWA_OFFLOAD_BCN)) {
            Join(result, _HwaKeltoSetupBcn(handle, TRUE));
        }
        if (Has(added, HWA_OFFLOAD_RSS)) {
            Join(result, _HwaKeltoSetupRss(handle, TRUE));
        }
        if (Has(added, HWA_OFFLOAD_TUPLE_FILTER | HWA_OFFLOAD_FIVE_TUPLE_FILTER)) {
            Join(result, _HwaKeltoSetupTupleFilters(handle, TRUE));
        }
    }
    if (removed != 0) {
        // Taking TSO away leaves the transmit-control bit as it is.
        // Bit 9 serves both the TCP and the UDP bit: it stays while the new mode keeps either.
        if (Has(removed, HWA_OFFLOAD_RX_CHECKSUM_BIT9 | HWA_OFFLOAD_RX_CHECKSUM_BIT9_B) &&
            !Has(mode, HWA_OFFLOAD_RX_CHECKSUM_BIT9 | HWA_OFFLOAD_RX_CHECKSUM_BIT9_B)) {
            Join(result, _HwaKeltoClearRxChecksumBit(adapter, VESK_RXCSUM_TCP_UDP));
        }
        if (Has(removed, HWA_OFFLOAD_RX_CHECKSUM_BIT8)) {
            Join(result, _HwaKeltoClearRxChecksumBit(adapter, VESK_RXCSUM_IP));
        }
        if (Has(removed, HWA_OFFLOAD_RX_CHECKSUM_BIT10)) {
            Join(result, _HwaKeltoClearRxChecksumBit(adapter, VESK_RXCSUM_IPV6));
        }
        if (Has(removed, HWA_OFFLOAD_RX_OFFLOAD_BIT11)) {
            Join(result, _HwaKeltoClearRxChecksumBit(adapter, VESK_RXCSUM_SCTP));
        }
        if (Has(removed, HWA_OFFLOAD_LANSEAL)) {
            Join(result, _HwaKeltoSetupLanseal(handle, FALSE, 0));
        }
        if (Has(removed, HWA_OFFLOAD_IPSEC)) {
            Join(result, _HwaKeltoSetupIpSec(handle, FALSE, 0));
        }
        if (Has(removed, HWA_OFFLOAD_TIMESYNC)) {
            Join(result, _HwaKeltoSetupTimesync(handle, FALSE, 0));
        }
        if (Has(removed, HWA_OFFLOAD_BCN)) {
            Join(result, _HwaKeltoSetupBcn(handle, FALSE));
        }
        if (Has(removed, HWA_OFFLOAD_RSS)) {
            Join(result, _HwaKeltoSetupRss(handle, FALSE));
        }
        if (Has(removed, HWA_OFFLOAD_TUPLE_FILTER | HWA_OFFLOAD_FIVE_TUPLE_FILTER)) {
            Join(result, _HwaKeltoSetupTupleFilters(handle, FALSE));
        }
    }
    return result;
}

// ---- the per-packet builder
// ----------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoSetupTransmitOffloads(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, u32* data, u32* context,
                                          BOOLEAN* contextNeeded) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL || iface->TxQueues == NULL || queue >= iface->TxQueueCount ||
        iface->TxQueues[queue].DescriptorType != 1) {
        return HWA_SUCCESS;
    }
    if (data == NULL || context == NULL || contextNeeded == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 mode = adapter->OffloadMode;
    HWA_STATUS result = HWA_SUCCESS;
    if (ChecksumContextWanted(mode, Context(adapter).HeaderFlags)) {
        Join(result, _HwaKeltoSetupChecksumContext(adapter, data, context, contextNeeded));
    }
    // Lanseal tagging and time stamps only mark the data descriptor: they add no context, and they do not
    // cancel one an earlier step built and the data descriptor now refers to (a segmentation or checksum
    // context left unsent would have the controller cut or sum the packet by a stale one).
    if (Has(mode, HWA_OFFLOAD_LANSEAL) && adapter->OffloadTestData[kLansealTransmitWord] != 0) {
        Join(result, _HwaKeltoSetupLansealTransmit(adapter, data));
    } else if (Has(mode, HWA_OFFLOAD_IPSEC)) {
        const HWA_STATUS status = _HwaKeltoSetupIpSecContext(adapter, data, context);
        *contextNeeded = status == HWA_SUCCESS ? TRUE : FALSE;
        Join(result, status);
    }
    if (Has(mode, HWA_OFFLOAD_TIMESYNC)) {
        Join(result, _HwaKeltoSetupTimesyncTransmit(adapter, data));
    }
    if (Has(mode, HWA_OFFLOAD_BCN)) {
        const HWA_STATUS status = _HwaKeltoSetupBcnTransmit(adapter, data, context);
        *contextNeeded = status == HWA_SUCCESS ? TRUE : FALSE;
        Join(result, status);
    }
    return result;
}

HWA_STATUS _HwaKeltoSetupChecksumContext(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context,
                                         BOOLEAN* contextNeeded) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
        return _HwaKeltoSetupAdvancedChecksumContext(adapter, data, context, contextNeeded);
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G109_CLASS)) {
        const HWA_STATUS status = _HwaKeltoSetupExtendedChecksumContext(adapter, data, context);
        if (status == HWA_SUCCESS) {
            *contextNeeded = TRUE;
        }
        return status;
    }
    return HWA_NOT_IMPLEMENTED;
}

HWA_STATUS _HwaKeltoSetupAdvancedChecksumContext(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context,
                                                 BOOLEAN* contextNeeded) {
    if (!_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G124_CLASS)) {
        return HWA_NOT_IMPLEMENTED;
    }
    const HWA_TRANSMIT_OFFLOAD_CONTEXT& ctx = Context(adapter);
    const u32 mode = adapter->OffloadMode;
    const bool tso = Has(mode, HWA_OFFLOAD_TSO);

    data[2] |= Bit(25);
    data[3] |= kContextIndex << kContextIndexShift;
    data[3] |= Bit(9); // insert the layer-4 checksum
    if (Has(mode, HWA_OFFLOAD_TSO | HWA_OFFLOAD_TCP_CHECKSUM | HWA_OFFLOAD_IPV4_CHECKSUM)) {
        data[3] |= Bit(8); // insert the IPv4 header checksum
    }
    if (tso) {
        data[2] |= Bit(31);
        data[3] |= static_cast<u32>(ctx.PayloadLength) << kPayloadShift;
    }
    HwaMaskedDebugPrint(kDescriptorMask, "\nDataDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n", data[1],
                        data[0], data[3], data[2]);

    context[3] |= kContextIndex << kContextIndexShift;
    context[2] &= ~(Bit(10) | Bit(11) | Bit(12));
    context[2] |= (ctx.IpVersion == 1 ? Bit(10) : 0) | (ctx.L4Protocol == 1 ? Bit(11) : 0) |
                  (ctx.L4Protocol == 2 ? Bit(12) : 0);
    context[2] |= kAdvancedContextKind;
    context[0] |= (ctx.MacHeaderLength & kMacLengthMask) << kMacLengthShift;
    context[0] |= ctx.IpHeaderLength & kByte;
    if (tso) {
        context[3] |= ctx.Mss << kMssShift;
        context[3] |= (ctx.L4HeaderLength & kByte) << kHeaderLengthShift;
        if ((ctx.SnapHeader & kByte) == 1) {
            context[2] |= Bit(9);
        }
    }
    HwaMaskedDebugPrint(kDescriptorMask, "\nContextDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n",
                        context[1], context[0], context[3], context[2]);
    *contextNeeded = TRUE;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSetupExtendedChecksumContext(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_EXTENDED_DESCRIPTORS)) {
        return HWA_NOT_IMPLEMENTED;
    }
    const HWA_TRANSMIT_OFFLOAD_CONTEXT& ctx = Context(adapter);
    const u32 mode = adapter->OffloadMode;
    const bool tso = Has(mode, HWA_OFFLOAD_TSO);

    data[2] |= Bit(20) | Bit(24) | Bit(25) | Bit(27) | Bit(29) | (tso ? Bit(26) : 0);
    data[3] |= Bit(8);
    if (Has(mode, HWA_OFFLOAD_TSO | HWA_OFFLOAD_TCP_CHECKSUM)) {
        data[3] |= Bit(9);
    }

    const u32 macLength = ctx.MacHeaderLength & kByte;
    context[2] &= ~(Bit(24) | Bit(25));
    context[2] |= (ctx.IpVersion == 1 ? Bit(25) : 0) | (ctx.L4Protocol == 1 ? Bit(24) : 0) | Bit(29);
    context[0] |= macLength;                                              // IP checksum start
    context[0] |= ((macLength + ctx.IpChecksumOffset) & kByte) << 8;      // ... offset
    context[0] |= ((macLength + ctx.IpHeaderLength - 1) & 0xFFFFu) << 16; // ... end
    context[1] |= ctx.L4ChecksumStart & kByte;
    context[1] |= (ctx.L4ChecksumOffset & kByte) << 8;
    if (tso) {
        context[2] |= Bit(26);
        context[2] |= ctx.PayloadLength & kExtendedPayloadMask;
        context[3] |= ctx.Mss << kMssShift;
        context[3] |= ((ctx.L4HeaderLength + ctx.MacHeaderLength + ctx.IpHeaderLength) & kByte)
                      << kHeaderLengthShift;
        if ((ctx.SnapHeader & kByte) == 1) {
            context[2] |= Bit(30);
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Context Desc: Lower: 0x%08x'%08x  Upper: 0x%08x'%08x\n",
                        context[1], context[0], context[3], context[2]);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSetupLansealTransmit(HWA_ADAPTER_STRUCTURE* adapter, u32* data) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (mac == HWA_KELTO_MAC_G125) {
        data[2] |= Bit(18);
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_LANSEAL_DESCRIPTORS)) {
        data[2] |= Bit(28);
    } else {
        return HWA_NOT_IMPLEMENTED;
    }
    PrintDescriptorDump(data);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSetupIpSecContext(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context) {
    if (_HwaKeltoGetLibraryMacType(adapter) != HWA_KELTO_MAC_G125) {
        return HWA_NOT_IMPLEMENTED;
    }
    if (data == NULL || context == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_TRANSMIT_OFFLOAD_CONTEXT& ctx = Context(adapter);
    data[3] |= Bit(10);

    HWA_IPSEC_SA association{};
    const u8 index = HwaGetCurrentIpSecSa(adapter, &association);
    context[3] |= kContextIndex << kContextIndexShift;
    context[2] &= ~(Bit(10) | Bit(11));
    context[2] |= (ctx.IpVersion == 1 ? Bit(10) : 0) | (ctx.L4Protocol == 1 ? Bit(11) : 0);
    context[2] |= kAdvancedContextKind;
    context[0] |= (ctx.MacHeaderLength & kMacLengthMask) << kMacLengthShift;
    context[0] |= ctx.IpHeaderLength & kByte;
    context[1] |= index & kByte;
    context[2] |= ctx.IpSecTrailerLength;
    if (association.Mode == 2) {
        context[2] |= Bit(13) | Bit(14);
    } else if (association.Mode == 1) {
        context[2] = (context[2] | Bit(13)) & ~Bit(14);
    } else {
        context[2] &= ~(Bit(13) | Bit(14));
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSetupTimesyncTransmit(HWA_ADAPTER_STRUCTURE* adapter, u32* data) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G125_CLASS)) {
        data[2] |= Bit(19);
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_TIMESYNC)) {
        data[3] |= Bit(4);
    } else {
        return HWA_NOT_IMPLEMENTED;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "Timesync Tx Desc - Lower: 0x%08x'%08x  Upper: 0x%08x'%08x\n",
                        data[1], data[0], data[3], data[2]);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSetupBcnTransmit(HWA_ADAPTER_STRUCTURE* adapter, u32* data, u32* context) {
    HWA_STATUS result = HWA_NOT_IMPLEMENTED;
    if (_HwaKeltoGetLibraryMacType(adapter) == HWA_KELTO_MAC_G125) {
        data[3] |= Bit(7);
        PrintDescriptorDump(data);
        result = HWA_SUCCESS;
    }
    context[2] |= kAdvancedContextKind;
    return result;
}
