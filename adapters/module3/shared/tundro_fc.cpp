// Pause-frame flow control of the 10-gigabit physical functions.
#include "tundro_fc.h"

#include <initializer_list>

#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_regs.h"

namespace {

bool IsFiber(u32 media) {
    return media == tundro_media_type_fiber || media == tundro_media_type_fiber_fixed ||
           media == tundro_media_type_fiber_qsfp;
}

bool SendsPause(u32 mode) {
    return (mode & TUNDRO_FC_MODE_TX_PAUSE) != 0;
}

// The pause bits a requested mode advertises in one register: none, both, or asymmetric alone.
// False for a mode that has no advertisement.
bool AdvertiseMode(u32 mode, u32 sym, u32 asym, u32* value) {
    switch (mode) {
    case tundro_fc_none:
        *value &= ~(sym | asym);
        return true;
    case tundro_fc_rx_pause:
    case tundro_fc_full:
        // Receive-only pause is advertised as both: 802.3 has no way to ask for it alone, and the
        // resolution turns the answer back into receive only.
        *value |= sym | asym;
        return true;
    case tundro_fc_tx_pause:
        *value = (*value | asym) & ~sym;
        return true;
    default:
        return false;
    }
}

// Whether the marks of every class are usable in `mode`: where it sends pause frames, 0 < low < high,
// and high within the threshold field (a larger mark would reach the enable bit above it).
bool WaterMarksValid(const tundro_hw* hw, u32 mode) {
    if (!SendsPause(mode)) {
        return true;
    }
    for (u32 i = 0; i < TUNDRO_FC_CLASSES; i++) {
        if (hw->fc.high_water[i] != 0 &&
            (hw->fc.low_water[i] == 0 || hw->fc.low_water[i] >= hw->fc.high_water[i] ||
             hw->fc.high_water[i] > TUNDRO_FC_WATER_MAX)) {
            return false;
        }
    }
    return true;
}

bool DeviceIn(u16 id, std::initializer_list<u16> ids) {
    for (u16 candidate : ids) {
        if (candidate == id) {
            return true;
        }
    }
    return false;
}

} // namespace

s32 tundro_setup_fc_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (hw->fc.strict_ieee && hw->fc.requested_mode == tundro_fc_rx_pause) {
        TUNDRO_MSG("tundro_fc_rx_pause not valid in strict IEEE mode\n\n");
        return TUNDRO_ERR_INVALID_LINK_SETTINGS;
    }
    if (hw->fc.requested_mode == tundro_fc_default) {
        hw->fc.requested_mode = tundro_fc_full;
    }
    // An unknown mode is refused before the advertisement is read: on a backplane the read may take the
    // firmware's hold on the link registers, which only the write below would give back.
    u32 probe = 0;
    if (!AdvertiseMode(hw->fc.requested_mode, 0, 0, &probe)) {
        TUNDRO_MSG("Flow control param set incorrectly\n\n");
        return TUNDRO_ERR_CONFIG;
    }

    const u32 media = hw->phy.media_type;
    u32 pcs_adv = 0;
    u32 autoc = 0;
    u16 copper_adv = 0;
    bool locked = false;
    if (IsFiber(media)) {
        pcs_adv = tundro_read_reg(hw, TUNDRO_PCS1GANA);
    } else if (media == tundro_media_type_copper) {
        // The PHY's advertisement is written back whole: built on a failed read it would take every other
        // ability off the PHY. The failure is returned before anything is written.
        const s32 status =
            tundro_read_phy_reg(hw, TUNDRO_MDIO_AUTO_NEG_ADVERTISE, TUNDRO_MDIO_MMD_AUTO_NEG, &copper_adv);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
    } else if (media == tundro_media_type_backplane) {
        if (hw->mac.ops.read_autoneg_ctrl == NULL) {
            return TUNDRO_NOT_IMPLEMENTED;
        }
        const s32 status = hw->mac.ops.read_autoneg_ctrl(hw, &locked, &autoc);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
        pcs_adv = tundro_read_reg(hw, TUNDRO_PCS1GANA);
    }

    u32 copper = copper_adv;
    const u32 mode = hw->fc.requested_mode;
    if (!AdvertiseMode(mode, TUNDRO_PCS1GANA_SYM_PAUSE, TUNDRO_PCS1GANA_ASM_PAUSE, &pcs_adv) ||
        !AdvertiseMode(mode, TUNDRO_AUTOC_SYM_PAUSE, TUNDRO_AUTOC_ASM_PAUSE, &autoc) ||
        !AdvertiseMode(mode, TUNDRO_TAF_SYM_PAUSE, TUNDRO_TAF_ASM_PAUSE, &copper)) {
        TUNDRO_MSG("Flow control param set incorrectly\n\n");
        return TUNDRO_ERR_CONFIG;
    }

    // The first two generations advertise pause on the 1G PCS whatever the medium.
    u32 shown = media == tundro_media_type_copper ? 0 : pcs_adv;
    if (hw->mac.type < tundro_mac_t104) {
        tundro_write_reg(hw, TUNDRO_PCS1GANA, pcs_adv);
        u32 link_ctrl = tundro_read_reg(hw, TUNDRO_PCS1GLCTL);
        if (hw->fc.strict_ieee) {
            link_ctrl &= ~TUNDRO_PCS1GLCTL_AN_TIMEOUT_EN;
        }
        tundro_write_reg(hw, TUNDRO_PCS1GLCTL, link_ctrl);
        TUNDRO_MSG("Set up FC; PCS1GLCTL = 0x%08X\n", link_ctrl);
        shown = link_ctrl;
    }

    if (media == tundro_media_type_backplane) {
        const s32 status = hw->mac.ops.write_autoneg_ctrl != NULL
                               ? hw->mac.ops.write_autoneg_ctrl(hw, autoc | TUNDRO_AUTOC_AN_RESTART, locked)
                               : TUNDRO_NOT_IMPLEMENTED;
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
    } else if (media == tundro_media_type_copper && tundro_device_supports_autoneg_fc(hw)) {
        (void)tundro_write_phy_reg(hw, TUNDRO_MDIO_AUTO_NEG_ADVERTISE, TUNDRO_MDIO_MMD_AUTO_NEG, u16(copper));
    }
    TUNDRO_MSG("Set up FC; PCS1GLCTL = 0x%08X\n", shown);
    return TUNDRO_SUCCESS;
}

void tundro_fc_autoneg(tundro_hw* hw) {
    TUNDRO_ENTER();
    s32 status = TUNDRO_ERR_FC_NOT_NEGOTIATED;
    if (hw->fc.disable_fc_autoneg) {
        TUNDRO_MSG("Flow control autoneg is disabled\n");
    } else {
        u32 speed = 0;
        bool link_up = false;
        (void)tundro_check_link(hw, &speed, &link_up, false);
        if (!link_up) {
            TUNDRO_MSG("The link is down\n");
        } else {
            const u32 media = hw->phy.media_type;
            if (IsFiber(media)) {
                // Pause is negotiated on the 1G PCS only.
                if (speed == TUNDRO_LINK_SPEED_1GB_FULL) {
                    status = tundro_fc_autoneg_fiber(hw);
                }
            } else if (media == tundro_media_type_copper) {
                if (tundro_device_supports_autoneg_fc(hw)) {
                    status = tundro_fc_autoneg_copper(hw);
                }
            } else if (media == tundro_media_type_backplane) {
                status = tundro_fc_autoneg_backplane(hw);
            }
        }
    }
    if (status == TUNDRO_SUCCESS) {
        hw->fc.fc_was_autonegged = true;
    } else {
        hw->fc.fc_was_autonegged = false;
        hw->fc.current_mode = hw->fc.requested_mode;
    }
}

s32 tundro_fc_autoneg_fiber(tundro_hw* hw) {
    TUNDRO_ENTER();
    const u32 link = tundro_read_reg(hw, TUNDRO_PCS1GLSTA);
    if ((link & TUNDRO_PCS1GLSTA_AN_COMPLETE) == 0 || (link & TUNDRO_PCS1GLSTA_AN_TIMEOUT) != 0) {
        TUNDRO_MSG("Auto-Negotiation did not complete or timed out\n");
        return TUNDRO_ERR_FC_NOT_NEGOTIATED;
    }
    const u32 local = tundro_read_reg(hw, TUNDRO_PCS1GANA);
    const u32 partner = tundro_read_reg(hw, TUNDRO_PCS1GANLP);
    return tundro_negotiate_fc(hw, local, partner, TUNDRO_PCS1GANA_SYM_PAUSE, TUNDRO_PCS1GANA_ASM_PAUSE,
                               TUNDRO_PCS1GANA_SYM_PAUSE, TUNDRO_PCS1GANA_ASM_PAUSE);
}

s32 tundro_fc_autoneg_backplane(tundro_hw* hw) {
    TUNDRO_ENTER();
    if ((tundro_read_reg(hw, TUNDRO_LINKS) & TUNDRO_LINKS_KX_AN_COMP) == 0) {
        TUNDRO_MSG("Auto-Negotiation did not complete\n");
        return TUNDRO_ERR_FC_NOT_NEGOTIATED;
    }
    if (hw->mac.type == tundro_mac_t102 &&
        (tundro_read_reg(hw, TUNDRO_LINKS2) & TUNDRO_LINKS2_AN_SUPPORTED) == 0) {
        TUNDRO_MSG("Link partner is not AN enabled\n");
        return TUNDRO_ERR_FC_NOT_NEGOTIATED;
    }
    const u32 local = tundro_read_reg(hw, TUNDRO_AUTOC);
    const u32 partner = tundro_read_reg(hw, TUNDRO_ANLP1);
    return tundro_negotiate_fc(hw, local, partner, TUNDRO_AUTOC_SYM_PAUSE, TUNDRO_AUTOC_ASM_PAUSE,
                               TUNDRO_ANLP1_SYM_PAUSE, TUNDRO_ANLP1_ASM_PAUSE);
}

s32 tundro_fc_autoneg_copper(tundro_hw* hw) {
    TUNDRO_ENTER();
    u16 local = 0;
    u16 partner = 0;
    (void)tundro_read_phy_reg(hw, TUNDRO_MDIO_AUTO_NEG_ADVERTISE, TUNDRO_MDIO_MMD_AUTO_NEG, &local);
    (void)tundro_read_phy_reg(hw, TUNDRO_MDIO_AUTO_NEG_LP, TUNDRO_MDIO_MMD_AUTO_NEG, &partner);
    return tundro_negotiate_fc(hw, local, partner, TUNDRO_TAF_SYM_PAUSE, TUNDRO_TAF_ASM_PAUSE,
                               TUNDRO_TAF_SYM_PAUSE, TUNDRO_TAF_ASM_PAUSE);
}

s32 tundro_negotiate_fc(tundro_hw* hw, u32 local, u32 partner, u32 local_sym, u32 local_asm, u32 partner_sym,
                        u32 partner_asm) {
    TUNDRO_ENTER();
    if (local == 0 || partner == 0) {
        TUNDRO_MSG("Local or link partner's advertised flow control settings are NULL. Local: %x, link "
                   "partner: %x\n\n",
                   local, partner);
        return TUNDRO_ERR_FC_NOT_NEGOTIATED;
    }
    const bool l_sym = (local & local_sym) != 0;
    const bool l_asm = (local & local_asm) != 0;
    const bool p_sym = (partner & partner_sym) != 0;
    const bool p_asm = (partner & partner_asm) != 0;
    if (l_sym && p_sym) {
        // Both sides pause symmetrically; a request for receive pause alone advertised both bits as
        // well, and gets receive pause only.
        if (hw->fc.requested_mode == tundro_fc_full) {
            hw->fc.current_mode = tundro_fc_full;
            TUNDRO_MSG("Flow Control = FULL.\n");
        } else {
            hw->fc.current_mode = tundro_fc_rx_pause;
            TUNDRO_MSG("Flow Control=RX PAUSE frames only\n");
        }
    } else if (!l_sym && l_asm && p_sym && p_asm) {
        hw->fc.current_mode = tundro_fc_tx_pause;
        TUNDRO_MSG("Flow Control = TX PAUSE frames only.\n");
    } else if (l_sym && l_asm && !p_sym && p_asm) {
        hw->fc.current_mode = tundro_fc_rx_pause;
        TUNDRO_MSG("Flow Control = RX PAUSE frames only.\n");
    } else {
        hw->fc.current_mode = tundro_fc_none;
        TUNDRO_MSG("Flow Control = NONE.\n");
    }
    return TUNDRO_SUCCESS;
}

bool tundro_device_supports_autoneg_fc(tundro_hw* hw) {
    TUNDRO_ENTER();
    bool supported = false;
    const u32 media = hw->phy.media_type;
    if (IsFiber(media)) {
        if (!DeviceIn(hw->device_id, {TUNDRO_DEV_ID_T106_A_5, TUNDRO_DEV_ID_T106_A_9, TUNDRO_DEV_ID_T106_A_10,
                                      TUNDRO_DEV_ID_T106_A_11})) {
            u32 speed = 0;
            bool link_up = false;
            (void)tundro_check_link(hw, &speed, &link_up, false);
            // Pause is negotiated on the 1G PCS: at another speed there is nothing to negotiate.
            supported = !link_up || speed == TUNDRO_LINK_SPEED_1GB_FULL;
        }
    } else if (media == tundro_media_type_copper) {
        supported = DeviceIn(hw->device_id,
                             {TUNDRO_DEV_ID_T102_5, TUNDRO_DEV_ID_T102_11, TUNDRO_DEV_ID_T104_1,
                              TUNDRO_DEV_ID_T104_2, TUNDRO_DEV_ID_T104_3, TUNDRO_DEV_ID_T104_4,
                              TUNDRO_DEV_ID_T105_2, TUNDRO_DEV_ID_T105_3, TUNDRO_DEV_ID_T106_X_5,
                              TUNDRO_DEV_ID_T106_A_8, TUNDRO_DEV_ID_T106_A_12, TUNDRO_DEV_ID_T106_A_13});
    } else if (media == tundro_media_type_backplane) {
        supported = hw->device_id != TUNDRO_DEV_ID_T106_X_7;
    }
    if (!supported) {
        TUNDRO_MSG("Device %x does not support flow control autoneg\n", unsigned(hw->device_id));
    }
    return supported;
}

s32 tundro_fc_enable_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (hw->fc.pause_time == 0) {
        return TUNDRO_ERR_INVALID_LINK_SETTINGS;
    }
    // The marks are checked against the mode in force before the resolution below...
    if (!WaterMarksValid(hw, hw->fc.current_mode)) {
        TUNDRO_MSG("Invalid water mark configuration\n");
        return TUNDRO_ERR_INVALID_LINK_SETTINGS;
    }
    const u32 mode_before = hw->fc.current_mode;
    const bool autonegged_before = hw->fc.fc_was_autonegged;
    if (hw->mac.ops.fc_autoneg != NULL) {
        hw->mac.ops.fc_autoneg(hw);
    }
    // ...and again against the mode the resolution chose: a partner that turns pause sending on must not
    // get thresholds that were never checked. Refused with the records as they were, nothing written.
    if (!WaterMarksValid(hw, hw->fc.current_mode)) {
        hw->fc.current_mode = mode_before;
        hw->fc.fc_was_autonegged = autonegged_before;
        TUNDRO_MSG("Invalid water mark configuration\n");
        return TUNDRO_ERR_INVALID_LINK_SETTINGS;
    }

    u32 mflcn = tundro_read_reg(hw, TUNDRO_MFLCN) & ~TUNDRO_MFLCN_RPFCE_MASK;
    u32 fccfg = tundro_read_reg(hw, TUNDRO_FCCFG) & ~TUNDRO_FCCFG_TFCE_MASK;
    const u32 mode = hw->fc.current_mode;
    switch (mode) {
    case tundro_fc_none:
        break;
    case tundro_fc_rx_pause:
        mflcn |= TUNDRO_MFLCN_RFCE;
        break;
    case tundro_fc_tx_pause:
        fccfg |= TUNDRO_FCCFG_TFCE_802_3X;
        break;
    case tundro_fc_full:
        mflcn |= TUNDRO_MFLCN_RFCE;
        fccfg |= TUNDRO_FCCFG_TFCE_802_3X;
        break;
    default:
        TUNDRO_MSG("Flow control param set incorrectly\n\n");
        return TUNDRO_ERR_CONFIG;
    }
    mflcn |= TUNDRO_MFLCN_DPF;
    tundro_write_reg(hw, TUNDRO_MFLCN, mflcn);
    tundro_write_reg(hw, TUNDRO_FCCFG, fccfg);

    for (u32 i = 0; i < TUNDRO_FC_CLASSES; i++) {
        if (SendsPause(mode) && hw->fc.high_water[i] != 0) {
            tundro_write_reg(hw, TUNDRO_FCRTL(i),
                             (hw->fc.low_water[i] << TUNDRO_FC_WATER_SHIFT) | TUNDRO_FCRTL_XONE);
            tundro_write_reg(hw, TUNDRO_FCRTH(i),
                             (hw->fc.high_water[i] << TUNDRO_FC_WATER_SHIFT) | TUNDRO_FCRTH_FCEN);
        } else {
            // The class sends no pause: its XOFF threshold sits just below its buffer's size, where it
            // never matters. A class without a buffer (or one smaller than the headroom) gets 0 instead
            // of a wrapped value that would set the enable bit.
            const u32 size = tundro_read_reg(hw, TUNDRO_RXPB(i));
            tundro_write_reg(hw, TUNDRO_FCRTL(i), 0);
            tundro_write_reg(hw, TUNDRO_FCRTH(i), size >= TUNDRO_FC_HEADROOM ? size - TUNDRO_FC_HEADROOM : 0);
        }
    }

    for (u32 i = 0; i < TUNDRO_FC_PAUSE_REGS; i++) {
        tundro_write_reg(hw, TUNDRO_FCTTV(i), u32(hw->fc.pause_time) * TUNDRO_FC_PAUSE_BOTH_HALVES);
    }
    tundro_write_reg(hw, TUNDRO_FCRTV, u32(hw->fc.pause_time) / 2);
    return TUNDRO_SUCCESS;
}
