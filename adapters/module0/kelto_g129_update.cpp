// Module reads and updates, modules inside a combined image, and combined-image writes of the g129 and
// g131 parts.
//
// A new firmware never overwrites the running one: it is written into the free area, and the device
// authenticates it there and adopts it (firmware-update register). The MAC address is saved before and
// written back only after a successful authentication, since the update reloads the NVM. A combined
// image is written option ROM first (g129), then the firmware into a free area placed so that it cannot
// overlap the running firmware, then the pointer words, and the shadow-RAM portion last.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_g129_flash.h"
#include "kelto_i.h"
#include "shared/vesk_g129.h"
#include "shared/vesk_regs.h"

namespace {

const char kFile[] = "kelto_g129_update.cpp";

constexpr u32 kMacAddressBytes = 6;
constexpr u32 kAuthenticationPollMs = 200;
constexpr u32 kAuthenticationLimitMs = 5000;
constexpr u32 kMinimumComboImageBytes = 0x2000;
constexpr u32 kProgressOptionRom = 30;
constexpr u32 kProgressFirmware = 40;
constexpr u32 kProgressFirmwareAndOptionRom = 70;

void Report(HWA_PROGRESS_CALLBACK progress, u32 percent) {
    if (progress != NULL) {
        progress(percent);
    }
}

HWA_STATUS ReadModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer, u32 length,
                      const HWA_KELTO_MODULE_MAP& map, const char* name) {
    HWA_STATUS status = HWA_PARAMETER_INVALID;
    u32 size = 0;
    do {
        if (buffer == NULL || !map.IsSupported(handle, module)) {
            break;
        }
        if (map.GetSize(handle, module, &size) != HWA_SUCCESS || offset >= size) {
            break;
        }
        std::memset(buffer, 0xFF, length);
        u32 readLength = length;
        if (size - offset < length) {
            readLength = size - offset;
            HwaMaskedDebugPrint(
                HWA_DEBUG_FLASH,
                "Warning: Requested Offset+BufferSize overlaps module size.\nRead size reduced to %d\n",
                (int)readLength);
        }
        u32 moduleOffset = 0;
        status = map.GetOffset(handle, module, &moduleOffset);
        if (status != HWA_SUCCESS) {
            break;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Requested to read Module=%d of size=0x%X from offset=0x%X\n",
                            (int)module, (unsigned)size, (unsigned)moduleOffset);
        u32 flashSize = 0;
        const u64 start = (u64)moduleOffset + offset;
        if (HwaGetFlashSize(handle, &flashSize) != HWA_SUCCESS || start + readLength > flashSize) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Requested read region overlaps flash size!\n");
            status = HWA_PARAMETER_INVALID;
            break;
        }
        status = HwaAcquireFlashOwnership(handle, FALSE);
        if (status != HWA_SUCCESS) {
            break;
        }
        u32 done = 0;
        while (status == HWA_SUCCESS && readLength - done >= 4) {
            u32 value = 0;
            if (HwaReadFlash32(handle, (u32)start + done, &value) != HWA_SUCCESS) {
                status = HWA_FLASH_READ_FAILED;
                break;
            }
            buffer[done] = (u8)value;
            buffer[done + 1] = (u8)(value >> 8);
            buffer[done + 2] = (u8)(value >> 16);
            buffer[done + 3] = (u8)(value >> 24);
            done += 4;
        }
        while (status == HWA_SUCCESS && done < readLength) {
            if (HwaReadFlash8(handle, (u32)start + done, &buffer[done]) != HWA_SUCCESS) {
                status = HWA_FLASH_READ_FAILED;
                break;
            }
            done++;
        }
        (void)HwaReleaseFlashOwnership(handle);
    } while (false);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: %s returned %x\n", name, (unsigned)status);
    }
    return status;
}

HWA_STATUS UpdateModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32 length,
                        const HWA_KELTO_MODULE_MAP& map, const char* name) {
    HWA_STATUS status = HWA_SUCCESS;
    u8* buffer = NULL;
    do {
        if (!map.IsSupported(handle, module)) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Flash module not supported.\n");
            status = HWA_PARAMETER_INVALID;
            break;
        }
        if (data == NULL || length == 0) {
            status = HWA_PARAMETER_INVALID;
            break;
        }
        u32 writeLength = length;
        if (offset == 0) {
            buffer = static_cast<u8*>(HwaAllocateMemory(length, kFile, __LINE__));
            if (buffer == NULL) {
                status = HWA_RESOURCE_ALLOCATION_FAILED;
                break;
            }
            std::memcpy(buffer, data, length);
        } else {
            u32 size = 0;
            status = map.GetSize(handle, module, &size);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error reading module size.\n");
                break;
            }
            if (offset >= length) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Requested Offset is bigger than BufferSize.\n");
                status = HWA_PARAMETER_INVALID;
                break;
            }
            const u64 end = (u64)offset + length;
            if (end > 0xFFFFFFFFull) {
                status = HWA_PARAMETER_INVALID;
                break;
            }
            const u32 bufferSize = size > end ? size : (u32)end;
            buffer = static_cast<u8*>(HwaAllocateMemory(bufferSize, kFile, __LINE__));
            if (buffer == NULL) {
                status = HWA_RESOURCE_ALLOCATION_FAILED;
                break;
            }
            std::memset(buffer, 0xFF, bufferSize);
            status = map.ReadModule(handle, module, 0, buffer, size);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error reading module %d.\n", (int)module);
                break;
            }
            std::memcpy(buffer + offset, data, length);
            // The module's head up to the end of the caller's data, so that the data is written too, and
            // on to the end of that flash sector: the write erases whole sectors, and the module bytes
            // behind the caller's data in the last one would otherwise be lost.
            const u64 sectorEnd = (end + HWA_KELTO_FLASH_SECTOR_BYTES - 1) / HWA_KELTO_FLASH_SECTOR_BYTES *
                                  HWA_KELTO_FLASH_SECTOR_BYTES;
            writeLength = (u32)(sectorEnd < bufferSize ? sectorEnd : bufferSize);
            // A firmware goes into the free area, which the device then authenticates whole: the part
            // behind the caller's data must be there too, or a sound firmware would be rejected.
            if (module == HWA_KELTO_MODULE_FIRMWARE) {
                writeLength = bufferSize;
            }
        }
        // A new firmware goes to the free area; the device moves it into place.
        const u32 target = module == HWA_KELTO_MODULE_FIRMWARE ? HWA_KELTO_MODULE_FREE_AREA : module;
        u32 flashOffset = 0;
        status = map.GetOffset(handle, target, &flashOffset);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not get flash module offset.\n");
            break;
        }
        // Where the module lies and how large it is come from the device's pointer and size words: the
        // bytes written must fit the area they give, and that area must end inside the flash.
        u32 areaSize = 0;
        u32 flashSize = 0;
        status = map.GetSize(handle, target, &areaSize);
        if (status == HWA_SUCCESS) {
            status = HwaGetFlashSize(handle, &flashSize);
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error reading module size.\n");
            break;
        }
        if (writeLength > areaSize || (u64)flashOffset + areaSize > flashSize) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                "Error: module %d area 0x%x+0x%x cannot take 0x%x bytes in a flash of 0x%x.\n",
                                (int)target, (unsigned)flashOffset, (unsigned)areaSize, (unsigned)writeLength,
                                (unsigned)flashSize);
            status = HWA_SHADOW_RAM_POINTERS_CORRUPTED;
            break;
        }
        status = _HwaG129WriteFlashModule(handle, module, flashOffset, buffer, &writeLength);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error writing module %d.\n", (int)module);
        } else {
            // Flash cycles sent to a device that stopped answering went nowhere.
            status = _HwaDeviceAnswers(handle);
        }
    } while (false);
    HwaFreeMemory(buffer, kFile, __LINE__);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: %s returned %x\n", name, (unsigned)status);
    }
    return status;
}

// The authenticated firmware update: new image into the free area, then the device's check.
HWA_STATUS WriteFirmwareModule(HWA_ADAPTER_HANDLE handle, u32 offset, u8* data, u32 length) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Upgrading EMP Image - redirecting writes to 1st free area\n");
    if ((_HwaReadMacReg(handle, VESK_FW_UPDATE_G129) & VESK_FW_UPDATE_DONE) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Previous FW update not succeeded.\n");
        return HWA_FIRMWARE_AUTHENTICATION_FAILED;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Previous FW update succeeded.\n");
    // A dump still running (the commit of an earlier checksum update that gave up waiting for it) ends
    // on its own: it is given the time the shared code gives a dump before this update counts it busy.
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(_HwaAdapterOf(handle));
    if (iface != NULL) {
        vesk_hw* hw = &iface->Hw;
        (void)(hw->mac.type == vesk_g131 ? vesk_pool_flash_update_done_g131(hw)
                                         : vesk_pool_flash_update_done_g129(hw));
    }
    if ((_HwaReadMacReg(handle, VESK_EEC) & VESK_EEC_FLASH_UPDATE_DONE) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Previous EEPROM dump not succeeded.\n");
        // Nothing is written while the device still commits its shadow RAM: say so rather than succeed.
        return HWA_FLASH_BUSY;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Previous EEPROM dump succeeded.\n");
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Storing current MAC address.\n");
    u8 address[kMacAddressBytes] = {};
    HWA_STATUS status = HwaReadMacAddressFromEeprom(handle, 0, address);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Cannot read MAC address!\n");
        return status;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Writing new image to free area\n");
    status = HwaWriteFlashRegion(handle, data, length, offset, NULL);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Writing flash region failed.\n");
        return status;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Triggering the update\n");
    // A trigger that never reached the device leaves bit 29 set from the last update: waiting for it
    // would report the old update's outcome as this one's.
    u32 control = 0;
    status = HwaReadMacRegister32(handle, VESK_FW_UPDATE_G129, &control);
    if (status == HWA_SUCCESS) {
        status = HwaWriteMacRegister32(handle, VESK_FW_UPDATE_G129,
                                       (control | VESK_FW_UPDATE_START) & ~VESK_FW_UPDATE_DONE);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Triggering the update failed.\n");
        return status;
    }
    HwaDelayMilliseconds(kAuthenticationPollMs);
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Waiting for authentication\n");
    u32 value = 0;
    bool finished = false;
    for (u32 waited = 0; waited < kAuthenticationLimitMs; waited += kAuthenticationPollMs) {
        value = _HwaReadMacReg(handle, VESK_FW_UPDATE_G129);
        if ((value & VESK_FW_UPDATE_DONE) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "FW Image authentication finished.\n");
            finished = true;
            break;
        }
        HwaDelayMilliseconds(kAuthenticationPollMs);
    }
    if (!finished) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "FW authentication timeout.\n");
        return HWA_FIRMWARE_AUTHENTICATION_TIMEOUT;
    }
    if ((value & VESK_FW_UPDATE_REJECTED) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Bad FW image!\n");
        return HWA_FLASH_IMAGE_AUTHENTICATION_FAILED;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "FW image authenticated.\n");
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Reverting MAC Address\n");
    status = HwaWriteMacAddressToEeprom(handle, 0, address);
    if (status == HWA_SUCCESS) {
        status = HwaUpdateAllEepromChecksums(handle);
    }
    return status;
}

HWA_STATUS GetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                   u8** moduleData, u32* moduleSize, const HWA_KELTO_MODULE_MAP& map,
                                   bool g131, const char* name) {
    HWA_STATUS status = HWA_SUCCESS;
    do {
        if (image == NULL || moduleData == NULL || !map.IsSupported(handle, module)) {
            status = HWA_PARAMETER_INVALID;
            break;
        }
        *moduleData = NULL;
        u32 size = 0;
        status = map.GetSizeFromBuffer(handle, module, image, length, &size);
        if (status != HWA_SUCCESS) {
            break;
        }
        u32 offset = 0;
        const bool fromFlash =
            module == HWA_KELTO_MODULE_OPTION_ROM || (g131 && module == HWA_KELTO_MODULE_FIRMWARE);
        if (module == HWA_KELTO_MODULE_SHADOW_RAM && length < kMinimumComboImageBytes) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Given image is too small!\n");
            status = HWA_FLASH_IMAGE_BAD;
            break;
        }
        if (fromFlash) {
            status = map.GetOffset(handle, module, &offset);
            if (status != HWA_SUCCESS) {
                break;
            }
            // The image's own firmware pointer says whether it has an option ROM at all.
            const u16 firmwarePointer = length >= 2 * HWA_KELTO_NVM_FW_POINTER + 2
                                            ? (u16)(image[2 * HWA_KELTO_NVM_FW_POINTER] |
                                                    (image[2 * HWA_KELTO_NVM_FW_POINTER + 1] << 8))
                                            : 0;
            if (firmwarePointer == HWA_KELTO_NO_OPTION_ROM_FW_POINTER) {
                status = HWA_FLASH_REGION_EMPTY;
                break;
            }
        } else {
            status = map.GetOffsetFromBuffer(handle, module, image, length, &offset);
            if (status != HWA_SUCCESS) {
                break;
            }
        }
        if ((u64)offset + size > length) {
            if (moduleSize != NULL) {
                *moduleSize = 0;
            }
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                "Corrupted image detected!\nModuleOffset + ModuleSize exceeds buffer size\n");
            status = HWA_FLASH_IMAGE_BAD;
            break;
        }
        *moduleData = image + offset;
        if (moduleSize != NULL) {
            *moduleSize = size;
        }
    } while (false);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: %s returned %x\n", name, (unsigned)status);
    }
    return status;
}

HWA_STATUS WritePointerWord(HWA_ADAPTER_HANDLE handle, u32 word, u32 value, const char* failure) {
    const HWA_STATUS status = HwaWriteEeprom16(handle, word, (u16)value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s", failure);
    }
    return status;
}

u16 SectorPointer(u32 offset) {
    return (u16)((offset >> 12) | HWA_KELTO_NVM_POINTER_IN_SECTORS);
}

// The firmware steps of a protected write: place the free area where the new firmware cannot overlap
// the running one, write the firmware there (the device authenticates and adopts it), and leave the
// free area where the old firmware was.
HWA_STATUS WriteFirmwareFromImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                  const HWA_KELTO_MODULE_MAP& map) {
    u8* firmware = NULL;
    u32 firmwareLength = 0;
    HWA_STATUS status = map.GetModuleFromComboImage(handle, HWA_KELTO_MODULE_FIRMWARE, image, length,
                                                    &firmware, &firmwareLength);
    if (status == HWA_FLASH_REGION_EMPTY) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Warning: Empty module pointer %x\n", HWA_KELTO_MODULE_FIRMWARE);
        return HWA_SUCCESS;
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Problem getting module %x from combo image\n",
                            HWA_KELTO_MODULE_FIRMWARE);
        return status;
    }
    u32 current = 0;
    status = map.GetOffset(handle, HWA_KELTO_MODULE_FIRMWARE, &current);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not get flash module offset.\n");
        return status;
    }
    u32 imageFirmware = 0;
    u32 imageFreeArea = 0;
    status = map.GetOffsetFromBuffer(handle, HWA_KELTO_MODULE_FIRMWARE, image, length, &imageFirmware);
    if (status == HWA_SUCCESS) {
        status = map.GetOffsetFromBuffer(handle, HWA_KELTO_MODULE_FREE_AREA, image, length, &imageFreeArea);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not get flash module offset from buffer.\n");
        return status;
    }
    const u32 low = imageFirmware < imageFreeArea ? imageFirmware : imageFreeArea;
    // The new pointers are written in 4 KB units: a place between two of them is a corrupted image, not
    // one to round into the module below it.
    if (low % HWA_KELTO_FLASH_SECTOR_BYTES != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not get flash module offset from buffer.\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }

    u32 newPointer = low;
    // The running firmware lies below the image's place or within the new firmware's reach: put the new
    // one past both.
    if ((s64)current - (s64)low < (s64)firmwareLength) {
        u32 freeAreaSize = 0;
        status = map.GetSize(handle, HWA_KELTO_MODULE_FIRMWARE, &freeAreaSize);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not get flash module size.\n");
            return status;
        }
        const u64 pastCurrent = (u64)freeAreaSize + current;
        const u64 pastImage = (u64)firmwareLength + low;
        const u64 candidate = pastCurrent > pastImage ? pastCurrent : pastImage;
        u32 flashSize = 0;
        status = HwaGetFlashSize(handle, &flashSize);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not get correct flash size\n");
            return status;
        }
        u32 mdnsSize = 0;
        const u32 mdnsByte = 2 * HWA_KELTO_FW_MDNS_SIZE_WORD;
        const u16 mdnsWord =
            firmwareLength >= mdnsByte + 2 ? (u16)(firmware[mdnsByte] | (firmware[mdnsByte + 1] << 8)) : 0;
        if (mdnsWord == 0 || mdnsWord == 0xFFFF) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "mDNS size is incorrect\n");
        } else {
            mdnsSize = mdnsWord;
        }
        if (candidate + firmwareLength + mdnsSize > flashSize) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash device too small\n");
            return HWA_FLASH_TOO_SMALL;
        }
        newPointer = (u32)candidate;
    }
    u16 previousFreeArea = 0;
    status = HwaReadEeprom16(handle, HWA_KELTO_NVM_FPA_POINTER, &previousFreeArea);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "New FW pointer: %x\n", (unsigned)newPointer);
    status = WritePointerWord(handle, HWA_KELTO_NVM_FPA_POINTER, SectorPointer(newPointer),
                              "New FPA pointer write failed.\n");
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The image's own shadow RAM follows: the firmware goes in without the check a lone module update has.
    status = UpdateModule(handle, HWA_KELTO_MODULE_FIRMWARE, 0, firmware, firmwareLength, map,
                          &map == &_HwaG129ModuleMap ? "_HwaG129UpdateFlashModule" : "_HwaG131UpdateFlashModule");
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Problem updating module %x\n",
                            HWA_KELTO_MODULE_FIRMWARE);
        // The running firmware stays: so does its free-area pointer. Not after a time-out, though: the
        // device may still be checking the image at the new place.
        if (status != HWA_FIRMWARE_AUTHENTICATION_TIMEOUT) {
            (void)HwaWriteEeprom16(handle, HWA_KELTO_NVM_FPA_POINTER, previousFreeArea);
        }
        return status;
    }
    const u32 freeArea = low == newPointer ? low + firmwareLength : low;
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "New FPA pointer: %x\n", (unsigned)freeArea);
    status = WritePointerWord(handle, HWA_KELTO_NVM_FPA_POINTER, SectorPointer(freeArea),
                              "Writing FPA pointer failed.\n");
    if (status == HWA_SUCCESS) {
        status = WritePointerWord(handle, HWA_KELTO_NVM_FPA_SIZE, firmwareLength >> 12,
                                  "Writing new FPA size failed.\n");
    }
    return status;
}

// The shadow-RAM portion of a combined image, with the device's own pointers to the firmware and the
// free area.
HWA_STATUS WriteShadowRamFromImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                   const HWA_KELTO_MODULE_MAP& map) {
    u8* data = NULL;
    u32 size = 0;
    HWA_STATUS status =
        map.GetModuleFromComboImage(handle, HWA_KELTO_MODULE_SHADOW_RAM, image, length, &data, &size);
    if (status == HWA_FLASH_REGION_EMPTY) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Warning: Empty module pointer %x\n",
                            HWA_KELTO_MODULE_SHADOW_RAM);
        return status;
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Problem updating module %x\n",
                            HWA_KELTO_MODULE_SHADOW_RAM);
        return status;
    }
    const u32 words = size / 2;
    u16* wordImage = static_cast<u16*>(HwaAllocateMemory(words * 2 + 2, kFile, __LINE__));
    if (wordImage == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    for (u32 w = 0; w < words; w++) {
        wordImage[w] = (u16)(data[2 * w] | (data[2 * w + 1] << 8));
    }
    // The device's own pointers: the firmware pointer that the authenticated update has just moved to
    // the new firmware (the image's still names the image's place, often where the old firmware is
    // kept), and the free-area pointer and size the firmware steps have set.
    const u32 kept[] = {HWA_KELTO_NVM_FW_POINTER, HWA_KELTO_NVM_FPA_POINTER, HWA_KELTO_NVM_FPA_SIZE};
    for (u32 word : kept) {
        if (word < words && status == HWA_SUCCESS) {
            status = HwaReadEeprom16(handle, word, &wordImage[word]);
        }
    }
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM | HWA_DEBUG_FLASH,
                            "Writing EEPROM portion of shared flash image.\n");
        const BOOLEAN keep = (flags & HWA_FLASH_WRITE_MAC_ADDRESS) != 0 ? TRUE : FALSE;
        status = HwaWriteEepromImage(handle, wordImage, words, keep, NULL);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Problem updating module %x\n",
                                HWA_KELTO_MODULE_SHADOW_RAM);
        }
    }
    HwaFreeMemory(wordImage, kFile, __LINE__);
    return status;
}

HWA_STATUS WriteSharedFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                 HWA_PROGRESS_CALLBACK progress, bool g131) {
    const HWA_KELTO_MODULE_MAP& map = g131 ? _HwaG131ModuleMap : _HwaG129ModuleMap;
    HWA_STATUS status = g131 ? _HwaG131WriteProtectedFlashImageEx(handle, image, length, flags, progress)
                             : _HwaG129WriteProtectedFlashImageEx(handle, image, length, flags, progress);
    if (status == HWA_SUCCESS) {
        status = WriteShadowRamFromImage(handle, image, length, flags, map);
    }
    if (status == HWA_SUCCESS) {
        Report(progress, 100);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            g131 ? "Error: _HwaG131WriteSharedFlashImageEx returned %x\n"
                                 : "Error: _HwaG129WriteSharedFlashImageEx returned %x\n",
                            (unsigned)status);
    }
    return status;
}

} // namespace

// ---- module reads and updates
// ----------------------------------------------------------------------------------

HWA_STATUS _HwaG129ReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer,
                                   u32 length) {
    return ReadModule(handle, module, offset, buffer, length, _HwaG129ModuleMap, "_HwaG129ReadFlashModule");
}

HWA_STATUS _HwaG131ReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer,
                                   u32 length) {
    return ReadModule(handle, module, offset, buffer, length, _HwaG131ModuleMap, "_HwaG131ReadFlashModule");
}

namespace {

// A module update is no whole image. The device seals the shadow RAM with a fresh checksum when it
// accepts a new firmware, so a firmware update on an NVM whose checksum does not verify would pass a
// damaged NVM off as sound: it is refused before anything is written. (A whole image, which writes the
// shadow RAM too, may still mend such an NVM.)
HWA_STATUS UpdateModuleAlone(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32 length,
                             const HWA_KELTO_MODULE_MAP& map, const char* name) {
    if (module == HWA_KELTO_MODULE_FIRMWARE && map.IsSupported(handle, module)) {
        const HWA_STATUS verified = HwaVerifyEepromChecksum(handle);
        if (verified != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: the NVM does not verify; the firmware is not updated.\n");
            return verified;
        }
    }
    return UpdateModule(handle, module, offset, data, length, map, name);
}

} // namespace

HWA_STATUS _HwaG129UpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data,
                                     u32 length) {
    return UpdateModuleAlone(handle, module, offset, data, length, _HwaG129ModuleMap,
                             "_HwaG129UpdateFlashModule");
}

HWA_STATUS _HwaG131UpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data,
                                     u32 length) {
    return UpdateModuleAlone(handle, module, offset, data, length, _HwaG131ModuleMap,
                             "_HwaG131UpdateFlashModule");
}

HWA_STATUS _HwaG129WriteFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data,
                                    u32* length) {
    HWA_STATUS status = HWA_SUCCESS;
    if (data == NULL || length == NULL || !HwaIsFlashModuleSupported(handle, module)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash module not supported.\n");
        status = HWA_PARAMETER_INVALID;
    } else if (module != HWA_KELTO_MODULE_FIRMWARE) {
        status = HwaWriteFlashRegion(handle, data, *length, offset, NULL);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Writing flash region failed.\n");
        }
    } else {
        status = WriteFirmwareModule(handle, offset, data, *length);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: _HwaG129WriteFlashModule returned %x\n",
                            (unsigned)status);
    }
    return status;
}

// ---- combined images
// ---------------------------------------------------------------------------------------------

HWA_STATUS _HwaG129GetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                           u8** moduleData, u32* moduleSize) {
    return GetModuleFromComboImage(handle, module, image, length, moduleData, moduleSize, _HwaG129ModuleMap,
                                   false, "_HwaG129GetModuleFromComboImage");
}

HWA_STATUS _HwaG131GetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                           u8** moduleData, u32* moduleSize) {
    return GetModuleFromComboImage(handle, module, image, length, moduleData, moduleSize, _HwaG131ModuleMap,
                                   true, "_HwaG131GetModuleFromComboImage");
}

HWA_STATUS _HwaG129WriteProtectedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                              HWA_PROGRESS_CALLBACK progress) {
    const HWA_KELTO_MODULE_MAP& map = _HwaG129ModuleMap;
    HWA_STATUS status = HWA_SUCCESS;
    do {
        Report(progress, 0);
        bool optionRomDone = false;
        u8* optionRom = NULL;
        u32 optionRomLength = 0;
        if (!map.IsSupported(handle, HWA_KELTO_MODULE_OPTION_ROM) ||
            (flags & HWA_FLASH_WRITE_SKIP_MODULE_7) != 0) {
            optionRomDone = true;
            Report(progress, kProgressOptionRom);
        } else {
            status = map.GetModuleFromComboImage(handle, HWA_KELTO_MODULE_OPTION_ROM, image, length,
                                                 &optionRom, &optionRomLength);
            if (status == HWA_FLASH_REGION_EMPTY) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Warning: Empty module pointer %x\n",
                                    HWA_KELTO_MODULE_OPTION_ROM);
                optionRomDone = true;
                status = HWA_SUCCESS;
                Report(progress, kProgressOptionRom);
            } else if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Problem getting module %x from combo image\n",
                                    HWA_KELTO_MODULE_OPTION_ROM);
                break;
            }
        }
        if (!optionRomDone) {
            u32 flashOptionRomSize = 0;
            status = map.GetSize(handle, HWA_KELTO_MODULE_OPTION_ROM, &flashOptionRomSize);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Could not get module size: %x\n",
                                    HWA_KELTO_MODULE_OPTION_ROM);
                break;
            }
            // It fits where it is: write it now. Otherwise it waits until the firmware has moved.
            if (flashOptionRomSize >= optionRomLength) {
                status = map.UpdateModule(handle, HWA_KELTO_MODULE_OPTION_ROM, 0, optionRom, optionRomLength);
                if (status != HWA_SUCCESS) {
                    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Problem updating module %x\n",
                                        HWA_KELTO_MODULE_OPTION_ROM);
                    break;
                }
                Report(progress, kProgressOptionRom);
                optionRomDone = true;
            }
        }
        status = WriteFirmwareFromImage(handle, image, length, map);
        if (status != HWA_SUCCESS) {
            break;
        }
        Report(progress, kProgressFirmware + (optionRomDone ? kProgressOptionRom : 0));
        if (!optionRomDone) {
            status = map.UpdateModule(handle, HWA_KELTO_MODULE_OPTION_ROM, 0, optionRom, optionRomLength);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Problem updating module %x\n",
                                    HWA_KELTO_MODULE_OPTION_ROM);
                break;
            }
            Report(progress, kProgressFirmwareAndOptionRom);
        }
    } while (false);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: _HwaG129WriteProtectedFlashImageEx returned %x\n",
                            (unsigned)status);
    }
    return status;
}

HWA_STATUS _HwaG131WriteProtectedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                              HWA_PROGRESS_CALLBACK progress) {
    (void)flags;
    Report(progress, 0);
    const HWA_STATUS status = WriteFirmwareFromImage(handle, image, length, _HwaG131ModuleMap);
    if (status == HWA_SUCCESS) {
        Report(progress, kProgressFirmwareAndOptionRom);
    }
    return status;
}

HWA_STATUS _HwaG129WriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                           HWA_PROGRESS_CALLBACK progress) {
    return WriteSharedFlashImage(handle, image, length, flags, progress, false);
}

HWA_STATUS _HwaG131WriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                           HWA_PROGRESS_CALLBACK progress) {
    return WriteSharedFlashImage(handle, image, length, flags, progress, true);
}

HWA_STATUS _HwaKeltoSaveMacAddressToImage(HWA_ADAPTER_HANDLE handle, u8* image, BOOLEAN copy) {
    u8 address[kMacAddressBytes] = {};
    const HWA_STATUS status = HwaReadMacAddressFromEeprom(handle, 0, address);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH, "MAC Address cannot be saved\n");
        return status;
    }
    bool zeros = true;
    bool ones = true;
    for (u8 b : address) {
        zeros = zeros && b == 0;
        ones = ones && b == 0xFF;
    }
    if (zeros || ones) {
        return HWA_SUCCESS;
    }
    if (copy) {
        if (image == NULL) {
            return HWA_PARAMETER_INVALID;
        }
        std::memcpy(image, address, sizeof(address));
    }
    return HWA_SUCCESS;
}
