// g124-class set-up: the install, the MAC, NVM and PHY initialisers, the choice of the port's media
// (copper, SGMII-attached PHY, SerDes, SFP module) and the discovery of the PHY and its address.
//
// One file serves MAC types 28 to 32, and the g129/g131 installs run it first; where the chips differ the
// routines test `mac.type`.
#include "vesk_g124.h"

#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_link.h"
#include "vesk_mac.h"
#include "vesk_mbx.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

// The identifier read is tried three times with a 100 ms wait after each failure, so a cage that
// never answers costs 300 ms of waiting, plus the time of the reads themselves.
constexpr u32 kSfpIdentifierAttempts = 3;
constexpr u32 kSfpRetryWaitMs = 100;
constexpr u16 kSfpIdentifierByte = 0;
constexpr u16 kSfpComplianceByte = 6;
constexpr u8 kSfpIdentifierSoldered = 2;
constexpr u8 kSfpIdentifierSfp = 3;
constexpr u8 kSfpCompliance1000Sx = 0x01;
constexpr u8 kSfpCompliance1000Lx = 0x02;
constexpr u8 kSfpCompliance1000T = 0x08;
constexpr u8 kSfpCompliance100Fx = 0x20;
constexpr u32 kSgmiiPowerUpWaitMs = 300;
constexpr u32 kI2cPhyFirstAddr = 1;
constexpr u32 kI2cPhyLastAddr = 7;
// The word count is two to the power of the EEC size field plus 6, held at 15: field 0 gives 64
// words, field 2 gives 256, and field 9 or more gives 32768.
constexpr u32 kNvmSizeBase = 6;
constexpr u32 kNvmSizeMax = 15;
constexpr u16 kNvmWordsSpiRead = 0x8000; // from this size on the SPI read replaces EERD
constexpr u16 kAutonegAllowed = 0x2F;
constexpr u16 kAutonegAllowedG131 = 0xAF;
constexpr u32 kResetHoldUs = 100;

constexpr u16 kTestDeviceIds[] = {0xF0E0, 0xF0E1, 0xF0E2, 0xF0F0, 0xF0F8, 0xF0F9};

bool IsTestDevice(u16 device_id) {
    for (u16 id : kTestDeviceIds) {
        if (id == device_id) {
            return true;
        }
    }
    return false;
}

// The field is returned in place, not shifted down, so it compares directly with the
// VESK_CTRL_EXT_LINK_MODE_* values and can be ORed back into the register.
u32 LinkMode(u32 ctrl_ext) {
    return ctrl_ext & VESK_CTRL_EXT_LINK_MODE_MASK;
}

// The g129 to g131 types use this same g124 record, as the MAC initialiser writes to it for them
// too.
vesk_chip_data_g124& Chip(vesk_hw* hw) {
    return hw->chip_data.g124;
}

// PHY ids the g124 class knows, and what it installs for them.
enum class PhyRow : u8 { M88, M88Gen2Cable, G129, Qep3, G126, Qmo };

// Several ids may share one PhyRow. The row, not the id, picks the slots, so a new PHY that
// behaves like a known one needs only a table line.
struct PhyIdRow {
    u32 id;
    PhyRow row;
};

constexpr PhyIdRow kPhyRows[] = {
    {VESK_M88_PHY_ID_0C90, PhyRow::M88Gen2Cable},
    {VESK_M88_PHY_ID_0CC0, PhyRow::M88},
    {VESK_M88_PHY_ID_0CD0, PhyRow::M88},
    {VESK_M88_PHY_ID_0DC0, PhyRow::M88Gen2Cable},
    {VESK_M88_PHY_ID_0DD0, PhyRow::M88Gen2Cable},
    {VESK_M88_PHY_ID_0DF0, PhyRow::M88Gen2Cable},
    {VESK_M88_PHY_ID_0EA0, PhyRow::M88Gen2Cable},
    {VESK_G129_PHY_ID, PhyRow::G129},
    {VESK_QEP3_PHY_ID, PhyRow::Qep3},
    {VESK_QEP3_PHY_ID_R1, PhyRow::Qep3},
    {VESK_G126_PHY_ID, PhyRow::G126},
    {VESK_G126_PHY_ID_1, PhyRow::G126},
    {VESK_QMO_PHY_ID, PhyRow::Qmo},
};

// Stores the slots of the PHY's row; false when the id is not one of the class's.
bool InstallPhyRow(vesk_hw* hw) {
    // Works on phy.id as the discovery left it, so the id must have been read before this runs.
    vesk_phy_state& phy = hw->phy;
    vesk_phy_ops& ops = phy.ops;
    // The whole id is compared and the first match wins, so each id should appear once.
    for (const PhyIdRow& r : kPhyRows) {
        if (r.id != phy.id) {
            continue;
        }
        // The switch has no default: a PhyRow value added without a case here would return true
        // with no slots stored.
        switch (r.row) {
        case PhyRow::M88:
        case PhyRow::M88Gen2Cable:
            // The two M88 kinds differ only in the cable-length routine. Neither stores LPLU
            // slots, so those keep whatever they held before.
            phy.type = vesk_phy_m88;
            ops.check_polarity = vesk_check_polarity_m88;
            ops.get_info = vesk_get_phy_info_m88;
            ops.force_speed_duplex = vesk_phy_force_speed_duplex_m88;
            ops.get_cable_length =
                r.row == PhyRow::M88 ? vesk_get_cable_length_m88 : vesk_get_cable_length_m88_gen2;
            break;
        // Uses the M88 routines for polarity, info and forced speed, but the g126 ones for LPLU.
        case PhyRow::G129:
            phy.type = vesk_phy_g129;
            ops.check_polarity = vesk_check_polarity_m88;
            ops.get_info = vesk_get_phy_info_m88;
            ops.get_cable_length = vesk_get_cable_length_m88_gen2;
            ops.force_speed_duplex = vesk_phy_force_speed_duplex_m88;
            ops.set_d0_lplu_state = vesk_set_d0_lplu_state_g126;
            ops.set_d3_lplu_state = vesk_set_d3_lplu_state_g126;
            break;
        case PhyRow::Qep3:
            phy.type = vesk_phy_qep_3;
            ops.check_polarity = vesk_check_polarity_qep;
            ops.get_info = vesk_get_phy_info_qep;
            ops.get_cable_length = vesk_get_cable_length_qep_2;
            ops.force_speed_duplex = vesk_phy_force_speed_duplex_qep;
            ops.set_d0_lplu_state = vesk_set_d0_lplu_state_g124;
            ops.set_d3_lplu_state = vesk_set_d3_lplu_state_generic;
            break;
        case PhyRow::G126:
            phy.type = vesk_phy_g126;
            ops.check_polarity = vesk_check_polarity_g137;
            ops.force_speed_duplex = vesk_phy_force_speed_duplex_g137;
            ops.get_cable_length = vesk_get_cable_length_g137;
            ops.get_info = vesk_get_phy_info_g137;
            ops.set_d0_lplu_state = vesk_set_d0_lplu_state_g126;
            ops.set_d3_lplu_state = vesk_set_d3_lplu_state_g126;
            break;
        // Stores only the type and the LPLU slots; polarity, info, cable length and forced speed
        // are left as they were.
        case PhyRow::Qmo:
            phy.type = vesk_phy_qmo;
            ops.set_d0_lplu_state = vesk_set_d0_lplu_state_g131;
            ops.set_d3_lplu_state = vesk_set_d3_lplu_state_g131;
            break;
        }
        return true;
    }
    // Nothing has been stored at this point; vesk_init_phy_params_g124 turns the false into
    // VESK_E_PHY.
    return false;
}

// The M88 PHY 0x01410C90 in one of its automatic media modes links on copper or fibre: the media-swap
// link check follows it. The page register is left at 2; that check selects its pages itself.
s32 ChooseMediaSwapCheck(vesk_hw* hw) {
    // The MAC-specific control register is paged, so the page has to be selected before the read
    // below means anything.
    s32 status = hw->phy.ops.write_reg(hw, VESK_M88_PAGE_SELECT, VESK_M88_PAGE_MAC_SPEC);
    if (status != VESK_OK) {
        return status;
    }
    u16 data = 0;
    status = hw->phy.ops.read_reg(hw, VESK_M88_MAC_SPEC_CTRL, &data);
    if (status != VESK_OK) {
        return status;
    }
    const u32 mode = (data & VESK_M88_MEDIA_MODE_MASK) >> VESK_M88_MEDIA_MODE_SHIFT;
    // Replaces the check_for_link that vesk_init_mac_params_g124 stored. Running the MAC
    // initialiser again afterwards would put the plain check back. In the other media modes the
    // plain check stays.
    if (mode == VESK_M88_MEDIA_COPPER_SGMII_AUTO || mode == VESK_M88_MEDIA_COPPER_1000BX_AUTO) {
        hw->mac.ops.check_for_link = vesk_check_for_link_media_swap;
    }
    return VESK_OK;
}

} // namespace

// ---- install and initialisers ------------------------------------------------------------------------

void vesk_init_function_pointers_g124(vesk_hw* hw) {
    // Only the four init_params slots are stored here; the work happens when they are called.
    // Order matters then: the MAC step sets phy.media_type, sgmii_active and test_device, which
    // the PHY step reads, and the NVM step stores the read routine that the PHY step needs on a
    // g126 with SGMII.
    VESK_ENTER();
    hw->mac.ops.init_params = vesk_init_mac_params_g124;
    hw->nvm.ops.init_params = vesk_init_nvm_params_g124;
    hw->phy.ops.init_params = vesk_init_phy_params_g124;
    hw->mbx.ops.init_params = vesk_install_mbx_pf;
}

s32 vesk_init_mac_params_g124(vesk_hw* hw) {
    VESK_ENTER();
    vesk_mac_state& mac = hw->mac;
    vesk_mac_ops& ops = mac.ops;
    // Many choices below are range tests such as type >= vesk_g127, so they depend on the numeric
    // order of the MAC types. Media detection comes first because the setup_media_link choice
    // needs its answer; its status can be dropped since it leaves a media type set even when it
    // fails.
    const u32 type = mac.type;

    (void)vesk_detect_media_g124(hw);

    mac.mta_size = 128;
    // The g124 gets a size of zero for this table, the later types 128 entries.
    mac.uta_size = type == vesk_g124 ? 0 : 128;
    mac.rar_count = 16;
    // Types outside these two groups, the g129 to g131 included, keep the 16 set above.
    if (type == vesk_g125 || type == vesk_g126) {
        mac.rar_count = 24;
    } else if (type == vesk_g127 || type == vesk_g128) {
        mac.rar_count = 32;
    }
    if (type >= vesk_g127) {
        Chip(hw).eee_off = false;
    }
    if (type >= vesk_g129) {
        Chip(hw).semaphore_reset_pending = true;
    }
    mac.asf_fw_present = true;
    mac.fw_semaphore_present = true;
    // Any non-zero mode field in FWSM counts as valid management firmware.
    mac.mng_fw_valid = (vesk_read_reg(hw, VESK_FWSM) & VESK_FWSM_MODE_MASK) != 0;

    ops.get_bus_info = vesk_get_bus_info_pcie_generic;
    ops.reset_hw = type < vesk_g126 ? vesk_reset_hw_g124 : vesk_reset_hw_g126;
    if (type == vesk_g129 || type == vesk_g130) {
        ops.init_hw = vesk_init_hw_g129;
    } else if (type == vesk_g131) {
        ops.init_hw = vesk_init_hw_g131;
    } else {
        ops.init_hw = vesk_init_hw_g124;
    }
    ops.setup_link = vesk_setup_link_generic;
    // The g131 takes its copper routine whatever media was detected; the older types follow
    // phy.media_type, where everything but copper goes through the SerDes set-up.
    if (type >= vesk_g131) {
        ops.setup_media_link = vesk_setup_copper_link_g131;
    } else if (hw->phy.media_type == vesk_media_type_copper) {
        ops.setup_media_link = vesk_setup_copper_link_g124;
    } else {
        ops.setup_media_link = vesk_setup_serdes_link_g124;
    }
    ops.shutdown_serdes = vesk_shutdown_serdes_link_g124;
    ops.power_up_serdes = vesk_power_up_serdes_link_g124;
    // This is the default; the PHY initialiser may later swap it for the media-swap check.
    ops.check_for_link = vesk_check_for_link_g124;
    ops.read_mac_addr = vesk_read_mac_addr_g124;
    ops.config_collision_dist = vesk_config_collision_dist_g124;
    ops.update_mc_addr_list = vesk_update_mc_addr_list_generic;
    // The g127 and g128 alone have their own VFTA writers, so a type >= test would be wrong here:
    // the g129 and later go back to the generic ones.
    if (type == vesk_g127 || type == vesk_g128) {
        ops.write_vfta = vesk_write_vfta_g127;
        ops.clear_vfta = vesk_clear_vfta_g127;
    } else {
        ops.write_vfta = vesk_write_vfta_generic;
        ops.clear_vfta = vesk_clear_vfta_generic;
    }
    if (type >= vesk_g126) {
        ops.validate_mdi_setting = vesk_validate_mdi_setting_crossover_generic;
    }
    ops.id_led_init = vesk_id_led_init_generic;
    ops.blink_led = vesk_blink_led_generic;
    ops.setup_led = vesk_setup_led_generic;
    ops.cleanup_led = vesk_cleanup_led_generic;
    ops.led_on = vesk_led_on_generic;
    ops.led_off = vesk_led_off_generic;
    ops.clear_hw_cntrs = vesk_clear_hw_cntrs_g124;
    ops.get_link_up_info = vesk_get_link_up_info_g124;
    ops.get_thermal_sensor_data = vesk_get_thermal_sensor_data_generic;
    ops.init_thermal_sensor_thresh = vesk_init_thermal_sensor_thresh_generic;
    // Three pairs of semaphore routines cover the types. Acquire and release must come from the
    // same pair, so change them together.
    if (type < vesk_g129) {
        ops.acquire_swfw_sync = vesk_acquire_swfw_sync_g124;
        ops.release_swfw_sync = vesk_release_swfw_sync_g124;
    } else if (type == vesk_g129 || type == vesk_g130) {
        ops.acquire_swfw_sync = vesk_acquire_swfw_sync_g129;
        ops.release_swfw_sync = vesk_release_swfw_sync_g129;
    } else {
        ops.acquire_swfw_sync = vesk_acquire_swfw_sync_g131;
        ops.release_swfw_sync = vesk_release_swfw_sync_g131;
    }

    // The flag is only ever set here, not cleared. vesk_init_phy_params_g124 reads it to choose
    // how the PHY is found.
    if (IsTestDevice(hw->device_id)) {
        mac.test_device = true;
    }
    // This routine does not store a set_lan_id slot itself, so one exists only if it was stored
    // earlier.
    if (ops.set_lan_id != nullptr) {
        ops.set_lan_id(hw);
    }
    return VESK_OK;
}

s32 vesk_init_nvm_params_g124(vesk_hw* hw) {
    VESK_ENTER();
    vesk_nvm_state& nvm = hw->nvm;
    const u32 eecd = vesk_read_reg(hw, VESK_EEC);
    u32 size = ((eecd & VESK_EEC_SIZE_MASK) >> VESK_EEC_SIZE_SHIFT) + kNvmSizeBase;
    // The cap also protects the cast below: 1 << 15 is 32768 and fits a u16, while 1 << 16 would
    // be cut to 0.
    if (size > kNvmSizeMax) {
        size = kNvmSizeMax;
    }
    nvm.size_words = static_cast<u16>(1u << size);

    // Flash types skip the SPI geometry, so opcode_bits, page_size and address_bits are not
    // touched for them.
    if (hw->mac.type >= vesk_g129) {
        nvm.type = vesk_nvm_flash_hw;
    } else {
        nvm.type = vesk_nvm_eeprom_spi;
        nvm.opcode_bits = 8;
        nvm.clock_delay_us = 1;
        bool wide = false;
        // An override of 1 forces 8 address bits and 2 forces 16; with any other value the EEC
        // address bit decides.
        if (nvm.geometry_override == 1) {
            wide = false;
        } else if (nvm.geometry_override == 2) {
            wide = true;
        } else {
            wide = (eecd & VESK_EEC_ADDR_BITS_16) != 0;
        }
        nvm.page_size = wide ? 32 : 8;
        nvm.address_bits = wide ? 16 : 8;
        // Only the largest size gets 128-word pages, replacing the 8 or 32 chosen above; the
        // address width stays as picked.
        if (nvm.size_words == kNvmWordsSpiRead) {
            nvm.page_size = 128;
        }
    }

    vesk_nvm_ops& ops = nvm.ops;
    ops.acquire = vesk_acquire_nvm_g124;
    ops.release = vesk_release_nvm_g124;
    // A part of 16384 words is still read through EERD, one of 32768 words through SPI. The
    // threshold equals the size cap, so only the capped size takes the SPI path.
    ops.read = nvm.size_words < kNvmWordsSpiRead ? vesk_read_nvm_eerd : vesk_read_nvm_spi;
    ops.write = vesk_write_nvm_spi;
    ops.validate = vesk_validate_nvm_checksum_generic;
    ops.update = vesk_update_nvm_checksum_generic;
    const u32 type = hw->mac.type;
    // These replace the generic checksum pair stored above; validate and update must agree on the
    // layout, so they change as a pair.
    if (type == vesk_g126) {
        ops.validate = vesk_validate_nvm_checksum_g126;
        ops.update = vesk_update_nvm_checksum_g126;
    } else if (type == vesk_g127 || type == vesk_g128) {
        ops.validate = vesk_validate_nvm_checksum_g127;
        ops.update = vesk_update_nvm_checksum_g127;
    }
    ops.valid_led_default = vesk_valid_led_default_g124;
    // The g124 and the types after the g128 get no routine here, so the slot keeps its earlier
    // value.
    if (type == vesk_g125) {
        ops.get_protected_blocks = vesk_get_protected_blocks_g125;
    } else if (type >= vesk_g126 && type <= vesk_g128) {
        ops.get_protected_blocks = vesk_get_protected_blocks_g126;
    }
    return VESK_OK;
}

s32 vesk_init_phy_params_g124(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    vesk_phy_ops& ops = phy.ops;
    const u32 type = hw->mac.type;

    // Stored ahead of the media test so that ports without a copper PHY have the I2C slots too.
    ops.read_i2c_byte = vesk_read_i2c_byte_generic;
    ops.write_i2c_byte = vesk_write_i2c_byte_generic;
    // Relies on the media type that vesk_init_mac_params_g124 detected. A non-copper port is a
    // success with no PHY: it gets no register access, reset or ownership slots from here.
    if (phy.media_type != vesk_media_type_copper) {
        phy.type = vesk_phy_none;
        return VESK_OK;
    }

    ops.power_up = vesk_power_up_phy_copper;
    ops.power_down = vesk_power_down_phy_g124;
    phy.autoneg_allowed = type == vesk_g131 ? kAutonegAllowedG131 : kAutonegAllowed;
    phy.reset_hold_us = kResetHoldUs;
    ops.acquire = vesk_acquire_phy_g124;
    ops.release = vesk_release_phy_g124;
    ops.check_reset_block = vesk_check_reset_block_generic;
    ops.sw_reset = vesk_phy_sw_reset_generic;
    ops.get_cfg_done = vesk_get_cfg_done_g124;

    u32 ctrl_ext = vesk_read_reg(hw, VESK_CTRL_EXT);
    // The I2C pins are enabled for any active SGMII link, even one managed over MDIO, and disabled
    // for the internal PHY.
    if (vesk_sgmii_active_g124(hw)) {
        ops.hw_reset = vesk_phy_hw_reset_sgmii_g124;
        ctrl_ext |= VESK_CTRL_EXT_I2C_ENABLE;
    } else {
        ops.hw_reset = vesk_phy_hw_reset_generic;
        ctrl_ext &= ~VESK_CTRL_EXT_I2C_ENABLE;
    }
    vesk_write_reg(hw, VESK_CTRL_EXT, ctrl_ext);
    (void)vesk_reset_mdicnfg_g126(hw);

    // Has to follow the vesk_reset_mdicnfg_g126 call above: on a g126 the MDIO test reads the
    // MDICNFG bit that call may just have set. Choosing earlier could install the I2C accessors
    // for a PHY that sits on MDIO.
    if (vesk_sgmii_active_g124(hw) && !vesk_sgmii_uses_mdio_g124(hw)) {
        ops.read_reg = vesk_read_phy_reg_sgmii_g124;
        ops.write_reg = vesk_write_phy_reg_sgmii_g124;
    } else if (type >= vesk_g126 && type <= vesk_g128) {
        ops.read_reg = vesk_read_phy_reg_g126;
        ops.write_reg = vesk_write_phy_reg_g126;
    } else if (type == vesk_g129 || type == vesk_g130) {
        ops.read_reg = vesk_read_phy_reg_qwk;
        ops.write_reg = vesk_write_phy_reg_qwk;
    } else if (type == vesk_g131) {
        ops.read_reg = vesk_read_phy_reg_qmo;
        ops.write_reg = vesk_write_phy_reg_qmo;
    } else {
        ops.read_reg = vesk_read_phy_reg_qep;
        ops.write_reg = vesk_write_phy_reg_qep;
    }

    // Everything the identification may need, such as the register accessors and ownership slots,
    // is in place by now; the id found here drives the table lookup below.
    if (hw->mac.test_device) {
        // The library's test boards have no firmware to share the PHY with.
        ops.acquire = vesk_null_ops_generic;
        ops.release = vesk_null_phy_generic;
        (void)vesk_determine_phy_address(hw);
    } else {
        // A PHY that could not be identified is not typed or scripted by an id it did not give.
        const s32 status = vesk_get_phy_id_g124(hw);
        if (status != VESK_OK) {
            return status;
        }
    }

    // An id outside the table ends the set-up with an error, before any of the model-specific
    // steps below.
    if (!InstallPhyRow(hw)) {
        return VESK_E_PHY;
    }
    // Must come after InstallPhyRow has accepted the id. These three ids need an extra step, whose
    // status becomes the result of the whole initialiser.
    if (phy.id == VESK_M88_PHY_ID_0C90) {
        return ChooseMediaSwapCheck(hw);
    }
    if (phy.id == VESK_M88_PHY_ID_0DD0) {
        return vesk_initialize_M88E1512_phy(hw);
    }
    if (phy.id == VESK_M88_PHY_ID_0EA0) {
        return vesk_initialize_M88E1543_phy(hw);
    }
    return VESK_OK;
}

// ---- media ------------------------------------------------------------------------------------------------

bool vesk_sgmii_active_g124(vesk_hw* hw) {
    // Returns the flag cached by media detection and does not read the hardware, so it is
    // meaningful only after vesk_detect_media_g124 has run.
    VESK_ENTER();
    return Chip(hw).sgmii_active;
}

bool vesk_sgmii_uses_mdio_g124(vesk_hw* hw) {
    VESK_ENTER();
    // The g124 and g125 keep the external-MDIO choice in MDI control, the g126 to g130 in MDICNFG.
    // For other types the answer is false.
    const u32 type = hw->mac.type;
    if (type == vesk_g124 || type == vesk_g125) {
        return (vesk_read_reg(hw, VESK_MDI_CTRL) & VESK_MDI_CTRL_DEST_EXTERNAL) != 0;
    }
    if (type >= vesk_g126 && type <= vesk_g130) {
        return (vesk_read_reg(hw, VESK_MDICNFG) & VESK_MDICNFG_EXT_MDIO) != 0;
    }
    return false;
}

s32 vesk_detect_media_g124(vesk_hw* hw) {
    VESK_ENTER();
    vesk_chip_data_g124& chip = Chip(hw);
    // Both flags are cleared first because the paths below only ever set them; a repeated
    // detection would otherwise keep the last module's state.
    chip.sgmii_active = false;
    chip.sfp_present = false;

    const u32 ctrl_ext = vesk_read_reg(hw, VESK_CTRL_EXT);
    const u32 mode = LinkMode(ctrl_ext);
    if (mode == VESK_CTRL_EXT_LINK_MODE_COPPER) {
        hw->phy.media_type = vesk_media_type_copper;
        return VESK_OK;
    }
    if (mode == VESK_CTRL_EXT_LINK_MODE_SERDES) {
        hw->phy.media_type = vesk_media_type_internal_serdes;
        return VESK_OK;
    }
    // SGMII with its PHY on MDIO is settled without asking a module. SGMII behind I2C and the
    // remaining link mode go on to the SFP query.
    if (mode == VESK_CTRL_EXT_LINK_MODE_SGMII && vesk_sgmii_uses_mdio_g124(hw)) {
        hw->phy.media_type = vesk_media_type_copper;
        chip.sgmii_active = true;
        return VESK_OK;
    }

    const s32 status = vesk_set_sfp_media_type_g124(hw);
    // Without a usable module the configured mode decides: SGMII becomes copper with sgmii_active
    // set, anything else internal SerDes. An unrecognised module returns VESK_OK here, a failed
    // read its error, but the media type is set in both cases.
    if (status != VESK_OK || hw->phy.media_type == vesk_media_type_unknown) {
        hw->phy.media_type = vesk_media_type_internal_serdes;
        if (mode == VESK_CTRL_EXT_LINK_MODE_SGMII) {
            hw->phy.media_type = vesk_media_type_copper;
            chip.sgmii_active = true;
        }
        return status;
    }
    // A module with the 100FX bit keeps the link mode it was found with. For the others the mode
    // is made to match the module: a port set to SGMII that holds a 1000SX module is switched to
    // SFP mode.
    if ((chip.sfp_compliance & kSfpCompliance100Fx) == 0) {
        const u32 wanted = hw->phy.media_type == vesk_media_type_copper ? VESK_CTRL_EXT_LINK_MODE_SGMII
                                                                        : VESK_CTRL_EXT_LINK_MODE_SFP;
        // Built from the value read before the module query, so the power-down and I2C bits return
        // to their earlier state and only the link mode changes.
        vesk_write_reg(hw, VESK_CTRL_EXT, (ctrl_ext & ~VESK_CTRL_EXT_LINK_MODE_MASK) | wanted);
    }
    return VESK_OK;
}

s32 vesk_set_sfp_media_type_g124(vesk_hw* hw) {
    VESK_ENTER();
    vesk_chip_data_g124& chip = Chip(hw);
    // Clearing the SDP7 power-down bit powers the cage. The flush pushes the write out to the
    // device before the first I2C transfer starts.
    const u32 ctrl_ext = vesk_read_reg(hw, VESK_CTRL_EXT) & ~VESK_CTRL_EXT_SDP7_POWER_DOWN;
    vesk_write_reg(hw, VESK_CTRL_EXT, ctrl_ext | VESK_CTRL_EXT_I2C_ENABLE);
    vesk_write_flush(hw);

    u8 identifier = 0;
    s32 status = VESK_OK;
    for (u32 attempt = 0; attempt < kSfpIdentifierAttempts; attempt++) {
        status = vesk_read_sfp_data_byte(hw, kSfpIdentifierByte, &identifier);
        if (status == VESK_OK) {
            break;
        }
        HwaDelayMilliseconds(kSfpRetryWaitMs);
    }
    // The compliance byte is asked for only once the identifier has been read, and is kept in the
    // chip data because vesk_detect_media_g124 looks at it afterwards.
    if (status == VESK_OK) {
        status = vesk_read_sfp_data_byte(hw, kSfpComplianceByte, &chip.sfp_compliance);
    }
    if (status == VESK_OK) {
        if (identifier == kSfpIdentifierSoldered || identifier == kSfpIdentifierSfp) {
            chip.sfp_present = true;
            const u8 c = chip.sfp_compliance;
            // The order of the tests settles modules with several bits set: 0x21 counts as 1000SX
            // and leaves sgmii_active alone, 0x28 counts as 100FX, and only a plain 0x08 is taken
            // as copper.
            if ((c & (kSfpCompliance1000Lx | kSfpCompliance1000Sx)) != 0) {
                hw->phy.media_type = vesk_media_type_internal_serdes;
            } else if ((c & kSfpCompliance100Fx) != 0) {
                chip.sgmii_active = true;
                hw->phy.media_type = vesk_media_type_internal_serdes;
            } else if ((c & kSfpCompliance1000T) != 0) {
                chip.sgmii_active = true;
                hw->phy.media_type = vesk_media_type_copper;
            } else {
                // sfp_present stays true here, since a module is there even though its type is not
                // known. With a foreign identifier below it is not set.
                hw->phy.media_type = vesk_media_type_unknown;
                VESK_MSG("PHY module has not been recognized\n");
            }
        } else {
            hw->phy.media_type = vesk_media_type_unknown;
        }
    }
    // Runs after failures too. I2C_ENABLE goes back to how it was found, while the power-down bit
    // stays clear. After a failed read the media type has not been changed, so the caller must go
    // by the status.
    vesk_write_reg(hw, VESK_CTRL_EXT, ctrl_ext);
    return status;
}

// ---- PHY address -----------------------------------------------------------------------------------------

bool vesk_phy_mdio_addr_g124(vesk_hw* hw, u32* addr) {
    if (!vesk_sgmii_active_g124(hw)) {
        *addr = 1;
        return true;
    }
    // On false the address is not written, so a caller may not use it.
    if (!vesk_sgmii_uses_mdio_g124(hw)) {
        return false;
    }
    const u32 type = hw->mac.type;
    // Both registers are decoded with the same mask and shift, so the address field has to sit in
    // the same place in each.
    u32 source = 0;
    if (type == vesk_g124 || type == vesk_g125) {
        source = vesk_read_reg(hw, VESK_MDI_CTRL);
    } else if (type >= vesk_g126 && type <= vesk_g130) {
        source = vesk_read_reg(hw, VESK_MDICNFG);
    } else {
        return false;
    }
    *addr = (source & VESK_MDI_CTRL_ADDR_MASK) >> VESK_MDI_CTRL_ADDR_SHIFT;
    return true;
}

namespace {

// The id read: a read that fails part-way gives the record back the id and revision it had, instead of
// half of a new one.
s32 ReadPhyId(vesk_hw* hw) {
    // Saved because vesk_get_phy_id writes straight into the PHY record.
    const u32 id = hw->phy.id;
    const u32 revision = hw->phy.revision;
    const s32 status = vesk_get_phy_id(hw);
    if (status != VESK_OK) {
        hw->phy.id = id;
        hw->phy.revision = revision;
    }
    return status;
}

} // namespace

s32 vesk_get_phy_id_g124(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    // The g128 gets one extra read with the address as it stands. Its result is ignored; the read
    // further down decides the status.
    if (hw->mac.type == vesk_g128) {
        (void)ReadPhyId(hw);
    }
    u32 addr = 0;
    if (vesk_phy_mdio_addr_g124(hw, &addr)) {
        phy.addr = addr;
        return ReadPhyId(hw);
    }

    // An SGMII PHY behind I2C: power the SFP side up and look for the M88 vendor id at addresses 1 to 7.
    const u32 ctrl_ext = vesk_read_reg(hw, VESK_CTRL_EXT);
    // The PHY may be unpowered until this bit is cleared, hence the flush and the 300 ms wait
    // before the first access.
    vesk_write_reg(hw, VESK_CTRL_EXT, ctrl_ext & ~VESK_CTRL_EXT_SDP7_POWER_DOWN);
    vesk_write_flush(hw);
    HwaDelayMilliseconds(kSgmiiPowerUpWaitMs);
    bool found = false;
    // The SGMII read takes no address argument, so phy.addr itself is the loop variable, and
    // leaving by break keeps the address that answered.
    for (phy.addr = kI2cPhyFirstAddr; phy.addr <= kI2cPhyLastAddr; phy.addr++) {
        u16 vendor = 0;
        if (vesk_read_phy_reg_sgmii_g124(hw, VESK_PHY_ID1, &vendor) != VESK_OK) {
            VESK_MSG("PHY address %u was unreadable\n", phy.addr);
            // An address that does not answer is expected during a scan and does not end it.
            continue;
        }
        VESK_MSG("Vendor ID 0x%08X read at address %u\n", static_cast<u32>(vendor), phy.addr);
        if (vendor == VESK_PHY_VENDOR_M88) {
            found = true;
            break;
        }
    }
    s32 status = VESK_E_PHY;
    if (!found) {
        // A scan without a match leaves phy.addr at 8, which is no address of the range, so it is
        // set to 0 and VESK_E_PHY is returned.
        phy.addr = 0;
    } else {
        status = ReadPhyId(hw);
    }
    // Both outcomes pass here, so the power-down bit gets back the state it had before the scan.
    vesk_write_reg(hw, VESK_CTRL_EXT, ctrl_ext);
    return status;
}

s32 vesk_reset_mdicnfg_g126(vesk_hw* hw) {
    VESK_ENTER();
    // Any other type, or a g126 without SGMII, has nothing to restore and succeeds.
    if (hw->mac.type != vesk_g126 || !vesk_sgmii_active_g124(hw)) {
        return VESK_OK;
    }
    // Each port has its own NVM section: port 0 starts at word 0, port 1 at 0x80, port 2 at 0xC0.
    // bus.function must therefore be set already.
    const u16 section = vesk_nvm_section_start_g124(hw->bus.function);
    u16 word = 0;
    // A missing read slot means the NVM initialiser has not run; that is reported as VESK_E_CONFIG
    // instead of calling through null.
    const s32 status = hw->nvm.ops.read != nullptr
                           ? hw->nvm.ops.read(hw, static_cast<u16>(section + VESK_NVM_INIT_CTRL_3), 1, &word)
                           : VESK_E_CONFIG;
    // A failed read leaves MDICNFG as it was.
    if (status != VESK_OK) {
        VESK_MSG("NVM Read Error\n");
        return status;
    }
    u32 mdicnfg = vesk_read_reg(hw, VESK_MDICNFG);
    // The NVM word can only add the two bits; a bit already set in MDICNFG stays set when the NVM
    // bit is 0.
    if ((word & VESK_NVM_INIT_CTRL_3_EXT_MDIO) != 0) {
        mdicnfg |= VESK_MDICNFG_EXT_MDIO;
    }
    if ((word & VESK_NVM_INIT_CTRL_3_COM_MDIO) != 0) {
        mdicnfg |= VESK_MDICNFG_COM_MDIO;
    }
    vesk_write_reg(hw, VESK_MDICNFG, mdicnfg);
    return VESK_OK;
}
