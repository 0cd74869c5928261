// The transmit scheduler of the 100-gigabit shared code: the layer table, the port trees built from the
// firmware's default topology, the node operations and lookups, the scheduler commands, the burst size.
#include "lorvo_sched.h"

#include <cstring>

#include "hwaprim.h"
#include "lorvo_cmd.h"
#include "lorvo_sched_bw.h"
#include "lorvo_common.h"
#include "lorvo_switch.h"

namespace {

// Below 2 KB the code is the size in bytes, in 256-byte steps; above it the size in KB with this bit.
constexpr u32 kBurstKbLimit = 2048u;
// Sizes below 2 KB are rounded to a multiple of this, so 300 becomes 256 and 400 becomes 512.
constexpr u32 kBurstByteStep = 256u;
// Rounding can lift a size to 2048, which is the very bit that marks the KB form. The cap at 2047
// keeps bit 11 clear, so the code still reads as bytes.
constexpr u32 kBurstByteMax = 2047u;
constexpr u32 kBurstKb = 1024u;
constexpr u16 kBurstInKb = 0x800u;

// The fixed layer table: node limit and CIR and EIR profile counts by layer; every layer's sibling groups
// hold eight nodes and every layer has the same number of shared-limit profiles.
struct LayerRow {
    u16 nodes;
    u16 cir_profiles;
    u16 eir_profiles;
};
// Row i describes layer i counted from 0. lorvo_sched_init_layer_info copies it into the record
// that carries layer number i + 1.
constexpr LayerRow kLayerRows[LORVO_MAX_SCHED_LAYERS] = {
    {21, 21, 21},     {64, 32, 32},     {128, 32, 32},    {256, 32, 32},        {512, 64, 64},
    {1024, 128, 128}, {2048, 256, 256}, {4096, 512, 512}, {0x4000, 1024, 1024},
};
constexpr u16 kSiblingGroup = 8u;
constexpr u16 kSharedProfiles = 21u;
// The table's header: a word at 0, the layer count at 2, bytes at 4 and 6.
constexpr u16 kHdrWord0 = LORVO_MAX_SCHED_LAYERS;
constexpr u8 kHdrByte6 = 8u;
constexpr u32 kHdrLayerCountOffset = 2u;
constexpr u32 kHdrByte4Offset = 4u;
constexpr u32 kHdrByte6Offset = 6u;

// A default-topology branch: element count at byte 4, records from byte 8.
constexpr u32 kBranchElemCountOffset = 4u;

// Add-elements, delete and move buffers: a group header {u32 parent TEID, u16 count, u16 reserved}.
constexpr u32 kGroupHeaderBytes = 8u;
// One moved node takes 16 bytes: old parent TEID at 0, new parent TEID at 4, node count at 8, two
// unused bytes, and the node's TEID at 12.
constexpr u32 kMoveBufBytes = 16u;
constexpr u8 kNewElemValidSections =
    LORVO_SCHED_VALID_GENERIC | LORVO_SCHED_VALID_CIR | LORVO_SCHED_VALID_EIR;

// Returns NULL when there is no memory, so each caller checks. The callers also count on zeroed
// memory: NewNode, for one, leaves num_children, parent and sibling unset.
template <typename T> T* Allocate(u32 count) {
    return static_cast<T*>(HwaAllocateMemory(count * static_cast<u32>(sizeof(T)), __FILE__, __LINE__));
}

// Accepts NULL because a node in a layer without children has no child array.
void Free(void* p) {
    if (p != NULL) {
        HwaFreeMemory(p, __FILE__, __LINE__);
    }
}

// A node of `layer` with room for as many children as the layer allows.
lorvo_sched_node* NewNode(lorvo_hw* hw, u8 layer) {
    lorvo_sched_node* node = Allocate<lorvo_sched_node>(1);
    if (node == NULL) {
        return NULL;
    }
    const u16 max = hw->max_children[layer];
    // A limit of 0 leaves children NULL, which HasRoom and lorvo_sched_reparent take as "cannot
    // have children". The limits come from hw->max_children, so lorvo_sched_init_layer_info has to
    // run before the first tree is built.
    if (max != 0) {
        node->children = Allocate<lorvo_sched_node*>(max);
        if (node->children == NULL) {
            // The half-made node is given back here, since the caller gets only NULL and could not
            // free it.
            Free(node);
            return NULL;
        }
    }
    node->tx_sched_layer = layer;
    return node;
}

// Frees a node and its subtree in the mirror only: the firmware's elements stay as they are.
void DropMirror(lorvo_sched_node* node) {
    if (node == NULL) {
        return;
    }
    // The children are not detached one by one, because the arrays that name them go as well.
    // Sibling links and VSI contexts are not repaired either, so this suits only a whole tree that
    // nothing else refers to yet.
    for (u8 i = 0; i < node->num_children; i++) {
        DropMirror(node->children[i]);
    }
    Free(node->children);
    Free(node);
}

u16 MaxChildren(lorvo_hw* hw, const lorvo_sched_node* node) {
    // A layer beyond the table has a limit of 0, so such a node takes no children and the array is
    // not read past its end.
    return node->tx_sched_layer < LORVO_MAX_SCHED_LAYERS ? hw->max_children[node->tx_sched_layer] : 0;
}

bool HasRoom(lorvo_hw* hw, const lorvo_sched_node* node) {
    return node->children != NULL && node->num_children < MaxChildren(hw, node);
}

// Removes the node from its parent's array but leaves node->parent as it was: lorvo_sched_reparent
// overwrites it afterwards, and ForgetNode frees the node.
void DetachFromParent(lorvo_sched_node* node) {
    lorvo_sched_node* parent = node->parent;
    if (parent == NULL) {
        return;
    }
    for (u8 i = 0; i < parent->num_children; i++) {
        if (parent->children[i] == node) {
            // The later children move up one place, so the array stays dense and keeps its order.
            // Code that walks children[0..num_children) or frees children[0] repeatedly relies on
            // this.
            for (u8 j = i; j + 1 < parent->num_children; j++) {
                parent->children[j] = parent->children[j + 1];
            }
            parent->num_children--;
            parent->children[parent->num_children] = NULL;
            break;
        }
    }
}

// Every node of the tree under `start` whose sibling link names `node` takes `node`'s own link instead, so
// no chain keeps a freed node whichever way the tree was moved since the chain was built.
void UnlinkSibling(lorvo_sched_node* start, const lorvo_sched_node* node) {
    if (start == NULL) {
        return;
    }
    // If the node was the last of its chain, its own link is NULL and the link that named it
    // becomes the new end.
    if (start->sibling == node) {
        start->sibling = node->sibling;
    }
    for (u8 i = 0; i < start->num_children; i++) {
        UnlinkSibling(start->children[i], node);
    }
}

// The bits of word `i` of a `size`-bit set that belong to the set.
u32 WordBits(u32 i, u16 size) {
    const u32 words = LORVO_BITMAP_WORDS(static_cast<u32>(size));
    // Only the last word can be partly used. A set of 40 bits has two words: word 0 gives all
    // ones, word 1 gives (1 << 8) - 1 = 0xFF. When the size is a multiple of 32 the last word
    // counts whole, which also avoids an empty mask.
    return i + 1u == words && size % 32u != 0 ? (1u << (size % 32u)) - 1u : ~0u;
}

bool IsFirmwareOwnedType(u8 type) {
    // These elements are not deleted by the node operations on their own account; LibraryElement
    // uses this test to keep them out of the firmware delete command.
    return type == LORVO_SCHED_NODE_TC || type == LORVO_SCHED_NODE_ROOT_PORT || type == LORVO_SCHED_NODE_LEAF;
}

} // namespace

// ---- admin commands -------------------------------------------------------------------------------------

lorvo_status lorvo_aq_get_default_topology(lorvo_hw* hw, u8 lport, void* buf, u16 buf_size, u8* num_branches,
                                           lorvo_aq_cmd_details* cd) {
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_GET_DFLT_TOPO);
    // The port goes out in byte 0 of the parameters and the branch count comes back in byte 1 of
    // the same descriptor. RD is not set, since the buffer is filled by the firmware and carries
    // nothing to it.
    desc.params.raw[0] = lport;
    desc.flags |= LORVO_AQ_FLAG_BUF;
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, buf, buf_size, cd);
    if (status == LORVO_SUCCESS && num_branches != NULL) {
        *num_branches = desc.params.raw[1];
    }
    return status;
}

lorvo_status lorvo_aq_sched_elems_cmd(lorvo_hw* hw, u16 opcode, u16 count, void* buf, u16 buf_size, u16* done,
                                      lorvo_aq_cmd_details* cd) {
    // Common form of the element commands: the count goes out in the first parameter word, and the
    // number the firmware handled comes back in the next. The buffer is sent to the firmware and
    // can hold its answer afterwards, as lorvo_sched_create_nodes uses it to read the new TEIDs.
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, opcode);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0, count);
    desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, buf, buf_size, cd);
    // *done is written only on success. Callers set it to 0 first and compare it with what they
    // asked for, because a command can succeed without handling every item.
    if (status == LORVO_SUCCESS && done != NULL) {
        *done = lorvo_cmd_get16(&desc, LORVO_AQ_PARAM0 + 2);
    }
    return status;
}

lorvo_status lorvo_aq_sched_add(lorvo_hw* hw, u16 groups, void* buf, u16 buf_size, u16* done,
                                lorvo_aq_cmd_details* cd) {
    // The count is of groups, not elements: any number of new nodes under one parent is a single
    // group. Move and delete count the same way.
    return lorvo_aq_sched_elems_cmd(hw, LORVO_AQC_OPC_ADD_SCHED_ELEMS, groups, buf, buf_size, done, cd);
}

lorvo_status lorvo_aq_sched_config(lorvo_hw* hw, u16 elems, void* buf, u16 buf_size, u16* done,
                                   lorvo_aq_cmd_details* cd) {
    return lorvo_aq_sched_elems_cmd(hw, LORVO_AQC_OPC_CFG_SCHED_ELEMS, elems, buf, buf_size, done, cd);
}

lorvo_status lorvo_aq_query_sched_elements(lorvo_hw* hw, u16 elems, void* buf, u16 buf_size, u16* done,
                                           lorvo_aq_cmd_details* cd) {
    return lorvo_aq_sched_elems_cmd(hw, LORVO_AQC_OPC_QUERY_SCHED_ELEMS, elems, buf, buf_size, done, cd);
}

lorvo_status lorvo_aq_sched_move(lorvo_hw* hw, u16 groups, void* buf, u16 buf_size, u16* done,
                                 lorvo_aq_cmd_details* cd) {
    return lorvo_aq_sched_elems_cmd(hw, LORVO_AQC_OPC_MOVE_SCHED_ELEMS, groups, buf, buf_size, done, cd);
}

lorvo_status lorvo_aq_sched_suspend(lorvo_hw* hw, u16 count, void* buf, u16 buf_size, u16* done,
                                    lorvo_aq_cmd_details* cd) {
    // The buffer is a plain array of 32-bit TEIDs without a group header, so here the count is the
    // number of nodes. Resume takes the same buffer.
    return lorvo_aq_sched_elems_cmd(hw, LORVO_AQC_OPC_SUSPEND_SCHED_ELEMS, count, buf, buf_size, done, cd);
}

lorvo_status lorvo_aq_sched_resume(lorvo_hw* hw, u16 count, void* buf, u16 buf_size, u16* done,
                                   lorvo_aq_cmd_details* cd) {
    return lorvo_aq_sched_elems_cmd(hw, LORVO_AQC_OPC_RESUME_SCHED_ELEMS, count, buf, buf_size, done, cd);
}

lorvo_status lorvo_aq_sched_delete(lorvo_hw* hw, u16 groups, void* buf, u16 buf_size, u16* done,
                                   lorvo_aq_cmd_details* cd) {
    return lorvo_aq_sched_elems_cmd(hw, LORVO_AQC_OPC_DELETE_SCHED_ELEMS, groups, buf, buf_size, done, cd);
}

lorvo_status lorvo_aq_sched_0413(lorvo_hw* hw, u32 teid, void* buf, u16 buf_size, lorvo_aq_cmd_details* cd) {
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_SCHED_0413);
    // Unlike the element commands, this one carries a 32-bit TEID in its parameters and sends no
    // buffer contents.
    lorvo_cmd_put32(&desc, LORVO_AQ_PARAM0, teid);
    desc.flags |= LORVO_AQ_FLAG_BUF;
    return lorvo_aq_send_cmd(hw, &desc, buf, buf_size, cd);
}

lorvo_status lorvo_aq_sched_0414(lorvo_hw* hw, u16 count, void* buf, u16 buf_size, lorvo_aq_cmd_details* cd) {
    return lorvo_aq_sched_elems_cmd(hw, LORVO_AQC_OPC_SCHED_0414, count, buf, buf_size, NULL, cd);
}

lorvo_status lorvo_aq_sched_0416(lorvo_hw* hw, u16 count, void* buf, u16 buf_size, lorvo_aq_cmd_details* cd) {
    return lorvo_aq_sched_elems_cmd(hw, LORVO_AQC_OPC_SCHED_0416, count, buf, buf_size, NULL, cd);
}

lorvo_status lorvo_aq_rl_profile_cmd(lorvo_hw* hw, u16 opcode, u16 count, void* buf, u16 buf_size, u16* done,
                                     lorvo_aq_cmd_details* cd) {
    // The profile commands have the element commands' form.
    return lorvo_aq_sched_elems_cmd(hw, opcode, count, buf, buf_size, done, cd);
}

// ---- layer table and port trees -------------------------------------------------------------------------

lorvo_status lorvo_sched_init_layer_info(lorvo_hw* hw) {
    LORVO_ENTER(hw);
    // A second call is harmless: the table is built once and kept until lorvo_sched_cleanup_all
    // frees it and clears the pointer.
    if (hw->layer_info != NULL) {
        return LORVO_SUCCESS;
    }
    constexpr u32 kRecordsBytes = LORVO_MAX_SCHED_LAYERS * LORVO_SCHED_LAYER_REC_BYTES;
    // The header and the records are first laid out in one temporary image and then read back from
    // it. Only the records outlive the function, as the copy in hw->layer_info.
    u8* image = Allocate<u8>(LORVO_SCHED_LAYER_HDR_BYTES + kRecordsBytes);
    if (image == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    lorvo_buf_put16(image, kHdrWord0);
    lorvo_buf_put16(image + kHdrLayerCountOffset, LORVO_MAX_SCHED_LAYERS);
    image[kHdrByte6Offset] = kHdrByte6;
    auto* records = reinterpret_cast<lorvo_sched_layer_rec*>(image + LORVO_SCHED_LAYER_HDR_BYTES);
    for (u32 i = 0; i < LORVO_MAX_SCHED_LAYERS; i++) {
        records[i].layer_num = static_cast<u8>(i + 1u);
        records[i].max_device_nodes = kLayerRows[i].nodes;
        records[i].max_pf_nodes = kLayerRows[i].nodes;
        records[i].max_sibl_grp_sz = kSiblingGroup;
        records[i].max_cir_rl_profiles = kLayerRows[i].cir_profiles;
        records[i].max_eir_rl_profiles = kLayerRows[i].eir_profiles;
        records[i].max_srl_profiles = kSharedProfiles;
    }

    hw->num_tx_sched_layers = static_cast<u8>(lorvo_buf_get16(image + kHdrLayerCountOffset));
    hw->num_tx_sched_phys_layers = static_cast<u8>(lorvo_buf_get16(image));
    hw->sched_hdr_byte4 = image[kHdrByte4Offset];
    hw->sched_hdr_byte6 = image[kHdrByte6Offset];
    // A node's children live one layer down: the leaves, in the last layer, have none.
    for (u32 i = 0; i + 1u < hw->num_tx_sched_layers; i++) {
        // Layer i takes its limit from the record of layer i + 1. With nine layers, entries 0 to 7
        // become 8 and the last layer's entry is not written.
        hw->max_children[i] = records[i + 1u].max_sibl_grp_sz;
    }
    hw->layer_info =
        static_cast<lorvo_sched_layer_rec*>(lorvo_memdup(hw, records, kRecordsBytes, LORVO_NONDMA_TO_NONDMA));
    Free(image);
    // The image is freed before the copy is checked, so it is released on both paths. If the copy
    // failed, layer_info is still NULL and a later call builds everything again.
    return hw->layer_info == NULL ? LORVO_ERR_NO_MEMORY : LORVO_SUCCESS;
}

// Builds the host's mirror of a port's scheduler tree. It asks the firmware for the default
// topology, checks all counts, adds the elements from the root down, then removes the default
// queue and path. The port is marked ready only at the end, so lorvo_sched_release_port ignores a
// port that failed here.
lorvo_status lorvo_sched_init_port(lorvo_port_info* pi) {
    if (pi == NULL || pi->hw == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_hw* hw = pi->hw;
    LORVO_ENTER(hw);
    u8* buf = Allocate<u8>(LORVO_DFLT_TOPO_BUF_LEN);
    if (buf == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    u8 num_branches = 0;
    lorvo_status status =
        lorvo_aq_get_default_topology(hw, pi->virt_port, buf, LORVO_DFLT_TOPO_BUF_LEN, &num_branches, NULL);
    if (status != LORVO_SUCCESS) {
        Free(buf);
        return status;
    }
    // The count sizes the loops over num_elems and over the buffer, so it is checked before either
    // is indexed.
    if (num_branches < 1 || num_branches > LORVO_MAX_TOPO_BRANCHES) {
        lorvo_debug(hw, LORVO_DBG_SCHED, "num_branches unexpected %d\n", num_branches);
        Free(buf);
        return LORVO_ERR_PARAM;
    }
    // Every branch's count is the firmware's word: none may reach past its branch's nine records.
    u16 num_elems[LORVO_MAX_TOPO_BRANCHES] = {};
    for (u32 i = 0; i < num_branches; i++) {
        num_elems[i] = lorvo_buf_get16(buf + i * LORVO_DFLT_TOPO_BRANCH_BYTES + kBranchElemCountOffset);
        if (num_elems[i] < 1 || num_elems[i] > LORVO_MAX_TOPO_BRANCH_ELEMS) {
            lorvo_debug(hw, LORVO_DBG_SCHED, "num_elems unexpected %d\n", num_elems[i]);
            Free(buf);
            return LORVO_ERR_PARAM;
        }
    }
    // Record 0 of a branch lies after the branch header; branch i starts i *
    // LORVO_DFLT_TOPO_BRANCH_BYTES into the buffer.
    auto branch = [&](u32 i) {
        return reinterpret_cast<const lorvo_sched_elem*>(buf + i * LORVO_DFLT_TOPO_BRANCH_BYTES +
                                                         LORVO_DFLT_TOPO_BRANCH_HEADER);
    };
    const lorvo_sched_elem* first = branch(0);
    const u16 n0 = num_elems[0];
    // The firmware's default path ends in a queue leaf; the last node is the one above it.
    if (n0 > 2 && first[n0 - 1].data.elem_type == LORVO_SCHED_NODE_LEAF) {
        pi->last_node_teid = first[n0 - 2].node_teid;
    } else {
        pi->last_node_teid = first[n0 - 1].node_teid;
    }

    // Kept so that a failed build can put the old entry layer back.
    const u8 entry_layer = hw->sw_entry_point_layer;
    status = lorvo_sched_make_root(pi, &first[0]);
    for (u32 i = 0; status == LORVO_SUCCESS && i < num_branches; i++) {
        const lorvo_sched_elem* elems = branch(i);
        // Record 0 is the root, which already exists, so the walk starts at 1. The position in the
        // branch is the node's layer, and going upwards from 1 puts each parent into the tree
        // before its children.
        for (u8 j = 1; j < num_elems[i]; j++) {
            if (first[j].data.elem_type == LORVO_SCHED_NODE_ENTRY_POINT) {
                hw->sw_entry_point_layer = j;
            }
            status = lorvo_sched_add_node(pi, j, &elems[j]);
            if (status != LORVO_SUCCESS) {
                break;
            }
        }
    }
    if (status != LORVO_SUCCESS) {
        // The mirror goes, the firmware's tree stays whole: nothing of it was the library's to delete.
        DropMirror(pi->root);
        pi->root = NULL;
        hw->sw_entry_point_layer = entry_layer;
        Free(buf);
        return status;
    }

    // The firmware's own default queue goes, then the default path below the entry point: the library
    // builds its own paths there.
    lorvo_sched_node* node = pi->root;
    // Follows the first child at each level down to the end of the default path.
    while (node->num_children != 0) {
        node = node->children[0];
    }
    // LibraryElement leaves queue leaves alone, so this leaf has to be deleted in the firmware
    // explicitly. lorvo_sched_free_node then only takes it out of the mirror, and only after the
    // firmware agreed.
    if (node->info.data.elem_type == LORVO_SCHED_NODE_LEAF && node->parent != NULL) {
        const u32 teid = node->info.node_teid;
        if (lorvo_sched_fw_remove(hw, node->parent, 1, &teid) == LORVO_SUCCESS) {
            lorvo_sched_free_node(pi, node);
        }
    }
    for (node = pi->root; node != NULL;) {
        const u8 type = node->info.data.elem_type;
        // The first node at or below the entry layer that is neither a TC nor a root port is the
        // top of the default path. Freeing it takes its whole subtree along, so the walk stops
        // there and must not touch the node again.
        if (node->tx_sched_layer >= hw->sw_entry_point_layer && type != LORVO_SCHED_NODE_TC &&
            type != LORVO_SCHED_NODE_ROOT_PORT) {
            lorvo_sched_free_node(pi, node);
            break;
        }
        node = node->num_children != 0 ? node->children[0] : NULL;
    }

    // From here on the port counts as set up, with a tree, a lock and empty profile lists.
    // lorvo_sched_release_port undoes these.
    pi->port_state = 1;
    lorvo_init_lock(&pi->sched_lock);
    for (lorvo_list_entry& list : pi->rl_prof_list) {
        lorvo_list_init_head(&list);
    }
    Free(buf);
    return LORVO_SUCCESS;
}

void lorvo_sched_release_port(lorvo_port_info* pi) {
    // Only a port that finished lorvo_sched_init_port has a lock to take. Since the state is
    // cleared next, a second call returns here and does not use the destroyed lock.
    if (pi == NULL || pi->port_state != 1) {
        return;
    }
    pi->port_state = 0;
    lorvo_acquire_lock(&pi->sched_lock);
    lorvo_sched_drop_all_rl_profiles(pi);
    lorvo_sched_free_node(pi, pi->root);
    // lorvo_sched_free_node frees the root itself but does not clear the pointer to it.
    pi->root = NULL;
    lorvo_release_lock(&pi->sched_lock);
    lorvo_destroy_lock(&pi->sched_lock);
}

void lorvo_sched_cleanup_all(lorvo_hw* hw) {
    if (hw == NULL) {
        return;
    }
    Free(hw->layer_info);
    // Cleared so that lorvo_sched_init_layer_info builds the table anew if the controller is
    // brought up again.
    hw->layer_info = NULL;
    if (hw->port_info != NULL) {
        // On a switch-type MAC port_info is an array of port_info_count entries; on the others
        // only the first entry is used.
        const u16 ports = hw->mac_type == LORVO_MAC_SWITCH ? hw->port_info_count : 1;
        for (u16 i = 0; i < ports; i++) {
            lorvo_sched_release_port(&hw->port_info[i]);
        }
    }
    hw->num_tx_sched_layers = 0;
    hw->num_tx_sched_phys_layers = 0;
    hw->sched_hdr_byte4 = 0;
    hw->sched_hdr_byte6 = 0;
}

// ---- node operations ------------------------------------------------------------------------------------

lorvo_status lorvo_sched_make_root(lorvo_port_info* pi, const lorvo_sched_elem* info) {
    if (pi == NULL || info == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_sched_node* root = NewNode(pi->hw, 0);
    if (root == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    root->info = *info;
    root->in_use = 1;
    pi->root = root;
    return LORVO_SUCCESS;
}

// Mirrors an element that already exists in the firmware; it does not create one there. The parent
// must be in the tree already. Everything that can fail comes before the node is linked, so an
// error leaves the tree unchanged.
lorvo_status lorvo_sched_add_node(lorvo_port_info* pi, u8 layer, const lorvo_sched_elem* info) {
    if (pi == NULL || info == NULL || layer >= LORVO_MAX_SCHED_LAYERS) {
        return LORVO_ERR_PARAM;
    }
    lorvo_hw* hw = pi->hw;
    // Branches of the default topology share their upper elements: each element is mirrored once.
    if (lorvo_sched_find_node_by_teid(pi->root, info->node_teid) != NULL) {
        return LORVO_SUCCESS;
    }
    lorvo_sched_node* parent = lorvo_sched_find_node_by_teid(pi->root, info->parent_teid);
    if (parent == NULL) {
        lorvo_debug(hw, LORVO_DBG_SCHED, "Parent Node not found for parent_teid=0x%x\n", info->parent_teid);
        return LORVO_ERR_PARAM;
    }
    // The parent's child array was sized once, in NewNode, and does not grow. This check keeps the
    // append below inside it.
    if (!HasRoom(hw, parent)) {
        return LORVO_ERR_MAX_LIMIT;
    }
    lorvo_sched_elem elem;
    // From the caller's record only the two TEIDs are used. The stored data is what the firmware
    // reports now, so that lorvo_sched_verify_node can later compare the two byte by byte.
    const lorvo_status status = lorvo_sched_query_element(hw, info->node_teid, &elem);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    lorvo_sched_node* node = NewNode(hw, layer);
    if (node == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    node->in_use = 1;
    node->parent = parent;
    node->info = elem;
    parent->children[parent->num_children++] = node;
    return LORVO_SUCCESS;
}

// Creates nodes under one parent, first in the firmware with a single add command, then in the
// mirror through lorvo_sched_add_node, and last joins them to the layer's sibling chain. It does
// not check the parent's room beforehand; lorvo_sched_fill_layer does that and is the way to place
// more nodes than one parent can hold.
lorvo_status lorvo_sched_create_nodes(lorvo_port_info* pi, lorvo_sched_node* tc_node,
                                      lorvo_sched_node* parent, u8 layer, u16 num_nodes, u16* num_nodes_added,
                                      u32* first_node_teid) {
    if (pi == NULL || parent == NULL || num_nodes == 0) {
        return LORVO_ERR_PARAM;
    }
    lorvo_hw* hw = pi->hw;
    // Group header and elements share one buffer, whose size is bounded before it is allocated and
    // narrowed to 16 bits for the command.
    const u32 buf_size = kGroupHeaderBytes + num_nodes * LORVO_SCHED_ELEM_BYTES;
    if (buf_size > LORVO_DFLT_TOPO_BUF_LEN) {
        return LORVO_ERR_PARAM;
    }
    u8* buf = Allocate<u8>(buf_size);
    if (buf == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    lorvo_buf_put32(buf, parent->info.node_teid);
    lorvo_buf_put16(buf + 4, num_nodes);
    auto* elems = reinterpret_cast<lorvo_sched_elem*>(buf + kGroupHeaderBytes);
    // Each new element starts as a generic node with the default rate profile and weight for both
    // CIR and EIR. Its TEID is left unset because the firmware assigns it.
    for (u16 i = 0; i < num_nodes; i++) {
        elems[i].parent_teid = parent->info.node_teid;
        elems[i].data.elem_type = LORVO_SCHED_NODE_SE_GENERIC;
        elems[i].data.valid_sections = kNewElemValidSections;
        elems[i].data.cir_rl_id = LORVO_SCHED_DFLT_RL_PROF_ID;
        elems[i].data.cir_weight = LORVO_SCHED_DFLT_BW_WT;
        elems[i].data.eir_rl_id = LORVO_SCHED_DFLT_RL_PROF_ID;
        elems[i].data.eir_weight = LORVO_SCHED_DFLT_BW_WT;
    }
    u16 groups = 0;
    lorvo_status status = lorvo_aq_sched_add(hw, 1, buf, static_cast<u16>(buf_size), &groups, NULL);
    // A command that succeeds without handling the one group created nothing, so it counts as a
    // failure too.
    if (status != LORVO_SUCCESS || groups != 1) {
        lorvo_debug(hw, LORVO_DBG_SCHED, "add node failed FW Error %d\n", hw->cq[0].sq_last_status);
        Free(buf);
        return LORVO_ERR_CFG;
    }

    if (num_nodes_added != NULL) {
        *num_nodes_added = num_nodes;
    }
    if (first_node_teid != NULL) {
        *first_node_teid = elems[0].node_teid;
    }
    // The answer is in the same buffer: elems[i].node_teid now holds the TEID the firmware chose,
    // which is why the buffer is freed only after this loop.
    for (u16 i = 0; i < num_nodes; i++) {
        status = lorvo_sched_add_node(pi, layer, &elems[i]);
        if (status != LORVO_SUCCESS) {
            lorvo_debug(hw, LORVO_DBG_SCHED, "add nodes in SW DB failed status =%d\n", status);
            // The elements the tree could not take are deleted again, so that the firmware keeps only
            // those the tree holds (and whoever frees the tree frees them).
            u32 teids[LORVO_DFLT_TOPO_BUF_LEN / LORVO_SCHED_ELEM_BYTES];
            u16 left = 0;
            // With five nodes asked for and a failure at index 3, elements 3 and 4 are deleted and
            // three are reported as added.
            for (u16 k = i; k < num_nodes; k++) {
                teids[left++] = elems[k].node_teid;
            }
            (void)lorvo_sched_fw_remove(hw, parent, left, teids);
            if (num_nodes_added != NULL) {
                *num_nodes_added = i;
            }
            break;
        }
        // lorvo_sched_add_node also returns success for a TEID that is already in the tree, so the
        // node is looked up under the parent it should have.
        lorvo_sched_node* node = lorvo_sched_find_node_by_teid(parent, elems[i].node_teid);
        if (node == NULL || node->parent != parent) {
            // The firmware named an element the tree already holds elsewhere.
            lorvo_debug(hw, LORVO_DBG_SCHED, "Node is missing for teid =%d\n", elems[i].node_teid);
            status = LORVO_ERR_CFG;
            break;
        }
        node->sibling = NULL;
        // Without a TC node the new nodes get neither a traffic class nor a place in a sibling
        // chain.
        if (tc_node != NULL) {
            node->tc_num = tc_node->tc_num;
            // The chain of a layer starts at its first node within the TC and the new node goes to
            // its end. lorvo_sched_fill_layer follows these links to find the next parent when one
            // is full. If the new node is itself the first, there is nothing to link.
            lorvo_sched_node* prev = lorvo_sched_first_at_layer(hw, tc_node, layer);
            if (prev != NULL && prev != node) {
                while (prev->sibling != NULL && prev->sibling != node) {
                    prev = prev->sibling;
                }
                prev->sibling = node;
            }
        }
    }
    Free(buf);
    return status;
}

// Places nodes in a layer and spills over to the parent's siblings when the parent is full. With a
// limit of 8, six children and five nodes to add, two go here and three to the next sibling, which
// may pass some on in turn. On an error *num_nodes_added tells how many were placed before it, and
// those nodes stay.
lorvo_status lorvo_sched_fill_layer(lorvo_port_info* pi, lorvo_sched_node* tc_node, lorvo_sched_node* parent,
                                    u8 layer, u16 num_nodes, u32* first_node_teid, u16* num_nodes_added) {
    if (pi == NULL || num_nodes_added == NULL) {
        return LORVO_ERR_PARAM;
    }
    *num_nodes_added = 0;
    if (num_nodes == 0) {
        return LORVO_SUCCESS;
    }
    lorvo_hw* hw = pi->hw;
    if (parent == NULL || layer < hw->sw_entry_point_layer) {
        return LORVO_ERR_PARAM;
    }
    const u16 max = MaxChildren(hw, parent);
    // Everything fits under this parent, which ends the recursion.
    if (parent->num_children + num_nodes <= max) {
        return lorvo_sched_create_nodes(pi, tc_node, parent, layer, num_nodes, num_nodes_added,
                                        first_node_teid);
    }
    // A TC node's children are the roots of its paths: they never spill over to another TC.
    if (parent->info.data.elem_type == LORVO_SCHED_NODE_TC) {
        return LORVO_ERR_CFG;
    }
    // Receives the first TEID of later parts. The caller wants the first TEID of the whole
    // request, which the first part to place nodes supplies.
    u32 scratch = 0;
    u32* first = first_node_teid;
    u16 here = 0;
    if (parent->num_children < max) {
        // Asks for exactly the free places, so this call takes the branch above that creates the
        // nodes and goes no further.
        const lorvo_status status = lorvo_sched_fill_layer(
            pi, tc_node, parent, layer, static_cast<u16>(max - parent->num_children), first, &here);
        *num_nodes_added = here;
        if (status != LORVO_SUCCESS) {
            return status;
        }
        // If this parent was already full, nothing was placed here and the sibling's first node is
        // the one to report.
        if (here != 0) {
            first = &scratch;
        }
    }
    // The end of the chain: no parent is left to take the rest. What was placed so far stays and
    // is already counted.
    if (parent->sibling == NULL) {
        return LORVO_ERR_PARAM;
    }
    u16 there = 0;
    const lorvo_status status = lorvo_sched_fill_layer(pi, tc_node, parent->sibling, layer,
                                                       static_cast<u16>(num_nodes - here), first, &there);
    *num_nodes_added = static_cast<u16>(here + there);
    return status;
}

namespace {

// Elements the library made are deleted; the root, the TC nodes and the queue leaves are the firmware's or
// the queue code's to remove.
bool LibraryElement(const lorvo_hw* hw, const lorvo_sched_node* node) {
    return node->tx_sched_layer >= hw->sw_entry_point_layer && !IsFirmwareOwnedType(node->info.data.elem_type) &&
           node->parent != NULL;
}

// Takes a node without children out of the host's tree and frees it.
void ForgetNode(lorvo_port_info* pi, lorvo_sched_node* node);

} // namespace

// Frees a subtree and goes on whatever the firmware answers, for teardown paths that must leave no
// host memory behind. lorvo_sched_remove_node is the strict form that stops at a failure.
void lorvo_sched_free_node(lorvo_port_info* pi, lorvo_sched_node* node) {
    if (pi == NULL || node == NULL) {
        return;
    }
    lorvo_hw* hw = pi->hw;
    // Each call detaches its node from this one, so children[0] is a different child every time
    // and the loop ends when none is left.
    while (node->num_children != 0) {
        lorvo_sched_free_node(pi, node->children[0]);
    }
    if (LibraryElement(hw, node)) {
        const u32 teid = node->info.node_teid;
        (void)lorvo_sched_fw_remove(hw, node->parent, 1, &teid);
    }
    ForgetNode(pi, node);
}

// Removes a subtree from the bottom up and drops a node from the mirror only after the firmware
// deleted its element. At the first failure it returns with that node and its ancestors still in
// the tree; descendants removed before then are gone.
lorvo_status lorvo_sched_remove_node(lorvo_port_info* pi, lorvo_sched_node* node) {
    if (pi == NULL || node == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_hw* hw = pi->hw;
    while (node->num_children != 0) {
        const lorvo_status status = lorvo_sched_remove_node(pi, node->children[0]);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    // For elements that are not the library's own, the firmware is not asked and the mirror node
    // alone goes.
    if (LibraryElement(hw, node)) {
        const u32 teid = node->info.node_teid;
        const lorvo_status status = lorvo_sched_fw_remove(hw, node->parent, 1, &teid);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    ForgetNode(pi, node);
    return LORVO_SUCCESS;
}

namespace {

void ForgetNode(lorvo_port_info* pi, lorvo_sched_node* node) {
    lorvo_hw* hw = pi->hw;
    if (node->parent != NULL) {
        // Detached first, so that the sibling walk below, which starts at the root, no longer
        // passes through the node.
        DetachFromParent(node);
        if (lorvo_sched_get_tc_node(pi, node->tc_num) == NULL) {
            lorvo_debug(hw, LORVO_DBG_SCHED, "Invalid TC number %d\n", node->tc_num);
        }
        UnlinkSibling(pi->root, node);
    }
    // A VSI context never keeps a node that is gone, whichever way its tree was freed.
    lorvo_vsi_ctx* ctx = lorvo_get_vsi_ctx(hw, node->vsi_handle);
    // The context holds one node pointer per traffic class. Only pointers to this very node are
    // cleared; those for other classes stay.
    for (u32 tc = 0; ctx != NULL && tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
        if (ctx->sched.vsi_node[tc] == node) {
            ctx->sched.vsi_node[tc] = NULL;
        }
    }
    Free(node->children);
    Free(node);
}

} // namespace

// Deletes elements in the firmware and leaves the mirror alone, so the caller takes the nodes out
// of the tree itself. The TEIDs form one group under one parent and must all belong to it.
lorvo_status lorvo_sched_fw_remove(lorvo_hw* hw, lorvo_sched_node* parent, u16 num_nodes,
                                   const u32* node_teids) {
    if (hw == NULL || parent == NULL || node_teids == NULL || num_nodes == 0) {
        return LORVO_ERR_PARAM;
    }
    // Eight header bytes and four for each TEID: three nodes make 20 bytes.
    const u32 buf_size = kGroupHeaderBytes + 4u * num_nodes;
    if (buf_size > LORVO_DFLT_TOPO_BUF_LEN) {
        return LORVO_ERR_PARAM;
    }
    u8* buf = Allocate<u8>(buf_size);
    if (buf == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    lorvo_buf_put32(buf, parent->info.node_teid);
    lorvo_buf_put16(buf + 4, num_nodes);
    for (u16 i = 0; i < num_nodes; i++) {
        lorvo_buf_put32(buf + kGroupHeaderBytes + 4u * i, node_teids[i]);
    }
    u16 groups = 0;
    lorvo_status status = lorvo_aq_sched_delete(hw, 1, buf, static_cast<u16>(buf_size), &groups, NULL);
    if (status != LORVO_SUCCESS || groups != 1) {
        lorvo_debug(hw, LORVO_DBG_SCHED, "remove node failed FW error %d\n", hw->cq[0].sq_last_status);
        // An answer that deleted nothing is no deletion.
        if (status == LORVO_SUCCESS) {
            status = LORVO_ERR_CFG;
        }
    }
    Free(buf);
    return status;
}

// Moves nodes under a new parent one command at a time and updates the mirror after each success.
// If a later node fails, the earlier ones stay under the new parent in both trees.
lorvo_status lorvo_sched_move_to_parent(lorvo_port_info* pi, lorvo_sched_node* parent, u16 num_items,
                                        const u32* list) {
    if (pi == NULL || parent == NULL || num_items == 0 || list == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_hw* hw = pi->hw;
    // Room for the whole list is checked before the first move, because lorvo_sched_reparent
    // appends without checking.
    if (parent->children == NULL || parent->num_children + num_items > MaxChildren(hw, parent)) {
        return LORVO_ERR_AQ_FULL;
    }
    u8 buf[kMoveBufBytes];
    for (u16 i = 0; i < num_items; i++) {
        lorvo_sched_node* node = lorvo_sched_find_node_by_teid(pi->root, list[i]);
        // A node never goes under itself or its own subtree.
        if (node == NULL || node == parent || lorvo_sched_in_subtree(hw, node, parent)) {
            return LORVO_ERR_PARAM;
        }
        std::memset(buf, 0, sizeof(buf));
        // The old parent is read from the node's own element data, so lorvo_sched_reparent must
        // keep parent_teid current for the next move to name the right one.
        lorvo_buf_put32(buf, node->info.parent_teid);
        lorvo_buf_put32(buf + 4, parent->info.node_teid);
        lorvo_buf_put16(buf + 8, 1);
        lorvo_buf_put32(buf + 12, node->info.node_teid);
        u16 groups = 0;
        const lorvo_status status = lorvo_aq_sched_move(hw, 1, buf, sizeof(buf), &groups, NULL);
        if (status != LORVO_SUCCESS || groups != 1) {
            return LORVO_ERR_CFG;
        }
        lorvo_sched_reparent(parent, node);
    }
    return LORVO_SUCCESS;
}

// Changes the mirror only. The caller makes sure of the room in the new parent. Sibling links and
// the node's layer are left as they were.
void lorvo_sched_reparent(lorvo_sched_node* new_parent, lorvo_sched_node* node) {
    if (new_parent == NULL || node == NULL || new_parent->children == NULL) {
        return;
    }
    DetachFromParent(node);
    new_parent->children[new_parent->num_children++] = node;
    node->parent = new_parent;
    // Kept in step with the firmware's element, for later move commands and for the comparison in
    // lorvo_sched_verify_node.
    node->info.parent_teid = new_parent->info.node_teid;
}

// Suspends or resumes elements in the firmware by TEID. The mirror is not touched: the caller
// marks the nodes, and only when this returns success.
lorvo_status lorvo_sched_set_suspended(lorvo_hw* hw, u16 num_nodes, const u32* node_teids, BOOLEAN suspend) {
    if (hw == NULL || node_teids == NULL || num_nodes == 0 || 4u * num_nodes > LORVO_DFLT_TOPO_BUF_LEN) {
        return LORVO_ERR_PARAM;
    }
    const u16 buf_size = static_cast<u16>(4u * num_nodes);
    u8* buf = Allocate<u8>(buf_size);
    if (buf == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    for (u16 i = 0; i < num_nodes; i++) {
        lorvo_buf_put32(buf + 4u * i, node_teids[i]);
    }
    u16 done = 0;
    lorvo_status status = suspend ? lorvo_aq_sched_suspend(hw, num_nodes, buf, buf_size, &done, NULL)
                                  : lorvo_aq_sched_resume(hw, num_nodes, buf, buf_size, &done, NULL);
    // Fewer elements done than asked for is a failure, although some of them may have changed
    // state.
    if (status != LORVO_SUCCESS || done != num_nodes) {
        lorvo_debug(hw, LORVO_DBG_SCHED, "suspend/resume failed\n");
        // Elements the firmware left as they were must not be marked changed.
        if (status == LORVO_SUCCESS) {
            status = LORVO_ERR_CFG;
        }
    }
    Free(buf);
    return status;
}

// Writes an element's settings to the firmware and then to the mirror. The TEID sent is the one in
// info, so info has to describe the same element as node.
lorvo_status lorvo_sched_write_elem(lorvo_hw* hw, lorvo_sched_node* node, const lorvo_sched_elem* info) {
    if (hw == NULL || node == NULL || info == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_sched_elem elem = *info;
    // The parent, type and flags are sent as zero, on a copy, so the caller's record keeps its
    // values.
    elem.parent_teid = 0;
    elem.data.elem_type = 0;
    elem.data.flags = 0;
    u16 done = 0;
    const lorvo_status status = lorvo_aq_sched_config(hw, 1, &elem, sizeof(elem), &done, NULL);
    if (status == LORVO_SUCCESS && done == 1) {
        // The whole data part is taken over, type and flags included. Callers therefore start from
        // the node's current data and change what they need; a record with an empty type would
        // lose the node's type here.
        node->info.data = info->data;
        return LORVO_SUCCESS;
    }
    lorvo_debug(hw, LORVO_DBG_SCHED, "Config sched elem error\n");
    return LORVO_ERR_CFG;
}

// ---- lookups --------------------------------------------------------------------------------------------

lorvo_sched_node* lorvo_sched_find_node_by_teid(lorvo_sched_node* start, u32 teid) {
    if (start == NULL) {
        return NULL;
    }
    if (start->info.node_teid == teid) {
        return start;
    }
    if (start->num_children == 0 || start->tx_sched_layer >= LORVO_MAX_SCHED_LAYERS ||
        start->info.data.elem_type == LORVO_SCHED_NODE_LEAF) {
        return NULL;
    }
    // All direct children are compared before any of them is searched deeper, so a child is found
    // without first walking its siblings' subtrees.
    for (u8 i = 0; i < start->num_children; i++) {
        if (start->children[i]->info.node_teid == teid) {
            return start->children[i];
        }
    }
    for (u8 i = 0; i < start->num_children; i++) {
        lorvo_sched_node* found = lorvo_sched_find_node_by_teid(start->children[i], teid);
        if (found != NULL) {
            return found;
        }
    }
    return NULL;
}

// Holds the lock only for the search. A caller that goes on using the node must make sure by other
// means that it is not freed meanwhile.
lorvo_sched_node* lorvo_sched_lookup_teid(lorvo_port_info* pi, u32 teid) {
    if (pi == NULL) {
        return NULL;
    }
    lorvo_acquire_lock(&pi->sched_lock);
    lorvo_sched_node* node = lorvo_sched_find_node_by_teid(pi->root, teid);
    lorvo_release_lock(&pi->sched_lock);
    if (node == NULL) {
        lorvo_debug(pi->hw, LORVO_DBG_SCHED, "Node not found for teid=0x%x\n", teid);
    }
    return node;
}

// TC nodes are looked for directly under the root, and the first child with the number is taken.
// NULL means that the port has no tree or no such class.
lorvo_sched_node* lorvo_sched_get_tc_node(lorvo_port_info* pi, u8 tc) {
    if (pi == NULL || pi->root == NULL) {
        return NULL;
    }
    for (u8 i = 0; i < pi->root->num_children; i++) {
        if (pi->root->children[i]->tc_num == tc) {
            return pi->root->children[i];
        }
    }
    return NULL;
}

lorvo_sched_node* lorvo_sched_first_at_layer(lorvo_hw* hw, lorvo_sched_node* start, u8 layer) {
    // Layers above the software entry point are refused, so NULL can mean that as well as an empty
    // layer.
    if (hw == NULL || start == NULL || layer < hw->sw_entry_point_layer) {
        return NULL;
    }
    // Depth first over every child, not just the first of each level: a path emptied by a move (a VSI
    // under an aggregator) or a removal must not hide the nodes of the layer in the paths after it.
    for (u8 i = 0; i < start->num_children; i++) {
        lorvo_sched_node* child = start->children[i];
        if (child->tx_sched_layer == layer) {
            return child;
        }
        // A child already below the wanted layer cannot lead to it, so only children above it are
        // searched.
        if (child->tx_sched_layer < layer) {
            lorvo_sched_node* found = lorvo_sched_first_at_layer(hw, child, layer);
            if (found != NULL) {
                return found;
            }
        }
    }
    return NULL;
}

// Tells whether node lies somewhere below base; base itself does not count, which is why
// lorvo_sched_move_to_parent tests that case separately.
BOOLEAN lorvo_sched_in_subtree(lorvo_hw* hw, lorvo_sched_node* base, lorvo_sched_node* node) {
    if (base == NULL || node == NULL) {
        return FALSE;
    }
    for (u8 i = 0; i < base->num_children; i++) {
        lorvo_sched_node* child = base->children[i];
        if (child == node) {
            return TRUE;
        }
        // A node in a layer above this child's cannot be below it. Giving up on the remaining
        // children too relies on all children of base being in the same layer.
        if (node->tx_sched_layer < child->tx_sched_layer) {
            return FALSE;
        }
        if (lorvo_sched_in_subtree(hw, child, node)) {
            return TRUE;
        }
    }
    return FALSE;
}

// Counts the start node itself: a queue leaf passed in gives TRUE.
BOOLEAN lorvo_sched_subtree_has_leaf(lorvo_sched_node* node) {
    if (node == NULL) {
        return FALSE;
    }
    if (node->info.data.elem_type == LORVO_SCHED_NODE_LEAF) {
        return TRUE;
    }
    for (u8 i = 0; i < node->num_children; i++) {
        if (lorvo_sched_subtree_has_leaf(node->children[i])) {
            return TRUE;
        }
    }
    return FALSE;
}

// Reads the element back from the firmware and compares all its bytes with the mirror, parent TEID
// included. FALSE can also mean that the query failed, not just that the two differ.
BOOLEAN lorvo_sched_verify_node(lorvo_hw* hw, lorvo_sched_node* node) {
    if (hw == NULL || node == NULL) {
        return FALSE;
    }
    lorvo_sched_elem elem;
    if (lorvo_sched_query_element(hw, node->info.node_teid, &elem) != LORVO_SUCCESS) {
        return FALSE;
    }
    if (std::memcmp(&elem, &node->info, sizeof(elem)) != 0) {
        lorvo_debug(hw, LORVO_DBG_SCHED, "Node mismatch for teid=0x%x\n", node->info.node_teid);
        return FALSE;
    }
    return TRUE;
}

// Checks the children before the node and stops at the first mismatch. Each node checked costs one
// firmware query.
BOOLEAN lorvo_sched_verify_subtree(lorvo_hw* hw, lorvo_sched_node* node) {
    if (node == NULL) {
        return FALSE;
    }
    for (u8 i = 0; i < node->num_children; i++) {
        if (!lorvo_sched_verify_subtree(hw, node->children[i])) {
            return FALSE;
        }
    }
    return lorvo_sched_verify_node(hw, node);
}

// ---- layer arithmetic -----------------------------------------------------------------------------------

u8 lorvo_sched_qgroup_layer(lorvo_hw* hw) {
    return hw->num_tx_sched_layers < 2 ? LORVO_SCHED_INVAL_LAYER
                                       : static_cast<u8>(hw->num_tx_sched_layers - 2u);
}

// Four layers up from the count, so layer 5 of nine. In a shallower tree, or when the entry point
// lies at or below that layer, the VSI nodes go into the entry layer itself.
u8 lorvo_sched_vsi_layer(lorvo_hw* hw) {
    const u8 layers = hw->num_tx_sched_layers;
    if (layers > 5u && layers - 4u > hw->sw_entry_point_layer) {
        return static_cast<u8>(layers - 4u);
    }
    return hw->sw_entry_point_layer;
}

u8 lorvo_sched_agg_layer(lorvo_hw* hw) {
    const u8 layers = hw->num_tx_sched_layers;
    // With nine layers and an entry point above layer 3 the aggregators are in layer 3. The test
    // for more than seven layers comes first, so the subtraction is not made on a small count.
    if (layers > 7u && layers - 6u > hw->sw_entry_point_layer) {
        return static_cast<u8>(layers - 6u);
    }
    return hw->sw_entry_point_layer;
}

u8 lorvo_sched_leaf_layer(lorvo_hw* hw) {
    return hw->num_tx_sched_layers < 1 ? LORVO_SCHED_INVAL_LAYER
                                       : static_cast<u8>(hw->num_tx_sched_layers - 1u);
}

// ---- burst size -----------------------------------------------------------------------------------------

lorvo_status lorvo_sched_set_burst_size(lorvo_hw* hw, u32 bytes) {
    if (bytes == 0 || bytes > LORVO_SCHED_MAX_BURST_SIZE) {
        return LORVO_ERR_PARAM;
    }
    // Below 2 KB the code is in bytes. 1919 rounds to 1792, while 1920 rounds up to 2048 and is
    // stored as 2047.
    if (bytes < kBurstKbLimit) {
        const u32 rounded = lorvo_round_nearest(bytes, kBurstByteStep);
        hw->max_burst_size = static_cast<u16>(rounded > kBurstByteMax ? kBurstByteMax : rounded);
    } else {
        // From 2 KB on the code is in KB with bit 11 set: 2048 gives 2 | 0x800 = 0x802, and 2560,
        // halfway between two steps, rounds up to 3 KB and gives 0x803. The cap catches a size
        // that rounding lifts over the maximum.
        u32 rounded = lorvo_round_nearest(bytes, kBurstKb);
        if (rounded > LORVO_SCHED_MAX_BURST_SIZE) {
            rounded = LORVO_SCHED_MAX_BURST_SIZE;
        }
        hw->max_burst_size = static_cast<u16>(rounded / kBurstKb | kBurstInKb);
    }
    return LORVO_SUCCESS;
}

// ---- bit sets and rounding ------------------------------------------------------------------------------

BOOLEAN lorvo_bitmap_any_set(const u32* bitmap, u16 size) {
    // Relies on the search returning a value not below size when no bit is set.
    return lorvo_bitmap_find_first(bitmap, size) < size ? TRUE : FALSE;
}

void lorvo_bitmap_copy(u32* dst, const u32* src, u16 size) {
    for (u32 i = 0; i < LORVO_BITMAP_WORDS(static_cast<u32>(size)); i++) {
        const u32 bits = WordBits(i, size);
        // Bits of the last word beyond the set keep their old value in dst, so a set may share
        // that word with other data.
        dst[i] = (dst[i] & ~bits) | (src[i] & bits);
    }
}

BOOLEAN lorvo_bitmap_same(const u32* a, const u32* b, u16 size) {
    for (u32 i = 0; i < LORVO_BITMAP_WORDS(static_cast<u32>(size)); i++) {
        // The mask keeps stray bits beyond the set's size from making two equal sets look
        // different.
        if (((a[i] ^ b[i]) & WordBits(i, size)) != 0) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOLEAN lorvo_tc_map_has(u8 tc_map, u8 tc) {
    // The range check comes first, so the shift is not made for a class number outside the map.
    return tc < LORVO_MAX_TRAFFIC_CLASS && (tc_map >> tc & 1u) != 0 ? TRUE : FALSE;
}

u64 lorvo_div_nearest(u64 a, u64 b) {
    // Adding half the divisor turns the truncating division into rounding: 7 / 2 becomes (7 + 1) /
    // 2 = 4. A divisor of 0 gives 0 instead of a fault. The sum has to fit in 64 bits.
    return b == 0 ? 0 : (a + b / 2u) / b;
}

u32 lorvo_round_nearest(u32 a, u32 b) {
    if (b == 0) {
        return a;
    }
    const u32 rest = a % b;
    // With b = 256, 383 has rest 127 and goes down to 256, while 384 has rest 128 and goes up to
    // 512. Rounding up needs a to be far enough below the 32-bit limit for b to be added.
    return rest < b / 2u ? a - rest : a - rest + b;
}
