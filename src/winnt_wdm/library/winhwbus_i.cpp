// PCI device enumeration and device information.
//
// The operating system's device list names each PCI function by its instance id and a location
// text; the registry holds the device's compatible ids (with its class code) and the resource list
// the system allocated to it (or the one the firmware assigned at boot). A description comes from
// those, and from the function's configuration space when the registry has no resources for it.
// Nothing is cached: every list and lookup enumerates afresh.
#include "winhwbus_i.h"

#include <cstring>

#include "hwadebug.h"
#include "hwahost/host.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwaupcalls.h"
#include "hwbus_i.h"
#include "winhwalibrary.h"
#include "winlibraryos_i.h"

namespace {

// These sizes bound stack buffers. The scan writes a terminator into the last byte of the
// instance-id and location buffers itself, so a name that fills its buffer is cut, not overrun.
constexpr u32 kInstanceIdSize = 256;
constexpr u32 kLocationTextSize = 256;
constexpr u32 kCompatibleIdsSize = 256;
constexpr u32 kResourceListSize = 1024;
// Used both as the allocation size and as the size told to the registry for resource-map values,
// so the two cannot drift apart. A value larger than this makes ReadResourceMapList return FALSE.
constexpr u32 kResourceMapValueSize = 0x3FFF;
// NextRawListName copies a whole name buffer of this size into its caller's 'baseName', so every
// array passed to it must be at least this long.
constexpr u32 kValueNameSize = 256;
constexpr u32 kKeyPathSize = 512;

// Ids taken from the instance id "VEN_vvvv&DEV_dddd&SUBSYS_ssssSSSS&REV_rr\...".
constexpr u32 kVendorIdPosition = 4;
// The positions count from the 'V' of "VEN_", because the scan strips "PCI\" before it stores the
// id. "VEN_" takes 0 to 3, the vendor digits 4 to 7, "&DEV_" 8 to 12, so the device digits start
// at 13. In the same way "&SUBSYS_" ends at 24 and "&REV_" at 37.
constexpr u32 kDeviceIdPosition = 13;
constexpr u32 kSubsystemIdPosition = 25;
constexpr u32 kSubsystemVendorIdPosition = 29;
constexpr u32 kRevisionIdPosition = 38;

// An overridden device shows the library maker's vendor id, except for the one vendor that keeps its
// own.
constexpr u16 kOverrideVendorId = 0x6E2B;
constexpr u16 kVendorKeptOnOverride = 0x1678;

// Resource-list layout: count, then full descriptors of 16 bytes plus 20 per partial descriptor.
constexpr u32 kFullDescriptorHeaderSize = 16;
// In a partial descriptor the type byte is at offset 0 and the data starts at 4. A port or memory
// range has its 64-bit start address there; an interrupt has its level at 4, its vector at 8 and
// its affinity at 12.
constexpr u32 kPartialDescriptorSize = 20;
constexpr u8 kPartialPort = 1;
constexpr u8 kPartialInterrupt = 2;
constexpr u8 kPartialMemory = 3;

constexpr const char* kEnumKey = "System\\CurrentControlSet\\Enum\\PCI\\%s";
// Tried by _HwaFillDeviceStructure only after kEnumKey fails to open.
constexpr const char* kEnumKeyWcos = "Devices\\CurrentControlSet\\Enum\\PCI\\%s";
constexpr const char* kResourceMapKey = "Hardware\\Resourcemap\\PnP Manager\\PnpManager";

// A row is free while its DeviceId is 0, which is also its state at program start. Rows fill from
// the front and are only ever emptied all together, so no free row lies before a used one.
// HwaSetDeviceIdOverride depends on this to avoid two rows for one location.
HWA_DEVICE_ID_OVERRIDE g_DeviceIdOverrides[HWA_DEVICE_ID_OVERRIDE_ROWS];

u32 Read32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
// Copied bytewise because list addresses are not 8-byte aligned in general: the first partial
// descriptor starts at offset 20 with its address at 24, the second starts at 40 with its address
// at 44.
u64 Read64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Picks a 16-bit field out of the header read as 32-bit words. Offset 0x2E selects dwords[11]
// (0x2E / 4) and shifts it right by 16 (0x2E % 4 is 2). The field must lie inside one dword; an
// offset with remainder 3 would lose its upper byte.
u16 HeaderWord(const u32* dwords, u32 byteOffset) {
    return (u16)(dwords[byteOffset / 4] >> ((byteOffset % 4) * 8));
}
u8 HeaderByte(const u32* dwords, u32 byteOffset) {
    return (u8)(dwords[byteOffset / 4] >> ((byteOffset % 4) * 8));
}
void PutWord(PCI_DEVICE* header, u32 offset, u16 value) {
    std::memcpy(reinterpret_cast<u8*>(header) + offset, &value, 2);
}
// Offsets are those of PCI configuration space, which works because PCI_DEVICE is treated as a
// byte image of the header.
void PutDword(PCI_DEVICE* header, u32 offset, u32 value) {
    std::memcpy(reinterpret_cast<u8*>(header) + offset, &value, 4);
}

// The id field at a fixed position of the instance id; positions past the id's end count 0.
u32 InstanceIdField(const char* instanceId, u32 position, u32 digits) {
    if (std::strlen(instanceId) <= position) {
        return 0;
    }
    // An id that ends inside the field is filled up with zero digits on the right, so "12" read as
    // four digits gives 0x1200, not 0x12.
    return _HwaHexStringToValue(instanceId + position, digits);
}

// Class and subclass from the compatible ids: the two hexadecimal pairs after the first "CC_".
void ParseClassCode(const char* ids, u32 length, HWA_DEVICE* device) {
    // Keeps 'length - 7' below from wrapping around, since both are unsigned.
    if (length < 7) {
        return;
    }
    // The furthest character read is p + 6, the last digit of the subclass, which this bound keeps
    // inside the value without relying on a terminator. For "CC_0300" the class becomes 0x03 and
    // the subclass 0x00. Without a match both fields keep the values they had.
    for (u32 p = 0; p < length - 7; p++) {
        if (ids[p] == 'C' && ids[p + 1] == 'C' && ids[p + 2] == '_') {
            device->ClassCode = _HwaHexStringToValue(ids + p + 3, 2);
            device->SubClass = (u8)_HwaHexStringToValue(ids + p + 5, 2);
            return;
        }
    }
}

// Reads one registry value into a buffer of the library's allocator: first 1024 bytes, then once
// more at the size the registry reports when the value is larger. *missing tells a key or value
// that does not exist from other failures.
HWA_STATUS ReadResourceValue(const char* keyPath, const char* valueName, u8** buffer, u32* length,
                             BOOLEAN* missing) {
    *missing = FALSE;
    hwahost::Handle key = hwahost::kNull;
    const hwahost::Win32Error openError =
        hwahost::reg::OpenKeyLocalMachine(keyPath, hwahost::reg::Access::Read, &key);
    // Only "not found" sets *missing. The caller moves on to another key in that case alone, so an
    // access error must not look like an absent value.
    if (openError != hwahost::kErrorSuccess) {
        *missing = openError == hwahost::kErrorFileNotFound ? TRUE : FALSE;
        return HWA_IO_FAILURE;
    }
    HWA_STATUS status = HWA_IO_FAILURE;
    u32 size = kResourceListSize;
    // The second round exists for a value larger than the first buffer. If the value has grown
    // again by then, the loop ends with HWA_NOT_ENOUGH_SPACE.
    for (u32 attempt = 0; attempt < 2; attempt++) {
        u8* data = static_cast<u8*>(HwaAllocateMemory(size, __FILE__, __LINE__));
        if (data == NULL) {
            status = HWA_RESOURCE_ALLOCATION_FAILED;
            break;
        }
        // In: the buffer's size; out: the value's size. On success the buffer passes to the
        // caller, who must release it with HwaFreeMemory.
        u32 got = size;
        const hwahost::Win32Error error = hwahost::reg::QueryValueA(key, valueName, NULL, data, &got);
        if (error == hwahost::kErrorSuccess) {
            *buffer = data;
            *length = got;
            status = HWA_SUCCESS;
            break;
        }
        // Each failed attempt gives its buffer back before the next one is allocated, so nothing
        // is owned when the function returns an error.
        HwaFreeMemory(data, __FILE__, __LINE__);
        if (error == hwahost::kErrorMoreData) {
            status = HWA_NOT_ENOUGH_SPACE;
            // The size just reported becomes the next allocation, and *missing stays FALSE because
            // the value does exist.
            size = got;
            continue;
        }
        *missing = error == hwahost::kErrorFileNotFound ? TRUE : FALSE;
        status = HWA_IO_FAILURE;
        break;
    }
    hwahost::reg::CloseKey(key);
    return status;
}

// The device's resource list: the allocated configuration (a driver started on it), else the boot
// configuration.
HWA_STATUS _HwaReadDeviceResourceList(const char* instanceId, u8** buffer, u32* length, u8* allocated) {
    // Outputs are written only on success. *allocated is left alone on failure, so the caller must
    // have given it a value beforehand; _HwaFillDeviceStructure does so by zeroing the record.
    char keyPath[kKeyPathSize];
    BOOLEAN missing = FALSE;
    HwaPrintStringFormattedSafe(keyPath, sizeof(keyPath), "System\\CurrentControlSet\\Enum\\PCI\\%s\\Control",
                                instanceId);
    HWA_STATUS status = ReadResourceValue(keyPath, "AllocConfig", buffer, length, &missing);
    if (status == HWA_SUCCESS) {
        *allocated = 1;
        return status;
    }
    // The boot configuration is consulted only when the allocated one does not exist. A failure to
    // read or to allocate memory ends the lookup, so that boot addresses are not reported in place
    // of a current list that could not be read.
    if (!missing) {
        return status;
    }
    HwaPrintStringFormattedSafe(keyPath, sizeof(keyPath), "System\\CurrentControlSet\\Enum\\PCI\\%s\\LogConf",
                                instanceId);
    status = ReadResourceValue(keyPath, "BootConfig", buffer, length, &missing);
    if (status == HWA_SUCCESS) {
        *allocated = 0;
    }
    return status;
}

// Reads "<name>.Raw" or "<name>.Translated" of the resource map into a 16383-byte buffer and parses
// it into the record; FALSE when it cannot be read.
BOOLEAN ReadResourceMapList(hwahost::Handle key, const char* baseName, const char* suffix, u8* buffer,
                            HWA_DEVICE* device) {
    // The extra 16 bytes hold the longest suffix: a 255-character base name plus ".Translated"
    // (11) and the terminator needs 267 of the 272 bytes.
    char name[kValueNameSize + 16];
    if (HwaPrintStringFormattedSafe(name, sizeof(name), "%s.%s", baseName, suffix) < 0) {
        return FALSE;
    }
    u32 size = kResourceMapValueSize;
    if (hwahost::reg::QueryValueA(key, name, NULL, buffer, &size) != hwahost::kErrorSuccess) {
        return FALSE;
    }
    // Parsing sets only the resource and interrupt fields. The scratch records passed in by the
    // translated-resource functions are not zeroed, so nothing else in them may be read
    // afterwards.
    _HwaParseResourceList(buffer, size, device);
    return TRUE;
}

// The next raw-list name of the resource map cut at its last '.'; FALSE when the walk is over.
// *examine is TRUE when this entry names a raw list to look at.
BOOLEAN NextRawListName(hwahost::Handle key, u32 index, u8* scratch, char* baseName, BOOLEAN* examine) {
    *examine = FALSE;
    char name[kValueNameSize];
    std::memset(name, 0, sizeof(name));
    u32 nameLength = sizeof(name);
    // The enumeration also delivers the value's data, which lands in 'scratch' and is not used.
    // Callers hand in the buffer they then reread the raw list into, so it must hold nothing they
    // still need.
    u32 size = kResourceMapValueSize;
    const hwahost::Win32Error error =
        hwahost::reg::EnumValueA(key, index, name, &nameLength, NULL, scratch, &size);
    // An entry whose data does not fit still has its name examined, but the function then returns
    // FALSE, so it is the last entry of the walk.
    if (error == hwahost::kErrorSuccess || error == hwahost::kErrorMoreData) {
        name[sizeof(name) - 1] = '\0';
        // Cutting at the last '.' leaves the part shared by both lists: "NTPNP_X.Raw" becomes
        // "NTPNP_X", to which callers add ".Raw" or ".Translated". The test for "Raw" keeps the
        // translated twin from being examined a second time.
        char* dot = std::strrchr(name, '.');
        if (std::strstr(name, "NTPNP") != NULL && std::strstr(name, "Raw") != NULL && dot != NULL &&
            dot != name) {
            *dot = '\0';
            std::memcpy(baseName, name, sizeof(name));
            *examine = TRUE;
        }
    }
    return error == hwahost::kErrorSuccess ? TRUE : FALSE;
}

// Runs 'walk' with a zero-filled location array of the current enumeration; 'noMemory' is the
// answer when the array cannot be allocated.
template <class Walk> HWA_STATUS WithLocationList(HWA_STATUS noMemory, Walk walk) {
    // Devices are enumerated twice, once to size the array and once to fill it. Devices that
    // appear in between are left out, since the second scan stops at the array's capacity.
    const u32 count = HwaGetDeviceCount();
    if (count == 0) {
        return HWA_NOT_A_VALID_PCI_SLOT;
    }
    const u64 bytes = (u64)count * sizeof(HWA_DEVICE_LOCATION);
    // The allocator takes a 32-bit size, so a product beyond that is refused here instead of being
    // truncated by the cast.
    if (bytes > 0xFFFFFFFFull) {
        return noMemory;
    }
    auto* list = static_cast<HWA_DEVICE_LOCATION*>(HwaAllocateMemory((u32)bytes, __FILE__, __LINE__));
    if (list == NULL) {
        return noMemory;
    }
    // Needed because _HwaParseLocationInformation keeps the reserved bits it finds in a record;
    // without the fill they would be leftovers from the heap.
    std::memset(list, 0, (size_t)bytes);
    // In: capacity; out: entries filled. If the second scan finds nothing this is 0, the walk's
    // loop does not run and its own "not found" answer is returned.
    u32 entries = count;
    (void)HwaGetDeviceLocationList(list, &entries);
    // The list is freed right after the walk, so a walk must copy the entry it wants and keep no
    // pointer into the list.
    const HWA_STATUS status = walk(list, entries);
    HwaFreeMemory(list, __FILE__, __LINE__);
    return status;
}

} // namespace

// ---- enumeration ----------------------------------------------------------------------------------------

HWA_STATUS _HwaScanForDevices(HWA_DEVICE_LOCATION* locations, u32* count) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaScanForDevices\n");
    // Stays the answer when 'count' is NULL, when the device list cannot be opened, and when no
    // member yields an entry.
    HWA_STATUS status = HWA_PARAMETER_INVALID;
    if (count != NULL) {
        // *count is the capacity on entry and the number of entries on return. It is read before
        // being reset, so the caller must set it whenever 'locations' is given.
        const u32 capacity = *count;
        *count = 0;
        const hwahost::Handle list = hwahost::setupdi::GetClassDevs(
            NULL, "PCI", hwahost::setupdi::AllClasses | hwahost::setupdi::Present);
        if (list != hwahost::kInvalid) {
            for (u32 member = 0; hwahost::setupdi::EnumDeviceInfo(list, member); member++) {
                char instanceId[kInstanceIdSize];
                if (!hwahost::setupdi::GetDeviceInstanceId(list, member, instanceId, sizeof(instanceId),
                                                           NULL)) {
                    continue;
                }
                instanceId[sizeof(instanceId) - 1] = '\0';
                // Counting mode: HWA_NOT_ENOUGH_SPACE is the normal answer here, and
                // HwaGetDeviceCount relies on it. Members are counted before their location text
                // is asked for, so the count can exceed the number of entries a filling scan
                // produces, which makes it a sufficient array size.
                if (locations == NULL) {
                    (*count)++;
                    status = HWA_NOT_ENOUGH_SPACE;
                    continue;
                }
                // Reached only when another member exists beyond a full array. The entries already
                // written stay valid and *count tells how many there are.
                if (*count >= capacity) {
                    status = HWA_NOT_ENOUGH_SPACE;
                    break;
                }
                HWA_DEVICE_LOCATION* entry = &locations[*count];
                // The record keeps the id without its leading "PCI\".
                const char* id = std::strlen(instanceId) >= 4 ? instanceId + 4 : "";
                HwaStringCopySafe(entry->DeviceInstanceId, sizeof(entry->DeviceInstanceId), id,
                                  sizeof(entry->DeviceInstanceId) - 1);
                char text[kLocationTextSize];
                u32 type = 0;
                if (hwahost::setupdi::GetDeviceRegistryProperty(list, member,
                                                                hwahost::setupdi::LocationInformation, &type,
                                                                text, sizeof(text), NULL)) {
                    text[sizeof(text) - 1] = '\0';
                    _HwaParseLocationInformation(text, entry);
                    // Set last, once id and location are both in place, so the signature marks a
                    // complete entry.
                    entry->Signature = HWA_DEVICE_SIGNATURE;
                    (*count)++;
                    status = HWA_SUCCESS;
                } else {
                    // No entry: the slot goes to the next member.
                    std::memset(entry->DeviceInstanceId, 0, sizeof(entry->DeviceInstanceId));
                }
            }
            hwahost::setupdi::DestroyDeviceInfoList(list);
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Exiting _HwaScanForDevices\n");
    return status;
}

// Returns 0 both when there are no devices and when the enumeration fails; callers cannot tell the
// two apart.
u32 HwaGetDeviceCount(void) {
    u32 count = 0;
    return _HwaScanForDevices(NULL, &count) == HWA_NOT_ENOUGH_SPACE ? count : 0;
}

HWA_STATUS HwaGetDeviceLocationList(HWA_DEVICE_LOCATION* locations, u32* count) {
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = _HwaScanForDevices(locations, count);
    // A partly filled list counts as success. The scan's HWA_NOT_ENOUGH_SPACE therefore reaches
    // the caller only when no entry was written, as with 'locations' NULL or a capacity of 0.
    return *count > 0 ? HWA_SUCCESS : status;
}

void _HwaParseLocationInformation(const char* text, HWA_DEVICE_LOCATION* location) {
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "LocationInformation from registry = '%s'\n", text);
    // Up to four groups of decimal digits; a group keeps its first three digits (a longer number
    // is no bus, device or function number this record can hold).
    char groups[4][4];
    // Also supplies the terminators: at most three digits go into each four-byte group, so its
    // last byte stays 0.
    std::memset(groups, 0, sizeof(groups));
    u32 closed = 0;
    u32 length = 0;
    BOOLEAN inGroup = FALSE;
    // Any run of non-digits separates groups, so the wording of the text does not matter. "PCI bus
    // 3, device 0, function 1" gives the groups "3", "0" and "1", hence bus 3, device 0, function
    // 1 in segment 0.
    for (const char* p = text; *p != '\0' && closed < 4; p++) {
        if (*p >= '0' && *p <= '9') {
            inGroup = TRUE;
            if (length < 3) {
                groups[closed][length++] = *p;
            }
        } else if (inGroup) {
            closed++;
            length = 0;
            inGroup = FALSE;
        }
    }
    // Closes a group that runs up to the end of the text. 'closed' cannot pass 4, because the loop
    // stops as soon as the fourth group has closed.
    if (inGroup) {
        closed++;
    }
    u32 values[4] = {0, 0, 0, 0};
    for (u32 g = 0; g < 4; g++) {
        for (const char* d = groups[g]; *d != '\0'; d++) {
            values[g] = values[g] * 10 + (u32)(*d - '0');
        }
    }
    u32 segment = 0, bus, device, function;
    // Only a text with four numbers names a segment, and it comes first. With fewer than three
    // numbers the missing ones count as 0.
    if (closed == 4) {
        segment = values[0];
        bus = values[1];
        device = values[2];
        function = values[3];
    } else {
        bus = values[0];
        device = values[1];
        function = values[2];
    }
    // The reserved bits already in the record survive, so the caller must have initialised
    // Location.
    location->Location =
        (location->Location & HWA_LOCATION_RESERVED_MASK) | HWA_MAKE_LOCATION(segment, bus, device, function);
}

// ---- device records ---------------------------------------------------------------------------------------

BOOLEAN HwaIsHwaDevice(void* record) {
    if (record == NULL) {
        return FALSE;
    }
    // Reads four bytes whatever the record's type is. HwaSetDeviceIdOverride uses this to tell an
    // HWA_DEVICE from a PCI_DEVICE, so the signature must remain the first field of HWA_DEVICE.
    u32 first;
    std::memcpy(&first, record, sizeof(first));
    return first == HWA_DEVICE_SIGNATURE ? TRUE : FALSE;
}

BOOLEAN HwaIsEnumeratedLocation(HWA_DEVICE_LOCATION* location) {
    return (location != NULL && location->Signature == HWA_DEVICE_SIGNATURE) ? TRUE : FALSE;
}

u32 _HwaHexStringToValue(const char* text, u32 count) {
    u32 value = 0;
    // Once the terminator is met, no later character is read, yet each remaining position still
    // shifts in a zero digit. "1A" with a count of 4 gives 0x1A00. A character that is not
    // hexadecimal also counts as 0, and with a count above 8 the leading digits are shifted out.
    BOOLEAN ended = FALSE;
    for (u32 i = 0; i < count; i++) {
        const char c = ended ? '\0' : text[i];
        if (c == '\0') {
            ended = TRUE;
        }
        u32 digit = 0;
        if (c >= '0' && c <= '9') {
            digit = (u32)(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = (u32)(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = (u32)(c - 'A' + 10);
        }
        value = value * 16 + digit;
    }
    return value;
}

HWA_STATUS HwaGetDeviceInformation(HWA_DEVICE_LOCATION* location, HWA_DEVICE* device) {
    if (device == NULL || location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Work is done on a copy, so the terminator written below does not alter the caller's record.
    HWA_DEVICE_LOCATION copy = *location;
    HWA_STATUS status;
    HWA_VIRTUAL_LOCATION_INFO info;
    // For a virtual device the bytes of DeviceInstanceId hold this structure instead of text. They
    // are trusted as such only when the signature is present and IsVirtual is exactly 1; any other
    // record takes the registry route.
    std::memcpy(&info, copy.DeviceInstanceId, sizeof(info));
    if (HwaIsEnumeratedLocation(&copy) && info.IsVirtual == 1) {
        // Only kinds 0 and 3 are passed on to a module. The refusals here return at once, leaving
        // 'device' untouched and skipping the override.
        if (info.VirtualKind != 0 && info.VirtualKind != 3) {
            return HWA_PARAMETER_INVALID;
        }
        const HWA_MODULE_INTERFACE* module = _HwaGetModuleInterface(info.VirtualKind);
        if (module == NULL || module->GetVirtualDeviceInformation == NULL) {
            return HWA_PARAMETER_INVALID;
        }
        status = module->GetVirtualDeviceInformation(copy, device);
    } else {
        copy.DeviceInstanceId[sizeof(copy.DeviceInstanceId) - 1] = '\0';
        status = _HwaFillDeviceStructure(&copy, device);
    }
    // Overrides are applied after either route, so everything built on this function, including
    // the search by PCI ids, sees the overridden ids and not those of the hardware.
    u16 overrideId = 0;
    if (HwaGetDeviceIdOverride(&copy, &overrideId) == HWA_SUCCESS) {
        device->DeviceId = overrideId;
        if (device->VendorId != kVendorKeptOnOverride) {
            device->VendorId = kOverrideVendorId;
        }
    }
    return status;
}

HWA_STATUS _HwaFillDeviceStructure(HWA_DEVICE_LOCATION* location, HWA_DEVICE* device) {
    HWA_STATUS status = HWA_IO_FAILURE;
    // Fields that no later source fills read as 0, among them OsResourcesAllocated and the class
    // code.
    std::memset(device, 0, sizeof(*device));
    device->Signature = HWA_DEVICE_SIGNATURE;

    const char* id = location->DeviceInstanceId;
    device->VendorId = (u16)InstanceIdField(id, kVendorIdPosition, 4);
    device->DeviceId = (u16)InstanceIdField(id, kDeviceIdPosition, 4);
    device->SubsystemId = (u16)InstanceIdField(id, kSubsystemIdPosition, 4);
    device->SubsystemVendorId = (u16)InstanceIdField(id, kSubsystemVendorIdPosition, 4);
    device->RevisionId = (u8)InstanceIdField(id, kRevisionIdPosition, 2);

    char keyPath[kKeyPathSize];
    hwahost::Handle key = hwahost::kNull;
    HwaPrintStringFormattedSafe(keyPath, sizeof(keyPath), kEnumKey, id);
    hwahost::Win32Error error = hwahost::reg::OpenKeyLocalMachine(keyPath, hwahost::reg::Access::Read, &key);
    // Failing to open both keys is the only error this function returns. The ids and signature are
    // already set by then, but Location is not.
    if (error != hwahost::kErrorSuccess) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "_HwaFillDeviceStructure: Fallback for WCOS\n");
        HwaPrintStringFormattedSafe(keyPath, sizeof(keyPath), kEnumKeyWcos, id);
        error = hwahost::reg::OpenKeyLocalMachine(keyPath, hwahost::reg::Access::Read, &key);
        if (error != hwahost::kErrorSuccess) {
            HwaMaskedDebugPrint(HWA_DEBUG_OS,
                                "_HwaFillDeviceStructure: Register open failed: %#x, KeyToOpen = %s, "
                                "PrimaryKey = %s\n",
                                error, keyPath, id);
            return HWA_IO_FAILURE;
        }
    }

    char compatibleIds[kCompatibleIdsSize];
    u32 length = sizeof(compatibleIds);
    if (hwahost::reg::QueryValueA(key, "CompatibleIDs", NULL, compatibleIds, &length) ==
        hwahost::kErrorSuccess) {
        // The clamp keeps the search inside the buffer whatever length the registry reported.
        ParseClassCode(compatibleIds, length <= sizeof(compatibleIds) ? length : sizeof(compatibleIds),
                       device);
    }

    u8* list = NULL;
    u32 listLength = 0;
    if (_HwaReadDeviceResourceList(id, &list, &listLength, &device->OsResourcesAllocated) == HWA_SUCCESS) {
        _HwaParseResourceList(list, listLength, device);
        HwaFreeMemory(list, __FILE__, __LINE__);
        status = HWA_SUCCESS;
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_OS,
                            "Unable to read PCI resources from OS, use PCI Config Space instead\n");
        // All ones is what a PCI read returns when no function answers. Starting from that value
        // makes a read that fails without storing anything look the same, and the configuration
        // space is then left alone.
        u32 dword0 = 0xFFFFFFFFu;
        HWA_DEVICE_LOCATION copy = *location;
        (void)_HwaReadPciConfigDwordIo(&copy, HWA_PCI_DWORD(HWA_PCI_VENDOR_ID), &dword0);
        if (dword0 != 0xFFFFFFFFu) {
            // On success this replaces the whole record, including the ids taken from the instance
            // id; on failure it leaves the record as it was.
            status = _HwaFillDeviceStructureFromConfigSpace(location, device);
        }
    }

    // Missing resources are not an error: callers get HWA_SUCCESS with a ResourceCount of 0 and
    // must check the count before using an address.
    if (status != HWA_SUCCESS) {
        // The description stands without resources.
        status = HWA_SUCCESS;
        device->ResourceCount = 0;
    } else if (_HwaUsesTranslatedResources()) {
        // Looks up the translated list by the raw addresses just stored, so it has to run after
        // the resources are filled in. If no match is found, the raw addresses stay and the result
        // is still success.
        if (_HwaFillTranslatedResources(device) == HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_OS, "Resources for device %04x%04x at %d/%d/%d:\n",
                                device->VendorId, device->DeviceId, (int)HWA_LOCATION_BUS(location->Location),
                                (int)HWA_LOCATION_DEVICE(location->Location),
                                (int)HWA_LOCATION_FUNCTION(location->Location));
            const u32 count = device->ResourceCount < HWA_MAX_DEVICE_RESOURCES ? device->ResourceCount
                                                                               : HWA_MAX_DEVICE_RESOURCES;
            for (u32 i = 0; i < count; i++) {
                HwaMaskedDebugPrint(HWA_DEBUG_OS, "  Resource %d: %08X'%08X\n", (int)i,
                                    (unsigned)(device->Resources[i].Address >> 32),
                                    (unsigned)device->Resources[i].Address);
            }
        }
    }
    // Set here so that the registry route has it too; HwaGetDeviceLocationFromHwaDevice later
    // returns this copy.
    device->Location = *location;
    hwahost::reg::CloseKey(key);
    return status;
}

void _HwaParseResourceList(const u8* list, u32 length, HWA_DEVICE* device) {
    // Only resource and interrupt fields are reset; ids, class and location survive. That lets
    // _HwaFillTranslatedResources reparse into a finished record.
    device->ResourceCount = 0;
    std::memset(device->Resources, 0, sizeof(device->Resources));
    device->InterruptValid = 0;
    device->InterruptLine = 0;
    device->InterruptVector = 0;
    device->InterruptLevel = 0;
    device->InterruptAffinity = 0;
    device->Reserved1 = 0;
    device->Reserved2 = 0;
    if (list == NULL || length < 4) {
        return;
    }
    // The counts come from the registry: nothing past the value's end is read.
    const u32 fullCount = Read32(list);
    u32 offset = 4;
    for (u32 full = 0; full < fullCount; full++) {
        // 'offset' never exceeds 'length', since every advance is preceded by a check like this
        // one, so the unsigned subtraction cannot wrap. A list with one full and two partial
        // descriptors needs 4 + 16 + 2 * 20 = 60 bytes. A shorter one keeps whatever was parsed
        // before the cut.
        if (length - offset < kFullDescriptorHeaderSize) {
            return;
        }
        const u32 partialCount = Read32(list + offset + 12);
        offset += kFullDescriptorHeaderSize;
        for (u32 partial = 0; partial < partialCount; partial++) {
            if (length - offset < kPartialDescriptorSize) {
                return;
            }
            const u8* d = list + offset;
            switch (d[0]) {
            case kPartialPort:
            case kPartialMemory:
                // Ranges beyond the table's size are dropped, but the walk goes on so that an
                // interrupt later in the list is still found.
                if (device->ResourceCount < HWA_MAX_DEVICE_RESOURCES) {
                    HWA_DEVICE_RESOURCE& r = device->Resources[device->ResourceCount++];
                    r.Type = d[0] == kPartialPort ? HWA_RESOURCE_IO : HWA_RESOURCE_MEMORY;
                    r.Address = Read64(d + 4);
                }
                break;
            case kPartialInterrupt:
                // With several interrupt descriptors the last one wins. The list carries no
                // separate line number, so the vector serves as the line too.
                device->InterruptValid = 1;
                device->InterruptVector = Read32(d + 8);
                device->InterruptLine = device->InterruptVector;
                device->InterruptLevel = Read32(d + 4);
                device->InterruptAffinity = Read32(d + 12);
                device->Reserved1 = 0;
                device->Reserved2 = 0;
                break;
            // Other types are stepped over without a look, which works because every partial
            // descriptor has the same size.
            default:
                break;
            }
            offset += kPartialDescriptorSize;
        }
    }
}

HWA_STATUS _HwaFillDeviceStructureFromConfigSpace(HWA_DEVICE_LOCATION* location, HWA_DEVICE* device) {
    u32 header[HWA_PCI_HEADER_DWORDS];
    HWA_DEVICE_LOCATION copy = *location;
    const HWA_STATUS status = _HwaReadPciConfigDwords(&copy, header, HWA_PCI_HEADER_DWORDS);
    // The read comes before the record is cleared, so a failure leaves 'device' as it was.
    if (status != HWA_SUCCESS) {
        return status;
    }
    std::memset(device, 0, sizeof(*device));
    device->Signature = HWA_DEVICE_SIGNATURE;
    device->ClassCode = HeaderByte(header, HWA_PCI_CLASS_BASE);
    device->SubClass = HeaderByte(header, HWA_PCI_CLASS_DEVICE);
    device->Location = *location;
    device->DeviceId = HeaderWord(header, HWA_PCI_DEVICE_ID);
    device->VendorId = HeaderWord(header, HWA_PCI_VENDOR_ID);
    device->RevisionId = HeaderByte(header, HWA_PCI_REVISION_ID);
    // Set without a test, even if the line register is 0. Vector, level and affinity stay 0 on
    // this route.
    device->InterruptValid = 1;
    device->InterruptLine = HeaderByte(header, HWA_PCI_INTERRUPT_LINE);
    device->SubsystemId = HeaderWord(header, HWA_PCI_SUBSYSTEM_ID);
    device->SubsystemVendorId = HeaderWord(header, HWA_PCI_SUBSYSTEM_VENDOR_ID);
    device->ResourceCount = 0;

    for (u32 i = 0; i < HWA_PCI_BASE_ADDRESS_COUNT; i++) {
        const u32 value = header[HWA_PCI_DWORD(HWA_PCI_BASE_ADDRESS_0) + i];
        HWA_DEVICE_RESOURCE resource = {HWA_RESOURCE_NONE, 0};
        if (value == 0) {
            // Empty registers are skipped, so resource indexes need not equal register numbers.
            // With registers 0 and 3 in use, register 3 becomes Resources[1].
            if (i != 0) {
                continue;
            }
            resource.Type = HWA_RESOURCE_MEMORY; // register 0 always counts, even when empty
        } else if ((value & HWA_PCI_BASE_ADDRESS_SPACE_IO) != 0) {
            resource.Type = HWA_RESOURCE_IO;
            // The mask is widened before it is inverted and the low flag bits are dropped, leaving
            // a plain 64-bit address.
            resource.Address = value & ~(u64)HWA_PCI_BASE_ADDRESS_FLAGS;
        } else if ((value & HWA_PCI_BASE_ADDRESS_MEM_TYPE) == HWA_PCI_BASE_ADDRESS_MEM_TYPE_64) {
            if (i == HWA_PCI_BASE_ADDRESS_COUNT - 1) {
                continue; // a 64-bit pair cannot start at the last register
            }
            resource.Type = HWA_RESOURCE_MEMORY;
            // The next register holds the upper half: 0xF0000004 followed by 0x00000001 gives
            // 0x1F0000000.
            resource.Address = ((u64)header[HWA_PCI_DWORD(HWA_PCI_BASE_ADDRESS_0) + i + 1] << 32) |
                               (value & ~(u64)HWA_PCI_BASE_ADDRESS_FLAGS);
            // Steps over the upper half, which would otherwise be taken for a base address of its
            // own.
            i++;
        } else {
            resource.Type = HWA_RESOURCE_MEMORY;
            resource.Address = value & ~(u64)HWA_PCI_BASE_ADDRESS_FLAGS;
        }
        device->Resources[device->ResourceCount++] = resource;
    }
    return HWA_SUCCESS;
}

HWA_STATUS HwaConvertHwaDeviceToPciDevice(HWA_DEVICE* device, PCI_DEVICE* header) {
    if (device == NULL || header == NULL || !HwaIsHwaDevice(device)) {
        return HWA_PARAMETER_INVALID;
    }
    std::memset(header, 0, sizeof(*header));
    header->VendorId = device->VendorId;
    header->DeviceId = device->DeviceId;
    header->SubsystemVendorId = device->SubsystemVendorId;
    header->SubsystemId = device->SubsystemId;
    header->BaseClass = (u8)device->ClassCode;
    header->SubClass = device->SubClass;
    header->RevisionId = device->RevisionId;
    header->InterruptLine = device->InterruptValid == 1 ? (u8)device->InterruptLine : 0;

    const u32 count =
        device->ResourceCount < HWA_MAX_DEVICE_RESOURCES ? device->ResourceCount : HWA_MAX_DEVICE_RESOURCES;
    // One address above 4 GB switches the whole header to 64-bit pairs. In that form the resources
    // occupy registers 0, 2 and 4, so at most three fit.
    bool wide = false;
    for (u32 i = 0; i < count; i++) {
        if (device->Resources[i].Type != HWA_RESOURCE_NONE && device->Resources[i].Address > 0xFFFFFFFFull) {
            wide = true;
        }
    }

    u16 command = HWA_PCI_COMMAND_MASTER;
    u32 bar = 0;
    // 'bar' moves separately from 'entry' because a wide resource uses two registers. Unused
    // entries also advance it and leave a zero register behind.
    for (u32 entry = 0; entry < HWA_MAX_DEVICE_RESOURCES && bar < HWA_PCI_BASE_ADDRESS_COUNT;
         entry++, bar++) {
        const HWA_DEVICE_RESOURCE& resource = device->Resources[entry];
        const u32 offset = HWA_PCI_BASE_ADDRESS_0 + bar * 4;
        if (resource.Type == HWA_RESOURCE_MEMORY) {
            command |= HWA_PCI_COMMAND_MEMORY;
            if (wide) {
                // A pair cannot start in the last register; the conversion stops there and still
                // reports success.
                if (bar + 1 >= HWA_PCI_BASE_ADDRESS_COUNT) {
                    break;
                }
                PutDword(header, offset, (u32)resource.Address | HWA_PCI_BASE_ADDRESS_MEM_TYPE_64);
                PutDword(header, offset + 4, (u32)(resource.Address >> 32));
                // Accounts for the upper half; the loop's own increment accounts for the lower
                // one.
                bar++;
            } else {
                PutDword(header, offset, (u32)resource.Address);
            }
        } else if (resource.Type == HWA_RESOURCE_IO) {
            command |= HWA_PCI_COMMAND_IO;
            PutDword(header, offset, (u32)resource.Address | HWA_PCI_BASE_ADDRESS_SPACE_IO);
            // An I/O range needs only 32 bits but takes a full pair in the wide form, so that a
            // memory resource after it still starts on an even register.
            if (wide && bar + 1 < HWA_PCI_BASE_ADDRESS_COUNT) {
                PutDword(header, offset + 4, 0);
                bar++;
            }
        }
    }
    // Written after the loop because the memory and I/O enable bits are gathered from the
    // resources placed. Bus mastering is set in every case.
    PutWord(header, HWA_PCI_COMMAND, command);
    return HWA_SUCCESS;
}

u64 HwaGetDeviceResourceAddress(HWA_DEVICE* device, u32 index, u32 type) {
    if (device == NULL || !HwaIsHwaDevice(device)) {
        return 0;
    }
    const u32 count =
        device->ResourceCount < HWA_MAX_DEVICE_RESOURCES ? device->ResourceCount : HWA_MAX_DEVICE_RESOURCES;
    // 'index' counts only resources of the wanted type. With memory, I/O, memory in the table,
    // index 1 of the memory type gives the third entry. A result of 0 can mean a bad record, no
    // such resource, or a stored address of 0.
    u32 seen = 0;
    for (u32 i = 0; i < count; i++) {
        if (device->Resources[i].Type == type) {
            if (seen == index) {
                return device->Resources[i].Address;
            }
            seen++;
        }
    }
    return 0;
}

// ---- lookups ----------------------------------------------------------------------------------------------

HWA_STATUS HwaResolveDeviceLocation(HWA_DEVICE_LOCATION* location, HWA_DEVICE_LOCATION* resolved) {
    if (location == NULL || resolved == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Read up front, and the output is written once, on a match; 'location' and 'resolved' may
    // therefore be the same record. The first match in enumeration order wins, and on a miss
    // 'resolved' is unchanged.
    const u32 wanted = location->Location;
    return WithLocationList(HWA_NOT_A_VALID_PCI_SLOT, [&](HWA_DEVICE_LOCATION* list, u32 entries) {
        for (u32 i = 0; i < entries; i++) {
            if (HwaLocationsMatch(list[i].Location, wanted, true)) {
                *resolved = list[i];
                return HWA_SUCCESS;
            }
        }
        return HWA_NOT_A_VALID_PCI_SLOT;
    });
}

HWA_STATUS HwaGetDeviceLocationFromPciExpressSlot(u32 packedLocation, HWA_DEVICE_LOCATION* location) {
    if (location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return WithLocationList(HWA_NOT_A_VALID_PCI_SLOT, [&](HWA_DEVICE_LOCATION* list, u32 entries) {
        for (u32 i = 0; i < entries; i++) {
            // Differs from HwaResolveDeviceLocation in starting from a packed number and in the
            // last argument given to HwaLocationsMatch.
            if (HwaLocationsMatch(list[i].Location, packedLocation, false)) {
                *location = list[i];
                return HWA_SUCCESS;
            }
        }
        return HWA_NOT_A_VALID_PCI_SLOT;
    });
}

HWA_STATUS HwaFindDeviceLocationByPciDevice(PCI_DEVICE* device, HWA_DEVICE_LOCATION* location) {
    if (device == NULL || location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Here a failed allocation is reported as HWA_NOT_ENOUGH_SPACE, so it can be told from a
    // device that was not found, unlike in the two lookups above.
    return WithLocationList(HWA_NOT_ENOUGH_SPACE, [&](HWA_DEVICE_LOCATION* list, u32 entries) {
        HWA_DEVICE description;
        for (u32 i = 0; i < entries; i++) {
            // Builds a full description for every candidate, registry reads included, so this
            // search costs far more than one by location. A description that fails ends the search
            // with the "not found" answer.
            if (HwaGetDeviceInformation(&list[i], &description) != HWA_SUCCESS) {
                break;
            }
            // All five ids must agree. Two identical boards cannot be told apart this way: the
            // first in enumeration order is returned.
            if (description.VendorId == device->VendorId && description.DeviceId == device->DeviceId &&
                description.SubsystemVendorId == device->SubsystemVendorId &&
                description.SubsystemId == device->SubsystemId &&
                description.RevisionId == device->RevisionId) {
                *location = list[i];
                return HWA_SUCCESS;
            }
        }
        return HWA_NOT_A_VALID_PCI_SLOT;
    });
}

HWA_STATUS HwaGetDeviceLocationFromHwaDevice(HWA_DEVICE* device, HWA_DEVICE_LOCATION* location) {
    if (device == NULL || location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // No enumeration happens here; the location stored when the record was filled is returned, so
    // the signature is the only check made.
    if (!HwaIsHwaDevice(device)) {
        return HWA_NOT_A_VALID_PCI_SLOT;
    }
    *location = device->Location;
    return HWA_SUCCESS;
}

// ---- device-id override table -----------------------------------------------------------------------------

HWA_STATUS HwaSetDeviceIdOverride(HWA_DEVICE_LOCATION* location, u16 deviceId, void* record) {
    // Device id 0 is refused because it marks a free row.
    if (location == NULL || deviceId == 0) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 i = 0; i < HWA_DEVICE_ID_OVERRIDE_ROWS; i++) {
        HWA_DEVICE_ID_OVERRIDE& row = g_DeviceIdOverrides[i];
        // Stops at the first row that is free or already belongs to this location. Since used rows
        // come before free ones, an existing override is replaced and not duplicated.
        if (row.DeviceId != 0 && !HwaLocationsMatch(row.Location.Location, location->Location, true)) {
            continue;
        }
        row.DeviceId = deviceId;
        row.Location = *location;
        // The optional record is brought in line at once, so the caller need not describe the
        // device again. Without the signature it is taken to be a PCI_DEVICE, so no other type may
        // be passed.
        if (record != NULL) {
            if (HwaIsHwaDevice(record)) {
                auto* device = static_cast<HWA_DEVICE*>(record);
                device->DeviceId = deviceId;
                if (device->VendorId != kVendorKeptOnOverride) {
                    device->VendorId = kOverrideVendorId;
                }
            } else {
                auto* header = static_cast<PCI_DEVICE*>(record);
                header->DeviceId = deviceId;
                header->VendorId = kOverrideVendorId;
            }
        }
        return HWA_SUCCESS;
    }
    // Every row belongs to some other location; neither the table nor 'record' has been changed.
    return HWA_NOT_ENOUGH_SPACE;
}

HWA_STATUS HwaGetDeviceIdOverride(HWA_DEVICE_LOCATION* location, u16* deviceId) {
    if (location == NULL || deviceId == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 i = 0; i < HWA_DEVICE_ID_OVERRIDE_ROWS; i++) {
        const HWA_DEVICE_ID_OVERRIDE& row = g_DeviceIdOverrides[i];
        // Compares the first 8 bytes of the two records exactly, whereas setting a row goes
        // through HwaLocationsMatch. The caller's record must therefore begin with the same bytes
        // as the one the override was stored with.
        if (row.DeviceId != 0 && std::memcmp(&row.Location, location, 8) == 0) {
            *deviceId = row.DeviceId;
            return HWA_SUCCESS;
        }
    }
    return HWA_NOT_A_VALID_PCI_SLOT;
}

void _HwaClearDeviceIdOverrides(void) {
    std::memset(g_DeviceIdOverrides, 0, sizeof(g_DeviceIdOverrides));
}

// ---- translated resources ---------------------------------------------------------------------------------

BOOLEAN _HwaCompareDeviceResources(HWA_DEVICE* reference, HWA_DEVICE* other) {
    // TRUE means "different". Checking the reference count first bounds both loops, because the
    // counts are equal past this point.
    if (reference->ResourceCount > HWA_MAX_DEVICE_RESOURCES ||
        reference->ResourceCount != other->ResourceCount) {
        return TRUE;
    }
    // Order does not matter: addresses A, B match B, A. Types are not compared. The interrupt
    // vector is checked inside the loop, so two records without resources count as equal whatever
    // their vectors are.
    for (u32 i = 0; i < reference->ResourceCount; i++) {
        BOOLEAN found = FALSE;
        for (u32 j = 0; j < other->ResourceCount && j < HWA_MAX_DEVICE_RESOURCES; j++) {
            if (other->Resources[j].Address == reference->Resources[i].Address) {
                found = TRUE;
                break;
            }
        }
        if (!found || reference->InterruptVector != other->InterruptVector) {
            HwaMaskedDebugPrint(HWA_DEBUG_OS, "Resources differ Raw=%d, Trans=%d, Resource=%x\n", (int)i,
                                (int)other->ResourceCount, (unsigned)reference->Resources[i].Address);
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN _HwaSystemUsesTranslatedResources(void) {
    u8* raw = static_cast<u8*>(HwaAllocateMemory(kResourceMapValueSize, __FILE__, __LINE__));
    u8* translated = static_cast<u8*>(HwaAllocateMemory(kResourceMapValueSize, __FILE__, __LINE__));
    auto* rawDevice = static_cast<HWA_DEVICE*>(HwaAllocateMemory(sizeof(HWA_DEVICE), __FILE__, __LINE__));
    auto* translatedDevice =
        static_cast<HWA_DEVICE*>(HwaAllocateMemory(sizeof(HWA_DEVICE), __FILE__, __LINE__));
    BOOLEAN answer = FALSE;
    hwahost::Handle key = hwahost::kNull;
    // The key is opened only if all four allocations succeeded, and it is closed inside this
    // block, so a failed open is never followed by a close.
    if (raw != NULL && translated != NULL && rawDevice != NULL && translatedDevice != NULL &&
        hwahost::reg::OpenKeyLocalMachine(kResourceMapKey, hwahost::reg::Access::Read, &key) ==
            hwahost::kErrorSuccess) {
        char baseName[kValueNameSize];
        BOOLEAN examine = FALSE;
        BOOLEAN more = TRUE;
        // One raw list that differs from its translated twin settles the answer. If nothing can be
        // read, the answer stays FALSE and raw addresses are used as they are.
        for (u32 index = 0; more && answer == FALSE; index++) {
            more = NextRawListName(key, index, raw, baseName, &examine);
            if (examine && ReadResourceMapList(key, baseName, "Raw", raw, rawDevice) &&
                ReadResourceMapList(key, baseName, "Translated", translated, translatedDevice) &&
                _HwaCompareDeviceResources(rawDevice, translatedDevice)) {
                answer = TRUE;
            }
        }
        hwahost::reg::CloseKey(key);
    }
    HwaFreeMemory(raw, __FILE__, __LINE__);
    HwaFreeMemory(translated, __FILE__, __LINE__);
    HwaFreeMemory(rawDevice, __FILE__, __LINE__);
    HwaFreeMemory(translatedDevice, __FILE__, __LINE__);
    return answer;
}

HWA_STATUS _HwaFillTranslatedResources(HWA_DEVICE* device) {
    HWA_STATUS status = HWA_RESOURCE_UNAVAILABLE;
    u8* raw = static_cast<u8*>(HwaAllocateMemory(kResourceMapValueSize, __FILE__, __LINE__));
    u8* translated = static_cast<u8*>(HwaAllocateMemory(kResourceMapValueSize, __FILE__, __LINE__));
    auto* scratch = static_cast<HWA_DEVICE*>(HwaAllocateMemory(sizeof(HWA_DEVICE), __FILE__, __LINE__));
    hwahost::Handle key = hwahost::kNull;
    if (raw != NULL && translated != NULL && scratch != NULL &&
        hwahost::reg::OpenKeyLocalMachine(kResourceMapKey, hwahost::reg::Access::Read, &key) ==
            hwahost::kErrorSuccess) {
        char baseName[kValueNameSize];
        BOOLEAN examine = FALSE;
        BOOLEAN more = TRUE;
        for (u32 index = 0; more; index++) {
            more = NextRawListName(key, index, raw, baseName, &examine);
            // Finds this device's raw list by content: the same number of resources, the same
            // addresses and, when there are any, the same interrupt vector. 'device' must still
            // hold raw values, so a second call after a successful one would search with
            // translated addresses.
            if (!examine || !ReadResourceMapList(key, baseName, "Raw", raw, scratch) ||
                _HwaCompareDeviceResources(scratch, device)) {
                continue;
            }
            char name[kValueNameSize + 16];
            u32 size = kResourceMapValueSize;
            if (HwaPrintStringFormattedSafe(name, sizeof(name), "%s.Translated", baseName) >= 0 &&
                hwahost::reg::QueryValueA(key, name, NULL, translated, &size) == hwahost::kErrorSuccess) {
                HwaMaskedDebugPrint(HWA_DEBUG_OS, "Found a matching translated resource. Filling\n");
                // Overwrites the resources and interrupt in place, while ids, class and location
                // stay.
                _HwaParseResourceList(translated, size, device);
                status = HWA_SUCCESS;
            }
            // Only the first matching raw list is tried. If its translated twin cannot be read,
            // the function returns HWA_RESOURCE_UNAVAILABLE and 'device' keeps its raw addresses.
            break;
        }
        hwahost::reg::CloseKey(key);
    }
    HwaFreeMemory(raw, __FILE__, __LINE__);
    HwaFreeMemory(translated, __FILE__, __LINE__);
    HwaFreeMemory(scratch, __FILE__, __LINE__);
    return status;
}
