// The 10-gigabit adapter module's virtual functions: switching them on for a physical function (PF),
// their locations, their device records, and a virtual function (VF) opened as an adapter of its own.
//
// A VF has no register window of its own: its adapter opens its parent PF as a second adapter and reaches
// every VF register through the parent's window at the place the VF register translation names. The
// translation happens once, in the VF's register accessors; everything else (the shared code's VF
// operations, the data path) uses the VF's own offsets through those accessors.
#pragma once
#include "device_i.h"
#include "hwadevice.h"
#include "tundro_i.h"

// The most VFs a PF has (its 64 pools and mailboxes).
#define HWA_TUNDRO_MAX_VFS 64u
// The kind of a VF location of this family and the VF number of VF index 0.
#define HWA_TUNDRO_VIRTUAL_KIND 3u
#define HWA_TUNDRO_VF_NUMBER_BASE 16u
// The adapter's wrap counts that extend the VF's 32-bit packet totals.
#define HWA_TUNDRO_WRAPS_TOTAL_RX 1u
#define HWA_TUNDRO_WRAPS_TOTAL_TX 2u
// The offload word of a VF.
#define HWA_TUNDRO_VF_OFFLOADS 0x2055u

// ---- the PF side

// On: the SR-IOV capability switched on for `count` VFs (at most 64) when it is off, the pools, receive
// addresses and VF switches of the PF programmed unless already there; the count kept in the PF's
// record. Off: all of it undone and the count 0. 0xC86A0002 when the work buffer cannot be had.
HWA_STATUS _HwaTundroEnableVirtualDevices(HWA_ADAPTER_HANDLE handle, u32 count, BOOLEAN enable);
// *count in: how many records `locations` holds; out: how many were filled. Without an array, *count is
// the number of VFs enabled and the answer 0xC86A0002; an array too small for them is filled as far as it
// goes, with 0xC86A0002.
HWA_STATUS _HwaTundroGetVirtualDeviceLocations(HWA_ADAPTER_HANDLE handle, HWA_DEVICE_LOCATION* locations,
                                               u32* count);

// ---- VF locations and records

BOOLEAN _HwaTundroIsVirtualDevice(HWA_DEVICE_LOCATION* location);
// (((packed location >> 8) & 0x7F) - 16) >> 1; the VF index is this number - 16.
u32 _HwaTundroGetVirtualFunctionNumber(HWA_DEVICE_LOCATION* location);
// The record of a VF of a t102 or t104 PF; 0xC86A4002 for a location that is no VF or a PF of another
// MAC type.
HWA_STATUS _HwaTundroVirtGetDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device);

// ---- the VF adapter

HWA_STATUS _HwaTundroVirtInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                           HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaTundroVirtReleaseAdapter(HWA_ADAPTER_HANDLE handle);
void _HwaTundroVirtInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 ignored);

HWA_STATUS _HwaTundroVirtStartAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroVirtStopAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroVirtResetAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroVirtReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaTundroVirtWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS _HwaTundroVirtSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaTundroVirtGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities);
HWA_STATUS _HwaTundroVirtResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings,
                                   HWA_LINK_STATE* state);
HWA_STATUS _HwaTundroVirtGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state);
BOOLEAN _HwaTundroVirtHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroVirtReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* address);
HWA_STATUS _HwaTundroVirtGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length);
HWA_STATUS _HwaTundroVirtUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit,
                                                 BOOLEAN receive);
u32 _HwaTundroVirtGetMediaType(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroVirtUpdateOffloadCapabilities(HWA_ADAPTER_HANDLE handle);
u32 _HwaTundroVirtGetModuleNumber(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroVirtSetTxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type);
HWA_STATUS _HwaTundroVirtSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type);
HWA_STATUS _HwaTundroVirtSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaTundroVirtSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
BOOLEAN _HwaTundroVirtIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit);
HWA_STATUS _HwaTundroVirtSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaTundroVirtSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
// The message record: u16 VF number (ignored), u16 size in dwords, then the dwords.
HWA_STATUS _HwaTundroVirtSendMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message);
HWA_STATUS _HwaTundroVirtReceiveMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message);

// ---- internal steps

// The first start's MAC-address handshake and shared-code bring-up; skipped while the adapter's
// hardware-initialised flag (Started) is set. Always TRUE.
BOOLEAN _HwaTundroVirtInitHardware(HWA_ADAPTER_STRUCTURE* adapter);
// Resets the VF and asks the PF driver for its address: 0, or 0xC86A2006 without an accepted reply.
HWA_STATUS _HwaTundroVirtReadMacAddressFromPf(HWA_ADAPTER_STRUCTURE* adapter);
// 0 when the VF mailbox shows a reset indication (counted), else 0xC86A2001.
HWA_STATUS _HwaTundroVirtCheckResetDone(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaTundroVirtGetLinkStatus(HWA_ADAPTER_STRUCTURE* adapter, u32* speed, BOOLEAN* up);
HWA_STATUS _HwaTundroVirtSetupRings(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaTundroVirtSetRxQueueDefaults(HWA_ADAPTER_STRUCTURE* adapter, u32 queue);
// A 32-bit counter reading extended to 64 bits: a reading below the last one counts a wrap.
void _HwaTundroAccumulateCounter(u64* counter, u32 value, u32* wraps);
// The ring steps the data path hands over to on a VF adapter.
void _HwaTundroVirtSetupRxRing(HWA_ADAPTER_HANDLE handle, u32 queue);
void _HwaTundroVirtSetupTxRing(HWA_ADAPTER_HANDLE handle, HWA_TUNDRO_TX_QUEUE* record, u32 queue);
void _HwaTundroVirtReturnRxDescriptor(HWA_ADAPTER_HANDLE handle, u32 queue, u32 index);
