// VSIs, the switch configuration, the switch record and the switch's resources.
#include "lorvo_switch.h"
#include "lorvo_adv_rules.h"
#include "lorvo_flow.h"

#include <cstring>
#include <type_traits>

#include "hwaprim.h"
#include "lorvo_cmd.h"
#include "lorvo_bringup.h"
#include "lorvo_switch_rules.h"

namespace {

// Messages about the switch configuration go out under the switch subject.
constexpr u32 kSwitchMask = 0x2000u;
// Goes into the second parameter word of the free command when the caller wants the VSI number to
// stay allocated.
constexpr u8 kKeepVsiAlloc = 1u;

// The pointer leads into the descriptor itself, so the commands below use one pointer to write the
// request and, after the send, to read the answer.
u8* Params(lorvo_aq_desc* desc) {
    return desc->params.raw;
}

// The VSI-number word of a command that names an existing VSI.
u16 ExistingVsi(const lorvo_vsi_ctx* ctx) {
    // Masking comes first, so stray high bits in vsi_num cannot end up beside the valid flag in
    // the command word.
    return static_cast<u16>((ctx->vsi_num & LORVO_VSI_NUM_MASK) | LORVO_VSI_NUM_VALID);
}

// Reads the answer's words at bytes 4 and 6, so it may run only after a successful send; before
// that, bytes 6 and 7 of an add command still hold the request flags.
void StoreCounts(lorvo_vsi_ctx* ctx, const u8* params) {
    ctx->vsis_allocd = lorvo_buf_get16(params + 4);
    ctx->vsis_unallocated = lorvo_buf_get16(params + 6);
}

// One resource element with one id: type word, id count, id.
struct ResElem {
    u16 res_type;
    u16 num_elems;
    u16 id;
};
// The struct is handed to the command as raw bytes, so padding would move the id away from where
// it is expected.
static_assert(sizeof(ResElem) == 6, "a one-id resource element is 6 bytes");

// Sends one resource element with one id; on an allocation the firmware's id is written to `id`.
lorvo_status SendOneResource(lorvo_hw* hw, u16 type, u16* id, u16 opc) {
    auto* elem = static_cast<ResElem*>(HwaAllocateMemory(sizeof(ResElem), __FILE__, __LINE__));
    if (elem == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    elem->res_type = type;
    elem->num_elems = 1;
    // A free has to name the id it gives back; on an allocation the id travels the other way and
    // is read after the send.
    if (opc == LORVO_AQC_OPC_FREE_RES) {
        elem->id = *id;
    }
    // The caller's id is written only after a successful allocation, so a failed command leaves it
    // as it was.
    const lorvo_status status = lorvo_aq_alloc_free_res(hw, 1, elem, sizeof(ResElem), opc, NULL);
    if (status == LORVO_SUCCESS && opc == LORVO_AQC_OPC_ALLOC_RES) {
        *id = elem->id;
    }
    HwaFreeMemory(elem, __FILE__, __LINE__);
    return status;
}

// Allocates one id of `type` that the commands carrying it can name: one above `max` goes back to the
// firmware and is refused, since every later command would name another id.
lorvo_status AllocFittingId(lorvo_hw* hw, u16 type, u16 max, u16* id) {
    // The id lands in a local first, so the caller's variable stays unchanged on an error and on
    // an id that is refused.
    u16 got = 0;
    const lorvo_status status = SendOneResource(hw, type, &got, LORVO_AQC_OPC_ALLOC_RES);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // With a 7-bit field the limit is 127: an id of 130 cut to 7 bits would become 2 and name
    // somebody else's resource.
    if (got > max) {
        lorvo_debug(hw, kSwitchMask, "resource id %d of type 0x%x out of range\n", got, type);
        (void)SendOneResource(hw, type, &got, LORVO_AQC_OPC_FREE_RES);
        // The outcome of giving the id back is dropped; the caller learns only that no usable id
        // was had.
        return LORVO_ERR_OUT_OF_RANGE;
    }
    *id = got;
    return LORVO_SUCCESS;
}

// Walks the paged switch configuration and hands each element to `visit`; `visit` returns false to end
// the read after this page with the status it set.
template <typename Visit> lorvo_status WalkSwitchConfig(lorvo_hw* hw, Visit visit) {
    // One buffer serves all pages and is freed at the end, so a visitor must copy what it wants to
    // keep and not hold pointers into it.
    auto* buf = static_cast<u8*>(HwaAllocateMemory(LORVO_SW_CFG_MAX_BUF_LEN, __FILE__, __LINE__));
    if (buf == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    u16 req_desc = 0;
    lorvo_status status = LORVO_SUCCESS;
    bool more = true;
    while (more) {
        // req_desc goes in as the element to start from and comes back as the next one, so the
        // value asked for is kept to compare the two.
        const u16 asked = req_desc;
        u16 num_elems = 0;
        status = lorvo_aq_get_sw_cfg(hw, buf, LORVO_SW_CFG_MAX_BUF_LEN, &req_desc, &num_elems, NULL);
        if (status != LORVO_SUCCESS) {
            break;
        }
        // Returning false skips the rest of the page at once. A visitor that sets an error but
        // returns true still sees the remaining elements of the page, and the walk ends
        // afterwards.
        for (u16 i = 0; i < num_elems && more; i++) {
            // Each element is read as three 16-bit words at offsets 0, 2 and 4: number with type,
            // switch id, and function number with the VF flag.
            const u8* elem = buf + i * LORVO_SW_CFG_ELEM_BYTES;
            more = visit(i, lorvo_buf_get16(elem), lorvo_buf_get16(elem + 2), lorvo_buf_get16(elem + 4),
                         &status);
        }
        // A next element of 0 marks the last page; an error set by the visitor ends the walk even
        // if more pages are left.
        more = more && status == LORVO_SUCCESS && req_desc != 0;
        // For example, asking from 0 and getting 40 goes on, but asking from 40 and getting 40 or
        // less ends with LORVO_ERR_CFG.
        if (more && req_desc <= asked) {
            // The pages go forward: a next element that does not would be read again for ever.
            lorvo_debug(hw, kSwitchMask, "switch configuration does not advance: %d after %d\n", req_desc,
                        asked);
            status = LORVO_ERR_CFG;
            more = false;
        }
    }
    HwaFreeMemory(buf, __FILE__, __LINE__);
    return status;
}

// Empties one rule list and leaves the head itself usable. Which entry type the list holds depends
// on adv_rule, so that flag must still match the rules that were added.
void FreeRuleList(lorvo_sw_recipe* recp, lorvo_list_entry* head) {
    if (head->next == NULL) {
        return; // never initialised
    }
    // Advanced rules are not lorvo_sw_rule_entry records, so the loop below would work out a wrong
    // start address for them.
    if (recp->adv_rule) {
        lorvo_free_adv_rule_list(head);
        return;
    }
    while (!lorvo_list_empty(head)) {
        lorvo_list_entry* node = head->next;
        // The list node lies inside the entry, so it is unlinked before the memory holding it is
        // freed.
        lorvo_list_del(node);
        HwaFreeMemory(LORVO_LIST_ENTRY(node, lorvo_sw_rule_entry, list_entry), __FILE__, __LINE__);
    }
}

} // namespace

// ---- VSI handle table -----------------------------------------------------------------------------------

BOOLEAN lorvo_is_vsi_handle_valid(lorvo_hw* hw, u16 vsi_handle) {
    // The range test must stay first, as it keeps the table from being read past its end.
    return vsi_handle < LORVO_MAX_VSI && hw->vsi_ctx[vsi_handle] != NULL ? TRUE : FALSE;
}

// Neither the range nor the slot is checked here, so callers first ask lorvo_is_vsi_handle_valid,
// as lorvo_free_vsi and lorvo_update_vsi do.
u16 lorvo_get_hw_vsi_num(lorvo_hw* hw, u16 vsi_handle) {
    return hw->vsi_ctx[vsi_handle]->vsi_num;
}

// NULL stands both for a handle out of range and for an empty slot; callers cannot tell the two
// apart.
lorvo_vsi_ctx* lorvo_get_vsi_ctx(lorvo_hw* hw, u16 vsi_handle) {
    return vsi_handle >= LORVO_MAX_VSI ? NULL : hw->vsi_ctx[vsi_handle];
}

// The table takes over the record, which lorvo_clear_vsi_ctx later frees. The handle must be in
// range and its slot empty, or the old record would be lost; lorvo_add_vsi checks both before
// calling.
void lorvo_save_vsi_ctx(lorvo_hw* hw, u16 vsi_handle, lorvo_vsi_ctx* vsi) {
    hw->vsi_ctx[vsi_handle] = vsi;
}

void lorvo_free_vsi_lan_q_ctx(lorvo_hw* hw, u16 vsi_handle) {
    lorvo_vsi_ctx* vsi = lorvo_get_vsi_ctx(hw, vsi_handle);
    if (vsi == NULL) {
        return;
    }
    // The loop variable is a reference to the array slot, so setting it to NULL clears the record
    // and a second call frees nothing twice.
    for (void*& q_ctx : vsi->lan_q_ctx) {
        if (q_ctx != NULL) {
            HwaFreeMemory(q_ctx, __FILE__, __LINE__);
            q_ctx = NULL;
        }
    }
}

// Takes a record down from the inside out: RSS list, queue contexts, lock, the record and last the
// table slot. An empty slot is accepted, so calling it again for the same handle does nothing.
void lorvo_clear_vsi_ctx(lorvo_hw* hw, u16 vsi_handle) {
    lorvo_vsi_ctx* vsi = lorvo_get_vsi_ctx(hw, vsi_handle);
    if (vsi == NULL) {
        return;
    }
    // A NULL next pointer means the head was never initialised, so it is tested before the list is
    // asked whether it is empty.
    if (vsi->rss_list_head.next != NULL && !lorvo_list_empty(&vsi->rss_list_head)) {
        // This call gets the handle and not the record, so it runs while the table slot is still
        // filled.
        lorvo_rss_list_clear(hw, vsi_handle);
    }
    lorvo_free_vsi_lan_q_ctx(hw, vsi_handle);
    lorvo_destroy_lock(&vsi->rss_lock);
    HwaFreeMemory(vsi, __FILE__, __LINE__);
    hw->vsi_ctx[vsi_handle] = NULL;
}

// Drops the driver's records only; lorvo_aq_free_vsi is not called for them.
void lorvo_clear_all_vsi_ctx(lorvo_hw* hw) {
    for (u16 i = 0; i < LORVO_MAX_VSI; i++) {
        lorvo_clear_vsi_ctx(hw, i);
    }
}

// ---- VSI commands ---------------------------------------------------------------------------------------

lorvo_status lorvo_aq_add_vsi(lorvo_hw* hw, lorvo_vsi_ctx* vsi_ctx, lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_ADD_VSI);
    u8* p = Params(&desc);
    // For a VSI from the pool the number goes out without the valid flag; otherwise the flag tells
    // the firmware that the caller names the VSI it wants.
    lorvo_buf_put16(p, vsi_ctx->alloc_from_pool ? vsi_ctx->vsi_num : ExistingVsi(vsi_ctx));
    lorvo_buf_put16(p + 6, vsi_ctx->flags);
    // The properties travel to the firmware here, so RD is set along with BUF;
    // lorvo_aq_get_vsi_params, which only receives them, sets BUF alone.
    desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, vsi_ctx->info, sizeof(vsi_ctx->info), cd);
    if (status == LORVO_SUCCESS) {
        // Only the bare number is kept, and ExistingVsi adds the valid flag again for each later
        // command.
        vsi_ctx->vsi_num = static_cast<u16>(lorvo_buf_get16(p) & LORVO_VSI_NUM_MASK);
        StoreCounts(vsi_ctx, p);
    }
    return status;
}

// Sends the free command without touching the handle table; lorvo_free_vsi drops the record
// afterwards. The context's vsi_num must already be the firmware's number.
lorvo_status lorvo_aq_free_vsi(lorvo_hw* hw, lorvo_vsi_ctx* vsi_ctx, BOOLEAN keep_vsi_alloc,
                               lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_FREE_VSI);
    u8* p = Params(&desc);
    lorvo_buf_put16(p, ExistingVsi(vsi_ctx));
    if (keep_vsi_alloc) {
        lorvo_buf_put16(p + 2, kKeepVsiAlloc);
    }
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, NULL, 0, cd);
    if (status == LORVO_SUCCESS) {
        StoreCounts(vsi_ctx, p);
    }
    return status;
}

// Sends the whole property block from the context; on success only the two counts in the context
// change.
lorvo_status lorvo_aq_update_vsi(lorvo_hw* hw, lorvo_vsi_ctx* vsi_ctx, lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_UPDATE_VSI);
    u8* p = Params(&desc);
    lorvo_buf_put16(p, ExistingVsi(vsi_ctx));
    desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, vsi_ctx->info, sizeof(vsi_ctx->info), cd);
    if (status == LORVO_SUCCESS) {
        StoreCounts(vsi_ctx, p);
    }
    return status;
}

lorvo_status lorvo_aq_get_vsi_params(lorvo_hw* hw, lorvo_vsi_ctx* vsi_ctx, lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_VSI_PARAMS);
    u8* p = Params(&desc);
    lorvo_buf_put16(p, ExistingVsi(vsi_ctx));
    desc.flags |= LORVO_AQ_FLAG_BUF;
    // The properties are taken over only from a successful answer.
    u8 info[LORVO_VSI_PROPS_BYTES];
    // Zeroed so that an answer shorter than the block leaves zeros, not leftover stack bytes, to
    // be copied into the context.
    std::memset(info, 0, sizeof(info));
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, info, sizeof(info), cd);
    if (status == LORVO_SUCCESS) {
        std::memcpy(vsi_ctx->info, info, sizeof(info));
        vsi_ctx->vsi_num = static_cast<u16>(lorvo_buf_get16(p) & LORVO_VSI_NUM_MASK);
        StoreCounts(vsi_ctx, p);
    }
    return status;
}

// Creates the VSI in the firmware first and then makes sure that the handle has a record. The
// caller keeps ownership of vsi_ctx, since the table gets a copy of its own.
lorvo_status lorvo_add_vsi(lorvo_hw* hw, u16 vsi_handle, lorvo_vsi_ctx* vsi_ctx, lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    // Checked before the command, so no firmware VSI is created for a handle that has no slot.
    if (vsi_handle >= LORVO_MAX_VSI) {
        return LORVO_ERR_PARAM;
    }
    lorvo_status status = lorvo_aq_add_vsi(hw, vsi_ctx, cd);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    lorvo_vsi_ctx* tmp = lorvo_get_vsi_ctx(hw, vsi_handle);
    // A record that already exists keeps its RSS list, lock and queue contexts; only the number is
    // brought up to date.
    if (tmp != NULL) {
        if (tmp->vsi_num != vsi_ctx->vsi_num) {
            tmp->vsi_num = vsi_ctx->vsi_num;
        }
        return LORVO_SUCCESS;
    }
    tmp = static_cast<lorvo_vsi_ctx*>(HwaAllocateMemory(sizeof(lorvo_vsi_ctx), __FILE__, __LINE__));
    if (tmp == NULL) {
        // No record to keep it under: give the firmware's VSI back.
        (void)lorvo_aq_free_vsi(hw, vsi_ctx, FALSE, cd);
        // The memory error is reported whatever became of the attempt to free the VSI.
        return LORVO_ERR_NO_MEMORY;
    }
    // This is a bytewise copy, so it also takes the caller's lock, list head and queue pointers.
    // These must be reset below: a copied list head would still point at the caller's nodes, and
    // copied queue pointers would be freed twice.
    std::memcpy(static_cast<void*>(tmp), vsi_ctx, sizeof(*tmp));
    // The caller's lists and queue contexts stay the caller's.
    std::memset(tmp->num_lan_q_entries, 0, sizeof(tmp->num_lan_q_entries));
    std::memset(tmp->lan_q_ctx, 0, sizeof(tmp->lan_q_ctx));
    lorvo_init_lock(&tmp->rss_lock);
    lorvo_list_init_head(&tmp->rss_list_head);
    // The record enters the table only once its lock and list are ready, so a lookup does not find
    // a half-built one.
    lorvo_save_vsi_ctx(hw, vsi_handle, tmp);
    return LORVO_SUCCESS;
}

// Frees the VSI behind a handle. The record is dropped only after the firmware agrees, so after a
// failure the handle stays valid and the call can be repeated.
lorvo_status lorvo_free_vsi(lorvo_hw* hw, u16 vsi_handle, lorvo_vsi_ctx* vsi_ctx, BOOLEAN keep_vsi_alloc,
                            lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    // The table's number replaces whatever the caller's context held, so the handle alone decides
    // which VSI is freed.
    vsi_ctx->vsi_num = lorvo_get_hw_vsi_num(hw, vsi_handle);
    const lorvo_status status = lorvo_aq_free_vsi(hw, vsi_ctx, keep_vsi_alloc, cd);
    if (status == LORVO_SUCCESS) {
        lorvo_clear_vsi_ctx(hw, vsi_handle);
    }
    return status;
}

lorvo_status lorvo_update_vsi(lorvo_hw* hw, u16 vsi_handle, lorvo_vsi_ctx* vsi_ctx,
                              lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    // As in lorvo_free_vsi, the handle decides the number. The new properties go to the firmware
    // only; the record in the table is not rewritten.
    vsi_ctx->vsi_num = lorvo_get_hw_vsi_num(hw, vsi_handle);
    return lorvo_aq_update_vsi(hw, vsi_ctx, cd);
}

// ---- switch configuration -------------------------------------------------------------------------------

lorvo_status lorvo_aq_get_sw_cfg(lorvo_hw* hw, void* buf, u16 buf_size, u16* req_desc, u16* num_elems,
                                 lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_SW_CFG);
    u8* p = Params(&desc);
    // The caller's req_desc says where this page starts and on success is replaced by where the
    // next one starts, 0 if there is none.
    lorvo_buf_put16(p + 2, *req_desc);
    desc.flags |= LORVO_AQ_FLAG_BUF;
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, buf, buf_size, cd);
    if (status == LORVO_SUCCESS) {
        *req_desc = lorvo_buf_get16(p + 2);
        // The firmware's count is bounded by what it wrote and what the buffer holds.
        const u16 written = desc.datalen < buf_size ? desc.datalen : buf_size;
        // Only whole elements count: if the written bytes hold 10 elements and the firmware claims
        // 12, the caller gets 10 and does not read stale buffer contents.
        const u16 fits = static_cast<u16>(written / LORVO_SW_CFG_ELEM_BYTES);
        const u16 count = lorvo_buf_get16(p + 4);
        *num_elems = count < fits ? count : fits;
    }
    return status;
}

void lorvo_set_port_info(lorvo_hw* hw, lorvo_port_info* pi, u16 vsi_port_num, u8 type, u16 swid,
                         u16 pf_vf_num, BOOLEAN is_vf) {
    switch (type) {
    case LORVO_SW_ELEM_PHYS_PORT:
        pi->virt_port = static_cast<u8>(vsi_port_num);
        // Only a switch device takes the element's number as its physical port; for other MAC
        // types phys_port and is_phys_port keep their earlier values.
        if (hw->mac_type == LORVO_MAC_SWITCH) {
            pi->phys_port = pi->virt_port;
            pi->is_phys_port = 1;
        }
        break;
    case LORVO_SW_ELEM_VIRT_PORT:
        pi->virt_port = static_cast<u8>(vsi_port_num);
        pi->phys_port = 0xFF;
        pi->is_phys_port = 0;
        break;
    default:
        lorvo_debug(hw, kSwitchMask, "incorrect VSI/port type received\n");
        // Leaves before the common fields below, so an unknown type changes nothing in the port
        // record.
        return;
    }
    pi->sw_id = swid;
    pi->pf_vf_num = pf_vf_num;
    pi->is_vf = is_vf ? 1 : 0;
    // A freshly read port starts without a default VSI, and the number and its flag are reset
    // together.
    pi->dflt_vsi_num = LORVO_INVAL_VSI;
    pi->dflt_vsi_set = 0;
}

lorvo_status lorvo_get_initial_switch_config(lorvo_hw* hw) {
    LORVO_TRACE(hw);
    const bool switchDevice = hw->mac_type == LORVO_MAC_SWITCH;
    // A switch device fills one port record per port element, any other device just the first
    // record, so a second port element there is already an error.
    const u16 expected = switchDevice ? hw->port_info_count : 1u;
    u16 portsSeen = 0;
    // The lambda captures portsSeen by reference, so the count carries on across the pages of the
    // walk.
    return WalkSwitchConfig(hw, [&](u16, u16 word0, u16 swid, u16 word2, lorvo_status* status) {
        const u16 num = word0 & LORVO_SW_CFG_NUM_MASK;
        const u8 type = static_cast<u8>(word0 >> LORVO_SW_CFG_TYPE_SHIFT);
        switch (type) {
        case LORVO_SW_ELEM_PHYS_PORT:
        case LORVO_SW_ELEM_VIRT_PORT: {
            // Tested before the array is indexed: with 4 port records the fifth port element ends
            // the walk with LORVO_ERR_CFG and nothing is written past the array.
            if (portsSeen == expected || hw->port_info == NULL) {
                lorvo_debug(hw, kSwitchMask, "more ports than expected\n");
                *status = LORVO_ERR_CFG;
                return false;
            }
            lorvo_port_info* pi = &hw->port_info[switchDevice ? portsSeen : 0];
            lorvo_set_port_info(hw, pi, num, type, swid, word2 & LORVO_SW_CFG_FUNC_NUM_MASK,
                                (word2 & LORVO_SW_CFG_IS_VF) != 0 ? TRUE : FALSE);
            portsSeen++;
            break;
        }
        case LORVO_SW_ELEM_VSI:
            // A number that is already set is not an error; the change is logged and the last VSI
            // element read wins.
            if (hw->pf_vsi_num != LORVO_INVAL_VSI) {
                lorvo_debug(hw, kSwitchMask, "fw_vsi_num %d -> %d\n", hw->pf_vsi_num, num);
            }
            hw->pf_vsi_num = num;
            break;
        // Other element types are passed over here, while lorvo_dump_switch_config reports them as
        // an error.
        default:
            break;
        }
        return true;
    });
}

lorvo_status lorvo_dump_switch_config(lorvo_hw* hw) {
    LORVO_TRACE(hw);
    return WalkSwitchConfig(hw, [&](u16 index, u16 word0, u16 swid, u16 word2, lorvo_status* status) {
        const u16 num = word0 & LORVO_SW_CFG_NUM_MASK;
        // The index counts within a page, so it starts again at 0 when the walk goes on to the
        // next page.
        lorvo_info(hw, "element[%d]\n", index);
        switch (word0 >> LORVO_SW_CFG_TYPE_SHIFT) {
        case LORVO_SW_ELEM_PHYS_PORT:
            lorvo_info(hw, "\tphy_port = %d\n", num);
            break;
        case LORVO_SW_ELEM_VIRT_PORT:
            lorvo_info(hw, "\tvir_port = %d\n", num);
            break;
        case LORVO_SW_ELEM_VSI:
            lorvo_info(hw, "\tvsi_num = %d\n", num);
            break;
        default:
            // The visitor still returns true, so the rest of this page is printed before the walk
            // ends with LORVO_ERR_CFG.
            lorvo_info(hw, "\tincorrect vsi/port type\n");
            *status = LORVO_ERR_CFG;
            break;
        }
        lorvo_info(hw, "\tswid = %d\n", swid);
        if ((word2 & LORVO_SW_CFG_IS_VF) != 0) {
            lorvo_info(hw, "\tvf_id = %d\n", word2 & LORVO_SW_CFG_FUNC_NUM_MASK);
        } else {
            lorvo_info(hw, "\tpf_id = %d\n", word2 & LORVO_SW_CFG_FUNC_NUM_MASK);
        }
        return true;
    });
}

// ---- switch record --------------------------------------------------------------------------------------

lorvo_status lorvo_init_sw_recipes(lorvo_hw* hw) {
    LORVO_TRACE(hw);
    auto* recps = static_cast<lorvo_sw_recipe*>(
        HwaAllocateMemory(LORVO_MAX_NUM_RECIPES * sizeof(lorvo_sw_recipe), __FILE__, __LINE__));
    if (recps == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    for (u8 i = 0; i < LORVO_MAX_NUM_RECIPES; i++) {
        // A recipe's id is its index in the array, which is why lorvo_alloc_recipe_id refuses ids
        // beyond the last index.
        recps[i].recp_id = i;
        lorvo_list_init_head(&recps[i].filt_rules);
        lorvo_list_init_head(&recps[i].filt_replay_rules);
        lorvo_init_lock(&recps[i].filt_rule_lock);
    }
    // The array is handed over once all its lists and locks are set up. switch_info must exist by
    // now, as it is not checked here.
    hw->switch_info->recp_list = recps;
    return LORVO_SUCCESS;
}

// Frees the active rules of each recipe and keeps the recipe array, its locks and the replay
// lists. It accepts a switch record that was never set up.
void lorvo_free_sw_rule_lists(lorvo_hw* hw) {
    if (hw->switch_info == NULL || hw->switch_info->recp_list == NULL) {
        return;
    }
    for (u32 i = 0; i < LORVO_MAX_NUM_RECIPES; i++) {
        lorvo_sw_recipe* recp = &hw->switch_info->recp_list[i];
        FreeRuleList(recp, &recp->filt_rules);
    }
}

void lorvo_free_sw_replay_lists(lorvo_hw* hw) {
    if (hw->switch_info == NULL || hw->switch_info->recp_list == NULL) {
        return;
    }
    for (u32 i = 0; i < LORVO_MAX_NUM_RECIPES; i++) {
        lorvo_sw_recipe* recp = &hw->switch_info->recp_list[i];
        // The replayed rules came back with VSI lists of their own: the old lists' records and ids go too.
        if (recp->adv_rule) {
            lorvo_release_adv_vsi_list_maps(hw, &recp->filt_replay_rules);
        } else {
            lorvo_release_vsi_list_maps(hw, &recp->filt_replay_rules);
        }
        // The release calls above take the list itself, so they must run while its entries still
        // exist.
        FreeRuleList(recp, &recp->filt_replay_rules);
    }
}

// ---- switch resources -----------------------------------------------------------------------------------

lorvo_status lorvo_alloc_switch(lorvo_hw* hw, BOOLEAN ena_stats, BOOLEAN shared_res, u16* sw_id,
                                u16* counter_id) {
    LORVO_TRACE(hw);
    // The shared flag is part of the type word sent to the firmware, not a separate argument.
    const u16 type = static_cast<u16>(LORVO_RES_TYPE_SWID | (shared_res ? LORVO_RES_SHARED : 0u));
    lorvo_status status = SendOneResource(hw, type, sw_id, LORVO_AQC_OPC_ALLOC_RES);
    // Without statistics no counter is requested, and counter_id keeps the value the caller gave
    // it.
    if (status != LORVO_SUCCESS || !ena_stats) {
        return status;
    }
    // A counter that cannot be had leaves the switch id allocated; the caller frees both.
    status = SendOneResource(hw, LORVO_RES_TYPE_VEB_COUNTER, counter_id, LORVO_AQC_OPC_ALLOC_RES);
    return status;
}

// Tries both frees even if the first one fails, so one failure does not keep the other resource
// allocated. If both fail, the counter's status is the one returned.
lorvo_status lorvo_free_switch(lorvo_hw* hw, u16 sw_id, u16 counter_id) {
    LORVO_TRACE(hw);
    lorvo_status status = SendOneResource(hw, LORVO_RES_TYPE_SWID, &sw_id, LORVO_AQC_OPC_FREE_RES);
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, kSwitchMask, "CQ CMD Buffer:\n");
    }
    const lorvo_status counter =
        SendOneResource(hw, LORVO_RES_TYPE_VEB_COUNTER, &counter_id, LORVO_AQC_OPC_FREE_RES);
    if (counter != LORVO_SUCCESS) {
        lorvo_debug(hw, kSwitchMask, "VEB counter resource could not be freed\n");
        status = counter;
    }
    return status;
}

lorvo_status lorvo_alloc_res_counter(lorvo_hw* hw, u8 type, u8 alloc_shared, u16 num_items, u16* counter_id) {
    LORVO_TRACE(hw);
    (void)num_items; // one id a command
    // alloc_shared is ORed in as it stands, so the caller passes the bits for the type word and
    // not a yes or no; only the type part is masked.
    const u16 word = static_cast<u16>((type & LORVO_RES_TYPE_MASK) | alloc_shared);
    return SendOneResource(hw, word, counter_id, LORVO_AQC_OPC_ALLOC_RES);
}

lorvo_status lorvo_free_res_counter(lorvo_hw* hw, u8 type, u8 alloc_shared, u16 num_items, u16 counter_id) {
    LORVO_TRACE(hw);
    (void)num_items;
    // Built just as in lorvo_alloc_res_counter, so a free must be called with the same type and
    // sharing bits as the allocation.
    const u16 word = static_cast<u16>((type & LORVO_RES_TYPE_MASK) | alloc_shared);
    const lorvo_status status = SendOneResource(hw, word, &counter_id, LORVO_AQC_OPC_FREE_RES);
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, kSwitchMask, "counter resource could not be freed\n");
    }
    return status;
}

lorvo_status lorvo_alloc_vlan_counter(lorvo_hw* hw, u16* counter_id) {
    // A counting rule's large action carries the counter id in 7 bits.
    return AllocFittingId(hw, LORVO_RES_TYPE_VLAN_COUNTER, LORVO_SW_LG_ACT_COUNTER_MASK, counter_id);
}

lorvo_status lorvo_free_vlan_counter(lorvo_hw* hw, u16 counter_id) {
    // The sharing bits are 0 because lorvo_alloc_vlan_counter asks for the plain type.
    return lorvo_free_res_counter(hw, LORVO_RES_TYPE_VLAN_COUNTER, 0, 1, counter_id);
}

// Allocates or frees a VSI list, as opc says: vsi_list_id receives the new id on an allocation and
// supplies the id on a free. The list type follows from the lookup type, so both calls must name a
// lookup of the same group.
lorvo_status lorvo_alloc_free_vsi_list_res(lorvo_hw* hw, u16* vsi_list_id, u32 lkup_type, u16 opc) {
    LORVO_TRACE(hw);
    u16 type = 0;
    switch (lkup_type) {
    case LORVO_SW_LKUP_ETHERTYPE:
    case LORVO_SW_LKUP_MAC:
    case LORVO_SW_LKUP_MAC_VLAN:
    case LORVO_SW_LKUP_PROMISC:
    case LORVO_SW_LKUP_ETHERTYPE_MAC:
    case LORVO_SW_LKUP_PROMISC_VLAN:
    case LORVO_SW_LKUP_LAST:
        type = LORVO_RES_TYPE_VSI_LIST_REP;
        break;
    // VLAN lookups alone use this list type; the other accepted lookups share the one above.
    case LORVO_SW_LKUP_VLAN:
        type = LORVO_RES_TYPE_VSI_LIST_PRUNE;
        break;
    default:
        // An unknown lookup type is refused before a command is sent, and the id is left alone.
        return LORVO_ERR_PARAM;
    }
    // A rule names its list in the 10 bits of its forward id.
    return opc == LORVO_AQC_OPC_ALLOC_RES ? AllocFittingId(hw, type, LORVO_SW_ACT_VSI_MASK, vsi_list_id)
                                          : SendOneResource(hw, type, vsi_list_id, opc);
}

lorvo_status lorvo_alloc_large_action(lorvo_hw* hw, u16* l_id, u16 num_acts) {
    LORVO_TRACE(hw);
    u16 type = 0;
    switch (num_acts) {
    case 1:
        type = LORVO_RES_TYPE_WIDE_TABLE_1;
        break;
    case 2:
        type = LORVO_RES_TYPE_WIDE_TABLE_2;
        break;
    // There is no table for exactly three actions, so three take an entry for four.
    case 3:
    case 4:
        type = LORVO_RES_TYPE_WIDE_TABLE_4;
        break;
    default:
        return LORVO_ERR_PARAM;
    }
    // The entry's index must fit the field by which a rule refers to it; a larger one is given
    // back and reported as out of range.
    return AllocFittingId(hw, type, LORVO_SW_ACT_LG_INDEX_MASK, l_id);
}

lorvo_status lorvo_alloc_recipe_id(lorvo_hw* hw, u16* rid) {
    LORVO_TRACE(hw);
    // The switch record keeps one recipe record per id, and recipe sets are 64 bits.
    return AllocFittingId(hw, LORVO_RES_TYPE_RECIPE | LORVO_RES_SHARED, LORVO_MAX_NUM_RECIPES - 1u, rid);
}

lorvo_status lorvo_aq_get_res_alloc(lorvo_hw* hw, u16* num_entries, void* buf, u16 buf_size,
                                    lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    if (buf == NULL) {
        return LORVO_ERR_BAD_PTR;
    }
    // Refused here, before the command goes out, so a buffer below the minimum length never
    // reaches the firmware.
    if (buf_size < LORVO_RES_ALLOC_MIN_BUF_LEN) {
        return LORVO_ERR_INVAL_SIZE;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_RES_ALLOC);
    desc.flags |= LORVO_AQ_FLAG_BUF;
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, buf, buf_size, cd);
    // The count is optional: a caller that wants only the buffer passes NULL.
    if (status == LORVO_SUCCESS && num_entries != NULL) {
        *num_entries = lorvo_buf_get16(Params(&desc));
    }
    return status;
}

lorvo_status lorvo_aq_get_res_descs(lorvo_hw* hw, u16 num_entries, void* buf, u16 buf_size, u16 res_type,
                                    BOOLEAN res_shared, u16* desc_id, lorvo_aq_cmd_details* cd) {
    lorvo_debug(hw, LORVO_DBG_TRACE, "lorvo_aq_get_res_descs");
    // The buffer must be exactly 2 bytes per entry: 8 entries need 16. The product is formed in 32
    // bits, so 40000 entries give 80000, which no 16-bit size can equal, and the call is refused
    // instead of wrapping.
    if (buf == NULL || desc_id == NULL || static_cast<u32>(buf_size) != 2u * num_entries) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_RES_DESC);
    u8* p = Params(&desc);
    lorvo_buf_put16(
        p, static_cast<u16>((res_type & LORVO_RES_TYPE_MASK) | (res_shared ? LORVO_RES_SHARED : 0u)));
    // desc_id works both ways: it says where to start and on success holds the value the firmware
    // returned in the same word.
    lorvo_buf_put16(p + 2, *desc_id);
    desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, buf, buf_size, cd);
    if (status == LORVO_SUCCESS) {
        *desc_id = lorvo_buf_get16(p + 2);
    }
    return status;
}

// ---- bit sets -------------------------------------------------------------------------------------------

BOOLEAN lorvo_bitmap_test(const u32* bitmap, u16 nr) {
    // Bit 37, for example, is bit 5 of word 1. No size is passed, so the caller must keep nr
    // inside the bitmap; the same holds for setting and clearing.
    return (bitmap[nr / 32u] >> (nr % 32u)) & 1u ? TRUE : FALSE;
}

void lorvo_bitmap_set(u16 nr, u32* bitmap) {
    // This is a plain read, change and write of a whole word, so callers sharing a bitmap need a
    // lock even for different bits.
    bitmap[nr / 32u] |= 1u << (nr % 32u);
}

void lorvo_bitmap_clear(u16 nr, u32* bitmap) {
    bitmap[nr / 32u] &= ~(1u << (nr % 32u));
}

namespace {
// The bits of the last word that lie below `size`.
u32 TailMask(u16 size) {
    const u32 rem = size % 32u;
    // A size of 40 leaves 8 bits in the last word and gives 0xFF. A size of 64 leaves no
    // remainder, which means that the last word is full, so the mask is all ones and not 0.
    return rem == 0 ? ~0u : (1u << rem) - 1u;
}
} // namespace

void lorvo_bitmap_zero(u32* bitmap, u16 size) {
    const u32 words = LORVO_BITMAP_WORDS(static_cast<u32>(size));
    for (u32 i = 0; i < words; i++) {
        // Bits at or above size survive: with size 40 word 0 is cleared fully, while word 1 loses
        // bits 0 to 7 and keeps 8 to 31.
        bitmap[i] &= i + 1 == words ? ~TailMask(size) : 0u;
    }
}

void lorvo_bitmap_or(u32* dst, const u32* bmp1, const u32* bmp2, u16 size) {
    const u32 words = LORVO_BITMAP_WORDS(static_cast<u32>(size));
    for (u32 i = 0; i < words; i++) {
        const u32 mask = i + 1 == words ? TailMask(size) : ~0u;
        // Bits of dst beyond size are kept, as in lorvo_bitmap_zero. Each word is worked out
        // before it is stored, so dst may be the same bitmap as either source.
        dst[i] = (dst[i] & ~mask) | ((bmp1[i] | bmp2[i]) & mask);
    }
}

// Finds the first set bit at or after offset and returns size if there is none. The offset itself
// counts, so a loop over the set bits goes on from the found bit plus one.
u16 lorvo_bitmap_find_next(const u32* bitmap, u16 size, u16 offset) {
    if (offset >= size) {
        return size;
    }
    const u32 words = LORVO_BITMAP_WORDS(static_cast<u32>(size));
    u32 i = offset / 32u;
    // The shift drops the bits below offset, so the count of trailing zeros is relative to offset:
    // with bits 0 and 5 set and offset 3, the shifted word is 4, the count is 2 and the result is
    // 5.
    const u32 first = bitmap[i] >> (offset % 32u);
    // Besides choosing the path, this test keeps zero away from __builtin_ctz, whose result is
    // undefined for it.
    if (first != 0) {
        const u32 bit = offset + static_cast<u32>(__builtin_ctz(first));
        // The last word may hold set bits beyond size, which the functions above preserve; with
        // size 40 a hit at bit 45 is reported as 40, meaning none.
        return bit < size ? static_cast<u16>(bit) : size;
    }
    // The word holding offset has been searched, so the scan starts at the next one and needs no
    // shift.
    for (i++; i < words; i++) {
        if (bitmap[i] != 0) {
            const u32 bit = i * 32u + static_cast<u32>(__builtin_ctz(bitmap[i]));
            return bit < size ? static_cast<u16>(bit) : size;
        }
    }
    return size;
}

u16 lorvo_bitmap_find_first(const u32* bitmap, u16 size) {
    return lorvo_bitmap_find_next(bitmap, size, 0);
}

int lorvo_highest_bit64(u64 value) {
    // Zero is handled apart because __builtin_clzll is undefined for it. For 0x12 there are 59
    // leading zeros, which gives bit 4.
    return value == 0 ? -1 : 63 - __builtin_clzll(value);
}
