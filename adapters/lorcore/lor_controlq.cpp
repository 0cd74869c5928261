// The control-queue ring work both 100-gigabit families share.
#include "lor_controlq.h"

#include <cstring>
#include <initializer_list>

#include "device_i.h"
#include "hwaprim.h"

namespace {

// Runs a pair of descriptor rings shared with the firmware: one carries commands out, the other
// brings events in. Bringing a ring up allocates descriptors and one DMA buffer per slot, programs
// the registers and sets the ring's count last; a count of zero means down, and send, receive and
// shutdown refuse it. A send fills the slot at next_to_use, moves the tail and polls until the
// head catches up. A receive copies out the slot at next_to_clean and posts it again. These three
// work under a lock; bringing a ring up takes none.
constexpr u32 kDescBytes = sizeof(lor_aq_desc);
// The send poll's step.
constexpr u32 kSendPollMs = 1;

u8* DetailsSlot(const lor_cq_family* family, lor_ctl_q_ring* ring, u32 index) {
    return static_cast<u8*>(ring->cmd_buf) + index * family->details_bytes;
}

// Without the mask, stray high bits stay in the value and fail the range checks in send and clean
// instead of passing for a ring position.
u32 SendHead(const lor_cq_family* family, HWA_ADAPTER_HANDLE back, const lor_ctl_q_ring* sq) {
    const u32 head = _HwaReadMacReg(back, sq->regs.head);
    return family->mask_send_head ? head & sq->regs.head_mask : head;
}

void Dump(const lor_cq_family* family, void* hw, const lor_aq_desc* desc, const void* buf, u16 buf_len) {
    if (family->dump != NULL) {
        family->dump(hw, LOR_DBG_AQ_DESC_BUF, desc, buf, buf_len);
    }
}

// Wraps by comparison, so the count need not be a power of two: with 32 slots, 31 is followed by
// 0.
u16 Next(const lor_ctl_q_ring* ring, u32 index) {
    return static_cast<u16>(index + 1 == ring->count ? 0 : index + 1);
}

} // namespace

// ---- descriptor slots ------------------------------------------------------------------------------------

u8* lor_desc_at(void* descriptors, u32 index) {
    return static_cast<u8*>(descriptors) + static_cast<u64>(index) * kDescBytes;
}

void lor_desc_read(void* descriptors, u32 index, void* out) {
    // When the copy yields NULL the output is zeroed, so the caller does not read leftover memory
    // as a descriptor.
    if (lor_memcpy(out, lor_desc_at(descriptors, index), kDescBytes, LOR_DMA_TO_NONDMA) == NULL) {
        std::memset(out, 0, kDescBytes);
    }
}

void lor_desc_write(void* descriptors, u32 index, const void* desc) {
    (void)lor_memcpy(lor_desc_at(descriptors, index), desc, kDescBytes, LOR_NONDMA_TO_DMA);
}

// Builds a descriptor that offers a buffer to the firmware. The large-buffer flag follows the
// ring's configured size, datalen the size of this one buffer.
void lor_desc_post(void* descriptors, u32 index, u64 buffer_pa, u16 buffer_bytes, u32 ring_buffer_size) {
    lor_aq_desc desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.flags = LOR_AQ_FLAG_BUF;
    if (ring_buffer_size > LOR_AQ_LARGE_BUF) {
        desc.flags |= LOR_AQ_FLAG_LB;
    }
    desc.datalen = buffer_bytes;
    desc.params.generic.addr_high = static_cast<u32>(buffer_pa >> 32);
    desc.params.generic.addr_low = static_cast<u32>(buffer_pa);
    lor_desc_write(descriptors, index, &desc);
}

u8* lor_cq_desc_slot(lor_ctl_q_ring* ring, u32 index) {
    return lor_desc_at(ring->desc_buf.va, index);
}

void lor_fill_cmd_desc(lor_aq_desc* desc, u16 opcode) {
    std::memset(desc, 0, sizeof(*desc));
    desc->opcode = opcode;
    desc->flags = LOR_AQ_FLAG_SI;
}

void lor_cq_read_desc(lor_ctl_q_ring* ring, u32 index, lor_aq_desc* out) {
    lor_desc_read(ring->desc_buf.va, index, out);
}

void lor_cq_write_desc(lor_ctl_q_ring* ring, u32 index, const lor_aq_desc* desc) {
    lor_desc_write(ring->desc_buf.va, index, desc);
}

// Rewrites the whole slot, because a received event has replaced the descriptor that offered the
// buffer; InitRing uses it for the first posting, lor_cq_receive for each later one.
void lor_cq_post_receive_slot(lor_ctl_q_info* cq, u32 index) {
    const lor_dma_mem& buf = cq->rq.r_bufs[index];
    lor_desc_post(cq->rq.desc_buf.va, index, buf.pa, static_cast<u16>(buf.size), cq->rq_buf_size);
}

// ---- rings up and down -----------------------------------------------------------------------------------

BOOLEAN lor_cq_program_ring(HWA_ADAPTER_HANDLE back, lor_ctl_q_ring* ring, u16 entries) {
    _HwaWriteMacReg(back, ring->regs.head, 0);
    _HwaWriteMacReg(back, ring->regs.tail, 0);
    _HwaWriteMacReg(back, ring->regs.len, entries | ring->regs.len_ena_mask);
    _HwaWriteMacReg(back, ring->regs.bal, static_cast<u32>(ring->desc_buf.pa));
    _HwaWriteMacReg(back, ring->regs.bah, static_cast<u32>(ring->desc_buf.pa >> 32));
    // Reading the low address back shows whether the write took hold; a mismatch makes bringing
    // the ring up fail.
    return _HwaReadMacReg(back, ring->regs.bal) == static_cast<u32>(ring->desc_buf.pa) ? TRUE : FALSE;
}

s32 lor_cq_cfg_send_regs(HWA_ADAPTER_HANDLE back, lor_ctl_q_info* cq) {
    return lor_cq_program_ring(back, &cq->sq, cq->num_sq_entries) ? LOR_SUCCESS : LOR_ERR_AQ_ERROR;
}

s32 lor_cq_cfg_receive_regs(HWA_ADAPTER_HANDLE back, lor_ctl_q_info* cq) {
    if (!lor_cq_program_ring(back, &cq->rq, cq->num_rq_entries)) {
        return LOR_ERR_AQ_ERROR;
    }
    // Every slot is posted: the firmware may fill all but one.
    _HwaWriteMacReg(back, cq->rq.regs.tail, static_cast<u32>(cq->num_rq_entries - 1));
    return LOR_SUCCESS;
}

s32 lor_cq_alloc_ring(HWA_ADAPTER_HANDLE back, lor_ctl_q_ring* ring, u16 entries, u32 details_bytes) {
    if (lor_alloc_dma_mem(back, &ring->desc_buf, static_cast<u64>(entries) * kDescBytes) == NULL) {
        return LOR_ERR_NO_MEMORY;
    }
    if (details_bytes != 0) {
        ring->cmd_buf = HwaAllocateMemory(static_cast<u32>(entries) * details_bytes, __FILE__, __LINE__);
        if (ring->cmd_buf == NULL) {
            lor_free_dma_mem(back, &ring->desc_buf);
            return LOR_ERR_NO_MEMORY;
        }
    }
    return LOR_SUCCESS;
}

void lor_cq_free_ring(HWA_ADAPTER_HANDLE back, lor_ctl_q_ring* ring) {
    if (ring->cmd_buf != NULL) {
        HwaFreeMemory(ring->cmd_buf, __FILE__, __LINE__);
        ring->cmd_buf = NULL;
    }
    if (ring->desc_buf.va != NULL) {
        lor_free_dma_mem(back, &ring->desc_buf);
    }
}

// Gives each slot its own DMA buffer. r_bufs and dma_head point to the same block, one typed for
// indexing, the other used for freeing.
s32 lor_cq_alloc_bufs(HWA_ADAPTER_HANDLE back, lor_ctl_q_ring* ring, u16 entries, u16 size) {
    // Zero-filled: a record whose buffer was never had stays empty.
    ring->dma_head = HwaAllocateMemory(static_cast<u32>(entries * sizeof(lor_dma_mem)), __FILE__, __LINE__);
    if (ring->dma_head == NULL) {
        return LOR_ERR_NO_MEMORY;
    }
    ring->r_bufs = static_cast<lor_dma_mem*>(ring->dma_head);
    for (u32 i = 0; i < entries; i++) {
        if (lor_alloc_dma_mem(back, &ring->r_bufs[i], size) == NULL) {
            // The full count is passed although not all buffers exist yet: the free loop skips
            // records with a null va.
            lor_cq_free_bufs(back, ring, entries);
            return LOR_ERR_NO_MEMORY;
        }
    }
    return LOR_SUCCESS;
}

void lor_cq_free_bufs(HWA_ADAPTER_HANDLE back, lor_ctl_q_ring* ring, u16 entries) {
    if (ring->r_bufs != NULL) {
        for (u32 i = 0; i < entries; i++) {
            if (ring->r_bufs[i].va != NULL) {
                lor_free_dma_mem(back, &ring->r_bufs[i]);
            }
        }
    }
    if (ring->dma_head != NULL) {
        HwaFreeMemory(ring->dma_head, __FILE__, __LINE__);
    }
    ring->dma_head = NULL;
    ring->r_bufs = NULL;
}

namespace {

// Brings one ring up: descriptors (and details), buffers (each receive slot posted), registers, then its
// count; a failure keeps nothing.
s32 InitRing(HWA_ADAPTER_HANDLE back, lor_ctl_q_info* cq, bool send, u32 details_bytes) {
    lor_ctl_q_ring* ring = send ? &cq->sq : &cq->rq;
    const u16 entries = send ? cq->num_sq_entries : cq->num_rq_entries;
    const u16 size = send ? cq->sq_buf_size : cq->rq_buf_size;
    if (ring->count != 0) {
        return LOR_ERR_NOT_READY;
    }
    if (entries == 0 || size == 0) {
        return LOR_ERR_CFG;
    }
    ring->next_to_use = 0;
    ring->next_to_clean = 0;
    s32 status = lor_cq_alloc_ring(back, ring, entries, details_bytes);
    if (status != LOR_SUCCESS) {
        return status;
    }
    status = lor_cq_alloc_bufs(back, ring, entries, size);
    if (status == LOR_SUCCESS) {
        if (!send) {
            // The slots must hold valid buffer addresses before the registers are programmed,
            // since the tail write there hands them to the firmware.
            for (u32 i = 0; i < entries; i++) {
                lor_cq_post_receive_slot(cq, i);
            }
        }
        status = send ? lor_cq_cfg_send_regs(back, cq) : lor_cq_cfg_receive_regs(back, cq);
        if (status != LOR_SUCCESS) {
            lor_cq_free_bufs(back, ring, entries);
        }
    }
    if (status != LOR_SUCCESS) {
        lor_cq_free_ring(back, ring);
        return status;
    }
    // Set last, because a nonzero count is what lets send, receive and shutdown use the ring.
    ring->count = entries;
    return LOR_SUCCESS;
}

} // namespace

s32 lor_cq_init_sq(const lor_cq_family* family, HWA_ADAPTER_HANDLE back, lor_ctl_q_info* cq) {
    return InitRing(back, cq, true, family->details_bytes);
}

s32 lor_cq_init_rq(HWA_ADAPTER_HANDLE back, lor_ctl_q_info* cq) {
    return InitRing(back, cq, false, 0);
}

// Pass the lock that guards this ring (sq_lock or rq_lock), so that a send or receive in progress
// finishes before its memory goes away. A ring that is already down gives LOR_ERR_NOT_READY.
s32 lor_cq_shutdown_ring(HWA_ADAPTER_HANDLE back, lor_ctl_q_ring* ring, lor_lock* lock,
                         BOOLEAN clear_registers) {
    lor_acquire_lock(lock);
    if (ring->count == 0) {
        lor_release_lock(lock);
        return LOR_ERR_NOT_READY;
    }
    // Zeroing the registers comes before the frees, so they no longer hold the address of memory
    // being returned. Without clear_registers they keep their values.
    if (clear_registers) {
        for (u32 reg : {ring->regs.head, ring->regs.tail, ring->regs.len, ring->regs.bal, ring->regs.bah}) {
            _HwaWriteMacReg(back, reg, 0);
        }
    }
    const u16 entries = ring->count;
    ring->count = 0;
    lor_cq_free_bufs(back, ring, entries);
    lor_cq_free_ring(back, ring);
    lor_release_lock(lock);
    return LOR_SUCCESS;
}

// ---- send, clean, receive --------------------------------------------------------------------------------

u16 lor_cq_clean_send_ring(const lor_cq_family* family, HWA_ADAPTER_HANDLE back, lor_ctl_q_info* cq) {
    lor_ctl_q_ring* sq = &cq->sq;
    if (sq->count == 0) {
        return 0;
    }
    u32 ntc = sq->next_to_clean;
    const u32 head = SendHead(family, back, sq);
    // A head outside the ring would never be met: such a ring retires nothing.
    if (head < sq->count) {
        while (ntc != head) {
            lor_print("ntc %d head %d.\n", ntc, head);
            (void)lor_memset(lor_cq_desc_slot(sq, ntc), 0, kDescBytes, LOR_DMA_MEM);
            std::memset(DetailsSlot(family, sq, ntc), 0, family->details_bytes);
            ntc = Next(sq, ntc);
        }
    }
    sq->next_to_clean = static_cast<u16>(ntc);
    // One slot stays empty, so that equal indexes mean an empty ring rather than a full one. With
    // 32 slots, clean 5 and use 10 give 32 + 5 - 10 - 1 = 26 free; clean 11 and use 10 give 0, a
    // full ring.
    return static_cast<u16>((sq->next_to_clean > sq->next_to_use ? 0 : sq->count) + sq->next_to_clean -
                            sq->next_to_use - 1);
}

// The head meets next_to_use only when everything queued has been consumed, so an idle ring also
// counts as done.
BOOLEAN lor_cq_send_done(const lor_cq_family* family, HWA_ADAPTER_HANDLE back, lor_ctl_q_info* cq) {
    return SendHead(family, back, &cq->sq) == cq->sq.next_to_use ? TRUE : FALSE;
}

// Sends one command and waits for it with sq_lock held, so commands run one at a time. On a
// timeout desc and buf keep what the caller passed, apart from flags added to desc. The wait is
// sq_cmd_timeout polls, 1 ms apart; a value of 0 gives a timeout without polling.
s32 lor_cq_send(const lor_cq_family* family, HWA_ADAPTER_HANDLE back, void* hw, lor_ctl_q_info* cq,
                lor_aq_desc* desc, void* buf, u16 buf_size, const void* details, u32 doorbell_wait_ms) {
    // With buffer_by_argument, pointer and size must both be given or both be absent, and a given
    // buffer sets the BUF flag; otherwise the caller sets that flag in desc.
    if (family->buffer_by_argument && (buf == NULL) != (buf_size == 0)) {
        return LOR_ERR_PARAM;
    }
    lor_acquire_lock(&cq->sq_lock);
    cq->sq_last_status = 0;
    lor_ctl_q_ring* sq = &cq->sq;
    if (sq->count == 0) {
        lor_print("Control Send queue not initialized.\n");
        lor_release_lock(&cq->sq_lock);
        return LOR_ERR_AQ_EMPTY;
    }
    if (family->buffer_by_argument && buf != NULL) {
        desc->flags |= LOR_AQ_FLAG_BUF;
    }
    if ((desc->flags & LOR_AQ_FLAG_BUF) != 0 && (buf != NULL || buf_size != 0)) {
        if ((buf == NULL) != (buf_size == 0)) {
            lor_release_lock(&cq->sq_lock);
            return LOR_ERR_PARAM;
        }
        if (buf_size > cq->sq_buf_size) {
            lor_print("Invalid buffer size for Control Send queue: %d.\n", buf_size);
            lor_release_lock(&cq->sq_lock);
            return LOR_ERR_INVAL_SIZE;
        }
        if (buf_size > LOR_AQ_LARGE_BUF) {
            desc->flags |= LOR_AQ_FLAG_LB;
        }
    } else {
        buf = NULL;
        buf_size = 0;
    }
    const u32 head = SendHead(family, back, sq);
    if (head >= sq->count) {
        lor_print("head overrun at %d in the Control Send Queue ring\n", head);
        lor_release_lock(&cq->sq_lock);
        return family->send_head_overrun;
    }
    const u32 slot = sq->next_to_use;
    u8* detailsSlot = DetailsSlot(family, sq, slot);
    // The slot is written in either case, otherwise the write-back pointer of an earlier command
    // could be followed after this one.
    if (details != NULL) {
        std::memcpy(detailsSlot, details, family->details_bytes);
    } else {
        std::memset(detailsSlot, 0, family->details_bytes);
    }
    if (lor_cq_clean_send_ring(family, back, cq) == 0) {
        lor_print("Error: Control Send Queue is full.\n");
        lor_release_lock(&cq->sq_lock);
        return LOR_ERR_AQ_FULL;
    }
    // The DMA address and length go into a copy; the caller's desc stays free of them until the
    // reply replaces it.
    lor_aq_desc onRing = *desc;
    if (buf != NULL) {
        const lor_dma_mem& dma = sq->r_bufs[slot];
        (void)lor_memcpy(dma.va, buf, buf_size, LOR_NONDMA_TO_DMA);
        onRing.datalen = buf_size;
        onRing.params.generic.addr_high = static_cast<u32>(dma.pa >> 32);
        onRing.params.generic.addr_low = static_cast<u32>(dma.pa);
    }
    lor_cq_write_desc(sq, slot, &onRing);
    lor_print("ATQ: Control Send queue desc and buffer:\n");
    Dump(family, hw, &onRing, buf, buf_size);
    if (doorbell_wait_ms != 0) {
        HwaDelayMilliseconds(doorbell_wait_ms);
    }
    // The descriptor and its data must be in place before the tail write, which hands the slot to
    // the firmware.
    sq->next_to_use = Next(sq, slot);
    _HwaWriteMacReg(back, sq->regs.tail, sq->next_to_use);

    bool done = false;
    for (u32 poll = 0; poll < cq->sq_cmd_timeout; poll++) {
        if (lor_cq_send_done(family, back, cq)) {
            done = true;
            break;
        }
        HwaDelayMilliseconds(kSendPollMs);
    }
    // The slot as the firmware left it: the reply, or the last state of a command that did not complete.
    lor_aq_desc seen;
    lor_cq_read_desc(sq, slot, &seen);
    s32 status = LOR_SUCCESS;
    if (done) {
        *desc = seen;
        if (buf != NULL) {
            if (desc->datalen > buf_size) {
                lor_print("Return len %d > than buf len %d\n", desc->datalen, buf_size);
                status = LOR_ERR_AQ_ERROR;
            } else {
                (void)lor_memcpy(buf, sq->r_bufs[slot].va, desc->datalen, LOR_DMA_TO_NONDMA);
            }
        }
        // Only the low byte is recorded: 0x0105 stores 0x05. The full reply stays in desc even
        // though the call fails.
        if (desc->retval != 0) {
            lor_print("Control Send Queue command completed with error 0x%x\n", desc->retval);
            cq->sq_last_status = desc->retval & 0xFFu;
            status = LOR_ERR_AQ_ERROR;
        }
    }
    lor_print("ATQ: desc and buffer writeback:\n");
    Dump(family, hw, &seen, buf, buf_size);
    lor_aq_desc* writeBack = NULL;
    // The details hold a pointer at byte wb_desc_at, copied out bytewise because that offset
    // promises no alignment. The descriptor is stored through it after a timeout too.
    std::memcpy(&writeBack, detailsSlot + family->wb_desc_at, sizeof(writeBack));
    if (writeBack != NULL) {
        *writeBack = seen;
    }
    if (!done) {
        lor_print("Control Send Queue Writeback timeout.\n");
        status = LOR_ERR_AQ_TIMEOUT;
    }
    lor_release_lock(&cq->sq_lock);
    return status;
}

// Takes at most one event per call. LOR_ERR_AQ_NO_WORK means nothing is waiting; otherwise pending
// tells whether to call again. With an uninitialized ring or a head out of range, pending is not
// written.
s32 lor_cq_receive(const lor_cq_family* family, HWA_ADAPTER_HANDLE back, void* hw, lor_ctl_q_info* cq,
                   lor_rq_event* event, u16* pending) {
    std::memset(&event->desc, 0, sizeof(event->desc));
    event->msg_len = 0;
    lor_acquire_lock(&cq->rq_lock);
    lor_ctl_q_ring* rq = &cq->rq;
    if (rq->count == 0) {
        lor_print("Control Receive queue not initialized.\n");
        lor_release_lock(&cq->rq_lock);
        return LOR_ERR_AQ_EMPTY;
    }
    s32 status = LOR_SUCCESS;
    u32 ntc = rq->next_to_clean;
    const u32 head = _HwaReadMacReg(back, rq->regs.head) & rq->regs.head_mask;
    if (head >= rq->count) {
        // A head the ring does not have would have the walk take slots the firmware never wrote.
        lor_print("head overrun at %d in the Control Receive Queue ring\n", head);
        lor_release_lock(&cq->rq_lock);
        return LOR_ERR_AQ_EMPTY;
    }
    if (head == ntc) {
        status = LOR_ERR_AQ_NO_WORK;
    } else {
        lor_aq_desc desc;
        lor_cq_read_desc(rq, ntc, &desc);
        const bool error = (desc.flags & LOR_AQ_FLAG_ERR) != 0;
        // Families that do not fail error events record the status of each event; the others keep
        // the last error until a new one replaces it.
        if (error || !family->fail_error_events) {
            cq->rq_last_status = desc.retval;
        }
        if (error) {
            lor_print("Control Receive Queue Event received with error 0x%x\n", desc.retval);
            if (family->fail_error_events) {
                status = LOR_ERR_AQ_ERROR;
            }
        }
        event->desc = desc;
        // The firmware's length is bounded by the slot's buffer as well as by the caller's.
        u32 length = desc.datalen < event->buf_len ? desc.datalen : event->buf_len;
        if (length > rq->r_bufs[ntc].size) {
            length = static_cast<u32>(rq->r_bufs[ntc].size);
        }
        event->msg_len = static_cast<u16>(length);
        if (event->msg_buf != NULL && length != 0) {
            (void)lor_memcpy(event->msg_buf, rq->r_bufs[ntc].va, length, LOR_DMA_TO_NONDMA);
        }
        lor_print("ARQ: desc and buffer:\n");
        Dump(family, hw, &event->desc, event->msg_buf, event->buf_len);
        // The slot goes back also after an error event, so one bad event does not hold up the
        // ring. This must follow the copy, since the firmware may refill the buffer once the tail
        // moves.
        lor_cq_post_receive_slot(cq, ntc);
        _HwaWriteMacReg(back, rq->regs.tail, ntc);
        rq->next_to_clean = Next(rq, ntc);
        rq->next_to_use = static_cast<u16>(head);
    }
    if (pending != NULL) {
        // The head is read again to count events that arrived meanwhile. With 32 slots,
        // next_to_clean 30 and head 2 give 32 + 2 - 30 = 4; a head outside the ring counts as 0.
        const u32 now = _HwaReadMacReg(back, rq->regs.head) & rq->regs.head_mask;
        *pending =
            now >= rq->count
                ? 0
                : static_cast<u16>((rq->next_to_clean > now ? rq->count : 0) + now - rq->next_to_clean);
    }
    lor_release_lock(&cq->rq_lock);
    return status;
}
