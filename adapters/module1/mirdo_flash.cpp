// The 10/100 family's flash ROM: finding its address (the second memory resource; on mini-PCI boards
// made visible through the expansion-ROM BAR, on LOM designs only when the EEPROM says so), mapping and
// identifying it, and the write enable of the flash control register.
#include "device_api.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwbus_i.h"
#include "mirdo_i.h"
#include "winhwbus_i.h"

// Fills FlashInfo.WindowPhysicalAddress, which _HwaMirdoMapAndIdFlash reads next, so detection has
// to run first. The address is the device's second memory resource, index 1. The return value only
// says whether that address ended up nonzero; nothing is mapped here.
HWA_STATUS _HwaMirdoDetectFlash(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device) {
    HWA_STATUS result = HWA_FLASH_DOES_NOT_EXIST;
    HWA_FLASH_INFO* flash = &adapter->FlashInfo;
    flash->FamilyByte = 0;
    HWA_DEVICE_LOCATION location = adapter->Location;
    if (_HwaMirdoIsMiniPciAdapter(adapter)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "_HwaMirdoDetectFlash - Mini PCI FLASH ROM detection\n");
        if ((adapter->InitFlags & HWA_INIT_FLAG_PCI_COMMAND) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Reading PCI expansion BAR\n");
            u32 rom = 0;
            (void)HwaReadPciConfig32(&location, MIRDO_PCI_EXPANSION_ROM_DWORD, &rom);
            // The register value is kept before it is overwritten. RestoreExpansionRom writes it
            // back on release or after a failed initialisation, with FamilyByte telling it that
            // there is something to undo.
            flash->FamilyWord2 = rom;
            // When the decode is already on, the register is left alone and FamilyByte stays 0, so
            // release does not switch off a decode that was not switched on here.
            if ((rom & MIRDO_EXPANSION_ROM_DECODE) == 0) {
                flash->FamilyByte = 1;
                u32 flashBar = 0;
                (void)HwaReadPciConfig32(&location, MIRDO_PCI_FLASH_BAR_DWORD, &flashBar);
                HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Writing PCI expansion BAR\n");
                (void)HwaWritePciConfig32(&location, MIRDO_PCI_EXPANSION_ROM_DWORD,
                                          flashBar | MIRDO_EXPANSION_ROM_DECODE);
                // The config write changes what the device decodes; the pause comes before any
                // access through the flash window.
                HwaDelayMilliseconds(100);
            }
        }
    }
    const u64 candidate = HwaGetDeviceResourceAddress(device, 1, HWA_RESOURCE_MEMORY);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Reading EEPROM for LOM mode\n");
    u16 word3 = 0;
    (void)HwaReadEeprom16(adapter, MIRDO_EEPROM_WORD_CONTROL, &word3);
    u64 address = candidate;
    if ((word3 & MIRDO_EEPROM_LOM) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "_HwaMirdoDetectFlash - FLASH LOM detection\n");
        u32 rom = 0;
        (void)HwaReadPciConfig32(&location, MIRDO_PCI_EXPANSION_ROM_DWORD, &rom);
        // On a LOM design both sources must agree: a register holding nothing but the decode bit
        // masks to 0, and the address becomes 0 even when the candidate is nonzero.
        address = (candidate != 0 && (rom & ~MIRDO_EXPANSION_ROM_DECODE) != 0) ? candidate : 0;
    }
    flash->WindowPhysicalAddress = address;
    if (address != 0) {
        result = HWA_SUCCESS;
    }
    return result;
}

// Maps the flash twice. A fixed probe window serves to read the chip's id and size, then the
// window is replaced by one fitted to that size. MappedWindow and FlashSize always describe the
// mapping in force, because the unmap calls are given both.
HWA_STATUS _HwaMirdoMapAndIdFlash(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_FLASH_INFO* flash = &adapter->FlashInfo;
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "_HwaMirdoMapAndIdFlash: FlashAddress = %x\n",
                        (u32)flash->WindowPhysicalAddress);
    if (flash->WindowPhysicalAddress == 0) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "_HwaMirdoMapAndIdFlash: Mapping FLASH\n");
    // The identification writes at offset 0x5555: the probe window must reach it.
    u32 length = MIRDO_FLASH_PROBE_BYTES;
    void* window = NULL;
    HWA_STATUS status = HwaMmapAddress(&window, flash->WindowPhysicalAddress, &length);
    // length goes in as the wanted size and comes back as the mapped one, so a short window counts
    // as a failure and is unmapped before the fields are cleared.
    if (status != HWA_SUCCESS || window == NULL || length < MIRDO_FLASH_PROBE_BYTES) {
        if (window != NULL) {
            (void)HwaUnmapAddress(window, flash->WindowPhysicalAddress, length);
        }
        flash->MappedWindow = NULL;
        flash->FlashId = 0;
        flash->FlashSize = 0;
        flash->ChipSize = 0;
        return HWA_MEMORY_MAPPING_FAILED;
    }
    // The window has to be in FlashInfo before the identification, which receives only the
    // adapter.
    flash->MappedWindow = window;
    flash->FlashSize = length;

    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "_HwaMirdoMapAndIdFlash: Get FLASH ID & Size\n");
    u32 reported = 0;
    u16 id = 0;
    (void)_HwaGetFlashIdAndSize(adapter, &reported, &id);

    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "_HwaMirdoMapAndIdFlash: UnMapping FLASH\n");
    (void)HwaUnmapAddress(flash->MappedWindow, flash->WindowPhysicalAddress, flash->FlashSize);
    flash->MappedWindow = NULL;
    flash->FlashSize = 0;
    // ChipSize keeps the whole reported size, while FlashSize below is the mapped length and may
    // be smaller.
    flash->ChipSize = reported;

    // A chip larger than MIRDO_FLASH_MAX_WINDOW is mapped only up to that limit. A reported size
    // of 0 gives length 0, which skips the map call and ends in the branch without a window.
    length = reported < MIRDO_FLASH_MAX_WINDOW ? reported : MIRDO_FLASH_MAX_WINDOW;
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "_HwaMirdoMapAndIdFlash: ReMapping FLASH for size %d\n", (int)length);
    window = NULL;
    status = length != 0 ? HwaMmapAddress(&window, flash->WindowPhysicalAddress, &length)
                         : HWA_MEMORY_MAPPING_FAILED;
    if (status == HWA_SUCCESS && window != NULL && length != 0) {
        flash->MappedWindow = window;
        flash->FlashId = id;
        flash->FlashSize = length;
        flash->FamilyWord1 = 0;
    } else {
        // Without a second window the id is dropped too, so MappedWindow is the field that tells
        // whether the flash can be reached.
        flash->MappedWindow = NULL;
        flash->FlashId = 0;
        flash->FlashSize = 0;
    }
    return HWA_SUCCESS;
}

namespace {

// Read-modify-write of the control register, keeping the bits named in neither argument. clear is
// applied after set, so a bit given in both ends up 0.
HWA_STATUS SetFlashControl(HWA_ADAPTER_HANDLE handle, u8 set, u8 clear) {
    if (_HwaMirdoAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u8 control = 0;
    (void)HwaReadMacRegister8(handle, MIRDO_FLASH_CONTROL, &control);
    (void)HwaWriteMacRegister8(handle, MIRDO_FLASH_CONTROL, (u8)((control | set) & ~clear));
    return HWA_SUCCESS;
}

} // namespace

// Enable and disable are separate bits; passing one as set and the other as clear changes both in
// a single write.
HWA_STATUS _HwaMirdoFlashWriteEnable(HWA_ADAPTER_HANDLE handle) {
    return SetFlashControl(handle, MIRDO_FLASH_WRITE_ENABLE, MIRDO_FLASH_WRITE_DISABLE);
}

HWA_STATUS _HwaMirdoFlashWriteDisable(HWA_ADAPTER_HANDLE handle) {
    return SetFlashControl(handle, MIRDO_FLASH_WRITE_DISABLE, MIRDO_FLASH_WRITE_ENABLE);
}
