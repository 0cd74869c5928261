// The 10-gigabit data path's receive filtering: the filter control's promiscuous and store-bad-packet
// bits, VLAN filtering and its table, the receive-address entries, the pool layout and the steering of
// receive addresses to pools with the multiple-receive-queue mode (EnableRss).
#pragma once
#include "device_i.h"

// The pool layout: t101 16 pools of 8 queues; t102 to t106_a 64 pools of 2 queues with hashing inside a
// pool; a virtual function 1, 1 with hashing. Each output may be NULL.
HWA_STATUS _HwaTundroGetVqpoolQueueLayout(HWA_ADAPTER_HANDLE handle, u32* pools, u32* queuesPerPool,
                                          u8* hashingInPool);
HWA_STATUS _HwaTundroSetStoreBadPacket(HWA_ADAPTER_HANDLE handle, BOOLEAN store);
// Mode bits: 0x4 accept broadcast (bit 10), 0x2 multicast promiscuous (bit 8), 0x1 unicast promiscuous
// (bit 9).
HWA_STATUS _HwaTundroSetPromiscuousMode(HWA_ADAPTER_HANDLE handle, u32 mode);
HWA_STATUS _HwaTundroSetReceiveAddress(HWA_ADAPTER_HANDLE handle, u8* address, u32 entry);
// 1 for an entry beyond the adapter's count (nothing filled). The pool bits (the t101's 4-bit pool, or
// pools 0-31 of the later MACs' pool bitmap, as the slot carries 32 bits) and the valid flag are filled
// when asked for.
HWA_STATUS _HwaTundroGetReceiveAddress(HWA_ADAPTER_HANDLE handle, u32 entry, u8* address, u32* pool, u8* valid);
// Whether the id's filter-table bit is set; FALSE for an id beyond 4095.
BOOLEAN _HwaTundroIsVlanFilterEnabled(HWA_ADAPTER_HANDLE handle, u32 vlanId);
HWA_STATUS _HwaTundroEnableVlanFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaTundroEnableRss(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
