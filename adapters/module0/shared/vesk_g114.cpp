// The g114 chip file: parameters, SPI EEPROM sizing and the two words forced on every write, reset and
// initialisation with the Duvlink settings the interconnect needs, and the copper link set-up with the
// qnv PHY.
#include "vesk_g114.h"

#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_g101.h"
#include "vesk_link.h"
#include "vesk_mac.h"
#include "vesk_mng.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

// With this cap the largest size is 1 << 14 = 16384 words, which still fits the 16-bit size_words;
// an exponent of 16 would be cut to 0.
constexpr u32 kNvmMaxSizeExponent = 14;
constexpr u32 kNvmSizeBase = 6;

// Depends on media_type, which vesk_init_mac_params_g114 sets from the device ID, so the MAC
// parameters have to be initialised before anything that asks this question, the PHY parameters
// included.
bool Copper(const vesk_hw* hw) {
    return hw->phy.media_type == vesk_media_type_copper;
}

// Far-end loopback off: Duvlink register 9 bit 9. A failure is printed and passed over.
void FarEndLoopbackOff(vesk_hw* hw, const char* name) {
    u16 value = 0;
    // The write runs only after a good read. Otherwise the starting 0 would be written back and
    // every other bit of register 9 lost. One status carries both steps, so either failure prints
    // the same message.
    s32 status = vesk_read_dvlk_reg_g114(hw, VESK_G114_DVLK_REG9, &value);
    if (status == VESK_OK) {
        status = vesk_write_dvlk_reg_g114(hw, VESK_G114_DVLK_REG9,
                                          static_cast<u16>(value | VESK_G114_DVLK_FAR_END_LOOPBACK_OFF));
    }
    if (status != VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Error disabling far-end loopback\n", name);
    }
}

// Read-modify-write of one Duvlink register.
s32 SetDvlkBits(vesk_hw* hw, u32 offset, u16 bits) {
    // Bits can be set here but not cleared, and a failed read returns before the write. Read and
    // write each take and drop the Duvlink resource themselves, so the caller needs no claim
    // around this.
    u16 value = 0;
    const s32 status = vesk_read_dvlk_reg_g114(hw, offset, &value);
    if (status != VESK_OK) {
        return status;
    }
    return vesk_write_dvlk_reg_g114(hw, offset, static_cast<u16>(value | bits));
}

// A table without the routine gives VESK_E_CONFIG and leaves data untouched, so callers test the
// status before they use the value.
s32 ReadPhy(vesk_hw* hw, u32 reg, u16* data) {
    return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, reg, data) : VESK_E_CONFIG;
}

s32 WritePhy(vesk_hw* hw, u32 reg, u16 data) {
    return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, reg, data) : VESK_E_CONFIG;
}

// A missing callback counts as no manageability. The link set-up then writes the two page 193
// registers, and power-down goes on to its next test.
bool MngMode(vesk_hw* hw) {
    return hw->mac.ops.check_mng_mode != nullptr && hw->mac.ops.check_mng_mode(hw);
}

} // namespace

// Only the three init_params hooks are installed; the rest of each table is filled when its hook
// runs. The MAC hook has to run before the PHY hook, because the latter branches on the media type
// that the former stores.
void vesk_init_function_pointers_g114(vesk_hw* hw) {
    VESK_ENTER();
    hw->mac.ops.init_params = vesk_init_mac_params_g114;
    hw->nvm.ops.init_params = vesk_init_nvm_params_g114;
    hw->phy.ops.init_params = vesk_init_phy_params_g114;
}

// ---- parameters ------------------------------------------------------------------------------------------

s32 vesk_init_phy_params_g114(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    // A SerDes port has no PHY to drive: the type becomes none, the operations table stays as it
    // was, and the call still succeeds.
    if (!Copper(hw)) {
        phy.type = vesk_phy_none;
        return VESK_OK;
    }
    phy.type = vesk_phy_qnv;
    phy.addr = 1;
    phy.autoneg_allowed = VESK_ADVERTISE_ALL_BUT_1000_HALF;
    phy.reset_hold_us = 100;

    vesk_phy_ops& ops = phy.ops;
    ops.acquire = vesk_acquire_phy_g114;
    ops.release = vesk_release_phy_g114;
    // Both accessors take and drop the port's PHY resource inside each call, so code that goes
    // through the table does not wrap them in acquire and release.
    ops.read_reg = vesk_read_phy_reg_qnv_g114;
    ops.write_reg = vesk_write_phy_reg_qnv_g114;
    ops.force_speed_duplex = vesk_phy_force_speed_duplex_g114;
    ops.get_cable_length = vesk_get_cable_length_g114;
    ops.get_cfg_done = vesk_get_cfg_done_g114;
    ops.cfg_on_link_up = vesk_cfg_on_link_up_g114;
    ops.check_polarity = vesk_check_polarity_m88;
    ops.get_info = vesk_get_phy_info_m88;
    ops.check_reset_block = vesk_check_reset_block_generic;
    ops.sw_reset = vesk_phy_sw_reset_generic;
    ops.hw_reset = vesk_phy_hw_reset_generic;
    ops.set_d3_lplu_state = vesk_set_d3_lplu_state_generic;
    ops.power_up = vesk_power_up_phy_copper;
    ops.power_down = vesk_power_down_phy_g114;

    const s32 status = vesk_get_phy_id(hw);
    if (status != VESK_OK) {
        return status;
    }
    // An ID other than the qnv's fails the initialisation, although the table above is already
    // filled by then.
    return phy.id == VESK_QNV_PHY_ID ? VESK_OK : VESK_E_PHY;
}

s32 vesk_init_nvm_params_g114(vesk_hw* hw) {
    VESK_ENTER();
    vesk_nvm_state& nvm = hw->nvm;
    const u32 eecd = vesk_read_reg(hw, VESK_EEC);
    nvm.type = vesk_nvm_eeprom_spi;
    nvm.opcode_bits = 8;
    nvm.clock_delay_us = 1;

    // The EEC strap decides between wide and narrow addressing unless geometry_override is 1
    // (narrow) or 2 (wide); other override values leave the strap's answer alone.
    bool wide = (eecd & VESK_EECD_SPI_WIDE) != 0;
    if (nvm.geometry_override == 1) {
        wide = false;
    } else if (nvm.geometry_override == 2) {
        wide = true;
    }
    nvm.page_size = wide ? 32 : 8;
    nvm.address_bits = wide ? 16 : 8;

    // The size field counts from 64 words: a field of 2 gives exponent 2 + 6 = 8 and 256 words,
    // while 9 would give 15 and is cut to 14, or 16384 words.
    u32 exponent = ((eecd & VESK_EEC_SIZE_MASK) >> VESK_EEC_SIZE_SHIFT) + kNvmSizeBase;
    if (exponent > kNvmMaxSizeExponent) {
        exponent = kNvmMaxSizeExponent;
    }
    nvm.size_words = static_cast<u16>(1u << exponent);

    nvm.ops.acquire = vesk_acquire_nvm_g114;
    nvm.ops.release = vesk_release_nvm_g114;
    nvm.ops.read = vesk_read_nvm_eerd;
    // Writes through the table have to go through this wrapper, since it is what forces words 0x19
    // and 0x1B; a lower-level write routine put here would skip that.
    nvm.ops.write = vesk_write_nvm_g114;
    nvm.ops.update = vesk_update_nvm_checksum_generic;
    nvm.ops.validate = vesk_validate_nvm_checksum_generic;
    nvm.ops.valid_led_default = vesk_valid_led_default_generic;
    return VESK_OK;
}

s32 vesk_init_mac_params_g114(vesk_hw* hw) {
    VESK_ENTER();
    vesk_mac_state& mac = hw->mac;
    // Stored first because the choice of link routines below reads it back through Copper. Every
    // device ID other than the SerDes one is treated as copper.
    hw->phy.media_type =
        hw->device_id == VESK_G114_SERDES_DEVICE ? vesk_media_type_internal_serdes : vesk_media_type_copper;
    mac.mta_size = 128;
    mac.rar_count = 15;
    mac.asf_fw_present = true;
    mac.fw_semaphore_present = true;
    // Firmware counts as valid when the FWSM mode field holds anything but 0.
    mac.mng_fw_valid = (vesk_read_reg(hw, VESK_FWSM) & VESK_FWSM_MODE_MASK) != 0;
    mac.ifs_allowed = false;

    const bool copper = Copper(hw);
    vesk_mac_ops& ops = mac.ops;
    ops.get_bus_info = vesk_get_bus_info_pcie_generic;
    ops.reset_hw = vesk_reset_hw_g114;
    ops.init_hw = vesk_init_hw_g114;
    ops.setup_link = vesk_setup_link_generic;
    // Set-up and link check are chosen by the same media test and must stay a matching pair.
    // get_link_up_info needs no choice here, because it tests the media itself on each call.
    ops.setup_media_link = copper ? vesk_setup_copper_link_g114 : vesk_setup_fiber_serdes_link_generic;
    ops.check_for_link = copper ? vesk_check_for_copper_link_generic : vesk_check_for_serdes_link_generic;
    ops.get_link_up_info = vesk_get_link_up_info_g114;
    ops.check_mng_mode = vesk_check_mng_mode_generic;
    ops.update_mc_addr_list = vesk_update_mc_addr_list_generic;
    ops.write_vfta = vesk_write_vfta_generic;
    ops.clear_vfta = vesk_clear_vfta_generic;
    ops.read_mac_addr = vesk_read_mac_addr_g114;
    ops.id_led_init = vesk_id_led_init_generic;
    ops.blink_led = vesk_blink_led_generic;
    ops.setup_led = vesk_setup_led_generic;
    ops.cleanup_led = vesk_cleanup_led_generic;
    ops.led_on = vesk_led_on_generic;
    ops.led_off = vesk_led_off_generic;
    ops.clear_hw_cntrs = vesk_clear_hw_cntrs_g114;

    // This function installs no set_lan_id, so the call happens only when the pointer was filled
    // beforehand.
    if (ops.set_lan_id != nullptr) {
        ops.set_lan_id(hw);
    }
    return VESK_OK;
}

// ---- NVM -------------------------------------------------------------------------------------------------

// Words 0x19 and 0x1B are forced in the caller's buffer wherever the write covers them.
void vesk_validate_nvm_bits_g114(u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    // The sum is kept in 32 bits so that a range near the top of the 16-bit offsets cannot wrap:
    // 0xFFFF + 2 stays 0x10001. With words at 0, end equals offset, neither test holds and data is
    // not touched.
    const u32 end = static_cast<u32>(offset) + words;
    if (offset <= VESK_G114_NVM_WORD_19 && VESK_G114_NVM_WORD_19 < end) {
        // The index is relative to the start of the write. For offset 0x18 and 4 words, end is
        // 0x1C, so word 0x19 is data[1] and word 0x1B is data[3]. Here bit 12 is set.
        data[VESK_G114_NVM_WORD_19 - offset] =
            static_cast<u16>(data[VESK_G114_NVM_WORD_19 - offset] | VESK_G114_NVM_WORD_19_SET);
    }
    if (offset <= VESK_G114_NVM_WORD_1B && VESK_G114_NVM_WORD_1B < end) {
        // The mask 0xFC3F clears bits 9:6 and keeps the rest, so 0x03FF becomes 0x003F.
        data[VESK_G114_NVM_WORD_1B - offset] =
            static_cast<u16>(data[VESK_G114_NVM_WORD_1B - offset] & VESK_G114_NVM_WORD_1B_MASK);
    }
}

s32 vesk_write_nvm_g114(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    // The forcing changes the caller's own buffer, so after the call it holds what was handed on
    // for writing. A null buffer skips the forcing and is left to the write routine to judge.
    if (data != nullptr) {
        vesk_validate_nvm_bits_g114(offset, words, data);
    }
    // The two callbacks claim and drop just the NVM bit of SW_FW_SYNC. They do not use
    // vesk_acquire_nvm_g114, which would add the generic EEPROM acquire on top.
    return vesk_write_nvm_spi_held(
        hw, offset, words, data,
        [](vesk_hw* h) { return vesk_acquire_swfw_sync_g114(h, VESK_G114_SWFW_NVM); },
        [](vesk_hw* h) { vesk_release_swfw_sync_g114(h, VESK_G114_SWFW_NVM); });
}

// ---- reset and initialisation ----------------------------------------------------------------------------

s32 vesk_reset_hw_g114(vesk_hw* hw) {
    VESK_ENTER();
    // A master that does not go idle is only reported; the reset goes ahead regardless.
    if (vesk_disable_pcie_master_generic(hw) != VESK_OK) {
        VESK_MSG("PCI-E Master disable polling has failed.\n");
    }
    vesk_quiesce_mac(hw, 10);

    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    // The port's PHY resource is held while the reset is issued, so that firmware respecting the
    // claim is not in the middle of a PHY access. If the claim fails, the function returns with no
    // reset issued.
    s32 status = vesk_acquire_phy_g114(hw);
    if (status != VESK_OK) {
        return status;
    }
    VESK_MSG("Issuing a global reset to MAC\n");
    // CTRL was read before the claim, and its value goes back with the reset bit added, so the
    // other control bits are written unchanged.
    vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_DEVICE_RESET);
    vesk_release_phy_g114(hw);

    // Comes after the reset so that the reset cannot undo it. vesk_init_hw_g114 repeats it once
    // the link set-up has run.
    FarEndLoopbackOff(hw, __func__);

    status = vesk_get_auto_rd_done_generic(hw);
    if (status != VESK_OK) {
        return status;
    }
    // Everything is masked before ICR is read and its value thrown away, so causes left over from
    // the reset are not delivered as interrupts.
    vesk_write_reg(hw, VESK_INT_MASK_CLEAR, VESK_INT_MASK_ALL);
    (void)vesk_read_reg(hw, VESK_ICR);
    // The result of the alternate address check is the result of the whole reset.
    return vesk_check_alt_mac_addr_generic(hw);
}

void vesk_initialize_hw_bits_g114(vesk_hw* hw) {
    VESK_ENTER();
    // The flag leaves all the registers below as they are. vesk_init_hw_g114 still sets bit 22 of
    // both transmit descriptor controls later on.
    if (hw->mac.skip_hw_bits) {
        return;
    }
    vesk_write_reg(hw, VESK_TX_DESC_CTRL, vesk_read_reg(hw, VESK_TX_DESC_CTRL) | VESK_TXDCTL_BIT22);
    vesk_write_reg(hw, VESK_TX_DESC_CTRL1, vesk_read_reg(hw, VESK_TX_DESC_CTRL1) | VESK_TXDCTL_BIT22);

    // Bits 30:27 are cleared on each port; ports that are not copper lose bit 20 as well.
    u32 clear = VESK_TARC0_CLEAR_30_27;
    if (!Copper(hw)) {
        clear |= VESK_G114_TARC0_SERDES_CLEAR;
    }
    vesk_write_reg(hw, VESK_TARC0, vesk_read_reg(hw, VESK_TARC0) & ~clear);

    vesk_write_reg(hw, VESK_TARC1, vesk_tarc1_bit28_from_tctl(hw, vesk_read_reg(hw, VESK_TARC1)));

    vesk_write_reg(hw, VESK_RFCTL, vesk_read_reg(hw, VESK_RFCTL) | VESK_RFCTL_BITS_17_16);
}

s32 vesk_init_hw_g114(vesk_hw* hw) {
    VESK_ENTER();
    vesk_initialize_hw_bits_g114(hw);

    // A failed LED set-up is printed and does not stop the initialisation.
    if (vesk_id_led_init(hw) != VESK_OK) {
        VESK_MSG("Error initializing identification LED\n");
    }

    VESK_MSG("Initializing the IEEE VLAN\n");
    vesk_clear_vfta(hw);
    vesk_init_rx_addrs_generic(hw, hw->mac.rar_count);

    VESK_MSG("Zeroing the MTA\n");
    // mta_size is 128 from the MAC parameters, so entries 0 to 127 are zeroed, before the link is
    // brought up.
    for (u32 i = 0; i < hw->mac.mta_size; i++) {
        vesk_write_reg_array(hw, VESK_MCAST_TABLE, i, 0);
    }

    // A failure returns before the transmit settings, the workaround decision and the counter
    // clearing below, so none of them has been applied then.
    s32 status = vesk_setup_link(hw);
    if (status != VESK_OK) {
        return status;
    }

    FarEndLoopbackOff(hw, __func__);

    const u32 queues[] = {VESK_TX_DESC_CTRL, VESK_TX_DESC_CTRL1};
    for (u32 reg : queues) {
        // Clear first, then set, so that the set value replaces the old field. Bit 22 is added
        // again because skip_hw_bits may have kept vesk_initialize_hw_bits_g114 from setting it.
        vesk_write_reg(hw, reg,
                       (vesk_read_reg(hw, reg) & ~VESK_TX_DESC_CTRL_CLEAR) | VESK_TX_DESC_CTRL_SET |
                           VESK_TXDCTL_BIT22);
    }
    vesk_write_reg(hw, VESK_TX_CTRL, vesk_read_reg(hw, VESK_TX_CTRL) | VESK_G114_TX_CTRL_BIT24);
    vesk_write_reg(hw, VESK_TX_CTRL_EXT,
                   (vesk_read_reg(hw, VESK_TX_CTRL_EXT) & ~VESK_TX_CTRL_EXT_COLD_MASK) |
                       VESK_G114_TX_CTRL_EXT_FIELD);
    // Starts with the 1000 Mb/s gap of 8. CfgDvlk rewrites the same field on link-up, with 9 for
    // 10 and 100 Mb/s.
    vesk_write_reg(hw, VESK_G114_TX_IPG,
                   (vesk_read_reg(hw, VESK_G114_TX_IPG) & ~VESK_G114_TX_IPG_MASK) | VESK_G114_TX_IPG_1000);
    vesk_write_reg(hw, VESK_G114_REG_5F04, vesk_read_reg(hw, VESK_G114_REG_5F04) & ~VESK_G114_REG_5F04_BIT20);

    // The page-select workaround stays on unless Duvlink register 31 tells that the part does not need it.
    hw->chip_data.g114.mdic_fix_enabled = true;
    u16 value = 0;
    status = vesk_read_dvlk_reg_g114(hw, VESK_G114_DVLK_REG31, &value);
    // Only 01b in bits 3:2 turns the workaround off: 0x2004 & 0x000C is 0x0004 and matches, 0x200C
    // gives 0x000C and does not. A failed read keeps it on, the slower but more careful choice.
    if (status == VESK_OK && (value & VESK_G114_DVLK_REG31_MDIC_MASK) == VESK_G114_DVLK_REG31_MDIC_OK) {
        hw->chip_data.g114.mdic_fix_enabled = false;
    }

    // Runs last so that counts gathered during the set-up are dropped, and runs even when the
    // register 31 read failed. The returned status is that of the read.
    vesk_clear_hw_cntrs_g114(hw);
    return status;
}

// ---- link set-up ----------------------------------------------------------------------------------------

s32 vesk_setup_copper_link_g114(vesk_hw* hw) {
    VESK_ENTER();
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    // The MAC side of the link is set up while speed and duplex stay unforced, so they can follow
    // what the PHY settles on.
    ctrl |= VESK_CTRL_SET_LINK_UP;
    ctrl &= ~(VESK_CTRL_FORCE_SPEED | VESK_CTRL_FORCE_DUPLEX);
    vesk_write_reg(hw, VESK_CTRL, ctrl);

    // The offset is reduced to a register number by the field mask: 0x0684 << 16 is 0x06840000,
    // and masking with 0x001F0000 leaves 0x00040000, register 4. In the same way 0x0689 below
    // selects register 9.
    s32 status = vesk_write_dvlk_reg_g114(hw, VESK_G114_DVLK_REG4_OFFSET, VESK_G114_DVLK_REG4_VALUE);
    if (status != VESK_OK) {
        return status;
    }
    status = SetDvlkBits(hw, VESK_G114_DVLK_REG9_OFFSET, VESK_G114_DVLK_REG9_LOW_BITS);
    if (status != VESK_OK) {
        return status;
    }
    status = SetDvlkBits(hw, VESK_G114_DVLK_REG2, VESK_G114_DVLK_REG2_BIT4);
    if (status != VESK_OK) {
        return status;
    }
    // The PHY is configured before the generic part starts the link, so the link comes up with
    // these settings in place.
    status = vesk_copper_link_setup_qnv_g114(hw);
    if (status != VESK_OK) {
        return status;
    }
    return vesk_setup_copper_link_generic(hw);
}

s32 vesk_copper_link_setup_qnv_g114(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    u16 value = 0;
    s32 status = VESK_OK;
    // A blocked PHY reset skips the clock, crossover and polarity settings together with the
    // software reset that follows them. The Duvlink and remaining PHY settings below are still
    // written.
    if (!phy.reset_blocked) {
        status = ReadPhy(hw, VESK_QNV_TX_CLOCK, &value);
        if (status != VESK_OK) {
            return status;
        }
        status = WritePhy(hw, VESK_QNV_TX_CLOCK, static_cast<u16>(value | VESK_QNV_TX_CLOCK_SETUP));
        if (status != VESK_OK) {
            return status;
        }

        status = ReadPhy(hw, VESK_QNV_PSCR, &value);
        if (status != VESK_OK) {
            return status;
        }
        // Both crossover bits are cleared first, so mode 1 needs no branch: 00b is its value. Mode
        // 2 sets 0x0020, any other mode sets 0x0060 for automatic. An old value of 0x0062 with
        // mode 2 becomes 0x0002, then 0x0022.
        value = static_cast<u16>(value & ~VESK_QNV_PSCR_MDI_MASK);
        if (phy.mdi_mode == 2) {
            value = static_cast<u16>(value | VESK_QNV_PSCR_MDIX);
        } else if (phy.mdi_mode != 1) {
            value = static_cast<u16>(value | VESK_QNV_PSCR_MDI_AUTO);
        }
        // Cleared and set again only on request, so a bit left from an earlier set-up does not
        // survive: 0x0022 ends as 0x0020 unless polarity_fix_off is set.
        value = static_cast<u16>(value & ~VESK_QNV_PSCR_POLARITY_OFF);
        if (phy.polarity_fix_off) {
            value = static_cast<u16>(value | VESK_QNV_PSCR_POLARITY_OFF);
        }
        status = WritePhy(hw, VESK_QNV_PSCR, value);
        if (status != VESK_OK) {
            return status;
        }

        // The reset has to follow both writes above. A table without sw_reset is an error here,
        // not a step to skip.
        status = phy.ops.sw_reset != nullptr ? phy.ops.sw_reset(hw) : VESK_E_CONFIG;
        if (status != VESK_OK) {
            VESK_MSG("Error Resetting the PHY\n");
            return status;
        }
    }

    status = vesk_write_dvlk_reg_g114(hw, VESK_G114_DVLK_CTRL0, VESK_G114_DVLK_CTRL0_VALUE);
    if (status != VESK_OK) {
        return status;
    }
    // Only bit 13 is added. Bits 3:2 of the same register must come through unchanged, since
    // vesk_init_hw_g114 reads them later to decide on the page-select workaround.
    status = SetDvlkBits(hw, VESK_G114_DVLK_REG31, VESK_G114_DVLK_REG31_BIT13);
    if (status != VESK_OK) {
        return status;
    }

    status = ReadPhy(hw, VESK_QNV_REG26, &value);
    if (status != VESK_OK) {
        return status;
    }
    status = WritePhy(hw, VESK_QNV_REG26, static_cast<u16>(value & ~VESK_QNV_REG26_BIT13));
    if (status != VESK_OK) {
        return status;
    }

    vesk_write_reg(hw, VESK_CTRL_EXT, vesk_read_reg(hw, VESK_CTRL_EXT) & ~VESK_CTRL_EXT_LINK_MODE_MASK);

    status = ReadPhy(hw, VESK_QNV_MNG_REG, &value);
    if (status != VESK_OK) {
        return status;
    }
    // While manageability is active, the two page 193 registers are left as they are. The value
    // read just above is used only in this branch.
    if (!MngMode(hw)) {
        status = WritePhy(hw, VESK_QNV_MNG_REG, static_cast<u16>(value | VESK_QNV_MNG_REG_BIT0));
        if (status != VESK_OK) {
            return status;
        }
        status = ReadPhy(hw, VESK_QNV_HALF_DUPLEX_REG, &value);
        if (status != VESK_OK) {
            return status;
        }
        // Bit 11 starts cleared, the full-duplex setting; CfgDvlk sets it when the link comes up
        // at half duplex.
        status =
            WritePhy(hw, VESK_QNV_HALF_DUPLEX_REG, static_cast<u16>(value & ~VESK_QNV_HALF_DUPLEX_BIT11));
        if (status != VESK_OK) {
            return status;
        }
    }

    status = ReadPhy(hw, VESK_QNV_REG6226, &value);
    if (status != VESK_OK) {
        return status;
    }
    status = WritePhy(hw, VESK_QNV_REG6226, static_cast<u16>(value | VESK_QNV_REG6226_BIT4));
    if (status != VESK_OK) {
        return status;
    }
    return VESK_OK;
}

// ---- station address, PHY power, statistics -----------------------------------------------------------

s32 vesk_read_mac_addr_g114(vesk_hw* hw) {
    VESK_ENTER();
    // The alternate address check has to succeed first; on failure the station address is not read
    // at all.
    const s32 status = vesk_check_alt_mac_addr_generic(hw);
    if (status != VESK_OK) {
        return status;
    }
    return vesk_read_mac_addr_generic(hw);
}

// Manageability or a firmware that blocks PHY resets keeps the PHY powered.
void vesk_power_down_phy_g114(vesk_hw* hw) {
    if (MngMode(hw)) {
        return;
    }
    // Without this callback nothing counts as blocking, and the PHY is powered down.
    if (hw->phy.ops.check_reset_block != nullptr && hw->phy.ops.check_reset_block(hw) != 0) {
        return;
    }
    vesk_power_down_phy_copper(hw);
}

void vesk_clear_hw_cntrs_g114(vesk_hw* hw) {
    VESK_ENTER();
    vesk_clear_hw_cntrs_legacy(hw, vesk_stat_groups_abcd);
}
