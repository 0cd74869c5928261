// The 100-gigabit family's library glue: the family record behind the adapter, the device test, opening
// and releasing an adapter, the adapter-level operations, the operation-table fill and the status texts.
#pragma once
#include "device_i.h"
#include "lorcore/lor_rx_ahead.h"
#include "shared/lorvo_switch.h"
#include "shared/lorvo_type.h"

// Statistics record of the statistics operations (lorvo_pf_vsi.h): the port's and the PF VSI's counters,
// each the difference from its baseline.
#define HWA_LORVO_STATISTICS_COUNTERS 97u
#define HWA_LORVO_STATISTICS_BYTES (HWA_LORVO_STATISTICS_COUNTERS * 8u)
struct HWA_LORVO_STATISTICS {
    u64 Counters[HWA_LORVO_STATISTICS_COUNTERS];
};
static_assert(sizeof(HWA_LORVO_STATISTICS) == HWA_LORVO_STATISTICS_BYTES, "776 bytes of statistics");

// Glue control-queue numbers 1 to 8 (the AdminQ is 1, the sideband queue 4) and their running flags.
#define HWA_LORVO_GLUE_QUEUE_ADMIN 1u
#define HWA_LORVO_GLUE_QUEUE_SIDEBAND 4u
#define HWA_LORVO_RUNNING_FLAGS 7u

// The family record, one per open adapter; `Hw` first, so a pointer to it is also one to the shared
// code's structure.
struct HWA_LORVO_ADAPTER_INTERFACE {
    lorvo_hw Hw;
    u32 TxQueueBase;
    u32 RxQueueBase;
    u32 TxQueueCount;
    u32 RxQueueCount;
    u32 CurrentTxQueue;
    u32 CurrentRxQueue;
    s32 ToolsQueueRefCount;
    // The transmit completion queue: set up when the completion-queue method is chosen, kept until release.
    struct {
        u8 Initialized;
        u64 RingPhysical;
        void* Ring;
        u32 Length; // entries
        u32 Id;
        u8 LastGeneration; // sampled after the latest transmit
    } CompletionQueue;
    HWA_LORVO_STATISTICS Statistics[2]; // the current values, then the baselines
    void* TxControl;
    void* RxControl;
    lor_rx_ahead RxAhead; // receive write-backs read ahead (lorcore/lor_rx_ahead.h)
    u8 NvmPresent;
    u8 Bank1Valid;
    u8 AltStructureEnabled;
    u32 ShadowRamSize; // bytes
    u8 ShadowRamReady;
    u8 BlankFlash;
    u8 Started;
    u8 ControlQRunning[HWA_LORVO_RUNNING_FLAGS];
    u8 ControlQInitialized;
    u8 DebugMode;
    u8 FlashSizeUpdated;
    u8 FlashOwnershipHeld;
    u8 FpgaPlatform;
    u8 CsrMode;
    lorvo_vsi_ctx PfVsi;   // the PF's own VSI; in the shared code's VSI table from start to stop
    u32 RequiredResetType; // 0 none, 1 power cycle, 2 reboot
};

// FlashOwnershipHeld: not held; held (taken by an acquire); still held after the firmware refused its
// release, given back by the next operation that takes the ownership or by a release.
#define HWA_LORVO_OWNERSHIP_NONE 0u
#define HWA_LORVO_OWNERSHIP_HELD 1u
#define HWA_LORVO_OWNERSHIP_RELEASE_OWED 2u

// NVM programming modes (GetNvmProgrammingMode).
#define HWA_LORVO_NVM_MODE_NORMAL 0u
#define HWA_LORVO_NVM_MODE_DEBUG 1u
#define HWA_LORVO_NVM_MODE_BLANK 4u

// Firmware recovery modes (GetFirmwareRecoveryMode).
#define HWA_LORVO_RECOVERY_NONE 0u

// The family record of an adapter object / of a handle in the handle table; NULL otherwise.
HWA_LORVO_ADAPTER_INTERFACE* _HwaLorvoGetInterface(HWA_ADAPTER_STRUCTURE* adapter);
HWA_LORVO_ADAPTER_INTERFACE* _HwaLorvoInterfaceOf(HWA_ADAPTER_HANDLE handle);

// ---- device test and open (lorvo_i.cpp) ---------------------------------------------------------------
BOOLEAN _HwaLorvoIsDeviceSupported(PCI_DEVICE* header);
u32 _HwaLorvoGetMacTypeFromPci(PCI_DEVICE* header);
BOOLEAN _HwaLorvoSetAdapterMacType(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaLorvoInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                      HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaLorvoReleaseAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoGetMemoryAddress(HWA_ADAPTER_HANDLE handle, HWA_DEVICE* device, void** virtualAddress,
                                     u64* physicalAddress);
void* _HwaLorvoGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress);
HWA_STATUS _HwaLorvoSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
u32 _HwaLorvoGetModuleNumber(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoGetFirmwareRecoveryMode(HWA_ADAPTER_HANDLE handle, u32* mode);
BOOLEAN _HwaLorvoIsRecoveryMode(HWA_ADAPTER_HANDLE handle);
// 0 while the device answers (its PF-number register never reads all ones); HWA_CANNOT_ACCESS_REGISTERS
// once it stopped decoding. The flash window's reads ask it.
HWA_STATUS _HwaLorvoDeviceAnswers(HWA_ADAPTER_HANDLE handle);
// The flash state at open: NVM present, shadow-RAM size, bank 1, ALT structure, ready, blank flash.
HWA_STATUS _HwaLorvoReadDebugFlashInfo(HWA_ADAPTER_HANDLE handle);
// 4 blank flash, 1 debug firmware, else 0.
u32 _HwaLorvoGetNvmProgrammingMode(HWA_ADAPTER_HANDLE handle);

// ---- start, stop, resets and the transmit/receive initialisation (lorvo_i_start.cpp) ----------------------
// Opened for transmit/receive: rings for every queue, the PF VSI as the port's default VSI, the rings set
// up, the MAC's frame size 9728, promiscuous mode 7. A second start while started does nothing (0).
HWA_STATUS _HwaLorvoStartAdapter(HWA_ADAPTER_HANDLE handle);
// Undoes the start (promiscuous mode 0, rings freed, PF VSI taken down); the VSI step's status.
HWA_STATUS _HwaLorvoStopAdapter(HWA_ADAPTER_HANDLE handle);
// Reset type 5 on a blank flash, 6 on the switch-mode device, else 7.
HWA_STATUS _HwaLorvoResetAdapter(HWA_ADAPTER_HANDLE handle);
// Reset types 4 EMP, 5 global, 6 core, 7 PF (any other: the shared code's kind 0, which it refuses); the
// control queues are taken down and brought back around it, and an adapter opened for transmit/receive
// is started again.
HWA_STATUS _HwaLorvoResetAdapterEx(HWA_ADAPTER_HANDLE handle, u32 resetType);
// The open's transmit/receive preparation: the maximum packet size, PXE mode off, the PF's queues from the
// allocation registers (0xC86A0006 with the transmit/receive bit taken from the init flags when they are
// not valid), the queue tables, the default link settings, the LLDP agent stopped and the adapter started.
HWA_STATUS _HwaLorvoInitializeAdapterTxRx(HWA_ADAPTER_HANDLE handle);

// Reset types of ResetAdapterEx.
#define HWA_LORVO_RESET_TYPE_EMP 4u
#define HWA_LORVO_RESET_TYPE_GLOBAL 5u
#define HWA_LORVO_RESET_TYPE_CORE 6u
#define HWA_LORVO_RESET_TYPE_PF 7u

// ---- operation table (lorvo_i.cpp) -----------------------------------------------------------------------
void _HwaLorvoInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 initFlags);
// The fill's groups in the order they run, for the table's self-checks.
extern const HWA_FILL _HwaLorvoFillGroups[];
extern const u32 _HwaLorvoFillGroupCount;

// ---- status texts and their library codes (lorvo_status.cpp) -------------------------------------------
const char* _HwaLorvoGetStatusString(lorvo_status status);
const char* _HwaLorvoGetAqErrorString(u32 retval);
const char* _HwaLorvoGetLastAqErrorString(HWA_ADAPTER_HANDLE handle);

// How a shared-code result becomes a library code, one rule per context.
HWA_STATUS _HwaLorvoMapSendStatus(lorvo_status status);         // a command sent on a control queue
HWA_STATUS _HwaLorvoMapQueueStartStatus(lorvo_status status);   // a control queue start
HWA_STATUS _HwaLorvoMapReceiveStatus(lorvo_status status);      // an event receive
HWA_STATUS _HwaLorvoMapPackageWriteStatus(lorvo_status status); // a package write
HWA_STATUS _HwaLorvoMapResetStatus(lorvo_status status);        // the shared-code reset
HWA_STATUS _HwaLorvoMapBringUpStatus(lorvo_status status, BOOLEAN recovery); // the bring-up at open
