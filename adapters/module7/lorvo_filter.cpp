// The family's switch-filter entry points.
#include "lorvo_filter.h"

#include <cstring>

#include "hwaprim.h"
#include "hwastatus.h"
#include "lorvo_i.h"
#include "shared/lorvo_switch_rules.h"

namespace {

// Turns flat filter descriptions into switch filters and hands them to the shared rule code. The
// single and batch entry points all end in _HwaLorvoUpdateSwitchFilters, which builds every item
// first, links the items into one list per description type and then runs one add or remove
// routine per list. The type indexes the kind table, both routine tables and the lists, so their
// orders must agree. Results travel back in RuleId and Status of the caller's descriptions.
constexpr u32 kFilterTypes = 4;
// These limits are exclusive: 1 << 10 is 1024, so 1023 is the highest VSI or list id accepted.
constexpr u32 kVsiIdLimit = 1u << 10;
constexpr u32 kQueueIdLimit = 1u << 11;
constexpr u32 kSourceLimit = 1u << 16;

// Lookup type and match bytes of each description type; the match bytes lie as the switch filter keeps
// them (MAC; MAC then VLAN id; VLAN id; ethertype then MAC).
struct FilterKind {
    u32 lkup_type;
    u32 match_bytes;
};
// Rows follow HWA_LORVO_FILTER_* 0 to 3. No match_bytes may exceed the 8 bytes of Match, which
// _HwaLorvoBuildSwitchFilter copies from.
constexpr FilterKind kKinds[kFilterTypes] = {
    {LORVO_SW_LKUP_MAC, 6},
    {LORVO_SW_LKUP_MAC_VLAN, 8},
    {LORVO_SW_LKUP_VLAN, 2},
    {LORVO_SW_LKUP_ETHERTYPE_MAC, 8},
};

using ListOp = lorvo_status (*)(lorvo_hw* hw, lorvo_list_entry* list);
constexpr ListOp kAdd[kFilterTypes] = {lorvo_add_mac_filters, lorvo_add_mac_vlan_filters,
                                       lorvo_add_vlan_filters, lorvo_add_ethertype_filters};
constexpr ListOp kRemove[kFilterTypes] = {lorvo_remove_mac_filters, lorvo_remove_mac_vlan_filters,
                                          lorvo_remove_vlan_filters, lorvo_remove_ethertype_filters};

} // namespace

u32 _HwaLorvoBuildSwitchFilter(const HWA_LORVO_SWITCH_FILTER* description, lorvo_sw_filter* filter) {
    // Type must be checked before it indexes kKinds, and Source before it is narrowed to 16 bits.
    if (description == NULL || filter == NULL || description->Type >= kFilterTypes ||
        description->Action > LORVO_DROP_PACKET || description->Source >= kSourceLimit) {
        return HWA_PARAMETER_INVALID;
    }
    switch (description->Action) {
    case LORVO_FWD_TO_VSI:
    case LORVO_FWD_TO_VSI_LIST:
        if (description->ForwardId >= kVsiIdLimit) {
            return HWA_PARAMETER_INVALID;
        }
        break;
    case LORVO_FWD_TO_Q:
    case LORVO_FWD_TO_QGRP:
        if (description->ForwardId >= kQueueIdLimit) {
            return HWA_PARAMETER_INVALID;
        }
        break;
    default:
        break;
    }
    const FilterKind& kind = kKinds[description->Type];
    // Built in a local and copied out at the end, so a refused description leaves the caller's
    // filter untouched.
    lorvo_sw_filter f{};
    f.lkup_type = static_cast<s32>(kind.lkup_type);
    f.fltr_act = description->Action;
    f.flag = description->Direction;
    f.src = static_cast<u16>(description->Source);
    // Every filter the rule code adds here is a Tx rule of a VSI, which it accepts only from a VSI source.
    f.src_id = LORVO_SRC_ID_VSI;
    std::memcpy(f.l_data.raw, description->Match, kind.match_bytes);
    // For a drop, ForwardId is ignored and fwd_id keeps its initial zero.
    if (description->Action != LORVO_DROP_PACKET) {
        f.fwd_id = static_cast<u16>(description->ForwardId);
    }
    *filter = f;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoUpdateSwitchFilters(HWA_ADAPTER_HANDLE handle, HWA_LORVO_SWITCH_FILTER* descriptions,
                                        u32 count, u8 add) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL || (descriptions == NULL && count != 0)) {
        return HWA_PARAMETER_INVALID;
    }
    lorvo_hw* hw = &iface->Hw;
    lorvo_sw_filter_item* items = NULL;
    if (count != 0) {
        // The allocator takes a 32-bit size, so a count whose product would wrap is refused before
        // the multiplication.
        if (count > 0xFFFFFFFFu / sizeof(lorvo_sw_filter_item)) {
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
        items = static_cast<lorvo_sw_filter_item*>(
            HwaAllocateMemory(count * static_cast<u32>(sizeof(lorvo_sw_filter_item)), __FILE__, __LINE__));
        if (items == NULL) {
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
    }
    // The lists link entries embedded in `items`, so the array may be freed only after the
    // routines have run.
    lorvo_list_entry lists[kFilterTypes];
    for (lorvo_list_entry& list : lists) {
        lorvo_list_init_head(&list);
    }
    HWA_STATUS status = HWA_SUCCESS;
    // The first malformed description ends the loop, and the status then keeps every list from the
    // switch.
    for (u32 i = 0; i < count && status == HWA_SUCCESS; i++) {
        status = _HwaLorvoBuildSwitchFilter(&descriptions[i], &items[i].fltr_info);
        if (status == HWA_SUCCESS) {
            items[i].status = static_cast<s32>(descriptions[i].Status);
            lorvo_list_add_tail(&items[i].list_entry, &lists[descriptions[i].Type]);
        }
    }
    if (status == HWA_SUCCESS) {
        const ListOp* ops = add ? kAdd : kRemove;
        // A failing list does not stop the later ones: if type 0 fails and the others succeed, the
        // call still reports failure.
        for (u32 t = 0; t < kFilterTypes; t++) {
            if (ops[t](hw, &lists[t]) != LORVO_SUCCESS) {
                status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
            }
        }
        // Linking never moved the items, so index i still pairs each one with its description.
        for (u32 i = 0; i < count; i++) {
            descriptions[i].RuleId = items[i].fltr_info.fltr_rule_id;
            descriptions[i].Status = static_cast<u32>(items[i].status);
        }
    }
    if (items != NULL) {
        HwaFreeMemory(items, __FILE__, __LINE__);
    }
    return status;
}

HWA_STATUS _HwaLorvoAddSwitchFilter(HWA_ADAPTER_HANDLE handle, HWA_LORVO_SWITCH_FILTER* description) {
    return _HwaLorvoUpdateSwitchFilters(handle, description, 1, 1);
}

HWA_STATUS _HwaLorvoRemoveSwitchFilter(HWA_ADAPTER_HANDLE handle, HWA_LORVO_SWITCH_FILTER* description) {
    return _HwaLorvoUpdateSwitchFilters(handle, description, 1, 0);
}

HWA_STATUS _HwaLorvoAddSwitchFilters(HWA_ADAPTER_HANDLE handle, HWA_LORVO_SWITCH_FILTER* descriptions,
                                     u32 count) {
    return _HwaLorvoUpdateSwitchFilters(handle, descriptions, count, 1);
}

HWA_STATUS _HwaLorvoRemoveSwitchFilters(HWA_ADAPTER_HANDLE handle, HWA_LORVO_SWITCH_FILTER* descriptions,
                                        u32 count) {
    return _HwaLorvoUpdateSwitchFilters(handle, descriptions, count, 0);
}
