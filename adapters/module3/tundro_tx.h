// The 10-gigabit data path's transmit half: one packet with or without a caller's descriptor, the
// confirmation, the free-descriptor count by the three methods, rings pre-loaded and sent at once, the
// transmit blast and the packet counters.
//
// Packet data always travels through the adapter's transmit-buffer pool: it is copied into a pooled DMA
// buffer and the descriptor points at it; a buffer is released by the confirmation or by the next count.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tundro_i.h"
#include "tundro_resources.h"

// Descriptor words (dword 2 command, dword 3 status) as this module builds them.
#define HWA_TUNDRO_TXD_CLASS_MASK 0x20F00000u
#define HWA_TUNDRO_TXD_CLASS_CONTEXT 0x20200000u
#define HWA_TUNDRO_TXD_CLASS_ADVANCED 0x20300000u
#define HWA_TUNDRO_TXD_ADVANCED 0x2A300000u // data descriptor type 3, bits 25, 27, 29
#define HWA_TUNDRO_TXD_LEGACY 0x0A000000u   // bits 25 and 27
#define HWA_TUNDRO_TXD_EOP 0x01000000u
#define HWA_TUNDRO_TXD_VLAN 0x40000000u
#define HWA_TUNDRO_TXD_DONE 0x1u
#define HWA_TUNDRO_TXD_TYPE_SHIFT 20u
#define HWA_TUNDRO_TXD_TYPE_CONTEXT 2u
#define HWA_TUNDRO_TXD_PAYLOAD_SHIFT 14u
// Flags word of the transmit calls: end of packet, VLAN tag insertion (tag in bits 31:16).
#define HWA_TUNDRO_TX_FLAG_EOP 0x1u
#define HWA_TUNDRO_TX_FLAG_VLAN 0x4u
// Free descriptors a packet needs (one more than the end of a packet).
#define HWA_TUNDRO_TX_MIN_FREE 3u
// Enabled offloads that leave the payload length out of an advanced data descriptor.
#define HWA_TUNDRO_OFFLOAD_SEGMENTATION 0x2000u
#define HWA_TUNDRO_OFFLOAD_FCOE 0x800000u
#define HWA_TUNDRO_CONTEXT_FLAG_SEGMENTATION 0x10u
// Tail reads TransmitPackets repeats while the tail reads beyond the ring.
#define HWA_TUNDRO_TAIL_REREADS 20u
// TransmitPackets on the revision-0 t101: a first quadword whose high dword is below this is in ordinary
// form.
#define HWA_TUNDRO_REV0_ORDINARY_HIGH_BELOW 0x01000000u

// Counters of the family record's statistics block that the data path keeps.
#define HWA_TUNDRO_STAT_HW_FAILURES 0u
#define HWA_TUNDRO_STAT_GOOD_RX_PACKETS 58u
#define HWA_TUNDRO_STAT_GOOD_TX_PACKETS 61u
#define HWA_TUNDRO_STAT_GOOD_RX_BYTES 62u
#define HWA_TUNDRO_STAT_GOOD_TX_BYTES 63u
#define HWA_TUNDRO_STAT_TOTAL_RX_BYTES 79u
#define HWA_TUNDRO_STAT_TOTAL_RX_PACKETS 80u
#define HWA_TUNDRO_STAT_TOTAL_TX_PACKETS 81u

// One packet with a descriptor built here. On an advanced queue the offload set-up
// (_HwaTundroSetupOffloadsInDescriptor) fills it, its context descriptor sent first when asked for, while
// offloads are on and the transmit offload context names headers, or BCN is on (its CM tag needs none).
HWA_STATUS _HwaTundroTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 length,
                                         void* flags);
HWA_STATUS _HwaTundroTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 length,
                                                   u32 timeout, void* flags);
HWA_STATUS _HwaTundroTransmitDataAndDescriptorOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                                u32 length, u32 timeout, void* descriptor,
                                                                void* ignored);
HWA_STATUS _HwaTundroTransmitDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor);
// `data` may be NULL (a descriptor alone); `ignored` is the caller's flags word.
HWA_STATUS _HwaTundroTransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 length,
                                                      void* ignored, void* descriptor);
HWA_STATUS _HwaTundroGetTransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
// The next slot of a queue with the caller's descriptor in it, not yet stored: with data, the packet is in
// a pooled buffer the slot owns, and the descriptor carries its address and length.
struct HWA_TUNDRO_TX_SLOT {
    HWA_ADAPTER_STRUCTURE* Adapter;
    HWA_TUNDRO_TX_QUEUE* Record;
    u32 Index;
    u32 Words[4];
    bool Advanced; // an advanced data descriptor
    bool WithData; // a packet was placed (data given and the descriptor is no context descriptor)
};
typedef HWA_STATUS (*HWA_TUNDRO_TX_FREE_COUNT)(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
// The steps both data paths take before storing a descriptor: the handle, descriptor and queue checks,
// enough free descriptors (counted by `descriptorCount` when no data is sent) and the packet's buffer.
// 0xC86A2001 for a bad handle, 1 without a descriptor or for a packet larger than a pooled buffer,
// 0xC86A2014 for a queue without a ring, too few free descriptors or no free buffer.
HWA_STATUS _HwaTundroClaimTransmitSlot(HWA_ADAPTER_HANDLE handle, u32 queue, const void* data, u32 length,
                                       const void* descriptor, HWA_TUNDRO_TX_FREE_COUNT descriptorCount,
                                       HWA_TUNDRO_TX_SLOT* slot);
// Stores the descriptor's final words at the slot, advances the queue and writes its tail.
void _HwaTundroCommitTransmitSlot(const HWA_TUNDRO_TX_SLOT* slot, const u32 words[4]);
// What the count says on the way (debug mask 0x1000; NULL: nothing): on entry (with the queue), the
// method it counts by, the free count from head and tail (tail, head, ring size, free count), a
// descriptor that is not done (index, free so far, dwords 3 to 0) and the result.
struct HWA_TUNDRO_TX_COUNT_TEXTS {
    const char* Entry;
    const char* ByHeadAndTail;
    const char* ByHeadWriteback;
    const char* ByWriteback;
    const char* TailBelowHead;
    const char* TailNotBelowHead;
    const char* NotClean;
    const char* Result;
};
// The same, reading the ring's descriptors with `fetch` and saying `texts`.
HWA_STATUS _HwaTundroCountTransmitDescriptors(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count,
                                              HWA_TUNDRO_DESCRIPTOR_FETCH fetch,
                                              const HWA_TUNDRO_TX_COUNT_TEXTS* texts);
HWA_STATUS _HwaTundroLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 total, u32 size,
                                 u32* count);
// The same with the message of a partial load (placed and asked-for counts) and, with `inverted`, every
// descriptor stored as its complement (the revision-0 t101).
HWA_STATUS _HwaTundroLoadPacketsAs(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 total, u32 size,
                                   u32* count, const char* partialMessage, BOOLEAN inverted);
// `packets` is the caller's packet area as an address (0: send what LoadPackets prepared).
HWA_STATUS _HwaTundroTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 packets, u32 total, s32 size,
                                     u32* count);
// The same for either data path. With `inverted` (the revision-0 t101): the count without packets is bounded
// by the pooled buffers too, nothing is said, the tail is read once, and each descriptor is put in inverted
// form with its done bit cleared there.
HWA_STATUS _HwaTundroTransmitPacketsAs(HWA_ADAPTER_HANDLE handle, u32 queue, u64 packets, u32 total, s32 size,
                                       u32* count, BOOLEAN inverted);
HWA_STATUS _HwaTundroLoadTxBlastPackets(HWA_ADAPTER_HANDLE handle, void* packet, u32 length);
// Re-arms the whole ring but one from the head write-back word; a head beyond the ring is refused
// (0xC86A2027, count 0, nothing written).
HWA_STATUS _HwaTundroTransmitTxBlast(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
HWA_STATUS _HwaTundroUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
u32 _HwaTundroGetHwStatFailures(HWA_ADAPTER_HANDLE handle);

// Waits for the last descriptor written to be sent: `timeout` polls 1 microsecond apart; 0xC86A2024 when
// it is not, 0xC86A2014 without an adapter or a queue record. The second reads the descriptor with `fetch`;
// the third is the confirmation of the adapter's own descriptor form (the revision-0 t101's has one).
HWA_STATUS _HwaTundroConfirmTransmit(HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_TX_QUEUE* record, u32 timeout,
                                     u32 queue);
HWA_STATUS _HwaTundroConfirmTransmitWith(HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_TX_QUEUE* record,
                                         u32 timeout, u32 queue, HWA_TUNDRO_DESCRIPTOR_FETCH fetch);
HWA_STATUS _HwaTundroConfirmTransmitOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32 timeout);
