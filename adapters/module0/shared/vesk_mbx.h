// The PF/VF mailbox of the gigabit shared code: the API entry points, the generic fill of `mbx.ops`,
// the posted (waiting) operations, and the PF and VF implementations.
//
// Each VF has a 16-word message memory and a control register on each side. A side claims the memory
// (and reads the claim back), writes its message and posts it, or reads the other side's message and
// acknowledges it. Every mailbox failure is VESK_E_MAILBOX (-15). The mailbox id names the VF on the PF
// side and is ignored on the VF side. A mailbox register that reads all ones (a function that no longer
// answers) shows no claim and no flag.
#pragma once
#include "vesk_hw.h"

// ---- entry points ------------------------------------------------------------------------------------
// `size` is cut to `mbx.size`; -15 when the read slot is empty.
s32 vesk_read_mbx(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id);
// A `size` above `mbx.size` gives -15 without touching the hardware; 0 when the write slot is empty.
s32 vesk_write_mbx(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id);
// 0 when the flag was present (it is consumed then); -15 when absent or the slot is empty.
s32 vesk_check_for_msg(vesk_hw* hw, u16 mailbox_id);
s32 vesk_check_for_ack(vesk_hw* hw, u16 mailbox_id);
s32 vesk_check_for_rst(vesk_hw* hw, u16 mailbox_id);

// ---- set-up --------------------------------------------------------------------------------------------
// (vesk_init_mbx_ops_generic is declared with the other generic fills in vesk_hw.h.)
// PF set-up for MAC types 29, 31 and 32; any other type keeps the generic slots.
s32 vesk_install_mbx_pf(vesk_hw* hw);
// VF set-up: 500 µs between polls, posted operations refused until the VF's reset raises the poll limit.
s32 vesk_install_mbx_vf(vesk_hw* hw);

// ---- posted operations (both sides) --------------------------------------------------------------------
// Wait for the other side's message (acknowledgement) for up to `mbx.poll_limit` checks, `mbx.poll_delay_us`
// apart. A wait that runs out sets `mbx.poll_limit` to 0 and gives -15; a poll limit of 0 gives -15 at once.
s32 vesk_poll_for_msg(vesk_hw* hw, u16 mailbox_id);
s32 vesk_poll_for_ack(vesk_hw* hw, u16 mailbox_id);
s32 vesk_read_posted_mbx(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id);
s32 vesk_write_posted_mbx(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id);

// ---- VF side ---------------------------------------------------------------------------------------------
// The control register OR the bits seen before and not yet consumed; bits 4, 5 and 7 are remembered.
u32 vesk_read_vf_mailbox_control(vesk_hw* hw);
s32 vesk_test_vf_mailbox_bits(vesk_hw* hw, u32 mask);
s32 vesk_check_for_msg_vf(vesk_hw* hw, u16 mailbox_id);
s32 vesk_check_for_ack_vf(vesk_hw* hw, u16 mailbox_id);
s32 vesk_check_for_rst_vf(vesk_hw* hw, u16 mailbox_id);
s32 vesk_obtain_mbx_lock_vf(vesk_hw* hw);
s32 vesk_write_mbx_vf(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id);
s32 vesk_read_mbx_vf(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id);

// ---- PF side (mailbox id = VF number; a number the layout has no room for gives -15) ---------------------
s32 vesk_test_pf_mailbox_bits(vesk_hw* hw, u32 mask);
s32 vesk_check_for_msg_pf(vesk_hw* hw, u16 vf);
s32 vesk_check_for_ack_pf(vesk_hw* hw, u16 vf);
s32 vesk_check_for_rst_pf(vesk_hw* hw, u16 vf);
s32 vesk_obtain_mbx_lock_pf(vesk_hw* hw, u16 vf);
s32 vesk_write_mbx_pf(vesk_hw* hw, u32* message, u16 size, u16 vf);
s32 vesk_read_mbx_pf(vesk_hw* hw, u32* message, u16 size, u16 vf);
