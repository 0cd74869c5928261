// The receive filters of the diagnostics' filter tests.
#include "tundro_filters.h"

#include <cstddef>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_regs.h"
#include "tundro_i.h"

namespace {

// The t101 has none of these filters.
bool IsT101OrLower(HWA_ADAPTER_HANDLE handle) {
    // The callers below test the adapter for NULL before they ask this.
    return !_HwaTundroAdapterHas(_HwaAdapterOf(handle), HWA_TUNDRO_CAP_T102_CLASS);
}

u32 Swap32(u32 v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
u16 Swap16(u16 v) {
    // The operands are widened to int before the shift, so the cast is what drops the bits above
    // 16: 0x1234 gives 0x3412.
    return static_cast<u16>((v >> 8) | (v << 8));
}

// The receive flow type of an entry's code (0 for a code without one).
u8 FlowTypeOf(u8 code) {
    // Codes 10, 11 and 12 give the values of codes 0, 1 and 2 with 16 added. Code 13 gives a bare
    // 16, whose two low bits are zero, and no other code yields that value; the removal relies on
    // this to recognise it.
    switch (code) {
    case 0:
        return 2;
    case 1:
        return 1;
    case 2:
        return 3;
    case 10:
        return 18;
    case 11:
        return 17;
    case 12:
        return 19;
    case 13:
        return 16;
    default:
        return 0;
    }
}
// Entries with this code have both ports taken out of the comparison, when a filter is added and
// again when it is removed.
constexpr u8 kFlowCodeWithoutPorts = 13;

void ClearMaskBytes(tundro_stsr_flow_input* mask, std::size_t offset, std::size_t count) {
    std::memset(reinterpret_cast<u8*>(mask) + offset, 0, count);
}

// The flow and mask of a Streamsort entry: fields that are 0 are not compared.
void BuildFlow(const HWA_TUNDRO_STREAMSORT_FILTER& entry, bool tunnel, tundro_stsr_flow_input* input,
               tundro_stsr_flow_input* mask) {
    // The input starts as zeros so that fields left unset add nothing to the hashes, and the mask
    // starts as all ones so that a field is compared unless it is cleared below.
    std::memset(input, 0, sizeof(*input));
    std::memset(mask, 0xFF, sizeof(*mask));
    // A Streamsort entry supplies no values for these three, so they are excluded from the
    // comparison for every flow.
    mask->vm_pool = 0;
    mask->vlan_id = 0;
    mask->bkt_hash = 0;
    input->addr_b[0] = Swap32(entry.match_word_b);
    if (entry.match_word_b == 0) {
        ClearMaskBytes(mask, offsetof(tundro_stsr_flow_input, addr_b), 4);
    }
    input->addr_a[0] = Swap32(entry.match_word_a);
    if (entry.match_word_a == 0) {
        ClearMaskBytes(mask, offsetof(tundro_stsr_flow_input, addr_a), 4);
    }
    // Ports are the exception to the zero rule: a port of 0 keeps its mask and is compared as 0,
    // unless the flow code is the one without ports.
    input->port_a = Swap16(entry.match_port_a);
    input->port_b = Swap16(entry.match_port_b);
    input->flex_bytes = Swap16(entry.match_flex);
    if (entry.match_flex == 0) {
        ClearMaskBytes(mask, offsetof(tundro_stsr_flow_input, flex_bytes), 2);
    }
    input->flow_type = FlowTypeOf(entry.flow_type_code);
    if (entry.flow_type_code == kFlowCodeWithoutPorts) {
        // Four bytes from port_a also cover port_b, which relies on the two 16-bit fields lying
        // next to each other in the structure.
        ClearMaskBytes(mask, offsetof(tundro_stsr_flow_input, port_a), 4);
    }
    // Outside tunnel mode these input fields stay zero and their mask bytes stay set.
    if (tunnel) {
        input->inner_mac[0] = entry.tunnel_mac_byte;
        if (entry.tunnel_mac_byte == 0) {
            ClearMaskBytes(mask, offsetof(tundro_stsr_flow_input, inner_mac), 1);
        }
        input->tunnel_type = Swap16(entry.tunnel_kind);
        if (entry.tunnel_kind == 0) {
            ClearMaskBytes(mask, offsetof(tundro_stsr_flow_input, tunnel_type), 2);
        }
        input->tni_vni = Swap32(entry.tunnel_id);
        if (entry.tunnel_id == 0) {
            ClearMaskBytes(mask, offsetof(tundro_stsr_flow_input, tni_vni), 4);
        }
    }
}

// The flow-type mask the perfect add sets for a flow type (4 without layer-4 kind, else 7).
u8 FlowTypeMaskOf(u8 flowType) {
    // Only the two low bits decide: 18 has low bits 2 and gives 7, while 16 has low bits 0 and
    // gives 4, as does the 0 of an unknown code.
    return (flowType & 0x3u) == 0 ? 4 : 7;
}

// The signature mode's common word: the XOR of input dwords 1 to 13.
u32 CommonWord(const tundro_stsr_flow_input* input) {
    // Dword 0 is left out because both users pass it to the signature functions separately. Adding
    // and removing must fold the flow in the same way, or the removal computes a different hash.
    u32 common = 0;
    for (u32 i = 1; i < TUNDRO_STSR_FLOW_DWORDS; i++) {
        common ^= tundro_stsr_flow_dword(input, i);
    }
    return common;
}

// The first entry's mode word speaks for the whole table; the mode words of later entries are not
// looked at.
bool TunnelMode(const HWA_ADAPTER_STRUCTURE* adapter) {
    const auto* table = static_cast<const HWA_TUNDRO_STREAMSORT_FILTER*>(adapter->StreamsortConfig.Table);
    return table != NULL && table[0].mode_word == HWA_TUNDRO_STREAMSORT_TUNNEL_MODE;
}

} // namespace

u32 _HwaTundroGetMaxFilterCount(HWA_ADAPTER_HANDLE handle, u32 filterType) {
    // A count of 0 also works as a guard: loops over the filters do nothing and range checks on an
    // index reject every value.
    if (_HwaAdapterOf(handle) == NULL || IsT101OrLower(handle)) {
        return 0;
    }
    switch (filterType) {
    case HWA_TUNDRO_ETHERTYPE_FILTER_TYPE:
        return HWA_TUNDRO_ETHERTYPE_FILTERS;
    case HWA_FIVE_TUPLE_FILTER_TYPE:
        return HWA_TUNDRO_FIVE_TUPLE_FILTERS;
    case HWA_STREAMSORT_FILTER_TYPE:
        return HWA_TUNDRO_STREAMSORT_FILTERS;
    default:
        return 0;
    }
}

HWA_STATUS _HwaTundroSetDefaultFiveTupleFilters(HWA_ADAPTER_HANDLE handle) {
    return _HwaSetDefaultFiveTupleFilters(handle);
}

void _HwaTundroClearFiveTupleFilter(HWA_ADAPTER_HANDLE handle, u32 index) {
    // Past the last filter the register blocks run into each other: the control register of filter 128
    // is the queue register of filter 0.
    if (index >= HwaGetMaxFilterCount(handle, HWA_FIVE_TUPLE_FILTER_TYPE)) {
        return;
    }
    // The queue field is cleared by read and write back because the register carries other bits
    // that have to survive; the four registers after it belong to the filter alone and are simply
    // zeroed.
    _HwaWriteMacReg(handle, TUNDRO_L34TIMIR(index),
                    _HwaReadMacReg(handle, TUNDRO_L34TIMIR(index)) & ~TUNDRO_L34TIMIR_QUEUE_MASK);
    _HwaWriteMacReg(handle, TUNDRO_FTQF(index), 0);
    _HwaWriteMacReg(handle, TUNDRO_SAQF(index), 0);
    _HwaWriteMacReg(handle, TUNDRO_DAQF(index), 0);
    _HwaWriteMacReg(handle, TUNDRO_SDPQF(index), 0);
}

HWA_STATUS _HwaTundroSetupTupleFilters(HWA_ADAPTER_HANDLE handle, u8 enable) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "In function _HwaTundroSetupTupleFilters\n");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 count = HwaGetMaxFilterCount(handle, HWA_FIVE_TUPLE_FILTER_TYPE);
    // Switching off clears the whole range and needs no table, so this comes before the table
    // test.
    if (enable == 0) {
        for (u32 i = 0; i < count; i++) {
            _HwaTundroClearFiveTupleFilter(handle, i);
        }
        return HWA_SUCCESS;
    }
    // No length comes with the table: it must hold an entry for each filter up to the maximum
    // count, because the loop below reads them all.
    const auto* table = static_cast<const HWA_TUPLE_FILTER*>(adapter->FiveTupleConfig.Table);
    if (table == NULL) {
        return HWA_INITIALIZATION_FAILED;
    }
    // Without this pass, entries that the loop skips keep whatever their registers held before.
    if (adapter->FiveTupleConfig.ClearAllFilters == 1) {
        for (u32 i = 0; i < count; i++) {
            _HwaTundroClearFiveTupleFilter(handle, i);
        }
    }
    for (u32 i = 0; i < count; i++) {
        const HWA_TUPLE_FILTER& f = table[i];
        // Disabled has three outcomes: 1 clears the filter, 0 programs it, and any other value
        // leaves its registers alone. A source address of 0 also leaves them alone.
        if (f.Disabled == 1) {
            _HwaTundroClearFiveTupleFilter(handle, i);
            continue;
        }
        if (f.Disabled != 0 || f.SourceAddress == 0) {
            continue;
        }
        _HwaWriteMacReg(handle, TUNDRO_SAQF(i), Swap32(f.SourceAddress));
        _HwaWriteMacReg(handle, TUNDRO_DAQF(i), Swap32(f.DestinationAddress));
        // Each port is swapped on its own and then placed in its half: destination 80 (0x0050)
        // goes in as 0x5000 and source 8080 (0x1F90) as 0x901F. The cast to 32 bits keeps the
        // shift from running into the sign bit.
        _HwaWriteMacReg(handle, TUNDRO_SDPQF(i),
                        static_cast<u32>(Swap16(f.DestinationPort)) << TUNDRO_SDPQF_PORT1_SHIFT |
                            Swap16(f.SourcePort));
        // Priority and MaskFlags are shifted and then cut to their masks, and Protocol is cut
        // directly, so an oversized value loses its upper bits instead of changing a neighbouring
        // field.
        u32 control =
            (f.Protocol & TUNDRO_FTQF_BITS0_1_MASK) |
            ((static_cast<u32>(f.Priority) << TUNDRO_FTQF_BITS2_4_SHIFT) & TUNDRO_FTQF_BITS2_4_MASK) |
            ((static_cast<u32>(f.MaskFlags) << TUNDRO_FTQF_BITS25_29_SHIFT) & TUNDRO_FTQF_BITS25_29_MASK) |
            TUNDRO_FTQF_PROGRAMMED;
        if (f.ControlFlag == 1) {
            control |= TUNDRO_FTQF_BIT31;
        }
        // Written after the addresses and ports, so that the new control word does not meet the
        // previous entry's values.
        _HwaWriteMacReg(handle, TUNDRO_FTQF(i), control);
        const u32 queue =
            (_HwaReadMacReg(handle, TUNDRO_L34TIMIR(i)) & ~TUNDRO_L34TIMIR_QUEUE_MASK) |
            ((static_cast<u32>(f.Queue) << TUNDRO_L34TIMIR_QUEUE_SHIFT) & TUNDRO_L34TIMIR_QUEUE_MASK);
        _HwaWriteMacReg(handle, TUNDRO_L34TIMIR(i), queue);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetEtherTypeQueueFilter(HWA_ADAPTER_HANDLE handle, u8 queue, u8 filter, u16 etherType,
                                             s32 enable) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 queues = HwaGetReceiveQueueCount(handle);
    const u32 filters = HwaGetMaxFilterCount(handle, HWA_TUNDRO_ETHERTYPE_FILTER_TYPE);
    // Besides reporting the missing feature, the zero tests protect the two modulo operations that
    // follow.
    if (IsT101OrLower(handle) || queues == 0 || filters == 0) {
        return HWA_NOT_IMPLEMENTED;
    }
    // Out-of-range numbers wrap instead of failing: with 16 queues, queue 20 becomes queue 4. The
    // caller is not told which queue or filter was really used.
    const u32 q = queue % queues;
    const u32 f = filter % filters;
    if (enable == 0) {
        // The two BCN registers are not per filter, so disabling any one filter here turns BCN off
        // for the whole port.
        _HwaWriteMacReg(handle, TUNDRO_BCN_ETYPE, 0);
        _HwaWriteMacReg(handle, TUNDRO_BCN_CTRL, 0);
        _HwaWriteMacReg(handle, TUNDRO_ETQF(f), 0);
        // The queue the filter steered to goes with it: a later user of the filter (the time-sync
        // filter takes filter 0) must not find its frames sent to a queue nobody reads.
        (void)_HwaModifyMacReg(handle, TUNDRO_ETQS(f), TUNDRO_ETQS_QUEUE_MASK | TUNDRO_ETQS_QUEUE_ENABLE, 0);
        return HWA_SUCCESS;
    }
    u32 value = TUNDRO_ETQF_BCN_FILTER;
    // For this EtherType the port's BCN registers are set up first, and the filter then gets the
    // variant of its value with the extra bits.
    if (etherType == TUNDRO_ETHERTYPE_BCN) {
        _HwaWriteMacReg(handle, TUNDRO_BCN_ETYPE,
                        _HwaReadMacReg(handle, TUNDRO_BCN_ETYPE) | TUNDRO_BCN_ETYPE_VALUE);
        _HwaWriteMacReg(handle, TUNDRO_BCN_CTRL,
                        (_HwaReadMacReg(handle, TUNDRO_BCN_CTRL) & ~TUNDRO_BCN_CTRL_CLEAR_MASK) |
                            TUNDRO_BCN_CTRL_ENABLE_BITS);
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Queue %d and filter %d for BCN\n", static_cast<int>(q),
                            static_cast<int>(f));
        value = TUNDRO_ETQF_BCN_FILTER_EXTRAS;
    }
    _HwaWriteMacReg(handle, TUNDRO_ETQF(f), value);
    // The old queue number has to be masked out before the new one is merged in: queue 2 merged
    // over a leftover 5 would come out as 7.
    _HwaWriteMacReg(handle, TUNDRO_ETQS(f),
                    (_HwaReadMacReg(handle, TUNDRO_ETQS(f)) & ~TUNDRO_ETQS_QUEUE_MASK) |
                        TUNDRO_ETQS_QUEUE_ENABLE | (q << TUNDRO_ETQS_QUEUE_SHIFT));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroConfigureBcn(HWA_ADAPTER_HANDLE handle, u8 enable) {
    // The answer for adapters that cannot do this: switching off succeeds, as there is nothing to
    // switch off, and only switching on is refused. An invalid handle gets the same answer.
    const HWA_STATUS preset = enable != 0 ? HWA_FEATURE_NOT_SUPPORTED : HWA_SUCCESS;
    if (_HwaAdapterOf(handle) == NULL || IsT101OrLower(handle)) {
        return preset;
    }
    // The field is cleared for both directions: disabling writes the value back as it is, enabling
    // adds its bits on top. The EtherType register is left alone when disabling.
    const u32 control = _HwaReadMacReg(handle, TUNDRO_BCN_CTRL) & ~TUNDRO_BCN_CTRL_CLEAR_MASK;
    if (enable != 0) {
        _HwaWriteMacReg(handle, TUNDRO_BCN_CTRL, control | TUNDRO_BCN_CTRL_ENABLE_BITS);
        _HwaWriteMacReg(handle, TUNDRO_BCN_ETYPE,
                        _HwaReadMacReg(handle, TUNDRO_BCN_ETYPE) | TUNDRO_BCN_ETYPE_VALUE);
    } else {
        _HwaWriteMacReg(handle, TUNDRO_BCN_CTRL, control);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetFcoeLegacyMode(HWA_ADAPTER_HANDLE handle, BOOLEAN legacy) {
    // Only the exact value 1 selects legacy mode. Either way the whole register is replaced, so
    // bits set by earlier code do not survive.
    if (legacy == 1) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Testing FCoE in LEGACY mode.");
        _HwaWriteMacReg(handle, TUNDRO_FCRECTL, TUNDRO_FCRECTL_LEGACY);
    } else {
        _HwaWriteMacReg(handle, TUNDRO_FCRECTL, TUNDRO_FCRECTL_ENABLE);
    }
    return HWA_SUCCESS;
}

HWA_STATUS HwaTundroEnableRxFcoeFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return 1;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Entering HwaTundroEnableRxFcoeFiltering\n");
    // The redirection table's size depends on the device class, and both the filling and the
    // clearing loop must cover all of it.
    const u32 entries = _HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T105_CLASS) ? TUNDRO_FCRETA_ENTRIES_T105
                                                                                 : TUNDRO_FCRETA_ENTRIES;
    HWA_STATUS result = HWA_SUCCESS;
    if (enable) {
        // Spreads the entries over the queues by their low bits; with a mask of 7, entry 9 would
        // get queue 1. A failed write ends the loop, the registers below are still written, and
        // that failure is what the caller receives.
        for (u32 i = 0; i < entries && result == HWA_SUCCESS; i++) {
            result = HwaWriteMacRegister32(handle, TUNDRO_FCRETA(i), i & TUNDRO_FCRETA_QUEUE_MASK);
        }
        _HwaWriteMacReg(handle, TUNDRO_ETQF(TUNDRO_ETQF_FCOE_INDEX), TUNDRO_ETQF_FCOE_FILTER);
        // With the filter's own queue enable cleared, matched frames are not tied to one fixed
        // queue, which leaves the choice to the redirection entries.
        _HwaWriteMacReg(handle, TUNDRO_ETQS(TUNDRO_ETQF_FCOE_INDEX),
                        _HwaReadMacReg(handle, TUNDRO_ETQS(TUNDRO_ETQF_FCOE_INDEX)) &
                            ~(TUNDRO_ETQS_LOW_PRIORITY | TUNDRO_ETQS_QUEUE_ENABLE));
        // Redirection is enabled last, when the table and the filter are already in place.
        _HwaWriteMacReg(handle, TUNDRO_FCRECTL, TUNDRO_FCRECTL_ENABLE);
        return result;
    }
    for (u32 i = 0; i < entries; i++) {
        _HwaWriteMacReg(handle, TUNDRO_FCRETA(i), 0);
    }
    // The mask names the bits to keep, not those to clear, so it is applied without inversion. The
    // control register likewise loses only its enable bit here, while enabling overwrites it
    // whole.
    _HwaWriteMacReg(handle, TUNDRO_ETQF(TUNDRO_ETQF_FCOE_INDEX),
                    _HwaReadMacReg(handle, TUNDRO_ETQF(TUNDRO_ETQF_FCOE_INDEX)) &
                        TUNDRO_ETQF_FCOE_DISABLE_MASK);
    _HwaWriteMacReg(handle, TUNDRO_FCRECTL, _HwaReadMacReg(handle, TUNDRO_FCRECTL) & ~TUNDRO_FCRECTL_ENABLE);
    return HWA_SUCCESS;
}

// A filter is found again by its hash, and in perfect mode by its soft id too, so the flow passed
// in must match the one it was added with. The function returns nothing, so a caller cannot learn
// from it whether a filter was dropped.
void _HwaTundroRemoveStreamsortFilter(HWA_ADAPTER_HANDLE handle, tundro_stsr_flow_input* input, u32 index,
                                      u8 perfectMode) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // A soft id past the filters would spill out of its field of the command word.
    if (adapter == NULL || input == NULL ||
        index >= HwaGetMaxFilterCount(handle, HWA_STREAMSORT_FILTER_TYPE)) {
        return;
    }
    u32 command = 0;
    if (perfectMode == 1) {
        // The mask the add used: the compared fields of the flow, with the add's flow-type mask.
        tundro_stsr_flow_input mask;
        std::memset(&mask, 0xFF, sizeof(mask));
        mask.vm_pool = 0;
        mask.vlan_id = 0;
        mask.bkt_hash = 0;
        const u8* bytes = reinterpret_cast<const u8*>(input);
        u8* maskBytes = reinterpret_cast<u8*>(&mask);
        // Offset and size of each field that BuildFlow stops comparing when it is zero. A field
        // added to one list must be added to the other, or the add and the removal compute
        // different hashes.
        const std::size_t fields[][2] = {{offsetof(tundro_stsr_flow_input, addr_a), 4},
                                         {offsetof(tundro_stsr_flow_input, addr_b), 4},
                                         {offsetof(tundro_stsr_flow_input, flex_bytes), 2},
                                         {offsetof(tundro_stsr_flow_input, inner_mac), 1},
                                         {offsetof(tundro_stsr_flow_input, tunnel_type), 2},
                                         {offsetof(tundro_stsr_flow_input, tni_vni), 4}};
        for (const auto& field : fields) {
            // A field counts as zero only when all its bytes are, which makes the test independent
            // of byte order: an address with a single non-zero byte stays compared.
            bool zero = true;
            for (std::size_t b = 0; b < field[1]; b++) {
                zero = zero && bytes[field[0] + b] == 0;
            }
            if (zero) {
                std::memset(maskBytes + field[0], 0, field[1]);
            }
        }
        // The entry's code is not available here, only the flow type made from it, so the case is
        // recognised by the value 16 that code 13 alone produces.
        if (input->flow_type == FlowTypeOf(kFlowCodeWithoutPorts)) {
            mask.port_a = 0;
            mask.port_b = 0;
        }
        // BuildFlow leaves this to the shared add function; here it has to be set by hand before
        // the hash is computed.
        mask.flow_type = FlowTypeMaskOf(input->flow_type);
        const u16 hash = tundro_stsr_compute_perfect_hash_t102(input, &mask);
        // The shift binds tighter than the OR, so the soft id lands above the hash: index 5 and
        // hash 0x1234 give (5 << shift) | 0x1234.
        command = index << TUNDRO_STSRHASH_SOFT_ID_SHIFT | hash;
    } else {
        // Signature filters carry no soft id in the command; the index was only checked for its
        // range.
        command =
            tundro_stsr_compute_signature_hash_t102(tundro_stsr_flow_dword(input, 0), CommonWord(input));
    }
    // The hash register is loaded first because the command written next acts on its content.
    _HwaWriteMacReg(handle, TUNDRO_STSRHASH, command);
    _HwaWriteMacReg(handle, TUNDRO_STSRCMD, TUNDRO_STSRCMD_REMOVE_FLOW);
}

HWA_STATUS _HwaTundroSetupStreamsortFilters(HWA_ADAPTER_HANDLE handle, u8 enable) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "In function _HwaTundroSetupStreamsortFilters\n");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    tundro_hw* hw = &iface->hw;
    // Switching off resets the filter tables as a whole instead of removing entries one by one, so
    // it works without a configured table.
    if (enable == 0) {
        (void)tundro_reinit_stsr_tables_t102(hw);
        return HWA_SUCCESS;
    }
    const auto* table = static_cast<const HWA_TUNDRO_STREAMSORT_FILTER*>(adapter->StreamsortConfig.Table);
    if (table == NULL) {
        return HWA_INITIALIZATION_FAILED;
    }
    const bool perfect = adapter->StreamsortConfig.PerfectFilters == 1;
    // The reset comes before the mode setup and the adds, because run later it would wipe the
    // filters just written.
    if (adapter->StreamsortConfig.ReinitTables == 1) {
        (void)tundro_reinit_stsr_tables_t102(hw);
    }
    const bool tunnel = TunnelMode(adapter);
    if (perfect) {
        (void)tundro_init_stsr_perfect_t102(hw, HWA_TUNDRO_STREAMSORT_SIZE_CODE, tunnel);
    } else {
        (void)tundro_init_stsr_signature_t102(hw, HWA_TUNDRO_STREAMSORT_SIZE_CODE);
    }
    const u32 count = HwaGetMaxFilterCount(handle, HWA_STREAMSORT_FILTER_TYPE);
    for (u32 i = 0; i < count; i++) {
        const HWA_TUNDRO_STREAMSORT_FILTER& entry = table[i];
        // 0 adds the entry, 1 removes it, and larger values leave the filter as it is.
        if (entry.remove > 1) {
            continue;
        }
        tundro_stsr_flow_input input;
        tundro_stsr_flow_input mask;
        BuildFlow(entry, tunnel, &input, &mask);
        if (entry.remove == 1) {
            // The flow comes from the same BuildFlow call an add would use, which is what makes
            // the hashes agree. In perfect mode the table position is the soft id, so an entry
            // must stay at its index between being added and being removed.
            _HwaTundroRemoveStreamsortFilter(handle, &input, i, perfect ? 1 : 0);
        } else if (perfect) {
            (void)tundro_stsr_add_perfect_filter_t102(hw, &input, &mask, static_cast<u16>(i), entry.rx_queue,
                                                      tunnel);
        } else {
            // Signature mode takes neither the mask nor the table index: the filter is described
            // by its two hash words and the receive queue.
            tundro_stsr_add_signature_filter_t102(hw, tundro_stsr_flow_dword(&input, 0), CommonWord(&input),
                                                  entry.rx_queue);
        }
    }
    // Success means the table was gone through; results of the individual shared calls are not
    // part of it.
    return HWA_SUCCESS;
}
