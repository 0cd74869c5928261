// The VF install, the VF's operations and the handlers of the messages a VF receives from its PF.
//
// A VF sees only its own queues and its mailbox to the PF: whatever changes switching is a request
// message to the PF; what the PF assigns (MAC address, default VLAN, throttle scale) the VF reads from
// its queue 0's registers or receives as messages.
#include "zandor_vf.h"

#include "zandor_api.h"
#include "zandor_mbx.h"
#include "zandor_osdep.h"
#include "zandor_regs.h"
#include "zandor_tlv.h"

namespace {

// Fills a VF's operation table and carries out its operations. Init, stop and reset work on the
// queue registers directly, while address, VLAN, port and moderator changes are built as small TLV
// messages and queued on hw->mbx. The status of such a request comes from queuing it and says
// nothing of the PF's decision; the PF's own messages arrive later through the two handlers at the
// end, which update hw->mac. Init finds max_queues, and stop and the statistics walk that count,
// so init has to run before they reach any queue.
constexpr u32 kAllOnes = 0xFFFFFFFFu;
constexpr u16 kVlanClear = 0x8000; // a VLAN field or request with this bit removes the entry
// Bits 15:12 and 31:28 must be clear in a VLAN request. Bit 15 is the clear mark, so a caller
// cannot ask for a removal by passing it inside vid.
constexpr u32 kVfVlanReserved = 0xF000F000u;
constexpr u16 kMaxVid = 4095;

// The group bit is bit 0 of the first byte, so the broadcast address FF:FF:FF:FF:FF:FF counts as
// multicast here too.
bool IsMulticast(const u8* mac) {
    return (mac[0] & 1u) != 0;
}

bool IsZero(const u8* mac) {
    for (u32 i = 0; i < 6; i++) {
        if (mac[i] != 0) {
            return false;
        }
    }
    return true;
}

bool IsValidUnicast(const u8* mac) {
    return !IsMulticast(mac) && !IsZero(mac);
}

bool SameMac(const u8* a, const u8* b) {
    for (u32 i = 0; i < 6; i++) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// Returns the status of queuing the message. A refusal by the PF does not show here.
s32 Send(zandor_hw* hw, const u32* msg) {
    return hw->mbx.ops.enqueue_tx(hw, &hw->mbx, msg);
}

} // namespace

// Packs the address into two register words: 02:11:22:33:44:55 gives low 0x33445500 and 0x021122
// under the mark in high. zandor_read_mac_addr_vf is the inverse; the zero pair written for an
// unusable address lacks the mark, so that reader rejects it.
void zandor_vf_mac_words(const u8* mac, u32* low, u32* high) {
    if (!IsValidUnicast(mac)) {
        *low = 0;
        *high = 0;
        return;
    }
    *low = static_cast<u32>(mac[3]) << 24 | static_cast<u32>(mac[4]) << 16 | static_cast<u32>(mac[5]) << 8;
    *high = ZANDOR_MAC_HIGH_MARK | static_cast<u32>(mac[0]) << 16 | static_cast<u32>(mac[1]) << 8 | mac[2];
}

s32 zandor_init_ops_vf(zandor_hw* hw) {
    // The generic table goes in first and the VF's entries replace parts of it. In the other order
    // the generic ones would overwrite the VF's.
    zandor_init_ops_generic(hw);
    zandor_mac_ops* ops = &hw->mac.ops;
    ops->reset_hw = zandor_reset_hw_vf;
    ops->init_hw = zandor_init_hw_vf;
    ops->start_hw = zandor_start_hw_generic;
    ops->stop_hw = zandor_stop_hw_vf;
    ops->get_host_state = zandor_get_host_state_generic;
    ops->is_slot_appropriate = zandor_is_slot_appropriate_vf;
    ops->update_vlan = zandor_update_vlan_vf;
    ops->read_mac_addr = zandor_read_mac_addr_vf;
    ops->update_uc_addr = zandor_update_uc_addr_vf;
    ops->update_mc_addr = zandor_update_mc_addr_vf;
    ops->update_xcast_mode = zandor_update_xcast_mode_vf;
    ops->update_int_moderator = zandor_update_int_moderator_vf;
    ops->update_lport_state = zandor_update_lport_state_vf;
    ops->update_hw_stats = zandor_update_hw_stats_vf;
    ops->rebind_hw_stats = zandor_rebind_hw_stats_vf;
    ops->configure_dglort_map = zandor_configure_dglort_map_vf;
    hw->mac.max_msix_vectors = zandor_get_pcie_msix_count_generic(hw);
    return zandor_pfvf_mbx_init(hw, &hw->mbx, zandor_vf_msg_data, 0);
}

s32 zandor_stop_hw_vf(zandor_hw* hw) {
    const s32 err = zandor_stop_hw_generic(hw);
    // Pending requests do not stop the clean-up below: the queues are still rewritten and the
    // pending status is returned at the end, for zandor_reset_hw_vf to count.
    if (err != ZANDOR_SUCCESS && err != ZANDOR_ERR_REQUESTS_PENDING) {
        return err;
    }
    // Idle queues carry the permanent address again, so that a later owner of the queue finds it.
    u32 low = 0;
    u32 high = 0;
    zandor_vf_mac_words(hw->mac.perm_addr, &low, &high);
    // With max_queues at 0, as a failed init leaves it, no register is written.
    for (u32 q = 0; q < hw->mac.max_queues; q++) {
        zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TX_MAC_LOW), low);
        zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TX_MAC_HIGH), high);
        zandor_write_reg(hw, ZANDOR_RXQ(q, ZANDOR_RX_MAC_LOW), low);
        zandor_write_reg(hw, ZANDOR_RXQ(q, ZANDOR_RX_MAC_HIGH), high);
        // Writes the throttle scale with every other bit of the register 0. zandor_init_hw_vf
        // reads the scale back from queue 0 of this register, so losing it here would lose it for
        // the next init.
        zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TX_RING_LEN),
                         static_cast<u32>(hw->mac.itr_scale) << ZANDOR_TX_ITR_SHIFT);
    }
    return err;
}

// Stops the queues, then pulses the reset bit. Requests still pending are counted and the reset
// goes ahead; any other stop error ends it before the device is touched again.
s32 zandor_reset_hw_vf(zandor_hw* hw) {
    const s32 err = zandor_stop_hw_vf(hw);
    if (err == ZANDOR_ERR_REQUESTS_PENDING) {
        hw->mac.reset_while_pending++;
    } else if (err != ZANDOR_SUCCESS) {
        return err;
    }
    // The read after this write pushes it out to the device, so that the 1000 microseconds are
    // counted from when the bit is really set.
    zandor_write_reg(hw, ZANDOR_CTRL, ZANDOR_CTRL_VF_RESET);
    (void)zandor_read_reg(hw, ZANDOR_CTRL);
    zandor_udelay(1000);
    zandor_write_reg(hw, ZANDOR_CTRL, 0);
    // The bit must read back clear. A register that reads all ones also has it set and gives
    // ZANDOR_ERR_RESET_FAILED.
    return (zandor_read_reg(hw, ZANDOR_CTRL) & ZANDOR_CTRL_VF_RESET) != 0 ? ZANDOR_ERR_RESET_FAILED
                                                                          : ZANDOR_SUCCESS;
}

s32 zandor_init_hw_vf(zandor_hw* hw) {
    // Both words are read before the queues are disabled below; the default VLAN is later taken
    // from this early copy of queue 0's control word.
    const u32 tx_int0 = zandor_read_reg(hw, ZANDOR_TXQ(0, ZANDOR_TX_INT));
    const u32 txqctl0 = zandor_read_reg(hw, ZANDOR_TXQ(0, ZANDOR_TXQCTL));
    if (txqctl0 == kAllOnes || zandor_read_reg(hw, ZANDOR_RXQ(0, ZANDOR_RXQCTL)) == kAllOnes) {
        hw->mac.max_queues = 0;
        return ZANDOR_ERR_NO_RESOURCES;
    }
    // The VF's queues are the ones that answer; a queue that repeats queue 0's interrupt word is queue 0
    // seen again through a window larger than the VF's share.
    u16 n = 1;
    // If queue 0's own interrupt word is all ones there is nothing to compare with, and the VF
    // keeps one queue. Otherwise, with a share of 4 queues, index 4 repeats queue 0's word and the
    // loop ends with n = 4.
    while (tx_int0 != kAllOnes && n < ZANDOR_VF_MAX_QUEUES) {
        const u32 tx_int = zandor_read_reg(hw, ZANDOR_TXQ(n, ZANDOR_TX_INT));
        if (tx_int == kAllOnes || tx_int == tx_int0 ||
            zandor_read_reg(hw, ZANDOR_TXQ(n, ZANDOR_TXQCTL)) == kAllOnes ||
            zandor_read_reg(hw, ZANDOR_RXQ(n, ZANDOR_RXQCTL)) == kAllOnes) {
            break;
        }
        n++;
    }
    // max_queues is set to n only after the queues are disabled. On failure it becomes 0, so that
    // stop and the statistics leave the queues alone.
    const s32 err = zandor_disable_queues_generic(hw, n);
    if (err != ZANDOR_SUCCESS) {
        hw->mac.max_queues = 0;
        return err;
    }
    hw->mac.max_queues = n;
    hw->mac.default_vid = static_cast<u16>((txqctl0 & ZANDOR_TXQCTL_VID_MASK) >> ZANDOR_TXQCTL_VID_SHIFT);
    const u32 ring_len = zandor_read_reg(hw, ZANDOR_TXQ(0, ZANDOR_TX_RING_LEN));
    hw->mac.itr_scale = static_cast<u8>((ring_len >> ZANDOR_TX_ITR_SHIFT) & ZANDOR_TX_ITR_MASK);
    return ZANDOR_SUCCESS;
}

bool zandor_is_slot_appropriate_vf(zandor_hw* hw) {
    (void)hw;
    return true;
}

// Reads the address that queue 0 carries. Both marks are checked before anything is stored, so an
// invalid pair leaves perm_addr and addr as they were.
s32 zandor_read_mac_addr_vf(zandor_hw* hw) {
    const u32 low = zandor_read_reg(hw, ZANDOR_TXQ(0, ZANDOR_TX_MAC_LOW));
    if ((low & ZANDOR_MAC_LOW_MARK_MASK) != 0) {
        return ZANDOR_ERR_INVALID_MAC_ADDR;
    }
    const u32 high = zandor_read_reg(hw, ZANDOR_TXQ(0, ZANDOR_TX_MAC_HIGH));
    if ((high & ZANDOR_MAC_HIGH_MARK) != ZANDOR_MAC_HIGH_MARK) {
        return ZANDOR_ERR_INVALID_MAC_ADDR;
    }
    // Low 0x33445500 and 0x021122 in high give 02:11:22:33:44:55; the casts drop the mark above
    // bit 23.
    const u8 mac[6] = {static_cast<u8>(high >> 16), static_cast<u8>(high >> 8), static_cast<u8>(high),
                       static_cast<u8>(low >> 24),  static_cast<u8>(low >> 16), static_cast<u8>(low >> 8)};
    for (u32 i = 0; i < 6; i++) {
        hw->mac.perm_addr[i] = mac[i];
        hw->mac.addr[i] = mac[i];
    }
    return ZANDOR_SUCCESS;
}

// ---- requests to the PF
// ---------------------------------------------------------------------------------------------

s32 zandor_update_vlan_vf(zandor_hw* hw, u32 vid, u8 vsi, bool set) {
    // A VF has one VSI, and its request carries one VLAN id and a count: nothing else may be set.
    if (vsi != 0 || (vid & kVfVlanReserved) != 0) {
        return ZANDOR_ERR_PARAM;
    }
    // One dword of message header, one of attribute header and one for the value. Removing VLAN
    // 100 sends 0x8064.
    u32 msg[3] = {};
    (void)zandor_tlv_msg_init(msg, ZANDOR_VF_MSG_ID_MAC_VLAN);
    (void)zandor_tlv_attr_put_value(msg, ZANDOR_VF_ATTR_ID_VLAN, set ? vid : (vid | kVlanClear), 4);
    return Send(hw, msg);
}

s32 zandor_update_uc_addr_vf(zandor_hw* hw, u16 glort, const u8* mac, u16 vid, bool add, u8 flags) {
    (void)glort;
    (void)flags;
    // The limit of 4095 keeps bit 15 of vid free for the clear mark added below.
    if (mac == NULL || vid > kMaxVid || !IsValidUnicast(mac)) {
        return ZANDOR_ERR_PARAM;
    }
    // A VF with an assigned address may only use that one.
    if (IsValidUnicast(hw->mac.perm_addr) && !SameMac(mac, hw->mac.perm_addr)) {
        return ZANDOR_ERR_PARAM;
    }
    u32 msg[4] = {};
    (void)zandor_tlv_msg_init(msg, ZANDOR_VF_MSG_ID_MAC_VLAN);
    (void)zandor_tlv_attr_put_mac_vlan(msg, ZANDOR_VF_ATTR_ID_MAC, mac,
                                       add ? vid : static_cast<u16>(vid | kVlanClear));
    return Send(hw, msg);
}

s32 zandor_update_mc_addr_vf(zandor_hw* hw, u16 glort, const u8* mac, u16 vid, bool add) {
    (void)glort;
    // Broadcast passes this test, since it has the group bit.
    if (mac == NULL || vid > kMaxVid || !IsMulticast(mac)) {
        return ZANDOR_ERR_PARAM;
    }
    // Four dwords: message header, attribute header, and eight bytes for the address and VLAN.
    u32 msg[4] = {};
    (void)zandor_tlv_msg_init(msg, ZANDOR_VF_MSG_ID_MAC_VLAN);
    (void)zandor_tlv_attr_put_mac_vlan(msg, ZANDOR_VF_ATTR_ID_MULTICAST, mac,
                                       add ? vid : static_cast<u16>(vid | kVlanClear));
    return Send(hw, msg);
}

s32 zandor_update_xcast_mode_vf(zandor_hw* hw, u16 glort, u8 mode) {
    (void)glort;
    if (mode > 3) {
        return ZANDOR_ERR_PARAM;
    }
    u32 msg[3] = {};
    (void)zandor_tlv_msg_init(msg, ZANDOR_VF_MSG_ID_LPORT_STATE);
    (void)zandor_tlv_attr_put_value(msg, ZANDOR_VF_ATTR_ID_MODE, mode, 1);
    return Send(hw, msg);
}

// Sends a message without attributes. The operation returns nothing, so a full mailbox goes
// unreported.
void zandor_update_int_moderator_vf(zandor_hw* hw) {
    u32 msg[1] = {};
    (void)zandor_tlv_msg_init(msg, ZANDOR_VF_MSG_ID_MSIX);
    (void)Send(hw, msg);
}

// Clears dglort_map before queuing, so that the PF's answer, handled by zandor_msg_lport_state_vf,
// is not overwritten. If queuing fails the map stays at none. Enable is the message without an
// attribute; disable adds one.
s32 zandor_update_lport_state_vf(zandor_hw* hw, u16 glort, u16 count, bool enable) {
    (void)glort;
    (void)count;
    // The port is not ready until the PF answers this request.
    hw->mac.dglort_map = ZANDOR_DGLORTMAP_NONE;
    u32 msg[2] = {};
    (void)zandor_tlv_msg_init(msg, ZANDOR_VF_MSG_ID_LPORT_STATE);
    if (!enable) {
        (void)zandor_tlv_attr_put_bool(msg, ZANDOR_VF_ATTR_ID_DISABLE);
    }
    return Send(hw, msg);
}

void zandor_update_hw_stats_vf(zandor_hw* hw, zandor_hw_stats* stats) {
    // max_queues is limited to the 128 entries of stats->q, so the update cannot run past the
    // array.
    const u32 count = hw->mac.max_queues < ZANDOR_MAX_QUEUES ? hw->mac.max_queues : ZANDOR_MAX_QUEUES;
    zandor_update_hw_stats_q(hw, stats->q, 0, count);
}

void zandor_rebind_hw_stats_vf(zandor_hw* hw, zandor_hw_stats* stats) {
    const u32 count = hw->mac.max_queues < ZANDOR_MAX_QUEUES ? hw->mac.max_queues : ZANDOR_MAX_QUEUES;
    zandor_unbind_hw_stats_q(stats->q, 0, count);
    zandor_update_hw_stats_vf(hw, stats);
}

s32 zandor_configure_dglort_map_vf(zandor_hw* hw, zandor_dglort_cfg* cfg) {
    (void)hw;
    // The PF owns the decoder; a VF has nothing to program.
    return cfg == NULL ? ZANDOR_ERR_PARAM : ZANDOR_SUCCESS;
}

// ---- messages from the PF
// -------------------------------------------------------------------------------------------

s32 zandor_msg_mac_vlan_vf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    (void)mbx;
    // The message is parsed into locals first, so one that fails to parse changes nothing in
    // hw->mac. Of the two addresses only perm_addr is set; addr keeps its value.
    u8 mac[6] = {};
    u16 vlan = 0;
    const s32 err = zandor_tlv_attr_get_mac_vlan(results[ZANDOR_VF_ATTR_ID_DEFAULT_MAC], mac, &vlan);
    if (err != ZANDOR_SUCCESS) {
        return err;
    }
    for (u32 i = 0; i < 6; i++) {
        hw->mac.perm_addr[i] = mac[i];
    }
    // A VLAN word of 0x8064 gives default_vid 100 and vlan_override true.
    hw->mac.default_vid = vlan & 0xFFF;
    hw->mac.vlan_override = (vlan & 0x8000) != 0;
    return ZANDOR_SUCCESS;
}

s32 zandor_msg_lport_state_vf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    (void)mbx;
    // The presence of the attribute alone decides; its content is not read.
    hw->mac.dglort_map = results[ZANDOR_VF_ATTR_ID_READY] != NULL ? 0xFFFF0000u : 0xFFFFu;
    return ZANDOR_SUCCESS;
}
