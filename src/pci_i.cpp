// The capability walk over a header image and the brute-force bus scan through the configuration
// ports. The scan probes function 0 of every bus and device slot (8192 probes) and the other
// functions of multi-function devices; a function is absent when its dword 0 reads all ones.
#include "pci_i.h"

#include <cstring>

#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwbus_i.h"

namespace {

// Upper limit on whole-bus passes; a pass that finds a device ends the retries.
constexpr u32 kScanAttempts = 5;

// A bare location: bus, device and function set, reserved bits and segment 0; the instance id and
// signature are left as the caller's record holds them.
void MakeBareLocation(HWA_DEVICE_LOCATION* location, u32 bus, u32 device, u32 function) {
    location->Location = HWA_MAKE_LOCATION(0, bus, device, function);
}

bool FunctionPresent(u32 bus, u32 device, u32 function) {
    HWA_DEVICE_LOCATION probe;
    // MakeBareLocation sets only the location word, so the other fields must be cleared
    // beforehand.
    std::memset(&probe, 0, sizeof(probe));
    MakeBareLocation(&probe, bus, device, function);
    // Preset to the "absent" value, so a read that stores nothing counts as no function.
    u32 id = 0xFFFFFFFFu;
    (void)_HwaReadPciConfigDwordIo(&probe, HWA_PCI_DWORD(HWA_PCI_VENDOR_ID), &id);
    return id != 0xFFFFFFFFu;
}

bool MultiFunction(u32 bus, u32 device) {
    HWA_DEVICE_LOCATION probe;
    std::memset(&probe, 0, sizeof(probe));
    MakeBareLocation(&probe, bus, device, 0);
    // Preset to zero, so a read that stores nothing makes the device single-function and the walk
    // skips its other functions.
    u32 dword = 0;
    (void)_HwaReadPciConfigDwordIo(&probe, HWA_PCI_DWORD(HWA_PCI_HEADER_TYPE), &dword);
    return ((dword >> HWA_PCI_BYTE_SHIFT(HWA_PCI_HEADER_TYPE)) & HWA_PCI_HEADER_TYPE_MULTI_FUNCTION) != 0;
}

} // namespace

// Visits bus, device and function in ascending order and returns how many are present. With a NULL
// list it only counts and ignores the capacity. The two probes are parameters, so the walk itself
// touches no hardware.
u16 _HwaWalkPciFunctions(HWA_DEVICE_LOCATION* locations, u16 capacity, bool (*present)(u32, u32, u32),
                         bool (*multiFunction)(u32, u32)) {
    u16 found = 0;
    for (u32 bus = 0; bus < 256; bus++) {
        for (u32 device = 0; device < 32; device++) {
            for (u32 function = 0; function < 8; function++) {
                // Checked before the probe, so nothing is written past the list. A full list ends
                // the walk early, and the return value then equals the capacity, not the number of
                // functions on the bus.
                if (locations != NULL && found >= capacity) {
                    return found;
                }
                if (!present(bus, device, function)) {
                    // PCI requires function 0 on each device, so its absence means an empty slot.
                    // Higher functions may have gaps, so a missing one only moves on to the next.
                    if (function == 0) {
                        break;
                    }
                    continue;
                }
                if (locations != NULL) {
                    MakeBareLocation(&locations[found], bus, device, function);
                }
                found++;
                // A single-function device may answer at the other function numbers too, and would
                // then be listed up to eight times.
                if (function == 0 && !multiFunction(bus, device)) {
                    break;
                }
            }
        }
    }
    return found;
}

// ---- capability walk -----------------------------------------------------------------------------

u8* _HwaFindPciCapabilityInHeader(void* header, u8 capabilityId, u32* offset) {
    // The image must cover the full 256 bytes of configuration space, since the list pointers can
    // lead anywhere in it.
    if (header == NULL || capabilityId == 0) {
        return NULL;
    }
    u8* image = static_cast<u8*>(header);
    // Put together from bytes in little-endian order, so the image needs no particular alignment.
    const u16 status = (u16)(image[HWA_PCI_STATUS] | (image[HWA_PCI_STATUS + 1] << 8));
    if ((status & HWA_PCI_STATUS_CAP_LIST) == 0) {
        return NULL;
    }
    u32 pointer = image[HWA_PCI_CAPABILITY_LIST];
    // A pointer of 0 ends the list, and 0xFF, as read from an absent device, is treated the same
    // way. The step limit ends the walk if the list loops back on itself.
    for (u32 step = 0; step < HWA_PCI_MAX_CAPABILITIES && pointer != 0 && pointer != 0xFF; step++) {
        if (image[pointer + HWA_PCI_CAP_LIST_ID] == capabilityId) {
            if (offset != NULL) {
                *offset = pointer;
            }
            return image + pointer;
        }
        // The mask keeps the index within the 256-byte image.
        pointer = image[(pointer + HWA_PCI_CAP_LIST_NEXT) & 0xFF];
    }
    return NULL;
}

u8* HwaFindPciCapability(void* header, u8 capabilityId, u32* offset) {
    return _HwaFindPciCapabilityInHeader(header, capabilityId, offset);
}

BOOLEAN HwaHasPciCapability(HWA_DEVICE_LOCATION* location, u8 capabilityId, u32* offset) {
    if (location == NULL) {
        return FALSE;
    }
    HWA_DEVICE_LOCATION copy;
    std::memset(&copy, 0, sizeof(copy));
    // For an enumerated location only the location word is carried over and the other fields stay
    // zero; otherwise the whole record is copied. Either way the read works on the copy.
    if (HwaIsEnumeratedLocation(location)) {
        copy.Location = location->Location;
    } else {
        copy = *location;
    }
    u32 header[HWA_PCI_CONFIG_SPACE_DWORDS];
    if (HwaReadPciConfigSpace(&copy, header, HWA_PCI_CONFIG_SPACE_DWORDS) != HWA_SUCCESS) {
        // A failed read gives the same answer as a missing capability, and the offset is left
        // untouched in both cases.
        return FALSE;
    }
    return HwaFindPciCapability(header, capabilityId, offset) != NULL ? TRUE : FALSE;
}

BOOLEAN HwaIsPciXCapable(HWA_DEVICE_LOCATION* location) {
    return HwaHasPciCapability(location, HWA_PCI_CAPABILITY_PCIX, NULL);
}

// ---- bus scan ------------------------------------------------------------------------------------

u16 _HwaCountPciFunctions(void) {
    return _HwaWalkPciFunctions(NULL, 0, FunctionPresent, MultiFunction);
}

u16 _HwaFillPciFunctionList(HWA_DEVICE_LOCATION* locations, u16 capacity) {
    return _HwaWalkPciFunctions(locations, capacity, FunctionPresent, MultiFunction);
}

// Repeats a pass until it finds something. On entry count holds the list's capacity, on return the
// number found or stored; it is required even when the list is NULL.
HWA_STATUS _HwaScanBusWithRetries(HWA_DEVICE_LOCATION* locations, u32* count, u16 (*countPass)(void),
                                  u16 (*fillPass)(HWA_DEVICE_LOCATION*, u16)) {
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Only the low 16 bits count: 0x10005 is taken as a capacity of 5.
    const u16 capacity = (u16)(*count & 0xFFFFu);
    u16 found = 0;
    for (u32 attempt = 0; attempt < kScanAttempts; attempt++) {
        found = locations == NULL ? countPass() : fillPass(locations, capacity);
        if (found != 0) {
            break;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Reattempting scan of PCI bus - no devices were located.\n");
    }
    *count = found;
    // A NULL list is a size query: count is valid although the status says there is not enough
    // space. With a list the result is success even if nothing was found.
    return locations == NULL ? HWA_NOT_ENOUGH_SPACE : HWA_SUCCESS;
}

HWA_STATUS HwaScanPciBus(HWA_DEVICE_LOCATION* locations, u32* count) {
    return _HwaScanBusWithRetries(locations, count, _HwaCountPciFunctions, _HwaFillPciFunctionList);
}

// Sizes the list with one scan, fills it with a second, and takes the largest function number in
// the same slot. A result of 0 with success can also mean that the slot was not found.
HWA_STATUS HwaGetHighestFunctionNumber(u32* location, u32* highestFunction) {
    if (location == NULL || highestFunction == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *highestFunction = 0;
    u32 count = 0;
    (void)HwaScanPciBus(NULL, &count);
    if (count == 0) {
        return HWA_SUCCESS;
    }
    HWA_DEVICE_LOCATION* list = static_cast<HWA_DEVICE_LOCATION*>(
        HwaAllocateMemory((u32)(count * sizeof(HWA_DEVICE_LOCATION)), __FILE__, __LINE__));
    if (list == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    (void)HwaScanPciBus(list, &count);
    // The scan builds its locations with segment 0, so a location in another segment matches
    // nothing and the result stays 0.
    const u32 wanted = *location;
    // The second scan has updated count, so only entries it actually filled are read.
    for (u32 i = 0; i < count; i++) {
        const u32 l = list[i].Location;
        if (HWA_LOCATION_SEGMENT(l) == HWA_LOCATION_SEGMENT(wanted) &&
            HWA_LOCATION_BUS(l) == HWA_LOCATION_BUS(wanted) &&
            HWA_LOCATION_DEVICE(l) == HWA_LOCATION_DEVICE(wanted) &&
            HWA_LOCATION_FUNCTION(l) > *highestFunction) {
            *highestFunction = HWA_LOCATION_FUNCTION(l);
        }
    }
    HwaFreeMemory(list, __FILE__, __LINE__);
    return HWA_SUCCESS;
}
