// The family's switch-filter entry points: a flat description of each receive filter (MAC, MAC+VLAN,
// VLAN, ethertype+MAC) becomes a switch filter, the filters are sorted into one list per lookup type and
// handed to the shared code's filter lists. Nothing installs them in the operation table; they are part of
// the family's library surface.
#pragma once
#include "device_i.h"
#include "shared/lorvo_switch.h"

// Description types.
#define HWA_LORVO_FILTER_MAC 0u
#define HWA_LORVO_FILTER_MAC_VLAN 1u
#define HWA_LORVO_FILTER_VLAN 2u
#define HWA_LORVO_FILTER_ETHERTYPE_MAC 3u

// One filter as the caller describes it (36 bytes).
struct HWA_LORVO_SWITCH_FILTER {
    u32 Type;      // HWA_LORVO_FILTER_*
    u8 Match[8];   // MAC; MAC then VLAN id; VLAN id; ethertype then MAC (16-bit values in host order)
    u16 Direction; // LORVO_FLTR_RX or LORVO_FLTR_TX
    u16 Reserved;
    u32 Action;    // lorvo_sw_fwd_act_type
    u32 Source;    // must fit in 16 bits
    u32 ForwardId; // VSI number or list id (10 bits), queue index (11 bits); unused for a drop
    u32 RuleId;    // out: the switch rule id
    u32 Status;    // in: the item's initial status; out: the rule code's result for the filter
};
static_assert(sizeof(HWA_LORVO_SWITCH_FILTER) == 36, "a filter description is 36 bytes");

// 0 and the filter in `filter`, or 1 (nothing written) for a type, action, source or forward id out of range.
u32 _HwaLorvoBuildSwitchFilter(const HWA_LORVO_SWITCH_FILTER* description, lorvo_sw_filter* filter);

// Adds or removes `count` filters: 1 for a malformed description or a missing adapter (nothing reaches the
// switch), 0xC86A2013 when the list items cannot be had, 0xC86A0A02 when a filter list failed (the others
// are still processed; each description then carries its rule id and status).
HWA_STATUS _HwaLorvoUpdateSwitchFilters(HWA_ADAPTER_HANDLE handle, HWA_LORVO_SWITCH_FILTER* descriptions,
                                        u32 count, u8 add);
HWA_STATUS _HwaLorvoAddSwitchFilter(HWA_ADAPTER_HANDLE handle, HWA_LORVO_SWITCH_FILTER* description);
HWA_STATUS _HwaLorvoRemoveSwitchFilter(HWA_ADAPTER_HANDLE handle, HWA_LORVO_SWITCH_FILTER* description);
HWA_STATUS _HwaLorvoAddSwitchFilters(HWA_ADAPTER_HANDLE handle, HWA_LORVO_SWITCH_FILTER* descriptions,
                                     u32 count);
HWA_STATUS _HwaLorvoRemoveSwitchFilters(HWA_ADAPTER_HANDLE handle, HWA_LORVO_SWITCH_FILTER* descriptions,
                                        u32 count);
