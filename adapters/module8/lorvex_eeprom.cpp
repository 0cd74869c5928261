// EEPROM operations of the simulated 100-gigabit family on its shadow RAM.
//
// The family's operation table has no flash-ownership slots, so every operation that takes the ownership
// through the device API answers "Not Implemented" before it reaches the NVM: the size, the pointer-word
// test, the programming mode and the part number are the operations that work on this family.
#include "lorvex_eeprom.h"

#include <cstdio>
#include <cstring>

#include "device_adapter_i.h"
#include "device_api.h"
#include "device_api_nvm.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorcore/lor_eeprom.h"
#include "lorvex_i.h"
#include "shared/lorvex_common.h"
#include "shared/lorvex_nvm.h"

namespace {

constexpr HWA_DEBUG_MASK kEntryMask = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_EEPROM;
constexpr HWA_DEBUG_MASK kEepromMask = HWA_DEBUG_EEPROM;
constexpr HWA_DEBUG_MASK kQueueErrorMask = HWA_DEBUG_EEPROM | HWA_DEBUG_FLASH;
constexpr HWA_DEBUG_MASK kConfirmMask = HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH;
constexpr u32 kVersionTextBytes = 64;
constexpr u32 kSectorWords = LORVEX_SR_SECTOR_WORDS;

constexpr u32 kPointerWords[] = {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x16,
                                 0x17, 0x27, 0x28, 0x2F, 0x30, 0x31, 0x37, 0x38, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E,
                                 0x40, 0x41, 0x42, 0x44, 0x46, 0x48, 0x49, 0x4B, 0x4D, 0x4E, 0x50};
static_assert(sizeof(kPointerWords) / sizeof(kPointerWords[0]) == 37, "37 pointer words");

lorvex_hw* HwOf(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVEX_ADAPTER_INTERFACE* iface = _HwaLorvexInterfaceOf(handle);
    return iface != NULL ? &iface->Hw : NULL;
}

// Runs `work` with the flash ownership held (`write` for write access); a failed acquisition is returned
// as it came.
template <class Work> HWA_STATUS Owning(HWA_ADAPTER_HANDLE handle, BOOLEAN write, Work work) {
    const HWA_STATUS status = HwaAcquireFlashOwnership(handle, write);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const HWA_STATUS result = work();
    (void)HwaReleaseFlashOwnership(handle);
    return result;
}

} // namespace

HWA_STATUS _HwaLorvexGetShadowRamSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVEX_ADAPTER_INTERFACE* iface = _HwaLorvexGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    *size = iface->Hw.sr_words;
    _HwaNoteEepromSize(adapter, *size, HWA_EEPROM_KIND_FLASH);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvexReadShadowRam16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    lorvex_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    const HWA_STATUS status = HwaGetEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (offset >= size) {
        HwaMaskedDebugPrint(kEepromMask, "ERROR: Offset is beyond Shadow RAM limit.\n");
        return HWA_PARAMETER_INVALID;
    }
    return Owning(handle, FALSE, [&] {
        if (__lorvex_read_sr_word(hw, static_cast<u16>(offset), value) != LORVEX_SUCCESS) {
            HwaMaskedDebugPrint(kEepromMask, "ERROR: Failed to read the Shadow RAM word 0x%x\n", offset);
            return HWA_EEPROM_READ_FAILED;
        }
        return HWA_SUCCESS;
    });
}

HWA_STATUS _HwaLorvexReadShadowRamBuffer16(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u16* buffer) {
    lorvex_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 size = 0;
    const HWA_STATUS status = HwaGetEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (buffer == NULL || count == 0 || offset >= size || count > size - offset) {
        return HWA_PARAMETER_INVALID;
    }
    return Owning(handle, FALSE, [&] {
        // The sector-split read counts in 16 bits: a 65536-word shadow RAM is read in runs of sectors.
        for (u32 done = 0; done < count;) {
            const u32 left = count - done;
            u16 words = static_cast<u16>(left < kSectorWords ? left : kSectorWords);
            if (__lorvex_read_sr_buf(hw, static_cast<u16>(offset + done), &words, buffer + done) !=
                LORVEX_SUCCESS) {
                return HWA_EEPROM_READ_FAILED;
            }
            done += words;
        }
        return HWA_SUCCESS;
    });
}

HWA_STATUS _HwaLorvexWriteShadowRam16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    lorvex_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 size = 0;
    const HWA_STATUS status = HwaGetEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (offset >= size) {
        HwaMaskedDebugPrint(kEepromMask, "ERROR: Incorect word offset \n");
        return HWA_PARAMETER_INVALID;
    }
    return Owning(handle, TRUE, [&] {
        const lorvex_status shared = __lorvex_write_sr_word(hw, offset, &value);
        if (shared == LORVEX_SUCCESS) {
            return _HwaLorvexWaitForNvmCommandCompletion(handle, LORVEX_SR_MODULE_ID, offset * 2u, 2);
        }
        if (shared == LORVEX_ERR_AQ_ERROR && hw->aq.sq_last_status == LORVEX_AQ_RC_EPERM) {
            HwaMaskedDebugPrint(kEepromMask, "ERROR: Failed to write the Shadow RAM RO word 0x%x\n", offset);
            return HWA_READ_ONLY_WORD_WRITE_FAILED;
        }
        HwaMaskedDebugPrint(kEepromMask, "ERROR: Failed to write the Shadow RAM word 0x%x\n", offset);
        return HWA_EEPROM_WRITE_FAILURE;
    });
}

HWA_STATUS _HwaLorvexUpdateShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    lorvex_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return Owning(handle, TRUE, [&] {
        if (lorvex_update_sr_checksum(hw) != LORVEX_SUCCESS) {
            HwaMaskedDebugPrint(kEepromMask, "ERROR: Failed to update checksum\n");
            return HWA_EEPROM_WRITE_FAILURE;
        }
        return _HwaLorvexWaitForNvmCommandCompletion(handle, LORVEX_SR_MODULE_ID,
                                                     LORVEX_SR_SW_CHECKSUM_WORD * 2u, 2);
    });
}

HWA_STATUS _HwaLorvexVerifyShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    lorvex_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return Owning(handle, FALSE, [&] {
        return lorvex_validate_sr_checksum(hw, NULL) == LORVEX_SUCCESS ? HWA_SUCCESS
                                                                       : HWA_MNG_CRC_CALCULATION_FAILED;
    });
}

HWA_STATUS _HwaLorvexCalculateShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    lorvex_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (checksum == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return Owning(handle, FALSE, [&] {
        return lorvex_calc_sr_checksum(hw, checksum) == LORVEX_SUCCESS ? HWA_SUCCESS
                                                                       : HWA_MNG_CRC_CALCULATION_FAILED;
    });
}

HWA_STATUS _HwaLorvexWriteShadowRamImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN keepImage,
                                         u16* currentImage) {
    return HwaWriteSharedEepromImage(handle, image, words, keepImage, FALSE, currentImage);
}

HWA_STATUS _HwaLorvexWriteSharedShadowRamImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                               BOOLEAN keepImage, BOOLEAN unused, u16* currentImage) {
    (void)keepImage; // the family copies no MAC address into an image
    (void)unused;
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    lorvex_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // An empty image has nothing to write.
    if (image == NULL || words == 0) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (size == 0) {
        return HWA_PARAMETER_INVALID;
    }
    auto* staging = static_cast<u16*>(HwaAllocateMemory(kSectorWords * 2u, __FILE__, __LINE__));
    if (staging == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // An image longer than the shadow RAM is written up to the shadow RAM's end.
    const u32 count = words > size ? size : words;
    for (u32 start = 0; start < count && status == HWA_SUCCESS; start += kSectorWords) {
        const u32 piece = count - start < kSectorWords ? count - start : kSectorWords;
        std::memcpy(staging, image + start, piece * sizeof(u16));
        if (HwaAcquireFlashOwnership(handle, TRUE) != HWA_SUCCESS) {
            status = HWA_FLASH_WRITE_FAILED;
            break;
        }
        const lorvex_status shared = lorvex_aq_update_nvm(hw, LORVEX_SR_MODULE_ID, start * 2u,
                                                          static_cast<u16>(piece * 2u), staging, FALSE, NULL);
        if (shared == LORVEX_SUCCESS) {
            status = _HwaLorvexWaitForNvmCommandCompletion(handle, LORVEX_SR_MODULE_ID, start * 2u,
                                                           static_cast<u16>(piece * 2u));
            (void)HwaReleaseFlashOwnership(handle);
            continue;
        }
        (void)HwaReleaseFlashOwnership(handle);
        // The firmware refused the sector (read-only words in it, for one): word by word, leaving the
        // read-only words and those the current image already holds.
        for (u32 word = start; word < start + piece && status == HWA_SUCCESS; word++) {
            if (currentImage != NULL && currentImage[word] == image[word]) {
                continue;
            }
            status = _HwaLorvexWriteShadowRam16(handle, word, image[word]);
            if (status == HWA_READ_ONLY_WORD_WRITE_FAILED) {
                status = HWA_SUCCESS;
            }
        }
    }
    HwaFreeMemory(staging, __FILE__, __LINE__);
    // A failed sector is the answer: a checksum over a half-written image would make it look whole.
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HwaUpdateEepromChecksum(handle);
}

HWA_STATUS _HwaLorvexGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text) {
    if (text == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 version = 0;
    u16 map = 0;
    HWA_STATUS status = HwaReadEeprom16(handle, LORVEX_SR_NVM_IMAGE_VER, &version);
    if (status == HWA_SUCCESS) {
        status = HwaReadEeprom16(handle, LORVEX_SR_NVM_MAP_VER, &map);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    (void)std::snprintf(text, kVersionTextBytes, "%.1x.%02x MAP%.1x.%02x", (version >> 12) & 0xFu,
                        version & 0xFFu, (map >> 12) & 0xFu, map & 0xFFu);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvexReadZIzareId(HWA_ADAPTER_HANDLE handle, u32* id) {
    return lor_read_zizare_id(handle, id);
}

HWA_STATUS _HwaLorvexWriteZIzareId(HWA_ADAPTER_HANDLE handle, u32 id) {
    return lor_write_zizare_id(handle, id);
}

HWA_STATUS _HwaLorvexReadPartNumberString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length) {
    lorvex_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (buffer == NULL || length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (lorvex_read_pba_string(hw, reinterpret_cast<u8*>(buffer), *length) != LORVEX_SUCCESS) {
        HwaMaskedDebugPrint(kEepromMask, "ERROR: Failed to read Part Number string.\n");
        return HWA_EEPROM_READ_FAILED;
    }
    return HWA_SUCCESS;
}

BOOLEAN _HwaLorvexIsShadowRamPointerWord(HWA_ADAPTER_HANDLE handle, u32 offset) {
    (void)handle;
    for (u32 word : kPointerWords) {
        if (word == offset) {
            return TRUE;
        }
    }
    return FALSE;
}

u32 _HwaLorvexGetNvmProgrammingMode(HWA_ADAPTER_HANDLE handle) {
    lorvex_hw* hw = HwOf(handle);
    return hw != NULL && hw->blank_nvm_mode == 1 ? HWA_LORVEX_NVM_MODE_BLANK : HWA_LORVEX_NVM_MODE_NORMAL;
}

HWA_STATUS _HwaLorvexWaitForNvmCommandCompletion(HWA_ADAPTER_HANDLE handle, u8 module, u32 offset,
                                                 u16 length) {
    lorvex_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS result = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    u32 idleMs = 0;
    u32 failures = 0;
    u16 pending = 0;
    do {
        HwaDelayMilliseconds(HWA_LORVEX_NVM_WAIT_POLL_MS);
        lorvex_rq_event event;
        std::memset(&event, 0, sizeof(event));
        pending = 0;
        const lorvex_status shared = lorvex_ctl_q_receive_event(hw, &hw->aq, &event, &pending);
        if (shared == LORVEX_SUCCESS) {
            failures = 0;
            const u8* p = event.desc.params.raw;
            if (event.desc.opcode == LORVEX_AQC_OPC_NVM_UPDATE && p[LORVEX_NVM_CMD_MODULE_AT] == module &&
                lorvex_get32(p + LORVEX_NVM_CMD_OFFSET_AT) == offset &&
                lorvex_get16(p + LORVEX_NVM_CMD_LENGTH_AT) == length) {
                result = HWA_SUCCESS;
                break;
            }
        } else if (shared == LORVEX_ERR_AQ_NO_WORK) {
            failures = 0;
            HwaDelayMilliseconds(HWA_LORVEX_NVM_WAIT_NO_WORK_MS);
            idleMs += HWA_LORVEX_NVM_WAIT_NO_WORK_MS;
        } else {
            HwaMaskedDebugPrint(kQueueErrorMask, "ERROR: SC error %d on CQ (CQ retval: 0x%X) \n", shared,
                                hw->aq.rq_last_status);
            // A queue that only fails would keep the wait going for ever.
            if (++failures >= HWA_LORVEX_NVM_WAIT_FAILURE_LIMIT) {
                break;
            }
        }
    } while (pending != 0 || idleMs < HWA_LORVEX_NVM_WAIT_IDLE_LIMIT_MS);
    if (result != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kConfirmMask, "ERROR: Failed to confirm CQ NVM cmd 0x%X - %s\n", result,
                            HwaGetStatusText(result));
    }
    return result;
}

HWA_PARTIAL_TABLE_BEGIN
const HWA_ADAPTER_FUNCTIONS _HwaLorvexShadowRamOperations = {
    .GetEepromSize = _HwaLorvexGetShadowRamSize,
    .ReadEeprom16 = _HwaLorvexReadShadowRam16,
    .ReadEepromBuffer16 = _HwaLorvexReadShadowRamBuffer16,
    .WriteEeprom16 = _HwaLorvexWriteShadowRam16,
    .UpdateEepromChecksum = _HwaLorvexUpdateShadowRamSwChecksum,
    .VerifyEepromChecksum = _HwaLorvexVerifyShadowRamSwChecksum,
    .CalculateEepromChecksum = _HwaLorvexCalculateShadowRamSwChecksum,
    .WriteEepromImage = _HwaLorvexWriteShadowRamImage,
    .WriteSharedEepromImage = _HwaLorvexWriteSharedShadowRamImage,
    .ReadPartNumberString = _HwaLorvexReadPartNumberString,
    .ReadZIzareId = _HwaLorvexReadZIzareId,
    .WriteZIzareId = _HwaLorvexWriteZIzareId,
    .GetNvmVersionString = _HwaLorvexGetNvmVersionString,
    .FamilyOperation7 = _HwaLorvexIsShadowRamPointerWord,
};

const HWA_ADAPTER_FUNCTIONS _HwaLorvexProgrammingModeOperations = {
    .GetNvmProgrammingMode = _HwaLorvexGetNvmProgrammingMode,
};
HWA_PARTIAL_TABLE_END
