// Flash mapping and identification of the gigabit adapter module.
//
// Platform-hub parts have no flash of their own: the LAN owns a region of the platform's flash, reached
// through the hub's flash controller. Their "flash" is the controller's register window, mapped here and
// handed to the shared code; its size is read from the controller's LAN flash region register. Other
// parts keep their flash behind a memory BAR (or, for the g129 class, a window of the register BAR).
#include "kelto_flash.h"

#include <cstdint>
#include <cstring>

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwaflash.h"
#include "hwastrings.h"
#include "kelto_i.h"
#include "vesk_osdep.h"
#include "winhwbus_i.h"

namespace {

constexpr HWA_STATUS kHandleInvalid = 0xC86A2001u;
constexpr HWA_STATUS kFlashDoesNotExist = 0xC86A200Du;

constexpr u32 kMaskInit = 0x200u;
constexpr u32 kMaskFlash = 0x80200u;
constexpr u32 kMaskEntryInit = 0x10200u;

constexpr u32 kEecd = 0x0010u;
constexpr u32 kEecdPresent = 1u << 8;
constexpr u32 kEecdFlashDetected = 1u << 19;
constexpr u32 kStrap = 0x000Cu;
constexpr u32 kFla = 0x001Cu;
constexpr u32 kFwsm = 0x5B54u;
constexpr u32 kFlashIdRegister = 0x12068u;
constexpr u32 kFlashConfigG126 = 0x5BBCu;
constexpr u32 kFlashConfig = 0x5BFCu;
constexpr u32 kFlashWindowOffsetInBar = 0x20000u;

constexpr u32 kFirstWindowBytes = 0x5555u;
constexpr u32 k64KB = 0x10000u;
constexpr u32 k128KB = 0x20000u;
constexpr u32 k256KB = 0x40000u;

constexpr u16 kNoFlashId = 0xFFFF;

HWA_ADAPTER_STRUCTURE* AdapterOf(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return NULL;
    }
    return _HwaHandleToAdapterStructure(handle);
}

u32 ReadRegister(HWA_ADAPTER_STRUCTURE* adapter, u32 offset) {
    u32 value = 0;
    (void)HwaReadMacRegister32(adapter, offset, &value);
    return value;
}

u16 ReadWord(HWA_ADAPTER_STRUCTURE* adapter, u32 word) {
    u16 value = 0;
    (void)HwaReadEeprom16(adapter, word, &value);
    return value;
}

void MarkNoFlash(HWA_FLASH_INFO& flash) {
    flash.FlashSize = 0;
    flash.ChipSize = 0;
    flash.FamilyWord1 = 0;
    flash.FlashId = kNoFlashId;
    flash.BoundPart.Id = kNoFlashId;
}

// No flash when the flash configuration register shows neither a size (bits 10:8) nor bit 13.
bool FlashConfigured(u32 config) {
    return ((config >> 8) & 0x7u) != 0 || (config & (1u << 13)) != 0;
}

// The configured flash size of the g126 class and later (from their flash configuration register).
u32 ConfiguredSizeFromRegister(u32 config) {
    u32 size = k64KB << ((config >> 8) & 0x7u);
    if ((config & (1u << 13)) == 0 && size >= k256KB) {
        size -= k128KB;
    }
    return size;
}

void PrintFlashAddress(u64 address) {
    HwaMaskedDebugPrint(kMaskFlash, "Flash Address: %08X'%08X\n", static_cast<unsigned>(address >> 32),
                        static_cast<unsigned>(address & 0xFFFFFFFFu));
}

// The hub flash controller: map its window, hand it to the shared code and size the LAN region.
HWA_STATUS MapHubFlashController(HWA_ADAPTER_STRUCTURE* adapter, vesk_hw* hw) {
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    PrintFlashAddress(flash.WindowPhysicalAddress);
    if (flash.WindowPhysicalAddress == 0) {
        return kFlashDoesNotExist;
    }
    HwaMaskedDebugPrint(kMaskFlash, "Mapping G116 Flash Controller\n");
    const HWA_STATUS status = _HwaKeltoMapWholeWindow(&flash.MappedWindow, flash.WindowPhysicalAddress,
                                                      HWA_KELTO_HUB_FLASH_WINDOW_BYTES);
    if (status != HWA_SUCCESS) {
        return status;
    }
    hw->flash_window = flash.MappedWindow;
    HwaMaskedDebugPrint(kMaskFlash, "G116 Flash Controller Registers Mapped to: %8.8x",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(flash.MappedWindow)));
    u32 size = 0;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (mac == 57 || mac == 58) {
        // On these parts the window sits on the register BAR itself, so its offset 0 is the device
        // control register, not a region register. The LAN region's size is in the NVM strap, which is
        // also what the shared code's NVM layer sizes its banks from.
        size = (((ReadRegister(adapter, kStrap) >> 1) & 0x1Fu) + 1) * 4096u;
    } else {
        HwaMaskedDebugPrint(kMaskFlash, "Reading flash size from G116 flash controller register 0\n");
        const u32 region = vesk_read_flash_reg32(adapter, flash.MappedWindow, 0);
        const u32 first = region & 0x1FFFu;
        const u32 last = (region >> 16) & 0x1FFFu;
        size = (last - first + 1) * 4096u;
    }
    HwaMaskedDebugPrint(kMaskFlash, "Flash Size = 0x%08x\n", size);
    flash.FlashSize = size;
    flash.ChipSize = size;
    flash.FlashId = HWA_KELTO_HUB_FLASH_ID;
    flash.FamilyWord1 = 0;
    flash.BoundPart.Id = kNoFlashId;
    return HWA_SUCCESS;
}

// Identification of a part behind a BAR through the device layer's flash-part layer: the serial
// read-id commands (the g129 class in normal programming mode binds its protected-flash row instead),
// with the parallel autoselect for the oldest parts and as the second try of type 40. The identified
// chip size and id are left in the description.
void IdentifyFlashPart(HWA_ADAPTER_STRUCTURE* adapter, u32 mac, u32* chipSize, u16* id) {
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    if (mac == 7 || mac >= 11) {
        HWA_STATUS status = HWA_SUCCESS;
        if (mac >= 68 && _HwaKeltoGetNvmProgrammingMode(adapter) == 0) {
            status = _HwaKeltoBindProtectedFlash(adapter);
        } else {
            status = _HwaIdentifySerialFlash(adapter);
        }
        *chipSize = flash.ChipSize;
        *id = flash.FlashId;
        if (mac == 40 && status != HWA_SUCCESS) {
            status = _HwaGetFlashIdAndSize(adapter, chipSize, id);
        }
        if (status == HWA_SUCCESS && mac >= 60) {
            (void)_HwaKeltoSetFlashOpcodesInRegisterSet(adapter);
        }
        return;
    }
    (void)_HwaGetFlashIdAndSize(adapter, chipSize, id);
}

// A flash behind a BAR: map a first window, identify the part, clamp to the configured size and map
// the final window.
HWA_STATUS MapBarFlash(HWA_ADAPTER_STRUCTURE* adapter, u32 mac) {
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    const u64 address = flash.WindowPhysicalAddress;
    PrintFlashAddress(address);
    if (address == 0 && mac != 68) {
        return kFlashDoesNotExist;
    }
    u32 firstLength = kFirstWindowBytes;
    void* firstWindow = NULL;
    if (address != 0 && HwaMmapAddress(&firstWindow, address, &firstLength) == HWA_SUCCESS) {
        flash.FlashSize = firstLength;
    }

    u32 identifiedSize = 0;
    u16 identifiedId = 0;
    IdentifyFlashPart(adapter, mac, &identifiedSize, &identifiedId);
    flash.BoundPart.Size = identifiedSize;
    if (address != 0) {
        HwaMaskedDebugPrint(kMaskFlash, "Flash ID: %04X Size: %08X\n", identifiedId, identifiedSize);
        if (firstWindow != NULL) {
            (void)HwaUnmapAddress(firstWindow, address, firstLength);
        }
    }

    u32 configured = 0;
    if (mac == 30 || mac == 31) {
        configured = identifiedSize;
    } else if (mac >= 64) {
        configured =
            ConfiguredSizeFromRegister(ReadRegister(adapter, mac == 64 ? kFlashConfigG126 : kFlashConfig));
    } else {
        configured = _HwaKeltoGetEepromFlashSize(adapter);
    }

    flash.ChipSize = identifiedSize;
    u32 size = identifiedSize;
    if (size > configured) {
        HwaMaskedDebugPrint(kMaskFlash,
                            "Physical flash size is larger than EEPROM setting - setting flash size to %d\n",
                            static_cast<int>(configured));
        size = configured;
    }
    if (size == 0) {
        flash.ChipSize = 0;
        flash.WindowPhysicalAddress = 0;
        flash.FlashId = 0;
        flash.MappedWindow = NULL;
        HwaMaskedDebugPrint(0x4000, "_HwaKeltoMapAndIdFlash: Cannot detect flash size (it is 0!)\n");
        return kFlashDoesNotExist;
    }
    if (address != 0) {
        u32 length = size;
        if (HwaMmapAddress(&flash.MappedWindow, address, &length) != HWA_SUCCESS) {
            flash.MappedWindow = NULL;
        }
        size = length;
    }
    flash.FlashId = identifiedId;
    flash.FlashSize = size;
    flash.FamilyWord1 = 0;
    if (mac == 64 && flash.MappedWindow != NULL) {
        u8 byte = 0;
        const HWA_STATUS status = HwaReadFlash8(adapter, 0, &byte);
        HwaMaskedDebugPrint(kMaskFlash, "Workaround for first FLASH read: value 0x%02X (0x%08x)\n", byte,
                            status);
    }
    if (mac == 68 || mac == 70) {
        // These parts are reached through their flash command registers, not a window.
        if (flash.MappedWindow != NULL) {
            (void)HwaUnmapAddress(flash.MappedWindow, address, flash.FlashSize);
            flash.MappedWindow = NULL;
        }
        flash.FlashSize = flash.ChipSize;
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaKeltoLocateFlash(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    const u64 resource0 = HwaGetDeviceResourceAddress(device, 0, HWA_RESOURCE_MEMORY);
    const u64 resource1 = HwaGetDeviceResourceAddress(device, 1, HWA_RESOURCE_MEMORY);

    if (mac >= 68) {
        const u32 id = ReadRegister(adapter, kFlashIdRegister);
        if ((id & 0xFFu) == 0xFFu || (id >> 8) == 0xFFFFFFu) {
            flash.FlashId = kNoFlashId;
            return kFlashDoesNotExist;
        }
        const u32 maker = (id >> 8) & 0xFFu;
        flash.FlashId =
            static_cast<u16>((maker << 8) | (maker == 0xBF ? (id >> 24) & 0xFFu : (id >> 16) & 0xFFu));
        if (!FlashConfigured(ReadRegister(adapter, kFlashConfig))) {
            return kFlashDoesNotExist;
        }
        flash.WindowPhysicalAddress = resource0 + kFlashWindowOffsetInBar;
        return HWA_SUCCESS;
    }
    if ((mac >= 60 && mac <= 63) || mac == 31) {
        if (HwaGetDeviceResourceAddress(device, 2, HWA_RESOURCE_MEMORY) == 0) {
            return kFlashDoesNotExist;
        }
        flash.WindowPhysicalAddress = resource1;
        return HWA_SUCCESS;
    }
    if (mac >= 64 && mac <= 67) {
        if (!FlashConfigured(ReadRegister(adapter, mac == 64 ? kFlashConfigG126 : kFlashConfig))) {
            return kFlashDoesNotExist;
        }
        flash.WindowPhysicalAddress = resource0 + kFlashWindowOffsetInBar;
        return HWA_SUCCESS;
    }
    // The hub parts of the newest generations keep their flash controller in the register BAR itself.
    flash.WindowPhysicalAddress = mac == 57 || mac == 58 ? resource0 : resource1;
    return HWA_SUCCESS;
}

HWA_STATUS HwaKeltoMapAndIdFlash(HWA_ADAPTER_STRUCTURE* adapter) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    HwaMaskedDebugPrint(kMaskEntryInit, "Entering HwaKeltoMapAndIdFlash, MacType: %x\n", mac);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return kFlashDoesNotExist;
    }
    HWA_FLASH_INFO& flash = adapter->FlashInfo;

    if (mac == 67 || (adapter->InitFlags & HWA_INIT_FLAG_FLASH) == 0) {
        MarkNoFlash(flash);
        return kFlashDoesNotExist;
    }
    const bool g129Class = mac == 68 || mac == 70;
    const u32 mode = g129Class ? _HwaKeltoGetNvmProgrammingMode(adapter) : 0;
    if (g129Class && mode != 2 && flash.FlashSize != 0) {
        return HWA_SUCCESS;
    }
    if (flash.MappedWindow != NULL) {
        return HWA_SUCCESS;
    }
    if (mac == 68 && mode == 2) {
        MarkNoFlash(flash);
        return HWA_SUCCESS;
    }
    if ((mac == 30 || mac == 31) && !_HwaKeltoIsRistanFlash(adapter)) {
        flash.ChipSize = 0;
        flash.FlashId = 0;
        flash.FlashSize = 0;
        return HWA_SUCCESS;
    }
    if (_HwaKeltoIsHubMacType(mac) && !iface->Hw.mac.test_device) {
        return MapHubFlashController(adapter, &iface->Hw);
    }
    return MapBarFlash(adapter, mac);
}

BOOLEAN _HwaKeltoIsRistanFlash(HWA_ADAPTER_STRUCTURE* adapter) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    return (mac == 30 || mac == 31) && iface != NULL && iface->Hw.nvm.type == vesk_nvm_flash_hw ? TRUE
                                                                                                : FALSE;
}

BOOLEAN _HwaKeltoIsEepromValid(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(kMaskEntryInit, "Entering _HwaKeltoIsEepromValid\n");
    if (_HwaKeltoIsRistanFlash(adapter)) {
        return (ReadRegister(adapter, kEecd) & kEecdPresent) != 0 ? TRUE : FALSE;
    }
    HwaMaskedDebugPrint(kMaskInit, "Validating EEPROM checksum\n");
    u16 checksum = 0;
    (void)HwaCalculateEepromChecksum(adapter, &checksum);
    return checksum == ReadWord(adapter, 0x3F) ? TRUE : FALSE;
}

u32 _HwaKeltoGetEepromFlashSize(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (!_HwaKeltoIsEepromValid(adapter)) {
        return k64KB;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    u32 field = 0;
    if (mac == 65) {
        field = (ReadWord(adapter, 0x28) >> 1) & 0x7u;
    } else if (mac >= 68) {
        field = ReadWord(adapter, 0x11) & 0x7u;
        if (field < 3) {
            field = 32;
        }
    } else if (mac >= 20) {
        field = (ReadWord(adapter, 0x0F) >> 8) & 0x7u;
    } else {
        field = (ReadWord(adapter, 0x0F) >> 9) & 0x3u;
    }
    // The processor's 32-bit shift takes its count modulo 32.
    u32 size = k64KB << (field & 31u);
    if (mac >= 64) {
        const bool flag =
            mac == 64 ? (ReadWord(adapter, 0x0F) & 0x0020u) != 0 : (ReadWord(adapter, 0x28) & 0x0001u) != 0;
        if (!flag && size >= k256KB) {
            size -= k128KB;
        }
    }
    return size;
}

u32 _HwaKeltoGetNvmProgrammingMode(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if ((ReadRegister(adapter, kEecd) & kEecdFlashDetected) == 0) {
        return 2;
    }
    if ((ReadRegister(adapter, kFla) & (1u << 6)) != 0) {
        return 0;
    }
    if ((ReadRegister(adapter, kFwsm) & (1u << 15)) != 0) {
        HwaMaskedDebugPrint(kMaskFlash, "Firmware is valid.\n");
        return 1;
    }
    HwaMaskedDebugPrint(kMaskFlash, "Firmware is corrupted!.\n");
    return 4;
}

// ---- operations
// ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoGetFlashAddress(HWA_ADAPTER_HANDLE handle, void** window, u64* physicalAddress) {
    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(handle);
    if (adapter == NULL) {
        return kHandleInvalid;
    }
    if (window == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaKeltoMapAndIdFlash(adapter);
    const HWA_FLASH_INFO& flash = adapter->FlashInfo;
    if (flash.FlashId == 0 || flash.WindowPhysicalAddress == 0 || flash.MappedWindow == NULL) {
        return kFlashDoesNotExist;
    }
    *window = flash.MappedWindow;
    if (physicalAddress != NULL) {
        *physicalAddress = flash.WindowPhysicalAddress;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(handle);
    if (adapter == NULL) {
        return kHandleInvalid;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    HWA_STATUS status = HWA_SUCCESS;
    if (iface != NULL && !iface->FlashIdentified) {
        status = HwaKeltoMapAndIdFlash(adapter);
        if (status == HWA_SUCCESS) {
            status = _HwaGetFlashExistsStatus(adapter->FlashInfo.FlashId);
            iface->FlashIdentified = TRUE;
        }
    }
    *size = adapter->FlashInfo.FlashSize;
    return status;
}

HWA_STATUS _HwaKeltoGetFlashId(HWA_ADAPTER_HANDLE handle, u16* id) {
    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(handle);
    if (adapter == NULL) {
        return kHandleInvalid;
    }
    if (id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaKeltoMapAndIdFlash(adapter);
    *id = adapter->FlashInfo.FlashId;
    return _HwaGetFlashExistsStatus(adapter->FlashInfo.FlashId);
}

HWA_STATUS _HwaKeltoGetFlashInfoStructure(HWA_ADAPTER_HANDLE handle, HWA_FLASH_INFO* info) {
    HWA_ADAPTER_STRUCTURE* adapter = AdapterOf(handle);
    if (adapter == NULL) {
        return kHandleInvalid;
    }
    if (info == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaKeltoMapAndIdFlash(adapter);
    std::memcpy(info, &adapter->FlashInfo, sizeof(*info));
    return _HwaGetFlashExistsStatus(adapter->FlashInfo.FlashId);
}

// ---- serial-flash register map, access hooks and protected flash ---------------------------------------

namespace {

constexpr u32 kFlashRequest = 1u << 4;
constexpr u32 kFlashGrant = 1u << 5;
constexpr u32 kFlashGrantPolls = 10000;
constexpr u32 kG104DataRegister = 0x0000u;
constexpr u32 kG104ControlRegister = 0x0018u;
constexpr u32 kFlop = 0x103Cu;

void WriteRegister(HWA_ADAPTER_STRUCTURE* adapter, u32 offset, u32 value) {
    (void)HwaWriteMacRegister32(adapter, offset, value);
}

// Chip deselected, data-out low, clock low: the idle state of the lines.
void IdleSerialLines(HWA_ADAPTER_HANDLE handle) {
    _HwaSerialFlashSetChipSelect(handle, 1);
    _HwaSerialFlashWriteDataBit(handle, 0);
    _HwaSerialFlashLowerClock(handle);
}

} // namespace

void _HwaKeltoSetSerialFlashRegisters(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    flash.ControlRegister = 0;
    flash.ClockBit = 0;
    flash.ChipSelectBit = 0;
    flash.DataRegister = 0;
    flash.DataOutBit = 0;
    flash.DataInBit = 0;
    flash.DataInShift = 0;
    flash.PreAccessHook = NULL;
    flash.PostAccessHook = NULL;
    if (mac == 7) {
        flash.ControlRegister = kG104ControlRegister;
        flash.ClockBit = 0x40;
        flash.ChipSelectBit = 0x80;
        flash.DataRegister = kG104DataRegister;
        flash.DataOutBit = 0x80000;
        flash.DataInBit = 0x40000;
        flash.DataInShift = 18;
    } else {
        const u32 lines = mac == 68 || mac == 70 ? 0x1201Cu : kFla;
        flash.ControlRegister = lines;
        flash.ClockBit = 0x01;
        flash.ChipSelectBit = 0x02;
        flash.DataRegister = lines;
        flash.DataOutBit = 0x04;
        flash.DataInBit = 0x08;
        flash.DataInShift = 3;
    }
    flash.PreAccessHook = _HwaKeltoSerialFlashPreAccess;
    flash.PostAccessHook = _HwaKeltoSerialFlashPostAccess;
}

void _HwaKeltoSetFlswRegisters(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    flash.SwSequencingControlRegister = 0;
    flash.SwSequencingDataRegister = 0;
    flash.SwSequencingCountRegister = 0;
    if (mac == 68 || mac == 70) {
        flash.SwSequencingControlRegister = 0x12048;
        flash.SwSequencingDataRegister = 0x1204C;
        flash.SwSequencingCountRegister = 0x12050;
    }
}

void _HwaKeltoSerialFlashPreAccess(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (_HwaKeltoGetLibraryMacType(adapter) == 7) {
        IdleSerialLines(handle);
        const u32 data = ReadRegister(adapter, kG104DataRegister);
        const u32 control = ReadRegister(adapter, kG104ControlRegister);
        WriteRegister(adapter, kG104DataRegister, (data & ~(1u << 22)) | (1u << 23));
        WriteRegister(adapter, kG104ControlRegister, control | (1u << 10) | (1u << 11));
        WriteRegister(adapter, kG104ControlRegister, ReadRegister(adapter, kG104ControlRegister) | (1u << 4));
        return;
    }
    const u32 lines = adapter->FlashInfo.ControlRegister;
    WriteRegister(adapter, lines, ReadRegister(adapter, lines) | kFlashRequest);
    // The access goes on whether or not the grant comes.
    for (u32 poll = 0; poll < kFlashGrantPolls; poll++) {
        const u32 value = ReadRegister(adapter, lines);
        HwaDelayMicroseconds(100);
        if ((value & kFlashGrant) != 0) {
            break;
        }
    }
    IdleSerialLines(handle);
}

void _HwaKeltoSerialFlashPostAccess(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (_HwaKeltoGetLibraryMacType(adapter) == 7) {
        IdleSerialLines(handle);
        WriteRegister(adapter, kG104ControlRegister,
                      ReadRegister(adapter, kG104ControlRegister) & ~(1u << 4));
        const u32 data = ReadRegister(adapter, kG104DataRegister);
        const u32 control = ReadRegister(adapter, kG104ControlRegister);
        WriteRegister(adapter, kG104DataRegister, data & ~(1u << 23));
        WriteRegister(adapter, kG104ControlRegister, control & ~((1u << 10) | (1u << 11)));
        return;
    }
    const u32 lines = adapter->FlashInfo.ControlRegister;
    WriteRegister(adapter, lines, ReadRegister(adapter, lines) & ~kFlashRequest);
}

HWA_STATUS _HwaKeltoBindProtectedFlash(HWA_ADAPTER_STRUCTURE* adapter) {
    u16 id = 0xFAFA;
    HWA_FLASH_PART* part = NULL;
    const BOOLEAN found = _HwaFindFlashPart(&id, &part);
    u32 size = part != NULL ? part->Size : 0;
    if (found && part != NULL && part->Size == 0) {
        adapter->FlashInfo.FlashId = 0xFAFA;
        size = k64KB << ((ReadRegister(adapter, kFla) >> 17) & 0x7u);
    }
    if (part != NULL) {
        (void)_HwaSetFlashPartInfo(adapter, part, size);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSetFlashOpcodesInRegisterSet(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(0x90200,
                        "Entering _HwaKeltoSetFlashOpcodesInRegisterSet - programming FLOP register\n");
    const HWA_FLASH_PART& part = adapter->FlashInfo.BoundPart;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    const u32 sectorErase = part.SmallEraseOpcode;
    const u32 deviceErase = part.ChipEraseOpcode;
    u32 value = 0;
    if (mac >= 60) {
        value = sectorErase << 8 | deviceErase;
        WriteRegister(adapter, kFlop, value);
    } else if (mac == 30 || mac == 31) {
        const u32 small4K = part.SmallSector == 4096 ? 1u : 0u;
        const u32 bit18 = (part.Id >> 8) != 0xBF ? 1u : 0u;
        value = bit18 << 18 | small4K << 16 | sectorErase << 8 | deviceErase;
        WriteRegister(adapter, kFlop, value);
    }
    HwaMaskedDebugPrint(kMaskFlash, "Wrote 0x%08X to FLOP offset 0x%08X register\n", value, kFlop);
    return HWA_SUCCESS;
}
