// The g109-g113 chip file: install, MAC and PHY parameters, PHY identification, low-power link-up, the
// fixed hardware bits, reset and initialisation, the VLAN clear that keeps the manageability VLAN, the
// g112/g113 manageability mode and LED, the g109's locally administered address, link set-up and the
// SerDes link state machine.
#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_g101.h"
#include "vesk_g109.h"
#include "vesk_link.h"
#include "vesk_mac.h"
#include "vesk_mng.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

// Fills the operation tables for the g109-g113 according to MAC type and media, then supplies the
// routines behind them for reset, initialisation and link. vesk_init_function_pointers_g109
// installs the three parameter routines; the MAC one must run before the PHY one, which reads the
// media type and test flag it sets. A reset stops traffic and resets the MAC, and initialisation
// then programs the fixed bits, filters, link and descriptor control. The local address flag ties
// the two together, since initialisation spares the receive address entry that the reset filled.
// On SerDes ports the link check keeps its progress in mac.serdes_state from call to call.
struct G109MediaRow {
    u16 device_id;
    vesk_media_type media;
};

// Device ids that are not copper ports.
constexpr G109MediaRow kG109MediaByDevice[] = {
    {0x105F, vesk_media_type_fiber},           {0x107E, vesk_media_type_fiber},
    {0x10A1, vesk_media_type_fiber},           {0x10A5, vesk_media_type_fiber},
    {0x10C1, vesk_media_type_fiber},           {0x1060, vesk_media_type_internal_serdes},
    {0x107F, vesk_media_type_internal_serdes}, {0x10D9, vesk_media_type_internal_serdes},
    {0x10DA, vesk_media_type_internal_serdes},
};

constexpr u16 kG109TestDeviceId = 0xF0F3;
// One poll per millisecond, so the configuration wait gives up after about 100 ms.
constexpr u32 kCfgDonePolls = 100;
constexpr u32 kSerdesSampleUs = 10;
constexpr u32 kSerdesInvalidSamples = 5;
constexpr u16 kQepLpluD0 = 0x0002; // qep register 25 bit 1
constexpr u32 kG112PhyCheckReg = 21;
constexpr u32 kG112PhyCheckReg2 = 10;
// Advertised sets that allow low-power link-up in D3. The comparison is exact, so any other mix of
// speeds does not match.
constexpr u16 kD3LpluAdvertisements[] = {VESK_ADVERTISE_ALL_BUT_1000_HALF, VESK_ADVERTISE_10_100,
                                         VESK_ADVERTISE_10_ONLY};

bool IsG109Or110(const vesk_hw* hw) {
    return hw->mac.type == vesk_g109 || hw->mac.type == vesk_g110;
}

bool IsG112Or113(const vesk_hw* hw) {
    return hw->mac.type == vesk_g112 || hw->mac.type == vesk_g113;
}

// A range test, so it relies on g111, g112 and g113 being consecutive in the type enumeration.
bool IsG111To113(const vesk_hw* hw) {
    return hw->mac.type >= vesk_g111 && hw->mac.type <= vesk_g113;
}

s32 ReadPhy(vesk_hw* hw, u32 reg, u16* data) {
    return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, reg, data) : VESK_E_CONFIG;
}

s32 WritePhy(vesk_hw* hw, u32 reg, u16 data) {
    return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, reg, data) : VESK_E_CONFIG;
}

// Read, change and write back. Clearing comes first, so a bit in both masks ends up set: 0x0F with
// clear 0x03 and set 0x01 gives 0x0D.
void SetBits(vesk_hw* hw, u32 reg, u32 clear, u32 set) {
    const u32 value = vesk_read_reg(hw, reg);
    vesk_write_reg(hw, reg, (value & ~clear) | set);
}

} // namespace

void vesk_init_function_pointers_g109(vesk_hw* hw) {
    VESK_ENTER();
    hw->mac.ops.init_params = vesk_init_mac_params_g109;
    hw->nvm.ops.init_params = vesk_init_nvm_params_g109;
    hw->phy.ops.init_params = vesk_init_phy_params_g109;
}

// ---- parameters ------------------------------------------------------------------------------------------

s32 vesk_init_mac_params_g109(vesk_hw* hw) {
    VESK_ENTER();
    vesk_mac_state& mac = hw->mac;
    // Copper is the default and the table overrides it, so a device id that is not listed becomes
    // a copper port.
    hw->phy.media_type = vesk_media_type_copper;
    for (const G109MediaRow& row : kG109MediaByDevice) {
        if (row.device_id == hw->device_id) {
            hw->phy.media_type = row.media;
        }
    }
    // The flag later makes the PHY set-up choose the M88 type and register access even on a g112
    // or g113.
    if (hw->device_id == kG109TestDeviceId) {
        mac.test_device = true;
    }
    mac.mta_size = 128;
    // Entry 14, the last of the 15, is the one the g109 uses for its locally administered address.
    mac.rar_count = 15;
    mac.asf_fw_present = true;
    mac.ifs_allowed = true;
    mac.fw_semaphore_present = mac.type == vesk_g109 || mac.type == vesk_g110 || mac.type == vesk_g111;
    if (mac.type == vesk_g111) {
        mac.mng_fw_valid = (vesk_read_reg(hw, VESK_FWSM) & VESK_FWSM_MODE_MASK) != 0;
    }

    const vesk_media_type media = hw->phy.media_type;
    vesk_mac_ops& ops = mac.ops;
    ops.get_bus_info = vesk_get_bus_info_pcie_generic;
    if (IsG111To113(hw)) {
        ops.set_lan_id = vesk_set_lan_id_single_port;
    }
    ops.reset_hw = vesk_reset_hw_g109;
    ops.init_hw = vesk_init_hw_g109;
    ops.setup_link = vesk_setup_link_g109;
    // vesk_setup_link_g109 serves all media; the three operations chosen here carry the
    // difference. Fiber and SerDes share set-up and speed lookup and differ in the link check.
    if (media == vesk_media_type_copper) {
        ops.setup_media_link = vesk_setup_copper_link_g109;
        ops.check_for_link = vesk_check_for_copper_link_generic;
        ops.get_link_up_info = vesk_get_speed_and_duplex_copper_generic;
    } else {
        ops.setup_media_link = vesk_setup_fiber_serdes_link_g109;
        ops.check_for_link = media == vesk_media_type_fiber ? vesk_check_for_fiber_link_generic
                                                            : vesk_check_for_serdes_link_g109;
        ops.get_link_up_info = vesk_get_speed_and_duplex_fiber_serdes_generic;
    }
    ops.update_mc_addr_list = vesk_update_mc_addr_list_generic;
    ops.write_vfta = vesk_write_vfta_generic;
    ops.clear_vfta = vesk_clear_vfta_g109;
    ops.read_mac_addr = vesk_read_mac_addr_g109;
    ops.id_led_init = vesk_id_led_init_generic;
    ops.setup_led = vesk_setup_led_generic;
    ops.cleanup_led = vesk_cleanup_led_generic;
    ops.led_off = vesk_led_off_generic;
    ops.led_on = IsG112Or113(hw) ? vesk_led_on_g112 : vesk_led_on_generic;
    if (!IsG112Or113(hw)) {
        ops.blink_led = vesk_blink_led_generic;
    }
    ops.check_mng_mode = IsG112Or113(hw) ? vesk_check_mng_mode_g112 : vesk_check_mng_mode_generic;
    ops.clear_hw_cntrs = vesk_clear_hw_cntrs_g109;

    // SMBI clean-up: a driver that went away may have left SMBI set. Types 13 and 14 do it once per
    // power cycle (0x5B58 bit 1 remembers it).
    bool cleanUp = true;
    if (IsG109Or110(hw)) {
        const u32 swsm2 = vesk_read_reg(hw, VESK_G109_SW_SEMAPHORE2);
        cleanUp = (swsm2 & VESK_G109_SW_SEMAPHORE2_CLEANED) == 0;
        // The mark is written before SMBI is cleared below, so a later initialisation in the same
        // power cycle leaves alone a semaphore that may be in use by then.
        if (cleanUp) {
            vesk_write_reg(hw, VESK_G109_SW_SEMAPHORE2, swsm2 | VESK_G109_SW_SEMAPHORE2_CLEANED);
        }
    }
    if (cleanUp) {
        const u32 swsm = vesk_read_reg(hw, VESK_SW_SEMAPHORE);
        if ((swsm & VESK_SW_SEMAPHORE_SMBI) != 0) {
            VESK_MSG("Please update your g109 Bootvane\n");
        }
        // Written whether or not SMBI was set; the test above decides only about the message.
        vesk_write_reg(hw, VESK_SW_SEMAPHORE, swsm & ~VESK_SW_SEMAPHORE_SMBI);
    }
    hw->chip_data.g109.smbi_timeout_count = 0;
    return VESK_OK;
}

s32 vesk_init_phy_params_g109(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    // Ports without copper get no PHY operations here. Code that can run on any media must
    // therefore cope with empty entries, as ReadPhy and WritePhy do by returning VESK_E_CONFIG.
    if (phy.media_type != vesk_media_type_copper) {
        phy.type = vesk_phy_none;
        return VESK_OK;
    }
    const vesk_mac_type type = hw->mac.type;
    if (IsG112Or113(hw)) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Shared code requesting mutex init, we ignore");
    }
    phy.addr = 1;
    phy.autoneg_allowed = VESK_ADVERTISE_ALL_BUT_1000_HALF;
    phy.reset_hold_us = 100;

    vesk_phy_ops& ops = phy.ops;
    ops.check_reset_block = vesk_check_reset_block_generic;
    ops.hw_reset = vesk_phy_hw_reset_generic;
    ops.power_up = vesk_power_up_phy_copper;
    ops.power_down = vesk_power_down_phy_g109;
    // The g112 and g113 set low-power link-up through a MAC register, the others through the PHY,
    // and the two groups take different semaphores.
    if (IsG112Or113(hw)) {
        ops.acquire = vesk_get_hw_semaphore_g112;
        ops.release = vesk_put_hw_semaphore_g112;
        ops.set_d0_lplu_state = vesk_set_d0_lplu_state_g112;
        ops.set_d3_lplu_state = vesk_set_d3_lplu_state_g112;
    } else {
        ops.acquire = vesk_get_hw_semaphore_g109;
        ops.release = vesk_put_hw_semaphore_g109;
        ops.set_d0_lplu_state = vesk_set_d0_lplu_state_g109;
        ops.set_d3_lplu_state = vesk_set_d3_lplu_state_generic;
    }
    if (IsG109Or110(hw)) {
        phy.type = vesk_phy_qep_2;
        ops.get_cfg_done = vesk_get_cfg_done_g109;
        ops.check_polarity = vesk_check_polarity_qep;
        ops.force_speed_duplex = vesk_phy_force_speed_duplex_qep;
        ops.get_info = vesk_get_phy_info_qep;
        ops.get_cable_length = vesk_get_cable_length_qep_2;
        ops.read_reg = vesk_read_phy_reg_qep;
        ops.write_reg = vesk_write_phy_reg_qep;
    } else {
        // The type and the register accessors below are picked by the same condition and must stay
        // in step. The software reset operation is set on this branch and not for the qep parts.
        phy.type = type == vesk_g111 || hw->mac.test_device ? vesk_phy_m88 : vesk_phy_qox;
        ops.get_cfg_done = vesk_get_cfg_done_generic;
        ops.check_polarity = vesk_check_polarity_m88;
        ops.force_speed_duplex = vesk_phy_force_speed_duplex_m88;
        ops.get_info = vesk_get_phy_info_m88;
        ops.get_cable_length = vesk_get_cable_length_m88;
        ops.sw_reset = vesk_phy_sw_reset_generic;
        if (type == vesk_g111 || hw->mac.test_device) {
            ops.read_reg = vesk_read_phy_reg_m88;
            ops.write_reg = vesk_write_phy_reg_m88;
        } else {
            ops.read_reg = vesk_read_phy_reg_qox2;
            ops.write_reg = vesk_write_phy_reg_qox2;
        }
    }

    // Must follow the operation set-up, because reading the id goes through the accessors just
    // installed.
    s32 status = vesk_get_phy_id_g109(hw);
    if (status != VESK_OK) {
        VESK_MSG("Error getting PHY ID\n");
        return status;
    }
    // Each type accepts only the ids listed for it. The g112 and g113 accept two, as they are
    // found with either PHY. An unknown id fails with VESK_E_PHY, though the operations stay
    // installed.
    bool known = false;
    switch (type) {
    case vesk_g109:
    case vesk_g110:
        known = phy.id == VESK_QEP_PHY_ID;
        break;
    case vesk_g111:
        known = phy.id == VESK_M88_PHY_ID_0CC0;
        break;
    case vesk_g112:
    case vesk_g113:
        known = phy.id == VESK_QOX_PHY_ID_B1 || phy.id == VESK_M88_PHY_ID_0CD0;
        break;
    default:
        break;
    }
    if (!known) {
        VESK_MSG("PHY ID unknown: type = 0x%08x\n", phy.id);
        return VESK_E_PHY;
    }
    return VESK_OK;
}

s32 vesk_get_phy_id_g109(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    switch (hw->mac.type) {
    case vesk_g109:
    case vesk_g110:
        // Assigned, not read, so the id check in the parameter routine always passes for these two
        // types.
        phy.id = VESK_QEP_PHY_ID;
        return VESK_OK;
    case vesk_g111:
        return vesk_get_phy_id(hw);
    default:
        break;
    }
    u16 value = 0;
    s32 status = ReadPhy(hw, VESK_PHY_ID1, &value);
    if (status != VESK_OK) {
        return status;
    }
    // The first register supplies the upper part of the id and the second the lower. Its revision
    // bits stay in phy.id and are also copied to phy.revision, so an id compared with phy.id has
    // to include them.
    phy.id = static_cast<u32>(value) << VESK_PHY_ID_SHIFT;
    HwaDelayMicroseconds(20);
    status = ReadPhy(hw, VESK_PHY_ID2, &value);
    if (status != VESK_OK) {
        return status;
    }
    phy.id |= value;
    phy.revision = value & VESK_PHY_ID2_REVISION_MASK;
    return VESK_OK;
}

// Polls the done bit up to 100 times and reports VESK_E_CFG_DONE if it never appears, leaving it
// to the caller whether to go on.
s32 vesk_get_cfg_done_g109(vesk_hw* hw) {
    VESK_ENTER();
    for (u32 i = 0; i < kCfgDonePolls; i++) {
        if ((vesk_read_reg(hw, VESK_G109_CFG_DONE) & VESK_G109_CFG_DONE_BIT) != 0) {
            return VESK_OK;
        }
        HwaDelayMilliseconds(1);
    }
    VESK_MSG("MNG configuration cycle has not completed.\n");
    return VESK_E_CFG_DONE;
}

// ---- low-power link-up and PHY power -------------------------------------------------------------------

s32 vesk_set_d0_lplu_state_g109(vesk_hw* hw, bool active) {
    VESK_ENTER();
    // Without a PHY to read there is no state to change, and that counts as success.
    if (hw->phy.ops.read_reg == nullptr) {
        return VESK_OK;
    }
    u16 value = 0;
    s32 status = ReadPhy(hw, VESK_QEP_POWER_MGMT, &value);
    if (status != VESK_OK) {
        return status;
    }
    u16 config = 0;
    // Enabling sets the low-power bit and then turns the downgear setting off. If the first write
    // fails, the port configuration is not touched.
    if (active) {
        status = WritePhy(hw, VESK_QEP_POWER_MGMT, static_cast<u16>(value | kQepLpluD0));
        if (status != VESK_OK) {
            return status;
        }
        status = ReadPhy(hw, VESK_QEP_PORT_CONFIG, &config);
        if (status != VESK_OK) {
            return status;
        }
        return WritePhy(hw, VESK_QEP_PORT_CONFIG, static_cast<u16>(config & ~VESK_QEP_PORT_CONFIG_DOWNGEAR));
    }
    // A failed write here leaves the PHY in low-power link-up: it is reported, not passed over.
    status = WritePhy(hw, VESK_QEP_POWER_MGMT, static_cast<u16>(value & ~kQepLpluD0));
    if (status != VESK_OK) {
        return status;
    }
    // On the way back, downgear 1 sets the port configuration bit and 2 clears it; with other
    // values the register is left as it stands.
    if (hw->phy.downgear != 1 && hw->phy.downgear != 2) {
        return VESK_OK;
    }
    status = ReadPhy(hw, VESK_QEP_PORT_CONFIG, &config);
    if (status != VESK_OK) {
        return status;
    }
    if (hw->phy.downgear == 1) {
        config = static_cast<u16>(config | VESK_QEP_PORT_CONFIG_DOWNGEAR);
    } else {
        config = static_cast<u16>(config & ~VESK_QEP_PORT_CONFIG_DOWNGEAR);
    }
    return WritePhy(hw, VESK_QEP_PORT_CONFIG, config);
}

s32 vesk_set_d0_lplu_state_g112(vesk_hw* hw, bool active) {
    VESK_ENTER();
    // Changes a MAC register, so unlike the g109 routine it has no PHY access that can fail.
    u32 value = vesk_read_reg(hw, VESK_G109_LPLU_CTRL);
    value = active ? value | VESK_G109_LPLU_D0 : value & ~VESK_G109_LPLU_D0;
    vesk_write_reg(hw, VESK_G109_LPLU_CTRL, value);
    return VESK_OK;
}

s32 vesk_set_d3_lplu_state_g112(vesk_hw* hw, bool active) {
    VESK_ENTER();
    u32 value = vesk_read_reg(hw, VESK_G109_LPLU_CTRL);
    if (!active) {
        value &= ~VESK_G109_LPLU_D3;
    } else {
        // The D3 bit is set only when the advertisement equals one of the listed sets. Otherwise
        // the register is written back as it was read and the call still returns VESK_OK.
        for (u16 advertised : kD3LpluAdvertisements) {
            if (hw->phy.autoneg_advertised == advertised) {
                value |= VESK_G109_LPLU_D3;
            }
        }
    }
    vesk_write_reg(hw, VESK_G109_LPLU_CTRL, value);
    return VESK_OK;
}

// Manageability keeps the PHY powered while it uses the port, and firmware may block PHY changes.
void vesk_power_down_phy_g109(vesk_hw* hw) {
    // Without a way to ask whether the PHY is blocked, it stays powered.
    if (hw->phy.ops.check_reset_block == nullptr) {
        return;
    }
    if (vesk_check_mng_mode(hw) || hw->phy.ops.check_reset_block(hw) != VESK_OK) {
        return;
    }
    vesk_power_down_phy_copper(hw);
}

// ---- hardware bits, reset, initialisation -----------------------------------------------------------------

void vesk_initialize_hw_bits_g109(vesk_hw* hw) {
    VESK_ENTER();
    // Leaves the whole set of fixed bits untouched when the caller asked for that.
    if (hw->mac.skip_hw_bits) {
        return;
    }
    const vesk_mac_type type = hw->mac.type;
    SetBits(hw, VESK_TX_DESC_CTRL, 0, VESK_TXDCTL_BIT22);
    SetBits(hw, VESK_TX_DESC_CTRL1, 0, VESK_TXDCTL_BIT22);

    // For the g111 nothing is set, but the write below still clears bits 30:27.
    u32 set = 0;
    if (IsG109Or110(hw)) {
        set = VESK_G109_TARC0_SET_G109;
    } else if (IsG112Or113(hw)) {
        set = VESK_G109_TARC0_SET_G112;
    }
    SetBits(hw, VESK_TARC0, VESK_TARC0_CLEAR_30_27, set);

    if (IsG109Or110(hw)) {
        // Bit 28 is not fixed like the others: the helper derives it from the transmit control
        // register, so the value passes through it before the single write.
        const u32 tarc1 = (vesk_read_reg(hw, VESK_TARC1) & ~VESK_G109_TARC1_CLEAR) | VESK_G109_TARC1_SET;
        vesk_write_reg(hw, VESK_TARC1, vesk_tarc1_bit28_from_tctl(hw, tarc1));
    }
    if (IsG111To113(hw)) {
        SetBits(hw, VESK_CTRL, VESK_G109_CTRL_BIT29, 0);
        SetBits(hw, VESK_CTRL_EXT, VESK_G109_CTRL_EXT_BIT23, VESK_G109_CTRL_EXT_BIT22);
    }
    if (type == vesk_g109) {
        SetBits(hw, VESK_G109_REG_1100, 0, VESK_G109_REG_1100_BIT0);
    }
    if (IsG109Or110(hw)) {
        SetBits(hw, VESK_CTRL_EXT, VESK_G109_CTRL_EXT_BIT19, 0);
    }
    if (IsG109Or110(hw) || type == vesk_g111) {
        SetBits(hw, VESK_RFCTL, 0, VESK_RFCTL_BITS_17_16);
    }
    if (IsG112Or113(hw)) {
        SetBits(hw, VESK_PCIE_CTRL, 0, VESK_G109_PCIE_CTRL_BIT22);
        SetBits(hw, VESK_G109_REG_5B64, 0, VESK_G109_REG_5B64_BIT0);
    }
}

s32 vesk_reset_hw_g109(vesk_hw* hw) {
    VESK_ENTER();
    const vesk_mac_type type = hw->mac.type;
    // A failure is only logged. The reset is the way out of a stuck device, so it goes ahead.
    if (vesk_disable_pcie_master_generic(hw) != VESK_OK) {
        VESK_MSG("PCI-E Master disable polling has failed.\n");
    }

    VESK_MSG("Masking off all interrupts\n");
    // Interrupts are masked and both directions stopped before the reset; the flush pushes these
    // writes out and the 10 ms let running transfers end.
    vesk_write_reg(hw, VESK_INT_MASK_CLEAR, VESK_INT_MASK_ALL);
    vesk_write_reg(hw, VESK_RCTL, 0);
    SetBits(hw, VESK_TX_CTRL, VESK_TX_CTRL_ENABLE, 0);
    vesk_write_flush(hw);
    HwaDelayMilliseconds(10);

    // Starts as a failure, so types that take no semaphore here skip the release. The reset goes
    // ahead even if the semaphore was not obtained, and then nothing is released, since it is not
    // held.
    s32 ownership = VESK_E_PHY;
    if (type == vesk_g111) {
        ownership = vesk_get_hw_semaphore_g111(hw);
    } else if (IsG112Or113(hw)) {
        ownership = vesk_get_hw_semaphore_g112(hw);
    }

    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    VESK_MSG("Issuing a global reset to MAC\n");
    vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_DEVICE_RESET);

    if (ownership == VESK_OK) {
        if (type == vesk_g111) {
            vesk_put_hw_semaphore_g111(hw);
        } else {
            vesk_put_hw_semaphore_g112(hw);
        }
    }

    if (hw->nvm.type == vesk_nvm_flash_hw) {
        HwaDelayMicroseconds(10);
        SetBits(hw, VESK_CTRL_EXT, 0, VESK_CTRL_EXT_EE_RST);
        vesk_write_flush(hw);
    }

    // The device loads its settings from NVM after the reset. Nothing below may touch registers
    // before that is over, so a timeout ends the routine here.
    s32 status = vesk_get_auto_rd_done_generic(hw);
    if (status != VESK_OK) {
        return status;
    }

    // The two qep types drop the EEPROM request and grant bits; the others wait a further 25 ms.
    if (IsG109Or110(hw)) {
        SetBits(hw, VESK_EEC, VESK_G109_EECD_REQ_GNT_BITS, 0);
    } else {
        HwaDelayMilliseconds(25);
    }

    // The reset may have undone the earlier mask, so it is written again. ICR is then read to drop
    // pending causes, and its value is not needed.
    vesk_write_reg(hw, VESK_INT_MASK_CLEAR, VESK_INT_MASK_ALL);
    (void)vesk_read_reg(hw, VESK_ICR);

    // The order counts: the alternate address is dealt with first, then the local address flag is
    // set, which also writes mac.addr into the last receive address entry.
    if (type == vesk_g109) {
        status = vesk_check_alt_mac_addr_generic(hw);
        if (status != VESK_OK) {
            return status;
        }
        vesk_set_laa_state_g109(hw, true);
    }
    if (hw->phy.media_type == vesk_media_type_internal_serdes) {
        // The state machine must start from down, as the reset ended any link that it still
        // remembers.
        hw->mac.serdes_state = VESK_SERDES_LINK_DOWN;
    }
    return VESK_OK;
}

s32 vesk_init_hw_g109(vesk_hw* hw) {
    VESK_ENTER();
    const vesk_mac_type type = hw->mac.type;
    vesk_initialize_hw_bits_g109(hw);

    // The LED is not essential, so a failure is logged and initialisation goes on.
    if (vesk_id_led_init(hw) != VESK_OK) {
        VESK_MSG("Error initializing identification LED\n");
    }

    VESK_MSG("Initializing the IEEE VLAN\n");
    vesk_clear_vfta(hw);

    u16 rarCount = hw->mac.rar_count;
    // With a local address in use, 15 becomes 14, so vesk_init_rx_addrs_generic is not given the
    // last entry, index 14, which vesk_set_laa_state_g109 wrote.
    if (vesk_get_laa_state_g109(hw) && rarCount > 0) {
        rarCount--;
    }
    vesk_init_rx_addrs_generic(hw, rarCount);

    VESK_MSG("Zeroing the MTA\n");
    for (u32 i = 0; i < hw->mac.mta_size; i++) {
        vesk_write_reg_array(hw, VESK_MCAST_TABLE, i, 0);
    }

    // The result is kept, not acted on: the descriptor control and counter steps below run even
    // when link set-up fails, and the caller gets the status at the end.
    const s32 status = vesk_setup_link(hw);

    // Bit 22 is among the fixed hardware bits, so it is set again together with the new fields.
    SetBits(hw, VESK_TX_DESC_CTRL, VESK_TX_DESC_CTRL_CLEAR, VESK_TX_DESC_CTRL_SET | VESK_TXDCTL_BIT22);
    if (IsG109Or110(hw)) {
        SetBits(hw, VESK_TX_DESC_CTRL1, VESK_TX_DESC_CTRL_CLEAR, VESK_TX_DESC_CTRL_SET | VESK_TXDCTL_BIT22);
    } else {
        if (type == vesk_g111) {
            (void)vesk_enable_tx_pkt_filtering_generic(hw);
        }
        SetBits(hw, VESK_PCIE_CTRL, 0, VESK_G109_PCIE_CTRL_BIT27);
    }

    // Comes last, so that events during link set-up do not show in the statistics.
    vesk_clear_hw_cntrs_g109(hw);
    return status;
}

void vesk_clear_hw_cntrs_g109(vesk_hw* hw) {
    VESK_ENTER();
    vesk_clear_hw_cntrs_legacy(hw, vesk_stat_groups_abcd);
}

// ---- VLAN filter, manageability, LEDs, addresses ----------------------------------------------------------

void vesk_clear_vfta_g109(vesk_hw* hw) {
    VESK_ENTER();
    // One past the last index, so no entry matches in the loop unless a VLAN is found below. An id
    // of 0 means there is none to keep.
    u32 keepEntry = VESK_VLAN_TABLE_SIZE; // none
    u32 keepBit = 0;
    const u16 vlan = hw->dhcp_cookie.vlan_id;
    if (IsG111To113(hw) && vlan != 0) {
        // Each entry holds 32 VLANs. For id 100 the entry is 100 >> 5 = 3 and the bit 100 & 31 =
        // 4, so entry 3 is written as 0x10. Its other 31 VLANs are cleared along with the rest.
        keepEntry = (vlan >> 5) & 0x7F;
        keepBit = 1u << (vlan & 0x1F);
    }
    for (u32 i = 0; i < VESK_VLAN_TABLE_SIZE; i++) {
        vesk_write_reg_array(hw, VESK_VLAN_TABLE, i, i == keepEntry ? keepBit : 0);
        vesk_write_flush(hw);
    }
}

bool vesk_check_mng_mode_g112(vesk_hw* hw) {
    VESK_ENTER();
    u16 word = 0;
    // A failed NVM read counts as no manageability, the same answer as an empty mode field.
    if (hw->nvm.ops.read == nullptr || hw->nvm.ops.read(hw, VESK_G109_NVM_MNG_MODE, 1, &word) != VESK_OK) {
        return false;
    }
    return (word & VESK_G109_NVM_MNG_MODE_MASK) != 0;
}

s32 vesk_led_on_g112(vesk_hw* hw) {
    VESK_ENTER();
    u32 value = hw->mac.led_ctrl_on;
    // With the link up the prepared value goes out unchanged. With it down, every LED whose byte
    // is exactly the on mode also gets the invert bits; a byte with anything else in it is left
    // alone. LED 2, for example, is compared and changed at bits 23:16.
    if ((vesk_read_reg(hw, VESK_STATUS) & VESK_STATUS_LINK_UP) == 0) {
        for (u32 i = 0; i < 4; i++) {
            if (((hw->mac.led_ctrl_on >> (8 * i)) & 0xFF) == VESK_G109_LED_MODE_ON) {
                value |= static_cast<u32>(VESK_G109_LED_IVRT_BYTE) << (8 * i);
            }
        }
    }
    vesk_write_reg(hw, VESK_LED_CTRL, value);
    return VESK_OK;
}

bool vesk_get_laa_state_g109(vesk_hw* hw) {
    VESK_ENTER();
    // The type test comes first, so the g109 field is not consulted for the other types.
    return hw->mac.type == vesk_g109 && hw->chip_data.g109.local_address_state;
}

void vesk_set_laa_state_g109(vesk_hw* hw, bool state) {
    VESK_ENTER();
    if (hw->mac.type != vesk_g109) {
        return;
    }
    hw->chip_data.g109.local_address_state = state;
    // Writes the address to the last entry, index 14 of 15. Clearing the state only drops the flag
    // and leaves the entry as it is.
    if (state && hw->mac.rar_count > 0) {
        (void)vesk_rar_set(hw, hw->mac.addr, static_cast<u32>(hw->mac.rar_count - 1));
    }
}

s32 vesk_read_mac_addr_g109(vesk_hw* hw) {
    VESK_ENTER();
    // The alternate address is checked before the generic read, and a failure there stops the
    // read, so mac.addr is not filled by this call.
    if (hw->mac.type == vesk_g109) {
        const s32 status = vesk_check_alt_mac_addr_generic(hw);
        if (status != VESK_OK) {
            return status;
        }
    }
    return vesk_read_mac_addr_generic(hw);
}

bool vesk_check_phy_g112(vesk_hw* hw) {
    VESK_ENTER();
    u16 value = 0;
    // True needs both signs: register 21 reading 0xFFFF, then a low byte of 0xFF in register 10.
    // After the first, 0x12FF gives true and 0x12FE false. A failed read gives false.
    if (ReadPhy(hw, kG112PhyCheckReg, &value) != VESK_OK || value != 0xFFFF) {
        return false;
    }
    if (ReadPhy(hw, kG112PhyCheckReg2, &value) != VESK_OK) {
        return false;
    }
    return (value & 0x00FF) == 0x00FF;
}

// ---- link ----------------------------------------------------------------------------------------------

s32 vesk_setup_link_g109(vesk_hw* hw) {
    VESK_ENTER();
    // Turns the default into full flow control before the generic routine sees it; an explicit
    // choice by the caller is kept, and the g109 and g110 pass the default on.
    if (IsG111To113(hw) && hw->fc.wanted_mode == vesk_fc_default) {
        hw->fc.wanted_mode = vesk_fc_full;
    }
    return vesk_setup_link_generic(hw);
}

s32 vesk_setup_copper_link_g109(vesk_hw* hw) {
    VESK_ENTER();
    // The MAC must take speed and duplex from the PHY, so the force bits are cleared before the
    // PHY is set up. This has already happened when an unknown PHY type returns VESK_E_PHY.
    SetBits(hw, VESK_CTRL, VESK_CTRL_FORCE_SPEED | VESK_CTRL_FORCE_DUPLEX, VESK_CTRL_SET_LINK_UP);
    s32 status;
    switch (hw->phy.type) {
    case vesk_phy_m88:
    case vesk_phy_qox:
        status = vesk_copper_link_setup_m88(hw);
        break;
    case vesk_phy_qep_2:
        status = vesk_copper_link_setup_qep(hw);
        break;
    default:
        return VESK_E_PHY;
    }
    if (status != VESK_OK) {
        return status;
    }
    return vesk_setup_copper_link_generic(hw);
}

s32 vesk_setup_fiber_serdes_link_g109(vesk_hw* hw) {
    VESK_ENTER();
    if (IsG109Or110(hw)) {
        // Has to precede the generic set-up, which starts the link.
        vesk_write_reg(hw, VESK_G109_SERDES_CTRL, VESK_G109_SERDES_CTRL_VALUE);
    }
    return vesk_setup_fiber_serdes_link_generic(hw);
}

s32 vesk_check_for_serdes_link_g109(vesk_hw* hw) {
    VESK_ENTER();
    vesk_mac_state& mac = hw->mac;
    // CTRL and STATUS are sampled once, and the whole call decides on that snapshot; the CTRL
    // writes below build on it too. RXCW is read twice, 10 us apart, and the second value counts.
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    const u32 status = vesk_read_reg(hw, VESK_STATUS);
    u32 rxcw = vesk_read_reg(hw, VESK_RXCW);
    HwaDelayMicroseconds(kSerdesSampleUs);
    rxcw = vesk_read_reg(hw, VESK_RXCW);
    const bool linkUp = (status & VESK_STATUS_LINK_UP) != 0;
    const bool sync = (rxcw & VESK_RX_CONFIG_SYNC) != 0;
    const bool invalid = (rxcw & VESK_RX_CONFIG_INVALID) != 0;
    const bool configWords = (rxcw & VESK_RX_CONFIG_CONFIG) != 0;

    // Each call makes at most one transition, so a port that is down needs at least three calls:
    // one to start negotiating, one to complete or force the link. A negotiating partner leads to
    // AUTONEG_COMPLETE, a silent one to FORCED_UP.
    if (sync && !invalid) {
        switch (mac.serdes_state) {
        case VESK_SERDES_LINK_AUTONEG_COMPLETE:
            // Only the state changes here; auto-negotiation was never switched off, so no register
            // has to be restored.
            if (!linkUp) {
                mac.serdes_link_up = false;
                mac.serdes_state = VESK_SERDES_LINK_AUTONEG_PROGRESS;
                VESK_MSG("AN_UP     -> AN_PROG\n");
            } else {
                mac.serdes_link_up = true;
            }
            break;
        case VESK_SERDES_LINK_FORCED_UP:
            // The partner negotiates again: go back to auto-negotiation.
            if (configWords) {
                vesk_write_reg(hw, VESK_TXCW, mac.tx_config_word);
                vesk_write_reg(hw, VESK_CTRL, ctrl & ~VESK_CTRL_SET_LINK_UP);
                mac.serdes_link_up = false;
                mac.serdes_state = VESK_SERDES_LINK_AUTONEG_PROGRESS;
                VESK_MSG("FORCED_UP -> AN_PROG\n");
            } else {
                mac.serdes_link_up = true;
            }
            break;
        case VESK_SERDES_LINK_AUTONEG_PROGRESS:
            if (configWords) {
                if (linkUp) {
                    mac.serdes_link_up = true;
                    mac.serdes_state = VESK_SERDES_LINK_AUTONEG_COMPLETE;
                    VESK_MSG("AN_PROG   -> AN_UP\n");
                } else {
                    // Configuration words arrive but the link did not come up. From down, the next
                    // synchronised call rewrites TXCW and starts over.
                    mac.serdes_state = VESK_SERDES_LINK_DOWN;
                    VESK_MSG("AN_PROG   -> DOWN\n");
                }
            } else {
                // Synchronised without /C/: the partner does not negotiate, so force the link.
                vesk_write_reg(hw, VESK_TXCW, mac.tx_config_word & ~VESK_TX_CONFIG_AUTONEG);
                vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_SET_LINK_UP | VESK_CTRL_FULL_DUPLEX);
                // Flow control is settled before the link is declared up. If it fails, the state
                // stays at AUTONEG_PROGRESS and the next call goes through this step again.
                const s32 fc = vesk_config_fc_after_link_up_generic(hw);
                if (fc != VESK_OK) {
                    VESK_MSG("Error config flow control\n");
                    return fc;
                }
                mac.serdes_link_up = true;
                mac.serdes_state = VESK_SERDES_LINK_FORCED_UP;
                VESK_MSG("AN_PROG   -> FORCED_UP\n");
            }
            break;
        // Handles the down state: restores the full configuration word and removes the forced
        // link, which undoes what FORCED_UP may have left in the registers.
        default:
            vesk_write_reg(hw, VESK_TXCW, mac.tx_config_word);
            vesk_write_reg(hw, VESK_CTRL, ctrl & ~VESK_CTRL_SET_LINK_UP);
            mac.serdes_link_up = false;
            mac.serdes_state = VESK_SERDES_LINK_AUTONEG_PROGRESS;
            VESK_MSG("DOWN      -> AN_PROG\n");
            break;
        }
        return VESK_OK;
    }

    // Lost synchronisation means down from any state. The registers stay as they are until
    // synchronisation returns and the default case above resets them.
    if (!sync) {
        mac.serdes_link_up = false;
        mac.serdes_state = VESK_SERDES_LINK_DOWN;
        VESK_MSG("ANYSTATE  -> DOWN\n");
        return VESK_OK;
    }
    // Synchronised but with invalid symbols: give the receiver a few samples to settle.
    for (u32 i = 0; i < kSerdesInvalidSamples; i++) {
        HwaDelayMicroseconds(kSerdesSampleUs);
        rxcw = vesk_read_reg(hw, VESK_RXCW);
        const u32 syncAndConfig = VESK_RX_CONFIG_SYNC | VESK_RX_CONFIG_CONFIG;
        // A sample fails if it has invalid symbols without both synchronisation and configuration
        // words. Synchronised, invalid and with configuration words passes, as the partner is then
        // negotiating.
        if ((rxcw & syncAndConfig) != syncAndConfig && (rxcw & VESK_RX_CONFIG_INVALID) != 0) {
            mac.serdes_link_up = false;
            mac.serdes_state = VESK_SERDES_LINK_DOWN;
            VESK_MSG("ANYSTATE  -> DOWN\n");
            return VESK_OK;
        }
    }
    const u32 txcw = vesk_read_reg(hw, VESK_TXCW);
    // All five samples passed, about 50 us in total, so negotiation is switched on again. The bit
    // is added to what TXCW holds now, and not taken from mac.tx_config_word.
    vesk_write_reg(hw, VESK_TXCW, txcw | VESK_TX_CONFIG_AUTONEG);
    mac.serdes_state = VESK_SERDES_LINK_AUTONEG_PROGRESS;
    mac.serdes_link_up = false;
    VESK_MSG("ANYSTATE  -> AN_PROG\n");
    return VESK_OK;
}
