// The t106's PHY set-up, identification and external PHYs, the firmware-managed PHY and the SFP+
// retimer.
#include "tundro_t106_phy.h"

#include <initializer_list>

#include "hwaprim.h"
#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_hic.h"
#include "tundro_i2c.h"
#include "tundro_phy.h"
#include "tundro_regs.h"
#include "tundro_t106_link.h"

namespace {

bool IsT106X(const tundro_hw* hw) {
    return hw->mac.type == tundro_mac_t106_x;
}

bool IsT106A(const tundro_hw* hw) {
    return hw->mac.type == tundro_mac_t106_a;
}

// The PHY resource bit of the record's port.
u32 PortPhyBit(const tundro_hw* hw) {
    return hw->bus.lan_id == 1 ? TUNDRO_SWFW_PHY1 : TUNDRO_SWFW_PHY0;
}

void SetLanId(tundro_hw* hw) {
    // The hook is optional. Where it is set it has to run before the port number is used, since
    // PortPhyBit picks the semaphore bit from bus.lan_id.
    if (hw->mac.ops.set_lan_id != NULL) {
        hw->mac.ops.set_lan_id(hw);
    }
}

// Read-modify-write of a PHY register through the read and write wrappers.
s32 PhyModify(tundro_hw* hw, u32 reg, u32 mmd, u16 clear, u16 set) {
    // Nothing is written when the read fails, so a register is not overwritten with a value built
    // from zero.
    u16 value = 0;
    const s32 status = tundro_read_phy_reg(hw, reg, mmd, &value);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // Clearing comes before setting, so a bit given in both masks ends up set. A register holding
    // 0x0103 with clear 0x0100 and set 0 becomes 0x0003; with clear 0 and set 0x0100, 0x0003
    // becomes 0x0103 again.
    return tundro_write_phy_reg(hw, reg, mmd, u16((value & ~clear) | set));
}

// External 10GBASE-T PHY registers.
constexpr u32 kMmdAn = TUNDRO_MDIO_MMD_AUTO_NEG;
constexpr u32 kMmdVendor = TUNDRO_MDIO_MMD_VENDOR;
constexpr u16 kAnStatus = TUNDRO_MDIO_AUTO_NEG_STATUS;
constexpr u16 kAnStatusLinkUp = TUNDRO_MDIO_AUTO_NEG_LINK_STATUS;
// Two readers mask this register differently. Link set-up compares all three speed bits, while the
// low-power entry drops bit 0, so the same reading of 5 becomes 4 and 7 becomes 6 before the
// comparison.
constexpr u16 kAnVendorStatus = 0xC800; // bits 2:0 the connection speed
constexpr u16 kAnVendorStatusSpeedMask = 0x0007;
constexpr u16 kAnVendorSpeed1G = 5;
constexpr u16 kAnVendorSpeed10G = 7;
constexpr u16 kAnVendorLpluMask = 0x0006;
constexpr u16 kAnVendorLplu1G = 0x0004;
constexpr u16 kAnVendorLplu10G = 0x0006;
constexpr u16 kAnLpluStatus = 0xE820; // bit 15: the partner advertises 1 Gb/s only
constexpr u16 kAnLpluStatus1G = 0x8000;
constexpr u16 kGlobalChipStatus = 0xFC00; // vendor device: bit 0 a standard alarm
constexpr u16 kGlobalStdAlarm = 0x0001;
constexpr u16 kGlobalAlarm1 = 0xFC01; // bits 12 and 2: the vendor alarm chain
constexpr u16 kGlobalAlarm1Bits = 0x1004;
constexpr u16 kGlobalFaultMsg = 0xC850;
constexpr u16 kGlobalFaultOvertemp = 0x8007;
constexpr u16 kGlobalAlarmOvertemp = 0x4000; // 0xCC00 bit 14
constexpr u16 kGlobalAlarmDevFault = 0x0010; // 0xCC00 bit 4
// This is the same register number as kGlobalChipStatus but in the auto-negotiation device. The
// mmd argument is what tells the two apart, so the constants must not be merged or swapped.
constexpr u16 kAnChipStatus = 0xFC00;        // auto-negotiation device: bit 9 its alarm
constexpr u16 kAnChipStatusAlarm = 0x0200;
constexpr u16 kAnAlarm = 0xCC01; // bit 0: link status change
constexpr u16 kAnAlarmLsc = 0x0001;
constexpr u16 kAnAlarmMask = 0xD401;         // t106_x: bit 0
constexpr u16 kGlobalInterruptMask = 0xD400; // bits 14 and 4
constexpr u16 kGlobalInterruptMaskBits = 0x4010;
constexpr u16 kGlobalChipStdMask = 0xFF01; // bits 12 and 2
constexpr u16 kGlobalChipStdMaskBits = 0x1004;
constexpr u16 kGlobalStdMask = 0xFF00; // bit 0
// The same number is also the vendor device's alarm register, according to the notes on the
// overtemperature bits above; here it is read through kMmdAn.
constexpr u16 kAnSystemStatus = 0xCC00;
constexpr u16 kVendorStartCtrl = 0xC479;
constexpr u16 kVendorStartHold = 0x8000;
constexpr u16 kLedProvisioning = 0xC430;
constexpr u16 kLedManualOn = 0x0100;
constexpr u32 kLedMaxIndex = 2;
// NVM word 0x38: bit 3 low-power link-up, bit 6 and (port 1) bit 8 keep it off for 10 Gb/s.
constexpr u16 kNvmCtrlWord3 = 0x38;
constexpr u16 kCtrlWord3Lplu = 0x0008;
constexpr u16 kCtrlWord3NoLpluBoth = 0x0040;
constexpr u16 kCtrlWord3NoLpluPort1 = 0x0100;

// Clause-22 MDI command bits beside the busy bit: the clause-22 start code and the read operation (the
// write operation is the clause-45 one, TUNDRO_MSCA_WRITE).
constexpr u32 kMdiClause22 = 0x10000000u;
constexpr u32 kMdiRead22 = 0x08000000u;
// Together with kMdiPollUs this bounds the wait for one MDI command: 100 polls of 10 microseconds,
// about 1 ms before MdiDone gives up.
constexpr u32 kMdiPolls = 100;
constexpr u32 kMdiPollUs = 10;

// The expected management interface word of a few devices (0: any value).
u32 ExpectedMngIfSel(u16 id) {
    switch (id) {
    case TUNDRO_DEV_ID_T106_A_3:
    case TUNDRO_DEV_ID_T106_A_4:
        return 0x500u;
    case TUNDRO_DEV_ID_T106_A_5:
        return 0x20000001u;
    case TUNDRO_DEV_ID_T106_A_11:
        return 0x290020FBu;
    default:
        return 0;
    }
}

s32 PowerDown(tundro_hw* hw) {
    return tundro_set_copper_phy_power(hw, false);
}

} // namespace

// ---- set-up and identification
// -------------------------------------------------------------------------------------------------

s32 tundro_read_mng_if_sel_t106(tundro_hw* hw) {
    // The word is stored in the record because later decisions depend on it, such as whether the
    // internal link is negotiated or forced. Both init and identify call this, so the stored word
    // is refreshed each time.
    TUNDRO_ENTER();
    hw->phy.nw_mng_if_sel = tundro_read_reg(hw, TUNDRO_NW_MNG_IF_SEL);
    // The PHY address is taken from the register only on the t106_a and only when the MDIO-active
    // bit is set. In other cases phy.addr keeps its earlier value.
    if (IsT106A(hw) && (hw->phy.nw_mng_if_sel & TUNDRO_NW_MNG_IF_SEL_MDIO_ACT) != 0) {
        hw->phy.addr = (hw->phy.nw_mng_if_sel & TUNDRO_NW_MNG_IF_SEL_MDIO_PHY_ADD_MASK) >>
                       TUNDRO_NW_MNG_IF_SEL_MDIO_PHY_ADD_SHIFT;
    }
    // The comparison affects the log message alone. A mismatch still returns success and the value
    // read stays in use.
    const u32 expected = ExpectedMngIfSel(hw->device_id);
    if (expected == 0 || expected == hw->phy.nw_mng_if_sel) {
        TUNDRO_MSG("NW_MNG_IF_SEL value: 0x%08X for device: 0x%04X\n", unsigned(hw->phy.nw_mng_if_sel),
                   unsigned(hw->device_id));
    } else {
        TUNDRO_MSG("Invalid NW_MNG_IF_SEL: 0x%08X for device: 0x%04X\n", unsigned(hw->phy.nw_mng_if_sel),
                   unsigned(hw->device_id));
    }
    return TUNDRO_SUCCESS;
}

// Sets phy.type from the device ID, or hands the decision to the SFP or generic identification.
// The rest of the PHY set-up keys on that type, so tundro_init_phy_ops_t106 runs this before it
// picks its handlers. An unlisted device returns success with the type left as it was.
s32 tundro_identify_phy_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    SetLanId(hw);
    (void)tundro_read_mng_if_sel_t106(hw);
    switch (hw->device_id) {
    case TUNDRO_DEV_ID_T106_X_1:
    case TUNDRO_DEV_ID_T106_X_3:
    case TUNDRO_DEV_ID_T106_A_3:
    case TUNDRO_DEV_ID_T106_A_4:
        hw->phy.type = tundro_phy_t106_kr;
        return TUNDRO_SUCCESS;
    case TUNDRO_DEV_ID_T106_X_2:
        hw->phy.type = tundro_phy_t106_kx4;
        return TUNDRO_SUCCESS;
    case TUNDRO_DEV_ID_T106_X_7:
        hw->phy.type = tundro_phy_t106_backplane_nosetup;
        return TUNDRO_SUCCESS;
    case TUNDRO_DEV_ID_T106_X_6:
        hw->phy.type = tundro_phy_m88;
        return TUNDRO_SUCCESS;
    case TUNDRO_DEV_ID_T106_X_4:
        // The pins and the retimer are brought up before the module is identified.
        // tundro_check_cs4227 locks with phy_semaphore_mask, so that mask has to be filled in by
        // then, which tundro_init_phy_ops_t106 does before it calls identify.
        tundro_set_sdp_for_retimer_t106(hw);
        tundro_check_cs4227(hw);
        return tundro_identify_sfp_module_t106(hw);
    case TUNDRO_DEV_ID_T106_A_5:
        return tundro_identify_sfp_module_t106(hw);
    case TUNDRO_DEV_ID_T106_A_11: {
        const s32 status = tundro_identify_sfp_module_t106(hw);
        if (status != TUNDRO_SUCCESS) {
            // Any failure of the module identification, not just an unknown module, leaves this
            // device marked as having an unsupported SFP, and the original status is still
            // returned.
            hw->phy.type = tundro_phy_t106_sfp_unsupported;
        }
        return status;
    }
    case TUNDRO_DEV_ID_T106_X_5:
    case TUNDRO_DEV_ID_T106_A_8:
        return tundro_identify_phy_generic(hw);
    case TUNDRO_DEV_ID_T106_A_12:
    case TUNDRO_DEV_ID_T106_A_13:
        hw->phy.type = tundro_phy_t106_fw;
        // The port's bit is added to the mask instead of replacing it, so bits put there earlier
        // remain.
        hw->phy.phy_semaphore_mask |= PortPhyBit(hw);
        return TUNDRO_SUCCESS;
    default:
        return TUNDRO_SUCCESS;
    }
}

// Works in two passes around phy->identify. The first uses the device ID to install what
// identification itself needs: register access methods and the semaphore mask. The second uses the
// phy.type that identification found to install link set-up, reset and alarm handlers. A failed
// identify does not stop the second pass; its status is returned at the end.
s32 tundro_init_phy_ops_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    tundro_phy_ops* phy = &hw->phy.ops;
    SetLanId(hw);
    (void)tundro_read_mng_if_sel_t106(hw);
    if (tundro_get_media_type(hw) == tundro_media_type_fiber) {
        // Both PHYs and both I2C buses: the module and the retimer share the bus with the other port.
        hw->phy.phy_semaphore_mask = TUNDRO_SWFW_PHY0 | TUNDRO_SWFW_PHY1 | TUNDRO_SWFW_I2C_MASK;
        tundro_set_sdp_for_retimer_t106(hw);
        phy->identify_sfp = tundro_identify_sfp_module_t106;
    }
    switch (hw->device_id) {
    case TUNDRO_DEV_ID_T106_X_4:
        hw->phy.phy_semaphore_mask = TUNDRO_SWFW_PHY0 | TUNDRO_SWFW_PHY1 | TUNDRO_SWFW_I2C_MASK;
        break;
    case TUNDRO_DEV_ID_T106_X_6:
        // Only the raw MDI pair is replaced here, so the locked read_reg and write_reg wrappers
        // already in the table stay in place.
        phy->read_reg_mdi = tundro_read_phy_reg_mdi_22;
        phy->write_reg_mdi = tundro_write_phy_reg_mdi_22;
        break;
    case TUNDRO_DEV_ID_T106_A_8:
    case TUNDRO_DEV_ID_T106_A_11:
        // These wrappers take the PHY token along with the semaphore bits in phy_semaphore_mask,
        // so the port's bit must be in the mask before the first register access, which can
        // already happen in identify.
        phy->read_reg = tundro_read_phy_reg_t107;
        phy->write_reg = tundro_write_phy_reg_t107;
        hw->phy.phy_semaphore_mask |= PortPhyBit(hw);
        break;
    case TUNDRO_DEV_ID_T106_A_12:
    case TUNDRO_DEV_ID_T106_A_13:
        // Both layers are replaced: the t107 wrappers do the locking and then call the clause-22
        // routines through read_reg_mdi and write_reg_mdi.
        phy->read_reg_mdi = tundro_read_phy_reg_mdi_22;
        phy->write_reg_mdi = tundro_write_phy_reg_mdi_22;
        phy->read_reg = tundro_read_phy_reg_t107;
        phy->write_reg = tundro_write_phy_reg_t107;
        phy->check_overtemp = tundro_check_overtemp_fw_t106;
        hw->phy.phy_semaphore_mask |= PortPhyBit(hw);
        break;
    default:
        break;
    }
    const s32 status = phy->identify != NULL ? phy->identify(hw) : TUNDRO_SUCCESS;
    // This comes after identify and before the type switch, so the link methods are chosen with
    // the PHY already identified.
    tundro_init_mac_link_ops_t106(hw);
    // Once an SFP type is known the PHY reset hook is dropped. The switch below runs later and
    // installs its own reset for the external 10GBASE-T and firmware-managed types.
    if (hw->phy.sfp_type != TUNDRO_SFP_TYPE_UNKNOWN) {
        phy->reset = NULL;
    }
    switch (hw->phy.type) {
    case tundro_phy_t106_kr:
    case tundro_phy_t106_kx4:
    case tundro_phy_t106_backplane_nosetup:
        // The nosetup backplane type gets a null setup_link, so callers have to test the hook
        // before using it, as tundro_setup_eee_fw_t106 does.
        phy->setup_link = hw->phy.type == tundro_phy_t106_kr    ? tundro_setup_kr_phy_link_t106
                          : hw->phy.type == tundro_phy_t106_kx4 ? tundro_setup_kx4_phy_link_t106
                                                                : NULL;
        // Register access on the backplane types is replaced by stubs that return
        // TUNDRO_NOT_IMPLEMENTED, so a stray access fails at once and does not reach the MDI.
        phy->read_reg = tundro_read_phy_reg_unsupported_t106;
        phy->write_reg = tundro_write_phy_reg_unsupported_t106;
        break;
    case tundro_phy_t110:
        phy->setup_internal_link = tundro_setup_internal_link_t_t106;
        // The low-power hook is installed only on a t106_x whose control register does not disable
        // it. tundro_enter_lplu_t106 tests the same bit again when it runs, as the register may
        // have changed since.
        if (IsT106X(hw) && (tundro_read_reg(hw, TUNDRO_LPLU_CTRL) & TUNDRO_LPLU_CTRL_DISABLED) == 0) {
            phy->enter_lplu = tundro_enter_lplu_t106;
        }
        phy->handle_phy_alarm = tundro_handle_phy_alarm_t106;
        phy->reset = tundro_reset_phy_t_t106;
        break;
    case tundro_phy_m88:
        phy->setup_link = NULL;
        phy->reset = NULL;
        break;
    case tundro_phy_t106_sgmii:
        phy->setup_link = NULL;
        break;
    case tundro_phy_t106_fw:
        phy->setup_link = tundro_setup_fw_link;
        phy->reset = tundro_reset_fw_phy_t106;
        break;
    default:
        break;
    }
    return status;
}

// ---- backplane PHY links
// -------------------------------------------------------------------------------------------------

s32 tundro_setup_kr_phy_link_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Nothing is programmed when 2.5 Gb/s is among the advertised speeds or while a reset is
    // blocked. Both cases report success, so the caller cannot tell them from a completed set-up.
    if ((hw->phy.autoneg_advertised & TUNDRO_LINK_SPEED_2_5GB_FULL) != 0 || tundro_check_reset_blocked(hw)) {
        return TUNDRO_SUCCESS;
    }
    return tundro_setup_kr_speed_t106(hw, hw->phy.autoneg_advertised);
}

s32 tundro_setup_kx4_phy_link_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    const u32 reg = tundro_iphy_reg_t106(hw, TUNDRO_IPHY_KX4_LINK);
    u32 value = 0;
    s32 status = tundro_read_ocfab_sb_reg(hw, reg, TUNDRO_IPHY_KX4_TARGET, &value);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    const u32 adv = hw->phy.autoneg_advertised;
    // The fixed link is chosen only if 2.5 Gb/s is advertised without 10 or 1 Gb/s. Advertising
    // 2.5 and 1 Gb/s together takes the auto-negotiation path and offers 1 Gb/s alone.
    const bool only_2_5g = (adv & TUNDRO_LINK_SPEED_2_5GB_FULL) != 0 &&
                           (adv & (TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL)) == 0;
    if (!only_2_5g) {
        // The old speed choices are cleared first; otherwise a speed dropped from the advertised
        // set would still be offered from the previous set-up.
        value &= ~(TUNDRO_IPHY_KX4_2_5G | TUNDRO_IPHY_KX4_AN_10G | TUNDRO_IPHY_KX4_AN_1G);
        value |= TUNDRO_IPHY_KX4_AN_ENABLE;
        if (adv & TUNDRO_LINK_SPEED_10GB_FULL) {
            value |= TUNDRO_IPHY_KX4_AN_10G;
        }
        if (adv & TUNDRO_LINK_SPEED_1GB_FULL) {
            value |= TUNDRO_IPHY_KX4_AN_1G;
        }
        // The restart bit goes out in the same write as the new abilities, so negotiation starts
        // over with them.
        value |= TUNDRO_IPHY_KX4_RESTART;
    } else {
        value &= ~TUNDRO_IPHY_KX4_AN_ENABLE;
        value |= TUNDRO_IPHY_KX4_2_5G | TUNDRO_IPHY_KX4_SPEED_MASK;
    }
    status = tundro_write_ocfab_sb_reg(hw, reg, TUNDRO_IPHY_KX4_TARGET, value);
    return status;
}

// ---- the external 10GBASE-T PHY
// -------------------------------------------------------------------------------------------------

s32 tundro_ext_t_phy_link_up_t106(tundro_hw* hw, u8* link_up) {
    TUNDRO_ENTER();
    // The link bit latches low: the second read tells the state now.
    u16 value = 0;
    for (int i = 0; i < 2; ++i) {
        const s32 status = tundro_read_phy_reg(hw, kAnStatus, kMmdAn, &value);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
    }
    *link_up = (value & kAnStatusLinkUp) != 0 ? 1 : 0;
    return TUNDRO_SUCCESS;
}

// Brings the MAC-to-PHY link in line with the external copper link. The t106_a and boards with the
// speed-only bit negotiate it as KR; the others force the speed that the external PHY reports. Run
// from the alarm handler, it follows later link changes.
s32 tundro_setup_internal_link_t_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (tundro_get_media_type(hw) != tundro_media_type_copper) {
        return TUNDRO_ERR_CONFIG;
    }
    if (IsT106A(hw) || (hw->phy.nw_mng_if_sel & TUNDRO_NW_MNG_IF_SEL_PHY_SPEED_ONLY) != 0) {
        return tundro_setup_kr_speed_t106(hw, TUNDRO_LINK_SPEED_10GB_FULL | TUNDRO_LINK_SPEED_1GB_FULL);
    }
    u8 up = 0;
    s32 status = tundro_ext_t_phy_link_up_t106(hw, &up);
    // With the external link down there is no speed to copy. The status is then success and the
    // internal link stays as it was until a later call.
    if (status != TUNDRO_SUCCESS || up == 0) {
        return status;
    }
    u16 vendor = 0;
    status = tundro_read_phy_reg(hw, kAnVendorStatus, kMmdAn, &vendor);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // The link may have dropped between the two reads: the speed is only good while it is up.
    status = tundro_ext_t_phy_link_up_t106(hw, &up);
    if (status != TUNDRO_SUCCESS || up == 0) {
        return status;
    }
    u32 speed = 0;
    // The masked value is 5 for 1 Gb/s and 7 for 10 Gb/s; a register reading of 0x000D also gives
    // 5. Anything else is an error, and the internal link is not forced to a guessed speed.
    switch (vendor & kAnVendorStatusSpeedMask) {
    case kAnVendorSpeed1G:
        speed = TUNDRO_LINK_SPEED_1GB_FULL;
        break;
    case kAnVendorSpeed10G:
        speed = TUNDRO_LINK_SPEED_10GB_FULL;
        break;
    default:
        return TUNDRO_ERR_INVALID_LINK_SETTINGS;
    }
    return tundro_force_internal_speed_t106(hw, &speed);
}

s32 tundro_start_ext_t_phy_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    u16 provisioning = 0;
    // With both bits of the global status set the PHY came up holding its link off.
    s32 status = tundro_read_phy_reg(hw, TUNDRO_T110_GLOBAL_STATUS, TUNDRO_MDIO_MMD_PMA_PMD, &provisioning);
    // Unless every bit of the mask is set there is nothing to release, and the read's own status
    // is returned, which is success for a PHY that is already running.
    if (status != TUNDRO_SUCCESS ||
        (provisioning & TUNDRO_T110_RESET_DONE_MASK) != TUNDRO_T110_RESET_DONE_MASK) {
        return status;
    }
    return PhyModify(hw, kVendorStartCtrl, kMmdVendor, kVendorStartHold, 0);
}

// The alarm masks are set again after each successful reset, so that alarms keep arriving whatever
// the reset did to them.
s32 tundro_reset_phy_t_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    const s32 status = tundro_reset_phy_generic(hw);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    return tundro_enable_ext_t_phy_alarms_t106(hw);
}

// Sets the interrupt enables at each level that tundro_get_ext_t_phy_alarms_t106 later walks. The
// first failed access stops the remaining writes, so an error can leave some levels enabled and
// others not.
s32 tundro_enable_ext_t_phy_alarms_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Reading the alarms clears what is pending; the outcome is reported once the masks are set.
    u8 lsc = 0;
    const s32 kept = tundro_get_ext_t_phy_alarms_t106(hw, &lsc);
    s32 status = TUNDRO_SUCCESS;
    if (IsT106X(hw)) {
        status = PhyModify(hw, kAnAlarmMask, kMmdAn, 0, 0x0001);
    }
    if (status == TUNDRO_SUCCESS) {
        status = PhyModify(hw, kGlobalInterruptMask, kMmdVendor, 0, kGlobalInterruptMaskBits);
    }
    if (status == TUNDRO_SUCCESS) {
        status = PhyModify(hw, kGlobalChipStdMask, kMmdVendor, 0, kGlobalChipStdMaskBits);
    }
    if (status == TUNDRO_SUCCESS) {
        status = PhyModify(hw, kGlobalStdMask, kMmdVendor, 0, 0x0001);
    }
    // A failure to set the masks outranks what the first alarm read found. If the masks went in
    // but that read saw an overtemperature, the caller still gets TUNDRO_ERR_OVERTEMP.
    return status != TUNDRO_SUCCESS ? status : kept;
}

// Walks the alarm tree from the chip summary down to the cause. Each level is read only if the one
// above reports something, and a clear summary bit returns success with no link change.
// Overtemperature powers the PHY down and is returned as an error before the link alarm is looked
// at.
s32 tundro_get_ext_t_phy_alarms_t106(tundro_hw* hw, u8* link_status_change) {
    TUNDRO_ENTER();
    *link_status_change = 0;
    u16 value = 0;
    s32 status = tundro_read_phy_reg(hw, kGlobalChipStatus, kMmdVendor, &value);
    if (status != TUNDRO_SUCCESS || (value & kGlobalStdAlarm) == 0) {
        return status;
    }
    // The same variable is reused for each level, so each test must directly follow its own read.
    status = tundro_read_phy_reg(hw, kGlobalAlarm1, kMmdVendor, &value);
    if (status != TUNDRO_SUCCESS || (value & kGlobalAlarm1Bits) == 0) {
        return status;
    }
    status = tundro_read_phy_reg(hw, TUNDRO_MDIO_T106T_ALARMS, kMmdVendor, &value);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if (value & kGlobalAlarmOvertemp) {
        (void)PowerDown(hw);
        return TUNDRO_ERR_OVERTEMP;
    }
    // A device fault is fatal only when its message is the overtemperature code. With any other
    // message the walk goes on to the auto-negotiation alarms, so a link change is still reported.
    if (value & kGlobalAlarmDevFault) {
        u16 fault = 0;
        status = tundro_read_phy_reg(hw, kGlobalFaultMsg, kMmdVendor, &fault);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
        if (fault == kGlobalFaultOvertemp) {
            (void)PowerDown(hw);
            return TUNDRO_ERR_OVERTEMP;
        }
    }
    status = tundro_read_phy_reg(hw, kAnChipStatus, kMmdAn, &value);
    if (status != TUNDRO_SUCCESS || (value & kAnChipStatusAlarm) == 0) {
        return status;
    }
    status = tundro_read_phy_reg(hw, kAnAlarm, kMmdAn, &value);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if (value & kAnAlarmLsc) {
        *link_status_change = 1;
    }
    return TUNDRO_SUCCESS;
}

// Turns the alarm walk into action: on a link status change the internal link is set up again to
// match the external one. An overtemperature or read error goes straight back to the caller.
s32 tundro_handle_phy_alarm_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    u8 lsc = 0;
    const s32 status = tundro_get_ext_t_phy_alarms_t106(hw, &lsc);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    return lsc != 0 ? tundro_setup_internal_phy_link(hw) : TUNDRO_SUCCESS;
}

// Chooses the link speed for low power from the partner's abilities and the NVM word cached in
// eeprom.ctrl_word_3. It does not read the NVM itself, so the caller must have loaded that word
// first.
s32 tundro_get_lplu_speed_t106(tundro_hw* hw, u32* speed) {
    TUNDRO_ENTER();
    u16 value = 0;
    const s32 status = tundro_read_phy_reg(hw, kAnLpluStatus, kMmdAn, &value);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    const u16 word = hw->eeprom.ctrl_word_3;
    // The partner's 1 Gb/s limit is tested first and wins over the NVM bits. Otherwise a word of
    // 0x0108 gives speed 0 on port 1, because bit 8 is set, but 10 Gb/s on port 0. Speed 0 means
    // no link is to be kept.
    if (value & kAnLpluStatus1G) {
        *speed = TUNDRO_LINK_SPEED_1GB_FULL;
    } else if ((word & kCtrlWord3NoLpluBoth) != 0 ||
               (hw->bus.lan_id == 1 && (word & kCtrlWord3NoLpluPort1) != 0)) {
        *speed = 0;
    } else {
        *speed = TUNDRO_LINK_SPEED_10GB_FULL;
    }
    return TUNDRO_SUCCESS;
}

// Prepares the copper PHY for low power, either by switching it off or by keeping a link up at the
// speed from tundro_get_lplu_speed_t106. It leaves the PHY alone if the feature is disabled or a
// reset is blocked.
s32 tundro_enter_lplu_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (IsT106X(hw) && (tundro_read_reg(hw, TUNDRO_LPLU_CTRL) & TUNDRO_LPLU_CTRL_DISABLED) != 0) {
        return TUNDRO_SUCCESS;
    }
    if (tundro_check_reset_blocked(hw)) {
        return TUNDRO_SUCCESS;
    }
    u8 up = 0;
    s32 status = tundro_ext_t_phy_link_up_t106(hw, &up);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // This fills the cached word that the test below and tundro_get_lplu_speed_t106 rely on, so it
    // has to come before both.
    status = tundro_read_eeprom(hw, kNvmCtrlWord3, &hw->eeprom.ctrl_word_3);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // A link is worth keeping only if one is up, the NVM allows low-power link-up, and either
    // keep_link_in_low_power is set or management firmware is present. If one of these is missing,
    // the PHY is powered down.
    if (up == 0 || (hw->eeprom.ctrl_word_3 & kCtrlWord3Lplu) == 0 ||
        !(hw->keep_link_in_low_power || tundro_mng_present(hw))) {
        return PowerDown(hw);
    }
    u32 speed = 0;
    status = tundro_get_lplu_speed_t106(hw, &speed);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if (speed == 0) {
        return PowerDown(hw);
    }
    u16 vendor = 0;
    status = tundro_read_phy_reg(hw, kAnVendorStatus, kMmdAn, &vendor);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if (tundro_ext_t_phy_link_up_t106(hw, &up) != TUNDRO_SUCCESS) {
        return PowerDown(hw);
    }
    // Bit 0 of the reading is ignored here. A reading of 5 becomes 4 and matches 1 Gb/s, and 7
    // becomes 6 and matches 10 Gb/s; when the current speed already equals the wanted one, the
    // link is left undisturbed.
    const u16 now = vendor & kAnVendorLpluMask;
    if ((now == kAnVendorLplu1G && speed == TUNDRO_LINK_SPEED_1GB_FULL) ||
        (now == kAnVendorLplu10G && speed == TUNDRO_LINK_SPEED_10GB_FULL)) {
        return TUNDRO_SUCCESS;
    }
    u16 unused = 0;
    // The values are discarded. A failed read returns here, before the link set-up has begun and
    // while the advertised speeds are still untouched.
    for (u16 reg : {kAnSystemStatus, u16(TUNDRO_MII_10GBASE_T_AUTONEG_CTRL),
                    u16(TUNDRO_MII_AUTONEG_VENDOR_PROVISION)}) {
        status = tundro_read_phy_reg(hw, reg, kMmdAn, &unused);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
    }
    // The advertised speeds are put back whether or not the set-up succeeds, so the single
    // low-power speed does not replace the user's choice for the next normal link set-up.
    const u32 saved = hw->phy.autoneg_advertised;
    status = tundro_setup_link(hw, speed, false);
    hw->phy.autoneg_advertised = saved;
    return status;
}

// ---- register access
// -------------------------------------------------------------------------------------------------

s32 tundro_read_phy_reg_unsupported_t106(tundro_hw* hw, u32 reg, u32 mmd, u16* value) {
    (void)hw, (void)reg, (void)mmd, (void)value;
    return TUNDRO_NOT_IMPLEMENTED;
}

s32 tundro_write_phy_reg_unsupported_t106(tundro_hw* hw, u32 reg, u32 mmd, u16 value) {
    (void)hw, (void)reg, (void)mmd, (void)value;
    return TUNDRO_NOT_IMPLEMENTED;
}

// Holds the semaphore bits from phy_semaphore_mask and the PHY token around one raw MDI read.
// Whatever made the acquire fail, the caller sees TUNDRO_ERR_SWFW_SYNC. The raw routine comes from
// the hook, so this wrapper serves different MDI formats.
s32 tundro_read_phy_reg_t107(tundro_hw* hw, u32 reg, u32 mmd, u16* value) {
    TUNDRO_ENTER();
    const u32 mask = hw->phy.phy_semaphore_mask | TUNDRO_SWFW_PHY_TOKEN;
    if (tundro_acquire_swfw_semaphore(hw, mask) != TUNDRO_SUCCESS) {
        return TUNDRO_ERR_SWFW_SYNC;
    }
    const s32 status = hw->phy.ops.read_reg_mdi != NULL ? hw->phy.ops.read_reg_mdi(hw, reg, mmd, value)
                                                        : TUNDRO_NOT_IMPLEMENTED;
    // The release uses the same local mask as the acquire, and it is reached even when the hook is
    // missing or the access failed, so no error leaves the semaphore held.
    tundro_release_swfw_semaphore(hw, mask);
    return status;
}

s32 tundro_write_phy_reg_t107(tundro_hw* hw, u32 reg, u32 mmd, u16 value) {
    TUNDRO_ENTER();
    const u32 mask = hw->phy.phy_semaphore_mask | TUNDRO_SWFW_PHY_TOKEN;
    if (tundro_acquire_swfw_semaphore(hw, mask) != TUNDRO_SUCCESS) {
        return TUNDRO_ERR_SWFW_SYNC;
    }
    // The raw write routine takes no lock itself, at least in the clause-22 version here, so
    // writes should go through this wrapper.
    const s32 status = hw->phy.ops.write_reg_mdi != NULL ? hw->phy.ops.write_reg_mdi(hw, reg, mmd, value)
                                                         : TUNDRO_NOT_IMPLEMENTED;
    tundro_release_swfw_semaphore(hw, mask);
    return status;
}

namespace {

bool MdiDone(tundro_hw* hw) {
    // The delay comes before each read, so even a command that finishes at once costs one 10
    // microsecond wait.
    for (u32 i = 0; i < kMdiPolls; ++i) {
        HwaDelayMicroseconds(kMdiPollUs);
        if ((tundro_read_reg(hw, TUNDRO_MSCA) & TUNDRO_MSCA_MDI_COMMAND) == 0) {
            return true;
        }
    }
    return false;
}

u32 Clause22Command(const tundro_hw* hw, u32 reg, u32 op) {
    // Clause 22 has no device number, so the register number goes in the field named for the
    // device. The busy bit goes out with the command and MdiDone waits for it to clear.
    return reg << TUNDRO_MSCA_DEV_SHIFT | hw->phy.addr << TUNDRO_MSCA_PHY_ADDR_SHIFT |
           TUNDRO_MSCA_MDI_COMMAND | kMdiClause22 | op;
}

} // namespace

// The mmd argument is there only to fit the read_reg_mdi hook and is ignored. On a timeout the
// caller's value is left unwritten. The caller must hold the PHY semaphore, as
// tundro_read_phy_reg_t107 does.
s32 tundro_read_phy_reg_mdi_22(tundro_hw* hw, u32 reg, u32 mmd, u16* value) {
    TUNDRO_ENTER();
    (void)mmd;
    tundro_write_reg(hw, TUNDRO_MSCA, Clause22Command(hw, reg, kMdiRead22));
    if (!MdiDone(hw)) {
        TUNDRO_MSG("PHY read command did not complete.\n\n");
        return TUNDRO_ERR_PHY;
    }
    *value = u16(tundro_read_reg(hw, TUNDRO_MSRWD) >> 16);
    return TUNDRO_SUCCESS;
}

s32 tundro_write_phy_reg_mdi_22(tundro_hw* hw, u32 reg, u32 mmd, u16 value) {
    TUNDRO_ENTER();
    (void)mmd;
    // The data register is loaded before the command, because writing the command starts the
    // transfer. The data to write goes in the low half, whereas a read returns its data in the
    // high half.
    tundro_write_reg(hw, TUNDRO_MSRWD, value);
    tundro_write_reg(hw, TUNDRO_MSCA, Clause22Command(hw, reg, TUNDRO_MSCA_WRITE));
    if (!MdiDone(hw)) {
        TUNDRO_MSG("PHY write cmd didn't complete\n\n");
        return TUNDRO_ERR_PHY;
    }
    return TUNDRO_SUCCESS;
}

// ---- link devices and LEDs
// -------------------------------------------------------------------------------------------------

s32 tundro_read_link_t106(tundro_hw* hw, u8 addr, u16 reg, u16* val) {
    // The final argument decides who locks: true here asks the I2C routine to take the semaphore,
    // while the unlocked variants pass false for callers that already hold it.
    return tundro_read_i2c_combined_generic_int(hw, addr, reg, val, true);
}

s32 tundro_read_link_unlocked_t106(tundro_hw* hw, u8 addr, u16 reg, u16* val) {
    return tundro_read_i2c_combined_generic_int(hw, addr, reg, val, false);
}

s32 tundro_write_link_t106(tundro_hw* hw, u8 addr, u16 reg, u16 val) {
    return tundro_write_i2c_combined_generic_int(hw, addr, reg, val, true);
}

s32 tundro_write_link_unlocked_t106(tundro_hw* hw, u8 addr, u16 reg, u16 val) {
    return tundro_write_i2c_combined_generic_int(hw, addr, reg, val, false);
}

s32 tundro_led_on_t_t106(tundro_hw* hw, u32 index) {
    TUNDRO_ENTER();
    // Indexes 0 to 2 are accepted and map to consecutive registers, so index 2 is 0xC432. The
    // check runs before that sum, which keeps a bad index from touching a neighbouring register.
    if (index > kLedMaxIndex) {
        return TUNDRO_ERR_PARAM;
    }
    (void)PhyModify(hw, kLedProvisioning + index, kMmdVendor, 0, kLedManualOn);
    return tundro_led_on_generic(hw, index);
}

s32 tundro_led_off_t_t106(tundro_hw* hw, u32 index) {
    TUNDRO_ENTER();
    if (index > kLedMaxIndex) {
        return TUNDRO_ERR_PARAM;
    }
    (void)PhyModify(hw, kLedProvisioning + index, kMmdVendor, kLedManualOn, 0);
    return tundro_led_off_generic(hw, index);
}

// ---- the firmware-managed PHY
// -------------------------------------------------------------------------------------------------

namespace {

// Firmware speed bits and the link speeds they stand for.
struct FwSpeed {
    u32 fw;
    u32 link;
};
// One table serves both directions: tundro_get_fw_phy_info_t106 turns firmware bits into link
// speeds, and tundro_setup_fw_link does the reverse. Firmware bits 0x000C, for example, stand for
// 1 and 2.5 Gb/s.
constexpr FwSpeed kFwSpeeds[] = {
    {0x0001, TUNDRO_LINK_SPEED_10_FULL},  {0x0002, TUNDRO_LINK_SPEED_100_FULL},
    {0x0004, TUNDRO_LINK_SPEED_1GB_FULL}, {0x0008, TUNDRO_LINK_SPEED_2_5GB_FULL},
    {0x0010, TUNDRO_LINK_SPEED_5GB_FULL}, {0x0020, TUNDRO_LINK_SPEED_10GB_FULL},
};

// The record is 4 header bytes, 4 bytes for port and activity, and four 32-bit data words: 4 + 4 +
// 16 = 24.
constexpr u32 kFwRecordBytes = 24;

// The firmware's data words are big-endian: 0x01020304 is stored as the bytes 01 02 03 04. GetBe32
// is the inverse.
void PutBe32(u8* p, u32 v) {
    p[0] = u8(v >> 24);
    p[1] = u8(v >> 16);
    p[2] = u8(v >> 8);
    p[3] = u8(v);
}

u32 GetBe32(const u8* p) {
    return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
}

bool FwResetSkipped(tundro_hw* hw) {
    return hw->phy.reset_disable || tundro_check_reset_blocked(hw);
}

} // namespace

// Sends one request to the PHY firmware and swaps the four words in data for its reply. A
// transport error is returned at once, while a reply with another status is retried after a pause.
// The caller's words change only on success, so each retry sends the same request.
s32 tundro_fw_phy_activity_t106(tundro_hw* hw, u16 activity, u32* data) {
    TUNDRO_ENTER();
    for (u32 attempt = 0; attempt < TUNDRO_FW_PHY_ACTIVITY_ATTEMPTS; ++attempt) {
        // The record is built afresh on each attempt, because the previous reply has overwritten
        // it.
        u8 bytes[kFwRecordBytes] = {};
        bytes[0] = TUNDRO_HI_CMD_FW_PHY_ACTIVITY;
        bytes[1] = TUNDRO_HI_FW_PHY_ACTIVITY_LEN;
        bytes[2] = 0;
        bytes[3] = TUNDRO_HI_CHECKSUM_UNUSED;
        bytes[4] = hw->bus.lan_id;
        // The activity code is stored low byte first, unlike the big-endian data words that follow
        // it.
        bytes[6] = u8(activity);
        bytes[7] = u8(activity >> 8);
        for (u32 i = 0; i < 4; ++i) {
            PutBe32(&bytes[8 + 4 * i], data[i]);
        }
        u32 record[kFwRecordBytes / 4];
        for (u32 i = 0; i < kFwRecordBytes / 4; ++i) {
            // Packs the bytes low byte first, independent of the host's byte order: the bytes 01
            // 02 03 04 become 0x04030201. The loop after the command unpacks them the same way,
            // which keeps the byte layout intact.
            record[i] = u32(bytes[4 * i]) | u32(bytes[4 * i + 1]) << 8 | u32(bytes[4 * i + 2]) << 16 |
                        u32(bytes[4 * i + 3]) << 24;
        }
        const s32 status =
            tundro_host_interface_command(hw, record, kFwRecordBytes, TUNDRO_FW_PHY_ACTIVITY_TIMEOUT, true);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
        for (u32 i = 0; i < kFwRecordBytes / 4; ++i) {
            for (u32 b = 0; b < 4; ++b) {
                bytes[4 * i + b] = u8(record[i] >> (8 * b));
            }
        }
        if (bytes[2] == TUNDRO_HI_STATUS_SUCCESS) {
            // Only the words the reply's length covers are the firmware's: the rest of the record still
            // holds the request, which must not come back as the PHY's answer.
            const u32 reply_bytes = bytes[1];
            for (u32 i = 0; i < 4; ++i) {
                // Reply data starts at byte 4, while request data started at byte 8. With a reply
                // length of 8, words 0 and 1 are taken (4 and 8 are within it) and words 2 and 3
                // become 0.
                data[i] = 4 * (i + 1) <= reply_bytes ? GetBe32(&bytes[4 + 4 * i]) : 0;
            }
            return TUNDRO_SUCCESS;
        }
        HwaDelayMicroseconds(TUNDRO_FW_PHY_ACTIVITY_RETRY_US);
    }
    return TUNDRO_ERR_HOST_INTERFACE_COMMAND;
}

s32 tundro_get_fw_phy_info_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    u32 info[4] = {};
    const s32 status = tundro_fw_phy_activity_t106(hw, TUNDRO_FW_PHY_ACT_GET_PHY_INFO, info);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    const u32 fw_speeds = info[0] & TUNDRO_FW_PHY_INFO_SPEED_MASK;
    hw->phy.speeds_supported = 0;
    for (const FwSpeed& s : kFwSpeeds) {
        if (fw_speeds & s.fw) {
            hw->phy.speeds_supported |= s.link;
        }
    }
    // The advertised speeds default to all supported ones only if none were chosen yet, so calling
    // this again keeps an earlier selection.
    if (hw->phy.autoneg_advertised == 0) {
        hw->phy.autoneg_advertised = hw->phy.speeds_supported;
    }
    hw->phy.id = (info[0] & TUNDRO_FW_PHY_INFO_ID_HI_MASK) | (info[1] & TUNDRO_FW_PHY_INFO_ID_LO_MASK);
    hw->phy.revision = info[1] & TUNDRO_FW_PHY_INFO_REV_MASK;
    // An identifier of all zeros or all ones within the mask means no usable PHY answered. The
    // supported speeds and the identifier have been stored by then, so callers must heed the
    // status.
    if (hw->phy.id == 0 || hw->phy.id == (TUNDRO_FW_PHY_INFO_ID_HI_MASK | TUNDRO_FW_PHY_INFO_ID_LO_MASK)) {
        return TUNDRO_ERR_PHY_ADDR_INVALID;
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_identify_fw_phy_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Here the mask is replaced, not extended, so the firmware PHY is left with its own port's bit
    // alone.
    hw->phy.phy_semaphore_mask = PortPhyBit(hw);
    hw->phy.type = tundro_phy_t106_fw;
    return tundro_get_fw_phy_info_t106(hw);
}

s32 tundro_fw_phy_link_down_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    u32 data[4] = {TUNDRO_FW_PHY_LINK_DOWN, 0, 0, 0};
    return tundro_fw_phy_activity_t106(hw, TUNDRO_FW_PHY_ACT_FORCE_LINK_DOWN, data);
}

// Builds a single control word from flow control, advertised speeds and EEE state and sends it to
// the firmware. Everything comes from the hardware record, so other methods change a setting there
// and call this to apply it. A skipped reset also skips the set-up and reports success.
s32 tundro_setup_fw_link(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (FwResetSkipped(hw)) {
        return TUNDRO_SUCCESS;
    }
    if (hw->fc.strict_ieee && hw->fc.requested_mode == 1) {
        TUNDRO_MSG("tundro_fc_rx_pause not valid in strict IEEE mode\n\n");
        return TUNDRO_ERR_INVALID_LINK_SETTINGS;
    }
    u32 word = 0;
    // Mode 1 asks for receive pause, 2 for transmit pause and 3 for both. Other values leave both
    // bits clear, which is why tundro_setup_fc_fw_t106 turns mode 4 into 3 first.
    switch (hw->fc.requested_mode) {
    case 1:
        word = TUNDRO_FW_PHY_CTRL_RXPAUSE;
        break;
    case 2:
        word = TUNDRO_FW_PHY_CTRL_TXPAUSE;
        break;
    case 3:
        word = TUNDRO_FW_PHY_CTRL_RXPAUSE | TUNDRO_FW_PHY_CTRL_TXPAUSE;
        break;
    default:
        break;
    }
    for (const FwSpeed& s : kFwSpeeds) {
        if (hw->phy.autoneg_advertised & s.link) {
            word |= s.fw;
        }
    }
    word |= TUNDRO_FW_PHY_CTRL_BASE;
    if (hw->phy.eee_speeds_advertised != 0) {
        word |= TUNDRO_FW_PHY_CTRL_EEE;
    }
    u32 data[4] = {word, 0, 0, 0};
    const s32 status = tundro_fw_phy_activity_t106(hw, TUNDRO_FW_PHY_ACT_SETUP_LINK, data);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // The first reply word carries the overtemperature answer. tundro_fw_phy_activity_t106 zeroes
    // words the reply does not cover, so the control word just sent cannot be mistaken for it.
    return data[0] == TUNDRO_FW_PHY_SETUP_OVERTEMP ? TUNDRO_ERR_OVERTEMP : TUNDRO_SUCCESS;
}

s32 tundro_setup_fc_fw_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (hw->fc.requested_mode == 4) {
        hw->fc.requested_mode = 3;
    }
    return tundro_setup_fw_link(hw);
}

// Resets the PHY, initialises it and then sends the link settings, in that order, so the settings
// reach a PHY that has finished both steps. A failure at one step stops the later ones.
s32 tundro_reset_fw_phy_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (FwResetSkipped(hw)) {
        return TUNDRO_SUCCESS;
    }
    u32 data[4] = {};
    s32 status = tundro_fw_phy_activity_t106(hw, TUNDRO_FW_PHY_ACT_PHY_SW_RESET, data);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    u32 init[4] = {};
    status = tundro_fw_phy_activity_t106(hw, TUNDRO_FW_PHY_ACT_INIT_PHY, init);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    return tundro_setup_fw_link(hw);
}

// Asks the firmware for link information and, if it reports overtemperature, forces the link down.
// The result of that is ignored so that the caller gets the overtemperature error in either case.
s32 tundro_check_overtemp_fw_t106(tundro_hw* hw) {
    TUNDRO_ENTER();
    u32 info[4] = {};
    const s32 status = tundro_fw_phy_activity_t106(hw, TUNDRO_FW_PHY_ACT_GET_LINK_INFO, info);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if (info[0] & TUNDRO_FW_PHY_INFO_OVERTEMP) {
        (void)tundro_fw_phy_link_down_t106(hw);
        return TUNDRO_ERR_OVERTEMP;
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_setup_eee_fw_t106(tundro_hw* hw, bool enable) {
    TUNDRO_ENTER();
    // Only the change between off and on matters here: if EEE is already in the wanted state, the
    // link is not set up again and so not disturbed.
    if ((hw->phy.eee_speeds_advertised != 0) == enable) {
        return TUNDRO_SUCCESS;
    }
    hw->phy.eee_speeds_advertised = enable ? hw->phy.eee_speeds_supported : 0;
    return hw->phy.ops.setup_link != NULL ? hw->phy.ops.setup_link(hw) : TUNDRO_NOT_IMPLEMENTED;
}

// ---- the SFP+ retimer
// -------------------------------------------------------------------------------------------------

s32 tundro_read_retimer_t106(tundro_hw* hw, u16 reg, u16* value) {
    // Uses the unlocked link access, so the caller must hold the semaphore. tundro_check_cs4227
    // holds it across the whole reset and needs several accesses under one lock.
    return tundro_read_link_unlocked(hw, hw->link.addr, reg, value);
}

s32 tundro_write_retimer_t106(tundro_hw* hw, u16 reg, u16 value) {
    return tundro_write_link_unlocked(hw, hw->link.addr, reg, value);
}

s32 tundro_read_pe(tundro_hw* hw, u8 reg, u8* value) {
    TUNDRO_ENTER();
    // The port expander is also reached without locking, so the semaphore must be held here too.
    // The error is logged and passed on.
    const s32 status = tundro_read_i2c_byte_unlocked(hw, reg, TUNDRO_PE_ADDR, value);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("port expander access failed with %d\n\n", status);
    }
    return status;
}

s32 tundro_write_pe(tundro_hw* hw, u8 reg, u8 value) {
    TUNDRO_ENTER();
    const s32 status = tundro_write_i2c_byte_unlocked(hw, reg, TUNDRO_PE_ADDR, value);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("port expander access failed with %d\n\n", status);
    }
    return status;
}

namespace {

// Changes bit 1 alone and writes the other expander bits back as read, since they may drive other
// lines.
s32 PeModify(tundro_hw* hw, u8 reg, bool set) {
    u8 value = 0;
    const s32 status = tundro_read_pe(hw, reg, &value);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    return tundro_write_pe(hw, reg, set ? u8(value | TUNDRO_PE_BIT1) : u8(value & ~TUNDRO_PE_BIT1));
}

} // namespace

// Pulses the retimer's reset line through the port expander, then waits for the chip to answer and
// checks that it loaded its EEPROM. The caller holds the semaphore throughout, because these
// accesses do not lock.
s32 tundro_reset_cs4227(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Drive the reset line (active low): released level first, then an output, then asserted.
    s32 status = PeModify(hw, TUNDRO_PE_OUTPUT, true);
    if (status == TUNDRO_SUCCESS) {
        status = PeModify(hw, TUNDRO_PE_CONFIG, false);
    }
    if (status == TUNDRO_SUCCESS) {
        status = PeModify(hw, TUNDRO_PE_OUTPUT, false);
    }
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    HwaDelayMicroseconds(TUNDRO_RETIMER_RESET_HOLD_US);
    status = PeModify(hw, TUNDRO_PE_OUTPUT, true);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    HwaDelayMilliseconds(TUNDRO_RETIMER_RESET_SETTLE_MS);
    bool done = false;
    for (u32 i = 0; i < TUNDRO_RETIMER_CHECK_ATTEMPTS && !done; ++i) {
        u16 value = 0;
        // A failed read counts as not ready yet, the same as a wrong ID, so the chip may stay
        // silent on the bus while it restarts. The loop stops at the first good answer.
        done = tundro_read_retimer_t106(hw, TUNDRO_RETIMER_GLOBAL_ID_MSB, &value) == TUNDRO_SUCCESS &&
               value == 1;
        if (!done) {
            HwaDelayMilliseconds(TUNDRO_RETIMER_CHECK_DELAY_MS);
        }
    }
    if (!done) {
        TUNDRO_MSG("CS4227 reset did not complete.\n");
        return TUNDRO_ERR_PHY;
    }
    u16 eeprom = 0;
    // Bit 0 reports a completed EEPROM load. An answering chip without it still counts as a failed
    // reset.
    if (tundro_read_retimer_t106(hw, TUNDRO_RETIMER_EEPROM_STATUS, &eeprom) != TUNDRO_SUCCESS ||
        (eeprom & 1u) == 0) {
        TUNDRO_MSG("CS4227 EEPROM did not load successfully.\n");
        return TUNDRO_ERR_PHY;
    }
    return TUNDRO_SUCCESS;
}

// Resets the retimer once for the ports that share it, using its scratch register as a notice
// board. A done mark means nothing is left to do, a pending mark means wait, and other content or
// a failed read means this caller does the reset. It returns nothing, so failures appear only in
// the log.
void tundro_check_cs4227(tundro_hw* hw) {
    TUNDRO_ENTER();
    const u32 mask = hw->phy.phy_semaphore_mask;
    bool initialised = false;
    // Tells whether the loop was left with the semaphore held. Breaking out leaves it held;
    // running out of attempts does not.
    bool holding = false;
    for (u32 attempt = 0; attempt < TUNDRO_RETIMER_CHECK_ATTEMPTS; ++attempt) {
        const s32 status = tundro_acquire_swfw_semaphore(hw, mask);
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("semaphore failed with %d\n", status);
            HwaDelayMilliseconds(TUNDRO_RETIMER_CHECK_DELAY_MS);
            continue;
        }
        u16 scratch = 0;
        const s32 read = tundro_read_retimer_t106(hw, TUNDRO_RETIMER_SCRATCH, &scratch);
        if (read == TUNDRO_SUCCESS && scratch == TUNDRO_RETIMER_RESET_DONE_MARK) {
            initialised = true;
            holding = true;
            break;
        }
        if (read == TUNDRO_SUCCESS && scratch == TUNDRO_RETIMER_RESET_PENDING_MARK) {
            // Another agent is resetting it: let it finish.
            tundro_release_swfw_semaphore(hw, mask);
            HwaDelayMilliseconds(TUNDRO_RETIMER_CHECK_DELAY_MS);
            continue;
        }
        holding = true;
        break;
    }
    if (!initialised) {
        // All attempts were used up by failed acquires or a pending mark that never changed. The
        // semaphore is taken once more and the reset is done regardless, so a stale mark cannot
        // block the retimer for good.
        if (!holding) {
            const s32 status = tundro_acquire_swfw_semaphore(hw, mask);
            if (status != TUNDRO_SUCCESS) {
                TUNDRO_MSG("semaphore failed with %d\n", status);
                return;
            }
        }
        const s32 status = tundro_reset_cs4227(hw);
        // After a failed reset no mark is written here, so a later call does not find a new done
        // mark and can try again.
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("CS4227 reset failed: %d\n", status);
        } else {
            // Mark the reset as ours while the others may look, then as done.
            (void)tundro_write_retimer_t106(hw, TUNDRO_RETIMER_SCRATCH, TUNDRO_RETIMER_RESET_PENDING_MARK);
            tundro_release_swfw_semaphore(hw, mask);
            HwaDelayMilliseconds(TUNDRO_RETIMER_MARK_PAUSE_MS);
            const s32 again = tundro_acquire_swfw_semaphore(hw, mask);
            if (again != TUNDRO_SUCCESS) {
                TUNDRO_MSG("semaphore failed with %d\n", again);
                // Returning directly is right here because the semaphore is not held: it was
                // released above and could not be taken again.
                return;
            }
            (void)tundro_write_retimer_t106(hw, TUNDRO_RETIMER_SCRATCH, TUNDRO_RETIMER_RESET_DONE_MARK);
        }
    }
    // The paths that reach this point all hold the semaphore: the done mark was found, the reset
    // failed, or it was taken again to write the mark. The pause follows the release, so it does
    // not lengthen the time others wait.
    tundro_release_swfw_semaphore(hw, mask);
    HwaDelayMilliseconds(hw->eeprom.semaphore_delay);
}
