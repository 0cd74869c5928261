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

constexpr HWA_STATUS kAdapterHandleInvalid = 0xC86A2001u;
constexpr HWA_STATUS kNotImplemented = 0xC86A0003u;
constexpr HWA_STATUS kFlashDoesNotExist = 0xC86A200Du;
constexpr HWA_STATUS kFlashIdUnknown = 0x086A200Eu;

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
        return kFlashDoesNotExist;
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
        return kAdapterHandleInvalid;
    }
    // The name is written into the buffer below, so the buffer must be given as well as its size.
    if (length == NULL || buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (adapter->Functions.GetFlashPartName != NULL) {
        const HWA_STATUS familyStatus = adapter->Functions.GetFlashPartName(handle, buffer, length);
        if (familyStatus != kNotImplemented) {
            return familyStatus;
        }
    }
    u16 flashId = 0;
    HWA_STATUS status = HwaGetFlashId(handle, &flashId);
    // No flash and a flash without a known part have texts of their own below; any other failure is
    // the answer.
    if (status != HWA_SUCCESS && status != kFlashDoesNotExist && status != kFlashIdUnknown) {
        return status;
    }
    const char* name = NULL;
    if (status == HWA_SUCCESS) {
        if (adapter->FlashInfo.PartBound) {
            name = adapter->FlashInfo.BoundPart.Name;
            status = name != NULL ? HWA_SUCCESS : kFlashDoesNotExist;
        } else {
            status = HwaGetFlashPartNameById(flashId, &name);
            if (status == HWA_SUCCESS && name == NULL) {
                status = kFlashDoesNotExist;
            }
        }
    }
    if (status == HWA_SUCCESS) {
        CopyCut(buffer, *length, name);
        *length = (u32)std::strlen(name);
    } else if (status == kFlashDoesNotExist) {
        CopyCut(buffer, *length, "No FLASH");
    } else if (status == kFlashIdUnknown) {
        char text[32];
        std::snprintf(text, sizeof(text), "Unknown [%-4.4X]", (unsigned)flashId);
        CopyCut(buffer, *length, text);
    }
    return status;
}

HWA_STATUS HwaGetConnectionName(HWA_DEVICE_LOCATION* location, char* buffer, u32* length) {
    return _HwaGetAdapterConnectionNameOs(location, buffer, length);
}
