// The gigabit adapter's link operations: settings, reset, state, capabilities, media and pause time.
#include "kelto_link.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_adapter.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "shared/vesk_api.h"
#include "shared/vesk_hub.h"
#include "shared/vesk_link.h"
#include "shared/vesk_phy_regs.h"
#include "shared/vesk_regs.h"

namespace {

// Waited out at the end of each g128 link reset, whether or not a link came up, so such a reset
// takes at least this long.
constexpr u32 kDownshiftDelayMsG128 = 100;
// The settings mappers swap this for kLibraryAdvertise2500 only when the whole value matches.
// Other masks pass between the two forms without translation.
constexpr u16 kSharedAdvertise2500 = 0xAF;  // 0x2F with the shared code's 2500 bit (7)
constexpr u32 kLibraryAdvertise2500 = 0x42F; // 0x2F with the library's 2500 code
constexpr u16 kLinkStallK1Link = VESK_HUB_LINK_STALL_K1_LINK;
constexpr u8 kSfpCompliance100BaseFx = 0x20;
constexpr u32 kRctlLoopbackMask = 0x000000C0u; // bits 7:6
constexpr u32 kRctlLoopbackMac = 0x00000040u;
constexpr u32 kRctlLoopbackTransceiver = 0x000000C0u;
constexpr u16 kDvlkLoopbackMask = 0x3000; // bits 13:12
constexpr u16 kDvlkLoopbackMac = 0x1000;
constexpr u16 kDvlkLoopbackPhy = 0x2000;
constexpr u16 kDvlkLoopbackBoth = 0x3000;
constexpr u16 kKxDevice1000 = 0x1F40;
constexpr u16 kKxDevice2500 = HWA_KELTO_DEVICE_KX_2500;

// Points into the adapter's interface, so the result must not be freed. Callers pass the handle
// lookup's result without checking it and treat a null answer as an invalid handle.
vesk_hw* HwOf(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    return iface != NULL ? &iface->Hw : NULL;
}

// The media code the link operations report for the shared code's media type.
u32 MediaTypeCode(const vesk_hw* hw) {
    // Media types without a case come out as HWA_MEDIA_UNKNOWN, so a new shared-code type needs
    // its own case here before the default settings and the SFP query can tell it apart.
    switch (hw->phy.media_type) {
    case vesk_media_type_copper:
        return HWA_MEDIA_COPPER;
    case vesk_media_type_fiber:
        return HWA_MEDIA_FIBER;
    case vesk_media_type_internal_serdes:
        return HWA_MEDIA_SERDES;
    default:
        return HWA_MEDIA_UNKNOWN;
    }
}

// The speed/duplex capability mask of the adapter.
u32 LinkCapabilities(HWA_ADAPTER_STRUCTURE* adapter, const vesk_hw* hw) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    bool sgmii = false;
    u8 sfpCompliance = 0;
    // The g124 record in the chip data is read for this class alone. Other types keep false and 0,
    // so their mask follows from the media type and the later overrides.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
        sgmii = hw->chip_data.g124.sgmii_active;
        sfpCompliance = hw->chip_data.g124.sfp_compliance;
    }
    const u32 copper = HWA_LINK_10_HALF | HWA_LINK_10_FULL | HWA_LINK_100_HALF | HWA_LINK_100_FULL |
                       HWA_LINK_1000_FULL;
    u32 mask = 0;
    // An active SGMII link counts as copper even when the media type says otherwise: internal
    // SerDes with SGMII active and no 100BASE-FX bit gets the full copper mask, not 1000 full
    // alone.
    if (hw->phy.media_type != vesk_media_type_copper && !sgmii) {
        mask = HWA_LINK_1000_FULL;
    } else if ((sfpCompliance & kSfpCompliance100BaseFx) != 0) {
        mask = HWA_LINK_100_FULL;
    } else {
        mask = _HwaKeltoMacHas(mac, HWA_KELTO_CAP_COPPER_2500) ? copper | HWA_LINK_2500_FULL : copper;
    }
    // The qef is a 10/100 PHY.
    if (hw->phy.type == vesk_phy_qef) {
        mask &= ~HWA_LINK_1000_FULL;
    }
    // The backplane devices discard what was worked out above. The vendor is tested too, because a
    // device ID identifies a part only together with its vendor.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_BACKPLANE_KX) && adapter->VendorId == HWA_KELTO_VENDOR_ID) {
        if (adapter->DeviceId == kKxDevice1000) {
            mask = HWA_LINK_1000_FULL;
        } else if (adapter->DeviceId == kKxDevice2500) {
            // This device can run at either speed, so the mask reflects the speed STATUS shows
            // now. Any field value other than the 2500 one counts as 1000 full.
            u32 status = 0;
            (void)HwaReadMacRegister32(adapter, VESK_STATUS, &status);
            mask = (status & VESK_STATUS_KX_SPEED_MASK) == VESK_STATUS_KX_SPEED_2500 ? HWA_LINK_2500_FULL
                                                                                      : HWA_LINK_1000_FULL;
        }
    }
    return mask;
}

// The library's code for a speed and duplex the shared code reports; unknown stays unknown.
u32 SpeedDuplexCode(u16 speed, u16 duplex) {
    // A pair without a library code maps to unknown instead of the nearest match: 1000 half has a
    // code, but 2500 half falls through to HWA_LINK_SPEED_UNKNOWN, as does a duplex value that is
    // neither constant.
    if (duplex == VESK_FULL_DUPLEX) {
        switch (speed) {
        case 2500:
            return HWA_LINK_2500_FULL;
        case 1000:
            return HWA_LINK_1000_FULL;
        case 100:
            return HWA_LINK_100_FULL;
        case 10:
            return HWA_LINK_10_FULL;
        default:
            return HWA_LINK_SPEED_UNKNOWN;
        }
    }
    if (duplex != VESK_HALF_DUPLEX) {
        return HWA_LINK_SPEED_UNKNOWN;
    }
    switch (speed) {
    case 1000:
        return HWA_LINK_1000_HALF;
    case 100:
        return HWA_LINK_100_HALF;
    case 10:
        return HWA_LINK_10_HALF;
    default:
        return HWA_LINK_SPEED_UNKNOWN;
    }
}

// Runs `step` with the shared code's messages (mask 0x40) added while link tracing is on.
template <typename Step> void WithSharedCodeMessages(Step step) {
    // The push fills in the depth that the pop needs, so the two calls must stay paired around the
    // step. A step that left by an exception would skip the pop.
    u32 depth = 0;
    (void)HwaPushDebugMaskIfEnabled(HWA_DEBUG_LINK, HWA_DEBUG_SHARED_CODE, &depth, TRUE);
    // The step runs whether or not tracing is on; only the message mask depends on it.
    step();
    (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_LINK, depth);
}

// The copper link: PHY status (read twice, its link bit latches low), and the speed once there is link
// or a loopback.
void CopperLinkState(HWA_ADAPTER_STRUCTURE* adapter, vesk_hw* hw, HWA_LINK_STATE* state) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    u16 phyStatus = 0;
    (void)vesk_read_phy_reg(hw, VESK_PHY_STATUS, &phyStatus);
    (void)vesk_read_phy_reg(hw, VESK_PHY_STATUS, &phyStatus);
    state->LinkEstablished = (phyStatus & VESK_PHY_STATUS_LINK) != 0 ? 1 : 0;
    state->LinkSpeedDuplex = HWA_LINK_SPEED_UNKNOWN;
    // A PHY that does not answer reads all ones: that is no link, and no speed is asked for.
    if (_HwaCheckRegisterAnswer(VESK_PHY_STATUS, phyStatus, 16) != HWA_SUCCESS) {
        state->LinkEstablished = 0;
        return;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Loopback mode %d\n", static_cast<int>(state->LoopbackMode));
    const bool loopback = state->LoopbackMode != HWA_LOOPBACK_NONE;
    // The caller must have filled in LoopbackMode already. In a loopback the speed is still asked
    // for without link, while LinkEstablished stays 0.
    if (state->LinkEstablished == 0 && !loopback) {
        return;
    }
    // The g116's lock-loss workaround resets the PHY, which a loopback would not survive.
    bool workaround = false;
    // The previous setting is remembered before it is switched off, because the restore below must
    // know whether the workaround was on at all.
    if (mac == HWA_KELTO_MAC_G116) {
        workaround = vesk_get_dvlk_lock_loss_workaround_g116(hw);
        if (loopback) {
            vesk_set_dvlk_lock_loss_workaround_g116(hw, false);
            HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Disable dvlk lock loss for loopback mode %d\n",
                                static_cast<int>(state->LoopbackMode));
        }
    }
    // Starting from 0 makes a query that fills in nothing come out as an unknown speed, since
    // neither speed table has an entry for 0.
    u16 speed = 0;
    u16 duplex = 0;
    (void)vesk_get_link_up_info(hw, &speed, &duplex);
    // Switched back on only if it was on before, so a workaround that was already disabled stays
    // disabled after the query.
    if (mac == HWA_KELTO_MAC_G116 && loopback && workaround) {
        vesk_set_dvlk_lock_loss_workaround_g116(hw, true);
    }
    state->LinkSpeedDuplex = SpeedDuplexCode(speed, duplex);
}

// The shared code's link parameters that the settings set (and a loopback script may change).
struct LinkParameters {
    // These five fields are the ones _HwaKeltoApplyLinkSettings writes. A parameter added there
    // must be added here as well, or a refused loopback request would leave its new value behind.
    bool Autoneg;
    vesk_pause_mode FlowControl;
    u16 Advertised;
    bool WaitForAutoneg;
    u8 Forced;
    // The braces fill the members by position, so this list must keep the declaration order of the
    // fields above.
    static LinkParameters Of(const vesk_hw* hw) {
        return {hw->mac.autoneg, hw->fc.current_mode, hw->phy.autoneg_advertised, hw->phy.wait_for_autoneg,
                hw->mac.forced_link_mode};
    }
    // Puts back the software record only; no register is written, so the hardware keeps whatever
    // the failed attempt left in it.
    void Restore(vesk_hw* hw) const {
        hw->mac.autoneg = Autoneg;
        hw->fc.current_mode = FlowControl;
        hw->phy.autoneg_advertised = Advertised;
        hw->phy.wait_for_autoneg = WaitForAutoneg;
        hw->mac.forced_link_mode = Forced;
    }
};

} // namespace

// ---- settings --------------------------------------------------------------------------------------------

void _HwaKeltoGetDefaultLinkSettings(HWA_ADAPTER_STRUCTURE* adapter, HWA_LINK_SETTINGS* settings) {
    if (settings == NULL) {
        return;
    }
    std::memset(settings, 0, sizeof(*settings));
    settings->Size = HWA_LINK_SETTINGS_SIZE;
    settings->AutoNegEnabled = 1;
    settings->AutoNegAdvertisedFlowControl = 0;
    settings->LoopbackMode = HWA_LINK_DEFAULT_LOOPBACK;
    settings->Flag = 0;
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    // Without an interface there is no media type to look at, and the copper defaults are used.
    // The test must come first, because the other branch dereferences iface.
    if (iface == NULL || MediaTypeCode(&iface->Hw) == HWA_MEDIA_COPPER) {
        settings->AutoNegAdvertisedSpeedDuplex =
            _HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_COPPER_2500) ? kLibraryAdvertise2500 : 0x2F;
        settings->ForcedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
    } else {
        // Media other than copper get one speed, used both as the advertisement and as the forced
        // value.
        const u32 speed =
            (LinkCapabilities(adapter, &iface->Hw) & HWA_LINK_1000_FULL) != 0 ? HWA_LINK_1000_FULL : HWA_LINK_100_FULL;
        settings->AutoNegAdvertisedSpeedDuplex = speed;
        settings->ForcedSpeedDuplex = speed;
    }
}

void _HwaKeltoApplyLinkSettings(const HWA_LINK_SETTINGS* settings, vesk_hw* hw) {
    if (settings == NULL || hw == NULL) {
        return;
    }
    // Only the low byte counts as the flag: 0x01 turns autonegotiation on, while 0x100 reads as
    // off. The wait flag below is masked the same way.
    hw->mac.autoneg = (settings->AutoNegEnabled & 0xFFu) != 0;
    hw->fc.current_mode = static_cast<vesk_pause_mode>(settings->AutoNegAdvertisedFlowControl);
    // The shared code's field is 16 bits wide, so higher bits of the library mask are dropped.
    // 0x42F fits and is still recognised by the comparison that follows.
    const u16 advertised = static_cast<u16>(settings->AutoNegAdvertisedSpeedDuplex);
    hw->phy.autoneg_advertised = advertised == kLibraryAdvertise2500 ? kSharedAdvertise2500 : advertised;
    hw->phy.wait_for_autoneg = (settings->Flag & 0xFFu) != 0;
    _HwaKeltoApplyForcedSpeedDuplex(settings, hw);
}

void _HwaKeltoApplyForcedSpeedDuplex(const HWA_LINK_SETTINGS* settings, vesk_hw* hw) {
    if (settings == NULL || hw == NULL) {
        return;
    }
    // The shared code keeps the forced mode in one byte, so only codes up to 0xFF survive the
    // store unchanged.
    hw->mac.forced_link_mode = static_cast<u8>(settings->ForcedSpeedDuplex);
}

void _HwaKeltoReadLinkSettingsFromHw(const vesk_hw* hw, HWA_LINK_SETTINGS* settings) {
    if (hw == NULL || settings == NULL) {
        return;
    }
    settings->Size = HWA_LINK_SETTINGS_SIZE;
    settings->AutoNegEnabled = hw->mac.autoneg ? 1 : 0;
    settings->AutoNegAdvertisedFlowControl = static_cast<u32>(hw->fc.current_mode);
    // Undoes the mapping of _HwaKeltoApplyLinkSettings: an advertisement of 0xAF is handed back as
    // 0x42F, while 0x2F is the same in both forms and passes through.
    settings->AutoNegAdvertisedSpeedDuplex =
        hw->phy.autoneg_advertised == kSharedAdvertise2500 ? kLibraryAdvertise2500 : hw->phy.autoneg_advertised;
    settings->Flag = hw->phy.wait_for_autoneg ? 1 : 0;
    // The record holds no loopback request, so the default marker is written. Settings read here
    // and given to _HwaKeltoResetLink therefore lead to an ordinary link set-up.
    settings->LoopbackMode = HWA_LINK_DEFAULT_LOOPBACK;
    _HwaKeltoReadForcedSpeedDuplex(hw, settings);
}

void _HwaKeltoReadForcedSpeedDuplex(const vesk_hw* hw, HWA_LINK_SETTINGS* settings) {
    if (hw == NULL || settings == NULL) {
        return;
    }
    settings->ForcedSpeedDuplex = hw->mac.forced_link_mode;
}

// Answers from the copy stored in the adapter, not from the hardware or the shared code's record,
// so a change made directly in that record does not show here.
HWA_STATUS _HwaKeltoGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (settings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    *settings = adapter->LinkSettings;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoGetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u32* pauseTime) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (pauseTime == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // This is the register's present content. _HwaKeltoSetFlowControlPauseTime changes only the
    // shared code's record, so a value just set need not be what is read back here.
    return HwaReadMacRegister32(handle, VESK_FC_TIMER, pauseTime);
}

HWA_STATUS _HwaKeltoSetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u16 pauseTime) {
    vesk_hw* hw = HwOf(_HwaAdapterOf(handle));
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    hw->fc.pause_quanta = pauseTime;
    return HWA_SUCCESS;
}

// ---- reset -------------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state) {
    // Both scratch buffers belong to this function and are allocated before anything is checked,
    // so each return path has to free the pair.
    auto* scratchState = static_cast<HWA_LINK_STATE*>(HwaAllocateMemory(sizeof(HWA_LINK_STATE), __FILE__, __LINE__));
    auto* scratchSettings =
        static_cast<HWA_LINK_SETTINGS*>(HwaAllocateMemory(sizeof(HWA_LINK_SETTINGS), __FILE__, __LINE__));
    // This start value is what the caller gets for a bad handle or a failed allocation, and also
    // after a failed set-up or a refused loopback, unless the link check near the end replaces it
    // with HWA_ADAPTER_NO_LINK.
    HWA_STATUS status = HWA_ADAPTER_HANDLE_INVALID;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_LINK, "Entering _HwaKeltoResetLink ....\n");

    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    vesk_hw* hw = HwOf(adapter);
    if (hw == NULL || scratchState == NULL || scratchSettings == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "HwaKelto failed because parameters were invalid\n");
        HwaFreeMemory(scratchState, __FILE__, __LINE__);
        HwaFreeMemory(scratchSettings, __FILE__, __LINE__);
        return status;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);

    // What a refused loopback request must not leave behind: the stored settings and the link parameters
    // of the shared code, as they were before the request.
    const HWA_LINK_SETTINGS storedBefore = adapter->LinkSettings;
    const LinkParameters parametersBefore = LinkParameters::Of(hw);

    // With caller settings this is the caller's own structure, so the LoopbackMode changes below
    // are visible to the caller after the return.
    HWA_LINK_SETTINGS* use = settings;
    if (settings != NULL) {
        _HwaKeltoApplyLinkSettings(settings, hw);
        // Copied before LoopbackMode is rewritten below, so the adapter keeps the mode exactly as
        // requested. If the caller passes the default marker, the stored copy holds that marker
        // while the caller's structure comes back with HWA_LOOPBACK_NONE.
        adapter->LinkSettings = *settings;
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "_HwaKeltoResetLink - New specified settings:\n");
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, " AutoNegEnabled               = %d\n",
                            static_cast<int>(settings->AutoNegEnabled));
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, " AutoNegAdvertisedFlowControl = 0x%X\n",
                            settings->AutoNegAdvertisedFlowControl);
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, " AutoNegAdvertisedSpeedDuplex = 0x%X\n",
                            settings->AutoNegAdvertisedSpeedDuplex);
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, " ForcedSpeedDuplex            = 0x%X\n", settings->ForcedSpeedDuplex);
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
    } else {
        (void)HwaGetLinkSettings(handle, scratchSettings);
        use = scratchSettings;
    }

    // A request for no loopback first has any active loopback taken down, with the result ignored,
    // and is then turned into the default marker so that it takes the ordinary set-up path. The
    // marker itself goes straight to set-up without touching the loopback mode.
    if (use->LoopbackMode == HWA_LOOPBACK_NONE) {
        (void)_HwaKeltoSetLoopbackMode(adapter, use);
        use->LoopbackMode = HWA_LINK_DEFAULT_LOOPBACK;
    }
    if (use->LoopbackMode == HWA_LINK_DEFAULT_LOOPBACK) {
        s32 result = VESK_OK;
        WithSharedCodeMessages([&] { result = vesk_setup_link(hw); });
        if (result == VESK_OK) {
            status = HWA_SUCCESS;
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "vesk_setup_link success\n");
        } else {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "vesk_setup_link failed\n");
        }
        // Done after the set-up and regardless of its result. _HwaKeltoGetLinkState disables K1
        // again when it handles a link change on this type.
        if (mac == HWA_KELTO_MAC_G119) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Reset Link: Hubrix disabling K1\n");
            (void)vesk_configure_k1_g116(hw, false);
        }
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_FIRST_PARTS)) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Reset Link: Disabling Downgear functionality.\n");
            u16 value = 0;
            // The write depends on a successful read. Otherwise the 0 in value would be written
            // back and clear the register's other bits along with the downgear bit.
            if (vesk_read_phy_reg(hw, VESK_QEP_PORT_CONFIG, &value) == VESK_OK) {
                (void)vesk_write_phy_reg(hw, VESK_QEP_PORT_CONFIG, static_cast<u16>(value & ~VESK_QEP_PORT_CONFIG_DOWNGEAR));
            }
        }
    } else if (_HwaKeltoSetLoopbackMode(adapter, use)) {
        status = HWA_SUCCESS;
    } else {
        // The request was stored and applied before it was tried, so a refusal undoes both: the
        // adapter's copy and the shared code's parameters.
        adapter->LinkSettings = storedBefore;
        parametersBefore.Restore(hw);
    }
    // The marker is internal to the choice of path, so the structure goes back saying no loopback.
    // A real loopback mode is left as it was requested.
    if (use->LoopbackMode == HWA_LINK_DEFAULT_LOOPBACK) {
        use->LoopbackMode = HWA_LOOPBACK_NONE;
    }

    // The state is read even when the caller wants none, because the status below depends on
    // whether there is link.
    HWA_LINK_STATE* report = state;
    if (report == NULL) {
        report = scratchState;
        report->Size = HWA_LINK_SETTINGS_SIZE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Calling HwaGetLinkState\n");
    (void)HwaGetLinkState(handle, report);
    // Missing link overrides the outcome so far, success and failure alike: a set-up that returned
    // VESK_OK still answers HWA_ADAPTER_NO_LINK. Only the low byte of the field is tested.
    if ((report->LinkEstablished & 0xFFu) == 0) {
        status = HWA_ADAPTER_NO_LINK;
    }
    // The wait comes after the state was read, so a link change during these 100 ms is not in the
    // reported state.
    if (mac == HWA_KELTO_MAC_G128) {
        HwaDelayMilliseconds(kDownshiftDelayMsG128);
    }

    HwaFreeMemory(scratchState, __FILE__, __LINE__);
    HwaFreeMemory(scratchSettings, __FILE__, __LINE__);
    return status;
}

// ---- state ------------------------------------------------------------------------------------------------

void _HwaKeltoGetLoopbackState(HWA_ADAPTER_STRUCTURE* adapter, u32* mode, u32 mediaHint) {
    if (mode == NULL) {
        return;
    }
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    *mode = HWA_LOOPBACK_NONE;
    if (iface == NULL) {
        return;
    }
    vesk_hw* hw = &iface->Hw;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    // The two MAC families show loopback in different places: the others in RCTL and then the PHY
    // control register, the hub types in the diagnostic register further down.
    if (!_HwaKeltoIsHubMacType(mac)) {
        // A register that reads all ones (no answer) shows no loopback; neither does a failed read.
        u32 rctl = 0;
        if (HwaReadMacRegister32(adapter, VESK_RCTL, &rctl) != HWA_SUCCESS ||
            _HwaCheckRegisterAnswer(VESK_RCTL, rctl, 32) != HWA_SUCCESS) {
            rctl = 0;
        }
        // Both bits count together: 0x40 is MAC loopback and 0xC0 is transceiver loopback, so
        // testing bit 6 alone would confuse the two.
        switch (rctl & kRctlLoopbackMask) {
        case kRctlLoopbackMac:
            *mode = HWA_LOOPBACK_MAC;
            break;
        case kRctlLoopbackTransceiver:
            *mode = HWA_LOOPBACK_TRANSCEIVER;
            break;
        default: // 00b none; 10b is no loopback the module sets
            break;
        }
        // The PHY is asked only when the MAC shows no loopback, so a MAC or transceiver loopback
        // takes precedence. The hint keeps PHY reads to copper media, except for the g105 class,
        // which is read whatever the hint says.
        if (*mode == HWA_LOOPBACK_NONE &&
            (mediaHint == HWA_MEDIA_COPPER || _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G105_CLASS))) {
            u16 control = 0;
            // The order matters: the loopback bit means something only after the read succeeded
            // and the value is not all ones, since 0xFFFF has that bit set too.
            if (vesk_read_phy_reg(hw, VESK_PHY_CONTROL, &control) == VESK_OK &&
                _HwaCheckRegisterAnswer(VESK_PHY_CONTROL, control, 16) == HWA_SUCCESS &&
                (control & VESK_PHY_CONTROL_LOOPBACK) != 0) {
                *mode = HWA_LOOPBACK_PHY;
            }
        }
    } else if (hw->phy.type != vesk_phy_qef) {
        u16 dvlk = 0;
        // Without the answer check a silent register would look like a loopback: 0xFFFF masked
        // with 0x3000 gives 0x3000, which the switch below reports as MAC loopback.
        if (vesk_read_dvlk_reg(hw, VESK_DVLK_DIAG, &dvlk) == VESK_OK &&
            _HwaCheckRegisterAnswer(VESK_DVLK_DIAG, dvlk, 16) == HWA_SUCCESS) {
            // MAC loopback wins when both bits are set. A masked value of 0x1000 or 0x3000 gives
            // MAC, 0x2000 gives PHY, and 0 leaves the mode to the fallback below.
            switch (dvlk & kDvlkLoopbackMask) {
            case kDvlkLoopbackMac:
            case kDvlkLoopbackBoth:
                *mode = HWA_LOOPBACK_MAC;
                break;
            case kDvlkLoopbackPhy:
                *mode = HWA_LOOPBACK_PHY;
                break;
            default:
                break;
            }
        }
    }
    // The registers take precedence over the remembered mode, which fills in when they show
    // nothing, could not be read or, for a hub type with the qef PHY, were not looked at.
    if (*mode == HWA_LOOPBACK_NONE || *mode == HWA_LINK_DEFAULT_LOOPBACK) {
        *mode = iface->LoopbackMode;
    }
}

HWA_STATUS _HwaKeltoGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (state == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    vesk_hw* hw = HwOf(adapter);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);

    // Cleared first so that the flag reflects this query alone and not a change left over from an
    // earlier one.
    hw->mac.link_check_pending = false;
    // Asking consumes the event, because the interrupt cause is cleared by reading. The answer is
    // therefore kept in the flag and must not be asked for a second time below.
    if (HwaHasLinkStatusChanged(handle)) {
        hw->mac.link_check_pending = true;
    }
    // A change is followed up only on an adapter with a full-initialisation flag set. For others
    // the state is still read below, without this extra check.
    if (hw->mac.link_check_pending && (adapter->InitFlags & HWA_INIT_FLAG_FULL_INIT_MASK) != 0) {
        (void)vesk_check_for_link(hw);
        if (mac == HWA_KELTO_MAC_G119) {
            HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Hubrix disabling K1\n");
            // The operation table may lack this entry, so the pointer is tested before the call.
            // K1 is disabled below either way.
            if (hw->phy.type == vesk_phy_g138 && hw->phy.ops.write_reg_locked != nullptr) {
                (void)hw->phy.ops.write_reg_locked(hw, VESK_HUB_LINK_STALL, kLinkStallK1Link);
            }
            (void)vesk_configure_k1_g116(hw, false);
        }
    }

    // Has to run before the switch, because CopperLinkState decides from LoopbackMode whether to
    // ask for a speed without link. MediaType is still the caller's value here and is refreshed
    // only at the end.
    _HwaKeltoGetLoopbackState(adapter, &state->LoopbackMode, state->MediaType);

    switch (hw->phy.media_type) {
    case vesk_media_type_copper:
        CopperLinkState(adapter, hw, state);
        break;
    case vesk_media_type_internal_serdes: {
        // Cleared before the check so that a check that fails or finds nothing reports no link
        // instead of repeating the last answer. Unlike the check above, this one runs on every
        // query.
        hw->mac.serdes_link_up = false;
        (void)vesk_check_for_link(hw);
        state->LinkEstablished = hw->mac.serdes_link_up ? 1 : 0;
        const u32 capabilities = LinkCapabilities(adapter, hw);
        // The speed comes from the capability mask, highest first, and not from a negotiated
        // result. It is filled in even without link, whereas the other media then report an
        // unknown speed.
        state->LinkSpeedDuplex = (capabilities & HWA_LINK_2500_FULL) != 0   ? HWA_LINK_2500_FULL
                                 : (capabilities & HWA_LINK_1000_FULL) != 0 ? HWA_LINK_1000_FULL
                                                                            : HWA_LINK_100_FULL;
        break;
    }
    default: {
        u32 status = 0;
        // An all-ones STATUS has the link bit set as well, so the answer check is what keeps a
        // device that does not respond from being reported as linked.
        const bool answered = HwaReadMacRegister32(handle, VESK_STATUS, &status) == HWA_SUCCESS &&
                              _HwaCheckRegisterAnswer(VESK_STATUS, status, 32) == HWA_SUCCESS;
        const bool link = answered && (status & VESK_STATUS_LINK_UP) != 0;
        state->LinkEstablished = link ? 1 : 0;
        state->LinkSpeedDuplex = link ? HWA_LINK_1000_FULL : HWA_LINK_SPEED_UNKNOWN;
        break;
    }
    }

    state->MediaPresent = state->LinkEstablished & 0xFFu;
    state->LinkFlowControl = static_cast<u32>(hw->fc.current_mode);
    state->MediaType = HwaGetMediaType(handle);
    // Once the arguments are accepted the query itself succeeds; register reads that fail show up
    // as missing link, not as an error status.
    const HWA_STATUS result = HWA_SUCCESS;
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "_HwaKeltoGetLinkState: returning(%08X)\n", result);
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " LinkEstablished = %d\n", static_cast<int>(state->LinkEstablished));
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " LinkSpeedDuplex = 0x%x\n", state->LinkSpeedDuplex);
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " MediaType       = %d\n", static_cast<int>(state->MediaType));
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " LoopbackMode    = 0x%x\n", state->LoopbackMode);
    return result;
}

// ---- capabilities and media --------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    vesk_hw* hw = HwOf(adapter);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (capabilities == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *capabilities = LinkCapabilities(adapter, hw);
    return HWA_SUCCESS;
}

// Not a pure query: a second call reports only changes that came after the first. Since
// _HwaKeltoGetLinkState asks the same question, calling this beforehand can take the event away
// from it.
BOOLEAN _HwaKeltoHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle) {
    if (_HwaAdapterOf(handle) == NULL) {
        return FALSE;
    }
    u32 cause = 0;
    (void)HwaReadMacRegister32(handle, VESK_ICR, &cause);
    return (cause & VESK_ICR_LINK_STATUS_CHANGE) != 0 ? TRUE : FALSE;
}

u32 _HwaKeltoGetMediaType(HWA_ADAPTER_HANDLE handle) {
    vesk_hw* hw = HwOf(_HwaAdapterOf(handle));
    return hw != NULL ? MediaTypeCode(hw) : HWA_MEDIA_UNKNOWN;
}

u32 _HwaKeltoGetSfpType(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    vesk_hw* hw = HwOf(adapter);
    if (hw == NULL) {
        return HWA_SFP_TYPE_NONE;
    }
    // Only the g124 class keeps SFP module data; the others have no cage.
    if (_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G124_CLASS) && !hw->chip_data.g124.sfp_present) {
        return HWA_SFP_TYPE_NONE;
    }
    // On g124-class parts this is reached only with a module present. Other parts come here
    // directly, so a fixed copper port answers HWA_SFP_TYPE_COPPER although no module is involved.
    switch (MediaTypeCode(hw)) {
    case HWA_MEDIA_COPPER:
        return HWA_SFP_TYPE_COPPER;
    case HWA_MEDIA_FIBER:
    case HWA_MEDIA_SERDES:
        return HWA_SFP_TYPE_FIBER;
    default:
        return HWA_SFP_TYPE_OTHER;
    }
}
