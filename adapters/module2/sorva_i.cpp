// The first 10-gigabit family's glue: recognition, initialisation, the operation table, start, stop,
// reset and release, register and PHY access, link, interrupts and LED, the flash mapping and the FIFO.
#include "sorva_i.h"

#include <cstring>

#include "device_adapter_i.h"
#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwbus_i.h"
#include "shared/plenk_ee.h"
#include "shared/plenk_regs.h"
#include "sorva_mactypes.h"
#include "winhwbus_i.h"

namespace {

constexpr HWA_DEBUG_MASK kEntryMask = HWA_DEBUG_FUNCTION_ENTRY;
// PCI configuration dword 0x39 (byte 0xE4): bits 23:16 take 0x2E unless those bits are all set already.
constexpr u32 kFixupDword = 0x39;
constexpr u32 kFixupBits = 0x002E0000;
// Clears only bits 23:16, so the other three bytes of the dword are written back as they were
// read.
constexpr u32 kFixupKeep = 0xFF00FFFF;
constexpr u32 kReleaseStopMs = 10;
// Flash size limits by EEPROM word 15 bits 10:9.
constexpr u32 kFlashLimitDefault = 0x10000;
// Indexed directly by the two-bit field, so its four entries cover every value the field can take.
// Word 15 = 0x0400 has bits 10:9 = 2 and selects 0x40000. MapFlash uses the table only when the
// EEPROM checksum matches.
constexpr u32 kFlashLimits[] = {0x10000, 0x20000, 0x40000, 0x80000};
// The FIFO: the receive part below 0x40000 through one page register and window, the rest through the other.
constexpr u32 kFifoRxDwords = PLENK_FIFO_RX_BYTES / 4;
constexpr u32 kFifoDwords = PLENK_FIFO_BYTES / 4;
constexpr u32 kLinkCapabilities = 0x80; // 10 gigabit full duplex
constexpr u32 kMediaFiber = 1;

bool HasFlag(u32 flags, u32 flag) {
    return (flags & flag) != 0;
}

// Takes the address of a member without a null test, so the family record must already be
// attached. The handle-taking methods guarantee this by going through _HwaSorvaAdapterOf first;
// the initialisation calls it only after storing FamilyRecord.
plenk_hw* HwOf(HWA_ADAPTER_STRUCTURE* adapter) {
    return &_HwaSorvaGetInterface(adapter)->hw;
}

// The format must hold exactly two 32-bit conversions, high half first. An address of 0x180000000
// is passed as 0x00000001 and 0x80000000.
void PrintSplit(const char* format, u64 address) {
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, format, (u32)(address >> 32), (u32)address);
}

// A shared-code call with the link output routed to the shared code's messages.
template <class Fn> auto WithLinkDebug(Fn fn) {
    // The push fills depth and the pop takes it back, so the mask in force before the call returns
    // afterwards. The callable has to return a value, since it is held across the pop and then
    // handed on unchanged.
    u32 depth = 0;
    (void)HwaPushDebugMaskIfEnabled(HWA_DEBUG_LINK, HWA_DEBUG_SHARED_CODE | HWA_DEBUG_REGISTER_WRITE, &depth,
                                    TRUE);
    auto result = fn();
    (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_LINK, depth);
    return result;
}

// A failed open gives back what it took: the device layer frees only its own adapter object.
HWA_STATUS FailOpen(HWA_ADAPTER_STRUCTURE* adapter, HWA_STATUS status) {
    if (adapter->RegisterWindow != NULL) {
        (void)HwaUnmapAddress(adapter->RegisterWindow, adapter->RegisterWindowPhysical,
                              PLENK_REGISTER_SPACE_BYTES);
        adapter->RegisterWindow = NULL;
    }
    HwaFreeMemory(adapter->FamilyRecord, __FILE__, __LINE__);
    adapter->FamilyRecord = NULL;
    return status;
}

} // namespace

// ---- the record ------------------------------------------------------------------------------------------

HWA_SORVA_ADAPTER_INTERFACE* _HwaSorvaGetInterface(HWA_ADAPTER_STRUCTURE* adapter) {
    // Gives NULL both for a null adapter and for an adapter whose family record was never attached
    // or has been freed.
    return adapter != NULL ? static_cast<HWA_SORVA_ADAPTER_INTERFACE*>(adapter->FamilyRecord) : NULL;
}

// The gate for nearly every operation below. A handle passes only if the device layer resolves it
// and the family record is present, so a call after a failed open or a release gets an error or a
// neutral value instead of dereferencing a null record.
HWA_ADAPTER_STRUCTURE* _HwaSorvaAdapterOf(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return _HwaSorvaGetInterface(adapter) != NULL ? adapter : NULL;
}

// Probes through STATUS. MapRegisters stores this function in the adapter as DeviceAnswers, and
// the PHY, link and flash erase paths use it to tell a register that really holds all ones from a
// device that has gone silent.
HWA_STATUS _HwaSorvaDeviceAnswers(HWA_ADAPTER_HANDLE handle) {
    return _HwaDeviceAnswersAt<PLENK_STATUS>(handle);
}

// ---- recognition and initialisation
// ------------------------------------------------------------------------

BOOLEAN _HwaSorvaIsDeviceSupported(PCI_DEVICE* header) {
    if (header == NULL) {
        return FALSE;
    }
    // Vendor and device IDs are the first two 16-bit words of PCI configuration space. Copying
    // them by offset avoids relying on the layout or alignment of PCI_DEVICE: bytes 34 12 78 56
    // give vendor 0x1234 and device 0x5678 on a little-endian host.
    const u8* bytes = reinterpret_cast<const u8*>(header);
    u16 vendor = 0;
    u16 device = 0;
    std::memcpy(&vendor, bytes, sizeof(vendor));
    std::memcpy(&device, bytes + 2, sizeof(device));
    return vendor == SORVA_VENDOR_ID && _HwaSorvaFindDevice(device) != NULL ? TRUE : FALSE;
}

// Keeps the type in two places: the library's value in the adapter, which the table fill reads,
// and the converted member in the shared code's hw. DeviceId must be set before the call. A result
// of 0 makes the initialisation give up.
void _HwaSorvaSetMacType(HWA_ADAPTER_STRUCTURE* adapter) {
    const u32 mac = _HwaSorvaLibraryMacType(adapter->DeviceId);
    adapter->MacType = mac;
    HwOf(adapter)->mac_type = HWA_MAC_TYPE_MEMBER(mac);
}

// Callers must judge the outcome by RegisterWindow, not by the status. A resource address of 0, or
// a mapping that came back too short, leaves the window NULL while the status is still success.
// The initialisation therefore ignores the return value and tests the pointer.
HWA_STATUS _HwaSorvaMapRegisters(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device) {
    adapter->RegisterSpaceBytes = PLENK_REGISTER_SPACE_BYTES;
    adapter->DeviceAnswers = _HwaSorvaDeviceAnswers;
    adapter->RegisterWindowPhysical = HwaGetDeviceResourceAddress(device, 0, HWA_RESOURCE_MEMORY);
    HWA_STATUS status = HWA_SUCCESS;
    // A window that is already mapped is kept, so a second call does not map the same registers
    // twice.
    if (adapter->RegisterWindow == NULL && adapter->RegisterWindowPhysical != 0) {
        // Passed in as the wanted length and read back as the mapped one; the unmap of a short
        // window must use the returned length.
        u32 length = PLENK_REGISTER_SPACE_BYTES;
        status = HwaMmapAddress(&adapter->RegisterWindow, adapter->RegisterWindowPhysical, &length);
        if (status != HWA_SUCCESS || length < PLENK_REGISTER_SPACE_BYTES) {
            // A shorter window would leave the upper registers unreachable: nothing is mapped then.
            if (status == HWA_SUCCESS && adapter->RegisterWindow != NULL) {
                (void)HwaUnmapAddress(adapter->RegisterWindow, adapter->RegisterWindowPhysical, length);
            }
            adapter->RegisterWindow = NULL;
        }
    }
    PrintSplit("Hardware physical address: 0x%08x'%08x\n", adapter->RegisterWindowPhysical);
    return status;
}

// Only records the address, taken from resource 1. An address of 0 later makes MapFlash report
// that no flash exists, and the mapping itself waits for the flash init flag.
void _HwaSorvaGetFlashPhysicalAddress(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device) {
    adapter->FlashInfo.WindowPhysicalAddress = HwaGetDeviceResourceAddress(device, 1, HWA_RESOURCE_MEMORY);
    PrintSplit("Flash physical address: 0x%08x'%08x\n", adapter->FlashInfo.WindowPhysicalAddress);
}

// AutoNegEnabled is set through a byte pointer, so only its first byte is written. Advertised flow
// control is 0 here, and both the initialisation and a reset carry that 0 on into hw->fc_type.
void _HwaSorvaSetDefaultLinkSettings(HWA_LINK_SETTINGS* settings) {
    settings->Size = HWA_LINK_SETTINGS_SIZE;
    *reinterpret_cast<u8*>(&settings->AutoNegEnabled) = 1;
    settings->AutoNegAdvertisedSpeedDuplex = kLinkCapabilities;
    settings->AutoNegAdvertisedFlowControl = 0;
    settings->ForcedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
    settings->LoopbackMode = 0;
}

// Call it after changing the cached settings and before the hardware is started, as the reset
// does; otherwise the shared code goes on with the previous fc_type.
void _HwaSorvaCopyFlowControlSetting(HWA_ADAPTER_STRUCTURE* adapter) {
    HwOf(adapter)->fc_type = adapter->LinkSettings.AutoNegAdvertisedFlowControl;
}

// Expects *handle to name an adapter object the device layer has already made; this function adds
// the family's part to it. The order matters: the record comes first because everything else
// stores into it, then the MAC type, the mappings, the operation table, the first register read,
// and last the flash. Each failure after the record is allocated must leave through FailOpen.
HWA_STATUS _HwaSorvaInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                      HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    HwaMaskedDebugPrint(kEntryMask | HWA_DEBUG_INIT, "Entering _HwaSorvaInitializeAdapter\n");
    if (handle == NULL || device == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(*handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    auto* iface = static_cast<HWA_SORVA_ADAPTER_INTERFACE*>(
        HwaAllocateMemory(sizeof(HWA_SORVA_ADAPTER_INTERFACE), __FILE__, __LINE__));
    if (iface == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // Everything in the record starts at zero, so fields not assigned below, such as the PHY
    // device number and the PHY id, read 0 until something stores into them.
    std::memset(iface, 0, sizeof(*iface));
    adapter->FamilyRecord = iface;
    plenk_hw* hw = &iface->hw;

    _HwaSorvaSetMacType(adapter);
    // An unknown device is turned away here, before its configuration space or registers are
    // touched.
    if (adapter->MacType == 0) {
        return FailOpen(adapter, HWA_ADAPTER_INIT_FAILED);
    }
    // Runs before the mapping and the first register read. The same flag guards the configuration
    // dword change further down, so a caller that leaves it out keeps both of these configuration
    // writes from happening.
    if (HasFlag(initFlags, HWA_INIT_FLAG_PCI_COMMAND)) {
        (void)_HwaUpdatePciCommandRegister(&adapter->Location, TRUE);
    }
    (void)_HwaSorvaMapRegisters(adapter, device);
    (void)HwaGetIoBaseAddressFromDevice(adapter, device, &adapter->IoBase);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Hardware Port I/O address: 0x%04x\n", (u32)adapter->IoBase);
    _HwaSorvaGetFlashPhysicalAddress(adapter, device);
    if (adapter->RegisterWindow == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Register set address is NULL. Cannot continue init\n");
        return FailOpen(adapter, HWA_ADAPTER_INIT_FAILED);
    }

    // The fill also installs the register route, mapped memory or port I/O, so it has to come
    // before the STATUS read just below.
    _HwaSorvaInitializeFunctionTable(adapter, initFlags);

    u32 status = 0;
    (void)HwaReadMacRegister32(adapter, PLENK_STATUS, &status);
    // A device whose BARs are gone reads all ones: its EEPROM words would read 0xFFFF and every write
    // would show ready.
    const HWA_STATUS answer = _HwaCheckRegisterAnswer(PLENK_STATUS, status, 32);
    if (answer != HWA_SUCCESS) {
        return FailOpen(adapter, answer);
    }
    // STATUS has passed the all-ones check by now. Without that, a silent device would appear to
    // have this bit set and be recorded as running in PCI-X mode.
    if (HasFlag(status, PLENK_STATUS_PCIX_MODE)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "PCI-X mode detected - adapter is in PCI-X mode\n");
        adapter->PciXMode = 1;
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "PCI-X mode is not detected - adapter is not in PCI-X mode\n");
    }

    if (HasFlag(initFlags, HWA_INIT_FLAG_PCI_COMMAND)) {
        HWA_DEVICE_LOCATION copy = location;
        u32 value = 0;
        // The test looks only at the bits of 0x2E, not for equality of the byte. A value of
        // 0x12345678 has 0x34 there, which lacks some of them, and becomes 0x122E5678; a byte of
        // 0x3F already contains them all and is left alone, extra bits included.
        if (HwaReadPciConfig32(&copy, kFixupDword, &value) == HWA_SUCCESS &&
            (value & kFixupBits) != kFixupBits) {
            value = (value & kFixupKeep) | kFixupBits;
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Setting pci dword 0x39 = 0x%08x\n", value);
            (void)HwaWritePciConfig32(&copy, kFixupDword, value);
        }
    }

    _HwaSorvaSetDefaultLinkSettings(&adapter->LinkSettings);
    hw->hw_addr = adapter->RegisterWindow;
    // Marks the adapter as not running. HwaSorvaStartAdapter returns at once when this is 0, so a
    // zeroed record without this line could never be started.
    hw->adapter_stopped = 1;
    hw->back = adapter;
    // Must follow the default settings above, since it copies the flow control value they have
    // just stored.
    hw->fc_type = adapter->LinkSettings.AutoNegAdvertisedFlowControl;

    // Comes after the operation table and the hw fields because the mapping reads EEPROM words.
    // Its result is dropped on purpose: an adapter without usable flash still opens, and the flash
    // address operation reports the absence later.
    if (HasFlag(initFlags, HWA_INIT_FLAG_FLASH)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Mapping the FLASH\n");
        (void)_HwaSorvaMapFlash(adapter);
    }
    std::memset(&iface->tx_ring, 0, sizeof(iface->tx_ring));
    std::memset(&iface->rx_ring, 0, sizeof(iface->rx_ring));
    adapter->MaxPacketSize = _HwaQueueBufferSize(HWA_SORVA_MAX_BUFFER_BYTES);
    return HWA_SUCCESS;
}

// ---- flash ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaSorvaMapFlash(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    if (flash.WindowPhysicalAddress == 0) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    // The probe window reaches offset 0x5555, where the identification writes its unlock and command
    // bytes: a window of 0x5555 bytes would have the library's bound refuse them.
    u32 length = HWA_SORVA_FLASH_PROBE_BYTES;
    flash.MappedWindow = NULL;
    // length may change during the call, so it is what later goes to the unmap.
    if (HwaMmapAddress(&flash.MappedWindow, flash.WindowPhysicalAddress, &length) != HWA_SUCCESS ||
        flash.MappedWindow == NULL) {
        flash.MappedWindow = NULL;
        flash.FlashSize = 0;
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    // The identification works through FlashInfo, so the window and its bound must both be in
    // place before it runs. The bound is the smaller length, which keeps accesses inside what was
    // really mapped.
    flash.FlashSize = length < HWA_SORVA_FLASH_PROBE_BYTES ? length : HWA_SORVA_FLASH_PROBE_BYTES;

    u32 partSize = 0;
    u16 id = 0;
    (void)_HwaGetFlashIdAndSize(adapter, &partSize, &id);
    (void)HwaUnmapAddress(flash.MappedWindow, flash.WindowPhysicalAddress, length);
    // The probe window is gone, so its pointer and size are cleared before anything else runs.
    // This also leaves MappedWindow NULL when the final size turns out to be 0 and no second
    // mapping is made.
    flash.MappedWindow = NULL;
    flash.FlashSize = 0;

    u16 computed = 0;
    u16 stored = 0;
    (void)HwaCalculateEepromChecksum(adapter, &computed);
    (void)HwaReadEeprom16(adapter, PLENK_EE_CHECKSUM_WORD, &stored);
    // The size field counts only when the checksum computed over the EEPROM equals the stored one.
    // On a mismatch the word could hold anything, so the smallest limit, 64 KiB, applies.
    u32 limit = kFlashLimitDefault;
    if (computed == stored) {
        u16 word15 = 0;
        (void)HwaReadEeprom16(adapter, PLENK_EE_FLASH_SIZE_WORD, &word15);
        limit = kFlashLimits[(word15 & PLENK_EE_FLASH_SIZE_MASK) >> PLENK_EE_FLASH_SIZE_SHIFT];
    }

    // ChipSize keeps the whole chip while FlashSize holds only the mapped part. A 0x80000 byte
    // chip under a 0x20000 limit gets ChipSize 0x80000 and FlashSize 0x20000; a 0x10000 byte chip
    // under the same limit gets 0x10000 for both.
    flash.ChipSize = partSize;
    u32 window = partSize < limit ? partSize : limit;
    if (window != 0 &&
        HwaMmapAddress(&flash.MappedWindow, flash.WindowPhysicalAddress, &window) != HWA_SUCCESS) {
        flash.MappedWindow = NULL;
        window = 0;
    }
    flash.FlashId = id;
    // Derived from the pointer, so a non-zero FlashSize always goes with a live window.
    flash.FlashSize = flash.MappedWindow != NULL ? window : 0;
    flash.FamilyWord1 = 0;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaGetFlashAddress(HWA_ADAPTER_HANDLE handle, void** window, u64* physicalAddress) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (window == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_FLASH_INFO& flash = adapter->FlashInfo;
    // All three are needed: MapFlash can return success with no chip identified or no window
    // mapped. The outputs are left untouched on every error path, and the physical address is
    // optional.
    if (flash.FlashId == 0 || flash.WindowPhysicalAddress == 0 || flash.MappedWindow == NULL) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    *window = flash.MappedWindow;
    if (physicalAddress != NULL) {
        *physicalAddress = flash.WindowPhysicalAddress;
    }
    return HWA_SUCCESS;
}

// Replaces the whole control register with one constant instead of changing single bits; the
// disable below does the same with its own constant. Going through the public register write means
// it follows whichever register route the table holds.
HWA_STATUS _HwaSorvaFlashWriteEnable(HWA_ADAPTER_HANDLE handle) {
    return HwaWriteMacRegister32(handle, PLENK_EEPROM_FLASH_CONTROL, PLENK_FLASH_WRITE_ENABLE);
}

HWA_STATUS _HwaSorvaFlashWriteDisable(HWA_ADAPTER_HANDLE handle) {
    return HwaWriteMacRegister32(handle, PLENK_EEPROM_FLASH_CONTROL, PLENK_FLASH_WRITE_DISABLE);
}

// ---- the operation table --------------------------------------------------------------------------------
//
// The fill is a list of the device layer's {condition, partial record} rows run top to bottom; a later row
// replaces what an earlier one stored in the same slots. The flags decide only the register route (bit 2:
// port I/O).

namespace {

BOOLEAN PortIoRoute(const HWA_FILL_CONTEXT* context) {
    return HasFlag(context->Flags, HWA_INIT_FLAG_ROUTE_IO_PORT) ? TRUE : FALSE;
}
// Defined as the negation of the port test, so exactly one of the two route rows applies whatever
// the flags are.
BOOLEAN MemoryRoute(const HWA_FILL_CONTEXT* context) {
    return !PortIoRoute(context);
}

// Each table names only the slots it supplies, and the language leaves the others null. Designated
// initialisers in C++ must follow the declaration order of the HWA_ADAPTER_FUNCTIONS members, so a
// new entry goes in at its declared place, not at the end.
HWA_PARTIAL_TABLE_BEGIN
constexpr HWA_ADAPTER_FUNCTIONS kAdapterOperations = {
    .InitializeAdapter = _HwaSorvaInitializeAdapter,
    .ReleaseAdapter = _HwaSorvaReleaseAdapter,
    .StartAdapter = HwaSorvaStartAdapter,
    .StopAdapter = _HwaSorvaStopAdapter,
    .ResetAdapter = _HwaSorvaResetAdapter,
    .SetCsrAccessMethod = _HwaSorvaSetCsrAccessMethod,
    .SetAdapterLed = _HwaSorvaSetAdapterLed,
    .GetRegisterSetAddress = _HwaSorvaGetRegisterSetAddress,
    .GetIoBaseAddress = _HwaSorvaGetIoBaseAddress,
    .GetPhyAddress = _HwaSorvaGetPhyAddress,
    .GetPhyId = _HwaSorvaGetPhyId,
    .ReadPhyRegister16 = _HwaSorvaReadPhyRegister16,
    .ReadPhyRegister16Ex = _HwaGenericReadPhyRegister16Ex,
    .WritePhyRegister16 = _HwaSorvaWritePhyRegister16,
    .WritePhyRegister16Ex = _HwaGenericWritePhyRegister16Ex,
    .SetInterrupts = _HwaSorvaSetInterrupts,
    .InitializeFunctionTable = _HwaSorvaInitializeFunctionTable,
    .FamilyOperation1 = _HwaSorvaSetPhyDevice, // SetPhyDevice
    .GetFifoSize = _HwaSorvaGetFifoSize,
    .ReadFifo32 = _HwaSorvaReadFifo32,
    .GetFifoBoundaries = _HwaSorvaGetFifoBoundaries,
    .GetModuleNumber = _HwaSorvaGetModuleNumber,
    .SetStoreBadPacket = _HwaSorvaSetStoreBadPacket,
};

constexpr HWA_ADAPTER_FUNCTIONS kTxRxOperations = {
    .AllocateTransmitResources = _HwaSorvaAllocateTransmitResources,
    .AllocateReceiveResources = _HwaSorvaAllocateReceiveResources,
    .FreeTransmitResources = _HwaSorvaFreeTransmitResources,
    .FreeReceiveResources = _HwaSorvaFreeReceiveResources,
    .SetTransmitUnit = _HwaSorvaSetTransmitUnit,
    .SetReceiveUnit = _HwaSorvaSetReceiveUnit,
    .TransmitDataOnQueue = _HwaSorvaTransmitDataOnQueue,
    .TransmitDataOnQueueAndConfirm = _HwaSorvaTransmitDataOnQueueAndConfirm,
    .TransmitDescriptorOnQueue = _HwaSorvaTransmitDescriptorOnQueue,
    .ReceiveDataOnQueue = _HwaSorvaReceiveDataOnQueue,
    .ReceiveDataAndDescriptorOnQueue = _HwaSorvaReceiveDataAndDescriptorOnQueue,
    .GetTransmitResourceCountOnQueue = _HwaSorvaGetTransmitResourceCountOnQueue,
    .GetReceiveResourceCountOnQueue = _HwaSorvaGetReceiveResourceCountOnQueue,
    .TransmitDataAndDescriptorOnQueue = _HwaSorvaTransmitDataAndDescriptorOnQueue,
    .GetRxQueueResources = _HwaSorvaGetRxQueueResources,
    .GetTxQueueResources = _HwaSorvaGetTxQueueResources,
    .GetTransmitBufferSize = _HwaSorvaGetTransmitBufferSize,
    .GetReceiveBufferSize = _HwaSorvaGetReceiveBufferSize,
    .LoadPackets = _HwaSorvaLoadPackets,
    .TransmitPackets = _HwaSorvaTransmitPackets,
};

constexpr HWA_ADAPTER_FUNCTIONS kLinkOperations = {
    .ResetLink = HwaSorvaResetLink,
    .GetLinkState = HwaSorvaGetLinkState,
    .GetLinkSettings = HwaSorvaGetLinkSettings,
    .GetFlowControlPauseTime = _HwaSorvaGetFlowControlPauseTime,
    .SetFlowControlPauseTime = _HwaSorvaSetFlowControlPauseTime,
    .GetLinkCapabilities = _HwaSorvaGetLinkCapabilities,
    .HasLinkStatusChanged = _HwaSorvaHasLinkStatusChanged,
    .GetMediaType = _HwaSorvaGetMediaType,
};

constexpr HWA_ADAPTER_FUNCTIONS kEepromOperations = {
    .ReadAdapterMacAddress = _HwaSorvaReadAdapterMacAddress,
    .GetEepromSize = _HwaSorvaGetEepromSize,
    .ReadEeprom16 = _HwaSorvaReadEeprom16,
    .WriteEeprom16 = _HwaSorvaWriteEeprom16,
    .UpdateEepromChecksum = _HwaSorvaUpdateEepromChecksum,
    .CalculateEepromChecksum = _HwaSorvaCalculateEepromChecksum,
    .WriteEepromImage = _HwaSorvaWriteEepromImage,
    .WriteEepromImageToBuffer = _HwaGenericWriteEepromImageToBuffer,
};

// The memory-mapped reads and writes depend on the window MapFlash leaves behind. The erase is
// built from the parallel-flash routine together with this family's answer probe.
constexpr HWA_ADAPTER_FUNCTIONS kFlashOperations = {
    .GetFlashAddress = _HwaSorvaGetFlashAddress,
    .ReadFlash32 = _HwaMemReadFlash32,
    .ReadFlash16 = _HwaMemReadFlash16,
    .ReadFlash8 = _HwaMemReadFlash8,
    .FlashWriteEnable = _HwaSorvaFlashWriteEnable,
    .FlashWriteDisable = _HwaSorvaFlashWriteDisable,
    .WriteFlash32 = _HwaMemWriteFlash32,
    .WriteFlash16 = _HwaMemWriteFlash16,
    .WriteFlash8 = _HwaMemWriteFlash8,
    .EraseFlashImage = _HwaEraseFlashAnswered<_HwaParallelFlashEraseImage, _HwaSorvaDeviceAnswers>,
    .WriteFlashImage = _HwaGenericWriteFlashImage,
    .VerifyFlash = _HwaGenericVerifyFlash,
    .WriteStatusRegister = _HwaSerialFlashWriteStatusRegister,
};

constexpr HWA_ADAPTER_FUNCTIONS kStatisticsOperations = {
    .GetAdapterStatistics = _HwaSorvaGetAdapterStatistics,
    .ClearAdapterStatistics = _HwaSorvaClearAdapterStatistics,
    .UpdateTotalPacketCounts = _HwaSorvaUpdateTotalPacketCounts,
    .GetHwStatFailures = _HwaSorvaGetHwStatFailures,
};

// A new table takes effect only once it has a row here. The register route follows the general
// operations, so its slots win if both should ever name the same one.
constexpr HWA_FILL_ROW kFill[] = {
    {.Applies = _HwaFillAlways, .Store = &kAdapterOperations},
    {.Applies = MemoryRoute, .Store = &_HwaMappedRegisterRoute},
    {.Applies = PortIoRoute, .Store = &_HwaPortRegisterRoute},
    {.Applies = _HwaFillAlways, .Store = &kTxRxOperations},
    {.Applies = _HwaFillAlways, .Store = &kLinkOperations},
    {.Applies = _HwaFillAlways, .Store = &kEepromOperations},
    {.Applies = _HwaFillAlways, .Store = &kFlashOperations},
    {.Applies = _HwaFillAlways, .Store = &kStatisticsOperations},
};
HWA_PARTIAL_TABLE_END

} // namespace

// A null adapter is ignored silently, as there is no status to return. The table is filled in
// place and may be filled again later: the initialisation calls this once, and SetCsrAccessMethod
// calls it again to change the route.
void _HwaSorvaInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 flags) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (adapter == NULL) {
        return;
    }
    const HWA_FILL_CONTEXT context = {adapter, static_cast<u32>(adapter->MacType), flags, 0};
    _HwaApplyFill(&adapter->Functions, &context, HWA_FILL_OF(kFill));
}

// Translates the caller's numbers into init-style flags and refills the whole table. Method 1
// selects port I/O; with 0, 2 or another value the port flag stays clear and the mapped route is
// installed. Any slot replaced by hand since the last fill is overwritten. InitFlags keeps its
// value, so start and release still act on the flags of the open.
HWA_STATUS _HwaSorvaSetCsrAccessMethod(HWA_ADAPTER_HANDLE handle, u32 method, u32 second) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 flags = 0;
    if (method == 2) {
        flags |= 0x1;
    } else if (method == 1) {
        flags |= HWA_INIT_FLAG_ROUTE_IO_PORT;
    }
    if (second == 2) {
        flags |= 0x100;
    } else if (second == 1) {
        flags |= HWA_INIT_FLAG_FLASH_BY_REGISTERS;
    }
    _HwaSorvaInitializeFunctionTable(adapter, flags);
    return HWA_SUCCESS;
}

// ---- start, stop, reset, release
// ----------------------------------------------------------------------------

BOOLEAN _HwaSorvaInitializeHardwareOnce(HWA_ADAPTER_STRUCTURE* adapter) {
    if (!adapter->Started) {
        u32 depth = 0;
        (void)HwaPushDebugMaskIfEnabled(HWA_DEBUG_START_STOP_RESET, HWA_DEBUG_SHARED_CODE, &depth, TRUE);
        plenk_hw* hw = HwOf(adapter);
        u8 scratch[6] = {};
        plenk_get_ee_mac_addr(hw, scratch);
        adapter->Started = plenk_init_hw(hw);
        (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_START_STOP_RESET, depth);
    }
    return adapter->Started;
}

HWA_STATUS HwaSorvaStartAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    plenk_hw* hw = HwOf(adapter);
    // Already running counts as success and changes nothing. A reset therefore has to stop the
    // adapter first, or the start it ends with would do nothing.
    if (!hw->adapter_stopped) {
        return HWA_SUCCESS;
    }
    // Without this flag the start touches neither the hardware nor the rings and just reports
    // success. With it, the order is hardware initialisation, ring memory, ring locations, and
    // last the transmit and receive control registers, which must not be set up before the rings
    // they rely on.
    const bool txrx = HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX);
    BOOLEAN initialised = FALSE;
    if (txrx) {
        initialised = _HwaSorvaInitializeHardwareOnce(adapter);
        HWA_STATUS status = _HwaSorvaAllocateTransmitResources(adapter, 0, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                                "HwaSorvaStartAdapter failed to allocate TX resources\n");
            return status;
        }
        status = _HwaSorvaAllocateReceiveResources(adapter, 0, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                                "HwaSorvaStartAdapter failed to allocate RX resources\n");
            return status;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "Setting up tx/rx resources and programming HW descriptor ring locations\n");
        _HwaSorvaSetupRings(adapter);
    }
    // The control registers are written only after a successful hardware initialisation.
    if (initialised == TRUE && txrx) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Setup tctl and rctl registers\n");
        _HwaSorvaSetupTxRxControl(adapter);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Skipping TX/RX register setup.\n");
    }
    return HWA_SUCCESS;
}

// Interrupts go off first, so none are raised for units that are being shut down, then transmit
// and receive. Ring memory stays allocated until the release. Started is kept, so a plain stop and
// start does not repeat plenk_init_hw.
HWA_STATUS _HwaSorvaStopAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)HwaSetInterrupts(adapter, FALSE);
    (void)HwaSetTransmitUnit(adapter, FALSE);
    (void)HwaSetReceiveUnit(adapter, FALSE);
    HwOf(adapter)->adapter_stopped = 1;
    return HWA_SUCCESS;
}

// Link settings made through HwaSorvaResetLink do not survive: the defaults are restored and
// passed to the shared code before the start. Clearing Started is what makes that start initialise
// the hardware again instead of taking the remembered result.
HWA_STATUS _HwaSorvaResetAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)_HwaSorvaStopAdapter(adapter);
    _HwaSorvaSetDefaultLinkSettings(&adapter->LinkSettings);
    _HwaSorvaCopyFlowControlSetting(adapter);
    adapter->Started = FALSE;
    return HwaSorvaStartAdapter(adapter);
}

HWA_STATUS _HwaSorvaReleaseAdapter(HWA_ADAPTER_HANDLE handle) {
    // Resolved without asking for the family record, so an adapter whose open failed can still be
    // released. An unresolved handle counts as released already.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_SUCCESS;
    }
    if (HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX) && _HwaSorvaGetInterface(adapter) != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Stopping adapter\n");
        (void)HwaStopAdapter(adapter);
        // The device works on ring memory by itself, so it gets this time to finish what was in
        // progress before the memory is freed below.
        HwaDelayMilliseconds(kReleaseStopMs);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Freeing tx/rx resources\n");
    (void)_HwaSorvaFreeTransmitResources(adapter);
    (void)_HwaSorvaFreeReceiveResources(adapter);
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Unmapping register set and flash\n");
    if (adapter->RegisterWindow != NULL) {
        (void)HwaUnmapAddress(adapter->RegisterWindow, adapter->RegisterWindowPhysical,
                              PLENK_REGISTER_SPACE_BYTES);
        adapter->RegisterWindow = NULL;
    }
    _HwaUnmapFlashWindow(adapter);
    // The record goes last because the stop and the ring freeing above still work with it.
    if (adapter->FamilyRecord != NULL) {
        HwaFreeMemory(adapter->FamilyRecord, __FILE__, __LINE__);
        adapter->FamilyRecord = NULL;
    }
    return HWA_SUCCESS;
}

// ---- registers
// ----------------------------------------------------------------------------------------------

void* _HwaSorvaGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return NULL;
    }
    if (physicalAddress != NULL) {
        *physicalAddress = adapter->RegisterWindowPhysical;
    }
    return adapter->RegisterWindow;
}

u64 _HwaSorvaGetIoBaseAddress(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    return adapter != NULL ? adapter->IoBase : 0;
}

// ---- PHY
// ----------------------------------------------------------------------------------------------------

u32 _HwaSorvaGetPhyAddress(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    // All ones marks a bad handle, since 0 is what the field holds before a device has been
    // chosen.
    return adapter != NULL ? HwOf(adapter)->phy_device : 0xFFFFFFFFu;
}

// Returns the id kept in hw and does not access the PHY.
HWA_STATUS _HwaSorvaGetPhyId(HWA_ADAPTER_HANDLE handle, u32* phyId) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL || phyId == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *phyId = HwOf(adapter)->phy_id;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The shared code takes a 16-bit register number. Without this bound the cast below would turn
    // 0x10001 into register 1.
    if (value == NULL || reg > 0xFFFF) {
        return HWA_PARAMETER_INVALID;
    }
    plenk_hw* hw = HwOf(adapter);
    *value = plenk_mdio_read(hw, (u16)reg, 0, hw->phy_device);
    // A silent device reads all ones: that is no register value.
    if (*value == 0xFFFF) {
        return _HwaSorvaDeviceAnswers(adapter);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (reg > 0xFFFF) {
        return HWA_PARAMETER_INVALID;
    }
    // A write to a silent device would be lost without a word.
    const HWA_STATUS answer = _HwaSorvaDeviceAnswers(adapter);
    if (answer != HWA_SUCCESS) {
        return answer;
    }
    plenk_hw* hw = HwOf(adapter);
    plenk_mdio_write(hw, (u16)reg, 0, hw->phy_device, value);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaSetPhyDevice(HWA_ADAPTER_HANDLE handle, u32 device) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (device != 1 && device != 3 && device != 4) {
        return HWA_PARAMETER_INVALID;
    }
    // The choice persists: later PHY reads and writes through the two functions above go to this
    // device until it is changed.
    HwOf(adapter)->phy_device = device;
    return HWA_SUCCESS;
}

// ---- link
// ---------------------------------------------------------------------------------------------------

u32 _HwaSorvaGetLoopbackState(HWA_ADAPTER_STRUCTURE* adapter) {
    return HasFlag(_HwaReadMacReg(adapter, PLENK_DEVICE_CONTROL), PLENK_CTRL_MAC_LOOPBACK) ? 1 : 0;
}

// The answer check stands before adapter_stopped is touched, so the early return has nothing to
// restore. Any return added between the clearing and the restoring of that flag would leave a
// stopped adapter marked as running, and the next start would then do nothing.
HWA_STATUS HwaSorvaGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state) {
    if (state == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A silent device reads STATUS as all ones, link bit included.
    const HWA_STATUS answer = _HwaSorvaDeviceAnswers(adapter);
    if (answer != HWA_SUCCESS) {
        return answer;
    }
    plenk_hw* hw = HwOf(adapter);
    const u8 stopped = hw->adapter_stopped;
    // Lets the link check run as if the adapter were started, so the link can be queried while it
    // is stopped. The saved value is put back once the state has been gathered.
    hw->adapter_stopped = 0;
    plenk_check_for_link(hw);
    const u32 status = _HwaReadMacReg(adapter, PLENK_STATUS);
    // Only the first byte of LinkEstablished is written, and of MediaPresent likewise.
    // HwaSorvaResetLink reads it back through a matching u8 cast.
    u8* established = reinterpret_cast<u8*>(&state->LinkEstablished);
    if (HasFlag(status, PLENK_STATUS_LINK_UP)) {
        *established = 1;
        state->LinkSpeedDuplex = kLinkCapabilities;
    } else {
        *established = 0;
        state->LinkSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
    }
    *reinterpret_cast<u8*>(&state->MediaPresent) = *established;
    // Taken after plenk_check_for_link, so it shows the shared code's value as it stands after the
    // check.
    state->LinkFlowControl = hw->fc_type;
    state->MediaType = kMediaFiber;
    state->LoopbackMode = _HwaSorvaGetLoopbackState(adapter);
    hw->adapter_stopped = stopped;
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "HwaSorvaGetLinkState: returning(%08X)\n", HWA_SUCCESS);
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " LinkEstablished = %d\n", *established);
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " LinkFlowControl = 0x%x\n", state->LinkFlowControl);
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " MediaPresent    = %d\n", *established);
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " LoopbackMode    = 0x%x\n", state->LoopbackMode);
    return HWA_SUCCESS;
}

// With NULL settings this only queries the link. Otherwise the new flow control goes to hw and the
// settings are cached before the hardware has accepted them. Whatever happened earlier, a link
// found down turns the result into HWA_ADAPTER_NO_LINK.
HWA_STATUS HwaSorvaResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state) {
    HwaMaskedDebugPrint(kEntryMask | HWA_DEBUG_LINK, "Entering HwaSorvaResetLink ....\n");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    plenk_hw* hw = HwOf(adapter);
    // The invalid mode serves as "no loopback asked for". It stays in place when there are no
    // settings and steers the code below into the flow control branch.
    u32 loopback = plenk_lbm_invalid;
    if (settings != NULL) {
        hw->fc_type = settings->AutoNegAdvertisedFlowControl;
        loopback = settings->LoopbackMode;
        std::memcpy(&adapter->LinkSettings, settings, HWA_LINK_SETTINGS_SIZE);
    }
    // Loopback off is carried out first and then treated as no request, so the flow control setup
    // still follows. With any other requested mode only the loopback is set, and plenk_setup_fc is
    // not called.
    if (loopback == plenk_lbm_off) {
        (void)WithLinkDebug([&] { return plenk_set_loopback_mode(hw, plenk_lbm_off); });
        loopback = plenk_lbm_invalid;
    }
    // A refused loopback mode is a bad argument of the caller, not a bad handle.
    HWA_STATUS result = HWA_PARAMETER_INVALID;
    if (loopback == plenk_lbm_invalid) {
        if (settings == NULL || WithLinkDebug([&] { return plenk_setup_fc(hw); })) {
            result = HWA_SUCCESS;
        }
    } else if (WithLinkDebug([&] { return plenk_set_loopback_mode(hw, loopback); })) {
        result = HWA_SUCCESS;
    }

    // Stands in when the caller wants no state. It starts zeroed, so if the query returns early
    // LinkEstablished reads 0 and the result becomes HWA_ADAPTER_NO_LINK.
    HWA_LINK_STATE local{};
    local.Size = HWA_LINK_SETTINGS_SIZE;
    HWA_LINK_STATE* target = state != NULL ? state : &local;
    (void)HwaSorvaGetLinkState(adapter, target);
    if ((u8)target->LinkEstablished == 0) {
        result = HWA_ADAPTER_NO_LINK;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "               Cached Settings    Current Settings:\n");
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "---------------------------------------------------\n");
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "AutoNeg FC     0x%08X             0x%08X\n",
                        adapter->LinkSettings.AutoNegAdvertisedFlowControl, hw->fc_type);
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "LoopbackMode   0x%08X             0x%08X\n",
                        adapter->LinkSettings.LoopbackMode, target->LoopbackMode);
    return result;
}

// The loopback mode comes from the device control register and the flow control from hw, not from
// the cached settings. Fields not assigned here keep what the caller had in them.
void _HwaSorvaFillLinkSettings(HWA_ADAPTER_STRUCTURE* adapter, HWA_LINK_SETTINGS* settings) {
    settings->Size = HWA_LINK_SETTINGS_SIZE;
    settings->AutoNegAdvertisedFlowControl = HwOf(adapter)->fc_type;
    settings->LoopbackMode = HWA_LINK_DEFAULT_LOOPBACK;
    settings->LoopbackMode = _HwaSorvaGetLoopbackState(adapter);
}

HWA_STATUS HwaSorvaGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    if (settings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    _HwaSorvaFillLinkSettings(adapter, settings);
    const HWA_LINK_SETTINGS& cached = adapter->LinkSettings;
    // A difference is only traced. The caller receives the current values either way, and the
    // cached copy is not updated.
    if (std::memcmp(settings, &cached, HWA_LINK_SETTINGS_SIZE) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA,
                            "HwaSorvaGetLinkSettings: Current link settings do no match shared code.\n");
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "              Cached Settings    Current Settings:\n");
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "---------------------------------------------------\n");
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Size           0x%08X             0x%08X\n", cached.Size,
                            settings->Size);
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "AutoNeg FC     0x%08X             0x%08X\n",
                            cached.AutoNegAdvertisedFlowControl, settings->AutoNegAdvertisedFlowControl);
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "LoopbackMode   0x%08X             0x%08X\n",
                            cached.LoopbackMode, settings->LoopbackMode);
    }
    settings->AutoNegAdvertisedSpeedDuplex = kLinkCapabilities;
    *reinterpret_cast<u8*>(&settings->AutoNegEnabled) = 1;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaGetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u32* pauseTime) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (pauseTime == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *pauseTime = _HwaReadMacReg(adapter, PLENK_PAUSE_TIME);
    return HWA_SUCCESS;
}

// Stores the value for the shared code and writes no register here. The getter above reads the
// device's register, so the two need not agree right after this call.
HWA_STATUS _HwaSorvaSetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u16 pauseTime) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwOf(adapter)->fc_pause_time = pauseTime;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities) {
    (void)handle;
    if (capabilities == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *capabilities = kLinkCapabilities;
    return HWA_SUCCESS;
}

BOOLEAN _HwaSorvaHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return FALSE;
    }
    const u32 causes = _HwaReadMacReg(adapter, PLENK_ICR);
    // A silent device reads all ones, the link cause included: no change came from it.
    if (causes == HWA_PCI_NO_ANSWER_DWORD && _HwaSorvaDeviceAnswers(adapter) != HWA_SUCCESS) {
        return FALSE;
    }
    return HasFlag(causes, PLENK_ICR_LINK_STATUS_CHANGE) ? TRUE : FALSE;
}

u32 _HwaSorvaGetMediaType(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return kMediaFiber;
}

// ---- interrupts, LED
// ---------------------------------------------------------------------------------------

HWA_STATUS _HwaSorvaSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Setting and clearing go to separate mask registers, so no read-modify-write is needed.
    // Values other than 0 and 1 write nothing and still return success.
    if (enable == 1) {
        _HwaWriteMacReg(adapter, PLENK_INTERRUPT_MASK_SET, PLENK_ALL_INTERRUPTS);
    } else if (enable == 0) {
        _HwaWriteMacReg(adapter, PLENK_INTERRUPT_MASK_CLEAR, PLENK_ALL_INTERRUPTS);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaSetAdapterLed(HWA_ADAPTER_HANDLE handle, BOOLEAN on) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Any non-zero value turns the LED on, whereas the interrupt and bad-packet switches compare
    // with exactly 1.
    if (on) {
        plenk_set_led_on(HwOf(adapter));
    } else {
        plenk_set_led_off(HwOf(adapter));
    }
    return HWA_SUCCESS;
}

// ---- FIFO and the rest
// --------------------------------------------------------------------------------------

u32 _HwaSorvaGetFifoSize(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_SORVA_FIFO_BYTES;
}

// Reads through a page register and a window: the upper part of the offset picks the page, the
// lower part the place in the window. The two accesses belong together, so calls for the same part
// of the FIFO must not interleave, or one would read through the other's page.
HWA_STATUS _HwaSorvaReadFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL || value == NULL || dwordIndex >= kFifoDwords) {
        return HWA_PARAMETER_INVALID;
    }
    u32 offset = dwordIndex * 4;
    u32 page = PLENK_FIFO_PAGE_RX;
    u32 window = PLENK_FIFO_WINDOW_RX;
    // The second part has its own page numbering from 0, so the offset is rebased. With a receive
    // part of 0x40000 bytes, index 0x10001 gives offset 0x40004, which becomes 4 in the other
    // window; index 0xFFFF stays in the receive part at offset 0x3FFFC.
    if (dwordIndex >= kFifoRxDwords) {
        page = PLENK_FIFO_PAGE_TX;
        window = PLENK_FIFO_WINDOW_TX;
        offset -= PLENK_FIFO_RX_BYTES;
    }
    // The page must be written before the window is read, otherwise the value comes from the page
    // selected last.
    _HwaWriteMacReg(adapter, page, offset & PLENK_FIFO_PAGE_MASK);
    *value = _HwaReadMacReg(adapter, window + (offset & PLENK_FIFO_OFFSET_MASK));
    return HWA_SUCCESS;
}

// Bounds are dword indexes as _HwaSorvaReadFifo32 takes them, with the end exclusive: the end of
// the second range is the first index that function refuses. Selector 0 means the receive part and
// any other value the rest, so the two ranges meet without gap or overlap.
HWA_STATUS _HwaSorvaGetFifoBoundaries(HWA_ADAPTER_HANDLE handle, u32 selector, u32* start, u32* end) {
    (void)handle;
    if (start == NULL || end == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (selector == 0) {
        *start = 0;
        *end = kFifoRxDwords;
    } else {
        *start = kFifoRxDwords;
        *end = kFifoDwords;
    }
    return HWA_SUCCESS;
}

u32 _HwaSorvaGetModuleNumber(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_SORVA_MODULE;
}

HWA_STATUS _HwaSorvaSetStoreBadPacket(HWA_ADAPTER_HANDLE handle, BOOLEAN store) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The two calls swap the last two arguments: the first mask names the bits to clear, the
    // second the bits to set. The other bits of the receive control register are meant to stay as
    // they are. Any value other than 1 clears the bit.
    return store == 1 ? _HwaModifyMacReg(adapter, PLENK_RCTL, 0, PLENK_RCTL_STORE_BAD)
                      : _HwaModifyMacReg(adapter, PLENK_RCTL, PLENK_RCTL_STORE_BAD, 0);
}
