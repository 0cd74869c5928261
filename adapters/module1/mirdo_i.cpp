// The 10/100 family (Mirdo): the device-id table, initialisation, start, stop, reset and release, register
// access by memory or I/O port, interrupts and the operation-table fill.
#include "mirdo_i.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwbus_i.h"
#include "winhwbus_i.h"

// ---- tables
// -------------------------------------------------------------------------------------------------

// Device ids are this system's own numbers (kept in step with module1_branding.cpp).
const HWA_MIRDO_DEVICE_ID_ENTRY HwaMirdoDeviceIdTable[MIRDO_DEVICE_ID_ROWS] = {
    {MIRDO_VENDOR_ID, 0x7A00, 0}, {MIRDO_VENDOR_ID, 0x7A01, 0}, {MIRDO_VENDOR_ID, 0x7A02, 0},
    {MIRDO_VENDOR_ID, 0x7A03, 0}, {MIRDO_VENDOR_ID, 0x7A04, 0}, {MIRDO_VENDOR_ID, 0x7A05, 2},
    {MIRDO_VENDOR_ID, 0x7A06, 2}, {MIRDO_VENDOR_ID, 0x7A07, 3}, {MIRDO_VENDOR_ID, 0x7A08, 3},
    {MIRDO_VENDOR_ID, 0x7A09, 3}, {MIRDO_VENDOR_ID, 0x7A0A, 3}, {MIRDO_VENDOR_ID, 0x7A0B, 3},
    {MIRDO_VENDOR_ID, 0x7A0C, 4}, {MIRDO_VENDOR_ID, 0x7A0D, 4}, {MIRDO_VENDOR_ID, 0x7A0E, 4},
    {MIRDO_VENDOR_ID, 0x7A0F, 4}, {MIRDO_VENDOR_ID, 0x7A10, 4}, {MIRDO_VENDOR_ID, 0x7A11, 4},
    {MIRDO_VENDOR_ID, 0x7A12, 5}, {MIRDO_VENDOR_ID, 0x7A13, 5}, {MIRDO_VENDOR_ID, 0x7A14, 5},
    {MIRDO_VENDOR_ID, 0x7A15, 5}, {MIRDO_VENDOR_ID, 0x7A16, 5}, {MIRDO_VENDOR_ID, 0x7A17, 5},
    {MIRDO_VENDOR_ID, 0x7A18, 5}, {MIRDO_VENDOR_ID, 0x7A19, 5}, {MIRDO_VENDOR_ID, 0x7A1A, 6},
    {MIRDO_VENDOR_ID, 0x7A1B, 6}, {MIRDO_VENDOR_ID, 0x7A1C, 6}, {MIRDO_VENDOR_ID, 0x7A1D, 6},
    {MIRDO_VENDOR_ID, 0x7A1E, 6}, {MIRDO_VENDOR_ID, 0x7A1F, 6}, {MIRDO_VENDOR_ID, 0x7A20, 6},
    {MIRDO_VENDOR_ID, 0x7A21, 6}, {MIRDO_VENDOR_ID, 0x7A22, 7}, {MIRDO_VENDOR_ID, 0x7A23, 7},
    {MIRDO_VENDOR_ID, 0x7A24, 7}, {MIRDO_VENDOR_ID, 0x7A25, 7}, {MIRDO_VENDOR_ID, 0x7A26, 7},
    {MIRDO_VENDOR_ID, 0x7A27, 7}, {MIRDO_VENDOR_ID, 0x7A28, 7},
};

// Compared with the adapter's subsystem id alone in _HwaMirdoIsMiniPciAdapter; the subsystem
// vendor plays no part. A match changes how _HwaMirdoDetectFlash looks for the flash ROM.
const u16 MIRDO_MINIPCI_SUBSYSTEM_IDS[MIRDO_MINIPCI_SUBSYSTEM_COUNT] = {
    0x7E00, 0x7E01, 0x7E02, 0x7E03, 0x7E04, 0x7E05, 0x7E06, 0x7E07,
    0x7E08, 0x7E09, 0x7E0A, 0x7E0B, 0x7E0C, 0x7E0D, 0x7E0E, 0x7E0F,
};

// PHY ids (register 2 << 16 | register 3); the A-group report link in register 17.
const u32 MIRDO_PHY_IDS_A[MIRDO_PHY_IDS_A_COUNT] = {0x5C7E0110, 0x5C7E0120};
// The order matters: _HwaMirdoGetMacTypeFromPhy uses an id's position here as the index into its
// list of refined types.
const u32 MIRDO_PHY_IDS_B[MIRDO_PHY_IDS_B_COUNT] = {0x5C7E0210, 0x5C7E0220, 0x5C7E0230};

namespace {

// Turns a bit test into exactly TRUE or FALSE. A flag made of several bits counts as present when
// any one of them is set.
BOOLEAN HasFlag(u32 flags, u32 flag) {
    return (flags & flag) != 0 ? TRUE : FALSE;
}

// Clearing the pointer also withdraws the adapter from this family: _HwaMirdoAdapterOf then
// returns NULL for it. That is why both cleanup paths call this last, after the calls that still
// need the record.
void FreeFamilyRecord(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter->FamilyRecord != NULL) {
        HwaFreeMemory(adapter->FamilyRecord, __FILE__, __LINE__);
        adapter->FamilyRecord = NULL;
    }
}

// Flash detection on a mini-PCI board may have switched the expansion-ROM decode on: it goes back off.
void RestoreExpansionRom(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_FLASH_INFO* flash = &adapter->FlashInfo;
    // FamilyByte is set only when _HwaMirdoDetectFlash wrote the register, and it is cleared
    // afterwards, so a second call writes nothing. The saved value had the decode bit clear, so
    // masking it gives back the original contents.
    if (flash->FamilyByte != 0) {
        HWA_DEVICE_LOCATION location = adapter->Location;
        (void)HwaWritePciConfig32(&location, MIRDO_PCI_EXPANSION_ROM_DWORD,
                                  flash->FamilyWord2 & ~MIRDO_EXPANSION_ROM_DECODE);
        flash->FamilyByte = 0;
    }
}

// Everything initialisation may have built, for a failed initialisation (the device layer frees the
// adapter object without calling the family's release), the expansion-ROM decode included.
void FreeInitialisedResources(HWA_ADAPTER_STRUCTURE* adapter) {
    // If allocating the record was the step that failed, there are no transmit, receive or
    // statistics resources yet, and these calls are skipped. After a later failure they run even
    // if only some of those resources were built.
    if (_HwaMirdoGetInterface(adapter) != NULL) {
        (void)_HwaMirdoFreeTransmitResources(adapter);
        (void)_HwaMirdoFreeReceiveResources(adapter);
        _HwaMirdoFreeStatisticsMemory(adapter);
    }
    // NULL when the registers were never mapped. Clearing the pointer after the unmap keeps a
    // later cleanup from unmapping the same window twice.
    if (adapter->RegisterWindow != NULL) {
        (void)HwaUnmapAddress(adapter->RegisterWindow, adapter->RegisterWindowPhysical,
                              MIRDO_CSR_WINDOW_BYTES);
        adapter->RegisterWindow = NULL;
    }
    HWA_FLASH_INFO* flash = &adapter->FlashInfo;
    // FlashSize must still be the length of the current mapping, which is why
    // _HwaMirdoMapAndIdFlash updates it together with MappedWindow.
    if (flash->MappedWindow != NULL) {
        (void)HwaUnmapAddress(flash->MappedWindow, flash->WindowPhysicalAddress, flash->FlashSize);
        flash->MappedWindow = NULL;
    }
    // The flash window is already unmapped at this point, so no mapping is left over the range
    // when the decode goes off.
    RestoreExpansionRom(adapter);
    FreeFamilyRecord(adapter);
}

} // namespace

// ---- module-facing functions ---------------------------------------------------------------------------

BOOLEAN _HwaMirdoLookupDeviceId(u16 deviceId, HWA_MIRDO_DEVICE_ID_ENTRY* entry) {
    // Linear search that ends at the first match. entry may be NULL when only the yes or no
    // matters, as in _HwaMirdoIsDeviceSupported; on a miss it is left untouched, so callers must
    // test the result before reading it.
    for (const HWA_MIRDO_DEVICE_ID_ENTRY& row : HwaMirdoDeviceIdTable) {
        if (row.DeviceId == deviceId) {
            if (entry != NULL) {
                *entry = row;
            }
            return TRUE;
        }
    }
    return FALSE;
}

// A NULL header gives FALSE. The vendor is compared first, since the table lookup goes by device
// id alone and would accept another vendor's card with the same number.
BOOLEAN _HwaMirdoIsDeviceSupported(PCI_DEVICE* header) {
    return header != NULL && header->VendorId == MIRDO_VENDOR_ID &&
           _HwaMirdoLookupDeviceId(header->DeviceId, NULL);
}

// Only classic parts, variant 0, carry the revision in their type. Device 0x7A02 at revision 8
// gives HWA_MIRDO_MAC_CLASSIC | 8, while 0x7A05, variant 2, gives HWA_MIRDO_MAC_LATER at any
// revision: the | belongs to the last branch of the conditional alone.
u32 _HwaMirdoMacTypeOf(u16 deviceId, u8 revision) {
    HWA_MIRDO_DEVICE_ID_ENTRY row{};
    if (!_HwaMirdoLookupDeviceId(deviceId, &row)) {
        return HWA_MIRDO_MAC_NONE;
    }
    return row.Variant != 0 ? (u32)HWA_MIRDO_MAC_LATER : (u32)HWA_MIRDO_MAC_CLASSIC | revision;
}

// The record is stored in the adapter as an untyped pointer; this cast is valid only for adapters
// set up by InitializeSteps. A NULL adapter is accepted, which lets the handle functions below
// chain without tests of their own.
HWA_MIRDO_ADAPTER_INTERFACE* _HwaMirdoGetInterface(HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter == NULL ? NULL : static_cast<HWA_MIRDO_ADAPTER_INTERFACE*>(adapter->FamilyRecord);
}

// A handle belongs to this family only while its adapter has a family record. Calls made before
// InitializeSteps attaches the record, or after FreeFamilyRecord, therefore get NULL and are
// refused.
HWA_ADAPTER_STRUCTURE* _HwaMirdoAdapterOf(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return _HwaMirdoGetInterface(adapter) != NULL ? adapter : NULL;
}

// Shortcut from handle to record; NULL stands for a bad handle as well as for an adapter without a
// record.
HWA_MIRDO_ADAPTER_INTERFACE* _HwaMirdoInterfaceOf(HWA_ADAPTER_HANDLE handle) {
    return _HwaMirdoGetInterface(_HwaMirdoAdapterOf(handle));
}

// Needs DeviceId and RevisionId filled in beforehand. Type 0 is taken as unsupported and makes
// InitializeSteps give up before it touches the hardware.
BOOLEAN _HwaMirdoSetMacType(HWA_ADAPTER_STRUCTURE* adapter) {
    adapter->MacType = _HwaMirdoMacTypeOf(adapter->DeviceId, adapter->RevisionId);
    return adapter->MacType != 0 ? TRUE : FALSE;
}

// Refines a type using the PHY. The id is read only when the type bit in the LED register is set;
// a failed read, a clear bit or an unlisted id all return the caller's macType unchanged.
u32 _HwaMirdoGetMacTypeFromPhy(HWA_ADAPTER_HANDLE handle, u32 macType) {
    u16 reg27 = 0;
    u32 id = 0;
    if (_HwaMirdoReadPhyRegister16(handle, MIRDO_PHY_LED, &reg27) != HWA_SUCCESS ||
        (reg27 & MIRDO_PHY_LED_MAC_TYPE_BIT) == 0 || _HwaMirdoGetPhyId(handle, &id) != HWA_SUCCESS) {
        return macType;
    }
    for (u32 a : MIRDO_PHY_IDS_A) {
        if (id == a) {
            return HWA_MIRDO_MAC_PHY_A;
        }
    }
    // Runs parallel to MIRDO_PHY_IDS_B: 0x5C7E0210 maps to HWA_MIRDO_MAC_PHY_A, 0x5C7E0220 to
    // HWA_MIRDO_MAC_PHY_B2 and 0x5C7E0230 to HWA_MIRDO_MAC_PHY_B3. An id added there needs its
    // type at the same position here.
    const u32 refined[MIRDO_PHY_IDS_B_COUNT] = {HWA_MIRDO_MAC_PHY_A, HWA_MIRDO_MAC_PHY_B2,
                                                HWA_MIRDO_MAC_PHY_B3};
    for (u32 i = 0; i < MIRDO_PHY_IDS_B_COUNT; ++i) {
        if (id == MIRDO_PHY_IDS_B[i]) {
            return refined[i];
        }
    }
    return macType;
}

// Overwrites the whole settings block, so anything a caller had chosen is lost. Initialisation
// runs it with autoNeg FALSE and repeats it with TRUE once transmit and receive resources exist,
// so autonegotiation becomes the default only for adapters opened for traffic.
void _HwaMirdoSetDefaultLinkSettings(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN autoNeg) {
    HWA_LINK_SETTINGS* s = &adapter->LinkSettings;
    std::memset(s, 0, sizeof(*s));
    s->Size = HWA_LINK_SETTINGS_SIZE;
    s->AutoNegEnabled = autoNeg;
    s->AutoNegAdvertisedSpeedDuplex = 15;
    s->AutoNegAdvertisedFlowControl = 0;
    s->ForcedSpeedDuplex = 0xFFFF;
    s->LoopbackMode = 0xFFFF;
    s->Flag = 0;
}

// Sets RegisterWindow to a full-size window or to NULL, never to a partial one. The caller stores
// RegisterWindowPhysical itself, and the later unmap depends on that value.
HWA_STATUS _HwaMirdoMapRegisters(HWA_ADAPTER_STRUCTURE* adapter, u64 address) {
    u32 length = MIRDO_CSR_WINDOW_BYTES;
    void* window = NULL;
    const HWA_STATUS status = HwaMmapAddress(&window, address, &length);
    // length comes back as the size actually mapped. A shorter window would let accesses to high
    // registers run past its end, so it is given back at once.
    if (status != HWA_SUCCESS || window == NULL || length < MIRDO_CSR_WINDOW_BYTES) {
        if (window != NULL) {
            (void)HwaUnmapAddress(window, address, length);
        }
        adapter->RegisterWindow = NULL;
        // The mapper's own error is passed on. If it reported success but the window was NULL or
        // too short, the caller gets HWA_MEMORY_MAPPING_FAILED instead of a misleading success.
        return status != HWA_SUCCESS ? status : HWA_MEMORY_MAPPING_FAILED;
    }
    adapter->RegisterWindow = window;
    return HWA_SUCCESS;
}

namespace {

// Builds the adapter in dependency order: record, MAC type, register window, operation table, then
// the parts asked for by flags. It returns at the first fatal step without undoing anything;
// HwaMirdoInitializeAdapter does the cleanup for every failure.
HWA_STATUS InitializeSteps(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device, u32 initFlags) {
    HWA_ADAPTER_HANDLE handle = adapter;
    auto* record = static_cast<HWA_MIRDO_ADAPTER_INTERFACE*>(
        HwaAllocateMemory(sizeof(HWA_MIRDO_ADAPTER_INTERFACE), __FILE__, __LINE__));
    if (record == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(record, 0, sizeof(*record));
    // Attached straight away, because the handle checks accept the adapter only with a record in
    // place and the failure path finds the record here to free it.
    adapter->FamilyRecord = record;

    if (!_HwaMirdoSetMacType(adapter)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Device not supported by Mirdo interface\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    // Comes before the register window is mapped and before the first register is read.
    if (HasFlag(initFlags, HWA_INIT_FLAG_PCI_COMMAND)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Setting up PCI command register\n");
        (void)_HwaUpdatePciCommandRegister(&adapter->Location, TRUE);
    }

    adapter->RegisterSpaceBytes = MIRDO_CSR_WINDOW_BYTES;
    adapter->DeviceAnswers = _HwaMirdoDeviceAnswers;
    adapter->RegisterWindow = NULL;
    adapter->RegisterWindowPhysical = HwaGetDeviceResourceAddress(device, 0, HWA_RESOURCE_MEMORY);
    // With no memory resource the mapping is skipped and RegisterWindow stays NULL, which the test
    // further down turns into a failed initialisation.
    if (adapter->RegisterWindowPhysical != 0) {
        (void)_HwaMirdoMapRegisters(adapter, adapter->RegisterWindowPhysical);
    }
    u64 ioBase = 0;
    (void)HwaGetIoBaseAddressFromDevice(handle, device, &ioBase);
    adapter->IoBase = ioBase;

    u32 flags = initFlags;
    // Flash detection reads the EEPROM control word to recognise a LOM design, so asking for flash
    // also brings in the EEPROM step, which runs first. Only this local copy changes;
    // adapter->InitFlags does not gain the bit.
    if (HasFlag(flags, HWA_INIT_FLAG_FLASH)) {
        flags |= HWA_INIT_FLAG_EEPROM;
    }
    if (adapter->RegisterWindow == NULL) {
        // The window is needed even when the registers are reached by I/O port.
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to memory map the specified Cadre/100 adapter.\n");
        return HWA_ADAPTER_INIT_FAILED;
    }

    // Installs the register route picked by flags. It has to precede the answer check below, the
    // first step here that reads a device register.
    _HwaMirdoInitializeFunctionTable(handle, flags);
    // A device whose BARs are gone answers every register with all ones: its EEPROM would read as a
    // 256-word part of 0xFFFF and its writes as done.
    const HWA_STATUS answer = _HwaMirdoDeviceAnswers(handle);
    if (answer != HWA_SUCCESS) {
        return answer;
    }
    std::memset(&record->Statistics, 0, sizeof(record->Statistics));
    // Provisional settings with autonegotiation off; they stay in force when HWA_INIT_FLAG_TXRX is
    // not given.
    _HwaMirdoSetDefaultLinkSettings(adapter, FALSE);

    if (HasFlag(flags, HWA_INIT_FLAG_EEPROM)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Getting EEPROM size (several EEPROM bit-clocks)\n");
        u32 size = 0;
        (void)_HwaMirdoGetEepromSize(handle, &size);
        // The size counts 16-bit words, not bytes.
        record->EepromSize = (u16)size;
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Adapter has %d word EEPROM.\n", (int)size);
    }
    // Both results are dropped on purpose of the flow: an adapter without usable flash still
    // initialises, and later code can tell from FlashInfo. Detection must come first, because it
    // supplies the address to map.
    if (HasFlag(flags, HWA_INIT_FLAG_FLASH)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Detecting and mapping FLASH ROM...\n");
        (void)_HwaMirdoDetectFlash(adapter, device);
        (void)_HwaMirdoMapAndIdFlash(adapter);
    }
    const u64 memoryBar = adapter->RegisterWindowPhysical;
    const u64 flashBar = adapter->FlashInfo.WindowPhysicalAddress;
    // Addresses are printed as two 32-bit halves: 0x1FEB00000 appears as 0x00000001'FEB00000. The
    // flash line shows 0 when no flash was found or looked for.
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "  Memory BAR = 0x%08X'%08X\n", (u32)(memoryBar >> 32),
                        (u32)memoryBar);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "  IO BAR     = 0x%04X\n", (u32)adapter->IoBase);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "  FLASH BAR  = 0x%08X'%08X\n", (u32)(flashBar >> 32), (u32)flashBar);

    if (HasFlag(flags, HWA_INIT_FLAG_TXRX)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Allocating receive resources\n");
        // Unlike the flash step, each allocation in this block is fatal. Whatever was allocated
        // before the failure stays in place for FreeInitialisedResources.
        HWA_STATUS status = _HwaMirdoAllocateReceiveResources(handle, MIRDO_DEFAULT_RFD_COUNT, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                                "HwaMirdoInitializeAdapter failed to allocate RU resources\n");
            return status;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Allocating transmit resources\n");
        status = _HwaMirdoAllocateTransmitResources(handle, MIRDO_DEFAULT_CB_COUNT, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                                "HwaMirdoInitializeAdapter failed to allocate CU resources\n");
            return status;
        }
        _HwaMirdoSetDefaultLinkSettings(adapter, TRUE);
        status = _HwaMirdoAllocateStatisticsMemory(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                                "HwaMirdoInitializeAdapter failed to allocate stats memory\n");
            return status;
        }
    }
    const u32 contiguous = HwaGetMaxContiguousMemorySize();
    // The smaller of the two limits wins, so a platform that cannot supply a contiguous block of
    // MIRDO_MAX_FRAME_BYTES gets a lower maximum packet size.
    adapter->MaxPacketSize = contiguous < MIRDO_MAX_FRAME_BYTES ? contiguous : MIRDO_MAX_FRAME_BYTES;
    return HWA_SUCCESS;
}

} // namespace

// *handle is an input: it must already name an adapter object, which is filled in here rather than
// created. On failure the object itself remains for the device layer, while the resources hung on
// it are released.
HWA_STATUS HwaMirdoInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                     HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    (void)location;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT, "Entering HwaMirdoInitializeAdapter\n");
    // Has to come before *handle is read below.
    if (handle == NULL || device == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "  DeviceInfo      = 0x%p\n", static_cast<void*>(device));
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "  Handle          = 0x%p\n", static_cast<void*>(handle));
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "  InitFlags       = 0x%08X\n", initFlags);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(*handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS status = InitializeSteps(adapter, device, initFlags);
    if (status != HWA_SUCCESS) {
        // The device layer frees a failed adapter without the family's release: give back what was built.
        FreeInitialisedResources(adapter);
    }
    return status;
}

// ---- start, stop, reset, release -------------------------------------------------------------------------

namespace {

// The command unit's part of a start: the first block when the unit is idle, the board's station address
// and the configure map the record holds.
HWA_STATUS BringUpCommandUnit(HWA_ADAPTER_HANDLE handle, HWA_ADAPTER_STRUCTURE* adapter) {
    // Status 0 means idle. The first block is issued only then; a unit in any other state goes
    // straight on to the address and configure commands.
    if (_HwaMirdoGetCuStatus(adapter) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Command unit is idle, issue first CB\n");
        const HWA_STATUS status = _HwaMirdoIssueFirstCb(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "_HwaMirdoIssueFirstCb failed.\n");
            return status;
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Reading MAC address\n");
    u8 address[6] = {0, 0, 0, 0, 0, 0};
    // From here each step runs only if the one before it succeeded, and status ends up as the
    // first failure or the result of the configure command, which goes last.
    HWA_STATUS status = HwaReadAdapterMacAddress(handle, address);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "HwaMirdoStartAdapter: HwaReadAdapterMacAddress failed.\n");
    } else if ((status = _HwaMirdoSetupMacAddress(handle, address)) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "_HwaMirdoSetupMacAddress failed.\n");
    } else {
        status = _HwaMirdoExecuteCb(handle, NULL, 0, _HwaMirdoFillConfigureCb);
    }
    return status;
}

// Both units back to idle after a start or a recovery that did not finish: the adapter is left unstarted,
// and its next start resets the hardware first, as a controller that left a command unanswered takes
// nothing more until it is reset.
void LeaveUnstarted(HWA_ADAPTER_STRUCTURE* adapter, HWA_MIRDO_ADAPTER_INTERFACE* record) {
    (void)HwaWriteMacRegister32(adapter, MIRDO_PORT, MIRDO_PORT_SELECTIVE_RESET);
    // The reset is given its settling time before the record is marked idle and another start can
    // reach the controller.
    HwaDelayMicroseconds(MIRDO_PORT_RESET_US);
    record->CommandUnitRunning = 0;
    record->ReceiveUnitStarted = 0;
    // This flag makes the next HwaMirdoStartAdapter run _HwaMirdoResetHardware again. An ordinary
    // stop leaves it alone, so a stop followed by a start skips the full reset.
    record->HardwareResetDone = 0;
    record->AdapterStarted = 0;
    adapter->Started = FALSE;
}

} // namespace

// Prepares the configuration map, the hardware and the transmit and receive structures, then lets
// BringUpCommandUnit run the commands. Interrupts are not enabled here, and the receive unit is
// not started by any step visible in this function.
HWA_STATUS HwaMirdoStartAdapter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_START_STOP_RESET,
                        "Entering HwaMirdoStartAdapter\n");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    // Starting a running adapter does nothing and succeeds; its rings and counters are left as
    // they are.
    if (record->AdapterStarted == 1) {
        return HWA_SUCCESS;
    }
    // Must precede BringUpCommandUnit, whose last command sends this map to the controller through
    // _HwaMirdoFillConfigureCb.
    _HwaMirdoSetDefaultConfigurationByteMap(handle);
    // Already 1 after an earlier start that succeeded, or when _HwaMirdoResetAdapter has just done
    // the reset, so the slow PHY and controller reset is not repeated.
    if (record->HardwareResetDone == 0) {
        _HwaMirdoResetHardware(adapter);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Setup transmit and receive structures\n");
    // Both sets of structures are prepared before the command unit gets its first block.
    _HwaMirdoSetupTransmitStructures(adapter);
    _HwaMirdoSetupReceiveStructures(adapter);

    const HWA_STATUS status = BringUpCommandUnit(handle, adapter);
    if (status == HWA_SUCCESS) {
        // The record's flag is what the early return above tests; Started and Stopped are the
        // adapter's own view. All three have to change together.
        record->AdapterStarted = 1;
        adapter->Started = TRUE;
        adapter->Stopped = FALSE;
    } else {
        // A start the controller did not carry out whole is no start: the next start does the work again
        // rather than answering 0 over a command unit that never took its address or configuration.
        LeaveUnstarted(adapter, record);
    }
    // Runs after a failed bring-up too. Its own result is dropped so that the caller sees the
    // status of the start itself.
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Clearing adapter stats\n");
    (void)_HwaMirdoClearAdapterStatistics(handle);
    return status;
}

// A lighter reset than _HwaMirdoResetHardware, for a controller that stopped taking commands. It
// saves the interrupt and receive state, resets the controller, rebuilds the transmit side and
// puts the saved state back. If that fails, the adapter ends up unstarted and needs a new start.
HWA_STATUS _HwaMirdoRecoverCommandUnit(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                        "Command unit did not answer: resetting the controller\n");
    // Read before the reset, which changes the mask. If none of the MIRDO_INTERRUPT_MASK_ALL bits
    // is set, interrupts were on and are switched on again below; if any is set, they are masked.
    u8 mask = 0;
    (void)HwaReadMacRegister8(handle, MIRDO_SCB_INTERRUPT_MASK, &mask);
    // Taken now because ReceiveUnitStarted is cleared below, before the point where the answer is
    // needed.
    const bool receiving = record->ReceiveUnitStarted != 0;
    // The controller alone: the PHY, and with it the link, stays as it is. (The counters since the last
    // dump go with the reset; the dump address survives it.)
    (void)HwaWriteMacRegister32(handle, MIRDO_PORT, MIRDO_PORT_SELECTIVE_RESET);
    HwaDelayMicroseconds(MIRDO_PORT_RESET_US);
    (void)HwaWriteMacRegister32(handle, MIRDO_PORT, MIRDO_PORT_SOFTWARE_RESET);
    HwaDelayMicroseconds(MIRDO_PORT_RESET_US);
    (void)_HwaMirdoIssueScbCommand(adapter, MIRDO_SCB_CU_LOAD_BASE, 0);
    (void)_HwaMirdoIssueScbCommand(adapter, MIRDO_SCB_RU_LOAD_BASE, 0);
    (void)_HwaMirdoSetInterrupts(handle, (mask & MIRDO_INTERRUPT_MASK_ALL) == 0 ? TRUE : FALSE);
    // The reset stopped both units, so the record must say so before the structures are rebuilt
    // and the first block is issued again.
    record->CommandUnitRunning = 0;
    record->ReceiveUnitStarted = 0;
    // Only the transmit structures are laid out again; this function does not set up the receive
    // structures.
    _HwaMirdoSetupTransmitStructures(adapter);
    HWA_STATUS status = BringUpCommandUnit(handle, adapter);
    // The receive unit comes back only if it was running before and the command unit accepted its
    // address and configuration.
    if (status == HWA_SUCCESS && receiving) {
        status = _HwaMirdoSetReceiveUnit(handle, TRUE);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "Command unit did not come back: adapter not started\n");
        LeaveUnstarted(adapter, record);
    }
    return status;
}

// Also leaves the state flags in a known condition: they are cleared whatever the unit calls
// returned. Memory, mappings and HardwareResetDone are kept, so the adapter can be started again
// without being initialised again.
HWA_STATUS HwaMirdoStopAdapter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_START_STOP_RESET,
                        "Entering HwaMirdoStopAdapter\n");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    // The counters are collected before the units are switched off and before a reset, which may
    // follow, can lose them.
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Updating stats one last time\n");
    (void)_HwaMirdoUpdateTotalPacketCounts(handle, FALSE, FALSE);
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Disabling transmitter, receiver, and interrupts\n");
    (void)_HwaMirdoSetReceiveUnit(handle, FALSE);
    (void)_HwaMirdoSetTransmitUnit(handle, FALSE);
    (void)_HwaMirdoSetInterrupts(handle, FALSE);
    record->ReceiveUnitStarted = 0;
    record->CommandUnitRunning = 0;
    record->AdapterStarted = 0;
    adapter->Started = FALSE;
    adapter->Stopped = TRUE;
    return HWA_SUCCESS;
}

// Stops, resets the hardware, replaces the statistics memory and starts again. The return value
// reports only whether the handle was usable; adapter->Started shows whether the adapter came up.
HWA_STATUS _HwaMirdoResetAdapter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaMirdoResetAdapter\n");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)HwaMirdoStopAdapter(handle);
    // Leaves HardwareResetDone at 1, so the start below does not go through the same reset a
    // second time.
    _HwaMirdoResetHardware(adapter);
    // The statistics memory is replaced while the adapter is stopped, and before the start, which
    // clears the statistics.
    _HwaMirdoFreeStatisticsMemory(handle);
    (void)_HwaMirdoAllocateStatisticsMemory(handle);
    (void)HwaMirdoStartAdapter(handle);
    (void)_HwaMirdoSetInterrupts(handle, FALSE);
    // Interrupts are masked at this point whatever their state before the reset; a caller that
    // wants them must enable them again.
    return HWA_SUCCESS;
}

// Order matters throughout: the hardware is stopped while its registers are still mapped, memory
// is freed after the units stop, and the record goes last. An adapter without a family record is
// treated as already released and gives HWA_SUCCESS.
HWA_STATUS _HwaMirdoReleaseAdapter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "_HwaMirdoReleaseAdapter: Begin ");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "_HwaMirdoReleaseAdapter: End ");
        return HWA_SUCCESS;
    }
    // Only adapters opened for traffic are stopped here. InitFlags is the adapter's stored copy,
    // so it must still hold the flags used at initialisation.
    if (HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX)) {
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Reset the PHY\n");
        (void)_HwaMirdoWritePhyRegister16(handle, MIRDO_PHY_CONTROL, MIRDO_PHY_CONTROL_RESET);
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Stopping the adapter\n");
        (void)HwaMirdoStopAdapter(handle);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Freeing tx/rx resources\n");
    (void)_HwaMirdoFreeTransmitResources(handle);
    (void)_HwaMirdoFreeReceiveResources(handle);
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Freeing stats memory\n");
    _HwaMirdoFreeStatisticsMemory(handle);
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Unmapping register set and FLASH\n");
    // No register access may follow this unmap; the PHY reset and the stop above were the last
    // ones.
    if (adapter->RegisterWindow != NULL) {
        (void)HwaUnmapAddress(adapter->RegisterWindow, adapter->RegisterWindowPhysical,
                              MIRDO_CSR_WINDOW_BYTES);
        adapter->RegisterWindow = NULL;
    }
    HWA_FLASH_INFO* flash = &adapter->FlashInfo;
    // Uses the address and length kept by _HwaMirdoMapAndIdFlash; without flash the pointer is
    // NULL and there is nothing to unmap.
    if (flash->MappedWindow != NULL) {
        (void)HwaUnmapAddress(flash->MappedWindow, flash->WindowPhysicalAddress, flash->FlashSize);
        flash->MappedWindow = NULL;
    }
    RestoreExpansionRom(adapter);
    // After this _HwaMirdoAdapterOf refuses the adapter, so nothing that needs the family's handle
    // check can come later.
    FreeFamilyRecord(adapter);
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "_HwaMirdoReleaseAdapter: End ");
    return HWA_SUCCESS;
}

// Full reset of PHY and controller, ending with interrupts masked and HardwareResetDone set.
// Statuses of the single steps are dropped, so a controller that does not respond shows up later,
// when BringUpCommandUnit issues its commands.
void _HwaMirdoResetHardware(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    if (record == NULL) {
        return;
    }
    HWA_ADAPTER_HANDLE handle = adapter;
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Resetting the hardware\n");
    // This PHY group gets a reset pulse through general control first: bit on, 100 ms, bit off,
    // 100 ms. Both writes start from the value read at the beginning, so the other bits keep their
    // state. The branch alone takes at least 200 ms.
    if (_HwaMirdoIsPhyGroupA(handle)) {
        u8 control = 0;
        (void)HwaReadMacRegister8(handle, MIRDO_GENERAL_CONTROL, &control);
        (void)HwaWriteMacRegister8(handle, MIRDO_GENERAL_CONTROL,
                                   (u8)(control | MIRDO_GENERAL_CONTROL_PHY_RESET));
        HwaDelayMilliseconds(100);
        (void)HwaWriteMacRegister8(handle, MIRDO_GENERAL_CONTROL,
                                   (u8)(control & ~MIRDO_GENERAL_CONTROL_PHY_RESET));
        HwaDelayMilliseconds(100);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Resetting the PHY\n");
    (void)_HwaMirdoWritePhyRegister16(handle, MIRDO_PHY_CONTROL,
                                      MIRDO_PHY_CONTROL_RESET | MIRDO_PHY_CONTROL_AUTONEG);
    // The selective reset goes before the software reset, each followed by its own wait;
    // _HwaMirdoRecoverCommandUnit uses the same sequence.
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Put CU and RU into selective reset\n");
    (void)HwaWriteMacRegister32(handle, MIRDO_PORT, MIRDO_PORT_SELECTIVE_RESET);
    HwaDelayMicroseconds(MIRDO_PORT_RESET_US);
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                        "Write the software reset port command to CSR register\n");
    (void)HwaWriteMacRegister32(handle, MIRDO_PORT, MIRDO_PORT_SOFTWARE_RESET);
    HwaDelayMicroseconds(MIRDO_PORT_RESET_US);
    // Both units get base 0 again after the reset, before any block or receive structure is handed
    // to them.
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Issue CUC load base and RUC load base commands\n");
    (void)_HwaMirdoIssueScbCommand(adapter, MIRDO_SCB_CU_LOAD_BASE, 0);
    (void)_HwaMirdoIssueScbCommand(adapter, MIRDO_SCB_RU_LOAD_BASE, 0);
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Setup MDI/MDI-X mode\n");
    _HwaMirdoSetupMdiMdix(adapter);
    // Needed because the reset leaves interrupts enabled; without this step they could arrive
    // before the adapter is started.
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Mask off interrupts - they were enabled after reset\n");
    (void)_HwaMirdoSetInterrupts(handle, FALSE);
    record->LoopbackMode = 0;
    // Set last, so that the flag stands for the whole sequence. HwaMirdoStartAdapter skips the
    // reset while it is 1.
    record->HardwareResetDone = 1;
}

// ---- small operations -----------------------------------------------------------------------------------

HWA_STATUS _HwaMirdoSetCsrAccessMethod(HWA_ADAPTER_HANDLE handle, u32 method, u32 second) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Translates the two selectors into fill flags. Method 1 chooses the I/O port route; method 0
    // with second 0 gives flags 0 and so the memory route. An unlisted value counts as 0.
    u32 flags = method == 2 ? 1u : method == 1 ? HWA_INIT_FLAG_ROUTE_IO_PORT : 0u;
    flags |= second == 2 ? 0x100u : second == 1 ? 0x200u : 0u;
    // Rebuilds the entire operation table, not just the register slots, so entries replaced by
    // other code since the last fill are lost.
    _HwaMirdoInitializeFunctionTable(handle, flags);
    return HWA_SUCCESS;
}

// Returns the mapped address and, if asked, the physical one. With an unusable handle it returns
// NULL and does not write *physicalAddress.
void* _HwaMirdoGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return NULL;
    }
    if (physicalAddress != NULL) {
        *physicalAddress = 0;
        *physicalAddress = adapter->RegisterWindowPhysical;
    }
    return adapter->RegisterWindow;
}

// 0 is also the answer for an unusable handle, so it cannot be told apart from an adapter whose
// stored base is 0.
u64 _HwaMirdoGetIoBaseAddress(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    return adapter == NULL ? 0 : adapter->IoBase;
}

// The register holds masks, so enabling clears the bits and disabling sets them. Bits outside
// MIRDO_INTERRUPT_MASK_ALL are written back as read.
HWA_STATUS _HwaMirdoSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (_HwaMirdoAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u8 mask = 0;
    (void)HwaReadMacRegister8(handle, MIRDO_SCB_INTERRUPT_MASK, &mask);
    // Only the exact value 1 enables; any other value, nonzero ones included, masks the
    // interrupts.
    mask = enable == 1 ? (u8)(mask & ~MIRDO_INTERRUPT_MASK_ALL) : (u8)(mask | MIRDO_INTERRUPT_MASK_ALL);
    (void)HwaWriteMacRegister8(handle, MIRDO_SCB_INTERRUPT_MASK, mask);
    return HWA_SUCCESS;
}

// Probes the device with one 8-bit read of the EEPROM control register and lets
// _HwaCheckRegisterAnswer judge the value. Initialisation stores it in adapter->DeviceAnswers, and
// the flash erase entry in the operation table takes it as well.
HWA_STATUS _HwaMirdoDeviceAnswers(HWA_ADAPTER_HANDLE handle) {
    u8 control = 0;
    const HWA_STATUS status = HwaReadMacRegister8(handle, MIRDO_EEPROM_CONTROL, &control);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return _HwaCheckRegisterAnswer(MIRDO_EEPROM_CONTROL, control, 8);
}

// Reads the cause byte without writing it back, so nothing is acknowledged here. A byte of 0 gives
// FALSE and any other gives TRUE, except the no-answer value, which counts only if the device also
// passes _HwaMirdoDeviceAnswers.
BOOLEAN _HwaMirdoIsInterruptPending(HWA_ADAPTER_HANDLE handle) {
    HwaDelayMicroseconds(20);
    u8 causes = 0;
    (void)HwaReadMacRegister8(handle, MIRDO_SCB_STATACK, &causes);
    // A silent device reads every cause as set: no interrupt came from it.
    if (causes == HWA_PCI_NO_ANSWER_BYTE && _HwaMirdoDeviceAnswers(handle) != HWA_SUCCESS) {
        return FALSE;
    }
    return causes != 0 ? TRUE : FALSE;
}

namespace {

// Waits (up to 100 x 100 us) for an idle command unit, then writes general control with bit 2 as asked.
HWA_STATUS ChangeGeneralControlBit2(HWA_ADAPTER_HANDLE handle, bool set) {
    u8 control = 0;
    (void)HwaReadMacRegister8(handle, MIRDO_GENERAL_CONTROL, &control);
    const bool isSet = (control & MIRDO_GENERAL_CONTROL_BIT2) != 0;
    // Already in the wanted state: no waiting and no register write.
    if (isSet == set) {
        return control & MIRDO_GENERAL_CONTROL_BIT2;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // Stops at the first idle status. After 100 busy polls, about 10 ms of delay, the loop simply
    // ends and the write below still goes out.
    for (u32 i = 0; i < 100; ++i) {
        if (_HwaMirdoGetCuStatus(adapter) == 0) {
            break;
        }
        HwaDelayMicroseconds(100);
    }
    // Built from the value read before the wait; the other bits are written back as they were
    // then.
    control = set ? (u8)(control | MIRDO_GENERAL_CONTROL_BIT2) : (u8)(control & ~MIRDO_GENERAL_CONTROL_BIT2);
    return HwaWriteMacRegister8(handle, MIRDO_GENERAL_CONTROL, control);
}

} // namespace

// The handle is checked here because the shared helper uses the adapter without a check of its
// own.
HWA_STATUS _HwaMirdoSetGeneralControlBit2(HWA_ADAPTER_HANDLE handle) {
    if (_HwaMirdoAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return ChangeGeneralControlBit2(handle, true);
}

// Counterpart of the set call, with the same check before the shared helper runs.
HWA_STATUS _HwaMirdoClearGeneralControlBit2(HWA_ADAPTER_HANDLE handle) {
    if (_HwaMirdoAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return ChangeGeneralControlBit2(handle, false);
}

// Polls up to 1000 times with 10 us between reads, so a timeout takes at least 10 ms. The result
// is the bit itself when seen or 0 on timeout, not an HWA_STATUS.
u32 _HwaMirdoWaitForGeneralStatusBit6(HWA_ADAPTER_HANDLE handle) {
    for (u32 i = 0; i < 1000; ++i) {
        u8 status = 0;
        (void)HwaReadMacRegister8(handle, MIRDO_GENERAL_STATUS, &status);
        if ((status & MIRDO_GENERAL_STATUS_BIT6) != 0) {
            return MIRDO_GENERAL_STATUS_BIT6;
        }
        HwaDelayMicroseconds(10);
    }
    return 0;
}

BOOLEAN _HwaMirdoIsSpecialDeviceRevision(u16 deviceId, u8 revision, u8 subsystemByte) {
    // The first-generation classic part of the revision that first carried the MDI/MDI-X setting, on the
    // boards whose subsystem id ends in 0xE1 (the fibre board's).
    return deviceId == MIRDO_CLASSIC_DEVICE_ID && revision == MIRDO_REVISION_MDIX &&
                   subsystemByte == (MIRDO_FIBER_SUBSYSTEM_ID & 0xFF)
               ? TRUE
               : FALSE;
}

// Vendor and subsystem id must both match. NULL gives FALSE, which _HwaMirdoGetMediaType relies on
// when its handle yields no adapter.
BOOLEAN _HwaMirdoIsFiberBoard(const HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter != NULL && adapter->SubsystemVendorId == MIRDO_FIBER_SUBSYSTEM_VENDOR &&
                   adapter->SubsystemId == MIRDO_FIBER_SUBSYSTEM_ID
               ? TRUE
               : FALSE;
}

// Used by _HwaMirdoDetectFlash to decide whether the expansion-ROM register must be looked at; a
// NULL adapter counts as not mini-PCI.
BOOLEAN _HwaMirdoIsMiniPciAdapter(const HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter == NULL) {
        return FALSE;
    }
    for (u16 id : MIRDO_MINIPCI_SUBSYSTEM_IDS) {
        if (id == adapter->SubsystemId) {
            return TRUE;
        }
    }
    return FALSE;
}

// 1 for the fibre board, 0 for everything else, including a handle that yields no adapter.
u32 _HwaMirdoGetMediaType(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    return _HwaMirdoIsFiberBoard(adapter) ? 1u : 0u;
}

u32 _HwaMirdoGetModuleNumber(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_MIRDO_MODULE;
}

// ---- operation table
// -----------------------------------------------------------------------------------------
//
// The fill is a list of the device layer's fill rows run top to bottom: {condition, partial record}. A
// condition reads the fill flags; a record names only the slots it fills.

namespace {

// ByPort and ByMemory test the same flag in opposite senses, so each fill applies exactly one of
// the two register routes.
BOOLEAN ByPort(const HWA_FILL_CONTEXT* context) {
    return HasFlag(context->Flags, HWA_INIT_FLAG_ROUTE_IO_PORT);
}
BOOLEAN ByMemory(const HWA_FILL_CONTEXT* context) {
    return !HasFlag(context->Flags, HWA_INIT_FLAG_ROUTE_IO_PORT);
}

// Slots come from this family's functions, the shared generic ones and the memory-mapped flash
// routines. Members not named here are zero-initialised. Standard C++ requires designated
// initialisers in the order the struct declares its members, so a new entry must go in at its
// declared place.
HWA_PARTIAL_TABLE_BEGIN
const HWA_ADAPTER_FUNCTIONS kAdapterOperations = {
    .InitializeAdapter = HwaMirdoInitializeAdapter,
    .ReleaseAdapter = _HwaMirdoReleaseAdapter,
    .StartAdapter = HwaMirdoStartAdapter,
    .StopAdapter = HwaMirdoStopAdapter,
    .ResetAdapter = _HwaMirdoResetAdapter,
    .SetCsrAccessMethod = _HwaMirdoSetCsrAccessMethod,
    .SetAdapterLed = _HwaMirdoSetAdapterLed,
    .GetRegisterSetAddress = _HwaMirdoGetRegisterSetAddress,
    .GetIoBaseAddress = _HwaMirdoGetIoBaseAddress,
    .GetPhyAddress = _HwaMirdoGetPhyAddress,
    .GetPhyId = _HwaMirdoGetPhyId,
    .ReadPhyRegister16 = _HwaMirdoReadPhyRegister16,
    .ReadPhyRegister16Ex = _HwaGenericReadPhyRegister16Ex,
    .WritePhyRegister16 = _HwaMirdoWritePhyRegister16,
    .WritePhyRegister16Ex = _HwaGenericWritePhyRegister16Ex,
    .AllocateTransmitResources = _HwaMirdoAllocateTransmitResources,
    .AllocateReceiveResources = _HwaMirdoAllocateReceiveResources,
    .FreeTransmitResources = _HwaMirdoFreeTransmitResources,
    .FreeReceiveResources = _HwaMirdoFreeReceiveResources,
    .SetTransmitUnit = _HwaMirdoSetTransmitUnit,
    .SetReceiveUnit = _HwaMirdoSetReceiveUnit,
    .SetInterrupts = _HwaMirdoSetInterrupts,
    .TransmitDataOnQueue = _HwaMirdoTransmitData,
    .TransmitDataOnQueueAndConfirm = _HwaMirdoTransmitDataAndConfirm,
    .ReceiveDataOnQueue = _HwaMirdoReceiveDataOnQueue,
    .GetTransmitResourceCountOnQueue = _HwaMirdoGetTransmitResourceCountOnQueue,
    .GetReceiveResourceCountOnQueue = _HwaMirdoGetReceiveResourceCountOnQueue,
    .ResetLink = _HwaMirdoResetLink,
    .GetLinkState = _HwaMirdoGetLinkState,
    .GetLinkSettings = _HwaMirdoGetLinkSettings,
    .GetFlowControlPauseTime = _HwaMirdoGetFlowControlPauseTime,
    .SetFlowControlPauseTime = _HwaMirdoSetFlowControlPauseTime,
    .GetLinkCapabilities = _HwaMirdoGetLinkCapabilities,
    .HasLinkStatusChanged = _HwaMirdoHasLinkStatusChanged,
    .ReadAdapterMacAddress = _HwaMirdoReadAdapterMacAddress,
    .GetEepromSize = _HwaMirdoGetEepromSize,
    .ReadEeprom16 = _HwaMirdoReadEeprom16,
    .WriteEeprom16 = _HwaMirdoWriteEeprom16,
    .UpdateEepromChecksum = _HwaMirdoUpdateEepromChecksum,
    .CalculateEepromChecksum = _HwaMirdoCalculateEepromChecksum,
    .UpdateManageabilityChecksums = _HwaMirdoUpdateManageabilityChecksums,
    .GetManageabilityChecksumCount = _HwaMirdoGetManageabilityChecksumCount,
    .WriteEepromImage = _HwaMirdoWriteEepromImage,
    .WriteEepromImageToBuffer = _HwaGenericWriteEepromImageToBuffer,
    .ReadFlash32 = _HwaMemReadFlash32,
    .ReadFlash16 = _HwaMemReadFlash16,
    .ReadFlash8 = _HwaMemReadFlash8,
    .FlashWriteEnable = _HwaMirdoFlashWriteEnable,
    .FlashWriteDisable = _HwaMirdoFlashWriteDisable,
    .WriteFlash32 = _HwaMemWriteFlash32,
    .WriteFlash16 = _HwaMemWriteFlash16,
    .WriteFlash8 = _HwaMemWriteFlash8,
    .EraseFlashImage = _HwaEraseFlashAnswered<_HwaParallelFlashEraseImage, _HwaMirdoDeviceAnswers>,
    .WriteFlashImage = _HwaGenericWriteFlashImage,
    .VerifyFlash = _HwaGenericVerifyFlash,
    .WriteStatusRegister = _HwaSerialFlashWriteStatusRegister,
    .GetAdapterStatistics = _HwaMirdoGetAdapterStatistics,
    .ClearAdapterStatistics = _HwaMirdoClearAdapterStatistics,
    .UpdateTotalPacketCounts = _HwaMirdoUpdateTotalPacketCounts,
    .GetHwStatFailures = _HwaMirdoGetHwStatFailures,
    .GetMediaType = _HwaMirdoGetMediaType,
    .GetRxQueueResources = _HwaMirdoGetRxQueueResources,
    .GetTxQueueResources = _HwaMirdoGetTxQueueResources,
    .GetTransmitBufferSize = _HwaMirdoGetTransmitBufferSize,
    .GetReceiveBufferSize = _HwaMirdoGetReceiveBufferSize,
    .LoadPackets = _HwaMirdoLoadPackets,
    .TransmitPackets = _HwaMirdoTransmitPackets,
    .InitializeFunctionTable = _HwaMirdoInitializeFunctionTable,
    .GetConfigurationByteMap = _HwaMirdoGetConfigurationByteMap,
    .SetConfigurationByteMap = _HwaMirdoSetConfigurationByteMap,
    .GetModuleNumber = _HwaMirdoGetModuleNumber,
    .GetNvmVersionString = _HwaMirdoGetNvmVersionString,
};

// The first record names no MAC register access slots; those are left to the two route rows. A
// further access method would need its own condition, kept exclusive with ByPort and ByMemory.
const HWA_FILL_ROW kFillRows[] = {
    {.Applies = _HwaFillAlways, .Store = &kAdapterOperations},
    {.Applies = ByPort, .Store = &_HwaDirectPortRegisterRoute},
    {.Applies = ByMemory, .Store = &_HwaMappedRegisterRouteAllWidths},
};
HWA_PARTIAL_TABLE_END

} // namespace

// Uses the general handle check rather than _HwaMirdoAdapterOf, so it does not depend on the
// family record. It runs at initialisation, on a change of access method and through its own slot
// in the table.
void _HwaMirdoInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 flags) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    // Clearing first keeps entries of an earlier fill, such as the other register route, from
    // surviving in slots the new rows do not name.
    _HwaClearAdapterFunctions(adapter);
    // MacType has to be final by now; InitializeSteps calls _HwaMirdoSetMacType well before this.
    // flags is the caller's value, not adapter->InitFlags, which is how
    // _HwaMirdoSetCsrAccessMethod can switch the route later.
    const HWA_FILL_CONTEXT context = {adapter, static_cast<u32>(adapter->MacType), flags, 0};
    _HwaApplyFill(&adapter->Functions, &context, HWA_FILL_OF(kFillRows));
}
