// The gigabit family's diagnostics binding: the fill of a node's function table, the default loopback
// kind and the list of supported tests (kelto_d.h).
#include "kelto_d.h"

#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "device_i.h"
#include "hwastatus.h"
#include "tevofamily.h"
#include "../kelto_adapter.h"
#include "kelto_d_int.h"
#include "kelto_d_loop.h"
#include "kelto_d_phy.h"
#include "kelto_d_reg.h"
#include "kelto_d_nvm.h"
#include "kelto_d_qav.h"
#include "kelto_d_services.h"
#include "kelto_d_thermal.h"
#include "kelto_cable.h"
#include "../kelto_flash.h"
#include "../kelto_i.h"
#include "../kelto_mactypes.h"
#include "tevodiag_basic.h"
#include "tevodiag_bcn.h"
#include "tevodiag_checksum.h"
#include "tevodiag_frame.h"
#include "tevodiag_ipsec.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_pattern.h"
#include "tevodiag_responder.h"
#include "tevodiag_ring.h"
#include "tevodiag_rss.h"
#include "tevodiag_tsync.h"
#include "tevodiag_vlanfilter.h"
#include "tevodiag_vqpool.h"
#include "tevodiag_wake.h"
#include "../shared/vesk_hw.h"

namespace {

KeltoPort PortOf(TEVO_ADAPTER_NODE* node) {
    KeltoPort port{};
    port.handle = node->AdapterHandle;
    port.mac = static_cast<u32>(HwaGetMacType(port.handle));
    port.media = HWA_MEDIA_UNKNOWN;
    port.hw = _TevoKeltoHardwareOf(port.handle);
    port.phyType = port.hw != NULL ? static_cast<u32>(port.hw->phy.type) : vesk_phy_unknown;
    return port;
}

u32 LinkModeSgmii() {
    return HwaRegisterLinkMode(HWA_LINK_MODE_SGMII, "SGMII");
}
u32 LinkModeCopper() {
    return HwaRegisterLinkMode(HWA_LINK_MODE_COPPER, "Copper");
}
u32 LinkModeSerdes() {
    return HwaRegisterLinkMode(HWA_LINK_MODE_SERDES, "SerDes");
}

// ---- the fill ---------------------------------------------------------------------------------------------

HWA_PARTIAL_TABLE_BEGIN
// The handlers every gigabit node gets, whatever the controller.
constexpr TEVO_FUNCTION_TABLE kEveryPort = {
    .CountTransmittedPacket = _TevoKeltoCountTransmittedPacket,
    .InitializeFamilyContext = _TevoKeltoInitializeFamilyContext,
    .GetDefaultLinkSettings = _TevoKeltoGetLinkState,
    .GetIeeeStatistics = _TevoKeltoGetIeeeStatistics,
    .ReceiveExpectedPacket = _TevoKeltoReceiveExpectedPacket,
    .ConfigureForFlags = _TevoKeltoConfigureForFlags,
    .TestIovMailbox = _TevoKeltoTestIovMailbox,
    .SetupVqpoolForTest = _TevoGenericSetupVqpoolForTest,
    .TestFifo = _TevoGenericTestFifo,
    .TestTxChecksumOffload = _TevoGenericTestTxChecksumOffload,
    .TestDce = _TevoGenericTestDce,
    .TestRxChecksumOffload = _TevoGenericTestRxChecksumOffload,
    .TestLanseal = _TevoGenericTestLanseal,
    .TestIpSec = _TevoGenericTestIpSec,
    .TestIpSecWithTso = _TevoGenericTestIpSecWithTso,
    .TestBcnRxFilters = _TevoGenericTestBcnRx,
    .TestBcnTx = _TevoGenericTestBcnTx,
    .TestTimeSync = _TevoGenericTestTimeSync,
    .TestRxFilters = _TevoGenericTestRxFilters,
    .GetTransmittedByteCount = _TevoKeltoGetTransmittedByteCount,
    .GetReceivedByteCount = _TevoKeltoGetReceivedByteCount,
    .GetSupportedTests = _TevoKeltoGetSupportedTests,
    .GetStatisticsSummary = _TevoKeltoGetStatisticsSummary,
};
// The handlers that depend on the controller or the offload capabilities.
constexpr TEVO_FUNCTION_TABLE kVlan = {.TestVlan = _TevoGenericTestVlan};
constexpr TEVO_FUNCTION_TABLE kHubVlan = {.TestVlan = _TevoGenericTestVlanLoopback};
constexpr TEVO_FUNCTION_TABLE kG126Offloads = {
    .VerifySctpCrcOffload = _TevoKeltoVerifySctpCrcOffload,
    .TestWakeUpFilters = TevoTestWakeUpFilters,
    .TestSctpTxCrcOffload = _TevoGenericTestSctpTxCrcOffload,
    .TestSctpRxCrcOffload = _TevoGenericTestSctpRxCrcOffload,
    .TestRssOffload = _TevoGenericTestRssOffload,
};
constexpr TEVO_FUNCTION_TABLE kVqpool = {.TestVqpool = _TevoGenericTestVqpool};
constexpr TEVO_FUNCTION_TABLE kTimesyncModes = {
    .TestTimesyncMasterMode = _TevoGenericTestTimesyncMasterMode,
    .TestTimesyncSlaveMode = _TevoGenericTestTimesyncSlaveMode,
};
constexpr TEVO_FUNCTION_TABLE kEee = {.TestEee = TevoGenericTestEee};
constexpr TEVO_FUNCTION_TABLE kFlashSecurity = {.TestFlashSecurity = TevoGenericTestFlashSecurity};
constexpr TEVO_FUNCTION_TABLE kFiveTuple = {
    .SetupFiveTupleFilter = _TevoKeltoSetupFiveTupleFilter,
    .TestFiveTupleFilters = _TevoGenericTestFiveTupleFilter,
};
HWA_PARTIAL_TABLE_END

BOOLEAN PlainVlan(const TEVO_FILL_CONTEXT* c) {
    return _HwaKeltoMacHas(c->Mac, HWA_KELTO_CAP_G109_CLASS) && !_HwaKeltoIsHubMacType(c->Mac);
}
BOOLEAN HubVlan(const TEVO_FILL_CONTEXT* c) {
    return _HwaKeltoIsHubMacType(c->Mac);
}
BOOLEAN TimesyncModes(const TEVO_FILL_CONTEXT* c) {
    return HwaIsOffloadSupported(c->Node->AdapterHandle, HWA_OFFLOAD_BIT27 | HWA_OFFLOAD_TIMESYNC);
}
// The g130, the g129 without flash and a virtual function (whose NVM is its port's, out of its reach)
// have no EEPROM test.
BOOLEAN WithoutNvm(const TEVO_FILL_CONTEXT* c) {
    return c->Mac == HWA_KELTO_MAC_G130 || _HwaKeltoMacHas(c->Mac, HWA_KELTO_CAP_VIRTUAL_FUNCTION) ||
           (c->Mac == HWA_KELTO_MAC_G129 &&
            HwaGetNvmProgrammingMode(c->Node->AdapterHandle) == HWA_KELTO_NVM_MODE_NO_FLASH);
}

HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FILL_ROW kBindingRows[] = {
    _TevoGenericEngineRow,
    {.Applies = _TevoFillAlways, .Store = &kEveryPort},
    {.Applies = PlainVlan, .Store = &kVlan},
    {.Applies = HubVlan, .Store = &kHubVlan},
    {.Applies = _TevoKeltoHas<HWA_KELTO_CAP_G126_CLASS>, .Store = &kG126Offloads},
    {.Applies = _TevoKeltoLacks<HWA_KELTO_CAP_G129_CLASS>, .Store = &kVqpool},
    {.Applies = TimesyncModes, .Store = &kTimesyncModes},
    {.Applies = _TevoKeltoHas<HWA_KELTO_CAP_G127_CLASS>, .Store = &kEee},
    {.Applies = _TevoFillMacIs<HWA_KELTO_MAC_G129>, .Store = &kFlashSecurity},
    {.Applies = _TevoFillMacIs<HWA_KELTO_MAC_G126, HWA_KELTO_MAC_G127>, .Store = &kFiveTuple},
};

constexpr u16 kEepromTest[] = {TEVO_FUNCTION_SLOT(TestEeprom)};
constexpr TEVO_FUNCTION_GROUP kEepromTestGroup = TEVO_FUNCTION_GROUP_OF(kEepromTest);
// What a virtual function cannot test. Its register window holds its queues, statistics and mailbox, not
// the port's registers (the register tests reset the port and check its register set), and no ICR/ICS
// (its causes are MSI-X only); the loopbacks (MAC, PHY, transceiver) are modes of the port, set through
// the port's registers from the PF, and every frame test here runs over one of them. Without these slots
// the tests answer "not supported" instead of failing on a healthy VF.
constexpr u16 kPortOnlyTests[] = {
    TEVO_FUNCTION_SLOT(TestAdapterRegisters),      TEVO_FUNCTION_SLOT(TestAdapterInterrupt),
    TEVO_FUNCTION_SLOT(PreconfiguredLoopbackTest), TEVO_FUNCTION_SLOT(TestLoopback),
    TEVO_FUNCTION_SLOT(Loopback),                  TEVO_FUNCTION_SLOT(TestMacLoopback),
    TEVO_FUNCTION_SLOT(TestPhyLoopback),           TEVO_FUNCTION_SLOT(TestTcvrLoopback),
    TEVO_FUNCTION_SLOT(ExtendedLoopback),          TEVO_FUNCTION_SLOT(TestTxChecksumOffload),
    TEVO_FUNCTION_SLOT(TestRxChecksumOffload),     TEVO_FUNCTION_SLOT(TestVlan),
    TEVO_FUNCTION_SLOT(TestRxFilters),
};
constexpr TEVO_FUNCTION_GROUP kPortOnlyTestGroup = TEVO_FUNCTION_GROUP_OF(kPortOnlyTests);
// Run last: they empty the slots whatever stored them before.
constexpr TEVO_FILL_ROW kLastRows[] = {
    {.Applies = WithoutNvm, .Clear = &kEepromTestGroup},
    {.Applies = _TevoKeltoHas<HWA_KELTO_CAP_VIRTUAL_FUNCTION>, .Clear = &kPortOnlyTestGroup},
};
HWA_PARTIAL_TABLE_END

// The binding's rows, then the family's own test areas (kelto_d_<area>.cpp), each with its rows; the
// tests a node cannot run (no NVM, a virtual function) taken away last.
constexpr TEVO_FILL kBindingFill = TEVO_FILL_OF(kBindingRows);
constexpr TEVO_FILL kLastFill = TEVO_FILL_OF(kLastRows);
constexpr const TEVO_FILL* kFill[] = {
    &kBindingFill,      &_TevoKeltoInterruptFill, &_TevoKeltoLoopbackFill,
    &_TevoKeltoPhyFill, &_TevoKeltoThermalFill,   &_TevoKeltoRegisterFill,
    &_TevoKeltoNvmFill, &_TevoKeltoQavFill,       &_TevoKeltoTdrFill,
    &kLastFill,
};

// ---- the supported-test list -----------------------------------------------------------------------

// Offload capability -> test id, in list order.
struct OffloadTest {
    u32 capabilities;
    u32 test;
};
constexpr OffloadTest kOffloadTests[] = {
    {HWA_OFFLOAD_LANSEAL, TEVO_TEST_LANSEAL},
    {HWA_OFFLOAD_IPSEC, TEVO_TEST_IPSEC},
    {HWA_OFFLOAD_IPSEC | HWA_OFFLOAD_TSO, TEVO_TEST_IPSEC_WITH_TSO},
    {HWA_OFFLOAD_TIMESYNC, TEVO_TEST_TIME_SYNC},
    {HWA_OFFLOAD_RSS, TEVO_TEST_RSS_OFFLOAD},
    {HWA_OFFLOAD_TUPLE_FILTER, TEVO_TEST_FIVE_TUPLE_FILTER},
};

// The flash test applies when the flash is described but not mapped into a window.
bool HasUnmappedFlash(HWA_ADAPTER_HANDLE handle) {
    HWA_FLASH_INFO info{};
    return HwaGetFlashInfoStructure(handle, &info) == HWA_SUCCESS && info.MappedWindow == NULL;
}

bool ListsPhyLoopback(const KeltoPort& port, u32 linkMode) {
    if (port.mac == HWA_KELTO_MAC_G114) {
        return port.media == HWA_MEDIA_COPPER;
    }
    if (_HwaKeltoMacHas(port.mac, HWA_KELTO_CAP_G124_CLASS)) {
        if (linkMode == LinkModeSgmii()) {
            return _HwaKeltoIsSfpModulePlugged(port.handle) || port.media == HWA_MEDIA_COPPER;
        }
        return linkMode == LinkModeCopper() || linkMode == LinkModeSerdes();
    }
    return true;
}

bool ListsExternalTests(const KeltoPort& port, u32 linkMode) {
    const bool applies =
        (port.media == HWA_MEDIA_COPPER && _HwaKeltoMacHas(port.mac, HWA_KELTO_CAP_G104_CLASS)) ||
        (port.hw != NULL && port.hw->device_id == TEVO_KELTO_DEVICE_ID_EXTERNAL_TESTS);
    return applies && (port.mac != HWA_KELTO_MAC_G128 || linkMode == LinkModeSgmii());
}

bool ListsMacLoopback(const KeltoPort& port) {
    const u32 m = port.mac;
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_NO_MAC_LOOPBACK_TEST)) {
        return false;
    }
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_MAC_LOOPBACK_COPPER_ONLY)) {
        return port.media == HWA_MEDIA_COPPER;
    }
    return true;
}

bool ListsRmgt(const KeltoPort& port) {
    if (port.hw == NULL || !_TevoKeltoIsRmgtDevice(port.hw->device_id) ||
        !_HwaKeltoIsRistanFlash(_HwaHandleToAdapterStructure(port.handle))) {
        return false;
    }
    u16 word = 0;
    return HwaReadEeprom16(port.handle, TEVO_KELTO_RMGT_EEPROM_WORD, &word) == HWA_SUCCESS &&
           (word & TEVO_KELTO_RMGT_EEPROM_BITS) == TEVO_KELTO_RMGT_EEPROM_BITS;
}

// `tdrBound`: the binding found a TDR routine for the port's PHY (test 13 runs only then).
void ListTests(TEVO_TEST_LIST& list, const KeltoPort& port, bool tdrBound) {
    const u32 m = port.mac;
    list.Add(TEVO_TEST_REGISTER);
    if (m != HWA_KELTO_MAC_G130 && HwaGetNvmProgrammingMode(port.handle) != HWA_KELTO_NVM_MODE_NO_FLASH) {
        list.Add(TEVO_TEST_EEPROM);
    }
    if (HasUnmappedFlash(port.handle)) {
        list.Add(TEVO_TEST_FLASH);
    }
    // Firmware that holds the PHY in reset leaves nothing else to test.
    if (HwaIsPhyResetBlocked(port.handle)) {
        return;
    }
    if (!_HwaKeltoMacHas(m, HWA_KELTO_CAP_NO_FIFO_TEST)) {
        list.Add(TEVO_TEST_FIFO);
    }
    list.Add({TEVO_TEST_INTERRUPT, TEVO_TEST_NETWORK, TEVO_TEST_LINK, TEVO_TEST_LOOPBACK,
              TEVO_TEST_EXTENDED_LOOPBACK, TEVO_TEST_RX_FILTERS});
    const u32 linkMode = HwaGetLinkMode(port.handle);
    if (ListsPhyLoopback(port, linkMode)) {
        list.Add(TEVO_TEST_PHY_LOOPBACK);
    }
    if (ListsExternalTests(port, linkMode)) {
        list.Add(TEVO_TEST_EXTERNAL_LOOPBACK);
        if (tdrBound) {
            list.Add(TEVO_TEST_TDR);
        }
    }
    if (ListsMacLoopback(port)) {
        list.Add(TEVO_TEST_MAC_LOOPBACK);
    }
    if (ListsRmgt(port)) {
        list.Add(TEVO_TEST_RMGT);
    }
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_MSIX) && !_HwaKeltoMacHas(m, HWA_KELTO_CAP_VIRTUAL_FUNCTION)) {
        list.Add(TEVO_TEST_MSIX_INTERRUPTS);
    }
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_G109_CLASS)) {
        list.Add(
            {TEVO_TEST_TSO, TEVO_TEST_VLAN, TEVO_TEST_TX_CHECKSUM_OFFLOAD, TEVO_TEST_RX_CHECKSUM_OFFLOAD});
    }
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_VQPOOL_TEST)) {
        list.Add(TEVO_TEST_VQPOOL);
    }
    if (m == HWA_KELTO_MAC_G125) {
        list.Add({TEVO_TEST_BCN_TX, TEVO_TEST_BCN_RX_FILTERS});
    }
    if (port.phyType == vesk_phy_qox) {
        list.Add({TEVO_TEST_PHY_POWER_DOWN, TEVO_TEST_PHY_LINK_DISCONNECT});
    }
    for (const OffloadTest& row : kOffloadTests) {
        if (HwaIsOffloadSupported(port.handle, row.capabilities)) {
            list.Add(row.test);
        }
    }
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_G126_CLASS)) {
        list.Add({TEVO_TEST_SCTP_CRC_OFFLOAD, TEVO_TEST_SCTP_RX_CRC_OFFLOAD, TEVO_TEST_WAKE_UP_FILTERS});
    }
    if (m == HWA_KELTO_MAC_G127) {
        list.Add(TEVO_TEST_HW_ALARMS);
    }
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_EEE_SETTINGS) && linkMode == LinkModeCopper()) {
        list.Add(TEVO_TEST_EEE);
    }
    if (m == HWA_KELTO_MAC_G131) {
        list.Add({TEVO_TEST_DMA_COALESCING, TEVO_TEST_QAV_ONE_QUEUE, TEVO_TEST_QAV_TWO_QUEUES,
                  TEVO_TEST_QAV_CONSTANT_INTERVALS, TEVO_TEST_QAV_MIXED_QUEUES});
    }
    if (m == HWA_KELTO_MAC_G129) {
        // The shadow RAM test commits to the flash and the NVM security test judges the flash's: a part
        // running without one (its NVM in the chip) has neither to test, as it has no EEPROM test.
        const bool flash = HwaGetNvmProgrammingMode(port.handle) != HWA_KELTO_NVM_MODE_NO_FLASH;
        if (flash) {
            list.Add(TEVO_TEST_SHADOW_RAM);
        }
        list.Add(TEVO_TEST_DMA_COALESCING);
        if (flash) {
            list.Add(TEVO_TEST_NVM_SECURITY);
        }
        list.Add({TEVO_TEST_QAV_ONE_QUEUE, TEVO_TEST_QAV_TWO_QUEUES, TEVO_TEST_QAV_CONSTANT_INTERVALS,
                  TEVO_TEST_QAV_MIXED_QUEUES});
    }
}

} // namespace

HWA_STATUS _TevoKeltoInitializeFunctionTable(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    KeltoPort port = PortOf(node);
    // Media and PHY are only looked at when the node is opened for traffic; an adapter opened for its
    // NVM alone reads as media unknown, which no media condition below takes for copper.
    if ((node->InitFlags & HWA_INIT_FLAG_TXRX) != 0) {
        _HwaKeltoEnsurePhyInitialized(_HwaHandleToAdapterStructure(port.handle));
        port.media = HwaGetMediaType(port.handle);
        port.phyType = port.hw != NULL ? static_cast<u32>(port.hw->phy.type) : vesk_phy_unknown;
    }
    const TEVO_FILL_CONTEXT context = {node, port.mac, &port};
    for (const TEVO_FILL* fill : kFill) {
        _TevoApplyFill(&node->FunctionTable, &context, *fill);
    }
    return 0;
}

HWA_STATUS _TevoKeltoConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const KeltoPort port = PortOf(node);
    u32 kind = HWA_LOOPBACK_PHY;
    if ((initFlags & HWA_INIT_FLAG_TXRX) != 0) {
        const u32 media = HwaGetMediaType(port.handle);
        if (!TevoIsTestSupported(node, TEVO_TEST_PHY_LOOPBACK)) {
            kind = HWA_LOOPBACK_MAC;
        } else if (media != HWA_MEDIA_COPPER) {
            kind = port.mac == HWA_KELTO_MAC_G103 || port.mac == HWA_KELTO_MAC_G105
                       ? HWA_LOOPBACK_PHY
                       : HWA_LOOPBACK_TRANSCEIVER;
        } else {
            kind = HwaGetLinkMode(port.handle) == LinkModeSgmii() ? HWA_LOOPBACK_MAC : HWA_LOOPBACK_PHY;
        }
    }
    if (port.hw != NULL && port.hw->mac.test_device) {
        kind = HWA_LOOPBACK_PHY;
    }
    if (_HwaKeltoMacHas(port.mac, HWA_KELTO_CAP_HUBRIX)) {
        kind = HWA_LOOPBACK_MAC;
    }
    node->DefaultLoopbackMode = kind;
    return 0;
}

HWA_STATUS _TevoKeltoGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count) {
    if (node == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    KeltoPort port = PortOf(node);
    // As in the binding: a node not opened for traffic has its media unknown, so that it lists no test
    // that needs a cable (the module answers copper for a PHY it has not initialised).
    if ((node->InitFlags & HWA_INIT_FLAG_TXRX) != 0) {
        port.media = HwaGetMediaType(port.handle);
    }
    TEVO_TEST_LIST list(testIds, *count);
    ListTests(list, port, node->FunctionTable.TestTdr != NULL);
    *count = list.Count();
    return list.Fitted() ? HWA_SUCCESS : HWA_NOT_ENOUGH_SPACE;
}
