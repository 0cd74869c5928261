// The dispatchers of the adapters' private operation tables (HWA_PRIVATE_FUNCTIONS): driving the
// virtual functions of an SR-IOV adapter from the library's handle on the physical function, and a few
// services one part of a family asks of another.
//
// PF-side entries take the adapter handle and answer 0xC86A2001 for a handle that is not open.
// Holder-based entries take the HWA_VIRTUAL_ADAPTER of one virtual function and reach the private table
// of its parent; they answer 0xC86A2001 for a NULL holder or a parent that is not open. Every
// dispatcher answers 1 for a missing buffer or output and 0xC86A0003 when the family left the entry
// empty; every other answer is the family's.
#pragma once
#include "device_i.h"
#include "hwatypes.h"

// ---- physical-function side ----
HWA_STATUS _HwaPrivEnableQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32 direction);
HWA_STATUS _HwaPrivDisableQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32 direction);
// Creates the holder of virtual function 'vfIndex' in *holder (the family may replace it with one of its
// own; the library's is then freed). Nothing is left in *holder when the answer is not 0: 0xC86A2001 for
// a PF handle that is not open, 0xC86A2013 when no holder can be had, 0xC86A0003 without the entry, or
// the family's failure.
HWA_STATUS _HwaPrivInitializeVirtualAdapter(HWA_ADAPTER_HANDLE handle, u32 vfIndex, HWA_VIRTUAL_ADAPTER** holder,
                                            u32 flags);
HWA_STATUS _HwaPrivReceiveMessageFromVf(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length);
HWA_STATUS _HwaPrivSendMessageToVf(HWA_ADAPTER_HANDLE handle, u32 vfIndex, void* buffer, u16 length);

// ---- holder based ----
// The family's release frees its record and the holder; without the entry nothing is freed.
HWA_STATUS _HwaPrivReleaseVirtualAdapter(HWA_VIRTUAL_ADAPTER* holder);
HWA_STATUS _HwaPrivVfInitializeAdminQ(HWA_VIRTUAL_ADAPTER* holder, u32 entries);
HWA_STATUS _HwaPrivVfShutdownAdminQ(HWA_VIRTUAL_ADAPTER* holder);
HWA_STATUS _HwaPrivReservedA(HWA_VIRTUAL_ADAPTER* holder, void* a, u32 b, void* c, s32 d, s32 e);
HWA_STATUS _HwaPrivReservedB(HWA_VIRTUAL_ADAPTER* holder);
HWA_STATUS _HwaPrivSendMessageToPf(HWA_VIRTUAL_ADAPTER* holder, void* buffer, u16 length);
HWA_STATUS _HwaPrivReceiveMessageFromPf(HWA_VIRTUAL_ADAPTER* holder, void* buffer, u32* length);
HWA_STATUS _HwaPrivGetCurrentTxQueue(HWA_VIRTUAL_ADAPTER* holder, u32* queue);
HWA_STATUS _HwaPrivGetCurrentRxQueue(HWA_VIRTUAL_ADAPTER* holder, u32* queue);
HWA_STATUS _HwaPrivReservedC(HWA_VIRTUAL_ADAPTER* holder, void* a, u32 b, void* c, s32 d, void* e);
HWA_STATUS _HwaPrivReservedD(HWA_VIRTUAL_ADAPTER* holder);
HWA_STATUS _HwaPrivVfEnableQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue, u32 direction);
HWA_STATUS _HwaPrivVfDisableQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue, u32 direction);
HWA_STATUS _HwaPrivVfAllocateTransmitResources(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value);
HWA_STATUS _HwaPrivVfAllocateTransmitResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value,
                                                       u32 queue);
HWA_STATUS _HwaPrivVfAllocateReceiveResources(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value);
HWA_STATUS _HwaPrivVfAllocateReceiveResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value,
                                                      u32 queue);
HWA_STATUS _HwaPrivVfFreeTransmitResources(HWA_VIRTUAL_ADAPTER* holder);
HWA_STATUS _HwaPrivVfFreeTransmitResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue);
HWA_STATUS _HwaPrivVfFreeReceiveResources(HWA_VIRTUAL_ADAPTER* holder);
HWA_STATUS _HwaPrivVfFreeReceiveResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue);

// ---- the adapter's own handle ----
HWA_STATUS _HwaPrivGetValue(HWA_ADAPTER_HANDLE handle, u32* value);
HWA_STATUS _HwaPrivPreserveFeatureConfiguration(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);
// The family's page writer (entry 28). When the entry is empty or answers 0xC86A0003, the page writer of
// the external-PHY flash driver the family installed with its slots (the adapter's PhyFlashPageWriter,
// registered by the family at initialisation); 0xC86A0003 when there is neither.
HWA_STATUS _HwaPrivWriteAquantiaPhyFlashPage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                             u32 pageOffset);

// ---- the same dispatchers under their entry numbers ----
// Entries 6, 7, 14 and 15 have no name of their own, and entry 27 is also known by its number; these
// forward to the dispatchers above.
HWA_STATUS _HwaPrivSlot6(HWA_VIRTUAL_ADAPTER* holder, void* a, u32 b, void* c, s32 d, s32 e);
HWA_STATUS _HwaPrivSlot7(HWA_VIRTUAL_ADAPTER* holder);
HWA_STATUS _HwaPrivSlot14(HWA_VIRTUAL_ADAPTER* holder, void* a, u32 b, void* c, s32 d, void* e);
HWA_STATUS _HwaPrivSlot15(HWA_VIRTUAL_ADAPTER* holder);
HWA_STATUS _HwaPrivSlot27(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);
