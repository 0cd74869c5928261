// Control queues and command dispatch of the 100-gigabit family.
#include "lorvo_controlq.h"

#include <cstring>
#include <initializer_list>

#include "../lorvo_toolsq.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorvo_cmd.h"
#include "lorvo_regs.h"
#include "lorvo_type.h"

namespace {

constexpr u32 kDescBytes = sizeof(lorvo_aq_desc);

// The slot of each queue kind (index = kind).
constexpr u32 kSlotOfKind[LORVO_CTL_Q_KIND_LIMIT] = {0xFFu, 0, 2, 1, 0, 1, 3, 4, 5, 6};

void SetRingRegs(lorvo_ctl_q_ring_regs* regs, u32 bal, u32 step) {
    regs->bal = bal;
    regs->bah = bal + step;
    regs->len = bal + 2 * step;
    regs->head = bal + 3 * step;
    regs->tail = bal + 4 * step;
    regs->len_mask = LORVO_CQ_LEN_MASK;
    regs->len_ena_mask = LORVO_CQ_LEN_ENABLE;
    regs->head_mask = LORVO_CQ_HEAD_MASK;
}

void lorvo_adminq_init_regs(lorvo_hw* hw, lorvo_ctl_q_info* cq, u32 offset) {
    LORVO_ENTER(hw);
    SetRingRegs(&cq->sq.regs, LORVO_AQ_SEND_BAL + offset, LORVO_AQ_BAH_STEP);
    SetRingRegs(&cq->rq.regs, LORVO_AQ_RECV_BAL + offset, LORVO_AQ_BAH_STEP);
}

void lorvo_mailbox_init_regs(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    LORVO_ENTER(hw);
    SetRingRegs(&cq->sq.regs, LORVO_MBX_SEND_BAL, LORVO_MBX_STEP);
    SetRingRegs(&cq->rq.regs, LORVO_MBX_RECV_BAL, LORVO_MBX_STEP);
}

void lorvo_sb_init_regs(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    LORVO_ENTER(hw);
    SetRingRegs(&cq->sq.regs, LORVO_SB_SEND_BAL, LORVO_SB_STEP);
    SetRingRegs(&cq->rq.regs, LORVO_SB_RECV_BAL, LORVO_SB_STEP);
}

// Kinds 4 to 9.
void lorvo_ctl_q_init_regs(lorvo_hw* hw, lorvo_ctl_q_info* cq, u32 kind) {
    LORVO_ENTER(hw);
    switch (kind) {
    case LORVO_CTL_Q_ADMIN_PF:
        SetRingRegs(&cq->sq.regs, LORVO_AQ_SEND_BAL, LORVO_AQ_BAH_STEP);
        SetRingRegs(&cq->rq.regs, LORVO_AQ_RECV_BAL, LORVO_AQ_BAH_STEP);
        break;
    case LORVO_CTL_Q_SB_ALT:
        SetRingRegs(&cq->sq.regs, LORVO_SB_SEND_BAL, LORVO_SB_STEP);
        SetRingRegs(&cq->rq.regs, LORVO_SB_RECV_BAL, LORVO_SB_STEP);
        break;
    case LORVO_CTL_Q_ADMIN_ALT2:
        SetRingRegs(&cq->sq.regs, LORVO_AQ_SEND_BAL + LORVO_AQ_ALT2_OFFSET, LORVO_AQ_BAH_STEP);
        SetRingRegs(&cq->rq.regs, LORVO_AQ_RECV_BAL + LORVO_AQ_ALT2_OFFSET, LORVO_AQ_BAH_STEP);
        break;
    case LORVO_CTL_Q_ADMIN_ALT3:
        SetRingRegs(&cq->sq.regs, LORVO_AQ_SEND_BAL + LORVO_AQ_ALT3_OFFSET, LORVO_AQ_BAH_STEP);
        SetRingRegs(&cq->rq.regs, LORVO_AQ_RECV_BAL + LORVO_AQ_ALT3_OFFSET, LORVO_AQ_BAH_STEP);
        break;
    case LORVO_CTL_Q_PACKED_8:
        SetRingRegs(&cq->sq.regs, LORVO_CQ8_SEND_BAL, LORVO_CQ_PACKED_STEP);
        SetRingRegs(&cq->rq.regs, LORVO_CQ8_SEND_BAL + LORVO_CQ_PACKED_RECV_OFFSET, LORVO_CQ_PACKED_STEP);
        break;
    default: // LORVO_CTL_Q_PACKED_9
        SetRingRegs(&cq->sq.regs, LORVO_CQ9_SEND_BAL, LORVO_CQ_PACKED_STEP);
        SetRingRegs(&cq->rq.regs, LORVO_CQ9_SEND_BAL + LORVO_CQ_PACKED_RECV_OFFSET, LORVO_CQ_PACKED_STEP);
        break;
    }
}

void* DetailsSlot(lorvo_ctl_q_ring* ring, u32 index) {
    return static_cast<u8*>(ring->cmd_buf) + index * LORVO_CQ_DETAILS_SLOT_BYTES;
}

lorvo_status lorvo_cfg_ring_regs(lorvo_hw* hw, lorvo_ctl_q_ring* ring, u16 entries) {
    return lor_cq_program_ring(hw->back, ring, entries) ? LORVO_SUCCESS : LORVO_ERR_AQ_ERROR;
}

// Frees whatever a ring holds (slot buffers, details, buffer records, descriptors) and marks it down.
void FreeRing(lorvo_hw* hw, lorvo_ctl_q_ring* ring, u16 entries) {
    if (ring->r_bufs != NULL) {
        for (u32 i = 0; i < entries; i++) {
            if (ring->r_bufs[i].pa != 0) {
                lorvo_free_dma_mem(hw, &ring->r_bufs[i]);
            }
        }
    }
    if (ring->cmd_buf != NULL) {
        HwaFreeMemory(ring->cmd_buf, __FILE__, __LINE__);
        ring->cmd_buf = NULL;
    }
    if (ring->dma_head != NULL) {
        HwaFreeMemory(ring->dma_head, __FILE__, __LINE__);
        ring->dma_head = NULL;
    }
    ring->r_bufs = NULL;
    if (ring->desc_buf.va != NULL) {
        lorvo_free_dma_mem(hw, &ring->desc_buf);
    }
    ring->count = 0;
}

// Descriptor ring, optional details array, buffer records and one buffer per slot; -11 with nothing kept
// when any allocation fails.
lorvo_status AllocRing(lorvo_hw* hw, lorvo_ctl_q_ring* ring, u16 entries, u16 bufSize, bool details) {
    if (lorvo_alloc_dma_mem(hw, &ring->desc_buf, static_cast<u64>(entries) * kDescBytes) == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    if (details) {
        ring->cmd_buf =
            HwaAllocateMemory(static_cast<u32>(entries) * LORVO_CQ_DETAILS_SLOT_BYTES, __FILE__, __LINE__);
        if (ring->cmd_buf == NULL) {
            FreeRing(hw, ring, entries);
            return LORVO_ERR_NO_MEMORY;
        }
    }
    ring->dma_head = HwaAllocateMemory(static_cast<u32>(entries * sizeof(lorvo_dma_mem)), __FILE__, __LINE__);
    if (ring->dma_head == NULL) {
        FreeRing(hw, ring, entries);
        return LORVO_ERR_NO_MEMORY;
    }
    ring->r_bufs = static_cast<lorvo_dma_mem*>(ring->dma_head);
    for (u32 i = 0; i < entries; i++) {
        if (lorvo_alloc_dma_mem(hw, &ring->r_bufs[i], bufSize) == NULL) {
            FreeRing(hw, ring, entries);
            return LORVO_ERR_NO_MEMORY;
        }
    }
    return LORVO_SUCCESS;
}

// Brings one ring of a queue up: its buffers, its registers (through `program`), then its count.
lorvo_status InitRing(lorvo_hw* hw, lorvo_ctl_q_info* cq, lorvo_ctl_q_ring* ring, u16 entries, u16 bufSize,
                      bool send) {
    if (ring->count != 0) {
        return LORVO_ERR_NOT_READY;
    }
    if (entries == 0 || bufSize == 0) {
        return LORVO_ERR_CFG;
    }
    ring->next_to_use = 0;
    ring->next_to_clean = 0;
    lorvo_status status = AllocRing(hw, ring, entries, bufSize, send);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    if (!send) {
        for (u32 i = 0; i < entries; i++) {
            lor_cq_post_receive_slot(cq, i);
        }
    }
    status = send ? lorvo_cfg_send_regs(hw, cq) : lorvo_cfg_receive_regs(hw, cq);
    if (status != LORVO_SUCCESS) {
        FreeRing(hw, ring, entries);
        return status;
    }
    ring->count = entries;
    return LORVO_SUCCESS;
}

lorvo_status lorvo_init_sq(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    return InitRing(hw, cq, &cq->sq, cq->num_sq_entries, cq->sq_buf_size, true);
}

lorvo_status lorvo_init_rq(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    return InitRing(hw, cq, &cq->rq, cq->num_rq_entries, cq->rq_buf_size, false);
}

// Takes one ring down under its lock: -3 when it is down already. Outside Tools-queue mode its registers
// are cleared; in that mode they belong to the tools queue's ownership.
lorvo_status ShutdownRing(lorvo_hw* hw, lorvo_ctl_q_ring* ring, lorvo_lock* lock) {
    lorvo_acquire_lock(lock);
    if (ring->count == 0) {
        lorvo_release_lock(lock);
        return LORVO_ERR_NOT_READY;
    }
    if (!hw->tools_queue) {
        for (u32 reg : {ring->regs.head, ring->regs.tail, ring->regs.len, ring->regs.bal, ring->regs.bah}) {
            lorvo_wr32(hw, reg, 0);
        }
    }
    FreeRing(hw, ring, ring->count);
    lorvo_release_lock(lock);
    return LORVO_SUCCESS;
}

lorvo_status lorvo_shutdown_sq(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    return ShutdownRing(hw, &cq->sq, &cq->sq_lock);
}

lorvo_status lorvo_shutdown_rq(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    return ShutdownRing(hw, &cq->rq, &cq->rq_lock);
}

void ShutdownRings(lorvo_hw* hw, lorvo_ctl_q_info* cq, bool receiveFirst) {
    if (receiveFirst && cq->rq.count != 0) {
        (void)lorvo_shutdown_rq(hw, cq);
        lorvo_destroy_lock(&cq->rq_lock);
    }
    if (cq->sq.count != 0) {
        (void)lorvo_shutdown_sq(hw, cq);
        lorvo_destroy_lock(&cq->sq_lock);
    }
    if (!receiveFirst && cq->rq.count != 0) {
        (void)lorvo_shutdown_rq(hw, cq);
        lorvo_destroy_lock(&cq->rq_lock);
    }
}

} // namespace

void lorvo_fill_cmd_desc(lorvo_aq_desc* desc, u16 opcode) {
    lor_fill_cmd_desc(desc, opcode);
}

lorvo_ctl_q_info* lorvo_ctl_q_slot(lorvo_hw* hw, u32 kind) {
    if (hw == NULL || kind == LORVO_CTL_Q_UNKNOWN || kind >= LORVO_CTL_Q_KIND_LIMIT) {
        return NULL;
    }
    return &hw->cq[kSlotOfKind[kind]];
}

// ---- bring-up and shutdown ----------------------------------------------------------------------------

lorvo_status lorvo_cfg_send_regs(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    return lorvo_cfg_ring_regs(hw, &cq->sq, cq->num_sq_entries);
}

lorvo_status lorvo_cfg_receive_regs(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    const lorvo_status status = lorvo_cfg_ring_regs(hw, &cq->rq, cq->num_rq_entries);
    if (status == LORVO_SUCCESS) {
        // Every slot is posted: the firmware may fill all but one.
        lorvo_wr32(hw, cq->rq.regs.tail, static_cast<u32>(cq->num_rq_entries - 1));
    }
    return status;
}

lorvo_status lorvo_init_ctrlq(lorvo_hw* hw, u32 kind) {
    LORVO_ENTER(hw);
    lorvo_ctl_q_info* cq = lorvo_ctl_q_slot(hw, kind);
    if (cq == NULL) {
        return LORVO_ERR_PARAM;
    }
    // A running queue keeps its kind and registers: a second start changes nothing.
    if (cq->sq.count != 0) {
        return LORVO_ERR_NOT_READY;
    }
    switch (kind) {
    case LORVO_CTL_Q_ADMIN:
        lorvo_adminq_init_regs(hw, cq, hw->tools_queue ? LORVO_AQ_TOOLS_OFFSET : 0);
        break;
    case LORVO_CTL_Q_MAILBOX:
        lorvo_mailbox_init_regs(hw, cq);
        break;
    case LORVO_CTL_Q_SB:
        lorvo_sb_init_regs(hw, cq);
        break;
    default:
        lorvo_ctl_q_init_regs(hw, cq, kind);
        break;
    }
    cq->qtype = kind;
    if (cq->num_rq_entries == 0 || cq->num_sq_entries == 0 || cq->rq_buf_size == 0 || cq->sq_buf_size == 0) {
        return LORVO_ERR_CFG;
    }
    lorvo_init_lock(&cq->sq_lock);
    lorvo_init_lock(&cq->rq_lock);
    cq->sq_cmd_timeout = LORVO_CTL_Q_SEND_TIMEOUT;
    lorvo_status status = lorvo_init_sq(hw, cq);
    if (status == LORVO_SUCCESS) {
        status = lorvo_init_rq(hw, cq);
        if (status != LORVO_SUCCESS) {
            (void)lorvo_shutdown_sq(hw, cq);
        }
    }
    if (status != LORVO_SUCCESS) {
        lorvo_destroy_lock(&cq->sq_lock);
        lorvo_destroy_lock(&cq->rq_lock);
    }
    return status;
}

BOOLEAN lorvo_ctl_q_send_alive(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    const lorvo_ctl_q_ring_regs& regs = cq->sq.regs;
    if (regs.len == 0 || regs.len_mask == 0 || regs.len_ena_mask == 0) {
        return FALSE;
    }
    const u32 value = lorvo_rd32(hw, regs.len) & (regs.len_mask | regs.len_ena_mask);
    return value == (cq->num_sq_entries | regs.len_ena_mask) ? TRUE : FALSE;
}

void lorvo_shutdown_ctrlq(lorvo_hw* hw, u32 kind) {
    LORVO_ENTER(hw);
    lorvo_ctl_q_info* cq = lorvo_ctl_q_slot(hw, kind);
    if (cq == NULL) {
        return;
    }
    const bool adminBlock = kind == LORVO_CTL_Q_ADMIN || kind == LORVO_CTL_Q_ADMIN_PF ||
                            kind == LORVO_CTL_Q_ADMIN_ALT2 || kind == LORVO_CTL_Q_ADMIN_ALT3;
    // Only a queue that runs is told to shut down: a queue that never ran sends nothing.
    if (adminBlock && cq->sq.count != 0 && lorvo_ctl_q_send_alive(hw, cq)) {
        (void)lorvo_aq_queue_shutdown(hw, cq, TRUE);
    }
    ShutdownRings(hw, cq, false);
}

lorvo_status lorvo_init_all_ctrlq(lorvo_hw* hw) {
    LORVO_ENTER(hw);
    lorvo_status status = lorvo_init_ctrlq(hw, LORVO_CTL_Q_ADMIN);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    status = lorvo_init_check_adminq(hw);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    return lorvo_init_ctrlq(hw, LORVO_CTL_Q_SB);
}

void lorvo_shutdown_all_ctrlq(lorvo_hw* hw) {
    LORVO_ENTER(hw);
    if (hw->recovery_mode) {
        return;
    }
    lorvo_shutdown_ctrlq(hw, LORVO_CTL_Q_ADMIN);
    lorvo_shutdown_ctrlq(hw, LORVO_CTL_Q_SB);
}

BOOLEAN lorvo_check_fw_api_ver(lorvo_hw* hw) {
    if (hw->api_maj_ver > 1) {
        lorvo_info(hw, "The driver for the device stopped because the NVM image is newer than expected. You "
                       "must install the most recent version of the network driver.\n");
        return FALSE;
    }
    if (hw->api_maj_ver == 1 && hw->api_min_ver > 5) {
        lorvo_info(hw, "The driver for the device detected a newer version of the NVM image than expected. "
                       "Please install the most recent version of the network driver.\n");
    } else if (hw->api_maj_ver == 0 || hw->api_min_ver == 0) {
        lorvo_info(hw, "The driver for the device detected an older version of the NVM image than expected. "
                       "Please update the NVM image.\n");
    }
    return TRUE;
}

lorvo_status lorvo_init_check_adminq(lorvo_hw* hw) {
    lorvo_status status = lorvo_aq_read_fw_version(hw, NULL);
    if (status == LORVO_SUCCESS && !hw->ignore_api_version && !lorvo_check_fw_api_ver(hw)) {
        status = LORVO_ERR_FW_API_VER;
    }
    if (status != LORVO_SUCCESS) {
        ShutdownRings(hw, &hw->cq[kSlotOfKind[LORVO_CTL_Q_ADMIN]], true);
    }
    return status;
}

lorvo_status lorvo_aq_read_fw_version(lorvo_hw* hw, lorvo_aq_cmd_details* details) {
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_VER);
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, NULL, 0, details);
    if (status == LORVO_SUCCESS) {
        const u8* p = desc.params.raw;
        hw->fw_build = lorvo_buf_get32(p + 4);
        hw->fw_branch = p[8];
        hw->fw_maj_ver = p[9];
        hw->fw_min_ver = p[10];
        hw->fw_patch = p[11];
        hw->api_branch = p[12];
        hw->api_maj_ver = p[13];
        hw->api_min_ver = p[14];
        hw->api_patch = p[15];
    }
    return status;
}

lorvo_status lorvo_aq_queue_shutdown(lorvo_hw* hw, lorvo_ctl_q_info* cq, BOOLEAN unloading) {
    if (hw->tools_queue) {
        return LORVO_SUCCESS;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_Q_SHUTDOWN);
    if (unloading) {
        desc.params.generic.param0 = 1;
    }
    return lorvo_ctl_q_send_cmd(hw, cq, &desc, NULL, 0, NULL);
}

void lorvo_ctl_q_disable(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    lorvo_wr32(hw, cq->sq.regs.len, 0);
    lorvo_wr32(hw, cq->rq.regs.len, 0);
    lorvo_msec_delay(2);
}

// ---- the ring transport --------------------------------------------------------------------------------

lorvo_status lorvo_aq_send_cmd(lorvo_hw* hw, lorvo_aq_desc* desc, void* buf, u16 buf_size,
                               lorvo_aq_cmd_details* details) {
    if (hw->tools_queue && hw->revision_id != 0) {
        return lorvo_csr_send_cmd(hw, desc, buf, buf_size);
    }
    return lorvo_adminq_send_cmd(hw, desc, buf, buf_size, details);
}

lorvo_status lorvo_adminq_send_cmd(lorvo_hw* hw, lorvo_aq_desc* desc, void* buf, u16 buf_size,
                                   lorvo_aq_cmd_details* details) {
    return lorvo_ctl_q_send_cmd(hw, &hw->cq[0], desc, buf, buf_size, details);
}

lorvo_status lorvo_sideband_send_cmd(lorvo_hw* hw, lorvo_aq_desc* desc, void* buf, u16 buf_size,
                                     lorvo_aq_cmd_details* details) {
    return lorvo_ctl_q_send_cmd(hw, &hw->cq[1], desc, buf, buf_size, details);
}

u16 lorvo_ctl_q_clean_send_ring(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    lorvo_ctl_q_ring* sq = &cq->sq;
    if (sq->count == 0) {
        return 0;
    }
    u32 ntc = sq->next_to_clean;
    const u32 head = lorvo_rd32(hw, sq->regs.head);
    // A head outside the ring would never be met: such a ring retires nothing.
    if (head < sq->count) {
        while (ntc != head) {
            lorvo_debug(hw, LORVO_DBG_AQ_MSG, "ntc %d head %d.\n", ntc, head);
            (void)lorvo_memset(lor_cq_desc_slot(sq, ntc), 0, kDescBytes, LORVO_DMA_MEM);
            std::memset(DetailsSlot(sq, ntc), 0, LORVO_CQ_DETAILS_SLOT_BYTES);
            ntc = ntc + 1 == sq->count ? 0 : ntc + 1;
        }
    }
    sq->next_to_clean = static_cast<u16>(ntc);
    return static_cast<u16>((sq->next_to_clean > sq->next_to_use ? 0 : sq->count) + sq->next_to_clean -
                            sq->next_to_use - 1);
}

BOOLEAN lorvo_ctl_q_send_done(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    return lorvo_rd32(hw, cq->sq.regs.head) == cq->sq.next_to_use ? TRUE : FALSE;
}

lorvo_status lorvo_ctl_q_send_cmd(lorvo_hw* hw, lorvo_ctl_q_info* cq, lorvo_aq_desc* desc, void* buf,
                                  u16 buf_size, lorvo_aq_cmd_details* details) {
    lorvo_acquire_lock(&cq->sq_lock);
    cq->sq_last_status = 0;
    lorvo_status status = LORVO_SUCCESS;
    lorvo_ctl_q_ring* sq = &cq->sq;
    if (sq->count == 0) {
        lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Control Send queue not initialized.\n");
        lorvo_release_lock(&cq->sq_lock);
        return LORVO_ERR_AQ_EMPTY;
    }
    if ((desc->flags & LORVO_AQ_FLAG_BUF) != 0) {
        if ((buf == NULL) != (buf_size == 0)) {
            lorvo_release_lock(&cq->sq_lock);
            return LORVO_ERR_PARAM;
        }
        if (buf_size > cq->sq_buf_size) {
            lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Invalid buffer size for Control Send queue: %d.\n", buf_size);
            lorvo_release_lock(&cq->sq_lock);
            return LORVO_ERR_INVAL_SIZE;
        }
        if (buf_size > LORVO_AQ_LARGE_BUF) {
            desc->flags |= LORVO_AQ_FLAG_LB;
        }
    } else {
        buf = NULL;
        buf_size = 0;
    }
    const u32 head = lorvo_rd32(hw, sq->regs.head);
    if (head >= sq->count) {
        lorvo_debug(hw, LORVO_DBG_AQ_MSG, "head overrun at %d in the Control Send Queue ring\n", head);
        lorvo_release_lock(&cq->sq_lock);
        return LORVO_ERR_AQ_FULL;
    }
    const u32 slot = sq->next_to_use;
    void* detailsSlot = DetailsSlot(sq, slot);
    if (details != NULL) {
        std::memcpy(detailsSlot, details, sizeof(*details));
    } else {
        std::memset(detailsSlot, 0, LORVO_CQ_DETAILS_SLOT_BYTES);
    }
    if (lorvo_ctl_q_clean_send_ring(hw, cq) == 0) {
        lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Error: Control Send Queue is full.\n");
        lorvo_release_lock(&cq->sq_lock);
        return LORVO_ERR_AQ_FULL;
    }
    lorvo_aq_desc onRing = *desc;
    lor_cq_write_desc(sq, slot, &onRing);
    if (buf != NULL) {
        const lorvo_dma_mem& dma = sq->r_bufs[slot];
        (void)lorvo_memcpy(dma.va, buf, buf_size, LORVO_NONDMA_TO_DMA);
        onRing.datalen = buf_size;
        onRing.params.generic.addr_high = static_cast<u32>(dma.pa >> 32);
        onRing.params.generic.addr_low = static_cast<u32>(dma.pa);
        lor_cq_write_desc(sq, slot, &onRing);
    }
    lorvo_debug(hw, LORVO_DBG_AQ_DESC_BUF, "ATQ: Control Send queue desc and buffer:\n");
    lorvo_dump_cq_desc(hw, LORVO_DBG_AQ_DESC_BUF, &onRing, buf, buf_size);
    if (hw->group1_dev) {
        lorvo_msec_delay(LORVO_CTL_Q_DOORBELL_WAIT_MS);
    }
    sq->next_to_use = static_cast<u16>(slot + 1 == sq->count ? 0 : slot + 1);
    lorvo_wr32(hw, sq->regs.tail, sq->next_to_use);

    lorvo_aq_desc seen;
    bool done = false;
    for (u32 poll = 0; poll < cq->sq_cmd_timeout; poll++) {
        lor_cq_read_desc(sq, slot, &seen);
        if (lorvo_ctl_q_send_done(hw, cq)) {
            done = true;
            break;
        }
        lorvo_msec_delay(1);
    }
    if (done) {
        // The reply as the firmware left it in the slot.
        lor_cq_read_desc(sq, slot, &seen);
        *desc = seen;
        if (buf != NULL) {
            if (desc->datalen > buf_size) {
                lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Return len %d > than buf len %d\n", desc->datalen,
                            buf_size);
                status = LORVO_ERR_AQ_ERROR;
            } else {
                (void)lorvo_memcpy(buf, sq->r_bufs[slot].va, desc->datalen, LORVO_DMA_TO_NONDMA);
            }
        }
        if (desc->retval != 0) {
            lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Control Send Queue command completed with error 0x%x\n",
                        desc->retval);
            cq->sq_last_status = desc->retval & 0xFFu;
            if (status == LORVO_SUCCESS) {
                status = LORVO_ERR_AQ_ERROR;
            }
        }
    }
    lorvo_debug(hw, LORVO_DBG_AQ_DESC_BUF, "ATQ: desc and buffer writeback:\n");
    lorvo_dump_cq_desc(hw, LORVO_DBG_AQ_DESC_BUF, done ? desc : &seen, buf, buf_size);
    lorvo_aq_cmd_details slotDetails;
    std::memcpy(&slotDetails, detailsSlot, sizeof(slotDetails));
    if (slotDetails.wb_desc != NULL) {
        *slotDetails.wb_desc = done ? *desc : seen;
    }
    if (!done) {
        lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Control Send Queue Writeback timeout.\n");
        status = LORVO_ERR_AQ_TIMEOUT;
    }
    lorvo_release_lock(&cq->sq_lock);
    return status;
}

lorvo_status lorvo_ctl_q_receive_event(lorvo_hw* hw, lorvo_ctl_q_info* cq, lorvo_rq_event* event,
                                       u16* pending) {
    std::memset(&event->desc, 0, sizeof(event->desc));
    lorvo_acquire_lock(&cq->rq_lock);
    lorvo_ctl_q_ring* rq = &cq->rq;
    if (rq->count == 0) {
        lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Control Receive queue not initialized.\n");
        lorvo_release_lock(&cq->rq_lock);
        return LORVO_ERR_AQ_EMPTY;
    }
    lorvo_status status = LORVO_SUCCESS;
    u32 ntc = rq->next_to_clean;
    const u32 head = lorvo_rd32(hw, rq->regs.head) & rq->regs.head_mask;
    if (head >= rq->count) {
        // A head the ring does not have would have the walk take slots the firmware never wrote.
        lorvo_debug(hw, LORVO_DBG_AQ_MSG, "head overrun at %d in the Control Receive Queue ring\n", head);
        lorvo_release_lock(&cq->rq_lock);
        return LORVO_ERR_AQ_EMPTY;
    }
    if (head == ntc) {
        status = LORVO_ERR_AQ_NO_WORK;
    } else {
        lorvo_aq_desc desc;
        lor_cq_read_desc(rq, ntc, &desc);
        cq->rq_last_status = desc.retval;
        if ((desc.flags & LORVO_AQ_FLAG_ERR) != 0) {
            lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Control Receive Queue Event received with error 0x%x\n",
                        desc.retval);
        }
        event->desc = desc;
        // The firmware's length is bounded by the slot's buffer as well as by the caller's.
        u32 length = desc.datalen < event->buf_len ? desc.datalen : event->buf_len;
        if (length > rq->r_bufs[ntc].size) {
            length = static_cast<u32>(rq->r_bufs[ntc].size);
        }
        event->msg_len = static_cast<u16>(length);
        if (event->msg_buf != NULL && length != 0) {
            (void)lorvo_memcpy(event->msg_buf, rq->r_bufs[ntc].va, length, LORVO_DMA_TO_NONDMA);
        }
        lorvo_debug(hw, LORVO_DBG_AQ_DESC_BUF, "ARQ: desc and buffer:\n");
        lorvo_dump_cq_desc(hw, LORVO_DBG_AQ_DESC_BUF, &event->desc, event->msg_buf, event->buf_len);
        lor_cq_post_receive_slot(cq, ntc);
        lorvo_wr32(hw, rq->regs.tail, ntc);
        ntc = ntc + 1 == rq->count ? 0 : ntc + 1;
        rq->next_to_clean = static_cast<u16>(ntc);
        rq->next_to_use = static_cast<u16>(head);
    }
    if (pending != NULL) {
        const u32 now = lorvo_rd32(hw, rq->regs.head) & rq->regs.head_mask;
        *pending =
            now >= rq->count
                ? 0
                : static_cast<u16>((rq->next_to_clean > now ? rq->count : 0) + now - rq->next_to_clean);
    }
    lorvo_release_lock(&cq->rq_lock);
    return status;
}

// ---- the CSR register mailbox --------------------------------------------------------------------------

namespace {

// Polls the control word every 50 ms for at most `limitMs`, until `stop` says so.
template <class Stop> u32 PollCsr(lorvo_hw* hw, u32 limitMs, Stop stop) {
    constexpr u32 kStepMs = 50;
    u32 ctrl = lorvo_rd32(hw, LORVO_CSR_CTRL);
    for (u32 waited = 0; !stop(ctrl) && waited < limitMs; waited += kStepMs) {
        lorvo_msec_delay(kStepMs);
        ctrl = lorvo_rd32(hw, LORVO_CSR_CTRL);
    }
    return ctrl;
}

void WriteCsrDesc(lorvo_hw* hw, const lorvo_aq_desc* desc) {
    u32 words[8];
    std::memcpy(words, desc, sizeof(words));
    for (u32 i = 0; i < 8; i++) {
        lorvo_wr32(hw, LORVO_CSR_CMD + 4 * i, words[i]);
    }
}

void ReadCsrDesc(lorvo_hw* hw, u32 base, lorvo_aq_desc* desc) {
    u32 words[8];
    for (u32 i = 0; i < 8; i++) {
        words[i] = lorvo_rd32(hw, base + 4 * i);
    }
    std::memcpy(desc, words, sizeof(words));
}

constexpr u32 kCsrAckLimitMs = 250;
constexpr u32 kCsrDoneLimitMs = 80000;

} // namespace

lorvo_status lorvo_csr_send_cmd(lorvo_hw* hw, lorvo_aq_desc* desc, void* buf, u16 buf_size) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "lorvo_csr_send_cmd");
    hw->cq[0].sq_last_status = 0;
    HWA_STATUS hwaStatus = _HwaLorvoAcquireToolsAq(hw->back);
    const bool owned = hwaStatus == HWA_SUCCESS;
    lorvo_status status = LORVO_SUCCESS;
    u8* bounce = NULL;
    u32 rounded = 0;
    if (!owned) {
        lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Unable to acquire Tools Q\n");
        status = LORVO_ERR_AQ_ERROR;
    } else if ((lorvo_rd32(hw, LORVO_CSR_ENABLE) & LORVO_CSR_ENABLE_ON) == 0) {
        lorvo_debug(hw, LORVO_DBG_AQ_MSG, "CSR mechanism is not enabled \n");
        status = LORVO_ERR_CSR;
    } else if ((lorvo_rd32(hw, LORVO_CSR_CTRL) & LORVO_CSR_CTRL_BUSY) != 0) {
        status = LORVO_ERR_IN_USE;
    }
    const u16 opcode = desc->opcode;
    const u16 requestFlags = desc->flags;
    if (status == LORVO_SUCCESS && buf_size > LORVO_CSR_BUFFER_BYTES) {
        lorvo_debug(hw, LORVO_DBG_AQ_MSG, "BufferSize is too big \n");
        status = LORVO_ERR_CSR;
    }
    bool useBuffer = false;
    if (status == LORVO_SUCCESS && (desc->flags & LORVO_AQ_FLAG_BUF) != 0) {
        if ((buf == NULL) != (buf_size == 0)) {
            lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Error: Invalid argument Buff or BufferSize \n");
            status = LORVO_ERR_PARAM;
        } else {
            useBuffer = buf != NULL;
        }
    }
    if (status == LORVO_SUCCESS && useBuffer) {
        rounded = (static_cast<u32>(buf_size) + 3u) & ~3u;
        bounce = static_cast<u8*>(HwaAllocateMemory(rounded, __FILE__, __LINE__));
        if (bounce == NULL) {
            hwaStatus = HWA_RESOURCE_ALLOCATION_FAILED;
            status = LORVO_ERR_AQ_ERROR;
        } else {
            std::memset(bounce, 0xFF, rounded);
            std::memcpy(bounce, buf, buf_size);
            if (rounded > LORVO_AQ_LARGE_BUF) {
                desc->flags |= LORVO_AQ_FLAG_LB;
            }
            desc->datalen = buf_size;
            if ((desc->flags & LORVO_AQ_FLAG_RD) != 0) {
                for (u32 i = 0; i < rounded / 4; i++) {
                    u32 word = 0;
                    std::memcpy(&word, bounce + 4 * i, 4);
                    lorvo_wr32(hw, LORVO_CSR_BUFFER + 4 * i, word);
                }
            }
        }
    }
    if (status == LORVO_SUCCESS) {
        lorvo_dump_cq_desc(hw, LORVO_DBG_AQ_DESC_BUF, desc, bounce, static_cast<u16>(rounded));
        WriteCsrDesc(hw, desc);
        u32 ctrl = lorvo_rd32(hw, LORVO_CSR_CTRL);
        ctrl = (ctrl | LORVO_CSR_CTRL_BUSY) & ~(LORVO_CSR_CTRL_ACK | LORVO_CSR_CTRL_DONE);
        lorvo_wr32(hw, LORVO_CSR_CTRL, ctrl);
        ctrl = PollCsr(hw, kCsrAckLimitMs,
                       [](u32 c) { return (c & LORVO_CSR_CTRL_ACK) != 0 || (c & LORVO_CSR_CTRL_BUSY) == 0; });
        if ((ctrl & LORVO_CSR_CTRL_ACK) != 0 && (ctrl & LORVO_CSR_CTRL_BUSY) != 0) {
            ctrl = PollCsr(hw, kCsrDoneLimitMs, [](u32 c) {
                return (c & LORVO_CSR_CTRL_DONE) != 0 || (c & LORVO_CSR_CTRL_BUSY) == 0;
            });
        }
        if ((ctrl & LORVO_CSR_CTRL_DONE) != 0 && (ctrl & LORVO_CSR_CTRL_BUSY) == 0) {
            ReadCsrDesc(hw, LORVO_CSR_REPLY, desc);
        } else if ((ctrl & LORVO_CSR_CTRL_ACK) != 0 && (ctrl & LORVO_CSR_CTRL_BUSY) == 0) {
            ReadCsrDesc(hw, LORVO_CSR_CMD, desc);
        } else {
            lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Error: AQ 0x%X Command Timeout \n", opcode);
            status = LORVO_ERR_AQ_TIMEOUT;
        }
    }
    if (status == LORVO_SUCCESS) {
        if (desc->opcode != opcode) {
            lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Error: AQ cmd failed because of bad opcode was returned\n");
            status = LORVO_ERR_AQ_ERROR;
        } else {
            const bool failed = desc->retval != 0;
            if (failed) {
                lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Error: AQ cmd failed with error %x \n", desc->retval);
                // As on the rings: callers tell firmware answers apart by the AdminQ's last send status.
                hw->cq[0].sq_last_status = desc->retval & 0xFFu;
                status = LORVO_ERR_AQ_ERROR;
            }
            // A buffer the firmware read holds its error answer after a refusal (a package buffer's error
            // offset and info), as the ring's buffer does; one it writes holds nothing after a refusal.
            if (useBuffer && (desc->flags & LORVO_AQ_FLAG_BUF) != 0 &&
                (!failed || (requestFlags & LORVO_AQ_FLAG_RD) != 0)) {
                for (u32 i = 0; i < rounded / 4; i++) {
                    const u32 word = lorvo_rd32(hw, LORVO_CSR_BUFFER + 4 * i);
                    std::memcpy(bounce + 4 * i, &word, 4);
                }
                std::memcpy(buf, bounce, buf_size);
            }
        }
    }
    if (owned) {
        const HWA_STATUS released = _HwaLorvoReleaseToolsAq(hw->back);
        if (released != HWA_SUCCESS) {
            lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Unable to release Tools Q\n");
            hwaStatus = released;
        }
    }
    if (bounce != NULL) {
        HwaFreeMemory(bounce, __FILE__, __LINE__);
    }
    if (hwaStatus != HWA_SUCCESS) {
        lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Error: CSR mechanism failed with HwaStatus %x \n", hwaStatus);
        status = LORVO_ERR_AQ_ERROR;
    }
    return status;
}

// ---- debug dump ------------------------------------------------------------------------------------------

void lorvo_dump_cq_desc(lorvo_hw* hw, u32 mask, const lorvo_aq_desc* desc, const void* buf, u16 buf_len) {
    if (hw == NULL || desc == NULL || (hw->debug_mask & mask) == 0) {
        return;
    }
    lorvo_debug(hw, mask, "CQ CMD: opcode 0x%04X, flags 0x%04X, datalen 0x%04X, retval 0x%04X\n",
                desc->opcode, desc->flags, desc->datalen, desc->retval);
    lorvo_debug(hw, mask, "\tcookie (h,l) 0x%08X 0x%08X\n", desc->cookie_high, desc->cookie_low);
    lorvo_debug(hw, mask, "\tparam (0,1)  0x%08X 0x%08X\n", desc->params.generic.param0,
                desc->params.generic.param1);
    lorvo_debug(hw, mask, "\taddr (h,l)   0x%08X 0x%08X\n", desc->params.generic.addr_high,
                desc->params.generic.addr_low);
    if (buf != NULL && desc->datalen != 0) {
        lorvo_debug(hw, mask, "Buffer:\n");
        lorvo_hex_dump(hw, mask, 16, 1, buf, desc->datalen < buf_len ? desc->datalen : buf_len);
    }
}
