// The PF install and the handlers of the switch manager's messages.
#include "zandor_api.h"
#include "zandor_mbx.h"
#include "zandor_osdep.h"
#include "zandor_regs.h"
#include "zandor_tlv.h"

namespace {

// The logical-port map answer the emulated switch manager gives.
constexpr u32 kEmulatedLportMap = 0xFF007000u;

bool GlortValid(const zandor_hw* hw, u16 glort) {
    return (glort & (hw->mac.dglort_map >> 16)) == (hw->mac.dglort_map & 0xFFFFu);
}

} // namespace

s32 zandor_request_lport_map_pf(zandor_hw* hw) {
    zandor_mbx_info* mbx = &hw->mbx;
    u32 msg[3] = {};
    if (hw->emulate_switch_manager != 0) {
        const u32 peer = mbx->mem_reg ^ mbx->mem_len;
        const u32 hdr = zandor_read_reg(hw, peer);
        if ((hdr & ZANDOR_SM_TAIL_MASK) == 1) {
            (void)zandor_tlv_msg_init(msg, ZANDOR_PF_MSG_ID_LPORT_MAP);
            (void)zandor_tlv_attr_put_value(msg, ZANDOR_PF_ATTR_ID_LPORT_MAP, kEmulatedLportMap, 4);
            for (u32 i = 0; i < 3; i++) {
                zandor_write_reg(hw, peer + 1 + i, msg[i]);
            }
            zandor_write_reg(hw, peer, hdr + 3);
        }
    }
    (void)zandor_tlv_msg_init(msg, ZANDOR_PF_MSG_ID_LPORT_MAP);
    return mbx->ops.enqueue_tx(hw, mbx, msg);
}

s32 zandor_init_ops_pf(zandor_hw* hw) {
    zandor_init_ops_generic(hw);
    zandor_mac_ops* ops = &hw->mac.ops;
    ops->start_hw = zandor_start_hw_generic;
    ops->stop_hw = zandor_stop_hw_generic;
    ops->request_lport_map = zandor_request_lport_map_pf;
    hw->mac.max_msix_vectors = zandor_get_pcie_msix_count_generic(hw);
    return zandor_sm_mbx_init(hw, &hw->mbx, zandor_sm_msg_data);
}

s32 zandor_msg_err_pf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    (void)mbx;
    struct {
        s32 status;
        zandor_sm_table_usage usage[3];
    } err_msg;
    static_assert(sizeof(err_msg) == 28, "the switch manager's status is 28 bytes");
    const s32 err = zandor_tlv_attr_get_le_struct(results[ZANDOR_PF_ATTR_ID_ERR], &err_msg, sizeof(err_msg));
    if (err != ZANDOR_SUCCESS) {
        return err;
    }
    for (u32 i = 0; i < 3; i++) {
        hw->sm_table_usage[i] = err_msg.usage[i];
    }
    hw->sm_error_status = err_msg.status;
    return ZANDOR_SUCCESS;
}

s32 zandor_msg_lport_map_pf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    (void)mbx;
    u32 map = 0;
    const s32 err = zandor_tlv_attr_get_value(results[ZANDOR_PF_ATTR_ID_LPORT_MAP], &map, 4);
    if (err != ZANDOR_SUCCESS) {
        return err;
    }
    const u16 mask = static_cast<u16>(map >> 16);
    const u16 glort = static_cast<u16>(map);
    // The mask must be a run of ones from bit 15 down, and the base glort inside it.
    if (mask == 0 || (glort & ~mask) != 0 || ((static_cast<u32>(mask & -mask) + mask) & 0xFFFFu) != 0) {
        return ZANDOR_ERR_PARAM;
    }
    hw->mac.dglort_map = map;
    return ZANDOR_SUCCESS;
}

s32 zandor_msg_update_pvid_pf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    (void)mbx;
    u32 pvid = 0;
    const s32 err = zandor_tlv_attr_get_value(results[ZANDOR_PF_ATTR_ID_UPDATE_PVID], &pvid, 4);
    if (err != ZANDOR_SUCCESS) {
        return err;
    }
    const u16 glort = static_cast<u16>(pvid);
    const u32 vid = pvid >> 16;
    if (!GlortValid(hw, glort) || vid >= 4096) {
        return ZANDOR_ERR_PARAM;
    }
    hw->mac.default_vid = static_cast<u16>(vid);
    return ZANDOR_SUCCESS;
}
