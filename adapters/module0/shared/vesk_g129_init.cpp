// g129-class hardware init: a flash-less part may come up with its internal PHY not started, which shows
// as 0xFF in register 14 of PHY page 0xFC; the start-up routine resets the PHY (with a D3/D0 cycle of the
// function and the iNVM autoload word) until it answers. Also the configuration-done wait, and for the
// g131 the copper link set-up, the LPLU switches and EEE.
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "vesk_g124.h"
#include "vesk_g129.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

constexpr u32 kStartupRounds = 5;
constexpr u32 kPhyAccessWaitUs = 20;
constexpr u32 kD3WaitMs = 1;
constexpr u32 kCfgDonePolls = 100;
constexpr u32 kCfgDoneWaitMs = 1;
constexpr u16 kPhyNotStarted = 0xFF;

// Reads register 14 of page 0xFC: 0 when the PHY answers, -2 while it shows 0xFF. Plain MDIC accesses (the
// caller holds the PHY): the paged accessors of these parts write the page select before every access, which
// would move the read off page 0xFC. A PHY that does not answer the page select or the read has not
// started either: counting it as started would skip the reset and let the init go on without a PHY.
s32 CheckPhy(vesk_hw* hw) {
    u16 value = 0;
    const s32 paged = vesk_write_phy_reg_mdic(hw, VESK_M88_PAGE_SELECT, VESK_PHY_STARTUP_PAGE_G129);
    HwaDelayMicroseconds(kPhyAccessWaitUs);
    const s32 read = paged == VESK_OK ? vesk_read_phy_reg_mdic(hw, VESK_PHY_STARTUP_REG_G129, &value) : paged;
    HwaDelayMicroseconds(kPhyAccessWaitUs);
    (void)vesk_write_phy_reg_mdic(hw, VESK_M88_PAGE_SELECT, 0);
    if (read != VESK_OK) {
        return VESK_E_PHY;
    }
    return (value & 0xFF) != kPhyNotStarted ? VESK_OK : VESK_E_PHY;
}

void SetPowerState(vesk_hw* hw, u16 state) {
    u16 pmcsr = 0;
    vesk_read_pci_cfg(hw, VESK_PCI_PMCSR_G129, &pmcsr);
    pmcsr = static_cast<u16>((pmcsr & ~HWA_PMCSR_POWER_STATE_MASK) | state);
    vesk_write_pci_cfg(hw, VESK_PCI_PMCSR_G129, &pmcsr);
}

void ResetPhy(vesk_hw* hw, u16 word, u32 wuc) {
    const u16 withLoad = static_cast<u16>(word | VESK_NVM_INVM_PHY_INIT_AUTOLOAD_BIT);
    vesk_write_reg(hw, VESK_CTRL, vesk_read_reg(hw, VESK_CTRL) | VESK_CTRL_PHY_RESET);
    vesk_write_reg(hw, VESK_CTRL_EXT,
                   vesk_read_reg(hw, VESK_CTRL_EXT) | VESK_CTRL_EXT_PHY_POWER_DOWN_G129 | VESK_CTRL_EXT_BIT20_G129);
    vesk_write_reg(hw, VESK_WAKE_UP_CTRL, 0);
    vesk_write_reg(hw, VESK_INVM_AUTOLOAD, static_cast<u32>(withLoad) << 16 | VESK_INVM_AUTOLOAD_CMD);
    SetPowerState(hw, HWA_PMCSR_POWER_STATE_MASK); // D3
    HwaDelayMilliseconds(kD3WaitMs);
    SetPowerState(hw, 0); // D0
    vesk_write_reg(hw, VESK_INVM_AUTOLOAD, static_cast<u32>(word) << 16 | VESK_INVM_AUTOLOAD_CMD);
    vesk_write_reg(hw, VESK_WAKE_UP_CTRL, wuc);
}

// `always` runs all five rounds (the g131) instead of stopping at the first good check.
s32 PhyStartup(vesk_hw* hw, bool always, s32 (*invm)(vesk_hw*, u8, u16*)) {
    if (hw->phy.ops.acquire == nullptr) {
        return VESK_E_CONFIG;
    }
    const s32 acquired = hw->phy.ops.acquire(hw);
    if (acquired != VESK_OK) {
        return acquired;
    }
    const u32 wuc = vesk_read_reg(hw, VESK_WAKE_UP_CTRL);
    const u32 mdicnfg = vesk_read_reg(hw, VESK_MDICNFG);
    vesk_write_reg(hw, VESK_MDICNFG, mdicnfg & ~VESK_MDICNFG_EXT_MDIO);
    u16 word = 0;
    if (invm(hw, VESK_NVM_INVM_PHY_INIT_WORD, &word) != VESK_OK) {
        word = VESK_NVM_INVM_PHY_INIT_DEFAULT;
    }
    s32 result = VESK_E_PHY;
    for (u32 round = 0; round < kStartupRounds; round++) {
        result = CheckPhy(hw);
        if (result == VESK_OK && !always) {
            break;
        }
        ResetPhy(hw, word, wuc);
    }
    vesk_write_reg(hw, VESK_MDICNFG, mdicnfg);
    if (hw->phy.ops.release != nullptr) {
        hw->phy.ops.release(hw);
    }
    return result;
}

s32 CfgDone(vesk_hw* hw, const char* name) {
    for (u32 i = 0; i < kCfgDonePolls; i++) {
        if ((vesk_read_reg(hw, VESK_MNG_EEPROM_CTRL) & VESK_MNG_EEPROM_CFG_DONE) != 0) {
            return VESK_OK;
        }
        HwaDelayMilliseconds(kCfgDoneWaitMs);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: MNG configuration cycle has not completed.\n", name);
    return VESK_OK;
}

void UpdatePhpm(vesk_hw* hw, u32 bits, bool set) {
    const u32 value = vesk_read_reg(hw, VESK_PHY_POWER_MGMT);
    vesk_write_reg(hw, VESK_PHY_POWER_MGMT, set ? value | bits : value & ~bits);
}

} // namespace

s32 vesk_phy_startup_workaround_g129(vesk_hw* hw) {
    VESK_ENTER();
    return PhyStartup(hw, false, vesk_read_invm_word_g129);
}

s32 vesk_phy_startup_workaround_g131(vesk_hw* hw) {
    VESK_ENTER();
    return PhyStartup(hw, true, vesk_read_invm_word_g131);
}

s32 vesk_get_cfg_done_g129(vesk_hw* hw) {
    VESK_ENTER();
    return CfgDone(hw, __func__);
}

s32 vesk_get_cfg_done_g131(vesk_hw* hw) {
    VESK_ENTER();
    return CfgDone(hw, __func__);
}

s32 vesk_init_hw_g129(vesk_hw* hw) {
    VESK_ENTER();
    if (!vesk_get_flash_presence_g129(hw)) {
        const s32 status = vesk_phy_startup_workaround_g129(hw);
        if (status != VESK_OK) {
            return status;
        }
    }
    hw->phy.ops.get_cfg_done = vesk_get_cfg_done_g129;
    return vesk_init_hw_g124(hw);
}

s32 vesk_init_hw_g131(vesk_hw* hw) {
    VESK_ENTER();
    if (!vesk_get_flash_presence_g131(hw)) {
        const s32 status = vesk_phy_startup_workaround_g131(hw);
        if (status != VESK_OK) {
            return status;
        }
    }
    hw->phy.ops.get_cfg_done = vesk_get_cfg_done_g131;
    return vesk_init_hw_g124(hw);
}

s32 vesk_setup_copper_link_g131(vesk_hw* hw) {
    VESK_ENTER();
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    ctrl &= ~(VESK_CTRL_FORCE_SPEED | VESK_CTRL_FORCE_DUPLEX);
    ctrl |= VESK_CTRL_SET_LINK_UP;
    vesk_write_reg(hw, VESK_CTRL, ctrl);
    UpdatePhpm(hw, VESK_PHY_POWER_MGMT_GO_LINKD, false);
    return vesk_setup_copper_link_generic(hw);
}

s32 vesk_set_d0_lplu_state_g131(vesk_hw* hw, bool active) {
    VESK_ENTER();
    UpdatePhpm(hw, VESK_PHY_POWER_MGMT_D0_LPLU_G131, active);
    return VESK_OK;
}

s32 vesk_set_d3_lplu_state_g131(vesk_hw* hw, bool active) {
    VESK_ENTER();
    UpdatePhpm(hw, VESK_PHY_POWER_MGMT_D3_LPLU_G131, active);
    return VESK_OK;
}

s32 vesk_set_eee_g131(vesk_hw* hw, bool advertise_2500, bool advertise_1000, bool advertise_100) {
    VESK_ENTER();
    if (hw->mac.type != vesk_g131 || hw->phy.media_type != vesk_media_type_copper) {
        return VESK_OK;
    }
    u32 adv = vesk_read_reg(hw, VESK_EEE_ADV_CFG);
    u32 lpi = vesk_read_reg(hw, VESK_EEE_LPI_CTRL);
    if (hw->chip_data.g124.eee_off) {
        adv &= ~VESK_EEE_ADV_CFG_MASK;
        lpi &= ~VESK_EEE_LPI_ENABLES;
    } else {
        const u32 status = vesk_read_reg(hw, VESK_EEE_STATUS);
        adv &= ~VESK_EEE_ADV_CFG_MASK;
        adv |= (advertise_2500 ? VESK_EEE_ADV_CFG_2500 : 0u) | (advertise_1000 ? VESK_EEE_ADV_CFG_1000 : 0u) |
               (advertise_100 ? VESK_EEE_ADV_CFG_100 : 0u);
        if ((status & VESK_EEE_STATUS_LPI_CLOCK_STOP) != 0) {
            VESK_MSG("LPI Clock Stop Bit should not be set!\n");
        }
        lpi |= VESK_EEE_LPI_ENABLES;
    }
    vesk_write_reg(hw, VESK_EEE_ADV_CFG, adv);
    vesk_write_reg(hw, VESK_EEE_LPI_CTRL, lpi);
    (void)vesk_read_reg(hw, VESK_EEE_ADV_CFG);
    (void)vesk_read_reg(hw, VESK_EEE_LPI_CTRL);
    return VESK_OK;
}
