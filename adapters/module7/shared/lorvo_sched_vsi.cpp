// VSI, queue-group and aggregator paths of the transmit scheduler tree: a VSI sends in each TC through a
// path from the TC node down to its VSI node, with queue-group nodes below it that take the queue leaves;
// aggregators are nodes named by an id under which VSI nodes can be moved.
#include <cstring>

#include "hwaprim.h"
#include "lorvo_sched.h"
#include "lorvo_sched_bw.h"
#include "lorvo_switch.h"

namespace {

using LayerCounts = u16[LORVO_MAX_SCHED_LAYERS];

constexpr u16 kTcBits = LORVO_MAX_TRAFFIC_CLASS;

// The first node of `layer` under `start`, depth first, that `match` accepts. The sibling chains are not
// followed: a node moved under an aggregator sits in another path than its chain's first node.
template <typename Match>
lorvo_sched_node* FindAtLayer(lorvo_sched_node* start, u8 layer, const Match& match) {
    if (start == NULL) {
        return NULL;
    }
    for (u8 i = 0; i < start->num_children; i++) {
        lorvo_sched_node* child = start->children[i];
        if (child->tx_sched_layer == layer) {
            if (match(child)) {
                return child;
            }
        } else if (child->tx_sched_layer < layer) {
            lorvo_sched_node* found = FindAtLayer(child, layer, match);
            if (found != NULL) {
                return found;
            }
        }
    }
    return NULL;
}

// True when a node of `layer` under the TC node, along that layer's sibling chain, can take one more child.
bool LayerHasRoom(lorvo_hw* hw, lorvo_sched_node* tc_node, u8 layer) {
    for (lorvo_sched_node* node = lorvo_sched_first_at_layer(hw, tc_node, layer); node != NULL;
         node = node->sibling) {
        if (node->num_children < hw->max_children[layer]) {
            return true;
        }
    }
    return false;
}

// Fills layers `first` to `last` under `parent` with counts[layer] new nodes each. The next layer's parent
// is the first new node, or the parent's first child when the layer needed none. New nodes and the nodes
// after them in their sibling chain take `owner` when one is given. `*end` is the parent reached at `last`.
lorvo_status BuildPath(lorvo_port_info* pi, lorvo_sched_node* tc_node, lorvo_sched_node* parent, u8 first,
                       u8 last, const LayerCounts counts, const u8* owner, lorvo_sched_node** end) {
    for (u32 layer = first; layer <= last; layer++) {
        if (parent == NULL) {
            return LORVO_ERR_CFG;
        }
        u32 first_teid = 0;
        u16 added = 0;
        const lorvo_status status = lorvo_sched_fill_layer(pi, tc_node, parent, static_cast<u8>(layer),
                                                           counts[layer], &first_teid, &added);
        if (status != LORVO_SUCCESS || added < counts[layer]) {
            return LORVO_ERR_CFG;
        }
        if (added != 0) {
            parent = lorvo_sched_find_node_by_teid(tc_node, first_teid);
            for (lorvo_sched_node* node = parent; owner != NULL && node != NULL; node = node->sibling) {
                node->owner = *owner;
            }
        } else {
            parent = parent->num_children != 0 ? parent->children[0] : NULL;
        }
    }
    if (parent == NULL) {
        return LORVO_ERR_CFG;
    }
    *end = parent;
    return LORVO_SUCCESS;
}

// The nodes from the entry layer down to the VSI layer a new VSI node needs: one at the VSI layer, and one
// more for each layer above it with no node that has room for another child.
lorvo_status AttachVsi(lorvo_port_info* pi, u16 vsi_handle, u8 tc) {
    lorvo_hw* hw = pi->hw;
    lorvo_sched_node* tc_node = lorvo_sched_get_tc_node(pi, tc);
    if (tc_node == NULL) {
        return LORVO_ERR_PARAM;
    }
    LayerCounts counts = {};
    const u8 vsi_layer = lorvo_sched_vsi_layer(hw);
    const u8 entry = hw->sw_entry_point_layer;
    for (int layer = vsi_layer; layer >= entry; layer--) {
        if (layer == vsi_layer || tc_node->num_children == 0) {
            counts[layer]++;
        } else if (LayerHasRoom(hw, tc_node, static_cast<u8>(layer))) {
            break;
        } else {
            counts[layer]++;
        }
    }
    lorvo_sched_node* vsi_node = NULL;
    const lorvo_status status = BuildPath(pi, tc_node, tc_node, entry, vsi_layer, counts, NULL, &vsi_node);
    if (status == LORVO_SUCCESS) {
        vsi_node->vsi_handle = vsi_handle;
    }
    return status;
}

// Sizes the queue-group path under the VSI node for `maxqs` queues; it only grows.
lorvo_status GrowVsiQueues(lorvo_port_info* pi, u16 vsi_handle, u8 tc, u16 maxqs, u8 owner) {
    lorvo_hw* hw = pi->hw;
    lorvo_sched_node* tc_node = lorvo_sched_get_tc_node(pi, tc);
    if (tc_node == NULL) {
        return LORVO_ERR_CFG;
    }
    lorvo_sched_node* vsi_node = lorvo_sched_find_vsi_node(hw, tc_node, vsi_handle);
    if (vsi_node == NULL) {
        return LORVO_ERR_CFG;
    }
    lorvo_vsi_ctx* ctx = lorvo_get_vsi_ctx(hw, vsi_handle);
    if (ctx == NULL) {
        return LORVO_ERR_PARAM;
    }
    if (maxqs <= ctx->sched.max_lanq[tc]) {
        return LORVO_SUCCESS;
    }
    lorvo_status status = lorvo_grow_lan_queue_ctx(hw, vsi_handle, tc, maxqs);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    LayerCounts counts = {};
    const u8 vsi_layer = lorvo_sched_vsi_layer(hw);
    const u8 qgroup_layer = lorvo_sched_qgroup_layer(hw);
    u32 nodes = maxqs;
    for (u32 layer = qgroup_layer; layer > vsi_layer; layer--) {
        const u16 max = hw->max_children[layer];
        if (max == 0) {
            return LORVO_ERR_CFG;
        }
        nodes = (nodes + max - 1u) / max;
        counts[layer] = static_cast<u16>(nodes == 0 ? 1u : nodes);
    }
    lorvo_sched_node* end = NULL;
    status =
        BuildPath(pi, tc_node, vsi_node, static_cast<u8>(vsi_layer + 1u), qgroup_layer, counts, &owner, &end);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    ctx->sched.max_lanq[tc] = maxqs;
    return LORVO_SUCCESS;
}

// Drops the first aggregator entry of the VSI: its node is gone from the tree.
void ForgetVsiInAggs(lorvo_hw* hw, u16 vsi_handle) {
    lorvo_sched_agg_info* agg = lorvo_find_agg_of_vsi(hw, vsi_handle);
    if (agg == NULL) {
        return;
    }
    lorvo_sched_agg_vsi_info* entry = lorvo_find_agg_vsi(agg, vsi_handle);
    lorvo_list_del(&entry->list_entry);
    HwaFreeMemory(entry, __FILE__, __LINE__);
}

// The VSI sits under `agg` in the TC now: the entries of the aggregators it left no longer hold the TC (an
// emptied one goes), so that taking such an aggregator out of the TC, or a replay, does not move the VSI
// back out of the one it was moved to.
void LeaveOtherAggs(lorvo_hw* hw, const lorvo_sched_agg_info* agg, u16 vsi_handle, u8 tc) {
    for (lorvo_list_entry* it = hw->agg_list.next; it != &hw->agg_list; it = it->next) {
        auto* other = LORVO_LIST_ENTRY(it, lorvo_sched_agg_info, list_entry);
        lorvo_sched_agg_vsi_info* entry = other == agg ? NULL : lorvo_find_agg_vsi(other, vsi_handle);
        if (entry == NULL) {
            continue;
        }
        lorvo_bitmap_clear(tc, entry->tc_bitmap);
        if (!lorvo_bitmap_any_set(entry->tc_bitmap, kTcBits)) {
            lorvo_list_del(&entry->list_entry);
            HwaFreeMemory(entry, __FILE__, __LINE__);
        }
    }
}

void FreeAgg(lorvo_sched_agg_info* agg) {
    while (!lorvo_list_empty(&agg->agg_vsi_list)) {
        lorvo_list_entry* node = agg->agg_vsi_list.next;
        lorvo_list_del(node);
        HwaFreeMemory(LORVO_LIST_ENTRY(node, lorvo_sched_agg_vsi_info, list_entry), __FILE__, __LINE__);
    }
    lorvo_list_del(&agg->list_entry);
    HwaFreeMemory(agg, __FILE__, __LINE__);
}

// An aggregator node still carries VSIs: from the layer above the VSI layer down, any child counts; higher
// up, a child that is itself in use.
bool AggNodeInUse(lorvo_hw* hw, const lorvo_sched_node* node) {
    if (node->tx_sched_layer + 1u >= lorvo_sched_vsi_layer(hw)) {
        return node->num_children != 0;
    }
    for (u8 i = 0; i < node->num_children; i++) {
        if (AggNodeInUse(hw, node->children[i])) {
            return true;
        }
    }
    return false;
}

lorvo_status CreateAggNode(lorvo_port_info* pi, u32 agg_id, u8 tc) {
    lorvo_hw* hw = pi->hw;
    lorvo_sched_node* tc_node = lorvo_sched_get_tc_node(pi, tc);
    if (tc_node == NULL) {
        return LORVO_ERR_CFG;
    }
    if (lorvo_sched_find_agg_node(hw, tc_node, agg_id) != NULL) {
        return LORVO_SUCCESS;
    }
    LayerCounts counts = {};
    const u8 agg_layer = lorvo_sched_agg_layer(hw);
    counts[agg_layer] = 1;
    for (u32 layer = hw->sw_entry_point_layer; layer < agg_layer; layer++) {
        if (!LayerHasRoom(hw, tc_node, static_cast<u8>(layer))) {
            counts[layer] = 1;
        }
    }
    lorvo_sched_node* agg_node = NULL;
    const lorvo_status status =
        BuildPath(pi, tc_node, tc_node, hw->sw_entry_point_layer, agg_layer, counts, NULL, &agg_node);
    if (status == LORVO_SUCCESS) {
        agg_node->agg_id = agg_id;
    }
    return status;
}

lorvo_status DeleteAggNode(lorvo_port_info* pi, u32 agg_id, u8 tc) {
    lorvo_hw* hw = pi->hw;
    lorvo_sched_node* tc_node = lorvo_sched_get_tc_node(pi, tc);
    if (tc_node == NULL) {
        return LORVO_ERR_CFG;
    }
    lorvo_sched_node* node = lorvo_sched_find_agg_node(hw, tc_node, agg_id);
    if (node == NULL) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    if (AggNodeInUse(hw, node)) {
        return LORVO_ERR_IN_USE;
    }
    // The path above the node goes with it as far as it served the node alone.
    while (node->tx_sched_layer > hw->sw_entry_point_layer) {
        if (node->parent == NULL) {
            return LORVO_ERR_CFG;
        }
        if (node->parent->num_children != 1) {
            break;
        }
        node = node->parent;
    }
    lorvo_sched_free_node(pi, node);
    return LORVO_SUCCESS;
}

// The first node under `node` (inclusive) just above the VSI layer with room for one more VSI node; a
// higher node with room of its own needs no new node in its layer.
lorvo_sched_node* FindVsiParentRoom(lorvo_hw* hw, lorvo_sched_node* node, u8 vsi_layer, LayerCounts counts) {
    const bool room = node->num_children < hw->max_children[node->tx_sched_layer];
    if (node->tx_sched_layer + 1u == vsi_layer) {
        return room ? node : NULL;
    }
    if (room) {
        counts[node->tx_sched_layer] = 0;
    }
    for (u8 i = 0; i < node->num_children; i++) {
        lorvo_sched_node* found = FindVsiParentRoom(hw, node->children[i], vsi_layer, counts);
        if (found != NULL) {
            return found;
        }
    }
    return NULL;
}

// Moves the VSI node of the TC under the aggregator's node (aggregator 0: the default one).
lorvo_status PutVsiInAgg(lorvo_port_info* pi, u16 vsi_handle, u32 agg_id, u8 tc) {
    lorvo_hw* hw = pi->hw;
    lorvo_sched_node* tc_node = lorvo_sched_get_tc_node(pi, tc);
    if (tc_node == NULL) {
        return LORVO_ERR_CFG;
    }
    lorvo_sched_node* agg_node = lorvo_sched_find_agg_node(hw, tc_node, agg_id);
    lorvo_sched_node* vsi_node = lorvo_sched_find_vsi_node(hw, tc_node, vsi_handle);
    if (agg_node == NULL || vsi_node == NULL) {
        return LORVO_ERR_DOES_NOT_EXIST;
    }
    const u8 agg_layer = lorvo_sched_agg_layer(hw);
    const u8 vsi_layer = lorvo_sched_vsi_layer(hw);
    LayerCounts counts = {};
    for (u32 layer = agg_layer + 1u; layer < vsi_layer; layer++) {
        counts[layer] = 1;
    }
    lorvo_sched_node* parent = NULL;
    for (u8 i = 0; i < agg_node->num_children && parent == NULL; i++) {
        parent = FindVsiParentRoom(hw, agg_node->children[i], vsi_layer, counts);
    }
    if (parent == NULL && agg_layer + 1u < vsi_layer) {
        lorvo_status status = BuildPath(pi, tc_node, agg_node, static_cast<u8>(agg_layer + 1u),
                                        static_cast<u8>(vsi_layer - 1u), counts, NULL, &parent);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    if (parent == NULL) {
        parent = agg_node;
    }
    const u32 teid = vsi_node->info.node_teid;
    return lorvo_sched_move_to_parent(pi, parent, 1, &teid);
}

// Takes the aggregator out of one TC: its VSIs go back to the default aggregator first.
lorvo_status AggLeaveTc(lorvo_port_info* pi, lorvo_sched_agg_info* agg, u8 tc, bool drop_entries) {
    if (!lorvo_bitmap_test(agg->tc_bitmap, tc)) {
        return LORVO_SUCCESS;
    }
    lorvo_list_entry* next = NULL;
    for (lorvo_list_entry* it = agg->agg_vsi_list.next; it != &agg->agg_vsi_list; it = next) {
        next = it->next;
        auto* entry = LORVO_LIST_ENTRY(it, lorvo_sched_agg_vsi_info, list_entry);
        if (!lorvo_bitmap_test(entry->tc_bitmap, tc)) {
            continue;
        }
        const lorvo_status status = PutVsiInAgg(pi, entry->vsi_handle, 0, tc);
        if (status != LORVO_SUCCESS) {
            return status;
        }
        lorvo_bitmap_clear(tc, entry->tc_bitmap);
        if (drop_entries && !lorvo_bitmap_any_set(entry->tc_bitmap, kTcBits)) {
            lorvo_list_del(&entry->list_entry);
            HwaFreeMemory(entry, __FILE__, __LINE__);
        }
    }
    const lorvo_status status = DeleteAggNode(pi, agg->agg_id, tc);
    if (status == LORVO_SUCCESS) {
        lorvo_bitmap_clear(tc, agg->tc_bitmap);
    }
    return status;
}

} // namespace

// ---- lookups --------------------------------------------------------------------------------------------

lorvo_sched_node* lorvo_sched_find_vsi_node(lorvo_hw* hw, lorvo_sched_node* tc_node, u16 vsi_handle) {
    return FindAtLayer(tc_node, lorvo_sched_vsi_layer(hw),
                       [&](const lorvo_sched_node* node) { return node->vsi_handle == vsi_handle; });
}

lorvo_sched_node* lorvo_sched_find_agg_node(lorvo_hw* hw, lorvo_sched_node* tc_node, u32 agg_id) {
    return FindAtLayer(tc_node, lorvo_sched_agg_layer(hw),
                       [&](const lorvo_sched_node* node) { return node->agg_id == agg_id; });
}

lorvo_sched_node* lorvo_sched_get_free_queue_parent(lorvo_port_info* pi, u16 vsi_handle, u8 tc, u8 owner) {
    if (pi == NULL || tc >= LORVO_MAX_TRAFFIC_CLASS) {
        return NULL;
    }
    lorvo_hw* hw = pi->hw;
    lorvo_vsi_ctx* ctx = lorvo_get_vsi_ctx(hw, vsi_handle);
    if (ctx == NULL || ctx->sched.vsi_node[tc] == NULL) {
        return NULL;
    }
    lorvo_sched_node* vsi_node = ctx->sched.vsi_node[tc];
    const u8 qgroup_layer = lorvo_sched_qgroup_layer(hw);
    for (lorvo_sched_node* node = lorvo_sched_first_at_layer(hw, vsi_node, qgroup_layer); node != NULL;
         node = node->sibling) {
        if (lorvo_sched_in_subtree(hw, vsi_node, node) &&
            node->num_children < hw->max_children[qgroup_layer] && node->owner == owner) {
            return node;
        }
    }
    return NULL;
}

// ---- VSI configuration ----------------------------------------------------------------------------------

namespace {

// The TEIDs of a subtree's nodes, taken before a change that adds nodes, so that a change the firmware
// refuses part way can take back the nodes it added.
class TreeSnapshot {
  public:
    explicit TreeSnapshot(const lorvo_sched_node* top) {
        const u32 count = Count(top);
        teids_ = static_cast<u32*>(HwaAllocateMemory(count * sizeof(u32), __FILE__, __LINE__));
        if (teids_ != NULL) {
            Collect(top);
        }
    }
    TreeSnapshot(const TreeSnapshot&) = delete;
    TreeSnapshot& operator=(const TreeSnapshot&) = delete;
    ~TreeSnapshot() {
        if (teids_ != NULL) {
            HwaFreeMemory(teids_, __FILE__, __LINE__);
        }
    }
    bool Ok() const { return teids_ != NULL; }
    // Removes every node under `node` the snapshot does not hold (with what hangs below it), best effort.
    void RemoveAdded(lorvo_port_info* pi, lorvo_sched_node* node) const {
        for (u8 i = 0; i < node->num_children;) {
            lorvo_sched_node* child = node->children[i];
            if (Holds(child->info.node_teid)) {
                RemoveAdded(pi, child);
                i++;
            } else if (lorvo_sched_remove_node(pi, child) != LORVO_SUCCESS) {
                lorvo_debug(pi->hw, LORVO_DBG_SCHED, "Failed to take back node 0x%x\n", child->info.node_teid);
                i++;
            }
        }
    }

  private:
    static u32 Count(const lorvo_sched_node* node) {
        u32 n = 1;
        for (u8 i = 0; i < node->num_children; i++) {
            n += Count(node->children[i]);
        }
        return n;
    }
    void Collect(const lorvo_sched_node* node) {
        teids_[size_++] = node->info.node_teid;
        for (u8 i = 0; i < node->num_children; i++) {
            Collect(node->children[i]);
        }
    }
    bool Holds(u32 teid) const {
        for (u32 i = 0; i < size_; i++) {
            if (teids_[i] == teid) {
                return true;
            }
        }
        return false;
    }

    u32* teids_ = NULL;
    u32 size_ = 0;
};

// Attaches the VSI's path in the TC if it has none, sizes it and resumes it.
lorvo_status EnableVsi(lorvo_port_info* pi, lorvo_sched_node* tc_node, lorvo_vsi_ctx* ctx, u16 vsi_handle, u8 tc,
                       u16 maxqs, u8 owner) {
    lorvo_hw* hw = pi->hw;
    lorvo_sched_node* vsi_node = lorvo_sched_find_vsi_node(hw, tc_node, vsi_handle);
    if (vsi_node == NULL) {
        lorvo_status status = AttachVsi(pi, vsi_handle, tc);
        if (status != LORVO_SUCCESS) {
            return status;
        }
        vsi_node = lorvo_sched_find_vsi_node(hw, tc_node, vsi_handle);
        if (vsi_node == NULL) {
            return LORVO_ERR_CFG;
        }
        ctx->sched.vsi_node[tc] = vsi_node;
        vsi_node->in_use = 1;
        ctx->sched.max_lanq[tc] = 0;
    }
    lorvo_status status = GrowVsiQueues(pi, vsi_handle, tc, maxqs, owner);
    if (status != LORVO_SUCCESS || vsi_node->in_use) {
        return status;
    }
    const u32 teid = vsi_node->info.node_teid;
    status = lorvo_sched_set_suspended(hw, 1, &teid, FALSE);
    if (status == LORVO_SUCCESS) {
        vsi_node->in_use = 1;
    }
    return status;
}

} // namespace

lorvo_status lorvo_sched_config_vsi(lorvo_port_info* pi, u16 vsi_handle, u8 tc, u16 maxqs, u8 owner,
                                    BOOLEAN enable) {
    if (pi == NULL || tc >= LORVO_MAX_TRAFFIC_CLASS) {
        return LORVO_ERR_PARAM;
    }
    lorvo_hw* hw = pi->hw;
    lorvo_debug(hw, LORVO_DBG_SCHED, "add/config VSI %d\n", vsi_handle);
    lorvo_sched_node* tc_node = lorvo_sched_get_tc_node(pi, tc);
    lorvo_vsi_ctx* ctx = lorvo_get_vsi_ctx(hw, vsi_handle);
    if (tc_node == NULL || ctx == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_sched_node* vsi_node = lorvo_sched_find_vsi_node(hw, tc_node, vsi_handle);
    if (!enable) {
        if (vsi_node == NULL || !vsi_node->in_use) {
            return LORVO_SUCCESS;
        }
        const u32 teid = vsi_node->info.node_teid;
        const lorvo_status status = lorvo_sched_set_suspended(hw, 1, &teid, TRUE);
        if (status == LORVO_SUCCESS) {
            vsi_node->in_use = 0;
        }
        return status;
    }
    // A step the firmware refuses takes back the nodes the steps before it added, and the VSI's records.
    const TreeSnapshot before(tc_node);
    if (!before.Ok()) {
        return LORVO_ERR_NO_MEMORY;
    }
    lorvo_sched_node* const kept_node = ctx->sched.vsi_node[tc];
    const u16 kept_lanq = ctx->sched.max_lanq[tc];
    const lorvo_status status = EnableVsi(pi, tc_node, ctx, vsi_handle, tc, maxqs, owner);
    if (status != LORVO_SUCCESS) {
        before.RemoveAdded(pi, tc_node);
        ctx->sched.vsi_node[tc] = vsi_node != NULL ? kept_node : NULL;
        ctx->sched.max_lanq[tc] = kept_lanq;
    }
    return status;
}

lorvo_status lorvo_grow_lan_queue_ctx(lorvo_hw* hw, u16 vsi_handle, u8 tc, u16 new_numqs) {
    lorvo_vsi_ctx* ctx = lorvo_get_vsi_ctx(hw, vsi_handle);
    if (ctx == NULL || tc >= LORVO_MAX_TRAFFIC_CLASS) {
        return LORVO_ERR_PARAM;
    }
    if (ctx->lan_q_ctx[tc] != NULL && ctx->num_lan_q_entries[tc] >= new_numqs) {
        return LORVO_SUCCESS;
    }
    void* grown = HwaAllocateMemory(static_cast<u32>(new_numqs) * sizeof(u16), __FILE__, __LINE__);
    if (grown == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    if (ctx->lan_q_ctx[tc] != NULL) {
        std::memcpy(grown, ctx->lan_q_ctx[tc], ctx->num_lan_q_entries[tc] * sizeof(u16));
        HwaFreeMemory(ctx->lan_q_ctx[tc], __FILE__, __LINE__);
    }
    ctx->lan_q_ctx[tc] = grown;
    ctx->num_lan_q_entries[tc] = new_numqs;
    return LORVO_SUCCESS;
}

lorvo_status lorvo_sched_remove_vsi(lorvo_port_info* pi, u16 vsi_handle, u8 owner) {
    if (pi == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_hw* hw = pi->hw;
    lorvo_debug(hw, LORVO_DBG_SCHED, "removing VSI %d\n", vsi_handle);
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle)) {
        return LORVO_ERR_PARAM;
    }
    lorvo_acquire_lock(&pi->sched_lock);
    lorvo_vsi_ctx* ctx = lorvo_get_vsi_ctx(hw, vsi_handle);
    lorvo_status status = ctx == NULL ? LORVO_ERR_PARAM : LORVO_SUCCESS;
    for (u8 tc = 0; status == LORVO_SUCCESS && tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
        lorvo_sched_node* tc_node = lorvo_sched_get_tc_node(pi, tc);
        lorvo_sched_node* vsi_node =
            tc_node != NULL ? lorvo_sched_find_vsi_node(hw, tc_node, vsi_handle) : NULL;
        if (vsi_node == NULL) {
            continue;
        }
        // Queue leaves are the queue code's to remove, with their firmware queues.
        if (lorvo_sched_subtree_has_leaf(vsi_node)) {
            lorvo_debug(hw, LORVO_DBG_SCHED, "VSI has leaf nodes in TC %d\n", tc);
            status = LORVO_ERR_IN_USE;
            break;
        }
        // A delete the firmware refuses ends the removal with the nodes it still has kept, so that the
        // next removal deletes them.
        for (u8 i = 0; status == LORVO_SUCCESS && i < vsi_node->num_children;) {
            if (vsi_node->children[i]->owner == owner) {
                status = lorvo_sched_remove_node(pi, vsi_node->children[i]);
                i = 0;
            } else {
                i++;
            }
        }
        if (status == LORVO_SUCCESS && vsi_node->num_children == 0) {
            status = lorvo_sched_remove_node(pi, vsi_node);
            if (status != LORVO_SUCCESS) {
                break;
            }
            ctx->sched.vsi_node[tc] = NULL;
            ForgetVsiInAggs(hw, vsi_handle);
        }
        // The path is sized for nothing once its queue groups are gone; a removal the firmware refused
        // keeps the size of the nodes it kept, so that a set-up does not build a second path beside them.
        if (status == LORVO_SUCCESS && owner == LORVO_SCHED_NODE_OWNER_LAN) {
            ctx->sched.max_lanq[tc] = 0;
        }
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

lorvo_status lorvo_rm_vsi_lan_cfg(lorvo_port_info* pi, u16 vsi_handle) {
    return lorvo_sched_remove_vsi(pi, vsi_handle, LORVO_SCHED_NODE_OWNER_LAN);
}

// ---- aggregators ----------------------------------------------------------------------------------------

lorvo_sched_agg_info* lorvo_find_agg(lorvo_hw* hw, u32 agg_id) {
    for (lorvo_list_entry* it = hw->agg_list.next; it != NULL && it != &hw->agg_list; it = it->next) {
        auto* agg = LORVO_LIST_ENTRY(it, lorvo_sched_agg_info, list_entry);
        if (agg->agg_id == agg_id) {
            return agg;
        }
    }
    return NULL;
}

lorvo_sched_agg_vsi_info* lorvo_find_agg_vsi(lorvo_sched_agg_info* agg, u16 vsi_handle) {
    if (agg == NULL) {
        return NULL;
    }
    for (lorvo_list_entry* it = agg->agg_vsi_list.next; it != &agg->agg_vsi_list; it = it->next) {
        auto* entry = LORVO_LIST_ENTRY(it, lorvo_sched_agg_vsi_info, list_entry);
        if (entry->vsi_handle == vsi_handle) {
            return entry;
        }
    }
    return NULL;
}

lorvo_sched_agg_info* lorvo_find_agg_of_vsi(lorvo_hw* hw, u16 vsi_handle) {
    for (lorvo_list_entry* it = hw->agg_list.next; it != NULL && it != &hw->agg_list; it = it->next) {
        auto* agg = LORVO_LIST_ENTRY(it, lorvo_sched_agg_info, list_entry);
        if (lorvo_find_agg_vsi(agg, vsi_handle) != NULL) {
            return agg;
        }
    }
    return NULL;
}

lorvo_status lorvo_sched_apply_agg(lorvo_port_info* pi, u32 agg_id, u32 agg_type, const u32* tc_bitmap) {
    lorvo_hw* hw = pi->hw;
    lorvo_sched_agg_info* agg = lorvo_find_agg(hw, agg_id);
    if (agg == NULL) {
        agg = static_cast<lorvo_sched_agg_info*>(HwaAllocateMemory(sizeof(*agg), __FILE__, __LINE__));
        if (agg == NULL) {
            return LORVO_ERR_NO_MEMORY;
        }
        agg->agg_id = agg_id;
        agg->agg_type = agg_type;
        lorvo_list_init_head(&agg->agg_vsi_list);
        lorvo_list_add_tail(&agg->list_entry, &hw->agg_list);
    }
    for (u8 tc = 0; tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
        lorvo_status status = LORVO_SUCCESS;
        if (!lorvo_bitmap_test(tc_bitmap, tc)) {
            status = AggLeaveTc(pi, agg, tc, false);
        } else if (!lorvo_bitmap_test(agg->tc_bitmap, tc)) {
            status = CreateAggNode(pi, agg_id, tc);
            if (status == LORVO_SUCCESS) {
                lorvo_bitmap_set(tc, agg->tc_bitmap);
            }
        }
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_sched_bind_vsi_to_agg(lorvo_port_info* pi, u32 agg_id, u16 vsi_handle,
                                         const u32* tc_bitmap) {
    lorvo_hw* hw = pi->hw;
    lorvo_sched_agg_info* agg = lorvo_find_agg(hw, agg_id);
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle) || agg == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_sched_agg_vsi_info* entry = lorvo_find_agg_vsi(agg, vsi_handle);
    if (entry == NULL) {
        entry = static_cast<lorvo_sched_agg_vsi_info*>(HwaAllocateMemory(sizeof(*entry), __FILE__, __LINE__));
        if (entry == NULL) {
            return LORVO_ERR_PARAM;
        }
        entry->vsi_handle = vsi_handle;
        lorvo_list_add_tail(&entry->list_entry, &agg->agg_vsi_list);
    }
    lorvo_status status = LORVO_SUCCESS;
    for (u8 tc = 0; tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
        if (!lorvo_bitmap_test(tc_bitmap, tc)) {
            continue;
        }
        status = PutVsiInAgg(pi, vsi_handle, agg_id, tc);
        if (status != LORVO_SUCCESS) {
            break;
        }
        if (agg_id != 0) {
            lorvo_bitmap_set(tc, entry->tc_bitmap);
        } else {
            lorvo_bitmap_clear(tc, entry->tc_bitmap);
        }
        LeaveOtherAggs(hw, agg, vsi_handle, tc);
    }
    if (!lorvo_bitmap_any_set(entry->tc_bitmap, kTcBits)) {
        lorvo_list_del(&entry->list_entry);
        HwaFreeMemory(entry, __FILE__, __LINE__);
    }
    return status;
}

lorvo_status lorvo_save_agg_replay_tcs(lorvo_port_info* pi, u32 agg_id, const u32* tc_bitmap) {
    lorvo_sched_agg_info* agg = lorvo_find_agg(pi->hw, agg_id);
    if (agg == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_bitmap_copy(agg->replay_tc_bitmap, tc_bitmap, kTcBits);
    return LORVO_SUCCESS;
}

lorvo_status lorvo_save_agg_vsi_replay_tcs(lorvo_port_info* pi, u32 agg_id, u16 vsi_handle,
                                           const u32* tc_bitmap) {
    lorvo_sched_agg_vsi_info* entry = lorvo_find_agg_vsi(lorvo_find_agg(pi->hw, agg_id), vsi_handle);
    if (entry == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_bitmap_copy(entry->replay_tc_bitmap, tc_bitmap, kTcBits);
    return LORVO_SUCCESS;
}

lorvo_status lorvo_cfg_aggregator(lorvo_port_info* pi, u32 agg_id, u32 agg_type, u8 tc_bitmap) {
    if (pi == NULL) {
        return LORVO_ERR_PARAM;
    }
    const u32 tcs[1] = {tc_bitmap};
    lorvo_acquire_lock(&pi->sched_lock);
    lorvo_status status = lorvo_sched_apply_agg(pi, agg_id, agg_type, tcs);
    if (status == LORVO_SUCCESS) {
        status = lorvo_save_agg_replay_tcs(pi, agg_id, tcs);
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

lorvo_status lorvo_cfg_vsi_aggregator(lorvo_port_info* pi, u32 agg_id, u16 vsi_handle, u8 tc_bitmap) {
    if (pi == NULL) {
        return LORVO_ERR_PARAM;
    }
    const u32 tcs[1] = {tc_bitmap};
    lorvo_acquire_lock(&pi->sched_lock);
    lorvo_status status = lorvo_sched_bind_vsi_to_agg(pi, agg_id, vsi_handle, tcs);
    // A binding that left the VSI in none of the aggregator's TCs (aggregator 0 always does) dropped its
    // entry: there is nothing to replay, and nothing failed.
    if (status == LORVO_SUCCESS && lorvo_find_agg_vsi(lorvo_find_agg(pi->hw, agg_id), vsi_handle) != NULL) {
        status = lorvo_save_agg_vsi_replay_tcs(pi, agg_id, vsi_handle, tcs);
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

lorvo_status lorvo_remove_aggregator(lorvo_port_info* pi, u32 agg_id) {
    if (pi == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_acquire_lock(&pi->sched_lock);
    lorvo_sched_agg_info* agg = lorvo_find_agg(pi->hw, agg_id);
    lorvo_status status = agg == NULL ? LORVO_ERR_DOES_NOT_EXIST : LORVO_SUCCESS;
    for (u8 tc = 0; status == LORVO_SUCCESS && tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
        status = AggLeaveTc(pi, agg, tc, true);
    }
    if (status == LORVO_SUCCESS && lorvo_bitmap_any_set(agg->tc_bitmap, kTcBits)) {
        status = LORVO_ERR_IN_USE;
    }
    if (status == LORVO_SUCCESS) {
        FreeAgg(agg);
        lorvo_sched_prune_rl_profiles(pi);
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}

void lorvo_sched_free_agg_list(lorvo_hw* hw) {
    if (hw == NULL || hw->agg_list.next == NULL) {
        return;
    }
    while (!lorvo_list_empty(&hw->agg_list)) {
        FreeAgg(LORVO_LIST_ENTRY(hw->agg_list.next, lorvo_sched_agg_info, list_entry));
    }
}
