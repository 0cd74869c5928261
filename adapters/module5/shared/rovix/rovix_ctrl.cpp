// The control queues: CEQ, AEQ, CCQ and CQ records, their CQP commands, and the event readers
// (rovix_ctrl.h).
#include "rovix_ctrl.h"

#include <cstdint>

#include "rovix_cqp.h"
#include "rovix_device.h"
#include "rovix_hmc.h"
#include "rovix_osdep.h"
#include "rovix_regs.h"
#include "rovix_uk.h"

namespace {

// Sets up the records of the completion and event queues, builds the CQP commands that create,
// modify and destroy them, and reads the events the device writes. An init call checks its
// arguments and fills a record; a command call turns that record into WQE qwords and header bits
// for rovix_cqp_issue; a done call waits for the opcode. The device record keeps pointers to the
// CEQs, the AEQ and the CCQ, so these must outlive their use there. Both event readers tell fresh
// entries from old ones by a polarity that flips whenever the tail wraps.
u64 Flag(u8 value, u32 bit) {
    return (u64)(value != 0) << bit;
}
// The tests run left to right, each guarding the next dereference. The command paths rely on this
// before they use dev->cqp.
BOOLEAN CqpOf(const rovix_sc_dev* dev) {
    return rovix_dev_valid(dev) && dev->cqp != NULL && dev->cqp->signature == ROVIX_SIGNATURE_QP;
}

// The CQ create, modify and destroy header fields a record carries.
u64 CqHeader(const rovix_sc_cq* cq, BOOLEAN mapping) {
    u64 bits = (cq->cq_uk.cq_id & ROVIX_CQPSQ_CQ_ID_MASK) | Flag(cq->ceqe_mask, ROVIX_CQPSQ_CEQE_MASK_BIT) |
               Flag(cq->ceq_id_valid, ROVIX_CQPSQ_CEQ_ID_VALID_BIT) |
               Flag(cq->hint_en, ROVIX_CQPSQ_HINT_EN_BIT) |
               Flag(cq->cq_uk.avoid_mem_cflct, ROVIX_CQPSQ_DOUBLE_SIZE_BIT);
    if (cq->ceq_id_valid) {
        bits |= ((u64)cq->ceq_id & ROVIX_CQPSQ_CQ_CEQ_ID_MASK) << ROVIX_CQPSQ_CQ_CEQ_ID_SHIFT;
    }
    // Only the CCQ destroy passes FALSE here; create, modify and the plain CQ destroy also carry
    // how the queue memory is mapped.
    if (mapping) {
        bits |= ((u64)cq->pbl_chunk_size & ROVIX_CQPSQ_PBL_CHUNK_MASK) << ROVIX_CQPSQ_PBL_CHUNK_SHIFT |
                Flag(cq->virtual_map, ROVIX_CQPSQ_VIRTUAL_MAP_BIT);
    }
    return bits;
}

// The create (and modify) WQE of a CQ or the CCQ.
rovix_status_code CqCreateWqe(rovix_sc_cq* cq, u64 scratch, u8 check_overflow, u8 opcode, u64 extra, u8 post,
                              const char* label) {
    // The queue memory is given in one of two ways: its physical base in qword 4, or for a
    // virtually mapped queue the index of its first PBL entry in qword 6, with the unused one
    // zero. Qword 1 names the record by its own address halved, which loses nothing because the
    // record's alignment leaves the low bit clear; the event readers double it again.
    const u64 q[8] = {cq->cq_uk.cq_size,
                      rovix_address_of(cq) >> 1,
                      cq->shadow_read_threshold & ROVIX_CQPSQ_READ_THRESHOLD_MASK,
                      0,
                      cq->virtual_map ? 0 : cq->cq_pa,
                      cq->shadow_area_pa,
                      cq->virtual_map ? cq->first_pm_pbl_idx : 0,
                      cq->hint_val};
    const u64 bits = CqHeader(cq, TRUE) | Flag(check_overflow, ROVIX_CQPSQ_CHECK_OVERFLOW_BIT) | extra;
    return rovix_cqp_issue(cq->dev->cqp, scratch, opcode, q, bits, label, post);
}

BOOLEAN CqRecordValid(const rovix_sc_cq* cq) {
    return cq != NULL && cq->cq_uk.signature == ROVIX_SIGNATURE_CQ && CqpOf(cq->dev);
}

} // namespace

// Zero when the HMC data is absent. The init calls refuse a first PBL index at or above this
// count, so without HMC data a virtually mapped queue is refused even with index 0.
u32 rovix_pble_count(const rovix_sc_dev* dev) {
    if (dev == NULL || dev->hmc_info == NULL || dev->hmc_info->hmc_obj == NULL) {
        return 0;
    }
    return dev->hmc_info->hmc_obj[ROVIX_HMC_OBJ_PBLE].cnt;
}

// ---- CEQ ----

rovix_status_code rovix_sc_ceq_init(rovix_sc_ceq* ceq, rovix_ceq_init_info* info) {
    if (ceq == NULL || info == NULL || !rovix_dev_valid(info->dev)) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (info->elem_cnt == 0 || info->elem_cnt > ROVIX_CEQ_MAX_COUNT) {
        return ROVIX_ERR_INVALID_SIZE;
    }
    if (info->ceq_id >= ROVIX_MAX_CEQS) {
        return ROVIX_ERR_INVALID_CEQ_ID;
    }
    if (info->virtual_map && info->first_pm_pbl_idx >= rovix_pble_count(info->dev)) {
        return ROVIX_ERR_INVALID_PBLE_INDEX;
    }
    // Nothing is written before the checks have passed, so a refused call leaves the record and
    // the device as they were.
    ceq->signature = ROVIX_SIGNATURE_CEQ;
    ceq->size = sizeof(*ceq);
    ceq->ceq_elem_pa = info->ceqe_pa;
    ceq->dev = info->dev;
    ceq->ceqe_base = info->ceqe_base;
    ceq->ceq_id = info->ceq_id;
    ceq->elem_cnt = info->elem_cnt;
    ceq->ceq_ring = rovix_ring{0, 0, info->elem_cnt};
    ceq->virtual_map = info->virtual_map;
    ceq->pbl_list = info->virtual_map ? info->pbl_list : NULL;
    // Cleared for an unmapped queue because CeqCommand puts the chunk size in the header whether
    // or not the queue is mapped.
    ceq->pbl_chunk_size = info->virtual_map ? info->pbl_chunk_size : 0;
    ceq->first_pm_pbl_idx = info->virtual_map ? info->first_pm_pbl_idx : 0;
    ceq->tph_en = info->tph_en;
    ceq->tph_val = info->tph_val;
    // The first pass over the ring takes entries whose valid bit is 1, so the queue memory has to
    // start with that bit clear.
    ceq->polarity = 1;
    info->dev->ceq[info->ceq_id] = ceq;
    return ROVIX_SUCCESS;
}

namespace {
// Create and destroy share one layout; destroy leaves the queue address and the TPH value at zero
// but still sends the element count and, for a mapped queue, the PBL index.
rovix_status_code CeqCommand(rovix_sc_ceq* ceq, u64 scratch, u8 opcode, u8 post, const char* label) {
    if (ceq == NULL || ceq->signature != ROVIX_SIGNATURE_CEQ || !CqpOf(ceq->dev)) {
        return ROVIX_ERR_BAD_PTR;
    }
    const BOOLEAN create = opcode == ROVIX_CQP_OP_CREATE_CEQ;
    const u64 q[8] = {0,
                      0,
                      ceq->elem_cnt,
                      0,
                      create && !ceq->virtual_map ? ceq->ceq_elem_pa : 0,
                      0,
                      ceq->virtual_map ? ceq->first_pm_pbl_idx : 0u,
                      create ? (u64)ceq->tph_val : 0};
    const u64 bits = (ceq->ceq_id & ROVIX_CQPSQ_CEQ_ID_MASK) |
                     ((u64)ceq->pbl_chunk_size & ROVIX_CQPSQ_PBL_CHUNK_MASK) << ROVIX_CQPSQ_PBL_CHUNK_SHIFT |
                     Flag(ceq->virtual_map, ROVIX_CQPSQ_VIRTUAL_MAP_BIT) |
                     Flag(ceq->tph_en, ROVIX_CQPSQ_HINT_EN_BIT);
    return rovix_cqp_issue(ceq->dev->cqp, scratch, opcode, q, bits, label, post);
}

// Waits for a completion of this opcode, not of one particular WQE, so the command has to have
// been posted first.
rovix_status_code WaitFor(rovix_sc_dev* dev, u8 opcode) {
    if (!CqpOf(dev)) {
        return ROVIX_ERR_BAD_PTR;
    }
    return rovix_sc_poll_for_cqp_op_done(dev->cqp, opcode, NULL);
}
} // namespace

rovix_status_code rovix_sc_ceq_create(rovix_sc_ceq* ceq, u64 scratch, u8 post) {
    return CeqCommand(ceq, scratch, ROVIX_CQP_OP_CREATE_CEQ, post, "CEQ_CREATE WQE");
}

rovix_status_code rovix_sc_cceq_create_done(rovix_sc_ceq* ceq) {
    return ceq == NULL ? ROVIX_ERR_BAD_PTR : WaitFor(ceq->dev, ROVIX_CQP_OP_CREATE_CEQ);
}

rovix_status_code rovix_sc_cceq_destroy_done(rovix_sc_ceq* ceq) {
    if (ceq == NULL || !CqpOf(ceq->dev)) {
        return ROVIX_ERR_BAD_PTR;
    }
    // Set before the wait, so the handler stays switched even when the wait fails.
    ceq->dev->cqp->process_cqp_sds = rovix_update_pe_sds_and_wait;
    return WaitFor(ceq->dev, ROVIX_CQP_OP_DESTROY_CEQ);
}

rovix_status_code rovix_sc_cceq_create(rovix_sc_ceq* ceq, u64 scratch) {
    const rovix_status_code result = rovix_sc_ceq_create(ceq, scratch, 1);
    return result != ROVIX_SUCCESS ? result : rovix_sc_cceq_create_done(ceq);
}

rovix_status_code rovix_sc_ceq_destroy(rovix_sc_ceq* ceq, u64 scratch, u8 post) {
    return CeqCommand(ceq, scratch, ROVIX_CQP_OP_DESTROY_CEQ, post, "CEQ_DESTROY WQE");
}

// Takes at most one event and returns the CQ record it names. No lock is taken here, so the tail
// and polarity need one reader at a time.
void* rovix_sc_process_ceq(rovix_sc_dev* dev, rovix_sc_ceq* ceq) {
    if (!rovix_dev_valid(dev) || ceq == NULL || ceq->signature != ROVIX_SIGNATURE_CEQ ||
        ceq->ceqe_base == NULL || ceq->ceq_ring.size == 0) {
        return NULL;
    }
    u64 entry = 0;
    rovix_get_64bit_val(ceq->ceqe_base, ceq->ceq_ring.tail * ROVIX_CEQE_BYTES, &entry);
    // An entry is fresh when its valid bit equals the polarity. Entries left from the previous
    // pass carry the opposite value, so none has to be cleared after reading.
    if ((u8)(entry >> ROVIX_EVENT_VALID_BIT) != (ceq->polarity & 1)) {
        return NULL;
    }
    // The CQ address is the device's word: only a CQ this code set up is taken, then checked.
    const u64 address = (entry & ~(1ull << ROVIX_EVENT_VALID_BIT)) << 1;
    if (!rovix_known_cq(address)) {
        return NULL;
    }
    rovix_sc_cq* cq = reinterpret_cast<rovix_sc_cq*>(static_cast<std::uintptr_t>(address));
    // The pointer may be followed only after the lookup has matched. These tests then walk from
    // the CQ to its CQP and on to that CQP's device, so that a caller does not get a CQ with a
    // broken link.
    if (cq->cq_uk.signature != ROVIX_SIGNATURE_CQ || !rovix_dev_valid(cq->dev) || cq->dev->cqp == NULL ||
        cq->dev->cqp->signature != ROVIX_SIGNATURE_QP || cq->dev->cqp->sq_base == NULL ||
        !rovix_dev_valid(cq->dev->cqp->dev)) {
        return NULL;
    }
    ceq->ceq_ring.tail = (ceq->ceq_ring.tail + 1) % ceq->ceq_ring.size;
    // In a ring of 4, entries 0 to 3 are read with polarity 1; then (3 + 1) % 4 gives 0, the
    // polarity flips, and the next pass waits for valid bits of 0.
    if (ceq->ceq_ring.tail == 0) {
        ceq->polarity = !ceq->polarity;
    }
    rovix_wr_reg(dev->hw, rovix_cqp_register(dev, ROVIX_PF_CQ_ACK, ROVIX_VF_CQ_ACK), cq->cq_uk.cq_id);
    return cq;
}

// ---- AEQ ----

rovix_status_code rovix_sc_aeq_init(rovix_sc_aeq* aeq, rovix_aeq_init_info* info) {
    if (aeq == NULL || info == NULL || !rovix_dev_valid(info->dev)) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (info->elem_cnt == 0 || info->elem_cnt > ROVIX_AEQ_MAX_COUNT) {
        return ROVIX_ERR_INVALID_SIZE;
    }
    if (info->virtual_map && info->first_pm_pbl_idx >= rovix_pble_count(info->dev)) {
        return ROVIX_ERR_INVALID_PBLE_INDEX;
    }
    aeq->signature = ROVIX_SIGNATURE_AEQ;
    aeq->size = sizeof(*aeq);
    aeq->aeq_elem_pa = info->aeq_elem_pa;
    aeq->dev = info->dev;
    aeq->aeqe_base = info->aeqe_base;
    aeq->elem_cnt = info->elem_cnt;
    aeq->aeq_ring = rovix_ring{0, 0, info->elem_cnt};
    aeq->virtual_map = info->virtual_map;
    aeq->pbl_list = info->virtual_map ? info->pbl_list : NULL;
    aeq->pbl_chunk_size = info->virtual_map ? info->pbl_chunk_size : 0;
    aeq->first_pm_pbl_idx = info->virtual_map ? info->first_pm_pbl_idx : 0;
    aeq->polarity = 1;
    info->dev->aeq = aeq;
    return ROVIX_SUCCESS;
}

namespace {
// Works as CeqCommand does, but sends neither a queue id nor TPH hints.
rovix_status_code AeqCommand(rovix_sc_aeq* aeq, u64 scratch, u8 opcode, u8 post, const char* label) {
    if (aeq == NULL || aeq->signature != ROVIX_SIGNATURE_AEQ || !CqpOf(aeq->dev)) {
        return ROVIX_ERR_BAD_PTR;
    }
    const BOOLEAN create = opcode == ROVIX_CQP_OP_CREATE_AEQ;
    const u64 q[8] = {0,
                      0,
                      aeq->elem_cnt,
                      0,
                      create && !aeq->virtual_map ? aeq->aeq_elem_pa : 0,
                      0,
                      aeq->virtual_map ? aeq->first_pm_pbl_idx : 0u,
                      0};
    const u64 bits = ((u64)aeq->pbl_chunk_size & ROVIX_CQPSQ_PBL_CHUNK_MASK) << ROVIX_CQPSQ_PBL_CHUNK_SHIFT |
                     Flag(aeq->virtual_map, ROVIX_CQPSQ_VIRTUAL_MAP_BIT);
    return rovix_cqp_issue(aeq->dev->cqp, scratch, opcode, q, bits, label, post);
}
} // namespace

rovix_status_code rovix_sc_aeq_create(rovix_sc_aeq* aeq, u64 scratch, u8 post) {
    return AeqCommand(aeq, scratch, ROVIX_CQP_OP_CREATE_AEQ, post, "AEQ_CREATE WQE");
}

rovix_status_code rovix_sc_aeq_destroy(rovix_sc_aeq* aeq, u64 scratch, u8 post) {
    return AeqCommand(aeq, scratch, ROVIX_CQP_OP_DESTROY_AEQ, post, "AEQ_DESTROY WQE");
}

// The completion is read from the CCQ, which must therefore be up already; the create call itself
// does not wait.
rovix_status_code rovix_sc_aeq_create_done(rovix_sc_aeq* aeq) {
    return aeq == NULL ? ROVIX_ERR_BAD_PTR : WaitFor(aeq->dev, ROVIX_CQP_OP_CREATE_AEQ);
}

rovix_status_code rovix_sc_aeq_destroy_done(rovix_sc_aeq* aeq) {
    return aeq == NULL ? ROVIX_ERR_BAD_PTR : WaitFor(aeq->dev, ROVIX_CQP_OP_DESTROY_AEQ);
}

// Reads one asynchronous event. An empty queue leaves info and the ring unchanged, so a caller can
// repeat the call until ROVIX_ERR_QUEUE_EMPTY comes back.
rovix_status_code rovix_sc_get_next_aeqe(rovix_sc_aeq* aeq, rovix_aeqe_info* info) {
    if (aeq == NULL || info == NULL || aeq->signature != ROVIX_SIGNATURE_AEQ || aeq->aeqe_base == NULL ||
        aeq->aeq_ring.size == 0) {
        return ROVIX_ERR_BAD_PTR;
    }
    const u32 at = aeq->aeq_ring.tail * ROVIX_AEQE_BYTES;
    u64 q0 = 0, q1 = 0;
    rovix_get_64bit_val(aeq->aeqe_base, at, &q0);
    rovix_get_64bit_val(aeq->aeqe_base, at + 8, &q1);
    if ((u8)(q1 >> ROVIX_EVENT_VALID_BIT) != (aeq->polarity & 1)) {
        return ROVIX_ERR_QUEUE_EMPTY;
    }
    // Decoded into a zeroed local, so the fields a source does not set reach the caller as 0 and
    // not as leftovers of the event before.
    rovix_aeqe_info out = {};
    out.qp_cq_id = (u32)(q1 & ROVIX_AEQE_ID_MASK);
    out.ae_id = (u16)((q1 >> ROVIX_AEQE_AE_ID_SHIFT) & ROVIX_AEQE_AE_ID_MASK);
    out.tcp_state = (u8)((q1 >> ROVIX_AEQE_TCP_STATE_SHIFT) & ROVIX_AEQE_TCP_STATE_MASK);
    out.iwarp_state = (u8)((q1 >> ROVIX_AEQE_IWARP_STATE_SHIFT) & ROVIX_AEQE_IWARP_STATE_MASK);
    out.q2_data_written = (u8)((q1 >> ROVIX_AEQE_Q2_DATA_SHIFT) & ROVIX_AEQE_Q2_DATA_MASK);
    out.aeqe_overflow = (u8)((q1 >> ROVIX_AEQE_OVERFLOW_BIT) & 1);
    const u16 wqe_idx = (u16)((q1 >> ROVIX_AEQE_WQE_INDEX_SHIFT) & ROVIX_AEQE_WQE_INDEX_MASK);
    // The odd sources listed concern a QP and hand over the first qword as it is: source 5 sets qp
    // and sq, source 9 sets qp and in_rdrsp_wr. Sources 2, 6, 10 and 14 concern a CQ.
    switch ((q1 >> ROVIX_AEQE_SOURCE_SHIFT) & ROVIX_AEQE_SOURCE_MASK) {
    case 1:
    case 3:
        out.qp = 1;
        out.wqe_idx = wqe_idx;
        out.compl_ctx = q0;
        break;
    case 2:
    case 6:
    case 10:
    case 14:
        out.cq = 1;
        // The create WQE carried the CQ address halved, so it is doubled here: a record at 0x1000
        // was sent as 0x800 and comes back as 0x1000.
        out.compl_ctx = q0 << 1;
        break;
    case 5:
    case 7:
        out.qp = 1;
        out.sq = 1;
        out.wqe_idx = wqe_idx;
        out.compl_ctx = q0;
        break;
    case 9:
    case 11:
        out.qp = 1;
        out.in_rdrsp_wr = 1;
        out.compl_ctx = q0;
        break;
    case 13:
    case 15:
        out.qp = 1;
        out.out_rdrsp = 1;
        out.compl_ctx = q0;
        break;
    default: // 0, 4, 8, 12
        // The event is still consumed, with the id and state fields filled but neither qp nor cq
        // set.
        break;
    }
    *info = out;
    aeq->aeq_ring.tail = (aeq->aeq_ring.tail + 1) % aeq->aeq_ring.size;
    if (aeq->aeq_ring.tail == 0) {
        aeq->polarity = !aeq->polarity;
    }
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_sc_repost_aeq_entries(rovix_sc_dev* dev, u32 count) {
    if (!rovix_dev_valid(dev)) {
        return ROVIX_ERR_BAD_PTR;
    }
    // The limit itself is refused as well, so the largest count written is ROVIX_AEQ_REPOST_MAX -
    // 1.
    if (count >= ROVIX_AEQ_REPOST_MAX) {
        return ROVIX_ERR_INVALID_SIZE;
    }
    rovix_wr_reg(dev->hw, rovix_cqp_register(dev, ROVIX_PF_AEQ_ALLOC, ROVIX_VF_AEQ_ALLOC), count);
    return ROVIX_SUCCESS;
}

// ---- CCQ ----

rovix_status_code rovix_sc_ccq_init(rovix_sc_cq* ccq, rovix_ccq_init_info* info) {
    if (ccq == NULL || info == NULL || !rovix_dev_valid(info->dev)) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (info->num_elem == 0 || info->num_elem > ROVIX_CCQ_MAX_SIZE) {
        return ROVIX_ERR_INVALID_SIZE;
    }
    if (info->ceq_id > ROVIX_MAX_CEQ_ID) {
        return ROVIX_ERR_INVALID_CEQ_ID;
    }
    if (info->virtual_map && info->first_pm_pbl_idx >= rovix_pble_count(info->dev)) {
        return ROVIX_ERR_INVALID_PBLE_INDEX;
    }
    ccq->cq_pa = info->cq_pa;
    ccq->cq_uk.signature = ROVIX_SIGNATURE_CQ;
    ccq->cq_uk.cq_base = info->cq_base;
    ccq->cq_uk.shadow_area = info->shadow_area;
    ccq->cq_uk.cq_id = 0;
    ccq->cq_uk.cq_size = info->num_elem;
    ccq->cq_uk.cq_ring = rovix_ring{0, 0, info->num_elem};
    ccq->cq_uk.polarity = 1;
    ccq->cq_uk.avoid_mem_cflct = info->avoid_mem_cflct;
    ccq->shadow_area_pa = info->shadow_area_pa;
    ccq->dev = info->dev;
    ccq->pbl_list = info->pbl_list;
    ccq->ceq_id = info->ceq_id;
    ccq->shadow_read_threshold = info->shadow_read_threshold;
    ccq->ceqe_mask = info->ceqe_mask;
    ccq->ceq_id_valid = info->ceq_id_valid;
    ccq->virtual_map = info->virtual_map;
    ccq->pbl_chunk_size = info->pbl_chunk_size;
    ccq->first_pm_pbl_idx = info->first_pm_pbl_idx;
    ccq->hint_en = info->tph_en;
    ccq->hint_val = info->tph_val;
    ccq->cq_type = ROVIX_CCQ_TYPE;
    info->dev->ccq = ccq;
    // Puts the CCQ among the known CQs; without this rovix_sc_process_ceq would not accept events
    // that name it. rovix_sc_ccq_destroy takes it out again, so the record must stay in place
    // until then.
    rovix_known_cq_add(&ccq->cq_uk);
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_sc_ccq_create_done(rovix_sc_cq* ccq) {
    return ccq == NULL ? ROVIX_ERR_BAD_PTR : WaitFor(ccq->dev, ROVIX_CQP_OP_CREATE_CQ);
}

rovix_status_code rovix_sc_ccq_create(rovix_sc_cq* ccq, u64 scratch, u8 check_overflow, u8 post) {
    if (!CqRecordValid(ccq)) {
        return ROVIX_ERR_BAD_PTR;
    }
    ccq->check_overflow = check_overflow;
    rovix_status_code result =
        CqCreateWqe(ccq, scratch, check_overflow, ROVIX_CQP_OP_CREATE_CQ, 0, post, "CCQ_CREATE WQE");
    // A posted create is waited for at once, and its completion arrives on the CCQ being created.
    // With post 0 the WQE is only built and there is nothing to wait for.
    if (result == ROVIX_SUCCESS && post) {
        result = rovix_sc_ccq_create_done(ccq);
    }
    if (result != ROVIX_SUCCESS) {
        return result;
    }
    // SD updates use this handler until rovix_sc_ccq_destroy or rovix_sc_cceq_destroy_done puts
    // rovix_update_pe_sds_and_wait back. A failed create returns above and leaves the handler
    // alone.
    ccq->dev->cqp->process_cqp_sds = rovix_update_pe_sds_skip;
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_sc_ccq_destroy(rovix_sc_cq* ccq, u64 scratch, u8 post) {
    if (!CqRecordValid(ccq)) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_sc_cqp* cqp = ccq->dev->cqp;
    const u64 q[8] = {ccq->cq_uk.cq_size, rovix_address_of(ccq) >> 1, 0, 0, 0, ccq->shadow_area_pa, 0, 0};
    const rovix_status_code built =
        rovix_cqp_issue(cqp, scratch, ROVIX_CQP_OP_DESTROY_CQ, q, CqHeader(ccq, FALSE), "CCQ_DESTROY WQE", 0);
    if (built != ROVIX_SUCCESS) {
        return built;
    }
    u32 value = 0, tail = 0, error = 0;
    // The WQE is built unposted so that the tail can be read first. This value is the starting
    // point for the poll below: read after posting, it might already include the destroy, and the
    // wait would see no movement.
    if (rovix_get_cqp_reg_info(cqp, &value, &tail, &error) != 0) {
        return ROVIX_ERR_CQP_COMPL_ERROR;
    }
    if (!post) {
        return ROVIX_SUCCESS;
    }
    (void)rovix_sc_cqp_post_sq(cqp);
    // Waits on the register because the CCQ cannot be relied on to report its own removal. On
    // failure the CCQ stays listed and the SD handler unchanged.
    const rovix_status_code result = rovix_cqp_poll_registers(cqp, tail, ROVIX_CQP_SHORT_WAIT_ROUNDS);
    if (result == ROVIX_SUCCESS) {
        rovix_known_cq_remove(&ccq->cq_uk);
        // Without the CCQ, SD updates are waited for by the tail register again.
        cqp->process_cqp_sds = rovix_update_pe_sds_and_wait;
    }
    return result;
}

// ---- CQ ----

rovix_status_code rovix_sc_cq_init(rovix_sc_cq* cq, rovix_cq_init_info* info) {
    if (cq == NULL || info == NULL || info->cq_uk_init_info == NULL || !rovix_dev_valid(info->dev)) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (info->virtual_map && info->first_pm_pbl_idx >= rovix_pble_count(info->dev)) {
        return ROVIX_ERR_INVALID_PBLE_INDEX;
    }
    rovix_sc_dev* dev = info->dev;
    u8* base = dev->hw != NULL ? dev->hw->hw_addr : NULL;
    // Written into the caller's init record before it goes to rovix_cq_setup. The doorbell offset
    // depends on PF or VF, and with no register base the pointer is NULL.
    info->cq_uk_init_info->cqe_alloc_reg =
        base != NULL ? reinterpret_cast<u32*>(
                           base + (dev->is_pf ? ROVIX_PF_CQ_ARM_DOORBELL : ROVIX_VF_CQ_ARM_DOORBELL))
                     : NULL;
    const rovix_status_code result = rovix_cq_setup(&cq->cq_uk, info->cq_uk_init_info);
    if (result != ROVIX_SUCCESS) {
        return result;
    }
    cq->dev = dev;
    cq->cq_pa = info->cq_base_pa;
    cq->shadow_area_pa = info->shadow_area_pa;
    cq->ceq_id = info->ceq_id;
    cq->shadow_read_threshold = info->shadow_read_threshold;
    cq->pbl_chunk_size = info->pbl_chunk_size;
    cq->first_pm_pbl_idx = info->first_pm_pbl_idx;
    cq->virtual_map = info->virtual_map;
    cq->ceqe_mask = info->ceqe_mask;
    cq->ceq_id_valid = info->ceq_id_valid;
    cq->hint_en = info->tph_en;
    cq->hint_val = info->tph_val;
    cq->pbl_list = info->pbl_list;
    // Type 0 counts as not given and selects the iWARP type.
    cq->cq_type = info->type != 0 ? info->type : ROVIX_CQ_TYPE_IWARP;
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_sc_cq_create(rovix_sc_cq* cq, u64 scratch, u8 check_overflow, u8 post) {
    if (!CqRecordValid(cq)) {
        return ROVIX_ERR_BAD_PTR;
    }
    // Both ids are checked because the header masks them, and an id cut to its field would name
    // another queue.
    if (cq->cq_uk.cq_id > ROVIX_MAX_CQ_ID) {
        return ROVIX_ERR_INVALID_CQ_ID;
    }
    if (cq->ceq_id > ROVIX_MAX_CEQ_ID) {
        return ROVIX_ERR_INVALID_CEQ_ID;
    }
    cq->check_overflow = check_overflow;
    return CqCreateWqe(cq, scratch, check_overflow, ROVIX_CQP_OP_CREATE_CQ, 0, post, "CQ_CREATE WQE");
}

rovix_status_code rovix_sc_cq_destroy(rovix_sc_cq* cq, u64 scratch, u8 post) {
    if (!CqRecordValid(cq)) {
        return ROVIX_ERR_BAD_PTR;
    }
    // No base address is sent; the size, the record address, the shadow area and any PBL index
    // still are. Nothing is waited for here, so the queue memory has to stay until the destroy
    // completes.
    const u64 q[8] = {cq->cq_uk.cq_size,
                      rovix_address_of(cq) >> 1,
                      0,
                      0,
                      0,
                      cq->shadow_area_pa,
                      cq->virtual_map ? cq->first_pm_pbl_idx : 0,
                      0};
    return rovix_cqp_issue(cq->dev->cqp, scratch, ROVIX_CQP_OP_DESTROY_CQ, q, CqHeader(cq, TRUE),
                           "CQ_DESTROY WQE", post);
}

rovix_status_code rovix_sc_cq_modify(rovix_sc_cq* cq, rovix_modify_cq_info* info, u64 scratch, u8 post) {
    if (!CqRecordValid(cq) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (info->ceq_valid && info->ceq_id > ROVIX_MAX_CEQ_ID) {
        return ROVIX_ERR_INVALID_CEQ_ID;
    }
    if (info->cq_resize && info->virtual_map && info->first_pm_pbl_idx >= rovix_pble_count(cq->dev)) {
        return ROVIX_ERR_INVALID_PBLE_INDEX;
    }
    // Tested before the record changes, since otherwise a full ring would be found only after the
    // record had taken the new values.
    if (rovix_cqp_ring_full(cq->dev->cqp)) {
        return ROVIX_ERR_RING_FULL;
    }
    cq->pbl_list = info->pbl_list;
    cq->cq_pa = info->cq_pa;
    // Size and mapping change only with a resize; otherwise the WQE repeats the stored ones.
    if (info->cq_resize) {
        cq->cq_uk.cq_size = info->cq_size;
        cq->virtual_map = info->virtual_map;
        cq->pbl_chunk_size = info->pbl_chunk_size;
    }
    if (info->ceq_change) {
        cq->ceq_id_valid = 1;
        cq->ceq_id = info->ceq_id;
    }
    cq->first_pm_pbl_idx = cq->virtual_map ? info->first_pm_pbl_idx : 0;
    // CqHeader sends the chunk size in any case, so an unmapped queue must have it at zero.
    if (!cq->virtual_map) {
        cq->pbl_chunk_size = 0;
    }
    if (info->check_overflow_change) {
        cq->check_overflow = info->check_overflow;
    }
    // CqCreateWqe reads the threshold from the record, so the new one is placed there for this
    // command and the old one put back afterwards, whatever the result.
    const u32 threshold = cq->shadow_read_threshold;
    cq->shadow_read_threshold = info->shadow_read_threshold;
    const rovix_status_code result =
        CqCreateWqe(cq, scratch, cq->check_overflow, ROVIX_CQP_OP_MODIFY_CQ,
                    Flag(info->cq_resize, ROVIX_CQPSQ_RESIZE_BIT), post, "CQ_MODIFY WQE");
    cq->shadow_read_threshold = threshold;
    return result;
}

// ---- PD ----

rovix_status_code rovix_sc_pd_init(rovix_sc_dev* dev, rovix_sc_pd* pd, u32 pd_id) {
    if (pd == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    pd->signature = ROVIX_SIGNATURE_PD;
    pd->size = sizeof(*pd);
    pd->dev = dev;
    // The record keeps 16 bits, so the caller must pass an id up to 65535: 65537 would be stored
    // as 1.
    pd->pd_id = (u16)pd_id;
    return ROVIX_SUCCESS;
}
