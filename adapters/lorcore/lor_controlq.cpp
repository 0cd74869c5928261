// The control-queue ring steps both 100-gigabit families share.
#include "lor_controlq.h"

#include <cstring>

#include "device_i.h"

namespace {

constexpr u32 kDescBytes = sizeof(lor_aq_desc);

} // namespace

u8* lor_cq_desc_slot(lor_ctl_q_ring* ring, u32 index) {
    return static_cast<u8*>(ring->desc_buf.va) + index * kDescBytes;
}

void lor_fill_cmd_desc(lor_aq_desc* desc, u16 opcode) {
    std::memset(desc, 0, sizeof(*desc));
    desc->opcode = opcode;
    desc->flags = LOR_AQ_FLAG_SI;
}

void lor_cq_read_desc(lor_ctl_q_ring* ring, u32 index, lor_aq_desc* out) {
    if (lor_memcpy(out, lor_cq_desc_slot(ring, index), kDescBytes, LOR_DMA_TO_NONDMA) == NULL) {
        std::memset(out, 0, sizeof(*out));
    }
}

void lor_cq_write_desc(lor_ctl_q_ring* ring, u32 index, const lor_aq_desc* desc) {
    (void)lor_memcpy(lor_cq_desc_slot(ring, index), desc, kDescBytes, LOR_NONDMA_TO_DMA);
}

void lor_cq_post_receive_slot(lor_ctl_q_info* cq, u32 index) {
    lor_aq_desc desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.flags = LOR_AQ_FLAG_BUF;
    if (cq->rq_buf_size > LOR_AQ_LARGE_BUF) {
        desc.flags |= LOR_AQ_FLAG_LB;
    }
    const lor_dma_mem& buf = cq->rq.r_bufs[index];
    desc.datalen = static_cast<u16>(buf.size);
    desc.params.generic.addr_high = static_cast<u32>(buf.pa >> 32);
    desc.params.generic.addr_low = static_cast<u32>(buf.pa);
    lor_cq_write_desc(&cq->rq, index, &desc);
}

BOOLEAN lor_cq_program_ring(HWA_ADAPTER_HANDLE back, lor_ctl_q_ring* ring, u16 entries) {
    _HwaWriteMacReg(back, ring->regs.head, 0);
    _HwaWriteMacReg(back, ring->regs.tail, 0);
    _HwaWriteMacReg(back, ring->regs.len, entries | ring->regs.len_ena_mask);
    _HwaWriteMacReg(back, ring->regs.bal, static_cast<u32>(ring->desc_buf.pa));
    _HwaWriteMacReg(back, ring->regs.bah, static_cast<u32>(ring->desc_buf.pa >> 32));
    return _HwaReadMacReg(back, ring->regs.bal) == static_cast<u32>(ring->desc_buf.pa) ? TRUE : FALSE;
}
