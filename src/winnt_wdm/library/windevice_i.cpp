// The per-adapter operating-system step of the Windows layer.
//
// Every open adapter gets a details record with a kernel-driver device context bound to its function
// and the path of its network interface. Exclusive use additionally marks the function "in use" in
// the kernel driver and stops the adapter's own network driver (through the driver's private object
// identifiers, else through its management classes), and release restarts it.
#include "windevice_i.h"

#include <cstdio>
#include <cstring>

#include "hwadebug.h"
#include "hwaioctllib.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "winhwbus_i.h"
#include "winlibraryos_i.h"

namespace {

// Holds a whole GUID string or driver key name with room to spare; a value that does not fit makes
// the read fail and is not cut short.
constexpr u32 kRegistryTextSize = 260; // caller buffers of the registry reads
// The count includes the terminator, so at most 255 UTF-16 units are usable.
constexpr u32 kWideTextSize = 256;     // wide characters of a registry path, name or value
// Formatted key paths may be longer than _HwaReadRegistryString takes: it refuses a path of more
// than 255 UTF-16 units, so enlarging this constant alone does not allow longer paths.
constexpr u32 kKeyPathSize = 512;
constexpr u32 kNetCfgTextSize = 260;
// Together with the four prefix characters this makes a 256-byte name buffer in
// _HwaIssueWindowsOid.
constexpr u32 kControlNameSize = 252; // the control device's name after the "\\.\" prefix
// Must equal the size of the u64 that receives the answer there.
constexpr u32 kOidAnswerSize = 8;

// The same interface class as kLanInterfaceGuid below, here as the text that appears in registry
// key names. The two forms have to change together, or the registry lookup and the device
// enumeration would search different classes.
constexpr const char* kLanInterfaceClass = "{ad498944-762f-11d0-8dcb-00c04fc3358c}";
constexpr hwahost::setupdi::Guid kLanInterfaceGuid = {
    0xAD498944, 0x762F, 0x11D0, {0x8D, 0xCB, 0x00, 0xC0, 0x4F, 0xC3, 0x35, 0x8C}};

constexpr u32 kScopeGlobal = 1; // the driver key of every hardware profile
constexpr u32 kDriverKey = 2;   // the device's software (driver) key

// The type tag handed over with each method parameter. The values themselves travel as decimal
// strings, so this tag is what tells the management interface to store them as 32-bit unsigned
// numbers.
constexpr u32 kCimUint32 = 19;

// Only negative results are failures. S_FALSE is 1 and therefore passes as success.
bool Failed(hwahost::HResult hr) {
    return hr < 0;
}

// The management interface's object path of one instance, at most 259 characters.
constexpr u32 kObjectPathSize = 260;

// `<class>.InstanceName="<name>"` with the name quoted as the management interface's query language
// quotes a string: a double quote or a backslash in it is preceded by a backslash, so that the name
// neither ends the string early nor escapes what follows. FALSE when the path does not fit.
bool BuildInstancePath(const char* className, const char* instanceName, char (&path)[kObjectPathSize]) {
    // snprintf returns the length the full text would have had, so a result of 260 or more means
    // that the head was cut.
    const int head = std::snprintf(path, kObjectPathSize, "%s.InstanceName=\"", className);
    if (head < 0 || (u32)head >= kObjectPathSize) {
        return false;
    }
    u32 n = (u32)head;
    for (const char* p = instanceName; *p != '\0'; p++) {
        const bool escaped = *p == '"' || *p == '\\';
        // Reserves one place for the closing quote besides the character itself, and the
        // comparison keeps another for the terminator. With n = 257 a plain character still fits
        // (257 + 1 + 1 = 259): n becomes 258, the quote goes to 258 and the terminator to 259. An
        // escaped character needs two places and is refused from n = 257 on.
        if (n + (escaped ? 2u : 1u) + 1u >= kObjectPathSize) {
            return false;
        }
        if (escaped) {
            path[n++] = '\\';
        }
        path[n++] = *p;
    }
    // The loop leaves n at 258 at most, but an empty name skips the loop altogether, and then a
    // head of 259 characters has no room left for the quote.
    if (n + 1u >= kObjectPathSize) {
        return false;
    }
    path[n++] = '"';
    path[n] = '\0';
    return true;
}

// UTF-8 into at most capacity - 1 wide characters and a terminator; FALSE when it does not fit.
BOOLEAN ToWide(const char* text, char16_t* wide, u32 capacity) {
    u32 n = 0;
    // Decodes one character per pass. The lead byte gives the number of continuation bytes in
    // extra and the top bits of the character in c; the inner loop then shifts in six bits per
    // continuation byte.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
        char32_t c = *p;
        u32 extra = 0;
        if (c >= 0xF0) {
            c &= 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            extra = 1;
        } else if (c >= 0x80) {
            // A continuation byte without a lead byte becomes the replacement character U+FFFD,
            // and decoding goes on.
            c = 0xFFFD;
        }
        p++;
        for (u32 i = 0; i < extra; i++, p++) {
            // A sequence that ends early also becomes U+FFFD. The break skips the p++ of the loop,
            // so the offending byte is decoded afresh as the next character. The terminating zero
            // fails this test too, which keeps the loop from running past the end of the text.
            if ((*p & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (*p & 0x3F);
        }
        const u32 units = c >= 0x10000 ? 2 : 1;
        // Equality is refused as well, because the terminator needs a place of its own. On this
        // return nothing terminates the wide text, so callers must not use it.
        if (n + units >= capacity) {
            return FALSE;
        }
        if (units == 2) {
            // Characters beyond U+FFFF are split into a surrogate pair. U+1F600 less 0x10000 is
            // 0xF600; its upper ten bits are 0x3D and its lower ten bits 0x200, which gives 0xD83D
            // 0xDE00.
            c -= 0x10000;
            wide[n++] = (char16_t)(0xD800 + (c >> 10));
            wide[n++] = (char16_t)(0xDC00 + (c & 0x3FF));
        } else {
            wide[n++] = (char16_t)c;
        }
    }
    wide[n] = 0;
    return TRUE;
}

// Wide text into UTF-8 of at most size - 1 bytes and a terminator; FALSE when it does not fit.
BOOLEAN ToUtf8(const char16_t* wide, u32 length, char* out, u32 size) {
    u32 n = 0;
    // Ends at length or at the first zero unit, whichever comes first, so a registry value may be
    // passed with or without its terminator counted.
    for (u32 i = 0; i < length && wide[i] != 0; i++) {
        char32_t c = wide[i];
        // Joins a surrogate pair into one character, the reverse of the split in ToWide. The
        // second unit is looked at only when it still lies inside length, and the extra i++ keeps
        // it from being encoded a second time.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            i++;
        }
        char bytes[4];
        u32 count;
        if (c < 0x80) {
            bytes[0] = (char)c;
            count = 1;
        } else if (c < 0x800) {
            bytes[0] = (char)(0xC0 | (c >> 6));
            bytes[1] = (char)(0x80 | (c & 0x3F));
            count = 2;
        } else if (c < 0x10000) {
            bytes[0] = (char)(0xE0 | (c >> 12));
            bytes[1] = (char)(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = (char)(0x80 | (c & 0x3F));
            count = 3;
        } else {
            bytes[0] = (char)(0xF0 | (c >> 18));
            bytes[1] = (char)(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = (char)(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = (char)(0x80 | (c & 0x3F));
            count = 4;
        }
        // A character is written whole or not at all, so the output never ends in the middle of a
        // UTF-8 sequence. On this return out has no terminator and may hold the beginning of the
        // text; callers have to discard it.
        if (n + count >= size) {
            return FALSE;
        }
        std::memcpy(out + n, bytes, count);
        n += count;
    }
    out[n] = '\0';
    return TRUE;
}

// Changes ASCII letters only and ignores the locale, which is enough for comparing device instance
// ids.
void ToLower(char* text) {
    for (; *text != '\0'; text++) {
        if (*text >= 'A' && *text <= 'Z') {
            *text = (char)(*text - 'A' + 'a');
        }
    }
}

// Whether the adapter's description says a network driver has started on its function.
BOOLEAN DriverStartedOnAdapter(HWA_ADAPTER_STRUCTURE* adapter) {
    // A bare location cannot be looked up here, so it counts as having no started driver.
    if (!HwaIsEnumeratedLocation(&adapter->Location)) {
        return FALSE;
    }
    HWA_DEVICE device;
    // The result of the query is ignored, so the record is cleared first: whatever the call leaves
    // unfilled then reads as zero and not as leftover stack contents.
    std::memset(&device, 0, sizeof(device));
    (void)HwaGetDeviceInformation(&adapter->Location, &device);
    return (HwaIsHwaDevice(&device) && device.OsResourcesAllocated == 1) ? TRUE : FALSE;
}

// Gives 0 while the adapter has no details record, that is before _HwaInitializeAdapterOs has
// attached one and after _HwaReleaseAdapterOs has freed it. The interrupt calls below pass that 0
// on to the kernel driver layer.
u64 DeviceContext(HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter->OsDetails != NULL ? adapter->OsDetails->DeviceContext : 0;
}

} // namespace

// ---- the step itself --------------------------------------------------------------------------------------

HWA_STATUS _HwaInitializeAdapterOs(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                   HWA_ADAPTER_STRUCTURE* adapter, u32 initFlags) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
                        "Entering Windows _HwaInitializeAdapterOs\n");
    adapter->DriverlessConnection = -1;

    // Only opens that want traffic or exclusive use are turned away early. Any other open may go
    // ahead beside a user who holds the function, and it still gets its details record.
    if ((initFlags & (HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_EXCLUSIVE)) != 0 &&
        _HwaIsAdapterInUseOs(&location) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "_HwaInitializeAdapterOs failing - early adapter already in use\n");
        return HWA_ADAPTER_IN_USE;
    }

    auto* details = static_cast<HWA_OS_DEVICE_DETAILS*>(
        HwaAllocateMemory(sizeof(HWA_OS_DEVICE_DETAILS), __FILE__, __LINE__));
    if (details == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(details, 0, sizeof(*details));
    // From here on the record belongs to the adapter. The error returns below do not free it;
    // _HwaReleaseAdapterOs does.
    adapter->OsDetails = details;
    _HwaGetOsDeviceDetails(&location, details);

    // A shared open ends here with DriverStopped still 0. Release therefore neither clears an
    // in-use mark it did not set nor starts a driver it did not stop.
    if ((initFlags & HWA_INIT_FLAG_EXCLUSIVE) == 0) {
        return HWA_SUCCESS;
    }
    // Tested before the function is marked, so this failure has nothing to undo.
    if (!HwaIsHwaDevice(device)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "_HwaInitializeAdapterOs error - given device is not a HWA device ");
        return HWA_INITIALIZATION_FAILED;
    }
    // This call takes the claim; the check at the top only saves work when the function is already
    // held. An answer of 0 means that the mark was not obtained.
    if (_HwaSetAdapterInUseOs(adapter, &location, TRUE) == 0) {
        return HWA_ADAPTER_IN_USE;
    }
    if (device->OsResourcesAllocated == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "NDIS device driver not detected. No need to stop it\n");
        // Nothing was stopped, but release clears the in-use mark only when this flag is 1, so it
        // has to be set here as well.
        details->DriverStopped = 1;
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Detected NDIS driver running. Stopping the driver\n");
    // The driver is stopped only after the mark is held, so an open that loses the claim leaves
    // the running driver alone.
    const HWA_STATUS status = _HwaStopNdisDriver(adapter, details);
    // A failed stop leaves DriverStopped at 0, and release would then skip the unmarking. The mark
    // must be taken back here, or the function would stay in use.
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "Could not stop NDIS. Failing init and marking adapter not in use.\n");
        (void)_HwaSetAdapterInUseOs(adapter, &location, FALSE);
        return status;
    }
    return HWA_SUCCESS;
}

// Fills the record for a shared or an exclusive open. The path comes from the registry when the
// location carries an instance id, otherwise from the kernel driver. Not finding one is no error:
// the path is left empty, and _HwaIssueWindowsOid then has only the interface GUID to open the
// driver by.
void _HwaGetOsDeviceDetails(HWA_DEVICE_LOCATION* location, HWA_OS_DEVICE_DETAILS* details) {
    details->DevicePath[0] = '\0';
    details->DeviceContext = _HwaIoctlCreateDeviceContext();
    // The interrupt requests name the device only by its context, so the context is bound to the
    // function for every location, enumerated or not.
    _HwaIoctlBindDeviceContext(details->DeviceContext, location->Location);
    if (HwaIsEnumeratedLocation(location)) {
        if (_HwaGetNdisSymbolicLink(location, details->DevicePath) != HWA_SUCCESS) {
            // A failed lookup can leave an unterminated beginning of the link in the buffer, so
            // the path is emptied again.
            details->DevicePath[0] = '\0';
        }
    } else {
        char path[HWA_DEVICE_PATH_REQUEST_SIZE];
        std::memset(path, 0, sizeof(path));
        _HwaIoctlGetDevicePath(details->DeviceContext, path, sizeof(path));
        if (std::strlen(path) > 3) {
            // strncpy does not terminate a text that fills the whole count, hence the explicit
            // terminator on the next line.
            std::strncpy(details->DevicePath, path, HWA_OS_DEVICE_PATH_SIZE - 1);
            details->DevicePath[HWA_OS_DEVICE_PATH_SIZE - 1] = '\0';
            // "\??\..." from the object manager becomes the Win32 form "\\?\...".
            details->DevicePath[0] = '\\';
            details->DevicePath[1] = '\\';
        }
    }
    details->DriverStopped = 0;
}

HWA_STATUS _HwaCompleteAdapterInitializationOs(HWA_ADAPTER_STRUCTURE* adapter) {
    (void)adapter;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaReleaseAdapterOs(HWA_ADAPTER_STRUCTURE* adapter) {
    // Assume a driver unless the function can be asked and says otherwise. For a bare location, or
    // a device that is not recognised, release thus still tries the restart.
    BOOLEAN driverBound = TRUE;
    if (HwaIsEnumeratedLocation(&adapter->Location)) {
        HWA_DEVICE device;
        std::memset(&device, 0, sizeof(device));
        (void)HwaGetDeviceInformation(&adapter->Location, &device);
        if (HwaIsHwaDevice(&device)) {
            driverBound = device.OsResourcesAllocated;
        }
    }

    HWA_OS_DEVICE_DETAILS* details = adapter->OsDetails;
    // DriverStopped stands for "this adapter holds the mark", not just for a stopped driver:
    // initialization also sets it when no driver was running.
    if (details != NULL && details->DriverStopped == 1) {
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Mark adapter available for use\n");
        (void)_HwaSetAdapterInUseOs(adapter, &adapter->Location, FALSE);
        // The mark is cleared before the driver is started. The result of the start is ignored,
        // since release carries on and frees the record either way.
        if (driverBound == 1) {
            HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Start the windows driver\n");
            (void)_HwaStartNdisDriver(adapter, details);
        } else {
            details->DriverStopped = 0;
        }
    }

    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Free device context and OsDeviceDetails structures\n");
    if (details != NULL) {
        // Comes after the restart, which still needs the record for the device path and the flag.
        _HwaIoctlFreeDeviceContext(details->DeviceContext);
        HwaFreeMemory(details, __FILE__, __LINE__);
        // With the pointer cleared, DeviceContext answers 0 and a second release finds nothing to
        // free.
        adapter->OsDetails = NULL;
    }
    return HWA_SUCCESS;
}

// Returns the kernel driver layer's answer unchanged; _HwaInitializeAdapterOs reads 0 as a
// refusal. The mark goes with the location and not with the adapter record, so it can be set or
// cleared whatever state the record is in.
u8 _HwaSetAdapterInUseOs(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE_LOCATION* location, BOOLEAN inUse) {
    (void)adapter;
    return _HwaIoctlSetDeviceInUse(location, inUse ? 1 : 0);
}

BOOLEAN _HwaIsDriverlessModeOs(void) {
    return FALSE;
}

void _HwaForceBaseDriverModeOs(void) {}

HWA_STATUS _HwaCheckExclusiveResourcesOs(HWA_DEVICE* device, BOOLEAN* exclusive) {
    (void)device;
    (void)exclusive;
    // The exclusive output is not written, so a caller has to test the status before reading it.
    return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
}

// ---- interrupts and DMA memory ----------------------------------------------------------------------------

u32 _HwaInitializeInterruptsOs(HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaIoctlHookInterrupt(DeviceContext(adapter));
}

u32 _HwaUninitializeInterruptsOs(HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaIoctlUnhookInterrupt(DeviceContext(adapter));
}

u8 _HwaHasInterruptOccurredOs(HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaIoctlHasInterruptOccurred(DeviceContext(adapter));
}

void* _HwaAllocateDeviceDmaMemoryOs(HWA_ADAPTER_STRUCTURE* adapter, u32 size, u32 alignment,
                                    u64* physicalAddress) {
    (void)adapter;
    // No list of blocks is kept with the adapter, so each block has to be given back through
    // _HwaFreeDeviceDmaMemoryOs by whoever asked for it.
    return HwaAllocateMemoryNonPaged(size, alignment, physicalAddress, __FILE__);
}

void _HwaFreeDeviceDmaMemoryOs(HWA_ADAPTER_STRUCTURE* adapter, void* virtualAddress) {
    (void)adapter;
    HwaFreeMemoryNonPaged(virtualAddress, __FILE__, __LINE__);
}

// ---- the network interface in the registry ----------------------------------------------------------------

HWA_STATUS _HwaReadRegistryString(const char* keyPath, const char* valueName, char* buffer, u32 size) {
    char16_t widePath[kWideTextSize];
    char16_t wideName[kWideTextSize];
    // Both names must convert to at most 255 UTF-16 units. Every failure in this function, from a
    // NULL argument to a missing value or a result too long for buffer, gives the same status, so
    // callers cannot tell them apart.
    if (keyPath == NULL || valueName == NULL || buffer == NULL || size == 0 ||
        !ToWide(keyPath, widePath, kWideTextSize) || !ToWide(valueName, wideName, kWideTextSize)) {
        return HWA_PARAMETER_INVALID;
    }
    hwahost::Handle key = hwahost::kNull;
    if (hwahost::reg::OpenKeyLocalMachine(keyPath, hwahost::reg::Access::Read, &key) !=
        hwahost::kErrorSuccess) {
        return HWA_PARAMETER_INVALID;
    }
    // Room for a value of 255 wide characters: interface links run to about 150.
    char16_t value[kWideTextSize];
    std::memset(value, 0, sizeof(value));
    // The registry counts in bytes, not characters: 512 go in, and the size of the stored value
    // comes back.
    u32 byteSize = sizeof(value);
    HWA_STATUS status = HWA_PARAMETER_INVALID;
    if (hwahost::reg::QueryValueW(key, wideName, NULL, value, &byteSize) == hwahost::kErrorSuccess) {
        // Turns bytes into units and keeps the index inside the array. A 38-character GUID stored
        // with its terminator comes back as 78 bytes, hence length 39, and ToUtf8 stops at the
        // zero at index 38. A value that fills all 512 bytes gives 255, so its last unit is
        // overwritten by the terminator.
        const u32 length =
            byteSize / sizeof(char16_t) < kWideTextSize ? byteSize / sizeof(char16_t) : kWideTextSize - 1;
        value[length] = 0;
        if (ToUtf8(value, length, buffer, size)) {
            status = HWA_SUCCESS;
        }
    }
    hwahost::reg::CloseKey(key);
    return status;
}

// Follows three registry keys: the device's Enum key names its driver key, the driver key holds
// the interface GUID, and the two GUIDs with the instance id form the key that holds the link. The
// caller's path must have room for HWA_OS_DEVICE_PATH_SIZE bytes, and its contents count only on
// success.
HWA_STATUS _HwaGetNdisSymbolicLink(HWA_DEVICE_LOCATION* location, char* path) {
    if (!HwaIsEnumeratedLocation(location)) {
        return HWA_PARAMETER_INVALID;
    }
    char keyPath[kKeyPathSize];
    char driver[kRegistryTextSize];
    char netCfgInstanceId[kRegistryTextSize];

    HwaPrintStringFormattedSafe(keyPath, sizeof(keyPath), "System\\CurrentControlSet\\Enum\\PCI\\%s",
                                location->DeviceInstanceId);
    if (_HwaReadRegistryString(keyPath, "Driver", driver, sizeof(driver)) != HWA_SUCCESS) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "Driver: %s\n", driver);

    HwaPrintStringFormattedSafe(keyPath, sizeof(keyPath), "System\\CurrentControlSet\\Control\\Class\\%s",
                                driver);
    if (_HwaReadRegistryString(keyPath, "NetCfgInstanceId", netCfgInstanceId, sizeof(netCfgInstanceId)) !=
        HWA_SUCCESS) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "Driver GUID: %s\n", netCfgInstanceId);

    char deviceKey[sizeof(location->DeviceInstanceId)];
    // Works on a copy, because the location belongs to the caller and its instance id must keep
    // the backslash for later lookups.
    HwaStringCopySafe(deviceKey, sizeof(deviceKey), location->DeviceInstanceId, sizeof(deviceKey) - 1);
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "DeviceRegKey: %s\n", deviceKey);
    // Interface key names use '#' where an instance id has a backslash. The stored id has no
    // "PCI\" in front, so one replacement does: "VEN_x&DEV_y\3&1" becomes "VEN_x&DEV_y#3&1".
    char* slash = std::strchr(deviceKey, '\\');
    if (slash != NULL) {
        *slash = '#';
    }
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "DeviceRegKey MOd: %s\n", deviceKey);

    // This is the longest of the three paths, so a formatting failure is tested here, before the
    // read could look up an incomplete key.
    if (HwaPrintStringFormattedSafe(
            keyPath, sizeof(keyPath),
            "System\\CurrentControlSet\\Control\\DeviceClasses\\%s\\##?#PCI#%s#%s\\#%s", kLanInterfaceClass,
            deviceKey, kLanInterfaceClass, netCfgInstanceId) < 0 ||
        _HwaReadRegistryString(keyPath, "SymbolicLink", path, HWA_OS_DEVICE_PATH_SIZE) != HWA_SUCCESS) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "SL: %s\n", path);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaReadDriverRegistryValueString(hwahost::Handle list, u32 member, const char* valueName,
                                             char* buffer, u32 size) {
    // Read access is all a lookup needs (and all a user without administrator rights gets).
    const hwahost::Handle key =
        hwahost::setupdi::OpenDevRegKey(list, member, kScopeGlobal, kDriverKey, hwahost::reg::Access::Read);
    HWA_STATUS status = HWA_ADAPTER_INIT_FAILED;
    // A failed open is reported as kInvalid and not as kNull, unlike the handles initialised
    // elsewhere in these functions.
    if (key != hwahost::kInvalid) {
        u32 length = size;
        const hwahost::Win32Error error = hwahost::reg::QueryValueA(key, valueName, NULL, buffer, &length);
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "_HwaReadDriverRegistryValueString: RegQuaeryValueEx returned %x\n",
                            error);
        // The size test protects the index size - 1 from wrapping around when size is 0.
        if (error == hwahost::kErrorSuccess && size > 0) {
            // A registry string need not be stored with a terminator, so the last byte of the
            // buffer is always set to one.
            buffer[size - 1] = '\0';
            status = HWA_SUCCESS;
        }
        hwahost::reg::CloseKey(key);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "_HwaReadDriverRegistryValueString: returning %x\n", status);
    return status;
}

// Reads the same driver key as _HwaReadDriverRegistryValueString, but starts from a device node
// number and needs no device list. Note that size and buffer come in the opposite order here.
HWA_STATUS _HwaReadDriverRegistryValueStringByCfgMgr32(u32 devnode, const char* valueName, u32 bufferSize,
                                                       char* buffer) {
    hwahost::Handle key = hwahost::kNull;
    // The configuration manager reports success as 0; any other result means that no key was
    // opened and there is nothing to close.
    if (hwahost::cfgmgr::OpenDevNodeSoftwareKey(devnode, hwahost::reg::Access::Read, &key) != 0) {
        return HWA_ADAPTER_INIT_FAILED;
    }
    u32 length = bufferSize;
    const hwahost::Win32Error error = hwahost::reg::QueryValueA(key, valueName, NULL, buffer, &length);
    HwaMaskedDebugPrint(HWA_DEBUG_OS,
                        "_HwaReadDriverRegistryValueStringByCfgMgr32: RegQuaeryValueEx returned %x\n", error);
    hwahost::reg::CloseKey(key);
    if (error != hwahost::kErrorSuccess || bufferSize == 0) {
        return HWA_ADAPTER_INIT_FAILED;
    }
    buffer[bufferSize - 1] = '\0';
    return HWA_SUCCESS;
}

HWA_STATUS _HwaGetAdapterNetCfgInstanceFromRegistry(const char* instanceId, char* id, u32 idSize,
                                                    char* description, u32 descriptionSize,
                                                    char* friendlyName, u32 friendlyNameSize) {
    HWA_STATUS status = HWA_PARAMETER_INVALID;
    if (instanceId == NULL || id == NULL || idSize == 0) {
        return status;
    }
    // Lists only devices that are present and offer the LAN interface. A function without a
    // started network interface may therefore be missing, and the status then stays
    // HWA_PARAMETER_INVALID.
    const hwahost::Handle list = hwahost::setupdi::GetClassDevs(
        &kLanInterfaceGuid, NULL, hwahost::setupdi::Present | hwahost::setupdi::DeviceInterface);
    if (list == hwahost::kInvalid) {
        return status;
    }
    // Enumerated ids carry the bus name in front while the caller's id does not, so the prefix is
    // added before comparing. Both sides are put in lower case because instance ids do not
    // distinguish case.
    char wanted[4 + 256];
    std::memcpy(wanted, "PCI\\", 4);
    HwaStringCopySafe(wanted + 4, sizeof(wanted) - 4, instanceId, 255);
    ToLower(wanted);
    for (u32 member = 0; hwahost::setupdi::EnumDeviceInfo(list, member); member++) {
        char memberId[kNetCfgTextSize];
        // An id that cannot be read skips just this member; the search goes on with the next one.
        if (!hwahost::setupdi::GetDeviceInstanceId(list, member, memberId, sizeof(memberId), NULL)) {
            continue;
        }
        memberId[sizeof(memberId) - 1] = '\0';
        ToLower(memberId);
        if (std::strcmp(memberId, wanted) != 0) {
            continue;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_OS,
                            "_HwaGetAdapterNetCfgInstanceFromRegistry: looking for NetCfgInstance for %s\n",
                            instanceId);
        status = _HwaReadDriverRegistryValueString(list, member, "NetCfgInstanceId", id, idSize);
        if (description != NULL && descriptionSize > 0) {
            status =
                _HwaReadDriverRegistryValueString(list, member, "DriverDesc", description, descriptionSize);
        }
        if (friendlyName != NULL && friendlyNameSize > 0) {
            u32 type = 0;
            if (!hwahost::setupdi::GetDeviceRegistryProperty(list, member, hwahost::setupdi::FriendlyName,
                                                             &type, friendlyName, friendlyNameSize, NULL)) {
                // The friendly name is optional: a missing one becomes an empty string and leaves
                // the status alone. _HwaWmiStopStartDriver relies on this to fall back to the
                // description.
                friendlyName[0] = '\0';
            }
            friendlyName[friendlyNameSize - 1] = '\0';
        }
        // An instance id names one device, so the search ends at the first match, whether or not
        // its values could be read.
        break;
    }
    hwahost::setupdi::DestroyDeviceInfoList(list);
    return status;
}

// On entry length is the capacity of buffer in bytes, terminator included. It is changed only when
// the buffer is too small, and then it receives the capacity needed.
HWA_STATUS _HwaGetAdapterConnectionNameOs(HWA_DEVICE_LOCATION* location, char* buffer, u32* length) {
    if (location == NULL || buffer == NULL || length == NULL || *length == 0) {
        return HWA_PARAMETER_INVALID;
    }
    // A bare location carries no instance id to look up.
    if (!HwaIsEnumeratedLocation(location)) {
        return HWA_PARAMETER_INVALID;
    }
    char keyPath[kKeyPathSize];
    char driver[kRegistryTextSize];
    char netCfgInstanceId[kRegistryTextSize];
    char name[kRegistryTextSize];
    HWA_STATUS status;

    HwaMaskedDebugPrint(HWA_DEBUG_OS, "DeviceRegKey: %s\n", location->DeviceInstanceId);
    HwaPrintStringFormattedSafe(keyPath, sizeof(keyPath), "System\\CurrentControlSet\\Enum\\PCI\\%s",
                                location->DeviceInstanceId);
    if ((status = _HwaReadRegistryString(keyPath, "Driver", driver, sizeof(driver))) != HWA_SUCCESS) {
        return status;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "Driver: %s\n", driver);
    HwaPrintStringFormattedSafe(keyPath, sizeof(keyPath), "System\\CurrentControlSet\\Control\\Class\\%s",
                                driver);
    if ((status = _HwaReadRegistryString(keyPath, "NetCfgInstanceId", netCfgInstanceId,
                                         sizeof(netCfgInstanceId))) != HWA_SUCCESS) {
        return status;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "Driver GUID [NetCfgInstanceId]: %s\n", netCfgInstanceId);
    // The connection's display name is kept under the network class, in a key named after the
    // interface GUID and not after the device.
    HwaPrintStringFormattedSafe(keyPath, sizeof(keyPath),
                                "System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-"
                                "08002BE10318}\\%s\\Connection\\",
                                netCfgInstanceId);
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "Opening: %s\n", keyPath);
    if ((status = _HwaReadRegistryString(keyPath, "Name", name, sizeof(name))) != HWA_SUCCESS) {
        return status;
    }
    const u32 needed = (u32)std::strlen(name) + 1;
    // "Ethernet 2" has 10 characters and needs 11 bytes. A caller offering 8 gets 11 back in
    // length with HWA_NOT_ENOUGH_SPACE, and can call again with a larger buffer.
    if (*length < needed) {
        *length = needed;
        return HWA_NOT_ENOUGH_SPACE;
    }
    std::memcpy(buffer, name, needed);
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "ConnectionName: %s\n", buffer);
    return HWA_SUCCESS;
}

// ---- the adapter's network driver -------------------------------------------------------------------------

HWA_STATUS _HwaIssueWindowsOid(HWA_ADAPTER_STRUCTURE* adapter, const char* path, u32 oid, u32* result) {
    // Tries up to two ways to open the driver, the interface GUID and then path, and up to two
    // ways to send the request: a statistics query on that handle, then a control request on the
    // control device whose name the driver reports. Stop, start and link state all pass through
    // here and differ only in the oid.
    HWA_STATUS status = HWA_SUCCESS;
    hwahost::Handle device = hwahost::kInvalid;
    HWA_DEVICE_LOCATION* location = &adapter->Location;

    if (HwaIsEnumeratedLocation(location) && location->DeviceInstanceId[0] != '\0') {
        char netCfgInstanceId[kNetCfgTextSize];
        if (_HwaGetAdapterNetCfgInstanceFromRegistry(location->DeviceInstanceId, netCfgInstanceId,
                                                     sizeof(netCfgInstanceId), NULL, 0, NULL,
                                                     0) == HWA_SUCCESS) {
            char name[4 + kNetCfgTextSize];
            // Gives a device name such as "\\.\{GUID}", under which the network layer exposes the
            // adapter.
            HwaPrintStringFormattedSafe(name, sizeof(name), "\\\\.\\%s", netCfgInstanceId);
            HwaMaskedDebugPrint(HWA_DEBUG_OS, "Opening driver with string '%s'.\n", name);
            device = hwahost::dev::OpenDevice(name);
        }
    }
    if (device == hwahost::kInvalid) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "Driver FAILED to open using GUID, code %d.\n",
                            (int)hwahost::GetLastError());
        status = HWA_DRIVER_HANDLE_INVALID;
        // Reached when the GUID was not found or did not open. An empty path, which
        // _HwaGetOsDeviceDetails leaves when it found none, is not tried.
        if (path != NULL && path[0] != '\0') {
            HwaMaskedDebugPrint(HWA_DEBUG_OS, "Driver Name: '%s'\n", path);
            device = hwahost::dev::OpenDevice(path);
        }
    }
    if (device == hwahost::kInvalid) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "Driver FAILED to open using name, code %d.\n",
                            (int)hwahost::GetLastError());
        // Success here would let exclusive use go on while a started network driver keeps running;
        // only a function without a driver has nothing to talk to.
        if (DriverStartedOnAdapter(adapter)) {
            return HWA_DRIVER_HANDLE_INVALID;
        }
        // This success leaves result untouched, so a caller that wants an answer must give its
        // variable a starting value, as _HwaIsNdisLinkUp does.
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "DriverName is nothing. Returning success on driver stop\n");
        return HWA_SUCCESS;
    }

    status = HWA_SUCCESS;
    // Cleared because the driver may write fewer than eight bytes. A four-byte answer then reads
    // correctly, with the upper half zero.
    u64 answer = 0;
    u32 returned = 0;
    if (!hwahost::dev::IoControl(device, HWA_IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, sizeof(oid), &answer,
                                 kOidAnswerSize, &returned)) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_OS,
            "_HwaIssueWindowsOid: DeviceIoControl Ist method Failed Error %d, OID: 0x%x sizeof "
            "output buffer %d\n",
            (int)hwahost::GetLastError(), oid, (int)kOidAnswerSize);
        // Stays the result if the name query or the control request fails as well. The branches
        // below replace it only on success or for a more specific error.
        status = HWA_IOCTL_FAILED;
        // The name of the network driver's own control device goes right after the "\\.\" prefix.
        char control[4 + kControlNameSize];
        std::memset(control, 0, sizeof(control));
        std::memcpy(control, "\\\\.\\", 4);
        // The second way begins by asking the driver for the name of its control device, through
        // the same query request that has just failed for oid.
        u32 nameOid = HWA_OID_CONTROL_DEVICE_NAME;
        if (!hwahost::dev::IoControl(device, HWA_IOCTL_NDIS_QUERY_GLOBAL_STATS, &nameOid, sizeof(nameOid),
                                     control + 4, kControlNameSize, &returned)) {
            HwaMaskedDebugPrint(
                HWA_DEBUG_OS,
                "_HwaIssueWindowsOid: DeviceIoControl Failed Error %d, OID: 0x%xm sizeof output "
                "buffer %d\n",
                (int)hwahost::GetLastError(), nameOid, (int)kControlNameSize);
        } else {
            // The answer may fill all 252 bytes, so the last byte is given up for a terminator
            // before the name is used.
            control[sizeof(control) - 1] = '\0';
            const hwahost::Handle controlDevice = hwahost::dev::OpenDevice(control);
            if (controlDevice == hwahost::kInvalid) {
                HwaMaskedDebugPrint(HWA_DEBUG_OS, "Driver FAILED to open code %d.\n",
                                    (int)hwahost::GetLastError());
                status = HWA_DRIVER_HANDLE_INVALID;
            } else {
                auto* info = static_cast<OID_INFO*>(HwaAllocateMemory(sizeof(OID_INFO), __FILE__, __LINE__));
                if (info == NULL) {
                    HwaMaskedDebugPrint(HWA_DEBUG_OS, "Unable to allocate memory for OID_INFO.\n");
                    status = HWA_NOT_ENOUGH_SPACE;
                } else {
                    std::memset(info, 0, sizeof(*info));
                    info->Oid = oid;
                    // The same block serves as input and output: the driver reads Oid from it and
                    // leaves the answer in Result.
                    if (hwahost::dev::IoControl(controlDevice, HWA_IOCTL_NDIS_DRIVER_CONTROL, info,
                                                sizeof(*info), info, sizeof(*info), &returned)) {
                        answer = info->Result;
                        status = HWA_SUCCESS;
                    } else {
                        HwaMaskedDebugPrint(
                            HWA_DEBUG_OS,
                            "_HwaIssueWindowsOid: DeviceIoControl Failed Error %d, OID: 0x%xm sizeof "
                            "output buffer %d\n",
                            (int)hwahost::GetLastError(), oid, (int)sizeof(*info));
                    }
                    HwaFreeMemory(info, __FILE__, __LINE__);
                }
                hwahost::CloseHandle(controlDevice);
            }
        }
    }
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "_HwaIssueWindowsOid: Success in oid call\n");
        // Only the low 32 bits are handed on. Stop and start pass NULL, as they need no answer.
        if (result != NULL) {
            *result = (u32)answer;
        }
    }
    hwahost::CloseHandle(device);
    return status;
}

namespace {

// Stops or starts the network driver: the OID first, the management route when the OID fails. Only a
// change that happened counts: a release must not unmark again or "restart" a driver that never
// stopped.
HWA_STATUS StopOrStartNdisDriver(HWA_ADAPTER_STRUCTURE* adapter, HWA_OS_DEVICE_DETAILS* details, bool stop) {
    HWA_STATUS status = _HwaIssueWindowsOid(adapter, details->DevicePath,
                                            stop ? HWA_OID_STOP_ADAPTER : HWA_OID_START_ADAPTER, NULL);
    // The management route is tried after any failure of the first one, including a driver that
    // could not be opened.
    if (status != HWA_SUCCESS) {
        status = _HwaWmiStopStartDriver(adapter, stop ? TRUE : FALSE);
    }
    // A function without a driver also reports success, so a stop sets the flag there too, and
    // release will then clear the in-use mark. After a failure the flag keeps its old value.
    if (status == HWA_SUCCESS) {
        details->DriverStopped = stop ? 1 : 0;
    }
    return status;
}

} // namespace

HWA_STATUS _HwaStopNdisDriver(HWA_ADAPTER_STRUCTURE* adapter, HWA_OS_DEVICE_DETAILS* details) {
    return StopOrStartNdisDriver(adapter, details, true);
}

HWA_STATUS _HwaStartNdisDriver(HWA_ADAPTER_STRUCTURE* adapter, HWA_OS_DEVICE_DETAILS* details) {
    return StopOrStartNdisDriver(adapter, details, false);
}

HWA_STATUS _HwaStopAdapterDriverOs(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter == NULL || adapter->OsDetails == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // With no driver on the function there is nothing to send, and the stop counts as done. A bare
    // location or an unrecognised device cannot be asked, so the request is sent regardless.
    if (HwaIsEnumeratedLocation(&adapter->Location)) {
        HWA_DEVICE device;
        std::memset(&device, 0, sizeof(device));
        (void)HwaGetDeviceInformation(&adapter->Location, &device);
        if (HwaIsHwaDevice(&device) && device.OsResourcesAllocated == 0) {
            // The flag also decides whether release clears the in-use mark and restarts the
            // driver, so setting it here changes what release will do.
            adapter->OsDetails->DriverStopped = 1;
            return HWA_SUCCESS;
        }
    }
    return _HwaStopNdisDriver(adapter, adapter->OsDetails);
}

BOOLEAN _HwaStartAdapterDriverOs(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter == NULL || adapter->OsDetails == NULL) {
        return FALSE;
    }
    if (HwaIsEnumeratedLocation(&adapter->Location)) {
        HWA_DEVICE device;
        std::memset(&device, 0, sizeof(device));
        (void)HwaGetDeviceInformation(&adapter->Location, &device);
        // The counterpart of the test in _HwaStopAdapterDriverOs: without a driver the start
        // counts as done, and only the flag is reset.
        if (HwaIsHwaDevice(&device) && device.OsResourcesAllocated == 0) {
            adapter->OsDetails->DriverStopped = 0;
            return TRUE;
        }
    }
    return _HwaStartNdisDriver(adapter, adapter->OsDetails) == HWA_SUCCESS ? TRUE : FALSE;
}

BOOLEAN _HwaIsNdisLinkUp(HWA_ADAPTER_STRUCTURE* adapter, const char* path) {
    // Connected is reported as 0, so the starting value must be something else. With 255 a failed
    // request, or a function without a driver, reads as link down.
    u32 state = 255;
    (void)_HwaIssueWindowsOid(adapter, path, HWA_OID_GEN_MEDIA_CONNECT_STATUS, &state);
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "NDIS Link state is %s\n", state == 0 ? "Up" : "Down");
    return state == 0 ? TRUE : FALSE;
}

// ---- the management interface -----------------------------------------------------------------------------

HWA_STATUS _HwaWmiConnectNamespace(HWA_WMI_CONNECTION* connection) {
    // All three fields are set before anything can fail, because _HwaWmiDisconnectNamespace
    // decides by them what to take down.
    connection->Locator = hwahost::kNull;
    connection->Services = hwahost::kNull;
    connection->ComInitialized = 0;

    hwahost::HResult hr = hwahost::wmi::CoInitializeApartment();
    if (hr == hwahost::kS_OK || hr == hwahost::kS_FALSE) {
        // S_FALSE: the thread had COM already; this initialisation still counts and is undone at
        // disconnect, which leaves the thread as it was.
        connection->ComInitialized = 1;
    } else if (hr != hwahost::kRPC_E_CHANGED_MODE) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS,
                            "_HwaWmiConnectNamespace: CoInitializeEx error, last error: %d , result = 0x%x\n",
                            (int)hwahost::GetLastError(), (unsigned)hr);
        // The refused mode change is not an error: the thread already has COM in another mode and
        // can use it. ComInitialized stays 0 in that case, so disconnect does not undo an
        // initialisation made by someone else. Any other failure returns here directly, with
        // nothing set up yet.
        return HWA_INITIALIZATION_FAILED;
    }

    const char* failure = NULL;
    hr = hwahost::wmi::CoInitializeSecurityDefault();
    // COM security is set once per process. RPC_E_TOO_LATE means that it has been settled already,
    // and the connection goes on with those settings. The chain below stops at its first failure,
    // with hr holding the code for the message.
    if (Failed(hr) && hr != hwahost::kRPC_E_TOO_LATE) {
        failure = "_HwaWmiConnectNamespace: CoInitializeSecurity error, last error: %d , result = 0x%x\n";
    } else if (Failed(hr = hwahost::wmi::CreateLocator(&connection->Locator))) {
        failure = "_HwaWmiConnectNamespace: CoCreateInstance error, last error: %d , result = 0x%x\n";
    } else if (Failed(hr = hwahost::wmi::ConnectServer(connection->Locator, u"root\\wmi",
                                                       &connection->Services))) {
        failure = "_HwaWmiConnectNamespace: ConnectServer error, last error: %d , result = 0x%x\n";
    } else if (Failed(hr = hwahost::wmi::SetProxyBlanket(connection->Services))) {
        failure = "_HwaWmiConnectNamespace: CoSetProxyBlanket error, last error: %d , result = 0x%x\n";
    }
    if (failure == NULL) {
        return HWA_SUCCESS;
    }
    // The chosen text is used as the format string, so each of the messages above must take the
    // same two arguments in this order.
    HwaMaskedDebugPrint(HWA_DEBUG_OS, failure, (int)hwahost::GetLastError(), (unsigned)hr);
    // Whatever was set up is taken down again, as at disconnect.
    _HwaWmiDisconnectNamespace(connection);
    return HWA_INITIALIZATION_FAILED;
}

// Takes things down in the reverse order of setup: the services, the locator that produced them,
// and COM last, since releasing an object needs COM to be running. It must run on the thread that
// connected. Each field is reset, so it copes with a half-built connection and a second call does
// nothing.
void _HwaWmiDisconnectNamespace(HWA_WMI_CONNECTION* connection) {
    if (connection->Services != hwahost::kNull) {
        hwahost::wmi::Release(connection->Services);
        connection->Services = hwahost::kNull;
    }
    if (connection->Locator != hwahost::kNull) {
        hwahost::wmi::Release(connection->Locator);
        connection->Locator = hwahost::kNull;
    }
    if (connection->ComInitialized) {
        hwahost::wmi::CoUninitialize();
        connection->ComInitialized = 0;
    }
}

HWA_STATUS _HwaWmiStopStartDriver(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN stop) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaWmiStopStartDriver");
    // The class name is needed twice, wide for fetching the class and narrow for building the
    // instance path. Both spellings must stay the same, or the method would be looked up in one
    // class and run on another.
    const char16_t* className = stop ? u"OrvnLan_AdapterStop" : u"OrvnLan_AdapterStart";
    const char* classNameText = stop ? "OrvnLan_AdapterStop" : "OrvnLan_AdapterStart";
    const char16_t* methodName = stop ? u"WmiAdapterStop" : u"WmiAdapterStart";

    char netCfgInstanceId[kNetCfgTextSize];
    char description[kNetCfgTextSize];
    char friendlyName[kNetCfgTextSize];
    netCfgInstanceId[0] = description[0] = friendlyName[0] = '\0';
    HWA_STATUS status = _HwaGetAdapterNetCfgInstanceFromRegistry(
        adapter->Location.DeviceInstanceId, netCfgInstanceId, sizeof(netCfgInstanceId), description,
        sizeof(description), friendlyName, sizeof(friendlyName));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "_HwaWmiStopStartDriver: error - 0x%x\n", status);
        return status;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_OS,
                        "_HwaWmiStopStartDriver: _HwaGetAdapterNetCfgInstanceFromRegistry success\n");

    // Instances are named after the adapter's friendly name. The driver description is used when
    // the device has none.
    const char* instanceName = friendlyName[0] != '\0' ? friendlyName : description;
    // Both buffers have the same number of places, which is enough: the conversion never makes
    // more UTF-16 units than there were UTF-8 bytes.
    char objectPath[kObjectPathSize];
    char16_t widePath[kObjectPathSize];
    // Done before connecting, so that a name that does not fit needs no cleanup.
    if (!BuildInstancePath(classNameText, instanceName, objectPath) ||
        !ToWide(objectPath, widePath, kObjectPathSize)) {
        // A path cut short would name no instance, or another one: the method is not run at all.
        HwaMaskedDebugPrint(HWA_DEBUG_OS,
                            "ERROR - Failed to %s device driver via WMI (Istance ID: \"%s\", Instance name: "
                            "\"%s\")\n",
                            stop ? "STOP" : "START", netCfgInstanceId, instanceName);
        return HWA_IOCTL_FAILED;
    }

    HWA_WMI_CONNECTION connection;
    status = _HwaWmiConnectNamespace(&connection);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "_HwaWmiStopStartDriver: connect namespace error, 0x%x\n", status);
        return status;
    }

    // Start as null so that the cleanup at the end can run after a failure at any step and release
    // just what was obtained.
    hwahost::Handle classObject = hwahost::kNull;
    hwahost::Handle inDefinition = hwahost::kNull;
    hwahost::Handle inParameters = hwahost::kNull;
    hwahost::Handle outParameters = hwahost::kNull;
    // From here on hr carries the outcome. No step returns early, so each path reaches the
    // releases and the disconnect below.
    hwahost::HResult hr = hwahost::wmi::GetClassObject(connection.Services, className, &classObject);
    if (Failed(hr)) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "ERROR - WMI call build failed. Cannot get instance\n");
    } else if (Failed(hr = hwahost::wmi::GetMethodInParams(classObject, methodName, &inDefinition))) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "ERROR - WMI call build failed. Unable to get STOP/START method\n");
    } else if (Failed(hr = hwahost::wmi::SpawnInstance(inDefinition, &inParameters))) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "ERROR - WMI call build failed. InParams SpawnInstance failed\n");
    } else {
        static const u32 kValues[3] = {1, 1, 4};
        static const char16_t* const kNames[3] = {u"Type", u"Version", u"Size"};
        std::u16string parameters[3];
        // All three values are converted before the first one is put, and a failed conversion also
        // keeps the second loop from starting, because that loop tests hr.
        for (int i = 0; i < 3; i++) {
            hr = hwahost::wmi::VariantUi4ToBstr(kValues[i], &parameters[i]);
            if (Failed(hr)) {
                HwaMaskedDebugPrint(HWA_DEBUG_OS,
                                    "ERROR - WMI call build failed. Cannot create parameter %d\n", i);
                break;
            }
        }
        for (int i = 0; i < 3 && !Failed(hr); i++) {
            hr = hwahost::wmi::PutParam(inParameters, kNames[i], parameters[i], kCimUint32);
            if (Failed(hr)) {
                HwaMaskedDebugPrint(HWA_DEBUG_OS, "ERROR - WMI call build failed. Cannot put parameter %d\n",
                                    i);
            }
        }
        if (!Failed(hr)) {
            // The class above supplied only the method's parameter layout. The method itself runs
            // on the instance path, so it reaches this one adapter and not every adapter of the
            // class.
            hr = hwahost::wmi::ExecMethod(connection.Services, widePath, methodName, inParameters,
                                          &outParameters);
            if (Failed(hr)) {
                HwaMaskedDebugPrint(
                    HWA_DEBUG_OS,
                    "ERROR - Failed to %s device driver via WMI (Istance ID: \"%s\", Instance name: "
                    "\"%s\")\n",
                    stop ? "STOP" : "START", netCfgInstanceId, instanceName);
            } else {
                HwaMaskedDebugPrint(HWA_DEBUG_OS,
                                    "Device driver %s via WMI (Istance ID: \"%s\", Instance name: \"%s\")\n",
                                    stop ? "STOPED" : "STARTED", netCfgInstanceId, instanceName);
            }
            // The returned object is not read: the status rests on the result of the call alone.
            if (outParameters != hwahost::kNull) {
                hwahost::wmi::Release(outParameters);
            }
        }
    }
    if (inParameters != hwahost::kNull) {
        hwahost::wmi::Release(inParameters);
    }
    if (inDefinition != hwahost::kNull) {
        hwahost::wmi::Release(inDefinition);
    }
    if (classObject != hwahost::kNull) {
        hwahost::wmi::Release(classObject);
    }
    // Must follow the releases above, because it may shut COM down for this thread.
    _HwaWmiDisconnectNamespace(&connection);
    // Failures of the class, the parameters and the method all become HWA_IOCTL_FAILED; the debug
    // messages are what tells them apart.
    return Failed(hr) ? HWA_IOCTL_FAILED : HWA_SUCCESS;
}
