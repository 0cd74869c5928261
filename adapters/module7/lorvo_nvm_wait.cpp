// The completion events of NVM update and write-activate commands.
#include "lorvo_nvm_wait.h"

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorvo_flash.h"
#include "lorvo_i.h"
#include "shared/lorvo_cmd.h"
#include "shared/lorvo_controlq.h"
#include "shared/lorvo_nvm.h"
#include "shared/lorvo_status.h"

namespace {

constexpr HWA_DEBUG_MASK kReceiveErrorMask = HWA_DEBUG_EEPROM | HWA_DEBUG_FLASH;
constexpr HWA_DEBUG_MASK kConfirmErrorMask = HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH;
constexpr HWA_DEBUG_MASK kProgressMask = HWA_DEBUG_FLASH;

// Each round waits 50 us and counts 100; an empty ring waits 100 us more and counts 100 more. The wait
// gives up once the count reaches the limit while no further event is pending.
constexpr u32 kRoundWaitUs = 50;
constexpr u32 kRoundCount = 100;
constexpr u32 kEmptyWaitUs = 100;
constexpr u32 kEmptyCount = 100;
constexpr u32 kElapsedLimit = 80000000;
// Past the limit, events still pending are drained only this far, so a firmware that never stops
// posting cannot hold the caller for ever.
constexpr u32 kDrainLimit = 4096;
// The main NVM module, whose update tells which reset the new firmware needs.
constexpr u8 kResetPerstBit = 0x01;

// The NVM command parameter bytes of an event (the layout of the command it answers).
constexpr u32 kOffsetLow = LORVO_AQ_PARAM0 + 0;
constexpr u32 kOffsetHigh = LORVO_AQ_PARAM0 + 2;
constexpr u32 kCommandFlags = LORVO_AQ_PARAM0 + 3;
constexpr u32 kModuleType = LORVO_AQ_PARAM0 + 4;
constexpr u32 kLength = LORVO_AQ_PARAM0 + 6;

u32 EventOffset(const lorvo_aq_desc* desc) {
    return lorvo_cmd_get16(desc, kOffsetLow) | static_cast<u32>(lorvo_cmd_get8(desc, kOffsetHigh)) << 16;
}

enum class Answer { None, Done, Failed };

// Takes events from the admin queue's receive ring until `match` answers, or the wait runs out.
template <class Match> HWA_STATUS WaitForEvent(lorvo_hw* hw, Match match) {
    lorvo_ctl_q_info* cq = &hw->cq[0];
    HWA_STATUS result = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    u32 elapsed = 0;
    u32 drained = 0;
    u16 pending = 0;
    do {
        HwaDelayMicroseconds(kRoundWaitUs);
        elapsed += kRoundCount;
        lorvo_rq_event event = {};
        pending = 0;
        const lorvo_status status = lorvo_ctl_q_receive_event(hw, cq, &event, &pending);
        if (status == LORVO_ERR_AQ_NO_WORK) {
            HwaDelayMicroseconds(kEmptyWaitUs);
            elapsed += kEmptyCount;
        } else if (status != LORVO_SUCCESS) {
            HwaMaskedDebugPrint(kReceiveErrorMask, "ERROR: SC error %d on CQ (CQ retval: 0x%X) \n", status,
                                cq->rq_last_status);
        } else {
            const Answer answer = match(&event.desc);
            if (answer != Answer::None) {
                result = answer == Answer::Done ? HWA_SUCCESS : HWA_ADMIN_QUEUE_COMMAND_FAILED;
                break;
            }
        }
        if (elapsed >= kElapsedLimit && pending != 0) {
            drained++;
        }
    } while (elapsed < kElapsedLimit || (pending != 0 && drained < kDrainLimit));
    if (result != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kConfirmErrorMask, "ERROR: Failed to confirm CQ NVM cmd 0x%X - %s\n", result,
                            HwaGetStatusText(result));
    }
    return result;
}

} // namespace

HWA_STATUS _HwaLorvoWaitForNvmCommandCompletion(HWA_ADAPTER_HANDLE handle, u8 module, u32 offset,
                                                u16 length) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->CsrMode) {
        return HWA_SUCCESS; // the mailbox answered the command when it was done
    }
    return WaitForEvent(&iface->Hw, [&](const lorvo_aq_desc* desc) {
        if (desc->opcode != LORVO_AQC_OPC_NVM_UPDATE || lorvo_cmd_get16(desc, kModuleType) != module ||
            lorvo_cmd_get16(desc, kLength) != length || EventOffset(desc) != offset) {
            return Answer::None;
        }
        if (desc->retval != 0) {
            return Answer::Failed;
        }
        u8 pointerWord = 0;
        if (HwaGetFlashModulePointerOffset(handle, LORVO_NVM_MODULE_14, &pointerWord) == HWA_SUCCESS &&
            pointerWord == module) {
            if ((lorvo_cmd_get8(desc, kCommandFlags) & kResetPerstBit) == 0) {
                iface->RequiredResetType = HWA_LORVO_RESET_POWER_CYCLE;
                HwaMaskedDebugPrint(kProgressMask, "Required reset type: POR\n");
            } else {
                iface->RequiredResetType = HWA_LORVO_RESET_REBOOT;
                HwaMaskedDebugPrint(kProgressMask, "Required reset type: PERST\n");
            }
        }
        HwaMaskedDebugPrint(kProgressMask, "Flash update complet.\n");
        return Answer::Done;
    });
}

HWA_STATUS _HwaLorvoWaitForWriteActivateCompletion(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->CsrMode) {
        HwaMaskedDebugPrint(kProgressMask, "Tools Q is in CSR, there's no need to wait for completion.\n");
        return HWA_SUCCESS;
    }
    return WaitForEvent(&iface->Hw, [](const lorvo_aq_desc* desc) {
        if (desc->opcode != LORVO_AQC_OPC_NVM_WRITE_ACTIVATE) {
            return Answer::None;
        }
        // An activation the firmware reports as failed did not commit the shadow RAM.
        if (desc->retval != 0) {
            return Answer::Failed;
        }
        HwaMaskedDebugPrint(kProgressMask, "Write activate completed.\n");
        return Answer::Done;
    });
}
