// The embedded switch's plain rules and the host record of every rule programmed.
#include "lorvo_switch_rules.h"
#include "lorvo_adv_rules.h"

#include <cstring>

#include "hwaprim.h"
#include "lorvo_bringup.h"
#include "lorvo_cmd.h"

namespace {

// Messages about rules go out under the switch subject.
constexpr u32 kSwitchMask = 0x2000u;

// Lookup rule layout.
constexpr u16 kRuleLookupRx = LORVO_SW_RULE_LOOKUP_RX;
constexpr u16 kRuleLookupTx = LORVO_SW_RULE_LOOKUP_TX;
constexpr u16 kRuleLargeAction = 2;
constexpr u32 kRuleRecipeAt = LORVO_SW_RULE_RECIPE_AT;
constexpr u32 kRuleSourceAt = LORVO_SW_RULE_SOURCE_AT;
constexpr u32 kRuleActionAt = LORVO_SW_RULE_ACTION_AT;
constexpr u32 kRuleIndexAt = LORVO_SW_RULE_INDEX_AT;
constexpr u32 kRuleHeaderLenAt = LORVO_SW_RULE_HDR_LEN_AT;
constexpr u32 kRuleHeaderAt = LORVO_SW_RULE_HDR_AT;
constexpr u16 kRuleHeaderBytes = 16;
// The header every lookup rule starts from: two locally administered MACs, the VLAN ethertype.
constexpr u8 kDummyHeader[kRuleHeaderBytes] = {0x02, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0x81, 0x00, 0, 0};
// Offsets follow from the template: two 6-byte MACs fill bytes 0 to 11, so the ethertype sits at
// 12 and the VLAN value right behind it at 14. That makes 16 bytes, the header length an add
// names. The template's ethertype 0x8100 is what gives bytes 14 and 15 their meaning as a VLAN
// tag.
constexpr u32 kHeaderEthertypeAt = 12;
constexpr u32 kHeaderVlanAt = 14;
// VLAN ids have 12 bits, so 4095 is the highest that fits. lorvo_add_vlan_rule refuses larger ids,
// and lorvo_fill_sw_rule uses the same limit to tell a real id from its 0xFFFF marker for no VLAN.
constexpr u16 kMaxVlanId = 4095;

// VSI list rule types.
constexpr u16 kVsiListSet = 3;
constexpr u16 kVsiListClear = 4;
// VLAN lists have a pair of types of their own. lorvo_update_vsi_list_rule picks the pair by
// lookup type and the member of the pair by its remove flag.
constexpr u16 kVlanListSet = 5;
constexpr u16 kVlanListClear = 6;

// Action word fields.
constexpr u32 kActVsiShift = LORVO_SW_ACT_VSI_SHIFT;
constexpr u32 kActVsiMask = LORVO_SW_ACT_VSI_MASK;
// A VSI number and a VSI list id share the same field and mask of the action word, so this bit
// alone says which of the two the field holds.
constexpr u32 kActUseList = 1u << 14;
constexpr u32 kActValid = LORVO_SW_ACT_VALID;
constexpr u32 kActToQueue = LORVO_SW_ACT_TO_QUEUE;
constexpr u32 kActQueueMask = LORVO_SW_ACT_QUEUE_MASK;
constexpr u32 kActQueueRegionShift = 15;
constexpr u32 kActDrop = LORVO_SW_ACT_DROP;
constexpr u32 kActLoopback = LORVO_SW_ACT_LOOPBACK;
constexpr u32 kActLan = LORVO_SW_ACT_LAN;
constexpr u32 kActPrune = 0x18002u;
// This marks an action word that names a large action instead of a destination. SendLargeAction
// writes it over the word built from the filter, and the destination moves into the first word of
// the large action.
constexpr u32 kActLargeAction = 1u << 1;
constexpr u32 kActLargeIndexMask = LORVO_SW_ACT_LG_INDEX_MASK;
// Large action words.
constexpr u32 kLgActForward = 1u << 16;
constexpr u32 kLgActList = 1u << 13;
// The destination id, the marker and the counter id all start at bit 3 of their large action
// words. A marker of 5, for example, gives 5 << 3 = 0x28, and its word becomes 0x380005 | 0x28 =
// 0x38002D.
constexpr u32 kLgActIdShift = 3;
constexpr u32 kLgActMarkerFirst = 0x0Du;
constexpr u32 kLgActMarkerSecond = 0x380005u;
constexpr u32 kLgActCounter = 7u;
constexpr u32 kLgActCounterMask = LORVO_SW_LG_ACT_COUNTER_MASK;
// These word counts size the word arrays, the request for a large action and the update that fills
// it, so they must agree in all three places. The resource type named when a failed attach gives
// the action back goes with the count too: the 3-word action is freed as
// LORVO_RES_TYPE_WIDE_TABLE_4, the 2-word one as LORVO_RES_TYPE_WIDE_TABLE_2.
constexpr u16 kMarkerActions = 3;
constexpr u16 kCounterActions = 2;

// Rules over VSI sets.
constexpr u16 kVsiSetRuleIdMask = 0x3Fu;
// The flag lies above the 6 id bits, so id and flag travel in one 16-bit value: rule 5 is sent as
// 0x85, while an id without the flag names no existing rule.
constexpr u16 kVsiSetRuleIdValid = 0x80u;
constexpr u16 kVsiSetMaxRuleId = 64;
constexpr u16 kVsiSetEntryVsiMask = 0x7FFu;
// Bit 15 separates joining from leaving in an entry whose low 11 bits are the VSI: VSI 12 is sent
// as 0x800C to be added and as 0x000C to be taken out.
constexpr u16 kVsiSetEntryAdd = 0x8000u;

constexpr u8 kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The two class addresses differ in the group bit of the first byte only, 0x02 against 0x03.
// lorvo_promisc_bits_of tells the classes apart by that bit when it turns a recorded rule back
// into mask bits, so a change here must keep it.
constexpr u8 kUnicastClassMac[6] = {0x02, 0, 0, 0, 0, 0};
constexpr u8 kMulticastClassMac[6] = {0x03, 0, 0, 0, 0, 0};

// Callers count on zeroed memory. NewEntry does not set vsi_list_info, lorvo_add_vsi_list_map only
// sets bits in vsi_map, and the rule builders leave some bytes of their records unwritten. An
// allocator that returned old contents would give entries a stray list pointer and lists stray
// VSIs.
void* Alloc(u32 bytes) {
    return HwaAllocateMemory(bytes, __FILE__, __LINE__);
}
void Free(void* p) {
    HwaFreeMemory(p, __FILE__, __LINE__);
}

// The recipe record of a lookup type; NULL before the bring-up made the switch record.
lorvo_sw_recipe* Recipe(lorvo_hw* hw, u32 lkup_type) {
    // A lookup type past the table gives NULL just as a missing table does, and PlainRecipe turns
    // NULL into false. One PlainRecipe check after this call therefore covers a missing record, a
    // bad index and an advanced recipe.
    if (hw->switch_info == NULL || hw->switch_info->recp_list == NULL || lkup_type >= LORVO_MAX_NUM_RECIPES) {
        return NULL;
    }
    return &hw->switch_info->recp_list[lkup_type];
}

// The recipes whose entries the per-VSI walks and the replay handle here; advanced recipes have entries
// of another kind.
bool PlainRecipe(const lorvo_sw_recipe* recp) {
    return recp != NULL && !recp->adv_rule;
}

bool IsMulticast(const u8* mac) {
    // Bit 0 of the first byte is the Ethernet group bit. Broadcast has it too, since 0xFF is odd,
    // so code that must tell broadcast from other group addresses has to test for broadcast first.
    return (mac[0] & 1u) != 0;
}
bool IsZeroMac(const u8* mac) {
    for (u32 i = 0; i < 6; i++) {
        if (mac[i] != 0) {
            return false;
        }
    }
    return true;
}
bool IsQueueAction(u32 act) {
    return act == LORVO_FWD_TO_Q || act == LORVO_FWD_TO_QGRP;
}
bool IsVsiAction(u32 act) {
    return act == LORVO_FWD_TO_VSI || act == LORVO_FWD_TO_VSI_LIST;
}

// The source of an Rx rule: the first port's logical port.
bool PortSource(lorvo_hw* hw, u16* src) {
    // Without a port there is no source to match on. The output stays untouched and the callers
    // answer LORVO_ERR_PARAM before a rule is built, so an Rx rule is not sent with a made-up
    // source.
    if (hw->port_info == NULL) {
        return false;
    }
    *src = hw->port_info[0].virt_port;
    return true;
}

// Returns an entry that is not yet on a list and serves one VSI. The three ids must be set to
// their invalid values by hand: 0 would read as a real marker, counter or large action, and
// SendForward would then send updates through a large action that the rule does not have. The
// caller links the entry or frees it.
lorvo_sw_rule_entry* NewEntry(const lorvo_sw_filter* fi) {
    auto* e = static_cast<lorvo_sw_rule_entry*>(Alloc(sizeof(lorvo_sw_rule_entry)));
    if (e == NULL) {
        return NULL;
    }
    e->fltr_info = *fi;
    e->vsi_count = 1;
    e->lg_act_idx = LORVO_INVAL_LG_ACT_INDEX;
    e->sw_marker_id = LORVO_INVAL_SW_MARKER_ID;
    e->counter_index = LORVO_INVAL_COUNTER_ID;
    return e;
}

lorvo_sw_filter_item* ItemOf(lorvo_list_entry* node) {
    return LORVO_LIST_ENTRY(node, lorvo_sw_filter_item, list_entry);
}
lorvo_sw_rule_entry* EntryOf(lorvo_list_entry* node) {
    return LORVO_LIST_ENTRY(node, lorvo_sw_rule_entry, list_entry);
}

// Whether `e` records the rule `f` describes (the same match, in the same direction).
bool SameRule(const lorvo_sw_rule_entry* e, const lorvo_sw_filter* f) {
    // The comparison covers all 8 bytes of the union, including those the lookup type does not
    // use. A MAC rule uses 6 bytes, so the last two must be equal as well, normally zero, or two
    // filters for the same address count as different rules. Filters should therefore start zeroed
    // before their match is filled in.
    return std::memcmp(&e->fltr_info.l_data, &f->l_data, sizeof(f->l_data)) == 0 && e->fltr_info.flag == f->flag;
}

// The entry of `f`'s rule that serves `vsi_handle`: VSIs may each have a rule of their own for the same
// address, in any order; without one that serves the VSI, the first that matches.
lorvo_sw_rule_entry* FindEntryServing(lorvo_sw_recipe* recp, const lorvo_sw_filter* f, u16 vsi_handle) {
    lorvo_sw_rule_entry* first = NULL;
    lorvo_list_entry* head = &recp->filt_rules;
    for (lorvo_list_entry* n = head->next; n != head; n = n->next) {
        lorvo_sw_rule_entry* e = EntryOf(n);
        if (!SameRule(e, f)) {
            continue;
        }
        // A rule with a list is judged by the list's handle map, one without by the handle in its
        // filter. The range check comes before the bit test because the map holds LORVO_MAX_VSI
        // handles and no more.
        const bool serves = e->vsi_list_info != NULL
                                ? vsi_handle < LORVO_MAX_VSI && lorvo_bitmap_test(e->vsi_list_info->vsi_map, vsi_handle)
                                : e->fltr_info.vsi_handle == vsi_handle;
        if (serves) {
            return e;
        }
        if (first == NULL) {
            first = e;
        }
    }
    // What comes back may be a rule that does not serve the VSI, or NULL. A caller has to check
    // again before acting on it, as lorvo_remove_rule and RuleOfItsOwn do.
    return first;
}

// The action word of a plain rule; false for an action no rule is built for.
bool ActionWord(const lorvo_sw_filter* f, u32* word) {
    // VLAN rules differ twice in the word built below: their VSI actions go without the valid bit,
    // and the prune bits are added at the end.
    const bool vlan = f->lkup_type == LORVO_SW_LKUP_VLAN;
    u32 act = 0;
    switch (f->fltr_act) {
    case LORVO_FWD_TO_VSI:
        // The id is masked before the shift so that bits outside its field cannot spill into the
        // flags around it.
        act = (f->fwd_id & kActVsiMask) << kActVsiShift;
        act |= vlan ? 0u : kActValid;
        break;
    case LORVO_FWD_TO_VSI_LIST:
        act = kActUseList | (f->fwd_id & kActVsiMask) << kActVsiShift;
        act |= vlan ? 0u : kActValid;
        break;
    case LORVO_FWD_TO_Q:
        act = kActToQueue | (f->fwd_id & kActQueueMask) << kActVsiShift;
        break;
    case LORVO_FWD_TO_QGRP: {
        // The group size is passed as the number of its highest bit, cut to 3 bits, not as the
        // size itself. A size of 0 has no highest bit and is sent as region 0.
        const int region = f->qgrp_size == 0 ? 0 : lorvo_highest_bit64(f->qgrp_size);
        act = kActToQueue | (f->fwd_id & kActQueueMask) << kActVsiShift |
              (static_cast<u32>(region) & 7u) << kActQueueRegionShift;
        break;
    }
    case LORVO_DROP_PACKET:
        act = kActDrop;
        break;
    default:
        return false;
    }
    // Both flags are outputs of lorvo_set_lb_lan_en, which lorvo_fill_sw_rule runs just before
    // this. Calling ActionWord on its own would use whatever the filter held from an earlier
    // build.
    if (f->lb_en) {
        act |= kActLoopback;
    }
    if (f->lan_en) {
        act |= kActLan;
    }
    if (vlan && IsVsiAction(f->fltr_act)) {
        act |= kActPrune;
    }
    *word = act;
    return true;
}

// Packet headers carry 16-bit values high byte first, so 0x8100 is written as 0x81, 0x00, the same
// order as in the header template. It is meant for header bytes; the fields of the rule record
// itself go through lorvo_buf_put16.
void PutBe16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}

// Sends one lookup rule built from `f` (add, update or removal) and returns the index the firmware gave
// an added rule in `rule_id`.
lorvo_status SendOneRule(lorvo_hw* hw, lorvo_sw_filter* f, u16 opc, u16* rule_id) {
    // A removal names the rule by recipe and index and carries no packet header, so its record is
    // the shorter one. lorvo_fill_sw_rule chooses its layout by the same opcode, which keeps the
    // buffer size and the bytes written in step.
    const u16 size = opc == LORVO_AQC_OPC_REMOVE_SW_RULES ? LORVO_SW_RULE_RX_TX_NO_HDR_SIZE
                                                          : LORVO_SW_RULE_RX_TX_ETH_HDR_SIZE;
    auto* s_rule = static_cast<u8*>(Alloc(size));
    if (s_rule == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    // Building the rule also rewrites lb_en and lan_en in the caller's filter. When the filter
    // belongs to a recorded entry, the record is thereby brought up to date with what is sent.
    lorvo_fill_sw_rule(hw, f, s_rule, opc);
    const lorvo_status status = lorvo_aq_sw_rules(hw, s_rule, size, 1, opc, NULL);
    // The index of a new rule is read from the same buffer that carried the rule out, so this must
    // happen before the buffer is freed. Updates and removals pass NULL here because they already
    // know their index.
    if (status == LORVO_SUCCESS && rule_id != NULL) {
        *rule_id = lorvo_buf_get16(s_rule + kRuleIndexAt);
    }
    Free(s_rule);
    return status;
}

// Removes rules by index, best effort: what a failed bulk add leaves behind.
void RemoveRuleIds(lorvo_hw* hw, const u8* rules, u32 first, u32 count) {
    for (u32 i = first; i < count; i++) {
        // The removal record takes its recipe and index from the filter, so the other fields can
        // stay zero. The index is read with the stride of the longer add record, since the buffer
        // is the one the adds were sent in and now holds the indexes the firmware gave.
        lorvo_sw_filter f{};
        f.lkup_type = LORVO_SW_LKUP_MAC;
        f.fltr_rule_id = lorvo_buf_get16(rules + i * LORVO_SW_RULE_RX_TX_ETH_HDR_SIZE + kRuleIndexAt);
        if (SendOneRule(hw, &f, LORVO_AQC_OPC_REMOVE_SW_RULES, NULL) != LORVO_SUCCESS) {
            lorvo_debug(hw, kSwitchMask, "Failed to remove rule %d of a failed MAC add\n", f.fltr_rule_id);
        }
    }
}

// The filter lists accept items of their lookup types only; the adds make every rule a Tx rule of its VSI
// and the removes look the rules up the same way.
using ItemOp = lorvo_status (*)(lorvo_hw* hw, u32 lkup_type, lorvo_sw_filter_item* item);

lorvo_status AddRuleOp(lorvo_hw* hw, u32 lkup_type, lorvo_sw_filter_item* item) {
    return lorvo_add_rule(hw, lkup_type, item);
}
lorvo_status AddVlanOp(lorvo_hw* hw, u32, lorvo_sw_filter_item* item) {
    return lorvo_add_vlan_rule(hw, item);
}
// ForEachItem recognizes a removal by comparing its operation with this very function. A second
// removal operation under another name would be handled as an add, with the wrong way of taking
// items back.
lorvo_status RemoveRuleOp(lorvo_hw* hw, u32 lkup_type, lorvo_sw_filter_item* item) {
    return lorvo_remove_rule(hw, lkup_type, item);
}
// VLAN rules need their own path because they forward through a VSI list even for a single VSI,
// while lorvo_add_rule would make a plain forward to the VSI.
lorvo_status ReAddOp(lorvo_hw* hw, u32 lkup_type, lorvo_sw_filter_item* item) {
    return lkup_type == LORVO_SW_LKUP_VLAN ? lorvo_add_vlan_rule(hw, item) : lorvo_add_rule(hw, lkup_type, item);
}

// Whether the rule `item` names is one of its own that forwards to the item's VSI alone, as the bulk MAC add
// makes them: a VSI's rule is not merged with another VSI's rule of the same address.
bool RuleOfItsOwn(lorvo_hw* hw, u32 lkup_type, const lorvo_sw_filter_item* item) {
    lorvo_sw_recipe* recp = Recipe(hw, lkup_type);
    // This has to be asked before the removal, as afterwards the entry is gone and nothing tells
    // how the rule was held. The handle is compared once more because FindEntryServing falls back
    // to the first matching rule, which may be another VSI's.
    const lorvo_sw_rule_entry* e =
        PlainRecipe(recp) ? FindEntryServing(recp, &item->fltr_info, item->fltr_info.vsi_handle) : NULL;
    return e != NULL && e->vsi_list_info == NULL && e->fltr_info.fltr_act == LORVO_FWD_TO_VSI &&
           e->fltr_info.vsi_handle == item->fltr_info.vsi_handle;
}

// Puts back the rule of a removed item as it was: one of its own where it had one, else through the add,
// which joins the VSI to the list it left.
lorvo_status PutBackRemoved(lorvo_hw* hw, u32 lkup_type, lorvo_sw_filter_item* item, bool own) {
    if (!own || lkup_type == LORVO_SW_LKUP_VLAN) {
        return ReAddOp(hw, lkup_type, item);
    }
    // The rule goes straight to lorvo_create_pkt_fwd_rule, past the lookup in lorvo_add_rule that
    // would find another VSI's rule for the same address and join the two in a list. Working on a
    // copy leaves the caller's item as it was; the new rule index lands in the copy and in the new
    // entry.
    lorvo_sw_filter_item again = *item;
    lorvo_sw_filter& f = again.fltr_info;
    f.fltr_act = LORVO_FWD_TO_VSI;
    f.fwd_id = lorvo_get_hw_vsi_num(hw, f.vsi_handle);
    f.src = f.fwd_id;
    return lorvo_create_pkt_fwd_rule(hw, &again);
}

// A list is added or removed whole or not at all: when the firmware refuses one item, the items before it
// are taken back (removed again, or added again as they were), last first.
lorvo_status ForEachItem(lorvo_hw* hw, lorvo_list_entry* list, u32 type_a, u32 type_b, ItemOp op) {
    if (list == NULL) {
        return LORVO_ERR_PARAM;
    }
    // The direction decides how finished items are taken back: a removal re-adds them, an add
    // removes them. Only a removal needs the per-item notes kept below.
    const bool removing = op == RemoveRuleOp;
    // The list is walked once to size the note array, one byte per item. An empty list allocates
    // nothing, runs no operation and returns success.
    u32 count = 0;
    for (lorvo_list_entry* n = list->next; n != list; n = n->next) {
        count++;
    }
    // Per item of a removal, whether its rule was one of its own (to be put back as one).
    u8* own = NULL;
    if (removing && count != 0) {
        own = static_cast<u8*>(Alloc(count));
        if (own == NULL) {
            return LORVO_ERR_NO_MEMORY;
        }
    }
    lorvo_status status = LORVO_SUCCESS;
    u32 index = 0;
    for (lorvo_list_entry* n = list->next; n != list; n = n->next, index++) {
        lorvo_sw_filter_item* item = ItemOf(n);
        const u32 type = static_cast<u32>(item->fltr_info.lkup_type);
        if (type != type_a && type != type_b) {
            item->status = LORVO_ERR_PARAM;
            status = LORVO_ERR_PARAM;
            break;
        }
        item->fltr_info.flag = LORVO_FLTR_TX;
        if (removing) {
            // Noted before the operation runs, since the operation deletes the entry this looks
            // at.
            own[index] = RuleOfItsOwn(hw, type, item) ? 1u : 0u;
        }
        item->status = op(hw, type, item);
        if (item->status != LORVO_SUCCESS) {
            status = item->status;
            // Going back starts at the item before the refused one, and back_index follows the
            // list position. If item 2 of the list is refused, back_index starts at 2, drops to 1
            // for the item before it and to 0 for the first, so each item meets its own note.
            u32 back_index = index;
            for (lorvo_list_entry* back = n->prev; back != list; back = back->prev) {
                lorvo_sw_filter_item* done = ItemOf(back);
                const u32 done_type = static_cast<u32>(done->fltr_info.lkup_type);
                back_index--;
                const lorvo_status undone = removing ? PutBackRemoved(hw, done_type, done, own[back_index] != 0)
                                                     : RemoveRuleOp(hw, done_type, done);
                // A failed undo is logged and the walk goes on to the remaining items. The caller
                // still gets the status of the refusal that started it, not that of the undo.
                if (undone != LORVO_SUCCESS) {
                    lorvo_debug(hw, kSwitchMask, "Failed to take back a filter of a refused list\n");
                }
            }
            break;
        }
    }
    if (own != NULL) {
        Free(own);
    }
    return status;
}

lorvo_status ReAdd(lorvo_hw* hw, u8 recp_id, lorvo_sw_filter_item* item) {
    return ReAddOp(hw, recp_id, item);
}

// Re-adds `f` for one VSI as a plain forward to it.
lorvo_status ReAddForVsi(lorvo_hw* hw, u8 recp_id, const lorvo_sw_filter* f, u16 vsi_handle) {
    lorvo_sw_filter_item item{};
    item.fltr_info = *f;
    item.fltr_info.vsi_handle = vsi_handle;
    // The saved filter may forward to a VSI list, in which case its fwd_id is a list id. Action
    // and id are therefore set together; keeping either of them would make a list id pass for a
    // VSI number or the reverse.
    item.fltr_info.fltr_act = LORVO_FWD_TO_VSI;
    item.fltr_info.fwd_id = lorvo_get_hw_vsi_num(hw, vsi_handle);
    if (item.fltr_info.src_id == LORVO_SRC_ID_VSI) {
        item.fltr_info.src = item.fltr_info.fwd_id;
    }
    return ReAdd(hw, recp_id, &item);
}

// Adds the MAC of `f_info` as a one-item list; `existed` tells whether the VSI had it before.
lorvo_status AddOneMac(lorvo_hw* hw, lorvo_sw_filter_item* item, lorvo_list_entry* list, bool* existed) {
    // The item and the list head are the caller's own variables, so the head must be set up here
    // before the item can be linked to it. The item stays linked when this returns, and a caller
    // that wants to pass it on again starts the list anew.
    lorvo_list_init_head(list);
    lorvo_list_add_tail(&item->list_entry, list);
    const lorvo_status status = lorvo_add_mac_filters(hw, list);
    *existed = status == LORVO_ERR_ALREADY_EXISTS;
    // An address that is already present counts as success, because a marker or a counter can be
    // attached to an existing rule. The flag lets the caller leave such a rule alone when a later
    // step fails.
    return *existed ? LORVO_SUCCESS : status;
}

// Sends a large action and its lookup rule, which now points to it, in one update.
lorvo_status SendLargeAction(lorvo_hw* hw, lorvo_sw_rule_entry* m_ent, u16 l_id, const u32* words, u16 n) {
    // One buffer holds two records back to back: the large action first, then the lookup rule at
    // offset lg_size. The command names 2 rules, and both go in one command so that the lookup
    // rule does not point at a large action that was never filled.
    const u16 lg_size = static_cast<u16>(LORVO_SW_RULE_LG_ACT_SIZE(n));
    const u16 size = static_cast<u16>(lg_size + LORVO_SW_RULE_RX_TX_ETH_HDR_SIZE);
    auto* buf = static_cast<u8*>(Alloc(size));
    if (buf == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    lorvo_buf_put16(buf, kRuleLargeAction);
    // In the large action record the type is at byte 0, the index at 4, the number of words at 6,
    // and the words follow from 8 in steps of 4. Three words thus occupy bytes 8 to 19.
    lorvo_buf_put16(buf + 4, l_id);
    lorvo_buf_put16(buf + 6, n);
    for (u16 i = 0; i < n; i++) {
        lorvo_buf_put32(buf + 8 + 4u * i, words[i]);
    }
    u8* rule = buf + lg_size;
    lorvo_fill_sw_rule(hw, &m_ent->fltr_info, rule, LORVO_AQC_OPC_UPDATE_SW_RULES);
    // This must come after lorvo_fill_sw_rule, which writes an ordinary destination into the same
    // place. The word is replaced whole, so nothing of the plain action remains.
    lorvo_buf_put32(rule + kRuleActionAt, kActLargeAction | (l_id & kActLargeIndexMask) << kActVsiShift);
    const lorvo_status status = lorvo_aq_sw_rules(hw, buf, size, 2, LORVO_AQC_OPC_UPDATE_SW_RULES, NULL);
    Free(buf);
    return status;
}

u32 LargeForwardWord(const lorvo_sw_rule_entry* m_ent) {
    // The list flag follows vsi_count while the id comes from fwd_id, so the two must describe the
    // same state. With one VSI numbered 5 the word is 0x10000 | 5 << 3 = 0x10028; with two VSIs on
    // list 5 it is 0x12028. This is why SendForward stages the count together with the filter.
    return kLgActForward | (m_ent->vsi_count > 1 ? kLgActList : 0u) |
           (m_ent->fltr_info.fwd_id & kActVsiMask) << kLgActIdShift;
}

// Unlinks and frees a VSI-list map that no rule points to any more.
void DropVsiListMap(lorvo_vsi_list_map_info* map) {
    // The node is taken off the switch record's list before its memory goes. Neither the
    // firmware's list nor the pointer in the rule entry is touched: the caller gives the list id
    // back, clears vsi_list_info, and copies out beforehand whatever it still needs from the map.
    lorvo_list_del(&map->list_entry);
    Free(map);
}

// Sends the rule of `entry` forwarding as `fwd` says, to `vsi_count` VSIs. A rule with a marker or a counter
// points at its large action, whose forward word carries the destination: the large action and the rule
// then go in one update, so that a refusal leaves both, marker or counter included, as they were.
lorvo_status SendForward(lorvo_hw* hw, const lorvo_sw_rule_entry* entry, const lorvo_sw_filter* fwd,
                         u16 vsi_count) {
    // Markers and counters exist on MAC rules only, as lorvo_add_marker_action and
    // lorvo_add_counter_action refuse other lookup types. Rules of the other types take the plain
    // update.
    const bool mac = entry->fltr_info.lkup_type == LORVO_SW_LKUP_MAC;
    const bool marker = mac && entry->sw_marker_id != LORVO_INVAL_SW_MARKER_ID;
    const bool counter = mac && entry->counter_index != LORVO_INVAL_COUNTER_ID &&
                         entry->lg_act_idx != LORVO_INVAL_LG_ACT_INDEX;
    if (!marker && !counter) {
        // A copy is sent because building the rule rewrites lb_en and lan_en in the filter it is
        // given, and the caller's filter is const.
        lorvo_sw_filter f = *fwd;
        return lorvo_update_pkt_fwd_rule(hw, &f);
    }
    // The two action functions write the ids into the entry they are handed, so they get a copy.
    // The recorded entry keeps its old destination and count until the caller commits them after a
    // success. Marker, counter and large action index stay the same; only the forward word and the
    // lookup rule are sent anew.
    lorvo_sw_rule_entry staged = *entry;
    staged.fltr_info = *fwd;
    staged.vsi_count = vsi_count;
    return marker ? lorvo_add_marker_action(hw, &staged, entry->sw_marker_id, entry->lg_act_idx)
                  : lorvo_add_counter_action(hw, &staged, entry->counter_index, entry->lg_act_idx);
}

} // namespace

// ---- commands -------------------------------------------------------------------------------------------

lorvo_status lorvo_aq_sw_rules(lorvo_hw* hw, void* rule_list, u16 rule_list_sz, u16 num_rules, u16 opc,
                               lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    // Other commands do not share this layout, so an opcode other than the three rule opcodes is
    // refused before a descriptor is filled.
    if (opc != LORVO_AQC_OPC_ADD_SW_RULES && opc != LORVO_AQC_OPC_UPDATE_SW_RULES &&
        opc != LORVO_AQC_OPC_REMOVE_SW_RULES) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, opc);
    // The rules travel in a separate buffer that the firmware reads, hence both flags. For an add,
    // callers later take the assigned indexes out of that same buffer, so it has to stay allocated
    // until they have done so.
    desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    lorvo_buf_put16(desc.params.raw, num_rules);
    return lorvo_aq_send_cmd(hw, &desc, rule_list, rule_list_sz, cd);
}

// Works out from direction, lookup type, action and evb_veb whether a rule's traffic may loop back
// inside the switch and whether it may leave to the wire. An Rx rule gets neither flag, the
// per-port default aside. A Tx unicast MAC rule gets both flags while evb_veb is 0 and loopback
// alone otherwise.
void lorvo_set_lb_lan_en(lorvo_hw* hw, lorvo_sw_filter* fi) {
    fi->lb_en = 0;
    fi->lan_en = 0;
    const u32 type = static_cast<u32>(fi->lkup_type);
    // The comparison relies on the order of lorvo_sw_fwd_act_type: the four forwarding actions are
    // 0 to 3 and LORVO_DROP_PACKET is 4, so a drop gets neither flag here. A new action placed
    // among the values would change who passes.
    if (fi->flag == LORVO_FLTR_TX && fi->fltr_act <= LORVO_FWD_TO_QGRP) {
        if (type != LORVO_SW_LKUP_VLAN) {
            fi->lb_en = 1;
        }
        if (hw->evb_veb == 0) {
            fi->lan_en = 1;
        } else {
            switch (type) {
            case LORVO_SW_LKUP_ETHERTYPE:
            case LORVO_SW_LKUP_PROMISC:
            case LORVO_SW_LKUP_VLAN:
            case LORVO_SW_LKUP_ETHERTYPE_MAC:
            case LORVO_SW_LKUP_PROMISC_VLAN:
                fi->lan_en = 1;
                break;
            case LORVO_SW_LKUP_MAC:
            case LORVO_SW_LKUP_MAC_VLAN:
                // Reading through the mac member is right for both cases, since MAC and MAC+VLAN
                // data start with the address at the same offset. Group traffic must reach
                // stations outside as well as those inside, while a unicast address that belongs
                // to a VSI is served by loopback.
                if (IsMulticast(fi->l_data.mac.mac_addr)) {
                    fi->lan_en = 1;
                }
                break;
            default:
                break;
            }
        }
    }
    // The per-port default is an Rx rule and so gets nothing from the block above. Its LAN flag is
    // set here whatever the direction or the evb_veb state.
    if (type == LORVO_SW_LKUP_DFLT_PORT) {
        fi->lan_en = 1;
    }
}

// Turns a filter into the bytes of one lookup rule record; the opcode picks the layout. The buffer
// must have LORVO_SW_RULE_RX_TX_ETH_HDR_SIZE bytes for an add or update and may have the shorter
// LORVO_SW_RULE_RX_TX_NO_HDR_SIZE for a removal. The filter is changed too: its loopback and LAN
// flags are recomputed first, because ActionWord reads them.
void lorvo_fill_sw_rule(lorvo_hw* hw, lorvo_sw_filter* f_info, u8* s_rule, u16 opc) {
    lorvo_set_lb_lan_en(hw, f_info);
    // A removal has to return before the header is written, as SendOneRule allocates no room for
    // one in that case.
    if (opc == LORVO_AQC_OPC_REMOVE_SW_RULES) {
        std::memset(s_rule, 0, LORVO_SW_RULE_RX_TX_NO_HDR_SIZE);
        lorvo_buf_put16(s_rule + kRuleRecipeAt, static_cast<u16>(f_info->lkup_type));
        lorvo_buf_put16(s_rule + kRuleIndexAt, f_info->fltr_rule_id);
        return;
    }
    u32 act = 0;
    if (!ActionWord(f_info, &act)) {
        return;
    }
    // The record is cleared first so that fields not written below go out as zero and do not carry
    // over old buffer contents.
    std::memset(s_rule, 0, LORVO_SW_RULE_RX_TX_ETH_HDR_SIZE);
    lorvo_buf_put16(s_rule, f_info->flag == LORVO_FLTR_TX ? kRuleLookupTx : kRuleLookupRx);
    lorvo_buf_put16(s_rule + kRuleRecipeAt, static_cast<u16>(f_info->lkup_type));
    lorvo_buf_put16(s_rule + kRuleSourceAt, f_info->src);
    lorvo_buf_put32(s_rule + kRuleActionAt, act);
    lorvo_buf_put16(s_rule + kRuleIndexAt, f_info->fltr_rule_id);
    // Only an add names its header's length: an update keeps the rule's match, and its header area, though
    // filled the same way, is not taken.
    lorvo_buf_put16(s_rule + kRuleHeaderLenAt, opc == LORVO_AQC_OPC_ADD_SW_RULES ? kRuleHeaderBytes : 0u);
    u8* hdr = s_rule + kRuleHeaderAt;
    std::memcpy(hdr, kDummyHeader, sizeof(kDummyHeader));
    const lorvo_sw_lkup_data& d = f_info->l_data;
    // 0xFFFF stands for no VLAN: it lies above kMaxVlanId, so lookup types that leave it alone
    // fail the test at the end and the template's zero VLAN bytes stay. An id of 100 passes and is
    // written as 0x00, 0x64.
    u16 vlan = 0xFFFFu;
    switch (static_cast<u32>(f_info->lkup_type)) {
    case LORVO_SW_LKUP_ETHERTYPE:
        PutBe16(hdr + kHeaderEthertypeAt, d.ethertype_mac.ethertype);
        break;
    case LORVO_SW_LKUP_MAC:
    case LORVO_SW_LKUP_PROMISC:
        // The first 6 header bytes are the destination address, which is what these lookups match
        // on. For a promiscuous rule it is one of the class addresses, not the address of a
        // station.
        std::memcpy(hdr, d.mac.mac_addr, 6);
        break;
    case LORVO_SW_LKUP_MAC_VLAN:
    case LORVO_SW_LKUP_PROMISC_VLAN:
        std::memcpy(hdr, d.mac_vlan.mac_addr, 6);
        vlan = d.mac_vlan.vlan_id;
        break;
    case LORVO_SW_LKUP_VLAN:
        vlan = d.vlan.vlan_id;
        break;
    case LORVO_SW_LKUP_ETHERTYPE_MAC:
        std::memcpy(hdr, d.ethertype_mac.mac_addr, 6);
        PutBe16(hdr + kHeaderEthertypeAt, d.ethertype_mac.ethertype);
        break;
    default:
        break;
    }
    if (vlan <= kMaxVlanId) {
        PutBe16(hdr + kHeaderVlanAt, vlan);
    }
}

// Adds VSIs to a firmware VSI list or takes them out. With LORVO_AQC_OPC_ADD_SW_RULES it fills a
// list whose id was just allocated, with LORVO_AQC_OPC_UPDATE_SW_RULES it changes one in use. The
// host's map is not touched: callers change its bits once this has succeeded, so that a refusal
// leaves the map matching the firmware.
lorvo_status lorvo_update_vsi_list_rule(lorvo_hw* hw, const u16* vsi_handle_arr, u16 num_vsi, u16 vsi_list_id,
                                        BOOLEAN remove, u16 opc, u32 lkup_type) {
    if (num_vsi == 0 || vsi_handle_arr == NULL) {
        return LORVO_ERR_PARAM;
    }
    u16 type = 0;
    switch (lkup_type) {
    case LORVO_SW_LKUP_ETHERTYPE:
    case LORVO_SW_LKUP_MAC:
    case LORVO_SW_LKUP_MAC_VLAN:
    case LORVO_SW_LKUP_PROMISC:
    case LORVO_SW_LKUP_ETHERTYPE_MAC:
    case LORVO_SW_LKUP_PROMISC_VLAN:
    case LORVO_SW_LKUP_LAST:
        type = remove ? kVsiListClear : kVsiListSet;
        break;
    case LORVO_SW_LKUP_VLAN:
        type = remove ? kVlanListClear : kVlanListSet;
        break;
    default:
        return LORVO_ERR_PARAM;
    }
    // All handles are checked before anything is allocated or sent, so one bad handle refuses the
    // whole request and the translation to firmware numbers below sees valid handles only.
    for (u16 i = 0; i < num_vsi; i++) {
        if (!lorvo_is_vsi_handle_valid(hw, vsi_handle_arr[i])) {
            return LORVO_ERR_PARAM;
        }
    }
    const u16 size = static_cast<u16>(LORVO_SW_RULE_VSI_LIST_SIZE(num_vsi));
    auto* s_rule = static_cast<u8*>(Alloc(size));
    if (s_rule == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    // Record layout: type at byte 0, list id at 4, number of VSIs at 6, then 2 bytes per VSI from
    // 8. Three VSIs fill bytes 8 to 13. The firmware is given VSI numbers, while the host's maps
    // are indexed by handle, so the translation takes place here.
    lorvo_buf_put16(s_rule, type);
    lorvo_buf_put16(s_rule + 4, vsi_list_id);
    lorvo_buf_put16(s_rule + 6, num_vsi);
    for (u16 i = 0; i < num_vsi; i++) {
        lorvo_buf_put16(s_rule + 8 + 2u * i, lorvo_get_hw_vsi_num(hw, vsi_handle_arr[i]));
    }
    const lorvo_status status = lorvo_aq_sw_rules(hw, s_rule, size, 1, opc, NULL);
    Free(s_rule);
    return status;
}

// Two firmware steps make a list: an id is allocated from the pool of the lookup type, then the
// list is filled under that id. The id is written to vsi_list_id even when the second step fails
// and the id is given back, so callers must go by the status and not by the id.
lorvo_status lorvo_create_vsi_list(lorvo_hw* hw, const u16* vsi_handle_arr, u16 num_vsi, u16* vsi_list_id,
                                   u32 lkup_type) {
    lorvo_status status = lorvo_alloc_free_vsi_list_res(hw, vsi_list_id, lkup_type, LORVO_AQC_OPC_ALLOC_RES);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    status = lorvo_update_vsi_list_rule(hw, vsi_handle_arr, num_vsi, *vsi_list_id, FALSE,
                                        LORVO_AQC_OPC_ADD_SW_RULES, lkup_type);
    if (status != LORVO_SUCCESS) {
        // A list that could not be filled is of no use to anyone: give its id back.
        (void)lorvo_remove_vsi_list(hw, *vsi_list_id, lkup_type);
    }
    return status;
}

lorvo_status lorvo_remove_vsi_list(lorvo_hw* hw, u16 vsi_list_id, u32 lkup_type) {
    // The resource call takes the id by pointer for both directions, so the address of this
    // function's own parameter is passed. The lookup type must be the one the list was created
    // with, because it selects the pool the id returns to.
    return lorvo_alloc_free_vsi_list_res(hw, &vsi_list_id, lkup_type, LORVO_AQC_OPC_FREE_RES);
}

lorvo_status lorvo_aq_add_update_vsi_set_rule(lorvo_hw* hw, u16 rule_type, u16 dest_vsi, u16 count,
                                              const lorvo_vsi_set_entry* entries, u16* rule_id) {
    // Types 1 and 2 work on a list of VSIs and need at least one entry; types 6 and 7 take none
    // and must come with a null pointer and a count of 0. This leaves count as the one thing the
    // code below has to look at to know whether there is a buffer.
    switch (rule_type) {
    case 1:
    case 2:
        if (entries == NULL || count == 0) {
            return LORVO_ERR_PARAM;
        }
        break;
    case 6:
    case 7:
        if (entries != NULL || count != 0) {
            return LORVO_ERR_PARAM;
        }
        break;
    default:
        lorvo_debug(hw, kSwitchMask, "Error due to unsupported rule_type %u\n", rule_type);
        return LORVO_ERR_OUT_OF_RANGE;
    }
    // The id is both input and output: 0xFFFF on entry names no rule, while another value names
    // the rule to change. On success it is overwritten with the firmware's answer, so it must
    // point somewhere even for a new rule.
    if (rule_id == NULL) {
        return LORVO_ERR_PARAM;
    }
    for (u16 i = 0; i < count; i++) {
        if (entries[i].vsi >= LORVO_MAX_VSI) {
            lorvo_debug(hw, kSwitchMask, "Error VSI index (%u) out-of-range\n", entries[i].vsi);
            return LORVO_ERR_OUT_OF_RANGE;
        }
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_ADD_UPDATE_VSI_SET_RULE);
    u8* p = desc.params.raw;
    // With 0xFFFF the id field is left as lorvo_fill_cmd_desc made it, without the valid flag.
    // Otherwise the id is cut to 6 bits and flagged, so 5 becomes 0x85.
    if (*rule_id != 0xFFFFu) {
        lorvo_buf_put16(p, static_cast<u16>((*rule_id & kVsiSetRuleIdMask) | kVsiSetRuleIdValid));
    }
    lorvo_buf_put16(p + 2, static_cast<u16>(rule_type & 7u));
    lorvo_buf_put16(p + 4, count);
    lorvo_buf_put16(p + 6, dest_vsi);
    u8* buf = NULL;
    const u16 size = static_cast<u16>(2u * count);
    if (count != 0) {
        buf = static_cast<u8*>(Alloc(size));
        if (buf == NULL) {
            return LORVO_ERR_NO_MEMORY;
        }
        for (u16 i = 0; i < count; i++) {
            lorvo_buf_put16(buf + 2u * i, static_cast<u16>((entries[i].vsi & kVsiSetEntryVsiMask) |
                                                           (entries[i].add ? kVsiSetEntryAdd : 0u)));
        }
        // The firmware reads the list, so the command says so (0x0400) beside the buffer flag, as every
        // command whose buffer the firmware reads does; a list sent with the buffer flag alone is one the
        // firmware does not read.
        desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    }
    // Without entries the command goes out with a null buffer, size 0 and neither buffer flag. The
    // rule id comes back in the descriptor and not in the buffer, which is why it can be read for
    // types without a list too.
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, buf, size, NULL);
    if (status == LORVO_SUCCESS) {
        *rule_id = static_cast<u16>(lorvo_buf_get16(p) & kVsiSetRuleIdMask);
    }
    if (buf != NULL) {
        Free(buf);
    }
    return status;
}

lorvo_status lorvo_aq_delete_vsi_set_rule(lorvo_hw* hw, u16 rule_id, BOOLEAN keep_allocd) {
    // Ids run from 0 to 63, as the 6-bit mask of the add command implies. A larger value would run
    // into the bits next to the id when it is combined with the valid flag, so it is refused.
    if (rule_id >= kVsiSetMaxRuleId) {
        return LORVO_ERR_OUT_OF_RANGE;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_DELETE_VSI_SET_RULE);
    lorvo_buf_put16(desc.params.raw, static_cast<u16>(rule_id | kVsiSetRuleIdValid));
    lorvo_buf_put32(desc.params.raw + 4, keep_allocd ? 1u : 0u);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, NULL);
}

lorvo_status lorvo_aq_set_switch_thresholds(lorvo_hw* hw, u32 first, u32 second, u32 control) {
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_SET_SWITCH_THRESHOLDS);
    lorvo_buf_put32(desc.params.raw, first);
    lorvo_buf_put32(desc.params.raw + 4, second);
    lorvo_buf_put32(desc.params.raw + 8, control);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, NULL);
}

lorvo_status lorvo_aq_get_switch_thresholds(lorvo_hw* hw, u32* first, u32* second, u32* control) {
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_SWITCH_THRESHOLDS);
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, NULL, 0, NULL);
    if (status == LORVO_SUCCESS) {
        // The two thresholds are 19 bits wide, which makes the mask 0x7FFFF; what the answer
        // carries above them is dropped. The control word is returned whole. Each output may be
        // null when the caller does not want it, and on a failure none is written.
        constexpr u32 kThresholdMask = (1u << 19) - 1u;
        if (first != NULL) {
            *first = lorvo_buf_get32(desc.params.raw) & kThresholdMask;
        }
        if (second != NULL) {
            *second = lorvo_buf_get32(desc.params.raw + 4) & kThresholdMask;
        }
        if (control != NULL) {
            *control = lorvo_buf_get32(desc.params.raw + 8);
        }
    }
    return status;
}

// ---- rule bookkeeping -----------------------------------------------------------------------------------

lorvo_sw_rule_entry* lorvo_find_rule_entry(lorvo_hw* hw, u32 lkup_type, const lorvo_sw_filter* f_info) {
    // Returns the first entry with the same match and direction, whichever VSI it serves;
    // FindEntryServing is the lookup that also looks at the VSI. No lock is taken here, since
    // lorvo_add_vlan_rule calls this while it already holds the recipe's lock.
    lorvo_sw_recipe* recp = Recipe(hw, lkup_type);
    if (!PlainRecipe(recp)) {
        return NULL;
    }
    lorvo_list_entry* head = &recp->filt_rules;
    for (lorvo_list_entry* n = head->next; n != head; n = n->next) {
        lorvo_sw_rule_entry* e = EntryOf(n);
        if (SameRule(e, f_info)) {
            return e;
        }
    }
    return NULL;
}

lorvo_status lorvo_create_pkt_fwd_rule(lorvo_hw* hw, lorvo_sw_filter_item* f_entry) {
    lorvo_sw_recipe* recp = Recipe(hw, static_cast<u32>(f_entry->fltr_info.lkup_type));
    if (!PlainRecipe(recp)) {
        return LORVO_ERR_PARAM;
    }
    // The host entry is made before the firmware is asked. Running out of memory then costs
    // nothing, and once the firmware has the rule no later step can fail and leave it unrecorded.
    lorvo_sw_rule_entry* fm_entry = NewEntry(&f_entry->fltr_info);
    if (fm_entry == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    u16 rule_id = 0;
    const lorvo_status status = SendOneRule(hw, &fm_entry->fltr_info, LORVO_AQC_OPC_ADD_SW_RULES, &rule_id);
    if (status != LORVO_SUCCESS) {
        Free(fm_entry);
        return status;
    }
    // The index goes into the caller's item and into the entry. The entry's copy is the one later
    // updates and removals send, since it is how the firmware finds the rule.
    f_entry->fltr_info.fltr_rule_id = rule_id;
    fm_entry->fltr_info.fltr_rule_id = rule_id;
    lorvo_acquire_lock(&recp->filt_rule_lock);
    lorvo_list_add_tail(&fm_entry->list_entry, &recp->filt_rules);
    lorvo_release_lock(&recp->filt_rule_lock);
    return LORVO_SUCCESS;
}

lorvo_status lorvo_update_pkt_fwd_rule(lorvo_hw* hw, lorvo_sw_filter* f_info) {
    // The filter's fltr_rule_id must already name a rule the firmware holds. An update changes
    // where the rule forwards and its flags while the match stays, so this cannot move a rule to
    // another address.
    return SendOneRule(hw, f_info, LORVO_AQC_OPC_UPDATE_SW_RULES, NULL);
}

lorvo_status lorvo_add_to_vsi_list_rule(lorvo_hw* hw, lorvo_sw_rule_entry* m_entry,
                                        lorvo_sw_filter* new_fltr) {
    lorvo_sw_filter* cur = &m_entry->fltr_info;
    // A queue or queue group belongs to one VSI and cannot be a member of a VSI list. A rule that
    // already forwards to queues is therefore not shared, and a queue action cannot join a rule
    // that forwards to VSIs.
    if (IsQueueAction(cur->fltr_act) || (IsQueueAction(new_fltr->fltr_act) && IsVsiAction(cur->fltr_act))) {
        return LORVO_ERR_NOT_IMPL;
    }
    lorvo_status status = LORVO_SUCCESS;
    if (m_entry->vsi_count > 1 || m_entry->vsi_list_info != NULL) {
        lorvo_vsi_list_map_info* map = m_entry->vsi_list_info;
        // More than one VSI without a list record is a state the code has no way to extend,
        // because the list's id and members are unknown. It is refused before anything is sent.
        if (map == NULL) {
            return LORVO_ERR_CFG;
        }
        // A VSI that is already on the list is a success, with vsi_count left alone. Counting it
        // twice would keep the rule alive after its last VSI had left.
        if (lorvo_bitmap_test(map->vsi_map, new_fltr->vsi_handle)) {
            return LORVO_SUCCESS;
        }
        status =
            lorvo_update_vsi_list_rule(hw, &new_fltr->vsi_handle, 1, map->vsi_list_id, FALSE,
                                       LORVO_AQC_OPC_UPDATE_SW_RULES, static_cast<u32>(new_fltr->lkup_type));
        // The map bit and the count change only after the firmware has taken the new member, so a
        // refusal leaves the record equal to the firmware's list.
        if (status != LORVO_SUCCESS) {
            return status;
        }
        lorvo_bitmap_set(new_fltr->vsi_handle, map->vsi_map);
    } else {
        // Without a list the entry serves one VSI. The same destination means it is the same VSI
        // asking again, and a list naming it twice would be pointless.
        if (cur->fwd_id == new_fltr->fwd_id) {
            return LORVO_ERR_ALREADY_EXISTS;
        }
        // Second VSI on a plain rule: the rule moves from its VSI to a new list of two. If the
        // entry serves handle 2 and handle 7 joins, the list is made with 2 and 7, the rule is
        // pointed at it, and vsi_count goes from 1 to 2.
        const u16 handles[2] = {cur->vsi_handle, new_fltr->vsi_handle};
        u16 list_id = 0;
        const u32 lkup = static_cast<u32>(new_fltr->lkup_type);
        status = lorvo_create_vsi_list(hw, handles, 2, &list_id, lkup);
        if (status != LORVO_SUCCESS) {
            return status;
        }
        // The host's record of the list exists before the rule forwards to it, so that no step after the
        // update can fail and leave the firmware forwarding to a list the host does not know.
        lorvo_vsi_list_map_info* map = lorvo_add_vsi_list_map(hw, handles, 2, list_id);
        if (map == NULL) {
            (void)lorvo_remove_vsi_list(hw, list_id, lkup);
            return LORVO_ERR_NO_MEMORY;
        }
        map->lkup_type = lkup;
        // The rule keeps its own match (source included): only where it forwards changes, so that the
        // firmware's rule is the one the entry records, and a later update or put-back sends it alike.
        lorvo_sw_filter tmp = *cur;
        tmp.fltr_act = LORVO_FWD_TO_VSI_LIST;
        tmp.fwd_id = list_id;
        // A marker's or counter's large action follows the rule onto the list in the same update.
        status = SendForward(hw, m_entry, &tmp, static_cast<u16>(m_entry->vsi_count + 1u));
        if (status != LORVO_SUCCESS) {
            // The rule still forwards to its one VSI; the new list serves nobody.
            DropVsiListMap(map);
            (void)lorvo_remove_vsi_list(hw, list_id, lkup);
            return status;
        }
        // The firmware has accepted the change, so the entry may now say the same. All four fields
        // move together: LargeForwardWord reads the id and the count, the removal paths read the
        // action, the count and the map.
        cur->fltr_act = LORVO_FWD_TO_VSI_LIST;
        cur->fwd_id = list_id;
        m_entry->vsi_list_info = map;
        m_entry->vsi_count++;
        return LORVO_SUCCESS;
    }
    m_entry->vsi_count++;
    return LORVO_SUCCESS;
}

// Adds a rule for one VSI. A match the recipe does not know yet becomes a new rule; a known one is
// extended by lorvo_add_to_vsi_list_rule, so VSIs with the same match end up sharing one rule and
// a list. The lookup type decides the recipe, and the filter's lkup_type is expected to be the
// same, as lorvo_create_pkt_fwd_rule files the entry by it.
lorvo_status lorvo_add_rule(lorvo_hw* hw, u32 lkup_type, lorvo_sw_filter_item* f_entry) {
    lorvo_sw_filter* f = &f_entry->fltr_info;
    if (!lorvo_is_vsi_handle_valid(hw, f->vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    lorvo_sw_recipe* recp = Recipe(hw, lkup_type);
    if (!PlainRecipe(recp)) {
        return LORVO_ERR_PARAM;
    }
    // Only a plain forward has its destination derived from the handle. For queue actions fwd_id
    // is the caller's queue index and must stay as given.
    if (f->fltr_act == LORVO_FWD_TO_VSI) {
        f->fwd_id = lorvo_get_hw_vsi_num(hw, f->vsi_handle);
    }
    // The source follows from the direction: the port for received traffic, the VSI's firmware
    // number for sent traffic. Whatever source the caller filled in is overwritten.
    if (f->flag == LORVO_FLTR_RX) {
        if (!PortSource(hw, &f->src)) {
            return LORVO_ERR_PARAM;
        }
    } else {
        f->src = lorvo_get_hw_vsi_num(hw, f->vsi_handle);
    }
    lorvo_acquire_lock(&recp->filt_rule_lock);
    lorvo_sw_rule_entry* m_entry = lorvo_find_rule_entry(hw, lkup_type, f);
    lorvo_release_lock(&recp->filt_rule_lock);
    if (m_entry == NULL) {
        return lorvo_create_pkt_fwd_rule(hw, f_entry);
    }
    lorvo_acquire_lock(&recp->filt_rule_lock);
    const lorvo_status status = lorvo_add_to_vsi_list_rule(hw, m_entry, f);
    lorvo_release_lock(&recp->filt_rule_lock);
    return status;
}

// VLAN rules forward through a VSI list from the start. A VSI's VLAN rules can share one
// single-member list, counted by ref_cnt. VSI 3 on VLAN 10 creates a list with ref_cnt 1, and its
// rule for VLAN 20 finds that list and raises the count to 2. When another VSI joins VLAN 10, that
// rule moves to a new list with both VSIs, and the old list stays with VLAN 20 and a count of 1.
lorvo_status lorvo_add_vlan_rule(lorvo_hw* hw, lorvo_sw_filter_item* f_entry) {
    lorvo_sw_filter* f = &f_entry->fltr_info;
    if (!lorvo_is_vsi_handle_valid(hw, f->vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    lorvo_sw_recipe* recp = Recipe(hw, LORVO_SW_LKUP_VLAN);
    if (!PlainRecipe(recp)) {
        return LORVO_ERR_PARAM;
    }
    f->fwd_id = lorvo_get_hw_vsi_num(hw, f->vsi_handle);
    // The id must fit 12 bits and the rule must come from a VSI. The source set below is the VSI's
    // number, so a filter that names another kind of source would contradict itself.
    if (f->l_data.vlan.vlan_id > kMaxVlanId || f->src_id != LORVO_SRC_ID_VSI) {
        return LORVO_ERR_PARAM;
    }
    f->src = f->fwd_id;
    lorvo_status status = LORVO_SUCCESS;
    lorvo_acquire_lock(&recp->filt_rule_lock);
    lorvo_sw_rule_entry* v_entry = lorvo_find_rule_entry(hw, LORVO_SW_LKUP_VLAN, f);
    if (v_entry == NULL) {
        lorvo_vsi_list_map_info* map = NULL; // a list of the VSI's other VLAN rules, shared
        lorvo_vsi_list_map_info* own = NULL; // or the record of a list of this rule's own
        bool created = false;
        if (f->fltr_act == LORVO_FWD_TO_VSI) {
            u16 list_id = 0;
            map = lorvo_find_vsi_list_with_vsi(hw, LORVO_SW_LKUP_VLAN, f->vsi_handle, &list_id);
            if (map == NULL) {
                status = lorvo_create_vsi_list(hw, &f->vsi_handle, 1, &list_id, LORVO_SW_LKUP_VLAN);
                // Remembers that the list was made in this call. A list found through another rule
                // is in use there and must not be given back when a later step fails.
                created = status == LORVO_SUCCESS;
            }
            if (status == LORVO_SUCCESS) {
                // The caller's item is rewritten to forward to the list, so that the entry made
                // from it records the list id. The error paths below read the id from there as
                // well.
                f->fltr_act = LORVO_FWD_TO_VSI_LIST;
                f->fwd_id = list_id;
            }
        }
        // The list's record is made before the rule that forwards to it, so that nothing can fail once
        // the firmware holds the rule.
        if (status == LORVO_SUCCESS && map == NULL) {
            own = lorvo_add_vsi_list_map(hw, &f->vsi_handle, 1, f->fwd_id);
            status = own == NULL ? LORVO_ERR_NO_MEMORY : LORVO_SUCCESS;
            if (own != NULL) {
                own->lkup_type = LORVO_SW_LKUP_VLAN;
            }
        }
        if (status == LORVO_SUCCESS) {
            status = lorvo_create_pkt_fwd_rule(hw, f_entry);
            if (status != LORVO_SUCCESS) {
                if (own != NULL) {
                    DropVsiListMap(own);
                }
                if (created) {
                    (void)lorvo_remove_vsi_list(hw, f->fwd_id, LORVO_SW_LKUP_VLAN);
                }
            }
        } else if (created) {
            (void)lorvo_remove_vsi_list(hw, f->fwd_id, LORVO_SW_LKUP_VLAN);
        }
        if (status == LORVO_SUCCESS) {
            // lorvo_create_pkt_fwd_rule does not hand back the entry it linked, so it is looked up
            // again to receive its list record.
            v_entry = lorvo_find_rule_entry(hw, LORVO_SW_LKUP_VLAN, f);
            if (v_entry == NULL) {
                status = LORVO_ERR_DOES_NOT_EXIST;
            } else if (map != NULL) {
                // The reference is counted only now that a rule using the list exists. Until then
                // a failure needs nothing undone on the shared list.
                map->ref_cnt++;
                v_entry->vsi_list_info = map;
            } else {
                v_entry->vsi_list_info = own;
            }
        }
    } else if (v_entry->vsi_list_info != NULL && v_entry->vsi_list_info->ref_cnt == 1) {
        // No other rule uses this list, so the VSI can simply join it; doing that to a shared list
        // would put the VSI on the other VLANs too.
        status = lorvo_add_to_vsi_list_rule(hw, v_entry, f);
    } else if (v_entry->vsi_list_info != NULL && v_entry->vsi_count == 1) {
        // The list is shared with other VLAN rules: this rule gets a list of its own for both VSIs.
        lorvo_vsi_list_map_info* old = v_entry->vsi_list_info;
        // The rule serves one VSI, so the first bit set in the map is that VSI. The entry's own
        // vsi_handle is not needed for it.
        const u16 cur_handle = lorvo_bitmap_find_first(old->vsi_map, LORVO_MAX_VSI);
        if (cur_handle == f->vsi_handle) {
            status = LORVO_ERR_ALREADY_EXISTS;
        } else {
            const u16 handles[2] = {cur_handle, f->vsi_handle};
            u16 list_id = 0;
            status = lorvo_create_vsi_list(hw, handles, 2, &list_id, LORVO_SW_LKUP_VLAN);
            lorvo_vsi_list_map_info* map = NULL;
            if (status == LORVO_SUCCESS) {
                // Recorded before the rule is pointed at it, as above.
                map = lorvo_add_vsi_list_map(hw, handles, 2, list_id);
                if (map == NULL) {
                    (void)lorvo_remove_vsi_list(hw, list_id, LORVO_SW_LKUP_VLAN);
                    status = LORVO_ERR_NO_MEMORY;
                } else {
                    map->lkup_type = LORVO_SW_LKUP_VLAN;
                }
            }
            if (status == LORVO_SUCCESS) {
                // The update goes out from a copy, and the entry is changed further down only once
                // the firmware has agreed.
                lorvo_sw_filter tmp = v_entry->fltr_info;
                tmp.fwd_id = list_id;
                tmp.fltr_act = LORVO_FWD_TO_VSI_LIST;
                status = lorvo_update_pkt_fwd_rule(hw, &tmp);
                if (status != LORVO_SUCCESS) {
                    DropVsiListMap(map);
                    (void)lorvo_remove_vsi_list(hw, list_id, LORVO_SW_LKUP_VLAN);
                }
            }
            if (status == LORVO_SUCCESS) {
                v_entry->fltr_info.fwd_id = list_id;
                v_entry->fltr_info.fltr_act = LORVO_FWD_TO_VSI_LIST;
                // This branch is reached with a count of at least 2, so at least one other rule
                // still holds the old list afterwards and it must not be freed here.
                old->ref_cnt--;
                v_entry->vsi_list_info = map;
                v_entry->vsi_count++;
            }
        }
    } else {
        lorvo_debug(
            hw, kSwitchMask,
            "Invalid configuration: Optimization to reuse VSI list with more than one VSI is not being "
            "done yet\n");
        status = LORVO_ERR_CFG;
    }
    lorvo_release_lock(&recp->filt_rule_lock);
    return status;
}

// Takes one VSI off a rule that forwards through a list. A rule other than a VLAN rule that drops
// from two VSIs to one goes back to forwarding to the VSI directly and its list is freed; in the
// other cases the list loses a member and the rule is left alone. The rule itself is not removed
// here, even when nobody is left.
lorvo_status lorvo_remove_from_vsi_list_rule(lorvo_hw* hw, u16 vsi_handle, lorvo_sw_rule_entry* fm_list) {
    if (fm_list->fltr_info.fltr_act != LORVO_FWD_TO_VSI_LIST || fm_list->vsi_count == 0) {
        return LORVO_ERR_PARAM;
    }
    lorvo_vsi_list_map_info* map = fm_list->vsi_list_info;
    if (map == NULL || vsi_handle >= LORVO_MAX_VSI || !lorvo_bitmap_test(map->vsi_map, vsi_handle)) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    const u32 lkup = static_cast<u32>(fm_list->fltr_info.lkup_type);
    const u16 list_id = fm_list->fltr_info.fwd_id;
    const bool vlan = lkup == LORVO_SW_LKUP_VLAN;
    // VLAN rules are left out because they keep forwarding through a list even when it has one
    // member; a plain forward is not a form lorvo_add_vlan_rule could extend later.
    if (fm_list->vsi_count == 2 && !vlan) {
        // The list shrinks to one VSI: the rule is pointed at the VSI that stays while the list still holds
        // both, then the list (and what it holds) is given back. A refused update leaves everything as it
        // was; a refused free points the rule back at the list, so that rule, list and records are as
        // before and the removal can be asked for again.
        lorvo_bitmap_clear(vsi_handle, map->vsi_map);
        // With the leaving VSI masked out for a moment, the first bit is the one that stays: for
        // handles 2 and 7 with 7 leaving, it is 2. The bit is put back at once, because nothing
        // has changed in the firmware yet and each error return below expects the map to be whole.
        const u16 rem = lorvo_bitmap_find_first(map->vsi_map, LORVO_MAX_VSI);
        lorvo_bitmap_set(vsi_handle, map->vsi_map);
        if (!lorvo_is_vsi_handle_valid(hw, rem)) {
            return LORVO_ERR_OUT_OF_RANGE;
        }
        // The new destination is staged in a copy. The handle changes along with the action and
        // the id, since for a plain forward the lookups go by the handle in the filter.
        lorvo_sw_filter tmp = fm_list->fltr_info;
        tmp.fltr_act = LORVO_FWD_TO_VSI;
        tmp.fwd_id = lorvo_get_hw_vsi_num(hw, rem);
        tmp.vsi_handle = rem;
        lorvo_status status = SendForward(hw, fm_list, &tmp, 1);
        if (status != LORVO_SUCCESS) {
            lorvo_debug(hw, kSwitchMask,
                        "Failed to update pkt fwd rule to FWD_TO_VSI on HW VSI %d, error %d\n", tmp.fwd_id,
                        status);
            return status;
        }
        status = lorvo_remove_vsi_list(hw, list_id, lkup);
        if (status != LORVO_SUCCESS) {
            lorvo_debug(hw, kSwitchMask, "Failed to remove VSI list %d, error %d\n", list_id, status);
            // The copy describes what the firmware holds at this point, the rule pointed at the
            // one VSI. It also carries the marker or counter ids, so that SendForward sends the
            // large action back to the list along with the rule.
            lorvo_sw_rule_entry staged = *fm_list;
            staged.fltr_info = tmp;
            staged.vsi_count = 1;
            if (SendForward(hw, &staged, &fm_list->fltr_info, fm_list->vsi_count) != LORVO_SUCCESS) {
                // The rule forwards to the VSI that stays and the list is still allocated: the records
                // say so, and the list's id is kept by no one.
                lorvo_debug(hw, kSwitchMask, "Failed to point the rule back at VSI list %d\n", list_id);
                fm_list->fltr_info = tmp;
                fm_list->vsi_count = 1;
                DropVsiListMap(map);
                fm_list->vsi_list_info = NULL;
            }
            return status;
        }
        fm_list->fltr_info = tmp;
        fm_list->vsi_count = 1;
        DropVsiListMap(map);
        fm_list->vsi_list_info = NULL;
        return LORVO_SUCCESS;
    }
    // One VSI leaves a list that keeps others: one update, whole or not at all.
    lorvo_status status =
        lorvo_update_vsi_list_rule(hw, &vsi_handle, 1, list_id, TRUE, LORVO_AQC_OPC_UPDATE_SW_RULES, lkup);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // Count and bit change together after the firmware's agreement; one without the other would
    // make the rule look as if it served a VSI it does not, or the reverse.
    fm_list->vsi_count--;
    lorvo_bitmap_clear(vsi_handle, map->vsi_map);
    // Through lorvo_remove_rule the count stays above 0 here, because that function deals with the
    // last VSI itself by removing the rule first. The rest serves a caller that takes the last VSI
    // off directly.
    if (fm_list->vsi_count != 0) {
        return LORVO_SUCCESS;
    }
    // The list serves the entry no longer: its record goes whatever the firmware answers to the free.
    DropVsiListMap(map);
    // Without this the entry would keep pointing at freed memory. The entry stays on the recipe's
    // list with a count of 0, and removing it is up to the caller.
    fm_list->vsi_list_info = NULL;
    status = lorvo_remove_vsi_list(hw, list_id, lkup);
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, kSwitchMask, "Failed to remove VSI list %d, error %d\n", list_id, status);
    }
    return status;
}

// Ends one VSI's part in a rule. The rule is deleted when it forwards to that VSI alone, when its
// list is shared with other rules, or when the VSI is the last one on its list; otherwise only the
// list is shortened. The caller's item needs the match, direction and handle, while the rule index
// is taken from the recorded entry.
lorvo_status lorvo_remove_rule(lorvo_hw* hw, u32 lkup_type, lorvo_sw_filter_item* f_entry) {
    lorvo_sw_filter* f = &f_entry->fltr_info;
    const u16 vsi_handle = f->vsi_handle;
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    lorvo_sw_recipe* recp = Recipe(hw, lkup_type);
    if (!PlainRecipe(recp)) {
        return LORVO_ERR_PARAM;
    }
    f->fwd_id = lorvo_get_hw_vsi_num(hw, vsi_handle);
    lorvo_status status = LORVO_SUCCESS;
    lorvo_acquire_lock(&recp->filt_rule_lock);
    lorvo_sw_rule_entry* e = FindEntryServing(recp, f, vsi_handle);
    bool remove = false;
    // A rule that shares its VSI list with others gives its reference back only once it is gone: a
    // refused removal leaves the list in use by this rule, and the other rules cannot free it from under it.
    bool shared = false;
    bool own_list = false;
    if (e == NULL) {
        status = LORVO_ERR_DOES_NOT_EXIST;
    } else if (e->fltr_info.fltr_act != LORVO_FWD_TO_VSI_LIST) {
        // A rule that forwards to another VSI is not this VSI's to remove.
        if (e->fltr_info.fltr_act == LORVO_FWD_TO_VSI && e->fltr_info.vsi_handle != vsi_handle) {
            status = LORVO_ERR_DOES_NOT_EXIST;
        } else {
            remove = true;
        }
    } else if (e->vsi_list_info == NULL || !lorvo_bitmap_test(e->vsi_list_info->vsi_map, vsi_handle)) {
        status = LORVO_ERR_DOES_NOT_EXIST;
    } else if (e->vsi_list_info->ref_cnt > 1) {
        // The whole rule can go here because a shared list holds one VSI:
        // lorvo_find_vsi_list_with_vsi offers a list for sharing only while its rule serves one
        // VSI, and lorvo_add_vlan_rule lets a list grow only while ref_cnt is 1. The list lives on
        // for the other rules.
        shared = true;
        remove = true;
    } else if (e->vsi_count <= 1) {
        // The VSI is the last the rule serves: the rule goes before its list, so that a refused removal
        // leaves rule, list and records as they were, and the list is not freed under a rule that uses it.
        own_list = true;
        remove = true;
    } else {
        status = lorvo_remove_from_vsi_list_rule(hw, vsi_handle, e);
    }
    if (remove) {
        // The recorded filter is sent and not the caller's, because it holds the index the
        // firmware assigned. On a refusal nothing below runs and the entry stays.
        status = SendOneRule(hw, &e->fltr_info, LORVO_AQC_OPC_REMOVE_SW_RULES, NULL);
        if (status == LORVO_SUCCESS) {
            if (shared) {
                // At least one other rule still counts on the list, so the count cannot reach 0
                // here and neither the list nor its record is freed.
                e->vsi_list_info->ref_cnt--;
            } else if (own_list) {
                // The id is copied out first, as it is still needed for messages and the free,
                // while the record may be dropped further down.
                const u16 list_id = e->vsi_list_info->vsi_list_id;
                status = lorvo_remove_vsi_list(hw, list_id, lkup_type);
                if (status != LORVO_SUCCESS) {
                    lorvo_debug(hw, kSwitchMask, "Failed to remove VSI list %d, error %d\n", list_id, status);
                    // The list is still the firmware's: the rule goes back onto it, so that the removal
                    // fails with rule, list and records as they were and can be asked for again.
                    u16 rule_id = 0;
                    if (SendOneRule(hw, &e->fltr_info, LORVO_AQC_OPC_ADD_SW_RULES, &rule_id) == LORVO_SUCCESS) {
                        // The firmware may give the re-added rule another index than before.
                        // Keeping the old one would make the next update or removal address the
                        // wrong rule.
                        e->fltr_info.fltr_rule_id = rule_id;
                        lorvo_release_lock(&recp->filt_rule_lock);
                        return status;
                    }
                    lorvo_debug(hw, kSwitchMask, "Failed to put back the rule of VSI list %d\n", list_id);
                }
                DropVsiListMap(e->vsi_list_info);
            }
            // Reached once the firmware no longer holds the rule, also when the list could not be
            // freed and the rule could not be put back. The entry goes in that case too, and the
            // status tells the caller about the list.
            lorvo_list_del(&e->list_entry);
            Free(e);
        }
    }
    lorvo_release_lock(&recp->filt_rule_lock);
    return status;
}

// Removes the items one by one and stops at the first failure. Items removed before it stay
// removed and those behind it keep the status they had, unlike the lists that go through
// ForEachItem, where finished items are put back.
lorvo_status lorvo_remove_rule_list(lorvo_hw* hw, u32 lkup_type, lorvo_list_entry* f_list) {
    if (f_list == NULL) {
        return LORVO_ERR_PARAM;
    }
    for (lorvo_list_entry* n = f_list->next; n != f_list; n = n->next) {
        lorvo_sw_filter_item* item = ItemOf(n);
        item->status = lorvo_remove_rule(hw, lkup_type, item);
        if (item->status != LORVO_SUCCESS) {
            return item->status;
        }
    }
    return LORVO_SUCCESS;
}

lorvo_vsi_list_map_info* lorvo_find_vsi_list_with_vsi(lorvo_hw* hw, u32 lkup_type, u16 vsi_handle,
                                                      u16* vsi_list_id) {
    lorvo_sw_recipe* recp = Recipe(hw, lkup_type);
    if (!PlainRecipe(recp) || vsi_handle >= LORVO_MAX_VSI) {
        return NULL;
    }
    lorvo_list_entry* head = &recp->filt_rules;
    for (lorvo_list_entry* n = head->next; n != head; n = n->next) {
        lorvo_sw_rule_entry* e = EntryOf(n);
        lorvo_vsi_list_map_info* map = e->vsi_list_info;
        // Asking for vsi_count 1 makes sure that the list holds this VSI and nobody else. Reusing
        // a list with more members would put those VSIs on the new VLAN as well. The id is written
        // only on a hit.
        if (map != NULL && e->vsi_count == 1 && lorvo_bitmap_test(map->vsi_map, vsi_handle)) {
            *vsi_list_id = map->vsi_list_id;
            return map;
        }
    }
    return NULL;
}

lorvo_vsi_list_map_info* lorvo_add_vsi_list_map(lorvo_hw* hw, const u16* vsi_handle_arr, u16 num_vsi,
                                                u16 vsi_list_id) {
    if (hw->switch_info == NULL) {
        return NULL;
    }
    auto* map = static_cast<lorvo_vsi_list_map_info*>(Alloc(sizeof(lorvo_vsi_list_map_info)));
    if (map == NULL) {
        return NULL;
    }
    // The count starts at 1 for the rule the caller is about to point at the list. The lookup type
    // is not set here; callers fill in lkup_type themselves, and lorvo_release_vsi_list_map needs
    // it later to return the id to the right pool.
    map->vsi_list_id = vsi_list_id;
    map->ref_cnt = 1;
    for (u16 i = 0; i < num_vsi; i++) {
        // A handle outside the map is passed over, as setting its bit would write past the array.
        if (vsi_handle_arr[i] < LORVO_MAX_VSI) {
            lorvo_bitmap_set(vsi_handle_arr[i], map->vsi_map);
        }
    }
    lorvo_list_add_tail(&map->list_entry, &hw->switch_info->vsi_list_map_head);
    return map;
}

// ---- filter lists ---------------------------------------------------------------------------------------

lorvo_status lorvo_add_mac_filters(lorvo_hw* hw, lorvo_list_entry* m_list) {
    if (m_list == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_sw_recipe* recp = Recipe(hw, LORVO_SW_LKUP_MAC);
    if (!PlainRecipe(recp)) {
        return LORVO_ERR_PARAM;
    }
    // The first pass checks the items and splits them. Group addresses, and unicast ones when
    // umac_shared is set, are added at once through lorvo_add_rule, where VSIs can share a rule.
    // The remaining unicast addresses are only counted here and go out in bulk below.
    u32 num_unicast = 0;
    for (lorvo_list_entry* n = m_list->next; n != m_list; n = n->next) {
        lorvo_sw_filter_item* item = ItemOf(n);
        lorvo_sw_filter* f = &item->fltr_info;
        f->flag = LORVO_FLTR_TX;
        if (!lorvo_is_vsi_handle_valid(hw, f->vsi_handle)) {
            item->status = LORVO_ERR_PARAM;
            return LORVO_ERR_PARAM;
        }
        // Source and destination are both the VSI's own number: the rule is a Tx rule of the VSI.
        // The caller's values for them are replaced.
        f->fwd_id = lorvo_get_hw_vsi_num(hw, f->vsi_handle);
        f->src = f->fwd_id;
        if (f->src_id != LORVO_SRC_ID_VSI || f->lkup_type != LORVO_SW_LKUP_MAC ||
            IsZeroMac(f->l_data.mac.mac_addr)) {
            item->status = LORVO_ERR_PARAM;
            return LORVO_ERR_PARAM;
        }
        if (IsMulticast(f->l_data.mac.mac_addr) || hw->umac_shared) {
            item->status = lorvo_add_rule(hw, LORVO_SW_LKUP_MAC, item);
            if (item->status != LORVO_SUCCESS) {
                return item->status;
            }
            continue;
        }
        lorvo_acquire_lock(&recp->filt_rule_lock);
        // In the bulk path an address that has a rule already is refused, whichever VSI owns it,
        // because these rules are not merged into lists. AddOneMac turns this answer into its
        // existed flag.
        const bool exists = lorvo_find_rule_entry(hw, LORVO_SW_LKUP_MAC, f) != NULL;
        lorvo_release_lock(&recp->filt_rule_lock);
        if (exists) {
            item->status = LORVO_ERR_ALREADY_EXISTS;
            return LORVO_ERR_ALREADY_EXISTS;
        }
        num_unicast++;
    }
    if (num_unicast == 0) {
        return LORVO_SUCCESS;
    }

    const u32 rule_bytes = LORVO_SW_RULE_RX_TX_ETH_HDR_SIZE;
    auto* rules = static_cast<u8*>(Alloc(num_unicast * rule_bytes));
    if (rules == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    // The same test as in the first pass, reversed. The two must keep choosing the same items,
    // since num_unicast sizes the buffer that the loops below fill and read by position.
    auto unicast = [&](lorvo_sw_filter_item* item) {
        return !IsMulticast(item->fltr_info.l_data.mac.mac_addr) && !hw->umac_shared;
    };
    // Counts unicast items and not list positions, so the records lie in the buffer without gaps
    // where other items were skipped.
    u32 i = 0;
    for (lorvo_list_entry* n = m_list->next; n != m_list; n = n->next) {
        if (unicast(ItemOf(n))) {
            lorvo_fill_sw_rule(hw, &ItemOf(n)->fltr_info, rules + i * rule_bytes, LORVO_AQC_OPC_ADD_SW_RULES);
            i++;
        }
    }
    lorvo_status status = LORVO_SUCCESS;
    u32 sent = 0;
    while (sent < num_unicast) {
        // A command takes at most LORVO_MAX_LOOKUP_RULES_PER_CMD rules, so a longer list goes out
        // in several commands and the last one carries the rest. The firmware's indexes come back
        // into the same part of the buffer.
        const u32 chunk = num_unicast - sent < LORVO_MAX_LOOKUP_RULES_PER_CMD
                              ? num_unicast - sent
                              : LORVO_MAX_LOOKUP_RULES_PER_CMD;
        status = lorvo_aq_sw_rules(hw, rules + sent * rule_bytes, static_cast<u16>(chunk * rule_bytes),
                                   static_cast<u16>(chunk), LORVO_AQC_OPC_ADD_SW_RULES, NULL);
        // Leaving before sent is raised keeps it at the number of rules in commands that
        // succeeded, which is where the clean-up below ends.
        if (status != LORVO_SUCCESS) {
            break;
        }
        sent += chunk;
    }
    // The rules of the commands that went through get entries; if a command failed or an entry cannot be
    // had, the rules without an entry are removed again so that the switch holds only what is recorded.
    u32 recorded = 0;
    i = 0;
    for (lorvo_list_entry* n = m_list->next; n != m_list; n = n->next) {
        lorvo_sw_filter_item* item = ItemOf(n);
        if (!unicast(item)) {
            continue;
        }
        if (status == LORVO_SUCCESS) {
            // The third walk uses the same order as the second, so record i in the buffer belongs
            // to this item and holds its new index.
            item->fltr_info.fltr_rule_id = lorvo_buf_get16(rules + i * rule_bytes + kRuleIndexAt);
            item->fltr_info.fltr_act = LORVO_FWD_TO_VSI;
            lorvo_sw_rule_entry* e = NewEntry(&item->fltr_info);
            if (e == NULL) {
                status = LORVO_ERR_NO_MEMORY;
            } else {
                lorvo_acquire_lock(&recp->filt_rule_lock);
                lorvo_list_add_tail(&e->list_entry, &recp->filt_rules);
                lorvo_release_lock(&recp->filt_rule_lock);
                recorded++;
            }
        }
        item->status = status;
        i++;
    }
    if (status != LORVO_SUCCESS) {
        // Entries are made in order, so the rules without one run from recorded up to sent. If 5
        // rules were sent and the entry at position 3 could not be had, recorded is 3 and rules 3
        // and 4 are removed. If a later command was refused, no entry was made, recorded is 0, and
        // the rules of the earlier commands go.
        RemoveRuleIds(hw, rules, recorded, sent);
    }
    Free(rules);
    return status;
}

lorvo_status lorvo_remove_mac_filters(lorvo_hw* hw, lorvo_list_entry* m_list) {
    return ForEachItem(hw, m_list, LORVO_SW_LKUP_MAC, LORVO_SW_LKUP_MAC, RemoveRuleOp);
}
lorvo_status lorvo_add_mac_vlan_filters(lorvo_hw* hw, lorvo_list_entry* list) {
    return ForEachItem(hw, list, LORVO_SW_LKUP_MAC_VLAN, LORVO_SW_LKUP_MAC_VLAN, AddRuleOp);
}
lorvo_status lorvo_remove_mac_vlan_filters(lorvo_hw* hw, lorvo_list_entry* list) {
    return ForEachItem(hw, list, LORVO_SW_LKUP_MAC_VLAN, LORVO_SW_LKUP_MAC_VLAN, RemoveRuleOp);
}
lorvo_status lorvo_add_vlan_filters(lorvo_hw* hw, lorvo_list_entry* list) {
    return ForEachItem(hw, list, LORVO_SW_LKUP_VLAN, LORVO_SW_LKUP_VLAN, AddVlanOp);
}
lorvo_status lorvo_remove_vlan_filters(lorvo_hw* hw, lorvo_list_entry* list) {
    return ForEachItem(hw, list, LORVO_SW_LKUP_VLAN, LORVO_SW_LKUP_VLAN, RemoveRuleOp);
}
lorvo_status lorvo_add_ethertype_filters(lorvo_hw* hw, lorvo_list_entry* list) {
    // One list may mix ethertype and ethertype+MAC items. ForEachItem passes each item's own type
    // on, so each lands in the recipe it belongs to.
    return ForEachItem(hw, list, LORVO_SW_LKUP_ETHERTYPE, LORVO_SW_LKUP_ETHERTYPE_MAC, AddRuleOp);
}
lorvo_status lorvo_remove_ethertype_filters(lorvo_hw* hw, lorvo_list_entry* list) {
    return ForEachItem(hw, list, LORVO_SW_LKUP_ETHERTYPE, LORVO_SW_LKUP_ETHERTYPE_MAC, RemoveRuleOp);
}

// ---- default VSIs ---------------------------------------------------------------------------------------

lorvo_status lorvo_cfg_dflt_vsi_per_port(lorvo_hw* hw, u16 vsi_handle, BOOLEAN set, lorvo_port_info* pi) {
    lorvo_debug(hw, LORVO_DBG_TRACE, "lorvo_cfg_dflt_vsi_per_port\n");
    if (pi == NULL || !lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    // The firmware knows the VSI by number, and the port record keeps the number as well, so the
    // ownership test below compares numbers and not handles.
    const u16 hw_vsi = lorvo_get_hw_vsi_num(hw, vsi_handle);
    if (!set && (!pi->dflt_vsi_set || pi->dflt_vsi_num != hw_vsi)) {
        // Not this VSI's default (or none at all): the rule id names someone else's rule.
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    lorvo_sw_filter f{};
    f.lkup_type = LORVO_SW_LKUP_DFLT_PORT;
    f.l_data.dflt_port.lport = pi->virt_port;
    f.src = pi->virt_port;
    f.src_id = LORVO_SRC_ID_LPORT;
    f.flag = LORVO_FLTR_RX;
    f.fwd_id = hw_vsi;
    f.vsi_handle = vsi_handle;
    f.fltr_act = LORVO_FWD_TO_VSI;
    if (set) {
        u16 rule_id = 0;
        const lorvo_status status = SendOneRule(hw, &f, LORVO_AQC_OPC_ADD_SW_RULES, &rule_id);
        if (status == LORVO_SUCCESS) {
            // The rule gets no entry on a recipe's list; the port record is all the host keeps of
            // it. The index stored here is what the later removal sends, so it is written only
            // with a rule the firmware has accepted.
            pi->dflt_vsi_num = hw_vsi;
            pi->filt_rule_id = rule_id;
            pi->dflt_vsi_set = 1;
        }
        return status;
    }
    f.fltr_rule_id = pi->filt_rule_id;
    const lorvo_status status = SendOneRule(hw, &f, LORVO_AQC_OPC_REMOVE_SW_RULES, NULL);
    if (status == LORVO_SUCCESS) {
        pi->dflt_vsi_num = LORVO_INVAL_VSI;
        pi->dflt_vsi_set = 0;
    }
    return status;
}

lorvo_status lorvo_cfg_dflt_vsi(lorvo_hw* hw, lorvo_port_info* pi, u16 vsi_handle, BOOLEAN set,
                                u8 direction) {
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    // One direction at a time: a rule is either an Rx or a Tx rule.
    if (pi == NULL || (direction != LORVO_FLTR_RX && direction != LORVO_FLTR_TX)) {
        return LORVO_ERR_PARAM;
    }
    // Each direction has its own set of number, rule index and flag in the port record. Choosing
    // the pointers up front lets one body serve both directions without mixing up their state.
    const bool rx = direction == LORVO_FLTR_RX;
    u16* vsi_num = rx ? &pi->dflt_rx_vsi_num : &pi->dflt_tx_vsi_num;
    u16* rule_id = rx ? &pi->dflt_rx_vsi_rule_id : &pi->dflt_tx_vsi_rule_id;
    u8* is_set = rx ? &pi->dflt_rx_vsi_set : &pi->dflt_tx_vsi_set;
    const u16 hw_vsi = lorvo_get_hw_vsi_num(hw, vsi_handle);
    if (!set && (!*is_set || *vsi_num != hw_vsi)) {
        // Not this VSI's default (or none at all): the rule id names someone else's rule.
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    lorvo_sw_filter f{};
    f.lkup_type = LORVO_SW_LKUP_DFLT;
    f.fltr_act = LORVO_FWD_TO_VSI;
    f.fwd_id = hw_vsi;
    f.flag = direction;
    f.vsi_handle = vsi_handle;
    // An Rx default matches what arrives at the port and a Tx default what the VSI sends, so the
    // source and its kind have to change together.
    if (rx) {
        f.src = pi->virt_port;
        f.src_id = LORVO_SRC_ID_LPORT;
    } else {
        f.src = hw_vsi;
        f.src_id = LORVO_SRC_ID_VSI;
    }
    if (set) {
        u16 new_id = 0;
        const lorvo_status status = SendOneRule(hw, &f, LORVO_AQC_OPC_ADD_SW_RULES, &new_id);
        if (status == LORVO_SUCCESS) {
            *vsi_num = hw_vsi;
            *rule_id = new_id;
            *is_set = 1;
        }
        return status;
    }
    // The index must come from the record of the same direction. On success that record is reset;
    // on a refusal it stays, so that the removal can be tried again.
    f.fltr_rule_id = *rule_id;
    const lorvo_status status = SendOneRule(hw, &f, LORVO_AQC_OPC_REMOVE_SW_RULES, NULL);
    if (status == LORVO_SUCCESS) {
        *vsi_num = LORVO_INVAL_VSI;
        *rule_id = LORVO_DFLT_VSI_CLEARED_RULE_ID;
        *is_set = 0;
    }
    return status;
}

// ---- promiscuous mode -----------------------------------------------------------------------------------

lorvo_status lorvo_set_vsi_promisc(lorvo_hw* hw, u16 vsi_handle, u8 promisc_mask, u16 vid) {
    lorvo_debug(hw, LORVO_DBG_TRACE, "lorvo_set_vsi_promisc\n");
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    const u16 hw_vsi = lorvo_get_hw_vsi_num(hw, vsi_handle);
    // Either VLAN bit in the mask moves the whole request to the promiscuous+VLAN recipe, and vid
    // is used only then. lorvo_clear_vsi_promisc chooses its recipe by a vid other than 0 instead.
    const bool with_vlan = (promisc_mask & (LORVO_PROMISC_VLAN_RX | LORVO_PROMISC_VLAN_TX)) != 0;
    lorvo_sw_filter f{};
    f.lkup_type = with_vlan ? LORVO_SW_LKUP_PROMISC_VLAN : LORVO_SW_LKUP_PROMISC;
    if (with_vlan) {
        f.l_data.mac_vlan.vlan_id = vid;
    }
    u32 mask = promisc_mask;
    lorvo_status status = LORVO_SUCCESS;
    // One rule per pass: a MAC class in one direction, with the VLAN bit of the same pass.
    static constexpr struct {
        u32 bit;
        const u8* mac;
        bool tx;
    } kClasses[] = {
        {LORVO_PROMISC_UCAST_RX, kUnicastClassMac, false},
        {LORVO_PROMISC_UCAST_TX, kUnicastClassMac, true},
        {LORVO_PROMISC_MCAST_RX, kMulticastClassMac, false},
        {LORVO_PROMISC_MCAST_TX, kMulticastClassMac, true},
        {LORVO_PROMISC_BCAST_RX, kBroadcastMac, false},
        {LORVO_PROMISC_BCAST_TX, kBroadcastMac, true},
    };
    // Each pass uses up one class bit and at most one VLAN bit. With unicast and VLAN bits set for
    // both directions, the first pass takes unicast Rx with VLAN Rx and the second unicast Tx with
    // VLAN Tx, which makes two rules. The bits are cleared as they are taken, and the loop ends
    // when none remain.
    while (mask != 0) {
        bool tx = false;
        for (const auto& c : kClasses) {
            if ((mask & c.bit) != 0) {
                mask &= ~c.bit;
                // The address goes in through the MAC+VLAN layout for both recipes. That works
                // because the address is at the same place in the MAC-only layout, and the VLAN id
                // beside it is still 0 for a rule without one.
                std::memcpy(f.l_data.mac_vlan.mac_addr, c.mac, 6);
                tx = c.tx;
                break;
            }
        }
        if ((mask & LORVO_PROMISC_VLAN_RX) != 0) {
            mask &= ~LORVO_PROMISC_VLAN_RX;
        } else if ((mask & LORVO_PROMISC_VLAN_TX) != 0) {
            mask &= ~LORVO_PROMISC_VLAN_TX;
            tx = true;
        }
        if (tx) {
            f.flag = LORVO_FLTR_TX;
            f.src = hw_vsi;
            f.src_id = LORVO_SRC_ID_VSI;
        } else {
            f.flag = LORVO_FLTR_RX;
            f.src_id = LORVO_SRC_ID_LPORT;
            if (!PortSource(hw, &f.src)) {
                return LORVO_ERR_PARAM;
            }
        }
        f.fltr_act = LORVO_FWD_TO_VSI;
        f.fwd_id = hw_vsi;
        f.vsi_handle = vsi_handle;
        // lorvo_add_rule rewrites source, destination and index in the item it gets, so each pass
        // hands it a fresh one.
        lorvo_sw_filter_item item{};
        item.fltr_info = f;
        status = lorvo_add_rule(hw, static_cast<u32>(f.lkup_type), &item);
        if (status != LORVO_SUCCESS) {
            break;
        }
    }
    return status;
}

// The reverse of the class table in lorvo_set_vsi_promisc: it rebuilds the mask bits from the
// recorded address, direction and VLAN. A Tx rule for the multicast class address on VLAN 5 gives
// the multicast Tx and the VLAN Tx bit.
u8 lorvo_promisc_bits_of(const lorvo_sw_filter* fi) {
    const bool rx = fi->flag != LORVO_FLTR_TX;
    const u8* mac = fi->l_data.mac_vlan.mac_addr;
    u8 bits = 0;
    // Broadcast is tested before multicast, because its first byte also has the group bit and it
    // would otherwise be reported as multicast. Two bytes are enough to tell it from the class
    // addresses, which start with 0x02 0x00 and 0x03 0x00.
    if (mac[0] == 0xFF && mac[1] == 0xFF) {
        bits = rx ? LORVO_PROMISC_BCAST_RX : LORVO_PROMISC_BCAST_TX;
    } else if (IsMulticast(mac)) {
        bits = rx ? LORVO_PROMISC_MCAST_RX : LORVO_PROMISC_MCAST_TX;
    } else {
        bits = rx ? LORVO_PROMISC_UCAST_RX : LORVO_PROMISC_UCAST_TX;
    }
    if (fi->l_data.mac_vlan.vlan_id != 0) {
        bits |= rx ? LORVO_PROMISC_VLAN_RX : LORVO_PROMISC_VLAN_TX;
    }
    return bits;
}

lorvo_status lorvo_clear_vsi_promisc(lorvo_hw* hw, u16 vsi_handle, u8 promisc_mask, u16 vid) {
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    const u32 recipe = vid != 0 ? LORVO_SW_LKUP_PROMISC_VLAN : LORVO_SW_LKUP_PROMISC;
    lorvo_sw_recipe* recp = Recipe(hw, recipe);
    if (!PlainRecipe(recp)) {
        return LORVO_ERR_PARAM;
    }
    // The work is done in two steps. Matching rules are first copied to a private list under the
    // lock and removed after it is released. lorvo_remove_rule takes the lock itself and frees
    // entries, which would pull the node out from under a walk over the same list.
    lorvo_list_entry remove_list;
    lorvo_list_init_head(&remove_list);
    lorvo_status status = LORVO_SUCCESS;
    lorvo_acquire_lock(&recp->filt_rule_lock);
    lorvo_list_entry* head = &recp->filt_rules;
    for (lorvo_list_entry* n = head->next; n != head; n = n->next) {
        lorvo_sw_rule_entry* e = EntryOf(n);
        if (!lorvo_rule_uses_vsi(e, vsi_handle)) {
            continue;
        }
        // Only the asked VLAN's rules: the other VLANs keep their promiscuous mode.
        if (vid != 0 && e->fltr_info.l_data.mac_vlan.vlan_id != vid) {
            continue;
        }
        const u8 bits = lorvo_promisc_bits_of(&e->fltr_info);
        // A rule goes only if all its bits are in the mask. With just the unicast Rx bit asked
        // for, a rule that also carries the VLAN Rx bit stays, so callers clearing VLAN rules must
        // pass the VLAN bits too.
        if ((bits & ~promisc_mask) != 0) {
            continue;
        }
        status = lorvo_add_vsi_filter_copy(hw, vsi_handle, &remove_list, &e->fltr_info);
        if (status != LORVO_SUCCESS) {
            break;
        }
    }
    lorvo_release_lock(&recp->filt_rule_lock);
    if (status == LORVO_SUCCESS) {
        status = lorvo_remove_rule_list(hw, recipe, &remove_list);
    }
    lorvo_free_filter_list(&remove_list);
    return status;
}

namespace {
// Collects the bits of all rules in one recipe that serve the VSI into a single mask. The bits of
// several rules are merged, so the mask does not say which VLAN a bit came from, and vid is
// returned as 0.
lorvo_status GetPromisc(lorvo_hw* hw, u32 recipe, u16 vsi_handle, u8* promisc_mask, u16* vid) {
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle) || promisc_mask == NULL || vid == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_sw_recipe* recp = Recipe(hw, recipe);
    if (!PlainRecipe(recp)) {
        return LORVO_ERR_PARAM;
    }
    *vid = 0;
    *promisc_mask = 0;
    lorvo_acquire_lock(&recp->filt_rule_lock);
    lorvo_list_entry* head = &recp->filt_rules;
    for (lorvo_list_entry* n = head->next; n != head; n = n->next) {
        lorvo_sw_rule_entry* e = EntryOf(n);
        if (lorvo_rule_uses_vsi(e, vsi_handle)) {
            *promisc_mask |= lorvo_promisc_bits_of(&e->fltr_info);
        }
    }
    lorvo_release_lock(&recp->filt_rule_lock);
    return LORVO_SUCCESS;
}
} // namespace

lorvo_status lorvo_get_vsi_promisc(lorvo_hw* hw, u16 vsi_handle, u8* promisc_mask, u16* vid) {
    return GetPromisc(hw, LORVO_SW_LKUP_PROMISC, vsi_handle, promisc_mask, vid);
}

lorvo_status lorvo_get_vsi_vlan_promisc(lorvo_hw* hw, u16 vsi_handle, u8* promisc_mask, u16* vid) {
    return GetPromisc(hw, LORVO_SW_LKUP_PROMISC_VLAN, vsi_handle, promisc_mask, vid);
}

lorvo_status lorvo_set_vlan_vsi_promisc(lorvo_hw* hw, u16 vsi_handle, u8 promisc_mask,
                                        BOOLEAN rm_vlan_promisc) {
    lorvo_sw_recipe* recp = Recipe(hw, LORVO_SW_LKUP_VLAN);
    if (!PlainRecipe(recp)) {
        return LORVO_ERR_PARAM;
    }
    // The VSI's VLAN rules are copied to a private list first, so that the VLAN recipe's lock is
    // not held while promiscuous rules are sent to the firmware for each VLAN.
    lorvo_list_entry vlans;
    lorvo_list_init_head(&vlans);
    lorvo_acquire_lock(&recp->filt_rule_lock);
    lorvo_status status = lorvo_collect_vsi_filters(hw, vsi_handle, &recp->filt_rules, &vlans);
    lorvo_release_lock(&recp->filt_rule_lock);
    if (status == LORVO_SUCCESS) {
        for (lorvo_list_entry* n = vlans.next; n != &vlans; n = n->next) {
            const u16 vlan_id = ItemOf(n)->fltr_info.l_data.vlan.vlan_id;
            // The first failure ends the walk. VLANs already handled keep their new state, and the
            // private copies are freed on each way out below.
            status = rm_vlan_promisc ? lorvo_clear_vsi_promisc(hw, vsi_handle, promisc_mask, vlan_id)
                                     : lorvo_set_vsi_promisc(hw, vsi_handle, promisc_mask, vlan_id);
            if (status != LORVO_SUCCESS) {
                break;
            }
        }
    }
    lorvo_free_filter_list(&vlans);
    return status;
}

// ---- per VSI --------------------------------------------------------------------------------------------

BOOLEAN lorvo_rule_uses_vsi(const lorvo_sw_rule_entry* fm_entry, u16 vsi_handle) {
    // Queue and drop rules answer FALSE even when their handle is the VSI's, so the per-VSI walks
    // that use this test pass them by. Once a rule forwards to a list, its own vsi_handle no
    // longer counts and the map decides.
    const lorvo_sw_filter& f = fm_entry->fltr_info;
    if (f.fltr_act == LORVO_FWD_TO_VSI && f.vsi_handle == vsi_handle) {
        return TRUE;
    }
    return f.fltr_act == LORVO_FWD_TO_VSI_LIST && fm_entry->vsi_list_info != NULL &&
                   vsi_handle < LORVO_MAX_VSI &&
                   lorvo_bitmap_test(fm_entry->vsi_list_info->vsi_map, vsi_handle)
               ? TRUE
               : FALSE;
}

lorvo_status lorvo_add_vsi_filter_copy(lorvo_hw* hw, u16 vsi_handle, lorvo_list_entry* vsi_list_head,
                                       const lorvo_sw_filter* fi) {
    // The copy describes the VSI's share of the rule and not the rule itself: a forward to a list
    // becomes a forward to this one VSI. The copy belongs to the list it is added to and is freed
    // with lorvo_free_filter_list.
    auto* item = static_cast<lorvo_sw_filter_item*>(Alloc(sizeof(lorvo_sw_filter_item)));
    if (item == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    item->fltr_info = *fi;
    item->fltr_info.fltr_act = LORVO_FWD_TO_VSI;
    item->fltr_info.vsi_handle = vsi_handle;
    item->fltr_info.fwd_id = lorvo_get_hw_vsi_num(hw, vsi_handle);
    lorvo_list_add_tail(&item->list_entry, vsi_list_head);
    return LORVO_SUCCESS;
}

// Copies the VSI's rules from one recipe's list to the caller's. The callers hold the recipe's
// lock around it, since it takes none. If memory runs out midway, the copies made so far stay on
// the list, so the caller must free it after a failure as well.
lorvo_status lorvo_collect_vsi_filters(lorvo_hw* hw, u16 vsi_handle, lorvo_list_entry* lkup_list_head,
                                       lorvo_list_entry* vsi_list_head) {
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    for (lorvo_list_entry* n = lkup_list_head->next; n != lkup_list_head; n = n->next) {
        lorvo_sw_rule_entry* e = EntryOf(n);
        if (!lorvo_rule_uses_vsi(e, vsi_handle)) {
            continue;
        }
        const lorvo_status status = lorvo_add_vsi_filter_copy(hw, vsi_handle, vsi_list_head, &e->fltr_info);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    return LORVO_SUCCESS;
}

lorvo_port_info* lorvo_find_port_by_dflt_vsi(lorvo_hw* hw, u16 vsi_handle) {
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle) || hw->port_info == NULL) {
        return NULL;
    }
    const u16 hw_vsi = lorvo_get_hw_vsi_num(hw, vsi_handle);
    for (u16 i = 0; i < hw->port_info_count; i++) {
        // The flag is checked along with the number because the number means something only while
        // a default is set.
        if (hw->port_info[i].dflt_vsi_set && hw->port_info[i].dflt_vsi_num == hw_vsi) {
            return &hw->port_info[i];
        }
    }
    return NULL;
}

void lorvo_remove_vsi_lkup_filters(lorvo_hw* hw, u16 vsi_handle, u32 lkup) {
    lorvo_sw_recipe* recp = Recipe(hw, lkup);
    if (!PlainRecipe(recp)) {
        return;
    }
    // Copying under the lock and removing after its release, as in lorvo_clear_vsi_promisc,
    // because the removals take the lock and change the list.
    lorvo_list_entry remove_list;
    lorvo_list_init_head(&remove_list);
    lorvo_acquire_lock(&recp->filt_rule_lock);
    const lorvo_status status = lorvo_collect_vsi_filters(hw, vsi_handle, &recp->filt_rules, &remove_list);
    lorvo_release_lock(&recp->filt_rule_lock);
    if (status == LORVO_SUCCESS) {
        switch (lkup) {
        case LORVO_SW_LKUP_ETHERTYPE:
        case LORVO_SW_LKUP_ETHERTYPE_MAC:
            (void)lorvo_remove_ethertype_filters(hw, &remove_list);
            break;
        case LORVO_SW_LKUP_MAC:
            (void)lorvo_remove_mac_filters(hw, &remove_list);
            break;
        case LORVO_SW_LKUP_MAC_VLAN:
            (void)lorvo_remove_mac_vlan_filters(hw, &remove_list);
            break;
        case LORVO_SW_LKUP_PROMISC:
        case LORVO_SW_LKUP_PROMISC_VLAN:
            (void)lorvo_remove_rule_list(hw, lkup, &remove_list);
            break;
        case LORVO_SW_LKUP_VLAN:
            (void)lorvo_remove_vlan_filters(hw, &remove_list);
            break;
        // Default rules have no entries on these recipes, so the collected list does not help
        // here. The port record is searched for the VSI instead and the rule is removed by the
        // index kept there.
        case LORVO_SW_LKUP_DFLT:
        case LORVO_SW_LKUP_DFLT_PORT: {
            lorvo_port_info* pi = lorvo_find_port_by_dflt_vsi(hw, vsi_handle);
            if (pi == NULL) {
                lorvo_debug(hw, kSwitchMask, "no port_info for vsi_handle %d\n", vsi_handle);
            } else if (lorvo_cfg_dflt_vsi_per_port(hw, vsi_handle, FALSE, pi) != LORVO_SUCCESS) {
                lorvo_debug(hw, kSwitchMask, "error clearing default VSI for port %d\n", pi->virt_port);
            }
            break;
        }
        case LORVO_SW_LKUP_LAST:
            lorvo_debug(hw, kSwitchMask, "Unsupported lookup type\n");
            break;
        default:
            break;
        }
    }
    lorvo_free_filter_list(&remove_list);
}

void lorvo_remove_vsi_fltr(lorvo_hw* hw, u16 vsi_handle) {
    lorvo_debug(hw, LORVO_DBG_TRACE, "lorvo_remove_vsi_fltr\n");
    const bool switch_device = hw->mac_type == LORVO_MAC_SWITCH;
    lorvo_remove_vsi_lkup_filters(hw, vsi_handle, LORVO_SW_LKUP_MAC);
    lorvo_remove_vsi_lkup_filters(hw, vsi_handle, LORVO_SW_LKUP_MAC_VLAN);
    lorvo_remove_vsi_lkup_filters(hw, vsi_handle, LORVO_SW_LKUP_PROMISC);
    lorvo_remove_vsi_lkup_filters(hw, vsi_handle, LORVO_SW_LKUP_VLAN);
    // One of the two default lookups runs, depending on the device type. Both end up in
    // lorvo_cfg_dflt_vsi_per_port, so a VSI's per-port default is cleared in either case.
    if (!switch_device) {
        lorvo_remove_vsi_lkup_filters(hw, vsi_handle, LORVO_SW_LKUP_DFLT);
    }
    lorvo_remove_vsi_lkup_filters(hw, vsi_handle, LORVO_SW_LKUP_ETHERTYPE);
    lorvo_remove_vsi_lkup_filters(hw, vsi_handle, LORVO_SW_LKUP_ETHERTYPE_MAC);
    lorvo_remove_vsi_lkup_filters(hw, vsi_handle, LORVO_SW_LKUP_PROMISC_VLAN);
    if (switch_device) {
        lorvo_remove_vsi_lkup_filters(hw, vsi_handle, LORVO_SW_LKUP_DFLT_PORT);
    }
}

// ---- large actions --------------------------------------------------------------------------------------

lorvo_status lorvo_add_marker_action(lorvo_hw* hw, lorvo_sw_rule_entry* m_ent, u16 sw_marker, u16 l_id) {
    if (m_ent->fltr_info.lkup_type != LORVO_SW_LKUP_MAC) {
        return LORVO_ERR_PARAM;
    }
    // The first word carries the destination, because the lookup rule no longer does; the other
    // two set the marker. The entry's filter and count must therefore be up to date before this is
    // called.
    const u32 words[kMarkerActions] = {LargeForwardWord(m_ent), kLgActMarkerFirst,
                                       kLgActMarkerSecond | static_cast<u32>(sw_marker) << kLgActIdShift};
    const lorvo_status status = SendLargeAction(hw, m_ent, l_id, words, kMarkerActions);
    // The ids are recorded only once the firmware has them. SendForward reads them to decide
    // whether a later change of destination has to go through the large action.
    if (status == LORVO_SUCCESS) {
        m_ent->lg_act_idx = l_id;
        m_ent->sw_marker_id = sw_marker;
    }
    return status;
}

lorvo_status lorvo_add_counter_action(lorvo_hw* hw, lorvo_sw_rule_entry* m_ent, u16 counter_id, u16 l_id) {
    if (m_ent->fltr_info.lkup_type != LORVO_SW_LKUP_MAC) {
        return LORVO_ERR_PARAM;
    }
    // Two words, the destination and then the counter id from bit 3 on: counter 3 gives 7 | 3 << 3
    // = 0x1F.
    const u32 words[kCounterActions] = {LargeForwardWord(m_ent),
                                        kLgActCounter | (counter_id & kLgActCounterMask) << kLgActIdShift};
    const lorvo_status status = SendLargeAction(hw, m_ent, l_id, words, kCounterActions);
    if (status == LORVO_SUCCESS) {
        m_ent->lg_act_idx = l_id;
        m_ent->counter_index = static_cast<u8>(counter_id);
    }
    return status;
}

lorvo_status lorvo_add_mac_with_marker(lorvo_hw* hw, lorvo_sw_filter* f_info, u16 sw_marker) {
    // The value LORVO_INVAL_SW_MARKER_ID cannot be used as a marker, because in an entry it means
    // that the rule has none.
    if (f_info->fltr_act != LORVO_FWD_TO_VSI || f_info->lkup_type != LORVO_SW_LKUP_MAC ||
        sw_marker == LORVO_INVAL_SW_MARKER_ID || !lorvo_is_vsi_handle_valid(hw, f_info->vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    f_info->fwd_id = lorvo_get_hw_vsi_num(hw, f_info->vsi_handle);
    lorvo_sw_filter_item item{};
    item.fltr_info = *f_info;
    lorvo_list_entry list;
    bool existed = false;
    lorvo_status status = AddOneMac(hw, &item, &list, &existed);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    lorvo_sw_rule_entry* e = lorvo_find_rule_entry(hw, LORVO_SW_LKUP_MAC, &item.fltr_info);
    if (e == NULL) {
        status = LORVO_ERR_BAD_PTR;
    } else if (e->counter_index != LORVO_INVAL_COUNTER_ID) {
        status = LORVO_ERR_PARAM;
    } else if (e->sw_marker_id == sw_marker) {
        status = LORVO_ERR_ALREADY_EXISTS;
    } else {
        // Preset to the invalid index so that a successful answer that brought no index can be
        // told from a real one.
        u16 l_id = LORVO_INVAL_LG_ACT_INDEX;
        status = lorvo_alloc_large_action(hw, &l_id, kMarkerActions);
        if (status == LORVO_SUCCESS && l_id == LORVO_INVAL_LG_ACT_INDEX) {
            status = LORVO_ERR_OUT_OF_RANGE;
        } else if (status == LORVO_SUCCESS) {
            status = lorvo_add_marker_action(hw, e, sw_marker, l_id);
            // The action was allocated but no rule points at it, so it is given back. The resource
            // type must match the size it was requested with.
            if (status != LORVO_SUCCESS) {
                (void)lorvo_free_hw_res(hw, LORVO_RES_TYPE_WIDE_TABLE_4, 1, &l_id);
            }
        }
        if (status == LORVO_SUCCESS) {
            return LORVO_SUCCESS;
        }
    }
    // The rule is taken back only if this call added it; one that was there before keeps working
    // as it did. The list is started anew with the single item for the removal.
    if (!existed) {
        lorvo_list_init_head(&list);
        lorvo_list_add_tail(&item.list_entry, &list);
        (void)lorvo_remove_mac_filters(hw, &list);
    }
    return status;
}

lorvo_status lorvo_add_mac_with_counter(lorvo_hw* hw, lorvo_sw_filter* f_info) {
    if (f_info->fltr_act != LORVO_FWD_TO_VSI || f_info->lkup_type != LORVO_SW_LKUP_MAC ||
        !lorvo_is_vsi_handle_valid(hw, f_info->vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    f_info->fwd_id = lorvo_get_hw_vsi_num(hw, f_info->vsi_handle);
    lorvo_sw_filter_item item{};
    item.fltr_info = *f_info;
    lorvo_list_entry list;
    bool existed = false;
    lorvo_status status = AddOneMac(hw, &item, &list, &existed);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    lorvo_sw_rule_entry* e = lorvo_find_rule_entry(hw, LORVO_SW_LKUP_MAC, &item.fltr_info);
    if (e == NULL) {
        status = LORVO_ERR_BAD_PTR;
    } else if (e->sw_marker_id != LORVO_INVAL_SW_MARKER_ID) {
        status = LORVO_ERR_PARAM;
    } else if (e->counter_index != LORVO_INVAL_COUNTER_ID) {
        status = LORVO_ERR_ALREADY_EXISTS;
    } else {
        // Counter, large action and rule update are obtained in that order and given back in
        // reverse. A failed update frees the action and then the counter, while a failed action
        // request frees the counter alone.
        u16 counter_id = 0;
        status = lorvo_alloc_vlan_counter(hw, &counter_id);
        if (status == LORVO_SUCCESS) {
            u16 l_id = LORVO_INVAL_LG_ACT_INDEX;
            status = lorvo_alloc_large_action(hw, &l_id, kCounterActions);
            if (status == LORVO_SUCCESS) {
                status = lorvo_add_counter_action(hw, e, counter_id, l_id);
                if (status != LORVO_SUCCESS) {
                    (void)lorvo_free_hw_res(hw, LORVO_RES_TYPE_WIDE_TABLE_2, 1, &l_id);
                }
            }
            if (status != LORVO_SUCCESS) {
                (void)lorvo_free_vlan_counter(hw, counter_id);
            }
        }
        if (status == LORVO_SUCCESS) {
            return LORVO_SUCCESS;
        }
    }
    if (!existed) {
        lorvo_list_init_head(&list);
        lorvo_list_add_tail(&item.list_entry, &list);
        (void)lorvo_remove_mac_filters(hw, &list);
    }
    return status;
}

// ---- replay and clean-up --------------------------------------------------------------------------------

lorvo_status lorvo_replay_filters_of_recipe(lorvo_hw* hw, u8 recp_id, lorvo_list_entry* list_head) {
    if (list_head == NULL || lorvo_list_empty(list_head)) {
        return LORVO_SUCCESS;
    }
    lorvo_list_entry saved;
    // The old entries are moved to a private list first, which leaves the recipe's list empty. If
    // they stayed, each re-add would find its own old entry and try to extend it instead of making
    // the rule in the firmware, and the walk would run into the entries being added.
    lorvo_list_replace_init(list_head, &saved);
    lorvo_status status = LORVO_SUCCESS;
    for (lorvo_list_entry* n = saved.next; n != &saved && status == LORVO_SUCCESS; n = n->next) {
        lorvo_sw_rule_entry* e = EntryOf(n);
        // A rule that forwards through a list comes back per VSI of the list, also when one VSI is left on
        // it (its update to that VSI was refused): the list it names is gone with the reset.
        if (e->fltr_info.fltr_act != LORVO_FWD_TO_VSI_LIST && recp_id != LORVO_SW_LKUP_VLAN) {
            // The add rewrites parts of the item, so it works on a copy and the old entry stays as
            // it was until it is freed.
            lorvo_sw_filter_item item{};
            item.fltr_info = e->fltr_info;
            status = lorvo_add_rule(hw, recp_id, &item);
            continue;
        }
        if (e->vsi_list_info == NULL) {
            continue;
        }
        // Once per VSI of the list, lowest handle first. The map is read, not used up: VLAN rules share it,
        // and each of them comes back for every VSI it holds.
        const u32* map = e->vsi_list_info->vsi_map;
        for (u16 h = lorvo_bitmap_find_first(map, LORVO_MAX_VSI); h < LORVO_MAX_VSI;
             h = lorvo_bitmap_find_next(map, LORVO_MAX_VSI, static_cast<u16>(h + 1u))) {
            // A VSI may have gone since the list was made. It is skipped, and the others on the
            // list still come back.
            if (!lorvo_is_vsi_handle_valid(hw, h)) {
                continue;
            }
            status = ReAddForVsi(hw, recp_id, &e->fltr_info, h);
            if (status != LORVO_SUCCESS) {
                break;
            }
        }
    }
    // The re-added rules have lists and records of their own; the old records go with their entries.
    lorvo_release_vsi_list_maps(hw, &saved);
    // Freed after the maps, because the release reads the map pointers out of these entries.
    lorvo_free_filter_list(&saved);
    return status;
}

lorvo_status lorvo_replay_all_filters(lorvo_hw* hw) {
    if (hw->switch_info == NULL || hw->switch_info->recp_list == NULL) {
        return LORVO_ERR_PARAM;
    }
    for (u32 i = 0; i < LORVO_MAX_NUM_RECIPES; i++) {
        lorvo_sw_recipe* recp = &hw->switch_info->recp_list[i];
        // Advanced recipes hold entries of another type, so reading their lists as plain rules
        // would misread memory. This walk leaves them alone.
        if (!PlainRecipe(recp)) {
            continue;
        }
        const lorvo_status status = lorvo_replay_filters_of_recipe(hw, static_cast<u8>(i), &recp->filt_rules);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_replay_vsi_filters_of_recipe(lorvo_hw* hw, u16 vsi_handle, u8 recp_id,
                                                lorvo_list_entry* list_head) {
    if (list_head == NULL || lorvo_list_empty(list_head)) {
        return LORVO_SUCCESS;
    }
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    const u16 hw_vsi = lorvo_get_hw_vsi_num(hw, vsi_handle);
    for (lorvo_list_entry* n = list_head->next; n != list_head; n = n->next) {
        lorvo_sw_rule_entry* e = EntryOf(n);
        lorvo_status status = LORVO_SUCCESS;
        // Three cases meet here: a plain forward to this VSI is re-added as recorded, a rule with
        // a list that holds this VSI comes back for it alone, and the rest are skipped by the test
        // in the else branch. Unlike lorvo_replay_filters_of_recipe, the saved list is kept, so
        // that the other VSIs can be replayed from it in their turn.
        if (e->fltr_info.fltr_act != LORVO_FWD_TO_VSI_LIST && recp_id != LORVO_SW_LKUP_VLAN &&
            e->fltr_info.vsi_handle == vsi_handle) {
            lorvo_sw_filter_item item{};
            item.fltr_info = e->fltr_info;
            // The VSI may have another firmware number than when the rule was saved, so a source
            // that names the VSI is refreshed. A port source stays.
            if (item.fltr_info.src_id == LORVO_SRC_ID_VSI) {
                item.fltr_info.src = hw_vsi;
            }
            status = ReAdd(hw, recp_id, &item);
        } else {
            // The saved map stays as it is: VLAN rules share it, and each of them comes back for this VSI.
            if (e->vsi_list_info == NULL || !lorvo_bitmap_test(e->vsi_list_info->vsi_map, vsi_handle)) {
                continue;
            }
            status = ReAddForVsi(hw, recp_id, &e->fltr_info, vsi_handle);
        }
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    return LORVO_SUCCESS;
}

// Brings one VSI's rules back from the replay lists of all recipes in order of recipe id. Plain
// and advanced recipes go to different functions because their entries differ in type. The first
// failure ends it, with the recipes already done left in place.
lorvo_status lorvo_replay_vsi_filters(lorvo_hw* hw, u16 vsi_handle) {
    if (hw->switch_info == NULL || hw->switch_info->recp_list == NULL) {
        return LORVO_ERR_PARAM;
    }
    for (u32 i = 0; i < LORVO_MAX_NUM_RECIPES; i++) {
        lorvo_sw_recipe* recp = &hw->switch_info->recp_list[i];
        const lorvo_status status =
            PlainRecipe(recp) ? lorvo_replay_vsi_filters_of_recipe(hw, vsi_handle, static_cast<u8>(i),
                                                                   &recp->filt_replay_rules)
                              : lorvo_replay_adv_rules_for_vsi(hw, vsi_handle, &recp->filt_replay_rules);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    return LORVO_SUCCESS;
}

// Drops one list record and, where that is still right, frees the firmware's list. A record the
// switch no longer holds is left alone, so a second release does no harm, and a list id that has
// been handed out again stays allocated.
void lorvo_release_vsi_list_map(lorvo_hw* hw, lorvo_vsi_list_map_info* map) {
    if (hw->switch_info == NULL || map == NULL) {
        return;
    }
    // Only a map the switch record still holds is freed: the record's own release may have gone first. The
    // nodes are compared before the map is read.
    lorvo_list_entry* maps = &hw->switch_info->vsi_list_map_head;
    bool held = false;
    for (lorvo_list_entry* m = maps->next; m != maps && !held; m = m->next) {
        held = m == &map->list_entry;
    }
    if (!held) {
        return;
    }
    // After a reset and replay, the firmware may have given a new list the same id as an old one.
    // If the old map has id 4 and a replayed rule's map has id 4 in the same pool, freeing it
    // would take the list from the new rule, so only the old record goes. VLAN and other lists
    // come from different pools, so equal ids across them do not clash.
    bool reused = false;
    for (lorvo_list_entry* m = maps->next; m != maps && !reused; m = m->next) {
        const auto* other = LORVO_LIST_ENTRY(m, lorvo_vsi_list_map_info, list_entry);
        reused = other != map && other->vsi_list_id == map->vsi_list_id &&
                 (other->lkup_type == LORVO_SW_LKUP_VLAN) == (map->lkup_type == LORVO_SW_LKUP_VLAN);
    }
    // Id and lookup type are copied out because the next call frees the map.
    const u16 list_id = map->vsi_list_id;
    const u32 lkup_type = map->lkup_type;
    DropVsiListMap(map);
    if (!reused) {
        const lorvo_status status = lorvo_remove_vsi_list(hw, list_id, lkup_type);
        if (status != LORVO_SUCCESS) {
            lorvo_debug(hw, kSwitchMask, "Failed to remove VSI list %d, error %d\n", list_id, status);
        }
    }
}

void lorvo_release_vsi_list_maps(lorvo_hw* hw, lorvo_list_entry* entries) {
    if (hw->switch_info == NULL || entries == NULL || entries->next == NULL) {
        return;
    }
    // The inner loop can start at n and not at the head, since the entries before it have had
    // their map pointers cleared already.
    for (lorvo_list_entry* n = entries->next; n != entries; n = n->next) {
        lorvo_vsi_list_map_info* map = EntryOf(n)->vsi_list_info;
        if (map == NULL) {
            continue;
        }
        // Every entry that shares the map lets go of it at once, so that it is freed once.
        for (lorvo_list_entry* k = n; k != entries; k = k->next) {
            if (EntryOf(k)->vsi_list_info == map) {
                EntryOf(k)->vsi_list_info = NULL;
            }
        }
        lorvo_release_vsi_list_map(hw, map);
    }
}

void lorvo_free_filter_list(lorvo_list_entry* filter_list) {
    if (filter_list == NULL || filter_list->next == NULL) {
        // A list that was never set up has a null next pointer and is treated as empty. The head
        // belongs to the caller and is not freed. VSI list maps are not released here either;
        // lorvo_release_vsi_list_maps has to run first where entries may have them.
        return;
    }
    // Entries and items both start with their list node.
    while (!lorvo_list_empty(filter_list)) {
        lorvo_list_entry* n = filter_list->next;
        // Unlinked before it is freed, so the head moves on to the next node and the loop ends
        // when the list is empty.
        lorvo_list_del(n);
        Free(n);
    }
}

// Sends the unicast Tx MAC rules again unchanged, which makes lorvo_fill_sw_rule recompute their
// loopback and LAN flags. This matters when evb_veb has changed: going from 0 to another value
// turns lan_en from 1 to 0 for these rules. Group addresses keep both flags either way, so they
// are not sent. The first refusal ends the walk.
lorvo_status lorvo_refresh_tx_mac_rules(lorvo_hw* hw) {
    lorvo_sw_recipe* recp = Recipe(hw, LORVO_SW_LKUP_MAC);
    if (!PlainRecipe(recp)) {
        return LORVO_ERR_PARAM;
    }
    lorvo_status status = LORVO_SUCCESS;
    lorvo_acquire_lock(&recp->filt_rule_lock);
    lorvo_list_entry* head = &recp->filt_rules;
    for (lorvo_list_entry* n = head->next; n != head; n = n->next) {
        lorvo_sw_filter* f = &EntryOf(n)->fltr_info;
        if (f->flag == LORVO_FLTR_TX && !IsMulticast(f->l_data.mac.mac_addr) &&
            f->fltr_act <= LORVO_FWD_TO_QGRP) {
            status = lorvo_update_pkt_fwd_rule(hw, f);
            if (status != LORVO_SUCCESS) {
                break;
            }
        }
    }
    lorvo_release_lock(&recp->filt_rule_lock);
    return status;
}

void lorvo_dump_filter_list(lorvo_hw* hw, u32 lkup_type) {
    // The record may be NULL here; the default-port case below does not need it, and the others
    // are checked before its list is read.
    lorvo_sw_recipe* recp = Recipe(hw, lkup_type);
    switch (lkup_type) {
    case LORVO_SW_LKUP_ETHERTYPE:
        lorvo_info(hw, "\tDump Ethertype hash list of lookup type %d\n", lkup_type);
        break;
    case LORVO_SW_LKUP_MAC:
        lorvo_info(hw, "\tDump MAC hash list of lookup type %d\n", lkup_type);
        break;
    case LORVO_SW_LKUP_MAC_VLAN:
        lorvo_info(hw, "\tDump MAC VLAN hash list of lookup type %d\n", lkup_type);
        break;
    case LORVO_SW_LKUP_PROMISC:
        lorvo_info(hw, "\tDump Promisc/Promisc VLAN mode hash list of lookup type %d\n", lkup_type);
        lorvo_info(hw,
                   "\tNote: Ignore VLAN incase of Promisc only lookup type & ignore MAC incase of Promisc "
                   "VLAN lookup type\n");
        break;
    case LORVO_SW_LKUP_VLAN:
        lorvo_info(hw, "\tDump VLAN hash list of lookup type %d\n", lkup_type);
        break;
    case LORVO_SW_LKUP_ETHERTYPE_MAC:
        lorvo_info(hw, "\tDump Ethertype MAC hash list of lookup type %d\n", lkup_type);
        break;
    case LORVO_SW_LKUP_DFLT_PORT:
        lorvo_info(hw, "\tDefault VSI per logical port filters (lookup type %d, filter act = %d)\n",
                   lkup_type, LORVO_FWD_TO_VSI);
        // Per-port defaults have no entries on the recipe's list, so they are printed from the
        // port records and the function returns without taking the lock.
        for (u16 i = 0; hw->port_info != NULL && i < hw->port_info_count; i++) {
            const lorvo_port_info* pi = &hw->port_info[i];
            if (pi->dflt_vsi_set) {
                lorvo_info(hw, "\tport[%2d]: dflt_vsi_num = %3d, filt_rule_id = %d\n", pi->virt_port,
                           pi->dflt_vsi_num, pi->filt_rule_id);
            }
        }
        return;
    default:
        lorvo_info(hw, "\tDump for this lookup type hasn't been implemented yet\n");
        return;
    }
    if (!PlainRecipe(recp)) {
        return;
    }
    lorvo_acquire_lock(&recp->filt_rule_lock);
    lorvo_list_entry* head = &recp->filt_rules;
    for (lorvo_list_entry* n = head->next; n != head; n = n->next) {
        const lorvo_sw_rule_entry* e = EntryOf(n);
        const lorvo_sw_filter& f = e->fltr_info;
        const lorvo_sw_lkup_data& d = f.l_data;
        switch (lkup_type) {
        case LORVO_SW_LKUP_ETHERTYPE:
            lorvo_info(
                hw,
                "\tethertype = %d, vsi_count = %d, fw_act_flag = %d, lb_en = %d, lan_en = %d, filt_act = "
                "%d, filt_rule_id = %d\n",
                d.ethertype_mac.ethertype, e->vsi_count, f.flag, f.lb_en, f.lan_en, f.fltr_act,
                f.fltr_rule_id);
            break;
        case LORVO_SW_LKUP_MAC: {
            const u8* m = d.mac.mac_addr;
            lorvo_info(hw,
                       "\tmac: %02x:%02x:%02x:%02x:%02x:%02x, vsi_count = %d, fw_act_flag = %d, lb_en = %d, "
                       "lan_en = %d, filt_act = %d, filt_rule_id = %d\n",
                       m[0], m[1], m[2], m[3], m[4], m[5], e->vsi_count, f.flag, f.lb_en, f.lan_en,
                       f.fltr_act, f.fltr_rule_id);
            break;
        }
        // Both types are read through the MAC+VLAN layout. For promiscuous entries the VLAN field
        // is not part of the match, as the note printed in the heading says.
        case LORVO_SW_LKUP_MAC_VLAN:
        case LORVO_SW_LKUP_PROMISC: {
            const u8* m = d.mac_vlan.mac_addr;
            lorvo_info(
                hw,
                "\tmac: %02x:%02x:%02x:%02x:%02x:%02x, vlan_id = %d, vsi_count = %d, fw_act_flag = %d, "
                "lb_en = %d, lan_en = %d, filt_act = %d, filt_rule_id = %d\n",
                m[0], m[1], m[2], m[3], m[4], m[5], d.mac_vlan.vlan_id, e->vsi_count, f.flag, f.lb_en,
                f.lan_en, f.fltr_act, f.fltr_rule_id);
            break;
        }
        case LORVO_SW_LKUP_VLAN:
            lorvo_info(
                hw,
                "\tvlan_id = %d, vsi_count = %d, vsi_list_id = %d, fw_act_flag = %d, filt_act = %d, lb_en "
                "= %d, lan_en = %d, filt_rule_id = %d\n",
                d.vlan.vlan_id, e->vsi_count, f.fwd_id & kActVsiMask, f.flag, f.fltr_act, f.lb_en, f.lan_en,
                f.fltr_rule_id);
            break;
        case LORVO_SW_LKUP_ETHERTYPE_MAC: {
            const u8* m = d.ethertype_mac.mac_addr;
            lorvo_info(
                hw,
                "mac: %02x:%02x:%02x:%02x:%02x:%02x, ethertype = %d, vsi_count = %d, fw_act_flag = %d, "
                "lb_en = %d, lan_en = %d, filt_act = %d, filt_rule_id = %d\n",
                m[0], m[1], m[2], m[3], m[4], m[5], d.ethertype_mac.ethertype, e->vsi_count, f.flag, f.lb_en,
                f.lan_en, f.fltr_act, f.fltr_rule_id);
            break;
        }
        default:
            break;
        }
    }
    lorvo_release_lock(&recp->filt_rule_lock);
}
