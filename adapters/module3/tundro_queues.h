// The 10-gigabit data path's queue set-up: descriptor ring registers, receive buffer size and descriptor
// format, the maximum frame, the packet-buffer split, the transmit and receive units, the current queues
// and the methods that count free and completed descriptors.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tundro_i.h"

// Resource-count methods (the adapter's TxResourceMethod / RxResourceMethod).
#define HWA_TUNDRO_RESOURCE_DEFAULT 0u
#define HWA_TUNDRO_RESOURCE_WRITEBACK 1u
#define HWA_TUNDRO_RESOURCE_HEAD_TAIL 2u
#define HWA_TUNDRO_RESOURCE_HEAD_WRITEBACK 4u
// The methods GetSupportedResourceCalculationMethods reports, as a set of method bits.
#define HWA_TUNDRO_TX_METHODS 7u
#define HWA_TUNDRO_RX_METHODS 3u
// Packet-buffer split modes: one buffer, eight, four.
#define HWA_TUNDRO_FIFO_ONE 0u
#define HWA_TUNDRO_FIFO_EIGHT 1u
#define HWA_TUNDRO_FIFO_FOUR 2u
// The multi-traffic-class mode alone in the enabled offload set.
#define HWA_TUNDRO_OFFLOAD_DCE_ONLY 0x100000u

// ---- operations of the adapter table ---------------------------------------------------------------------

HWA_STATUS _HwaTundroDisableRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaTundroSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaTundroSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaTundroSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type);
HWA_STATUS _HwaTundroSetTxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type);
HWA_STATUS _HwaTundroSetResourceCalculationMethod(HWA_ADAPTER_HANDLE handle, u32 method, BOOLEAN transmit);
u32 _HwaTundroGetSupportedResourceCalculationMethods(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit);
// The current queue, allocated and programmed when it has no ring yet; a queue whose ring cannot be had is
// neither made current nor enabled (the allocation's failure is returned).
HWA_STATUS _HwaTundroSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaTundroSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaTundroPrepareTxQueueChange(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroT101PrepareTxQueueChange(HWA_ADAPTER_HANDLE handle);
// 1 or 0 from the queue's enable bit; the bare 1 of a bad argument for a queue beyond the queue count.
BOOLEAN _HwaTundroIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit);

// ---- internal operations -----------------------------------------------------------------------------------

HWA_STATUS _HwaTundroSetupTransmitAndReceiveRings(HWA_ADAPTER_STRUCTURE* adapter);
// The receive ring of a queue (the t101 at revision 0 has its own; a virtual function hands over).
void _HwaTundroSetupReceiveRing(HWA_ADAPTER_STRUCTURE* adapter, u32 queue);
void _HwaTundroProgramReceiveRing(HWA_ADAPTER_STRUCTURE* adapter, u32 queue);
// What both data paths write for a physical function's receive ring: every descriptor pointing at its
// buffer (ordinary, or with `inverted` as its complement), the queue's control and ring registers, the
// head at 0 and the tail at the ring's last descriptor.
void _HwaTundroWriteReceiveRing(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, BOOLEAN inverted);
void _HwaTundroSetupReceiveQueueControl(HWA_ADAPTER_STRUCTURE* adapter, u32 queue);
u32 _HwaTundroSetupTransmitRings(HWA_ADAPTER_STRUCTURE* adapter);
// 0xC86A2014 when the queue has no ring.
HWA_STATUS _HwaTundroResetTransmitRing(HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_TX_QUEUE* record, u32 queue);
void _HwaTundroWriteTransmitRingRegisters(HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_TX_QUEUE* record, u32 queue);
HWA_STATUS HwaTundroSetupTxDefaults(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS HwaTundroSetupRxDefaults(HWA_ADAPTER_STRUCTURE* adapter);
// The packet-buffer split; 1 for an unknown mode (nothing written or recorded).
HWA_STATUS _HwaTundroSetTxFifoSize(HWA_ADAPTER_HANDLE handle, u32 mode);
HWA_STATUS _HwaTundroSetRxFifoSize(HWA_ADAPTER_HANDLE handle, u32 mode);
HWA_STATUS _HwaTundroGetTxFifoMode(HWA_ADAPTER_HANDLE handle, u32* mode);
HWA_STATUS _HwaTundroGetRxFifoMode(HWA_ADAPTER_HANDLE handle, u32* mode);

// Installs the queue set-up's entries of the family record's path operations.
void _HwaTundroInstallQueuePathOperations(HWA_TUNDRO_ADAPTER_INTERFACE* iface);
