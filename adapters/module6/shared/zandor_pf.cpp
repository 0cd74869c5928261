// The PF install and the handlers of the switch manager's messages.
#include "zandor_api.h"
#include "zandor_mbx.h"
#include "zandor_osdep.h"
#include "zandor_regs.h"
#include "zandor_tlv.h"
#include "zandor_vf.h"

namespace {

// The logical-port map answer the emulated switch manager gives.
constexpr u32 kEmulatedLportMap = 0xFF007000u;

// The map holds a mask in its high half and the base glort in its low half. With 0xFF007000, glort
// 0x7012 masks to 0x7000 and passes, while 0x7112 masks to 0x7100 and is refused.
bool GlortValid(const zandor_hw* hw, u16 glort) {
    return (glort & (hw->mac.dglort_map >> 16)) == (hw->mac.dglort_map & 0xFFFFu);
}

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

// A MAC/VLAN forwarding entry as the switch manager reads it (12 bytes, little-endian).
struct XcAddrEntry {
    u32 mac_lower;
    u16 mac_upper;
    u16 vlan;
    u16 glort;
    u8 flags;
    u8 action;
};
static_assert(sizeof(XcAddrEntry) == 12, "a forwarding entry is 12 bytes");

// Shared tail of the unicast and multicast updates, which check the address before calling. Bit 15
// of vid is dropped, then anything above 4095 is refused. Success means only that the request was
// queued; the switch manager's verdict arrives later as a message.
s32 UpdateXcAddr(zandor_hw* hw, u16 glort, const u8* mac, u16 vid, bool add, u8 flags) {
    vid &= 0x7FFF;
    if (!GlortValid(hw, glort) || vid >= 0x1000) {
        return ZANDOR_ERR_PARAM;
    }
    XcAddrEntry entry{};
    // The address is split with its first two bytes on top: 00:11:22:33:44:55 gives mac_lower
    // 0x22334455 and mac_upper 0x0011.
    entry.mac_lower = static_cast<u32>(mac[2]) << 24 | static_cast<u32>(mac[3]) << 16 |
                      static_cast<u32>(mac[4]) << 8 | mac[5];
    entry.mac_upper = static_cast<u16>(mac[0] << 8 | mac[1]);
    entry.vlan = vid;
    entry.glort = glort;
    entry.flags = flags;
    entry.action = add ? 0 : 1;
    // The 12-byte entry fills three of the five words, which leaves two for the message and
    // attribute headers.
    u32 msg[5] = {};
    (void)zandor_tlv_msg_init(msg, ZANDOR_PF_MSG_ID_UPDATE_XC_ADDR);
    (void)zandor_tlv_attr_put_le_struct(msg, ZANDOR_PF_ATTR_ID_MAC_UPDATE, &entry, sizeof(entry));
    return hw->mbx.ops.enqueue_tx(hw, &hw->mbx, msg);
}

bool IsAriHierarchy(zandor_hw* hw) {
    return (zandor_read_pci_cfg_word(hw, ZANDOR_PCIE_ARI_CAP) & 0x10u) != 0;
}

} // namespace

// Quiets the function before resetting it: interrupt moderation and the queue maps are zeroed, the
// queues are disabled, and only then is the datapath reset. Any queue-disable error other than
// pending requests stops here with no reset issued.
s32 zandor_reset_hw_pf(zandor_hw* hw) {
    zandor_write_reg(hw, ZANDOR_RESET_PATTERN_REG, ZANDOR_RESET_PATTERN);
    zandor_write_reg(hw, ZANDOR_ITR2(0), 0);
    zandor_write_reg(hw, ZANDOR_ITR_SYNC, 0);
    for (u32 j = 0; j < ZANDOR_QMAP_ENTRIES; j++) {
        zandor_write_reg(hw, ZANDOR_TQMAP(j), 0);
        zandor_write_reg(hw, ZANDOR_RQMAP(j), 0);
    }
    const s32 err = zandor_disable_queues_generic(hw, ZANDOR_PF_QUEUES);
    if (err == ZANDOR_ERR_REQUESTS_PENDING) {
        // Requests still pending do not stop the reset. They are counted, and the DMA pending test
        // below is skipped for them.
        hw->mac.reset_while_pending++;
    } else if (err != ZANDOR_SUCCESS) {
        return err;
    } else if ((zandor_read_reg(hw, ZANDOR_DMA_CTRL_PF) & ZANDOR_DMA_CTRL_PENDING) != 0) {
        return ZANDOR_ERR_DMA_PENDING;
    }
    zandor_write_reg(hw, ZANDOR_DMA_CTRL_PF, ZANDOR_DMA_CTRL_DATAPATH_RESET);
    (void)zandor_read_reg(hw, ZANDOR_CTRL);
    // The register read just above forces the posted reset write out to the device, so that this 1
    // ms wait starts after the reset has been requested.
    zandor_udelay(1000);
    return (zandor_read_reg(hw, ZANDOR_DMA_RESET_DONE) & ZANDOR_DMA_RESET_DONE_BIT) != 0
               ? ZANDOR_SUCCESS
               : ZANDOR_ERR_RESET_FAILED;
}

s32 zandor_init_hw_pf(zandor_hw* hw) {
    zandor_write_reg(hw, ZANDOR_DGLORTDEC(0), 0);
    zandor_write_reg(hw, ZANDOR_DGLORTMAP(0), 0);
    // Entries from 1 up stay unused until zandor_configure_dglort_map_pf fills one in.
    for (u32 i = 1; i < ZANDOR_DGLORT_ENTRIES; i++) {
        zandor_write_reg(hw, ZANDOR_DGLORTMAP(i), ZANDOR_DGLORTMAP_NONE);
    }
    zandor_write_reg(hw, ZANDOR_ITR2(0), 0);
    zandor_write_reg(hw, ZANDOR_ITR_LAST_PF, 0);
    // Chains the vectors downwards, each register naming the vector before it: ITR2(5) gets 4.
    // zandor_update_int_moderator_pf later sets where the chain begins.
    for (u32 n = 1; n < ZANDOR_PF_VECTORS; n++) {
        zandor_write_reg(hw, ZANDOR_ITR2(n), n - 1);
    }
    zandor_write_reg(hw, ZANDOR_ITR_SYNC, ZANDOR_ITR_SYNC_ON);
    for (u32 q = 0; q < ZANDOR_PF_QUEUES; q++) {
        zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TX_INT), q << 3 | ZANDOR_TX_INT_INIT);
        zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TXQCTL),
                         static_cast<u32>(hw->mac.default_vid) << 16 | ZANDOR_TXQCTL_INIT);
        zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TX_TUNE), ZANDOR_TX_TUNE_INIT);
        zandor_write_reg(hw, ZANDOR_RXQ(q, ZANDOR_RX_TUNE), ZANDOR_RX_TUNE_INIT);
    }
    u32 dma_bits = 0;
    // The link speed selects both the interrupt timer scale and the DMA bits. An unlisted speed
    // takes scale 0, as 8000 does, but adds no speed bits to the control word.
    switch (hw->bus.speed) {
    case 2500:
        hw->mac.itr_scale = 2;
        dma_bits = 0x3800000u;
        break;
    case 5000:
        hw->mac.itr_scale = 1;
        dma_bits = 0x4000000u;
        break;
    case 8000:
        hw->mac.itr_scale = 0;
        dma_bits = 0x4800000u;
        break;
    default:
        hw->mac.itr_scale = 0;
        break;
    }
    zandor_write_reg(hw, ZANDOR_DMA_TUNE0, ZANDOR_DMA_TUNE0_INIT);
    zandor_write_reg(hw, ZANDOR_DMA_TUNE1, ZANDOR_DMA_TUNE1_INIT);
    zandor_write_reg(hw, ZANDOR_DMA_CTRL_PF, dma_bits | ZANDOR_DMA_CTRL_INIT);
    hw->mac.max_queues = 128;
    // Without ARI a PCIe device has eight function numbers, so the PF leaves room for seven VFs.
    hw->iov.total_vfs = IsAriHierarchy(hw) ? 64 : 7;
    return ZANDOR_SUCCESS;
}

bool zandor_is_slot_appropriate_pf(zandor_hw* hw) {
    return hw->bus.speed == hw->bus_caps.speed && hw->bus.width == hw->bus_caps.width;
}

// The low 12 bits of vid give the first VLAN and the high half how many more follow. For example
// 0x0028001E means VLANs 30 to 70: the loop touches bits 30-31 of word 0, all of word 1 and bits
// 0-6 of word 2.
s32 zandor_update_vlan_pf(zandor_hw* hw, u32 vid, u8 vsi, bool set) {
    // A range that runs past VLAN 4095 would walk into the next VSI's table: refused.
    if (vsi > 64 || vid > 0x0FFFFFFFu || (vid & 0x7FFFu) > 4095 || (vid & 0xFFFu) + (vid >> 16) > 4095) {
        return ZANDOR_ERR_PARAM;
    }
    u32 word = (vid >> 5) & 0x3FFu;
    u32 bit = vid & 31u;
    u32 remaining = (vid >> 16) + 1;
    while (remaining != 0) {
        const u32 n = remaining < 32 - bit ? remaining : 32 - bit;
        // A full word needs its own case, because shifting a 32-bit value by 32 is undefined.
        const u32 mask = (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1u)) << bit;
        const u32 reg = ZANDOR_VLAN_TABLE_VSI(vsi, word);
        const u32 old = zandor_read_reg(hw, reg);
        // A PF gone from the bus reads all ones: its table is not there to change.
        if (old == 0xFFFFFFFFu && !zandor_device_answers(hw)) {
            // All ones is also a legal word, with all 32 VLANs set, so the value alone does not
            // prove the device gone. Words changed by earlier passes are not rolled back.
            return ZANDOR_ERR_NO_RESOURCES;
        }
        // Picks the bits that must flip, and the exclusive-or then flips just those. With old 0x5
        // and mask 0x3, setting gives changed 0x2 and writes 0x7; clearing gives changed 0x1 and
        // writes 0x4. A word already right is not written.
        const u32 changed = (set ? ~old : old) & mask;
        if (changed != 0) {
            zandor_write_reg(hw, reg, old ^ changed);
        }
        remaining -= n;
        bit = 0;
        word++;
    }
    return ZANDOR_SUCCESS;
}

// The two registers carry the six address bytes between 0xFF markers, in the low byte of the first
// and the high byte of the second. A wrong marker fails the call before either stored address is
// touched.
s32 zandor_read_mac_addr_pf(zandor_hw* hw) {
    if (hw->emulate_switch_manager != 0) {
        // Plants an address in the same layout for the reads below to pick up: 00:DE:AD:BE:EF:FF.
        zandor_write_reg(hw, ZANDOR_MAC_WORD1, 0x00DEADFFu);
        zandor_write_reg(hw, ZANDOR_MAC_WORD0, 0xFFBEEFFFu);
    }
    const u32 w1 = zandor_read_reg(hw, ZANDOR_MAC_WORD1);
    if ((w1 & 0xFFu) != 0xFFu) {
        return ZANDOR_ERR_INVALID_MAC_ADDR;
    }
    const u32 w0 = zandor_read_reg(hw, ZANDOR_MAC_WORD0);
    if ((w0 >> 24) != 0xFFu) {
        return ZANDOR_ERR_INVALID_MAC_ADDR;
    }
    const u8 mac[6] = {static_cast<u8>(w1 >> 24), static_cast<u8>(w1 >> 16), static_cast<u8>(w1 >> 8),
                       static_cast<u8>(w0 >> 16), static_cast<u8>(w0 >> 8),  static_cast<u8>(w0)};
    for (u32 i = 0; i < 6; i++) {
        hw->mac.perm_addr[i] = mac[i];
        hw->mac.addr[i] = mac[i];
    }
    return ZANDOR_SUCCESS;
}

s32 zandor_update_uc_addr_pf(zandor_hw* hw, u16 glort, const u8* mac, u16 vid, bool add, u8 flags) {
    if (mac == NULL || IsMulticast(mac) || IsZero(mac)) {
        return ZANDOR_ERR_PARAM;
    }
    return UpdateXcAddr(hw, glort, mac, vid, add, flags);
}

// Broadcast passes as well, since its group bit is set. The entry's flags are always zero here.
s32 zandor_update_mc_addr_pf(zandor_hw* hw, u16 glort, const u8* mac, u16 vid, bool add) {
    if (mac == NULL || !IsMulticast(mac)) {
        return ZANDOR_ERR_PARAM;
    }
    return UpdateXcAddr(hw, glort, mac, vid, add, 0);
}

// Modes 0 to 3 are accepted. Mode and glort travel in one value, so mode 3 for glort 0x7001 is
// sent as 0x00037001.
s32 zandor_update_xcast_mode_pf(zandor_hw* hw, u16 glort, u8 mode) {
    if (mode >= 4 || !GlortValid(hw, glort)) {
        return ZANDOR_ERR_PARAM;
    }
    u32 msg[3] = {};
    (void)zandor_tlv_msg_init(msg, ZANDOR_PF_MSG_ID_XCAST_MODE);
    (void)zandor_tlv_attr_put_value(msg, ZANDOR_PF_ATTR_ID_XCAST_MODE, static_cast<s64>(mode) << 16 | glort,
                                    4);
    return hw->mbx.ops.enqueue_tx(hw, &hw->mbx, msg);
}

// Enables or disables count ports from glort upwards; eight ports from 0x7000 are sent as
// 0x00087000. Only the first glort is checked against the map, and a count of zero succeeds
// without sending anything.
s32 zandor_update_lport_state_pf(zandor_hw* hw, u16 glort, u16 count, bool enable) {
    if (count == 0) {
        return ZANDOR_SUCCESS;
    }
    if (!GlortValid(hw, glort)) {
        return ZANDOR_ERR_PARAM;
    }
    // The mode change is queued ahead of the disable. Its result is ignored, so a failure there
    // does not keep the disable from being tried.
    if (!enable) {
        (void)zandor_update_xcast_mode_pf(hw, glort, 3);
    }
    u32 msg[3] = {};
    (void)zandor_tlv_msg_init(msg, enable ? ZANDOR_PF_MSG_ID_LPORT_ENABLE : ZANDOR_PF_MSG_ID_LPORT_DISABLE);
    (void)zandor_tlv_attr_put_value(msg, ZANDOR_PF_ATTR_ID_PORT, static_cast<s64>(count) << 16 | glort, 4);
    return hw->mbx.ops.enqueue_tx(hw, &hw->mbx, msg);
}

// Finds the highest vector in use and makes it the start of the moderation chain. Synchronisation
// is switched off while the registers change and back on at the end.
void zandor_update_int_moderator_pf(zandor_hw* hw) {
    zandor_write_reg(hw, ZANDOR_ITR_SYNC, 0);
    u32 last = 0;
    // A vector control word of zero means the MSI-X entry is unmasked. The scan stops at 1, which
    // also keeps the unsigned counter from wrapping; with no vector unmasked, last stays 0.
    for (u32 n = ZANDOR_PF_VECTORS - 1; n >= 1; n--) {
        if (zandor_read_reg(hw, ZANDOR_MSIX_VECTOR_CTRL(n)) == 0) {
            last = n;
            break;
        }
    }
    zandor_write_reg(hw, ZANDOR_ITR_LAST_PF, last);
    // While VFs exist, the register of vector 0 is left as it is.
    if (hw->iov.num_vfs == 0) {
        zandor_write_reg(hw, ZANDOR_ITR2(0), last);
    }
    zandor_write_reg(hw, ZANDOR_ITR_SYNC, ZANDOR_ITR_SYNC_ON);
}

// Spreads one glort range over queues, then programs the decoder and map entry that match it. The
// limits on the bit counts also keep those fields from running into their neighbours in the
// decoder word. Both queue loops stop at the last PF queue, so an oversized range is cut short
// rather than refused.
s32 zandor_configure_dglort_map_pf(zandor_hw* hw, zandor_dglort_cfg* cfg) {
    if (cfg == NULL || cfg->index > 7 || cfg->rss_bits > 7 || cfg->pc_bits > 3 || cfg->vsi_bits > 6 ||
        cfg->vsi_base > 64 || cfg->queue_bits > 8 || cfg->queue_base >= ZANDOR_PF_QUEUES) {
        return ZANDOR_ERR_PARAM;
    }
    u32 q = cfg->queue_base;
    u32 glort = cfg->glort;
    // Each group of queues shares one source glort. With vsi_bits 1, queue_bits 0, rss_bits 2,
    // pc_bits 1, base queue 0 and glort 0x7000, queues 0-7 get 0x7000 and queues 8-15 get 0x7001.
    const u32 groups = 1u << (cfg->vsi_bits + cfg->queue_bits);
    const u32 per_group = 1u << (cfg->rss_bits + cfg->pc_bits);
    for (u32 g = 0; g < groups && q < ZANDOR_PF_QUEUES; g++, glort++) {
        for (u32 i = 0; i < per_group && q < ZANDOR_PF_QUEUES; i++, q++) {
            zandor_write_reg(hw, ZANDOR_TXQ(q, ZANDOR_TX_SGLORT), glort & 0xFFFFu);
            zandor_write_reg(hw, ZANDOR_RXQ(q, ZANDOR_RX_SGLORT), glort & 0xFFFFu);
        }
    }
    // Traffic classes are interleaved across the same queues: in that example the even queues take
    // class 0 and the odd ones class 1. The register is read and rewritten so that its other
    // fields survive.
    const u32 classes = 1u << cfg->pc_bits;
    const u32 steps = 1u << (cfg->queue_bits + cfg->rss_bits + cfg->vsi_bits);
    for (u32 c = 0; c < classes; c++) {
        q = cfg->queue_base + c;
        for (u32 s = 0; s < steps && q < ZANDOR_PF_QUEUES; s++, q += classes) {
            const u32 reg = ZANDOR_TXQ(q, ZANDOR_TXQCTL);
            const u32 v = zandor_read_reg(hw, reg);
            zandor_write_reg(hw, reg, (v & ~ZANDOR_TXQCTL_TC_MASK) | c << ZANDOR_TXQCTL_TC_SHIFT);
        }
    }
    const u32 dec = static_cast<u32>(cfg->rss_bits) << 24 | static_cast<u32>(cfg->queue_base) << 16 |
                    static_cast<u32>(cfg->pc_bits) << 14 | static_cast<u32>(cfg->vsi_base) << 7 |
                    static_cast<u32>(cfg->vsi_bits) << 4 | cfg->queue_bits |
                    (cfg->inner_rss != 0 ? 1u << 27 : 0u);
    zandor_write_reg(hw, ZANDOR_DGLORTDEC(cfg->index), dec);
    const u32 shift = static_cast<u32>(cfg->vsi_bits) + cfg->queue_bits + cfg->shared_bits;
    // Each bit used to tell VSIs or queues apart is dropped from the match mask. A shift of 1
    // gives 0xFFFE0000, so 0x7000 and 0x7001 both match. Entry 0 has mask zero, and the range test
    // avoids an undefined shift.
    const u32 mask = cfg->index != 0 && shift < 32 ? 0xFFFF0000u << shift : 0u;
    zandor_write_reg(hw, ZANDOR_DGLORTMAP(cfg->index), mask | cfg->glort);
    return ZANDOR_SUCCESS;
}

// The device takes only the upper 32 bits of the mask: a 48-bit mask is written as 0x0000FFFF.
void zandor_set_dma_mask_pf(zandor_hw* hw, u64 mask) {
    zandor_write_reg(hw, ZANDOR_PHYS_DMA_MASK, static_cast<u32>(mask >> 32));
}

// The kind doubles as the base of four registers: address low, address high, information and
// status. Finding no valid fault returns the same error as a bad argument, and leaves the caller's
// record untouched.
s32 zandor_get_fault_pf(zandor_hw* hw, int kind, zandor_fault* fault) {
    if (fault == NULL ||
        (kind != ZANDOR_FAULT_PCIE && kind != ZANDOR_FAULT_DMA && kind != ZANDOR_FAULT_SWITCH)) {
        return ZANDOR_ERR_PARAM;
    }
    const u32 base = static_cast<u32>(kind);
    const u32 w = zandor_read_reg(hw, base + 3);
    if ((w & ZANDOR_FAULT_VALID) == 0) {
        return ZANDOR_ERR_PARAM;
    }
    fault->address = static_cast<u64>(zandor_read_reg(hw, base + 1)) << 32 | zandor_read_reg(hw, base);
    fault->info = zandor_read_reg(hw, base + 2);
    // The valid bit is written back only after the address and information are read, so that the
    // whole record is collected before it is released.
    zandor_write_reg(hw, base + 3, ZANDOR_FAULT_VALID);
    // Function 0 stands for the PF and VFs count from 1, so a VF field of 5 is reported as
    // function 6.
    fault->function = (w & ZANDOR_FAULT_PF) != 0 ? 0 : static_cast<u8>(((w >> 8) & 0x3Fu) + 1);
    fault->kind = static_cast<u8>(w & 0xFFu);
    return ZANDOR_SUCCESS;
}

// While the switch is not ready, this returns success without writing host_ready, so the caller
// must set it beforehand.
s32 zandor_get_host_state_pf(zandor_hw* hw, bool* host_ready) {
    if ((zandor_read_reg(hw, ZANDOR_DMA_CTRL2) & ZANDOR_DMA_CTRL2_SWITCH_READY) == 0) {
        return ZANDOR_SUCCESS;
    }
    return zandor_get_host_state_generic(hw, host_ready);
}

// Adds what the global counters gained since the last call. The owner field of queue 0 is read
// around the counters, and a change in between makes the whole set be read again, up to
// ZANDOR_STATS_READS times; the last set is then used regardless. Unsigned subtraction carries a
// delta over a 32-bit wrap: from 0xFFFFFFF0 to 0x10 counts 0x20.
void zandor_update_hw_stats_pf(zandor_hw* hw, zandor_hw_stats* stats) {
    u32 deltas[ZANDOR_GLOBAL_STATS] = {};
    u32 tag = zandor_read_reg(hw, ZANDOR_TXQ(0, ZANDOR_TXQCTL)) & ZANDOR_TXQCTL_OWNER;
    for (u32 reads = 1;; reads++) {
        for (u32 i = 0; i < ZANDOR_GLOBAL_STATS; i++) {
            deltas[i] = zandor_read_reg(hw, ZANDOR_GLOBAL_STATS_BASE + i) - stats->global[i].base_l;
        }
        const u32 again = zandor_read_reg(hw, ZANDOR_TXQ(0, ZANDOR_TXQCTL)) & ZANDOR_TXQCTL_OWNER;
        if (again == tag || reads >= ZANDOR_STATS_READS) {
            tag = again;
            break;
        }
        tag = again;
    }
    // The top bit keeps a real tag from ever equalling the zero that zandor_rebind_hw_stats_pf
    // stores. On a mismatch only the bases move, so counts from another owner are not added.
    tag |= 0x80000000u;
    const bool owned = stats->global[0].base_h == tag;
    for (u32 i = 0; i < ZANDOR_GLOBAL_STATS; i++) {
        if (owned) {
            stats->global[i].count += deltas[i];
        }
        stats->global[i].base_l += deltas[i];
    }
    stats->global[0].base_h = tag;
    zandor_update_hw_stats_q(hw, stats->q, 0,
                             hw->mac.max_queues < ZANDOR_MAX_QUEUES ? hw->mac.max_queues : ZANDOR_MAX_QUEUES);
}

// Takes new baselines while keeping the totals: with the tag cleared, the update below cannot
// match it and adds nothing to the global counts.
void zandor_rebind_hw_stats_pf(zandor_hw* hw, zandor_hw_stats* stats) {
    for (u32 i = 0; i < ZANDOR_GLOBAL_STATS; i++) {
        stats->global[i].base_h = 0;
    }
    zandor_unbind_hw_stats_q(stats->q, 0,
                             hw->mac.max_queues < ZANDOR_MAX_QUEUES ? hw->mac.max_queues : ZANDOR_MAX_QUEUES);
    zandor_update_hw_stats_pf(hw, stats);
}

s32 zandor_request_lport_map_pf(zandor_hw* hw) {
    zandor_mbx_info* mbx = &hw->mbx;
    u32 msg[3] = {};
    if (hw->emulate_switch_manager != 0) {
        // The exclusive-or flips the mem_len bit of the address, which leads to the other
        // direction's half of the mailbox memory.
        const u32 peer = mbx->mem_reg ^ mbx->mem_len;
        const u32 hdr = zandor_read_reg(hw, peer);
        // A tail of 1 means nothing has been placed there yet. The three answer words go into
        // slots 1 to 3 first and the header moves last, taking the tail from 1 to 4, so the reader
        // never sees a tail ahead of its data.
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

// Waits until the transmit side is complete and at least as many messages have arrived since
// rx_mark as were sent since tx_mark. The caller must take both marks from the mailbox counters
// before it sends. Under emulation there is nothing to wait for.
s32 zandor_await_sm_answers_pf(zandor_hw* hw, u64 tx_mark, u64 rx_mark) {
    zandor_mbx_info* mbx = &hw->mbx;
    if (hw->emulate_switch_manager != 0) {
        return ZANDOR_SUCCESS;
    }
    // The answers are read with the refusal latch cleared, so that only theirs counts; a refusal the
    // latch held before stays reported.
    const s32 earlier = hw->sm_error_status;
    hw->sm_error_status = 0;
    s32 err = ZANDOR_SUCCESS;
    // The condition is tested before the budget, so a timeout of 3 gives four tests and three
    // delays, and a timeout of 0 still gives one test. Of the errors from process, only a missing
    // mailbox ends the wait early.
    for (u32 budget = mbx->timeout;; budget--) {
        if (mbx->ops.tx_complete(mbx) && mbx->rx_messages - rx_mark >= mbx->tx_messages - tx_mark) {
            break;
        }
        if (budget == 0) {
            err = ZANDOR_ERR_REQUESTS_PENDING;
            break;
        }
        zandor_udelay(mbx->udelay);
        if (mbx->ops.process(hw, mbx) == ZANDOR_MBX_ERR_NO_MBX) {
            err = ZANDOR_MBX_ERR_NO_MBX;
            break;
        }
    }
    if (err == ZANDOR_SUCCESS && hw->sm_error_status != 0) {
        err = ZANDOR_ERR_INVALID_VALUE;
    }
    if (hw->sm_error_status == 0) {
        hw->sm_error_status = earlier;
    }
    return err;
}

s32 zandor_init_ops_pf(zandor_hw* hw) {
    // The generic table goes in first, so that the PF entries below replace its choices.
    zandor_init_ops_generic(hw);
    zandor_mac_ops* ops = &hw->mac.ops;
    ops->reset_hw = zandor_reset_hw_pf;
    ops->init_hw = zandor_init_hw_pf;
    ops->start_hw = zandor_start_hw_generic;
    ops->stop_hw = zandor_stop_hw_generic;
    ops->get_host_state = zandor_get_host_state_pf;
    ops->request_lport_map = zandor_request_lport_map_pf;
    ops->is_slot_appropriate = zandor_is_slot_appropriate_pf;
    ops->update_vlan = zandor_update_vlan_pf;
    ops->read_mac_addr = zandor_read_mac_addr_pf;
    ops->update_uc_addr = zandor_update_uc_addr_pf;
    ops->update_mc_addr = zandor_update_mc_addr_pf;
    ops->update_xcast_mode = zandor_update_xcast_mode_pf;
    ops->update_int_moderator = zandor_update_int_moderator_pf;
    ops->update_lport_state = zandor_update_lport_state_pf;
    ops->update_hw_stats = zandor_update_hw_stats_pf;
    ops->rebind_hw_stats = zandor_rebind_hw_stats_pf;
    ops->configure_dglort_map = zandor_configure_dglort_map_pf;
    ops->set_dma_mask = zandor_set_dma_mask_pf;
    ops->get_fault = zandor_get_fault_pf;
    hw->mac.max_msix_vectors = zandor_get_pcie_msix_count_generic(hw);
    zandor_iov_ops* iov = &hw->iov.ops;
    iov->assign_resources = zandor_iov_assign_resources_pf;
    iov->configure_tc = zandor_iov_configure_tc_pf;
    iov->assign_int_moderator = zandor_iov_assign_int_moderator_pf;
    iov->assign_default_mac_vlan = zandor_iov_assign_default_mac_vlan_pf;
    iov->reset_resources = zandor_iov_reset_resources_pf;
    iov->set_lport = zandor_iov_set_lport_pf;
    iov->reset_lport = zandor_iov_reset_lport_pf;
    iov->update_stats = zandor_iov_update_stats_pf;
    // The mailbox comes last and decides the result; if it fails, the tables above are already
    // filled in.
    return zandor_sm_mbx_init(hw, &hw->mbx, zandor_sm_msg_data);
}

s32 zandor_msg_err_pf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    (void)mbx;
    // Mirrors the message: a 4-byte status and three 8-byte usage records, 28 bytes in all. It is
    // read into a local copy, so a malformed message changes nothing in hw.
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
    // A request the switch manager turned down stays reported until its reader clears it: a later request
    // that went through (the port disable that follows its mode change) must not hide it.
    if (err_msg.status != 0 || hw->sm_error_status == 0) {
        hw->sm_error_status = err_msg.status;
    }
    return ZANDOR_SUCCESS;
}

s32 zandor_msg_lport_map_pf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    (void)mbx;
    u32 map = 0;
    const s32 err = zandor_tlv_attr_get_value(results[ZANDOR_PF_ATTR_ID_LPORT_MAP], &map, 4);
    if (err != ZANDOR_SUCCESS) {
        return err;
    }
    // Adding the lowest set bit to an unbroken run carries out of 16 bits: 0xFF00 + 0x0100 leaves
    // 0. A mask with a gap does not, as 0xF0F0 + 0x0010 leaves 0xF100. A zero mask would pass that
    // sum, hence its own test.
    const u16 mask = static_cast<u16>(map >> 16);
    const u16 glort = static_cast<u16>(map);
    // The mask must be a run of ones from bit 15 down, and the base glort inside it.
    if (mask == 0 || (glort & ~mask) != 0 || ((static_cast<u32>(mask & -mask) + mask) & 0xFFFFu) != 0) {
        return ZANDOR_ERR_PARAM;
    }
    // From here on GlortValid judges every glort by this map.
    hw->mac.dglort_map = map;
    return ZANDOR_SUCCESS;
}

// The low half names the port and the high half the VLAN, so 0x00647000 sets VLAN 100 for glort
// 0x7000. Only the field changes here; zandor_init_hw_pf is what copies it into the queue control
// registers.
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
