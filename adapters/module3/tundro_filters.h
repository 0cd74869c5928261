// The receive filters the diagnostics' filter tests steer packets with: five-tuple filters, Streamsort
// flow filters (through shared/tundro_stsr.h), EtherType queue filters with the congestion-notification
// (BCN) extras, and the FCoE receive filters; and the filter capacities.
#pragma once
#include <cstddef>

#include "device_api_testcfg.h"
#include "device_i.h"
#include "shared/tundro_stsr.h"

// Capacities by filter type: EtherType filters, five-tuple filters, Streamsort filters.
#define HWA_TUNDRO_ETHERTYPE_FILTERS 8u
#define HWA_TUNDRO_FIVE_TUPLE_FILTERS 128u
#define HWA_TUNDRO_STREAMSORT_FILTERS 8191u
#define HWA_TUNDRO_ETHERTYPE_FILTER_TYPE 0u
// The Streamsort table size code the set-up uses, and the mode word of the first entry that selects
// tunnel mode.
#define HWA_TUNDRO_STREAMSORT_SIZE_CODE 3u
#define HWA_TUNDRO_STREAMSORT_TUNNEL_MODE 0x400000u

// One Streamsort filter entry (64 bytes) as the family reads it. The diagnostics library writes the same
// entries through its own view (HWA_STREAMSORT_FILTER), so every field the family reads sits where the
// library puts the same meaning: the IPv4 source and destination words close the library's address
// arrays, the ports, match word, L4 selector, queue and mode word share its bytes, and the tunnel fields
// use bytes the library leaves spare.
struct HWA_TUNDRO_STREAMSORT_FILTER {
    u8 reserved0[16];
    u32 match_word_a; // the source IPv4 word (address A), byte-swapped into the flow (0: not compared)
    u8 reserved1[12];
    u32 match_word_b; // the destination IPv4 word (address B)
    u16 match_port_a; // source and destination ports, their bytes swapped into the flow
    u16 match_port_b;
    u16 match_flex; // flexible bytes (0: not compared)
    u8 reserved2;
    u8 flow_type_code; // 0, 1, 2, 10, 11, 12, 13 (13: without ports)
    u8 rx_queue;
    u8 reserved3;       // the library's queue flag, not read here
    u8 remove;          // 0 add, 1 remove, other values skip the entry
    u8 tunnel_mac_byte; // tunnel mode: first byte of the inner MAC address (0: not compared)
    u16 tunnel_kind;    // tunnel mode: the tunnel type (0: not compared)
    u16 reserved4;
    u32 tunnel_id; // tunnel mode: TNI/VNI (0: not compared)
    u32 reserved5;
    u32 mode_word; // read from the first entry: HWA_TUNDRO_STREAMSORT_TUNNEL_MODE
};
static_assert(sizeof(HWA_TUNDRO_STREAMSORT_FILTER) == 64, "a Streamsort filter entry is 64 bytes");
static_assert(sizeof(HWA_TUNDRO_STREAMSORT_FILTER) == sizeof(HWA_STREAMSORT_FILTER), "one entry, two views");
static_assert(offsetof(HWA_TUNDRO_STREAMSORT_FILTER, match_word_a) ==
                  offsetof(HWA_STREAMSORT_FILTER, SourceAddress) + 3 * sizeof(u32),
              "address A is the source IPv4 word");
static_assert(offsetof(HWA_TUNDRO_STREAMSORT_FILTER, match_word_b) ==
                  offsetof(HWA_STREAMSORT_FILTER, DestinationAddress) + 3 * sizeof(u32),
              "address B is the destination IPv4 word");
static_assert(offsetof(HWA_TUNDRO_STREAMSORT_FILTER, match_port_a) == offsetof(HWA_STREAMSORT_FILTER, SourcePort),
              "port A is the source port");
static_assert(offsetof(HWA_TUNDRO_STREAMSORT_FILTER, match_port_b) ==
                  offsetof(HWA_STREAMSORT_FILTER, DestinationPort),
              "port B is the destination port");
static_assert(offsetof(HWA_TUNDRO_STREAMSORT_FILTER, match_flex) == offsetof(HWA_STREAMSORT_FILTER, EtherType),
              "the flexible bytes are the library's match word");
static_assert(offsetof(HWA_TUNDRO_STREAMSORT_FILTER, flow_type_code) == offsetof(HWA_STREAMSORT_FILTER, Selector),
              "the flow-type code is the selector (0 TCP, 1 UDP, 2 SCTP)");
static_assert(offsetof(HWA_TUNDRO_STREAMSORT_FILTER, rx_queue) == offsetof(HWA_STREAMSORT_FILTER, Queue),
              "one receive queue byte");
static_assert(offsetof(HWA_TUNDRO_STREAMSORT_FILTER, remove) == offsetof(HWA_STREAMSORT_FILTER, Erase),
              "the remove byte is the library's erase byte");
static_assert(offsetof(HWA_TUNDRO_STREAMSORT_FILTER, tunnel_mac_byte) >= offsetof(HWA_STREAMSORT_FILTER, Other3) &&
                  offsetof(HWA_TUNDRO_STREAMSORT_FILTER, tunnel_id) + sizeof(u32) <=
                      offsetof(HWA_STREAMSORT_FILTER, Mode),
              "the tunnel fields use the library's spare bytes");
static_assert(offsetof(HWA_TUNDRO_STREAMSORT_FILTER, mode_word) == offsetof(HWA_STREAMSORT_FILTER, Mode),
              "one mode word");

// Filter capacity by type (0 for the t101 and unknown types).
u32 _HwaTundroGetMaxFilterCount(HWA_ADAPTER_HANDLE handle, u32 filterType);
// Stores the default five-tuple list (one entry marked for removal, clear first). Always 0.
HWA_STATUS _HwaTundroSetDefaultFiveTupleFilters(HWA_ADAPTER_HANDLE handle);
// Programs (enable) or clears (disable) the five-tuple filters: 0, or 0xC86A8001 without a table.
HWA_STATUS _HwaTundroSetupTupleFilters(HWA_ADAPTER_HANDLE handle, u8 enable);
// Clears five-tuple filter `index`; an index past the filters is ignored.
void _HwaTundroClearFiveTupleFilter(HWA_ADAPTER_HANDLE handle, u32 index);
// EtherType filter `filter` (modulo the capacity) to `queue` (modulo the receive queues); always matches
// EtherType 0x8886, `etherType` 0x8886 adds the BCN extras. 0, or 0xC86A0003 on a t101 or without queues.
HWA_STATUS _HwaTundroSetEtherTypeQueueFilter(HWA_ADAPTER_HANDLE handle, u8 queue, u8 filter, u16 etherType,
                                             s32 enable);
// 0; 0xC86A2026 when enabling on a t101.
HWA_STATUS _HwaTundroConfigureBcn(HWA_ADAPTER_HANDLE handle, u8 enable);
HWA_STATUS _HwaTundroSetFcoeLegacyMode(HWA_ADAPTER_HANDLE handle, BOOLEAN legacy);
// 0, 1 for a bad handle, or the status of the first redirection write that fails.
HWA_STATUS HwaTundroEnableRxFcoeFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// Programs (enable) the Streamsort filters of the adapter's table or re-initialises the tables
// (disable): 0, or 0xC86A8001 without a table. Failures of single filters are not kept.
HWA_STATUS _HwaTundroSetupStreamsortFilters(HWA_ADAPTER_HANDLE handle, u8 enable);
// Removes the filter of `input` (the flow as the set-up builds it; changed in place in perfect mode) at
// soft id `index` (ignored past the filters).
void _HwaTundroRemoveStreamsortFilter(HWA_ADAPTER_HANDLE handle, tundro_stsr_flow_input* input, u32 index,
                                      u8 perfectMode);
