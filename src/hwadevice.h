// The records that name and describe a PCI function throughout the library.
#pragma once
#include "hwatypes.h"

#define HWA_DEVICE_SIGNATURE 0xA55A5AA5u
#define HWA_MAX_DEVICE_RESOURCES 6

#pragma pack(push, 1)

// Packed location word: bus 0-7, device 8-12, function 13-15, reserved 16-23, segment 24-31.
#define HWA_LOCATION_BUS(l) ((u32)(l)&0xFFu)
#define HWA_LOCATION_DEVICE(l) (((u32)(l) >> 8) & 0x1Fu)
#define HWA_LOCATION_FUNCTION(l) (((u32)(l) >> 13) & 0x7u)
#define HWA_LOCATION_SEGMENT(l) (((u32)(l) >> 24) & 0xFFu)
#define HWA_MAKE_LOCATION(seg, bus, dev, fn)                                                                 \
    ((((u32)(seg)&0xFFu) << 24) | (((u32)(fn)&0x7u) << 13) | (((u32)(dev)&0x1Fu) << 8) | ((u32)(bus)&0xFFu))

// The reserved fields of the location word (bits 16-21 and 22-23); the bus scans write them 0 and
// comparisons never look at them.
#define HWA_LOCATION_RESERVED_MASK 0x00FF0000u

struct HWA_DEVICE_LOCATION {
    u32 Location;
    char DeviceInstanceId[256]; // without the leading "PCI\"; empty in a bare location
    u32 Signature;              // HWA_DEVICE_SIGNATURE when enumeration produced the record
};
static_assert(sizeof(HWA_DEVICE_LOCATION) == 264, "the location record is 264 bytes on the wire");

// What a virtual-function location carries in its DeviceInstanceId area.
struct HWA_VIRTUAL_LOCATION_INFO {
    u32 Reserved;
    u32 ParentLocation; // packed location word of the parent physical function
    u16 VirtualKind;    // index of the family module that owns the virtual function (0 or 3)
    u8 IsVirtual;       // 1
    u8 VirtualIndex; // the VF's index under its parent (VF n: the n-th the parent's SR-IOV capability places)
};
static_assert(sizeof(HWA_VIRTUAL_LOCATION_INFO) <= sizeof(HWA_DEVICE_LOCATION::DeviceInstanceId),
              "a virtual-function location keeps its fields in the instance-id area");

struct HWA_DEVICE_RESOURCE {
    u32 Type; // 0 none, 1 I/O port range, 2 memory range
    u64 Address;
};
#define HWA_RESOURCE_NONE 0u
#define HWA_RESOURCE_IO 1u
#define HWA_RESOURCE_MEMORY 2u

struct HWA_DEVICE {
    u32 Signature;
    u16 VendorId;
    u16 DeviceId;
    u16 SubsystemId;
    u16 SubsystemVendorId;
    u8 RevisionId;
    u32 ClassCode;
    u8 SubClass;
    u32 ResourceCount;
    HWA_DEVICE_RESOURCE Resources[HWA_MAX_DEVICE_RESOURCES];
    u8 InterruptValid;
    u32 InterruptLine;
    u32 InterruptVector;
    u32 InterruptLevel;
    u32 InterruptAffinity;
    u32 Reserved1;
    u64 Reserved2;
    HWA_DEVICE_LOCATION Location;
    u8 OsResourcesAllocated;
};
static_assert(sizeof(HWA_DEVICE_RESOURCE) == 12, "a resource entry is packed");
static_assert(sizeof(HWA_DEVICE) == 388, "the device description is packed");

// Image of a PCI configuration header (callers hold 256 bytes; a header read fills 64).
struct PCI_DEVICE {
    u16 VendorId;          // 0x00
    u16 DeviceId;          // 0x02
    u16 Command;           // 0x04
    u16 Status;            // 0x06
    u8 RevisionId;         // 0x08
    u8 ProgIf;             // 0x09
    u8 SubClass;           // 0x0A
    u8 BaseClass;          // 0x0B
    u8 CacheLineSize;      // 0x0C
    u8 LatencyTimer;       // 0x0D
    u8 HeaderType;         // 0x0E
    u8 Bist;               // 0x0F
    u32 BaseAddresses[6];  // 0x10 - 0x27
    u32 CardBusCis;        // 0x28
    u16 SubsystemVendorId; // 0x2C
    u16 SubsystemId;       // 0x2E
    u32 ExpansionRom;      // 0x30
    u8 CapabilitiesPtr;    // 0x34
    u8 Reserved[7];        // 0x35 - 0x3B
    u8 InterruptLine;      // 0x3C
    u8 InterruptPin;       // 0x3D
    u8 MinGrant;           // 0x3E
    u8 MaxLatency;         // 0x3F
    u8 DeviceSpecific[192];
};
static_assert(sizeof(PCI_DEVICE) == 256, "a configuration header image is 256 bytes");

struct HWA_DEVICE_IDS {
    u16 VendorId;
    u16 DeviceId;
    u16 SubsystemVendorId;
    u16 SubsystemId;
    u8 RevisionId;
};

#pragma pack(pop)

// Locations compare by bus, device and function (and segment when asked), never the reserved bits.
inline bool HwaLocationsMatch(u32 a, u32 b, bool compareSegment) {
    const u32 mask = compareSegment ? 0xFF00FFFFu : 0x0000FFFFu;
    return (a & mask) == (b & mask);
}
