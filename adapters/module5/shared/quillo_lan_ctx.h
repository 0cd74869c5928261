// LAN queue contexts: each transmit queue (128 bytes) and receive queue (32 bytes) is described to the
// hardware by a bit-packed record in the LAN host memory cache (quillo_lan_hmc.h). The host fills an
// ordinary record with one field per context field; a field table says where each lies in the host record,
// how wide it is there and in the context, and its lowest context bit. Bit n of a context is bit n mod 8 of
// its byte n / 8.
#pragma once
#include "quillo_type.h"

// One field: where it lies in the host record, its width there (1, 2, 4 or 8 bytes; others are skipped),
// its width in bits and its lowest bit in the context. A table ends with a field of width 0.
struct quillo_context_ele {
    u16 offset;
    u16 size_of;
    u16 width;
    u16 lsb;
};

// Width of both contexts' ring length field: the longest ring a queue can be given, in descriptors, is
// one below 2 to this power.
#define QUILLO_LAN_QUEUE_LENGTH_BITS 13u
#define QUILLO_LAN_QUEUE_MAX_DESCRIPTORS ((1u << QUILLO_LAN_QUEUE_LENGTH_BITS) - 1u)

// Host record of a transmit queue context, one field per table row. Fields wider than the context field
// carry the value in their low bits. Names after `txq_b` give the field's lowest context bit.
struct quillo_lan_tx_queue_context {
    u16 head;
    u8 txq_b30; // 1 at set-up
    u64 base;   // ring base address in 128-byte units
    u8 txq_b89;
    u8 txq_b90; // set from an adapter flag
    u8 txq_b91;
    u8 txq_b92;
    u16 txq_b128;
    u8 txq_b96;
    u8 head_wb_ena;
    u16 qlen; // ring length in descriptors
    u8 txq_b174;
    u8 txq_b175;
    u8 txq_b176;
    u64 head_wb_addr;
    u32 txq_b896;
    u16 txq_b980; // a 10-bit value of the adapter module
    u8 txq_b990;
    u16 txq_b13;
    u8 txq_b26;
    u8 txq_b27;
    u8 txq_b28; // 1 at set-up
    u8 txq_b29; // 1 at set-up
    u8 txq_b384;
    u8 txq_b391;
    u8 txq_b393;
    u8 txq_b395;
    u16 txq_b399;
    u16 txq_b415;
    u8 txq_b453;
    u8 txq_b454;
    u8 txq_b456;
    u8 txq_b458;
    u32 txq_b478;
    u32 txq_b498;
    u8 txq_b512;
    u8 txq_b513;
    u8 txq_b514;
    u8 txq_b515;
    u8 txq_b516;
    u8 txq_b517;
    u16 txq_b518;
    u32 txq_b528;
    u8 txq_b546;
    u8 txq_b549;
    u16 txq_b552;
    u16 txq_b568;
    u8 txq_b584;
    u32 txq_b592;
    u16 txq_b614;
    u64 txq_b640;
    u64 txq_b704;
    u64 txq_b768;
    u16 txq_b832;
    u16 txq_b842;
    u16 txq_b852;
    u64 txq_b928;
};

// Host record of a receive queue context.
struct quillo_lan_rx_queue_context {
    u16 head;
    u16 rxq_b13;
    u64 base; // ring base address in 128-byte units
    u16 qlen;
    u16 dbuf_size; // data buffer size in 128-byte units
    u16 hbuf_size;
    u8 rxq_b114;
    u8 dsize_32; // 32-byte descriptors
    u8 rxq_b117; // 1 at set-up
    u8 rxq_b118;
    u8 rxq_b119;
    u8 rxq_b120;
    u8 rxq_b124;
    u8 rxq_b127;
    u32 rx_max_size;
    u8 rxq_b193;
    u8 rxq_b194;
    u8 rxq_b195;
    u8 rxq_b196;
    u16 rxq_b198;
    u8 rxq_b201;
    u16 rxq_b132;
    u16 rxq_b148;
    u8 rxq_b128;
};

#define QUILLO_LAN_TX_CTX_FIELDS 57u
#define QUILLO_LAN_RX_CTX_FIELDS 24u
// The field tables (hardware format), each with its terminating entry.
extern const quillo_context_ele quillo_lan_tx_queue_context_info[QUILLO_LAN_TX_CTX_FIELDS + 1];
extern const quillo_context_ele quillo_lan_rx_queue_context_info[QUILLO_LAN_RX_CTX_FIELDS + 1];

// Zero queue `queue`'s context (the object's size) in the cache; the lookup's failure unchanged.
quillo_status_code quillo_clear_lan_tx_queue_context(quillo_hw* hw, u16 queue);
quillo_status_code quillo_clear_lan_rx_queue_context(quillo_hw* hw, u16 queue);
// Pack the host record into queue `queue`'s context; the lookup's failure unchanged, nothing written then;
// -4 when the hardware's object is smaller than the record the table describes.
quillo_status_code quillo_set_lan_tx_queue_context(quillo_hw* hw, u16 queue, quillo_lan_tx_queue_context* s);
quillo_status_code quillo_set_lan_rx_queue_context(quillo_hw* hw, u16 queue, quillo_lan_rx_queue_context* s);
// Unpack queue `queue`'s context into the host record.
quillo_status_code quillo_get_lan_tx_queue_context(quillo_hw* hw, u16 queue, quillo_lan_tx_queue_context* s);
quillo_status_code quillo_get_lan_rx_queue_context(quillo_hw* hw, u16 queue, quillo_lan_rx_queue_context* s);

// Moves every field of `table` between the host record and a context in DMA memory. Only a field's own
// bits of the context change. 0; -5 for a missing pointer.
quillo_status_code quillo_set_hmc_context(u8* context_bytes, const quillo_context_ele* table, const u8* dest);
quillo_status_code quillo_get_hmc_context(u8* context_bytes, const quillo_context_ele* table, u8* dest);
