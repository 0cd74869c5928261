// Receive-control register access (quillo_rx_ctl.h).
#include "quillo_rx_ctl.h"

#include "device_i.h"
#include "hwaprim.h"
#include "quillo_aq_cmd.h"

namespace {

// Direct access before API 1.5 and on the second generation; the firmware otherwise.
bool Direct(const quillo_hw* hw) {
    return (hw->aq.api_maj_ver == 1 && hw->aq.api_min_ver < 5) || hw->mac_type == QUILLO_MAC_G2;
}

// One firmware access, sent again while the firmware asks to try again.
template <class Send> quillo_status_code SendWithRetries(quillo_hw* hw, Send send) {
    quillo_status_code status = send();
    for (u32 sends = 1; hw->aq.asq_last_status == QUILLO_AQ_RC_EAGAIN && sends < QUILLO_RX_CTL_SENDS;
         sends++) {
        HwaDelayMilliseconds(1);
        status = send();
    }
    return status;
}

} // namespace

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

void quillo_write_rx_ctl(quillo_hw* hw, u32 reg, u32 value) {
    if (!Direct(hw)) {
        if (SendWithRetries(hw, [&] { return quillo_aq_rx_ctl_write(hw, reg, value, NULL); }) ==
            QUILLO_STATUS_OK) {
            return;
        }
    }
    _HwaWriteMacReg(hw->back, reg, value);
}
