// Multispeed fibre link set-up and the module's soft rate select.
#include "tundro_multispeed.h"

#include "hwaprim.h"
#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_i2c.h"

namespace {

// Milliseconds BringUp waits between the rate select and the MAC link set-up, so that the module
// can settle at the new rate before the MAC starts on it.
constexpr u32 kRateSettleMs = 40;
constexpr u32 kLinkCheckMs = 100;

// Points the module at `speed` where its rate select is the port's to set.
void SelectRate(tundro_hw* hw, u32 speed, const char* caller) {
    // An unexpected media type is only printed: nothing is returned, and BringUp goes on to the
    // MAC link all the same.
    switch (tundro_get_media_type(hw)) {
    case tundro_media_type_fiber:
    case tundro_media_type_fiber_fixed:
        tundro_set_rate_select_speed(hw, speed);
        break;
    case tundro_media_type_fiber_qsfp:
        break; // a QSFP+ module selects its rate itself
    default:
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Unexpected media type.\n", caller);
        break;
    }
}

// Rate, MAC link and a laser flap at one speed.
s32 BringUp(tundro_hw* hw, u32 speed, bool autoneg_wait, const char* caller) {
    SelectRate(hw, speed, caller);
    HwaDelayMilliseconds(kRateSettleMs);
    const s32 status = tundro_setup_mac_link(hw, speed, autoneg_wait);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // The laser is flapped only once the MAC is set up for the new speed; a failed set-up has
    // already returned and leaves the laser alone.
    tundro_flap_tx_laser(hw);
    return TUNDRO_SUCCESS;
}

} // namespace

// Success means that no call failed, not that a link came up: a single speed that finds no partner
// also returns TUNDRO_SUCCESS, so the link state has to be asked for separately.
s32 tundro_setup_mac_link_multispeed_fiber(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    TUNDRO_ENTER();
    u32 supported = 0;
    bool autoneg = false;
    s32 status = tundro_get_link_capabilities(hw, &supported, &autoneg);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // Asking for 10G and 1G on a link that supports only 1G leaves 1G, so the 10G attempt is
    // skipped and `tried` ends at 1.
    speed &= supported;
    // No requested speed the link can run: nothing to try, and nothing set up is no success.
    if ((speed & (TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL)) == 0) {
        return TUNDRO_ERR_LINK_SETUP;
    }

    u32 highest = 0;
    u32 tried = 0;
    u32 link_speed = 0;
    bool link_up = false;
    if ((speed & TUNDRO_LINK_SPEED_10GB_FULL) != 0) {
        tried++;
        highest = TUNDRO_LINK_SPEED_10GB_FULL;
        status = BringUp(hw, TUNDRO_LINK_SPEED_10GB_FULL, autoneg_wait, __func__);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
        // Up to 5 checks 100 ms apart give 10G about half a second; the loop ends early as soon as
        // the link is up.
        for (u32 i = 0; i < TUNDRO_MULTISPEED_10G_CHECKS && !link_up; i++) {
            HwaDelayMilliseconds(kLinkCheckMs);
            status = tundro_check_link(hw, &link_speed, &link_up, false);
            if (status != TUNDRO_SUCCESS) {
                return status;
            }
        }
    }
    if (!link_up && (speed & TUNDRO_LINK_SPEED_1GB_FULL) != 0) {
        tried++;
        if (highest == 0) {
            highest = TUNDRO_LINK_SPEED_1GB_FULL;
        }
        status = BringUp(hw, TUNDRO_LINK_SPEED_1GB_FULL, autoneg_wait, __func__);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
        HwaDelayMilliseconds(kLinkCheckMs);
        status = tundro_check_link(hw, &link_speed, &link_up, false);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
    }
    // Nothing came up: settle on the highest speed tried.
    if (!link_up && tried > 1) {
        // This call gets a single speed, so its own `tried` is at most 1 and it can't recurse
        // again.
        status = tundro_setup_mac_link_multispeed_fiber(hw, highest, autoneg_wait);
    }
    // Written after the nested call, which stored only `highest`, so the full set of usable
    // requested speeds is what remains. The direct error returns above leave the old value.
    hw->phy.autoneg_advertised = speed & (TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL);
    return status;
}

// Takes exactly one speed; a combination of flags lands in the default case and changes nothing.
// RS0 is written before RS1, so a failure at RS1 leaves RS0 already changed, and the caller hears
// of it only through the message.
void tundro_set_soft_rate_select_speed(tundro_hw* hw, u32 speed) {
    TUNDRO_ENTER();
    u8 rs = 0;
    switch (speed) {
    case TUNDRO_LINK_SPEED_10GB_FULL:
        rs = TUNDRO_SFF_SOFT_RS_SELECT_10G;
        break;
    case TUNDRO_LINK_SPEED_1GB_FULL:
        rs = TUNDRO_SFF_SOFT_RS_SELECT_1G;
        break;
    default:
        TUNDRO_MSG("Invalid fixed module speed\n");
        return;
    }
    u8 value = 0;
    if (tundro_read_i2c_byte(hw, TUNDRO_SFF_SFF_8472_OSCB, TUNDRO_I2C_EEPROM_DEV_ADDR2, &value) !=
        TUNDRO_SUCCESS) {
        TUNDRO_MSG("Failed to read Rx Rate Select RS0\n");
        return;
    }
    // Only the mask bit 0x08 changes: 0x51 becomes 0x59 for 10G, and 0x59 goes back to 0x51 for
    // 1G.
    value = u8((value & ~TUNDRO_SFF_SOFT_RS_SELECT_MASK) | rs);
    if (tundro_write_i2c_byte(hw, TUNDRO_SFF_SFF_8472_OSCB, TUNDRO_I2C_EEPROM_DEV_ADDR2, value) !=
        TUNDRO_SUCCESS) {
        TUNDRO_MSG("Failed to write Rx Rate Select RS0\n");
        return;
    }
    if (tundro_read_i2c_byte(hw, TUNDRO_SFF_SFF_8472_ESCB, TUNDRO_I2C_EEPROM_DEV_ADDR2, &value) !=
        TUNDRO_SUCCESS) {
        TUNDRO_MSG("Failed to read Rx Rate Select RS1\n");
        return;
    }
    value = u8((value & ~TUNDRO_SFF_SOFT_RS_SELECT_MASK) | rs);
    if (tundro_write_i2c_byte(hw, TUNDRO_SFF_SFF_8472_ESCB, TUNDRO_I2C_EEPROM_DEV_ADDR2, value) !=
        TUNDRO_SUCCESS) {
        TUNDRO_MSG("Failed to write Rx Rate Select RS1\n");
    }
}
