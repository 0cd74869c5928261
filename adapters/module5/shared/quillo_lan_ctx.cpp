// LAN queue contexts (quillo_lan_ctx.h).
//
// A field moves bit by bit between the host record and the context. Several fields start high in a byte
// and run past the bytes their host width covers from there (transmit fields at bits 13, 391, 399, 415 and
// 614, receive fields at bits 132 and 148): copied as one host-width word shifted into place they would
// lose their top bits, so they are placed one bit at a time and always arrive whole. No other bit of the
// context changes.
#include "quillo_lan_ctx.h"

#include <cstddef>
#include <cstring>

#include "../quillo_osdep.h"
#include "quillo_lan_hmc.h"

namespace {

// Packs host queue records into the bit-packed contexts the hardware reads, and unpacks them
// again, driven by one field table per direction. Each per-queue entry point picks an object kind
// and a table, FindContext turns the queue number into an address in the cache, and the bit movers
// work on a stack copy of the context. The cache must have been initialised and configured first,
// or the lookup fails. A set reads the context, changes the described bits and writes it back, so
// sets of the same queue must not overlap.
#define QUILLO_CTX_ROW(record, field, bits, lsb)                                                             \
    { (u16) offsetof(record, field), (u16)sizeof(record::field), bits, lsb }
#define TX_ROW(field, bits, lsb) QUILLO_CTX_ROW(quillo_lan_tx_queue_context, field, bits, lsb)
#define RX_ROW(field, bits, lsb) QUILLO_CTX_ROW(quillo_lan_rx_queue_context, field, bits, lsb)

// The largest context the tables describe; a table reaching further is a defect the set-up refuses.
constexpr u32 kMaxContextBytes = 128;

// Widens the host field to 64 bits so that one bit loop serves every width. The memcpy calls avoid
// assumptions about alignment; the default case is the 8-byte one, as callers have already skipped
// unknown widths.
u64 HostField(const u8* host, const quillo_context_ele& e) {
    switch (e.size_of) {
    case 1:
        return host[e.offset];
    case 2: {
        u16 v;
        std::memcpy(&v, host + e.offset, sizeof(v));
        return v;
    }
    case 4: {
        u32 v;
        std::memcpy(&v, host + e.offset, sizeof(v));
        return v;
    }
    default: {
        u64 v;
        std::memcpy(&v, host + e.offset, sizeof(v));
        return v;
    }
    }
}

// Counterpart of HostField. The casts lose nothing, because the value was assembled from at most
// FieldBits bits, which is capped at the host width.
void StoreHostField(u8* host, const quillo_context_ele& e, u64 value) {
    switch (e.size_of) {
    case 1:
        host[e.offset] = (u8)value;
        break;
    case 2: {
        const u16 v = (u16)value;
        std::memcpy(host + e.offset, &v, sizeof(v));
        break;
    }
    case 4: {
        const u32 v = (u32)value;
        std::memcpy(host + e.offset, &v, sizeof(v));
        break;
    }
    default:
        std::memcpy(host + e.offset, &value, sizeof(value));
        break;
    }
}

// Both the extent calculation and the movers ask this, so a skipped row neither moves data nor
// enlarges the copied range.
bool KnownHostWidth(const quillo_context_ele& e) {
    return e.size_of == 1 || e.size_of == 2 || e.size_of == 4 || e.size_of == 8;
}

// A field never carries more bits than its host field holds.
u32 FieldBits(const quillo_context_ele& e) {
    // A 13-bit field in a u16 gives 13; a 10-bit field in a u8 would give 8, which keeps the bit
    // loops within the host value.
    const u32 host_bits = 8u * e.size_of;
    return e.width < host_bits ? e.width : host_bits;
}

// Bytes of the context the table's fields reach.
u32 ContextExtent(const quillo_context_ele* table) {
    u32 extent = 0;
    // The walk stops only at a row of width 0, so a table without its terminator would be read
    // past its end.
    for (const quillo_context_ele* e = table; e->width != 0; ++e) {
        if (KnownHostWidth(*e)) {
            // Rounds the field's end up to whole bytes. The transmit table's highest field is bit
            // 990, giving (990 + 1 + 7) / 8 = 124 bytes; the receive table ends at bit 201, giving
            // 26.
            const u32 end = (e->lsb + FieldBits(*e) + 7u) / 8u;
            extent = end > extent ? end : extent;
        }
    }
    return extent;
}

// Finds queue `queue`'s context; -4 when the hardware's object is smaller than the table's record, which
// would spill the record into the next queue's context.
quillo_status_code FindContext(quillo_hw* hw, u32 type, u16 queue, const quillo_context_ele* table,
                               u8** context) {
    quillo_status_code ret = quillo_hmc_get_object_va(hw, context, type, queue);
    if (ret != QUILLO_STATUS_OK) {
        return ret;
    }
    // The clear passes no table because it works by the object's own size and cannot spill. With a
    // table, a 64-byte transmit object is refused, since the fields reach 124 bytes.
    if (table != NULL && hw->hmc.hmc_obj[type].size < ContextExtent(table)) {
        return QUILLO_STATUS_CONFIG_ERROR;
    }
    return QUILLO_STATUS_OK;
}

quillo_status_code ClearContext(quillo_hw* hw, u32 type, u16 queue) {
    u8* context = NULL;
    quillo_status_code ret = FindContext(hw, type, queue, NULL, &context);
    if (ret != QUILLO_STATUS_OK) {
        return ret;
    }
    // Zeroes the whole object, including bits that no table row describes. A set leaves those bits
    // as it finds them, so clearing first is what gives them a known value.
    quillo_memset(context, 0, (u32)hw->hmc.hmc_obj[type].size, QUILLO_SET_DMA);
    return QUILLO_STATUS_OK;
}

quillo_status_code SetContext(quillo_hw* hw, u32 type, u16 queue, const quillo_context_ele* table,
                              const u8* host) {
    u8* context = NULL;
    quillo_status_code ret = FindContext(hw, type, queue, table, &context);
    if (ret != QUILLO_STATUS_OK) {
        return ret;
    }
    return quillo_set_hmc_context(context, table, host);
}

quillo_status_code GetContext(quillo_hw* hw, u32 type, u16 queue, const quillo_context_ele* table, u8* host) {
    u8* context = NULL;
    quillo_status_code ret = FindContext(hw, type, queue, table, &context);
    if (ret != QUILLO_STATUS_OK) {
        return ret;
    }
    return quillo_get_hmc_context(context, table, host);
}

} // namespace

// Rows need not be in bit order, since each carries its own position. The row count must match
// QUILLO_LAN_TX_CTX_FIELDS: a missing row would leave an extra zero entry and pass unnoticed. The
// ring base has 57 bits because 128-byte units drop the low 7 bits of a 64-bit address.
const quillo_context_ele quillo_lan_tx_queue_context_info[QUILLO_LAN_TX_CTX_FIELDS + 1] = {
    TX_ROW(head, 13, 0),           TX_ROW(txq_b30, 1, 30),
    TX_ROW(base, 57, 32),          TX_ROW(txq_b89, 1, 89),
    TX_ROW(txq_b90, 1, 90),        TX_ROW(txq_b91, 1, 91),
    TX_ROW(txq_b92, 1, 92),        TX_ROW(txq_b96, 8, 96),
    TX_ROW(txq_b128, 13, 128),     TX_ROW(head_wb_ena, 1, 160),
    TX_ROW(qlen, QUILLO_LAN_QUEUE_LENGTH_BITS, 161), TX_ROW(txq_b174, 1, 174),
    TX_ROW(txq_b175, 1, 175),      TX_ROW(txq_b176, 1, 176),
    TX_ROW(head_wb_addr, 64, 192), TX_ROW(txq_b896, 32, 896),
    TX_ROW(txq_b980, 10, 980),     TX_ROW(txq_b990, 1, 990),
    TX_ROW(txq_b13, 13, 13),       TX_ROW(txq_b26, 1, 26),
    TX_ROW(txq_b27, 1, 27),        TX_ROW(txq_b28, 1, 28),
    TX_ROW(txq_b29, 1, 29),        TX_ROW(txq_b384, 7, 384),
    TX_ROW(txq_b391, 2, 391),      TX_ROW(txq_b393, 2, 393),
    TX_ROW(txq_b395, 4, 395),      TX_ROW(txq_b399, 16, 399),
    TX_ROW(txq_b415, 16, 415),     TX_ROW(txq_b453, 1, 453),
    TX_ROW(txq_b454, 1, 454),      TX_ROW(txq_b456, 2, 456),
    TX_ROW(txq_b458, 1, 458),      TX_ROW(txq_b478, 18, 478),
    TX_ROW(txq_b498, 14, 498),     TX_ROW(txq_b512, 1, 512),
    TX_ROW(txq_b513, 1, 513),      TX_ROW(txq_b514, 1, 514),
    TX_ROW(txq_b515, 1, 515),      TX_ROW(txq_b516, 1, 516),
    TX_ROW(txq_b517, 1, 517),      TX_ROW(txq_b518, 10, 518),
    TX_ROW(txq_b528, 18, 528),     TX_ROW(txq_b546, 3, 546),
    TX_ROW(txq_b549, 3, 549),      TX_ROW(txq_b552, 16, 552),
    TX_ROW(txq_b568, 16, 568),     TX_ROW(txq_b584, 8, 584),
    TX_ROW(txq_b592, 22, 592),     TX_ROW(txq_b614, 16, 614),
    TX_ROW(txq_b640, 64, 640),     TX_ROW(txq_b704, 64, 704),
    TX_ROW(txq_b768, 64, 768),     TX_ROW(txq_b832, 10, 832),
    TX_ROW(txq_b842, 10, 842),     TX_ROW(txq_b852, 10, 852),
    TX_ROW(txq_b928, 52, 928),     {0, 0, 0, 0},
};

// Neighbouring fields may share a byte: base fills bits 32 to 88 and qlen starts at 89, both in
// byte 11. A changed width or position must therefore not run into the next row's bits.
const quillo_context_ele quillo_lan_rx_queue_context_info[QUILLO_LAN_RX_CTX_FIELDS + 1] = {
    RX_ROW(head, 13, 0),
    RX_ROW(rxq_b13, 8, 13),
    RX_ROW(base, 57, 32),
    RX_ROW(qlen, QUILLO_LAN_QUEUE_LENGTH_BITS, 89),
    RX_ROW(dbuf_size, 7, 102),
    RX_ROW(hbuf_size, 5, 109),
    RX_ROW(rxq_b114, 2, 114),
    RX_ROW(dsize_32, 1, 116),
    RX_ROW(rxq_b117, 1, 117),
    RX_ROW(rxq_b118, 1, 118),
    RX_ROW(rxq_b119, 1, 119),
    RX_ROW(rxq_b120, 4, 120),
    RX_ROW(rxq_b124, 2, 124),
    RX_ROW(rxq_b127, 1, 127),
    RX_ROW(rx_max_size, 14, 174),
    RX_ROW(rxq_b193, 1, 193),
    RX_ROW(rxq_b194, 1, 194),
    RX_ROW(rxq_b195, 1, 195),
    RX_ROW(rxq_b196, 1, 196),
    RX_ROW(rxq_b198, 3, 198),
    RX_ROW(rxq_b132, 16, 132),
    RX_ROW(rxq_b148, 16, 148),
    RX_ROW(rxq_b128, 4, 128),
    RX_ROW(rxq_b201, 1, 201),
    {0, 0, 0, 0},
};

// Here `dest` is the host record that is read, and the context is what gets written. The work is
// done on a local copy, so the DMA memory sees one block write instead of one access per bit.
quillo_status_code quillo_set_hmc_context(u8* context_bytes, const quillo_context_ele* table,
                                          const u8* dest) {
    if (context_bytes == NULL || table == NULL || dest == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    const u32 extent = ContextExtent(table);
    // A table with no usable row succeeds without touching either side.
    if (extent == 0) {
        return QUILLO_STATUS_OK;
    }
    // Checked before the copy, because the extent is also the number of bytes put into the fixed
    // stack buffer.
    if (extent > kMaxContextBytes) {
        return QUILLO_STATUS_CONFIG_ERROR;
    }
    u8 bytes[kMaxContextBytes];
    (void)quillo_memcpy(bytes, context_bytes, extent, QUILLO_COPY_DMA_TO_HOST);
    for (const quillo_context_ele* e = table; e->width != 0; ++e) {
        if (!KnownHostWidth(*e)) {
            continue;
        }
        const u64 value = HostField(dest, *e);
        // For the 16-bit field at bit 132, the first bit goes to byte 16 with mask 0x10 and the
        // last, bit 147, to byte 18; the field crosses three bytes with no special case.
        for (u32 b = 0; b < FieldBits(*e); ++b) {
            const u32 bit = e->lsb + b;
            const u8 mask = (u8)(1u << (bit % 8));
            // Zero bits are cleared explicitly, as the copy still holds the context's previous
            // value.
            bytes[bit / 8] =
                (value >> b & 1) != 0 ? (u8)(bytes[bit / 8] | mask) : (u8)(bytes[bit / 8] & ~mask);
        }
    }
    (void)quillo_memcpy(context_bytes, bytes, extent, QUILLO_COPY_HOST_TO_DMA);
    return QUILLO_STATUS_OK;
}

// Writes just the host fields named by the table; anything else in the record keeps its content.
// On an error return the record is untouched.
quillo_status_code quillo_get_hmc_context(u8* context_bytes, const quillo_context_ele* table, u8* dest) {
    if (context_bytes == NULL || table == NULL || dest == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    const u32 extent = ContextExtent(table);
    if (extent == 0) {
        return QUILLO_STATUS_OK;
    }
    if (extent > kMaxContextBytes) {
        return QUILLO_STATUS_CONFIG_ERROR;
    }
    u8 bytes[kMaxContextBytes];
    (void)quillo_memcpy(bytes, context_bytes, extent, QUILLO_COPY_DMA_TO_HOST);
    for (const quillo_context_ele* e = table; e->width != 0; ++e) {
        if (!KnownHostWidth(*e)) {
            continue;
        }
        // Starting from zero leaves the host bits above the field's width clear, whatever the
        // record held before.
        u64 value = 0;
        for (u32 b = 0; b < FieldBits(*e); ++b) {
            const u32 bit = e->lsb + b;
            // Bit 30, for example, is read from byte 3, position 6, and lands in bit 0 of the host
            // value.
            value |= (u64)(bytes[bit / 8] >> (bit % 8) & 1) << b;
        }
        StoreHostField(dest, *e, value);
    }
    return QUILLO_STATUS_OK;
}

// Needs only a valid queue number and backed memory; the object size the hardware reported decides
// how much is zeroed.
quillo_status_code quillo_clear_lan_tx_queue_context(quillo_hw* hw, u16 queue) {
    return ClearContext(hw, QUILLO_HMC_LAN_TX, queue);
}

quillo_status_code quillo_clear_lan_rx_queue_context(quillo_hw* hw, u16 queue) {
    return ClearContext(hw, QUILLO_HMC_LAN_RX, queue);
}

// The queue is looked up before `s` is examined, so a bad queue is reported ahead of a NULL
// record. Both leave the context unwritten.
quillo_status_code quillo_set_lan_tx_queue_context(quillo_hw* hw, u16 queue, quillo_lan_tx_queue_context* s) {
    return SetContext(hw, QUILLO_HMC_LAN_TX, queue, quillo_lan_tx_queue_context_info,
                      reinterpret_cast<const u8*>(s));
}

quillo_status_code quillo_set_lan_rx_queue_context(quillo_hw* hw, u16 queue, quillo_lan_rx_queue_context* s) {
    return SetContext(hw, QUILLO_HMC_LAN_RX, queue, quillo_lan_rx_queue_context_info,
                      reinterpret_cast<const u8*>(s));
}

// Reads back what the context memory holds now, including changes made there since the last set.
quillo_status_code quillo_get_lan_tx_queue_context(quillo_hw* hw, u16 queue, quillo_lan_tx_queue_context* s) {
    return GetContext(hw, QUILLO_HMC_LAN_TX, queue, quillo_lan_tx_queue_context_info,
                      reinterpret_cast<u8*>(s));
}

quillo_status_code quillo_get_lan_rx_queue_context(quillo_hw* hw, u16 queue, quillo_lan_rx_queue_context* s) {
    return GetContext(hw, QUILLO_HMC_LAN_RX, queue, quillo_lan_rx_queue_context_info,
                      reinterpret_cast<u8*>(s));
}
