// Virtual functions of every generation: the operation filler, the VF's MAC operations, its messages to
// the PF driver and the translation of its register offsets onto the PF's register window.
#include "tundro_vf.h"

#include "tundro_common.h"
#include "tundro_mbx.h"
#include "tundro_regs.h"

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

s32 tundro_init_ops_vf(tundro_hw* hw) {
    TUNDRO_ENTER();
    // A virtual function owns one queue pair and no receive-address table of its own; its link and PHY
    // belong to the physical function.
    tundro_set_mac_info(hw, 0, 1, 1, 0);
    hw->mac.limited_platform = true;
    hw->mbx.ops.init_params = tundro_init_mbx_params_vf;
    return TUNDRO_SUCCESS;
}
