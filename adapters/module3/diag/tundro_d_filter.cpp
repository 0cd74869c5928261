// The 10-gigabit family's receive-filter services for the generic filter tests (tundro_d_filter.h).
#include "tundro_d_filter.h"

#include <cstring>

#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevodiag_frame.h"
#include "tundro_d.h"
#include "../tundro_filters.h"

namespace {

// One bit per protocol index, so bits 0 to 2 line up with QueueByProtocol[0] to [2] and with the
// protocol numbers in kKinds; a protocol added to one must be added to the others.
constexpr u16 kAllProtocols = 7; // TCP, UDP and SCTP
constexpr u32 kProtocols = 3;
// The bases keep the two address ranges apart: sources run from 1 and destinations from 0x101, so
// they do not meet until there are more than 256 filters.
constexpr u32 kDestinationAddressBase = 0x101;
constexpr u32 kSourcePortBase = 0x201;

struct TupleKind {
    u8 protocol; // 0 TCP, 1 UDP, 2 SCTP; kAnyProtocol: i mod 3
    u8 skip;     // fields left out of the comparison
};
constexpr u8 kAnyProtocol = 0xFF;
// The row order is the kind numbering of the header. Seven rows and three protocols share no
// factor, so a row with kAnyProtocol meets a different protocol on each pass: the fourth row is
// used by filters 3, 10 and 17, which take TCP, UDP and SCTP.
constexpr TupleKind kKinds[TEVO_TUNDRO_FIVE_TUPLE_KINDS] = {
    {0, 0},
    {1, 0},
    {2, 0},
    {kAnyProtocol, TEVO_TUNDRO_TUPLE_SKIP_SOURCE_PORT},
    {kAnyProtocol, TEVO_TUNDRO_TUPLE_SKIP_SOURCE_ADDRESS},
    {kAnyProtocol, TEVO_TUNDRO_TUPLE_SKIP_SOURCE_PORT | TEVO_TUNDRO_TUPLE_SKIP_DESTINATION_PORT},
    {kAnyProtocol, TEVO_TUNDRO_TUPLE_PROTOCOL_ONLY},
};

} // namespace

HWA_STATUS _TevoTundroSetupFiveTupleFilter(TEVO_ADAPTER_NODE* node, void* filterRequest) {
    auto* request = static_cast<HWA_FIVE_TUPLE_FILTER_CONFIG*>(filterRequest);
    if (node == NULL || request == NULL || request->Table == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 filters = HwaGetMaxFilterCount(handle, HWA_FIVE_TUPLE_FILTER_TYPE);
    if (filters == 0) {
        return _TevoMakeStatus(TEVO_STATUS_TEST_NOT_SUPPORTED);
    }
    u32 queues = HwaGetReceiveQueueCount(handle);
    // The count is a divisor below, so an adapter reporting no queues is treated as having queue 0
    // alone.
    if (queues == 0) {
        queues = 1;
    }
    request->ProtocolMask = kAllProtocols;
    for (u32 p = 0; p < kProtocols; p++) {
        // With four queues this gives 1, 2, 3; with two it wraps to 1, 0, 1; with one, everything
        // lands on queue 0.
        request->QueueByProtocol[p] = (p + 1) % queues;
    }
    auto* table = static_cast<HWA_TUPLE_FILTER*>(request->Table);
    for (u32 i = 0; i < filters; i++) {
        const TupleKind& kind = kKinds[i % TEVO_TUNDRO_FIVE_TUPLE_KINDS];
        HWA_TUPLE_FILTER& entry = table[i];
        std::memset(&entry, 0, sizeof(entry));
        entry.SourceAddress = i + 1;
        entry.DestinationAddress = i + kDestinationAddressBase;
        entry.SourcePort = static_cast<u16>(i + kSourcePortBase);
        entry.DestinationPort = static_cast<u16>(i + 1);
        entry.Protocol = kind.protocol == kAnyProtocol ? static_cast<u8>(i % kProtocols) : kind.protocol;
        entry.MaskFlags = kind.skip;
        const bool protocolOnly = kind.skip == TEVO_TUNDRO_TUPLE_PROTOCOL_ONLY;
        entry.Priority = protocolOnly ? TEVO_TUNDRO_TUPLE_PRIORITY_PROTOCOL : TEVO_TUNDRO_TUPLE_PRIORITY_EXACT;
        // With four queues, filter 5 goes to queue 1 (5 mod 4), but filter 13 compares only its
        // protocol, 13 mod 3 = 1 (UDP), and so takes the UDP queue, 2. The protocol queues must
        // therefore be filled before this loop.
        entry.Queue = static_cast<u8>(protocolOnly ? request->QueueByProtocol[entry.Protocol] : i % queues);
        entry.ControlFlag = 1;
    }
    request->ClearAllFilters = 1;
    return HwaSetFiveTupleFilters(handle, request, TRUE);
}

HWA_STATUS _TevoTundroConfigureFiltersForTunneledPackets(TEVO_ADAPTER_NODE* node, u32 queue,
                                                         TEVO_TXRX_PARAMETERS* params) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 filters = HwaGetMaxFilterCount(handle, HWA_STREAMSORT_FILTER_TYPE);
    if (filters == 0) {
        return 1;
    }
    // The filter record carries the queue in a byte: a queue the adapter does not have would steer the
    // frames to another one.
    if (queue >= HwaGetReceiveQueueCount(handle)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Receive queue %u out of range for the tunnel filter.\n",
                            queue);
        return 1;
    }
    // An assignment, not an OR: the caller's other offloads are dropped, and they stay dropped if
    // the allocation or the store below fails.
    params->EnableOffloads = HWA_OFFLOAD_STREAMSORT_FILTER;
    const u32 bytes = filters * static_cast<u32>(sizeof(HWA_TUNDRO_STREAMSORT_FILTER));
    auto* table = static_cast<HWA_TUNDRO_STREAMSORT_FILTER*>(HwaAllocateMemory(bytes, __FILE__, __LINE__));
    if (table == NULL) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Failed to allocate memory for Streamsort filters.\n");
        return HWA_NOT_ENOUGH_SPACE;
    }
    std::memset(table, 0, bytes);
    // Every field of the first filter is 0, so none is compared: any tunnelled frame matches it.
    table[0].flow_type_code = TEVO_TUNDRO_TUNNEL_FLOW_CODE;
    table[0].rx_queue = static_cast<u8>(queue);
    table[0].mode_word = HWA_TUNDRO_STREAMSORT_TUNNEL_MODE;
    // Entry 0 is live with a remove byte of 0, so clearing the table is not enough to retire the
    // others; each needs the explicit mark.
    for (u32 i = 1; i < filters; i++) {
        table[i].remove = TEVO_TUNDRO_STREAMSORT_UNUSED;
    }
    HWA_STREAMSORT_FILTER_CONFIG config;
    std::memset(&config, 0, sizeof(config));
    config.Table = table;
    config.PerfectFilters = 1;
    config.ReinitTables = 1;
    config.DerivedFlowQueue = queue;
    const HWA_STATUS stored = HwaSetStreamsortFilters(handle, &config, TRUE);
    // Freed whether or not the store succeeded; the status was taken first so that it can still
    // decide the result.
    HwaFreeMemory(table, __FILE__, __LINE__);
    return stored == HWA_SUCCESS ? HWA_SUCCESS : 1;
}
