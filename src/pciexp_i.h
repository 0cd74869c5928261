// PCI Express configuration: the 4096-byte extended configuration space of a function and the slot
// services built on it.
//
// The extended route asks the kernel driver first (its configuration-dword request) and falls back
// to memory-mapped configuration (ECAM) at the ACPI MCFG base; once the driver has answered that it
// serves no configuration requests, every later access of the process goes to ECAM. The slot
// services work on the PCI Express slot that holds a function through the downstream port above it
// (its virtual bridge): card presence, hot-plug capability, the slot number, blinking the power
// indicator, switching the slot's power off and on (with a process-wide store of configuration
// spaces), and aligning the Max Payload Size of a function with its bridge.
#pragma once
#include "hwadevice.h"
#include "hwapcicfg.h"
#include "hwatypes.h"

#define HWA_PCIEX_CONFIG_SPACE_SIZE 4096u
#define HWA_PCIEX_CONFIG_DWORDS 1024u
// Rows of the configuration-space store and entries of the stored-location list.
#define HWA_CONFIG_SPACE_STORE_ROWS 32u

#pragma pack(push, 1)
// The first 28 bytes of a PCI Express capability (id 0x10), in the published layout.
struct HWA_PCIEXP_CAP_REG_SET {
    u16 CapabilityHeader;       // 0x00
    u16 PciExpressCapabilities; // 0x02
    u32 DeviceCapabilities;     // 0x04
    u16 DeviceControl;          // 0x08
    u16 DeviceStatus;           // 0x0A
    u32 LinkCapabilities;       // 0x0C
    u16 LinkControl;            // 0x10
    u16 LinkStatus;             // 0x12
    u32 SlotCapabilities;       // 0x14
    u16 SlotControl;            // 0x18
    u16 SlotStatus;             // 0x1A
};
#pragma pack(pop)
static_assert(sizeof(HWA_PCIEXP_CAP_REG_SET) == 28, "the capability register block is 28 bytes");

// The capability's register offsets and bits are in hwapcicfg.h.

// One row of the configuration-space store; a row is empty while the first dword of its
// configuration space is 0.
struct HWA_CONFIG_SPACE_STORE_ENTRY {
    HWA_DEVICE_LOCATION Location;
    u8 ConfigSpace[HWA_PCIEX_CONFIG_SPACE_SIZE];
};

// ---- extended configuration access: each copies the location and returns 1 for a bad argument --
// Clears 'count' dwords (1..1024), reads dwords 0..count-1 through the extended route, stops at
// the first failure, then applies the device-id override; the last read's status.
HWA_STATUS HwaReadPciExConfigDwords(HWA_DEVICE_LOCATION* location, u32* buffer, u32 count);
HWA_STATUS HwaReadPciExConfigDword(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value);
HWA_STATUS HwaReadPciExConfigBytes32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 byteEnables,
                                     u32* value);
HWA_STATUS HwaWritePciExConfigDword(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value);
// Mask 15: a dword write; 3: a 16-bit write of the lower half at byte 4n; 12: of the upper half at
// 4n+2; other masks one 8-bit write per selected byte. The last write's status.
HWA_STATUS HwaWritePciExConfigBytes32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 byteEnables,
                                      u32 value);
// ECAM writes of 2 bytes (offset below 4095) and of 1 byte (offset below 4096).
HWA_STATUS HwaWritePciExConfig16(HWA_DEVICE_LOCATION* location, u32 offset, u16 value);
HWA_STATUS HwaWritePciExConfig8(HWA_DEVICE_LOCATION* location, u32 offset, u8 value);
// Byte ranges (through ECAM).
HWA_STATUS HwaReadPciExConfigBuffer(HWA_DEVICE_LOCATION* location, u32 offset, u32 length, void* buffer);
HWA_STATUS HwaWritePciExConfigBuffer(HWA_DEVICE_LOCATION* location, u32 offset, u32 length,
                                     const void* buffer);
HWA_STATUS _HwaReadPciExConfigBufferOs(HWA_DEVICE_LOCATION* location, u32 offset, u32 length, void* buffer);
HWA_STATUS _HwaWritePciExConfigBufferOs(HWA_DEVICE_LOCATION* location, u32 offset, u32 length,
                                        const void* buffer);
// The extended route: the driver first, ECAM next. Without a driver connection neither can be
// reached: 0xC86A2015 and a read value of 0xFFFFFFFF. A failed read answers 0xFFFFFFFF.
HWA_STATUS _HwaReadPciExConfigDwordOs(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value);
HWA_STATUS _HwaWritePciExConfigDwordOs(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value);
// One ECAM dword access (index below 1024).
HWA_STATUS HwaReadPciExConfig32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value);
HWA_STATUS HwaWritePciExConfig32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value);
// ECAM byte ranges: offset below 4096 and offset + length at most 4096 (a read also needs a buffer).
HWA_STATUS HwaReadPciExConfigspace(HWA_DEVICE_LOCATION* location, u32 offset, u32 length, void* buffer);
HWA_STATUS HwaWritePCiExConfigSpace(HWA_DEVICE_LOCATION* location, u32 offset, u32 length,
                                    const void* buffer);
// The ECAM address of bus 0, device 0, function 0 of segment 0 (the MCFG base; 64 bits wide, as
// an allocation may lie above 4 GiB).
HWA_STATUS HwaGetPciExpressRootBaseAddress(u64* address);
// Walks the capability list from 0x34 through the extended route: 0 and the offset, 0xC86A4008
// ("PCI Capability not found"), or a failed read's status. At most 48 entries are visited.
HWA_STATUS HwaGetPciCapabilityOffset(HWA_DEVICE_LOCATION* location, u8 capabilityId, u32* offset);
// HwaGetPciCapabilityOffset with id 0x10: 0 when the function is PCI Express capable.
HWA_STATUS HwaIsPciExpressCapable(HWA_DEVICE_LOCATION* location);
// The bus scan of pci_i.h through the extended route (a function is absent when dword 0 reads all
// ones or 0).
HWA_STATUS HwaScanPciExBus(HWA_DEVICE_LOCATION* locations, u32* count);
u16 _HwaCountPciExFunctions(void);
u16 _HwaFillPciExFunctionList(HWA_DEVICE_LOCATION* locations, u16 capacity);

// ---- slot services ---------------------------------------------------------------------------------
// The enumerated PCI-to-PCI bridge of the function's segment whose secondary bus is the function's
// bus: 0 and its bus, device and function written into *bridge (its other bits kept); 0xC86A4006.
HWA_STATUS HwaFindVirtualBridgeAssociatedWithTheSlot(HWA_DEVICE_LOCATION* location, u32* bridge);
// The 28-byte capability block of the function's virtual bridge (the function must be PCI Express
// capable unless skipCheck is set), the bridge word and the capability offset.
HWA_STATUS HwaGetPciExpCapRegSetOfVBridge(HWA_DEVICE_LOCATION* location, u8 skipCheck,
                                          HWA_PCIEXP_CAP_REG_SET* block, u32* bridge, u32* capabilityOffset);
BOOLEAN HwaIsCardPresent(HWA_DEVICE_LOCATION* location);
BOOLEAN HwaIsHotplugCapable(HWA_DEVICE_LOCATION* location, HWA_DEVICE_LOCATION* bridge);
// The physical slot number, -1 when the block cannot be read or slot capabilities is 0.
s32 HwaGetPhysicalSlotNumber(HWA_DEVICE_LOCATION* location);
// Blinks the slot's power indicator for ten seconds, then puts it back as it was.
HWA_STATUS HwaFlashSlotLeds(HWA_DEVICE_LOCATION* location);
// Switches the power of the nearest hot-plug slot above the function off; with the store flag the
// configuration spaces of the functions passed on the way are stored first, and a store that fails (the
// store full, say) fails the call before the power goes. A failed call keeps nothing it stored.
HWA_STATUS HwaPowerOffSlot(HWA_DEVICE_LOCATION* location, u8 storeConfigSpace);
// Switches it on again; with the restore flag the stored configuration spaces are written back, and their
// rows freed.
HWA_STATUS HwaPowerOnSlot(HWA_DEVICE_LOCATION* location, u8 restoreConfigSpace);
// Clears the hot-plug interrupt enable of the bridge's slot and waits 500 ms.
HWA_STATUS HwaInitHotPlug(HWA_DEVICE_LOCATION* bridge);
// Gives the larger of the function's and its bridge's Max Payload Size the smaller value.
HWA_STATUS HwaAlignPciExMaxPayloadSize(HWA_DEVICE_LOCATION* location);
// The enumerated PCI Express bridge of the function's segment whose secondary bus is the function's
// bus; 0xC86A4002 ("Invalid PCI Slot") when there is none.
HWA_STATUS _HwaFindParentBridge(HWA_DEVICE_LOCATION* location, HWA_DEVICE_LOCATION* bridge);
// Whether dword 3 of the extended space has the multi-function bit.
BOOLEAN _HwaIsMultiFunctionDevice(HWA_DEVICE_LOCATION* location);

// ---- configuration-space store ---------------------------------------------------------------------
// Stores the configuration space of the function (of every function of a multi-function device;
// the location's Function field is changed on the way). The first failure, else the last read's status;
// 0xC86A0002 when nothing could be stored.
HWA_STATUS _HwaStoreConfigSpace(HWA_DEVICE_LOCATION* location);
// Writes the stored configuration space back (and those of the device's other stored functions), freeing
// each row written back. The last write's status; 0xC86A2001 when the configuration is not in the store.
HWA_STATUS _HwaRestoreConfigSpace(HWA_DEVICE_LOCATION* location);
// The row of the location (same segment, bus, device and function), or the first empty row, or -1
// when every row holds another location. *isNew (when given) tells whether the row is new.
s32 HwaFindStorageForConfigSpace(HWA_DEVICE_LOCATION* location, u8* isNew);
// Empties the store and the stored-location list (library start).
void _HwaClearConfigSpaceStore(void);
// The extended route asks the driver again (for a host whose driver changed, e.g. a test machine).
void _HwaResetPciExRoute(void);
