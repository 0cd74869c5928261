// The reset waits both 100-gigabit families run.
#include "lor_reset.h"

#include "device_i.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lor_osdep.h"

namespace {

bool ResetInProgress(HWA_ADAPTER_HANDLE back) {
    return (_HwaReadMacReg(back, LOR_GLGEN_RSTAT) & LOR_GLGEN_RSTAT_DEVSTATE_MASK) != 0;
}

bool ResetDone(u32 uld) {
    return (uld & LOR_GLNVM_ULD_DONE_MASK) == LOR_GLNVM_ULD_DONE_MASK;
}

} // namespace

s32 lor_wait_global_reset(HWA_ADAPTER_HANDLE back, const lor_reset_pace* pace) {
    const u32 limit = (_HwaReadMacReg(back, LOR_GLGEN_RSTCTL) & LOR_GLGEN_RSTCTL_GRSTDEL_MASK) +
                      LOR_GLOBAL_RESET_EXTRA_POLLS;
    bool settled = false;
    for (u32 i = 0; i < limit && !settled; i++) {
        if (pace->wait_before_state_read) {
            HwaDelayMilliseconds(LOR_GLOBAL_RESET_POLL_MS);
            settled = !ResetInProgress(back);
        } else {
            settled = !ResetInProgress(back);
            if (!settled) {
                HwaDelayMilliseconds(LOR_GLOBAL_RESET_POLL_MS);
            }
        }
    }
    if (!settled) {
        lor_print("Global reset polling failed to complete.\n");
        return LOR_ERR_RESET_FAILED;
    }
    u32 uld = 0;
    for (u32 poll = 0; poll < LOR_RESET_DONE_POLLS; poll++) {
        uld = _HwaReadMacReg(back, LOR_GLNVM_ULD);
        if (ResetDone(uld)) {
            lor_print("Global reset processes done. %d\n", poll);
            return LOR_SUCCESS;
        }
        HwaDelayMilliseconds(pace->done_poll_ms);
    }
    lor_print("Wait for Reset Done timed out. GLNVM_ULD = 0x%x\n",
              pace->print_done_bits_only ? uld & LOR_GLNVM_ULD_DONE_MASK : uld);
    return LOR_ERR_RESET_FAILED;
}

s32 lor_reset_pf(HWA_ADAPTER_HANDLE back, const lor_reset_pace* pace) {
    if (ResetInProgress(back) || !ResetDone(_HwaReadMacReg(back, LOR_GLNVM_ULD))) {
        // A global reset resets the PF too: wait for it instead.
        return lor_wait_global_reset(back, pace) != LOR_SUCCESS ? LOR_ERR_RESET_FAILED : LOR_SUCCESS;
    }
    // A trigger that cannot be read is not written back: the reset did not start, and the polls below
    // would otherwise see no reset in progress and call it done.
    if (_HwaModifyMacReg(back, LOR_PFGEN_CTRL, 0, LOR_PFGEN_CTRL_PFSWR) != HWA_SUCCESS) {
        return LOR_ERR_RESET_FAILED;
    }
    for (u32 poll = 0; poll < LOR_RESET_DONE_POLLS; poll++) {
        if ((_HwaReadMacReg(back, LOR_PFGEN_CTRL) & LOR_PFGEN_CTRL_PFSWR) == 0) {
            return LOR_SUCCESS;
        }
        HwaDelayMilliseconds(pace->pf_poll_ms);
    }
    lor_print("PF reset polling failed to complete.\n");
    return LOR_ERR_RESET_FAILED;
}
