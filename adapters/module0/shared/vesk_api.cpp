// API layer of the gigabit shared code: chip recognition, dispatch to the chip files, the parameter
// initialisations and the operation-table wrappers.
#include "vesk_api.h"

#include "vesk_mac.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"

// Device ids, grouped by MAC type. Besides the ids the chip files test, the rows include the library's
// own test ids (0xF0xx) and the virtual functions (0x10CA, 0x152D of the g125; 0x1520, 0x152F of the
// g127). 0x10BE and 0xFF20 are not here: the module recognises them as 0x10F5 and 0xF0E0.
const vesk_device_id_entry vesk_device_id_table[] = {
    {0xB1B0, vesk_g101},        {0xB1B1, vesk_g102},        {0xB1B2, vesk_g102},
    {0x1001, vesk_g103},        {0x1009, vesk_g103},        {0xB1B3, vesk_g103},
    {0xB1B4, vesk_g103},        {0x1011, vesk_g104},        {0x1012, vesk_g104},
    {0xB1B5, vesk_g104},        {0xB1B6, vesk_g104},        {0xB1B7, vesk_g104},
    {0x1027, vesk_g105},        {0x1028, vesk_g105},        {0x107A, vesk_g105_rev3},
    {0xB1B8, vesk_g105_rev3},   {0xB1B9, vesk_g105_rev3},   {0x109B, vesk_g106},
    {0x1099, vesk_g106},        {0xB1BA, vesk_g106},        {0x107B, vesk_g106_rev3},
    {0x10B5, vesk_g106_rev3},   {0xB1BB, vesk_g106_rev3},   {0xB1BC, vesk_g106_rev3},
    {0xB1BD, vesk_g106_rev3},   {0xB1BE, vesk_g106_rev3},   {0xB1BF, vesk_g106_rev3},
    {0x10C1, vesk_g107},        {0xB1D2, vesk_g107},        {0xC900, vesk_g107},
    {0xC901, vesk_g107_rev2},   {0xC902, vesk_g107_rev2},   {0xC903, vesk_g107_rev2},
    {0xC904, vesk_g107_rev2},   {0xC905, vesk_g108},        {0xC906, vesk_g108},
    {0xC907, vesk_g108_rev2},   {0x105F, vesk_g109},        {0x1060, vesk_g109},
    {0x10A1, vesk_g109},        {0xC908, vesk_g109},        {0xC909, vesk_g109},
    {0xC90A, vesk_g109},        {0xC90B, vesk_g109},        {0xC90C, vesk_g109},
    {0xC90D, vesk_g109},        {0xC90E, vesk_g109},        {0xC90F, vesk_g109},
    {0xC910, vesk_g109},        {0x107E, vesk_g110},        {0x107F, vesk_g110},
    {0x10F5, vesk_g110},        {0xC911, vesk_g110},        {0x10A5, vesk_g111},
    {0xB1C4, vesk_g111},        {0xC912, vesk_g111},        {0xF0F3, vesk_g112},
    {0x10D9, vesk_g112},        {0xC913, vesk_g112},        {0x10DA, vesk_g113},
    {0x1098, vesk_g114},        {0xC914, vesk_g114},        {0xC915, vesk_g114},
    {0xC916, vesk_g114},        {0x104A, vesk_g116},        {0x104B, vesk_g116},
    {0xC917, vesk_g116},        {0xC918, vesk_g116},        {0xC919, vesk_g116},
    {0xC91A, vesk_g116},        {0xC91B, vesk_g116},        {0xC91C, vesk_g116},
    {0xC91D, vesk_g117},        {0xC91E, vesk_g117},        {0xC91F, vesk_g117},
    {0xC920, vesk_g117},        {0xC921, vesk_g117},        {0xC922, vesk_g117},
    {0xC923, vesk_g117},        {0xC924, vesk_g117},        {0xC925, vesk_g117},
    {0xC926, vesk_g117},        {0xC927, vesk_g117},        {0xC928, vesk_g117},
    {0xF0FC, vesk_g118},        {0xF0FD, vesk_g118},        {0xF0FE, vesk_g118},
    {0x10DF, vesk_g118},        {0x10EA, vesk_g118},        {0x10EB, vesk_g118},
    {0x1525, vesk_g119},        {0xC929, vesk_g119},        {0xC92A, vesk_g119},
    {0xC92B, vesk_g119},        {0xC92C, vesk_g119},        {0xC92D, vesk_g119},
    {0x155A, vesk_g120},        {0x1559, vesk_g120},        {0x15A2, vesk_g121},
    {0x15A3, vesk_g121},        {0xC92E, vesk_g121},        {0xC92F, vesk_g121},
    {0xC930, vesk_g121},        {0xC931, vesk_g121},        {0xC932, vesk_g121},
    {0xC933, vesk_g121},        {0xC934, vesk_g122},        {0xC935, vesk_g122},
    {0xC936, vesk_g122},        {0xC937, vesk_g122},        {0xC938, vesk_g122},
    {0xC939, vesk_g122},        {0xC93A, vesk_g122},        {0xC93B, vesk_g122},
    {0xC93C, vesk_g122},        {0xC93D, vesk_g122},        {0xB140, vesk_g122},
    {0xC93E, vesk_g123},        {0xB141, vesk_g123},        {0xB142, vesk_g123},
    {0xB143, vesk_g123},        {0xB144, vesk_g123},        {0xB145, vesk_g123},
    {0xB146, vesk_g123},        {0xB147, vesk_g123},        {0xB148, vesk_g123},
    {0xB149, vesk_g123},        {0xB14A, vesk_g123},        {0xB14B, vesk_g123},
    {0xB14C, vesk_hubrix_next}, {0xB14D, vesk_hubrix_next}, {0xB14E, vesk_hubrix_next},
    {0xB14F, vesk_hubrix_next}, {0xB150, vesk_hubrix_next}, {0xF0E0, vesk_g124},
    {0xB1A8, vesk_g124},        {0x0438, vesk_g124},        {0xB151, vesk_g124},
    {0xB152, vesk_g124},        {0xB153, vesk_g124},        {0xB154, vesk_g124},
    {0xF0E1, vesk_g125},        {0xB155, vesk_g125},        {0xB156, vesk_g125},
    {0xB157, vesk_g125},        {0xB158, vesk_g125},        {0xB159, vesk_g125},
    {0xB15A, vesk_g125},        {0xB15B, vesk_g125},        {0xB15C, vesk_g125},
    {0xF0E2, vesk_g126},        {0x1510, vesk_g126},        {0xB15D, vesk_g126},
    {0xB15E, vesk_g126},        {0xB15F, vesk_g126},        {0xB160, vesk_g126},
    {0xB161, vesk_g126},        {0xB162, vesk_g126},        {0xB163, vesk_g126},
    {0xB164, vesk_g126},        {0xB165, vesk_g126},        {0xB166, vesk_g126},
    {0xB167, vesk_g126},        {0xF0F8, vesk_g127},        {0xF0F9, vesk_g127},
    {0xB168, vesk_g127},        {0xB169, vesk_g127},        {0xB16A, vesk_g127},
    {0xB16B, vesk_g127},        {0xB16C, vesk_g127},        {0xB16D, vesk_g127},
    {0x1F45, vesk_g128},        {0xB16E, vesk_g128},        {0xB16F, vesk_g128},
    {0xB170, vesk_g128},        {0xF0F0, vesk_g129},        {0x1531, vesk_g129},
    {0xB171, vesk_g129},        {0xB172, vesk_g129},        {0xB173, vesk_g129},
    {0xB174, vesk_g129},        {0xB175, vesk_g129},        {0xB176, vesk_g129},
    {0xB177, vesk_g129},        {0xB178, vesk_g129},        {0xB179, vesk_g129},
    {0xF0F1, vesk_g130},        {0xB17A, vesk_g130},        {0xB17B, vesk_g130},
    {0x15FD, vesk_g131},        {0xB17C, vesk_g131},        {0xB17D, vesk_g131},
    {0xB17E, vesk_g131},        {0xB17F, vesk_g131},        {0xB180, vesk_g131},
    {0x10CA, vesk_vf_g125},     {0x152D, vesk_vf_g125},     {0x1520, vesk_vf_g127},
    {0x152F, vesk_vf_g127},
};
// The header declares the table without a bound, so other units cannot take its size and loop up
// to this count instead.
const u32 vesk_device_id_table_rows = sizeof(vesk_device_id_table) / sizeof(vesk_device_id_table[0]);
// Stops the build when a row is added or dropped without updating the number here. It counts rows
// only, so a repeated id or a wrong MAC type still compiles.
static_assert(sizeof(vesk_device_id_table) / sizeof(vesk_device_id_table[0]) == 199, "199 device ids");

// Each row covers an inclusive range of MAC types, so the table depends on the numeric order of
// vesk_mac_type. For example, device id 0x107B is recognised as vesk_g106_rev3, which lies in g104
// to g106_rev3 and so gets the g104 install routine. A new type must be placed in the enumeration
// inside the range of the chip file that serves it, or be given its own row.
const vesk_chip_install_entry vesk_chip_install_table[] = {
    {vesk_g101, vesk_g101, vesk_init_function_pointers_g101},
    {vesk_g102, vesk_g103, vesk_init_function_pointers_g102},
    {vesk_g104, vesk_g106_rev3, vesk_init_function_pointers_g104},
    {vesk_g107, vesk_g108_rev2, vesk_init_function_pointers_g107},
    {vesk_g109, vesk_g113, vesk_init_function_pointers_g109},
    {vesk_g114, vesk_g114, vesk_init_function_pointers_g114},
    {vesk_g116, vesk_hubrix_next, vesk_init_function_pointers_g116},
    {vesk_g124, vesk_g128, vesk_init_function_pointers_g124},
    {vesk_g129, vesk_g130, vesk_init_function_pointers_g129},
    {vesk_g131, vesk_g131, vesk_init_function_pointers_g131},
    {vesk_vf_g125, vesk_vf_g127, vesk_init_function_pointers_vf},
};
const u32 vesk_chip_install_table_rows = sizeof(vesk_chip_install_table) / sizeof(vesk_chip_install_table[0]);

// ---- recognition and dispatch -----------------------------------------------------------------------------

s32 vesk_set_mac_type(vesk_hw* hw) {
    VESK_ENTER();
    // A plain scan that stops at the first match. Since no id occurs twice, the order of the rows
    // has no effect on the result.
    for (u32 i = 0; i < vesk_device_id_table_rows; i++) {
        if (vesk_device_id_table[i].device_id == hw->device_id) {
            hw->mac.type = vesk_device_id_table[i].mac_type;
            return VESK_OK;
        }
    }
    // Reached only when no row matched. mac.type still holds its earlier value here, so callers
    // have to test the status before they use the type.
    return VESK_E_MAC_TYPE;
}

// With init_device false the record is only half prepared: the chip's init_params routines are
// stored, but what those routines set is not there yet. On the g101, for instance, reset_hw,
// setup_link and the NVM read slot are assigned by the parameter initialisations, so
// vesk_init_all_params must run before the wrappers reach the chip's own code.
s32 vesk_setup_init_funcs(vesk_hw* hw, bool init_device) {
    VESK_ENTER();
    s32 status = vesk_set_mac_type(hw);
    if (status != VESK_OK) {
        VESK_MSG("ERROR: MAC type could not be set properly.\n");
        return status;
    }
    // The check comes before any table is filled. When it fails, mac.type has already been set,
    // but no slot has been touched by this call.
    if (hw->reg_window == nullptr) {
        VESK_MSG("ERROR: Registers not mapped\n");
        return VESK_E_CONFIG;
    }

    // The generic fills must come before the chip's install, which then overwrites single slots;
    // in the other order the fills could replace the chip's choices. The g101 install, for
    // example, stores init_params for MAC, NVM and PHY only, so its mailbox slot stays as the
    // generic fill left it.
    vesk_init_mac_ops_generic(hw);
    vesk_init_phy_ops_generic(hw);
    vesk_init_nvm_ops_generic(hw);
    vesk_init_mbx_ops_generic(hw);

    vesk_chip_install_routine install = nullptr;
    for (u32 i = 0; i < vesk_chip_install_table_rows; i++) {
        const vesk_chip_install_entry& row = vesk_chip_install_table[i];
        // Both ends belong to the range. vesk_g120 has no row of its own and is caught by the row
        // from g116 to hubrix_next.
        if (hw->mac.type >= row.first && hw->mac.type <= row.last) {
            install = row.install;
            break;
        }
    }
    // A recognised type outside all ranges ends here with the generic fills in place and no chip
    // routine installed. The error leaves through the common return below, so the parameter
    // initialisations are not run.
    if (install == nullptr) {
        VESK_MSG("Hardware not supported\n");
        status = VESK_E_CONFIG;
    } else {
        install(hw);
    }

    // One exit for two cases: the error from the missing install routine, and a successful call
    // that asked for no parameter initialisation, which returns VESK_OK.
    if (status != VESK_OK || !init_device) {
        return status;
    }
    return vesk_init_all_params(hw);
}

// Nothing is rolled back on failure: slots and parameters set by the steps that succeeded stay in
// the record. If the NVM step fails, for example, the MAC slots are already the chip's own while
// the PHY and mailbox steps have not run.
s32 vesk_init_all_params(vesk_hw* hw) {
    s32 status = vesk_init_mac_params(hw);
    if (status != VESK_OK) {
        return status;
    }
    status = vesk_init_nvm_params(hw);
    if (status != VESK_OK) {
        return status;
    }
    status = vesk_init_phy_params(hw);
    if (status != VESK_OK) {
        return status;
    }
    // The last step's status is the result of the whole sequence, so a chip without a mailbox init
    // routine fails here even though the other three steps succeeded.
    return vesk_init_mbx_params(hw);
}

// Calls the routine that the chip's install stored, which fills in the rest of the MAC table. An
// empty slot is an error and not a skipped step, because the later MAC wrappers depend on what
// this routine assigns.
s32 vesk_init_mac_params(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->mac.ops.init_params == nullptr) {
        VESK_MSG("mac.init_mac_params was NULL\n");
        return VESK_E_CONFIG;
    }
    const s32 status = hw->mac.ops.init_params(hw);
    if (status != VESK_OK) {
        VESK_MSG("MAC Initialization Error\n");
    }
    return status;
}

// The empty-slot test comes first, so page_write_wait_ms keeps its old value when there is no
// routine to run. On success the chip's routine has had the last word on the wait; the g101
// routine leaves it at 10.
s32 vesk_init_nvm_params(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->nvm.ops.init_params == nullptr) {
        VESK_MSG("nvm.init_nvm_params was NULL\n");
        return VESK_E_CONFIG;
    }
    // A chip's NVM init may choose another page wait.
    hw->nvm.page_write_wait_ms = 10;
    const s32 status = hw->nvm.ops.init_params(hw);
    if (status != VESK_OK) {
        VESK_MSG("NVM Initialization Error\n");
    }
    return status;
}

// A MAC without a PHY still needs a routine here, since an empty slot counts as a configuration
// error. The g101 shows the pattern: its routine sets the PHY type to none and returns VESK_OK.
s32 vesk_init_phy_params(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.ops.init_params == nullptr) {
        VESK_MSG("phy.init_phy_params was NULL\n");
        return VESK_E_CONFIG;
    }
    const s32 status = hw->phy.ops.init_params(hw);
    if (status != VESK_OK) {
        VESK_MSG("PHY Initialization Error\n");
    }
    return status;
}

// Runs last in vesk_init_all_params. The slot may come from the generic mailbox fill instead of
// the chip file, as on the g101, whose install does not set it.
s32 vesk_init_mbx_params(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->mbx.ops.init_params == nullptr) {
        VESK_MSG("mbx.init_mbx_params was NULL\n");
        return VESK_E_CONFIG;
    }
    const s32 status = hw->mbx.ops.init_params(hw);
    if (status != VESK_OK) {
        VESK_MSG("Mailbox Initialization Error\n");
    }
    return status;
}

// ---- slot wrappers ----------------------------------------------------------------------------------------

#define VESK_CALL_OR(slot, empty, ...) ((slot) != nullptr ? (slot)(hw __VA_OPT__(, ) __VA_ARGS__) : (empty))
// Both macros pick up a variable named hw from the calling function, so they work only where the
// record has that name. The slot expression is evaluated twice and must have no side effects. The
// do/while wrapper makes the call one statement that is usable after an if without braces, and
// __VA_OPT__ drops the comma when the slot takes no further arguments.
#define VESK_CALL_IF(slot, ...)                                                                              \
    do {                                                                                                     \
        if ((slot) != nullptr) {                                                                             \
            (slot)(hw __VA_OPT__(, ) __VA_ARGS__);                                                           \
        }                                                                                                    \
    } while (0)

// The void wrappers give the caller no sign of whether the slot was filled or skipped.
void vesk_power_up_serdes_link(vesk_hw* hw) {
    VESK_CALL_IF(hw->mac.ops.power_up_serdes);
}

void vesk_shutdown_serdes_link(vesk_hw* hw) {
    VESK_CALL_IF(hw->mac.ops.shutdown_serdes);
}

// VESK_OK here can mean either that the timer was set or that the chip has no such operation; the
// caller cannot tell the two apart.
s32 vesk_set_obff_timer(vesk_hw* hw, u32 interval) {
    return VESK_CALL_OR(hw->mac.ops.set_obff_timer, VESK_OK, interval);
}

// With an empty slot the bus fields of the record keep their earlier contents although the status
// is VESK_OK.
s32 vesk_get_bus_info(vesk_hw* hw) {
    return VESK_CALL_OR(hw->mac.ops.get_bus_info, VESK_OK);
}

// vesk_init_hw_g101 calls this wrapper, so its clearing goes through the table and not directly to
// the generic routine.
void vesk_clear_vfta(vesk_hw* hw) {
    VESK_CALL_IF(hw->mac.ops.clear_vfta);
}

void vesk_write_vfta(vesk_hw* hw, u32 offset, u32 value) {
    VESK_CALL_IF(hw->mac.ops.write_vfta, offset, value);
}

// An empty slot gives an error, so that a missing link check is not taken for a completed one.
s32 vesk_check_for_link(vesk_hw* hw) {
    return VESK_CALL_OR(hw->mac.ops.check_for_link, VESK_E_CONFIG);
}

s32 vesk_reset_hw(vesk_hw* hw) {
    return VESK_CALL_OR(hw->mac.ops.reset_hw, VESK_E_CONFIG);
}

s32 vesk_init_hw(vesk_hw* hw) {
    return VESK_CALL_OR(hw->mac.ops.init_hw, VESK_E_CONFIG);
}

// Also the second half of vesk_power_up_phy, whose result is the status returned here.
s32 vesk_setup_link(vesk_hw* hw) {
    return VESK_CALL_OR(hw->mac.ops.setup_link, VESK_E_CONFIG);
}

// When the slot is empty neither speed nor duplex is written, so both are meaningful only after
// VESK_OK.
s32 vesk_get_link_up_info(vesk_hw* hw, u16* speed, u16* duplex) {
    return VESK_CALL_OR(hw->mac.ops.get_link_up_info, VESK_E_CONFIG, speed, duplex);
}

void vesk_config_collision_dist(vesk_hw* hw) {
    VESK_CALL_IF(hw->mac.ops.config_collision_dist);
}

// The index is not checked at this level; the chip's routine has to do it. The g101 version
// refuses a null address and any index from rar_count upwards.
s32 vesk_rar_set(vesk_hw* hw, const u8* address, u32 index) {
    return VESK_CALL_OR(hw->mac.ops.rar_set, VESK_OK, address, index);
}

void vesk_update_mc_addr_list(vesk_hw* hw, u8* addresses, u32 count) {
    VESK_CALL_IF(hw->mac.ops.update_mc_addr_list, addresses, count);
}

s32 vesk_setup_led(vesk_hw* hw) {
    return VESK_CALL_OR(hw->mac.ops.setup_led, VESK_OK);
}

s32 vesk_cleanup_led(vesk_hw* hw) {
    return VESK_CALL_OR(hw->mac.ops.cleanup_led, VESK_OK);
}

// This slot sits in the PHY table, not the MAC table like its neighbours. An empty one answers
// VESK_OK, which reads as nothing blocking the reset.
s32 vesk_check_reset_block(vesk_hw* hw) {
    return VESK_CALL_OR(hw->phy.ops.check_reset_block, VESK_OK);
}

s32 vesk_blink_led(vesk_hw* hw) {
    return VESK_CALL_OR(hw->mac.ops.blink_led, VESK_OK);
}

s32 vesk_led_on(vesk_hw* hw) {
    return VESK_CALL_OR(hw->mac.ops.led_on, VESK_OK);
}

s32 vesk_led_off(vesk_hw* hw) {
    return VESK_CALL_OR(hw->mac.ops.led_off, VESK_OK);
}

s32 vesk_id_led_init(vesk_hw* hw) {
    return VESK_CALL_OR(hw->mac.ops.id_led_init, VESK_OK);
}

s32 vesk_get_cable_length(vesk_hw* hw) {
    return VESK_CALL_OR(hw->phy.ops.get_cable_length, VESK_OK);
}

s32 vesk_validate_mdi_setting(vesk_hw* hw) {
    return VESK_CALL_OR(hw->mac.ops.validate_mdi_setting, VESK_OK);
}

// An empty slot returns VESK_OK without writing data, so a caller that may run on a chip without a
// PHY has to give data a defined value before the call.
s32 vesk_read_phy_reg(vesk_hw* hw, u32 offset, u16* data) {
    return VESK_CALL_OR(hw->phy.ops.read_reg, VESK_OK, offset, data);
}

s32 vesk_write_phy_reg(vesk_hw* hw, u32 offset, u16 data) {
    return VESK_CALL_OR(hw->phy.ops.write_reg, VESK_OK, offset, data);
}

s32 vesk_get_phy_info(vesk_hw* hw) {
    return VESK_CALL_OR(hw->phy.ops.get_info, VESK_OK);
}

void vesk_release_phy(vesk_hw* hw) {
    VESK_CALL_IF(hw->phy.ops.release);
}

// Pairs with vesk_release_phy. Where a chip leaves both slots empty, the pair has no effect and
// the caller's sequence stays the same.
s32 vesk_acquire_phy(vesk_hw* hw) {
    return VESK_CALL_OR(hw->phy.ops.acquire, VESK_OK);
}

s32 vesk_cfg_on_link_up(vesk_hw* hw) {
    return VESK_CALL_OR(hw->phy.ops.cfg_on_link_up, VESK_OK);
}

s32 vesk_phy_hw_reset(vesk_hw* hw) {
    return VESK_CALL_OR(hw->phy.ops.hw_reset, VESK_OK);
}

s32 vesk_phy_sw_reset(vesk_hw* hw) {
    return VESK_CALL_OR(hw->phy.ops.sw_reset, VESK_OK);
}

// The power-up slot returns no status, so the result speaks for the link set-up alone. Without a
// setup_link slot the answer is VESK_E_CONFIG, even though the PHY may already have been powered
// up.
s32 vesk_power_up_phy(vesk_hw* hw) {
    VESK_CALL_IF(hw->phy.ops.power_up);
    return vesk_setup_link(hw);
}

void vesk_power_down_phy(vesk_hw* hw) {
    VESK_CALL_IF(hw->phy.ops.power_down);
}

// Unlike the other wrappers, an empty slot leads to real work in the generic reader, so a chip
// file sets this slot only when it reads its address differently, as the g101 does.
s32 vesk_read_mac_addr(vesk_hw* hw) {
    if (hw->mac.ops.read_mac_addr != nullptr) {
        return hw->mac.ops.read_mac_addr(hw);
    }
    return vesk_read_mac_addr_generic(hw);
}

// Used in the g101 reset straight after the reset bit is written. The g101 NVM parameters do not
// assign this slot, so what happens there is decided by the generic fill.
void vesk_reload_nvm(vesk_hw* hw) {
    VESK_CALL_IF(hw->nvm.ops.reload);
}

s32 vesk_update_nvm_checksum(vesk_hw* hw) {
    return VESK_CALL_OR(hw->nvm.ops.update, VESK_E_CONFIG);
}

s32 vesk_validate_nvm_checksum(vesk_hw* hw) {
    return VESK_CALL_OR(hw->nvm.ops.validate, VESK_E_CONFIG);
}

// With an empty slot data stays unwritten, and the error keeps a caller from using it as NVM
// contents.
s32 vesk_read_nvm(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    return VESK_CALL_OR(hw->nvm.ops.read, VESK_E_CONFIG, offset, words, data);
}

s32 vesk_write_nvm(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    return VESK_CALL_OR(hw->nvm.ops.write, VESK_OK, offset, words, data);
}

s32 vesk_set_d3_lplu_state(vesk_hw* hw, bool active) {
    return VESK_CALL_OR(hw->phy.ops.set_d3_lplu_state, VESK_OK, active);
}

s32 vesk_set_d0_lplu_state(vesk_hw* hw, bool active) {
    return VESK_CALL_OR(hw->phy.ops.set_d0_lplu_state, VESK_OK, active);
}

// An empty slot answers false, the same as a chip that reports no management mode.
bool vesk_check_mng_mode(vesk_hw* hw) {
    return VESK_CALL_OR(hw->mac.ops.check_mng_mode, false);
}

s32 vesk_get_thermal_sensor_data(vesk_hw* hw) {
    return VESK_CALL_OR(hw->mac.ops.get_thermal_sensor_data, VESK_OK);
}

s32 vesk_init_thermal_sensor_thresh(vesk_hw* hw) {
    return VESK_CALL_OR(hw->mac.ops.init_thermal_sensor_thresh, VESK_OK);
}

s32 vesk_check_polarity(vesk_hw* hw) {
    return VESK_CALL_OR(hw->phy.ops.check_polarity, VESK_OK);
}

// With an empty slot the caller's buffer keeps its old contents and no status reports it, so the
// buffer should be initialised beforehand.
void vesk_get_mac_addr(vesk_hw* hw, u8* address) {
    VESK_CALL_IF(hw->mac.ops.get_mac_addr, address);
}

void vesk_clear_hw_cntrs(vesk_hw* hw) {
    VESK_CALL_IF(hw->mac.ops.clear_hw_cntrs);
}

s32 vesk_get_protected_block_size(vesk_hw* hw, vesk_protected_block* block, const u16* image,
                                  u32 image_words) {
    return VESK_CALL_OR(hw->nvm.ops.get_protected_block_size, VESK_E_CONFIG, block, image, image_words);
}

// On VESK_E_CONFIG from an empty slot, neither blocks nor count has been written, so count must
// not be used as a loop bound after a failure.
s32 vesk_get_protected_blocks(vesk_hw* hw, vesk_protected_block* blocks, u16* count, u32 class_mask,
                              const u16* image, u32 image_words) {
    return VESK_CALL_OR(hw->nvm.ops.get_protected_blocks, VESK_E_CONFIG, blocks, count, class_mask, image,
                        image_words);
}

s32 vesk_read_protected_blocks(vesk_hw* hw, vesk_protected_block* blocks, u16 count, const u16* image,
                               u32 image_words) {
    return VESK_CALL_OR(hw->nvm.ops.read_protected_blocks, VESK_E_CONFIG, blocks, count, image, image_words);
}

// The image is passed as writable here, while the other protected-block calls take it as const;
// callers should not assume that it comes back unchanged.
s32 vesk_write_protected_blocks(vesk_hw* hw, vesk_protected_block* blocks, u16 count, u16* image,
                                u32 image_words) {
    return VESK_CALL_OR(hw->nvm.ops.write_protected_blocks, VESK_E_CONFIG, blocks, count, image, image_words);
}

// ---- forwarders to the MAC and NVM layers -----------------------------------------------------------------

s32 vesk_disable_pcie_master(vesk_hw* hw) {
    // This and the following forwarders use no table slot. The same generic routine runs for each
    // MAC type, so a chip file cannot replace it through the operation tables.
    return vesk_disable_pcie_master_generic(hw);
}

u32 vesk_hash_mc_addr(vesk_hw* hw, const u8* address) {
    return vesk_hash_mc_addr_generic(hw, address);
}

void vesk_reset_adaptive(vesk_hw* hw) {
    vesk_reset_adaptive_generic(hw);
}

void vesk_update_adaptive(vesk_hw* hw) {
    vesk_update_adaptive_generic(hw);
}

s32 vesk_write_8bit_ctrl_reg(vesk_hw* hw, u32 reg, u32 offset, u8 data) {
    return vesk_write_8bit_ctrl_reg_generic(hw, reg, offset, data);
}

s32 vesk_read_pba_num(vesk_hw* hw, u32* number) {
    return vesk_read_pba_num_generic(hw, number);
}

s32 vesk_read_pba_string(vesk_hw* hw, u8* buffer, u32 size) {
    return vesk_read_pba_string_generic(hw, buffer, size);
}

// Takes no buffer, only a place for the length, so it can be called before memory is set aside for
// vesk_read_pba_string.
s32 vesk_read_pba_length(vesk_hw* hw, u32* length) {
    return vesk_read_pba_length_generic(hw, length);
}
