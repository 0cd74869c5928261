// The PF's side of its VFs: the upper queues and interrupt vectors divided into pools, one per VF, the
// queue maps that give each VF its own numbering, rate limits, the default MAC address and VLAN, logical
// ports, and the handlers of the requests a VF sends through its mailbox.
#include "zandor_api.h"
#include "zandor_mbx.h"
#include "zandor_osdep.h"
#include "zandor_regs.h"
#include "zandor_tlv.h"
#include "zandor_vf.h"

namespace {

constexpr u16 kMaxPools = 64;
constexpr u16 kVlanClear = 0x8000;
constexpr u16 kVlanIdMask = 0x0FFF;
constexpr int kMaxRate = 100000; // Mb/s
constexpr int kFastRate = 4000;  // from here up the interval halves, below it the multiplier doubles
constexpr u32 kStopPolls = 10;   // a queue's stop is polled this often ...
constexpr u32 kStopPollUs = 100; // ... this far apart
constexpr u32 kRssKeyWords = 10;

bool IsValidUnicast(const u8* mac) {
    if ((mac[0] & 1u) != 0) {
        return false;
    }
    for (u32 i = 0; i < 6; i++) {
        if (mac[i] != 0) {
            return true;
        }
    }
    return false;
}

bool SameMac(const u8* a, const u8* b) {
    for (u32 i = 0; i < 6; i++) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

bool GlortValid(const zandor_hw* hw, u16 glort) {
    return (glort & (hw->mac.dglort_map >> 16)) == (hw->mac.dglort_map & 0xFFFFu);
}

bool VfEnabled(const zandor_vf_info* vf_info) {
    return (vf_info->vf_flags & ZANDOR_VF_FLAG_ENABLED_MASK) != 0;
}

u16 LastVf(const zandor_hw* hw) {
    return static_cast<u16>(hw->iov.num_vfs - 1);
}

// Transmit settings of a VF's queue: its VLAN, the VF number and the VF's owner tag.
u32 VfTxqctl(u16 vf_idx, u32 vid) {
    return ((vid << ZANDOR_TXQCTL_VID_SHIFT) & ZANDOR_TXQCTL_VID_MASK) |
           static_cast<u32>(vf_idx) << ZANDOR_TXQCTL_VF_SHIFT | ZANDOR_TXQCTL_VF_OWNER | vf_idx;
}

u32 VfRxqctl(u16 vf_idx) {
    return (ZANDOR_TXQCTL_VF_OWNER | static_cast<u32>(vf_idx)) << ZANDOR_RXQCTL_OWNER_SHIFT;
}

// The moderator entry that follows a VF's vectors: the next VF's first vector, or entry 0 after the last.
u32 EntryAfterVf(zandor_hw* hw, u16 vf_idx) {
    if (vf_idx == LastVf(hw)) {
        return 0;
    }
    return static_cast<u32>(zandor_vf_vector_index(hw, vf_idx)) + zandor_vectors_per_pool(hw);
}

s32 SendToVf(zandor_hw* hw, zandor_vf_info* vf_info, const u32* msg) {
    if (vf_info->mbx.ops.enqueue_tx == NULL) {
        return ZANDOR_MBX_ERR_NO_MBX;
    }
    return vf_info->mbx.ops.enqueue_tx(hw, &vf_info->mbx, msg);
}

s32 AssignIntModerator(zandor_hw* hw, u16 vf_idx) {
    return hw->iov.ops.assign_int_moderator != NULL ? hw->iov.ops.assign_int_moderator(hw, vf_idx)
                                                    : zandor_iov_assign_int_moderator_pf(hw, vf_idx);
}

s32 ConfigureTc(zandor_hw* hw, u16 vf_idx, int rate) {
    return hw->iov.ops.configure_tc != NULL ? hw->iov.ops.configure_tc(hw, vf_idx, rate)
                                            : zandor_iov_configure_tc_pf(hw, vf_idx, rate);
}

} // namespace

// ---- pools
// ---------------------------------------------------------------------------------------------------------

u16 zandor_queues_per_pool(zandor_hw* hw) {
    const u16 pools = hw->iov.num_pools;
    if (pools > 32) {
        return 2;
    }
    if (pools > 16) {
        return 4;
    }
    return pools < 9 ? 16 : 8;
}

u16 zandor_vectors_per_pool(zandor_hw* hw) {
    const u16 pools = hw->iov.num_pools;
    if (pools > 32) {
        return 8;
    }
    return pools <= 16 ? 32 : 16;
}

u16 zandor_vf_queue_index(zandor_hw* hw, u16 vf_idx) {
    return static_cast<u16>(ZANDOR_PF_QUEUES - zandor_queues_per_pool(hw) * (hw->iov.num_vfs - vf_idx));
}

u16 zandor_vf_vector_index(zandor_hw* hw, u16 vf_idx) {
    return static_cast<u16>(ZANDOR_PF_FIRST_VF_VECTOR + vf_idx * zandor_vectors_per_pool(hw));
}

u16 zandor_vf_queue_map_stride(zandor_hw* hw) {
    return hw->iov.num_vfs < 9 ? 256 : 32;
}

u8 zandor_iov_supported_xcast_mode(const zandor_vf_info* vf_info, u8 mode) {
    // The fallback chain, most traffic first: 2 -> 0 -> 1 -> 3; a request enters it at its own mode.
    static constexpr u8 kChain[] = {2, 0, 1, 3};
    u32 start = 0;
    while (start < 4 && kChain[start] != mode) {
        start++;
    }
    for (u32 i = start; i < 4; i++) {
        if ((vf_info->vf_flags & ZANDOR_VF_FLAG_CAPABLE(kChain[i])) != 0) {
            return kChain[i];
        }
    }
    return ZANDOR_XCAST_MODE_NONE;
}

s32 zandor_iov_select_vid(const zandor_vf_info* vf_info, u16 vid) {
    if (vid != 0) {
        return vf_info->pf_vid != 0 && vid != vf_info->pf_vid ? ZANDOR_ERR_PARAM : vid;
    }
    return vf_info->pf_vid != 0 ? vf_info->pf_vid : vf_info->sw_vid;
}

// ---- the SR-IOV operations
// ----------------------------------------------------------------------------------------------

s32 zandor_iov_assign_resources_pf(zandor_hw* hw, u16 num_vfs, u16 num_pools) {
    if (num_pools > kMaxPools || num_pools < num_vfs || num_vfs > hw->iov.total_vfs) {
        return ZANDOR_ERR_PARAM;
    }
    hw->iov.num_vfs = num_vfs;
    hw->iov.num_pools = num_pools;

    for (u32 n = 0; n < num_vfs; n++) {
        zandor_write_reg(hw, ZANDOR_TC_MAXCREDIT(n), 0);
        zandor_write_reg(hw, ZANDOR_TC_RATE(n), 0);
        zandor_write_reg(hw, ZANDOR_TC_CREDIT(n), ZANDOR_TC_CREDIT_RESET);
    }
    for (u32 i = 0; i < ZANDOR_PFVFMBMEM_WORDS * num_vfs; i++) {
        zandor_write_reg(hw, ZANDOR_PFVFMBMEM(0) + i, 0);
    }
    zandor_write_reg(hw, ZANDOR_VF_RESET_EVENTS(0), 0xFFFFFFFFu);
    zandor_write_reg(hw, ZANDOR_VF_RESET_EVENTS(1), 0xFFFFFFFFu);

    // The PF keeps the upper queues below the first pool.
    const u32 first_vf_queue = zandor_vf_queue_index(hw, 0);
    for (u32 q = ZANDOR_PF_FIRST_POOL_QUEUE; q < first_vf_queue; q++) {
        zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TXDCTL), 0);
        zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TXQCTL),
                         static_cast<u32>(hw->mac.default_vid) << ZANDOR_TXQCTL_VID_SHIFT |
                             ZANDOR_TXQCTL_INIT);
        zandor_write_reg(hw, ZANDOR_RXQ(q, ZANDOR_RXQCTL), ZANDOR_RXQCTL_PF_OWNER);
    }

    // Each pool's vectors form a chain; a pool's first vector follows the one a pool earlier.
    const u32 vectors = zandor_vectors_per_pool(hw);
    for (u32 i = ZANDOR_PF_FIRST_VF_VECTOR + 1; i <= ZANDOR_ITR_LAST_VF_VECTOR; i++) {
        zandor_write_reg(hw, ZANDOR_ITR2(i), (i & (vectors - 1)) == 0 ? i - vectors : i - 1);
    }
    // Without VFs entry 0 stays the PF's: there is no last VF to wrap to.
    if (num_vfs != 0) {
        zandor_write_reg(hw, ZANDOR_ITR2(0), zandor_vf_vector_index(hw, LastVf(hw)));
    }

    const u32 queues = zandor_queues_per_pool(hw);
    const u32 stride = zandor_vf_queue_map_stride(hw);
    for (u32 n = 0; n < num_vfs; n++) {
        const u32 first = zandor_vf_queue_index(hw, static_cast<u16>(n));
        u32 entry = n * stride;
        for (u32 q = first; q < first + queues; q++, entry++) {
            zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TXDCTL), 0);
            zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TXQCTL),
                             VfTxqctl(static_cast<u16>(n), hw->mac.default_vid));
            zandor_write_reg(hw, ZANDOR_RXQ(q, ZANDOR_RXQ_VF_CTL), ZANDOR_RXQ_VF_CTL_INIT);
            zandor_write_reg(hw, ZANDOR_RXQ(q, ZANDOR_RXQCTL), VfRxqctl(static_cast<u16>(n)));
            zandor_write_reg(hw, ZANDOR_TQMAP(entry), q);
            zandor_write_reg(hw, ZANDOR_RQMAP(entry), q);
        }
        for (; entry < (n + 1) * stride; entry++) {
            zandor_write_reg(hw, ZANDOR_TQMAP(entry), first);
            zandor_write_reg(hw, ZANDOR_RQMAP(entry), first);
        }
    }
    for (u32 entry = num_vfs * stride; entry < ZANDOR_QMAP_ENTRIES; entry++) {
        zandor_write_reg(hw, ZANDOR_TQMAP(entry), 0);
        zandor_write_reg(hw, ZANDOR_RQMAP(entry), 0);
    }
    return ZANDOR_SUCCESS;
}

s32 zandor_iov_configure_tc_pf(zandor_hw* hw, u16 vf_idx, int rate) {
    if (vf_idx >= hw->iov.num_vfs) {
        return ZANDOR_ERR_PARAM;
    }
    u32 multiplier = 0;
    switch (hw->bus.speed) {
    case 2500:
        multiplier = 0x20000;
        break;
    case 5000:
        multiplier = 0x40000;
        break;
    default:
        multiplier = 0x80000;
        break;
    }
    u32 interval = ZANDOR_TC_INTERVAL_NONE;
    if (rate != 0) {
        if (rate < 1 || rate > kMaxRate) {
            return ZANDOR_ERR_PARAM;
        }
        interval = static_cast<u32>(rate) * 128u / 125u;
        if (rate >= kFastRate) {
            interval /= 2;
        } else {
            multiplier *= 2;
            if (hw->emulate_switch_manager != 0) {
                interval *= 5;
            }
        }
    }
    zandor_write_reg(hw, ZANDOR_TC_RATE(vf_idx), interval | multiplier);
    zandor_write_reg(hw, ZANDOR_TC_MAXCREDIT(vf_idx), ZANDOR_TC_UNIT);
    zandor_write_reg(hw, ZANDOR_TC_CREDIT(vf_idx), ZANDOR_TC_UNIT);
    return ZANDOR_SUCCESS;
}

s32 zandor_iov_assign_int_moderator_pf(zandor_hw* hw, u16 vf_idx) {
    if (vf_idx >= hw->iov.num_vfs) {
        return ZANDOR_ERR_PARAM;
    }
    const u32 first = zandor_vf_vector_index(hw, vf_idx);
    const u32 count = zandor_vectors_per_pool(hw);
    // The VF's last unmasked vector is the one the next chain continues from.
    u32 last = first;
    for (u32 i = first + count - 1; i > first; i--) {
        if (zandor_read_reg(hw, ZANDOR_MSIX_VECTOR_CTRL(i)) == 0) {
            last = i;
            break;
        }
    }
    zandor_write_reg(hw, ZANDOR_ITR2(EntryAfterVf(hw, vf_idx)), last);
    return ZANDOR_SUCCESS;
}

s32 zandor_iov_assign_default_mac_vlan_pf(zandor_hw* hw, zandor_vf_info* vf_info) {
    if (vf_info == NULL || vf_info->vf_idx >= hw->iov.num_vfs) {
        return ZANDOR_ERR_PARAM;
    }
    const u16 vf_idx = vf_info->vf_idx;
    const u16 vid = vf_info->pf_vid != 0 ? static_cast<u16>(vf_info->pf_vid | kVlanClear) : vf_info->sw_vid;
    u32 msg[4] = {};
    (void)zandor_tlv_msg_init(msg, ZANDOR_VF_MSG_ID_MAC_VLAN);
    (void)zandor_tlv_attr_put_mac_vlan(msg, ZANDOR_VF_ATTR_ID_DEFAULT_MAC, vf_info->mac, vid);

    // The ring-base words of an idle queue carry the address: take the queue away from the VF (its
    // first map entry points elsewhere) and wait until it has stopped. A queue that does not stop fails
    // the assignment before anything of it is written or sent, so that the VF's queues and what the VF was
    // told still agree.
    const u32 first = zandor_vf_queue_index(hw, vf_idx);
    const u32 queues = zandor_queues_per_pool(hw);
    const u32 map_entry = static_cast<u32>(vf_idx) * zandor_vf_queue_map_stride(hw);
    zandor_write_reg(hw, ZANDOR_TQMAP(map_entry), 0);
    zandor_write_reg(hw, ZANDOR_TXQ(first, ZANDOR_TXDCTL), 0);
    bool stopped = false;
    for (u32 i = 0; i < kStopPolls; i++) {
        if ((zandor_read_reg(hw, ZANDOR_TXQ(first, ZANDOR_TXDCTL)) & ZANDOR_TXDCTL_ENABLE) == 0) {
            stopped = true;
            break;
        }
        zandor_udelay(kStopPollUs);
    }
    if (!stopped) {
        zandor_write_reg(hw, ZANDOR_TQMAP(map_entry), first);
        return ZANDOR_ERR_DMA_PENDING;
    }

    // A VF whose mailbox is not up learns the address from its queue 0 below.
    if (vf_info->mbx.ops.enqueue_tx != NULL) {
        const s32 err = vf_info->mbx.ops.enqueue_tx(hw, &vf_info->mbx, msg);
        if (err != ZANDOR_SUCCESS && err != ZANDOR_MBX_ERR_NO_MBX) {
            zandor_write_reg(hw, ZANDOR_TQMAP(map_entry), first);
            return err;
        }
    }
    for (u32 q = first; q < first + queues; q++) {
        zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TXQCTL), VfTxqctl(vf_idx, vid));
    }
    u32 low = 0;
    u32 high = 0;
    zandor_vf_mac_words(vf_info->mac, &low, &high);
    zandor_write_reg(hw, ZANDOR_TXQ(first, ZANDOR_TX_MAC_LOW), low);
    zandor_write_reg(hw, ZANDOR_TXQ(first, ZANDOR_TX_MAC_HIGH), high);
    zandor_write_reg(hw, ZANDOR_TXQ(first, ZANDOR_TX_RING_LEN),
                     static_cast<u32>(hw->mac.itr_scale) << ZANDOR_TX_ITR_SHIFT);
    zandor_write_reg(hw, ZANDOR_TQMAP(map_entry), first);
    return ZANDOR_SUCCESS;
}

s32 zandor_iov_reset_resources_pf(zandor_hw* hw, zandor_vf_info* vf_info) {
    // The VSI names four tables; one beyond them would clear another function's registers.
    if (vf_info == NULL || vf_info->vf_idx >= hw->iov.num_vfs || vf_info->vsi > ZANDOR_MAX_VSI) {
        return ZANDOR_ERR_PARAM;
    }
    const u16 vf_idx = vf_info->vf_idx;
    zandor_write_reg(hw, ZANDOR_VF_RESET_EVENTS(vf_idx / 32u), 1u << (vf_idx & 31u));

    vf_info->mbx.timeout = 0;
    if (vf_info->mbx.ops.disconnect != NULL) {
        vf_info->mbx.ops.disconnect(hw, &vf_info->mbx);
    }

    const u32 stride = zandor_vf_queue_map_stride(hw);
    const u32 map_first = static_cast<u32>(vf_idx) * stride;
    for (u32 entry = map_first; entry < map_first + stride; entry++) {
        zandor_write_reg(hw, ZANDOR_TQMAP(entry), 0);
        zandor_write_reg(hw, ZANDOR_RQMAP(entry), 0);
    }

    const u32 vid = vf_info->pf_vid != 0 ? vf_info->pf_vid : vf_info->sw_vid;
    const u32 first = zandor_vf_queue_index(hw, vf_idx);
    const u32 queues = zandor_queues_per_pool(hw);
    for (u32 q = first; q < first + queues; q++) {
        zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TXDCTL), 0);
        zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TXQCTL), VfTxqctl(vf_idx, vid));
        zandor_write_reg(hw, ZANDOR_RXQ(q, ZANDOR_RXQ_VF_CTL), ZANDOR_RXQ_VF_CTL_INIT);
        zandor_write_reg(hw, ZANDOR_RXQ(q, ZANDOR_RXQCTL), VfRxqctl(vf_idx));
    }

    zandor_write_reg(hw, ZANDOR_TC_MAXCREDIT(vf_idx), 0);
    zandor_write_reg(hw, ZANDOR_TC_RATE(vf_idx), 0);
    zandor_write_reg(hw, ZANDOR_TC_CREDIT(vf_idx), ZANDOR_TC_CREDIT_RESET);

    // The chain enters the VF at its first vector, from the last vector before it, and leaves from there.
    if (vf_idx == 0) {
        if (hw->mac.ops.update_int_moderator != NULL) {
            hw->mac.ops.update_int_moderator(hw);
        }
    } else {
        (void)AssignIntModerator(hw, static_cast<u16>(vf_idx - 1));
    }
    const u32 vector = zandor_vf_vector_index(hw, vf_idx);
    const u32 vectors = zandor_vectors_per_pool(hw);
    zandor_write_reg(hw, ZANDOR_ITR2(EntryAfterVf(hw, vf_idx)), vector);
    for (u32 i = vector + 1; i < vector + vectors; i++) {
        zandor_write_reg(hw, ZANDOR_ITR2(i), i - 1);
    }

    for (u32 i = 0; i < ZANDOR_PFVFMBMEM_WORDS; i++) {
        zandor_write_reg(hw, ZANDOR_PFVFMBMEM(vf_idx) + i, 0);
    }
    for (u32 w = 0; w < ZANDOR_VLAN_TABLE_WORDS; w++) {
        zandor_write_reg(hw, ZANDOR_VLAN_TABLE_VSI(vf_info->vsi, w), 0);
    }
    for (u32 w = 0; w < ZANDOR_RETA_WORDS; w++) {
        zandor_write_reg(hw, ZANDOR_RETA_VSI(vf_info->vsi, w), 0);
    }
    for (u32 i = 0; i < kRssKeyWords; i++) {
        zandor_write_reg(hw, ZANDOR_RSSRK_VSI(vf_info->vsi, i), 0);
    }
    zandor_write_reg(hw, ZANDOR_MRQC_VSI(vf_info->vsi), 0);

    u32 low = 0;
    u32 high = 0;
    zandor_vf_mac_words(vf_info->mac, &low, &high);
    for (u32 i = queues; i-- > 0;) {
        const u32 q = first + i;
        zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TX_MAC_LOW), low);
        zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TX_MAC_HIGH), high);
        zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TX_RING_LEN),
                         static_cast<u32>(hw->mac.itr_scale) << ZANDOR_TX_ITR_SHIFT);
        zandor_write_reg(hw, ZANDOR_TQMAP(map_first + i), q);
        zandor_write_reg(hw, ZANDOR_RQMAP(map_first + i), q);
    }
    for (u32 entry = map_first + queues; entry < map_first + stride; entry++) {
        zandor_write_reg(hw, ZANDOR_TQMAP(entry), first);
        zandor_write_reg(hw, ZANDOR_RQMAP(entry), first);
    }
    // Writes to a PF that left the bus went nowhere: the VF's share was not reset.
    return zandor_device_answers(hw) ? ZANDOR_SUCCESS : ZANDOR_ERR_RESET_FAILED;
}

s32 zandor_iov_set_lport_pf(zandor_hw* hw, zandor_vf_info* vf_info, u16 lport_idx, u8 flags) {
    if (vf_info == NULL) {
        return ZANDOR_ERR_PARAM;
    }
    const u16 glort = static_cast<u16>((hw->mac.dglort_map & 0xFFFFu) + lport_idx);
    if (!GlortValid(hw, glort)) {
        return ZANDOR_ERR_PARAM;
    }
    vf_info->vf_flags = static_cast<u8>(flags | ZANDOR_VF_FLAG_LPORT);
    vf_info->glort = glort;
    return ZANDOR_SUCCESS;
}

void zandor_iov_reset_lport_pf(zandor_hw* hw, zandor_vf_info* vf_info) {
    if (vf_info == NULL) {
        return;
    }
    if (VfEnabled(vf_info)) {
        (void)zandor_update_lport_state_pf(hw, vf_info->glort, 1, false);
        u32 msg[1] = {};
        (void)zandor_tlv_msg_init(msg, ZANDOR_VF_MSG_ID_LPORT_STATE);
        (void)SendToVf(hw, vf_info, msg);
    }
    vf_info->vf_flags = 0;
    vf_info->glort = 0;
}

void zandor_iov_update_stats_pf(zandor_hw* hw, zandor_hw_stats_q* q, u16 vf_idx) {
    if (q == NULL || vf_idx >= hw->iov.num_vfs) {
        return;
    }
    zandor_update_hw_stats_q(hw, q, zandor_vf_queue_index(hw, vf_idx), zandor_queues_per_pool(hw));
}

// ---- a VF's requests
// ----------------------------------------------------------------------------------------------------

s32 zandor_iov_msg_msix_pf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    (void)results;
    const auto* vf_info = reinterpret_cast<zandor_vf_info*>(mbx);
    return AssignIntModerator(hw, vf_info->vf_idx);
}

s32 zandor_iov_msg_mac_vlan_pf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    auto* vf_info = reinterpret_cast<zandor_vf_info*>(mbx);
    if (!VfEnabled(vf_info)) {
        return ZANDOR_ERR_PARAM;
    }
    s32 err = ZANDOR_SUCCESS;

    if (results[ZANDOR_VF_ATTR_ID_VLAN] != NULL) {
        u32 request = 0;
        err = zandor_tlv_attr_get_value(results[ZANDOR_VF_ATTR_ID_VLAN], &request, 4);
        if (err != ZANDOR_SUCCESS) {
            return err;
        }
        const bool set = (request & kVlanClear) == 0;
        const u32 count = request >> 16;
        u32 vid = request & kVlanIdMask;
        if (count == 0) {
            const s32 selected = zandor_iov_select_vid(vf_info, static_cast<u16>(vid));
            if (selected < 0) {
                return selected;
            }
            vid = static_cast<u32>(selected);
        } else if (vf_info->pf_vid != 0) {
            // A range cannot stay inside the one VLAN the PF enforces.
            return ZANDOR_ERR_PARAM;
        }
        err = hw->mac.ops.update_vlan != NULL
                  ? hw->mac.ops.update_vlan(hw, count << 16 | vid, vf_info->vsi, set)
                  : ZANDOR_NOT_IMPLEMENTED;
    }

    if (err == ZANDOR_SUCCESS && results[ZANDOR_VF_ATTR_ID_MAC] != NULL) {
        u8 mac[6] = {};
        u16 vlan = 0;
        err = zandor_tlv_attr_get_mac_vlan(results[ZANDOR_VF_ATTR_ID_MAC], mac, &vlan);
        if (err != ZANDOR_SUCCESS) {
            return err;
        }
        if (IsValidUnicast(vf_info->mac) && !SameMac(mac, vf_info->mac)) {
            return ZANDOR_ERR_PARAM;
        }
        const bool set = (vlan & kVlanClear) == 0;
        const s32 selected = zandor_iov_select_vid(vf_info, vlan & kVlanIdMask);
        if (selected < 0) {
            return selected;
        }
        err = hw->mac.ops.update_uc_addr != NULL
                  ? hw->mac.ops.update_uc_addr(hw, vf_info->glort, mac, static_cast<u16>(selected), set, 0)
                  : ZANDOR_NOT_IMPLEMENTED;
    }

    if (err == ZANDOR_SUCCESS && results[ZANDOR_VF_ATTR_ID_MULTICAST] != NULL) {
        // Multicast entries only for a VF allowed one of the modes that take multicast.
        constexpr u8 kMulticastModes =
            ZANDOR_VF_FLAG_ENABLED(0) | ZANDOR_VF_FLAG_ENABLED(1) | ZANDOR_VF_FLAG_ENABLED(2);
        if ((vf_info->vf_flags & kMulticastModes) == 0) {
            return ZANDOR_ERR_PARAM;
        }
        u8 mac[6] = {};
        u16 vlan = 0;
        err = zandor_tlv_attr_get_mac_vlan(results[ZANDOR_VF_ATTR_ID_MULTICAST], mac, &vlan);
        if (err != ZANDOR_SUCCESS) {
            return err;
        }
        const bool set = (vlan & kVlanClear) == 0;
        const s32 selected = zandor_iov_select_vid(vf_info, vlan & kVlanIdMask);
        if (selected < 0) {
            return selected;
        }
        err = hw->mac.ops.update_mc_addr != NULL
                  ? hw->mac.ops.update_mc_addr(hw, vf_info->glort, mac, static_cast<u16>(selected), set)
                  : ZANDOR_NOT_IMPLEMENTED;
    }
    return err;
}

s32 zandor_iov_msg_lport_state_pf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    auto* vf_info = reinterpret_cast<zandor_vf_info*>(mbx);
    if ((vf_info->vf_flags & ZANDOR_VF_FLAG_LPORT) == 0) {
        return ZANDOR_ERR_PARAM;
    }
    s32 err = ZANDOR_SUCCESS;
    u32 enabled_bits = 0;
    bool tell_ready = false;
    const u64 tx_mark = hw->mbx.tx_messages;
    const u64 rx_mark = hw->mbx.rx_messages;
    const bool disable =
        results[ZANDOR_VF_ATTR_ID_MODE] == NULL && results[ZANDOR_VF_ATTR_ID_DISABLE] != NULL;

    if (results[ZANDOR_VF_ATTR_ID_MODE] != NULL) {
        u8 requested = 0;
        if (zandor_tlv_attr_get_value(results[ZANDOR_VF_ATTR_ID_MODE], &requested, 1) != ZANDOR_SUCCESS) {
            return ZANDOR_ERR_PARAM;
        }
        const u8 mode = zandor_iov_supported_xcast_mode(vf_info, requested);
        if (mode == ZANDOR_XCAST_MODE_NONE) {
            return ZANDOR_ERR_PARAM;
        }
        // Asked for even when the VF's record has the mode already: the record says what the PF asked the
        // switch manager for, and a request it refused must reach it again when the VF asks again.
        err = zandor_update_xcast_mode_pf(hw, vf_info->glort, mode);
        enabled_bits = ZANDOR_VF_FLAG_ENABLED(mode);
    } else if (results[ZANDOR_VF_ATTR_ID_DISABLE] == NULL) {
        // An enable request: a VF that asks again starts over from a disabled port.
        if (VfEnabled(vf_info)) {
            err = zandor_update_lport_state_pf(hw, vf_info->glort, 1, false);
            if (err == ZANDOR_SUCCESS) {
                vf_info->vf_flags &= static_cast<u8>(~ZANDOR_VF_FLAG_ENABLED_MASK);
            }
        }
        if (err == ZANDOR_SUCCESS) {
            err = ConfigureTc(hw, vf_info->vf_idx, vf_info->rate);
        }
        enabled_bits = ZANDOR_VF_FLAG_ENABLED(3);
        tell_ready = true;
    }

    // A disable goes to the switch manager even when the record has the port off already (as the mode,
    // the record may hold a request the switch manager refused).
    const bool enable = enabled_bits != 0;
    if (err == ZANDOR_SUCCESS && (enable != VfEnabled(vf_info) || !enable)) {
        err = zandor_update_lport_state_pf(hw, vf_info->glort, 1, enable);
    }
    if (err != ZANDOR_SUCCESS) {
        return err;
    }
    // A port is off once the switch manager took the disable: not answered, or refused, the record keeps
    // the port as it was and the request fails, so that the VF asks again (a disable always goes out).
    if (disable) {
        err = zandor_await_sm_answers_pf(hw, tx_mark, rx_mark);
        if (err != ZANDOR_SUCCESS) {
            return err;
        }
    }
    vf_info->vf_flags = static_cast<u8>(enabled_bits | (vf_info->vf_flags & ZANDOR_VF_FLAG_CAPABLE_MASK));
    // Only a port that is up is announced: a VF told "ready" starts sending. Up means the switch manager
    // took the enable, which it answers later: the PF waits for that answer (a VF told ready on a port
    // the switch manager refused would send into nothing). Not answered, or refused: the VF's record
    // keeps the port off and the VF is not told, so that it asks again.
    if (tell_ready) {
        err = zandor_await_sm_answers_pf(hw, tx_mark, rx_mark);
        if (err != ZANDOR_SUCCESS) {
            vf_info->vf_flags &= static_cast<u8>(~ZANDOR_VF_FLAG_ENABLED_MASK);
            return err;
        }
        u32 msg[2] = {};
        (void)zandor_tlv_msg_init(msg, ZANDOR_VF_MSG_ID_LPORT_STATE);
        (void)zandor_tlv_attr_put_bool(msg, ZANDOR_VF_ATTR_ID_READY);
        (void)SendToVf(hw, vf_info, msg);
    }
    return ZANDOR_SUCCESS;
}

const zandor_msg_handler zandor_iov_msg_data[] = {
    {ZANDOR_VF_MSG_ID_TEST, zandor_tlv_msg_test_attr, zandor_tlv_msg_test},
    {ZANDOR_VF_MSG_ID_MSIX, NULL, zandor_iov_msg_msix_pf},
    {ZANDOR_VF_MSG_ID_MAC_VLAN, zandor_mac_vlan_msg_attr, zandor_iov_msg_mac_vlan_pf},
    {ZANDOR_VF_MSG_ID_LPORT_STATE, zandor_lport_state_msg_attr, zandor_iov_msg_lport_state_pf},
    {ZANDOR_TLV_TABLE_END, NULL, zandor_tlv_msg_error},
};
