// Link power and PHY power states of the hub LAN controllers (MAC types 19 to 27): low-power link-up in
// D0 and D3, K1 (the low-power state of the Duvlink interconnect between MAC and PHY), the Duvlink
// lock-loss workaround of the I/O hub's qep_3 PHY, and the power-down workarounds of the qep_3 and qrd PHYs.
//
// The qep_3 on the g116 loses gigabit lock after some link changes; the only known remedy is a PHY reset, and
// when ten resets do not help gigabit is given up for good (the PHY control register's gigabit-disable bits).
// From MAC type 23 on, jumbo frames need the MAC, the Duvlink and the PHY switched over together with the
// receive path off; the MAC then matches frames against the CRCs of the receive addresses.
#include "hwaprim.h"
#include "vesk_hub.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

// Upper bound on the PHY resets tried for a lost Duvlink lock. With a 5 ms wait after each, a PHY
// that stays unlocked costs 10 * 5 = 50 ms of waiting, plus the resets themselves, before gigabit
// is switched off.
constexpr u32 kLockLossResets = 10;
constexpr u32 kLockLossResetWaitMs = 5;
// Two passes allow one PHY reset at most: the reset sits between them, and the last pass returns
// whatever mode it reads back.
constexpr u32 kPowerDownPasses = 2;
constexpr u32 kK1SettleUs = 20;

// The accessors are optional function pointers, so an unset one is reported as VESK_E_CONFIG
// instead of being called through null. Read and Write are used in this file outside
// Acquire/Release pairs; code that holds the PHY goes through the locked routines.
s32 Read(vesk_hw* hw, u32 offset, u16* data) {
    return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, offset, data) : VESK_E_CONFIG;
}

s32 Write(vesk_hw* hw, u32 offset, u16 data) {
    return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, offset, data) : VESK_E_CONFIG;
}

s32 ReadLocked(vesk_hw* hw, u32 offset, u16* data) {
    return hw->phy.ops.read_reg_locked != nullptr ? hw->phy.ops.read_reg_locked(hw, offset, data)
                                                  : VESK_E_CONFIG;
}

// An unset acquire routine counts as a failure, so callers give up the locked work instead of
// running it without the PHY. Release belongs after a successful Acquire, on the error paths too.
s32 Acquire(vesk_hw* hw) {
    return hw->phy.ops.acquire != nullptr ? hw->phy.ops.acquire(hw) : VESK_E_CONFIG;
}

void Release(vesk_hw* hw) {
    if (hw->phy.ops.release != nullptr) {
        hw->phy.ops.release(hw);
    }
}

// Several flags may be passed in one call; they are set or cleared together and the other bits of
// the register are kept. Example: value 0x05 with bits 0x04 and set false is written back as 0x01.
void SetPhyCtrl(vesk_hw* hw, u32 bits, bool set) {
    u32 value = vesk_read_reg(hw, VESK_PHY_CTRL);
    value = set ? (value | bits) : (value & ~bits);
    vesk_write_reg(hw, VESK_PHY_CTRL, value);
}

// Downgear of the qep_3 when low-power link-up is switched off: only an explicit setting changes it.
s32 ApplyDowngear(vesk_hw* hw) {
    // A setting of 1 turns downgear on and 2 turns it off; other values leave the register alone
    // and cost no PHY access.
    if (hw->phy.downgear != 1 && hw->phy.downgear != 2) {
        return VESK_OK;
    }
    u16 data = 0;
    s32 status = Read(hw, VESK_QEP_PORT_CONFIG, &data);
    if (status != VESK_OK) {
        return status;
    }
    if (hw->phy.downgear == 1) {
        data = static_cast<u16>(data | VESK_QEP_PORT_CONFIG_DOWNGEAR);
    } else {
        data = static_cast<u16>(data & ~VESK_QEP_PORT_CONFIG_DOWNGEAR);
    }
    return Write(hw, VESK_QEP_PORT_CONFIG, data);
}

// With low-power link-up the qep_3 must not also downgear: clear it (after the downshift pulse on the g116).
s32 ClearDowngear(vesk_hw* hw) {
    if (hw->mac.type == vesk_g116) {
        vesk_gig_downshift_workaround_g116(hw);
    }
    u16 data = 0;
    s32 status = Read(hw, VESK_QEP_PORT_CONFIG, &data);
    if (status != VESK_OK) {
        return status;
    }
    return Write(hw, VESK_QEP_PORT_CONFIG, static_cast<u16>(data & ~VESK_QEP_PORT_CONFIG_DOWNGEAR));
}

// Shared gate of the setter and the getter below. The caller passes its own name so that the debug
// line shows the public routine and not this helper.
bool LockLossSwitchApplies(vesk_hw* hw, const char* routine) {
    if (hw->mac.type == vesk_g116) {
        return true;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Workaround applies to g116 only.\n", routine);
    return false;
}

} // namespace

// ---- low-power link-up ---------------------------------------------------------------------------------------

s32 vesk_set_d0_lplu_state_g116(vesk_hw* hw, bool active) {
    VESK_ENTER();
    if (hw->phy.type == vesk_phy_qef) {
        return VESK_OK;
    }
    // The control register bit is written for PHYs other than the qef; the downgear bit that
    // follows exists to be kept in step on the qep_3 alone.
    SetPhyCtrl(hw, VESK_PHY_CTRL_D0_LPLU, active);
    if (hw->phy.type != vesk_phy_qep_3) {
        return VESK_OK;
    }
    // Switching on clears the downgear bit without saving it. Switching off brings it back only
    // when phy.downgear is 1; with a setting other than 1 or 2 the bit stays cleared.
    return active ? ClearDowngear(hw) : ApplyDowngear(hw);
}

s32 vesk_set_d3_lplu_state_g116(vesk_hw* hw, bool active) {
    VESK_ENTER();
    if (active) {
        const u16 advertised = hw->phy.autoneg_advertised;
        // The advertised modes must equal one of these three masks exactly. For another mask the
        // request is dropped: VESK_OK is returned and the control bit keeps its old state.
        // Switching off below has no such condition.
        if (advertised != VESK_ADVERTISE_ALL_BUT_1000_HALF && advertised != VESK_ADVERTISE_10_100 &&
            advertised != VESK_ADVERTISE_10_ONLY) {
            return VESK_OK;
        }
        SetPhyCtrl(hw, VESK_PHY_CTRL_NON_D0_LPLU, true);
        return hw->phy.type == vesk_phy_qep_3 ? ClearDowngear(hw) : VESK_OK;
    }
    SetPhyCtrl(hw, VESK_PHY_CTRL_NON_D0_LPLU, false);
    return hw->phy.type == vesk_phy_qep_3 ? ApplyDowngear(hw) : VESK_OK;
}

// Here the setting lives in the PHY's OEM bits and not in the MAC's PHY control register, so a
// failing PHY access can make the call fail. The new bit and the autonegotiation restart go out in
// a single write.
s32 vesk_set_lplu_state_g119(vesk_hw* hw, bool active) {
    VESK_ENTER();
    u16 oem = 0;
    s32 status = Read(hw, VESK_HUB_OEM_BITS, &oem);
    if (status != VESK_OK) {
        return status;
    }
    if (active) {
        oem = static_cast<u16>(oem | VESK_HUB_OEM_LPLU);
    } else {
        oem = static_cast<u16>(oem & ~VESK_HUB_OEM_LPLU);
    }
    // Autonegotiation is restarted so that the link is brought up again under the new setting. If
    // the reset block check returns anything but VESK_OK the restart bit is not added, but the
    // setting is still written. An unset check counts as not blocked.
    if (hw->phy.ops.check_reset_block == nullptr || hw->phy.ops.check_reset_block(hw) == VESK_OK) {
        oem = static_cast<u16>(oem | VESK_HUB_OEM_RESTART_AN);
    }
    return Write(hw, VESK_HUB_OEM_BITS, oem);
}

// ---- Duvlink lock loss and gigabit downshift -------------------------------------------------------------------

void vesk_set_dvlk_lock_loss_workaround_g116(vesk_hw* hw, bool enable) {
    VESK_ENTER();
    if (LockLossSwitchApplies(hw, __func__)) {
        hw->chip_data.g116.lock_loss_workaround_active = enable;
    }
}

bool vesk_get_dvlk_lock_loss_workaround_g116(vesk_hw* hw) {
    VESK_ENTER();
    // The MAC type is tested first, so on other MACs the g116 flag is not looked at and the answer
    // is false.
    return LockLossSwitchApplies(hw, __func__) && hw->chip_data.g116.lock_loss_workaround_active;
}

// Each round checks the lock and, if it is lost, resets the PHY and waits. VESK_OK means that the
// workaround is off, there is no link to judge, or lock is held; a failed register read is passed
// on; VESK_E_PHY means that ten rounds in a row saw lock loss and gigabit is now disabled.
s32 vesk_dvlk_lock_loss_workaround_g116(vesk_hw* hw) {
    VESK_ENTER();
    if (!hw->chip_data.g116.lock_loss_workaround_active) {
        return VESK_OK;
    }
    bool link = false;
    s32 status = vesk_phy_has_link_generic(hw, 1, 0, &link);
    // A failed link query is treated like a missing link: no reset is made on uncertain ground and
    // the caller sees VESK_OK.
    if (status != VESK_OK || !link) {
        return VESK_OK;
    }
    for (u32 i = 0; i < kLockLossResets; i++) {
        u16 data = 0;
        // The first read clears the latched bits; the second shows whether lock is lost now.
        status = Read(hw, VESK_HUB_LINK_STALL, &data);
        if (status != VESK_OK) {
            return status;
        }
        status = Read(hw, VESK_HUB_LINK_STALL, &data);
        if (status != VESK_OK) {
            return status;
        }
        if ((data & VESK_HUB_LINK_STALL_LOCK_LOSS) == 0) {
            return VESK_OK;
        }
        // The result of the reset is ignored because the next round's register reads decide
        // whether it helped.
        if (hw->phy.ops.hw_reset != nullptr) {
            (void)hw->phy.ops.hw_reset(hw);
        }
        HwaDelayMilliseconds(kLockLossResetWaitMs);
    }
    // Gigabit is disabled for D0 and for the lower power states together. No routine in this file
    // clears these bits again.
    SetPhyCtrl(hw, VESK_PHY_CTRL_NON_D0_GBE_DISABLE | VESK_PHY_CTRL_GBE_DISABLE, true);
    vesk_gig_downshift_workaround_g116(hw);
    return VESK_E_PHY;
}

// Pulses the downshift bit of the Duvlink diagnostic register, setting it and then clearing it.
// Both writes start from the same value read, so the other bits are kept. The MAC and PHY types
// are checked here, so a call on other hardware does nothing. Failures are not reported, and a
// failed first write skips the second.
void vesk_gig_downshift_workaround_g116(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->mac.type != vesk_g116 || hw->phy.type == vesk_phy_qef) {
        return;
    }
    u16 data = 0;
    if (vesk_read_dvlk_reg_generic(hw, VESK_DVLK_DIAG, &data) != VESK_OK) {
        return;
    }
    if (vesk_write_dvlk_reg_generic(hw, VESK_DVLK_DIAG, static_cast<u16>(data | VESK_DVLK_DIAG_GIG_DOWNSHIFT)) !=
        VESK_OK) {
        return;
    }
    (void)vesk_write_dvlk_reg_generic(hw, VESK_DVLK_DIAG, static_cast<u16>(data & ~VESK_DVLK_DIAG_GIG_DOWNSHIFT));
}

// ---- PHY power-down workarounds --------------------------------------------------------------------------------

void vesk_qep3_phy_powerdown_workaround_g116(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.type != vesk_phy_qep_3) {
        return;
    }
    // Each pass disables gigabit, requests regulator shutdown and reads the mode back. If pass 1
    // reads another mode, the PHY is reset and pass 2 repeats the whole sequence.
    for (u32 pass = 1; pass <= kPowerDownPasses; pass++) {
        SetPhyCtrl(hw, VESK_PHY_CTRL_NON_D0_GBE_DISABLE | VESK_PHY_CTRL_GBE_DISABLE, true);
        if (hw->mac.type == vesk_g116) {
            vesk_gig_downshift_workaround_g116(hw);
        }
        // The other bits of the regulator register are kept: one that could not be read is not written.
        u16 data = 0;
        if (Read(hw, VESK_HUB_VR_CTRL, &data) == VESK_OK) {
            data = static_cast<u16>((data & ~VESK_HUB_VR_CTRL_MODE_MASK) | VESK_HUB_VR_CTRL_SHUTDOWN);
            (void)Write(hw, VESK_HUB_VR_CTRL, data);
        }
        data = 0;
        (void)Read(hw, VESK_HUB_VR_CTRL, &data);
        // The read-back, not the result of the write, decides success. Pass 2 returns here in
        // either case, so no reset follows it.
        if ((data & VESK_HUB_VR_CTRL_MODE_MASK) == VESK_HUB_VR_CTRL_SHUTDOWN || pass == kPowerDownPasses) {
            return;
        }
        vesk_write_reg(hw, VESK_CTRL, vesk_read_reg(hw, VESK_CTRL) | VESK_CTRL_PHY_RESET);
    }
}

s32 vesk_qrd_phy_powerdown_workaround_g116(vesk_hw* hw) {
    VESK_ENTER();
    // Revisions 0 to 2 of the g137 PHY get the write; later revisions and other PHYs return
    // VESK_OK untouched.
    if (hw->phy.type != vesk_phy_g137 || hw->revision_id > 2) {
        return VESK_OK;
    }
    // The whole register is overwritten, not merged, so a low-power link-up bit set there by
    // vesk_set_lplu_state_g119 is replaced as well.
    return Write(hw, VESK_HUB_OEM_BITS, VESK_QRD_POWERDOWN_OEM_VALUE);
}

// ---- K1 --------------------------------------------------------------------------------------------------------

s32 vesk_configure_k1_g116(vesk_hw* hw, bool enable) {
    VESK_ENTER();
    u16 k1 = 0;
    // The locked accessors require the caller to hold the PHY already, as
    // vesk_k1_gig_workaround_qrd does. Taking it here would acquire it twice.
    s32 status = vesk_read_dvlk_reg_locked(hw, VESK_DVLK_K1_CONFIG, &k1);
    if (status != VESK_OK) {
        return status;
    }
    k1 = enable ? static_cast<u16>(k1 | VESK_DVLK_K1_ENABLE) : static_cast<u16>(k1 & ~VESK_DVLK_K1_ENABLE);
    status = vesk_write_dvlk_reg_locked(hw, VESK_DVLK_K1_CONFIG, k1);
    if (status != VESK_OK) {
        return status;
    }
    HwaDelayMicroseconds(kK1SettleUs);

    // Briefly force the speed with the speed bypass on, so that the MAC picks up the new K1 setting.
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    const u32 ctrl_ext = vesk_read_reg(hw, VESK_CTRL_EXT);
    vesk_write_reg(hw, VESK_CTRL, (ctrl & ~VESK_CTRL_SPEED_MASK) | VESK_CTRL_FORCE_SPEED);
    vesk_write_reg(hw, VESK_CTRL_EXT, ctrl_ext | VESK_CTRL_EXT_SPEED_BYPASS);
    (void)vesk_read_reg(hw, VESK_STATUS);
    // The status read before this delay pushes the posted register writes out to the device, so
    // the 20 us count from the moment they arrive. The same holds for the restore below.
    HwaDelayMicroseconds(kK1SettleUs);
    // The saved values are written back, instead of just clearing the two bits, so that a speed
    // forced before the call survives.
    vesk_write_reg(hw, VESK_CTRL, ctrl);
    vesk_write_reg(hw, VESK_CTRL_EXT, ctrl_ext);
    (void)vesk_read_reg(hw, VESK_STATUS);
    HwaDelayMicroseconds(kK1SettleUs);
    return VESK_OK;
}

s32 vesk_k1_gig_workaround_qrd(vesk_hw* hw, bool link) {
    VESK_ENTER();
    if (hw->mac.type != vesk_g119) {
        return VESK_OK;
    }
    // Starts from what the configuration permits. The PHY status can only turn K1 off, so K1 stays
    // off with or without link when it is not permitted.
    bool k1 = hw->chip_data.g116.k1_permitted;
    s32 status = Acquire(hw);
    if (status != VESK_OK) {
        return status;
    }
    if (link) {
        u16 data = 0;
        if (hw->phy.type == vesk_phy_g138) {
            status = ReadLocked(hw, VESK_G138_PHY_STATUS_2, &data);
            if (status != VESK_OK) {
                Release(hw);
                return status;
            }
            // The whole masked field must equal the K1-off value; a single matching bit is not
            // enough. The g137 check below works the same way on its own status register.
            if ((data & VESK_G138_K1_OFF_MASK) == VESK_G138_K1_OFF_VALUE) {
                k1 = false;
            }
        }
        if (hw->phy.type == vesk_phy_g137) {
            status = ReadLocked(hw, VESK_G137_PHY_STATUS, &data);
            if (status != VESK_OK) {
                Release(hw);
                return status;
            }
            if ((data & VESK_G137_K1_OFF_MASK) == VESK_G137_K1_OFF_VALUE) {
                k1 = false;
            }
        }
        // The link stall register is set for the link state before K1 is changed. If this write
        // fails, K1 is left as it was and the error is returned after Release.
        status = hw->phy.ops.write_reg_locked != nullptr
                     ? hw->phy.ops.write_reg_locked(hw, VESK_HUB_LINK_STALL, VESK_HUB_LINK_STALL_K1_LINK)
                     : VESK_E_CONFIG;
    } else {
        status = hw->phy.ops.write_reg_locked != nullptr
                     ? hw->phy.ops.write_reg_locked(hw, VESK_HUB_LINK_STALL, VESK_HUB_LINK_STALL_K1_NO_LINK)
                     : VESK_E_CONFIG;
    }
    if (status == VESK_OK) {
        status = vesk_configure_k1_g116(hw, k1);
    }
    Release(hw);
    return status;
}

// ---- suspend and resume ----------------------------------------------------------------------------------------

namespace {

// The PHY must be held by the caller. Bits are cleared first and set afterwards, so a bit in both
// masks ends up set. Example: 0x0012 with clear 0x0010 and set 0x0080 becomes 0x0082.
s32 SetBitsLocked(vesk_hw* hw, u32 offset, u16 set, u16 clear) {
    u16 data = 0;
    s32 status = ReadLocked(hw, offset, &data);
    if (status != VESK_OK) {
        return status;
    }
    data = static_cast<u16>((data & ~clear) | set);
    return hw->phy.ops.write_reg_locked != nullptr ? hw->phy.ops.write_reg_locked(hw, offset, data)
                                                   : VESK_E_CONFIG;
}

// The platform-hub parts whose register 0x0010 bit 8 must be cleared before suspend besides the newer types.
bool ClearsK1GigOnSuspend(vesk_hw* hw) {
    return vesk_hub_k1_speed_device(hw->device_id) || hw->mac.type > vesk_g121;
}

// The g132's suspend set-up with the PHY taken: EEE at 100 Mb/s kept through the suspend when both sides
// offer it, and the wake-up set-up unless the firmware owns it. Stops at the first failing access.
s32 SuspendG132Locked(vesk_hw* hw, u32 fwsm, u32* phyCtrl) {
    vesk_chip_data_g116& hub = hw->chip_data.g116;
    s32 status = VESK_OK;
    if (!hub.eee_off) {
        u16 advertised = 0;
        status = vesk_read_emi_reg_locked(hw, VESK_HUB_EMI_EEE_ADVERTISE_G132, &advertised);
        if (status != VESK_OK) {
            return status;
        }
        // The PHY's EEE advertisement, the partner's ability and the autonegotiation mask must all
        // include 100 Mb/s. Low-power link-up is then dropped, since it could bring the link up at
        // a lower speed. Only the caller's copy changes here; the register is written later by
        // vesk_suspend_workarounds_g116.
        if ((advertised & VESK_HUB_EEE_100) != 0 && (hub.eee_partner_ability & VESK_HUB_EEE_100) != 0 &&
            (hw->phy.autoneg_advertised & VESK_ADVERTISE_100_FULL) != 0) {
            *phyCtrl &= ~(VESK_PHY_CTRL_D0_LPLU | VESK_PHY_CTRL_NON_D0_LPLU);
            status = SetBitsLocked(hw, VESK_HUB_PHY_REG_772_18, VESK_HUB_PHY_REG_772_18_BIT11, 0);
            if (status != VESK_OK) {
                return status;
            }
        }
    }
    if (hub.suspend_phy_setup_disabled) {
        return VESK_OK;
    }
    // With valid firmware these three registers are left to it. The 772_29 bit after this block is
    // set in both cases.
    if ((fwsm & VESK_FWSM_FW_VALID) == 0) {
        status = SetBitsLocked(hw, VESK_HUB_PHY_REG_800_70, VESK_HUB_PHY_REG_800_70_BIT7, 0);
        if (status == VESK_OK) {
            status = SetBitsLocked(hw, VESK_HUB_PHY_REG_769_28, VESK_HUB_PHY_REG_769_28_BIT12, 0);
        }
        if (status == VESK_OK) {
            status = SetBitsLocked(hw, VESK_HUB_PHY_REG_772_26, 0, VESK_HUB_PHY_REG_772_26_BIT4);
        }
        if (status != VESK_OK) {
            return status;
        }
    }
    return SetBitsLocked(hw, VESK_HUB_PHY_REG_772_29, VESK_HUB_PHY_REG_772_29_BIT1, 0);
}

} // namespace

// Prepares the link for suspend with gigabit disabled. It returns nothing: a failing step is
// skipped and the suspend goes on. The PHY control value is collected in phyCtrl and written once,
// after the g132 set-up has had its chance to remove the low-power link-up bits.
void vesk_suspend_workarounds_g116(vesk_hw* hw) {
    VESK_ENTER();
    u32 phyCtrl = vesk_read_reg(hw, VESK_PHY_CTRL) | VESK_PHY_CTRL_GBE_DISABLE;
    if (hw->phy.type == vesk_phy_g132) {
        const u32 fwsm = vesk_read_reg(hw, VESK_FWSM);
        if (ClearsK1GigOnSuspend(hw)) {
            vesk_write_reg(hw, VESK_EEC, vesk_read_reg(hw, VESK_EEC) & ~VESK_HUB_EEC_K1_GIG);
        }
        // If the PHY cannot be taken, phyCtrl keeps its gigabit disable bit and is still written
        // below. The same goes for a set-up that stops halfway.
        if (Acquire(hw) == VESK_OK) {
            (void)SuspendG132Locked(hw, fwsm, &phyCtrl);
            Release(hw);
        }
    }
    vesk_write_reg(hw, VESK_PHY_CTRL, phyCtrl);
    if (hw->mac.type == vesk_g116) {
        vesk_gig_downshift_workaround_g116(hw);
    }
    if (hw->mac.type >= vesk_g119) {
        (void)vesk_oem_bits_config_g116(hw, false);
        if (hw->mac.type == vesk_g119) {
            (void)vesk_phy_hw_reset_generic(hw);
        }
        // Comes after the g119's PHY reset, so that the reset cannot undo the address written
        // here. The PHY is taken only now because the reset above is called without holding it.
        if (Acquire(hw) == VESK_OK) {
            (void)vesk_write_smbus_addr(hw);
            Release(hw);
        }
    }
}

// Counterpart of the suspend routine for MACs from the g120 on. The general PHY workarounds must
// succeed first; the g132 then has its suspend settings reversed under a single hold of the PHY.
s32 vesk_resume_workarounds_g119(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->mac.type < vesk_g120) {
        return VESK_OK;
    }
    s32 status = vesk_init_phy_workarounds_g119(hw);
    if (status != VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Failed to init PHY flow ret_val=%d\n", __func__, status);
        return status;
    }
    if (hw->chip_data.g116.suspend_phy_setup_disabled || hw->phy.type != vesk_phy_g132) {
        return VESK_OK;
    }
    status = Acquire(hw);
    if (status != VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Failed to setup Snapwake\n", __func__);
        return status;
    }
    // The bits move opposite to SuspendG132Locked: what was set there is cleared and 772_26 bit 4
    // is set again. The first failure skips the remaining steps, but Release is still reached.
    status = SetBitsLocked(hw, VESK_HUB_PHY_REG_772_18, 0, VESK_HUB_PHY_REG_772_18_BIT11);
    if (status == VESK_OK && (vesk_read_reg(hw, VESK_FWSM) & VESK_FWSM_FW_VALID) == 0) {
        status = SetBitsLocked(hw, VESK_HUB_PHY_REG_772_26, VESK_HUB_PHY_REG_772_26_BIT4, 0);
        if (status == VESK_OK) {
            // The register is zeroed as a whole, so no read is needed first.
            status = hw->phy.ops.write_reg_locked != nullptr
                         ? hw->phy.ops.write_reg_locked(hw, VESK_HUB_PHY_REG_800_70, 0)
                         : VESK_E_CONFIG;
        }
    }
    if (status == VESK_OK) {
        status = SetBitsLocked(hw, VESK_HUB_PHY_REG_772_29, 0, VESK_HUB_PHY_REG_772_29_BIT1);
    }
    if (status != VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Error %d in resume workarounds\n", __func__, status);
    }
    Release(hw);
    return status;
}

// ---- jumbo frames ----------------------------------------------------------------------------------------------

namespace {

// One read-modify-write of a PHY register through the unlocked routines: (value & keep) | set.
s32 ModifyPhy(vesk_hw* hw, u32 offset, u16 keep, u16 set) {
    u16 data = 0;
    s32 status = Read(hw, offset, &data);
    if (status != VESK_OK) {
        return status;
    }
    return Write(hw, offset, static_cast<u16>((data & keep) | set));
}

// Duvlink counterpart of ModifyPhy. The keep mask holds the bits that survive: 0xFFFF only adds
// bits, and set 0 only removes them. Example: 0x0F12 with keep 0xF0FF and set 0x0B00 becomes
// 0x0B12.
s32 ModifyDvlk(vesk_hw* hw, u32 offset, u16 keep, u16 set) {
    u16 data = 0;
    s32 status = vesk_read_dvlk_reg_generic(hw, offset, &data);
    if (status != VESK_OK) {
        return status;
    }
    return vesk_write_dvlk_reg_generic(hw, offset, static_cast<u16>((data & keep) | set));
}

// The CRC of every valid receive address, which the MAC matches jumbo frames against.
void WriteAddressCrcs(vesk_hw* hw) {
    for (u32 i = 0; i < hw->mac.rar_count; i++) {
        const u32 high = vesk_read_reg(hw, VESK_RX_ADDR_HIGH0 + 8 * i);
        // The CRC register of an entry without a valid address is not written and keeps its old
        // content.
        if ((high & VESK_RX_ADDR_VALID) == 0) {
            continue;
        }
        const u32 low = vesk_read_reg(hw, VESK_RX_ADDR_LOW0 + 8 * i);
        // The address bytes are stored lowest first, four in the low register and two in the high
        // one. Example: low 0x3C2B1A00 and high bits 0x5E4D give 00 1A 2B 3C 4D 5E. Address
        // registers are 8 bytes apart per entry, CRC registers 4.
        const u8 address[6] = {static_cast<u8>(low), static_cast<u8>(low >> 8), static_cast<u8>(low >> 16),
                               static_cast<u8>(low >> 24), static_cast<u8>(high), static_cast<u8>(high >> 8)};
        vesk_write_reg(hw, VESK_HUB_RX_DA_CRC + 4 * i, vesk_calc_rx_da_crc(address));
    }
}

// Expects the receive path to be off. The CRCs and the PHY's copy of the addresses are written
// before the MAC is switched, so that both are in place when jumbo frames arrive.
s32 JumboOn(vesk_hw* hw) {
    WriteAddressCrcs(hw);
    vesk_copy_rx_addrs_to_phy_g116(hw);
    u32 ctrl = vesk_read_reg(hw, VESK_HUB_JUMBO_CTRL);
    vesk_write_reg(hw, VESK_HUB_JUMBO_CTRL, (ctrl & ~VESK_HUB_JUMBO_CTRL_BIT14) | VESK_HUB_JUMBO_CTRL_BITS_17_15);
    vesk_write_reg(hw, VESK_RCTL, vesk_read_reg(hw, VESK_RCTL) | VESK_RCTL_BIT26);

    // From here on each step runs only if the one before succeeded. Steps already done are not
    // rolled back, so an error leaves a mixture of old and new settings.
    s32 status = ModifyDvlk(hw, VESK_DVLK_CTRL, 0xFFFF, VESK_DVLK_CTRL_JUMBO);
    if (status == VESK_OK) {
        status = ModifyDvlk(hw, VESK_DVLK_HD_CTRL, static_cast<u16>(~VESK_DVLK_HD_CTRL_MASK), VESK_DVLK_HD_CTRL_VALUE);
    }
    if (status == VESK_OK) {
        status = ModifyPhy(hw, VESK_HUB_JUMBO_PHY_23, static_cast<u16>(~VESK_HUB_JUMBO_PHY_23_MASK),
                           VESK_HUB_JUMBO_PHY_23_ON);
    }
    if (status == VESK_OK) {
        status = ModifyPhy(hw, VESK_HUB_JUMBO_PHY_16, static_cast<u16>(~VESK_HUB_JUMBO_PHY_16_BIT13), 0);
    }
    if (status == VESK_OK) {
        status = ModifyPhy(hw, VESK_HUB_IPG_PHY, static_cast<u16>(~VESK_HUB_IPG_PHY_MASK),
                           VESK_HUB_IPG_PHY_JUMBO << VESK_HUB_IPG_PHY_SHIFT);
    }
    if (status == VESK_OK) {
        status = Write(hw, VESK_HUB_JUMBO_PHY_776_23, VESK_HUB_JUMBO_PHY_776_23_ON);
    }
    if (status == VESK_OK) {
        status = ModifyPhy(hw, VESK_HUB_PM_CTRL, 0xFFFF, VESK_HUB_PM_CTRL_JUMBO);
    }
    return status;
}

// Walks the same registers as JumboOn in the same order, with the normal values. The address CRCs
// stay in place.
s32 JumboOff(vesk_hw* hw) {
    const u32 ctrl = vesk_read_reg(hw, VESK_HUB_JUMBO_CTRL);
    vesk_write_reg(hw, VESK_HUB_JUMBO_CTRL, ctrl & ~(VESK_HUB_JUMBO_CTRL_BIT14 | VESK_HUB_JUMBO_CTRL_BITS_17_15));
    vesk_write_reg(hw, VESK_RCTL, vesk_read_reg(hw, VESK_RCTL) & ~VESK_RCTL_BIT26);

    s32 status = ModifyDvlk(hw, VESK_DVLK_CTRL, static_cast<u16>(~VESK_DVLK_CTRL_JUMBO), 0);
    if (status == VESK_OK) {
        // This field gets the same value in both directions, unlike the settings around it.
        status = ModifyDvlk(hw, VESK_DVLK_HD_CTRL, static_cast<u16>(~VESK_DVLK_HD_CTRL_MASK), VESK_DVLK_HD_CTRL_VALUE);
    }
    if (status == VESK_OK) {
        status = ModifyPhy(hw, VESK_HUB_JUMBO_PHY_23, static_cast<u16>(~VESK_HUB_JUMBO_PHY_23_MASK), 0);
    }
    if (status == VESK_OK) {
        // Inverse polarity: this bit is set for normal frames and cleared for jumbo frames.
        status = ModifyPhy(hw, VESK_HUB_JUMBO_PHY_16, 0xFFFF, VESK_HUB_JUMBO_PHY_16_BIT13);
    }
    if (status == VESK_OK) {
        status = ModifyPhy(hw, VESK_HUB_IPG_PHY, static_cast<u16>(~VESK_HUB_IPG_PHY_MASK),
                           VESK_HUB_IPG_PHY_NORMAL << VESK_HUB_IPG_PHY_SHIFT);
    }
    if (status == VESK_OK) {
        status = Write(hw, VESK_HUB_JUMBO_PHY_776_23, VESK_HUB_JUMBO_PHY_776_23_OFF);
    }
    if (status == VESK_OK) {
        status = ModifyPhy(hw, VESK_HUB_PM_CTRL, static_cast<u16>(~VESK_HUB_PM_CTRL_JUMBO), 0);
    }
    return status;
}

} // namespace

s32 vesk_qtu_jumbo_workaround_g116(vesk_hw* hw, bool enable) {
    VESK_ENTER();
    if (hw->mac.type < vesk_g120) {
        return VESK_OK;
    }
    // The receive path stays off while the MAC, the Duvlink and the PHY are switched over.
    u16 rx = 0;
    s32 status = Read(hw, VESK_HUB_RX_CTRL, &rx);
    if (status != VESK_OK) {
        return status;
    }
    status = Write(hw, VESK_HUB_RX_CTRL, static_cast<u16>(rx | VESK_HUB_RX_CTRL_OFF));
    if (status != VESK_OK) {
        return status;
    }
    status = enable ? JumboOn(hw) : JumboOff(hw);
    // After a failed switch-over the receive path is left off, so no frames are taken in with the
    // MAC, Duvlink and PHY set differently. A later call that succeeds turns it on again.
    if (status != VESK_OK) {
        return status;
    }
    // The off bit is cleared explicitly because rx may already have contained it, for example
    // after an earlier call that failed. Writing rx back unchanged would then leave receive off.
    return Write(hw, VESK_HUB_RX_CTRL, static_cast<u16>(rx & ~VESK_HUB_RX_CTRL_OFF));
}
