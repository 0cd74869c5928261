// g124-class reset and initialisation: the MAC resets (g124/g125, and the g126 family with its global
// device reset), the register script that stands in for a missing NVM on the g124, the PCI Express
// completion timeout, init_hw, the statistics clear, the g127/g128 VLAN filter writes, the MAC address,
// the g124's receive FIFO flush and the VM switch operations offered to callers.
#include "hwaprim.h"
#include "vesk_g101.h"
#include "vesk_g124.h"
#include "vesk_mac.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

namespace {

// Handed to vesk_quiesce_mac by both reset paths.
constexpr u32 kResetQuiesceMs = 10;
constexpr u32 kG126ResetWaitMs = 5;
// The PCI device ID for which the g126 family's reset leaves out the register flush after the
// reset write.
constexpr u16 kNoStatusFlushDevice = 0x0438;
constexpr u32 kMtu = 1500;
constexpr u32 kVftaRepeats = 10;
constexpr u32 kRxQueues = 4;
// Together with the 1 ms wait per poll this bounds the queue disable at 10 ms, the figure quoted
// in the timeout message; change them together.
constexpr u32 kQueueDisablePolls = 10;
constexpr u32 kQueueDisableWaitMs = 1;
constexpr u32 kFlushWaitMs = 2;

// One 8-bit write of the script: the control register to go through, the offset behind it and the
// byte to store.
struct ScriptRow {
    u32 reg;
    u32 offset;
    u8 data;
};

constexpr ScriptRow kResetInitScript[] = {
    {VESK_SERDES_CTRL, 0x00, 0x0C},     {VESK_SERDES_CTRL, 0x01, 0x78},     {VESK_SERDES_CTRL, 0x1B, 0x23},
    {VESK_SERDES_CTRL, 0x23, 0x15},     {VESK_CTRL_REG_G124_1, 0x14, 0x00}, {VESK_CTRL_REG_G124_1, 0x10, 0x00},
    {VESK_CTRL_REG_G124_0, 0x00, 0xEC}, {VESK_CTRL_REG_G124_0, 0x61, 0xDF}, {VESK_CTRL_REG_G124_0, 0x34, 0x05},
    {VESK_CTRL_REG_G124_0, 0x2F, 0x81}, {VESK_CTRL_REG_G124_2, 0x02, 0x47}, {VESK_CTRL_REG_G124_2, 0x14, 0x00},
    {VESK_CTRL_REG_G124_2, 0x10, 0x00},
};
static_assert(sizeof(kResetInitScript) / sizeof(kResetInitScript[0]) == 13, "13 writes");

// Clear-on-read counters of the class beyond the four groups the older chips share.
constexpr u32 kClassStatistics[] = {0x402C, 0x4128, 0x412C, 0x4130, 0x4134, 0x4138};
// Kept apart from the list above because it is read only when the port runs over SerDes or SGMII.
constexpr u32 kSerdesStatistic = 0x4228;
// Counters the FIFO flush touches.
constexpr u32 kFlushStatistics[] = {0x40AC, 0x40A0, 0x4010};

// Indexed by the size code, so the order matters although it is not ascending: code 0 gives 36,
// code 3 gives 1 and code 10 gives 140.
constexpr u16 kRxBufferSizes[] = {36, 72, 144, 1, 2, 4, 8, 16, 35, 70, 140};

// The VM switch register of the chip, or 0 when it has none.
u32 VmSwitchRegister(const vesk_hw* hw) {
    // The g124 and g126 take the default branch. Callers treat the 0 as "nothing to do" and return
    // before touching a register.
    switch (hw->mac.type) {
    case vesk_g125:
        return VESK_VM_SWITCH_CTRL_G125;
    case vesk_g127:
    case vesk_g128:
        return VESK_VM_SWITCH_CTRL_G127;
    default:
        return 0;
    }
}

} // namespace

// ---- resets ------------------------------------------------------------------------------------------

s32 vesk_reset_hw_g124(vesk_hw* hw) {
    VESK_ENTER();
    // A bus master that does not stop in time is only logged; the reset goes ahead regardless.
    if (vesk_disable_pcie_master_generic(hw) != VESK_OK) {
        VESK_MSG("PCI-E Master disable polling has failed.\n");
    }
    (void)vesk_set_completion_timeout_g124(hw);
    vesk_quiesce_mac(hw, kResetQuiesceMs, __func__);
    // The other control bits are carried over, so the write below adds nothing but the reset
    // request.
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    VESK_MSG("Issuing a global reset to MAC\n");
    vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_DEVICE_RESET);
    // Not fatal: an NVM that is absent cannot finish its reload, and the check below covers that
    // case with the register script.
    if (vesk_get_auto_rd_done_generic(hw) != VESK_OK) {
        VESK_MSG("Auto Read Done did not complete\n");
    }
    if ((vesk_read_reg(hw, VESK_EEC) & VESK_EEC_PRESENT) == 0) {
        (void)vesk_reset_init_script_g124(hw);
    }
    // Interrupts are masked again after the reset. The cause register is then read for the effect
    // of the read alone, as its value is dropped.
    vesk_write_reg(hw, VESK_INT_MASK_CLEAR, VESK_INT_MASK_ALL);
    (void)vesk_read_reg(hw, VESK_ICR);
    // The only status that reaches the caller; the problems met earlier in the reset were logged
    // and passed over.
    return vesk_check_alt_mac_addr_generic(hw);
}

s32 vesk_reset_hw_g126(vesk_hw* hw) {
    VESK_ENTER();
    vesk_chip_data_g124& chip = hw->chip_data.g124;
    // The request is taken and cleared at once, so it serves for one reset only. If the global
    // reset is refused further down, it has to be requested again.
    bool global = chip.full_reset_requested;
    chip.full_reset_requested = false;
    // The g126 gets a port reset even when a global one was requested, and the request is used up
    // all the same.
    if (hw->mac.type == vesk_g126) {
        global = false;
    }
    // CTRL is sampled before the MAC is quiesced, and this value plus a reset bit is what gets
    // written later.
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    if (vesk_disable_pcie_master_generic(hw) != VESK_OK) {
        VESK_MSG("PCI-E Master disable polling has failed.\n");
    }
    vesk_quiesce_mac(hw, kResetQuiesceMs, __func__);

    if (global) {
        // A missing lock operation gives VESK_E_CONFIG and counts as a refusal, so the function
        // falls back to the port reset instead of failing.
        const s32 sync = hw->mac.ops.acquire_swfw_sync != nullptr
                             ? hw->mac.ops.acquire_swfw_sync(hw, VESK_SWFW_GLOBAL_RESET)
                             : VESK_E_CONFIG;
        if (sync != VESK_OK) {
            global = false; // without the firmware's consent only the port is reset
        }
    }
    if (global) {
        // Bit 20 clear: no port has been reset since the device came up; the whole device is reset.
        const bool reset_done = (vesk_read_reg(hw, VESK_STATUS) & VESK_STATUS_DEV_RESET_SET) != 0;
        // Holding the lock does not by itself mean a device-wide reset: if the status bit is
        // already set, the port reset bit is used. The global flag stays true either way, so the
        // lock is still released at the end.
        ctrl |= reset_done ? VESK_CTRL_DEVICE_RESET : VESK_CTRL_GLOBAL_RESET;
    } else {
        ctrl |= VESK_CTRL_DEVICE_RESET;
    }
    vesk_write_reg(hw, VESK_CTRL, ctrl);
    // For device 0x0438 nothing touches the registers between the reset write and the delay below.
    if (hw->device_id != kNoStatusFlushDevice) {
        vesk_write_flush(hw);
    }
    HwaDelayMilliseconds(kG126ResetWaitMs);

    if (vesk_get_auto_rd_done_generic(hw) != VESK_OK) {
        VESK_MSG("Auto Read Done did not complete\n");
    }
    vesk_write_reg(hw, VESK_STATUS, VESK_STATUS_DEV_RESET_SET);
    vesk_write_reg(hw, VESK_INT_MASK_CLEAR, VESK_INT_MASK_ALL);
    (void)vesk_read_reg(hw, VESK_ICR);
    if (vesk_reset_mdicnfg_g126(hw) != VESK_OK) {
        VESK_MSG("Could not reset MDICNFG based on EEPROM\n");
    }
    const s32 status = vesk_check_alt_mac_addr_generic(hw);
    // The lock is kept until the reload, the MDICNFG set-up and the address check are over. The
    // global flag is still true only if the lock was obtained, so a lock that was refused is not
    // released.
    if (global && hw->mac.ops.release_swfw_sync != nullptr) {
        hw->mac.ops.release_swfw_sync(hw, VESK_SWFW_GLOBAL_RESET);
    }
    return status;
}

s32 vesk_reset_init_script_g124(vesk_hw* hw) {
    VESK_ENTER();
    // Other chips return success without a write, so a caller need not check the chip type first.
    if (hw->mac.type != vesk_g124) {
        return VESK_OK;
    }
    VESK_MSG("Running reset init script for g124\n");
    // The rows are written in table order. Results of the single writes are dropped, so the
    // function reports success in any case.
    for (const ScriptRow& row : kResetInitScript) {
        (void)vesk_write_8bit_ctrl_reg_generic(hw, row.reg, row.offset, row.data);
    }
    return VESK_OK;
}

s32 vesk_set_completion_timeout_g124(vesk_hw* hw) {
    VESK_ENTER();
    u32 gcr = vesk_read_reg(hw, VESK_PCIE_CTRL);
    // A timeout is filled in only when the field is zero and the SET bit is clear; a value already
    // configured is left alone.
    if ((gcr & VESK_PCIE_CTRL_CPL_TIMEOUT_MASK) == 0 && (gcr & VESK_PCIE_CTRL_CPL_TIMEOUT_SET) == 0) {
        gcr |= VESK_PCIE_CTRL_CPL_TIMEOUT_10MS;
    }
    // Resending is switched off whether or not the timeout was changed, which is why the register
    // is written back on both paths.
    gcr &= ~VESK_PCIE_CTRL_CPL_RESEND;
    vesk_write_reg(hw, VESK_PCIE_CTRL, gcr);
    return VESK_OK;
}

// ---- initialisation ----------------------------------------------------------------------------------

s32 vesk_init_hw_g124(vesk_hw* hw) {
    VESK_ENTER();
    vesk_mac_state& mac = hw->mac;
    // A missing or failing LED set-up is logged and does not stop the initialisation.
    if (mac.ops.id_led_init == nullptr || mac.ops.id_led_init(hw) != VESK_OK) {
        VESK_MSG("Error initializing identification LED\n");
    }
    VESK_MSG("Initializing the IEEE VLAN\n");
    if (mac.ops.clear_vfta != nullptr) {
        mac.ops.clear_vfta(hw);
    }
    vesk_init_rx_addrs_generic(hw, mac.rar_count);
    VESK_MSG("Zeroing the MTA\n");
    // The table sizes come from the MAC state, so a size of 0 skips the loop; the same holds for
    // the UTA below.
    for (u32 i = 0; i < mac.mta_size; i++) {
        vesk_write_reg_array(hw, VESK_MCAST_TABLE, i, 0);
    }
    VESK_MSG("Zeroing the UTA\n");
    for (u32 i = 0; i < mac.uta_size; i++) {
        vesk_write_reg_array(hw, VESK_UTA, i, 0);
    }
    // The link is set up after the filter tables are cleared. Its status is held back so that the
    // MTU and the counters are dealt with even when it fails.
    const s32 status = mac.ops.setup_link != nullptr ? mac.ops.setup_link(hw) : VESK_E_CONFIG;
    hw->chip_data.g124.mtu = kMtu;
    // Done after the link set-up, so that counts raised up to this point do not remain in the
    // statistics.
    vesk_clear_hw_cntrs_g124(hw);
    return status;
}

void vesk_clear_hw_cntrs_g124(vesk_hw* hw) {
    VESK_ENTER();
    vesk_clear_hw_cntrs_legacy(hw, vesk_stat_groups_abcd);
    // The values are dropped; reading these counters is what clears them.
    for (u32 reg : kClassStatistics) {
        (void)vesk_read_reg(hw, reg);
    }
    if (hw->phy.media_type == vesk_media_type_internal_serdes || vesk_sgmii_active_g124(hw)) {
        (void)vesk_read_reg(hw, kSerdesStatistic);
    }
}

void vesk_write_vfta_g127(vesk_hw* hw, u32 index, u32 value) {
    VESK_ENTER();
    if (index >= VESK_VLAN_TABLE_SIZE) {
        return; // past the table: the registers behind it are not VLAN filters
    }
    // The table takes a write reliably only when it is repeated.
    for (u32 i = 0; i < kVftaRepeats; i++) {
        vesk_write_reg_array(hw, VESK_VLAN_TABLE, index, value);
    }
    // One flush follows the ten repeats, pushing the whole group out before the function returns.
    vesk_write_flush(hw);
}

void vesk_clear_vfta_g127(vesk_hw* hw) {
    VESK_ENTER();
    // Uses the same ten writes and one flush per entry as vesk_write_vfta_g127, but without its
    // bounds test, since the index comes from the loop.
    for (u32 index = 0; index < VESK_VLAN_TABLE_SIZE; index++) {
        for (u32 i = 0; i < kVftaRepeats; i++) {
            vesk_write_reg_array(hw, VESK_VLAN_TABLE, index, 0);
        }
        vesk_write_flush(hw);
    }
}

s32 vesk_read_mac_addr_g124(vesk_hw* hw) {
    VESK_ENTER();
    // The address is read only after the check for an alternate one has succeeded; a failure there
    // leaves it unread.
    const s32 status = vesk_check_alt_mac_addr_generic(hw);
    if (status != VESK_OK) {
        return status;
    }
    return vesk_read_mac_addr_generic(hw);
}

// ---- receive FIFO flush --------------------------------------------------------------------------------

void vesk_rx_fifo_flush_g124(vesk_hw* hw) {
    VESK_ENTER();
    // The IPv6 extension bit is set on every chip that gets here, before the g124 test. It is kept
    // in rfctl, so the restoring write at the end does not lose it.
    const u32 rfctl = vesk_read_reg(hw, VESK_RFCTL) | VESK_RX_FILTER_CTRL_IPV6_EX_DIS;
    vesk_write_reg(hw, VESK_RFCTL, rfctl);
    // The rest is needed only on a g124 whose manageability firmware receives packets.
    if (hw->mac.type != vesk_g124 || (vesk_read_reg(hw, VESK_MNG_CTRL) & VESK_MNG_CTRL_RCV_TCO_EN) == 0) {
        return;
    }

    u32 rxdctl[kRxQueues];
    for (u32 q = 0; q < kRxQueues; q++) {
        const u32 reg = VESK_RX_QUEUE_CTRL + q * VESK_RX_QUEUE_CTRL_STRIDE;
        // The full register is saved and only the enable bit is cleared, so a queue that was off
        // before stays off after the restore.
        rxdctl[q] = vesk_read_reg(hw, reg);
        vesk_write_reg(hw, reg, rxdctl[q] & ~VESK_RX_QUEUE_ENABLE);
    }
    u32 poll = 0;
    for (; poll < kQueueDisablePolls; poll++) {
        HwaDelayMilliseconds(kQueueDisableWaitMs);
        // The four registers are ORed together, so a single queue that is still enabled keeps the
        // poll going.
        u32 any = 0;
        for (u32 q = 0; q < kRxQueues; q++) {
            any |= vesk_read_reg(hw, VESK_RX_QUEUE_CTRL + q * VESK_RX_QUEUE_CTRL_STRIDE);
        }
        if ((any & VESK_RX_QUEUE_ENABLE) == 0) {
            break;
        }
    }
    // Reached only when no poll found the queues stopped. The flush continues anyway.
    if (poll == kQueueDisablePolls) {
        VESK_MSG("Queue disable timed out after 10ms\n");
    }

    // Long packets are enabled with a length limit of 0, and bad packet storing and LEF are turned
    // off, so that incoming packets are rejected while the FIFO drains.
    vesk_write_reg(hw, VESK_RFCTL, rfctl & ~VESK_RX_FILTER_CTRL_LEF);
    const u32 rlpml = vesk_read_reg(hw, VESK_RX_LPE_LIMIT);
    vesk_write_reg(hw, VESK_RX_LPE_LIMIT, 0);
    const u32 rctl = vesk_read_reg(hw, VESK_RCTL);
    const u32 flush = (rctl & ~(VESK_RCTL_ENABLE | VESK_RCTL_SBP)) | VESK_RCTL_LPE;
    // Written first with the receiver off and then with it on, so that the new filter settings are
    // in place before reception starts.
    vesk_write_reg(hw, VESK_RCTL, flush);
    vesk_write_reg(hw, VESK_RCTL, flush | VESK_RCTL_ENABLE);
    vesk_write_flush(hw);
    HwaDelayMilliseconds(kFlushWaitMs);

    // The queues get their saved settings back before RCTL does, and the length limit and RFCTL
    // follow after the flush.
    for (u32 q = 0; q < kRxQueues; q++) {
        vesk_write_reg(hw, VESK_RX_QUEUE_CTRL + q * VESK_RX_QUEUE_CTRL_STRIDE, rxdctl[q]);
    }
    vesk_write_reg(hw, VESK_RCTL, rctl);
    vesk_write_flush(hw);
    vesk_write_reg(hw, VESK_RX_LPE_LIMIT, rlpml);
    vesk_write_reg(hw, VESK_RFCTL, rfctl);
    // Read and dropped, so that packets thrown away by the flush do not show up in the statistics.
    for (u32 reg : kFlushStatistics) {
        (void)vesk_read_reg(hw, reg);
    }
}

// ---- VM switch and buffer sizes ------------------------------------------------------------------------

void vesk_set_vm_switch_loopback(vesk_hw* hw, bool enable) {
    VESK_ENTER();
    const u32 reg = VmSwitchRegister(hw);
    if (reg == 0) {
        return;
    }
    const u32 value = vesk_read_reg(hw, reg);
    // Only the loopback bit changes; the spoof check bits in the same register keep their values.
    vesk_write_reg(hw, reg, enable ? value | VESK_VM_SWITCH_LOOPBACK : value & ~VESK_VM_SWITCH_LOOPBACK);
}

void vesk_set_vm_spoof_check(vesk_hw* hw, bool enable, u32 pf_pool) {
    VESK_ENTER();
    const u32 reg = VmSwitchRegister(hw);
    if (reg == 0) {
        return;
    }
    u32 value = vesk_read_reg(hw, reg);
    if (enable) {
        value |= VESK_VM_SWITCH_SPOOF_MASK;
        // The PF's own pool sends with any address and VLAN: its two enables are toggled back. Only
        // enable bits are toggled; a pool number past them never reaches the loopback or other bits.
        u32 own = 0;
        // Shifting a 32-bit value by 32 or more is undefined in C++, so both shifts are guarded.
        // The second bound is lower by the VLAN shift; comparing that way also avoids an overflow
        // in the sum.
        if (pf_pool < 32) {
            own |= 1u << pf_pool;
        }
        if (pf_pool < 32 - VESK_VM_SWITCH_SPOOF_VLAN_SHIFT) {
            own |= 1u << (pf_pool + VESK_VM_SWITCH_SPOOF_VLAN_SHIFT);
        }
        // All enables were just set, so the XOR clears those of the PF's pool. A pool number of 40
        // leaves own at 0, and checking stays on for every pool.
        value ^= own & VESK_VM_SWITCH_SPOOF_MASK;
    } else {
        // Switching off clears the enables of all pools, so pf_pool has no influence here.
        value &= ~VESK_VM_SWITCH_SPOOF_MASK;
    }
    vesk_write_reg(hw, reg, value);
}

void vesk_set_vm_replication(vesk_hw* hw, bool enable) {
    VESK_ENTER();
    // There is no chip test here, unlike in the two functions above; the register is rewritten on
    // whatever chip the caller has.
    const u32 value = vesk_read_reg(hw, VESK_VT_CTL);
    vesk_write_reg(hw, VESK_VT_CTL, enable ? value | VESK_VT_CTL_REPLICATION : value & ~VESK_VT_CTL_REPLICATION);
}

u16 vesk_rx_buffer_size_g126(u32 code) {
    VESK_ENTER();
    // Codes from 11 up return 0, a size the table does not contain, so a caller can recognise an
    // invalid code.
    return code < sizeof(kRxBufferSizes) / sizeof(kRxBufferSizes[0]) ? kRxBufferSizes[code] : 0;
}
