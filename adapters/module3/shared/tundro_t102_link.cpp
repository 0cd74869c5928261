// The second-generation controller (t102): link, media and module set-up.
#include "tundro_t102_link.h"

#include "hwaprim.h"
#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_multispeed.h"
#include "tundro_phy.h"
#include "tundro_regs.h"
#include "tundro_sfp.h"

namespace {

// The link mode constants are values within this mask, so comparisons with them have to go through
// here or the other AUTOC bits would spoil the match.
u32 LinkMode(u32 autoc) {
    return autoc & TUNDRO_AUTOC_LMS_MASK;
}

// The old mode is cleared first because modes are field values, not flags. The new mode is ORed in
// unmasked and must therefore lie within the field.
u32 WithLinkMode(u32 autoc, u32 mode) {
    return (autoc & ~TUNDRO_AUTOC_LMS_MASK) | mode;
}

// The modes that run the KX4/KX/KR negotiation (LINKS bit 31 reports its end).
bool IsBackplaneAutoneg(u32 mode) {
    // Decides in tundro_setup_mac_link_t102 whether abilities are rewritten, and there and in
    // tundro_start_mac_link_t102 whether there is a negotiation to wait for.
    return mode == TUNDRO_AUTOC_LMS_KX4_KX_KR || mode == TUNDRO_AUTOC_LMS_KX4_KX_KR_1G_AN ||
           mode == TUNDRO_AUTOC_LMS_KX4_KX_KR_SGMII;
}

// Up to 45 reads of LINKS, 100 ms apart, for the end of the backplane negotiation.
bool WaitForBackplaneAutoneg(tundro_hw* hw) {
    // Returns as soon as the bit shows, so the full wait of about 4.5 s is spent only when the
    // negotiation does not finish.
    for (u32 i = 0; i < TUNDRO_T102_AUTONEG_POLLS; ++i) {
        if (tundro_read_reg(hw, TUNDRO_LINKS) & TUNDRO_LINKS_KX_AN_COMP)
            return true;
        HwaDelayMilliseconds(TUNDRO_T102_AUTONEG_POLL_MS);
    }
    return false;
}

// With locked true the t102 writer releases the caller's hold itself, so a caller must not release
// it a second time.
s32 WriteAutonegCtrl(tundro_hw* hw, u32 autoc, bool locked) {
    return hw->mac.ops.write_autoneg_ctrl != NULL ? hw->mac.ops.write_autoneg_ctrl(hw, autoc, locked)
                                                  : TUNDRO_NOT_IMPLEMENTED;
}

// Guards the link and analog registers against the management firmware. A missing slot is treated
// like a refused request, and each cause is reported as TUNDRO_ERR_SWFW_SYNC. A successful call
// must be matched by one release.
s32 TakeDoviResource(tundro_hw* hw) {
    if (hw->mac.ops.acquire_swfw_sync == NULL ||
        hw->mac.ops.acquire_swfw_sync(hw, TUNDRO_SWFW_MAC_CSR) != TUNDRO_SUCCESS)
        return TUNDRO_ERR_SWFW_SYNC;
    return TUNDRO_SUCCESS;
}

void GiveDoviResource(tundro_hw* hw) {
    if (hw->mac.ops.release_swfw_sync != NULL)
        hw->mac.ops.release_swfw_sync(hw, TUNDRO_SWFW_MAC_CSR);
}

// 0 and 0xFFFF are the two values a word has when nothing was stored in it, so neither is followed
// as an address.
bool IsBlankPointer(u16 pointer) {
    return pointer == 0 || pointer == 0xFFFF;
}

// Reads the word `step` words past an NVM pointer. The pointer is board data: a target beyond the
// 16-bit word space fails as an unreadable word instead of wrapping round to the first words.
s32 ReadPastPointer(tundro_hw* hw, u32 target, u16* word) {
    // Callers add in 32 bits so that the overflow is still visible here: pointer 0xFFF0 plus 0x20
    // is 0x10010 and fails, where a 16-bit sum would have read word 0x0010.
    if (target > 0xFFFFu)
        return TUNDRO_ERR_EEPROM;
    return tundro_read_eeprom(hw, u16(target), word);
}

} // namespace

// ---- capabilities and media -------------------------------------------------------------------------------

s32 tundro_get_link_capabilities_t102(tundro_hw* hw, u32* speed, bool* autoneg) {
    TUNDRO_ENTER();
    // Comes first so that it overrides the module and the link mode.
    if (hw->mac.limited_platform) {
        *speed = TUNDRO_LINK_SPEED_1GB_FULL;
        *autoneg = false;
        return TUNDRO_SUCCESS;
    }
    // 1G modules run at 1G whatever the link mode says.
    if (hw->phy.sfp_type >= tundro_sfp_1g_copper_port0 && hw->phy.sfp_type <= tundro_sfp_1g_lx_port1) {
        *speed = TUNDRO_LINK_SPEED_1GB_FULL;
        *autoneg = true;
        return TUNDRO_SUCCESS;
    }
    // The live register may hold a mode that tundro_setup_mac_link_t102 picked for one speed.
    // Judging by it would shrink the capabilities to that speed, so that a module moved to 1G
    // could not go back to 10G. It is used only until the first reset has saved the settings.
    const u32 autoc =
        hw->mac.saved_link_settings_valid ? hw->mac.saved_autoneg_ctrl : tundro_read_reg(hw, TUNDRO_AUTOC);
    switch (LinkMode(autoc)) {
    case TUNDRO_AUTOC_LMS_1G_LINK_NO_AN:
        *speed = TUNDRO_LINK_SPEED_1GB_FULL;
        *autoneg = false;
        break;
    case TUNDRO_AUTOC_LMS_10G_LINK_NO_AN:
    case TUNDRO_AUTOC_LMS_10G_SERIAL:
        *speed = TUNDRO_LINK_SPEED_10GB_FULL;
        *autoneg = false;
        break;
    case TUNDRO_AUTOC_LMS_1G_AN:
        *speed = TUNDRO_LINK_SPEED_1GB_FULL;
        *autoneg = true;
        break;
    case TUNDRO_AUTOC_LMS_KX4_KX_KR:
    case TUNDRO_AUTOC_LMS_KX4_KX_KR_1G_AN:
    case TUNDRO_AUTOC_LMS_KX4_KX_KR_SGMII:
        *speed = LinkMode(autoc) == TUNDRO_AUTOC_LMS_KX4_KX_KR_SGMII ? TUNDRO_LINK_SPEED_100_FULL : 0;
        // KR and KX4 both stand for 10G, so either one is enough. A port offering KR and KX
        // reports 10G and 1G.
        if (autoc & (TUNDRO_AUTOC_KR_SUPP | TUNDRO_AUTOC_KX4_SUPP))
            *speed |= TUNDRO_LINK_SPEED_10GB_FULL;
        if (autoc & TUNDRO_AUTOC_KX_SUPP)
            *speed |= TUNDRO_LINK_SPEED_1GB_FULL;
        *autoneg = true;
        break;
    default: // SGMII
        *speed = TUNDRO_LINK_SPEED_1GB_FULL | TUNDRO_LINK_SPEED_100_FULL;
        *autoneg = false;
        break;
    }
    // Widens the answer from the mode: 10G serial alone gives 10G without negotiation, but with a
    // multispeed module it becomes 10G and 1G, negotiated unless the media is QSFP+.
    if (hw->phy.multispeed_fiber) {
        *speed |= TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL;
        // A QSFP+ module's speeds are tried one by one, not negotiated.
        *autoneg = tundro_get_media_type(hw) != tundro_media_type_fiber_qsfp;
    }
    return TUNDRO_SUCCESS;
}

u32 tundro_get_media_type_t102(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The PHY found outranks the device id, so the answer can change once identification has run.
    // Before that the id alone decides.
    switch (hw->phy.type) {
    case tundro_phy_tn:
    case tundro_phy_copper_int:
    case tundro_phy_generic_copper:
        return tundro_media_type_copper;
    default:
        break;
    }
    switch (hw->device_id) {
    case TUNDRO_DEV_ID_T102_1:
    case TUNDRO_DEV_ID_T102_2:
    case TUNDRO_DEV_ID_T102_3:
    case TUNDRO_DEV_ID_T102_7:
    case TUNDRO_DEV_ID_T102_9:
    case TUNDRO_DEV_ID_T102_10:
    case TUNDRO_DEV_ID_T102_13:
        return tundro_media_type_backplane;
    case TUNDRO_DEV_ID_T102_4:
        return tundro_media_type_cx4;
    case TUNDRO_DEV_ID_T102_5:
    case TUNDRO_DEV_ID_T102_11:
        return tundro_media_type_copper;
    case TUNDRO_DEV_ID_T102_6:
    case TUNDRO_DEV_ID_T102_8:
    case TUNDRO_DEV_ID_T102_12:
    case TUNDRO_DEV_ID_T102_14:
    case TUNDRO_DEV_ID_T102_15:
    case TUNDRO_DEV_ID_T102_16:
    case TUNDRO_DEV_ID_T102_19:
        return tundro_media_type_fiber;
    case TUNDRO_DEV_ID_T102_17:
        return tundro_media_type_fiber_qsfp;
    case TUNDRO_DEV_ID_T102_18:
        // A side effect that callers rely on: asking for the media type is what marks this board
        // as multispeed.
        hw->phy.multispeed_fiber = true;
        return tundro_media_type_fiber_fixed;
    default:
        return tundro_media_type_unknown;
    }
}

void tundro_init_mac_link_ops_t102(tundro_hw* hw) {
    TUNDRO_ENTER();
    tundro_mac_ops* mac = &hw->mac.ops;
    // Has to be asked before multispeed_fiber is tested below, because for one device id the query
    // itself sets that flag.
    const u32 media = tundro_get_media_type(hw);
    // While the management firmware keeps the link, the laser is not the driver's to switch.
    if (media == tundro_media_type_fiber && !tundro_mng_enabled(hw)) {
        mac->disable_tx_laser = tundro_disable_tx_laser_multispeed_fiber;
        mac->enable_tx_laser = tundro_enable_tx_laser_multispeed_fiber;
        mac->flap_tx_laser = tundro_flap_tx_laser_multispeed_fiber;
    } else {
        // Cleared explicitly, since this function runs again after identification and module
        // set-up and must not leave laser operations from an earlier choice.
        mac->disable_tx_laser = NULL;
        mac->enable_tx_laser = NULL;
        mac->flap_tx_laser = NULL;
    }
    // Here setup_link takes the multispeed routine, and the plain t102 set-up moves to the
    // setup_mac_link slot. The rate is selected by software for fixed fiber and through the SDP5
    // pin for the others.
    if (hw->phy.multispeed_fiber) {
        mac->setup_link = tundro_setup_mac_link_multispeed_fiber;
        mac->setup_mac_link = tundro_setup_mac_link_t102;
        mac->set_rate_select_speed = media == tundro_media_type_fiber_fixed
                                         ? tundro_set_soft_rate_select_speed
                                         : tundro_set_hard_rate_select_speed;
        // Returns early so that the choice between plain and downgear set-up below does not
        // replace the multispeed routine.
        return;
    }
    // The firmware check reads the NVM, so it stands last and is made only for backplane ports
    // with downgear on. With DOVI enabled in the firmware the plain set-up is used.
    const bool downgear =
        media == tundro_media_type_backplane &&
        (hw->phy.downgear == TUNDRO_DOWNGEAR_DEFAULT || hw->phy.downgear == TUNDRO_DOWNGEAR_ON) &&
        !tundro_verify_dovi_fw_enabled_t102(hw);
    mac->setup_link = downgear ? tundro_setup_mac_link_downgear : tundro_setup_mac_link_t102;
}

// ---- link set-up ------------------------------------------------------------------------------------------

s32 tundro_setup_mac_link_t102(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    TUNDRO_ENTER();
    // The live register supplies the current mode and the value to modify; the saved settings
    // supply only the abilities the port may offer.
    u32 autoc = tundro_read_reg(hw, TUNDRO_AUTOC);
    const u32 autoc2 = tundro_read_reg(hw, TUNDRO_AUTOC2);
    // Kept to see at the end whether anything changed.
    const u32 start = autoc;
    const u32 mode = LinkMode(autoc);
    const u32 serial = autoc2 & TUNDRO_AUTOC2_10G_SERIAL_MASK;
    const bool pma_pmd_1g = (autoc & TUNDRO_AUTOC_1G_PMA_PMD) != 0;

    u32 capabilities = 0;
    bool autoneg = false;
    s32 status = tundro_get_link_capabilities(hw, &capabilities, &autoneg);
    if (status != TUNDRO_SUCCESS)
        return status;
    // Speeds the port lacks are dropped silently: asking for 10G and 1G on a 10G-only port goes on
    // with 10G. Only an empty result is an error.
    speed &= capabilities;
    if (speed == 0)
        return TUNDRO_ERR_LINK_SETUP;

    // Abilities come from the saved settings because the live register may have lost some to an
    // earlier call for a single speed; they could not be offered again otherwise.
    const u32 orig = hw->mac.saved_link_settings_valid ? hw->mac.saved_autoneg_ctrl : autoc;
    if (IsBackplaneAutoneg(mode)) {
        // Offer only the abilities of the speeds asked for, among those the port had to begin with.
        autoc &= ~TUNDRO_AUTOC_KX4_KX_KR_SUPP;
        // With KR, KX4 and KX saved, a request for 10G alone offers KR and KX4. While
        // downgear_active is set it offers KX4 only.
        if (speed & TUNDRO_LINK_SPEED_10GB_FULL) {
            if (orig & TUNDRO_AUTOC_KX4_SUPP)
                autoc |= TUNDRO_AUTOC_KX4_SUPP;
            if ((orig & TUNDRO_AUTOC_KR_SUPP) && !hw->phy.downgear_active)
                autoc |= TUNDRO_AUTOC_KR_SUPP;
        }
        if (speed & TUNDRO_LINK_SPEED_1GB_FULL)
            autoc |= TUNDRO_AUTOC_KX_SUPP;
    } else if (!pma_pmd_1g && (mode == TUNDRO_AUTOC_LMS_1G_LINK_NO_AN || mode == TUNDRO_AUTOC_LMS_1G_AN)) {
        // Moves a module port from 1G up to 10G serial. The comparison is exact, so a request that
        // still names both speeds leaves the mode alone.
        if (speed == TUNDRO_LINK_SPEED_10GB_FULL && serial == TUNDRO_AUTOC2_10G_SFI)
            autoc = WithLinkMode(autoc, TUNDRO_AUTOC_LMS_10G_SERIAL);
    } else if (serial == TUNDRO_AUTOC2_10G_SFI && mode == TUNDRO_AUTOC_LMS_10G_SERIAL &&
               speed == TUNDRO_LINK_SPEED_1GB_FULL && !pma_pmd_1g) {
        // The opposite move, from 10G serial down to 1G. Negotiation is used when the capabilities
        // report it, and for tundro_phy_qsfp_own in any case.
        const bool negotiate = autoneg || hw->phy.type == tundro_phy_qsfp_own;
        autoc = WithLinkMode(autoc, negotiate ? TUNDRO_AUTOC_LMS_1G_AN : TUNDRO_AUTOC_LMS_1G_LINK_NO_AN);
    }

    // A write restarts the link pipeline, so an unchanged value is not written and a running link
    // is left undisturbed.
    if (autoc != start) {
        status = WriteAutonegCtrl(hw, autoc, false);
        if (status != TUNDRO_SUCCESS)
            return status;
    }
    // mode was read before the write, but the backplane branch changes only abilities, so it still
    // holds. A timeout is reported after the settling pause, and the register keeps the new value.
    if (autoneg_wait && IsBackplaneAutoneg(mode) && !WaitForBackplaneAutoneg(hw)) {
        TUNDRO_MSG("Autoneg did not complete.\n");
        status = TUNDRO_ERR_AUTONEG_NOT_COMPLETE;
    }
    HwaDelayMilliseconds(TUNDRO_T102_LINK_SETTLE_MS);
    return status;
}

s32 tundro_setup_mac_link_downgear(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    TUNDRO_ENTER();
    // Taken before the first attempt, because the attempts rewrite the ability bits and the test
    // for KR below needs them as they were.
    const u32 autoc = tundro_read_reg(hw, TUNDRO_AUTOC);
    hw->phy.autoneg_advertised =
        speed & (TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL | TUNDRO_LINK_SPEED_100_FULL);
    // Each run begins with KR allowed again, even if an earlier run ended without it.
    hw->phy.downgear_active = false;

    u32 link_speed = 0;
    bool link_up = false;
    // Checks `count` times, 100 ms apart; true when the attempt is over (an error or a link).
    auto checks = [&](u32 count, s32* status) {
        // The pause comes before each check, giving the new settings time to act. A failed check
        // ends the attempt and hands its status to the caller.
        for (u32 i = 0; i < count; ++i) {
            HwaDelayMilliseconds(TUNDRO_T102_DOWNGEAR_CHECK_MS);
            *status = tundro_check_link(hw, &link_speed, &link_up, false);
            if (*status != TUNDRO_SUCCESS || link_up)
                return true;
        }
        return false;
    };
    auto run = [&]() -> s32 {
        s32 status = TUNDRO_SUCCESS;
        // Repeats the full set-up with all requested abilities. It returns on a set-up failure, on
        // a check failure or as soon as there is a link.
        for (u32 pass = 0; pass < TUNDRO_T102_DOWNGEAR_PASSES; ++pass) {
            status = tundro_setup_mac_link_t102(hw, speed, autoneg_wait);
            if (status != TUNDRO_SUCCESS || checks(TUNDRO_T102_DOWNGEAR_CHECKS, &status))
                return status;
        }
        // Dropping KR makes sense only if KX4 or KX is left to offer; with KR alone the last
        // status is returned.
        if ((autoc & TUNDRO_AUTOC_KR_SUPP) && (autoc & (TUNDRO_AUTOC_KX4_SUPP | TUNDRO_AUTOC_KX_SUPP))) {
            // KR gave no link: try once without it; a link found that way keeps KR off.
            hw->phy.downgear_active = true;
            // downgear_active makes this set-up leave KR out. If a link or an error ends the
            // attempt, the flag stays set, so later calls of tundro_setup_mac_link_t102 keep KR
            // off until the next downgear run.
            status = tundro_setup_mac_link_t102(hw, speed, autoneg_wait);
            if (status != TUNDRO_SUCCESS || checks(TUNDRO_T102_DOWNGEAR_NO_KR_CHECKS, &status))
                return status;
            // No link without KR either, so the full offer is put back with one more set-up. No
            // checks follow, so the result is that of the set-up and a missing link is not
            // reported as an error.
            hw->phy.downgear_active = false;
            status = tundro_setup_mac_link_t102(hw, speed, autoneg_wait);
        }
        return status;
    };
    const s32 status = run();
    if (link_up && link_speed == TUNDRO_LINK_SPEED_1GB_FULL)
        TUNDRO_MSG("Downgear has downgraded the link speed from the maximum advertised\n");
    return status;
}

s32 tundro_start_mac_link_t102(tundro_hw* hw, bool autoneg_wait) {
    TUNDRO_ENTER();
    // Asked once and kept, so that the release below matches the acquisition.
    const bool dovi = tundro_verify_dovi_fw_enabled_t102(hw);
    if (dovi) {
        // tundro_reset_pipeline_t102 writes the link registers without taking the resource itself,
        // so it must be held around the call.
        const s32 status = TakeDoviResource(hw);
        if (status != TUNDRO_SUCCESS)
            return status;
    }
    (void)tundro_reset_pipeline_t102(hw);
    // Released before the wait, which can take seconds and would keep the firmware out all that
    // time.
    if (dovi)
        GiveDoviResource(hw);
    // The register is read afresh, as the pipeline reset has just written it. The pipeline's own
    // result is ignored; only a negotiation that was waited for can fail this call.
    if (autoneg_wait && IsBackplaneAutoneg(LinkMode(tundro_read_reg(hw, TUNDRO_AUTOC))) &&
        !WaitForBackplaneAutoneg(hw)) {
        TUNDRO_MSG("Autoneg did not complete.\n");
        HwaDelayMilliseconds(TUNDRO_T102_LINK_SETTLE_MS);
        return TUNDRO_ERR_AUTONEG_NOT_COMPLETE;
    }
    HwaDelayMilliseconds(TUNDRO_T102_LINK_SETTLE_MS);
    return TUNDRO_SUCCESS;
}

s32 tundro_setup_copper_link_t102(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    TUNDRO_ENTER();
    // The PHY is set up first and its status is what the caller gets. The MAC link is started even
    // if the PHY failed, and its result is dropped.
    const s32 status = tundro_setup_phy_link_speed(hw, speed, autoneg_wait);
    (void)tundro_start_mac_link_t102(hw, autoneg_wait);
    return status;
}

// Restarts the link logic by writing AUTOC twice: first with the mode toggled, then with the real
// mode. The caller must hold the DOVI resource where the firmware has DOVI enabled.
s32 tundro_reset_pipeline_t102(tundro_hw* hw) {
    const u32 autoc2 = tundro_read_reg(hw, TUNDRO_AUTOC2);
    // A link still disabled in AUTOC2 is enabled before the restart is asked for.
    if (autoc2 & TUNDRO_AUTOC2_LINK_DISABLE_MASK) {
        tundro_write_reg(hw, TUNDRO_AUTOC2, autoc2 & ~TUNDRO_AUTOC2_LINK_DISABLE_MASK);
        tundro_write_flush(hw);
    }
    // Kept unmodified for the final write, which puts the caller's mode back.
    const u32 autoc = tundro_read_reg(hw, TUNDRO_AUTOC);
    // A write of another link mode with the restart bit starts the pipeline again.
    tundro_write_reg(hw, TUNDRO_AUTOC, (autoc | TUNDRO_AUTOC_AN_RESTART) ^ TUNDRO_AUTOC_LMS_TOGGLE);
    s32 status = TUNDRO_ERR_RESET_FAILED;
    // A non-zero state field shows that negotiation has begun to move. This is a start signal, not
    // the end of negotiation that WaitForBackplaneAutoneg looks for.
    for (u32 i = 0; i < TUNDRO_T102_PIPELINE_POLLS; ++i) {
        HwaDelayMilliseconds(TUNDRO_T102_PIPELINE_POLL_MS);
        if (tundro_read_reg(hw, TUNDRO_ANLP1) & TUNDRO_ANLP1_AN_STATE_MASK) {
            status = TUNDRO_SUCCESS;
            break;
        }
    }
    if (status != TUNDRO_SUCCESS)
        TUNDRO_MSG("auto negotiation not completed\n");
    // Done after a timeout too; otherwise the port would be left in the toggled mode.
    tundro_write_reg(hw, TUNDRO_AUTOC, autoc | TUNDRO_AUTOC_AN_RESTART);
    tundro_write_flush(hw);
    return status;
}

// ---- the link register under the DOVI resource ------------------------------------------------------------

bool tundro_verify_dovi_fw_enabled_t102(tundro_hw* hw) {
    // Follows two pointers in the NVM: the firmware section, then its DOVI block, whose
    // configuration word holds the enable bit. An unreadable word or a blank pointer on the way
    // means not enabled, and callers then work without the resource.
    TUNDRO_ENTER();
    u16 fw = 0;
    if (tundro_read_eeprom(hw, TUNDRO_NVM_FW_PTR, &fw) != TUNDRO_SUCCESS || IsBlankPointer(fw))
        return false;
    u16 dovi = 0;
    if (ReadPastPointer(hw, u32(fw) + TUNDRO_NVM_FW_DOVI_PTR_OFFSET, &dovi) != TUNDRO_SUCCESS ||
        IsBlankPointer(dovi))
        return false;
    u16 config = 0;
    if (ReadPastPointer(hw, u32(dovi) + TUNDRO_NVM_DOVI_CFG_OFFSET, &config) != TUNDRO_SUCCESS)
        return false;
    return (config & TUNDRO_NVM_DOVI_ENABLED) != 0;
}

// First half of a read, modify and write. When locked comes back true the resource is still held,
// and passing that value on to tundro_write_autoneg_ctrl_t102 releases it. On failure nothing is
// held and autoc is not written.
s32 tundro_read_autoneg_ctrl_t102(tundro_hw* hw, bool* locked, u32* autoc) {
    *locked = false;
    if (tundro_verify_dovi_fw_enabled_t102(hw)) {
        if (TakeDoviResource(hw) != TUNDRO_SUCCESS)
            return TUNDRO_ERR_SWFW_SYNC;
        *locked = true;
    }
    *autoc = tundro_read_reg(hw, TUNDRO_AUTOC);
    return TUNDRO_SUCCESS;
}

s32 tundro_write_autoneg_ctrl_t102(tundro_hw* hw, u32 autoc, bool locked) {
    s32 status = TUNDRO_SUCCESS;
    // While a reset is blocked the register is left alone, yet the call returns success, so a
    // caller cannot tell from the status that nothing was written.
    if (!tundro_check_reset_blocked(hw)) {
        // Taken here only if the caller does not hold it already. Setting locked lets the single
        // release at the end cover both cases.
        if (!locked && tundro_verify_dovi_fw_enabled_t102(hw)) {
            if (TakeDoviResource(hw) != TUNDRO_SUCCESS)
                return TUNDRO_ERR_SWFW_SYNC;
            locked = true;
        }
        tundro_write_reg(hw, TUNDRO_AUTOC, autoc);
        // Reads AUTOC back and restarts the link with it, so the value must have been written
        // first. If this times out, the new value stays in place and the resource is still
        // released.
        status = tundro_reset_pipeline_t102(hw);
    }
    // The caller's hold is given back too when the write was vetoed.
    if (locked)
        GiveDoviResource(hw);
    return status;
}

// ---- the module: laser, rate select, analog set-up --------------------------------------------------------

void tundro_disable_tx_laser_multispeed_fiber(tundro_hw* hw) {
    u32 esdp = tundro_read_reg(hw, TUNDRO_ESDP);
    // A blocked reset also forbids switching the laser, so the pin is left as it is.
    if (tundro_check_reset_blocked(hw))
        return;
    // SDP3 high turns the laser off; the enable function drives it low.
    esdp |= TUNDRO_ESDP_SDP3;
    tundro_write_reg(hw, TUNDRO_ESDP, esdp);
    tundro_write_flush(hw);
    HwaDelayMicroseconds(TUNDRO_T102_LASER_OFF_US);
}

// Pulls SDP3 low and waits in milliseconds, where switching off waits in microseconds. Unlike the
// disable it does not ask whether a reset is blocked.
void tundro_enable_tx_laser_multispeed_fiber(tundro_hw* hw) {
    const u32 esdp = tundro_read_reg(hw, TUNDRO_ESDP) & ~TUNDRO_ESDP_SDP3;
    tundro_write_reg(hw, TUNDRO_ESDP, esdp);
    tundro_write_flush(hw);
    HwaDelayMilliseconds(TUNDRO_T102_LASER_ON_MS);
}

void tundro_flap_tx_laser_multispeed_fiber(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (tundro_check_reset_blocked(hw))
        return;
    // Flaps once per start: tundro_start_hw_t102 sets the flag and this clears it, so further
    // attempts do not interrupt the light again. When a reset is blocked the early return leaves
    // the flag set for a later call.
    if (hw->mac.autotry_restart) {
        tundro_disable_tx_laser_multispeed_fiber(hw);
        tundro_enable_tx_laser_multispeed_fiber(hw);
        hw->mac.autotry_restart = false;
    }
}

// Drives the module's rate pin: SDP5 high for 10G, low for 1G, as an output in both cases. speed
// must be exactly one of the two; a combination or another speed logs a message and writes
// nothing.
void tundro_set_hard_rate_select_speed(tundro_hw* hw, u32 speed) {
    u32 esdp = tundro_read_reg(hw, TUNDRO_ESDP);
    switch (speed) {
    case TUNDRO_LINK_SPEED_10GB_FULL:
        esdp |= TUNDRO_ESDP_SDP5 | TUNDRO_ESDP_SDP5_DIR;
        break;
    case TUNDRO_LINK_SPEED_1GB_FULL:
        esdp &= ~TUNDRO_ESDP_SDP5;
        esdp |= TUNDRO_ESDP_SDP5_DIR;
        break;
    default:
        TUNDRO_MSG("Invalid fixed module speed\n");
        return;
    }
    tundro_write_reg(hw, TUNDRO_ESDP, esdp);
    tundro_write_flush(hw);
}

s32 tundro_setup_sfp_modules_t102(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Without an identified module there is nothing to set up, and this is not an error.
    if (hw->phy.sfp_type == TUNDRO_SFP_TYPE_UNKNOWN)
        return TUNDRO_SUCCESS;
    // Done before the NVM is searched, so the link operations fit the module even when it has no
    // init sequence and the function returns early.
    tundro_init_mac_link_ops_t102(hw);
    hw->phy.ops.reset = NULL;

    u16 list_offset = 0;
    u16 data_offset = 0;
    s32 status = tundro_get_sfp_init_sequence_offsets(hw, &list_offset, &data_offset);
    // A module without a sequence needs no analog set-up, so this one code is turned into success
    // and others are passed on.
    if (status == TUNDRO_ERR_SFP_NO_INIT_SEQ_PRESENT)
        return TUNDRO_SUCCESS;
    if (status != TUNDRO_SUCCESS)
        return status;

    // Held across the whole loop, so the firmware cannot touch the analog port between two words
    // of the sequence.
    if (TakeDoviResource(hw) != TUNDRO_SUCCESS)
        return TUNDRO_ERR_SWFW_SYNC;
    // The block's words after its first go to the analog port up to the 0xFFFF that ends it. A block
    // that runs to the end of the NVM's address space without one counts as unreadable.
    u32 offset = u32(data_offset) + 1;
    bool read_ok = true;
    for (;;) {
        u16 word = 0;
        // offset is 32 bits wide, so stepping past 0xFFFF gives 0x10000 and is caught here before
        // the cast could turn it into word 0.
        if (offset > 0xFFFFu || tundro_read_eeprom(hw, u16(offset), &word) != TUNDRO_SUCCESS) {
            read_ok = false;
            break;
        }
        if (word == 0xFFFF)
            break;
        // The NVM word goes out as stored, unlike in tundro_write_analog_reg8_t102, which builds
        // the register number and data itself.
        tundro_write_reg(hw, TUNDRO_CORECTL, word);
        tundro_write_flush(hw);
        ++offset;
    }
    // Reached after a read failure as well, so the resource is returned on both ways out of the
    // loop. It must also be free before WriteAutonegCtrl below, which is told that it is not held.
    GiveDoviResource(hw);
    HwaDelayMilliseconds(hw->eeprom.semaphore_delay);
    // Words written before the failure stay in the analog port; only the switch of link mode is
    // skipped.
    if (!read_ok) {
        TUNDRO_MSG("eeprom read at offset %d failed\n", int(offset));
        return TUNDRO_ERR_PHY;
    }

    status =
        WriteAutonegCtrl(hw, WithLinkMode(hw->mac.saved_autoneg_ctrl, TUNDRO_AUTOC_LMS_10G_SERIAL), false);
    // Whatever stopped the write, the caller sees one code that says the module is not ready.
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("sfp module setup not complete\n");
        return TUNDRO_ERR_SFP_SETUP_NOT_COMPLETE;
    }
    return TUNDRO_SUCCESS;
}

// ---- low power and the firmware version
// ---------------------------------------------------------------------

s32 tundro_stop_mac_link_on_d3_t102(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Starts at 0, so a failed read that stores nothing counts as no permission and the link is
    // left on.
    u16 word = 0;
    (void)tundro_read_eeprom(hw, TUNDRO_NVM_CONTROL_WORD_1, &word);
    // The link may go down in D3 only if no management firmware is present, nothing asks to keep
    // it, and the NVM allows it. In the other cases the register is untouched and the call still
    // succeeds.
    if (tundro_mng_present(hw) || hw->keep_link_in_low_power ||
        (word & TUNDRO_NVM_D3_LINK_DISABLE_ALLOWED) == 0)
        return TUNDRO_SUCCESS;
    tundro_write_reg(hw, TUNDRO_AUTOC2,
                     tundro_read_reg(hw, TUNDRO_AUTOC2) | TUNDRO_AUTOC2_LINK_DISABLE_ON_D3);
    return TUNDRO_SUCCESS;
}

s32 tundro_verify_fw_version_t102(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The version matters only for fiber ports; others pass without an NVM read.
    if (tundro_get_media_type(hw) != tundro_media_type_fiber)
        return TUNDRO_SUCCESS;
    // Each step reads one word: the firmware section, its patch pointer, the patch version.
    u32 offset = TUNDRO_NVM_FW_PTR;
    u16 word = 0;
    // steps[i] is the offset added to the word read in round i. Round 0 reads the firmware
    // pointer, round 1 the patch pointer and round 2 the version.
    const u16 steps[] = {TUNDRO_NVM_FW_PATCH_PTR_OFFSET, TUNDRO_NVM_FW_PATCH_VERSION_OFFSET};
    for (u32 i = 0;; ++i) {
        if (ReadPastPointer(hw, offset, &word) != TUNDRO_SUCCESS) {
            TUNDRO_MSG("eeprom read at offset %d failed\n", int(offset));
            return TUNDRO_ERR_EEPROM_VERSION;
        }
        // Leaves before the blank test, because the third word is a version and not a pointer, and
        // before steps is indexed past its two entries.
        if (i == 2)
            break;
        if (IsBlankPointer(word))
            return TUNDRO_ERR_EEPROM_VERSION;
        offset = u32(word) + steps[i];
    }
    // The comparison is strict, so a version equal to the minimum constant is refused.
    return word > TUNDRO_NVM_FW_PATCH_MIN_VERSION ? TUNDRO_SUCCESS : TUNDRO_ERR_EEPROM_VERSION;
}
