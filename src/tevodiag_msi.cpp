// Message-signalled interrupt support of the diagnostics engines (see the header).
#include "tevodiag_msi.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwbus_i.h"
#include "tevoapi.h"

namespace {

// Step messages carry the diagnostics bit alone. Lines that report a failed verdict or a failed
// allocation go out under kFailure, which adds the errors bit.
constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_DIAGNOSTICS;
constexpr HWA_DEBUG_MASK kFailure = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;

// Capability dword 0 carries Message Control in its upper half.
constexpr u32 kMsiEnable = 1u << 16;
// Message Control bit n sits at bit 16 + n of the dword: the MSI enable is its bit 0 (dword bit
// 16), the MSI-X enable its bit 15 (dword bit 31).
constexpr u32 kMsixEnable = 1u << 31;
// MSI capability dwords of the 64-bit form the test relies on.
constexpr u32 kMsiAddressLowDword = 1;
constexpr u32 kMsiAddressHighDword = 2;
constexpr u32 kMsiDataDword = 3;
constexpr u32 kMsiMessageDwords = 3; // address low, address high, data

// Settling times: after a retried control write, after clearing the masks and after setting a cause.
constexpr u32 kSettleMs = 10;
constexpr u32 kMaskSettleUs = 1;
constexpr u32 kTableSettleUs = 1;

// Table dwords within a vector's entry.
constexpr u32 kMsixAddressLow = 0;
constexpr u32 kMsixAddressHigh = 1;
constexpr u32 kMsixData = 2;
constexpr u32 kMsixVectorControl = 3;
// Clears bit 0 of the vector control, the mask bit. The whole dword is written, so its other bits
// are written as zero too.
constexpr u32 kMsixUnmasked = 0;

// Capability offsets are byte offsets, while the configuration accessors are given dword numbers.
// Offset 0x50 becomes dword 20, and the message data three dwords on is dword 23 (byte 0x5C).
u32 DwordOf(u32 capabilityOffset) {
    return capabilityOffset / 4;
}

// Writes a control dword and reads it back, up to five times; a word that never reads back stays as
// the last write left it. `site` names the write in the retry message.
void WriteControlVerified(HWA_DEVICE_LOCATION* location, u32 dword, u32 value, int site) {
    // Only the read-back decides whether the write took; the status of both calls is dropped.
    // Every mismatch is followed by the 10 ms wait, the fifth one too, so a word that never
    // matches costs about 50 ms before the function returns, and the caller is not told.
    for (u32 attempt = 0; attempt < TEVO_MSI_CONTROL_WRITE_ATTEMPTS; attempt++) {
        (void)HwaWritePciConfig32(location, dword, value);
        // Zeroed on each attempt, so a read that delivers nothing is compared as 0 and not as the
        // word of the attempt before.
        u32 readBack = 0;
        (void)HwaReadPciConfig32(location, dword, &readBack);
        if (readBack == value) {
            return;
        }
        HwaMaskedDebugPrint(kProgress, " MsgControl word didnt write line %d attempt %d, trying again\n", site,
                            static_cast<int>(attempt));
        HwaDelayMilliseconds(kSettleMs);
    }
}

// Reads a capability's control dword, hands it to the caller when asked, and writes it back with the
// enable bit set or cleared.
void SwitchCapability(HWA_DEVICE_LOCATION* location, u32 capabilityOffset, u32 enableBit, bool enable,
                      u32* saved, int site) {
    const u32 dword = DwordOf(capabilityOffset);
    u32 control = 0;
    (void)HwaReadPciConfig32(location, dword, &control);
    // Stored before the enable bit is touched, so the caller holds the dword as it was found and
    // can later have it written back whole.
    if (saved != NULL) {
        *saved = control;
    }
    // Only the enable bit changes; the remaining bits go back as read. Enabling MSI on 0x00800005
    // writes 0x00810005, and disabling it again gives 0x00800005.
    control = enable ? (control | enableBit) : (control & ~enableBit);
    WriteControlVerified(location, dword, control, site);
}

} // namespace

// Works on both capabilities in one call, so that turning one on also turns the other off. Each
// path returns 0, a missing node included, so the result does not tell whether anything was
// switched.
HWA_STATUS _TevolsetPciExpressMsiMode(TEVO_ADAPTER_NODE* node, BOOLEAN selectMsi, BOOLEAN apply,
                                      u32* savedMsiControl, u32* savedMsixControl) {
    if (node == NULL) {
        return 0;
    }
    // A copy, so that nothing here can change the node's own record.
    HWA_DEVICE_LOCATION location = node->DeviceLocation;
    // Offset 0 stands for an absent capability. Each use below is guarded by that test, because
    // DwordOf(0) would address the first dword of the function's configuration space instead of a
    // control word.
    const u32 msi = node->MsiCapabilityOffset;
    const u32 msix = node->MsixCapabilityOffset;

    // Restoring ignores selectMsi and writes the complete saved dwords, not just the enable bits.
    // The words must therefore come from an earlier call with apply TRUE on the same node; a NULL
    // word leaves its capability as it is.
    if (apply == FALSE) {
        if (msix != 0 && savedMsixControl != NULL) {
            WriteControlVerified(&location, DwordOf(msix), *savedMsixControl, __LINE__);
            HwaMaskedDebugPrint(kProgress, " Restored original MSIx in PCI Express\n");
        }
        if (msi != 0 && savedMsiControl != NULL) {
            WriteControlVerified(&location, DwordOf(msi), *savedMsiControl, __LINE__);
            HwaMaskedDebugPrint(kProgress, " Restored original MSI in PCI Express\n");
        }
        return 0;
    }

    // In both branches the unwanted capability is disabled before the wanted one is enabled. PCI
    // does not define how a function behaves with MSI and MSI-X enabled together, so this order
    // has to stay.
    if (selectMsi != FALSE) {
        if (msix != 0) {
            SwitchCapability(&location, msix, kMsixEnable, false, savedMsixControl, __LINE__);
            HwaMaskedDebugPrint(kProgress, " Disabled MSIx in PCI Express\n");
        }
        if (msi != 0) {
            SwitchCapability(&location, msi, kMsiEnable, true, savedMsiControl, __LINE__);
            HwaMaskedDebugPrint(kProgress, " Enabled MSI in PCI Express\n");
        }
    } else {
        if (msi != 0) {
            SwitchCapability(&location, msi, kMsiEnable, false, savedMsiControl, __LINE__);
            HwaMaskedDebugPrint(kProgress, " Disabled MSI in PCI Express\n");
        }
        if (msix != 0) {
            SwitchCapability(&location, msix, kMsixEnable, true, savedMsixControl, __LINE__);
            HwaMaskedDebugPrint(kProgress, " Enabled MSIx in PCI Express\n");
        }
    }
    return 0;
}

// Runs one pass per listed cause and gives up at the first that fails. The status starts as failed
// and becomes 0 only when the loop has run through all its bits, so a new early exit from the loop
// counts as a failure by default.
HWA_STATUS _TevoGenericTestMsiInterrupt(TEVO_ADAPTER_NODE* node, u32 causeReadRegister, u32 causeSetRegister,
                                        u32 maskClearRegister, u32 maskSetRegister, const u8* causeList) {
    const HWA_STATUS failed = _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    HwaMaskedDebugPrint(kProgress, "Entering Generic PCI-E MSI Interrupt Test\n");
    // Without a list, an MSI capability or the page the message goes to there is nothing to prove:
    // the test fails rather than passing untried.
    if (node == NULL || causeList == NULL || node->MsiCapabilityOffset == 0 || node->MsiTargetPage == NULL) {
        return failed;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HWA_DEVICE_LOCATION location = node->DeviceLocation;
    HWA_STATUS status = failed;

    // If the node has no MSI-X capability its word stays 0, and the restore at the end skips it by
    // the same offset test, so this 0 is not written anywhere.
    u32 savedMsiControl = 0;
    u32 savedMsixControl = 0;
    (void)_TevolsetPciExpressMsiMode(node, TRUE, TRUE, &savedMsiControl, &savedMsixControl);

    // The three message registers follow the control dword directly. For a capability at byte 0x50
    // the control is dword 20 and the message takes dwords 21, 22 and 23.
    const u32 msiDword = DwordOf(node->MsiCapabilityOffset);
    const u32 messageDwords[kMsiMessageDwords] = {msiDword + kMsiAddressLowDword, msiDword + kMsiAddressHighDword,
                                                  msiDword + kMsiDataDword};
    // The page's physical address is split over two dwords: 0x123456000 gives 0x23456000 as the
    // low word and 0x1 as the high one.
    const u32 message[kMsiMessageDwords] = {static_cast<u32>(node->MsiTargetPhysical),
                                            static_cast<u32>(node->MsiTargetPhysical >> 32),
                                            TEVO_MSI_TEST_MESSAGE_DATA};
    u32 savedMessage[kMsiMessageDwords] = {};
    // Each register is read before it is overwritten, so savedMessage holds the earlier message
    // for the loop at the end of the test.
    for (u32 k = 0; k < kMsiMessageDwords; k++) {
        (void)HwaReadPciConfig32(&location, messageDwords[k], &savedMessage[k]);
        (void)HwaWritePciConfig32(&location, messageDwords[k], message[k]);
    }

    // Declared outside the loop because its final value is the verdict: a break leaves it below
    // TEVO_MSI_CAUSE_BITS.
    u32 bit = 0;
    for (; bit < TEVO_MSI_CAUSE_BITS; bit++) {
        if (causeList[bit] == 0) {
            continue;
        }
        const u32 mask = 1u << bit;
        // The 16 bits that are compared later are cleared for each pass. Otherwise the 0xBEEF left
        // by the cause before would pass for a message of this one.
        HwaKMemset(node->MsiTargetPage, 0, sizeof(u16));

        // The order isolates one cause: mask everything, let that settle, read the cause register
        // to drop what is pending, and only then unmask the single bit. Unmasking earlier could
        // let an old cause send the message.
        u32 cause = 0;
        (void)HwaWriteMacRegister32(handle, maskClearRegister, 0xFFFFFFFFu);
        HwaDelayMilliseconds(kSettleMs);
        (void)HwaReadMacRegister32(handle, causeReadRegister, &cause); // clears what is pending
        (void)HwaWriteMacRegister32(handle, maskSetRegister, mask);
        HwaDelayMicroseconds(kMaskSettleUs);

        HwaMaskedDebugPrint(kProgress, " MSI Interrupt Test: Pass %d, Setting ICS for bit %x\n",
                            static_cast<int>(bit), mask);
        (void)HwaWriteMacRegister32(handle, causeSetRegister, mask);
        // There is no polling afterwards, so this one wait has to cover both the cause showing in
        // its register and the message reaching memory.
        HwaDelayMilliseconds(kSettleMs);
        cause = 0;
        (void)HwaReadMacRegister32(handle, causeReadRegister, &cause);
        HwaMaskedDebugPrint(kProgress, " MSI Interrupt Test: Pass %d, Read ICR: %x\n", static_cast<int>(bit),
                            cause);
        // Only the tested bit matters; other causes may be set as well. This check comes before
        // the message check, so the log tells a cause that was not raised from a message that did
        // not arrive.
        if ((cause & mask) == 0) {
            HwaMaskedDebugPrint(kFailure,
                                " MSI Interrupt Test: Failed. The ICR did not respond to the ICS trigger for bit %d\n",
                                static_cast<int>(mask));
            break;
        }

        u16 received = 0;
        // The data is copied out of the page as 16 bits, the width of MSI message data. With no
        // message the word is still the 0 written at the start of the pass.
        HwaKtoUMemcpy(&received, node->MsiTargetPage, sizeof received);
        if (received != TEVO_MSI_TEST_MESSAGE_DATA) {
            (void)HwaWriteMacRegister32(handle, maskClearRegister, mask);
            HwaMaskedDebugPrint(kFailure, " MSI Interrupt Test: Failed. Message Received/Expected %4.4X/%4.4X\n",
                                static_cast<unsigned>(received), TEVO_MSI_TEST_MESSAGE_DATA);
            break;
        }
        (void)HwaWriteMacRegister32(handle, maskClearRegister, mask);
        HwaDelayMilliseconds(kSettleMs);
    }
    if (bit == TEVO_MSI_CAUSE_BITS) {
        status = 0;
    }

    (void)_TevolsetPciExpressMsiMode(node, TRUE, FALSE, &savedMsiControl, &savedMsixControl);
    // The breaks leave only the cause loop, so a failed cause comes through this restore just as a
    // full pass does. The early return at the top happens before anything was changed.
    for (u32 k = 0; k < kMsiMessageDwords; k++) {
        (void)HwaWritePciConfig32(&location, messageDwords[k], savedMessage[k]);
    }
    return status;
}

// Handles all MsixVectorCount vectors, not just those the hardware table enables, so savedTable
// needs 16 bytes for each: 5 vectors take 80 bytes. A call with program TRUE must have filled the
// buffer before one with FALSE writes it back.
u32 _TevoSetupMsixTable(TEVO_ADAPTER_NODE* node, u32* savedTable, BOOLEAN program) {
    if (node == NULL || savedTable == NULL) {
        return 0;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 vectors = node->MsixVectorCount;
    const TEVO_MSIX_VECTOR* records = static_cast<const TEVO_MSIX_VECTOR*>(node->MsixVectors);
    if (vectors != 0 && records == NULL) {
        return 0;
    }

    if (program == FALSE) {
        // The control word first, so that a vector is masked again before its address changes back.
        static constexpr u32 kRestoreOrder[TEVO_MSIX_VECTOR_DWORDS] = {kMsixVectorControl, kMsixAddressLow,
                                                                       kMsixAddressHigh, kMsixData};
        for (u32 i = 0; i < vectors; i++) {
            for (const u32 word : kRestoreOrder) {
                // One index serves both the hardware table and the buffer: word 3 of vector 2 is
                // dword 4 * 2 + 3 = 11 in each.
                const u32 index = TEVO_MSIX_VECTOR_DWORDS * i + word;
                (void)HwaWriteMsixTable32(handle, index, savedTable[index]);
                HwaDelayMicroseconds(kTableSettleUs);
            }
        }
        return vectors;
    }

    // The whole table is saved in a pass of its own before the first entry is programmed, so the
    // buffer holds only earlier contents.
    for (u32 i = 0; i < vectors; i++) {
        for (u32 word = 0; word < TEVO_MSIX_VECTOR_DWORDS; word++) {
            const u32 index = TEVO_MSIX_VECTOR_DWORDS * i + word;
            // Gives the buffer a defined value even when the read delivers nothing, since the
            // restore writes back whatever is here.
            savedTable[index] = 0;
            (void)HwaReadMsixTable32(handle, index, &savedTable[index]);
            HwaDelayMicroseconds(kTableSettleUs);
        }
    }
    for (u32 i = 0; i < vectors; i++) {
        // The order follows the dword numbers of a table entry, which puts the vector control
        // last: the write that unmasks the vector comes after its address and data are in place.
        const u32 entry[TEVO_MSIX_VECTOR_DWORDS] = {static_cast<u32>(records[i].PhysicalAddress),
                                                    static_cast<u32>(records[i].PhysicalAddress >> 32),
                                                    records[i].InvertedBit, kMsixUnmasked};
        for (u32 word = 0; word < TEVO_MSIX_VECTOR_DWORDS; word++) {
            (void)HwaWriteMsixTable32(handle, TEVO_MSIX_VECTOR_DWORDS * i + word, entry[word]);
            HwaDelayMicroseconds(kTableSettleUs);
        }
    }
    // Cleared after the table writes, so a word that landed earlier cannot be taken for a later
    // message. Four bytes are enough, as MSI-X message data is one dword.
    for (u32 i = 0; i < vectors; i++) {
        HwaKMemset(reinterpret_cast<void*>(records[i].VirtualAddress), 0, sizeof(u32));
    }
    return vectors;
}

// ---- steps the families' MSI-X tests share ---------------------------------------------------------------

namespace {

// The MSI-X capability's first dword: the table size (entries minus one) in bits 26:16.
constexpr u32 kMsixTableSizeShift = 16;
constexpr u32 kMsixTableSizeMask = 0x7FFu;
constexpr u32 kVectorMasked = 1;
// The masked-vector walk: what fills the targets, how long a masked vector is left pending and how long
// an unmasked one has for its message; the causes the auto-clear verdict looks at.
constexpr u8 kMaskedTargetFill = 0x55;
constexpr u32 kPendingUs = 500;
constexpr u32 kUnmaskedMs = 10;
constexpr u32 kAutoClearCauses = 0x0000FFFFu;

} // namespace

// Only reserves the save buffer; _TevoSetupMsixTable fills it. saveBytes must cover 16 bytes per
// vector record of the node. After TRUE the caller owes two separate calls, _TevoRestoreMsixMode
// for the control dwords and _TevoEndMsixTest for the buffer.
BOOLEAN _TevoBeginMsixTest(TEVO_ADAPTER_NODE* node, u32 saveBytes, TEVO_MSIX_TEST_STATE* state) {
    if (node == NULL || state == NULL) {
        return FALSE;
    }
    state->MsiControl = 0;
    state->MsixControl = 0;
    // The result is stored even when it is NULL, so _TevoEndMsixTest after a failed allocation
    // finds nothing to free. A call refused for a missing node or state leaves the state
    // untouched.
    state->SavedTable = static_cast<u32*>(HwaAllocateMemory(saveBytes, __FILE__, __LINE__));
    if (state->SavedTable == NULL) {
        HwaMaskedDebugPrint(kFailure, "Could not allocate memory to save current MSI-X table\n");
        return FALSE;
    }
    (void)_TevolsetPciExpressMsiMode(node, FALSE, TRUE, &state->MsiControl, &state->MsixControl);
    return TRUE;
}

// Puts back only the two control dwords. The table entries need their own _TevoSetupMsixTable call
// with program FALSE, made while the save buffer still exists.
void _TevoRestoreMsixMode(TEVO_ADAPTER_NODE* node, TEVO_MSIX_TEST_STATE* state) {
    if (state != NULL) {
        (void)_TevolsetPciExpressMsiMode(node, FALSE, FALSE, &state->MsiControl, &state->MsixControl);
    }
}

void _TevoEndMsixTest(TEVO_MSIX_TEST_STATE* state) {
    if (state != NULL && state->SavedTable != NULL) {
        HwaFreeMemory(state->SavedTable, __FILE__, __LINE__);
        // Makes a second call do nothing instead of freeing the buffer twice.
        state->SavedTable = NULL;
    }
}

u32 _TevoReadMsixControlDword(TEVO_ADAPTER_NODE* node) {
    u32 value = 0;
    if (node != NULL) {
        HWA_DEVICE_LOCATION location = node->DeviceLocation;
        (void)HwaReadPciConfig32(&location, DwordOf(node->MsixCapabilityOffset), &value);
    }
    return value;
}

u32 _TevoGetEnabledMsixVectors(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return 0;
    }
    // The mask drops the enable bit and the others above the size field. A control dword of
    // 0x80040011 gives 4, so 5 entries: a node with 3 records gets 3 and one with 8 records gets
    // 5, which keeps callers inside both the table and the records.
    const u32 entries = ((_TevoReadMsixControlDword(node) >> kMsixTableSizeShift) & kMsixTableSizeMask) + 1;
    return entries < node->MsixVectorCount ? entries : node->MsixVectorCount;
}

// The byte is repeated over the target dword, so 0x55 leaves 0x55555555 there.
void _TevoFillMsixTarget(const TEVO_MSIX_VECTOR* record, u8 value) {
    HwaKMemset(reinterpret_cast<void*>(record->VirtualAddress), value, sizeof(u32));
}

BOOLEAN _TevoMsixTargetPasses(const TEVO_MSIX_VECTOR* record, u32* word) {
    *word = 0;
    HwaKtoUMemcpy(word, reinterpret_cast<void*>(record->VirtualAddress), sizeof *word);
    // The expected word has every bit set but the cause bit, so OR-ing that bit in must give all
    // ones. For Bit 0x4 the word 0xFFFFFFFB passes, while a cleared target gives 0x00000004 and a
    // filled one 0x55555555, and both fail.
    return (*word | record->Bit) == 0xFFFFFFFFu ? TRUE : FALSE;
}

void _TevoPrintMsixMessageOk(const TEVO_MSIX_VECTOR* record, u32 word) {
    HwaMaskedDebugPrint(kProgress, " MSI-X Interrupt Test: OK. Message Received/Expected %8.8X/%8.8X\n", word,
                        ~record->Bit);
}

void _TevoPrintMsixMessageFailure(const TEVO_MSIX_VECTOR* record, u32 word) {
    HwaMaskedDebugPrint(kFailure, " MSI-X Interrupt Test: Failed. Message Received/Expected %8.8X/%8.8X\n",
                        word, ~record->Bit);
}

HWA_STATUS _TevoTestMaskedMsixVectors(TEVO_ADAPTER_NODE* node, u32 enabled,
                                      const TEVO_MSIX_CAUSE_REGISTERS* regs) {
    const TEVO_MSIX_VECTOR* records =
        node != NULL ? static_cast<const TEVO_MSIX_VECTOR*>(node->MsixVectors) : NULL;
    // A missing node leaves records NULL, so the test stops there before node->MsixVectorCount is
    // read. The last condition keeps every records[n] below inside the array.
    if (records == NULL || regs == NULL || enabled > node->MsixVectorCount) {
        return _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    u32 mask = 0;
    for (u32 n = 0; n < enabled; n++) {
        // Collects the causes of the walked vectors only: bits 0x1, 0x2 and 0x4 give 0x7. The same
        // mask is used for unmasking and for auto-clear.
        mask |= records[n].Bit;
        _TevoFillMsixTarget(&records[n], 0);
    }
    (void)HwaWriteMacRegister32(handle, regs->MaskSet, mask);
    HwaMaskedDebugPrint(kProgress, "Starting MSIx auto-clear test\n");
    // Filled again after the causes are unmasked, so a message sent by that step is overwritten.
    // The pattern cannot pass the target check, as OR-ing one cause bit into 0x55555555 does not
    // give all ones.
    for (u32 n = 0; n < enabled; n++) {
        _TevoFillMsixTarget(&records[n], kMaskedTargetFill);
    }
    (void)HwaWriteMacRegister32(handle, regs->AutoClear, mask);

    // Each message is sent while its vector is masked (it pends) and must arrive once it is unmasked.
    u32 walked = 0;
    // Kept outside the loop for the verdict: it equals enabled only when each vector passed, and
    // otherwise it is the index of the vector that failed.
    for (; walked < enabled; walked++) {
        const u32 n = walked;
        const TEVO_MSIX_VECTOR& record = records[n];
        const u32 control = TEVO_MSIX_VECTOR_DWORDS * n + kMsixVectorControl;
        HwaMaskedDebugPrint(kProgress, " Setting bit 0=1 in MSIx Vector control for DWORD %d\n",
                            static_cast<int>(control));
        (void)HwaWriteMsixTable32(handle, control, kVectorMasked);
        // Read back for the log only; the verdict rests on the message target.
        u32 readBack = 0;
        (void)HwaReadMsixTable32(handle, control, &readBack);
        HwaMaskedDebugPrint(kProgress, " Reading vector control DWORD %d = 0x%08x\n",
                            static_cast<int>(control), readBack);
        HwaMaskedDebugPrint(kProgress, " Triggering interrupt vector by writing 0x%08x to EICS (0x%08x)\n",
                            record.Bit, regs->CauseSet);
        (void)HwaWriteMacRegister32(handle, regs->CauseSet, record.Bit);
        HwaDelayMicroseconds(kPendingUs);
        // PendingLine is used as the format string itself, so the caller's text must hold exactly
        // one conversion for a 32-bit value. The same goes for PendingFailLine.
        HwaMaskedDebugPrint(kProgress, regs->PendingLine, _HwaReadMacReg(handle, regs->Pending));
        HwaMaskedDebugPrint(kProgress, " Setting bit 0=0 in MSIx Vector control for DWORD %d\n",
                            static_cast<int>(control));
        (void)HwaWriteMsixTable32(handle, control, kMsixUnmasked);
        HwaDelayMilliseconds(kUnmaskedMs);

        u32 word = 0;
        if (_TevoMsixTargetPasses(&record, &word)) {
            _TevoPrintMsixMessageOk(&record, word);
            continue;
        }
        _TevoPrintMsixMessageFailure(&record, word);
        HwaMaskedDebugPrint(kProgress, " MSI-X PCI-E message control word 0x%08x\n",
                            _TevoReadMsixControlDword(node));
        static const char* const kTableLines[TEVO_MSIX_VECTOR_DWORDS] = {
            " MSIx Table[%d] DWORD0 = 0x%08x\n", " MSIx Table[%d] DWORD1 = 0x%08x\n",
            " MSIx Table[%d] DWORD2 = 0x%08x\n", " MSIx Table[%d] DWORD3 = 0x%08x\n"};
        for (u32 w = 0; w < TEVO_MSIX_VECTOR_DWORDS; w++) {
            u32 value = 0;
            (void)HwaReadMsixTable32(handle, TEVO_MSIX_VECTOR_DWORDS * n + w, &value);
            HwaMaskedDebugPrint(kProgress, kTableLines[w], static_cast<int>(n), value);
        }
        HwaMaskedDebugPrint(kProgress, regs->PendingFailLine, _HwaReadMacReg(handle, regs->Pending));
        break;
    }

    // Auto-clear should have removed each cause as its message went out, so a bit left here is a
    // failure even if all messages arrived. A stopped walk fails as well, even with the register
    // at 0.
    const u32 remaining = _HwaReadMacReg(handle, regs->CauseRead) & kAutoClearCauses;
    if (remaining == 0 && walked == enabled) {
        return 0;
    }
    HwaMaskedDebugPrint(kFailure, "MSI-X Interrupt Test:  Failed Auto-Clear test.");
    HwaMaskedDebugPrint(kFailure, "Vectors test %d out of %d. InterruptRegister = 0x%08x (should be 0).",
                        static_cast<int>(walked), static_cast<int>(enabled), remaining);
    return _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
}
