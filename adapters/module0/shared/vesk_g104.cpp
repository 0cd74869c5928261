// The g104-g106 chip file: parameters, reset, initialisation, copper and fibre/SerDes link set-up with
// the revision-3 steps, PHY power-down, station address and statistics.
#include "vesk_g104.h"

#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_g101.h"
#include "vesk_link.h"
#include "vesk_mac.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

// Fills the operation tables of the g104 to g106 family and supplies the chip routines they point
// to. The three init_params hooks come first, because the reset, link, PHY and NVM pointers are
// set there. The MAC hook turns the PCI device id into a media type, and that type decides which
// link routines are installed. Reset then brings the MAC to a known state with interrupts masked,
// and hardware initialisation clears the address filters before it starts the link. PHY and NVM
// accesses made here go through the tables, and a null pointer there becomes VESK_E_CONFIG.
struct MediaRow {
    u16 device_id;
    vesk_media_type media;
};

// Device ids that are not copper ports.
constexpr MediaRow kMediaByDevice[] = {
    {0x1011, vesk_media_type_fiber},           {0x1012, vesk_media_type_fiber},
    {0x1027, vesk_media_type_fiber},           {0x107A, vesk_media_type_fiber},
    {0x109B, vesk_media_type_fiber},           {0x1028, vesk_media_type_internal_serdes},
    {0x107B, vesk_media_type_internal_serdes},
};

// Copper device ids whose initialisation sets CTRL_EXT bit 17.
constexpr u16 kCtrlExtBit17Devices[] = {0x1099, 0x10B5};

// Decides two things: whether the device reset goes through the CTRL duplicate, and whether the
// extra PHY steps run during link set-up.
bool IsRevision3(const vesk_hw* hw) {
    return hw->mac.type == vesk_g105_rev3 || hw->mac.type == vesk_g106_rev3;
}

// Matches the first revisions only; vesk_g105_rev3 is a separate type and gives false.
bool IsG104OrG105(const vesk_hw* hw) {
    return hw->mac.type == vesk_g104 || hw->mac.type == vesk_g105;
}

// Reads one word through the NVM table. On failure the word becomes 0xFFFF, the same value as an
// unprogrammed word, so no stale data reaches the caller; the status still tells the two cases
// apart.
s32 ReadNvmWord(vesk_hw* hw, u16 offset, u16* word) {
    const s32 status = hw->nvm.ops.read != nullptr ? hw->nvm.ops.read(hw, offset, 1, word) : VESK_E_CONFIG;
    if (status != VESK_OK) {
        *word = VESK_G104_NVM_NOT_SET;
    }
    return status;
}

// With no accessor installed, the data stays as the caller set it, so callers must test the status
// before using it.
s32 ReadPhy(vesk_hw* hw, u32 reg, u16* data) {
    return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, reg, data) : VESK_E_CONFIG;
}

s32 WritePhy(vesk_hw* hw, u32 reg, u16 data) {
    return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, reg, data) : VESK_E_CONFIG;
}

} // namespace

// Installs only the three hooks. The remaining pointers are filled when the hooks run, so the
// hooks must run before reset, link or NVM work.
void vesk_init_function_pointers_g104(vesk_hw* hw) {
    VESK_ENTER();
    hw->mac.ops.init_params = vesk_init_mac_params_g104;
    hw->nvm.ops.init_params = vesk_init_nvm_params_g104;
    hw->phy.ops.init_params = vesk_init_phy_params_g104;
}

// ---- parameters ------------------------------------------------------------------------------------------

s32 vesk_init_phy_params_g104(vesk_hw* hw) {
    vesk_phy_state& phy = hw->phy;
    phy.addr = 1;
    phy.autoneg_allowed = VESK_ADVERTISE_ALL_BUT_1000_HALF;
    phy.reset_hold_us = 10000;
    phy.type = vesk_phy_m88;

    phy.ops.check_polarity = vesk_check_polarity_m88;
    phy.ops.force_speed_duplex = vesk_phy_force_speed_duplex_m88;
    phy.ops.get_cable_length = vesk_get_cable_length_m88;
    phy.ops.get_info = vesk_get_phy_info_m88;
    phy.ops.read_reg = vesk_read_phy_reg_m88;
    phy.ops.write_reg = vesk_write_phy_reg_m88;
    phy.ops.sw_reset = vesk_phy_sw_reset_generic;
    phy.ops.hw_reset = vesk_phy_hw_reset_generic;
    phy.ops.get_cfg_done = vesk_get_cfg_done_generic;
    phy.ops.power_up = vesk_power_up_phy_copper;
    phy.ops.power_down = vesk_power_down_phy_g104;

    // Runs once the PHY address and register accessors are in place. The id it leaves in phy.id is
    // checked below.
    const s32 status = vesk_get_phy_id(hw);
    if (status != VESK_OK) {
        return status;
    }
    // The range test relies on the enum keeping the g104 to g106 types in one unbroken run. A type
    // outside it and an unexpected PHY id both end as VESK_E_PHY.
    const bool known = hw->mac.type >= vesk_g104 && hw->mac.type <= vesk_g106_rev3;
    return known && phy.id == VESK_M88_PHY_ID_0C20 ? VESK_OK : VESK_E_PHY;
}

s32 vesk_init_nvm_params_g104(vesk_hw* hw) {
    VESK_ENTER();
    vesk_nvm_state& nvm = hw->nvm;
    const u32 eecd = vesk_read_reg(hw, VESK_EEC);
    nvm.type = vesk_nvm_eeprom_microwire;
    nvm.clock_delay_us = 50;
    nvm.opcode_bits = 3;

    // The register bit gives the default size, and an override of 3 or 4 beats it. With the bit
    // set and an override of 3, for example, the part is treated as small: 6 address bits and 64
    // words. Other override values leave the bit in charge.
    bool large = (eecd & VESK_EECD_MICROWIRE_LARGE) != 0;
    if (nvm.geometry_override == 3) {
        large = false;
    } else if (nvm.geometry_override == 4) {
        large = true;
    }
    // Address width and size must change together: 6 bits reach 64 words, 8 bits reach 256.
    nvm.address_bits = large ? 8 : 6;
    nvm.size_words = large ? 256 : 64;

    nvm.ops.acquire = vesk_acquire_nvm_generic;
    nvm.ops.release = vesk_release_nvm_generic;
    nvm.ops.read = vesk_read_nvm_microwire;
    nvm.ops.write = vesk_write_nvm_microwire;
    nvm.ops.update = vesk_update_nvm_checksum_generic;
    nvm.ops.validate = vesk_validate_nvm_checksum_generic;
    nvm.ops.valid_led_default = vesk_valid_led_default_generic;
    return VESK_OK;
}

s32 vesk_init_mac_params_g104(vesk_hw* hw) {
    VESK_ENTER();
    // Copper is the default and stays for an id the table does not list. Device 0x1028 becomes
    // internal SerDes, while 0x1099 has no row and remains copper.
    hw->phy.media_type = vesk_media_type_copper;
    for (const MediaRow& row : kMediaByDevice) {
        if (row.device_id == hw->device_id) {
            hw->phy.media_type = row.media;
        }
    }
    hw->mac.mta_size = 128;
    hw->mac.rar_count = 15;

    const vesk_media_type media = hw->phy.media_type;
    vesk_mac_ops& ops = hw->mac.ops;
    ops.get_bus_info = vesk_get_bus_info_pci_generic;
    ops.set_lan_id = vesk_set_lan_id_multi_port_pci;
    ops.reset_hw = vesk_reset_hw_g104;
    ops.init_hw = vesk_init_hw_g104;
    ops.setup_link = vesk_setup_link_generic;
    // The media type must be settled by now, since these pointers are chosen once and do not
    // follow a later change.
    if (media == vesk_media_type_copper) {
        ops.setup_media_link = vesk_setup_copper_link_g104;
        ops.check_for_link = vesk_check_for_copper_link_generic;
        ops.get_link_up_info = vesk_get_speed_and_duplex_copper_generic;
    } else {
        ops.setup_media_link = vesk_setup_fiber_serdes_link_g104;
        // Fibre and internal SerDes share set-up and speed reporting; only the link check differs.
        ops.check_for_link = media == vesk_media_type_fiber ? vesk_check_for_fiber_link_generic
                                                            : vesk_check_for_serdes_link_generic;
        ops.get_link_up_info = vesk_get_speed_and_duplex_fiber_serdes_generic;
    }
    ops.update_mc_addr_list = vesk_update_mc_addr_list_generic;
    ops.write_vfta = vesk_write_vfta_generic;
    ops.clear_vfta = vesk_clear_vfta_generic;
    ops.read_mac_addr = vesk_read_mac_addr_g104;
    ops.id_led_init = vesk_id_led_init_generic;
    ops.setup_led = vesk_setup_led_generic;
    ops.cleanup_led = vesk_cleanup_led_generic;
    ops.led_on = vesk_led_on_generic;
    ops.led_off = vesk_led_off_generic;
    ops.clear_hw_cntrs = vesk_clear_hw_cntrs_g104;
    return VESK_OK;
}

// ---- reset and initialisation
// ------------------------------------------------------------------------------

s32 vesk_reset_hw_g104(vesk_hw* hw) {
    VESK_ENTER();
    vesk_quiesce_mac(hw, 10);

    // Taken before the reset so that both reset paths start from the same CTRL value.
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    VESK_MSG("Issuing a global reset to g104/g105/g106 MAC\n");
    // A failed I/O-port reset leaves the function here, before the wait and the register writes
    // that belong after a reset.
    if (IsRevision3(hw)) {
        vesk_write_reg(hw, VESK_CTRL_DUPLICATE, ctrl | VESK_CTRL_DEVICE_RESET);
    } else if (vesk_io_device_reset_legacy(hw, ctrl, __func__) != VESK_OK) {
        return VESK_E_CONFIG; // types 4, 5 and 7 take the reset only through the I/O-port window
    }
    // Gives the MAC time to come out of reset before its registers are used again.
    HwaDelayMilliseconds(5);

    const u32 manc = vesk_read_reg(hw, VESK_MNG_CTRL);
    vesk_write_reg(hw, VESK_MNG_CTRL, manc & ~VESK_MNG_CTRL_RESET_CLEARED);

    // The mask goes first, so that no new cause can raise an interrupt while the cause register is
    // read; the value read is not needed.
    vesk_write_reg(hw, VESK_INT_MASK_CLEAR, VESK_INT_MASK_ALL);
    (void)vesk_read_reg(hw, VESK_ICR);
    return VESK_OK;
}

s32 vesk_init_hw_g104(vesk_hw* hw) {
    VESK_ENTER();
    // A failure here is only logged, because the port can work without its identification LED.
    if (vesk_id_led_init(hw) != VESK_OK) {
        VESK_MSG("Error initializing identification LED\n");
    }

    VESK_MSG("Initializing the IEEE VLAN\n");
    if (IsG104OrG105(hw)) {
        vesk_write_reg(hw, VESK_VLAN_ETHER_TYPE, 0);
    }
    vesk_clear_vfta(hw);

    // Uses the count set by vesk_init_mac_params_g104, as the multicast loop below uses mta_size;
    // both are wrong if that hook has not run.
    vesk_init_rx_addrs_generic(hw, hw->mac.rar_count);

    VESK_MSG("Zeroing the MTA\n");
    for (u32 i = 0; i < hw->mac.mta_size; i++) {
        vesk_write_reg_array(hw, VESK_MCAST_TABLE, i, 0);
        // Flushing inside the loop pushes out each of the 128 writes before the next one is
        // issued.
        vesk_write_flush(hw);
    }

    if (IsG104OrG105(hw)) {
        vesk_pcix_mmrbc_workaround_generic(hw);
    }

    // The status is kept rather than returned at once: the descriptor, counter and CTRL_EXT steps
    // below run even when link set-up fails, and the caller gets the link result at the end.
    const s32 status = vesk_setup_link(hw);

    // The field is cleared before the new bits are set, so old field bits cannot mix with them;
    // the other bits keep their value.
    const u32 txdctl = vesk_read_reg(hw, VESK_TX_DESC_CTRL);
    vesk_write_reg(hw, VESK_TX_DESC_CTRL, (txdctl & ~VESK_TX_DESC_CTRL_CLEAR) | VESK_TX_DESC_CTRL_SET);

    // Comes after link set-up so that events counted during it do not stay in the statistics.
    vesk_clear_hw_cntrs_g104(hw);

    for (u16 device : kCtrlExtBit17Devices) {
        if (hw->device_id == device) {
            const u32 ctrlExt = vesk_read_reg(hw, VESK_CTRL_EXT);
            vesk_write_reg(hw, VESK_CTRL_EXT, ctrlExt | VESK_CTRL_EXT_BIT17);
        }
    }
    return status;
}

// ---- link set-up ----------------------------------------------------------------------------------------

s32 vesk_set_phy_mode_g104(vesk_hw* hw) {
    VESK_ENTER();
    // The other types have no class to apply and report success without reading the NVM.
    if (hw->mac.type != vesk_g105_rev3) {
        return VESK_OK;
    }
    u16 word = 0;
    const s32 status = ReadNvmWord(hw, VESK_G104_NVM_PHY_CLASS, &word);
    if (status != VESK_OK) {
        return status;
    }
    // The not-set test is needed because 0xFFFF also has bit 15 set. So 0x8000 selects class A,
    // while 0x7FFF and 0xFFFF do not.
    if (word != VESK_G104_NVM_NOT_SET && (word & VESK_G104_NVM_PHY_CLASS_A) != 0) {
        // The page must be written first, as it selects where the data write lands. If either
        // write fails, its own code is replaced by VESK_E_PHY.
        if (WritePhy(hw, VESK_G104_PHY_PAGE_SELECT, VESK_G104_PHY_CLASS_A_PAGE) != VESK_OK ||
            WritePhy(hw, VESK_G104_PHY_PAGE_DATA, VESK_G104_PHY_CLASS_A_VALUE) != VESK_OK) {
            return VESK_E_PHY;
        }
        hw->phy.reset_blocked = false;
    }
    return VESK_OK;
}

// Works from the MAC towards the PHY: CTRL, the class-A mode, the revision-3 bit, the M88 set-up
// and last the generic link start. The first error ends the chain, with the steps before it
// already applied.
s32 vesk_setup_copper_link_g104(vesk_hw* hw) {
    VESK_ENTER();
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    ctrl |= VESK_CTRL_SET_LINK_UP;
    // Lifts any speed or duplex forced earlier, so the MAC does not hold a fixed setting against
    // the one the PHY settles on.
    ctrl &= ~(VESK_CTRL_FORCE_SPEED | VESK_CTRL_FORCE_DUPLEX);
    vesk_write_reg(hw, VESK_CTRL, ctrl);

    s32 status = vesk_set_phy_mode_g104(hw);
    if (status != VESK_OK) {
        return status;
    }
    if (IsRevision3(hw)) {
        u16 value = 0;
        // Read first, then written back with bit 3 added, so the other bits of the register
        // survive.
        status = ReadPhy(hw, VESK_M88_PHY_SPEC_CTRL, &value);
        if (status != VESK_OK) {
            return status;
        }
        status = WritePhy(hw, VESK_M88_PHY_SPEC_CTRL, static_cast<u16>(value | VESK_G104_PHY_SPEC_CTRL_BIT3));
        if (status != VESK_OK) {
            return status;
        }
    }
    status = vesk_copper_link_setup_m88(hw);
    if (status != VESK_OK) {
        return status;
    }
    return vesk_setup_copper_link_generic(hw);
}

s32 vesk_adjust_serdes_amplitude_g104(vesk_hw* hw) {
    VESK_ENTER();
    u16 word = 0;
    const s32 status = ReadNvmWord(hw, VESK_G104_NVM_SERDES_AMPLITUDE, &word);
    if (status != VESK_OK) {
        return status;
    }
    // Tested on the full word before masking; masked first, an unprogrammed 0xFFFF would look like
    // a real amplitude of 15. A word of 0x1234 writes 4 to the PHY register.
    if (word == VESK_G104_NVM_NOT_SET) {
        return VESK_OK;
    }
    return WritePhy(hw, VESK_G104_PHY_AMPLITUDE, static_cast<u16>(word & VESK_G104_SERDES_AMPLITUDE_MASK));
}

s32 vesk_set_vco_speed_g104(vesk_hw* hw) {
    VESK_ENTER();
    u16 savedPage = 0;
    // The selected page is shared by later users of the page data register, so it is remembered
    // here and put back at the end.
    s32 status = ReadPhy(hw, VESK_G104_PHY_PAGE_SELECT, &savedPage);
    if (status != VESK_OK) {
        return status;
    }

    struct Step {
        u16 page;
        u16 clear;
        u16 set;
    };
    // The order is page 5, then page 4. A zero in clear or set means that half of the update
    // changes nothing on that page.
    static const Step kSteps[] = {
        {VESK_G104_VCO_PAGE_CLEAR, VESK_G104_VCO_CLEAR_BIT, 0},
        {VESK_G104_VCO_PAGE_SET, 0, VESK_G104_VCO_SET_BIT},
    };
    for (const Step& step : kSteps) {
        status = WritePhy(hw, VESK_G104_PHY_PAGE_SELECT, step.page);
        if (status != VESK_OK) {
            return status;
        }
        u16 value = 0;
        status = ReadPhy(hw, VESK_G104_PHY_PAGE_DATA, &value);
        if (status != VESK_OK) {
            return status;
        }
        // On page 5, 0x0123 becomes 0x0023; on page 4, 0x0023 becomes 0x0823.
        value = static_cast<u16>((value & ~step.clear) | step.set);
        status = WritePhy(hw, VESK_G104_PHY_PAGE_DATA, value);
        if (status != VESK_OK) {
            return status;
        }
    }
    return WritePhy(hw, VESK_G104_PHY_PAGE_SELECT, savedPage);
}

s32 vesk_setup_fiber_serdes_link_g104(vesk_hw* hw) {
    VESK_ENTER();
    if (IsRevision3(hw)) {
        s32 status = VESK_OK;
        // The amplitude applies to internal SerDes alone, while the VCO step below also runs for
        // fibre. Both must succeed before the generic set-up starts the link.
        if (hw->phy.media_type == vesk_media_type_internal_serdes) {
            status = vesk_adjust_serdes_amplitude_g104(hw);
            if (status != VESK_OK) {
                return status;
            }
        }
        status = vesk_set_vco_speed_g104(hw);
        if (status != VESK_OK) {
            return status;
        }
    }
    return vesk_setup_fiber_serdes_link_generic(hw);
}

// ---- PHY power, station address, statistics ---------------------------------------------------------------

// Manageability keeps the PHY powered while it uses the port.
void vesk_power_down_phy_g104(vesk_hw* hw) {
    // The function has no result, so a caller cannot tell that the PHY was left powered.
    if ((vesk_read_reg(hw, VESK_MNG_CTRL) & VESK_MNG_CTRL_SMBUS_ENABLE) != 0) {
        return;
    }
    vesk_power_down_phy_copper(hw);
}

s32 vesk_read_mac_addr_g104(vesk_hw* hw) {
    VESK_ENTER();
    return vesk_read_legacy_station_address(hw, __func__, true);
}

void vesk_clear_hw_cntrs_g104(vesk_hw* hw) {
    VESK_ENTER();
    vesk_clear_hw_cntrs_legacy(hw, vesk_stat_groups_abc);
}
