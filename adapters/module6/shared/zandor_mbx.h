// Mailbox transport of the switch-host family: TLV messages moved between software FIFOs and the
// mailbox memory of the device, PF/VF (CRC-16 protected, 8 words per direction) or PF/switch manager
// (512 words per direction). Callers use the eight operations in zandor_mbx_info.ops.
#pragma once
#include "zandor_type.h"

s32 zandor_pfvf_mbx_init(zandor_hw* hw, zandor_mbx_info* mbx, const zandor_msg_handler* msg_data, u16 id);
s32 zandor_sm_mbx_init(zandor_hw* hw, zandor_mbx_info* mbx, const zandor_msg_handler* msg_data);
s32 zandor_mbx_validate_handlers(const zandor_msg_handler* msg_data);

// Index arithmetic (exposed for its checks).
u16 zandor_mbx_index_len(const zandor_mbx_info* mbx, u16 head, u16 tail);
u16 zandor_mbx_tail_add(const zandor_mbx_info* mbx, u16 offset);
u16 zandor_mbx_tail_sub(const zandor_mbx_info* mbx, u16 offset);
u16 zandor_mbx_head_add(const zandor_mbx_info* mbx, u16 offset);
u16 zandor_mbx_head_sub(const zandor_mbx_info* mbx, u16 offset);
// The memory slot (1 .. mem_len - 1) an index names.
u16 zandor_mbx_index_slot(const zandor_mbx_info* mbx, u16 index);
// CRC-16 over `len` 16-bit halves of `data`, low half of each word first.
u16 zandor_crc_16b(const u32* data, u16 seed, u16 len);

// Header words.
#define ZANDOR_MSG_DATA 0x8u
#define ZANDOR_MSG_CONNECT 0xCu
#define ZANDOR_MSG_DISCONNECT 0xDu
#define ZANDOR_MSG_ERROR 0xEu
#define ZANDOR_MSG_TYPE_MASK 0xFu
#define ZANDOR_MSG_TAIL_SHIFT 4u
#define ZANDOR_MSG_HEAD_SHIFT 8u
#define ZANDOR_MSG_INDEX_MASK 0xFu
#define ZANDOR_MSG_RSVD0_MASK 0xF000u
#define ZANDOR_MSG_HIGH_SHIFT 16u // CRC, connect size, or error code
#define ZANDOR_SM_TAIL_MASK 0xFFFu
#define ZANDOR_SM_VER_SHIFT 12u
#define ZANDOR_SM_VER_MASK 0xFu
#define ZANDOR_SM_HEAD_SHIFT 16u
#define ZANDOR_SM_ERR_SHIFT 28u
#define ZANDOR_SM_VERSION 1u
