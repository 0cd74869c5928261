// The g101 chip file: parameters, reset, initialisation, link set-up, LEDs, receive addresses,
// statistics and the station address; and the older MACs' statistics groups.
#include "vesk_g101.h"

#include <cstddef>

#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_link.h"
#include "vesk_mac.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

namespace {

// Compared with revision_id; only this revision has MWI switched off around the reset and the
// receive-address set-up.
constexpr u8 kRevisionWithMwiFault = 2;

// Counters the older MACs clear beyond the base set, group by group.
constexpr u32 kStatGroupA[] = {0x405C, 0x4060, 0x4064, 0x4068, 0x406C, 0x4070,
                               0x40D8, 0x40DC, 0x40E0, 0x40E4, 0x40E8, 0x40EC};
constexpr u32 kStatGroupB[] = {0x4004, 0x400C, 0x4034, 0x403C, 0x40F8, 0x40FC};
constexpr u32 kStatGroupC[] = {0x40B4, 0x40B8, 0x40BC};
constexpr u32 kStatGroupD[] = {0x4100, 0x4124, 0x4104, 0x4108, 0x410C, 0x4110, 0x4118, 0x411C, 0x4120};

// The values are thrown away because the read itself is what clears a counter. N is deduced from
// the array, so groups of different lengths share this loop.
template <std::size_t N> void ReadAll(vesk_hw* hw, const u32 (&group)[N]) {
    for (u32 reg : group) {
        (void)vesk_read_reg(hw, reg);
    }
}

// The pause-frame destination 01:80:C2:00:00:01 (low and high word) and the pause-frame type.
constexpr u32 kPauseAddressLow = 0x00C28001;
// The bytes are packed lowest first, as in vesk_rar_set_g101: the low word 0x00C28001 holds 01,
// 80, C2, 00 and the high word 0x00000100 holds 00, 01.
constexpr u32 kPauseAddressHigh = 0x00000100;
constexpr u32 kPauseType = 0x00008808;

bool MwiFaultRevision(const vesk_hw* hw) {
    return hw->revision_id == kRevisionWithMwiFault;
}

// Looks at the command word kept in the record, so MWI is turned back on only where that word has
// it enabled.
bool MwiWanted(const vesk_hw* hw) {
    return (hw->bus.pci_command & HWA_PCI_COMMAND_INVALIDATE) != 0;
}

} // namespace

// The groups are cumulative, and the comparisons rely on the enumerators rising from a to abcd.
// With vesk_stat_groups_abc, for instance, the base set is followed by 12 + 6 + 3 = 21 further
// registers, and group D is left alone.
void vesk_clear_hw_cntrs_legacy(vesk_hw* hw, vesk_legacy_stat_groups groups) {
    vesk_clear_hw_cntrs_base_generic(hw);
    ReadAll(hw, kStatGroupA);
    if (groups >= vesk_stat_groups_ab) {
        ReadAll(hw, kStatGroupB);
    }
    if (groups >= vesk_stat_groups_abc) {
        ReadAll(hw, kStatGroupC);
    }
    if (groups >= vesk_stat_groups_abcd) {
        ReadAll(hw, kStatGroupD);
    }
}

// Stores only the three entry points; the remaining g101 slots are assigned when those routines
// run. The mailbox slot is not touched.
void vesk_init_function_pointers_g101(vesk_hw* hw) {
    VESK_ENTER();
    hw->mac.ops.init_params = vesk_init_mac_params_g101;
    hw->nvm.ops.init_params = vesk_init_nvm_params_g101;
    hw->phy.ops.init_params = vesk_init_phy_params_g101;
}

// ---- parameters ------------------------------------------------------------------------------------------

s32 vesk_init_phy_params_g101(vesk_hw* hw) {
    VESK_ENTER();
    hw->phy.type = vesk_phy_none;
    return VESK_OK;
}

// The sizes belong together: 6 address bits reach 2^6 = 64 words. A change to one needs the
// matching change to the other.
s32 vesk_init_nvm_params_g101(vesk_hw* hw) {
    VESK_ENTER();
    vesk_nvm_state& nvm = hw->nvm;
    nvm.type = vesk_nvm_eeprom_microwire;
    nvm.size_words = 64;
    nvm.clock_delay_us = 50;
    nvm.address_bits = 6;
    nvm.opcode_bits = 3;
    nvm.ops.read = vesk_read_nvm_microwire;
    nvm.ops.write = vesk_write_nvm_microwire;
    nvm.ops.release = vesk_stop_nvm;
    nvm.ops.update = vesk_update_nvm_checksum_generic;
    nvm.ops.validate = vesk_validate_nvm_checksum_generic;
    return VESK_OK;
}

// Sets the media type in the PHY state as well, which the g101 PHY initialisation, run later,
// leaves as it is. mta_size bounds the table clearing in vesk_init_hw_g101, and rar_count bounds
// the index in vesk_rar_set_g101.
s32 vesk_init_mac_params_g101(vesk_hw* hw) {
    VESK_ENTER();
    hw->phy.media_type = vesk_media_type_fiber;
    hw->mac.mta_size = 128;
    hw->mac.rar_count = 15;

    vesk_mac_ops& ops = hw->mac.ops;
    ops.get_bus_info = vesk_get_bus_info_g101;
    ops.set_lan_id = vesk_set_lan_id_multi_port_pci;
    ops.reset_hw = vesk_reset_hw_g101;
    ops.init_hw = vesk_init_hw_g101;
    ops.setup_link = vesk_setup_link_g101;
    ops.setup_media_link = vesk_setup_fiber_serdes_link_generic;
    ops.check_for_link = vesk_check_for_fiber_link_generic;
    ops.update_mc_addr_list = vesk_update_mc_addr_list_generic;
    ops.write_vfta = vesk_write_vfta_generic;
    ops.clear_vfta = vesk_clear_vfta_generic;
    ops.read_mac_addr = vesk_read_mac_addr_g101;
    ops.rar_set = vesk_rar_set_g101;
    ops.led_on = vesk_led_on_g101;
    ops.led_off = vesk_led_off_g101;
    ops.clear_hw_cntrs = vesk_clear_hw_cntrs_g101;
    ops.get_link_up_info = vesk_get_speed_and_duplex_fiber_serdes_generic;
    return VESK_OK;
}

// The g101 tells nothing about its bus; the LAN id is not asked here either.
s32 vesk_get_bus_info_g101(vesk_hw* hw) {
    VESK_ENTER();
    hw->bus.type = vesk_bus_type_pci;
    hw->bus.speed = vesk_bus_speed_unknown;
    hw->bus.width = vesk_bus_width_unknown;
    return VESK_OK;
}

// ---- reset and initialisation
// ------------------------------------------------------------------------------

s32 vesk_reset_hw_g101(vesk_hw* hw) {
    VESK_ENTER();
    if (MwiFaultRevision(hw)) {
        VESK_MSG("Disabling MWI on g101 rev 2\n");
        (void)vesk_pci_clear_mwi(hw);
    }

    vesk_quiesce_mac(hw, 10);

    // The current CTRL value is read first so that the reset bit is added without changing the
    // other control bits.
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    VESK_MSG("Issuing a global reset to g101/g102 MAC\n");
    vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_DEVICE_RESET);

    vesk_reload_nvm(hw);
    HwaDelayMilliseconds(2);

    // Interrupts are masked again after the reset, and ICR is then read only for its side effect,
    // so that causes already pending are dropped.
    vesk_write_reg(hw, VESK_INT_MASK_CLEAR, VESK_INT_MASK_ALL);
    (void)vesk_read_reg(hw, VESK_ICR);

    if (MwiFaultRevision(hw) && MwiWanted(hw)) {
        (void)vesk_pci_set_mwi(hw);
    }
    return VESK_OK;
}

s32 vesk_init_hw_g101(vesk_hw* hw) {
    VESK_ENTER();
    vesk_write_reg(hw, VESK_VLAN_ETHER_TYPE, 0);
    vesk_clear_vfta(hw);

    // On this revision the receive addresses are written with MWI off and RCTL held at 1. The
    // flush pushes the register write out to the device before the delay starts; without it the 5
    // ms could partly pass before the write arrives.
    if (MwiFaultRevision(hw)) {
        VESK_MSG("Disabling MWI on g101 rev 2.0\n");
        (void)vesk_pci_clear_mwi(hw);
        vesk_write_reg(hw, VESK_RCTL, 1);
        vesk_write_flush(hw);
        HwaDelayMilliseconds(5);
    }

    // Has to stay between the two revision blocks, since the first prepares the chip for these
    // writes and the second undoes that preparation.
    vesk_init_rx_addrs_generic(hw, hw->mac.rar_count);

    if (MwiFaultRevision(hw)) {
        vesk_write_reg(hw, VESK_RCTL, 0);
        vesk_write_flush(hw);
        HwaDelayMilliseconds(1);
        if (MwiWanted(hw)) {
            (void)vesk_pci_set_mwi(hw);
        }
    }

    VESK_MSG("Zeroing the MTA\n");
    for (u32 i = 0; i < hw->mac.mta_size; i++) {
        vesk_write_reg_array(hw, VESK_MCAST_TABLE, i, 0);
    }

    if (hw->chip_data.g101.dma_fair_arbitration) {
        const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
        vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_DMA_FAIR);
    }

    // The link status is kept while the counters are cleared, so the statistics start afresh even
    // when the link set-up fails.
    const s32 status = vesk_setup_link_g101(hw);
    vesk_clear_hw_cntrs_g101(hw);
    return status;
}

// ---- link ------------------------------------------------------------------------------------------------

s32 vesk_setup_link_g101(vesk_hw* hw) {
    VESK_ENTER();
    s32 status = vesk_set_default_fc_generic(hw);
    if (status != VESK_OK) {
        return status;
    }

    // The g101 sends no pause frames; with early transmit reporting it does not honour them either.
    u32 mode = hw->fc.wanted_mode & ~static_cast<u32>(vesk_fc_tx_pause);
    // Clears the receive-pause bit on top of the transmit-pause bit already removed, which leaves
    // neither direction enabled.
    if (hw->mac.tx_early_report) {
        mode &= ~static_cast<u32>(vesk_fc_rx_pause);
    }
    hw->fc.wanted_mode = static_cast<vesk_pause_mode>(mode);
    hw->fc.current_mode = hw->fc.wanted_mode;
    VESK_MSG("After fix-ups FlowControl is now = %x\n", static_cast<unsigned>(hw->fc.current_mode));

    // The reduced pause mode is already in the record when the media routine runs. If the slot is
    // empty or the routine fails, the flow-control registers below are not written.
    status = hw->mac.ops.setup_media_link != nullptr ? hw->mac.ops.setup_media_link(hw) : VESK_E_CONFIG;
    if (status != VESK_OK) {
        return status;
    }

    VESK_MSG("Initializing Flow Control address, type and timer regs\n");
    vesk_write_reg(hw, VESK_FC_ADDR_LOW, kPauseAddressLow);
    vesk_write_reg(hw, VESK_FC_ADDR_HIGH, kPauseAddressHigh);
    vesk_write_reg(hw, VESK_FC_TYPE, kPauseType);
    vesk_write_reg(hw, VESK_FC_TIMER, hw->fc.pause_quanta);

    (void)vesk_set_fc_watermarks_generic(hw);
    // The watermark routine's status is dropped, so this result covers only the flow-control
    // defaults and the media link.
    return VESK_OK;
}

// ---- LEDs (software pin 0 of CTRL)
// --------------------------------------------------------------------------

s32 vesk_led_on_g101(vesk_hw* hw) {
    VESK_ENTER();
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_SWDPIN0 | VESK_CTRL_SWDPIO0);
    return VESK_OK;
}

// SWDPIO0 is set here as well as in vesk_led_on_g101, so the pin stays an output in both states
// and only the level in SWDPIN0 differs.
s32 vesk_led_off_g101(vesk_hw* hw) {
    VESK_ENTER();
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    vesk_write_reg(hw, VESK_CTRL, (ctrl & ~VESK_CTRL_SWDPIN0) | VESK_CTRL_SWDPIO0);
    return VESK_OK;
}

// ---- receive addresses, statistics, station address
// ----------------------------------------------------------

s32 vesk_rar_set_g101(vesk_hw* hw, const u8* address, u32 index) {
    VESK_ENTER();
    // Past the 15 pairs at 0x0040 lie the interrupt registers (entry 16 would be ICR and ICS): refuse.
    if (address == nullptr || index >= hw->mac.rar_count) {
        return VESK_E_PARAM;
    }
    // The first address byte goes into the lowest bits: 02:11:22:33:44:55 gives low 0x33221102 and
    // high 0x5544 before the valid bit is added.
    const u32 low = static_cast<u32>(address[0]) | (static_cast<u32>(address[1]) << 8) |
                    (static_cast<u32>(address[2]) << 16) | (static_cast<u32>(address[3]) << 24);
    u32 high = static_cast<u32>(address[4]) | (static_cast<u32>(address[5]) << 8);
    // An all-zero address is written without the valid bit, which makes it the way to clear an
    // entry.
    if (low != 0 || high != 0) {
        high |= VESK_RX_ADDR_VALID;
    }
    // The pairs sit 8 bytes apart from the translated base.
    const u32 lowOffset = vesk_register_offset(hw, VESK_RX_ADDR_LOW0) + 8u * index;
    // The low word goes first because the high word carries the valid bit, so a cleared entry
    // becomes valid only once its low word is in place.
    vesk_write_reg_at(hw, lowOffset, low);
    vesk_write_reg_at(hw, lowOffset + 4, high);
    return VESK_OK;
}

void vesk_clear_hw_cntrs_g101(vesk_hw* hw) {
    VESK_ENTER();
    vesk_clear_hw_cntrs_legacy(hw, vesk_stat_groups_a);
}

// The address is built in a local array, so a failed read of any of the three words leaves both
// addresses in the record unchanged. The caller's name is used only for the log text.
s32 vesk_read_legacy_station_address(vesk_hw* hw, const char* caller, bool flip_on_second_port) {
    u8 address[6] = {};
    for (u16 k = 0; k < 3; k++) {
        u16 word = 0;
        const s32 status = hw->nvm.ops.read != nullptr ? hw->nvm.ops.read(hw, k, 1, &word) : VESK_E_CONFIG;
        if (status != VESK_OK) {
            HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: NVM Read Error\n", caller);
            return status;
        }
        // Each NVM word holds two address bytes, low byte first: a word 0x1102 at k = 0 gives 02
        // and then 11.
        address[2 * k] = static_cast<u8>(word & 0xFF);
        address[2 * k + 1] = static_cast<u8>(word >> 8);
    }
    // The second port uses the board's address with the low bit of its last byte flipped.
    if (flip_on_second_port && hw->bus.function == 1) {
        // The flip is an exclusive-or and not an addition, so a last byte of 0x54 becomes 0x55
        // while 0x55 becomes 0x54, and no carry reaches the other bytes.
        address[5] ^= 0x01;
    }
    for (u32 i = 0; i < 6; i++) {
        hw->mac.permanent_addr[i] = address[i];
        hw->mac.addr[i] = address[i];
    }
    return VESK_OK;
}

// The caller passes the CTRL value to keep, and only the reset bit is added to it. A nonzero
// result from the I/O write becomes VESK_E_CONFIG.
s32 vesk_io_device_reset_legacy(vesk_hw* hw, u32 ctrl, const char* caller) {
    if (vesk_write_csr_io(hw->adapter_handle, VESK_CTRL, ctrl | VESK_CTRL_DEVICE_RESET) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Global reset through the I/O window failed\n", caller);
        return VESK_E_CONFIG;
    }
    return VESK_OK;
}

// Passes false for the flip, so the address from the NVM is used as it stands whatever the bus
// function is.
s32 vesk_read_mac_addr_g101(vesk_hw* hw) {
    VESK_ENTER();
    return vesk_read_legacy_station_address(hw, __func__, false);
}
