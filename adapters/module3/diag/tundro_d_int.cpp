// The 10-gigabit family's interrupt tests (tundro_d_int.h).
#include "tundro_d_int.h"

#include <cstring>
#include <initializer_list>

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "../shared/tundro_regs.h"
#include "tevodiag_frame.h"
#include "tevodiag_msi.h"
#include "tundro_d.h"
#include "../tundro_i.h"
#include "../tundro_mactypes.h"

// Shared by the MSI test, which calls it before the reset, and the t102-and-later MSI-X test,
// which calls it once its walk is over. The order counts: with the mask written first, the final
// EICR read also clears causes that latch during the wait. The cause bits themselves are dropped,
// and a failed mask write goes unreported, since the returned status is that of the read alone.
HWA_STATUS _TevoTundroMaskAllInterrupts(HWA_ADAPTER_HANDLE handle) {
    (void)HwaWriteMacRegister32(handle, TUNDRO_EIMC, 0xFFFFFFFFu);
    HwaDelayMilliseconds(TEVO_TUNDRO_MASK_ALL_WAIT_MS);
    u32 cause = 0;
    return HwaReadMacRegister32(handle, TUNDRO_EICR, &cause);
}

// The index into the list is the cause's bit number in EICR, one byte per cause, so the caller
// must supply TEVO_MSI_CAUSE_BITS bytes. The t101 ends up with 22 flags set (20 low ones, 30 and
// 31), any other controller with 21. A NULL list is ignored.
void _TevoTundroEnableMsiCauses(TEVO_ADAPTER_NODE* node, u8* causeList) {
    if (causeList == NULL) {
        return;
    }
    // The caller passes an uninitialised stack array, so without this the causes from 20 to 29,
    // and 31 off the t101, would hold random flags.
    std::memset(causeList, 0, TEVO_MSI_CAUSE_BITS);
    for (u32 cause = 0; cause < TEVO_TUNDRO_MSI_LOW_CAUSES; cause++) {
        causeList[cause] = 1;
    }
    causeList[TEVO_TUNDRO_MSI_CAUSE_30] = 1;
    if (_TevoTundroMacTypeOf(node) == HWA_TUNDRO_MAC_T101) {
        causeList[TEVO_TUNDRO_MSI_CAUSE_31] = 1;
    }
}

// The result starts as success and can only change through the generic MSI test, so a function
// without an MSI target passes. The statuses of masking, reset and stop are not looked at.
// Resources are freed and the adapter stopped on both branches.
HWA_STATUS _TevoTundroTestAdapterInterrupt(TEVO_ADAPTER_NODE* node) {
    if (_TevoTundroInterfaceOf(node) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    (void)_TevoTundroMaskAllInterrupts(h);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Resetting Adapter to put into known state.\n");
    (void)HwaResetAdapter(h);
    // No status is taken here; whether the MSI test can run is read from MsiTargetPage below.
    TevoAllocateMsiTestResources(node);
    // The MSI test must not switch the function to MSI-X.
    node->MsixCapabilityOffset = 0;
    HWA_STATUS result = HWA_SUCCESS;
    if (node->MsiTargetPage == NULL) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "MSI test is unsupported.\n");
    } else {
        u8 causes[TEVO_MSI_CAUSE_BITS];
        _TevoTundroEnableMsiCauses(node, causes);
        // GPIE is changed by read-modify-write and read again after the test, so that clearing bit
        // 30 keeps whatever the other bits hold by then.
        u32 gpie = 0;
        (void)HwaReadMacRegister32(h, TUNDRO_GPIE, &gpie);
        (void)HwaWriteMacRegister32(h, TUNDRO_GPIE, gpie | TEVO_TUNDRO_GPIE_MSI_TEST);
        // The generic test knows no 10-gigabit offsets; it gets the read, set, mask-clear and
        // mask-set registers as arguments, in that order, together with the flags of the causes to
        // try.
        result =
            _TevoGenericTestMsiInterrupt(node, TUNDRO_EICR, TUNDRO_EICS, TUNDRO_EIMC, TUNDRO_EIMS, causes);
        (void)HwaReadMacRegister32(h, TUNDRO_GPIE, &gpie);
        (void)HwaWriteMacRegister32(h, TUNDRO_GPIE, gpie & ~TEVO_TUNDRO_GPIE_MSI_TEST);
    }
    TevoFreeMsiTestResources(node);
    (void)HwaStopAdapter(h);
    return result;
}

// ---- MSI-X ---------------------------------------------------------------------------------------------

namespace {

// Settling times: between interrupt register writes and table accesses; after a t101 cause; before the
// control words go back.
constexpr u32 kRegisterSettleUs = 1;
constexpr u32 kT101CauseUs = 50;
constexpr u32 kDisableSettleUs = 1000;

// GPIE while an MSI-X test runs: pending bits in PBACL, auto-mask, the MSI-X interrupt mode.
constexpr u32 kGpieMsixTest = TUNDRO_GPIE_PBA_SUPPORT | TUNDRO_GPIE_EIAME | TUNDRO_GPIE_MSIX_MODE;
// The causes the t101's auto-clear verdict looks at.
constexpr u32 kAutoClearCauses = 0x0000FFFFu;
// The interrupt throttles the t101 test clears: one per vector from TUNDRO_EITR0 on.
constexpr u32 kEitrStride = 4;

// The node keeps its vector records behind an untyped pointer; this gives the typed, read-only
// view. NULL passes through, and the callers test for it.
const TEVO_MSIX_VECTOR* Records(TEVO_ADAPTER_NODE* node) {
    return static_cast<const TEVO_MSIX_VECTOR*>(node->MsixVectors);
}

// Writes 0 to each register, 1 microsecond after each.
void ClearRegisters(HWA_ADAPTER_HANDLE h, std::initializer_list<u32> registers) {
    for (const u32 reg : registers) {
        _HwaWriteMacReg(h, reg, 0);
        HwaDelayMicroseconds(kRegisterSettleUs);
    }
}

// The save buffer and the function in MSI-X mode; false (nothing touched) when the buffer cannot be had.
bool BeginMsix(TEVO_ADAPTER_NODE* node, TEVO_MSIX_TEST_STATE* s) {
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Entering 10 Gigabit MSI-X Interrupt Test\n");
    return _TevoBeginMsixTest(node, TEVO_TUNDRO_MSIX_SAVE_BYTES, s) != FALSE;
}

// Writes the saved table back and frees the buffer.
void EndMsix(TEVO_ADAPTER_NODE* node, TEVO_MSIX_TEST_STATE* s) {
    (void)_TevoTundroSetMsixTable(node, s->SavedTable, FALSE);
    // Must come after the table is written back, because SavedTable lies in the buffer freed here.
    _TevoEndMsixTest(s);
}

} // namespace

// An entry is four u32 words, 16 bytes, so the 2048-byte save buffer holds 2048 / 16 = 128 of
// them. The same buffer must be passed for saving and for writing back.
u32 _TevoTundroSetMsixTable(TEVO_ADAPTER_NODE* node, u32* saved, BOOLEAN program) {
    // The save buffer holds 128 vectors' entries; a 32-bit vector mask names at most 32 records.
    return _TevoSetupMsixTable(node, saved, program);
}

HWA_STATUS _TevoTundroTestMsixInterrupts(TEVO_ADAPTER_NODE* node) {
    if (_TevoTundroInterfaceOf(node) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HWA_STATUS result = HWA_FEATURE_NOT_SUPPORTED;
    (void)HwaResetAdapter(h);
    TevoAllocateMsiTestResources(node);
    // Leaves before GPIE is touched, so only the resources have to be given back.
    if (node->MsixVectors == NULL || node->MsixVectorCount == 0) {
        TevoFreeMsiTestResources(node);
        return result;
    }
    // The mode bits go on before either test programs the table and come off after it has restored
    // it; both tests rely on this frame.
    _HwaWriteMacReg(h, TUNDRO_GPIE, _HwaReadMacReg(h, TUNDRO_GPIE) | kGpieMsixTest);
    if (_TevoTundroMacTypeOf(node) == HWA_TUNDRO_MAC_T101) {
        result = _TevoTundroTestT101MsixInterrupts(node);
    } else {
        result = _TevoTundroTestMsixVectors(node);
    }
    _HwaWriteMacReg(h, TUNDRO_GPIE, _HwaReadMacReg(h, TUNDRO_GPIE) & ~kGpieMsixTest);
    TevoFreeMsiTestResources(node);
    return result;
}

// Walks the vectors twice: first with auto-clear off, expecting cause and message, then with it
// on, expecting the message and no cause left. The result starts as the failure and turns to
// success at a single place, after the second walk, so every early way out reports 0xC86B8002.
HWA_STATUS _TevoTundroTestT101MsixInterrupts(TEVO_ADAPTER_NODE* node) {
    HWA_STATUS result = _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    if (node == NULL || Records(node) == NULL) {
        return result;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const TEVO_MSIX_VECTOR* records = Records(node);
    TEVO_MSIX_TEST_STATE session;
    if (!BeginMsix(node, &session)) {
        return result;
    }
    // EIAC at 0 keeps auto-clear off for the first walk, which has to find each cause still
    // standing in EICR.
    ClearRegisters(h, {TUNDRO_EICR, TUNDRO_EIMS, TUNDRO_EIMC, TUNDRO_EIAC});
    const u32 count = _TevoTundroSetMsixTable(node, session.SavedTable, TRUE);
    u32 mask = 0;
    for (u32 n = 0; n < count; n++) {
        // Records with bits 0x1, 0x2 and 0x4 give mask 0x7, used for EIMS now and for EIAC in the
        // second walk.
        mask |= records[n].Bit;
    }
    // Targets are zeroed before the causes are enabled, so a matching word found later was
    // delivered by the test itself.
    for (u32 n = 0; n < count; n++) {
        _TevoFillMsixTarget(&records[n], 0);
    }
    _HwaWriteMacReg(h, TUNDRO_EIMS, mask);

    // Every vector is tried; a failure marks the test and the walk goes on.
    bool failed = count == 0;
    // With count 0 the loop does not run, but failed is already set, so an empty table cannot
    // pass.
    for (u32 n = 0; n < count; n++) {
        const TEVO_MSIX_VECTOR& record = records[n];
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Entry %d VirtAddr = 0x%08x, PHYS = 0x%08x\n",
                            static_cast<int>(n), static_cast<u32>(record.VirtualAddress),
                            static_cast<u32>(record.PhysicalAddress));
        _HwaWriteMacReg(h, TUNDRO_EICS, record.Bit);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            " MSI-X Interrupt Test: Pass %d, Setting EICS for bit %x\n", static_cast<int>(n),
                            record.Bit);
        HwaDelayMicroseconds(kT101CauseUs);
        // The read also clears EICR, so the next pass starts without this vector's cause. For bit
        // 0x4 the cause must show 0x4 and the target must hold the complement, 0xFFFFFFFB.
        const u32 cause = _HwaReadMacReg(h, TUNDRO_EICR);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " MSI-X Interrupt Test: Pass %d, Read EICR: 0x%x = 0x%x\n",
                            static_cast<int>(n), TUNDRO_EICR, cause);
        u32 word = 0;
        const bool passes = _TevoMsixTargetPasses(&record, &word) != FALSE;
        // A missing cause is reported ahead of a wrong message; if both go wrong, only the cause
        // is printed.
        if ((cause & record.Bit) == 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                " MSI-X Interrupt Test: Failed. EICR is %8.8X but Expected %8.8X\n", cause,
                                record.Bit);
            failed = true;
        } else if (!passes) {
            _TevoPrintMsixMessageFailure(&record, word);
            failed = true;
        } else {
            _TevoPrintMsixMessageOk(&record, word);
        }
    }

    if (!failed) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting auto-clear test\n");
        // The targets still hold the right messages from the first walk; left in place, they would
        // pass again without a new delivery.
        for (u32 n = 0; n < count; n++) {
            _TevoFillMsixTarget(&records[n], 0);
        }
        _HwaWriteMacReg(h, TUNDRO_EIAC, mask);
        u32 walked = 0;
        // Unlike the first walk, this one stops at the first bad message. The counter outlives the
        // loop, so walked != count tells that it broke off.
        for (; walked < count; walked++) {
            _HwaWriteMacReg(h, TUNDRO_EICS, records[walked].Bit);
            HwaDelayMicroseconds(kT101CauseUs);
            u32 word = 0;
            if (_TevoMsixTargetPasses(&records[walked], &word) == FALSE) {
                _TevoPrintMsixMessageFailure(&records[walked], word);
                break;
            }
        }
        // EICR is read once for the whole walk, and first in the condition, so it is read even
        // after a break. Only the low 16 bits count: a leftover 0x4 fails, a leftover 0x00100000
        // does not.
        if ((_HwaReadMacReg(h, TUNDRO_EICR) & kAutoClearCauses) != 0 || walked != count) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "MSI-X Interrupt Test:  Failed Auto-Clear test.");
        } else {
            result = HWA_SUCCESS;
        }
    }

    (void)HwaSetInterrupts(h, FALSE);
    HwaDelayMicroseconds(kDisableSettleUs);
    // Interrupts are off and settled before the function leaves MSI-X mode; the saved table
    // follows last, in EndMsix.
    _TevoRestoreMsixMode(node, &session);
    // Throttle registers lie 4 bytes apart, so vector 3 is cleared at TUNDRO_EITR0 + 12.
    for (u32 n = 0; n < count; n++) {
        _HwaWriteMacReg(h, TUNDRO_EITR0 + kEitrStride * n, 0);
    }
    EndMsix(node, &session);
    return result;
}

// Sets up and tears down around the shared masked-vector walk, which delivers the verdict. Failing
// to get the save buffer returns before any register is written.
HWA_STATUS _TevoTundroTestMsixVectors(TEVO_ADAPTER_NODE* node) {
    HWA_STATUS result = _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    if (node == NULL || Records(node) == NULL) {
        return result;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    TEVO_MSIX_TEST_STATE session;
    if (!BeginMsix(node, &session)) {
        return result;
    }
    const u32 enabled = _TevoGetEnabledMsixVectors(node);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "%d MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n",
                        static_cast<int>(enabled));
    // EICR is missing from this list because here it is cleared by the read that follows, not by
    // writing 0 as on the t101.
    ClearRegisters(h, {TUNDRO_EIMS, TUNDRO_EIMC, TUNDRO_EIAC});
    (void)_HwaReadMacReg(h, TUNDRO_EICR);
    HwaDelayMicroseconds(kRegisterSettleUs);
    // Replaces the whole register, where the caller only added these bits to what was there.
    _HwaWriteMacReg(h, TUNDRO_GPIE, kGpieMsixTest);
    (void)_TevoTundroSetMsixTable(node, session.SavedTable, TRUE);

    // Tells the shared walk which registers play which part. PBACL is where a message held back by
    // a masked vector shows as pending.
    static constexpr TEVO_MSIX_CAUSE_REGISTERS kRegisters = {
        .CauseRead = TUNDRO_EICR,
        .CauseSet = TUNDRO_EICS,
        .MaskSet = TUNDRO_EIMS,
        .AutoClear = TUNDRO_EIAC,
        .Pending = TUNDRO_PBACL,
        .PendingLine = " Reading PBACL = 0x%08x\n",
        .PendingFailLine = " Reading PBACL = 0x%08x\n",
    };
    result = _TevoTestMaskedMsixVectors(node, enabled, &kRegisters);

    (void)_TevoTundroMaskAllInterrupts(h);
    // Comes after all causes are masked and before the saved table is written back, so no test
    // vector fires while the mode changes.
    _TevoRestoreMsixMode(node, &session);
    ClearRegisters(h, {TUNDRO_EIMS, TUNDRO_EIMC});
    (void)_HwaReadMacReg(h, TUNDRO_EICR);
    HwaDelayMicroseconds(kRegisterSettleUs);
    EndMsix(node, &session);
    return result;
}
