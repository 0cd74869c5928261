// The PF/VF mailbox: the generic entry points, the PF and VF implementations and their initialisers.
#include "tundro_mbx.h"

#include "hwaprim.h"
#include "tundro_common.h"
#include "tundro_regs.h"

namespace {

// The PF MACs that carry the mailbox.
bool HasPfMailbox(u32 type) {
    switch (type) {
    case tundro_mac_t102:
    case tundro_mac_t104:
    case tundro_mac_t105:
    case tundro_mac_t106_x:
    case tundro_mac_t106_a:
        return true;
    default:
        return false;
    }
}

// The register that shows VF resets of the given half (VFs 0-31 or 32-63) on this MAC; 0 for a MAC
// without one.
u32 ResetEventRegister(tundro_hw* hw, u32 index) {
    switch (hw->mac.type) {
    case tundro_mac_t102:
        return TUNDRO_VFLRE_T102(index);
    case tundro_mac_t104:
    case tundro_mac_t105:
    case tundro_mac_t106_x:
    case tundro_mac_t106_a:
        return TUNDRO_VFLREC(index);
    default:
        return 0;
    }
}

// No operation moves more than the buffer holds (the side implementations check too, for callers that
// reach them directly): a longer message would spill into the next VF's buffer (PF side) or into the
// registers behind the VF's buffer (VF side).
u16 CutToBuffer(const tundro_hw* hw, u16 size) {
    return size > hw->mbx.size ? hw->mbx.size : size;
}

// A function that no longer answers reads all ones. On a control register that would say both sides hold
// the buffer at once and every indication is up, on a cause or reset-event register that every VF posted,
// acknowledged or was reset at the same moment: none of that happens, so such a read counts as no bit set.
u32 MailboxRegister(tundro_hw* hw, u32 reg) {
    const u32 value = tundro_read_reg(hw, reg);
    return value == TUNDRO_MBX_REG_GONE ? 0 : value;
}

enum class Poll { Message, Ack };

s32 PollFor(tundro_hw* hw, u16 mbx_id, Poll what, const char* caller) {
    tundro_mbx_info* mbx = &hw->mbx;
    s32 (*check)(tundro_hw*, u16) = what == Poll::Message ? mbx->ops.check_for_msg : mbx->ops.check_for_ack;
    u32 countdown = mbx->timeout;
    if (countdown == 0 || check == NULL) {
        return countdown != 0 ? TUNDRO_SUCCESS : TUNDRO_ERR_MBX;
    }
    while (countdown != 0 && check(hw, mbx_id) != TUNDRO_SUCCESS) {
        countdown--;
        if (countdown == 0) {
            break;
        }
        HwaDelayMicroseconds(mbx->udelay);
    }
    if (countdown == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE,
                            what == Poll::Message ? "%s: Polling for VF%d mailbox message timedout\n"
                                                  : "%s: Polling for VF%d mailbox ack timedout\n",
                            caller, mbx_id);
        return TUNDRO_ERR_MBX;
    }
    return TUNDRO_SUCCESS;
}

// A cause bit of VF n (its message or its acknowledgement): taken and counted in `seen` when set.
s32 TakeVfCause(tundro_hw* hw, u16 vf, u32 mask, u32* seen) {
    if (vf >= TUNDRO_MBX_VF_COUNT) {
        return TUNDRO_ERR_PARAM;
    }
    if (tundro_test_mailbox_bits_pf(hw, mask, TUNDRO_MBVFICR_INDEX(vf)) != TUNDRO_SUCCESS) {
        return TUNDRO_ERR_MBX;
    }
    (*seen)++;
    return TUNDRO_SUCCESS;
}

// Bits of the VF's control register (kept ones included): consumed and counted in `seen` when set.
s32 TakeVfBits(tundro_hw* hw, u32 mask, u32* seen) {
    if (tundro_test_mailbox_bits_vf(hw, mask) != TUNDRO_SUCCESS) {
        return TUNDRO_ERR_MBX;
    }
    (*seen)++;
    return TUNDRO_SUCCESS;
}

// The operations each side installs (init_params is the filler's business and stays as it is).
constexpr tundro_mbx_ops kPfOps = {
    .init_params = NULL,
    .read = tundro_read_mbx_pf,
    .write = tundro_write_mbx_pf,
    .read_posted = tundro_read_posted_mbx,
    .write_posted = tundro_write_posted_mbx,
    .check_for_msg = tundro_check_for_msg_pf,
    .check_for_ack = tundro_check_for_ack_pf,
    .check_for_rst = tundro_check_for_rst_pf,
    .clear = tundro_clear_mbx_pf,
};
constexpr tundro_mbx_ops kVfOps = {
    .init_params = NULL,
    .read = tundro_read_mbx_vf,
    .write = tundro_write_mbx_vf,
    .read_posted = tundro_read_posted_mbx,
    .write_posted = tundro_write_posted_mbx,
    .check_for_msg = tundro_check_for_msg_vf,
    .check_for_ack = tundro_check_for_ack_vf,
    .check_for_rst = tundro_check_for_rst_vf,
    .clear = NULL,
};

// Posted operations off until a caller sets a poll count, a 16-dword buffer, fresh statistics.
void Install(tundro_mbx_info* mbx, const tundro_mbx_ops& ops, u32 udelay) {
    void (*const init_params)(tundro_hw*) = mbx->ops.init_params;
    mbx->ops = ops;
    mbx->ops.init_params = init_params;
    mbx->timeout = 0;
    mbx->udelay = udelay;
    mbx->size = TUNDRO_MBX_SIZE;
    mbx->stats = tundro_mbx_stats{};
}

} // namespace

// ---- generic entry points ----------------------------------------------------------------------------

s32 tundro_read_mbx(tundro_hw* hw, u32* msg, u16 size, u16 mbx_id) {
    TUNDRO_ENTER();
    if (hw->mbx.ops.read == NULL) {
        return TUNDRO_ERR_MBX;
    }
    return hw->mbx.ops.read(hw, msg, CutToBuffer(hw, size), mbx_id);
}

s32 tundro_write_mbx(tundro_hw* hw, u32* msg, u16 size, u16 mbx_id) {
    TUNDRO_ENTER();
    if (size > hw->mbx.size) {
        TUNDRO_MSG("Invalid mailbox message size %d\n", size);
        return TUNDRO_ERR_MBX;
    }
    if (hw->mbx.ops.write == NULL) {
        return TUNDRO_SUCCESS;
    }
    return hw->mbx.ops.write(hw, msg, size, mbx_id);
}

s32 tundro_read_posted_mbx(tundro_hw* hw, u32* msg, u16 size, u16 mbx_id) {
    TUNDRO_ENTER();
    if (hw->mbx.ops.read == NULL) {
        return TUNDRO_ERR_MBX;
    }
    const s32 status = tundro_poll_for_msg(hw, mbx_id);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    return hw->mbx.ops.read(hw, msg, CutToBuffer(hw, size), mbx_id);
}

s32 tundro_write_posted_mbx(tundro_hw* hw, u32* msg, u16 size, u16 mbx_id) {
    TUNDRO_ENTER();
    if (hw->mbx.ops.write == NULL || hw->mbx.timeout == 0) {
        return TUNDRO_ERR_MBX;
    }
    if (size > hw->mbx.size) {
        TUNDRO_MSG("Invalid mailbox message size %d\n", size);
        return TUNDRO_ERR_MBX;
    }
    const s32 status = hw->mbx.ops.write(hw, msg, size, mbx_id);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    return tundro_poll_for_ack(hw, mbx_id);
}

s32 tundro_check_for_msg(tundro_hw* hw, u16 mbx_id) {
    TUNDRO_ENTER();
    return hw->mbx.ops.check_for_msg != NULL ? hw->mbx.ops.check_for_msg(hw, mbx_id) : TUNDRO_ERR_MBX;
}

s32 tundro_check_for_ack(tundro_hw* hw, u16 mbx_id) {
    TUNDRO_ENTER();
    return hw->mbx.ops.check_for_ack != NULL ? hw->mbx.ops.check_for_ack(hw, mbx_id) : TUNDRO_ERR_MBX;
}

s32 tundro_check_for_rst(tundro_hw* hw, u16 mbx_id) {
    TUNDRO_ENTER();
    return hw->mbx.ops.check_for_rst != NULL ? hw->mbx.ops.check_for_rst(hw, mbx_id) : TUNDRO_ERR_MBX;
}

s32 tundro_clear_mbx(tundro_hw* hw, u16 mbx_id) {
    TUNDRO_ENTER();
    return hw->mbx.ops.clear != NULL ? hw->mbx.ops.clear(hw, mbx_id) : TUNDRO_SUCCESS;
}

s32 tundro_poll_for_msg(tundro_hw* hw, u16 mbx_id) {
    TUNDRO_ENTER();
    return PollFor(hw, mbx_id, Poll::Message, __func__);
}

s32 tundro_poll_for_ack(tundro_hw* hw, u16 mbx_id) {
    TUNDRO_ENTER();
    return PollFor(hw, mbx_id, Poll::Ack, __func__);
}

// ---- the PF side ----------------------------------------------------------------------------------------
// A VF number comes from callers that pass on a peer's message: one of 64 or more would name registers
// past the mailbox blocks, so it is refused before any register is touched.

s32 tundro_obtain_mbx_lock_pf(tundro_hw* hw, u16 vf) {
    TUNDRO_ENTER();
    if (vf >= TUNDRO_MBX_VF_COUNT) {
        return TUNDRO_ERR_PARAM;
    }
    tundro_write_reg(hw, TUNDRO_PFMAILBOX(vf), TUNDRO_PFMAILBOX_PFU);
    if (MailboxRegister(hw, TUNDRO_PFMAILBOX(vf)) & TUNDRO_PFMAILBOX_PFU) {
        return TUNDRO_SUCCESS;
    }
    TUNDRO_MSG("Failed to obtain mailbox lock for VF%d\n", vf);
    return TUNDRO_ERR_MBX;
}

s32 tundro_write_mbx_pf(tundro_hw* hw, u32* msg, u16 size, u16 vf) {
    TUNDRO_ENTER();
    if (vf >= TUNDRO_MBX_VF_COUNT) {
        return TUNDRO_ERR_PARAM;
    }
    if (size > hw->mbx.size) {
        return TUNDRO_ERR_MBX;
    }
    const s32 status = tundro_obtain_mbx_lock_pf(hw, vf);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // Pending indications of the VF are taken (and counted) before the buffer is overwritten.
    (void)tundro_check_for_msg_pf(hw, vf);
    (void)tundro_check_for_ack_pf(hw, vf);
    for (u16 i = 0; i < size; i++) {
        tundro_write_reg(hw, TUNDRO_PFMBMEM(vf) + 4u * i, msg[i]);
    }
    tundro_write_reg(hw, TUNDRO_PFMAILBOX(vf), TUNDRO_PFMAILBOX_STS);
    hw->mbx.stats.msgs_tx++;
    return TUNDRO_SUCCESS;
}

s32 tundro_read_mbx_pf(tundro_hw* hw, u32* msg, u16 size, u16 vf) {
    TUNDRO_ENTER();
    if (vf >= TUNDRO_MBX_VF_COUNT) {
        return TUNDRO_ERR_PARAM;
    }
    const s32 status = tundro_obtain_mbx_lock_pf(hw, vf);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    for (u16 i = 0; i < CutToBuffer(hw, size); i++) {
        msg[i] = tundro_read_reg(hw, TUNDRO_PFMBMEM(vf) + 4u * i);
    }
    tundro_write_reg(hw, TUNDRO_PFMAILBOX(vf), TUNDRO_PFMAILBOX_ACK);
    hw->mbx.stats.msgs_rx++;
    return TUNDRO_SUCCESS;
}

s32 tundro_test_mailbox_bits_pf(tundro_hw* hw, u32 mask, u32 index) {
    // Four cause registers cover the 64 VFs; past them lie other registers.
    if (index >= TUNDRO_MBVFICR_INDEX(TUNDRO_MBX_VF_COUNT)) {
        return TUNDRO_ERR_PARAM;
    }
    const u32 value = MailboxRegister(hw, TUNDRO_MBVFICR(index));
    if (value & mask) {
        tundro_write_reg(hw, TUNDRO_MBVFICR(index), mask);
        return TUNDRO_SUCCESS;
    }
    return TUNDRO_ERR_MBX;
}

s32 tundro_check_for_msg_pf(tundro_hw* hw, u16 vf) {
    TUNDRO_ENTER();
    return TakeVfCause(hw, vf, TUNDRO_MBVFICR_VFREQ(vf), &hw->mbx.stats.reqs);
}

s32 tundro_check_for_ack_pf(tundro_hw* hw, u16 vf) {
    TUNDRO_ENTER();
    return TakeVfCause(hw, vf, TUNDRO_MBVFICR_VFACK(vf), &hw->mbx.stats.acks);
}

s32 tundro_check_for_rst_pf(tundro_hw* hw, u16 vf) {
    TUNDRO_ENTER();
    // VF 64 and up would wrap onto another VF's event bit and clear it.
    if (vf >= TUNDRO_MBX_VF_COUNT) {
        return TUNDRO_ERR_PARAM;
    }
    const u32 index = vf >= 32 ? 1u : 0u;
    const u32 bit = 1u << (vf % 32u);
    const u32 reg = ResetEventRegister(hw, index);
    const u32 events = reg != 0 ? MailboxRegister(hw, reg) : 0;
    if (events & bit) {
        tundro_write_reg(hw, TUNDRO_VFLREC(index), bit);
        hw->mbx.stats.rsts++;
        return TUNDRO_SUCCESS;
    }
    return TUNDRO_ERR_MBX;
}

s32 tundro_clear_mbx_pf(tundro_hw* hw, u16 vf) {
    if (vf >= TUNDRO_MBX_VF_COUNT) {
        return TUNDRO_ERR_PARAM;
    }
    for (u16 i = 0; i < hw->mbx.size; i++) {
        tundro_write_reg(hw, TUNDRO_PFMBMEM(vf) + 4u * i, 0);
    }
    return TUNDRO_SUCCESS;
}

// ---- the VF side ----------------------------------------------------------------------------------------

u32 tundro_read_mailbox_vf(tundro_hw* hw) {
    const u32 value = MailboxRegister(hw, TUNDRO_VFMAILBOX) | hw->mbx.v2p_mailbox;
    hw->mbx.v2p_mailbox |= value & TUNDRO_VFMAILBOX_R2C_BITS;
    return value;
}

s32 tundro_test_mailbox_bits_vf(tundro_hw* hw, u32 mask) {
    const u32 value = tundro_read_mailbox_vf(hw);
    hw->mbx.v2p_mailbox &= ~mask;
    return (value & mask) ? TUNDRO_SUCCESS : TUNDRO_ERR_MBX;
}

s32 tundro_obtain_mbx_lock_vf(tundro_hw* hw) {
    TUNDRO_ENTER();
    tundro_write_reg(hw, TUNDRO_VFMAILBOX, TUNDRO_VFMAILBOX_VFU);
    return (tundro_read_mailbox_vf(hw) & TUNDRO_VFMAILBOX_VFU) ? TUNDRO_SUCCESS : TUNDRO_ERR_MBX;
}

s32 tundro_write_mbx_vf(tundro_hw* hw, u32* msg, u16 size, u16 mbx_id) {
    TUNDRO_ENTER();
    if (size > hw->mbx.size) {
        return TUNDRO_ERR_MBX;
    }
    const s32 status = tundro_obtain_mbx_lock_vf(hw);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    (void)tundro_check_for_msg_vf(hw, mbx_id);
    (void)tundro_check_for_ack_vf(hw, mbx_id);
    for (u16 i = 0; i < size; i++) {
        tundro_write_reg(hw, TUNDRO_VFMBMEM + 4u * i, msg[i]);
    }
    hw->mbx.stats.msgs_tx++;
    tundro_write_reg(hw, TUNDRO_VFMAILBOX, TUNDRO_VFMAILBOX_REQ);
    return TUNDRO_SUCCESS;
}

s32 tundro_read_mbx_vf(tundro_hw* hw, u32* msg, u16 size, u16 mbx_id) {
    TUNDRO_ENTER();
    (void)mbx_id;
    const s32 status = tundro_obtain_mbx_lock_vf(hw);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    for (u16 i = 0; i < CutToBuffer(hw, size); i++) {
        msg[i] = tundro_read_reg(hw, TUNDRO_VFMBMEM + 4u * i);
    }
    tundro_write_reg(hw, TUNDRO_VFMAILBOX, TUNDRO_VFMAILBOX_ACK);
    hw->mbx.stats.msgs_rx++;
    return TUNDRO_SUCCESS;
}

s32 tundro_check_for_msg_vf(tundro_hw* hw, u16 mbx_id) {
    TUNDRO_ENTER();
    (void)mbx_id;
    return TakeVfBits(hw, TUNDRO_VFMAILBOX_PFSTS, &hw->mbx.stats.reqs);
}

s32 tundro_check_for_ack_vf(tundro_hw* hw, u16 mbx_id) {
    TUNDRO_ENTER();
    (void)mbx_id;
    return TakeVfBits(hw, TUNDRO_VFMAILBOX_PFACK, &hw->mbx.stats.acks);
}

s32 tundro_check_for_rst_vf(tundro_hw* hw, u16 mbx_id) {
    TUNDRO_ENTER();
    (void)mbx_id;
    return TakeVfBits(hw, TUNDRO_VFMAILBOX_RSTI | TUNDRO_VFMAILBOX_RSTD, &hw->mbx.stats.rsts);
}

// ---- initialisers ---------------------------------------------------------------------------------------

void tundro_init_mbx_params_pf(tundro_hw* hw) {
    if (!HasPfMailbox(hw->mac.type)) {
        return;
    }
    Install(&hw->mbx, kPfOps, 0);
}

void tundro_init_mbx_params_vf(tundro_hw* hw) {
    Install(&hw->mbx, kVfOps, TUNDRO_MBX_VF_UDELAY);
}
