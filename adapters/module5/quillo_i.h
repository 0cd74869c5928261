// The 40-gigabit family's library glue: the family block behind an open adapter, the device test, opening
// and releasing an adapter, the operation-table fill and the few operations of the later groups that the
// open itself runs (recovery-mode query, MSI-X window, MAC type, maximum packet size, offload and link
// defaults, external-PHY information and the PHY address table).
#pragma once
#include "device_i.h"
#include "lorcore/lor_rx_ahead.h"
#include "quillo_access.h"
#include "quillo_txrx.h"
#include "quillo_vlan_stats.h"
#include "quillo_yonn_ctl.h"
#include "shared/quillo_rx_ctl.h"
#include "shared/quillo_type.h"
#include "shared/rovix/rovix_type.h"

// The RDMA SC records the block owns: the interface record with the protocol engine's device record, and
// its hardware part, which points back at the adapter and holds the engine's hardware record.
struct HWA_QUILLO_RDMA_SC_HARDWARE {
    HWA_ADAPTER_HANDLE Back;
    rovix_hw Engine; // its register base is the engine's window (shared/rovix/quillo_pe_glue.h)
};
struct HWA_QUILLO_RDMA_SC_INTERFACE {
    HWA_QUILLO_RDMA_SC_HARDWARE* Hardware;
    rovix_sc_dev Device;
};

// Entries of the external PHY address table (one per port).
#define HWA_QUILLO_PHY_PORTS 4u

// The family block, one per open adapter. It begins with the head the register and admin-queue
// operations keep their state in (the shared code's record first), so a pointer to the block is also one
// to the head and to the shared code's record.
struct HWA_QUILLO_ADAPTER_INTERFACE {
    HWA_QUILLO_ADAPTER_HEAD head;
    HWA_QUILLO_RDMA_SC_INTERFACE* RdmaSc; // owned, with its hardware part
    // Queues of this PF, from the PF queue allocation register.
    u32 TxQueueCount;
    u32 RxQueueCount;
    u32 CurrentTxQueue;
    u32 CurrentRxQueue;
    u32 FirstAbsoluteQueue;
    // Transmit/receive state (statistics and descriptor counts).
    u64 TxPackets;
    u64 RxPackets;
    u32 TxDescriptorCount;
    u32 RxDescriptorCount;
    HWA_QUILLO_TX_CONTROL* TxQueues; // TxQueueCount zero-filled entries, or NULL (quillo_txrx.h)
    HWA_QUILLO_RX_CONTROL* RxQueues; // RxQueueCount zero-filled entries, or NULL
    lor_rx_ahead RxAhead;            // receive write-backs read ahead (lorcore/lor_rx_ahead.h)
    u8 PelmFlashFlag;
    u32 LoopbackState;
    u8 LinkFlag;                                  // the default link settings advertise speed bit 0x200
    quillo_filter_control_settings FilterControl; // set at open: the two enables, nothing else
    u32 InterruptVectorBase;
    // VLAN, NVM update, I2C and external-PHY state.
    u8 VlanFilteringEnabled;
    u16 VlanFilterFirst; // the VLAN ids the installed filters carry: VlanFilterFirst .. + VlanFilterCount - 1
    u16 VlanFilterCount;
    HWA_STATUS NvmUpdateResult;
    u32 PostUpdateResetLevel; // HWA_QUILLO_RESET_*: what the last module-14 completion asked for
    u8 ExternalPhyFlag;
    u8 NvmTransitionInProgress;
    // What a failed PHY flash acquire took and the firmware would not take back (HWA_QUILLO_LEFT_*): still
    // the family's, not a caller's, so the next acquire gives it back or makes it part of its ownership.
    u8 PhyFlashLeftHeld;
    // External PHY information filled at open.
    u32 ExternalPhyType;
    u32 ExternalPhyId; // HWA_QUILLO_PHY_ID_UNREAD until read
    u32 PhyAddresses[HWA_QUILLO_PHY_PORTS];
    u8 CurrentPhyIndex;
    u8 ExternalPhyInfoValid;
    // The statistics callers get, and the readings at the last clear they are relative to.
    HWA_QUILLO_STATISTICS Statistics;
    HWA_QUILLO_STATISTICS StatisticsBaseline;
    // The Yonn PHY's EEPROM access control word as it was when the access was last opened; closing
    // restores it.
    u16 YonnEepromAccessSaved;
    // The Yonn PHY's counters as the counter read-out adds them up.
    HWA_QUILLO_YONN_STATISTICS YonnStatistics;
    // The I2C port whose lines the bit-banged transfers drive (the Cortina PHY's, chosen by its detection).
    u8 BitBangI2cPort;
    // Loopback: 1 while the switch loopback is on; the port's MAC loopback control word as it was before
    // the MAC loopback by registers, which its disable restores bits from.
    u8 SwitchLoopback;
    u32 SavedMacLoopbackWord;
};
static_assert(offsetof(HWA_QUILLO_ADAPTER_INTERFACE, head) == 0 && offsetof(HWA_QUILLO_ADAPTER_HEAD, hw) == 0,
              "the block, its head and the shared code's record share one address");

// The cached PHY id before the id was read (GetPhyId treats it like 0).
#define HWA_QUILLO_PHY_ID_UNREAD 0xDEADBEAFu

// The family block of an adapter object / of a handle in the handle table; NULL otherwise.
HWA_QUILLO_ADAPTER_INTERFACE* _HwaQuilloGetInterface(HWA_ADAPTER_STRUCTURE* adapter);
HWA_QUILLO_ADAPTER_INTERFACE* _HwaQuilloInterfaceOf(HWA_ADAPTER_HANDLE handle);

// ---- device test, open and release (quillo_i.cpp) ---------------------------------------------------
u32 _HwaQuilloGetMacTypeFromSharedCode(PCI_DEVICE* header);
BOOLEAN _HwaQuilloIsDeviceSupported(PCI_DEVICE* header);
BOOLEAN _HwaQuilloIsZeroInitDevice(u16 deviceId);
HWA_STATUS _HwaQuilloInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                       HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaQuilloReleaseAdapter(HWA_ADAPTER_HANDLE handle);
// 0 while the device answers (its reset status register never reads all ones on a live device);
// HWA_CANNOT_ACCESS_REGISTERS once it stopped decoding.
HWA_STATUS _HwaQuilloDeviceAnswers(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloGetMemoryAddress(HWA_ADAPTER_HANDLE handle, HWA_DEVICE* device, void** virtualAddress,
                                      u64* physicalAddress);
HWA_STATUS _HwaQuilloInitializeAdminQAndCapabilities(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloInitializeTxRxStructures(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloInitializeBaseDriverMode(HWA_ADAPTER_HANDLE handle);

// ---- operation table (quillo_i.cpp) -------------------------------------------------------------------
void _HwaQuilloInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 initFlags);
// The fill's rows in the order they run, for the table's self-checks.
extern const HWA_FILL _HwaQuilloFill;
// The NVM programming mode: 1 when the shared code marked the NVM blank, else 0.
u32 _HwaQuilloGetNvmProgrammingMode(HWA_ADAPTER_HANDLE handle);
u32 _HwaQuilloGetModuleNumber(HWA_ADAPTER_HANDLE handle);
u32 _HwaQuilloGetMsixTableSize(HWA_ADAPTER_HANDLE handle);
u32 _HwaQuilloGetPortNumber(HWA_ADAPTER_HANDLE handle);

// ---- the later groups' functions the open runs (quillo_i_open.cpp) -------------------------------------
// Firmware recovery mode from the firmware state register (0 not in recovery).
HWA_STATUS _HwaQuilloGetFirmwareRecoveryMode(HWA_ADAPTER_HANDLE handle, u32* mode);
BOOLEAN _HwaQuilloIsInRecoveryMode(HWA_ADAPTER_HANDLE handle);
// Maps the MSI-X BAR (the device's second memory resource) into the adapter's MSI-X window.
void _HwaQuilloMapMsixTable(HWA_ADAPTER_HANDLE handle, HWA_DEVICE* device);
// The adapter's library MAC type from its stored PCI ids; TRUE when the family has one.
BOOLEAN _HwaQuilloRefreshMacType(HWA_ADAPTER_HANDLE handle);
u32 _HwaQuilloUpdateMaxPacketSize(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloUpdateOffloadCapabilities(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloSetOffloadDefaults(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloSetDefaultTimesyncConfiguration(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloSetDefaultLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
HWA_STATUS _HwaQuilloFillExternalPhyInfo(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloGetExternalPhyType(HWA_ADAPTER_HANDLE handle, u32* type);
HWA_STATUS _HwaQuilloGetExternalPhyAddress(HWA_ADAPTER_HANDLE handle, u8 mdioPort, u8 port, u32* address);
u32 _HwaQuilloGetPhyAddress(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloSetPhyAddress(HWA_ADAPTER_HANDLE handle, u32 address);

// ---- adapter start and stop (quillo_i_start.cpp) -------------------------------------------------------
// Start: with transmit/receive use, the queues' resources, the LAN host memory cache, the rings, the MAC
// configuration, the receive queues' interrupt list and link events; the adapter is then marked started.
// A started adapter returns 0 at once. A step that fails gives back what the earlier ones took (resources,
// cache, the main VSI's loopback and promiscuous mode) and leaves the adapter not started.
HWA_STATUS _HwaQuilloStartAdapter(HWA_ADAPTER_HANDLE handle);
// Stop: with transmit/receive use, promiscuous mode off (with init flag bit 24), the queues and interrupts
// quiesced and the LAN host memory cache shut down. Always marks the adapter stopped.
HWA_STATUS _HwaQuilloStopAdapter(HWA_ADAPTER_HANDLE handle);
