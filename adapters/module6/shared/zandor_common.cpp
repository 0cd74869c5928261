// Operations that PF and VF share: bus information, MSI-X count, queue disable, start and stop, host
// state, and the statistics counters.
#include "zandor_api.h"
#include "zandor_mbx.h"
#include "zandor_osdep.h"
#include "zandor_regs.h"

namespace {

// Lane counts keep their place in the register word, so each case is the count shifted left by
// four: 0x40 is 4 lanes. A value outside the four cases gives 0.
u32 WidthOf(u16 lanes) {
    switch (lanes) {
    case 0x10:
        return 1;
    case 0x20:
        return 2;
    case 0x40:
        return 4;
    case 0x80:
        return 8;
    default:
        return 0;
    }
}

u32 SpeedOf(u16 code) {
    switch (code) {
    case 1:
        return 2500;
    case 2:
        return 5000;
    case 3:
        return 8000;
    default:
        return 0;
    }
}

// Codes 0 to 2 become 1 to 3, which leaves 0 free to mark a code out of range.
u32 PayloadOf(u16 code) {
    return code <= 2 ? code + 1u : 0u;
}

constexpr u16 kLinkWidthMask = 0x3F0;
constexpr u16 kLinkSpeedMask = 0xF;
constexpr u16 kMsixTableSizeMask = 0x7FF;
constexpr u16 kMaxMsixVectors = 256;
constexpr u32 kDisableBudget = 1000;

// A register that reads all ones counts as stopped, so a device that no longer answers does not
// use up the wait in zandor_disable_queues_generic.
bool QueueStopped(u32 tx, u32 rx) {
    const bool txDone = tx == 0xFFFFFFFFu || (tx & ZANDOR_TXDCTL_ENABLE) == 0;
    const bool rxDone = rx == 0xFFFFFFFFu || (rx & ZANDOR_RXQCTL_ENABLE) == 0;
    return txDone && rxDone;
}

} // namespace

void zandor_init_ops_generic(zandor_hw* hw) {
    hw->mac.ops.get_bus_info = zandor_get_bus_info_generic;
    // 0xFFFF stands for no map yet: zandor_get_host_state_generic asks for the map while it finds
    // this value.
    hw->mac.dglort_map = 0xFFFF;
}

s32 zandor_get_bus_info_generic(zandor_hw* hw) {
    ZANDOR_ENTER();
    const u16 linkCaps = zandor_read_pci_cfg_word(hw, ZANDOR_PCIE_LINK_CAPS);
    hw->bus_caps.width = WidthOf(linkCaps & kLinkWidthMask);
    hw->bus_caps.speed = SpeedOf(linkCaps & kLinkSpeedMask);
    const u16 deviceCaps = zandor_read_pci_cfg_word(hw, ZANDOR_PCIE_DEVICE_CAPS);
    hw->bus_caps.payload = PayloadOf(deviceCaps & 0x7);
    const u16 linkStatus = zandor_read_pci_cfg_word(hw, ZANDOR_PCIE_LINK_STATUS);
    hw->bus.width = WidthOf(linkStatus & kLinkWidthMask);
    hw->bus.speed = SpeedOf(linkStatus & kLinkSpeedMask);
    const u16 deviceControl = zandor_read_pci_cfg_word(hw, ZANDOR_PCIE_DEVICE_CONTROL);
    hw->bus.payload = PayloadOf((deviceControl & 0xE0) >> 5);
    return ZANDOR_SUCCESS;
}

// The table-size field holds the count less one, so 0 means 1 vector and 255 means 256. Larger
// fields are capped at 256.
u16 zandor_get_pcie_msix_count_generic(zandor_hw* hw) {
    const u16 size = zandor_read_pci_cfg_word(hw, ZANDOR_PCIE_MSIX_CONTROL) & kMsixTableSizeMask;
    return size >= kMaxMsixVectors ? kMaxMsixVectors : static_cast<u16>(size + 1);
}

s32 zandor_disable_queues_generic(zandor_hw* hw, u16 count) {
    // Cleared before the queues go down; otherwise zandor_get_host_state_generic would take the
    // disabled queue 0 for a lost one and ask for a reset.
    hw->mac.tx_ready = false;
    if (hw->hw_addr == NULL) {
        return ZANDOR_SUCCESS;
    }
    // Every queue is told to stop before the first is waited for, so they drain side by side.
    for (u32 i = 0; i < count; i++) {
        const u32 tx = zandor_read_reg(hw, ZANDOR_TXQ(i, ZANDOR_TXDCTL));
        zandor_write_reg(hw, ZANDOR_TXQ(i, ZANDOR_TXDCTL), tx & ~ZANDOR_TXDCTL_ENABLE);
        const u32 rx = zandor_read_reg(hw, ZANDOR_RXQ(i, ZANDOR_RXQCTL));
        zandor_write_reg(hw, ZANDOR_RXQ(i, ZANDOR_RXQCTL), rx & ~ZANDOR_RXQCTL_ENABLE);
    }
    (void)zandor_read_reg(hw, ZANDOR_CTRL);
    zandor_udelay(1);

    // The budget is shared by the whole set of queues. A poll that finds its queue still running
    // spends one, so there are at most 999 delays before the pending error.
    u32 budget = kDisableBudget;
    for (u32 i = 0; i < count;) {
        const u32 tx = zandor_read_reg(hw, ZANDOR_TXQ(i, ZANDOR_TXDCTL));
        const u32 rx = zandor_read_reg(hw, ZANDOR_RXQ(i, ZANDOR_RXQCTL));
        if (QueueStopped(tx, rx)) {
            i++;
            continue;
        }
        budget--;
        if (budget == 0) {
            return ZANDOR_ERR_REQUESTS_PENDING;
        }
        zandor_udelay(1);
    }
    return ZANDOR_SUCCESS;
}

s32 zandor_start_hw_generic(zandor_hw* hw) {
    hw->mac.tx_ready = true;
    return ZANDOR_SUCCESS;
}

s32 zandor_stop_hw_generic(zandor_hw* hw) {
    return zandor_disable_queues_generic(hw, hw->mac.max_queues);
}

s32 zandor_get_host_state_generic(zandor_hw* hw, bool* host_ready) {
    s32 ret = ZANDOR_SUCCESS;
    const u32 txdctl = zandor_read_reg(hw, ZANDOR_TXQ(0, ZANDOR_TXDCTL));
    zandor_mbx_info* mbx = &hw->mbx;
    if (mbx->ops.process != NULL) {
        (void)mbx->ops.process(hw, mbx);
    }
    // A disabled or unreadable queue 0 puts readiness in question again. The flag is cleared
    // further down, once the mailbox is open and the map is known.
    if (txdctl == 0xFFFFFFFFu || (txdctl & ZANDOR_TXDCTL_ENABLE) == 0) {
        hw->mac.get_host_state = true;
    }
    if (hw->mac.get_host_state && txdctl != 0xFFFFFFFFu) {
        // tx_ready says transmission was started, so a cleared enable bit on queue 0 means the
        // queue lost its setup.
        if (hw->mac.tx_ready && (txdctl & ZANDOR_TXDCTL_ENABLE) == 0) {
            ret = ZANDOR_ERR_RESET_REQUESTED;
        } else if (mbx->timeout == 0) {
            // EnqueueTx zeroes the timeout when a message finds no room, and this is where that
            // failure turns into a reset request. The timeout is also 0 before the first connect.
            ret = ZANDOR_ERR_RESET_REQUESTED;
        } else if (mbx->state == ZANDOR_STATE_OPEN) {
            // Sending the request does not make the host ready: the flag stays set until a call
            // finds a map stored.
            if (hw->mac.dglort_map == 0xFFFF) {
                if (hw->mac.ops.request_lport_map != NULL) {
                    ret = hw->mac.ops.request_lport_map(hw);
                }
            } else {
                hw->mac.get_host_state = false;
            }
        }
    }
    *host_ready = !hw->mac.get_host_state;
    return ret;
}

// ---- statistics
// ----------------------------------------------------------------------------------------------

u32 zandor_read_hw_stats_32b(zandor_hw* hw, u32 reg, zandor_hw_stat* stat) {
    // Unsigned subtraction survives a wrap of the counter: base 0xFFFFFFF0 and reading 0x10 give
    // 0x20.
    const u32 delta = zandor_read_reg(hw, reg) - stat->base_l;
    if (hw->hw_addr == NULL) {
        stat->base_h = 0;
    }
    return delta;
}

u64 zandor_read_hw_stats_48b(zandor_hw* hw, u32 reg, zandor_hw_stat* stat) {
    u32 high = zandor_read_reg(hw, reg + 1);
    u32 low = 0;
    u32 previous = 0;
    u32 reads = 0;
    // A carry from the low word between the two reads shows as a changed high word: read again.
    do {
        previous = high;
        low = zandor_read_reg(hw, reg);
        high = zandor_read_reg(hw, reg + 1);
    } while (high != previous && ++reads < ZANDOR_STATS_READS);
    // The mask makes the difference wrap at 48 bits. With base 0xFFFF:FFFFFFFE and a counter that
    // has wrapped to 0, the result is 2.
    const u64 value = (static_cast<u64>(high - stat->base_h) << 32) + low - stat->base_l;
    return value & 0xFFFFFFFFFFFFull;
}

// Adds the delta with a carry into the high word. base_h may grow past 16 bits, which the 48-bit
// mask in zandor_read_hw_stats_48b cancels out.
void zandor_update_hw_base_48b(zandor_hw_stat* stat, u64 delta) {
    if (delta == 0) {
        return;
    }
    const u64 sum = static_cast<u64>(stat->base_l) + delta;
    stat->base_l = static_cast<u32>(sum);
    stat->base_h += static_cast<u32>(sum >> 32);
}

void zandor_update_hw_stats_tx_q(zandor_hw* hw, zandor_hw_stats_q* q, u32 idx) {
    u32 owner = zandor_read_reg(hw, ZANDOR_TXQ(idx, ZANDOR_TXQCTL));
    u32 packets = 0;
    u64 bytes = 0;
    u32 again = 0;
    u32 reads = 0;
    // An owner that keeps changing leaves a tag no stored one matches: the bases move, the counts do not.
    do {
        packets = zandor_read_hw_stats_32b(hw, ZANDOR_TXQ(idx, ZANDOR_TQPTC), &q->tx_packets);
        // Without new packets the byte counter is not read and its base stays put, so bytes it may
        // hold show up in a later update.
        bytes = packets != 0 ? zandor_read_hw_stats_48b(hw, ZANDOR_TXQ(idx, ZANDOR_TQBTC), &q->tx_bytes) : 0;
        again = owner;
        owner = zandor_read_reg(hw, ZANDOR_TXQ(idx, ZANDOR_TXQCTL));
    } while (owner != again && ++reads < ZANDOR_STATS_READS);
    // Bit 31 keeps a real tag apart from 0, the value zandor_unbind_hw_stats_q stores.
    const u32 tag = (owner & ZANDOR_TXQCTL_OWNER) | 0x80000000u;
    if (q->tx_stats_idx == tag) {
        q->tx_packets.count += packets;
        q->tx_bytes.count += bytes;
    }
    q->tx_packets.base_l += packets;
    zandor_update_hw_base_48b(&q->tx_bytes, bytes);
    q->tx_stats_idx = tag;
}

void zandor_update_hw_stats_rx_q(zandor_hw* hw, zandor_hw_stats_q* q, u32 idx) {
    u32 owner = zandor_read_reg(hw, ZANDOR_RXQ(idx, ZANDOR_RXQCTL));
    u32 drops = 0;
    u32 packets = 0;
    u64 bytes = 0;
    u32 again = 0;
    u32 reads = 0;
    do {
        drops = zandor_read_hw_stats_32b(hw, ZANDOR_RXQ(idx, ZANDOR_RQPDC), &q->rx_drops);
        packets = zandor_read_hw_stats_32b(hw, ZANDOR_RXQ(idx, ZANDOR_RQPRC), &q->rx_packets);
        bytes = packets != 0 ? zandor_read_hw_stats_48b(hw, ZANDOR_RXQ(idx, ZANDOR_RQBRC), &q->rx_bytes) : 0;
        again = owner;
        owner = zandor_read_reg(hw, ZANDOR_RXQ(idx, ZANDOR_RXQCTL));
    } while (owner != again && ++reads < ZANDOR_STATS_READS);
    const u32 tag = ((owner & ZANDOR_RXQCTL_OWNER) >> 2) | 0x80000000u;
    // Counts grow only if the owner is the one seen at the last update. The first update after an
    // unbind therefore just sets the bases.
    if (q->rx_stats_idx == tag) {
        q->rx_drops.count += drops;
        q->rx_packets.count += packets;
        q->rx_bytes.count += bytes;
    }
    // The bases advance even when the counts did not, so traffic of a former owner is not credited
    // at the next update.
    q->rx_drops.base_l += drops;
    q->rx_packets.base_l += packets;
    zandor_update_hw_base_48b(&q->rx_bytes, bytes);
    q->rx_stats_idx = tag;
}

void zandor_update_hw_stats_q(zandor_hw* hw, zandor_hw_stats_q* q, u32 idx, u32 count) {
    for (u32 i = 0; i < count; i++) {
        zandor_update_hw_stats_tx_q(hw, &q[i], idx + i);
        zandor_update_hw_stats_rx_q(hw, &q[i], idx + i);
    }
}

// Clears the tags but leaves counts and bases, so totals survive and traffic up to the next update
// goes uncounted.
void zandor_unbind_hw_stats_q(zandor_hw_stats_q* q, u32 idx, u32 count) {
    (void)idx;
    for (u32 i = 0; i < count; i++) {
        q[i].rx_stats_idx = 0;
        q[i].tx_stats_idx = 0;
    }
}
