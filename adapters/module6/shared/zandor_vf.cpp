// The VF install and the handlers of the messages a VF receives from its PF.
#include "zandor_api.h"
#include "zandor_mbx.h"
#include "zandor_osdep.h"
#include "zandor_tlv.h"

s32 zandor_init_ops_vf(zandor_hw* hw) {
    zandor_init_ops_generic(hw);
    zandor_mac_ops* ops = &hw->mac.ops;
    ops->start_hw = zandor_start_hw_generic;
    ops->get_host_state = zandor_get_host_state_generic;
    hw->mac.max_msix_vectors = zandor_get_pcie_msix_count_generic(hw);
    return zandor_pfvf_mbx_init(hw, &hw->mbx, zandor_vf_msg_data, 0);
}

s32 zandor_msg_mac_vlan_vf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    (void)mbx;
    u8 mac[6] = {};
    u16 vlan = 0;
    const s32 err = zandor_tlv_attr_get_mac_vlan(results[ZANDOR_VF_ATTR_ID_DEFAULT_MAC], mac, &vlan);
    if (err != ZANDOR_SUCCESS) {
        return err;
    }
    for (u32 i = 0; i < 6; i++) {
        hw->mac.perm_addr[i] = mac[i];
    }
    hw->mac.default_vid = vlan & 0xFFF;
    hw->mac.vlan_override = (vlan & 0x8000) != 0;
    return ZANDOR_SUCCESS;
}

s32 zandor_msg_lport_state_vf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    (void)mbx;
    hw->mac.dglort_map = results[ZANDOR_VF_ATTR_ID_READY] != NULL ? 0xFFFF0000u : 0xFFFFu;
    return ZANDOR_SUCCESS;
}
