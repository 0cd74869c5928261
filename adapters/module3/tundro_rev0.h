// The revision-0 data path of the first-generation MAC (t101 at PCI revision 0): its descriptors live in
// memory bitwise inverted, quadword by quadword. These variants write them inverted and undo the
// inversion of the ones they read; everything else of the data path is shared.
//
// A descriptor read from memory counts as inverted when its first quadword's top byte is 0xFF.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tundro_i.h"

// The first quadword above this reads as inverted.
#define HWA_TUNDRO_REV0_INVERTED_ABOVE 0xFEFFFFFFFFFFFFFFull

// Operations of the adapter table.
HWA_STATUS _HwaTundroT101Rev0TransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                           u32 length, u32 timeout, void* flags);
HWA_STATUS _HwaTundroT101Rev0ReceiveDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer,
                                                             u32* length, void* descriptor, u32* status);
HWA_STATUS _HwaTundroT101Rev0GetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
HWA_STATUS _HwaTundroT101Rev0TransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                              u32 length, void* ignored, void* descriptor);
HWA_STATUS _HwaTundroT101Rev0LoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 total, u32 size,
                                         u32* count);
HWA_STATUS _HwaTundroT101Rev0TransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 packets, u32 total,
                                             s32 size, u32* count);
HWA_STATUS _HwaTundroT101Rev0EnableRss(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaTundroT101Rev0TransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);

// Internal steps.
void _HwaTundroT101Rev0ProgramReceiveRing(HWA_ADAPTER_STRUCTURE* adapter, u32 queue);
void _HwaTundroT101Rev0ReturnReceiveDescriptor(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, u32 index);
// Waits `timeout` polls 1 microsecond apart for the last descriptor written; 0xC86A2024 when it is not
// sent.
HWA_STATUS _HwaTundroT101Rev0ConfirmTransmit(HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_TX_QUEUE* record,
                                             u32 timeout, u32 queue);

// Installs the revision-0 receive ring set-up and transmit confirmation into the family record's path
// operations.
void _HwaTundroInstallRev0Operations(HWA_TUNDRO_PATH_OPERATIONS* ops);
