// Page writes into the SPI flash behind an external PHY's NVR interface.
#include "aquantia_flash.h"

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

// Messages of the PHY flash code; "E" ones also under the flash subject.
constexpr HWA_DEBUG_MASK kMaskPhy = HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE;
constexpr HWA_DEBUG_MASK kMaskPhyError = HWA_DEBUG_FLASH | HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE;

// NVR registers, MDIO device 0x1E.
constexpr u32 kNvrDevice = 0x1E;
constexpr u32 kNvrControl = 0x0100;
constexpr u32 kNvrDataHigh = 0x0104;
constexpr u32 kNvrDataLow = 0x0105;
constexpr u32 kNvrConfiguration1 = 0xC450;
constexpr u16 kNvrConfigurationKeep = 0xF88C;

// NVR control: execute (reads 1 until the command is done).
constexpr u16 kNvrExecute = 0x8000;
// Program one dword of a page; the burst bit continues the page with the next command.
constexpr u16 kProgramDword = 0xC002;
constexpr u16 kProgramDwordDataFlash = 0xC082;
constexpr u16 kBurst = 0x0400;
// Read the flash status.
constexpr u16 kReadStatus = 0x8005;
constexpr u16 kReadStatusDataFlash = 0x80D7;

// The part with its own status layout: ready when bit 7 is set. Others are busy while bit 0 is set.
constexpr u32 kDataFlashDeviceId = 0x2400;
constexpr u16 kDataFlashReady = 0x0080;
constexpr u16 kWriteInProgress = 0x0001;

constexpr u32 kPageBytes = 256;
constexpr u32 kCommandPolls = 3000;
constexpr u32 kCommandPollUs = 10;
constexpr u32 kBusyPolls = 60;
constexpr u32 kBusyPollUs = 100;

bool IsDataFlash(HWA_ADAPTER_HANDLE handle) {
    return _HwaHandleToAdapterStructure(handle)->PhyFlashInfo.DeviceId == kDataFlashDeviceId;
}

HWA_STATUS ReadNvr(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value) {
    return HwaReadPhyRegister16Ex(handle, kNvrDevice, reg, value);
}

HWA_STATUS WriteNvr(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value) {
    return HwaWritePhyRegister16Ex(handle, kNvrDevice, reg, value);
}

// Polls NVR control until the command's execute bit clears: 0, the failed read's status, or a time-out.
HWA_STATUS WaitForCommand(HWA_ADAPTER_HANDLE handle) {
    for (u32 poll = 0; poll < kCommandPolls; poll++) {
        u16 control = 0;
        const HWA_STATUS status = ReadNvr(handle, kNvrControl, &control);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if ((control & kNvrExecute) == 0) {
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(kCommandPollUs);
    }
    return HWA_TIMEOUT_ERROR;
}

} // namespace

HWA_STATUS _HwaAquantiaChangePhyNvrConfig(HWA_ADAPTER_HANDLE handle, u32 dataBytes, u32 dummyBytes,
                                          u32 addressBytes) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaChangePhyNvrConfig");
    u16 value = 0;
    HWA_STATUS status = ReadNvr(handle, kNvrConfiguration1, &value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't read PHY NVR configuration register 1.\n");
        return status;
    }
    value = (u16)((value & kNvrConfigurationKeep) | ((dataBytes & 7) << 8) | ((dummyBytes & 7) << 4) |
                  (addressBytes & 3));
    status = WriteNvr(handle, kNvrConfiguration1, value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't write PHY NVR configuration register 1.\n");
    }
    return status;
}

HWA_STATUS _HwaAquantiaGetPhyFlashControl(HWA_ADAPTER_HANDLE handle, u16* flashStatus) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaGetPhyFlashControl");
    if (flashStatus == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = _HwaAquantiaChangePhyNvrConfig(handle, 1, 0, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't change NVR configuration.\n");
        return status;
    }
    status = WriteNvr(handle, kNvrControl, IsDataFlash(handle) ? kReadStatusDataFlash : kReadStatus);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't write command to external PHY.\n");
        return status;
    }
    // A command that never completes ends the wait after the same time the page writes allow.
    status = WaitForCommand(handle);
    if (status != HWA_SUCCESS) {
        if (status != HWA_TIMEOUT_ERROR) {
            HwaMaskedDebugPrint(kMaskPhy, "Can't read data from PHY.\n");
        }
        return status;
    }
    status = ReadNvr(handle, kNvrDataLow, flashStatus);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't read flash status register from external PHY.\n");
    }
    return status;
}

BOOLEAN _HwaAquantiaIsPhyFlashBusy(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaIsPhyFlashBusy");
    u16 flashStatus = 0;
    if (_HwaAquantiaGetPhyFlashControl(handle, &flashStatus) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't read PHY flash control register.\n");
        return TRUE;
    }
    if (IsDataFlash(handle)) {
        return (flashStatus & kDataFlashReady) == 0 ? TRUE : FALSE;
    }
    return (flashStatus & kWriteInProgress) != 0 ? TRUE : FALSE;
}

HWA_STATUS _HwaAquantiaWritePhyFlashPage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 pageOffset) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaWritePhyFlashPage");
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u16 program = IsDataFlash(handle) ? kProgramDwordDataFlash : kProgramDword;
    // Bytes beyond the image are written as erased flash.
    auto byteAt = [&](u64 index) -> u16 { return index < length ? image[index] : 0xFF; };

    HWA_STATUS status = HWA_SUCCESS;
    for (u32 p = 0; p < kPageBytes; p += 4) {
        const u64 i = (u64)pageOffset + p;
        const u16 low = (u16)(byteAt(i) | (byteAt(i + 1) << 8));
        const u16 high = (u16)(byteAt(i + 2) | (byteAt(i + 3) << 8));
        const u16 command = (u16)(program | (p != kPageBytes - 4 ? kBurst : 0));
        status = WriteNvr(handle, kNvrDataLow, low);
        if (status == HWA_SUCCESS) {
            status = WriteNvr(handle, kNvrDataHigh, high);
        }
        if (status == HWA_SUCCESS) {
            status = WriteNvr(handle, kNvrControl, command);
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Can't write command to NVR.");
            break;
        }
        status = WaitForCommand(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "NVR command error.");
            break;
        }
    }
    // Whatever happened, the part is given time to finish the page.
    for (u32 poll = 0; poll < kBusyPolls; poll++) {
        if (!_HwaAquantiaIsPhyFlashBusy(handle)) {
            return status;
        }
        HwaDelayMicroseconds(kBusyPollUs);
    }
    return HWA_TIMEOUT_ERROR;
}
