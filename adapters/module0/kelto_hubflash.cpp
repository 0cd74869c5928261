// Flash access of the platform-hub parts: the installed flash operations on the hub chip file's
// flash cycles, and the software-sequencing engine of the hub flash controller.
//
// A software-sequenced cycle is one SPI command: the controller sends an optional prefix opcode (the
// part's write enable) as a command of its own, then the opcode of one opcode-menu entry, the address
// when the entry's type has one, and the data bytes of a data cycle. The menu that the identification
// programs:
//   entry 0 0x01 write status    entry 4 0x05 read status
//   entry 1 0x02 page program    entry 5 the read-id command under trial
//   entry 2 0x03 read            entry 6 the bound part's small-sector erase
//   entry 3 0x04 write disable   entry 7 the bound part's large-sector erase
#include "kelto_hubflash.h"

#include "device_api.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "kelto_flash.h"
#include "kelto_i.h"
#include "shared/vesk_hub.h"
#include "shared/vesk_osdep.h"

namespace {

constexpr u32 kRegionUnit = 4096;

// ---- installed operations
// ----------------------------------------------------------------------------------

// The shared code's record of an open hub adapter, NULL for a handle that is not open.
vesk_hw* HubRecord(HWA_ADAPTER_HANDLE handle) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(_HwaAdapterOf(handle));
    return iface != NULL ? &iface->Hw : NULL;
}

HWA_STATUS WriteResult(s32 ret_val) {
    return ret_val == VESK_OK ? HWA_SUCCESS : HWA_FLASH_WRITE_FAILED;
}

HWA_STATUS ReadResult(s32 ret_val) {
    return ret_val == VESK_OK ? HWA_SUCCESS : HWA_FLASH_READ_FAILED;
}

HWA_STATUS EraseResult(s32 ret_val) {
    return ret_val == VESK_OK ? HWA_SUCCESS : HWA_FLASH_ERASE_FAILED;
}

// The shared code addresses whole words: a byte offset of a 16- or 32-bit operation must be even.
bool IsWordOffset(u32 offset) {
    return (offset & 1u) == 0;
}

// ---- software sequencing ---------------------------------------------------------------------------------

constexpr u16 kOpcodeTypes = 0xFA6F;         // entry types 3, 3, 2, 1, 2, 2, 3, 3 from entry 0 up
constexpr u32 kMenuLowOpcodes = 0x04030201u; // entries 0-3
constexpr u8 kReadStatusOpcode = 0x05;       // entry 4
constexpr u8 kReadIdCommands[] = {0x90, 0xAB, 0x15, 0x9F};
constexpr u32 kDescriptorSignature = 0x0FF0A55Au;
constexpr u32 kDescriptorMapByte = 4;
constexpr u32 kComponentSectionUnit = 16;
constexpr u32 kDensityMask = 0x7;
constexpr u32 kDensityUnit = 512u * 1024u;
constexpr u32 kDefaultPartSize = 64u * 1024u;
constexpr u8 kSstMaker = 0xBF;
constexpr u8 kStatusDataMask = 0x32;
constexpr u32 kFlashAddressMask = 0x00FFFFFFu;

// Menu entries of the cycles.
constexpr u32 kEntryWriteStatus = 0;
constexpr u32 kEntryWriteByte = 1;
constexpr u32 kEntryReadByte = 2;
constexpr u32 kEntryWriteDisable = 3;
constexpr u32 kEntryReadId = 5;
constexpr u32 kEntrySectorErase = 6;
constexpr u32 kEntryBlockErase = 7;

// How a cycle sets the control value; kKeep leaves a field as read.
constexpr int kKeep = -1;
struct CycleControl {
    u32 entry;
    int prefix;       // 1: send a prefix opcode first
    int secondPrefix; // 1: the second prefix opcode
    bool dataCycle;
    int countMinusOne;
};
constexpr CycleControl kReadByte{kEntryReadByte, 0, kKeep, true, 0};
constexpr CycleControl kWriteByte{kEntryWriteByte, 1, 0, true, 0};
constexpr CycleControl kReadId{kEntryReadId, 0, kKeep, true, 2};
constexpr CycleControl kWriteStatus{kEntryWriteStatus, 1, 1, true, 0};
constexpr CycleControl kWriteDisable{kEntryWriteDisable, kKeep, kKeep, false, 0};
constexpr CycleControl kSectorErase{kEntrySectorErase, 1, 0, false, kKeep};
constexpr CycleControl kBlockErase{kEntryBlockErase, 1, 0, false, 0};

// The bytes of the platform's part: the bound part's size, else the flash size. A part wraps an address
// past its end onto its start (the flash descriptor), and a cycle sends only three address bytes.
u64 PartBytes(const HWA_ADAPTER_STRUCTURE* adapter) {
    const HWA_FLASH_INFO& flash = adapter->FlashInfo;
    const u64 size = flash.BoundPart.Size != 0 ? flash.BoundPart.Size : flash.FlashSize;
    const u64 reach = static_cast<u64>(kFlashAddressMask) + 1;
    return size < reach ? size : reach;
}

// Whether [offset, offset + count) lies inside the part.
bool InPart(const HWA_ADAPTER_STRUCTURE* adapter, u32 offset, u32 count) {
    return static_cast<u64>(offset) + count <= PartBytes(adapter);
}

u32 SetBit(u32 value, u32 bit, int setting) {
    if (setting == kKeep) {
        return value;
    }
    return setting != 0 ? value | bit : value & ~bit;
}

u32 ApplyControl(u32 control, const CycleControl& c) {
    control = (control & ~VESK_HUB_SSFCTL_MENU_MASK) |
              ((c.entry << VESK_HUB_SSFCTL_MENU_SHIFT) & VESK_HUB_SSFCTL_MENU_MASK);
    control = SetBit(control, VESK_HUB_SSFCTL_PREFIX, c.prefix);
    control = SetBit(control, VESK_HUB_SSFCTL_SECOND_PREFIX, c.secondPrefix);
    control = SetBit(control, VESK_HUB_SSFCTL_DATA_CYCLE, c.dataCycle ? 1 : 0);
    if (c.countMinusOne != kKeep) {
        control =
            (control & ~VESK_HUB_SSFCTL_COUNT_MASK) |
            ((static_cast<u32>(c.countMinusOne) << VESK_HUB_SSFCTL_COUNT_SHIFT) & VESK_HUB_SSFCTL_COUNT_MASK);
    }
    return control;
}

// The adapter and the shared code's record of an open adapter with a hub flash-controller window.
struct SwSeq {
    HWA_ADAPTER_STRUCTURE* adapter = NULL;
    vesk_hw* hw = NULL;
};

HWA_STATUS SwSeqOf(HWA_ADAPTER_HANDLE handle, SwSeq* s) {
    s->adapter = _HwaAdapterOf(handle);
    if (s->adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(s->adapter);
    if (iface == NULL || !_HwaKeltoIsHubMacType(_HwaKeltoGetLibraryMacType(s->adapter)) ||
        iface->Hw.flash_window == NULL) {
        return HWA_FLASH_IMAGE_BAD;
    }
    s->hw = &iface->Hw;
    return HWA_SUCCESS;
}

u32 ReadWindow32(const SwSeq& s, u32 offset) {
    return vesk_read_flash_reg32(s.hw->adapter_handle, s.hw->flash_window, offset);
}

void WriteWindow32(const SwSeq& s, u32 offset, u32 value) {
    vesk_write_flash_reg32(s.hw->adapter_handle, s.hw->flash_window, offset, value);
}

void WriteWindow16(const SwSeq& s, u32 offset, u16 value) {
    vesk_write_flash_reg16(s.hw->adapter_handle, s.hw->flash_window, offset, value);
}

// Address, control and go of one cycle (the controller made ready before).
HWA_STATUS RunProgrammedCycle(HWA_ADAPTER_HANDLE handle, const SwSeq& s, u32 address, const CycleControl& c,
                              u32 polls) {
    WriteWindow32(s, VESK_HUB_FLASH_ADDRESS, address & kFlashAddressMask);
    u32 control = 0;
    HWA_STATUS status = _HwaKeltoSwSequencingReadControl(handle, &control);
    if (status == HWA_SUCCESS) {
        status = _HwaKeltoSwSequencingWriteControl(handle, ApplyControl(control, c));
    }
    if (status == HWA_SUCCESS) {
        status = _HwaKeltoSwSequencingRunCycle(handle, polls);
    }
    return status;
}

void WriteMenu(HWA_ADAPTER_HANDLE handle, u8 readId, u8 smallErase, u8 largeErase) {
    const u32 menu[2] = {kMenuLowOpcodes,
                         static_cast<u32>(kReadStatusOpcode) | static_cast<u32>(readId) << 8 |
                             static_cast<u32>(smallErase) << 16 | static_cast<u32>(largeErase) << 24};
    (void)_HwaKeltoSwSequencingWriteOpcodeMenu(handle, menu);
}

} // namespace

// ---- operations installed for the hub parts ------------------------------------------------------------

HWA_STATUS _HwaKeltoHubWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    vesk_hw* hw = HubRecord(handle);
    if (hw == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return WriteResult(vesk_write_flash_byte_g116(hw, offset, value));
}

HWA_STATUS _HwaKeltoHubWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    vesk_hw* hw = HubRecord(handle);
    if (hw == NULL || !IsWordOffset(offset)) {
        return HWA_PARAMETER_INVALID;
    }
    return WriteResult(vesk_write_flash_word_g116(hw, offset / 2, value));
}

HWA_STATUS _HwaKeltoHubWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    vesk_hw* hw = HubRecord(handle);
    if (hw == NULL || !IsWordOffset(offset)) {
        return HWA_PARAMETER_INVALID;
    }
    const s32 low = vesk_write_flash_word_g116(hw, offset / 2, static_cast<u16>(value));
    const s32 high = vesk_write_flash_word_g116(hw, offset / 2 + 1, static_cast<u16>(value >> 16));
    return WriteResult(low != VESK_OK ? low : high);
}

HWA_STATUS _HwaKeltoHubReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    vesk_hw* hw = HubRecord(handle);
    if (hw == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ReadResult(vesk_read_flash_byte_g116(hw, offset, value));
}

HWA_STATUS _HwaKeltoHubReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    vesk_hw* hw = HubRecord(handle);
    if (hw == NULL || value == NULL || !IsWordOffset(offset)) {
        return HWA_PARAMETER_INVALID;
    }
    return ReadResult(vesk_read_flash_word_g116(hw, offset / 2, value));
}

HWA_STATUS _HwaKeltoHubReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    vesk_hw* hw = HubRecord(handle);
    if (hw == NULL || value == NULL || !IsWordOffset(offset)) {
        return HWA_PARAMETER_INVALID;
    }
    u16 low = 0;
    u16 high = 0;
    const s32 lowResult = vesk_read_flash_word_g116(hw, offset / 2, &low);
    const s32 highResult = vesk_read_flash_word_g116(hw, offset / 2 + 1, &high);
    *value = static_cast<u32>(high) << 16 | low;
    return ReadResult(lowResult != VESK_OK ? lowResult : highResult);
}

HWA_STATUS _HwaKeltoHubEraseFlashImage(HWA_ADAPTER_HANDLE handle) {
    vesk_hw* hw = HubRecord(handle);
    if (hw == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaKeltoMapAndIdFlash(_HwaHandleToAdapterStructure(handle));
    s32 ret_val = vesk_erase_flash_bank_g116(hw, 0);
    if (ret_val == VESK_OK) {
        ret_val = vesk_erase_flash_bank_g116(hw, 1);
    }
    return EraseResult(ret_val);
}

HWA_STATUS _HwaKeltoHubEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length) {
    vesk_hw* hw = HubRecord(handle);
    if (hw == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Whole 4 KiB units covering every byte asked for.
    const u64 start = offset - offset % kRegionUnit;
    u64 end = start;
    if (length != 0) {
        end = (static_cast<u64>(offset) + length + kRegionUnit - 1) / kRegionUnit * kRegionUnit;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    (void)HwaKeltoMapAndIdFlash(adapter);
    if (end > adapter->FlashInfo.FlashSize) {
        return HWA_PARAMETER_INVALID;
    }
    return EraseResult(
        vesk_erase_flash_blocks_g116(hw, static_cast<u32>(start), static_cast<u32>(end - start)));
}

// ---- software-sequencing engine: registers -------------------------------------------------------------

HWA_STATUS _HwaKeltoSwSequencingReadStatus(HWA_ADAPTER_HANDLE handle, u8* status) {
    SwSeq s;
    const HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    if (status == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *status = vesk_read_flash_reg8(s.hw->adapter_handle, s.hw->flash_window, VESK_HUB_SWSEQ_STATUS);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSwSequencingWriteStatus(HWA_ADAPTER_HANDLE handle, u8 status) {
    SwSeq s;
    const HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    vesk_write_flash_reg8(s.hw->adapter_handle, s.hw->flash_window, VESK_HUB_SWSEQ_STATUS, status);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSwSequencingReadControl(HWA_ADAPTER_HANDLE handle, u32* control) {
    SwSeq s;
    const HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    if (control == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *control = ReadWindow32(s, VESK_HUB_SWSEQ_CONTROL) >> VESK_HUB_SWSEQ_CONTROL_SHIFT;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSwSequencingWriteControl(HWA_ADAPTER_HANDLE handle, u32 control) {
    SwSeq s;
    const HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    // The status byte goes with it as 0: no done or error bit is cleared.
    WriteWindow32(s, VESK_HUB_SWSEQ_CONTROL, control << VESK_HUB_SWSEQ_CONTROL_SHIFT);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSwSequencingWriteOpcodeTypes(HWA_ADAPTER_HANDLE handle, u16 types) {
    SwSeq s;
    const HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    WriteWindow16(s, VESK_HUB_SWSEQ_OPTYPE, types);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSwSequencingWriteOpcodeMenu(HWA_ADAPTER_HANDLE handle, const u32* menu) {
    SwSeq s;
    const HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    if (menu == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    WriteWindow32(s, VESK_HUB_SWSEQ_MENU_LOW, menu[0]);
    WriteWindow32(s, VESK_HUB_SWSEQ_MENU_HIGH, menu[1]);
    return HWA_SUCCESS;
}

// ---- software-sequencing engine: cycles ----------------------------------------------------------------

HWA_STATUS _HwaKeltoSwSequencingWaitReady(HWA_ADAPTER_HANDLE handle) {
    u8 status = 0;
    HWA_STATUS result = _HwaKeltoSwSequencingReadStatus(handle, &status);
    if (result != HWA_SUCCESS) {
        return result;
    }
    // After a cycle error there is nothing to wait for.
    bool ready = (status & VESK_HUB_SSFSTS_ERROR) != 0;
    for (u32 poll = 0; !ready && poll < HWA_KELTO_SWSEQ_POLLS; poll++) {
        result = _HwaKeltoSwSequencingReadStatus(handle, &status);
        if (result != HWA_SUCCESS) {
            return result;
        }
        if ((status & VESK_HUB_SSFSTS_IN_PROGRESS) == 0) {
            ready = true;
            break;
        }
        HwaDelayMicroseconds(1);
    }
    if (!ready) {
        return HWA_TIMEOUT_ERROR;
    }
    return _HwaKeltoSwSequencingWriteStatus(
        handle, static_cast<u8>(status | VESK_HUB_SSFSTS_DONE | VESK_HUB_SSFSTS_ERROR));
}

HWA_STATUS _HwaKeltoSwSequencingRunCycle(HWA_ADAPTER_HANDLE handle, u32 polls) {
    u32 control = 0;
    HWA_STATUS result = _HwaKeltoSwSequencingReadControl(handle, &control);
    if (result != HWA_SUCCESS) {
        return result;
    }
    result = _HwaKeltoSwSequencingWriteControl(handle, control | VESK_HUB_SSFCTL_GO);
    if (result != HWA_SUCCESS) {
        return result;
    }
    for (u32 poll = 0; poll < polls; poll++) {
        u8 status = 0;
        result = _HwaKeltoSwSequencingReadStatus(handle, &status);
        if (result != HWA_SUCCESS) {
            return result;
        }
        if ((status & VESK_HUB_SSFSTS_ERROR) != 0) {
            return HWA_HARDWARE_FAILURE;
        }
        if ((status & VESK_HUB_SSFSTS_DONE) != 0) {
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(1);
    }
    return HWA_TIMEOUT_ERROR;
}

HWA_STATUS _HwaKeltoSwSequencingReadFlashId(HWA_ADAPTER_HANDLE handle, u16* id) {
    SwSeq s;
    HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    if (id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 value = 0;
    result = _HwaKeltoSwSequencingWaitReady(handle);
    if (result == HWA_SUCCESS) {
        result = RunProgrammedCycle(handle, s, 0, kReadId, HWA_KELTO_SWSEQ_POLLS);
        if (result == HWA_SUCCESS) {
            const u32 data = ReadWindow32(s, VESK_HUB_FLASH_DATA);
            value = static_cast<u16>((data & 0xFFu) << 8 | ((data >> 8) & 0xFFu));
        }
    }
    // A part that answers its device byte twice is counted as the maker 0xEF's. The answers that
    // mean no part (a floating line 0xFFFF, echoes 0x9090 and 0x9292) stay as they are, so that the
    // identification still refuses them.
    if (value != 0 && (value >> 8) == (value & 0xFFu) && _HwaGetFlashExistsStatus(value) == HWA_SUCCESS) {
        value = static_cast<u16>(0xEF00u | (value & 0xFFu));
    }
    *id = value;
    return result;
}

HWA_STATUS _HwaKeltoSwSequencingIdentifyFlash(HWA_ADAPTER_HANDLE handle) {
    SwSeq s;
    const HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    for (const u8 command : kReadIdCommands) {
        WriteMenu(handle, command, 0, 0);
        (void)_HwaKeltoSwSequencingWriteOpcodeTypes(handle, kOpcodeTypes);
        u16 id = 0;
        (void)_HwaKeltoSwSequencingReadFlashId(handle, &id);
        if (_HwaGetFlashExistsStatus(id) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                "FlashId 0x%04x is not recognized, trying another method to ID\n",
                                static_cast<unsigned>(id));
            continue;
        }
        u16 lookup = id;
        HWA_FLASH_PART* part = NULL;
        (void)_HwaFindFlashPart(&lookup, &part);
        if (part == NULL) {
            return HWA_FLASH_IMAGE_BAD;
        }
        // Bound with the size the table knows (0 for rows sized by a capacity byte).
        (void)_HwaSetFlashPartInfo(handle, part, part->Size);
        HWA_FLASH_PART& bound = s.adapter->FlashInfo.BoundPart;
        WriteMenu(handle, command, bound.SmallEraseOpcode, bound.LargeEraseOpcode);
        WriteWindow16(s, VESK_HUB_SWSEQ_PREFIX, bound.WriteEnable);
        if (bound.Size == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash 0x%04x not in table, setting size to 64k default\n",
                                static_cast<unsigned>(id));
            bound.Size = kDefaultPartSize;
        }
        return HWA_SUCCESS;
    }
    return HWA_FLASH_IMAGE_BAD;
}

HWA_STATUS _HwaKeltoCheckFlashDescriptor(HWA_ADAPTER_HANDLE handle) {
    SwSeq s;
    const HWA_STATUS result = SwSeqOf(handle, &s);
    if (result == HWA_ADAPTER_HANDLE_INVALID) {
        return HWA_PARAMETER_INVALID;
    }
    if (result != HWA_SUCCESS) {
        return result;
    }
    const u16 hardwareStatus =
        vesk_read_flash_reg16(s.hw->adapter_handle, s.hw->flash_window, VESK_HUB_FLASH_STATUS);
    if ((hardwareStatus & VESK_HUB_FLSTS_DESCRIPTOR_VALID) == 0) {
        _HwaKeltoSetSwSequencingFunctions(handle);
    }
    u32 signature = 0;
    for (u32 i = 0; i < 4; i++) {
        u8 byte = 0;
        (void)HwaReadFlash8(handle, i, &byte);
        signature |= static_cast<u32>(byte) << (8 * i);
    }
    if (signature != kDescriptorSignature) {
        return HWA_FLASH_IMAGE_BAD;
    }
    u8 map = 0;
    HWA_STATUS status = HwaReadFlash8(handle, kDescriptorMapByte, &map);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u8 component = 0;
    status = HwaReadFlash8(handle, kComponentSectionUnit * map, &component);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HWA_FLASH_INFO& flash = s.adapter->FlashInfo;
    const u32 size = kDensityUnit << (component & kDensityMask);
    flash.BoundPart.Size = size;
    flash.ChipSize = size;
    flash.FlashSize = size;
    return HWA_SUCCESS;
}

namespace {

HWA_PARTIAL_TABLE_BEGIN
// The flash access at every width, the write-enable pair and the erases through software-sequenced
// cycles.
constexpr HWA_ADAPTER_FUNCTIONS kSoftwareSequencing = {
    .ReadFlash32 = _HwaKeltoSwSequencingReadFlash32,
    .ReadFlash16 = _HwaKeltoSwSequencingReadFlash16,
    .ReadFlash8 = _HwaKeltoSwSequencingReadFlash8,
    .FlashWriteEnable = _HwaKeltoSwSequencingFlashWriteEnable,
    .FlashWriteDisable = _HwaKeltoSwSequencingFlashWriteDisable,
    .WriteFlash32 = _HwaKeltoSwSequencingWriteFlash32,
    .WriteFlash16 = _HwaKeltoSwSequencingWriteFlash16,
    .WriteFlash8 = _HwaKeltoSwSequencingWriteFlash8,
    .EraseFlashImage = _HwaKeltoSwSequencingEraseFlashImage,
    .EraseFlashRegion = _HwaKeltoSwSequencingEraseFlashRegion,
};
HWA_PARTIAL_TABLE_END

} // namespace

void _HwaKeltoSetSwSequencingFunctions(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return;
    }
    _HwaApplyOperationRecord(&_HwaHandleToAdapterStructure(handle)->Functions, &kSoftwareSequencing);
}

// ---- software-sequenced operations -----------------------------------------------------------------------

HWA_STATUS _HwaKeltoSwSequencingReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    SwSeq s;
    HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    if (value == NULL || !InPart(s.adapter, offset, 1)) {
        return HWA_PARAMETER_INVALID;
    }
    result = _HwaKeltoSwSequencingWaitReady(handle);
    if (result == HWA_SUCCESS) {
        result = RunProgrammedCycle(handle, s, offset, kReadByte, HWA_KELTO_SWSEQ_POLLS);
    }
    if (result == HWA_SUCCESS) {
        *value = static_cast<u8>(ReadWindow32(s, VESK_HUB_FLASH_DATA));
    }
    return result;
}

HWA_STATUS _HwaKeltoSwSequencingWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    SwSeq s;
    HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    if (!InPart(s.adapter, offset, 1)) {
        return HWA_PARAMETER_INVALID;
    }
    result = _HwaKeltoSwSequencingWaitReady(handle);
    if (result == HWA_SUCCESS) {
        WriteWindow32(s, VESK_HUB_FLASH_DATA, value);
        result = RunProgrammedCycle(handle, s, offset, kWriteByte, HWA_KELTO_SWSEQ_POLLS);
    }
    return result;
}

namespace {

// The 16- and 32-bit accesses of the software-sequenced set: byte cycles at the part's addresses, low
// byte first, so that every width sees the same part (the hub's own word cycles reach only the LAN
// region). The whole range is checked before the first cycle.
HWA_STATUS ReadPartBytes(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u32* value) {
    SwSeq s;
    HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    if (value == NULL || !InPart(s.adapter, offset, count)) {
        return HWA_PARAMETER_INVALID;
    }
    u32 bytes = 0;
    for (u32 i = 0; result == HWA_SUCCESS && i < count; i++) {
        u8 byte = 0;
        result = _HwaKeltoSwSequencingReadFlash8(handle, offset + i, &byte);
        bytes |= static_cast<u32>(byte) << (8 * i);
    }
    if (result == HWA_SUCCESS) {
        *value = bytes;
    }
    return result;
}

HWA_STATUS WritePartBytes(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u32 value) {
    SwSeq s;
    HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    if (!InPart(s.adapter, offset, count)) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 i = 0; result == HWA_SUCCESS && i < count; i++) {
        result = _HwaKeltoSwSequencingWriteFlash8(handle, offset + i, static_cast<u8>(value >> (8 * i)));
    }
    return result;
}

} // namespace

HWA_STATUS _HwaKeltoSwSequencingReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 bytes = 0;
    const HWA_STATUS result = ReadPartBytes(handle, offset, 2, &bytes);
    if (result == HWA_SUCCESS) {
        *value = static_cast<u16>(bytes);
    }
    return result;
}

HWA_STATUS _HwaKeltoSwSequencingReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return ReadPartBytes(handle, offset, 4, value);
}

HWA_STATUS _HwaKeltoSwSequencingWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    return WritePartBytes(handle, offset, 2, value);
}

HWA_STATUS _HwaKeltoSwSequencingWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    return WritePartBytes(handle, offset, 4, value);
}

HWA_STATUS _HwaKeltoSwSequencingFlashWriteEnable(HWA_ADAPTER_HANDLE handle) {
    SwSeq s;
    const HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    if ((s.adapter->FlashInfo.BoundPart.Id >> 8) == kSstMaker) {
        return _HwaKeltoSwSequencingWriteFlashStatus(handle);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSwSequencingFlashWriteDisable(HWA_ADAPTER_HANDLE handle) {
    SwSeq s;
    HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    result = _HwaKeltoSwSequencingWaitReady(handle);
    if (result == HWA_SUCCESS) {
        result = RunProgrammedCycle(handle, s, 0, kWriteDisable, HWA_KELTO_SWSEQ_POLLS);
    }
    return result;
}

HWA_STATUS _HwaKeltoSwSequencingWriteFlashStatus(HWA_ADAPTER_HANDLE handle) {
    SwSeq s;
    HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    u8 status = 0;
    (void)_HwaKeltoSwSequencingReadStatus(handle, &status);
    if ((status & (VESK_HUB_SSFSTS_DONE | VESK_HUB_SSFSTS_ERROR)) == 0) {
        return HWA_SUCCESS;
    }
    HwaDelayMilliseconds(1);
    // The done and error bits of the last cycle are cleared first, so that the wait below sees this
    // cycle's end and not that one's.
    result = _HwaKeltoSwSequencingWaitReady(handle);
    if (result == HWA_SUCCESS) {
        WriteWindow32(s, VESK_HUB_FLASH_DATA, static_cast<u32>(status & kStatusDataMask));
        result = RunProgrammedCycle(handle, s, 0, kWriteStatus, HWA_KELTO_SWSEQ_POLLS);
    }
    return result;
}

HWA_STATUS _HwaKeltoSwSequencingEraseFlashImage(HWA_ADAPTER_HANDLE handle) {
    SwSeq s;
    HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    const HWA_FLASH_PART& part = s.adapter->FlashInfo.BoundPart;
    if (part.LargeSector == 0) {
        return HWA_FLASH_CHIP_NOT_SUPPORTED;
    }
    // Steps of what one large-sector command erases (a row's sector size need not be a power of two),
    // until the whole part is covered.
    const u64 size = PartBytes(s.adapter);
    const u64 unit = _HwaSerialFlashEraseUnit(part.LargeSector);
    result = _HwaKeltoSwSequencingWaitReady(handle);
    for (u64 address = 0; result == HWA_SUCCESS && address < size; address += unit) {
        result = RunProgrammedCycle(handle, s, static_cast<u32>(address), kBlockErase, HWA_KELTO_SWSEQ_ERASE_POLLS);
        if (result == HWA_SUCCESS) {
            result = _HwaKeltoSwSequencingWaitReady(handle);
        }
    }
    return result;
}

HWA_STATUS _HwaKeltoSwSequencingEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length) {
    SwSeq s;
    HWA_STATUS result = SwSeqOf(handle, &s);
    if (result != HWA_SUCCESS) {
        return result;
    }
    if (!InPart(s.adapter, offset, length)) {
        return HWA_PARAMETER_INVALID;
    }
    if (length == 0) {
        return HWA_SUCCESS;
    }
    // The menu's small-sector entry when the part has small sectors, else its large-sector entry, stepped
    // by what one command of it erases: from the unit holding the first byte, every unit holding a byte
    // of the region is erased.
    BOOLEAN small = FALSE;
    u32 unit = 0;
    if (!_HwaSerialFlashRegionErase(&s.adapter->FlashInfo.BoundPart, &small, &unit)) {
        return HWA_FLASH_CHIP_NOT_SUPPORTED;
    }
    const CycleControl& erase = small ? kSectorErase : kBlockErase;
    const u64 end = static_cast<u64>(offset) + length;
    // A part whose protection the status write could not clear ignores the erases without a word: the
    // region is left as it is and the failure returned rather than an erase that did not happen.
    result = _HwaKeltoSwSequencingWriteFlashStatus(handle);
    if (result != HWA_SUCCESS) {
        return result;
    }
    for (u64 step = offset - offset % unit; step < end; step += unit) {
        result = _HwaKeltoSwSequencingWaitReady(handle);
        if (result == HWA_SUCCESS) {
            result = RunProgrammedCycle(handle, s, static_cast<u32>(step), erase, HWA_KELTO_SWSEQ_ERASE_POLLS);
        }
        if (result != HWA_SUCCESS) {
            return result;
        }
    }
    return HWA_SUCCESS;
}
