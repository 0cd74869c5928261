// g124-class link: copper and SerDes/SGMII set-up through the controller's PCS, link checks on copper,
// PCS and automatic-media M88 PHYs, speed and duplex, SerDes power, low-power link-up, Energy-Efficient
// Ethernet of the g127 and g128, and the collision distance.
#include "hwaprim.h"
#include "vesk_g124.h"
#include "vesk_link.h"
#include "vesk_mng.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

constexpr u16 kSpeed10 = 10;
constexpr u16 kSpeed100 = 100;
constexpr u16 kSpeed1000 = 1000;
constexpr u16 kSpeed2500 = 2500;
// Duplex codes given to callers; 0 takes their place when the PCS has no link.
constexpr u16 kHalfDuplex = 1;
constexpr u16 kFullDuplex = 2;
// Port codes are compared with the port remembered in the chip data, and 0 means that neither side
// has link.
constexpr u8 kMediaPortNone = 0;
constexpr u8 kMediaPortCopper = 1;
constexpr u8 kMediaPortFiber = 2;
constexpr u32 kSgmiiResetWaitMs = 300;
constexpr u32 kSerdesPowerWaitMs = 1;
constexpr u32 kDowngearOn = 1;
constexpr u32 kDowngearOff = 2;
// Advertisements under which the D3 low-power link-up may drop to the lowest speed.
constexpr u16 kD3LpluAdvertisements[] = {0x2F, 0x0F, 0x03};

// Gate for everything that touches the PCS. Copper media can pass as well, when the PHY is
// attached over SGMII.
bool SerdesOrSgmii(vesk_hw* hw) {
    return hw->phy.media_type == vesk_media_type_internal_serdes || vesk_sgmii_active_g124(hw);
}

// The g128 EEE functions act only on these two PHYs and return success without doing anything on
// others.
bool EeePhy(const vesk_hw* hw) {
    return hw->phy.media_type == vesk_media_type_copper &&
           (hw->phy.id == VESK_M88_PHY_ID_0EA0 || hw->phy.id == VESK_M88_PHY_ID_0DD0);
}

// Page select and the link bit of the M88 PHY's status register on that page.
s32 PageHasLink(vesk_hw* hw, u16 page, bool* link) {
    // Leaves the PHY on the requested page, so the caller has to put the copper page back. The
    // link flag is written only when both accesses succeed.
    s32 status = hw->phy.ops.write_reg(hw, VESK_M88_PAGE_SELECT, page);
    if (status != VESK_OK) {
        return status;
    }
    u16 data = 0;
    status = hw->phy.ops.read_reg(hw, VESK_PHY_STATUS, &data);
    if (status == VESK_OK) {
        *link = (data & VESK_PHY_STATUS_LINK) != 0;
    }
    return status;
}

// Every access but the paged ones expects the copper page: a paged sequence cut short by a failed access
// puts the page back as well as it can and keeps the failure.
s32 BackToCopperPage(vesk_hw* hw, s32 failure) {
    (void)hw->phy.ops.write_reg(hw, VESK_M88_PAGE_SELECT, VESK_M88_PAGE_COPPER);
    return failure;
}

// The speed downshift bit of the PHY power management register as `phy.downgear` asks once low-power
// link-up is off: 1 on, 2 off, other values leave it.
u32 WithDowngear(const vesk_hw* hw, u32 phpm) {
    if (hw->phy.downgear == kDowngearOn) {
        return phpm | VESK_PHY_POWER_MGMT_SPD_EN;
    }
    if (hw->phy.downgear == kDowngearOff) {
        return phpm & ~VESK_PHY_POWER_MGMT_SPD_EN;
    }
    return phpm;
}

} // namespace

// ---- link check, speed and duplex ----------------------------------------------------------------

s32 vesk_check_for_link_g124(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.media_type == vesk_media_type_copper) {
        return vesk_check_for_copper_link_generic(hw);
    }
    u16 speed = 0;
    u16 duplex = 0;
    (void)vesk_get_pcs_speed_and_duplex_g124(hw, &speed, &duplex);
    hw->mac.link_check_pending = !hw->mac.serdes_link_up;
    const s32 status = vesk_config_fc_after_link_up_generic(hw);
    if (status != VESK_OK) {
        VESK_MSG("Error configuring flow control\n");
    }
    return status;
}

s32 vesk_get_pcs_speed_and_duplex_g124(vesk_hw* hw, u16* speed, u16* duplex) {
    VESK_ENTER();
    // No link is not an error: speed and duplex become 0 and the result is still VESK_OK, so
    // callers must look at the values or at serdes_link_up. The speed bits are tested from 1000
    // downwards, with 10 as what remains when neither bit is set.
    const u32 pcs = vesk_read_reg(hw, VESK_PCS_LSTS);
    if ((pcs & VESK_PCS_LSTS_LINK_OK) == 0) {
        hw->mac.serdes_link_up = false;
        *speed = 0;
        *duplex = 0;
    } else {
        hw->mac.serdes_link_up = true;
        if ((pcs & VESK_PCS_LSTS_SPEED_1000) != 0) {
            *speed = kSpeed1000;
        } else if ((pcs & VESK_PCS_LSTS_SPEED_100) != 0) {
            *speed = kSpeed100;
        } else {
            *speed = kSpeed10;
        }
        *duplex = (pcs & VESK_PCS_LSTS_DUPLEX_FULL) != 0 ? kFullDuplex : kHalfDuplex;
    }
    // The PCS bits decoded above can only tell 10, 100 and 1000 apart, so on the g128 the 2500
    // rate is taken from the status register and replaces the decoded values.
    if (hw->mac.type == vesk_g128 &&
        (vesk_read_reg(hw, VESK_STATUS) & VESK_STATUS_KX_SPEED_MASK) == VESK_STATUS_KX_SPEED_2500) {
        *speed = kSpeed2500;
        *duplex = kFullDuplex;
        VESK_MSG("2500 Mbs, ");
        VESK_MSG("Full Duplex\n");
    }
    return VESK_OK;
}

s32 vesk_get_link_up_info_g124(vesk_hw* hw, u16* speed, u16* duplex) {
    VESK_ENTER();
    if (hw->phy.media_type == vesk_media_type_copper) {
        return vesk_get_speed_and_duplex_copper_generic(hw, speed, duplex);
    }
    return vesk_get_pcs_speed_and_duplex_g124(hw, speed, duplex);
}

s32 vesk_check_for_link_media_swap(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.ops.read_reg == nullptr || hw->phy.ops.write_reg == nullptr) {
        return VESK_E_CONFIG;
    }
    u8 port = kMediaPortNone;
    bool link = false;
    // Copper is probed first and fiber second, so fiber wins when both have link. The order also
    // decides the page the PHY is left on: after both probes it is the fiber page.
    s32 status = PageHasLink(hw, VESK_M88_PAGE_COPPER, &link);
    if (status != VESK_OK) {
        return status;
    }
    if (link) {
        port = kMediaPortCopper;
    }
    status = PageHasLink(hw, VESK_M88_PAGE_FIBER, &link);
    if (status != VESK_OK) {
        return BackToCopperPage(hw, status);
    }
    if (link) {
        port = kMediaPortFiber;
    }
    vesk_chip_data_g124& chip = hw->chip_data.g124;
    // Losing link on both sides keeps the remembered port, so only a real change of medium sets
    // the switched flag. If copper (1) was remembered and fiber now links, port is 2 and the flag
    // is set; a second call with fiber still up changes nothing. The flag is not cleared here.
    if (port != kMediaPortNone && port != chip.link_media_port) {
        chip.link_media_port = port;
        chip.link_media_switched = true;
    }
    // With copper active, the copper page must be back before the link check, whose PHY accesses
    // expect it. Otherwise the check runs first and the page is restored afterwards. The result of
    // the link check is dropped in both cases; only page and register failures are returned.
    if (port == kMediaPortCopper) {
        status = hw->phy.ops.write_reg(hw, VESK_M88_PAGE_SELECT, VESK_M88_PAGE_COPPER);
        if (status != VESK_OK) {
            return status;
        }
        (void)vesk_check_for_link_g124(hw);
        return VESK_OK;
    }
    (void)vesk_check_for_link_g124(hw);
    return hw->phy.ops.write_reg(hw, VESK_M88_PAGE_SELECT, VESK_M88_PAGE_COPPER);
}

// ---- set-up ------------------------------------------------------------------------------------------

s32 vesk_setup_copper_link_g124(vesk_hw* hw) {
    VESK_ENTER();
    // Speed and duplex must not stay forced from an earlier set-up, or they would override what
    // the PHY negotiates.
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    ctrl |= VESK_CTRL_SET_LINK_UP;
    ctrl &= ~(VESK_CTRL_FORCE_SPEED | VESK_CTRL_FORCE_DUPLEX);
    vesk_write_reg(hw, VESK_CTRL, ctrl);

    const u32 type = hw->mac.type;
    if (type == vesk_g126 || type == vesk_g127 || type == vesk_g129 || type == vesk_g130) {
        vesk_write_reg(hw, VESK_PHY_POWER_MGMT,
                       vesk_read_reg(hw, VESK_PHY_POWER_MGMT) & ~VESK_PHY_POWER_MGMT_GO_LINKD);
    }
    // Does nothing for copper PHYs that do not use the PCS; for SGMII it brings up the PCS side
    // before the PHY behind it is reset and configured.
    s32 status = vesk_setup_serdes_link_g124(hw);
    if (status != VESK_OK) {
        return status;
    }
    // The PHY is given 300 ms after the PCS set-up before its reset. A blocked reset skips the
    // step, while a missing reset operation counts as a configuration error and ends the set-up.
    if (vesk_sgmii_active_g124(hw) && !hw->phy.reset_blocked) {
        HwaDelayMilliseconds(kSgmiiResetWaitMs);
        status = hw->phy.ops.hw_reset != nullptr ? hw->phy.ops.hw_reset(hw) : VESK_E_CONFIG;
        if (status != VESK_OK) {
            VESK_MSG("Error resetting the PHY.\n");
            return status;
        }
    }
    // Three PHY types share one branch, and the PHY id then picks the second-generation routine
    // for the listed ids and the older one for the rest. An unknown type ends with VESK_E_PHY
    // before the generic link set-up is reached.
    switch (hw->phy.type) {
    case vesk_phy_m88:
    case vesk_phy_g129:
    case vesk_phy_qmo:
        switch (hw->phy.id) {
        case VESK_G129_PHY_ID:
        case VESK_M88_PHY_ID_0C90:
        case VESK_M88_PHY_ID_0DC0:
        case VESK_M88_PHY_ID_0DD0:
        case VESK_M88_PHY_ID_0DF0:
        case VESK_M88_PHY_ID_0EA0:
        case VESK_QMO_PHY_ID:
            status = vesk_copper_link_setup_m88_gen2(hw);
            break;
        default:
            status = vesk_copper_link_setup_m88(hw);
            break;
        }
        break;
    case vesk_phy_qep_3:
        status = vesk_copper_link_setup_qep(hw);
        break;
    case vesk_phy_g126:
        status = vesk_copper_link_setup_g137(hw);
        break;
    default:
        status = VESK_E_PHY;
        break;
    }
    if (status != VESK_OK) {
        return status;
    }
    return vesk_setup_copper_link_generic(hw);
}

// Configures the PCS in one pass: power up, choose between negotiation and forced link from the
// link mode, then write CTRL before PCS_LCTL. Returns success at once when neither SerDes nor
// SGMII is in use. The register values are collected in ctrl and lctl, so an NVM failure on the
// way leaves those two registers untouched, though SerDes has already been enabled and powered.
s32 vesk_setup_serdes_link_g124(vesk_hw* hw) {
    VESK_ENTER();
    if (!SerdesOrSgmii(hw)) {
        return VESK_OK;
    }
    vesk_write_reg(hw, VESK_SERDES_CTRL, VESK_SERDES_CTRL_ENABLE);
    const u32 ctrl_ext = vesk_read_reg(hw, VESK_CTRL_EXT) & ~VESK_CTRL_EXT_SDP7_POWER_DOWN;
    vesk_write_reg(hw, VESK_CTRL_EXT, ctrl_ext);
    const u32 mode = ctrl_ext & VESK_CTRL_EXT_LINK_MODE_MASK;

    const u32 type = hw->mac.type;
    const bool g124_or_g125 = type == vesk_g124 || type == vesk_g125;
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL) | VESK_CTRL_SET_LINK_UP;
    if (g124_or_g125) {
        ctrl |= VESK_CTRL_SWDPIN0 | VESK_CTRL_SWDPIN1;
    }
    u32 lctl = vesk_read_reg(hw, VESK_PCS_LCTL);
    // The MAC setting is only the starting point. SGMII forces negotiation on, the SERDES mode
    // forces it off, and the remaining modes keep it unless the NVM of a g124 or g125 asks for a
    // forced link.
    bool pcs_autoneg = hw->mac.autoneg;

    if (mode == VESK_CTRL_EXT_LINK_MODE_SGMII) {
        // An SGMII PHY always negotiates with the PCS.
        pcs_autoneg = true;
        lctl &= ~VESK_PCS_LCTL_AN_TIMEOUT;
    } else {
        if (mode == VESK_CTRL_EXT_LINK_MODE_SERDES) {
            pcs_autoneg = false;
        }
        if (g124_or_g125) {
            u16 compat = 0;
            const s32 status = hw->nvm.ops.read != nullptr ? hw->nvm.ops.read(hw, VESK_NVM_COMPAT, 1, &compat)
                                                           : VESK_E_CONFIG;
            if (status != VESK_OK) {
                VESK_MSG("NVM Read Error\n");
                return status;
            }
            if ((compat & VESK_NVM_COMPAT_FORCED_LINK) != 0) {
                pcs_autoneg = false;
            }
        }
        // The 1000 full-duplex values are loaded for each mode but SGMII, even when negotiation is
        // on; whether the PCS is forced to them is decided below by the FSD bit.
        ctrl |= VESK_CTRL_FORCED_1000_FULL;
        lctl |= VESK_PCS_LCTL_FSV_1000 | VESK_PCS_LCTL_FDV_FULL;
    }

    vesk_write_reg(hw, VESK_CTRL, ctrl);
    // Forcing and negotiation bits from an earlier set-up are removed first, so the branch below
    // starts from a known state and the two modes cannot be mixed.
    lctl &= ~(VESK_PCS_LCTL_FLV_LINK_UP | VESK_PCS_LCTL_FSD | VESK_PCS_LCTL_FORCE_LINK | VESK_PCS_LCTL_AN_ENABLE);
    if (pcs_autoneg) {
        lctl |= VESK_PCS_LCTL_AN_ENABLE | VESK_PCS_LCTL_AN_RESTART;
        lctl &= ~VESK_PCS_LCTL_FORCE_FCTRL;
        u32 anadv = vesk_read_reg(hw, VESK_PCS_ANADV) & ~(VESK_PCS_ANADV_SYM_PAUSE | VESK_PCS_ANADV_ASM_PAUSE);
        // Pause is advertised the IEEE 802.3 way. Receive-only pause has no code of its own, so it
        // advertises the same two bits as full; transmit-only sets just the asymmetric bit, and
        // other modes advertise no pause.
        switch (hw->fc.wanted_mode) {
        case vesk_fc_rx_pause:
        case vesk_fc_full:
            anadv |= VESK_PCS_ANADV_ASM_PAUSE | VESK_PCS_ANADV_SYM_PAUSE;
            break;
        case vesk_fc_tx_pause:
            anadv |= VESK_PCS_ANADV_ASM_PAUSE;
            break;
        default:
            break;
        }
        vesk_write_reg(hw, VESK_PCS_ANADV, anadv);
        VESK_MSG("Configuring Autoneg:PCS_LCTL=0x%08X\n", lctl);
    } else {
        // No partner takes part in a forced link, so flow control is forced too instead of being
        // taken from negotiation.
        lctl |= VESK_PCS_LCTL_FSD | VESK_PCS_LCTL_FORCE_FCTRL;
        VESK_MSG("Configuring Forced Link:PCS_LCTL=0x%08X\n", lctl);
    }
    vesk_write_reg(hw, VESK_PCS_LCTL, lctl);
    // Without negotiation there is no result to wait for, so the MAC gets the configured flow
    // control directly.
    if (!pcs_autoneg && !vesk_sgmii_active_g124(hw)) {
        (void)vesk_force_mac_fc_generic(hw);
    }
    return VESK_OK;
}

void vesk_shutdown_serdes_link_g124(vesk_hw* hw) {
    VESK_ENTER();
    // The link stays powered while management traffic passes through it, since cutting it would
    // take the management controller off the network.
    if (!SerdesOrSgmii(hw) || vesk_enable_mng_pass_thru(hw)) {
        return;
    }
    vesk_write_reg(hw, VESK_PCS_CFG, vesk_read_reg(hw, VESK_PCS_CFG) & ~VESK_PCS_CFG_ENABLE);
    vesk_write_reg(hw, VESK_CTRL_EXT, vesk_read_reg(hw, VESK_CTRL_EXT) | VESK_CTRL_EXT_SDP7_POWER_DOWN);
    // The flush makes sure the power change has reached the device before the 1 ms wait begins.
    vesk_write_flush(hw);
    HwaDelayMilliseconds(kSerdesPowerWaitMs);
}

void vesk_power_up_serdes_link_g124(vesk_hw* hw) {
    VESK_ENTER();
    if (!SerdesOrSgmii(hw)) {
        return;
    }
    // Undoes the shutdown bit for bit. The management test is not repeated here, as powering up a
    // link that was left on does no more than set bits that already hold.
    vesk_write_reg(hw, VESK_PCS_CFG, vesk_read_reg(hw, VESK_PCS_CFG) | VESK_PCS_CFG_ENABLE);
    vesk_write_reg(hw, VESK_CTRL_EXT, vesk_read_reg(hw, VESK_CTRL_EXT) & ~VESK_CTRL_EXT_SDP7_POWER_DOWN);
    vesk_write_flush(hw);
    HwaDelayMilliseconds(kSerdesPowerWaitMs);
}

// ---- low-power link-up -----------------------------------------------------------------------------

s32 vesk_set_d0_lplu_state_g126(vesk_hw* hw, bool active) {
    VESK_ENTER();
    u32 phpm = vesk_read_reg(hw, VESK_PHY_POWER_MGMT);
    // Low-power link-up and the speed downshift bit are not left on together: turning the first on
    // clears the second, and turning it off restores the downshift only as phy.downgear asks.
    if (active) {
        phpm |= VESK_PHY_POWER_MGMT_D0_LPLU;
        phpm &= ~VESK_PHY_POWER_MGMT_SPD_EN;
    } else {
        phpm = WithDowngear(hw, phpm & ~VESK_PHY_POWER_MGMT_D0_LPLU);
    }
    vesk_write_reg(hw, VESK_PHY_POWER_MGMT, phpm);
    return VESK_OK;
}

s32 vesk_set_d3_lplu_state_g126(vesk_hw* hw, bool active) {
    VESK_ENTER();
    u32 phpm = vesk_read_reg(hw, VESK_PHY_POWER_MGMT);
    if (active) {
        // The advertisement has to match a list entry exactly; it is not tested bit by bit. 0x2F
        // switches the D3 state on, while 0x2C matches nothing and the register is written back
        // unchanged. The result is VESK_OK either way, so callers cannot tell from it whether the
        // state was entered.
        for (u16 advertised : kD3LpluAdvertisements) {
            if (hw->phy.autoneg_advertised == advertised) {
                phpm |= VESK_PHY_POWER_MGMT_D3_LPLU;
                phpm &= ~VESK_PHY_POWER_MGMT_SPD_EN;
                break;
            }
        }
    } else {
        phpm = WithDowngear(hw, phpm & ~VESK_PHY_POWER_MGMT_D3_LPLU);
    }
    vesk_write_reg(hw, VESK_PHY_POWER_MGMT, phpm);
    return VESK_OK;
}

s32 vesk_set_d0_lplu_state_g124(vesk_hw* hw, bool active) {
    VESK_ENTER();
    // Hands the D0 bit to the shared PHY helper, so unlike the g126 variant this one can return a
    // failure.
    return vesk_set_lplu_qep(hw, VESK_QEP_POWER_MGMT, VESK_QEP_POWER_MGMT_D0_LPLU, active, false);
}

// ---- Energy-Efficient Ethernet -----------------------------------------------------------------------

s32 vesk_set_eee_g127(vesk_hw* hw, bool advertise_1000, bool advertise_100) {
    VESK_ENTER();
    // The comparison relies on the order of the MAC type values: types placed before g127 are
    // turned away, and those after it pass. A controller or medium without support is reported as
    // success.
    if (hw->mac.type < vesk_g127 || hw->phy.media_type != vesk_media_type_copper) {
        return VESK_OK;
    }
    u32 ipcnfg = vesk_read_reg(hw, VESK_EEE_ADV_CFG);
    u32 eeer = vesk_read_reg(hw, VESK_EEE_LPI_CTRL);
    // eee_off overrides both arguments. Otherwise each speed bit is set or cleared on its own, so
    // a call replaces the former advertisement. The LPI enables go on even when both arguments are
    // false.
    if (hw->chip_data.g124.eee_off) {
        ipcnfg &= ~(VESK_EEE_ADV_CFG_100 | VESK_EEE_ADV_CFG_1000);
        eeer &= ~VESK_EEE_LPI_ENABLES;
    } else {
        const u32 eee_status = vesk_read_reg(hw, VESK_EEE_STATUS);
        ipcnfg = advertise_100 ? ipcnfg | VESK_EEE_ADV_CFG_100 : ipcnfg & ~VESK_EEE_ADV_CFG_100;
        ipcnfg = advertise_1000 ? ipcnfg | VESK_EEE_ADV_CFG_1000 : ipcnfg & ~VESK_EEE_ADV_CFG_1000;
        eeer |= VESK_EEE_LPI_ENABLES;
        if ((eee_status & VESK_EEE_STATUS_LPI_CLOCK_STOP) != 0) {
            VESK_MSG("LPI Clock Stop Bit should not be set!\n");
        }
    }
    // Both registers are read back after the writes and the values dropped; a read from the device
    // forces the posted writes ahead of it to complete.
    vesk_write_reg(hw, VESK_EEE_ADV_CFG, ipcnfg);
    vesk_write_reg(hw, VESK_EEE_LPI_CTRL, eeer);
    (void)vesk_read_reg(hw, VESK_EEE_ADV_CFG);
    (void)vesk_read_reg(hw, VESK_EEE_LPI_CTRL);
    return VESK_OK;
}

s32 vesk_set_eee_g128(vesk_hw* hw, bool advertise_1000, bool advertise_100) {
    VESK_ENTER();
    if (!EeePhy(hw)) {
        return VESK_OK;
    }
    u16 adv = 0;
    s32 status = VESK_OK;
    // Switching off only withdraws the two advertisement bits through the MMD registers and needs
    // no page change. The other bits of the register are kept.
    if (hw->chip_data.g124.eee_off) {
        status = vesk_read_xmdio_reg(hw, VESK_MMD_EEE_ADV, VESK_MMD_AN, &adv);
        if (status != VESK_OK) {
            return status;
        }
        adv = static_cast<u16>(adv & ~(VESK_MMD_EEE_ADV_100 | VESK_MMD_EEE_ADV_1000));
        return vesk_write_xmdio_reg(hw, VESK_MMD_EEE_ADV, VESK_MMD_AN, adv);
    }
    if (hw->phy.ops.write_reg == nullptr || hw->phy.ops.read_reg == nullptr) {
        return VESK_E_CONFIG;
    }
    // The enable bit lives on a separate page. A failure of this first select returns directly,
    // while one after it goes through BackToCopperPage, because the PHY may then be on the EEE
    // page.
    status = hw->phy.ops.write_reg(hw, VESK_M88_PAGE_SELECT, VESK_M88_PAGE_EEE);
    if (status != VESK_OK) {
        return status;
    }
    status = vesk_modify_phy_reg(hw, VESK_PHY_CONTROL, 0, VESK_M88_EEE_CTRL_ENABLE);
    if (status != VESK_OK) {
        return BackToCopperPage(hw, status);
    }
    // The copper page has to be back before the MMD accesses below, which expect it. By then the
    // enable bit is already set, so a later failure leaves EEE enabled with the old advertisement.
    status = hw->phy.ops.write_reg(hw, VESK_M88_PAGE_SELECT, VESK_M88_PAGE_COPPER);
    if (status != VESK_OK) {
        return status;
    }
    status = vesk_read_xmdio_reg(hw, VESK_MMD_EEE_ADV, VESK_MMD_AN, &adv);
    if (status != VESK_OK) {
        return status;
    }
    adv = advertise_1000 ? static_cast<u16>(adv | VESK_MMD_EEE_ADV_1000)
                         : static_cast<u16>(adv & ~VESK_MMD_EEE_ADV_1000);
    adv = advertise_100 ? static_cast<u16>(adv | VESK_MMD_EEE_ADV_100) : static_cast<u16>(adv & ~VESK_MMD_EEE_ADV_100);
    return vesk_write_xmdio_reg(hw, VESK_MMD_EEE_ADV, VESK_MMD_AN, adv);
}

s32 vesk_get_eee_status_g128(vesk_hw* hw, bool* lpi) {
    VESK_ENTER();
    // On an unsupported PHY the call succeeds without writing lpi, and a failed read leaves it
    // alone too, so the caller should give it a value beforehand.
    if (!EeePhy(hw)) {
        return VESK_OK;
    }
    u16 data = 0;
    const s32 status = vesk_read_xmdio_reg(hw, VESK_MMD_PCS_STATUS1, VESK_MMD_PCS, &data);
    if (status == VESK_OK) {
        *lpi = (data & VESK_MMD_PCS_STATUS1_LPI_MASK) != 0;
    }
    return status;
}

void vesk_config_collision_dist_g124(vesk_hw* hw) {
    VESK_ENTER();
    // Only the collision distance field is replaced. Clearing it under the mask first matters,
    // since OR-ing alone would mix the new value with the old bits.
    const u32 tctl_ext = vesk_read_reg(hw, VESK_TX_CTRL_EXT);
    vesk_write_reg(hw, VESK_TX_CTRL_EXT,
                   (tctl_ext & ~VESK_TX_CTRL_EXT_COLD_MASK) | VESK_COLLISION_DISTANCE << VESK_TX_CTRL_EXT_COLD_SHIFT);
    vesk_write_flush(hw);
}
