// Operating-system glue of the gigabit shared code: register accessors with the oldest MAC's offset
// translation, the flash-controller window, raw ports, PCI configuration reads, and the library's
// variant of the hub software flag.
#include "vesk_osdep.h"

#include "device_api.h"
#include "device_i.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwbus_i.h"
#include "vesk_regs.h"

namespace {

// One register whose offset differs between the layouts: `common` is the offset the shared code
// uses, `oldest` the one sent to the oldest MAC instead. The match is on the exact offset, so
// entries inside a register array need no rows of their own as long as the base has one.
struct TranslationRow {
    u32 common;
    u32 oldest;
};

// Offsets that the oldest MAC keeps elsewhere; everything else is where the later MACs have it.
constexpr TranslationRow kG101Translation[] = {
    {0x2160, 0x0168}, {0x2168, 0x0160}, {0x2410, 0x8000}, {0x2418, 0x8008}, {0x2800, 0x0110},
    {0x2804, 0x0114}, {0x2808, 0x0118}, {0x2810, 0x0120}, {0x2818, 0x0128}, {0x2820, 0x0108},
    {0x2900, 0x0138}, {0x2904, 0x013C}, {0x2908, 0x0140}, {0x2910, 0x0148}, {0x2918, 0x0150},
    {0x3410, 0x8010}, {0x3418, 0x8018}, {0x3800, 0x0420}, {0x3804, 0x0424}, {0x3808, 0x0428},
    {0x3810, 0x0430}, {0x3818, 0x0438}, {0x3820, 0x0440}, {0x5200, 0x0200}, {0x5400, 0x0040},
    {0x5600, 0x0600},
};

// Both counts are polls one millisecond apart: up to 100 ms for the present holder to drop the
// flag, then up to 200 ms for our own write of it to read back.
constexpr u32 kSwFlagFreePolls = 100;
constexpr u32 kSwFlagSetPolls = 200;

} // namespace

// ---- register access ------------------------------------------------------------------------------------

u32 vesk_translate_register_g101(u32 reg) {
    // The first row with exactly this offset wins: 0x2800 becomes 0x0110. An offset that no row
    // names, such as 0x2802, falls through to the unchanged return.
    for (const TranslationRow& row : kG101Translation) {
        if (row.common == reg) {
            return row.oldest;
        }
    }
    return reg;
}

u32 vesk_register_offset(const vesk_hw* hw, u32 reg) {
    return hw->mac.type < vesk_g102 ? vesk_translate_register_g101(reg) : reg;
}

u32 vesk_register_array_offset(const vesk_hw* hw, u32 base, u32 index) {
    // Only the base is looked up; the index is added in the translated layout. On the oldest MAC
    // entry 3 of 0x5200 is 0x0200 + 12 = 0x020C, while a lookup of 0x520C itself would find no
    // row.
    return vesk_register_offset(hw, base) + 4u * index;
}

u32 vesk_read_reg(vesk_hw* hw, u32 reg) {
    return _HwaReadMacReg(hw->adapter_handle, vesk_register_offset(hw, reg));
}

void vesk_write_reg(vesk_hw* hw, u32 reg, u32 value) {
    _HwaWriteMacReg(hw->adapter_handle, vesk_register_offset(hw, reg), value);
}

u32 vesk_read_reg_array(vesk_hw* hw, u32 base, u32 index) {
    return _HwaReadMacReg(hw->adapter_handle, vesk_register_array_offset(hw, base, index));
}

void vesk_write_reg_array(vesk_hw* hw, u32 base, u32 index, u32 value) {
    _HwaWriteMacReg(hw->adapter_handle, vesk_register_array_offset(hw, base, index), value);
}

u32 vesk_read_reg_at(vesk_hw* hw, u32 offset) {
    return _HwaReadMacReg(hw->adapter_handle, offset);
}

void vesk_write_reg_at(vesk_hw* hw, u32 offset, u32 value) {
    _HwaWriteMacReg(hw->adapter_handle, offset, value);
}

// The value read is thrown away. The read matters because PCI memory writes are posted: a read
// from the same device pushes the earlier writes out, so a delay that follows counts from their
// arrival.
void vesk_write_flush(vesk_hw* hw) {
    (void)vesk_read_reg(hw, VESK_STATUS);
}

// ---- flash-controller window ------------------------------------------------------------------------------

u32 vesk_read_flash_reg32(void* back, void* window, u32 offset) {
    (void)back;
    return HwaReadMemory32(static_cast<u8*>(window) + offset);
}

u16 vesk_read_flash_reg16(void* back, void* window, u32 offset) {
    (void)back;
    return HwaReadMemory16(static_cast<u8*>(window) + offset);
}

u8 vesk_read_flash_reg8(void* back, void* window, u32 offset) {
    (void)back;
    return HwaReadMemory8(static_cast<u8*>(window) + offset);
}

void vesk_write_flash_reg32(void* back, void* window, u32 offset, u32 value) {
    (void)back;
    (void)HwaWriteMemory32(static_cast<u8*>(window) + offset, value);
}

void vesk_write_flash_reg16(void* back, void* window, u32 offset, u16 value) {
    (void)back;
    (void)HwaWriteMemory16(static_cast<u8*>(window) + offset, value);
}

void vesk_write_flash_reg8(void* back, void* window, u32 offset, u8 value) {
    (void)back;
    (void)HwaWriteMemory8(static_cast<u8*>(window) + offset, value);
}

// ---- raw ports --------------------------------------------------------------------------------------------

u32 vesk_read_io_port32(vesk_hw* hw, u32 port) {
    (void)hw;
    return HwaReadPort32(port);
}

void vesk_write_io_port32(vesk_hw* hw, u32 port, u32 value) {
    (void)hw;
    (void)HwaWritePort32(port, value);
}

// ---- PCI configuration ------------------------------------------------------------------------------------

void vesk_read_pci_cfg(vesk_hw* hw, u32 offset, u16* value) {
    if (offset > HWA_PCI_CONFIG_SPACE_BYTES) {
        return;
    }
    // Neither early return touches *value, so a caller that must tell a missing adapter from a
    // word that was read has to preset it.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(hw->adapter_handle);
    if (adapter == nullptr) {
        return;
    }
    // Offset 6 is the high half of dword 1, so its word is in bits 16-31 of the answer. As dword
    // starts at 0, a read that stores nothing gives the caller 0.
    const bool lowHalf = (offset % 4) == 0;
    u32 dword = 0;
    (void)HwaReadPciConfigBytes32(&adapter->Location, offset / 4,
                                  lowHalf ? HWA_PCI_BYTES_LOW_HALF : HWA_PCI_BYTES_HIGH_HALF, &dword);
    *value = lowHalf ? static_cast<u16>(dword) : static_cast<u16>(dword >> 16);
}

s32 vesk_write_pci_cfg(vesk_hw* hw, u32 offset, const u16* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(hw->adapter_handle);
    // The answers of this routine are library status values cast to s32, not codes of the shared
    // code's VESK_E_ set.
    if (adapter == nullptr || value == nullptr) {
        return static_cast<s32>(HWA_ADAPTER_HANDLE_INVALID);
    }
    return static_cast<s32>(HwaWritePciConfig16(&adapter->Location, offset, *value));
}

namespace {

// A handle without an adapter counts as not allowed; the two routines below then answer VESK_OK
// without a write.
bool CommandWritesAllowed(vesk_hw* hw) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(hw->adapter_handle);
    return adapter != nullptr && (adapter->InitFlags & HWA_INIT_FLAG_PCI_COMMAND) != 0;
}

} // namespace

// Memory write and invalidate: only when the caller let the family write the command register; the
// saved command word itself stays as it is.
s32 vesk_pci_set_mwi(vesk_hw* hw) {
    if (!CommandWritesAllowed(hw)) {
        return VESK_OK;
    }
    // Built from the command word saved in the record, not from a fresh read, so command bits
    // changed in the device since then return to their saved state.
    const u16 command = static_cast<u16>(hw->bus.pci_command | HWA_PCI_COMMAND_INVALIDATE);
    return vesk_write_pci_cfg(hw, HWA_PCI_COMMAND, &command);
}

s32 vesk_pci_clear_mwi(vesk_hw* hw) {
    if (!CommandWritesAllowed(hw)) {
        return VESK_OK;
    }
    const u16 command = static_cast<u16>(hw->bus.pci_command & ~HWA_PCI_COMMAND_INVALIDATE);
    return vesk_write_pci_cfg(hw, HWA_PCI_COMMAND, &command);
}

s32 vesk_read_pcie_cap_reg(vesk_hw* hw, u32 reg, u16* value) {
    (void)hw;
    (void)reg;
    (void)value;
    return 1;
}

// ---- hub software flag, library variant -------------------------------------------------------------------

s32 vesk_acquire_swflag_g116_kz(vesk_hw* hw) {
    VESK_ENTER();
    u32 ctrl = 0;
    u32 polls = 0;
    // A break leaves polls below the limit, so reaching the limit is what tells a timeout from a
    // flag found free on the last read.
    for (; polls < kSwFlagFreePolls; polls++) {
        ctrl = vesk_read_reg(hw, VESK_EXT_CONFIG_CTRL);
        if ((ctrl & VESK_EXT_CONFIG_CTRL_SWFLAG) == 0) {
            break;
        }
        HwaDelayMilliseconds(1);
    }
    if (polls == kSwFlagFreePolls) {
        VESK_MSG("SW/FW/HW has locked the resource for too long, ignoring. Flag is set, leaving it set.\n");
        return VESK_E_CONFIG;
    }

    ctrl |= VESK_EXT_CONFIG_CTRL_SWFLAG;
    vesk_write_reg(hw, VESK_EXT_CONFIG_CTRL, ctrl);
    // The write alone does not prove ownership: the flag counts as taken only once it reads back
    // as set.
    for (polls = 0; polls < kSwFlagSetPolls; polls++) {
        ctrl = vesk_read_reg(hw, VESK_EXT_CONFIG_CTRL);
        if ((ctrl & VESK_EXT_CONFIG_CTRL_SWFLAG) != 0) {
            break;
        }
        HwaDelayMilliseconds(1);
    }
    if (polls == kSwFlagSetPolls) {
        // Going on without the flag would let PHY and NVM accesses race the firmware: the caller stops.
        VESK_MSG("Failed to acquire the semaphore. Ignoring anyway\n");
        return VESK_E_CONFIG;
    }
    return VESK_OK;
}

// Nothing here checks who holds the flag, so call it only after a successful acquire. The
// read-modify-write keeps the other fields of the register.
void vesk_release_swflag_g116_kz(vesk_hw* hw) {
    VESK_ENTER();
    u32 ctrl = vesk_read_reg(hw, VESK_EXT_CONFIG_CTRL);
    ctrl &= ~VESK_EXT_CONFIG_CTRL_SWFLAG;
    vesk_write_reg(hw, VESK_EXT_CONFIG_CTRL, ctrl);
}
