// Flash access of the hub LAN controllers: one flash cycle at a time through the hub's flash-controller
// window (read, write or erase at a linear byte address of the LAN region), the byte, word and dword
// reads and writes built on it, the writes that retry, and the erase of one NVM bank.
//
// Register widths. Before MAC type 25 status and control are two 16-bit registers (0x04, 0x06). From
// type 25 on they form one 32-bit register at 0x04: the control is read as the upper half of a 32-bit
// read and written as a 32-bit write of (control << 16); the status is written as a 32-bit write
// whose upper half is 0. Status reads are 16-bit reads at 0x04 on every type. The word/byte read
// cycle is the one exception: it always reaches the control as 16 bits at 0x06.
#include "hwaprim.h"
#include "vesk_hub.h"
#include "vesk_osdep.h"

u32 vesk_flash_cycle_timeout_g116 = VESK_HUB_FLASH_CYCLE_TIMEOUT;

namespace {

bool IsG122OrLater(const vesk_hw* hw) {
    return hw->mac.type >= vesk_g122;
}

u16 ReadStatus(vesk_hw* hw) {
    return vesk_read_flash_reg16(hw->adapter_handle, hw->flash_window, VESK_HUB_FLASH_STATUS);
}

// A status with every bit set, reserved bits included, comes from a device that no longer decodes its
// registers (removed, its BAR moved or cleared, powered down): waiting for it cannot succeed.
bool DeviceGone(u16 status) {
    return status == 0xFFFFu;
}
constexpr char kDeviceGoneText[] = "Flash status reads 0xFFFF: the device does not respond.\n";

// The window is mapped by the NVM set-up (from MAC type 25 on) or by the module's flash mapping, which
// the library's own hub test ids skip: without it there is no register to reach.
bool WindowMapped(const vesk_hw* hw) {
    return hw->flash_window != nullptr;
}
constexpr char kNotMappedText[] = "ERROR: Flash registers not mapped\n";

void WriteStatus(vesk_hw* hw, u16 status) {
    if (IsG122OrLater(hw)) {
        vesk_write_flash_reg32(hw->adapter_handle, hw->flash_window, VESK_HUB_FLASH_STATUS, status);
    } else {
        vesk_write_flash_reg16(hw->adapter_handle, hw->flash_window, VESK_HUB_FLASH_STATUS, status);
    }
}

u16 ReadControl32(vesk_hw* hw) {
    return static_cast<u16>(
        vesk_read_flash_reg32(hw->adapter_handle, hw->flash_window, VESK_HUB_FLASH_STATUS) >> 16);
}

void WriteControl32(vesk_hw* hw, u16 control) {
    vesk_write_flash_reg32(hw->adapter_handle, hw->flash_window, VESK_HUB_FLASH_STATUS,
                           static_cast<u32>(control) << 16);
}

u16 ReadControl16(vesk_hw* hw) {
    return vesk_read_flash_reg16(hw->adapter_handle, hw->flash_window, VESK_HUB_FLASH_CONTROL);
}

void WriteControl16(vesk_hw* hw, u16 control) {
    vesk_write_flash_reg16(hw->adapter_handle, hw->flash_window, VESK_HUB_FLASH_CONTROL, control);
}

u16 ReadControl(vesk_hw* hw) {
    return IsG122OrLater(hw) ? ReadControl32(hw) : ReadControl16(hw);
}

void WriteControl(vesk_hw* hw, u16 control) {
    if (IsG122OrLater(hw)) {
        WriteControl32(hw, control);
    } else {
        WriteControl16(hw, control);
    }
}

u16 ControlFields(u16 control, u32 byteCount, u16 cycle) {
    control = static_cast<u16>(control & ~(VESK_HUB_FLCTL_COUNT_MASK | VESK_HUB_FLCTL_CYCLE_MASK));
    return static_cast<u16>(
        control | (((byteCount - 1) << VESK_HUB_FLCTL_COUNT_SHIFT) & VESK_HUB_FLCTL_COUNT_MASK) | cycle);
}

u32 LinearAddress(const vesk_hw* hw, u32 offset) {
    return (offset & VESK_HUB_FLASH_OFFSET_MAX) + hw->nvm.flash_base;
}

// A word offset as a byte offset. Doubling must not wrap into a small offset: a word offset past 31
// bits becomes the largest offset, which the cycles refuse as past the region.
u32 WordToByteOffset(u32 wordOffset) {
    const u64 bytes = static_cast<u64>(wordOffset) * 2;
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(bytes);
}

// How a data cycle reaches the control register.
enum class ControlAccess { Width16At06, Width32At04, WidthRule };

u16 ReadControlBy(vesk_hw* hw, ControlAccess access) {
    switch (access) {
    case ControlAccess::Width16At06:
        return ReadControl16(hw);
    case ControlAccess::Width32At04:
        return ReadControl32(hw);
    case ControlAccess::WidthRule:
        break;
    }
    return ReadControl(hw);
}

void WriteControlBy(vesk_hw* hw, ControlAccess access, u16 control) {
    switch (access) {
    case ControlAccess::Width16At06:
        WriteControl16(hw, control);
        return;
    case ControlAccess::Width32At04:
        WriteControl32(hw, control);
        return;
    case ControlAccess::WidthRule:
        break;
    }
    WriteControl(hw, control);
}

// The attempt loop the four data cycles share: up to 11 attempts while the cycle ends with the error
// bit (or done without success); a cycle that neither completes nor fails is a time-out and ends at once.
s32 RunDataCycle(vesk_hw* hw, const char* caller, u32 linearAddress, u32 byteCount, u16 cycle,
                 ControlAccess access, bool writesData, u32 writeData, u32* readData) {
    s32 ret_val = VESK_E_NVM;
    for (u32 attempt = 0; attempt <= VESK_HUB_FLASH_CYCLE_REPEATS; attempt++) {
        HwaDelayMicroseconds(1);
        ret_val = vesk_flash_cycle_init_g116(hw);
        if (ret_val != VESK_OK) {
            return ret_val;
        }
        WriteControlBy(hw, access, ControlFields(ReadControlBy(hw, access), byteCount, cycle));
        vesk_write_flash_reg32(hw->adapter_handle, hw->flash_window, VESK_HUB_FLASH_ADDRESS, linearAddress);
        if (writesData) {
            vesk_write_flash_reg32(hw->adapter_handle, hw->flash_window, VESK_HUB_FLASH_DATA, writeData);
        }
        ret_val = vesk_flash_cycle_g116(hw, vesk_flash_cycle_timeout_g116);
        if (ret_val == VESK_OK) {
            if (readData != nullptr) {
                *readData = vesk_read_flash_reg32(hw->adapter_handle, hw->flash_window, VESK_HUB_FLASH_DATA);
            }
            return VESK_OK;
        }
        const u16 status = ReadStatus(hw);
        if ((status & (VESK_HUB_FLSTS_ERROR | VESK_HUB_FLSTS_DONE)) == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Timeout error - flash cycle did not complete.\n",
                                caller);
            return ret_val;
        }
    }
    return ret_val;
}

} // namespace

// ---- the cycle -------------------------------------------------------------------------------------------

s32 vesk_flash_cycle_init_g116(vesk_hw* hw) {
    VESK_ENTER();
    if (!WindowMapped(hw)) {
        VESK_MSG("%s", kNotMappedText);
        return VESK_E_NVM;
    }
    u16 status = ReadStatus(hw);
    if (DeviceGone(status)) {
        VESK_MSG("%s", kDeviceGoneText);
        return VESK_E_NVM;
    }
    if ((status & VESK_HUB_FLSTS_DESCRIPTOR_VALID) == 0) {
        VESK_MSG("Flash descriptor invalid.  SW Sequencing must be used.\n");
        return VESK_E_NVM;
    }

    // Clear a stale error before anything starts.
    status = static_cast<u16>(status | VESK_HUB_FLSTS_ERROR | VESK_HUB_FLSTS_AEL);
    WriteStatus(hw, status);

    if ((status & VESK_HUB_FLSTS_IN_PROGRESS) == 0) {
        WriteStatus(hw, static_cast<u16>(status | VESK_HUB_FLSTS_DONE));
        return VESK_OK;
    }

    // A cycle of someone else is still running: wait for it to end.
    for (u32 i = 0; i < vesk_flash_cycle_timeout_g116; i++) {
        status = ReadStatus(hw);
        if (DeviceGone(status)) {
            VESK_MSG("%s", kDeviceGoneText);
            return VESK_E_NVM;
        }
        if ((status & VESK_HUB_FLSTS_IN_PROGRESS) == 0) {
            WriteStatus(hw, static_cast<u16>(status | VESK_HUB_FLSTS_DONE));
            return VESK_OK;
        }
        HwaDelayMicroseconds(1);
    }
    VESK_MSG("Flash controller busy, cannot get access\n");
    return VESK_E_NVM;
}

s32 vesk_flash_cycle_g116(vesk_hw* hw, u32 timeout) {
    VESK_ENTER();
    if (!WindowMapped(hw)) {
        VESK_MSG("%s", kNotMappedText);
        return VESK_E_NVM;
    }
    WriteControl(hw, static_cast<u16>(ReadControl(hw) | VESK_HUB_FLCTL_GO));

    u16 status = 0;
    const u64 reads = static_cast<u64>(timeout) + 1;
    for (u64 i = 0; i < reads; i++) {
        status = ReadStatus(hw);
        if ((status & VESK_HUB_FLSTS_DONE) != 0) {
            break;
        }
        HwaDelayMicroseconds(1);
    }
    if ((status & VESK_HUB_FLSTS_DONE) != 0 && (status & VESK_HUB_FLSTS_ERROR) == 0) {
        return VESK_OK;
    }
    return VESK_E_NVM;
}

// ---- data cycles -----------------------------------------------------------------------------------------

s32 vesk_read_flash_data_g116(vesk_hw* hw, u32 offset, u8 size, u16* data) {
    VESK_ENTER();
    if ((size != 1 && size != 2) || offset > VESK_HUB_FLASH_OFFSET_MAX || data == nullptr) {
        return VESK_E_NVM;
    }
    u32 value = 0;
    const s32 ret_val = RunDataCycle(hw, __func__, LinearAddress(hw, offset), size, VESK_HUB_FLCTL_CYCLE_READ,
                                     ControlAccess::Width16At06, false, 0, &value);
    if (ret_val == VESK_OK) {
        *data = size == 1 ? static_cast<u16>(value & 0xFF) : static_cast<u16>(value & 0xFFFF);
    }
    return ret_val;
}

s32 vesk_read_flash_data32_g116(vesk_hw* hw, u32 offset, u32* data) {
    VESK_ENTER();
    if (!IsG122OrLater(hw) || offset > VESK_HUB_FLASH_OFFSET_MAX || data == nullptr) {
        return VESK_E_NVM;
    }
    return RunDataCycle(hw, __func__, LinearAddress(hw, offset), 4, VESK_HUB_FLCTL_CYCLE_READ,
                        ControlAccess::Width32At04, false, 0, data);
}

s32 vesk_write_flash_data_g116(vesk_hw* hw, u32 offset, u8 size, u16 data) {
    VESK_ENTER();
    const bool sizeAccepted = IsG122OrLater(hw) ? size == 4 : (size == 1 || size == 2);
    if (!sizeAccepted || offset > VESK_HUB_FLASH_OFFSET_MAX) {
        return VESK_E_NVM;
    }
    const u32 value = size == 1 ? static_cast<u32>(data & 0xFF) : static_cast<u32>(data);
    return RunDataCycle(hw, __func__, LinearAddress(hw, offset), size, VESK_HUB_FLCTL_CYCLE_WRITE,
                        ControlAccess::WidthRule, true, value, nullptr);
}

s32 vesk_write_flash_data32_g116(vesk_hw* hw, u32 offset, u32 data) {
    VESK_ENTER();
    // Before MAC type 25 the offset is masked to the region's 24 bits rather than refused.
    if (IsG122OrLater(hw) && offset > VESK_HUB_FLASH_OFFSET_MAX) {
        return VESK_E_NVM;
    }
    return RunDataCycle(hw, __func__, LinearAddress(hw, offset), 4, VESK_HUB_FLCTL_CYCLE_WRITE,
                        ControlAccess::WidthRule, true, data, nullptr);
}

// ---- thin wrappers ---------------------------------------------------------------------------------------

s32 vesk_read_flash_byte_g116(vesk_hw* hw, u32 offset, u8* data) {
    VESK_ENTER();
    if (IsG122OrLater(hw) || data == nullptr) {
        return VESK_E_NVM;
    }
    u16 word = 0;
    const s32 ret_val = vesk_read_flash_data_g116(hw, offset, 1, &word);
    if (ret_val == VESK_OK) {
        *data = static_cast<u8>(word);
    }
    return ret_val;
}

s32 vesk_read_flash_word_g116(vesk_hw* hw, u32 offset, u16* data) {
    VESK_ENTER();
    if (data == nullptr) {
        return VESK_E_NVM;
    }
    return vesk_read_flash_data_g116(hw, WordToByteOffset(offset), 2, data);
}

s32 vesk_read_flash_dword_g116(vesk_hw* hw, u32 offset, u32* data) {
    VESK_ENTER();
    if (data == nullptr) {
        return VESK_E_NVM;
    }
    return vesk_read_flash_data32_g116(hw, WordToByteOffset(offset), data);
}

s32 vesk_write_flash_byte_g116(vesk_hw* hw, u32 offset, u8 data) {
    VESK_ENTER();
    return vesk_write_flash_data_g116(hw, offset, 1, data);
}

s32 vesk_write_flash_word_g116(vesk_hw* hw, u32 offset, u16 data) {
    VESK_ENTER();
    return vesk_write_flash_data_g116(hw, WordToByteOffset(offset), 2, data);
}

// ---- retrying writes -------------------------------------------------------------------------------------

s32 vesk_retry_write_flash_byte_g116(vesk_hw* hw, u32 offset, u8 byte) {
    VESK_ENTER();
    s32 ret_val = vesk_write_flash_byte_g116(hw, offset, byte);
    if (ret_val == VESK_OK) {
        return VESK_OK;
    }
    for (u32 retry = 0; retry < VESK_HUB_FLASH_WRITE_RETRIES; retry++) {
        VESK_MSG("Retrying Byte %2.2X at offset %u\n", byte, offset);
        HwaDelayMicroseconds(100);
        ret_val = vesk_write_flash_byte_g116(hw, offset, byte);
        if (ret_val == VESK_OK) {
            return VESK_OK;
        }
    }
    return VESK_E_NVM;
}

s32 vesk_retry_write_flash_dword_g116(vesk_hw* hw, u32 offset, u32 dword) {
    VESK_ENTER();
    const u32 byteOffset = WordToByteOffset(offset);
    s32 ret_val = vesk_write_flash_data32_g116(hw, byteOffset, dword);
    if (ret_val == VESK_OK) {
        return VESK_OK;
    }
    for (u32 retry = 0; retry < VESK_HUB_FLASH_WRITE_RETRIES; retry++) {
        VESK_MSG("Retrying Byte %8.8X at offset %u\n", dword, byteOffset);
        HwaDelayMicroseconds(100);
        ret_val = vesk_write_flash_data32_g116(hw, byteOffset, dword);
        if (ret_val == VESK_OK) {
            return VESK_OK;
        }
    }
    return VESK_E_NVM;
}

// ---- erases ----------------------------------------------------------------------------------------------

namespace {

u32 EraseBlockBytes(vesk_hw* hw) {
    switch ((ReadStatus(hw) & VESK_HUB_FLSTS_BLOCK_MASK) >> VESK_HUB_FLSTS_BLOCK_SHIFT) {
    case 0:
        return 256;
    case 1:
        return 4 * 1024;
    case 2:
        return 8 * 1024;
    default:
        return 64 * 1024;
    }
}

// Erases `count` blocks from the linear address `start`. A block whose cycle ended with the error bit
// (or done without success) is tried again; the failed attempts are counted over the whole call and the
// 10th ends it. A cycle that neither completes nor fails ends it at once.
s32 EraseBlocks(vesk_hw* hw, u32 start, u32 count, u32 blockBytes) {
    u32 failures = 0;
    for (u32 j = 0; j < count;) {
        s32 ret_val = vesk_flash_cycle_init_g116(hw);
        if (ret_val != VESK_OK) {
            return ret_val;
        }
        WriteControl(hw, static_cast<u16>((ReadControl(hw) & ~VESK_HUB_FLCTL_CYCLE_MASK) |
                                          VESK_HUB_FLCTL_CYCLE_ERASE));
        vesk_write_flash_reg32(hw->adapter_handle, hw->flash_window, VESK_HUB_FLASH_ADDRESS,
                               start + j * blockBytes);
        ret_val = vesk_flash_cycle_g116(hw, vesk_flash_cycle_timeout_g116);
        if (ret_val == VESK_OK) {
            j++;
            continue;
        }
        const u16 after = ReadStatus(hw);
        if ((after & (VESK_HUB_FLSTS_ERROR | VESK_HUB_FLSTS_DONE)) == 0) {
            return ret_val;
        }
        if (++failures >= VESK_HUB_FLASH_ERASE_FAILURES) {
            return ret_val;
        }
    }
    return VESK_OK;
}

} // namespace

s32 vesk_erase_flash_bank_g116(vesk_hw* hw, u32 bank) {
    VESK_ENTER();
    if (bank > 1) {
        return VESK_E_NVM;
    }
    if (!WindowMapped(hw)) {
        VESK_MSG("%s", kNotMappedText);
        return VESK_E_NVM;
    }
    const u64 bankBytes64 = 2 * static_cast<u64>(hw->nvm.bank_size);
    // The bank must lie inside the offsets every data cycle accepts. The flash address register keeps
    // only the low bits of an address, so an erase past that range (a region register whose limit is
    // below its base gives such a bank) would wrap onto the start of the flash: the other bank, or
    // other regions of the platform's flash.
    if ((bank + 1) * bankBytes64 > static_cast<u64>(VESK_HUB_FLASH_OFFSET_MAX) + 1) {
        VESK_MSG("NVM bank %u (%llu bytes) lies beyond the flash region\n", bank,
                 static_cast<unsigned long long>(bankBytes64));
        return VESK_E_NVM;
    }
    const u32 bankBytes = static_cast<u32>(bankBytes64);
    const u32 blockBytes = EraseBlockBytes(hw);
    const u32 start = bank == 0 ? hw->nvm.flash_base : hw->nvm.flash_base + bankBytes;
    // The controller erases the whole block around an address (the address aligned down to the block
    // size), and a write can only clear bits. A bank that does not begin and end on block boundaries
    // shares a block with the other bank, the one holding the image in use: erasing that block would
    // destroy part of it, and leaving it would leave old bits that the copy cannot set. Such a bank is
    // refused before anything is erased.
    if (bankBytes == 0 || start % blockBytes != 0 || bankBytes % blockBytes != 0) {
        VESK_MSG("NVM bank %u (%u bytes at flash address 0x%X) is not made of whole %u-byte erase blocks\n",
                 bank, bankBytes, start, blockBytes);
        return VESK_E_NVM;
    }
    // Every block of the bank: a bank of several blocks must not keep stale data in its upper blocks,
    // which the copy could only AND into.
    return EraseBlocks(hw, start, bankBytes / blockBytes, blockBytes);
}

s32 vesk_erase_flash_blocks_g116(vesk_hw* hw, u32 offset, u32 length) {
    VESK_ENTER();
    if (length == 0) {
        return VESK_OK;
    }
    const u64 last = static_cast<u64>(offset) + length - 1;
    if (last > VESK_HUB_FLASH_OFFSET_MAX) {
        return VESK_E_NVM;
    }
    if (!WindowMapped(hw)) {
        VESK_MSG("%s", kNotMappedText);
        return VESK_E_NVM;
    }
    const u32 blockBytes = EraseBlockBytes(hw);
    // The controller erases whole blocks of the flash, aligned on flash addresses, not on offsets in
    // the LAN region. A range whose flash addresses do not begin and end on block boundaries would take
    // bytes outside it along (before the region when its base is not on a block boundary; with large
    // blocks, the NVM bank next to it), so it is refused before anything is erased.
    const u64 start = static_cast<u64>(hw->nvm.flash_base) + offset;
    const u64 end = start + length;
    if (start % blockBytes != 0 || end % blockBytes != 0 || end > 0x100000000ull) {
        VESK_MSG("Flash region 0x%X-0x%X is not made of whole %u-byte erase blocks\n", offset,
                 static_cast<u32>(last), blockBytes);
        return VESK_E_NVM;
    }
    return EraseBlocks(hw, static_cast<u32>(start), length / blockBytes, blockBytes);
}
