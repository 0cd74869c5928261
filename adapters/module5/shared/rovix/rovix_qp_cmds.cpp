// QP and memory-registration commands (rovix_qp_cmds.h).
#include "rovix_qp_cmds.h"

#include "rovix_cqp.h"
#include "rovix_cqp_cmds.h"
#include "rovix_ctrl.h"
#include "rovix_osdep.h"
#include "rovix_uk.h"

namespace {

// Byte offsets of a WQE's first three quadwords. The header, which carries the valid bit, is
// written separately at ROVIX_WQE_HEADER_OFFSET.
constexpr u32 kQ0 = 0, kQ1 = 8, kQ2 = 16;
constexpr u64 kPageOffsetMask = 0xFFFull;
constexpr u64 kRtrValue = 0xABCD00000000ull;
constexpr u64 kRtrHeader = 0x1234;
constexpr u8 kTerminateState = 5;

// Any non-zero value becomes exactly one set bit, so a caller's 4 cannot spill into a neighbouring
// flag: Flag(4, 42) is 1 << 42. The widening to u64 is needed because most positions lie above bit
// 31.
u64 Flag(u8 value, u32 bit) {
    return (u64)(value != 0) << bit;
}
// The mask is applied before the shift, so callers pass it unshifted, and a value too wide is cut
// silently instead of damaging the next field: Field(0x12, 0xF, 48) gives 2 << 48.
u64 Field(u64 value, u64 mask, u32 shift) {
    return (value & mask) << shift;
}
BOOLEAN DeviceWithCqp(const rovix_sc_dev* dev) {
    return rovix_dev_valid(dev) && dev->cqp != NULL;
}
// The signature is tested before qp->dev is followed, so a record without it is refused before its
// device pointer is used.
BOOLEAN QpValid(const rovix_sc_qp* qp) {
    return qp != NULL && qp->qp_uk.signature == ROVIX_SIGNATURE_QP && DeviceWithCqp(qp->dev);
}

u64 QpId(const rovix_sc_qp* qp) {
    return qp->qp_uk.qp_id & ROVIX_CQPSQ_QP_ID_MASK;
}
u64 QpType(const rovix_sc_qp* qp) {
    return Field(qp->qp_type, 0x3, 48);
}
// The first argument lands in the upper half: Pair(1, 2) is 0x100000002.
u64 Pair(u32 high, u32 low) {
    return (u64)high << 32 | low;
}
// Index 0x1234 with key 0x56 gives 0x123456. The result stays within 32 bits, which leaves the
// upper half free for callers to OR in more fields.
u64 StagQword(u32 index, u8 key) {
    return Field(index, ROVIX_STAG_INDEX_MASK, ROVIX_STAG_INDEX_SHIFT) | (key & ROVIX_STAG_KEY_MASK);
}
// The length keeps 46 bits and the PD 15; higher bits are dropped without an error, so callers
// must stay within those ranges.
u64 LengthPd(u64 length, u16 pd) {
    return (length & ROVIX_MR_LENGTH_MASK) | Field(pd, ROVIX_MR_PD_MASK, ROVIX_MR_PD_SHIFT);
}
// The flag bit is derived from the rights, so the two cannot disagree. Rights 0x5 include access
// bit 2, so the result is 0x5 << 48 with bit 53 also set.
u64 AccessBits(u16 rights) {
    return Field(rights, ROVIX_MR_ACCESS_MASK, ROVIX_MR_ACCESS_SHIFT) |
           Flag((rights & ROVIX_MR_ACCESS_WINDOW_BITS) != 0, ROVIX_MR_ACCESS_FLAG_BIT);
}

// The first send WQE: the ring's quantum 0, which the first pass skips.
void WriteFirstSendWqe(rovix_sc_qp* qp, u64 q0, u64 q1, u64 header) {
    // Every caller writes this same slot, so a second LSMM or RTR on a QP overwrites the first.
    // Neither the ring position nor the doorbell is touched here.
    void* wqe = qp->qp_uk.sq_base;
    rovix_set_64bit_val(wqe, kQ0, q0);
    rovix_set_64bit_val(wqe, kQ1, q1);
    rovix_set_64bit_val(wqe, kQ2, 0);
    // The header goes last because its valid bit marks the entry as ready; the other three
    // quadwords must already be in place.
    rovix_set_64bit_val(wqe, ROVIX_WQE_HEADER_OFFSET,
                        header | Flag(qp->qp_uk.swqe_polarity, ROVIX_WQE_VALID_BIT));
}

} // namespace

// ---- QP ----

rovix_status_code rovix_sc_qp_init(rovix_sc_qp* qp, rovix_qp_init_info* info) {
    // Init only fills the record and sets up the queue layer; it issues no command. The values
    // stored here are what setctx and the QP commands later pack.
    if (qp == NULL || info == NULL || info->pd == NULL || info->qp_uk_init_info == NULL ||
        info->pd->dev == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    rovix_sc_dev* dev = info->pd->dev;
    qp->dev = dev;
    qp->pd = info->pd;
    qp->q2_buf = info->q2;
    qp->hw_host_ctx = info->host_ctx;
    qp->sq_pa = info->sq_pa;
    qp->rq_pa = info->rq_pa;
    qp->hw_host_ctx_pa = info->host_ctx_pa;
    qp->q2_pa = info->q2_pa;
    qp->shadow_area_pa = info->shadow_area_pa;
    // Without a mapped register base the doorbell pointer is NULL and init still goes on to the
    // queue layer's setup. The pointer is written into the caller's qp_uk_init_info, so that
    // structure must be writable.
    u8* base = dev->hw != NULL ? dev->hw->hw_addr : NULL;
    info->qp_uk_init_info->wqe_alloc_reg =
        base != NULL ? reinterpret_cast<u32*>(
                           base + (dev->is_pf ? ROVIX_PF_QP_WQE_DOORBELL : ROVIX_VF_QP_WQE_DOORBELL))
                     : NULL;
    // This has to come before the size calculations, which read the ring size, receive fragment
    // count and RQ size from qp_uk.
    rovix_status_code result = rovix_qp_setup(&qp->qp_uk, info->qp_uk_init_info);
    if (result != ROVIX_SUCCESS) {
        return result;
    }
    // From here on a failure also takes back the queue layer's record of the QP: its owner frees a QP
    // whose init failed, and no completion may name it then.
    qp->virtual_map = info->virtual_map;
    // With a virtual map, sq_pa and rq_pa are PBLE indices instead of addresses, so each must be
    // below the device's PBLE count. A count of zero refuses every such QP.
    if (qp->virtual_map) {
        const u32 count = rovix_pble_count(dev);
        if (qp->sq_pa >= count || qp->rq_pa >= count) {
            rovix_known_qp_remove(&qp->qp_uk);
            return ROVIX_ERR_INVALID_PBLE_INDEX;
        }
    }
    // Type 0 selects the iWARP default. Only the low two bits of the type reach the commands,
    // through QpType.
    qp->qp_type = info->type != 0 ? info->type : ROVIX_QP_TYPE_IWARP;
    qp->hw_sq_size = (u8)rovix_get_encoded_wqe_size(qp->qp_uk.sq_ring.size, FALSE);
    rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: hw_sq_size[%04d] sq_ring.size[%04d]\n", "rovix_sc_qp_init",
                      (int)qp->hw_sq_size, (int)qp->qp_uk.sq_ring.size);
    u32 wqe_size = 0;
    result = rovix_recv_wqe_size(qp->qp_uk.max_rq_frag_cnt, &wqe_size);
    if (result != ROVIX_SUCCESS) {
        rovix_known_qp_remove(&qp->qp_uk);
        return result;
    }
    // The encoder is given the receive ring's size in quanta, not in WQEs: a WQE of two quanta and
    // an rq_size of 64 make 128.
    qp->hw_rq_size =
        (u8)rovix_get_encoded_wqe_size(wqe_size / ROVIX_WQE_BYTES_PER_QUANTUM * qp->qp_uk.rq_size, FALSE);
    rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: hw_rq_size[%04d] qp_uk.rq_size[%04d] wqe_size[%04d]\n",
                      "rovix_sc_qp_init", (int)qp->hw_rq_size, (int)qp->qp_uk.rq_size, (int)wqe_size);
    // These bytes and flags are only kept here; setctx places them in quadwords 22 and 0 of the
    // context.
    qp->ctx_byte[0] = info->ctx_byte[0];
    qp->ctx_byte[1] = info->ctx_byte[1];
    for (u32 i = 0; i < 4; ++i) {
        qp->ctx_flag[i] = info->ctx_flag[i];
    }
    // Copied once from the device, so a later change there does not reach a QP that is already
    // initialised.
    qp->qs_handle = dev->qs_handle;
    qp->exception_queue = dev->exception_queue;
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_sc_qp_setctx(rovix_sc_qp* qp, u64* qp_ctx, rovix_qp_host_ctx_info* info) {
    // The image is built in a zeroed local array, so fields from several sources can be ORed
    // together and nothing from an earlier image survives. qp_ctx must have room for
    // ROVIX_QP_HOST_CTX_SIZE bytes. No command is issued here.
    if (qp == NULL || qp_ctx == NULL || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    u64 q[ROVIX_QP_HOST_CTX_QWORDS] = {};
    // An offload part counts as present only if its valid flag is set and its pointer is not NULL;
    // otherwise its fields stay zero.
    const rovix_tcp_offload_info* t = info->tcp_info_valid ? info->tcp_info : NULL;
    const rovix_iwarp_offload_info* w = info->iwarp_info_valid ? info->iwarp_info : NULL;

    // The ctx_flag entries do not follow bit order: entries 0, 1, 2 and 3 go to bits 31, 30, 28
    // and 29.
    q[0] = Field(qp->qp_uk.rq_wqe_size, 0x3, 8) | Flag(qp->ctx_flag[2], 28) | Flag(qp->ctx_flag[3], 29) |
           Flag(qp->ctx_flag[1], 30) | Flag(qp->ctx_flag[0], 31) | Field(info->ctx_value, 0x3FF, 32) |
           Flag(info->ctx_flag, 47);
    q[1] = qp->sq_pa;
    q[2] = qp->rq_pa;
    q[3] = Field(qp->hw_rq_size, 0xF, 8) | Field(qp->hw_sq_size, 0xF, 12);
    q[17] = Field(info->send_cq_num, 0x1FFFF, 0) | Field(info->rcv_cq_num, 0x1FFFF, 32);
    q[21] = info->qp_compl_ctx;
    q[22] = qp->ctx_byte[0] | (u64)qp->ctx_byte[1] << 8 | Field(qp->qs_handle, 0x3FF, 16) |
            Field(qp->exception_queue, 0xFFF, 32);
    if (t != NULL) {
        // Quadwords 0 and 3 already hold values from the QP record, so the TCP fields must be ORed
        // in; a plain assignment would wipe the queue sizes.
        q[0] |= Flag(t->f1, 3) | Flag(t->f2, 4) | Flag(t->f3, 5) | Flag(t->f4, 7) | Field(t->f5, 0x3, 12) |
                Flag(t->f6, 15) | Field(t->f7, 0x7, 16);
        q[3] |= t->ttl | Field(t->f9, 0x7F, 16) | Flag(t->f10, 23) | Field(t->f11, 0xFF, 24) |
                Field(t->src_port, 0xFFFF, 32) | Field(t->dst_port, 0xFFFF, 48);
        // The address words are stored with the last pair in the lower quadword: words a, b, c, d
        // become c:d in quadword 4 and a:b in quadword 5. The local address below uses the same
        // layout.
        q[4] = Pair(t->dest_ip_addr[2], t->dest_ip_addr[3]);
        q[5] = Pair(t->dest_ip_addr[0], t->dest_ip_addr[1]);
        q[6] = Field(t->f15, 0x3FFF, 16) | Field(t->f16, 0xFFFF, 32) | Field(t->arp_idx, 0xFFF, 48);
        q[7] = Field(t->f18, 0xFFFFF, 0) | Flag(t->f19, 20) | Flag(t->f27, 22) | Flag(t->f28, 23) |
               Field(t->f20, 0xF, 28) | Field(t->f22, 0xF, 32) | Field(t->f21, 0xF, 40);
        // Fourteen 32-bit words fill quadwords 9 to 15, the even index in the low half: f23[0] and
        // f23[1] share quadword 9, f23[12] and f23[13] quadword 15. Quadword 8 stays zero.
        for (u32 i = 0; i < 7; ++i) {
            q[9 + i] = Pair(t->f23[2 * i + 1], t->f23[2 * i]);
        }
        q[16] = t->f24 | Field(t->f25, 0x3F, 48);
        q[23] = Pair(t->local_ipaddr[2], t->local_ipaddr[3]);
        q[24] = Pair(t->local_ipaddr[0], t->local_ipaddr[1]);
    }
    if (w != NULL) {
        // These positions are left free by the TCP part, so the two parts combine in quadwords 0
        // and 7 whichever of them is present. The PD number comes from the iWARP info, not from
        // qp->pd.
        q[0] |= Field(w->f4, 0x3, 0) | Field(w->f5, 0x3, 62);
        q[7] |= Field(w->pd_id, 0x7FFF, 48);
        // The Q2 buffer's address enters the context only when iWARP info is given.
        q[18] = qp->q2_pa;
        q[19] = w->f19;
        // Bit positions do not follow the field numbers here: f11 sits at bit 29, between f16 at
        // 28 and f17 at 30.
        q[20] = Field(w->f6, 0x7F, 0) | Field(w->f7, 0x3, 16) | Flag(w->f8, 20) | Flag(w->f9, 21) |
                Flag(w->f10, 22) | Flag(w->f12, 23) | Flag(w->f13, 24) | Flag(w->f14, 25) | Flag(w->f16, 28) |
                Flag(w->f11, 29) | Flag(w->f17, 30) | Flag(w->f18, 31) | Field(w->f1, 0x1FF, 33) |
                Field(w->f2, 0x1FF, 48);
    }
    for (u32 i = 0; i < ROVIX_QP_HOST_CTX_QWORDS; ++i) {
        rovix_set_64bit_val(qp_ctx, i * 8, q[i]);
    }
    rovix_debug_buf(qp->dev, ROVIX_DEBUG_CQP, "QP_HOST)CTX WQE", qp_ctx, ROVIX_QP_HOST_CTX_SIZE);
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_sc_qp_create(rovix_sc_qp* qp, rovix_create_qp_info* info, u64 scratch, u8 post) {
    // The command carries the host context's physical address, not its contents, so the image from
    // setctx has to be in that buffer before the command is posted.
    if (!QpValid(qp) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    // Create is the one QP command here that refuses an id outside 1 to ROVIX_MAX_QP_ID; modify,
    // destroy and flush just mask it.
    if (qp->qp_uk.qp_id == 0 || qp->qp_uk.qp_id > ROVIX_MAX_QP_ID) {
        return ROVIX_ERR_INVALID_QP_ID;
    }
    const u64 q[8] = {0, 0, qp->hw_host_ctx_pa, 0, 0, qp->shadow_area_pa, 0, 0};
    const u64 bits = QpId(qp) | Flag(info->flag1, 42) | Flag(info->flag2, 43) | Flag(qp->virtual_map, 45) |
                     Flag(info->flag3, 47) | QpType(qp) | Flag(info->flag4, 53) | Flag(info->flag5, 59) |
                     Field(info->next_iwarp_state, 0x7, 60);
    return rovix_cqp_issue(qp->dev->cqp, scratch, ROVIX_CQP_OP_CREATE_QP, q, bits, "QP_CREATE WQE", post);
}

rovix_status_code rovix_sc_qp_modify(rovix_sc_qp* qp, rovix_modify_qp_info* info, u64 scratch, u8 post) {
    if (!QpValid(qp) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    // Entry i gives the header bit for info->flag[i], so flag[3] sets bit 46. The gaps belong to
    // other fields: 45 the virtual map, 48 and 49 the QP type, 56 and 57 the terminate flags. Keep
    // the order in step with the structure.
    static constexpr u32 kFlagBits[10] = {42, 43, 44, 46, 47, 52, 53, 55, 58, 59};
    const u64 q[8] = {0,
                      Field(info->rx_win0, 0x3FFF, 32) | Field(info->value_b, 0xF, 48),
                      qp->hw_host_ctx_pa,
                      0,
                      0,
                      qp->shadow_area_pa,
                      0,
                      0};
    u64 bits = QpId(qp) | Flag(qp->virtual_map, 45) | QpType(qp) | Field(info->next_iwarp_state, 0x7, 60);
    for (u32 i = 0; i < 10; ++i) {
        bits |= Flag(info->flag[i], kFlagBits[i]);
    }
    // In any other state the two terminate flags are ignored, not rejected.
    if (info->next_iwarp_state == kTerminateState) {
        bits |= Flag(info->term_flag[0], 56) | Flag(info->term_flag[1], 57);
    }
    return rovix_cqp_issue(qp->dev->cqp, scratch, ROVIX_CQP_OP_MODIFY_QP, q, bits, "QP_MODIFY WQE", post);
}

rovix_status_code rovix_sc_qp_destroy(rovix_sc_qp* qp, u64 scratch, u8 remove_hash_idx, u8 ignore_mw_bnd,
                                      u8 post) {
    // This function only issues the command; it does not clear the record or remove the QP from
    // the queue layer's known QPs. The two u8 options are easy to swap: remove_hash_idx is bit 55
    // and ignore_mw_bnd bit 54.
    if (!QpValid(qp)) {
        return ROVIX_ERR_BAD_PTR;
    }
    const u64 q[8] = {0, 0, qp->hw_host_ctx_pa, 0, 0, qp->shadow_area_pa, 0, 0};
    const u64 bits = QpId(qp) | QpType(qp) | Flag(ignore_mw_bnd, 54) | Flag(remove_hash_idx, 55);
    return rovix_cqp_issue(qp->dev->cqp, scratch, ROVIX_CQP_OP_DESTROY_QP, q, bits, "QP_DESTROY WQE", post);
}

rovix_status_code rovix_sc_qp_flush_wqes(rovix_sc_qp* qp, rovix_qp_flush_info* info, u64 scratch, u8 post) {
    if (!QpValid(qp) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    // The flags kept in the QP make each queue's flush a one-time request. If both are asked for
    // and the SQ was flushed before, only flush_rq is 1 and only bit 62 goes into the command.
    const u8 flush_sq = info->sq && !qp->flush_sq;
    const u8 flush_rq = info->rq && !qp->flush_rq;
    qp->flush_sq |= flush_sq;
    qp->flush_rq |= flush_rq;
    // With nothing new to flush this is a success without a command, so the caller must not wait
    // for a completion, and a requested asynchronous event is not sent either.
    if (!flush_sq && !flush_rq) {
        return ROVIX_SUCCESS;
    }
    u64 q1 = 0, q2 = 0;
    if (info->generate_ae) {
        q1 = info->ae_code | Field(info->ae_source, 0xF, 16);
    }
    if (info->userflushcode) {
        // Codes are filled in only for a queue this call really flushes: the SQ's in the upper
        // half, the RQ's in the lower.
        if (flush_sq) {
            q2 |= Field(info->sq_minor_code, 0xFFFF, 32) | Field(info->sq_major_code, 0xFFFF, 48);
        }
        if (flush_rq) {
            q2 |= Field(info->rq_minor_code, 0xFFFF, 0) | Field(info->rq_major_code, 0xFFFF, 16);
        }
    }
    const u64 q[8] = {0, q1, q2, 0, 0, 0, 0, 0};
    const u64 bits = QpId(qp) | Flag(info->generate_ae, 59) | Flag(info->userflushcode, 60) |
                     Flag(flush_sq, 61) | Flag(flush_rq, 62);
    return rovix_cqp_issue(qp->dev->cqp, scratch, ROVIX_CQP_OP_FLUSH_WQES, q, bits, "QP_FLUSH WQE", post);
}

rovix_status_code rovix_sc_qp_upload_context(rovix_sc_dev* dev, rovix_upload_context_info* info, u64 scratch,
                                             u8 post) {
    // Works from a bare QP id and the device, so no QP record is needed. The type field is four
    // bits wide here, against two in QpType.
    if (!DeviceWithCqp(dev) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    const u64 q[8] = {0, 0, info->buf_pa, 0, 0, 0, 0, 0};
    const u64 bits = Field(info->qp_id, ROVIX_CQPSQ_QP_ID_MASK, 0) | Field(info->qp_type, 0xF, 48) |
                     Flag(info->flag1, 61) | Flag(info->flag2, 62);
    return rovix_cqp_issue(dev->cqp, scratch, ROVIX_CQP_OP_UPLOAD_CONTEXT, q, bits, "QP_UPLOAD_CTX WQE",
                           post);
}

void rovix_sc_send_lsmm(rovix_sc_qp* qp, void* lsmm_buf, u32 size, u32 stag) {
    // There is no status to return, so a missing QP or send ring ends the call silently. The same
    // holds for the other two first-WQE senders.
    if (qp == NULL || qp->qp_uk.sq_base == NULL) {
        return;
    }
    WriteFirstSendWqe(qp, rovix_address_of(lsmm_buf), Pair(stag, size),
                      (u64)ROVIX_OP_SEND << ROVIX_WQE_OPCODE_SHIFT | 1ull << 58 | 1ull << 59);
    rovix_debug_buf(qp->dev, ROVIX_DEBUG_CQP, "SEND_LSMM WQE", qp->qp_uk.sq_base,
                    ROVIX_WQE_BYTES_PER_QUANTUM);
}

void rovix_sc_send_lsmm_nostag(rovix_sc_qp* qp, void* lsmm_buf, u32 size) {
    if (qp == NULL || qp->qp_uk.sq_base == NULL) {
        return;
    }
    // The size alone fills the low half of quadword 1, leaving the upper half, where the other
    // form puts the STag, at zero.
    WriteFirstSendWqe(qp, rovix_address_of(lsmm_buf), size,
                      (u64)ROVIX_OP_SEND << ROVIX_WQE_OPCODE_SHIFT | 1ull << 58 | 1ull << 59);
    rovix_debug_buf(qp->dev, ROVIX_DEBUG_CQP, "SEND_LSMM_NOSTAG WQE", qp->qp_uk.sq_base,
                    ROVIX_WQE_BYTES_PER_QUANTUM);
}

void rovix_sc_send_rtr(rovix_sc_qp* qp, u8 read) {
    if (qp == NULL || qp->qp_uk.sq_base == NULL) {
        return;
    }
    if (read) {
        WriteFirstSendWqe(qp, 0, kRtrValue, kRtrHeader | (u64)ROVIX_OP_RDMA_READ << ROVIX_WQE_OPCODE_SHIFT);
    } else {
        // The form without a read zeroes the whole entry apart from the polarity in the valid bit.
        WriteFirstSendWqe(qp, 0, 0, 0);
    }
    rovix_debug_buf(qp->dev, ROVIX_DEBUG_CQP, "RTR WQE", qp->qp_uk.sq_base, ROVIX_WQE_BYTES_PER_QUANTUM);
}

rovix_status_code rovix_sc_mr_fast_register(rovix_sc_qp* qp, rovix_fast_reg_stag_info* info, u8 post) {
    // Unlike the registration commands below, this one travels through the QP's own send ring, so
    // it takes no scratch value and does not use the control QP.
    if (qp == NULL || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    u32 index = 0;
    u64* wqe = rovix_qp_take_send_wqe(&qp->qp_uk, &index, ROVIX_WQE_BYTES_PER_QUANTUM);
    if (wqe == NULL) {
        return ROVIX_ERR_QP_RING_FULL;
    }
    // The work request id is stored under the slot's ring index, so it can be found again from
    // that index. The tracking array is optional.
    if (qp->qp_uk.sq_wrtrk_array != NULL) {
        qp->qp_uk.sq_wrtrk_array[index] = info->wr_id;
    }
    rovix_debug_print(qp->dev, ROVIX_DEBUG_CQP, "%s: wr_id[%llxh] wqe_idx[%04d] location[%p]\n",
                      "rovix_sc_mr_fast_register", (unsigned long long)info->wr_id, (int)index,
                      static_cast<void*>(wqe));
    rovix_set_64bit_val(wqe, kQ0, info->chunk_size == 1 ? info->fbo : info->reg_addr_pa);
    // Dropping the page offset of va frees 12 low bits, which take length bits 16 to 27; the low
    // 16 length bits go to the top of quadword 2. A total_len of 0x123456 is split into 0x12 here
    // and 0x3456 there. Only 28 bits fit, so the length must be below 256 MB.
    rovix_set_64bit_val(wqe, kQ1,
                        (info->va & ~kPageOffsetMask) | ((info->total_len >> 16) & kPageOffsetMask));
    rovix_set_64bit_val(wqe, kQ2,
                        (info->first_pm_pbl_index & 0xFFFFFFFFull) | (info->total_len & 0xFFFF) << 48);
    // The polarity bit makes the entry valid, so this header is stored after the other quadwords.
    const u64 header = StagQword(info->stag_idx, info->stag_key) |
                       (u64)ROVIX_OP_FAST_REGISTER << ROVIX_WQE_OPCODE_SHIFT | Field(info->field44, 0x3, 44) |
                       Field(info->field46, 0x3, 46) | Field(info->page_size_code, 0x1F, 48) |
                       Flag(info->chunk_size & 1, 53) | Flag(info->flag60, 60) | Flag(info->flag61, 61) |
                       Flag(info->flag62, 62) | Flag(qp->qp_uk.swqe_polarity, ROVIX_WQE_VALID_BIT);
    rovix_set_64bit_val(wqe, ROVIX_WQE_HEADER_OFFSET, header);
    rovix_debug_buf(qp->dev, ROVIX_DEBUG_CQP, "FAST_REG WQE", wqe, ROVIX_WQE_BYTES_PER_QUANTUM);
    // With post at zero the entry is already in the ring but the doorbell is not rung, which lets
    // a caller queue more work and ring once.
    if (post) {
        rovix_qp_ring_doorbell(&qp->qp_uk);
    }
    return ROVIX_SUCCESS;
}

// ---- MR ----

rovix_status_code rovix_sc_alloc_stag(rovix_sc_dev* dev, rovix_allocate_stag_info* info, u64 scratch,
                                      u8 post) {
    if (!DeviceWithCqp(dev) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    // The STag is allocated with key 0; the info structure has no key to pass.
    const u64 q[8] = {0,
                      LengthPd(info->total_len, info->pd_id),
                      StagQword(info->stag_idx, 0),
                      0,
                      0,
                      info->hmc_fcn_index & 0x3Full,
                      0,
                      0};
    // Here the caller supplies bit 53 directly as flag53, while the register commands derive it
    // from the rights through AccessBits.
    const u64 bits = 1ull << ROVIX_MR_BIT | Field(info->chunk_size, 0x3, 44) | Flag(info->flag46, 46) |
                     Field(info->access_rights, ROVIX_MR_ACCESS_MASK, ROVIX_MR_ACCESS_SHIFT) |
                     Flag(info->flag53, ROVIX_MR_ACCESS_FLAG_BIT) | Flag(info->flag60, 60) |
                     Flag(info->flag61, 61);
    return rovix_cqp_issue(dev->cqp, scratch, ROVIX_CQP_OP_ALLOC_STAG, q, bits, "ALLOC_STAG WQE", post);
}

rovix_status_code rovix_sc_mw_alloc(rovix_sc_dev* dev, u64 scratch, u32 mw_stag_index, u16 pd_id, u8 post) {
    if (!DeviceWithCqp(dev)) {
        return ROVIX_ERR_BAD_PTR;
    }
    // Windows share the ALLOC_STAG opcode with regions. What tells them apart is ROVIX_MR_BIT,
    // left clear here by passing zero header bits.
    const u64 q[8] = {0, LengthPd(0, pd_id), StagQword(mw_stag_index, 0), 0, 0, 0, 0, 0};
    return rovix_cqp_issue(dev->cqp, scratch, ROVIX_CQP_OP_ALLOC_STAG, q, 0, "MW_ALLOC WQE", post);
}

rovix_status_code rovix_sc_mr_reg_non_shared(rovix_sc_dev* dev, rovix_reg_ns_stag_info* info, u64 scratch,
                                             u8 post) {
    if (!DeviceWithCqp(dev) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    // A chunk_size of 0 describes the region by its physical address in quadword 4; any other
    // value uses the PBL index in quadword 6. The unused one is sent as zero, and the index is
    // range-checked only when it is used.
    const BOOLEAN pble = info->chunk_size != 0;
    if (pble && info->first_pm_pbl_index >= rovix_pble_count(dev)) {
        return ROVIX_ERR_INVALID_PBLE_INDEX;
    }
    // Quadword 0 holds the region's starting address: va for address type 1, otherwise the
    // physical address.
    const u64 q[8] = {info->addr_type == 1 ? info->va : info->reg_addr_pa,
                      LengthPd(info->total_len, info->pd_id),
                      StagQword(info->stag_idx, info->stag_key),
                      0,
                      pble ? 0 : info->reg_addr_pa,
                      info->hmc_fcn_index,
                      pble ? info->first_pm_pbl_index : 0,
                      0};
    const u64 bits = 1ull << ROVIX_MR_BIT | Field(info->chunk_size, 0x3, 44) | Flag(info->page_size & 1, 46) |
                     AccessBits(info->access_rights) | Flag(info->addr_type == 1, ROVIX_MR_ADDR_TYPE_BIT) |
                     Flag(info->flag60, 60) | Flag(info->flag61, 61);
    return rovix_cqp_issue(dev->cqp, scratch, ROVIX_CQP_OP_REG_MR, q, bits, "MR_REG_NS WQE", post);
}

rovix_status_code rovix_sc_mr_reg_shared(rovix_sc_dev* dev, rovix_register_shared_stag* info, u64 scratch,
                                         u8 post) {
    if (!DeviceWithCqp(dev) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    // If the region is not based on virtual addresses, only the offset within the 4 KB page is
    // sent: va 0x12345678 becomes 0x678. The parent's index goes above bit 31, clear of the new
    // STag, and the length is sent as zero.
    const u64 q[8] = {info->addr_type == 1 ? info->va : info->va & kPageOffsetMask,
                      LengthPd(0, info->pd_id),
                      StagQword(info->new_stag_idx, info->new_stag_key) |
                          Field(info->parent_stag_idx, ROVIX_STAG_INDEX_MASK, 32),
                      0,
                      0,
                      0,
                      0,
                      0};
    const u64 bits = 1ull << ROVIX_MR_BIT | AccessBits(info->access_rights) |
                     Flag(info->addr_type == 1, ROVIX_MR_ADDR_TYPE_BIT);
    return rovix_cqp_issue(dev->cqp, scratch, ROVIX_CQP_OP_REG_SMR, q, bits, "MR_REG_SHARED WQE", post);
}

rovix_status_code rovix_sc_dealloc_stag(rovix_sc_dev* dev, rovix_dealloc_stag_info* info, u64 scratch,
                                        u8 post) {
    if (!DeviceWithCqp(dev) || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    const u64 q[8] = {0, LengthPd(0, info->pd_id), StagQword(info->stag_idx, 0), 0, 0, 0, 0, 0};
    // The bit must match how the STag was allocated: set for a memory region, clear for a window.
    return rovix_cqp_issue(dev->cqp, scratch, ROVIX_CQP_OP_DEALLOC_STAG, q, Flag(info->mr, ROVIX_MR_BIT),
                           "DEALLOC_STAG WQE", post);
}

rovix_status_code rovix_sc_query_stag(rovix_sc_dev* dev, u64 scratch, u32 stag_index, u8 post) {
    // The return value only tells how issuing the command went; the queried STag data is not
    // handed back by this call.
    if (!DeviceWithCqp(dev)) {
        return ROVIX_ERR_BAD_PTR;
    }
    const u64 q[8] = {0, 0, StagQword(stag_index, 0), 0, 0, 0, 0, 0};
    return rovix_cqp_issue(dev->cqp, scratch, ROVIX_CQP_OP_QUERY_STAG, q, 0, "QUERY_STAG WQE", post);
}
