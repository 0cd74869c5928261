// The 10-gigabit family's interrupt tests (tundro_d_int.h).
#include "tundro_d_int.h"

#include <cstring>
#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "hwbus_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_regs.h"
#include "tevodiag_frame.h"
#include "tevodiag_msi.h"
#include "tundro_d.h"
#include "tundro_i.h"
#include "tundro_mactypes.h"

// Checks that a 10-gigabit adapter really delivers its interrupts, as MSI and as MSI-X messages,
// by raising causes through EICS and looking at the host memory word each message should write.
// The MSI entry point resets the adapter, builds a cause list and leaves the walk to a generic
// routine. The MSI-X entry point sets GPIE, then picks one of two vector walks by controller type.
// Both walks share a session: the mode is switched and the table saved first, and at the end the
// mode goes back before the table is restored and the buffer freed.
HWA_STATUS _TevoTundroMaskAllInterrupts(HWA_ADAPTER_HANDLE handle) {
    (void)HwaWriteMacRegister32(handle, TUNDRO_EIMC, 0xFFFFFFFFu);
    HwaDelayMilliseconds(TEVO_TUNDRO_MASK_ALL_WAIT_MS);
    u32 cause = 0;
    // The cause value is dropped; the read is made for its clearing effect, and its status is what
    // callers get, since that of the mask write is ignored.
    return HwaReadMacRegister32(handle, TUNDRO_EICR, &cause);
}

// The list must have room for TEVO_MSI_CAUSE_BITS flags, one byte per cause number; a null list is
// left alone.
void _TevoTundroEnableMsiCauses(TEVO_ADAPTER_NODE* node, u8* causeList) {
    if (causeList == NULL) {
        return;
    }
    // Clearing the whole list first leaves causes 20 to 29 at 0, and 31 too on controllers other
    // than the t101.
    std::memset(causeList, 0, TEVO_MSI_CAUSE_BITS);
    for (u32 cause = 0; cause < TEVO_TUNDRO_MSI_LOW_CAUSES; cause++) {
        causeList[cause] = 1;
    }
    causeList[TEVO_TUNDRO_MSI_CAUSE_30] = 1;
    if (_TevoTundroMacTypeOf(node) == HWA_MAKE_MAC_TYPE(HWA_TUNDRO_MODULE, HWA_TUNDRO_MAC_T101)) {
        causeList[TEVO_TUNDRO_MSI_CAUSE_31] = 1;
    }
}

// Runs in a fixed order: mask, reset, allocate, test, free, stop. The statuses of the reset and
// the stop are ignored, so the result reflects the message test alone.
HWA_STATUS _TevoTundroTestAdapterInterrupt(TEVO_ADAPTER_NODE* node) {
    if (_TevoTundroInterfaceOf(node) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    (void)_TevoTundroMaskAllInterrupts(h);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Resetting Adapter to put into known state.\n");
    (void)HwaResetAdapter(h);
    TevoAllocateMsiTestResources(node);
    // The MSI test must not switch the function to MSI-X.
    node->MsixCapabilityOffset = 0;
    HWA_STATUS result = HWA_SUCCESS;
    // A function without an MSI target page counts as a success, because result keeps its initial
    // value; the cleanup below still runs.
    if (node->MsiTargetPage == NULL) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "MSI test is unsupported.\n");
    } else {
        u8 causes[TEVO_MSI_CAUSE_BITS];
        _TevoTundroEnableMsiCauses(node, causes);
        // GPIE is changed by read-modify-write, and read again after the test, so that just the
        // test bit is toggled and the other bits keep whatever value they have by then.
        u32 gpie = 0;
        (void)HwaReadMacRegister32(h, TUNDRO_GPIE, &gpie);
        (void)HwaWriteMacRegister32(h, TUNDRO_GPIE, gpie | TEVO_TUNDRO_GPIE_MSI_TEST);
        result = _TevoGenericTestMsiInterrupt(node, TUNDRO_EICR, TUNDRO_EICS, TUNDRO_EIMC, TUNDRO_EIMS, causes);
        (void)HwaReadMacRegister32(h, TUNDRO_GPIE, &gpie);
        (void)HwaWriteMacRegister32(h, TUNDRO_GPIE, gpie & ~TEVO_TUNDRO_GPIE_MSI_TEST);
    }
    TevoFreeMsiTestResources(node);
    (void)HwaStopAdapter(h);
    return result;
}

// ---- MSI-X ---------------------------------------------------------------------------------------------

namespace {

// Settling times: between interrupt register writes and table accesses; after a t101 cause; while a
// t102-and-later vector is masked and after it is unmasked; before the control words go back.
constexpr u32 kRegisterSettleUs = 1;
constexpr u32 kT101CauseUs = 50;
constexpr u32 kPendingUs = 500;
constexpr u32 kUnmaskedMs = 10;
constexpr u32 kDisableSettleUs = 1000;

// GPIE while an MSI-X test runs: pending bits in PBACL, auto-mask, the MSI-X interrupt mode.
constexpr u32 kGpieMsixTest = TUNDRO_GPIE_PBA_SUPPORT | TUNDRO_GPIE_EIAME | TUNDRO_GPIE_MSIX_MODE;
// The causes the auto-clear verdicts look at.
constexpr u32 kAutoClearCauses = 0x0000FFFFu;
// The MSI-X capability's first dword: the table size (entries minus one) in bits 26:16.
constexpr u32 kMsixTableSizeShift = 16;
constexpr u32 kMsixTableSizeMask = 0x7FFu;
// Table words of a vector's entry; bit 0 of the control word masks the vector.
constexpr u32 kVectorControlWord = 3;
constexpr u32 kVectorMasked = 1;
// Repeated over the word this gives 0x55555555, which has many zero bits and so cannot pass for a
// message, where one zero bit at most is allowed.
constexpr u8 kTargetFill = 0x55;
// The interrupt throttles the t101 test clears: one per vector from TUNDRO_EITR0 on.
constexpr u32 kEitrStride = 4;

// Gives the untyped vector array of the node its record type. A null array stays null, which the
// walks rely on when they check for missing records.
const TEVO_MSIX_VECTOR* Records(TEVO_ADAPTER_NODE* node) {
    return static_cast<const TEVO_MSIX_VECTOR*>(node->MsixVectors);
}

// Ignores the read status: value starts at 0, so a read that fails without storing anything yields
// 0.
u32 Read(HWA_ADAPTER_HANDLE h, u32 reg) {
    u32 value = 0;
    (void)HwaReadMacRegister32(h, reg, &value);
    return value;
}

void Write(HWA_ADAPTER_HANDLE h, u32 reg, u32 value) {
    (void)HwaWriteMacRegister32(h, reg, value);
}

// Writes 0 to each register, 1 microsecond after each.
void ClearRegisters(HWA_ADAPTER_HANDLE h, std::initializer_list<u32> registers) {
    // The registers are written in the order the caller lists them.
    for (const u32 reg : registers) {
        Write(h, reg, 0);
        HwaDelayMicroseconds(kRegisterSettleUs);
    }
}

// Sets the four bytes of the word the vector's message is written to, so that a later match can
// come only from a new message.
void FillTarget(const TEVO_MSIX_VECTOR& record, u8 value) {
    HwaKMemset(reinterpret_cast<void*>(record.VirtualAddress), value, sizeof(u32));
}

// A message passes when the target holds the vector's data, the complement of its cause bit.
bool TargetPasses(const TEVO_MSIX_VECTOR& record, u32* word) {
    *word = 0;
    HwaKtoUMemcpy(word, reinterpret_cast<void*>(record.VirtualAddress), sizeof *word);
    // For Bit 0x00000004 the message data is 0xFFFFFFFB, and OR with the bit gives all ones. A
    // target still at 0 gives 0x00000004 and fails.
    return (*word | record.Bit) == 0xFFFFFFFFu;
}

void PrintMessageOk(u32 word, const TEVO_MSIX_VECTOR& record) {
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " MSI-X Interrupt Test: OK. Message Received/Expected %8.8X/%8.8X\n",
                        word, ~record.Bit);
}

void PrintMessageFailure(u32 word, const TEVO_MSIX_VECTOR& record) {
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                        " MSI-X Interrupt Test: Failed. Message Received/Expected %8.8X/%8.8X\n", word,
                        ~record.Bit);
}

// Reads the dword at the start of the MSI-X capability. Configuration space is addressed here in
// dwords, so a byte offset of 0x70 becomes index 28; the value stays 0 if a failed read stores
// nothing.
u32 MsixControlDword(TEVO_ADAPTER_NODE* node) {
    u32 value = 0;
    HWA_DEVICE_LOCATION location = node->DeviceLocation;
    (void)HwaReadPciConfig32(&location, node->MsixCapabilityOffset / 4, &value);
    return value;
}

// What both MSI-X tests keep while they run: the saved table and the two message-control dwords.
struct MsixSession {
    // Owned by the session from BeginMsix until EndMsix frees it.
    u32* saved = NULL;
    // Both control dwords are handed to the mode switch in BeginMsix and again in RestoreMode, so
    // they must stay untouched in between.
    u32 msiControl = 0;
    u32 msixControl = 0;
};

// Allocates the save buffer and switches the function to MSI-X; false (nothing touched) without buffer.
bool BeginMsix(TEVO_ADAPTER_NODE* node, MsixSession* s) {
    // After a true return the caller must reach both RestoreMode and EndMsix; after false there is
    // nothing to undo.
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Entering 10 Gigabit MSI-X Interrupt Test\n");
    // The size is fixed and not derived from the vector count; _TevoTundroSetMsixTable refuses a
    // table that would not fit.
    s->saved = static_cast<u32*>(HwaAllocateMemory(TEVO_TUNDRO_MSIX_SAVE_BYTES, __FILE__, __LINE__));
    if (s->saved == NULL) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Could not allocate memory to save current MSI-X table\n");
        return false;
    }
    (void)_TevolsetPciExpressMsiMode(node, FALSE, TRUE, &s->msiControl, &s->msixControl);
    return true;
}

// Needs a session that BeginMsix has filled, and runs before EndMsix in both walks.
void RestoreMode(TEVO_ADAPTER_NODE* node, MsixSession* s) {
    (void)_TevolsetPciExpressMsiMode(node, FALSE, FALSE, &s->msiControl, &s->msixControl);
}

// Writes the saved table back and frees the buffer.
void EndMsix(TEVO_ADAPTER_NODE* node, MsixSession* s) {
    (void)_TevoTundroSetMsixTable(node, s->saved, FALSE);
    HwaFreeMemory(s->saved, __FILE__, __LINE__);
    s->saved = NULL;
}

void PrintAutoClearFailure() {
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "MSI-X Interrupt Test:  Failed Auto-Clear test.");
}

} // namespace

// With program TRUE the current table is saved and the test entries are written; with FALSE the
// saved words go back. Returns the number of vectors set up, or 0 without touching the table when
// the node is null or the table exceeds the save buffer.
u32 _TevoTundroSetMsixTable(TEVO_ADAPTER_NODE* node, u32* saved, BOOLEAN program) {
    // The product is formed in 64 bits so that a huge count cannot wrap to a small size. At four
    // dwords an entry, 64 vectors need 64 * 4 * 4 = 1024 bytes.
    if (node == NULL ||
        static_cast<u64>(node->MsixVectorCount) * TEVO_MSIX_VECTOR_DWORDS * sizeof(u32) > TEVO_TUNDRO_MSIX_SAVE_BYTES) {
        return 0;
    }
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
    // Without vectors the answer is HWA_FEATURE_NOT_SUPPORTED, not a failed test, and whatever was
    // allocated is still released.
    if (node->MsixVectors == NULL || node->MsixVectorCount == 0) {
        TevoFreeMsiTestResources(node);
        return result;
    }
    Write(h, TUNDRO_GPIE, Read(h, TUNDRO_GPIE) | kGpieMsixTest);
    // The t101 walk triggers unmasked vectors and checks EICR for each one; the other walk holds
    // each message pending behind the vector's mask bit first.
    if (_TevoTundroMacTypeOf(node) == HWA_MAKE_MAC_TYPE(HWA_TUNDRO_MODULE, HWA_TUNDRO_MAC_T101)) {
        result = _TevoTundroTestT101MsixInterrupts(node);
    } else {
        result = _TevoTundroTestMsixVectors(node);
    }
    // GPIE is read afresh, since the walk may have changed it, and the MSI-X test bits are taken
    // out whatever the outcome.
    Write(h, TUNDRO_GPIE, Read(h, TUNDRO_GPIE) & ~kGpieMsixTest);
    TevoFreeMsiTestResources(node);
    return result;
}

// Makes two passes. The first wants each cause to show in EICR and its message to arrive; the
// second turns on auto-clear and wants the messages again with no cause left behind. The result
// starts as a failure and becomes success at one place, after both passes.
HWA_STATUS _TevoTundroTestT101MsixInterrupts(TEVO_ADAPTER_NODE* node) {
    HWA_STATUS result = _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    if (node == NULL || Records(node) == NULL) {
        return result;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const TEVO_MSIX_VECTOR* records = Records(node);
    MsixSession session;
    if (!BeginMsix(node, &session)) {
        return result;
    }
    ClearRegisters(h, {TUNDRO_EICR, TUNDRO_EIMS, TUNDRO_EIMC, TUNDRO_EIAC});
    // A count of 0 means the table was not set up; the loops then do nothing and the test is
    // marked failed below.
    const u32 count = _TevoTundroSetMsixTable(node, session.saved, TRUE);
    u32 mask = 0;
    for (u32 n = 0; n < count; n++) {
        mask |= records[n].Bit;
    }
    for (u32 n = 0; n < count; n++) {
        FillTarget(records[n], 0);
    }
    // The causes are enabled only after the targets are zeroed, so the fill cannot wipe out a
    // message that has already arrived.
    Write(h, TUNDRO_EIMS, mask);

    // Every vector is tried, a failure marks the test and the walk goes on.
    bool failed = count == 0;
    for (u32 n = 0; n < count; n++) {
        const TEVO_MSIX_VECTOR& record = records[n];
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Entry %d VirtAddr = 0x%08x, PHYS = 0x%08x\n", static_cast<int>(n),
                            static_cast<u32>(record.VirtualAddress), static_cast<u32>(record.PhysicalAddress));
        Write(h, TUNDRO_EICS, record.Bit);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " MSI-X Interrupt Test: Pass %d, Setting EICS for bit %x\n",
                            static_cast<int>(n), record.Bit);
        HwaDelayMicroseconds(kT101CauseUs);
        const u32 cause = Read(h, TUNDRO_EICR);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " MSI-X Interrupt Test: Pass %d, Read EICR: 0x%x = 0x%x\n",
                            static_cast<int>(n), TUNDRO_EICR, cause);
        u32 word = 0;
        const bool passes = TargetPasses(record, &word);
        // Just this vector's bit is judged, other causes in EICR are ignored. A missing cause is
        // reported ahead of a missing message.
        if ((cause & record.Bit) == 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, " MSI-X Interrupt Test: Failed. EICR is %8.8X but Expected %8.8X\n",
                                cause, record.Bit);
            failed = true;
        } else if (!passes) {
            PrintMessageFailure(word, record);
            failed = true;
        } else {
            PrintMessageOk(word, record);
        }
    }

    // Auto-clear is tried only when every vector passed, as a vector that does not deliver says
    // nothing about clearing.
    if (!failed) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting auto-clear test\n");
        for (u32 n = 0; n < count; n++) {
            // The first pass left the expected data in the targets; without this refill the second
            // pass would succeed on old messages.
            FillTarget(records[n], 0);
        }
        Write(h, TUNDRO_EIAC, mask);
        u32 walked = 0;
        for (; walked < count; walked++) {
            Write(h, TUNDRO_EICS, records[walked].Bit);
            HwaDelayMicroseconds(kT101CauseUs);
            u32 word = 0;
            if (!TargetPasses(records[walked], &word)) {
                PrintMessageFailure(word, records[walked]);
                // Leaving early keeps walked below count, which the verdict after the loop takes
                // as a failure.
                break;
            }
        }
        const u32 cause = Read(h, TUNDRO_EICR);
        // Only the low 16 causes must be clear: 0x80000000 passes, while 0x80000004 leaves 0x4 and
        // fails.
        if ((cause & kAutoClearCauses) != 0 || walked != count) {
            PrintAutoClearFailure();
        } else {
            result = HWA_SUCCESS;
        }
    }

    (void)HwaSetInterrupts(h, FALSE);
    HwaDelayMicroseconds(kDisableSettleUs);
    RestoreMode(node, &session);
    for (u32 n = 0; n < count; n++) {
        // The registers lie 4 bytes apart, so vector 3 uses TUNDRO_EITR0 + 12.
        Write(h, TUNDRO_EITR0 + kEitrStride * n, 0);
    }
    EndMsix(node, &session);
    return result;
}

// Makes a single pass that checks pending delivery and auto-clear together. Unlike the t101 walk
// it stops at the first vector whose message is missing and dumps that vector's table entry.
HWA_STATUS _TevoTundroTestMsixVectors(TEVO_ADAPTER_NODE* node) {
    HWA_STATUS result = _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    if (node == NULL || Records(node) == NULL) {
        return result;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const TEVO_MSIX_VECTOR* records = Records(node);
    MsixSession session;
    if (!BeginMsix(node, &session)) {
        return result;
    }
    // The mask drops the control bits above the size field: 0x803F0011 shifted right by 16 is
    // 0x803F, masked 0x3F, and plus one gives 64 entries.
    const u32 entries = ((MsixControlDword(node) >> kMsixTableSizeShift) & kMsixTableSizeMask) + 1;
    // Taking the smaller number keeps the walk inside both the device's table and the record
    // array: 64 entries with 16 records give 16.
    const u32 enabled = entries < node->MsixVectorCount ? entries : node->MsixVectorCount;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "%d MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n",
                        static_cast<int>(enabled));
    ClearRegisters(h, {TUNDRO_EIMS, TUNDRO_EIMC, TUNDRO_EIAC});
    (void)Read(h, TUNDRO_EICR);
    HwaDelayMicroseconds(kRegisterSettleUs);
    Write(h, TUNDRO_GPIE, kGpieMsixTest);
    (void)_TevoTundroSetMsixTable(node, session.saved, TRUE);

    u32 mask = 0;
    for (u32 n = 0; n < enabled; n++) {
        mask |= records[n].Bit;
        FillTarget(records[n], 0);
    }
    Write(h, TUNDRO_EIMS, mask);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting MSIx auto-clear test\n");
    for (u32 n = 0; n < enabled; n++) {
        // Each target now holds a pattern that fails the check, so a pass needs a message sent
        // after this point.
        FillTarget(records[n], kTargetFill);
    }
    Write(h, TUNDRO_EIAC, mask);

    // Each message is sent while its vector is masked (it pends) and must arrive once it is unmasked.
    u32 walked = 0;
    for (; walked < enabled; walked++) {
        const u32 n = walked;
        const TEVO_MSIX_VECTOR& record = records[n];
        // Index of the control word counted in dwords from the start of the table: entry 2 gives 4
        // * 2 + 3 = 11.
        const u32 control = TEVO_MSIX_VECTOR_DWORDS * n + kVectorControlWord;
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " Setting bit 0=1 in MSIx Vector control for DWORD %d\n",
                            static_cast<int>(control));
        (void)HwaWriteMsixTable32(h, control, kVectorMasked);
        u32 readBack = 0;
        (void)HwaReadMsixTable32(h, control, &readBack);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " Reading vector control DWORD %d = 0x%08x\n",
                            static_cast<int>(control), readBack);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " Triggering interrupt vector by writing 0x%08x to EICS (0x%08x)\n",
                            record.Bit, TUNDRO_EICS);
        // The vector is masked at this point, so the cause should raise a pending bit and not a
        // message; the wait gives it time to do so before PBACL is read.
        Write(h, TUNDRO_EICS, record.Bit);
        HwaDelayMicroseconds(kPendingUs);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " Reading PBACL = 0x%08x\n", Read(h, TUNDRO_PBACL));
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " Setting bit 0=0 in MSIx Vector control for DWORD %d\n",
                            static_cast<int>(control));
        (void)HwaWriteMsixTable32(h, control, 0);
        // The pending message can go out once the mask bit is 0; checking the target without this
        // wait could miss it.
        HwaDelayMilliseconds(kUnmaskedMs);

        u32 word = 0;
        if (TargetPasses(record, &word)) {
            PrintMessageOk(word, record);
            continue;
        }
        PrintMessageFailure(word, record);
        // The control dword, the entry's table words and the pending bits are printed before the
        // cleanup below puts the old mode and table back.
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, " MSI-X PCI-E message control word 0x%08x\n", MsixControlDword(node));
        static const char* const kTableLines[TEVO_MSIX_VECTOR_DWORDS] = {
            " MSIx Table[%d] DWORD0 = 0x%08x\n", " MSIx Table[%d] DWORD1 = 0x%08x\n",
            " MSIx Table[%d] DWORD2 = 0x%08x\n", " MSIx Table[%d] DWORD3 = 0x%08x\n"};
        for (u32 w = 0; w < TEVO_MSIX_VECTOR_DWORDS; w++) {
            u32 value = 0;
            (void)HwaReadMsixTable32(h, TEVO_MSIX_VECTOR_DWORDS * n + w, &value);
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, kTableLines[w], static_cast<int>(n), value);
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, " Reading PBACL = 0x%08x\n", Read(h, TUNDRO_PBACL));
        break;
    }

    // Read once after the whole walk: with auto-clear on for each tested vector, a low cause still
    // set means that its message did not clear it.
    const u32 cause = Read(h, TUNDRO_EICR);
    // An early break leaves walked below enabled and fails the test even when EICR is clear.
    if ((cause & kAutoClearCauses) != 0 || walked != enabled) {
        PrintAutoClearFailure();
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Vectors test %d out of %d. InterruptRegister = 0x%08x (should be 0).",
                            static_cast<int>(walked), static_cast<int>(enabled), cause & kAutoClearCauses);
    } else {
        result = HWA_SUCCESS;
    }

    (void)_TevoTundroMaskAllInterrupts(h);
    // The mode goes back while interrupts are masked, and the saved table is written only after
    // that, by EndMsix.
    RestoreMode(node, &session);
    ClearRegisters(h, {TUNDRO_EIMS, TUNDRO_EIMC});
    (void)Read(h, TUNDRO_EICR);
    HwaDelayMicroseconds(kRegisterSettleUs);
    EndMsix(node, &session);
    return result;
}
