// The gigabit family's diagnostics binding: the fill of a node's function table, the default loopback
// kind and the list of supported tests (kelto_d.h).
#include "kelto_d.h"

#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "device_i.h"
#include "hwastatus.h"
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

// The handlers every gigabit node gets, whatever the controller.
void BindEveryPort(TEVO_FUNCTION_TABLE& t) {
    t.ConfigureForFlags = _TevoKeltoConfigureForFlags;
    t.TestIovMailbox = _TevoKeltoTestIovMailbox;
    t.TestFifo = _TevoGenericTestFifo;
    t.UpdateThroughput = _TevoGenericUpdateThroughput;
    t.TestLink = _TevoGenericTestLink;
    t.TestSender = _TevoGenericTestSender;
    t.TestTransmit = _TevoGenericTestTransmit;
    t.TestReceive = _TevoGenericTestReceive;
    t.TestFixedCountTransmit = _TevoGenericTestFixedCountTransmit;
    t.TestFixedCountReceive = _TevoGenericTestFixedCountReceive;
    t.TestTransmitAndReceive = _TevoGenericTestTransmitAndReceive;
    t.TestRxChecksumOffload = _TevoGenericTestRxChecksumOffload;
    t.ReceiveExpectedPacket = _TevoKeltoReceiveExpectedPacket;
    t.TestTxChecksumOffload = _TevoGenericTestTxChecksumOffload;
    t.TestLanseal = _TevoGenericTestLanseal;
    t.TestIpSec = _TevoGenericTestIpSec;
    t.TestIpSecWithTso = _TevoGenericTestIpSecWithTso;
    t.TestVariableSizeTransmitAndReceive = _TevoGenericTestVariableSizeTransmitAndReceive;
    t.TestTransmitAndReceiveLockStep = _TevoGenericTestTransmitAndReceiveLockStep;
    t.TestResponder = _TevoGenericTestResponder;
    t.GetReceivedByteCount = _TevoKeltoGetReceivedByteCount;
    t.GetTransmittedByteCount = _TevoKeltoGetTransmittedByteCount;
    t.GetSupportedTests = _TevoKeltoGetSupportedTests;
    t.GetStatisticsSummary = _TevoKeltoGetStatisticsSummary;
    t.TransmitAndReceiveSamePacket = _TevoGenericTransmitAndReceiveSamePacket;
    t.TransmitSamePacket = _TevoGenericTransmitSamePacket;
    t.CountTransmittedPacket = _TevoKeltoCountTransmittedPacket;
    t.InitializeFamilyContext = _TevoKeltoInitializeFamilyContext;
    t.GetDefaultLinkSettings = _TevoKeltoGetLinkState;
    t.GetIeeeStatistics = _TevoKeltoGetIeeeStatistics;
    t.TestBcnRxFilters = _TevoGenericTestBcnRx;
    t.TestBcnTx = _TevoGenericTestBcnTx;
    t.TestRxFilters = _TevoGenericTestRxFilters;
    t.TestDce = _TevoGenericTestDce;
    t.SetupVqpoolForTest = _TevoGenericSetupVqpoolForTest;
    t.TestTimeSync = _TevoGenericTestTimeSync;
}

// The handlers that depend on the controller, the media or the offload capabilities.
void BindByController(TEVO_FUNCTION_TABLE& t, const KeltoPort& port) {
    const u32 m = port.mac;
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_G109_CLASS) && !_HwaKeltoIsHubMacType(m)) {
        t.TestVlan = _TevoGenericTestVlan;
    }
    if (_HwaKeltoIsHubMacType(m)) {
        t.TestVlan = _TevoGenericTestVlanLoopback;
    }
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_G126_CLASS)) {
        t.TestSctpTxCrcOffload = _TevoGenericTestSctpTxCrcOffload;
        t.TestSctpRxCrcOffload = _TevoGenericTestSctpRxCrcOffload;
        t.VerifySctpCrcOffload = _TevoKeltoVerifySctpCrcOffload;
        t.TestRssOffload = _TevoGenericTestRssOffload;
    }
    if (!_HwaKeltoMacHas(m, HWA_KELTO_CAP_G129_CLASS)) {
        t.TestVqpool = _TevoGenericTestVqpool;
    }
    if (HwaIsOffloadSupported(port.handle, HWA_OFFLOAD_BIT27 | HWA_OFFLOAD_TIMESYNC)) {
        t.TestTimesyncMasterMode = _TevoGenericTestTimesyncMasterMode;
        t.TestTimesyncSlaveMode = _TevoGenericTestTimesyncSlaveMode;
    }
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_G126_CLASS)) {
        t.TestWakeUpFilters = TevoTestWakeUpFilters;
    }
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_G127_CLASS)) {
        t.TestEee = TevoGenericTestEee;
    }
    if (m == HWA_KELTO_MAC_G129) {
        t.TestFlashSecurity = TevoGenericTestFlashSecurity;
    }
    if (m == HWA_KELTO_MAC_G126 || m == HWA_KELTO_MAC_G127) {
        t.TestFiveTupleFilters = _TevoGenericTestFiveTupleFilter;
        t.SetupFiveTupleFilter = _TevoKeltoSetupFiveTupleFilter;
    }
}

// The g130, and the g129 without flash, have no EEPROM test. Runs last: it empties the slot whatever
// stored it before.
void ClearEepromTestWithoutNvm(TEVO_FUNCTION_TABLE& t, const KeltoPort& port) {
    if (port.mac == HWA_KELTO_MAC_G130 ||
        (port.mac == HWA_KELTO_MAC_G129 &&
         HwaGetNvmProgrammingMode(port.handle) == HWA_KELTO_NVM_MODE_NO_FLASH)) {
        t.TestEeprom = NULL;
    }
}

// ---- the supported-test list -----------------------------------------------------------------------

// Test ids of the diagnostics' test catalogue that gigabit nodes list.
enum KeltoTestId : u32 {
    kTestEeprom = 1,
    kTestFifo = 2,
    kTestRegister = 3,
    kTestInterrupt = 4,
    kTestMacLoopback = 5,
    kTestPhyLoopback = 6,
    kTestExternalLoopback = 8,
    kTestLink = 11,
    kTestNetwork = 12,
    kTestTdr = 13,
    kTestRmgt = 16,
    kTestLoopback = 17,
    kTestExtendedLoopback = 18,
    kTestTso = 19,
    kTestTxChecksumOffload = 20,
    kTestRxChecksumOffload = 21,
    kTestVlan = 22,
    kTestVqpool = 23,
    kTestLanseal = 27,
    kTestIpSec = 28,
    kTestIpSecWithTso = 29,
    kTestTimeSync = 30,
    kTestRxFilters = 31,
    kTestFiveTupleFilter = 32,
    kTestSctpCrcOffload = 33,
    kTestBcnCmTagOffload = 34,
    kTestBcnRxFilter = 36,
    kTestSctpRxCrcOffload = 40,
    kTestRssOffload = 41,
    kTestPhyPowerDown = 42,
    kTestPhyLinkDisconnect = 43,
    kTestMsixInterrupts = 44,
    kTestWakeUpFilters = 46,
    kTestHwAlarms = 47,
    kTestEee = 48,
    kTestShadowRam = 49,
    kTestDmaCoalescing = 50,
    kTestQav1 = 51,
    kTestQav2 = 52,
    kTestQav3 = 53,
    kTestQav4 = 54,
    kTestNvmSecurity = 55,
    kTestFlash = 63,
};

// Offload capability -> test id, in list order.
struct OffloadTest {
    u32 capabilities;
    u32 test;
};
constexpr OffloadTest kOffloadTests[] = {
    {HWA_OFFLOAD_LANSEAL, kTestLanseal},
    {HWA_OFFLOAD_IPSEC, kTestIpSec},
    {HWA_OFFLOAD_IPSEC | HWA_OFFLOAD_TSO, kTestIpSecWithTso},
    {HWA_OFFLOAD_TIMESYNC, kTestTimeSync},
    {HWA_OFFLOAD_RSS, kTestRssOffload},
    {HWA_OFFLOAD_TUPLE_FILTER, kTestFiveTupleFilter},
};

// Writes ids while they fit the caller's array and counts every one.
class TestList {
  public:
    TestList(u32* ids, u32 capacity) : ids_(ids), capacity_(ids != NULL ? capacity : 0) {}
    void Add(u32 id) {
        if (count_ < capacity_) {
            ids_[count_] = id;
        }
        count_++;
    }
    void Add(std::initializer_list<u32> ids) {
        for (u32 id : ids) {
            Add(id);
        }
    }
    u32 Count() const { return count_; }
    bool Fitted() const { return count_ <= capacity_; }

  private:
    u32* ids_;
    u32 capacity_;
    u32 count_ = 0;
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
void ListTests(TestList& list, const KeltoPort& port, bool tdrBound) {
    const u32 m = port.mac;
    list.Add(kTestRegister);
    if (m != HWA_KELTO_MAC_G130 && HwaGetNvmProgrammingMode(port.handle) != HWA_KELTO_NVM_MODE_NO_FLASH) {
        list.Add(kTestEeprom);
    }
    if (HasUnmappedFlash(port.handle)) {
        list.Add(kTestFlash);
    }
    // Firmware that holds the PHY in reset leaves nothing else to test.
    if (HwaIsPhyResetBlocked(port.handle)) {
        return;
    }
    if (!_HwaKeltoMacHas(m, HWA_KELTO_CAP_NO_FIFO_TEST)) {
        list.Add(kTestFifo);
    }
    list.Add({kTestInterrupt, kTestNetwork, kTestLink, kTestLoopback, kTestExtendedLoopback, kTestRxFilters});
    const u32 linkMode = HwaGetLinkMode(port.handle);
    if (ListsPhyLoopback(port, linkMode)) {
        list.Add(kTestPhyLoopback);
    }
    if (ListsExternalTests(port, linkMode)) {
        list.Add(kTestExternalLoopback);
        if (tdrBound) {
            list.Add(kTestTdr);
        }
    }
    if (ListsMacLoopback(port)) {
        list.Add(kTestMacLoopback);
    }
    if (ListsRmgt(port)) {
        list.Add(kTestRmgt);
    }
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_MSIX) && !_HwaKeltoMacHas(m, HWA_KELTO_CAP_VIRTUAL_FUNCTION)) {
        list.Add(kTestMsixInterrupts);
    }
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_G109_CLASS)) {
        list.Add({kTestTso, kTestVlan, kTestTxChecksumOffload, kTestRxChecksumOffload});
    }
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_VQPOOL_TEST)) {
        list.Add(kTestVqpool);
    }
    if (m == HWA_KELTO_MAC_G125) {
        list.Add({kTestBcnCmTagOffload, kTestBcnRxFilter});
    }
    if (port.phyType == vesk_phy_qox) {
        list.Add({kTestPhyPowerDown, kTestPhyLinkDisconnect});
    }
    for (const OffloadTest& row : kOffloadTests) {
        if (HwaIsOffloadSupported(port.handle, row.capabilities)) {
            list.Add(row.test);
        }
    }
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_G126_CLASS)) {
        list.Add({kTestSctpCrcOffload, kTestSctpRxCrcOffload, kTestWakeUpFilters});
    }
    if (m == HWA_KELTO_MAC_G127) {
        list.Add(kTestHwAlarms);
    }
    if (_HwaKeltoMacHas(m, HWA_KELTO_CAP_EEE_SETTINGS) && linkMode == LinkModeCopper()) {
        list.Add(kTestEee);
    }
    if (m == HWA_KELTO_MAC_G131) {
        list.Add({kTestDmaCoalescing, kTestQav1, kTestQav2, kTestQav4, kTestQav3});
    }
    if (m == HWA_KELTO_MAC_G129) {
        list.Add({kTestShadowRam, kTestDmaCoalescing, kTestNvmSecurity, kTestQav1, kTestQav2, kTestQav4,
                  kTestQav3});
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
    TEVO_FUNCTION_TABLE& t = node->FunctionTable;
    BindEveryPort(t);
    BindByController(t, port);
    // The family's own test areas, each binding its handlers (kelto_d_<area>.cpp).
    _TevoKeltoBindInterruptTests(t, port);
    _TevoKeltoBindLoopbackTests(t, port);
    _TevoKeltoBindPhyTests(t, port);
    _TevoKeltoBindThermalTests(t, port);
    _TevoKeltoBindRegisterTests(t, port);
    _TevoKeltoBindNvmTests(t, port);
    _TevoKeltoBindQavTests(t, port);
    _TevoKeltoBindTdrTests(t, port);
    ClearEepromTestWithoutNvm(t, port);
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
        if (!TevoIsTestSupported(node, kTestPhyLoopback)) {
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
    TestList list(testIds, *count);
    ListTests(list, port, node->FunctionTable.TestTdr != NULL);
    *count = list.Count();
    return list.Fitted() ? HWA_SUCCESS : HWA_NOT_ENOUGH_SPACE;
}
