// The 40-gigabit family's shadow-RAM, NVM autoload and admin-queue tests (quillo_d_nvm.h).
#include "quillo_d_nvm.h"

#include <cstring>

#include "device_api.h"
#include "device_api_nvm.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "../quillo_access.h"
#include "../quillo_flash_layout.h"
#include "../quillo_fw.h"
#include "../quillo_i.h"
#include "../quillo_tools_aq.h"
#include "../shared/quillo_adminq.h"
#include "../shared/quillo_aq_cmd.h"
#include "quillo_d.h"

namespace {

constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_DIAGNOSTICS;
constexpr HWA_DEBUG_MASK kFailure = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;

// ---- shadow RAM ------------------------------------------------------------------------------------------

// Whether the second basic bank is the valid one, from the first bank's control word.
bool SecondBankValid(u16 control) {
    return (control & QUILLO_NVM_BANK_VALID_MASK) != QUILLO_NVM_BANK_VALID;
}

bool ReadValidBank(HWA_ADAPTER_HANDLE handle, bool* second) {
    u16 control = 0;
    if (HwaReadFlash16(handle, QUILLO_NVM_BANK0_OFFSET, &control) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kProgress, "ERROR - failed to read first basic bank control word\n");
        return false;
    }
    *second = SecondBankValid(control);
    return true;
}

// One commit of the shadow RAM into the other bank; false (said why) when it fails or the valid bank is
// not `expected` afterwards.
bool CommitInto(HWA_ADAPTER_HANDLE handle, bool expectedSecond) {
    if (HwaUpdateEepromChecksum(handle) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "Shadow RAM test failed: Update SW XSum failed!\n");
        return false;
    }
    bool second = false;
    if (!ReadValidBank(handle, &second)) {
        return false;
    }
    if (second != expectedSecond) {
        HwaMaskedDebugPrint(kFailure, "Shadow RAM test failed: ShadowRAM commit failed!\n");
        return false;
    }
    return true;
}

// ---- autoload structures ---------------------------------------------------------------------------------

// A record: two words (register << 4 | type), then a word w with the count in bits 15:5, the register
// stride's index in bits 4:3 and the data stride's index in bits 2:0.
constexpr u32 kRecordTypeMask = 0xFu;
constexpr u32 kRecordRegisterShift = 4u;
constexpr u32 kRecordHeaderWords = 3u;
constexpr u32 kRecordCountShift = 5u;
constexpr u32 kRecordRegisterStrideShift = 3u;
constexpr u32 kRecordRegisterStrideIndex = 0x3u;
constexpr u32 kRecordDataStrideIndex = 0x7u;
constexpr u32 kAutoloadStrides[8] = {4u, 0x20u, 0x80u, 0u, 2u, 4u, 8u, 0x10u};
// Record types: one register, a block of registers, and two kinds the check passes over.
constexpr u32 kRecordSingle = 1u;
constexpr u32 kRecordBlock = 2u;
constexpr u32 kRecordSkipped = 3u;
constexpr u32 kRecordSkippedWithMasks = 4u;

// The walk reads what it can: a word or register that cannot be read takes part as 0.
u16 Word(HWA_ADAPTER_HANDLE handle, u32 at) {
    u16 value = 0;
    (void)HwaReadEeprom16(handle, at, &value);
    return value;
}

u32 Dword(HWA_ADAPTER_HANDLE handle, u32 at) {
    return static_cast<u32>(Word(handle, at)) | static_cast<u32>(Word(handle, at + 1)) << 16;
}

struct AutoloadTally {
    u32 Mismatches = 0;
    u32 LastRegister = 0; // the last values compared
    u32 LastNvm = 0;

    bool Compare(u32 csr, u32 nvm) {
        LastRegister = csr;
        LastNvm = nvm;
        if (csr == nvm) {
            return true;
        }
        Mismatches++;
        return false;
    }
};

// ---- admin queue -----------------------------------------------------------------------------------------

const HWA_STATUS kAqFailed = HWA_ADMIN_QUEUE_COMMAND_FAILED;

// Waits for the loopback's echo (events of other commands are passed over): whether it came back with
// return 0 and the round in its cookie.
bool AwaitEcho(HWA_ADAPTER_HANDLE handle, u32 phase) {
    quillo_aq_desc echo{};
    return _HwaQuilloWaitForAqEvent(handle, TEVO_QUILLO_AQ_LOOPBACK_OPCODE, TEVO_QUILLO_AQ_EVENT_TIMEOUT_MS,
                                    &echo, sizeof(echo)) == HWA_SUCCESS &&
           echo.cookie_low == phase;
}

// One round on a fresh queue: 2 × phase loopback commands, each sent and echoed before the next.
HWA_STATUS RunLoopbackPhase(HWA_ADAPTER_HANDLE handle, u32 phase) {
    HWA_STATUS status = HwaInitializeAdminQ(handle, TEVO_QUILLO_AQ_TEST_ENTRIES);
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloWithToolsAq(handle, [&](quillo_hw* hw) -> HWA_STATUS {
            for (u32 n = 0; n < phase * TEVO_QUILLO_AQ_TEST_COMMANDS_PER_PHASE; n++) {
                quillo_aq_desc desc;
                quillo_fill_default_direct_cmd_desc(&desc, TEVO_QUILLO_AQ_LOOPBACK_OPCODE);
                desc.cookie_high = 0;
                desc.cookie_low = phase;
                // A command that was not sent fails the round as surely as one that was not echoed.
                if (quillo_aq_send_with_recovery(hw, &desc, NULL, 0, NULL) != QUILLO_STATUS_OK ||
                    !AwaitEcho(handle, phase)) {
                    return kAqFailed;
                }
            }
            return HWA_SUCCESS;
        });
        if (status != HWA_SUCCESS) {
            status = kAqFailed;
        }
    } else {
        status = kAqFailed;
    }
    (void)HwaShutdownAdminQ(handle);
    return status;
}

} // namespace

// ---- shadow RAM ------------------------------------------------------------------------------------------

HWA_STATUS _TevoQuilloTestShadowRam(TEVO_ADAPTER_NODE* node) {
    if (node == NULL || _TevoQuilloInterfaceOf(node) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const HWA_STATUS failed = _TevoMakeStatus(TEVO_STATUS_FLASH_TEST_FAILED);
    HwaMaskedDebugPrint(kProgress, "Shadow RAM test: Verifying firmware status.");
    u32 firmware = 0;
    if (HwaGetFirmwareStatus(handle, &firmware) != HWA_SUCCESS || firmware != 0) {
        // Without a running firmware nothing would commit the shadow RAM: the flash is left alone.
        HwaMaskedDebugPrint(kFailure, "Shadow RAM test failed: Flash not present or not valid!\n");
        return failed;
    }
    bool startedSecond = false;
    if (!ReadValidBank(handle, &startedSecond)) {
        return failed;
    }
    // Each commit writes the bank that is not valid and makes it the valid one: two of them come back to
    // the bank the test started from.
    if (!CommitInto(handle, !startedSecond) || !CommitInto(handle, startedSecond)) {
        return failed;
    }
    return HWA_SUCCESS;
}

// ---- NVM autoload ----------------------------------------------------------------------------------------

HWA_STATUS _TevoQuilloTestResetAndCheckNvmAutoLoad(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(kProgress, "%s", "_TevoQuilloTestResetAndCheckNvmAutoLoad");
    const HWA_STATUS reset = HwaResetAdapterEx(handle, HWA_QUILLO_RESET_GLOBAL);
    if (reset != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "ERROR: Reset (0x%X) falied.\n", HWA_QUILLO_RESET_GLOBAL);
        return reset;
    }
    const HWA_STATUS status = _TevoQuilloVerifyNvmAutoLoad(handle, HWA_QUILLO_RESET_GLOBAL);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "ERROR: Autoload verification failed.\n");
    }
    return status;
}

HWA_STATUS _TevoQuilloVerifyNvmAutoLoad(HWA_ADAPTER_HANDLE handle, u32 resetType) {
    HwaMaskedDebugPrint(kProgress, "%s: for reset type 0x%X\n", "_TevoQuilloVerifyNvmAutoLoad", resetType);
    switch (resetType) {
    case HWA_QUILLO_RESET_GLOBAL:
        return _TevoQuilloVerifyNvmAutoLoadModule(handle, TEVO_QUILLO_AUTOLOAD_GLOBAL_POINTER);
    case HWA_QUILLO_RESET_CORE:
        return _TevoQuilloVerifyNvmAutoLoadModule(handle, TEVO_QUILLO_AUTOLOAD_CORE_POINTER);
    default:
        return HWA_PARAMETER_INVALID;
    }
}

HWA_STATUS _TevoQuilloVerifyNvmAutoLoadModule(HWA_ADAPTER_HANDLE handle, u32 pointerWord) {
    HwaMaskedDebugPrint(kProgress, "%s: for module offset 0x%X\n", "_TevoQuilloVerifyNvmAutoLoadModule",
                        pointerWord);
    u16 pointer = 0;
    const HWA_STATUS read = HwaReadEeprom16(handle, pointerWord, &pointer);
    if (read != HWA_SUCCESS) {
        return read;
    }
    // Positions are word numbers of the shadow RAM; a structure's length and counts come from the NVM and
    // are at most 16 bits, so the walk stays well inside 32 bits and ends.
    const u32 end = static_cast<u32>(pointer) + Word(handle, pointer);
    AutoloadTally tally;
    u32 at = static_cast<u32>(pointer) + 1;
    while (at < end) {
        const u32 head = Dword(handle, at);
        const u32 w = Word(handle, at + 2);
        at += kRecordHeaderWords;
        u32 offset = head >> kRecordRegisterShift;
        const u32 count = w >> kRecordCountShift;
        switch (head & kRecordTypeMask) {
        case kRecordSingle:
            // One more word: the value's high half.
            (void)tally.Compare(_HwaReadMacReg(handle, offset), w | static_cast<u32>(Word(handle, at)) << 16);
            at += 1;
            break;
        case kRecordBlock:
            for (u32 i = 0; i < count; i++, at += 2) {
                const u32 nvm = Dword(handle, at);
                const u32 csr = _HwaReadMacReg(handle, offset);
                if (!tally.Compare(csr, nvm)) {
                    HwaMaskedDebugPrint(
                        kFailure,
                        "ERROR: auto load (%d) structure offset 0x%X to reg 0x%X. CSR: 0x%X != "
                        "NVM: 0x%X\n",
                        static_cast<int>(i), at, offset, csr, nvm);
                }
                offset += kAutoloadStrides[(w >> kRecordRegisterStrideShift) & kRecordRegisterStrideIndex];
            }
            break;
        case kRecordSkipped:
            at += count * 2 * kAutoloadStrides[w & kRecordDataStrideIndex];
            break;
        case kRecordSkippedWithMasks:
            at += count * 2 * kAutoloadStrides[w & kRecordDataStrideIndex] + 2 * count * 2;
            break;
        default:
            break;
        }
    }
    if (tally.Mismatches <= TEVO_QUILLO_AUTOLOAD_MISMATCHES_ALLOWED) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(kFailure, "ERROR: auto load structure offset 0x%X. CSR: 0x%X != NVM: 0x%X\n", at,
                        tally.LastRegister, tally.LastNvm);
    return _TevoMakeStatus(TEVO_STATUS_NVM_AUTOLOAD_TEST_FAILED);
}

// ---- admin queue -----------------------------------------------------------------------------------------

HWA_STATUS _TevoQuilloTestAdminQueue(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    quillo_hw* hw = &iface->head.hw;
    HwaMaskedDebugPrint(kProgress, "Starting Admin Queue test");
    // The test sizes the queue itself; the adapter gets its own size back with the reset at the end.
    const u16 sendEntries = hw->aq.num_asq_entries;
    const u16 receiveEntries = hw->aq.num_arq_entries;

    HWA_STATUS result = kAqFailed;
    (void)HwaShutdownAdminQ(handle);
    HWA_STATUS status = HwaInitializeAdminQ(handle, TEVO_QUILLO_AQ_TEST_ENTRIES);
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloWithToolsAq(handle, [](quillo_hw* aq) -> HWA_STATUS {
            return quillo_aq_get_firmware_version(aq, NULL, NULL, NULL, NULL, NULL, NULL) == QUILLO_STATUS_OK
                       ? HWA_SUCCESS
                       : kAqFailed;
        });
    }
    (void)HwaShutdownAdminQ(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "ERROR: Reading FW version failed");
    } else {
        for (u32 phase = 1; phase <= TEVO_QUILLO_AQ_TEST_PHASES; phase++) {
            result = RunLoopbackPhase(handle, phase);
            if (result != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kFailure, "ERROR: AQ Loopback phase %d test failed",
                                    static_cast<int>(phase));
                break;
            }
        }
    }
    hw->aq.num_asq_entries = sendEntries;
    hw->aq.num_arq_entries = receiveEntries;
    const HWA_STATUS reset = HwaResetAdapter(handle);
    return result != HWA_SUCCESS ? result : reset;
}
