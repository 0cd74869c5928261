// VSI, queue-group and aggregator paths on the scheduler tree, and the transmit queues whose leaves hang
// under the queue groups.
#include <cstring>

#include "lorvo_sched_fixture.h"
#include "module7/shared/lorvo_lan_txq.h"
#include "module7/shared/lorvo_sched_bw.h"

namespace lorvotest {
namespace {

constexpr u8 kQueueGroupLayer = 7;
constexpr u8 kVsiLayer = 5;

class LorvoSchedVsiTest : public LorvoSchedTest {
  protected:
    lorvo_sched_node* VsiNode(u8 tc = 0) const { return Vsi()->sched.vsi_node[tc]; }
    lorvo_status Enable(u16 queues) { return lorvo_sched_config_vsi(Port(), kVsiHandle, 0, queues, 0, TRUE); }
    // Nodes of a layer in TC 0's subtree.
    u32 AtLayer(u8 layer) const { return CountAt(Tc(), layer); }
};

// A VSI for 16 queues in an empty TC: one node in each layer from the entry layer to the VSI layer (the
// last one the VSI's), one between it and two queue groups. The same VSI for 8 changes nothing; for 24 it
// adds a node under the VSI node with three queue groups. The first enable sends no resume.
TEST_F(LorvoSchedVsiTest, VsiPathFor16Then24Queues) {
    BootScheduler();
    AddVsi();
    ASSERT_EQ(Enable(16), LORVO_SUCCESS);
    for (u8 layer = Hw()->sw_entry_point_layer; layer <= kVsiLayer; layer++) {
        EXPECT_EQ(AtLayer(layer), 1u) << "layer " << int(layer);
    }
    EXPECT_EQ(AtLayer(6), 1u);
    EXPECT_EQ(AtLayer(kQueueGroupLayer), 2u);
    ASSERT_NE(VsiNode(), nullptr);
    EXPECT_EQ(VsiNode()->tx_sched_layer, kVsiLayer);
    EXPECT_EQ(VsiNode()->vsi_handle, kVsiHandle);
    EXPECT_EQ(VsiNode()->in_use, 1u);
    EXPECT_EQ(lorvo_sched_find_vsi_node(Hw(), Tc(), kVsiHandle), VsiNode());
    EXPECT_EQ(Vsi()->sched.max_lanq[0], 16u);
    EXPECT_EQ(Vsi()->num_lan_q_entries[0], 16u);
    EXPECT_TRUE(Logged(kOpSchedResume).empty());
    EXPECT_TRUE(Said(Messages(), "add/config VSI 3"));

    Model().clearCommands();
    ASSERT_EQ(Enable(8), LORVO_SUCCESS);
    EXPECT_EQ(AllCommands(), 0u);
    EXPECT_EQ(Vsi()->sched.max_lanq[0], 16u);

    ASSERT_EQ(Enable(24), LORVO_SUCCESS);
    EXPECT_EQ(AtLayer(6), 2u);
    EXPECT_EQ(VsiNode()->num_children, 2u);
    EXPECT_EQ(VsiNode()->children[1]->num_children, 3u);
    EXPECT_EQ(AtLayer(kQueueGroupLayer), 5u);
    EXPECT_EQ(Vsi()->sched.max_lanq[0], 24u);
    EXPECT_EQ(Vsi()->num_lan_q_entries[0], 24u);
    EXPECT_TRUE(lorvo_sched_verify_subtree(Hw(), Root()));
}

// A removal whose first delete the firmware refuses keeps the path and the size it was built for: an
// enable after it finds the path whole and builds nothing beside it, and the next removal takes it all.
TEST_F(LorvoSchedVsiTest, ARefusedRemovalKeepsThePathsSize) {
    BootScheduler();
    AddVsi();
    ASSERT_EQ(Enable(16), LORVO_SUCCESS);
    Model().refusals().arm({.opcode = kOpSchedDelete});
    EXPECT_NE(lorvo_sched_remove_vsi(Port(), kVsiHandle, LORVO_SCHED_NODE_OWNER_LAN), LORVO_SUCCESS);
    Model().refusals().disarm();
    EXPECT_EQ(Vsi()->sched.max_lanq[0], 16u);
    Model().clearCommands();
    ASSERT_EQ(Enable(16), LORVO_SUCCESS);
    EXPECT_TRUE(Logged(kOpSchedAdd).empty());
    EXPECT_EQ(AtLayer(kQueueGroupLayer), 2u);
    EXPECT_EQ(lorvo_sched_remove_vsi(Port(), kVsiHandle, LORVO_SCHED_NODE_OWNER_LAN), LORVO_SUCCESS);
    EXPECT_EQ(AtLayer(kVsiLayer), 0u);
    EXPECT_EQ(Vsi()->sched.max_lanq[0], 0u);
}

// A disable suspends the VSI node and the next enable resumes it; the queue limit stays. Without a VSI
// context or TC node nothing is configured.
TEST_F(LorvoSchedVsiTest, DisableThenEnableSuspendsThenResumes) {
    BootScheduler();
    AddVsi();
    EXPECT_EQ(Enable(16), LORVO_SUCCESS);
    const u32 teid = VsiNode()->info.node_teid;
    ASSERT_EQ(lorvo_sched_config_vsi(Port(), kVsiHandle, 0, 16, 0, FALSE), LORVO_SUCCESS);
    EXPECT_EQ(VsiNode()->in_use, 0u);
    EXPECT_TRUE(Model().schedElement(teid)->suspended);
    ASSERT_EQ(Logged(kOpSchedSuspend).size(), 1u);
    EXPECT_EQ(lorvo_buf_get32(Logged(kOpSchedSuspend)[0].buffer.data()), teid);
    ASSERT_EQ(lorvo_sched_config_vsi(Port(), kVsiHandle, 0, 16, 0, FALSE), LORVO_SUCCESS);
    EXPECT_EQ(Logged(kOpSchedSuspend).size(), 1u) << "already suspended";

    ASSERT_EQ(Enable(16), LORVO_SUCCESS);
    EXPECT_EQ(VsiNode()->in_use, 1u);
    EXPECT_FALSE(Model().schedElement(teid)->suspended);
    EXPECT_EQ(Logged(kOpSchedResume).size(), 1u);
    EXPECT_EQ(Vsi()->sched.max_lanq[0], 16u);

    EXPECT_EQ(lorvo_sched_config_vsi(Port(), kVsiHandle + 1, 0, 16, 0, TRUE), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_sched_config_vsi(Port(), kVsiHandle, 5, 16, 0, TRUE), LORVO_ERR_PARAM);

    // The port's tree goes: the VSI keeps no pointer into it.
    lorvo_sched_release_port(Port());
    EXPECT_EQ(VsiNode(), nullptr);
    EXPECT_EQ(lorvo_sched_get_free_queue_parent(Port(), kVsiHandle, 0, 0), nullptr);
}

// Queues: added under a free queue group of the VSI with their leaf mirrored, refused before anything is
// sent when they cannot be, and removed with their leaf. A VSI with a leaf is not removed; without one its
// queue groups and VSI node go.
TEST_F(LorvoSchedVsiTest, QueueLeavesAndVsiRemoval) {
    BootScheduler();
    AddVsi();
    lorvo_aqc_add_tx_qgrp group = Group(5);
    lorvo_aqc_add_tx_qgrp two[2] = {Group(6), Group(7)};
    EXPECT_EQ(lorvo_enable_lan_txq(Port(), kVsiHandle, 0, 1, &group, sizeof(group), nullptr), LORVO_ERR_PARAM)
        << "no queue group yet";
    const u16 max[LORVO_MAX_TRAFFIC_CLASS] = {1};
    ASSERT_EQ(lorvo_setup_vsi_lan_tcs(Port(), kVsiHandle, 0x01, max), LORVO_SUCCESS);
    ASSERT_NE(VsiNode(), nullptr);
    Model().clearCommands();
    group.num_txqs = 2;
    const struct {
        const char* name;
        lorvo_status status, expected;
    } refused[] = {
        {"two queues in a group",
         lorvo_enable_lan_txq(Port(), kVsiHandle, 0, 1, &group, sizeof(group), nullptr), LORVO_ERR_MAX_LIMIT},
        {"two groups", lorvo_enable_lan_txq(Port(), kVsiHandle, 0, 2, two, sizeof(two), nullptr),
         LORVO_ERR_MAX_LIMIT},
        {"no such VSI", lorvo_enable_lan_txq(Port(), kVsiHandle + 1, 0, 1, two, sizeof(two[0]), nullptr),
         LORVO_ERR_PARAM},
        {"no queues", lorvo_disable_lan_txqs(Port(), 0, nullptr, nullptr, LORVO_NO_RESET, 0, nullptr),
         LORVO_ERR_DOES_NOT_EXIST},
    };
    for (const auto& row : refused) {
        EXPECT_EQ(row.status, row.expected) << row.name;
    }
    EXPECT_EQ(AllCommands(), 0u);

    u32 leaf = 0;
    ASSERT_EQ(AddQueue(5, &leaf), LORVO_SUCCESS);
    lorvo_sched_node* node = lorvo_sched_find_node_by_teid(Root(), leaf);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->info.data.elem_type, LORVO_SCHED_NODE_LEAF);
    EXPECT_EQ(node->tx_sched_layer, lorvo_sched_leaf_layer(Hw()));
    EXPECT_EQ(node->parent->tx_sched_layer, kQueueGroupLayer);
    EXPECT_TRUE(lorvo_sched_in_subtree(Hw(), VsiNode(), node));
    ASSERT_EQ(Model().txQueues().count(5), 1u);
    const hwasim::lorvo::TxQueue& queue = Model().txQueues().at(5);
    EXPECT_EQ(queue.teid, leaf);
    EXPECT_EQ(queue.field(hwasim::lorvo::kTxqBase), 0x1000u);
    EXPECT_EQ(queue.field(hwasim::lorvo::kTxqVsi), kVsiHandle);
    EXPECT_EQ(queue.field(hwasim::lorvo::kTxqQueue), 5u);
    EXPECT_EQ(queue.field(hwasim::lorvo::kTxqLength), 512u);
    EXPECT_EQ(Logged(0x0C30)[0].buffer.size(), 56u);

    // The same queue again: the firmware refuses and the tree stays as it was.
    const u32 leaves = CountAt(Root(), lorvo_sched_leaf_layer(Hw()));
    EXPECT_EQ(AddQueue(5), LORVO_ERR_AQ_ERROR);
    EXPECT_EQ(Hw()->cq[0].sq_last_status, LORVO_AQ_RC_EEXIST);
    EXPECT_EQ(CountAt(Root(), lorvo_sched_leaf_layer(Hw())), leaves);
    EXPECT_TRUE(Said(Messages(), "enable Q 5 failed"));

    const u32 nodes = CountAt(Root(), kQueueGroupLayer) + CountAt(Root(), kVsiLayer);
    EXPECT_EQ(lorvo_rm_vsi_lan_cfg(Port(), kVsiHandle), LORVO_ERR_IN_USE);
    EXPECT_TRUE(Said(Messages(), "VSI has leaf nodes in TC 0"));
    EXPECT_EQ(CountAt(Root(), kQueueGroupLayer) + CountAt(Root(), kVsiLayer), nodes);

    Model().clearCommands();
    const u16 id = 5;
    const u32 stranger = Tc()->info.node_teid; // in the tree, but no queue's leaf
    EXPECT_EQ(lorvo_disable_lan_txqs(Port(), 1, &id, &stranger, LORVO_NO_RESET, 0, nullptr),
              LORVO_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(AllCommands(), 0u);
    ASSERT_EQ(lorvo_disable_lan_txqs(Port(), 1, &id, &leaf, LORVO_NO_RESET, 0, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(Model().txQueues().count(5), 0u);
    EXPECT_EQ(lorvo_sched_find_node_by_teid(Root(), leaf), nullptr);
    EXPECT_NE(Tc(), nullptr);

    const u32 above = AtLayer(Hw()->sw_entry_point_layer);
    ASSERT_EQ(lorvo_rm_vsi_lan_cfg(Port(), kVsiHandle), LORVO_SUCCESS);
    EXPECT_EQ(VsiNode(), nullptr);
    EXPECT_EQ(AtLayer(kVsiLayer), 0u);
    EXPECT_EQ(AtLayer(kQueueGroupLayer), 0u);
    EXPECT_EQ(AtLayer(Hw()->sw_entry_point_layer), above) << "the path above the VSI stays";
    EXPECT_EQ(Vsi()->sched.max_lanq[0], 0u);
    EXPECT_TRUE(lorvo_sched_verify_subtree(Hw(), Root()));

    Port()->port_state = 0;
    EXPECT_EQ(AddQueue(6), LORVO_ERR_CFG);
    EXPECT_EQ(lorvo_setup_vsi_lan_tcs(Port(), kVsiHandle, 1, max), LORVO_ERR_CFG);
    Port()->port_state = 1;
}

// An aggregator gets its own node; a VSI bound to it moves under it and back to the default aggregator
// when the aggregator is removed. Binding to aggregator 0 leaves no entry behind and succeeds.
TEST_F(LorvoSchedVsiTest, AggregatorsTakeAndReturnVsis) {
    BootScheduler();
    AddVsi();
    ASSERT_EQ(Enable(8), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_aggregator(Port(), 5, 2, 0x01), LORVO_SUCCESS);
    lorvo_sched_agg_info* agg = lorvo_find_agg(Hw(), 5);
    ASSERT_NE(agg, nullptr);
    EXPECT_EQ(agg->tc_bitmap[0], 1u);
    EXPECT_EQ(agg->replay_tc_bitmap[0], 1u);
    EXPECT_EQ(agg->agg_type, 2u);
    lorvo_sched_node* agg_node = lorvo_sched_find_agg_node(Hw(), Tc(), 5);
    ASSERT_NE(agg_node, nullptr);
    EXPECT_EQ(agg_node->tx_sched_layer, lorvo_sched_agg_layer(Hw()));

    ASSERT_EQ(lorvo_cfg_vsi_aggregator(Port(), 5, kVsiHandle, 0x01), LORVO_SUCCESS);
    EXPECT_TRUE(lorvo_sched_in_subtree(Hw(), agg_node, VsiNode()));
    EXPECT_EQ(Model().schedElement(VsiNode()->info.node_teid)->parent(), VsiNode()->parent->info.node_teid);
    EXPECT_EQ(lorvo_find_agg_of_vsi(Hw(), kVsiHandle), agg);
    EXPECT_EQ(lorvo_find_agg_vsi(agg, kVsiHandle)->replay_tc_bitmap[0], 1u);

    ASSERT_EQ(lorvo_remove_aggregator(Port(), 5), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_find_agg(Hw(), 5), nullptr);
    EXPECT_EQ(lorvo_sched_find_agg_node(Hw(), Tc(), 5), nullptr);
    ASSERT_NE(VsiNode(), nullptr);
    EXPECT_EQ(lorvo_sched_find_vsi_node(Hw(), Tc(), kVsiHandle), VsiNode());
    EXPECT_TRUE(lorvo_sched_verify_subtree(Hw(), Root()));
    EXPECT_EQ(lorvo_remove_aggregator(Port(), 5), LORVO_ERR_DOES_NOT_EXIST);

    ASSERT_EQ(lorvo_cfg_aggregator(Port(), 7, 2, 0x01), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_vsi_aggregator(Port(), 7, kVsiHandle, 0x01), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_aggregator(Port(), 0, 2, 0x01), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_cfg_vsi_aggregator(Port(), 0, kVsiHandle, 0x01), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_find_agg_vsi(lorvo_find_agg(Hw(), 0), kVsiHandle), nullptr);
    EXPECT_FALSE(lorvo_sched_in_subtree(Hw(), lorvo_sched_find_agg_node(Hw(), Tc(), 7), VsiNode()));
    EXPECT_EQ(lorvo_cfg_vsi_aggregator(Port(), 9, kVsiHandle, 0x01), LORVO_ERR_PARAM) << "no aggregator 9";
    EXPECT_TRUE(lorvo_sched_verify_subtree(Hw(), Root()));
}

// A VSI moved from one aggregator to another (or to the default one) has left the first: removing it, or
// replaying the aggregators, does not take the VSI out of where it was moved.
TEST_F(LorvoSchedVsiTest, AVsiMovedOnLeavesItsFormerAggregator) {
    BootScheduler();
    AddVsi();
    ASSERT_EQ(Enable(8), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_aggregator(Port(), 5, 2, 0x01), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_aggregator(Port(), 7, 2, 0x01), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_vsi_aggregator(Port(), 5, kVsiHandle, 0x01), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_vsi_aggregator(Port(), 7, kVsiHandle, 0x01), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_find_agg_vsi(lorvo_find_agg(Hw(), 5), kVsiHandle), nullptr);
    ASSERT_EQ(lorvo_remove_aggregator(Port(), 5), LORVO_SUCCESS);
    lorvo_sched_node* agg7 = lorvo_sched_find_agg_node(Hw(), Tc(), 7);
    ASSERT_NE(agg7, nullptr);
    EXPECT_TRUE(lorvo_sched_in_subtree(Hw(), agg7, VsiNode()));

    // Back to the default aggregator: a replay leaves it there.
    ASSERT_EQ(lorvo_cfg_aggregator(Port(), 0, 2, 0x01), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_vsi_aggregator(Port(), 0, kVsiHandle, 0x01), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_find_agg_of_vsi(Hw(), kVsiHandle), nullptr);
    ASSERT_EQ(lorvo_sched_replay_vsi_aggregator(Hw(), kVsiHandle), LORVO_SUCCESS);
    EXPECT_FALSE(lorvo_sched_in_subtree(Hw(), agg7, VsiNode()));
    EXPECT_TRUE(lorvo_sched_verify_subtree(Hw(), Root()));
}

} // namespace
} // namespace lorvotest
