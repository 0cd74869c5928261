// Advanced switch rules: recipes built from the switch block's field vectors, chained when one recipe cannot
// hold the words, and rules whose header is a dummy packet carrying the match values.
#include "lorvo_adv_rules.h"

#include <cstring>

#include "hwaprim.h"
#include "lorvo_cmd.h"

namespace {

// MasksValid lets a mask word be zero or this value, so a lookup either takes a whole 16-bit word
// of the header or leaves it out.
constexpr u16 kFullMask = 0xFFFFu;
// Mask of the slots that do not carry a word of the rule: slot 0 of a group's recipe and the
// tunnel flag slot of a chain's root.
constexpr u16 kTemplateMask = 0x00FFu;
constexpr u8 kTunnelFlagLookup = 2;
// Answer of lorvo_find_word_index for a word that is not there. lorvo_fill_valid_words stops at
// LORVO_MAX_CHAIN_WORDS words, so a real index is always smaller. The answer travels as a u8, so
// the constant must fit in one or the comparisons with it would fail.
constexpr u16 kNoWord = LORVO_MAX_CHAIN_WORDS;
constexpr u32 kSwitchMask = 0x2000u;
// Lookup types keep their VSI lists here.
constexpr u32 kAdvLkup = LORVO_SW_LKUP_LAST;

// Protocol type -> protocol id, searched by type.
struct ProtRow {
    // LORVO_ADV_PROT_LAST in this field ends the table; the id of that row is a filler and is not
    // handed out.
    u32 type;
    u8 prot_id;
};
// Outer headers take the even ids of their pair, inner ones the odd ids, IPv6 as IPv4.
constexpr ProtRow kProtIds[] = {
    {LORVO_ADV_MAC_OUTER, 1},   {LORVO_ADV_MAC_INNER, 4},   {LORVO_ADV_IPV4_OUTER, 32},
    {LORVO_ADV_IPV4_INNER, 33}, {LORVO_ADV_IPV6_OUTER, 40}, {LORVO_ADV_IPV6_INNER, 41},
    {LORVO_ADV_TCP, 49},        {LORVO_ADV_UDP_OUTER, 53},  {LORVO_ADV_SCTP, 96},
    {LORVO_ADV_VXLAN, 52},      {LORVO_ADV_GENEVE, 52},     {LORVO_ADV_VXLAN_GPE, 52},
    {LORVO_ADV_NVGRE, 64},      {LORVO_ADV_PROT_LAST, 0},
};
// The header words a lookup of each type may select: how many (offsets 0, 2, 4 ...).
constexpr u8 kTypeWords[LORVO_ADV_PROT_LAST] = {7, 7, 10, 10, 20, 20, 2, 2, 2, 3, 3, 3, 2};

// Groups tried before any other grouping.
struct Predefined {
    // How many of the pairs count. The rest are zero and must not be read as words, since {0, 0}
    // looks like any other pair.
    u8 n;
    lorvo_fv_word pairs[LORVO_RECIPE_GROUP_WORDS];
};
// Tried in this order, and a group is taken only if all its words are wanted and still free. An
// inner IPv4 lookup with masks on words 6 and 7 gives {33, 12} and {33, 14}, which is the fourth
// group, so the two words share one recipe.
constexpr Predefined kPredefined[] = {
    {3, {{1, 0}, {1, 2}, {1, 4}}},
    {4, {{4, 0}, {4, 2}, {4, 4}, {255, 44}}},
    {2, {{33, 0}, {33, 2}}},
    {2, {{33, 12}, {33, 14}}},
};

// Dummy packets.
constexpr u8 kGrePacket[] = {
    0,    0, 0,    0,    0, 0,    0,    0,    0,    0,    0,    0,    0x08, 0x00, // Ethernet
    0x45, 0, 0,    0x3e, 0, 0x01, 0,    0,    0x40, 0x2f, 0x7a, 0x91, 0,    0,
    0,    0, 0,    0,    0, 0,                                                    // IPv4
    0x20, 0, 0x65, 0x58, 0, 0,    0x03, 0x84,                                     // GRE
    0,    0, 0,    0,    0, 0,    0,    0,    0,    0,    0,    0,    0x08, 0x00, // inner Ethernet
    0x45, 0, 0,    0x14, 0, 0x01, 0,    0,    0x40, 0x00, 0x7a, 0xea, 0,    0,
    0,    0, 0,    0,    0, 0, // inner IPv4
};
constexpr u8 kUdpTunnelPacket[] = {
    0,    0,    0, 0,    0, 0,    0,    0,    0,    0,    0,    0,    0x08, 0x00, // Ethernet
    0x45, 0,    0, 0x32, 0, 0x01, 0,    0,    0x40, 0x11, 0x52, 0xa1, 0,    0,    0, 0, 0, 0, 0, 0, // IPv4
    0,    0x35, 0, 0x17, 0, 0x10, 0x5a, 0x3a,                                                       // UDP
    0,    0,    0, 0,    0, 0,    0,    0,                                        // tunnel header
    0,    0,    0, 0,    0, 0,    0,    0,    0,    0,    0,    0,    0x08, 0x00, // inner Ethernet
};
constexpr u8 kTcpPacket[] = {
    0,    0, 0, 0,    0, 0,    0, 0, 0,    0,    0,    0,    0x08, 0x00, // Ethernet
    0x45, 0, 0, 0x28, 0, 0x01, 0, 0, 0x40, 0x06, 0xf5, 0x69, 0,    0,    0,    0, 0,    0,    0, 0, // IPv4
    0,    0, 0, 0,    0, 0,    0, 0, 0,    0,    0,    0,    0x50, 0x02, 0x20, 0, 0x09, 0x79, 0, 0, // TCP
    0,    0,
};
// The offsets below are counted by hand from these layouts: 14 + 20 + 8 + 14 + 20 = 76, 14 + 20 +
// 8 + 8 + 14 = 64 and 14 + 20 + 20 + 2 = 56. A byte added to or lost from a packet would shift the
// fields under them.
static_assert(sizeof(kGrePacket) == 76 && sizeof(kUdpTunnelPacket) == 64 && sizeof(kTcpPacket) == 56,
              "dummy packet sizes");
// Where the match values go in a dummy packet.
constexpr u32 kInnerMacAt = 42;
// The 7 words that kTypeWords grants a MAC lookup.
constexpr u32 kInnerMacBytes = 14;
// 14 bytes of Ethernet plus offset 16 in the IPv4 header.
constexpr u32 kIpDstAt = 30;
// 14 bytes of Ethernet plus offset 12 in the IPv4 header.
constexpr u32 kIpSrcAt = 26;
// The second port, 2 bytes after the first.
constexpr u32 kL4DstAt = 36;
// 14 bytes of Ethernet and 20 of IPv4 come before the ports.
constexpr u32 kL4SrcAt = 34;
// Offset 4 of the tunnel header in kUdpTunnelPacket, which starts at 14 + 20 + 8 = 42.
constexpr u32 kTunnelIdAt = 46;

// Gives the host's record of a recipe, or NULL for an id out of range. lorvo_find_recipe answers
// LORVO_MAX_NUM_RECIPES when it finds nothing, and that becomes NULL here, which
// lorvo_rem_adv_rule relies on. The record belongs to the switch info and is not the caller's to
// free.
lorvo_sw_recipe* Recipe(lorvo_hw* hw, u16 rid) {
    if (hw->switch_info == NULL || hw->switch_info->recp_list == NULL || rid >= LORVO_MAX_NUM_RECIPES) {
        return NULL;
    }
    return &hw->switch_info->recp_list[rid];
}

// Steps from the embedded node back to its entry. The node must be a real one: the list head has
// no entry around it, so loops compare with the head before they call this.
lorvo_adv_rule_entry* EntryOf(lorvo_list_entry* n) {
    return LORVO_LIST_ENTRY(n, lorvo_adv_rule_entry, list_entry);
}
lorvo_recipe_group* GroupOf(lorvo_list_entry* n) {
    return LORVO_LIST_ENTRY(n, lorvo_recipe_group, l_entry);
}

// Collects the words of all lookups, in lookup order, into one list. A lookup that adds no word
// fails the whole call, be it refused or without a single full mask. On failure ext holds the
// words gathered so far and must not be used.
lorvo_status BuildExtraction(const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt, lorvo_prot_lkup_ext* ext) {
    // Callers may pass uninitialised memory; the word count and the done bits have to start at
    // zero.
    std::memset(ext, 0, sizeof(*ext));
    for (u16 i = 0; i < lkups_cnt; i++) {
        if (lkups[i].type >= LORVO_ADV_PROT_LAST || lorvo_fill_valid_words(&lkups[i], ext) == 0) {
            return LORVO_ERR_CFG;
        }
    }
    return LORVO_SUCCESS;
}

// Refuses partial masks up front. lorvo_fill_valid_words passes over a mask that is not 0xFFFF, so
// a mask of 0xFF00 would be dropped silently and the rule would match more packets than asked for.
bool MasksValid(const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt) {
    for (u16 i = 0; i < lkups_cnt; i++) {
        for (u32 w = 0; w < LORVO_ADV_HDR_WORDS; w++) {
            if (lkups[i].masks[w] != 0 && lkups[i].masks[w] != kFullMask) {
                return false;
            }
        }
    }
    return true;
}

// Builds the action of a new rule. lorvo_add_adv_rule admits three actions, and the drop is the
// one left to the default case; an action admitted there later would turn into a drop until it
// gets a case of its own.
u32 ActionWord(lorvo_hw* hw, const lorvo_adv_rule_info* r) {
    u32 act = LORVO_SW_ACT_LOOPBACK | LORVO_SW_ACT_LAN;
    switch (r->fltr_act) {
    case LORVO_FWD_TO_VSI:
        act |= ((static_cast<u32>(lorvo_get_hw_vsi_num(hw, r->vsi_handle)) & LORVO_SW_ACT_VSI_MASK)
                << LORVO_SW_ACT_VSI_SHIFT) |
               LORVO_SW_ACT_VALID;
        break;
    case LORVO_FWD_TO_Q:
        act |= LORVO_SW_ACT_TO_QUEUE |
               ((static_cast<u32>(r->fwd_id) & LORVO_SW_ACT_QUEUE_MASK) << LORVO_SW_ACT_VSI_SHIFT);
        break;
    default:
        act |= LORVO_SW_ACT_DROP;
        break;
    }
    return act;
}

// Sends an update of a programmed rule: its forward action and nothing else of the filter.
lorvo_status UpdateForward(lorvo_hw* hw, u16 rule_id, u32 act, u16 fwd_id, u16 vsi_handle) {
    lorvo_sw_filter f = {};
    f.fltr_rule_id = rule_id;
    f.fltr_act = act;
    f.fwd_id = fwd_id;
    f.vsi_handle = vsi_handle;
    return lorvo_update_pkt_fwd_rule(hw, &f);
}

// Removes the rule of the recipe with that index from the firmware; the removal names the rule by its
// index alone.
lorvo_status RemoveRule(lorvo_hw* hw, u16 rid, u16 rule_id) {
    // Rule without a packet header behind it, hence the shorter size. What is not set below stays
    // zero.
    u8 s_rule[LORVO_SW_RULE_RX_TX_NO_HDR_SIZE] = {};
    lorvo_buf_put16(s_rule + LORVO_SW_RULE_RECIPE_AT, rid);
    lorvo_buf_put16(s_rule + LORVO_SW_RULE_INDEX_AT, rule_id);
    return lorvo_aq_sw_rules(hw, s_rule, sizeof(s_rule), 1, LORVO_AQC_OPC_REMOVE_SW_RULES, NULL);
}

// Frees the entry and its own copy of the lookups. The entry must be off its list by then, and its
// VSI list record is left alone: whoever removes the entry has to settle that first.
void FreeEntry(lorvo_adv_rule_entry* e) {
    lorvo_free(e->lkups);
    lorvo_free(e);
}

// A recipe id for a new recipe of a chain whose ids so far are `taken`. The firmware's id must name a record
// no one uses: not a plain lookup type's, not a created recipe's or one that holds rules, not one this chain
// took already; such an id is refused and not given back, since it is in use.
lorvo_status AllocUnusedRecipeId(lorvo_hw* hw, u64 taken, u16* rid) {
    u16 id = 0;
    const lorvo_status status = lorvo_alloc_recipe_id(hw, &id);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // The range check has to come before the shift below, because ids are bit numbers in a u64 and
    // a shift by 64 or more is undefined.
    const lorvo_sw_recipe* r = Recipe(hw, id);
    if (r == NULL) {
        return LORVO_ERR_OUT_OF_RANGE;
    }
    // With taken at 0x300, ids 8 and 9 belong to this chain already: 0x300 >> 9 is 1, so a second
    // 9 is refused.
    if (id < LORVO_SW_LKUP_LAST || r->recp_created || r->adv_rule || !lorvo_list_empty(&r->filt_rules) ||
        ((taken >> id) & 1u) != 0) {
        lorvo_debug(hw, kSwitchMask, "recipe id %d is in use\n", id);
        return LORVO_ERR_ALREADY_EXISTS;
    }
    *rid = id;
    return LORVO_SUCCESS;
}

// Tells whether removing a VSI concerns this rule. A rule that forwards to one VSI is judged by
// its handle, others by the map of their list; without a list, as for a freshly added drop or
// queue rule, the answer is no. The handle must lie within the map.
bool Serves(const lorvo_adv_rule_entry* e, u16 vsi_handle) {
    if (e->rule_info.fltr_act == LORVO_FWD_TO_VSI) {
        return e->rule_info.vsi_handle == vsi_handle;
    }
    return e->vsi_list_info != NULL && lorvo_bitmap_test(e->vsi_list_info->vsi_map, vsi_handle);
}

} // namespace

// ---- recipe commands
// ----------------------------------------------------------------------------------------

lorvo_status lorvo_aq_add_recipe(lorvo_hw* hw, u8* s_recipe_list, u16 num_recipes, u16 opc) {
    lorvo_debug(hw, LORVO_DBG_TRACE, "lorvo_aq_add_recipe\n");
    // One function serves both commands, so the opcode is checked here; any other would be sent
    // with the wrong parameters.
    if ((opc != LORVO_AQC_OPC_ADD_RECIPE && opc != LORVO_AQC_OPC_READ_RECIPE) || s_recipe_list == NULL ||
        num_recipes == 0) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, opc);
    // The buffer goes to the firmware when recipes are added, which the RD flag announces; a read
    // leaves the flag out.
    if (opc == LORVO_AQC_OPC_ADD_RECIPE) {
        lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0, num_recipes);
        desc.flags |= LORVO_AQ_FLAG_RD;
    } else {
        // A read takes the recipe to start from out of the first element's index byte and then
        // clears that byte, so the caller has to set it anew before each read.
        lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 2, s_recipe_list[LORVO_RECIPE_INDEX_AT]);
        s_recipe_list[LORVO_RECIPE_INDEX_AT] = 0;
    }
    desc.flags |= LORVO_AQ_FLAG_BUF;
    return lorvo_aq_send_cmd(hw, &desc, s_recipe_list,
                             static_cast<u16>(num_recipes * LORVO_RECIPE_ELEM_BYTES), NULL);
}

lorvo_status lorvo_aq_add_recipe_list(lorvo_hw* hw, u8* s_recipe_list, u16 num_recipes) {
    return lorvo_aq_add_recipe(hw, s_recipe_list, num_recipes, LORVO_AQC_OPC_ADD_RECIPE);
}

// The first element's index byte must hold the wanted recipe on entry. The elements read replace
// the contents of the buffer, which must have room for num_recipes of them.
lorvo_status lorvo_aq_get_recipe_list(lorvo_hw* hw, u8* s_recipe_list, u16 num_recipes) {
    return lorvo_aq_add_recipe(hw, s_recipe_list, num_recipes, LORVO_AQC_OPC_READ_RECIPE);
}

// Sends the complete set of recipes for the profile. To add to a profile, read its set first and
// OR the new ids in, as lorvo_add_adv_recipe does.
lorvo_status lorvo_aq_assoc_recipe_to_prof(lorvo_hw* hw, u16 profile_id, u64 recipe_set) {
    lorvo_debug(hw, LORVO_DBG_TRACE, "lorvo_aq_assoc_recipe_to_prof\n");
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_RECIPE_TO_PROFILE);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0, profile_id);
    // The set is sent as two 32-bit halves, low one first. Recipe 35 is bit 3 of the high half:
    // the low word is 0 and the high word 0x8.
    lorvo_cmd_put32(&desc, LORVO_AQ_PARAM0 + 8, static_cast<u32>(recipe_set));
    lorvo_cmd_put32(&desc, LORVO_AQ_PARAM0 + 12, static_cast<u32>(recipe_set >> 32));
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, NULL);
}

// The set comes back inside the descriptor, so no buffer is needed. On failure *recipe_set keeps
// its old value.
lorvo_status lorvo_aq_get_recipe_to_prof(lorvo_hw* hw, u16 profile_id, u64* recipe_set) {
    lorvo_debug(hw, LORVO_DBG_TRACE, "lorvo_aq_get_recipe_to_prof\n");
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_RECIPE_TO_PROFILE);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0, profile_id);
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, NULL, 0, NULL);
    if (status == LORVO_SUCCESS) {
        *recipe_set = lorvo_cmd_get32(&desc, LORVO_AQ_PARAM0 + 8) |
                      static_cast<u64>(lorvo_cmd_get32(&desc, LORVO_AQ_PARAM0 + 12)) << 32;
    }
    return status;
}

// ---- recipes
// ------------------------------------------------------------------------------------------------

u8 lorvo_prot_id_of(u32 type, u8* id) {
    // Returns 1 and the id, or 0 with *id untouched. The mapping cannot be turned round: VXLAN,
    // GENEVE and VXLAN_GPE all give 52, so equal masks on them give equal words.
    // lorvo_find_adv_rule still tells such rules apart by their lookup types.
    for (const ProtRow& r : kProtIds) {
        if (r.type == LORVO_ADV_PROT_LAST) {
            break;
        }
        if (r.type == type) {
            *id = r.prot_id;
            return 1;
        }
    }
    return 0;
}

// Appends one word for each full mask and returns how many were added; 0 means the lookup cannot
// be used. An outer IPv4 lookup with masks on words 6 and 7 appends {32, 12} and {32, 14} and
// returns 2. After a refusal part way through, the words appended before it stay in lkup_ext, so
// the caller has to give up the whole list.
u8 lorvo_fill_valid_words(const lorvo_adv_lkup_elem* rule, lorvo_prot_lkup_ext* lkup_ext) {
    u8 prot = 0;
    if (!lorvo_prot_id_of(rule->type, &prot)) {
        return 0;
    }
    u8 added = 0;
    for (u8 n = 0; n < LORVO_ADV_HDR_WORDS; n++) {
        if (rule->masks[n] != kFullMask) {
            continue;
        }
        // A word the protocol's header does not have, or one word too many for a chain, refuses the lookup.
        if (n >= kTypeWords[rule->type] || lkup_ext->word_count >= LORVO_MAX_CHAIN_WORDS) {
            return 0;
        }
        // Offsets are in bytes and masks are counted in words, hence the doubling.
        lkup_ext->fv_words[lkup_ext->word_count++] = {prot, static_cast<u8>(n * 2)};
        added++;
    }
    return added;
}

// Both the protocol id and the offset have to agree. The first hit wins; kNoWord stands for no
// hit.
u8 lorvo_find_word_index(const lorvo_prot_lkup_ext* lkup_ext, u8 prot_id, u8 off) {
    for (u8 i = 0; i < lkup_ext->word_count; i++) {
        if (lkup_ext->fv_words[i].prot_id == prot_id && lkup_ext->fv_words[i].off == off) {
            return i;
        }
    }
    return static_cast<u8>(kNoWord);
}

// Looks for a created recipe that selects the same words, in whatever order. Only words are
// compared, so a recipe that is found gets reused with the priority it was created with.
u16 lorvo_find_recipe(lorvo_hw* hw, const lorvo_prot_lkup_ext* lkup_ext) {
    for (u16 i = 0; i < LORVO_MAX_NUM_RECIPES; i++) {
        const lorvo_sw_recipe* r = Recipe(hw, i);
        if (r == NULL) {
            break;
        }
        // The counts must agree because the test below goes one way: it would also accept a recipe
        // with extra words, which matches on more than the rule asks for.
        if (!r->recp_created || r->lkup_ext.word_count != lkup_ext->word_count) {
            continue;
        }
        bool all = true;
        for (u8 w = 0; w < lkup_ext->word_count && all; w++) {
            all = lorvo_find_word_index(&r->lkup_ext, lkup_ext->fv_words[w].prot_id,
                                        lkup_ext->fv_words[w].off) != kNoWord;
        }
        if (all) {
            return i;
        }
    }
    return LORVO_MAX_NUM_RECIPES;
}

// Claims the words of a group, all or none. The first pass only looks, the second marks, so a
// failed match leaves the done bits as they were. If {33, 12} is wanted without {33, 14}, the
// group fails and {33, 12} stays free for the first-fit pass.
BOOLEAN lorvo_match_predefined_group(lorvo_prot_lkup_ext* lkup_ext, lorvo_recipe_group* grp) {
    u8 idx[LORVO_RECIPE_GROUP_WORDS] = {};
    for (u8 i = 0; i < grp->pair_count; i++) {
        idx[i] = lorvo_find_word_index(lkup_ext, grp->pairs[i].prot_id, grp->pairs[i].off);
        if (idx[i] == kNoWord || lorvo_bitmap_test(lkup_ext->done, idx[i])) {
            return FALSE;
        }
    }
    for (u8 i = 0; i < grp->pair_count; i++) {
        lorvo_bitmap_set(idx[i], lkup_ext->done);
    }
    return TRUE;
}

// Packs the words not yet claimed into groups in list order, opening a new group when the current
// one is full. It never tops up a predefined group, since it starts without a current one.
// *recp_cnt is raised, not set, so it must hold the count so far.
lorvo_status lorvo_create_first_fit_groups(lorvo_prot_lkup_ext* lkup_ext, lorvo_list_entry* groups,
                                           u8* recp_cnt) {
    lorvo_recipe_group* grp = NULL;
    for (u8 i = 0; i < lkup_ext->word_count; i++) {
        if (lorvo_bitmap_test(lkup_ext->done, i)) {
            continue;
        }
        if (grp == NULL || grp->pair_count == LORVO_RECIPE_GROUP_WORDS) {
            grp = static_cast<lorvo_recipe_group*>(lorvo_zalloc(sizeof(lorvo_recipe_group)));
            if (grp == NULL) {
                return LORVO_ERR_NO_MEMORY;
            }
            // Linked before it is filled, so the caller's list owns the group even if a later
            // allocation fails.
            lorvo_list_add_tail(&grp->l_entry, groups);
            (*recp_cnt)++;
        }
        grp->pairs[grp->pair_count++] = lkup_ext->fv_words[i];
        lorvo_bitmap_set(i, lkup_ext->done);
    }
    return LORVO_SUCCESS;
}

// Splits the wanted words into groups, one recipe each. Outer MAC words 0 to 2 plus both TCP words
// give the first predefined group and one first-fit group of two words, so group_count is 2 and a
// chain is needed. The done bits of lkup_ext are used up on the way. On failure the groups made so
// far stay on rm->groups for the caller to free.
lorvo_status lorvo_create_recipe_groups(lorvo_adv_recipe_build* rm, lorvo_prot_lkup_ext* lkup_ext) {
    rm->group_count = 0;
    for (const Predefined& p : kPredefined) {
        lorvo_recipe_group g = {};
        g.pair_count = p.n;
        // Copies the whole array, not just p.n pairs, so both arrays must have the same length.
        std::memcpy(g.pairs, p.pairs, sizeof(g.pairs));
        if (!lorvo_match_predefined_group(lkup_ext, &g)) {
            continue;
        }
        auto* grp =
            static_cast<lorvo_recipe_group*>(lorvo_memdup(NULL, &g, sizeof(g), LORVO_NONDMA_TO_NONDMA));
        if (grp == NULL) {
            return LORVO_ERR_NO_MEMORY;
        }
        // The copied list node holds nothing of use; linking the group gives it real neighbours.
        lorvo_list_add_tail(&grp->l_entry, &rm->groups);
        rm->group_count++;
    }
    return lorvo_create_first_fit_groups(lkup_ext, &rm->groups, &rm->group_count);
}

// Turns each word of each group into its index in the field vector, which is what a recipe's
// lookup slot holds. The indexes are taken from the first match on fv_list. This must run before
// lorvo_add_sw_recipe, which writes fv_idx into the recipes.
lorvo_status lorvo_map_groups_to_fv(lorvo_list_entry* fv_list, lorvo_list_entry* groups) {
    if (lorvo_list_empty(fv_list)) {
        return LORVO_ERR_PARAM;
    }
    const lorvo_fv_match* first = LORVO_LIST_ENTRY(fv_list->next, lorvo_fv_match, list);
    const u16 words = lorvo_pipe_block_sizes[LORVO_BLK_SWITCH].fv_words;
    for (lorvo_list_entry* n = groups->next; n != groups; n = n->next) {
        lorvo_recipe_group* g = GroupOf(n);
        for (u8 i = 0; i < g->pair_count; i++) {
            u16 w = 0;
            while (w < words && (first->fv_ptr[w].prot_id != g->pairs[i].prot_id ||
                                 first->fv_ptr[w].off != g->pairs[i].off)) {
                w++;
            }
            // A recipe pointing at another word would match other data.
            if (w == words) {
                return LORVO_ERR_CFG;
            }
            g->fv_idx[i] = w;
        }
    }
    return LORVO_SUCCESS;
}

// Collects the field vectors that carry the protocols of all lookups. fv_list must be an
// initialised head, and its entries are the caller's to free, also when the call fails.
lorvo_status lorvo_get_fv_list(lorvo_hw* hw, const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt,
                               lorvo_list_entry* fv_list) {
    // The count is handed on as a u8: 256 lookups would arrive as 0 and 300 as 44.
    if (lkups_cnt == 0 || lkups_cnt > 0xFF) {
        return LORVO_ERR_PARAM;
    }
    auto* ids = static_cast<u8*>(lorvo_zalloc(lkups_cnt));
    if (ids == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    lorvo_status status = LORVO_SUCCESS;
    for (u16 i = 0; i < lkups_cnt && status == LORVO_SUCCESS; i++) {
        if (!lorvo_prot_id_of(lkups[i].type, &ids[i])) {
            status = LORVO_ERR_CFG;
        }
    }
    if (status == LORVO_SUCCESS) {
        status = lorvo_find_fv_with_protos(hw, ids, static_cast<u8>(lkups_cnt), fv_list);
        // A parameter error of the search is reported as LORVO_ERR_CFG, the same answer as for a
        // lookup type without a protocol id.
        if (status == LORVO_ERR_PARAM) {
            status = LORVO_ERR_CFG;
        }
    }
    lorvo_free(ids);
    return status;
}

// Creates the recipes in the firmware: one for each group and, with more than one group, a root
// that matches on their results. Needs the groups with their fv_idx and the priority in rm, and
// leaves root_id and recipe_set there. With match_tun the root needs a slot more, so the limit is
// one recipe lower.
lorvo_status lorvo_add_sw_recipe(lorvo_hw* hw, lorvo_adv_recipe_build* rm, BOOLEAN match_tun) {
    // Two groups need 3 elements, the last one for the root; a single group is its own root and
    // needs 1.
    const u16 elems = static_cast<u16>(rm->group_count + (rm->group_count > 1 ? 1 : 0));
    if (rm->group_count == 0 || elems > LORVO_MAX_CHAIN_RECIPES ||
        (match_tun && elems > LORVO_MAX_CHAIN_RECIPES - 1)) {
        return LORVO_ERR_MAX_LIMIT;
    }
    u8* buf = static_cast<u8*>(lorvo_zalloc(static_cast<u64>(elems) * LORVO_RECIPE_ELEM_BYTES));
    if (buf == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    // From here on rm owns the buffer, so the early returns below need not free it;
    // lorvo_add_adv_recipe does.
    rm->elems = buf;
    rm->recipe_set = 0;
    u8 tmpl[LORVO_RECIPE_ELEM_BYTES] = {};
    tmpl[LORVO_RECIPE_INDEX_AT] = LORVO_RECIPE_TEMPLATE;
    (void)lorvo_aq_get_recipe_list(hw, tmpl, 1); // a template that did not come stays zero
    const bool chain = rm->group_count > 1;
    u16 i = 0;
    // i counts the groups, and after the loop it is the index of the root's element.
    for (lorvo_list_entry* n = rm->groups.next; n != &rm->groups; n = n->next, i++) {
        lorvo_recipe_group* g = GroupOf(n);
        u16 rid = 0;
        lorvo_status status = AllocUnusedRecipeId(hw, rm->recipe_set, &rid);
        if (status != LORVO_SUCCESS) {
            return status;
        }
        g->rid = static_cast<u8>(rid);
        u8* e = buf + i * LORVO_RECIPE_ELEM_BYTES;
        std::memcpy(e, tmpl, LORVO_RECIPE_ELEM_BYTES);
        e[LORVO_RECIPE_INDEX_AT] = g->rid;
        e[LORVO_RECIPE_ID_AT] = g->rid;
        // Slot 0 of a group's recipe is fixed to lookup 0 under the template mask, so the group's
        // words start at slot 1.
        e[LORVO_RECIPE_LKUP_AT] = 0;
        lorvo_buf_put16(e + LORVO_RECIPE_MASK_AT, kTemplateMask);
        // The template may bring lookups of its own; a slot left over from it would narrow the
        // match.
        for (u8 k = 1; k < LORVO_RECIPE_LKUPS; k++) {
            e[LORVO_RECIPE_LKUP_AT + k] = LORVO_RECIPE_NO_LKUP;
            lorvo_buf_put16(e + LORVO_RECIPE_MASK_AT + 2 * k, 0);
        }
        // Pair 0 found at field vector index 7 puts 7 into slot 1 with mask 0xFFFF.
        for (u8 k = 0; k < g->pair_count; k++) {
            e[LORVO_RECIPE_LKUP_AT + k + 1] = static_cast<u8>(g->fv_idx[k]);
            lorvo_buf_put16(e + LORVO_RECIPE_MASK_AT + 2 * (k + 1), kFullMask);
        }
        // Each recipe's set names itself; a chain's root names them all.
        lorvo_buf_put64(e + LORVO_RECIPE_SET_AT, 1ull << g->rid);
        // A recipe of a chain writes its result to an index of its own, counted down from
        // LORVO_RECIPE_FIRST_CHAIN_IDX, where the root looks it up. The valid bit goes into the
        // element only; chain_idx stays bare because the root uses it as a lookup index.
        if (chain) {
            g->chain_idx = static_cast<u8>(LORVO_RECIPE_FIRST_CHAIN_IDX - i);
            e[LORVO_RECIPE_RESULT_AT] = static_cast<u8>(g->chain_idx | LORVO_RECIPE_RESULT_VALID);
        } else {
            // A single recipe is the root itself and takes the priority; in a chain both the root
            // flag and the priority go to the extra recipe.
            rm->root_id = g->rid;
            e[LORVO_RECIPE_ID_AT] |= LORVO_RECIPE_ROOT;
            e[LORVO_RECIPE_PRIO_AT] = static_cast<u8>(rm->priority);
        }
        // Updated for each group, so that the next id is also checked against those this chain has
        // taken.
        rm->recipe_set |= 1ull << g->rid;
    }
    if (chain) {
        u16 rid = 0;
        const lorvo_status status = AllocUnusedRecipeId(hw, rm->recipe_set, &rid);
        if (status != LORVO_SUCCESS) {
            return status;
        }
        rm->root_id = static_cast<u8>(rid);
        rm->recipe_set |= 1ull << rid;
        u8* e = buf + i * LORVO_RECIPE_ELEM_BYTES;
        // Unlike the groups' recipes, the root does not start from the template: its slot 0 is
        // free for the first result.
        std::memset(e, 0, LORVO_RECIPE_ELEM_BYTES);
        e[LORVO_RECIPE_INDEX_AT] = rm->root_id;
        e[LORVO_RECIPE_ID_AT] = static_cast<u8>(rm->root_id | LORVO_RECIPE_ROOT);
        for (u8 k = 0; k < LORVO_RECIPE_LKUPS; k++) {
            e[LORVO_RECIPE_LKUP_AT + k] = LORVO_RECIPE_NO_LKUP;
        }
        u8 k = 0;
        // Slot k takes the result of group k, and the full mask makes the root match on the whole
        // result word.
        for (lorvo_list_entry* n = rm->groups.next; n != &rm->groups; n = n->next, k++) {
            e[LORVO_RECIPE_LKUP_AT + k] = GroupOf(n)->chain_idx;
            lorvo_buf_put16(e + LORVO_RECIPE_MASK_AT + 2 * k, kFullMask);
        }
        // k now stands at the first slot after the results: with two groups, slots 0 and 1 hold
        // results and slot 2 the tunnel flag.
        if (match_tun) {
            e[LORVO_RECIPE_LKUP_AT + k] = kTunnelFlagLookup;
            lorvo_buf_put16(e + LORVO_RECIPE_MASK_AT + 2 * k, kTemplateMask);
        }
        e[LORVO_RECIPE_PRIO_AT] = static_cast<u8>(rm->priority);
        lorvo_buf_put64(e + LORVO_RECIPE_SET_AT, rm->recipe_set);
    }
    // The whole chain goes in one command, so the root is never sent without the recipes it
    // depends on.
    const lorvo_status status = lorvo_aq_add_recipe_list(hw, buf, elems);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // The host's records are written after the firmware has accepted the recipes, so a refused
    // command marks none of them as created.
    for (lorvo_list_entry* n = rm->groups.next; n != &rm->groups; n = n->next) {
        const lorvo_recipe_group* g = GroupOf(n);
        lorvo_sw_recipe* r = Recipe(hw, g->rid);
        if (r == NULL) {
            continue;
        }
        r->recp_id = g->rid;
        r->n_ext_words = g->pair_count;
        std::memcpy(r->ext_words, g->pairs, g->pair_count * sizeof(lorvo_fv_word));
        r->chain_idx = g->chain_idx;
        r->recp_created = 1;
    }
    return LORVO_SUCCESS;
}

// Finds or creates the recipe for a set of lookups and returns its id in *rid, which is written on
// success only. The steps build on each other: words, field vectors, groups, indexes, recipes,
// profiles. Each runs only if status is still good, and all paths but the reuse of a recipe end in
// the one clean-up at the bottom.
lorvo_status lorvo_add_adv_recipe(lorvo_hw* hw, const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt,
                                  const lorvo_adv_rule_info* rinfo, u16* rid) {
    if (lkups_cnt == 0) {
        return LORVO_ERR_PARAM;
    }
    auto* rm = static_cast<lorvo_adv_recipe_build*>(lorvo_zalloc(sizeof(lorvo_adv_recipe_build)));
    if (rm == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    // Both heads must be set up before the first step that can fail, because the clean-up walks
    // both lists in any case.
    lorvo_list_init_head(&rm->fv_list);
    lorvo_list_init_head(&rm->groups);
    lorvo_status status = BuildExtraction(lkups, lkups_cnt, &rm->ext);
    if (status == LORVO_SUCCESS) {
        const u16 found = lorvo_find_recipe(hw, &rm->ext);
        if (found < LORVO_MAX_NUM_RECIPES) {
            *rid = found;
            // Both lists are still empty and no element buffer exists, so rm is all there is to
            // free.
            lorvo_free(rm);
            return LORVO_SUCCESS;
        }
        status = lorvo_get_fv_list(hw, lkups, lkups_cnt, &rm->fv_list);
    }
    // Grouping marks words as done. It works on a copy, so that rm->ext goes into the root's
    // record as it was extracted.
    lorvo_prot_lkup_ext work = rm->ext;
    if (status == LORVO_SUCCESS) {
        status = lorvo_create_recipe_groups(rm, &work);
    }
    BOOLEAN match_tun = FALSE;
    if (status == LORVO_SUCCESS) {
        // The tunnel flag takes a slot in a chain's root, so it applies only with more than one
        // group, which is known only after the grouping.
        match_tun =
            (rinfo->tunnel_type == LORVO_ADV_TNL_VXLAN || rinfo->tunnel_type == LORVO_ADV_TNL_GENEVE ||
             rinfo->tunnel_type == LORVO_ADV_TNL_VXLAN_GPE) &&
                    rm->group_count > 1
                ? TRUE
                : FALSE;
        rm->priority = rinfo->priority;
        status = lorvo_map_groups_to_fv(&rm->fv_list, &rm->groups);
    }
    if (status == LORVO_SUCCESS) {
        status = lorvo_add_sw_recipe(hw, rm, match_tun);
    }
    // Each profile that carries the words gets the new recipes besides its own. The sets of the profiles
    // before it are not carried over: their recipes' lookups point into their field vectors, which another
    // profile's need not share, so they would match other words there.
    for (lorvo_list_entry* n = rm->fv_list.next; status == LORVO_SUCCESS && n != &rm->fv_list; n = n->next) {
        const u16 prof = LORVO_LIST_ENTRY(n, lorvo_fv_match, list)->profile_id;
        // The profile's present set is read and the new ids are added: 0x3 with new recipes 0x700
        // is written back as 0x703. Writing the new ids alone would drop the recipes the profile
        // already has.
        u64 set = 0;
        status = lorvo_aq_get_recipe_to_prof(hw, prof, &set);
        if (status == LORVO_SUCCESS) {
            status = lorvo_aq_assoc_recipe_to_prof(hw, prof, set | rm->recipe_set);
        }
    }
    if (status == LORVO_SUCCESS) {
        *rid = rm->root_id;
        // The full word list is stored with the root alone; the other recipes of a chain keep just
        // the words of their group.
        lorvo_sw_recipe* root = Recipe(hw, rm->root_id);
        if (root != NULL) {
            root->lkup_ext = rm->ext;
        }
    }
    lorvo_free_filter_list(&rm->groups); // groups and matches start with their node
    lorvo_free_filter_list(&rm->fv_list);
    lorvo_free(rm->elems);
    lorvo_free(rm);
    return status;
}

// ---- rules
// --------------------------------------------------------------------------------------------------

void lorvo_find_dummy_packet(const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt, u32 tunnel_type, const u8** pkt,
                             u16* pkt_len) {
    // The tunnel type decides before the lookups do. After that an outer UDP lookup at any
    // position picks the UDP packet, and the TCP packet serves all else. The caller gets a pointer
    // to constant data, which it must copy and not free.
    if (tunnel_type == LORVO_ADV_TNL_ENCAP4 || tunnel_type == LORVO_ADV_TNL_ENCAP6) {
        *pkt = kGrePacket;
        *pkt_len = sizeof(kGrePacket);
        return;
    }
    for (u16 i = 0; i < lkups_cnt; i++) {
        if (lkups[i].type == LORVO_ADV_UDP_OUTER) {
            *pkt = kUdpTunnelPacket;
            *pkt_len = sizeof(kUdpTunnelPacket);
            return;
        }
    }
    *pkt = kTcpPacket;
    *pkt_len = sizeof(kTcpPacket);
}

// Copies the dummy packet behind the rule's fixed part and writes match values over it at fixed
// offsets. s_rule must have pkt_len bytes of room from LORVO_SW_RULE_HDR_AT on. Where two lookups
// write the same bytes, the later one wins.
void lorvo_fill_adv_dummy_packet(const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt, u8* s_rule,
                                 const u8* dummy_pkt, u16 pkt_len) {
    u8* pkt = s_rule + LORVO_SW_RULE_HDR_AT;
    std::memcpy(pkt, dummy_pkt, pkt_len);
    for (u16 i = 0; i < lkups_cnt; i++) {
        const u8* h = lkups[i].header;
        switch (lkups[i].type) {
        case LORVO_ADV_MAC_INNER:
            std::memcpy(pkt + kInnerMacAt, h, kInnerMacBytes);
            break;
        case LORVO_ADV_IPV4_OUTER:
            // A zero address counts as not given and leaves the dummy's bytes in place.
            if (lorvo_buf_get32(h + 16) != 0) {
                std::memcpy(pkt + kIpDstAt, h + 16, 4);
            }
            // Source and destination lie side by side, so 8 bytes from the source cover both:
            // packet bytes 26 to 33. With only a destination given, the copy above writes 30 to
            // 33.
            if (lorvo_buf_get32(h + 12) != 0) {
                std::memcpy(pkt + kIpSrcAt, h + 12, 8);
            }
            break;
        case LORVO_ADV_TCP:
        case LORVO_ADV_UDP_OUTER:
        case LORVO_ADV_SCTP:
            if (lorvo_buf_get16(h + 2) != 0) {
                std::memcpy(pkt + kL4DstAt, h + 2, 4);
            }
            // As with the addresses, copying from the source port takes the destination port
            // along.
            if (lorvo_buf_get16(h) != 0) {
                std::memcpy(pkt + kL4SrcAt, h, 6);
            }
            break;
        case LORVO_ADV_VXLAN:
        case LORVO_ADV_GENEVE:
        case LORVO_ADV_VXLAN_GPE:
            // The third word of the tunnel header, the last one kTypeWords allows for these types.
            std::memcpy(pkt + kTunnelIdAt, h + 4, 2);
            break;
        default:
            break;
        }
    }
}

// Finds the entry of an equal rule in the recipe's list. The lookups are compared byte by byte, so
// their order counts, and so do header bytes that no mask selects: callers must fill those the
// same way each time. The action is not compared; that is how a rule for a second VSI finds the
// first one's entry. The entry stays the property of the list.
lorvo_adv_rule_entry* lorvo_find_adv_rule(lorvo_hw* hw, const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt,
                                          u16 recp_id, const lorvo_adv_rule_info* rinfo) {
    lorvo_sw_recipe* r = Recipe(hw, recp_id);
    if (r == NULL || !r->adv_rule) {
        return NULL;
    }
    for (lorvo_list_entry* n = r->filt_rules.next; n != &r->filt_rules; n = n->next) {
        lorvo_adv_rule_entry* e = EntryOf(n);
        if (e->lkups_cnt == lkups_cnt && std::memcmp(e->lkups, lkups, lkups_cnt * sizeof(*lkups)) == 0 &&
            e->rule_info.flag == rinfo->flag && e->rule_info.tunnel_type == rinfo->tunnel_type) {
            return e;
        }
    }
    return NULL;
}

// Lets an existing rule serve one more VSI. The first extra VSI turns a plain forward into a
// forward to a new VSI list, later ones join that list. cur is the entry's own rule_info, so what
// is written to it changes the entry. While the list exists, vsi_count equals the number of bits
// set in its map.
lorvo_status lorvo_adv_add_to_vsi_list(lorvo_hw* hw, lorvo_adv_rule_entry* m_entry, lorvo_adv_rule_info* cur,
                                       const lorvo_adv_rule_info* new_fltr) {
    const bool cur_q = cur->fltr_act == LORVO_FWD_TO_Q || cur->fltr_act == LORVO_FWD_TO_QGRP;
    const bool new_q = new_fltr->fltr_act == LORVO_FWD_TO_Q || new_fltr->fltr_act == LORVO_FWD_TO_QGRP;
    const bool cur_vsi = cur->fltr_act == LORVO_FWD_TO_VSI || cur->fltr_act == LORVO_FWD_TO_VSI_LIST;
    if (cur_q) {
        return LORVO_ERR_NOT_IMPL;
    }
    if (cur->fltr_act == LORVO_DROP_PACKET && new_fltr->fltr_act == LORVO_DROP_PACKET) {
        return LORVO_ERR_ALREADY_EXISTS;
    }
    if (new_q && cur_vsi) {
        return LORVO_ERR_NOT_IMPL;
    }
    lorvo_status status = LORVO_SUCCESS;
    // Both tests are needed: a list can be down to one VSI when lorvo_adv_remove_from_vsi_list
    // could not point the rule back at that VSI. The VSI then has to join this list, not a new
    // one.
    if (m_entry->vsi_count > 1 || m_entry->vsi_list_info != NULL) {
        lorvo_vsi_list_map_info* map = m_entry->vsi_list_info;
        if (map == NULL) {
            return LORVO_ERR_CFG;
        }
        // Already served: success, but without counting the VSI twice.
        if (lorvo_bitmap_test(map->vsi_map, new_fltr->vsi_handle)) {
            return LORVO_SUCCESS;
        }
        u16 h = new_fltr->vsi_handle;
        status = lorvo_update_vsi_list_rule(hw, &h, 1, map->vsi_list_id, FALSE, LORVO_AQC_OPC_UPDATE_SW_RULES,
                                            kAdvLkup);
        if (status != LORVO_SUCCESS) {
            return status;
        }
        lorvo_bitmap_set(h, map->vsi_map);
    } else {
        // For a VSI forward fwd_id is the hardware VSI number, set by lorvo_add_adv_rule, so equal
        // values mean the same VSI is added again. With 3 in the rule and 5 in the new one, a list
        // of both is made and fwd_id becomes the list's id.
        if (cur->fwd_id == new_fltr->fwd_id) {
            return LORVO_ERR_ALREADY_EXISTS;
        }
        const u16 handles[2] = {cur->vsi_handle, new_fltr->vsi_handle};
        u16 list_id = 0;
        status = lorvo_create_vsi_list(hw, handles, 2, &list_id, kAdvLkup);
        if (status != LORVO_SUCCESS) {
            return status;
        }
        // The list's record exists before the rule forwards to it, and a refused update gives the list back:
        // either way the rule and the entry agree.
        lorvo_vsi_list_map_info* map = lorvo_add_vsi_list_map(hw, handles, 2, list_id);
        status = map == NULL ? LORVO_ERR_NO_MEMORY
                             : UpdateForward(hw, cur->fltr_rule_id, LORVO_FWD_TO_VSI_LIST, list_id, 0);
        // Undoes both halves, the host's record if there is one and the firmware's list; the entry
        // has not been changed yet.
        if (status != LORVO_SUCCESS) {
            if (map != NULL) {
                lorvo_list_del(&map->list_entry);
                lorvo_free(map);
            }
            (void)lorvo_remove_vsi_list(hw, list_id, kAdvLkup);
            return status;
        }
        map->lkup_type = kAdvLkup;
        cur->fltr_act = LORVO_FWD_TO_VSI_LIST;
        cur->fwd_id = list_id;
        m_entry->vsi_list_info = map;
    }
    m_entry->vsi_count++;
    return LORVO_SUCCESS;
}

// Takes one VSI off a rule's list and, when a single one is left, turns the rule back into a plain
// forward and frees the list. With VSIs 3 and 5 on the list, removing 3 makes the rule forward to
// 5. A refusal at the first firmware call leaves the host's state untouched.
lorvo_status lorvo_adv_remove_from_vsi_list(lorvo_hw* hw, u16 vsi_handle, lorvo_adv_rule_entry* fm_list) {
    lorvo_vsi_list_map_info* map = fm_list->vsi_list_info;
    if (fm_list->rule_info.fltr_act != LORVO_FWD_TO_VSI_LIST || fm_list->vsi_count == 0 || map == NULL) {
        return LORVO_ERR_PARAM;
    }
    if (vsi_handle >= LORVO_MAX_VSI || !lorvo_bitmap_test(map->vsi_map, vsi_handle)) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    // Kept apart because the id is still needed after the record holding it is freed.
    const u16 list_id = map->vsi_list_id;
    lorvo_status status = lorvo_update_vsi_list_rule(hw, &vsi_handle, 1, list_id, TRUE,
                                                     LORVO_AQC_OPC_UPDATE_SW_RULES, kAdvLkup);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    fm_list->vsi_count--;
    lorvo_bitmap_clear(vsi_handle, map->vsi_map);
    if (fm_list->vsi_count > 1) {
        return LORVO_SUCCESS;
    }
    if (fm_list->vsi_count == 1) {
        // The removed VSI's bit is cleared by now, so the first bit set is the one that remains.
        u16 rem = lorvo_bitmap_find_first(map->vsi_map, LORVO_MAX_VSI);
        if (!lorvo_is_vsi_handle_valid(hw, rem)) {
            return LORVO_ERR_OUT_OF_RANGE;
        }
        // The rule is pointed at the remaining VSI while the list still holds it: a refused update leaves
        // the rule forwarding through the list to that VSI, as the entry still says.
        const u16 hw_vsi = lorvo_get_hw_vsi_num(hw, rem);
        status = UpdateForward(hw, fm_list->rule_info.fltr_rule_id, LORVO_FWD_TO_VSI, hw_vsi, rem);
        if (status != LORVO_SUCCESS) {
            lorvo_debug(hw, kSwitchMask,
                        "Failed to update pkt fwd rule to FWD_TO_VSI on HW VSI %d, error %d\n", hw_vsi,
                        status);
            return status;
        }
        // The entry must look like one added as a plain forward: lorvo_adv_add_to_vsi_list
        // compares fwd_id to spot duplicates, and Serves reads the handle.
        lorvo_adv_rule_info* ri = &fm_list->rule_info;
        ri->fltr_act = LORVO_FWD_TO_VSI;
        ri->fwd_id = hw_vsi;
        ri->vsi_handle = rem;
        // No rule uses the list now; freeing its id drops what it holds should this update be refused.
        (void)lorvo_update_vsi_list_rule(hw, &rem, 1, list_id, TRUE, LORVO_AQC_OPC_UPDATE_SW_RULES, kAdvLkup);
    }
    // The list serves the entry no longer: its record goes whatever the firmware answers to the free.
    lorvo_list_del(&map->list_entry);
    lorvo_free(map);
    fm_list->vsi_list_info = NULL;
    status = lorvo_remove_vsi_list(hw, list_id, kAdvLkup);
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, kSwitchMask, "Failed to remove VSI list %d, error %d\n", list_id, status);
    }
    return status;
}

// Adds a rule, or adds the VSI to an equal rule that exists already. rinfo is written to as well:
// fwd_id for a VSI forward, src for a transmit rule, and fltr_rule_id once a new rule is in place.
// The lookups are copied, so the caller keeps its array.
lorvo_status lorvo_add_adv_rule(lorvo_hw* hw, const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt,
                                lorvo_adv_rule_info* rinfo, lorvo_rule_query_data* added_entry) {
    if (lkups_cnt == 0 || lkups == NULL || rinfo == NULL || !MasksValid(lkups, lkups_cnt)) {
        return LORVO_ERR_PARAM;
    }
    if (rinfo->fltr_act != LORVO_FWD_TO_VSI && rinfo->fltr_act != LORVO_FWD_TO_Q &&
        rinfo->fltr_act != LORVO_DROP_PACKET) {
        return LORVO_ERR_CFG;
    }
    // Needed for each action, also for a drop: the handle supplies the source of a transmit rule
    // and is kept in the entry.
    if (!lorvo_is_vsi_handle_valid(hw, rinfo->vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    const u16 hw_vsi = lorvo_get_hw_vsi_num(hw, rinfo->vsi_handle);
    if (rinfo->fltr_act == LORVO_FWD_TO_VSI) {
        rinfo->fwd_id = hw_vsi;
    }
    // A transmit rule has the VSI itself as its source; otherwise the caller's src is used as it
    // stands.
    if (rinfo->flag == LORVO_FLTR_TX) {
        rinfo->src = hw_vsi;
    }
    u16 rid = 0;
    lorvo_status status = lorvo_add_adv_recipe(hw, lkups, lkups_cnt, rinfo, &rid);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    lorvo_sw_recipe* recp = Recipe(hw, rid);
    if (recp == NULL) {
        return LORVO_ERR_PARAM;
    }
    // Rules hang on their recipe's list, so the recipe has to be known before an equal rule can be
    // looked for.
    lorvo_adv_rule_entry* m = lorvo_find_adv_rule(hw, lkups, lkups_cnt, rid, rinfo);
    if (m != NULL) {
        status = lorvo_adv_add_to_vsi_list(hw, m, &m->rule_info, rinfo);
        if (added_entry != NULL) {
            *added_entry = {rid, m->rule_info.fltr_rule_id, rinfo->vsi_handle};
        }
        return status;
    }
    const u8* pkt = NULL;
    u16 pkt_len = 0;
    lorvo_find_dummy_packet(lkups, lkups_cnt, rinfo->tunnel_type, &pkt, &pkt_len);
    const u16 size = static_cast<u16>(LORVO_SW_RULE_RX_TX_NO_HDR_SIZE + pkt_len);
    auto* s_rule = static_cast<u8*>(lorvo_zalloc(size));
    if (s_rule == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    lorvo_buf_put16(s_rule, rinfo->rx ? LORVO_SW_RULE_LOOKUP_RX : LORVO_SW_RULE_LOOKUP_TX);
    lorvo_buf_put16(s_rule + LORVO_SW_RULE_RECIPE_AT, rid);
    lorvo_buf_put16(s_rule + LORVO_SW_RULE_SOURCE_AT, rinfo->src);
    lorvo_buf_put32(s_rule + LORVO_SW_RULE_ACTION_AT, ActionWord(hw, rinfo));
    lorvo_buf_put16(s_rule + LORVO_SW_RULE_HDR_LEN_AT, pkt_len);
    lorvo_fill_adv_dummy_packet(lkups, lkups_cnt, s_rule, pkt, pkt_len);
    status = lorvo_aq_sw_rules(hw, s_rule, size, 1, LORVO_AQC_OPC_ADD_SW_RULES, NULL);
    // Remembered separately, since status may still turn bad while the rule is already in the
    // firmware and has to be taken out again.
    const bool added = status == LORVO_SUCCESS;
    lorvo_adv_rule_entry* e = NULL;
    if (status == LORVO_SUCCESS) {
        e = static_cast<lorvo_adv_rule_entry*>(lorvo_zalloc(sizeof(lorvo_adv_rule_entry)));
        if (e != NULL) {
            e->lkups = static_cast<lorvo_adv_lkup_elem*>(
                lorvo_memdup(hw, lkups, lkups_cnt * sizeof(*lkups), LORVO_NONDMA_TO_NONDMA));
        }
        if (e == NULL || e->lkups == NULL) {
            status = LORVO_ERR_NO_MEMORY;
        }
    }
    if (status == LORVO_SUCCESS) {
        e->lkups_cnt = lkups_cnt;
        e->rule_info = *rinfo;
        // The buffer was zeroed and no index was put in: the firmware's answer to the command left
        // it there.
        e->rule_info.fltr_rule_id = lorvo_buf_get16(s_rule + LORVO_SW_RULE_INDEX_AT);
        e->vsi_count = 1;
        recp->adv_rule = 1;
        if (rinfo->fltr_act == LORVO_FWD_TO_VSI) {
            status =
                UpdateForward(hw, e->rule_info.fltr_rule_id, LORVO_FWD_TO_VSI, hw_vsi, rinfo->vsi_handle);
        }
    }
    if (status == LORVO_SUCCESS) {
        // Linked as the last step, so the list never shows an entry whose rule is not fully set
        // up.
        lorvo_list_add_tail(&e->list_entry, &recp->filt_rules);
        rinfo->fltr_rule_id = e->rule_info.fltr_rule_id;
        if (added_entry != NULL) {
            *added_entry = {rid, e->rule_info.fltr_rule_id, rinfo->vsi_handle};
        }
    } else {
        // A rule the host keeps no entry for could never be found or removed: it goes again.
        if (added) {
            (void)RemoveRule(hw, rid, lorvo_buf_get16(s_rule + LORVO_SW_RULE_INDEX_AT));
        }
        if (e != NULL) {
            FreeEntry(e);
        }
    }
    lorvo_free(s_rule);
    return status;
}

// Removes a rule for one VSI. If other VSIs share the rule, only this one leaves the list;
// otherwise rule, list and entry all go. A rule that is not there counts as removed, but lookups
// that lead to no recipe are an error. The words are extracted as they were for the add, which is
// what leads back to the recipe.
lorvo_status lorvo_rem_adv_rule(lorvo_hw* hw, const lorvo_adv_lkup_elem* lkups, u16 lkups_cnt,
                                const lorvo_adv_rule_info* rinfo) {
    lorvo_prot_lkup_ext ext;
    if (lkups_cnt == 0 || BuildExtraction(lkups, lkups_cnt, &ext) != LORVO_SUCCESS) {
        return LORVO_ERR_CFG;
    }
    const u16 rid = lorvo_find_recipe(hw, &ext);
    lorvo_sw_recipe* recp = Recipe(hw, rid);
    if (recp == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_adv_rule_entry* e = lorvo_find_adv_rule(hw, lkups, lkups_cnt, rid, rinfo);
    if (e == NULL) {
        return LORVO_SUCCESS;
    }
    lorvo_status status = LORVO_SUCCESS;
    // Says whether the rule itself is removed; it turns false when the rule lives on for other
    // VSIs or the request is refused.
    bool goes = true;
    // Set when the list has to be freed along with the rule, after the rule is out of the
    // firmware.
    lorvo_vsi_list_map_info* own_list = NULL;
    lorvo_acquire_lock(&recp->filt_rule_lock);
    if (e->rule_info.fltr_act == LORVO_FWD_TO_VSI_LIST) {
        // Fewer than two also covers a list that kept its last VSI because the switch back to a
        // plain forward was refused.
        if (e->vsi_count < 2) {
            // The VSI is the last the rule serves: the rule goes before its list, so that a refused removal
            // leaves rule, list and entry as they were, and the list is not freed under a rule that uses it.
            lorvo_vsi_list_map_info* map = e->vsi_list_info;
            if (map == NULL || e->vsi_count == 0) {
                status = LORVO_ERR_PARAM;
            } else if (rinfo->vsi_handle >= LORVO_MAX_VSI ||
                       !lorvo_bitmap_test(map->vsi_map, rinfo->vsi_handle)) {
                status = LORVO_ERR_DOES_NOT_EXIST;
            } else {
                own_list = map;
            }
            goes = status == LORVO_SUCCESS;
        } else {
            if (e->vsi_list_info != NULL && e->vsi_list_info->ref_cnt > 0) {
                e->vsi_list_info->ref_cnt--;
            }
            status = lorvo_adv_remove_from_vsi_list(hw, rinfo->vsi_handle, e);
            // The rule goes on serving the VSIs that remain, even if it has just become a plain
            // forward again.
            goes = false;
        }
    }
    lorvo_release_lock(&recp->filt_rule_lock);
    if (status != LORVO_SUCCESS || !goes) {
        return status;
    }
    // Saved because the entry is freed inside the loop below, which still compares against the id.
    const u16 rule_id = e->rule_info.fltr_rule_id;
    status = RemoveRule(hw, rid, rule_id);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    if (own_list != NULL) {
        const u16 list_id = own_list->vsi_list_id;
        lorvo_list_del(&own_list->list_entry);
        lorvo_free(own_list);
        e->vsi_list_info = NULL;
        status = lorvo_remove_vsi_list(hw, list_id, kAdvLkup);
        if (status != LORVO_SUCCESS) {
            lorvo_debug(hw, kSwitchMask, "Failed to remove VSI list %d, error %d\n", list_id, status);
        }
    }
    lorvo_acquire_lock(&recp->filt_rule_lock);
    // next is read before the node is freed. The lookups passed in may be the entry's own, as
    // lorvo_rem_adv_rule_by_id hands them over, so nothing after this loop may touch them.
    for (lorvo_list_entry *n = recp->filt_rules.next, *next = n->next; n != &recp->filt_rules;
         n = next, next = n->next) {
        if (EntryOf(n)->rule_info.fltr_rule_id == rule_id) {
            lorvo_list_del(n);
            FreeEntry(EntryOf(n));
        }
    }
    lorvo_release_lock(&recp->filt_rule_lock);
    // An error here can come from freeing the VSI list: the rule and its entry are gone all the
    // same.
    return status;
}

// Removes a rule by the ids lorvo_add_adv_rule reported in added_entry. The search only finds the
// entry; the removal runs through lorvo_rem_adv_rule with the entry's own lookups.
lorvo_status lorvo_rem_adv_rule_by_id(lorvo_hw* hw, const lorvo_rule_query_data* remove_entry) {
    lorvo_sw_recipe* recp = remove_entry == NULL ? NULL : Recipe(hw, remove_entry->rid);
    if (recp == NULL || !recp->recp_created || !recp->adv_rule) {
        return LORVO_ERR_PARAM;
    }
    for (lorvo_list_entry* n = recp->filt_rules.next; n != &recp->filt_rules; n = n->next) {
        lorvo_adv_rule_entry* e = EntryOf(n);
        if (e->rule_info.fltr_rule_id == remove_entry->rule_id) {
            // A copy, so that naming the VSI to remove does not change the entry. The loop must
            // end with this call, since the entry may be freed by it.
            lorvo_adv_rule_info ri = e->rule_info;
            ri.vsi_handle = remove_entry->vsi_handle;
            return lorvo_rem_adv_rule(hw, e->lkups, e->lkups_cnt, &ri);
        }
    }
    return LORVO_ERR_PARAM;
}

// Goes through the rules of all recipes in use and takes the VSI out of those that serve it; a
// rule shared through a list stays for its other VSIs. The first failure ends the walk, with the
// removals before it in effect.
lorvo_status lorvo_rem_adv_rules_for_vsi(lorvo_hw* hw, u16 vsi_handle) {
    for (u16 i = 0; i < LORVO_MAX_NUM_RECIPES; i++) {
        lorvo_sw_recipe* recp = Recipe(hw, i);
        if (recp == NULL) {
            return LORVO_ERR_PARAM;
        }
        if (!recp->recp_created || !recp->adv_rule) {
            continue;
        }
        // next is fetched ahead because the removal can free the current entry.
        for (lorvo_list_entry *n = recp->filt_rules.next, *next = n->next; n != &recp->filt_rules;
             n = next, next = n->next) {
            lorvo_adv_rule_entry* e = EntryOf(n);
            if (!Serves(e, vsi_handle)) {
                continue;
            }
            lorvo_adv_rule_info ri = e->rule_info;
            ri.vsi_handle = vsi_handle;
            const lorvo_status status = lorvo_rem_adv_rule(hw, e->lkups, e->lkups_cnt, &ri);
            if (status != LORVO_SUCCESS) {
                return status;
            }
        }
    }
    return LORVO_SUCCESS;
}

// Adds the rules of a saved list again for one VSI. The saved entries are only read:
// lorvo_add_adv_rule makes new entries with their own copies of the lookups. It stops at the first
// rule that fails, leaving those already added in place.
lorvo_status lorvo_replay_adv_rules_for_vsi(lorvo_hw* hw, u16 vsi_handle, lorvo_list_entry* list_head) {
    // A head whose next is NULL was never initialised and holds no rules.
    if (list_head == NULL || list_head->next == NULL) {
        return LORVO_SUCCESS;
    }
    for (lorvo_list_entry* n = list_head->next; n != list_head; n = n->next) {
        lorvo_adv_rule_entry* e = EntryOf(n);
        // lorvo_add_adv_rule writes to the rule info it is given, so it gets a copy.
        lorvo_adv_rule_info ri = e->rule_info;
        if (ri.fltr_act == LORVO_FWD_TO_VSI_LIST) {
            // A rule shared through a list comes back once for each VSI of it, as a forward to that VSI; the
            // second one makes it a list rule again.
            if (e->vsi_list_info == NULL || vsi_handle >= LORVO_MAX_VSI ||
                !lorvo_bitmap_test(e->vsi_list_info->vsi_map, vsi_handle)) {
                continue;
            }
            // fwd_id still holds the id of the old list here. Since the action is now a VSI
            // forward, lorvo_add_adv_rule replaces it with the hardware VSI number.
            ri.fltr_act = LORVO_FWD_TO_VSI;
            ri.vsi_handle = vsi_handle;
        } else if (ri.vsi_handle != vsi_handle) {
            continue;
        }
        const lorvo_status status = lorvo_add_adv_rule(hw, e->lkups, e->lkups_cnt, &ri, NULL);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    return LORVO_SUCCESS;
}

// Lets go of the VSI list records of a list of rules and keeps the entries. Run it before
// lorvo_free_adv_rule_list, which frees the entries without looking at their records.
void lorvo_release_adv_vsi_list_maps(lorvo_hw* hw, lorvo_list_entry* rule_head) {
    if (rule_head == NULL || rule_head->next == NULL) {
        return;
    }
    for (lorvo_list_entry* n = rule_head->next; n != rule_head; n = n->next) {
        lorvo_adv_rule_entry* e = EntryOf(n);
        lorvo_vsi_list_map_info* map = e->vsi_list_info;
        // Cleared before the release, so that no entry points at a record that may be gone.
        e->vsi_list_info = NULL;
        lorvo_release_vsi_list_map(hw, map);
    }
}

// Frees the host's entries and sends nothing to the firmware. The head itself stays valid, as an
// empty list.
void lorvo_free_adv_rule_list(lorvo_list_entry* rule_head) {
    if (rule_head == NULL || rule_head->next == NULL) {
        return;
    }
    while (!lorvo_list_empty(rule_head)) {
        lorvo_adv_rule_entry* e = EntryOf(rule_head->next);
        lorvo_list_del(&e->list_entry);
        FreeEntry(e);
    }
}
