// The 10-gigabit adapter module's NVM word access.
#include "tundro_eeprom.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_common.h"
#include "tundro_eeprom_detect.h"
#include "tundro_i.h"

namespace {

// The largest count the shared code takes (it counts in 16 bits).
constexpr u32 kMaxBufferWords = 0xFFFF;

// The buffer range: a count, a buffer, and offset + count inside the EEPROM (without overflow).
bool BufferRequestFits(u32 offset, u32 count, const u16* buffer, u32 size) {
    return count > 0 && count <= kMaxBufferWords && buffer != NULL && count <= size && offset <= size - count;
}

HWA_STATUS BufferResult(s32 status, HWA_STATUS failure) {
    if (status == TUNDRO_SUCCESS) {
        return HWA_SUCCESS;
    }
    return status == TUNDRO_NOT_IMPLEMENTED ? HWA_NOT_IMPLEMENTED : failure;
}

// Writes `count` words (one through the word write, more through the buffer write) and reads them back. A
// bit-banged part and the EEWR register have no way to say a program cycle was not taken, and a write
// can stop part way: a write that fails, or whose words do not read back, puts back the words the NVM
// held before it, so that it fails with the NVM as it found it.
s32 WriteChecked(tundro_hw* hw, u16 offset, u16 count, u16* data) {
    u16* held = static_cast<u16*>(HwaAllocateMemory(u32(count) * 2 * 2, __FILE__, __LINE__));
    if (held == NULL) {
        return TUNDRO_ERR_OUT_OF_MEM;
    }
    u16* back = held + count;
    s32 status = tundro_read_eeprom_buffer(hw, offset, count, held);
    if (status == TUNDRO_SUCCESS) {
        status = count == 1 ? tundro_write_eeprom(hw, offset, data[0])
                            : tundro_write_eeprom_buffer(hw, offset, count, data);
        const bool readBack = tundro_read_eeprom_buffer(hw, offset, count, back) == TUNDRO_SUCCESS;
        if (status == TUNDRO_SUCCESS && (!readBack || std::memcmp(back, data, u32(count) * 2) != 0)) {
            HwaMaskedDebugPrint(HWA_DEBUG_EEPROM | HWA_DEBUG_ERRORS,
                                "The EEPROM words written do not read back: putting back what they held.\n");
            status = TUNDRO_ERR_EEPROM;
        }
        // Words that still read as they were need nothing put back.
        const bool unchanged = readBack && std::memcmp(back, held, u32(count) * 2) == 0;
        if (status != TUNDRO_SUCCESS && status != TUNDRO_NOT_IMPLEMENTED && !unchanged) {
            (void)(count == 1 ? tundro_write_eeprom(hw, offset, held[0])
                              : tundro_write_eeprom_buffer(hw, offset, count, held));
        }
    }
    HwaFreeMemory(held, __FILE__, __LINE__);
    return status;
}

} // namespace

void _HwaTundroFillEepromInfo(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_EEPROM | HWA_DEBUG_INIT,
                        "Entering _HwaTundroFillEepromInfo\n");
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL) {
        return;
    }
    const tundro_hw* hw = &iface->hw;
    HWA_EEPROM_INFO* info = &adapter->EepromInfo;
    switch (hw->eeprom.type) {
    case tundro_eeprom_spi:
        info->Present = 1;
        info->Detected = 1;
        info->Kind = tundro_eeprom_spi;
        info->SizeInWords = hw->eeprom.word_size;
        info->AddressBits = hw->eeprom.address_bits;
        break;
    case tundro_flash:
        info->Present = 1;
        info->Detected = 1;
        info->Kind = tundro_flash;
        info->SizeInWords = hw->eeprom.word_size;
        break;
    default:
        info->Present = 0;
        info->Kind = tundro_eeprom_none;
        info->SizeInWords = 0;
        info->AddressBits = hw->eeprom.address_bits;
        break;
    }
}

HWA_STATUS _HwaTundroGetEepromSize(HWA_ADAPTER_HANDLE handle, u32* words) {
    if (words == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (adapter == NULL || hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if ((adapter->InitFlags & HWA_INIT_FLAG_EEPROM) == 0) {
        *words = 0;
        return HWA_SUCCESS;
    }
    if (!adapter->EepromInfo.TypeDetermined) {
        (void)tundro_init_eeprom_params(hw);
        _HwaTundroFillEepromInfo(adapter);
        // Where the control register names no EEPROM (a blank or damaged part), the settings are found by
        // trial. The trials write only into a part whose checksum holds in neither address width, and put
        // the trial word back.
        if (hw->eeprom.type == tundro_eeprom_uninitialized || hw->eeprom.type == tundro_eeprom_none) {
            (void)_HwaTundroSetSharedCodeEepromSettings(adapter);
        }
    }
    *words = adapter->EepromInfo.SizeInWords;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    u32 size = 0;
    const HWA_STATUS status = HwaGetEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (offset >= size) {
        return HWA_EEPROM_INDEX_BAD;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return tundro_read_eeprom(_HwaTundroHwOf(handle), static_cast<u16>(offset), value) == TUNDRO_SUCCESS
               ? HWA_SUCCESS
               : HWA_EEPROM_READ_FAILED;
}

HWA_STATUS _HwaTundroWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    u32 size = 0;
    const HWA_STATUS status = HwaGetEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (offset >= size) {
        return HWA_EEPROM_INDEX_BAD;
    }
    return WriteChecked(_HwaTundroHwOf(handle), static_cast<u16>(offset), 1, &value) == TUNDRO_SUCCESS
               ? HWA_SUCCESS
               : HWA_EEPROM_WRITE_FAILURE;
}

HWA_STATUS _HwaTundroReadEepromBuffer16(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u16* buffer) {
    u32 size = 0;
    (void)HwaGetEepromSize(handle, &size);
    if (!BufferRequestFits(offset, count, buffer, size)) {
        return HWA_PARAMETER_INVALID;
    }
    const s32 status = tundro_read_eeprom_buffer(_HwaTundroHwOf(handle), static_cast<u16>(offset),
                                                 static_cast<u16>(count), buffer);
    return BufferResult(status, HWA_EEPROM_READ_FAILED);
}

HWA_STATUS _HwaTundroWriteEepromBuffer16(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u16* buffer) {
    u32 size = 0;
    (void)HwaGetEepromSize(handle, &size);
    if (!BufferRequestFits(offset, count, buffer, size)) {
        return HWA_PARAMETER_INVALID;
    }
    const s32 status =
        WriteChecked(_HwaTundroHwOf(handle), static_cast<u16>(offset), static_cast<u16>(count), buffer);
    return BufferResult(status, HWA_EEPROM_WRITE_FAILURE);
}

HWA_STATUS _HwaTundroUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_EEPROM,
                        "Entering _HwaTundroUpdateEepromChecksum to update checksum in EEPROM\n");
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The checksum word is written and, from the t104 on, the shadow RAM committed; a write the NVM did not
    // take shows only when the checksum is read back. A failed update puts the word back as it was, so the
    // NVM and the shadow RAM stay as they were found.
    u16 held = 0;
    if (tundro_read_eeprom(hw, TUNDRO_EEPROM_CHECKSUM_WORD, &held) != TUNDRO_SUCCESS) {
        return HWA_EEPROM_WRITE_FAILURE;
    }
    // Only a checksum that reads back wrong says the word was not taken; a read that fails says nothing.
    if (tundro_update_eeprom_checksum(hw) == TUNDRO_SUCCESS &&
        tundro_validate_eeprom_checksum(hw, NULL) != TUNDRO_ERR_EEPROM_CHECKSUM) {
        return HWA_SUCCESS;
    }
    u16 now = held;
    if (tundro_read_eeprom(hw, TUNDRO_EEPROM_CHECKSUM_WORD, &now) != TUNDRO_SUCCESS || now != held) {
        (void)tundro_write_eeprom(hw, TUNDRO_EEPROM_CHECKSUM_WORD, held);
    }
    return HWA_EEPROM_WRITE_FAILURE;
}

HWA_STATUS _HwaTundroVerifyEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u16 checksum = 0;
    return tundro_validate_eeprom_checksum(hw, &checksum) == TUNDRO_SUCCESS ? HWA_SUCCESS
                                                                            : HWA_EEPROM_READ_FAILED;
}

HWA_STATUS _HwaTundroCalculateEepromChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u16 calculated = 0;
    if (tundro_validate_eeprom_checksum(hw, &calculated) != TUNDRO_SUCCESS) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    if (checksum != NULL) {
        *checksum = calculated;
    }
    return HWA_SUCCESS;
}

u8 _HwaTundroIsEepromChecksumValid(HWA_ADAPTER_HANDLE handle) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return 0;
    }
    u16 checksum = 0;
    return tundro_validate_eeprom_checksum(hw, &checksum) == TUNDRO_SUCCESS ? 1 : 0;
}

HWA_STATUS _HwaTundroEepromChecksumHolds(HWA_ADAPTER_HANDLE handle, bool* holds) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const s32 check = tundro_validate_eeprom_checksum(hw, NULL);
    if (check != TUNDRO_SUCCESS && check != TUNDRO_ERR_EEPROM_CHECKSUM) {
        return HWA_EEPROM_READ_FAILED;
    }
    *holds = check == TUNDRO_SUCCESS;
    return HWA_SUCCESS;
}

// ---- station address and part number -------------------------------------------------------------------

HWA_STATUS _HwaTundroReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Read into a buffer of our own: the caller's holds an address only once it is known to be one.
    u8 address[6] = {};
    HWA_STATUS status = static_cast<HWA_STATUS>(tundro_get_mac_addr(hw, address));
    if (status != HWA_SUCCESS) {
        return status;
    }
    // An address of all ones is what a device that no longer answers reads as: the status register,
    // which is never all ones, tells.
    static const u8 kAllOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(address, kAllOnes, sizeof(kAllOnes)) == 0 &&
        (status = _HwaTundroTestRegisterAccess(handle)) != HWA_SUCCESS) {
        return status;
    }
    std::memcpy(macAddress, address, sizeof(address));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroReadPartNumber(HWA_ADAPTER_HANDLE handle, u32* partNumber) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (partNumber == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return tundro_read_pba_num(_HwaTundroHwOf(handle), partNumber) == TUNDRO_SUCCESS ? HWA_SUCCESS
                                                                                     : HWA_EEPROM_READ_FAILED;
}

HWA_STATUS _HwaTundroReadPartNumberString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    tundro_hw* hw = _HwaTundroHwOf(handle);
    const s32 status = tundro_read_pba_string(hw, reinterpret_cast<u8*>(buffer), *length);
    switch (status) {
    case TUNDRO_SUCCESS:
        return HWA_SUCCESS;
    case TUNDRO_NOT_IMPLEMENTED:
        return HWA_NOT_IMPLEMENTED;
    case TUNDRO_ERR_NO_SPACE: {
        // The size the string needs: the numeric form's 11 bytes, or 2L - 1 for a block of L words.
        u32 needed = 11;
        u16 word = 0;
        u16 pointer = 0;
        u16 blockLength = 0;
        if (tundro_read_eeprom(hw, TUNDRO_NVM_PBA_WORD_0, &word) == TUNDRO_SUCCESS &&
            word == TUNDRO_NVM_PBA_PTR_GUARD &&
            tundro_read_eeprom(hw, TUNDRO_NVM_PBA_WORD_1, &pointer) == TUNDRO_SUCCESS &&
            tundro_read_eeprom(hw, pointer, &blockLength) == TUNDRO_SUCCESS) {
            needed = u32(blockLength) * 2 - 1;
        }
        *length = needed;
        return HWA_NOT_ENOUGH_SPACE;
    }
    default:
        return HWA_EEPROM_READ_FAILED;
    }
}
