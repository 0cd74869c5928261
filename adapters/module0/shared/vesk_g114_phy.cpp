// g114 synchronisation, Duvlink register access and the qnv PHY behind it.
//
// SW_FW_SYNC holds one claim bit per resource for the software (bits 15:0) and the same bit for the
// firmware (bits 31:16); the hardware semaphore (SWSM) guards only the read-modify-write of SW_FW_SYNC.
// One resource bit is held across one Duvlink access, one PHY register access or one NVM operation, and
// no routine here holds two at once.
#include "hwaprim.h"
#include "vesk_g114.h"
#include "vesk_link.h"
#include "vesk_mac.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

constexpr u32 kSyncRounds = 50;
constexpr u32 kDvlkSettleUs = 2;
constexpr u32 kPageSelectWaitUs = 200;
constexpr u32 kCfgDonePolls = 100;
constexpr u32 kCfgDoneWaitMs = 1;
// 20 polls of 100000 us make 2 s for one wait. The forced set-up can wait twice, so it may hold
// its caller for about 4 s.
constexpr u32 kForcedLinkPolls = 20;
constexpr u32 kForcedLinkWaitUs = 100000;
constexpr u32 kStableReadTries = 5;

// Cable length in metres by the qnv's code: minimum entry c, maximum entry c + 5.
constexpr u16 kCableLengthTable[] = {0, 60, 115, 150, 150, 60, 115, 150, 180, 180, 255};
// Six codes, 0 to 5, index the minimum at 0 to 5 and the maximum at 5 to 10, so exactly 11 entries
// are needed. A change to the number of codes or to the distance of 5 has to change the table too.
static_assert(sizeof(kCableLengthTable) / sizeof(kCableLengthTable[0]) == 11, "11 entries");

// Any function other than 0 uses the port 1 bit. Acquire and release each work the mask out anew,
// so bus.function must not change between them.
u16 PhyMask(const vesk_hw* hw) {
    return hw->bus.function != 0 ? VESK_G114_SWFW_PHY1 : VESK_G114_SWFW_PHY0;
}

bool Copper(const vesk_hw* hw) {
    return hw->phy.media_type == vesk_media_type_copper;
}

// One qnv register access with its port's PHY resource taken: the page goes to register 22 (29 for
// registers 30 and 31), then the register is read or written through MDIC. With the page-select
// workaround the page is read back first and a page that did not take fails the access.
s32 AccessQnv(vesk_hw* hw, u32 offset, u16* data, bool write) {
    // The claim spans the page select and the access itself. Another user of this PHY changing the
    // page in between would send the access to the wrong register, so every return below drops the
    // claim first.
    s32 status = vesk_acquire_phy_g114(hw);
    if (status != VESK_OK) {
        return status;
    }
    // Offset 6192 splits into register 16 (6192 & 31) and page 193 (6192 >> 5), selected through
    // register 22. Registers 30 and 31 go through 29 instead.
    const u32 reg = offset & VESK_QNV_REG_MASK;
    const u32 select = reg >= VESK_QNV_FIRST_ALT_REG ? VESK_QNV_PAGE_SELECT_ALT : VESK_QNV_PAGE_SELECT;
    const u16 page = static_cast<u16>((offset >> VESK_QNV_PAGE_SHIFT) & VESK_QNV_PAGE_MASK);
    // The page is written on each access and not remembered, so no access relies on the page an
    // earlier one left behind.
    status = vesk_write_phy_reg_mdic(hw, select, page);
    if (status != VESK_OK) {
        vesk_release_phy_g114(hw);
        return status;
    }
    if (hw->chip_data.g114.mdic_fix_enabled) {
        HwaDelayMicroseconds(kPageSelectWaitUs);
        u16 readBack = 0;
        status = vesk_read_phy_reg_mdic(hw, select, &readBack);
        // A failed read-back and a wrong page are both reported as VESK_E_PHY; the register itself
        // is then neither read nor written.
        if (status != VESK_OK || readBack != page) {
            vesk_release_phy_g114(hw);
            return VESK_E_PHY;
        }
        HwaDelayMicroseconds(kPageSelectWaitUs);
    }
    status = write ? vesk_write_phy_reg_mdic(hw, reg, *data) : vesk_read_phy_reg_mdic(hw, reg, data);
    // This third wait is still inside the claim, so the next access cannot begin before it ends.
    // With the workaround on, a complete access spends 600 us in waits.
    if (hw->chip_data.g114.mdic_fix_enabled) {
        HwaDelayMicroseconds(kPageSelectWaitUs);
    }
    vesk_release_phy_g114(hw);
    return status;
}

// Register 6192 read twice in a row until both reads agree (at most five times); the last first read.
s32 ReadStable(vesk_hw* hw, u32 offset, u16* value) {
    for (u32 i = 0; i < kStableReadTries; i++) {
        u16 first = 0;
        u16 second = 0;
        // The pointer is not tested here; CfgDvlk checks both accessors before it calls this.
        s32 status = hw->phy.ops.read_reg(hw, offset, &first);
        if (status != VESK_OK) {
            return status;
        }
        status = hw->phy.ops.read_reg(hw, offset, &second);
        if (status != VESK_OK) {
            return status;
        }
        *value = first;
        // Two equal reads end the loop. If all five pairs differ, the call still succeeds and the
        // value from the fifth pair is used.
        if (first == second) {
            break;
        }
    }
    return VESK_OK;
}

s32 CfgDvlk(vesk_hw* hw, u16 dvlkSpeed, u32 gap, bool halfDuplex) {
    // The interconnect speed goes first; if that write fails, the gap and the PHY register keep
    // their old settings.
    s32 status = vesk_write_dvlk_reg_g114(hw, VESK_G114_DVLK_SPEED, dvlkSpeed);
    if (status != VESK_OK) {
        return status;
    }
    const u32 ipg = vesk_read_reg(hw, VESK_G114_TX_IPG);
    // Only the low 10 bits change: 0x00602008 with a gap of 9 becomes 0x00602009.
    vesk_write_reg(hw, VESK_G114_TX_IPG, (ipg & ~VESK_G114_TX_IPG_MASK) | gap);
    if (hw->phy.ops.read_reg == nullptr || hw->phy.ops.write_reg == nullptr) {
        return VESK_E_CONFIG;
    }
    u16 value = 0;
    status = ReadStable(hw, VESK_QNV_HALF_DUPLEX_REG, &value);
    if (status != VESK_OK) {
        return status;
    }
    // Bit 11 follows the duplex in both directions, so a full-duplex link also removes what an
    // earlier half-duplex link had set.
    if (halfDuplex) {
        value = static_cast<u16>(value | VESK_QNV_HALF_DUPLEX_BIT11);
    } else {
        value = static_cast<u16>(value & ~VESK_QNV_HALF_DUPLEX_BIT11);
    }
    return hw->phy.ops.write_reg(hw, VESK_QNV_HALF_DUPLEX_REG, value);
}

} // namespace

// ---- SW_FW_SYNC ------------------------------------------------------------------------------------------

s32 vesk_acquire_swfw_sync_g114(vesk_hw* hw, u16 mask) {
    VESK_ENTER();
    // The mask names software bits only. The claim is tried for at most 50 rounds, with the
    // hardware semaphore routine passed along to guard the update of SW_FW_SYNC.
    return vesk_claim_swfw_sync(hw, mask, kSyncRounds, vesk_get_hw_semaphore_generic, __func__);
}

void vesk_release_swfw_sync_g114(vesk_hw* hw, u16 mask) {
    VESK_ENTER();
    vesk_drop_swfw_sync(hw, mask, vesk_get_hw_semaphore_generic, __func__);
}

s32 vesk_acquire_phy_g114(vesk_hw* hw) {
    VESK_ENTER();
    return vesk_acquire_swfw_sync_g114(hw, PhyMask(hw));
}

void vesk_release_phy_g114(vesk_hw* hw) {
    VESK_ENTER();
    vesk_release_swfw_sync_g114(hw, PhyMask(hw));
}

s32 vesk_acquire_nvm_g114(vesk_hw* hw) {
    VESK_ENTER();
    // Two layers: the SW_FW_SYNC claim against the firmware first, then the generic EEPROM
    // acquire. If the second fails, the first is given back, so a failed call leaves nothing held.
    s32 status = vesk_acquire_swfw_sync_g114(hw, VESK_G114_SWFW_NVM);
    if (status != VESK_OK) {
        return status;
    }
    status = vesk_acquire_nvm_generic(hw);
    if (status != VESK_OK) {
        vesk_release_swfw_sync_g114(hw, VESK_G114_SWFW_NVM);
    }
    return status;
}

void vesk_release_nvm_g114(vesk_hw* hw) {
    VESK_ENTER();
    // Released in the reverse order of the acquire, so the EEPROM is let go while the claim still
    // covers it.
    vesk_release_nvm_generic(hw);
    vesk_release_swfw_sync_g114(hw, VESK_G114_SWFW_NVM);
}

s32 vesk_acquire_mac_csr_g114(vesk_hw* hw) {
    VESK_ENTER();
    // Register number, read enable and data share a single control register, so two users at once
    // would overwrite each other's selection. This claim keeps them apart.
    return vesk_acquire_swfw_sync_g114(hw, VESK_G114_SWFW_MAC_CSR);
}

void vesk_release_mac_csr_g114(vesk_hw* hw) {
    VESK_ENTER();
    vesk_release_swfw_sync_g114(hw, VESK_G114_SWFW_MAC_CSR);
}

// ---- Duvlink ---------------------------------------------------------------------------------------------

s32 vesk_read_dvlk_reg_g114(vesk_hw* hw, u32 offset, u16* data) {
    VESK_ENTER();
    // When the claim fails, data is not written, so callers must look at the status first.
    const s32 status = vesk_acquire_mac_csr_g114(hw);
    if (status != VESK_OK) {
        return status;
    }
    // Reading register 9 writes 0x00090000 | 0x00200000 = 0x00290000; the answer then appears in
    // the low 16 bits of the same register.
    vesk_write_reg(hw, VESK_G114_DVLK_CTRL,
                   ((offset << VESK_G114_DVLK_REG_SHIFT) & VESK_G114_DVLK_REG_MASK) | VESK_G114_DVLK_READ);
    // Pushes the posted write out to the device, so that the settle time is counted from its
    // arrival there.
    vesk_write_flush(hw);
    HwaDelayMicroseconds(kDvlkSettleUs);
    *data = static_cast<u16>(vesk_read_reg(hw, VESK_G114_DVLK_CTRL) & VESK_G114_DVLK_DATA_MASK);
    vesk_release_mac_csr_g114(hw);
    return VESK_OK;
}

s32 vesk_write_dvlk_reg_g114(vesk_hw* hw, u32 offset, u16 data) {
    VESK_ENTER();
    const s32 status = vesk_acquire_mac_csr_g114(hw);
    if (status != VESK_OK) {
        return status;
    }
    // The read enable stays clear, which makes this a write: register 16 with data 4 goes out as
    // 0x00100004.
    vesk_write_reg(hw, VESK_G114_DVLK_CTRL, ((offset << VESK_G114_DVLK_REG_SHIFT) & VESK_G114_DVLK_REG_MASK) | data);
    vesk_write_flush(hw);
    HwaDelayMicroseconds(kDvlkSettleUs);
    vesk_release_mac_csr_g114(hw);
    return VESK_OK;
}

// ---- qnv register access ---------------------------------------------------------------------------------

s32 vesk_read_phy_reg_qnv_g114(vesk_hw* hw, u32 offset, u16* data) {
    VESK_ENTER();
    return AccessQnv(hw, offset, data, false);
}

s32 vesk_write_phy_reg_qnv_g114(vesk_hw* hw, u32 offset, u16 data) {
    VESK_ENTER();
    // Passes the address of the by-value parameter, which lives until the call returns; on a write
    // AccessQnv only reads through it.
    return AccessQnv(hw, offset, &data, true);
}

// ---- qnv routines of the PHY table --------------------------------------------------------------------------

s32 vesk_phy_force_speed_duplex_g114(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_ops& ops = hw->phy.ops;
    // Without a read routine there is nothing to do and the call succeeds; a table that can read
    // but not write is a configuration error.
    if (ops.read_reg == nullptr) {
        return VESK_OK;
    }
    if (ops.write_reg == nullptr) {
        return VESK_E_CONFIG;
    }
    u16 value = 0;
    s32 status = ops.read_reg(hw, VESK_QNV_PSCR, &value);
    if (status != VESK_OK) {
        return status;
    }
    // Leaves 00b in the crossover bits, the same value mdi_mode 1 gives in the link set-up, so
    // automatic crossover is off while speed and duplex are forced.
    value = static_cast<u16>(value & ~VESK_QNV_PSCR_MDI_MASK);
    status = ops.write_reg(hw, VESK_QNV_PSCR, value);
    if (status != VESK_OK) {
        return status;
    }
    VESK_MSG("QNV PSCR: %X\n", value);

    status = ops.read_reg(hw, VESK_PHY_CONTROL, &value);
    if (status != VESK_OK) {
        return status;
    }
    vesk_phy_force_speed_duplex_setup(hw, &value);
    // The helper has put the forced speed and duplex into value; the reset bit joins them so that
    // one write carries both.
    value = static_cast<u16>(value | VESK_PHY_CONTROL_RESET);
    status = ops.write_reg(hw, VESK_PHY_CONTROL, value);
    if (status != VESK_OK) {
        return status;
    }
    HwaDelayMicroseconds(1);

    if (hw->phy.wait_for_autoneg) {
        VESK_MSG("Waiting for forced speed/duplex link on QNV phy.\n");
        bool link = false;
        status = vesk_phy_has_link_generic(hw, kForcedLinkPolls, kForcedLinkWaitUs, &link);
        if (status != VESK_OK) {
            return status;
        }
        // A link that did not come up gets a DSP reset and then a second wait. If it is still down
        // after that, the routine carries on and reports no error.
        if (!link) {
            status = vesk_phy_reset_dsp_generic(hw);
            if (status != VESK_OK) {
                return status;
            }
        }
        status = vesk_phy_has_link_generic(hw, kForcedLinkPolls, kForcedLinkWaitUs, &link);
        if (status != VESK_OK) {
            return status;
        }
    }

    // Done after the resets above so that they cannot undo the clock setting.
    status = ops.read_reg(hw, VESK_QNV_TX_CLOCK, &value);
    if (status != VESK_OK) {
        return status;
    }
    value = static_cast<u16>(value & ~VESK_QNV_TX_CLOCK_CODE_MASK);
    // Either forced 10 Mb/s mode selects code 4, everything else code 5. With bit 4 added, an old
    // value of 0x0007 becomes 0x0014 for 10 and 0x0015 for 100.
    value = static_cast<u16>(value | ((hw->mac.forced_link_mode & (VESK_FORCED_10_HALF | VESK_FORCED_10_FULL)) != 0
                                          ? VESK_QNV_TX_CLOCK_10
                                          : VESK_QNV_TX_CLOCK_100));
    value = static_cast<u16>(value | VESK_QNV_TX_CLOCK_BIT4);
    return ops.write_reg(hw, VESK_QNV_TX_CLOCK, value);
}

s32 vesk_get_cable_length_g114(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.ops.read_reg == nullptr) {
        return VESK_OK;
    }
    u16 value = 0;
    const s32 status = hw->phy.ops.read_reg(hw, VESK_QNV_CABLE_LENGTH, &value);
    if (status != VESK_OK) {
        return status;
    }
    const u16 code = static_cast<u16>(value & VESK_QNV_CABLE_CODE_MASK);
    // The 3-bit field can also hold 6 and 7. They are refused before the lookup, since 6 + 5 would
    // already pass the end of the table, and the earlier estimates stay in place.
    if (code >= VESK_QNV_CABLE_CODES) {
        return VESK_E_PHY;
    }
    // Code 2 gives a minimum of 115 and a maximum of entry 7, 150; the estimate is 265 / 2,
    // rounded down to 132.
    hw->phy.cable_estimate_min = kCableLengthTable[code];
    hw->phy.cable_estimate_max = kCableLengthTable[code + 5];
    hw->phy.cable_estimate = static_cast<u16>((hw->phy.cable_estimate_min + hw->phy.cable_estimate_max) / 2);
    return VESK_OK;
}

s32 vesk_get_cfg_done_g114(vesk_hw* hw) {
    VESK_ENTER();
    const u32 bit = hw->bus.function == 1 ? VESK_G114_CFG_DONE_PORT1 : VESK_G114_CFG_DONE_PORT0;
    // Polls once per millisecond and gives up after about 100 ms with VESK_E_CFG_DONE; the bit
    // waited for belongs to this port.
    for (u32 i = 0; i < kCfgDonePolls; i++) {
        if ((vesk_read_reg(hw, VESK_MNG_EEPROM_CTRL) & bit) != 0) {
            return VESK_OK;
        }
        HwaDelayMilliseconds(kCfgDoneWaitMs);
    }
    VESK_MSG("MNG configuration cycle has not completed.\n");
    return VESK_E_CFG_DONE;
}

s32 vesk_get_link_up_info_g114(vesk_hw* hw, u16* speed, u16* duplex) {
    VESK_ENTER();
    if (!Copper(hw)) {
        return vesk_get_speed_and_duplex_fiber_serdes_generic(hw, speed, duplex);
    }
    const s32 status = vesk_get_speed_and_duplex_copper_generic(hw, speed, duplex);
    // Interconnect and gap are adjusted each time the link is queried on a copper port. The
    // outcome is dropped, so the caller sees only whether speed and duplex could be read.
    if (hw->phy.ops.cfg_on_link_up != nullptr) {
        (void)hw->phy.ops.cfg_on_link_up(hw);
    }
    return status;
}

s32 vesk_cfg_on_link_up_g114(vesk_hw* hw) {
    VESK_ENTER();
    if (!Copper(hw)) {
        return VESK_OK;
    }
    u16 speed = 0;
    u16 duplex = 0;
    // Reads speed and duplex itself instead of taking them from vesk_get_link_up_info_g114, so it
    // also works when called through the table on its own.
    const s32 status = vesk_get_speed_and_duplex_copper_generic(hw, &speed, &duplex);
    if (status != VESK_OK) {
        return status;
    }
    // Only exactly 1000 takes the gigabit path. Duplex is not passed there, because that path
    // always clears the half-duplex bit.
    return speed == 1000 ? vesk_cfg_dvlk_1000_g114(hw) : vesk_cfg_dvlk_10_100_g114(hw, duplex);
}

s32 vesk_cfg_dvlk_10_100_g114(vesk_hw* hw, u16 duplex) {
    VESK_ENTER();
    return CfgDvlk(hw, VESK_G114_DVLK_SPEED_10_100, VESK_G114_TX_IPG_10_100, duplex == VESK_HALF_DUPLEX);
}

s32 vesk_cfg_dvlk_1000_g114(vesk_hw* hw) {
    VESK_ENTER();
    return CfgDvlk(hw, VESK_G114_DVLK_SPEED_1000, VESK_G114_TX_IPG_1000, false);
}
