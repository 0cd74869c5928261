// The queue layer: send and receive rings, work-request formats, doorbells, and the completion queue
// (rovix_uk.h).
#include "rovix_uk.h"

#include <cstdint>

#include "hwaprim.h"
#include "rovix_osdep.h"

namespace {

// Work requests become fixed-layout entries (WQEs) in a QP's send or receive ring, and completion
// queue entries are turned back into the id and result of the request they finish. A send post
// checks its arguments, takes quanta from the ring, writes the body, then the header with its
// valid bit, and may ring a doorbell; a receive post does the same without a doorbell. Valid bits
// alternate on each pass over a ring, so setup, taking, padding and polling must agree on
// polarity. Setup also enters each record in a table that polling consults before it uses a QP
// address found in a completion.
constexpr u32 kQuantum = ROVIX_WQE_BYTES_PER_QUANTUM;
constexpr u32 kQuantaPerLine = ROVIX_WQE_LINE_BYTES / ROVIX_WQE_BYTES_PER_QUANTUM;
constexpr u32 kFragmentBytes = 16;
// Fragment 0 fills bytes 0 to 15 and quadword 2 with the header fills the rest of the first 32
// bytes, so further fragments can only start at byte 32.
constexpr u32 kFirstExtraFragment = 32; // fragment 1's byte offset
constexpr u32 kRemoteOffset = 16;       // quadword 2
constexpr u32 kCqeContextOffset = 8, kCqeQpOffset = 16;
// The low 14 bits of the arm word, which rovix_cq_arm carries over unchanged while it rebuilds the
// rest.
constexpr u32 kCqArmWordKeep = 0x3FFFu;
constexpr u32 kKnownRecords = 256;

// The padding NOPs' counter, shared by every QP.
u32 g_padCounter = ROVIX_PAD_NOP_COUNTER_START;

// The records completions and events may name.
u64 g_knownQps[kKnownRecords];
// An entry of 0 is free in both tables, so address 0 can never stand for a record.
u64 g_knownCqs[kKnownRecords];

// Adding is idempotent. When the table has no free entry the address is left out without notice to
// the caller, and Known then answers FALSE for it.
void KnownAdd(u64* table, u64 address) {
    for (u32 i = 0; i < kKnownRecords; ++i) {
        if (table[i] == address) {
            return;
        }
    }
    // This needs its own scan after the one above: removal leaves gaps, so the address may already
    // sit beyond the first free entry, and a single scan would store it twice.
    for (u32 i = 0; i < kKnownRecords; ++i) {
        if (table[i] == 0) {
            table[i] = address;
            return;
        }
    }
}
void KnownRemove(u64* table, u64 address) {
    for (u32 i = 0; i < kKnownRecords; ++i) {
        if (table[i] == address) {
            table[i] = 0;
        }
    }
}
BOOLEAN Known(const u64* table, u64 address) {
    // Free entries hold 0, so without this test a null address would match one of them and pass as
    // a known record.
    if (address == 0) {
        return FALSE;
    }
    for (u32 i = 0; i < kKnownRecords; ++i) {
        if (table[i] == address) {
            return TRUE;
        }
    }
    return FALSE;
}

// The comparison reduces any non-zero value to 1 before the shift. A value of 2 would otherwise
// land in the next bit up and set a different flag.
u64 Flag(u8 value, u32 bit) {
    return (u64)(value != 0) << bit;
}

BOOLEAN RingTake(rovix_ring* ring) {
    if (ring->size == 0 || rovix_ring_full(ring)) {
        return FALSE;
    }
    ring->head = (ring->head + 1) % ring->size;
    return TRUE;
}

// The ring is indexed in quanta, not WQEs; the product is formed in 64 bits so that a large index
// cannot overflow it.
u8* SqQuantum(const rovix_qp_uk* qp, u32 index) {
    return static_cast<u8*>(qp->sq_base) + (u64)index * kQuantum;
}

// The signature is written by rovix_qp_setup, so a record that never went through it successfully
// normally fails here, before its rings are used.
BOOLEAN QpValid(const rovix_qp_uk* qp) {
    return qp != NULL && qp->signature == ROVIX_SIGNATURE_QP && qp->sq_base != NULL;
}

BOOLEAN CqValid(const rovix_cq_uk* cq) {
    return cq != NULL && cq->signature == ROVIX_SIGNATURE_CQ && cq->cq_base != NULL;
}

// Call this only after the WQE has been taken: taking index 0 flips swqe_polarity, and a header
// built earlier would carry the valid bit of the previous pass.
u64 Header(const rovix_qp_uk* qp, u8 opcode, u64 bits) {
    return bits | ((u64)(opcode & ROVIX_WQE_OPCODE_MASK) << ROVIX_WQE_OPCODE_SHIFT) |
           Flag(qp->swqe_polarity, ROVIX_WQE_VALID_BIT);
}
u64 CommonBits(const rovix_sq_wr_info* info) {
    return Flag(info->read_fence, ROVIX_WQE_READ_FENCE_BIT) |
           Flag(info->local_fence, ROVIX_WQE_LOCAL_FENCE_BIT) | Flag(info->signaled, ROVIX_WQE_SIGNALED_BIT);
}
// The field counts fragments beyond the first, so 0 and 1 fragments both encode as 0 and 3 encode
// as 2. SqWqeQuanta adds the 1 back to find the size of the WQE.
u64 AddFrags(u32 count) {
    return (u64)(count > 1 ? count - 1 : 0) << ROVIX_WQE_ADD_FRAGS_SHIFT;
}

// Takes a send WQE of `size` bytes and stores the request's id at its index.
u64* TakeSend(rovix_qp_uk* qp, u32 size, u64 wr_id, u32* index) {
    u64* wqe = rovix_qp_take_send_wqe(qp, index, size);
    // The id is kept at the index of the WQE's first quantum, which is the index a completion is
    // looked up by. Entries for the WQE's other quanta are not touched.
    if (wqe != NULL && qp->sq_wrtrk_array != NULL) {
        qp->sq_wrtrk_array[*index] = wr_id;
    }
    return wqe;
}

// The fragments from byte 0 on. Without any, fragment 0 is written empty all the same: the slot may hold
// the fragment of an earlier pass, whose address, length and STag the device would take.
void WriteFragments(void* wqe, const rovix_sge* list, u32 count) {
    if (count == 0) {
        rovix_wqe_set_fragment(wqe, 0, NULL);
    }
    for (u32 i = 0; i < count; ++i) {
        // Fragment 0 goes to byte 0, fragment 1 to 32, fragment 2 to 48 and fragment 3 to 64,
        // which steps over quadword 2 and the header.
        rovix_wqe_set_fragment(wqe, i == 0 ? 0 : kFirstExtraFragment + kFragmentBytes * (i - 1), &list[i]);
    }
}

// The header goes in last because its valid bit hands the WQE to the device; the other words have
// to be in place by then. With post at 0 the WQE stays queued until a later doorbell covers it.
void Finish(rovix_qp_uk* qp, void* wqe, u64 header, u8 post) {
    rovix_set_64bit_val(wqe, ROVIX_WQE_HEADER_OFFSET, header);
    if (post) {
        rovix_qp_ring_doorbell(qp);
    }
}

// The inline operations: the data into the WQE, the header with the inline bits, and in push mode the
// copy into the push area with the push doorbell.
rovix_status_code PostInline(rovix_qp_uk* qp, rovix_sq_wr_info* info, const void* data, u32 len, u8 opcode,
                             u64 q2, BOOLEAN write_q2, u32 header_low, u8 post) {
    // Both checks come before the take, so a refused request leaves the ring and its polarity
    // untouched.
    if (len > ROVIX_MAX_INLINE_DATA) {
        return ROVIX_ERR_INVALID_INLINE_DATA_SIZE;
    }
    if (len != 0 && data == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    u32 size = 0;
    (void)rovix_inline_wqe_size(len, &size);
    u32 index = 0;
    u64* wqe = TakeSend(qp, size, info->wr_id, &index);
    if (wqe == NULL) {
        return ROVIX_ERR_QP_RING_FULL;
    }
    u8* bytes = reinterpret_cast<u8*>(wqe);
    const u8* src = static_cast<const u8*>(data);
    // Data is split around quadword 2 and the header. For 40 bytes, 16 go to byte 0 and the
    // remaining 24 to byte 32, ending at byte 56 of a 64-byte WQE.
    const u32 first = len < ROVIX_INLINE_FIRST_BYTES ? len : ROVIX_INLINE_FIRST_BYTES;
    if (first != 0) {
        (void)HwaUtoKMemcpy(bytes, src, first);
    }
    if (len > ROVIX_INLINE_FIRST_BYTES) {
        (void)HwaUtoKMemcpy(bytes + kFirstExtraFragment, src + ROVIX_INLINE_FIRST_BYTES,
                            len - ROVIX_INLINE_FIRST_BYTES);
    }
    if (write_q2) {
        rovix_set_64bit_val(wqe, kRemoteOffset, q2);
    }
    // A mapped push doorbell selects push mode for each inline request on this QP; the header must
    // say so, since the device then gets the WQE through the push area.
    const BOOLEAN push = qp->push_db != NULL;
    const u64 header = Header(qp, opcode,
                              header_low | CommonBits(info) |
                                  ((u64)len & ROVIX_WQE_INLINE_LEN_MASK) << ROVIX_WQE_INLINE_LEN_SHIFT |
                                  (1ull << ROVIX_WQE_INLINE_BIT) | (push ? 1ull << ROVIX_WQE_PUSH_BIT : 0));
    rovix_set_64bit_val(wqe, ROVIX_WQE_HEADER_OFFSET, header);
    if (push) {
        // The count runs to the last data byte, including the 16 bytes of quadword 2 and header in
        // the middle: 40 bytes of data give 56. Up to 16 bytes of data need just the first
        // quantum.
        const u32 bytes_pushed = len <= ROVIX_INLINE_FIRST_BYTES ? kQuantum : len + ROVIX_INLINE_FIRST_BYTES;
        u8 copy[ROVIX_WQE_LINE_BYTES];
        (void)HwaKtoUMemcpy(copy, bytes, bytes_pushed);
        // The push area is addressed as one WQE line, so only the quantum's place within its line
        // counts; which line it was travels in the doorbell. A WQE never crosses a line, so the
        // copy stays inside.
        if (qp->push_wqe != NULL) {
            (void)HwaUtoKMemcpy(reinterpret_cast<u8*>(qp->push_wqe) + (index % kQuantaPerLine) * kQuantum,
                                copy, bytes_pushed);
        }
        // In push mode this doorbell is rung whatever post says, so an inline request cannot be
        // held back for batching there.
        rovix_qp_push_doorbell(qp, index);
    } else if (post) {
        rovix_qp_ring_doorbell(qp);
    }
    return ROVIX_SUCCESS;
}

} // namespace

// ---- known records ----

void rovix_known_qp_add(rovix_qp_uk* qp) {
    KnownAdd(g_knownQps, rovix_address_of(qp));
}
void rovix_known_qp_remove(rovix_qp_uk* qp) {
    KnownRemove(g_knownQps, rovix_address_of(qp));
}
// Polling asks this about an address read from a completion before turning it into a pointer, so
// the lookup compares numbers and never dereferences the address.
BOOLEAN rovix_known_qp(u64 address) {
    return Known(g_knownQps, address);
}
void rovix_known_cq_add(rovix_cq_uk* cq) {
    KnownAdd(g_knownCqs, rovix_address_of(cq));
}
void rovix_known_cq_remove(rovix_cq_uk* cq) {
    KnownRemove(g_knownCqs, rovix_address_of(cq));
}
BOOLEAN rovix_known_cq(u64 address) {
    return Known(g_knownCqs, address);
}

// ---- rings and sizes ----

u32 rovix_ring_used(const rovix_ring* ring) {
    return ring->size == 0 ? 0 : (ring->head + ring->size - ring->tail) % ring->size;
}

// One slot always stays free, because head equal to tail already means empty. A ring of 16
// therefore holds at most 15.
BOOLEAN rovix_ring_full(const rovix_ring* ring) {
    return ring->size != 0 && rovix_ring_used(ring) == ring->size - 1;
}

// The first 32 bytes hold one fragment and each further 32 bytes hold two more, so 2 or 3
// fragments need 64 bytes and 4 or 5 need 96. On an error size is left as it was.
rovix_status_code rovix_send_wqe_size(u32 frag_cnt, u32* size) {
    if (frag_cnt > ROVIX_MAX_WQE_FRAGMENTS) {
        return ROVIX_ERR_INVALID_FRAG_COUNT;
    }
    *size = frag_cnt <= 1 ? 32 : frag_cnt <= 3 ? 64 : frag_cnt <= 5 ? 96 : 128;
    return ROVIX_SUCCESS;
}

// Unlike a send, 4 or 5 fragments take 128 bytes rather than 96: receive slots are all one size,
// set by a shift, so only 32, 64 and 128 exist.
rovix_status_code rovix_recv_wqe_size(u32 frag_cnt, u32* size) {
    if (frag_cnt > ROVIX_MAX_WQE_FRAGMENTS) {
        return ROVIX_ERR_INVALID_FRAG_COUNT;
    }
    *size = frag_cnt <= 1 ? 32 : frag_cnt <= 3 ? 64 : 128;
    return ROVIX_SUCCESS;
}

// Each limit is the WQE size less the 16 bytes taken by quadword 2 and the header: 64 bytes carry
// 48 of data, 96 carry 80.
rovix_status_code rovix_inline_wqe_size(u32 data_size, u32* size) {
    if (data_size > ROVIX_MAX_INLINE_DATA) {
        return ROVIX_ERR_INVALID_INLINE_DATA_SIZE;
    }
    *size = data_size <= 16 ? 32 : data_size <= 48 ? 64 : data_size <= 80 ? 96 : 128;
    return ROVIX_SUCCESS;
}

// The shift turns a depth in WQEs into quanta, for the largest WQE allowed: 1, 2 or 4 quanta each.
// A depth of 64 with 3 fragments gives shift 1, hence 128 quanta. The depth must be a power of two
// of at least 4, and the shifted depth must stay within the limit. The shift is written even when
// the depth is refused.
rovix_status_code rovix_wqe_shift(u32 wqdepth, u32 frag_cnt, u8* shift) {
    *shift = frag_cnt <= 1 ? 0 : frag_cnt <= 3 ? 1 : 2;
    if (wqdepth < 4 || (wqdepth & (wqdepth - 1)) != 0 ||
        ((u64)wqdepth << *shift) > ROVIX_MAX_WQE_SHIFTED_SIZE) {
        return ROVIX_ERR_INVALID_SIZE;
    }
    return ROVIX_SUCCESS;
}

// ---- WQE memory ----

void rovix_wqe_set_fragment(void* wqe, u32 offset, const rovix_sge* sge) {
    rovix_set_64bit_val(wqe, offset, sge != NULL ? sge->tag_off : 0);
    rovix_set_64bit_val(wqe, offset + 8, sge != NULL ? ((u64)sge->stag << 32 | sge->len) : 0);
}

// The value is laid out byte by byte, lowest first, so 0x11223344 goes out as 44 33 22 11 whatever
// the host's byte order. The offset is rounded down to a multiple of 4, and an unmapped doorbell
// is passed over.
void rovix_write_doorbell32(void* mapped, u32 offset, u32 value) {
    if (mapped == NULL) {
        return;
    }
    const u8 bytes[4] = {(u8)value, (u8)(value >> 8), (u8)(value >> 16), (u8)(value >> 24)};
    (void)HwaUtoKMemcpy(static_cast<u8*>(mapped) + (offset & ~3u), bytes, sizeof(bytes));
}

void rovix_qp_pad_nop(rovix_qp_uk* qp) {
    const u32 index = qp->sq_ring.head;
    const u32 next = (index + 1) % qp->sq_ring.size;
    // The following quantum's header first, so that the device stops there until it is written.
    const u64 next_valid = next != 0 ? (u64)!qp->swqe_polarity : (u64)(qp->swqe_polarity & 1);
    rovix_set_64bit_val(SqQuantum(qp, next), ROVIX_WQE_HEADER_OFFSET, next_valid << ROVIX_WQE_VALID_BIT);
    u8* wqe = SqQuantum(qp, index);
    for (u32 q = 0; q < 3; ++q) {
        rovix_set_64bit_val(wqe, q * 8, 0);
    }
    // The head is not moved here; the caller advances it after each NOP. The counter goes into the
    // header's low bits, so successive NOPs differ.
    rovix_set_64bit_val(wqe, ROVIX_WQE_HEADER_OFFSET, Header(qp, ROVIX_OP_NOP, g_padCounter++));
}

// Returns the first quantum of a contiguous WQE and its index, or NULL for a bad QP, a bad size or
// a ring without room. The caller must then write a header there, since the head has already moved
// past it.
u64* rovix_qp_take_send_wqe(rovix_qp_uk* qp, u32* wqe_index, u32 size) {
    if (!QpValid(qp) || qp->sq_ring.size == 0 || size == 0 || size % kQuantum != 0 ||
        size > ROVIX_WQE_LINE_BYTES) {
        return NULL;
    }
    // A new pass starts with the quantum at index 0. A WQE that does not fit takes nothing of its own
    // (only the padding before it stays) and leaves the pass as it was, so that the WQE later written at
    // index 0 carries the new pass's polarity.
    u32 index = qp->sq_ring.head;
    BOOLEAN flipped = index == 0;
    if (flipped) {
        qp->swqe_polarity = !qp->swqe_polarity;
    }
    const u64 base = rovix_address_of(qp->sq_base);
    const u32 offset = (u32)((base + (u64)kQuantum * index) % ROVIX_WQE_LINE_BYTES);
    // A WQE must not cross a line. With 32-byte quanta and 128-byte lines, a 64-byte WQE at offset
    // 96 would end at 160, so one NOP fills the line and the WQE starts on the next.
    if (offset + size > ROVIX_WQE_LINE_BYTES) {
        for (u32 n = (ROVIX_WQE_LINE_BYTES - offset) / kQuantum; n != 0; --n) {
            // NOPs already written stay in the ring with the head past them, so a later attempt
            // carries on from there instead of padding again.
            if (rovix_ring_full(&qp->sq_ring)) {
                return NULL;
            }
            rovix_qp_pad_nop(qp);
            qp->sq_ring.head = (qp->sq_ring.head + 1) % qp->sq_ring.size;
        }
        // Padding may have run to the end of the ring and wrapped the head to 0, in which case the
        // new pass begins with this WQE and the polarity has to turn now.
        index = qp->sq_ring.head;
        flipped = index == 0;
        if (flipped) {
            qp->swqe_polarity = !qp->swqe_polarity;
        }
    }
    // The room test comes after padding, since the NOPs use up slots as well. With size 16 and 14
    // used, one more quantum fits and two do not.
    if (rovix_ring_used(&qp->sq_ring) + size / kQuantum > qp->sq_ring.size - 1) {
        // Index 0 has not been taken, so the next call will see it again and flip again. Without
        // undoing it here, the two flips would cancel and the WQE would look like one of the old
        // pass.
        if (flipped) {
            qp->swqe_polarity = !qp->swqe_polarity;
        }
        return NULL;
    }
    qp->sq_ring.head = (qp->sq_ring.head + size / kQuantum) % qp->sq_ring.size;
    // Stops the device after this WQE: the quantum behind it may hold a leftover header whose
    // valid bit happens to match. The index is not 0 inside this branch, so the inverted polarity
    // is the right mark.
    if (qp->sq_ring.head % kQuantaPerLine != 0) {
        rovix_set_64bit_val(SqQuantum(qp, qp->sq_ring.head), ROVIX_WQE_HEADER_OFFSET,
                            (u64)!qp->swqe_polarity << ROVIX_WQE_VALID_BIT);
    }
    *wqe_index = index;
    return reinterpret_cast<u64*>(SqQuantum(qp, index));
}

// Receive slots are counted in whole WQEs, so no padding is needed and one step of the head takes
// one slot.
u64* rovix_qp_take_recv_wqe(rovix_qp_uk* qp, u32* wqe_index) {
    if (qp->rq_base == NULL || qp->rq_ring.size == 0 || rovix_ring_full(&qp->rq_ring)) {
        return NULL;
    }
    const u32 index = qp->rq_ring.head;
    qp->rq_ring.head = (index + 1) % qp->rq_ring.size;
    // Polarity starts at 0 in rovix_qp_setup, so the first slot taken turns it to 1 and the first
    // pass is written with valid bit 1.
    if (index == 0) {
        qp->rwqe_polarity = !qp->rwqe_polarity;
    }
    *wqe_index = index;
    // The multiplier counts quadwords: 4, 8 or 16 of them make slots of 32, 64 or 128 bytes.
    return reinterpret_cast<u64*>(static_cast<u8*>(qp->rq_base) + 8ull * qp->rq_wqe_size_multiplier * index);
}

// ---- doorbells ----

void rovix_qp_ring_doorbell(rovix_qp_uk* qp) {
    if (!QpValid(qp) || qp->shadow_area == NULL) {
        return;
    }
    u64 word = 0;
    rovix_get_64bit_val(qp->shadow_area, 0, &word);
    const u32 tail = (u32)(word & ROVIX_SHADOW_SQ_TAIL_MASK);
    const u32 head = qp->sq_ring.head;
    const u32 mark = qp->initial_ring.head;
    if (tail != head) {
        // A tail between mark and head means the device has caught up with the new work and needs
        // waking; one still before mark will reach it unaided. With mark 4 and head 10, tail 6
        // rings and tail 2 does not. After a wrap, with mark 14 and head 3 in a ring of 16, tails
        // 15 and 1 ring and tail 9 does not.
        const BOOLEAN in_range = head > mark ? (mark <= tail && tail < head) : (tail >= mark || tail < head);
        if (in_range) {
            rovix_write_doorbell32(qp->wqe_alloc_reg, 0, qp->qp_id);
        }
    }
    // The mark moves even when no doorbell was written, because the next call has to judge only
    // what is queued after this point.
    qp->initial_ring.head = head;
}

void rovix_qp_push_doorbell(rovix_qp_uk* qp, u32 wqe_index) {
    if (qp == NULL) {
        return;
    }
    const u32 value = ((wqe_index / kQuantaPerLine) & ROVIX_QP_DOORBELL_PUSH_MASK)
                          << ROVIX_QP_DOORBELL_PUSH_SHIFT |
                      qp->qp_id;
    rovix_write_doorbell32(qp->push_db, 0, value);
}

// ---- posting ----

rovix_status_code rovix_qp_post_rdma_write(rovix_qp_uk* qp, rovix_sq_wr_info* info, u8 post) {
    if (!QpValid(qp) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_post_rdma_write& op = info->op.rdma_write;
    if (op.num_lo_sges > qp->max_sq_frag_cnt) {
        return ROVIX_ERR_INVALID_FRAG_COUNT;
    }
    if (op.num_lo_sges != 0 && op.lo_sg_list == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    // Summed in 64 bits, so that several large 32-bit lengths cannot wrap round to a small total
    // and slip under the limit.
    u64 total = 0;
    for (u32 i = 0; i < op.num_lo_sges; ++i) {
        total += op.lo_sg_list[i].len;
    }
    if (total > ROVIX_MAX_WR_TOTAL_LEN) {
        return ROVIX_ERR_QP_INVALID_MSG_SIZE;
    }
    if (op.rem_addr.stag == 0) {
        return ROVIX_ERR_INVALID_REMOTE_STAG;
    }
    u32 size = 0;
    (void)rovix_send_wqe_size(op.num_lo_sges, &size);
    u32 index = 0;
    u64* wqe = TakeSend(qp, size, info->wr_id, &index);
    if (wqe == NULL) {
        return ROVIX_ERR_QP_RING_FULL;
    }
    WriteFragments(wqe, op.lo_sg_list, op.num_lo_sges);
    // Written after the fragments, but before Finish: once the header is in, the device may read
    // the remote offset.
    rovix_set_64bit_val(wqe, kRemoteOffset, op.rem_addr.tag_off);
    Finish(qp, wqe,
           Header(qp, ROVIX_OP_RDMA_WRITE, op.rem_addr.stag | AddFrags(op.num_lo_sges) | CommonBits(info)),
           post);
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_qp_post_rdma_read(rovix_qp_uk* qp, rovix_sq_wr_info* info, u8 inv_stag, u8 post) {
    if (!QpValid(qp) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_post_rdma_read& op = info->op.rdma_read;
    u32 index = 0;
    u64* wqe = TakeSend(qp, kQuantum, info->wr_id, &index);
    if (wqe == NULL) {
        return ROVIX_ERR_QP_RING_FULL;
    }
    // A read has exactly one local buffer, so it fits a single quantum and needs no fragment count
    // in its header.
    rovix_wqe_set_fragment(wqe, 0, &op.lo_addr);
    rovix_set_64bit_val(wqe, kRemoteOffset, op.rem_addr.tag_off);
    // A non-zero inv_stag changes only the opcode; the layout is the same for both kinds of read.
    const u8 opcode = inv_stag ? ROVIX_OP_RDMA_READ_LOC_INV : ROVIX_OP_RDMA_READ;
    Finish(qp, wqe, Header(qp, opcode, op.rem_addr.stag | CommonBits(info)), post);
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_qp_post_send(rovix_qp_uk* qp, rovix_sq_wr_info* info, u32 stag_to_inv, u8 post) {
    if (!QpValid(qp) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_post_send& op = info->op.send;
    if (op.num_sges > qp->max_sq_frag_cnt) {
        return ROVIX_ERR_INVALID_FRAG_COUNT;
    }
    if (op.num_sges != 0 && op.sg_list == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    u32 size = 0;
    (void)rovix_send_wqe_size(op.num_sges, &size);
    u32 index = 0;
    u64* wqe = TakeSend(qp, size, info->wr_id, &index);
    if (wqe == NULL) {
        return ROVIX_ERR_QP_RING_FULL;
    }
    WriteFragments(wqe, op.sg_list, op.num_sges);
    // A send has no remote address. The quadword is cleared because the slot may still hold the
    // offset of an earlier write.
    rovix_set_64bit_val(wqe, kRemoteOffset, 0);
    // The opcode comes from the request's op_type, so the caller picks the kind of send, and
    // stag_to_inv goes into the header's low bits.
    Finish(qp, wqe, Header(qp, info->op_type, stag_to_inv | AddFrags(op.num_sges) | CommonBits(info)), post);
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_qp_post_inline_write(rovix_qp_uk* qp, rovix_sq_wr_info* info, u8 post) {
    if (!QpValid(qp) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_inline_rdma_write& op = info->op.inline_rdma_write;
    // The remote offset goes to quadword 2 and the remote STag to the low header bits, the same
    // places rovix_qp_post_rdma_write uses.
    return PostInline(qp, info, op.data, op.len, ROVIX_OP_RDMA_WRITE, op.rem_addr.tag_off, TRUE,
                      op.rem_addr.stag, post);
}

rovix_status_code rovix_qp_post_inline_send(rovix_qp_uk* qp, rovix_sq_wr_info* info, u32 stag_to_inv,
                                            u8 post) {
    if (!QpValid(qp) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_post_inline_send& op = info->op.inline_send;
    return PostInline(qp, info, op.data, op.len, info->op_type, 0, FALSE, stag_to_inv, post);
}

rovix_status_code rovix_qp_post_local_invalidate(rovix_qp_uk* qp, rovix_sq_wr_info* info, u8 post) {
    if (!QpValid(qp) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    u32 index = 0;
    u64* wqe = TakeSend(qp, kQuantum, info->wr_id, &index);
    if (wqe == NULL) {
        return ROVIX_ERR_QP_RING_FULL;
    }
    rovix_set_64bit_val(wqe, 0, 0);
    // The STag sits in the upper half of quadword 1, where a fragment would have its own; the
    // length half stays 0.
    rovix_set_64bit_val(wqe, 8, (u64)info->op.inv_local_stag.target_stag << 32);
    rovix_set_64bit_val(wqe, kRemoteOffset, 0);
    Finish(qp, wqe, Header(qp, ROVIX_OP_LOCAL_INVALIDATE, CommonBits(info)), post);
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_qp_post_bind_window(rovix_qp_uk* qp, rovix_sq_wr_info* info, u8 post) {
    if (!QpValid(qp) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_bind_window& op = info->op.bind_window;
    u32 index = 0;
    u64* wqe = TakeSend(qp, kQuantum, info->wr_id, &index);
    if (wqe == NULL) {
        return ROVIX_ERR_QP_RING_FULL;
    }
    rovix_set_64bit_val(wqe, 0, op.va);
    // The window's STag takes the upper half and the STag of the region beneath it the lower half.
    rovix_set_64bit_val(wqe, 8, (u64)op.mw_stag << 32 | op.mr_stag);
    rovix_set_64bit_val(wqe, kRemoteOffset, op.bind_length);
    // Just addressing_type 1 sets the VA-based bit; any other value leaves it clear.
    const u64 bits = Flag(op.flag1, ROVIX_WQE_BIND_FLAG1_BIT) | Flag(op.flag2, ROVIX_WQE_BIND_FLAG2_BIT) |
                     Flag(op.addressing_type == 1, ROVIX_WQE_BIND_VA_BASED_BIT) | CommonBits(info);
    Finish(qp, wqe, Header(qp, ROVIX_OP_BIND_MW, bits), post);
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_qp_post_receive(rovix_qp_uk* qp, rovix_rq_wr_info* info) {
    if (!QpValid(qp) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (info->num_sges > qp->max_rq_frag_cnt) {
        return ROVIX_ERR_INVALID_FRAG_COUNT;
    }
    if (info->num_sges != 0 && info->sg_list == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    // Taking the slot is the last step that can fail, so every refusal leaves the receive ring and
    // its polarity as they were.
    u32 index = 0;
    u64* wqe = rovix_qp_take_recv_wqe(qp, &index);
    if (wqe == NULL) {
        return ROVIX_ERR_QP_RING_FULL;
    }
    if (qp->rq_wrid_array != NULL) {
        qp->rq_wrid_array[index] = info->wr_id;
    }
    WriteFragments(wqe, info->sg_list, info->num_sges);
    rovix_set_64bit_val(wqe, kRemoteOffset, 0);
    // The valid bit uses the polarity after the take, which may just have flipped it, and is
    // written once fragments and quadword 2 are in place. No doorbell follows a receive.
    rovix_set_64bit_val(wqe, ROVIX_WQE_HEADER_OFFSET,
                        AddFrags(info->num_sges) | Flag(qp->rwqe_polarity, ROVIX_WQE_VALID_BIT));
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_qp_post_nop(rovix_qp_uk* qp, u64 wr_id, u8 signaled, u8 post) {
    if (!QpValid(qp)) {
        return ROVIX_ERR_BAD_PTR;
    }
    u32 index = 0;
    u64* wqe = TakeSend(qp, kQuantum, wr_id, &index);
    if (wqe == NULL) {
        return ROVIX_ERR_QP_RING_FULL;
    }
    // Clears the three quadwords before the header, so nothing from an earlier WQE in this slot
    // remains.
    for (u32 q = 0; q < 3; ++q) {
        rovix_set_64bit_val(wqe, q * 8, 0);
    }
    Finish(qp, wqe, Header(qp, ROVIX_OP_NOP, Flag(signaled, ROVIX_WQE_SIGNALED_BIT)), post);
    return ROVIX_SUCCESS;
}

// ---- set-up ----

rovix_status_code rovix_qp_setup(rovix_qp_uk* qp, rovix_qp_uk_init_info* info) {
    if (qp == NULL || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (info->max_sq_frag_cnt > ROVIX_MAX_WQE_FRAGMENTS || info->max_rq_frag_cnt > ROVIX_MAX_WQE_FRAGMENTS) {
        return ROVIX_ERR_INVALID_FRAG_COUNT;
    }
    u8 sq_shift = 0, rq_shift = 0;
    rovix_status_code result = rovix_wqe_shift(info->sq_size, info->max_sq_frag_cnt, &sq_shift);
    if (result != ROVIX_SUCCESS) {
        return result;
    }
    if (!qp->use_srq) {
        result = rovix_wqe_shift(info->rq_size, info->max_rq_frag_cnt, &rq_shift);
        if (result != ROVIX_SUCCESS) {
            return result;
        }
    }
    qp->signature = ROVIX_SIGNATURE_QP;
    qp->sq_base = info->sq;
    qp->rq_base = info->rq;
    qp->wqe_alloc_reg = info->wqe_alloc_reg;
    qp->shadow_area = info->shadow_area;
    qp->sq_wrtrk_array = info->sq_wrtrk_array;
    qp->rq_wrid_array = info->rq_wrid_array;
    qp->push_db = info->push_db;
    qp->push_wqe = info->push_wqe;
    qp->qp_id = info->qp_id;
    qp->sq_size = info->sq_size;
    qp->max_sq_frag_cnt = info->max_sq_frag_cnt;
    // The send ring counts quanta: 64 WQEs of up to 3 fragments make 128. The receive ring further
    // down counts WQEs.
    qp->sq_ring = rovix_ring{0, 0, info->sq_size << sq_shift};
    qp->initial_ring = rovix_ring{0, 0, qp->sq_ring.size};
    // The first quantum is skipped on the first pass: the device starts at tail 1.
    result = RingTake(&qp->sq_ring) ? ROVIX_SUCCESS : ROVIX_ERR_RING_FULL;
    // Head and tail both end up at 1, so the ring starts out empty with index 0 passed over.
    qp->sq_ring.tail = 1 % qp->sq_ring.size;
    // The doorbell mark starts at 1 as well, level with the head, so that the first doorbell
    // compares against the true starting point.
    result = RingTake(&qp->initial_ring) ? ROVIX_SUCCESS : ROVIX_ERR_RING_FULL;
    // The first pass starts at index 1 and is written with 1. On reaching index 0 the polarity
    // turns to 0 for the second pass.
    qp->swqe_polarity = 1;
    qp->rwqe_polarity = 0;
    if (!qp->use_srq) {
        qp->rq_size = info->rq_size;
        qp->max_rq_frag_cnt = info->max_rq_frag_cnt;
        qp->rq_wqe_size = rq_shift;
        qp->rq_ring = rovix_ring{0, 0, info->rq_size};
        // Kept in quadwords per slot, so shift 1 gives 8, or 64 bytes. rq_wqe_size above holds the
        // shift itself, not a size.
        qp->rq_wqe_size_multiplier = (u8)(4u << rq_shift);
    } else {
        qp->rq_size = 0;
        qp->rq_wqe_size = 0;
        qp->rq_wqe_size_multiplier = 0;
    }
    qp->ops = rovix_uk_ops_table.qp;
    // From here on completions naming this QP are accepted. The entry holds the record's address,
    // so remove it with rovix_known_qp_remove before the record is freed or moved.
    rovix_known_qp_add(qp);
    return result;
}

rovix_status_code rovix_cq_setup(rovix_cq_uk* cq, rovix_cq_uk_init_info* info) {
    if (cq == NULL || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (info->cq_size == 0 || info->cq_size > ROVIX_CQ_MAX_SIZE) {
        return ROVIX_ERR_INVALID_SIZE;
    }
    cq->signature = ROVIX_SIGNATURE_CQ;
    cq->cq_base = info->cq_base;
    cq->cqe_alloc_reg = info->cqe_alloc_reg;
    cq->shadow_area = info->shadow_area;
    cq->cq_id = info->cq_id;
    cq->cq_size = info->cq_size;
    cq->cq_ring = rovix_ring{0, 0, info->cq_size};
    // Entries of the first pass are expected with valid bit 1, so a queue whose memory starts with
    // that bit clear reads as empty.
    cq->polarity = 1;
    cq->avoid_mem_cflct = info->avoid_mem_cflct;
    cq->arm = rovix_uk_ops_table.cq_arm;
    cq->poll_completion = rovix_uk_ops_table.cq_poll;
    cq->release_entries = rovix_uk_ops_table.cq_release;
    cq->scrub_qp = rovix_uk_ops_table.cq_scrub;
    rovix_known_cq_add(cq);
    return ROVIX_SUCCESS;
}

// ---- the completion queue ----

namespace {

// Entries lie 64 bytes apart with avoid_mem_cflct set and 32 otherwise; the fields used are in the
// first 32 either way.
u8* CqeAt(const rovix_cq_uk* cq, u32 index) {
    return static_cast<u8*>(cq->cq_base) + (u64)index * (cq->avoid_mem_cflct ? 64u : 32u);
}

// The size in quanta of the send WQE at quantum `index`, from its fragment field.
u32 SqWqeQuanta(const rovix_qp_uk* qp, u32 index, u64* header) {
    rovix_get_64bit_val(SqQuantum(qp, index), ROVIX_WQE_HEADER_OFFSET, header);
    u32 size = kQuantum;
    (void)rovix_send_wqe_size((u32)((*header >> ROVIX_WQE_ADD_FRAGS_SHIFT) & ROVIX_WQE_ADD_FRAGS_MASK) + 1,
                              &size);
    return size / kQuantum;
}

// How many slots `index` lies past the ring's tail.
u32 PastTail(const rovix_ring& ring, u32 index) {
    return (index + ring.size - ring.tail) % ring.size;
}

} // namespace

// Takes the entry at the head, matches it to an outstanding request, moves that queue's tail and
// fills info. Refused or absent entries leave info untouched.
rovix_status_code rovix_cq_poll_one(rovix_cq_uk* cq, rovix_cq_poll_info* info, u8 update_ci) {
    if (!CqValid(cq) || info == NULL || cq->cq_ring.size == 0) {
        return ROVIX_ERR_BAD_PTR;
    }
    u8* cqe = CqeAt(cq, cq->cq_ring.head);
    u64 header = 0;
    rovix_get_64bit_val(cqe, ROVIX_WQE_HEADER_OFFSET, &header);
    // An entry belongs to the current pass only if its valid bit equals the polarity, which turns
    // each time the head wraps. Entries left from the pass before carry the other value and read
    // as empty.
    if ((u8)(header >> ROVIX_WQE_VALID_BIT) != (cq->polarity & 1)) {
        return ROVIX_ERR_QUEUE_EMPTY;
    }
    u64 q0 = 0, q2 = 0, context = 0;
    rovix_get_64bit_val(cqe, 0, &q0);
    rovix_get_64bit_val(cqe, kCqeQpOffset, &q2);
    rovix_get_64bit_val(cqe, kCqeContextOffset, &context);

    rovix_cq_poll_info out = {};
    out.error = (u8)((header >> ROVIX_CQE_ERROR_SHIFT) & 1);
    // Every entry with the error bit is treated as flushed, which selects the tail-based lookups
    // below in place of the index in the entry.
    if (out.error) {
        out.comp_status = 1;
        out.major_err = (u16)((header >> ROVIX_CQE_MAJOR_SHIFT) & ROVIX_CQE_CODE_MASK);
        out.minor_err = (u16)(header & ROVIX_CQE_MINOR_MASK);
    }
    out.push_dropped = (u8)((header >> ROVIX_CQE_FLAG51_BIT) & 1);
    out.solicited_event = (u8)((header >> ROVIX_CQE_FLAG54_BIT) & 1);
    out.tcp_seq_num = (u32)((q0 >> ROVIX_CQE_TCP_VALUE_SHIFT) & 0xFF);
    out.qp_id = (u32)((q2 >> ROVIX_CQE_QP_ID_SHIFT) & ROVIX_CQE_QP_ID_MASK);
    out.is_srq = (u8)((header >> ROVIX_CQE_SRQ_BIT) & 1);
    const u32 w = (u32)((header >> ROVIX_CQE_WQE_INDEX_SHIFT) & ROVIX_CQE_WQE_INDEX_MASK);
    const BOOLEAN sq = (header >> ROVIX_CQE_SQ_BIT) & 1;
    rovix_ring* queue_ring = NULL;
    rovix_qp_uk* qp = NULL;

    if (out.is_srq) {
        // A shared queue's WQE names its queue record; both are the device's words until checked. This
        // system makes no shared queue, so no record is ever known and such a completion is refused.
        return ROVIX_ERR_QP_INVALID_CONTEXT;
    }
    // The completion context is the device's word: only a QP this code set up is taken.
    if (!rovix_known_qp(context)) {
        return ROVIX_ERR_QP_INVALID_CONTEXT;
    }
    // The cast comes only after the lookup: an address taken straight from the entry could point
    // anywhere, and reading even its signature would be a stray access.
    qp = reinterpret_cast<rovix_qp_uk*>(static_cast<std::uintptr_t>(context));
    if (qp->signature != ROVIX_SIGNATURE_QP) {
        return ROVIX_ERR_QP_INVALID_CONTEXT;
    }
    out.qp_handle = qp;

    // The WQE index is the device's word too: a completion is taken only for a work request posted and
    // not yet completed (one the ring holds between its tail and its head), so that a repeated or stray
    // entry neither reports a request twice nor moves a tail past the head. Such an entry is refused
    // like one naming no QP, with the rings as they were.
    if (!sq) {
        if (qp->rq_ring.size == 0 || qp->rq_wqe_size_multiplier == 0) {
            return ROVIX_ERR_QP_INVALID_CONTEXT;
        }
        // The entry counts in 32-byte units, the ring in slots. With a multiplier of 8 (64-byte
        // slots), index 6 becomes slot 3.
        u32 p = w * 4 / qp->rq_wqe_size_multiplier;
        // For a flushed queue the oldest outstanding receive is the one reported, so repeated
        // polls walk the ring in posting order.
        if (out.comp_status == 1) {
            p = qp->rq_ring.tail;
        }
        if (p >= qp->rq_ring.size || PastTail(qp->rq_ring, p) >= rovix_ring_used(&qp->rq_ring)) {
            return ROVIX_ERR_QP_INVALID_CONTEXT;
        }
        out.wr_id = qp->rq_wrid_array != NULL ? qp->rq_wrid_array[p] : 0;
        out.op_type = ROVIX_OP_RECEIVE;
        out.stag_invalid_set = (u8)((header >> ROVIX_CQE_IMM_VALID_BIT) & 1);
        if (out.stag_invalid_set) {
            out.inv_stag = (u32)q2;
        }
        out.bytes_xfered = (u32)(q0 & ROVIX_CQE_BYTES_MASK);
        // Everything up to and including slot p is released, not just p itself.
        qp->rq_ring.tail = (p + 1) % qp->rq_ring.size;
        queue_ring = &qp->rq_ring;
    } else if (out.comp_status == 0) {
        if (qp->sq_ring.size == 0 || w >= qp->sq_ring.size) {
            return ROVIX_ERR_QP_INVALID_CONTEXT;
        }
        const u32 used = rovix_ring_used(&qp->sq_ring);
        const u32 at = PastTail(qp->sq_ring, w);
        u64 wqe_header = 0;
        const u32 quanta = SqWqeQuanta(qp, w, &wqe_header);
        // The first test also guards the subtraction in the second from wrapping. With tail 4 and
        // head 10, a two-quantum WQE at 9 has at 5 and used 6, so only one quantum is left and it
        // is refused.
        if (at >= used || quanta > used - at) {
            return ROVIX_ERR_QP_INVALID_CONTEXT;
        }
        out.wr_id = qp->sq_wrtrk_array != NULL ? qp->sq_wrtrk_array[w] : 0;
        out.op_type = (u8)((header >> ROVIX_CQE_OPCODE_SHIFT) & ROVIX_WQE_OPCODE_MASK);
        // The tail jumps past this WQE and anything before it, so padding and earlier requests
        // that asked for no completion are released along with it.
        qp->sq_ring.tail = (w + quanta) % qp->sq_ring.size;
        queue_ring = &qp->sq_ring;
    } else {
        // A flushed send queue: pass over the NOPs (padding or posted) to the WQE the completion is for,
        // within what the ring holds.
        if (qp->sq_ring.size == 0) {
            return ROVIX_ERR_QP_INVALID_CONTEXT;
        }
        u32 left = rovix_ring_used(&qp->sq_ring);
        if (left == 0) {
            return ROVIX_ERR_QP_INVALID_CONTEXT;
        }
        u32 t = 0, tail = qp->sq_ring.tail;
        u8 opcode = ROVIX_OP_NOP;
        // Works on copies of the tail, so a refusal in the middle leaves the ring as it was. If
        // nothing but NOPs is outstanding, the last of them is the one reported.
        do {
            t = tail;
            u64 wqe_header = 0;
            const u32 quanta = SqWqeQuanta(qp, t, &wqe_header);
            if (quanta > left) {
                return ROVIX_ERR_QP_INVALID_CONTEXT;
            }
            left -= quanta;
            tail = (t + quanta) % qp->sq_ring.size;
            opcode = (u8)((wqe_header >> ROVIX_WQE_OPCODE_SHIFT) & ROVIX_WQE_OPCODE_MASK);
        } while (opcode == ROVIX_OP_NOP && left != 0);
        qp->sq_ring.tail = tail;
        out.op_type = opcode;
        out.wr_id = qp->sq_wrtrk_array != NULL ? qp->sq_wrtrk_array[t] : 0;
        queue_ring = &qp->sq_ring;
    }
    *info = out;

    // A flushed completion with more WQEs outstanding stays, re-pointed at the queue's new tail.
    if (out.comp_status == 1 && rovix_ring_used(queue_ring) != 0) {
        const u64 field = ROVIX_CQE_WQE_INDEX_MASK << ROVIX_CQE_WQE_INDEX_SHIFT;
        header = (header & ~field) | ((u64)queue_ring->tail & ROVIX_CQE_WQE_INDEX_MASK)
                                         << ROVIX_CQE_WQE_INDEX_SHIFT;
        rovix_set_64bit_val(cqe, ROVIX_WQE_HEADER_OFFSET, header);
        return ROVIX_SUCCESS;
    }
    rovix_status_code result = ROVIX_SUCCESS;
    rovix_ring& ring = cq->cq_ring;
    if (rovix_ring_full(&ring)) {
        result = ROVIX_ERR_RING_FULL;
    } else {
        // The polarity turns exactly when the head returns to 0, in step with the valid bit the
        // device writes on its next pass.
        ring.head = (ring.head + 1) % ring.size;
        if (ring.head == 0) {
            cq->polarity = !cq->polarity;
        }
    }
    // With update_ci the tail follows at once and the new head is published in the shadow area.
    // Without it the caller gives entries back later through rovix_cq_release_entries.
    if (update_ci) {
        ring.tail = (ring.tail + 1) % ring.size;
        if (cq->shadow_area != NULL) {
            rovix_set_64bit_val(cq->shadow_area, ROVIX_CQ_SHADOW_HEAD_OFFSET, ring.head);
        }
    }
    return result;
}

// Gives the poll a name that can be called directly; the result is the same as through the
// poll_completion pointer in the record.
rovix_status_code iw_cq_poll_completion(rovix_cq_uk* cq, rovix_cq_poll_info* info, u8 update_ci) {
    return rovix_cq_poll_one(cq, info, update_ci);
}

rovix_status_code rovix_cq_arm(rovix_cq_uk* cq, u32 notify_type) {
    if (!CqValid(cq) || cq->shadow_area == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    u64 word = 0;
    rovix_get_64bit_val(cq->shadow_area, ROVIX_CQ_SHADOW_ARM_OFFSET, &word);
    // The sequence number goes up by one on each arm and is masked again, so after its largest
    // value it returns to 0.
    const u64 sequence =
        (((word >> ROVIX_CQ_ARM_SEQ_SHIFT) & ROVIX_CQ_ARM_SEQ_MASK) + 1) & ROVIX_CQ_ARM_SEQ_MASK;
    // A notify_type of 0 sets the arm bit for any completion as well as the solicited one; other
    // values leave just the solicited bit.
    word = (word & kCqArmWordKeep) | (notify_type == 0 ? ROVIX_CQ_ARM_BIT : 0) | ROVIX_CQ_ARM_SOLICITED |
           sequence << ROVIX_CQ_ARM_SEQ_SHIFT;
    // The shadow word has to be updated before the doorbell, which carries only the queue's id and
    // sends the device to read the request there.
    rovix_set_64bit_val(cq->shadow_area, ROVIX_CQ_SHADOW_ARM_OFFSET, word);
    rovix_write_doorbell32(cq->cqe_alloc_reg, 0, cq->cq_id);
    return ROVIX_SUCCESS;
}

// For entries polled with update_ci at 0. The count must be the number of those not yet given
// back, because the tail moves by it without a comparison with the head.
rovix_status_code rovix_cq_release_entries(rovix_cq_uk* cq, u8 count) {
    if (!CqValid(cq) || cq->cq_ring.size == 0) {
        return ROVIX_ERR_BAD_PTR;
    }
    cq->cq_ring.tail = (cq->cq_ring.tail + count) % cq->cq_ring.size;
    if (cq->shadow_area != NULL) {
        rovix_set_64bit_val(cq->shadow_area, ROVIX_CQ_SHADOW_HEAD_OFFSET, cq->cq_ring.head);
    }
    return ROVIX_SUCCESS;
}

// Walks the entries not yet polled and clears the context of those naming this QP, so that polling
// cannot reach its record through them. The queue's own head and polarity stay put.
rovix_status_code rovix_cq_scrub_qp(void* qp, rovix_cq_uk* cq) {
    if (!CqValid(cq) || cq->cq_ring.size == 0) {
        return ROVIX_ERR_BAD_PTR;
    }
    u32 index = cq->cq_ring.head;
    u8 polarity = cq->polarity & 1;
    for (u32 seen = 0; seen < cq->cq_ring.size; ++seen) {
        u8* cqe = CqeAt(cq, index);
        u64 header = 0;
        rovix_get_64bit_val(cqe, ROVIX_WQE_HEADER_OFFSET, &header);
        if ((u8)(header >> ROVIX_WQE_VALID_BIT) != polarity) {
            break;
        }
        u64 context = 0;
        rovix_get_64bit_val(cqe, kCqeContextOffset, &context);
        if (context == rovix_address_of(qp)) {
            // Only the context is cleared; the header keeps its valid bit, so the entry still
            // counts as present. rovix_known_qp refuses a context of 0.
            rovix_set_64bit_val(cqe, kCqeContextOffset, 0);
        }
        index = (index + 1) % cq->cq_ring.size;
        // The local polarity follows the wrap just as polling does, or the walk would stop at
        // index 0 and miss valid entries of the next pass.
        if (index == 0) {
            polarity = !polarity;
        }
    }
    return ROVIX_SUCCESS;
}

// The setup functions copy their pointers from here into each record, so every QP and CQ starts
// with the same operations. The initialisers are positional and must keep the order of the members
// of rovix_uk_ops.
const rovix_uk_ops rovix_uk_ops_table = {
    {rovix_qp_ring_doorbell, rovix_qp_push_doorbell, rovix_qp_post_rdma_write, rovix_qp_post_rdma_read,
     rovix_qp_post_send, rovix_qp_post_inline_write, rovix_qp_post_inline_send,
     rovix_qp_post_local_invalidate, rovix_qp_post_bind_window, rovix_qp_post_receive, rovix_qp_post_nop},
    rovix_cq_arm,
    rovix_cq_poll_one,
    rovix_cq_release_entries,
    rovix_cq_scrub_qp,
    rovix_cq_setup,
    rovix_qp_setup,
};
