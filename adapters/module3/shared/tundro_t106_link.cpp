// The t106's media, link capabilities and internal-PHY link set-ups.
#include "tundro_t106_link.h"

#include <initializer_list>

#include "hwaprim.h"
#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_fc.h"
#include "tundro_multispeed.h"
#include "tundro_phy.h"
#include "tundro_regs.h"
#include "tundro_sfp.h"
#include "tundro_t106_phy.h"

namespace {

bool IsT106X(const tundro_hw* hw) {
    return hw->mac.type == tundro_mac_t106_x;
}

bool IsT106A(const tundro_hw* hw) {
    return hw->mac.type == tundro_mac_t106_a;
}

// A linear scan, so the id lists at the call sites need no order. An id that is in no list gives
// false, which callers treat as "leave alone" or "unknown".
bool OneOf(u16 id, std::initializer_list<u16> ids) {
    for (u16 candidate : ids) {
        if (candidate == id) {
            return true;
        }
    }
    return false;
}

// `reg` is the port 0 address, and the port's stride is added here. A caller that passes an
// address already run through tundro_iphy_reg_t106 would add the stride twice on port 1.
s32 IphyRead(tundro_hw* hw, u32 reg, u32* value) {
    return tundro_read_ocfab_sb_reg(hw, tundro_iphy_reg_t106(hw, reg), TUNDRO_IPHY_TARGET, value);
}

s32 IphyWrite(tundro_hw* hw, u32 reg, u32 value) {
    return tundro_write_ocfab_sb_reg(hw, tundro_iphy_reg_t106(hw, reg), TUNDRO_IPHY_TARGET, value);
}

// Read, clear `clear`, set `set`, write; the first failure is returned.
s32 IphyModify(tundro_hw* hw, u32 reg, u32 clear, u32 set) {
    // The set bits are ORed in after the clear, so a bit present in both masks ends up set. That
    // lets a caller clear a whole field mask and name the new code in one call. No lock is taken
    // here around the read and the write.
    u32 value = 0;
    const s32 status = IphyRead(hw, reg, &value);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    return IphyWrite(hw, reg, (value & ~clear) | set);
}

// The retimer register of the record's port.
u16 RetimerReg(const tundro_hw* hw, u32 reg) {
    return u16(reg + TUNDRO_RETIMER_PORT_STRIDE * hw->bus.lan_id);
}

// The common end of the three resolutions.
void EndFcAutoneg(tundro_hw* hw, s32 status) {
    // On failure the requested mode becomes the current one, so a link without a negotiated result
    // still runs with a defined pause mode. On success current_mode is left as it stands.
    if (status == TUNDRO_SUCCESS) {
        hw->fc.fc_was_autonegged = true;
    } else {
        hw->fc.fc_was_autonegged = false;
        hw->fc.current_mode = hw->fc.requested_mode;
    }
}

// Link up by a check without waiting; a failed check counts as down.
bool LinkUp(tundro_hw* hw) {
    // `up` counts only when the check itself succeeded, because some checks can return an error
    // after they have written their outputs.
    u32 speed = 0;
    bool up = false;
    return tundro_check_link(hw, &speed, &up, false) == TUNDRO_SUCCESS && up;
}

} // namespace

// Port 0 uses the address unchanged. On port 1 a register at 0x100 is reached at 0x4100.
u32 tundro_iphy_reg_t106(const tundro_hw* hw, u32 reg) {
    return reg + TUNDRO_IPHY_PORT_STRIDE * hw->bus.lan_id;
}

// ---- media, capabilities, layers
// -------------------------------------------------------------------------------------------------

u32 tundro_get_media_type_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    const u16 id = hw->device_id;
    // Asking for the media of these two ids also records the PHY type. The link capabilities and
    // the physical layers switch on that type, so this query is not free of side effects.
    if (OneOf(id, {TUNDRO_DEV_ID_T106_A_6, TUNDRO_DEV_ID_T106_A_7})) {
        hw->phy.type = tundro_phy_t106_sgmii;
        return tundro_media_type_backplane;
    }
    if (OneOf(id, {TUNDRO_DEV_ID_T106_X_1, TUNDRO_DEV_ID_T106_X_2, TUNDRO_DEV_ID_T106_X_3,
                   TUNDRO_DEV_ID_T106_X_7, TUNDRO_DEV_ID_T106_A_3, TUNDRO_DEV_ID_T106_A_4})) {
        return tundro_media_type_backplane;
    }
    if (OneOf(id, {TUNDRO_DEV_ID_T106_X_4, TUNDRO_DEV_ID_T106_A_5, TUNDRO_DEV_ID_T106_A_9,
                   TUNDRO_DEV_ID_T106_A_10, TUNDRO_DEV_ID_T106_A_11})) {
        return tundro_media_type_fiber;
    }
    if (OneOf(id, {TUNDRO_DEV_ID_T106_X_5, TUNDRO_DEV_ID_T106_X_6, TUNDRO_DEV_ID_T106_A_8,
                   TUNDRO_DEV_ID_T106_A_12, TUNDRO_DEV_ID_T106_A_13})) {
        return tundro_media_type_copper;
    }
    // An id outside the lists is not an error here. tundro_init_mac_link_ops_t106 then installs
    // nothing for it and leaves the earlier operations in place.
    return tundro_media_type_unknown;
}

// The tests run from the strongest override to the weakest: limited platform, firmware-run PHY,
// fibre media, then the PHY type. Moving one changes the answer for devices that match several.
// Both outputs are written on every path, and the result is always success.
s32 tundro_get_link_capabilities_t106(tundro_hw* hw, u32* speed, bool* autoneg) {
    TUNDRO_ENTER();
    if (hw->mac.limited_platform) {
        *speed = TUNDRO_LINK_SPEED_1GB_FULL;
        *autoneg = false;
        return TUNDRO_SUCCESS;
    }
    if (hw->phy.type == tundro_phy_t106_fw) {
        *speed = hw->phy.speeds_supported;
        *autoneg = true;
        return TUNDRO_SUCCESS;
    }
    // This reads the media type stored in the record and does not work it out from the device id,
    // so the record must be filled before the call.
    if (hw->phy.media_type == tundro_media_type_fiber) {
        *autoneg = false;
        // The range test relies on the four 1 Gb/s module types being neighbours in the
        // enumeration, from sx_port0 to lx_port1. A new type placed between them would be reported
        // as 1 Gb/s only.
        if (hw->phy.sfp_type >= tundro_sfp_1g_sx_port0 && hw->phy.sfp_type <= tundro_sfp_1g_lx_port1) {
            *speed = TUNDRO_LINK_SPEED_1GB_FULL;
        } else if (hw->phy.multispeed_fiber) {
            *speed = TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL;
        } else {
            *speed = TUNDRO_LINK_SPEED_10GB_FULL;
        }
        return TUNDRO_SUCCESS;
    }
    *autoneg = true;
    switch (hw->phy.type) {
    case tundro_phy_t106_kx4:
        *speed = TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_2_5GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL;
        break;
    case tundro_phy_m88:
    case tundro_phy_t106_sgmii:
        *speed = TUNDRO_LINK_SPEED_1GB_FULL;
        break;
    case tundro_phy_t106_kr:
        // The interface-mode bit is tested before the device id, so a T106_A_4 with the bit set
        // reports 2.5 Gb/s and not 1 Gb/s. tundro_get_supported_physical_layer_t106 uses the same
        // order, and the two must stay in step.
        if (IsT106A(hw) && (hw->phy.nw_mng_if_sel & TUNDRO_NW_MNG_IF_SEL_INT_PHY_MODE) != 0) {
            *speed = TUNDRO_LINK_SPEED_2_5GB_FULL;
        } else if (hw->device_id == TUNDRO_DEV_ID_T106_A_4) {
            *speed = TUNDRO_LINK_SPEED_1GB_FULL;
        } else {
            *speed = TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL;
        }
        break;
    // A PHY type without a case of its own is offered both 10 and 1 Gb/s with negotiation on, and
    // the caller gets no error.
    default:
        *speed = TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL;
        break;
    }
    return TUNDRO_SUCCESS;
}

u64 tundro_get_supported_physical_layer_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Identification comes first because it can settle phy.type, which the switch below depends
    // on. Its result is dropped: if it fails, the layers are worked out from whatever type the
    // record holds.
    if (hw->phy.ops.identify != NULL) {
        (void)hw->phy.ops.identify(hw);
    }
    u64 layer = TUNDRO_PHYSICAL_LAYER_UNKNOWN;
    const u64 kr_layers = TUNDRO_PHYSICAL_LAYER_10GBASE_KR | TUNDRO_PHYSICAL_LAYER_1000BASE_KX;
    switch (hw->phy.type) {
    case tundro_phy_t106_kr:
        if (IsT106A(hw) && (hw->phy.nw_mng_if_sel & TUNDRO_NW_MNG_IF_SEL_INT_PHY_MODE) != 0) {
            layer = TUNDRO_PHYSICAL_LAYER_2500BASE_KX;
        } else if (hw->device_id == TUNDRO_DEV_ID_T106_A_4) {
            layer = TUNDRO_PHYSICAL_LAYER_1000BASE_KX;
        } else {
            layer = kr_layers;
        }
        break;
    case tundro_phy_t106_backplane_nosetup:
        layer = kr_layers;
        break;
    case tundro_phy_t106_kx4:
        layer = TUNDRO_PHYSICAL_LAYER_10GBASE_KX4 | TUNDRO_PHYSICAL_LAYER_1000BASE_KX;
        break;
    case tundro_phy_t110: {
        // Starts at zero so that a failed read which leaves it untouched adds no layer.
        u16 ability = 0;
        (void)tundro_read_phy_reg(hw, TUNDRO_MDIO_PHY_EXT_ABILITY, TUNDRO_MDIO_MMD_PMA_PMD, &ability);
        if (ability & TUNDRO_MDIO_PHY_10GBASET_ABILITY) {
            layer |= TUNDRO_PHYSICAL_LAYER_10GBASE_T;
        }
        if (ability & TUNDRO_MDIO_PHY_1000BASET_ABILITY) {
            layer |= TUNDRO_PHYSICAL_LAYER_1000BASE_T;
        }
        break;
    }
    case tundro_phy_m88:
        layer = TUNDRO_PHYSICAL_LAYER_1000BASE_T;
        break;
    case tundro_phy_t106_sgmii:
        layer = TUNDRO_PHYSICAL_LAYER_1000BASE_KX;
        break;
    case tundro_phy_t106_fw:
        // The layers follow the advertised speeds, not the supported ones, so the answer changes
        // when the advertisement does. With only 1 Gb/s and 100 Mb/s advertised, the result holds
        // 1000BASE-T and 100BASE-TX but not 10BASE-T.
        if (hw->phy.autoneg_advertised & TUNDRO_LINK_SPEED_1GB_FULL) {
            layer |= TUNDRO_PHYSICAL_LAYER_1000BASE_T;
        }
        if (hw->phy.autoneg_advertised & TUNDRO_LINK_SPEED_100_FULL) {
            layer |= TUNDRO_PHYSICAL_LAYER_100BASE_TX;
        }
        if (hw->phy.autoneg_advertised & TUNDRO_LINK_SPEED_10_FULL) {
            layer |= TUNDRO_PHYSICAL_LAYER_10BASE_T;
        }
        break;
    default:
        break;
    }
    // On fibre the module decides, so this replaces whatever the switch chose from the PHY type.
    if (tundro_get_media_type(hw) == tundro_media_type_fiber) {
        layer = tundro_get_supported_phy_sfp_layer_generic(hw);
    }
    return layer;
}

// Only the operations that differ for the media are replaced, and the rest keep the values of the
// earlier set-up. It must therefore run after the common operations are installed.
// tundro_setup_sfp_modules_t106 runs it again once a module has been accepted.
void tundro_init_mac_link_ops_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    tundro_mac_ops* mac = &hw->mac.ops;
    const u16 id = hw->device_id;
    switch (tundro_get_media_type(hw)) {
    case tundro_media_type_fiber:
        // Clears any laser operations left by an earlier set-up, so a caller has to test these
        // pointers before using them.
        mac->disable_tx_laser = NULL;
        mac->enable_tx_laser = NULL;
        mac->flap_tx_laser = NULL;
        mac->setup_link = tundro_setup_mac_link_multispeed_fiber;
        mac->set_rate_select_speed = tundro_set_soft_rate_select_speed;
        // The choice goes by device id, not by MAC type: only T106_A_5 and T106_A_11 get the t107
        // routine, and the other fibre ids share the t106 one.
        mac->setup_mac_link = OneOf(id, {TUNDRO_DEV_ID_T106_A_5, TUNDRO_DEV_ID_T106_A_11})
                                  ? tundro_setup_mac_link_sfp_t107
                                  : tundro_setup_mac_link_sfp_t106;
        break;
    case tundro_media_type_copper:
        // This copper id keeps the link operations it already has.
        if (id == TUNDRO_DEV_ID_T106_X_6) {
            break;
        }
        // The t106_x also gets a link check that asks the PHY as well as the MAC. The two
        // firmware-run ids pair their own set-up with the generic check. The remaining copper
        // device has only its set-up replaced and keeps its existing check.
        if (IsT106X(hw)) {
            mac->setup_link = tundro_setup_mac_link_t_t106;
            mac->check_link = tundro_check_link_t_t106;
        } else if (OneOf(id, {TUNDRO_DEV_ID_T106_A_12, TUNDRO_DEV_ID_T106_A_13})) {
            mac->setup_link = tundro_setup_sgmii_fw_link_t106;
            mac->check_link = tundro_check_mac_link_generic;
        } else {
            mac->setup_link = tundro_setup_mac_link_t_t106;
        }
        break;
    case tundro_media_type_backplane:
        // Other backplane ids keep the set-up installed earlier, as only the SGMII pair needs a
        // different one.
        if (OneOf(id, {TUNDRO_DEV_ID_T106_A_6, TUNDRO_DEV_ID_T106_A_7})) {
            mac->setup_link = tundro_setup_sgmii_link_t106;
        }
        break;
    default:
        break;
    }
}

// ---- modules
// -------------------------------------------------------------------------------------------------

s32 tundro_supported_sfp_modules_t106(tundro_hw* hw, bool* linear) {
    TUNDRO_ENTER();
    // `linear` is written only when the module is accepted, so callers initialise it. An absent
    // module has its own error code, apart from an unsupported one, because the SFP link set-ups
    // treat an empty cage as success and a wrong module as failure.
    switch (hw->phy.sfp_type) {
    case tundro_sfp_passive_cable_port0:
    case tundro_sfp_passive_cable_port1:
        *linear = true;
        return TUNDRO_SUCCESS;
    case tundro_sfp_optical_port0:
    case tundro_sfp_optical_port1:
    case tundro_sfp_active_cable_port0:
    case tundro_sfp_active_cable_port1:
    case tundro_sfp_1g_sx_port0:
    case tundro_sfp_1g_sx_port1:
    case tundro_sfp_1g_lx_port0:
    case tundro_sfp_1g_lx_port1:
        *linear = false;
        return TUNDRO_SUCCESS;
    case TUNDRO_SFP_TYPE_NOT_PRESENT:
        return TUNDRO_ERR_SFP_NOT_PRESENT;
    default:
        return TUNDRO_ERR_SFP_NOT_SUPPORTED;
    }
}

s32 tundro_setup_sfp_modules_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    bool linear = false;
    const s32 status = tundro_supported_sfp_modules_t106(hw, &linear);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // Reached only for an accepted module. A rejected or absent one leaves the link operations and
    // the PHY reset operation as they were.
    tundro_init_mac_link_ops_t106(hw);
    hw->phy.ops.reset = NULL;
    return TUNDRO_SUCCESS;
}

s32 tundro_identify_sfp_module_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    const s32 status = tundro_identify_module_generic(hw);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // Only the verdict matters here. The cable kind is dropped, and the link set-ups work it out
    // again when they need it.
    bool linear = false;
    return tundro_supported_sfp_modules_t106(hw, &linear);
}

// ---- link set-ups
// -------------------------------------------------------------------------------------------------

s32 tundro_setup_mac_link_sfp_t106(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    TUNDRO_ENTER();
    (void)autoneg_wait;
    bool linear = false;
    s32 status = tundro_supported_sfp_modules_t106(hw, &linear);
    if (status == TUNDRO_ERR_SFP_NOT_PRESENT) {
        // An empty cage is not a set-up failure. Nothing is written to the retimer or the internal
        // PHY.
        return TUNDRO_SUCCESS;
    }
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // Passive cables take the direct-attach equaliser setting. Optical modules and active cables
    // take the SR one.
    const u16 eq = linear ? TUNDRO_RETIMER_EQ_DA : TUNDRO_RETIMER_EQ_SR;
    // In this mode the internal PHY negotiates and only the host-side equaliser is programmed. The
    // status returned is that of the equaliser write, not of the speed set-up.
    if (hw->phy.nw_mng_if_sel & TUNDRO_NW_MNG_IF_SEL_PHY_SPEED_ONLY) {
        (void)tundro_setup_kr_speed_t106(hw, speed);
        return tundro_write_link(hw, hw->link.addr, RetimerReg(hw, TUNDRO_RETIMER_HOST_EQ), eq);
    }
    // The retimer's own statuses are not looked at: the forced speed decides.
    (void)tundro_write_link(hw, hw->link.addr, RetimerReg(hw, TUNDRO_RETIMER_HOST_CTRL), 0);
    (void)tundro_write_link(hw, hw->link.addr, RetimerReg(hw, TUNDRO_RETIMER_HOST_EQ), TUNDRO_RETIMER_EQ_SR);
    // A request that includes 10 Gb/s selects the 10G line speed, so 10G|1G programs the retimer
    // for 10G. The forcing step below accepts exactly one speed, however, and answers that same
    // request with TUNDRO_ERR_LINK_SETUP. Callers on this path must pass a single speed.
    const u16 line_speed =
        (speed & TUNDRO_LINK_SPEED_10GB_FULL) ? TUNDRO_RETIMER_LINE_SPEED_10G : TUNDRO_RETIMER_LINE_SPEED_1G;
    (void)tundro_write_link(hw, hw->link.addr, RetimerReg(hw, TUNDRO_RETIMER_LINE_SPEED), line_speed);
    (void)tundro_write_link(hw, hw->link.addr, RetimerReg(hw, TUNDRO_RETIMER_LINE_EQ), eq);
    status = tundro_force_internal_speed_t106(hw, &speed);
    return status;
}

// Two ways to one goal. T106_A_5 tells its internal PMD which kind of module is fitted and sets
// the PMD speed. Other devices let the internal PHY negotiate and set the equaliser of a retimer
// reached through PHY register accesses.
s32 tundro_setup_mac_link_sfp_t107(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    TUNDRO_ENTER();
    (void)autoneg_wait;
    bool linear = false;
    s32 status = tundro_supported_sfp_modules_t106(hw, &linear);
    if (status == TUNDRO_ERR_SFP_NOT_PRESENT) {
        return TUNDRO_SUCCESS;
    }
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if (hw->device_id == TUNDRO_DEV_ID_T106_A_5) {
        u32 pmd = 0;
        status = IphyRead(hw, TUNDRO_IPHY_PMD_CTRL, &pmd);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
        pmd &= ~TUNDRO_IPHY_PMD_CTRL_MODULE_MASK;
        if (!linear) {
            pmd |= TUNDRO_IPHY_PMD_CTRL_NOT_DA;
        }
        // The module bits must be written before the speed is set. tundro_setup_pmd_speed_t107
        // reads the register again and builds on what it finds, while writing this copy afterwards
        // would bring back the old speed bits.
        status = IphyWrite(hw, TUNDRO_IPHY_PMD_CTRL, pmd);
        if (status == TUNDRO_SUCCESS) {
            status = tundro_setup_pmd_speed_t107(hw, &speed);
        }
        return status;
    }
    (void)tundro_setup_kr_speed_t106(hw, speed);
    // Both 0 and 0xFFFF count as "no address". The test comes after the KR set-up, so the internal
    // PHY has already been programmed when this error is returned.
    if (hw->phy.addr == 0 || hw->phy.addr == 0xFFFF) {
        TUNDRO_MSG("Invalid NW_MNG_IF_SEL.MDIO_PHY_ADD value\n");
        return TUNDRO_ERR_PHY_ADDR_INVALID;
    }
    u16 lanes = 0;
    status = tundro_read_phy_reg(hw, TUNDRO_RETIMER_LANES, 0, &lanes);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // With the quad lane value, two device instances of two ports each share one retimer, so the
    // instance takes part in the slot: port 1 of instance 1 gives 1 + 2 * 1 = slot 3. Otherwise
    // the port number alone is the slot, and port 1 uses slot 1.
    const u32 slot =
        lanes == TUNDRO_RETIMER_LANES_QUAD ? u32(hw->bus.lan_id) + 2u * hw->bus.instance_id : hw->bus.lan_id;
    const u32 reg = TUNDRO_RETIMER_HOST_EQ + TUNDRO_RETIMER_PORT_STRIDE * slot;
    u16 value = 0;
    status = tundro_read_phy_reg(hw, reg, 0, &value);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // Only the equaliser field is replaced. The other bits of the retimer register go back as they
    // were read.
    value = u16((value & ~TUNDRO_RETIMER_EQ_MASK) | (linear ? TUNDRO_RETIMER_EQ_DA : TUNDRO_RETIMER_EQ_SR));
    status = tundro_write_phy_reg(hw, reg, 0, value);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // The register is read back after the write and the status of that read is the result. The
    // value itself is not compared.
    return tundro_read_phy_reg(hw, reg, 0, &value);
}

// Sets the internal side first where it has to be forced, then hands the full request to the PHY.
// If forcing fails, the PHY is not touched.
s32 tundro_setup_mac_link_t_t106(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    TUNDRO_ENTER();
    if (IsT106X(hw) && (hw->phy.nw_mng_if_sel & TUNDRO_NW_MNG_IF_SEL_PHY_SPEED_ONLY) == 0) {
        // Reduces the request to the single speed that tundro_force_internal_speed_t106 accepts.
        // 10G|1G becomes 10G, and a request without 10G becomes 1G. The PHY below still receives
        // the unreduced mask.
        u32 forced =
            (speed & TUNDRO_LINK_SPEED_10GB_FULL) ? TUNDRO_LINK_SPEED_10GB_FULL : TUNDRO_LINK_SPEED_1GB_FULL;
        const s32 status = tundro_force_internal_speed_t106(hw, &forced);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
    }
    return tundro_setup_phy_link_speed(hw, speed, autoneg_wait);
}

s32 tundro_check_link_t_t106(tundro_hw* hw, u32* speed, bool* link_up, bool wait) {
    TUNDRO_ENTER();
    // The PHY status read below makes sense only on copper. Other media are refused before the
    // outputs are written.
    if (tundro_get_media_type(hw) != tundro_media_type_copper) {
        return TUNDRO_ERR_CONFIG;
    }
    // The MAC's answer comes first and a down link ends the check. "Up" therefore needs both the
    // MAC and the PHY to agree, and `speed` is the MAC's value.
    s32 status = tundro_check_mac_link_generic(hw, speed, link_up, wait);
    if (status != TUNDRO_SUCCESS || !*link_up) {
        return status;
    }
    // The status bit latches low: the second read tells the state now.
    u16 an_status = 0;
    for (int i = 0; i < 2; ++i) {
        status = tundro_read_phy_reg(hw, TUNDRO_MDIO_AUTO_NEG_STATUS, TUNDRO_MDIO_MMD_AUTO_NEG, &an_status);
        // When this read fails, *link_up still holds the MAC's "up", so a caller must look at the
        // status before the flag, as LinkUp does.
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
    }
    if ((an_status & TUNDRO_MDIO_AUTO_NEG_LINK_STATUS) == 0) {
        *link_up = false;
    }
    return TUNDRO_SUCCESS;
}

// Fixes the internal side at 1 Gb/s SGMII without negotiation, so `speed` reaches only the PHY
// set-up at the end. Each step runs only if the one before it succeeded. A failure part way leaves
// the earlier writes in place.
s32 tundro_setup_sgmii_link_t106(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    TUNDRO_ENTER();
    s32 status = IphyModify(hw, TUNDRO_OCFAB_LINK_CTRL_P0,
                            TUNDRO_IPHY_LINK_CTRL_AN_ENABLE | TUNDRO_IPHY_LINK_CTRL_SPEED_MASK,
                            TUNDRO_IPHY_LINK_CTRL_SGMII | TUNDRO_IPHY_LINK_CTRL_SPEED_1G);
    if (status == TUNDRO_SUCCESS) {
        status = IphyModify(hw, TUNDRO_IPHY_SGMII_CTRL, 0, TUNDRO_IPHY_SGMII_CTRL_MODE);
    }
    if (status == TUNDRO_SUCCESS) {
        // Swaps the PMD mode from B27 to B26 and B25 together. tundro_setup_kr_speed_t106 makes
        // the opposite swap on the t106_a, so each clears what the other set, and the two masks
        // need to be changed together.
        status = IphyModify(
            hw, TUNDRO_IPHY_PMD_CTRL, TUNDRO_IPHY_PMD_CTRL_SPEED_MASK | TUNDRO_IPHY_PMD_CTRL_MODE_B27,
            TUNDRO_IPHY_PMD_CTRL_SPEED_B29 | TUNDRO_IPHY_PMD_CTRL_MODE_B26 | TUNDRO_IPHY_PMD_CTRL_MODE_B25);
    }
    if (status == TUNDRO_SUCCESS) {
        // The restart comes last so that it acts on the link, SGMII and PMD settings just written.
        status = tundro_restart_an_internal_phy_t106(hw);
    }
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    return tundro_setup_phy_link_speed(hw, speed, autoneg_wait);
}

// The firmware-run counterpart of tundro_setup_sgmii_link_t106. It leaves the forced-speed field
// empty, clears the SGMII mode bit where the other sets it, and uses PMD speed code B30 in place
// of B29.
s32 tundro_setup_sgmii_fw_link_t106(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    TUNDRO_ENTER();
    u32 link = 0;
    s32 status = IphyRead(hw, TUNDRO_OCFAB_LINK_CTRL_P0, &link);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    link &= ~(TUNDRO_IPHY_LINK_CTRL_AN_ENABLE | TUNDRO_IPHY_LINK_CTRL_SPEED_MASK);
    link |= TUNDRO_IPHY_LINK_CTRL_SGMII;
    status = IphyWrite(hw, TUNDRO_OCFAB_LINK_CTRL_P0, link);
    if (status == TUNDRO_SUCCESS) {
        status = IphyModify(hw, TUNDRO_IPHY_SGMII_CTRL, TUNDRO_IPHY_SGMII_CTRL_MODE, 0);
    }
    if (status == TUNDRO_SUCCESS) {
        // Repeats the first write after the SGMII mode bit has been cleared. It uses the local
        // copy and not a new read, so both writes carry the same value.
        status = IphyWrite(hw, TUNDRO_OCFAB_LINK_CTRL_P0, link);
    }
    if (status == TUNDRO_SUCCESS) {
        status = IphyModify(
            hw, TUNDRO_IPHY_PMD_CTRL, TUNDRO_IPHY_PMD_CTRL_SPEED_MASK | TUNDRO_IPHY_PMD_CTRL_MODE_B27,
            TUNDRO_IPHY_PMD_CTRL_SPEED_B30 | TUNDRO_IPHY_PMD_CTRL_MODE_B26 | TUNDRO_IPHY_PMD_CTRL_MODE_B25);
    }
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    (void)tundro_restart_an_internal_phy_t106(hw);
    // The result is that of the PHY set-up alone. The restart's status is dropped here, unlike in
    // tundro_setup_sgmii_link_t106.
    return tundro_setup_phy_link_speed(hw, speed, autoneg_wait);
}

// ---- the internal PHY
// -------------------------------------------------------------------------------------------------

s32 tundro_setup_kr_speed_t106(tundro_hw* hw, u32 speed) {
    TUNDRO_ENTER();
    // Negotiation is enabled whatever the request. Only 10G and 1G have an advertisement bit here,
    // so a request for 2.5 Gb/s alone enables negotiation with neither bit set.
    u32 set = TUNDRO_IPHY_LINK_CTRL_AN_ENABLE;
    if (speed & TUNDRO_LINK_SPEED_10GB_FULL) {
        set |= TUNDRO_IPHY_LINK_CTRL_AN_10G;
    }
    if (speed & TUNDRO_LINK_SPEED_1GB_FULL) {
        set |= TUNDRO_IPHY_LINK_CTRL_AN_1G;
    }
    // Both advertisement bits are cleared first so that a narrower request takes effect. Going
    // from 10G|1G to 1G would otherwise leave 10G advertised.
    s32 status = IphyModify(hw, TUNDRO_OCFAB_LINK_CTRL_P0,
                            TUNDRO_IPHY_LINK_CTRL_AN_10G | TUNDRO_IPHY_LINK_CTRL_AN_1G, set);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // Only the t106_a needs its PMD brought back to the negotiated mode, which undoes the B26 and
    // B25 bits an SGMII set-up leaves behind.
    if (IsT106A(hw)) {
        status = IphyModify(hw, TUNDRO_IPHY_PMD_CTRL,
                            TUNDRO_IPHY_PMD_CTRL_SPEED_MASK | TUNDRO_IPHY_PMD_CTRL_MODE_B26 |
                                TUNDRO_IPHY_PMD_CTRL_MODE_B25,
                            TUNDRO_IPHY_PMD_CTRL_SPEED_B30 | TUNDRO_IPHY_PMD_CTRL_MODE_B27);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
    }
    return tundro_restart_an_internal_phy_t106(hw);
}

// Turns negotiation off and writes one speed code, then tunes and restarts the internal PHY. It
// works on the t106_x only. `speed` is read and never written back.
s32 tundro_force_internal_speed_t106(tundro_hw* hw, u32* speed) {
    TUNDRO_ENTER();
    if (!IsT106X(hw)) {
        return TUNDRO_ERR_LINK_SETUP;
    }
    u32 link = 0;
    s32 status = IphyRead(hw, TUNDRO_OCFAB_LINK_CTRL_P0, &link);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    link &= ~(TUNDRO_IPHY_LINK_CTRL_AN_ENABLE | TUNDRO_IPHY_LINK_CTRL_SPEED_MASK);
    // Exactly one speed: a combined request has no single code to force.
    if (*speed == TUNDRO_LINK_SPEED_1GB_FULL) {
        link |= TUNDRO_IPHY_LINK_CTRL_SPEED_1G;
    } else if (*speed == TUNDRO_LINK_SPEED_10GB_FULL) {
        link |= TUNDRO_IPHY_LINK_CTRL_SPEED_10G;
    } else {
        // The refusal comes before the first write, so a bad request leaves the link register
        // unchanged.
        return TUNDRO_ERR_LINK_SETUP;
    }
    status = IphyWrite(hw, TUNDRO_OCFAB_LINK_CTRL_P0, link);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // Runs for a forced 1 Gb/s as well as for 10 Gb/s, and before the restart so that the PHY
    // comes up with the tuned values.
    status = tundro_tune_internal_10gt_t106(hw);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    return tundro_restart_an_internal_phy_t106(hw);
}

// Four independent bit changes, stopped at the first failed access. Each keeps the other bits of
// its register, so running it again on a tuned PHY changes nothing further.
s32 tundro_tune_internal_10gt_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    s32 status = IphyModify(hw, TUNDRO_IPHY_REG_4B00, 0, TUNDRO_IPHY_REG_4B00_10GT);
    if (status == TUNDRO_SUCCESS) {
        status = IphyModify(hw, TUNDRO_IPHY_REG_4634, TUNDRO_IPHY_REG_46XX_10GT_CLEAR, 0);
    }
    if (status == TUNDRO_SUCCESS) {
        status = IphyModify(hw, TUNDRO_IPHY_REG_4638, TUNDRO_IPHY_REG_46XX_10GT_CLEAR, 0);
    }
    if (status == TUNDRO_SUCCESS) {
        status = IphyModify(hw, TUNDRO_IPHY_REG_5520, 0, TUNDRO_IPHY_REG_5520_10GT);
    }
    return status;
}

s32 tundro_setup_pmd_speed_t107(tundro_hw* hw, u32* speed) {
    TUNDRO_ENTER();
    u32 pmd = 0;
    const s32 status = IphyRead(hw, TUNDRO_IPHY_PMD_CTRL, &pmd);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // The speed field and all three mode bits are cleared, so nothing of an earlier KR or SGMII
    // set-up remains. 1 Gb/s is then B29 alone and 10 Gb/s is B29 with B28. Any other value, a
    // combination included, returns before the register is written.
    pmd &= ~(TUNDRO_IPHY_PMD_CTRL_SPEED_MASK | TUNDRO_IPHY_PMD_CTRL_MODE_B27 | TUNDRO_IPHY_PMD_CTRL_MODE_B26 |
             TUNDRO_IPHY_PMD_CTRL_MODE_B25);
    if (*speed == TUNDRO_LINK_SPEED_1GB_FULL) {
        pmd |= TUNDRO_IPHY_PMD_CTRL_SPEED_B29;
    } else if (*speed == TUNDRO_LINK_SPEED_10GB_FULL) {
        pmd |= TUNDRO_IPHY_PMD_CTRL_SPEED_B29 | TUNDRO_IPHY_PMD_CTRL_SPEED_B28;
    } else {
        return TUNDRO_ERR_LINK_SETUP;
    }
    (void)IphyWrite(hw, TUNDRO_IPHY_PMD_CTRL, pmd);
    // The restart reads the PMD register again and adds its own bit, so it carries the speed just
    // written.
    return tundro_restart_an_internal_phy_t106(hw);
}

// Sets the restart bit on top of freshly read values, which keeps the settings its callers wrote
// just before. Call it last in a set-up for that reason. The t106_a also needs a restart bit in
// its PMD register. It does not wait for negotiation to finish.
s32 tundro_restart_an_internal_phy_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    u32 link = 0;
    s32 status = IphyRead(hw, TUNDRO_OCFAB_LINK_CTRL_P0, &link);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("Auto-negotiation did not complete\n");
        return status;
    }
    status = IphyWrite(hw, TUNDRO_OCFAB_LINK_CTRL_P0, link | TUNDRO_IPHY_LINK_CTRL_RESTART_AN);
    if (IsT106A(hw)) {
        u32 pmd = 0;
        status = IphyRead(hw, TUNDRO_IPHY_PMD_CTRL, &pmd);
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("Auto-negotiation did not complete\n");
            return status;
        }
        status = IphyWrite(hw, TUNDRO_IPHY_PMD_CTRL, pmd | TUNDRO_IPHY_PMD_CTRL_RESTART);
    }
    return status;
}

// Unlike tundro_force_internal_speed_t106, this does not test the MAC type and does not restart
// the internal PHY.
s32 tundro_force_internal_10g_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    s32 status = IphyModify(hw, TUNDRO_OCFAB_LINK_CTRL_P0,
                            TUNDRO_IPHY_LINK_CTRL_AN_ENABLE | TUNDRO_IPHY_LINK_CTRL_SPEED_MASK,
                            TUNDRO_IPHY_LINK_CTRL_SPEED_10G);
    if (status == TUNDRO_SUCCESS) {
        status = IphyModify(hw, TUNDRO_IPHY_REG_4010, 0, TUNDRO_IPHY_REG_4010_FORCE_10G);
    }
    if (status == TUNDRO_SUCCESS) {
        status = IphyModify(hw, TUNDRO_IPHY_REG_4E00, 0, TUNDRO_IPHY_REG_4E00_FORCE_10G);
    }
    if (status == TUNDRO_SUCCESS) {
        status = IphyModify(hw, TUNDRO_IPHY_REG_4B00, 0, TUNDRO_IPHY_REG_4B00_FORCE_10G);
    }
    return status;
}

// ---- flow control
// -------------------------------------------------------------------------------------------------

namespace {

// The strict-IEEE refusal and the default mode; false when the request is refused (status in *status).
bool CheckFcRequest(tundro_hw* hw, const char* caller, s32* status) {
    // Receive-only pause cannot be told apart on the wire: both set-ups below advertise it with
    // the same two bits as full pause. Strict mode therefore refuses it.
    if (hw->fc.strict_ieee && hw->fc.requested_mode == tundro_fc_rx_pause) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: tundro_fc_rx_pause not valid in strict IEEE mode\n\n",
                            caller);
        *status = TUNDRO_ERR_INVALID_LINK_SETTINGS;
        return false;
    }
    // The default is replaced in the record itself, so later steps, including the fallback in
    // EndFcAutoneg, see full pause.
    if (hw->fc.requested_mode == tundro_fc_default) {
        hw->fc.requested_mode = tundro_fc_full;
    }
    return true;
}

} // namespace

s32 tundro_setup_fc_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    s32 status = TUNDRO_SUCCESS;
    if (!CheckFcRequest(hw, __func__, &status)) {
        return status;
    }
    const u32 mode = hw->fc.requested_mode;
    // The default has already been turned into full, so this catches values beyond the
    // enumeration. It relies on tundro_fc_default being the highest value.
    if (mode > tundro_fc_default) {
        TUNDRO_MSG("Flow control param set incorrectly\n\n");
        return TUNDRO_ERR_CONFIG;
    }
    // The pair (symmetric, asymmetric) becomes 0,0 for none, 0,1 for transmit only, and 1,1 for
    // both receive only and full.
    const bool pause = mode == tundro_fc_rx_pause || mode == tundro_fc_full;
    const bool asm_dir = mode == tundro_fc_rx_pause || mode == tundro_fc_tx_pause || mode == tundro_fc_full;
    const u16 id = hw->device_id;
    if (OneOf(id, {TUNDRO_DEV_ID_T106_X_3, TUNDRO_DEV_ID_T106_A_3, TUNDRO_DEV_ID_T106_A_4})) {
        u32 adv = 0;
        status = IphyRead(hw, TUNDRO_IPHY_AN_ADV, &adv);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
        adv &= ~(TUNDRO_IPHY_AN_ADV_SYM_PAUSE | TUNDRO_IPHY_AN_ADV_ASM_PAUSE);
        if (pause) {
            adv |= TUNDRO_IPHY_AN_ADV_SYM_PAUSE;
        }
        if (asm_dir) {
            adv |= TUNDRO_IPHY_AN_ADV_ASM_PAUSE;
        }
        status = IphyWrite(hw, TUNDRO_IPHY_AN_ADV, adv);
        // These devices advertise pause but do not resolve it: with this flag set, the resolutions
        // below skip negotiation and put the requested mode in force. The flag is set whatever the
        // write returned.
        hw->fc.disable_fc_autoneg = true;
        return status;
    }
    // This id writes no advertisement and only has the resolution turned off. Ids outside both
    // tests keep their flag as it is.
    if (id == TUNDRO_DEV_ID_T106_X_7) {
        hw->fc.disable_fc_autoneg = true;
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_setup_fc_backplane_t106_a(tundro_hw* hw) {
    TUNDRO_ENTER();
    s32 status = TUNDRO_SUCCESS;
    if (!CheckFcRequest(hw, __func__, &status)) {
        return status;
    }
    u32 adv = 0;
    status = IphyRead(hw, TUNDRO_IPHY_AN_ADV, &adv);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("Auto-Negotiation did not complete\n");
        return status;
    }
    const u32 both = TUNDRO_IPHY_AN_ADV_SYM_PAUSE | TUNDRO_IPHY_AN_ADV_ASM_PAUSE;
    switch (hw->fc.requested_mode) {
    case tundro_fc_none:
        adv &= ~both;
        break;
    case tundro_fc_rx_pause:
    case tundro_fc_full:
        adv |= both;
        break;
    case tundro_fc_tx_pause:
        // Transmit-only is advertised as asymmetric without symmetric, so an old symmetric bit has
        // to be cleared as well as the asymmetric one set.
        adv = (adv | TUNDRO_IPHY_AN_ADV_ASM_PAUSE) & ~TUNDRO_IPHY_AN_ADV_SYM_PAUSE;
        break;
    default:
        TUNDRO_MSG("Flow control param set incorrectly\n\n");
        return TUNDRO_ERR_CONFIG;
    }
    status = IphyWrite(hw, TUNDRO_IPHY_AN_ADV, adv);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // The partner learns of new pause bits only through a new negotiation, so the advertisement
    // must be written before this restart.
    return tundro_restart_an_internal_phy_t106(hw);
}

void tundro_fc_autoneg_fiber_t106_a(tundro_hw* hw) {
    TUNDRO_ENTER();
    // A fibre link does not negotiate pause: the requested mode stays in force.
    EndFcAutoneg(hw, TUNDRO_ERR_FC_NOT_NEGOTIATED);
}

void tundro_fc_autoneg_backplane_t106_a(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Starts as "not negotiated", so a disabled resolution, a link that is down or an unfinished
    // negotiation all end with the requested mode in force.
    s32 status = TUNDRO_ERR_FC_NOT_NEGOTIATED;
    if (hw->fc.disable_fc_autoneg) {
        TUNDRO_MSG("Flow control autoneg is disabled\n");
    } else if (!LinkUp(hw)) {
        TUNDRO_MSG("The link is down\n");
    } else {
        u32 link_status = 0;
        // Kept apart from `status`, so a failed read here still counts as "not negotiated". The
        // two ability reads that follow do store their own error in `status`, and the partner's is
        // skipped if the local one fails.
        const s32 read = IphyRead(hw, TUNDRO_IPHY_LINK_STATUS, &link_status);
        u32 local = 0;
        u32 partner = 0;
        if (read != TUNDRO_SUCCESS || (link_status & TUNDRO_IPHY_LINK_STATUS_AN_COMPLETE) == 0) {
            TUNDRO_MSG("Auto-Negotiation did not complete\n");
        } else if ((status = IphyRead(hw, TUNDRO_IPHY_AN_ADV, &local)) != TUNDRO_SUCCESS ||
                   (status = IphyRead(hw, TUNDRO_IPHY_LP_ABILITY, &partner)) != TUNDRO_SUCCESS) {
            TUNDRO_MSG("Auto-Negotiation did not complete\n");
        } else {
            // Each word has its own pair of masks: the first pair tests the local advertisement
            // and the second the partner's ability.
            status = tundro_negotiate_fc(hw, local, partner, TUNDRO_IPHY_AN_ADV_SYM_PAUSE,
                                         TUNDRO_IPHY_AN_ADV_ASM_PAUSE, TUNDRO_IPHY_LP_SYM_PAUSE,
                                         TUNDRO_IPHY_LP_ASM_PAUSE);
        }
    }
    EndFcAutoneg(hw, status);
}

void tundro_fc_autoneg_sgmii_t106_a(tundro_hw* hw) {
    TUNDRO_ENTER();
    s32 status = TUNDRO_ERR_FC_NOT_NEGOTIATED;
    if (hw->fc.disable_fc_autoneg) {
        TUNDRO_MSG("Flow control autoneg is disabled\n");
    } else if (!LinkUp(hw)) {
        TUNDRO_MSG("The link is down\n");
    } else {
        // Zeroed before the firmware call. The first word is examined only if that call succeeds,
        // since the || below stops at a failure.
        u32 info[4] = {};
        if (tundro_fw_phy_activity_t106(hw, TUNDRO_FW_PHY_ACT_GET_LINK_INFO, info) != TUNDRO_SUCCESS ||
            (info[0] & TUNDRO_FW_PHY_INFO_AN_COMPLETE) == 0) {
            TUNDRO_MSG("Auto-Negotiation did not complete\n");
        } else {
            // The firmware reports both sides in one word, so info[0] is passed twice and the
            // masks pick out the local and the partner bits.
            status = tundro_negotiate_fc(hw, info[0], info[0], TUNDRO_FW_PHY_INFO_LOCAL_SYM,
                                         TUNDRO_FW_PHY_INFO_LOCAL_ASM, TUNDRO_FW_PHY_INFO_PARTNER_SYM,
                                         TUNDRO_FW_PHY_INFO_PARTNER_ASM);
        }
    }
    EndFcAutoneg(hw, status);
}

// ---- reset support
// -------------------------------------------------------------------------------------------------

void tundro_set_link_mode_bit_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    const u16 id = hw->device_id;
    // The two lists do not overlap. A device in neither returns below without a register access
    // and keeps its link mode bit.
    const bool clear = OneOf(id, {TUNDRO_DEV_ID_T106_X_5, TUNDRO_DEV_ID_T106_A_6, TUNDRO_DEV_ID_T106_A_7,
                                  TUNDRO_DEV_ID_T106_A_8, TUNDRO_DEV_ID_T106_A_9, TUNDRO_DEV_ID_T106_A_11});
    const bool set = OneOf(id, {TUNDRO_DEV_ID_T106_A_12, TUNDRO_DEV_ID_T106_A_13});
    if (!clear && !set) {
        return;
    }
    const u32 value = tundro_read_reg(hw, TUNDRO_HLREG0);
    tundro_write_reg(hw, TUNDRO_HLREG0,
                     set ? value | TUNDRO_HLREG0_LINK_MODE_T106 : value & ~TUNDRO_HLREG0_LINK_MODE_T106);
}

// Adjusts the retimer pins in one local copy and writes it once, so no half-changed state reaches
// the register. From 0x00030103, port 1 goes through 0x00010101 and 0x00010301 to 0x00000201,
// while port 0 goes straight to 0x00020003.
void tundro_set_sdp_for_retimer_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    u32 esdp = tundro_read_reg(hw, TUNDRO_ESDP);
    if (hw->bus.lan_id == 1) {
        esdp = (esdp & ~TUNDRO_ESDP_RETIMER_P1_CLEAR) | TUNDRO_ESDP_RETIMER_P1_SET;
    }
    esdp &= ~TUNDRO_ESDP_RETIMER_CLEAR;
    tundro_write_reg(hw, TUNDRO_ESDP, esdp);
    // Pushes the write out to the device, so the pins have been set by the time the caller goes
    // on.
    tundro_write_flush(hw);
}
