// The alternate structure of a multi-function controller (quillo_alt.h).
#include "quillo_alt.h"

#include "../quillo_osdep.h"
#include "device_i.h"
#include "hwaprim.h"
#include "quillo_adminq.h"
#include "quillo_aq_cmd.h"
#include "quillo_aq_nvm.h"
#include "quillo_regs.h"

namespace {

// After the core reset the firmware first ignores the host for this long.
constexpr u32 kCoreResetSettleMs = 1000;
// Then its return is polled this often, this many times.
constexpr u32 kCoreResetPolls = 101;
constexpr u32 kCoreResetPollMs = 50;
// The pauses around resuming the admin queue.
constexpr u32 kResumePauseMs = 100;

// Reports one command of the structure the way each of the two steps words it.
void Report(quillo_hw* hw, const char* function, quillo_status_code status, u16 opcode, const char* what) {
    if (status == QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: AQ command sent Status : Success\n", function);
    } else if (status == QUILLO_STATUS_AQ_ERROR) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: AQ command %s failed Opcode %x AQ Error: %d\n",
                            function, what, opcode, hw->aq.asq_last_status);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: AQ command %s failed Opcode %x Status: %d\n",
                            function, what, opcode, status);
    }
}

// The reset trigger goes through the module where it may not be written directly.
void WriteThroughModule(quillo_hw* hw, u32 offset, u32 value) {
    const quillo_module_hooks* module = hw->module;
    if (module != NULL && module->write_register_aq != NULL) {
        (void)module->write_register_aq(hw->back, offset, value);
    } else {
        _HwaWriteMacReg(hw->back, offset, value);
    }
}

} // namespace

quillo_status_code quillo_configure_alternate_structure(quillo_hw* hw, u32 pfCount) {
    static const char* const kName = "quillo_configure_alternate_structure";
    // Each PF owns its block of words; a count beyond the device's PFs (the count register's field holds
    // up to 31) names blocks no PF owns.
    if (pfCount > QUILLO_PFS) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Start alt ram config for %d pfs\n", kName, pfCount);
    for (u32 pf = 0; pf < pfCount; pf++) {
        const u32 base = QUILLO_ALT_WORDS_PER_PF * pf;
        const quillo_status_code status =
            quillo_aq_alternate_write(hw, base + QUILLO_ALT_STRUCT_WORD_A, (pf + 1) | QUILLO_ALT_WORD_VALID,
                                      base + QUILLO_ALT_STRUCT_WORD_B, QUILLO_ALT_WORD_VALID);
        Report(hw, kName, status, QUILLO_AQC_ALTERNATE_WRITE, "set outer vlan tag priority");
        if (status == QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE,
                                "%s: PF[%d], after alternate_set_outer _vlan_user_priority , status = 0x%x\n",
                                kName, pf, status);
        }
    }
    BOOLEAN resetNeeded = FALSE;
    const quillo_status_code status = quillo_aq_alternate_write_done(hw, 0, &resetNeeded);
    Report(hw, kName, status, QUILLO_AQC_ALTERNATE_WRITE_DONE, "alternate_write_done");
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: end atr ram config , status = 0x%x\n", kName, status);
    return status;
}

quillo_status_code quillo_init_mfp_altram(quillo_hw* hw, u32 mode) {
    static const char* const kName = "quillo_init_mfp_altram";
    if (hw->pf_id != 0) {
        return QUILLO_STATUS_OK;
    }
    if (mode != QUILLO_MFP_ALTRAM_MODE) {
        return QUILLO_STATUS_CONFIG_ERROR;
    }
    const u32 pfCount = _HwaReadMacReg(hw->back, QUILLO_GLGEN_PF_COUNT) & QUILLO_PF_COUNT_MASK;
    if ((_HwaReadMacReg(hw->back, QUILLO_GLPCI_MFP_MODE) & QUILLO_MFP_FLEX10_ENABLED) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: MFP Flex10 mode disabled\n", kName);
        return QUILLO_STATUS_OK;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: MFP Flex10 mode enabled\n", kName);
    quillo_status_code status = quillo_configure_alternate_structure(hw, pfCount);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }

    // The firmware applies the words at a core reset, which takes the admin queue down with it.
    quillo_disable_adminq_queues(hw);
    WriteThroughModule(hw, QUILLO_GLGEN_RTRIG, QUILLO_RTRIG_CORE);
    HwaDelayMilliseconds(kCoreResetSettleMs);
    status = QUILLO_STATUS_TIMEOUT;
    u32 uld = 0;
    for (u32 poll = 1; poll <= kCoreResetPolls; poll++) {
        uld = _HwaReadMacReg(hw->back, QUILLO_GLNVM_ULD);
        if ((uld & QUILLO_ULD_CORE_DONE) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: wait for CoreR done #%d\n", kName, poll);
            status = QUILLO_STATUS_OK;
            break;
        }
        HwaDelayMilliseconds(kCoreResetPollMs);
    }
    if (status != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: wait for Reset done timeout\n", kName);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: QUILLO_GLNVM_ULD = 0x%x\n", kName, uld);
    HwaDelayMilliseconds(kResumePauseMs);
    // The reset took the admin queue down: a queue that does not come back is the result even after a
    // reset that ended, since no command reaches the firmware any more.
    const quillo_status_code resumed = quillo_resume_aq(hw);
    HwaDelayMilliseconds(kResumePauseMs);
    return status == QUILLO_STATUS_OK ? resumed : status;
}

quillo_status_code quillo_read_pf_alt_ram_words(quillo_hw* hw, u32* word15, u32* word14, BOOLEAN* word14Valid,
                                                BOOLEAN* word15Valid) {
    if (word15 == NULL || word14 == NULL || word14Valid == NULL || word15Valid == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    const u32 base = QUILLO_ALT_WORDS_PER_PF * hw->pf_id;
    u32 first = 0;
    u32 second = 0;
    const quillo_status_code status = quillo_aq_alternate_read(hw, base + QUILLO_ALT_PF_WORD_15, &first,
                                                               base + QUILLO_ALT_PF_WORD_14, &second);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    *word15 = first;
    *word14 = second;
    *word15Valid = (first & QUILLO_ALT_WORD_VALID) != 0 ? TRUE : FALSE;
    *word14Valid = (second & QUILLO_ALT_WORD_VALID) != 0 ? TRUE : FALSE;
    return status;
}
