// NVM verify and the base-driver flash operations (quillo_nvm_verify.h).
#include "quillo_nvm_verify.h"

#include <cstring>

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_eeprom.h"
#include "quillo_flash.h"
#include "quillo_flash_layout.h"
#include "quillo_flash_module.h"
#include "quillo_flash_prog.h"
#include "quillo_flash_validate.h"
#include "quillo_fw.h"
#include "quillo_i.h"
#include "quillo_sr_image.h"
#include "shared/quillo_adminq.h"
#include "shared/quillo_aq_cmd.h"
#include "winlibraryos_i.h"

namespace {

// Verifies an NVM image module by module, and reads, erases and writes the flash through the base
// driver. Verification runs under the Tools admin queue, while the base-driver operations take no
// flash ownership and send their reads and erases through a retry helper. An update waits for the
// driver, checks the request, erases the module, writes it in sector-sized pieces and waits for
// completion, in that order, because the erase cannot be taken back. An NVM bank write leaves the
// reset level it needs in the adapter interface, and an EMP image write refreshes the firmware
// version kept in the shared code's hardware structure.
constexpr u32 kVerifiedFirst = 1;
constexpr u32 kVerifiedLast = 26;
// Modules 5 and 6 are verified only when the device's map version is at least 0x2011 or is exactly
// 0x1016. Version 0x2010 skips them, for example, though it is the higher number of the two
// exceptions' neighbours.
constexpr u32 kModuleOldMapFirst = 5;
constexpr u32 kModuleOldMapLast = 6;
constexpr u16 kModulesFiveSixMap = 0x2011;
constexpr u16 kModulesFiveSixOddMap = 0x1016;
// The driver's status record and its two request codes; the readiness waits.
constexpr u32 kStatusRecordBytes = 16;
constexpr u32 kStatusRecordCode = 8;
constexpr u32 kStatusRecordCode2 = 14;
// Timeouts are in milliseconds but poll intervals in microseconds: 4000 ms at 20000 us is about
// 200 polls, and 180000 ms at 100000 us about 1800. The short wait stands before an update and
// between its pieces, the long one after an erase or a whole write.
constexpr u32 kReadyWaitMs = 4000;
constexpr u32 kReadyWaitUs = 20000;
constexpr u32 kCompletionWaitMs = 180000;
constexpr u32 kCompletionWaitUs = 100000;
// Only a starting value: the erase uses the FPA type after its lookup has succeeded and replaced
// it.
constexpr u32 kEraseFpaStart = 35;
constexpr u32 kChunkFirst = 0;
constexpr u32 kChunkMiddle = 1;
constexpr u32 kChunkLast = 2;
constexpr u32 kEmpSettleMs = 5000;
constexpr u32 kRoUpdatePointer = 1;

// The base driver is used without a check, so callers must have validated the handle. Module
// pointer 0 is passed, and the callers here count the offset from the start of the flash.
HWA_STATUS ReadWhileBusy(HWA_ADAPTER_HANDLE handle, u32 offset, void* buffer, u32 length) {
    return _HwaQuilloBaseDriverRetry(
        [&] { return _HwaQuilloBaseDriverOf(handle)->ReadFlash(handle, 0, offset, buffer, length); });
}

// Shared body of the 8, 16 and 32-bit reads. The value is assembled in a local buffer and copied
// out only on success, so a failed read leaves the caller's variable as it was.
template <class T> HWA_STATUS BaseDriverRead(HWA_ADAPTER_HANDLE handle, u32 offset, T* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 flashSize = 0;
    // The sum is made in 64 bits so that an offset near the top of the 32-bit range cannot wrap
    // past the check. With offset 0xFFFFFFFE and four bytes, a 32-bit sum would be 2 and would
    // pass. An unknown flash size is refused in the same way as a bad offset.
    if (HwaGetFlashSize(handle, &flashSize) != HWA_SUCCESS || (u64)offset + sizeof(T) > flashSize) {
        return HWA_FLASH_INDEX_BAD;
    }
    u8 bytes[sizeof(T)] = {};
    HWA_STATUS status = HWA_SUCCESS;
    // A 16-bit value whose two bytes lie in different sectors is read as two single bytes, so
    // neither request crosses a sector boundary. This happens when the offset is the last byte of
    // a sector: the two quotients then differ by one.
    if (sizeof(T) == 2 &&
        offset / HWA_QUILLO_FLASH_SECTOR_BYTES != (offset + 1) / HWA_QUILLO_FLASH_SECTOR_BYTES) {
        status = ReadWhileBusy(handle, offset, &bytes[0], 1);
        if (status == HWA_SUCCESS) {
            // The index is written as sizeof(T) - 1, which is 1 here, because this branch is
            // compiled for the one-byte type too, where a fixed 1 would lie outside the array.
            status = ReadWhileBusy(handle, offset + 1, &bytes[sizeof(T) - 1], 1);
        }
    } else {
        status = ReadWhileBusy(handle, offset, bytes, sizeof(T));
    }
    if (status == HWA_SUCCESS) {
        std::memcpy(value, bytes, sizeof(T));
    }
    return status;
}

HWA_STATUS WaitForDriver(HWA_ADAPTER_HANDLE handle, u32 timeoutMs, u32 intervalUs) {
    return _HwaQuilloBaseDriverWaitForDriver(handle, timeoutMs, intervalUs);
}

// After a written NVM bank (module 14): the reset the new image needs, from the write-back of the update
// as the base driver keeps it. Unread, no reset is known.
void ReadResetLevel(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return;
    }
    // Cleared before anything can fail, so that the level of an earlier update is not taken for
    // this one's.
    iface->PostUpdateResetLevel = HWA_QUILLO_RESET_NONE;
    u8 writeBack[QUILLO_AQ_DESC_SIZE] = {};
    u16 total = sizeof(writeBack);
    if (_HwaQuilloBaseDriverGetDescriptor(handle, QUILLO_AQC_NVM_UPDATE,
                                          HWA_QUILLO_BASE_DRIVER_NVM_EVENT_MODE, writeBack,
                                          &total) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Can't read required reset level.\n");
        return;
    }
    // The level is decoded from the descriptor that the base driver kept for the NVM update
    // command, not from a new request to the firmware.
    iface->PostUpdateResetLevel = _HwaQuilloUpdateResetLevel(writeBack);
}

} // namespace

// ---- verify
// -------------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloVerifyNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, s32* failingModule,
                               u32* failingOffset, HWA_PROGRESS_CALLBACK progress) {
    // Once the Tools queue is taken, every path has to reach the release at the end. That is why
    // the loops below stop through the status and break instead of returning.
    HWA_STATUS status = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Error: Unable to acquire admin queue \n",
                            "_HwaQuilloVerifyNvm");
        return status;
    }
    u16 map = 0;
    // A failure here keeps both loops from running, as each tests the status first, and goes
    // straight to the release.
    status = _HwaQuilloGetNvmMapVersion(handle, &map, NULL, NULL, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to get NVM map version\n");
    }
    // Modules 1 to 26 give at most 26 entries, so the array cannot overflow. The list is completed
    // before the first verification because the progress percentage needs the final count.
    u32 listed[kVerifiedLast] = {};
    u32 count = 0;
    for (u32 module = kVerifiedFirst; module <= kVerifiedLast && status == HWA_SUCCESS; module++) {
        const bool oldMapModule = module >= kModuleOldMapFirst && module <= kModuleOldMapLast;
        if (oldMapModule && map < kModulesFiveSixMap && map != kModulesFiveSixOddMap) {
            continue;
        }
        if (_HwaQuilloIsFlashModuleSupported(handle, module)) {
            listed[count++] = module;
        }
    }
    for (u32 position = 0; position < count && status == HWA_SUCCESS; position++) {
        const u32 module = listed[position];
        // The metadata module counts only when adaptive NVM is in use: absent from both image and
        // device it is passed over, present in just one it makes the image bad, and present in
        // both it is verified like the others.
        if (module == QUILLO_MODULE_METADATA) {
            BOOLEAN imageHas = FALSE;
            BOOLEAN deviceHas = FALSE;
            status = _HwaQuilloIsAdaptiveNvmEnabled(handle, image, length, &imageHas, &deviceHas);
            if (status != HWA_SUCCESS) {
                break;
            }
            if (!imageHas && !deviceHas) {
                continue;
            }
            if (imageHas != deviceHas) {
                // The failing module number is not set on this path; it is reported only when the
                // verification of a module itself fails.
                status = HWA_FLASH_IMAGE_BAD;
                HwaMaskedDebugPrint(
                    HWA_DEBUG_FLASH,
                    "%s: Error 0x%X - Adaptive NVM is not supported in both Image and Flash\n",
                    "_HwaQuilloVerifyNvm", status);
                break;
            }
        }
        status = _HwaGenericVerifyNvmModule(handle, image, length, module, failingOffset, NULL);
        if (status != HWA_SUCCESS) {
            if (failingModule != NULL) {
                *failingModule = (s32)module;
            }
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Error 0x%X - module %d verification failed\n",
                                "_HwaQuilloVerifyNvm", status, module);
            break;
        }
        // Progress follows the position in the list, not the module number: with four listed
        // modules the calls give 25, 50, 75 and 100. A metadata module that was passed over makes
        // no call, but still counts in the total.
        if (progress != NULL) {
            progress((u64)(position + 1) * 100 / count);
        }
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    return status;
}

// ---- base-driver mode
// ---------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloBaseDriverReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    return BaseDriverRead(handle, offset, value);
}

HWA_STATUS _HwaQuilloBaseDriverReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    return BaseDriverRead(handle, offset, value);
}

HWA_STATUS _HwaQuilloBaseDriverReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return BaseDriverRead(handle, offset, value);
}

HWA_STATUS _HwaQuilloBaseDriverAcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write) {
    (void)handle;
    (void)write;
    return HWA_SUCCESS; // the driver arbitrates the flash itself
}

// Nothing was taken by the matching acquire, so there is nothing to give back and the pair can be
// called in any state.
HWA_STATUS _HwaQuilloBaseDriverReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_SUCCESS;
}

// The size is both input and output: the caller gives the room in its buffer, at least 16 bytes,
// and gets back the 16 bytes filled in. It stays unchanged on failure.
HWA_STATUS _HwaQuilloGetDriverStatus(HWA_ADAPTER_HANDLE handle, void* buffer, u32* size) {
    if (buffer == NULL || size == NULL || *size < kStatusRecordBytes) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = _HwaQuilloBaseDriverRetry([&] {
        return _HwaQuilloBaseDriverOf(handle)->ReadFlashEx(handle, kStatusRecordCode, kStatusRecordCode2, 0,
                                                           buffer, kStatusRecordBytes);
    });
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Reading driver status failed with error 0x%X.\n", status);
        // The driver's own error goes only to the debug output; callers see one I/O failure for
        // all of them.
        return HWA_IO_FAILURE;
    }
    *size = kStatusRecordBytes;
    return HWA_SUCCESS;
}

// Each lookup feeds the next step: the size gives the sector count, the module gives the FPA type,
// and that type gives the pointer byte sent with the erase. The first failing lookup ends the
// chain before the flash is touched.
HWA_STATUS _HwaQuilloBaseDriverEraseFlashModule(HWA_ADAPTER_HANDLE handle, u32 module) {
    HWA_STATUS status = HWA_SUCCESS;
    u32 size = 0;
    u32 fpa = kEraseFpaStart;
    u8 pointer = 0;
    if (!_HwaQuilloIsFlashModuleSupported(handle, module)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Flash Module %d is not supported by this device.\n",
                            module);
        status = HWA_WRONG_MODULE_FOR_DEVICE;
    } else if (_HwaQuilloGetFlashModuleSize(handle, module, &size) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Can not retrieve module size.\n");
        status = HWA_FLASH_DOES_NOT_EXIST;
    } else if (_HwaQuilloGetFlashModuleFpa(handle, module, &fpa) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Can not retrieve FPA type for specified module.\n");
        status = HWA_FLASH_DOES_NOT_EXIST;
    } else if (_HwaQuilloGetFlashModulePointerOffset(handle, fpa, &pointer) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Can not retrieve module pointer for specified FPA.\n");
        status = HWA_FLASH_DOES_NOT_EXIST;
    } else {
        // The erase request takes its length in sectors, not in bytes.
        status = _HwaQuilloBaseDriverRetry([&] {
            return _HwaQuilloBaseDriverOf(handle)->EraseFlashModule(handle, pointer,
                                                                    size / HWA_QUILLO_FLASH_SECTOR_BYTES);
        });
        if (status == HWA_SUCCESS) {
            // An accepted request does not mean a finished erase, so success is reported only
            // after the driver has become ready again.
            status = WaitForDriver(handle, kCompletionWaitMs, kCompletionWaitUs);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Timeout waiting for erase completion.\n");
            }
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Can not erase FPA.\n");
        // The precise codes set above are replaced by this one, and only the debug messages tell
        // the causes apart.
        return HWA_FLASH_ERASE_FAILED;
    }
    return HWA_SUCCESS;
}

namespace {

// The module write's own refusals, and the module's pointer byte when it may be written.
HWA_STATUS CheckModuleWrite(HWA_ADAPTER_HANDLE handle, u32 module, BOOLEAN partial, const u8* buffer,
                            u32 size, u8* pointer) {
    if (module == QUILLO_MODULE_SHADOW_RAM || buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 moduleSize = 0;
    *pointer = kRoUpdatePointer;
    if (!_HwaQuilloIsFlashModuleSupported(handle, module)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Flash Module %d is not supported by this device.\n",
                            module);
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    // The partial flag matters to this check for the RO update module alone; other modules go on
    // to the size test whatever it says.
    if (module == QUILLO_MODULE_RO_UPDATE && partial) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "Error: Partial write of RO Update Module to Flash not supported.\n");
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    if (_HwaQuilloGetFlashModuleSize(handle, module, &moduleSize) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Can not retrieve module size.\n");
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    // The buffer must match the module's size exactly, neither shorter nor longer, even when the
    // partial flag is set.
    if (size != moduleSize) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_FLASH,
            "Error: Data buffer wrong size or buffer doesn't exist, buffer address %X buffer size: "
            "%X, module size %X.\n",
            0u, size, moduleSize);
        return HWA_FLASH_IMAGE_BAD;
    }
    // The RO update module keeps the fixed pointer byte set above, and the lookup is made for the
    // other modules only.
    if (module != QUILLO_MODULE_RO_UPDATE &&
        HwaGetFlashModulePointerOffset(handle, module, pointer) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Can not get module pointer.\n");
        return HWA_RESOURCE_UNAVAILABLE;
    }
    return HWA_SUCCESS;
}

} // namespace

// Writes a module that has already been erased; callers wanting the erase use the update
// operation. A refusal by the check skips the loop and the completion steps and falls through to
// the final error message.
HWA_STATUS _HwaQuilloBaseDriverWriteFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 preservation,
                                                BOOLEAN partial, u8* buffer, u32 size) {
    u8 pointer = 0;
    HWA_STATUS status = CheckModuleWrite(handle, module, partial, buffer, size, &pointer);
    // The parameter refusal returns at once, without the error message that the other refusals get
    // at the end.
    if (status == HWA_PARAMETER_INVALID) {
        return status;
    }
    // Preservation values other than partial and full are turned into none, so an unknown number
    // is not passed to the driver.
    const u32 level = preservation == HWA_QUILLO_PRESERVE_PARTIAL || preservation == HWA_QUILLO_PRESERVE_FULL
                          ? preservation
                          : HWA_QUILLO_PRESERVE_NONE;
    // One request carries at most one sector. A module of two and a half sectors goes out as a
    // full first piece, a full middle piece and a half-sized last piece. The loop condition also
    // ends the write after the first failure.
    for (u32 offset = 0; offset < size && status == HWA_SUCCESS; offset += HWA_QUILLO_FLASH_SECTOR_BYTES) {
        const u32 piece =
            size - offset < HWA_QUILLO_FLASH_SECTOR_BYTES ? size - offset : HWA_QUILLO_FLASH_SECTOR_BYTES;
        const bool last = offset + piece >= size;
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Write offset: 0x%X, data size %d.\n", offset, piece);
        const u32 chunk = offset == 0 ? kChunkFirst : last ? kChunkLast : kChunkMiddle;
        status = _HwaQuilloBaseDriverWriteFlashWhileBusy(handle, chunk, level, pointer, offset,
                                                         buffer + offset, piece);
        if (status != HWA_SUCCESS) {
            (void)_HwaQuilloBaseDriverEndFlashWrite(handle, module);
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Can not write Flash %d, offset: %d.\n", module,
                                offset);
            status = HWA_FLASH_WRITE_FAILED;
        } else if (!last) {
            // The driver must be ready before it gets the next piece. The last piece is left out
            // because the longer completion wait follows the loop.
            status = WaitForDriver(handle, kReadyWaitMs, kReadyWaitUs);
            if (status != HWA_SUCCESS) {
                status = HWA_FLASH_WRITE_FAILED;
            }
        }
    }
    if (status == HWA_SUCCESS) {
        if (module == QUILLO_MODULE_EMP_IMAGE) {
            // A written EMP image is followed by a wait for the EMP reset. If its end cannot be
            // observed, a fixed pause of five seconds takes its place, and the write is not failed
            // for it.
            if (_HwaQuilloWaitForEmpResetDone(handle) != HWA_SUCCESS) {
                HwaDelayMilliseconds(kEmpSettleMs);
            } else {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "EMP reset is finished.\n");
            }
        }
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Waiting for update module 0x%X completion.\n", module);
        status = WaitForDriver(handle, kCompletionWaitMs, kCompletionWaitUs);
        // A timeout keeps its own code so that a caller can tell it from a write the driver
        // reported as failed. For the EMP image both are replaced further down.
        if (status == HWA_TIMEOUT_ERROR) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Waiting for completion timeout.\n");
        } else if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                "Error: Can't finish waiting for completion - error 0x%X occus.\n", status);
            status = HWA_FLASH_WRITE_FAILED;
        }
        // The reset level is read only after a completed bank write, since it comes from the
        // descriptor that update left behind.
        if (status == HWA_SUCCESS && module == QUILLO_MODULE_NVM_BANK) {
            ReadResetLevel(handle);
        }
        if (module == QUILLO_MODULE_EMP_IMAGE) {
            // For the EMP image, a failed completion wait is reported as a failed adapter reset,
            // whatever the cause was.
            if (status != HWA_SUCCESS) {
                status = HWA_ADAPTER_RESET_FAILED;
            }
            HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
            // The version fields in the hardware structure still describe the firmware from before
            // the update, so they are read again. This is tried even after a failed wait, and its
            // own failure is only logged and does not change the result.
            if (head == NULL ||
                quillo_aq_get_firmware_version(&head->hw, &head->hw.aq.fw_maj_ver, &head->hw.aq.fw_min_ver,
                                               &head->hw.aq.fw_build, &head->hw.aq.api_maj_ver,
                                               &head->hw.aq.api_min_ver, NULL) != QUILLO_STATUS_OK) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                    "Failed to fetch firmware version in base driver mode\n");
            }
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS, "Function %s returned error 0x%X - %s\n",
                            "_HwaQuilloBaseDriverWriteFlashModule", status, HwaGetStatusText(status));
    }
    return status;
}

// Runs the whole update and stops at the first step that fails. A failed wait or erase returns its
// own code, while refusals by the check and failures of the write all come back as a failed flash
// write.
HWA_STATUS _HwaQuilloBaseDriverUpdateFlashModuleEx(HWA_ADAPTER_HANDLE handle, u32 module, u32 preservation,
                                                   BOOLEAN partial, u8* buffer, u32 size) {
    HWA_STATUS status = WaitForDriver(handle, kReadyWaitMs, kReadyWaitUs);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Waiting for driver readiness failed, probably driver is not "
                                             "supporting extended communication.\n");
    }
    // A write that will be refused is refused before the erase, which would leave the module wiped.
    u8 pointer = 0;
    if (status == HWA_SUCCESS && module != QUILLO_MODULE_SHADOW_RAM &&
        CheckModuleWrite(handle, module, partial, buffer, size, &pointer) != HWA_SUCCESS) {
        status = HWA_FLASH_WRITE_FAILED;
    }
    if (status == HWA_SUCCESS && module != QUILLO_MODULE_SHADOW_RAM) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Erasing FPA for module 0x%X.\n", module);
        status = _HwaQuilloBaseDriverEraseFlashModule(handle, module);
    }
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Writing module 0x%X.\n", module);
        if (_HwaQuilloBaseDriverWriteFlashModule(handle, module, preservation, partial, buffer, size) !=
            HWA_SUCCESS) {
            status = HWA_FLASH_WRITE_FAILED;
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS, "%s: Error 0x%X - %s. NVM Module (%d) update failed.\n",
            "_HwaQuilloBaseDriverUpdateFlashModuleEx", status, HwaGetStatusText(status), module);
    }
    return status;
}

// A nonzero offset is passed on only as the partial flag, which the check refuses for the RO
// update module. Preservation is always full on this path.
HWA_STATUS _HwaQuilloBaseDriverUpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset,
                                                 u8* buffer, u32 size) {
    return _HwaQuilloBaseDriverUpdateFlashModuleEx(handle, module, HWA_QUILLO_PRESERVE_FULL, offset != 0,
                                                   buffer, size);
}

// The outputs are set only when both the physical address and the mapping are known, and stay
// untouched otherwise. The physical address is optional and may be NULL.
HWA_STATUS _HwaQuilloGetMappedFlashAddress(HWA_ADAPTER_HANDLE handle, void** virtualAddress,
                                           u64* physicalAddress) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (virtualAddress == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (adapter->FlashInfo.WindowPhysicalAddress == 0 || adapter->FlashInfo.MappedWindow == NULL) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    *virtualAddress = adapter->FlashInfo.MappedWindow;
    if (physicalAddress != NULL) {
        *physicalAddress = adapter->FlashInfo.WindowPhysicalAddress;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloBaseDriverReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer,
                                               u32 length) {
    // The shadow RAM is read with pointer 0 and needs no lookup; every other module must have a
    // pointer byte.
    u8 pointer = 0;
    if (module != QUILLO_MODULE_SHADOW_RAM &&
        HwaGetFlashModulePointerOffset(handle, module, &pointer) != HWA_SUCCESS) {
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    u32 size = 0;
    if (HwaGetFlashModuleSize(handle, module, &size) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Can not retrieve module size.\n");
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    if (buffer == NULL || offset >= size) {
        return HWA_PARAMETER_INVALID;
    }
    // Added in 64 bits, because a huge length could wrap: offset 0x10 with length 0xFFFFFFF8 would
    // give 8 in 32 bits and pass. A length that ends exactly at the module's size is allowed.
    if ((u64)offset + length > size) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Requested Offset+BufferSize overlaps module size.\n");
        return HWA_PARAMETER_INVALID;
    }
    // Filled with the value of erased flash first, so that after a failed read the part not
    // reached does not hold the caller's old data.
    std::memset(buffer, 0xFF, length);
    u32 done = 0;
    u32 page = 0;
    while (done < length) {
        const u32 at = offset + done;
        // The first piece ends at the next sector boundary, and later ones start on one. Two
        // sectors read from the middle of a sector therefore take three requests: half a sector, a
        // whole one and half a sector. The page number in the message counts these requests, not
        // flash sectors.
        const u32 toBoundary = HWA_QUILLO_FLASH_SECTOR_BYTES - at % HWA_QUILLO_FLASH_SECTOR_BYTES;
        const u32 piece = length - done < toBoundary ? length - done : toBoundary;
        const HWA_STATUS status = _HwaQuilloBaseDriverRetry([&] {
            return _HwaQuilloBaseDriverOf(handle)->ReadFlash(handle, pointer, at, buffer + done, piece);
        });
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                "Error: Can not read Flash Module %d, page %d (offset: %d).\n", module, page,
                                at);
            return status;
        }
        done += piece;
        page++;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloBaseDriverReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                              HWA_PROGRESS_CALLBACK progress) {
    if (buffer == NULL || length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 flashSize = 0;
    if (HwaGetFlashSize(handle, &flashSize) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Can not retrieve flash size.\n");
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    // The needed size is handed back with the refusal, so a caller can ask with length 0, allocate
    // and call again. The buffer pointer must not be NULL even for that first call.
    if (*length < flashSize) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Buffer is too small.\n");
        *length = flashSize;
        return HWA_NOT_ENOUGH_SPACE;
    }
    const u32 pages = flashSize / HWA_QUILLO_FLASH_SECTOR_BYTES;
    u8* bytes = static_cast<u8*>(buffer);
    for (u32 page = 0; page < pages; page++) {
        const u32 at = page * HWA_QUILLO_FLASH_SECTOR_BYTES;
        const HWA_STATUS status = ReadWhileBusy(handle, at, bytes + at, HWA_QUILLO_FLASH_SECTOR_BYTES);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Can not read Flash page %d (offset: %d).\n", page,
                                at);
            // A failed page ends the read with the driver's code; the buffer then holds the pages
            // before it, and the length is left as given.
            return status;
        }
        if (progress != NULL) {
            progress((u64)page * 100 / pages);
        }
    }
    *length = flashSize;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaPelmBaseDriverDiscoverFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Halving steps: each probe that answers moves up, each that fails moves down.
    u32 found = 0;
    HWA_STATUS status = HWA_SUCCESS;
    // With grain g, a first step of 4g and a flash of 3g, the probes are 4g (fails), 2g (answers)
    // and 3g (fails), and 3g is the size. With a flash of 4g they are 4g (fails), 2g and 3g (both
    // answer), and the last answer adds one grain to give 4g.
    for (u32 step = HWA_QUILLO_FLASH_SEARCH_STEP; step >= HWA_QUILLO_FLASH_SEARCH_GRAIN; step /= 2) {
        found = status == HWA_SUCCESS ? found + step : found - step;
        u8 byte = 0;
        status = ReadWhileBusy(handle, found, &byte, sizeof byte);
    }
    if (status == HWA_SUCCESS) {
        // Ending on the first grain with a failure means that no probe answered, so the size is
        // given as 0 instead of one grain.
        found += HWA_QUILLO_FLASH_SEARCH_GRAIN;
    } else if (found == HWA_QUILLO_FLASH_SEARCH_GRAIN) {
        found = 0;
    }
    *size = found;
    // This is the last probe's status, so a size can be set together with a failure code. The
    // caller must look at both.
    return status;
}

HWA_STATUS _HwaPelmBaseDriverGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (adapter == NULL || iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    // Probing is done for debug firmware only and stops once it has succeeded, as the flag is set
    // nowhere else here. After a failed probe the size already stored is returned with success,
    // and the next call probes again.
    if (iface->head.access.DebugFirmware && !iface->PelmFlashFlag) {
        // The size is taken only when the last probe answered: a failed one may be the driver's, not the
        // flash's end.
        u32 found = 0;
        if (_HwaPelmBaseDriverDiscoverFlashSize(handle, &found) == HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash size updated to: 0x%X (debug mode ON).\n", found);
            iface->PelmFlashFlag = 1;
            flash.FlashSize = found;
            flash.ChipSize = found;
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Flash was re-mapped.\n",
                                "_HwaPelmBaseDriverGetFlashSize");
        }
    }
    *size = flash.FlashSize;
    return HWA_SUCCESS;
}
