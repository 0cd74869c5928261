// Flash location, identification and the firmware's flash reads (quillo_flash.h).
#include "quillo_flash.h"

#include "device_api.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_mactypes.h"
#include "quillo_nvm_verify.h"
#include "quillo_pelm_flash.h"
#include "shared/quillo_aq_nvm.h"
#include "shared/quillo_regs.h"
#include "winlibraryos_i.h"

namespace {

constexpr u32 kFlashMessages = HWA_DEBUG_FLASH | HWA_DEBUG_INIT;
// The grant of the flash interface: polls, microseconds apart.
constexpr u32 kGrantPolls = 10;
constexpr u32 kGrantPollUs = 10;
// The sizes the base driver's flash is probed for, largest first.
constexpr u32 kProbedSizes[] = {0x800000, 0x400000, 0x200000};
// BAR size codes of the flash sizes the window can follow.
struct SizeCode {
    u32 bytes;
    u32 code;
};
constexpr SizeCode kSizeCodes[] = {{0x200000, 5}, {0x400000, 6}, {0x800000, 7}};

u32 MacOf(const HWA_ADAPTER_STRUCTURE* adapter) {
    return (u32)adapter->MacType;
}

BOOLEAN BlankNvm(const HWA_QUILLO_ADAPTER_HEAD* head) {
    return head != NULL && head->hw.nvm.blank_nvm_mode;
}

u32 BarSizeOf(u32 barControl) {
    return (1u << ((barControl & QUILLO_BAR_CONTROL_SIZE_MASK) >> QUILLO_BAR_CONTROL_SIZE_SHIFT)) *
           QUILLO_BAR_SIZE_UNIT;
}

// One read of `length` bytes at `address` through the firmware, little-endian, under NVM read ownership
// (the caller's when it holds one).
HWA_STATUS AqReadFlash(HWA_ADAPTER_HANDLE handle, u32 address, u16 length, u32* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const BOOLEAN held = adapter->FlashInfo.ReadOwnershipHeld;
    if (!held) {
        const HWA_STATUS owned = HwaAcquireFlashOwnership(handle, FALSE);
        if (owned != HWA_SUCCESS) {
            return owned;
        }
    }
    u8 bytes[4] = {0, 0, 0, 0};
    const quillo_status_code result = quillo_aq_read_nvm(&head->hw, 0, address, length, bytes, TRUE, NULL);
    HWA_STATUS status = HWA_SUCCESS;
    if (result == QUILLO_STATUS_AQ_CRITICAL) {
        status = HWA_ADMIN_QUEUE_CRITICAL_ERROR;
    } else if (result != QUILLO_STATUS_OK) {
        status = HWA_FLASH_READ_FAILED;
    } else {
        *value = (u32)bytes[0] | (u32)bytes[1] << 8 | (u32)bytes[2] << 16 | (u32)bytes[3] << 24;
    }
    if (!held) {
        (void)HwaReleaseFlashOwnership(handle);
    }
    return status;
}

template <class T> HWA_STATUS AqReadFlashAs(HWA_ADAPTER_HANDLE handle, u32 address, T* value) {
    u32 wide = 0;
    const HWA_STATUS status =
        value != NULL ? AqReadFlash(handle, address, sizeof(T), &wide) : HWA_PARAMETER_INVALID;
    if (status == HWA_SUCCESS) {
        *value = (T)wide;
    }
    return status;
}

// What the flash description says, once the window is mapped (or the base driver answers for the flash);
// `absent` otherwise.
template <class Out, class Hand>
HWA_STATUS FromFlashDescription(HWA_ADAPTER_HANDLE handle, Out* out, HWA_STATUS absent, Hand hand) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (out == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_FLASH_INFO& flash = adapter->FlashInfo;
    if ((flash.WindowPhysicalAddress != 0 && flash.MappedWindow != NULL) ||
        _HwaQuilloIsBaseDriverMode(handle)) {
        hand(flash, out);
        return HWA_SUCCESS;
    }
    return absent;
}

// A first-generation window larger than the part would show its end twice over: the BAR's flash size
// follows the part where a size code names it, and the window's address is worked out again.
void AlignWindowToPart(HWA_ADAPTER_HANDLE handle, u32 barSize) {
    const HWA_FLASH_INFO& flash = _HwaAdapterOf(handle)->FlashInfo;
    const SizeCode* match = NULL;
    for (const SizeCode& row : kSizeCodes) {
        if (row.bytes == flash.ChipSize) {
            match = &row;
        }
    }
    if (match == NULL) {
        HwaMaskedDebugPrint(kFlashMessages, "Incorrect flash size.\n");
        return;
    }
    (void)_HwaModifyMacReg(handle, QUILLO_PCI_BAR_CONTROL, QUILLO_BAR_CONTROL_SIZE_MASK,
                           match->code << QUILLO_BAR_CONTROL_SIZE_SHIFT);
    HwaMaskedDebugPrint(kFlashMessages,
                        "Physical Flash size (0x%08X) is smaller than BAR Flash size (0x%08X). Align BAR "
                        "flash size to physical flash size to avoid MMIO flash access issues.\n",
                        flash.ChipSize, barSize);
    _HwaQuilloStoreFlashAddress(handle);
}

} // namespace

// ---- the host's flash interface ---------------------------------------------------------------------------

BOOLEAN _HwaQuilloHostMayDriveFlash(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    return head != NULL && (head->hw.nvm.blank_nvm_mode || head->access.DebugFirmware);
}

u32 _HwaQuilloFlashBytes(HWA_ADAPTER_HANDLE handle) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return 0;
    }
    const HWA_FLASH_INFO& flash = adapter->FlashInfo;
    if (flash.ChipSize == 0 || flash.FlashSize == 0) {
        return flash.ChipSize != 0 ? flash.ChipSize : flash.FlashSize;
    }
    return flash.ChipSize < flash.FlashSize ? flash.ChipSize : flash.FlashSize;
}

HWA_STATUS _HwaQuilloAcquireFlashRegisterAccess(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaQuilloHostMayDriveFlash(handle)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    (void)_HwaModifyMacReg(handle, QUILLO_FLASH_ACCESS, 0, QUILLO_FLASH_ACCESS_REQUEST);
    for (u32 poll = 0; poll < kGrantPolls; poll++) {
        if ((_HwaReadMacReg(handle, QUILLO_FLASH_ACCESS) & QUILLO_FLASH_ACCESS_GRANT) != 0) {
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(kGrantPollUs);
    }
    // A request left standing would hand the interface to the host later, with nobody to give it back.
    (void)_HwaModifyMacReg(handle, QUILLO_FLASH_ACCESS, QUILLO_FLASH_ACCESS_REQUEST, 0);
    return HWA_RESOURCE_UNAVAILABLE;
}

HWA_STATUS _HwaQuilloReleaseFlashRegisterAccess(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaQuilloHostMayDriveFlash(handle)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    (void)_HwaModifyMacReg(handle, QUILLO_FLASH_ACCESS, QUILLO_FLASH_ACCESS_REQUEST, 0);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloSerialFlashPreAccess(HWA_ADAPTER_HANDLE handle) {
    // Without the grant the lines do not reach the part: the transaction is not started.
    const HWA_STATUS granted = _HwaQuilloAcquireFlashRegisterAccess(handle);
    if (granted != HWA_SUCCESS) {
        return granted;
    }
    _HwaSerialFlashSetChipSelect(handle, 1);
    _HwaSerialFlashWriteDataBit(handle, 0);
    _HwaSerialFlashLowerClock(handle);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloSerialFlashPostAccess(HWA_ADAPTER_HANDLE handle) {
    (void)_HwaQuilloReleaseFlashRegisterAccess(handle);
    return HWA_SUCCESS;
}

// ---- location, identification and mapping -----------------------------------------------------------------

void _HwaQuilloStoreFlashAddress(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaQuilloStoreFlashAddress");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return;
    }
    const u32 control = _HwaReadMacReg(handle, QUILLO_PCI_BAR_CONTROL);
    u64 physical = 0;
    if ((control & QUILLO_BAR_CONTROL_FLASH_EXPOSED) != 0) {
        const BOOLEAN high =
            (control & QUILLO_BAR_CONTROL_SIZE_MASK) >> QUILLO_BAR_CONTROL_SIZE_SHIFT ==
                QUILLO_BAR_CONTROL_SIZE_8M ||
            (control & QUILLO_BAR_CONTROL_PLACEMENT_MASK) == QUILLO_BAR_CONTROL_PLACEMENT_HIGH;
        physical = adapter->RegisterWindowPhysical +
                   (high ? QUILLO_FLASH_WINDOW_OFFSET_HIGH : QUILLO_FLASH_WINDOW_OFFSET);
        HwaMaskedDebugPrint(kFlashMessages, "Flash Physical Address: %08X'%08X\n", (u32)(physical >> 32),
                            (u32)physical);
    } else {
        HwaMaskedDebugPrint(kFlashMessages,
                            "Flash Physical Address: 00000000'00000000 - we are in Protected Flash "
                            "mode and Flash is not exposed via BAR0/1.\n");
    }
    adapter->FlashInfo.WindowPhysicalAddress = physical;
}

void _HwaQuilloSetupSerialFlashInterface(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return;
    }
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    flash.ControlRegister = QUILLO_FLASH_ACCESS;
    flash.ClockBit = QUILLO_FLASH_ACCESS_CLOCK;
    flash.ChipSelectBit = QUILLO_FLASH_ACCESS_CHIP_SELECT;
    flash.DataRegister = QUILLO_FLASH_ACCESS;
    flash.DataOutBit = QUILLO_FLASH_ACCESS_DATA_OUT;
    flash.DataInBit = QUILLO_FLASH_ACCESS_DATA_IN;
    flash.DataInShift = QUILLO_FLASH_ACCESS_DATA_IN_SHIFT;
    flash.PreAccessHook = _HwaQuilloSerialFlashPreAccess;
    flash.PostAccessHook = _HwaQuilloSerialFlashPostAccess;
}

HWA_STATUS _HwaQuilloBaseDriverGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (adapter->FlashInfo.FlashSize != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash size read from structure.\n");
        *size = adapter->FlashInfo.FlashSize;
        return HWA_SUCCESS;
    }
    for (u32 probe : kProbedSizes) {
        u8 byte = 0;
        if (_HwaQuilloBaseDriverOf(handle)->ReadFlash(handle, 0, probe - 1, &byte, sizeof byte) ==
            HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Read flash size is %d.\n", probe);
            adapter->FlashInfo.FlashSize = probe;
            *size = probe;
            return HWA_SUCCESS;
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error. Flash doesn't exist.\n");
    *size = 0;
    return HWA_FLASH_DOES_NOT_EXIST;
}

HWA_STATUS _HwaQuilloMapAndIdFlash(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaQuilloMapAndIdFlash");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    u64 physical = flash.WindowPhysicalAddress;
    if (flash.MappedWindow != NULL) {
        return HWA_SUCCESS;
    }
    const BOOLEAN baseDriver = _HwaQuilloIsBaseDriverMode(handle);
    const BOOLEAN forced =
        _HwaQuilloIsForcedBaseDriver(handle) || (baseDriver && adapter->ExclusiveResources);

    if (MacOf(adapter) == HWA_QUILLO_MAC_G2) {
        // The second generation's flash sits behind its SPI controller and is sized by a search through
        // it: the base driver's reads, or with a blank NVM the controller's own (with a firmware running,
        // the open sizes it through the firmware later; the size found so far stands until then).
        if (baseDriver) {
            (void)_HwaPelmBaseDriverDiscoverFlashSize(handle, &flash.ChipSize);
        } else if (BlankNvm(head)) {
            (void)_HwaPelmDiscoverFlashSize(handle, &flash.ChipSize);
        }
        flash.FlashSize = flash.ChipSize;
        flash.FlashId = HWA_QUILLO_FLASH_ID_FIRMWARE;
        flash.FamilyWord1 = HWA_QUILLO_FLASH_ID_FIRMWARE;
        HwaMaskedDebugPrint(kFlashMessages, "Flash ID: 0x%04X Size: 0x%08X; read using SPI controller.\n",
                            flash.FlashId, flash.FlashSize);
    } else if (forced) {
        flash.ChipSize = 0;
        (void)_HwaQuilloBaseDriverGetFlashSize(handle, &flash.ChipSize);
        flash.FlashSize = flash.ChipSize;
        flash.FlashId = HWA_QUILLO_FLASH_ID_FIRMWARE;
        flash.FamilyWord1 = HWA_QUILLO_FLASH_ID_FIRMWARE;
        HwaMaskedDebugPrint(kFlashMessages,
                            "Flash ID: 0x%04X (0x%04X) Size: 0x%08X; read using FLASHID register.\n",
                            flash.FlashId, flash.FamilyWord1, flash.FlashSize);
    } else if (BlankNvm(head)) {
        (void)_HwaIdentifySerialFlash(handle);
        flash.FlashSize = flash.ChipSize;
        HwaMaskedDebugPrint(kFlashMessages,
                            "Flash ID: 0x%04X Size: 0x%08X; read using the serial interface.\n",
                            flash.FlashId, flash.FlashSize);
    } else {
        const u32 raw = _HwaReadMacReg(handle, QUILLO_FLASHID) & QUILLO_FLASHID_MASK;
        u16 id = (u16)((raw & 0xFF) << 8 | raw >> 8);
        HWA_FLASH_PART* part = NULL;
        if (_HwaFindFlashPart(&id, &part)) {
            (void)_HwaSetFlashPartInfo(handle, part, part->Size);
        } else {
            id = HWA_FLASH_ID_GENERIC; // nothing bound: the size found so far stands
        }
        flash.FamilyWord1 = id;
        flash.FlashId = HWA_QUILLO_FLASH_ID_FIRMWARE;
        flash.FlashSize = flash.ChipSize;
        HwaMaskedDebugPrint(kFlashMessages,
                            "Flash ID: 0x%04X (0x%04X) Size: 0x%08X; read using FLASHID register.\n",
                            flash.FlashId, flash.FamilyWord1, flash.FlashSize);
    }

    const BOOLEAN forcedByFlags = _HwaQuilloIsForcedBaseDriver(handle);
    u32 barSize = 0;
    if (!forcedByFlags) {
        barSize = BarSizeOf(_HwaReadMacReg(handle, QUILLO_PCI_BAR_CONTROL));
        if (flash.ChipSize == 0 || flash.ChipSize > barSize) {
            if (flash.ChipSize == 0) {
                flash.ChipSize = barSize;
            }
            flash.FlashSize = barSize;
            HwaMaskedDebugPrint(
                kFlashMessages,
                "Physical Flash size is larger than NVM setting or we could not read the real Flash "
                "size - setting flash size to 0x%08X (Flash BAR size).\n",
                flash.FlashSize);
        }
    }

    if (physical == 0 || baseDriver) {
        HwaMaskedDebugPrint(
            kFlashMessages,
            baseDriver ? "Flash was not mapped, due to KZ driverless mode. Flash will be accessed via "
                         "OS driver.\n"
                       : "Flash was not mapped, as it is not exposed on BAR0/1.\n");
        return HWA_SUCCESS;
    }
    if (MacOf(adapter) == HWA_QUILLO_MAC_G1 && flash.ChipSize < barSize) {
        AlignWindowToPart(handle, barSize);
        physical = flash.WindowPhysicalAddress;
    }
    u32 length = flash.FlashSize;
    const HWA_STATUS status = HwaMmapAddress(&flash.MappedWindow, physical, &length);
    if (status != HWA_SUCCESS || flash.MappedWindow == NULL) {
        flash.MappedWindow = NULL;
        HwaMaskedDebugPrint(kFlashMessages, "ERROR: Flash mapping failed.\n");
        return status != HWA_SUCCESS ? status : HWA_IO_FAILURE;
    }
    HwaMaskedDebugPrint(kFlashMessages, "Flash was mapped.\n");
    return HWA_SUCCESS;
}

void _HwaQuilloResizeFlash(HWA_ADAPTER_HANDLE handle, u32 size) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || size == 0) {
        return;
    }
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    if (flash.MappedWindow != NULL) {
        (void)HwaUnmapAddress(flash.MappedWindow, flash.WindowPhysicalAddress, flash.FlashSize);
        flash.MappedWindow = NULL;
    }
    flash.ChipSize = size;
    flash.FlashSize = size;
    if (MacOf(adapter) == HWA_QUILLO_MAC_G1 && flash.WindowPhysicalAddress != 0) {
        // The first generation's window as at the first sizing: no wider than the BAR shows, and narrowed
        // to a smaller part.
        const u32 barSize = BarSizeOf(_HwaReadMacReg(handle, QUILLO_PCI_BAR_CONTROL));
        if (size > barSize) {
            flash.FlashSize = barSize;
        } else if (size < barSize) {
            AlignWindowToPart(handle, barSize);
        }
    }
    u32 granted = flash.FlashSize;
    if (flash.WindowPhysicalAddress != 0 &&
        HwaMmapAddress(&flash.MappedWindow, flash.WindowPhysicalAddress, &granted) == HWA_SUCCESS &&
        flash.MappedWindow != NULL) {
        // Reads through the window are bounded by the flash size: never past what was mapped.
        if (granted < flash.FlashSize) {
            flash.FlashSize = granted;
        }
    } else {
        flash.MappedWindow = NULL;
    }
}

HWA_STATUS _HwaQuilloAqDiscoverFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloAqDiscoverFlashSize");
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 found = 0;
    HWA_STATUS status = HWA_SUCCESS;
    // Halving steps: each read that answers moves up, each that fails moves down.
    for (u32 step = HWA_QUILLO_FLASH_SEARCH_STEP; step >= HWA_QUILLO_FLASH_SEARCH_GRAIN; step /= 2) {
        if (status == HWA_SUCCESS) {
            found += step;
        } else if (status == HWA_FLASH_READ_FAILED) {
            found -= step;
        } else {
            break;
        }
        u8 byte = 0;
        status = _HwaQuilloAqReadFlash8(handle, found, &byte);
    }
    if (status == HWA_SUCCESS) {
        found += HWA_QUILLO_FLASH_SEARCH_GRAIN;
    } else if (status == HWA_FLASH_READ_FAILED && found == HWA_QUILLO_FLASH_SEARCH_GRAIN) {
        found = 0;
    }
    *size = found;
    return status;
}

HWA_STATUS _HwaQuilloGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    return FromFlashDescription(handle, size, HWA_FLASH_DOES_NOT_EXIST,
                                [](const HWA_FLASH_INFO& flash, u32* out) { *out = flash.FlashSize; });
}

HWA_STATUS _HwaQuilloGetFlashId(HWA_ADAPTER_HANDLE handle, u16* id) {
    return FromFlashDescription(handle, id, HWA_FLASH_NOT_MAPPED,
                                [](const HWA_FLASH_INFO& flash, u16* out) { *out = flash.FlashId; });
}

HWA_STATUS _HwaQuilloGetFlashInfoStructure(HWA_ADAPTER_HANDLE handle, HWA_FLASH_INFO* info) {
    return FromFlashDescription(handle, info, HWA_FLASH_NOT_MAPPED,
                                [](const HWA_FLASH_INFO& flash, HWA_FLASH_INFO* out) { *out = flash; });
}

// ---- reads through the firmware ---------------------------------------------------------------------------

HWA_STATUS _HwaQuilloAqReadFlash32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value) {
    return AqReadFlashAs(handle, address, value);
}

HWA_STATUS _HwaQuilloAqReadFlash16(HWA_ADAPTER_HANDLE handle, u32 address, u16* value) {
    return AqReadFlashAs(handle, address, value);
}

HWA_STATUS _HwaQuilloAqReadFlash8(HWA_ADAPTER_HANDLE handle, u32 address, u8* value) {
    return AqReadFlashAs(handle, address, value);
}

// ---- the busy check and the serial flash's protection ----------------------------------------------------

namespace {

// The EMP's byte writer: polls for ready before a byte and for done after it.
constexpr u32 kEmpReadyPolls = 100;
constexpr u32 kEmpReadyPollUs = 5;
constexpr u32 kEmpDonePolls = 200;
constexpr u32 kEmpDonePollUs = 20;
// The serial flash's status-register bits that protect blocks, and the part's settle time after they clear.
constexpr u8 kSerialFlashProtection = 0xBC;
constexpr u32 kUnprotectSettleMs = 15;

BOOLEAN FlashBusyNow(HWA_ADAPTER_HANDLE handle, BOOLEAN behindSpi) {
    if (behindSpi) {
        return (_HwaReadMacReg(handle, QUILLO_SPI_COMMAND) & QUILLO_SPI_COMMAND_BUSY) != 0;
    }
    // FL_BUSY tells about the host's own erase or program only while its request is granted.
    constexpr u32 kHostBusy =
        QUILLO_FLASH_ACCESS_BUSY | QUILLO_FLASH_ACCESS_REQUEST | QUILLO_FLASH_ACCESS_GRANT;
    return (_HwaReadMacReg(handle, QUILLO_FLASH_ACCESS) & kHostBusy) == kHostBusy;
}

// The first generation's serial flash comes out of reset with its blocks protected; wider writes clear
// that first.
void UnprotectFirstGeneration(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter != NULL && MacOf(adapter) == HWA_QUILLO_MAC_G1) {
        _HwaQuilloUnprotectFlash(handle);
    }
}

// Writes the `width` bytes of `value` one at a time from the lowest address up, the least significant byte
// first or (bigEndian) last; the first failure ends it.
template <class Write>
HWA_STATUS WriteBytes(HWA_ADAPTER_HANDLE handle, u32 address, u32 value, u32 width, BOOLEAN bigEndian,
                      Write write) {
    // All of it on the flash before the first byte: a value across the end is not written in part.
    if ((u64)address + width > _HwaQuilloFlashBytes(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    UnprotectFirstGeneration(handle);
    for (u32 i = 0; i < width; i++) {
        const u32 shift = 8 * (bigEndian ? width - 1 - i : i);
        const HWA_STATUS status = write(handle, address + i, (u8)(value >> shift));
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

template <class T, class Read>
HWA_STATUS MemRead(HWA_ADAPTER_HANDLE handle, u32 address, T* value, Read read) {
    if (_HwaQuilloIsFlashBusy(handle, 0, 0)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "FLASH mem-mapped read failed - it seems the FLASH is busy.\n");
        return HWA_FLASH_READ_FAILED;
    }
    return read(handle, address, value);
}

template <class T, class Read>
HWA_STATUS SerialRead(HWA_ADAPTER_HANDLE handle, u32 address, T* value, Read read) {
    if (_HwaQuilloAcquireFlashRegisterAccess(handle) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "FLASH bit banging read failed - FLASH access was not granted.\n");
        return HWA_FLASH_READ_FAILED;
    }
    const HWA_STATUS status = read(handle, address, value);
    (void)_HwaQuilloReleaseFlashRegisterAccess(handle);
    return status;
}

} // namespace

BOOLEAN _HwaQuilloIsFlashBusy(HWA_ADAPTER_HANDLE handle, u32 timeoutMs, u32 intervalMs) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return TRUE;
    }
    const u32 timeout = timeoutMs != 0 ? timeoutMs : HWA_QUILLO_FLASH_BUSY_TIMEOUT_MS;
    const u32 interval = intervalMs != 0 ? intervalMs : HWA_QUILLO_FLASH_BUSY_STEP_MS;
    const BOOLEAN behindSpi = _HwaQuilloMacHas(MacOf(adapter), HWA_QUILLO_CAP_SPI_FLASH);
    BOOLEAN busy = FlashBusyNow(handle, behindSpi);
    for (u32 waited = 0; busy && waited < timeout; waited += interval) {
        HwaDelayMilliseconds(interval);
        busy = FlashBusyNow(handle, behindSpi);
    }
    return busy;
}

void _HwaQuilloUnprotectFlash(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return;
    }
    const HWA_FLASH_INFO& flash = adapter->FlashInfo;
    if (flash.PreAccessHook != NULL && flash.PreAccessHook(handle) != HWA_SUCCESS) {
        return; // no interface to the part: its status is not read, nothing is written on a guess
    }
    const u8 status = _HwaSerialFlashReadStatusRegister(handle);
    if (flash.PostAccessHook != NULL) {
        (void)flash.PostAccessHook(handle);
    }
    if ((status & kSerialFlashProtection) != 0) {
        (void)_HwaSerialFlashWriteStatusRegister(handle, TRUE);
        HwaDelayMilliseconds(kUnprotectSettleMs);
    }
}

// ---- reads through the window and the serial interface ---------------------------------------------------

HWA_STATUS _HwaQuilloMemReadFlash32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value) {
    return MemRead(handle, address, value, _HwaMemReadFlash32);
}

HWA_STATUS _HwaQuilloMemReadFlash16(HWA_ADAPTER_HANDLE handle, u32 address, u16* value) {
    return MemRead(handle, address, value, _HwaMemReadFlash16);
}

HWA_STATUS _HwaQuilloMemReadFlash8(HWA_ADAPTER_HANDLE handle, u32 address, u8* value) {
    return MemRead(handle, address, value, _HwaMemReadFlash8);
}

HWA_STATUS _HwaQuilloSerialReadFlash32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value) {
    return SerialRead(handle, address, value, _HwaSerialFlashRead32);
}

HWA_STATUS _HwaQuilloSerialReadFlash16(HWA_ADAPTER_HANDLE handle, u32 address, u16* value) {
    return SerialRead(handle, address, value, _HwaSerialFlashRead16);
}

HWA_STATUS _HwaQuilloSerialReadFlash8(HWA_ADAPTER_HANDLE handle, u32 address, u8* value) {
    return SerialRead(handle, address, value, _HwaSerialFlashRead8);
}

// ---- writes through the window and the EMP ---------------------------------------------------------------

HWA_STATUS _HwaQuilloMemWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 address, u8 value) {
    if (_HwaQuilloIsFlashBusy(handle, 0, 0)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "FLASH mem-mapped write failed - it seems the FLASH is busy.\n");
        return HWA_FLASH_WRITE_FAILED;
    }
    const HWA_STATUS status = _HwaMemWriteFlash8(handle, address, value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "8 bit FLASH mem-mapped write error on address 0x%x.", address);
    }
    return status;
}

HWA_STATUS _HwaQuilloMemWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 address, u16 value) {
    return WriteBytes(handle, address, value, sizeof value, FALSE, _HwaQuilloMemWriteFlash8);
}

HWA_STATUS _HwaQuilloMemWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 address, u32 value) {
    return WriteBytes(handle, address, value, sizeof value, FALSE, _HwaQuilloMemWriteFlash8);
}

HWA_STATUS _HwaQuilloEmpWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 address, u8 value) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The writer takes 24 address bits: a place past the flash would land on another byte of it.
    if (address >= _HwaQuilloFlashBytes(handle)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Offset out of flash size.\n");
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_RESOURCE_UNAVAILABLE;
    for (u32 poll = 0; poll < kEmpReadyPolls; poll++) {
        const u32 control = _HwaReadMacReg(handle, QUILLO_EMP_FLASH_CONTROL);
        if ((control & QUILLO_EMP_FLASH_DONE) != 0 && (control & QUILLO_EMP_FLASH_NOT_READY) == 0) {
            status = HWA_SUCCESS;
            break;
        }
        HwaDelayMicroseconds(kEmpReadyPollUs);
    }
    if (status == HWA_SUCCESS) {
        _HwaWriteMacReg(handle, QUILLO_EMP_FLASH_DATA, value);
        _HwaWriteMacReg(handle, QUILLO_EMP_FLASH_CONTROL,
                        (address & QUILLO_EMP_FLASH_ADDRESS_MASK) | QUILLO_EMP_FLASH_WRITE);
        status = HWA_FLASH_WRITE_FAILED;
        for (u32 poll = 0; poll < kEmpDonePolls; poll++) {
            HwaDelayMicroseconds(kEmpDonePollUs);
            if ((_HwaReadMacReg(handle, QUILLO_EMP_FLASH_CONTROL) & QUILLO_EMP_FLASH_DONE) != 0) {
                status = HWA_SUCCESS;
                break;
            }
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS,
                            "%s: ERROR 0x%X - failed to write flash at offset: 0x%X\n",
                            "_HwaQuilloEmpWriteFlash8", status, address);
    }
    return status;
}

HWA_STATUS _HwaQuilloEmpWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 address, u16 value) {
    return WriteBytes(handle, address, value, sizeof value, TRUE, _HwaQuilloEmpWriteFlash8);
}

HWA_STATUS _HwaQuilloEmpWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 address, u32 value) {
    return WriteBytes(handle, address, value, sizeof value, TRUE, _HwaQuilloEmpWriteFlash8);
}
