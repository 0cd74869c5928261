// Module 5 glue: the identification LED and the small device operations (quillo_led.h).
#include "quillo_led.h"

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_access.h"
#include "quillo_i.h"
#include "quillo_tools_aq.h"
#include "shared/quillo_aq_cmd.h"
#include "shared/quillo_aq_misc.h"
#include "shared/quillo_aq_phy.h"
#include "shared/quillo_devids.h"
#include "shared/quillo_regs.h"

namespace {

constexpr u32 kMsPerSecond = 1000;
// The PHY needs this long between the new advertisement and the restart.
constexpr u32 kAutonegRestartDelayMs = 100;

// Advertisement modes of the Yonn PHY.
enum : u32 {
    // These are plain selector values, not bits to be combined: 5 stands for All together with
    // Extended, although Extended is 2 and 4 is a mode of its own.
    kAdvertiseLow = 0,
    kAdvertiseAll = 1,
    kAdvertiseExtended = 2,
    kAdvertiseUnchanged = 4,
    kAdvertiseAllAndExtended = 5,
};

// Whether a GPIO register value, read from pin `pin`, makes the pin one of this function's LED pins.
bool IsLedPinValue(const quillo_hw* hw, u32 pin, u32 value) {
    // The range test comes first because `pin` indexes the capability table next. After that the
    // pin has to be listed as an LED, belong to this function's port, have its direction bit clear
    // and be set to the LED function. A pin of another port fails here, so its register is left
    // alone.
    return pin < QUILLO_CAPABILITY_PINS && hw->func_caps.led[pin] &&
           (value & QUILLO_GPIO_CTL_PORT_MASK) == hw->port && (value & QUILLO_GPIO_CTL_PIN_DIR) == 0 &&
           (value & QUILLO_GPIO_CTL_PIN_FUNC_MASK) >> QUILLO_GPIO_CTL_PIN_FUNC_SHIFT ==
               QUILLO_GPIO_PIN_FUNC_LED;
}

// The register value of pin `pin` when it is one of this function's LED pins, else 0.
u32 LedPin(quillo_hw* hw, u32 pin) {
    // Reads the register through the shared code and tests the value again here, so callers get
    // either a complete register value they can modify and write back, or 0.
    const u32 value = quillo_get_port_led_gpio(hw, pin);
    return IsLedPinValue(hw, pin, value) ? value : 0;
}

// The control registers lie four bytes apart: pin 3 is at the base plus 12.
u32 GpioRegister(u32 pin) {
    return QUILLO_GPIO_CTL + 4 * pin;
}

// One firmware command with the Tools admin queue held; a refused command is the configuration failure.
template <class Command> HWA_STATUS TunnelCommand(HWA_ADAPTER_HANDLE handle, Command command) {
    // All firmware failures end up as one status here, so a caller cannot tell a full tunnel table
    // from a rejected port.
    return _HwaQuilloWithToolsAq(handle, [&](quillo_hw* hw) {
        return command(hw) == QUILLO_STATUS_OK ? HWA_SUCCESS : HWA_CONFIGURATION_FAILED;
    });
}

} // namespace

// ---- the identification LED -------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloSetAdapterLed(HWA_ADAPTER_HANDLE handle, BOOLEAN on) {
    // Switches this function's LED pins by rewriting only the mode field of their registers. An
    // adapter without such a pin still gets success, with nothing written.
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    for (u32 pin = 0; pin < QUILLO_CAPABILITY_PINS; pin++) {
        u32 value = LedPin(&head->hw, pin);
        if (value == 0) {
            continue;
        }
        // On sets all bits of the mode field and off clears them all. The rest of the value comes
        // from the register read just before, so port, function and direction are written back
        // unchanged.
        value = on ? value | QUILLO_GPIO_CTL_LED_MODE_MASK : value & ~QUILLO_GPIO_CTL_LED_MODE_MASK;
        _HwaWriteMacReg(handle, GpioRegister(pin), value);
    }
    return HWA_SUCCESS;
}

// Saves the LED registers, toggles the LEDs until the time has run out, then puts the registers
// back. It blocks the caller for the whole period. With `seconds` or `intervalMs` at 0 there is no
// blinking, but the switch-on and the restore still run.
HWA_STATUS _HwaQuilloBlinkAdapterLeds(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 intervalMs) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    quillo_hw* hw = &head->hw;
    u32 saved[QUILLO_CAPABILITY_PINS] = {};
    for (u32 pin = 0; pin < QUILLO_CAPABILITY_PINS; pin++) {
        // Has to be done before the first toggle, since toggling overwrites the mode field that is
        // to be restored.
        saved[pin] = LedPin(hw, pin);
    }
    if (seconds > 0 && intervalMs > 0) {
        // The period is waited out even without an LED pin: the caller times its own steps by it.
        const u64 period = (u64)seconds * kMsPerSecond;
        BOOLEAN on = FALSE;
        // The first step switches on. The time is counted in whole intervals, so it can run over:
        // 2 seconds at 300 ms gives 7 steps and 2100 ms. The 64-bit count keeps large values of
        // `seconds` from wrapping. A zero interval would never end the loop, which the condition
        // above rules out.
        for (u64 slept = 0; slept < period; slept += intervalMs) {
            on = on ? FALSE : TRUE;
            (void)HwaSetAdapterLed(handle, on);
            HwaDelayMilliseconds(intervalMs);
        }
    }
    (void)HwaSetAdapterLed(handle, TRUE);
    for (u32 pin = 0; pin < QUILLO_CAPABILITY_PINS; pin++) {
        // The test is made on the saved value and not on the register as the blinking left it, so
        // what is written back is the state from before the first toggle.
        if (IsLedPinValue(hw, pin, saved[pin])) {
            _HwaWriteMacReg(handle, GpioRegister(pin), saved[pin]);
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloBlinkExternalPhyLeds(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 intervalMs) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const quillo_status_code result = quillo_blink_phy_link_led(&head->hw, seconds, intervalMs);
    // A PHY with no register driving its link LED has nothing to blink: that is no failure of the blink.
    if (result == QUILLO_STATUS_OK || result == QUILLO_STATUS_UNSUPPORTED_OPERATION) {
        return HWA_SUCCESS;
    }
    // Every other failure of the shared blink routine is returned as a timeout, whatever its cause
    // was.
    return HWA_TIMEOUT_ERROR;
}

// ---- UDP tunnels ------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloAddUdpTunnel(HWA_ADAPTER_HANDLE handle, u16 port, u8 protocol, u8* index) {
    // `index` is handed straight to the firmware command; the caller needs the value it gets there
    // to delete the tunnel later, because the delete call takes an index and no port.
    return TunnelCommand(
        handle, [&](quillo_hw* hw) { return quillo_aq_add_udp_tunnel(hw, port, protocol, index, NULL); });
}

HWA_STATUS _HwaQuilloDelUdpTunnel(HWA_ADAPTER_HANDLE handle, u8 index) {
    return TunnelCommand(handle, [&](quillo_hw* hw) { return quillo_aq_del_udp_tunnel(hw, index, NULL); });
}

// ---- queues, loopback, PHY advertisement ------------------------------------------------------------------

u32 _HwaQuilloGetAbsoluteQueueIndex(HWA_ADAPTER_HANDLE handle, u32 queue, u32 unused) {
    (void)unused;
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    // Adds the function's first queue to a relative number: with a first queue of 64, queue 3
    // becomes 67. Without the interface the relative number comes back unchanged, and the caller
    // gets no sign of it.
    return iface != NULL ? queue + iface->FirstAbsoluteQueue : queue;
}

BOOLEAN _HwaQuilloSetFpgaMacLoopback(HWA_ADAPTER_HANDLE handle, u32 mode) {
    // The two masks passed to the register change are the bits to clear and the bits to set, so
    // mode 1 sets the loopback bit and mode 0 clears it. TRUE only says that the mode is
    // supported: the result of the register access is dropped.
    if (mode == 1) {
        (void)_HwaModifyMacReg(handle, QUILLO_PRTMAC_CONFIG, 0, QUILLO_MAC_CONFIG_LOOPBACK);
        return TRUE;
    }
    if (mode == 0) {
        (void)_HwaModifyMacReg(handle, QUILLO_PRTMAC_CONFIG, QUILLO_MAC_CONFIG_LOOPBACK, 0);
        return TRUE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_LINK,
                        "ERROR: Failed to set Loopback mode, only MAC loopback is supported on FPGA\n");
    return FALSE;
}

HWA_STATUS _HwaQuilloYonnSetAutonegAdvertisement(HWA_ADAPTER_HANDLE handle, u32 mode) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Devices without this PHY get success with no PHY access at all, so the call can be made for
    // any adapter of the family.
    if (adapter->DeviceId != QUILLO_DEV_ID_YONN_PHY_A && adapter->DeviceId != QUILLO_DEV_ID_YONN_PHY_B) {
        return HWA_SUCCESS;
    }
    u16 control = 0;
    u16 advertisement = 0;
    u16 extended = 0;
    // All three registers are read before any is written. A failed read therefore returns with the
    // PHY untouched, and the writes below can keep the bits that are not theirs to change.
    HWA_STATUS status =
        HwaReadPhyRegister16Ex(handle, QUILLO_YONN_AN_DEVICE, QUILLO_YONN_AN_CONTROL, &control);
    if (status == HWA_SUCCESS) {
        status = HwaReadPhyRegister16Ex(handle, QUILLO_YONN_AN_DEVICE, QUILLO_YONN_AN_ADVERTISEMENT,
                                        &advertisement);
    }
    if (status == HWA_SUCCESS) {
        status = HwaReadPhyRegister16Ex(handle, QUILLO_YONN_AN_DEVICE, QUILLO_YONN_AN_EXTENDED, &extended);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Only the local copies change here. The enable bit stays clear in `control` until the last
    // write, and the ability bits of both registers are cleared so that the mode below starts from
    // none.
    control = (u16)(control & ~QUILLO_YONN_AN_CONTROL_ENABLE);
    advertisement = (u16)(advertisement & QUILLO_YONN_AN_ADVERTISEMENT_KEPT);
    extended = (u16)(extended & ~QUILLO_YONN_AN_EXTENDED_ABILITIES);
    switch (mode) {
    case kAdvertiseLow:
        advertisement |= QUILLO_YONN_AN_ADVERTISEMENT_LOW;
        break;
    case kAdvertiseAll:
        advertisement |= QUILLO_YONN_AN_ADVERTISEMENT_ALL;
        break;
    case kAdvertiseExtended:
        extended |= QUILLO_YONN_AN_EXTENDED_ABILITIES;
        break;
    case kAdvertiseAllAndExtended:
        advertisement |= QUILLO_YONN_AN_ADVERTISEMENT_ALL;
        extended |= QUILLO_YONN_AN_EXTENDED_ABILITIES;
        break;
    case kAdvertiseUnchanged:
    default:
        break;
    }
    // Every write is tried; the last one that failed, or the final one, answers.
    HWA_STATUS last = HWA_SUCCESS;
    // A later success does not hide an earlier failure: if the first write fails and the other
    // three succeed, the first one's status is returned. If two fail, the later one's status is
    // returned.
    const auto write = [&](u32 reg, u16 value) {
        const HWA_STATUS written = HwaWritePhyRegister16Ex(handle, QUILLO_YONN_AN_DEVICE, reg, value);
        if (written != HWA_SUCCESS || last == HWA_SUCCESS) {
            last = written;
        }
    };
    // The abilities go in first, then the control word with autonegotiation disabled. Only after
    // the delay are enable and restart set together, so that the new negotiation starts with the
    // new abilities.
    write(QUILLO_YONN_AN_ADVERTISEMENT, advertisement);
    write(QUILLO_YONN_AN_EXTENDED, extended);
    write(QUILLO_YONN_AN_CONTROL, control);
    HwaDelayMilliseconds(kAutonegRestartDelayMs);
    write(QUILLO_YONN_AN_CONTROL,
          (u16)(control | QUILLO_YONN_AN_CONTROL_ENABLE | QUILLO_YONN_AN_CONTROL_RESTART));
    return last;
}

// Answers for an operation this family does not have. The handle is not examined, so even an
// invalid one gets HWA_NOT_IMPLEMENTED and not a handle error.
HWA_STATUS _HwaQuilloNotSupported(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_NOT_IMPLEMENTED;
}
