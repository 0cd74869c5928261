// Receive steering of the gigabit adapter: the EtherType queue filters and the BCN switch of the g125,
// receive-side scaling (redirection table and hash key) and the five-tuple filters from the g126 on, the
// receive-address operations the filter tests use, and the store of the transmit offload context.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "kelto_txrx.h"
#include "shared/vesk_api.h"
#include "shared/vesk_regs.h"

namespace {

// The hash key is the library's default (HwaDefaultRssKey), so that a test can check the hash of a known
// flow against its published value.
static_assert(VESK_RSSRK_REGISTERS * 4 == HWA_RSS_KEY_BYTES, "the key registers hold the whole key");

constexpr u32 kRssSettleMs = 100;
constexpr u32 kRssTableSize = VESK_RETA_ENTRIES;
constexpr u32 kEtherTypeFilters = VESK_ETQF_COUNT;
constexpr u32 kTupleFilters = VESK_TUPLE_FILTERS;
constexpr u32 kFilterTypeEtherType = 0;
constexpr u32 kFilterTypeFiveTuple = HWA_FIVE_TUPLE_FILTER_TYPE;
constexpr u32 kAddressEntriesWide = 24; // the g125 and the g126 on
constexpr u32 kAddressEntriesNarrow = 8;
// IP protocol numbers of the five-tuple filter's protocol selector (0 TCP, 1 UDP, 2 SCTP).
constexpr u32 kTupleProtocols[] = {6, 17, 132};

// The RSS queue count, 0 when there is none (the Vqpool configuration is enabled, or no capacities).
u32 RssQueueCount(HWA_ADAPTER_HANDLE handle) {
    u32 queues = 0;
    u32 tableSize = 0;
    if (HwaGetRssHwSpecs(handle, &queues, &tableSize) != HWA_SUCCESS) {
        return 0;
    }
    return queues;
}

void ProgramTupleFilter(HWA_ADAPTER_HANDLE handle, u32 n, const HWA_TUPLE_FILTER& f) {
    // The selectors are replaced rather than ORed onto the old ones, so that a filter programmed
    // again with another protocol or queue does not end up matching a mixture of both.
    u32 control = _HwaReadMacReg(handle, VESK_TUPLE_CTRL + 4 * n) &
                  ~(VESK_TUPLE_CTRL_PROTOCOL | VESK_TUPLE_CTRL_BIT8 | VESK_TUPLE_CTRL_QUEUE_BYTE |
                    VESK_TUPLE_CTRL_NO_PROTOCOL);
    if (f.Protocol < sizeof(kTupleProtocols) / sizeof(kTupleProtocols[0])) {
        control |= kTupleProtocols[f.Protocol];
    }
    if ((f.MaskFlags & HWA_KELTO_TUPLE_MASK_NO_PROTOCOL) != 0) {
        control |= VESK_TUPLE_CTRL_NO_PROTOCOL;
    }
    if (f.ControlFlag == 1) {
        control |= VESK_TUPLE_CTRL_BIT8;
    }
    control |= static_cast<u32>(f.Queue) << VESK_TUPLE_CTRL_QUEUE_SHIFT;
    _HwaWriteMacReg(handle, VESK_TUPLE_CTRL + 4 * n, control);

    const u16 port = static_cast<u16>((f.DestinationPort >> 8) | (f.DestinationPort << 8));
    u32 portRegister = _HwaReadMacReg(handle, VESK_TUPLE_PORT + 4 * n) & VESK_TUPLE_PORT_KEEP;
    portRegister |= port;
    portRegister |= static_cast<u32>(f.Priority) << VESK_TUPLE_PORT_PRIORITY_SHIFT;
    if ((f.MaskFlags & HWA_KELTO_TUPLE_MASK_NO_PORT) != 0) {
        portRegister |= VESK_TUPLE_PORT_NO_PORT;
    }
    _HwaWriteMacReg(handle, VESK_TUPLE_PORT + 4 * n, portRegister);

    (void)_HwaModifyMacReg(handle, VESK_TUPLE_EXT + 4 * n, 0, VESK_TUPLE_EXT_IN_USE);
}

} // namespace

// ---- BCN and the EtherType queue filters ------------------------------------------------------------------

HWA_STATUS _HwaKeltoSetupBcn(HWA_ADAPTER_HANDLE handle, u8 enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (_HwaKeltoGetLibraryMacType(adapter) != HWA_KELTO_MAC_G125) {
        return enable != 0 ? HWA_FEATURE_NOT_SUPPORTED : HWA_SUCCESS;
    }
    if (enable == 1) {
        (void)_HwaModifyMacReg(handle, VESK_CTRL_EXT, 0, VESK_CTRL_EXT_BCN);
        _HwaWriteMacReg(handle, VESK_BCN_TX_CTRL,
                        (_HwaReadMacReg(handle, VESK_BCN_TX_CTRL) & VESK_BCN_TX_CTRL_KEEP) |
                            VESK_BCN_TX_CTRL_ON);
        (void)_HwaModifyMacReg(handle, VESK_BCN_ETYPE, 0, static_cast<u32>(VESK_BCN_ETHERTYPE) << 16);
    } else {
        (void)_HwaModifyMacReg(handle, VESK_CTRL_EXT, VESK_CTRL_EXT_BCN, 0);
        _HwaWriteMacReg(handle, VESK_BCN_TX_CTRL,
                        _HwaReadMacReg(handle, VESK_BCN_TX_CTRL) & VESK_BCN_TX_CTRL_KEEP);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSetEtherTypeQueueFilter(HWA_ADAPTER_HANDLE handle, u8 queue, u8 filter, u16 etherType,
                                            s32 enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (_HwaKeltoGetLibraryMacType(adapter) != HWA_KELTO_MAC_G125) {
        return HWA_NOT_IMPLEMENTED;
    }
    const u32 queues = HwaGetReceiveQueueCount(handle);
    const u32 filters = HwaGetMaxFilterCount(handle, kFilterTypeEtherType);
    if (queues == 0 || filters == 0) {
        return HWA_NOT_IMPLEMENTED;
    }
    const u32 entry = VESK_ETQF + 4 * (filter % filters);
    const u32 target = queue % queues;
    if (enable == 1 && etherType == VESK_BCN_ETHERTYPE) {
        _HwaWriteMacReg(handle, VESK_BCN_ETYPE,
                        static_cast<u32>(VESK_BCN_ETHERTYPE) << 16 | VESK_BCN_ETYPE_ENABLE);
        _HwaWriteMacReg(handle, VESK_BCN_TX_CTRL, VESK_BCN_TX_CTRL_ON);
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Queue %d and filter %d for BCN\n", queue, filter);
        _HwaWriteMacReg(handle, entry, (target + VESK_ETQF_BCN_FILTER) << 16 | VESK_BCN_ETHERTYPE);
    } else if (enable == 1) {
        _HwaWriteMacReg(handle, entry, (target + VESK_ETQF_QUEUE_FILTER) << 16 | etherType);
    } else {
        _HwaWriteMacReg(handle, VESK_BCN_ETYPE, 0);
        _HwaWriteMacReg(handle, VESK_BCN_TX_CTRL, 0);
        _HwaWriteMacReg(handle, entry, 0);
    }
    return HWA_SUCCESS;
}

// ---- transmit offload context
// --------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoSetTransmitOffloadContext(HWA_ADAPTER_HANDLE handle,
                                              HWA_TRANSMIT_OFFLOAD_CONTEXT* context) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (context == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // What the stored context would be if only the fields that need no new context descriptor changed:
    // the header flags, the flag itself, and from the g124 on the payload length (which travels in the
    // data descriptor there).
    HWA_TRANSMIT_OFFLOAD_CONTEXT before = adapter->TxOffloadContext;
    before.HeaderFlags = context->HeaderFlags;
    before.ContextChanged = context->ContextChanged;
    if (_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G124_CLASS)) {
        before.PayloadLength = context->PayloadLength;
    }
    adapter->TxOffloadContext = *context;
    if (std::memcmp(&before, context, sizeof(before)) != 0) {
        adapter->TxOffloadContext.ContextChanged = 1;
    }
    return HWA_SUCCESS;
}

// ---- filter counts and receive addresses
// -------------------------------------------------------------------

u32 _HwaKeltoGetMaxFilterCount(HWA_ADAPTER_HANDLE handle, u32 filterType) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return 0;
    }
    if (filterType == kFilterTypeEtherType) {
        return kEtherTypeFilters;
    }
    if (filterType == kFilterTypeFiveTuple && _HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G126_CLASS)) {
        return kTupleFilters;
    }
    return 0;
}

HWA_STATUS _HwaKeltoSetAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u32 entry, u8* address) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    const u32 limit =
        _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G125_FILTERS) ? kAddressEntriesWide : kAddressEntriesNarrow;
    if (entry >= limit) {
        return HWA_PARAMETER_INVALID;
    }
    // The entry is programmed as SetReceiveAddress programs it: an entry the chip refuses (a hub entry
    // the firmware has locked) is reported rather than passed off as set.
    return _HwaKeltoSetReceiveAddress(handle, address, entry);
}

BOOLEAN _HwaKeltoIsReceiveAddressSet(HWA_ADAPTER_HANDLE handle, u8* address, u32 pool) {
    if (_HwaAdapterOf(handle) == NULL || address == NULL) {
        return FALSE;
    }
    u32 queuesPerPool = 1;
    (void)HwaGetVqpoolQueueLayout(handle, NULL, &queuesPerPool, NULL);
    if (queuesPerPool == 0) {
        queuesPerPool = 1;
    }
    const u32 entries = HwaGetReceiveAddressCount(handle);
    for (u32 i = 0; i < entries; i++) {
        u8 entryAddress[6] = {};
        u32 entryPool = 0;
        u8 valid = 0;
        (void)HwaGetReceiveAddress(handle, i, entryAddress, &entryPool, &valid);
        if (valid == 1 && (entryPool == pool || entryPool == pool % queuesPerPool) &&
            std::memcmp(entryAddress, address, sizeof(entryAddress)) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

// ---- receive-side scaling
// -------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoGetRssHwSpecs(HWA_ADAPTER_HANDLE handle, u32* queueCount, u32* tableSize) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (queueCount == NULL || tableSize == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *queueCount = 0;
    if (adapter->VqpoolConfig.Enable != 0) {
        return HWA_SUCCESS;
    }
    switch (_HwaKeltoGetLibraryMacType(adapter)) {
    case HWA_KELTO_MAC_G129:
    case HWA_KELTO_MAC_G131:
        *queueCount = 4;
        break;
    case HWA_KELTO_MAC_G130:
        *queueCount = 2;
        break;
    default:
        *queueCount = 8;
        break;
    }
    *tableSize = kRssTableSize;
    return HWA_SUCCESS;
}

u32 _HwaKeltoGetRssRedirectionTableEntry(HWA_ADAPTER_HANDLE handle, u32 index) {
    if (_HwaAdapterOf(handle) == NULL) {
        return 0;
    }
    const u32 value = _HwaReadMacReg(handle, VESK_RETA + 4 * ((index & (kRssTableSize - 1)) >> 2));
    return (value >> (8 * (index % 4))) & VESK_RETA_QUEUE_MASK;
}

HWA_STATUS _HwaKeltoFillRssRedirectionTable(HWA_ADAPTER_HANDLE handle) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // With no RSS queue (the Vqpool pools own the queues) there is nothing to spread the flows over.
    const u32 queues = RssQueueCount(handle);
    if (queues == 0) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    for (u32 i = 0; i < VESK_RETA_REGISTERS; i++) {
        u32 value = 0;
        for (u32 k = 0; k < 4; k++) {
            value |= (((4 * i + k) % queues) & VESK_RETA_QUEUE_MASK) << (8 * k);
        }
        _HwaWriteMacReg(handle, VESK_RETA + 4 * i, value);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSetupRss(HWA_ADAPTER_HANDLE handle, u8 enable) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (enable != 1) {
        (void)_HwaModifyMacReg(handle, VESK_POOL_CTRL, VESK_POOL_CTRL_RSS_MODE, 0);
        (void)_HwaModifyMacReg(handle, VESK_RXCSUM, VESK_RXCSUM_RSS_HASH, 0);
        return HWA_SUCCESS;
    }
    // Refused while the Vqpool configuration is enabled: it leaves no RSS queue to steer to.
    const HWA_STATUS status = _HwaKeltoFillRssRedirectionTable(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HwaDelayMilliseconds(kRssSettleMs);
    (void)_HwaModifyMacReg(handle, VESK_POOL_CTRL, 0, VESK_POOL_CTRL_RSS);
    for (u32 i = 0; i < VESK_RSSRK_REGISTERS; i++) {
        u32 value = 0;
        for (u32 k = 0; k < 4; k++) {
            value |= static_cast<u32>(HwaDefaultRssKey[4 * i + k]) << (8 * k);
        }
        _HwaWriteMacReg(handle, VESK_RSSRK + 4 * i, value);
    }
    (void)_HwaModifyMacReg(handle, VESK_RXCSUM, 0, VESK_RXCSUM_RSS_HASH);
    return HWA_SUCCESS;
}

// ---- five-tuple filters
// ---------------------------------------------------------------------------------------

void _HwaKeltoClearTupleFilter(HWA_ADAPTER_HANDLE handle, u32 filter) {
    // Past the eight filters lie other registers, which a clear would overwrite.
    if (_HwaAdapterOf(handle) == NULL || filter >= kTupleFilters) {
        return;
    }
    _HwaWriteMacReg(handle, VESK_TUPLE_CTRL + 4 * filter, 0);
    _HwaWriteMacReg(handle, VESK_TUPLE_PORT + 4 * filter,
                    _HwaReadMacReg(handle, VESK_TUPLE_PORT + 4 * filter) & VESK_TUPLE_PORT_CLEAR_KEEP);
    _HwaWriteMacReg(handle, VESK_TUPLE_EXT + 4 * filter,
                    _HwaReadMacReg(handle, VESK_TUPLE_EXT + 4 * filter) & VESK_TUPLE_EXT_CLEAR_KEEP);
}

HWA_STATUS _HwaKeltoSetupTupleFilters(HWA_ADAPTER_HANDLE handle, u8 enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 count = HwaGetMaxFilterCount(handle, kFilterTypeFiveTuple);
    const auto* table = static_cast<const HWA_TUPLE_FILTER*>(adapter->FiveTupleConfig.Table);
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "In function _HwaKeltoSetupTupleFilters\n");
    if (enable == 0) {
        for (u32 n = 0; n < count; n++) {
            _HwaKeltoClearTupleFilter(handle, n);
        }
        return HWA_SUCCESS;
    }
    if (enable != 1 || table == NULL) {
        return HWA_INITIALIZATION_FAILED;
    }
    // A queue past the filter's three-bit field would steer to another queue than the one asked for,
    // with stray bits beside it: such a table is refused before any filter is touched.
    for (u32 n = 0; n < count; n++) {
        const HWA_TUPLE_FILTER& f = table[n];
        const u32 queue = static_cast<u32>(f.Queue) << VESK_TUPLE_CTRL_QUEUE_SHIFT;
        if (f.Disabled == 0 && f.DestinationPort != 0 && (queue & ~VESK_TUPLE_CTRL_QUEUE) != 0) {
            return HWA_PARAMETER_INVALID;
        }
    }
    if (adapter->FiveTupleConfig.ClearAllFilters == 1) {
        for (u32 n = 0; n < count; n++) {
            _HwaKeltoClearTupleFilter(handle, n);
        }
    }
    for (u32 n = 0; n < count; n++) {
        const HWA_TUPLE_FILTER& f = table[n];
        if (f.Disabled == 0 && f.DestinationPort != 0) {
            ProgramTupleFilter(handle, n, f);
        } else if (f.Disabled == 1) {
            _HwaKeltoClearTupleFilter(handle, n);
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSetDefaultTupleFilters(HWA_ADAPTER_HANDLE handle) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaSetDefaultFiveTupleFilters(handle);
}
