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
#include "tundro_d_cable.h"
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

// Refresh hands the library a buffer of this byte count, and the counter indexes used below
// address both that buffer and the live statistics array. If the two sizes drifted apart, the same
// index could leave the smaller one, so the build stops here instead.
static_assert(TEVO_TUNDRO_FAMILY_BLOCK_BYTES == HWA_TUNDRO_STATISTICS_COUNT * sizeof(u64),
              "the family block is the statistics record");

namespace {

// Offload capability bits: both name the time-sync hardware the IEEE 1588 master and slave tests need;
// the first alone lists the time-sync test.
constexpr u32 kOffloadTimeSync = 0x00010000u;
// This is the bit above plus 0x08000000, and TimesyncModes asks for both.
constexpr u32 kOffloadTimesyncModes = 0x08010000u;

// Media types and physical layers the list and the PHY rule look at.
constexpr u32 kMediaCopper = 0;
constexpr u32 kMediaFibre = 1;
// The test list compares the whole layer value with these two for equality, not bit by bit. A
// value of 0x3 therefore equals neither and counts as some other layer.
constexpr u64 kLayer10GBaseT = 0x1;
constexpr u64 kLayer1000BaseT = 0x2;
// SFP+ copper, 10GBase-LR, -LRM, -SR, -KR and SFP+ active direct attach: graded by signal quality.
constexpr u64 kSerialLinkLayers = TEVO_TUNDRO_LAYERS_COPPER_BACKPLANE | TEVO_TUNDRO_LAYERS_OPTICAL;

// Devices the list treats apart.
constexpr u16 kDeviceExternalLoopback = 0xB2FC;
// These devices are kept off the time-sync entry of the test list even when their offload
// capabilities include the time-sync bit.
constexpr u16 kDeviceNoTimeSync[] = {0xC9AC, 0xC9CE};
constexpr u16 kDevicePhyLoopback[] = {0xC9C6, 0xC9C7};

// The array is taken by reference so that its length is deduced. An id added to one of the lists
// above is then searched without a count to maintain.
template <size_t N> bool OneOf(u16 id, const u16 (&ids)[N]) {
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

// Gives the PHY type currently recorded in the shared code's hardware structure, or unknown when
// the node is not an adapter of this family. It does not start an identification itself, so a
// caller that needs one must trigger it first, as _TevoTundroPhySlots does with its register read.
u32 PhyType(TEVO_ADAPTER_NODE* node) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    return iface != NULL ? iface->hw.phy.type : tundro_phy_unknown;
}

// The running totals the counter and byte-count slots report: the family's live statistics counters.
BOOLEAN ReadTotal(TEVO_ADAPTER_NODE* node, TEVO_FAMILY_TOTAL total, u64* value) {
    const HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    if (iface == NULL) {
        return FALSE;
    }
    // The requested total indexes this table directly. The entries must therefore stand in the
    // order of the TEVO_FAMILY_TOTAL values, and a total added there needs an entry here.
    static constexpr u32 kCounters[] = {TEVO_TUNDRO_COUNTER_TX_PACKETS, TEVO_TUNDRO_COUNTER_TX_BYTES,
                                        TEVO_TUNDRO_COUNTER_RX_BYTES};
    *value = iface->statistics[kCounters[total]];
    return TRUE;
}

constexpr TEVO_FAMILY_TOTALS kTotals = {ReadTotal, 0};

// Refreshes a statistics record of TEVO_TUNDRO_FAMILY_BLOCK_BYTES from the adapter.
HWA_STATUS Refresh(TEVO_ADAPTER_NODE* node, u64* record) {
    // The record must have room for the whole family block, because that full size is what the
    // library is told. Callers pass either a temporary allocation or the node's family context.
    return HwaGetAdapterStatistics(node->AdapterHandle, record, TEVO_TUNDRO_FAMILY_BLOCK_BYTES);
}

// ---- the fill -------------------------------------------------------------------------------------------

// What the fill decides by besides the MAC type, worked out once: the offload capabilities and the
// PHY-dependent slots (_TevoTundroPhySlots).
struct TundroFacts {
    // Raw capability bits as HwaGetOffloadCapabilities returned them; TimesyncModes masks them.
    u32 offloads;
    // A combination of TEVO_TUNDRO_PHY_SLOT_ bits, or 0 when no PHY-dependent handler is to be
    // installed.
    u32 phySlots;
};

// The context carries the family's data as an untyped pointer. The cast holds because
// _TevoTundroInitializeFunctionTable, which applies kFill, stores a TundroFacts there. That object
// is a local of the caller, so the reference must not be kept beyond the fill.
const TundroFacts& Facts(const TEVO_FILL_CONTEXT* context) {
    return *static_cast<const TundroFacts*>(context->Family);
}

// One chip; a class from its first chip on (physical functions only, or with the virtual functions); the
// chips before a class; a class up to another.
template <u32 chip> BOOLEAN Is(const TEVO_FILL_CONTEXT* c) {
    // The chip is a template argument rather than a parameter, so each instance is a plain
    // function with the signature a row's Applies member needs, and a constexpr row can hold its
    // address.
    return c->Mac == chip;
}
template <HWA_TUNDRO_CAPABILITY from> BOOLEAN From(const TEVO_FILL_CONTEXT* c) {
    return Has(c->Mac, from);
}
template <HWA_TUNDRO_CAPABILITY from> BOOLEAN PhysicalFrom(const TEVO_FILL_CONTEXT* c) {
    // A virtual function can carry the class capability of its chip as well, so the class test
    // alone would let it through. Rows that need the port's own NVM use this form instead of From.
    return Has(c->Mac, from) && !IsVirtualFunction(c->Mac);
}
BOOLEAN Physical(const TEVO_FILL_CONTEXT* c) {
    return !IsVirtualFunction(c->Mac);
}
BOOLEAN VirtualFunction(const TEVO_FILL_CONTEXT* c) {
    return IsVirtualFunction(c->Mac);
}
template <HWA_TUNDRO_CAPABILITY until> BOOLEAN Before(const TEVO_FILL_CONTEXT* c) {
    return !Has(c->Mac, until);
}
template <HWA_TUNDRO_CAPABILITY from, HWA_TUNDRO_CAPABILITY until>
BOOLEAN Between(const TEVO_FILL_CONTEXT* c) {
    // The first class is included and the second is not. With the t102 and t105 classes as bounds,
    // a chip that has both capabilities is left out, and one that has just the first is taken.
    return Has(c->Mac, from) && !Has(c->Mac, until);
}
// The offloads and PHY slots the fill looks at.
BOOLEAN TimesyncModes(const TEVO_FILL_CONTEXT* c) {
    // Comparing with the full mask demands both bits. Offloads of 0x00010000 give 0x00010000 after
    // masking, which differs from 0x08010000, so the master and slave tests stay out although the
    // plain time-sync test may still be listed.
    return (Facts(c).offloads & kOffloadTimesyncModes) == kOffloadTimesyncModes;
}
template <u32 slot> BOOLEAN PhySlot(const TEVO_FILL_CONTEXT* c) {
    return (Facts(c).phySlots & slot) != 0;
}

// A virtual function cannot loop its own frames back: its link reset leaves the port's link as the
// physical function set it (no MAC, PHY or transceiver loop), and the port's switch never sends a frame
// back to the pool it came from. The tests that need their frames back answer that the test mode is not
// supported there, instead of failing on frames that could never arrive.
template <typename Slot> struct CannotLoop;
// Matches a slot whose handler returns HWA_STATUS and takes the node first, and deduces the
// remaining parameters, so that Run gets exactly the slot's signature. A slot of another shape
// falls to the primary template, which is declared but not defined, and the build fails instead of
// installing a mismatched handler.
template <typename... Args> struct CannotLoop<HWA_STATUS (*)(TEVO_NODE, Args...)> {
    static HWA_STATUS Run(TEVO_NODE, Args...) {
        return _TevoMakeStatus(TEVO_STATUS_TEST_MODE_NOT_SUPPORTED);
    }
};
// The slot name is used both as the designator and inside decltype, so the handler's type always
// follows the member it is stored in.
#define TUNDRO_CANNOT_LOOP(slot) .slot = CannotLoop<decltype(TEVO_FUNCTION_TABLE::slot)>::Run

// Each table up to the matching end macro names just the slots it fills, and the language leaves
// the others null. The layering in kFill depends on this: a null slot means that the row has
// nothing to say about it, not that an earlier handler is to be removed.
HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kEveryPort = {
    .Loopback = _TevoLoopbackSlot<_TevoTundroLoopback>,
    .CustomBlastTransmit = _TevoCustomBlastTransmit,
    .CountTransmittedPacket = _TevoTundroCountReceivedPacket,
    .InitializeFamilyContext = _TevoTundroInitializeFamilyContext,
    .GetDefaultLinkSettings = _TevoTundroGetLinkState,
    .GetIeeeStatistics = _TevoTundroGetIeeeStatistics,
    .ReceiveExpectedPacket = _TevoTundroReceiveExpectedPacket,
    .ConfigureForFlags = _TevoTundroConfigureForFlags,
    .TestIovMailbox = _TevoTundroTestIovMailbox,
    .VerifySctpCrcOffload = _TevoTundroVerifySctpCrcOffload,
    .SetupVqpoolForTest = _TevoGenericSetupVqpoolForTest,
    .TestLoopback = _TevoTundroTestLoopback,
    .TestMacLoopback = _TevoTundroTestMacLoopback,
    .TestTcvrLoopback = _TevoTundroTestTcvrLoopback,
    .TestAdapterInterrupt = _TevoTundroTestAdapterInterrupt,
    .TestFifo = _TevoTundroTestFifo,
    .TestCustomBlastTransmit = _TevoGenericTestCustomBlastTransmit,
    .PreconfiguredLoopbackTest = _TevoTundroStartPreconfiguredLoopback,
    .ExtendedLoopback = _TevoTundroExtendedLoopbackTest,
    .TestTxChecksumOffload = _TevoGenericTestTxChecksumOffload,
    .TestVlan = _TevoGenericTestVlan,
    .TestVqpool = _TevoGenericTestVqpool,
    .TestRxChecksumOffload = _TevoGenericTestRxChecksumOffload,
    .TestRxFilters = _TevoGenericTestRxFilters,
    .GetTransmittedByteCount = _TevoTundroGetTransmittedByteCount,
    .GetReceivedByteCount = _TevoTundroGetReceivedByteCount,
    .GetSupportedTests = _TevoTundroGetSupportedTests,
    .TestExternalLoopback = _TevoTundroTestExternalLoopback,
    .TestFanFailure = _TevoTundroTestFanFailure,
    .TestMsixInterrupts = _TevoTundroTestMsixInterrupts,
    .TestFifoMemoryShorts = _TevoTundroTestFifoMemoryShorts,
    .GetStatisticsSummary = _TevoTundroGetStatisticsSummary,
};
constexpr TEVO_FUNCTION_TABLE kTimesyncModes = {
    .TestTimesyncMasterMode = _TevoGenericTestTimesyncMasterMode,
    .TestTimesyncSlaveMode = _TevoGenericTestTimesyncSlaveMode,
};
constexpr TEVO_FUNCTION_TABLE kT104 = {.TestAdapterRegisters = _TevoTundroTestT104Registers};
// The EEPROM and the shadow RAM are the port's NVM, which a virtual function cannot reach: its tests 1 and
// 49 answer "Not Implemented" there instead of failing on words the function does not have.
constexpr TEVO_FUNCTION_TABLE kPhysicalNvm = {.TestEeprom = _TevoTundroTestEeprom};
constexpr TEVO_FUNCTION_TABLE kShadowRam = {.TestShadowRam = _TevoTundroTestShadowRam};
constexpr TEVO_FUNCTION_TABLE kT102Registers = {.TestAdapterRegisters = _TevoTundroTestT102Registers};
// On a virtual function the receive-queue handler stored here is replaced again by
// kVirtualFunctionLoops, the last row, while the DCE handler stays.
constexpr TEVO_FUNCTION_TABLE kT102Queues = {
    .TestDce = _TevoTundroTestDce,
    .TestRxQueues = _TevoTundroTestVqpoolRssQueues,
};
// Its row matches a single chip exactly, so it gathers the register, DCE and receive-queue
// handlers that other chips get from separate tables.
constexpr TEVO_FUNCTION_TABLE kT101 = {
    .TestAdapterRegisters = _TevoTundroTestT101Registers,
    .TestDce = _TevoGenericTestDce,
    .TestRxQueues = _TevoTundroTestRxQueues,
};
constexpr TEVO_FUNCTION_TABLE kNfs = {.TestNfs = _TevoTundroTestNfs};
constexpr TEVO_FUNCTION_TABLE kPhyLoopback = {.TestPhyLoopback = _TevoTundroTestPhyLoopback};
constexpr TEVO_FUNCTION_TABLE kThermalSensor = {.TestThermalSensor = _TevoTundroTestThermalSensor};
// This table and the next two fill the same slot. _TevoTundroPhySlots returns at most one of the
// three cable-quality bits, so the order of their rows among themselves does not decide anything.
constexpr TEVO_FUNCTION_TABLE kCableQuality = {.GetCableQuality = _TevoTundroGetCableQuality};
constexpr TEVO_FUNCTION_TABLE kCableQualityExt = {.GetCableQuality = _TevoTundroGetCableQualityAq};
constexpr TEVO_FUNCTION_TABLE kCableQualitySerial = {.GetCableQuality = _TevoTundroGetCableQualitySerialLink};
// A handler here does not by itself put a test on the list. _TevoTundroGetSupportedTests leaves
// out the two IPsec tests and the LANseal test from the t106_x class on, although this row still
// applies to every chip with the t102 class capability.
constexpr TEVO_FUNCTION_TABLE kT102Features = {
    .TestLanseal = _TevoGenericTestLanseal,
    .TestIpSec = _TevoGenericTestIpSec,
    .TestIpSecWithTso = _TevoGenericTestIpSecWithTso,
    .TestBcnRxFilters = _TevoGenericTestBcnRx,
    .TestIov = _TevoGenericTestIov,
    .TestTimeSync = _TevoGenericTestTimeSync,
    .TestWakeUpFilters = TevoTestWakeUpFilters,
    .TestSctpTxCrcOffload = _TevoGenericTestSctpTxCrcOffload,
    .TestSctpRxCrcOffload = _TevoGenericTestSctpRxCrcOffload,
    .TestRscOffload = _TevoGenericTestRscOffload,
    .TestFcoeTxCrcOffload = _TevoTundroTestFcoeTxCrcOffload,
    .TestRssOffload = _TevoGenericTestRssOffload,
    .TestFcoeTxRxFeatures = _TevoGenericTestFcoeTxRxFeatures,
    .TestStreamsortFilters = _TevoGenericTestStreamsort,
    .TestFifoEcc = _TevoTundroTestFifoEcc,
};
// The class bounds of this row and of the five-tuple row are repeated as conditions in
// _TevoTundroGetSupportedTests. Change both places together, or a listed test may have no handler
// from here.
constexpr TEVO_FUNCTION_TABLE kBcnTx = {.TestBcnTx = _TevoGenericTestBcnTx};
constexpr TEVO_FUNCTION_TABLE kFiveTuple = {
    .SetupFiveTupleFilter = _TevoTundroSetupFiveTupleFilter,
    .TestFiveTupleFilters = _TevoGenericTestFiveTupleFilter,
};
constexpr TEVO_FUNCTION_TABLE kNvmAutoload = {.TestNvmAutoload = _TevoTundroTestNvmAutoload};
// Test 55 checks the NVM's security: a virtual function has no NVM to check.
constexpr TEVO_FUNCTION_TABLE kFlashSecurity = {.TestFlashSecurity = TevoGenericTestFlashSecurity};
// Its row must stay behind the one for kT102Features, since both store a time-sync test and the
// later one wins.
constexpr TEVO_FUNCTION_TABLE kT105 = {
    .TestTimeSync = _TevoTundroTestTimeSync,
    .TestNvgreFiltering = _TevoGenericTestNvgreFiltering,
    .TestNvgreOffload = _TevoGenericTestNvgreOffload,
    .TestVxlanFiltering = _TevoGenericTestVxlanFiltering,
    .TestVxlanOffload = _TevoGenericTestVxlanOffload,
    .TestDmac = _TevoTundroTestDmac,
    .ConfigureFiltersForTunneledPackets = _TevoTundroConfigureFiltersForTunneledPackets,
};
// Last in the fill: the loopback tests (5, 17, 18 and the segmentation test 19, which runs in a loop)
// and the packet tests that send to their own receive queues (20, 21, 22, 26, 31, 57 to 60).
constexpr TEVO_FUNCTION_TABLE kVirtualFunctionLoops = {
    TUNDRO_CANNOT_LOOP(TestLoopback),
    TUNDRO_CANNOT_LOOP(TestMacLoopback),
    TUNDRO_CANNOT_LOOP(TestTcvrLoopback),
    TUNDRO_CANNOT_LOOP(PreconfiguredLoopbackTest),
    TUNDRO_CANNOT_LOOP(ExtendedLoopback),
    TUNDRO_CANNOT_LOOP(TestTxChecksumOffload),
    TUNDRO_CANNOT_LOOP(TestVlan),
    TUNDRO_CANNOT_LOOP(TestRxQueues),
    TUNDRO_CANNOT_LOOP(TestRxChecksumOffload),
    TUNDRO_CANNOT_LOOP(TestRxFilters),
    TUNDRO_CANNOT_LOOP(TestNvgreFiltering),
    TUNDRO_CANNOT_LOOP(TestNvgreOffload),
    TUNDRO_CANNOT_LOOP(TestVxlanFiltering),
    TUNDRO_CANNOT_LOOP(TestVxlanOffload),
};
#undef TUNDRO_CANNOT_LOOP

// In this order: a later row replaces what an earlier one stored (the register test of the t104 class,
// then the t102's, then the t101's; the generic time-sync test, then the t105 class's own).
constexpr TEVO_FILL_ROW kFill[] = {
    _TevoGenericEngineRow,
    {.Applies = _TevoFillAlways, .Store = &kEveryPort},
    {.Applies = Physical, .Store = &kPhysicalNvm},
    {.Applies = TimesyncModes, .Store = &kTimesyncModes},
    {.Applies = From<HWA_TUNDRO_CAP_T104_CLASS>, .Store = &kT104},
    {.Applies = PhysicalFrom<HWA_TUNDRO_CAP_T104_CLASS>, .Store = &kShadowRam},
    {.Applies = Is<HWA_TUNDRO_MAC_T102>, .Store = &kT102Registers},
    {.Applies = From<HWA_TUNDRO_CAP_T102_CLASS>, .Store = &kT102Queues},
    {.Applies = Is<HWA_TUNDRO_MAC_T101>, .Store = &kT101},
    {.Applies = Before<HWA_TUNDRO_CAP_T105_CLASS>, .Store = &kNfs},
    {.Applies = PhySlot<TEVO_TUNDRO_PHY_SLOT_PHY_LOOPBACK>, .Store = &kPhyLoopback},
    {.Applies = PhySlot<TEVO_TUNDRO_PHY_SLOT_THERMAL_SENSOR>, .Store = &kThermalSensor},
    {.Applies = PhySlot<TEVO_TUNDRO_PHY_SLOT_CABLE_QUALITY>, .Store = &kCableQuality},
    {.Applies = PhySlot<TEVO_TUNDRO_PHY_SLOT_CABLE_QUALITY_EXT>, .Store = &kCableQualityExt},
    {.Applies = PhySlot<TEVO_TUNDRO_PHY_SLOT_CABLE_QUALITY_SERIAL>, .Store = &kCableQualitySerial},
    {.Applies = From<HWA_TUNDRO_CAP_T102_CLASS>, .Store = &kT102Features},
    {.Applies = Between<HWA_TUNDRO_CAP_T102_CLASS, HWA_TUNDRO_CAP_T106_A_CLASS>, .Store = &kBcnTx},
    {.Applies = Between<HWA_TUNDRO_CAP_T102_CLASS, HWA_TUNDRO_CAP_T105_CLASS>, .Store = &kFiveTuple},
    {.Applies = Is<HWA_TUNDRO_MAC_T106_X>, .Store = &kNvmAutoload},
    {.Applies = From<HWA_TUNDRO_CAP_T105_CLASS>, .Store = &kT105},
    {.Applies = PhysicalFrom<HWA_TUNDRO_CAP_T105_CLASS>, .Store = &kFlashSecurity},
    {.Applies = VirtualFunction, .Store = &kVirtualFunctionLoops},
};
HWA_PARTIAL_TABLE_END

} // namespace

// Returns NULL for a null node, for a handle with no adapter behind it and for an adapter of
// another module. The callers here turn that NULL into their own fallback: an unknown PHY, a MAC
// type of 0, a total that cannot be read, or empty link settings.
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
    // The lookup serves as the family check. It also has to come first because the line below
    // follows the handle without testing it.
    if (_TevoTundroInterfaceOf(node) == NULL) {
        return 0;
    }
    return _HwaTundroGetLibraryMacType(_HwaHandleToAdapterStructure(node->AdapterHandle));
}

// ---- binding ---------------------------------------------------------------------------------------------

u32 _TevoTundroPhySlots(TEVO_ADAPTER_NODE* node) {
    // These cases answer 0 before the PHY is touched. The null test must stay first because the
    // others read the node. Without the transmit and receive flag in InitFlags no PHY-dependent
    // handler is chosen, whatever PHY the port has.
    if (node == NULL || (node->InitFlags & TEVO_TUNDRO_INIT_TXRX) == 0 ||
        IsVirtualFunction(_TevoTundroMacTypeOf(node))) {
        return 0;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    // The value is not needed: the read makes the shared code identify the PHY when it has not yet.
    u16 unused = 0;
    (void)HwaReadPhyRegister16(h, 0, &unused);
    // The status is dropped on purpose: if the call stores nothing, the layer stays 0 and the
    // default case below yields no slot.
    u64 layer = 0;
    (void)HwaGetPhysicalLayer(h, &layer);
    // The type is read only now, after the register read above has given the shared code its
    // chance to identify the PHY. Moved before that read, the switch could see a type not yet
    // identified and take the default case.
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
        // One matching layer bit is enough. Such a link gets the signal-quality handler but
        // neither the PHY loopback nor the thermal sensor test.
        return (layer & kSerialLinkLayers) != 0 ? TEVO_TUNDRO_PHY_SLOT_CABLE_QUALITY_SERIAL : 0u;
    }
}

// Builds the node's handler table by laying the kFill rows over each other. The node's adapter
// handle and InitFlags must be set beforehand, because the PHY slots are derived from them.
// Changing InitFlags later does not alter the table until this runs again.
HWA_STATUS _TevoTundroInitializeFunctionTable(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The PHY-dependent handlers, the cable-quality ones among them, are picked by _TevoTundroPhySlots.
    const TundroFacts facts = {HwaGetOffloadCapabilities(node->AdapterHandle), _TevoTundroPhySlots(node)};
    // The facts are gathered once before the fill, so the rows test stored bits instead of each
    // reading the PHY. Both locals live until _TevoApplyFill has returned, which is as long as the
    // rows' conditions need them.
    const TEVO_FILL_CONTEXT context = {node, _TevoTundroMacTypeOf(node), &facts};
    _TevoApplyFill(&node->FunctionTable, &context, TEVO_FILL_OF(kFill));
    return HWA_SUCCESS;
}

HWA_STATUS _TevoTundroInitializeFamilyContext(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Allocates the block in which _TevoTundroGetStatisticsSummary keeps its counters. That method
    // answers with an error status while the node has no such block.
    return _TevoAllocateFamilyContext(node, TEVO_TUNDRO_FAMILY_BLOCK_BYTES);
}

HWA_STATUS _TevoTundroConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The mode is settled in steps, and a later step overrides an earlier one. Without the
    // transmit and receive flag the transceiver loop stays. With it, the choice is the PHY loop if
    // that test is supported and the MAC loop otherwise.
    node->DefaultLoopbackMode = HWA_LOOPBACK_TRANSCEIVER;
    if ((initFlags & TEVO_TUNDRO_INIT_TXRX) == 0) {
        return HWA_SUCCESS;
    }
    node->DefaultLoopbackMode =
        TevoIsTestSupported(node, TEVO_TEST_PHY_LOOPBACK) ? HWA_LOOPBACK_PHY : HWA_LOOPBACK_MAC;
    // Chips with the t104 class capability end at the MAC loop even if the PHY loopback test is
    // supported and the line above has just chosen the PHY loop.
    if (Has(_TevoTundroMacTypeOf(node), HWA_TUNDRO_CAP_T104_CLASS)) {
        node->DefaultLoopbackMode = HWA_LOOPBACK_MAC;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _TevoTundroGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count) {
    if (node == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The count works in both directions: on entry it gives the list its capacity, so the caller
    // must set it, and before a successful return it is overwritten with the list's own count.
    TEVO_TEST_LIST list(testIds, *count);
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    // While a PHY reset is blocked the list shrinks to these two tests, and the method returns
    // before it asks for the flash, the media type or the physical layer.
    if (HwaIsPhyResetBlocked(h)) {
        list.Add(TEVO_TEST_EEPROM);
        list.Add(TEVO_TEST_REGISTER);
        *count = list.Count();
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
    // The status is tested first, so the window address counts only after a successful call. An
    // adapter whose flash has no memory window does not get the flash test.
    if (HwaGetFlashInfoStructure(h, &flash) == HWA_SUCCESS && flash.WindowPhysicalAddress != 0) {
        list.Add(TEVO_TEST_FLASH);
    }
    for (u32 id : {TEVO_TEST_EEPROM, TEVO_TEST_REGISTER, TEVO_TEST_INTERRUPT, TEVO_TEST_NETWORK,
                   TEVO_TEST_MAC_LOOPBACK}) {
        list.Add(id);
    }
    const u32 media = HwaGetMediaType(h);
    u64 layer = 0;
    (void)HwaGetPhysicalLayer(h, &layer);
    // The three branches add the same test, and the chain keeps it from being added twice. A t104
    // or t105 qualifies whatever its media. A fibre port whose layer is exactly 0x1 or 0x2 fails
    // the second condition but can still qualify by its device id or PHY type in the third.
    if (t104 || t105) {
        list.Add(TEVO_TEST_EXTERNAL_LOOPBACK);
    } else if (media == kMediaFibre && layer != kLayer10GBaseT && layer != kLayer1000BaseT) {
        list.Add(TEVO_TEST_EXTERNAL_LOOPBACK);
    } else if (device == kDeviceExternalLoopback || phy == tundro_phy_t106_fw || phy == tundro_phy_m88 ||
               phy == tundro_phy_t110) {
        list.Add(TEVO_TEST_EXTERNAL_LOOPBACK);
    }
    // Listed only where the PHY can loop: a copper port whose PHY has no loop would answer "Not Implemented".
    if (media == kMediaCopper && !vf && phy != tundro_phy_m88 &&
        (_TevoTundroPhySlots(node) & TEVO_TUNDRO_PHY_SLOT_PHY_LOOPBACK) != 0) {
        // The slot bit is also absent when the node was started without the transmit and receive
        // flag, so the test is not listed then either. The m88 PHY has the bit, and thus gets the
        // handler, but is kept off the list here.
        list.Add(TEVO_TEST_PHY_LOOPBACK);
    }
    // Only the listing differs: the FIFO handler itself is in kEveryPort and so is installed on
    // the t101 too.
    if (!t101) {
        list.Add(TEVO_TEST_FIFO);
    }
    // There is no virtual function condition here. A virtual function still lists the loopback
    // tests, and its handlers from kVirtualFunctionLoops answer that the test mode is not
    // supported.
    for (u32 id :
         {TEVO_TEST_LINK, TEVO_TEST_LOOPBACK, TEVO_TEST_EXTENDED_LOOPBACK, TEVO_TEST_TSO,
          TEVO_TEST_TX_CHECKSUM_OFFLOAD, TEVO_TEST_RX_CHECKSUM_OFFLOAD, TEVO_TEST_VLAN, TEVO_TEST_VQPOOL}) {
        list.Add(id);
    }
    const bool fromT102 = Has(m, HWA_TUNDRO_CAP_T102_CLASS);
    const bool fromT104 = Has(m, HWA_TUNDRO_CAP_T104_CLASS);
    const bool fromT105 = Has(m, HWA_TUNDRO_CAP_T105_CLASS);
    if (!fromT105) {
        list.Add(TEVO_TEST_NFS);
    }
    for (u32 id : {TEVO_TEST_DCE, TEVO_TEST_RX_QUEUES, TEVO_TEST_RX_FILTERS, TEVO_TEST_MSIX_INTERRUPTS}) {
        list.Add(id);
    }
    if (fromT102) {
        if (!fromT105) {
            list.Add(TEVO_TEST_FIVE_TUPLE_FILTER);
        }
        list.Add(TEVO_TEST_SCTP_CRC_OFFLOAD);
        if (!Has(m, HWA_TUNDRO_CAP_T106_A_CLASS)) {
            list.Add(TEVO_TEST_BCN_TX);
        }
        list.Add(TEVO_TEST_BCN_RX_FILTERS);
        list.Add(TEVO_TEST_RSC_OFFLOAD);
        list.Add(TEVO_TEST_FCOE);
        if (!Has(m, HWA_TUNDRO_CAP_T106_X_CLASS)) {
            list.Add(TEVO_TEST_IPSEC);
            list.Add(TEVO_TEST_IPSEC_WITH_TSO);
            list.Add(TEVO_TEST_LANSEAL);
        }
        for (u32 id : {TEVO_TEST_RSS_OFFLOAD, TEVO_TEST_SCTP_RX_CRC_OFFLOAD, TEVO_TEST_STREAMSORT_FILTERS,
                       TEVO_TEST_WAKE_UP_FILTERS}) {
            list.Add(id);
        }
    }
    if (fromT104) {
        list.Add(TEVO_TEST_SHADOW_RAM);
    }
    if (fromT105) {
        for (u32 id : {TEVO_TEST_DMA_COALESCING, TEVO_TEST_NVM_SECURITY, TEVO_TEST_NVGRE_FILTERING,
                       TEVO_TEST_NVGRE_OFFLOAD, TEVO_TEST_VXLAN_FILTERING, TEVO_TEST_VXLAN_OFFLOAD}) {
            list.Add(id);
        }
        // The t106_a chip is excluded for the kr PHY alone; with kx4 the chip type is not asked.
        if ((phy == tundro_phy_t106_kr && !t106a) || phy == tundro_phy_t106_kx4) {
            list.Add(TEVO_TEST_PHY_LOOPBACK);
        }
    }
    if (t106x) {
        list.Add(TEVO_TEST_NVM_AUTOLOAD);
    }
    // One bit suffices here, unlike for the master and slave modes. Device 0xC9AC is skipped even
    // when its offloads contain 0x00010000.
    if ((HwaGetOffloadCapabilities(h) & kOffloadTimeSync) != 0 && !OneOf(device, kDeviceNoTimeSync)) {
        list.Add(TEVO_TEST_TIME_SYNC);
    }
    if (OneOf(device, kDevicePhyLoopback)) {
        list.Add(TEVO_TEST_PHY_LOOPBACK);
    }
    *count = list.Count();
    return HWA_SUCCESS;
}

// ---- counters and statistics
// -------------------------------------------------------------------------------

HWA_STATUS _TevoTundroGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    // The common helper gets the number through kTotals, whose ReadTotal picks the family's live
    // counter. Neither this nor the received count goes through Refresh here.
    return _TevoGetByteTotal(node, bytes, TEVO_TOTAL_BYTES_SENT, &kTotals);
}

HWA_STATUS _TevoTundroGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    return _TevoGetByteTotal(node, bytes, TEVO_TOTAL_BYTES_RECEIVED, &kTotals);
}

HWA_STATUS _TevoTundroCountReceivedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    (void)params;
    // Despite the method's name this counts sent packets: it fills the CountTransmittedPacket
    // slot, and the parameters of the transfer are not needed because the number comes from the
    // adapter's running totals.
    return _TevoCountSentPackets(node, &kTotals);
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
    // These starting values are the answer when the node is not of this family. The result is then
    // still success, with autonegotiation off and both speed fields 0.
    u32 speeds = 0;
    bool autoneg = false;
    // The PHY is identified before the capabilities are asked for, since they are worked out from
    // the same hardware structure. Both statuses are dropped, so a failure here does not reach the
    // caller.
    if (iface != NULL) {
        (void)_HwaTundroIdentifyPhy(node->AdapterHandle);
        (void)tundro_get_link_capabilities(&iface->hw, &speeds, &autoneg);
    }
    settings->AutoNegEnabled = autoneg ? TRUE : FALSE;
    // The speeds go into exactly one of the two fields: the advertised one with autonegotiation,
    // the forced one without. The other is set to 0 so that the settings never name both.
    settings->AutoNegAdvertisedSpeedDuplex = autoneg ? speeds : 0;
    settings->ForcedSpeedDuplex = autoneg ? 0 : speeds;
    return HWA_SUCCESS;
}

HWA_STATUS _TevoTundroGetIeeeStatistics(TEVO_ADAPTER_NODE* node, TEVO_IEEE_STATISTICS* statistics) {
    if (node == NULL || statistics == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A temporary record is used instead of the node's family context, so this works before that
    // context exists and leaves the summary's block untouched.
    u64* record = static_cast<u64*>(HwaAllocateMemory(TEVO_TUNDRO_FAMILY_BLOCK_BYTES, __FILE__, __LINE__));
    if (record == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(record, 0, TEVO_TUNDRO_FAMILY_BLOCK_BYTES);
    // The status is kept rather than returned at once, because the record has to be freed on the
    // way out. The fields are filled even after a failure, and the zeroing above gives them
    // defined values, so the caller must check the status before using them.
    const HWA_STATUS status = Refresh(node, record);
    statistics->GoodPacketsReceived = record[TEVO_TUNDRO_COUNTER_GOOD_RECEIVED];
    statistics->CrcErrors = record[TEVO_TUNDRO_COUNTER_CRC_ERRORS];
    u64 missed = 0;
    // The missed packets are spread over a run of neighbouring counters, and the last one is
    // included.
    for (u32 c = TEVO_TUNDRO_COUNTER_MISSED_FIRST; c <= TEVO_TUNDRO_COUNTER_MISSED_LAST; c++) {
        missed += record[c];
    }
    statistics->MissedPackets = missed;
    // CRC errors count here as well as in their own field. With 2 CRC errors and 1, 0 and 3 in the
    // other counters, CrcErrors is 2 and ReceiveErrors is 6, so the two fields must not be added
    // together.
    statistics->ReceiveErrors =
        record[TEVO_TUNDRO_COUNTER_CRC_ERRORS] + record[TEVO_TUNDRO_COUNTER_RX_ERRORS_1] +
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
    // Cleared before the checks that follow, so each later error return leaves zeros in the
    // caller's record.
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
    // The position in this table is the position in the summary record. A dropped entry would
    // still compile, and the last place would silently read counter 0. Position 2 starts as the
    // first receive-error counter and gets the second added after the loop: 4 and 3 are reported
    // as 7.
    static constexpr u32 kOrder[TEVO_TUNDRO_SUMMARY_COUNTERS] = {
        TEVO_TUNDRO_COUNTER_SUMMARY_FIRST,    TEVO_TUNDRO_COUNTER_CRC_ERRORS,
        TEVO_TUNDRO_COUNTER_RX_ERRORS_1,      TEVO_TUNDRO_COUNTER_GOOD_RECEIVED,
        TEVO_TUNDRO_COUNTER_GOOD_TRANSMITTED, TEVO_TUNDRO_COUNTER_TOTAL_RECEIVED,
        TEVO_TUNDRO_COUNTER_TX_PACKETS,
    };
    for (u32 i = 0; i < TEVO_TUNDRO_SUMMARY_COUNTERS; i++) {
        record->Counter[i] = block[kOrder[i]];
    }
    // The third value is counters 1 and 2 together.
    record->Counter[2] += block[TEVO_TUNDRO_COUNTER_RX_ERRORS_2];
    return HWA_SUCCESS;
}
