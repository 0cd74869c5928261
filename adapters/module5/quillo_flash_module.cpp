// NVM modules through the firmware (quillo_flash_module.h).
#include "quillo_flash_module.h"

#include <cstring>

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_eeprom.h"
#include "quillo_flash.h"
#include "quillo_flash_layout.h"
#include "quillo_fw.h"
#include "quillo_i.h"
#include "quillo_nvm_own.h"
#include "shared/quillo_adminq.h"
#include "shared/quillo_aq_nvm.h"
#include "shared/quillo_regs.h"

namespace {

// The FPA lookup's starting value: a number without a pointer word.
constexpr u32 kNoFpa = 35;
constexpr u8 kRoUpdateWritePointer = 1;
// The firmware starts its reset a moment after the new EMP image's writer lets the NVM go: how long the
// engine looks for that start before it waits for the reset's end.
constexpr u32 kEmpResetStartPolls = 100;
constexpr u32 kEmpResetStartPollMs = 10;
// The whole-flash read reports progress at these offsets.
constexpr u32 kImageProgressStep = 10000;

constexpr u32 kErrorMessages = HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS;
constexpr u32 kEmpMessages = HWA_DEBUG_FLASH | HWA_DEBUG_START_STOP_RESET;

const char* TextOf(HWA_STATUS status) {
    const char* text = HwaGetStatusText(status);
    return text != NULL ? text : "";
}

// The module pointer byte of a command: 0 for the shadow RAM (flat addressing), 1 for the read-only
// update module in a write, else the module's pointer word.
HWA_STATUS CommandPointer(HWA_ADAPTER_HANDLE handle, u32 module, BOOLEAN write, u8* pointer) {
    if (module == QUILLO_MODULE_SHADOW_RAM) {
        *pointer = 0;
        return HWA_SUCCESS;
    }
    if (write && module == QUILLO_MODULE_RO_UPDATE) {
        *pointer = kRoUpdateWritePointer;
        return HWA_SUCCESS;
    }
    return HwaGetFlashModulePointerOffset(handle, module, pointer);
}

// The pointer byte of the FPA that holds the module: the firmware erases by it and names it in a write's
// completion.
HWA_STATUS FpaPointer(HWA_ADAPTER_HANDLE handle, u32 module, u8* pointer) {
    u32 fpa = kNoFpa;
    const HWA_STATUS status = _HwaQuilloGetFlashModuleFpa(handle, module, &fpa);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HwaGetFlashModulePointerOffset(handle, fpa, pointer);
}

// A sibling of the module in its area (another module the same FPA holds, not one the module's own
// pointer word also names) whose bytes the module's place overlaps. A module that fills its whole area is
// the area under another name (the firmware image, which the firmware modules all name): it overlaps none,
// and none overlaps it.
bool OverlapsSibling(HWA_ADAPTER_HANDLE handle, u32 module, u32 fpa, u32 place, u32 size, u32 area,
                     u32 areaSize) {
    if (place == area && size == areaSize) {
        return false;
    }
    u8 own = 0;
    const bool ownKnown = HwaGetFlashModulePointerOffset(handle, module, &own) == HWA_SUCCESS;
    for (u32 i = 0; i < _HwaQuilloModuleMapRows; i++) {
        const QUILLO_NVM_MODULE_POINTER_MAP& row = _HwaQuilloModuleMap[i];
        const u32 sibling = row.Module;
        // The map's own FPA columns first: whether a module of another area is supported can hang on a
        // read of this very area (the firmware version in the EMP image).
        if (sibling == module || (row.Fpa[0] != fpa && row.Fpa[1] != fpa)) {
            continue;
        }
        u32 siblingFpa = kNoFpa;
        if (!HwaIsFlashModuleSupported(handle, sibling) ||
            _HwaQuilloGetFlashModuleFpa(handle, sibling, &siblingFpa) != HWA_SUCCESS || siblingFpa != fpa) {
            continue;
        }
        u8 word = 0;
        if (ownKnown && HwaGetFlashModulePointerOffset(handle, sibling, &word) == HWA_SUCCESS && word == own) {
            continue; // the same module under another number
        }
        // A sibling the device does not lay out holds no bytes.
        u32 at = 0;
        u32 bytes = 0;
        if (HwaGetFlashModuleOffset(handle, sibling, &at) != HWA_SUCCESS ||
            HwaGetFlashModuleSize(handle, sibling, &bytes) != HWA_SUCCESS || bytes == 0 ||
            (at == area && bytes == areaSize)) {
            continue;
        }
        if ((u64)place < (u64)at + bytes && (u64)at < (u64)place + size) {
            HwaMaskedDebugPrint(kErrorMessages, "Error: module %d overlaps module %d of its area (FPA %d).\n",
                                (int)module, (int)sibling, (int)fpa);
            return true;
        }
    }
    return false;
}

// Where the device's pointer word puts the module, checked before anything is read, erased or written: the
// firmware goes wherever the word says, so a word at 0 or into the shadow RAM's banks, or past the flash,
// would have it read or write what another part of the NVM holds. A module of an area must lie inside it and
// clear of the area's other modules: the firmware erases the area by its own words, so a module outside it
// (or one whose area has no place) would be written over another module's bytes, and read as the module it
// would hand over another's.
HWA_STATUS CheckModulePlace(HWA_ADAPTER_HANDLE handle, u32 module, u32 size) {
    if (module == QUILLO_MODULE_SHADOW_RAM || module == QUILLO_MODULE_RO_UPDATE) {
        return HWA_SUCCESS; // the valid bank itself, or kept apart from the flash
    }
    const u32 flash = _HwaQuilloFlashBytes(handle);
    auto outside = [flash](u32 place, u32 bytes) {
        return place < QUILLO_NVM_BANK1_OFFSET + QUILLO_NVM_BANK_BYTES ||
               (flash != 0 && (u64)place + bytes > flash);
    };
    u32 place = 0;
    if (HwaGetFlashModuleOffset(handle, module, &place) != HWA_SUCCESS || outside(place, size)) {
        HwaMaskedDebugPrint(kErrorMessages, "Error: module %d lies outside the flash's modules.\n", (int)module);
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    u32 fpa = kNoFpa;
    if (_HwaQuilloGetFlashModuleFpa(handle, module, &fpa) != HWA_SUCCESS || fpa == kNoFpa || fpa == module) {
        return HWA_SUCCESS; // an area of its own
    }
    u32 area = 0;
    u32 areaSize = 0;
    if (HwaGetFlashModuleOffset(handle, fpa, &area) != HWA_SUCCESS ||
        HwaGetFlashModuleSize(handle, fpa, &areaSize) != HWA_SUCCESS || outside(area, areaSize) ||
        place < area || (u64)place + size > (u64)area + areaSize) {
        HwaMaskedDebugPrint(kErrorMessages, "Error: module %d lies outside its area (FPA %d).\n", (int)module,
                            (int)fpa);
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    if (OverlapsSibling(handle, module, fpa, place, size, area, areaSize)) {
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    return HWA_SUCCESS;
}

// Write ownership for an erase or a write: a caller that holds it already keeps it afterwards (*taken
// FALSE); otherwise it is taken here and given back by GiveBackWriteOwnership.
HWA_STATUS TakeWriteOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN* taken) {
    *taken = FALSE;
    if (_HwaQuilloCallerHoldsWriteOwnership(handle)) {
        return HWA_SUCCESS;
    }
    const HWA_STATUS status = HwaAcquireFlashOwnership(handle, TRUE);
    *taken = status == HWA_SUCCESS;
    return status;
}

// The operation's result with what TakeWriteOwnership took given back: a refused release fails it.
HWA_STATUS GiveBackWriteOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN taken, HWA_STATUS status) {
    return taken ? _HwaQuilloGiveBackAfterWrite(handle, status) : status;
}

void EmptyReceiveQueue(HWA_ADAPTER_HANDLE handle) {
    (void)_HwaQuilloWaitForAqEvent(handle, 0, 0, NULL, 0);
}

// One read command of a module read, sent again while the firmware answers busy. An ownership the caller
// holds serves the read; otherwise read ownership is taken around each attempt, so that a long read does
// not keep other agents from the flash.
HWA_STATUS ReadChunk(HWA_ADAPTER_HANDLE handle, u8 pointer, u32 offset, u16 length, u8* out, BOOLEAN last) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    const BOOLEAN held = adapter->FlashInfo.ReadOwnershipHeld || adapter->FlashInfo.WriteOwnershipHeld;
    HWA_STATUS status = HWA_FLASH_READ_FAILED;
    u32 waited = 0;
    for (;;) {
        if (!held && HwaAcquireFlashOwnership(handle, FALSE) != HWA_SUCCESS) {
            status = HWA_RESOURCE_UNAVAILABLE;
            break;
        }
        const quillo_status_code result =
            quillo_aq_read_nvm(&head->hw, pointer, offset, length, out, last, NULL);
        if (!held) {
            (void)HwaReleaseFlashOwnership(handle);
        }
        if (result == QUILLO_STATUS_OK) {
            status = HWA_SUCCESS;
            break;
        }
        if (result != QUILLO_STATUS_BUSY || waited >= HWA_QUILLO_MODULE_BUSY_LIMIT_MS) {
            status = HWA_FLASH_READ_FAILED;
            break;
        }
        HwaDelayMilliseconds(HWA_QUILLO_MODULE_BUSY_RETRY_MS);
        waited += HWA_QUILLO_MODULE_BUSY_RETRY_MS;
    }
    if (waited != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Device was busy for %d ms.\n", (int)waited);
    }
    return status;
}

// A module read with the Tools queue held: the range checked against the module, the flash offset found,
// the buffer prefilled with 0xFF and read chunk by chunk.
HWA_STATUS ReadModuleHeld(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer, u32 length) {
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashModuleSize(handle, module, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (offset >= size) {
        return HWA_PARAMETER_INVALID;
    }
    if (size - offset < length) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Requested Offset+BufferSize overlaps module size.\n");
        return HWA_PARAMETER_INVALID;
    }
    status = CheckModulePlace(handle, module, size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u8 pointer = 0;
    if (module == QUILLO_MODULE_SHADOW_RAM) {
        u32 bank = 0;
        status = HwaGetFlashModuleOffset(handle, QUILLO_MODULE_SHADOW_RAM, &bank);
        offset += bank;
    } else {
        status = HwaGetFlashModulePointerOffset(handle, module, &pointer);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    std::memset(buffer, 0xFF, length);
    // The first chunk ends at the next 4 KB boundary of the flash offset, every later one is 4 KB or what
    // is left.
    u32 done = 0;
    while (done < length) {
        const u32 toBoundary = HWA_QUILLO_MODULE_CHUNK_BYTES - offset % HWA_QUILLO_MODULE_CHUNK_BYTES;
        const u32 chunk = length - done < toBoundary ? length - done : toBoundary;
        const BOOLEAN last = done + chunk == length;
        status = ReadChunk(handle, pointer, offset, (u16)chunk, buffer + done, last);
        if (status != HWA_SUCCESS) {
            return status;
        }
        offset += chunk;
        done += chunk;
    }
    return HWA_SUCCESS;
}

// Whether less than the refresh margin is left of the NVM resource's grant. A deadline already passed
// counts as nothing left: the firmware has taken the resource back, and the next chunk needs it afresh.
BOOLEAN NvmGrantRunningOut(HWA_ADAPTER_HANDLE handle) {
    return _HwaQuilloNvmGrantLeftUs(handle) < (s64)HWA_QUILLO_NVM_REFRESH_US;
}

// One update command of a module write with its busy retries and grant refreshes; then its completion.
HWA_STATUS WriteChunk(HWA_ADAPTER_HANDLE handle, u32 module, u8 pointer, u8 fpaPointer, u32 offset,
                      u16 length, u8* data, BOOLEAN last, u32 preservation) {
    quillo_hw* hw = &_HwaQuilloHeadOf(handle)->hw;
    quillo_status_code result = QUILLO_STATUS_BUSY;
    BOOLEAN retaken = TRUE;
    u32 waited = 0;
    for (;;) {
        if (NvmGrantRunningOut(handle)) {
            // A release refused while the grant runs would leave the old grant to run out mid-write.
            if (HwaReleaseFlashOwnership(handle) != HWA_SUCCESS || HwaAcquireFlashOwnership(handle, TRUE) != HWA_SUCCESS) {
                retaken = FALSE;
                break;
            }
        }
        EmptyReceiveQueue(handle);
        result = quillo_aq_update_nvm(hw, pointer, offset, length, data, last, (u8)preservation, NULL);
        if (result != QUILLO_STATUS_BUSY || waited >= HWA_QUILLO_MODULE_BUSY_LIMIT_MS) {
            break;
        }
        HwaDelayMilliseconds(HWA_QUILLO_MODULE_BUSY_RETRY_MS);
        waited += HWA_QUILLO_MODULE_BUSY_RETRY_MS;
    }
    if (waited != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Device was busy for %d ms while updating module.\n",
                            (int)waited);
    }
    if (!retaken) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Can't reacquire NVM semaphore for NVM update.\n");
        return HWA_FLASH_WRITE_FAILED;
    }
    if (result == QUILLO_STATUS_AQ_CRITICAL) {
        return HWA_ADMIN_QUEUE_CRITICAL_ERROR;
    }
    if (result != QUILLO_STATUS_OK) {
        return HWA_FLASH_WRITE_FAILED;
    }
    if (_HwaQuilloWaitForUpdateNvmCompletion(handle, module, fpaPointer, offset, length) != HWA_SUCCESS) {
        return HWA_TIMEOUT_ERROR;
    }
    return HWA_SUCCESS;
}

// After a new EMP image the firmware resets itself: the admin queue it knew is gone. Wait for the reset,
// start the queue again, give the Tools queue back to the `references` its users hold, and start the
// adapter.
HWA_STATUS RestartAfterEmpImage(HWA_ADAPTER_HANDLE handle, s32 references) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    HwaMaskedDebugPrint(kEmpMessages, "EMP Image Update: EMPR reset start\n");
    // The reset took the firmware's NVM resource with it.
    adapter->FlashInfo.ReadOwnershipHeld = 0;
    adapter->FlashInfo.WriteOwnershipHeld = 0;
    // The wait for the reset's end takes a reset not begun yet for one already over; the queue started
    // again then would be lost to the reset a moment later. Look for the start first (a reset that came
    // and went before the first look only costs this wait).
    for (u32 poll = 0; poll < kEmpResetStartPolls; poll++) {
        if ((_HwaReadMacReg(handle, QUILLO_GLGEN_RSTAT) & QUILLO_RSTAT_IN_PROGRESS) != 0) {
            break;
        }
        HwaDelayMilliseconds(kEmpResetStartPollMs);
    }
    if (_HwaQuilloWaitForEmpResetDone(handle) != HWA_SUCCESS) {
        return HWA_ADAPTER_RESET_FAILED;
    }
    HWA_QUILLO_ACCESS_STATE& access = iface->head.access;
    const BOOLEAN driverless = HwaIsDriverlessMode();
    if (!driverless && HwaShutdownAdminQ(handle) != HWA_SUCCESS) {
        return HWA_ADAPTER_RESET_FAILED;
    }
    iface->head.hw.adapter_stopped = 0;
    if (access.AdminQueueInitialised && !driverless &&
        HwaInitializeAdminQ(handle, iface->head.hw.aq.num_arq_entries) != HWA_SUCCESS) {
        return HWA_ADAPTER_RESET_FAILED;
    }
    if (references > 0) {
        if (_HwaQuilloAcquireToolsAq(handle, TRUE) != HWA_SUCCESS) {
            return HWA_ADAPTER_RESET_FAILED;
        }
        access.ToolsAqReferences = references;
    }
    iface->CurrentTxQueue = 0;
    iface->CurrentRxQueue = 0;
    (void)_HwaResetTransmitBuffers(adapter);
    // The adapter counts as started again (its stopped flag is clear), so the start has nothing to do; a
    // table without the start operation is no failure of the update.
    if (adapter->Functions.StartAdapter == NULL) {
        return HWA_SUCCESS;
    }
    return HwaStartAdapter(handle);
}

// The chunks of a module write, with write ownership held around them all.
HWA_STATUS WriteModuleChunks(HWA_ADAPTER_HANDLE handle, u32 module, u32 preservation, u8* buffer,
                             u32 length) {
    u8 pointer = 0;
    u8 fpaPointer = 0;
    if (CommandPointer(handle, module, TRUE, &pointer) != HWA_SUCCESS ||
        FpaPointer(handle, module, &fpaPointer) != HWA_SUCCESS) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    BOOLEAN taken = FALSE;
    if (TakeWriteOwnership(handle, &taken) != HWA_SUCCESS) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 offset = 0; offset < length && status == HWA_SUCCESS; offset += HWA_QUILLO_MODULE_CHUNK_BYTES) {
        const u32 left = length - offset;
        const u32 chunk = left < HWA_QUILLO_MODULE_CHUNK_BYTES ? left : HWA_QUILLO_MODULE_CHUNK_BYTES;
        status = WriteChunk(handle, module, pointer, fpaPointer, offset, (u16)chunk, buffer + offset,
                            offset + chunk == length, preservation);
    }
    if (module == QUILLO_MODULE_EMP_IMAGE) {
        HwaMaskedDebugPrint(kEmpMessages, "EMP Image Update: EMPR reset start\n");
    }
    // A refresh that failed gave the ownership up already. A new EMP image takes effect only when the NVM
    // is let go, so a caller's ownership goes with it (the firmware's reset would end it anyway).
    const BOOLEAN giveBack = taken || module == QUILLO_MODULE_EMP_IMAGE;
    return GiveBackWriteOwnership(handle, giveBack && _HwaAdapterOf(handle)->FlashInfo.WriteOwnershipHeld,
                                  status);
}

} // namespace

// ---- reads -----------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer,
                                     u32 length) {
    if (_HwaQuilloHeadOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (buffer == NULL || !HwaIsFlashModuleSupported(handle, module)) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == QUILLO_MODULE_RO_UPDATE) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Read of RO Update Module from Flash not supported.\n");
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    const HWA_STATUS tools = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (tools != HWA_SUCCESS) {
        return tools;
    }
    const HWA_STATUS status = ReadModuleHeld(handle, module, offset, buffer, length);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: _HwaQuilloReadFlashModule returned %x\n", status);
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    return status;
}

HWA_STATUS _HwaQuilloReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                    HWA_PROGRESS_CALLBACK progress) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    const HWA_STATUS sized = HwaGetFlashSize(handle, &size);
    if (sized != HWA_SUCCESS) {
        return sized;
    }
    if (buffer == NULL || *length < size) {
        *length = size;
        return HWA_NOT_ENOUGH_SPACE;
    }
    if (adapter->FlashInfo.MappedWindow == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "FLASH mem-mapped read failed - it seems the FLASH in not MM.\n");
        return HWA_FLASH_READ_FAILED;
    }
    if (_HwaQuilloIsFlashBusy(handle, 0, 0)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "FLASH mem-mapped read failed - it seems the FLASH is busy.\n");
        return HWA_FLASH_READ_FAILED;
    }
    u8* out = static_cast<u8*>(buffer);
    for (u32 offset = 0; offset < size; offset += sizeof(u32)) {
        if (progress != NULL && offset % kImageProgressStep == 0) {
            progress((u64)offset * 100 / size);
        }
        u32 value = 0;
        const HWA_STATUS status = HwaReadFlash32(handle, offset, &value);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Read flash failed.\n", status);
            return status;
        }
        // The flash is a byte array: the dword's least significant byte is the one at the lowest offset.
        for (u32 i = 0; i < sizeof(u32) && offset + i < size; i++) {
            out[offset + i] = (u8)(value >> (8 * i));
        }
    }
    // The image is the flash's bytes, however much room the caller gave.
    *length = size;
    return HWA_SUCCESS;
}

// ---- erase and write -------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloEraseFlashModule(HWA_ADAPTER_HANDLE handle, u32 module) {
    if (_HwaQuilloHeadOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = HWA_PARAMETER_INVALID;
    u8 fpaPointer = 0;
    if (module != QUILLO_MODULE_SHADOW_RAM && HwaIsFlashModuleSupported(handle, module)) {
        status = FpaPointer(handle, module, &fpaPointer);
    }
    if (status == HWA_SUCCESS) {
        BOOLEAN taken = FALSE;
        status = TakeWriteOwnership(handle, &taken);
        if (status == HWA_SUCCESS) {
            EmptyReceiveQueue(handle);
            const quillo_status_code sent =
                quillo_aq_erase_nvm(&_HwaQuilloHeadOf(handle)->hw, fpaPointer, 0, 0xFFFF, TRUE, NULL);
            status = sent == QUILLO_STATUS_OK
                         ? _HwaQuilloWaitForAqEvent(handle, QUILLO_AQC_NVM_ERASE,
                                                    HWA_QUILLO_MODULE_ERASE_WAIT_MS, NULL, 0)
                         : HWA_FLASH_ERASE_FAILED;
            status = GiveBackWriteOwnership(handle, taken, status);
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: _HwaQuilloEraseFlashModule returned %x\n", status);
        return HWA_FLASH_ERASE_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloWriteFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 preservation, u8* buffer,
                                      u32* length) {
    if (_HwaQuilloHeadOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (buffer == NULL || length == NULL || *length == 0) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    u32 size = 0;
    if (!HwaIsFlashModuleSupported(handle, module)) {
        status = HWA_WRONG_MODULE_FOR_DEVICE;
    } else if (HwaGetFlashModuleSize(handle, module, &size) != HWA_SUCCESS) {
        status = HWA_FLASH_DOES_NOT_EXIST;
    } else if (size < *length) {
        status = HWA_FLASH_IMAGE_BAD;
    } else {
        // The Tools queue's users as they are before the write's own ownership: the firmware may reset
        // as the ownership is given back, before the queue could count that reference off. A caller's
        // write ownership ends with a new EMP image, and its reference with it.
        s32 references = _HwaQuilloHeadOf(handle)->access.ToolsAqReferences;
        if (module == QUILLO_MODULE_EMP_IMAGE && _HwaAdapterOf(handle)->FlashInfo.WriteOwnershipHeld &&
            references > 0) {
            references--;
        }
        status = WriteModuleChunks(handle, module, preservation, buffer, *length);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: _HwaQuilloWriteFlashModule returned %x\n", status);
        } else if (module == QUILLO_MODULE_EMP_IMAGE) {
            status = RestartAfterEmpImage(handle, references);
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMessages, "Function %s returned error 0x%X - %s\n",
                            "_HwaQuilloWriteFlashModule", status, TextOf(status));
    }
    return status;
}

HWA_STATUS _HwaQuilloUpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer,
                                       u32 length) {
    return _HwaQuilloUpdateFlashModuleEx(handle, module, HWA_QUILLO_PRESERVE_FULL, offset, buffer, length);
}

HWA_STATUS _HwaQuilloUpdateFlashModuleEx(HWA_ADAPTER_HANDLE handle, u32 module, u32 preservation, u32 offset,
                                         u8* buffer, u32 length) {
    static const char kName[] = "_HwaQuilloUpdateFlashModuleEx";
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", kName);
    if (_HwaQuilloHeadOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Nothing to write is refused before the erase could wipe the module.
    if (module == QUILLO_MODULE_SHADOW_RAM || buffer == NULL || length == 0) {
        return HWA_PARAMETER_INVALID;
    }
    if (!HwaIsFlashModuleSupported(handle, module)) {
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    if (module == QUILLO_MODULE_RO_UPDATE && offset != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Error - Partial update of RO Update Module not supported\n",
                            kName);
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    if (_HwaQuilloAcquireToolsAq(handle, TRUE) != HWA_SUCCESS) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    u8* merged = NULL;
    u32 size = 0;
    HWA_STATUS status = HWA_SUCCESS;
    if (HwaGetFlashModuleSize(handle, module, &size) != HWA_SUCCESS) {
        status = HWA_FLASH_DOES_NOT_EXIST;
    } else if (offset >= size || length > size - offset) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "%s: Error - Requested Offset+BufferSize overlaps module size 0x%X\n", kName,
                            size);
        status = HWA_FLASH_IMAGE_BAD;
    }
    if (status == HWA_SUCCESS) {
        status = CheckModulePlace(handle, module, size);
    }
    u8* data = buffer;
    u32 written = length;
    if (status == HWA_SUCCESS && offset != 0) {
        // A part of a module: the firmware erases whole FPAs, so the rest of the module is read first and
        // written back around the caller's bytes.
        merged = static_cast<u8*>(HwaAllocateMemory(size, __FILE__, __LINE__));
        if (merged == NULL) {
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            std::memset(merged, 0xFF, size);
            if (_HwaQuilloReadFlashModule(handle, module, 0, merged, size) != HWA_SUCCESS) {
                status = HWA_FLASH_READ_FAILED;
            } else {
                std::memcpy(merged + offset, buffer, length);
                data = merged;
                written = size;
            }
        }
    }
    if (status == HWA_SUCCESS && _HwaQuilloEraseFlashModule(handle, module) != HWA_SUCCESS) {
        status = HWA_FLASH_ERASE_FAILED;
    }
    if (status == HWA_SUCCESS &&
        _HwaQuilloWriteFlashModule(handle, module, preservation, data, &written) != HWA_SUCCESS) {
        status = HWA_FLASH_WRITE_FAILED;
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMessages, "%s: Error 0x%X - %s. NVM Module (%d) update failed.\n", kName,
                            status, TextOf(status), (int)module);
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    if (merged != NULL) {
        HwaFreeMemory(merged, __FILE__, __LINE__);
    }
    return status;
}
