// The control QP: ring, create and destroy, posting, and the two ways of waiting (rovix_cqp.h).
#include "rovix_cqp.h"

#include <cstdint>

#include "hwaprim.h"
#include "rovix_osdep.h"
#include "rovix_regs.h"

namespace {

// UPDATE_PE_SDS: where its inline entries and the SD buffer's address go (byte offsets in the WQE).
constexpr u32 kSdsEntry0Cmd = 0, kSdsEntry0Data = 8, kSdsBuffer = 16;
constexpr u32 kSdsEntry1Cmd = 32, kSdsEntry1Data = 40, kSdsEntry2Cmd = 48, kSdsEntry2Data = 56;
constexpr u32 kSdsEntryBytes = 16;            // an entry in the SD buffer: cmd, then data
constexpr u64 kSdsCmdLow = 0xFFFFFFFFull;     // the entries' cmd words the WQE keeps 32 bits of
constexpr u64 kInlineSdCmdValid = 1ull << 63; // second and third inline SD entries
constexpr u64 kSdsFnIdMask = 0x3Full;         // qword 2 bits 0-5
constexpr u64 kSdsExtraCountMask = 0xFull;    // header bits 0-3

// Clearing the lowest set bit leaves 0 for a power of two: 8 & 7 is 0, while 12 & 11 is 8. Zero
// would pass that test too, so it is ruled out first.
BOOLEAN IsPowerOfTwo(u32 value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// The index is not checked here: it has to lie inside the ring already, as the send side's head
// does and as the CCQ side makes sure of before it calls.
u8* WqeAt(const rovix_sc_cqp* cqp, u32 index) {
    return static_cast<u8*>(cqp->sq_base) + (u64)index * ROVIX_CQP_WQE_SIZE;
}

// A CQP record the code may work with: its signature, its ring and a device that is one.
BOOLEAN CqpValid(const rovix_sc_cqp* cqp) {
    // The host context and the scratch array are not part of this test; the functions that go
    // through them check them on their own.
    return cqp != NULL && cqp->signature == ROVIX_SIGNATURE_QP && cqp->sq_base != NULL &&
           rovix_dev_valid(cqp->dev);
}

u32 CqpRegister(const rovix_sc_cqp* cqp, u32 pf_offset, u32 vf_offset) {
    return rovix_cqp_register(cqp->dev, pf_offset, vf_offset);
}

// Reads the status register after a 10-microsecond delay, up to 100001 times, until it reads non-zero
// (`until_set`) or zero. FALSE when it never did.
BOOLEAN PollStatus(rovix_sc_cqp* cqp, BOOLEAN until_set) {
    // The create waits for this register to leave zero and the destroy waits for it to return to
    // zero, so one loop serves both.
    const u32 status = CqpRegister(cqp, ROVIX_PF_CQP_STATUS, ROVIX_VF_CQP_STATUS);
    for (u32 round = 0; round <= ROVIX_CQP_CREATE_WAIT_ROUNDS; ++round) {
        // The delay comes before the read, so even an immediate answer costs 10 microseconds, and
        // a wait that fails takes about a second.
        HwaDelayMicroseconds(ROVIX_CQP_POLL_DELAY_US);
        const u32 value = rovix_rd_reg(cqp->dev->hw, status);
        if ((value != 0) == (until_set != 0)) {
            return TRUE;
        }
    }
    return FALSE;
}

} // namespace

u32 rovix_cqp_register(const rovix_sc_dev* dev, u32 pf_offset, u32 vf_offset) {
    // The && binds tighter than the ?:, so a NULL device is not dereferenced and gets the VF
    // offset.
    return dev != NULL && dev->is_pf ? pf_offset : vf_offset;
}

// Gives log2(wqsize / 4), plus one for a CQP. A CQP ring of 4 entries shifts down to 1, skips the
// loop and encodes as 1; one of 16 shifts to 4, halves twice and encodes as 3. A size that is no
// power of two is rounded down, and one below 4 encodes like 4.
u32 rovix_get_encoded_wqe_size(u32 wqsize, BOOLEAN cqp) {
    u32 encoded = cqp ? 1 : 0;
    wqsize >>= 2;
    while (wqsize > 1) {
        wqsize >>= 1;
        ++encoded;
    }
    return encoded;
}

// The opcode and valid bits are cleared out of `bits` first, so a caller's value cannot disturb
// them. The polarity is read at this moment, so the header must be built after the WQE's slot has
// been claimed: claiming slot 0 flips it.
u64 rovix_cqp_build_header(rovix_sc_cqp* cqp, u8 opcode, u64 bits) {
    const u64 opcode_field = ROVIX_CQP_WQE_OPCODE_MASK << ROVIX_CQP_WQE_OPCODE_SHIFT;
    const u64 valid = 1ull << ROVIX_CQP_WQE_VALID_SHIFT;
    return (bits & ~(opcode_field | valid)) |
           ((u64)(opcode & ROVIX_CQP_WQE_OPCODE_MASK) << ROVIX_CQP_WQE_OPCODE_SHIFT) |
           ((u64)(cqp->polarity & 1) << ROVIX_CQP_WQE_VALID_SHIFT);
}

BOOLEAN rovix_cqp_ring_full(rovix_sc_cqp* cqp) {
    const rovix_ring& ring = cqp->sq_ring;
    // A ring that was not set up counts as full, which also keeps the modulo below from dividing
    // by zero.
    if (ring.size == 0) {
        return TRUE;
    }
    // One slot stays unused, so that equal head and tail can mean an empty ring. With size 4, head
    // 1 and tail 2 the distance is (1 + 4 - 2) % 4 = 3, which is full with three WQEs outstanding.
    return (ring.head + ring.size - ring.tail) % ring.size == ring.size - 1;
}

// Fills the record and links it to the device without touching a register; the engine learns of
// the ring in rovix_sc_cqp_create. The SD buffer field is left as it is, so a fresh record has to
// come in zero-filled, or the create would take a stray address there for a buffer it already
// owns.
rovix_status_code rovix_sc_cqp_init(rovix_sc_cqp* cqp, rovix_cqp_init_info* info) {
    if (cqp == NULL || info == NULL || !rovix_dev_valid(info->dev)) {
        return ROVIX_ERR_BAD_PTR;
    }
    // The power of two matters because the engine is given the size as a logarithm, which could
    // not express another size exactly.
    if (info->sq_size > ROVIX_CQP_SQ_SIZE_MAX || info->sq_size < ROVIX_CQP_SQ_SIZE_MIN ||
        !IsPowerOfTwo(info->sq_size)) {
        return ROVIX_ERR_INVALID_SIZE;
    }
    cqp->hw_sq_size = rovix_get_encoded_wqe_size(info->sq_size, TRUE);
    cqp->signature = ROVIX_SIGNATURE_QP;
    cqp->size = sizeof(*cqp);
    cqp->sq_pa = info->sq_pa;
    cqp->host_ctx_pa = info->host_ctx_pa;
    cqp->dev = info->dev;
    cqp->sq_base = info->sq;
    cqp->host_ctx = info->host_ctx;
    cqp->scratch_array = info->scratch_array;
    cqp->sq_size = info->sq_size;
    cqp->struct_ver = info->struct_ver;
    cqp->hmc_profile = info->hmc_profile;
    cqp->vf_count = info->vf_count;
    // Claiming slot 0 flips this, so the WQEs of the first pass carry a valid bit of 1 and stand
    // out from a zero-filled ring.
    cqp->polarity = 0;
    // The SD updates find their CQP through this link, and the CCQ side accepts a completion only
    // if it names this same record.
    info->dev->cqp = cqp;
    cqp->sq_ring.head = 0;
    cqp->sq_ring.tail = 0;
    cqp->sq_ring.size = cqp->sq_size;
    rovix_debug_print(cqp->dev, ROVIX_DEBUG_CQP,
                      "%s: sq_size[%04d] hw_sq_size[%04d] sq_base[%p] sq_pa[%llxh] cqp[%p] polarity[x%04X]\n",
                      "rovix_sc_cqp_init", (int)cqp->sq_size, (int)cqp->hw_sq_size, cqp->sq_base,
                      (unsigned long long)cqp->sq_pa, static_cast<void*>(cqp), (unsigned)cqp->polarity);
    return ROVIX_SUCCESS;
}

// Starts the engine's side of the CQP: writes the host context, hands its physical address to the
// registers and waits for the status register to leave zero. It needs a record filled by
// rovix_sc_cqp_init. The two error outputs are optional and are written only when that wait runs
// out.
rovix_status_code rovix_sc_cqp_create(rovix_sc_cqp* cqp, u16 flag, u16* maj_err, u16* min_err) {
    if (!CqpValid(cqp) || cqp->host_ctx == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_sc_dev* dev = cqp->dev;
    // A CQP made again without a destroy keeps the SD buffer it has: a new one would lose the old.
    if (cqp->sdbuf.va == NULL) {
        // This buffer takes the SD entries that do not fit into an UPDATE_PE_SDS WQE.
        const rovix_status_code allocated =
            rovix_allocate_dma_mem(dev->hw, &cqp->sdbuf, ROVIX_CQP_SDBUF_SIZE, ROVIX_CQP_SDBUF_ALIGNMENT);
        if (allocated != ROVIX_SUCCESS) {
            return allocated;
        }
    }
    const u64 q0 = (u64)(flag & 1) << ROVIX_CQP_CTX_FLAG_SHIFT |
                   ((u64)cqp->hw_sq_size & ROVIX_CQP_CTX_HW_SQ_SIZE_MASK) << ROVIX_CQP_CTX_HW_SQ_SIZE_SHIFT |
                   ((u64)cqp->struct_ver & ROVIX_CQP_CTX_STRUCT_VER_MASK) << ROVIX_CQP_CTX_STRUCT_VER_SHIFT;
    const u64 q2 = ((u64)cqp->hmc_profile & ROVIX_CQP_CTX_HMC_PROFILE_MASK) |
                   ((u64)cqp->vf_count & ROVIX_CQP_CTX_VF_COUNT_MASK) << ROVIX_CQP_CTX_VF_COUNT_SHIFT;
    // The fourth qword is the address of this record. rovix_sc_ccq_get_cqe_info compares it with
    // the record word of a completion, so the record must not move while the CQP is in use.
    const u64 context[ROVIX_CQP_HOST_CTX_SIZE / 8] = {q0, cqp->sq_pa, q2, rovix_address_of(cqp), 0, 0, 0, 0};
    for (u32 i = 0; i < ROVIX_CQP_HOST_CTX_SIZE / 8; ++i) {
        rovix_set_64bit_val(cqp->host_ctx, i * 8, context[i]);
    }
    rovix_debug_buf(dev, ROVIX_DEBUG_CQP, "CQP_HOST_CTX", cqp->host_ctx, ROVIX_CQP_HOST_CTX_SIZE);

    // The context is complete in memory before its address goes out, since the engine may fetch it
    // once it has the address.
    rovix_wr_reg(dev->hw, CqpRegister(cqp, ROVIX_PF_CQP_HOST_CTX_HIGH, ROVIX_VF_CQP_HOST_CTX_HIGH),
                 (u32)(cqp->host_ctx_pa >> 32));
    rovix_wr_reg(dev->hw, CqpRegister(cqp, ROVIX_PF_CQP_HOST_CTX_LOW, ROVIX_VF_CQP_HOST_CTX_LOW),
                 (u32)cqp->host_ctx_pa);
    if (!PollStatus(cqp, TRUE)) {
        (void)rovix_free_dma_mem(dev->hw, &cqp->sdbuf);
        // One register holds both codes, the major one above the minor one. It is read before the
        // context address is cleared below.
        const u32 codes =
            rovix_rd_reg(dev->hw, CqpRegister(cqp, ROVIX_PF_CQP_ERROR_CODES, ROVIX_VF_CQP_ERROR_CODES));
        if (maj_err != NULL) {
            *maj_err = (u16)(codes >> ROVIX_CQP_MAJOR_ERR_SHIFT);
        }
        if (min_err != NULL) {
            *min_err = (u16)(codes & ROVIX_CQP_MINOR_ERR_MASK);
        }
        // The engine is left no address of a context its caller is about to free.
        rovix_wr_reg(dev->hw, CqpRegister(cqp, ROVIX_PF_CQP_HOST_CTX_HIGH, ROVIX_VF_CQP_HOST_CTX_HIGH), 0);
        rovix_wr_reg(dev->hw, CqpRegister(cqp, ROVIX_PF_CQP_HOST_CTX_LOW, ROVIX_VF_CQP_HOST_CTX_LOW), 0);
        return ROVIX_ERR_TIMEOUT;
    }
    // The variant that watches the tail register is chosen because it needs no CCQ, which may not
    // exist yet when the first SDs are set up.
    cqp->process_cqp_sds = rovix_update_pe_sds_and_wait;
    return ROVIX_SUCCESS;
}

// The doorbell takes the head, the index after the last claimed slot. One ring therefore covers
// the WQEs claimed since the last one, and each of them must have its header by then.
rovix_status_code rovix_sc_cqp_post_sq(rovix_sc_cqp* cqp) {
    if (!CqpValid(cqp)) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_wr_reg(cqp->dev->hw, CqpRegister(cqp, ROVIX_PF_CQP_DOORBELL, ROVIX_VF_CQP_DOORBELL),
                 cqp->sq_ring.head);
    rovix_debug_print(cqp->dev, ROVIX_DEBUG_CQP, "%s: HEAD_TAIL[%04d,%04d,%04d]\n", "rovix_sc_cqp_post_sq",
                      (int)cqp->sq_ring.head, (int)cqp->sq_ring.tail, (int)cqp->sq_ring.size);
    return ROVIX_SUCCESS;
}

// Claims the next slot and returns it zeroed, or NULL when the ring is full or the record
// unusable. The head moves at once and there is no way to give a slot back, so callers check their
// arguments before they call. The ring state is changed without a lock here, so users of one CQP
// must take turns.
u64* rovix_sc_cqp_get_next_send_wqe(rovix_sc_cqp* cqp, u64 scratch) {
    if (!CqpValid(cqp) || cqp->scratch_array == NULL) {
        return NULL;
    }
    if (rovix_cqp_ring_full(cqp)) {
        rovix_debug_print(cqp->dev, ROVIX_DEBUG_CQP, "%s: ring is full head %x tail %x size %x\n",
                          "rovix_sc_cqp_get_next_send_wqe", cqp->sq_ring.head, cqp->sq_ring.tail,
                          cqp->sq_ring.size);
        return NULL;
    }
    const u32 index = cqp->sq_ring.head;
    cqp->sq_ring.head = (index + 1) % cqp->sq_ring.size;
    // The valid bit's meaning swaps with each pass: in a ring of 4, slots 0 to 3 go out with 1 on
    // the first pass and with 0 on the second, which tells new WQEs from old ones.
    if (index == 0) {
        cqp->polarity = !cqp->polarity;
    }
    // Kept under the slot's index, by which the completion side finds it and hands it back to the
    // caller.
    cqp->scratch_array[index] = scratch;
    u8* wqe = WqeAt(cqp, index);
    // The slot may still hold a WQE of the previous pass, and the builders write just the words
    // they need, so leftovers would become part of the new request.
    for (u32 i = 0; i < ROVIX_CQP_WQE_QWORDS; ++i) {
        rovix_set_64bit_val(wqe, i * 8, 0);
    }
    return reinterpret_cast<u64*>(wqe);
}

// Builds a whole WQE from an array of ROVIX_CQP_WQE_QWORDS qwords, where the entry at the header's
// place is ignored in favour of `opcode` and `bits`. ROVIX_ERR_RING_FULL stands for every NULL
// slot, so an unusable CQP record reports it as well.
rovix_status_code rovix_cqp_issue(rovix_sc_cqp* cqp, u64 scratch, u8 opcode, const u64* qwords, u64 bits,
                                  const char* label, u8 post) {
    u64* wqe = rovix_sc_cqp_get_next_send_wqe(cqp, scratch);
    if (wqe == NULL) {
        return ROVIX_ERR_RING_FULL;
    }
    for (u32 i = 0; i < ROVIX_CQP_WQE_QWORDS; ++i) {
        if (i * 8 != ROVIX_CQP_WQE_HEADER_OFFSET && qwords[i] != 0) {
            rovix_set_64bit_val(wqe, i * 8, qwords[i]);
        }
    }
    // The header goes in after the other qwords because it carries the valid bit that marks the
    // WQE as new.
    rovix_set_wqe_header(wqe, rovix_cqp_build_header(cqp, opcode, bits));
    rovix_debug_buf(cqp->dev, ROVIX_DEBUG_CQP, label, wqe, ROVIX_CQP_WQE_SIZE);
    // With `post` zero the WQE stays claimed but unannounced, and the next doorbell write covers
    // it.
    return post ? rovix_sc_cqp_post_sq(cqp) : ROVIX_SUCCESS;
}

rovix_status_code rovix_sc_cqp_destroy(rovix_sc_cqp* cqp) {
    if (!CqpValid(cqp)) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_sc_dev* dev = cqp->dev;
    // The reverse of the create: a zero context address asks the engine to let go of the CQP, and
    // the status register falling to zero confirms it.
    rovix_wr_reg(dev->hw, CqpRegister(cqp, ROVIX_PF_CQP_HOST_CTX_HIGH, ROVIX_VF_CQP_HOST_CTX_HIGH), 0);
    rovix_wr_reg(dev->hw, CqpRegister(cqp, ROVIX_PF_CQP_HOST_CTX_LOW, ROVIX_VF_CQP_HOST_CTX_LOW), 0);
    const BOOLEAN stopped = PollStatus(cqp, FALSE);
    (void)rovix_free_dma_mem(dev->hw, &cqp->sdbuf);
    return stopped ? ROVIX_SUCCESS : ROVIX_ERR_TIMEOUT;
}

// Tail and error come from a single read, so they belong to the same moment. The record is not
// checked here; callers do that first.
u32 rovix_get_cqp_reg_info(rovix_sc_cqp* cqp, u32* value, u32* tail, u32* error) {
    const u32 reg = rovix_rd_reg(cqp->dev->hw, CqpRegister(cqp, ROVIX_PF_CQP_TAIL, ROVIX_VF_CQP_TAIL));
    *value = reg;
    *tail = reg & ROVIX_CQP_TAIL_INDEX_MASK;
    *error = (reg & ROVIX_CQP_TAIL_ERROR) != 0 ? 1 : 0;
    return *error;
}

// Waits for one WQE without a CCQ. `start_tail` must have been read before the doorbell was rung;
// read later, it could already include the completion, and the wait would run out.
rovix_status_code rovix_cqp_poll_registers(rovix_sc_cqp* cqp, u32 start_tail, u32 count) {
    if (!CqpValid(cqp)) {
        return ROVIX_ERR_BAD_PTR;
    }
    for (u32 round = 0; round < count; ++round) {
        u32 value = 0, tail = 0, error = 0;
        if (rovix_get_cqp_reg_info(cqp, &value, &tail, &error) != 0) {
            (void)rovix_rd_reg(cqp->dev->hw,
                               CqpRegister(cqp, ROVIX_PF_CQP_ERROR_CODES, ROVIX_VF_CQP_ERROR_CODES));
            return ROVIX_ERR_CQP_COMPL_ERROR;
        }
        // Any change counts, not just a larger value, because the index wraps: in a ring of 4 the
        // tail goes from 3 to 0. The software tail moves by one slot, so this suits one
        // outstanding WQE at a time.
        if (tail != start_tail) {
            cqp->sq_ring.tail = (cqp->sq_ring.tail + 1) % cqp->sq_ring.size;
            return ROVIX_SUCCESS;
        }
        HwaDelayMicroseconds(ROVIX_CQP_POLL_DELAY_US);
    }
    return ROVIX_ERR_TIMEOUT;
}

// Waits for a completion of `opcode` by taking entries off the CCQ. Entries of other operations
// met on the way are consumed and dropped, so nobody else may be waiting for one of them
// meanwhile.
rovix_status_code rovix_sc_poll_for_cqp_op_done(rovix_sc_cqp* cqp, u8 opcode, rovix_ccq_cqe_info* info) {
    if (!CqpValid(cqp)) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_ccq_cqe_info completion = {};
    rovix_status_code result = ROVIX_SUCCESS;
    for (u32 round = 0;; ++round) {
        // The round count goes up on empty polls and on foreign completions alike, so a stream of
        // the latter cannot keep the loop going forever.
        if (round > ROVIX_CQP_COMPL_WAIT_ROUNDS) {
            result = ROVIX_ERR_TIMEOUT;
            break;
        }
        // The device's CCQ is looked up each round: the wait may start before it exists.
        if (rovix_sc_ccq_get_cqe_info(cqp->dev->ccq, &completion) != ROVIX_SUCCESS) {
            HwaDelayMicroseconds(ROVIX_CQP_POLL_DELAY_US);
            continue;
        }
        // Tested before the opcode: a failed completion ends the wait whichever operation it
        // belongs to, and the copied record's op_code tells which one it was.
        if (completion.error) {
            result = ROVIX_ERR_CQP_COMPL_ERROR;
            break;
        }
        if (completion.op_code != opcode) {
            rovix_debug_print(cqp->dev, ROVIX_DEBUG_CQP,
                              "%s: opcode mismatch for my op code 0x%x, returned opcode %x\n",
                              "rovix_sc_poll_for_cqp_op_done", opcode, completion.op_code);
            continue;
        }
        break;
    }
    // A failed operation still hands its error codes to the caller; after a timeout `info` is left
    // untouched.
    if (result != ROVIX_ERR_TIMEOUT && info != NULL) {
        HwaMemoryCopy(info, &completion, sizeof(completion));
    }
    return result;
}

// Takes one completion off the CCQ and ties it to its WQE: the index in the entry leads to the
// scratch value and the opcode. It then advances the CCQ and frees one slot of the CQP's ring, so
// a completion must be taken through here just once and not also be counted by
// rovix_cqp_poll_registers.
rovix_status_code rovix_sc_ccq_get_cqe_info(rovix_sc_cq* ccq, rovix_ccq_cqe_info* info) {
    if (ccq == NULL || info == NULL || ccq->cq_uk.signature != ROVIX_SIGNATURE_CQ ||
        ccq->cq_uk.cq_base == NULL || ccq->cq_uk.shadow_area == NULL || ccq->cq_uk.cq_ring.size == 0 ||
        !rovix_dev_valid(ccq->dev)) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_cq_uk& cq = ccq->cq_uk;
    // The stride must match the layout the ring was created with, or the head would point into the
    // middle of an entry.
    const u32 entry_size = cq.avoid_mem_cflct ? ROVIX_CCQ_CQE_DOUBLE_SIZE : ROVIX_CCQ_CQE_SIZE;
    u8* cqe = static_cast<u8*>(cq.cq_base) + (u64)cq.cq_ring.head * entry_size;
    u64 header = 0;
    rovix_get_64bit_val(cqe, ROVIX_CQE_HEADER_OFFSET, &header);
    // An entry is new when its valid bit equals the CQ's polarity. The polarity flips at each wrap
    // of the head, so entries left from the previous pass read as old without being cleared.
    if ((u8)(header >> ROVIX_CQE_VALID_SHIFT) != (cq.polarity & 1)) {
        return ROVIX_ERR_QUEUE_EMPTY;
    }

    // The record address and the WQE index are the device's words: only the CQP this device knows is
    // taken, and only an index inside its ring, before anything is read through them.
    u64 record = 0;
    rovix_get_64bit_val(cqe, ROVIX_CQE_RECORD_OFFSET, &record);
    rovix_sc_cqp* cqp = ccq->dev->cqp;
    if (cqp == NULL || record != rovix_address_of(cqp) || !CqpValid(cqp) || cqp->scratch_array == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    const u32 wqe_index = (u32)((header >> ROVIX_CQE_WQE_INDEX_SHIFT) & ROVIX_CQE_WQE_INDEX_MASK);
    if (wqe_index >= cqp->sq_ring.size) {
        return ROVIX_ERR_BAD_PTR;
    }

    info->error = (u8)((header >> ROVIX_CQE_ERROR_SHIFT) & 1);
    info->min_err_code = (u16)(header & ROVIX_CQE_MINOR_ERR_MASK);
    info->maj_err_code =
        info->error ? (u16)((header >> ROVIX_CQE_MAJOR_ERR_SHIFT) & ROVIX_CQE_MAJOR_ERR_MASK) : 0;
    info->scratch = cqp->scratch_array[wqe_index];
    u64 result = 0;
    rovix_get_64bit_val(cqe, ROVIX_CQE_RESULT_OFFSET, &result);
    info->op_ret_val = (u32)result;
    u64 wqe_header = 0;
    // The opcode is read back from the WQE itself. That works because the slot is released further
    // down, after this read; released earlier, it could be claimed and zeroed for a new request.
    rovix_get_64bit_val(WqeAt(cqp, wqe_index), ROVIX_CQP_WQE_HEADER_OFFSET, &wqe_header);
    info->op_code = (u8)((wqe_header >> ROVIX_CQP_WQE_OPCODE_SHIFT) & ROVIX_CQP_WQE_OPCODE_MASK);
    info->cqp = cqp;

    rovix_status_code status = ROVIX_SUCCESS;
    rovix_ring& ring = cq.cq_ring;
    if ((ring.head + ring.size - ring.tail) % ring.size == ring.size - 1) {
        status = ROVIX_ERR_RING_FULL;
    } else {
        ring.head = (ring.head + 1) % ring.size;
        if (ring.head == 0) {
            cq.polarity = !cq.polarity;
        }
    }
    ring.tail = (ring.tail + 1) % ring.size;
    // Publishes the new head to the device through the shadow area, so it can tell which entries
    // have been consumed.
    rovix_set_64bit_val(cq.shadow_area, ROVIX_CQ_SHADOW_HEAD_OFFSET, ring.head);
    // Makes room for one more WQE: in a ring of 4 with head 3 and tail 0 the distance drops from
    // 3, which is full, to 2.
    cqp->sq_ring.tail = (cqp->sq_ring.tail + 1) % cqp->sq_ring.size;
    return status;
}

void rovix_sc_ccq_arm(rovix_sc_cq* ccq) {
    if (ccq == NULL || ccq->cq_uk.signature != ROVIX_SIGNATURE_CQ || ccq->cq_uk.shadow_area == NULL ||
        !rovix_dev_valid(ccq->dev)) {
        return;
    }
    u64 word = 0;
    rovix_get_64bit_val(ccq->cq_uk.shadow_area, ROVIX_CQ_SHADOW_ARM_OFFSET, &word);
    // The sequence number goes up by one per arming and wraps to zero within its field, so that
    // the carry cannot spill into neighbouring bits.
    const u64 sequence =
        (((word >> ROVIX_CQ_ARM_SEQ_SHIFT) & ROVIX_CQ_ARM_SEQ_MASK) + 1) & ROVIX_CQ_ARM_SEQ_MASK;
    // The CQ select and solicited bits survive; the rest of the word is rebuilt from the new
    // sequence number and the arm bit.
    word = (word & (ROVIX_CQ_ARM_CQ_SELECT_MASK | ROVIX_CQ_ARM_SOLICITED)) |
           sequence << ROVIX_CQ_ARM_SEQ_SHIFT | ROVIX_CQ_ARM_BIT;
    rovix_set_64bit_val(ccq->cq_uk.shadow_area, ROVIX_CQ_SHADOW_ARM_OFFSET, word);
    // The shadow word is written before the register, so the request is already in memory when the
    // engine is told of this CQ.
    rovix_wr_reg(ccq->dev->hw, rovix_cqp_register(ccq->dev, ROVIX_PF_CCQ_ARM, ROVIX_VF_CCQ_ARM),
                 ccq->cq_uk.cq_id);
}

// Builds the WQE without ringing the doorbell; the three functions after it differ in how they
// post it and wait. With three entries inline, a count of 5 gives `extra` 2: entries 3 and 4 go to
// bytes 0 and 16 of the SD buffer, and the header carries the 2.
rovix_status_code rovix_update_pe_sds(rovix_sc_cqp* cqp, rovix_update_sds_info* info, u64 scratch) {
    if (!CqpValid(cqp) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    if (info->cnt == 0 || info->cnt > ROVIX_MAX_SD_ENTRIES) {
        return ROVIX_ERR_INVALID_SIZE;
    }
    const u32 extra = info->cnt > ROVIX_SDS_INLINE_ENTRIES ? info->cnt - ROVIX_SDS_INLINE_ENTRIES : 0;
    // Checked before a slot is claimed, since a claimed slot cannot be returned.
    if (extra != 0 && cqp->sdbuf.va == NULL) {
        return ROVIX_ERR_BAD_PTR; // the overflow area comes with the CQP's create
    }
    u64* wqe = rovix_sc_cqp_get_next_send_wqe(cqp, scratch);
    if (wqe == NULL) {
        return ROVIX_ERR_RING_FULL;
    }
    const rovix_update_sd_entry* entry = info->entry;
    rovix_set_64bit_val(wqe, kSdsEntry0Cmd, entry[0].cmd & kSdsCmdLow);
    rovix_set_64bit_val(wqe, kSdsEntry0Data, entry[0].data);
    if (info->cnt > 1) {
        // The valid flag tells the engine that this optional entry is filled. Entry 0 goes without
        // it, as the count is at least 1.
        rovix_set_64bit_val(wqe, kSdsEntry1Cmd, (entry[1].cmd & kSdsCmdLow) | kInlineSdCmdValid);
        rovix_set_64bit_val(wqe, kSdsEntry1Data, entry[1].data);
    }
    if (info->cnt > 2) {
        rovix_set_64bit_val(wqe, kSdsEntry2Cmd, entry[2].cmd | kInlineSdCmdValid);
        rovix_set_64bit_val(wqe, kSdsEntry2Data, entry[2].data);
    }
    u64 q2 = (u64)info->hmc_fn_id & kSdsFnIdMask;
    if (extra != 0) {
        // There is one SD buffer per CQP and it is filled from its start each time, so an update
        // with extra entries may be built only after the previous such update has completed.
        for (u32 i = 0; i < extra; ++i) {
            const rovix_update_sd_entry& e = entry[ROVIX_SDS_INLINE_ENTRIES + i];
            rovix_set_64bit_val(cqp->sdbuf.va, i * kSdsEntryBytes, e.cmd);
            rovix_set_64bit_val(cqp->sdbuf.va, i * kSdsEntryBytes + 8, e.data);
        }
        // The function id sits in the low six bits of the same qword, so the buffer's address must
        // have those bits clear; its alignment has to stay at 64 bytes or more.
        q2 |= cqp->sdbuf.pa;
    }
    rovix_set_64bit_val(wqe, kSdsBuffer, q2);
    rovix_set_wqe_header(wqe,
                         rovix_cqp_build_header(cqp, ROVIX_CQP_OP_UPDATE_PE_SDS, extra & kSdsExtraCountMask));
    rovix_debug_buf(cqp->dev, ROVIX_DEBUG_CQP, "UPDATE_PE_SDS WQE", wqe, ROVIX_CQP_WQE_SIZE);
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_update_pe_sds_and_wait(rovix_sc_dev* dev, rovix_update_sds_info* info) {
    if (!rovix_dev_valid(dev) || !CqpValid(dev->cqp)) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_sc_cqp* cqp = dev->cqp;
    const rovix_status_code built = rovix_update_pe_sds(cqp, info, 0);
    if (built != ROVIX_SUCCESS) {
        return built;
    }
    u32 value = 0, tail = 0, error = 0;
    // The tail is sampled before the doorbell, so that a quick completion still shows up as a
    // change against it.
    if (rovix_get_cqp_reg_info(cqp, &value, &tail, &error) != 0) {
        return ROVIX_ERR_CQP_COMPL_ERROR;
    }
    (void)rovix_sc_cqp_post_sq(cqp);
    return rovix_cqp_poll_registers(cqp, tail, ROVIX_CQP_COMPL_WAIT_ROUNDS);
}

rovix_status_code rovix_update_pe_sds_skip(rovix_sc_dev* dev, rovix_update_sds_info* info) {
    // The wait by tail is skipped, not the update: with the CCQ there the engine reports the completion
    // (and any error, which the tail register may not show) in it, and an SD it never took is no success.
    if (!rovix_dev_valid(dev) || !CqpValid(dev->cqp) || dev->ccq == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_sc_cqp* cqp = dev->cqp;
    const rovix_status_code built = rovix_update_pe_sds(cqp, info, 0);
    if (built != ROVIX_SUCCESS) {
        return built;
    }
    (void)rovix_sc_cqp_post_sq(cqp);
    // The status alone matters here, so no completion record is asked for.
    return rovix_sc_poll_for_cqp_op_done(cqp, ROVIX_CQP_OP_UPDATE_PE_SDS, NULL);
}

// Success means posted, not done: the completion is left on the CCQ for the caller, who recognises
// it by `scratch`.
rovix_status_code rovix_update_pe_sds_post(rovix_sc_dev* dev, rovix_update_sds_info* info, u64 scratch) {
    if (!rovix_dev_valid(dev) || !CqpValid(dev->cqp)) {
        return ROVIX_ERR_BAD_PTR;
    }
    const rovix_status_code built = rovix_update_pe_sds(dev->cqp, info, scratch);
    if (built != ROVIX_SUCCESS) {
        return built;
    }
    return rovix_sc_cqp_post_sq(dev->cqp);
}

// The initialisers are positional, so their order must follow the member order of rovix_cqp_ops;
// entries with the same signature could be swapped without a compile error.
const rovix_cqp_ops rovix_cqp_ops_table = {
    rovix_sc_cqp_init,    rovix_sc_cqp_create,           rovix_sc_cqp_post_sq, rovix_sc_cqp_get_next_send_wqe,
    rovix_sc_cqp_destroy, rovix_sc_poll_for_cqp_op_done,
};
