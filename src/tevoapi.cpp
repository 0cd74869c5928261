// The diagnostics adapter API: adapter nodes, adapter lists, opening and releasing a node's adapter and
// binding the family diagnostics to it.
#include "tevoapi.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwamodule.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwbus_i.h"
#include "tevoengine.h"
#include "tevofamily.h"
#include "tevopacket.h"
#include "winhwbus_i.h"

namespace {

// The process-wide device-id filter.
TEVO_DEVICE_ID_FILTER* g_IdFilterRows = NULL;
// Read together with g_IdFilterRows: IdFilterKeeps treats a NULL table or a count of 0 as no
// filter at all, so both values must describe the same array.
u32 g_IdFilterCount = 0;

TEVO_ADAPTER_LIST_ELEMENT* AllocateElement() {
    // The allocator hands out zero-filled blocks: a new element is a zeroed node at the end of no list.
    return static_cast<TEVO_ADAPTER_LIST_ELEMENT*>(
        HwaAllocateMemory(static_cast<u32>(sizeof(TEVO_ADAPTER_LIST_ELEMENT)), __FILE__, __LINE__));
}

// Links an element at the end of the list.
void LinkElement(TEVO_ADAPTER_LIST_ELEMENT* element, TEVO_ADAPTER_LIST* head) {
    // Cut first, so that the walk in later calls ends at this element whatever its link held
    // before.
    element->Next = NULL;
    if (*head == NULL) {
        *head = element;
        return;
    }
    // The list keeps no tail pointer, so each append walks it from the head; elements keep the
    // order in which they were linked.
    TEVO_ADAPTER_LIST_ELEMENT* last = *head;
    while (last->Next != NULL) {
        last = last->Next;
    }
    last->Next = element;
}

// All four ids must match, and 0xFFFF in the row stands for any value. A row with VendorId 0x6E2B
// and 0xFFFF in the other three matches every device of that vendor; with DeviceId 0x7F02 as well,
// only that device whatever its subsystem.
bool IdFilterRowMatches(const TEVO_DEVICE_ID_FILTER& row, const HWA_DEVICE& device) {
    const auto fieldMatches = [](u16 filter, u16 value) { return filter == 0xFFFFu || filter == value; };
    return fieldMatches(row.VendorId, device.VendorId) && fieldMatches(row.DeviceId, device.DeviceId) &&
           fieldMatches(row.SubsystemVendorId, device.SubsystemVendorId) &&
           fieldMatches(row.SubsystemId, device.SubsystemId);
}

// Whether the list filter selects the device.
bool FilterSelects(u32 filter, HWA_DEVICE_LOCATION* location, HWA_DEVICE* device) {
    switch (filter) {
    case TEVO_LIST_FILTER_ALL:
        return true;
    case TEVO_LIST_FILTER_NETWORK:
        // Class code 2 is the PCI base class for network controllers.
        return device->ClassCode == 2;
    case TEVO_LIST_FILTER_SUPPORTED: {
        // The module search works on an id record, not on the device description, so the ids are
        // extracted first; clearing the record keeps stack contents out of the search should the
        // extraction fill nothing.
        HWA_DEVICE_IDS ids;
        std::memset(&ids, 0, sizeof(ids));
        (void)HwaGetPciDeviceIds(device, &ids);
        return _HwaFindModuleForPciDevice(&ids, NULL) != FALSE;
    }
    case TEVO_LIST_FILTER_MODULE_SUBSET:
        return _HwaIsDeviceInModuleSubset(location) != FALSE;
    // An unknown filter value selects nothing, so the list built with it stays empty.
    default:
        return false;
    }
}

// While an id filter is installed, a selected device stays only when one of its rows matches.
bool IdFilterKeeps(const HWA_DEVICE& device) {
    if (g_IdFilterRows == NULL || g_IdFilterCount == 0) {
        return true;
    }
    // The rows are alternatives: one match is enough, and their order does not affect the result.
    for (u32 i = 0; i < g_IdFilterCount; i++) {
        if (IdFilterRowMatches(g_IdFilterRows[i], device)) {
            return true;
        }
    }
    return false;
}

// Frees what an opening made for the node: the family's context, the packet header stack and the
// receive-queue array.
void FreeOpeningBlocks(TEVO_ADAPTER_NODE* node) {
    // Each pointer is tested and then cleared, so the function may run on a node whose blocks are
    // partly or wholly gone. TevoReleaseAdapter relies on this, having freed the family context
    // before it calls here.
    if (node->FamilyContext != NULL) {
        HwaFreeMemory(node->FamilyContext, __FILE__, __LINE__);
        node->FamilyContext = NULL;
    }
    if (node->HeaderStack != NULL) {
        HwaFreeMemory(node->HeaderStack, __FILE__, __LINE__);
        node->HeaderStack = NULL;
    }
    if (node->QueueReceive != NULL) {
        HwaFreeMemory(node->QueueReceive, __FILE__, __LINE__);
        node->QueueReceive = NULL;
    }
    node->QueueReceiveCount = 0;
}

// The transmit/receive working state of a node opened for transmit and receive.
void PrepareTxrxState(TEVO_ADAPTER_NODE* node) {
    _TevoShuffleRandomTable(node, TRUE);
    (void)_TevoAllocateHeaderStack(node);
    // The queue count comes from the open adapter, so this may run only after HwaInitializeAdapter
    // has given the node its handle.
    const u32 queues = HwaGetReceiveQueueCount(node->AdapterHandle);
    if (queues > 0) {
        node->QueueReceive = static_cast<TEVO_QUEUE_RECEIVE*>(
            HwaAllocateMemory(static_cast<u32>(queues * sizeof(TEVO_QUEUE_RECEIVE)), __FILE__, __LINE__));
        // The count follows the allocation: without the array it stays 0, so a loop bounded by it
        // never touches a NULL array.
        node->QueueReceiveCount = node->QueueReceive != NULL ? queues : 0;
    }
}

// Only the first eight bytes are compared; a location is blank when all of them are zero.
bool LocationIsBlank(const HWA_DEVICE_LOCATION& location) {
    static const u8 kZero[8] = {};
    return std::memcmp(&location, kZero, sizeof(kZero)) == 0;
}

} // namespace

// ---- internal helpers ------------------------------------------------------------------------------------

u32 _TevoGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle) {
    return HwaGetReceiveQueueCount(handle);
}

BOOLEAN _TevoIsAdapterOpen(const TEVO_ADAPTER_NODE* node) {
    // The NULL test has to come first, since the handle is read from the node. The whole &&
    // expression is the condition of the ?:, which turns it into TRUE or FALSE.
    return node != NULL && _HwaIsAdapterHandleValid(node->AdapterHandle, __FILE__, __LINE__) ? TRUE : FALSE;
}

// ---- opening and release ------------------------------------------------------------------------------

void _TevoClearFunctionTable(TEVO_ADAPTER_NODE* node) {
    if (node != NULL) {
        std::memset(&node->FunctionTable, 0, sizeof(node->FunctionTable));
    }
}

// Offers the node to the binding stubs in table order and stops at the first that returns 0. The
// function table is cleared beforehand, so entries of a family bound earlier do not survive into
// the new binding.
HWA_STATUS _TevoBindFunctionTable(HWA_DEVICE_LOCATION location, TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    _TevoClearFunctionTable(node);
    // What a binding says of its family holds only for that family's node.
    node->VlanIdZeroUntagged = FALSE;
    // A module that accepts the device but whose fill fails does not end the search.
    for (TEVO_BINDING_STUB stub : _TevoBindingStubs) {
        // Each stub gets a fresh copy, so a stub that alters the location cannot mislead the next
        // one.
        HWA_DEVICE_LOCATION copy = location;
        if (stub(&copy, node) == 0) {
            return 0;
        }
    }
    return _TevoMakeStatus(TEVO_STATUS_FUNCTION_TABLE_INIT_FAILURE);
}

// Common path behind the list builder, the create functions and TevoInitializeAdapter. It first
// stores flags, location and device record in the node, then, only if initialise is set, opens the
// adapter and binds its family. The node must stay at its address while the adapter is open,
// because the adapter's user context points to it.
HWA_STATUS _TevoInitializeAdapterNode(HWA_DEVICE_LOCATION location, void* deviceRecord, u32 recordBytes,
                                      BOOLEAN initialise, u32 initFlags, TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    node->InitFlags = initFlags;
    // A blank location means the caller has none to give; the node then keeps the one it already
    // holds.
    if (!LocationIsBlank(location)) {
        node->DeviceLocation = location;
    }

    // The description HwaInitializeAdapter gets. Only a record large enough to be a device description
    // is taken for one: a configuration header whose first dword happens to match the signature (vendor
    // 0x5AA5, device 0xA55A) is still a header, and is never read past its 256 bytes.
    void* description = NULL;
    if (deviceRecord != NULL && recordBytes >= sizeof(HWA_DEVICE) && HwaIsHwaDevice(deviceRecord)) {
        // The record is copied into the node, so the caller may free its own after the call. The
        // PCI view is derived from the copy, which keeps both descriptions in the node in step.
        std::memcpy(&node->HwaDevice, deviceRecord, sizeof(node->HwaDevice));
        (void)HwaConvertHwaDeviceToPciDevice(&node->HwaDevice, &node->PciDevice);
        description = &node->HwaDevice;
    } else if (deviceRecord != NULL) {
        // Clearing first matters for a short record: one of 64 bytes fills the first 64 bytes and
        // the rest reads as zero. A longer one is cut to the size of the node's field.
        std::memset(&node->PciDevice, 0, sizeof(node->PciDevice));
        std::memcpy(&node->PciDevice, deviceRecord,
                    recordBytes < sizeof(node->PciDevice) ? recordBytes : sizeof(node->PciDevice));
        // No record was passed, as when TevoInitializeAdapter reopens a node: the description
        // stored in the node by an earlier call is used, and the kind of location decides which of
        // the two.
        description = &node->PciDevice;
    } else if (HwaIsEnumeratedLocation(&node->DeviceLocation)) {
        description = &node->HwaDevice;
    } else {
        description = &node->PciDevice;
    }

    // Without initialise the node is only described: no adapter is opened, no family bound, and an
    // existing handle is left alone.
    if (!initialise) {
        return 0;
    }

    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "TEVO Initializing adapter\n");
    // Reopening an open node releases the old adapter first; otherwise its handle would be
    // overwritten below and could no longer be released through this node.
    if (node->AdapterHandle != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Adapter needs to be released first\n");
        (void)HwaReleaseAdapter(node->AdapterHandle);
        node->AdapterHandle = NULL;
        // What the earlier opening made is made anew below; it must not be left behind.
        FreeOpeningBlocks(node);
    }

    const HWA_STATUS status =
        HwaInitializeAdapter(node->DeviceLocation, description, &node->AdapterHandle, initFlags);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "HwaInitializeAdapter returns %x\n", status);
    if (status != 0) {
        // A NULL handle marks the node as not open; TevoFreeAdapterList uses it to decide whether
        // there is an adapter to release.
        node->AdapterHandle = NULL;
        return status;
    }

    // The family finds its node from the adapter through the user context.
    (void)HwaSetAdapterUserContext(node->AdapterHandle, node);

    // A device that no family diagnostics claim, or whose family context fails, still opens.
    (void)_TevoBindFunctionTable(node->DeviceLocation, node);
    // The table was cleared before the search, so this entry is NULL unless a stub set it. The
    // call comes after the user context is set, so the family can already get from the adapter to
    // its node.
    if (node->FunctionTable.InitializeFamilyContext != NULL) {
        (void)node->FunctionTable.InitializeFamilyContext(node);
    }

    // Either flag is enough to have the address read; an opening with flags 0, as the list builder
    // does, leaves MacAddress as it was.
    if ((initFlags & (HWA_INIT_FLAG_EEPROM | HWA_INIT_FLAG_TXRX)) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Reading MAC address\n");
        (void)HwaReadAdapterMacAddress(node->AdapterHandle, node->MacAddress);
    }

    (void)TevoUnregisterCallback(node);
    // Also resets Stored, so TevoGetFailedPacketRecord returns NULL until a new failure is
    // recorded.
    std::memset(&node->FailedPacket, 0, sizeof(node->FailedPacket));

    if ((initFlags & HWA_INIT_FLAG_TXRX) != 0) {
        PrepareTxrxState(node);
    }

    std::memset(&node->LinkState, 0, sizeof(node->LinkState));

    // Runs last, when the context, the address and the transmit/receive state are in place. An
    // error from here is returned with the adapter still open, so the caller still has to release
    // the node.
    if (node->FunctionTable.ConfigureForFlags != NULL) {
        return node->FunctionTable.ConfigureForFlags(node, initFlags);
    }
    return 0;
}

// Opens or reopens a node from what it already holds: its location and, as no record is passed,
// its stored description.
HWA_STATUS TevoInitializeAdapter(u32 initFlags, TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_DEVICE_LOCATION location = node->DeviceLocation;
    return _TevoInitializeAdapterNode(location, NULL, 0, TRUE, initFlags, node);
}

// Takes down what an opening made. The handle is cleared and the blocks are freed even when the
// release reports an error, so the node ends up closed either way.
HWA_STATUS TevoReleaseAdapter(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (node->FamilyContext != NULL) {
        HwaFreeMemory(node->FamilyContext, __FILE__, __LINE__);
        node->FamilyContext = NULL;
    }
    // The status is kept until the end; any failure reaches the caller as HWA_PARAMETER_INVALID,
    // not as the code HwaReleaseAdapter gave.
    const HWA_STATUS status = HwaReleaseAdapter(node->AdapterHandle);
    node->AdapterHandle = NULL;
    FreeOpeningBlocks(node);
    (void)_TevoFreeScriptLines(node);
    return status != 0 ? HWA_PARAMETER_INVALID : 0;
}

// ---- adapter lists ----------------------------------------------------------------------------------------

TEVO_ADAPTER_LIST_ELEMENT* _TevoAppendAdapterNode(TEVO_ADAPTER_NODE* node, TEVO_ADAPTER_LIST* head) {
    if (node == NULL || head == NULL) {
        return NULL;
    }
    TEVO_ADAPTER_LIST_ELEMENT* element = AllocateElement();
    if (element == NULL) {
        return NULL;
    }
    // A bytewise copy: handle and block pointers in it are the same as in the caller's node, and
    // TevoFreeAdapterList will release them through the list element.
    std::memcpy(&element->Node, node, sizeof(element->Node));
    LinkElement(element, head);
    return element;
}

// Returns 1 when a sorts first, 2 when b does and 0 for equal locations. Segment outweighs bus,
// then device, then function: bus 3 device 0 function 1 against bus 3 device 0 function 0 is
// decided by the last key and gives 2.
u32 _TevoCompareAdapterLocations(TEVO_ADAPTER_NODE* a, TEVO_ADAPTER_NODE* b) {
    const u32 la = a->DeviceLocation.Location;
    const u32 lb = b->DeviceLocation.Location;
    const u32 keys[4][2] = {
        {HWA_LOCATION_SEGMENT(la), HWA_LOCATION_SEGMENT(lb)},
        {HWA_LOCATION_BUS(la), HWA_LOCATION_BUS(lb)},
        {HWA_LOCATION_DEVICE(la), HWA_LOCATION_DEVICE(lb)},
        {HWA_LOCATION_FUNCTION(la), HWA_LOCATION_FUNCTION(lb)},
    };
    for (const auto& key : keys) {
        if (key[0] != key[1]) {
            return key[0] < key[1] ? 1u : 2u;
        }
    }
    return 0;
}

void _TevoSortAdapterList(TEVO_ADAPTER_LIST* head, TEVO_NODE_COMPARATOR comparator) {
    if (head == NULL || *head == NULL || comparator == NULL) {
        return;
    }
    // Stable insertion sort: each element goes in front of the first already sorted element it sorts
    // before, or stays behind them all.
    TEVO_ADAPTER_LIST_ELEMENT* sorted = *head;
    // The first element alone forms the sorted list, and its link is cut so that the two lists are
    // separate. Rest must be saved before the cut.
    TEVO_ADAPTER_LIST_ELEMENT* rest = sorted->Next;
    sorted->Next = NULL;
    while (rest != NULL) {
        TEVO_ADAPTER_LIST_ELEMENT* placing = rest;
        rest = rest->Next;
        // Pointing at the link rather than the element makes insertion at the head the same as
        // anywhere else. With 3, 1, 2: 1 goes before 3, then 2 passes 1 and stops at 3, giving 1,
        // 2, 3. Only links change; nodes keep their addresses, so the user contexts of open
        // adapters stay valid.
        TEVO_ADAPTER_LIST_ELEMENT** link = &sorted;
        while (*link != NULL && comparator(&placing->Node, &(*link)->Node) != 1) {
            link = &(*link)->Next;
        }
        placing->Next = *link;
        *link = placing;
    }
    *head = sorted;
}

// Replaces the list at head, releasing its adapters first. Apart from a NULL head the result is 0
// even when the scan fails; the empty list is then the only sign, which TevoGenerateAdapterList
// turns into a status.
HWA_STATUS _TevoBuildAdapterList(u32 filter, BOOLEAN initialise, TEVO_ADAPTER_LIST* head) {
    if (head == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE device;
    std::memset(&device, 0, sizeof(device));
    if (*head != NULL) {
        (void)TevoFreeAdapterList(head);
        *head = NULL;
    }

    u32 count = HwaGetDeviceCount();
    if (count == 0) {
        return 0;
    }
    HWA_DEVICE_LOCATION* locations = static_cast<HWA_DEVICE_LOCATION*>(
        HwaAllocateMemory(static_cast<u32>(count * sizeof(HWA_DEVICE_LOCATION)), __FILE__, __LINE__));
    if (locations == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Unable to allocate memory for scanning the bus\n");
        return 0;
    }
    // The count is passed by address, and the loop below runs to the value it has after this call.
    if (HwaGetDeviceLocationList(locations, &count) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Unable to scan the bus\n");
        HwaFreeMemory(locations, __FILE__, __LINE__);
        return 0;
    }

    for (u32 i = 0; i < count; i++) {
        HWA_DEVICE_LOCATION* location = &locations[i];
        // Cleared for each device, so nothing of the previous one shows through in fields the
        // query leaves unset.
        std::memset(&device, 0, sizeof(device));
        const HWA_STATUS status = HwaGetDeviceInformation(location, &device);
        if (status != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "HwaGetDeviceInformation failed %x!\n", status);
            // One unreadable device costs only its own entry; the scan goes on.
            continue;
        }
        if (!FilterSelects(filter, location, &device) || !IdFilterKeeps(device)) {
            continue;
        }
        // The node is made in its list element, so that an adapter opened on the way refers to the
        // node that stays in the list.
        TEVO_ADAPTER_LIST_ELEMENT* element = AllocateElement();
        if (element == NULL) {
            continue;
        }
        (void)_TevoInitializeAdapterNode(*location, &device, sizeof(device), initialise, 0, &element->Node);
        // Linked whether or not the opening succeeded: a device that cannot be opened still
        // appears in the list, with a NULL handle.
        LinkElement(element, head);
    }
    HwaFreeMemory(locations, __FILE__, __LINE__);
    return 0;
}

HWA_STATUS TevoGenerateAdapterList(u32 filter, BOOLEAN initialise, TEVO_ADAPTER_LIST* head) {
    if (head == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)_TevoBuildAdapterList(filter, initialise, head);
    _TevoSortAdapterList(head, _TevoCompareAdapterLocations);
    // The status reflects only whether the list has elements, so a filter that matches nothing and
    // a failed scan look the same to the caller.
    return *head == NULL ? _TevoMakeStatus(TEVO_STATUS_ADAPTER_LIST_NOT_GENERATED) : 0;
}

u32 TevoGetNumberOfAdapters(TEVO_ADAPTER_LIST list) {
    u32 count = 0;
    for (TEVO_ADAPTER_LIST_ELEMENT* e = list; e != NULL; e = e->Next) {
        count++;
    }
    return count;
}

// Counts from 0: in a list of three, n = 2 gives the last node and n = 3 gives NULL. The order is
// that of the list, by location after TevoGenerateAdapterList.
TEVO_ADAPTER_NODE* TevoGetNthAdapter(TEVO_ADAPTER_LIST list, s32 n) {
    if (n < 0) {
        return NULL;
    }
    TEVO_ADAPTER_LIST_ELEMENT* e = list;
    for (s32 i = 0; e != NULL && i < n; i++) {
        e = e->Next;
    }
    return e != NULL ? &e->Node : NULL;
}

HWA_STATUS TevoFreeAdapterList(TEVO_ADAPTER_LIST* head) {
    if (head == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    TEVO_ADAPTER_LIST_ELEMENT* e = *head;
    while (e != NULL) {
        // The link is read before the element is freed, since it lives inside that element.
        TEVO_ADAPTER_LIST_ELEMENT* next = e->Next;
        if (e->Node.AdapterHandle != NULL) {
            (void)TevoReleaseAdapter(&e->Node);
        }
        HwaFreeMemory(e, __FILE__, __LINE__);
        e = next;
    }
    *head = NULL;
    return 0;
}

// Compares handles without checking that they are valid, and the first match wins. The result
// points into the list element, so it lasts only until the list is freed.
TEVO_ADAPTER_NODE* TevoFindAdapterByHandle(HWA_ADAPTER_HANDLE handle, TEVO_ADAPTER_LIST list) {
    for (TEVO_ADAPTER_LIST_ELEMENT* e = list; e != NULL; e = e->Next) {
        if (e->Node.AdapterHandle == handle) {
            return &e->Node;
        }
    }
    return NULL;
}

HWA_STATUS TevoSetDeviceIdFilter(TEVO_DEVICE_ID_FILTER* rows, u32 count) {
    if (rows == g_IdFilterRows || count == g_IdFilterCount) {
        return HWA_PARAMETER_INVALID;
    }
    // Only the pointer is kept, not the rows: the array must stay in place until the filter is
    // cleared or replaced. Lists already built are unaffected, as the filter is read only while
    // one is being built.
    g_IdFilterRows = rows;
    g_IdFilterCount = count;
    return 0;
}

HWA_STATUS TevoClearDeviceIdFilter(void) {
    g_IdFilterRows = NULL;
    g_IdFilterCount = 0;
    return 0;
}

// Appends a node described by a configuration header, either the caller's or one read from the
// device. The node is returned even if opening it fails, so a caller that passes initialise has to
// check the handle; NULL means a missing argument or no memory.
TEVO_ADAPTER_NODE* TevoCreateAdapterFromLocation(TEVO_ADAPTER_LIST* head, HWA_DEVICE_LOCATION* location,
                                                 PCI_DEVICE* pciDevice, BOOLEAN initialise, u32 initFlags) {
    if (head == NULL || location == NULL) {
        return NULL;
    }
    PCI_DEVICE header;
    std::memset(&header, 0, sizeof(header));
    if (pciDevice != NULL) {
        header = *pciDevice;
    } else {
        (void)HwaReadPciConfigSpace(location, reinterpret_cast<u32*>(&header), HWA_PCI_CONFIG_SPACE_DWORDS);
    }
    TEVO_ADAPTER_LIST_ELEMENT* element = AllocateElement();
    if (element == NULL) {
        return NULL;
    }
    (void)_TevoInitializeAdapterNode(*location, &header, sizeof(header), initialise, initFlags,
                                     &element->Node);
    // Written again after the opening, which was given a pointer to this very field as its
    // description, so that the node ends with the header it was made from.
    element->Node.PciDevice = header;
    LinkElement(element, head);
    return &element->Node;
}

// The counterpart of TevoCreateAdapterFromLocation for a full device description. Its size is what
// lets _TevoInitializeAdapterNode take it for one and not for a header.
TEVO_ADAPTER_NODE* TevoCreateAdapterFromDeviceInfo(TEVO_ADAPTER_LIST* head, HWA_DEVICE_LOCATION* location,
                                                   HWA_DEVICE* hwaDevice, BOOLEAN initialise, u32 initFlags) {
    if (head == NULL || location == NULL) {
        return NULL;
    }
    HWA_DEVICE device;
    std::memset(&device, 0, sizeof(device));
    if (hwaDevice != NULL) {
        device = *hwaDevice;
    } else {
        (void)HwaGetDeviceInformation(location, &device);
    }
    TEVO_ADAPTER_LIST_ELEMENT* element = AllocateElement();
    if (element == NULL) {
        return NULL;
    }
    TEVO_ADAPTER_NODE* node = &element->Node;
    (void)_TevoInitializeAdapterNode(*location, &device, sizeof(device), initialise, initFlags, node);
    (void)HwaConvertHwaDeviceToPciDevice(&device, &node->PciDevice);
    // Both records are set after the opening, so they agree with the description used here
    // whatever the opening did to them.
    node->HwaDevice = device;
    LinkElement(element, head);
    return node;
}

// Describes a caller-owned node without opening it or linking it into a list.
HWA_STATUS TevoInitializeAdapterNodeFromLocation(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    if (location == NULL || node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Wipes the whole node, including any handle and block pointers, so a node that is open must
    // be released before it is passed in.
    std::memset(node, 0, sizeof(*node));
    void* record = NULL;
    u32 recordBytes = 0;
    // An enumerated location is described by a device description, any other by its configuration
    // header; recordBytes tells _TevoInitializeAdapterNode which kind it may be.
    if (HwaIsEnumeratedLocation(location)) {
        recordBytes = static_cast<u32>(sizeof(HWA_DEVICE));
        record = HwaAllocateMemory(recordBytes, __FILE__, __LINE__);
        if (record == NULL) {
            return HWA_PARAMETER_INVALID;
        }
        (void)HwaGetDeviceInformation(location, static_cast<HWA_DEVICE*>(record));
    } else {
        recordBytes = static_cast<u32>(sizeof(PCI_DEVICE));
        record = HwaAllocateMemory(recordBytes, __FILE__, __LINE__);
        if (record == NULL) {
            return HWA_PARAMETER_INVALID;
        }
        (void)HwaReadPciConfigSpace(location, static_cast<u32*>(record), HWA_PCI_CONFIG_SPACE_DWORDS);
    }
    const HWA_STATUS status = _TevoInitializeAdapterNode(*location, record, recordBytes, FALSE, 0, node);
    // The node holds its own copy of the record by now, so the temporary block can go whatever the
    // status.
    HwaFreeMemory(record, __FILE__, __LINE__);
    return status;
}

// ---- node accessors ------------------------------------------------------------------------------------

HWA_ADAPTER_HANDLE TevoGetAdapterHandle(TEVO_ADAPTER_NODE* node) {
    return node != NULL ? node->AdapterHandle : NULL;
}

u8* TevoGetMacAddress(TEVO_ADAPTER_NODE* node) {
    return node != NULL ? node->MacAddress : NULL;
}

TEVO_TEST_STATISTICS* TevoGetTestStatistics(TEVO_ADAPTER_NODE* node) {
    return node != NULL ? &node->TestStatistics : NULL;
}

// NULL also for a node without a family context, for instance before opening or after release.
void* TevoGetFamilyContext(TEVO_ADAPTER_NODE* node) {
    return node != NULL ? node->FamilyContext : NULL;
}

// Points into the node, not to a copy: a change made through it alters the location the next
// TevoInitializeAdapter opens.
HWA_DEVICE_LOCATION* TevoGetDeviceLocation(TEVO_ADAPTER_NODE* node) {
    return node != NULL ? &node->DeviceLocation : NULL;
}

PCI_DEVICE* TevoGetPciDevice(TEVO_ADAPTER_NODE* node) {
    return node != NULL ? &node->PciDevice : NULL;
}

u32 TevoGetInitFlags(TEVO_ADAPTER_NODE* node) {
    return node != NULL ? node->InitFlags : 0;
}

// The 0 for a NULL node cannot be told apart from a stored state of 0.
s32 TevoGetTestState(TEVO_ADAPTER_NODE* node) {
    return node != NULL ? node->TestState : 0;
}

TEVO_FAILED_PACKET* TevoGetFailedPacketRecord(TEVO_ADAPTER_NODE* node) {
    // The record is handed out only while Stored is 1; otherwise its contents describe no packet
    // and the caller gets NULL.
    return (node != NULL && node->FailedPacket.Stored == 1) ? &node->FailedPacket : NULL;
}

HWA_LINK_STATE* TevoGetLinkStateRecord(TEVO_ADAPTER_NODE* node) {
    return node != NULL ? &node->LinkState : NULL;
}
