// PCI device descriptions and device-record helpers.
//
// This build describes a function from its configuration header; the registry's copy of its
// resources and the operating system's enumeration arrive with device enumeration. Until then a
// bare location cannot be resolved to an enumerated one.
#include "winhwbus_i.h"

#include <cstring>

#include "hwastatus.h"
#include "hwamodule.h"
#include "hwbus_i.h"

namespace {

constexpr HWA_STATUS kNotAValidPciSlot = 0xC86A4006u;

u16 HeaderWord(const u32* dwords, u32 byteOffset) {
    return (u16)(dwords[byteOffset / 4] >> ((byteOffset % 4) * 8));
}
u8 HeaderByte(const u32* dwords, u32 byteOffset) {
    return (u8)(dwords[byteOffset / 4] >> ((byteOffset % 4) * 8));
}

void PutWord(PCI_DEVICE* header, u32 offset, u16 value) {
    std::memcpy(reinterpret_cast<u8*>(header) + offset, &value, 2);
}
void PutDword(PCI_DEVICE* header, u32 offset, u32 value) {
    std::memcpy(reinterpret_cast<u8*>(header) + offset, &value, 4);
}

} // namespace

BOOLEAN HwaIsHwaDevice(void* record) {
    if (record == NULL) {
        return FALSE;
    }
    u32 first;
    std::memcpy(&first, record, sizeof(first));
    return first == HWA_DEVICE_SIGNATURE ? TRUE : FALSE;
}

BOOLEAN HwaIsEnumeratedLocation(HWA_DEVICE_LOCATION* location) {
    return (location != NULL && location->Signature == HWA_DEVICE_SIGNATURE) ? TRUE : FALSE;
}

HWA_STATUS HwaGetDeviceInformation(HWA_DEVICE_LOCATION* location, HWA_DEVICE* device) {
    if (device == NULL || location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (HwaIsEnumeratedLocation(location)) {
        HWA_VIRTUAL_LOCATION_INFO info;
        std::memcpy(&info, location->DeviceInstanceId, sizeof(info));
        if (info.IsVirtual == 1) {
            if (info.VirtualKind != 0 && info.VirtualKind != 3) {
                return HWA_PARAMETER_INVALID;
            }
            const HWA_MODULE_INTERFACE* module = _HwaGetModuleInterface(info.VirtualKind);
            if (module == NULL || module->GetVirtualDeviceInformation == NULL) {
                return HWA_PARAMETER_INVALID;
            }
            return module->GetVirtualDeviceInformation(*location, device);
        }
    }
    return _HwaFillDeviceStructureFromConfigSpace(location, device);
}

HWA_STATUS _HwaFillDeviceStructureFromConfigSpace(HWA_DEVICE_LOCATION* location, HWA_DEVICE* device) {
    u32 header[16];
    HWA_STATUS status = HwaReadPciConfigSpace(location, header, 16);
    if (status != HWA_SUCCESS) {
        return status;
    }
    std::memset(device, 0, sizeof(*device));
    device->Signature = HWA_DEVICE_SIGNATURE;
    device->ClassCode = HeaderByte(header, 0x0B);
    device->SubClass = HeaderByte(header, 0x0A);
    device->Location = *location;
    device->DeviceId = HeaderWord(header, 0x02);
    device->VendorId = HeaderWord(header, 0x00);
    device->RevisionId = HeaderByte(header, 0x08);
    device->InterruptValid = 1;
    device->InterruptLine = HeaderByte(header, 0x3C);
    device->SubsystemId = HeaderWord(header, 0x2E);
    device->SubsystemVendorId = HeaderWord(header, 0x2C);
    device->ResourceCount = 0;

    for (u32 i = 0; i < 6; i++) {
        const u32 value = header[4 + i];
        HWA_DEVICE_RESOURCE resource = {HWA_RESOURCE_NONE, 0};
        if (value == 0) {
            if (i != 0) {
                continue;
            }
            resource.Type = HWA_RESOURCE_MEMORY; // register 0 always counts, even when empty
        } else if ((value & 1u) != 0) {
            resource.Type = HWA_RESOURCE_IO;
            resource.Address = value & ~0xFull;
        } else if (((value >> 1) & 3u) == 2u) {
            if (i == 5) {
                continue; // a 64-bit pair cannot start at the last register
            }
            resource.Type = HWA_RESOURCE_MEMORY;
            resource.Address = ((u64)header[4 + i + 1] << 32) | (value & ~0xFull);
            i++;
        } else {
            resource.Type = HWA_RESOURCE_MEMORY;
            resource.Address = value & ~0xFull;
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
    bool wide = false;
    for (u32 i = 0; i < count; i++) {
        if (device->Resources[i].Type != HWA_RESOURCE_NONE && device->Resources[i].Address > 0xFFFFFFFFull) {
            wide = true;
        }
    }

    u16 command = 0x0004; // bus master
    u32 bar = 0;
    for (u32 entry = 0; entry < HWA_MAX_DEVICE_RESOURCES && bar < 6; entry++, bar++) {
        const HWA_DEVICE_RESOURCE& resource = device->Resources[entry];
        const u32 offset = 0x10 + bar * 4;
        if (resource.Type == HWA_RESOURCE_MEMORY) {
            command |= 0x0002;
            if (wide) {
                if (bar + 1 >= 6) {
                    break;
                }
                PutDword(header, offset, (u32)resource.Address | 0x4u);
                PutDword(header, offset + 4, (u32)(resource.Address >> 32));
                bar++;
            } else {
                PutDword(header, offset, (u32)resource.Address);
            }
        } else if (resource.Type == HWA_RESOURCE_IO) {
            command |= 0x0001;
            PutDword(header, offset, (u32)resource.Address | 0x1u);
            if (wide && bar + 1 < 6) {
                PutDword(header, offset + 4, 0);
                bar++;
            }
        }
    }
    PutWord(header, 0x04, command);
    return HWA_SUCCESS;
}

HWA_STATUS HwaResolveDeviceLocation(HWA_DEVICE_LOCATION* location, HWA_DEVICE_LOCATION* resolved) {
    (void)location;
    (void)resolved;
    // No enumerated location is known in this build.
    return kNotAValidPciSlot;
}

HWA_STATUS HwaFindDeviceLocationByPciDevice(PCI_DEVICE* device, HWA_DEVICE_LOCATION* location) {
    if (device == NULL || location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // No enumerated location is known in this build.
    return kNotAValidPciSlot;
}

u64 HwaGetDeviceResourceAddress(HWA_DEVICE* device, u32 index, u32 type) {
    if (device == NULL || !HwaIsHwaDevice(device)) {
        return 0;
    }
    const u32 count =
        device->ResourceCount < HWA_MAX_DEVICE_RESOURCES ? device->ResourceCount : HWA_MAX_DEVICE_RESOURCES;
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
