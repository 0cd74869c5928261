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
#include "lorcore/lor_nvm_wait.h"
#include "lorvex_i.h"
#include "shared/lorvex_common.h"
#include "shared/lorvex_nvm.h"

namespace {

constexpr HWA_DEBUG_MASK kEntryMask = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_EEPROM;
constexpr HWA_DEBUG_MASK kEepromMask = HWA_DEBUG_EEPROM;
// Limit given to snprintf in _HwaLorvexGetNvmVersionString, which gets no length from its caller;
// the formatted text needs 13 bytes with its terminator.
constexpr u32 kVersionTextBytes = 64;
// Largest run that _HwaLorvexReadShadowRamBuffer16 asks for in one call; it has to fit the u16
// count that __lorvex_read_sr_buf takes.
constexpr u32 kSectorWords = LORVEX_SR_SECTOR_WORDS;

// Word offsets, compared one by one in _HwaLorvexIsShadowRamPointerWord, so the order of the
// entries carries no meaning.
constexpr u32 kPointerWords[] = {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x16,
                                 0x17, 0x27, 0x28, 0x2F, 0x30, 0x31, 0x37, 0x38, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E,
                                 0x40, 0x41, 0x42, 0x44, 0x46, 0x48, 0x49, 0x4B, 0x4D, 0x4E, 0x50};
// Stops the build when an entry is added or dropped without changing the expected count as well.
static_assert(sizeof(kPointerWords) / sizeof(kPointerWords[0]) == 37, "37 pointer words");

// Goes from the handle to the lorvex_hw embedded in the family record, so the pointer lives as
// long as that record. It is NULL for a handle without a record; the operations that use kSrWriter
// test for that first, because its callbacks use the result untested.
lorvex_hw* HwOf(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVEX_ADAPTER_INTERFACE* iface = _HwaLorvexInterfaceOf(handle);
    return iface != NULL ? &iface->Hw : NULL;
}

// Runs `work` with the flash ownership held (`write` for write access); a failed acquisition is returned
// as it came.
template <class Work> HWA_STATUS Owning(HWA_ADAPTER_HANDLE handle, BOOLEAN write, Work work) {
    // When the acquisition fails, `work` does not run and no release is made.
    const HWA_STATUS status = HwaAcquireFlashOwnership(handle, write);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // A return inside `work` leaves just the lambda, so the release below runs after its failures
    // too. The status of `work` is the one reported; that of the release is dropped.
    const HWA_STATUS result = work();
    (void)HwaReleaseFlashOwnership(handle);
    return result;
}

s32 WriteWord(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    return __lorvex_write_sr_word(HwOf(handle), offset, &value);
}

// Names the same module that WaitForUpdate waits on. The event test compares module, offset and
// length, so both callbacks have to be given the same offset and byte count for a piece.
s32 UpdatePiece(HWA_ADAPTER_HANDLE handle, u32 offset, u16 bytes, u16* data) {
    return lorvex_aq_update_nvm(HwOf(handle), LORVEX_SR_MODULE_ID, offset, bytes, data, FALSE, NULL);
}

u32 LastSendStatus(HWA_ADAPTER_HANDLE handle) {
    return HwOf(handle)->aq.sq_last_status;
}

// `*taken` is written on both paths, so the shared writer can tell a held ownership from a refused
// one.
HWA_STATUS OwnForWrite(HWA_ADAPTER_HANDLE handle, BOOLEAN* taken) {
    const HWA_STATUS status = HwaAcquireFlashOwnership(handle, TRUE);
    *taken = status == HWA_SUCCESS ? TRUE : FALSE;
    return status;
}

// Unlike Owning, this hands the status of the release back to its caller.
HWA_STATUS Disown(HWA_ADAPTER_HANDLE handle) {
    return HwaReleaseFlashOwnership(handle);
}

HWA_STATUS WaitForUpdate(HWA_ADAPTER_HANDLE handle, u32 offset, u16 length) {
    return _HwaLorvexWaitForNvmCommandCompletion(handle, LORVEX_SR_MODULE_ID, offset, length);
}

// The family's part in the shadow-RAM word and image writes: no tools queue, the flash ownership taken
// for each write (for each sector of an image), no MAC address carried into an image.
const lor_sr_writer kSrWriter = {
    .claim = NULL,
    .unclaim = NULL,
    .own = OwnForWrite,
    .disown = Disown,
    .own_each_sector = TRUE,
    .word_write_note = NULL,
    .write_word = WriteWord,
    .update = UpdatePiece,
    .last_send_status = LastSendStatus,
    .wait = WaitForUpdate,
    .keep_addresses = NULL,
};

} // namespace

HWA_STATUS _HwaLorvexGetShadowRamSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // Accepts a NULL adapter, so a handle that resolves to no adapter and an adapter without a
    // family record both end in the invalid-handle answer below.
    HWA_LORVEX_ADAPTER_INTERFACE* iface = _HwaLorvexGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    *size = iface->Hw.sr_words;
    // sr_words counts 16-bit words and is already held in Hw, so the size needs neither an NVM
    // access nor the flash ownership.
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
    // The size is asked through the device API, and a refusal there is returned before the
    // ownership is requested.
    const HWA_STATUS status = HwaGetEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The bound also keeps the cast to u16 below lossless: with a size of 65536 words the last
    // offset let through is 65535.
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
    // Testing `offset` against `size` first keeps `size - offset` from wrapping. With a size of
    // 65536 and an offset of 65000, 536 words remain, so a count of 536 passes and 537 is refused;
    // a count of zero is refused too.
    if (buffer == NULL || count == 0 || offset >= size || count > size - offset) {
        return HWA_PARAMETER_INVALID;
    }
    return Owning(handle, FALSE, [&] {
        // The sector-split read counts in 16 bits: a 65536-word shadow RAM is read in runs of sectors.
        for (u32 done = 0; done < count;) {
            const u32 left = count - done;
            // A run starts wherever the caller's offset puts it, not necessarily at a sector
            // boundary. `words` is passed by address and `done` advances by what it holds
            // afterwards, so the buffer position and the shadow-RAM offset move together.
            u16 words = static_cast<u16>(left < kSectorWords ? left : kSectorWords);
            if (__lorvex_read_sr_buf(hw, static_cast<u16>(offset + done), &words, buffer + done) !=
                LORVEX_SUCCESS) {
                // Words of earlier runs are already in the caller's buffer when a later run fails,
                // so its contents count only on success.
                return HWA_EEPROM_READ_FAILED;
            }
            done += words;
        }
        return HWA_SUCCESS;
    });
}

HWA_STATUS _HwaLorvexWriteShadowRam16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    if (HwOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The ownership is taken through the `own` callback of kSrWriter, so this call must not be
    // wrapped in Owning, which would ask for it a second time.
    return lor_write_sr_word(&kSrWriter, handle, offset, value);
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
        // The wait runs inside the lambda, so the ownership is held until the firmware has
        // reported the update or the wait has given up. The event is matched in bytes: the word
        // offset is doubled, as word 0x10 would start at byte 0x20, and one word is 2 bytes long.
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
        // NULL asks for the verdict without the sum. A failed read and a wrong sum end in the same
        // status.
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
    // Goes out through the device API, whose table leads back to
    // _HwaLorvexWriteSharedShadowRamImage; FALSE fills the parameter that function ignores.
    return HwaWriteSharedEepromImage(handle, image, words, keepImage, FALSE, currentImage);
}

HWA_STATUS _HwaLorvexWriteSharedShadowRamImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                               BOOLEAN keepImage, BOOLEAN unused, u16* currentImage) {
    (void)unused;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s.\n", __func__);
    if (HwOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return lor_write_sr_image(&kSrWriter, handle, image, words, keepImage, currentImage);
}

HWA_STATUS _HwaLorvexGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text) {
    if (text == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The top four bits of each word are printed before the dot and the low byte after it, in
    // hexadecimal; bits 8 to 11 are dropped. An image word of 0x8A15 and a map word of 0x1002 give
    // 8.15 MAP1.02.
    u16 version = 0;
    u16 map = 0;
    // Both words are read before anything is formatted, so `text` is untouched when either read
    // fails.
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
    // *length is read after the NULL test above and handed over as the buffer size; no ownership
    // is taken through the device API on this path.
    if (lorvex_read_pba_string(hw, reinterpret_cast<u8*>(buffer), *length) != LORVEX_SUCCESS) {
        HwaMaskedDebugPrint(kEepromMask, "ERROR: Failed to read Part Number string.\n");
        return HWA_EEPROM_READ_FAILED;
    }
    return HWA_SUCCESS;
}

BOOLEAN _HwaLorvexIsShadowRamPointerWord(HWA_ADAPTER_HANDLE handle, u32 offset) {
    (void)handle;
    // The match is exact: 0x0F is found, while 0x10 falls in the gap before 0x16 and gives FALSE.
    for (u32 word : kPointerWords) {
        if (word == offset) {
            return TRUE;
        }
    }
    return FALSE;
}

u32 _HwaLorvexGetNvmProgrammingMode(HWA_ADAPTER_HANDLE handle) {
    lorvex_hw* hw = HwOf(handle);
    // A handle without a record reports the normal mode, because the return value has no room for
    // an error.
    return hw != NULL && hw->blank_nvm_mode == 1 ? HWA_LORVEX_NVM_MODE_BLANK : HWA_LORVEX_NVM_MODE_NORMAL;
}

namespace {

// Each round waits 2 ms; an empty ring waits 100 ms more, which counts as idle time. The wait gives up
// after 80 s of idle time while no further event is pending, or after a run of receive failures.
constexpr lor_nvm_wait_pace kPace = {
    .round_us = HWA_LORVEX_NVM_WAIT_POLL_MS * 1000u,
    .round_count = 0,
    .empty_us = HWA_LORVEX_NVM_WAIT_NO_WORK_MS * 1000u,
    .empty_count = HWA_LORVEX_NVM_WAIT_NO_WORK_MS,
    .count_limit = HWA_LORVEX_NVM_WAIT_IDLE_LIMIT_MS,
    .failure_limit = HWA_LORVEX_NVM_WAIT_FAILURE_LIMIT,
};

// What IsUpdateEvent compares an event with; it lives on the stack of the waiting function, which
// outlasts the wait.
struct UpdateCommand {
    u8 module;
    u32 offset;
    u16 length;
};

// Opcode, module, byte offset and byte length must all agree, so the completion of another piece
// of the same image is not taken for this one. Two updates with the same three values look alike
// here, so the first has to be waited for before the second is sent.
BOOLEAN IsUpdateEvent(const lorvex_aq_desc* desc, const void* context) {
    const auto* command = static_cast<const UpdateCommand*>(context);
    const u8* p = desc->params.raw;
    return desc->opcode == LORVEX_AQC_OPC_NVM_UPDATE && p[LORVEX_NVM_CMD_MODULE_AT] == command->module &&
                   lorvex_get32(p + LORVEX_NVM_CMD_OFFSET_AT) == command->offset &&
                   lorvex_get16(p + LORVEX_NVM_CMD_LENGTH_AT) == command->length
               ? TRUE
               : FALSE;
}

} // namespace

HWA_STATUS _HwaLorvexWaitForNvmCommandCompletion(HWA_ADAPTER_HANDLE handle, u8 module, u32 offset,
                                                 u16 length) {
    lorvex_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const UpdateCommand command = {module, offset, length};
    // hw->back is the adapter that OpenSteps stored there. An empty poll counts 100 towards the
    // limit of 80000, so about 800 of them end the wait.
    return lor_wait_for_nvm_event(&lorvex_cq_family, hw->back, hw, &hw->aq, &kPace, IsUpdateEvent, &command,
                                  NULL);
}

// Slots not named in these tables stay null. The fill in lorvex_i.cpp applies the first table when
// HWA_INIT_FLAG_EEPROM is set, so an operation added to it appears just on such adapters.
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

// Kept apart from the table above because its fill row does not depend on HWA_INIT_FLAG_EEPROM:
// the mode can be asked on an adapter opened without EEPROM access.
const HWA_ADAPTER_FUNCTIONS _HwaLorvexProgrammingModeOperations = {
    .GetNvmProgrammingMode = _HwaLorvexGetNvmProgrammingMode,
};
HWA_PARTIAL_TABLE_END
