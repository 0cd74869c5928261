// MAC type, start-up and the API layer of the switch-host shared code.
#include "zandor_api.h"

#include "zandor_osdep.h"
#include "zandor_regs.h"

// Derives mac.type from the PCI ids alone, without touching the hardware, so vendor_id and
// device_id must be filled in first. On failure mac.type is not written and keeps its earlier
// value.
s32 zandor_set_mac_type(zandor_hw* hw) {
    ZANDOR_ENTER();
    // The vendor is checked first because device ids have a meaning only within one vendor's
    // range.
    if (hw->vendor_id != ZANDOR_VENDOR_ID) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Unsupported vendor id: %x\n\n", __func__,
                            hw->vendor_id);
        return ZANDOR_ERR_DEVICE_NOT_SUPPORTED;
    }
    s32 ret = ZANDOR_SUCCESS;
    switch (hw->device_id) {
    // The three physical functions share one MAC type and so end up with the same set of
    // operations.
    case ZANDOR_DEV_ID_PF0:
    case ZANDOR_DEV_ID_PF1:
    case ZANDOR_DEV_ID_PF2:
        hw->mac.type = zandor_mac_pf;
        break;
    case ZANDOR_DEV_ID_VF:
        hw->mac.type = zandor_mac_vf;
        break;
    default:
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Unsupported device id: %x\n\n", __func__,
                            hw->device_id);
        ret = ZANDOR_ERR_DEVICE_NOT_SUPPORTED;
        break;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: zandor_set_mac_type found mac: %d, returns: %d\n",
                        __func__, static_cast<int>(hw->mac.type), ret);
    return ret;
}

// Has to run before the wrappers below are of use: it picks the PF or VF initialiser by MAC type
// and returns that initialiser's status.
s32 zandor_init_shared_code(zandor_hw* hw) {
    ZANDOR_ENTER();
    // The flag is only ever set here, never cleared, so a register that reads 0 leaves it as the
    // caller had it.
    if (zandor_read_reg(hw, ZANDOR_EMULATE_SM) != 0) {
        hw->emulate_switch_manager = 1;
    }
    (void)zandor_set_mac_type(hw);
    switch (hw->mac.type) {
    case zandor_mac_pf:
        return zandor_init_ops_pf(hw);
    case zandor_mac_vf:
        return zandor_init_ops_vf(hw);
    default:
        return ZANDOR_ERR_DEVICE_NOT_SUPPORTED;
    }
}

// ---- API layer
// ---------------------------------------------------------------------------------------------

s32 zandor_reset_hw(zandor_hw* hw) {
    // This and the wrappers below call through the table in hw->mac.ops. A null entry means that
    // the MAC type lacks the operation, and the answer is ZANDOR_NOT_IMPLEMENTED rather than a
    // jump through null. The table must therefore be zeroed or filled before the first call; hw
    // itself is not checked.
    return hw->mac.ops.reset_hw ? hw->mac.ops.reset_hw(hw) : ZANDOR_NOT_IMPLEMENTED;
}
s32 zandor_init_hw(zandor_hw* hw) {
    return hw->mac.ops.init_hw ? hw->mac.ops.init_hw(hw) : ZANDOR_NOT_IMPLEMENTED;
}
s32 zandor_start_hw(zandor_hw* hw) {
    return hw->mac.ops.start_hw ? hw->mac.ops.start_hw(hw) : ZANDOR_NOT_IMPLEMENTED;
}
s32 zandor_stop_hw(zandor_hw* hw) {
    return hw->mac.ops.stop_hw ? hw->mac.ops.stop_hw(hw) : ZANDOR_NOT_IMPLEMENTED;
}
s32 zandor_get_bus_info(zandor_hw* hw) {
    return hw->mac.ops.get_bus_info ? hw->mac.ops.get_bus_info(hw) : ZANDOR_NOT_IMPLEMENTED;
}
bool zandor_is_slot_appropriate(zandor_hw* hw) {
    // The exception among the wrappers that return a value: with no check to run, the slot counts
    // as appropriate, so a missing operation raises no complaint about it.
    return hw->mac.ops.is_slot_appropriate ? hw->mac.ops.is_slot_appropriate(hw) : true;
}
s32 zandor_update_vlan(zandor_hw* hw, u32 vid, u8 vsi, bool set) {
    return hw->mac.ops.update_vlan ? hw->mac.ops.update_vlan(hw, vid, vsi, set) : ZANDOR_NOT_IMPLEMENTED;
}
s32 zandor_read_mac_addr(zandor_hw* hw) {
    return hw->mac.ops.read_mac_addr ? hw->mac.ops.read_mac_addr(hw) : ZANDOR_NOT_IMPLEMENTED;
}
s32 zandor_update_uc_addr(zandor_hw* hw, u16 glort, const u8* mac, u16 vid, bool add, u8 flags) {
    return hw->mac.ops.update_uc_addr ? hw->mac.ops.update_uc_addr(hw, glort, mac, vid, add, flags)
                                      : ZANDOR_NOT_IMPLEMENTED;
}
s32 zandor_update_mc_addr(zandor_hw* hw, u16 glort, const u8* mac, u16 vid, bool add) {
    return hw->mac.ops.update_mc_addr ? hw->mac.ops.update_mc_addr(hw, glort, mac, vid, add)
                                      : ZANDOR_NOT_IMPLEMENTED;
}
void zandor_update_hw_stats(zandor_hw* hw, zandor_hw_stats* stats) {
    // With no status to return, a missing operation passes silently and *stats keeps its old
    // contents.
    if (hw->mac.ops.update_hw_stats) {
        hw->mac.ops.update_hw_stats(hw, stats);
    }
}
void zandor_rebind_hw_stats(zandor_hw* hw, zandor_hw_stats* stats) {
    // Skipped without notice when absent, as with the update above.
    if (hw->mac.ops.rebind_hw_stats) {
        hw->mac.ops.rebind_hw_stats(hw, stats);
    }
}
s32 zandor_configure_dglort_map(zandor_hw* hw, zandor_dglort_cfg* cfg) {
    return hw->mac.ops.configure_dglort_map ? hw->mac.ops.configure_dglort_map(hw, cfg)
                                            : ZANDOR_NOT_IMPLEMENTED;
}
void zandor_set_dma_mask(zandor_hw* hw, u64 mask) {
    // The caller cannot tell from here whether the mask was taken over.
    if (hw->mac.ops.set_dma_mask) {
        hw->mac.ops.set_dma_mask(hw, mask);
    }
}
s32 zandor_get_fault(zandor_hw* hw, int kind, zandor_fault* fault) {
    // Without the operation *fault is not written, so it may be read only after checking the
    // status.
    return hw->mac.ops.get_fault ? hw->mac.ops.get_fault(hw, kind, fault) : ZANDOR_NOT_IMPLEMENTED;
}
