// The switch-host family's diagnostics binding and node services (zandor_d.h).
#include "zandor_d.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevofamily.h"
#include "tevodiag_basic.h"
#include "tevodiag_checksum.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_responder.h"
#include "tevodiag_ring.h"
#include "tevodiag_rss.h"
#include "tevodiag_vlanfilter.h"
#include "../zandor_i.h"
#include "../zandor_mactypes.h"

static_assert(TEVO_ZANDOR_FAMILY_BLOCK_BYTES == sizeof(zandor_hw_stats),
              "the family block is the statistics area");
static_assert(TEVO_ZANDOR_STATISTICS_QUEUES == ZANDOR_MAX_QUEUES, "the statistics area's queue records");

namespace {

// Every adapter of the family gets these tests, in this order; the flash test follows when the flash
// window is there.
constexpr u32 kSupportedTests[] = {
    TEVO_TEST_REGISTER,
    TEVO_TEST_TX_CHECKSUM_OFFLOAD,
    TEVO_TEST_RX_CHECKSUM_OFFLOAD,
    TEVO_TEST_TSO,
    TEVO_TEST_LOOPBACK,
    TEVO_TEST_SWITCH_LOOPBACK,
    TEVO_TEST_MSIX_INTERRUPTS,
    TEVO_TEST_RSS_OFFLOAD,
    TEVO_TEST_VLAN,
    TEVO_TEST_PUSH_MODE,
    TEVO_TEST_LINK,
};

// The running totals the counter and byte-count slots report: the current queue's counters of the
// module's statistics area, brought up to date for the direction read.
BOOLEAN ReadTotal(TEVO_ADAPTER_NODE* node, TEVO_FAMILY_TOTAL total, u64* value) {
    const HWA_ZANDOR_ADAPTER_INTERFACE* iface = _TevoZandorInterfaceOf(node);
    if (iface == NULL) {
        return FALSE;
    }
    const HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    if (total == TEVO_TOTAL_BYTES_SENT) {
        (void)HwaUpdateTotalPacketCounts(h, TRUE, FALSE);
    } else if (total == TEVO_TOTAL_BYTES_RECEIVED) {
        (void)HwaUpdateTotalPacketCounts(h, FALSE, TRUE);
    }
    const u32 queue = total == TEVO_TOTAL_BYTES_RECEIVED ? HwaGetCurrentRxQueue(h) : HwaGetCurrentTxQueue(h);
    if (queue >= TEVO_ZANDOR_STATISTICS_QUEUES) {
        return FALSE;
    }
    const auto& counters = iface->HwStats.q[queue];
    const u64 totals[] = {counters.tx_packets.count, counters.tx_bytes.count, counters.rx_bytes.count};
    *value = totals[total];
    return TRUE;
}

constexpr TEVO_FAMILY_TOTALS kTotals = {ReadTotal, 0};

// The fill: the generic engines, then the family's own handlers, on every adapter; then, on a virtual
// function, what it cannot run.
HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kFamilySlots = {
    .Loopback = _TevoLoopbackSlot<_TevoZandorLoopback>,
    .CustomBlastTransmit = _TevoCustomBlastTransmit,
    .CountTransmittedPacket = _TevoZandorCountReceivedPacket,
    .InitializeFamilyContext = _TevoZandorInitializeFamilyContext,
    .GetDefaultLinkSettings = _TevoZandorGetLinkState,
    .ReceiveExpectedPacket = _TevoZandorReceiveExpectedPacket,
    .ConfigureForFlags = _TevoZandorConfigureForFlags,
    .TestLoopback = _TevoZandorTestLoopback,
    .TestSwitchLoopback = _TevoZandorTestSwitchLoopback,
    .TestAdapterRegisters = _TevoZandorTestAdapterRegisters,
    .TestCustomBlastTransmit = _TevoGenericTestCustomBlastTransmit,
    .PreconfiguredLoopbackTest = _TevoZandorPreconfiguredLoopbackTest,
    .TestTxChecksumOffload = _TevoGenericTestTxChecksumOffload,
    .TestVlan = _TevoGenericTestVlan,
    .TestRxChecksumOffload = _TevoGenericTestRxChecksumOffload,
    .TestRxFilters = _TevoGenericTestRxFilters,
    .GetTransmittedByteCount = _TevoZandorGetTransmittedByteCount,
    .GetReceivedByteCount = _TevoZandorGetReceivedByteCount,
    .GetSupportedTests = _TevoZandorGetSupportedTests,
    .TestRssOffload = _TevoGenericTestRssOffload,
    .TestMsixInterrupts = _TevoZandorTestMsiXInterrupts,
    .TestPushMode = _TevoZandorTestPushMode,
    .TestFlash = _TevoZandorTestFlash,
    .GetStatisticsSummary = _TevoZandorGetStatisticsSummary,
};

// A virtual function reaches its own queues and its mailbox, not the port: the register test checks the
// ring and glort registers of every queue block of the port and the interrupt test fires the vectors of
// the register set's vector table, neither of which is in a VF's window, so those slots stay empty. Every
// frame test here runs over the switch loopback, a mode of the port the PF sets, and the switch never
// sends a frame back to the pool it came from: those tests answer that the test mode is not supported,
// instead of timing out on frames that could never arrive.
BOOLEAN VirtualFunction(const TEVO_FILL_CONTEXT* c) {
    return _HwaZandorMacHas(c->Mac, HWA_ZANDOR_CAP_VIRTUAL_FUNCTION);
}
template <typename Slot> struct CannotLoop;
template <typename... Args> struct CannotLoop<HWA_STATUS (*)(TEVO_NODE, Args...)> {
    static HWA_STATUS Run(TEVO_NODE, Args...) { return _TevoMakeStatus(TEVO_STATUS_TEST_MODE_NOT_SUPPORTED); }
};
#define ZANDOR_CANNOT_LOOP(slot) .slot = CannotLoop<decltype(TEVO_FUNCTION_TABLE::slot)>::Run
// The loopback tests (17, 56, and the segmentation test 19, which runs in the loop) and the offload,
// VLAN, RSS and push-mode tests that send to the function's own queues (20, 21, 22, 41, 61).
constexpr TEVO_FUNCTION_TABLE kVirtualFunctionLoops = {
    ZANDOR_CANNOT_LOOP(TestLoopback),
    ZANDOR_CANNOT_LOOP(TestSwitchLoopback),
    ZANDOR_CANNOT_LOOP(PreconfiguredLoopbackTest),
    ZANDOR_CANNOT_LOOP(TestTxChecksumOffload),
    ZANDOR_CANNOT_LOOP(TestVlan),
    ZANDOR_CANNOT_LOOP(TestRxChecksumOffload),
    ZANDOR_CANNOT_LOOP(TestRxFilters),
    ZANDOR_CANNOT_LOOP(TestRssOffload),
    ZANDOR_CANNOT_LOOP(TestPushMode),
};
#undef ZANDOR_CANNOT_LOOP
constexpr u16 kPortOnlyTests[] = {
    TEVO_FUNCTION_SLOT(TestAdapterRegisters),
    TEVO_FUNCTION_SLOT(TestMsixInterrupts),
};
constexpr TEVO_FUNCTION_GROUP kPortOnlyTestGroup = TEVO_FUNCTION_GROUP_OF(kPortOnlyTests);

constexpr TEVO_FILL_ROW kFill[] = {
    _TevoGenericEngineRow,
    {.Applies = _TevoFillAlways, .Store = &kFamilySlots},
    // Last: it replaces what the rows above stored.
    {.Applies = VirtualFunction, .Clear = &kPortOnlyTestGroup, .Store = &kVirtualFunctionLoops},
};
HWA_PARTIAL_TABLE_END

} // namespace

HWA_ZANDOR_ADAPTER_INTERFACE* _TevoZandorInterfaceOf(TEVO_ADAPTER_NODE* node) {
    if (node == NULL || _HwaAdapterOf(node->AdapterHandle) == NULL) {
        return NULL;
    }
    // Another family's record must never be read as this one's.
    if (HwaGetModuleNumber(node->AdapterHandle) != HWA_ZANDOR_MODULE) {
        return NULL;
    }
    return _HwaZandorInterfaceOf(node->AdapterHandle);
}

// ---- binding ---------------------------------------------------------------------------------------------

HWA_STATUS _TevoZandorInitializeFunctionTable(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const TEVO_FILL_CONTEXT context = {node, static_cast<u32>(HwaGetMacType(node->AdapterHandle)), NULL};
    _TevoApplyFill(&node->FunctionTable, &context, TEVO_FILL_OF(kFill));
    // The transmit descriptor's VLAN field reads 0 as "insert no tag".
    node->VlanIdZeroUntagged = TRUE;
    return HWA_SUCCESS;
}

HWA_STATUS _TevoZandorInitializeFamilyContext(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return _TevoAllocateFamilyContext(node, TEVO_ZANDOR_FAMILY_BLOCK_BYTES);
}

HWA_STATUS _TevoZandorConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags) {
    (void)initFlags;
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    node->DefaultLoopbackMode = HWA_LOOPBACK_SWITCH;
    return HWA_SUCCESS;
}

HWA_STATUS _TevoZandorGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _TevoZandorInterfaceOf(node);
    if (iface == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    TEVO_TEST_LIST list(testIds, *count);
    for (u32 id : kSupportedTests) {
        list.Add(id);
    }
    if (iface->Bar4Enabled == 1) {
        list.Add(TEVO_TEST_FLASH);
    }
    *count = list.Count();
    return list.Fitted() ? HWA_SUCCESS : HWA_NOT_ENOUGH_SPACE;
}

HWA_STATUS _TevoZandorGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    return _TevoGetByteTotal(node, bytes, TEVO_TOTAL_BYTES_SENT, &kTotals);
}

HWA_STATUS _TevoZandorGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    return _TevoGetByteTotal(node, bytes, TEVO_TOTAL_BYTES_RECEIVED, &kTotals);
}

HWA_STATUS _TevoZandorCountReceivedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    (void)params;
    return _TevoCountSentPackets(node, &kTotals);
}

HWA_STATUS _TevoZandorGetLinkState(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings) {
    if (node == NULL || settings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)_HwaZandorGetLinkSettings(node->AdapterHandle, settings);
    return HWA_SUCCESS;
}

HWA_STATUS _TevoZandorGetStatisticsSummary(TEVO_ADAPTER_NODE* node, void* summary) {
    if (node == NULL || summary == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    auto* record = static_cast<TEVO_ZANDOR_STATISTICS_SUMMARY*>(summary);
    std::memset(record, 0, sizeof(*record));
    auto* block = static_cast<zandor_hw_stats*>(node->FamilyContext);
    if (block == NULL) {
        return _TevoMakeStatus(TEVO_STATUS_OPERATOR_TERMINATION);
    }
    // A refresh that failed says why itself; the record stays zeroed rather than showing stale counts.
    const HWA_STATUS status =
        HwaGetAdapterStatistics(node->AdapterHandle, block, TEVO_ZANDOR_FAMILY_BLOCK_BYTES);
    if (status != HWA_SUCCESS) {
        return status;
    }
    for (u32 q = 0; q < TEVO_ZANDOR_STATISTICS_QUEUES; q++) {
        record->Counter[TEVO_ZANDOR_SUMMARY_RECEIVE_DROPS] += block->q[q].rx_drops.count;
        record->Counter[TEVO_ZANDOR_SUMMARY_RECEIVED_PACKETS] += block->q[q].rx_packets.count;
        record->Counter[TEVO_ZANDOR_SUMMARY_TRANSMITTED_PACKETS] += block->q[q].tx_packets.count;
    }
    record->Counter[TEVO_ZANDOR_SUMMARY_GLOBAL] = block->global[TEVO_ZANDOR_SUMMARY_GLOBAL_COUNTER].count;
    return HWA_SUCCESS;
}
