// The AdminQ of the simulated 100-gigabit controller.
#include "lorvex_controlq.h"

#include <cstring>
#include <initializer_list>

#include "hwaprim.h"
#include "lorvex_regs.h"
#include "lorvex_type.h"

namespace {

constexpr u32 kDescBytes = sizeof(lorvex_aq_desc);
constexpr u32 kDetailsBytes = sizeof(lorvex_aq_cmd_details);
// The firmware-version read at AdminQ start: attempts in all, and the wait after a send time-out.
constexpr u32 kVersionAttempts = 10u;
constexpr u32 kVersionRetryMs = 100u;

lorvex_aq_cmd_details* DetailsSlot(lorvex_ctl_q_ring* ring, u32 index) {
    return static_cast<lorvex_aq_cmd_details*>(ring->cmd_buf) + index;
}

void SetRingRegs(lorvex_ctl_q_ring_regs* regs, const u32 (&offsets)[5], u32 lenMask, u32 headMask) {
    regs->bal = offsets[0];
    regs->bah = offsets[1];
    regs->len = offsets[2];
    regs->head = offsets[3];
    regs->tail = offsets[4];
    regs->len_mask = lenMask;
    regs->len_ena_mask = LORVEX_CQ_LEN_ENABLE;
    regs->head_mask = headMask;
}

lorvex_status ProgramRing(lorvex_hw* hw, lorvex_ctl_q_ring* ring, u16 entries) {
    return lor_cq_program_ring(hw->back, ring, entries) ? LORVEX_SUCCESS : LORVEX_ERR_AQ_ERROR;
}

lorvex_status AllocDescriptors(lorvex_hw* hw, lorvex_ctl_q_ring* ring, u16 entries) {
    if (lorvex_alloc_dma_mem(hw, &ring->desc_buf, static_cast<u64>(entries) * kDescBytes) == NULL) {
        return LORVEX_ERR_NO_MEMORY;
    }
    return LORVEX_SUCCESS;
}

void FreeDescriptors(lorvex_hw* hw, lorvex_ctl_q_ring* ring) {
    lorvex_free_dma_mem(hw, &ring->desc_buf);
    if (ring->cmd_buf != NULL) {
        HwaFreeMemory(ring->cmd_buf, __FILE__, __LINE__);
        ring->cmd_buf = NULL;
    }
}

// One buffer per slot; -11 with none kept when any allocation fails.
lorvex_status AllocBuffers(lorvex_hw* hw, lorvex_ctl_q_ring* ring, u16 entries, u16 size) {
    ring->dma_head =
        HwaAllocateMemory(static_cast<u32>(entries * sizeof(lorvex_dma_mem)), __FILE__, __LINE__);
    if (ring->dma_head == NULL) {
        return LORVEX_ERR_NO_MEMORY;
    }
    std::memset(ring->dma_head, 0, entries * sizeof(lorvex_dma_mem));
    ring->r_bufs = static_cast<lorvex_dma_mem*>(ring->dma_head);
    for (u32 i = 0; i < entries; i++) {
        if (lorvex_alloc_dma_mem(hw, &ring->r_bufs[i], size) == NULL) {
            for (u32 j = 0; j < i; j++) {
                lorvex_free_dma_mem(hw, &ring->r_bufs[j]);
            }
            HwaFreeMemory(ring->dma_head, __FILE__, __LINE__);
            ring->dma_head = NULL;
            ring->r_bufs = NULL;
            return LORVEX_ERR_NO_MEMORY;
        }
    }
    return LORVEX_SUCCESS;
}

void FreeBuffers(lorvex_hw* hw, lorvex_ctl_q_ring* ring, u16 entries) {
    if (ring->r_bufs != NULL) {
        for (u32 i = 0; i < entries; i++) {
            lorvex_free_dma_mem(hw, &ring->r_bufs[i]);
        }
    }
    if (ring->dma_head != NULL) {
        HwaFreeMemory(ring->dma_head, __FILE__, __LINE__);
    }
    ring->dma_head = NULL;
    ring->r_bufs = NULL;
}

// Takes one ring down: its five registers cleared, its buffers, details and descriptors freed. -3 when
// it is down already.
lorvex_status ShutdownRing(lorvex_hw* hw, lorvex_ctl_q_ring* ring, lorvex_lock* lock, u16 entries) {
    lorvex_acquire_lock(lock);
    if (ring->count == 0) {
        lorvex_release_lock(lock);
        return LORVEX_ERR_NOT_READY;
    }
    for (u32 reg : {ring->regs.head, ring->regs.tail, ring->regs.len, ring->regs.bal, ring->regs.bah}) {
        lorvex_wr32(hw, reg, 0);
    }
    ring->count = 0;
    FreeBuffers(hw, ring, entries);
    FreeDescriptors(hw, ring);
    lorvex_release_lock(lock);
    return LORVEX_SUCCESS;
}

} // namespace

void lorvex_fill_cmd_desc(lorvex_aq_desc* desc, u16 opcode) {
    lor_fill_cmd_desc(desc, opcode);
}

// ---- bring-up and shutdown ----------------------------------------------------------------------------

void lorvex_adminq_init_regs(lorvex_hw* hw) {
    LORVEX_ENTER(hw);
    SetRingRegs(&hw->aq.sq.regs, {LORVEX_ATQBAL, LORVEX_ATQBAH, LORVEX_ATQLEN, LORVEX_ATQH, LORVEX_ATQT},
                LORVEX_ATQ_LEN_MASK, LORVEX_ATQ_HEAD_MASK);
    SetRingRegs(&hw->aq.rq.regs, {LORVEX_ARQBAL, LORVEX_ARQBAH, LORVEX_ARQLEN, LORVEX_ARQH, LORVEX_ARQT},
                LORVEX_ARQ_LEN_MASK, LORVEX_ARQ_HEAD_MASK);
}

lorvex_status lorvex_alloc_send_ring(lorvex_hw* hw) {
    lorvex_ctl_q_info* cq = &hw->aq;
    lorvex_status status = AllocDescriptors(hw, &cq->sq, cq->num_sq_entries);
    if (status != LORVEX_SUCCESS) {
        return status;
    }
    const u32 bytes = static_cast<u32>(cq->num_sq_entries) * kDetailsBytes;
    cq->sq.cmd_buf = HwaAllocateMemory(bytes, __FILE__, __LINE__);
    if (cq->sq.cmd_buf == NULL) {
        FreeDescriptors(hw, &cq->sq);
        return LORVEX_ERR_NO_MEMORY;
    }
    std::memset(cq->sq.cmd_buf, 0, bytes);
    return LORVEX_SUCCESS;
}

lorvex_status lorvex_alloc_receive_ring(lorvex_hw* hw) {
    return AllocDescriptors(hw, &hw->aq.rq, hw->aq.num_rq_entries);
}

void lorvex_free_send_ring(lorvex_hw* hw) {
    FreeDescriptors(hw, &hw->aq.sq);
}

void lorvex_free_receive_ring(lorvex_hw* hw) {
    FreeDescriptors(hw, &hw->aq.rq);
}

lorvex_status lorvex_alloc_send_bufs(lorvex_hw* hw) {
    return AllocBuffers(hw, &hw->aq.sq, hw->aq.num_sq_entries, hw->aq.sq_buf_size);
}

lorvex_status lorvex_alloc_receive_bufs(lorvex_hw* hw) {
    lorvex_status status = AllocBuffers(hw, &hw->aq.rq, hw->aq.num_rq_entries, hw->aq.rq_buf_size);
    if (status == LORVEX_SUCCESS) {
        for (u32 i = 0; i < hw->aq.num_rq_entries; i++) {
            lor_cq_post_receive_slot(&hw->aq, i);
        }
    }
    return status;
}

void lorvex_free_send_bufs(lorvex_hw* hw) {
    FreeBuffers(hw, &hw->aq.sq, hw->aq.num_sq_entries);
}

void lorvex_free_receive_bufs(lorvex_hw* hw) {
    FreeBuffers(hw, &hw->aq.rq, hw->aq.num_rq_entries);
}

lorvex_status lorvex_cfg_send_regs(lorvex_hw* hw) {
    return ProgramRing(hw, &hw->aq.sq, hw->aq.num_sq_entries);
}

lorvex_status lorvex_cfg_receive_regs(lorvex_hw* hw) {
    const lorvex_status status = ProgramRing(hw, &hw->aq.rq, hw->aq.num_rq_entries);
    if (status == LORVEX_SUCCESS) {
        // Every slot is posted: the firmware may fill all but one.
        lorvex_wr32(hw, hw->aq.rq.regs.tail, static_cast<u32>(hw->aq.num_rq_entries - 1));
    }
    return status;
}

lorvex_status lorvex_init_sq(lorvex_hw* hw) {
    lorvex_ctl_q_info* cq = &hw->aq;
    if (cq->sq.count != 0) {
        return LORVEX_ERR_NOT_READY;
    }
    if (cq->num_sq_entries == 0 || cq->sq_buf_size == 0) {
        return LORVEX_ERR_CFG;
    }
    cq->sq.next_to_use = 0;
    cq->sq.next_to_clean = 0;
    lorvex_status status = lorvex_alloc_send_ring(hw);
    if (status != LORVEX_SUCCESS) {
        return status;
    }
    status = lorvex_alloc_send_bufs(hw);
    if (status == LORVEX_SUCCESS) {
        status = lorvex_cfg_send_regs(hw);
        if (status != LORVEX_SUCCESS) {
            lorvex_free_send_bufs(hw);
        }
    }
    if (status != LORVEX_SUCCESS) {
        lorvex_free_send_ring(hw);
        return status;
    }
    cq->sq.count = cq->num_sq_entries;
    return LORVEX_SUCCESS;
}

lorvex_status lorvex_init_rq(lorvex_hw* hw) {
    lorvex_ctl_q_info* cq = &hw->aq;
    if (cq->rq.count != 0) {
        return LORVEX_ERR_NOT_READY;
    }
    if (cq->num_rq_entries == 0 || cq->rq_buf_size == 0) {
        return LORVEX_ERR_CFG;
    }
    cq->rq.next_to_use = 0;
    cq->rq.next_to_clean = 0;
    lorvex_status status = lorvex_alloc_receive_ring(hw);
    if (status != LORVEX_SUCCESS) {
        return status;
    }
    status = lorvex_alloc_receive_bufs(hw);
    if (status == LORVEX_SUCCESS) {
        status = lorvex_cfg_receive_regs(hw);
        if (status != LORVEX_SUCCESS) {
            lorvex_free_receive_bufs(hw);
        }
    }
    if (status != LORVEX_SUCCESS) {
        lorvex_free_receive_ring(hw);
        return status;
    }
    cq->rq.count = cq->num_rq_entries;
    return LORVEX_SUCCESS;
}

lorvex_status lorvex_shutdown_sq(lorvex_hw* hw) {
    return ShutdownRing(hw, &hw->aq.sq, &hw->aq.sq_lock, hw->aq.num_sq_entries);
}

lorvex_status lorvex_shutdown_rq(lorvex_hw* hw) {
    return ShutdownRing(hw, &hw->aq.rq, &hw->aq.rq_lock, hw->aq.num_rq_entries);
}

lorvex_status lorvex_init_ctrlq(lorvex_hw* hw, u32 kind) {
    LORVEX_ENTER(hw);
    if (kind != LORVEX_CTL_Q_ADMIN) {
        return LORVEX_ERR_PARAM;
    }
    lorvex_ctl_q_info* cq = &hw->aq;
    if (cq->sq.count != 0) {
        return LORVEX_ERR_NOT_READY;
    }
    lorvex_adminq_init_regs(hw);
    cq->qtype = kind;
    if (cq->num_rq_entries == 0 || cq->num_sq_entries == 0 || cq->rq_buf_size == 0 || cq->sq_buf_size == 0) {
        return LORVEX_ERR_CFG;
    }
    lorvex_init_lock(&cq->sq_lock);
    lorvex_init_lock(&cq->rq_lock);
    cq->sq_cmd_timeout = LORVEX_CTL_Q_SEND_TIMEOUT;
    lorvex_status status = lorvex_init_sq(hw);
    if (status == LORVEX_SUCCESS) {
        status = lorvex_init_rq(hw);
        if (status != LORVEX_SUCCESS) {
            (void)lorvex_shutdown_sq(hw);
        }
    }
    if (status == LORVEX_SUCCESS) {
        status = lorvex_aq_read_fw_version(hw, NULL);
        for (u32 attempt = 1; status == LORVEX_ERR_AQ_TIMEOUT && attempt < kVersionAttempts; attempt++) {
            lorvex_msec_delay(kVersionRetryMs);
            status = lorvex_aq_read_fw_version(hw, NULL);
        }
        if (status != LORVEX_SUCCESS) {
            (void)lorvex_shutdown_rq(hw);
            (void)lorvex_shutdown_sq(hw);
        }
    }
    if (status != LORVEX_SUCCESS) {
        lorvex_destroy_lock(&cq->sq_lock);
        lorvex_destroy_lock(&cq->rq_lock);
    }
    return status;
}

BOOLEAN lorvex_ctl_q_send_alive(lorvex_hw* hw, lorvex_ctl_q_info* cq) {
    const lorvex_ctl_q_ring_regs& regs = cq->sq.regs;
    if (regs.len == 0) {
        return FALSE;
    }
    return (lorvex_rd32(hw, regs.len) & regs.len_ena_mask) != 0 ? TRUE : FALSE;
}

void lorvex_shutdown_ctrlq(lorvex_hw* hw, u32 kind) {
    LORVEX_ENTER(hw);
    if (kind != LORVEX_CTL_Q_ADMIN) {
        return;
    }
    lorvex_ctl_q_info* cq = &hw->aq;
    if (cq->sq.count != 0 && lorvex_ctl_q_send_alive(hw, cq)) {
        (void)lorvex_aq_queue_shutdown(hw, TRUE);
    }
    if (cq->sq.count != 0) {
        (void)lorvex_shutdown_sq(hw);
        lorvex_destroy_lock(&cq->sq_lock);
    }
    if (cq->rq.count != 0) {
        (void)lorvex_shutdown_rq(hw);
        lorvex_destroy_lock(&cq->rq_lock);
    }
}

lorvex_status lorvex_aq_read_fw_version(lorvex_hw* hw, lorvex_aq_cmd_details* details) {
    lorvex_aq_desc desc;
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_GET_VER);
    const lorvex_status status = lorvex_aq_send_cmd(hw, &desc, NULL, 0, details);
    if (status == LORVEX_SUCCESS) {
        const u8* p = reinterpret_cast<const u8*>(&desc);
        hw->fw_build = lorvex_get32(p + 20);
        hw->fw_maj_ver = p[25];
        hw->fw_min_ver = p[26];
        hw->api_branch = p[28];
        hw->api_maj_ver = p[29];
        hw->api_min_ver = p[30];
        hw->api_patch = p[31];
    }
    return status;
}

lorvex_status lorvex_aq_queue_shutdown(lorvex_hw* hw, BOOLEAN unloading) {
    lorvex_aq_desc desc;
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_Q_SHUTDOWN);
    if (unloading) {
        desc.params.raw[0] = 1;
    }
    return lorvex_aq_send_cmd(hw, &desc, NULL, 0, NULL);
}

// ---- the ring transport --------------------------------------------------------------------------------

lorvex_status lorvex_aq_send_cmd(lorvex_hw* hw, lorvex_aq_desc* desc, void* buf, u16 buf_size,
                                 lorvex_aq_cmd_details* details) {
    return lorvex_ctl_q_send_cmd(hw, &hw->aq, desc, buf, buf_size, details);
}

u16 lorvex_ctl_q_clean_send_ring(lorvex_hw* hw, lorvex_ctl_q_info* cq) {
    lorvex_ctl_q_ring* sq = &cq->sq;
    if (sq->count == 0) {
        return 0;
    }
    u32 ntc = sq->next_to_clean;
    const u32 head = lorvex_rd32(hw, sq->regs.head) & sq->regs.head_mask;
    // A head outside the ring would never be met: such a ring retires nothing.
    if (head < sq->count) {
        while (ntc != head) {
            (void)lorvex_memset(lor_cq_desc_slot(sq, ntc), 0, kDescBytes, LORVEX_DMA_MEM);
            std::memset(DetailsSlot(sq, ntc), 0, kDetailsBytes);
            ntc = ntc + 1 == sq->count ? 0 : ntc + 1;
        }
    }
    sq->next_to_clean = static_cast<u16>(ntc);
    return static_cast<u16>((sq->next_to_clean > sq->next_to_use ? 0 : sq->count) + sq->next_to_clean -
                            sq->next_to_use - 1);
}

BOOLEAN lorvex_ctl_q_send_done(lorvex_hw* hw, lorvex_ctl_q_info* cq) {
    return (lorvex_rd32(hw, cq->sq.regs.head) & cq->sq.regs.head_mask) == cq->sq.next_to_use ? TRUE : FALSE;
}

lorvex_status lorvex_ctl_q_send_cmd(lorvex_hw* hw, lorvex_ctl_q_info* cq, lorvex_aq_desc* desc, void* buf,
                                    u16 buf_size, lorvex_aq_cmd_details* details) {
    if ((buf == NULL) != (buf_size == 0)) {
        return LORVEX_ERR_PARAM;
    }
    lorvex_acquire_lock(&cq->sq_lock);
    cq->sq_last_status = 0;
    lorvex_ctl_q_ring* sq = &cq->sq;
    if (sq->count == 0) {
        lorvex_debug(hw, LORVEX_DBG_AQ_MSG, "Control Send queue not initialized.\n");
        lorvex_release_lock(&cq->sq_lock);
        return LORVEX_ERR_AQ_EMPTY;
    }
    if (buf != NULL) {
        if (buf_size > cq->sq_buf_size) {
            lorvex_debug(hw, LORVEX_DBG_AQ_MSG, "Invalid buffer size for Control Send queue: %d.\n",
                         buf_size);
            lorvex_release_lock(&cq->sq_lock);
            return LORVEX_ERR_INVAL_SIZE;
        }
        desc->flags |= LORVEX_AQ_FLAG_BUF;
        if (buf_size > LORVEX_AQ_LARGE_BUF) {
            desc->flags |= LORVEX_AQ_FLAG_LB;
        }
    }
    const u32 head = lorvex_rd32(hw, sq->regs.head) & sq->regs.head_mask;
    if (head >= sq->count) {
        lorvex_debug(hw, LORVEX_DBG_AQ_MSG, "head overrun at %d in the Control Send Queue ring\n", head);
        lorvex_release_lock(&cq->sq_lock);
        return LORVEX_ERR_AQ_EMPTY;
    }
    const u32 slot = sq->next_to_use;
    lorvex_aq_cmd_details* detailsSlot = DetailsSlot(sq, slot);
    if (details != NULL) {
        *detailsSlot = *details;
    } else {
        std::memset(detailsSlot, 0, kDetailsBytes);
    }
    if (lorvex_ctl_q_clean_send_ring(hw, cq) == 0) {
        lorvex_debug(hw, LORVEX_DBG_AQ_MSG, "Error: Control Send Queue is full.\n");
        lorvex_release_lock(&cq->sq_lock);
        return LORVEX_ERR_AQ_FULL;
    }
    lorvex_aq_desc onRing = *desc;
    if (buf != NULL) {
        const lorvex_dma_mem& dma = sq->r_bufs[slot];
        (void)lorvex_memcpy(dma.va, buf, buf_size, LORVEX_NONDMA_TO_DMA);
        onRing.datalen = buf_size;
        onRing.params.generic.addr_high = static_cast<u32>(dma.pa >> 32);
        onRing.params.generic.addr_low = static_cast<u32>(dma.pa);
    }
    lor_cq_write_desc(sq, slot, &onRing);
    lorvex_debug(hw, LORVEX_DBG_AQ_DESC_BUF, "ATQ: Control Send queue desc and buffer:\n");
    lorvex_dump_cq_desc(hw, LORVEX_DBG_AQ_DESC_BUF, &onRing);
    sq->next_to_use = static_cast<u16>(slot + 1 == sq->count ? 0 : slot + 1);
    lorvex_wr32(hw, sq->regs.tail, sq->next_to_use);

    bool done = false;
    for (u32 poll = 0; poll < cq->sq_cmd_timeout; poll++) {
        if (lorvex_ctl_q_send_done(hw, cq)) {
            done = true;
            break;
        }
        lorvex_msec_delay(1);
    }
    lorvex_aq_desc seen;
    lor_cq_read_desc(sq, slot, &seen);
    lorvex_status status = LORVEX_SUCCESS;
    if (done) {
        *desc = seen;
        if (buf != NULL) {
            // The caller's whole buffer comes back from the slot: the firmware's length is not looked at.
            (void)lorvex_memcpy(buf, sq->r_bufs[slot].va, buf_size, LORVEX_DMA_TO_NONDMA);
        }
        if (desc->retval != 0) {
            lorvex_debug(hw, LORVEX_DBG_AQ_MSG, "Control Send Queue command completed with error 0x%x\n",
                         desc->retval);
            cq->sq_last_status = desc->retval & 0xFFu;
            status = LORVEX_ERR_AQ_ERROR;
        }
    }
    lorvex_debug(hw, LORVEX_DBG_AQ_DESC_BUF, "ATQ: desc and buffer writeback:\n");
    lorvex_dump_cq_desc(hw, LORVEX_DBG_AQ_DESC_BUF, &seen);
    if (detailsSlot->wb_desc != NULL) {
        *detailsSlot->wb_desc = seen;
    }
    if (!done) {
        lorvex_debug(hw, LORVEX_DBG_AQ_MSG, "Control Send Queue Writeback timeout.\n");
        status = LORVEX_ERR_AQ_TIMEOUT;
    }
    lorvex_release_lock(&cq->sq_lock);
    return status;
}

lorvex_status lorvex_ctl_q_receive_event(lorvex_hw* hw, lorvex_ctl_q_info* cq, lorvex_rq_event* event,
                                         u16* pending) {
    std::memset(&event->desc, 0, sizeof(event->desc));
    event->msg_len = 0;
    lorvex_acquire_lock(&cq->rq_lock);
    lorvex_ctl_q_ring* rq = &cq->rq;
    if (rq->count == 0) {
        lorvex_debug(hw, LORVEX_DBG_AQ_MSG, "Control Receive queue not initialized.\n");
        lorvex_release_lock(&cq->rq_lock);
        return LORVEX_ERR_AQ_EMPTY;
    }
    lorvex_status status = LORVEX_SUCCESS;
    u32 ntc = rq->next_to_clean;
    const u32 head = lorvex_rd32(hw, rq->regs.head) & rq->regs.head_mask;
    if (head >= rq->count) {
        // A head the ring does not have would send the walk past the ring's end.
        lorvex_debug(hw, LORVEX_DBG_AQ_MSG, "head overrun at %d in the Control Receive Queue ring\n", head);
        lorvex_release_lock(&cq->rq_lock);
        return LORVEX_ERR_AQ_EMPTY;
    }
    if (head == ntc) {
        status = LORVEX_ERR_AQ_NO_WORK;
    } else {
        lorvex_aq_desc desc;
        lor_cq_read_desc(rq, ntc, &desc);
        if ((desc.flags & LORVEX_AQ_FLAG_ERR) != 0) {
            lorvex_debug(hw, LORVEX_DBG_AQ_MSG, "Control Receive Queue Event received with error 0x%x\n",
                         desc.retval);
            cq->rq_last_status = desc.retval;
            status = LORVEX_ERR_AQ_ERROR;
        }
        event->desc = desc;
        // The firmware's length is bounded by the slot's buffer as well as by the caller's.
        u32 length = desc.datalen < event->buf_len ? desc.datalen : event->buf_len;
        if (length > rq->r_bufs[ntc].size) {
            length = static_cast<u32>(rq->r_bufs[ntc].size);
        }
        event->msg_len = static_cast<u16>(length);
        if (event->msg_buf != NULL && length != 0) {
            (void)lorvex_memcpy(event->msg_buf, rq->r_bufs[ntc].va, length, LORVEX_DMA_TO_NONDMA);
        }
        lorvex_debug(hw, LORVEX_DBG_AQ_DESC_BUF, "ARQ: desc and buffer:\n");
        lorvex_dump_cq_desc(hw, LORVEX_DBG_AQ_DESC_BUF, &event->desc);
        lor_cq_post_receive_slot(cq, ntc);
        lorvex_wr32(hw, rq->regs.tail, ntc);
        ntc = ntc + 1 == rq->count ? 0 : ntc + 1;
        rq->next_to_clean = static_cast<u16>(ntc);
        rq->next_to_use = static_cast<u16>(head);
    }
    if (pending != NULL) {
        const u32 now = lorvex_rd32(hw, rq->regs.head) & rq->regs.head_mask;
        *pending =
            now >= rq->count
                ? 0
                : static_cast<u16>((rq->next_to_clean > now ? rq->count : 0) + now - rq->next_to_clean);
    }
    lorvex_release_lock(&cq->rq_lock);
    return status;
}

void lorvex_dump_cq_desc(lorvex_hw* hw, u32 mask, const lorvex_aq_desc* desc) {
    if (hw == NULL || desc == NULL) {
        return;
    }
    lorvex_debug(hw, mask, "CQ CMD: opcode 0x%04X, flags 0x%04X, datalen 0x%04X, retval 0x%04X\n",
                 desc->opcode, desc->flags, desc->datalen, desc->retval);
    lorvex_debug(hw, mask, "\tcookie (h,l) 0x%08X 0x%08X\n", desc->cookie_high, desc->cookie_low);
    lorvex_debug(hw, mask, "\tparam (0,1)  0x%08X 0x%08X\n", desc->params.generic.param0,
                 desc->params.generic.param1);
    lorvex_debug(hw, mask, "\taddr (h,l)   0x%08X 0x%08X\n", desc->params.generic.addr_high,
                 desc->params.generic.addr_low);
}
