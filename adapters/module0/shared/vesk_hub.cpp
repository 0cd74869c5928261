// Entry of the hub chip file (MAC types 19 to 27), its MAC parameters and the PHY parameters of the
// I/O-hub and platform-hub parts.
//
// The entry stores the chip's init_params routines; the MAC parameters then fill the MAC fields and the
// mac.ops slots, the PHY parameters the PHY fields and phy.ops, the NVM parameters (vesk_hub_nvm.cpp) the
// NVM fields and nvm.ops.
#include "vesk_hub.h"

#include <initializer_list>

#include "hwapcicfg.h"
#include "hwaprim.h"
#include "vesk_mac.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"

namespace {

// The two PCI device IDs for which the MAC parameters set mac.test_device.
constexpr u16 kTestDeviceA = 0xF0FC;
constexpr u16 kTestDeviceB = 0xF0FD;
constexpr u32 kPhyResetHoldUs = 100;
// Limits the wait for a recognisable PHY ID to about 100 ms.
constexpr u32 kPhyIdTries = 100; // 1 ms apart
constexpr u16 kAutonegAllowedQef = 0x0F;
constexpr u16 kAutonegAllowed = 0x2F;
constexpr u16 kLtrOverrideNone = 0xFFFF;

} // namespace

// Stores routines only. mac.type must already be set, because it selects the PHY routine, and the
// range tests rely on the order of the MAC type enumerators. A type outside both ranges gets no
// PHY init_params from here.
void vesk_init_function_pointers_g116(vesk_hw* hw) {
    VESK_ENTER();
    hw->mac.ops.init_params = vesk_init_mac_params_g116;
    hw->nvm.ops.init_params = vesk_init_nvm_params_g116;
    if (hw->mac.type >= vesk_g116 && hw->mac.type <= vesk_g118) {
        hw->phy.ops.init_params = vesk_init_phy_params_g116;
    } else if (hw->mac.type >= vesk_g119 && hw->mac.type <= vesk_hubrix_next) {
        hw->phy.ops.init_params = vesk_init_phy_params_g119;
    }
}

// Fills in the common values first and then overrides them by MAC type. The blocks must stay in
// this order, since a type can pass through several of them and the last assignment wins.
s32 vesk_init_mac_params_g116(vesk_hw* hw) {
    VESK_ENTER();
    const vesk_mac_type type = hw->mac.type;

    hw->phy.media_type = vesk_media_type_copper;
    hw->mac.mta_size = 32;
    // Starting value only. g116 keeps 6 and g117 to g119 keep 7, while g120 drops to 5 and types
    // from g121 on rise to 12 further down.
    hw->mac.rar_count = type == vesk_g116 ? 6 : 7;
    hw->mac.asf_fw_present = true;
    hw->mac.fw_semaphore_present = true;
    hw->mac.mng_fw_valid = false;
    hw->mac.ifs_allowed = true;

    hw->mac.ops.get_bus_info = vesk_get_bus_info_g116;
    hw->mac.ops.set_lan_id = vesk_set_lan_id_single_port;
    hw->mac.ops.reset_hw = vesk_reset_hw_g116;
    hw->mac.ops.init_hw = vesk_init_hw_g116;
    hw->mac.ops.setup_link = vesk_setup_link_g116;
    hw->mac.ops.setup_media_link = vesk_setup_copper_link_g116;
    hw->mac.ops.check_for_link = vesk_check_for_copper_link_g116;
    hw->mac.ops.get_link_up_info = vesk_get_link_up_info_g116;
    hw->mac.ops.update_mc_addr_list = vesk_update_mc_addr_list_generic;
    hw->mac.ops.clear_hw_cntrs = vesk_clear_hw_cntrs_g116;

    if (type >= vesk_g116 && type <= vesk_g118) {
        hw->mac.ops.check_mng_mode = vesk_check_mng_mode_g116;
        hw->mac.ops.id_led_init = vesk_id_led_init_generic;
        hw->mac.ops.blink_led = vesk_blink_led_generic;
        hw->mac.ops.setup_led = vesk_setup_led_generic;
        hw->mac.ops.cleanup_led = vesk_cleanup_led_g116;
        hw->mac.ops.led_on = vesk_led_on_g116;
        hw->mac.ops.led_off = vesk_led_off_g116;
    } else if (type >= vesk_g119 && type <= vesk_hubrix_next) {
        // g120 alone gets this count and rar_set. Later types pass through the enclosing block
        // too, but take theirs from the g121 block below.
        if (type == vesk_g120) {
            hw->mac.rar_count = 5;
            hw->mac.ops.rar_set = vesk_rar_set_g120;
        }
        hw->mac.ops.check_mng_mode = vesk_check_mng_mode_g119;
        hw->mac.ops.id_led_init = vesk_id_led_init_g119;
        hw->mac.ops.setup_led = vesk_setup_led_g119;
        hw->mac.ops.cleanup_led = vesk_cleanup_led_g119;
        hw->mac.ops.led_on = vesk_led_on_g119;
        hw->mac.ops.led_off = vesk_led_off_g119;
        // The revision keeps all eight bits from MAC type 25 on, only the low four before.
        u16 revision = 0;
        vesk_read_pci_cfg(hw, HWA_PCI_REVISION_ID, &revision);
        // A revision register of 0x21 is stored as 0x01 on g121 and as 0x21 on g122.
        hw->revision_id = static_cast<u8>(revision & (type >= vesk_g122 ? 0xFF : 0x0F));
    }

    // Replaces the generic multicast update installed above for every hub type.
    if (type >= vesk_g120 && type <= vesk_hubrix_next) {
        hw->mac.ops.update_mc_addr_list = vesk_update_mc_addr_list_g120;
    }

    // g121 and later replace the copper link set-up chosen above as well, so moving this block up
    // would bring the g116 routine back.
    if (type >= vesk_g121 && type <= vesk_hubrix_next) {
        hw->mac.rar_count = 12;
        hw->mac.ops.rar_set = vesk_rar_set_g121;
        hw->mac.ops.setup_media_link = vesk_setup_copper_link_g121;
        hw->mac.ops.set_obff_timer = vesk_set_obff_timer_g121;
    }

    // The Duvlink lock-loss workaround starts on for the oldest hub part only.
    if (type == vesk_g116) {
        hw->chip_data.g116.lock_loss_workaround_active = true;
    }

    if (hw->device_id == kTestDeviceA || hw->device_id == kTestDeviceB) {
        hw->mac.test_device = true;
    }
    return VESK_OK;
}

namespace {

// The PHY slots both hub generations share.
void InstallCommonPhyOps(vesk_hw* hw) {
    vesk_phy_ops& ops = hw->phy.ops;
    hw->phy.addr = 1;
    hw->phy.reset_hold_us = kPhyResetHoldUs;
    ops.acquire = vesk_acquire_swflag_g116;
    ops.release = vesk_release_swflag_g116;
    ops.check_reset_block = vesk_check_reset_block_g116;
    ops.get_cfg_done = vesk_get_cfg_done_g116;
    ops.hw_reset = vesk_phy_hw_reset_g116;
    ops.power_up = vesk_power_up_phy_copper;
    ops.power_down = vesk_power_down_phy_g116;
}

// Linear search that lets a macro expanding to a comma-separated list of IDs be used directly as
// the set.
bool IsOneOf(u32 id, std::initializer_list<u32> ids) {
    for (const u32 candidate : ids) {
        if (candidate == id) {
            return true;
        }
    }
    return false;
}

} // namespace

// Locates the PHY, reads its ID and installs the routines for that ID. Register accessors must be
// in place before the address search, so a provisional pair is installed first.
s32 vesk_init_phy_params_g116(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    vesk_phy_ops& ops = phy.ops;
    InstallCommonPhyOps(hw);
    ops.get_cable_length = vesk_get_cable_length_qep_2;
    ops.read_reg = vesk_read_phy_reg_qep;
    ops.write_reg = vesk_write_phy_reg_qep;
    ops.set_d0_lplu_state = vesk_set_d0_lplu_state_g116;
    ops.set_d3_lplu_state = vesk_set_d3_lplu_state_g116;

    s32 status = vesk_determine_phy_address(hw);
    // If the PHY cannot be located with the QEP accessors, the search is repeated once with the
    // QOX pair. That pair then stays installed for the ID reads below.
    if (status != VESK_OK) {
        ops.read_reg = vesk_read_phy_reg_qox;
        ops.write_reg = vesk_write_phy_reg_qox;
        status = vesk_determine_phy_address(hw);
        if (status != VESK_OK) {
            VESK_MSG("Cannot determine PHY addr. Erroring out\n");
            return status;
        }
    }

    // Clearing the ID keeps a value from an earlier run from ending the loop at once. An ID that
    // is read but not recognised is retried after 1 ms, whereas a failed read ends the routine
    // immediately.
    phy.id = 0;
    for (u32 tries = 0; vesk_get_phy_type_from_id(phy.id) == vesk_phy_unknown && tries < kPhyIdTries; tries++) {
        HwaDelayMilliseconds(1);
        status = vesk_get_phy_id(hw);
        if (status != VESK_OK) {
            return status;
        }
    }

    if (IsOneOf(phy.id, {VESK_QEF_PHY_IDS})) {
        phy.type = vesk_phy_qef;
        phy.autoneg_allowed = kAutonegAllowedQef;
        ops.get_info = vesk_get_phy_info_qef;
        ops.check_polarity = vesk_check_polarity_qef;
        ops.force_speed_duplex = vesk_phy_force_speed_duplex_qef;
    } else if (phy.id == VESK_QOX_PHY_ID) {
        phy.type = vesk_phy_qox;
        phy.autoneg_allowed = kAutonegAllowed;
        // Set again because the address search may have succeeded with the QEP accessors, which
        // would then still be installed.
        ops.read_reg = vesk_read_phy_reg_qox;
        ops.write_reg = vesk_write_phy_reg_qox;
        ops.sw_reset = vesk_phy_sw_reset_generic;
        ops.get_info = vesk_get_phy_info_m88;
        ops.check_polarity = vesk_check_polarity_m88;
        ops.force_speed_duplex = vesk_phy_force_speed_duplex_m88;
    } else if (phy.id == VESK_QEP3_PHY_ID) {
        phy.type = vesk_phy_qep_3;
        phy.autoneg_allowed = kAutonegAllowed;
        ops.read_reg_locked = vesk_read_phy_reg_qep_locked;
        ops.write_reg_locked = vesk_write_phy_reg_qep_locked;
        ops.get_info = vesk_get_phy_info_qep;
        ops.check_polarity = vesk_check_polarity_qep;
        ops.force_speed_duplex = vesk_phy_force_speed_duplex_qep;
    } else {
        // The accessors and common slots stay installed here, but no type-specific routine is, so
        // the caller must treat the PHY as unusable.
        return VESK_E_PHY;
    }
    return VESK_OK;
}

// Prepares the PHYs of g119 and later. The accessors go in first because the workarounds and the
// ID read come after them. Unlike the g116 path, it does not search for the PHY address.
s32 vesk_init_phy_params_g119(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    vesk_phy_ops& ops = phy.ops;
    InstallCommonPhyOps(hw);
    ops.set_page = vesk_set_page_qep;
    ops.read_reg = vesk_read_phy_reg_qrd;
    ops.read_reg_locked = vesk_read_phy_reg_qrd_locked;
    ops.read_reg_page = vesk_read_phy_reg_page_qrd;
    ops.write_reg = vesk_write_phy_reg_qrd;
    ops.write_reg_locked = vesk_write_phy_reg_qrd_locked;
    ops.write_reg_page = vesk_write_phy_reg_page_qrd;
    // One routine serves both the D0 and the D3 slot, so on these parts the two calls have the
    // same effect.
    ops.set_d0_lplu_state = vesk_set_lplu_state_g119;
    ops.set_d3_lplu_state = vesk_set_lplu_state_g119;

    phy.autoneg_allowed = kAutonegAllowed;
    // Must be cleared before the workarounds: a nonzero ID after them is taken as already read,
    // and the block below is skipped.
    phy.id = 0;

    s32 status = vesk_init_phy_workarounds_g119(hw);
    if (status != VESK_OK) {
        return status;
    }

    if (phy.id == 0) {
        if (hw->mac.type == vesk_g119) {
            status = vesk_get_phy_id(hw);
            // g119 reads at normal MDIO speed first and goes to slow mode only if the read worked
            // but returned 0 or the absent value. A read error is returned without a second try.
            if (status == VESK_OK && (phy.id == 0 || phy.id == VESK_PHY_ID_ABSENT)) {
                status = vesk_set_mdio_slow_mode_qrd(hw);
                if (status == VESK_OK) {
                    status = vesk_get_phy_id(hw);
                }
            }
        } else {
            // The later types switch to slow mode before their first ID read.
            status = vesk_set_mdio_slow_mode_qrd(hw);
            if (status == VESK_OK) {
                status = vesk_get_phy_id(hw);
            }
        }
        if (status != VESK_OK) {
            return status;
        }
    }

    // The type derived from the ID, not the MAC type, picks the remaining routines, so one MAC
    // type can work with different PHYs.
    phy.type = vesk_get_phy_type_from_id(phy.id);
    switch (phy.type) {
    case vesk_phy_g138:
        ops.check_polarity = vesk_check_polarity_m88;
        ops.force_speed_duplex = vesk_phy_force_speed_duplex_m88;
        ops.get_cable_length = vesk_get_cable_length_m88;
        ops.get_info = vesk_get_phy_info_m88;
        break;
    case vesk_phy_g137:
    case vesk_phy_g139:
    case vesk_phy_g132: {
        ops.check_polarity = vesk_check_polarity_g137;
        ops.force_speed_duplex = vesk_phy_force_speed_duplex_g137;
        ops.get_cable_length = vesk_get_cable_length_g137;
        ops.get_info = vesk_get_phy_info_g137;
        // Only this group sets sw_reset here; the g138 case leaves that slot as it was.
        ops.sw_reset = vesk_phy_sw_reset_generic;
        vesk_chip_data_g116& hub = hw->chip_data.g116;
        // Puts the link power and LTR bookkeeping back to "nothing overridden", so that no state
        // from an earlier initialisation carries over.
        hub.link_pm_bit7_set = false;
        hub.link_pm_bit8_clear = false;
        hub.ltr_override = false;
        hub.ltr_override_value = kLtrOverrideNone;
        break;
    }
    default:
        return VESK_E_PHY;
    }
    return VESK_OK;
}
