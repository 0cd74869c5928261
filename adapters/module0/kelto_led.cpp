// The identification LEDs of a gigabit adapter: switching them, and blinking them so that a user can find
// the port. The LED images come from the shared code's LED set-up (from the NVM's LED word); a part opened
// without NVM access uses the family's fixed word. Blinking on the platform hubs and a few others is done
// here, step by step; the other parts blink in hardware for the whole time.

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_eeprom.h"
#include "kelto_flash.h"
#include "kelto_i.h"
#include "shared/vesk_api.h"
#include "shared/vesk_mac.h"
#include "shared/vesk_phy.h"
#include "shared/vesk_regs.h"

namespace {

constexpr u32 kLedOnBitsG112 = 0x00404040u; // bits 6, 14 and 22 of the LED control register
constexpr u16 kFixedLedWord = VESK_NVM_LED_DEFAULT_HUB;
constexpr u32 kMsPerSecond = 1000;

// The step pattern of BlinkAdapterLedsEx.
constexpr u32 kExSteps = 16;
constexpr u32 kExLongStepIntervalMs = 1600; // from this interval on a step is interval / 16
constexpr u32 kExShortStepMs = 100;
constexpr u32 kExMinimumRounds = 4;
constexpr u32 kExLedsAllOn = 0x0E0E0E0Eu;
constexpr u32 kExG128TimeFactor = 5;
constexpr u32 kExG128StepFactor = 5;
constexpr u32 kExG128LedMask = 0xBFBFBFBFu;
constexpr u32 kG128LedSetupBlink = 0x3210u;
constexpr u32 kG128LedPage = 3;
constexpr u32 kG128LedReg16 = 16;
constexpr u32 kG128LedReg18 = 18;

// The on/off images from the fixed LED word, one byte per LED, for a part opened without NVM access.
void FixedLedImages(vesk_hw* hw, u32 ledctl) {
    u32 off = ledctl;
    u32 on = ledctl;
    vesk_led_images_from_word(kFixedLedWord, &vesk_led_layout_bytes, &off, &on);
    hw->mac.led_ctrl_saved = ledctl;
    hw->mac.led_ctrl_off = off;
    hw->mac.led_ctrl_on = on;
}

// Whether the part blinks in hardware (the shared code's blink for the whole time).
bool BlinksInHardware(u32 mac, const vesk_hw* hw) {
    return _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G109_CLASS) && mac != HWA_KELTO_MAC_G112 &&
           !_HwaKeltoMacHas(mac, HWA_KELTO_CAP_HUBRIX) && hw->phy.type != vesk_phy_qef;
}

} // namespace

HWA_STATUS _HwaKeltoSetAdapterLed(HWA_ADAPTER_HANDLE handle, BOOLEAN on) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (_HwaKeltoGetLibraryMacType(adapter) == HWA_KELTO_MAC_G112) {
        (void)_HwaModifyMacReg(handle, VESK_LED_CTRL, on ? 0 : kLedOnBitsG112, on ? kLedOnBitsG112 : 0);
    } else if (on) {
        (void)vesk_led_on(&iface->Hw);
    } else {
        (void)vesk_led_off(&iface->Hw);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoBlinkAdapterLeds(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 intervalMs) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    vesk_hw* hw = &iface->Hw;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    HWA_STATUS result = HWA_PARAMETER_INVALID;

    // The LED word lives in the NVM: open NVM access for the blink if the adapter was opened without it.
    if (!_HwaKeltoIsHubMacType(mac) && (adapter->InitFlags & HWA_INIT_FLAG_EEPROM) == 0) {
        _HwaKeltoInitNvm(adapter);
        adapter->InitFlags |= HWA_INIT_FLAG_EEPROM;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_HUBRIX) && (adapter->InitFlags & HWA_INIT_FLAG_EEPROM) == 0) {
        adapter->InitFlags |= HWA_INIT_FLAG_EEPROM | HWA_INIT_FLAG_FLASH;
        (void)HwaKeltoMapAndIdFlash(adapter);
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_HUBRIX)) {
        hw->phy.ops.write_reg = vesk_write_phy_reg_qrd;
    }

    // The LED configuration is put back afterwards: one that cannot be read could not be, so nothing blinks.
    u32 keptLedctl = 0;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G103_CLASS)) {
        const HWA_STATUS kept = HwaReadMacRegister32(handle, VESK_LED_CTRL, &keptLedctl);
        if (kept != HWA_SUCCESS) {
            return kept;
        }
    }

    if ((adapter->InitFlags & HWA_INIT_FLAG_EEPROM) != 0) {
        u32 words = 0;
        (void)HwaGetEepromSize(handle, &words);
        (void)vesk_id_led_init(hw);
        (void)vesk_setup_led(hw);
    } else {
        FixedLedImages(hw, keptLedctl);
    }

    if (seconds != 0 && intervalMs != 0) {
        if (BlinksInHardware(mac, hw)) {
            (void)vesk_blink_led(hw);
            // Whole seconds, so that a long blink cannot wrap the millisecond count.
            for (u32 s = 0; s < seconds; s++) {
                HwaDelayMilliseconds(kMsPerSecond);
            }
            (void)vesk_cleanup_led(hw);
        } else {
            _HwaToggleAdapterLed(handle, seconds, intervalMs);
        }
        result = HWA_SUCCESS;
    }

    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_HUBRIX)) {
        (void)vesk_cleanup_led(hw);
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G103_CLASS)) {
        (void)HwaWriteMacRegister32(handle, VESK_LED_CTRL, keptLedctl);
    }
    return result;
}

HWA_STATUS _HwaKeltoBlinkAdapterLedsEx(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 intervalMs) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const bool g128 = _HwaKeltoGetLibraryMacType(adapter) == HWA_KELTO_MAC_G128;
    // As for the plain blink: without the LED configuration to put back, nothing blinks.
    u32 keptLedctl = 0;
    const HWA_STATUS kept = HwaReadMacRegister32(handle, VESK_LED_CTRL, &keptLedctl);
    if (kept != HWA_SUCCESS) {
        return kept;
    }

    const u64 step = intervalMs >= kExLongStepIntervalMs ? intervalMs / kExSteps : kExShortStepMs;
    const u64 round = kExSteps * step;
    u64 total = static_cast<u64>(seconds) * kMsPerSecond;
    if (total < kExMinimumRounds * round) {
        total = kExMinimumRounds * round;
    }

    u32 keptSetup = 0;
    u16 kept16 = 0;
    u16 kept18 = 0;
    bool have16 = false;
    bool have18 = false;
    if (g128) {
        (void)HwaReadMacRegister32(handle, VESK_LED_SETUP_G128, &keptSetup);
        (void)HwaWriteMacRegister32(handle, VESK_LED_SETUP_G128, kG128LedSetupBlink);
        total *= kExG128TimeFactor;
        have16 = HwaReadPhyRegister16Ex(handle, kG128LedPage, kG128LedReg16, &kept16) == HWA_SUCCESS;
        have18 = HwaReadPhyRegister16Ex(handle, kG128LedPage, kG128LedReg18, &kept18) == HWA_SUCCESS;
        if (have16) {
            (void)HwaWritePhyRegister16Ex(handle, kG128LedPage, kG128LedReg16,
                                          static_cast<u16>((kept16 & 0x00F0u) | 0xBB0Bu));
        }
        if (have18) {
            (void)HwaWritePhyRegister16Ex(handle, kG128LedPage, kG128LedReg18,
                                          static_cast<u16>((kept18 & 0xF8FFu) | 0x0400u));
        }
    }

    u32 g128Value = 0;
    while (total > round) {
        if (g128) {
            g128Value = ((g128Value & kExG128LedMask) | VESK_LED_MODE_ON) ^ 1u;
            (void)HwaWriteMacRegister32(handle, VESK_LED_CTRL, g128Value);
            HwaDelayMilliseconds(static_cast<u32>(kExG128StepFactor * step));
        } else {
            for (u32 k = 0; k < kExSteps; k++) {
                const u32 value = kExLedsAllOn | (k & 1u) | ((k >> 1) & 1u) << 8 | ((k >> 2) & 1u) << 16 |
                                  ((k >> 3) & 1u) << 24;
                (void)HwaWriteMacRegister32(handle, VESK_LED_CTRL, value);
                HwaDelayMilliseconds(static_cast<u32>(step));
            }
        }
        total -= round;
    }

    (void)HwaWriteMacRegister32(handle, VESK_LED_CTRL, keptLedctl);
    if (g128) {
        (void)HwaWriteMacRegister32(handle, VESK_LED_SETUP_G128, keptSetup);
        if (have16) {
            (void)HwaWritePhyRegister16Ex(handle, kG128LedPage, kG128LedReg16, kept16);
        }
        if (have18) {
            (void)HwaWritePhyRegister16Ex(handle, kG128LedPage, kG128LedReg18, kept18);
        }
    }
    return HWA_SUCCESS;
}
