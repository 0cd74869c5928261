// Message-signalled interrupt support of the diagnostics engines (see the header).
#include "tevodiag_msi.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwbus_i.h"
#include "tevoapi.h"

namespace {

constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_DIAGNOSTICS;
constexpr HWA_DEBUG_MASK kFailure = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;

// Capability dword 0 carries Message Control in its upper half.
constexpr u32 kMsiEnable = 1u << 16;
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
constexpr u32 kMsixUnmasked = 0;

u32 DwordOf(u32 capabilityOffset) {
    return capabilityOffset / 4;
}

// Writes a control dword and reads it back, up to five times; a word that never reads back stays as
// the last write left it. `site` names the write in the retry message.
void WriteControlVerified(HWA_DEVICE_LOCATION* location, u32 dword, u32 value, int site) {
    for (u32 attempt = 0; attempt < TEVO_MSI_CONTROL_WRITE_ATTEMPTS; attempt++) {
        (void)HwaWritePciConfig32(location, dword, value);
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
    if (saved != NULL) {
        *saved = control;
    }
    control = enable ? (control | enableBit) : (control & ~enableBit);
    WriteControlVerified(location, dword, control, site);
}

} // namespace

HWA_STATUS _TevolsetPciExpressMsiMode(TEVO_ADAPTER_NODE* node, BOOLEAN selectMsi, BOOLEAN apply,
                                      u32* savedMsiControl, u32* savedMsixControl) {
    if (node == NULL) {
        return 0;
    }
    // A copy, so that nothing here can change the node's own record.
    HWA_DEVICE_LOCATION location = node->DeviceLocation;
    const u32 msi = node->MsiCapabilityOffset;
    const u32 msix = node->MsixCapabilityOffset;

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

    u32 savedMsiControl = 0;
    u32 savedMsixControl = 0;
    (void)_TevolsetPciExpressMsiMode(node, TRUE, TRUE, &savedMsiControl, &savedMsixControl);

    const u32 msiDword = DwordOf(node->MsiCapabilityOffset);
    const u32 messageDwords[kMsiMessageDwords] = {msiDword + kMsiAddressLowDword, msiDword + kMsiAddressHighDword,
                                                  msiDword + kMsiDataDword};
    const u32 message[kMsiMessageDwords] = {static_cast<u32>(node->MsiTargetPhysical),
                                            static_cast<u32>(node->MsiTargetPhysical >> 32),
                                            TEVO_MSI_TEST_MESSAGE_DATA};
    u32 savedMessage[kMsiMessageDwords] = {};
    for (u32 k = 0; k < kMsiMessageDwords; k++) {
        (void)HwaReadPciConfig32(&location, messageDwords[k], &savedMessage[k]);
        (void)HwaWritePciConfig32(&location, messageDwords[k], message[k]);
    }

    u32 bit = 0;
    for (; bit < TEVO_MSI_CAUSE_BITS; bit++) {
        if (causeList[bit] == 0) {
            continue;
        }
        const u32 mask = 1u << bit;
        HwaKMemset(node->MsiTargetPage, 0, sizeof(u16));

        u32 cause = 0;
        (void)HwaWriteMacRegister32(handle, maskClearRegister, 0xFFFFFFFFu);
        HwaDelayMilliseconds(kSettleMs);
        (void)HwaReadMacRegister32(handle, causeReadRegister, &cause); // clears what is pending
        (void)HwaWriteMacRegister32(handle, maskSetRegister, mask);
        HwaDelayMicroseconds(kMaskSettleUs);

        HwaMaskedDebugPrint(kProgress, " MSI Interrupt Test: Pass %d, Setting ICS for bit %x\n",
                            static_cast<int>(bit), mask);
        (void)HwaWriteMacRegister32(handle, causeSetRegister, mask);
        HwaDelayMilliseconds(kSettleMs);
        cause = 0;
        (void)HwaReadMacRegister32(handle, causeReadRegister, &cause);
        HwaMaskedDebugPrint(kProgress, " MSI Interrupt Test: Pass %d, Read ICR: %x\n", static_cast<int>(bit),
                            cause);
        if ((cause & mask) == 0) {
            HwaMaskedDebugPrint(kFailure,
                                " MSI Interrupt Test: Failed. The ICR did not respond to the ICS trigger for bit %d\n",
                                static_cast<int>(mask));
            break;
        }

        u16 received = 0;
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
    for (u32 k = 0; k < kMsiMessageDwords; k++) {
        (void)HwaWritePciConfig32(&location, messageDwords[k], savedMessage[k]);
    }
    return status;
}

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
                const u32 index = TEVO_MSIX_VECTOR_DWORDS * i + word;
                (void)HwaWriteMsixTable32(handle, index, savedTable[index]);
                HwaDelayMicroseconds(kTableSettleUs);
            }
        }
        return vectors;
    }

    for (u32 i = 0; i < vectors; i++) {
        for (u32 word = 0; word < TEVO_MSIX_VECTOR_DWORDS; word++) {
            const u32 index = TEVO_MSIX_VECTOR_DWORDS * i + word;
            savedTable[index] = 0;
            (void)HwaReadMsixTable32(handle, index, &savedTable[index]);
            HwaDelayMicroseconds(kTableSettleUs);
        }
    }
    for (u32 i = 0; i < vectors; i++) {
        const u32 entry[TEVO_MSIX_VECTOR_DWORDS] = {static_cast<u32>(records[i].PhysicalAddress),
                                                    static_cast<u32>(records[i].PhysicalAddress >> 32),
                                                    records[i].InvertedBit, kMsixUnmasked};
        for (u32 word = 0; word < TEVO_MSIX_VECTOR_DWORDS; word++) {
            (void)HwaWriteMsixTable32(handle, TEVO_MSIX_VECTOR_DWORDS * i + word, entry[word]);
            HwaDelayMicroseconds(kTableSettleUs);
        }
    }
    for (u32 i = 0; i < vectors; i++) {
        HwaKMemset(reinterpret_cast<void*>(records[i].VirtualAddress), 0, sizeof(u32));
    }
    return vectors;
}
