// The 10-gigabit adapter module's link operations.
#include "tundro_link.h"

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_phy.h"
#include "shared/tundro_regs.h"
#include "shared/tundro_sfp.h"
#include "shared/tundro_t102_link.h"
#include "shared/tundro_t106_phy.h"
#include "tundro_control.h"
#include "tundro_i.h"

namespace {

// HwaTundroResetLink waits this long at its end on every t101 call with a valid handle, whether or
// not the settings were accepted.
constexpr u32 kT101SettleMs = 150;
// The speeds the module reports: _HwaTundroGetLinkCapabilities cuts the shared code's answer to
// this mask, and HwaTundroGetLinkState has one case for each of the six. A new speed has to be
// added in both places.
constexpr u32 kLinkSpeeds = TUNDRO_LINK_SPEED_10_FULL | TUNDRO_LINK_SPEED_100_FULL |
                            TUNDRO_LINK_SPEED_1GB_FULL | TUNDRO_LINK_SPEED_2_5GB_FULL |
                            TUNDRO_LINK_SPEED_5GB_FULL | TUNDRO_LINK_SPEED_10GB_FULL;

// On a t106_x with the external copper PHY the driver serves the PHY's alarms, unless the management
// interface selection has the link set-ups program only the internal PHY's speed.
bool ExternalPhyAlarmsByDriver(const tundro_hw* hw) {
    // Looks only at the stored record and touches no register, so the answer is as current as the
    // last PHY identification.
    return hw->mac.type == tundro_mac_t106_x && hw->phy.type == tundro_phy_t110 &&
           (hw->phy.nw_mng_if_sel & TUNDRO_NW_MNG_IF_SEL_PHY_SPEED_ONLY) == 0;
}

// Reads through the pointer unchecked; HwaTundroResetLink calls it only after testing that the
// caller gave settings.
void PrintSettings(const HWA_LINK_SETTINGS* s) {
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "HwaTundroResetLink - New specified settings:\n");
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, " AutoNegEnabled               = %d\n", int(u8(s->AutoNegEnabled)));
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, " AutoNegAdvertisedFlowControl = 0x%X\n",
                        s->AutoNegAdvertisedFlowControl);
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, " AutoNegAdvertisedSpeedDuplex = 0x%X\n",
                        s->AutoNegAdvertisedSpeedDuplex);
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, " ForcedSpeedDuplex            = 0x%X\n", s->ForcedSpeedDuplex);
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, " LoopbackMode                 = 0x%X\n", s->LoopbackMode);
}

// The pause-time registers hold two queues each; a queue past the last pair has none, and its
// register would be one of the flow-control thresholds that follow them.
bool HasPauseTime(u32 queue) {
    // Integer division pairs the queues: 0 and 1 use register 0, 4 and 5 use register 2. Queue 5
    // therefore passes only when there are at least three pause registers.
    return queue / 2 < TUNDRO_FC_PAUSE_REGS;
}

bool IsT101(const tundro_hw* hw) {
    return hw->mac.type == tundro_mac_t101;
}

} // namespace

// Checks the requested speeds against the adapter's capabilities, switches the loopback mode, then
// sets up the link. NULL settings apply the stored ones again, and a NULL state skips the report.
// The results of the lower calls are dropped, so HWA_SUCCESS means that the request was accepted,
// not that the link is up.
HWA_STATUS HwaTundroResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state) {
    HwaMaskedDebugPrint(HWA_DEBUG_LINK | HWA_DEBUG_FUNCTION_ENTRY, "Entering HwaTundroResetLink ....\n");
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    tundro_hw* hw = &iface->hw;
    // Zeroed so that the checks below read defined values even if the fetch of the stored settings
    // fills in nothing.
    HWA_LINK_SETTINGS cached = {};
    const HWA_LINK_SETTINGS* s = settings;
    if (settings != NULL) {
        adapter->LinkSettings = *settings;
        PrintSettings(settings);
    } else {
        (void)HwaGetLinkSettings(handle, &cached);
        s = &cached;
    }

    // Refusal is the default, and each accepted path overwrites it. A refused request still runs
    // on to the state report and the t101 wait instead of returning early.
    HWA_STATUS result = HWA_PARAMETER_INVALID;
    u32 speed = 0;
    // A loopback request skips the speed checks. The speed then stays 0, which does no harm
    // because tundro_setup_link runs only when no loopback is asked for.
    if (s->LoopbackMode != HWA_LOOPBACK_NONE) {
        result = HWA_SUCCESS;
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "HWA_LOOPBACK_MODE_NONE is set\n");
        // If the query stores nothing this stays 0, and every non-zero speed is then refused.
        u32 capabilities = 0;
        (void)HwaGetLinkCapabilities(handle, &capabilities);
        if (s->AutoNegEnabled != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Autoneg link reset\n");
            // Passes when no requested bit lies outside the capabilities. With capabilities 0x2, a
            // request of 0x6 leaves 0x4 and is refused, while 0x2 leaves 0 and passes. An empty
            // request passes too and hands speed 0 to the set-up.
            if ((s->AutoNegAdvertisedSpeedDuplex & ~capabilities) == 0) {
                speed = s->AutoNegAdvertisedSpeedDuplex;
                result = HWA_SUCCESS;
            } else {
                HwaMaskedDebugPrint(HWA_DEBUG_LINK,
                                    "Unsupported autoneg speed settings 0x%X, adapter capabilities 0x%X\n",
                                    s->AutoNegAdvertisedSpeedDuplex, capabilities);
            }
        } else if ((s->ForcedSpeedDuplex & ~capabilities) == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Forced link reset\n");
            speed = s->ForcedSpeedDuplex;
            result = HWA_SUCCESS;
        } else {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Forcing an unsupported speed\n");
        }
    }

    if (result == HWA_SUCCESS) {
        // The loopback switch below is given the adapter's own copy, so it never works on the
        // caller's record.
        adapter->LinkSettings = *s;
        (void)_HwaTundroSetLoopbackMode(handle, &adapter->LinkSettings);
        // The loopback mode is switched before this point, so the link is set up with the
        // requested mode already applied for.
        if (s->LoopbackMode == HWA_LOOPBACK_NONE) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Calling tundro_setup_link\n");
            (void)tundro_setup_link(hw, speed, false);
        }
        // The t102's transceiver loopback runs once its link pipeline has started again.
        if (hw->mac.type == tundro_mac_t102 && s->LoopbackMode == HWA_TUNDRO_LOOPBACK_TRANSCEIVER) {
            (void)tundro_reset_pipeline_t102(hw);
        }
    }
    // Also filled for a refused request. The NULL test matters to HwaTundroGetLinkState, whose
    // retry resets the link with a NULL state: asking for the state again from there could send
    // the two functions round in a circle while the link stays down.
    if (state != NULL) {
        (void)HwaGetLinkState(handle, state);
    }
    if (IsT101(hw)) {
        HwaDelayMilliseconds(kT101SettleMs);
    }
    return result;
}

// Checks the link up to three times: once plainly, again after a link reset for a multispeed
// module, and again after serving the alarms of an external PHY. It can therefore change the
// hardware, not just read it. A link that is down is still HWA_SUCCESS; callers must look at
// LinkEstablished.
HWA_STATUS HwaTundroGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (state == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    tundro_hw* hw = &iface->hw;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Checking for loopback mode\n");
    // Preset so that a failed query is reported as no loopback.
    u32 loopback = HWA_LOOPBACK_NONE;
    (void)_HwaTundroGetLoopbackMode(handle, &loopback);
    state->LoopbackMode = loopback;
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "No loopback mode. reading the LINKS register 0x42A4.\n");

    (void)_HwaTundroIdentifyPhy(handle);
    // Speed and link start as "none" and "down", so a check that stores nothing counts as no link
    // and leads on to the retries.
    u32 speed = 0;
    bool up = false;
    (void)tundro_check_link(hw, &speed, &up, false);
    // A multispeed module has no negotiation between its speeds: try them again.
    if (!up && hw->phy.multispeed_fiber) {
        (void)HwaResetLink(handle, NULL, NULL);
        (void)tundro_check_link(hw, &speed, &up, false);
    }
    // Reached with the result of the multispeed retry, if there was one. The link is checked again
    // because serving the alarm may have changed it.
    if (!up && ExternalPhyAlarmsByDriver(hw)) {
        (void)tundro_handle_phy_alarm(hw);
        (void)tundro_check_link(hw, &speed, &up, true);
    }

    state->Size = sizeof(HWA_LINK_STATE);
    if (up) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Links up bit Bit 30 indicates adapter has link.\n");
        state->LinkEstablished = 1;
        state->MediaPresent = 1; // full duplex
        // Doubles as the "speed recognised" flag: while it is NULL, LinkSpeedDuplex is not
        // written.
        const char* found = NULL;
        switch (speed) {
        case TUNDRO_LINK_SPEED_10GB_FULL:
            found = "10gb full link found.\n";
            break;
        case TUNDRO_LINK_SPEED_5GB_FULL:
            found = "5gb full link found.\n";
            break;
        case TUNDRO_LINK_SPEED_2_5GB_FULL:
            found = "2.5gb full link found.\n";
            break;
        case TUNDRO_LINK_SPEED_1GB_FULL:
            found = "1gb full link found.\n";
            break;
        case TUNDRO_LINK_SPEED_100_FULL:
            found = "100mb full link found.\n";
            break;
        case TUNDRO_LINK_SPEED_10_FULL:
            found = "10mb full link found.\n";
            break;
        default:
            break; // a speed the record has no code for leaves the caller's value
        }
        if (found != NULL) {
            state->LinkSpeedDuplex = speed;
            HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "%s", found);
        }
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "No Link according to bit 30 of LINKS register.\n");
        // Cleared explicitly so that a record the caller uses again does not keep the values of an
        // earlier link.
        state->LinkSpeedDuplex = 0;
        state->LinkEstablished = 0;
        state->MediaPresent = 0;
    }
    // This is the advertised setting from the stored link settings, not a negotiated result read
    // from the device.
    state->LinkFlowControl = adapter->LinkSettings.AutoNegAdvertisedFlowControl;
    state->MediaType = _HwaTundroGetMediaType(handle);
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "HwaTundroGetLinkState: returning(%08X)\n", 0u);
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " LinkEstablished = %d\n", int(u8(state->LinkEstablished)));
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " LinkSpeedDuplex = 0x%x\n", state->LinkSpeedDuplex);
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " MediaType       = %d\n", int(state->MediaType));
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " LoopbackMode    = 0x%x\n", state->LoopbackMode);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    if (settings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The lookup serves only as a handle test; it has to come before the adapter structure is
    // dereferenced below.
    if (_HwaTundroInterfaceOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    *settings = _HwaHandleToAdapterStructure(handle)->LinkSettings;
    return HWA_SUCCESS;
}

// The PHY is identified first, since the shared code's answer may depend on it. A bad handle and a
// NULL pointer give the same HWA_PARAMETER_INVALID here, unlike in the other link calls.
HWA_STATUS _HwaTundroGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL || capabilities == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)_HwaTundroIdentifyPhy(handle);
    // If the shared code stores nothing, the caller gets 0 speeds together with HWA_SUCCESS. The
    // autoneg answer is required by the call but not passed on.
    u32 speeds = 0;
    bool autoneg = false;
    (void)tundro_get_link_capabilities(&iface->hw, &speeds, &autoneg);
    *capabilities = speeds & kLinkSpeeds;
    return HWA_SUCCESS;
}

// Asks up to three sources in order: the interrupt cause register, then the pin and link bits for
// a multispeed module, or else the external PHY's alarms. The first that applies decides, so a hit
// in the cause register leaves the PHY alarms unread in that call.
BOOLEAN _HwaTundroHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return FALSE;
    }
    if ((_HwaReadMacReg(handle, TUNDRO_EICR) & HWA_TUNDRO_LINK_STATUS_CHANGE) != 0) {
        return TRUE;
    }
    if (iface->hw.phy.multispeed_fiber) {
        // This tests a level, not an edge: TRUE comes back on every call for as long as SDP0 is
        // low and the link is down. Either SDP0 high or a link that is up gives FALSE.
        const bool sdp0 = (_HwaReadMacReg(handle, TUNDRO_ESDP) & TUNDRO_ESDP_SDP0) != 0;
        const bool up = (_HwaReadMacReg(handle, TUNDRO_LINKS) & TUNDRO_LINKS_UP) != 0;
        return !sdp0 && !up ? TRUE : FALSE;
    }
    if (ExternalPhyAlarmsByDriver(&iface->hw)) {
        // Reading the alarms clears them; a hot PHY is powered down by the read and reports no change.
        u8 changed = 0;
        (void)tundro_get_ext_t_phy_alarms_t106(&iface->hw, &changed);
        // The internal PHY's link is set up again before the change is reported, because the alarm
        // is already cleared and a later call would not see it.
        if (changed != 0) {
            (void)tundro_setup_internal_phy_link(&iface->hw);
        }
        return changed != 0 ? TRUE : FALSE;
    }
    return FALSE;
}

// Works on the current transmit queue of the family record, so the caller selects the queue
// beforehand. A queue without a pause-time register is refused.
HWA_STATUS _HwaTundroGetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u32* pauseTime) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL || pauseTime == NULL || !HasPauseTime(iface->current_tx_queue)) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 queue = iface->current_tx_queue;
    // Queues 4 and 5 both read the register at base + 8. From 0x12340056, queue 4 gets the low
    // half, 0x0056, and queue 5 the high half, 0x1234.
    const u32 value = _HwaReadMacReg(handle, HWA_TUNDRO_PAUSE_TIME_BASE + (queue / 2) * 4);
    *pauseTime = (queue & 1) != 0 ? value >> 16 : value & 0xFFFF;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u16 pauseTime) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL || !HasPauseTime(iface->current_tx_queue)) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 queue = iface->current_tx_queue;
    const u32 reg = HWA_TUNDRO_PAUSE_TIME_BASE + (queue / 2) * 4;
    // Read first because the write covers both queues. Setting 0xABCD for queue 5 over 0x12340056
    // gives 0xABCD0056. Two calls for the same pair must not overlap, or one half is lost.
    u32 value = _HwaReadMacReg(handle, reg);
    // The other queue of the pair keeps its half.
    value =
        (queue & 1) != 0 ? (value & 0x0000FFFFu) | u32(pauseTime) << 16 : (value & 0xFFFF0000u) | pauseTime;
    (void)HwaWriteMacRegister32(handle, reg, value);
    return HWA_SUCCESS;
}

u32 _HwaTundroGetMediaType(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_MEDIA_UNKNOWN;
    }
    // Translates the shared code's media types to the library's. CX4 is reported as fiber, and a
    // type without a case comes out as unknown, just like a bad handle.
    switch (tundro_get_media_type(&iface->hw)) {
    case tundro_media_type_fiber:
    case tundro_media_type_fiber_fixed:
    case tundro_media_type_cx4:
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Media type is fiber.\n");
        return HWA_MEDIA_FIBER;
    case tundro_media_type_fiber_qsfp:
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Media type is QSFP.\n");
        return HWA_TUNDRO_MEDIA_QSFP;
    case tundro_media_type_copper:
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Media type is copper.\n");
        return HWA_MEDIA_COPPER;
    case tundro_media_type_backplane:
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Media type is SerDes.\n");
        return HWA_MEDIA_SERDES;
    default:
        return HWA_MEDIA_UNKNOWN;
    }
}

u32 _HwaTundroGetSfpType(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_SFP_TYPE_NONE;
    }
    // Taken from the stored record; the module itself is not probed here.
    const u32 kind = iface->hw.phy.sfp_type;
    switch (kind) {
    case tundro_sfp_passive_cable:
    case tundro_sfp_passive_cable_port0:
    case tundro_sfp_passive_cable_port1:
    case tundro_sfp_active_cable_port0:
    case tundro_sfp_active_cable_port1:
    case tundro_sfp_1g_copper_port0:
    case tundro_sfp_1g_copper_port1:
        return HWA_SFP_TYPE_COPPER; // cables and 1000BASE-T modules
    case TUNDRO_SFP_TYPE_NOT_PRESENT:
        return HWA_SFP_TYPE_NONE;
    default:
        // Relies on the order of the shared code's enumeration: a value up to
        // tundro_sfp_10g_er_port1 without a case above counts as fiber, a higher one as other. A
        // new copper type in that range needs its own case.
        return kind <= tundro_sfp_10g_er_port1 ? HWA_SFP_TYPE_FIBER : HWA_SFP_TYPE_OTHER;
    }
}

HWA_STATUS _HwaTundroGetPhysicalLayer(HWA_ADAPTER_HANDLE handle, u64* physicalLayer) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL || physicalLayer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *physicalLayer = 0;
    // No module means an empty mask with HWA_SUCCESS, and the shared code is not asked.
    if (iface->hw.phy.sfp_type == TUNDRO_SFP_TYPE_NOT_PRESENT) {
        return HWA_SUCCESS;
    }
    // Five layers sit elsewhere in the library's mask than in the shared code's.
    struct Move {
        u64 from;
        u64 to;
    };
    static constexpr Move kMoves[] = {
        {0x4000ull, 0x80000000ull},   // 1000BASE-SX
        {0x8000ull, 0x20000000ull},   // 10BASE-T
        {0x10000ull, 0x40000000ull},  // 2.5GBASE-KX
        {0x20000ull, 0x100000000ull}, // 2.5GBASE-T
        {0x40000ull, 0x200000000ull}, // 5GBASE-T
    };
    u64 layers = tundro_get_supported_physical_layer(&iface->hw);
    // Moved bits are gathered apart from the source mask, so no row can pick up a bit that an
    // earlier row has placed. For example, 0x8001 loses 0x8000, gains 0x20000000 and ends as
    // 0x20000001.
    u64 moved = 0;
    for (const Move& m : kMoves) {
        if ((layers & m.from) != 0) {
            layers &= ~m.from;
            moved |= m.to;
        }
    }
    *physicalLayer = layers | moved;
    return HWA_SUCCESS;
}

// Switches line loopback in the PHY when its type is tundro_phy_tn, otherwise in the MAC. Both
// ways read the register, change only the loopback bit and write it back.
HWA_STATUS _HwaTundroYonnSetLineLoopback(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Queried ahead of the PHY type test because the module's link state call identifies the PHY
    // on the way. Its LoopbackMode is needed for the conflict check of the MAC path.
    HWA_LINK_STATE state = {};
    (void)HwaGetLinkState(handle, &state);
    if (iface->hw.phy.type == tundro_phy_tn) {
        u16 control = 0;
        (void)HwaReadPhyRegister16Ex(handle, TUNDRO_MDIO_MMD_PHY_XS, TUNDRO_MDIO_PHY_XS_CONTROL, &control);
        // The casts bring the result back to 16 bits, since the bit operations are done in a wider
        // integer type.
        control =
            enable ? u16(control | HWA_TUNDRO_TN_LINE_LOOPBACK) : u16(control & ~HWA_TUNDRO_TN_LINE_LOOPBACK);
        (void)HwaWritePhyRegister16Ex(handle, TUNDRO_MDIO_MMD_PHY_XS, TUNDRO_MDIO_PHY_XS_CONTROL, control);
        // Returns before the conflict check, which therefore applies to the MAC path only.
        return HWA_SUCCESS;
    }
    // The MAC's line loopback does not go with another loopback.
    if (enable && state.LoopbackMode != HWA_LOOPBACK_NONE) {
        // Only enabling is refused. Disabling goes on and clears the bit whatever loopback mode is
        // in force.
        return HWA_NOT_IMPLEMENTED;
    }
    u32 value = _HwaReadMacReg(handle, HWA_TUNDRO_MAC_LINE_LOOPBACK_REG);
    value = enable ? value | HWA_TUNDRO_MAC_LINE_LOOPBACK : value & ~HWA_TUNDRO_MAC_LINE_LOOPBACK;
    (void)HwaWriteMacRegister32(handle, HWA_TUNDRO_MAC_LINE_LOOPBACK_REG, value);
    return HWA_SUCCESS;
}
