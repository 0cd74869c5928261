// Device naming: the names that come from other layers (the flash-part table and the operating
// system's network configuration).
#include "hwastrings.h"

#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "hwaflash.h"
#include "hwastatus.h"

// The Windows network connection name of the device at the location.
HWA_STATUS _HwaGetAdapterConnectionNameOs(HWA_DEVICE_LOCATION* location, char* buffer, u32* length);

namespace {

// Copies at most size - 1 characters and terminates; nothing for a size of 0.
void CopyCut(char* buffer, u32 size, const char* text) {
    if (size == 0) {
        return;
    }
    const u32 length = (u32)std::strlen(text);
    const u32 copied = length < size ? length : size - 1;
    std::memcpy(buffer, text, copied);
    buffer[copied] = '\0';
}

} // namespace

HWA_STATUS HwaGetFlashPartNameById(u16 flashId, const char** name) {
    if (name != NULL) {
        *name = NULL;
    }
    if (_HwaIsNoFlashId(flashId)) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    u16 id = flashId;
    HWA_FLASH_PART* part = NULL;
    _HwaFindFlashPart(&id, &part);
    if (name != NULL && part != NULL) {
        *name = part->Name;
    }
    return HWA_SUCCESS;
}

HWA_STATUS HwaGetFlashPartNameString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The name is written into the buffer below, so the buffer must be given as well as its size.
    if (length == NULL || buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (adapter->Functions.GetFlashPartName != NULL) {
        const HWA_STATUS familyStatus = adapter->Functions.GetFlashPartName(handle, buffer, length);
        if (familyStatus != HWA_NOT_IMPLEMENTED) {
            return familyStatus;
        }
    }
    u16 flashId = 0;
    HWA_STATUS status = HwaGetFlashId(handle, &flashId);
    // No flash and a flash without a known part have texts of their own below; any other failure is
    // the answer.
    if (status != HWA_SUCCESS && status != HWA_FLASH_DOES_NOT_EXIST && status != HWA_FLASH_ID_UNKNOWN) {
        return status;
    }
    const char* name = NULL;
    if (status == HWA_SUCCESS) {
        if (adapter->FlashInfo.PartBound) {
            name = adapter->FlashInfo.BoundPart.Name;
            status = name != NULL ? HWA_SUCCESS : HWA_FLASH_DOES_NOT_EXIST;
        } else {
            status = HwaGetFlashPartNameById(flashId, &name);
            if (status == HWA_SUCCESS && name == NULL) {
                status = HWA_FLASH_DOES_NOT_EXIST;
            }
        }
    }
    if (status == HWA_SUCCESS) {
        CopyCut(buffer, *length, name);
        *length = (u32)std::strlen(name);
    } else if (status == HWA_FLASH_DOES_NOT_EXIST) {
        CopyCut(buffer, *length, "No FLASH");
    } else if (status == HWA_FLASH_ID_UNKNOWN) {
        char text[32];
        std::snprintf(text, sizeof(text), "Unknown [%-4.4X]", (unsigned)flashId);
        CopyCut(buffer, *length, text);
    }
    return status;
}

HWA_STATUS HwaGetConnectionName(HWA_DEVICE_LOCATION* location, char* buffer, u32* length) {
    return _HwaGetAdapterConnectionNameOs(location, buffer, length);
}
