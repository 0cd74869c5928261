// The g107/g108 chip file: parameters, MAC reset, hardware initialisation, statistics, copper link
// set-up, LEDs, PHY reset and power-down, and the g108's transmit-FIFO workaround.
#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_g101.h"
#include "vesk_g107.h"
#include "vesk_link.h"
#include "vesk_mac.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

// Installs and implements the operation tables of the g107 and g108, and keeps their extra state
// in chip_data.g107. Hardware initialisation works out the transmit FIFO's start and size from PBA
// and saves the PHY LED register; the FIFO routines and LED clean-up depend on those values. Reset
// zeroes the software copy of the FIFO head, and each packet length reported to the update routine
// moves it on. The workaround must be asked before a packet is queued and the update made after
// it, or the copy drifts from the hardware. First revisions take extra PHY steps on reset.
bool IsFirstRevision(const vesk_hw* hw) {
    return hw->mac.type == vesk_g107 || hw->mac.type == vesk_g108;
}

// Covers both g107 revisions, because the device-reset path depends on the chip and not on the
// revision. A g107_rev2 therefore uses the I/O-port window but skips the separate PHY reset.
bool IsG107(const vesk_hw* hw) {
    return hw->mac.type == vesk_g107 || hw->mac.type == vesk_g107_rev2;
}

// Clears the LED fields before setting them, so bits from an earlier mode cannot remain; the other
// LED bits are kept.
void SetOldLedMode(vesk_hw* hw) {
    const u32 led = vesk_read_reg(hw, VESK_LED_CTRL);
    vesk_write_reg(hw, VESK_LED_CTRL, (led & ~VESK_LED_CTRL_OLD_CLEAR) | VESK_LED_CTRL_OLD_SET);
}


// Space a packet takes in the FIFO: its length plus a header, rounded up. Adding the mask before
// clearing its bits moves a partial unit up to the next multiple of mask + 1 and leaves an exact
// multiple alone. Both FIFO routines must use this same sum.
u32 FifoLength(u32 packet_length) {
    return (packet_length + VESK_G108_FIFO_HEADER + VESK_G108_FIFO_ALIGN_MASK) & ~VESK_G108_FIFO_ALIGN_MASK;
}

} // namespace

void vesk_init_function_pointers_g107(vesk_hw* hw) {
    VESK_ENTER();
    hw->mac.ops.init_params = vesk_init_mac_params_g107;
    hw->nvm.ops.init_params = vesk_init_nvm_params_g107;
    hw->phy.ops.init_params = vesk_init_phy_params_g107;
}

// ---- parameters ------------------------------------------------------------------------------------------

s32 vesk_init_mac_params_g107(vesk_hw* hw) {
    VESK_ENTER();
    hw->phy.media_type = vesk_media_type_copper;
    hw->mac.mta_size = 128;
    hw->mac.rar_count = 15;
    hw->mac.asf_fw_present = true;

    vesk_mac_ops& ops = hw->mac.ops;
    ops.get_bus_info = vesk_get_bus_info_pci_generic;
    ops.set_lan_id = vesk_set_lan_id_single_port;
    ops.reset_hw = vesk_reset_hw_g107;
    ops.init_hw = vesk_init_hw_g107;
    ops.setup_link = vesk_setup_link_generic;
    ops.setup_media_link = vesk_setup_copper_link_g107;
    // The link check and the speed report are chip routines here, unlike the generic ones the g104
    // family installs for copper.
    ops.check_for_link = vesk_check_for_link_g107;
    ops.get_link_up_info = vesk_get_link_up_info_g107;
    ops.update_mc_addr_list = vesk_update_mc_addr_list_generic;
    ops.write_vfta = vesk_write_vfta_generic;
    ops.clear_vfta = vesk_clear_vfta_generic;
    ops.id_led_init = vesk_id_led_init_generic;
    ops.led_on = vesk_led_on_generic;
    ops.led_off = vesk_led_off_generic;
    ops.setup_led = vesk_setup_led_g107;
    ops.cleanup_led = vesk_cleanup_led_g107;
    ops.clear_hw_cntrs = vesk_clear_hw_cntrs_g107;
    return VESK_OK;
}

s32 vesk_init_phy_params_g107(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    phy.addr = 1;
    phy.autoneg_allowed = VESK_ADVERTISE_ALL_BUT_1000_HALF;
    phy.reset_hold_us = 10000;
    phy.type = vesk_phy_qep;

    phy.ops.check_polarity = vesk_check_polarity_qep;
    phy.ops.force_speed_duplex = vesk_phy_force_speed_duplex_qep;
    phy.ops.get_info = vesk_get_phy_info_qep;
    phy.ops.get_cable_length = vesk_get_cable_length_qep_g107;
    phy.ops.get_cfg_done = vesk_get_cfg_done_generic;
    phy.ops.read_reg = vesk_read_phy_reg_qep;
    phy.ops.write_reg = vesk_write_phy_reg_qep;
    phy.ops.hw_reset = vesk_phy_hw_reset_g107;
    phy.ops.set_d3_lplu_state = vesk_set_d3_lplu_state_g107;
    phy.ops.power_up = vesk_power_up_phy_copper;
    phy.ops.power_down = vesk_power_down_phy_g107;

    // A failed id read keeps its own error code; VESK_E_PHY is given only when the read worked and
    // the id is a different one.
    const s32 status = vesk_get_phy_id(hw);
    if (status == VESK_OK && phy.id != VESK_QEP_PHY_ID) {
        return VESK_E_PHY;
    }
    return status;
}

s32 vesk_init_nvm_params_g107(vesk_hw* hw) {
    VESK_ENTER();
    vesk_nvm_state& nvm = hw->nvm;
    // EECD is only read here: the geometry override changes what is believed, not the register.
    u32 eecd = vesk_read_reg(hw, VESK_EEC);
    // The register proposes the EEPROM kind and the override may replace it: 1 and 2 mean SPI,
    // narrow or wide; 3 and 4 mean Microwire, small or large. The width bit is changed in the
    // local copy, so the code below tests one value whether or not an override applied.
    bool spi = (eecd & VESK_EECD_SPI) != 0;
    switch (nvm.geometry_override) {
    case 1:
        spi = true;
        eecd &= ~VESK_EECD_SPI_WIDE;
        break;
    case 2:
        spi = true;
        eecd |= VESK_EECD_SPI_WIDE;
        break;
    case 3:
        spi = false;
        eecd &= ~VESK_EECD_MICROWIRE_LARGE;
        break;
    case 4:
        spi = false;
        eecd |= VESK_EECD_MICROWIRE_LARGE;
        break;
    default:
        break;
    }

    nvm.ops.acquire = vesk_acquire_nvm_generic;
    nvm.ops.release = vesk_release_nvm_generic;
    nvm.ops.update = vesk_update_nvm_checksum_generic;
    nvm.ops.validate = vesk_validate_nvm_checksum_generic;
    nvm.ops.valid_led_default = vesk_valid_led_default_generic;

    // A Microwire part is fully described by one bit, so this branch ends without reading the NVM
    // for a size.
    if (!spi) {
        const bool large = (eecd & VESK_EECD_MICROWIRE_LARGE) != 0;
        nvm.type = vesk_nvm_eeprom_microwire;
        nvm.address_bits = large ? 8 : 6;
        nvm.clock_delay_us = 50;
        nvm.opcode_bits = 3;
        nvm.size_words = large ? 256 : 64;
        nvm.ops.read = vesk_read_nvm_microwire;
        nvm.ops.write = vesk_write_nvm_microwire;
        return VESK_OK;
    }

    // The wide bit sets two values together: 16 address bits with a page size of 32, or 8 with a
    // page size of 8.
    const bool wide = (eecd & VESK_EECD_SPI_WIDE) != 0;
    nvm.type = vesk_nvm_eeprom_spi;
    nvm.address_bits = wide ? 16 : 8;
    nvm.clock_delay_us = 1;
    nvm.opcode_bits = 8;
    nvm.page_size = wide ? 32 : 8;
    nvm.ops.read = vesk_read_nvm_spi;
    nvm.ops.write = vesk_write_nvm_spi;
    // A provisional size, because the real one is stored in the NVM itself and the read below
    // needs a usable description of the part first. It stays when that read fails or the size
    // field is 0.
    nvm.size_words = 64;

    u16 word = 0;
    const s32 status = nvm.ops.read(hw, VESK_G107_NVM_SIZE_WORD, 1, &word);
    if (status != VESK_OK) {
        return status;
    }
    const u32 field = (word & VESK_G107_NVM_SIZE_MASK) >> VESK_G107_NVM_SIZE_SHIFT;
    if (field > 0) {
        // Each step of the field doubles the size, so field 2 gives twice the words of field 1.
        // Field plus base must stay below 16, or the result no longer fits in the u16.
        nvm.size_words = static_cast<u16>(1u << (field + VESK_G107_NVM_SIZE_BASE));
    }
    return VESK_OK;
}

// ---- reset and initialisation
// ------------------------------------------------------------------------------

s32 vesk_reset_hw_g107(vesk_hw* hw) {
    VESK_ENTER();
    vesk_quiesce_mac(hw, 0, __func__);
    // The software head restarts with the MAC; a leftover value would make
    // vesk_fifo_workaround_g108 judge the wrap from the wrong place.
    hw->chip_data.g107.fifo_head_copy = 0;
    HwaDelayMilliseconds(10);

    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    // The PHY reset bit is added only to the written value, not to ctrl. The g108 write of ctrl
    // with the device reset bit below therefore also stops asserting it.
    if (IsFirstRevision(hw)) {
        vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_PHY_RESET);
        // Pushes the write out to the device, so that the 5 ms wait counts from the real start of
        // the PHY reset.
        vesk_write_flush(hw);
        HwaDelayMilliseconds(5);
    }

    VESK_MSG("Issuing a global reset to g107/g108 MAC\n");
    if (IsG107(hw)) {
        // The g107 takes its device reset only through the I/O-port window; without it nothing was
        // reset. The PHY reset raised above is let go again rather than left holding the PHY.
        if (vesk_io_device_reset_legacy(hw, ctrl, __func__) != VESK_OK) {
            if (IsFirstRevision(hw)) {
                vesk_write_reg(hw, VESK_CTRL, ctrl & ~VESK_CTRL_PHY_RESET);
                vesk_write_flush(hw);
            }
            return VESK_E_CONFIG;
        }
    } else {
        // Both g108 revisions land here and accept the reset directly through CTRL.
        vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_DEVICE_RESET);
    }
    HwaDelayMilliseconds(20);

    const u32 manc = vesk_read_reg(hw, VESK_MNG_CTRL);
    vesk_write_reg(hw, VESK_MNG_CTRL, manc & ~VESK_MNG_CTRL_RESET_CLEARED);

    // These types had their PHY reset above, so its start-up script is run again and the LED mode
    // set afterwards. The script's result is ignored and does not fail the reset.
    if (IsFirstRevision(hw)) {
        (void)vesk_phy_init_script_g107(hw);
        SetOldLedMode(hw);
    }

    VESK_MSG("Masking off all interrupts\n");
    // Interrupts stay masked when this returns; nothing here turns them back on.
    vesk_write_reg(hw, VESK_INT_MASK_CLEAR, VESK_INT_MASK_ALL);
    (void)vesk_read_reg(hw, VESK_ICR);
    return VESK_OK;
}

s32 vesk_init_hw_g107(vesk_hw* hw) {
    VESK_ENTER();
    vesk_chip_data_g107& chip = hw->chip_data.g107;
    if (vesk_id_led_init(hw) != VESK_OK) {
        VESK_MSG("Error initializing identification LED\n");
    }

    u16 reg20 = 0;
    // Unlike the LED failure above, a failed PHY read ends initialisation here, before the filters
    // are cleared or the link is started.
    s32 status =
        hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, VESK_QEP_LED_REG, &reg20) : VESK_E_CONFIG;
    if (status != VESK_OK) {
        return status;
    }
    // Gives vesk_cleanup_led_g107 a real value to restore even if vesk_setup_led_g107 has not run.
    chip.phy_reg20_saved = reg20;

    const u32 pba = vesk_read_reg(hw, VESK_PBA);
    // PBA holds the start in its low field and the size in the bits above the shift, both counted
    // in units. They are turned into bytes here because the FIFO routines add packet lengths to
    // them.
    chip.fifo_start = (pba & VESK_G107_PBA_START_MASK) * VESK_G107_PBA_START_UNIT;
    chip.fifo_bytes = (pba >> VESK_G107_PBA_SIZE_SHIFT) * VESK_G107_PBA_SIZE_UNIT;

    VESK_MSG("Initializing the IEEE VLAN\n");
    vesk_clear_vfta(hw);

    vesk_init_rx_addrs_generic(hw, hw->mac.rar_count);

    VESK_MSG("Zeroing the MTA\n");
    for (u32 i = 0; i < hw->mac.mta_size; i++) {
        vesk_write_reg_array(hw, VESK_MCAST_TABLE, i, 0);
        vesk_write_flush(hw);
    }

    // A link failure is carried to the end, so the descriptor control and the counters are still
    // set up.
    status = vesk_setup_link(hw);

    const u32 txdctl = vesk_read_reg(hw, VESK_TX_DESC_CTRL);
    vesk_write_reg(hw, VESK_TX_DESC_CTRL, (txdctl & ~VESK_TX_DESC_CTRL_CLEAR) | VESK_TX_DESC_CTRL_SET);

    vesk_clear_hw_cntrs_g107(hw);
    return status;
}

void vesk_clear_hw_cntrs_g107(vesk_hw* hw) {
    VESK_ENTER();
    vesk_clear_hw_cntrs_legacy(hw, vesk_stat_groups_abc);
}

// ---- copper link, LEDs, PHY reset and power
// ------------------------------------------------------------------

s32 vesk_setup_copper_link_g107(vesk_hw* hw) {
    VESK_ENTER();
    vesk_chip_data_g107& chip = hw->chip_data.g107;
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    ctrl |= VESK_CTRL_SET_LINK_UP;
    ctrl &= ~(VESK_CTRL_FORCE_SPEED | VESK_CTRL_FORCE_DUPLEX);
    vesk_write_reg(hw, VESK_CTRL, ctrl);

    // Cleared for each type on this path, whereas the g104 family clears it only after writing its
    // class-A values.
    hw->phy.reset_blocked = false;
    // The DSP state is chosen before the PHY set-up runs. First revisions have it off and use a
    // fixed MDI mode; later ones have it enabled and leave mdi_mode as it was.
    if (IsFirstRevision(hw)) {
        chip.dsp_state = VESK_G107_DSP_OFF;
        hw->phy.mdi_mode = 1;
    } else {
        chip.dsp_state = VESK_G107_DSP_ENABLED;
    }

    const s32 status = vesk_copper_link_setup_qep(hw);
    if (status != VESK_OK) {
        return status;
    }
    // Steps the state back from applied to enabled, so an adjustment made for the previous link is
    // not taken as done for the new one. Without autonegotiation, or in another state, it is left
    // alone.
    if (hw->mac.autoneg && chip.ffe_state == VESK_G107_FFE_APPLIED) {
        chip.ffe_state = VESK_G107_FFE_ENABLED;
    }
    // Applied to both revisions here, while the reset routines do so only for the first ones.
    SetOldLedMode(hw);
    return vesk_setup_copper_link_generic(hw);
}

s32 vesk_setup_led_g107(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_ops& ops = hw->phy.ops;
    // Both accessors are checked before the first access, so a missing write pointer cannot end
    // the routine halfway.
    if (ops.read_reg == nullptr || ops.write_reg == nullptr) {
        return VESK_E_CONFIG;
    }
    u16 reg20 = 0;
    s32 status = ops.read_reg(hw, VESK_QEP_LED_REG, &reg20);
    if (status != VESK_OK) {
        return status;
    }
    // Saved before bit 5 is cleared, for vesk_cleanup_led_g107 to put back. Pair the two calls: a
    // second set-up without a clean-up would save the value with bit 5 already cleared.
    hw->chip_data.g107.phy_reg20_saved = reg20;
    status = ops.write_reg(hw, VESK_QEP_LED_REG, static_cast<u16>(reg20 & ~VESK_QEP_LED_REG_BIT5));
    if (status != VESK_OK) {
        return status;
    }
    vesk_write_reg(hw, VESK_LED_CTRL, hw->mac.led_ctrl_off);
    return VESK_OK;
}

s32 vesk_cleanup_led_g107(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.ops.write_reg == nullptr) {
        return VESK_E_CONFIG;
    }
    // The PHY register goes first; if that write fails, the LED control register keeps its current
    // value and the call can be repeated.
    const s32 status = hw->phy.ops.write_reg(hw, VESK_QEP_LED_REG, hw->chip_data.g107.phy_reg20_saved);
    if (status != VESK_OK) {
        return status;
    }
    vesk_write_reg(hw, VESK_LED_CTRL, hw->mac.led_ctrl_saved);
    return VESK_OK;
}

// The generic reset must come first, because the script loads settings into a PHY that has just
// been reset. The script runs for each type here, not only for first revisions, and its result
// does not change the returned status.
s32 vesk_phy_hw_reset_g107(vesk_hw* hw) {
    VESK_ENTER();
    const s32 status = vesk_phy_hw_reset_generic(hw);
    if (status != VESK_OK) {
        return status;
    }
    (void)vesk_phy_init_script_g107(hw);
    if (IsFirstRevision(hw)) {
        SetOldLedMode(hw);
    }
    return VESK_OK;
}

// Manageability keeps the PHY powered while it uses the port.
void vesk_power_down_phy_g107(vesk_hw* hw) {
    VESK_ENTER();
    if ((vesk_read_reg(hw, VESK_MNG_CTRL) & VESK_MNG_CTRL_SMBUS_ENABLE) == 0) {
        vesk_power_down_phy_copper(hw);
    }
}

// ---- the g108's transmit FIFO
// -------------------------------------------------------------------------------

// A packet that would reach the end region of the FIFO while it wraps can hang the first g108: with
// the transmit path idle, the FIFO pointers are moved back to the start first.
s32 vesk_fifo_workaround_g108(vesk_hw* hw, u16 packet_length) {
    VESK_ENTER();
    // Later revisions are separate types, so they pass through without any FIFO check.
    if (hw->mac.type != vesk_g108) {
        return VESK_OK;
    }
    vesk_chip_data_g107& chip = hw->chip_data.g107;
    const u32 fifoLength = FifoLength(packet_length);
    // Packets this small go through wherever the head stands.
    if (fifoLength <= VESK_G108_FIFO_SMALL_PACKET) {
        return VESK_OK;
    }
    // The packet may pass the FIFO end by less than the wrap region. With 8192 FIFO bytes, a head
    // of 7000 and a length of 1536, the sum is 8536, so it is let through only if the region is
    // larger than 344.
    if (fifoLength + chip.fifo_head_copy < chip.fifo_bytes + VESK_G108_FIFO_WRAP_REGION) {
        return VESK_OK;
    }

    // Head equal to tail means nothing is waiting. All three pairs must agree, since moving the
    // pointers with data still queued would lose or corrupt it.
    const bool idle =
        vesk_read_reg(hw, VESK_TX_DESC_TAIL) == vesk_read_reg(hw, VESK_TX_DESC_HEAD) &&
        vesk_read_reg(hw, VESK_TX_FIFO_TAIL) == vesk_read_reg(hw, VESK_TX_FIFO_HEAD) &&
        vesk_read_reg(hw, VESK_TX_FIFO_TAIL_SAVED) == vesk_read_reg(hw, VESK_TX_FIFO_HEAD_SAVED);
    if (!idle) {
        // Nothing has been changed at this point; the caller must hold the packet back and ask
        // again later.
        return VESK_E_FIFO_BUSY;
    }

    const u32 tctl = vesk_read_reg(hw, VESK_TX_CTRL);
    // Transmission is off while the four pointers move, so the hardware cannot use a half-changed
    // set. Writing back the original tctl afterwards restores the enable bit to what it was.
    vesk_write_reg(hw, VESK_TX_CTRL, tctl & ~VESK_TX_CTRL_ENABLE);
    vesk_write_reg(hw, VESK_TX_FIFO_TAIL, chip.fifo_start);
    vesk_write_reg(hw, VESK_TX_FIFO_HEAD, chip.fifo_start);
    vesk_write_reg(hw, VESK_TX_FIFO_TAIL_SAVED, chip.fifo_start);
    vesk_write_reg(hw, VESK_TX_FIFO_HEAD_SAVED, chip.fifo_start);
    vesk_write_reg(hw, VESK_TX_CTRL, tctl);
    vesk_write_flush(hw);
    // The copy counts bytes from the FIFO start, so it becomes 0 although the hardware pointers
    // hold fifo_start.
    chip.fifo_head_copy = 0;
    return VESK_OK;
}

// Must be given the same packet length as the workaround, once for each packet queued.
void vesk_update_tx_fifo_head_g108(vesk_hw* hw, u32 packet_length) {
    VESK_ENTER();
    if (hw->mac.type != vesk_g108) {
        return;
    }
    vesk_chip_data_g107& chip = hw->chip_data.g107;
    chip.fifo_head_copy += FifoLength(packet_length);
    if (chip.fifo_head_copy > chip.fifo_bytes) {
        // Wraps the copy: with 8192 FIFO bytes, 7000 plus 1536 gives 8536, which becomes 344. One
        // subtraction is enough while a packet takes no more than the whole FIFO. A sum exactly
        // equal to the size is not wrapped.
        chip.fifo_head_copy -= chip.fifo_bytes;
    }
}
