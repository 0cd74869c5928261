// The 10-gigabit adapter module: the family record, opening and releasing a physical function, the
// register routes and the operation-table fill.
#pragma once
#include "device_i.h"
#include "hwadevice.h"
#include "shared/tundro_type.h"
#include "tundro_mactypes.h"

// The family's PCI vendor id, as the library sees it.
#define HWA_TUNDRO_VENDOR_ID TUNDRO_VENDOR_ID
// Bytes of the MSI-X table window the module maps.
#define HWA_TUNDRO_MSIX_WINDOW_BYTES 0x4000u
// The largest packet the module handles in one buffer.
#define HWA_TUNDRO_MAX_PACKET_SIZE 0x4000u
// Counters kept in the family record.
#define HWA_TUNDRO_STATISTICS_COUNT 200u

// One transmit queue of the diagnostics data path.
struct HWA_TUNDRO_TX_QUEUE {
    u64 descriptor_ring_physical;
    void* descriptor_ring;
    u32 descriptor_count;
    u32 reserved;
    u32 next_to_use;
    u32 free_count;
    u32 head_register;
    u32 tail_register;
    u64 head_writeback_physical;
    void* head_writeback;
    u32 descriptor_type;
    u32* buffer_index;
};

// One receive queue of the diagnostics data path.
struct HWA_TUNDRO_RX_QUEUE {
    u64 descriptor_ring_physical;
    void* descriptor_ring;
    void* descriptor_copy;
    u32 descriptor_count;
    u32 next_to_clean;
    u32 ready_count;
    u64* buffer_physical;
    void** buffer;
    u32 buffer_count;
    u32 head_register;
    u32 tail_register;
    u32 descriptor_type;
};

// Operations of the queue set-up and loopback groups that adapter control and the arbiter switch call.
// Their groups install them when the adapter opens; an entry left empty makes its caller skip the step
// (packet-buffer split) or answer "Not Implemented" (loopback switching).
struct HWA_TUNDRO_PATH_OPERATIONS {
    // Splits the transmit or receive packet buffer: mode 0 one buffer, 1 eight, 2 four.
    HWA_STATUS (*SetTxFifoSize)(HWA_ADAPTER_HANDLE handle, u32 mode);
    HWA_STATUS (*SetRxFifoSize)(HWA_ADAPTER_HANDLE handle, u32 mode);
    // Undoes the loopback mode in force, and applies a requested one (0 none ... 4 external).
    HWA_STATUS (*RevertLoopbackMode)(HWA_ADAPTER_HANDLE handle, u32 mode);
    HWA_STATUS (*ApplyLoopbackMode)(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
    // The t101's MAC-loopback analog settings, cleared before any switch.
    void (*ClearT101MacLoopbackAnalog)(HWA_ADAPTER_HANDLE handle);
    // A virtual function's own ring set-up, descriptor return and tail write, which the data path hands
    // over to on a virtual-function adapter. Empty: the ring set-up and the return are skipped and the
    // tail goes through the adapter's register write.
    void (*VirtSetupRxRing)(HWA_ADAPTER_HANDLE handle, u32 queue);
    void (*VirtSetupTxRing)(HWA_ADAPTER_HANDLE handle, HWA_TUNDRO_TX_QUEUE* record, u32 queue);
    void (*VirtReturnRxDescriptor)(HWA_ADAPTER_HANDLE handle, u32 queue, u32 index);
    HWA_STATUS (*VirtWriteMacRegister32)(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
    // The t101 revision 0's own receive ring set-up and transmit confirmation; empty: the ordinary ones run.
    void (*SetupReceiveRingRev0)(HWA_ADAPTER_HANDLE handle, u32 queue);
    HWA_STATUS (*ConfirmTransmitRev0)(HWA_ADAPTER_STRUCTURE*, HWA_TUNDRO_TX_QUEUE*, u32 timeout, u32 queue);
    // The transmit offloads of one packet: edits the data descriptor, fills the context descriptor and
    // says whether the context must go first. Empty: a packet goes without offloads.
    HWA_STATUS (*SetupOffloadsInDescriptor)(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, u32* data, u32* context,
                                            BOOLEAN* sendContext);
    // The offload switch's enabling and disabling steps that belong to the security, time-sync, filter,
    // hashing and tag-header groups. An empty step answers 0xC86A2026 (the adapter cannot do it).
    HWA_STATUS (*ConfigureLanseal)(HWA_ADAPTER_HANDLE handle, u8 resetDefaults, u8 enable);
    HWA_STATUS (*ConfigureIpSec)(HWA_ADAPTER_HANDLE handle, u8 resetDefaults, u8 enable);
    HWA_STATUS (*ConfigureTimesync)(HWA_ADAPTER_HANDLE handle, u8 resetDefaults, u8 enable);
    HWA_STATUS (*SetupTupleFilters)(HWA_ADAPTER_HANDLE handle, u8 enable);
    HWA_STATUS (*ConfigureBcn)(HWA_ADAPTER_HANDLE handle, u8 enable);
    HWA_STATUS (*ConfigureRssHashing)(HWA_ADAPTER_HANDLE handle, u8 enable);
    HWA_STATUS (*SetupStreamsortFilters)(HWA_ADAPTER_HANDLE handle, u8 enable);
    HWA_STATUS (*ConfigureTagHeaders)(HWA_ADAPTER_HANDLE handle, u32 offloads, u8 enable);
};

// The family record: the shared code's hardware record first, then what the module keeps per adapter.
struct HWA_TUNDRO_ADAPTER_INTERFACE {
    tundro_hw hw;
    u32 tx_queue_count;
    u32 rx_queue_count;
    u32 current_tx_queue;
    u32 current_rx_queue;
    u32 tx_fifo_mode; // 0 one, 1 eight, 2 four packet buffers
    u32 rx_fifo_mode;
    u32 tx_packet_buffer_size; // bytes
    u32 rx_packet_buffer_size; // bytes
    u32 pb_second_region_size;
    u32 pb_first_region_size;
    HWA_TUNDRO_TX_QUEUE* tx_queues;
    HWA_TUNDRO_RX_QUEUE* rx_queues;
    u32 loopback_mode;
    u8 flash_identified;
    u64 statistics[HWA_TUNDRO_STATISTICS_COUNT];
    HWA_TUNDRO_PATH_OPERATIONS path_ops;
    u32 vf_count;     // a PF: the VFs it last enabled (tundro_virt.cpp)
    u8 vf_link_state; // a VF: the link state it last reported as changed
};

// ---- the adapter object and its type ---------------------------------------------------------------------

// The family record of an adapter (NULL when none).
HWA_TUNDRO_ADAPTER_INTERFACE* _HwaTundroGetInterface(HWA_ADAPTER_STRUCTURE* adapter);
// The family record and the shared code's record of an open handle (NULL for a handle that is not open
// or an adapter without a family record).
HWA_TUNDRO_ADAPTER_INTERFACE* _HwaTundroInterfaceOf(HWA_ADAPTER_HANDLE handle);
tundro_hw* _HwaTundroHwOf(HWA_ADAPTER_HANDLE handle);
// The adapter's library MAC type (the whole HWA_MAC_TYPE, 0x30001 ...).
u32 _HwaTundroGetLibraryMacType(const HWA_ADAPTER_STRUCTURE* adapter);
BOOLEAN _HwaTundroAdapterHas(const HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_CAPABILITY capability);
// Clears the shared code's record and gives it the adapter's window, the adapter itself and its PCI ids,
// stopped.
void _HwaTundroResetHardwareRecord(HWA_ADAPTER_STRUCTURE* adapter, tundro_hw* hw);

// ---- claiming devices
// --------------------------------------------------------------------------------------

BOOLEAN _HwaTundroIsDeviceSupported(PCI_DEVICE* header);
// The library MAC type of a configuration-header image; 0 when the family does not claim the device.
u32 _HwaTundroGetMacTypeFromPci(PCI_DEVICE* header);
// The library MAC type of a record whose PCI identity is filled (`mac.type` and `mvals` are set on the way).
u32 _HwaTundroGetMacTypeFromSharedCode(tundro_hw* hw);
// Sets the adapter's MAC type from the ids it holds; FALSE when the family does not claim them.
BOOLEAN _HwaTundroSetMacType(HWA_ADAPTER_STRUCTURE* adapter);
// The device ids of the family's virtual functions.
BOOLEAN _HwaTundroIsVfDeviceId(u16 deviceId);

// ---- opening and releasing
// ---------------------------------------------------------------------------------

HWA_STATUS _HwaTundroInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                       HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaTundroReleaseAdapter(HWA_ADAPTER_HANDLE handle);
// Maps BAR 0 (its length by MAC type) and tests it; a window that fails is dropped with its address.
void _HwaTundroMapRegisters(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device, void** window, u64* physical);
// Maps the MSI-X table's BAR (BAR 2, else BAR 1 on the t101; BAR 1 on the others).
void _HwaTundroMapMsixTable(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device);
// Finds where the flash lies and stores its physical address; 0xC86A200D when there is none.
HWA_STATUS _HwaTundroStoreFlashAddress(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device);
// The default link settings from the link capabilities.
void _HwaTundroInitializeLinkSettings(HWA_ADAPTER_STRUCTURE* adapter, HWA_LINK_SETTINGS* settings);

// ---- register routes
// ---------------------------------------------------------------------------------------

// Method 1: the I/O ports; any other: the memory window. Answers 0xC86A0003 when the second argument
// is 1 (the accessors are switched all the same).
HWA_STATUS _HwaTundroSetCsrAccessMethod(HWA_ADAPTER_HANDLE handle, u32 method, u32 second);
void* _HwaTundroGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress);
u64 _HwaTundroGetIoBaseAddress(HWA_ADAPTER_HANDLE handle);
u32 _HwaTundroGetMsixTableSize(HWA_ADAPTER_HANDLE handle);
// Sets up the configuration-window route (dwords 38 and 39, enable bit 31); 0xC86A2014 before the t104.
HWA_STATUS _HwaTundroConfigureCsrAccessViaPciConfig(HWA_ADAPTER_HANDLE handle);
// TRUE when NVM words answer through the configuration-window route.
BOOLEAN _HwaTundroCheckCsrAccessViaIo(HWA_ADAPTER_HANDLE handle);
// Reads the device status register through the memory window: 0xC86A2054 when it reads all ones.
HWA_STATUS _HwaTundroTestRegisterAccess(HWA_ADAPTER_HANDLE handle);
// 0 while the device answers, through whichever register route the adapter has (the status register never
// reads all ones on a live device); HWA_CANNOT_ACCESS_REGISTERS once it stopped decoding.
HWA_STATUS _HwaTundroDeviceAnswers(HWA_ADAPTER_HANDLE handle);

// ---- the operation table
// -------------------------------------------------------------------------------------

// The fill's rows are the device layer's (HWA_FILL_ROW in device_i.h); their context carries the library
// MAC type (Mac) and the init flags of the run (Flags).

// Stores the family's operations for the adapter's MAC type, revision, device, function and flags, and
// the private GetValue entry. Earlier stores stay where no row of this run stores.
void _HwaTundroInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 flags);

// Stores the data path's operations (queue records, rings, packets), which a virtual function's table
// shares with a physical function's.
void _HwaTundroApplyDataPathOperations(HWA_ADAPTER_FUNCTIONS* table);

// Small operations the fill installs.
HWA_STATUS _HwaTundroResetAdapterNoOp(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroGetPrivateValue(u32* value);
// 1 when bit 0x20000 of the adapter's supported-offload word is set, else 0.
HWA_STATUS _HwaTundroHasOffloadCapabilityBit17(HWA_ADAPTER_HANDLE handle, u32* value);
// TRUE for the EEPROM pointer words (3 to 15 and 0x2B) of any of the family's MAC types.
BOOLEAN _HwaTundroIsEepromPointerWord(HWA_ADAPTER_HANDLE handle, u32 wordOffset);
