// The 10-gigabit family's receive-filter services for the generic filter tests: the five-tuple filter set
// of the five-tuple test (t102 and t104) and the Streamsort filter that steers tunnelled (NVGRE and
// VXLAN) frames to a queue (t105 on).
//
// Diagnostics-layer code (tundro_d.h binds it to SetupFiveTupleFilter and
// ConfigureFiltersForTunneledPackets).
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// The flow-type code of the tunnel filter: a flow without ports, so any tunnelled frame matches.
#define TEVO_TUNDRO_TUNNEL_FLOW_CODE 13u
// The remove byte of a Streamsort entry that is not in use (the family skips it).
#define TEVO_TUNDRO_STREAMSORT_UNUSED 2u

// Five-tuple filter kinds: filter i has kind i mod 7 + 1. Kinds 1 to 3 compare every field (TCP, UDP,
// SCTP); 4 leaves the source port out, 5 the source address, 6 both ports (protocol i mod 3 for 4 to 6);
// kind 7 compares the protocol alone and steers to that protocol's queue at the lowest priority.
#define TEVO_TUNDRO_FIVE_TUPLE_KINDS 7u
// Field-mask bits of an entry: the fields left out of the comparison.
#define TEVO_TUNDRO_TUPLE_SKIP_SOURCE_ADDRESS 0x1u
#define TEVO_TUNDRO_TUPLE_SKIP_DESTINATION_ADDRESS 0x2u
#define TEVO_TUNDRO_TUPLE_SKIP_SOURCE_PORT 0x4u
#define TEVO_TUNDRO_TUPLE_SKIP_DESTINATION_PORT 0x8u
#define TEVO_TUNDRO_TUPLE_PROTOCOL_ONLY 0xFu
// Priorities: an exact filter wins over a protocol-only one that also matches.
#define TEVO_TUNDRO_TUPLE_PRIORITY_EXACT 7u
#define TEVO_TUNDRO_TUPLE_PRIORITY_PROTOCOL 1u

// Slot SetupFiveTupleFilter (filterRequest: an HWA_FIVE_TUPLE_FILTER_CONFIG whose table the caller sized
// for HwaGetMaxFilterCount(handle, 1) entries). Fills every entry (kinds above; addresses i + 1 and
// i + 0x101, ports i + 0x201 and i + 1; queue i mod the receive-queue count, the protocol's queue for kind
// 7), the protocol queues (TCP, UDP, SCTP on queues 1, 2, 3 modulo the queue count), allows every
// protocol, clears the old filters and hands the set to the adapter (HwaSetFiveTupleFilters, table
// included); the adapter programs it when its five-tuple offload is switched on. Its status; 1 for a
// missing node, request or table, 0xC86B8014 when the adapter has no five-tuple filters.
HWA_STATUS _TevoTundroSetupFiveTupleFilter(TEVO_ADAPTER_NODE* node, void* filterRequest);

// Slot ConfigureFiltersForTunneledPackets: one perfect Streamsort filter in tunnel mode that steers every
// tunnelled frame to `queue`, the rest of the table marked unused, stored with HwaSetStreamsortFilters;
// params->EnableOffloads becomes the Streamsort offload alone, so that the next adapter start
// programs it. 0; 1 when the adapter has no Streamsort filters or the set cannot be stored, or for a
// missing node or record; 0xC86A0002 with "Failed to allocate memory for Streamsort filters.\n" when the
// table cannot be had. The family binds no remove: the filter stays until the table is programmed anew.
HWA_STATUS _TevoTundroConfigureFiltersForTunneledPackets(TEVO_ADAPTER_NODE* node, u32 queue,
                                                         TEVO_TXRX_PARAMETERS* params);
