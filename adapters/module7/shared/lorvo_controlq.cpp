// Control queues and command dispatch of the 100-gigabit family.
#include "lorvo_controlq.h"

#include <cstddef>
#include <cstring>

#include "../lorvo_toolsq.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorvo_cmd.h"
#include "lorvo_regs.h"
#include "lorvo_type.h"

namespace {

// The slot of each queue kind (index = kind).
constexpr u32 kSlotOfKind[LORVO_CTL_Q_KIND_LIMIT] = {0xFFu, 0, 2, 1, 0, 1, 3, 4, 5, 6};

// The five registers of a ring sit at equal distances, so one base and one step place them all:
// with a step of 4, `head` lands 12 bytes and `tail` 16 bytes past `bal`.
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

// `offset` moves both rings together. lorvo_init_ctrlq passes LORVO_AQ_TOOLS_OFFSET in Tools-queue
// mode and 0 otherwise, so that mode never programs the normal admin registers through this kind.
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
    // The admin registers here carry no Tools-queue offset, whatever the mode. The default branch
    // takes every remaining kind, so it relies on lorvo_ctl_q_slot having turned unknown kinds
    // away first.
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
        // The packed queues have no receive base of their own: it lies a fixed distance past the
        // send base, so moving the send base moves both rings.
        SetRingRegs(&cq->rq.regs, LORVO_CQ8_SEND_BAL + LORVO_CQ_PACKED_RECV_OFFSET, LORVO_CQ_PACKED_STEP);
        break;
    default: // LORVO_CTL_Q_PACKED_9
        SetRingRegs(&cq->sq.regs, LORVO_CQ9_SEND_BAL, LORVO_CQ_PACKED_STEP);
        SetRingRegs(&cq->rq.regs, LORVO_CQ9_SEND_BAL + LORVO_CQ_PACKED_RECV_OFFSET, LORVO_CQ_PACKED_STEP);
        break;
    }
}

// The family's dump hook carries its device as a plain pointer; the cast holds only while whoever
// calls the hook passes a lorvo_hw, not the adapter in hw->back.
void DumpDesc(void* hw, u32 mask, const lorvo_aq_desc* desc, const void* buf, u16 buf_len) {
    lorvo_dump_cq_desc(static_cast<lorvo_hw*>(hw), mask, desc, buf, buf_len);
}

} // namespace

// The family's control queue: 32-byte details slots, a send head past the ring answered as a full ring,
// the descriptor's buffer flag deciding whether a buffer goes, events with the error flag delivered.
const lor_cq_family lorvo_cq_family = {
    .details_bytes = LORVO_CQ_DETAILS_SLOT_BYTES,
    .wb_desc_at = offsetof(lorvo_aq_cmd_details, wb_desc),
    .send_head_overrun = LORVO_ERR_AQ_FULL,
    .mask_send_head = FALSE,
    .buffer_by_argument = FALSE,
    .fail_error_events = FALSE,
    .dump = DumpDesc,
};

// `details_bytes` in the family is the slot size, so a field added to the record must come with a
// new slot size or this stops the build.
static_assert(sizeof(lorvo_aq_cmd_details) == LORVO_CQ_DETAILS_SLOT_BYTES, "a details slot holds the record");

namespace {

lorvo_status lorvo_init_sq(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    return lor_cq_init_sq(&lorvo_cq_family, hw->back, cq);
}

lorvo_status lorvo_init_rq(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    return lor_cq_init_rq(hw->back, cq);
}

// Whether a ring's registers are cleared as it goes: always outside Tools-queue mode; in that mode the
// registers belong to whoever owns the tools queue, so they are cleared only while they still name this
// ring. A ring freed under registers that still point at it would leave the firmware reading and writing
// memory the host has given back, and every later program would find the queue in use.
BOOLEAN RingRegistersAreOurs(lorvo_hw* hw, const lorvo_ctl_q_ring* ring) {
    if (!hw->tools_queue) {
        return TRUE;
    }
    // A ring that was never set up has no address to compare, so its registers are left alone.
    if (ring->count == 0 || ring->regs.bal == 0) {
        return FALSE;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // With `bah` 0x1 and `bal` 0x2000 the address is 0x100002000, and only an exact match with the
    // ring's own memory lets the registers be cleared.
    const u64 base = static_cast<u64>(lorvo_rd32(hw, ring->regs.bah)) << 32 | lorvo_rd32(hw, ring->regs.bal);
    return base == ring->desc_buf.pa ? TRUE : FALSE;
}

lorvo_status lorvo_shutdown_sq(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    // The ownership test is an argument, so it runs before the teardown begins, while the ring
    // still has its count and descriptor address to compare.
    return lor_cq_shutdown_ring(hw->back, &cq->sq, &cq->sq_lock, RingRegistersAreOurs(hw, &cq->sq));
}

lorvo_status lorvo_shutdown_rq(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    return lor_cq_shutdown_ring(hw->back, &cq->rq, &cq->rq_lock, RingRegistersAreOurs(hw, &cq->rq));
}

// Takes down each ring that has a nonzero count, then its lock. A ring with count 0 is skipped
// with its lock, because a failed start has already destroyed that lock. The teardown itself uses
// the lock, so the lock must go last, and it goes whatever status the teardown gives.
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

// Several kinds share a slot: kinds 1 and 4 both map to slot 0, and kinds 3 and 5 to slot 1. Two
// kinds of one slot therefore cannot run together; lorvo_init_ctrlq refuses the second while the
// first has a send ring.
lorvo_ctl_q_info* lorvo_ctl_q_slot(lorvo_hw* hw, u32 kind) {
    if (hw == NULL || kind == LORVO_CTL_Q_UNKNOWN || kind >= LORVO_CTL_Q_KIND_LIMIT) {
        return NULL;
    }
    // The range check has to come first: the table has one entry per kind, and its entry 0 is
    // 0xFF, which is no index into the queue array.
    return &hw->cq[kSlotOfKind[kind]];
}

// ---- bring-up and shutdown ----------------------------------------------------------------------------

lorvo_status lorvo_cfg_send_regs(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    return lor_cq_cfg_send_regs(hw->back, cq);
}

lorvo_status lorvo_cfg_receive_regs(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    return lor_cq_cfg_receive_regs(hw->back, cq);
}

// The caller fills in the entry counts and buffer sizes of the slot beforehand. On success both
// rings and both locks exist; on failure neither lock is left behind, so a later shutdown finds
// count 0 and does nothing.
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
        // Only this kind looks at the Tools-queue mode when its registers are chosen.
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
    // Checked before the locks are made, so this return has nothing to undo. The registers and the
    // kind are already recorded by then, which does no harm to a retry: they are simply set again.
    if (cq->num_rq_entries == 0 || cq->num_sq_entries == 0 || cq->rq_buf_size == 0 || cq->sq_buf_size == 0) {
        return LORVO_ERR_CFG;
    }
    lorvo_init_lock(&cq->sq_lock);
    lorvo_init_lock(&cq->rq_lock);
    cq->sq_cmd_timeout = LORVO_CTL_Q_SEND_TIMEOUT;
    lorvo_status status = lorvo_init_sq(hw, cq);
    if (status == LORVO_SUCCESS) {
        status = lorvo_init_rq(hw, cq);
        // The send ring is already up when the receive ring fails, so it is taken down here, while
        // its lock still exists; the locks are destroyed only after that.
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
    // Registers still at zero mean the queue was never given a kind, and reading offset 0 would
    // say nothing about it.
    if (regs.len == 0 || regs.len_mask == 0 || regs.len_ena_mask == 0) {
        return FALSE;
    }
    const u32 value = lorvo_rd32(hw, regs.len) & (regs.len_mask | regs.len_ena_mask);
    // Both the length and the enable bit must match: a ring of 64 entries is alive only if the
    // masked register equals 64 plus the enable bit. A register that a reset has cleared reads 0
    // and gives FALSE, so no command is sent into a dead queue.
    return value == (cq->num_sq_entries | regs.len_ena_mask) ? TRUE : FALSE;
}

// The slot decides what goes down, not the kind recorded in it: naming either kind that shares
// slot 0 closes whichever of them is running. The kind passed in only decides whether the firmware
// is told first.
void lorvo_shutdown_ctrlq(lorvo_hw* hw, u32 kind) {
    LORVO_ENTER(hw);
    lorvo_ctl_q_info* cq = lorvo_ctl_q_slot(hw, kind);
    if (cq == NULL) {
        return;
    }
    // The sideband, mailbox and packed queues take no shutdown command; their rings are just
    // closed.
    const bool adminBlock = kind == LORVO_CTL_Q_ADMIN || kind == LORVO_CTL_Q_ADMIN_PF ||
                            kind == LORVO_CTL_Q_ADMIN_ALT2 || kind == LORVO_CTL_Q_ADMIN_ALT3;
    // Only a queue that runs is told to shut down: a queue that never ran sends nothing.
    if (adminBlock && cq->sq.count != 0 && lorvo_ctl_q_send_alive(hw, cq)) {
        (void)lorvo_aq_queue_shutdown(hw, cq, TRUE);
    }
    ShutdownRings(hw, cq, false);
}

// The admin queue must come first, since the version check travels over it, and the sideband queue
// starts only once that check has passed.
lorvo_status lorvo_init_all_ctrlq(lorvo_hw* hw) {
    LORVO_ENTER(hw);
    lorvo_status status = lorvo_init_ctrlq(hw, LORVO_CTL_Q_ADMIN);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    status = lorvo_init_check_adminq(hw);
    // lorvo_init_check_adminq has already closed the admin rings on failure, so there is nothing
    // to undo here.
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // If the sideband queue fails to start, its status is returned and the admin queue stays up.
    return lorvo_init_ctrlq(hw, LORVO_CTL_Q_SB);
}

void lorvo_shutdown_all_ctrlq(lorvo_hw* hw) {
    LORVO_ENTER(hw);
    // In recovery mode both queues keep their rings, locks and registers.
    if (hw->recovery_mode) {
        return;
    }
    lorvo_shutdown_ctrlq(hw, LORVO_CTL_Q_ADMIN);
    lorvo_shutdown_ctrlq(hw, LORVO_CTL_Q_SB);
}

// Only a major version above 1 is refused. Version 1.6 prints the newer-image message and passes,
// 1.5 passes silently, and 1.0 or 0.9 prints the older-image message and passes.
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
    // The order of the tests matters: the versions are compared only after a successful read has
    // filled them in, and with `ignore_api_version` set not even the messages are printed.
    if (status == LORVO_SUCCESS && !hw->ignore_api_version && !lorvo_check_fw_api_ver(hw)) {
        status = LORVO_ERR_FW_API_VER;
    }
    if (status != LORVO_SUCCESS) {
        // Closes the rings directly, without the shutdown command that lorvo_shutdown_ctrlq sends,
        // and takes the receive ring first. The locks go too, so the admin queue needs a full
        // lorvo_init_ctrlq before it is used again.
        ShutdownRings(hw, &hw->cq[kSlotOfKind[LORVO_CTL_Q_ADMIN]], true);
    }
    return status;
}

lorvo_status lorvo_aq_read_fw_version(lorvo_hw* hw, lorvo_aq_cmd_details* details) {
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_VER);
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, NULL, 0, details);
    if (status == LORVO_SUCCESS) {
        // The reply comes back in the descriptor itself: bytes 4 to 7 hold the build, 8 to 11 the
        // firmware version and 12 to 15 the API version. The device's fields change only after a
        // successful send, so a failed read keeps the earlier values.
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
    // Answers success without sending anything, so the caller goes on to close its rings.
    if (hw->tools_queue) {
        return LORVO_SUCCESS;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_Q_SHUTDOWN);
    if (unloading) {
        desc.params.generic.param0 = 1;
    }
    // Sent on the queue that is closing rather than through lorvo_aq_send_cmd, which could pick
    // the CSR mailbox or slot 0 instead.
    return lorvo_ctl_q_send_cmd(hw, cq, &desc, NULL, 0, NULL);
}

// Stops both rings by zeroing their length registers, which also drops the enable bits, so
// lorvo_ctl_q_send_alive then answers FALSE. Ring memory, counts and locks stay as they are;
// freeing them is still left to lorvo_shutdown_ctrlq.
void lorvo_ctl_q_disable(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    lorvo_wr32(hw, cq->sq.regs.len, 0);
    lorvo_wr32(hw, cq->rq.regs.len, 0);
    lorvo_msec_delay(2);
}

// ---- the ring transport --------------------------------------------------------------------------------

lorvo_status lorvo_aq_send_cmd(lorvo_hw* hw, lorvo_aq_desc* desc, void* buf, u16 buf_size,
                               lorvo_aq_cmd_details* details) {
    // Tools-queue mode goes through the CSR mailbox except on revision 0, which uses the rings at
    // the Tools-queue offset. The mailbox has no use for `details`, so a caller that needs that
    // record filled cannot count on it there.
    if (hw->tools_queue && hw->revision_id != 0) {
        return lorvo_csr_send_cmd(hw, desc, buf, buf_size);
    }
    return lorvo_adminq_send_cmd(hw, desc, buf, buf_size, details);
}

lorvo_status lorvo_adminq_send_cmd(lorvo_hw* hw, lorvo_aq_desc* desc, void* buf, u16 buf_size,
                                   lorvo_aq_cmd_details* details) {
    // Slot 0 is written out here, as slot 1 is for the sideband queue below; both must agree with
    // kSlotOfKind.
    return lorvo_ctl_q_send_cmd(hw, &hw->cq[0], desc, buf, buf_size, details);
}

lorvo_status lorvo_sideband_send_cmd(lorvo_hw* hw, lorvo_aq_desc* desc, void* buf, u16 buf_size,
                                     lorvo_aq_cmd_details* details) {
    return lorvo_ctl_q_send_cmd(hw, &hw->cq[1], desc, buf, buf_size, details);
}

u16 lorvo_ctl_q_clean_send_ring(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    return lor_cq_clean_send_ring(&lorvo_cq_family, hw->back, cq);
}

BOOLEAN lorvo_ctl_q_send_done(lorvo_hw* hw, lorvo_ctl_q_info* cq) {
    return lor_cq_send_done(&lorvo_cq_family, hw->back, cq);
}

lorvo_status lorvo_ctl_q_send_cmd(lorvo_hw* hw, lorvo_ctl_q_info* cq, lorvo_aq_desc* desc, void* buf,
                                  u16 buf_size, lorvo_aq_cmd_details* details) {
    // Only devices with `group1_dev` set get a nonzero doorbell wait.
    return lor_cq_send(&lorvo_cq_family, hw->back, hw, cq, desc, buf, buf_size, details,
                       hw->group1_dev ? LORVO_CTL_Q_DOORBELL_WAIT_MS : 0);
}

lorvo_status lorvo_ctl_q_receive_event(lorvo_hw* hw, lorvo_ctl_q_info* cq, lorvo_rq_event* event,
                                       u16* pending) {
    return lor_cq_receive(&lorvo_cq_family, hw->back, hw, cq, event, pending);
}

// ---- the CSR register mailbox --------------------------------------------------------------------------

namespace {

// Polls the control word every 50 ms for at most `limitMs`, until `stop` says so.
template <class Stop> u32 PollCsr(lorvo_hw* hw, u32 limitMs, Stop stop) {
    constexpr u32 kStepMs = 50;
    u32 ctrl = lorvo_rd32(hw, LORVO_CSR_CTRL);
    // The word is read once before any delay, so a quick answer costs no wait. A limit of 250
    // gives at most five delays and six reads. The last value is returned whether or not `stop`
    // accepted it, so callers must test the bits again.
    for (u32 waited = 0; !stop(ctrl) && waited < limitMs; waited += kStepMs) {
        lorvo_msec_delay(kStepMs);
        ctrl = lorvo_rd32(hw, LORVO_CSR_CTRL);
    }
    return ctrl;
}

void WriteCsrDesc(lorvo_hw* hw, const lorvo_aq_desc* desc) {
    // The registers take 32-bit words; copying the 32-byte descriptor through an array avoids
    // reading it through a pointer of another type.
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

// The acknowledgement should come quickly, while the command itself may run for up to 80 seconds,
// so an unresponsive mailbox is given up early.
constexpr u32 kCsrAckLimitMs = 250;
constexpr u32 kCsrDoneLimitMs = 80000;

} // namespace

// Sends one command through registers instead of a ring. Each stage runs only while `status` is
// still success, and there is a single exit, so the tools queue is released and the bounce buffer
// freed on every path. `desc` and `buf` are both input and output: the reply replaces the request
// in them.
lorvo_status lorvo_csr_send_cmd(lorvo_hw* hw, lorvo_aq_desc* desc, void* buf, u16 buf_size) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "lorvo_csr_send_cmd");
    // Cleared first, so that a failure before the firmware answers cannot show the previous
    // command's error code.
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
        // A command is still in flight in the mailbox; writing now would overwrite its descriptor
        // and buffer.
        status = LORVO_ERR_IN_USE;
    }
    // The reply overwrites the descriptor, so the opcode and flags of the request are kept for the
    // checks afterwards.
    const u16 opcode = desc->opcode;
    const u16 requestFlags = desc->flags;
    if (status == LORVO_SUCCESS && buf_size > LORVO_CSR_BUFFER_BYTES) {
        lorvo_debug(hw, LORVO_DBG_AQ_MSG, "BufferSize is too big \n");
        status = LORVO_ERR_CSR;
    }
    bool useBuffer = false;
    if (status == LORVO_SUCCESS && (desc->flags & LORVO_AQ_FLAG_BUF) != 0) {
        // Pointer and size must be given together or left out together. A buffer flag with NULL
        // and 0 passes and the command goes without a buffer.
        if ((buf == NULL) != (buf_size == 0)) {
            lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Error: Invalid argument Buff or BufferSize \n");
            status = LORVO_ERR_PARAM;
        } else {
            useBuffer = buf != NULL;
        }
    }
    if (status == LORVO_SUCCESS && useBuffer) {
        // The buffer window is accessed in whole words, so the size is rounded up: 5 becomes 8 and
        // 8 stays 8. The bounce copy keeps those extra bytes from being read or written past the
        // end of the caller's buffer.
        rounded = (static_cast<u32>(buf_size) + 3u) & ~3u;
        bounce = static_cast<u8*>(HwaAllocateMemory(rounded, __FILE__, __LINE__));
        if (bounce == NULL) {
            hwaStatus = HWA_RESOURCE_ALLOCATION_FAILED;
            status = LORVO_ERR_AQ_ERROR;
        } else {
            // Fills the padding with known bytes: for a 5-byte buffer, bytes 5 to 7 go out as
            // 0xFF.
            std::memset(bounce, 0xFF, rounded);
            std::memcpy(bounce, buf, buf_size);
            if (rounded > LORVO_AQ_LARGE_BUF) {
                desc->flags |= LORVO_AQ_FLAG_LB;
            }
            // The firmware is told the real length, not the rounded one.
            desc->datalen = buf_size;
            // Only a buffer the firmware reads is copied into the window; for the other direction
            // the window is just read back after the reply.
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
        // The buffer and descriptor must be in place before the busy bit is set below, because
        // that bit hands the mailbox to the firmware.
        WriteCsrDesc(hw, desc);
        u32 ctrl = lorvo_rd32(hw, LORVO_CSR_CTRL);
        // The acknowledge and done bits of the previous command are cleared in the same write;
        // left set, they would end the polls at once.
        ctrl = (ctrl | LORVO_CSR_CTRL_BUSY) & ~(LORVO_CSR_CTRL_ACK | LORVO_CSR_CTRL_DONE);
        lorvo_wr32(hw, LORVO_CSR_CTRL, ctrl);
        ctrl = PollCsr(hw, kCsrAckLimitMs,
                       [](u32 c) { return (c & LORVO_CSR_CTRL_ACK) != 0 || (c & LORVO_CSR_CTRL_BUSY) == 0; });
        // The long wait starts only for a command that was acknowledged and is still running.
        if ((ctrl & LORVO_CSR_CTRL_ACK) != 0 && (ctrl & LORVO_CSR_CTRL_BUSY) != 0) {
            ctrl = PollCsr(hw, kCsrDoneLimitMs, [](u32 c) {
                return (c & LORVO_CSR_CTRL_DONE) != 0 || (c & LORVO_CSR_CTRL_BUSY) == 0;
            });
        }
        // With done set, the answer is in the reply area. If the firmware acknowledged and dropped
        // busy without done, the answer is taken from the command area instead. Everything else
        // counts as a timeout, including busy dropped with neither bit set.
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
        // An answer for another opcode does not belong to this request, so neither its return
        // value nor its buffer is used.
        if (desc->opcode != opcode) {
            lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Error: AQ cmd failed because of bad opcode was returned\n");
            status = LORVO_ERR_AQ_ERROR;
        } else {
            // A refusal does not end the handling: the buffer may still have to be copied back.
            // That choice uses the saved request flags for the direction, since the descriptor now
            // holds the reply's flags.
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
                // Whole words were read, but only the caller's size is copied out: a 5-byte buffer
                // gets 5 bytes and the padding is dropped.
                std::memcpy(buf, bounce, buf_size);
            }
        }
    }
    if (owned) {
        // Released only if it was acquired here. A failed release turns even a completed command
        // into an error, although `desc` and `buf` already hold its answer.
        const HWA_STATUS released = _HwaLorvoReleaseToolsAq(hw->back);
        if (released != HWA_SUCCESS) {
            lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Unable to release Tools Q\n");
            hwaStatus = released;
        }
    }
    if (bounce != NULL) {
        HwaFreeMemory(bounce, __FILE__, __LINE__);
    }
    // Covers a failed acquire, allocation or release, and replaces whatever status was set.
    // Parameter, busy and timeout failures leave `hwaStatus` at success and so keep their own
    // codes.
    if (hwaStatus != HWA_SUCCESS) {
        lorvo_debug(hw, LORVO_DBG_AQ_MSG, "Error: CSR mechanism failed with HwaStatus %x \n", hwaStatus);
        status = LORVO_ERR_AQ_ERROR;
    }
    return status;
}

// ---- debug dump ------------------------------------------------------------------------------------------

void lorvo_dump_cq_desc(lorvo_hw* hw, u32 mask, const lorvo_aq_desc* desc, const void* buf, u16 buf_len) {
    // The mask is tested once up front, so a disabled dump costs no formatting.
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
        // The smaller length wins, because `datalen` may come from a reply and exceed the buffer.
        // For a 5-byte CSR request the bounce buffer is 8 bytes and `datalen` 5, so 5 bytes are
        // printed.
        lorvo_hex_dump(hw, mask, 16, 1, buf, desc->datalen < buf_len ? desc->datalen : buf_len);
    }
}
