// g124-class synchronisation and PHY access.
//
// The ports of one controller share the NVM, the PHY management interfaces and the I2C interface with
// each other and with the manageability firmware. SW_FW_SYNC holds one claim bit per resource for the
// software (bits 15:0) and one for the firmware (bits 31:16); the hardware semaphore (SWSM) only guards
// the read-modify-write of SW_FW_SYNC itself.
#include "hwaprim.h"
#include "vesk_g124.h"
#include "vesk_mac.h"
#include "vesk_mng.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

// Upper limit on the tries made to claim a SW_FW_SYNC resource.
constexpr u32 kSyncAttempts = 200;
// With a 1 ms wait per poll this allows about 100 ms for the firmware's configuration.
constexpr u32 kCfgDonePolls = 100;
constexpr u32 kCfgDoneWaitMs = 1;
constexpr u32 kI2cMaxPhyOffset = 0xFF;
// A script that succeeds blocks its caller for this full second.
constexpr u32 kScriptCommitWaitMs = 1000;

// One step of a script. Register 22 selects the page on these PHYs, so what a step reaches depends
// on the steps before it and the rows cannot be reordered.
struct PhyWrite {
    u16 reg;
    u16 value;
};

// Moves through several pages and ends by selecting page 0 again, which later accesses rely on.
constexpr PhyWrite kM88E1512Script[] = {
    {22, 0x00FF}, {17, 0x214B}, {16, 0x2144}, {17, 0x0C28}, {16, 0x2146}, {17, 0xB233}, {16, 0x214D},
    {17, 0xCC0C}, {16, 0x2159}, {22, 0x00FB}, {7, 0x000D},  {22, 0x0012}, {20, 0x8001}, {22, 0x0000},
};
static_assert(sizeof(kM88E1512Script) / sizeof(kM88E1512Script[0]) == 14, "14 steps");

// Follows the M88E1512 script with two values changed, and adds a write on page 1 before going
// back to page 0.
constexpr PhyWrite kM88E1543Script[] = {
    {22, 0x00FF}, {17, 0x214B}, {16, 0x2144}, {17, 0x0C28}, {16, 0x2146}, {17, 0xB233},
    {16, 0x214D}, {17, 0xDC0C}, {16, 0x2159}, {22, 0x00FB}, {7, 0xC00D},  {22, 0x0012},
    {20, 0x8001}, {22, 0x0001}, {0, 0x9140},  {22, 0x0000},
};
static_assert(sizeof(kM88E1543Script) / sizeof(kM88E1543Script[0]) == 16, "16 steps");

// Writes the script, then commits it with a PHY software reset.
s32 RunPhyScript(vesk_hw* hw, const PhyWrite* script, u32 steps, const char* name) {
    // Both operations are checked before the first write, so an incomplete set-up leaves the PHY
    // untouched instead of changed but not committed.
    if (hw->phy.ops.write_reg == nullptr || hw->phy.ops.sw_reset == nullptr) {
        return VESK_E_CONFIG;
    }
    for (u32 i = 0; i < steps; i++) {
        const s32 status = hw->phy.ops.write_reg(hw, script[i].reg, script[i].value);
        if (status != VESK_OK) {
            // Every later access expects the copper page; a script cut short after it moved away from
            // it puts the page back as well as it can.
            if (i > 0) {
                (void)hw->phy.ops.write_reg(hw, VESK_M88_PAGE_SELECT, VESK_M88_PAGE_COPPER);
            }
            return status;
        }
    }
    // If the commit fails, the function returns without the long wait.
    const s32 status = hw->phy.ops.sw_reset(hw);
    if (status != VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Error committing the PHY changes\n", name);
        return status;
    }
    HwaDelayMilliseconds(kScriptCommitWaitMs);
    return VESK_OK;
}

u32 CfgDoneBit(const vesk_hw* hw) {
    const u32 port = hw->bus.function;
    // Functions 1 to 3 shift the port 0 bit left by their number, so function 2 uses the bit two
    // places up. Function 0 and any number above 3 use the port 0 bit itself.
    return port >= 1 && port <= 3 ? VESK_MNG_EEPROM_CFG_DONE_PORT0 << port : VESK_MNG_EEPROM_CFG_DONE_PORT0;
}

} // namespace

// ---- SW_FW_SYNC ------------------------------------------------------------------------------------------

s32 vesk_acquire_swfw_sync_g124(vesk_hw* hw, u16 mask) {
    VESK_ENTER();
    // The hardware semaphore function is passed in as the guard for the update of SW_FW_SYNC,
    // while the claim bit is what stays held after the return.
    return vesk_claim_swfw_sync(hw, mask, kSyncAttempts, vesk_get_hw_semaphore_generic, __func__);
}

void vesk_release_swfw_sync_g124(vesk_hw* hw, u16 mask) {
    VESK_ENTER();
    vesk_drop_swfw_sync(hw, mask, vesk_get_hw_semaphore_generic, __func__);
}

u16 vesk_phy_swfw_mask_g124(const vesk_hw* hw) {
    // Functions above 3 share the PHY0 claim with function 0, the same fallback CfgDoneBit has.
    switch (hw->bus.function) {
    case 1:
        return VESK_SWFW_PHY1;
    case 2:
        return VESK_SWFW_PHY2;
    case 3:
        return VESK_SWFW_PHY3;
    default:
        return VESK_SWFW_PHY0;
    }
}

s32 vesk_acquire_phy_g124(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->mac.ops.acquire_swfw_sync == nullptr) {
        return VESK_E_CONFIG;
    }
    // Goes through the operation table, so a chip with its own lock functions uses them for the
    // PHY too.
    return hw->mac.ops.acquire_swfw_sync(hw, vesk_phy_swfw_mask_g124(hw));
}

void vesk_release_phy_g124(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->mac.ops.release_swfw_sync != nullptr) {
        // The mask is worked out again from the bus function, so that must not change between
        // acquire and release.
        hw->mac.ops.release_swfw_sync(hw, vesk_phy_swfw_mask_g124(hw));
    }
}

s32 vesk_acquire_nvm_g124(vesk_hw* hw) {
    VESK_ENTER();
    // The claim comes first because the error clearing and the generic acquire below both work on
    // the shared NVM.
    s32 status = vesk_acquire_swfw_sync_g124(hw, VESK_SWFW_NVM);
    if (status != VESK_OK) {
        return status;
    }
    // The g127 has a separate bit for clearing access errors, while the g126 clears its error bit
    // by writing it back. Other chips go straight to the generic acquire.
    if (hw->mac.type == vesk_g127) {
        const u32 eecd = vesk_read_reg(hw, VESK_EEC);
        if ((eecd & VESK_EEC_BITBANG_ERRORS) != 0) {
            vesk_write_reg(hw, VESK_EEC, eecd | VESK_EEC_BITBANG_ERROR_CLEAR);
            VESK_MSG("Nvm bit banging access error detected and cleared.\n");
        }
    } else if (hw->mac.type == vesk_g126) {
        const u32 eecd = vesk_read_reg(hw, VESK_EEC);
        if ((eecd & VESK_EEC_BITBANG_ERROR_G126) != 0) {
            vesk_write_reg(hw, VESK_EEC, eecd); // the set bit written back as 1 clears it
            VESK_MSG("Nvm bit banging access error detected and cleared.\n");
        }
    }
    status = vesk_acquire_nvm_generic(hw);
    // Without the generic acquire the caller does not own the NVM and will not release it, so the
    // claim is given back here; otherwise the other ports would stay locked out.
    if (status != VESK_OK) {
        vesk_release_swfw_sync_g124(hw, VESK_SWFW_NVM);
    }
    return status;
}

void vesk_release_nvm_g124(vesk_hw* hw) {
    VESK_ENTER();
    // Released in the reverse order of the acquire, so the claim still covers the generic release.
    vesk_release_nvm_generic(hw);
    vesk_release_swfw_sync_g124(hw, VESK_SWFW_NVM);
}

s32 vesk_get_cfg_done_g124(vesk_hw* hw) {
    VESK_ENTER();
    const u32 bit = CfgDoneBit(hw);
    u32 poll = 0;
    for (; poll < kCfgDonePolls; poll++) {
        // The bit is tested before the wait, so a configuration that is already done costs no
        // delay.
        if ((vesk_read_reg(hw, VESK_MNG_EEPROM_CTRL) & bit) != 0) {
            break;
        }
        HwaDelayMilliseconds(kCfgDoneWaitMs);
    }
    // A timeout is logged and not returned: the function reports success in every case, so callers
    // cannot tell from the status that the bit was missing.
    if (poll == kCfgDonePolls) {
        VESK_MSG("MNG configuration cycle has not completed.\n");
    }
    if ((vesk_read_reg(hw, VESK_EEC) & VESK_EEC_PRESENT) == 0 && hw->phy.type == vesk_phy_qep_3) {
        (void)vesk_phy_init_script_qep3(hw);
    }
    return VESK_OK;
}

// ---- PHY register access ---------------------------------------------------------------------------------

namespace {

// One register access with the PHY held; without both lock slots the chip set-up is incomplete.
template <typename Access>
s32 UnderPhyLock(vesk_hw* hw, Access access) {
    // The release operation is checked before the lock is taken, so a lock that could not be given
    // back is not acquired.
    if (hw->phy.ops.acquire == nullptr || hw->phy.ops.release == nullptr) {
        return VESK_E_CONFIG;
    }
    const s32 acquired = hw->phy.ops.acquire(hw);
    if (acquired != VESK_OK) {
        return acquired;
    }
    // The PHY is released whether or not the access worked, and the status returned is that of the
    // access.
    const s32 status = access();
    hw->phy.ops.release(hw);
    return status;
}

}  // namespace

s32 vesk_read_phy_reg_sgmii_g124(vesk_hw* hw, u32 offset, u16* data) {
    VESK_ENTER();
    // Checked before the lock is taken, so a bad offset costs no claim; 0xFF is the last one
    // accepted and 0x100 is refused.
    if (offset > kI2cMaxPhyOffset) {
        VESK_MSG("PHY Address %u is out of range\n", offset);
        return VESK_E_PARAM;
    }
    return UnderPhyLock(hw, [&] { return vesk_read_phy_reg_i2c(hw, offset, data); });
}

s32 vesk_write_phy_reg_sgmii_g124(vesk_hw* hw, u32 offset, u16 data) {
    VESK_ENTER();
    if (offset > kI2cMaxPhyOffset) {
        VESK_MSG("PHY Address %d is out of range\n", static_cast<int>(offset));
        return VESK_E_PARAM;
    }
    return UnderPhyLock(hw, [&] { return vesk_write_phy_reg_i2c(hw, offset, data); });
}

s32 vesk_read_phy_reg_g126(vesk_hw* hw, u32 offset, u16* data) {
    VESK_ENTER();
    // Unlike the SGMII variant this one has no range check of its own and hands the offset on
    // unchanged.
    return UnderPhyLock(hw, [&] { return vesk_read_phy_reg_mdic(hw, offset, data); });
}

s32 vesk_write_phy_reg_g126(vesk_hw* hw, u32 offset, u16 data) {
    VESK_ENTER();
    return UnderPhyLock(hw, [&] { return vesk_write_phy_reg_mdic(hw, offset, data); });
}

// ---- PHY resets and scripts ------------------------------------------------------------------------------

s32 vesk_phy_hw_reset_sgmii_g124(vesk_hw* hw) {
    VESK_ENTER();
    VESK_MSG("Soft resetting SGMII attached PHY...\n");
    // Without a write operation there is no way to reach the PHY, and this counts as success,
    // whereas a missing sw_reset further down is an error.
    if (hw->phy.ops.write_reg == nullptr) {
        return VESK_OK;
    }
    s32 status = hw->phy.ops.write_reg(hw, VESK_SGMII_PHY_CTRL, VESK_SGMII_PHY_CTRL_RESET_VALUE);
    if (status != VESK_OK) {
        return status;
    }
    if (hw->phy.ops.sw_reset == nullptr) {
        return VESK_E_CONFIG;
    }
    status = hw->phy.ops.sw_reset(hw);
    // For this PHY the reset is followed by the M88E1512 script, which performs a second software
    // reset and the one second wait.
    if (status == VESK_OK && hw->phy.id == VESK_M88_PHY_ID_0DD0) {
        return vesk_initialize_M88E1512_phy(hw);
    }
    return status;
}

s32 vesk_initialize_M88E1512_phy(vesk_hw* hw) {
    VESK_ENTER();
    // Any other PHY returns success unchanged, so the function can be called without testing the
    // ID first.
    if (hw->phy.id != VESK_M88_PHY_ID_0DD0) {
        return VESK_OK;
    }
    return RunPhyScript(hw, kM88E1512Script, sizeof(kM88E1512Script) / sizeof(kM88E1512Script[0]), __func__);
}

s32 vesk_initialize_M88E1543_phy(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.id != VESK_M88_PHY_ID_0EA0) {
        return VESK_OK;
    }
    return RunPhyScript(hw, kM88E1543Script, sizeof(kM88E1543Script) / sizeof(kM88E1543Script[0]), __func__);
}

s32 __vesk_access_emi_reg(vesk_hw* hw, u16 address, u16* data, bool read) {
    VESK_ENTER();
    // Both operations are required whichever direction is asked for, since even a read starts by
    // writing the address register.
    if (hw->phy.ops.write_reg == nullptr || hw->phy.ops.read_reg == nullptr) {
        return VESK_E_CONFIG;
    }
    const s32 status = hw->phy.ops.write_reg(hw, VESK_EMI_ADDR, address);
    if (status != VESK_OK) {
        return status;
    }
    // The second half of the indirect access: the address chosen above decides what the data
    // register reaches. For a write, *data supplies the value; for a read, it receives it.
    return read ? hw->phy.ops.read_reg(hw, VESK_EMI_DATA, data) : hw->phy.ops.write_reg(hw, VESK_EMI_DATA, *data);
}

s32 vesk_read_emi_reg(vesk_hw* hw, u16 address, u16* data) {
    VESK_ENTER();
    return __vesk_access_emi_reg(hw, address, data, true);
}

void vesk_power_down_phy_g124(vesk_hw* hw) {
    VESK_ENTER();
    // Without a way to ask whether a PHY reset is blocked, the PHY is left powered.
    if (hw->phy.ops.check_reset_block == nullptr) {
        return;
    }
    // Manageability traffic passes through this PHY, so powering it down would cut the firmware
    // off from the network.
    if (vesk_enable_mng_pass_thru(hw)) {
        return;
    }
    if (hw->phy.ops.check_reset_block(hw) != VESK_OK) {
        return;
    }
    vesk_power_down_phy_copper(hw);
}
