// The first 10-gigabit family's diagnostics binding and its loopback, register and interrupt tests
// (sorva_d.h).
#include "sorva_d.h"

#include <cstring>
#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevofamily.h"
#include "../shared/plenk_regs.h"
#include "../sorva_i.h"
#include "tevodiag_basic.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_pattern.h"
#include "tevodiag_responder.h"
#include "tevodiag_ring.h"

namespace {

// Gives one controller family its diagnostics: a fill puts the family's handlers and the generic
// engines into a node's function table, and the handlers run the tests. Binding comes first, then
// callers reach the handlers through the table. The loopback, register and interrupt tests drive
// the hardware through the node's adapter handle and reset or stop the adapter or its link, so
// they take it away from normal traffic. Byte and packet totals come from accumulators in the
// family's interface record, while the IEEE figures are copied from a statistics record read for
// that call.
constexpr u32 kAdvertise10GigFull = HWA_LINK_10G_FULL;
// Reported when no row failed, which includes a run that the operator ended early.
constexpr u32 kNoFailingRegister = 0xFFFFFFFFu;
constexpr u32 kCauseWaitMs = 10;
constexpr u32 kLoopbackSettleMs = 5;
// Cause 5 does not exist on this family; cause 9 only on the 0x20001 controllers (all of them).
constexpr u32 kFirstCauses = 8;
constexpr u32 kMissingCause = 5;
constexpr u32 kLateCause = 9;

// The statistics record the module hands out: one accumulator per counter register.
constexpr u32 kRecordBytes = HWA_SORVA_STATS_WORDS * sizeof(u64);

// Test results with a TEVO_STATUS code pass through here, while library codes such as
// HWA_PARAMETER_INVALID are returned as they are.
HWA_STATUS Status(HWA_STATUS code) {
    return _TevoMakeStatus(code);
}

// The bind function is passed with the node to name the family whose record is wanted, and the
// cast relies on that match. The answer can be NULL, so test it before use.
HWA_SORVA_ADAPTER_INTERFACE* Iface(TEVO_ADAPTER_NODE* node) {
    return static_cast<HWA_SORVA_ADAPTER_INTERFACE*>(
        _TevoFamilyRecordOf(node, _TevoSorvaInitializeFunctionTable));
}

// Reads the module's statistics record into a fresh block (HwaFreeMemory it); NULL when no block could
// be had, with *status the statistics call's answer otherwise.
u64* ReadStatisticsRecord(TEVO_ADAPTER_NODE* node, HWA_STATUS* status) {
    // The block is sized for the whole record, one u64 for each word, because the statistics call
    // is given that same size.
    auto* record = static_cast<u64*>(HwaAllocateMemory(kRecordBytes, __FILE__, __LINE__));
    if (record == NULL) {
        *status = HWA_RESOURCE_ALLOCATION_FAILED;
        return NULL;
    }
    *status = HwaGetAdapterStatistics(node->AdapterHandle, record, kRecordBytes);
    return record;
}

// A 64-bit counter kept as a low and a high accumulator: the sum of the low halves plus the sum of the
// high halves times 2^32 is the sum of the counter's values.
u64 PairAt(const u64* words, u32 lowWord) {
    // The high word must directly follow the low one. With low sum 5 and high sum 2 the result is
    // 5 + 2 * 4294967296 = 8589934597. Adding instead of OR-ing matters, since the low sum can
    // itself have grown past 32 bits.
    return words[lowWord] + (words[lowWord + 1] << 32);
}

// The running totals the counter and byte-count slots report, from the module's record. The octet
// accumulators move when the statistics are read.
BOOLEAN ReadTotal(TEVO_ADAPTER_NODE* node, TEVO_FAMILY_TOTAL total, u64* value) {
    const HWA_SORVA_ADAPTER_INTERFACE* iface = Iface(node);
    // Without a family record there are no accumulators to read, and the output is left untouched.
    if (iface == NULL) {
        return FALSE;
    }
    // The requested total is used directly as an index, so the order here must follow the
    // TEVO_FAMILY_TOTAL values: packets sent, bytes sent, bytes received. A new total needs its
    // entry at the matching place.
    const u64 totals[] = {iface->stats_totals[HWA_SORVA_TOTAL_TX_PACKETS],
                          PairAt(iface->stats_words, HWA_SORVA_WORD_TX_OCTETS),
                          PairAt(iface->stats_words, HWA_SORVA_WORD_RX_OCTETS)};
    *value = totals[total];
    return TRUE;
}

// Handed to the shared total helpers, which get the family's reader and the size of its statistics
// record from here.
constexpr TEVO_FAMILY_TOTALS kTotals = {ReadTotal, kRecordBytes};

// The fill: the generic engines, then the family's own handlers. The ring engines send the same packet;
// the fixed-count tests are not offered.
constexpr u16 kNotOffered[] = {
    TEVO_FUNCTION_SLOT(TestFixedCountTransmit),
    TEVO_FUNCTION_SLOT(TestFixedCountReceive),
};
constexpr TEVO_FUNCTION_GROUP kNotOfferedGroup = TEVO_FUNCTION_GROUP_OF(kNotOffered);

// Slots that the family table does not name are zero-initialised. A new handler has to be named
// here to be stored by the family's row.
HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kFamilySlots = {
    .Loopback = _TevoLoopbackSlot<_TevoSorvaLoopback>,
    .CountTransmittedPacket = _TevoSorvaCountReceivedPacket,
    .InitializeFamilyContext = _TevoSorvaInitializeFamilyContext,
    .GetDefaultLinkSettings = _TevoSorvaGetLinkState,
    .GetIeeeStatistics = _TevoSorvaGetIeeeStatistics,
    .ConfigureForFlags = _TevoSorvaConfigureForFlags,
    .TestMacLoopback = _TevoSorvaTestMacLoopback,
    .TestAdapterRegisters = _TevoSorvaTestAdapterRegisters,
    .TestAdapterInterrupt = _TevoSorvaTestAdapterInterrupt,
    .TestEeprom = _TevoSorvaTestEeprom,
    .GetTransmittedByteCount = _TevoSorvaGetTransmittedByteCount,
    .GetReceivedByteCount = _TevoSorvaGetReceivedByteCount,
    .GetSupportedTests = _TevoSorvaGetSupportedTests,
};

// Row order matters: the generic engines go in first, so that the family's row can clear the tests
// it does not offer and put its own handlers over generic ones. The other way round, the generic
// row could bring them back.
constexpr TEVO_FILL_ROW kFill[] = {
    _TevoGenericEngineRow,
    {.Applies = _TevoFillAlways, .Clear = &kNotOfferedGroup, .Store = &kFamilySlots},
};
HWA_PARTIAL_TABLE_END

} // namespace

// The register test's rows: the receive delay timer, the receive ring, the multicast and auxiliary
// tables, the flow-control thresholds, the transmit ring, the transmit delay timer and the pause time.
const TEVO_SORVA_REGISTER_ROW _TevoSorvaRegisterRows[TEVO_SORVA_REGISTER_ROWS] = {
    {PLENK_RX_DELAY_TIMER, 0x0000FFFFu, 0xFFFFFFFFu, 1},
    {PLENK_RX_RING_BASE_LOW, 0xFFFFFFF0u, 0xFFFFFFFFu, 1},
    {PLENK_RX_RING_BASE_HIGH, 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
    {PLENK_RX_RING_LENGTH, 0x000FFF80u, 0x000FFFFFu, 1},
    {PLENK_RX_RING_HEAD, 0x0000FFFFu, 0x0000FFFFu, 1},
    {PLENK_RX_RING_TAIL, 0x0000FFFFu, 0x0000FFFFu, 1},
    {PLENK_MTA(0), 0xFFFFFFFFu, 0xFFFFFFFFu, PLENK_MTA_WORDS},
    {PLENK_AUX_TABLE(0), 0xFFFFFFFFu, 0xFFFFFFFFu, PLENK_AUX_TABLE_WORDS},
    {PLENK_FC_HIGH_THRESHOLD, 0x0000FFF8u, 0x0000FFF8u, 1},
    {PLENK_FC_LOW_THRESHOLD, 0x8000FFF8u, 0x8000FFF8u, 1},
    {PLENK_TX_RING_BASE_LOW, 0xFFFFFFF0u, 0xFFFFFFFFu, 1},
    {PLENK_TX_RING_BASE_HIGH, 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
    {PLENK_TX_RING_LENGTH, 0x000FFF80u, 0x000FFFFFu, 1},
    {PLENK_TX_RING_HEAD, 0x0000FFFFu, 0x0000FFFFu, 1},
    {PLENK_TX_RING_TAIL, 0x0000FFFFu, 0x0000FFFFu, 1},
    {PLENK_TX_DELAY_TIMER, 0x0000FFFFu, 0x0000FFFFu, 1},
    {PLENK_PAUSE_TIME, 0x0000FFFFu, 0x0000FFFFu, 1},
};

// ---- binding ---------------------------------------------------------------------------------------------

HWA_STATUS _TevoSorvaInitializeFunctionTable(TEVO_ADAPTER_NODE* node) {
    // The fill works on the table inside the node itself, so the node must exist before binding.
    // No result is taken from the fill, and binding reports success.
    const TEVO_FILL_CONTEXT context = {node, 0, NULL};
    _TevoApplyFill(&node->FunctionTable, &context, TEVO_FILL_OF(kFill));
    return HWA_SUCCESS;
}

HWA_STATUS _TevoSorvaInitializeFamilyContext(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return _TevoAllocateFamilyContext(node, TEVO_SORVA_FAMILY_CONTEXT_BYTES);
}

HWA_STATUS _TevoSorvaConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags) {
    (void)initFlags;
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // MAC loopback is the default whatever the initialisation flags say.
    node->DefaultLoopbackMode = HWA_LOOPBACK_MAC;
    return HWA_SUCCESS;
}

HWA_STATUS _TevoSorvaGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count) {
    if (node == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The count works in both directions: on entry it is the room in the caller's array, and on
    // return it is the list's count. It has to be read here, before it is overwritten below.
    TEVO_TEST_LIST list(testIds, *count);
    for (u32 id : {TEVO_TEST_EEPROM, TEVO_TEST_REGISTER, TEVO_TEST_INTERRUPT, TEVO_TEST_NETWORK,
                   TEVO_TEST_MAC_LOOPBACK, TEVO_TEST_LINK}) {
        list.Add(id);
    }
    // The flash test is offered only when the flash query succeeds and reports a nonzero window
    // address. The structure starts zeroed, so an address the query leaves alone counts as no
    // window.
    HWA_FLASH_INFO flash{};
    if (HwaGetFlashInfoStructure(node->AdapterHandle, &flash) == HWA_SUCCESS &&
        flash.WindowPhysicalAddress != 0) {
        list.Add(TEVO_TEST_FLASH);
    }
    *count = list.Count();
    // A list that did not fit is reported as an error, but the count has been stored by then.
    return list.Fitted() ? HWA_SUCCESS : HWA_NOT_ENOUGH_SPACE;
}

HWA_STATUS _TevoSorvaGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    // The value comes from the accumulators in the interface record, so it is only as fresh as the
    // last statistics read.
    return _TevoGetByteTotal(node, bytes, TEVO_TOTAL_BYTES_SENT, &kTotals);
}

HWA_STATUS _TevoSorvaGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    return _TevoGetByteTotal(node, bytes, TEVO_TOTAL_BYTES_RECEIVED, &kTotals);
}

HWA_STATUS _TevoSorvaGetLinkState(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings) {
    (void)node;
    // The answer is the fixed 10-gigabit full-duplex setting. The adapter is not asked, so this
    // says nothing about the present link.
    return _TevoGetFixedLinkState(settings, kAdvertise10GigFull);
}

HWA_STATUS _TevoSorvaCountReceivedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    (void)params;
    // The packet's parameters are not used: the count is taken from the family's running totals,
    // not from the packet just handled.
    return _TevoCountSentPackets(node, &kTotals);
}

HWA_STATUS _TevoSorvaGetIeeeStatistics(TEVO_ADAPTER_NODE* node, TEVO_IEEE_STATISTICS* statistics) {
    if (node == NULL || statistics == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    u64* record = ReadStatisticsRecord(node, &status);
    // NULL means that the allocation failed. The caller's statistics are untouched and there is
    // nothing to free.
    if (record == NULL) {
        return status;
    }
    statistics->GoodPacketsReceived = record[HWA_SORVA_WORD_RX_GOOD_PACKETS];
    statistics->CrcErrors = record[HWA_SORVA_WORD_CRC_ERRORS];
    statistics->MissedPackets = record[HWA_SORVA_WORD_MISSED_PACKETS];
    // The three counters are copied out by now, and this function owns the block, so it is
    // released here before the status goes back.
    HwaFreeMemory(record, __FILE__, __LINE__);
    return status;
}

HWA_STATUS _TevoSorvaTestEeprom(TEVO_ADAPTER_NODE* node) {
    return _TevoGenericTestEeprom(node, TEVO_SORVA_EEPROM_CHECKSUM_WORD);
}

// ---- loopback tests --------------------------------------------------------------------------------------

HWA_STATUS _TevoSorvaLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                              TEVO_STOP_FLAG stop) {
    if (node == NULL || linkSettings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HWA_LINK_STATE state{};
    // The size goes in before the call, so that the library knows how large a structure it was
    // given.
    state.Size = sizeof(state);
    (void)HwaResetLink(h, linkSettings, &state);
    (void)TevoClearAdapterStatistics(node);
    // The reset's own status is dropped: what counts is the mode the adapter reports back. If it
    // differs from the one asked for, the test ends before the transmit and receive units are
    // switched on, so there is nothing to switch off.
    if (state.LoopbackMode != linkSettings->LoopbackMode) {
        return Status(TEVO_STATUS_LOOPBACK_FAILED);
    }
    (void)HwaSetTransmitUnit(h, TRUE);
    (void)HwaSetReceiveUnit(h, TRUE);
    // The node's own address is used because the same adapter sends and receives. The result is
    // held back, not returned at once, so that the units are switched off after a failure too.
    const HWA_STATUS result = _TevoGenericTestTransmitAndReceiveLockStep(node, params, node->MacAddress,
                                                                         payloadLength, payload, stop);
    // Gives traffic still under way a few milliseconds to finish before both units go off.
    HwaDelayMilliseconds(kLoopbackSettleMs);
    (void)HwaSetTransmitUnit(h, FALSE);
    (void)HwaSetReceiveUnit(h, FALSE);
    // A run that sent nothing proves nothing, so success with a zero sent count becomes a failure.
    // An error from the engine is kept as it is.
    if (result == HWA_SUCCESS && _TevoCounterRead(&node->TestStatistics.PacketsSent) == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "_TevoSorvaLoopback: Zero packets sent\n");
        return Status(TEVO_STATUS_NO_PACKETS_TRANSFERRED);
    }
    return result;
}

HWA_STATUS _TevoSorvaTestMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                     TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    (void)HwaClearAdapterStatistics(h);
    (void)HwaStartAdapter(h);
    HWA_LINK_SETTINGS local{};
    HWA_LINK_SETTINGS* settings = linkSettings;
    // Without settings from the caller, the adapter's present ones are read into a local copy, so
    // the rest of the test has one pointer to work with.
    if (settings == NULL) {
        local.Size = HWA_LINK_SETTINGS_SIZE;
        (void)HwaGetLinkSettings(h, &local);
        settings = &local;
    }
    // This writes into the caller's structure when one was passed. Its loopback mode is
    // HWA_LOOPBACK_NONE on return, whatever it was before.
    settings->LoopbackMode = HWA_LOOPBACK_MAC;
    const HWA_STATUS result = _TevoSorvaLoopback(node, params, settings, payloadLength, payload, stop);
    // The mode has to change before the link reset below, because that reset is what takes the
    // adapter out of loopback. This runs whether or not the test passed, and the adapter is
    // stopped last.
    settings->LoopbackMode = HWA_LOOPBACK_NONE;
    (void)HwaResetLink(h, settings, NULL);
    (void)HwaStopAdapter(h);
    return result;
}

// ---- register test -------------------------------------------------------------------------------------

HWA_STATUS _TevoSorvaTestAdapterRegisters(TEVO_ADAPTER_NODE* node, u32* failingRegister,
                                          TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    (void)HwaStopAdapter(h);
    // The adapter was stopped first because the patterns overwrite live registers, among them the
    // ring bases, heads and tails.
    HWA_STATUS result = HWA_SUCCESS;
    u32 failing = kNoFailingRegister;
    for (u32 i = 0; i < TEVO_SORVA_REGISTER_ROWS; i++) {
        const TEVO_SORVA_REGISTER_ROW& row = _TevoSorvaRegisterRows[i];
        // One row can cover a run of registers: the multicast row covers PLENK_MTA_WORDS of them,
        // most others just one. The two masks may differ, as for the receive ring length, where
        // bits 0 to 6 are in the write mask 0x000FFFFF but not in the read mask 0x000FFF80.
        const u32 errors =
            _TevoBlockMemoryPatternTest(node, row.Offset, row.ReadMask, row.WriteMask, row.Count, stop);
        // Errors are looked at before the stop request, so a fault already found is reported as a
        // failure even if the operator stopped the run. For a row of several registers the offset
        // reported is that of the first, not of the one that failed.
        if (errors != 0) {
            failing = row.Offset;
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "Register Test Failing, Loop index: %d, Register: %08X\n",
                                static_cast<int>(i), row.Offset);
            result = Status(TEVO_STATUS_REGISTER_TEST_FAILED);
            break;
        }
        // The pattern test ends its passes early when asked to stop, and reports no errors for them: a
        // row cut short has not passed, so the run says that the operator ended it.
        if (_TevoStopRequested(stop)) {
            result = Status(TEVO_STATUS_OPERATOR_TERMINATION);
            break;
        }
    }
    // The offset is optional for the caller. The reset that follows runs on every outcome, because
    // the patterns have replaced the registers' working values.
    if (failingRegister != NULL) {
        *failingRegister = failing;
    }
    (void)HwaResetAdapter(h);
    return result;
}

// ---- interrupt tests -------------------------------------------------------------------------------------

void _TevoSorvaGetInterruptCauseList(u32 macType, BOOLEAN flags[TEVO_SORVA_CAUSE_FLAGS]) {
    // Causes 0 to 7 are set first and cause 5 is then taken out, which leaves seven: 0 to 4, 6 and
    // 7. The controllers with the late cause get an eighth, 9. The array must have room for that
    // index.
    for (u32 b = 0; b < TEVO_SORVA_CAUSE_FLAGS; b++) {
        flags[b] = b < kFirstCauses ? TRUE : FALSE;
    }
    flags[kMissingCause] = FALSE;
    if (macType == HWA_SORVA_MAC_SORVA) {
        flags[kLateCause] = TRUE;
    }
}

// The status returned is that of the final register read. A failed mask write does not show in it.
HWA_STATUS _TevoSorvaMaskAllInterrupts(HWA_ADAPTER_HANDLE handle) {
    (void)HwaWriteMacRegister32(handle, PLENK_INTERRUPT_MASK_CLEAR, PLENK_ALL_INTERRUPTS);
    HwaDelayMilliseconds(kCauseWaitMs);
    u32 value = 0;
    return HwaReadMacRegister32(handle, PLENK_ICR, &value);
}

BOOLEAN _TevoSorvaTestInterruptCauses(TEVO_ADAPTER_NODE* node) {
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    BOOLEAN flags[TEVO_SORVA_CAUSE_FLAGS];
    // The list depends on the controller's MAC type, so a cause that the device does not have is
    // not counted as a failure.
    _TevoSorvaGetInterruptCauseList(static_cast<u32>(HwaGetMacType(h)), flags);
    BOOLEAN result = TRUE;
    for (u32 b = 0; b < TEVO_SORVA_CAUSE_FLAGS; b++) {
        if (flags[b] != TRUE) {
            continue;
        }
        (void)_TevoSorvaMaskAllInterrupts(h);
        // Interrupts were masked just before, so the cause is looked for in the cause register and
        // need not reach the host. Each cause is one bit: for b = 3 the value written and then
        // looked for is 0x8.
        const u32 cause = 1u << b;
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Pass %d, Setting ICS for bit %x\n", static_cast<int>(b),
                            cause);
        (void)HwaWriteMacRegister32(h, PLENK_ICS, cause);
        HwaDelayMilliseconds(kCauseWaitMs);
        // Starts at 0, so a read that stores nothing counts as a cause not seen.
        u32 icr = 0;
        (void)HwaReadMacRegister32(h, PLENK_ICR, &icr);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Pass %d, Read ICR: %x\n", static_cast<int>(b), icr);
        // A device that stopped decoding reads every cause as set: none of them was raised by it.
        if ((icr & cause) == 0 || (icr == HWA_PCI_NO_ANSWER_DWORD && _HwaSorvaDeviceAnswers(h) != HWA_SUCCESS)) {
            // The first cause that fails ends the loop and later ones are not tried. The masking
            // after the loop still runs. The extra check that the device answers is made only when
            // all 32 bits read as set.
            result = FALSE;
            break;
        }
        // With the wait inside the masking call and the one after raising the cause, a passing
        // cause takes at least 30 ms, so seven causes take over 200 ms.
        HwaDelayMilliseconds(kCauseWaitMs);
    }
    (void)_TevoSorvaMaskAllInterrupts(h);
    return result;
}

HWA_STATUS _TevoSorvaTestAdapterInterrupt(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    (void)_TevoSorvaMaskAllInterrupts(h);
    // Interrupts are masked before the reset, and the cause test masks them again before each
    // cause, so it does not depend on the mask the reset leaves.
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Resetting Adapter\n");
    (void)HwaResetAdapter(h);
    // The outcome is stored and not returned at once, so that the adapter is stopped after a
    // failure as well.
    const HWA_STATUS result =
        _TevoSorvaTestInterruptCauses(node) == TRUE ? HWA_SUCCESS : Status(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    (void)HwaStopAdapter(h);
    return result;
}

BOOLEAN _TevoSorvaTestInterruptPropagation(TEVO_ADAPTER_NODE* node) {
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Initializing Interrupts\n");
    // If interrupts cannot be set up, nothing has been changed on the adapter by this function
    // yet, so it returns without the cleanup below.
    if (HwaInitializeInterrupts(h) != HWA_SUCCESS) {
        return FALSE;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Beginning Interrupt Propogation Test\n");
    (void)HwaWriteMacRegister32(h, PLENK_INTERRUPT_MASK_CLEAR, PLENK_ALL_INTERRUPTS);
    // Everything was masked just before, so bit 0 is the one cause enabled here, and it is the
    // cause raised next. Raising it before enabling it would change what is being tested.
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Setting 1 Interrupt\n");
    (void)HwaWriteMacRegister32(h, PLENK_INTERRUPT_MASK_SET, 1);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Causing 1 interrupt\n");
    (void)HwaWriteMacRegister32(h, PLENK_ICS, 1);
    HwaDelayMilliseconds(kCauseWaitMs);
    u32 icr = 0;
    (void)HwaReadMacRegister32(h, PLENK_ICR, &icr);
    // The verdict comes from whether the host side saw the interrupt; the cause register's value
    // is read but does not decide it. It must be taken before interrupts are uninitialised below.
    const BOOLEAN seen = HwaHasInterruptOccurred(h) ? TRUE : FALSE;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, seen ? "Interrupt HAS been propagated to the system\n"
                                                    : "Interrupt has not been propagated to the system\n");
    (void)HwaUninitializeInterrupts(h);
    // Masks the cause enabled above again, so the adapter is not left with it switched on once the
    // host side has been taken down.
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Masking off all interrupts on the adapter\n");
    (void)_TevoSorvaMaskAllInterrupts(h);
    return seen;
}
