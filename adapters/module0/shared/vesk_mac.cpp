// Generic MAC layer of the gigabit shared code.
#include "vesk_mac.h"

#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

namespace {

// Provides the common register sequences of the MAC layer: receive addresses, multicast and VLAN
// filters, LEDs, bus discovery, semaphores, adaptive spacing and shutdown.
// vesk_init_mac_ops_generic fills the operation table with some of these and with no-op functions
// for the remaining slots it sets. State passes between calls through the `hw` record, which keeps
// the multicast shadow, the LED images, the spacing values and the bus type. Order matters: bus
// discovery comes before the PCI Express and PCI-X routines, which test `bus.type`, and
// vesk_id_led_init_generic comes before the copper LED routines, which write the images it stored.
constexpr u32 kStatisticsRegisters[] = {
    0x4000, 0x4008, 0x4010, 0x4014, 0x4018, 0x401C, 0x4020, 0x4028, 0x4030, 0x4038, 0x4040, 0x4048, 0x404C,
    0x4050, 0x4054, 0x4058, 0x4074, 0x4078, 0x407C, 0x4080, 0x4088, 0x408C, 0x4090, 0x4094, 0x40A0, 0x40A4,
    0x40A8, 0x40AC, 0x40B0, 0x40C0, 0x40C4, 0x40C8, 0x40CC, 0x40D0, 0x40D4, 0x40F0, 0x40F4,
};
// Stops the build if an entry is lost or added by accident; change the number together with the
// list.
static_assert(sizeof(kStatisticsRegisters) / sizeof(kStatisticsRegisters[0]) == 37, "37 base counters");

// At 100 us between looks this allows about 80 ms.
constexpr u32 kMasterDisablePolls = 800;
constexpr u32 kAutoReadPolls = 10;
constexpr u32 kSemaphoreWaitUs = 50; // between two looks at the software semaphore register
// At 5 us before each look this allows about 3.2 ms.
constexpr u32 kCtrlRegPolls = 640;
// Counts registers, not bytes, so it can bound indexes into the shadow directly.
constexpr u32 kMtaCopyEntries = sizeof(vesk_mac_state::mta_copy) / sizeof(u32);

// With these values the spacing can only be 0, 40, 50, 60, 70 or 80.
constexpr u16 kIfsMin = 40;
constexpr u16 kIfsMax = 80;
constexpr u16 kIfsStep = 10;
constexpr u16 kIfsRatio = 4;
constexpr u32 kIfsMinPackets = 1000;

// Receive-address entries 0 to 15 sit in one block, the later ones in a second block.
u32 RarLowOffset(const vesk_hw* hw, u32 index) {
    // Each entry takes 8 bytes, a low and a high register. Entry 3 is at the first base + 24, and
    // entry 17 is at the second base + 8.
    if (index < 16) {
        return vesk_register_offset(hw, VESK_RX_ADDR_LOW0) + 8u * index;
    }
    return vesk_register_offset(hw, VESK_RX_ADDR_EXT_BASE) + 8u * (index - 16);
}

} // namespace

// ---- default table and null operations --------------------------------------------------------------------

void vesk_init_mac_ops_generic(vesk_hw* hw) {
    // Run this before a chip file installs its own functions, since it overwrites every slot it
    // names. A slot left on a no-op still reports success, so a forgotten override shows up as
    // missing behaviour and not as an error.
    vesk_mac_ops& ops = hw->mac.ops;
    ops.init_params = vesk_null_ops_generic;
    ops.blink_led = vesk_null_ops_generic;
    ops.check_mng_mode = vesk_null_mng_mode;
    ops.check_for_link = vesk_null_ops_generic;
    ops.cleanup_led = vesk_null_ops_generic;
    ops.clear_hw_cntrs = vesk_null_mac_generic;
    ops.clear_vfta = vesk_null_mac_generic;
    ops.get_bus_info = vesk_null_ops_generic;
    ops.set_lan_id = vesk_set_lan_id_multi_port_pcie;
    ops.get_link_up_info = vesk_null_link_info;
    ops.led_on = vesk_null_ops_generic;
    ops.led_off = vesk_null_ops_generic;
    ops.update_mc_addr_list = vesk_null_update_mc;
    ops.reset_hw = vesk_null_ops_generic;
    ops.init_hw = vesk_null_ops_generic;
    ops.setup_link = vesk_null_ops_generic;
    ops.setup_media_link = vesk_null_ops_generic;
    ops.setup_led = vesk_null_ops_generic;
    ops.write_vfta = vesk_null_write_vfta;
    ops.config_collision_dist = vesk_config_collision_dist_generic;
    ops.rar_set = vesk_rar_set_generic;
    ops.read_mac_addr = vesk_read_mac_addr_generic;
    ops.validate_mdi_setting = vesk_validate_mdi_setting_generic;
    ops.get_mac_addr = vesk_get_mac_addr_generic;
    ops.set_obff_timer = vesk_null_set_obff_timer;
}

s32 vesk_null_ops_generic(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
    return VESK_OK;
}

void vesk_null_mac_generic(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
}

// Returns success but leaves speed and duplex untouched, so a caller that may reach it has to
// preset both.
s32 vesk_null_link_info(vesk_hw* hw, u16* speed, u16* duplex) {
    (void)hw;
    (void)speed;
    (void)duplex;
    VESK_ENTER();
    return VESK_OK;
}

bool vesk_null_mng_mode(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
    return false;
}

void vesk_null_update_mc(vesk_hw* hw, u8* addresses, u32 count) {
    (void)hw;
    (void)addresses;
    (void)count;
    VESK_ENTER();
}

void vesk_null_write_vfta(vesk_hw* hw, u32 index, u32 value) {
    (void)hw;
    (void)index;
    (void)value;
    VESK_ENTER();
}

s32 vesk_null_rar_set(vesk_hw* hw, const u8* address, u32 index) {
    (void)hw;
    (void)address;
    (void)index;
    VESK_ENTER();
    return VESK_OK;
}

s32 vesk_null_set_obff_timer(vesk_hw* hw, u32 interval) {
    (void)hw;
    (void)interval;
    VESK_ENTER();
    return VESK_OK;
}

void vesk_null_mac_addr(vesk_hw* hw, u8* address) {
    (void)hw;
    (void)address;
    VESK_ENTER();
}

// ---- receive addresses ------------------------------------------------------------------------------------

s32 vesk_rar_set_generic(vesk_hw* hw, const u8* address, u32 index) {
    // Packs the address low byte first and writes it as two registers. For 00:11:22:33:44:55 the
    // low word is 0x33221100 and the high word is 0x5544 plus the valid bit.
    VESK_ENTER();
    // An index past the chip's array would land on (or wrap round to) unrelated registers.
    const u32 entries = hw->mac.rar_count != 0 ? hw->mac.rar_count : VESK_RX_ADDR_ENTRIES_MAX;
    // A `rar_count` of zero means the count is not set yet; the family maximum then serves as the
    // bound.
    if (address == nullptr || index >= entries) {
        return VESK_E_PARAM;
    }
    const u32 low = static_cast<u32>(address[0]) | (static_cast<u32>(address[1]) << 8) |
                    (static_cast<u32>(address[2]) << 16) | (static_cast<u32>(address[3]) << 24);
    u32 high = static_cast<u32>(address[4]) | (static_cast<u32>(address[5]) << 8);
    // An all-zero address is written without the valid bit, which clears the entry.
    if (low != 0 || high != 0) {
        high |= VESK_RX_ADDR_VALID;
    }
    const u32 lowOffset = RarLowOffset(hw, index);
    // The low half is flushed out before the high half, which carries the valid bit, so an empty
    // entry does not become valid with a stale low half. The flushes also keep the two writes
    // apart on the bus.
    vesk_write_reg_at(hw, lowOffset, low);
    vesk_write_flush(hw);
    vesk_write_reg_at(hw, lowOffset + 4, high);
    vesk_write_flush(hw);
    return VESK_OK;
}

// Reads the address back from receive entry 0, not from the NVM, so it returns whatever was last
// loaded there. `address` must have room for six bytes.
void vesk_get_mac_addr_generic(vesk_hw* hw, u8* address) {
    VESK_ENTER();
    const u32 lowOffset = RarLowOffset(hw, 0);
    const u32 low = vesk_read_reg_at(hw, lowOffset);
    const u32 high = vesk_read_reg_at(hw, lowOffset + 4);
    for (u32 i = 0; i < 4; i++) {
        address[i] = static_cast<u8>(low >> (8 * i));
    }
    // The casts keep 8 bits each, which drops the valid bit and anything else above the address in
    // the high register.
    address[4] = static_cast<u8>(high);
    address[5] = static_cast<u8>(high >> 8);
}

// Puts the port's own address in entry 0 and zeroes the entries after it, which also removes their
// valid bits. `mac.addr` must be filled in beforehand. With a count of 0 or 1 the clearing loop
// does nothing.
void vesk_init_rx_addrs_generic(vesk_hw* hw, u16 rar_count) {
    VESK_ENTER();
    static const u8 kZero[6] = {0, 0, 0, 0, 0, 0};
    VESK_MSG("Programming MAC Address into RAR[0]\n");
    (void)vesk_rar_set(hw, hw->mac.addr, 0);
    VESK_MSG("Clearing RAR[1-%u]\n", static_cast<unsigned>(rar_count - 1));
    for (u32 i = 1; i < rar_count; i++) {
        (void)vesk_rar_set(hw, kZero, i);
    }
}

// Replaces receive entry 0 with an alternate address from the NVM, if there is one. Having none
// counts as success; only a failed NVM read returns an error. `mac.addr` is not changed here, and
// `bus.function` must already be known.
s32 vesk_check_alt_mac_addr_generic(vesk_hw* hw) {
    VESK_ENTER();
    u16 word = 0;
    s32 status = vesk_read_nvm(hw, VESK_NVM_COMPAT, 1, &word);
    if (status != VESK_OK) {
        return status;
    }
    const u32 type = hw->mac.type;
    // The comparisons rely on the order of the chip types in their enumeration, so a type inserted
    // there can change which chips take this path.
    if (type <= vesk_g108_rev2 || type == vesk_g111 || type >= vesk_g126) {
        return VESK_OK;
    }

    u16 pointer = 0;
    status = vesk_read_nvm(hw, VESK_NVM_ALT_MAC_ADDR_PTR, 1, &pointer);
    if (status != VESK_OK) {
        VESK_MSG("NVM Read Error\n");
        return status;
    }
    // Both values mean that no alternate address block exists.
    if (pointer == 0 || pointer == 0xFFFF) {
        return VESK_OK;
    }
    // Three words per port, port 0 first.
    const u32 base = pointer + 3u * hw->bus.function;
    u8 address[6];
    // Each word holds two address bytes, low byte first: 0x1100 gives 00 then 11. For function 2
    // the words start at pointer + 6.
    for (u32 i = 0; i < 3; i++) {
        u16 data = 0;
        status = vesk_read_nvm(hw, static_cast<u16>(base + i), 1, &data);
        if (status != VESK_OK) {
            VESK_MSG("NVM Read Error\n");
            return status;
        }
        address[2 * i] = static_cast<u8>(data);
        address[2 * i + 1] = static_cast<u8>(data >> 8);
    }
    // Bit 0 of the first byte marks a group address, which cannot serve as a station address.
    if ((address[0] & 0x01) != 0) {
        VESK_MSG("Ignoring Alternate Mac Address with MC bit set\n");
        return VESK_OK;
    }
    (void)vesk_rar_set(hw, address, 0);
    return VESK_OK;
}

// ---- multicast and VLAN tables ----------------------------------------------------------------------------

u32 vesk_hash_mc_addr_generic(vesk_hw* hw, const u8* address) {
    VESK_ENTER();
    // Each table register holds 32 bits, so 128 registers give 4096 positions and a mask of 0xFFF.
    // The mask has no gaps only if the size is a power of two.
    const u32 mask = static_cast<u32>(hw->mac.mta_size) * 32u - 1u;
    u32 shift = 0;
    // Counts how far the mask reaches beyond 8 bits: 0xFFF gives 4. The last address byte then
    // fills the top of the hash and the byte before it supplies the low bits.
    for (u32 m = mask; m > 0xFF; m >>= 1) {
        shift++;
    }
    // The selector moves the window over the last two address bytes. It has to agree with the hash
    // setting of the receiver, or the bits set in the table are not the ones the hardware looks
    // up.
    switch (hw->mac.mta_hash_select) {
    case 1:
        shift += 1;
        break;
    case 2:
        shift += 2;
        break;
    case 3:
        shift += 4;
        break;
    default:
        break;
    }
    // A table of more than 128 registers is not a table of this family; keep the shifts defined.
    const u32 lowPart = shift <= 8 ? (static_cast<u32>(address[4]) >> (8 - shift)) : 0;
    const u32 highPart = shift < 32 ? (static_cast<u32>(address[5]) << shift) : 0;
    // With mask 0xFFF, shift 4 and final bytes 0x34 and 0x56, this is 0x003 | 0x560 = 0x563.
    return mask & (lowPart | highPart);
}

// Rebuilds the whole table from the list, so addresses missing from it are dropped and a count of
// 0 clears the filter. `addresses` is a packed array of six bytes per entry. Building in the
// shadow first means each register is written once with its final value.
void vesk_update_mc_addr_list_generic(vesk_hw* hw, u8* addresses, u32 count) {
    VESK_ENTER();
    for (u32& entry : hw->mac.mta_copy) {
        entry = 0;
    }
    // The shadow holds at most 128 registers, whatever the record claims.
    const u32 registers = hw->mac.mta_size < kMtaCopyEntries ? hw->mac.mta_size : kMtaCopyEntries;
    for (u32 i = 0; i < count; i++) {
        const u32 hash = vesk_hash_mc_addr_generic(hw, addresses + 6u * i);
        // The upper hash bits pick the register and the low five pick the bit: 0x563 is register
        // 43, bit 3. Masking keeps the index inside the shadow; with zero registers index 0 is
        // used and nothing is written to the chip.
        const u32 reg = (hash >> 5) & (registers == 0 ? 0u : registers - 1u);
        hw->mac.mta_copy[reg] |= 1u << (hash & 31u);
    }
    for (u32 i = registers; i > 0; i--) {
        vesk_write_reg_array(hw, VESK_MCAST_TABLE, i - 1, hw->mac.mta_copy[i - 1]);
    }
    vesk_write_flush(hw);
}

void vesk_clear_vfta_generic(vesk_hw* hw) {
    VESK_ENTER();
    for (u32 i = 0; i < VESK_VLAN_TABLE_SIZE; i++) {
        vesk_write_reg_array(hw, VESK_VLAN_TABLE, i, 0);
        vesk_write_flush(hw);
    }
}

void vesk_write_vfta_generic(vesk_hw* hw, u32 index, u32 value) {
    VESK_ENTER();
    if (index >= VESK_VLAN_TABLE_SIZE) {
        return; // past the table: the registers behind it are not VLAN filters
    }
    vesk_write_reg_array(hw, VESK_VLAN_TABLE, index, value);
    vesk_write_flush(hw);
}

// ---- LEDs -------------------------------------------------------------------------------------------------

s32 vesk_valid_led_default_generic(vesk_hw* hw, u16* data) {
    VESK_ENTER();
    // A failed read is turned into the blank value, so the next test replaces it with the default
    // and the caller still gets success.
    if (vesk_read_nvm(hw, VESK_NVM_ID_LED_SETTINGS, 1, data) != VESK_OK) {
        *data = 0xFFFF;
    }
    if (*data == 0x0000 || *data == 0xFFFF) {
        *data = VESK_NVM_LED_DEFAULT;
    }
    return VESK_OK;
}

// One byte per LED. The mask covers the whole byte, so replacing a field also clears its blink and
// invert bits.
const vesk_led_layout vesk_led_layout_bytes = {8, 0xFFu, VESK_LED_MODE_ON, VESK_LED_MODE_OFF};

// Works out two LED register images from one NVM word with four bits per LED. The caller must load
// `off` and `on` with the current register value first, because codes that don't name a mode leave
// that LED's field as it was.
void vesk_led_images_from_word(u16 word, const vesk_led_layout* layout, u32* off, u32* on) {
    constexpr u32 kLeds = 4;
    for (u32 led = 0; led < kLeds; led++) {
        const u32 shift = layout->field_bits * led;
        const u32 keep = ~(layout->field_mask << shift);
        // This switch sets the "off" image and the next one the "on" image, from the same code.
        // Code 8 gives off and on, the usual pair; code 5 gives on in both; code 2 changes only
        // the "on" image.
        switch ((word >> (4 * led)) & 0xFu) {
        case 4:
        case 5:
        case 6:
            *off = (*off & keep) | (layout->id_on << shift);
            break;
        case 7:
        case 8:
        case 9:
            *off = (*off & keep) | (layout->id_off << shift);
            break;
        default:
            break;
        }
        switch ((word >> (4 * led)) & 0xFu) {
        case 2:
        case 5:
        case 8:
            *on = (*on & keep) | (layout->id_on << shift);
            break;
        case 3:
        case 6:
        case 9:
            *on = (*on & keep) | (layout->id_off << shift);
            break;
        default:
            break;
        }
    }
}

// Prepares the three values that the other LED routines use: the register as found, for restoring,
// and the off and on images. It only reads the hardware. If the NVM word can't be had, the stored
// values stay unchanged.
s32 vesk_id_led_init_generic(vesk_hw* hw) {
    VESK_ENTER();
    u16 word = 0;
    const s32 status =
        hw->nvm.ops.valid_led_default != nullptr ? hw->nvm.ops.valid_led_default(hw, &word) : VESK_E_CONFIG;
    if (status != VESK_OK) {
        return status;
    }
    const u32 found = vesk_read_reg(hw, VESK_LED_CTRL);
    hw->mac.led_ctrl_saved = found;
    u32 off = found;
    u32 on = found;
    vesk_led_images_from_word(word, &vesk_led_layout_bytes, &off, &on);
    hw->mac.led_ctrl_off = off;
    hw->mac.led_ctrl_on = on;
    return VESK_OK;
}

s32 vesk_setup_led_generic(vesk_hw* hw) {
    VESK_ENTER();
    // Refuses to run when the chip has installed a different set-up routine, since that chip's
    // LEDs need their own sequence.
    if (hw->mac.ops.setup_led != vesk_setup_led_generic) {
        return VESK_E_CONFIG;
    }
    if (hw->phy.media_type == vesk_media_type_fiber) {
        // On fibre the current register is saved here, for vesk_cleanup_led_generic to restore. On
        // copper the value saved by vesk_id_led_init_generic is used.
        const u32 ledctl = vesk_read_reg(hw, VESK_LED_CTRL);
        hw->mac.led_ctrl_saved = ledctl;
        const u32 led0Bits = VESK_LED_BLINK | VESK_LED_IVRT | VESK_LED_MODE_MASK;
        vesk_write_reg(hw, VESK_LED_CTRL, (ledctl & ~led0Bits) | VESK_LED_MODE_OFF);
    } else if (hw->phy.media_type == vesk_media_type_copper) {
        vesk_write_reg(hw, VESK_LED_CTRL, hw->mac.led_ctrl_off);
    }
    return VESK_OK;
}

s32 vesk_cleanup_led_generic(vesk_hw* hw) {
    VESK_ENTER();
    vesk_write_reg(hw, VESK_LED_CTRL, hw->mac.led_ctrl_saved);
    return VESK_OK;
}

s32 vesk_led_on_generic(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.media_type == vesk_media_type_copper) {
        vesk_write_reg(hw, VESK_LED_CTRL, hw->mac.led_ctrl_on);
    } else if (hw->phy.media_type == vesk_media_type_fiber) {
        // On fibre the LED hangs on software pin 0: the pin is made an output and driven low to
        // light it. vesk_led_off_generic drives it high.
        u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
        ctrl &= ~VESK_CTRL_SWDPIN0;
        ctrl |= VESK_CTRL_SWDPIO0;
        vesk_write_reg(hw, VESK_CTRL, ctrl);
    }
    return VESK_OK;
}

s32 vesk_led_off_generic(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.media_type == vesk_media_type_copper) {
        vesk_write_reg(hw, VESK_LED_CTRL, hw->mac.led_ctrl_off);
    } else if (hw->phy.media_type == vesk_media_type_fiber) {
        const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
        vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_SWDPIN0 | VESK_CTRL_SWDPIO0);
    }
    return VESK_OK;
}

s32 vesk_blink_led_generic(vesk_hw* hw) {
    VESK_ENTER();
    u32 value;
    if (hw->phy.media_type == vesk_media_type_fiber) {
        value = VESK_LED_BLINK | VESK_LED_MODE_ON;
    } else {
        value = hw->mac.led_ctrl_on;
        for (u32 led = 0; led < 4; led++) {
            const u32 shift = 8 * led;
            const u32 mode = (hw->mac.led_ctrl_on >> shift) & VESK_LED_MODE_MASK;
            const bool inverted = ((hw->mac.led_ctrl_saved >> shift) & VESK_LED_IVRT) != 0;
            // Only LEDs that would be lit in the "on" image are made to blink. An LED inverted in
            // the saved register counts as lit when its mode is off; the others keep their "on"
            // image field.
            if ((mode == VESK_LED_MODE_ON && !inverted) || (mode == VESK_LED_MODE_OFF && inverted)) {
                value &= ~(VESK_LED_MODE_MASK << shift);
                value |= (VESK_LED_BLINK | VESK_LED_MODE_ON) << shift;
            }
        }
    }
    vesk_write_reg(hw, VESK_LED_CTRL, value);
    return VESK_OK;
}

// ---- bus information and LAN id ---------------------------------------------------------------------------

s32 vesk_get_bus_info_pci_generic(vesk_hw* hw) {
    VESK_ENTER();
    const u32 status = vesk_read_reg(hw, VESK_STATUS);
    hw->bus.type = (status & VESK_STATUS_PCIX_MODE) != 0 ? vesk_bus_type_pcix : vesk_bus_type_pci;
    if (hw->bus.type == vesk_bus_type_pci) {
        hw->bus.speed = (status & VESK_STATUS_PCI66) != 0 ? vesk_bus_speed_66 : vesk_bus_speed_33;
    } else {
        switch ((status & VESK_STATUS_PCIX_SPEED) >> VESK_STATUS_PCIX_SPEED_SHIFT) {
        case 0:
            hw->bus.speed = vesk_bus_speed_66;
            break;
        case 1:
            hw->bus.speed = vesk_bus_speed_100;
            break;
        case 2:
            hw->bus.speed = vesk_bus_speed_133;
            break;
        default:
            hw->bus.speed = vesk_bus_speed_reserved;
            break;
        }
    }
    hw->bus.width = (status & VESK_STATUS_BUS64) != 0 ? vesk_bus_width_64 : vesk_bus_width_32;
    // The function number is filled in through the table, so a chip can choose how its ports are
    // told apart.
    if (hw->mac.ops.set_lan_id != nullptr) {
        hw->mac.ops.set_lan_id(hw);
    }
    return VESK_OK;
}

s32 vesk_get_bus_info_pcie_generic(vesk_hw* hw) {
    VESK_ENTER();
    hw->bus.type = vesk_bus_type_pci_express;
    u16 link = 0;
    // If the capability can't be read, speed and width are reported as unknown and the call still
    // succeeds.
    if (vesk_read_pcie_cap_reg(hw, HWA_PCIEXP_LINK_STATUS_OFFSET, &link) != 0) {
        hw->bus.speed = vesk_bus_speed_unknown;
        hw->bus.width = vesk_bus_width_unknown;
    } else {
        switch (link & HWA_LNKSTA_SPEED_MASK) {
        case 1:
            hw->bus.speed = vesk_bus_speed_2500;
            break;
        case 2:
            hw->bus.speed = vesk_bus_speed_5000;
            break;
        default:
            hw->bus.speed = vesk_bus_speed_unknown;
            break;
        }
        // The lane count is stored as the enumeration value itself, so a four-lane link gives the
        // value 4.
        hw->bus.width = static_cast<vesk_bus_width>((link & HWA_LNKSTA_WIDTH_MASK) >> HWA_LNKSTA_WIDTH_SHIFT);
    }
    if (hw->mac.ops.set_lan_id != nullptr) {
        hw->mac.ops.set_lan_id(hw);
    }
    return VESK_OK;
}

void vesk_set_lan_id_single_port(vesk_hw* hw) {
    VESK_ENTER();
    hw->bus.function = 0;
}

void vesk_set_lan_id_multi_port_pcie(vesk_hw* hw) {
    VESK_ENTER();
    const u32 status = vesk_read_reg(hw, VESK_STATUS);
    hw->bus.function = static_cast<u16>((status & VESK_STATUS_LAN_ID_MASK) >> VESK_STATUS_LAN_ID_SHIFT);
}

void vesk_set_lan_id_multi_port_pci(vesk_hw* hw) {
    VESK_ENTER();
    // The header-type byte is the low byte of the word at its offset (the high one is BIST).
    u16 word = 0;
    vesk_read_pci_cfg(hw, HWA_PCI_HEADER_TYPE, &word);
    // On a device with a single function the LAN id in the status register is not consulted and
    // the port is 0.
    if ((word & HWA_PCI_HEADER_TYPE_MULTI_FUNCTION) != 0) {
        const u32 status = vesk_read_reg(hw, VESK_STATUS);
        hw->bus.function = static_cast<u16>((status & VESK_STATUS_LAN_ID_MASK) >> VESK_STATUS_LAN_ID_SHIFT);
    } else {
        hw->bus.function = 0;
    }
}

// ---- PCI Express and PCI-X --------------------------------------------------------------------------------

s32 vesk_disable_pcie_master_generic(vesk_hw* hw) {
    // Asks the device to stop issuing bus requests and waits until those in flight are done, so
    // that a reset does not cut off a transfer. On any other bus type it succeeds without touching
    // a register.
    VESK_ENTER();
    if (hw->bus.type != vesk_bus_type_pci_express) {
        return VESK_OK;
    }
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_MASTER_DISABLE);
    for (u32 i = 0; i < kMasterDisablePolls; i++) {
        if ((vesk_read_reg(hw, VESK_STATUS) & VESK_STATUS_MASTER_PENDING) == 0) {
            return VESK_OK;
        }
        HwaDelayMicroseconds(100);
    }
    VESK_MSG("Master requests are pending.\n");
    // The disable bit remains set after a timeout; vesk_enable_pcie_master_generic is what clears
    // it.
    return VESK_E_MASTER_PENDING;
}

s32 vesk_enable_pcie_master_generic(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->bus.type == vesk_bus_type_pci_express) {
        const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
        vesk_write_reg(hw, VESK_CTRL, ctrl & ~VESK_CTRL_MASTER_DISABLE);
    }
    return VESK_OK;
}

// A `no_snoop` of 0 means "leave the register alone", not "clear the bits". A nonzero value
// replaces the whole no-snoop field.
void vesk_set_pcie_no_snoop_generic(vesk_hw* hw, u32 no_snoop) {
    VESK_ENTER();
    if (hw->bus.type != vesk_bus_type_pci_express || no_snoop == 0) {
        return;
    }
    const u32 value = vesk_read_reg(hw, VESK_PCIE_CTRL);
    vesk_write_reg(hw, VESK_PCIE_CTRL, (value & ~VESK_PCIE_NO_SNOOP_ALL) | no_snoop);
}

// Lowers the maximum read size in the PCI-X command register when it exceeds what the device's
// status register allows. It never raises it.
void vesk_pcix_mmrbc_workaround_generic(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->bus.type != vesk_bus_type_pcix) {
        return;
    }
    u16 command = 0;
    u16 statusHigh = 0;
    vesk_read_pci_cfg(hw, VESK_PCIX_COMMAND, &command);
    vesk_read_pci_cfg(hw, VESK_PCIX_STATUS_HIGH, &statusHigh);
    const u32 current = (command & HWA_PCIX_COMMAND_MMRBC_MASK) >> HWA_PCIX_COMMAND_MMRBC_SHIFT;
    u32 limit =
        ((static_cast<u32>(statusHigh) << 16) & HWA_PCIX_STATUS_DMMRBC_MASK) >> HWA_PCIX_STATUS_DMMRBC_SHIFT;
    // 4K reads are not used even where the device claims them. With both registers at 4K the limit
    // becomes 2K and the command is rewritten.
    if (limit == HWA_PCIX_MMRBC_4K) {
        limit = HWA_PCIX_MMRBC_2K;
    }
    if (current > limit) {
        command = static_cast<u16>((command & ~HWA_PCIX_COMMAND_MMRBC_MASK) |
                                   (limit << HWA_PCIX_COMMAND_MMRBC_SHIFT));
        (void)vesk_write_pci_cfg(hw, VESK_PCIX_COMMAND, &command);
    }
}

// ---- semaphore and auto-read ------------------------------------------------------------------------------

bool vesk_take_smbi(vesk_hw* hw, u32 tries) {
    // Nothing is written here: a read that finds the bit clear counts as taking it, because the
    // hardware sets the bit on that read. Reading this register elsewhere can therefore take the
    // semaphore by accident.
    for (u32 i = 0; i < tries; i++) {
        if ((vesk_read_reg(hw, VESK_SW_SEMAPHORE) & VESK_SW_SEMAPHORE_SMBI) == 0) {
            return true;
        }
        HwaDelayMicroseconds(kSemaphoreWaitUs);
    }
    return false;
}

bool vesk_latch_swesmbi(vesk_hw* hw, u32 tries) {
    for (u32 i = 0; i < tries; i++) {
        const u32 swsm = vesk_read_reg(hw, VESK_SW_SEMAPHORE);
        vesk_write_reg(hw, VESK_SW_SEMAPHORE, swsm | VESK_SW_SEMAPHORE_SWESMBI);
        // The bit sticks only if the firmware does not hold the semaphore, so reading it back is
        // what shows whether the request was granted.
        if ((vesk_read_reg(hw, VESK_SW_SEMAPHORE) & VESK_SW_SEMAPHORE_SWESMBI) != 0) {
            return true;
        }
        HwaDelayMicroseconds(kSemaphoreWaitUs);
    }
    return false;
}

s32 vesk_get_hw_semaphore_generic(vesk_hw* hw) {
    VESK_ENTER();
    // The wait grows with the NVM size. With 64 words each stage makes 65 tries at 50 us, about
    // 3.3 ms.
    const u32 attempts = static_cast<u32>(hw->nvm.size_words) + 1u;
    if (!vesk_take_smbi(hw, attempts)) {
        VESK_MSG("Driver can't access device - SMBI bit is set.\n");
        return VESK_E_NVM;
    }
    if (!vesk_latch_swesmbi(hw, attempts)) {
        // The first bit is already held at this point; without this release later callers would
        // find it set and time out.
        vesk_put_hw_semaphore_generic(hw);
        VESK_MSG("Driver can't access the NVM\n");
        return VESK_E_NVM;
    }
    return VESK_OK;
}

// Clears both bits in one write, whichever of them is held, so only the present holder may call
// it.
void vesk_put_hw_semaphore_generic(vesk_hw* hw) {
    VESK_ENTER();
    const u32 swsm = vesk_read_reg(hw, VESK_SW_SEMAPHORE);
    vesk_write_reg(hw, VESK_SW_SEMAPHORE, swsm & ~(VESK_SW_SEMAPHORE_SMBI | VESK_SW_SEMAPHORE_SWESMBI));
}

s32 vesk_get_auto_rd_done_generic(vesk_hw* hw) {
    VESK_ENTER();
    for (u32 i = 0; i < kAutoReadPolls; i++) {
        if ((vesk_read_reg(hw, VESK_EEC) & VESK_EEC_AUTO_RD) != 0) {
            return VESK_OK;
        }
        HwaDelayMilliseconds(1);
    }
    VESK_MSG("Auto read by HW from NVM has not completed.\n");
    return VESK_E_CFG_DONE;
}

// ---- statistics, adaptive IFS, collision distance, stop ---------------------------------------------------

void vesk_clear_hw_cntrs_base_generic(vesk_hw* hw) {
    VESK_ENTER();
    // The counters clear when read, so the values are thrown away on purpose.
    for (u32 reg : kStatisticsRegisters) {
        (void)vesk_read_reg(hw, reg);
    }
}

// Returns the spacing to zero and reloads the limits that vesk_update_adaptive_generic works with,
// so it has to run before the first update.
void vesk_reset_adaptive_generic(vesk_hw* hw) {
    VESK_ENTER();
    vesk_mac_state& mac = hw->mac;
    if (!mac.ifs_allowed) {
        VESK_MSG("Not in Adaptive IFS mode!\n");
        return;
    }
    mac.ifs_value = 0;
    mac.ifs_start = kIfsMin;
    mac.ifs_limit = kIfsMax;
    mac.ifs_step = kIfsStep;
    mac.ifs_trigger_ratio = kIfsRatio;
    mac.ifs_active = false;
    vesk_write_reg(hw, VESK_ADAPTIVE_IFS, 0);
}

// Expects `ifs_collisions` and `ifs_packets` to hold the counts of the latest interval. Between
// "many collisions" and "little traffic" the spacing is left as it stands.
void vesk_update_adaptive_generic(vesk_hw* hw) {
    VESK_ENTER();
    vesk_mac_state& mac = hw->mac;
    if (!mac.ifs_allowed) {
        VESK_MSG("Not in Adaptive IFS mode!\n");
        return;
    }
    // Widened to 64 bits so the product can't overflow. With ratio 4, 300 collisions against 1100
    // packets give 1200 > 1100, and the spacing goes up.
    const u64 weighted = static_cast<u64>(mac.ifs_collisions) * mac.ifs_trigger_ratio;
    if (weighted > mac.ifs_packets) {
        if (mac.ifs_packets > kIfsMinPackets) {
            mac.ifs_active = true;
            // One step per update: from off to the start value, then by the step up to the limit.
            if (mac.ifs_value < mac.ifs_limit) {
                if (mac.ifs_value == 0) {
                    mac.ifs_value = mac.ifs_start;
                } else {
                    mac.ifs_value = static_cast<u16>(mac.ifs_value + mac.ifs_step);
                }
                vesk_write_reg(hw, VESK_ADAPTIVE_IFS, mac.ifs_value);
            }
        }
    } else if (mac.ifs_active && mac.ifs_packets <= kIfsMinPackets) {
        // Spacing is switched off only once traffic falls to 1000 packets or fewer; a busy
        // interval with few collisions keeps it.
        mac.ifs_value = 0;
        mac.ifs_active = false;
        vesk_write_reg(hw, VESK_ADAPTIVE_IFS, 0);
    }
}

void vesk_config_collision_dist_generic(vesk_hw* hw) {
    VESK_ENTER();
    u32 tctl = vesk_read_reg(hw, VESK_TX_CTRL);
    tctl &= ~VESK_TX_CTRL_COLD_MASK;
    tctl |= VESK_COLLISION_DISTANCE << VESK_TX_CTRL_COLD_SHIFT;
    vesk_write_reg(hw, VESK_TX_CTRL, tctl);
    vesk_write_flush(hw);
}

// Claims the resources in `mask` for the driver. The semaphore guards only the short read and
// update of the sync register, while the claim itself lasts until vesk_drop_swfw_sync. With
// `rounds` at 0 it fails at once.
s32 vesk_claim_swfw_sync(vesk_hw* hw, u16 mask, u32 rounds, s32 (*semaphore)(vesk_hw*), const char* caller) {
    constexpr u32 kWaitMs = 5;
    // The mask appears twice, once for the software bits and once shifted to the firmware bits, so
    // a claim by either side blocks.
    const u32 claims = static_cast<u32>(mask) | static_cast<u32>(mask) << VESK_SW_FW_SYNC_FW_SHIFT;
    u32 value = 0;
    u32 round = 0;
    for (; round < rounds; round++) {
        if (semaphore(hw) != VESK_OK) {
            return VESK_E_SYNC_TIMEOUT;
        }
        value = vesk_read_reg(hw, VESK_SW_FW_SYNC);
        if ((value & claims) == 0) {
            break;
        }
        // The semaphore is let go before sleeping; otherwise the present owner could not take it
        // to drop its claim.
        vesk_put_hw_semaphore_generic(hw);
        HwaDelayMilliseconds(kWaitMs);
    }
    if (round == rounds) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Driver can't access resource, SW_FW_SYNC timeout.\n", caller);
        return VESK_E_SYNC_TIMEOUT;
    }
    // `value` was read under the semaphore still held here, so no other claim can be lost in this
    // write.
    vesk_write_reg(hw, VESK_SW_FW_SYNC, value | mask);
    vesk_put_hw_semaphore_generic(hw);
    return VESK_OK;
}

void vesk_drop_swfw_sync(vesk_hw* hw, u16 mask, s32 (*semaphore)(vesk_hw*), const char* caller) {
    // Each attempt already waits up to (NVM words + 1) x 50 us per semaphore bit inside the semaphore
    // routine; a firmware that never lets go leaves the claim in place rather than hanging the caller.
    constexpr u32 kAttempts = 20;
    constexpr u32 kWaitUs = 100;
    u32 attempt = 0;
    while (semaphore(hw) != VESK_OK) {
        if (++attempt == kAttempts) {
            HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Driver can't access resource, SW_FW_SYNC timeout.\n",
                                caller);
            return;
        }
        HwaDelayMicroseconds(kWaitUs);
    }
    // Only the caller's software bits are cleared; firmware bits and other software claims are
    // written back as read.
    const u32 value = vesk_read_reg(hw, VESK_SW_FW_SYNC);
    vesk_write_reg(hw, VESK_SW_FW_SYNC, value & ~static_cast<u32>(mask));
    vesk_put_hw_semaphore_generic(hw);
}

// Interrupts are masked first, then receive and transmit are shut down. The flush pushes these
// writes out before the pause starts, so the full pause counts for the hardware.
void vesk_quiesce_mac(vesk_hw* hw, u32 pause_ms, const char* caller) {
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Masking off all interrupts\n", caller);
    vesk_write_reg(hw, VESK_INT_MASK_CLEAR, VESK_INT_MASK_ALL);
    vesk_write_reg(hw, VESK_RCTL, 0);
    vesk_write_reg(hw, VESK_TX_CTRL, VESK_TX_CTRL_RESET_VALUE);
    vesk_write_flush(hw);
    if (pause_ms != 0) {
        HwaDelayMilliseconds(pause_ms);
    }
}

// The caller owns `stopped`, which makes a second call do nothing. It is set before the reset, and
// the result of the reset is dropped, so the adapter counts as stopped even if the reset reports
// an error.
void vesk_stop_adapter(vesk_hw* hw, bool* stopped) {
    VESK_ENTER();
    if (*stopped) {
        VESK_MSG("Exiting because the adapter is already stopped!!!\n");
        return;
    }
    VESK_MSG("Masking off all interrupts\n");
    vesk_write_reg(hw, VESK_INT_MASK_CLEAR, VESK_INT_MASK_ALL);
    *stopped = true;
    if (hw->mac.ops.reset_hw != nullptr) {
        (void)hw->mac.ops.reset_hw(hw);
    }
}

s32 vesk_write_8bit_ctrl_reg_generic(vesk_hw* hw, u32 reg, u32 address, u8 data) {
    VESK_ENTER();
    // Data and target address go out in a single write; the same register then reports when the
    // transfer is done.
    vesk_write_reg(hw, reg, static_cast<u32>(data) | (address << VESK_WRITE_REG_ADDR_SHIFT));
    for (u32 i = 0; i < kCtrlRegPolls; i++) {
        HwaDelayMicroseconds(5);
        if ((vesk_read_reg(hw, reg) & VESK_WRITE_REG_READY) != 0) {
            return VESK_OK;
        }
    }
    VESK_MSG("Reg %08x did not indicate ready\n", reg);
    return VESK_E_PHY;
}

// ---- MDI setting ------------------------------------------------------------------------------------------

s32 vesk_validate_mdi_setting_generic(vesk_hw* hw) {
    VESK_ENTER();
    // Modes 0 and 3 are accepted only with autonegotiation. Otherwise the mode is changed to 1 and
    // an error returned, so a repeated call with the same settings succeeds.
    if (!hw->mac.autoneg && (hw->phy.mdi_mode == 0 || hw->phy.mdi_mode == 3)) {
        VESK_MSG("Invalid MDI setting detected\n");
        hw->phy.mdi_mode = 1;
        return VESK_E_CONFIG;
    }
    return VESK_OK;
}

// Accepts every mode, for chips that can use any crossover setting with a forced link; a chip file
// installs it in place of the generic check.
s32 vesk_validate_mdi_setting_crossover_generic(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
    return VESK_OK;
}
