// The transmit scheduler tree: the layer table and its arithmetic, a port's tree built from the firmware's
// default topology and trimmed, and the node operations that keep the mirror and the firmware in step.
#include <algorithm>
#include <cstring>

#include "lorvo_sched_fixture.h"
#include "module7/shared/lorvo_bringup.h"

namespace lorvotest {
namespace {

// The layer table and the layer arithmetic, with the entry layer the default topology named and with
// entry layers that push the VSI and aggregator layers down.
TEST(LorvoSchedLayersTest, TableAndArithmetic) {
    lorvo_hw hw{};
    ASSERT_EQ(lorvo_sched_init_layer_info(&hw), LORVO_SUCCESS);
    ASSERT_NE(hw.layer_info, nullptr);
    EXPECT_EQ(hw.num_tx_sched_layers, 9u);
    for (u32 i = 0; i < LORVO_MAX_SCHED_LAYERS; i++) {
        EXPECT_EQ(hw.max_children[i], i < 8 ? 8u : 0u) << "layer " << i;
    }
    EXPECT_EQ(hw.layer_info[8].max_cir_rl_profiles, 1024u);
    EXPECT_EQ(hw.layer_info[0].max_srl_profiles, 21u);
    lorvo_sched_layer_rec* kept = hw.layer_info;
    EXPECT_EQ(lorvo_sched_init_layer_info(&hw), LORVO_SUCCESS);
    EXPECT_EQ(hw.layer_info, kept) << "set up once";

    const struct {
        u8 entry, qgroup, vsi, agg, leaf;
    } rows[] = {{2, 7, 5, 3, 8}, {3, 7, 5, 3, 8}, {4, 7, 5, 4, 8}, {6, 7, 6, 6, 8}};
    for (const auto& row : rows) {
        hw.sw_entry_point_layer = row.entry;
        EXPECT_EQ(lorvo_sched_qgroup_layer(&hw), row.qgroup) << int(row.entry);
        EXPECT_EQ(lorvo_sched_vsi_layer(&hw), row.vsi) << int(row.entry);
        EXPECT_EQ(lorvo_sched_agg_layer(&hw), row.agg) << int(row.entry);
        EXPECT_EQ(lorvo_sched_leaf_layer(&hw), row.leaf) << int(row.entry);
    }
    lorvo_sched_cleanup_all(&hw);
    EXPECT_EQ(hw.layer_info, nullptr);
    EXPECT_EQ(hw.num_tx_sched_layers, 0u);
    EXPECT_EQ(hw.max_children[0], 8u) << "kept";
}

TEST(LorvoSchedLayersTest, BitSetsAndRounding) {
    EXPECT_EQ(lorvo_round_nearest(15360, 1024), 15360u);
    EXPECT_EQ(lorvo_round_nearest(15871, 1024), 15360u);
    EXPECT_EQ(lorvo_round_nearest(15872, 1024), 16384u);
    EXPECT_EQ(lorvo_round_nearest(3, 3), 3u);
    EXPECT_EQ(lorvo_round_nearest(4, 3), 6u) << "half of 3 is 1: a remainder of 1 rounds up";
    EXPECT_EQ(lorvo_div_nearest(7, 2), 4u);
    EXPECT_EQ(lorvo_div_nearest(1ull << 40, 3), ((1ull << 40) + 1) / 3);

    u32 dst[2] = {0xFFFF0000u, 0xFFFFFFFFu};
    const u32 src[2] = {0x0000ABCDu, 0x00000001u};
    lorvo_bitmap_copy(dst, src, 40);
    EXPECT_EQ(dst[0], 0x0000ABCDu);
    EXPECT_EQ(dst[1], 0xFFFFFF01u) << "bits past the size kept";
    EXPECT_TRUE(lorvo_bitmap_same(dst, src, 40));
    EXPECT_FALSE(lorvo_bitmap_same(dst, src, 41));
    const u32 none[1] = {0x100u};
    EXPECT_FALSE(lorvo_bitmap_any_set(none, 8));
    EXPECT_TRUE(lorvo_bitmap_any_set(none, 9));
    EXPECT_TRUE(lorvo_tc_map_has(0x81, 7));
    EXPECT_FALSE(lorvo_tc_map_has(0x81, 6));
    EXPECT_FALSE(lorvo_tc_map_has(0xFF, 8));
}

// The default tree is mirrored, the firmware's own leaf goes and so does the default path from the entry
// point down, in the firmware and in the mirror; the root and the TC stay, and the mirror is what the
// firmware holds.
TEST_F(LorvoSchedTest, DefaultTopologyBuiltAndTrimmed) {
    BootScheduler("", false);
    const u32 root = hwasim::lorvo::LorvoModel::DefaultTeid(0, 0, 0);
    const u32 tc = hwasim::lorvo::LorvoModel::DefaultTeid(0, 0, 1);
    const u32 entry = hwasim::lorvo::LorvoModel::DefaultTeid(0, 0, 2);
    const u32 leaf = hwasim::lorvo::LorvoModel::DefaultTeid(0, 0, 8);
    ASSERT_EQ(lorvo_sched_init_port(Port()), LORVO_SUCCESS);
    EXPECT_EQ(Port()->port_state, 1u);
    EXPECT_EQ(Hw()->sw_entry_point_layer, 2u);
    EXPECT_EQ(Port()->last_node_teid, hwasim::lorvo::LorvoModel::DefaultTeid(0, 0, 7));
    ASSERT_NE(Root(), nullptr);
    EXPECT_EQ(Root()->info.node_teid, root);
    ASSERT_EQ(Root()->num_children, 1u);
    EXPECT_EQ(Root()->children[0]->info.node_teid, tc);
    EXPECT_EQ(Root()->children[0]->num_children, 0u);
    const std::vector<u32> deleted = Deleted();
    ASSERT_FALSE(deleted.empty());
    EXPECT_EQ(deleted.front(), leaf) << "the leaf first";
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), entry), deleted.end());
    for (u32 i = 2; i < 9; i++) {
        EXPECT_EQ(Model().schedElement(hwasim::lorvo::LorvoModel::DefaultTeid(0, 0, i)), nullptr) << i;
    }
    EXPECT_NE(Model().schedElement(tc), nullptr);
    EXPECT_TRUE(lorvo_sched_verify_subtree(Hw(), Root()));
    EXPECT_EQ(lorvo_sched_lookup_teid(Port(), entry), nullptr);
    EXPECT_TRUE(Said(Messages(), "Node not found for teid=0x"));
}

// A build that fails after the root exists (the firmware refuses the query of the fifth element) gives the
// mirror back and leaves the firmware's tree whole: nothing is deleted, the entry layer is as it was, and
// a second build makes the tree.
TEST_F(LorvoSchedTest, AFailedBuildGivesTheMirrorBackAndDeletesNothing) {
    BootScheduler("", false);
    const u8 entryLayer = Hw()->sw_entry_point_layer;
    Knobs().fwReturnCode = LORVO_AQ_RC_EIO;
    Knobs().fwReturnOpcode = LORVO_AQC_OPC_QUERY_SCHED_ELEMS;
    Knobs().fwReturnSkip = 4; // the elements of layers 1 to 4 are mirrored first
    EXPECT_EQ(lorvo_sched_init_port(Port()), LORVO_ERR_AQ_ERROR);
    EXPECT_EQ(Logged(LORVO_AQC_OPC_QUERY_SCHED_ELEMS).size(), 5u);
    EXPECT_EQ(Root(), nullptr);
    EXPECT_EQ(Port()->port_state, 0u);
    EXPECT_EQ(Hw()->sw_entry_point_layer, entryLayer);
    EXPECT_TRUE(Logged(kOpSchedDelete).empty());
    for (u32 i = 0; i < 9; i++) {
        EXPECT_NE(Model().schedElement(hwasim::lorvo::LorvoModel::DefaultTeid(0, 0, i)), nullptr) << i;
    }

    Knobs().fwReturnCode = 0;
    ASSERT_EQ(lorvo_sched_init_port(Port()), LORVO_SUCCESS);
    EXPECT_EQ(Hw()->sw_entry_point_layer, 2u);
    ASSERT_NE(Root(), nullptr);
    EXPECT_EQ(Root()->num_children, 1u);
    EXPECT_TRUE(lorvo_sched_verify_subtree(Hw(), Root()));
}

// Branches share the root and the TC: each element is mirrored once.
TEST_F(LorvoSchedTest, SharedElementsMirroredOnce) {
    BootScheduler("sched_branches = 2", false);
    ASSERT_EQ(lorvo_sched_init_port(Port()), LORVO_SUCCESS);
    ASSERT_EQ(Root()->num_children, 1u) << "one TC node";
    // The second branch's path is not the default path of branch 0: it stays, under the one TC node.
    EXPECT_EQ(Tc()->num_children, 1u);
    EXPECT_EQ(Tc()->children[0]->info.node_teid, hwasim::lorvo::LorvoModel::DefaultTeid(0, 1, 2));
    EXPECT_TRUE(lorvo_sched_verify_subtree(Hw(), Root()));
}

// A topology outside 1 to 8 branches of 1 to 9 elements is refused before anything is mirrored; the
// last-node rule takes the node above a closing leaf only when there is a node between it and the root.
TEST_F(LorvoSchedTest, TopologyShapes) {
    const struct {
        const char* keys;
        lorvo_status status;
        u32 last_index; // default-tree element whose TEID is the last node's
    } rows[] = {
        {"sched_branches = 9", LORVO_ERR_PARAM, 0},
        {"sched_branches = 0", LORVO_ERR_PARAM, 0},
        {"sched_elements = 0", LORVO_ERR_PARAM, 0},
        {"sched_elements = 10", LORVO_ERR_PARAM, 0},
        {"sched_branches = 2\nsched_last_branch_elements = 10", LORVO_ERR_PARAM, 0},
        {"sched_elements = 3", LORVO_SUCCESS, 1},
        {"sched_elements = 2", LORVO_SUCCESS, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        BootScheduler(row.keys, false);
        EXPECT_EQ(lorvo_sched_init_port(Port()), row.status);
        if (row.status != LORVO_SUCCESS) {
            EXPECT_EQ(Root(), nullptr);
            EXPECT_EQ(Port()->port_state, 0u);
            EXPECT_TRUE(Logged(LORVO_AQC_OPC_QUERY_SCHED_ELEMS).empty());
            continue;
        }
        EXPECT_EQ(Port()->last_node_teid, hwasim::lorvo::LorvoModel::DefaultTeid(0, 0, row.last_index));
    }
}

// Filling a layer: a parent with five children takes three, its sibling the other seven; the count and
// the first TEID are those of the whole fill. A TC node never spills over.
TEST_F(LorvoSchedTest, FillLayerSpillsOverToTheSibling) {
    BootScheduler();
    const u8 layer = Hw()->sw_entry_point_layer;
    ASSERT_EQ(Create(Tc(), layer, 2), LORVO_SUCCESS);
    lorvo_sched_node* a = Tc()->children[0];
    lorvo_sched_node* b = Tc()->children[1];
    ASSERT_EQ(a->sibling, b);
    ASSERT_EQ(Create(a, static_cast<u8>(layer + 1), 5), LORVO_SUCCESS);

    u32 first = 0;
    u16 added = 0;
    ASSERT_EQ(lorvo_sched_fill_layer(Port(), Tc(), a, static_cast<u8>(layer + 1), 10, &first, &added),
              LORVO_SUCCESS);
    EXPECT_EQ(added, 10u);
    EXPECT_EQ(a->num_children, 8u);
    EXPECT_EQ(b->num_children, 7u);
    EXPECT_EQ(first, a->children[5]->info.node_teid);
    // The chain of the layer runs through all fifteen nodes once.
    u32 chained = 0;
    for (lorvo_sched_node* n = lorvo_sched_first_at_layer(Hw(), Tc(), static_cast<u8>(layer + 1));
         n != nullptr; n = n->sibling) {
        chained++;
        ASSERT_LE(chained, 15u);
    }
    EXPECT_EQ(chained, 15u);
    EXPECT_TRUE(lorvo_sched_verify_subtree(Hw(), Root()));

    Model().clearCommands();
    EXPECT_EQ(lorvo_sched_fill_layer(Port(), Tc(), Tc(), layer, 7, &first, &added), LORVO_ERR_CFG);
    EXPECT_EQ(lorvo_sched_fill_layer(Port(), Tc(), a, static_cast<u8>(layer - 1), 1, &first, &added),
              LORVO_ERR_PARAM)
        << "above the entry layer";
    EXPECT_TRUE(Logged(kOpSchedAdd).empty());
}

// Moving: a parent with room for one takes it, in the firmware and in the mirror; a full parent refuses
// with nothing sent. Adding an element under a full parent is refused the same way, and a node never
// moves under its own subtree.
TEST_F(LorvoSchedTest, MovesAndAddsRespectRoom) {
    BootScheduler();
    const u8 layer = Hw()->sw_entry_point_layer;
    ASSERT_EQ(Create(Tc(), layer, 2), LORVO_SUCCESS);
    lorvo_sched_node* a = Tc()->children[0];
    lorvo_sched_node* b = Tc()->children[1];
    ASSERT_EQ(Create(a, static_cast<u8>(layer + 1), 7), LORVO_SUCCESS);
    ASSERT_EQ(Create(b, static_cast<u8>(layer + 1), 2), LORVO_SUCCESS);
    const u32 moved = b->children[0]->info.node_teid;
    ASSERT_EQ(lorvo_sched_move_to_parent(Port(), a, 1, &moved), LORVO_SUCCESS);
    EXPECT_EQ(a->num_children, 8u);
    EXPECT_EQ(b->num_children, 1u);
    EXPECT_EQ(a->children[7]->info.parent_teid, a->info.node_teid);
    ASSERT_NE(Model().schedElement(moved), nullptr);
    EXPECT_EQ(Model().schedElement(moved)->parent(), a->info.node_teid);

    // A move the firmware reports not done leaves the mirror as it was.
    Knobs().schedShortOpcode = kOpSchedMove;
    const u32 back = a->children[7]->info.node_teid;
    EXPECT_EQ(lorvo_sched_move_to_parent(Port(), b, 1, &back), LORVO_ERR_CFG);
    EXPECT_EQ(a->num_children, 8u);
    Knobs().schedShortOpcode = 0;

    Model().clearCommands();
    const u32 other = b->children[0]->info.node_teid;
    EXPECT_EQ(lorvo_sched_move_to_parent(Port(), a, 1, &other), LORVO_ERR_AQ_FULL);
    const u32 self = a->info.node_teid;
    EXPECT_EQ(lorvo_sched_move_to_parent(Port(), a->children[0], 1, &self), LORVO_ERR_PARAM);
    EXPECT_TRUE(Logged(kOpSchedMove).empty());

    // The firmware's element is real; the mirror has no room for it under the full parent or the leaf-less
    // layer's node.
    lorvo_sched_elem elem = b->children[0]->info;
    elem.parent_teid = a->info.node_teid;
    elem.node_teid = 0x7777;
    EXPECT_EQ(lorvo_sched_add_node(Port(), static_cast<u8>(layer + 1), &elem), LORVO_ERR_MAX_LIMIT);
    EXPECT_EQ(a->num_children, 8u);
}

// Freeing deletes the elements the library made, never the root or a TC node; releasing the port frees
// the mirror and marks the scheduler not ready.
TEST_F(LorvoSchedTest, FreeingKeepsTheFirmwaresOwnNodes) {
    BootScheduler();
    const u8 layer = Hw()->sw_entry_point_layer;
    ASSERT_EQ(Create(Tc(), layer, 3), LORVO_SUCCESS);
    const u32 tc = Tc()->info.node_teid;
    const u32 root = Root()->info.node_teid;
    std::vector<u32> made;
    for (u8 i = 0; i < 3; i++) {
        made.push_back(Tc()->children[i]->info.node_teid);
    }
    // The middle one first: the chain closes over it.
    lorvo_sched_free_node(Port(), Tc()->children[1]);
    EXPECT_EQ(Tc()->children[0]->sibling, Tc()->children[1]);
    EXPECT_EQ(Model().schedElement(made[1]), nullptr);

    lorvo_sched_release_port(Port());
    EXPECT_EQ(Port()->root, nullptr);
    EXPECT_EQ(Port()->port_state, 0u);
    const std::vector<u32> deleted = Deleted();
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), tc), 0);
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), root), 0);
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), made[0]), 1);
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), made[2]), 1);
    EXPECT_NE(Model().schedElement(tc), nullptr);
    lorvo_sched_release_port(Port()); // a second release has nothing to do
}

// Suspend and resume, and writing an element's sections: what the firmware did not do is not reported
// done.
TEST_F(LorvoSchedTest, SuspendResumeAndWrite) {
    BootScheduler();
    ASSERT_EQ(Create(Tc(), Hw()->sw_entry_point_layer, 2), LORVO_SUCCESS);
    const u32 teids[] = {Tc()->children[0]->info.node_teid, Tc()->children[1]->info.node_teid};
    ASSERT_EQ(lorvo_sched_set_suspended(Hw(), 2, teids, TRUE), LORVO_SUCCESS);
    EXPECT_TRUE(Model().schedElement(teids[1])->suspended);
    ASSERT_EQ(lorvo_sched_set_suspended(Hw(), 2, teids, FALSE), LORVO_SUCCESS);
    EXPECT_FALSE(Model().schedElement(teids[1])->suspended);
    const u32 unknown[] = {teids[0], 0x7777};
    EXPECT_NE(lorvo_sched_set_suspended(Hw(), 2, unknown, TRUE), LORVO_SUCCESS);
    EXPECT_TRUE(Said(Messages(), "suspend/resume failed"));

    // A command that reports fewer elements done than asked did not do them all.
    for (const u16 opcode : {kOpSchedSuspend, kOpSchedResume, kOpSchedDelete}) {
        SCOPED_TRACE(opcode);
        Knobs().schedShortOpcode = opcode;
        const lorvo_status status =
            opcode == kOpSchedDelete ? lorvo_sched_fw_remove(Hw(), Tc(), 1, teids)
                                     : lorvo_sched_set_suspended(Hw(), 2, teids, opcode == kOpSchedSuspend);
        EXPECT_EQ(status, LORVO_ERR_CFG);
    }
    Knobs().schedShortOpcode = 0;
    EXPECT_TRUE(Said(Messages(), "remove node failed FW error"));

    lorvo_sched_node* node = Tc()->children[1];
    lorvo_sched_elem elem = node->info;
    elem.data.cir_weight = 7;
    elem.data.generic = 3u << LORVO_SCHED_GENERIC_PRIO_SHIFT;
    ASSERT_EQ(lorvo_sched_write_elem(Hw(), node, &elem), LORVO_SUCCESS);
    EXPECT_EQ(node->info.data.cir_weight, 7u);
    EXPECT_TRUE(lorvo_sched_verify_node(Hw(), node));
    lorvo_sched_elem gone = elem;
    gone.node_teid = 0x7777;
    lorvo_sched_node stray = *node;
    stray.info.node_teid = 0x7777;
    gone.data.cir_weight = 9;
    EXPECT_EQ(lorvo_sched_write_elem(Hw(), &stray, &gone), LORVO_ERR_CFG);
    EXPECT_EQ(stray.info.data.cir_weight, 7u);
    EXPECT_TRUE(Said(Messages(), "Config sched elem error"));
}

// Full initialisation sets the scheduler up after the switch configuration; the tree goes with the
// teardown, and a refused topology fails the bring-up with nothing kept.
TEST_F(LorvoSchedTest, FullInitialisationBuildsTheTree) {
    for (const char* keys : {"", "sched_branches = 9"}) {
        SCOPED_TRACE(keys);
        ShutdownQueues();
        Boot(keys, 0);
        ASSERT_EQ(Open(0), HWA_SUCCESS);
        Hw()->full_init = 1;
        Hw()->skip_reset = 1;
        const lorvo_status status = lorvo_init_hw(Hw());
        if (*keys != 0) {
            EXPECT_EQ(status, LORVO_ERR_PARAM);
            EXPECT_EQ(Hw()->layer_info, nullptr);
            EXPECT_EQ(Hw()->port_info, nullptr);
            continue;
        }
        ASSERT_EQ(status, LORVO_SUCCESS);
        ASSERT_NE(Port()->root, nullptr);
        EXPECT_EQ(Port()->port_state, 1u);
        EXPECT_NE(Hw()->layer_info, nullptr);
        lorvo_teardown_hw(Hw());
        EXPECT_EQ(Hw()->layer_info, nullptr);
        EXPECT_EQ(Hw()->port_info, nullptr);
    }
}

} // namespace
} // namespace lorvotest
