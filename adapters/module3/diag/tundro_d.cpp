// The 10-gigabit family's diagnostics binding and node services (tundro_d.h).
#include "tundro_d.h"

#include <cstring>
#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevofamily.h"
#include "../module3.h"
#include "../shared/tundro_api.h"
#include "../shared/tundro_phy.h"
#include "tevodiag_basic.h"
#include "tevodiag_bcn.h"
#include "tevodiag_checksum.h"
#include "tevodiag_frame.h"
#include "tevodiag_iov.h"
#include "tevodiag_ipsec.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_responder.h"
#include "tevodiag_rsc.h"
#include "tevodiag_ring.h"
#include "tevodiag_rss.h"
#include "tevodiag_tsync.h"
#include "tevodiag_tunnel.h"
#include "tevodiag_vlanfilter.h"
#include "tevodiag_vqpool.h"
#include "tevodiag_wake.h"
#include "../tundro_control.h"
#include "tundro_d_hw.h"
#include "tundro_d_filter.h"
#include "tundro_d_fcoe.h"
#include "tundro_d_int.h"
#include "tundro_d_iov.h"
#include "tundro_d_lb.h"
#include "tundro_d_nvm.h"
#include "tundro_d_reg.h"
#include "tundro_d_rx.h"
#include "../tundro_i.h"
#include "../tundro_mactypes.h"

static_assert(TEVO_TUNDRO_FAMILY_BLOCK_BYTES == HWA_TUNDRO_STATISTICS_COUNT * sizeof(u64),
              "the family block is the statistics record");

namespace {

enum : u32 {
    kTestEeprom = 1,
    kTestFifo = 2,
    kTestRegister = 3,
    kTestInterrupt = 4,
    kTestMacLoopback = 5,
    kTestPhyLoopback = 6,
    kTestExternalLoopback = 8,
    kTestLink = 11,
    kTestNetwork = 12,
    kTestLoopback = 17,
    kTestExtendedLoopback = 18,
    kTestTso = 19,
    kTestTxChecksumOffload = 20,
    kTestRxChecksumOffload = 21,
    kTestVlan = 22,
    kTestVqpool = 23,
    kTestNfs = 24,
    kTestDce = 25,
    kTestRxQueues = 26,
    kTestLanseal = 27,
    kTestIpSec = 28,
    kTestIpSecWithTso = 29,
    kTestTimeSync = 30,
    kTestRxFilters = 31,
    kTestFiveTuple = 32,
    kTestSctpCrc = 33,
    kTestBcnTx = 34,
    kTestBcnRx = 36,
    kTestRsc = 37,
    kTestFcoe = 39,
    kTestSctpRxCrc = 40,
    kTestRss = 41,
    kTestMsix = 44,
    kTestStreamsort = 45,
    kTestWakeUp = 46,
    kTestShadowRam = 49,
    kTestDmac = 50,
    kTestNvmSecurity = 55,
    kTestNvgreFiltering = 57,
    kTestNvgreOffload = 58,
    kTestVxlanFiltering = 59,
    kTestVxlanOffload = 60,
    kTestFlash = 63,
    kTestNvmAutoload = 64,
};

// Offload capability bits: both name the time-sync hardware the IEEE 1588 master and slave tests need;
// the first alone lists the time-sync test.
constexpr u32 kOffloadTimeSync = 0x00010000u;
constexpr u32 kOffloadTimesyncModes = 0x08010000u;

// Media types and physical layers the list and the PHY rule look at.
constexpr u32 kMediaCopper = 0;
constexpr u32 kMediaFibre = 1;
constexpr u64 kLayer10GBaseT = 0x1;
constexpr u64 kLayer1000BaseT = 0x2;
// SFP+ copper, 10GBase-LR, -LRM, -SR, -KR and SFP+ active direct attach: graded by signal quality.
constexpr u64 kSerialLinkLayers = 0x8 | 0x10 | 0x20 | 0x40 | 0x800 | 0x2000;

// Devices the list treats apart.
constexpr u16 kDeviceExternalLoopback = 0xB2FC;
constexpr u16 kDeviceNoTimeSync[] = {0xC9AC, 0xC9CE};
constexpr u16 kDevicePhyLoopback[] = {0xC9C6, 0xC9C7};

template <size_t N>
bool OneOf(u16 id, const u16 (&ids)[N]) {
    for (u16 candidate : ids) {
        if (candidate == id) {
            return true;
        }
    }
    return false;
}

bool Has(u32 macType, HWA_TUNDRO_CAPABILITY capability) {
    return _HwaTundroMacHas(macType, capability) != FALSE;
}

bool IsVirtualFunction(u32 macType) {
    return Has(macType, HWA_TUNDRO_CAP_VIRTUAL_FUNCTION);
}

u32 PhyType(TEVO_ADAPTER_NODE* node) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    return iface != NULL ? iface->hw.phy.type : tundro_phy_unknown;
}

// The family's live statistics counter, 0 without a family record.
u64 LiveCounter(HWA_TUNDRO_ADAPTER_INTERFACE* iface, u32 counter) {
    return iface != NULL ? iface->statistics[counter] : 0;
}

// Refreshes a statistics record of TEVO_TUNDRO_FAMILY_BLOCK_BYTES from the adapter.
HWA_STATUS Refresh(TEVO_ADAPTER_NODE* node, u64* record) {
    return HwaGetAdapterStatistics(node->AdapterHandle, record, TEVO_TUNDRO_FAMILY_BLOCK_BYTES);
}

} // namespace

HWA_TUNDRO_ADAPTER_INTERFACE* _TevoTundroInterfaceOf(TEVO_ADAPTER_NODE* node) {
    HWA_ADAPTER_STRUCTURE* adapter = node != NULL ? _HwaAdapterOf(node->AdapterHandle) : NULL;
    if (adapter == NULL) {
        return NULL;
    }
    // Another family's record must never be read as this one's. The MAC type names the module also for a
    // virtual function, whose operation table has no module-number operation.
    if (HWA_MAC_TYPE_MODULE(HwaGetMacType(node->AdapterHandle)) != HWA_TUNDRO_MODULE) {
        return NULL;
    }
    return _HwaTundroGetInterface(adapter);
}

u32 _TevoTundroMacTypeOf(TEVO_ADAPTER_NODE* node) {
    if (_TevoTundroInterfaceOf(node) == NULL) {
        return 0;
    }
    return _HwaTundroGetLibraryMacType(_HwaHandleToAdapterStructure(node->AdapterHandle));
}

// ---- binding ---------------------------------------------------------------------------------------------

u32 _TevoTundroPhySlots(TEVO_ADAPTER_NODE* node) {
    if (node == NULL || (node->InitFlags & TEVO_TUNDRO_INIT_TXRX) == 0 ||
        IsVirtualFunction(_TevoTundroMacTypeOf(node))) {
        return 0;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    // The value is not needed: the read makes the shared code identify the PHY when it has not yet.
    u16 unused = 0;
    (void)HwaReadPhyRegister16(h, 0, &unused);
    u64 layer = 0;
    (void)HwaGetPhysicalLayer(h, &layer);
    switch (PhyType(node)) {
    case tundro_phy_tn:
        return TEVO_TUNDRO_PHY_SLOT_CABLE_QUALITY | TEVO_TUNDRO_PHY_SLOT_PHY_LOOPBACK |
               TEVO_TUNDRO_PHY_SLOT_THERMAL_SENSOR;
    case tundro_phy_copper_int:
    case tundro_phy_t110:
    case tundro_phy_t106_fw:
    case tundro_phy_m88:
        return TEVO_TUNDRO_PHY_SLOT_CABLE_QUALITY_EXT | TEVO_TUNDRO_PHY_SLOT_PHY_LOOPBACK |
               TEVO_TUNDRO_PHY_SLOT_THERMAL_SENSOR;
    default:
        return (layer & kSerialLinkLayers) != 0 ? TEVO_TUNDRO_PHY_SLOT_CABLE_QUALITY_SERIAL : 0u;
    }
}

HWA_STATUS _TevoTundroInitializeFunctionTable(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 m = _TevoTundroMacTypeOf(node);
    const bool t101 = m == HWA_TUNDRO_MAC_T101;
    const bool t102 = m == HWA_TUNDRO_MAC_T102;
    const bool fromT102 = Has(m, HWA_TUNDRO_CAP_T102_CLASS);
    const bool fromT104 = Has(m, HWA_TUNDRO_CAP_T104_CLASS);
    const bool fromT105 = Has(m, HWA_TUNDRO_CAP_T105_CLASS);
    const bool fromT106A = Has(m, HWA_TUNDRO_CAP_T106_A_CLASS);
    const u32 offloads = HwaGetOffloadCapabilities(node->AdapterHandle);

    TEVO_FUNCTION_TABLE& t = node->FunctionTable;
    t.TestSender = _TevoGenericTestSender;
    t.TestTransmit = _TevoGenericTestTransmit;
    t.TestCustomBlastTransmit = _TevoGenericTestCustomBlastTransmit;
    t.TestReceive = _TevoGenericTestReceive;
    t.TestFixedCountTransmit = _TevoGenericTestFixedCountTransmit;
    t.TestFixedCountReceive = _TevoGenericTestFixedCountReceive;
    t.TestTransmitAndReceive = _TevoGenericTestTransmitAndReceive;
    t.UpdateThroughput = _TevoGenericUpdateThroughput;
    t.GetReceivedByteCount = _TevoTundroGetReceivedByteCount;
    t.GetTransmittedByteCount = _TevoTundroGetTransmittedByteCount;
    t.TestEeprom = _TevoTundroTestEeprom;
    t.TestAdapterInterrupt = _TevoTundroTestAdapterInterrupt;
    t.TestMsixInterrupts = _TevoTundroTestMsixInterrupts;
    t.ConfigureForFlags = _TevoTundroConfigureForFlags;
    t.TestVariableSizeTransmitAndReceive = _TevoGenericTestVariableSizeTransmitAndReceive;
    t.TestTransmitAndReceiveLockStep = _TevoGenericTestTransmitAndReceiveLockStep;
    t.TestResponder = _TevoGenericTestResponder;
    t.GetSupportedTests = _TevoTundroGetSupportedTests;
    t.TestLoopback = _TevoTundroTestLoopback;
    t.TestMacLoopback = _TevoTundroTestMacLoopback;
    t.TestTcvrLoopback = _TevoTundroTestTcvrLoopback;
    t.TestLink = _TevoGenericTestLink;
    t.TestFifo = _TevoTundroTestFifo;
    t.PreconfiguredLoopbackTest = _TevoTundroStartPreconfiguredLoopback;
    t.ExtendedLoopback = _TevoTundroExtendedLoopbackTest;
    t.TestExternalLoopback = _TevoTundroTestExternalLoopback;
    if ((offloads & kOffloadTimesyncModes) == kOffloadTimesyncModes) {
        t.TestTimesyncMasterMode = _TevoGenericTestTimesyncMasterMode;
        t.TestTimesyncSlaveMode = _TevoGenericTestTimesyncSlaveMode;
    }
    if (fromT104) {
        t.TestShadowRam = _TevoTundroTestShadowRam;
        t.TestAdapterRegisters = _TevoTundroTestT104Registers;
    }
    if (t102) {
        t.TestAdapterRegisters = _TevoTundroTestT102Registers;
    }
    if (fromT102) {
        t.TestDce = _TevoTundroTestDce;
        t.TestRxQueues = _TevoTundroTestVqpoolRssQueues;
    }
    if (t101) {
        t.TestAdapterRegisters = _TevoTundroTestT101Registers;
        t.TestDce = _TevoGenericTestDce;
        t.TestRxQueues = _TevoTundroTestRxQueues;
    }
    t.TestTxChecksumOffload = _TevoGenericTestTxChecksumOffload;
    t.TestVlan = _TevoGenericTestVlan;
    t.TestVqpool = _TevoGenericTestVqpool;
    t.TestRxChecksumOffload = _TevoGenericTestRxChecksumOffload;
    if (!fromT105) {
        t.TestNfs = _TevoTundroTestNfs;
    }
    t.TestRxFilters = _TevoGenericTestRxFilters;
    t.TestIovMailbox = _TevoTundroTestIovMailbox;
    // The PHY-dependent cable-quality handlers come with their tests; the rule that picks them is
    // _TevoTundroPhySlots.
    const u32 phySlots = _TevoTundroPhySlots(node);
    if ((phySlots & TEVO_TUNDRO_PHY_SLOT_PHY_LOOPBACK) != 0) {
        t.TestPhyLoopback = _TevoTundroTestPhyLoopback;
    }
    if ((phySlots & TEVO_TUNDRO_PHY_SLOT_THERMAL_SENSOR) != 0) {
        t.TestThermalSensor = _TevoTundroTestThermalSensor;
    }
    t.Loopback = _TevoTundroLoopbackSlot;
    t.TransmitAndReceiveSamePacket = _TevoGenericTransmitAndReceiveSamePacket;
    t.TransmitSamePacket = _TevoGenericTransmitSamePacket;
    t.CustomBlastTransmit = _TevoCustomBlastTransmit;
    t.CountTransmittedPacket = _TevoTundroCountReceivedPacket;
    t.InitializeFamilyContext = _TevoTundroInitializeFamilyContext;
    t.GetDefaultLinkSettings = _TevoTundroGetLinkState;
    t.GetIeeeStatistics = _TevoTundroGetIeeeStatistics;
    t.TestFanFailure = _TevoTundroTestFanFailure;
    t.ReceiveExpectedPacket = _TevoTundroReceiveExpectedPacket;
    t.VerifySctpCrcOffload = _TevoTundroVerifySctpCrcOffload;
    t.SetupVqpoolForTest = _TevoGenericSetupVqpoolForTest;
    if (fromT102) {
        t.TestTimeSync = _TevoGenericTestTimeSync;
        t.TestIpSec = _TevoGenericTestIpSec;
        t.TestIpSecWithTso = _TevoGenericTestIpSecWithTso;
        t.TestLanseal = _TevoGenericTestLanseal;
        t.TestBcnRxFilters = _TevoGenericTestBcnRx;
        if (!fromT106A) {
            t.TestBcnTx = _TevoGenericTestBcnTx;
        }
        t.TestSctpTxCrcOffload = _TevoGenericTestSctpTxCrcOffload;
        t.TestSctpRxCrcOffload = _TevoGenericTestSctpRxCrcOffload;
        t.TestRscOffload = _TevoGenericTestRscOffload;
        t.TestFcoeTxCrcOffload = _TevoTundroTestFcoeTxCrcOffload;
        t.TestRssOffload = _TevoGenericTestRssOffload;
        t.TestFcoeTxRxFeatures = _TevoGenericTestFcoeTxRxFeatures;
        t.TestStreamsortFilters = _TevoGenericTestStreamsort;
        t.TestFifoEcc = _TevoTundroTestFifoEcc;
        if (!fromT105) {
            t.TestFiveTupleFilters = _TevoGenericTestFiveTupleFilter;
            t.SetupFiveTupleFilter = _TevoTundroSetupFiveTupleFilter;
        }
        if (m == HWA_TUNDRO_MAC_T106_X) {
            t.TestNvmAutoload = _TevoTundroTestNvmAutoload;
        }
        t.TestIov = _TevoGenericTestIov;
        t.TestWakeUpFilters = TevoTestWakeUpFilters;
    }
    if (fromT105) {
        t.TestDmac = _TevoTundroTestDmac;
        t.TestTimeSync = _TevoTundroTestTimeSync;
        t.TestNvgreFiltering = _TevoGenericTestNvgreFiltering;
        t.TestNvgreOffload = _TevoGenericTestNvgreOffload;
        t.TestVxlanFiltering = _TevoGenericTestVxlanFiltering;
        t.TestVxlanOffload = _TevoGenericTestVxlanOffload;
        t.ConfigureFiltersForTunneledPackets = _TevoTundroConfigureFiltersForTunneledPackets;
    }
    t.TestFifoMemoryShorts = _TevoTundroTestFifoMemoryShorts;
    t.GetStatisticsSummary = _TevoTundroGetStatisticsSummary;
    return HWA_SUCCESS;
}

HWA_STATUS _TevoTundroInitializeFamilyContext(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return _TevoAllocateFamilyContext(node, TEVO_TUNDRO_FAMILY_BLOCK_BYTES);
}

HWA_STATUS _TevoTundroConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    node->DefaultLoopbackMode = HWA_LOOPBACK_TRANSCEIVER;
    if ((initFlags & TEVO_TUNDRO_INIT_TXRX) == 0) {
        return HWA_SUCCESS;
    }
    node->DefaultLoopbackMode =
        TevoIsTestSupported(node, kTestPhyLoopback) ? HWA_LOOPBACK_PHY : HWA_LOOPBACK_MAC;
    if (Has(_TevoTundroMacTypeOf(node), HWA_TUNDRO_CAP_T104_CLASS)) {
        node->DefaultLoopbackMode = HWA_LOOPBACK_MAC;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _TevoTundroGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count) {
    if (node == NULL || count == NULL) {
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
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    if (HwaIsPhyResetBlocked(h)) {
        add(kTestEeprom);
        add(kTestRegister);
        *count = n;
        return HWA_SUCCESS;
    }
    const u32 m = _TevoTundroMacTypeOf(node);
    const bool t101 = m == HWA_TUNDRO_MAC_T101;
    const bool t104 = m == HWA_TUNDRO_MAC_T104;
    const bool t105 = m == HWA_TUNDRO_MAC_T105;
    const bool t106x = m == HWA_TUNDRO_MAC_T106_X;
    const bool t106a = m == HWA_TUNDRO_MAC_T106_A;
    const bool vf = IsVirtualFunction(m);
    const u32 phy = PhyType(node);
    const u16 device = node->PciDevice.DeviceId;

    HWA_FLASH_INFO flash{};
    if (HwaGetFlashInfoStructure(h, &flash) == HWA_SUCCESS && flash.WindowPhysicalAddress != 0) {
        add(kTestFlash);
    }
    for (u32 id : {kTestEeprom, kTestRegister, kTestInterrupt, kTestNetwork, kTestMacLoopback}) {
        add(id);
    }
    const u32 media = HwaGetMediaType(h);
    u64 layer = 0;
    (void)HwaGetPhysicalLayer(h, &layer);
    if (t104 || t105) {
        add(kTestExternalLoopback);
    } else if (media == kMediaFibre && layer != kLayer10GBaseT && layer != kLayer1000BaseT) {
        add(kTestExternalLoopback);
    } else if (device == kDeviceExternalLoopback || phy == tundro_phy_t106_fw || phy == tundro_phy_m88 ||
               phy == tundro_phy_t110) {
        add(kTestExternalLoopback);
    }
    if (media == kMediaCopper && !vf && phy != tundro_phy_m88) {
        add(kTestPhyLoopback);
    }
    if (!t101) {
        add(kTestFifo);
    }
    for (u32 id : {kTestLink, kTestLoopback, kTestExtendedLoopback, kTestTso, kTestTxChecksumOffload,
                   kTestRxChecksumOffload, kTestVlan, kTestVqpool}) {
        add(id);
    }
    const bool fromT102 = Has(m, HWA_TUNDRO_CAP_T102_CLASS);
    const bool fromT104 = Has(m, HWA_TUNDRO_CAP_T104_CLASS);
    const bool fromT105 = Has(m, HWA_TUNDRO_CAP_T105_CLASS);
    if (!fromT105) {
        add(kTestNfs);
    }
    for (u32 id : {kTestDce, kTestRxQueues, kTestRxFilters, kTestMsix}) {
        add(id);
    }
    if (fromT102) {
        if (!fromT105) {
            add(kTestFiveTuple);
        }
        add(kTestSctpCrc);
        if (!Has(m, HWA_TUNDRO_CAP_T106_A_CLASS)) {
            add(kTestBcnTx);
        }
        add(kTestBcnRx);
        add(kTestRsc);
        add(kTestFcoe);
        if (!Has(m, HWA_TUNDRO_CAP_T106_X_CLASS)) {
            add(kTestIpSec);
            add(kTestIpSecWithTso);
            add(kTestLanseal);
        }
        for (u32 id : {kTestRss, kTestSctpRxCrc, kTestStreamsort, kTestWakeUp}) {
            add(id);
        }
    }
    if (fromT104) {
        add(kTestShadowRam);
    }
    if (fromT105) {
        for (u32 id : {kTestDmac, kTestNvmSecurity, kTestNvgreFiltering, kTestNvgreOffload, kTestVxlanFiltering,
                       kTestVxlanOffload}) {
            add(id);
        }
        if ((phy == tundro_phy_t106_kr && !t106a) || phy == tundro_phy_t106_kx4) {
            add(kTestPhyLoopback);
        }
    }
    if (t106x) {
        add(kTestNvmAutoload);
    }
    if ((HwaGetOffloadCapabilities(h) & kOffloadTimeSync) != 0 && !OneOf(device, kDeviceNoTimeSync)) {
        add(kTestTimeSync);
    }
    if (OneOf(device, kDevicePhyLoopback)) {
        add(kTestPhyLoopback);
    }
    *count = n;
    return HWA_SUCCESS;
}

// ---- counters and statistics -------------------------------------------------------------------------------

HWA_STATUS _TevoTundroGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    if (iface == NULL || bytes == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *bytes = LiveCounter(iface, TEVO_TUNDRO_COUNTER_TX_BYTES);
    return HWA_SUCCESS;
}

HWA_STATUS _TevoTundroGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    if (iface == NULL || bytes == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *bytes = LiveCounter(iface, TEVO_TUNDRO_COUNTER_RX_BYTES);
    return HWA_SUCCESS;
}

HWA_STATUS _TevoTundroCountReceivedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    (void)params;
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    if (iface == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaUpdateTotalPacketCounts(node->AdapterHandle, TRUE, FALSE);
    _TevoCounterWrite(&node->TestStatistics.PacketsSent, LiveCounter(iface, TEVO_TUNDRO_COUNTER_TX_PACKETS));
    return HWA_SUCCESS;
}

HWA_STATUS _TevoTundroGetLinkState(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings) {
    if (node == NULL || settings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    settings->Size = HWA_LINK_SETTINGS_SIZE;
    settings->Flag = 0;
    settings->LoopbackMode = HWA_LOOPBACK_NONE;
    settings->AutoNegAdvertisedFlowControl = 0;
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    u32 speeds = 0;
    bool autoneg = false;
    if (iface != NULL) {
        (void)_HwaTundroIdentifyPhy(node->AdapterHandle);
        (void)tundro_get_link_capabilities(&iface->hw, &speeds, &autoneg);
    }
    settings->AutoNegEnabled = autoneg ? TRUE : FALSE;
    settings->AutoNegAdvertisedSpeedDuplex = autoneg ? speeds : 0;
    settings->ForcedSpeedDuplex = autoneg ? 0 : speeds;
    return HWA_SUCCESS;
}

HWA_STATUS _TevoTundroGetIeeeStatistics(TEVO_ADAPTER_NODE* node, TEVO_IEEE_STATISTICS* statistics) {
    if (node == NULL || statistics == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u64* record = static_cast<u64*>(HwaAllocateMemory(TEVO_TUNDRO_FAMILY_BLOCK_BYTES, __FILE__, __LINE__));
    if (record == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(record, 0, TEVO_TUNDRO_FAMILY_BLOCK_BYTES);
    const HWA_STATUS status = Refresh(node, record);
    statistics->GoodPacketsReceived = record[TEVO_TUNDRO_COUNTER_GOOD_RECEIVED];
    statistics->CrcErrors = record[TEVO_TUNDRO_COUNTER_CRC_ERRORS];
    u64 missed = 0;
    for (u32 c = TEVO_TUNDRO_COUNTER_MISSED_FIRST; c <= TEVO_TUNDRO_COUNTER_MISSED_LAST; c++) {
        missed += record[c];
    }
    statistics->MissedPackets = missed;
    statistics->ReceiveErrors = record[TEVO_TUNDRO_COUNTER_CRC_ERRORS] + record[TEVO_TUNDRO_COUNTER_RX_ERRORS_1] +
                                record[TEVO_TUNDRO_COUNTER_RX_ERRORS_2] + record[TEVO_TUNDRO_COUNTER_RX_ERRORS_3];
    statistics->ExtraCounter = record[TEVO_TUNDRO_COUNTER_TOTAL_RECEIVED];
    HwaFreeMemory(record, __FILE__, __LINE__);
    return status;
}

HWA_STATUS _TevoTundroGetStatisticsSummary(TEVO_ADAPTER_NODE* node, void* summary) {
    if (node == NULL || summary == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    auto* record = static_cast<TEVO_TUNDRO_STATISTICS_SUMMARY*>(summary);
    std::memset(record, 0, sizeof(*record));
    auto* block = static_cast<u64*>(node->FamilyContext);
    if (block == NULL) {
        return _TevoMakeStatus(TEVO_STATUS_OPERATOR_TERMINATION);
    }
    // A refresh that failed says why itself; the record stays zeroed rather than showing stale counts.
    const HWA_STATUS status = Refresh(node, block);
    if (status != HWA_SUCCESS) {
        return status;
    }
    static constexpr u32 kOrder[TEVO_TUNDRO_SUMMARY_COUNTERS] = {
        TEVO_TUNDRO_COUNTER_SUMMARY_FIRST,    TEVO_TUNDRO_COUNTER_CRC_ERRORS,      TEVO_TUNDRO_COUNTER_RX_ERRORS_1,
        TEVO_TUNDRO_COUNTER_GOOD_RECEIVED,    TEVO_TUNDRO_COUNTER_GOOD_TRANSMITTED, TEVO_TUNDRO_COUNTER_TOTAL_RECEIVED,
        TEVO_TUNDRO_COUNTER_TX_PACKETS,
    };
    for (u32 i = 0; i < TEVO_TUNDRO_SUMMARY_COUNTERS; i++) {
        record->Counter[i] = block[kOrder[i]];
    }
    // The third value is counters 1 and 2 together.
    record->Counter[2] += block[TEVO_TUNDRO_COUNTER_RX_ERRORS_2];
    return HWA_SUCCESS;
}
