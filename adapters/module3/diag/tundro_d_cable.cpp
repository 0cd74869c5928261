// The 10-gigabit family's cable-quality handlers; see tundro_d_cable.h.
#include "tundro_d_cable.h"

#include "device_api.h"
#include "hwadebug.h"
#include "hwamactypes.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "ieee.h"
#include "tundro_d.h"
#include "../shared/tundro_api.h"
#include "../shared/tundro_regs.h"
#include "../tundro_i.h"
#include "tevodiag.h"
#include "tevodiag_wake.h"

namespace {

// Waited out after the adapter reset and before the first TDR run.
constexpr u32 kResetSettleMs = 500;
constexpr u32 kTdrStartSettleMs = 10;
// With the start settle this bounds one TDR run: 10 ms, then at most TEVO_TUNDRO_TDR_POLLS waits
// of 100 ms, plus the register accesses.
constexpr u32 kTdrPollMs = 100;
// The polls are 1 microsecond apart, so the wait for the link-reset bit is about 10 microseconds
// at most, apart from the register reads.
constexpr u32 kMacResetPolls = 10;
constexpr u32 kMacResetSettleMs = 50;

// Pair codes of the family PHY's status word (two bits per nibble).
constexpr u32 kFamilyShort = 3;
// Codes other than 3 and 2 are graded as no fault.
constexpr u32 kFamilyOpen = 2;

// The TDR found a fault but its pair status cannot be read: that is a test error, never four good pairs.
HWA_STATUS UnreadablePairs(TEVO_CABLE_QUALITY_RESULT* record, u32* value) {
    *value = TEVO_CABLE_QUALITY_HARD_FAULT;
    record->FaultKind = TEVO_CABLE_FAULT_TEST_ERROR;
    return TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE;
}

// Starts the record again with distance 0, in place of the search distance it was given when the
// test began. Both copper handlers come here only after their TDR has reported good.
void ClearToGood(TEVO_CABLE_QUALITY_RESULT* record, u32* value) {
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Final Result: Channel Good\n");
    *value = TEVO_CABLE_QUALITY_GOOD;
    _TevoCableStartRecord(record, 0);
}

// Does nothing for a node without a family record. The outcome of the reset is dropped, so it
// cannot change the cable result already found.
void ResetPhy(TEVO_ADAPTER_NODE* node) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    if (iface != NULL) {
        (void)tundro_reset_phy(&iface->hw);
    }
}

// The link reset the t104 needs around an external PHY's TDR.
void ResetT104Mac(TEVO_ADAPTER_NODE* node) {
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    if (static_cast<u32>(HwaGetMacType(h)) != HWA_TUNDRO_MAC_T104) {
        return;
    }
    // The control register is read first so that the link-reset bit is added to its current
    // contents and the other bits are written back as they were.
    u32 ctrl = 0;
    (void)HwaReadMacRegister32(h, TUNDRO_CTRL, &ctrl);
    (void)HwaWriteMacRegister32(h, TUNDRO_CTRL, ctrl | TUNDRO_CTRL_LNK_RST);
    HwaDelayMilliseconds(1);
    for (u32 i = 0; i < kMacResetPolls; i++) {
        (void)HwaReadMacRegister32(h, TUNDRO_CTRL, &ctrl);
        // A cleared bit means that the reset has finished. If it is still set after the last poll,
        // the sequence goes on to the settle time and the adapter reset all the same.
        if ((ctrl & TUNDRO_CTRL_LNK_RST) == 0) {
            break;
        }
        HwaDelayMicroseconds(1);
    }
    HwaDelayMilliseconds(kMacResetSettleMs);
    (void)HwaResetAdapter(h);
}

// The family PHY's pair status word (two bits per pair nibble) with the pair lengths (tenths of a metre)
// into the record and value.
void GradeFamilyPairs(u16 status, const u32 lengths[TEVO_CABLE_PAIRS], TEVO_CABLE_QUALITY_RESULT* record,
                      u32* value) {
    *value = TEVO_CABLE_QUALITY_GOOD;
    // Pair 0 sits in the lowest nibble, and only the low two bits of each nibble count. A status
    // of 0x0203 gives pair 0 code 3 (short), pair 2 code 2 (open), and pairs 1 and 3 no fault.
    for (u32 pair = 0; pair < TEVO_CABLE_PAIRS; pair++) {
        const u32 bits = (status >> (4 * pair)) & 3u;
        const u32 state = bits == kFamilyShort  ? TEVO_CABLE_FAULT_SHORT
                          : bits == kFamilyOpen ? TEVO_CABLE_FAULT_OPEN
                                                : TEVO_CABLE_FAULT_NONE;
        // Whole metres, rounded down: a reading of 257 tenths becomes 25.
        const u32 distance = lengths[pair] / 10;
        record->Pairs[pair].State = state;
        record->Pairs[pair].Distance = distance;
        // State and distance are stored for good pairs too, but only faulty pairs are passed on to
        // the shared fault bookkeeping. The record must have been started before this loop,
        // because FaultyPairs is tested after it.
        if (state != TEVO_CABLE_FAULT_NONE) {
            _TevoCableNoteHardFault(record, value, pair, state, distance);
        }
    }
    // A short or open is a hard fault wherever it lies, also past the record's starting distance.
    if (record->FaultyPairs != 0) {
        *value = TEVO_CABLE_QUALITY_HARD_FAULT;
    }
}

} // namespace

// Runs one TDR on the family PHY. Returns 1 when the start bit was read back cleared within the
// poll limit, else 0. The lengths and the good flag are cleared first, so a run that times out
// leaves zeros and nothing from an earlier run; they mean something only when 1 is returned.
u8 _TevoTundroPerformTdr(TEVO_ADAPTER_NODE* node, u32 lengths[TEVO_CABLE_PAIRS], u8* good) {
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    for (u32 pair = 0; pair < TEVO_CABLE_PAIRS; pair++) {
        lengths[pair] = 0;
    }
    *good = 0;
    (void)HwaWritePhyRegister16Ex(h, TEVO_TUNDRO_TDR_DEVICE, TEVO_TUNDRO_TDR_CONTROL, TEVO_TUNDRO_TDR_START);
    HwaDelayMilliseconds(kTdrStartSettleMs);
    bool done = false;
    for (u32 poll = 0; poll < TEVO_TUNDRO_TDR_POLLS && !done; poll++) {
        u16 control = 0;
        // A failed read counts as still running: only a cleared bit read back ends the run.
        done = HwaReadPhyRegister16Ex(h, TEVO_TUNDRO_TDR_DEVICE, TEVO_TUNDRO_TDR_CONTROL, &control) ==
                   HWA_SUCCESS &&
               (control & TEVO_TUNDRO_TDR_START) == 0;
        // The wait is skipped once the run is done, so a finished test goes straight on to its
        // lengths.
        if (!done) {
            HwaDelayMilliseconds(kTdrPollMs);
        }
    }
    if (!done) {
        return 0;
    }
    static const char* const kLengthLines[TEVO_CABLE_PAIRS] = {
        "TDR Pair A cable length - %04X\n", "TDR Pair B cable length - %04X\n",
        "TDR Pair C cable length - %04X\n", "TDR Pair D cable length - %04X\n"};
    // The four length registers are consecutive, starting at pair A. The values are kept in the
    // PHY's tenths of a metre; the conversion to metres is left to the grading.
    for (u32 pair = 0; pair < TEVO_CABLE_PAIRS; pair++) {
        u16 length = 0;
        (void)HwaReadPhyRegister16Ex(h, TEVO_TUNDRO_TDR_DEVICE, TEVO_TUNDRO_TDR_LENGTH_A + pair, &length);
        lengths[pair] = length;
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, kLengthLines[pair], length);
    }
    u16 status = 0;
    (void)HwaReadPhyRegister16Ex(h, TEVO_TUNDRO_TDR_DEVICE, TEVO_TUNDRO_TDR_STATUS, &status);
    *good = (status & TEVO_TUNDRO_TDR_FAULT_BITS) == 0 ? 1 : 0;
    return 1;
}

HWA_STATUS _TevoTundroGetCableQuality(TEVO_ADAPTER_NODE* node, void* valueOut, void* recordOut) {
    if (node == NULL || valueOut == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32* value = static_cast<u32*>(valueOut);
    // Stands in when the caller wants no record, so the grading helpers can always write to one.
    TEVO_CABLE_QUALITY_RESULT local{};
    TEVO_CABLE_QUALITY_RESULT* record =
        recordOut != NULL ? static_cast<TEVO_CABLE_QUALITY_RESULT*>(recordOut) : &local;
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Entering function _TevoTundroGetCableQuality ...\n");
    _TevoCableStartRecord(record, TEVO_CABLE_START_DISTANCE);
    (void)HwaResetAdapter(h);
    HwaDelayMilliseconds(kResetSettleMs);

    u32 lengths[TEVO_CABLE_PAIRS] = {};
    u8 good = 0;
    u8 completed = 0;
    // The first good run ends the loop, while a fault stands only if no run comes out good. Each
    // run overwrites the outputs, so the verdict and lengths graded below are those of the last
    // run made.
    for (u32 run = 0; run < TEVO_TUNDRO_TDR_RUNS; run++) {
        completed = _TevoTundroPerformTdr(node, lengths, &good);
        if (completed == 1 && good == 1) {
            break;
        }
    }
    // Tests the last run only. The value has not been written at this point, so callers must go by
    // the status.
    if (completed == 0) {
        return TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE;
    }
    HWA_STATUS result = HWA_SUCCESS;
    if (good == 1) {
        ClearToGood(record, value);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "TDR results indicate bad cable\n");
        // The TDR helper hands back only a good flag, so the status word is read again here to
        // find which pairs are faulty.
        u16 status = 0;
        if (HwaReadPhyRegister16Ex(h, TEVO_TUNDRO_TDR_DEVICE, TEVO_TUNDRO_TDR_STATUS, &status) !=
            HWA_SUCCESS) {
            result = UnreadablePairs(record, value);
        } else {
            GradeFamilyPairs(status, lengths, record, value);
        }
    }
    // A TDR that completed leaves the PHY reset, whatever it found.
    ResetPhy(node);
    return result;
}

// Same course as the family PHY's handler, but the TDR is the shared external-PHY routine, called
// once here, and the t104's link reset stands where the other handler resets the adapter.
HWA_STATUS _TevoTundroGetCableQualityAq(TEVO_ADAPTER_NODE* node, void* valueOut, void* recordOut) {
    if (node == NULL || valueOut == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32* value = static_cast<u32*>(valueOut);
    TEVO_CABLE_QUALITY_RESULT local{};
    TEVO_CABLE_QUALITY_RESULT* record =
        recordOut != NULL ? static_cast<TEVO_CABLE_QUALITY_RESULT*>(recordOut) : &local;
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Entering function _TevoTundroGetCableQualityAq ...\n");
    ResetT104Mac(node);
    _TevoCableStartRecord(record, TEVO_CABLE_START_DISTANCE_EXTERNAL);

    u32 lengths[TEVO_CABLE_PAIRS] = {};
    BOOLEAN good = 0;
    // Zero means the TDR did not deliver a result. The value is left unwritten, so the caller must
    // look at the status first.
    if (_TevoGenericGetCableQualityAq(node, lengths, &good) == 0) {
        return TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE;
    }
    HWA_STATUS result = HWA_SUCCESS;
    u16 status = 0;
    if (good != 0) {
        ClearToGood(record, value);
    } else if (HwaReadPhyRegister16Ex(h, TEVO_TDR_MMD_DEVICE, TEVO_TDR_STATUS, &status) != HWA_SUCCESS) {
        result = UnreadablePairs(record, value);
    } else {
        // Unlike the family PHY's grading, this helper returns a status of its own, which becomes
        // the result of the test.
        result = _TevoCableGradeExternalPairs(status, lengths, record, value);
    }
    // Good or bad, the PHY is reset after its TDR and the t104's link reset is repeated.
    ResetPhy(node);
    ResetT104Mac(node);
    return result;
}

// The value is input as well as output: the caller must set it beforehand, because it is handed
// back unchanged when the link's layer has no grading table.
HWA_STATUS _TevoTundroGetCableQualitySerialLink(TEVO_ADAPTER_NODE* node, void* valueOut, void* recordOut) {
    if (node == NULL || valueOut == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32* value = static_cast<u32*>(valueOut);
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS,
                        "Entering function _TevoTundroGetCableQualitySerialLink ...\n");
    double quality = 0;
    const HWA_STATUS status = IeeeGetSerialLinkSignalQuality(node, &quality);
    // Leaves before the value or the record is touched.
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Marks what kind of measurement the value comes from, whatever the grade. The other fields of
    // the record are not written here.
    if (recordOut != NULL) {
        static_cast<TEVO_CABLE_QUALITY_RESULT*>(recordOut)->FaultKind = TEVO_CABLE_FAULT_SIGNAL_QUALITY;
    }
    // Zero belongs to neither layer group, so if the query stores nothing the caller's value is
    // kept.
    u64 layer = 0;
    (void)HwaGetPhysicalLayer(node->AdapterHandle, &layer);
    *value = _TevoTundroGradeSignalQuality(layer, quality, *value);
    return HWA_SUCCESS;
}

// The copper and backplane group is tested first and wins if a layer mask has bits of both groups.
// The same figure grades differently by group: 17.5 dB gives 3 on copper, where it does not exceed
// 17.5 but does exceed 16.0, and 2 on optical, where 17.0 is the first step it exceeds.
u32 _TevoTundroGradeSignalQuality(u64 layer, double quality, u32 ungraded) {
    // Grades 5 to 1 above these figures (dB), else 0; the comparisons are strict.
    static constexpr double kCopperSteps[] = {19.0, 17.5, 16.0, 15.0, 14.0};
    static constexpr double kOpticalSteps[] = {21.0, 19.5, 18.0, 17.0, 16.0};
    const double* steps = (layer & TEVO_TUNDRO_LAYERS_COPPER_BACKPLANE) != 0 ? kCopperSteps
                          : (layer & TEVO_TUNDRO_LAYERS_OPTICAL) != 0        ? kOpticalSteps
                                                                             : NULL;
    // A link of neither group has no grade: the caller's value stays. 0 would report a hard fault that
    // nothing measured.
    if (steps == NULL) {
        return ungraded;
    }
    // The steps must stay in descending order, since the first one exceeded decides: index 0 gives
    // 5 and index 4 gives 1.
    for (u32 i = 0; i < 5; i++) {
        if (quality > steps[i]) {
            return 5 - i;
        }
    }
    return 0;
}
