// PHY access and configuration of the hub LAN controllers (MAC types 19 to 27).
//
// The PHY's management interface is shared with the manageability firmware and with the hardware's own
// automatic PHY configuration; the software flag (EXTCNF_CTRL bit 5) serialises them. Every sequence here
// that touches the PHY takes the flag first and gives it back at the end; the "locked" register routines
// expect it taken. After every PHY reset the post-reset steps load the LAN-connected-device configuration
// from the NVM, the OEM bits and the SMBus address, and run the PHY-model workarounds.
#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_hub.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

constexpr u32 kSwFlagFreePolls = 100;   // 1 ms apart: the flag must come free within 100 ms
constexpr u32 kSwFlagGrantPolls = 1000; // 1 ms apart: the flag must read set within 1000 ms
constexpr u32 kPhyAccessAttempts = 2;
constexpr u32 kLanPhyPcDonePolls = 21; // 5 ms apart
// Compared with hw->device_id in vesk_post_phy_reset_g116, where a match adds the tuning writes on
// top of the workarounds chosen by MAC type.
constexpr u16 kTestDevicePhyTuning = 0xF0FE;
constexpr u16 kSwConfigDeviceA = 0x104A;
constexpr u16 kSwConfigDeviceB = 0x104B;

void MutexReleaseNote() {
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Shared code requesting mutex release, we ignore");
}

// A missing check_reset_block operation counts as "not blocked", and so does VESK_OK; every other
// status means the PHY must not be reset now. Callers use it before anything that would drop the
// link or repower the PHY.
bool ResetBlocked(vesk_hw* hw) {
    return hw->phy.ops.check_reset_block != nullptr && hw->phy.ops.check_reset_block(hw) != VESK_OK;
}

// Without an acquire operation this fails with VESK_E_CONFIG, so a sequence that checks the result
// stops before it touches the PHY unserialised.
s32 Acquire(vesk_hw* hw) {
    return hw->phy.ops.acquire != nullptr ? hw->phy.ops.acquire(hw) : VESK_E_CONFIG;
}

void Release(vesk_hw* hw) {
    if (hw->phy.ops.release != nullptr) {
        hw->phy.ops.release(hw);
    }
}

// For use only between Acquire and Release. Read and Write below go through the ordinary
// operations and belong outside that span.
s32 ReadLocked(vesk_hw* hw, u32 offset, u16* data) {
    return hw->phy.ops.read_reg_locked != nullptr ? hw->phy.ops.read_reg_locked(hw, offset, data)
                                                  : VESK_E_CONFIG;
}

s32 WriteLocked(vesk_hw* hw, u32 offset, u16 data) {
    return hw->phy.ops.write_reg_locked != nullptr ? hw->phy.ops.write_reg_locked(hw, offset, data)
                                                   : VESK_E_CONFIG;
}

s32 Read(vesk_hw* hw, u32 offset, u16* data) {
    return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, offset, data) : VESK_E_CONFIG;
}

s32 Write(vesk_hw* hw, u32 offset, u16 data) {
    return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, offset, data) : VESK_E_CONFIG;
}

bool FirmwareValid(vesk_hw* hw) {
    return (vesk_read_reg(hw, VESK_FWSM) & VESK_FWSM_FW_VALID) != 0;
}

// Writes {register 16, register 17} pairs through write_reg, stopping at the first failure.
s32 WritePairs(vesk_hw* hw, const u16 (*pairs)[2], u32 count) {
    for (u32 i = 0; i < count; i++) {
        s32 status = Write(hw, VESK_HUB_EMI_ADDR, pairs[i][0]);
        if (status == VESK_OK) {
            status = Write(hw, VESK_HUB_EMI_DATA, pairs[i][1]);
        }
        if (status != VESK_OK) {
            return status;
        }
    }
    return VESK_OK;
}

// One attempt at the identifier through the locked reads; false when a read fails or reads all ones.
bool ReadIdentifier(vesk_hw* hw, u32* id, u16* low, s32* status) {
    // *low keeps the raw second word, because the caller takes the revision from its low bits
    // while *id has them masked off. *id is written only on success, so a failed attempt leaves
    // the caller's value alone.
    u16 high = 0;
    *status = ReadLocked(hw, VESK_PHY_ID1, &high);
    if (*status != VESK_OK || high == 0xFFFF) {
        return false;
    }
    *status = ReadLocked(hw, VESK_PHY_ID2, low);
    if (*status != VESK_OK || *low == 0xFFFF) {
        return false;
    }
    *id = (static_cast<u32>(high) << VESK_PHY_ID_SHIFT) | (*low & ~VESK_PHY_ID2_REVISION_MASK & 0xFFFFu);
    return true;
}

} // namespace

// ---- software flag
// -------------------------------------------------------------------------------------------

s32 vesk_acquire_swflag_g116(vesk_hw* hw) {
    VESK_ENTER();
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Shared code requesting mutex acquire, we ignore");
    s32 status = VESK_OK;
    u32 ctrl = 0;
    u32 polls = 0;
    // This phase only waits for the current owner to let go. ctrl keeps the last value read, and
    // the request below is built from it so that the register's other bits go back unchanged.
    for (; polls < kSwFlagFreePolls; polls++) {
        ctrl = vesk_read_reg(hw, VESK_EXT_CONFIG_CTRL);
        if ((ctrl & VESK_EXT_CONFIG_CTRL_SWFLAG) == 0) {
            break;
        }
        HwaDelayMilliseconds(1);
    }
    // polls reaches the limit only when no pass left the loop early, so equality means the flag
    // was still set at the 100th read.
    if (polls == kSwFlagFreePolls) {
        VESK_MSG("SW has already locked the resource.\n");
        status = VESK_E_CONFIG;
    } else {
        ctrl |= VESK_EXT_CONFIG_CTRL_SWFLAG;
        vesk_write_reg(hw, VESK_EXT_CONFIG_CTRL, ctrl);
        // Writing the bit is only a request. Ownership counts from the moment the bit reads back
        // as set, since firmware or hardware can hold the resource and keep the write from taking
        // effect.
        for (polls = 0; polls < kSwFlagGrantPolls; polls++) {
            ctrl = vesk_read_reg(hw, VESK_EXT_CONFIG_CTRL);
            if ((ctrl & VESK_EXT_CONFIG_CTRL_SWFLAG) != 0) {
                break;
            }
            HwaDelayMilliseconds(1);
        }
        if (polls == kSwFlagGrantPolls) {
            VESK_MSG("Failed to acquire the semaphore, FW or HW has it: FWSM=0x%8.8x EXTCNF_CTRL=0x%8.8x)\n",
                     vesk_read_reg(hw, VESK_FWSM), ctrl);
            // The request is withdrawn on timeout. Left in place, it could be granted later to a
            // caller that has already given up and will never release it.
            vesk_write_reg(hw, VESK_EXT_CONFIG_CTRL, ctrl & ~VESK_EXT_CONFIG_CTRL_SWFLAG);
            status = VESK_E_CONFIG;
        }
    }
    if (status != VESK_OK) {
        MutexReleaseNote();
    }
    return status;
}

void vesk_release_swflag_g116(vesk_hw* hw) {
    VESK_ENTER();
    // The flag is cleared only if it still reads set; otherwise something else has dropped it
    // already, which is logged, and the register is not written.
    const u32 ctrl = vesk_read_reg(hw, VESK_EXT_CONFIG_CTRL);
    if ((ctrl & VESK_EXT_CONFIG_CTRL_SWFLAG) != 0) {
        vesk_write_reg(hw, VESK_EXT_CONFIG_CTRL, ctrl & ~VESK_EXT_CONFIG_CTRL_SWFLAG);
    } else {
        VESK_MSG("Semaphore unexpectedly released by sw/fw/hw\n");
    }
    MutexReleaseNote();
}

// ---- EMI registers, slow management interface, gating -----------------------------------------------------

s32 __vesk_access_emi_reg_locked(vesk_hw* hw, u16 address, u16* data, bool read) {
    VESK_ENTER();
    const s32 status = WriteLocked(hw, VESK_HUB_EMI_ADDR, address);
    if (status != VESK_OK) {
        return status;
    }
    return read ? ReadLocked(hw, VESK_HUB_EMI_DATA, data) : WriteLocked(hw, VESK_HUB_EMI_DATA, *data);
}

s32 vesk_read_emi_reg_locked(vesk_hw* hw, u16 address, u16* data) {
    VESK_ENTER();
    return __vesk_access_emi_reg_locked(hw, address, data, true);
}

s32 vesk_write_emi_reg_locked(vesk_hw* hw, u16 address, u16 data) {
    VESK_ENTER();
    return __vesk_access_emi_reg_locked(hw, address, &data, false);
}

// Sets the slow-mode bit by read-modify-write through the ordinary register operations, so call it
// without the software flag held; PhyAccessible gives the flag up first for this reason.
s32 vesk_set_mdio_slow_mode_qrd(vesk_hw* hw) {
    VESK_ENTER();
    u16 value = 0;
    s32 status = Read(hw, VESK_HUB_PHY_REG_769_16, &value);
    if (status != VESK_OK) {
        return status;
    }
    return Write(hw, VESK_HUB_PHY_REG_769_16, static_cast<u16>(value | VESK_HUB_MDIO_SLOW));
}

void vesk_gate_hw_phy_config_g116(vesk_hw* hw, bool gate) {
    VESK_ENTER();
    if (hw->mac.type < vesk_g120) {
        return;
    }
    // This register also holds the software flag. Starting from a fresh read keeps the flag, and
    // the other bits, as they stand while only the gate bit changes.
    u32 ctrl = vesk_read_reg(hw, VESK_EXT_CONFIG_CTRL);
    if (gate) {
        ctrl |= VESK_EXT_CONFIG_CTRL_GATE_PHY_CFG;
    } else {
        ctrl &= ~VESK_EXT_CONFIG_CTRL_GATE_PHY_CFG;
    }
    vesk_write_reg(hw, VESK_EXT_CONFIG_CTRL, ctrl);
}

// ---- LANPHYPC power cycle and PHY bring-up
// -----------------------------------------------------------------

void vesk_toggle_lanphypc_g121(vesk_hw* hw) {
    VESK_ENTER();
    const u32 bits = vesk_read_reg(hw, VESK_HUB_RESET_BITS);
    vesk_write_reg(hw, VESK_HUB_RESET_BITS, (bits & ~VESK_HUB_RESET_BITS_MASK) | VESK_HUB_RESET_BITS_VALUE);

    u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    ctrl |= VESK_CTRL_LANPHYPC_OVERRIDE;
    ctrl &= ~VESK_CTRL_LANPHYPC_VALUE;
    vesk_write_reg(hw, VESK_CTRL, ctrl);
    // The flush pushes the write out to the device before the delay starts; otherwise a posted
    // write could shorten the low pulse.
    vesk_write_flush(hw);
    HwaDelayMilliseconds(1);
    ctrl &= ~(VESK_CTRL_LANPHYPC_OVERRIDE | VESK_CTRL_LANPHYPC_VALUE);
    vesk_write_reg(hw, VESK_CTRL, ctrl);
    vesk_write_flush(hw);

    // MAC types up to g120 get a fixed 50 ms wait. Later types poll a done bit, at most 21 * 5 =
    // 105 ms, and then wait another 30 ms whether or not the bit appeared.
    if (hw->mac.type <= vesk_g120) {
        HwaDelayMilliseconds(50);
        return;
    }
    for (u32 i = 0; i < kLanPhyPcDonePolls; i++) {
        HwaDelayMilliseconds(5);
        if ((vesk_read_reg(hw, VESK_CTRL_EXT) & VESK_CTRL_EXT_LANPHYPC_DONE) != 0) {
            break;
        }
    }
    HwaDelayMilliseconds(30);
}

namespace {

// The reachability check; `*held` turns false when, on MAC types up to 23, the flag given up for the slow
// identifier read could not be taken back: the caller then holds nothing and must not release.
bool PhyAccessible(vesk_hw* hw, bool* held) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "vesk_phy_is_accessible_g119");
    vesk_phy_state& phy = hw->phy;
    u32 id = 0;
    u16 low = 0;
    s32 status = VESK_OK;
    bool read = false;
    // The second attempt runs only when the first one failed or read all ones, so a single bad
    // access does not condemn a working PHY.
    for (u32 attempt = 0; attempt < kPhyAccessAttempts && !read; attempt++) {
        read = ReadIdentifier(hw, &id, &low, &status);
    }

    bool reachable = false;
    // A match with the stored identifier proves the PHY reachable. With nothing stored yet (id 0),
    // the value just read is adopted together with its revision. A different identifier falls
    // through to the handling by MAC type below.
    if (read && phy.id != 0 && phy.id == id) {
        reachable = true;
    } else if (read && phy.id == 0) {
        phy.id = id;
        phy.revision = low & VESK_PHY_ID2_REVISION_MASK;
        reachable = true;
    }

    // Identifier registers that read all ones come from a PHY that does not answer, even when the access
    // itself reported no error: that is never a reachable PHY, and its identifier is not learnt.
    if (!reachable) {
        // Up to g120 a failed or mismatching read gets another try in slow management mode. Those
        // calls use the ordinary register access, hence the flag is released around them. On later
        // types a readable identifier that merely differs from the stored one still counts as
        // reachable, and the stored one stays.
        if (hw->mac.type <= vesk_g120) {
            const u32 knownId = phy.id;
            const u32 knownRevision = phy.revision;
            Release(hw);
            status = vesk_set_mdio_slow_mode_qrd(hw);
            if (status == VESK_OK) {
                status = vesk_get_phy_id(hw);
            }
            // vesk_get_phy_id may have left 0 or the absent marker in phy.id. The earlier identity
            // is put back so that a PHY that is silent for the moment does not erase what is known
            // about it.
            if (status == VESK_OK && (phy.id == 0 || phy.id == VESK_PHY_ID_ABSENT)) {
                phy.id = knownId;
                phy.revision = knownRevision;
                status = VESK_E_PHY;
            }
            // The flag is taken again even when the slow read failed, because the caller entered
            // with it held and will release it. Only a failure here changes *held.
            const s32 taken = Acquire(hw);
            *held = taken == VESK_OK;
            if (status != VESK_OK || taken != VESK_OK) {
                return false;
            }
        } else if (!read) {
            return false;
        }
    }

    // The PHY answers, so with no valid firmware SMBus mode is no longer forced: first in the
    // PHY's own register, then in the MAC's CTRL_EXT. A failed PHY access here is ignored and does
    // not change the answer.
    if (hw->mac.type >= vesk_g121 && !FirmwareValid(hw)) {
        u16 value = 0;
        if (ReadLocked(hw, VESK_HUB_SMBUS_CTRL, &value) == VESK_OK) {
            (void)WriteLocked(hw, VESK_HUB_SMBUS_CTRL, static_cast<u16>(value & ~VESK_HUB_SMBUS_CTRL_FORCE));
        }
        vesk_write_reg(hw, VESK_CTRL_EXT, vesk_read_reg(hw, VESK_CTRL_EXT) & ~VESK_CTRL_EXT_FORCE_SMBUS);
    }
    return true;
}

} // namespace

// Expects the software flag to be held. The loss of the flag is not passed on, and it can happen
// only on MAC types up to g120; MakePhyReachable therefore calls this form for g121 and later and
// PhyAccessible directly where g120 is possible.
bool vesk_phy_is_accessible_g119(vesk_hw* hw) {
    bool held = true;
    return PhyAccessible(hw, &held);
}

namespace {

// Steps 2 to 4 of the bring-up: find the PHY reachable, forcing SMBus mode and power-cycling it when
// not. Returns the status for the rest of the bring-up; `*held` false (with the acquire's failure) when
// the flag was lost on the way.
s32 MakePhyReachable(vesk_hw* hw, u32 fwsm, bool* held) {
    // For g121 and later the escalation is: probe as is, force SMBus mode in the MAC and probe,
    // power-cycle and probe, drop the forced mode and probe a last time. g120 has one probe before
    // the power cycle and none after it; g119 has no probe at all.
    const vesk_mac_type type = hw->mac.type;
    if (type < vesk_g119) {
        return VESK_OK;
    }
    if (type >= vesk_g121) {
        if (vesk_phy_is_accessible_g119(hw)) {
            return VESK_OK;
        }
        vesk_write_reg(hw, VESK_CTRL_EXT, vesk_read_reg(hw, VESK_CTRL_EXT) | VESK_CTRL_EXT_FORCE_SMBUS);
        HwaDelayMilliseconds(50);
    }
    // This is the first probe for g120 and the second for g121 and later, now with SMBus mode
    // forced. It passes held through because on g120 the flag can be lost inside.
    if (type >= vesk_g120 && PhyAccessible(hw, held)) {
        return VESK_OK;
    }
    // Without the flag the power cycle below would disturb whoever owns the PHY now, so the
    // sequence ends here.
    if (!*held) {
        return VESK_E_CONFIG;
    }
    // On g119 valid firmware is reason enough to leave the PHY powered as it is. fwsm is the value
    // the caller read at the start, not a fresh one.
    if (type == vesk_g119 && (fwsm & VESK_FWSM_FW_VALID) != 0) {
        return VESK_OK;
    }
    if (ResetBlocked(hw)) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Required LANPHYPC toggle blocked by Vigil\n",
                            "vesk_init_phy_workarounds_g119");
        return VESK_E_PHY;
    }
    vesk_toggle_lanphypc_g121(hw);
    // Up to g120 the power cycle itself counts as success; a PHY that stays silent shows up only
    // in the accesses that follow.
    if (type <= vesk_g120) {
        return VESK_OK;
    }
    if (vesk_phy_is_accessible_g119(hw)) {
        return VESK_OK;
    }
    // The PHY may have come back in its normal mode, where a MAC that still forces SMBus cannot
    // reach it. The force is removed for one last probe before giving up.
    vesk_write_reg(hw, VESK_CTRL_EXT, vesk_read_reg(hw, VESK_CTRL_EXT) & ~VESK_CTRL_EXT_FORCE_SMBUS);
    if (vesk_phy_is_accessible_g119(hw)) {
        return VESK_OK;
    }
    return VESK_E_PHY;
}

} // namespace

// Brings the PHY from an unknown state to a reset, reachable one. Call it without the software
// flag held: it takes the flag for the probing, releases it, and only then runs the generic PHY
// reset.
s32 vesk_init_phy_workarounds_g119(vesk_hw* hw) {
    VESK_ENTER();
    // One snapshot of the firmware state serves the whole bring-up, so the decisions below agree
    // with each other even if the register changes meanwhile.
    const u32 fwsm = vesk_read_reg(hw, VESK_FWSM);
    // The gate closes before the first PHY access so that the hardware's automatic configuration
    // cannot run in the middle of the sequence. On types before g120 the call does nothing.
    vesk_gate_hw_phy_config_g116(hw, true);

    s32 status = Acquire(hw);
    if (status != VESK_OK) {
        VESK_MSG("Failed to initialize PHY flow\n");
    } else {
        bool held = true;
        status = MakePhyReachable(hw, fwsm, &held);
        if (!held) {
            // The flag went to another owner: nothing more is done here and nothing is released.
            VESK_MSG("Failed to initialize PHY flow\n");
        } else {
            // This runs whenever the flag is still held, even if the PHY was not reached, and its
            // register accesses cannot alter status.
            if (hw->mac.type >= vesk_g121 && !hw->chip_data.g116.eee_off &&
                (fwsm & VESK_FWSM_FW_VALID) == 0) {
                HwaDelayMilliseconds(1);
                u16 lpi = 0;
                if (ReadLocked(hw, VESK_HUB_LPI_CTRL, &lpi) == VESK_OK &&
                    (lpi & VESK_HUB_LPI_CTRL_BIT12) != 0) {
                    (void)WriteLocked(hw, VESK_HUB_LPI_CTRL,
                                      static_cast<u16>(lpi & ~VESK_HUB_LPI_CTRL_BIT12));
                }
            }
            Release(hw);
        }

        // A lost flag has left VESK_E_CONFIG in status, so the reset is skipped in that case too.
        // A blocked reset is not an error here: the function then returns the VESK_OK it already
        // has.
        if (status == VESK_OK && !ResetBlocked(hw)) {
            status = vesk_phy_hw_reset_generic(hw);
            if (status == VESK_OK) {
                // The block check is repeated after the reset and becomes the result, so a PHY
                // that is blocked by then is reported to the caller.
                status =
                    hw->phy.ops.check_reset_block != nullptr ? hw->phy.ops.check_reset_block(hw) : VESK_OK;
            }
        }
    }

    // Placed outside the success path: on g120 without valid firmware the gate closed at the top
    // is opened again even after a failure.
    if (hw->mac.type == vesk_g120 && (fwsm & VESK_FWSM_FW_VALID) == 0) {
        HwaDelayMilliseconds(10);
        vesk_gate_hw_phy_config_g116(hw, false);
    }
    return status;
}

// ---- PHY reset and the steps after it
// ------------------------------------------------------------------------

s32 vesk_phy_hw_reset_g116(vesk_hw* hw) {
    VESK_ENTER();
    // On g120 without firmware the automatic configuration must not start as soon as the reset
    // ends. vesk_post_phy_reset_g116 opens the gate again after the software has loaded its own
    // configuration.
    if (hw->mac.type == vesk_g120 && !FirmwareValid(hw)) {
        vesk_gate_hw_phy_config_g116(hw, true);
    }
    const s32 status = vesk_phy_hw_reset_generic(hw);
    if (status != VESK_OK) {
        return status;
    }
    return vesk_post_phy_reset_g116(hw);
}

// Order matters: the model workarounds come first, then the configuration from the NVM, then the
// OEM bits. Call it without the software flag held, since the steps take and release it
// themselves. A blocked reset returns VESK_OK with nothing done.
s32 vesk_post_phy_reset_g116(vesk_hw* hw) {
    VESK_ENTER();
    if (ResetBlocked(hw)) {
        return VESK_OK;
    }
    HwaDelayMilliseconds(10);

    s32 status = VESK_OK;
    if (hw->mac.type == vesk_g119) {
        status = vesk_qrd_phy_workarounds_g116(hw);
    } else if (hw->mac.type == vesk_g120) {
        status = vesk_qtu_phy_workarounds_g116(hw);
    }
    if (status == VESK_OK && hw->device_id == kTestDevicePhyTuning) {
        status = vesk_qrd_phy_tuning_workaround_g116(hw);
    }
    if (status != VESK_OK) {
        return status;
    }

    if (hw->mac.type >= vesk_g119) {
        u16 value = 0;
        status = Read(hw, VESK_HUB_PORT_GEN_CFG, &value);
        if (status == VESK_OK) {
            status = Write(hw, VESK_HUB_PORT_GEN_CFG, static_cast<u16>(value & ~VESK_HUB_PORT_GEN_CFG_BIT4));
        }
        if (status != VESK_OK) {
            return status;
        }
    }

    // The OEM bits follow the NVM configuration so that the state derived from PHY_CTRL is written
    // last. true selects the settings for the D0 power state.
    status = vesk_sw_lcd_config_g116(hw);
    if (status == VESK_OK) {
        status = vesk_oem_bits_config_g116(hw, true);
    }
    if (status == VESK_OK && hw->mac.type == vesk_g120) {
        if (!FirmwareValid(hw)) {
            HwaDelayMilliseconds(10);
            vesk_gate_hw_phy_config_g116(hw, false);
        }
        if (Acquire(hw) == VESK_OK) {
            status = vesk_write_emi_reg_locked(hw, 0x4805, 0x1387);
            Release(hw);
        }
    }
    return status;
}

// Copies a table of register writes from the NVM into the PHY, when the hardware does not do so
// itself. MAC types g117 and g118, and g116 with another PHY type, return VESK_OK untouched.
s32 vesk_sw_lcd_config_g116(vesk_hw* hw) {
    VESK_ENTER();
    const vesk_mac_type type = hw->mac.type;
    u32 select = 0;
    // select is the configuration bit that must be set before software may load the table; on g116
    // it depends on the device.
    if (type == vesk_g116 && hw->phy.type == vesk_phy_qep_3) {
        select = hw->device_id == kSwConfigDeviceA || hw->device_id == kSwConfigDeviceB
                     ? VESK_HUB_CONFIG_SW_CONFIG
                     : VESK_HUB_CONFIG_SW_CONFIG_HUB;
    } else if (type >= vesk_g119 && type <= vesk_hubrix_next) {
        select = VESK_HUB_CONFIG_SW_CONFIG_HUB;
    } else {
        return VESK_OK;
    }

    s32 status = Acquire(hw);
    if (status != VESK_OK) {
        return status;
    }
    const u32 ctrl = vesk_read_reg(hw, VESK_EXT_CONFIG_CTRL);
    const u32 length = (vesk_read_reg(hw, VESK_EXT_CONFIG_SIZE) & VESK_EXT_CONFIG_SIZE_LENGTH_MASK) >>
                       VESK_EXT_CONFIG_SIZE_LENGTH_SHIFT;
    const bool selected = (vesk_read_reg(hw, VESK_HUB_CONFIG_BITS) & select) != 0;
    const bool hardwareWrites = type < vesk_g120 && (ctrl & VESK_EXT_CONFIG_CTRL_LCD_WRITE_ENABLE) != 0;
    // Each of these means there is nothing for software to write: the configuration bit is clear,
    // the hardware does the writes itself (considered only before g120), or the table is empty.
    // All three count as success.
    if (!selected || hardwareWrites || length == 0) {
        Release(hw);
        return VESK_OK;
    }

    const u32 base = (ctrl & VESK_EXT_CONFIG_CTRL_POINTER_MASK) >> VESK_EXT_CONFIG_CTRL_POINTER_SHIFT;
    if ((type == vesk_g119 && (ctrl & VESK_EXT_CONFIG_CTRL_OEM_WRITE_ENABLE) == 0) || type >= vesk_g120) {
        status = vesk_write_smbus_addr(hw);
        if (status == VESK_OK) {
            const u32 led = vesk_read_reg(hw, VESK_LED_CTRL);
            status = vesk_write_phy_reg_qrd_locked(hw, VESK_HUB_LED_CONFIG, static_cast<u16>(led));
        }
    }

    // Pairs of {data, address}; the address 0x1F makes the data the page of the pairs that follow.
    u32 page = 0;
    // The pointer counts dwords while the NVM reads take word offsets, hence the doubling. With
    // base 0x20 the table starts at word 0x40, and entry 3 has its data in word 0x46 and its
    // address in word 0x47.
    const u32 start = base * 2;
    for (u32 i = 0; status == VESK_OK && i < length; i++) {
        u16 data = 0;
        u16 address = 0;
        if (hw->nvm.ops.read == nullptr) {
            status = VESK_E_CONFIG;
            break;
        }
        // Reading the NVM with the software flag held does not deadlock, because the NVM layer's
        // own acquire takes no lock. A failed read ends the loop, and the registers written up to
        // then keep their new values.
        status = hw->nvm.ops.read(hw, static_cast<u16>(start + 2 * i), 1, &data);
        if (status == VESK_OK) {
            status = hw->nvm.ops.read(hw, static_cast<u16>(start + 2 * i + 1), 1, &address);
        }
        if (status != VESK_OK) {
            break;
        }
        // A page entry uses up one of the length entries but writes nothing. For example {0x0300,
        // 0x1F} followed by {0x1234, 0x10} causes one write: 0x1234 to register 0x10 combined with
        // page 0x0300, that is 0x0310. The page stays in force until the next page entry.
        if (address == VESK_HUB_LCD_PAGE_ADDRESS) {
            page = data;
            continue;
        }
        status = WriteLocked(hw, (address & VESK_PHY_REG_MASK) | page, data);
    }
    Release(hw);
    return status;
}

// Mirrors the gigabit-disable and low-power link-up settings of the MAC's PHY_CTRL into the PHY
// for the given power state. Types up to g118 have nothing to do.
s32 vesk_oem_bits_config_g116(vesk_hw* hw, bool d0_state) {
    VESK_ENTER();
    const vesk_mac_type type = hw->mac.type;
    if (type <= vesk_g118) {
        return VESK_OK;
    }
    s32 status = Acquire(hw);
    if (status != VESK_OK) {
        return status;
    }
    // On g119 this bit leaves the OEM bits to the hardware, so software keeps away from them.
    if (type == vesk_g119 &&
        (vesk_read_reg(hw, VESK_EXT_CONFIG_CTRL) & VESK_EXT_CONFIG_CTRL_OEM_WRITE_ENABLE) != 0) {
        Release(hw);
        return VESK_OK;
    }
    if ((vesk_read_reg(hw, VESK_HUB_CONFIG_BITS) & VESK_HUB_CONFIG_SW_CONFIG_HUB) != 0) {
        const u32 phyCtrl = vesk_read_reg(hw, VESK_PHY_CTRL);
        u16 oem = 0;
        status = ReadLocked(hw, VESK_HUB_OEM_BITS, &oem);
        if (status == VESK_OK) {
            // Both bits are cleared first and then rebuilt from PHY_CTRL, so a setting that has
            // been switched off there also disappears from the PHY.
            oem = static_cast<u16>(oem & ~(VESK_HUB_OEM_GBE_DISABLE | VESK_HUB_OEM_LPLU));
            if (d0_state) {
                if ((phyCtrl & VESK_PHY_CTRL_GBE_DISABLE) != 0) {
                    oem |= VESK_HUB_OEM_GBE_DISABLE;
                }
                if ((phyCtrl & VESK_PHY_CTRL_D0_LPLU) != 0) {
                    oem |= VESK_HUB_OEM_LPLU;
                }
            } else {
                // Outside D0 either form of each bit is enough. With only the non-D0
                // gigabit-disable bit set, gigabit stays on in D0 and goes off in the lower
                // states.
                if ((phyCtrl & (VESK_PHY_CTRL_GBE_DISABLE | VESK_PHY_CTRL_NON_D0_GBE_DISABLE)) != 0) {
                    oem |= VESK_HUB_OEM_GBE_DISABLE;
                }
                if ((phyCtrl & (VESK_PHY_CTRL_D0_LPLU | VESK_PHY_CTRL_NON_D0_LPLU)) != 0) {
                    oem |= VESK_HUB_OEM_LPLU;
                }
            }
            // A new speed limit reaches the link only through a fresh negotiation. On g119 it is
            // restarted only for D0, and on no type while a PHY reset is blocked.
            if ((d0_state || type > vesk_g119) && !ResetBlocked(hw)) {
                oem |= VESK_HUB_OEM_RESTART_AN;
            }
            status = WriteLocked(hw, VESK_HUB_OEM_BITS, oem);
        }
    }
    Release(hw);
    return status;
}

// Puts the SMBus address from the strap register into the PHY. The caller must hold the software
// flag, because both PHY accesses are the locked kind.
s32 vesk_write_smbus_addr(vesk_hw* hw) {
    VESK_ENTER();
    const u32 strap = vesk_read_reg(hw, VESK_HUB_STRAP);
    u16 value = 0;
    s32 status = vesk_read_phy_reg_qrd_locked(hw, VESK_HUB_SMBUS_ADDR, &value);
    if (status != VESK_OK) {
        return status;
    }
    value = static_cast<u16>(value & ~VESK_HUB_SMBUS_ADDR_MASK);
    value = static_cast<u16>(value | ((strap & VESK_STRAP_SMBUS_ADDR_MASK) >> VESK_STRAP_SMBUS_ADDR_SHIFT));
    value = static_cast<u16>(value | VESK_HUB_SMBUS_ADDR_VALID | VESK_HUB_SMBUS_ADDR_BIT9);

    if (hw->phy.type == vesk_phy_g132) {
        // The strap holds the frequency plus one, with 0 meaning unsupported. A strap value of 3
        // gives code 2, which clears the low frequency bit and sets the high one. For 0 only a
        // message is printed: the frequency bits stay as read from the PHY and the address is
        // still written.
        const u32 frequency = (strap & VESK_STRAP_SMBUS_FREQ_MASK) >> VESK_STRAP_SMBUS_FREQ_SHIFT;
        if (frequency == 0) {
            VESK_MSG("Unsupported SMB frequency in PHY\n");
        } else {
            const u32 code = frequency - 1;
            value = static_cast<u16>(value & ~(VESK_HUB_SMBUS_ADDR_VALID | VESK_HUB_SMBUS_FREQ_LOW |
                                               VESK_HUB_SMBUS_ADDR_BIT9 | VESK_HUB_SMBUS_FREQ_HIGH));
            value = static_cast<u16>(value | VESK_HUB_SMBUS_ADDR_VALID | VESK_HUB_SMBUS_ADDR_BIT9);
            if ((code & 1) != 0) {
                value |= VESK_HUB_SMBUS_FREQ_LOW;
            }
            if ((code & 2) != 0) {
                value |= VESK_HUB_SMBUS_FREQ_HIGH;
            }
        }
    }
    return vesk_write_phy_reg_qrd_locked(hw, VESK_HUB_SMBUS_ADDR, value);
}

void vesk_power_down_phy_g116(vesk_hw* hw) {
    VESK_ENTER();
    // The PHY stays powered while management traffic may need it or while a reset is blocked. A
    // missing check_mng_mode operation counts as no manageability.
    const bool manageability = hw->mac.ops.check_mng_mode != nullptr && hw->mac.ops.check_mng_mode(hw);
    if (manageability || ResetBlocked(hw)) {
        return;
    }
    vesk_power_down_phy_copper(hw);
}

// ---- PHY-model workarounds
// -----------------------------------------------------------------------------------

s32 vesk_qrd_phy_workarounds_g116(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->mac.type != vesk_g119) {
        return VESK_OK;
    }
    const vesk_phy_state& phy = hw->phy;
    s32 status = VESK_OK;
    if (phy.type == vesk_phy_g137) {
        status = vesk_set_mdio_slow_mode_qrd(hw);
        if (status != VESK_OK) {
            return status;
        }
    }

    // This combination gets two separate treatments, the EMI pairs here and the OEM register
    // writes further down, so the test is kept in one place.
    const bool earlyG137 =
        hw->revision_id == 2 && phy.type == vesk_phy_g137 && (phy.revision == 2 || phy.revision == 3);
    if (earlyG137) {
        static const u16 kPairs[][2] = {{0x8823, 0x18}, {0x8824, 0x16}, {0x8825, 0x1A}, {0x888C, 7},
                                        {0x888D, 7},    {0x888E, 7},    {0x8827, 1},    {0x8835, 1},
                                        {0x8834, 1},    {0x8833, 2}};
        status = WritePairs(hw, kPairs, sizeof(kPairs) / sizeof(kPairs[0]));
        if (status != VESK_OK) {
            return status;
        }
    }

    // The conditions overlap on purpose of the revisions: a g137 PHY of revision 2 on device
    // revision 2 receives the pairs above and these writes as well, while revision 3 receives only
    // the pairs.
    if ((phy.type == vesk_phy_g137 && (phy.revision == 1 || phy.revision == 2)) ||
        (phy.type == vesk_phy_g138 && phy.revision == 1)) {
        status = Write(hw, VESK_HUB_PHY_REG_769_25, 0x4431);
        if (status == VESK_OK) {
            status = Write(hw, VESK_HUB_PHY_REG_770_16, 0xA204);
        }
        if (status != VESK_OK) {
            return status;
        }
    }

    if (phy.type == vesk_phy_g138) {
        if (hw->revision_id < 3) {
            status = Write(hw, VESK_HUB_PHY_REG_3_9, 0x66C0);
            if (status == VESK_OK) {
                status = Write(hw, VESK_HUB_PHY_REG_2_30, 0xFFFF);
            }
            if (status != VESK_OK) {
                return status;
            }
        }
        if (phy.revision < 2) {
            (void)vesk_phy_sw_reset_generic(hw);
            status = Write(hw, VESK_PHY_CONTROL, 0x3140);
            if (status != VESK_OK) {
                return status;
            }
        }
    }

    if (earlyG137) {
        status = Write(hw, VESK_HUB_OEM_BITS, 0x0400);
        if (status == VESK_OK) {
            status = Write(hw, VESK_HUB_OEM_BITS, 0x0400);
        }
        if (status != VESK_OK) {
            return status;
        }
    }

    status = Acquire(hw);
    if (status != VESK_OK) {
        return status;
    }
    // The PHY address is set to 1 before page 0 is selected with a direct MDIC write, and it stays
    // 1 for later accesses. Both happen under the flag so that no other user sees the page change
    // halfway.
    hw->phy.addr = 1;
    status = vesk_write_phy_reg_mdic(hw, VESK_QEP_PAGE_SELECT, 0);
    Release(hw);
    if (status != VESK_OK) {
        return status;
    }

    // Called between two holds of the flag, not inside one; the register steps below take it
    // again.
    status = vesk_k1_gig_workaround_qrd(hw, true);
    if (status != VESK_OK) {
        return status;
    }

    status = Acquire(hw);
    if (status != VESK_OK) {
        return status;
    }
    u16 value = 0;
    status = ReadLocked(hw, VESK_HUB_PORT_GEN_CFG, &value);
    if (status == VESK_OK) {
        // Only the low byte survives: a register value of 0x1234 is written back as 0x0034.
        status = WriteLocked(hw, VESK_HUB_PORT_GEN_CFG, static_cast<u16>(value & 0x00FF));
    }
    if (status == VESK_OK) {
        status = vesk_write_emi_reg_locked(hw, 0x0887, 0x0034);
    }
    Release(hw);
    return status;
}

// Slow mode is set before the flag is taken, since that helper uses the ordinary register access;
// the two EMI writes then share one hold of the flag. The release is reached even when a write
// fails.
s32 vesk_qtu_phy_workarounds_g116(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->mac.type != vesk_g120) {
        return VESK_OK;
    }
    s32 status = vesk_set_mdio_slow_mode_qrd(hw);
    if (status != VESK_OK) {
        return status;
    }
    status = Acquire(hw);
    if (status != VESK_OK) {
        return status;
    }
    status = vesk_write_emi_reg_locked(hw, 0x084F, 0x0034);
    if (status == VESK_OK) {
        status = vesk_write_emi_reg_locked(hw, 0x2411, 0x0005);
    }
    Release(hw);
    return status;
}

s32 vesk_qrd_phy_tuning_workaround_g116(vesk_hw* hw) {
    VESK_ENTER();
    // The same registers and values as in vesk_qrd_phy_workarounds_g116, but applied without
    // looking at PHY type or revision. The first failure stops the loop and leaves the earlier
    // writes in place.
    static const struct {
        u32 reg;
        u16 value;
    } kWrites[] = {{VESK_HUB_PHY_REG_769_25, 0x4431},
                   {VESK_HUB_PHY_REG_770_16, 0xA204},
                   {VESK_HUB_PHY_REG_3_9, 0x66C0},
                   {VESK_HUB_PHY_REG_2_30, 0xFFFF}};
    for (const auto& w : kWrites) {
        const s32 status = Write(hw, w.reg, w.value);
        if (status != VESK_OK) {
            return status;
        }
    }
    return VESK_OK;
}
