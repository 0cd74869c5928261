// The AdminQ of the simulated 100-gigabit controller.
#include "lorvex_controlq.h"

#include <cstddef>

#include "hwaprim.h"
#include "lorvex_regs.h"
#include "lorvex_type.h"

namespace {

// The firmware-version read at AdminQ start: attempts in all, and the wait after a send time-out.
constexpr u32 kVersionAttempts = 10u;
// With 10 attempts there are at most 9 waits, so the retries add up to 900 ms on top of the time
// the sends themselves take.
constexpr u32 kVersionRetryMs = 100u;

// The offsets must come in the order base low, base high, length, head, tail; a swapped pair
// compiles and sends the ring code to the wrong register. The enable bit is the same for both
// rings, so it is no parameter.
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

// Fits the descriptor dump to the callback type of the family record. The untyped first argument
// has to be a lorvex_hw, which is why the send and receive calls pass hw besides hw->back. The
// buffer is not printed.
void DumpDesc(void* hw, u32 mask, const lorvex_aq_desc* desc, const void* buf, u16 buf_len) {
    (void)buf;
    (void)buf_len;
    lorvex_dump_cq_desc(static_cast<lorvex_hw*>(hw), mask, desc);
}

} // namespace

// The family's AdminQ: details slots that are the write-back pointer alone, a send head past the ring
// answered as a ring that is down, a buffer argument sent (and flagged) by the send itself, an event with
// the error flag delivered as a failure.
const lor_cq_family lorvex_cq_family = {
    .details_bytes = sizeof(lorvex_aq_cmd_details),
    .wb_desc_at = offsetof(lorvex_aq_cmd_details, wb_desc),
    .send_head_overrun = LORVEX_ERR_AQ_EMPTY,
    .mask_send_head = TRUE,
    .buffer_by_argument = TRUE,
    .fail_error_events = TRUE,
    .dump = DumpDesc,
};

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
    return lor_cq_alloc_ring(hw->back, &hw->aq.sq, hw->aq.num_sq_entries, lorvex_cq_family.details_bytes);
}

// The receive ring asks for 0 bytes of details per slot: details belong to commands the driver
// sends, and events have none.
lorvex_status lorvex_alloc_receive_ring(lorvex_hw* hw) {
    return lor_cq_alloc_ring(hw->back, &hw->aq.rq, hw->aq.num_rq_entries, 0);
}

void lorvex_free_send_ring(lorvex_hw* hw) {
    lor_cq_free_ring(hw->back, &hw->aq.sq);
}

void lorvex_free_receive_ring(lorvex_hw* hw) {
    lor_cq_free_ring(hw->back, &hw->aq.rq);
}

lorvex_status lorvex_alloc_send_bufs(lorvex_hw* hw) {
    return lor_cq_alloc_bufs(hw->back, &hw->aq.sq, hw->aq.num_sq_entries, hw->aq.sq_buf_size);
}

lorvex_status lorvex_alloc_receive_bufs(lorvex_hw* hw) {
    const lorvex_status status =
        lor_cq_alloc_bufs(hw->back, &hw->aq.rq, hw->aq.num_rq_entries, hw->aq.rq_buf_size);
    // Slots are posted only once every buffer exists, since a posted slot hands its buffer to the
    // firmware to write an event into.
    if (status == LORVEX_SUCCESS) {
        for (u32 i = 0; i < hw->aq.num_rq_entries; i++) {
            lor_cq_post_receive_slot(&hw->aq, i);
        }
    }
    return status;
}

// The number of buffers to free comes from num_sq_entries, not from the ring, so that field must
// not change between allocation and release; the receive side depends on num_rq_entries in the
// same way.
void lorvex_free_send_bufs(lorvex_hw* hw) {
    lor_cq_free_bufs(hw->back, &hw->aq.sq, hw->aq.num_sq_entries);
}

void lorvex_free_receive_bufs(lorvex_hw* hw) {
    lor_cq_free_bufs(hw->back, &hw->aq.rq, hw->aq.num_rq_entries);
}

lorvex_status lorvex_cfg_send_regs(lorvex_hw* hw) {
    return lor_cq_cfg_send_regs(hw->back, &hw->aq);
}

lorvex_status lorvex_cfg_receive_regs(lorvex_hw* hw) {
    return lor_cq_cfg_receive_regs(hw->back, &hw->aq);
}

lorvex_status lorvex_init_sq(lorvex_hw* hw) {
    return lor_cq_init_sq(&lorvex_cq_family, hw->back, &hw->aq);
}

lorvex_status lorvex_init_rq(lorvex_hw* hw) {
    return lor_cq_init_rq(hw->back, &hw->aq);
}

// The family has no Tools-queue mode: a ring's registers are always cleared.
lorvex_status lorvex_shutdown_sq(lorvex_hw* hw) {
    // The shutdown works with sq_lock, so the lock has to outlive this call; the callers destroy
    // it afterwards.
    return lor_cq_shutdown_ring(hw->back, &hw->aq.sq, &hw->aq.sq_lock, TRUE);
}

lorvex_status lorvex_shutdown_rq(lorvex_hw* hw) {
    return lor_cq_shutdown_ring(hw->back, &hw->aq.rq, &hw->aq.rq_lock, TRUE);
}

// The caller sets the entry counts and buffer sizes in hw->aq first. The bring-up then goes
// register offsets, locks, send ring, receive ring, and ends with a firmware-version read that
// proves the queue answers. A failure at any step after the locks are made undoes what was built
// and destroys both locks.
lorvex_status lorvex_init_ctrlq(lorvex_hw* hw, u32 kind) {
    LORVEX_ENTER(hw);
    if (kind != LORVEX_CTL_Q_ADMIN) {
        return LORVEX_ERR_PARAM;
    }
    lorvex_ctl_q_info* cq = &hw->aq;
    // A non-zero count marks a send ring that is already up. The test stands before any change, so
    // a second call leaves the running queue and its locks as they are.
    if (cq->sq.count != 0) {
        return LORVEX_ERR_NOT_READY;
    }
    // Has to run before the rings are set up, because the ring code is handed only hw->aq and
    // finds its register offsets there.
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
        // The first read was made above, so counting starts at 1. Only a time-out is retried; any
        // other error ends the bring-up at once.
        for (u32 attempt = 1; status == LORVEX_ERR_AQ_TIMEOUT && attempt < kVersionAttempts; attempt++) {
            lorvex_msec_delay(kVersionRetryMs);
            status = lorvex_aq_read_fw_version(hw, NULL);
        }
        // Both rings are up at this point, so they are taken down in the reverse order of their
        // setup.
        if (status != LORVEX_SUCCESS) {
            (void)lorvex_shutdown_rq(hw);
            (void)lorvex_shutdown_sq(hw);
        }
    }
    if (status != LORVEX_SUCCESS) {
        // Reached after the shutdowns above, which still need the locks.
        lorvex_destroy_lock(&cq->sq_lock);
        lorvex_destroy_lock(&cq->rq_lock);
    }
    return status;
}

// Asks the hardware, not the ring's count: the enable bit can be gone after a reset while the
// count still says the ring is up. A length offset of 0 means the offsets were never filled in,
// and reading it would hit an unrelated register.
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
    // The shutdown command travels over the send ring, so it must go out before that ring is torn
    // down. It is skipped when the queue is not enabled, as nobody would answer it; its status is
    // ignored because the rings come down either way.
    if (cq->sq.count != 0 && lorvex_ctl_q_send_alive(hw, cq)) {
        (void)lorvex_aq_queue_shutdown(hw, TRUE);
    }
    // Each ring is handled on its own count, so one that is not up is skipped together with its
    // lock.
    if (cq->sq.count != 0) {
        (void)lorvex_shutdown_sq(hw);
        lorvex_destroy_lock(&cq->sq_lock);
    }
    if (cq->rq.count != 0) {
        (void)lorvex_shutdown_rq(hw);
        lorvex_destroy_lock(&cq->rq_lock);
    }
}

// The answer comes back in the descriptor itself, with no buffer. The offsets count from the start
// of the descriptor, not from its params. On failure the version fields in hw keep their earlier
// values.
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
    // Parameter byte 0 tells the firmware that the driver is unloading; without it the command
    // only announces the queue's shutdown.
    if (unloading) {
        desc.params.raw[0] = 1;
    }
    return lorvex_aq_send_cmd(hw, &desc, NULL, 0, NULL);
}

// ---- the ring transport --------------------------------------------------------------------------------

lorvex_status lorvex_aq_send_cmd(lorvex_hw* hw, lorvex_aq_desc* desc, void* buf, u16 buf_size,
                                 lorvex_aq_cmd_details* details) {
    // Binds the send to the AdminQ; the version read, the queue shutdown and the resource commands
    // all come through here.
    return lorvex_ctl_q_send_cmd(hw, &hw->aq, desc, buf, buf_size, details);
}

u16 lorvex_ctl_q_clean_send_ring(lorvex_hw* hw, lorvex_ctl_q_info* cq) {
    return lor_cq_clean_send_ring(&lorvex_cq_family, hw->back, cq);
}

BOOLEAN lorvex_ctl_q_send_done(lorvex_hw* hw, lorvex_ctl_q_info* cq) {
    return lor_cq_send_done(&lorvex_cq_family, hw->back, cq);
}

lorvex_status lorvex_ctl_q_send_cmd(lorvex_hw* hw, lorvex_ctl_q_info* cq, lorvex_aq_desc* desc, void* buf,
                                    u16 buf_size, lorvex_aq_cmd_details* details) {
    return lor_cq_send(&lorvex_cq_family, hw->back, hw, cq, desc, buf, buf_size, details, 0);
}

// Because the family record sets fail_error_events, an event carrying the error flag makes this
// return a failure, so a failing status does not by itself mean that no event was taken.
lorvex_status lorvex_ctl_q_receive_event(lorvex_hw* hw, lorvex_ctl_q_info* cq, lorvex_rq_event* event,
                                         u16* pending) {
    return lor_cq_receive(&lorvex_cq_family, hw->back, hw, cq, event, pending);
}

// Null pointers are let through quietly, as this is only a debugging aid. The pairs are printed
// high half first for the cookie and address, but param0 before param1.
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
