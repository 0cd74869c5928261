// The 10-gigabit adapter module's statistics, packet-FIFO and internal-buffer access, and the small
// capability answers of the adapter table.
#pragma once
#include "device_i.h"

// The 200 counters as bytes.
#define HWA_TUNDRO_STATISTICS_BYTES 1600u
// Entries of internal memory 1 of the indirect window, and the entry divisor.
#define HWA_TUNDRO_PB_MEMORY1_ENTRIES 540u
#define HWA_TUNDRO_PB_MEMORY1_DIVISOR 4u

HWA_STATUS _HwaTundroGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length);
HWA_STATUS _HwaTundroT101GetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length);
HWA_STATUS _HwaTundroClearAdapterStatistics(HWA_ADAPTER_HANDLE handle);
u32 _HwaTundroGetFifoSize(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroReadFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value);
HWA_STATUS _HwaTundroWriteFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value);
HWA_STATUS _HwaTundroT101ReadFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value);
HWA_STATUS _HwaTundroT101WriteFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value);
// Kind 0: the receive FIFO; 3 and 4: not implemented; any other: the transmit FIFO (dwords).
HWA_STATUS _HwaTundroGetFifoBoundaries(HWA_ADAPTER_HANDLE handle, u32 kind, u32* first, u32* end);
u32 _HwaTundroGetPacketBufferSize(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroGetPacketBufferPartition(HWA_ADAPTER_HANDLE handle, u32 secondRegion, u32* first,
                                              u32* end);
HWA_STATUS _HwaTundroReadPacketBuffer32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value);
HWA_STATUS _HwaTundroT101ReadPacketBuffer32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value);
// The largest packet (stored in the adapter) as the status word.
HWA_STATUS _HwaTundroUpdateMaxPacketSize(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroUpdateOffloadCapabilities(HWA_ADAPTER_HANDLE handle);
u32 _HwaTundroGetMsixVectorMask(HWA_ADAPTER_HANDLE handle);
u32 _HwaTundroGetReceiveAddressCount(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroSetTransmitOffloadContext(HWA_ADAPTER_HANDLE handle, HWA_TX_OFFLOAD_CONTEXT* context);
