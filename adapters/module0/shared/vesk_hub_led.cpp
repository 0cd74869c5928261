// LEDs of the hub LAN controllers (MAC types 19 to 27): the default identification word from the NVM, the
// on/off images derived from it, and the LED operations.
//
// The I/O hubs (19 to 21) drive the MAC's LED control register with the generic byte-per-LED images, or,
// with the qef PHY, the PHY's LED register. The platform hubs (22 to 27) keep their LEDs in the PHY: four
// 5-bit fields in page 768 register 30. An identification LED is switched with the link-up mode (on) or
// its inverse (off); without link a link-up LED is dark, so on and off flip the invert bit then to keep
// meaning what they say.
#include "vesk_hub.h"
#include "vesk_mac.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

s32 WritePhy(vesk_hw* hw, u32 offset, u16 value) {
    return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, offset, value) : VESK_E_CONFIG;
}

u32 FieldShift(u32 led) {
    return VESK_HUB_LED_FIELD_BITS * led;
}

// The platform hub's LED images: a 5-bit field per LED in the PHY's LED register.
constexpr vesk_led_layout kPhyLeds = {VESK_HUB_LED_FIELD_BITS, VESK_HUB_LED_FIELD_MASK, VESK_HUB_LED_ID_ON,
                                      VESK_HUB_LED_ID_OFF};

// The platform hub's on or off image as the PHY takes it: without link the link-up LEDs are inverted.
s32 WriteLinkAwareLeds(vesk_hw* hw, u32 image) {
    u16 value = static_cast<u16>(image);
    if ((vesk_read_reg(hw, VESK_STATUS) & VESK_STATUS_LINK_UP) == 0) {
        for (u32 led = 0; led < VESK_HUB_LED_PHY_LEDS; led++) {
            const u32 shift = FieldShift(led);
            if (((value >> shift) & VESK_HUB_LED_MODE_MASK) == VESK_HUB_LED_MODE_LINK_UP) {
                value = static_cast<u16>(value ^ (VESK_HUB_LED_IVRT << shift));
            }
        }
    }
    return WritePhy(hw, VESK_HUB_LED_CONFIG, value);
}

// I/O hub: the qef PHY's LED register, or the MAC's LED control register.
s32 IoHubLed(vesk_hw* hw, u16 qefValue, u32 ledctl) {
    if (hw->phy.type == vesk_phy_qef) {
        return WritePhy(hw, VESK_QEF_LED_CTRL, qefValue);
    }
    vesk_write_reg(hw, VESK_LED_CTRL, ledctl);
    return VESK_OK;
}

} // namespace

s32 vesk_valid_led_default_g116(vesk_hw* hw, u16* data) {
    VESK_ENTER();
    if (hw->nvm.ops.read == nullptr || hw->nvm.ops.read(hw, VESK_NVM_ID_LED_SETTINGS, 1, data) != VESK_OK) {
        *data = 0xFFFF;
    }
    if (*data == 0x0000 || *data == 0xFFFF) {
        *data = VESK_NVM_LED_DEFAULT_HUB;
    }
    return VESK_OK;
}

s32 vesk_id_led_init_g119(vesk_hw* hw) {
    VESK_ENTER();
    u16 word = 0;
    const s32 status =
        hw->nvm.ops.valid_led_default != nullptr ? hw->nvm.ops.valid_led_default(hw, &word) : VESK_E_CONFIG;
    if (status != VESK_OK) {
        return status;
    }
    const u32 found = vesk_read_reg(hw, VESK_LED_CTRL);
    hw->mac.led_ctrl_saved = found;
    u32 off = found;
    u32 on = found;
    vesk_led_images_from_word(word, &kPhyLeds, &off, &on);
    hw->mac.led_ctrl_off = off;
    hw->mac.led_ctrl_on = on;
    return VESK_OK;
}

s32 vesk_cleanup_led_g116(vesk_hw* hw) {
    VESK_ENTER();
    return IoHubLed(hw, VESK_QEF_LED_RELEASE, hw->mac.led_ctrl_saved);
}

s32 vesk_led_on_g116(vesk_hw* hw) {
    VESK_ENTER();
    return IoHubLed(hw, VESK_QEF_LED_ON, hw->mac.led_ctrl_on);
}

s32 vesk_led_off_g116(vesk_hw* hw) {
    VESK_ENTER();
    return IoHubLed(hw, VESK_QEF_LED_OFF, hw->mac.led_ctrl_off);
}

s32 vesk_setup_led_g119(vesk_hw* hw) {
    VESK_ENTER();
    return WritePhy(hw, VESK_HUB_LED_CONFIG, static_cast<u16>(hw->mac.led_ctrl_off));
}

s32 vesk_cleanup_led_g119(vesk_hw* hw) {
    VESK_ENTER();
    return WritePhy(hw, VESK_HUB_LED_CONFIG, static_cast<u16>(hw->mac.led_ctrl_saved));
}

s32 vesk_led_on_g119(vesk_hw* hw) {
    VESK_ENTER();
    return WriteLinkAwareLeds(hw, hw->mac.led_ctrl_on);
}

s32 vesk_led_off_g119(vesk_hw* hw) {
    VESK_ENTER();
    return WriteLinkAwareLeds(hw, hw->mac.led_ctrl_off);
}
