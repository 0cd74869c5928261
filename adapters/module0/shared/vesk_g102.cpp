// The g102/g103 chip file: parameters, reset, initialisation, copper and fibre link set-up and checks,
// LEDs, the g103's VLAN-table write, statistics, and the g102's TBI compatibility mode.
#include "vesk_g102.h"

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

// Device ids that vesk_init_mac_params_g102 takes as fibre ports. An id that matches neither is
// set up as copper, so a further fibre id has to be added here and in that test.
constexpr u16 kFibreDeviceA = 0x1001;
constexpr u16 kFibreDeviceB = 0x1009;

// Wait between the PHY reset and the first identity read in vesk_init_phy_params_g102.
constexpr u32 kPhyResetSettleMs = 20;
// Polling arguments of the copper set-up path, which gives a fresh link ten tries;
// vesk_check_for_copper_link_g102 asks for a single try instead.
constexpr u32 kLinkPolls = 10;
constexpr u32 kLinkPollUs = 10;

bool IsG102(const vesk_hw* hw) {
    return hw->mac.type == vesk_g102;
}

// Reads the media type that vesk_init_mac_params_g102 stores, so the answer means nothing before
// that function has run.
bool IsCopper(const vesk_hw* hw) {
    return hw->phy.media_type == vesk_media_type_copper;
}

// Calls a slot that may be empty; an empty one comes back as VESK_E_CONFIG, which callers handle
// like a failure of the call itself.
s32 CallSlot(s32 (*slot)(vesk_hw*), vesk_hw* hw) {
    return slot != nullptr ? slot(hw) : VESK_E_CONFIG;
}

} // namespace

// Fills in just the three parameter functions; the other slots are set when those run. The MAC one
// has to run before the PHY one, because the PHY one branches on the media type that the MAC one
// derives from the device id.
void vesk_init_function_pointers_g102(vesk_hw* hw) {
    VESK_ENTER();
    hw->mac.ops.init_params = vesk_init_mac_params_g102;
    hw->nvm.ops.init_params = vesk_init_nvm_params_g102;
    hw->phy.ops.init_params = vesk_init_phy_params_g102;
}

// ---- parameters ------------------------------------------------------------------------------------------

s32 vesk_init_phy_params_g102(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    // A fibre port has no PHY to talk to: the type is set to none, the PHY slots are left as they
    // were, and this counts as success.
    if (!IsCopper(hw)) {
        phy.type = vesk_phy_none;
        return VESK_OK;
    }

    phy.ops.power_up = vesk_power_up_phy_copper;
    phy.ops.power_down = vesk_power_down_phy_copper;
    phy.ops.check_polarity = vesk_check_polarity_m88;
    phy.ops.sw_reset = vesk_phy_sw_reset_generic;
    phy.ops.force_speed_duplex = vesk_phy_force_speed_duplex_g102;
    phy.ops.get_cable_length = vesk_get_cable_length_m88;
    phy.ops.get_cfg_done = vesk_get_cfg_done_generic;
    phy.ops.get_info = vesk_get_phy_info_m88;
    // The g102 reaches its PHY through the software-driven MDIO functions and resets it through a
    // pin of CTRL_EXT; the g103 uses the common M88 and generic routines for the same slots.
    if (IsG102(hw)) {
        phy.ops.read_reg = vesk_read_phy_reg_g102;
        phy.ops.write_reg = vesk_write_phy_reg_g102;
        phy.ops.hw_reset = vesk_phy_hw_reset_g102;
    } else {
        phy.ops.read_reg = vesk_read_phy_reg_m88;
        phy.ops.write_reg = vesk_write_phy_reg_m88;
        phy.ops.hw_reset = vesk_phy_hw_reset_generic;
    }

    // The address and the slots above must be in place before the reset and the identity read
    // below: the g102 register access puts phy.addr into each MDIO frame and refuses 32 or more,
    // and its PHY reset ends by calling get_cfg_done.
    phy.addr = 1;
    phy.autoneg_allowed = VESK_ADVERTISE_ALL_BUT_1000_HALF;
    phy.reset_hold_us = 10000;
    phy.type = vesk_phy_m88;

    s32 status = VESK_OK;
    // The reset can be switched off on the g102 alone, through vesk_disable_init_phy_g102; on a
    // g103 this test never skips it. With the reset skipped, the settle time is skipped too.
    if (!vesk_init_phy_disabled_g102(hw)) {
        status = CallSlot(phy.ops.hw_reset, hw);
        if (status != VESK_OK) {
            VESK_MSG("Resetting PHY during init failed.\n");
            return status;
        }
        HwaDelayMilliseconds(kPhyResetSettleMs);
    }

    status = vesk_get_phy_id(hw);
    if (status != VESK_OK) {
        return status;
    }
    // Each MAC type accepts exactly one PHY identity. For another MAC type the expected value
    // stays 0, which the return below turns into VESK_E_PHY whatever identity was read.
    const u32 expected = IsG102(hw)                  ? VESK_M88_PHY_ID_0C50
                         : hw->mac.type == vesk_g103 ? VESK_M88_PHY_ID_0C30
                                                     : 0;
    return expected != 0 && phy.id == expected ? VESK_OK : VESK_E_PHY;
}

s32 vesk_init_nvm_params_g102(vesk_hw* hw) {
    VESK_ENTER();
    vesk_nvm_state& nvm = hw->nvm;
    nvm.type = vesk_nvm_eeprom_microwire;
    nvm.size_words = 64;
    nvm.clock_delay_us = 50;
    // Six address bits reach words 0 to 63, which is the whole of size_words; the two values have
    // to change together.
    nvm.address_bits = 6;
    nvm.opcode_bits = 3;
    nvm.ops.read = vesk_read_nvm_microwire;
    nvm.ops.write = vesk_write_nvm_microwire;
    nvm.ops.update = vesk_update_nvm_checksum_generic;
    nvm.ops.validate = vesk_validate_nvm_checksum_generic;
    nvm.ops.valid_led_default = vesk_valid_led_default_generic;
    return VESK_OK;
}

s32 vesk_init_mac_params_g102(vesk_hw* hw) {
    VESK_ENTER();
    // Decided first, because the copper flag below and later the PHY parameters depend on it.
    // Device id 0x1001, for example, gives fibre, so the fibre versions of setup_media_link,
    // check_for_link and get_link_up_info are chosen.
    hw->phy.media_type = hw->device_id == kFibreDeviceA || hw->device_id == kFibreDeviceB
                             ? vesk_media_type_fiber
                             : vesk_media_type_copper;
    hw->mac.mta_size = 128;
    hw->mac.rar_count = 15;

    const bool copper = IsCopper(hw);
    vesk_mac_ops& ops = hw->mac.ops;
    ops.get_bus_info = vesk_get_bus_info_pci_generic;
    ops.set_lan_id = vesk_set_lan_id_multi_port_pci;
    ops.reset_hw = vesk_reset_hw_g102;
    ops.init_hw = vesk_init_hw_g102;
    ops.setup_link = vesk_setup_link_g102;
    ops.setup_media_link = copper ? vesk_setup_copper_link_g102 : vesk_setup_fiber_link_g102;
    ops.check_for_link = copper ? vesk_check_for_copper_link_g102 : vesk_check_for_fiber_link_g102;
    ops.get_link_up_info =
        copper ? vesk_get_speed_and_duplex_copper_generic : vesk_get_speed_and_duplex_fiber_serdes_generic;
    ops.update_mc_addr_list = vesk_update_mc_addr_list_generic;
    ops.write_vfta = vesk_write_vfta_g102;
    ops.clear_vfta = vesk_clear_vfta_generic;
    ops.led_on = vesk_led_on_g102;
    ops.led_off = vesk_led_off_g102;
    ops.clear_hw_cntrs = vesk_clear_hw_cntrs_g102;

    // Store-bad-packets is wanted on g102 copper ports alone, so the mode is turned off for a
    // fibre g102. A copper g102 keeps whatever state was set before, since this function doesn't
    // touch it.
    if (!IsG102(hw) || !copper) {
        vesk_set_tbi_compatibility_g102(hw, false);
    }
    return VESK_OK;
}

// ---- reset and initialisation
// ------------------------------------------------------------------------------

s32 vesk_reset_hw_g102(vesk_hw* hw) {
    VESK_ENTER();
    vesk_quiesce_mac(hw, 0);

    // The software flag is dropped along with the reset. Were it left on,
    // vesk_check_for_copper_link_g102 would take store-bad-packets as already enabled at 1000 Mb/s
    // and would not set the bit in RCTL again.
    vesk_set_tbi_sbp_g102(hw, false);
    HwaDelayMilliseconds(10);

    // The reset bit is added to the current CTRL value, so the other control bits are written back
    // unchanged with it.
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    VESK_MSG("Issuing a global reset to g102/g103 MAC\n");
    if (IsG102(hw)) {
        vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_DEVICE_RESET);
    } else if (vesk_io_device_reset_legacy(hw, ctrl, __func__) != VESK_OK) {
        // The g103 takes its device reset only through the I/O-port window.
        return VESK_E_CONFIG;
    }

    // Reached when the reset was issued. If the g103 has no I/O window, the function has already
    // returned, with the MAC quiesced but not reset.
    vesk_reload_nvm(hw);
    HwaDelayMilliseconds(2);
    // Interrupts are masked again after the reset, and the ICR read then discards causes that are
    // still pending, so that none is left over for the driver to see.
    vesk_write_reg(hw, VESK_INT_MASK_CLEAR, VESK_INT_MASK_ALL);
    (void)vesk_read_reg(hw, VESK_ICR);
    return VESK_OK;
}

s32 vesk_init_hw_g102(vesk_hw* hw) {
    VESK_ENTER();
    vesk_write_reg(hw, VESK_VLAN_ETHER_TYPE, 0);
    vesk_clear_vfta(hw);
    vesk_init_rx_addrs_generic(hw, hw->mac.rar_count);

    VESK_MSG("Zeroing the MTA\n");
    // With mta_size 128 this clears entries 0 to 127, flushing after each write so that the writes
    // reach the chip one at a time.
    for (u32 i = 0; i < hw->mac.mta_size; i++) {
        vesk_write_reg_array(hw, VESK_MCAST_TABLE, i, 0);
        vesk_write_flush(hw);
    }

    // The chip type is tested first because the setting lives in the g102's part of chip_data and
    // has no meaning for a g103.
    if (IsG102(hw) && hw->chip_data.g102.dma_fair_arbitration) {
        const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
        vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_DMA_FAIR);
    }

    vesk_pcix_mmrbc_workaround_generic(hw);

    // The link status is held back until the statistics are cleared, so the counters start from
    // zero even when link set-up fails. Clearing after the set-up also drops what was counted
    // during it.
    const s32 status = vesk_setup_link(hw);
    vesk_clear_hw_cntrs_g102(hw);
    return status;
}

// ---- link set-up ----------------------------------------------------------------------------------------

s32 vesk_setup_link_g102(vesk_hw* hw) {
    VESK_ENTER();
    if (IsG102(hw)) {
        // Whatever goes wrong here, a missing read slot included, is reported as VESK_E_NVM, and
        // the function returns before CTRL_EXT is written or the link is set up.
        u16 word = 0;
        const s32 status = hw->nvm.ops.read != nullptr
                               ? hw->nvm.ops.read(hw, VESK_NVM_INIT_CONTROL2, 1, &word)
                               : VESK_E_CONFIG;
        if (status != VESK_OK) {
            VESK_MSG("NVM Read Error\n");
            return VESK_E_NVM;
        }
        // The software-pin directions come from the NVM; every other CTRL_EXT bit starts at 0.
        vesk_write_reg(hw, VESK_CTRL_EXT,
                       static_cast<u32>(word & VESK_CTRL_EXT_SDP_DIR_MASK) << VESK_CTRL_EXT_SDP_DIR_SHIFT);
    }
    return vesk_setup_link_generic(hw);
}

s32 vesk_setup_copper_link_g102(vesk_hw* hw) {
    VESK_ENTER();
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL) | VESK_CTRL_SET_LINK_UP;
    s32 status = VESK_OK;
    if (IsG102(hw)) {
        // The g102's MAC is forced because it takes speed and duplex from software:
        // vesk_config_mac_to_phy_g102 copies them over from the PHY once the link is up. The g103
        // branch clears the same two bits instead.
        ctrl |= VESK_CTRL_FORCE_SPEED | VESK_CTRL_FORCE_DUPLEX;
        vesk_write_reg(hw, VESK_CTRL, ctrl);
        status = CallSlot(hw->phy.ops.hw_reset, hw);
        if (status != VESK_OK) {
            return status;
        }
        hw->phy.reset_blocked = false;
    } else {
        ctrl &= ~(VESK_CTRL_FORCE_SPEED | VESK_CTRL_FORCE_DUPLEX);
        vesk_write_reg(hw, VESK_CTRL, ctrl);
    }

    status = vesk_copper_link_setup_m88(hw);
    if (status != VESK_OK) {
        return status;
    }

    if (hw->mac.autoneg) {
        status = vesk_copper_link_autoneg(hw);
        if (status != VESK_OK) {
            return status;
        }
    } else {
        VESK_MSG("Forcing Speed and Duplex\n");
        // Called directly and not through the slot. For a forced 10 Mb/s mode it also restarts the
        // PHY transmitter, which takes more than a second.
        status = vesk_phy_force_speed_duplex_g102(hw);
        if (status != VESK_OK) {
            VESK_MSG("Error Forcing Speed and Duplex\n");
            return status;
        }
    }

    bool link = false;
    status = vesk_phy_has_link_generic(hw, kLinkPolls, kLinkPollUs, &link);
    if (status != VESK_OK) {
        return status;
    }
    // A missing link is no error, since the cable may simply be unplugged. Speed and flow control
    // are then not configured here; vesk_check_for_copper_link_g102 does that when it finds a link
    // while link_check_pending is set.
    if (!link) {
        VESK_MSG("Unable to establish link!!!\n");
        return VESK_OK;
    }
    VESK_MSG("Valid link established!!!\n");
    // The MAC has to match the PHY's speed and duplex before flow control is configured on the
    // last line.
    if (IsG102(hw)) {
        status = vesk_config_mac_to_phy_g102(hw);
        if (status != VESK_OK) {
            return status;
        }
    } else {
        vesk_config_collision_dist(hw);
    }
    return vesk_config_fc_after_link_up_generic(hw);
}

s32 vesk_config_mac_to_phy_g102(vesk_hw* hw) {
    VESK_ENTER();
    // Without a read slot there is nothing to copy from: success is returned and CTRL stays as it
    // is.
    if (hw->phy.ops.read_reg == nullptr) {
        return VESK_OK;
    }
    // The new value is built in this variable and written once at the end, so a failed PHY read
    // leaves CTRL unchanged. The old speed bits are cleared first, as the code below only sets
    // bits.
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    ctrl |= VESK_CTRL_FORCE_SPEED | VESK_CTRL_FORCE_DUPLEX;
    ctrl &= ~VESK_CTRL_SPEED_BITS_7_9;

    u16 status17 = 0;
    const s32 status = hw->phy.ops.read_reg(hw, VESK_M88_PHY_SPEC_STATUS, &status17);
    if (status != VESK_OK) {
        return status;
    }
    ctrl &= ~VESK_CTRL_FULL_DUPLEX;
    if ((status17 & VESK_M88_PSSR_DUPLEX) != 0) {
        ctrl |= VESK_CTRL_FULL_DUPLEX;
    }
    vesk_config_collision_dist(hw);

    // A speed that is neither 1000 nor 100 leaves the speed bits at 0, which stands for 10 Mb/s. A
    // PHY reporting 100 Mb/s full duplex, for example, yields the full-duplex bit plus
    // VESK_CTRL_SPEED_100.
    if ((status17 & VESK_M88_PSSR_SPEED_MASK) == VESK_M88_PSSR_SPEED_1000) {
        ctrl |= VESK_CTRL_SPEED_1000;
    } else if ((status17 & VESK_M88_PSSR_SPEED_MASK) == VESK_M88_PSSR_SPEED_100) {
        ctrl |= VESK_CTRL_SPEED_100;
    }
    vesk_write_reg(hw, VESK_CTRL, ctrl);
    return VESK_OK;
}

s32 vesk_setup_fiber_link_g102(vesk_hw* hw) {
    VESK_ENTER();
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    vesk_config_collision_dist(hw);
    // Flow control is settled before the link leaves reset below, because auto-negotiation then
    // starts and advertises these settings. If this fails, the link reset bit is not touched.
    const s32 status = vesk_commit_fc_settings_generic(hw);
    if (status != VESK_OK) {
        return status;
    }
    VESK_MSG("Auto-negotiation enabled\n");
    vesk_write_reg(hw, VESK_CTRL, ctrl & ~VESK_CTRL_LINK_RESET);
    vesk_write_flush(hw);
    HwaDelayMilliseconds(1);

    // Software pin 1 reads set while the optics see no signal.
    if ((vesk_read_reg(hw, VESK_CTRL) & VESK_CTRL_SWDPIN1) != 0) {
        // No signal counts as success, without polling for a link that cannot come up;
        // vesk_check_for_fiber_link_g102 looks at the signal again on its own.
        VESK_MSG("No signal detected\n");
        return VESK_OK;
    }
    return vesk_poll_fiber_serdes_link_generic(hw);
}

// ---- link checks ------------------------------------------------------------------------------------------

s32 vesk_check_for_copper_link_g102(vesk_hw* hw) {
    VESK_ENTER();
    vesk_mac_state& mac = hw->mac;
    // Does nothing unless a check is pending. The flag is cleared further down once a link is
    // found, so a call that finds none, or whose PHY read fails, leaves it set and the next call
    // tries again.
    if (!mac.link_check_pending) {
        return VESK_OK;
    }
    bool link = false;
    s32 status = vesk_phy_has_link_generic(hw, 1, 0, &link);
    if (status != VESK_OK || !link) {
        return status;
    }
    mac.link_check_pending = false;
    (void)vesk_check_downshift_generic(hw);

    if (!mac.autoneg) {
        if ((mac.forced_link_mode & (VESK_FORCED_10_HALF | VESK_FORCED_10_FULL)) != 0) {
            // Restarting the transmitter makes the link drop and return, so interrupts are masked
            // meanwhile. Reading ICR takes the pending causes, and ICS raises them again except
            // the link change that the restart itself produced, which would otherwise lead to
            // another check. IMS then unmasks.
            vesk_write_reg(hw, VESK_INT_MASK_CLEAR, VESK_INT_MASK_ALL);
            (void)vesk_restart_phy_transmitter_g102(hw);
            const u32 causes = vesk_read_reg(hw, VESK_ICR);
            vesk_write_reg(hw, VESK_ICS, causes & ~VESK_ICR_LINK_STATUS_CHANGE);
            vesk_write_reg(hw, VESK_IMS, VESK_IMS_LEGACY_DEFAULT);
        }
        // Reached for each forced mode, also when the restart above went well: callers get
        // VESK_E_CONFIG to tell them that nothing was negotiated, and the steps below are skipped.
        return VESK_E_CONFIG;
    }

    // Auto-negotiation may have settled on another speed or duplex than before, so the MAC is
    // matched to the PHY again ahead of flow control.
    if (IsG102(hw)) {
        status = vesk_config_mac_to_phy_g102(hw);
        if (status != VESK_OK) {
            VESK_MSG("Error configuring MAC to PHY settings\n");
            return status;
        }
    } else {
        vesk_config_collision_dist(hw);
    }

    status = vesk_config_fc_after_link_up_generic(hw);
    if (status != VESK_OK) {
        VESK_MSG("Error configuring flow control\n");
    }

    if (vesk_tbi_compatibility_enabled_g102(hw)) {
        u16 speed = 0;
        u16 duplex = 0;
        status = hw->mac.ops.get_link_up_info != nullptr ? hw->mac.ops.get_link_up_info(hw, &speed, &duplex)
                                                         : VESK_E_CONFIG;
        if (status != VESK_OK) {
            VESK_MSG("Error getting link speed and duplex\n");
        } else if (speed == 1000) {
            if (!vesk_tbi_sbp_enabled_g102(hw)) {
                vesk_set_tbi_sbp_g102(hw, true);
                vesk_write_reg(hw, VESK_RCTL, vesk_read_reg(hw, VESK_RCTL) | VESK_RCTL_SBP);
            }
        } else if (vesk_tbi_sbp_enabled_g102(hw)) {
            vesk_set_tbi_sbp_g102(hw, false);
            vesk_write_reg(hw, VESK_RCTL, vesk_read_reg(hw, VESK_RCTL) & ~VESK_RCTL_SBP);
        }
    }
    return status;
}

s32 vesk_check_for_fiber_link_g102(vesk_hw* hw) {
    VESK_ENTER();
    vesk_mac_state& mac = hw->mac;
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    const u32 status = vesk_read_reg(hw, VESK_STATUS);
    const u32 rxcw = vesk_read_reg(hw, VESK_RXCW);

    const bool signal = (ctrl & VESK_CTRL_SWDPIN1) == 0;
    if (signal && (status & VESK_STATUS_LINK_UP) == 0 && (rxcw & VESK_RXCW_C) == 0) {
        // The partner gets one more interval to negotiate: the first call without link or /C/ only
        // sets this flag, and the next call in the same condition forces the link.
        if (!mac.serdes_autoneg_failed) {
            mac.serdes_autoneg_failed = true;
            return VESK_OK;
        }
        VESK_MSG("NOT RXing /C/, disable AutoNeg and force link.\n");
        // Auto-negotiation is removed from the written value alone; mac.tx_config_word keeps it,
        // so the branch below can restore it. Full duplex is forced along with the link.
        vesk_write_reg(hw, VESK_TXCW, mac.tx_config_word & ~VESK_TXCW_ANE);
        const u32 now = vesk_read_reg(hw, VESK_CTRL);
        vesk_write_reg(hw, VESK_CTRL, now | VESK_CTRL_SET_LINK_UP | VESK_CTRL_FULL_DUPLEX);
        const s32 result = vesk_config_fc_after_link_up_generic(hw);
        if (result != VESK_OK) {
            VESK_MSG("Error configuring flow control\n");
        }
        return result;
    }
    // Undoes an earlier forcing once the partner sends /C/ after all. Both conditions are needed:
    // without the forced-link bit in CTRL there is nothing to undo.
    if ((ctrl & VESK_CTRL_SET_LINK_UP) != 0 && (rxcw & VESK_RXCW_C) != 0) {
        VESK_MSG("RXing /C/, enable AutoNeg and stop forcing link.\n");
        vesk_write_reg(hw, VESK_TXCW, mac.tx_config_word);
        vesk_write_reg(hw, VESK_CTRL, ctrl & ~VESK_CTRL_SET_LINK_UP);
        mac.serdes_link_up = true;
    }
    return VESK_OK;
}

// ---- LEDs, VLAN filter, statistics
// ---------------------------------------------------------------------------

namespace {

// The g103's copper ports drive the LED pin low for on.
bool LedActiveLow(const vesk_hw* hw) {
    return hw->mac.type == vesk_g103 && IsCopper(hw);
}

void DriveLed(vesk_hw* hw, bool on) {
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    // The level is the wanted state, inverted for an active-low LED. On a copper g103, on gives a
    // low pin and off a high one; on other ports on gives a high pin.
    const bool high = on != LedActiveLow(hw);
    const u32 value = high ? ctrl | VESK_CTRL_SWDPIN0 : ctrl & ~VESK_CTRL_SWDPIN0;
    vesk_write_reg(hw, VESK_CTRL, value | VESK_CTRL_SWDPIO0);
}

} // namespace

s32 vesk_led_on_g102(vesk_hw* hw) {
    VESK_ENTER();
    DriveLed(hw, true);
    return VESK_OK;
}

s32 vesk_led_off_g102(vesk_hw* hw) {
    VESK_ENTER();
    DriveLed(hw, false);
    return VESK_OK;
}

// The g103 loses the preceding entry when an odd entry is written: it is written back afterwards.
void vesk_write_vfta_g102(vesk_hw* hw, u32 offset, u32 value) {
    VESK_ENTER();
    if (hw->mac.type != vesk_g103 || (offset & 1u) == 0) {
        vesk_write_vfta_generic(hw, offset, value);
        return;
    }
    // Has to come before the read and the writes below, which go straight to the registers. The
    // offset is odd here, so offset - 1 cannot fall below 0.
    if (offset >= VESK_VLAN_TABLE_SIZE) {
        return; // past the table: the registers behind it are not VLAN filters
    }
    // Must be read before the write that spoils it. For offset 5, entry 4 is read, entry 5 is
    // written, then entry 4 gets its old value back; the flushes keep the two writes apart and in
    // that order.
    const u32 previous = vesk_read_reg_array(hw, VESK_VLAN_TABLE, offset - 1);
    vesk_write_reg_array(hw, VESK_VLAN_TABLE, offset, value);
    vesk_write_flush(hw);
    vesk_write_reg_array(hw, VESK_VLAN_TABLE, offset - 1, previous);
    vesk_write_flush(hw);
}

void vesk_clear_hw_cntrs_g102(vesk_hw* hw) {
    VESK_ENTER();
    vesk_clear_hw_cntrs_legacy(hw, vesk_stat_groups_ab);
}

// ---- TBI compatibility
// ---------------------------------------------------------------------------------------

void vesk_set_tbi_compatibility_g102(vesk_hw* hw, bool state) {
    VESK_ENTER();
    if (!IsG102(hw)) {
        VESK_MSG("TBI compatibility workaround for g102 only.\n");
        return;
    }
    u32& flags = hw->chip_data.g102.tbi_compat;
    // Changes the compatibility bit alone. A store-bad-packets bit that is already set stays set
    // until vesk_set_tbi_sbp_g102 clears it.
    flags = state ? flags | VESK_G102_TBI_COMPAT_ON : flags & ~VESK_G102_TBI_COMPAT_ON;
}

bool vesk_tbi_compatibility_enabled_g102(vesk_hw* hw) {
    VESK_ENTER();
    if (!IsG102(hw)) {
        VESK_MSG("TBI compatibility workaround for g102 only.\n");
        return false;
    }
    return (hw->chip_data.g102.tbi_compat & VESK_G102_TBI_COMPAT_ON) != 0;
}

bool vesk_tbi_sbp_enabled_g102(vesk_hw* hw) {
    VESK_ENTER();
    if (!IsG102(hw)) {
        VESK_MSG("TBI compatibility workaround for g102 only.\n");
        return false;
    }
    return (hw->chip_data.g102.tbi_compat & VESK_G102_TBI_SBP_ON) != 0;
}

void vesk_set_tbi_sbp_g102(vesk_hw* hw, bool state) {
    VESK_ENTER();
    u32& flags = hw->chip_data.g102.tbi_compat;
    // Turning it on needs compatibility to be on; otherwise the request clears the bit. Flags 0x1
    // become 0x3, while flags 0x0 stay 0x0. RCTL is not touched, so the caller has to change its
    // bit as well.
    if (state && vesk_tbi_compatibility_enabled_g102(hw)) {
        flags |= VESK_G102_TBI_SBP_ON;
    } else {
        flags &= ~VESK_G102_TBI_SBP_ON;
    }
}

void vesk_disable_init_phy_g102(vesk_hw* hw, bool state) {
    VESK_ENTER();
    // On another MAC type the request is dropped without a message, and
    // vesk_init_phy_disabled_g102 goes on answering false.
    if (IsG102(hw)) {
        hw->chip_data.g102.phy_init_off = state;
    }
}

bool vesk_init_phy_disabled_g102(vesk_hw* hw) {
    VESK_ENTER();
    return IsG102(hw) && hw->chip_data.g102.phy_init_off;
}

namespace {

// A counter the hardware has not (or no longer) counted the frame in stays at 0 rather than wrapping.
void TakeOne(u64& counter) {
    if (counter > 0) {
        counter--;
    }
}

} // namespace

// A frame that the receiver kept only because store-bad-packets was on was counted as a CRC error and
// one byte too long; it is moved to the good counters with its true length.
void vesk_tbi_fix_statistics_g102(vesk_hw* hw, u64* stats, u32 length, const u8* destination,
                                  u32 max_frame_size) {
    VESK_ENTER();
    // The length comes from the receive descriptor: an empty frame has no true length to correct to.
    if (stats == nullptr || destination == nullptr || length == 0 || !vesk_tbi_sbp_enabled_g102(hw)) {
        return;
    }
    // From here on the length is the true one. A frame received as 65 bytes counts as 64: one CRC
    // error less, one good packet and 64 good octets more, and it moves from the 65-127 bin to the
    // 64 bin.
    length--;
    TakeOne(stats[VESK_TBI_STAT_CRC_ERRORS]);
    stats[VESK_TBI_STAT_GOOD_PACKETS]++;
    stats[VESK_TBI_STAT_GOOD_OCTETS] += length;
    // Two bytes decide: FF FF counts as broadcast, and any other address whose first byte is odd,
    // such as 01 or 33, as multicast. Unicast frames change neither counter.
    if (destination[0] == 0xFF && destination[1] == 0xFF) {
        stats[VESK_TBI_STAT_BROADCAST]++;
    } else if ((destination[0] & 0x01) != 0) {
        stats[VESK_TBI_STAT_MULTICAST]++;
    }
    // With its extra byte such a frame was one over the limit and had been counted as oversize.
    if (length == max_frame_size) {
        TakeOne(stats[VESK_TBI_STAT_OVERSIZE]);
    }
    // The frame had been counted in the bin of its length plus one; the bins' upper ends move it back.
    static const u32 kBinEnds[] = {64, 127, 255, 511, 1023};
    // Only a true length at a bin's upper end was counted in the wrong bin. For 127, i is 1, so
    // counter 21 goes up and counter 22 down; for 100 nothing moves, because 101 falls in the same
    // bin.
    for (u32 i = 0; i < sizeof(kBinEnds) / sizeof(kBinEnds[0]); i++) {
        if (length == kBinEnds[i]) {
            stats[VESK_TBI_STAT_SIZE_64 + i]++;
            TakeOne(stats[VESK_TBI_STAT_SIZE_64 + i + 1]);
            return;
        }
    }
    // Received as 1523 bytes, the frame was beyond the last bin, so it is added here with no other
    // bin to take it from.
    if (length == 1522) {
        stats[VESK_TBI_STAT_SIZE_1024_1522]++;
    }
}
