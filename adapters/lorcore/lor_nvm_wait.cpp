// The completion wait of NVM commands both 100-gigabit families run.
#include "lor_nvm_wait.h"

#include "hwadebug.h"
#include "hwaprim.h"

namespace {

constexpr HWA_DEBUG_MASK kReceiveErrorMask = HWA_DEBUG_EEPROM | HWA_DEBUG_FLASH;
constexpr HWA_DEBUG_MASK kConfirmErrorMask = HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH;

} // namespace

HWA_STATUS lor_wait_for_nvm_event(const lor_cq_family* family, HWA_ADAPTER_HANDLE back, void* hw,
                                  lor_ctl_q_info* cq, const lor_nvm_wait_pace* pace,
                                  lor_nvm_event_match match, const void* context, lor_aq_desc* answer) {
    HWA_STATUS result = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    u32 count = 0;
    u32 drained = 0;
    u32 failures = 0;
    u16 pending = 0;
    do {
        HwaDelayMicroseconds(pace->round_us);
        count += pace->round_count;
        lor_rq_event event = {};
        pending = 0;
        const s32 status = lor_cq_receive(family, back, hw, cq, &event, &pending);
        // A family may deliver an event that carries the error flag as a failed receive: it is still the
        // event, and may be the awaited one.
        const bool delivered = status == LOR_SUCCESS ||
                               (status == LOR_ERR_AQ_ERROR && (event.desc.flags & LOR_AQ_FLAG_ERR) != 0);
        if (status == LOR_ERR_AQ_NO_WORK) {
            failures = 0;
            HwaDelayMicroseconds(pace->empty_us);
            count += pace->empty_count;
        } else if (status != LOR_SUCCESS) {
            HwaMaskedDebugPrint(kReceiveErrorMask, "ERROR: SC error %d on CQ (CQ retval: 0x%X) \n", status,
                                cq->rq_last_status);
            // A queue that only fails would otherwise keep a wait that counts no time going for ever.
            if (!delivered && pace->failure_limit != 0 && ++failures >= pace->failure_limit) {
                break;
            }
        }
        if (delivered) {
            failures = 0;
            if (match(&event.desc, context)) {
                // The firmware's answer: a return code or the error flag says the command failed.
                if (event.desc.retval == 0 && (event.desc.flags & LOR_AQ_FLAG_ERR) == 0) {
                    result = HWA_SUCCESS;
                    if (answer != NULL) {
                        *answer = event.desc;
                    }
                }
                break;
            }
        }
        if (count >= pace->count_limit && pending != 0) {
            drained++;
        }
    } while (count < pace->count_limit || (pending != 0 && drained < LOR_NVM_WAIT_DRAIN_ROUNDS));
    if (result != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kConfirmErrorMask, "ERROR: Failed to confirm CQ NVM cmd 0x%X - %s\n", result,
                            HwaGetStatusText(result));
    }
    return result;
}
