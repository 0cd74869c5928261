// The completion events of NVM update and write-activate commands.
#include "lorvo_nvm_wait.h"

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorcore/lor_nvm_wait.h"
#include "lorvo_flash.h"
#include "lorvo_i.h"
#include "shared/lorvo_cmd.h"
#include "shared/lorvo_controlq.h"
#include "shared/lorvo_nvm.h"
#include "shared/lorvo_status.h"

namespace {

constexpr HWA_DEBUG_MASK kProgressMask = HWA_DEBUG_FLASH;

// Each round waits 50 us and counts 100; an empty ring waits 100 us more and counts 100 more. The wait
// gives up once the count reaches the limit while no further event is pending.
constexpr lor_nvm_wait_pace kPace = {
    .round_us = 50,
    .round_count = 100,
    .empty_us = 100,
    .empty_count = 100,
    .count_limit = 80000000,
    .failure_limit = 0,
};
// The bit of an update event's command flags that asks for a PCIe reset rather than a power cycle.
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

struct UpdateCommand {
    u8 module;
    u32 offset;
    u16 length;
};

BOOLEAN IsUpdateEvent(const lorvo_aq_desc* desc, const void* context) {
    const auto* command = static_cast<const UpdateCommand*>(context);
    return desc->opcode == LORVO_AQC_OPC_NVM_UPDATE &&
                   lorvo_cmd_get16(desc, kModuleType) == command->module &&
                   lorvo_cmd_get16(desc, kLength) == command->length && EventOffset(desc) == command->offset
               ? TRUE
               : FALSE;
}

BOOLEAN IsWriteActivateEvent(const lorvo_aq_desc* desc, const void*) {
    return desc->opcode == LORVO_AQC_OPC_NVM_WRITE_ACTIVATE ? TRUE : FALSE;
}

HWA_STATUS WaitForEvent(lorvo_hw* hw, lor_nvm_event_match match, const void* context, lorvo_aq_desc* answer) {
    return lor_wait_for_nvm_event(&lorvo_cq_family, hw->back, hw, &hw->cq[0], &kPace, match, context, answer);
}

} // namespace

HWA_STATUS _HwaLorvoWaitForNvmCommandCompletion(HWA_ADAPTER_HANDLE handle, u8 module, u32 offset,
                                                u16 length) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u8 pointerWord = 0;
    const bool mainModule =
        HwaGetFlashModulePointerOffset(handle, LORVO_NVM_MODULE_14, &pointerWord) == HWA_SUCCESS &&
        pointerWord == module;
    if (iface->CsrMode) {
        // The mailbox answered the command when it was done, but its answer does not say which reset the
        // new main module needs: the user is told the one that covers both.
        if (mainModule) {
            iface->RequiredResetType = HWA_LORVO_RESET_POWER_CYCLE;
            HwaMaskedDebugPrint(kProgressMask, "Required reset type: POR\n");
        }
        return HWA_SUCCESS;
    }
    const UpdateCommand command = {module, offset, length};
    lorvo_aq_desc answer;
    const HWA_STATUS status = WaitForEvent(&iface->Hw, IsUpdateEvent, &command, &answer);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (mainModule) {
        if ((lorvo_cmd_get8(&answer, kCommandFlags) & kResetPerstBit) == 0) {
            iface->RequiredResetType = HWA_LORVO_RESET_POWER_CYCLE;
            HwaMaskedDebugPrint(kProgressMask, "Required reset type: POR\n");
        } else {
            iface->RequiredResetType = HWA_LORVO_RESET_REBOOT;
            HwaMaskedDebugPrint(kProgressMask, "Required reset type: PERST\n");
        }
    }
    HwaMaskedDebugPrint(kProgressMask, "Flash update complet.\n");
    return HWA_SUCCESS;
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
    // An activation the firmware reports as failed did not commit the shadow RAM.
    const HWA_STATUS status = WaitForEvent(&iface->Hw, IsWriteActivateEvent, NULL, NULL);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(kProgressMask, "Write activate completed.\n");
    }
    return status;
}
