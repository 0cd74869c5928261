// The family's raw register access and the tools queue's ownership.
#include "lorvo_toolsq.h"

#include "device_api.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "lorvo_i.h"
#include "shared/lorvo_regs.h"

namespace {

// Register messages go to the register, initialisation and error subjects together.
constexpr HWA_DEBUG_MASK kRegisterErrorMask =
    HWA_DEBUG_ERRORS | HWA_DEBUG_MEMORY | HWA_DEBUG_INIT | HWA_DEBUG_REGISTER_READ;
constexpr HWA_DEBUG_MASK kOwnershipTraceMask = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT;
// What a register reads when the device does not answer.
constexpr u32 kDeadRegister = 0xDEADBEEFu;

bool OwnerWordFree(u32 word) {
    const u32 upper = word >> 16;
    return upper == 0x0000u || upper == 0xFFFFu;
}

} // namespace

HWA_STATUS _HwaLorvoReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The device layer's accessor refuses an access not wholly inside the 8-MB mapping, so a dword
    // access in the mapping's last three bytes never reaches past it.
    const HWA_STATUS status = _HwaReadMacRegister32Mapped(handle, offset, value);
    if (status == HWA_INVALID_MAC_REGISTER) {
        HwaMaskedDebugPrintWithLocation(kRegisterErrorMask, __func__, __LINE__,
                                        "Cannot access register 0x%08X - Offset is out of the range\n",
                                        offset);
        return status;
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (*value == kDeadRegister) {
        HwaMaskedDebugPrintWithLocation(
            kRegisterErrorMask, __func__, __LINE__,
            "Cannot access register 0x%08X - (Register returned 0xDEADBEEF value)\n", offset);
        return HWA_INVALID_MAC_REGISTER;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    return _HwaWriteMacRegister32Mapped(handle, offset, value);
}

HWA_STATUS _HwaLorvoAcquireToolsAq(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(kOwnershipTraceMask, "Entering %s\n", __func__);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (_HwaLorvoGetNvmProgrammingMode(handle) == HWA_LORVO_NVM_MODE_BLANK) {
        HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY,
                            "Blank flash mode detected - ToolsAq ownership is not required\n");
    } else if (iface->CsrMode) {
        lorvo_hw* hw = &iface->Hw;
        if (iface->ToolsQueueRefCount <= 0) {
            if ((lorvo_rd32(hw, LORVO_CSR_ENABLE) & LORVO_CSR_ENABLE_ON) == 0) {
                HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "CSR mechanism is not enabled \n");
                status = HWA_RESOURCE_UNAVAILABLE;
            } else if ((lorvo_rd32(hw, LORVO_CSR_CTRL) & LORVO_CSR_CTRL_BUSY) != 0) {
                status = HWA_RESOURCE_UNAVAILABLE;
            } else if (!OwnerWordFree(lorvo_rd32(hw, LORVO_CSR_CMD))) {
                HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "CSR mechanism is busy\n");
                status = HWA_RESOURCE_UNAVAILABLE;
            } else {
                lorvo_wr32(hw, LORVO_CSR_CMD, HWA_LORVO_CSR_OWNER_MARKER);
            }
        }
        if (status == HWA_SUCCESS && iface->Hw.tools_queue) {
            iface->ToolsQueueRefCount++;
        }
    } else if (iface->Hw.tools_queue) {
        // The ring-based tools queue is taken over with the Tools-queue open, which this build does not
        // offer yet: nothing opens an adapter with the Tools-queue flag on the ring transport.
        status = HWA_NOT_IMPLEMENTED;
    }
    HwaMaskedDebugPrint(kOwnershipTraceMask, "Exiting %s with status 0x%X\n", __func__, status);
    return status;
}

HWA_STATUS _HwaLorvoReleaseToolsAq(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(kOwnershipTraceMask, "Entering %s\n", __func__);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (_HwaLorvoGetNvmProgrammingMode(handle) == HWA_LORVO_NVM_MODE_BLANK) {
        HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY,
                            "Blank flash mode detected - ToolsAq ownership is not required\n");
        return HWA_SUCCESS;
    }
    if (!iface->Hw.tools_queue) {
        return HWA_SUCCESS;
    }
    if (!iface->CsrMode) {
        return HWA_NOT_IMPLEMENTED; // see the acquire
    }
    lorvo_hw* hw = &iface->Hw;
    if (iface->ToolsQueueRefCount == 1) {
        if ((lorvo_rd32(hw, LORVO_CSR_ENABLE) & LORVO_CSR_ENABLE_ON) == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "CSR mechanism is not enabled \n");
            return HWA_RESOURCE_UNAVAILABLE;
        }
        if ((lorvo_rd32(hw, LORVO_CSR_CTRL) & LORVO_CSR_CTRL_BUSY) != 0) {
            return HWA_RESOURCE_UNAVAILABLE;
        }
        lorvo_wr32(hw, LORVO_CSR_CMD, HWA_LORVO_CSR_OWNER_FREE);
    }
    if (iface->ToolsQueueRefCount >= 1) {
        iface->ToolsQueueRefCount--;
    }
    return HWA_SUCCESS;
}
