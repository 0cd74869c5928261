// The first-generation controller (t101).
#include "tundro_t101.h"

#include "devicegen_i.h"
#include "hwaprim.h"
#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_fc.h"
#include "tundro_i2c.h"
#include "tundro_phy.h"
#include "tundro_regs.h"
#include "tundro_sfp.h"

namespace {

// Polls and pauses.
constexpr u32 kResetPolls = 10;
// With kResetPolls this bounds one DeviceReset wait at about 10 microseconds.
constexpr u32 kResetPollUs = 1;
constexpr u32 kResetSettleMs = 50;
// tundro_reset_hw_rev_0_t101 makes this many resets in a row whatever the outcome of each, so a
// failing pass does not shorten the series.
constexpr u32 kRev0ResetPasses = 10;
// Counted in steps of kLinkPollMs: 45 polls of 100 ms give an autonegotiation 4.5 seconds to
// finish.
constexpr u32 kAutonegPolls = 45;
constexpr u32 kLinkPollMs = 100;
constexpr u32 kLinkSettleMs = 50;
// Also counted in steps of kLinkPollMs, so tundro_validate_link_ready can hold its caller for
// about 5 seconds.
constexpr u32 kLinkReadyPolls = 50;
// Together with the 10 ms pause below, a module EEPROM read is given up after about one second.
constexpr u32 kNlReadPolls = 100;
constexpr u32 kNlReadPollMs = 10;
// Waited after each access to the analog control register, so that a read finds its data there and
// the next access does not overtake this one.
constexpr u32 kAnalogSettleUs = 10;
// The large-buffer strategy of the packet-buffer split, and the buffers it makes large.
constexpr u32 kPbStrategyWeighted = 1;
// Buffers 0 to 3 get the large size under the weighted strategy, the remaining ones the small
// size.
constexpr u32 kPbLargeBuffers = 4;
// The NVM: word TUNDRO_NVM_PCIE_GENERAL_PTR points at the PCIe general block, whose word
// TUNDRO_NVM_P6_SWAP_OFFSET tells how the functions are numbered.
constexpr u16 kNvmPcieLanDisableMask = 0x0B;
// The mask looks at bits 0, 1 and 3, and a match needs bit 1 set with bits 0 and 3 clear. Bit 2
// does not matter: 0x02 and 0x06 match, 0x03 and 0x0A do not.
constexpr u16 kNvmPcieLanDisableValue = 0x02;

u32 LinkMode(u32 autoc) {
    return autoc & TUNDRO_AUTOC_LMS_MASK;
}

// These two modes are the ones where the speeds on offer are chosen by the KX and KX4 support bits
// and where LINKS reports the end of the negotiation. The link set-up and the restart both branch
// on it.
bool IsBackplaneAn(u32 autoc) {
    return LinkMode(autoc) == TUNDRO_AUTOC_LMS_KX4_AN || LinkMode(autoc) == TUNDRO_AUTOC_LMS_KX4_AN_1G_AN;
}

// Goes by the PHY type alone, so the answer holds only after the PHY has been identified; before
// that a copper board is judged by its device id instead.
bool IsCopperPhy(const tundro_hw* hw) {
    return hw->phy.type == tundro_phy_tn || hw->phy.type == tundro_phy_generic_copper;
}

// Sets the device-reset bit and waits for the device to clear it: false when it does not.
bool DeviceReset(tundro_hw* hw) {
    // A read-modify-write, so the other control bits go out unchanged together with the reset bit.
    tundro_write_reg(hw, TUNDRO_CTRL, tundro_read_reg(hw, TUNDRO_CTRL) | TUNDRO_CTRL_RST);
    // Register writes may be posted on the bus; the flush makes the reset reach the device before
    // the delays below start to count.
    tundro_write_flush(hw);
    for (u32 i = 0; i < kResetPolls; i++) {
        // The pause comes before the read, so the reset bit is first looked at a full microsecond
        // after it was set.
        HwaDelayMicroseconds(kResetPollUs);
        if ((tundro_read_reg(hw, TUNDRO_CTRL) & TUNDRO_CTRL_RST) == 0) {
            return true;
        }
    }
    return false;
}

// What both resets do after the device reset: the fix-up bits, and the link settings saved on the
// first reset and put back by later ones.
void AfterDeviceReset(tundro_hw* hw) {
    tundro_write_reg(hw, TUNDRO_RESET_FIXUP_T101,
                     tundro_read_reg(hw, TUNDRO_RESET_FIXUP_T101) & ~TUNDRO_RESET_FIXUP_T101_MASK);
    // The value read here is the one the device came up with after its reset. The first call keeps
    // it as the reference; a later call writes the reference back if the register differs, and
    // saves the write if it does not.
    const u32 autoc = tundro_read_reg(hw, TUNDRO_AUTOC);
    if (!hw->mac.saved_link_settings_valid) {
        // The saved value is also what tundro_get_link_capabilities_t101 works from, so it must
        // stay the untouched power-up setting and not one that a link set-up has narrowed.
        hw->mac.saved_autoneg_ctrl = autoc;
        hw->mac.saved_link_settings_valid = true;
    } else if (autoc != hw->mac.saved_autoneg_ctrl) {
        tundro_write_reg(hw, TUNDRO_AUTOC, hw->mac.saved_autoneg_ctrl);
    }
}

void StorePermAddr(tundro_hw* hw) {
    if (hw->mac.ops.get_mac_addr != NULL) {
        (void)hw->mac.ops.get_mac_addr(hw, hw->mac.perm_addr);
    }
}

// Relaxed ordering of the first 16 queues' descriptor write-backs, on or off.
void SetRelaxedOrdering(tundro_hw* hw, bool on) {
    // Whichever limit is smaller ends the loop. With the 32 transmit queues that
    // tundro_init_ops_t101 sets, the 16-queue limit applies here, and likewise for the 64 receive
    // queues below.
    for (u32 n = 0; n < hw->mac.max_tx_queues && n < TUNDRO_T101_RO_QUEUES; n++) {
        const u32 value = tundro_read_reg(hw, TUNDRO_TXWB_T101(n));
        tundro_write_reg(hw, TUNDRO_TXWB_T101(n), on ? value | TUNDRO_TXWB_RO : value & ~TUNDRO_TXWB_RO);
    }
    for (u32 n = 0; n < hw->mac.max_rx_queues && n < TUNDRO_T101_RO_QUEUES; n++) {
        const u32 value = tundro_read_reg(hw, TUNDRO_RXWB(n));
        tundro_write_reg(hw, TUNDRO_RXWB(n), on ? value | TUNDRO_RXWB_RO : value & ~TUNDRO_RXWB_RO);
    }
}

// The `nl` PHY's link: its latched link bit (the second read is the current state) without a fault.
bool NlLink(tundro_hw* hw) {
    u16 status = 0;
    u16 fault = 0;
    (void)tundro_read_phy_reg(hw, TUNDRO_NL_LINK_STATUS, TUNDRO_MDIO_MMD_PMA_PMD, &status);
    (void)tundro_read_phy_reg(hw, TUNDRO_NL_LINK_STATUS, TUNDRO_MDIO_MMD_PMA_PMD, &status);
    (void)tundro_read_phy_reg(hw, TUNDRO_NL_FAULT, TUNDRO_MDIO_MMD_PMA_PMD, &fault);
    // Bit 0 is tested in both registers, but with opposite senses: set means link in the status
    // register and trouble in the fault register.
    return (status & TUNDRO_NL_BIT0) != 0 && (fault & TUNDRO_NL_BIT0) == 0;
}

// Receive pause off: what the t101 does at 1 Gb/s.
u32 WithoutRxPause(u32 mode) {
    // Takes the receive half out of a mode and keeps the transmit half: receive only becomes none,
    // full becomes transmit only.
    if (mode == tundro_fc_rx_pause) {
        return tundro_fc_none;
    }
    if (mode == tundro_fc_full) {
        return tundro_fc_tx_pause;
    }
    // None and transmit pause have no receive half and pass unchanged. So does a value that is no
    // known mode, which leaves it to the switch in tundro_fc_enable_t101 to refuse it.
    return mode;
}

} // namespace

// ---- filler ----------------------------------------------------------------------------------------------

s32 tundro_init_ops_t101(tundro_hw* hw) {
    TUNDRO_ENTER();
    (void)tundro_init_phy_ops_generic(hw);
    // The generic fillers must run before the assignments below, which replace some of their
    // entries; run afterwards they could put the generic ones back. The status is kept for the
    // end, so the t101 entries are filled in even when the generic part reports a failure.
    const s32 status = tundro_init_ops_generic(hw);

    // This runs later, from the reset, and replaces further entries once the PHY type is known.
    hw->phy.ops.init = tundro_init_phy_ops_t101;

    tundro_mac_ops* mac = &hw->mac.ops;
    mac->start_hw = tundro_start_hw_t101;
    mac->enable_relaxed_ordering = tundro_enable_relaxed_ordering_t101;
    // The choice is made once, here, so revision_id must be filled in before this function is
    // called.
    mac->reset_hw = hw->revision_id == 0 ? tundro_reset_hw_rev_0_t101 : tundro_reset_hw_t101;
    mac->get_media_type = tundro_get_media_type_t101;
    mac->get_supported_physical_layer = tundro_get_supported_physical_layer_t101;
    mac->read_analog_reg8 = tundro_read_analog_reg8_t101;
    mac->write_analog_reg8 = tundro_write_analog_reg8_t101;
    mac->set_lan_id = tundro_set_lan_id_multi_port_pcie_t101;
    mac->enable_rx_dma = tundro_enable_rx_dma_t101;
    mac->set_vqpool = tundro_set_vqpool_t101;
    mac->clear_vqpool = tundro_clear_vqpool_t101;
    mac->set_vfta = tundro_set_vfta_t101;
    mac->clear_vfta = tundro_clear_vfta_t101;
    mac->fc_enable = tundro_fc_enable_t101;
    // A null entry marks an operation this controller does not offer; tundro_set_vfta_t101
    // accordingly ignores its bypass argument.
    mac->set_vlvf = NULL;

    // 16 receive addresses, 32 transmit and 64 receive queues, a 512 KB receive packet buffer.
    tundro_set_mac_info(hw, 16, 32, 64, 512);
    hw->mac.max_msix_vectors = tundro_get_pcie_msix_count_generic(hw);

    // Both module reads go through the `nl` PHY's command registers; on a board with another PHY
    // they return TUNDRO_ERR_PHY.
    hw->phy.ops.read_i2c_eeprom = tundro_read_i2c_eeprom_t101;
    hw->phy.ops.read_i2c_sff8472 = tundro_read_i2c_sff8472_t101;

    mac->check_link = tundro_check_mac_link_t101;
    // The set-up for fiber and backplane. tundro_init_phy_ops_t101 swaps it, and the capabilities
    // call below, for the copper versions, so running this function again after that one would
    // undo the swap.
    mac->setup_link = tundro_setup_mac_link_t101;
    mac->flap_tx_laser = NULL;
    mac->get_link_capabilities = tundro_get_link_capabilities_t101;
    mac->setup_packet_buffers = tundro_setup_packet_buffers_t101;
    mac->set_fw_drv_ver = NULL;
    mac->get_user_priority_map = NULL;
    return status;
}

// Completes the operations table once the PHY is known. Identification has to come first, because
// both the media type and the branches on phy.type depend on its result. Only the `nl` branch can
// fail; the entries assigned before the failure stay in place.
s32 tundro_init_phy_ops_t101(tundro_hw* hw) {
    TUNDRO_ENTER();
    (void)tundro_identify_phy(hw);
    if (tundro_get_media_type(hw) == tundro_media_type_copper) {
        hw->mac.ops.setup_link = tundro_setup_copper_link_t101;
        hw->mac.ops.get_link_capabilities = tundro_get_copper_link_capabilities_generic;
    }
    // This choice goes by the PHY type and not by the media type, so a generic copper PHY gets the
    // copper link operations above but none of these.
    if (hw->phy.type == tundro_phy_tn) {
        hw->phy.ops.setup_link = tundro_setup_phy_link_tnx;
        hw->phy.ops.check_link = tundro_check_phy_link_tnx;
        hw->phy.ops.get_firmware_version = tundro_get_phy_firmware_version_tnx;
    } else if (hw->phy.type == tundro_phy_nl) {
        hw->phy.ops.reset = tundro_reset_phy_nl;
        // A missing identify operation counts as a failure and ends the set-up with
        // TUNDRO_NOT_IMPLEMENTED.
        const s32 status =
            hw->phy.ops.identify_sfp != NULL ? hw->phy.ops.identify_sfp(hw) : TUNDRO_NOT_IMPLEMENTED;
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
        if (hw->phy.sfp_type == TUNDRO_SFP_TYPE_UNKNOWN) {
            return TUNDRO_ERR_SFP_NOT_SUPPORTED;
        }
        // The offsets themselves are dropped here. The lookup serves as a test whether an
        // initialisation sequence exists for this module, and whatever its failure, the caller
        // sees TUNDRO_ERR_SFP_NOT_SUPPORTED.
        u16 list_offset = 0;
        u16 data_offset = 0;
        if (tundro_get_sfp_init_sequence_offsets(hw, &list_offset, &data_offset) != TUNDRO_SUCCESS) {
            return TUNDRO_ERR_SFP_NOT_SUPPORTED;
        }
    }
    return TUNDRO_SUCCESS;
}

// ---- reset and start -----------------------------------------------------------------------------------

s32 tundro_reset_hw_t101(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The device is reset only after the adapter has been stopped; if that fails, nothing further
    // is touched.
    s32 status = tundro_stop_adapter(hw);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }

    // Power the transmitter up: register 0x24 bit 4, then each lane's bits 7:4.
    u8 analog = 0;
    (void)tundro_read_analog_reg8(hw, TUNDRO_ANALOG_TX_PD_T101, &analog);
    // The lanes are visited only when the common power-down bit was found set. Since `analog`
    // starts at 0, a refused read that leaves it alone skips the whole step.
    if ((analog & TUNDRO_ANALOG_TX_PD_BIT) != 0) {
        (void)tundro_write_analog_reg8(hw, TUNDRO_ANALOG_TX_PD_T101, u8(analog & ~TUNDRO_ANALOG_TX_PD_BIT));
        // Each lane register is read before it is written so that its lower four bits survive.
        for (u32 reg = TUNDRO_ANALOG_TX_LANE_FIRST_T101; reg <= TUNDRO_ANALOG_TX_LANE_LAST_T101; reg++) {
            (void)tundro_read_analog_reg8(hw, reg, &analog);
            (void)tundro_write_analog_reg8(hw, reg, u8(analog & ~TUNDRO_ANALOG_TX_LANE_PD));
        }
    }

    // With reset_disable set, both the PHY operations' set-up and the PHY reset are skipped, but
    // the device reset below still takes place. The set-up's result is ignored, so an unsupported
    // module does not keep the device from being reset.
    if (!hw->phy.reset_disable) {
        if (hw->phy.ops.init != NULL) {
            (void)hw->phy.ops.init(hw);
        }
        (void)tundro_reset_phy(hw);
    }

    // Runs once, or twice when a double reset was asked for. Nothing inside the loop sets the flag
    // again, so clearing it before the repeat is what ends the loop.
    do {
        if (!DeviceReset(hw)) {
            // A timeout is recorded but does not leave the function: the link settings and
            // addresses are still restored below. A success in the second pass does not erase a
            // failure of the first.
            status = TUNDRO_ERR_RESET_FAILED;
            TUNDRO_MSG("Reset polling failed to complete.\n");
        }
        // The pause is made after each pass, also after one that timed out, since the registers
        // are used again right away.
        HwaDelayMilliseconds(kResetSettleMs);
        // A master disable that timed out asks for a second reset.
        if ((hw->mac.flags & TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED) == 0) {
            break;
        }
        hw->mac.flags &= u8(~TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED);
    } while (true);

    // Must follow the last device reset, as another reset would undo the fix-up and the restored
    // link settings.
    AfterDeviceReset(hw);
    StorePermAddr(hw);
    (void)tundro_init_rx_addrs(hw);
    return status;
}

s32 tundro_reset_hw_rev_0_t101(tundro_hw* hw) {
    s32 status = tundro_stop_adapter(hw);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    (void)tundro_reset_phy(hw);

    // Revision-0 silicon needs its master requests stopped before each of several resets.
    for (u32 pass = 0; pass < kRev0ResetPasses; pass++) {
        (void)tundro_disable_pcie_master(hw);
        // A failed pass is noted in `status` and the series goes on; one failure among the ten is
        // enough for the function to return TUNDRO_ERR_RESET_FAILED.
        if (!DeviceReset(hw)) {
            status = TUNDRO_ERR_RESET_FAILED;
            TUNDRO_MSG("Reset polling failed to complete.\n");
        }
    }
    // One settling pause serves all ten passes, in contrast to the other reset, which pauses after
    // each.
    HwaDelayMilliseconds(kResetSettleMs);
    // The flag is looked at once, after the series, so a request made by any of the ten master
    // disables leads to a single extra reset, eleven at most.
    if ((hw->mac.flags & TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED) != 0) {
        hw->mac.flags &= u8(~TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED);
        if (!DeviceReset(hw)) {
            status = TUNDRO_ERR_RESET_FAILED;
            TUNDRO_MSG("Reset polling failed to complete.\n");
        }
        HwaDelayMilliseconds(kResetSettleMs);
    }

    AfterDeviceReset(hw);
    StorePermAddr(hw);
    return status;
}

s32 tundro_start_hw_t101(tundro_hw* hw) {
    TUNDRO_ENTER();
    const s32 status = tundro_start_hw_generic(hw);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // Relaxed ordering is off after each start; a caller that wants it calls
    // enable_relaxed_ordering afterwards, as a new start would switch it off again.
    SetRelaxedOrdering(hw, false);
    tundro_set_pcie_completion_timeout_t101(hw);
    return TUNDRO_SUCCESS;
}

void tundro_enable_relaxed_ordering_t101(tundro_hw* hw) {
    TUNDRO_ENTER();
    SetRelaxedOrdering(hw, true);
}

// Gives the device a completion timeout if none has been chosen. There are two places for it: the
// PCI configuration space when the capability is version 2, otherwise a field of the GCR register
// itself.
void tundro_set_pcie_completion_timeout_t101(tundro_hw* hw) {
    u32 gcr = tundro_read_reg(hw, TUNDRO_GCR_T101);
    // A timeout field that is not zero was set already and is kept as it is.
    if ((gcr & TUNDRO_GCR_CMPL_TMOUT_MASK) == 0) {
        if ((gcr & TUNDRO_GCR_CAP_VER2) != 0) {
            // The timeout is the PCIe capability's: 16 to 55 ms.
            const u16 control = tundro_read_pci_cfg_word(hw, TUNDRO_PCI_DEVICE_CONTROL2);
            (void)_HwaWritePciConfigWord(hw->back, TUNDRO_PCI_DEVICE_CONTROL2,
                                         u16(control | TUNDRO_PCI_COMPLETION_TIMEOUT_16_55MS));
        } else {
            // Only the local copy changes here; the write at the end of the function carries it to
            // the device.
            gcr |= TUNDRO_GCR_CMPL_TMOUT_10MS;
        }
    }
    // No completion is resent after a timeout.
    tundro_write_reg(hw, TUNDRO_GCR_T101, gcr & ~TUNDRO_GCR_CMPL_TMOUT_RESEND);
}

// ---- media and link
// ----------------------------------------------------------------------------------------

u32 tundro_get_media_type_t101(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The PHY type outranks the device id: with a copper PHY identified, even an id listed below
    // as fiber reports copper.
    if (IsCopperPhy(hw)) {
        return tundro_media_type_copper;
    }
    switch (hw->device_id) {
    case TUNDRO_DEV_ID_T101_1:
    case TUNDRO_DEV_ID_T101_11:
        return tundro_media_type_backplane;
    case TUNDRO_DEV_ID_T101_2:
    case TUNDRO_DEV_ID_T101_3:
    case TUNDRO_DEV_ID_T101_5:
    case TUNDRO_DEV_ID_T101_7:
    case TUNDRO_DEV_ID_T101_9:
    case TUNDRO_DEV_ID_T101_10:
        return tundro_media_type_fiber;
    case TUNDRO_DEV_ID_T101_4:
    case TUNDRO_DEV_ID_T101_12:
        return tundro_media_type_copper;
    case TUNDRO_DEV_ID_T101_6:
    case TUNDRO_DEV_ID_T101_8:
        return tundro_media_type_cx4;
    default:
        return tundro_media_type_unknown;
    }
}

// Works in stages, each able to replace the result of the one before: the link mode in AUTOC, then
// the module behind an `nl` PHY, then the device id. A copper PHY is answered from its own ability
// register and returns before the stages begin.
u64 tundro_get_supported_physical_layer_t101(tundro_hw* hw) {
    TUNDRO_ENTER();
    u64 layer = TUNDRO_PHYSICAL_LAYER_UNKNOWN;
    const u32 autoc = tundro_read_reg(hw, TUNDRO_AUTOC);
    (void)tundro_identify_phy(hw);

    if (IsCopperPhy(hw)) {
        // Starts at 0, so that without an answer from the PHY no ability is claimed. The three
        // tests add up, and a PHY able to do all three speeds reports all three layers.
        u16 ability = 0;
        (void)tundro_read_phy_reg(hw, TUNDRO_MDIO_PHY_EXT_ABILITY, TUNDRO_MDIO_MMD_PMA_PMD, &ability);
        if ((ability & TUNDRO_MDIO_PHY_10GBASET_ABILITY) != 0) {
            layer |= TUNDRO_PHYSICAL_LAYER_10GBASE_T;
        }
        if ((ability & TUNDRO_MDIO_PHY_1000BASET_ABILITY) != 0) {
            layer |= TUNDRO_PHYSICAL_LAYER_1000BASE_T;
        }
        if ((ability & TUNDRO_MDIO_PHY_100BASETX_ABILITY) != 0) {
            layer |= TUNDRO_PHYSICAL_LAYER_100BASE_TX;
        }
        return layer;
    }

    switch (LinkMode(autoc)) {
    case TUNDRO_AUTOC_LMS_1G_LINK_NO_AN:
    case TUNDRO_AUTOC_LMS_1G_AN:
        // In both 1 Gb/s modes the same bit tells the KX layer from the BX one.
        layer = (autoc & TUNDRO_AUTOC_1G_PMA_PMD) != 0 ? TUNDRO_PHYSICAL_LAYER_1000BASE_KX
                                                       : TUNDRO_PHYSICAL_LAYER_1000BASE_BX;
        break;
    case TUNDRO_AUTOC_LMS_10G_LINK_NO_AN:
        // A third value of the field matches neither test and leaves the layer unknown.
        if ((autoc & TUNDRO_AUTOC_10G_PMA_PMD_MASK) == TUNDRO_AUTOC_10G_CX4) {
            layer = TUNDRO_PHYSICAL_LAYER_10GBASE_CX4;
        } else if ((autoc & TUNDRO_AUTOC_10G_PMA_PMD_MASK) == TUNDRO_AUTOC_10G_KX4) {
            layer = TUNDRO_PHYSICAL_LAYER_10GBASE_KX4;
        }
        break;
    case TUNDRO_AUTOC_LMS_KX4_AN:
    case TUNDRO_AUTOC_LMS_KX4_AN_1G_AN:
        // Both bits may be set; a backplane offering the two speeds reports 1000BASE-KX and
        // 10GBASE-KX4 together.
        if ((autoc & TUNDRO_AUTOC_KX_SUPP) != 0) {
            layer |= TUNDRO_PHYSICAL_LAYER_1000BASE_KX;
        }
        if ((autoc & TUNDRO_AUTOC_KX4_SUPP) != 0) {
            layer |= TUNDRO_PHYSICAL_LAYER_10GBASE_KX4;
        }
        break;
    default:
        break;
    }

    // Behind the `nl` PHY, the module in the cage decides.
    if (hw->phy.type == tundro_phy_nl) {
        // The module is identified anew on each call, so the answer follows a module changed since
        // the last one.
        if (hw->phy.ops.identify_sfp != NULL) {
            (void)hw->phy.ops.identify_sfp(hw);
        }
        switch (hw->phy.sfp_type) {
        case tundro_sfp_passive_cable:
            layer = TUNDRO_PHYSICAL_LAYER_SFP_PLUS_CU;
            break;
        case tundro_sfp_optical_sr:
            layer = TUNDRO_PHYSICAL_LAYER_10GBASE_SR;
            break;
        case tundro_sfp_optical_lr:
            layer = TUNDRO_PHYSICAL_LAYER_10GBASE_LR;
            break;
        default:
            // Overwrites what AUTOC suggested: with no known module in the cage, the MAC's link
            // mode says nothing about the medium.
            layer = TUNDRO_PHYSICAL_LAYER_UNKNOWN;
            break;
        }
    }

    // Boards whose cage takes one kind of module only.
    switch (hw->device_id) {
    case TUNDRO_DEV_ID_T101_2:
    case TUNDRO_DEV_ID_T101_3:
    case TUNDRO_DEV_ID_T101_7:
        layer = TUNDRO_PHYSICAL_LAYER_10GBASE_SR;
        break;
    case TUNDRO_DEV_ID_T101_9:
        layer = TUNDRO_PHYSICAL_LAYER_SFP_PLUS_CU;
        break;
    case TUNDRO_DEV_ID_T101_10:
        layer = TUNDRO_PHYSICAL_LAYER_10GBASE_LR;
        break;
    default:
        break;
    }
    return layer;
}

// Translates the link mode into speeds and an autonegotiation flag.
s32 tundro_get_link_capabilities_t101(tundro_hw* hw, u32* speed, bool* autoneg) {
    TUNDRO_ENTER();
    if (speed == NULL || autoneg == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // The saved setting is preferred because tundro_setup_mac_link_t101 narrows the live register.
    // After a set-up for 1 Gb/s only, the live KX4 bit is clear, and reading it would make 10 Gb/s
    // look unsupported from then on; the saved copy still shows both.
    const u32 autoc =
        hw->mac.saved_link_settings_valid ? hw->mac.saved_autoneg_ctrl : tundro_read_reg(hw, TUNDRO_AUTOC);
    switch (LinkMode(autoc)) {
    case TUNDRO_AUTOC_LMS_1G_LINK_NO_AN:
        *speed = TUNDRO_LINK_SPEED_1GB_FULL;
        *autoneg = false;
        return TUNDRO_SUCCESS;
    case TUNDRO_AUTOC_LMS_10G_LINK_NO_AN:
        *speed = TUNDRO_LINK_SPEED_10GB_FULL;
        *autoneg = false;
        return TUNDRO_SUCCESS;
    case TUNDRO_AUTOC_LMS_1G_AN:
        *speed = TUNDRO_LINK_SPEED_1GB_FULL;
        *autoneg = true;
        return TUNDRO_SUCCESS;
    case TUNDRO_AUTOC_LMS_KX4_AN:
    case TUNDRO_AUTOC_LMS_KX4_AN_1G_AN:
        *speed = 0;
        if ((autoc & TUNDRO_AUTOC_KX4_SUPP) != 0) {
            *speed |= TUNDRO_LINK_SPEED_10GB_FULL;
        }
        if ((autoc & TUNDRO_AUTOC_KX_SUPP) != 0) {
            *speed |= TUNDRO_LINK_SPEED_1GB_FULL;
        }
        *autoneg = true;
        return TUNDRO_SUCCESS;
    default:
        // For an unknown link mode the two outputs are left as they were, so the caller must look
        // at the status first.
        return TUNDRO_ERR_LINK_SETUP;
    }
}

s32 tundro_setup_mac_link_t101(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    TUNDRO_ENTER();
    u32 capabilities = 0;
    bool autoneg = false;
    const s32 status = tundro_get_link_capabilities(hw, &capabilities, &autoneg);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // Cuts the request down to what the link can do: 10 and 1 Gb/s asked of a 1 Gb/s link leaves 1
    // Gb/s. If nothing is left, the call fails before it writes a register.
    speed &= capabilities;
    if (speed == 0) {
        return TUNDRO_ERR_LINK_SETUP;
    }
    const u32 autoc = tundro_read_reg(hw, TUNDRO_AUTOC);
    // Only the autonegotiating backplane modes take a choice of speeds. In the fixed modes the
    // register stays as it is and the link is simply restarted.
    if (IsBackplaneAn(autoc)) {
        // Both support bits are cleared first, then set again for the requested speeds, so that a
        // speed offered by an earlier set-up does not linger.
        u32 value = autoc & ~(TUNDRO_AUTOC_KX4_SUPP | TUNDRO_AUTOC_KX_SUPP);
        if ((speed & TUNDRO_LINK_SPEED_10GB_FULL) != 0) {
            value |= TUNDRO_AUTOC_KX4_SUPP;
        }
        if ((speed & TUNDRO_LINK_SPEED_1GB_FULL) != 0) {
            value |= TUNDRO_AUTOC_KX_SUPP;
        }
        if (value != autoc) {
            tundro_write_reg(hw, TUNDRO_AUTOC, value);
        }
    }
    return tundro_start_mac_link_t101(hw, autoneg_wait);
}

// Restarts the link with the settings now in AUTOC; changes to that register must therefore be
// written before the call. The wait for completion applies to the backplane autonegotiation modes
// only, and in other modes `autoneg_wait` has no effect.
s32 tundro_start_mac_link_t101(tundro_hw* hw, bool autoneg_wait) {
    TUNDRO_ENTER();
    s32 status = TUNDRO_SUCCESS;
    const u32 autoc = tundro_read_reg(hw, TUNDRO_AUTOC) | TUNDRO_AUTOC_AN_RESTART;
    tundro_write_reg(hw, TUNDRO_AUTOC, autoc);
    if (autoneg_wait && IsBackplaneAn(autoc)) {
        bool complete = false;
        for (u32 i = 0; i < kAutonegPolls; i++) {
            if ((tundro_read_reg(hw, TUNDRO_LINKS) & TUNDRO_LINKS_KX_AN_COMP) != 0) {
                complete = true;
                break;
            }
            HwaDelayMilliseconds(kLinkPollMs);
        }
        if (!complete) {
            TUNDRO_MSG("Autonegotiation did not complete.\n");
            // A negotiation that ran out of time is reported but not stopped, and the settling
            // pause below is still made.
            status = TUNDRO_ERR_AUTONEG_NOT_COMPLETE;
        }
    }
    // The link needs a moment after the restart before it can be looked at.
    HwaDelayMilliseconds(kLinkSettleMs);
    return status;
}

// The copper PHY negotiates with the partner, the MAC only has to follow. So the MAC link is
// restarted even if the PHY set-up failed, and the caller gets the PHY's status, not the MAC's.
s32 tundro_setup_copper_link_t101(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    TUNDRO_ENTER();
    const s32 status = tundro_setup_phy_link_speed(hw, speed, autoneg_wait);
    (void)tundro_start_mac_link_t101(hw, autoneg_wait);
    return status;
}

// Success here means that the link could be looked at, not that it is up: a link that is down also
// returns TUNDRO_SUCCESS with `link_up` false.
s32 tundro_check_mac_link_t101(tundro_hw* hw, u32* speed, bool* link_up, bool wait) {
    TUNDRO_ENTER();
    if (speed == NULL || link_up == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    if (hw->phy.type == tundro_phy_nl) {
        bool up = NlLink(hw);
        // max_link_up_time counts steps of 100 ms. The PHY wait here and the MAC wait below each
        // have the full count, so a waiting call can take up to twice that time. Without `wait`
        // each loop ends before its first pause.
        for (u32 i = 0; wait && !up && i < hw->mac.max_link_up_time; i++) {
            HwaDelayMilliseconds(kLinkPollMs);
            up = NlLink(hw);
        }
        // A link that is down at the PHY ends the check without a look at the MAC, and `speed` is
        // not written; callers should give it a value beforehand.
        if (!up) {
            *link_up = false;
            return TUNDRO_SUCCESS;
        }
    }

    u32 links = tundro_read_reg(hw, TUNDRO_LINKS);
    for (u32 i = 0; wait && (links & TUNDRO_LINKS_UP) == 0 && i < hw->mac.max_link_up_time; i++) {
        HwaDelayMilliseconds(kLinkPollMs);
        links = tundro_read_reg(hw, TUNDRO_LINKS);
    }
    *link_up = (links & TUNDRO_LINKS_UP) != 0;
    *speed = (links & TUNDRO_LINKS_10G_T101) != 0 ? TUNDRO_LINK_SPEED_10GB_FULL : TUNDRO_LINK_SPEED_1GB_FULL;

    // On this device the MAC's link bit is not enough, and the PHY must confirm it. That check has
    // its own polling, so the call can last about 5 seconds even when `wait` is false.
    if (hw->device_id == TUNDRO_DEV_ID_T101_12 && *link_up &&
        tundro_validate_link_ready(hw) != TUNDRO_SUCCESS) {
        *link_up = false;
    }
    return TUNDRO_SUCCESS;
}

// Polls the PHY's autonegotiation status on the one device that needs it; any other device passes
// at once.
s32 tundro_validate_link_ready(tundro_hw* hw) {
    if (hw->device_id != TUNDRO_DEV_ID_T101_12) {
        return TUNDRO_SUCCESS;
    }
    for (u32 i = 0; i < kLinkReadyPolls; i++) {
        u16 status = 0;
        (void)tundro_read_phy_reg(hw, TUNDRO_MDIO_AUTO_NEG_STATUS, TUNDRO_MDIO_MMD_AUTO_NEG, &status);
        // Compared with the whole constant and not with zero, so if it has several bits, all of
        // them must be set.
        if ((status & TUNDRO_MDIO_AUTO_NEG_LINK_READY) == TUNDRO_MDIO_AUTO_NEG_LINK_READY) {
            return TUNDRO_SUCCESS;
        }
        HwaDelayMilliseconds(kLinkPollMs);
    }
    TUNDRO_MSG("Link was indicated but link is down\n");
    return TUNDRO_ERR_LINK_SETUP;
}

// ---- flow control
// --------------------------------------------------------------------------------------------

s32 tundro_fc_enable_t101(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Refused before anything else: a pause frame with time 0 tells the partner to go on sending,
    // so transmit pause could not hold it back.
    if (hw->fc.pause_time == 0) {
        return TUNDRO_ERR_INVALID_LINK_SETTINGS;
    }
    if ((hw->fc.current_mode & TUNDRO_FC_MODE_TX_PAUSE) != 0) {
        for (u32 i = 0; i < TUNDRO_FC_CLASSES; i++) {
            // A class with high water 0 is unused and passes. Otherwise low must lie strictly
            // between 0 and high: with high 100, a low of 99 passes, while 0 and 100 are refused.
            if (hw->fc.high_water[i] != 0 &&
                (hw->fc.low_water[i] == 0 || hw->fc.low_water[i] >= hw->fc.high_water[i])) {
                TUNDRO_MSG("Invalid water mark configuration\n");
                return TUNDRO_ERR_INVALID_LINK_SETTINGS;
            }
        }
    }

    u32 speed = 0;
    bool link_up = false;
    (void)tundro_check_link(hw, &speed, &link_up, false);
    // The speed counts only with the link up, as a link that is down has no speed to go by.
    const bool at_1g = link_up && speed == TUNDRO_LINK_SPEED_1GB_FULL;
    if (at_1g) {
        // Lowered before the negotiation, so that it starts from a request without receive pause.
        hw->fc.requested_mode = WithoutRxPause(hw->fc.requested_mode);
    }
    tundro_fc_autoneg(hw);
    // A negotiation can still resolve to receive pause (the advertisement made before the link came up
    // at 1 Gb/s offers it), and the MAC must not be told to honour it there either.
    if (at_1g) {
        hw->fc.current_mode = WithoutRxPause(hw->fc.current_mode);
    }

    // The enable bits of both directions are cleared in the copies first; the switch then only has
    // to set those the mode calls for, and a mode left from an earlier call cannot remain.
    u32 fctrl = tundro_read_reg(hw, TUNDRO_FCTRL) & ~(TUNDRO_FCTRL_RFCE_T101 | TUNDRO_FCTRL_PMCF_T101);
    u32 fccfg = tundro_read_reg(hw, TUNDRO_FCCFG) & ~TUNDRO_FCCFG_TFCE_MASK;
    const u32 mode = hw->fc.current_mode;
    switch (mode) {
    case tundro_fc_none:
        break;
    case tundro_fc_rx_pause:
        fctrl |= TUNDRO_FCTRL_RFCE_T101;
        break;
    case tundro_fc_tx_pause:
        fccfg |= TUNDRO_FCCFG_TFCE_802_3X;
        break;
    case tundro_fc_full:
        fctrl |= TUNDRO_FCTRL_RFCE_T101;
        fccfg |= TUNDRO_FCCFG_TFCE_802_3X;
        break;
    default:
        TUNDRO_MSG("Flow control param set incorrectly\n");
        // Leaves before the first register write, so a bad mode does not change the hardware's
        // present flow control.
        return TUNDRO_ERR_CONFIG;
    }
    fctrl |= TUNDRO_FCTRL_DPF_T101;
    tundro_write_reg(hw, TUNDRO_FCTRL, fctrl);
    tundro_write_reg(hw, TUNDRO_FCCFG, fccfg);

    for (u32 i = 0; i < TUNDRO_FC_CLASSES; i++) {
        // Thresholds are set only for a class in use while transmit pause is active. All others
        // are written as 0, which also clears the enable bits left by an earlier configuration.
        if ((mode & TUNDRO_FC_MODE_TX_PAUSE) != 0 && hw->fc.high_water[i] != 0) {
            tundro_write_reg(hw, TUNDRO_FCRTL_T101(i),
                             (hw->fc.low_water[i] << TUNDRO_FC_WATER_SHIFT) | TUNDRO_FCRTL_XONE);
            tundro_write_reg(hw, TUNDRO_FCRTH_T101(i),
                             (hw->fc.high_water[i] << TUNDRO_FC_WATER_SHIFT) | TUNDRO_FCRTH_FCEN);
        } else {
            tundro_write_reg(hw, TUNDRO_FCRTL_T101(i), 0);
            tundro_write_reg(hw, TUNDRO_FCRTH_T101(i), 0);
        }
    }
    for (u32 i = 0; i < TUNDRO_FC_PAUSE_REGS; i++) {
        // The multiplier repeats the pause time in both halves of the register. The cast widens
        // the value first, so that the product is formed in 32 bits.
        tundro_write_reg(hw, TUNDRO_FCTTV(i), u32(hw->fc.pause_time) * TUNDRO_FC_PAUSE_BOTH_HALVES);
    }
    // Half the pause time, so that a pause is renewed well before the partner's runs out: 0x0680
    // gives 0x0340.
    tundro_write_reg(hw, TUNDRO_FCRTV, u32(hw->fc.pause_time) / 2);
    return TUNDRO_SUCCESS;
}

// ---- module EEPROM through the `nl` PHY
// -------------------------------------------------------------------------

s32 tundro_read_i2c_phy_t101(tundro_hw* hw, u8 dev_addr, u8 offset, u8* value) {
    TUNDRO_ENTER();
    if (value == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // The second port reads through the second PHY's resource.
    const u32 mask = (tundro_read_reg(hw, TUNDRO_STATUS) & TUNDRO_STATUS_LAN_ID_1) != 0 ? TUNDRO_SWFW_PHY1
                                                                                        : TUNDRO_SWFW_PHY0;
    // A missing acquire operation is treated like a failed one, so the PHY's command registers are
    // not used without the lock. From here on there is no early return, since every path has to
    // reach the release at the end.
    if (hw->mac.ops.acquire_swfw_sync == NULL || hw->mac.ops.acquire_swfw_sync(hw, mask) != TUNDRO_SUCCESS) {
        return TUNDRO_ERR_SWFW_SYNC;
    }
    // Stays the result when the PHY is not the `nl` one or its register accessors are missing.
    s32 status = TUNDRO_ERR_PHY;
    if (hw->phy.type == tundro_phy_nl && hw->phy.ops.read_reg_mdi != NULL &&
        hw->phy.ops.write_reg_mdi != NULL) {
        // The device address goes in the high byte and the offset in the low one, with the read
        // flag added: address 0x50 and offset 0x14 make 0x5014 plus the flag.
        const u16 command = u16((u32(dev_addr) << 8) | offset | TUNDRO_NL_I2C_CMD_READ);
        (void)hw->phy.ops.write_reg_mdi(hw, TUNDRO_NL_I2C_CMD, TUNDRO_MDIO_MMD_PMA_PMD, command);
        u16 result = TUNDRO_NL_I2C_STAT_BUSY;
        for (u32 i = 0; i < kNlReadPolls; i++) {
            (void)hw->phy.ops.read_reg_mdi(hw, TUNDRO_NL_I2C_STAT, TUNDRO_MDIO_MMD_PMA_PMD, &result);
            // Only the status bits are compared; others in the register would otherwise make a
            // busy state look finished.
            result &= TUNDRO_NL_I2C_STAT_MASK;
            if (result != TUNDRO_NL_I2C_STAT_BUSY) {
                break;
            }
            HwaDelayMilliseconds(kNlReadPollMs);
        }
        // A module that failed and one still busy after the last poll end alike, as
        // TUNDRO_ERR_SFP_NOT_PRESENT. `value` is written only on a pass.
        if (result == TUNDRO_NL_I2C_STAT_PASS) {
            // The byte read sits in the upper half of the data register: 0x0300 yields 0x03.
            u16 data = 0;
            (void)hw->phy.ops.read_reg_mdi(hw, TUNDRO_NL_I2C_DATA, TUNDRO_MDIO_MMD_PMA_PMD, &data);
            *value = u8(data >> 8);
            status = TUNDRO_SUCCESS;
        } else {
            TUNDRO_MSG("EEPROM read did not pass.\n");
            status = TUNDRO_ERR_SFP_NOT_PRESENT;
        }
    }
    if (hw->mac.ops.release_swfw_sync != NULL) {
        hw->mac.ops.release_swfw_sync(hw, mask);
    }
    return status;
}

s32 tundro_read_i2c_eeprom_t101(tundro_hw* hw, u8 offset, u8* value) {
    return tundro_read_i2c_phy_t101(hw, TUNDRO_I2C_EEPROM_DEV_ADDR, offset, value);
}

// Differs from the EEPROM read only in the device address: SFF-8472 keeps a module's diagnostic
// data at a second one.
s32 tundro_read_i2c_sff8472_t101(tundro_hw* hw, u8 offset, u8* value) {
    return tundro_read_i2c_phy_t101(hw, TUNDRO_I2C_EEPROM_DEV_ADDR2, offset, value);
}

// ---- small operations
// ----------------------------------------------------------------------------------------------

void tundro_set_lan_id_multi_port_pcie_t101(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The common numbering runs first because the NVM check below only corrects its result.
    tundro_set_lan_id_multi_port_pcie(hw);
    if (hw->eeprom.ops.read == NULL) {
        return;
    }
    // Starting at 0 makes a read that stores nothing look like an absent block, which leaves the
    // common numbering in force.
    u16 pointer = 0;
    (void)hw->eeprom.ops.read(hw, TUNDRO_NVM_PCIE_GENERAL_PTR, &pointer);
    // A block that would reach past the 16-bit word space is no block: its word is not read from
    // the first words instead.
    if (pointer == 0 || pointer == 0xFFFF || u32(pointer) + TUNDRO_NVM_P6_SWAP_OFFSET > 0xFFFFu) {
        return;
    }
    u16 control = 0;
    (void)hw->eeprom.ops.read(hw, u16(pointer + TUNDRO_NVM_P6_SWAP_OFFSET), &control);
    // The board's other function is disabled and this one answers as function 0.
    if ((control & kNvmPcieLanDisableMask) == kNvmPcieLanDisableValue) {
        hw->bus.func = 0;
    }
}

s32 tundro_read_analog_reg8_t101(tundro_hw* hw, u32 reg, u8* value) {
    TUNDRO_ENTER();
    // A register beyond the port's 8-bit field would spill into the read strobe.
    if (value == NULL || reg > TUNDRO_ANALOG_REG_MAX) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // Address and read strobe go out in one write; after the pause the data byte is taken from the
    // low bits of the same register. The two steps belong together, and another analog access
    // between them would replace the data.
    tundro_write_reg(hw, TUNDRO_ANALOG_CTRL_T101, (reg << TUNDRO_ANALOG_ADDR_SHIFT) | TUNDRO_ANALOG_READ);
    tundro_write_flush(hw);
    HwaDelayMicroseconds(kAnalogSettleUs);
    *value = u8(tundro_read_reg(hw, TUNDRO_ANALOG_CTRL_T101) & TUNDRO_ANALOG_DATA_MASK);
    return TUNDRO_SUCCESS;
}

s32 tundro_write_analog_reg8_t101(tundro_hw* hw, u32 reg, u8 value) {
    TUNDRO_ENTER();
    // A register beyond the port's 8-bit field would spill into the read strobe.
    if (reg > TUNDRO_ANALOG_REG_MAX) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // The same register without the read strobe: the low byte now carries the value to store.
    tundro_write_reg(hw, TUNDRO_ANALOG_CTRL_T101, (reg << TUNDRO_ANALOG_ADDR_SHIFT) | value);
    tundro_write_flush(hw);
    HwaDelayMicroseconds(kAnalogSettleUs);
    return TUNDRO_SUCCESS;
}

s32 tundro_enable_rx_dma_t101(tundro_hw* hw, u32 value) {
    TUNDRO_ENTER();
    tundro_write_reg(hw, TUNDRO_RXCTRL, value);
    return TUNDRO_SUCCESS;
}

// Programs all buffers whenever `count` is not 0; its size has no other influence. The result is 0
// in either case.
u32 tundro_setup_packet_buffers_t101(tundro_hw* hw, u32 count, u32 headroom, u32 strategy) {
    (void)headroom; // the t101's split has no headroom
    if (count == 0) {
        return 0;
    }
    for (u32 i = 0; i < TUNDRO_PB_COUNT; i++) {
        // The equal split is the default, so any strategy other than the weighted one ends up with
        // it.
        u32 size = TUNDRO_RXPB_EQUAL_T101;
        if (strategy == kPbStrategyWeighted) {
            size = i < kPbLargeBuffers ? TUNDRO_RXPB_LARGE_T101 : TUNDRO_RXPB_SMALL_T101;
        }
        tundro_write_reg(hw, TUNDRO_RXPB(i), size);
    }
    for (u32 i = 0; i < TUNDRO_PB_COUNT; i++) {
        tundro_write_reg(hw, TUNDRO_TXPB(i), TUNDRO_TXPB_T101);
    }
    return 0;
}

// ---- receive-address pools and VLANs
// -------------------------------------------------------------------------------

s32 tundro_set_vqpool_t101(tundro_hw* hw, u32 rar, u32 pool) {
    TUNDRO_ENTER();
    if (rar >= hw->mac.num_rar_entries) {
        TUNDRO_MSG("RAR index %d is out of range.\n", int(rar));
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // The pool field holds a number and not a bit per pool, so the old number is cleared before
    // the new one is merged in; the rest of the register is kept.
    const u32 high = tundro_read_reg(hw, TUNDRO_RAH(rar)) & ~TUNDRO_RAH_VIND_T101_MASK;
    tundro_write_reg(hw, TUNDRO_RAH(rar),
                     high | ((pool << TUNDRO_RAH_VIND_T101_SHIFT) & TUNDRO_RAH_VIND_T101_MASK));
    return TUNDRO_SUCCESS;
}

s32 tundro_clear_vqpool_t101(tundro_hw* hw, u32 rar, u32 pool) {
    (void)pool; // an entry belongs to one pool at most: clearing it clears whichever it has
    if (rar >= hw->mac.num_rar_entries) {
        TUNDRO_MSG("RAR index %d is out of range.\n", int(rar));
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    const u32 high = tundro_read_reg(hw, TUNDRO_RAH(rar));
    // The write is saved when the field is 0 already. As the field is a plain number, a cleared
    // entry reads the same as one assigned to pool 0.
    if ((high & TUNDRO_RAH_VIND_T101_MASK) != 0) {
        tundro_write_reg(hw, TUNDRO_RAH(rar), high & ~TUNDRO_RAH_VIND_T101_MASK);
    }
    return TUNDRO_SUCCESS;
}

// Two tables are kept per VLAN: one enable bit in VFTA and a 4-bit pool number in VFTAVIND. Each
// VFTA word covers 32 VLANs, and their 32 pool numbers need four registers of eight, hence the
// four tables. VLAN 109 has word 3, table 1, shift 20 and enable bit 13.
s32 tundro_set_vfta_t101(tundro_hw* hw, u32 vlan, u32 pool, bool on, bool bypass_vlvf) {
    TUNDRO_ENTER();
    (void)bypass_vlvf;
    if (vlan > TUNDRO_VFTA_MAX_VLAN) {
        return TUNDRO_ERR_PARAM;
    }
    const u32 word = vlan >> 5;
    const u32 table = (vlan >> 3) & 0x3;
    const u32 shift = 4 * (vlan & 0x7);
    const u32 vind = TUNDRO_VFTAVIND_T101(table, word);
    // The pool number is written before the enable bit below, so a VLAN being switched on does not
    // pass traffic with the number of an earlier pool. It is also written when the VLAN is
    // switched off.
    tundro_write_reg(hw, vind, (tundro_read_reg(hw, vind) & ~(0xFu << shift)) | ((pool & 0xFu) << shift));
    const u32 bit = 1u << (vlan & 0x1F);
    const u32 vfta = tundro_read_reg(hw, TUNDRO_VFTA(word));
    tundro_write_reg(hw, TUNDRO_VFTA(word), on ? vfta | bit : vfta & ~bit);
    return TUNDRO_SUCCESS;
}

// Clears the enable bits first, so that no VLAN is still let through while its pool number is
// being wiped.
s32 tundro_clear_vfta_t101(tundro_hw* hw) {
    TUNDRO_ENTER();
    for (u32 n = 0; n < hw->mac.vlan_table_size; n++) {
        tundro_write_reg(hw, TUNDRO_VFTA(n), 0);
    }
    for (u32 t = 0; t < TUNDRO_VFTAVIND_TABLES_T101; t++) {
        for (u32 n = 0; n < hw->mac.vlan_table_size; n++) {
            tundro_write_reg(hw, TUNDRO_VFTAVIND_T101(t, n), 0);
        }
    }
    return TUNDRO_SUCCESS;
}
