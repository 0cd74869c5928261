// The 100-gigabit family's diagnostics binding and node services (lorvo_d.h).
#include "lorvo_d.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevofamily.h"
#include "tevodiag_frame.h"
#include "../lorvo_i.h"
#include "../lorvo_pf_vsi.h"

// Binds a diagnostics node to the 100-gigabit family and answers its counter, link and statistics
// queries. _TevoLorvoInitializeFunctionTable fills the node's slots from kFill, and the node's
// context slot then allocates the block that the statistics summary refreshes and reads. The byte
// and packet counts take another road: through kTotals and ReadTotal they read the adapter's live
// record and leave that block alone. The context must therefore exist before a summary is asked
// for. The two sizes compared here must agree because the block receives a whole record from
// HwaGetAdapterStatistics.
static_assert(TEVO_LORVO_FAMILY_BLOCK_BYTES == HWA_LORVO_STATISTICS_BYTES,
              "the family block is the statistics record");

namespace {


// The running totals the counter and byte-count slots report: the VSI's counters of the family's live
// statistics record, as the last refresh left them.
BOOLEAN ReadTotal(TEVO_ADAPTER_NODE* node, TEVO_FAMILY_TOTAL total, u64* value) {
    // The record is looked up on each call, so a node whose adapter is closed or belongs to
    // another family gives FALSE and leaves *value untouched.
    const HWA_LORVO_ADAPTER_INTERFACE* iface = _TevoLorvoInterfaceOf(node);
    if (iface == NULL) {
        return FALSE;
    }
    const u64* live = iface->Statistics[0].Counters;
    switch (total) {
    // The byte counter comes first and the unicast, multicast and broadcast frame counts follow
    // it, hence + 1 to + 3: counts of 10, 2 and 1 give 13.
    case TEVO_TOTAL_PACKETS_SENT:
        *value = live[HWA_LORVO_STAT_VSI_TX_BYTES + 1] + live[HWA_LORVO_STAT_VSI_TX_BYTES + 2] +
                 live[HWA_LORVO_STAT_VSI_TX_BYTES + 3];
        break;
    case TEVO_TOTAL_BYTES_SENT:
        *value = live[HWA_LORVO_STAT_VSI_TX_BYTES];
        break;
    // Received bytes are the answer for any total without a case of its own, so a new kind of
    // total needs its own case.
    default:
        *value = live[HWA_LORVO_STAT_VSI_RX_BYTES];
        break;
    }
    return TRUE;
}

// One reader serves both byte-count handlers and the packet count, so the three draw on the same
// live counters.
constexpr TEVO_FAMILY_TOTALS kTotals = {ReadTotal, 0};

// The sum of `n` counters of a statistics record from `first` on.
u64 Sum(const u64* record, u32 first, u32 n) {
    // No bound is checked here: first + n must stay within the record's 97 counters.
    u64 sum = 0;
    for (u32 i = 0; i < n; i++) {
        sum += record[first + i];
    }
    return sum;
}

// The fill: the generic engines, then the family's own handlers, on every adapter. The family offers
// neither the generic sender nor the fixed-count and variable-size tests; the Loopback slot stays empty
// (the family's loopback engine is reached through its MAC loopback test).
constexpr u16 kNotOffered[] = {
    TEVO_FUNCTION_SLOT(TestFixedCountTransmit),
    TEVO_FUNCTION_SLOT(TestFixedCountReceive),
    TEVO_FUNCTION_SLOT(TestSender),
    TEVO_FUNCTION_SLOT(TestVariableSizeTransmitAndReceive),
};
constexpr TEVO_FUNCTION_GROUP kNotOfferedGroup = TEVO_FUNCTION_GROUP_OF(kNotOffered);

HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kFamilySlots = {
    .CountTransmittedPacket = _TevoLorvoCountReceivedPacket,
    .InitializeFamilyContext = _TevoLorvoInitializeFamilyContext,
    .GetDefaultLinkSettings = _TevoLorvoGetLinkState,
    .ConfigureForFlags = _TevoLorvoConfigureForFlags,
    .TestMacLoopback = _TevoLorvoTestMacLoopback,
    .TestAdapterRegisters = _TevoLorvoTestAdapterRegisters,
    .TestEeprom = _TevoLorvoTestEeprom,
    .GetTransmittedByteCount = _TevoLorvoGetTransmittedByteCount,
    .GetReceivedByteCount = _TevoLorvoGetReceivedByteCount,
    .GetSupportedTests = _TevoLorvoGetSupportedTests,
    .GetStatisticsSummary = _TevoLorvoGetStatisticsSummary,
};

// The order matters: the generic row comes first, so that the family's row can empty the slots in
// kNotOffered and put its own handlers over generic ones.
constexpr TEVO_FILL_ROW kFill[] = {
    _TevoGenericEngineRow,
    {.Applies = _TevoFillAlways, .Clear = &kNotOfferedGroup, .Store = &kFamilySlots},
};
HWA_PARTIAL_TABLE_END

} // namespace

HWA_LORVO_ADAPTER_INTERFACE* _TevoLorvoInterfaceOf(TEVO_ADAPTER_NODE* node) {
    return static_cast<HWA_LORVO_ADAPTER_INTERFACE*>(
        _TevoFamilyRecordOf(node, _TevoLorvoInitializeFunctionTable));
}

HWA_LORVO_ADAPTER_INTERFACE* _TevoLorvoCheckedInterface(TEVO_ADAPTER_NODE* node, const char* test) {
    // The handle is fetched before the checks so that the message can print it when they fail; a
    // NULL node is printed with a NULL handle.
    HWA_ADAPTER_HANDLE h = node != NULL ? node->AdapterHandle : NULL;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(h);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _TevoLorvoInterfaceOf(node);
    if (adapter == NULL || iface == NULL) {
        // __LINE__ is a line of this function, not of the test, so the name in `test` is what
        // tells the callers apart.
        HwaMaskedDebugPrintWithLocation(TEVO_DEBUG_TEST_ERRORS, test, __LINE__,
                                        "Adapter handle is not valid: %p, %p\n", static_cast<void*>(node),
                                        static_cast<void*>(h));
        return NULL;
    }
    return iface;
}

// ---- binding ---------------------------------------------------------------------------------------------

HWA_STATUS _TevoLorvoInitializeFunctionTable(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const TEVO_FILL_CONTEXT context = {node, 0, NULL};
    _TevoApplyFill(&node->FunctionTable, &context, TEVO_FILL_OF(kFill));
    return HWA_SUCCESS;
}

HWA_STATUS _TevoLorvoInitializeFamilyContext(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return _TevoAllocateFamilyContext(node, TEVO_LORVO_FAMILY_BLOCK_BYTES);
}

HWA_STATUS _TevoLorvoConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags) {
    (void)initFlags;
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    node->DefaultLoopbackMode = HWA_LOOPBACK_MAC;
    return HWA_SUCCESS;
}

HWA_STATUS _TevoLorvoGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count) {
    if (node == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // *count is the capacity on entry and the full number on return. With the kernel driver five
    // tests are listed, so a capacity of 3 ends with *count at 5 and HWA_NOT_ENOUGH_SPACE; in
    // driverless mode the number is 4.
    TEVO_TEST_LIST list(testIds, *count);
    list.Add({TEVO_TEST_REGISTER, TEVO_TEST_EEPROM});
    // The MAC loopback needs the transmit and receive path the kernel driver gives.
    if (!HwaIsDriverlessMode()) {
        list.Add(TEVO_TEST_MAC_LOOPBACK);
    }
    list.Add({TEVO_TEST_NETWORK, TEVO_TEST_LINK});
    *count = list.Count();
    return list.Fitted() ? HWA_SUCCESS : HWA_NOT_ENOUGH_SPACE;
}

HWA_STATUS _TevoLorvoGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    return _TevoGetByteTotal(node, bytes, TEVO_TOTAL_BYTES_SENT, &kTotals);
}

HWA_STATUS _TevoLorvoGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    return _TevoGetByteTotal(node, bytes, TEVO_TOTAL_BYTES_RECEIVED, &kTotals);
}

// Counts sent packets in spite of its name, which is why it sits in the CountTransmittedPacket
// slot; `params` has no part in it.
HWA_STATUS _TevoLorvoCountReceivedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    (void)params;
    return _TevoCountSentPackets(node, &kTotals);
}

HWA_STATUS _TevoLorvoGetLinkState(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings) {
    return _TevoAutoNegLinkDefaults(node, settings, 0, "ERROR: Could not get default AN Link Speed.\n");
}

HWA_STATUS _TevoLorvoGetStatisticsSummary(TEVO_ADAPTER_NODE* node, void* summary) {
    if (node == NULL || summary == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    auto* record = static_cast<TEVO_LORVO_STATISTICS_SUMMARY*>(summary);
    // Zeroed before the steps that can fail, so an early return leaves zeros and not the caller's
    // old contents.
    std::memset(record, 0, sizeof(*record));
    auto* block = static_cast<u64*>(node->FamilyContext);
    // The block is missing when _TevoLorvoInitializeFamilyContext has not run for this node or
    // could not allocate it.
    if (block == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_FUNCTION_ENTRY,
                            "Error: Couldn't get pointer to Hw Statistics \n");
        return _TevoMakeStatus(TEVO_STATUS_OPERATOR_TERMINATION);
    }
    // A refresh that failed says why itself; the record stays zeroed rather than showing stale counts.
    const HWA_STATUS status =
        HwaGetAdapterStatistics(node->AdapterHandle, block, TEVO_LORVO_FAMILY_BLOCK_BYTES);
    if (status != HWA_SUCCESS) {
        return status;
    }
    record->Counter[0] = block[HWA_LORVO_STAT_VSI_RX_DISCARDS];
    record->Counter[1] = block[TEVO_LORVO_COUNTER_PORT_ERRORS_A];
    record->Counter[2] = block[TEVO_LORVO_COUNTER_PORT_ERRORS_B];
    record->Counter[3] = Sum(block, HWA_LORVO_STAT_RX_UNICAST, 3);
    record->Counter[4] = Sum(block, HWA_LORVO_STAT_TX_UNICAST, 3);
    // The + 1 steps over the VSI's byte counter, so that bytes are not added to the three frame
    // counts behind it.
    record->Counter[5] = Sum(block, HWA_LORVO_STAT_VSI_RX_BYTES + 1, 3);
    record->Counter[6] = Sum(block, HWA_LORVO_STAT_VSI_TX_BYTES + 1, 3);
    return HWA_SUCCESS;
}
