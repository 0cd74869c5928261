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

static_assert(TEVO_ZANDOR_FAMILY_BLOCK_BYTES == sizeof(zandor_hw_stats),
              "the family block is the statistics area");
static_assert(TEVO_ZANDOR_STATISTICS_QUEUES == ZANDOR_MAX_QUEUES, "the statistics area's queue records");

namespace {

enum : u32 {
    kTestRegister = 3,
    kTestLink = 11,
    kTestLoopback = 17,
    kTestTso = 19,
    kTestTxChecksumOffload = 20,
    kTestRxChecksumOffload = 21,
    kTestVlan = 22,
    kTestRssOffload = 41,
    kTestMsixInterrupts = 44,
    kTestSwitchLoopback = 56,
    kTestPushMode = 61,
    kTestFlash = 63,
};

// Every adapter of the family gets these tests, in this order; the flash test follows when the flash
// window is there.
constexpr u32 kSupportedTests[] = {
    kTestRegister,       kTestTxChecksumOffload, kTestRxChecksumOffload, kTestTso,  kTestLoopback,
    kTestSwitchLoopback, kTestMsixInterrupts,    kTestRssOffload,        kTestVlan, kTestPushMode,
    kTestLink,
};

// The Loopback slot has the engines' shape (destination instead of link settings): the adapter's link
// settings in the node's default loopback kind.
HWA_STATUS LoopbackSlot(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* destination,
                        u16 payloadLength, void* payload, TEVO_STOP_FLAG stop) {
    (void)destination;
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_LINK_SETTINGS settings{};
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(node->AdapterHandle, &settings);
    settings.LoopbackMode = node->DefaultLoopbackMode;
    return _TevoZandorLoopback(node, params, &settings, payloadLength, payload, stop);
}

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
    TEVO_FUNCTION_TABLE& t = node->FunctionTable;
    t.Loopback = LoopbackSlot;
    t.TransmitAndReceiveSamePacket = _TevoGenericTransmitAndReceiveSamePacket;
    t.TransmitSamePacket = _TevoGenericTransmitSamePacket;
    t.CustomBlastTransmit = _TevoCustomBlastTransmit;
    t.CountTransmittedPacket = _TevoZandorCountReceivedPacket;
    t.InitializeFamilyContext = _TevoZandorInitializeFamilyContext;
    t.GetDefaultLinkSettings = _TevoZandorGetLinkState;
    t.ReceiveExpectedPacket = _TevoZandorReceiveExpectedPacket;
    t.ConfigureForFlags = _TevoZandorConfigureForFlags;
    t.TestLoopback = _TevoZandorTestLoopback;
    t.TestSwitchLoopback = _TevoZandorTestSwitchLoopback;
    t.TestAdapterRegisters = _TevoZandorTestAdapterRegisters;
    t.TestLink = _TevoGenericTestLink;
    t.TestTransmit = _TevoGenericTestTransmit;
    t.TestCustomBlastTransmit = _TevoGenericTestCustomBlastTransmit;
    t.TestReceive = _TevoGenericTestReceive;
    t.TestFixedCountTransmit = _TevoGenericTestFixedCountTransmit;
    t.TestFixedCountReceive = _TevoGenericTestFixedCountReceive;
    t.TestTransmitAndReceive = _TevoGenericTestTransmitAndReceive;
    t.TestSender = _TevoGenericTestSender;
    t.TestResponder = _TevoGenericTestResponder;
    t.TestTransmitAndReceiveLockStep = _TevoGenericTestTransmitAndReceiveLockStep;
    t.TestVariableSizeTransmitAndReceive = _TevoGenericTestVariableSizeTransmitAndReceive;
    t.PreconfiguredLoopbackTest = _TevoZandorPreconfiguredLoopbackTest;
    t.TestTxChecksumOffload = _TevoGenericTestTxChecksumOffload;
    t.TestVlan = _TevoGenericTestVlan;
    t.TestRxChecksumOffload = _TevoGenericTestRxChecksumOffload;
    t.TestRxFilters = _TevoGenericTestRxFilters;
    t.UpdateThroughput = _TevoGenericUpdateThroughput;
    t.GetTransmittedByteCount = _TevoZandorGetTransmittedByteCount;
    t.GetReceivedByteCount = _TevoZandorGetReceivedByteCount;
    t.GetSupportedTests = _TevoZandorGetSupportedTests;
    t.TestRssOffload = _TevoGenericTestRssOffload;
    t.TestMsixInterrupts = _TevoZandorTestMsiXInterrupts;
    t.TestPushMode = _TevoZandorTestPushMode;
    t.TestFlash = _TevoZandorTestFlash;
    t.GetStatisticsSummary = _TevoZandorGetStatisticsSummary;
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
    node->DefaultLoopbackMode = HWA_ZANDOR_LOOPBACK_SWITCH;
    return HWA_SUCCESS;
}

HWA_STATUS _TevoZandorGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _TevoZandorInterfaceOf(node);
    if (iface == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 capacity = testIds != NULL ? *count : 0;
    u32 n = 0;
    auto add = [&](u32 id) {
        if (n < capacity) {
            testIds[n] = id;
        }
        ++n;
    };
    for (u32 id : kSupportedTests) {
        add(id);
    }
    if (iface->Bar4Enabled == 1) {
        add(kTestFlash);
    }
    *count = n;
    return n > capacity ? HWA_NOT_ENOUGH_SPACE : HWA_SUCCESS;
}

HWA_STATUS _TevoZandorGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _TevoZandorInterfaceOf(node);
    if (iface == NULL || bytes == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaUpdateTotalPacketCounts(node->AdapterHandle, TRUE, FALSE);
    const u32 queue = HwaGetCurrentTxQueue(node->AdapterHandle);
    *bytes = queue < TEVO_ZANDOR_STATISTICS_QUEUES ? iface->HwStats.q[queue].tx_bytes.count : 0;
    return HWA_SUCCESS;
}

HWA_STATUS _TevoZandorGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _TevoZandorInterfaceOf(node);
    if (iface == NULL || bytes == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaUpdateTotalPacketCounts(node->AdapterHandle, FALSE, TRUE);
    const u32 queue = HwaGetCurrentRxQueue(node->AdapterHandle);
    *bytes = queue < TEVO_ZANDOR_STATISTICS_QUEUES ? iface->HwStats.q[queue].rx_bytes.count : 0;
    return HWA_SUCCESS;
}

HWA_STATUS _TevoZandorCountReceivedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    (void)params;
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _TevoZandorInterfaceOf(node);
    if (iface == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 queue = HwaGetCurrentTxQueue(node->AdapterHandle);
    (void)HwaUpdateTotalPacketCounts(node->AdapterHandle, TRUE, FALSE);
    if (queue < TEVO_ZANDOR_STATISTICS_QUEUES) {
        _TevoCounterWrite(&node->TestStatistics.PacketsSent, iface->HwStats.q[queue].tx_packets.count);
    }
    return HWA_SUCCESS;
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
