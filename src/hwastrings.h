// Device naming and branding (strings.cpp): product texts by PCI ids, flash-part names, physical-layer
// names and the operating system's connection name of a network device. (Not named strings.h, which
// would hide the C library header of that name.)
#pragma once
#include "hwatypes.h"
#include "device_i.h"
#include "hwadevice.h"

// Wildcards of a branding row. Vendor and device ids never act as wildcards.
#define HWA_BRANDING_ANY_ID 0xFFFFu
#define HWA_BRANDING_ANY_REVISION 0xFFu

// One row of a branding table.
struct HWA_BRANDING_ENTRY {
    u16 VendorId;                 // compared exactly
    u16 DeviceId;                 // compared exactly
    u16 SubsystemVendorId;        // 0xFFFF matches any value
    u16 SubsystemId;              // 0xFFFF matches any value
    u8 RevisionId;                // 0xFF matches any value
    u8 Spare;                     // not read by the lookup
    const char* BrandingString;   // the product text
    const char* ControllerString; // short controller name, often empty; not read by the lookup
};
static_assert(sizeof(HWA_BRANDING_ENTRY) == 32, "a branding row is 32 bytes");

// Each family module owns a table (adapters/moduleN: _HwaModuleNBrandingTable with
// HWA_MODULEN_BRANDING_ENTRIES rows) and passes it to _HwaGetBrandingStringFromTable and
// _HwaFindBrandingEntry. The library keeps the fallback table for devices no module claims. The last row
// of each table is its default.
#define HWA_FALLBACK_BRANDING_ENTRIES 6u
extern const HWA_BRANDING_ENTRY _HwaFallbackBrandingTable[HWA_FALLBACK_BRANDING_ENTRIES];

// Returns the text of the first row that matches the ids (the last row's text when none matches or
// the matching row has none) and stores its length without terminator in *length when given. A NULL
// table or a row count of 0 gives NULL and length 0.
const char* _HwaFindBrandingEntry(const HWA_DEVICE_IDS* ids, u32* length, const HWA_BRANDING_ENTRY* table,
                                  u32 rowCount);

// Copies a found text into the caller's buffer of *length bytes: the buffer is emptied, the text cut
// to *length - 1 characters and always terminated; nothing is written for a size of 0. *length becomes
// the text's length. Returns 0 when the whole text fit, else 0xC86A0002 ("Not enough space"), so a
// caller can retry with *length + 1 bytes.
HWA_STATUS _HwaCopyBrandingString(const char* text, u32 textLength, char* buffer, u32* length);

// Reads the ids of the device at the location (from its description for an enumerated location, from
// configuration space otherwise) and copies the matching row's text of the given table.
HWA_STATUS _HwaGetBrandingStringFromTable(HWA_DEVICE_LOCATION* location, char* buffer, u32* length,
                                          const HWA_BRANDING_ENTRY* table, u32 rowCount);

// Branding text of the device at the location: the claiming family module's table, else the fallback.
HWA_STATUS HwaGetBrandingStringByLocation(HWA_DEVICE_LOCATION* location, char* buffer, u32* length);
// Branding text of the first enumerated device whose ids equal those of the header image.
HWA_STATUS HwaGetBrandingStringByBusRecord(PCI_DEVICE* device, char* buffer, u32* length);
// Branding text for bare ids, without touching the hardware.
HWA_STATUS HwaGetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length);

// Branding text of an open adapter; one gigabit server board is named by its NVM. A NULL handle gives
// 1, a handle that is not in the handle table 0xC86A2001.
HWA_STATUS HwaGetAdapterBrandingString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length);

// Name of a flash part by its id (JEDEC manufacturer byte high, first device byte low). *name may be
// NULL. Ids that mean "no flash" give 0xC86A200D; an unlisted id names the generic part.
HWA_STATUS HwaGetFlashPartNameById(u16 flashId, const char** name);

// TRUE for the flash ids that mean the adapter has no flash (0x0000, 0x9090, 0x9292, 0xE700, 0xFFFF).
BOOLEAN _HwaIsNoFlashId(u16 flashId);
// 0xC86A200D ("Flash does not exist") for those ids, else 0.
HWA_STATUS _HwaGetFlashExistsStatus(u16 flashId);
// The name of the adapter's flash part: the family's own answer when it has one, else the bound part's
// name or the table's. "No FLASH" or "Unknown [id]" for an adapter without a known part.
HWA_STATUS HwaGetFlashPartNameString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length);

// The name of the adapter's physical-layer code ("Unknown" when it cannot be had); the buffer may be
// NULL. Always 0 once the length is given; *length becomes the name's length.
HWA_STATUS HwaGetPhysicalLayerName(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length);
// The physical-layer name of a 64-bit physical-layer code ("None" for a code without a name).
const char* _HwaGetPhysicalLayerNameFromCode(u64 code);

// The operating system's network connection name of the device at the location.
HWA_STATUS HwaGetConnectionName(HWA_DEVICE_LOCATION* location, char* buffer, u32* length);
