// The gigabit family's interrupt tests (kelto_d_int.h).
#include "kelto_d_int.h"

#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwbus_i.h"
#include "../kelto_mactypes.h"
#include "tevodiag_msi.h"
#include "../shared/vesk_regs.h"

namespace {

constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_DIAGNOSTICS;
// Failure lines carry the errors bit as well as the diagnostics bit, so they are marked apart from
// the progress lines.
constexpr HWA_DEBUG_MASK kFailure = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;

// Settling times: after a cause is set and after masking everything; between interrupt register clears
// and table accesses; per g124 vector.
constexpr u32 kCauseSettleMs = 10;
constexpr u32 kRegisterSettleUs = 1;
constexpr u32 kG124VectorUs = 50;

// The g112 walks the queue causes 20 up, one per vector record.
constexpr u32 kG112FirstCause = 20;
// The g124's vector whose cause is not an EICR bit of its own: it is raised through ICR.
constexpr u32 kG124OtherCausesBit = 0x80000000u;
// The EICR bits the auto-clear verdicts look at.
constexpr u32 kG124AutoClearBits = 0x7FFFFFFFu;

// Every table starts with causes 0-4, 6 and 7.
constexpr u32 kStartCauses = 0x000000DFu;

// NULL here means that no vector records were prepared. Each per-controller MSI-X test checks for
// that before it indexes the array.
const TEVO_MSIX_VECTOR* Records(TEVO_ADAPTER_NODE* node) {
    return static_cast<const TEVO_MSIX_VECTOR*>(node->MsixVectors);
}

u32 MacOf(TEVO_ADAPTER_NODE* node) {
    return static_cast<u32>(HwaGetMacType(node->AdapterHandle));
}

// Writes 0 to each register (a read for ICR, which clears it), 1 microsecond after each access.
void ClearRegisters(HWA_ADAPTER_HANDLE handle, std::initializer_list<u32> registers) {
    for (const u32 reg : registers) {
        // Only ICR is cleared by a read. Any other register in a caller's list, EICR included,
        // gets the write of 0, so a register that has to be read needs its own line, as EICR has
        // in the g125 test.
        if (reg == VESK_ICR) {
            (void)_HwaReadMacReg(handle, reg);
        } else {
            _HwaWriteMacReg(handle, reg, 0);
        }
        HwaDelayMicroseconds(kRegisterSettleUs);
    }
}

// The save buffer and the function in MSI-X mode; false (nothing touched) when the buffer cannot be had.
bool BeginMsix(TEVO_ADAPTER_NODE* node, TEVO_MSIX_TEST_STATE* s) {
    return _TevoBeginMsixTest(node, TEVO_KELTO_MSIX_SAVE_BYTES, s) != FALSE;
}

// Counterpart of a BeginMsix that returned true; a test whose BeginMsix failed returns without
// calling it. The table is put back first because SavedTable belongs to the session that the
// second call ends.
void EndMsix(TEVO_ADAPTER_NODE* node, TEVO_MSIX_TEST_STATE* s) {
    (void)_TevoKeltoSetupMsixTable(node, s->SavedTable, FALSE);
    _TevoEndMsixTest(s);
}

void FillTarget(const TEVO_MSIX_VECTOR& record, u8 value) {
    _TevoFillMsixTarget(&record, value);
}

// The word found in the target is handed back through `word` for the progress and failure lines;
// the verdict is the return value alone.
bool TargetPasses(const TEVO_MSIX_VECTOR& record, u32* word) {
    return _TevoMsixTargetPasses(&record, word) != FALSE;
}

void PrintMessageFailure(u32 word, const TEVO_MSIX_VECTOR& record) {
    _TevoPrintMsixMessageFailure(&record, word);
}

// g124: raises a record's cause. The other-causes vector is raised through ICR, the rest through EICS.
void TriggerG124(HWA_ADAPTER_HANDLE handle, u32 bit) {
    // The cause set through ICS is still expected to show up in EICR as bit 31: the g124 test
    // compares EICR with the record's bit for this vector as for the others. IMS has to be written
    // here because the test cleared it at its start.
    if (bit == kG124OtherCausesBit) {
        _HwaWriteMacReg(handle, VESK_IMS, VESK_ICR_G124_OTHER_CAUSE);
        HwaDelayMicroseconds(kRegisterSettleUs);
        _HwaWriteMacReg(handle, VESK_ICS, VESK_ICR_G124_OTHER_CAUSE);
    } else {
        _HwaWriteMacReg(handle, VESK_EICS, bit);
    }
}

} // namespace

// ---- interrupt causes ----------------------------------------------------------------------------------

void _TevoKeltoGetInterruptCauses(u32 mac, u8 causes[TEVO_KELTO_INTERRUPT_CAUSES]) {
    // Bit b of the mask stands for cause b. Types that only break out of the switch keep this
    // starting mask; the other cases replace it whole, so a new mask must name its low causes too.
    u32 mask = kStartCauses;
    switch (mac) {
    case HWA_KELTO_MAC_NONE:
    case 2:
    case 4:
    case 5:
        break;
    case HWA_KELTO_MAC_G101:
        mask = 0x000001FFu;
        break;
    case HWA_KELTO_MAC_G102:
    case HWA_KELTO_MAC_G103:
        mask = 0x000006DFu;
        break;
    case HWA_KELTO_MAC_G111:
    case HWA_KELTO_MAC_G112:
        // Selects causes 0, 1, 2, 4, 6, 7, 9 and 15 to 18. Cause 3 is left out, so the walk does
        // not trigger it on these two types.
        mask = 0x000782D7u;
        break;
    case HWA_KELTO_MAC_G116:
    case HWA_KELTO_MAC_G117:
    case HWA_KELTO_MAC_G118:
        mask = 0x003F92FFu;
        break;
    case HWA_KELTO_MAC_G124:
        mask = 0x17F47EDFu;
        break;
    case HWA_KELTO_MAC_G125:
        mask = 0x57D4FBFDu;
        break;
    default:
        // Every other type from 7 up.
        mask = 0x000196DFu;
        break;
    }
    // Every entry is written, 0 or 1, so the caller may pass an uninitialised array. With the
    // default mask 0x000196DF, entries 0-4, 6, 7, 9, 10, 12, 15 and 16 become 1 and the rest 0.
    for (u32 b = 0; b < TEVO_KELTO_INTERRUPT_CAUSES; b++) {
        causes[b] = (mask >> b) & 1u;
    }
}

// Masks first and reads ICR last, so that a cause which arrives during the 10 ms wait is cleared
// along with the older ones. The cause value is dropped; the status only tells whether ICR could
// be read. Each call costs the full wait, which adds up inside the loops that use it.
HWA_STATUS _TevoKeltoMaskAllInterrupts(HWA_ADAPTER_HANDLE handle) {
    _HwaWriteMacReg(handle, VESK_IMC, 0xFFFFFFFFu);
    HwaDelayMilliseconds(kCauseSettleMs);
    u32 cause = 0;
    return HwaReadMacRegister32(handle, VESK_ICR, &cause);
}

// Triggers the type's causes one at a time through ICS and looks for each in ICR. IMS is not
// written, so the causes stay masked and only their latching is tested, not their delivery. Each
// cause takes three waits of 10 ms: the 12 causes of the default mask need about 360 ms, plus 10
// ms for the final masking.
BOOLEAN _TevoKeltoTestInterruptCauses(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return FALSE;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    u8 causes[TEVO_KELTO_INTERRUPT_CAUSES];
    _TevoKeltoGetInterruptCauses(MacOf(node), causes);
    for (u32 b = 0; b < TEVO_KELTO_INTERRUPT_CAUSES; b++) {
        if (causes[b] == 0) {
            continue;
        }
        const u32 mask = 1u << b;
        (void)_TevoKeltoMaskAllInterrupts(handle);
        HwaMaskedDebugPrint(kProgress, " Pass %d, Setting ICS for bit %x\n", static_cast<int>(b), mask);
        _HwaWriteMacReg(handle, VESK_ICS, mask);
        HwaDelayMilliseconds(kCauseSettleMs);
        const u32 cause = _HwaReadMacReg(handle, VESK_ICR);
        HwaMaskedDebugPrint(kProgress, " Pass %d, Read ICR: %x\n", static_cast<int>(b), cause);
        // A register window that answers all ones shows every cause set whatever was triggered.
        if (cause == TEVO_KELTO_NO_ANSWER) {
            HwaMaskedDebugPrint(kFailure, " Failed. The ICR reads 0xFFFFFFFF: the adapter does not answer\n");
            return FALSE;
        }
        // Only the triggered bit has to be present. Other causes that are set at the same moment,
        // such as a link change, do not fail the pass.
        if ((cause & mask) == 0) {
            HwaMaskedDebugPrint(kFailure, " Failed. The ICR did not respond to the ICS trigger for bit %d\n",
                                static_cast<int>(mask));
            return FALSE;
        }
        HwaDelayMilliseconds(kCauseSettleMs);
    }
    (void)_TevoKeltoMaskAllInterrupts(handle);
    return TRUE;
}

// Runs the cause walk on a freshly reset adapter and then, if that passed, the generic MSI test.
// The reset and the interrupt masking are not judged: their results are dropped and the verdict
// comes from the two tests.
HWA_STATUS _TevoKeltoTestInterrupt(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 mac = MacOf(node);
    (void)_TevoKeltoMaskAllInterrupts(handle);
    HwaMaskedDebugPrint(kProgress, "Resetting Adapter to put into known state.\n");
    (void)HwaResetAdapter(handle);

    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_CLASS)) {
        HWA_DEVICE_IDS ids = {};
        // Only revision 0 gets this bit cleared, by a read-modify-write that keeps the register's
        // other bits. When the PCI ids cannot be read, the revision is unknown and the register is
        // left as it is.
        if (HwaGetAdapterPciIds(handle, &ids) == HWA_SUCCESS && ids.RevisionId == 0) {
            _HwaWriteMacReg(handle, VESK_REV0_FIX,
                            _HwaReadMacReg(handle, VESK_REV0_FIX) & ~VESK_REV0_FIX_BIT4);
        }
    }

    HWA_STATUS status = _TevoKeltoTestInterruptCauses(node)
                            ? HWA_SUCCESS
                            : _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    // The g119 and g120 stop after the cause walk: no MSI test, and the adapter keeps running.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_EARLY_HUBRIX)) {
        return status;
    }

    // The resources are taken even after a failed cause walk, so that both outcomes share the free
    // and the stop below.
    TevoAllocateMsiTestResources(node);
    // The MSI mode switch inside the generic test leaves the MSI-X control word alone.
    node->MsixCapabilityOffset = 0;
    // The MSI stage needs both a passed walk and a target page for the message. Without the page
    // it is skipped and the result of the walk stands.
    if (status == HWA_SUCCESS && node->MsiTargetPage != NULL) {
        u8 causes[TEVO_KELTO_INTERRUPT_CAUSES];
        _TevoKeltoGetInterruptCauses(mac, causes);
        // The generic test gets the register offsets and the same cause table as the walk, so both
        // stages cover the same causes.
        status = _TevoGenericTestMsiInterrupt(node, VESK_ICR, VESK_ICS, VESK_IMC, VESK_IMS, causes);
    }
    TevoFreeMsiTestResources(node);
    (void)HwaStopAdapter(handle);
    return status;
}

// Checks that one interrupt travels from the adapter to the system. The answer comes from
// HwaHasInterruptOccurred, not from ICR, whose values are dropped here. FALSE also stands for a
// NULL node and for interrupts that could not be initialised.
BOOLEAN _TevoKeltoTestInterruptPropagation(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return FALSE;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(kProgress, "Initializing Interrupts\n");
    if (HwaInitializeInterrupts(handle) != HWA_SUCCESS) {
        return FALSE;
    }
    HwaMaskedDebugPrint(kProgress, "Beginning Interrupt Propogation Test\n");
    // Everything is masked and the old causes are cleared before cause 0 is enabled, so that no
    // earlier event is pending when the test raises its own.
    _HwaWriteMacReg(handle, VESK_IMC, 0xFFFFFFFFu);
    (void)_HwaReadMacReg(handle, VESK_ICR);
    HwaMaskedDebugPrint(kProgress, "Setting 1 Interrupt\n");
    // The cause is unmasked before it is set; a masked cause would latch in ICR without
    // interrupting.
    _HwaWriteMacReg(handle, VESK_IMS, 1);
    HwaMaskedDebugPrint(kProgress, "Causing 1 interrupt\n");
    _HwaWriteMacReg(handle, VESK_ICS, 1);
    HwaMaskedDebugPrint(kProgress, "Delaying, then checking interrupt.\n");
    HwaDelayMilliseconds(kCauseSettleMs);
    HwaMaskedDebugPrint(kProgress, "Reading ICR one more time.\n");
    (void)_HwaReadMacReg(handle, VESK_ICR);
    HwaMaskedDebugPrint(kProgress, "Masking off all interrupts on the adapter\n");
    (void)_TevoKeltoMaskAllInterrupts(handle);

    BOOLEAN reached = FALSE;
    // Asked while the interrupts are still initialised; the uninitialise below must come after it,
    // and it runs for both answers.
    if (HwaHasInterruptOccurred(handle)) {
        HwaMaskedDebugPrint(kProgress, "Interrupt HAS been propagated to the system\n");
        reached = TRUE;
    } else {
        HwaMaskedDebugPrint(kProgress, "Interrupt has not been propagated to the system\n");
    }
    (void)HwaUninitializeInterrupts(handle);
    return reached;
}

// ---- MSI-X ---------------------------------------------------------------------------------------------

u32 _TevoKeltoSetupMsixTable(TEVO_ADAPTER_NODE* node, u32* saved, BOOLEAN program) {
    // The tests call this twice with the same save buffer: with `program` TRUE before their first
    // trigger, and with FALSE from EndMsix to put the saved table back.
    return _TevoSetupMsixTable(node, saved, program);
}

// Does what all MSI-X tests share: it resets the adapter, asks for the capability, prepares the
// message targets and cleans up. The walk itself is left to _TevoKeltoSelectMsixTest, whose status
// is returned unchanged.
HWA_STATUS _TevoKeltoTestMsixInterrupts(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // A failed reset ends the test before anything was allocated, with a status of its own, so
    // that it can be told from an interrupt failure.
    const HWA_STATUS reset = HwaResetAdapter(handle);
    if (reset != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "MSI-X Interrupt Test: the adapter could not be reset (0x%08x)\n",
                            reset);
        return _TevoMakeStatus(TEVO_STATUS_ADAPTER_NOT_READY);
    }
    // A controller without MSI-X has nothing to test and passes. A query that failed said nothing about
    // the capability, and vectors whose targets could not be prepared were never tested: both fail.
    u32 vectorMask = 0;
    u64 tableAddress = 0;
    u32 tableOffset = 0;
    u32 capabilityOffset = 0;
    u8 present = 0;
    const HWA_STATUS query =
        HwaGetMsixInfo(handle, &vectorMask, &tableAddress, &tableOffset, &capabilityOffset, &present);
    if (query == HWA_NOT_IMPLEMENTED || (query == HWA_SUCCESS && present == 0)) {
        (void)HwaStopAdapter(handle);
        return HWA_SUCCESS;
    }
    // Starts as a failure, so that both a failed query and missing vector records end in one
    // without further code. Only a test that really ran replaces it.
    HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    if (query != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure,
                            "MSI-X Interrupt Test: the MSI-X capability could not be read (0x%08x)\n", query);
    } else {
        TevoAllocateMsiTestResources(node);
        if (node->MsixVectors != NULL) {
            status = _TevoKeltoSelectMsixTest(node);
        } else {
            HwaMaskedDebugPrint(kFailure, "MSI-X Interrupt Test: no message targets for the MSI-X vectors\n");
        }
        // Runs whether or not the vector records were obtained. It has to follow the test, which
        // reads the records and its message targets through the node.
        TevoFreeMsiTestResources(node);
    }
    (void)HwaStopAdapter(handle);
    return status;
}

// The first two tests match one MAC type each, while the third goes by capability and so serves
// every type that has it. Any other type with MSI-X is answered as not supported rather than
// failed.
HWA_STATUS _TevoKeltoSelectMsixTest(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 mac = MacOf(node);
    if (mac == HWA_KELTO_MAC_G112) {
        return _TevoG112TestMsixInterrupts(node);
    }
    if (mac == HWA_KELTO_MAC_G124) {
        return _TevoG124TestMsixInterrupts(node);
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G125_CLASS)) {
        return _TevoG125TestMsixInterrupts(node);
    }
    return HWA_FEATURE_NOT_SUPPORTED;
}

// Routes all queue causes to one vector at a time and raises each of them, so every enabled vector
// is tried with every cause. With 5 records and 5 enabled vectors that makes 25 messages. Each
// must show in ICR and also arrive in the vector's target.
HWA_STATUS _TevoG112TestMsixInterrupts(TEVO_ADAPTER_NODE* node) {
    HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    if (node == NULL || Records(node) == NULL) {
        return status;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const TEVO_MSIX_VECTOR* records = Records(node);
    HwaMaskedDebugPrint(kProgress, "Entering g112 MSI-X Interrupt Test\n");
    _HwaWriteMacReg(handle, VESK_CTRL_EXT, _HwaReadMacReg(handle, VESK_CTRL_EXT) | VESK_CTRL_EXT_PBA_SUPPORT);
    TEVO_MSIX_TEST_STATE session;
    if (!BeginMsix(node, &session)) {
        return status;
    }
    const u32 enabled = _TevoGetEnabledMsixVectors(node);
    HwaMaskedDebugPrint(kProgress, "%d MSIx vectors enabled by word 0x1B in EEPROM\n",
                        static_cast<int>(enabled));
    ClearRegisters(handle, {VESK_IMS, VESK_IMC, VESK_ICR});
    (void)_TevoKeltoSetupMsixTable(node, session.SavedTable, TRUE);

    bool stopped = false;
    // The outer loop runs over the enabled vectors and indexes the records with them, so the
    // enabled count must not exceed the number of records. When it is 0 nothing is triggered and
    // the result is success.
    for (u32 v = 0; v < enabled && !stopped; v++) {
        // Puts the vector number into all five 4-bit fields, so that whichever cause is raised
        // arrives at vector v. For v = 2 the fields read 0x22222, to which the valid bits are
        // added. The number must fit in 4 bits or it would spill into the next field.
        const u32 ivar = v | v << 4 | v << 8 | v << 12 | v << 16 | VESK_IVAR_G112_VALID;
        _HwaWriteMacReg(handle, VESK_IVAR_G112, ivar);
        HwaMaskedDebugPrint(kProgress, "Testing MSIx for vector %d. Wrote 0x%08x to IVAR\n",
                            static_cast<int>(v), ivar);
        // With 5 records this covers bits 20 to 24. The shift below is defined only while b stays
        // under 32, which allows at most 12 records.
        for (u32 b = kG112FirstCause; b < kG112FirstCause + node->MsixVectorCount; b++) {
            const u32 mask = 1u << b;
            (void)_TevoKeltoMaskAllInterrupts(handle);
            // The target is emptied before each trigger; otherwise the message of the previous
            // cause, which went to the same vector, would pass for this one.
            FillTarget(records[v], 0);
            HwaMaskedDebugPrint(kProgress, " Bit %d, Setting IMS for bit %x\n", static_cast<int>(b), mask);
            _HwaWriteMacReg(handle, VESK_IMS, mask);
            HwaMaskedDebugPrint(kProgress, " Bit %d, Setting ICS for bit %x\n", static_cast<int>(b), mask);
            _HwaWriteMacReg(handle, VESK_ICS, mask);
            HwaDelayMilliseconds(kCauseSettleMs);
            const u32 cause = _HwaReadMacReg(handle, VESK_ICR);
            HwaMaskedDebugPrint(kProgress, " Bit %d, Read ICR: %x\n", static_cast<int>(b), cause);
            if ((cause & mask) == 0) {
                HwaMaskedDebugPrint(kFailure,
                                    " Failed. The ICR did not respond to the ICS trigger for bit %d\n",
                                    static_cast<int>(mask));
                // The flag ends the outer loop too and keeps the failure status. The code leaves
                // by break and not by return so that the mode and the table are still restored
                // below.
                stopped = true;
                break;
            }
            u32 word = 0;
            if (!TargetPasses(records[v], &word)) {
                PrintMessageFailure(word, records[v]);
                stopped = true;
                break;
            }
            HwaMaskedDebugPrint(kProgress, " Bit %d, Received MSIx message buffer of 0x%08x correctly\n",
                                static_cast<int>(b), word);
            HwaMaskedDebugPrint(kProgress, " Pass %d, Clearing IMC for bit %x\n",
                                static_cast<int>(b - kG112FirstCause), mask);
            _HwaWriteMacReg(handle, VESK_IMC, mask);
            HwaDelayMilliseconds(kCauseSettleMs);
        }
    }
    (void)_TevoKeltoMaskAllInterrupts(handle);
    if (!stopped) {
        status = HWA_SUCCESS;
    }

    // The mode is restored and the registers are cleared before EndMsix, which puts the table back
    // and ends the session that this call still uses.
    _TevoRestoreMsixMode(node, &session);
    ClearRegisters(handle, {VESK_IMS, VESK_IMC, VESK_ICR});
    EndMsix(node, &session);
    return status;
}

// Tests in two stages: first each vector must raise exactly its own EICR bit and deliver its
// message, then the vectors send again with auto-clear on and must leave no bit behind. The second
// stage runs only if the first passed for all vectors.
HWA_STATUS _TevoG124TestMsixInterrupts(TEVO_ADAPTER_NODE* node) {
    HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    if (node == NULL || Records(node) == NULL) {
        return status;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const TEVO_MSIX_VECTOR* records = Records(node);
    const u32 count = node->MsixVectorCount;
    HwaMaskedDebugPrint(kProgress, "Entering g124 MSI-X Interrupt Test\n");
    TEVO_MSIX_TEST_STATE session;
    if (!BeginMsix(node, &session)) {
        return status;
    }
    ClearRegisters(handle, {VESK_EICR, VESK_EIMS, VESK_EIMC, VESK_EIAC_EXT, VESK_ICR, VESK_IMS, VESK_IMC});
    (void)_TevoKeltoSetupMsixTable(node, session.SavedTable, TRUE);

    u32 mask = 0;
    for (u32 n = 0; n < count; n++) {
        // Gives each vector its own cause bit in consecutive 32-bit registers, vector 3 at offset
        // 12, and collects the bits for EIMS and EIAC. The bits have to differ, since the walk
        // tells the vectors apart by them.
        _HwaWriteMacReg(handle, VESK_MSIXBM_G124 + 4 * n, records[n].Bit);
        mask |= records[n].Bit;
    }
    for (u32 n = 0; n < count; n++) {
        FillTarget(records[n], 0);
    }
    // All vectors are enabled at once, so a trigger that reaches the wrong one is not hidden by a
    // mask.
    _HwaWriteMacReg(handle, VESK_EIMS, mask);

    u32 n = 0;
    for (; n < count; n++) {
        const u32 bit = records[n].Bit;
        TriggerG124(handle, bit);
        HwaMaskedDebugPrint(kProgress, " MSI-X Interrupt Test: Pass %d, Setting EICS for bit %x\n",
                            static_cast<int>(n), bit);
        HwaDelayMicroseconds(kG124VectorUs);
        const u32 cause = _HwaReadMacReg(handle, VESK_EICR);
        HwaMaskedDebugPrint(kProgress, " MSI-X Interrupt Test: Pass %d, Read EICR: %x\n", static_cast<int>(n),
                            cause);
        // EICR must equal the bit exactly. A bit left over from the previous vector or raised by a
        // neighbour fails the pass just as a missing one does, and so does a register that reads
        // all ones.
        if (cause != bit) {
            break;
        }
        u32 word = 0;
        if (!TargetPasses(records[n], &word)) {
            PrintMessageFailure(word, records[n]);
            break;
        }
    }

    // The index reaches the count only if no pass broke out of the loop.
    if (n == count) {
        // Auto-clear: every vector but the other-causes one sends its message again with EIAC naming
        // its bit; afterwards no EICR bit of theirs may be left.
        for (u32 k = 0; k < count; k++) {
            FillTarget(records[k], 0);
        }
        _HwaWriteMacReg(handle, VESK_EIAC_EXT, mask);
        u32 k = 0;
        // Leaves out the last record, so the other-causes vector has to be the last one. Writing
        // the limit as k + 1 < count also keeps a count of 0 from wrapping.
        for (; k + 1 < count; k++) {
            TriggerG124(handle, records[k].Bit);
            HwaDelayMicroseconds(kG124VectorUs);
            u32 word = 0;
            if (!TargetPasses(records[k], &word)) {
                break;
            }
        }
        // Read once, after all messages, so a bit that any of the vectors failed to clear is still
        // there to be seen.
        const u32 cause = _HwaReadMacReg(handle, VESK_EICR);
        // With 5 records a complete walk ends at k = 4; an early break leaves k lower. The count
        // of 0 is asked for separately because count - 1 would wrap to 0xFFFFFFFF.
        const bool walked = count == 0 || k == count - 1;
        // Bit 31 is masked out of the verdict, since the other-causes vector took no part in the
        // auto-clear walk.
        if ((cause & kG124AutoClearBits) == 0 && walked) {
            status = HWA_SUCCESS;
        }
    }

    _TevoRestoreMsixMode(node, &session);
    ClearRegisters(handle, {VESK_EICR, VESK_EIMS, VESK_EIMC, VESK_EIAC_EXT, VESK_ICR, VESK_IMS, VESK_IMC});
    // Takes the cause bits away from the vectors again, undoing the assignment made before the
    // first walk.
    for (u32 k = 0; k < count; k++) {
        _HwaWriteMacReg(handle, VESK_MSIXBM_G124 + 4 * k, 0);
    }
    EndMsix(node, &session);
    return status;
}

// Prepares the registers and the table, then leaves the walk to the shared masked-vector test,
// whose status is the result. The records are only checked for NULL here.
HWA_STATUS _TevoG125TestMsixInterrupts(TEVO_ADAPTER_NODE* node) {
    HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    if (node == NULL || Records(node) == NULL) {
        return status;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(kProgress, "Entering g125 MSI-X Interrupt Test\n");
    TEVO_MSIX_TEST_STATE session;
    if (!BeginMsix(node, &session)) {
        return status;
    }
    const u32 enabled = _TevoGetEnabledMsixVectors(node);
    HwaMaskedDebugPrint(kProgress, "%d MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n",
                        static_cast<int>(enabled));
    ClearRegisters(handle, {VESK_EIMS, VESK_EIMC, VESK_EIAC_EXT});
    (void)_HwaReadMacReg(handle, VESK_EICR);
    HwaDelayMicroseconds(kRegisterSettleUs);
    // A plain write, unlike the read-modify-write of this register in _TevoKeltoTestInterrupt:
    // every bit outside the MSI-X mode value becomes 0.
    _HwaWriteMacReg(handle, VESK_REV0_FIX, VESK_GPIE_MSIX_MODE);
    (void)_TevoKeltoSetupMsixTable(node, session.SavedTable, TRUE);

    // Tells the shared walk which registers play which part on this controller. The two text lines
    // are formats that each take one 32-bit value, so a changed text must keep a single %08x.
    static constexpr TEVO_MSIX_CAUSE_REGISTERS kRegisters = {
        .CauseRead = VESK_EICR,
        .CauseSet = VESK_EICS,
        .MaskSet = VESK_EIMS,
        .AutoClear = VESK_EIAC_EXT,
        .Pending = VESK_PBACL,
        .PendingLine = " Reading PBACL (0x5b68) = 0x%08x\n",
        .PendingFailLine = " PBACL (0x5b68) = 0x%08x\n",
    };
    status = _TevoTestMaskedMsixVectors(node, enabled, &kRegisters);

    (void)_TevoKeltoMaskAllInterrupts(handle);
    _TevoRestoreMsixMode(node, &session);
    ClearRegisters(handle, {VESK_IMS, VESK_IMC, VESK_ICR});
    EndMsix(node, &session);
    return status;
}

// ---- binding -------------------------------------------------------------------------------------------

namespace {

HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kInterruptSlots = {
    .TestAdapterInterrupt = _TevoKeltoTestInterrupt,
    .TestMsixInterrupts = _TevoKeltoTestMsixInterrupts,
};

// Applied to every MAC type, so types without a suitable test are answered at run time. On a
// virtual function the last rows of the binding empty TestAdapterInterrupt again, but leave
// TestMsixInterrupts in place.
constexpr TEVO_FILL_ROW kInterruptRows[] = {{.Applies = _TevoFillAlways, .Store = &kInterruptSlots}};
HWA_PARTIAL_TABLE_END

} // namespace

// The binding in kelto_d.cpp takes the address of this object. A const object at namespace scope
// is local to its source file unless it was declared extern before, so the declaration in the
// header must stay included here.
const TEVO_FILL _TevoKeltoInterruptFill = TEVO_FILL_OF(kInterruptRows);
