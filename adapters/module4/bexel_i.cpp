// The iWARP family's adapter module: device test, initialisation, the operation-table fill, start, stop,
// reset and release, register access through the direct and the indirect windows, and the MAC address.
#include "bexel_i.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "winhwbus_i.h"

namespace {

bool HasFlag(u32 flags, u32 flag) {
    return (flags & flag) != 0;
}

} // namespace

// ---- adapter and register access -------------------------------------------------------------------------

HWA_BEXEL_ADAPTER_INTERFACE* _HwaBexelInterfaceOf(HWA_ADAPTER_STRUCTURE* adapter) {
    // The family record hangs on the adapter from InitializeSteps until UnmapAndFree clears it.
    // NULL therefore means either no adapter or one not initialised, and start, reset and the MAC
    // address read refuse the call on that one test.
    return adapter != NULL ? static_cast<HWA_BEXEL_ADAPTER_INTERFACE*>(adapter->FamilyRecord) : NULL;
}

// Picks the index/data register pair that an indirect access goes through: each port uses the pair
// of its own number. Without a family record the answer is window 0.
u32 _HwaBexelGetIndirectWindow(HWA_ADAPTER_STRUCTURE* adapter, u32 offset) {
    // The MDIO frame register belongs to the controller, not a port: window 0 on every port.
    if (offset == BEXEL_MDIO_CONTROL) {
        return 0;
    }
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    return iface != NULL ? iface->Port : 0;
}

// Value form for the register sequences below. The status can be dropped because the register read
// reports success on every path.
u32 _HwaBexelReadIndirect(HWA_ADAPTER_STRUCTURE* adapter, u32 offset) {
    u32 value = 0;
    (void)_HwaBexelReadIndirectRegister32(adapter, offset, &value);
    return value;
}

void _HwaBexelWriteIndirect(HWA_ADAPTER_STRUCTURE* adapter, u32 offset, u32 value) {
    (void)_HwaBexelWriteIndirectRegister32(adapter, offset, value);
}

// The EEPROM command register never reads all ones on a live controller: its upper bits are unused and
// the read and write starts are never set together.
constexpr HWA_ANSWER_CHECK kDeviceAnswers = _HwaDeviceAnswersAt<BEXEL_EEPROM_COMMAND>;

// Runs the same check that initialisation stores in adapter->DeviceAnswers. It reads a register,
// so the window must be mapped first.
HWA_STATUS _HwaBexelDeviceAnswers(HWA_ADAPTER_STRUCTURE* adapter) {
    return kDeviceAnswers(adapter);
}

// The start uses this number twice: for the NIC queue pair and for the completion queue that
// serves it. Without a family record it is the number for port 0.
u32 _HwaBexelNicQpId(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    return HWA_BEXEL_NIC_QP_ID(iface != NULL ? iface->Port : 0);
}

// Hands out the adapter's own mapping, not a new one: the pointer ends with UnmapAndFree. For a
// handle that names no adapter the answer is NULL and *physicalAddress is not written.
void* _HwaBexelGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return NULL;
    }
    if (physicalAddress != NULL) {
        *physicalAddress = adapter->RegisterWindowPhysical;
    }
    return adapter->RegisterWindow;
}

// The offset goes into the window's index register first, then the value into its data register,
// which acts on the offset last written. The two writes must keep this order, and no other access
// may use the same window between them. The results of both writes are dropped, so the caller gets
// success in every case.
HWA_STATUS _HwaBexelWriteIndirectRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    const u32 window = _HwaBexelGetIndirectWindow(adapter, offset);
    (void)HwaWriteMacRegister32(handle, BEXEL_INDEX_ADDRESS(window), offset);
    (void)HwaWriteMacRegister32(handle, BEXEL_INDEX_DATA(window), value);
    return HWA_SUCCESS;
}

// Selects the register through the index register, then reads the data register of the same
// window; the order matters as it does for the write. The read goes into a local first, so it
// still takes place on the device when value is NULL.
HWA_STATUS _HwaBexelReadIndirectRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    const u32 window = _HwaBexelGetIndirectWindow(adapter, offset);
    u32 read = 0;
    (void)HwaWriteMacRegister32(handle, BEXEL_INDEX_ADDRESS(window), offset);
    (void)HwaReadMacRegister32(handle, BEXEL_INDEX_DATA(window), &read);
    if (value != NULL) {
        *value = read;
    }
    return HWA_SUCCESS;
}

u32 _HwaBexelGetModuleNumber(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_BEXEL_MODULE;
}

// ---- device test ----------------------------------------------------------------------------------------

u32 _HwaBexelGetMacType(HWA_DEVICE_IDS* ids) {
    if (ids == NULL) {
        return HWA_BEXEL_MAC_NONE;
    }
    // The vendor and device IDs alone decide the type; the subsystem IDs and the revision in the
    // record play no part.
    return _HwaBexelMacTypeOfIds(ids->VendorId, ids->DeviceId);
}

// Packs the header's IDs into the record that initialisation also builds, so that the device test
// and the open reach their MAC type through the same lookup.
u32 _HwaBexelMacTypeOfHeader(PCI_DEVICE* header) {
    if (header == NULL) {
        return HWA_BEXEL_MAC_NONE;
    }
    HWA_DEVICE_IDS ids = {};
    ids.VendorId = header->VendorId;
    ids.DeviceId = header->DeviceId;
    ids.SubsystemVendorId = header->SubsystemVendorId;
    ids.SubsystemId = header->SubsystemId;
    ids.RevisionId = header->RevisionId;
    return _HwaBexelGetMacType(&ids);
}

// Works from the PCI header alone and needs neither an adapter nor mapped registers, so it can run
// before an open.
BOOLEAN _HwaBexelIsDeviceSupported(PCI_DEVICE* header) {
    return _HwaBexelMacTypeOfHeader(header) != HWA_BEXEL_MAC_NONE ? TRUE : FALSE;
}

// ---- the operation table ----------------------------------------------------------------------------------
//
// The fill is a list of the device layer's fill rows run top to bottom, {condition, partial record}: a
// condition reads the capability flags of the adapter's MAC type, a record names only the slots it fills.
// Every slot no row fills stays empty ("Not Implemented").

namespace {

// Turns a capability flag into a plain function with the signature of a row condition, so that
// kFill can name the flag as a template argument. It reads the MAC type from the context, which
// must hold the final type by then.
template <HWA_BEXEL_CAPABILITY Flag> BOOLEAN Has(const HWA_FILL_CONTEXT* context) {
    return _HwaBexelMacHas(context->Mac, Flag);
}

// Slots that a record below leaves out are null by the rules of aggregate initialisation. Standard
// C++ wants the designators in the order in which HWA_ADAPTER_FUNCTIONS declares its members, so a
// new entry goes where the declaration has it, not simply at the end.
HWA_PARTIAL_TABLE_BEGIN

// Adapter life cycle, registers, the module number and the table itself.
constexpr HWA_ADAPTER_FUNCTIONS kAdapterOperations = {
    .InitializeAdapter = _HwaBexelInitializeAdapter,
    .ReleaseAdapter = _HwaBexelReleaseAdapter,
    .StartAdapter = HwaBexelStartAdapter,
    .StopAdapter = _HwaBexelStopAdapter,
    .ResetAdapter = _HwaBexelResetAdapter,
    .GetRegisterSetAddress = _HwaBexelGetRegisterSetAddress,
    .ReadMacRegister32 = _HwaReadMacRegister32Mapped,
    .WriteMacRegister32 = _HwaWriteMacRegister32Mapped,
    .InitializeFunctionTable = _HwaBexelInitializeFunctionTable,
    .GetModuleNumber = _HwaBexelGetModuleNumber,
    .WriteIndirectRegister32 = _HwaBexelWriteIndirectRegister32,
    .ReadIndirectRegister32 = _HwaBexelReadIndirectRegister32,
};

// The PHY behind the MDIO frame register.
constexpr HWA_ADAPTER_FUNCTIONS kPhyOperations = {
    .GetPhyAddress = _HwaBexelGetPhyAddress,
    .GetPhyId = _HwaBexelGetPhyId,
    .ReadPhyRegister16 = _HwaBexelReadPhyRegister16,
    .ReadPhyRegister16Ex = _HwaBexelReadPhyRegister16Ex,
    .WritePhyRegister16 = _HwaBexelWritePhyRegister16,
    .WritePhyRegister16Ex = _HwaBexelWritePhyRegister16Ex,
};

// Transmit and receive on the NIC queue pair.
constexpr HWA_ADAPTER_FUNCTIONS kQueuePairOperations = {
    .AllocateTransmitResources = _HwaBexelAllocateTransmitResources,
    .AllocateReceiveResources = _HwaBexelAllocateRxResources,
    .FreeTransmitResources = _HwaBexelFreeTransmitResources,
    .FreeReceiveResources = _HwaBexelFreeReceiveResources,
    .SetTransmitUnit = _HwaBexelSetTransmitUnit,
    .SetReceiveUnit = _HwaBexelSetReceiveUnit,
    .TransmitDataOnQueue = _HwaBexelTransmitDataOnQueue,
    .TransmitDataOnQueueAndConfirm = _HwaBexelTransmitDataOnQueueAndConfirm,
    .ReceiveDataOnQueue = HwaBexelReceiveDataAndDescriptor,
    .GetTransmitResourceCountOnQueue = _HwaGenericGetTransmitResourceCountOnQueue,
    .GetReceiveResourceCountOnQueue = _HwaBexelGetReceiveResourceCountOnQueue,
    .SetCurrentTxQueue = _HwaBexelSetCurrentTxQueue,
    .SetCurrentRxQueue = _HwaBexelSetCurrentRxQueue,
    .GetTransmitQueueCount = _HwaBexelGetTransmitQueueCount,
    .GetReceiveQueueCount = _HwaBexelGetReceiveQueueCount,
    .GetTransmitBufferSize = _HwaBexelGetTransmitBufferSize,
    .LoadPackets = _HwaBexelLoadPackets,
    .TransmitPackets = _HwaBexelTransmitPackets,
    .GetTransmitDescriptorCountOnQueue = _HwaBexelGetTransmitDescriptorCountOnQueue,
};

// Link, loopback and statistics.
constexpr HWA_ADAPTER_FUNCTIONS kLinkOperations = {
    .ResetLink = HwaBexelResetLink,
    .GetLinkState = _HwaBexelGetLinkState,
    .GetLinkSettings = _HwaBexelGetLinkSettings,
    .GetLinkCapabilities = _HwaBexelGetLinkCapabilities,
    .HasLinkStatusChanged = _HwaBexelHasLinkStatusChanged,
    .GetAdapterStatistics = _HwaBexelGetAdapterStatistics,
    .ClearAdapterStatistics = _HwaBexelClearAdapterStatistics,
    .UpdateTotalPacketCounts = _HwaBexelUpdateTotalPacketCounts,
};

// The sectioned EEPROM and the MAC address kept in it.
constexpr HWA_ADAPTER_FUNCTIONS kEepromOperations = {
    .ReadAdapterMacAddress = _HwaBexelReadAdapterMacAddress,
    .GetEepromSize = _HwaBexelGetEepromSize,
    .ReadEeprom16 = _HwaBexelReadEeprom16,
    .WriteEeprom16 = _HwaBexelWriteEeprom16,
    .UpdateEepromChecksum = _HwaBexelUpdateEepromSwChecksum,
    .CalculateEepromChecksum = _HwaBexelCalculateEepromSwChecksum,
    .WriteEepromImage = _HwaBexelWriteEepromImage,
    .WriteEepromImageToBuffer = _HwaBexelWriteEepromImageToBuffer,
    .WriteMacAddressToEeprom = _HwaBexelWriteMacAddressToEeprom,
};

// The fixed SPI flash part behind the flash command register.
constexpr HWA_ADAPTER_FUNCTIONS kFlashOperations = {
    .GetFlashSize = _HwaBexelGetFlashSize,
    .GetFlashId = _HwaBexelGetFlashId,
    .GetFlashPartName = _HwaBexelGetFlashPartName,
    .ReadFlash32 = _HwaBexelReadFlash32,
    .ReadFlash16 = _HwaBexelReadFlash16,
    .ReadFlash8 = _HwaBexelReadFlash8,
    .ReadFlashImage = _HwaBexelReadFlashImage,
    .EraseFlashImage = _HwaBexelEraseEntireFlashImage,
    .WriteFlashImage = _HwaBexelWriteFlashImage,
    .VerifyFlash = _HwaGenericVerifyFlash,
    .WriteStatusRegister = _HwaSerialFlashWriteStatusRegister,
};

// No slot is named by two of these records, so the order of the rows does not change the resulting
// table. A new row that names a slot again would make the order count.
constexpr HWA_FILL_ROW kFill[] = {
    {.Applies = _HwaFillAlways, .Store = &kAdapterOperations},
    {.Applies = _HwaFillAlways, .Store = &kPhyOperations},
    {.Applies = Has<HWA_BEXEL_CAP_QUEUE_PAIRS>, .Store = &kQueuePairOperations},
    {.Applies = _HwaFillAlways, .Store = &kLinkOperations},
    {.Applies = Has<HWA_BEXEL_CAP_SECTIONED_EEPROM>, .Store = &kEepromOperations},
    {.Applies = Has<HWA_BEXEL_CAP_FIXED_FLASH_PART>, .Store = &kFlashOperations},
};

HWA_PARTIAL_TABLE_END

} // namespace

// Needs adapter->MacType to be set, since the row conditions look up capabilities by it. The clear
// has to come before the fill, or it would wipe what the rows stored. There is no status to
// return, so a NULL handle is passed over silently.
void _HwaBexelInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 initFlags) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    if (adapter == NULL) {
        return;
    }
    _HwaClearOperationsExceptGroup(&adapter->Functions, NULL);
    const HWA_FILL_CONTEXT context = {adapter, static_cast<u32>(adapter->MacType), initFlags, 0};
    _HwaApplyFill(&adapter->Functions, &context, HWA_FILL_OF(kFill));
}

// ---- initialisation and release ---------------------------------------------------------------------------

void _HwaBexelSetDefaultLinkSettings(HWA_ADAPTER_STRUCTURE* adapter) {
    // Autonegotiation is switched on and offers what the link capabilities report, without flow
    // control. The forced speed gets its default as well, so the field holds a usable value should
    // autonegotiation be turned off later.
    HWA_LINK_SETTINGS* settings = &adapter->LinkSettings;
    std::memset(settings, 0, sizeof(*settings));
    settings->Size = HWA_LINK_SETTINGS_SIZE;
    settings->AutoNegEnabled = 1;
    // Starts at 0 because the status of the call below is dropped: if the call stores nothing, no
    // speed is advertised.
    u32 capabilities = 0;
    (void)HwaGetLinkCapabilities(adapter, &capabilities);
    settings->AutoNegAdvertisedSpeedDuplex = capabilities;
    settings->AutoNegAdvertisedFlowControl = 0;
    settings->ForcedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
    settings->LoopbackMode = HWA_BEXEL_LOOPBACK_NONE;
}

namespace {

// Undoes what InitializeSteps acquired, however far it got: each resource is tested first and set
// to NULL afterwards, so a half-built adapter or a second call does no harm. It does not touch the
// queues; their memory has to go before the record that keeps track of them.
void UnmapAndFree(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter->RegisterWindow != NULL) {
        (void)HwaUnmapAddress(adapter->RegisterWindow, adapter->RegisterWindowPhysical,
                              BEXEL_DIRECT_WINDOW_BYTES);
        adapter->RegisterWindow = NULL;
    }
    if (adapter->FamilyRecord != NULL) {
        HwaFreeMemory(adapter->FamilyRecord, __FILE__, __LINE__);
        adapter->FamilyRecord = NULL;
    }
}

// Builds the adapter in dependency order: family record, MAC type, register window, operation
// table, then the steps that talk to the device. It returns at the first failure without cleaning
// up; _HwaBexelInitializeAdapter does that for every early return.
HWA_STATUS InitializeSteps(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                           u32 initFlags) {
    auto* iface = static_cast<HWA_BEXEL_ADAPTER_INTERFACE*>(
        HwaAllocateMemory(sizeof(HWA_BEXEL_ADAPTER_INTERFACE), __FILE__, __LINE__));
    // Stored at once, so that UnmapAndFree finds the record whichever later step fails.
    adapter->FamilyRecord = iface;
    if (iface == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // The zeroes carry meaning: HwaBexelStartAdapter allocates the queue memory only while
    // QueuePairs is NULL, and Port stays 0 until it is set further down.
    std::memset(iface, 0, sizeof(*iface));

    HWA_DEVICE_IDS ids = {adapter->VendorId, adapter->DeviceId, adapter->SubsystemVendorId,
                          adapter->SubsystemId, adapter->RevisionId};
    // Has to be known before the table fill, whose conditions depend on it, and before the flash
    // setup, which checks the type's capabilities.
    adapter->MacType = _HwaBexelGetMacType(&ids);
    if (adapter->MacType == HWA_BEXEL_MAC_NONE) {
        return HWA_ADAPTER_INIT_FAILED;
    }
    if (HasFlag(initFlags, HWA_INIT_FLAG_PCI_COMMAND)) {
        (void)_HwaUpdatePciCommandRegister(&adapter->Location, TRUE);
    }

    // The registers sit in memory resource 0. A physical address of 0 counts as no resource and is
    // not mapped.
    const u64 physical = HwaGetDeviceResourceAddress(device, 0, HWA_RESOURCE_MEMORY);
    adapter->RegisterSpaceBytes = BEXEL_DIRECT_WINDOW_BYTES;
    adapter->RegisterWindowPhysical = physical;
    // A window the adapter already has is kept. Without one, a failed mapping leaves the pointer
    // NULL, and the test below ends the open.
    if (adapter->RegisterWindow == NULL && physical != 0) {
        // The direct registers reach the window's end: a shorter mapping is no mapping.
        (void)HwaMmapWholeWindow(&adapter->RegisterWindow, physical, BEXEL_DIRECT_WINDOW_BYTES);
    }
    if (adapter->RegisterWindow == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Register set address is NULL. Cannot continue init\n");
        return HWA_ADAPTER_INIT_FAILED;
    }
    // The address is printed in two 32-bit halves: 0x1F0000000 appears as 0x00000001'f0000000.
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Hardware physical address: 0x%08x'%08x\n", (u32)(physical >> 32),
                        (u32)physical);
    adapter->SecondRegisterWindow = NULL;

    iface->RegisterWindow = adapter->RegisterWindow;
    iface->Adapter = adapter;
    iface->DeviceId = adapter->DeviceId;
    iface->VendorId = adapter->VendorId;
    iface->SubsystemId = adapter->SubsystemId;
    iface->SubsystemVendorId = adapter->SubsystemVendorId;
    iface->Revision = adapter->RevisionId;
    // The PCI function number is the port number. From here on it selects the indirect window, the
    // port's register block, its queue numbers and the amount added to its MAC address, so no
    // per-port register may be touched before this line.
    iface->Port = static_cast<u8>(HWA_LOCATION_FUNCTION(location.Location));

    // The table must be filled before the flash, EEPROM and link calls below, which go through the
    // device layer's general entry points.
    _HwaBexelInitializeFunctionTable(adapter, initFlags);
    // The device layer and the diagnostics ask it too, before they take all ones for data.
    adapter->DeviceAnswers = kDeviceAnswers;
    // A device whose BARs are gone reads all ones everywhere: every NVM and flash wait would run to its
    // time-out on it, and what it reads is no data.
    const HWA_STATUS answer = _HwaBexelDeviceAnswers(adapter);
    if (answer != HWA_SUCCESS) {
        return answer;
    }

    // Without this flag the part is not bound here. The probe below can read the flash all the
    // same, because the family's flash read takes the part's size from the MAC type and not from
    // the binding.
    if (HasFlag(initFlags, HWA_INIT_FLAG_FLASH)) {
        _HwaBexelSetupFlashInfo(adapter);
    }
    // The NVM probe: a blank flash or EEPROM withdraws transmit/receive use, it does not fail the open.
    u16 flashWord = 0;
    // Both words start at 0, so a read that fails without storing anything does not pass for a
    // blank part. The flash word is taken at byte offset 5: if the dword at offset 4 reads
    // 0x44332211, it is shifted right by 8 bits and gives 0x3322.
    u16 eepromWord = 0;
    (void)HwaReadFlash16(adapter, 5, &flashWord);
    (void)HwaReadEeprom16(adapter, 0, &eepromWord);
    if (flashWord == 0xFFFF || eepromWord == 0xFFFF) {
        // The flag is cleared in the adapter, not in the initFlags argument. Afterwards a start
        // returns success without building queues, a reset ends after the stop, and a release
        // skips the queue teardown.
        adapter->InitFlags &= ~HWA_INIT_FLAG_TXRX;
    }
    // This tests the caller's flags, which the probe above does not change. The PHY's status is
    // dropped, so a PHY that fails to initialise does not fail the open.
    if (HasFlag(initFlags, HWA_INIT_FLAG_EEPROM)) {
        (void)_HwaBexelInitializePhy(adapter);
    }

    iface->TxQueueCount = 1;
    iface->RxQueueCount = 1;
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Queue Counts: Tx = %d, Rx = %d\n", (int)iface->TxQueueCount,
                        (int)iface->RxQueueCount);
    _HwaBexelSetDefaultLinkSettings(adapter);
    const u32 contiguous = HwaGetMaxContiguousMemorySize();
    // The largest contiguous block the platform offers caps the packet size when it is smaller
    // than the family's own limit.
    adapter->MaxPacketSize = contiguous < HWA_BEXEL_MAX_PACKET ? contiguous : HWA_BEXEL_MAX_PACKET;
    return HWA_SUCCESS;
}

} // namespace

// The handle must already name an adapter opened by the device layer; this function fills that
// adapter in and does not create one. On failure the mapping and the family record are given back,
// while *handle keeps its value.
HWA_STATUS _HwaBexelInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                      HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT, "Entering _HwaBexelInitializeAdapter\n");
    if (handle == NULL || device == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(*handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS status = InitializeSteps(adapter, location, device, initFlags);
    if (status != HWA_SUCCESS) {
        // The device layer gives a failed adapter back without calling the family again.
        UnmapAndFree(adapter);
    }
    return status;
}

// Takes the adapter down in reverse: traffic off, queues off the controller, port reset, queue
// memory freed, and last the window and the record. The earlier steps need registers and record,
// so UnmapAndFree cannot move up.
HWA_STATUS _HwaBexelReleaseAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    // Only a started adapter has queues on the controller. Without the transmit/receive flag, or
    // after a failed start, there is nothing to take off it.
    if (iface != NULL && HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX) && adapter->Started) {
        (void)_HwaBexelStopAdapter(adapter);
        (void)_HwaBexelDestroyNicQueues(adapter);
        adapter->Started = FALSE;
        (void)_HwaBexelResetPort(adapter);
    }
    // Does not depend on Started: the first start allocates the queue memory, and a start that
    // fails after that leaves Started FALSE.
    if (iface != NULL) {
        _HwaBexelFreeQueueResources(adapter);
    }
    UnmapAndFree(adapter);
    return HWA_SUCCESS;
}

// ---- start, stop, reset
// ------------------------------------------------------------------------------------

HWA_STATUS _HwaBexelProgramReceiveAddress(HWA_ADAPTER_STRUCTURE* adapter) {
    // The filter registers hold one bit per port: port 0 uses 0x1, port 1 uses 0x2. The family
    // record is used unchecked, so the adapter must be initialised.
    const u32 bit = 1u << _HwaBexelInterfaceOf(adapter)->Port;
    // Reads the register and writes it back with this port's bit added, so that the bits of other
    // ports survive.
    auto set = [&](u32 reg) {
        _HwaBexelWriteIndirect(adapter, reg, _HwaBexelReadIndirect(adapter, reg) | bit);
    };
    _HwaBexelWriteIndirect(adapter, BEXEL_RX_FILTER_CONTROL, 0x44);
    set(BEXEL_RX_FILTER_ENABLE);
    // The read leaves the buffer alone when it fails, so the initial zeroes keep the writes below
    // from using undefined bytes.
    u8 m[6] = {};
    (void)_HwaBexelReadAdapterMacAddress(adapter, m);
    // The last four address bytes go into the low register and the first two into the high one:
    // 02:11:22:33:44:55 gives 0x22334455 and 0x0211, the latter with the valid bit added. The
    // casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
    // signed int.
    _HwaBexelWriteIndirect(adapter, BEXEL_STATION_ADDRESS_LOW,
                           (u32)m[2] << 24 | (u32)m[3] << 16 | (u32)m[4] << 8 | m[5]);
    _HwaBexelWriteIndirect(adapter, BEXEL_STATION_ADDRESS_HIGH,
                           (u32)m[0] << 8 | m[1] | BEXEL_STATION_ADDRESS_VALID);
    set(BEXEL_RX_FILTER_STATION);
    _HwaBexelWriteIndirect(adapter, BEXEL_RX_FILTER_CONTROL, 0x44);
    _HwaBexelWriteIndirect(adapter, BEXEL_RX_FILTER_HASH0, 0);
    _HwaBexelWriteIndirect(adapter, BEXEL_RX_FILTER_HASH1, 0);
    set(BEXEL_RX_FILTER_ENABLE);
    set(BEXEL_RX_FILTER_BROADCAST);
    set(BEXEL_RX_FILTER_MULTICAST);
    set(BEXEL_RX_FILTER_UNICAST);
    _HwaBexelWriteIndirect(adapter, BEXEL_RX_FILTER_HASH0, 0);
    _HwaBexelWriteIndirect(adapter, BEXEL_RX_FILTER_HASH1, 0);
    set(BEXEL_RX_FILTER_ENABLE);
    return HWA_SUCCESS;
}

// Brings up the queues in a fixed chain: control queue pair, its completion queue, event queue,
// NIC completion queue, NIC queue pair. Each step runs only if the one before succeeded, so a
// failure falls through to a single teardown. The receive address and the transmit/receive setup
// follow once the chain stands.
HWA_STATUS HwaBexelStartAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Both cases count as success: an adapter opened without transmit/receive use, or one whose
    // flag the NVM probe withdrew, has nothing to start, and a started one must not get its queues
    // built twice.
    if (!HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX) || adapter->Started) {
        return HWA_SUCCESS;
    }
    HWA_STATUS status = HWA_SUCCESS;
    // Queue memory left from an earlier start is used again; only the first start, or one after
    // the memory was freed, allocates.
    if (iface->QueuePairs == NULL) {
        status = _HwaBexelAllocateQueueResources(adapter, 0);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    // Reused memory still carries the positions of the previous run, so the state is reset before
    // any queue is created on it.
    _HwaBexelResetQueueState(adapter);
    const u32 port = iface->Port;
    const u32 nic = _HwaBexelNicQpId(adapter);
    // The control queues are numbered by the port, the NIC queues by the number from
    // _HwaBexelNicQpId, so that two ports do not share a queue.
    status = _HwaBexelCreateControlQp(adapter, port);
    if (status == HWA_SUCCESS) {
        status = _HwaBexelCreateCompletionQueue(adapter, port, port);
    }
    if (status == HWA_SUCCESS) {
        _HwaBexelArmCompletionQueue(adapter, port, HWA_BEXEL_CONTROL_CQ_ENTRIES);
        status = _HwaBexelCreateEventQueue(adapter, port);
    }
    if (status == HWA_SUCCESS) {
        status = _HwaBexelCreateCompletionQueue(adapter, nic, port);
    }
    if (status == HWA_SUCCESS) {
        status = _HwaBexelCreateNicQp(adapter, nic);
    }
    if (status != HWA_SUCCESS) {
        // What this start built on the controller goes again: its queues would otherwise keep the blocks
        // that the next start gives back.
        (void)_HwaBexelDestroyNicQueues(adapter);
        return status;
    }
    iface->TxQueueCount = 1;
    iface->RxQueueCount = 1;
    // From here a further start returns at once, which is why the failure path below has to set
    // this back to FALSE.
    adapter->Started = TRUE;
    (void)_HwaBexelProgramReceiveAddress(adapter);
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                        "Setting up tx/rx resources and programming HW descriptor ring locations\n");
    status = _HwaBexelSetupTransmitReceive(adapter);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "HwaBexelStartAdapter setup TX and RX resources failed\n");
        // Not started: the next start builds the queues again instead of answering 0 with no receive
        // WQE posted.
        (void)_HwaBexelDestroyNicQueues(adapter);
        adapter->Started = FALSE;
        return status;
    }
    // Events raised during the setup are drained first. The NIC completion queue is armed last,
    // once the transmit and receive setup has succeeded, whereas the control completion queue was
    // armed right after its creation.
    _HwaBexelDrainEventQueue(adapter);
    _HwaBexelArmCompletionQueue(adapter, nic, HWA_BEXEL_NIC_CQ_ENTRIES);
    return HWA_SUCCESS;
}

// Clears the transmit and receive enables of this port only. Queues, their memory and Started stay
// as they are, so release and reset can still tell whether there are queues to destroy. The family
// record is used unchecked, so the adapter must be initialised.
HWA_STATUS _HwaBexelStopAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    const u32 block = BEXEL_PORT_BLOCK(_HwaBexelInterfaceOf(adapter)->Port);
    _HwaBexelWriteIndirect(adapter, BEXEL_TX_ENABLE + block, 0);
    _HwaBexelWriteIndirect(adapter, BEXEL_RX_ENABLE + block, 0);
    return HWA_SUCCESS;
}

// Works in three stages: a masked or fixed value into the software reset register, a pulse on the
// port's link reset, then the port's own bits in the software reset register. The link status
// reads at the end are made for the access alone; their values are dropped.
HWA_STATUS _HwaBexelResetPort(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    u32 v = _HwaReadMacReg(adapter, BEXEL_SOFTWARE_RESET);
    // PHY type 1 gets a fixed value whatever the register held. For the other types the value just
    // read is masked, and bit 8 decides with which mask.
    if (iface->PhyType == 1) {
        v = BEXEL_RESET_TYPE1_VALUE;
    } else if ((v & BEXEL_RESET_BIT8) != 0) {
        v &= BEXEL_RESET_MASK_BIT8;
    } else {
        v &= BEXEL_RESET_MASK;
    }
    _HwaWriteMacReg(adapter, BEXEL_SOFTWARE_RESET, v);
    const u32 linkReset = BEXEL_LINK_RESET + BEXEL_PORT_BLOCK(iface->Port) + BEXEL_LINK_BLOCK(0);
    u32 r = _HwaBexelReadIndirect(adapter, linkReset);
    // Bit 0 is set and then cleared again to pulse the reset. The register is read afresh before
    // each write, so its other bits go back as the device last reported them.
    _HwaBexelWriteIndirect(adapter, linkReset, r | 1);
    r = _HwaBexelReadIndirect(adapter, linkReset);
    _HwaBexelWriteIndirect(adapter, linkReset, r & ~1u);
    // Read again rather than reusing v, because v holds the masked value from before the link
    // reset. Port 1 adds its own bits; any other port number adds those of port 0.
    v = _HwaReadMacReg(adapter, BEXEL_SOFTWARE_RESET) |
        (iface->Port == 1 ? BEXEL_RESET_PORT1_BITS : BEXEL_RESET_PORT0_BITS);
    _HwaWriteMacReg(adapter, BEXEL_SOFTWARE_RESET, v);
    HwaDelayMilliseconds(1);
    (void)_HwaBexelReadIndirect(adapter, BEXEL_LINK_BLOCK(0) + BEXEL_LINK_STATUS);
    (void)_HwaBexelReadIndirect(adapter, BEXEL_LINK_BLOCK(1) + BEXEL_LINK_STATUS);
    return HWA_SUCCESS;
}

// Writes a fixed register setup. _HwaBexelResetAdapter calls it after the port reset, and only
// when the MAC reports ready. It also sets the two enables that _HwaBexelStopAdapter clears.
HWA_STATUS _HwaBexelInitializeMac(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    _HwaBexelWriteIndirect(adapter, BEXEL_MAC_SETUP, 0x00010001);
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Reset register val %x\n",
                        _HwaReadMacReg(adapter, BEXEL_SOFTWARE_RESET));
    // PHY type 1 needs this write in both link blocks, whichever port runs the setup, while the
    // SerDes write below goes to one block: block 1 for port 1, block 0 otherwise.
    if (iface->PhyType == 1) {
        _HwaBexelWriteIndirect(adapter, BEXEL_LINK_BLOCK(0) + BEXEL_LINK_TYPE1_SETUP, 0xFF);
        _HwaBexelWriteIndirect(adapter, BEXEL_LINK_BLOCK(1) + BEXEL_LINK_TYPE1_SETUP, 0xFF);
    }
    _HwaBexelWriteIndirect(adapter, BEXEL_LINK_BLOCK(iface->Port == 1 ? 1 : 0) + BEXEL_LINK_SERDES,
                           0x11110000);
    // Registers with p added belong to this port's block. Those written without it further down
    // have the same offset on every port.
    const u32 p = BEXEL_PORT_BLOCK(iface->Port);
    _HwaBexelWriteIndirect(adapter, BEXEL_TX_ENABLE + p, 1);
    _HwaBexelWriteIndirect(adapter, BEXEL_PORT_CONTROL + p, 0x15);
    _HwaBexelWriteIndirect(adapter, BEXEL_PORT_FLOW + p, 0xFFFF);
    _HwaBexelWriteIndirect(adapter, BEXEL_RX_ENABLE + p, 1);
    _HwaBexelWriteIndirect(adapter, BEXEL_PORT_MODE + p, 0x3C1);
    _HwaBexelWriteIndirect(adapter, BEXEL_MAC_BUS_SETUP, 0x81800000);
    _HwaBexelWriteIndirect(adapter, BEXEL_MAC_THRESHOLD0, 0x1F1F1F1F);
    _HwaBexelWriteIndirect(adapter, BEXEL_MAC_THRESHOLD1, 0x1F1F1F1F);
    _HwaBexelWriteIndirect(adapter, BEXEL_MAC_THRESHOLD2, 0x1F1F1F1F);
    _HwaBexelWriteIndirect(adapter, BEXEL_MAC_THRESHOLD3, 0x1F1F1F1F);
    _HwaBexelWriteIndirect(adapter, BEXEL_MAC_DMA_SETUP, 3);
    _HwaBexelWriteIndirect(adapter, BEXEL_RX_SETUP_C0, 0x28E);
    _HwaBexelWriteIndirect(adapter, BEXEL_RX_SETUP_B8, 3);
    _HwaBexelWriteIndirect(adapter, BEXEL_RX_SETUP_C8, 0x20);
    return HWA_SUCCESS;
}

// Stops the adapter, destroys its queues, resets the port, sets up MAC and PHY where needed and
// starts again. The result is that of the final start; failures of the steps in between are not
// reported.
HWA_STATUS _HwaBexelResetAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)HwaStopAdapter(adapter);
    if (!HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX)) {
        return HWA_SUCCESS;
    }
    // Kept in a local because Started is cleared just below, while the MAC and PHY decision
    // further down still needs to know.
    const bool wasStarted = adapter->Started != FALSE;
    if (wasStarted) {
        (void)_HwaBexelDestroyNicQueues(adapter);
        // Without this the start at the end would take the adapter for running and return without
        // building the queues again.
        adapter->Started = FALSE;
    }
    (void)_HwaBexelResetPort(adapter);
    // A running adapter keeps its MAC and PHY setup over a reset unless a PHY reset was requested;
    // one that was not running gets both.
    if (iface->PhyResetRequest != 0 || !wasStarted) {
        // Only the MAC setup depends on the ready value; the PHY reset follows either way.
        if (_HwaBexelReadIndirect(adapter, BEXEL_MAC_READY) == BEXEL_MAC_READY_VALUE) {
            (void)_HwaBexelInitializeMac(adapter);
        }
        (void)_HwaBexelResetPhy(adapter);
        // The request is used up, so the next reset of a running adapter leaves the PHY alone
        // again.
        iface->PhyResetRequest = 0;
    }
    (void)_HwaBexelReadIndirect(adapter, BEXEL_LINK_BLOCK(0) + BEXEL_LINK_STATUS);
    (void)_HwaBexelReadIndirect(adapter, BEXEL_LINK_BLOCK(1) + BEXEL_LINK_STATUS);
    return HwaStartAdapter(adapter);
}

// ---- MAC address
// ---------------------------------------------------------------------------------------------

HWA_STATUS _HwaBexelReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress) {
    // The address is kept as three words in EEPROM section 2. The section's signature is checked
    // first, and the words are collected in a local array, so the caller's six bytes are written
    // only after all three reads succeeded.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (macAddress == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 s = _HwaBexelGetEepromSectionStartOffset(adapter, 2);
    HWA_STATUS result = _HwaBexelVerifyEepromSignature(adapter, 2);
    u16 words[3] = {};
    // A bad signature keeps the loop from running at all, and the first failed read ends it; that
    // status is what the caller gets. The offsets count 16-bit words, hence the step of one.
    for (u32 i = 0; i < 3 && result == HWA_SUCCESS; i++) {
        result = HwaReadEeprom16(adapter, s + HWA_BEXEL_S2_MAC + i, &words[i]);
    }
    if (result == HWA_SUCCESS) {
        for (u32 i = 0; i < 3; i++) {
            // The high byte of each word comes first: the word 0x0211 gives the bytes 02 and 11.
            macAddress[2 * i] = static_cast<u8>(words[i] >> 8);
            macAddress[2 * i + 1] = static_cast<u8>(words[i]);
        }
    }
    // Each port answers to its own address: the base address plus the port number in the last byte. With
    // a bad signature or a failed read the caller's buffer is left as it was.
    if (result == HWA_SUCCESS && iface->Port > 0) {
        // On port 1 a base address ending in 0x54 becomes one ending in 0x55. The sum is cut to
        // eight bits with no carry into the byte before: 0xFF plus 1 gives 0x00.
        macAddress[5] = static_cast<u8>(macAddress[5] + iface->Port);
    }
    return result;
}
