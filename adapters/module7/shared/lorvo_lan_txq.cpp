// LAN queue contexts and transmit queues of the 100-gigabit shared code.
#include "lorvo_lan_txq.h"

#include <cstring>

#include "lorvo_bringup.h"
#include "lorvo_cmd.h"
#include "lorvo_common.h"
#include "lorvo_regs.h"
#include "lorvo_switch.h"

// ---- context tables -------------------------------------------------------------------------------------

const lorvo_ctx_ele lorvo_rlan_ctx_info[] = {
    LORVO_CTX_STORE(lorvo_rlan_ctx, head, 13, 0),     LORVO_CTX_STORE(lorvo_rlan_ctx, bits13, 8, 13),
    LORVO_CTX_STORE(lorvo_rlan_ctx, base, 57, 32),    LORVO_CTX_STORE(lorvo_rlan_ctx, qlen, 13, 89),
    LORVO_CTX_STORE(lorvo_rlan_ctx, dbuf, 7, 102),    LORVO_CTX_STORE(lorvo_rlan_ctx, bits109, 5, 109),
    LORVO_CTX_STORE(lorvo_rlan_ctx, bits114, 2, 114), LORVO_CTX_STORE(lorvo_rlan_ctx, dsize, 1, 116),
    LORVO_CTX_STORE(lorvo_rlan_ctx, bits117, 1, 117), LORVO_CTX_STORE(lorvo_rlan_ctx, bits119, 1, 119),
    LORVO_CTX_STORE(lorvo_rlan_ctx, bits120, 4, 120), LORVO_CTX_STORE(lorvo_rlan_ctx, bits124, 2, 124),
    LORVO_CTX_STORE(lorvo_rlan_ctx, bits127, 1, 127), LORVO_CTX_STORE(lorvo_rlan_ctx, rxmax, 14, 174),
    LORVO_CTX_STORE(lorvo_rlan_ctx, bits193, 1, 193), LORVO_CTX_STORE(lorvo_rlan_ctx, bits194, 1, 194),
    LORVO_CTX_STORE(lorvo_rlan_ctx, bits195, 1, 195), LORVO_CTX_STORE(lorvo_rlan_ctx, bits196, 1, 196),
    LORVO_CTX_STORE(lorvo_rlan_ctx, bits198, 3, 198), {0, 0, 0, 0},
};

// Each entry names a member, its width and its first bit in the packed image. The member's type
// has to hold the width plus the bit's offset inside its byte: qnum, 14 bits at bit 114, starts in
// byte 14 at bit 2 and so needs all 16 bits of a two-byte window. The entry at bit 171 is wider
// than the largest window, so at most 64 - 3 = 61 bits of it can be packed. The entry of width 0
// ends the walk.
const lorvo_ctx_ele lorvo_tlan_ctx_info[] = {
    LORVO_CTX_STORE(lorvo_tlan_ctx, base, 57, 0),       LORVO_CTX_STORE(lorvo_tlan_ctx, port_num, 3, 57),
    LORVO_CTX_STORE(lorvo_tlan_ctx, bits60, 5, 60),     LORVO_CTX_STORE(lorvo_tlan_ctx, pf_num, 3, 65),
    LORVO_CTX_STORE(lorvo_tlan_ctx, bits68, 10, 68),    LORVO_CTX_STORE(lorvo_tlan_ctx, vmvf_type, 2, 78),
    LORVO_CTX_STORE(lorvo_tlan_ctx, src_vsi, 10, 80),   LORVO_CTX_STORE(lorvo_tlan_ctx, bits90, 1, 90),
    LORVO_CTX_STORE(lorvo_tlan_ctx, bits92, 1, 92),     LORVO_CTX_STORE(lorvo_tlan_ctx, bits93, 8, 93),
    LORVO_CTX_STORE(lorvo_tlan_ctx, cq_mode, 1, 101),   LORVO_CTX_STORE(lorvo_tlan_ctx, bits102, 1, 102),
    LORVO_CTX_STORE(lorvo_tlan_ctx, bits103, 1, 103),   LORVO_CTX_STORE(lorvo_tlan_ctx, bits104, 1, 104),
    LORVO_CTX_STORE(lorvo_tlan_ctx, cq_num, 9, 105),    LORVO_CTX_STORE(lorvo_tlan_ctx, qnum, 14, 114),
    LORVO_CTX_STORE(lorvo_tlan_ctx, bits128, 1, 128),   LORVO_CTX_STORE(lorvo_tlan_ctx, bits129, 6, 129),
    LORVO_CTX_STORE(lorvo_tlan_ctx, qlen, 13, 135),     LORVO_CTX_STORE(lorvo_tlan_ctx, bits148, 4, 148),
    LORVO_CTX_STORE(lorvo_tlan_ctx, bits152, 1, 152),   LORVO_CTX_STORE(lorvo_tlan_ctx, bits153, 11, 153),
    LORVO_CTX_STORE(lorvo_tlan_ctx, bits164, 1, 164),   LORVO_CTX_STORE(lorvo_tlan_ctx, bits165, 1, 165),
    LORVO_CTX_STORE(lorvo_tlan_ctx, bits166, 2, 166),   LORVO_CTX_STORE(lorvo_tlan_ctx, bits168, 3, 168),
    LORVO_CTX_STORE(lorvo_tlan_ctx, bits171, 110, 171), {0, 0, 0, 0},
};

// Order matters here: packing stops at the first member whose size is not 1, 2, 4 or 8 bytes, and
// entries after such a member would stay 0. The 512-bit entry therefore belongs at the end, just
// before the terminator.
const lorvo_ctx_ele lorvo_cq_ctx_info[] = {
    LORVO_CTX_STORE(lorvo_cq_ctx, base, 57, 0),
    LORVO_CTX_STORE(lorvo_cq_ctx, bits64, 18, 64),
    LORVO_CTX_STORE(lorvo_cq_ctx, bits96, 1, 96),
    LORVO_CTX_STORE(lorvo_cq_ctx, bits97, 22, 97),
    LORVO_CTX_STORE(lorvo_cq_ctx, bits128, 3, 128),
    LORVO_CTX_STORE(lorvo_cq_ctx, bits131, 10, 131),
    LORVO_CTX_STORE(lorvo_cq_ctx, bits141, 2, 141),
    LORVO_CTX_STORE(lorvo_cq_ctx, bits160, 1, 160),
    LORVO_CTX_STORE(lorvo_cq_ctx, bits161, 8, 161),
    LORVO_CTX_STORE(lorvo_cq_ctx, bits192, 512, 192),
    {0, 0, 0, 0},
};

// Bits without an entry, such as 57 to 63 and bit 83, reach the registers as 0, because
// StoreContext starts from a cleared image and packing leaves bits outside a field alone.
const lorvo_ctx_ele lorvo_txdb_ctx_info[] = {
    LORVO_CTX_STORE(lorvo_txdb_ctx, base, 57, 0),      LORVO_CTX_STORE(lorvo_txdb_ctx, bits64, 13, 64),
    LORVO_CTX_STORE(lorvo_txdb_ctx, bits80, 3, 80),    LORVO_CTX_STORE(lorvo_txdb_ctx, bits84, 8, 84),
    LORVO_CTX_STORE(lorvo_txdb_ctx, bits94, 2, 94),    LORVO_CTX_STORE(lorvo_txdb_ctx, bits96, 8, 96),
    LORVO_CTX_STORE(lorvo_txdb_ctx, bits104, 1, 104),  LORVO_CTX_STORE(lorvo_txdb_ctx, bits108, 1, 108),
    LORVO_CTX_STORE(lorvo_txdb_ctx, bits112, 1, 112),  LORVO_CTX_STORE(lorvo_txdb_ctx, bits128, 13, 128),
    LORVO_CTX_STORE(lorvo_txdb_ctx, bits144, 13, 144), {0, 0, 0, 0},
};

namespace {

// Smallest size of a group in either command. It covers the count byte at kGroupCountOffset, so
// one check of this length makes that byte readable.
constexpr u32 kGroupHeaderBytes = 8u;
constexpr u32 kAddQueueBytes = sizeof(lorvo_aqc_add_txqs_perq);
constexpr u32 kGroupCountOffset = 4u;
constexpr u32 kDescNumGroups = LORVO_AQ_PARAM0;
// The disable command lays out its parameters as a flags byte, a group count byte and a 16-bit
// VM/VF word, while the add command has its group count in the first byte. The two layouts share
// the same offset for different things.
constexpr u32 kDescDisFlags = LORVO_AQ_PARAM0;
constexpr u32 kDescDisNumGroups = LORVO_AQ_PARAM0 + 1u;
constexpr u32 kDescDisVmvf = LORVO_AQ_PARAM0 + 2u;
// One image size serves all three register kinds in StoreContext, so no kind may have more dwords
// than the completion queue context.
constexpr u32 kMaxCtxDwords = LORVO_CQ_CTX_DWORDS;

// The field's value masked to its width, at its bit inside the field-sized window of the image, which is
// read and written back whole. Images are ordinary memory (a command buffer or the dwords a register
// writer copies out): the copies are of the ordinary kind.
template <typename T> void PackField(const u8* src, u8* dest, const lorvo_ctx_ele& ce) {
    constexpr u32 kBits = sizeof(T) * 8u;
    T value;
    std::memcpy(&value, src + ce.offset, sizeof(T));
    // Shifting by the full width of the type would be undefined, so a field as wide as its member,
    // or wider, takes the all-ones mask instead.
    T mask = ce.width >= kBits ? static_cast<T>(~T(0)) : static_cast<T>((T(1) << ce.width) - 1u);
    value = static_cast<T>(value & mask);
    // The window starts at byte lsb / 8, which leaves a shift of 0 to 7. For the receive context's
    // bits13 (8 bits at bit 13) that is byte 1 and shift 5: with a 16-bit member, value 0xAB
    // becomes 0x1560 under mask 0x1FE0. Width plus shift must fit the member's type, or the top
    // bits are lost.
    const u32 shift = ce.lsb % 8u;
    mask = static_cast<T>(mask << shift);
    value = static_cast<T>(value << shift);
    T word;
    (void)lorvo_memcpy(&word, dest + ce.lsb / 8u, sizeof(T), LORVO_NONDMA_TO_NONDMA);
    // Neighbouring fields share bytes, so the other bits of the window are kept. In the bits13
    // example the low five bits of the window are bits 8 to 12 of head, which was packed just
    // before. The destination must be readable and writable for the whole window, even where the
    // field itself is shorter.
    word = static_cast<T>((word & static_cast<T>(~mask)) | value);
    (void)lorvo_memcpy(dest + ce.lsb / 8u, &word, sizeof(T), LORVO_NONDMA_TO_NONDMA);
}

// Reverse of PackField with the same window, mask and shift: 0x1560 under mask 0x1FE0 and shift 5
// gives 0xAB again. The whole member is overwritten, so its bits above the field's width become 0.
template <typename T> void UnpackField(const u8* src, u8* dest, const lorvo_ctx_ele& ce) {
    constexpr u32 kBits = sizeof(T) * 8u;
    T mask = ce.width >= kBits ? static_cast<T>(~T(0)) : static_cast<T>((T(1) << ce.width) - 1u);
    const u32 shift = ce.lsb % 8u;
    mask = static_cast<T>(mask << shift);
    T word;
    (void)lorvo_memcpy(&word, src + ce.lsb / 8u, sizeof(T), LORVO_NONDMA_TO_NONDMA);
    const T value = static_cast<T>(static_cast<T>(word & mask) >> shift);
    std::memcpy(dest + ce.offset, &value, sizeof(T));
}

// One kind of context register set: dword i of queue q at base + step * i + 4 * q.
struct ContextRegs {
    u32 base;
    // Distance between consecutive dwords of one queue; the queues lie side by side, 4 bytes
    // apart. Dword 2 of queue 5 is at base + 2 * step + 20.
    u32 step;
    // Exclusive upper limit for the queue index.
    u32 queues;
    // Number of registers written per queue; must not exceed kMaxCtxDwords, the size of the image
    // they are copied from.
    u32 dwords;
    const char* name; // the print's name for one dword
};
constexpr ContextRegs kRxqRegs = {LORVO_QRX_CONTEXT_BASE, LORVO_QRX_CONTEXT_STEP, LORVO_QRX_CONTEXT_QUEUES,
                                  LORVO_RXQ_CTX_DWORDS, "qrxdata"};
constexpr ContextRegs kCqRegs = {LORVO_CQ_CONTEXT_BASE, LORVO_CQ_CONTEXT_STEP, LORVO_CQ_CONTEXT_QUEUES,
                                 LORVO_CQ_CTX_DWORDS, "cmpltnqdata"};
constexpr ContextRegs kTxdbRegs = {LORVO_TXDB_CONTEXT_BASE, LORVO_TXDB_CONTEXT_STEP,
                                   LORVO_TXDB_CONTEXT_QUEUES, LORVO_TXDB_CTX_DWORDS, "tx_drbell_qdata"};

// Packs `record` (none: all zero) and writes the queue's context registers.
lorvo_status StoreContext(lorvo_hw* hw, const ContextRegs& regs, const void* record,
                          const lorvo_ctx_ele* table, u32 queue) {
    // Checked before any register access, since a larger index would compute an address outside
    // this queue's own registers.
    if (queue >= regs.queues) {
        return LORVO_ERR_PARAM;
    }
    // Clearing the image does two jobs: it is the complete content for a zeroing call, and it
    // gives defined zeros to bits that the table does not describe.
    u32 image[kMaxCtxDwords] = {};
    if (record != NULL) {
        // A field the packer cannot take stays 0; the fields before it are in the image.
        (void)lorvo_pack_ctx(record, reinterpret_cast<u8*>(image), table);
    }
    for (u32 i = 0; i < regs.dwords; i++) {
        if (record != NULL) {
            lorvo_debug(hw, LORVO_DBG_LAN, "%s[%d]: %08X\n", regs.name, i, image[i]);
        }
        lorvo_wr32(hw, regs.base + regs.step * i + 4u * queue, image[i]);
    }
    return LORVO_SUCCESS;
}

// Walks `num_qgrps` groups of `size(count byte)` bytes each inside the buffer; true when they fill it
// exactly. The walk never reads past the buffer.
template <typename GroupSize> bool GroupsFill(const void* buf, u16 buf_size, u8 num_qgrps, GroupSize size) {
    const u8* bytes = static_cast<const u8*>(buf);
    u32 offset = 0;
    for (u32 i = 0; i < num_qgrps; i++) {
        // The header has to fit before its count byte is read. A previous group that claimed more
        // than the buffer holds has already pushed offset past the end and fails here too.
        if (offset + kGroupHeaderBytes > buf_size) {
            return false;
        }
        offset += size(bytes[offset + kGroupCountOffset]);
    }
    // Both a short and an overlong buffer fail. For disable groups of one and two queues the sizes
    // are 8 and 12, so 20 bytes pass while 16 or 24 do not.
    return offset == buf_size;
}

} // namespace

// Six fixed bytes plus two per queue ID, with two more bytes of padding when the count is even: 1
// queue gives 8, 2 give 12 and 3 also give 12. GroupsFill uses the same formula to step through a
// list, so callers must size their buffers with it.
u16 lorvo_dis_txq_grp_size(u8 num_qs) {
    // The group is padded to a multiple of 4 bytes.
    return static_cast<u16>((num_qs % 2u != 0 ? 6u : 8u) + 2u * num_qs);
}

// ---- packing --------------------------------------------------------------------------------------------

lorvo_status lorvo_pack_ctx(const void* src_ctx, u8* dest_ctx, const lorvo_ctx_ele* ce_info) {
    if (src_ctx == NULL || dest_ctx == NULL || ce_info == NULL) {
        return LORVO_ERR_BAD_PTR;
    }
    const u8* src = static_cast<const u8*>(src_ctx);
    // Fields are merged into the destination, which is not cleared here; a caller that wants zeros
    // between the fields must clear it first.
    for (const lorvo_ctx_ele* ce = ce_info; ce->width != 0; ce++) {
        switch (ce->size_of) {
        case sizeof(u8):
            PackField<u8>(src, dest_ctx, *ce);
            break;
        case sizeof(u16):
            PackField<u16>(src, dest_ctx, *ce);
            break;
        case sizeof(u32):
            PackField<u32>(src, dest_ctx, *ce);
            break;
        case sizeof(u64):
            PackField<u64>(src, dest_ctx, *ce);
            break;
        default:
            // Fields packed before this entry stay in the destination, so an error does not mean
            // that it is unchanged.
            return LORVO_ERR_INVAL_SIZE;
        }
    }
    return LORVO_SUCCESS;
}

// Unlike packing, an entry with an unsupported member size is skipped: its member keeps its
// previous content, the later entries are still unpacked and the result is success.
lorvo_status lorvo_unpack_ctx(const u8* src_ctx, void* dest_ctx, const lorvo_ctx_ele* ce_info) {
    if (src_ctx == NULL || dest_ctx == NULL || ce_info == NULL) {
        return LORVO_ERR_BAD_PTR;
    }
    u8* dest = static_cast<u8*>(dest_ctx);
    for (const lorvo_ctx_ele* ce = ce_info; ce->width != 0; ce++) {
        switch (ce->size_of) {
        case sizeof(u8):
            UnpackField<u8>(src_ctx, dest, *ce);
            break;
        case sizeof(u16):
            UnpackField<u16>(src_ctx, dest, *ce);
            break;
        case sizeof(u32):
            UnpackField<u32>(src_ctx, dest, *ce);
            break;
        case sizeof(u64):
            UnpackField<u64>(src_ctx, dest, *ce);
            break;
        default:
            break;
        }
    }
    return LORVO_SUCCESS;
}

// ---- context registers ----------------------------------------------------------------------------------

lorvo_status lorvo_rxq_ctx_store(lorvo_hw* hw, const lorvo_rlan_ctx* rlan_ctx, u32 rxq_index) {
    // A missing record is refused here because StoreContext takes NULL as the request to write
    // zeros, which would wipe the queue's context without an error.
    return rlan_ctx == NULL ? LORVO_ERR_BAD_PTR
                            : StoreContext(hw, kRxqRegs, rlan_ctx, lorvo_rlan_ctx_info, rxq_index);
}

lorvo_status lorvo_rxq_ctx_zero(lorvo_hw* hw, u32 rxq_index) {
    // The NULL record selects the cleared image; the table is not consulted in that case. The
    // queue index is still checked against the limit.
    return StoreContext(hw, kRxqRegs, NULL, lorvo_rlan_ctx_info, rxq_index);
}

lorvo_status lorvo_cq_ctx_store(lorvo_hw* hw, const lorvo_cq_ctx* cq_ctx, u32 cq_index) {
    return cq_ctx == NULL ? LORVO_ERR_BAD_PTR
                          : StoreContext(hw, kCqRegs, cq_ctx, lorvo_cq_ctx_info, cq_index);
}

lorvo_status lorvo_cq_ctx_zero(lorvo_hw* hw, u32 cq_index) {
    return StoreContext(hw, kCqRegs, NULL, lorvo_cq_ctx_info, cq_index);
}

lorvo_status lorvo_txdb_ctx_store(lorvo_hw* hw, const lorvo_txdb_ctx* txdb_ctx, u32 txdb_index) {
    return txdb_ctx == NULL ? LORVO_ERR_BAD_PTR
                            : StoreContext(hw, kTxdbRegs, txdb_ctx, lorvo_txdb_ctx_info, txdb_index);
}

lorvo_status lorvo_txdb_ctx_zero(lorvo_hw* hw, u32 txdb_index) {
    return StoreContext(hw, kTxdbRegs, NULL, lorvo_txdb_ctx_info, txdb_index);
}

// ---- transmit-queue commands ----------------------------------------------------------------------------

lorvo_status lorvo_aq_add_lan_txq(lorvo_hw* hw, u8 num_qgrps, lorvo_aqc_add_tx_qgrp* qg_list, u16 buf_size,
                                  lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    // The group count and the buffer size must agree exactly, with each group taking 8 bytes plus
    // one kAddQueueBytes record per queue. The size of each group comes from its own count byte,
    // so the counts must be filled in before the call.
    if (qg_list == NULL || num_qgrps >= LORVO_MAX_TXQ_GROUPS ||
        !GroupsFill(qg_list, buf_size, num_qgrps,
                    [](u8 n) { return kGroupHeaderBytes + kAddQueueBytes * n; })) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_ADD_TXQS);
    desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    lorvo_cmd_put8(&desc, kDescNumGroups, num_qgrps);
    return lorvo_aq_send_cmd(hw, &desc, qg_list, buf_size, cd);
}

lorvo_status lorvo_aq_dis_lan_txq(lorvo_hw* hw, u8 num_qgrps, lorvo_aqc_dis_txq_item* qg_list, u16 buf_size,
                                  u32 rst_src, u16 vmvf_num, lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    // A call without a list makes sense only as part of a reset, where no single queues are named;
    // without a reset there would be nothing to act on.
    if ((qg_list == NULL && rst_src == LORVO_NO_RESET) || num_qgrps >= LORVO_MAX_TXQ_GROUPS) {
        return LORVO_ERR_PARAM;
    }
    // A list names at least one group, and its groups fill it.
    if (qg_list != NULL && (num_qgrps == 0 || !GroupsFill(qg_list, buf_size, num_qgrps,
                                                          [](u8 n) { return lorvo_dis_txq_grp_size(n); }))) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_DIS_TXQS);
    // vmvf_num enters the command for a VM reset only, cut to its mask. With other reset sources
    // the descriptor carries the base value alone.
    const bool vm_reset = rst_src == LORVO_VM_RESET;
    lorvo_cmd_put8(
        &desc, kDescDisFlags,
        static_cast<u8>(LORVO_DIS_TXQ_FLAG_ALWAYS | (vm_reset ? LORVO_DIS_TXQ_FLAG_VM_RESET : 0u)));
    lorvo_cmd_put8(&desc, kDescDisNumGroups, num_qgrps);
    lorvo_cmd_put16(
        &desc, kDescDisVmvf,
        static_cast<u16>(LORVO_DIS_TXQ_VMVF_BASE | (vm_reset ? vmvf_num & LORVO_DIS_TXQ_VMVF_MASK : 0u)));
    // The buffer flags must match what is sent: without a list they stay clear and the size passed
    // below is 0, whatever buf_size says.
    if (qg_list != NULL) {
        desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    }
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, qg_list, qg_list != NULL ? buf_size : 0, cd);
    if (status != LORVO_SUCCESS) {
        if (qg_list != NULL) {
            lorvo_debug(hw, LORVO_DBG_LAN, "disable Q %d failed %d\n", qg_list->q_id[0],
                        hw->cq[0].sq_last_status);
        } else {
            lorvo_debug(hw, LORVO_DBG_LAN, "VM%d disable failed %d\n", vmvf_num, hw->cq[0].sq_last_status);
        }
    }
    return status;
}

lorvo_status lorvo_enable_lan_txq(lorvo_port_info* pi, u16 vsi_handle, u8 tc, u8 num_qgrps,
                                  lorvo_aqc_add_tx_qgrp* buf, u16 buf_size, lorvo_aq_cmd_details* cd) {
    if (pi == NULL || pi->port_state != 1) {
        return LORVO_ERR_CFG;
    }
    if (buf == NULL || buf_size < sizeof(*buf) || num_qgrps == 0 || buf->num_txqs == 0) {
        return LORVO_ERR_PARAM;
    }
    // One call adds one queue in one group. The code below relies on this: it fills in txqs[0]
    // alone and adds a single leaf. The buffer must then be exactly one group with one queue
    // record, or lorvo_aq_add_lan_txq returns LORVO_ERR_PARAM.
    if (num_qgrps > 1 || buf->num_txqs > 1) {
        return LORVO_ERR_MAX_LIMIT;
    }
    lorvo_hw* hw = pi->hw;
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    lorvo_acquire_lock(&pi->sched_lock);
    // Firmware and tree change together under the lock.
    lorvo_sched_node* parent =
        lorvo_sched_get_free_queue_parent(pi, vsi_handle, tc, LORVO_SCHED_NODE_OWNER_LAN);
    if (parent == NULL) {
        lorvo_release_lock(&pi->sched_lock);
        return LORVO_ERR_PARAM;
    }
    // The caller's buffer is changed: the parent comes from the scheduler tree, and any
    // valid_sections value set by the caller is replaced.
    buf->parent_teid = parent->info.node_teid;
    buf->txqs[0].info.valid_sections = LORVO_SCHED_VALID_GENERIC;
    lorvo_status status = lorvo_aq_add_lan_txq(hw, num_qgrps, buf, buf_size, cd);
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, LORVO_DBG_LAN, "enable Q %d failed %d\n", buf->txqs[0].txq_id,
                    hw->cq[0].sq_last_status);
    } else {
        // The leaf is built after the command has succeeded, from the queue's TEID in the command
        // buffer. lorvo_disable_lan_txqs later looks the queue up by this TEID.
        lorvo_sched_elem leaf = {};
        leaf.parent_teid = buf->parent_teid;
        leaf.node_teid = buf->txqs[0].q_teid;
        leaf.data.elem_type = LORVO_SCHED_NODE_LEAF;
        status = lorvo_sched_add_node(pi, lorvo_sched_leaf_layer(hw), &leaf);
        if (status != LORVO_SUCCESS) {
            // A queue the tree does not hold could never be found to be removed: the firmware gives it back
            // now, so that the failure leaves the device as it was.
            lorvo_aqc_dis_txq_item item = {};
            // The undo names the same parent and queue ID in a one-queue list of 8 bytes. Its own
            // result is dropped, so the caller sees the error from adding the node.
            item.parent_teid = buf->parent_teid;
            item.num_qs = 1;
            item.q_id[0] = buf->txqs[0].txq_id;
            (void)lorvo_aq_dis_lan_txq(hw, 1, &item, lorvo_dis_txq_grp_size(1), LORVO_NO_RESET, 0, NULL);
        }
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

lorvo_status lorvo_disable_lan_txqs(lorvo_port_info* pi, u8 num_queues, const u16* q_ids, const u32* q_teids,
                                    u32 rst_src, u16 vmvf_num, lorvo_aq_cmd_details* cd) {
    if (pi == NULL || pi->port_state != 1) {
        return LORVO_ERR_CFG;
    }
    lorvo_hw* hw = pi->hw;
    // During a reset, an empty queue list still sends one command without a buffer. This path
    // touches no tree nodes and so does not take the scheduler lock.
    if (num_queues == 0 && rst_src != LORVO_NO_RESET) {
        return lorvo_aq_dis_lan_txq(hw, 0, NULL, 0, rst_src, vmvf_num, NULL);
    }
    if (num_queues != 0 && (q_ids == NULL || q_teids == NULL)) {
        return LORVO_ERR_PARAM;
    }
    lorvo_acquire_lock(&pi->sched_lock);
    // Stays the result when no TEID matches a queue leaf, and also for zero queues without a
    // reset. Once one queue has been removed, skipped entries do not change the success.
    lorvo_status status = LORVO_ERR_DOES_NOT_EXIST;
    for (u8 i = 0; i < num_queues; i++) {
        lorvo_sched_node* node = lorvo_sched_find_node_by_teid(pi->root, q_teids[i]);
        // Only a queue leaf is a queue: any other TEID names no queue to remove.
        if (node == NULL || node->info.data.elem_type != LORVO_SCHED_NODE_LEAF) {
            continue;
        }
        // q_ids and q_teids run in parallel: the TEID finds the leaf and thereby its parent, while
        // the command names the queue by the ID at the same index. Each queue gets a command of
        // its own.
        lorvo_aqc_dis_txq_item item = {};
        item.parent_teid = node->info.parent_teid;
        item.num_qs = 1;
        item.q_id[0] = q_ids[i];
        status = lorvo_aq_dis_lan_txq(hw, 1, &item, lorvo_dis_txq_grp_size(1), rst_src, vmvf_num, cd);
        // Stops at the first refusal. Queues handled earlier stay removed, while this one and the
        // later ones keep their tree nodes.
        if (status != LORVO_SUCCESS) {
            break;
        }
        // The node is freed after the command has succeeded, so a queue that could not be disabled
        // can still be found by its TEID for another attempt.
        lorvo_sched_free_node(pi, node);
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

lorvo_status lorvo_setup_vsi_lan_tcs(lorvo_port_info* pi, u16 vsi_handle, u8 tc_bitmap,
                                     const u16* max_lanqs) {
    if (pi == NULL || pi->port_state != 1) {
        return LORVO_ERR_CFG;
    }
    if (!lorvo_is_vsi_handle_valid(pi->hw, vsi_handle) || max_lanqs == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_acquire_lock(&pi->sched_lock);
    lorvo_status status = LORVO_SUCCESS;
    // The first error ends the loop, and classes configured before it are not rolled back.
    for (u8 tc = 0; tc < LORVO_MAX_TRAFFIC_CLASS && status == LORVO_SUCCESS; tc++) {
        // Classes without a node in the tree are passed over without an error, even if their bit
        // is set in tc_bitmap.
        if (lorvo_sched_get_tc_node(pi, tc) == NULL) {
            continue;
        }
        // Classes whose bit is clear are passed on too, with a false enable argument, so the
        // bitmap describes the full wanted state and not just additions. max_lanqs is indexed by
        // class number, not by position among the enabled classes: with bitmap 0x5 the limits are
        // taken from entries 0 and 2.
        status = lorvo_sched_config_vsi(pi, vsi_handle, tc, max_lanqs[tc], LORVO_SCHED_NODE_OWNER_LAN,
                                        lorvo_tc_map_has(tc_bitmap, tc));
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}
