// The generic layer of the 10-gigabit shared code: the one path by which the shared code reaches the
// device (registers through the adapter object in `back`), the entry trace and messages, the generic
// operation filler that every physical function's filler runs first, and the generic part-number
// readers.
#pragma once
#include "hwadebug.h"
#include "tundro_type.h"

// Entry trace and messages: every routine prints "Entering <name>" at HWA_DEBUG_FUNCTION_ENTRY on entry,
// and its messages as "<name>: text" at HWA_DEBUG_SHARED_CODE.
#define TUNDRO_ENTER() HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__)
#define TUNDRO_MSG(fmt, ...)                                                                                 \
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__)

// ---- register access ----------------------------------------------------------------------------------
// Through the library's 32-bit register read and write of the adapter in `back` (the route the module
// chose). A read whose access fails answers 0; a write's status is not looked at. A flush is a read of
// the device status register.
u32 tundro_read_reg(tundro_hw* hw, u32 reg);
void tundro_write_reg(tundro_hw* hw, u32 reg, u32 value);
void tundro_write_flush(tundro_hw* hw);

// ---- the generic filler ---------------------------------------------------------------------------------
// The operations every physical function shares, put into a fresh record before the MAC type's own
// filler replaces what its chip does differently. Returns 0.
s32 tundro_init_ops_generic(tundro_hw* hw);

// ---- part number ----------------------------------------------------------------------------------------
// NVM words 0x15 and 0x16 hold the printed-board part number: as a number, or (0xFAFA in word 0x15) as
// a string in the block word 0x16 points to. Both read through eeprom.ops.read.
#define TUNDRO_NVM_PBA_WORD_0 0x15u
#define TUNDRO_NVM_PBA_WORD_1 0x16u
#define TUNDRO_NVM_PBA_PTR_GUARD 0xFAFAu
// The numeric form: word 0x15 << 16 | word 0x16; TUNDRO_NOT_IMPLEMENTED when the NVM holds a string.
s32 tundro_read_pba_num_generic(tundro_hw* hw, u32* pba_num);
// The string form into `pba` (at most `size` bytes, terminated).
s32 tundro_read_pba_string_generic(tundro_hw* hw, u8* pba, u32 size);

// ---- MAC information the fillers share ------------------------------------------------------------------
// The table sizes and queue counts of a MAC (receive-address entries, transmit and receive queues,
// receive packet buffer in KB), the 128-word multicast and VLAN tables, and the limited-platform flag of
// the devices that run without the PHY steps.
void tundro_set_mac_info(tundro_hw* hw, u32 rar_entries, u32 tx_queues, u32 rx_queues, u32 rx_pb_kb);
// TRUE for the device ids of the limited platform (the last id of the t102, t104, t105, t106_x and
// t106_a groups).
bool tundro_is_limited_platform_device(u16 device_id);
