// Platform firmware tables: the ACPI MCFG (the memory-mapped configuration base that the extended
// configuration route needs), the ACPI RSDP/RSDT with the ASF table, the SMBIOS entry point and
// structure table, the PCI interrupt routing table ($PIR) and the iSCSI Boot Firmware Table (iBFT).
// The MCFG comes from the operating system; every other table is read from physical memory through
// the kernel driver (map, copy, unmap).
#pragma once
#include "hwadevice.h"
#include "hwatypes.h"

#pragma pack(push, 1)
// The SMBIOS 2.x entry point (31 bytes), as found in the BIOS area.
struct HWA_SMBIOS_ENTRY_POINT {
    u8 Anchor[4]; // "_SM_"
    u8 Checksum;
    u8 Length; // 0x1F
    u8 MajorVersion;
    u8 MinorVersion;
    u16 MaxStructureSize;
    u8 EntryPointRevision;
    u8 FormattedArea[5];
    u8 IntermediateAnchor[5]; // "_DMI_"
    u8 IntermediateChecksum;
    u16 StructureTableLength;  // 0x16
    u32 StructureTableAddress; // 0x18
    u16 NumberOfStructures;
    u8 BcdRevision;
};
#pragma pack(pop)
static_assert(sizeof(HWA_SMBIOS_ENTRY_POINT) == 31, "the SMBIOS entry point is 31 bytes");

// One configuration-space allocation of the MCFG: functions of Segment on buses StartBus..EndBus
// are at BaseAddress + ((Bus - StartBus) << 20 | Device << 15 | Function << 12).
struct HWA_MCFG_ALLOCATION {
    u64 BaseAddress;
    u16 Segment;
    u8 StartBus;
    u8 EndBus;
};
// Allocations kept from the MCFG (further ones are ignored).
#define HWA_MCFG_MAX_ALLOCATIONS 16u

// ---- MCFG ---------------------------------------------------------------------------------------
// The base address of the MCFG's first allocation (all 64 bits), 0 when the table cannot be had.
u64 _HwaGetMcfgBaseAddress(void);
// Reads the MCFG from the operating system: up to 'capacity' allocations and their number. 0 when
// the table is absent, shorter than one allocation, or holds none.
u32 _HwaReadMcfgAllocations(HWA_MCFG_ALLOCATION* allocations, u32 capacity);
// The ECAM address of the function: the allocation of its segment that covers its bus (the first
// one found is cached for the process). 0 and the address; 0xC86A1002 ("ACPI BIOS Table was not
// found") without an MCFG or when no allocation covers the function.
HWA_STATUS _HwaGetPciExpressBaseAddress(HWA_DEVICE_LOCATION* location, u64* address);
// Forgets the cached MCFG (for a host whose firmware changed, e.g. a test machine).
void _HwaClearMcfgCache(void);

// ---- ACPI ---------------------------------------------------------------------------------------
// 0 when both are there; 0xC86A1001 ("RSDP BIOS Table was not found") without an RSDP in the BIOS
// area; 0xC86A1002 without the table.
HWA_STATUS HwaIsMcfgTablePresent(void);
HWA_STATUS HwaIsAsfTablePresent(void);
// The physical address of the RSDP in [start, start + 0x20000), scanned in 16-byte steps; 0 when none.
u64 _HwaFindRsdp(u64 start);
// The physical address of the ASF table through the RSDP found from 'start' (0 when none), and its
// length through the pointer when given.
u64 _HwaFindAsfTable(u32* length, u64 start);

// ---- SMBIOS, $PIR, iBFT --------------------------------------------------------------------------
// Finds the SMBIOS entry point in 0xE0000..0xFFFFF and copies it to 'entryPoint' (1 for NULL);
// 0xC86A0003 without one. Without buffer and length: 0. A buffer without a length: 1. A length
// smaller than the structure table, or no buffer: the table length and 0xC86A0002. Otherwise the
// structure table is copied, its length stored, 0.
HWA_STATUS HwaGetSmbiosTable(HWA_SMBIOS_ENTRY_POINT* entryPoint, void* buffer, u32* length);
// Finds the interrupt routing table in 0xE0000..0xFFFFF (0xC86A0003 without one). Without a
// length: 1. A length smaller than the table: its size and 0xC86A0002. With a buffer: the size,
// the whole table, 0. A length but no buffer: the size, 1.
HWA_STATUS HwaGetPirTable(void* buffer, u32* length);
// Physical address of an iBFT of the library's maker in 0xA0000..0xFFFFF, 0 when none.
u64 _HwaFindIbft(void);
// Whether the iBFT names the function of the packed location word (bus, device, function; segment
// ignored) as NIC 1 or NIC 2.
BOOLEAN HwaIsIscsiBootAdapter(u32* location);
