// Platform firmware tables. The MCFG is asked from the operating system once per process and then
// served from a cache; every other lookup scans physical memory afresh through the kernel driver
// (map, copy, unmap). Tables are firmware data, not trusted: lengths are checked against what was
// read and mapped before anything is copied.
#include "hwabios.h"

#include <cstring>
#include <mutex>

#include "hwadebug.h"
#include "hwahost/host.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "winlibraryos_i.h"

namespace {

constexpr u32 kProviderAcpi = 0x41435049u; // 'ACPI'
// The two ids are written in opposite byte order: here the first letter is the lowest byte, as the
// signature lies in memory, while the provider id above has its first letter in the highest byte.
constexpr u32 kTableMcfg = 0x4746434Du;    // 'MCFG'
// The 36-byte ACPI header and 8 reserved bytes come before the first allocation.
constexpr u32 kMcfgAllocationsOffset = 44;
constexpr u32 kMcfgAllocationSize = 16;

// Start and length together end exactly at 1 MiB: 0xE0000 + 0x20000 = 0x100000.
constexpr u64 kBiosAreaStart = 0xE0000;
constexpr u32 kBiosAreaLength = 0x20000;
constexpr u32 kRsdpScanLength = 0x20000;
constexpr u32 kAcpiHeaderLength = 36;
// The largest RSDT accepted: a length below the header or beyond this is not an RSDT.
constexpr u32 kMaxRsdtLength = 0x10000;
// This and the next signature are compared with Get32 results, so their letters stand in
// little-endian order, the first one in the lowest byte.
constexpr u32 kSmbiosAnchor = 0x5F4D535Fu; // "_SM_"
constexpr u32 kPirSignature = 0x52495024u; // "$PIR"
constexpr u32 kPirHeaderLength = 32;

constexpr u64 kIbftScanStart = 0xA0000;
constexpr u64 kIbftScanEnd = 0x100000;
// The whole scan range, 0xA0000 to 0x100000, in one piece; _HwaFindIbft halves it when that much
// cannot be mapped.
constexpr u32 kIbftFirstChunk = 0x60000;
constexpr u32 kIbftBytes = 470;
// Consecutive chunks overlap by this much (kIbftBytes rounded up to the 16-byte scan step), so a
// table at the end of one chunk is found at the start of the next.
constexpr u32 kIbftChunkOverlap = 480;
constexpr u32 kIbftOemIdOffset = 10;
// Both NIC offsets count from the start of the table and point straight at the 16-bit
// bus/device/function word.
constexpr u32 kIbftNic1Offset = 248;
constexpr u32 kIbftNic2Offset = 408;
// The maker's name in capitals, cut to the five characters of the OEM id field.
constexpr char kIbftOemId[] = "ORVAN";

// Copying instead of casting lets the pointer have any alignment, which fields inside firmware
// tables need. The bytes are taken in the host's order.
u32 Get32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
u16 Get16(const u8* p) {
    u16 v;
    std::memcpy(&v, p, 2);
    return v;
}
u64 Get64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}

// A mapping of 'length' bytes at a physical address, undone when it goes out of scope. A mapping
// the driver granted shorter than asked counts as failed.
class PhysicalMapping {
  public:
    PhysicalMapping(u64 physical, u32 length) : physical_(physical), granted_(length) {
        // granted_ goes in as the length wanted and comes back as the length mapped, which is also
        // the length that has to be unmapped.
        status_ = HwaMmapAddress(&address_, physical, &granted_);
        if (status_ == HWA_SUCCESS && granted_ < length) {
            (void)HwaUnmapAddress(address_, physical_, granted_);
            // The short mapping has just been undone here, and the failure status keeps the
            // destructor from undoing it a second time.
            status_ = HWA_PARAMETER_INVALID;
        }
    }
    ~PhysicalMapping() {
        if (status_ == HWA_SUCCESS) {
            (void)HwaUnmapAddress(address_, physical_, granted_);
        }
    }
    // A copy would unmap the same address twice.
    PhysicalMapping(const PhysicalMapping&) = delete;
    PhysicalMapping& operator=(const PhysicalMapping&) = delete;

    HWA_STATUS status() const { return status_; }
    // Copies 'length' bytes from 'offset' of the mapping.
    void CopyOut(void* destination, u32 offset, u32 length) {
        // No bounds are checked here: the caller must have seen a successful status and must keep
        // offset plus length within the length it asked for.
        HwaKtoUMemcpy(destination, static_cast<u8*>(address_) + offset, length);
    }

  private:
    u64 physical_;
    u32 granted_;
    void* address_ = NULL;
    HWA_STATUS status_;
};

// The mapping lasts only for this call. When it fails, the destination is left untouched, so
// callers that go on after a failure rely on what they put there beforehand.
HWA_STATUS ReadPhysical(u64 physical, void* destination, u32 length) {
    PhysicalMapping mapping(physical, length);
    if (mapping.status() != HWA_SUCCESS) {
        return mapping.status();
    }
    mapping.CopyOut(destination, 0, length);
    return HWA_SUCCESS;
}

// ---- the MCFG cache --------------------------------------------------------------------------------

struct McfgCache {
    // Guards every field below; both functions that use the cache hold it for their whole run.
    std::mutex lock;
    // TRUE only while count is at least 1, because an empty read is never marked as found.
    BOOLEAN found = FALSE;
    u32 count = 0;
    HWA_MCFG_ALLOCATION allocations[HWA_MCFG_MAX_ALLOCATIONS] = {};
};

McfgCache& Cache() {
    // Built on the first call, and the language makes that first construction safe between
    // threads.
    static McfgCache cache;
    return cache;
}

// The allocation of the location's segment that covers its bus, or NULL.
const HWA_MCFG_ALLOCATION* CoveringAllocation(const McfgCache& cache, u32 location) {
    for (u32 i = 0; i < cache.count; i++) {
        const HWA_MCFG_ALLOCATION& a = cache.allocations[i];
        // Both bus limits are inclusive, so an allocation for buses 0 to 127 covers bus 127 but
        // not 128. If entries overlap, the first in table order wins.
        if (a.Segment == HWA_LOCATION_SEGMENT(location) && HWA_LOCATION_BUS(location) >= a.StartBus &&
            HWA_LOCATION_BUS(location) <= a.EndBus) {
            return &a;
        }
    }
    return NULL;
}

// ---- ACPI ------------------------------------------------------------------------------------------

// The ASF table through the RSDT that the RSDP names. *rsdtValid tells whether an RSDT was there.
u64 FindAsfThroughRsdp(u64 rsdp, bool* rsdtValid) {
    *rsdtValid = false;
    HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Rsdp entry found in SMBIOS table, address 0x%x!!\n", (unsigned)rsdp);
    u32 rsdt = 0;
    // Offset 16 of the RSDP holds the 32-bit physical address of the RSDT.
    if (ReadPhysical(rsdp + 16, &rsdt, 4) != HWA_SUCCESS) {
        return 0;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_PCI, "the physical addres for RSD table is 0x%x\n", rsdt);
    u8 header[kAcpiHeaderLength];
    if (ReadPhysical(rsdt, header, kAcpiHeaderLength) != HWA_SUCCESS || std::memcmp(header, "RSDT", 4) != 0) {
        return 0;
    }
    const u32 length = Get32(header + 4);
    // Checked before the length is used: a smaller value would wrap the subtraction below, and a
    // huge one would size the allocation and the mapping.
    if (length < kAcpiHeaderLength || length > kMaxRsdtLength) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "RSDT length of %u bytes not valid.\n", length);
        return 0;
    }
    *rsdtValid = true;
    // Each entry is a 32-bit physical address. A length of 76 gives (76 - 36) / 4 = 10 entries; 78
    // gives 10 as well, and the two odd bytes are left out of tableLength.
    const u32 entries = (length - kAcpiHeaderLength) / 4;
    HwaMaskedDebugPrint(HWA_DEBUG_PCI, "max entries 0x%x\n", entries);
    const u32 tableLength = kAcpiHeaderLength + 4 * entries;
    u8* table = static_cast<u8*>(HwaAllocateMemory(tableLength, __FILE__, __LINE__));
    if (table == NULL) {
        return 0;
    }
    u64 found = 0;
    if (ReadPhysical(rsdt, table, tableLength) == HWA_SUCCESS) {
        for (u32 i = 0; i < entries; i++) {
            const u32 entry = Get32(table + kAcpiHeaderLength + 4 * i);
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "The physical address of Entry no. %d is %08x\n", (int)i,
                                entry);
            u8 signature[4] = {0, 0, 0, 0};
            // An entry that cannot be read or has a blank signature is passed over, so one bad
            // pointer does not hide a table listed after it.
            if (ReadPhysical(entry, signature, 4) != HWA_SUCCESS || Get32(signature) == 0) {
                continue;
            }
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Some signature found\n");
            if (std::memcmp(signature, "ASF!", 4) == 0) {
                found = entry;
                break;
            }
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "ASF signature doesnt match.\n");
        }
    }
    HwaFreeMemory(table, __FILE__, __LINE__);
    return found;
}

// The ASF table from an RSDP already found (0 for none); one more try through the operating
// system's RSDP when the first has no valid RSDT.
u64 FindAsfTable(u64 rsdp) {
    bool rsdtValid = false;
    u64 table = rsdp != 0 ? FindAsfThroughRsdp(rsdp, &rsdtValid) : 0;
    // A valid RSDT that lists no ASF table ends the search with 0; the operating system's RSDP is
    // not asked in that case.
    if (rsdp == 0 || !rsdtValid) {
        const u64 osRsdp = _HwaGetOsRsdpAddress();
        if (osRsdp != 0) {
            table = FindAsfThroughRsdp(osRsdp, &rsdtValid);
        }
    }
    return table;
}

// ---- BIOS-area window ------------------------------------------------------------------------------

// Copies the BIOS area 0xE0000..0xFFFFF into 'window' (kBiosAreaLength bytes) through one mapping.
HWA_STATUS ReadBiosArea(u8* window) {
    return ReadPhysical(kBiosAreaStart, window, kBiosAreaLength);
}

} // namespace

// ---- MCFG ------------------------------------------------------------------------------------------

u32 _HwaReadMcfgAllocations(HWA_MCFG_ALLOCATION* allocations, u32 capacity) {
    // The call without a buffer asks only for the size; 0 means there is no table to read.
    const u32 size = hwahost::GetSystemFirmwareTable(kProviderAcpi, kTableMcfg, NULL, 0);
    if (size == 0) {
        return 0;
    }
    u8* table = static_cast<u8*>(HwaAllocateMemory(size, __FILE__, __LINE__));
    if (table == NULL) {
        return 0;
    }
    u32 count = 0;
    const u32 read = hwahost::GetSystemFirmwareTable(kProviderAcpi, kTableMcfg, table, size);
    // A result above the size asked for cannot have fitted the buffer, so nothing is parsed from
    // it.
    if (read != 0 && read <= size) {
        // The table ends where both its own length and what was read end.
        u32 length = read;
        if (read >= 8 && Get32(table + 4) < length) {
            length = Get32(table + 4);
        }
        // Only whole entries count: a length of 60 holds one (44 + 16), 75 still one and 76 two.
        // The capacity also ends the loop, so a caller that wants just the first entry passes 1.
        for (u32 at = kMcfgAllocationsOffset; at + kMcfgAllocationSize <= length && count < capacity;
             at += kMcfgAllocationSize) {
            allocations[count].BaseAddress = Get64(table + at);
            allocations[count].Segment = Get16(table + at + 8);
            allocations[count].StartBus = table[at + 10];
            allocations[count].EndBus = table[at + 11];
            count++;
        }
    }
    HwaFreeMemory(table, __FILE__, __LINE__);
    return count;
}

// Reads the table afresh and neither uses nor fills the cache.
u64 _HwaGetMcfgBaseAddress(void) {
    HWA_MCFG_ALLOCATION first;
    return _HwaReadMcfgAllocations(&first, 1) == 1 ? first.BaseAddress : 0;
}

HWA_STATUS _HwaGetPciExpressBaseAddress(HWA_DEVICE_LOCATION* location, u64* address) {
    if (location == NULL || address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    McfgCache& cache = Cache();
    // Held across the firmware query too, so threads that arrive during the first lookup wait for
    // it and then use its result.
    std::lock_guard<std::mutex> guard(cache.lock);
    const u32 l = location->Location;
    const bool wasCached = cache.found != FALSE;
    if (!wasCached) {
        // A read that finds nothing leaves found FALSE, so the next call asks the operating system
        // again.
        cache.count = _HwaReadMcfgAllocations(cache.allocations, HWA_MCFG_MAX_ALLOCATIONS);
        if (cache.count == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Mcfg ACPI table not found\n");
            return HWA_ACPI_TABLE_NOT_FOUND;
        }
        cache.found = TRUE;
    }
    const HWA_MCFG_ALLOCATION* a = CoveringAllocation(cache, l);
    // Entry 0 exists, as count is not 0 by this point. It serves the message only; without a
    // covering allocation the call fails below and *address is not written.
    const u64 shownBase = a != NULL ? a->BaseAddress : cache.allocations[0].BaseAddress;
    HwaMaskedDebugPrint(HWA_DEBUG_PCI,
                        wasCached ? "Mcfg ACPI table Base Address was already found = %llX\n"
                                  : "Mcfg ACPI table Base Address = %llX\n",
                        (unsigned long long)shownBase);
    if (a == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "No Mcfg allocation covers segment %u, bus %u\n",
                            HWA_LOCATION_SEGMENT(l), HWA_LOCATION_BUS(l));
        return HWA_ACPI_TABLE_NOT_FOUND;
    }
    // An allocation's base is where bus 0 of its segment would lie, also when its first bus is
    // another: bus b is b MiB above it.
    *address = a->BaseAddress + ((u64)HWA_LOCATION_BUS(l) << 20 | (u64)HWA_LOCATION_DEVICE(l) << 15 |
                                 (u64)HWA_LOCATION_FUNCTION(l) << 12);
    // With a base of 0xE0000000, bus 2, device 3 and function 1 add 0x200000, 0x18000 and 0x1000,
    // giving 0xE0219000.
    HwaMaskedDebugPrint(HWA_DEBUG_PCI, "PCI-E Base Address for current adapter = %llX\n",
                        (unsigned long long)*address);
    return HWA_SUCCESS;
}

void _HwaClearMcfgCache(void) {
    McfgCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    // The old entries stay in the array, but a count of 0 hides them and the next lookup
    // overwrites them from a fresh read.
    cache.found = FALSE;
    cache.count = 0;
}

// ---- ACPI ------------------------------------------------------------------------------------------

u64 _HwaFindRsdp(u64 start) {
    // The signature lies on a 16-byte boundary, so start must be a multiple of 16. Each step makes
    // its own 8-byte mapping, up to 8192 of them, and an address that cannot be mapped is simply
    // passed over.
    for (u64 at = start; at < start + kRsdpScanLength; at += 16) {
        char signature[8];
        if (ReadPhysical(at, signature, sizeof(signature)) == HWA_SUCCESS &&
            std::memcmp(signature, "RSD PTR ", 8) == 0) {
            return at;
        }
    }
    return 0;
}

u64 _HwaFindAsfTable(u32* length, u64 start) {
    const u64 table = FindAsfTable(_HwaFindRsdp(start));
    if (table != 0 && length != NULL) {
        u32 tableLength = 0;
        // *length is written only when a table was found and its length field could be read;
        // otherwise it keeps the caller's value, so set it before the call.
        if (ReadPhysical(table + 4, &tableLength, 4) == HWA_SUCCESS) {
            *length = tableLength;
        }
    }
    return table;
}

HWA_STATUS HwaIsMcfgTablePresent(void) {
    // The RSDP must turn up in the BIOS area first, even though the MCFG itself then comes from
    // the operating system.
    if (_HwaFindRsdp(kBiosAreaStart) == 0) {
        return HWA_RSDP_TABLE_NOT_FOUND;
    }
    HWA_MCFG_ALLOCATION first;
    return _HwaReadMcfgAllocations(&first, 1) != 0 ? HWA_SUCCESS : HWA_ACPI_TABLE_NOT_FOUND;
}

HWA_STATUS HwaIsAsfTablePresent(void) {
    const u64 rsdp = _HwaFindRsdp(kBiosAreaStart);
    // Unlike _HwaFindAsfTable, this stops when the BIOS area holds no RSDP; the operating system's
    // one is tried only if the RSDP found leads to no valid RSDT.
    if (rsdp == 0) {
        return HWA_RSDP_TABLE_NOT_FOUND;
    }
    return FindAsfTable(rsdp) != 0 ? HWA_SUCCESS : HWA_ACPI_TABLE_NOT_FOUND;
}

// ---- SMBIOS ----------------------------------------------------------------------------------------

HWA_STATUS HwaGetSmbiosTable(HWA_SMBIOS_ENTRY_POINT* entryPoint, void* buffer, u32* length) {
    u8* window = static_cast<u8*>(HwaAllocateMemory(kBiosAreaLength, __FILE__, __LINE__));
    if (window == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    HWA_STATUS status = ReadBiosArea(window);
    u64 anchor = 0;
    if (status == HWA_SUCCESS) {
        for (u32 at = 0; at + 4 <= kBiosAreaLength; at += 16) {
            if (Get32(window + at) == kSmbiosAnchor) {
                anchor = kBiosAreaStart + at;
                break;
            }
        }
    }
    // Freed before the status is looked at, so none of the returns below has anything to release.
    HwaFreeMemory(window, __FILE__, __LINE__);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (anchor == 0) {
        return HWA_NOT_IMPLEMENTED;
    }
    // Tested after the search, so a machine without the anchor answers HWA_NOT_IMPLEMENTED even
    // when entryPoint is NULL.
    if (entryPoint == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    status = ReadPhysical(anchor, entryPoint, sizeof(*entryPoint));
    if (status != HWA_SUCCESS) {
        return status;
    }
    // With neither buffer nor length the caller wants just the entry point, which is filled by
    // now.
    if (buffer == NULL && length == NULL) {
        return HWA_SUCCESS;
    }
    if (length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 tableLength = entryPoint->StructureTableLength;
    // This is also how the size is asked for: a NULL buffer with a length pointer gets the needed
    // size and HWA_NOT_ENOUGH_SPACE, whatever *length held.
    if (*length < tableLength || buffer == NULL) {
        *length = tableLength;
        return HWA_NOT_ENOUGH_SPACE;
    }
    // An empty table is answered here, so no mapping of zero bytes is attempted.
    if (tableLength == 0) {
        *length = 0;
        return HWA_SUCCESS;
    }
    status = ReadPhysical(entryPoint->StructureTableAddress, buffer, tableLength);
    if (status != HWA_SUCCESS) {
        return status;
    }
    *length = tableLength;
    return HWA_SUCCESS;
}

// ---- interrupt routing table -----------------------------------------------------------------------

HWA_STATUS HwaGetPirTable(void* buffer, u32* length) {
    u8* header = static_cast<u8*>(HwaAllocateMemory(kPirHeaderLength, __FILE__, __LINE__));
    if (header == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    u8* window = static_cast<u8*>(HwaAllocateMemory(kBiosAreaLength, __FILE__, __LINE__));
    if (window == NULL) {
        HwaFreeMemory(header, __FILE__, __LINE__);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    HWA_STATUS status = ReadBiosArea(window);
    if (status == HWA_SUCCESS) {
        // The area's length stands for "not found", since no offset in the loop reaches it.
        u32 found = kBiosAreaLength;
        for (u32 at = 0; at + kPirHeaderLength <= kBiosAreaLength; at += 16) {
            if (Get32(window + at) != kPirSignature) {
                continue;
            }
            const u32 size = Get16(window + at + 6);
            // A table must hold at least one 16-byte slot entry after its header and lie inside
            // the BIOS area.
            if (size <= kPirHeaderLength || (size % 16) != 0 || size > kBiosAreaLength - at) {
                HwaMaskedDebugPrint(HWA_DEBUG_PCI, "IRQ table size of %d bytes not valid.\n", (int)size);
                // The signature can occur by chance, so a bad size moves the scan on to the next
                // boundary.
                continue;
            }
            found = at;
            break;
        }
        if (found == kBiosAreaLength) {
            status = HWA_NOT_IMPLEMENTED;
        } else {
            std::memcpy(header, window + found, kPirHeaderLength);
            const u32 size = Get16(header + 6);
            if (length == NULL) {
                status = HWA_PARAMETER_INVALID;
            } else if (*length < size) {
                *length = size;
                status = HWA_NOT_ENOUGH_SPACE;
            } else if (buffer != NULL) {
                *length = size;
                std::memcpy(buffer, window + found, size);
                status = HWA_SUCCESS;
            } else {
                *length = size;
                status = HWA_PARAMETER_INVALID;
            }
        }
    }
    HwaFreeMemory(window, __FILE__, __LINE__);
    HwaFreeMemory(header, __FILE__, __LINE__);
    return status;
}

// ---- iSCSI Boot Firmware Table -----------------------------------------------------------------------

u64 _HwaFindIbft(void) {
    u32 chunk = kIbftFirstChunk;
    bool mappable = false;
    while (true) {
        // A trial only: the mapping is undone at the end of each round, and the scan below maps
        // its chunks anew.
        PhysicalMapping trial(kIbftScanStart, chunk);
        if (trial.status() == HWA_SUCCESS) {
            mappable = true;
            break;
        }
        // Halving runs 0x60000, 0x30000 and so on down to 768 and 384 bytes; 384 is too small for
        // a table, so it is the last size tried.
        if (chunk <= kIbftBytes) {
            break;
        }
        chunk /= 2;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Scanning low mem for iBFT table in %d byte chunks\n", (int)chunk);
    // A chunk must hold a table beyond the overlap it shares with the next one.
    if (!mappable || chunk <= kIbftChunkOverlap) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "HwaMmapFailed, cannot look for iSCSI table\n");
        return 0;
    }
    u8* copy = static_cast<u8*>(HwaAllocateMemory(chunk, __FILE__, __LINE__));
    if (copy == NULL) {
        return 0;
    }
    u64 found = 0;
    for (u64 base = kIbftScanStart; found == 0 && base < kIbftScanEnd - kIbftBytes;
         base += chunk - kIbftChunkOverlap) {
        // The last chunk is cut at the end of the range so that nothing beyond 1 MiB is mapped.
        const u32 span = (u32)((kIbftScanEnd - base) < chunk ? (kIbftScanEnd - base) : chunk);
        if (span <= kIbftBytes) {
            break;
        }
        {
            PhysicalMapping mapping(base, span);
            if (mapping.status() != HWA_SUCCESS) {
                // The loop's step still runs, so a chunk that cannot be mapped is skipped and the
                // scan goes on with the next.
                continue;
            }
            mapping.CopyOut(copy, 0, span);
        }
        // Stopping short of the end keeps a whole table's bytes inside the copy for every
        // candidate, so the fixed offsets can be read. The chunk sizes and the overlap are
        // multiples of 16, which keeps each start on a 16-byte boundary.
        for (u32 at = 0; at < span - kIbftBytes; at += 16) {
            if (std::memcmp(copy + at, "iBFT", 4) != 0) {
                continue;
            }
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "iBFT signature found at address 0x%08x\n",
                                (unsigned)(base + at));
            char oemId[6];
            std::memcpy(oemId, copy + at + kIbftOemIdOffset, 5);
            // The field has no terminator of its own here; this one is for the message below, as
            // the comparison covers just the five characters.
            oemId[5] = '\0';
            if (std::memcmp(oemId, kIbftOemId, 5) == 0) {
                HwaMaskedDebugPrint(HWA_DEBUG_INIT, "OEM ID Matched. Returning address of the table.\n");
                found = base + at;
                break;
            }
            // A table with another OEM id leaves found at 0, and the scan continues behind it.
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "OEM ID did not match (%s)\n", oemId);
        }
    }
    HwaFreeMemory(copy, __FILE__, __LINE__);
    if (found != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Found iSCSI table at address 0x%08x\n", (unsigned)found);
    }
    return found;
}

BOOLEAN HwaIsIscsiBootAdapter(u32* location) {
    if (location == NULL) {
        return FALSE;
    }
    u8* table = static_cast<u8*>(HwaAllocateMemory(kIbftBytes, __FILE__, __LINE__));
    if (table == NULL) {
        return FALSE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Testing adapter for iSCSI boot\n");
    BOOLEAN match = FALSE;
    const u64 ibft = _HwaFindIbft();
    if (ibft != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Table was found. Comparing bus/dev/funcs.\n");
        if (ReadPhysical(ibft, table, kIbftBytes) == HWA_SUCCESS) {
            const u32 offsets[2] = {kIbftNic1Offset, kIbftNic2Offset};
            for (u32 nic = 0; nic < 2 && !match; nic++) {
                const u16 bdf = Get16(table + offsets[nic]);
                // The word has the bus in its high byte, then five bits of device and three of
                // function: 0x0219 is bus 2, device 3, function 1.
                const u32 bus = bdf >> 8, device = (bdf >> 3) & 0x1F, function = bdf & 0x7;
                HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                                    nic == 0 ? "Testing against nic 1 @ b/d/f = %d/%d/%d\n"
                                             : "Testing against nic 2 @ b/d/f = %d/%d/%d\n",
                                    (int)bus, (int)device, (int)function);
                // The segment takes no part in the match, because the word from the table carries
                // none.
                if (bus == HWA_LOCATION_BUS(*location) && device == HWA_LOCATION_DEVICE(*location) &&
                    function == HWA_LOCATION_FUNCTION(*location)) {
                    match = TRUE;
                }
            }
        }
    }
    // This reports whether the table exists, not whether the adapter matched; a table that names
    // other adapters is still "Found" while the result is FALSE.
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "iSCSI table was %s\n", ibft != 0 ? "Found" : "Not Found");
    HwaFreeMemory(table, __FILE__, __LINE__);
    return match;
}
