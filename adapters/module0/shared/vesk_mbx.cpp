// The PF/VF mailbox: entry points, generic fill, posted operations and the two sides.
#include "vesk_mbx.h"

#include "hwaprim.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

namespace {

u32 PfControl(u16 vf) {
    return VESK_PF_MBX_CTRL + 4u * vf;
}

u32 PfWord(u16 vf, u16 i) {
    return VESK_VF_MBX_MEMORY + VESK_PF_MBX_MEMORY_STRIDE * vf + 4u * i;
}

// VF numbers beyond the layout would put the message memory on the control registers and the
// acknowledgement bit beyond bit 31.
bool PfMailboxExists(u16 vf) {
    return vf < VESK_MBX_PF_MAX_VFS;
}

// The transports keep to the message memory whatever the caller or `mbx.size` asks: a longer read is cut,
// a longer write is refused before anything is claimed or written (it would run into the next VF's memory
// on the PF side and into the control registers on the VF side).
u16 ReadableWords(u16 size) {
    return size > VESK_MBX_WORDS ? static_cast<u16>(VESK_MBX_WORDS) : size;
}

void ResetCounters(vesk_hw* hw) {
    hw->mbx.stats = vesk_mailbox_counters{};
}

// A function that no longer answers reads all ones. On a control register that would say both sides hold
// the memory at once and every flag is up, on the VF message register that all sixteen VFs posted and
// acknowledged at the same moment: neither happens, so such a read counts as no bit set at all.
u32 MailboxRegister(vesk_hw* hw, u32 reg) {
    const u32 value = vesk_read_reg(hw, reg);
    return value == VESK_MBX_REG_GONE ? 0 : value;
}

} // namespace

// ---- entry points ------------------------------------------------------------------------------------

s32 vesk_read_mbx(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id) {
    VESK_ENTER();
    if (size > hw->mbx.size) {
        size = hw->mbx.size;
    }
    if (hw->mbx.ops.read == nullptr) {
        return VESK_E_MAILBOX;
    }
    return hw->mbx.ops.read(hw, message, size, mailbox_id);
}

s32 vesk_write_mbx(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id) {
    VESK_ENTER();
    if (size > hw->mbx.size) {
        return VESK_E_MAILBOX;
    }
    if (hw->mbx.ops.write == nullptr) {
        return VESK_OK;
    }
    return hw->mbx.ops.write(hw, message, size, mailbox_id);
}

s32 vesk_check_for_msg(vesk_hw* hw, u16 mailbox_id) {
    VESK_ENTER();
    return hw->mbx.ops.check_for_msg != nullptr ? hw->mbx.ops.check_for_msg(hw, mailbox_id) : VESK_E_MAILBOX;
}

s32 vesk_check_for_ack(vesk_hw* hw, u16 mailbox_id) {
    VESK_ENTER();
    return hw->mbx.ops.check_for_ack != nullptr ? hw->mbx.ops.check_for_ack(hw, mailbox_id) : VESK_E_MAILBOX;
}

s32 vesk_check_for_rst(vesk_hw* hw, u16 mailbox_id) {
    VESK_ENTER();
    return hw->mbx.ops.check_for_rst != nullptr ? hw->mbx.ops.check_for_rst(hw, mailbox_id) : VESK_E_MAILBOX;
}

// ---- set-up --------------------------------------------------------------------------------------------

// Like the other generic fills it stores the defaults and prints nothing.
void vesk_init_mbx_ops_generic(vesk_hw* hw) {
    vesk_mbx_ops& ops = hw->mbx.ops;
    ops.init_params = vesk_null_ops_generic;
    ops.read = vesk_null_mbx_transact;
    ops.write = vesk_null_mbx_transact;
    ops.read_posted = vesk_read_posted_mbx;
    ops.write_posted = vesk_write_posted_mbx;
    ops.check_for_msg = vesk_null_mbx_check_for_flag;
    ops.check_for_ack = vesk_null_mbx_check_for_flag;
    ops.check_for_rst = vesk_null_mbx_check_for_flag;
}

s32 vesk_install_mbx_pf(vesk_hw* hw) {
    VESK_ENTER();
    const vesk_mac_type type = hw->mac.type;
    if (type != vesk_g125 && type != vesk_g127 && type != vesk_g128) {
        return VESK_OK;
    }
    vesk_mailbox_state& mbx = hw->mbx;
    mbx.poll_limit = 0;
    mbx.poll_delay_us = 0;
    mbx.size = VESK_MBX_WORDS;
    mbx.ops.read = vesk_read_mbx_pf;
    mbx.ops.write = vesk_write_mbx_pf;
    mbx.ops.read_posted = vesk_read_posted_mbx;
    mbx.ops.write_posted = vesk_write_posted_mbx;
    mbx.ops.check_for_msg = vesk_check_for_msg_pf;
    mbx.ops.check_for_ack = vesk_check_for_ack_pf;
    mbx.ops.check_for_rst = vesk_check_for_rst_pf;
    ResetCounters(hw);
    return VESK_OK;
}

s32 vesk_install_mbx_vf(vesk_hw* hw) {
    VESK_ENTER();
    vesk_mailbox_state& mbx = hw->mbx;
    mbx.poll_limit = 0;
    mbx.poll_delay_us = VESK_VF_MBX_POLL_DELAY_US;
    mbx.size = VESK_MBX_WORDS;
    mbx.ops.read = vesk_read_mbx_vf;
    mbx.ops.write = vesk_write_mbx_vf;
    mbx.ops.read_posted = vesk_read_posted_mbx;
    mbx.ops.write_posted = vesk_write_posted_mbx;
    mbx.ops.check_for_msg = vesk_check_for_msg_vf;
    mbx.ops.check_for_ack = vesk_check_for_ack_vf;
    mbx.ops.check_for_rst = vesk_check_for_rst_vf;
    ResetCounters(hw);
    return VESK_OK;
}

// ---- posted operations -----------------------------------------------------------------------------------

namespace {

s32 PollFor(vesk_hw* hw, s32 (*check)(vesk_hw*, u16), u16 mailbox_id) {
    u32 countdown = hw->mbx.poll_limit;
    if (countdown == 0) {
        return VESK_E_MAILBOX;
    }
    if (check == nullptr) {
        return VESK_OK;
    }
    while (check(hw, mailbox_id) != VESK_OK) {
        if (--countdown == 0) {
            // Every later posted operation is refused until the poll limit is set again.
            hw->mbx.poll_limit = 0;
            return VESK_E_MAILBOX;
        }
        HwaDelayMicroseconds(hw->mbx.poll_delay_us);
    }
    return VESK_OK;
}

} // namespace

s32 vesk_poll_for_msg(vesk_hw* hw, u16 mailbox_id) {
    VESK_ENTER();
    return PollFor(hw, hw->mbx.ops.check_for_msg, mailbox_id);
}

s32 vesk_poll_for_ack(vesk_hw* hw, u16 mailbox_id) {
    VESK_ENTER();
    return PollFor(hw, hw->mbx.ops.check_for_ack, mailbox_id);
}

// The posted operations keep to the mailbox size as the plain entry points do: a longer message would
// run into the next VF's memory on the PF side.
s32 vesk_read_posted_mbx(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id) {
    VESK_ENTER();
    if (hw->mbx.ops.read == nullptr) {
        return VESK_E_MAILBOX;
    }
    const s32 status = vesk_poll_for_msg(hw, mailbox_id);
    if (status != VESK_OK) {
        return status;
    }
    if (size > hw->mbx.size) {
        size = hw->mbx.size;
    }
    return hw->mbx.ops.read(hw, message, size, mailbox_id);
}

s32 vesk_write_posted_mbx(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id) {
    VESK_ENTER();
    if (hw->mbx.ops.write == nullptr || hw->mbx.poll_limit == 0 || size > hw->mbx.size) {
        return VESK_E_MAILBOX;
    }
    const s32 status = hw->mbx.ops.write(hw, message, size, mailbox_id);
    if (status != VESK_OK) {
        return status;
    }
    return vesk_poll_for_ack(hw, mailbox_id);
}

// ---- VF side ---------------------------------------------------------------------------------------------

u32 vesk_read_vf_mailbox_control(vesk_hw* hw) {
    VESK_ENTER();
    // Bits 4, 5 and 7 clear when read: what one check sees is kept for the check that asks for it.
    u32& remembered = hw->chip_data.vf.mailbox_flags;
    const u32 value = MailboxRegister(hw, VESK_VF_MBX_CTRL) | remembered;
    remembered |= value & VESK_VF_MBX_REMEMBERED;
    return value;
}

s32 vesk_test_vf_mailbox_bits(vesk_hw* hw, u32 mask) {
    VESK_ENTER();
    const u32 value = vesk_read_vf_mailbox_control(hw);
    hw->chip_data.vf.mailbox_flags &= ~mask;
    return (value & mask) != 0 ? VESK_OK : VESK_E_MAILBOX;
}

s32 vesk_check_for_msg_vf(vesk_hw* hw, u16 mailbox_id) {
    (void)mailbox_id;
    VESK_ENTER();
    const s32 status = vesk_test_vf_mailbox_bits(hw, VESK_VF_MBX_PF_MSG);
    if (status == VESK_OK) {
        hw->mbx.stats.requests_seen++;
    }
    return status;
}

s32 vesk_check_for_ack_vf(vesk_hw* hw, u16 mailbox_id) {
    (void)mailbox_id;
    VESK_ENTER();
    const s32 status = vesk_test_vf_mailbox_bits(hw, VESK_VF_MBX_PF_ACK);
    if (status == VESK_OK) {
        hw->mbx.stats.acks_seen++;
    }
    return status;
}

s32 vesk_check_for_rst_vf(vesk_hw* hw, u16 mailbox_id) {
    (void)mailbox_id;
    VESK_ENTER();
    const s32 status = vesk_test_vf_mailbox_bits(hw, VESK_VF_MBX_RESET_BITS);
    if (status == VESK_OK) {
        hw->mbx.stats.resets_seen++;
    }
    return status;
}

s32 vesk_obtain_mbx_lock_vf(vesk_hw* hw) {
    VESK_ENTER();
    for (int attempt = 0; attempt < VESK_MBX_LOCK_ATTEMPTS; attempt++) {
        vesk_write_reg(hw, VESK_VF_MBX_CTRL, VESK_VF_MBX_CLAIM);
        if ((vesk_read_vf_mailbox_control(hw) & VESK_VF_MBX_CLAIM) != 0) {
            return VESK_OK;
        }
        HwaDelayMicroseconds(VESK_MBX_LOCK_WAIT_US);
    }
    return VESK_E_MAILBOX;
}

s32 vesk_write_mbx_vf(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id) {
    VESK_ENTER();
    if (size > VESK_MBX_WORDS) {
        return VESK_E_MAILBOX;
    }
    const s32 status = vesk_obtain_mbx_lock_vf(hw);
    if (status != VESK_OK) {
        return status;
    }
    // A message or acknowledgement of the PF still pending is stale once the VF sends.
    (void)vesk_check_for_msg_vf(hw, mailbox_id);
    (void)vesk_check_for_ack_vf(hw, mailbox_id);
    for (u16 i = 0; i < size; i++) {
        vesk_write_reg_array(hw, VESK_VF_MBX_MEMORY, i, message[i]);
    }
    hw->mbx.stats.sent++;
    vesk_write_reg(hw, VESK_VF_MBX_CTRL, VESK_MBX_POST);
    return VESK_OK;
}

s32 vesk_read_mbx_vf(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id) {
    (void)mailbox_id;
    VESK_ENTER();
    size = ReadableWords(size);
    const s32 status = vesk_obtain_mbx_lock_vf(hw);
    if (status != VESK_OK) {
        return status;
    }
    for (u16 i = 0; i < size; i++) {
        message[i] = vesk_read_reg_array(hw, VESK_VF_MBX_MEMORY, i);
    }
    vesk_write_reg(hw, VESK_VF_MBX_CTRL, VESK_MBX_ACK);
    hw->mbx.stats.received++;
    return VESK_OK;
}

// ---- PF side ---------------------------------------------------------------------------------------------

s32 vesk_test_pf_mailbox_bits(vesk_hw* hw, u32 mask) {
    VESK_ENTER();
    if ((MailboxRegister(hw, VESK_VF_MSG) & mask) == 0) {
        return VESK_E_MAILBOX;
    }
    vesk_write_reg(hw, VESK_VF_MSG, mask);
    return VESK_OK;
}

s32 vesk_check_for_msg_pf(vesk_hw* hw, u16 vf) {
    VESK_ENTER();
    if (!PfMailboxExists(vf)) {
        return VESK_E_MAILBOX;
    }
    const s32 status = vesk_test_pf_mailbox_bits(hw, 1u << vf);
    if (status == VESK_OK) {
        hw->mbx.stats.requests_seen++;
    }
    return status;
}

s32 vesk_check_for_ack_pf(vesk_hw* hw, u16 vf) {
    VESK_ENTER();
    if (!PfMailboxExists(vf)) {
        return VESK_E_MAILBOX;
    }
    const s32 status = vesk_test_pf_mailbox_bits(hw, 1u << (VESK_VF_MSG_ACK_SHIFT + vf));
    if (status == VESK_OK) {
        hw->mbx.stats.acks_seen++;
    }
    return status;
}

s32 vesk_check_for_rst_pf(vesk_hw* hw, u16 vf) {
    VESK_ENTER();
    if (!PfMailboxExists(vf)) {
        return VESK_E_MAILBOX;
    }
    const u32 bit = 1u << vf;
    if ((MailboxRegister(hw, VESK_VF_RESETS) & bit) == 0) {
        return VESK_E_MAILBOX;
    }
    vesk_write_reg(hw, VESK_VF_RESETS, bit);
    hw->mbx.stats.resets_seen++;
    return VESK_OK;
}

s32 vesk_obtain_mbx_lock_pf(vesk_hw* hw, u16 vf) {
    VESK_ENTER();
    if (!PfMailboxExists(vf)) {
        return VESK_E_MAILBOX;
    }
    for (int attempt = 0; attempt < VESK_MBX_LOCK_ATTEMPTS; attempt++) {
        vesk_write_reg(hw, PfControl(vf), VESK_PF_MBX_CLAIM);
        if ((MailboxRegister(hw, PfControl(vf)) & VESK_PF_MBX_CLAIM) != 0) {
            return VESK_OK;
        }
        HwaDelayMicroseconds(VESK_MBX_LOCK_WAIT_US);
    }
    return VESK_E_MAILBOX;
}

s32 vesk_write_mbx_pf(vesk_hw* hw, u32* message, u16 size, u16 vf) {
    VESK_ENTER();
    if (size > VESK_MBX_WORDS) {
        return VESK_E_MAILBOX;
    }
    const s32 status = vesk_obtain_mbx_lock_pf(hw, vf);
    if (status != VESK_OK) {
        return status;
    }
    // The VF's pending message and acknowledgement are stale once the PF sends.
    (void)vesk_check_for_msg_pf(hw, vf);
    (void)vesk_check_for_ack_pf(hw, vf);
    for (u16 i = 0; i < size; i++) {
        vesk_write_reg(hw, PfWord(vf, i), message[i]);
    }
    vesk_write_reg(hw, PfControl(vf), VESK_MBX_POST);
    hw->mbx.stats.sent++;
    return VESK_OK;
}

s32 vesk_read_mbx_pf(vesk_hw* hw, u32* message, u16 size, u16 vf) {
    VESK_ENTER();
    size = ReadableWords(size);
    const s32 status = vesk_obtain_mbx_lock_pf(hw, vf);
    if (status != VESK_OK) {
        return status;
    }
    for (u16 i = 0; i < size; i++) {
        message[i] = vesk_read_reg(hw, PfWord(vf, i));
    }
    vesk_write_reg(hw, PfControl(vf), VESK_MBX_ACK);
    hw->mbx.stats.received++;
    return VESK_OK;
}
