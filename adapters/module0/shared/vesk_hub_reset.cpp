// Reset and hardware initialisation of the hub LAN controllers (MAC types 19 to 27): the global reset
// with the PHY and firmware hand-shakes around it, the one-time hardware bits, the first set-up of the
// receive addresses, multicast table and transmit descriptor control, the counter clear, and the small
// queries on manageability mode, PHY-reset blocking, configuration done and bus width.
#include <initializer_list>

#include "hwapcicfg.h"
#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_hub.h"
#include "vesk_mac.h"
#include "vesk_osdep.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

namespace {

// Takes the controller through a global reset and then a first set-up. The reset path stops bus
// mastering and the MAC, asks whether the PHY may be reset too, issues both resets in one register
// write and waits for the configuration to finish. Initialisation then sets fixed register bits,
// clears the address tables, brings up the link, tunes the transmit queues and clears the counters
// last. The MAC type picks the variant at each step through ordered comparisons, so the order of
// the type enumeration matters here.
constexpr u32 kResetBlockPolls = 31;    // 10 ms apart
constexpr u32 kLanInitDonePolls = 1500; // 100 us apart
constexpr u32 kPacketBufferG116 = 8;    // packet buffer split of the oldest hub part
constexpr u32 kPacketBufferSizeG116 = 16;
constexpr u32 kNoSnoopG116 = VESK_PCIE_NO_SNOOP_ALL;
constexpr u32 kNoSnoopHub = 0xFFFFFFC0u;
// Used in pairs: the Clear mask empties a field and the partner constant fills it. Bit 24 lies
// outside both masks and is simply ORed in.
constexpr u32 kTxdctlThresholdsClear = 0xFFC0FFFFu;
constexpr u32 kTxdctlThresholds = 0x01010000u; // bits 21:16 = 1, bit 24
constexpr u32 kTxdctlPrefetchClear = 0xFFFFFFC0u;
constexpr u32 kTxdctlPrefetch = 0x0100001Fu; // bits 5:0 = 0x1F, bit 24
constexpr u32 kTarc0Bits = 0x0D800000u;      // bits 23, 24, 26, 27
constexpr u32 kTarc0BitsG116 = 0x30000000u;  // bits 28, 29
constexpr u32 kTarc1Bits = 0x45000000u;      // bits 24, 26, 30
constexpr u32 kRfctlBits = 0x000000C0u;      // bits 6, 7
constexpr u32 kRfctlBitsG116 = 0x00030000u;  // bits 16, 17

// Statistics counters the hub parts keep beyond the base set.
constexpr u32 kHubCounters[] = {0x4004, 0x400C, 0x4034, 0x403C, 0x40F8, 0x40FC,
                                0x40B4, 0x40B8, 0x40BC, 0x4100, 0x4124};

// The 16-bit configuration word is widened, so the upper half of the strap register is written as
// zero.
void StrapFromConfig(vesk_hw* hw) {
    u16 word = 0;
    vesk_read_pci_cfg(hw, HWA_PCI_VENDOR_ID, &word);
    vesk_write_reg(hw, VESK_HUB_STRAP, word);
}

// A PHY table with no check_reset_block entry counts as permission. With
// vesk_check_reset_block_g116 installed, this call can wait for about 310 ms.
bool PhyResetAllowed(vesk_hw* hw) {
    return hw->phy.ops.check_reset_block == nullptr || hw->phy.ops.check_reset_block(hw) == VESK_OK;
}

void SetBits(vesk_hw* hw, u32 reg, u32 bits) {
    vesk_write_reg(hw, reg, vesk_read_reg(hw, reg) | bits);
}

} // namespace

// ---- global reset
// -------------------------------------------------------------------------------------------

s32 vesk_reset_hw_g116(vesk_hw* hw) {
    VESK_ENTER();
    const vesk_mac_type type = hw->mac.type;
    // A bus-master timeout is logged and does not stop the reset.
    if (vesk_disable_pcie_master_generic(hw) != VESK_OK) {
        VESK_MSG("PCI-E Master disable polling has failed.\n");
    }

    vesk_quiesce_mac(hw, 10);

    if (type == vesk_g116) {
        vesk_write_reg(hw, VESK_PBA, kPacketBufferG116);
        vesk_write_reg(hw, VESK_PBS, kPacketBufferSizeG116);
    }

    // The K1 permission is read from NVM ahead of the reset. A failed read ends the routine here,
    // with the MAC already quiesced but no reset issued.
    if (type == vesk_g119) {
        u16 word = 0;
        const s32 status = vesk_read_nvm(hw, VESK_NVM_K1_CONFIG, 1, &word);
        if (status != VESK_OK) {
            return status;
        }
        hw->chip_data.g116.k1_permitted = (word & VESK_NVM_K1_CONFIG_ENABLE) != 0;
    }

    // This value is kept until the reset write further down, so the PHY reset bit added here and
    // the device reset bit reach the register together.
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    bool resetPhy = false;
    if (PhyResetAllowed(hw)) {
        resetPhy = true;
        ctrl |= VESK_CTRL_PHY_RESET;
        // The hardware's own PHY configuration is gated only when FWSM shows no valid firmware,
        // and only when the PHY is really going to be reset.
        if (type == vesk_g120 && (vesk_read_reg(hw, VESK_FWSM) & VESK_FWSM_FW_VALID) == 0) {
            vesk_gate_hw_phy_config_g116(hw, true);
        }
    }

    // The global reset drops the flag whether or not it was granted: a refusal is reported by the
    // acquire and the reset goes on.
    const s32 flag = vesk_acquire_swflag_g116(hw);

    // The strap register is loaded on both sides of the reset, so that it holds the configuration
    // word again afterwards.
    StrapFromConfig(hw);
    VESK_MSG("Issuing a global reset to g116\n");
    vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_DEVICE_RESET);
    // No register is touched during these 20 ms, which gives the device time to come out of reset.
    HwaDelayMilliseconds(20);
    StrapFromConfig(hw);

    if (type == vesk_g120) {
        const u32 bits = vesk_read_reg(hw, VESK_HUB_RESET_BITS);
        vesk_write_reg(hw, VESK_HUB_RESET_BITS,
                       (bits & ~VESK_HUB_RESET_BITS_MASK) | VESK_HUB_RESET_BITS_VALUE);
    }

    if (flag == VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Shared code requesting mutex release, we ignore");
    }

    // resetPhy still holds the answer obtained before the reset. When the PHY was left alone there
    // is no configuration to wait for. An error here returns at once and skips the remaining
    // register writes.
    if (resetPhy) {
        s32 status = hw->phy.ops.get_cfg_done != nullptr ? hw->phy.ops.get_cfg_done(hw) : VESK_OK;
        if (status == VESK_OK) {
            status = vesk_post_phy_reset_g116(hw);
        }
        if (status != VESK_OK) {
            return status;
        }
    }

    if (type == vesk_g119) {
        vesk_write_reg(hw, VESK_HUB_REG_5F50, VESK_HUB_REG_5F50_VALUE);
    }
    // Interrupts are masked before the cause register is read, and the value read is dropped
    // because only the access matters.
    vesk_write_reg(hw, VESK_INT_MASK_CLEAR, VESK_INT_MASK_ALL);
    (void)vesk_read_reg(hw, VESK_ICR);

    if (hw->mac.test_device) {
        return VESK_OK;
    }
    SetBits(hw, VESK_HUB_REG_3004, VESK_HUB_REG_3004_BITS);
    return VESK_OK;
}

// ---- hardware initialisation
// ----------------------------------------------------------------------------------

void vesk_initialize_hw_bits_g116(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->mac.skip_hw_bits) {
        return;
    }
    const vesk_mac_type type = hw->mac.type;

    // The comparison takes in g119 and each type ordered after it, so a new type's place in the
    // enumeration decides whether it gets bit 20.
    SetBits(hw, VESK_CTRL_EXT, VESK_CTRL_EXT_HUB_BIT22 | (type >= vesk_g119 ? VESK_CTRL_EXT_HUB_BIT20 : 0));
    SetBits(hw, VESK_TX_DESC_CTRL, VESK_TXDCTL_BIT22);
    SetBits(hw, VESK_TX_DESC_CTRL1, VESK_TXDCTL_BIT22);
    SetBits(hw, VESK_TARC0, kTarc0Bits | (type == vesk_g116 ? kTarc0BitsG116 : 0));

    // SetBits does not fit here, because the value read has to pass through the TCTL-dependent
    // helper before the fixed bits are added.
    const u32 tarc1 = vesk_tarc1_bit28_from_tctl(hw, vesk_read_reg(hw, VESK_TARC1));
    vesk_write_reg(hw, VESK_TARC1, tarc1 | kTarc1Bits);

    if (type == vesk_g116) {
        vesk_write_reg(hw, VESK_STATUS, vesk_read_reg(hw, VESK_STATUS) & ~VESK_STATUS_HUB_BIT31);
    }
    SetBits(hw, VESK_RFCTL, kRfctlBits | (type == vesk_g116 ? kRfctlBitsG116 : 0));
    if (type >= vesk_g121) {
        SetBits(hw, VESK_HUB_REG_100C, VESK_HUB_REG_100C_BIT16);
        SetBits(hw, VESK_CTRL, VESK_CTRL_HUB_BIT19);
    }
}

// Runs after a reset. LED trouble is only logged, a failed PHY reset ends the routine early, and a
// link failure is held back and returned after the remaining set-up is done.
s32 vesk_init_hw_g116(vesk_hw* hw) {
    VESK_ENTER();
    vesk_initialize_hw_bits_g116(hw);

    if (!hw->mac.test_device && hw->mac.ops.id_led_init != nullptr &&
        hw->mac.ops.id_led_init(hw) != VESK_OK) {
        VESK_MSG("Error initializing identification LED\n");
    }

    vesk_init_rx_addrs_generic(hw, hw->mac.rar_count);

    VESK_MSG("Zeroing the MTA\n");
    // Clears the table in the device only; mac.mta_copy, the source for the PHY's wake-up copy, is
    // not changed here.
    for (u32 i = 0; i < hw->mac.mta_size; i++) {
        vesk_write_reg_array(hw, VESK_MCAST_TABLE, i, 0);
    }

    if (hw->phy.type == vesk_phy_g138) {
        // For this PHY, bit 4 is cleared before the PHY reset. The other bits are written back as
        // read, and a failed read skips the write.
        u16 value = 0;
        if (hw->phy.ops.read_reg != nullptr &&
            hw->phy.ops.read_reg(hw, VESK_HUB_PORT_GEN_CFG, &value) == VESK_OK &&
            hw->phy.ops.write_reg != nullptr) {
            (void)hw->phy.ops.write_reg(hw, VESK_HUB_PORT_GEN_CFG,
                                        static_cast<u16>(value & ~VESK_HUB_PORT_GEN_CFG_BIT4));
        }
        const s32 status = vesk_phy_hw_reset_g116(hw);
        if (status != VESK_OK) {
            return status;
        }
    }

    const s32 status = vesk_setup_link(hw);

    // Both queues get the same fields while their other bits survive. For example, 0x003F003F
    // becomes 0x0101003F after the first step and 0x0101001F after the second.
    for (const u32 reg : {VESK_TX_DESC_CTRL, VESK_TX_DESC_CTRL1}) {
        u32 value = vesk_read_reg(hw, reg);
        value = (value & kTxdctlThresholdsClear) | kTxdctlThresholds;
        value = (value & kTxdctlPrefetchClear) | kTxdctlPrefetch;
        vesk_write_reg(hw, reg, value);
    }

    vesk_set_pcie_no_snoop_generic(hw, hw->mac.type == vesk_g116 ? kNoSnoopG116 : kNoSnoopHub);
    SetBits(hw, VESK_CTRL_EXT, VESK_CTRL_EXT_BIT17);
    // Done after the link attempt, so that whatever was counted during set-up is discarded.
    vesk_clear_hw_cntrs_g116(hw);
    return status;
}

// The counters are cleared by reading them, which is why the values are thrown away. The PHY part
// is best effort: if the PHY cannot be acquired, its counters are left as they are.
void vesk_clear_hw_cntrs_g116(vesk_hw* hw) {
    VESK_ENTER();
    vesk_clear_hw_cntrs_base_generic(hw);
    for (const u32 reg : kHubCounters) {
        (void)vesk_read_reg(hw, reg);
    }

    const vesk_phy_type type = hw->phy.type;
    // This is a range test on the enumeration, running from g138 to g132 inclusive, whatever the
    // numbers in the names suggest.
    if (type < vesk_phy_g138 || type > vesk_phy_g132) {
        return;
    }
    if (hw->phy.ops.acquire == nullptr || hw->phy.ops.acquire(hw) != VESK_OK) {
        return;
    }
    // The page is selected once for the whole loop. A missing set_page entry becomes an error, so
    // the reads are skipped but the release below still runs.
    const s32 paged =
        hw->phy.ops.set_page != nullptr
            ? hw->phy.ops.set_page(hw, static_cast<u16>(VESK_HUB_COUNTER_PAGE << VESK_PHY_PAGE_SHIFT))
            : VESK_E_CONFIG;
    if (paged == VESK_OK && hw->phy.ops.read_reg_page != nullptr) {
        // Reads 14 registers, 16 to 30 without 22.
        for (u32 reg = 16; reg <= 30; reg++) {
            if (reg == 22) {
                continue;
            }
            u16 value = 0;
            (void)hw->phy.ops.read_reg_page(hw, VESK_PHY_OFFSET(VESK_HUB_COUNTER_PAGE, reg), &value);
        }
    }
    if (hw->phy.ops.release != nullptr) {
        hw->phy.ops.release(hw);
    }
}

// ---- small queries
// ------------------------------------------------------------------------------------------

s32 vesk_get_bus_info_g116(vesk_hw* hw) {
    VESK_ENTER();
    const s32 status = vesk_get_bus_info_pcie_generic(hw);
    // An undetermined width is recorded as x1; the status of the generic query is passed on
    // unchanged.
    if (hw->bus.width == vesk_bus_width_unknown) {
        hw->bus.width = vesk_bus_width_pcie_x1;
    }
    return status;
}

// The whole mode field must equal the manageability value, whereas the g119 variant tests a single
// bit. Both require the firmware-valid bit first.
bool vesk_check_mng_mode_g116(vesk_hw* hw) {
    VESK_ENTER();
    const u32 fwsm = vesk_read_reg(hw, VESK_FWSM);
    return (fwsm & VESK_FWSM_FW_VALID) != 0 &&
           ((fwsm & VESK_FWSM_MODE_MASK) >> VESK_FWSM_MODE_SHIFT) == VESK_FWSM_MODE_MNG;
}

bool vesk_check_mng_mode_g119(vesk_hw* hw) {
    VESK_ENTER();
    const u32 fwsm = vesk_read_reg(hw, VESK_FWSM);
    return (fwsm & VESK_FWSM_FW_VALID) != 0 && (fwsm & VESK_FWSM_BIT2) != 0;
}

// A block set in software wins without a register read. Otherwise the firmware has 31 polls, about
// 310 ms, to set the allow bit.
s32 vesk_check_reset_block_g116(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.reset_blocked) {
        return VESK_PHY_RESET_BLOCKED;
    }
    for (u32 i = 0; i < kResetBlockPolls; i++) {
        if ((vesk_read_reg(hw, VESK_FWSM) & VESK_FWSM_PHY_RESET_ALLOWED) != 0) {
            return VESK_OK;
        }
        HwaDelayMilliseconds(10);
    }
    return VESK_PHY_RESET_BLOCKED;
}

// Missing completion bits are only logged. The one error returned comes from the later types, when
// no valid NVM bank is found.
s32 vesk_get_cfg_done_g116(vesk_hw* hw) {
    VESK_ENTER();
    (void)vesk_get_cfg_done_generic(hw);
    const vesk_mac_type type = hw->mac.type;

    if (type <= vesk_g117) {
        if (vesk_get_auto_rd_done_generic(hw) != VESK_OK) {
            VESK_MSG("Auto Read Done did not complete\n");
        }
    } else {
        vesk_lan_init_done_g116(hw);
    }

    const u32 status = vesk_read_reg(hw, VESK_STATUS);
    if ((status & VESK_STATUS_PHY_RESET_ASSERTED) == 0) {
        VESK_MSG("PHY Reset Asserted not set - needs delay\n");
    } else {
        // Clears the bit by writing back the value just read, so that the next PHY reset can be
        // recognised by it.
        vesk_write_reg(hw, VESK_STATUS, status & ~VESK_STATUS_PHY_RESET_ASSERTED);
    }

    if (type <= vesk_g117) {
        if ((vesk_read_reg(hw, VESK_EEC) & VESK_EEC_PRESENT) == 0 && hw->phy.type == vesk_phy_qep_3) {
            (void)vesk_phy_init_script_qep3(hw);
        }
    } else {
        u32 bank = 0;
        if (vesk_valid_nvm_bank_detect_g116(hw, &bank) != VESK_OK) {
            VESK_MSG("EEPROM not present\n");
            return VESK_E_CONFIG;
        }
    }
    return VESK_OK;
}

// Waits at most 1500 x 100 us, or 150 ms, and then goes on regardless, since the caller gets no
// result.
void vesk_lan_init_done_g116(vesk_hw* hw) {
    VESK_ENTER();
    u32 status = 0;
    u32 polls = 0;
    for (; polls < kLanInitDonePolls; polls++) {
        status = vesk_read_reg(hw, VESK_STATUS);
        if ((status & VESK_STATUS_LAN_INIT_DONE) != 0) {
            break;
        }
        HwaDelayMicroseconds(100);
    }
    // Equality means the loop ran out: a bit seen on the last poll breaks out with polls at 1499.
    if (polls == kLanInitDonePolls) {
        VESK_MSG("LAN_INIT_DONE not set, increase timeout\n");
    }
    // Clearing the bit lets a later call wait for a new completion instead of seeing this one.
    vesk_write_reg(hw, VESK_STATUS, status & ~VESK_STATUS_LAN_INIT_DONE);
}
