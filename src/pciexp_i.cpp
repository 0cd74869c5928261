// PCI Express configuration and slot services.
//
// Extended route: the driver's configuration-dword request first; ECAM (a 4096-byte mapping of the
// function's window at the MCFG base, per access) when the driver does not answer 0. The first
// time the driver answers 0xC86A4009 ("IO Driver Call failed") it is never asked again.
//
// Slot registers are changed one register at a time: writing back the whole capability block would
// also write the write-one-to-clear status registers and clear pending hot-plug and error events.
#include "pciexp_i.h"

#include <atomic>
#include <cstring>

#include "hwabios.h"
#include "hwadebug.h"
#include "hwaioctllib.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwbus_i.h"
#include "pci_i.h"
#include "winhwbus_i.h"

namespace {

// Bridges passed on the way up from a function: more than a bus can nest.
constexpr u32 kMaxWalkSteps = 256;

// The argument must be a string literal: it is joined to its neighbours by literal concatenation
// at compile time, so a variable does not compile here.
#define PCIEX_TRACE(name) HwaMaskedDebugPrint(HWA_DEBUG_PCI, " FUNC: " name " \n")

// While true the extended route asks the driver first.
std::atomic<bool> g_AskDriver{true};

// The configuration-space store and the list of locations HwaPowerOffSlot stored, in that order.
// No lock: the slot services are not meant to run from several threads at once.
HWA_CONFIG_SPACE_STORE_ENTRY g_ConfigStore[HWA_CONFIG_SPACE_STORE_ROWS];
HWA_DEVICE_LOCATION g_StoredLocations[HWA_CONFIG_SPACE_STORE_ROWS];
// Entries below this count are live. StoreForPowerOn appends at the end, HwaPowerOnSlot takes
// entries off the end, and BackToMark cuts the tail off. Entries taken off are zeroed. The count
// never passes HWA_CONFIG_SPACE_STORE_ROWS, because StoreForPowerOn refuses a new device once the
// list is full.
u32 g_StoredLocationCount = 0;

// There is no separate in-use flag. The first dword of a stored configuration holds the vendor and
// device ids, which are not 0 for a real function, so a zeroed row counts as free. The bytes are
// copied out with memcpy because ConfigSpace is a byte array.
bool RowInUse(u32 row) {
    u32 first;
    std::memcpy(&first, g_ConfigStore[row].ConfigSpace, 4);
    return first != 0;
}

bool SameFunction(u32 a, u32 b) {
    return HwaLocationsMatch(a, b, true);
}

// Locations of the same device: every function is stored, restored and forgotten with the others.
bool SameDevice(u32 a, u32 b) {
    // The function number sits in bits 13 to 15 of the packed word, mask 0xE000. Clearing it on
    // both sides makes, for example, functions 0 and 3 of one device compare equal, while bus and
    // device still have to match.
    return SameFunction(a & ~(0x7u << 13), b & ~(0x7u << 13));
}

// Clearing the whole row also clears the id dword that RowInUse tests, and that is what makes the
// row available again.
void FreeRow(u32 row) {
    std::memset(&g_ConfigStore[row], 0, sizeof(g_ConfigStore[row]));
}

// What a power-off with the store flag had stored before it began: the rows in use (one bit each) and the
// length of the list. A power-off that fails goes back to it, so that a slot left powered keeps no rows.
struct StoreMark {
    // Bit r stands for row r, so the mask works while HWA_CONFIG_SPACE_STORE_ROWS is at most 32. A
    // larger store would need a wider type here and in the shifts of MarkStore and BackToMark.
    u32 rows;
    u32 listed;
};

// Takes a snapshot of occupancy, not of contents. With rows 0 and 3 in use the mask is 0x9. It has
// to be taken before the first store of an operation, or the rows of that operation would look
// like older ones and survive the rollback.
StoreMark MarkStore() {
    StoreMark mark{0, g_StoredLocationCount};
    for (u32 row = 0; row < HWA_CONFIG_SPACE_STORE_ROWS; row++) {
        if (RowInUse(row)) {
            mark.rows |= 1u << row;
        }
    }
    return mark;
}

// Frees the rows that came into use after the mark and shortens the list to its earlier length.
// With a mark of 0x3 and rows 0, 1 and 2 now in use, row 2 is freed. A row that was in use at the
// mark and refreshed since then keeps its newer contents.
void BackToMark(const StoreMark& mark) {
    for (u32 row = 0; row < HWA_CONFIG_SPACE_STORE_ROWS; row++) {
        if (RowInUse(row) && (mark.rows & (1u << row)) == 0) {
            FreeRow(row);
        }
    }
    while (g_StoredLocationCount > mark.listed) {
        // The decrement comes first, so the index names the last live entry and the count already
        // excludes it when it is cleared.
        std::memset(&g_StoredLocations[--g_StoredLocationCount], 0, sizeof(g_StoredLocations[0]));
    }
}

// Compares by device, not by function. A device is listed under the one function the walk passed,
// yet it stands for its other functions too.
bool DeviceListed(u32 location) {
    for (u32 i = 0; i < g_StoredLocationCount; i++) {
        if (SameDevice(g_StoredLocations[i].Location, location)) {
            return true;
        }
    }
    return false;
}

// The memset leaves the fields other than the packed word zero, so the routines that receive this
// location never see indeterminate values.
HWA_DEVICE_LOCATION BareLocation(u32 packed) {
    HWA_DEVICE_LOCATION location;
    std::memset(&location, 0, sizeof(location));
    location.Location = packed;
    return location;
}

// Returns a changed copy and leaves the argument alone. The function number is cut to three bits
// and put at bit 13: function 5 becomes 0xA000 within the packed word.
HWA_DEVICE_LOCATION WithFunction(const HWA_DEVICE_LOCATION& location, u32 function) {
    HWA_DEVICE_LOCATION copy = location;
    copy.Location = (copy.Location & ~(0x7u << 13)) | ((function & 0x7u) << 13);
    return copy;
}

// ---- ECAM ------------------------------------------------------------------------------------------

// The function's 4096-byte ECAM window, mapped for the duration of one access.
class EcamMapping {
  public:
    // Looks up the physical address, then maps it. The outcome is kept in status_, so a caller
    // must test status() before it uses at(). A failure at either step leaves mapped_ false and
    // the destructor with nothing to undo.
    explicit EcamMapping(HWA_DEVICE_LOCATION* location) {
        status_ = _HwaGetPciExpressBaseAddress(location, &physical_);
        if (status_ != HWA_SUCCESS) {
            return;
        }
        // This variable carries the requested size into the mapping call, and afterwards it is
        // compared with the size needed, so it has to be set before the call.
        granted_ = HWA_PCIEX_CONFIG_SPACE_SIZE;
        status_ = HwaMmapAddress(&address_, physical_, &granted_);
        // A mapping shorter than the full window is refused, since offsets near the end would
        // point past it. It is unmapped right here because mapped_ stays false and the destructor
        // will skip it.
        if (status_ == HWA_SUCCESS && granted_ < HWA_PCIEX_CONFIG_SPACE_SIZE) {
            (void)HwaUnmapAddress(address_, physical_, granted_);
            status_ = HWA_PARAMETER_INVALID;
        }
        mapped_ = status_ == HWA_SUCCESS;
    }
    // Unmaps with the same address, physical base and size the mapping call produced. Tying this
    // to scope means the early returns of the access functions need no cleanup of their own.
    ~EcamMapping() {
        if (mapped_) {
            (void)HwaUnmapAddress(address_, physical_, granted_);
        }
    }
    // A copy would hold the same address, and both destructors would unmap it, so copying is ruled
    // out.
    EcamMapping(const EcamMapping&) = delete;
    EcamMapping& operator=(const EcamMapping&) = delete;

    HWA_STATUS status() const { return status_; }
    u64 physical() const { return physical_; }
    // Does no range check. The access functions check offset and length before they create the
    // mapping, and the pointer is valid only while this object lives.
    void* at(u32 offset) const { return static_cast<u8*>(address_) + offset; }

  private:
    HWA_STATUS status_ = HWA_SUCCESS;
    u64 physical_ = 0;
    void* address_ = NULL;
    u32 granted_ = 0;
    bool mapped_ = false;
};

// ---- enumerated functions --------------------------------------------------------------------------

// The enumerated locations in a block from HwaAllocateMemory (the caller frees it). 0 and the list;
// a count of 0 is no failure.
HWA_STATUS ListEnumeratedFunctions(HWA_DEVICE_LOCATION** list, u32* count, bool printFailures) {
    *list = NULL;
    *count = HwaGetDeviceCount();
    // An empty enumeration returns before the allocation, so no zero-size block is requested. The
    // caller sees success with a NULL list and a count of 0, and its loop simply does not run.
    if (*count == 0) {
        return HWA_SUCCESS;
    }
    *list = static_cast<HWA_DEVICE_LOCATION*>(
        HwaAllocateMemory((u32)(*count * sizeof(HWA_DEVICE_LOCATION)), __FILE__, __LINE__));
    if (*list == NULL) {
        if (printFailures) {
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Unable to allocate memory for scanning the bus\n");
        }
        *count = 0;
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    const HWA_STATUS status = HwaGetDeviceLocationList(*list, count);
    if (status != HWA_SUCCESS) {
        if (printFailures) {
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Unable to scan the bus\n");
        }
        // On failure the block is released here and the outputs are reset, so the caller receives
        // ownership only together with HWA_SUCCESS.
        HwaFreeMemory(*list, __FILE__, __LINE__);
        *list = NULL;
        *count = 0;
        return status;
    }
    return HWA_SUCCESS;
}

// A function's 64-dword header for the parent-bridge search: through the configuration ports,
// which reach segment 0 only, and through the extended route on other segments.
HWA_STATUS ReadHeader(HWA_DEVICE_LOCATION* location, u32* header) {
    if (HWA_LOCATION_SEGMENT(location->Location) == 0) {
        return HwaReadPciConfigSpace(location, header, HWA_PCI_CONFIG_SPACE_DWORDS);
    }
    return HwaReadPciExConfigDwords(location, header, HWA_PCI_CONFIG_SPACE_DWORDS);
}

// ---- slot register helpers -------------------------------------------------------------------------

HWA_STATUS ReadCapBlock(HWA_DEVICE_LOCATION* bridge, u32 capabilityOffset, HWA_PCIEXP_CAP_REG_SET* block) {
    // Goes through the buffer route, which maps the ECAM window directly and does not ask the
    // driver, unlike the single-dword accessors that ask it first.
    return HwaReadPciExConfigBuffer(bridge, capabilityOffset, sizeof(*block), block);
}

// The length of 2 matters: Slot Status occupies the upper half of the same dword, and a four-byte
// write would reach its write-one-to-clear bits.
HWA_STATUS WriteSlotControl(HWA_DEVICE_LOCATION* bridge, u32 capabilityOffset, u16 control) {
    return HwaWritePciExConfigBuffer(bridge, capabilityOffset + HWA_PCIEXP_SLOT_CONTROL_OFFSET, 2, &control);
}

HWA_STATUS ReadSlotControl(HWA_DEVICE_LOCATION* bridge, u32 capabilityOffset, u16* control) {
    return HwaReadPciExConfigBuffer(bridge, capabilityOffset + HWA_PCIEXP_SLOT_CONTROL_OFFSET, 2, control);
}

// Stores the configuration of the device at `location` for the power-on and lists it. A device listed by an
// earlier power-off that was not restored yet is listed once: its rows are refreshed when it still
// answers, and keep what they hold when it does not (its slot is off already). A device not listed that
// cannot be stored whole fails the power-off: cutting its power would lose its configuration.
HWA_STATUS StoreForPowerOn(const HWA_DEVICE_LOCATION& location) {
    const bool listed = DeviceListed(location.Location);
    // Checked before anything is read or stored. HwaPowerOnSlot restores from the list, so a
    // stored device that could not be listed would never be written back.
    if (!listed && g_StoredLocationCount >= HWA_CONFIG_SPACE_STORE_ROWS) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    // _HwaStoreConfigSpace changes the function number in its argument while it steps through a
    // multi-function device. Working on a copy keeps the original function for the list, and
    // _HwaRestoreConfigSpace later starts from that function and needs to find its row.
    HWA_DEVICE_LOCATION copy = location;
    const HWA_STATUS status = _HwaStoreConfigSpace(&copy);
    if (listed) {
        return HWA_SUCCESS;
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "The Config space cannot be stored, status 0x%x\n", status);
        return status;
    }
    g_StoredLocations[g_StoredLocationCount++] = location;
    return HWA_SUCCESS;
}

// The nearest hot-plug slot above the function: its bridge, capability block and offset. With the
// store flag the configuration of each function passed on the way is stored and listed; a walk that
// fails takes back what it stored.
HWA_STATUS FindHotplugSlot(HWA_DEVICE_LOCATION* location, HWA_DEVICE_LOCATION* bridge,
                           HWA_PCIEXP_CAP_REG_SET* block, u32* capabilityOffset, bool store) {
    // Taken before the first step, so a failure at a later level removes what the lower levels
    // stored during this same walk.
    const StoreMark mark = MarkStore();
    HWA_DEVICE_LOCATION current = *location;
    HWA_STATUS status = HWA_PCI_CAPABILITY_NOT_FOUND;
    for (u32 step = 0; step < kMaxWalkSteps; step++) {
        HWA_DEVICE_LOCATION parent;
        // Climbs one level. The search uses the packed location and the enumerated list, so the
        // starting function itself does not have to answer; HwaPowerOnSlot relies on this while
        // the card has no power.
        status = _HwaFindParentBridge(&current, &parent);
        if (status != HWA_SUCCESS) {
            break;
        }
        // The current device is stored once a parent is known and before that parent is examined.
        // The devices below the slot are therefore saved, and the bridge that owns the slot is
        // not, because it keeps its power.
        if (store) {
            status = StoreForPowerOn(current);
            if (status != HWA_SUCCESS) {
                break;
            }
        }
        u32 offset = 0;
        // A parent whose capability cannot be found is passed over and the climb goes on from it.
        // The status is set again so that running out of steps reports a missing capability and
        // not the success of the parent search.
        if (HwaGetPciCapabilityOffset(&parent, HWA_PCI_CAPABILITY_PCI_EXPRESS, &offset) != HWA_SUCCESS) {
            current = parent;
            status = HWA_PCI_CAPABILITY_NOT_FOUND;
            continue;
        }
        // The caller's block is overwritten at each level that gets this far, so its contents mean
        // something only when the function returns HWA_SUCCESS.
        status = ReadCapBlock(&parent, offset, block);
        if (status != HWA_SUCCESS) {
            break;
        }
        if (block->SlotCapabilities & HWA_SLOTCAP_HOTPLUG_CAPABLE) {
            *bridge = parent;
            *capabilityOffset = offset;
            return HWA_SUCCESS;
        }
        current = parent;
        status = HWA_PCI_CAPABILITY_NOT_FOUND;
    }
    // What earlier power-offs listed stays: their slots still wait for the power-on that restores them.
    if (store) {
        BackToMark(mark);
    }
    // Reached after a break or after kMaxWalkSteps levels. The bridge and offset outputs have not
    // been written in either case.
    return status != HWA_SUCCESS ? status : HWA_PCI_CAPABILITY_NOT_FOUND;
}

// ---- scan ------------------------------------------------------------------------------------------

bool ExFunctionPresent(u32 bus, u32 device, u32 function) {
    HWA_DEVICE_LOCATION probe = BareLocation(HWA_MAKE_LOCATION(0, bus, device, function));
    // Starts as all ones, the value a read of an absent function gives.
    u32 id = 0xFFFFFFFFu;
    if (HwaReadPciExConfigDword(&probe, HWA_PCI_DWORD(HWA_PCI_VENDOR_ID), &id) != HWA_SUCCESS) {
        return false;
    }
    // Both all ones and 0 count as absent. The standard header has the vendor id in the low half
    // and the device id in the high half, so one dword read is enough for the decision.
    return id != 0xFFFFFFFFu && id != 0;
}

// The header-type byte of a header dword.
u32 HeaderTypeOf(u32 dword) {
    // In the standard header this byte is at offset 0x0E, the third byte of its dword. A dword of
    // 0x00810010 gives 0x81: the multi-function bit 0x80 and layout 1, a bridge.
    return (dword >> HWA_PCI_BYTE_SHIFT(HWA_PCI_HEADER_TYPE)) & 0xFFu;
}

// Function 0 of a multi-function device has the header type's multi-function bit set.
bool ExMultiFunction(u32 bus, u32 device) {
    // A failed read counts as single-function, so the walk then leaves out functions 1 to 7 of
    // that device.
    HWA_DEVICE_LOCATION probe = BareLocation(HWA_MAKE_LOCATION(0, bus, device, 0));
    u32 dword = 0;
    return HwaReadPciExConfigDword(&probe, HWA_PCI_DWORD(HWA_PCI_HEADER_TYPE), &dword) == HWA_SUCCESS &&
           (HeaderTypeOf(dword) & HWA_PCI_HEADER_TYPE_MULTI_FUNCTION) != 0;
}

} // namespace

// ---- the extended route ------------------------------------------------------------------------------

namespace {

// The driver is asked first; once it answers that its call failed, the direct route serves from
// then on. Any other failure falls through to the direct route for this access only.
template <typename ViaDriver, typename Direct> HWA_STATUS DriverFirst(ViaDriver viaDriver, Direct direct) {
    // Relaxed ordering is enough because the flag protects no other data. A thread that still sees
    // the old value merely asks the driver once more and then falls through to the direct route.
    if (g_AskDriver.load(std::memory_order_relaxed)) {
        const HWA_STATUS status = viaDriver();
        if (status == HWA_SUCCESS) {
            return HWA_SUCCESS;
        }
        if (status == HWA_IO_DRIVER_CALL_FAILED) {
            g_AskDriver.store(false, std::memory_order_relaxed);
        }
    }
    return direct();
}

} // namespace

HWA_STATUS _HwaReadPciExConfigDwordOs(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value) {
    // Tested before either route is tried, so without the driver the ECAM access is not attempted.
    // The value pointer is written without a check, so callers must pass a valid one; the all-ones
    // result looks like an absent function to code that ignores the status.
    if (!_HwaIsKzDriverConnected()) {
        *value = 0xFFFFFFFFu;
        return HWA_DRIVER_CONNECTION_FAILED;
    }
    return DriverFirst([&] { return _HwaIoctlReadPciConfigDword(location, dwordIndex, value); },
                       [&] { return HwaReadPciExConfig32(location, dwordIndex, value); });
}

HWA_STATUS _HwaWritePciExConfigDwordOs(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value) {
    if (!_HwaIsKzDriverConnected()) {
        return HWA_DRIVER_CONNECTION_FAILED;
    }
    // If the driver's request fails, the same dword is written again through ECAM. The index is
    // not checked here; HwaWritePciExConfigDword does it beforehand, and the direct route checks
    // it once more.
    return DriverFirst([&] { return _HwaIoctlWritePciConfigDword(location, dwordIndex, value); },
                       [&] { return HwaWritePciExConfig32(location, dwordIndex, value); });
}

// Makes the next dword access try the driver again after an earlier failed call had switched the
// process to ECAM.
void _HwaResetPciExRoute(void) {
    g_AskDriver.store(true, std::memory_order_relaxed);
}

// ---- ECAM accesses -------------------------------------------------------------------------------------

HWA_STATUS HwaReadPciExConfig32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value) {
    HwaMaskedDebugPrint(HWA_DEBUG_PCI, "HwaReadPciExConfig32\n");
    if (location == NULL || value == NULL || dwordIndex >= HWA_PCIEX_CONFIG_DWORDS) {
        return HWA_PARAMETER_INVALID;
    }
    *value = 0xFFFFFFFFu;
    // The base-address lookup takes a non-const pointer. Handing it a copy keeps the caller's
    // location out of its reach.
    HWA_DEVICE_LOCATION copy = *location;
    EcamMapping window(&copy);
    if (window.status() != HWA_SUCCESS) {
        return window.status();
    }
    // The index counts dwords and the window counts bytes: dword 0x40 is byte 0x100, the first one
    // past the 256-byte header. The full window is mapped and unmapped even for this single dword.
    HwaKtoUMemcpy(value, window.at(4 * dwordIndex), 4);
    return HWA_SUCCESS;
}

HWA_STATUS HwaWritePciExConfig32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value) {
    if (location == NULL || dwordIndex >= HWA_PCIEX_CONFIG_DWORDS) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION copy = *location;
    EcamMapping window(&copy);
    if (window.status() != HWA_SUCCESS) {
        return window.status();
    }
    HwaMaskedDebugPrint(
        HWA_DEBUG_PCI,
        "PCI-E write 0x%08x to DWORD 0x%04x, Phys: 0x%08llx - PCI-E Base: 0x%08llx, PCI-E Byte "
        "Offset: 0x%08x\n",
        value, dwordIndex, (unsigned long long)(window.physical() + 4 * dwordIndex),
        (unsigned long long)window.physical(), 4 * dwordIndex);
    HwaUtoKMemcpy(window.at(4 * dwordIndex), &value, 4);
    return HWA_SUCCESS;
}

HWA_STATUS HwaReadPciExConfigspace(HWA_DEVICE_LOCATION* location, u32 offset, u32 length, void* buffer) {
    HwaMaskedDebugPrint(HWA_DEBUG_PCI, " FUNC: HwaReadPciExConfigspace\n");
    // The length is compared with the space left after the offset, not added to the offset, so a
    // huge length cannot wrap around. At offset 0xFF0 up to 16 bytes pass. The offset test has to
    // come first, or the subtraction itself could wrap.
    if (location == NULL || buffer == NULL || offset >= HWA_PCIEX_CONFIG_SPACE_SIZE ||
        length > HWA_PCIEX_CONFIG_SPACE_SIZE - offset) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION copy = *location;
    EcamMapping window(&copy);
    if (window.status() != HWA_SUCCESS) {
        return window.status();
    }
    u8* out = static_cast<u8*>(buffer);
    // When offset and length are both multiples of four, each dword is fetched by its own
    // four-byte copy. Other ranges are read with one copy of the exact length. A length of 0
    // copies nothing and still succeeds.
    if ((offset % 4) == 0 && (length % 4) == 0) {
        for (u32 done = 0; done < length; done += 4) {
            HwaKtoUMemcpy(out + done, window.at(offset + done), 4);
        }
    } else if (length != 0) {
        HwaKtoUMemcpy(out, window.at(offset), length);
    }
    return HWA_SUCCESS;
}

HWA_STATUS HwaWritePCiExConfigSpace(HWA_DEVICE_LOCATION* location, u32 offset, u32 length,
                                    const void* buffer) {
    HwaMaskedDebugPrint(HWA_DEBUG_PCI, "HwaWritePCiExConfigSpace\n");
    if (location == NULL || buffer == NULL || offset >= HWA_PCIEX_CONFIG_SPACE_SIZE ||
        length > HWA_PCIEX_CONFIG_SPACE_SIZE - offset) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION copy = *location;
    EcamMapping window(&copy);
    if (window.status() != HWA_SUCCESS) {
        return window.status();
    }
    // A zero length still needs a working mapping, so it can report a mapping error, but it writes
    // nothing.
    if (length != 0) {
        HwaUtoKMemcpy(window.at(offset), buffer, length);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaReadPciExConfigBufferOs(HWA_DEVICE_LOCATION* location, u32 offset, u32 length, void* buffer) {
    // Buffer accesses use ECAM from the start. They neither test the driver connection nor look at
    // g_AskDriver, so a dword read may succeed through the driver where a buffer read fails for
    // lack of a base address.
    return HwaReadPciExConfigspace(location, offset, length, buffer);
}

HWA_STATUS _HwaWritePciExConfigBufferOs(HWA_DEVICE_LOCATION* location, u32 offset, u32 length,
                                        const void* buffer) {
    return HwaWritePCiExConfigSpace(location, offset, length, buffer);
}

HWA_STATUS HwaReadPciExConfigBuffer(HWA_DEVICE_LOCATION* location, u32 offset, u32 length, void* buffer) {
    return _HwaReadPciExConfigBufferOs(location, offset, length, buffer);
}

HWA_STATUS HwaWritePciExConfigBuffer(HWA_DEVICE_LOCATION* location, u32 offset, u32 length,
                                     const void* buffer) {
    return _HwaWritePciExConfigBufferOs(location, offset, length, buffer);
}

HWA_STATUS HwaGetPciExpressRootBaseAddress(u64* address) {
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A base of 0 is treated as a missing table. The output is left as it was in that case.
    const u64 base = _HwaGetMcfgBaseAddress();
    if (base == 0) {
        return HWA_ACPI_TABLE_NOT_FOUND;
    }
    *address = base;
    return HWA_SUCCESS;
}

// ---- extended accessors ----------------------------------------------------------------------------

HWA_STATUS HwaReadPciExConfigDwords(HWA_DEVICE_LOCATION* location, u32* buffer, u32 count) {
    if (location == NULL || buffer == NULL || count == 0 || count > HWA_PCIEX_CONFIG_DWORDS) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION copy = *location;
    // The buffer is cleared first, so after a failure the dwords behind the failing one read as 0
    // and not as stale memory.
    for (u32 i = 0; i < count; i++) {
        buffer[i] = 0;
    }
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 i = 0; i < count; i++) {
        status = _HwaReadPciExConfigDwordOs(&copy, i, &buffer[i]);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    // Runs once the whole range has been read, and it is handed the id dword at index 0.
    // HwaReadPciExConfigDword has no such step, so the two functions may report different ids for
    // the same device.
    _HwaApplyDeviceIdOverride(&copy, &buffer[0]);
    return status;
}

HWA_STATUS HwaReadPciExConfigDword(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value) {
    if (location == NULL || value == NULL || dwordIndex >= HWA_PCIEX_CONFIG_DWORDS) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION copy = *location;
    return _HwaReadPciExConfigDwordOs(&copy, dwordIndex, value);
}

HWA_STATUS HwaReadPciExConfigBytes32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 byteEnables,
                                     u32* value) {
    // The byte selection is shared code. This wrapper supplies the extended dword reader and the
    // larger dword limit.
    return _HwaReadConfigBytesThrough(_HwaReadPciExConfigDwordOs, HWA_PCIEX_CONFIG_DWORDS, location,
                                      dwordIndex, byteEnables, value);
}

HWA_STATUS HwaWritePciExConfigDword(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value) {
    if (location == NULL || dwordIndex >= HWA_PCIEX_CONFIG_DWORDS) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION copy = *location;
    return _HwaWritePciExConfigDwordOs(&copy, dwordIndex, value);
}

HWA_STATUS HwaWritePciExConfigBytes32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 byteEnables,
                                      u32 value) {
    if (location == NULL || dwordIndex >= HWA_PCIEX_CONFIG_DWORDS) {
        return HWA_PARAMETER_INVALID;
    }
    // Bits above the low four are dropped. A full mask takes the dword route, which asks the
    // driver first; the narrower writes below go through ECAM. None of them reads the dword and
    // writes it back, so unselected bytes, which may clear status bits when written, are not
    // touched.
    byteEnables &= HWA_PCI_BYTES_ALL;
    if (byteEnables == HWA_PCI_BYTES_ALL) {
        return HwaWritePciExConfigDword(location, dwordIndex, value);
    }
    if (byteEnables == HWA_PCI_BYTES_LOW_HALF) {
        return HwaWritePciExConfig16(location, 4 * dwordIndex, (u16)value);
    }
    // The upper half lies two bytes further on. For dword 4 and value 0xAABBCCDD, 0xAABB is
    // written at byte 18.
    if (byteEnables == HWA_PCI_BYTES_HIGH_HALF) {
        return HwaWritePciExConfig16(location, 4 * dwordIndex + 2, (u16)(value >> 16));
    }
    HWA_STATUS status = HWA_SUCCESS;
    // Handles the remaining masks byte by byte. Mask 0x6 at dword 1 with value 0x11223344 writes
    // 0x33 to byte 5 and 0x22 to byte 6. An empty mask writes nothing and returns success.
    for (u32 k = 0; k < 4; k++) {
        if (byteEnables & (1u << k)) {
            status = HwaWritePciExConfig8(location, 4 * dwordIndex + k, (u8)(value >> (8 * k)));
        }
    }
    return status;
}

HWA_STATUS HwaWritePciExConfig16(HWA_DEVICE_LOCATION* location, u32 offset, u16 value) {
    // Two bytes have to fit, so the last accepted offset is 4094. An odd offset is not refused.
    if (location == NULL || offset >= HWA_PCIEX_CONFIG_SPACE_SIZE - 1) {
        return HWA_PARAMETER_INVALID;
    }
    return HwaWritePCiExConfigSpace(location, offset, 2, &value);
}

HWA_STATUS HwaWritePciExConfig8(HWA_DEVICE_LOCATION* location, u32 offset, u8 value) {
    if (location == NULL || offset >= HWA_PCIEX_CONFIG_SPACE_SIZE) {
        return HWA_PARAMETER_INVALID;
    }
    return HwaWritePCiExConfigSpace(location, offset, 1, &value);
}

// ---- capability walk and scan ------------------------------------------------------------------------

HWA_STATUS HwaGetPciCapabilityOffset(HWA_DEVICE_LOCATION* location, u8 capabilityId, u32* offset) {
    if (location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION copy;
    // An enumerated location is reduced to its packed word, so its other fields do not reach the
    // read route. A location that is not enumerated is passed on whole.
    if (HwaIsEnumeratedLocation(location)) {
        copy = BareLocation(location->Location);
    } else {
        copy = *location;
    }
    // This is the address of the byte that holds the next pointer. It starts at the list pointer
    // in the header and afterwards moves to the next field of each entry, so one loop body serves
    // both cases.
    u32 position = HWA_PCI_CAPABILITY_LIST;
    // Bounds the walk, so a list that loops back on itself ends as not found. The
    // capabilities-list bit of the status word is not consulted here, unlike in
    // HwaFindPciCapability.
    for (u32 step = 0; step < HWA_PCI_MAX_CAPABILITIES; step++) {
        u32 dword = 0;
        HWA_STATUS status = _HwaReadPciExConfigDwordOs(&copy, position / 4, &dword);
        if (status != HWA_SUCCESS) {
            return status;
        }
        const u32 pointer = (dword >> HWA_PCI_BYTE_SHIFT(position)) & 0xFFu;
        // 0 ends the list, and 0xFF is what an absent function returns for this byte. In both
        // cases there is no entry to read.
        if (pointer == 0 || pointer == 0xFF) {
            return HWA_PCI_CAPABILITY_NOT_FOUND;
        }
        status = _HwaReadPciExConfigDwordOs(&copy, pointer / 4, &dword);
        if (status != HWA_SUCCESS) {
            return status;
        }
        // Example: the list pointer holds 0x40, and the entry there has id 0x05 and next 0x50.
        // Searching for 0x10 does not match at 0x40, so the position becomes 0x41; the next round
        // takes 0x50 from that byte and compares the id stored at 0x50.
        if (((dword >> HWA_PCI_BYTE_SHIFT(pointer + HWA_PCI_CAP_LIST_ID)) & 0xFFu) == capabilityId) {
            if (offset != NULL) {
                *offset = pointer;
            }
            return HWA_SUCCESS;
        }
        position = pointer + HWA_PCI_CAP_LIST_NEXT;
    }
    return HWA_PCI_CAPABILITY_NOT_FOUND;
}

HWA_STATUS HwaIsPciExpressCapable(HWA_DEVICE_LOCATION* location) {
    // The answer is a status and not a BOOLEAN: HWA_SUCCESS, which is 0, means capable. A caller
    // that tests it as a truth value gets the opposite.
    return HwaGetPciCapabilityOffset(location, HWA_PCI_CAPABILITY_PCI_EXPRESS, NULL);
}

u16 _HwaCountPciExFunctions(void) {
    // Uses the same two probes as the filling pass, so both passes apply the same idea of which
    // functions exist.
    return _HwaWalkPciFunctions(NULL, 0, ExFunctionPresent, ExMultiFunction);
}

u16 _HwaFillPciExFunctionList(HWA_DEVICE_LOCATION* locations, u16 capacity) {
    return _HwaWalkPciFunctions(locations, capacity, ExFunctionPresent, ExMultiFunction);
}

HWA_STATUS HwaScanPciExBus(HWA_DEVICE_LOCATION* locations, u32* count) {
    return _HwaScanBusWithRetries(locations, count, _HwaCountPciExFunctions, _HwaFillPciExFunctionList);
}

// ---- bridges -------------------------------------------------------------------------------------------

HWA_STATUS HwaFindVirtualBridgeAssociatedWithTheSlot(HWA_DEVICE_LOCATION* location, u32* bridge) {
    PCIEX_TRACE("HwaFindVirtualBridgeAssociatedWithTheSlot");
    if (location == NULL || bridge == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION* list = NULL;
    u32 count = 0;
    HWA_STATUS status = ListEnumeratedFunctions(&list, &count, true);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 wanted = location->Location;
    status = HWA_NOT_A_VALID_PCI_SLOT;
    for (u32 i = 0; i < count; i++) {
        HWA_DEVICE_LOCATION entry = list[i];
        // Bus numbers repeat from one segment to the next, so a bridge on another segment could
        // match by number without being related.
        if (HWA_LOCATION_SEGMENT(entry.Location) != HWA_LOCATION_SEGMENT(wanted)) {
            continue;
        }
        u32 ids = 0, headerType = 0, buses = 0;
        if (_HwaReadPciExConfigDwordOs(&entry, HWA_PCI_DWORD(HWA_PCI_VENDOR_ID), &ids) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Error: PciEx header reading failed!\n");
            continue;
        }
        if (_HwaReadPciExConfigDwordOs(&entry, HWA_PCI_DWORD(HWA_PCI_HEADER_TYPE), &headerType) !=
                HWA_SUCCESS ||
            _HwaReadPciExConfigDwordOs(&entry, HWA_PCI_DWORD(HWA_PCI_SECONDARY_BUS), &buses) != HWA_SUCCESS) {
            continue;
        }
        const bool idsValid = ((ids >> HWA_PCI_BYTE_SHIFT(HWA_PCI_VENDOR_ID)) & 0xFFFFu) != 0xFFFFu &&
                              ((ids >> HWA_PCI_BYTE_SHIFT(HWA_PCI_DEVICE_ID)) & 0xFFFFu) != 0xFFFFu;
        // The low four bits of the layout field decide; the bits above them are not looked at.
        const bool bridgeHeader = (HeaderTypeOf(headerType) & 0xFu) == HWA_PCI_HEADER_TYPE_BRIDGE;
        const u32 secondaryBus = (buses >> HWA_PCI_BYTE_SHIFT(HWA_PCI_SECONDARY_BUS)) & 0xFFu;
        // The secondary bus is the one directly below the bridge, so equality picks the immediate
        // parent. For a function on bus 3, a bridge with secondary bus 3 matches; one with
        // secondary bus 1 that merely leads to bus 3 does not.
        if (idsValid && bridgeHeader && secondaryBus == HWA_LOCATION_BUS(wanted)) {
            // The assignment below replaces the low 16 bits, which hold bus, device and function,
            // and keeps the caller's upper half. The caller therefore has to initialise the
            // output; HwaGetPciExpCapRegSetOfVBridge does so with the location's own word.
            const u32 l = entry.Location;
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "The Virtual Bridge  Bus %x, Dev %x and Function %x\n",
                                HWA_LOCATION_BUS(l), HWA_LOCATION_DEVICE(l), HWA_LOCATION_FUNCTION(l));
            *bridge = (*bridge & ~0xFFFFu) | (l & 0xFFFFu);
            status = HWA_SUCCESS;
            break;
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Bridge was not found\n");
    }
    HwaFreeMemory(list, __FILE__, __LINE__);
    return status;
}

HWA_STATUS _HwaFindParentBridge(HWA_DEVICE_LOCATION* location, HWA_DEVICE_LOCATION* bridge) {
    if (location == NULL || bridge == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION* list = NULL;
    u32 count = 0;
    const HWA_STATUS listStatus = ListEnumeratedFunctions(&list, &count, false);
    // Allocation failure is the one listing error passed on. After another listing error the count
    // is 0, the loop does not run, and the result is HWA_INVALID_PCI_SLOT.
    if (listStatus == HWA_RESOURCE_ALLOCATION_FAILED) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    const u32 wanted = location->Location;
    HWA_STATUS status = HWA_INVALID_PCI_SLOT;
    for (u32 i = 0; i < count; i++) {
        HWA_DEVICE_LOCATION entry = list[i];
        if (HWA_LOCATION_SEGMENT(entry.Location) != HWA_LOCATION_SEGMENT(wanted)) {
            continue;
        }
        u32 header[HWA_PCI_CONFIG_SPACE_DWORDS];
        if (ReadHeader(&entry, header) != HWA_SUCCESS) {
            continue;
        }
        const u8* image = reinterpret_cast<const u8*>(header);
        // Stricter than HwaFindVirtualBridgeAssociatedWithTheSlot: the entry must have a PCI
        // Express capability, and the base class decides whether it is a bridge, not the header
        // layout. The two searches can thus give different answers for the same function.
        if (HwaFindPciCapability(header, HWA_PCI_CAPABILITY_PCI_EXPRESS, NULL) == NULL ||
            image[HWA_PCI_CLASS_BASE] != HWA_PCI_BASE_CLASS_BRIDGE) {
            continue;
        }
        const u32 l = entry.Location;
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "%d.%d.%d has PCI Express Capability\n", (int)HWA_LOCATION_BUS(l),
                            (int)HWA_LOCATION_DEVICE(l), (int)HWA_LOCATION_FUNCTION(l));
        // Compares with the bus directly below this bridge. The output is written only on a match,
        // as the whole enumerated entry and not just its packed word.
        if (image[HWA_PCI_SECONDARY_BUS] == HWA_LOCATION_BUS(wanted)) {
            *bridge = entry;
            status = HWA_SUCCESS;
            break;
        }
    }
    HwaFreeMemory(list, __FILE__, __LINE__);
    return status;
}

BOOLEAN _HwaIsMultiFunctionDevice(HWA_DEVICE_LOCATION* location) {
    u32 dword = 0;
    // A read that fails is answered with FALSE, so the caller then handles the given function
    // alone. The location is passed on without a NULL check.
    if (_HwaReadPciExConfigDwordOs(location, HWA_PCI_DWORD(HWA_PCI_HEADER_TYPE), &dword) != HWA_SUCCESS) {
        return FALSE;
    }
    return (HeaderTypeOf(dword) & HWA_PCI_HEADER_TYPE_MULTI_FUNCTION) != 0 ? TRUE : FALSE;
}

// ---- slot services ---------------------------------------------------------------------------------

HWA_STATUS HwaGetPciExpCapRegSetOfVBridge(HWA_DEVICE_LOCATION* location, u8 skipCheck,
                                          HWA_PCIEXP_CAP_REG_SET* block, u32* bridge, u32* capabilityOffset) {
    PCIEX_TRACE("HwaGetPciExpCapRegSetOfVBridge");
    if (location == NULL || block == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status;
    // The optional check needs the function itself to answer. Skipping it leaves a search that
    // depends on the bridge alone.
    if (!skipCheck) {
        status = HwaGetPciCapabilityOffset(location, HWA_PCI_CAPABILITY_PCI_EXPRESS, NULL);
        if (status != HWA_SUCCESS) {
            const u32 l = location->Location;
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Adapter at %d.%d.%d not PCI Express Capable\n",
                                (int)HWA_LOCATION_BUS(l), (int)HWA_LOCATION_DEVICE(l),
                                (int)HWA_LOCATION_FUNCTION(l));
            return status;
        }
    }
    // Seeded with the function's own word because the search below replaces the low half only; the
    // upper half carries over to the bridge's location.
    u32 word = location->Location;
    status = HwaFindVirtualBridgeAssociatedWithTheSlot(location, &word);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Could not find Virtual Bridge associated with slot\n");
        return status;
    }
    if (bridge != NULL) {
        *bridge = word;
    }
    HWA_DEVICE_LOCATION bridgeLocation = BareLocation(word);
    u32 offset = 0;
    status = HwaGetPciCapabilityOffset(&bridgeLocation, HWA_PCI_CAPABILITY_PCI_EXPRESS, &offset);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = ReadCapBlock(&bridgeLocation, offset, block);
    // The offset is handed out even when the block could not be read, and the bridge word even
    // earlier, so callers must go by the returned status before using the outputs.
    if (capabilityOffset != NULL) {
        *capabilityOffset = offset;
    }
    return status;
}

BOOLEAN HwaIsCardPresent(HWA_DEVICE_LOCATION* location) {
    PCIEX_TRACE("HwaIsCardPresent");
    if (location == NULL) {
        return FALSE;
    }
    HWA_PCIEXP_CAP_REG_SET block;
    // Every failure on the way is reported as FALSE, including a function that does not answer or
    // has no capability. FALSE therefore does not prove that the slot is empty.
    if (HwaGetPciExpCapRegSetOfVBridge(location, FALSE, &block, NULL, NULL) != HWA_SUCCESS) {
        return FALSE;
    }
    return (block.SlotStatus & HWA_SLOTSTS_PRESENCE_DETECT) != 0 ? TRUE : FALSE;
}

BOOLEAN HwaIsHotplugCapable(HWA_DEVICE_LOCATION* location, HWA_DEVICE_LOCATION* bridge) {
    PCIEX_TRACE("HwaIsHotplugCapable");
    if (location == NULL) {
        return FALSE;
    }
    HWA_DEVICE_LOCATION current = *location;
    // The climb stops at bus 0, at a missing parent, or after kMaxWalkSteps levels.
    for (u32 step = 0; step < kMaxWalkSteps && HWA_LOCATION_BUS(current.Location) != 0; step++) {
        HWA_DEVICE_LOCATION parent;
        if (_HwaFindParentBridge(&current, &parent) != HWA_SUCCESS) {
            break;
        }
        // Updated at each level and not just on success. After TRUE it holds the parent found at
        // the matching level; after FALSE it may hold the last parent reached, so it must not be
        // taken as a result then.
        if (bridge != NULL) {
            *bridge = parent;
        }
        HWA_PCIEXP_CAP_REG_SET block;
        if (HwaGetPciExpCapRegSetOfVBridge(&current, FALSE, &block, NULL, NULL) == HWA_SUCCESS &&
            (block.SlotCapabilities & HWA_SLOTCAP_HOTPLUG_CAPABLE) != 0) {
            return TRUE;
        }
        current = parent;
    }
    return FALSE;
}

s32 HwaGetPhysicalSlotNumber(HWA_DEVICE_LOCATION* location) {
    PCIEX_TRACE("HwaGetPhysicalSlotNumber");
    HWA_PCIEXP_CAP_REG_SET block;
    if (location == NULL ||
        HwaGetPciExpCapRegSetOfVBridge(location, FALSE, &block, NULL, NULL) != HWA_SUCCESS ||
        block.SlotCapabilities == 0) {
        return -1;
    }
    // In the PCI Express layout the slot number fills bits 31 to 19, so a register value of
    // 0x00280000 gives slot 5. A register that is entirely 0 was turned into -1 above, which keeps
    // a slot without data apart from slot number 0.
    return (s32)((block.SlotCapabilities >> HWA_SLOTCAP_SLOT_NUMBER_SHIFT) & HWA_SLOTCAP_SLOT_NUMBER_MASK);
}

HWA_STATUS HwaFlashSlotLeds(HWA_DEVICE_LOCATION* location) {
    PCIEX_TRACE("HwaFlashSlotLeds");
    if (location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_PCIEXP_CAP_REG_SET block;
    u32 word = 0, offset = 0;
    HWA_STATUS status = HwaGetPciExpCapRegSetOfVBridge(location, FALSE, &block, &word, &offset);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Tested before anything is written, so a slot without the indicator is left untouched.
    if ((block.SlotCapabilities & HWA_SLOTCAP_POWER_INDICATOR) == 0) {
        return HWA_NOT_IMPLEMENTED;
    }
    HWA_DEVICE_LOCATION bridge = BareLocation(word);
    // The indicator tells a technician whether the slot is powered: it is put back as it was.
    const u16 saved = block.SlotControl & HWA_SLOTCTL_POWER_INDICATOR_MASK;
    status = WriteSlotControl(
        &bridge, offset,
        (u16)((block.SlotControl & ~HWA_SLOTCTL_POWER_INDICATOR_MASK) | HWA_SLOTCTL_POWER_INDICATOR_BLINK));
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Blocks the calling thread for ten seconds while the indicator blinks.
    HwaDelayMilliseconds(10000);
    u16 control = 0;
    // Slot Control is read again after the wait, and only the indicator field is put back. Writing
    // the value from before the wait would undo other changes made to the register in the
    // meantime.
    status = ReadSlotControl(&bridge, offset, &control);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return WriteSlotControl(&bridge, offset, (u16)((control & ~HWA_SLOTCTL_POWER_INDICATOR_MASK) | saved));
}

HWA_STATUS HwaInitHotPlug(HWA_DEVICE_LOCATION* bridge) {
    PCIEX_TRACE("HwaInitHotPlug");
    if (bridge == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The argument is the bridge that owns the slot, not the card: the capability looked up and
    // the register changed below belong to this location itself.
    HWA_DEVICE_LOCATION copy = *bridge;
    u32 offset = 0;
    HWA_STATUS status = HwaGetPciCapabilityOffset(&copy, HWA_PCI_CAPABILITY_PCI_EXPRESS, &offset);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HWA_PCIEXP_CAP_REG_SET block;
    status = ReadCapBlock(&copy, offset, &block);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Clears the one enable bit and writes the other control bits back as just read, so the power
    // and indicator settings do not change.
    status =
        WriteSlotControl(&copy, offset, (u16)(block.SlotControl & ~HWA_SLOTCTL_HOTPLUG_INTERRUPT_ENABLE));
    HwaDelayMilliseconds(500);
    return status;
}

namespace {

// The power-off itself, the slot found: its interrupt disabled, its power controller switched off.
HWA_STATUS SwitchSlotOff(HWA_DEVICE_LOCATION* bridge, HWA_PCIEXP_CAP_REG_SET* block, u32 offset) {
    HwaMaskedDebugPrint(HWA_DEBUG_PCI,
                        "we need to turn off Hotplug interrupt, since the card is Hotplug capable\n");
    HWA_STATUS status = HwaInitHotPlug(bridge);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Found Virtual bridge\n");
    // Without a power controller the control bit has no effect, so the function stops before the
    // power write.
    if ((block->SlotCapabilities & HWA_SLOTCAP_POWER_CONTROLLER) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI,
                            "The slot does not have Power controller present, cannot switch off power\n");
        return HWA_NOT_IMPLEMENTED;
    }
    // This serves the trace only. A slot that is already off goes through the same write and
    // readback.
    HwaMaskedDebugPrint(HWA_DEBUG_PCI, (block->SlotControl & HWA_SLOTCTL_POWER_OFF) != 0
                                           ? "power is already off\n"
                                           : "power is on!!!!!\n");
    // The hot-plug interrupt stays disabled as HwaInitHotPlug left it.
    const u16 control =
        (u16)((block->SlotControl & ~HWA_SLOTCTL_HOTPLUG_INTERRUPT_ENABLE) | HWA_SLOTCTL_POWER_OFF);
    // The block was read before HwaInitHotPlug ran, so its SlotControl may still show the
    // interrupt enabled. That is why the bit is cleared again in the value written here; reusing
    // the old value would turn the interrupt back on.
    status = WriteSlotControl(bridge, offset, control);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Wrote 1 to turn off power\n");
    HwaDelayMilliseconds(200);
    // Reads the registers again after the wait, because a successful write does not show that the
    // controller took the bit. The test below then decides on what the register really holds.
    status = ReadCapBlock(bridge, offset, block);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if ((block->SlotControl & HWA_SLOTCTL_POWER_OFF) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "power is still on!!!!!\n");
        return HWA_NOT_IMPLEMENTED;
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS HwaPowerOffSlot(HWA_DEVICE_LOCATION* location, u8 storeConfigSpace) {
    PCIEX_TRACE("HwaPowerOffSlot");
    if (location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Everything is stored before the power goes: a store that fails leaves the slot powered.
    const StoreMark mark = MarkStore();
    HWA_DEVICE_LOCATION bridge;
    HWA_PCIEXP_CAP_REG_SET block;
    u32 offset = 0;
    // A failure here needs no rollback in this function, since FindHotplugSlot has already gone
    // back to its own mark. The mark taken above serves the switching step that follows.
    HWA_STATUS status = FindHotplugSlot(location, &bridge, &block, &offset, storeConfigSpace != 0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = SwitchSlotOff(&bridge, &block, offset);
    // A slot still powered needs nothing restored: what this call stored is not kept.
    if (status != HWA_SUCCESS && storeConfigSpace != 0) {
        BackToMark(mark);
    }
    return status;
}

HWA_STATUS HwaPowerOnSlot(HWA_DEVICE_LOCATION* location, u8 restoreConfigSpace) {
    PCIEX_TRACE("HwaPowerOnSlot");
    if (location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION bridge;
    HWA_PCIEXP_CAP_REG_SET block;
    u32 offset = 0;
    // The walk runs without storing, so the rows saved by the power-off stay as they are. Storing
    // here would overwrite them with reads from a card that has no power yet.
    HWA_STATUS status = FindHotplugSlot(location, &bridge, &block, &offset, false);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Changes the power bit alone. The hot-plug interrupt, disabled during the power-off, is not
    // enabled again here.
    status = WriteSlotControl(&bridge, offset, (u16)(block.SlotControl & ~HWA_SLOTCTL_POWER_OFF));
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The wait comes before the readback and also before the first configuration write of the
    // restore, which needs the card to answer.
    HwaDelayMilliseconds(1000);
    HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Wrote 0 to turn on power\n");
    status = ReadCapBlock(&bridge, offset, &block);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if ((block.SlotControl & HWA_SLOTCTL_POWER_OFF) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "power is still off!!!!!\n");
        return HWA_NOT_IMPLEMENTED;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_PCI, "power is back and on\n");
    // Without the flag the rows and the list stay in place, so a later power-on with the flag can
    // still restore them.
    if (!restoreConfigSpace) {
        return HWA_SUCCESS;
    }
    // Works from the end of the list backwards. The power-off walk listed the lowest device first
    // and the bridges above it afterwards, so a bridge gets its bus numbers back before the
    // devices behind it are written; in the other order those writes could not be routed. The loop
    // covers the whole list, not just the devices below this slot.
    while (g_StoredLocationCount > 0) {
        HWA_DEVICE_LOCATION stored = g_StoredLocations[g_StoredLocationCount - 1];
        status = _HwaRestoreConfigSpace(&stored);
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Status from restore config space %d\n", (int)status);
        // The entry is taken off the list only after its restore succeeded, so a failed one stays
        // last in the list and is the first to be tried next time.
        if (status != HWA_SUCCESS) {
            break;
        }
        HwaDelayMilliseconds(1000);
        g_StoredLocationCount--;
        std::memset(&g_StoredLocations[g_StoredLocationCount], 0, sizeof(g_StoredLocations[0]));
    }
    return status;
}

HWA_STATUS HwaAlignPciExMaxPayloadSize(HWA_DEVICE_LOCATION* location) {
    if (location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_DEVICE_LOCATION bridge;
    HWA_STATUS status = _HwaFindParentBridge(location, &bridge);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Both ends of the link go through the same steps, so each side keeps its location, its error
    // texts and the register values found for it.
    struct Side {
        HWA_DEVICE_LOCATION* location;
        const char* readError;
        const char* capabilityError;
        u32 capability;
        u16 control;
    } sides[2] = {
        {location, "PCIe Init Error: cannot get PCI device information\n",
         "PCIe Init Error: cannot get PCI capability structure\n", 0, 0},
        {&bridge, "PCIe Init Error: cannot get Bridge device information\n",
         "PCIe Init Error: cannot get Bridge capability structure\n", 0, 0},
    };
    // Both sides are read in full before anything is written, so a failure on either one leaves
    // both registers unchanged.
    for (Side& side : sides) {
        u32 header[HWA_PCI_CONFIG_SPACE_DWORDS];
        status = HwaReadPciExConfigDwords(side.location, header, HWA_PCI_CONFIG_SPACE_DWORDS);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "%s", side.readError);
            return status;
        }
        // Capability pointers are dword aligned; anything else is not a capability structure. Nor is one
        // whose device control register lies past the header read here (a pointer of 0xF8 or 0xFC).
        if (HwaFindPciCapability(header, HWA_PCI_CAPABILITY_PCI_EXPRESS, &side.capability) == NULL ||
            (side.capability & 3) != 0 ||
            side.capability + HWA_PCIEXP_DEVICE_CONTROL_OFFSET + sizeof(u16) > sizeof(header)) {
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "%s", side.capabilityError);
            return HWA_PCI_CAPABILITY_NOT_FOUND;
        }
        // Device Control is the low half of its dword, and the cast drops Device Status from the
        // upper half. With the capability at 0x50 the register is at 0x58, which is dword 22 of
        // the header.
        side.control = (u16)header[HWA_PCI_DWORD(side.capability + HWA_PCIEXP_DEVICE_CONTROL_OFFSET)];
    }
    const u16 nicPayload = sides[0].control & HWA_DEVCTL_MAX_PAYLOAD_MASK;
    const u16 bridgePayload = sides[1].control & HWA_DEVCTL_MAX_PAYLOAD_MASK;
    // The masked fields sit at the same bit position, so they can be compared without shifting. In
    // the standard encoding 0x20 means 256 bytes and 0x40 means 512.
    if (nicPayload == bridgePayload) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(
        HWA_DEBUG_PCI,
        "PCIe Init: MAX Payload misalignment found (Bridge: 0x%X, NIC: 0x%X). Align to lower value.\n",
        (unsigned)(bridgePayload >> 5), (unsigned)(nicPayload >> 5));
    // The larger side is lowered, because a receiver treats a packet above its own maximum payload
    // as malformed. For controls of 0x2950 and 0x2930 the fields are 0x40 and 0x20, and the first
    // register becomes 0x2930.
    Side& larger = nicPayload > bridgePayload ? sides[0] : sides[1];
    const u16 smaller = nicPayload > bridgePayload ? bridgePayload : nicPayload;
    const u16 control = (u16)((larger.control & ~HWA_DEVCTL_MAX_PAYLOAD_MASK) | smaller);
    // Device control alone: the device status in the upper half is written as zeros, which leaves
    // its write-one-to-clear bits as they are.
    return HwaWritePciExConfigDword(
        larger.location, HWA_PCI_DWORD(larger.capability + HWA_PCIEXP_DEVICE_CONTROL_OFFSET), control);
}

// ---- configuration-space store -----------------------------------------------------------------------

s32 HwaFindStorageForConfigSpace(HWA_DEVICE_LOCATION* location, u8* isNew) {
    PCIEX_TRACE("HwaFindStorageForConfigSpace");
    if (location == NULL) {
        return -1;
    }
    s32 index = -1;
    // The whole store is searched for a match before a free row is considered. Rows are freed in
    // no fixed order, so a free one may lie ahead of the match, and taking it would store the
    // function twice.
    for (u32 row = 0; row < HWA_CONFIG_SPACE_STORE_ROWS; row++) {
        if (RowInUse(row) && SameFunction(g_ConfigStore[row].Location.Location, location->Location)) {
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "found a match in PciExpConfigStore\n");
            if (isNew != NULL) {
                *isNew = 0;
            }
            index = (s32)row;
            break;
        }
    }
    if (index == -1) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Now we will try to find an empty spot in PciExpConfigStore\n");
        for (u32 row = 0; row < HWA_CONFIG_SPACE_STORE_ROWS; row++) {
            // The row found is not reserved. It stays free until a configuration with a nonzero id
            // is copied into it, so a second call before that returns the same row.
            if (!RowInUse(row)) {
                if (isNew != NULL) {
                    *isNew = 1;
                }
                index = (s32)row;
                break;
            }
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Index at the end of HwafindStorageForConfigSpace %d\n", (int)index);
    // With a result of -1 the isNew output has not been written, so callers give it a starting
    // value and test the index as well.
    return index;
}

namespace {

// Reads the function's whole configuration space into its store row. The read's status; a row
// whose read failed is left empty.
HWA_STATUS StoreOne(HWA_DEVICE_LOCATION* location) {
    u8 isNew = 0;
    const s32 row = HwaFindStorageForConfigSpace(location, &isNew);
    HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Index returned from HwaFindStorageForConfigSpace %d\n", (int)row);
    if (row == -1) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    // The read goes to a local buffer first. If it fails while an existing row is being refreshed,
    // the configuration saved earlier survives. The buffer takes 4096 bytes of stack.
    u32 space[HWA_PCIEX_CONFIG_DWORDS];
    const HWA_STATUS status = HwaReadPciExConfigDwords(location, space, HWA_PCIEX_CONFIG_DWORDS);
    HWA_CONFIG_SPACE_STORE_ENTRY& entry = g_ConfigStore[row];
    if (status != HWA_SUCCESS) {
        if (isNew) {
            std::memset(&entry, 0, sizeof(entry));
        }
        return status;
    }
    std::memcpy(entry.ConfigSpace, space, sizeof(space));
    // The location is the key by which HwaFindStorageForConfigSpace finds this row again.
    entry.Location = *location;
    return HWA_SUCCESS;
}

// Writes a stored configuration back; once it is back its row is free again. A row whose write failed
// stays, for another try.
HWA_STATUS RestoreRow(HWA_DEVICE_LOCATION* location, s32 row) {
    const u8* space = g_ConfigStore[row].ConfigSpace;
    HwaMaskedDebugPrint(HWA_DEBUG_PCI, "about to write vendor id %x%x, device id %x%x\n", space[0], space[1],
                        space[2], space[3]);
    const HWA_STATUS status = HwaWritePciExConfigBuffer(location, 0, HWA_PCIEX_CONFIG_SPACE_SIZE, space);
    // The source pointer lies inside the row, so the row may be cleared only after the write has
    // finished.
    if (status == HWA_SUCCESS) {
        FreeRow((u32)row);
    }
    return status;
}

} // namespace

HWA_STATUS _HwaStoreConfigSpace(HWA_DEVICE_LOCATION* location) {
    PCIEX_TRACE("_HwaStoreConfigSpace");
    if (location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The first function that could not be stored decides: a device stored in part is not stored.
    HWA_STATUS status = HWA_NOT_ENOUGH_SPACE;
    if (_HwaIsMultiFunctionDevice(location)) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Multiport adapter\n");
        bool failed = false;
        // The loop rewrites the caller's location, which names function 7 on return. A caller that
        // still needs the original function has to pass a copy, as StoreForPowerOn does.
        for (u32 function = 0; function < 8; function++) {
            *location = WithFunction(*location, function);
            u32 id = 0xFFFFFFFFu;
            // Function numbers may have gaps, so an absent function is passed over and the loop
            // goes on. If no function answers, the status keeps its starting value.
            if (_HwaReadPciExConfigDwordOs(location, HWA_PCI_DWORD(HWA_PCI_VENDOR_ID), &id) != HWA_SUCCESS ||
                id == 0xFFFFFFFFu) {
                continue;
            }
            HwaMaskedDebugPrint(HWA_DEBUG_PCI, "Function %d is implemented\n", (int)function);
            const HWA_STATUS stored = StoreOne(location);
            // Later functions are still stored after a failure, but they no longer change the
            // status: if function 1 fails and function 2 succeeds, the result is function 1's
            // error.
            if (!failed) {
                status = stored;
                failed = stored != HWA_SUCCESS;
            }
        }
    } else {
        status = StoreOne(location);
    }
    return status;
}

HWA_STATUS _HwaRestoreConfigSpace(HWA_DEVICE_LOCATION* location) {
    PCIEX_TRACE("_HwaRestoreConfigSpace");
    if (location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Starts at 1 so that the function counts as not stored unless the search really finds its
    // row.
    u8 isNew = 1;
    s32 row = HwaFindStorageForConfigSpace(location, &isNew);
    // A new row means the search found only free space. Writing that row back would send zeros to
    // the device, so it is refused just like a full store without a match.
    if (row == -1 || isNew) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "The Config space is missing in the store, cannot be restored\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = RestoreRow(location, row);
    if (_HwaIsMultiFunctionDevice(location)) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI,
                            "Multiport device, need to write back config for all other functions !!\n");
        // The given function has been written already and its row may be free again, so the loop
        // leaves it out.
        const u32 original = HWA_LOCATION_FUNCTION(location->Location);
        for (u32 function = 0; function < 8; function++) {
            if (function == original) {
                HwaMaskedDebugPrint(HWA_DEBUG_PCI, "skipping the original function this time");
                continue;
            }
            HWA_DEVICE_LOCATION other = WithFunction(*location, function);
            isNew = 1;
            row = HwaFindStorageForConfigSpace(&other, &isNew);
            // A function without a row was not stored, for instance because it did not answer at
            // that time, and is passed over without an error.
            if (row != -1 && !isNew) {
                status = RestoreRow(&other, row);
            }
        }
    }
    return status;
}

// Drops pending restores without writing anything to a device. A slot that was powered off with
// storing can no longer get its configuration back from here.
void _HwaClearConfigSpaceStore(void) {
    std::memset(g_ConfigStore, 0, sizeof(g_ConfigStore));
    std::memset(g_StoredLocations, 0, sizeof(g_StoredLocations));
    g_StoredLocationCount = 0;
}
