// The 10-gigabit adapter module's control of the adapter as a whole.
#include "tundro_control.h"

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_phy.h"
#include "shared/tundro_regs.h"
#include "tundro_i.h"
#include "tundro_offload.h"
#include "tundro_queues.h"
#include "tundro_resources.h"

namespace {

// Starts, stops and resets the adapter, drives its LEDs and interrupts, and reads and switches its
// loopback mode, largely by calling the shared code on the hw record held in the module's
// interface. A reset runs the shared reset, puts the queue, FIFO and offload records back to fixed
// values, goes through HwaStartAdapter, and then rebuilds the link settings and applies their
// loopback mode. The start sets up rings only when InitFlags carries the TXRX flag, and does
// nothing unless hw.adapter_stopped is set. Differences between boards are decided from the MAC
// type, the device id and the PHY.
bool MacIs(const HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_MAC_TYPE mac) {
    return _HwaTundroGetLibraryMacType(adapter) == mac;
}

// Reset and link-reset polls: 10 reads 1 microsecond apart, then 50 ms for the link to settle.
constexpr u32 kLinkResetPolls = 10;
constexpr u32 kLinkResetSettleMs = 50;
// The limited platform takes a second to come back from a reset.
constexpr u32 kLimitedPlatformResetMs = 1000;
// After a reset the adapter offers the checksum offloads only.
constexpr u32 kOffloadModeAfterReset = 0x50;
// Packet buffer sizes after a reset (bytes).
constexpr u32 kTxPacketBufferT101 = 0x50000;
// The reset picks one transmit and one receive size by MAC type: t101 gets 320 KiB and 512 KiB,
// t102 gets 160 KiB and 512 KiB, and the other MACs get 160 KiB and 384 KiB.
constexpr u32 kTxPacketBuffer = 0x28000;
constexpr u32 kRxPacketBufferLarge = 0x80000; // t101, t102
constexpr u32 kRxPacketBuffer = 0x60000;

// The PHY ids of the t106_a's external copper PHY, whose LED sits at index 2 and whose LED register is
// two further on.
bool IsT106aCopperPhy(u32 id) {
    // The ids are matched whole, revision digits included, so an id such as 0x1540243 is not taken
    // for this PHY and its LED is driven at index 0.
    return id == 0x1540240u || id == 0x1540241u || id == 0x1540242u;
}

// The PHY id as the adapter's GetPhyId gives it: identified first while it is unknown.
bool PhyId(HWA_TUNDRO_ADAPTER_INTERFACE* iface, u32* id) {
    if (iface == NULL) {
        return false;
    }
    // An id of 0 stands for "not identified yet", so the identification runs once and later calls
    // use the stored id. Its result is dropped: if it fails, the caller still gets true, with
    // whatever id the record then holds, possibly 0. False means only that there is no interface.
    if (iface->hw.phy.id == 0) {
        (void)tundro_identify_phy(&iface->hw);
    }
    *id = iface->hw.phy.id;
    return true;
}

} // namespace

HWA_STATUS HwaTundroStartAdapter(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // adapter_stopped is the start's own guard. A second start on a running adapter must not
    // allocate and program the rings again under traffic, so it returns success without touching
    // anything.
    if (!iface->hw.adapter_stopped) {
        return HWA_SUCCESS; // already started
    }
    // The result is kept rather than acted on at once: the rings are allocated and set up even
    // when the hardware start did not succeed, and only the register setup further down depends on
    // it. An allocation or ring error is therefore returned ahead of a hardware start error.
    const s32 started = tundro_start_hw(&iface->hw);
    const bool txrx = (adapter->InitFlags & HWA_INIT_FLAG_TXRX) != 0;
    // A start that fails after the hardware start has not started the adapter: left marked started, the
    // next start would answer "already started" over rings that were never set up.
    auto failed = [iface](HWA_STATUS status) {
        iface->hw.adapter_stopped = true;
        return status;
    };
    if (txrx) {
        HWA_STATUS status = _HwaTundroAllocateTransmitResources(handle, static_cast<u32>(-1), 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                                "HwaTundroStartAdapter failed to allocate TX resources\n");
            return failed(status);
        }
        status = _HwaTundroAllocateReceiveResources(handle, static_cast<u32>(-1), 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                                "HwaTundroStartAdapter failed to allocate RX resources\n");
            return failed(status);
        }
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "Setting up tx/rx resources and programming HW descriptor ring locations\n");
        status = _HwaTundroSetupTransmitAndReceiveRings(adapter);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "HwaTundroStartAdapter setup TX and RX resources failed\n");
            return failed(status);
        }
    }
    // "Not implemented" is no failure here: a MAC without a shared start routine still yields
    // success, but it skips the FIFO sizes and the TX/RX defaults, as does an adapter without the
    // TXRX flag.
    const bool startFailed = started != TUNDRO_SUCCESS && started != TUNDRO_NOT_IMPLEMENTED;
    if (started != TUNDRO_SUCCESS || !txrx) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Skipping TX/RX register setup.\n");
        // A failed hardware start is the caller's to know.
        return startFailed ? HWA_ADAPTER_RESET_FAILED : HWA_SUCCESS;
    }
    (void)_HwaTundroSetTxFifoSize(handle, iface->tx_fifo_mode);
    (void)_HwaTundroSetRxFifoSize(handle, iface->rx_fifo_mode);
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Setup tx and rx defaults\n");
    // The defaults come last because they work on rings that already exist and on FIFO sizes that
    // have just been set. A failure in either half marks the adapter stopped again through
    // failed(), so that a later start repeats the whole sequence.
    HWA_STATUS status = HwaTundroSetupTxDefaults(adapter);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "HwaTundroSetupTxDefaults failed\n");
        return failed(status);
    }
    status = HwaTundroSetupRxDefaults(adapter);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "HwaTundroSetupRxDefaults failed\n");
        return failed(status);
    }
    return status;
}

// The shared stop's result is discarded, so success means that the handle was good and the stop
// was attempted, not that the hardware confirmed it.
HWA_STATUS _HwaTundroStopAdapter(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)tundro_stop_adapter(&iface->hw);
    return HWA_SUCCESS;
}

s32 _HwaTundroIdentifyPhy(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return TUNDRO_ERR_PHY;
    }
    // The PHY's init operation, where the MAC has one, runs before the identification, and its
    // result is ignored. The value returned is the shared code's own s32 status, not an
    // HWA_STATUS, and must be compared with TUNDRO_ values.
    if (iface->hw.phy.ops.init != NULL) {
        (void)iface->hw.phy.ops.init(&iface->hw);
    }
    return tundro_identify_phy(&iface->hw);
}

HWA_STATUS _HwaTundroResetPhy(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Calling into shared code to reset the PHY\n");
    // depth carries the state from the debug mask push to the matching pop after the reset. The
    // two calls must stay paired on every path, which is why the status is examined only after the
    // pop.
    u32 depth = 0;
    (void)HwaPushDebugMaskIfEnabled(HWA_DEBUG_START_STOP_RESET, HWA_DEBUG_SHARED_CODE, &depth, TRUE);
    // The flag is raised for this one call and lowered again whatever the result, so that an
    // explicit reset may go ahead on an overheated PHY while other shared-code calls keep the
    // normal behaviour. _HwaTundroResetAdapter brackets its shared reset in the same way.
    iface->hw.phy.reset_if_overtemp = true;
    const s32 status = tundro_reset_phy(&iface->hw);
    iface->hw.phy.reset_if_overtemp = false;
    (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_START_STOP_RESET, depth);
    if (status == TUNDRO_SUCCESS) {
        return HWA_SUCCESS;
    }
    return status == TUNDRO_NOT_IMPLEMENTED ? HWA_NOT_IMPLEMENTED : HWA_ADAPTER_RESET_FAILED;
}

// The two directions are not mirror images. Enabling is a single write of all ones to the mask-set
// register. Disabling first zeroes auto-clear, then masks every cause, then reads the cause
// register and finally writes the miscellaneous clear bits, with a microsecond between steps.
// Masking comes before the cause read and the clear, so that causes handled there cannot raise an
// interrupt in between.
HWA_STATUS _HwaTundroSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (enable) {
        (void)HwaWriteMacRegister32(handle, HWA_TUNDRO_INTERRUPT_MASK_SET, 0xFFFFFFFF);
        return HWA_SUCCESS;
    }
    (void)HwaWriteMacRegister32(handle, HWA_TUNDRO_INTERRUPT_AUTO_CLEAR, 0);
    HwaDelayMicroseconds(1);
    (void)HwaWriteMacRegister32(handle, HWA_TUNDRO_INTERRUPT_MASK_CLEAR, 0xFFFFFFFF);
    HwaDelayMicroseconds(1);
    (void)_HwaReadMacReg(handle, HWA_TUNDRO_INTERRUPT_CAUSE);
    HwaDelayMicroseconds(1);
    (void)HwaWriteMacRegister32(handle, HWA_TUNDRO_INTERRUPT_MISC_CLEAR, HWA_TUNDRO_INTERRUPT_MISC_ALL);
    HwaDelayMicroseconds(1);
    return HWA_SUCCESS;
}

u32 _HwaTundroGetModuleNumber(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_TUNDRO_MODULE;
}

HWA_STATUS _HwaTundroSetDriverLoaded(HWA_ADAPTER_HANDLE handle, BOOLEAN on) {
    // Read, change one bit, write back: the other bits of the extended control register belong to
    // other settings and have to survive.
    u32 value = _HwaReadMacReg(handle, TUNDRO_CTRL_EXT);
    value = on ? (value | TUNDRO_CTRL_EXT_DRV_LOAD) : (value & ~TUNDRO_CTRL_EXT_DRV_LOAD);
    return HwaWriteMacRegister32(handle, TUNDRO_CTRL_EXT, value);
}

HWA_STATUS _HwaTundroResetTransmitBookkeeping(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // Without transmit queues there is nothing to reset, so this counts as success. A reset of an
    // adapter opened without TX/RX resources relies on that.
    if (iface == NULL || iface->tx_queues == NULL) {
        return HWA_SUCCESS;
    }
    const u32 count = HwaGetTransmitQueueCount(handle);
    (void)_HwaResetTransmitBuffers(adapter);
    // The loop is bounded by both the library's queue count and the length of the module's own
    // array, since the two are kept separately and the smaller one must win. With a count of 8 and
    // an array of 4, only queues 0 to 3 are visited.
    for (u32 q = 0; q < count && q < iface->tx_queue_count; q++) {
        HWA_TUNDRO_TX_QUEUE* queue = &iface->tx_queues[q];
        // Each descriptor's entry becomes all ones, so that none still names a buffer from before
        // the reset. A queue whose index array was never allocated is skipped by the loop
        // condition.
        for (u32 d = 0; queue->buffer_index != NULL && d < queue->descriptor_count; d++) {
            queue->buffer_index[d] = 0xFFFFFFFFu;
        }
    }
    return HWA_SUCCESS;
}

// ---- reset -----------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroResetAdapter(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    tundro_hw* hw = &iface->hw;
    const bool t101 = MacIs(adapter, HWA_TUNDRO_MAC_T101);
    if (!_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T104_CLASS)) {
        // The first two generations take the link down before the reset.
        const u32 ctrl = _HwaReadMacReg(handle, TUNDRO_CTRL);
        (void)HwaWriteMacRegister32(handle, TUNDRO_CTRL, ctrl | TUNDRO_CTRL_LNK_RST);
        HwaDelayMilliseconds(1);
        // The loop leaves as soon as the link-reset bit reads 0. If the bit is still set after the
        // tenth read, that is not reported: the code waits the settling time and carries on with
        // the shared reset.
        for (u32 poll = 0; poll < kLinkResetPolls; poll++) {
            HwaDelayMicroseconds(1);
            if ((_HwaReadMacReg(handle, TUNDRO_CTRL) & TUNDRO_CTRL_LNK_RST) == 0) {
                break;
            }
        }
        HwaDelayMilliseconds(kLinkResetSettleMs);
        (void)_HwaTundroIdentifyPhy(handle);
    }

    hw->phy.reset_if_overtemp = true;
    // A full reset is forced only when the PHY reset is not blocked. Where it is blocked, the
    // shared code is left to choose, so that the PHY is not reset against that block.
    hw->force_full_reset = HwaIsPhyResetBlocked(handle) != TRUE;
    const s32 reset = tundro_reset_hw(hw);
    // For this PHY type the link speeds are set up again after a successful reset, offering 10 and
    // 1 gigabit full duplex. It happens before reset_if_overtemp is lowered, and a failure here
    // does not fail the reset.
    if (reset == TUNDRO_SUCCESS && hw->phy.type == tundro_phy_t110) {
        (void)tundro_setup_phy_link_speed(hw, TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL,
                                          false);
    }
    hw->phy.reset_if_overtemp = false;
    if (reset != TUNDRO_SUCCESS) {
        // The adapter was not reset: saying so beats starting a controller in an unknown state.
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "tundro_reset_hw failed: %d\n", reset);
        return reset == TUNDRO_NOT_IMPLEMENTED ? HWA_NOT_IMPLEMENTED : HWA_ADAPTER_RESET_FAILED;
    }
    if (hw->mac.limited_platform) {
        HwaDelayMilliseconds(kLimitedPlatformResetMs);
    }

    (void)_HwaTundroResetTransmitBookkeeping(handle);
    adapter->OffloadMode = kOffloadModeAfterReset;
    (void)HwaSetCurrentTxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 0);
    if ((adapter->InitFlags & HWA_INIT_FLAG_TXRX) != 0) {
        (void)_HwaTundroSetDriverLoaded(handle, TRUE);
    }
    // These records are put back before the start because HwaTundroStartAdapter passes
    // tx_fifo_mode and rx_fifo_mode on to the FIFO setup. Clearing them afterwards would leave the
    // hardware set for the old modes and the records claiming mode 0.
    iface->current_tx_queue = 0;
    iface->current_rx_queue = 0;
    iface->rx_fifo_mode = 0;
    iface->tx_fifo_mode = 0;
    iface->tx_packet_buffer_size = t101 ? kTxPacketBufferT101 : kTxPacketBuffer;
    iface->rx_packet_buffer_size =
        t101 || MacIs(adapter, HWA_TUNDRO_MAC_T102) ? kRxPacketBufferLarge : kRxPacketBuffer;
    // This is the library's flag and has to be down before HwaStartAdapter is called. The module's
    // own start does not look at it; it goes by hw.adapter_stopped.
    adapter->Started = FALSE;

    // The start's status is held back and returned at the end. Link settings, loopback mode and
    // tag mode are still brought to their defaults when the start failed, and errors from those
    // steps do not reach the caller.
    const HWA_STATUS status = HwaStartAdapter(handle);
    _HwaTundroInitializeLinkSettings(adapter, &adapter->LinkSettings);
    (void)_HwaTundroSetLoopbackMode(handle, &adapter->LinkSettings);
    if ((HwaGetOffloadCapabilities(handle) & HWA_TUNDRO_OFFLOAD_TAG_HEADERS) != 0) {
        (void)HwaSetCtsTagMode(handle, FALSE);
    }
    return status;
}

// ---- LEDs ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroSetAdapterLed(HWA_ADAPTER_HANDLE handle, BOOLEAN on) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    u32 id = 0;
    if (!PhyId(iface, &id)) {
        return HWA_SUCCESS;
    }
    // Index 2 is the default for every MAC not singled out below. t106_x uses 0, and t106_a uses 2
    // with its external copper PHY and 0 otherwise. A wrong index would drive an LED output that
    // the port does not use.
    u32 index = 2;
    if (MacIs(adapter, HWA_TUNDRO_MAC_T106_X)) {
        index = 0;
    } else if (MacIs(adapter, HWA_TUNDRO_MAC_T106_A)) {
        index = IsT106aCopperPhy(id) ? 2 : 0;
    }
    if (on) {
        (void)tundro_led_on(&iface->hw, index);
    } else {
        (void)tundro_led_off(&iface->hw, index);
    }
    return HWA_SUCCESS;
}

namespace {

// The LED control byte a blink runs with: LED 0 (t104) or LED 1 (one t102 board) driven by software.
constexpr u32 kBlinkLedMode = 0x4E;
// The external copper PHY's LED provisioning register (device 30), cleared while blinking.
constexpr u32 kPhyLedProvisioning = 0xC430;

} // namespace

HWA_STATUS _HwaTundroBlinkAdapterLeds(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 intervalMs) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    tundro_hw* hw = &iface->hw;
    u32 id = 0;
    (void)PhyId(iface, &id);
    // k is an offset added to the PHY's LED register: with a matching copper PHY on a t106_a the
    // register is 0xC432, otherwise 0xC430. The save, the clear and the restore must all use the
    // same k.
    const u32 k = MacIs(adapter, HWA_TUNDRO_MAC_T106_A) && IsT106aCopperPhy(id) ? 2 : 0;

    // The whole LED register is saved before any change, since the blink replaces one control byte
    // of it: bits 7:0 on t104, or bits 15:8 on the one t102 board, where 0x4E is shifted up to
    // 0x4E00. The other bytes are kept as read.
    const u32 savedLeds = _HwaReadMacReg(handle, TUNDRO_LEDCTL);
    if (MacIs(adapter, HWA_TUNDRO_MAC_T104)) {
        (void)HwaWriteMacRegister32(handle, TUNDRO_LEDCTL, (savedLeds & ~0xFFu) | kBlinkLedMode);
    } else if (MacIs(adapter, HWA_TUNDRO_MAC_T102) && adapter->DeviceId == TUNDRO_DEV_ID_T102_14) {
        (void)HwaWriteMacRegister32(handle, TUNDRO_LEDCTL, (savedLeds & ~0xFF00u) | (kBlinkLedMode << 8));
    }
    const bool phyLeds = _HwaTundroExternalPhyOf(adapter->DeviceId) == HWA_TUNDRO_EXTERNAL_PHY_FLASH;
    u16 savedPhy = 0;
    if (phyLeds) {
        (void)tundro_read_phy_reg(hw, kPhyLedProvisioning + k, TUNDRO_MDIO_MMD_VENDOR, &savedPhy);
        (void)tundro_write_phy_reg(hw, kPhyLedProvisioning + k, TUNDRO_MDIO_MMD_VENDOR, 0);
    }

    // An interval of 0 would never advance the loop below, so it is ruled out here. With either
    // argument 0 nothing blinks, but the LED is still switched off and the registers are restored.
    if (seconds != 0 && intervalMs != 0) {
        BOOLEAN state = FALSE;
        // The product is formed in 64 bits because seconds times 1000 overflows 32 bits from
        // 4294968 seconds on.
        const u64 total = u64(seconds) * 1000u;
        // Each pass toggles the LED and waits one interval, starting with on. The last pass is not
        // shortened: 2 seconds at 300 ms give passes at 0, 300, up to 1800, which is seven passes
        // and 2100 ms, ending with the LED on.
        for (u64 spent = 0; spent < total; spent += intervalMs) {
            state = state ? FALSE : TRUE;
            (void)HwaSetAdapterLed(handle, state);
            HwaDelayMilliseconds(intervalMs);
        }
    }

    // The LED is switched off before the saved register goes back, because the restored value may
    // hand the LED to another source. This call's status is the one returned.
    const HWA_STATUS status = HwaSetAdapterLed(handle, FALSE);
    (void)HwaWriteMacRegister32(handle, TUNDRO_LEDCTL, savedLeds);
    if (phyLeds) {
        (void)tundro_write_phy_reg(hw, kPhyLedProvisioning + k, TUNDRO_MDIO_MMD_VENDOR, savedPhy);
    }
    return status;
}

// ---- loopback
// ----------------------------------------------------------------------------------------------

namespace {

// Where each kind of loopback shows.
constexpr u32 kT101AnalogLoopback = TUNDRO_ANALOG_T101_LOOPBACK; // bit 0: the transceiver loops back
// The t102 analog registers are paged: the page number is written to register 1 and the wanted
// register is read after that. ReadAnalogPage does both steps.
constexpr u32 kT102AnalogPage = 1;        // analog register that selects the page
constexpr u32 kT102AnalogLoopbackPage = TUNDRO_ANALOG_CHANNEL_LOOPBACK;
constexpr u32 kT102AnalogLoopback = TUNDRO_ANALOG_T102_XCVR_LOOPBACK; // bit 1
constexpr u32 kT102ExternalPage = 7;
constexpr u32 kT102ExternalLoopback = 3; // 0x40: an external loopback plug is set up
constexpr u32 kT102ExternalValue = 0x40;
constexpr u32 kT102LinkMode = 0x42A8;              // bits 17:16 = 2: the port's serial mode
// In this table and the two after it, element 0 is for port 0 and element 1 for port 1. They are
// indexed with the lowest bit of lan_id, which keeps the index within the two entries.
constexpr u32 kSbPcsControl[2] = {0x4010, 0x8010}; // t106_a PCS: the transceiver loop's bit (see below)
constexpr u32 kSbKrControl[2] = {0x4E08, 0x8E08};  // t106_x KR, bit 17
constexpr u32 kSbKx4Control[2] = {0x4000, 0x8000}; // KX4, bit 5 (target 1)
constexpr u32 kPhyExternalLoopback = TUNDRO_PHY_EXTERNAL_LOOPBACK; // device 1, bit 15
constexpr u32 kPhyT105Loopback = TUNDRO_PHY_T105_SYSTEM_LOOPBACK; // device 30, bit 11
constexpr u32 kPhyPcsControl = TUNDRO_PHY_PCS_CONTROL; // device 3, bit 14
constexpr u16 kClause22Loopback = 0x4000;          // register 0 bit 14
constexpr u32 kClause22Page = TUNDRO_MII_PAGE;
constexpr u32 kClause22ExternalPage = TUNDRO_MII_PAGE_MAC_CONTROL;
constexpr u32 kClause22External = TUNDRO_MII_MAC_CONTROL; // bit 3

// The bit of the PCS register that the board's transceiver loop sets (0: no such loop): the A_5 loops
// its KR PCS, the others their PCS.
u32 SidebandPcsLoopbackBit(u16 device) {
    // The choice goes by device id, not MAC type, because boards with the same MAC differ in which
    // loop they use. A new board with such a loop needs a case here; without one,
    // _HwaTundroGetLoopbackMode skips the side-band read for it.
    switch (device) {
    case TUNDRO_DEV_ID_T106_A_5:
        return TUNDRO_IPHY_REG_4010_KR_LOOPBACK;
    case TUNDRO_DEV_ID_T106_A_3:
    case TUNDRO_DEV_ID_T106_A_4:
    case TUNDRO_DEV_ID_T106_A_6:
    case TUNDRO_DEV_ID_T106_A_7:
        return TUNDRO_IPHY_REG_4010_PCS_LOOPBACK;
    default:
        return 0;
    }
}

// An analog register of a page, under the MAC-register semaphore.
s32 ReadAnalogPage(tundro_hw* hw, u32 page, u32 reg, u8* value) {
    const s32 status = tundro_acquire_swfw_semaphore(hw, TUNDRO_SWFW_MAC_CSR);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // Selecting the page and reading the register must happen under one hold of the semaphore, or
    // another user could change the page in between and the read would return a register of the
    // wrong page. If the selection fails, nothing is read and *value is unchanged. The semaphore
    // is released on both outcomes.
    s32 result = tundro_write_analog_reg8(hw, kT102AnalogPage, u8(page));
    if (result == TUNDRO_SUCCESS) {
        result = tundro_read_analog_reg8(hw, reg, value);
    }
    tundro_release_swfw_semaphore(hw, TUNDRO_SWFW_MAC_CSR);
    return result;
}

HWA_STATUS FiberLoopbackMode(HWA_ADAPTER_HANDLE handle, HWA_ADAPTER_STRUCTURE* adapter, tundro_hw* hw,
                             u32* mode) {
    // The branches below write *mode only when they find a loop; otherwise the caller's
    // HWA_TUNDRO_LOOPBACK_NONE stands. For t101, KR and KX4 a failed register read also counts as
    // no loop, while on t102 it is returned as a hardware failure.
    const u32 port = hw->bus.lan_id & 1u;
    u32 value = 0;
    if (MacIs(adapter, HWA_TUNDRO_MAC_T101)) {
        u8 analog = 0;
        if (tundro_read_analog_reg8(hw, kT101AnalogLoopback, &analog) == TUNDRO_SUCCESS &&
            (analog & 1u) != 0) {
            *mode = HWA_TUNDRO_LOOPBACK_TRANSCEIVER;
        }
    } else if (MacIs(adapter, HWA_TUNDRO_MAC_T106_X) && hw->phy.type == tundro_phy_t106_kr) {
        if (HwaReadSbOcfabRegister(handle, kSbKrControl[port], 0, &value) == HWA_SUCCESS &&
            (value & (1u << 17)) != 0) {
            *mode = HWA_TUNDRO_LOOPBACK_TRANSCEIVER;
        }
    } else if (hw->phy.type == tundro_phy_t106_kx4) {
        if (HwaReadSbOcfabRegister(handle, kSbKx4Control[port], 1, &value) == HWA_SUCCESS &&
            (value & (1u << 5)) != 0) {
            *mode = HWA_TUNDRO_LOOPBACK_TRANSCEIVER;
        }
    } else if (MacIs(adapter, HWA_TUNDRO_MAC_T102)) {
        u8 analog = 0;
        if (ReadAnalogPage(hw, kT102AnalogLoopbackPage, kT102AnalogLoopback, &analog) != TUNDRO_SUCCESS) {
            return HWA_HARDWARE_FAILURE;
        }
        if ((analog & 0x2u) != 0) {
            *mode = HWA_TUNDRO_LOOPBACK_TRANSCEIVER;
        }
        // The external plug is looked for on this one board, and only while bits 17:16 of the link
        // mode register hold 2; a value of 0x00020000 passes. The register must equal 0x40
        // exactly, not merely have that bit set. A match replaces a transceiver result found just
        // before.
        if (adapter->DeviceId == TUNDRO_DEV_ID_T102_6 &&
            ((_HwaReadMacReg(handle, kT102LinkMode) >> 16) & 0x3u) == 2) {
            if (ReadAnalogPage(hw, kT102ExternalPage, kT102ExternalLoopback, &analog) != TUNDRO_SUCCESS) {
                return HWA_HARDWARE_FAILURE;
            }
            if (analog == kT102ExternalValue) {
                *mode = HWA_TUNDRO_LOOPBACK_EXTERNAL;
            }
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS CopperLoopbackMode(HWA_ADAPTER_STRUCTURE* adapter, tundro_hw* hw, u32* mode) {
    u16 value = 0;
    switch (hw->phy.type) {
    case tundro_phy_tn:
    case tundro_phy_copper_int:
    case tundro_phy_t110:
        // On the t104 class an external loop is tested first and ends the search, so it takes
        // precedence over a PHY loop that may be set as well.
        if (_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T104_CLASS)) {
            if (tundro_read_phy_reg(hw, kPhyExternalLoopback, TUNDRO_MDIO_MMD_PMA_PMD, &value) ==
                    TUNDRO_SUCCESS &&
                (value & 0x8000u) != 0) {
                *mode = HWA_TUNDRO_LOOPBACK_EXTERNAL;
                return HWA_SUCCESS;
            }
        }
        if (MacIs(adapter, HWA_TUNDRO_MAC_T105) &&
            tundro_read_phy_reg(hw, kPhyT105Loopback, TUNDRO_MDIO_MMD_VENDOR, &value) == TUNDRO_SUCCESS &&
            (value & 0x0800u) != 0) {
            *mode = HWA_TUNDRO_LOOPBACK_PHY;
        }
        // The PCS bit is checked on all MACs with these PHYs, after the t105's own bit. Both lead
        // to the same mode, so finding both does no harm, and a failed read leaves the mode as it
        // was.
        if (tundro_read_phy_reg(hw, kPhyPcsControl, 3, &value) == TUNDRO_SUCCESS && (value & 0x4000u) != 0) {
            *mode = HWA_TUNDRO_LOOPBACK_PHY;
        }
        return HWA_SUCCESS;
    case tundro_phy_t106_fw:
    case tundro_phy_m88: {
        // Clause-22 PHYs: the control register's loopback bit, then the external-loopback page.
        if (tundro_read_phy_reg(hw, 0, 0, &value) != TUNDRO_SUCCESS) {
            return HWA_HARDWARE_FAILURE;
        }
        if ((value & kClause22Loopback) != 0) {
            *mode = HWA_TUNDRO_LOOPBACK_PHY;
            return HWA_SUCCESS;
        }
        // The page register is shared by all later accesses to this PHY, so the current page is
        // saved, the external-loopback page is selected for one read, and the saved page is
        // written back whether or not that read worked. If the save itself fails, page 0 is
        // written back.
        u16 page = 0;
        (void)tundro_read_phy_reg(hw, kClause22Page, 0, &page);
        (void)tundro_write_phy_reg(hw, kClause22Page, 0, kClause22ExternalPage);
        if (tundro_read_phy_reg(hw, kClause22External, 0, &value) == TUNDRO_SUCCESS && (value & 0x8u) != 0) {
            *mode = HWA_TUNDRO_LOOPBACK_EXTERNAL;
        }
        (void)tundro_write_phy_reg(hw, kClause22Page, 0, page);
        return HWA_SUCCESS;
    }
    // For other PHY types the mode cannot be determined. *mode stays at none, but the status tells
    // the caller not to rely on it, and _HwaTundroSetLoopbackMode then stops before changing
    // anything.
    default:
        return HWA_NOT_IMPLEMENTED;
    }
}

} // namespace

HWA_STATUS _HwaTundroGetLoopbackMode(HWA_ADAPTER_HANDLE handle, u32* mode) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL || mode == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    tundro_hw* hw = &iface->hw;
    *mode = HWA_TUNDRO_LOOPBACK_NONE;
    // The sources are asked in a fixed order and the first hit wins: the MAC bit, the side-band
    // transceiver loop, then the fiber or copper checks. A MAC loop thus hides any loop further
    // out.
    if ((_HwaReadMacReg(handle, TUNDRO_HLREG0) & TUNDRO_HLREG0_LPBK) != 0) {
        *mode = HWA_TUNDRO_LOOPBACK_MAC;
        return HWA_SUCCESS;
    }
    if (const u32 loopBit = SidebandPcsLoopbackBit(adapter->DeviceId); loopBit != 0) {
        u32 value = 0;
        const HWA_STATUS status =
            HwaReadSbOcfabRegister(handle, kSbPcsControl[hw->bus.lan_id & 1u], 0, &value);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if ((value & loopBit) != 0) {
            *mode = HWA_TUNDRO_LOOPBACK_TRANSCEIVER;
            return HWA_SUCCESS;
        }
        // No transceiver loop: a PHY or external loop shows where it does on every board.
    }
    if (hw->mac.limited_platform) {
        return HWA_SUCCESS;
    }
    // Any media type other than 0 takes the fiber path, which reads analog and side-band
    // registers; 0 takes the copper path, which reads the PHY.
    if (HwaGetMediaType(handle) != 0) {
        return FiberLoopbackMode(handle, adapter, hw, mode);
    }
    return CopperLoopbackMode(adapter, hw, mode);
}

HWA_STATUS _HwaTundroSetLoopbackMode(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL || settings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // This step comes before the mode is read, so that the comparison below sees the state the
    // analog part is left in. It runs even when the requested mode turns out to be in force
    // already.
    if (MacIs(adapter, HWA_TUNDRO_MAC_T101) && iface->path_ops.ClearT101MacLoopbackAnalog != NULL) {
        iface->path_ops.ClearT101MacLoopbackAnalog(handle);
    }
    u32 current = 0;
    HWA_STATUS status = _HwaTundroGetLoopbackMode(handle, &current);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK | HWA_DEBUG_DIAGNOSTICS, "_HwaTundroGetLoopbackMode failed!\n");
        return status;
    }
    // The match is judged on what the hardware reports, not on the stored loopback_mode, which may
    // be stale after a reset. The record is brought into line here although no register changes.
    if (settings->LoopbackMode == current) {
        iface->loopback_mode = current;
        return HWA_SUCCESS;
    }
    // A mode there is no loop for would only undo the loop in force.
    if (settings->LoopbackMode > HWA_TUNDRO_LOOPBACK_EXTERNAL) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK | HWA_DEBUG_DIAGNOSTICS, "_HwaTundroApplyLoopbackMode failed!\n");
        return HWA_NOT_IMPLEMENTED;
    }
    // The loop in force is undone first, by its own mode, and only then is the new one applied, so
    // that two loops are never requested together. If applying fails, the old loop is already gone
    // and is not put back. An operation missing from path_ops yields "not implemented".
    status = iface->path_ops.RevertLoopbackMode != NULL ? iface->path_ops.RevertLoopbackMode(handle, current)
                                                        : HWA_NOT_IMPLEMENTED;
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK | HWA_DEBUG_DIAGNOSTICS, "_HwaTundroRevertLoopbackMode failed!\n");
        return status;
    }
    status = iface->path_ops.ApplyLoopbackMode != NULL ? iface->path_ops.ApplyLoopbackMode(handle, settings)
                                                       : HWA_NOT_IMPLEMENTED;
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK | HWA_DEBUG_DIAGNOSTICS, "_HwaTundroApplyLoopbackMode failed!\n");
    }
    return status;
}
