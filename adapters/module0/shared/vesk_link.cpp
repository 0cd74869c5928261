// Generic link set-up and flow control of the gigabit shared code.
#include "vesk_link.h"

#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

// Polling gives up after 50 × 10 ms, so a link that never comes up costs about half a second
// before the fallback runs.
constexpr u32 kSerdesLinkPolls = 50;
constexpr u32 kSerdesLinkPollMs = 10;

// TX_CONFIG words per flow-control mode: auto-negotiation on, full duplex, and the pause bits.
constexpr u32 kTxConfigNoPause = VESK_TX_CONFIG_AUTONEG | VESK_TX_CONFIG_FULL_DUPLEX;
// Used for both full and receive-only pause. The receive-only case is narrowed later, by
// ResolvePause, which looks at the wanted mode and not just at the advertised bits.
constexpr u32 kTxConfigSymmetric = VESK_TX_CONFIG_AUTONEG | VESK_TX_CONFIG_FULL_DUPLEX |
                                   VESK_TX_CONFIG_SYM_PAUSE | VESK_TX_CONFIG_ASYM_PAUSE;
constexpr u32 kTxConfigAsymmetric =
    VESK_TX_CONFIG_AUTONEG | VESK_TX_CONFIG_FULL_DUPLEX | VESK_TX_CONFIG_ASYM_PAUSE;

bool FibreOrSerdes(const vesk_hw* hw) {
    return hw->phy.media_type == vesk_media_type_fiber ||
           hw->phy.media_type == vesk_media_type_internal_serdes;
}

// The flow-control mode both ends' pause abilities allow (IEEE 802.3 annex 28B), with the messages of
// the resolution; `caller` names the routine the messages belong to.
vesk_pause_mode ResolvePause(const vesk_hw* hw, const char* caller, bool localPause, bool localAsym,
                             bool partnerPause, bool partnerAsym) {
    // Both ends offer symmetric pause. The advertisement is the same for full and receive-only, so
    // wanted_mode decides between them; current_mode cannot serve here because the callers
    // overwrite it with this routine's result.
    if (localPause && partnerPause) {
        if (hw->fc.wanted_mode == vesk_fc_full) {
            HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Flow Control = FULL.\n", caller);
            return vesk_fc_full;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Flow Control = Rx PAUSE frames only.\n", caller);
        return vesk_fc_rx_pause;
    }
    // Local advertises only the asymmetric bit while the partner has both: local 0/1 against
    // partner 1/1 gives transmit-only pause.
    if (!localPause && localAsym && partnerPause && partnerAsym) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Flow Control = Tx PAUSE frames only.\n", caller);
        return vesk_fc_tx_pause;
    }
    // The mirror case: local 1/1 against partner 0/1 gives receive-only pause.
    if (localPause && localAsym && !partnerPause && partnerAsym) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Flow Control = Rx PAUSE frames only.\n", caller);
        return vesk_fc_rx_pause;
    }
    // Every remaining combination ends without pause, for example local 1/0 against partner 0/1,
    // where neither end's offer matches the other's.
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Flow Control = NONE.\n", caller);
    return vesk_fc_none;
}

// Forces the MAC's pause settings and reports a failure as the resolution's callers do.
s32 ForceAfterResolution(vesk_hw* hw, const char* caller) {
    // The register bits come from fc.current_mode, so the caller must store the resolved mode
    // there first.
    const s32 status = vesk_force_mac_fc_generic(hw);
    if (status != VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Error forcing flow control settings\n", caller);
    }
    return status;
}

// Step 1 of the fibre and serdes checks: no link and no /C/ words. The first time only marks the
// auto-negotiation as failed; the next time the link is forced up, full duplex.
s32 ForceLinkWithoutConfigWords(vesk_hw* hw, const char* caller, u32 ctrl) {
    // The flag gives the partner one more check interval to start sending /C/ words.
    // vesk_poll_fiber_serdes_link_generic sets it before it calls the link check, so on that path
    // the link is forced at once.
    if (!hw->mac.serdes_autoneg_failed) {
        hw->mac.serdes_autoneg_failed = true;
        return VESK_OK;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: NOT Rx'ing /C/, disable AutoNeg and force link.\n",
                        caller);
    // Only the register loses the auto-negotiation bit. tx_config_word keeps the full word, which
    // ResumeAutonegotiation needs to restore the advertisement.
    vesk_write_reg(hw, VESK_TXCW, hw->mac.tx_config_word & ~VESK_TX_CONFIG_AUTONEG);
    vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_SET_LINK_UP | VESK_CTRL_FULL_DUPLEX);
    // This must follow the CTRL write above: the flow-control code reads CTRL back and changes
    // only the pause bits, so the forced link and duplex bits survive. With serdes_autoneg_failed
    // set, it applies current_mode without negotiation.
    const s32 status = vesk_config_fc_after_link_up_generic(hw);
    if (status != VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Error configuring flow control\n", caller);
    }
    return status;
}

// Step 2: the link is forced and the partner sends /C/ words again: back to auto-negotiation.
void ResumeAutonegotiation(vesk_hw* hw, const char* caller, u32 ctrl) {
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Rx'ing /C/, enable AutoNeg and stop forcing link.\n",
                        caller);
    // The advertisement goes back in before the forced link is released, so negotiation resumes
    // with the pause bits last committed.
    vesk_write_reg(hw, VESK_TXCW, hw->mac.tx_config_word);
    vesk_write_reg(hw, VESK_CTRL, ctrl & ~VESK_CTRL_SET_LINK_UP);
    // The serdes check judges the link again from the status registers after this call; the fibre
    // check leaves this value as it is.
    hw->mac.serdes_link_up = true;
}

} // namespace

// ---- link set-up and the flow-control registers
// ------------------------------------------------------------------------

s32 vesk_setup_link_generic(vesk_hw* hw) {
    VESK_ENTER();
    // A blocked PHY reset means the firmware owns the link.
    if (hw->phy.ops.check_reset_block != nullptr && hw->phy.ops.check_reset_block(hw) != 0) {
        return VESK_OK;
    }
    // The default is a placeholder that the register routines cannot use: commit and force reject
    // 255. It is replaced in wanted_mode itself, so later set-ups find a concrete mode and skip
    // the NVM read.
    if (hw->fc.wanted_mode == vesk_fc_default) {
        const s32 status = vesk_set_default_fc_generic(hw);
        if (status != VESK_OK) {
            return status;
        }
    }
    // current_mode is the working copy that negotiation may change, while wanted_mode keeps the
    // request. The copy must be made before the media set-up, because
    // vesk_commit_fc_settings_generic builds the advertisement from current_mode.
    hw->fc.current_mode = hw->fc.wanted_mode;
    VESK_MSG("After fix-ups FlowControl is now = %x\n", static_cast<unsigned>(hw->fc.current_mode));

    if (hw->mac.ops.setup_media_link != nullptr) {
        const s32 status = hw->mac.ops.setup_media_link(hw);
        if (status != VESK_OK) {
            return status;
        }
    }

    // These registers are programmed even when the media set-up found no link, since it also
    // returns VESK_OK in that case, for instance on fibre without a signal.
    VESK_MSG("Initializing the Flow Control address, type and timer regs\n");
    vesk_write_reg(hw, VESK_FC_TYPE, VESK_FC_TYPE_VALUE);
    vesk_write_reg(hw, VESK_FC_ADDR_HIGH, VESK_FC_ADDR_HIGH_VALUE);
    vesk_write_reg(hw, VESK_FC_ADDR_LOW, VESK_FC_ADDR_LOW_VALUE);
    vesk_write_reg(hw, VESK_FC_TIMER, hw->fc.pause_quanta);
    // Comes last because the watermarks depend on current_mode, which the media set-up may have
    // changed through the flow-control code.
    return vesk_set_fc_watermarks_generic(hw);
}

s32 vesk_set_default_fc_generic(vesk_hw* hw) {
    VESK_ENTER();
    u16 offset = VESK_NVM_INIT_CONTROL2;
    // Ports above 0 of this chip have their own NVM sections. With S as the section constant, port
    // 1 reads at base + 2S and port 2 at base + 3S; port 0 uses the base offset.
    if (hw->mac.type == vesk_g127 && hw->bus.function > 0) {
        offset = static_cast<u16>(offset + VESK_NVM_PORT_SECTION + VESK_NVM_PORT_SECTION * hw->bus.function);
    }
    u16 word = 0;
    const s32 status = vesk_read_nvm(hw, offset, 1, &word);
    if (status != VESK_OK) {
        // Without the word the port offers full flow control, and the caller learns of the failure.
        word = 0x30F0;
    }
    // The two handled values are no pause and transmit-only; anything else counts as full.
    // Receive-only is never chosen from the NVM.
    switch ((word & VESK_NVM_INIT_CONTROL2_PAUSE_MASK) >> VESK_NVM_INIT_CONTROL2_PAUSE_SHIFT) {
    case 0:
        hw->fc.wanted_mode = vesk_fc_none;
        break;
    case 2:
        hw->fc.wanted_mode = vesk_fc_tx_pause;
        break;
    default:
        hw->fc.wanted_mode = vesk_fc_full;
        break;
    }
    return status;
}

s32 vesk_set_fc_watermarks_generic(vesk_hw* hw) {
    VESK_ENTER();
    u32 low = 0;
    u32 high = 0;
    // Tests bit 1 of the mode: transmit (2) and full (3) have it, none (0) and receive-only (1) do
    // not. Without transmitted pause frames the thresholds have no use, and both registers are
    // written as 0. The default value 255 would pass this test too, so it has to be resolved
    // beforehand.
    if ((hw->fc.current_mode & vesk_fc_tx_pause) != 0) {
        low = hw->fc.xon_threshold;
        if (hw->fc.xon_enabled) {
            low |= VESK_FC_RX_LOW_XON_ENABLE;
        }
        high = hw->fc.xoff_threshold;
    }
    vesk_write_reg(hw, VESK_FC_RX_LOW, low);
    vesk_write_reg(hw, VESK_FC_RX_HIGH, high);
    return VESK_OK;
}

s32 vesk_commit_fc_settings_generic(vesk_hw* hw) {
    VESK_ENTER();
    u32 word = 0;
    // Turns the mode into the advertisement word. An unresolved mode returns an error before TXCW
    // or the saved word changes.
    switch (hw->fc.current_mode) {
    case vesk_fc_none:
        word = kTxConfigNoPause;
        break;
    case vesk_fc_rx_pause:
    case vesk_fc_full:
        word = kTxConfigSymmetric;
        break;
    case vesk_fc_tx_pause:
        word = kTxConfigAsymmetric;
        break;
    default:
        VESK_MSG("Flow control param set incorrectly\n");
        return VESK_E_CONFIG;
    }
    vesk_write_reg(hw, VESK_TXCW, word);
    // Saved for the link checks, which drop the auto-negotiation bit from it to force a link and
    // write it back unchanged to resume.
    hw->mac.tx_config_word = word;
    return VESK_OK;
}

s32 vesk_force_mac_fc_generic(vesk_hw* hw) {
    VESK_ENTER();
    // Read, modify, write: only the two pause bits change, so speed, duplex and a forced link stay
    // as they are. An invalid mode returns before anything is written.
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    VESK_MSG("hw->fc.current_mode = %u\n", static_cast<unsigned>(hw->fc.current_mode));
    switch (hw->fc.current_mode) {
    case vesk_fc_none:
        ctrl &= ~(VESK_CTRL_RX_PAUSE | VESK_CTRL_TX_PAUSE);
        break;
    case vesk_fc_rx_pause:
        ctrl = (ctrl & ~VESK_CTRL_TX_PAUSE) | VESK_CTRL_RX_PAUSE;
        break;
    case vesk_fc_tx_pause:
        ctrl = (ctrl & ~VESK_CTRL_RX_PAUSE) | VESK_CTRL_TX_PAUSE;
        break;
    case vesk_fc_full:
        ctrl |= VESK_CTRL_RX_PAUSE | VESK_CTRL_TX_PAUSE;
        break;
    default:
        VESK_MSG("Flow control param set incorrectly\n");
        return VESK_E_CONFIG;
    }
    vesk_write_reg(hw, VESK_CTRL, ctrl);
    return VESK_OK;
}

// ---- flow control after link-up
// ----------------------------------------------------------------------------------------

s32 vesk_config_fc_after_link_up_generic(vesk_hw* hw) {
    VESK_ENTER();
    const bool fibre = FibreOrSerdes(hw);
    const bool copper = hw->phy.media_type == vesk_media_type_copper;
    // A forced link (or a copper link the PHY did not negotiate) takes the mode as it stands.
    if ((hw->mac.serdes_autoneg_failed && fibre) || (!hw->mac.serdes_autoneg_failed && copper)) {
        // Copper passes here whenever serdes_autoneg_failed is clear, even with auto-negotiation
        // on. The present mode is then applied first, and the block below writes CTRL again once
        // it has resolved a mode; if negotiation is incomplete, this first setting stays in force.
        const s32 status = ForceAfterResolution(hw, __func__);
        if (status != VESK_OK) {
            return status;
        }
    }

    if (copper && hw->mac.autoneg) {
        u16 status1 = 0;
        // The status bits latch: the second read tells the present state.
        s32 status = hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, VESK_PHY_STATUS, &status1)
                                                     : VESK_E_CONFIG;
        // A missing read_reg slot has already produced VESK_E_CONFIG, so the direct calls from
        // here on are reached only when the slot is filled.
        if (status == VESK_OK) {
            status = hw->phy.ops.read_reg(hw, VESK_PHY_STATUS, &status1);
        }
        if (status != VESK_OK) {
            return status;
        }
        // Not an error: current_mode keeps its value and the caller sees success, although nothing
        // was resolved.
        if ((status1 & VESK_PHY_STATUS_AUTONEG_COMPLETE) == 0) {
            VESK_MSG("Copper PHY and Auto Neg has not completed.\n");
            return VESK_OK;
        }
        u16 local = 0;
        u16 partner = 0;
        status = hw->phy.ops.read_reg(hw, VESK_PHY_AUTONEG_ADV, &local);
        if (status != VESK_OK) {
            return status;
        }
        status = hw->phy.ops.read_reg(hw, VESK_PHY_LP_ABILITY, &partner);
        if (status != VESK_OK) {
            return status;
        }
        hw->fc.current_mode = ResolvePause(
            hw, __func__, (local & VESK_PHY_ADV_PAUSE) != 0, (local & VESK_PHY_ADV_ASM_PAUSE) != 0,
            (partner & VESK_PHY_ADV_PAUSE) != 0, (partner & VESK_PHY_ADV_ASM_PAUSE) != 0);

        u16 speed = 0;
        u16 duplex = 0;
        // Only the duplex matters here. If it cannot be read, the resolved mode stays in
        // current_mode but is not written to CTRL.
        status = hw->mac.ops.get_link_up_info != nullptr ? hw->mac.ops.get_link_up_info(hw, &speed, &duplex)
                                                         : VESK_E_CONFIG;
        if (status != VESK_OK) {
            VESK_MSG("Error getting link speed and duplex\n");
            return status;
        }
        // Pause frames exist only on full-duplex links.
        if (duplex == VESK_HALF_DUPLEX) {
            // Must come after the resolution, since it overrides whatever the two ends agreed on.
            hw->fc.current_mode = vesk_fc_none;
        }
        return ForceAfterResolution(hw, __func__);
    }

    // The serdes counterpart of the copper path: the abilities come from PCS registers instead of
    // the PHY. No duplex test is needed, as the generic fibre and serdes routine reports full
    // duplex in every case.
    if (hw->phy.media_type == vesk_media_type_internal_serdes && hw->mac.autoneg) {
        if ((vesk_read_reg(hw, VESK_PCS_LSTS) & VESK_PCS_LINK_STATUS_AN_COMPLETE) == 0) {
            VESK_MSG("PCS Auto Neg has not completed.\n");
            return VESK_OK;
        }
        const u32 local = vesk_read_reg(hw, VESK_PCS_ANADV);
        const u32 partner = vesk_read_reg(hw, VESK_PCS_LP_ABILITY);
        hw->fc.current_mode =
            ResolvePause(hw, __func__, (local & VESK_PCS_SYM_PAUSE) != 0, (local & VESK_PCS_ASYM_PAUSE) != 0,
                         (partner & VESK_PCS_SYM_PAUSE) != 0, (partner & VESK_PCS_ASYM_PAUSE) != 0);
        // Sets the force bit while keeping the other link-control bits, before the resolved pause
        // bits go into CTRL.
        vesk_write_reg(hw, VESK_PCS_LCTL,
                       vesk_read_reg(hw, VESK_PCS_LCTL) | VESK_PCS_LINK_CTRL_FORCE_FC);
        return ForceAfterResolution(hw, __func__);
    }
    // Plain fibre ends here, as does any port with auto-negotiation off; no mode is resolved, and
    // only the forcing at the top can have changed CTRL.
    return VESK_OK;
}

// ---- fibre and serdes bring-up
// ----------------------------------------------------------------------------------------

s32 vesk_setup_fiber_serdes_link_generic(vesk_hw* hw) {
    VESK_ENTER();
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    if (hw->mac.ops.config_collision_dist != nullptr) {
        hw->mac.ops.config_collision_dist(hw);
    }
    // The advertisement must be in TXCW before the link reset is released below, so that
    // negotiation starts with the right pause bits. On an error the reset bit is left alone.
    const s32 status = vesk_commit_fc_settings_generic(hw);
    if (status != VESK_OK) {
        return status;
    }
    VESK_MSG("Auto-negotiation enabled\n");
    vesk_write_reg(hw, VESK_CTRL, ctrl & ~VESK_CTRL_LINK_RESET);
    // Pushes the posted write out to the chip, so the following delay counts from the actual
    // release of the reset.
    vesk_write_flush(hw);
    HwaDelayMilliseconds(1);

    // Only fibre is tested for a signal; serdes goes straight to polling. A fibre port without one
    // returns success at once instead of waiting out the poll time.
    if (hw->phy.media_type == vesk_media_type_fiber &&
        (vesk_read_reg(hw, VESK_CTRL) & VESK_CTRL_SIGNAL_DETECT) == 0) {
        VESK_MSG("No signal detected\n");
        return VESK_OK;
    }
    return vesk_poll_fiber_serdes_link_generic(hw);
}

s32 vesk_poll_fiber_serdes_link_generic(vesk_hw* hw) {
    VESK_ENTER();
    bool link = false;
    // Waits before each read and stops at the first link: a link seen on the third read costs
    // about 30 ms.
    for (u32 i = 0; i < kSerdesLinkPolls && !link; i++) {
        HwaDelayMilliseconds(kSerdesLinkPollMs);
        link = (vesk_read_reg(hw, VESK_STATUS) & VESK_STATUS_LINK_UP) != 0;
    }
    if (!link) {
        VESK_MSG("Never got a valid link from auto-neg!!!\n");
        // Set before the check so that ForceLinkWithoutConfigWords skips its first-time grace and
        // forces the link in this same call.
        hw->mac.serdes_autoneg_failed = true;
        // The chip's link check forces the link when the partner does not negotiate.
        const s32 status = hw->mac.ops.check_for_link != nullptr ? hw->mac.ops.check_for_link(hw) : VESK_OK;
        if (status != VESK_OK) {
            VESK_MSG("Error while checking for link\n");
            return status;
        }
        // Cleared again so that later periodic checks start with their grace pass. Success here
        // means the check ran without error, not that a link exists.
        hw->mac.serdes_autoneg_failed = false;
    } else {
        hw->mac.serdes_autoneg_failed = false;
        VESK_MSG("Valid Link Found\n");
    }
    return VESK_OK;
}

// ---- link checks
// -----------------------------------------------------------------------------------------------------

s32 vesk_check_for_copper_link_generic(vesk_hw* hw) {
    VESK_ENTER();
    // Without a pending check the PHY is not touched at all, which keeps repeated calls cheap.
    if (!hw->mac.link_check_pending) {
        return VESK_OK;
    }
    bool link = false;
    s32 status = vesk_phy_has_link_generic(hw, 1, 0, &link);
    if (status != VESK_OK) {
        return status;
    }
    // link_check_pending stays set, as it does after a failed PHY read, so the next call looks
    // again.
    if (!link) {
        return VESK_OK;
    }
    // From here on the link change counts as handled, whatever the steps below return; later calls
    // leave early until the flag is set again.
    hw->mac.link_check_pending = false;
    (void)vesk_check_downshift_generic(hw);
    // A link that came up without auto-negotiation is the forcing code's to finish.
    if (!hw->mac.autoneg) {
        // The link is up at this point, so callers should not read this status as a lost link.
        return VESK_E_CONFIG;
    }
    if (hw->mac.ops.config_collision_dist != nullptr) {
        hw->mac.ops.config_collision_dist(hw);
    }
    status = vesk_config_fc_after_link_up_generic(hw);
    if (status != VESK_OK) {
        VESK_MSG("Error configuring flow control\n");
    }
    return status;
}

s32 vesk_check_for_fiber_link_generic(vesk_hw* hw) {
    VESK_ENTER();
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    const u32 status = vesk_read_reg(hw, VESK_STATUS);
    const u32 rxcw = vesk_read_reg(hw, VESK_RXCW);

    // Signal but neither link nor /C/ words: the partner probably does not negotiate. The first
    // such check only sets the flag and the second forces the link. This condition needs /C/
    // absent and the next one needs it present, so one call takes at most one of the two steps.
    if ((ctrl & VESK_CTRL_SIGNAL_DETECT) != 0 && (status & VESK_STATUS_LINK_UP) == 0 &&
        (rxcw & VESK_RX_CONFIG_CONFIG) == 0) {
        return ForceLinkWithoutConfigWords(hw, __func__, ctrl);
    }
    if ((ctrl & VESK_CTRL_SET_LINK_UP) != 0 && (rxcw & VESK_RX_CONFIG_CONFIG) != 0) {
        ResumeAutonegotiation(hw, __func__, ctrl);
    }
    return VESK_OK;
}

s32 vesk_check_for_serdes_link_generic(vesk_hw* hw) {
    VESK_ENTER();
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    const u32 status = vesk_read_reg(hw, VESK_STATUS);
    u32 rxcw = vesk_read_reg(hw, VESK_RXCW);

    // Unlike the fibre check, this one does not require the signal-detect bit.
    if ((status & VESK_STATUS_LINK_UP) == 0 && (rxcw & VESK_RX_CONFIG_CONFIG) == 0) {
        return ForceLinkWithoutConfigWords(hw, __func__, ctrl);
    }
    if ((ctrl & VESK_CTRL_SET_LINK_UP) != 0 && (rxcw & VESK_RX_CONFIG_CONFIG) != 0) {
        ResumeAutonegotiation(hw, __func__, ctrl);
    } else if ((vesk_read_reg(hw, VESK_TXCW) & VESK_TX_CONFIG_AUTONEG) == 0) {
        // Forced: the link stands when the receiver is synchronised and sees clean symbols.
        HwaDelayMicroseconds(10);
        // Sampled again after the delay, because the value read on entry may be out of date. If
        // the receiver is synchronised but sees invalid symbols, serdes_link_up keeps its earlier
        // value.
        rxcw = vesk_read_reg(hw, VESK_RXCW);
        if ((rxcw & VESK_RX_CONFIG_SYNC) != 0) {
            if ((rxcw & VESK_RX_CONFIG_INVALID) == 0) {
                hw->mac.serdes_link_up = true;
                VESK_MSG("SERDES: Link up - forced.\n");
            }
        } else {
            hw->mac.serdes_link_up = false;
            VESK_MSG("SERDES: Link down - force failed.\n");
        }
    }

    // TXCW is read afresh because ResumeAutonegotiation may just have turned negotiation back on;
    // its provisional link-up is then confirmed or withdrawn here. For a forced link the bit is
    // clear and the verdict above stands.
    if ((vesk_read_reg(hw, VESK_TXCW) & VESK_TX_CONFIG_AUTONEG) != 0) {
        if ((vesk_read_reg(hw, VESK_STATUS) & VESK_STATUS_LINK_UP) != 0) {
            HwaDelayMicroseconds(10);
            rxcw = vesk_read_reg(hw, VESK_RXCW);
            // Link-up needs three things together: the status bit, receiver synchronisation and no
            // invalid symbols. Failing any one of them marks the link down.
            if ((rxcw & VESK_RX_CONFIG_SYNC) != 0) {
                if ((rxcw & VESK_RX_CONFIG_INVALID) == 0) {
                    hw->mac.serdes_link_up = true;
                    VESK_MSG("SERDES: Link up - autoneg completed successfully.\n");
                } else {
                    hw->mac.serdes_link_up = false;
                    VESK_MSG("SERDES: Link down - invalid codewords detected in autoneg.\n");
                }
            } else {
                hw->mac.serdes_link_up = false;
                VESK_MSG("SERDES: Link down - no sync.\n");
            }
        } else {
            hw->mac.serdes_link_up = false;
            VESK_MSG("SERDES: Link down - autoneg failed\n");
        }
    }
    return VESK_OK;
}

// ---- speed and duplex
// ------------------------------------------------------------------------------------------------

s32 vesk_get_speed_and_duplex_copper_generic(vesk_hw* hw, u16* speed, u16* duplex) {
    VESK_ENTER();
    const u32 status = vesk_read_reg(hw, VESK_STATUS);
    // Tested from the fastest down, and 10 is what remains when no speed bit is set. The link bit
    // is not examined: a status of 0 reports 10 Mb/s half duplex, so the result means something
    // only while the link is up.
    if ((status & VESK_STATUS_SPEED_1000) != 0) {
        // 2500 is reported only when both the 1000 and the 2500 bits are set, and only on this
        // chip type; others report 1000 whatever the second bit holds.
        if (hw->mac.type == vesk_g131 && (status & VESK_STATUS_SPEED_2500) != 0) {
            *speed = 2500;
            VESK_MSG("2500 Mbs, ");
        } else {
            *speed = 1000;
            VESK_MSG("1000 Mbs, ");
        }
    } else if ((status & VESK_STATUS_SPEED_100) != 0) {
        *speed = 100;
        VESK_MSG("100 Mbs, ");
    } else {
        *speed = 10;
        VESK_MSG("10 Mbs, ");
    }
    if ((status & VESK_STATUS_FULL_DUPLEX) != 0) {
        *duplex = VESK_FULL_DUPLEX;
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Full Duplex\n");
    } else {
        *duplex = VESK_HALF_DUPLEX;
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Half Duplex\n");
    }
    return VESK_OK;
}

s32 vesk_get_speed_and_duplex_fiber_serdes_generic(vesk_hw* hw, u16* speed, u16* duplex) {
    (void)hw;
    // The answer is fixed and no register is read, so it says nothing about whether a link exists.
    VESK_ENTER();
    *speed = 1000;
    *duplex = VESK_FULL_DUPLEX;
    return VESK_OK;
}
