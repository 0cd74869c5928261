// The adapter object's lifetime: the 128-entry handle table, handle checks, adapter initialisation
// and release.
#include "device_adapter_i.h"
#include "device_i.h"

#include <atomic>
#include <cstring>

#include "devicegen_i.h"
#include "hwastatus.h"
#include "hwadebug.h"
#include "hwaioctllib.h"
#include "hwamodule.h"
#include "hwaprim.h"
#include "winhwbus_i.h"
#include "windevice_i.h"

namespace {

// Guard mask of handle signatures. User-space addresses never reach these bits, so a signature can
// never equal a plain object address.
constexpr u64 kHandleSignatureMask = 0x4B53000000000000ull;

// Live adapters. No lock: entries are found by scanning, and handles are created and released on the
// caller's thread.
HWA_ADAPTER_HANDLE g_AdapterHandleTable[HWA_MAX_ADAPTERS];
// One past the last entry in use. Every register access checks its handle, so the scan stops here rather
// than at the end of the table: with the few adapters a program opens it is a few compares. A thread may
// check the handle of an open adapter while another opens or releases one, so the limit is atomic; relaxed,
// since a handle reaches another thread only through synchronisation of the threads' own.
std::atomic<u32> g_AdapterHandleLimit{0};

// Moves the limit down past the entries at the end that are free.
void TrimAdapterHandleLimit() {
    u32 limit = g_AdapterHandleLimit.load(std::memory_order_relaxed);
    while (limit > 0 && g_AdapterHandleTable[limit - 1] == NULL) {
        limit--;
    }
    g_AdapterHandleLimit.store(limit, std::memory_order_relaxed);
}

// Frees what HwaInitializeAdapter or a family left hanging from the object, the object and its
// private table, and gives the handle-table entry back.
void FreeAdapterStructure(HWA_ADAPTER_STRUCTURE* adapter) {
    // Transmit buffers still in the pool go with the object: once it is freed nothing holds their
    // addresses, and the DMA memory would stay taken for the life of the process.
    if (adapter->TxBufferPool.Entries != NULL || adapter->TxBufferPool.Auxiliary != NULL) {
        (void)_HwaFreeTransmitBuffers(adapter);
    }
    HwaUninitializeSpinLock(&adapter->TxBufferPool.Lock);
    HwaUninitializeSpinLock(&adapter->PciIoLock);
    // Test tables that the adapter owns from their first set until release.
    HwaFreeMemory(adapter->IpSecConfig.SaTable, __FILE__, __LINE__);
    HwaFreeMemory(adapter->FiveTupleConfig.Table, __FILE__, __LINE__);
    HwaFreeMemory(adapter->StreamsortConfig.Table, __FILE__, __LINE__);
    for (u32 i = 0; i < HWA_MAX_ADAPTERS; i++) {
        if (g_AdapterHandleTable[i] == adapter) {
            g_AdapterHandleTable[i] = NULL;
        }
    }
    TrimAdapterHandleLimit();
    HwaFreeMemory(adapter->PrivateFunctions, __FILE__, __LINE__);
    HwaFreeMemory(adapter, __FILE__, __LINE__);
}

BOOLEAN IsVirtualFunctionLocation(const HWA_DEVICE_LOCATION* location) {
    // A bare location's instance-id area is not consulted.
    if (!HwaIsEnumeratedLocation(const_cast<HWA_DEVICE_LOCATION*>(location))) {
        return FALSE;
    }
    HWA_VIRTUAL_LOCATION_INFO info;
    std::memcpy(&info, location->DeviceInstanceId, sizeof(info));
    return info.IsVirtual == 1 ? TRUE : FALSE;
}

void SetDefaultLinkSettings(HWA_LINK_SETTINGS* settings) {
    std::memset(settings, 0, sizeof(*settings));
    settings->Size = HWA_LINK_SETTINGS_SIZE;
    settings->AutoNegEnabled = FALSE;
    settings->AutoNegAdvertisedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
    settings->AutoNegAdvertisedFlowControl = 0;
    settings->ForcedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
    settings->LoopbackMode = HWA_LINK_DEFAULT_LOOPBACK;
    settings->Flag = 0;
}

} // namespace

void _HwaClearAdapterHandleTable(void) {
    for (u32 i = 0; i < HWA_MAX_ADAPTERS; i++) {
        g_AdapterHandleTable[i] = NULL;
    }
    g_AdapterHandleLimit.store(0, std::memory_order_relaxed);
}

HWA_ADAPTER_HANDLE _HwaGetAdapterHandleTableEntry(u32 index) {
    return index < HWA_MAX_ADAPTERS ? g_AdapterHandleTable[index] : NULL;
}

HWA_STATUS _HwaAllocateAdapterStructure(HWA_DEVICE_LOCATION location, HWA_ADAPTER_STRUCTURE** adapter) {
    if (adapter == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *adapter = NULL;

    u32 entry = HWA_MAX_ADAPTERS;
    for (u32 i = 0; i < HWA_MAX_ADAPTERS; i++) {
        if (g_AdapterHandleTable[i] == NULL) {
            entry = i;
            break;
        }
    }
    if (entry == HWA_MAX_ADAPTERS) {
        return HWA_ADAPTER_INIT_FAILED;
    }

    auto* object = static_cast<HWA_ADAPTER_STRUCTURE*>(
        HwaAllocateMemory(sizeof(HWA_ADAPTER_STRUCTURE), __FILE__, __LINE__));
    if (object == NULL) {
        return HWA_SUCCESS;
    }
    std::memset(object, 0, sizeof(*object));
    g_AdapterHandleTable[entry] = object;
    if (g_AdapterHandleLimit.load(std::memory_order_relaxed) <= entry) {
        g_AdapterHandleLimit.store(entry + 1, std::memory_order_relaxed);
    }

    auto* privateFunctions = static_cast<HWA_PRIVATE_FUNCTIONS*>(
        HwaAllocateMemory(sizeof(HWA_PRIVATE_FUNCTIONS), __FILE__, __LINE__));
    if (privateFunctions == NULL) {
        HwaFreeMemory(object, __FILE__, __LINE__);
        g_AdapterHandleTable[entry] = NULL;
        TrimAdapterHandleLimit();
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(privateFunctions, 0, sizeof(*privateFunctions));
    object->PrivateFunctions = privateFunctions;
    object->Location = location;
    *adapter = object;
    return HWA_SUCCESS;
}

void _HwaClearAdapterFunctions(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter != NULL) {
        std::memset(&adapter->Functions, 0, sizeof(adapter->Functions));
    }
}

// ---- filling an operation table from partial records ----------------------------------------------

namespace {

// The table as what it is in memory: one code address per slot.
using OperationSlot = void (*)(void);
static_assert(sizeof(HWA_ADAPTER_FUNCTIONS) == HWA_ADAPTER_FUNCTION_COUNT * sizeof(OperationSlot),
              "every slot is one code address");

OperationSlot SlotOf(const HWA_ADAPTER_FUNCTIONS* table, u32 slot) {
    OperationSlot value;
    std::memcpy(&value, reinterpret_cast<const u8*>(table) + slot * sizeof(OperationSlot), sizeof(value));
    return value;
}

void SetSlot(HWA_ADAPTER_FUNCTIONS* table, u32 slot, OperationSlot value) {
    std::memcpy(reinterpret_cast<u8*>(table) + slot * sizeof(OperationSlot), &value, sizeof(value));
}

bool GroupNames(const HWA_OPERATION_GROUP* group, u32 slot) {
    for (u32 i = 0; group != NULL && group->Slots != NULL && i < group->Count; i++) {
        if (group->Slots[i] == slot) {
            return true;
        }
    }
    return false;
}

} // namespace

void _HwaApplyOperationRecord(HWA_ADAPTER_FUNCTIONS* table, const HWA_ADAPTER_FUNCTIONS* record) {
    if (table == NULL || record == NULL) {
        return;
    }
    for (u32 slot = 0; slot < HWA_ADAPTER_FUNCTION_COUNT; slot++) {
        const OperationSlot value = SlotOf(record, slot);
        if (value != NULL) {
            SetSlot(table, slot, value);
        }
    }
}

void _HwaClearOperationGroup(HWA_ADAPTER_FUNCTIONS* table, const HWA_OPERATION_GROUP* group) {
    if (table == NULL || group == NULL || group->Slots == NULL) {
        return;
    }
    for (u32 i = 0; i < group->Count; i++) {
        if (group->Slots[i] < HWA_ADAPTER_FUNCTION_COUNT) {
            SetSlot(table, group->Slots[i], NULL);
        }
    }
}

void _HwaClearOperationsExceptGroup(HWA_ADAPTER_FUNCTIONS* table, const HWA_OPERATION_GROUP* group) {
    if (table == NULL) {
        return;
    }
    for (u32 slot = 0; slot < HWA_ADAPTER_FUNCTION_COUNT; slot++) {
        if (!GroupNames(group, slot)) {
            SetSlot(table, slot, NULL);
        }
    }
}

void _HwaApplyFill(HWA_ADAPTER_FUNCTIONS* table, const HWA_FILL_CONTEXT* context, HWA_FILL fill) {
    if (table == NULL || context == NULL) {
        return;
    }
    for (u32 i = 0; fill.Rows != NULL && i < fill.Count; i++) {
        const HWA_FILL_ROW& row = fill.Rows[i];
        if (row.Applies == NULL || !row.Applies(context)) {
            continue;
        }
        _HwaClearOperationGroup(table, row.Clear);
        _HwaApplyOperationRecord(table, row.Store);
        if (row.Note != NULL) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "%s", row.Note);
        }
    }
}

namespace {

u32 RouteOf(const HWA_FILL_CONTEXT* context) {
    return context->Flags & HWA_INIT_FLAG_ROUTE_MASK;
}

} // namespace

BOOLEAN _HwaFillAlways(const HWA_FILL_CONTEXT* context) {
    (void)context;
    return TRUE;
}

BOOLEAN _HwaFillMemoryRoute(const HWA_FILL_CONTEXT* context) {
    return RouteOf(context) == 0 ? TRUE : FALSE;
}

BOOLEAN _HwaFillConfigWindowRoute(const HWA_FILL_CONTEXT* context) {
    return RouteOf(context) == HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW ? TRUE : FALSE;
}

BOOLEAN _HwaFillPortRoute(const HWA_FILL_CONTEXT* context) {
    return (context->Flags & HWA_INIT_FLAG_ROUTE_IO_PORT) != 0 ? TRUE : FALSE;
}

BOOLEAN _HwaIsAdapterHandleValid(HWA_ADAPTER_HANDLE handle, const char* file, u32 line) {
    (void)file;
    (void)line;
    if (handle == NULL) {
        return FALSE;
    }
    // Pointer comparisons only: a stale or foreign value is answered without being dereferenced.
    const u32 limit = g_AdapterHandleLimit.load(std::memory_order_relaxed);
    for (u32 i = 0; i < limit; i++) {
        if (g_AdapterHandleTable[i] == handle) {
            return TRUE;
        }
    }
    return FALSE;
}

HWA_ADAPTER_STRUCTURE* _HwaAdapterOf(HWA_ADAPTER_HANDLE handle) {
    return _HwaIsAdapterHandleValid(handle, __FILE__, __LINE__) ? static_cast<HWA_ADAPTER_STRUCTURE*>(handle)
                                                                : NULL;
}

PCI_DEVICE _HwaPciHeaderOf(const HWA_ADAPTER_STRUCTURE* adapter) {
    PCI_DEVICE header;
    std::memset(&header, 0, sizeof(header));
    header.VendorId = adapter->VendorId;
    header.DeviceId = adapter->DeviceId;
    header.RevisionId = adapter->RevisionId;
    header.SubsystemVendorId = adapter->SubsystemVendorId;
    header.SubsystemId = adapter->SubsystemId;
    return header;
}

void _HwaUnmapFlashWindow(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter->FlashInfo.MappedWindow != NULL) {
        (void)HwaUnmapAddress(adapter->FlashInfo.MappedWindow, adapter->FlashInfo.WindowPhysicalAddress,
                              adapter->FlashInfo.FlashSize);
        adapter->FlashInfo.MappedWindow = NULL;
    }
}

void _HwaNoteEepromSize(HWA_ADAPTER_STRUCTURE* adapter, u32 words, u32 kind) {
    adapter->EepromInfo.SizeInWords = words;
    adapter->EepromInfo.Kind = kind;
    adapter->EepromInfo.Present = 1;
    adapter->EepromInfo.Detected = 1;
}

HWA_ADAPTER_STRUCTURE* _HwaHandleToAdapterStructure(HWA_ADAPTER_HANDLE handle) {
    return static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
}

u64 _HwaGetHandleSignature(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter == NULL) {
        return 0;
    }
    return reinterpret_cast<u64>(adapter) | kHandleSignatureMask;
}

BOOLEAN _HwaIsAdapterHandleSignatureValid(HWA_ADAPTER_STRUCTURE* adapter, const char* file, u32 line) {
    if (adapter == NULL) {
        return FALSE;
    }
    if (adapter->Signature == _HwaGetHandleSignature(adapter)) {
        return TRUE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "%s:%d ERROR - Adapter handle is not valid\n", file, (int)line);
    return FALSE;
}

BOOLEAN HwaIsDriverlessMode(void) {
    return _HwaIsDriverlessModeOs();
}

HWA_STATUS HwaInitializeAdapter(HWA_DEVICE_LOCATION location, void* device, HWA_ADAPTER_HANDLE* handle,
                                HWA_INIT_FLAGS initFlags) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT, "Entering HwaInitializeAdapter\n");
    if (handle == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Returning early, parameter invalid\n");
        return HWA_PARAMETER_INVALID;
    }
    u32 workingFlags = initFlags;
    if ((workingFlags & HWA_INIT_FLAG_TXRX) != 0 && HwaIsDriverlessMode()) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "Adapter cannot be initialized in Driverless Mode and with TX/RX enabled.\n");
        return HWA_DRIVER_CONNECTION_FAILED;
    }

    // A bare location is completed from enumeration; when that finds nothing it stays as given.
    HWA_DEVICE_LOCATION local = location;
    if (!HwaIsEnumeratedLocation(&location)) {
        (void)HwaResolveDeviceLocation(&location, &local);
    }

    HWA_DEVICE hwaDevice;
    std::memset(&hwaDevice, 0, sizeof(hwaDevice));
    if (device == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "DeviceInfo was NULL - read device from location.\n");
        (void)HwaGetDeviceInformation(&local, &hwaDevice);
    } else if (HwaIsHwaDevice(device)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "HWA_DEVICE detected\n");
        std::memcpy(&hwaDevice, device, sizeof(hwaDevice));
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "PCI_DEVICE detected\n");
        (void)HwaGetDeviceInformation(&local, &hwaDevice);
    }

    if (!HwaIsDeviceSupported(&local)) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_INIT,
            "Returning Early. Device is not supported; returns HWA_WRONG_MODULE_FOR_DEVICE\n");
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }

    HWA_ADAPTER_STRUCTURE* adapter = NULL;
    HWA_STATUS status = _HwaAllocateAdapterStructure(local, &adapter);
    if (status != HWA_SUCCESS || adapter == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "Internal memory structures full, returning early code HWA_NO_SLOT_AVAILABLE\n");
        return HWA_NO_SLOT_AVAILABLE;
    }
    *handle = adapter;

    adapter->ResetDelay = 0;
    adapter->InitFlags = initFlags;
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "InitFlags: 0x%08x\n", initFlags);
    adapter->MacType = 0;
    adapter->RegisterWindow = NULL;
    adapter->RegisterWindowPhysical = 0;
    adapter->IoBase = 0;
    adapter->PciXMode = FALSE;
    adapter->Started = FALSE;
    adapter->OsDetails = NULL;
    adapter->Signature = _HwaGetHandleSignature(adapter);
    std::memset(&adapter->FlashInfo, 0, sizeof(adapter->FlashInfo));
    adapter->VendorId = hwaDevice.VendorId;
    adapter->DeviceId = hwaDevice.DeviceId;
    adapter->SubsystemVendorId = hwaDevice.SubsystemVendorId;
    adapter->SubsystemId = hwaDevice.SubsystemId;
    adapter->RevisionId = hwaDevice.RevisionId;
    SetDefaultLinkSettings(&adapter->LinkSettings);
    _HwaClearAdapterFunctions(adapter);

    // Virtual functions are never taken for exclusive use; the object keeps the caller's flags.
    if (IsVirtualFunctionLocation(&local)) {
        workingFlags &= ~HWA_INIT_FLAG_EXCLUSIVE;
    }
    if ((workingFlags & HWA_INIT_FLAG_FORCE_BASE_DRIVER) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Forced base driver mode\n");
        _HwaForceBaseDriverModeOs();
    }

    std::memset(&adapter->TxBufferPool, 0, sizeof(adapter->TxBufferPool));
    HwaInitializeSpinLock(&adapter->TxBufferPool.Lock);
    // The register window through configuration space serialises on this lock; it only works once
    // initialised.
    HwaInitializeSpinLock(&adapter->PciIoLock);

    status = _HwaInitializeAdapterOs(local, &hwaDevice, adapter, workingFlags);
    if (status != HWA_SUCCESS) {
        // The step may have taken its details record and a driver context before failing.
        (void)_HwaReleaseAdapterOs(adapter);
        FreeAdapterStructure(adapter);
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "HwaInitializeAdapter returning %x\n", status);
        return status;
    }

    BOOLEAN exclusive = FALSE;
    status = _HwaCheckExclusiveResourcesOs(&hwaDevice, &exclusive);
    if (status == HWA_NOT_SUPPORTED_IN_CURRENT_MODE) {
        status = HWA_SUCCESS;
    } else if (status == HWA_SUCCESS && exclusive) {
        adapter->ExclusiveResources = TRUE;
        if ((workingFlags & HWA_INIT_FLAG_REFUSE_EXCLUSIVE) != 0 &&
            (workingFlags & HWA_INIT_FLAG_FORCE_BASE_DRIVER) == 0) {
            status = HWA_PCI_RESOURCES_EXCLUSIVE;
        }
        if (!_HwaIsKzDriverConnected()) {
            _HwaDisableUserModeMapping();
        }
    }

    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Driver mode: %s\n",
                        HwaIsDriverlessMode() ? "KZ driverless" : "KZ driver");

    if (status == HWA_SUCCESS) {
        u32 module = 0;
        if (_HwaFindModuleForDevice(&local, &module)) {
            status = _HwaInitializeAdapterByModule(local, &hwaDevice, handle, workingFlags, module);
        } else {
            status = HWA_WRONG_MODULE_FOR_DEVICE;
        }
    }

    if (status == HWA_SUCCESS) {
        status = _HwaCompleteAdapterInitializationOs(adapter);
        if (status != HWA_SUCCESS && adapter->Functions.ReleaseAdapter != NULL) {
            // The family is up; take it down again before the object goes.
            (void)adapter->Functions.ReleaseAdapter(adapter);
        }
    }
    if (status != HWA_SUCCESS) {
        (void)_HwaReleaseAdapterOs(adapter);
        FreeAdapterStructure(adapter);
    }

    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "HwaInitializeAdapter returning %x\n", status);
    return status;
}

HWA_STATUS HwaReleaseAdapter(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (adapter->Functions.ReleaseAdapter != NULL) {
        (void)adapter->Functions.ReleaseAdapter(handle);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Starting _HwaReleaseAdapterOs\n");
    (void)_HwaReleaseAdapterOs(adapter);
    FreeAdapterStructure(adapter);
    return HWA_SUCCESS;
}
