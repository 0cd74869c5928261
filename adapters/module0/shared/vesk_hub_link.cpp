// Link set-up and link check of the hub LAN controllers (MAC types 19 to 27, always copper).
//
// The set-up fixes the flow-control defaults, prepares the Duvlink interconnect and the PHY model's copper
// settings and hands over to the generic copper set-up. The link check runs while `mac.link_check_pending`
// is set: it is where these parts adapt the MAC and the PHY to the speed just negotiated (inter-packet gap,
// EMI and PHY timing, K1, the latency tolerance report, EEE) before flow control is resolved.
#include "hwaprim.h"
#include "vesk_hub.h"
#include "vesk_link.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

// Speeds in Mb/s, the unit in which the generic copper query reports the negotiated speed.
constexpr u16 kSpeed10 = 10;
constexpr u16 kSpeed1000 = 1000;

// The platform-hub devices whose K1 is held off at 1000 Mb/s through register 0x0010 bit 8.
constexpr u16 kK1SpeedDevices[] = {0x155A, 0x1559, 0x15A2, 0x15A3};

// A missing callback reads as VESK_E_CONFIG and leaves *data untouched, so callers can treat it
// like any failed read.
s32 PhyRead(vesk_hw* hw, u32 offset, u16* data) {
    return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, offset, data) : VESK_E_CONFIG;
}

s32 PhyWrite(vesk_hw* hw, u32 offset, u16 data) {
    return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, offset, data) : VESK_E_CONFIG;
}

// Must succeed before a *_locked accessor is used, and each success needs one GivePhy. Without an
// acquire callback it fails, so the locked section is not entered.
s32 TakePhy(vesk_hw* hw) {
    return hw->phy.ops.acquire != nullptr ? hw->phy.ops.acquire(hw) : VESK_E_CONFIG;
}

void GivePhy(vesk_hw* hw) {
    if (hw->phy.ops.release != nullptr) {
        hw->phy.ops.release(hw);
    }
}

// A read-modify-write of a PHY register with the PHY held; the results do not matter to the caller.
void ModifyLocked(vesk_hw* hw, u32 offset, u16 keep, u16 set) {
    // Both callbacks are checked before the read, so the update is either attempted whole or
    // skipped.
    if (hw->phy.ops.read_reg_locked == nullptr || hw->phy.ops.write_reg_locked == nullptr) {
        return;
    }
    u16 data = 0;
    // Writing after a failed read would put zeros in place of the bits that `keep` is meant to
    // preserve.
    if (hw->phy.ops.read_reg_locked(hw, offset, &data) != VESK_OK) {
        return;
    }
    (void)hw->phy.ops.write_reg_locked(hw, offset, static_cast<u16>((data & keep) | set));
}

// The qef's crossover setting from `phy.mdi_mode`.
s32 SetupQef(vesk_hw* hw) {
    u16 data = 0;
    s32 status = PhyRead(hw, VESK_QEF_PMC, &data);
    if (status != VESK_OK) {
        return status;
    }
    data = static_cast<u16>(data & ~VESK_QEF_PMC_MDI_FORCE);
    // Mode 1 leaves both bits clear and mode 2 leaves only the MDIX bit set. Any other value sets
    // the MDI bit and keeps the MDIX bit as it was read.
    switch (hw->phy.mdi_mode) {
    case 1:
        data = static_cast<u16>(data & ~VESK_QEF_PMC_MDIX_FORCE);
        break;
    case 2:
        data = static_cast<u16>(data | VESK_QEF_PMC_MDIX_FORCE);
        break;
    default:
        data = static_cast<u16>(data | VESK_QEF_PMC_MDI_FORCE);
        break;
    }
    return PhyWrite(hw, VESK_QEF_PMC, data);
}

// Step 3 of the link check, with link on MAC type 23 and up: gap, EMI and PHY timing by speed and duplex.
s32 AdaptToSpeed(vesk_hw* hw) {
    // The type comparisons in this function rely on the MAC types being numbered in ascending
    // order.
    const vesk_mac_type type = hw->mac.type;
    u16 speed = 0;
    u16 duplex = 0;
    s32 status = vesk_get_speed_and_duplex_copper_generic(hw, &speed, &duplex);
    if (status != VESK_OK) {
        return status;
    }

    // The gap field is emptied first because the branches below OR their value in; bits of the
    // previous speed's gap would otherwise mix with the new one.
    u32 tipg = vesk_read_reg(hw, VESK_TIPG) & ~VESK_TIPG_IPGT_MASK;
    u16 emi = 1;
    // Only 10 Mb/s half duplex gets EMI value 0. For example, 100 Mb/s full duplex takes the FULL
    // gap on g122 and later but the default gap on g121, and 100 Mb/s half duplex takes the
    // default on both.
    if (duplex == VESK_HALF_DUPLEX && speed == kSpeed10) {
        tipg |= VESK_TIPG_IPGT_10_HALF;
        emi = 0;
    } else if (type >= vesk_g122 && duplex == VESK_FULL_DUPLEX && speed != kSpeed1000) {
        tipg |= VESK_TIPG_IPGT_FULL;
    } else {
        tipg |= VESK_TIPG_IPGT_DEFAULT;
    }
    vesk_write_reg(hw, VESK_TIPG, tipg);

    status = TakePhy(hw);
    if (status != VESK_OK) {
        return status;
    }
    // The result is kept instead of returned at once, because the PHY is held here and an early
    // return would skip GivePhy.
    const s32 emiStatus = vesk_write_emi_reg_locked(
        hw, type == vesk_g120 ? VESK_HUB_EMI_LINK_IPG_G120 : VESK_HUB_EMI_LINK_IPG, emi);

    vesk_chip_data_g116& hub = hw->chip_data.g116;
    // The tuning writes its EMI registers through the locked accessor and takes no lock itself, so
    // it has to run inside this section.
    if (hub.emi_link_tuning) {
        vesk_emi_link_tuning_g119(hw);
    }
    // One update serves both options: `keep` drops bit 8 and `set` adds bit 7. If only one option
    // is on, the other argument is neutral (0xFFFF or 0).
    if (hub.link_pm_bit7_set || hub.link_pm_bit8_clear) {
        const u16 keep = hub.link_pm_bit8_clear ? static_cast<u16>(~VESK_HUB_PM_CTRL_BIT8) : 0xFFFF;
        ModifyLocked(hw, VESK_HUB_PM_CTRL, keep, hub.link_pm_bit7_set ? VESK_HUB_PM_CTRL_BIT7 : 0);
    }
    if (type >= vesk_g121) {
        const u16 timing = speed == kSpeed1000 ? VESK_HUB_LINK_TIMING_GIG : VESK_HUB_LINK_TIMING_SLOW;
        ModifyLocked(hw, VESK_HUB_LINK_TIMING, static_cast<u16>(~VESK_HUB_LINK_TIMING_MASK), timing);
        // With a `keep` of 0xFFFF nothing is cleared; the gigabit bits are added to whatever the
        // previous update left in the register.
        if (speed == kSpeed1000) {
            ModifyLocked(hw, VESK_HUB_PM_CTRL, 0xFFFF, VESK_HUB_PM_CTRL_GIG);
        }
    }
    GivePhy(hw);
    if (emiStatus != VESK_OK) {
        return emiStatus;
    }

    if (type < vesk_g122) {
        return VESK_OK;
    }
    // The PHY's own receive gap: at least 0x18 at 1000 Mb/s, a fixed setting below.
    status = TakePhy(hw);
    if (status != VESK_OK) {
        return status;
    }
    // The gigabit case only raises the gap: a field of 0x10 becomes 0x18 with the other bits kept,
    // while a field of 0x20 passes the test and nothing is written. Below 1000 Mb/s the whole
    // register is written without a read.
    if (speed == kSpeed1000) {
        u16 data = 0;
        status = hw->phy.ops.read_reg_locked != nullptr
                     ? hw->phy.ops.read_reg_locked(hw, VESK_HUB_IPG_PHY, &data)
                     : VESK_E_CONFIG;
        if (status == VESK_OK &&
            ((data & VESK_HUB_IPG_PHY_MASK) >> VESK_HUB_IPG_PHY_SHIFT) < VESK_HUB_IPG_PHY_GIG_MIN) {
            data = static_cast<u16>((data & ~VESK_HUB_IPG_PHY_MASK) |
                                    (VESK_HUB_IPG_PHY_GIG_MIN << VESK_HUB_IPG_PHY_SHIFT));
            status = hw->phy.ops.write_reg_locked != nullptr
                         ? hw->phy.ops.write_reg_locked(hw, VESK_HUB_IPG_PHY, data)
                         : VESK_E_CONFIG;
        }
    } else {
        status = hw->phy.ops.write_reg_locked != nullptr
                     ? hw->phy.ops.write_reg_locked(hw, VESK_HUB_IPG_PHY, VESK_HUB_IPG_PHY_SLOW_VALUE)
                     : VESK_E_CONFIG;
    }
    // Read and write failures are collected in `status`, so each path through the section reaches
    // this release.
    GivePhy(hw);
    return status;
}

// Step 11 on MAC types 22 and 23: the g138's link stall, then the half-duplex mode of (770, 16).
s32 QrdLinkUp(vesk_hw* hw) {
    s32 status = VESK_OK;
    if (hw->phy.type == vesk_phy_g138) {
        status = vesk_link_stall_workaround_qrd(hw);
        if (status != VESK_OK) {
            return status;
        }
    }
    u16 data = 0;
    status = PhyRead(hw, VESK_HUB_KMRN_MODE, &data);
    if (status != VESK_OK) {
        return status;
    }
    // Clearing the mode first matters on full duplex, where nothing is ORed in: a half-duplex
    // setting from an earlier link would otherwise survive.
    data = static_cast<u16>(data & ~VESK_HUB_KMRN_MODE_MASK);
    if ((vesk_read_reg(hw, VESK_STATUS) & VESK_STATUS_FULL_DUPLEX) == 0) {
        data = static_cast<u16>(data | VESK_HUB_KMRN_MODE_HALF);
    }
    return PhyWrite(hw, VESK_HUB_KMRN_MODE, data);
}

} // namespace

// An exact match against the list. On false the link check skips the K1 speed step entirely, for
// link up and link down alike.
bool vesk_hub_k1_speed_device(u16 device_id) {
    for (const u16 id : kK1SpeedDevices) {
        if (id == device_id) {
            return true;
        }
    }
    return false;
}

s32 vesk_setup_link_g116(vesk_hw* hw) {
    VESK_ENTER();
    // A blocked PHY reset counts as success and leaves flow control, media and timers as they are.
    // A missing callback counts as not blocked.
    if (hw->phy.ops.check_reset_block != nullptr && hw->phy.ops.check_reset_block(hw) != VESK_OK) {
        return VESK_OK;
    }
    // The default is resolved before the media set-up runs, so that it finds a concrete mode in
    // both fields.
    if (hw->fc.wanted_mode == vesk_fc_default) {
        hw->fc.wanted_mode = vesk_fc_full;
    }
    hw->fc.current_mode = hw->fc.wanted_mode;
    VESK_MSG("After fix-ups FlowControl is now = %x\n", static_cast<u32>(hw->fc.current_mode));

    s32 status = hw->mac.ops.setup_media_link != nullptr ? hw->mac.ops.setup_media_link(hw) : VESK_E_CONFIG;
    if (status != VESK_OK) {
        return status;
    }
    vesk_write_reg(hw, VESK_FC_TIMER, hw->fc.pause_quanta);
    // A range test on the enumeration, so it depends on the order of the PHY types. These PHYs
    // need the pause time in their own register as well as in the MAC.
    if (hw->phy.type >= vesk_phy_g138 && hw->phy.type <= vesk_phy_g132) {
        vesk_write_reg(hw, VESK_HUB_FC_REFRESH, hw->fc.xoff_refresh);
        status = PhyWrite(hw, VESK_HUB_PAUSE_QUANTA, hw->fc.pause_quanta);
        if (status != VESK_OK) {
            return status;
        }
    }
    return vesk_set_fc_watermarks_generic(hw);
}

s32 vesk_setup_copper_link_g116(vesk_hw* hw) {
    VESK_ENTER();
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    // Forced speed and duplex are dropped so that the MAC does not hold on to an earlier forced
    // setting.
    ctrl = (ctrl | VESK_CTRL_SET_LINK_UP) & ~(VESK_CTRL_FORCE_SPEED | VESK_CTRL_FORCE_DUPLEX);
    vesk_write_reg(hw, VESK_CTRL, ctrl);

    // The Duvlink's time-outs at their largest and its in-band parameters on.
    s32 status = vesk_write_dvlk_reg_generic(hw, VESK_DVLK_TIMEOUTS, VESK_DVLK_TIMEOUTS_VALUE);
    if (status != VESK_OK) {
        return status;
    }
    u16 inband = 0;
    status = vesk_read_dvlk_reg_generic(hw, VESK_DVLK_INBAND, &inband);
    if (status != VESK_OK) {
        return status;
    }
    // Only adds bits, hence the read before it; the other in-band settings are written back
    // unchanged.
    status =
        vesk_write_dvlk_reg_generic(hw, VESK_DVLK_INBAND, static_cast<u16>(inband | VESK_DVLK_INBAND_BITS));
    if (status != VESK_OK) {
        return status;
    }

    switch (hw->phy.type) {
    case vesk_phy_qep_3:
        status = vesk_copper_link_setup_qep(hw);
        break;
    case vesk_phy_qef:
        status = SetupQef(hw);
        break;
    case vesk_phy_qox:
    case vesk_phy_g138:
        status = vesk_copper_link_setup_m88(hw);
        break;
    case vesk_phy_g137:
    case vesk_phy_g139:
        status = vesk_copper_link_setup_g137(hw);
        break;
    // An unlisted PHY needs no settings here: `status` is still VESK_OK from the in-band write, so
    // the generic set-up follows.
    default:
        break;
    }
    if (status != VESK_OK) {
        return status;
    }
    return vesk_setup_copper_link_generic(hw);
}

// Unlike the g116 set-up, this one leaves the Duvlink registers alone and uses the g137 settings
// without looking at the PHY type.
s32 vesk_setup_copper_link_g121(vesk_hw* hw) {
    VESK_ENTER();
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    ctrl = (ctrl & ~(VESK_CTRL_FORCE_SPEED | VESK_CTRL_FORCE_DUPLEX)) | VESK_CTRL_SET_LINK_UP;
    vesk_write_reg(hw, VESK_CTRL, ctrl);
    const s32 status = vesk_copper_link_setup_g137(hw);
    if (status != VESK_OK) {
        return status;
    }
    return vesk_setup_copper_link_generic(hw);
}

s32 vesk_get_link_up_info_g116(vesk_hw* hw, u16* speed, u16* duplex) {
    VESK_ENTER();
    const s32 status = vesk_get_speed_and_duplex_copper_generic(hw, speed, duplex);
    // The workaround's result replaces the query's, so a failure can be returned although *speed
    // and *duplex are already filled in.
    if (status == VESK_OK && hw->mac.type == vesk_g116 && hw->phy.type == vesk_phy_qep_3 &&
        *speed == kSpeed1000) {
        return vesk_dvlk_lock_loss_workaround_g116(hw);
    }
    return status;
}

s32 vesk_check_for_copper_link_g116(vesk_hw* hw) {
    VESK_ENTER();
    // With nothing pending the call succeeds without touching the hardware.
    if (!hw->mac.link_check_pending) {
        return VESK_OK;
    }
    const vesk_mac_type type = hw->mac.type;
    bool link = false;
    s32 status = vesk_phy_has_link_generic(hw, 1, 0, &link);
    if (status != VESK_OK) {
        return status;
    }
    // Called for link down too; `link` tells the workaround which state to set up.
    if (type == vesk_g119) {
        status = vesk_k1_gig_workaround_qrd(hw, link);
        if (status != VESK_OK) {
            return status;
        }
    }
    // An error here or in the steps down to the link test returns with `link_check_pending` still
    // set, so the next check repeats the sequence.
    if (type >= vesk_g120 && link) {
        status = AdaptToSpeed(hw);
        if (status != VESK_OK) {
            return status;
        }
    }
    if (type >= vesk_g121) {
        vesk_write_reg(hw, VESK_HUB_K1_PLL,
                       (vesk_read_reg(hw, VESK_HUB_K1_PLL) & ~VESK_HUB_K1_PLL_MASK) |
                           VESK_HUB_K1_PLL_LINK_CHECK);
    }
    // Runs without link as well, because the workaround then clears the gigabit K1 bit that an
    // earlier 1000 Mb/s link may have set.
    if (vesk_hub_k1_speed_device(hw->device_id)) {
        status = vesk_k1_link_speed_workaround_g121(hw, link);
        if (status != VESK_OK) {
            return status;
        }
    }
    // Without link this reports a latency and a high-water mark of 0, unless an LTR override is in
    // force. With link it fails if the maximum frame size or the speed is 0.
    if (type >= vesk_g121) {
        status = vesk_platform_pm_g121(hw, link);
        if (status != VESK_OK) {
            return status;
        }
    }
    // Forgets the previous partner; the EEE set-up further down fills it in again, and it stays 0
    // while there is no link.
    hw->chip_data.g116.eee_partner_ability = 0;
    if (type >= vesk_g121) {
        u32 eec = vesk_read_reg(hw, VESK_EEC);
        if (type == vesk_g122) {
            eec =
                (eec & ~VESK_HUB_EEC_K1_OFF) | (vesk_read_reg(hw, VESK_HUB_FEXTNVM) & VESK_HUB_FEXTNVM_BIT31);
        }
        // Must follow the g122 step, which may just have copied the bit in from the other
        // register; suppression has the last word.
        if (hw->chip_data.g116.k1_off_suppressed) {
            eec &= ~VESK_HUB_EEC_K1_OFF;
        }
        vesk_write_reg(hw, VESK_EEC, eec);
    }
    if (!link) {
        return VESK_OK;
    }
    // From here on an error is still returned, but the flag stays clear, so the sequence runs
    // again only once something sets it.
    hw->mac.link_check_pending = false;

    // The workaround tests the PHY's own link and autonegotiation bits and changes nothing unless
    // both are set.
    if (type == vesk_g120) {
        status = vesk_k1_workaround_qtu(hw);
        if (status != VESK_OK) {
            return status;
        }
    }
    if (type == vesk_g119 || type == vesk_g120) {
        status = QrdLinkUp(hw);
        if (status != VESK_OK) {
            return status;
        }
    }
    (void)vesk_check_downshift_generic(hw);
    if (hw->phy.type > vesk_phy_g139) {
        status = vesk_set_eee_g119(hw);
        if (status != VESK_OK) {
            return status;
        }
    }
    // Without autonegotiation there is no pause result to resolve. The speed, K1 and EEE steps
    // above have already taken effect when this error is returned.
    if (!hw->mac.autoneg) {
        return VESK_E_CONFIG;
    }
    if (hw->mac.ops.config_collision_dist != nullptr) {
        hw->mac.ops.config_collision_dist(hw);
    }
    status = vesk_config_fc_after_link_up_generic(hw);
    // The failure is logged here and also passed to the caller by the return below.
    if (status != VESK_OK) {
        VESK_MSG("Error configuring flow control\n");
    }
    return status;
}
