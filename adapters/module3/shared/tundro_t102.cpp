// The second-generation controller (t102): reset, start, PHY choice and the operation filler.
#include "tundro_t102.h"

#include "devicegen_i.h"
#include "hwaprim.h"
#include "tundro_api.h"
#include "tundro_blocks.h"
#include "tundro_bypass_sdp.h"
#include "tundro_common.h"
#include "tundro_hic.h"
#include "tundro_i2c.h"
#include "tundro_mbx.h"
#include "tundro_phy.h"
#include "tundro_regs.h"
#include "tundro_sfp.h"
#include "tundro_t102_link.h"
#include "tundro_thermal.h"

namespace {

// Both the filler and each reset set the count to this value; the reset needs it as a fresh start,
// because it may take one entry away again.
constexpr u32 kRarCount = 128;
constexpr u32 kRarEnable = 0x80000000u;
constexpr u32 kAllPools = 0xFFFFFFFFu;
// tundro_get_user_priority_map_generic writes this many bytes, so its caller's map must hold at
// least eight.
constexpr u32 kUserPriorities = 8;

// These are the same three PHY types that tundro_get_media_type_t102 reports as copper before it
// looks at the device id. A type added to one list belongs in the other too, or the media type and
// the physical layers will disagree.
bool IsCopperPhy(u32 type) {
    return type == tundro_phy_tn || type == tundro_phy_copper_int || type == tundro_phy_generic_copper;
}

// One pass of the MAC reset: the link reset, or the device reset while a link is up unless a full reset
// is forced; TUNDRO_ERR_RESET_FAILED when the bits do not clear.
s32 ResetPass(tundro_hw* hw) {
    // The link reset is the default; with force_full_reset set the link state is not even read, so
    // the link reset is what gets written.
    u32 bit = TUNDRO_CTRL_LNK_RST;
    if (!hw->force_full_reset) {
        u32 speed = 0;
        // Starts false and the check's status is ignored, so a check that stores nothing ends in
        // the link reset.
        bool up = false;
        (void)tundro_check_link(hw, &speed, &up, false);
        if (up)
            bit = TUNDRO_CTRL_RST;
    }
    // ORing into the current value keeps the other control bits as they were.
    tundro_write_reg(hw, TUNDRO_CTRL, tundro_read_reg(hw, TUNDRO_CTRL) | bit);
    tundro_write_flush(hw);
    s32 status = TUNDRO_ERR_RESET_FAILED;
    // Gives up after ten reads, about 10 us. Both reset bits have to read clear, whichever of them
    // was set above.
    for (u32 i = 0; i < TUNDRO_T102_RESET_POLLS; ++i) {
        HwaDelayMicroseconds(1);
        if ((tundro_read_reg(hw, TUNDRO_CTRL) & (TUNDRO_CTRL_RST | TUNDRO_CTRL_LNK_RST)) == 0) {
            status = TUNDRO_SUCCESS;
            break;
        }
    }
    if (status != TUNDRO_SUCCESS)
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Reset polling failed to complete.\n",
                            "tundro_reset_hw_t102");
    // The pause also follows a failed poll, because the caller only records the failure and goes
    // on to read and write link registers.
    HwaDelayMilliseconds(TUNDRO_T102_RESET_SETTLE_MS);
    return status;
}

// After the first reset the link settings saved then come back (a link-mode change made by the link
// set-up lasts until the next reset).
s32 RestoreLinkSettings(tundro_hw* hw, u32 link_mode) {
    // Runs after the reset passes, so this is the value the hardware came back with. link_mode is
    // the mode that was in force before them.
    const u32 autoc = tundro_read_reg(hw, TUNDRO_AUTOC);
    u32 autoc2 = tundro_read_reg(hw, TUNDRO_AUTOC2);
    // Cleared in the local copy as well as in the register, so that the value saved below does not
    // carry the disable bits into later restores.
    if (autoc2 & TUNDRO_AUTOC2_LINK_DISABLE_MASK) {
        autoc2 &= ~TUNDRO_AUTOC2_LINK_DISABLE_MASK;
        tundro_write_reg(hw, TUNDRO_AUTOC2, autoc2);
        tundro_write_flush(hw);
    }
    // The first reset only records what it finds. From then on tundro_get_link_capabilities_t102
    // and tundro_setup_mac_link_t102 take the saved value, not the live register, as the port's
    // own abilities.
    if (!hw->mac.saved_link_settings_valid) {
        hw->mac.saved_autoneg_ctrl = autoc;
        hw->mac.saved_autoneg_ctrl2 = autoc2;
        hw->mac.saved_link_settings_valid = true;
        return TUNDRO_SUCCESS;
    }
    // A link the firmware or a low-power setting keeps stays in the mode it ran in.
    if ((hw->phy.multispeed_fiber && tundro_mng_enabled(hw)) || hw->keep_link_in_low_power)
        hw->mac.saved_autoneg_ctrl = (hw->mac.saved_autoneg_ctrl & ~TUNDRO_AUTOC_LMS_MASK) | link_mode;
    // Skipped when the register already matches, since the t102 write also restarts the link
    // pipeline. The last argument says that the caller holds no resource, so the writer takes and
    // releases it where needed. A failure here leaves AUTOC2 unrestored.
    if (hw->mac.saved_autoneg_ctrl != autoc) {
        const s32 status = hw->mac.ops.write_autoneg_ctrl != NULL
                               ? hw->mac.ops.write_autoneg_ctrl(hw, hw->mac.saved_autoneg_ctrl, false)
                               : TUNDRO_NOT_IMPLEMENTED;
        if (status != TUNDRO_SUCCESS)
            return status;
    }
    // Only the bits under TUNDRO_AUTOC2_UPPER_MASK are compared and put back; the rest keep the
    // value they have after the reset.
    if ((hw->mac.saved_autoneg_ctrl2 & TUNDRO_AUTOC2_UPPER_MASK) != (autoc2 & TUNDRO_AUTOC2_UPPER_MASK)) {
        autoc2 =
            (hw->mac.saved_autoneg_ctrl2 & TUNDRO_AUTOC2_UPPER_MASK) | (autoc2 & ~TUNDRO_AUTOC2_UPPER_MASK);
        tundro_write_reg(hw, TUNDRO_AUTOC2, autoc2);
    }
    return TUNDRO_SUCCESS;
}

} // namespace

// ---- reset and start --------------------------------------------------------------------------------------

s32 tundro_reset_hw_t102(tundro_hw* hw) {
    // The order is stop, PHY and module, MAC reset, link settings, addresses. A failed stop
    // returns before anything is reset, while a PHY or module failure is only remembered in status
    // and the MAC reset still runs.
    TUNDRO_ENTER();
    s32 status = tundro_stop_adapter(hw);
    if (status != TUNDRO_SUCCESS)
        return status;
    tundro_clear_tx_pending(hw);

    // In the filler's set-up this slot holds tundro_init_phy_ops_t102, which identifies the PHY or
    // module and may empty the reset slot tested below. An empty init slot counts as success.
    status = hw->phy.ops.init != NULL ? hw->phy.ops.init(hw) : TUNDRO_SUCCESS;
    // The module set-up's result replaces the one from the PHY init. The flag is dropped even when
    // the set-up fails, so the next reset does not repeat it unless something sets the flag again.
    if (hw->phy.sfp_setup_needed) {
        status = hw->mac.ops.setup_sfp != NULL ? hw->mac.ops.setup_sfp(hw) : TUNDRO_NOT_IMPLEMENTED;
        hw->phy.sfp_setup_needed = false;
    }
    // Has to come after the init and the module set-up, because both can set the reset slot to
    // NULL once a module is known.
    if (!hw->phy.reset_disable && hw->phy.ops.reset != NULL)
        (void)hw->phy.ops.reset(hw);

    // Must be read before the reset passes, which can change the register; RestoreLinkSettings
    // needs the old mode for a link that has to keep running.
    const u32 link_mode = tundro_read_reg(hw, TUNDRO_AUTOC) & TUNDRO_AUTOC_LMS_MASK;
    // Normally one pass. A failure in any pass stays in status, even if a later pass succeeds.
    for (;;) {
        if (ResetPass(hw) != TUNDRO_SUCCESS)
            status = TUNDRO_ERR_RESET_FAILED;
        // A master disable that did not finish asks for a second reset.
        if ((hw->mac.flags & TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED) == 0)
            break;
        // Cleared before the next pass, so one request gives one extra reset and the loop can end.
        hw->mac.flags &= u8(~TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED);
    }

    // A failed restore is returned in place of the earlier status and skips the address set-up
    // below.
    const s32 restored = RestoreLinkSettings(hw, link_mode);
    if (restored != TUNDRO_SUCCESS)
        return restored;

    (void)tundro_get_mac_addr(hw, hw->mac.perm_addr);
    // Set again on each reset because the SAN step below lowers it. Without this line the count
    // would shrink by one per reset: 128, 127, 126 and so on.
    hw->mac.num_rar_entries = kRarCount;
    (void)tundro_init_rx_addrs(hw);
    (void)tundro_get_san_mac_addr(hw, hw->mac.san_addr);
    // A valid SAN address takes the last receive-address entry, which is then no longer handed out.
    if (tundro_validate_mac_addr(hw->mac.san_addr) == TUNDRO_SUCCESS) {
        // With 128 entries the SAN address goes to index 127, and the count then drops to 127,
        // which leaves indexes 0 to 126 for other addresses. The index must be computed before the
        // count is lowered.
        hw->mac.san_mac_rar_index = u8(hw->mac.num_rar_entries - 1);
        (void)tundro_set_rar(hw, hw->mac.san_mac_rar_index, hw->mac.san_addr, 0, kRarEnable);
        (void)tundro_clear_vqpool(hw, hw->mac.san_mac_rar_index, kAllPools);
        hw->mac.num_rar_entries -= 1;
    }
    (void)tundro_get_wwn_prefix(hw, &hw->mac.wwnn_prefix, &hw->mac.wwpn_prefix);
    // The address and name-prefix results are ignored above, so this reports the PHY init, the
    // module set-up or a MAC reset that timed out.
    return status;
}

// Runs the generic start and then the steps of the second generation; a failure in either returns
// at once and leaves autotry_restart as it was. tundro_flap_tx_laser_multispeed_fiber uses that
// flag up.
s32 tundro_start_hw_t102(tundro_hw* hw) {
    TUNDRO_ENTER();
    s32 status = tundro_start_hw_generic(hw);
    if (status != TUNDRO_SUCCESS)
        return status;
    status = tundro_start_hw_gen2(hw);
    if (status != TUNDRO_SUCCESS)
        return status;
    // The next multispeed attempt flaps the laser so that the partner sees a new link.
    hw->mac.autotry_restart = true;
    return TUNDRO_SUCCESS;
}

// Installed by the filler when revision_id is 0. The results of the identification and of the
// clearing calls are ignored, so this start reports success whatever they return.
s32 tundro_start_hw_rev_0_t102(tundro_hw* hw) {
    hw->phy.media_type = tundro_get_media_type(hw);
    (void)(hw->phy.ops.identify != NULL ? hw->phy.ops.identify(hw) : TUNDRO_NOT_IMPLEMENTED);
    (void)tundro_init_rx_addrs(hw);
    (void)tundro_clear_vfta(hw);
    (void)tundro_clear_hw_cntrs(hw);
    // Read, modify and write, so that the other extended control bits survive.
    tundro_write_reg(hw, TUNDRO_CTRL_EXT, tundro_read_reg(hw, TUNDRO_CTRL_EXT) | TUNDRO_CTRL_EXT_NS_DIS);
    tundro_write_flush(hw);
    tundro_write_reg(hw, TUNDRO_REG_2F08, 0);
    tundro_write_flush(hw);
    // TXQSEL selects the queue that the following TXRATE write applies to, so the two writes have
    // to stay paired and in this order. The loop leaves a rate value of 0 for each of the
    // max_tx_queues queues.
    for (u32 i = 0; i < hw->mac.max_tx_queues; ++i) {
        tundro_write_reg(hw, TUNDRO_TXQSEL, i);
        tundro_write_reg(hw, TUNDRO_TXRATE, 0);
    }
    tundro_write_flush(hw);
    // The current word is read first so that the write adds the revision-0 bits without losing the
    // others.
    const u16 control = tundro_read_pci_cfg_word(hw, TUNDRO_PCI_DEVICE_CONTROL2);
    (void)_HwaWritePciConfigWord(hw->back, TUNDRO_PCI_DEVICE_CONTROL2,
                                 u16(control | TUNDRO_PCI_DEVICE_CONTROL2_REV0_BITS));
    // Set here because this path does not go through tundro_start_hw_generic.
    hw->adapter_stopped = false;
    return TUNDRO_SUCCESS;
}

// ---- PHY --------------------------------------------------------------------------------------------------

s32 tundro_identify_phy_t102(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The port's PHY semaphore bit is chosen from the LAN id on the first identification, which may
    // run before anything else has read the port number.
    if (hw->mac.ops.set_lan_id != NULL)
        hw->mac.ops.set_lan_id(hw);
    // A PHY is looked for first and a module second. Where the media type is copper there is no
    // cage to try, so the PHY's failure is final.
    s32 status = tundro_identify_phy_generic(hw);
    if (status != TUNDRO_SUCCESS) {
        if (tundro_get_media_type(hw) == tundro_media_type_copper)
            return status;
        status = tundro_identify_module_generic(hw);
    }
    // Nothing found is not an error: an empty cage gives type none and success, so the reset that
    // calls this through the init slot does not fail for want of a module.
    if (hw->phy.type == tundro_phy_unknown) {
        hw->phy.type = tundro_phy_none;
        return TUNDRO_SUCCESS;
    }
    // Checked apart from status, so an unsupported module is reported with this code whatever the
    // identification returned.
    if (hw->phy.type == tundro_phy_sfp_unsupported)
        return TUNDRO_ERR_SFP_NOT_SUPPORTED;
    return status;
}

// Reached through the phy init slot during a reset. Identification comes first, since the link
// operations, the reset slot and the copper overrides are all chosen from what it finds. Its
// failure does not stop the rest: the slots are filled anyway and the status is returned at the
// end.
s32 tundro_init_phy_ops_t102(tundro_hw* hw) {
    TUNDRO_ENTER();
    tundro_phy_ops* phy = &hw->phy.ops;
    tundro_mac_ops* mac = &hw->mac.ops;
    if (hw->device_id == TUNDRO_DEV_ID_T102_17) {
        // Both ports of this QSFP+ board share the module bus: SDP0 asks for it (an output), SDP1
        // reads the grant (an input), neither in its native function.
        hw->phy.qsfp_shared_i2c_bus = true;
        u32 esdp = tundro_read_reg(hw, TUNDRO_ESDP);
        // Level, function and direction are changed in one local value and written once, so the
        // pins never pass through a half-configured state. SDP0 becomes an output with its level
        // bit clear.
        esdp &=
            ~(TUNDRO_ESDP_SDP0 | TUNDRO_ESDP_SDP0_NATIVE | TUNDRO_ESDP_SDP1_NATIVE | TUNDRO_ESDP_SDP1_DIR);
        esdp |= TUNDRO_ESDP_SDP0_DIR;
        tundro_write_reg(hw, TUNDRO_ESDP, esdp);
        tundro_write_flush(hw);
        // Installed before the identification below, so that module accesses it makes through
        // these slots already use the t102 versions.
        phy->read_i2c_byte = tundro_read_i2c_byte_t102;
        phy->write_i2c_byte = tundro_write_i2c_byte_t102;
    }
    const s32 status = phy->identify != NULL ? phy->identify(hw) : TUNDRO_NOT_IMPLEMENTED;
    // Has to follow the identification, because the choice depends on the PHY type and on
    // multispeed_fiber. The filler's earlier call was made without that knowledge.
    tundro_init_mac_link_ops_t102(hw);
    // Once a module has been recognised there is no PHY reset to run, and an empty slot makes
    // tundro_reset_hw_t102 skip it.
    if (hw->phy.sfp_type != TUNDRO_SFP_TYPE_UNKNOWN)
        phy->reset = NULL;
    // Must stay after tundro_init_mac_link_ops_t102, which also writes setup_link and would
    // otherwise undo the copper choice.
    if (tundro_get_media_type(hw) == tundro_media_type_copper) {
        mac->setup_link = tundro_setup_copper_link_t102;
        mac->get_link_capabilities = tundro_get_copper_link_capabilities_generic;
    }
    // Only these two types get special entries; for other PHYs the slots stay as they were filled
    // before.
    if (hw->phy.type == tundro_phy_tn) {
        phy->setup_link = tundro_setup_phy_link_tnx;
        phy->check_link = tundro_check_phy_link_tnx;
        phy->get_firmware_version = tundro_get_phy_firmware_version_tnx;
    } else if (hw->phy.type == tundro_phy_copper_int) {
        phy->get_firmware_version = tundro_get_phy_firmware_version_generic;
    }
    return status;
}

// Answers from three sources in turn: the PHY's ability register for copper, the link mode in
// AUTOC for backplane types, and the module for serial or 1G links that the MAC registers do not
// settle.
u64 tundro_get_supported_physical_layer_t102(tundro_hw* hw) {
    TUNDRO_ENTER();
    const u32 autoc = tundro_read_reg(hw, TUNDRO_AUTOC);
    const u32 autoc2 = tundro_read_reg(hw, TUNDRO_AUTOC2);
    if (hw->phy.ops.identify != NULL)
        (void)hw->phy.ops.identify(hw);

    // Tested ahead of the link mode, because for these PHYs the cable-side abilities are in the
    // PHY itself.
    if (IsCopperPhy(hw->phy.type)) {
        // Starts at 0, so a failed read that stores nothing gives an empty layer set. A PHY with
        // the 10G and 1G bits set yields both layers ORed together.
        u16 ability = 0;
        (void)tundro_read_phy_reg(hw, TUNDRO_MDIO_PHY_EXT_ABILITY, TUNDRO_MDIO_MMD_PMA_PMD, &ability);
        u64 layer = 0;
        if (ability & TUNDRO_MDIO_PHY_10GBASET_ABILITY)
            layer |= TUNDRO_PHYSICAL_LAYER_10GBASE_T;
        if (ability & TUNDRO_MDIO_PHY_1000BASET_ABILITY)
            layer |= TUNDRO_PHYSICAL_LAYER_1000BASE_T;
        if (ability & TUNDRO_MDIO_PHY_100BASETX_ABILITY)
            layer |= TUNDRO_PHYSICAL_LAYER_100BASE_TX;
        return layer;
    }
    switch (autoc & TUNDRO_AUTOC_LMS_MASK) {
    case TUNDRO_AUTOC_LMS_1G_LINK_NO_AN:
    case TUNDRO_AUTOC_LMS_1G_AN:
        // With the 1G PMA/PMD bit set the port is KX or BX; with it clear, what is plugged in
        // decides, so the question goes to the module code.
        if (autoc & TUNDRO_AUTOC_1G_PMA_PMD)
            return TUNDRO_PHYSICAL_LAYER_1000BASE_KX | TUNDRO_PHYSICAL_LAYER_1000BASE_BX;
        return tundro_get_supported_phy_sfp_layer_generic(hw);
    case TUNDRO_AUTOC_LMS_10G_LINK_NO_AN:
        switch (autoc & TUNDRO_AUTOC_10G_PMA_PMD_MASK) {
        case TUNDRO_AUTOC_10G_CX4:
            return TUNDRO_PHYSICAL_LAYER_10GBASE_CX4;
        case TUNDRO_AUTOC_10G_KX4:
            return TUNDRO_PHYSICAL_LAYER_10GBASE_KX4;
        case TUNDRO_AUTOC_10G_XAUI:
            return TUNDRO_PHYSICAL_LAYER_10GBASE_XAUI;
        default:
            return TUNDRO_PHYSICAL_LAYER_UNKNOWN;
        }
    case TUNDRO_AUTOC_LMS_10G_SERIAL:
        // The serial mode covers both KR backplanes and modules; the serial field of AUTOC2 tells
        // them apart.
        if ((autoc2 & TUNDRO_AUTOC2_10G_SERIAL_MASK) == TUNDRO_AUTOC2_10G_KR)
            return TUNDRO_PHYSICAL_LAYER_10GBASE_KR;
        return tundro_get_supported_phy_sfp_layer_generic(hw);
    case TUNDRO_AUTOC_LMS_KX4_KX_KR:
    case TUNDRO_AUTOC_LMS_KX4_KX_KR_1G_AN: {
        // The abilities add up: KX and KR offered together return both layers, and none offered
        // returns 0.
        u64 layer = 0;
        if (autoc & TUNDRO_AUTOC_KX_SUPP)
            layer |= TUNDRO_PHYSICAL_LAYER_1000BASE_KX;
        if (autoc & TUNDRO_AUTOC_KX4_SUPP)
            layer |= TUNDRO_PHYSICAL_LAYER_10GBASE_KX4;
        if (autoc & TUNDRO_AUTOC_KR_SUPP)
            layer |= TUNDRO_PHYSICAL_LAYER_10GBASE_KR;
        return layer;
    }
    default: // SGMII modes
        return TUNDRO_PHYSICAL_LAYER_UNKNOWN;
    }
}

// ---- receive DMA, analog port, EEPROM -------------------------------------------------------------------

s32 tundro_enable_rx_dma_t102(tundro_hw* hw, u32 value) {
    // The security receive path is shut around the change and opened again whether receive is
    // being switched on or off. Only the TUNDRO_RXCTRL_RXEN bit of value counts; the other bits
    // are not written anywhere.
    TUNDRO_ENTER();
    (void)tundro_disable_sec_rx_path(hw);
    if (value & TUNDRO_RXCTRL_RXEN)
        tundro_enable_rx(hw);
    else
        tundro_disable_rx(hw);
    (void)tundro_enable_sec_rx_path(hw);
    return TUNDRO_SUCCESS;
}

s32 tundro_read_analog_reg8_t102(tundro_hw* hw, u32 reg, u8* value) {
    TUNDRO_ENTER();
    // A register beyond the port's 8-bit field would spill into the read strobe.
    if (value == NULL || reg > TUNDRO_ANALOG_REG_MAX) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // The same register carries the request and the answer: the register number goes out with the
    // read strobe, and after the pause the data field of CORECTL holds the byte. The flush makes
    // the pause start after the request has left.
    tundro_write_reg(hw, TUNDRO_CORECTL, (reg << TUNDRO_CORECTL_REG_SHIFT) | TUNDRO_CORECTL_READ);
    tundro_write_flush(hw);
    HwaDelayMicroseconds(TUNDRO_T102_ANALOG_US);
    *value = u8(tundro_read_reg(hw, TUNDRO_CORECTL) & TUNDRO_CORECTL_DATA_MASK);
    return TUNDRO_SUCCESS;
}

s32 tundro_write_analog_reg8_t102(tundro_hw* hw, u32 reg, u8 value) {
    TUNDRO_ENTER();
    // A register beyond the port's 8-bit field would spill into the read strobe.
    if (reg > TUNDRO_ANALOG_REG_MAX) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // Without the read strobe the same layout is a write, with the register number in the upper
    // field and the data in the low byte.
    tundro_write_reg(hw, TUNDRO_CORECTL, (reg << TUNDRO_CORECTL_REG_SHIFT) | value);
    tundro_write_flush(hw);
    HwaDelayMicroseconds(TUNDRO_T102_ANALOG_US);
    return TUNDRO_SUCCESS;
}

namespace {

// The part's kind is known once its parameters have been read.
bool UsesReadRegister(tundro_hw* hw, u32 last_word) {
    // The result is ignored; if the type is still not SPI afterwards, the caller falls back to
    // bit-banging.
    if (hw->eeprom.ops.init_params != NULL)
        (void)hw->eeprom.ops.init_params(hw);
    // last_word is the last word the read touches, not one past it, so 0x3FFF still goes through
    // the register and 0x4000 does not.
    return hw->eeprom.type == tundro_eeprom_spi && last_word <= TUNDRO_T102_EERD_LAST_WORD;
}

} // namespace

// Picks the read method per call; a single word is its own last word.
s32 tundro_read_eeprom_t102(tundro_hw* hw, u16 offset, u16* data) {
    TUNDRO_ENTER();
    if (UsesReadRegister(hw, offset))
        return tundro_read_eerd_generic(hw, offset, data);
    return tundro_read_eeprom_bit_bang_generic(hw, offset, data);
}

// One method serves the whole buffer, with no split at the boundary. Offset 0x3FF0 with 16 words
// ends at 0x3FFF and uses the register, while 17 words end at 0x4000 and are bit-banged. The sum
// is 32 bits wide, so a range past 0xFFFF cannot wrap back to a small number.
s32 tundro_read_eeprom_buffer_t102(tundro_hw* hw, u16 offset, u16 words, u16* data) {
    TUNDRO_ENTER();
    // words 0 leaves the range check to the read itself.
    if (UsesReadRegister(hw, u32(offset) + words - (words != 0 ? 1u : 0u)))
        return tundro_read_eerd_buffer_generic(hw, offset, words, data);
    return tundro_read_eeprom_buffer_bit_bang_generic(hw, offset, words, data);
}

void tundro_get_user_priority_map_generic(tundro_hw* hw, u8* map) {
    // Read once, so that all eight fields come from the same moment. Priority 0 sits in the lowest
    // bits.
    const u32 reg = tundro_read_reg(hw, TUNDRO_RTRUP2TC);
    for (u32 i = 0; i < kUserPriorities; ++i)
        map[i] = u8((reg >> (TUNDRO_RTRUP2TC_UP_SHIFT * i)) & TUNDRO_RTRUP2TC_UP_MASK);
}

// ---- the operation filler ---------------------------------------------------------------------------------

static_assert(TUNDRO_T102_PROTECTED_BLOCKS <= TUNDRO_PROTECTED_BLOCK_ROWS_MAX);
// The array length comes from the macro in the header. More rows than it allows do not compile,
// and fewer would leave zero-filled rows at the end, so the macro and the table have to change
// together.
const tundro_protected_block tundro_t102_protected_blocks[TUNDRO_T102_PROTECTED_BLOCKS] = {
    {0x07, 0x0008, 1, 1, 1, 0x0100, NULL}, {0x08, 0x0008, 1, 1, 1, 0x0100, NULL},
    {0x09, 0x0001, 1, 1, 3, 0xFFFF, NULL}, {0x0A, 0x0001, 1, 1, 3, 0xFFFF, NULL},
    {0x09, 0x0200, 1, 0, 0, 0xFFFF, NULL}, {0x0A, 0x0200, 1, 0, 0, 0xFFFF, NULL},
    {0x17, 0x0080, 1, 0, 0, 0xFFFF, NULL}, {0x28, 0x0800, 1, 0, 6, 0xFFFF, NULL},
    {0x27, 0x0400, 1, 0, 8, 0xFFFF, NULL}, {0x30, 0x0040, 0, 0, 7, 0xFFFF, NULL},
    {0x37, 0x0002, 1, 0, 6, 0xFFFF, NULL}, {0x38, 0x0020, 0, 0, 1, 0x0003, NULL},
    {0x06, 0x0100, 1, 7, 1, 0x2700, NULL}, {0x06, 0x0020, 1, 0x11, 3, 0xFFFF, NULL},
    {0x20, 0x1000, 1, 0, 0, 0xFFFF, NULL},
};

// Binds the t102 table to the shared selection code, which does the filtering and fills in blocks
// and count.
s32 tundro_get_protected_blocks_t102(tundro_hw* hw, tundro_protected_block* blocks, u16* count,
                                     u32 category_mask, u16* image, u32 image_words) {
    TUNDRO_ENTER();
    return tundro_get_protected_blocks_of_table(hw, tundro_t102_protected_blocks,
                                                u16(TUNDRO_T102_PROTECTED_BLOCKS), blocks, count,
                                                category_mask, image, image_words);
}

// Later assignments win, so the order runs from general to specific: generic PHY, generic
// operations, second generation, then the t102's own. The generic filler's status does not stop
// the rest and is returned at the end.
s32 tundro_init_ops_t102(tundro_hw* hw) {
    TUNDRO_ENTER();
    (void)tundro_init_phy_ops_generic(hw);
    const s32 status = tundro_init_ops_generic(hw);

    tundro_phy_ops* phy = &hw->phy.ops;
    phy->identify = tundro_identify_phy_t102;
    phy->init = tundro_init_phy_ops_t102;

    tundro_mac_ops* mac = &hw->mac.ops;
    // Must come before the assignments below, or it could overwrite the t102 entries with those
    // shared by the generation.
    tundro_init_ops_gen2(hw);
    mac->reset_hw = tundro_reset_hw_t102;
    mac->get_media_type = tundro_get_media_type_t102;
    mac->get_supported_physical_layer = tundro_get_supported_physical_layer_t102;
    mac->enable_rx_dma = tundro_enable_rx_dma_t102;
    mac->read_analog_reg8 = tundro_read_analog_reg8_t102;
    mac->write_analog_reg8 = tundro_write_analog_reg8_t102;
    // revision_id therefore has to be known before the filler runs; the choice is not made again
    // later.
    mac->start_hw = hw->revision_id == 0 ? tundro_start_hw_rev_0_t102 : tundro_start_hw_t102;
    // This pair belongs together: the read may leave a resource held that the write gives back.
    mac->read_autoneg_ctrl = tundro_read_autoneg_ctrl_t102;
    mac->write_autoneg_ctrl = tundro_write_autoneg_ctrl_t102;
    // One receive-address entry counts as in use from the beginning.
    hw->mac.rar_used_count = 1;
    mac->setup_sfp = tundro_setup_sfp_modules_t102;
    mac->get_link_capabilities = tundro_get_link_capabilities_t102;
    // Needs the get_media_type entry set above. It is a first choice made before this file's PHY
    // identification; tundro_init_phy_ops_t102 repeats it afterwards.
    tundro_init_mac_link_ops_t102(hw);

    // 128 multicast and VLAN words, 128 receive addresses, 128 queues each way, a 512 KB receive
    // packet buffer.
    tundro_set_mac_info(hw, kRarCount, 128, 128, 512);
    hw->mac.max_msix_vectors = tundro_get_pcie_msix_count_generic(hw);
    // tundro_get_link_capabilities_t102 then reports 1G without negotiation, whatever the link
    // mode or module.
    if (hw->device_id == TUNDRO_DEV_ID_T102_19)
        hw->mac.limited_platform = true;
    // The register offset comes from the mvals table, which must be in place before this call. A
    // non-zero mode field is taken to mean that management firmware is there.
    hw->mac.mng_fw_present = (tundro_read_reg(hw, hw->mvals->fw_status) & TUNDRO_FWSM_MODE_MASK) != 0;

    hw->mbx.ops.init_params = tundro_init_mbx_params_pf;
    // Both readers choose between the read register and bit-banging on each call.
    hw->eeprom.ops.read = tundro_read_eeprom_t102;
    hw->eeprom.ops.read_buffer = tundro_read_eeprom_buffer_t102;
    hw->eeprom.ops.get_protected_blocks = tundro_get_protected_blocks_t102;

    mac->set_fw_drv_ver = tundro_set_fw_drv_ver_generic;
    // Boards of this generation may carry the external thermal sensor described in their NVM.
    mac->get_thermal_sensor_data = tundro_get_thermal_sensor_data_generic;
    mac->init_thermal_sensor_thresh = tundro_init_thermal_sensor_thresh_generic;
    mac->get_user_priority_map = tundro_get_user_priority_map_generic;
    mac->bypass_rw = tundro_bypass_rw_generic;
    mac->bypass_valid_rd = tundro_bypass_valid_rd_generic;
    mac->bypass_set = tundro_bypass_set_generic;
    mac->bypass_rd_eep = tundro_bypass_rd_eep_generic;
    return status;
}
