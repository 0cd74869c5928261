// The mailbox between a physical function (PF) and its virtual functions (VFs): one 16-dword buffer per
// VF, shared by both sides, with a control register on each side. A side claims the buffer with its lock
// bit, writes a message and raises message-ready; the other side reads it and raises acknowledge.
//
// The generic entry points (`tundro_read_mbx` ...) are what every caller uses; they give an empty slot a
// fixed answer. The PF implementation reaches the buffers of VFs 0 to 63 in the PF's register space; the
// VF implementation reaches its one buffer in the VF's register space (the VF adapter maps those offsets
// onto the PF's window). The mailbox id is the VF number on the PF side and ignored (0) on the VF side.
// Every failure is TUNDRO_ERR_MBX but a VF number of 64 or more on the PF side (TUNDRO_ERR_PARAM). A
// mailbox register that reads all ones (a function that no longer answers) shows no claim, no
// indication and no reset.
#pragma once
#include "tundro_type.h"

// The buffer size in dwords and the polls of a posted operation on a VF.
#define TUNDRO_MBX_SIZE 16u
#define TUNDRO_MBX_VF_UDELAY 500u

// ---- generic entry points ----------------------------------------------------------------------------
// Read: the size is cut to `mbx.size`. Write: a size above `mbx.size` is refused (and printed); an empty
// write slot answers 0.
s32 tundro_read_mbx(tundro_hw* hw, u32* msg, u16 size, u16 mbx_id);
s32 tundro_write_mbx(tundro_hw* hw, u32* msg, u16 size, u16 mbx_id);
// Posted: wait for a message, then read; write, then wait for the acknowledgement. Both refuse with
// `mbx.timeout` 0 (the write) or an empty slot, and keep to the buffer's size as the plain ones do.
s32 tundro_read_posted_mbx(tundro_hw* hw, u32* msg, u16 size, u16 mbx_id);
s32 tundro_write_posted_mbx(tundro_hw* hw, u32* msg, u16 size, u16 mbx_id);
// 0 when a message, an acknowledgement or a reset is pending (and then counted); -100 for an empty slot.
s32 tundro_check_for_msg(tundro_hw* hw, u16 mbx_id);
s32 tundro_check_for_ack(tundro_hw* hw, u16 mbx_id);
s32 tundro_check_for_rst(tundro_hw* hw, u16 mbx_id);
// Zeroes VF n's buffer (PF only); an empty slot answers 0.
s32 tundro_clear_mbx(tundro_hw* hw, u16 mbx_id);
// At most `mbx.timeout` checks, `mbx.udelay` microseconds apart: 0 when the indication came, else -100
// (a timeout of 0 fails at once; an empty check slot with a non-zero timeout succeeds).
s32 tundro_poll_for_msg(tundro_hw* hw, u16 mbx_id);
s32 tundro_poll_for_ack(tundro_hw* hw, u16 mbx_id);

// ---- the PF side ----------------------------------------------------------------------------------------
s32 tundro_obtain_mbx_lock_pf(tundro_hw* hw, u16 vf);
s32 tundro_read_mbx_pf(tundro_hw* hw, u32* msg, u16 size, u16 vf);
s32 tundro_write_mbx_pf(tundro_hw* hw, u32* msg, u16 size, u16 vf);
// Tests `mask` in cause register `index`; bits found set are cleared by writing them back: 0, else -100
// (-5 for an index past the four registers).
s32 tundro_test_mailbox_bits_pf(tundro_hw* hw, u32 mask, u32 index);
s32 tundro_check_for_msg_pf(tundro_hw* hw, u16 vf);
s32 tundro_check_for_ack_pf(tundro_hw* hw, u16 vf);
// The reset event of VF n (t102: 0x600/0x1C0, later MACs: 0x700/0x704), cleared at 0x700/0x704.
s32 tundro_check_for_rst_pf(tundro_hw* hw, u16 vf);
s32 tundro_clear_mbx_pf(tundro_hw* hw, u16 vf);

// ---- the VF side ----------------------------------------------------------------------------------------
// The VF control register ORed with the bits kept from earlier reads; keeps the read-to-clear bits.
u32 tundro_read_mailbox_vf(tundro_hw* hw);
// Tests `mask` in that value and consumes the kept bits of `mask`: 0 when one is set, else -100.
s32 tundro_test_mailbox_bits_vf(tundro_hw* hw, u32 mask);
s32 tundro_obtain_mbx_lock_vf(tundro_hw* hw);
s32 tundro_read_mbx_vf(tundro_hw* hw, u32* msg, u16 size, u16 mbx_id);
s32 tundro_write_mbx_vf(tundro_hw* hw, u32* msg, u16 size, u16 mbx_id);
s32 tundro_check_for_msg_vf(tundro_hw* hw, u16 mbx_id);
s32 tundro_check_for_ack_vf(tundro_hw* hw, u16 mbx_id);
s32 tundro_check_for_rst_vf(tundro_hw* hw, u16 mbx_id);

// ---- initialisers ---------------------------------------------------------------------------------------
// PF MACs of the t102 on: buffer 16 dwords, posted operations off (timeout 0), the PF operations,
// statistics zeroed; any other MAC type is left as it is. VF: the same with the VF operations, 500 us
// between polls and no clear. Neither touches `mbx.ops.init_params` or `mbx.v2p_mailbox`.
void tundro_init_mbx_params_pf(tundro_hw* hw);
void tundro_init_mbx_params_vf(tundro_hw* hw);
