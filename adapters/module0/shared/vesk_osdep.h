// Operating-system glue of the gigabit shared code: the one path by which the shared code reaches
// registers, PCI configuration space, the flash-controller window and I/O ports.
//
// Registers: every access names the adapter that owns the record (`adapter_handle`) and goes through
// the library's 32-bit register read and write (the adapter's ReadMacRegister32 / WriteMacRegister32
// operations, which the module glue fills with the path it chose at initialisation). While `mac.type`
// is below 2 (the oldest MAC, and a record whose type is not yet set) each offset is first translated
// to that MAC's layout; arrays are translated at their base and indexed afterwards. A flush is a read
// of the status register.
#pragma once
#include "hwadebug.h"
#include "vesk_hw.h"

// Entry trace and messages: every routine prints "Entering <name>" at HWA_DEBUG_FUNCTION_ENTRY on entry,
// and its messages as "<name>: text" at HWA_DEBUG_SHARED_CODE.
#define VESK_ENTER() HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__)
#define VESK_MSG(fmt, ...)                                                                                   \
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__)

// ---- register access --------------------------------------------------------------------------------------

// The offset of the oldest MAC's layout for a register of the common layout; any offset not in the
// 26-entry table comes back unchanged.
u32 vesk_translate_register_g101(u32 reg);
// The offset actually used for `reg` on this record (translated while mac.type is below 2).
u32 vesk_register_offset(const vesk_hw* hw, u32 reg);
// Entry `index` of a register array that starts at `base` (4 bytes per entry).
u32 vesk_register_array_offset(const vesk_hw* hw, u32 base, u32 index);

// Reads answer 0 when the library's register read fails; writes ignore the library's status.
u32 vesk_read_reg(vesk_hw* hw, u32 reg);
void vesk_write_reg(vesk_hw* hw, u32 reg, u32 value);
u32 vesk_read_reg_array(vesk_hw* hw, u32 base, u32 index);
void vesk_write_reg_array(vesk_hw* hw, u32 base, u32 index, u32 value);
void vesk_write_flush(vesk_hw* hw);
// An offset already in the record's layout (from vesk_register_offset / vesk_register_array_offset).
u32 vesk_read_reg_at(vesk_hw* hw, u32 offset);
void vesk_write_reg_at(vesk_hw* hw, u32 offset, u32 value);

// ---- flash-controller window (mapped by the module; the back handle is not used) --------------------------
u32 vesk_read_flash_reg32(void* back, void* window, u32 offset);
u16 vesk_read_flash_reg16(void* back, void* window, u32 offset);
u8 vesk_read_flash_reg8(void* back, void* window, u32 offset);
void vesk_write_flash_reg32(void* back, void* window, u32 offset, u32 value);
void vesk_write_flash_reg16(void* back, void* window, u32 offset, u16 value);
void vesk_write_flash_reg8(void* back, void* window, u32 offset, u8 value);

// ---- I/O-port register window (vesk_osdep_io.cpp) and raw ports -------------------------------------------
// Through the module's port-I/O register path (register offset at I/O base + 0, data at + 4). The chip files
// use the write for the device-control reset write of the older MACs. The read's status is ignored; the write
// answers the module's status.
u32 vesk_read_csr_io(void* adapter, u32 reg);
s32 vesk_write_csr_io(void* adapter, u32 reg, u32 value);
u32 vesk_read_io_port32(vesk_hw* hw, u32 port);
void vesk_write_io_port32(vesk_hw* hw, u32 port, u32 value);

// ---- PCI configuration space of the adapter ---------------------------------------------------------------
// Stores the 16-bit word at the byte offset (low half of its dword for a multiple of 4, high half otherwise);
// an offset above 0x100 does nothing.
void vesk_read_pci_cfg(vesk_hw* hw, u32 offset, u16* value);
// The 16-bit configuration write (only those two bytes are written) and memory-write-and-invalidate
// (0 without touching configuration space unless the init flags allow command-register writes).
s32 vesk_write_pci_cfg(vesk_hw* hw, u32 offset, const u16* value);
s32 vesk_pci_set_mwi(vesk_hw* hw);
s32 vesk_pci_clear_mwi(vesk_hw* hw);
// The PCI Express capability is not reachable from here: always 1, the value untouched.
s32 vesk_read_pcie_cap_reg(vesk_hw* hw, u32 reg, u16* value);

// ---- the library's variant of the hub software flag --------------------------------------------------------
// A flag held too long, or one that does not stick, is reported and fails with VESK_E_CONFIG (the caller
// must not go on: its PHY or NVM accesses would race the firmware). The texts of both reports are kept.
s32 vesk_acquire_swflag_g116_kz(vesk_hw* hw);
void vesk_release_swflag_g116_kz(vesk_hw* hw);
