// The 10/100 family (Mirdo): the family record, the device-id table and every function of the family's
// glue. Private to module 1.
#pragma once
#include "device_i.h"
#include "hwadevice.h"
#include "hwatypes.h"
#include "mirdo_mactypes.h"
#include "mirdo_regs.h"

// ---- device ids
// ---------------------------------------------------------------------------------------------

#define MIRDO_VENDOR_ID 0x6E2Bu
// The table bound is part of the declaration's type, so the definition has to agree with
// MIRDO_DEVICE_ID_ROWS. Raising the count without adding a row leaves a zero-filled entry, and
// adding a row without raising it does not compile.
#define MIRDO_CLASSIC_DEVICE_ID 0x7A00u
#define MIRDO_DEVICE_ID_ROWS 41u
#define MIRDO_MINIPCI_SUBSYSTEM_COUNT 16u
// _HwaMirdoIsPhyGroupA walks the whole array by this bound. A slot left without an id would hold 0
// and make a PHY that reads back as id 0 count as group A, so the count and the list change
// together.
#define MIRDO_PHY_IDS_A_COUNT 2u
#define MIRDO_PHY_IDS_B_COUNT 3u
// A first-generation controller of this revision or later has the MDI/MDI-X setting and the
// manageability checksum.
#define MIRDO_REVISION_MDIX 15u

struct HWA_MIRDO_DEVICE_ID_ENTRY {
    u16 VendorId;
    u16 DeviceId;
    u32 Variant; // controller generation: 0, or 2 to 7
};

extern const HWA_MIRDO_DEVICE_ID_ENTRY HwaMirdoDeviceIdTable[MIRDO_DEVICE_ID_ROWS];
extern const u16 MIRDO_MINIPCI_SUBSYSTEM_IDS[MIRDO_MINIPCI_SUBSYSTEM_COUNT];
// Entries are whole 32-bit ids in the form _HwaMirdoGetPhyId builds: the first id register in the
// upper half, the second in the lower. Registers reading 0x1234 and 0x5678 would need the entry
// 0x12345678.
extern const u32 MIRDO_PHY_IDS_A[MIRDO_PHY_IDS_A_COUNT];
extern const u32 MIRDO_PHY_IDS_B[MIRDO_PHY_IDS_B_COUNT];

// ---- host-side ring entries and the family record -----------------------------------------------------

struct HWA_MIRDO_RFD_RING_ENTRY {
    u64 PhysicalAddress;
    void* Rfd;
    HWA_MIRDO_RFD_RING_ENTRY* Next;
    HWA_MIRDO_RFD_RING_ENTRY* Previous;
};
// Four fields of eight bytes each give 32, which holds only where pointers are 64 bits wide. A
// build with 32-bit pointers stops here.
static_assert(sizeof(HWA_MIRDO_RFD_RING_ENTRY) == 32, "one receive ring entry is 32 bytes");

struct HWA_MIRDO_CB_RING_ENTRY {
    u64 PhysicalAddress;
    void* Cb;
    u32 FrameBytes;
    u8* PacketBuffer;
    u32 PacketLength;
    HWA_MIRDO_CB_RING_ENTRY* Next;
    HWA_MIRDO_CB_RING_ENTRY* Previous;
};
// The two u32 fields are each followed by four bytes of padding, because a pointer comes next: 8 +
// 8 + (4 + 4) + 8 + (4 + 4) + 8 + 8 = 56. Reordering the fields can change the total.
static_assert(sizeof(HWA_MIRDO_CB_RING_ENTRY) == 56, "one command-block ring entry is 56 bytes");

#define MIRDO_STATISTICS_RESERVED 5u
struct HWA_MIRDO_STATISTICS {
    u64 Counters[MIRDO_DUMP_COUNTERS];
    u64 Reserved[MIRDO_STATISTICS_RESERVED];
    u64 TransmittedBytes;
    u64 ReceivedBytes;
};
// 184 bytes are 23 counters of eight bytes. Five reserved and two byte totals leave 16, so the
// check also pins MIRDO_DUMP_COUNTERS to 16.
static_assert(sizeof(HWA_MIRDO_STATISTICS) == 184, "the statistics block is 184 bytes");

// The full 32 bytes are copied into each configure block and back out to callers. The debug print
// relies on the same size with its four rows of eight.
#define MIRDO_CONFIGURE_BYTES 32u

struct HWA_MIRDO_ADAPTER_INTERFACE {
    HWA_MIRDO_STATISTICS Statistics;
    void* StatisticsDumpArea;
    HWA_MIRDO_RFD_RING_ENTRY* ReceiveRing;
    HWA_MIRDO_RFD_RING_ENTRY* ReceiveNextToProcess;
    HWA_MIRDO_CB_RING_ENTRY* CbRing;
    HWA_MIRDO_CB_RING_ENTRY* CbToCleanUp;
    HWA_MIRDO_CB_RING_ENTRY* CbToSend;
    // Derived, not set directly: _HwaMirdoFillConfigureCb recomputes it from map bytes 16 and 17
    // whenever it fills a block. It therefore shows the time last put into a configure command,
    // not one that is still waiting to be sent.
    u16 PauseTime;
    // Low byte first: a requested time of 0x1234 is held as 0x34, 0x12. It is kept apart from the
    // byte map because a return to the defaults clears the whole map, and the request has to
    // survive that.
    u8 RequestedPauseTime[2];
    // A pause time was requested: the default byte map carries it instead of its own.
    u8 PauseTimeRequested;
    // _HwaMirdoResetLink tests this and starts the adapter itself when it is zero, since its
    // configure command needs a started adapter.
    u8 AdapterStarted;
    u8 ReceiveUnitStarted;
    u8 CommandUnitRunning;
    u16 EepromSize;
    u8 HardwareResetDone;
    // The host's copy of the controller's configuration. The link functions edit single bytes of
    // it in place (10 for loopback, 16 and 17 for the pause time, 19 for duplex and flow control),
    // and an edit reaches the controller only when a configure command copies the map into a
    // block.
    u8 ConfigureByteMap[MIRDO_CONFIGURE_BYTES];
    // The mode last passed to _HwaMirdoSetLoopbackMode. The link-state query reads it: 0 and
    // 0xFFFF both count as no loopback, and with any other value no speed is reported.
    u32 LoopbackMode;
    // Ring sizes (entries), for the buffer-size queries.
    u32 ReceiveRingCount;
    u32 CbRingCount;
    u64 StatisticsDumpPhysical;
};

// The filler of a command block: (handle, host copy of the CB image, data, length).
typedef HWA_STATUS (*HWA_MIRDO_CB_FILLER)(HWA_ADAPTER_HANDLE handle, u8* cb, void* data, u32 length);

// ---- module-facing functions and initialisation --------------------------------------------------------

BOOLEAN _HwaMirdoIsDeviceSupported(PCI_DEVICE* header);
BOOLEAN _HwaMirdoLookupDeviceId(u16 deviceId, HWA_MIRDO_DEVICE_ID_ENTRY* entry);
// The library MAC type of a device id and revision (0 when the id is not the family's).
u32 _HwaMirdoMacTypeOf(u16 deviceId, u8 revision);
HWA_STATUS HwaMirdoInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                     HWA_ADAPTER_HANDLE* handle, u32 initFlags);

// Takes the adapter object, not a handle. Code that got the adapter from _HwaMirdoAdapterOf uses
// the result unchecked, because that lookup already requires a family record. A function handed an
// adapter directly, such as _HwaMirdoPrintConfigurationByteMap, has to test for NULL.
HWA_MIRDO_ADAPTER_INTERFACE* _HwaMirdoGetInterface(HWA_ADAPTER_STRUCTURE* adapter);
// The adapter object of a valid handle with its family record, else NULL.
HWA_ADAPTER_STRUCTURE* _HwaMirdoAdapterOf(HWA_ADAPTER_HANDLE handle);
// The short way from a handle to the record for functions that need nothing else of the adapter.
// The pause-time and byte-map functions turn a NULL from it into HWA_ADAPTER_HANDLE_INVALID.
HWA_MIRDO_ADAPTER_INTERFACE* _HwaMirdoInterfaceOf(HWA_ADAPTER_HANDLE handle);

BOOLEAN _HwaMirdoSetMacType(HWA_ADAPTER_STRUCTURE* adapter);
u32 _HwaMirdoGetMacTypeFromPhy(HWA_ADAPTER_HANDLE handle, u32 macType);
void _HwaMirdoInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 flags);
void _HwaMirdoSetDefaultLinkSettings(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN autoNeg);
HWA_STATUS _HwaMirdoMapRegisters(HWA_ADAPTER_STRUCTURE* adapter, u64 address);

HWA_STATUS HwaMirdoStartAdapter(HWA_ADAPTER_HANDLE handle);
// A started adapter whose command unit left a command unanswered (it takes nothing more until the
// controller is reset): resets the controller, not the PHY, and brings the units back as they ran, on the
// configure map the record holds. Failing that, the adapter is left unstarted and its next start resets the
// hardware.
HWA_STATUS _HwaMirdoRecoverCommandUnit(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaMirdoStopAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoResetAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoReleaseAdapter(HWA_ADAPTER_HANDLE handle);
void _HwaMirdoResetHardware(HWA_ADAPTER_STRUCTURE* adapter);

HWA_STATUS _HwaMirdoSetCsrAccessMethod(HWA_ADAPTER_HANDLE handle, u32 method, u32 second);
void* _HwaMirdoGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress);
u64 _HwaMirdoGetIoBaseAddress(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
BOOLEAN _HwaMirdoIsInterruptPending(HWA_ADAPTER_HANDLE handle);
// A silent device (its BARs gone) reads all ones. The EEPROM control byte never does on a live
// controller (its upper four bits are unused): HWA_CANNOT_ACCESS_REGISTERS when it reads 0xFF.
HWA_STATUS _HwaMirdoDeviceAnswers(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoSetGeneralControlBit2(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoClearGeneralControlBit2(HWA_ADAPTER_HANDLE handle);
u32 _HwaMirdoWaitForGeneralStatusBit6(HWA_ADAPTER_HANDLE handle);
BOOLEAN _HwaMirdoIsSpecialDeviceRevision(u16 deviceId, u8 revision, u8 subsystemByte);
u32 _HwaMirdoGetMediaType(HWA_ADAPTER_HANDLE handle);
u32 _HwaMirdoGetModuleNumber(HWA_ADAPTER_HANDLE handle);
// This one test steers three things in the link code: which PHY address the MDI transactions use,
// whether the fibre or the copper set-up runs, and whether the capability mask is 8 or 15. A
// change in its answer moves all three together.
BOOLEAN _HwaMirdoIsFiberBoard(const HWA_ADAPTER_STRUCTURE* adapter);
BOOLEAN _HwaMirdoIsMiniPciAdapter(const HWA_ADAPTER_STRUCTURE* adapter);

// ---- configuration byte map, link and PHY -------------------------------------------------------------

u32 _HwaMirdoGetPhyAddress(HWA_ADAPTER_HANDLE handle);
// Gives back only the register value and drops the transaction's status, so a time-out looks like
// ordinary data. Where the difference matters, use the two 16-bit register functions below.
u16 _HwaMirdoMdioCtrl(HWA_ADAPTER_HANDLE handle, u32 phyAddress, u32 opcode, u32 reg, u16 data);
HWA_STATUS _HwaMirdoReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value);
HWA_STATUS _HwaMirdoWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value);
// HWA_SUCCESS says that the handle and the pointer were good. The two register reads behind the id
// hand back values without a status, so it does not say that the PHY answered.
HWA_STATUS _HwaMirdoGetPhyId(HWA_ADAPTER_HANDLE handle, u32* id);
// Group A keeps link, speed and LED control in registers of its own, so the link-state and LED
// functions ask this first. A bad handle gives FALSE, the same as a PHY outside the group.
BOOLEAN _HwaMirdoIsPhyGroupA(HWA_ADAPTER_HANDLE handle);
// The size is checked before the buffer, so a caller can ask for the needed size with *size = 0
// and a NULL buffer: *size becomes 32 and HWA_NOT_ENOUGH_SPACE comes back. A larger *size is
// accepted and left as it is, with 32 bytes copied.
HWA_STATUS _HwaMirdoGetConfigurationByteMap(HWA_ADAPTER_HANDLE handle, u8* buffer, u32* size);
// Replaces the whole map, not single fields, so a caller that wants to change one byte reads the
// map first. The size rules are those of the getter.
HWA_STATUS _HwaMirdoSetConfigurationByteMap(HWA_ADAPTER_HANDLE handle, u8* map, u32* size);
// Touches the host copy only and sends nothing. Loopback, duplex and flow-control edits are lost
// and must be made again afterwards; a requested pause time is carried over.
void _HwaMirdoSetDefaultConfigurationByteMap(HWA_ADAPTER_HANDLE handle);
// Has the filler signature so that _HwaMirdoExecuteCb can call it. Its data and length are ignored
// because the map comes from the record, which is why callers pass NULL and 0.
HWA_STATUS _HwaMirdoFillConfigureCb(HWA_ADAPTER_HANDLE handle, u8* cb, void* data, u32 length);
void _HwaMirdoPrintConfigurationByteMap(HWA_ADAPTER_STRUCTURE* adapter);
// With settings NULL the cached settings are used, and with state NULL the link state is read into
// a local. HWA_SUCCESS needs both a configure command that worked and a link that is up. The
// caller's settings can come back changed: a LoopbackMode of 0 becomes 0xFFFF, and a fibre board
// forces speed and duplex.
HWA_STATUS _HwaMirdoResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state);
// Programs the PHY but only edits the host byte map for duplex and flow control. A configure
// command must follow before the controller uses those edits; _HwaMirdoResetLink issues it.
HWA_STATUS _HwaMirdoSetupLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
HWA_STATUS _HwaMirdoSetupFiberLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
HWA_STATUS _HwaMirdoSetupFiberPhy(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoWaitForFiberLink(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoSetupCopperLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
// settings must not be NULL, because it is read directly. _HwaMirdoSetupCopperLink substitutes the
// cached settings before it calls this.
HWA_STATUS _HwaMirdoSetAutoNegSpeedDuplex(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
// Has no settings parameter: the choice comes from the adapter's cached settings. New settings
// must therefore be in the cache before this runs, as _HwaMirdoResetLink arranges.
HWA_STATUS _HwaMirdoSetFlowControl(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoSetForcedSpeedDuplex(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
// This and the link wait can each hold the caller for about 5.5 seconds (55 polls 100 ms apart)
// when the bit never comes up.
HWA_STATUS _HwaMirdoWaitForAutoNegComplete(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoWaitForLink(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoSetLoopbackMode(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
HWA_STATUS _HwaMirdoGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state);
HWA_STATUS _HwaMirdoGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
// The mask uses the bits of the speed/duplex settings: 1 and 2 for 10 half and full, 4 and 8 for
// 100 half and full. Copper gives 15, all four, and fibre gives 8, only 100 full.
HWA_STATUS _HwaMirdoGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* mask);
BOOLEAN _HwaMirdoHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoGetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u32* time);
// Takes effect with the next configure command, which this call does not issue. Until a block is
// filled, _HwaMirdoGetFlowControlPauseTime keeps returning the earlier time.
HWA_STATUS _HwaMirdoSetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u16 time);
HWA_STATUS _HwaMirdoSetAdapterLed(HWA_ADAPTER_HANDLE handle, BOOLEAN on);
void _HwaMirdoSetupMdiMdix(HWA_ADAPTER_STRUCTURE* adapter);

// ---- Microwire EEPROM ------------------------------------------------------------------------------------

void _HwaMirdoEepromIdle(HWA_ADAPTER_HANDLE handle);
void _HwaMirdoEepromSelect(HWA_ADAPTER_HANDLE handle);
void _HwaMirdoEepromClock(HWA_ADAPTER_HANDLE handle);
void _HwaMirdoEepromShiftOut(HWA_ADAPTER_HANDLE handle, u16 value, u32 bits);
void _HwaMirdoEepromStandby(HWA_ADAPTER_HANDLE handle);
BOOLEAN _HwaMirdoEepromWaitReady(HWA_ADAPTER_HANDLE handle);
void _HwaMirdoEepromRaiseClock(HWA_ADAPTER_HANDLE handle);
void _HwaMirdoEepromLowerClock(HWA_ADAPTER_HANDLE handle);
u16 _HwaMirdoEepromShiftIn16(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoGetEepromSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaMirdoReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 index, u16* value);
HWA_STATUS _HwaMirdoWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 index, u16 value);
HWA_STATUS _HwaMirdoCalculateEepromChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum);
HWA_STATUS _HwaMirdoUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoWriteEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN includeMac,
                                     u16* oldImage);
HWA_STATUS _HwaMirdoUpdateManageabilityChecksums(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                                 BOOLEAN update);
u32 _HwaMirdoGetManageabilityChecksumCount(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);
HWA_STATUS _HwaMirdoGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text);
HWA_STATUS _HwaMirdoReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress);
BOOLEAN _HwaMirdoIsEepromWord13Mode2(HWA_ADAPTER_HANDLE handle);

// ---- flash
// ---------------------------------------------------------------------------------------------------

HWA_STATUS _HwaMirdoDetectFlash(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device);
HWA_STATUS _HwaMirdoMapAndIdFlash(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaMirdoFlashWriteEnable(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoFlashWriteDisable(HWA_ADAPTER_HANDLE handle);

// ---- command-block engine and transmit path
// -----------------------------------------------------------------

HWA_STATUS _HwaMirdoIssueScbCommand(HWA_ADAPTER_STRUCTURE* adapter, u8 command, u32 pointer);
u8 _HwaMirdoGetCuStatus(HWA_ADAPTER_STRUCTURE* adapter);
// The filler reads whatever the record holds when it is called, so edits to the record come before
// this call. On failure they stay there unless the caller takes them back, as
// _HwaMirdoSetConfigurationByteMap does.
HWA_STATUS _HwaMirdoExecuteCb(HWA_ADAPTER_HANDLE handle, void* data, u32 length, HWA_MIRDO_CB_FILLER filler);
HWA_STATUS _HwaMirdoIssueFirstCb(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoFillIaSetupCb(HWA_ADAPTER_HANDLE handle, u8* cb, void* data, u32 length);
HWA_STATUS _HwaMirdoFillTransmitCb(HWA_ADAPTER_HANDLE handle, u8* cb, void* data, u32 length);
HWA_STATUS _HwaMirdoFillNopEndCb(HWA_ADAPTER_HANDLE handle, u8* cb, void* data, u32 length);
HWA_STATUS _HwaMirdoSetupMacAddress(HWA_ADAPTER_HANDLE handle, u8* address);
HWA_STATUS _HwaMirdoAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option);
HWA_STATUS _HwaMirdoFreeTransmitResources(HWA_ADAPTER_HANDLE handle);
void _HwaMirdoSetupTransmitStructures(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaMirdoCleanCb(u8* cb);
HWA_STATUS _HwaMirdoGetTransmitResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
HWA_STATUS _HwaMirdoGetFreeCbCount(HWA_ADAPTER_HANDLE handle, u32* count);
HWA_STATUS _HwaMirdoSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaMirdoTransmitData(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 length, void* options);
HWA_STATUS _HwaMirdoTransmitDataAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 length,
                                           u32 polls, void* options);
HWA_STATUS _HwaMirdoTransmitDataOnQueue0(HWA_ADAPTER_HANDLE handle, void* data, u32 length);
HWA_STATUS _HwaMirdoTransmitDataAndConfirmOnQueue0(HWA_ADAPTER_HANDLE handle, void* data, u32 length,
                                                   u32 polls);
HWA_STATUS _HwaMirdoLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* source, u32 sourceSize,
                                u32 packetSize, u32* count);
HWA_STATUS _HwaMirdoTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 source, u32 sourceSize,
                                    s32 packetSize, u32* count);
HWA_STATUS _HwaMirdoGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* count);
HWA_STATUS _HwaMirdoGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* buffer);
void _HwaMirdoPrintTransmitRing(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaMirdoPointerText(const void* pointer, char* text, u32 size);

// ---- receive path and statistics ---------------------------------------------------------------------

HWA_STATUS _HwaMirdoAllocateReceiveResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option);
HWA_STATUS _HwaMirdoFreeReceiveResources(HWA_ADAPTER_HANDLE handle);
void _HwaMirdoSetupReceiveStructures(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaMirdoSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
u8 _HwaMirdoGetRuStatus(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                       u32* eof);
HWA_STATUS _HwaMirdoReceiveDataOnQueue0(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length, u32* eof);
void _HwaMirdoReturnRfdToRfa(HWA_ADAPTER_HANDLE handle);
void _HwaMirdoCheckReceiveNoResources(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoRestartReceiveUnit(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
HWA_STATUS _HwaMirdoGetReceiveResourceCountOnQueue0(HWA_ADAPTER_HANDLE handle, u32* count);
HWA_STATUS _HwaMirdoGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* count);
HWA_STATUS _HwaMirdoGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* buffer);
void _HwaMirdoDumpReceiveRing(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaMirdoAllocateStatisticsMemory(HWA_ADAPTER_HANDLE handle);
void _HwaMirdoFreeStatisticsMemory(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length);
HWA_STATUS _HwaMirdoClearAdapterStatistics(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaMirdoUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
u32 _HwaMirdoGetHwStatFailures(HWA_ADAPTER_HANDLE handle);
