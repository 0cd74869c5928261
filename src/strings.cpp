// Device naming and branding.
#include "hwastrings.h"

#include <cstring>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwamodule.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwbus_i.h"
#include "winhwbus_i.h"

namespace {

// The one board whose product text depends on its NVM: a gigabit server board that is sold in two
// versions, told apart by bit 11 of EEPROM word 3 (clear on the reduced version).
constexpr u16 kOverrideVendorId = 0x6E2B;
constexpr u16 kOverrideDeviceId = 0xC90C;
constexpr u16 kOverrideSubsystemVendorId = 0x6E2B;
constexpr u16 kOverrideSubsystemId = 0x5A0C;
constexpr u32 kOverrideEepromWord = 3;
constexpr u16 kOverrideFullVersionBit = 0x0800;
// The text is 47 characters long, so a caller needs a buffer of at least 48 bytes to get it whole.
const char kOverrideBrandingString[] = "Orvane(R) Kelto Gigabit Server Card KS-210 Lite";

// Vendor and device ids have to be equal, while revision and both subsystem ids can be wildcards.
// Only the row's side is tested for a wildcard, so an id of the device that happens to equal a
// wildcard value gets no special treatment.
bool BrandingRowMatches(const HWA_BRANDING_ENTRY& row, const HWA_DEVICE_IDS& ids) {
    if (row.VendorId != ids.VendorId || row.DeviceId != ids.DeviceId) {
        return false;
    }
    if (row.RevisionId != HWA_BRANDING_ANY_REVISION && row.RevisionId != ids.RevisionId) {
        return false;
    }
    if (row.SubsystemVendorId != HWA_BRANDING_ANY_ID && row.SubsystemVendorId != ids.SubsystemVendorId) {
        return false;
    }
    if (row.SubsystemId != HWA_BRANDING_ANY_ID && row.SubsystemId != ids.SubsystemId) {
        return false;
    }
    return true;
}

} // namespace

// Scans from the top and takes the first row that fits, so a row with wildcards hides narrower
// rows placed below it; keep specific rows first and the default row last. The returned pointer is
// the table's own string, which the caller must not free, and the length leaves out the
// terminator.
const char* _HwaFindBrandingEntry(const HWA_DEVICE_IDS* ids, u32* length, const HWA_BRANDING_ENTRY* table,
                                  u32 rowCount) {
    if (length != NULL) {
        *length = 0;
    }
    // An empty table has no default row, and rowCount - 1 would wrap around in the unsigned index
    // below.
    if (table == NULL || rowCount == 0) {
        return NULL;
    }
    const char* text = NULL;
    // Without ids the search is skipped and the default row answers.
    if (ids != NULL) {
        for (u32 i = 0; i < rowCount; i++) {
            if (BrandingRowMatches(table[i], *ids)) {
                text = table[i].BrandingString;
                break;
            }
        }
    }
    // No match, or a matching row without a text: the last row is the table's default.
    if (text == NULL) {
        text = table[rowCount - 1].BrandingString;
    }
    // The default row may lack a text too; then NULL is returned and the length stays 0.
    if (text != NULL && length != NULL) {
        *length = (u32)std::strlen(text);
    }
    return text;
}

// On entry *length is the buffer size in bytes, on return the full text length without its
// terminator, even when the text was cut. A 47-character text with *length 20 puts 19 characters
// and a terminator in the buffer, stores 47 and returns HWA_NOT_ENOUGH_SPACE; the retry needs 47 +
// 1 bytes.
HWA_STATUS _HwaCopyBrandingString(const char* text, u32 textLength, char* buffer, u32* length) {
    if (buffer == NULL || length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (text == NULL) {
        text = "";
        textLength = 0;
    }
    const u32 size = *length;
    // With size 0 nothing may be written, not even the terminator, and size - 1 would wrap to a
    // huge count.
    if (size > 0) {
        const u32 copied = textLength < size ? textLength : size - 1;
        std::memcpy(buffer, text, copied);
        buffer[copied] = '\0';
    }
    *length = textLength;
    // The comparison is strict because the terminator needs a byte: 47 characters fit in 48 bytes
    // but not in 47. An empty text with size 0 therefore also reports too little space.
    return textLength < size ? HWA_SUCCESS : HWA_NOT_ENOUGH_SPACE;
}

namespace {

struct PhysicalLayerName {
    // Must stay 64 bits wide, as the last table entries lie above 32 bits (0x100000000).
    u64 Code;
    const char* Name;
};

// Codes are single media bits or the few combinations that have a name of their own; they are
// matched by value, so any other combination has no name.
const PhysicalLayerName kPhysicalLayerNames[] = {
    {0x0, "Unknown"},
    {0x1, "10GBase-T"},
    {0x2, "1000Base-T"},
    {0x3, "10GBase-T / 1000Base-T"},
    {0x4, "100Base-TX"},
    {0x7, "10GBase-T / 1000Base-T / 100Base-TX"},
    {0x8, "SFP Plus CU"},
    {0x10, "10GBase-LR"},
    {0x20, "10GBase-LRM"},
    {0x40, "10GBase-SR"},
    {0x80, "10GBase-KX4"},
    {0x100, "10GBase-CX4"},
    {0x200, "1000Base-KX"},
    {0x400, "1000Base-BX"},
    {0x800, "10GBase-KR"},
    {0x280, "10GBase-KX4 / 1000Base-KX"},
    {0xA80, "10GBase-KR / 10GBase-KX4 / 1000Base-KX"},
    {0x880, "10GBase-KR / 10GBase-KX4"},
    {0x1000, "10GBase-XAUI"},
    {0x2000, "SFP Plus Active DA"},
    {0x4000, "40GBase-KR4"},
    {0x8000, "40GBase-CR4"},
    {0x10000, "10GBase-CR1"},
    {0x20000, "40GBase-SR4"},
    {0x40000, "40GBase-LR4"},
    {0x80000, "20GBase-KR2"},
    {0x100000, "1GBase-SGMII"},
    {0x200000, "10GBase-XFI"},
    {0x400000, "10GBase-SFI"},
    {0x800000, "40GBase-XLAUI"},
    {0x1000000, "40GBase-XLPPI"},
    {0x2000000, "25GBase-KR"},
    {0x4000000, "25GBase-CR"},
    {0x8000000, "25GBase-SR"},
    {0x10000000, "25GBase-LR"},
    {0x20000000, "10Base-T"},
    {0x40000000, "2.5GBASE-KX"},
    {0x80000000, "1000Base-SX"},
    {0x100000000, "2.5GBase-T"},
    {0x200000000, "5GBase-T"},
};

} // namespace

// Compares the whole code and never splits it into bits: 0x280 finds its own row, but 0x6 (0x2 and
// 0x4 together) has none and gives "None". Code 0 is a row of its own, "Unknown".
const char* _HwaGetPhysicalLayerNameFromCode(u64 code) {
    for (const PhysicalLayerName& entry : kPhysicalLayerNames) {
        if (entry.Code == code) {
            return entry.Name;
        }
    }
    return "None";
}

namespace {

// The ids of the device at a location: from its description when enumeration made the location,
// from the first 16 dwords of its configuration space otherwise. Cleared ids (which select a table's
// default row) when neither can be had.
void ReadDeviceIds(HWA_DEVICE_LOCATION* location, HWA_DEVICE_IDS* ids) {
    std::memset(ids, 0, sizeof(*ids));
    if (location->Signature == HWA_DEVICE_SIGNATURE) {
        auto* device = static_cast<HWA_DEVICE*>(HwaAllocateMemory(sizeof(HWA_DEVICE), __FILE__, __LINE__));
        if (device == NULL) {
            return;
        }
        // The result of the call below is not looked at, so clearing the block first makes each id
        // it leaves unset come out as 0 instead of heap garbage.
        std::memset(device, 0, sizeof(*device));
        HwaGetDeviceInformation(location, device);
        ids->VendorId = device->VendorId;
        ids->DeviceId = device->DeviceId;
        ids->SubsystemVendorId = device->SubsystemVendorId;
        ids->SubsystemId = device->SubsystemId;
        ids->RevisionId = device->RevisionId;
        HwaFreeMemory(device, __FILE__, __LINE__);
        return;
    }
    auto* header = static_cast<PCI_DEVICE*>(HwaAllocateMemory(sizeof(PCI_DEVICE), __FILE__, __LINE__));
    if (header == NULL) {
        return;
    }
    std::memset(header, 0, sizeof(*header));
    HwaReadPciConfigSpace(location, reinterpret_cast<u32*>(header), HWA_PCI_HEADER_DWORDS);
    ids->VendorId = header->VendorId;
    ids->DeviceId = header->DeviceId;
    ids->RevisionId = header->RevisionId;
    ids->SubsystemVendorId = header->SubsystemVendorId;
    ids->SubsystemId = header->SubsystemId;
    HwaFreeMemory(header, __FILE__, __LINE__);
}

} // namespace

// Failing to get the ids is not reported as an error: ReadDeviceIds then leaves them cleared, and
// the caller receives whatever text the table gives for zero ids.
HWA_STATUS _HwaGetBrandingStringFromTable(HWA_DEVICE_LOCATION* location, char* buffer, u32* length,
                                          const HWA_BRANDING_ENTRY* table, u32 rowCount) {
    if (location == NULL || buffer == NULL || length == NULL || table == NULL || rowCount == 0) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_IDS ids;
    ReadDeviceIds(location, &ids);
    u32 textLength = 0;
    const char* text = _HwaFindBrandingEntry(&ids, &textLength, table, rowCount);
    return _HwaCopyBrandingString(text, textLength, buffer, length);
}

HWA_STATUS HwaGetBrandingStringByLocation(HWA_DEVICE_LOCATION* location, char* buffer, u32* length) {
    if (buffer == NULL || length == NULL || location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 module = 0;
    // A module that claims the device supplies the text; the shared fallback table serves only
    // devices without one.
    if (_HwaFindModuleForDevice(location, &module)) {
        return _HwaGetModuleBrandingString(location, buffer, length, module);
    }
    return _HwaGetBrandingStringFromTable(location, buffer, length, _HwaFallbackBrandingTable,
                                          HWA_FALLBACK_BRANDING_ENTRIES);
}

HWA_STATUS HwaGetBrandingStringByBusRecord(PCI_DEVICE* device, char* buffer, u32* length) {
    if (device == NULL || buffer == NULL || length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION location;
    // ReadDeviceIds later chooses its source by the Signature field, so a field the lookup does
    // not set must not hold stray stack data.
    std::memset(&location, 0, sizeof(location));
    const HWA_STATUS status = HwaFindDeviceLocationByPciDevice(device, &location);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HwaGetBrandingStringByLocation(&location, buffer, length);
}

// The ids are already given, so the fallback path searches the table directly, with no location
// and no configuration read.
HWA_STATUS HwaGetBrandingStringByPciDevice(HWA_DEVICE_IDS* ids, char* buffer, u32* length) {
    if (buffer == NULL || length == NULL || ids == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 module = 0;
    if (_HwaFindModuleForPciDevice(ids, &module)) {
        return _HwaGetModuleBrandingStringByPciDevice(ids, buffer, length, module);
    }
    u32 textLength = 0;
    const char* text =
        _HwaFindBrandingEntry(ids, &textLength, _HwaFallbackBrandingTable, HWA_FALLBACK_BRANDING_ENTRIES);
    return _HwaCopyBrandingString(text, textLength, buffer, length);
}

HWA_STATUS HwaGetAdapterBrandingString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length) {
    if (handle == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The adapter object is read below; a handle that is not (or no longer) in the table must not be.
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (buffer == NULL || length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The call below replaces *length with the text length, so the buffer size is kept here and
    // put back before the second copy.
    const u32 bufferSize = *length;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    const HWA_STATUS status = HwaGetBrandingStringByLocation(&adapter->Location, buffer, length);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Boards other than this one, and adapters initialized without the EEPROM flag, keep the
    // table's text.
    if (adapter->VendorId != kOverrideVendorId || adapter->DeviceId != kOverrideDeviceId ||
        adapter->SubsystemVendorId != kOverrideSubsystemVendorId ||
        adapter->SubsystemId != kOverrideSubsystemId || (adapter->InitFlags & HWA_INIT_FLAG_EEPROM) == 0) {
        return HWA_SUCCESS;
    }
    u16 word = 0;
    // A failed read counts as a clear bit, which selects the Lite text.
    if (HwaReadEeprom16(handle, kOverrideEepromWord, &word) != HWA_SUCCESS) {
        word = 0;
    }
    // Bit 11 is 0x0800: a word of 0x0C00 keeps the table's text, 0x0400 has it replaced.
    if ((word & kOverrideFullVersionBit) != 0) {
        return HWA_SUCCESS;
    }
    // The table's text fit, so the buffer holds at least one byte. A text that does not fit is cut and
    // reported like every other branding text: "Not enough space" with the length a retry needs, never
    // a cut name passed off as the whole one.
    const u32 textLength = (u32)std::strlen(kOverrideBrandingString);
    // This test only logs; the copy below does the cutting and returns the status.
    if (textLength >= bufferSize) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "HwaGetAdapterBrandingString: Buffer is too small (%d>=%d)",
                            (int)textLength, (int)bufferSize);
    }
    *length = bufferSize;
    return _HwaCopyBrandingString(kOverrideBrandingString, textLength, buffer, length);
}

BOOLEAN _HwaIsNoFlashId(u16 flashId) {
    return flashId == 0x0000 || flashId == 0x9090 || flashId == 0x9292 || flashId == 0xE700 ||
           flashId == 0xFFFF;
}

// Any id outside the short list above counts as an existing flash.
HWA_STATUS _HwaGetFlashExistsStatus(u16 flashId) {
    return _HwaIsNoFlashId(flashId) ? HWA_FLASH_DOES_NOT_EXIST : HWA_SUCCESS;
}

// The buffer is optional: with NULL only the length is returned. Unlike the branding functions, a
// cut name still returns HWA_SUCCESS, so callers must compare: "10GBase-T" in 5 bytes becomes
// "10GB" with *length 9, and a returned length not below the size passed in means it was cut.
HWA_STATUS HwaGetPhysicalLayerName(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length) {
    if (length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u64 code = 0;
    // A failed query is not passed on; code 0 turns it into the name "Unknown".
    if (HwaGetPhysicalLayer(handle, &code) != HWA_SUCCESS) {
        code = 0;
    }
    const char* name = _HwaGetPhysicalLayerNameFromCode(code);
    const u32 nameLength = (u32)std::strlen(name);
    if (buffer != NULL && *length > 0) {
        const u32 copied = nameLength < *length ? nameLength : *length - 1;
        std::memcpy(buffer, name, copied);
        buffer[copied] = '\0';
    }
    *length = nameLength;
    return HWA_SUCCESS;
}
