// Device reset and identity (quillo_common.h).
#include "quillo_common.h"

#include "../quillo_osdep.h"
#include "device_i.h"
#include "hwaprim.h"
#include "quillo_aq_cmd.h"
#include "quillo_devids.h"
#include "quillo_nvm.h"
#include "quillo_regs.h"
#include "quillo_rx_ctl.h"

namespace {

// One row of the lookup table that quillo_mac_type_of_device searches from top to bottom.
struct DeviceRow {
    u16 DeviceId;
    u32 MacType;
};

// Every device id of the family with its MAC type.
constexpr DeviceRow kDevices[] = {
    {QUILLO_DEV_ID_NVM_CONFIG_A, QUILLO_MAC_G1},   {QUILLO_DEV_ID_FLEX10_A, QUILLO_MAC_G1},
    {QUILLO_DEV_ID_BACKPLANE_A, QUILLO_MAC_G1},    {QUILLO_DEV_ID_NETWORK_A, QUILLO_MAC_G1},
    {QUILLO_DEV_ID_SFP_A, QUILLO_MAC_G1},          {QUILLO_DEV_ID_MEZZ_A, QUILLO_MAC_G1},
    {QUILLO_DEV_ID_NVM_CONFIG_B, QUILLO_MAC_G1},   {QUILLO_DEV_ID_FLEX10_B, QUILLO_MAC_G1},
    {QUILLO_DEV_ID_BACKPLANE_B, QUILLO_MAC_G1},    {QUILLO_DEV_ID_NETWORK_B, QUILLO_MAC_G1},
    {QUILLO_DEV_ID_CORTINA_PHY, QUILLO_MAC_G1},    {QUILLO_DEV_ID_MEZZ_B, QUILLO_MAC_G1},
    {QUILLO_DEV_ID_NVM_CONFIG_C, QUILLO_MAC_G1},   {QUILLO_DEV_ID_ZERO_INIT, QUILLO_MAC_G1},
    {QUILLO_DEV_ID_BIRREL_PHY_A, QUILLO_MAC_G1},   {QUILLO_DEV_ID_COPPER_PHY, QUILLO_MAC_G1},
    {QUILLO_DEV_ID_SFP_B, QUILLO_MAC_G1},          {QUILLO_DEV_ID_AQUANTIA_PHY, QUILLO_MAC_G1},
    {QUILLO_DEV_ID_YONN_PHY_A, QUILLO_MAC_G1},     {QUILLO_DEV_ID_YONN_PHY_B, QUILLO_MAC_G1},
    {QUILLO_DEV_ID_PLATFORM_PF, QUILLO_MAC_G1},    {QUILLO_DEV_ID_G1_EMU_PF, QUILLO_MAC_G1},
    {QUILLO_DEV_ID_VF, QUILLO_MAC_G1_VF},          {QUILLO_DEV_ID_VF_B, QUILLO_MAC_G1_VF},
    {QUILLO_DEV_ID_VF_C, QUILLO_MAC_G1_VF},        {QUILLO_DEV_ID_VF_D, QUILLO_MAC_G1_VF},
    {QUILLO_DEV_ID_BCM_PHY, QUILLO_MAC_G2},        {QUILLO_DEV_ID_BIRREL_PHY_B, QUILLO_MAC_G2},
    {QUILLO_DEV_ID_G2_SFP, QUILLO_MAC_G2},         {QUILLO_DEV_ID_G2_MEZZ, QUILLO_MAC_G2},
    {QUILLO_DEV_ID_G2_QSFP, QUILLO_MAC_G2},        {QUILLO_DEV_ID_G2_QSFP_DUAL, QUILLO_MAC_G2},
    {QUILLO_DEV_ID_G2_BACKPLANE_A, QUILLO_MAC_G2}, {QUILLO_DEV_ID_G2_EMU_PF, QUILLO_MAC_G2},
    {QUILLO_DEV_ID_G2_BACKPLANE_B, QUILLO_MAC_G2}, {QUILLO_DEV_ID_G2_VF, QUILLO_MAC_G2_VF},
    {QUILLO_DEV_ID_G2_VF_B, QUILLO_MAC_G2_VF},     {QUILLO_DEV_ID_G2_EMU_VF, QUILLO_MAC_G2_VF},
    {QUILLO_DEV_ID_G2_VF_C, QUILLO_MAC_G2_VF},
};
// The table accessors below use QUILLO_DEVICE_ID_COUNT as their bound, not the array's size. A row
// added or removed without changing the count stops the build here.
static_assert(sizeof(kDevices) / sizeof(kDevices[0]) == QUILLO_DEVICE_ID_COUNT, "one row per device id");

// The count of an allocation register's range (first in the low field, last in the next), 0 unless valid.
u32 RangeCount(u32 value, u32 fieldMask, u32 lastShift) {
    // Without the valid bit the two fields mean nothing, and a zeroed register would otherwise
    // count as one entry, 0 to 0.
    if ((value & QUILLO_ALLOC_VALID) == 0) {
        return 0;
    }
    // Both ends use the same mask, the last one after its shift, and both are inclusive: first 16
    // and last 31 give 16 entries, and equal ends give 1.
    const u32 first = value & fieldMask;
    const u32 last = (value >> lastShift) & fieldMask;
    // A range that ends before it starts is none: counting it would walk far past the PF's registers.
    return last >= first ? last - first + 1 : 0;
}

// A count from a device register, cut to the registers of the array it walks.
u32 BoundedCount(u32 count, u32 registers) {
    return count < registers ? count : registers;
}

// Marks an absolute transmit queue in its block's pre-disable register.
void MarkQueue(quillo_hw* hw, u32 queue, u32 mark) {
    // Each register serves one block of queues: the quotient picks the register and the remainder
    // is the index written into it. Were a block 128 queues, queue 130 would be index 2 in the
    // second register.
    const u32 reg = QUILLO_GLLAN_TXPRE_QDIS + 4 * (queue / QUILLO_TXPRE_QDIS_BLOCK);
    (void)_HwaModifyMacReg(hw->back, reg, QUILLO_TXPRE_QDIS_QINDX_MASK,
                           (queue % QUILLO_TXPRE_QDIS_BLOCK) | mark);
}

// Writes `value` to `count` registers from `base`, 4 bytes apart.
void WriteEach(quillo_hw* hw, u32 base, u32 count, u32 value) {
    // A count of 0 writes nothing. The caller bounds the count, since the array's length is not
    // known here.
    for (u32 i = 0; i < count; i++) {
        _HwaWriteMacReg(hw->back, base + 4 * i, value);
    }
}

} // namespace

u32 quillo_mac_type_of_device(u16 deviceId) {
    for (const DeviceRow& row : kDevices) {
        if (row.DeviceId == deviceId) {
            return row.MacType;
        }
    }
    // An id in no row gets the generic type, which quillo_init_shared_code then turns down.
    return QUILLO_MAC_GENERIC;
}

u32 quillo_device_table_rows(void) {
    return QUILLO_DEVICE_ID_COUNT;
}

u16 quillo_device_table_id(u32 row) {
    // A row past the end gives 0 instead of reading beyond the table.
    return row < QUILLO_DEVICE_ID_COUNT ? kDevices[row].DeviceId : 0;
}

quillo_status_code quillo_set_mac_type(quillo_hw* hw) {
    QUILLO_ENTER();
    quillo_status_code status = QUILLO_STATUS_OK;
    if (hw->vendor_id == QUILLO_VENDOR_ID) {
        hw->mac_type = quillo_mac_type_of_device(hw->device_id);
    } else {
        status = QUILLO_STATUS_DEVICE_UNSUPPORTED;
    }
    // For another vendor mac_type was not written, so this logs whatever type the record already
    // held.
    QUILLO_MSG("quillo_set_mac_type found mac: %d, returns: %d\n", (int)hw->mac_type, status);
    return status;
}

// The MAC type comes first because it decides whether any register is touched at all. The port, PF
// number and emulation flag set here are what the reset and configuration functions below rely on,
// so this must run before them.
quillo_status_code quillo_init_shared_code(quillo_hw* hw) {
    QUILLO_ENTER();
    const quillo_status_code status = quillo_set_mac_type(hw);
    // Virtual functions and devices outside the table are not driven by this code.
    if (status != QUILLO_STATUS_OK || (hw->mac_type != QUILLO_MAC_G1 && hw->mac_type != QUILLO_MAC_G2)) {
        return QUILLO_STATUS_DEVICE_UNSUPPORTED;
    }
    hw->get_link_info = TRUE;
    hw->port = (u8)(_HwaReadMacReg(hw->back, QUILLO_PF_PORT_NUMBER) & QUILLO_PF_PORT_MASK);
    // The function mode is read first because it selects the mask for the PF number below: wide
    // ids keep more bits than narrow ones.
    const BOOLEAN wide =
        (_HwaReadMacReg(hw->back, QUILLO_GLPCI_FUNCTION_MODE) & QUILLO_FUNCTION_MODE_WIDE_IDS) != 0;
    hw->pf_id = (u8)(_HwaReadMacReg(hw->back, QUILLO_PF_FUNCTION_ID) &
                     (wide ? QUILLO_PF_FUNCTION_ID_WIDE_MASK : QUILLO_PF_FUNCTION_ID_NARROW_MASK));
    // Decided by device id alone. quillo_pf_reset uses it for longer waits and
    // quillo_clear_pxe_mode for writing the register directly.
    hw->emulation_platform =
        hw->device_id == QUILLO_DEV_ID_G1_EMU_PF || hw->device_id == QUILLO_DEV_ID_G2_EMU_PF ? TRUE : FALSE;
    if (hw->mac_type == QUILLO_MAC_G2) {
        hw->flags |= QUILLO_FLAG_SR_READ_BY_AQ;
    }
    // The NVM status is the function's result, so the fields above are already filled in even when
    // it is an error.
    return quillo_init_nvm(hw);
}

// The register is read before each sleep, so a reset that is already over costs no wait. At 100 ms
// a poll, a limit of 160 waits up to 16 seconds; a limit of 0 reads nothing and reports failure.
quillo_status_code quillo_poll_globr(quillo_hw* hw, u32 retryLimit) {
    u32 value = 0;
    for (u32 poll = 0; poll < retryLimit; poll++) {
        value = _HwaReadMacReg(hw->back, QUILLO_GLGEN_RSTAT);
        if ((value & QUILLO_RSTAT_IN_PROGRESS) == 0) {
            return QUILLO_STATUS_OK;
        }
        HwaDelayMilliseconds(QUILLO_GLOBR_POLL_MS);
    }
    QUILLO_MSG("Global reset failed.\n");
    QUILLO_MSG("QUILLO_GLGEN_RSTAT = 0x%x\n", value);
    return QUILLO_STATUS_RESET_FAILED;
}

// Works in stages: let a running global reset finish, wait for the firmware modules, then request
// the PF's own reset unless the global one made it unnecessary. Timeouts return early, so the
// later stages are not reached.
quillo_status_code quillo_pf_reset(quillo_hw* hw) {
    if (hw->emulation_platform) {
        (void)_HwaModifyMacReg(hw->back, QUILLO_GL_FW_DEBUG, 0, QUILLO_FW_DEBUG_EMU_RESET);
        (void)_HwaModifyMacReg(hw->back, QUILLO_RESET_CONTROL, QUILLO_RESET_DELAY_MASK,
                               QUILLO_EMU_RESET_DELAY);
    }

    // A global reset in progress: wait for it (as long as its delay allows).
    u32 limit = (_HwaReadMacReg(hw->back, QUILLO_RESET_CONTROL) & QUILLO_RESET_DELAY_MASK) *
                QUILLO_GLOBR_POLLS_PER_DELAY_UNIT;
    // Each unit of the delay field is worth 20 polls of 100 ms, or 2 seconds. A field of 8 gives
    // 160 polls, exactly the cap; 9 would give 180 and is cut to 160.
    if (limit > QUILLO_GLOBR_MAX_POLLS) {
        limit = QUILLO_GLOBR_MAX_POLLS;
    }
    BOOLEAN globalResetSeen = FALSE;
    u32 value = 0;
    for (u32 poll = 0; poll < limit; poll++) {
        value = _HwaReadMacReg(hw->back, QUILLO_GLGEN_RSTAT) & QUILLO_RSTAT_IN_PROGRESS;
        if (value == 0) {
            break;
        }
        // Testing the first poll is enough: a later poll happens only if the first one already
        // found the reset running.
        if (poll == 0) {
            globalResetSeen = TRUE;
        }
        HwaDelayMilliseconds(QUILLO_GLOBR_POLL_MS);
    }
    if (value != 0) {
        QUILLO_MSG("Global reset polling failed to complete.\n");
        return QUILLO_STATUS_RESET_FAILED;
    }

    // The firmware's core and global modules.
    const u32 ready = QUILLO_ULD_CORE_DONE | QUILLO_ULD_GLOBAL_DONE;
    u32 uld = 0;
    // Up to 200 polls of 10 ms, about 2 seconds, leaving early once both module bits are set.
    for (u32 poll = 0; poll < QUILLO_FW_READY_POLLS; poll++) {
        uld = _HwaReadMacReg(hw->back, QUILLO_GLNVM_ULD);
        value = uld & ready;
        if (value == ready) {
            QUILLO_MSG("Core and Global modules ready %d\n", (int)poll);
            break;
        }
        HwaDelayMilliseconds(QUILLO_FW_READY_POLL_MS);
    }
    if (value == 0) {
        QUILLO_MSG("wait for FW Reset complete timedout\n");
        QUILLO_MSG("QUILLO_GLNVM_ULD = 0x%x\n", uld);
        return QUILLO_STATUS_RESET_FAILED;
    }

    // The global reset did the PF's reset already.
    if (!globalResetSeen) {
        (void)_HwaModifyMacReg(hw->back, QUILLO_PF_CONTROL, 0, QUILLO_PF_CONTROL_SWR);
        // Both start at 0 because the loop can end before global is ever read, and the tests after
        // it look at both.
        u32 control = 0;
        u32 global = 0;
        for (u32 poll = 0; poll < QUILLO_PFR_POLLS; poll++) {
            control = _HwaReadMacReg(hw->back, QUILLO_PF_CONTROL);
            // The reset bit set above reads clear again when the PF reset is done.
            if ((control & QUILLO_PF_CONTROL_SWR) == 0) {
                break;
            }
            global = _HwaReadMacReg(hw->back, QUILLO_GLGEN_RSTAT);
            // A global reset that starts meanwhile takes the PF reset's place, so polling the PF's
            // own bit stops and the wait is handed to quillo_poll_globr below.
            if ((global & QUILLO_RSTAT_IN_PROGRESS) != 0) {
                break;
            }
            // Emulation sleeps 501 ms per poll, so 200 polls last about 100 seconds instead of
            // 0.2.
            if (hw->emulation_platform) {
                HwaDelayMilliseconds(QUILLO_EMU_PFR_POLL_MS);
            }
            HwaDelayMilliseconds(1);
        }
        // Tested before the PF's own bit, since that bit may still be set when a global reset cut
        // the loop short; it counts as a failure only when no global reset took over.
        if ((global & QUILLO_RSTAT_IN_PROGRESS) != 0) {
            if (quillo_poll_globr(hw, limit) != QUILLO_STATUS_OK) {
                return QUILLO_STATUS_RESET_FAILED;
            }
        } else if ((control & QUILLO_PF_CONTROL_SWR) != 0) {
            QUILLO_MSG("PF reset polling failed to complete.\n");
            return QUILLO_STATUS_RESET_FAILED;
        }
    }

    if (hw->emulation_platform) {
        HwaDelayMilliseconds(QUILLO_EMU_RESET_SETTLE_MS);
    }
    return QUILLO_STATUS_OK;
}

// The order is the point: interrupts are turned off and their linked lists ended, then the
// transmit queues are announced as going down, and only after a wait are the queues themselves
// switched off.
void quillo_clear_hw(quillo_hw* hw) {
    const u32 vectors = _HwaReadMacReg(hw->back, QUILLO_GLPCI_CNF2);
    const u32 pfVectors = (vectors >> QUILLO_GLPCI_CNF2_PF_VECTORS_SHIFT) & QUILLO_GLPCI_CNF2_PF_VECTORS_MASK;
    const u32 vfVectors = (vectors >> QUILLO_GLPCI_CNF2_VF_VECTORS_SHIFT) & QUILLO_GLPCI_CNF2_VF_VECTORS_MASK;
    const u32 qalloc = _HwaReadMacReg(hw->back, QUILLO_PFLAN_QALLOC);
    const u32 firstQueue = qalloc & QUILLO_PFLAN_QALLOC_FIRST_MASK;
    const u32 queues = RangeCount(qalloc, QUILLO_PFLAN_QALLOC_FIRST_MASK, QUILLO_PFLAN_QALLOC_LAST_SHIFT);
    const u32 vfs = RangeCount(_HwaReadMacReg(hw->back, QUILLO_PF_VT_PFALLOC),
                               QUILLO_PF_VT_PFALLOC_FIRST_MASK, QUILLO_PF_VT_PFALLOC_LAST_SHIFT);
    // The first two vectors of each side are not in the per-vector arrays. The counts are the device's
    // words (11 bits for the vectors, 8 for the VFs): each array ends where its registers end, and no write
    // goes past them into the next.
    constexpr u32 kPfVectorRegisters = (QUILLO_PFINT_LNKLSTN - QUILLO_PFINT_DYN_CTLN) / 4;
    // The comparison comes before the subtraction because the counts are unsigned: 1 - 2 would
    // wrap to a huge number and be cut to the whole array instead of 0. A count of 10 gives 8.
    const u32 pfLinked = BoundedCount(pfVectors > 2 ? pfVectors - 2 : 0, kPfVectorRegisters);
    const u32 vfLinked = BoundedCount(vfVectors > 2 ? vfVectors - 2 : 0, QUILLO_VPINT_LNKLSTN_COUNT);

    _HwaWriteMacReg(hw->back, QUILLO_PFINT_ICR0_ENA, 0);
    WriteEach(hw, QUILLO_PFINT_DYN_CTLN, pfLinked, QUILLO_DYN_CTLN_CLEARPBA);
    _HwaWriteMacReg(hw->back, QUILLO_PFINT_LNKLST0, QUILLO_LNKLST_EOL);
    WriteEach(hw, QUILLO_PFINT_LNKLSTN, pfLinked, QUILLO_LNKLST_EOL);
    WriteEach(hw, QUILLO_VPINT_LNKLST0, BoundedCount(vfs, QUILLO_VPINT_LNKLST0_COUNT), QUILLO_LNKLST_EOL);
    WriteEach(hw, QUILLO_VPINT_LNKLSTN, vfLinked, QUILLO_LNKLST_EOL);

    // MarkQueue takes absolute queue numbers, hence firstQueue + i, while the registers in the
    // second loop are indexed from the PF's own queue 0.
    for (u32 i = 0; i < queues; i++) {
        MarkQueue(hw, firstQueue + i, QUILLO_TXPRE_QDIS_SET_QDIS);
    }
    // Gives the pre-disable marks time to take effect before the enable registers are cleared.
    // Merging the two loops would lose this gap.
    HwaDelayMicroseconds(400);
    for (u32 i = 0; i < queues; i++) {
        _HwaWriteMacReg(hw->back, QUILLO_QINT_TQCTL + 4 * i, 0);
        _HwaWriteMacReg(hw->back, QUILLO_QTX_ENA + 4 * i, 0);
        _HwaWriteMacReg(hw->back, QUILLO_QINT_RQCTL + 4 * i, 0);
        _HwaWriteMacReg(hw->back, QUILLO_QRX_ENA + 4 * i, 0);
    }
    HwaDelayMicroseconds(50);
}

void quillo_mark_tx_queue_disable(quillo_hw* hw, u32 queue, BOOLEAN flag) {
    // The base queue is the firmware's word: a queue outside the device's queue numbers has no
    // pre-disable register, and the one its block would name belongs to something else.
    const u64 absolute = (u64)queue + hw->func_caps.base_queue;
    if (absolute > QUILLO_PFLAN_QALLOC_FIRST_MASK) {
        return;
    }
    // TRUE writes the clear mark and FALSE the set mark, the same one quillo_clear_hw uses before
    // it switches queues off.
    MarkQueue(hw, (u32)absolute, flag ? QUILLO_TXPRE_QDIS_CLEAR_QDIS : QUILLO_TXPRE_QDIS_SET_QDIS);
}

quillo_status_code quillo_clear_pxe_mode(quillo_hw* hw) {
    if (hw->emulation_platform) {
        (void)_HwaModifyMacReg(hw->back, QUILLO_GLLAN_RCTL_0, 0, QUILLO_PXE_MODE_CLEARED);
        return QUILLO_STATUS_OK;
    }
    // The firmware is asked only when its admin queue is alive. Otherwise nothing is sent and the
    // result is still OK, so OK alone does not prove that the mode was changed.
    if (quillo_check_asq_alive(hw)) {
        return quillo_aq_clear_pxe_mode(hw, NULL);
    }
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_configure_hw(quillo_hw* hw) {
    // The PF number comes from a device register (8 bits wide with 8-bit function numbers): one beyond the
    // device's PFs has no registers of its own, and its writes would land in the next array.
    if (hw->pf_id >= QUILLO_PFS) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    const quillo_module_hooks* module = hw->module;
    // The hook is optional; with or without it the same delay value goes to the same register. The
    // hook's status is dropped, so a failure there does not stop the set-up.
    if (module != NULL && module->write_register_aq != NULL) {
        (void)module->write_register_aq(hw->back, QUILLO_RESET_CONTROL, QUILLO_EMU_RESET_DELAY);
    } else {
        _HwaWriteMacReg(hw->back, QUILLO_RESET_CONTROL, QUILLO_EMU_RESET_DELAY);
    }
    const u32 pf = hw->pf_id;
    // One register per PF in each array, 4 bytes apart: PF 3 writes 0x10003 at offset 12 of the
    // first array and 3 at the same offset of the second.
    _HwaWriteMacReg(hw->back, QUILLO_GLQF_PCNT_RESET_A + 4 * pf, pf + 0x10000);
    _HwaWriteMacReg(hw->back, QUILLO_GLQF_PCNT_RESET_B + 4 * pf, pf);
    _HwaWriteMacReg(hw->back, QUILLO_GLQF_PCNT_RESET_C + 4 * pf, 0x80000000u);
    (void)_HwaModifyMacReg(hw->back, QUILLO_GL_SETTING_A, 0xF, 1);
    (void)_HwaModifyMacReg(hw->back, QUILLO_GL_SETTING_B, 0xF, 1);
    // Relies on the numeric order of the MAC types: types from the second generation up finish
    // here, without the autoload check.
    if (hw->mac_type >= QUILLO_MAC_G2) {
        return QUILLO_STATUS_OK;
    }
    // All bits of the mask must be set, not just one. By this point the settings above have been
    // written, so the failure below does not mean the device is unchanged.
    if ((_HwaReadMacReg(hw->back, QUILLO_GLNVM_GENERAL) & QUILLO_GLNVM_AUTOLOAD_DONE) ==
        QUILLO_GLNVM_AUTOLOAD_DONE) {
        quillo_write_rx_ctl(hw, QUILLO_RX_CTL_AUTOLOAD, 2);
        return QUILLO_STATUS_OK;
    }
    QUILLO_MSG("NVM Autoload failed : Error Configuring HW\n");
    return QUILLO_STATUS_FAILURE;
}

void quillo_set_pci_bus_info(quillo_hw* hw, u16 linkStatus) {
    // Link width (bits 9:4): 1, 2, 4 or 8 lanes; link speed (bits 3:0): the first three generations.
    static constexpr u32 kSpeedMts[] = {0, 2500, 5000, 8000};
    // A status of 0x83 gives width 8 and speed code 3, stored as 8 lanes and 8000.
    const u32 width = (linkStatus >> 4) & 0x3F;
    const u32 speed = linkStatus & 0xF;
    hw->bus.type = QUILLO_BUS_TYPE_PCI_EXPRESS;
    hw->bus.width = width == 1 || width == 2 || width == 4 || width == 8 ? width : 0;
    // Speed codes index the table directly. Code 0 reads its 0 entry and codes from 4 up fall
    // outside it, so 0 stands for an unknown speed, as it does for an unlisted width.
    hw->bus.speed = speed < sizeof(kSpeedMts) / sizeof(kSpeedMts[0]) ? kSpeedMts[speed] : 0;
}
