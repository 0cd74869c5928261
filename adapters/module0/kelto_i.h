// The gigabit adapter module (module 0, family Kelto): its per-adapter record, the module entry and
// release, the library MAC types, the register access modes and the operation-table fill.
//
// The module opens one physical gigabit function on top of the family's shared hardware code (vesk_*):
// it recognises the MAC, maps the register window (or falls back to the PCI-configuration window or
// the I/O-port window), fills the adapter's operation table, maps and identifies the flash and lets the
// shared code install its operations. Every register access, the module's own and the shared code's,
// goes through the ReadMacRegister32 / WriteMacRegister32 slots that the fill chose.
#pragma once
#include <cstddef>

#include "device_i.h"
#include "hwadevice.h"
#include "hwatypes.h"
#include "kelto_link.h"
#include "kelto_mactypes.h"
#include "shared/vesk_hw.h"

#define HWA_KELTO_VENDOR_ID 0x6E2Bu

// ---- transmit and receive queue records -------------------------------------------------------------------
// One per queue, zero-filled when the arrays are allocated (a zero record is a queue without resources).

struct HWA_KELTO_TX_CONTROL {
    u64 RingPhysical;
    void* Ring; // NULL: no ring
    u32 DescriptorCount;
    u32 Reserved;
    u32 NextToUse;
    u32 FreeCount;
    u32 HeadRegister;
    u32 TailRegister;
    u64 HeadWritebackPhysical;
    void* HeadWriteback;
    u32 DescriptorType; // 0 legacy, 1 advanced
    u32* BufferIndex;   // per descriptor: the transmit-buffer-pool buffer it carries
};

struct HWA_KELTO_RX_CONTROL {
    u64 RingPhysical;
    void* Ring; // NULL: no ring
    void* DescriptorCopy;
    u32 DescriptorCount;
    u32 NextToClean;
    u32 ReadyCount;
    u64* BufferPhysical;
    void** Buffer;
    u32 BufferCount;
    u32 HeadRegister;
    u32 TailRegister;
    u32 DescriptorType;
};

#define HWA_KELTO_STATISTICS_COUNT 84u
// Counters of the statistics record (Statistics[] below) that are read by name, each with the statistics
// register it accumulates; the rest are reached only through the module's statistics table.
enum HWA_KELTO_COUNTER : u32 {
    HWA_KELTO_COUNTER_CRC_ERRORS = 0,                // 0x4000
    HWA_KELTO_COUNTER_4008 = 2,                      // 0x4008
    HWA_KELTO_COUNTER_MISSED_PACKETS = 4,            // 0x4010
    HWA_KELTO_COUNTER_GOOD_PACKETS_RECEIVED = 26,    // 0x4074
    HWA_KELTO_COUNTER_GOOD_PACKETS_TRANSMITTED = 29, // 0x4080
    HWA_KELTO_COUNTER_OCTETS_RECEIVED = 40,          // 0x40C0/0x40C4
    HWA_KELTO_COUNTER_OCTETS_TRANSMITTED = 41,       // 0x40C8/0x40CC
    HWA_KELTO_COUNTER_PACKETS_RECEIVED = 42,         // 0x40D0
    HWA_KELTO_COUNTER_PACKETS_TRANSMITTED = 43,      // 0x40D4
    HWA_KELTO_COUNTER_40F0 = 50,                     // 0x40F0
};

// ---- the module's per-adapter record ---------------------------------------------------------------------
// The adapter object keeps its address as the family record. Its address is also the `vesk_hw`
// address, so the shared code's record and the module's record are one allocation.
struct HWA_KELTO_ADAPTER_INTERFACE {
    vesk_hw Hw;
    u32 TxQueueCount;
    u32 RxQueueCount;
    // The current queues: one thread of a test may choose them while another sends or receives on them,
    // so they are read and written only through _HwaKeltoLoadQueue and _HwaKeltoStoreQueue (below).
    u32 CurrentTxQueue;
    u32 CurrentRxQueue;
    HWA_KELTO_TX_CONTROL* TxQueues;
    HWA_KELTO_RX_CONTROL* RxQueues;
    u32 LoopbackMode; // 0 none, 1 MAC, 2 PHY, 3 SerDes or transceiver, 4 external, 5 qzr
    BOOLEAN FlashIdentified;
    BOOLEAN FlashIdentifying; // the identification is running: its own probes reach the part unbounded
    BOOLEAN VfLinkRemembered; // a VF adapter: the link its last link-change check saw
    u64 Statistics[HWA_KELTO_STATISTICS_COUNT];
    // Time synchronisation: tolerated time-stamp checks in a row (CheckTimesyncTimestamps).
    u32 TimesyncToleranceCount;
};

// Atomic access on the current-queue fields (relaxed: a queue number stands on its own). A function
// reads the field once and works with that number.
inline u32 _HwaKeltoLoadQueue(const u32* field) {
    return __atomic_load_n(field, __ATOMIC_RELAXED);
}
inline void _HwaKeltoStoreQueue(u32* field, u32 queue) {
    __atomic_store_n(field, queue, __ATOMIC_RELAXED);
}
static_assert(offsetof(HWA_KELTO_ADAPTER_INTERFACE, Hw) == 0, "the interface record starts with vesk_hw");

// The family record of an adapter object (NULL before the init allocated it).
HWA_KELTO_ADAPTER_INTERFACE* _HwaKeltoGetInterface(HWA_ADAPTER_STRUCTURE* adapter);
// The library MAC type (module-0 member, HWA_KELTO_MAC_TYPE) of an adapter object, and whether that type
// has a capability (kelto_mactypes.h).
u32 _HwaKeltoGetLibraryMacType(const HWA_ADAPTER_STRUCTURE* adapter);
BOOLEAN _HwaKeltoAdapterHas(const HWA_ADAPTER_STRUCTURE* adapter, HWA_KELTO_CAPABILITY capability);

// ---- module entry and release -----------------------------------------------------------------------------
HWA_STATUS _HwaKeltoInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                      HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaKeltoReleaseAdapter(HWA_ADAPTER_HANDLE handle);
void _HwaKeltoInitializeSharedCode(HWA_ADAPTER_STRUCTURE* adapter, u32 flags);
BOOLEAN _HwaKeltoSetMacType(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaKeltoMapRegisterSet(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device, void** mapping,
                                   u64* address);
void _HwaKeltoMapMsixTable(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device);
void _HwaKeltoSetQueueCounts(HWA_ADAPTER_STRUCTURE* adapter, u32 flags);
// The g124 class's PHY routines for an adapter opened without transmit/receive use, installed without a
// PHY access; the PHY address is the one the class's identification would take.
void _HwaKeltoSetupG124PhyAccess(HWA_ADAPTER_STRUCTURE* adapter);
// Whether the device still answers (the adapter's DeviceAnswers): STATUS never reads all ones on a live
// gigabit controller; 0xC86A2054 when it does.
HWA_STATUS _HwaKeltoDeviceAnswers(HWA_ADAPTER_HANDLE handle);
// STATUS read through the memory-mapped path (or the port-I/O path): 0xC86A2054 when it reads all ones.
HWA_STATUS _HwaKeltoTestRegisterAccess(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoTestRegisterPortIoAccess(HWA_ADAPTER_HANDLE handle);

// ---- library MAC types ------------------------------------------------------------------------------------
// The library MAC type of a configuration-header image; with `hw` the record's PCI identity and mac.type are
// left set, without it a scratch record is used. 0 when the device is not module 0's.
u32 _HwaKeltoGetMacIdFromPci(PCI_DEVICE* header, vesk_hw* hw);
BOOLEAN _HwaKeltoIsDeviceSupported(PCI_DEVICE* header);
BOOLEAN _HwaKeltoIsVirtualFunctionDeviceId(u16 deviceId);
// An enumerated location whose virtual-function flag is 1.
BOOLEAN _HwaKeltoIsVirtualDevice(HWA_DEVICE_LOCATION* location);

// ---- register access modes --------------------------------------------------------------------------------
HWA_STATUS _HwaKeltoReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaKeltoWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
// The family's port-I/O access is the device layer's address/data route (offset to IoBase, value at
// IoBase + 4) under the family's names.
inline constexpr auto _HwaKeltoReadMacRegister32PortIo = _HwaReadMacRegister32PortIo;
inline constexpr auto _HwaKeltoWriteMacRegister32PortIo = _HwaWriteMacRegister32PortIo;
BOOLEAN _HwaKeltoCheckCsrAccessViaIo(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoSetupCsrAccessViaIo(HWA_ADAPTER_HANDLE handle);
void* _HwaKeltoGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress);
u64 _HwaKeltoGetIoBaseAddress(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoGetMsixTableSize(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoTranslateRegisterForG101(HWA_ADAPTER_HANDLE handle, u32 offset);
HWA_STATUS _HwaKeltoSetCsrAccessMethod(HWA_ADAPTER_HANDLE handle, u32 registerMethod, u32 flashMethod);
HWA_STATUS _HwaKeltoForceAccessToFlashByRegisters(HWA_ADAPTER_HANDLE handle, u32 selector);

// ---- operation table --------------------------------------------------------------------------------------
// The fill is a list of the device layer's fill rows run top to bottom (kelto_i.cpp, HWA_FILL_ROW in
// device_i.h): each row a condition and what it does to the table when the condition holds. A condition's
// context carries the library MAC type (Mac), the init flags or the selector SetCsrAccessMethod builds
// (Flags), and for the g129/g131 flash rows the NVM programming mode, read once (Family). The
// virtual-function adapter and the g129/g131 flash slots are filled by rows of the same shape.

// The physical function's fill for the init flags or selector, and the private GetValue entry.
void _HwaKeltoInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 selector);

// ---- MAC address, host-interface commands and LEDs
// ----------------------------------------------------------
HWA_STATUS _HwaKeltoReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress);
// One command with no data to the manageability firmware: 0xC86A201C when the part has no manageability
// firmware or the command fails. The 2F variant sends the null command and then 0x2F.
HWA_STATUS _HwaKeltoHostInterfaceCommand(HWA_ADAPTER_STRUCTURE* adapter, u8 command);
HWA_STATUS _HwaKeltoHostInterfaceCommand2F(HWA_ADAPTER_STRUCTURE* adapter);
// The byte that makes the first (length + 4) bytes of a command block sum to 0 (byte 3 still 0).
u8 _HwaKeltoHostInterfaceChecksum(const u8* block, u16 length);
HWA_STATUS _HwaKeltoSetAdapterLed(HWA_ADAPTER_HANDLE handle, BOOLEAN on);
// Blinks the identification LEDs for `seconds`, switching every `intervalMs`; 1 when either is 0 (the LED
// set-up still runs).
HWA_STATUS _HwaKeltoBlinkAdapterLeds(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 intervalMs);
HWA_STATUS _HwaKeltoBlinkAdapterLedsEx(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 intervalMs);

// ---- virtual functions on the physical function (kelto_virt_sriov.cpp)
// ----------------------------------------- A VF's index, from its location.
u32 _HwaKeltoVirtGetVfIndex(const HWA_DEVICE_LOCATION* location);
// The per-VF window: System Page Size pages of 4 KB, at least 16 KB.
u32 _HwaKeltoVirtGetStride(u32 systemPageSize);
// Whether the parent has VFs enabled and `index` below its NumVFs.
BOOLEAN _HwaKeltoVirtIsVfEnabled(HWA_DEVICE_LOCATION* parent, u32 index);
BOOLEAN _HwaKeltoGetVirtualLocationInfo(const HWA_DEVICE_LOCATION* location, HWA_VIRTUAL_LOCATION_INFO* info);
// Whether the shared code takes the device for the g125 or a later type.
BOOLEAN _HwaKeltoIsVirtualizationCapable(HWA_DEVICE* device);
// 0; 0xC86A0005 when the parent has no SR-IOV capability, 1 when enabling more VFs than TotalVFs or
// NumVFs allow (nothing is written then).
HWA_STATUS _HwaKeltoEnableVirtualDevices(HWA_ADAPTER_HANDLE handle, u32 count, BOOLEAN enable);
HWA_STATUS _HwaKeltoGetVirtualDeviceLocations(HWA_ADAPTER_HANDLE handle, HWA_DEVICE_LOCATION* locations,
                                              u32* count);
HWA_STATUS _HwaKeltoVirtGetDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device);
u32 _HwaKeltoGetNumOfSupportedVfs(HWA_ADAPTER_HANDLE handle);
// The operation table's FamilyOperation5 slot on the g125.
HWA_STATUS _HwaKeltoGetEnabledVfCount(HWA_ADAPTER_HANDLE handle, u32* count);
// The message is an HWA_MAILBOX_MESSAGE.
HWA_STATUS _HwaKeltoSendMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message);
HWA_STATUS _HwaKeltoReceiveMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message);

// ---- virtual-function adapters (kelto_virt.cpp)
// ------------------------------------------------------------
HWA_STATUS _HwaKeltoVirtInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                          HWA_ADAPTER_HANDLE* handle, u32 initFlags);
void _HwaKeltoVirtInitializeFunctionTable(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoVirtReleaseAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoVirtStartAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoVirtStopAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoVirtResetAdapter(HWA_ADAPTER_HANDLE handle);
BOOLEAN _HwaKeltoVirtInitHardware(HWA_ADAPTER_STRUCTURE* adapter); // always TRUE
HWA_STATUS _HwaKeltoVirtSetupQueues(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaKeltoVirtMapRegisterSet(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device);
void _HwaKeltoVirtMapMsixTable(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device);
void _HwaKeltoVirtInitSharedCode(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaKeltoVirtSetQueueCounts(HWA_ADAPTER_STRUCTURE* adapter);
// Bus information of the shared code; below the g124 class the function number comes from the location.
HWA_STATUS _HwaKeltoGetBusInfo(HWA_ADAPTER_HANDLE handle, u32 unused);
BOOLEAN _HwaKeltoVirtIsRegisterAllowed(u32 offset);
HWA_STATUS _HwaKeltoVirtReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaKeltoVirtWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS _HwaKeltoVirtWriteIndirectRegister(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value);
HWA_STATUS _HwaKeltoVirtReadIndirectRegister(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value);
HWA_STATUS _HwaKeltoVirtSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaKeltoVirtSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
BOOLEAN _HwaKeltoVirtIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit);
HWA_STATUS _HwaKeltoVirtSetTxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type);
HWA_STATUS _HwaKeltoVirtSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type);
HWA_STATUS _HwaKeltoVirtSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaKeltoVirtResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings,
                                  HWA_LINK_STATE* state);
HWA_STATUS _HwaKeltoVirtGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state);
HWA_STATUS _HwaKeltoVirtGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities);
u32 _HwaKeltoVirtGetMediaType(HWA_ADAPTER_HANDLE handle);
BOOLEAN _HwaKeltoVirtHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoVirtReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress);
// counter := (wraps << 32) | value, wraps counting up when value is below the counter's low half.
void _HwaKeltoVirtExtendCounter(u64* counter, u32 value, u32* wraps);
HWA_STATUS _HwaKeltoVirtUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
HWA_STATUS _HwaKeltoVirtGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length);
HWA_STATUS _HwaKeltoVirtSendMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message);
HWA_STATUS _HwaKeltoVirtReceiveMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message);
HWA_STATUS _HwaKeltoVirtUpdateMaxPacketSize(HWA_ADAPTER_HANDLE handle); // answers the bound, not a status
HWA_STATUS _HwaKeltoVirtUpdateOffloadCapabilities(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoVirtGetMsixVectorMask(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoVirtGetMsixTableSize(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoVirtGetModuleNumber(HWA_ADAPTER_HANDLE handle);
// ---- Lanseal engine and IP security set-up (kelto_lanseal.cpp, kelto_ipsec.cpp) ---------------------------
// The module's layout of the adapter's Lanseal test record: the 220 bytes of offload test data that the
// device layer stores and copies (HwaSetOffloadTestData); its 54th word is the first-block enable mode,
// which the transmit path reads as the Lanseal transmit word.
struct HWA_LANSEAL_CONFIG {
    u32 StationAddressLow;  // MAC bytes 0..3, byte 0 in bits 7:0 (0xB3D0)
    u32 StationAddressHigh; // MAC bytes 4..5 in bits 15:0 (0xB3E0 bits 15:0)
    u32 FirstKey[4];        // 0xB020-0xB02C
    u32 SecondKey[4];       // 0xB350-0xB35C
    u8 Unused[128];
    u32 FirstIdentifier;         // written bytes reversed to 0xB018
    u32 SecondIdentifier;        // written bytes reversed to 0xB01C
    u32 FirstBlockOption;        // 2 sets 0xB010 bit 4
    u32 SecondBlockOption;       // 1 sets 0xB310 bit 2
    u32 SecondBlockMode[4];      // word 0 bits 1:0 into 0xB310 bits 1:0
    u32 Threshold;               // its bits 31:8 are 0xB004 bits 31:8
    u32 StationAddressExtension; // 0xB3E0 bits 31:16
    u32 SecondBlockEnableMode;   // bits 1:0 into 0xB304 bits 3:2
    u32 FirstBlockEnableMode;    // bits 1:0 into 0xB004 bits 1:0 when not 0
    u8 FirstBlockFlag;           // 1 sets 0xB004 bit 5
    u8 SecondBlockFlagA;         // 1 sets 0xB304 bit 6
    u8 SecondBlockFlagB;         // 1 sets 0xB304 bit 7
    u8 KeepAsProgrammed;         // not 0: enabling leaves the engine as it is
};
static_assert(sizeof(HWA_LANSEAL_CONFIG) == sizeof(((HWA_ADAPTER_STRUCTURE*)nullptr)->OffloadTestData),
              "the Lanseal record is the adapter's offload test data");
static_assert(offsetof(HWA_LANSEAL_CONFIG, FirstBlockEnableMode) == 53 * 4,
              "the first-block enable mode is the Lanseal transmit word");

// Lanseal: TRUE on library MAC type 52 and from 62 on (the operation before GetIpSecSaCount).
BOOLEAN _HwaKeltoIsLansealSupported(HWA_ADAPTER_HANDLE handle);
// Fills the adapter's Lanseal record with the defaults, both keys the test key (the library setting
// HwaGetIpSecTestKey). 0.
HWA_STATUS _HwaKeltoSetDefaultLansealConfiguration(HWA_ADAPTER_HANDLE handle);
// loadDefaults: _HwaKeltoSetDefaultLansealConfiguration first. enable 1
// programs the engine (unless the record says keep as programmed), 0 turns it off, others do nothing more.
// 0, or the handle check's status.
HWA_STATUS _HwaKeltoSetupLanseal(HWA_ADAPTER_HANDLE handle, BOOLEAN loadDefaults, u8 enable);

// IP security (library MAC type 62): the transmit and receive SA tables programmed from the adapter's
// IP-security configuration. 0, 1 when a remove found no receive entry, 0xC86A0004 when the receive table
// stays busy, 0xC86A2026 for a non-zero enable on other MAC types.
HWA_STATUS _HwaKeltoSetupIpSec(HWA_ADAPTER_HANDLE handle, BOOLEAN loadDefaults, u8 enable);
HWA_STATUS _HwaKeltoEnableIpSec(HWA_ADAPTER_HANDLE handle, u8 transmit, u8 receive);
// 256 from library MAC type 62 on, else 0.
u32 _HwaKeltoGetIpSecSaCount(HWA_ADAPTER_HANDLE handle);
// Receive entries in use (0xB408 bits 16:8).
u32 _HwaKeltoGetIpSecUsedSaCount(HWA_ADAPTER_HANDLE handle);

// ---- capability words and indirect registers (kelto_caps.cpp)
// ----------------------------------------------- The record the information register pair decodes into (the
// FamilyOperation3 slot, whose wrapper clears the record's 40 bytes before the call). A reversed n-bit field
// has its bit i at bit n - 1 - i. What the fields stand for is the hardware's; only their extraction is the
// library's.
struct HWA_KELTO_INFO_RECORD {
    BOOLEAN Valid;      // set when the decode succeeded (field B in 6 to 12)
    u64 Raw;            // high register << 32 | low register
    u8 FieldA;          // bits 1:0, reversed
    u8 FieldB;          // bits 5:2, reversed: decides validity
    u8 FieldC;          // bits 11:6, reversed
    u16 FieldD;         // bits 21:12, reversed
    u32 FieldE;         // bits 35:22 reversed (14 bits), shifted right by 4
    u8 FieldF;          // the low four bits of that reversed value
    u8 FieldG;          // bits 42:36 reversed, without its bit 6
    BOOLEAN FieldGFlag; // bit 6 of the reversed bits 42:36
    u8 FieldH;          // bits 49:43 reversed, without its bit 6
    BOOLEAN FieldHFlag; // bit 6 of the reversed bits 49:43
    u8 FieldI;          // bit 50
};
static_assert(sizeof(HWA_KELTO_INFO_RECORD) == 40, "the record is the 40 bytes the device layer clears");

// The offload capability word by library MAC type: 0xC86A0003 below type 20, the word left unchanged.
HWA_STATUS _HwaKeltoUpdateOffloadCapabilities(HWA_ADAPTER_HANDLE handle);
// The MSI-X vectors the MAC type uses, one bit each (0 on types without MSI-X and for a bad handle).
u32 _HwaKeltoGetMsixVectorMask(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoGetReceiveAddressCount(HWA_ADAPTER_HANDLE handle);
// Decodes the information register pair (types 60 and above) into a HWA_KELTO_INFO_RECORD; 0xC86A0003 for
// an older type, an empty pair (record untouched) or a pair that does not decode (fields filled, Valid 0).
HWA_STATUS _HwaKeltoReadInfoRegisters(HWA_ADAPTER_HANDLE handle, void* record);
// One circuit-breaker filter register: through the window on the hub parts (0xC86A0004 when it never
// reports done, the output left alone), a plain register access on the others.
HWA_STATUS _HwaKeltoReadCircuitBreakerRegister(HWA_ADAPTER_HANDLE handle, u32 reg, u32* value);
HWA_STATUS _HwaKeltoWriteCircuitBreakerRegister(HWA_ADAPTER_HANDLE handle, u32 reg, u32 value);
// ---- IEEE 1588 time synchronisation (kelto_tsync.cpp)
// -------------------------------------------------------
HWA_STATUS _HwaKeltoGetTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, u64* time);
HWA_STATUS _HwaKeltoGetTxTimestamp(HWA_ADAPTER_HANDLE handle, u64* timestamp);
HWA_STATUS _HwaKeltoGetRxTimestamp(HWA_ADAPTER_HANDLE handle, u64* timestamp);
HWA_STATUS _HwaKeltoClearTxTimestamp(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoClearRxTimestamp(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoGetRxTimestampSequenceId(HWA_ADAPTER_HANDLE handle, u16* sequenceId);
HWA_STATUS _HwaKeltoAdjustTimesyncFrequency(HWA_ADAPTER_HANDLE handle, u64 scale, s64 delta);
HWA_STATUS _HwaKeltoAdjustTimesyncFrequency64(HWA_ADAPTER_HANDLE handle, u64 scale, s64 delta);
HWA_STATUS _HwaKeltoSetTimesyncIncrement(HWA_ADAPTER_HANDLE handle, HWA_TIME_VALUE clockPeriod);
HWA_STATUS _HwaKeltoSetTimesyncIncrement64(HWA_ADAPTER_HANDLE handle, HWA_TIME_VALUE clockPeriod);
HWA_STATUS _HwaKeltoAdjustTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, s64 delta);
HWA_STATUS _HwaKeltoAdjustTimesyncSystemTime68(HWA_ADAPTER_HANDLE handle, s64 delta);
HWA_STATUS _HwaKeltoUpdateTimesyncTargetTime(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoCheckTimesyncTimestamps(HWA_ADAPTER_HANDLE handle);
// The set-up the offload mode's time-sync bit runs (enable 1 or 0), with the default configuration first
// when `loadDefaults`; 0xC86A2026 on the MAC types without the clock.
HWA_STATUS _HwaKeltoSetupTimesync(HWA_ADAPTER_HANDLE handle, BOOLEAN loadDefaults, u8 enable);
// Stores the default configuration (mode 0, clock period 1 unit 0, or unit 2 from library MAC 64).
HWA_STATUS _HwaKeltoSetDefaultTimesyncConfiguration(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoSetTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, u64 time);
// Clears the target time and switches the clock output on (flag non-zero) or off.
HWA_STATUS _HwaKeltoResetTimesyncTarget(HWA_ADAPTER_HANDLE handle, u8 clockOutput);
// ---- wake-up, EEE, K1, thermal sensor and firmware (kelto_wake.cpp)
// -----------------------------------------
HWA_STATUS _HwaKeltoSetWakeUpFilters(HWA_ADAPTER_HANDLE handle, u32 filters);
HWA_STATUS _HwaKeltoClearWakeUpStatus(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoGetWakeUpStatus(HWA_ADAPTER_HANDLE handle, u32* status);
// EEE settings 1 to 15 (fields of 0x0E30 and 0x0E34); 1 for an unknown setting or, when setting, for one
// that cannot be written (6, 7 and 8), with nothing written.
HWA_STATUS _HwaKeltoSetEeeSetting(HWA_ADAPTER_HANDLE handle, u32 setting, u32 value);
HWA_STATUS _HwaKeltoGetEeeSetting(HWA_ADAPTER_HANDLE handle, u32 setting, u32* value);
HWA_STATUS _HwaKeltoSetDefaultEeeSettings(HWA_ADAPTER_HANDLE handle);
// Whether the PHY advertises 100BASE-TX or 1000BASE-T EEE; 1 when its register cannot be read.
HWA_STATUS _HwaKeltoIsEeeAdvertised(HWA_ADAPTER_HANDLE handle, u32* advertised);
HWA_STATUS _HwaKeltoEnableEee(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// 0xC86A2019 when the shared code could not switch K1.
HWA_STATUS _HwaKeltoEnableK1(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// True only with init flag 0x10 and the manageability's PHY-reset block (MANC bit 18).
BOOLEAN _HwaKeltoIsPhyResetBlocked(HWA_ADAPTER_HANDLE handle);
// 0xC86A2014 when the hardware semaphore is not obtained.
HWA_STATUS _HwaKeltoCheckOverheating(HWA_ADAPTER_HANDLE handle, u8* overheated);
// 0 normal, 1 status bit 1, 2 status bit 0, 3 an enabled threshold reached, 4 not a copper port.
HWA_STATUS _HwaKeltoGetThermalSensorState(HWA_ADAPTER_HANDLE handle, u32* state);
// Copies the three 4-byte sensor readings; 0xC86A0003 when they cannot be read or `data` is NULL.
HWA_STATUS _HwaG127ReadThermalData(HWA_ADAPTER_HANDLE handle, void* data);
// "DATE:m-d-y REV:x.y" from the NVM's firmware version block, at most 30 characters with the end.
HWA_STATUS _HwaKeltoGetFirmwareVersion(HWA_ADAPTER_HANDLE handle, void* version);
// "REV:x.y" from the firmware module in the flash; 0xC86A200D on a part without flash.
HWA_STATUS _HwaKeltoGetFirmwareVersionG129(HWA_ADAPTER_HANDLE handle, void* version);
// Hands the caller's image to the controller's firmware loader as it is: loading that image is the
// job, so nothing here checks where it came from or what it contains. Callers must supply a vetted image
// (its origin and integrity checked) before calling this.
HWA_STATUS _HwaKeltoLoadFirmware(HWA_ADAPTER_HANDLE handle, u8* image, u32 length);
// *status (u32) 0 when the firmware is valid, 1 when corrupted; 1 for a NULL output.
HWA_STATUS _HwaG129GetFirmwareStatus(HWA_ADAPTER_HANDLE handle, void* status);
// ---- receive steering, RSS and five-tuple filters (kelto_txrx_steer.cpp)
// ---------------------------------------- The fill's steering rows on their own: EtherType queue filters,
// the transmit offload context store and the receive-address entries on every MAC type; the filter counts on
// the g125 and the g126 class; the RSS capacities and redirection-table reads from the g126 on.
void _HwaKeltoInstallSteeringOperations(HWA_ADAPTER_FUNCTIONS* functions, u32 mac);
HWA_STATUS _HwaKeltoSetEtherTypeQueueFilter(HWA_ADAPTER_HANDLE handle, u8 queue, u8 filter, u16 etherType,
                                            s32 enable);
HWA_STATUS _HwaKeltoSetTransmitOffloadContext(HWA_ADAPTER_HANDLE handle,
                                              HWA_TRANSMIT_OFFLOAD_CONTEXT* context);
// Filter type 0 EtherType queue filters, 1 five-tuple filters.
u32 _HwaKeltoGetMaxFilterCount(HWA_ADAPTER_HANDLE handle, u32 filterType);
HWA_STATUS _HwaKeltoSetAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u32 entry, u8* address);
BOOLEAN _HwaKeltoIsReceiveAddressSet(HWA_ADAPTER_HANDLE handle, u8* address, u32 pool);
HWA_STATUS _HwaKeltoGetRssHwSpecs(HWA_ADAPTER_HANDLE handle, u32* queueCount, u32* tableSize);
u32 _HwaKeltoGetRssRedirectionTableEntry(HWA_ADAPTER_HANDLE handle, u32 index);
// The offload switches of SetOffloadMode (enable 1 on, 0 off). The BCN switch answers 0xC86A2026 for
// switch-on on a MAC without BCN; the RSS switch 0xC86A0005 when there are no RSS queues (the Vqpool
// configuration is enabled), with nothing written; the five-tuple switch 0xC86A8001 for switch-on
// without a filter table.
HWA_STATUS _HwaKeltoSetupBcn(HWA_ADAPTER_HANDLE handle, u8 enable);
HWA_STATUS _HwaKeltoSetupRss(HWA_ADAPTER_HANDLE handle, u8 enable);
// Spreads the RSS queues over the 128 entries; 0xC86A0005 with nothing written when there are none.
HWA_STATUS _HwaKeltoFillRssRedirectionTable(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoSetupTupleFilters(HWA_ADAPTER_HANDLE handle, u8 enable);
// Compare flags of a five-tuple table entry (its MaskFlags): the destination port, or the protocol, is not
// compared.
#define HWA_KELTO_TUPLE_MASK_NO_PORT 0x08u
#define HWA_KELTO_TUPLE_MASK_NO_PROTOCOL 0x10u
void _HwaKeltoClearTupleFilter(HWA_ADAPTER_HANDLE handle, u32 filter);
// Stores a five-tuple configuration that clears every filter when the switch applies it.
HWA_STATUS _HwaKeltoSetDefaultTupleFilters(HWA_ADAPTER_HANDLE handle);

// ---- loopback selection and the loopback scripts (kelto_loopback.cpp)
// -------------------------------------- Device ids the loopback selection treats apart: a test device that
// loops through the PHY like a product, the test device whose PHY loopback becomes an external loopback at
// 100 Mb/s, and the part with its own 1000 Mb/s external-loopback set-up.
#define HWA_KELTO_DEVICE_ID_PHY_LOOPBACK_TEST 0xF0FDu
#define HWA_KELTO_DEVICE_ID_EXTERNAL_100_TEST 0xF0E2u
#define HWA_KELTO_DEVICE_ID_EXTERNAL_1000_AUTONEG 0x1510u
BOOLEAN _HwaKeltoSetMacLoopback(HWA_ADAPTER_STRUCTURE* adapter);
BOOLEAN _HwaKeltoSetSerdesLoopback(HWA_ADAPTER_STRUCTURE* adapter);
// PHY loopback at a speed in Mb/s (10, 100, 1000, 2500); the interface LoopbackMode becomes 2 on success.
BOOLEAN _HwaKeltoSetPhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed);
// External loopback at the settings' ForcedSpeedDuplex; the interface LoopbackMode becomes 4 on success.
BOOLEAN _HwaKeltoSetExternalLoopback(HWA_ADAPTER_STRUCTURE* adapter, HWA_LINK_SETTINGS* settings);
BOOLEAN _HwaKeltoSetM88PhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed);
BOOLEAN _HwaKeltoSetQepPhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed);
BOOLEAN _HwaKeltoSetQuenbyPhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed);
BOOLEAN _HwaKeltoSetGolvaPhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed);
BOOLEAN _HwaKeltoSetQefPhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed);
BOOLEAN _HwaKeltoSetVostiPhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed);
BOOLEAN _HwaKeltoSetDuvlinkPhyLoopback(HWA_ADAPTER_STRUCTURE* adapter, u16 speed);
// One attempt of the g102 PHY-loopback workaround: TRUE when the PHY shows the loopback set-up afterwards.
BOOLEAN _HwaKeltoSetG102PhyLoopbackWorkaround(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaKeltoSetM88LoopbackBits(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaKeltoSetM88PhyPageDefaults(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaKeltoClearM88PhyPage(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaKeltoRunQep3ExternalLoopbackScript(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaKeltoRunQep2ExternalLoopbackScript(HWA_ADAPTER_STRUCTURE* adapter);
// ---- paged PHY access and the qzr PHY (kelto_phypages.cpp)
// -------------------------------------------------- A page and an offset: the qox PHY's wake-up pages 800
// and 801, the Marvell page registers (offsets above 31 answer 1 untouched), the wide page of the g129 and
// qmo PHYs, else the device layer's paged access.
HWA_STATUS _HwaKeltoReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16* value);
HWA_STATUS _HwaKeltoWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16 value);
// One register of the qox PHY's wake-up page 800 (or 801) through the port control page; leaves
// `phy.addr` at 1. A shared-code status.
s32 _HwaKeltoAccessPhyWakeupRegister(HWA_ADAPTER_STRUCTURE* adapter, u16 reg, u16* value, BOOLEAN read,
                                     BOOLEAN page801);
// 0xC86A203C / 0xC86A203D when the qzr access fails.
HWA_STATUS _HwaKeltoReadQzrRegister(HWA_ADAPTER_HANDLE handle, u32 address, u32* value);
HWA_STATUS _HwaKeltoWriteQzrRegister(HWA_ADAPTER_HANDLE handle, u32 address, u32 value, u8 lineOverride);
// Applies the NVM's qzr list (word 0x27); 0 without a list, else the status of the first failed write.
HWA_STATUS _HwaKeltoLoadQzrConfiguration(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoSetQzrGbeMode(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoSetQzrGbeModeEx(HWA_ADAPTER_HANDLE handle);
// Sets `phy.media_type` from the PHY for mode 2 or 3; 1 for any other mode.
HWA_STATUS _HwaKeltoDetectPhyMediaType(HWA_ADAPTER_HANDLE handle, u16 mode);
// ---- PHY loopback set-ups of the newer PHYs and line loopback (kelto_phyloop.cpp)
// --------------------------- Each set-up puts its PHY into loopback at `speed` (10, 100, 1000 or 2500 Mb/s):
// TRUE when set, FALSE for a speed it does not know (or a bad handle). Mardle (PHY types 10 to 13, the
// special steps only on the g139) and Ath (type 9) know every speed; the g129 class knows 10, 100 and 1000;
// the g131 also 2500.
BOOLEAN _HwaKeltoSetMardlePhyLoopback(HWA_ADAPTER_HANDLE handle, u16 speed);
BOOLEAN _HwaKeltoSetAthPhyLoopback(HWA_ADAPTER_HANDLE handle, u16 speed);
BOOLEAN _HwaKeltoSetG129PhyLoopback(HWA_ADAPTER_HANDLE handle, u16 speed);
BOOLEAN _HwaKeltoSetG131PhyLoopback(HWA_ADAPTER_HANDLE handle, u16 speed);
// Line loopback (copper only): bit 14 of page 2 register 21 on qnv and qox PHYs, of page 0 register 20 on
// the g111's m88; 0xC86A0003 on other media and PHYs, and when enabling while a loopback mode is in force.
HWA_STATUS _HwaKeltoSetLineLoopback(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaKeltoSetPhyLineLoopbackBit(HWA_ADAPTER_HANDLE handle, u8 enable, u32 page, u32 reg);
// ---- link mode and module housekeeping (kelto_linkmode.cpp)
// ------------------------------------------------ The fill's link-mode rows on their own: the link-mode,
// part-number and module-number operations; the base-driver flash offset only when the selector routes the
// flash through the base driver.
void _HwaKeltoInstallLinkModeOperations(HWA_ADAPTER_HANDLE handle, HWA_ADAPTER_FUNCTIONS* functions,
                                        u32 selector);
// Link modes (library MAC 60 and above): 2 "Copper", 3 "SGMII", 4 "SerDes", 5 "1000BASE-KX" (from MAC 64),
// 26 "2500BASE-KX" (read only, the g128 backplane device); each code is registered with its name when used.
// GetLinkMode answers 0 "Unknown" below MAC 60 and for a bad handle.
u32 _HwaKeltoGetLinkMode(HWA_ADAPTER_HANDLE handle);
// 0xC86A2026 below MAC 60; 1 for KX below MAC 64 (nothing written); otherwise the CTRL_EXT write's status.
// A code that is no link mode leaves the copper setting (mode bits 00).
HWA_STATUS _HwaKeltoSetLinkMode(HWA_ADAPTER_HANDLE handle, u32 mode);
// Fills up to four codes (the array must hold four) and their count; 0xC86A2026 below MAC 60.
HWA_STATUS _HwaKeltoGetSupportedLinkMode(HWA_ADAPTER_HANDLE handle, u32* modes, u32* count);
// "N/A" on the flash-less parts; otherwise the NVM's part number. A buffer too small answers 0xC86A0002
// with *length set to 11.
HWA_STATUS _HwaKeltoReadPartNumberString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length);
// Whether the media detection found an SFP module (MAC 60 and above); FALSE for older types.
BOOLEAN _HwaKeltoIsSfpModulePlugged(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoGetModuleNumber(HWA_ADAPTER_HANDLE handle);
// 0x20000, the flash offset the base driver's flash access adds.
HWA_STATUS _HwaKeltoGetBaseDriverFlashOffset(HWA_ADAPTER_HANDLE handle, u32* offset);
// Stores the default configuration of each offload the capability word reports (TSO, Lanseal, IP security,
// five-tuple filters, time synchronisation); their results are not looked at.
void _HwaKeltoSetDefaultOffloadConfigurations(HWA_ADAPTER_HANDLE handle);
// ---- packet buffer and FIFO of the newer parts (kelto_pbfifo.cpp) -----------------------------------------
// The packet buffer of library MAC 60 and above: 16-byte lines per queue, the receive part first. Sizes in
// bytes; the partition and the read take dword indices (end exclusive); `transmit` non-zero asks for the
// transmit part.
u32 _HwaKeltoGetPacketBufferSize(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoGetPacketBufferPartition(HWA_ADAPTER_HANDLE handle, u32 transmit, u32* first, u32* end);
HWA_STATUS _HwaKeltoReadPacketBuffer32(HWA_ADAPTER_HANDLE handle, u32 index, u32* value);
// The g126 to g128: sizes in bytes by the size codes of 0x2404 and 0x3404, of a port's NVM word (port 0 to
// 3) and of the ports 0x5B30 enables.
u32 _HwaKeltoGetRxPacketBufferSize(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoGetTxPacketBufferSize(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoGetPacketBufferSizeFromNvm(HWA_ADAPTER_HANDLE handle, u32 port);
u32 _HwaKeltoGetEnabledPortsBufferSize(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoGetFifoSizeG126(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoGetFifoBoundariesG126(HWA_ADAPTER_HANDLE handle, u32 region, u32* first, u32* end);
HWA_STATUS _HwaKeltoReadFifo32G126(HWA_ADAPTER_HANDLE handle, u32 index, u32* value);
// The region comes first, as the device layer passes it.
HWA_STATUS _HwaKeltoReadFifo32ExG126(HWA_ADAPTER_HANDLE handle, u32 region, u32 index, u32* value);
HWA_STATUS _HwaKeltoWriteFifo32G126(HWA_ADAPTER_HANDLE handle, u32 index, u32 value);
// The g129, g130 and g131: regions 0, 4, 1 and 3 in address order, sizes in bytes.
u32 _HwaKeltoGetRxFifoSizeG129(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoGetRxFifoRegion4SizeG129(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoGetTxFifoSizeG129(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoGetTxFifoRegion3SizeG129(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoGetFifoSizeG129(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoGetFifoBoundariesG129(HWA_ADAPTER_HANDLE handle, u32 region, u32* first, u32* end);
HWA_STATUS _HwaKeltoReadFifo32G129(HWA_ADAPTER_HANDLE handle, u32 index, u32* value);
HWA_STATUS _HwaKeltoReadFifo32ExG129(HWA_ADAPTER_HANDLE handle, u32 region, u32 index, u32* value);
HWA_STATUS _HwaKeltoWriteFifo32G129(HWA_ADAPTER_HANDLE handle, u32 index, u32 value);
// One dword through the line registers (`write` TRUE stores *value); 1 beyond the FIFO.
HWA_STATUS _HwaKeltoAccessFifo32G129(HWA_ADAPTER_HANDLE handle, BOOLEAN write, u32 index, u32* value);
// 0x100C bit 16: on for enable 1, off for anything else.
HWA_STATUS _HwaKeltoSetFifoTestMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
