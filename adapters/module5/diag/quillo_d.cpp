// The 40-gigabit family's diagnostics binding and node services (quillo_d.h).
#include "quillo_d.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwamactypes.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevodiag_checksum.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_ring.h"
#include "tevodiag_rsc.h"
#include "tevodiag_rss.h"
#include "tevodiag_tsync.h"
#include "tevodiag_tunnel.h"
#include "tevodiag_vlanfilter.h"
#include "tevodiag_vqpool.h"
#include "tevodiag_wake.h"
#include "tevofamily.h"
#include "winnt_wdm/library/winhwbus_i.h"
#include "../quillo_i.h"
#include "../quillo_vlan_stats.h"
#include "../shared/quillo_devids.h"
#include "quillo_d_pe.h"
#include "quillo_d_nvm.h"
#include "quillo_d_loop.h"
#include "quillo_d_phy.h"
#include "quillo_d_reg.h"
#include "quillo_d_filter.h"
#include "quillo_d_rx.h"
#include "quillo_d_vf.h"

// Binds a diagnostics node to this family and answers the services that need its adapter record.
// The fill works out the board's device id and partitioning first, then hands them to a table of
// rows whose conditions choose the handlers the node gets. Later calls reach the adapter through
// the same record lookup, so a node without one falls back to device id 0 and an unpartitioned
// port. Two sets of counters are in use: the totals read the adapter's live statistics, while the
// summary refreshes and reads the node's own block. The family block must be allocated before a
// summary is asked for, and the default loopback kind set before the tests are listed.
static_assert(TEVO_QUILLO_FAMILY_BLOCK_BYTES == HWA_QUILLO_STATISTICS_BYTES,
              "the family block is the statistics record");

namespace {

// What the fill's conditions decide by, worked out once.
struct QuilloFillFacts {
    // Stays 0 when the node has no family record, which matches none of the board conditions.
    u16 DeviceId;
    BOOLEAN Partitioned;
};

// The cast holds only because _TevoQuilloInitializeFunctionTable puts a QuilloFillFacts in Family;
// a context built elsewhere for these rows must do the same.
const QuilloFillFacts* FactsOf(const TEVO_FILL_CONTEXT* context) {
    return static_cast<const QuilloFillFacts*>(context->Family);
}

BOOLEAN NotPartitioned(const TEVO_FILL_CONTEXT* context) {
    return FactsOf(context)->Partitioned ? FALSE : TRUE;
}

// The running totals the counter and byte-count slots report: the main VSI's counters of the family's
// live statistics record, as the last refresh left them.
BOOLEAN ReadTotal(TEVO_ADAPTER_NODE* node, TEVO_FAMILY_TOTAL total, u64* value) {
    // Looked up on every read, so a node whose adapter is closed or of another family yields FALSE
    // and leaves *value untouched.
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _TevoQuilloInterfaceOf(node);
    if (iface == NULL) {
        return FALSE;
    }
    // Nothing is refreshed here. A caller that wants current numbers must have the statistics
    // refreshed first.
    const u64* live = iface->Statistics.Entries;
    // Sent packets are the sum of entries 97, 98 and 99 (unicast, multicast, broadcast). Received
    // octets take the default arm, so a total added to the enumeration without its own case would
    // report entry 90.
    switch (total) {
    case TEVO_TOTAL_PACKETS_SENT:
        *value = live[TEVO_QUILLO_COUNTER_VSI_TX_PACKETS] + live[TEVO_QUILLO_COUNTER_VSI_TX_PACKETS + 1] +
                 live[TEVO_QUILLO_COUNTER_VSI_TX_PACKETS + 2];
        break;
    case TEVO_TOTAL_BYTES_SENT:
        *value = live[TEVO_QUILLO_COUNTER_VSI_TX_BYTES];
        break;
    default:
        *value = live[TEVO_QUILLO_COUNTER_VSI_RX_BYTES];
        break;
    }
    return TRUE;
}

constexpr TEVO_FAMILY_TOTALS kTotals = {ReadTotal, 0};

// Adds n neighbouring counters starting at first: first 1 and n 3 add entries 1, 2 and 3. There is
// no bounds check, so first + n must stay within the record's 102 entries.
u64 Sum(const u64* record, u32 first, u32 n) {
    u64 sum = 0;
    for (u32 i = 0; i < n; i++) {
        sum += record[first + i];
    }
    return sum;
}

// The family's own handlers over the generic engines' row.
HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kEveryPort = {
    .Loopback = _TevoLoopbackSlot<_TevoQuilloLoopback>,
    .CustomBlastTransmit = _TevoCustomBlastTransmit,
    .CountTransmittedPacket = _TevoQuilloCountTransmittedPacket,
    .InitializeFamilyContext = _TevoQuilloInitializeFamilyContext,
    .GetDefaultLinkSettings = _TevoQuilloGetLinkState,
    .ReceiveExpectedPacket = _TevoQuilloReceiveExpectedPacket,
    .ConfigureForFlags = _TevoQuilloConfigureForFlags,
    .VerifySctpCrcOffload = _TevoQuilloVerifySctpCrcOffload,
    .SetupVqpoolForTest = _TevoQuilloSetupVqpoolForTest,
    .TestLoopback = _TevoQuilloTestLoopback,
    .TestPhyLoopback = _TevoQuilloTestPhyLoopback,
    .TestMacLoopback = _TevoQuilloTestMacLoopback,
    .TestSwitchLoopback = _TevoQuilloTestSwitchLoopback,
    .TestTcvrLoopback = _TevoQuilloTestTcvrLoopback,
    .TestAdapterRegisters = _TevoQuilloTestAdapterRegisters,
    .TestAdapterInterrupt = _TevoQuilloTestAdapterInterrupt,
    .TestCustomBlastTransmit = _TevoGenericTestCustomBlastTransmit,
    .TestEeprom = _TevoQuilloTestEeprom,
    .TestTimesyncMasterMode = _TevoGenericTestTimesyncMasterMode,
    .TestTimesyncSlaveMode = _TevoGenericTestTimesyncSlaveMode,
    .PreconfiguredLoopbackTest = _TevoQuilloPreconfiguredLoopbackTest,
    .ExtendedLoopback = _TevoQuilloExtendedLoopbackTest,
    .TestTxChecksumOffload = _TevoGenericTestTxChecksumOffload,
    .TestVlan = _TevoQuilloTestVlan,
    .TestPortVlan = _TevoQuilloTestPortVlan,
    .TestVqpool = _TevoGenericTestVqpool,
    .TestDce = _TevoGenericTestDce,
    .TestRxQueues = _TevoQuilloTestRxQueues,
    .TestRxChecksumOffload = _TevoGenericTestRxChecksumOffload,
    .TestIov = _TevoQuilloTestIov,
    .TestWakeUpFilters = _TevoQuilloTestWakeUpFilters,
    .TestSctpTxCrcOffload = _TevoGenericTestSctpTxCrcOffload,
    .TestSctpRxCrcOffload = _TevoGenericTestSctpRxCrcOffload,
    .TestRxFilters = _TevoGenericTestRxFilters,
    .TestFlashSecurity = TevoGenericTestFlashSecurity,
    .GetTransmittedByteCount = _TevoQuilloGetTransmittedByteCount,
    .GetReceivedByteCount = _TevoQuilloGetReceivedByteCount,
    .GetSupportedTests = _TevoQuilloGetSupportedTests,
    .TestExternalLoopback = _TevoQuilloExternalLoopbackTest,
    .WaitForLink = _TevoQuilloWaitForLink,
    .TestRssOffload = _TevoGenericTestRssOffload,
    .TestFcoeTxRxFeatures = _TevoGenericTestFcoeTxRxFeatures,
    .TestMsixInterrupts = _TevoQuilloTestAdapterMsiXInterrupts,
    .TestNvgreFiltering = _TevoGenericTestNvgreFiltering,
    .TestNvgreOffload = _TevoGenericTestNvgreOffload,
    .TestVxlanFiltering = _TevoGenericTestVxlanFiltering,
    .TestVxlanOffload = _TevoGenericTestVxlanOffload,
    .PreconfiguredPeBasicTest = _TevoQuilloPreconfiguredPeBasicTest,
    .PreconfiguredIwarpLoopbackTest = _TevoQuilloPreconfiguredIwarpLoopbackTest,
    .TestShadowRam = _TevoQuilloTestShadowRam,
    .ConfigureFiltersForTunneledPackets = _TevoQuilloConfigureFiltersForTunneledPackets,
    .RemoveFiltersForTunneledPackets = _TevoQuilloRemoveFiltersForTunneledPackets,
    .GetStatisticsSummary = _TevoQuilloGetStatisticsSummary,
};
HWA_PARTIAL_TABLE_END

// A partitioned port does not answer as a responder: its peer functions share the wire.
constexpr u16 kResponder[] = {TEVO_FUNCTION_SLOT(TestResponder)};
constexpr TEVO_FUNCTION_GROUP kResponderGroup = TEVO_FUNCTION_GROUP_OF(kResponder);

// The exact inverse of NotPartitioned, so a row and its counterpart can never both apply to one
// port.
BOOLEAN Partitioned(const TEVO_FILL_CONTEXT* context) {
    return NotPartitioned(context) ? FALSE : TRUE;
}

// Only the Yonn-PHY boards' PHYs loop at their PCS.
HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kPcsLoopback = {.TestPcsPhyLoopback = _TevoQuilloTestPcsPhyLoopback};
HWA_PARTIAL_TABLE_END

BOOLEAN PcsLoopbackBoard(const TEVO_FILL_CONTEXT* context) {
    // Decided by the device id noted at fill time, not by asking the PHY. The supported-test list
    // repeats this pair of ids, so a new board of this kind has to be added in both places.
    const u16 device = FactsOf(context)->DeviceId;
    return device == QUILLO_DEV_ID_YONN_PHY_A || device == QUILLO_DEV_ID_YONN_PHY_B ? TRUE : FALSE;
}

// The board-dependent slots: the PCS loopback, FIFO and alarm tests on the Yonn-PHY boards (0xC955,
// 0xC956), the cable quality on the copper boards (0xC951, 0xC954).
constexpr TEVO_FILL_ROW kFill[] = {
    _TevoGenericEngineRow,
    {.Applies = _TevoFillAlways, .Clear = NULL, .Store = &kEveryPort},
    {.Applies = Partitioned, .Clear = &kResponderGroup, .Store = NULL},
    {.Applies = PcsLoopbackBoard, .Clear = NULL, .Store = &kPcsLoopback},
    _TevoQuilloCableRow,
    _TevoQuilloPhyTestRow,
};

// Reads the id the family code keeps in its hardware record; 0 stands for no record and equals no
// board id tested here.
u16 DeviceIdOf(TEVO_ADAPTER_NODE* node) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _TevoQuilloInterfaceOf(node);
    return iface != NULL ? iface->head.hw.device_id : 0;
}

u32 MacTypeOf(TEVO_ADAPTER_NODE* node) {
    return HwaGetMacType(node->AdapterHandle);
}

// A missing record counts as not partitioned, so such a node keeps the responder and takes the
// unpartitioned branches elsewhere.
BOOLEAN IsPartitioned(const HWA_QUILLO_ADAPTER_INTERFACE* iface) {
    return iface != NULL && iface->head.hw.dev_caps.npar_enable == 1 ? TRUE : FALSE;
}

// Like IsPartitioned, FALSE without a record. The two capabilities are tested separately because
// Flex10 removes the loopback and offload tests from the list, while partitioning removes only
// some of them.
BOOLEAN IsFlex10(const HWA_QUILLO_ADAPTER_INTERFACE* iface) {
    return iface != NULL && iface->head.hw.dev_caps.flex10_enable == 1 ? TRUE : FALSE;
}

} // namespace

// The family's own fill function is the key that tells its nodes from those of other families, so
// the result can be cast to this family's record. Callers must check for NULL.
HWA_QUILLO_ADAPTER_INTERFACE* _TevoQuilloInterfaceOf(TEVO_ADAPTER_NODE* node) {
    return static_cast<HWA_QUILLO_ADAPTER_INTERFACE*>(
        _TevoFamilyRecordOf(node, _TevoQuilloInitializeFunctionTable));
}

// ---- binding ---------------------------------------------------------------------------------------------

HWA_STATUS _TevoQuilloInitializeFunctionTable(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Both facts are taken before any row is applied, so all conditions see the same board. They
    // describe the port at this moment; a later change of partitioning does not alter a table
    // already filled.
    const QuilloFillFacts facts = {DeviceIdOf(node), IsPartitioned(_TevoQuilloInterfaceOf(node))};
    // The context points at the local facts, so neither may be kept beyond this call.
    const TEVO_FILL_CONTEXT context = {node, 0, &facts};
    _TevoApplyFill(&node->FunctionTable, &context, TEVO_FILL_OF(kFill));
    return HWA_SUCCESS;
}

HWA_STATUS _TevoQuilloInitializeFamilyContext(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The block takes 816 bytes, 102 counters of 64 bits, the size the statistics summary later
    // passes to the refresh.
    return _TevoAllocateFamilyContext(node, TEVO_QUILLO_FAMILY_BLOCK_BYTES);
}

HWA_STATUS _TevoQuilloConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags) {
    (void)initFlags;
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _TevoQuilloInterfaceOf(node);
    // Where the port shares its wire (second generation, NPAR, Flex10) the switch turns frames round
    // without disturbing the link.
    const bool viaSwitch = MacTypeOf(node) == HWA_QUILLO_MAC_G2 || IsPartitioned(iface) || IsFlex10(iface);
    // A first-generation port with NPAR off and Flex10 on gets the switch kind (6); with both off
    // it gets MAC (1). _TevoQuilloGetSupportedTests reads this value when it decides on the
    // wake-up test, so this must have run before the list is built.
    node->DefaultLoopbackMode = viaSwitch ? HWA_LOOPBACK_SWITCH : HWA_LOOPBACK_MAC;
    return HWA_SUCCESS;
}

HWA_STATUS _TevoQuilloGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count) {
    if (node == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Takes the capacity from *count now, because *count is overwritten with the result further
    // down.
    TEVO_TEST_LIST list(testIds, *count);
    // Without a driver the list is empty and the call still succeeds, unless the opening asked for
    // the list through init-flag bit 28.
    if (HwaIsDriverlessMode() && (node->InitFlags & TEVO_QUILLO_INIT_LIST_DRIVERLESS) == 0) {
        *count = 0;
        return HWA_SUCCESS;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _TevoQuilloInterfaceOf(node);
    const bool partitioned = IsPartitioned(iface);
    const u32 mac = MacTypeOf(node);
    const u16 deviceId = DeviceIdOf(node);
    HWA_DEVICE device;
    // Zeroed so that a failed query leaves ids that match no board. The external loopback is then
    // withheld through haveDevice, and the id comparisons for the wake-up test simply do not
    // match.
    std::memset(&device, 0, sizeof(device));
    const bool haveDevice = HwaGetDeviceInformation(&node->DeviceLocation, &device) == HWA_SUCCESS;

    // These need no traffic, so they are listed even for a port whose PHY may not be reset.
    list.Add({TEVO_TEST_EEPROM, TEVO_TEST_REGISTER, TEVO_TEST_NVM_SECURITY, TEVO_TEST_SHADOW_RAM});
    HWA_FLASH_INFO flash;
    std::memset(&flash, 0, sizeof(flash));
    // The flash test is offered only when the flash is mapped into memory; a successful query
    // alone is not enough.
    if (HwaGetFlashInfoStructure(handle, &flash) == HWA_SUCCESS && flash.MappedWindow != NULL) {
        list.Add(TEVO_TEST_FLASH);
    }
    // The link belongs to all the partitions together, so a single one does not offer to test it.
    if (!partitioned) {
        list.Add(TEVO_TEST_LINK);
    }
    list.Add(TEVO_TEST_INTERRUPT);
    // Everything that sends frames hangs on this condition. An unpartitioned first-generation
    // Flex10 port with mapped flash therefore lists just seven tests: the four above, flash, link
    // and interrupt.
    if (!IsFlex10(iface) && !HwaIsPhyResetBlocked(handle)) {
        list.Add(TEVO_TEST_SWITCH_LOOPBACK);
        // Switch loopback stays available to a partition; the kinds in this block go through the
        // MAC, the PHY or the cable, which the partitions share.
        if (!partitioned) {
            if (mac == HWA_QUILLO_MAC_G1) {
                list.Add({TEVO_TEST_MAC_LOOPBACK, TEVO_TEST_EXTENDED_LOOPBACK});
            }
            // Uses the id from the device query, not the one in the family record, and needs the
            // query to have succeeded.
            if (haveDevice && device.DeviceId != QUILLO_DEV_ID_COPPER_PHY &&
                device.DeviceId != QUILLO_DEV_ID_G2_EMU_VF) {
                list.Add(TEVO_TEST_EXTERNAL_LOOPBACK);
            }
            // The same two boards for which the fill stores the PCS loopback handler; listing
            // these tests for another board would offer one whose slot was not filled here.
            const bool yonn = deviceId == QUILLO_DEV_ID_YONN_PHY_A || deviceId == QUILLO_DEV_ID_YONN_PHY_B;
            if (yonn || deviceId == QUILLO_DEV_ID_AQUANTIA_PHY) {
                list.Add(TEVO_TEST_PHY_LOOPBACK);
            }
            if (yonn) {
                list.Add({TEVO_TEST_PCS_PHY_LOOPBACK, TEVO_TEST_HW_ALARMS, TEVO_TEST_FIFO});
            }
            list.Add(TEVO_TEST_NETWORK);
        }
        if (mac == HWA_QUILLO_MAC_G1) {
            list.Add(TEVO_TEST_RX_FILTERS);
        }
        list.Add({TEVO_TEST_TSO, TEVO_TEST_TX_CHECKSUM_OFFLOAD, TEVO_TEST_RX_CHECKSUM_OFFLOAD,
                  TEVO_TEST_RSS_OFFLOAD});
        // A partitioned port is caught by the first test, since _TevoQuilloConfigureForFlags gave
        // it the switch loopback. The first test also follows any later change of the node's
        // default mode.
        const bool noWake = node->DefaultLoopbackMode == HWA_LOOPBACK_SWITCH || mac == HWA_QUILLO_MAC_G2 ||
                            device.DeviceId == QUILLO_DEV_ID_AQUANTIA_PHY ||
                            device.SubsystemVendorId == TEVO_QUILLO_SUBVENDOR_NO_WAKE_TEST;
        if (!noWake) {
            list.Add(TEVO_TEST_WAKE_UP_FILTERS);
        }
        list.Add({TEVO_TEST_NVGRE_FILTERING, TEVO_TEST_NVGRE_OFFLOAD, TEVO_TEST_VXLAN_FILTERING,
                  TEVO_TEST_VXLAN_OFFLOAD, TEVO_TEST_PORT_VLAN, TEVO_TEST_VQPOOL, TEVO_TEST_VLAN});
    }
    // Outside the block above, so a second-generation port lists this test even when Flex10 or a
    // blocked PHY reset has removed the traffic tests.
    if (mac == HWA_QUILLO_MAC_G2) {
        list.Add(TEVO_TEST_PE_BASIC);
    }
    *count = list.Count();
    // An unpartitioned first-generation Yonn-PHY board with mapped flash and nothing withheld
    // comes to 29 tests. A capacity of 10 then returns the not-enough-space status with *count at
    // 29, so the caller can come back with a large enough array.
    return list.Fitted() ? HWA_SUCCESS : HWA_NOT_ENOUGH_SPACE;
}

HWA_STATUS _TevoQuilloGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    // kTotals supplies ReadTotal, which picks the sent octets from entry 96 of the live record.
    return _TevoGetByteTotal(node, bytes, TEVO_TOTAL_BYTES_SENT, &kTotals);
}

HWA_STATUS _TevoQuilloGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    return _TevoGetByteTotal(node, bytes, TEVO_TOTAL_BYTES_RECEIVED, &kTotals);
}

HWA_STATUS _TevoQuilloCountTransmittedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    (void)params;
    // The count is taken from the adapter's totals, not from the parameters of the run, so other
    // traffic sent by the main VSI is included.
    return _TevoCountSentPackets(node, &kTotals);
}

HWA_STATUS _TevoQuilloGetLinkState(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings) {
    // Only the fallback speed and its message are the family's own; the shared helper does the
    // rest.
    return _TevoAutoNegLinkDefaults(node, settings, TEVO_QUILLO_FALLBACK_SPEED,
                                    "ERROR: Could not get default AN Link Speed, set it to 10Gb.\n");
}

HWA_STATUS _TevoQuilloGetStatisticsSummary(TEVO_ADAPTER_NODE* node, void* summary) {
    if (node == NULL || summary == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    auto* record = static_cast<TEVO_QUILLO_STATISTICS_SUMMARY*>(summary);
    // Cleared before anything can fail, so each failure past the argument check leaves zeros.
    std::memset(record, 0, sizeof(*record));
    // Allocated by _TevoQuilloInitializeFamilyContext and owned by the node; it is NULL when that
    // step has not run or failed.
    auto* block = static_cast<u64*>(node->FamilyContext);
    if (block == NULL) {
        return _TevoMakeStatus(TEVO_STATUS_OPERATOR_TERMINATION);
    }
    // A refresh that failed says why itself; the record stays zeroed rather than showing stale counts.
    const HWA_STATUS status =
        HwaGetAdapterStatistics(node->AdapterHandle, block, TEVO_QUILLO_FAMILY_BLOCK_BYTES);
    if (status != HWA_SUCCESS) {
        return status;
    }
    record->Counter[0] = block[TEVO_QUILLO_COUNTER_VSI_RX_DISCARDS];
    record->Counter[1] = block[TEVO_QUILLO_COUNTER_PORT_CRC_ERRORS];
    record->Counter[2] = block[TEVO_QUILLO_COUNTER_PORT_LENGTH_ERRORS];
    // The port's received packets: entries 1, 2 and 3.
    record->Counter[3] = Sum(block, TEVO_QUILLO_COUNTER_PORT_RX_PACKETS, 3);
    // The port's sent packets are not stored side by side: unicast and multicast are entries 37
    // and 38, broadcast is entry 7. A plain sum of three from entry 37 would take in an unrelated
    // counter.
    record->Counter[4] =
        Sum(block, TEVO_QUILLO_COUNTER_PORT_TX_UNICAST, 2) + block[TEVO_QUILLO_COUNTER_PORT_TX_BROADCAST];
    // From here on the main VSI's packets, entries 91 to 93 received and 97 to 99 sent, which can
    // differ from the port's totals above.
    record->Counter[5] = Sum(block, TEVO_QUILLO_COUNTER_VSI_RX_PACKETS, 3);
    record->Counter[6] = Sum(block, TEVO_QUILLO_COUNTER_VSI_TX_PACKETS, 3);
    return HWA_SUCCESS;
}

BOOLEAN _TevoQuilloWaitForLink(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop, u32 timeoutMs, BOOLEAN force,
                               u32 reserved) {
    (void)reserved;
    if (node == NULL) {
        return FALSE;
    }
    // Zero means the caller has no preference. Only the first Yonn-PHY board, 0xC955, gets the
    // long wait; its sibling 0xC956 uses the common default. A non-zero time-out is passed on as
    // given.
    if (timeoutMs == 0) {
        timeoutMs = DeviceIdOf(node) == QUILLO_DEV_ID_YONN_PHY_A ? TEVO_QUILLO_SLOW_LINK_TIMEOUT_MS
                                                                 : TEVO_DEFAULT_LINK_TIMEOUT_MS;
    }
    return _TevoPollLinkState(node, stop, timeoutMs, force);
}

HWA_STATUS _TevoQuilloTestRxQueues(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    (void)node;
    (void)params;
    (void)linkSettings;
    (void)stop;
    // Returns before looking at any argument, so the slot can be called with NULL and leaves the
    // adapter alone.
    return HWA_NOT_IMPLEMENTED;
}

HWA_STATUS _TevoQuilloNotImplemented(TEVO_ADAPTER_NODE* node, void* argument) {
    (void)node;
    (void)argument;
    return HWA_NOT_IMPLEMENTED;
}
