// Receive-control register access (quillo_rx_ctl.h).
#include "quillo_rx_ctl.h"

#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "quillo_aq_cmd.h"
#include "quillo_aq_switch.h"

namespace {

// Direct access before API 1.5 and on the second generation; the firmware otherwise.
bool Direct(const quillo_hw* hw) {
    // The minor number counts only under major 1: API 1.4 goes direct and 1.5 goes through the
    // firmware, as does 2.0, unless the MAC is second generation, which is direct at any version.
    return (hw->aq.api_maj_ver == 1 && hw->aq.api_min_ver < 5) || hw->mac_type == QUILLO_MAC_G2;
}

// One firmware access, sent again while the firmware asks to try again.
template <class Send> quillo_status_code SendWithRetries(quillo_hw* hw, Send send) {
    quillo_status_code status = send();
    // The count starts at 1 because the first send is already done, so QUILLO_RX_CTL_SENDS limits
    // the total, not the repeats. The loop tests the queue's last status, not the returned one, so
    // any other failure ends it at once.
    for (u32 sends = 1; hw->aq.asq_last_status == QUILLO_AQ_RC_EAGAIN && sends < QUILLO_RX_CTL_SENDS;
         sends++) {
        HwaDelayMilliseconds(1);
        status = send();
    }
    return status;
}

} // namespace

// A firmware read that still fails after its retries falls through to the plain register read, so
// the caller gets a value either way and no error.
u32 quillo_read_rx_ctl(quillo_hw* hw, u32 reg) {
    if (!Direct(hw)) {
        u32 value = 0;
        if (SendWithRetries(hw, [&] { return quillo_aq_rx_ctl_read(hw, reg, &value, NULL); }) ==
            QUILLO_STATUS_OK) {
            return value;
        }
    }
    return _HwaReadMacReg(hw->back, reg);
}

// Takes the same route as the read, with a direct write as the fallback. Nothing is returned, so
// callers cannot tell which path was used.
void quillo_write_rx_ctl(quillo_hw* hw, u32 reg, u32 value) {
    if (!Direct(hw)) {
        if (SendWithRetries(hw, [&] { return quillo_aq_rx_ctl_write(hw, reg, value, NULL); }) ==
            QUILLO_STATUS_OK) {
            return;
        }
    }
    _HwaWriteMacReg(hw->back, reg, value);
}

quillo_status_code quillo_validate_filter_settings(quillo_hw* hw,
                                                   const quillo_filter_control_settings* settings) {
    // The limits are tested before size_c and size_d serve as shift counts below.
    if (settings == NULL || settings->size_c > QUILLO_FILTER_SIZE_C_MAX ||
        settings->size_d > QUILLO_FILTER_SIZE_D_MAX || settings->size_a > QUILLO_FILTER_SIZE_A_MAX ||
        settings->size_b > QUILLO_FILTER_SIZE_B_MAX) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // Sizes are powers of two: size_c 1 and size_d 2 need 2048 + 2048 = 4096. An exact fit with
    // the space read from the register passes.
    const u32 needed = (1024u << settings->size_c) + (512u << settings->size_d);
    const u32 space = _HwaReadMacReg(hw->back, QUILLO_FILTER_SPACE) & QUILLO_FILTER_SPACE_MASK;
    return space < needed ? QUILLO_STATUS_BAD_BUFFER_SIZE : QUILLO_STATUS_OK;
}

// Validates first, so rejected settings leave the register untouched.
quillo_status_code quillo_set_filter_control(quillo_hw* hw, const quillo_filter_control_settings* settings) {
    if (settings == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    const quillo_status_code valid = quillo_validate_filter_settings(hw, settings);
    if (valid != QUILLO_STATUS_OK) {
        return valid;
    }
    u32 value = quillo_read_rx_ctl(hw, QUILLO_PF_FILTER_CONTROL);
    // Old sizes must be cleared, or their bits would mix with the new ones. The three switch bits
    // are not in this mask, so a false switch keeps whatever the register held.
    value &= ~(QUILLO_PFQF_CTL_SIZE_A_MASK | QUILLO_PFQF_CTL_SIZE_B_MASK | QUILLO_PFQF_CTL_SIZE_C_MASK |
               QUILLO_PFQF_CTL_SIZE_D_MASK | QUILLO_PFQF_CTL_SELECTOR);
    value |= settings->size_a | settings->size_b << QUILLO_PFQF_CTL_SIZE_B_SHIFT |
             settings->size_c << QUILLO_PFQF_CTL_SIZE_C_SHIFT |
             settings->size_d << QUILLO_PFQF_CTL_SIZE_D_SHIFT;
    if (settings->selector == QUILLO_FILTER_SELECTOR_ON) {
        value |= QUILLO_PFQF_CTL_SELECTOR;
    }
    value |= (settings->switch_1 ? QUILLO_PFQF_CTL_SWITCH_1 : 0) |
             (settings->switch_2 ? QUILLO_PFQF_CTL_SWITCH_2 : 0) |
             (settings->switch_3 ? QUILLO_PFQF_CTL_SWITCH_3 : 0);
    quillo_write_rx_ctl(hw, QUILLO_PF_FILTER_CONTROL, value);
    return QUILLO_STATUS_OK;
}

// A failure is only logged, and the caller is not told.
void quillo_add_filter_to_drop_tx_flow_control_frames(quillo_hw* hw, u16 seid) {
    if (quillo_aq_add_rem_ethertype_filter(hw, NULL, QUILLO_ETHERTYPE_FLOW_CONTROL,
                                           QUILLO_ETHERTYPE_FILTER_DROP_TX, seid, 0, TRUE, NULL,
                                           NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE,
                            "%s: Ethtype Filter Add failed: Error pruning Tx flow control frames\n",
                            "quillo_add_filter_to_drop_tx_flow_control_frames");
    }
}
