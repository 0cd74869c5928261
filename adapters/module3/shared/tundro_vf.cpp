// Virtual functions of every generation: the operation filler, the VF's MAC operations, its messages to
// the PF driver and the translation of its register offsets onto the PF's register window.
#include "tundro_vf.h"

#include <cstring>

#include "hwaprim.h"
#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_mbx.h"
#include "tundro_regs.h"
#include "tundro_rx_filter.h"

namespace {

// One row of the translation: VF offset -> PF base + stride * VF index.
struct VfRegisterRow {
    u32 vf;
    u32 pf;
    u32 stride;
};

constexpr VfRegisterRow kVfRegisters[] = {
    {TUNDRO_VFCTRL, TUNDRO_PF_VFCTRL(0), 4},
    {TUNDRO_VFSTATUS, TUNDRO_STATUS, 0},
    {TUNDRO_VFLINKS, TUNDRO_LINKS, 0},
    {0x00048u, 0x00048u, 0},
    {TUNDRO_VFEICR, 0x00B00u, 4},
    {TUNDRO_VFEICS, 0x00C00u, 4},
    {TUNDRO_VFEIMS, 0x00D00u, 4},
    {TUNDRO_VFEIMC, 0x00E00u, 4},
    {TUNDRO_VFEIAC, 0x00F00u, 4},
    {TUNDRO_VFEIAM, 0x04D00u, 4},
    {TUNDRO_VFEITR, 0x04E00u, 4},
    {TUNDRO_VFMAILBOX, TUNDRO_PF_VFMAILBOX(0), 4},
    {TUNDRO_VF_REG_0300, 0x0EA00u, 4},
    {TUNDRO_VFGPRC, 0x0101Cu, 64},
    {TUNDRO_VFGORC_LSB, 0x01020u, 64},
    {TUNDRO_VFGORC_MSB, 0x0D020u, 64},
    {TUNDRO_VFMPRC, 0x0D01Cu, 64},
    {TUNDRO_VFGPTC, 0x08300u, 4},
    {TUNDRO_VFGOTC_LSB, 0x08400u, 8},
    {TUNDRO_VFGOTC_MSB, 0x08404u, 8},
    {TUNDRO_VF_REG_3190, TUNDRO_VF_REG_3190, 0},
};

constexpr u32 kRxQueueBases[] = {0x1000u, 0x1004u, 0x1008u, 0x100Cu, 0x1010u, 0x1014u, 0x1018u, 0x1028u};
constexpr u32 kTxQueueBases[] = {0x2000u, 0x2004u, 0x2008u, 0x200Cu, 0x2010u,
                                 0x2018u, 0x2028u, 0x2038u, 0x203Cu};
constexpr u32 kQueueStride = 0x40u;
constexpr u32 kRxQueueHigh = 0xD000u; // the PF's receive queues from 64 on
constexpr u32 kTxQueuePf = 0x6000u;

// The queue register `reg` of a VF queue below TUNDRO_VF_QUEUES in the block at `block` whose bases are
// `bases`: true with its base and queue.
template <std::size_t N>
bool QueueRegister(u32 reg, u32 block, const u32 (&bases)[N], u32* base, u32* queue) {
    if (reg < block || reg >= block + kQueueStride * TUNDRO_VF_QUEUES) {
        return false;
    }
    const u32 q = (reg - block) / kQueueStride;
    const u32 b = reg - kQueueStride * q;
    for (u32 candidate : bases) {
        if (candidate == b) {
            *base = b;
            *queue = q;
            return true;
        }
    }
    return false;
}

// Waits of the stop and the reset handshake.
constexpr u32 kStopWaitMs = 2;
constexpr u32 kResetSettleMs = 50;
constexpr u32 kResetPolls = 200;
constexpr u32 kResetPollUs = 5;
constexpr u32 kResetReplyWaitMs = 10;
constexpr u16 kResetReplyWords = 4;
// Bits 29:28 of the VF link status, by speed code (codes 0 and 3 depend on the MAC).
constexpr u32 kLinkSpeedByCode[] = {0, TUNDRO_LINK_SPEED_100_FULL, TUNDRO_LINK_SPEED_1GB_FULL,
                                    TUNDRO_LINK_SPEED_10GB_FULL};
constexpr u32 kT102VfLinkRereads = 5;
// The link check's answer when the PF refused the VF, or is ready while the VF has no poll count.
constexpr s32 kLinkRefused = -1;
constexpr u32 kLinkRereadUs = 100;

// The VF MACs of the fourth generation, whose link reports 10 Mb/s and 2.5 Gb/s as well.
bool IsGen4Vf(u32 type) {
    return type == tundro_mac_t105_vf || type == tundro_mac_t106_x_vf || type == tundro_mac_t106_a_vf;
}

// The posted slots of the record (an empty one fails as a mailbox failure).
s32 WritePosted(tundro_hw* hw, u32* msg, u16 size) {
    return hw->mbx.ops.write_posted != NULL ? hw->mbx.ops.write_posted(hw, msg, size, 0) : TUNDRO_ERR_MBX;
}
s32 ReadPosted(tundro_hw* hw, u32* msg, u16 size) {
    return hw->mbx.ops.read_posted != NULL ? hw->mbx.ops.read_posted(hw, msg, size, 0) : TUNDRO_ERR_MBX;
}

// A station address in bytes 4 to 9 of a message (byte 4 first).
void PutAddress(u32* msg, const u8* addr) {
    msg[1] = u32(addr[0]) | u32(addr[1]) << 8 | u32(addr[2]) << 16 | u32(addr[3]) << 24;
    msg[2] = (msg[2] & 0xFFFF0000u) | u32(addr[4]) | u32(addr[5]) << 8;
}
void GetAddress(const u32* msg, u8* addr) {
    for (u32 i = 0; i < 6; i++) {
        addr[i] = static_cast<u8>(msg[1 + i / 4] >> (8 * (i % 4)));
    }
}

// Steps 3 to 6 of the link check while a poll is needed: the link status, the speed, then the PF's
// word. Returns the check's result; `mac.link_poll_needed` is cleared when the PF is ready.
s32 PollLink(tundro_hw* hw, u32* speed) {
    u32 links = tundro_read_reg(hw, TUNDRO_VFLINKS);
    if (!(links & TUNDRO_VFLINKS_UP)) {
        return TUNDRO_SUCCESS;
    }
    if (hw->mac.type == tundro_mac_t102_vf) {
        for (u32 i = 0; i < kT102VfLinkRereads; i++) {
            HwaDelayMicroseconds(kLinkRereadUs);
            links = tundro_read_reg(hw, TUNDRO_VFLINKS);
            if (!(links & TUNDRO_VFLINKS_UP)) {
                return TUNDRO_SUCCESS;
            }
        }
    }
    const u32 code = (links >> TUNDRO_VFLINKS_SPEED_SHIFT) & TUNDRO_VFLINKS_SPEED_MASK;
    const bool gen4 = IsGen4Vf(hw->mac.type);
    u32 value = kLinkSpeedByCode[code];
    if (code == 0 && gen4) {
        value = TUNDRO_LINK_SPEED_10_FULL;
    } else if (code == 3 && gen4 && (links & TUNDRO_VFLINKS_ALT_SPEED)) {
        value = TUNDRO_LINK_SPEED_2_5GB_FULL;
    }
    *speed = value;

    u32 word = 0;
    if (hw->mbx.ops.read == NULL || hw->mbx.ops.read(hw, &word, 1, 0) != TUNDRO_SUCCESS) {
        return TUNDRO_SUCCESS;
    }
    if (!(word & TUNDRO_VFMSG_CTS)) {
        return (word & TUNDRO_VFMSG_NACK) ? kLinkRefused : TUNDRO_SUCCESS;
    }
    if (hw->mbx.timeout == 0) {
        return kLinkRefused;
    }
    hw->mac.link_poll_needed = false;
    return TUNDRO_SUCCESS;
}
} // namespace

u32 tundro_translate_vf_register(u32 reg, u32 vf) {
    for (const VfRegisterRow& row : kVfRegisters) {
        if (row.vf == reg) {
            return row.pf + row.stride * vf;
        }
    }
    // The whole mailbox buffer: a message of more than four dwords stays in the VF's own buffer.
    if (reg >= TUNDRO_VFMBMEM && reg < TUNDRO_VFMBMEM + 4u * TUNDRO_MBX_SIZE && reg % 4u == 0) {
        return TUNDRO_PFMBMEM(vf) + (reg - TUNDRO_VFMBMEM);
    }
    u32 base = 0;
    u32 queue = 0;
    if (QueueRegister(reg, 0x1000u, kRxQueueBases, &base, &queue)) {
        const u32 n = 4u * vf + queue;
        return n < 64u ? base + kQueueStride * n : base - 0x1000u + kRxQueueHigh + kQueueStride * (n - 64u);
    }
    if (QueueRegister(reg, 0x2000u, kTxQueueBases, &base, &queue)) {
        const u32 n = 4u * vf + queue;
        return base - 0x2000u + kTxQueuePf + kQueueStride * n;
    }
    return reg;
}

// ---- the operation filler ------------------------------------------------------------------------------

s32 tundro_init_ops_vf(tundro_hw* hw) {
    TUNDRO_ENTER();
    tundro_mac_ops* mac = &hw->mac.ops;
    mac->init_hw = tundro_init_hw_vf;
    mac->reset_hw = tundro_reset_hw_vf;
    mac->start_hw = tundro_start_hw_vf;
    mac->stop_adapter = tundro_stop_adapter_vf;
    mac->get_mac_addr = tundro_get_mac_addr_vf;
    mac->setup_link = tundro_setup_link_vf;
    mac->check_link = tundro_check_link_vf;
    mac->set_rar = tundro_set_rar_vf;
    mac->set_uc_addr = tundro_set_uc_addr_vf;
    mac->update_mc_addr_list = tundro_update_mc_addr_list_vf;
    mac->set_vfta = tundro_set_vfta_vf;
    // What a VF cannot do by itself.
    mac->clear_hw_cntrs = NULL;
    mac->get_media_type = NULL;
    mac->get_bus_info = NULL;
    mac->get_link_capabilities = NULL;
    mac->init_rx_addrs = NULL;
    mac->enable_mc = NULL;
    mac->disable_mc = NULL;
    mac->clear_vfta = NULL;
    hw->mbx.ops.init_params = tundro_init_mbx_params_vf;
    // A virtual function owns one queue pair and no receive-address table of its own; its link and PHY
    // belong to the physical function.
    tundro_set_mac_info(hw, 0, 1, 1, 0);
    hw->mac.limited_platform = true;
    return TUNDRO_SUCCESS;
}

// ---- the VF's MAC operations
// -------------------------------------------------------------------------------

s32 tundro_init_hw_vf(tundro_hw* hw) {
    TUNDRO_ENTER();
    const s32 status = tundro_start_hw(hw);
    (void)tundro_get_mac_addr(hw, hw->mac.addr);
    return status;
}

s32 tundro_start_hw_vf(tundro_hw* hw) {
    TUNDRO_ENTER();
    hw->adapter_stopped = false;
    return TUNDRO_SUCCESS;
}

s32 tundro_get_mac_addr_vf(tundro_hw* hw, u8* addr) {
    TUNDRO_ENTER();
    std::memcpy(addr, hw->mac.perm_addr, sizeof(hw->mac.perm_addr));
    return TUNDRO_SUCCESS;
}

s32 tundro_setup_link_vf(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    TUNDRO_ENTER();
    (void)hw;
    (void)speed;
    (void)autoneg_wait;
    return TUNDRO_SUCCESS;
}

s32 tundro_stop_adapter_vf(tundro_hw* hw) {
    TUNDRO_ENTER();
    hw->adapter_stopped = true;
    tundro_write_reg(hw, TUNDRO_VFEIMC, TUNDRO_VFEIMC_ALL);
    (void)tundro_read_reg(hw, TUNDRO_VFEICR);
    for (u32 i = 0; i < hw->mac.max_tx_queues; i++) {
        tundro_write_reg(hw, TUNDRO_VFTXDCTL(i), TUNDRO_VFTXDCTL_SWFLSH);
    }
    for (u32 i = 0; i < hw->mac.max_rx_queues; i++) {
        const u32 value = tundro_read_reg(hw, TUNDRO_VFRXDCTL(i));
        tundro_write_reg(hw, TUNDRO_VFRXDCTL(i), value & ~TUNDRO_VFXDCTL_ENABLE);
    }
    tundro_write_reg(hw, TUNDRO_VF_REG_0300, 0);
    tundro_write_flush(hw);
    HwaDelayMilliseconds(kStopWaitMs);
    return TUNDRO_SUCCESS;
}

void tundro_reset_vf_registers(tundro_hw* hw) {
    TUNDRO_ENTER();
    tundro_write_reg(hw, TUNDRO_VF_REG_0300, 0);
    // Only the queues the translation gives this VF: past them an offset would reach the PF's own
    // queue registers.
    for (u32 i = 0; i < TUNDRO_VF_QUEUES; i++) {
        tundro_write_reg(hw, TUNDRO_VFRDH(i), 0);
        tundro_write_reg(hw, TUNDRO_VFRDT(i), 0);
        tundro_write_reg(hw, TUNDRO_VFRXDCTL(i), 0);
        tundro_write_reg(hw, TUNDRO_VFSRRCTL(i), TUNDRO_VFSRRCTL_DEFAULT);
        tundro_write_reg(hw, TUNDRO_VFTDH(i), 0);
        tundro_write_reg(hw, TUNDRO_VFTDT(i), 0);
        tundro_write_reg(hw, TUNDRO_VFTXDCTL(i), 0);
        tundro_write_reg(hw, TUNDRO_VFTDWBAH(i), 0);
        tundro_write_reg(hw, TUNDRO_VFTDWBAL(i), 0);
        tundro_write_reg(hw, TUNDRO_VFRXCTL2(i), TUNDRO_VFRXCTL2_DEFAULT);
        tundro_write_reg(hw, TUNDRO_VFTXCTL2(i), TUNDRO_VFTXCTL2_DEFAULT);
    }
    tundro_write_flush(hw);
}

s32 tundro_reset_hw_vf(tundro_hw* hw) {
    TUNDRO_ENTER();
    TUNDRO_MSG("Issuing a function level reset to MAC\n");
    (void)tundro_stop_adapter(hw);
    HwaDelayMilliseconds(kResetSettleMs);

    // The reset must be over before the queues are cleared and the PF is asked for the address.
    u32 waits = 0;
    while (tundro_check_for_rst(hw, 0) == TUNDRO_SUCCESS && waits < kResetPolls) {
        HwaDelayMicroseconds(kResetPollUs);
        waits++;
    }
    if (waits >= kResetPolls) {
        return TUNDRO_ERR_RESET_FAILED;
    }
    tundro_reset_vf_registers(hw);

    hw->mbx.timeout = TUNDRO_VF_MBX_TIMEOUT;
    u32 msg[kResetReplyWords] = {TUNDRO_VFMSG_RESET};
    (void)WritePosted(hw, msg, 1);
    HwaDelayMilliseconds(kResetReplyWaitMs);
    const s32 status = ReadPosted(hw, msg, kResetReplyWords);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if (msg[0] != (TUNDRO_VFMSG_RESET | TUNDRO_VFMSG_ACK) &&
        msg[0] != (TUNDRO_VFMSG_RESET | TUNDRO_VFMSG_NACK)) {
        return TUNDRO_ERR_INVALID_MAC_ADDR;
    }
    if (msg[0] == (TUNDRO_VFMSG_RESET | TUNDRO_VFMSG_ACK)) {
        // The address comes from the PF's driver: a zero or group address would become the VF's own
        // station address, so such a reply is refused and the last good address kept.
        u8 addr[6] = {};
        GetAddress(msg, addr);
        if (tundro_validate_mac_addr(addr) != TUNDRO_SUCCESS) {
            return TUNDRO_ERR_INVALID_MAC_ADDR;
        }
        std::memcpy(hw->mac.perm_addr, addr, sizeof(addr));
    }
    hw->mac.mc_filter_type = msg[3];
    return TUNDRO_SUCCESS;
}

s32 tundro_check_link_vf(tundro_hw* hw, u32* speed, bool* link_up, bool wait) {
    TUNDRO_ENTER();
    (void)wait;
    s32 result = TUNDRO_SUCCESS;
    if (tundro_check_for_rst(hw, 0) == TUNDRO_SUCCESS || hw->mbx.timeout == 0) {
        hw->mac.link_poll_needed = true;
    }
    if (hw->mac.link_poll_needed) {
        result = PollLink(hw, speed);
    }
    *link_up = !hw->mac.link_poll_needed;
    return result;
}

s32 tundro_set_rar_vf(tundro_hw* hw, u32 index, u8* addr, u32 pool, u32 enable) {
    TUNDRO_ENTER();
    (void)index;
    (void)pool;
    (void)enable;
    u32 msg[3] = {TUNDRO_VFMSG_SET_ADDRESS, 0, 0};
    PutAddress(msg, addr);
    const s32 status = tundro_mbx_exchange_vf(hw, msg, 3);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if ((msg[0] & ~TUNDRO_VFMSG_CTS) == (TUNDRO_VFMSG_SET_ADDRESS | TUNDRO_VFMSG_NACK)) {
        (void)tundro_get_mac_addr(hw, hw->mac.addr);
        return TUNDRO_ERR_MBX;
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_set_uc_addr_vf(tundro_hw* hw, u32 index, u8* addr) {
    TUNDRO_ENTER();
    u32 msg[3] = {TUNDRO_VFMSG_SET_UNICAST | index << TUNDRO_VFMSG_ARG_SHIFT, 0, 0};
    if (addr != NULL) {
        PutAddress(msg, addr);
    }
    const u32 sent = msg[0];
    const s32 status = tundro_mbx_exchange_vf(hw, msg, 3);
    if (status == TUNDRO_SUCCESS && (msg[0] & ~TUNDRO_VFMSG_CTS) == (sent | TUNDRO_VFMSG_NACK)) {
        return TUNDRO_ERR_OUT_OF_MEM;
    }
    return status;
}

s32 tundro_update_mc_addr_list_vf(tundro_hw* hw, u8* list, u32 count, tundro_mc_addr_itr next, bool clear) {
    TUNDRO_ENTER();
    (void)clear;
    // The message has room for 30 16-bit hash values after its first word.
    const u32 cnt = count > TUNDRO_VFMSG_MC_MAX ? TUNDRO_VFMSG_MC_MAX : count;
    TUNDRO_MSG("MC Addr Count = %d\n", cnt);
    u32 msg[TUNDRO_MBX_SIZE] = {TUNDRO_VFMSG_SET_MULTICAST | cnt << TUNDRO_VFMSG_ARG_SHIFT};
    for (u32 i = 0; i < cnt; i++) {
        u32 pool = 0;
        const u32 hash = tundro_mta_vector(hw, next(hw, &list, &pool));
        TUNDRO_MSG("Hash value = 0x%03X\n", hash);
        // Two values a word from word 1 on, the first in the low half.
        msg[1 + i / 2] |= (hash & 0xFFFFu) << (16u * (i % 2u));
    }
    return WritePosted(hw, msg, TUNDRO_MBX_SIZE);
}

s32 tundro_set_vfta_vf(tundro_hw* hw, u32 vlan, u32 pool, bool on, bool bypass_vlvf) {
    TUNDRO_ENTER();
    (void)pool;
    (void)bypass_vlvf;
    u32 msg[2] = {TUNDRO_VFMSG_SET_VLAN | u32(on ? 1u : 0u) << TUNDRO_VFMSG_ARG_SHIFT, vlan};
    const s32 status = tundro_mbx_exchange_vf(hw, msg, 2);
    if (status == TUNDRO_SUCCESS && (msg[0] & TUNDRO_VFMSG_ACK)) {
        return TUNDRO_SUCCESS;
    }
    return status | static_cast<s32>(msg[0] & TUNDRO_VFMSG_NACK);
}

s32 tundro_mbx_exchange_vf(tundro_hw* hw, u32* msg, u16 size) {
    TUNDRO_ENTER();
    const s32 status = WritePosted(hw, msg, size);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    return ReadPosted(hw, msg, size);
}
