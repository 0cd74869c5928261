// Flash access of the gigabit parts whose flash sits behind a BAR (or, on the g129 class, in a window of
// the register BAR): the flash write field, access through the I/O window of the register space, the
// whole-flash erase through FLA, the g112's erase and image write that keep the NVM in the first 8 KB,
// the image checksum and where a verification starts.
#include <cstring>

#include "device_api.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_flash.h"
#include "kelto_i.h"
#include "shared/vesk_regs.h"

namespace {

// The flash behind the I/O window: a location is selected by writing its address to the port base.
constexpr u32 kIoFlashAddressBase = 0x80000;
constexpr u32 kIoDataPort = 4;
// FLA erase: up to 100,000 polls 1 ms apart.
constexpr u32 kFlaErasePolls = 100000;
constexpr u32 kFlaErasePollMs = 1;
// The first 8 KB of a g112's flash hold its NVM.
constexpr u32 kPreservedNvmBytes = 0x2000;
// The image checksum: words 0-62 and the checksum word 63 make 0xBABA.
constexpr u32 kChecksumWords = 63;
constexpr u16 kImageChecksumSum = 0xBABA;

// The I/O-window accesses share their start: the handle, the flash identified, the location selected.
// Returns the port base, or 0 with *status set. The window reaches the device registers below the
// flash's address base, so an access must lie inside the flash: an offset past it (or one that wraps
// the address round) would select a register instead.
u64 SelectIoLocation(HWA_ADAPTER_HANDLE handle, u32 offset, u32 width, HWA_STATUS* status) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        *status = HWA_ADAPTER_HANDLE_INVALID;
        return 0;
    }
    (void)HwaKeltoMapAndIdFlash(adapter);
    if ((u64)offset + width > adapter->FlashInfo.FlashSize) {
        *status = HWA_FLASH_INDEX_BAD;
        return 0;
    }
    const u64 base = adapter->IoBase;
    (void)HwaWritePort32(base, kIoFlashAddressBase + offset);
    *status = HWA_SUCCESS;
    return base;
}

// One read through the I/O window: the location selected, then the data port at the byte lane of the
// offset within the dword (`lanes` 0 for a whole dword).
template <typename T>
HWA_STATUS IoReadFlash(HWA_ADAPTER_HANDLE handle, u32 offset, T* value, T (*readPort)(u64), u32 lanes) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    const u64 base = SelectIoLocation(handle, offset, sizeof(T), &status);
    if (status == HWA_SUCCESS) {
        *value = readPort(base + kIoDataPort + (lanes != 0 ? offset % lanes : 0));
    }
    return status;
}

} // namespace

HWA_STATUS _HwaKeltoFlashWriteEnable(HWA_ADAPTER_HANDLE handle) {
    // EECD's flash write field (bits 5:4).
    (void)_HwaModifyMacReg(handle, VESK_EEC, VESK_EEC_FLASH_WRITE_MASK, VESK_EEC_FLASH_WRITE_ENABLE);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoFlashWriteDisable(HWA_ADAPTER_HANDLE handle) {
    (void)_HwaModifyMacReg(handle, VESK_EEC, VESK_EEC_FLASH_WRITE_MASK, VESK_EEC_FLASH_WRITE_DISABLE);
    return HWA_SUCCESS;
}

// ---- the I/O window ---------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoIoReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return IoReadFlash(handle, offset, value, HwaReadPort32, 0);
}

HWA_STATUS _HwaKeltoIoReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    return IoReadFlash(handle, offset, value, HwaReadPort16, 2);
}

HWA_STATUS _HwaKeltoIoReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    return IoReadFlash(handle, offset, value, HwaReadPort8, 4);
}

HWA_STATUS _HwaKeltoIoWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    HWA_STATUS status = HWA_SUCCESS;
    const u64 base = SelectIoLocation(handle, offset, 4, &status);
    if (status == HWA_SUCCESS) {
        (void)HwaWritePort32(base + kIoDataPort, value);
    }
    return status;
}

HWA_STATUS _HwaKeltoIoWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    HWA_STATUS status = HWA_SUCCESS;
    const u64 base = SelectIoLocation(handle, offset, 2, &status);
    if (status == HWA_SUCCESS) {
        (void)HwaWritePort16(base + kIoDataPort + offset % 2, value);
    }
    return status;
}

HWA_STATUS _HwaKeltoIoWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    HWA_STATUS status = HWA_SUCCESS;
    const u64 base = SelectIoLocation(handle, offset, 1, &status);
    if (status == HWA_SUCCESS) {
        (void)HwaWritePort8(base + kIoDataPort + offset % 4, value);
    }
    return status;
}

// ---- erases and image writes ----------------------------------------------------------------------------

HWA_STATUS _HwaKeltoWaitFlaEraseDone(HWA_ADAPTER_HANDLE handle) {
    for (u32 poll = 0; poll < kFlaErasePolls; poll++) {
        if ((_HwaReadMacReg(handle, VESK_FLA) & VESK_FLA_BUSY) == 0) {
            return HWA_SUCCESS;
        }
        HwaDelayMilliseconds(kFlaErasePollMs);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                        "FLA bit indicates flash is busy and is not clearing. Erase did not succeed.\n");
    return HWA_FLASH_WRITE_FAILED;
}

HWA_STATUS _HwaKeltoFlaEraseFlashImage(HWA_ADAPTER_HANDLE handle) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS found = _HwaKeltoFlashFound(handle);
    if (found != HWA_SUCCESS) {
        return found;
    }
    const u32 eecd = _HwaReadMacReg(handle, VESK_EEC);
    (void)HwaWriteMacRegister32(handle, VESK_EEC, eecd & ~VESK_EEC_FLASH_WRITE_MASK);
    (void)HwaWriteMacRegister32(handle, VESK_FLA, VESK_FLA_ERASE);
    const HWA_STATUS status = _HwaKeltoWaitFlaEraseDone(handle);
    (void)HwaWriteMacRegister32(handle, VESK_EEC, eecd);
    return status;
}

HWA_STATUS _HwaKeltoParallelFlashEraseImage(HWA_ADAPTER_HANDLE handle) {
    const HWA_STATUS found = _HwaKeltoFlashFound(handle);
    return found != HWA_SUCCESS ? found : _HwaParallelFlashEraseImage(handle);
}

HWA_STATUS _HwaKeltoEraseFlashImagePreserveNvm(HWA_ADAPTER_HANDLE handle) {
    HWA_FLASH_INFO info;
    std::memset(&info, 0, sizeof info);
    (void)HwaGetFlashInfoStructure(handle, &info);
    if (info.FlashSize <= kPreservedNvmBytes) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    // A sector erase takes the whole unit that holds its address: a unit that does not end at the NVM's
    // end would take the NVM with it, so such a part is refused before anything is erased.
    const u32 sector =
        info.BoundPart.SmallSector != 0 ? info.BoundPart.SmallSector : info.BoundPart.LargeSector;
    const u32 unit = _HwaSerialFlashEraseUnit(sector);
    if (unit == 0 || kPreservedNvmBytes % unit != 0) {
        return HWA_FLASH_INDEX_BAD;
    }
    return _HwaSerialFlashEraseRegion(handle, kPreservedNvmBytes, info.FlashSize - kPreservedNvmBytes);
}

HWA_STATUS _HwaKeltoWriteFlashImagePreserveNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                               HWA_PROGRESS_CALLBACK progress) {
    HWA_FLASH_INFO info;
    std::memset(&info, 0, sizeof info);
    (void)HwaGetFlashInfoStructure(handle, &info);
    if (image == NULL || (u64)length + kPreservedNvmBytes > info.ChipSize) {
        return HWA_FLASH_IMAGE_BAD;
    }
    // The image goes behind the NVM, and only there: the sectors of the first 8 KB are neither erased
    // nor written. Erasing them to write back a copy would lose the NVM (the port's addresses with it)
    // to a power cut, or to a byte of the copy that could not be read. A part whose erase unit does
    // not fit that boundary is refused by the region write before anything changes.
    return _HwaGenericWriteFlashRegion(handle, image, length, kPreservedNvmBytes, progress);
}

// ---- image checksum and verification start ----------------------------------------------------------------

HWA_STATUS _HwaKeltoUpdateImageChecksum(u8* image) {
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The sum is taken straight from the buffer: no work area is needed for it.
    u16 sum = 0;
    for (u32 word = 0; word < kChecksumWords; word++) {
        sum = (u16)(sum + (image[2 * word] | image[2 * word + 1] << 8));
    }
    const u16 checksum = (u16)(kImageChecksumSum - sum);
    image[2 * kChecksumWords] = (u8)checksum;
    image[2 * kChecksumWords + 1] = (u8)(checksum >> 8);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoGetFlashVerifyStartOffset(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32* offset) {
    (void)image;
    (void)length;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter != NULL && offset != NULL && _HwaKeltoGetLibraryMacType(adapter) == HWA_KELTO_MAC_G112) {
        *offset += kPreservedNvmBytes;
    }
    return HWA_SUCCESS;
}
