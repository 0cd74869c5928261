// Rate limits, weights and priorities of the 100-gigabit transmit scheduler's nodes, the rate-limit profiles
// behind the limits, and their replay after a reset.
#include "lorvo_sched_bw.h"

#include "hwaprim.h"
#include "lorvo_switch.h"

namespace {

// Profile arithmetic: the scheduler's clock and the fixed-point scale of the multiplier and wake-up code.
constexpr u64 kSchedClockHz = 446000000ull;
// Rates are worked out in integers with four decimal digits: a quotient is computed times 10000
// first, and kRateRound is half a unit of it, so adding it before the final division rounds to the
// nearest whole number. 1434978 stands for 143.4978 and becomes 143.
constexpr u64 kRateScale = 10000ull;
constexpr u64 kRateRound = 5000ull;
constexpr u64 kEncodeUnits = 32ull;
constexpr u32 kMaxEncode = 64u;
// The search in lorvo_rl_profile_from_rate needs a multiplier strictly above this, so 128 itself
// moves on to the next exponent. With at least 129, rounding the multiplier by half a unit changes
// it by less than 0.4 percent.
constexpr u64 kMinMultiplier = 128ull;
// The largest whole part that fits the mixed form of the wake-up code: 63 shifted left by 9 is
// 0x7E00, which leaves bit 15 clear. That bit marks the integer-only form, so the limit, the shift
// and the flag have to change together.
constexpr u64 kWakeupIntLimit = 63ull;
constexpr u16 kWakeupIntOnly = 0x8000u;
constexpr u32 kWakeupIntShift = 9u;
constexpr u64 kWakeupFracUnits = 512ull;
constexpr u16 kWakeupFracMask = 0x1FFu;
constexpr u32 kBitsPerByte = 8u;
constexpr u32 kKbps = 1000u;
constexpr u8 kPriorityMask = 0x7u;
// One bit for each LORVO_BW_TYPE_ value below the count. Replay masks the remembered bitmap with
// it, so stray higher bits neither make a record look used nor reach the item loop.
constexpr u32 kSettingsItems = (1u << LORVO_BW_TYPE_CNT) - 1u;
constexpr u32 kTcSetMask = (1u << LORVO_MAX_TRAFFIC_CLASS) - 1u;

// lorvo_sched_get_rl_profile asks this before it calls ProfileType, whose subtraction gives a
// meaningless type for any other kind.
bool IsKind(u8 kind) {
    return kind == LORVO_MIN_BW || kind == LORVO_MAX_BW || kind == LORVO_SHARED_BW;
}

// Profile types are numbered from 0 in the order of the kinds, starting at the minimum kind. The
// result is stored in a profile's flags and compared there as a whole, so the kind values and the
// type values must stay in step.
u8 ProfileType(u8 kind) {
    return static_cast<u8>(kind - LORVO_MIN_BW);
}

// The id a node names when a kind has no limit.
u16 DefaultProfileId(u8 kind) {
    // The shared kind has a marker of its own, because an id equal to the CIR and EIR default can
    // belong to a real shared profile.
    return kind == LORVO_SHARED_BW ? LORVO_SCHED_NO_SHARED_RL_PROF_ID : LORVO_SCHED_DFLT_RL_PROF_ID;
}

void BitTo(u32* bits, u32 bit, bool on) {
    *bits = on ? *bits | 1u << bit : *bits & ~(1u << bit);
}

// ---- remembered settings --------------------------------------------------------------------------------

lorvo_status SaveLimit(lorvo_bw_settings* s, u8 kind, u32 rate) {
    // Turns the "no limit" rate into a cleared bit and a stored 0, so replay skips the item
    // instead of programming a rate of 0. Any other rate is kept as given, with its bit set.
    const bool set = rate != LORVO_SCHED_DFLT_BW;
    const u32 value = set ? rate : 0u;
    switch (kind) {
    case LORVO_MIN_BW:
        BitTo(&s->bw_t_bitmap, LORVO_BW_TYPE_CIR, set);
        s->cir_bw = value;
        return LORVO_SUCCESS;
    case LORVO_MAX_BW:
        // An excess-rate limit and a shared limit cannot stand together on a node, so setting one
        // forgets the other. Without this, replay would apply both and the later one would undo
        // the earlier. Clearing the excess-rate limit leaves a remembered shared limit alone.
        if (set) {
            BitTo(&s->bw_t_bitmap, LORVO_BW_TYPE_SHARED, false);
            s->shared_bw = 0;
        }
        BitTo(&s->bw_t_bitmap, LORVO_BW_TYPE_EIR, set);
        s->eir_bw = value;
        return LORVO_SUCCESS;
    case LORVO_SHARED_BW:
        // The mirror of the case above: a new shared limit drops the remembered excess-rate limit,
        // while removing the shared limit leaves the excess-rate record as it was.
        if (set) {
            BitTo(&s->bw_t_bitmap, LORVO_BW_TYPE_EIR, false);
            s->eir_bw = 0;
        }
        BitTo(&s->bw_t_bitmap, LORVO_BW_TYPE_SHARED, set);
        s->shared_bw = value;
        return LORVO_SUCCESS;
    default:
        return LORVO_ERR_PARAM;
    }
}

// Weights exist for the minimum and maximum kinds, and the shared kind is refused. A weight of 0
// is stored but its bit is cleared, so after a reset a node with weight 0 gets no weight command
// from replay.
lorvo_status SaveWeight(lorvo_bw_settings* s, u8 kind, u8 weight) {
    if (kind == LORVO_MIN_BW) {
        s->cir_wt = weight;
        BitTo(&s->bw_t_bitmap, LORVO_BW_TYPE_CIR_WT, weight != 0);
        return LORVO_SUCCESS;
    }
    if (kind == LORVO_MAX_BW) {
        s->eir_wt = weight;
        BitTo(&s->bw_t_bitmap, LORVO_BW_TYPE_EIR_WT, weight != 0);
        return LORVO_SUCCESS;
    }
    return LORVO_ERR_PARAM;
}

// Stores the priority as the caller gave it. Replay sends it through
// lorvo_sched_set_sibling_priority, which masks it again, so the node gets the same bits as the
// first time. Priority 0 clears the bit and is not replayed.
void SavePriority(lorvo_bw_settings* s, u8 priority) {
    s->priority = priority;
    BitTo(&s->bw_t_bitmap, LORVO_BW_TYPE_PRIO, priority != 0);
}

// ---- profile lists --------------------------------------------------------------------------------------

lorvo_aqc_rl_profile_info* ProfileOf(lorvo_list_entry* it) {
    return LORVO_LIST_ENTRY(it, lorvo_aqc_rl_profile_info, list_entry);
}

// Releases the host's record alone and sends no command. The pointer and its list links are dead
// afterwards, so a loop over the list must have taken the next entry before this runs.
void FreeProfile(lorvo_aqc_rl_profile_info* profile) {
    lorvo_list_del(&profile->list_entry);
    HwaFreeMemory(profile, __FILE__, __LINE__);
}

// A list head a port that never built its tree has not initialised yet.
bool ListReady(const lorvo_list_entry* head) {
    return head->next != NULL;
}

// ---- node lookups ---------------------------------------------------------------------------------------

lorvo_sched_node* VsiNode(lorvo_hw* hw, u16 vsi_handle, u8 tc) {
    // The handle is checked through its context and the TC through the array bound, so an unknown
    // handle or a TC out of range gives NULL instead of a read past vsi_node.
    lorvo_vsi_ctx* ctx = lorvo_get_vsi_ctx(hw, vsi_handle);
    return ctx != NULL && tc < LORVO_MAX_TRAFFIC_CLASS ? ctx->sched.vsi_node[tc] : NULL;
}

lorvo_sched_node* AggNode(lorvo_port_info* pi, u32 agg_id, u8 tc) {
    lorvo_sched_node* tc_node = lorvo_sched_get_tc_node(pi, tc);
    return tc_node != NULL ? lorvo_sched_find_agg_node(pi->hw, tc_node, agg_id) : NULL;
}

// The node of a VSI (aggregator when `agg`) in one TC, NULL when the TC has no node or the VSI none in it.
lorvo_sched_node* OwnNode(lorvo_port_info* pi, u32 id, u8 tc, bool agg) {
    // A VSI context can still hold a node pointer for a TC, so the TC node is looked up first, for
    // VSIs as well as aggregators. The callers take NULL as "nothing to do in this TC" and go on
    // to the next one.
    if (lorvo_sched_get_tc_node(pi, tc) == NULL) {
        return NULL;
    }
    return agg ? AggNode(pi, id, tc) : VsiNode(pi->hw, static_cast<u16>(id), tc);
}

// The TCs that have a TC node now.
u32 PresentTcs(lorvo_port_info* pi) {
    // Replay intersects the remembered TC sets with this one, so it asks for nodes just in the TCs
    // the present tree has. With TC nodes for TC 0 and TC 2 the result is 0x5.
    u32 tcs = 0;
    for (u8 tc = 0; tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
        if (lorvo_sched_get_tc_node(pi, tc) != NULL) {
            tcs |= 1u << tc;
        }
    }
    return tcs;
}

// A node can carry a shared limit from the profile layer when that is its own layer, or the layer below
// while it has exactly one child, or the layer above while its parent has exactly one child.
bool AcceptsSharedLayer(const lorvo_sched_node* node, u8 profile_layer) {
    // Layer numbers grow from the root towards the leaves, so layer + 1 holds the children. For a
    // node on layer 5, profiles on layer 6 need num_children to be 1, and profiles on layer 4 need
    // the parent to have this node as its one child. Otherwise the limit would also bind, or miss,
    // other nodes.
    const u8 layer = node->tx_sched_layer;
    if (profile_layer == layer) {
        return true;
    }
    if (profile_layer == layer + 1u) {
        return node->num_children == 1;
    }
    return profile_layer + 1u == layer && node->parent != NULL && node->parent->num_children == 1;
}

// The shared-limit check over a VSI's (an aggregator's) nodes in every TC.
lorvo_status CheckSharedNodes(lorvo_port_info* pi, u32 id, bool agg) {
    // Runs before a shared limit is changed, so a tree that cannot take it is found while no node
    // has been written yet. With no node in any TC the check succeeds.
    u8 profile_layer = LORVO_SCHED_INVAL_LAYER;
    bool first = true;
    for (u8 tc = 0; tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
        const lorvo_sched_node* node = OwnNode(pi, id, tc, agg);
        if (node == NULL) {
            continue;
        }
        // The profile layer is chosen once, from the first node found, and the nodes of the later
        // TCs are held against that same layer. A node whose layer is too far from it fails in
        // AcceptsSharedLayer.
        if (first) {
            profile_layer = lorvo_sched_profile_layer(pi->hw, LORVO_SHARED_BW, node->tx_sched_layer);
            if (profile_layer == LORVO_SCHED_INVAL_LAYER) {
                return LORVO_ERR_PARAM;
            }
            first = false;
        }
        if (!AcceptsSharedLayer(node, profile_layer)) {
            return LORVO_ERR_CFG;
        }
    }
    return LORVO_SUCCESS;
}

// The settings record of a VSI or an aggregator for one TC (NULL: none to keep them in).
lorvo_bw_settings* OwnSettings(lorvo_port_info* pi, u32 id, u8 tc, bool agg) {
    // The two owners differ: an aggregator has a record just for the TCs set in its tc_bitmap,
    // while a VSI has one for each TC in range as long as its context exists. The pointer leads
    // into the owner's own structure and must not be freed.
    if (tc >= LORVO_MAX_TRAFFIC_CLASS) {
        return NULL;
    }
    if (agg) {
        lorvo_sched_agg_info* info = lorvo_find_agg(pi->hw, id);
        return info != NULL && lorvo_bitmap_test(info->tc_bitmap, tc) ? &info->bw_t_info[tc] : NULL;
    }
    lorvo_vsi_ctx* ctx = lorvo_get_vsi_ctx(pi->hw, static_cast<u16>(id));
    return ctx != NULL ? &ctx->sched.bw_t_info[tc] : NULL;
}

// ---- shared forms of the public operations --------------------------------------------------------------

lorvo_status QueueLimit(lorvo_port_info* pi, u32 teid, u8 kind, u32 rate) {
    if (pi == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_hw* hw = pi->hw;
    // The lock is taken before the lookup and held until the node is written, so the tree cannot
    // change in between under another holder of the lock. lorvo_sched_set_node_limit does not lock
    // by itself and relies on its caller here.
    lorvo_acquire_lock(&pi->sched_lock);
    lorvo_status status = LORVO_SUCCESS;
    lorvo_sched_node* node = lorvo_sched_find_node_by_teid(pi->root, teid);
    if (node == NULL) {
        lorvo_debug(hw, LORVO_DBG_SCHED, "Wrong q_id\n");
        status = LORVO_ERR_PARAM;
    } else if (node->info.data.elem_type != LORVO_SCHED_NODE_LEAF) {
        status = LORVO_ERR_PARAM;
    } else if (kind == LORVO_SHARED_BW) {
        // The shared kind may be carried by a neighbour of the queue's node, so the layout is
        // checked first. The other kinds go straight on, and lorvo_sched_set_node_limit refuses an
        // unknown kind when it looks for a profile layer.
        const u8 layer = lorvo_sched_profile_layer(hw, kind, node->tx_sched_layer);
        if (layer == LORVO_SCHED_INVAL_LAYER) {
            status = LORVO_ERR_PARAM;
        } else if (!AcceptsSharedLayer(node, layer)) {
            status = LORVO_ERR_CFG;
        }
    }
    // A queue's limit is not put into a settings record here, so the replay functions below do not
    // bring it back after a reset.
    if (status == LORVO_SUCCESS) {
        status = lorvo_sched_set_node_limit(pi, node, kind, rate);
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

lorvo_status TcLimit(lorvo_port_info* pi, u8 tc, u8 kind, u32 rate) {
    if (pi == NULL || tc >= LORVO_MAX_TRAFFIC_CLASS) {
        return LORVO_ERR_PARAM;
    }
    lorvo_acquire_lock(&pi->sched_lock);
    lorvo_sched_node* tc_node = lorvo_sched_get_tc_node(pi, tc);
    lorvo_status status =
        tc_node == NULL ? LORVO_ERR_PARAM : lorvo_sched_set_node_limit(pi, tc_node, kind, rate);
    // The limit is remembered after the node has accepted it. When the write fails, the record
    // keeps the previous limit, and that is what lorvo_sched_replay_tc_bandwidth programs after a
    // reset.
    if (status == LORVO_SUCCESS) {
        status = SaveLimit(&pi->hw->tc_node_bw_t_info[tc], kind, rate);
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

// A VSI's (an aggregator's) limit in one TC.
lorvo_status OwnTcLimit(lorvo_port_info* pi, u32 id, u8 tc, u8 kind, u32 rate, bool agg) {
    // A kind of 0 is turned away before the lock. Other unknown kinds get as far as
    // lorvo_sched_set_node_limit, which finds no profile layer for them and returns the same
    // error.
    if (pi == NULL || kind == 0 || tc >= LORVO_MAX_TRAFFIC_CLASS) {
        return LORVO_ERR_PARAM;
    }
    lorvo_acquire_lock(&pi->sched_lock);
    lorvo_sched_node* node =
        lorvo_sched_node_by_kind(pi, id, agg ? LORVO_AGG_TYPE_AGG : LORVO_AGG_TYPE_VSI, tc);
    lorvo_status status = LORVO_SUCCESS;
    if (node == NULL) {
        lorvo_debug(pi->hw, LORVO_DBG_SCHED, "Wrong id, agg type, or tc\n");
        status = LORVO_ERR_PARAM;
    } else {
        status = lorvo_sched_set_node_limit(pi, node, kind, rate);
    }
    // The settings record follows the node: it is looked up and changed once the node has taken
    // the limit, still under the lock, so a concurrent replay does not see one without the other.
    if (status == LORVO_SUCCESS) {
        lorvo_bw_settings* settings = OwnSettings(pi, id, tc, agg);
        status = settings == NULL ? LORVO_ERR_PARAM : SaveLimit(settings, kind, rate);
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

// A VSI's (an aggregator's) shared limit in every TC it has a node in.
lorvo_status OwnSharedLimit(lorvo_port_info* pi, u32 id, u32 rate, bool agg) {
    if (pi == NULL || (!agg && !lorvo_is_vsi_handle_valid(pi->hw, static_cast<u16>(id)))) {
        return LORVO_ERR_PARAM;
    }
    lorvo_acquire_lock(&pi->sched_lock);
    // All TCs are checked before the first is changed, so an unsuitable tree in TC 3 does not
    // leave TC 0 to TC 2 with a new limit. An aggregator must also exist by its id, since without
    // nodes the check alone would pass.
    lorvo_status status = CheckSharedNodes(pi, id, agg);
    if (status == LORVO_SUCCESS && agg && lorvo_find_agg(pi->hw, id) == NULL) {
        status = LORVO_ERR_PARAM;
    }
    // The first error ends the loop through its condition. TCs handled before it keep their new
    // limit and its record, as there is no rollback.
    for (u8 tc = 0; status == LORVO_SUCCESS && tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
        lorvo_sched_node* node = OwnNode(pi, id, tc, agg);
        if (node == NULL) {
            continue;
        }
        status = lorvo_sched_set_node_limit(pi, node, LORVO_SHARED_BW, rate);
        if (status == LORVO_SUCCESS) {
            lorvo_bw_settings* settings = OwnSettings(pi, id, tc, agg);
            status = settings == NULL ? LORVO_ERR_PARAM : SaveLimit(settings, LORVO_SHARED_BW, rate);
        }
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

// A VSI's (an aggregator's) weights in the TCs of a set; the caller holds the lock.
lorvo_status OwnWeights(lorvo_port_info* pi, u32 id, u8 tc_bitmap, u8 kind, const u8* weights, bool agg) {
    for (u8 tc = 0; tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
        // weights is indexed by the TC number and not by the position in the set: a tc_bitmap of
        // 0x5 reads weights[0] and weights[2]. A TC in the set without a node of this owner is
        // skipped without an error.
        lorvo_sched_node* node = lorvo_tc_map_has(tc_bitmap, tc) ? OwnNode(pi, id, tc, agg) : NULL;
        if (node == NULL) {
            continue;
        }
        lorvo_status status = lorvo_sched_set_node_weight(pi->hw, node, kind, weights[tc]);
        if (status == LORVO_SUCCESS) {
            lorvo_bw_settings* settings = OwnSettings(pi, id, tc, agg);
            status = settings == NULL ? LORVO_ERR_PARAM : SaveWeight(settings, kind, weights[tc]);
        }
        // The first failure returns at once, and the TCs done so far keep their new weights both
        // in the node and in the record.
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    return LORVO_SUCCESS;
}

// ---- replay ---------------------------------------------------------------------------------------------

lorvo_status ReplayAggSettings(lorvo_port_info* pi, lorvo_sched_agg_info* agg) {
    for (u8 tc = 0; tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
        // An aggregator without remembered settings in a TC needs no node there. Once there are
        // settings, a missing node is an error, because they would otherwise be lost without
        // notice.
        if ((agg->bw_t_info[tc].bw_t_bitmap & kSettingsItems) == 0) {
            continue;
        }
        lorvo_sched_node* node = AggNode(pi, agg->agg_id, tc);
        if (node == NULL) {
            return LORVO_ERR_PARAM;
        }
        const lorvo_status status = lorvo_sched_replay_node_settings(pi->hw, node, &agg->bw_t_info[tc]);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    return LORVO_SUCCESS;
}

lorvo_status ReplayVsiSettings(lorvo_port_info* pi, u16 vsi_handle, u32 tc_bitmap) {
    lorvo_vsi_ctx* ctx = lorvo_get_vsi_ctx(pi->hw, vsi_handle);
    if (ctx == NULL) {
        return LORVO_ERR_PARAM;
    }
    for (u8 tc = 0; tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
        // Here a TC without a node is passed over, unlike in ReplayAggSettings. tc_bitmap limits
        // the replay to the TCs the caller names. An empty bitmap in a record makes
        // lorvo_sched_replay_node_settings return success without a command.
        lorvo_sched_node* node = (tc_bitmap >> tc & 1u) != 0 ? OwnNode(pi, vsi_handle, tc, false) : NULL;
        if (node == NULL) {
            continue;
        }
        const lorvo_status status = lorvo_sched_replay_node_settings(pi->hw, node, &ctx->sched.bw_t_info[tc]);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    return LORVO_SUCCESS;
}

} // namespace

// ---- admin commands -------------------------------------------------------------------------------------

lorvo_status lorvo_aq_rl_profile_add(lorvo_hw* hw, u16 count, lorvo_aqc_rl_profile_elem* buf, u16 buf_size,
                                     u16* done, lorvo_aq_cmd_details* cd) {
    // The buffer serves both ways: it carries the records to the firmware and takes its answer.
    // Callers that must keep their record therefore pass a copy, and compare the number reported
    // in done with count besides looking at the status.
    return lorvo_aq_rl_profile_cmd(hw, LORVO_AQC_OPC_ADD_RL_PROFILES, count, buf, buf_size, done, cd);
}

lorvo_status lorvo_aq_rl_profile_query(lorvo_hw* hw, u16 count, lorvo_aqc_rl_profile_elem* buf, u16 buf_size,
                                       u16* done, lorvo_aq_cmd_details* cd) {
    return lorvo_aq_rl_profile_cmd(hw, LORVO_AQC_OPC_QUERY_RL_PROFILES, count, buf, buf_size, done, cd);
}

// Sends the removal command and nothing else: the host's list entry stays.
// lorvo_sched_drop_rl_profile joins the two and also guards against removing a profile that is in
// use.
lorvo_status lorvo_aq_rl_profile_remove(lorvo_hw* hw, u16 count, lorvo_aqc_rl_profile_elem* buf, u16 buf_size,
                                        u16* done, lorvo_aq_cmd_details* cd) {
    return lorvo_aq_rl_profile_cmd(hw, LORVO_AQC_OPC_REMOVE_RL_PROFILES, count, buf, buf_size, done, cd);
}

// ---- profiles -------------------------------------------------------------------------------------------

u16 lorvo_rl_wakeup_code(u64 bytes_per_sec) {
    // The code is the number of scheduler clocks per byte. Zero would divide by zero below, so it
    // gets the integer-only flag with an empty count.
    if (bytes_per_sec == 0) {
        return kWakeupIntOnly;
    }
    // Slow rates need many clocks per byte, so the fraction is dropped and the whole count stored
    // under the flag. At 500 Kbps, which is 62500 bytes per second, 446000000 / 62500 is 7136, and
    // the code is 0x8000 with 0x1BE0, giving 0x9BE0.
    const u64 whole = kSchedClockHz / bytes_per_sec;
    if (whole > kWakeupIntLimit) {
        return static_cast<u16>(kWakeupIntOnly | whole);
    }
    // The remainder in ten-thousandths. At 125000000 bytes per second whole is 3 and the scaled
    // quotient is 35680, which leaves 5680; being above 5000 it is raised to 5681.
    u64 fraction = kSchedClockHz * kRateScale / bytes_per_sec - whole * kRateScale;
    if (fraction > kRateRound) {
        fraction++;
    }
    // The fraction is turned from ten-thousandths into 512ths and placed under the whole part.
    // Continuing the example, 5681 x 512 / 10000 is 290, and 3 shifted left by 9 is 1536, so the
    // code is 1826. The mask keeps the fraction out of the integer bits.
    return static_cast<u16>(whole << kWakeupIntShift |
                            ((fraction * kWakeupFracUnits / kRateScale) & kWakeupFracMask));
}

// Finds the smallest exponent whose multiplier is above kMinMultiplier and fills the encode,
// multiply and wake-up fields. Level, type, burst size and id are left to the caller. On an error
// the record is not touched.
lorvo_status lorvo_rl_profile_from_rate(u32 rate, lorvo_aqc_rl_profile_elem* profile) {
    if (profile == NULL || rate < LORVO_SCHED_MIN_BW || rate > LORVO_SCHED_MAX_BW) {
        return LORVO_ERR_PARAM;
    }
    // Kbps become bytes per second in 64 bits. Even the largest u32 rate, times 125 and then times
    // kRateScale below, stays far under the 64-bit limit.
    const u64 bytes_per_sec = static_cast<u64>(rate) * kKbps / kBitsPerByte;
    for (u32 i = 0; i < kMaxEncode; i++) {
        // 2^i x 32 passes the clock long before it could overflow: t is 0 from there on.
        const u64 ts_rate = i + 5u < 64u ? kSchedClockHz / ((1ull << i) * kEncodeUnits) : 0;
        if (ts_rate == 0) {
            continue;
        }
        // At 1000000 Kbps, or 125000000 bytes per second, exponent 0 has a step of 13937500 and
        // gives 9. Each higher exponent halves the step and so about doubles the result: 18, 36,
        // 72, and at exponent 4, with a step of 871093, 143. That is the first above 128, so 4 and
        // 143 are stored.
        const u64 multiplier = (bytes_per_sec * kRateScale / ts_rate + kRateRound) / kRateScale;
        if (multiplier > kMinMultiplier) {
            profile->rl_encode = static_cast<u16>(i);
            profile->rl_multiply = static_cast<u16>(multiplier);
            profile->wake_up_calc = lorvo_rl_wakeup_code(bytes_per_sec);
            return LORVO_SUCCESS;
        }
    }
    // Reached when even the finest step of one byte per second gives no multiplier above 128. In
    // that case the rate is 128 bytes per second or less.
    return LORVO_ERR_DOES_NOT_EXIST;
}

// Returns the profile of this type and rate on the layer, adding it to the firmware and to the
// list if there is none. The reference count is left as it is, 0 for a new one, and the caller
// counts the node once it names the profile. Until then lorvo_sched_prune_rl_profiles may free it.
// The list stays the owner of the record.
lorvo_aqc_rl_profile_info* lorvo_sched_get_rl_profile(lorvo_port_info* pi, u8 kind, u32 rate, u8 layer) {
    if (pi == NULL || !IsKind(kind) || layer >= LORVO_MAX_SCHED_LAYERS ||
        !ListReady(&pi->rl_prof_list[layer])) {
        return NULL;
    }
    lorvo_hw* hw = pi->hw;
    const u8 type = ProfileType(kind);
    lorvo_list_entry* head = &pi->rl_prof_list[layer];
    // Nodes with the same type and rate on a layer share one profile. The rate is compared as
    // requested and not by the encoded fields, so two rates that encode alike still get separate
    // entries.
    for (lorvo_list_entry* it = head->next; it != head; it = it->next) {
        lorvo_aqc_rl_profile_info* profile = ProfileOf(it);
        if (profile->profile.flags == type && profile->bw == rate) {
            return profile;
        }
    }
    auto* profile = static_cast<lorvo_aqc_rl_profile_info*>(
        HwaAllocateMemory(sizeof(lorvo_aqc_rl_profile_info), __FILE__, __LINE__));
    if (profile == NULL) {
        return NULL;
    }
    if (lorvo_rl_profile_from_rate(rate, &profile->profile) != LORVO_SUCCESS) {
        HwaFreeMemory(profile, __FILE__, __LINE__);
        return NULL;
    }
    // The firmware's record counts levels from 1 while layers here count from 0, so layer 4 is
    // sent as level 5.
    profile->profile.level = static_cast<u8>(layer + 1u);
    profile->profile.flags = type;
    profile->profile.max_burst_size = hw->max_burst_size;
    // The firmware writes its answer into the record: only the id it assigned is taken from it.
    lorvo_aqc_rl_profile_elem answer = profile->profile;
    u16 done = 0;
    const lorvo_status status = lorvo_aq_rl_profile_add(hw, 1, &answer, sizeof(answer), &done, NULL);
    if (status != LORVO_SUCCESS || done != 1) {
        HwaFreeMemory(profile, __FILE__, __LINE__);
        return NULL;
    }
    // A node names its profile by the id alone: an id that means "no limit" for the kind, or one a profile
    // of the layer and type has already, would tie the node to another limit and miscount references. Such
    // an answer is refused; the firmware's record cannot be named apart from the other and stays.
    const u16 id = answer.profile_id;
    bool taken = id == LORVO_SCHED_INVAL_PROF_ID || id == DefaultProfileId(kind);
    for (lorvo_list_entry* it = head->next; it != head && !taken; it = it->next) {
        taken = ProfileOf(it)->profile.flags == type && ProfileOf(it)->profile.profile_id == id;
    }
    if (taken) {
        lorvo_debug(hw, LORVO_DBG_SCHED, "rl profile id %d refused\n", id);
        HwaFreeMemory(profile, __FILE__, __LINE__);
        return NULL;
    }
    profile->profile.profile_id = id;
    profile->bw = rate;
    // The entry joins the list after the firmware has accepted it and its id has passed the
    // checks. The error paths above can therefore free the memory directly, without unlinking
    // anything.
    profile->prof_id_ref = 0;
    lorvo_list_add_tail(&profile->list_entry, head);
    return profile;
}

// Removes an unused profile from the firmware first and from the list second. When the command
// fails the entry stays listed, so a later prune can try again. On success the pointer is dead.
lorvo_status lorvo_sched_drop_rl_profile(lorvo_hw* hw, lorvo_aqc_rl_profile_info* profile) {
    if (hw == NULL || profile == NULL) {
        return LORVO_ERR_PARAM;
    }
    // The count guards nodes that still name this id. LORVO_ERR_IN_USE is an ordinary answer here,
    // which lorvo_sched_release_rl_profile turns into success and the prune ignores.
    if (profile->prof_id_ref != 0) {
        return LORVO_ERR_IN_USE;
    }
    // A copy goes to the firmware, so whatever it writes into the buffer cannot change the type or
    // id by which a kept entry is found later.
    lorvo_aqc_rl_profile_elem record = profile->profile;
    u16 done = 0;
    const lorvo_status status = lorvo_aq_rl_profile_remove(hw, 1, &record, sizeof(record), &done, NULL);
    if (status != LORVO_SUCCESS || done != 1) {
        return LORVO_ERR_CFG;
    }
    FreeProfile(profile);
    return LORVO_SUCCESS;
}

// Takes one node's reference off a profile and removes the profile when that was the last one. The
// node must have been written with another id before this call, or it would go on naming a removed
// profile. An id not on the list counts as released already.
lorvo_status lorvo_sched_release_rl_profile(lorvo_port_info* pi, u8 layer, u8 profile_type, u16 profile_id) {
    if (pi == NULL || layer >= LORVO_MAX_SCHED_LAYERS || !ListReady(&pi->rl_prof_list[layer])) {
        return LORVO_SUCCESS;
    }
    lorvo_list_entry* head = &pi->rl_prof_list[layer];
    for (lorvo_list_entry* it = head->next; it != head; it = it->next) {
        lorvo_aqc_rl_profile_info* profile = ProfileOf(it);
        if (profile->profile.flags != profile_type || profile->profile.profile_id != profile_id) {
            continue;
        }
        // The count is unsigned, so an entry at 0 is not decremented. It would wrap to a huge
        // value and the profile would look used from then on.
        if (profile->prof_id_ref != 0) {
            profile->prof_id_ref--;
        }
        // With two nodes on the profile the count falls to 1 and the drop answers "in use", which
        // is success here. With one node it falls to 0 and the profile goes. The loop is left
        // either way, since the entry may have been freed.
        const lorvo_status status = lorvo_sched_drop_rl_profile(pi->hw, profile);
        if (status == LORVO_SUCCESS || status == LORVO_ERR_IN_USE) {
            return LORVO_SUCCESS;
        }
        lorvo_debug(pi->hw, LORVO_DBG_SCHED, "Remove rl profile failed\n");
        return status;
    }
    return LORVO_SUCCESS;
}

// Collects profiles without a reference, such as one added for a node whose write then failed, or
// one whose removal failed earlier. Entries in use stay, because the drop refuses them before
// sending a command.
void lorvo_sched_prune_rl_profiles(lorvo_port_info* pi) {
    if (pi == NULL) {
        return;
    }
    for (u8 layer = 0; layer < pi->hw->num_tx_sched_layers && layer < LORVO_MAX_SCHED_LAYERS; layer++) {
        lorvo_list_entry* head = &pi->rl_prof_list[layer];
        if (!ListReady(head)) {
            continue;
        }
        for (lorvo_list_entry* it = head->next; it != head;) {
            // The next entry is read before the drop, which frees the current one when it
            // succeeds.
            lorvo_list_entry* next = it->next;
            if (lorvo_sched_drop_rl_profile(pi->hw, ProfileOf(it)) == LORVO_SUCCESS) {
                lorvo_debug(pi->hw, LORVO_DBG_SCHED, "Removed rl profile\n");
            }
            it = next;
        }
    }
}

// Empties the lists whatever the counts say, so it suits a tree whose nodes no longer need their
// profiles. It walks the whole array and not just the layers in use.
void lorvo_sched_drop_all_rl_profiles(lorvo_port_info* pi) {
    if (pi == NULL) {
        return;
    }
    for (lorvo_list_entry& head : pi->rl_prof_list) {
        if (!ListReady(&head)) {
            continue;
        }
        while (!lorvo_list_empty(&head)) {
            lorvo_aqc_rl_profile_info* profile = ProfileOf(head.next);
            // The count is forced to 0 because lorvo_sched_drop_rl_profile refuses a used profile.
            // If the firmware then fails the removal, the record is freed by hand below; otherwise
            // the head would stay the same and the loop would not end.
            profile->prof_id_ref = 0;
            if (lorvo_sched_drop_rl_profile(pi->hw, profile) != LORVO_SUCCESS) {
                lorvo_debug(pi->hw, LORVO_DBG_SCHED, "Remove rl profile failed\n");
                FreeProfile(profile);
            }
        }
    }
}

// Says on which layer the profiles for a node on the given layer live. The minimum and maximum
// kinds must find room on the node's own layer, while a shared limit may move one layer down or
// up. An unknown kind gives the invalid layer, and that is how the callers refuse it.
u8 lorvo_sched_profile_layer(lorvo_hw* hw, u8 kind, u8 layer) {
    if (hw == NULL || hw->layer_info == NULL || layer >= hw->num_tx_sched_layers ||
        layer >= LORVO_MAX_SCHED_LAYERS) {
        return LORVO_SCHED_INVAL_LAYER;
    }
    const lorvo_sched_layer_rec* rec = hw->layer_info;
    switch (kind) {
    case LORVO_MIN_BW:
        return rec[layer].max_cir_rl_profiles != 0 ? layer : LORVO_SCHED_INVAL_LAYER;
    case LORVO_MAX_BW:
        return rec[layer].max_eir_rl_profiles != 0 ? layer : LORVO_SCHED_INVAL_LAYER;
    case LORVO_SHARED_BW:
        // The own layer is preferred, then the layer below, then the one above. If layer 5 has no
        // shared profiles but 4 and 6 both do, the answer is 6. The bounds come first in each
        // condition, so layer_info is not read outside the layers in use.
        if (rec[layer].max_srl_profiles != 0) {
            return layer;
        }
        if (layer + 1u < hw->num_tx_sched_layers && rec[layer + 1u].max_srl_profiles != 0) {
            return static_cast<u8>(layer + 1u);
        }
        if (layer > 0 && rec[layer - 1u].max_srl_profiles != 0) {
            return static_cast<u8>(layer - 1u);
        }
        return LORVO_SCHED_INVAL_LAYER;
    default:
        return LORVO_SCHED_INVAL_LAYER;
    }
}

// ---- node operations ------------------------------------------------------------------------------------

u16 lorvo_sched_node_profile_id(const lorvo_sched_node* node, u8 kind) {
    // An id in a section that is not marked valid means nothing, so the invalid id is returned
    // instead. lorvo_sched_set_node_limit relies on this to know that there is no old profile to
    // release.
    const lorvo_sched_elem_data& data = node->info.data;
    switch (kind) {
    case LORVO_MIN_BW:
        return (data.valid_sections & LORVO_SCHED_VALID_CIR) != 0 ? data.cir_rl_id
                                                                  : LORVO_SCHED_INVAL_PROF_ID;
    case LORVO_MAX_BW:
        return (data.valid_sections & LORVO_SCHED_VALID_EIR) != 0 ? data.eir_rl_id
                                                                  : LORVO_SCHED_INVAL_PROF_ID;
    case LORVO_SHARED_BW:
        return (data.valid_sections & LORVO_SCHED_VALID_SHARED) != 0 ? data.srl_id
                                                                     : LORVO_SCHED_INVAL_PROF_ID;
    default:
        return LORVO_SCHED_INVAL_PROF_ID;
    }
}

// Points one section of a node at a profile id and writes the element. It neither checks that the
// profile exists nor touches a reference count; both belong to lorvo_sched_set_node_limit.
lorvo_status lorvo_sched_write_node_profile(lorvo_hw* hw, lorvo_sched_node* node, u8 kind, u16 id) {
    if (hw == NULL || node == NULL) {
        return LORVO_ERR_PARAM;
    }
    // The change is made on a copy, so a refused combination returns with node->info as it was.
    lorvo_sched_elem elem = node->info;
    lorvo_sched_elem_data& data = elem.data;
    switch (kind) {
    case LORVO_MIN_BW:
        data.valid_sections |= LORVO_SCHED_VALID_CIR;
        data.cir_rl_id = id;
        break;
    case LORVO_MAX_BW:
        // An excess-rate limit and a shared limit exclude each other.
        if ((data.valid_sections & LORVO_SCHED_VALID_SHARED) != 0) {
            return LORVO_ERR_CFG;
        }
        data.valid_sections |= LORVO_SCHED_VALID_EIR;
        data.eir_rl_id = id;
        break;
    case LORVO_SHARED_BW:
        // Removing the shared limit clears its section and brings the excess-rate section back
        // with the default id, since the two take each other's place. The id field is zeroed, but
        // it is the cleared valid bit that tells readers there is no shared limit.
        if (id == LORVO_SCHED_NO_SHARED_RL_PROF_ID) {
            data.valid_sections &= static_cast<u8>(~LORVO_SCHED_VALID_SHARED);
            data.srl_id = 0;
            data.valid_sections |= LORVO_SCHED_VALID_EIR;
            data.eir_rl_id = LORVO_SCHED_DFLT_RL_PROF_ID;
            break;
        }
        // An excess-rate section that names the default profile is no limit and may be replaced. A
        // real one is refused, so it has to be reset first and its profile reference released with
        // it.
        if ((data.valid_sections & LORVO_SCHED_VALID_EIR) != 0 &&
            data.eir_rl_id != LORVO_SCHED_DFLT_RL_PROF_ID) {
            return LORVO_ERR_CFG;
        }
        data.valid_sections &= static_cast<u8>(~LORVO_SCHED_VALID_EIR);
        data.valid_sections |= LORVO_SCHED_VALID_SHARED;
        data.srl_id = id;
        break;
    default:
        return LORVO_ERR_PARAM;
    }
    return lorvo_sched_write_elem(hw, node, &elem);
}

// Sets, replaces or, with the default rate, removes one kind of limit on a node. The steps are:
// find the profile layer, clear the excluded kind, get the profile, write the node, then move the
// reference from the old profile to the new one. The tree and the profile lists are shared state,
// and no lock is taken here.
lorvo_status lorvo_sched_set_node_limit(lorvo_port_info* pi, lorvo_sched_node* node, u8 kind, u32 rate) {
    if (pi == NULL || node == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_hw* hw = pi->hw;
    // Unused profiles are removed before a new one may be added, which gives their places back to
    // the firmware. Profile pointers held from before this call may be dead afterwards.
    lorvo_sched_prune_rl_profiles(pi);
    const u8 layer = lorvo_sched_profile_layer(hw, kind, node->tx_sched_layer);
    if (layer == LORVO_SCHED_INVAL_LAYER) {
        return LORVO_ERR_PARAM;
    }
    if (kind == LORVO_SHARED_BW) {
        // The node that carries a shared limit sits on the profiles' layer.
        if (layer == node->tx_sched_layer + 1u) {
            node = node->num_children != 0 ? node->children[0] : NULL;
        } else if (layer + 1u == node->tx_sched_layer) {
            node = node->parent;
        }
        if (node == NULL) {
            return LORVO_ERR_CFG;
        }
    }
    // Moving a node from an excess-rate to a shared limit, or back, goes through a nested call
    // that resets the other kind, because lorvo_sched_write_node_profile refuses to put one over
    // the other. The nested call has the default rate, so it skips this block and the recursion
    // ends there.
    if (rate != LORVO_SCHED_DFLT_BW) {
        lorvo_status status = LORVO_SUCCESS;
        if (kind == LORVO_SHARED_BW) {
            status = lorvo_sched_set_node_limit(pi, node, LORVO_MAX_BW, LORVO_SCHED_DFLT_BW);
        } else if (kind == LORVO_MAX_BW && (node->info.data.valid_sections & LORVO_SCHED_VALID_SHARED) != 0) {
            status = lorvo_sched_set_node_limit(pi, node, LORVO_SHARED_BW, LORVO_SCHED_DFLT_BW);
        }
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    const u8 type = ProfileType(kind);
    // Read after the nested reset and before the write, so it names the profile this node has held
    // for this very kind up to now.
    const u16 old_id = lorvo_sched_node_profile_id(node, kind);
    if (rate == LORVO_SCHED_DFLT_BW) {
        const lorvo_status status = lorvo_sched_write_node_profile(hw, node, kind, DefaultProfileId(kind));
        if (status != LORVO_SUCCESS) {
            return status;
        }
        // As for a new limit below: 0 is a shared profile's id like any other, "no limit" only for CIR and
        // EIR, whose sections default to it.
        if (old_id != LORVO_SCHED_INVAL_PROF_ID &&
            (old_id != LORVO_SCHED_DFLT_RL_PROF_ID || kind == LORVO_SHARED_BW)) {
            return lorvo_sched_release_rl_profile(pi, layer, type, old_id);
        }
        return LORVO_SUCCESS;
    }
    // The profile is fetched after the nested call above, whose prune would otherwise free it
    // while its count is still 0.
    lorvo_aqc_rl_profile_info* profile = lorvo_sched_get_rl_profile(pi, kind, rate, layer);
    if (profile == NULL) {
        return LORVO_ERR_PARAM;
    }
    const u16 new_id = profile->profile.profile_id;
    const lorvo_status status = lorvo_sched_write_node_profile(hw, node, kind, new_id);
    // When the write fails, a newly added profile stays on the list with no reference, and the
    // next call's prune removes it. The old profile keeps its reference.
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // A node that named this profile already is counted once.
    if (old_id == new_id) {
        return LORVO_SUCCESS;
    }
    // The new profile is counted before the old one is released. Going from 1000000 to 2000000
    // Kbps on a single node, the new profile's count goes from 0 to 1 and the old one's from 1 to
    // 0, after which the old one is removed.
    profile->prof_id_ref++;
    if (old_id != LORVO_SCHED_INVAL_PROF_ID &&
        (old_id != LORVO_SCHED_DFLT_RL_PROF_ID || kind == LORVO_SHARED_BW)) {
        return lorvo_sched_release_rl_profile(pi, layer, type, old_id);
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_sched_reset_node_limit(lorvo_port_info* pi, lorvo_sched_node* node, u8 kind) {
    return lorvo_sched_set_node_limit(pi, node, kind, LORVO_SCHED_DFLT_BW);
}

// Changes the weight field of one section and leaves the profile id beside it as node->info has
// it, so an existing limit of that kind is kept. The shared kind has no weight and is refused.
lorvo_status lorvo_sched_set_node_weight(lorvo_hw* hw, lorvo_sched_node* node, u8 kind, u8 weight) {
    if (hw == NULL || node == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_sched_elem elem = node->info;
    if (kind == LORVO_MIN_BW) {
        elem.data.valid_sections |= LORVO_SCHED_VALID_CIR;
        elem.data.cir_weight = weight;
    } else if (kind == LORVO_MAX_BW) {
        elem.data.valid_sections |= LORVO_SCHED_VALID_EIR;
        elem.data.eir_weight = weight;
    } else {
        return LORVO_ERR_PARAM;
    }
    return lorvo_sched_write_elem(hw, node, &elem);
}

lorvo_status lorvo_sched_set_sibling_priority(lorvo_hw* hw, lorvo_sched_node* node, u8 priority) {
    if (hw == NULL || node == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_sched_elem elem = node->info;
    elem.data.valid_sections |= LORVO_SCHED_VALID_GENERIC;
    // The field is cleared and then refilled, which leaves the other bits of the generic byte
    // alone. The priority is masked and not checked: 9 is written as 1.
    elem.data.generic = static_cast<u8>((elem.data.generic & ~LORVO_SCHED_GENERIC_PRIO_MASK) |
                                        (priority & kPriorityMask) << LORVO_SCHED_GENERIC_PRIO_SHIFT);
    return lorvo_sched_write_elem(hw, node, &elem);
}

// The meaning of id depends on node_kind: an aggregator id, a VSI handle, or a queue's TEID. tc
// matters for the first two only, as a TEID already names one place in the tree. Unknown kinds
// give NULL.
lorvo_sched_node* lorvo_sched_node_by_kind(lorvo_port_info* pi, u32 id, u8 node_kind, u8 tc) {
    if (pi == NULL) {
        return NULL;
    }
    switch (node_kind) {
    case LORVO_AGG_TYPE_AGG:
        return AggNode(pi, id, tc);
    case LORVO_AGG_TYPE_VSI:
        return lorvo_is_vsi_handle_valid(pi->hw, static_cast<u16>(id))
                   ? VsiNode(pi->hw, static_cast<u16>(id), tc)
                   : NULL;
    // A queue group is addressed through one of its members: the id is the TEID of a child, and
    // the group is that node's parent.
    case LORVO_AGG_TYPE_QG: {
        lorvo_sched_node* node = lorvo_sched_lookup_teid(pi, id);
        return node != NULL ? node->parent : NULL;
    }
    case LORVO_AGG_TYPE_Q:
        return lorvo_sched_lookup_teid(pi, id);
    default:
        return NULL;
    }
}

// Applies each remembered item to the node in the order of the bit numbers and stops at the first
// error. It goes through the same setters as the first configuration, so profiles are created and
// counted anew. The record is read and not changed.
lorvo_status lorvo_sched_replay_node_settings(lorvo_hw* hw, lorvo_sched_node* node,
                                              const lorvo_bw_settings* settings) {
    if (hw == NULL || node == NULL || settings == NULL) {
        return LORVO_ERR_PARAM;
    }
    const u32 items = settings->bw_t_bitmap & kSettingsItems;
    // Limits need the port for its profile lists, while weights and priority need just the
    // hardware handle. The node is taken to belong to this one port.
    lorvo_port_info* pi = hw->port_info;
    lorvo_status status = LORVO_SUCCESS;
    for (u32 item = 0; status == LORVO_SUCCESS && item < LORVO_BW_TYPE_CNT; item++) {
        if ((items >> item & 1u) == 0) {
            continue;
        }
        switch (item) {
        case LORVO_BW_TYPE_PRIO:
            status = lorvo_sched_set_sibling_priority(hw, node, settings->priority);
            break;
        case LORVO_BW_TYPE_CIR:
            status = lorvo_sched_set_node_limit(pi, node, LORVO_MIN_BW, settings->cir_bw);
            break;
        case LORVO_BW_TYPE_CIR_WT:
            status = lorvo_sched_set_node_weight(hw, node, LORVO_MIN_BW, static_cast<u8>(settings->cir_wt));
            break;
        case LORVO_BW_TYPE_EIR:
            status = lorvo_sched_set_node_limit(pi, node, LORVO_MAX_BW, settings->eir_bw);
            break;
        case LORVO_BW_TYPE_EIR_WT:
            status = lorvo_sched_set_node_weight(hw, node, LORVO_MAX_BW, static_cast<u8>(settings->eir_wt));
            break;
        // Of the bits the Save helpers above set, the shared limit is the one left for this
        // branch. SaveLimit clears the bit of the excess-rate limit when it sets this one, so the
        // two do not compete here.
        default:
            status = lorvo_sched_set_node_limit(pi, node, LORVO_SHARED_BW, settings->shared_bw);
            break;
        }
    }
    return status;
}

// ---- public operations ----------------------------------------------------------------------------------

lorvo_status lorvo_cfg_queue_limit(lorvo_port_info* pi, u32 teid, u8 kind, u32 rate) {
    return QueueLimit(pi, teid, kind, rate);
}

// Removing a limit is setting the default rate, so it passes the same checks and the same lock as
// a new limit.
lorvo_status lorvo_reset_queue_limit(lorvo_port_info* pi, u32 teid, u8 kind) {
    return QueueLimit(pi, teid, kind, LORVO_SCHED_DFLT_BW);
}

lorvo_status lorvo_cfg_tc_limit(lorvo_port_info* pi, u8 tc, u8 kind, u32 rate) {
    return TcLimit(pi, tc, kind, rate);
}

lorvo_status lorvo_reset_tc_limit(lorvo_port_info* pi, u8 tc, u8 kind) {
    return TcLimit(pi, tc, kind, LORVO_SCHED_DFLT_BW);
}

lorvo_status lorvo_cfg_tc_weight(lorvo_port_info* pi, u8 tc, u8 kind, u8 weight) {
    if (pi == NULL || tc >= LORVO_MAX_TRAFFIC_CLASS) {
        return LORVO_ERR_PARAM;
    }
    lorvo_acquire_lock(&pi->sched_lock);
    lorvo_sched_node* tc_node = lorvo_sched_get_tc_node(pi, tc);
    lorvo_status status =
        tc_node == NULL ? LORVO_ERR_PARAM : lorvo_sched_set_node_weight(pi->hw, tc_node, kind, weight);
    // The weight joins the TC's record once the node has taken it, and
    // lorvo_sched_replay_tc_bandwidth applies it again after a reset.
    if (status == LORVO_SUCCESS) {
        status = SaveWeight(&pi->hw->tc_node_bw_t_info[tc], kind, weight);
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

lorvo_status lorvo_cfg_vsi_tc_limit(lorvo_port_info* pi, u16 vsi_handle, u8 tc, u8 kind, u32 rate) {
    return OwnTcLimit(pi, vsi_handle, tc, kind, rate, false);
}

lorvo_status lorvo_reset_vsi_tc_limit(lorvo_port_info* pi, u16 vsi_handle, u8 tc, u8 kind) {
    return OwnTcLimit(pi, vsi_handle, tc, kind, LORVO_SCHED_DFLT_BW, false);
}

lorvo_status lorvo_cfg_agg_tc_limit(lorvo_port_info* pi, u32 agg_id, u8 tc, u8 kind, u32 rate) {
    return OwnTcLimit(pi, agg_id, tc, kind, rate, true);
}

lorvo_status lorvo_reset_agg_tc_limit(lorvo_port_info* pi, u32 agg_id, u8 tc, u8 kind) {
    return OwnTcLimit(pi, agg_id, tc, kind, LORVO_SCHED_DFLT_BW, true);
}

lorvo_status lorvo_cfg_vsi_shared_limit(lorvo_port_info* pi, u16 vsi_handle, u32 rate) {
    return OwnSharedLimit(pi, vsi_handle, rate, false);
}

lorvo_status lorvo_reset_vsi_shared_limit(lorvo_port_info* pi, u16 vsi_handle) {
    return OwnSharedLimit(pi, vsi_handle, LORVO_SCHED_DFLT_BW, false);
}

lorvo_status lorvo_cfg_agg_shared_limit(lorvo_port_info* pi, u32 agg_id, u32 rate) {
    return OwnSharedLimit(pi, agg_id, rate, true);
}

lorvo_status lorvo_reset_agg_shared_limit(lorvo_port_info* pi, u32 agg_id) {
    return OwnSharedLimit(pi, agg_id, LORVO_SCHED_DFLT_BW, true);
}

lorvo_status lorvo_cfg_queue_priorities(lorvo_port_info* pi, u16 count, const u32* teids,
                                        const u8* priorities) {
    if (pi == NULL || count == 0 || teids == NULL || priorities == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_acquire_lock(&pi->sched_lock);
    lorvo_status status = LORVO_SUCCESS;
    // Entry i of priorities belongs to entry i of teids. The first TEID that is unknown or not a
    // leaf ends the loop, and the queues before it keep their new priority. These priorities are
    // not remembered for replay.
    for (u16 i = 0; status == LORVO_SUCCESS && i < count; i++) {
        lorvo_sched_node* node = lorvo_sched_find_node_by_teid(pi->root, teids[i]);
        if (node == NULL || node->info.data.elem_type != LORVO_SCHED_NODE_LEAF) {
            status = LORVO_ERR_PARAM;
            break;
        }
        status = lorvo_sched_set_sibling_priority(pi->hw, node, priorities[i]);
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

lorvo_status lorvo_cfg_vsi_weights(lorvo_port_info* pi, u16 vsi_handle, u8 tc_bitmap, u8 kind,
                                   const u8* weights) {
    if (pi == NULL || weights == NULL || !lorvo_is_vsi_handle_valid(pi->hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    lorvo_acquire_lock(&pi->sched_lock);
    const lorvo_status status = OwnWeights(pi, vsi_handle, tc_bitmap, kind, weights, false);
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

lorvo_status lorvo_cfg_agg_vsi_priorities(lorvo_port_info* pi, u32 agg_id, u16 count, const u16* vsi_handles,
                                          const u8* priorities, u8 tc) {
    if (pi == NULL || vsi_handles == NULL || priorities == NULL || tc >= LORVO_MAX_TRAFFIC_CLASS) {
        return LORVO_ERR_PARAM;
    }
    lorvo_hw* hw = pi->hw;
    lorvo_acquire_lock(&pi->sched_lock);
    lorvo_sched_agg_info* agg = lorvo_find_agg(hw, agg_id);
    lorvo_sched_node* agg_node = agg != NULL ? AggNode(pi, agg_id, tc) : NULL;
    // True just when the aggregator exists, has a node in this TC and its layer allows at least
    // count children. The loop depends on it, so agg and agg_node are known to be set inside. A
    // count of 0 passes and changes nothing.
    const bool room = agg_node != NULL && hw->max_children[agg_node->tx_sched_layer] >= count;
    lorvo_status status = room ? LORVO_SUCCESS : LORVO_ERR_PARAM;
    for (u16 i = 0; room && i < count; i++) {
        const u16 handle = vsi_handles[i];
        lorvo_sched_node* vsi_node = NULL;
        // The VSI must be a recorded member of this aggregator. An invalid handle, a non-member or
        // a VSI without a node in the TC ends the loop, whereas one that is merely outside the
        // subtree is skipped below.
        if (lorvo_is_vsi_handle_valid(hw, handle) && lorvo_find_agg_vsi(agg, handle) != NULL) {
            vsi_node = VsiNode(hw, handle, tc);
        }
        if (vsi_node == NULL) {
            status = LORVO_ERR_PARAM;
            break;
        }
        // A VSI outside the aggregator's subtree is refused and the others still get theirs.
        if (!lorvo_sched_in_subtree(hw, agg_node, vsi_node)) {
            status = LORVO_ERR_PARAM;
            continue;
        }
        // The result has a variable of its own, so a later success does not hide the error noted
        // for a VSI skipped earlier. With three VSIs and the second refused, the third gets its
        // priority and the call still returns the error.
        const lorvo_status set = lorvo_sched_set_sibling_priority(hw, vsi_node, priorities[i]);
        if (set != LORVO_SUCCESS) {
            status = set;
            break;
        }
        // The context can be used without a check: VsiNode returned a node, and it does so just
        // when the context exists.
        SavePriority(&lorvo_get_vsi_ctx(hw, handle)->sched.bw_t_info[tc], priorities[i]);
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

lorvo_status lorvo_cfg_agg_weights(lorvo_port_info* pi, u32 agg_id, u8 tc_bitmap, u8 kind,
                                   const u8* weights) {
    if (pi == NULL || weights == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_acquire_lock(&pi->sched_lock);
    // The aggregator is looked up under the lock and first, because OwnWeights skips TCs without a
    // node and would report success for an id that does not exist.
    const lorvo_status status = lorvo_find_agg(pi->hw, agg_id) == NULL
                                    ? LORVO_ERR_PARAM
                                    : OwnWeights(pi, agg_id, tc_bitmap, kind, weights, true);
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

lorvo_status lorvo_reset_vsi_agg_limits(lorvo_port_info* pi, u16 vsi_handle) {
    if (pi == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_vsi_ctx* ctx = lorvo_get_vsi_ctx(pi->hw, vsi_handle);
    if (ctx == NULL) {
        return LORVO_ERR_PARAM;
    }
    // Each of the VSI's ag_node entries is taken through all three kinds, with empty entries
    // skipped, and the first error ends the walk. The reset goes to the nodes themselves; no
    // settings record is changed here.
    static constexpr u8 kKinds[] = {LORVO_MIN_BW, LORVO_MAX_BW, LORVO_SHARED_BW};
    for (lorvo_sched_node* node : ctx->sched.ag_node) {
        for (u8 kind : kKinds) {
            const lorvo_status status =
                node != NULL ? lorvo_sched_reset_node_limit(pi, node, kind) : LORVO_SUCCESS;
            if (status != LORVO_SUCCESS) {
                return status;
            }
        }
    }
    return LORVO_SUCCESS;
}

// ---- replay ---------------------------------------------------------------------------------------------

void lorvo_sched_reset_agg_replay(lorvo_hw* hw) {
    // A NULL next pointer means that the aggregator list has not been initialised, so there is
    // nothing to walk.
    if (hw == NULL || hw->port_info == NULL || hw->agg_list.next == NULL) {
        return;
    }
    lorvo_port_info* pi = hw->port_info;
    lorvo_acquire_lock(&pi->sched_lock);
    for (lorvo_list_entry* it = hw->agg_list.next; it != &hw->agg_list; it = it->next) {
        auto* agg = LORVO_LIST_ENTRY(it, lorvo_sched_agg_info, list_entry);
        // Clears the TCs that count as configured now, for the aggregator and each of its VSIs,
        // and keeps replay_tc_bitmap and the bandwidth records. Call it before the replay:
        // lorvo_sched_replay_aggregators rebuilds an aggregator when the two sets differ. The
        // first word is enough, as the TC set is handled as one word throughout.
        agg->tc_bitmap[0] = 0;
        for (lorvo_list_entry* v = agg->agg_vsi_list.next; v != &agg->agg_vsi_list; v = v->next) {
            LORVO_LIST_ENTRY(v, lorvo_sched_agg_vsi_info, list_entry)->tc_bitmap[0] = 0;
        }
    }
    lorvo_release_lock(&pi->sched_lock);
}

lorvo_status lorvo_sched_replay_tc_bandwidth(lorvo_hw* hw) {
    if (hw == NULL || hw->port_info == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_port_info* pi = hw->port_info;
    lorvo_acquire_lock(&pi->sched_lock);
    lorvo_status status = LORVO_SUCCESS;
    // TCs without a node in the present tree are passed over and keep their record. An error ends
    // the loop and is returned.
    for (u8 tc = 0; status == LORVO_SUCCESS && tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
        lorvo_sched_node* tc_node = lorvo_sched_get_tc_node(pi, tc);
        if (tc_node != NULL) {
            status = lorvo_sched_replay_node_settings(hw, tc_node, &hw->tc_node_bw_t_info[tc]);
        }
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

// Restores one VSI's place under its aggregator. The order matters: the aggregator's nodes first,
// then their settings, then the VSI's binding, and last the VSI's own settings, which need the
// node the binding leaves it with.
lorvo_status lorvo_sched_replay_vsi_aggregator(lorvo_hw* hw, u16 vsi_handle) {
    if (hw == NULL || hw->port_info == NULL || !lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    lorvo_port_info* pi = hw->port_info;
    lorvo_acquire_lock(&pi->sched_lock);
    lorvo_sched_agg_info* agg = lorvo_find_agg_of_vsi(hw, vsi_handle);
    lorvo_sched_agg_vsi_info* entry = lorvo_find_agg_vsi(agg, vsi_handle);
    lorvo_status status = LORVO_SUCCESS;
    // A VSI without an entry in an aggregator has nothing to restore, and the function returns
    // success.
    if (entry != NULL) {
        const u32 present = PresentTcs(pi);
        // The wanted TCs are cut down to those the tree has now: a remembered 0x3 with just TC 0
        // present becomes 0x1. The VSI's set is cut in the same way below.
        const u32 agg_tcs[1] = {agg->replay_tc_bitmap[0] & present & kTcSetMask};
        status = lorvo_sched_apply_agg(pi, agg->agg_id, LORVO_AGG_TYPE_AGG, agg_tcs);
        if (status == LORVO_SUCCESS) {
            status = ReplayAggSettings(pi, agg);
        }
        if (status == LORVO_SUCCESS) {
            const u32 vsi_tcs[1] = {entry->replay_tc_bitmap[0] & present & kTcSetMask};
            status = lorvo_sched_bind_vsi_to_agg(pi, agg->agg_id, vsi_handle, vsi_tcs);
        }
        // The binding drops the entry when it left the VSI in no TC of the aggregator.
        entry = lorvo_find_agg_vsi(agg, vsi_handle);
        if (status == LORVO_SUCCESS && entry != NULL) {
            // Uses the TCs the entry holds after the binding and not the remembered set, so
            // settings go to the TCs in which the VSI is bound now.
            status = ReplayVsiSettings(pi, vsi_handle, entry->tc_bitmap[0]);
        }
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

// Rebuilds the aggregators whose present TCs differ from the remembered ones. One that fails is
// logged and the rest still get their turn, so the return value says that the walk was made and
// not that each aggregator was restored.
lorvo_status lorvo_sched_replay_aggregators(lorvo_hw* hw) {
    if (hw == NULL || hw->port_info == NULL || hw->agg_list.next == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_port_info* pi = hw->port_info;
    lorvo_acquire_lock(&pi->sched_lock);
    const u32 present = PresentTcs(pi);
    for (lorvo_list_entry* it = hw->agg_list.next; it != &hw->agg_list; it = it->next) {
        auto* agg = LORVO_LIST_ENTRY(it, lorvo_sched_agg_info, list_entry);
        // XOR leaves the TCs in which the two sets differ. After lorvo_sched_reset_agg_replay the
        // present set is 0, so a remembered 0x3 gives 0x3 and the aggregator is handled. Equal
        // sets give 0, and an aggregator that is already in place, or that had no TC, is skipped.
        if (((agg->tc_bitmap[0] ^ agg->replay_tc_bitmap[0]) & kTcSetMask) == 0) {
            continue;
        }
        // TCs that are missing from the tree are left out of the request, while replay_tc_bitmap
        // itself is not changed here.
        const u32 tcs[1] = {agg->replay_tc_bitmap[0] & present & kTcSetMask};
        if (lorvo_sched_apply_agg(pi, agg->agg_id, LORVO_AGG_TYPE_AGG, tcs) != LORVO_SUCCESS) {
            lorvo_info(hw, "Replay agg id[%d] failed\n", static_cast<int>(agg->agg_id));
        } else if (ReplayAggSettings(pi, agg) != LORVO_SUCCESS) {
            lorvo_info(hw, "Replay agg bw [id=%d] failed\n", static_cast<int>(agg->agg_id));
        }
    }
    lorvo_release_lock(&pi->sched_lock);
    return LORVO_SUCCESS;
}
