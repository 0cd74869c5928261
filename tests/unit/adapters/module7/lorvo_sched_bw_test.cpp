// Rate limits, weights and priorities on the 100-gigabit scheduler tree against the simulated firmware:
// profiles computed from rates, shared by rate and counted per layer, the excess-rate and shared limits kept
// apart, and the remembered settings replayed in their order and after a PF reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hwaprim.h"
#include "lorvo/lorvo.h"
#include "lorvo_sched_fixture.h"
#include "module7/shared/lorvo_cmd.h"
#include "module7/shared/lorvo_controlq.h"
#include "module7/shared/lorvo_lan_txq.h"
#include "module7/shared/lorvo_regs.h"
#include "module7/shared/lorvo_sched.h"
#include "module7/shared/lorvo_sched_bw.h"
#include "module7/shared/lorvo_switch.h"

namespace lorvotest {
namespace {

constexpr u16 kOpRlAdd = LORVO_AQC_OPC_ADD_RL_PROFILES;
constexpr u16 kOpRlRemove = LORVO_AQC_OPC_REMOVE_RL_PROFILES;
constexpr u16 kOpSchedConfig = LORVO_AQC_OPC_CFG_SCHED_ELEMS;
constexpr u16 kOtherVsi = kVsiHandle + 1;
constexpr u32 kAgg = 5;

class LorvoSchedBwTest : public LorvoSchedTest {
  protected:
    // A VSI with its path in TC 0.
    void PlaceVsi(u16 handle) {
        AddVsi(handle);
        ASSERT_EQ(lorvo_sched_config_vsi(Port(), handle, 0, 1, LORVO_SCHED_NODE_OWNER_LAN, TRUE),
                  LORVO_SUCCESS);
        ASSERT_NE(VsiNode(handle), nullptr);
    }
    lorvo_sched_node* VsiNode(u16 handle) const { return Vsi(handle)->sched.vsi_node[0]; }
    lorvo_sched_node* AggNode() const { return lorvo_sched_find_agg_node(Hw(), Tc(), kAgg); }

    // The firmware's record of an element.
    static const std::array<std::uint8_t, hwasim::lorvo::kSchedElementBytes>&
    Fw(const lorvo_sched_node* node) {
        return Model().schedElement(node->info.node_teid)->record;
    }
    static u16 FwId(const lorvo_sched_node* node, u8 kind) {
        static constexpr std::size_t kIdAt[] = {0, 12, 16, 20};
        return lorvo_buf_get16(Fw(node).data() + kIdAt[kind]);
    }
    static u8 FwSections(const lorvo_sched_node* node) { return Fw(node)[9]; }
    // Whether the firmware holds a profile of the layer, type and id.
    static bool FwHasProfile(u8 layer, u8 type, u16 id) {
        return Model().rlProfiles().contains(static_cast<u32>(layer + 1u) << 24 |
                                             static_cast<u32>(type) << 16 | id);
    }
    // The port's profiles of a layer.
    std::vector<lorvo_aqc_rl_profile_info*> Profiles(u8 layer) const {
        std::vector<lorvo_aqc_rl_profile_info*> out;
        lorvo_list_entry* head = &Port()->rl_prof_list[layer];
        for (lorvo_list_entry* it = head->next; it != head; it = it->next) {
            out.push_back(LORVO_LIST_ENTRY(it, lorvo_aqc_rl_profile_info, list_entry));
        }
        return out;
    }
};

TEST(LorvoRlProfile, RatesGiveEncodingMultiplierAndWakeUp) {
    struct Row {
        u32 rate;
        lorvo_status status;
        u16 encode, multiply, wakeup;
    };
    const Row rows[] = {
        {499, LORVO_ERR_PARAM, 0, 0, 0},
        {500, LORVO_SUCCESS, 15, 147, 0x9BE0},
        {100000000, LORVO_SUCCESS, 0, 897, 18},
        {100000001, LORVO_ERR_PARAM, 0, 0, 0},
    };
    for (const Row& row : rows) {
        lorvo_aqc_rl_profile_elem p{};
        EXPECT_EQ(lorvo_rl_profile_from_rate(row.rate, &p), row.status) << row.rate;
        EXPECT_EQ(p.rl_encode, row.encode) << row.rate;
        EXPECT_EQ(p.rl_multiply, row.multiply) << row.rate;
        EXPECT_EQ(p.wake_up_calc, row.wakeup) << row.rate;
    }
    // Below 64 the wake-up code carries a fraction: 446 MHz / 10,000,000 B/s = 44.6.
    EXPECT_EQ(lorvo_rl_wakeup_code(10000000), (44u << 9) | 307u);
}

TEST_F(LorvoSchedBwTest, OneProfilePerRateAndLayerCountsItsNodes) {
    BootScheduler();
    PlaceVsi(kVsiHandle);
    PlaceVsi(kOtherVsi);
    const u8 layer = VsiNode(kVsiHandle)->tx_sched_layer;
    Model().clearCommands();

    ASSERT_EQ(lorvo_cfg_vsi_tc_limit(Port(), kVsiHandle, 0, LORVO_MIN_BW, 1000), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_vsi_tc_limit(Port(), kOtherVsi, 0, LORVO_MIN_BW, 1000), LORVO_SUCCESS);
    // Setting the same rate again counts the node once.
    ASSERT_EQ(lorvo_cfg_vsi_tc_limit(Port(), kOtherVsi, 0, LORVO_MIN_BW, 1000), LORVO_SUCCESS);
    ASSERT_EQ(Logged(kOpRlAdd).size(), 1u);
    const std::vector<std::uint8_t> added = Logged(kOpRlAdd)[0].buffer;
    EXPECT_EQ(added[0], layer + 1);
    EXPECT_EQ(added[1], LORVO_SCHED_CIR_RL);
    EXPECT_EQ(lorvo_buf_get16(added.data() + 4), Hw()->max_burst_size);
    auto profiles = Profiles(layer);
    ASSERT_EQ(profiles.size(), 1u);
    const u16 id = profiles[0]->profile.profile_id;
    EXPECT_NE(id, 0);
    EXPECT_EQ(profiles[0]->prof_id_ref, 2);
    EXPECT_EQ(FwId(VsiNode(kVsiHandle), LORVO_MIN_BW), id);
    EXPECT_EQ(FwId(VsiNode(kOtherVsi), LORVO_MIN_BW), id);
    EXPECT_EQ(Vsi(kVsiHandle)->sched.bw_t_info[0].cir_bw, 1000u);

    // The profile stays while another node names it and goes with the last.
    ASSERT_EQ(lorvo_reset_vsi_tc_limit(Port(), kVsiHandle, 0, LORVO_MIN_BW), LORVO_SUCCESS);
    EXPECT_TRUE(Logged(kOpRlRemove).empty());
    EXPECT_EQ(FwId(VsiNode(kVsiHandle), LORVO_MIN_BW), LORVO_SCHED_DFLT_RL_PROF_ID);
    EXPECT_EQ(Profiles(layer).at(0)->prof_id_ref, 1);
    EXPECT_EQ(Vsi(kVsiHandle)->sched.bw_t_info[0].bw_t_bitmap & (1u << LORVO_BW_TYPE_CIR), 0u);
    ASSERT_EQ(lorvo_reset_vsi_tc_limit(Port(), kOtherVsi, 0, LORVO_MIN_BW), LORVO_SUCCESS);
    EXPECT_EQ(Logged(kOpRlRemove).size(), 1u);
    EXPECT_TRUE(Profiles(layer).empty());
    EXPECT_FALSE(FwHasProfile(layer, LORVO_SCHED_CIR_RL, id));

    // A rate no profile carries changes nothing.
    const std::size_t configs = Logged(kOpSchedConfig).size();
    EXPECT_EQ(lorvo_cfg_vsi_tc_limit(Port(), kVsiHandle, 0, LORVO_MIN_BW, 499), LORVO_ERR_PARAM);
    EXPECT_EQ(Logged(kOpSchedConfig).size(), configs);
}

TEST_F(LorvoSchedBwTest, ExcessAndSharedLimitsExcludeEachOther) {
    BootScheduler();
    PlaceVsi(kVsiHandle);
    lorvo_sched_node* node = VsiNode(kVsiHandle);
    const u8 layer = node->tx_sched_layer;
    const lorvo_bw_settings& saved = Vsi(kVsiHandle)->sched.bw_t_info[0];

    ASSERT_EQ(lorvo_cfg_vsi_tc_limit(Port(), kVsiHandle, 0, LORVO_MAX_BW, 2000), LORVO_SUCCESS);
    const u16 eir = FwId(node, LORVO_MAX_BW);
    ASSERT_TRUE(FwHasProfile(layer, LORVO_SCHED_EIR_RL, eir));

    // A shared limit first returns the excess rate to profile 0, whose profile then goes.
    ASSERT_EQ(lorvo_cfg_vsi_shared_limit(Port(), kVsiHandle, 3000), LORVO_SUCCESS);
    EXPECT_EQ(FwSections(node) & (LORVO_SCHED_VALID_EIR | LORVO_SCHED_VALID_SHARED),
              LORVO_SCHED_VALID_SHARED);
    EXPECT_EQ(FwId(node, LORVO_MAX_BW), 0);
    const u16 shared = FwId(node, LORVO_SHARED_BW);
    EXPECT_TRUE(FwHasProfile(layer, LORVO_SCHED_SRL, shared));
    EXPECT_FALSE(FwHasProfile(layer, LORVO_SCHED_EIR_RL, eir));
    EXPECT_EQ(saved.bw_t_bitmap, 1u << LORVO_BW_TYPE_SHARED);
    EXPECT_EQ(saved.eir_bw, 0u);
    EXPECT_EQ(saved.shared_bw, 3000u);

    // Writing an excess-rate profile into a node with a shared limit is refused as such...
    EXPECT_EQ(lorvo_sched_write_node_profile(Hw(), node, LORVO_MAX_BW, eir), LORVO_ERR_CFG);
    // ...while setting the limit first takes the shared one away.
    ASSERT_EQ(lorvo_cfg_vsi_tc_limit(Port(), kVsiHandle, 0, LORVO_MAX_BW, 4000), LORVO_SUCCESS);
    EXPECT_EQ(FwSections(node) & (LORVO_SCHED_VALID_EIR | LORVO_SCHED_VALID_SHARED), LORVO_SCHED_VALID_EIR);
    EXPECT_EQ(FwId(node, LORVO_SHARED_BW), 0);
    EXPECT_NE(FwId(node, LORVO_MAX_BW), 0);
    EXPECT_FALSE(FwHasProfile(layer, LORVO_SCHED_SRL, shared));
    EXPECT_EQ(saved.bw_t_bitmap, 1u << LORVO_BW_TYPE_EIR);
    EXPECT_EQ(saved.shared_bw, 0u);
}

// A profile id from the firmware that means "no limit" for its kind (0 for CIR and EIR, 0xFFFF for all) or
// that a profile of the layer and type has already is refused: nothing is written into the node. A shared
// profile may have id 0, and resetting its limit gives it back.
TEST_F(LorvoSchedBwTest, ProfileIdsThatNameNoLimitOrAnotherProfileAreRefused) {
    BootScheduler();
    PlaceVsi(kVsiHandle);
    PlaceVsi(kOtherVsi);
    lorvo_sched_node* node = VsiNode(kVsiHandle);
    const u8 layer = node->tx_sched_layer;
    const struct {
        u16 id;
        u8 kind;
    } rows[] = {{0xFFFF, LORVO_MIN_BW}, {0, LORVO_MIN_BW}, {0, LORVO_MAX_BW}, {0xFFFF, LORVO_SHARED_BW}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.id << " kind " << int(row.kind));
        Knobs().rlProfileId = row.id;
        const u8 sections = FwSections(node);
        EXPECT_EQ(lorvo_cfg_vsi_tc_limit(Port(), kVsiHandle, 0, row.kind, 1000), LORVO_ERR_PARAM);
        EXPECT_TRUE(Profiles(layer).empty());
        EXPECT_EQ(FwSections(node), sections);
    }
    Knobs().rlProfileId = 5;
    ASSERT_EQ(lorvo_cfg_vsi_tc_limit(Port(), kVsiHandle, 0, LORVO_MIN_BW, 1000), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_cfg_vsi_tc_limit(Port(), kOtherVsi, 0, LORVO_MIN_BW, 2000), LORVO_ERR_PARAM);
    ASSERT_EQ(Profiles(layer).size(), 1u);
    EXPECT_EQ(Profiles(layer)[0]->prof_id_ref, 1);
    EXPECT_EQ(FwId(VsiNode(kOtherVsi), LORVO_MIN_BW), LORVO_SCHED_DFLT_RL_PROF_ID);

    Knobs().rlProfileId = 0;
    ASSERT_EQ(lorvo_cfg_vsi_shared_limit(Port(), kOtherVsi, 3000), LORVO_SUCCESS);
    ASSERT_EQ(FwId(VsiNode(kOtherVsi), LORVO_SHARED_BW), 0);
    ASSERT_TRUE(FwHasProfile(layer, LORVO_SCHED_SRL, 0));
    ASSERT_EQ(lorvo_reset_vsi_shared_limit(Port(), kOtherVsi), LORVO_SUCCESS);
    EXPECT_FALSE(FwHasProfile(layer, LORVO_SCHED_SRL, 0));
    EXPECT_EQ(Profiles(layer).size(), 1u); // the CIR profile alone
    Knobs().rlProfileId = -1;
}

TEST_F(LorvoSchedBwTest, RefusalsNameTheirCause) {
    BootScheduler();
    PlaceVsi(kVsiHandle);
    const u8 weights[LORVO_MAX_TRAFFIC_CLASS] = {3};
    struct Row {
        const char* what;
        lorvo_status got;
        lorvo_status want;
    };
    const Row rows[] = {
        {"TC 8", lorvo_cfg_tc_limit(Port(), 8, LORVO_MIN_BW, 1000), LORVO_ERR_PARAM},
        {"TC without a node", lorvo_cfg_tc_limit(Port(), 3, LORVO_MIN_BW, 1000), LORVO_ERR_PARAM},
        {"kind 4", lorvo_cfg_tc_limit(Port(), 0, 4, 1000), LORVO_ERR_PARAM},
        {"weight of a shared kind", lorvo_cfg_tc_weight(Port(), 0, LORVO_SHARED_BW, 3), LORVO_ERR_PARAM},
        {"kind 0", lorvo_cfg_vsi_tc_limit(Port(), kVsiHandle, 0, 0, 1000), LORVO_ERR_PARAM},
        {"unknown VSI", lorvo_cfg_vsi_tc_limit(Port(), kOtherVsi, 0, LORVO_MIN_BW, 1000), LORVO_ERR_PARAM},
        {"unknown aggregator", lorvo_cfg_agg_tc_limit(Port(), 9, 0, LORVO_MIN_BW, 1000), LORVO_ERR_PARAM},
        {"not a queue", lorvo_cfg_queue_limit(Port(), Tc()->info.node_teid, LORVO_MIN_BW, 1000),
         LORVO_ERR_PARAM},
        {"unknown TEID", lorvo_cfg_queue_limit(Port(), 0xABCDEF, LORVO_MIN_BW, 1000), LORVO_ERR_PARAM},
        {"no queues", lorvo_cfg_queue_priorities(Port(), 0, nullptr, nullptr), LORVO_ERR_PARAM},
        {"weights of an unknown VSI", lorvo_cfg_vsi_weights(Port(), kOtherVsi, 1, LORVO_MIN_BW, weights),
         LORVO_ERR_PARAM},
        {"shared limit of an unknown aggregator", lorvo_cfg_agg_shared_limit(Port(), 9, 1000),
         LORVO_ERR_PARAM},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.got, row.want) << row.what;
    }
    const std::vector<std::string> said = Messages();
    EXPECT_TRUE(Said(said, "Wrong q_id"));
    EXPECT_TRUE(Said(said, "Wrong id, agg type, or tc"));
    EXPECT_EQ(Hw()->tc_node_bw_t_info[0].bw_t_bitmap, 0u);
}

TEST_F(LorvoSchedBwTest, QueueLimitsAndPrioritiesReachTheLeaves) {
    BootScheduler();
    AddVsi(kVsiHandle);
    const u16 max[LORVO_MAX_TRAFFIC_CLASS] = {2};
    ASSERT_EQ(lorvo_setup_vsi_lan_tcs(Port(), kVsiHandle, 0x01, max), LORVO_SUCCESS);
    u32 first = 0;
    u32 second = 0;
    ASSERT_EQ(AddQueue(5, &first), LORVO_SUCCESS);
    ASSERT_EQ(AddQueue(6, &second), LORVO_SUCCESS);
    lorvo_sched_node* leaf = lorvo_sched_find_node_by_teid(Root(), first);
    ASSERT_NE(leaf, nullptr);

    ASSERT_EQ(lorvo_cfg_queue_limit(Port(), first, LORVO_MIN_BW, 5000), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_queue_limit(Port(), second, LORVO_MIN_BW, 5000), LORVO_SUCCESS);
    const u16 id = FwId(leaf, LORVO_MIN_BW);
    EXPECT_TRUE(FwHasProfile(leaf->tx_sched_layer, LORVO_SCHED_CIR_RL, id));
    EXPECT_EQ(Profiles(leaf->tx_sched_layer).at(0)->prof_id_ref, 2);
    // Every layer holds shared profiles: a shared limit sits on the leaf itself, and goes again.
    EXPECT_EQ(lorvo_cfg_queue_limit(Port(), first, LORVO_SHARED_BW, 5000), LORVO_SUCCESS);
    EXPECT_EQ(FwSections(leaf) & LORVO_SCHED_VALID_SHARED, LORVO_SCHED_VALID_SHARED);
    ASSERT_EQ(lorvo_reset_queue_limit(Port(), first, LORVO_SHARED_BW), LORVO_SUCCESS);
    EXPECT_EQ(FwSections(leaf) & LORVO_SCHED_VALID_SHARED, 0);

    const u32 teids[] = {first, second};
    const u8 priorities[] = {2, 6};
    ASSERT_EQ(lorvo_cfg_queue_priorities(Port(), 2, teids, priorities), LORVO_SUCCESS);
    EXPECT_EQ(Fw(leaf)[10] & LORVO_SCHED_GENERIC_PRIO_MASK, 2u << 1);
    EXPECT_EQ(Fw(lorvo_sched_find_node_by_teid(Root(), second))[10] & LORVO_SCHED_GENERIC_PRIO_MASK, 6u << 1);
    // A TEID that is no leaf stops the list.
    const u32 mixed[] = {Tc()->info.node_teid, first};
    EXPECT_EQ(lorvo_cfg_queue_priorities(Port(), 2, mixed, priorities), LORVO_ERR_PARAM);
}

// The items of a settings record go back in their order: priority, CIR limit, CIR weight, EIR limit, EIR
// weight, shared limit (which first returns the EIR section to profile 0).
TEST_F(LorvoSchedBwTest, ReplayAppliesTheItemsInOrder) {
    BootScheduler();
    PlaceVsi(kVsiHandle);
    lorvo_sched_node* node = VsiNode(kVsiHandle);
    lorvo_bw_settings s{};
    s.bw_t_bitmap = (1u << LORVO_BW_TYPE_CNT) - 1u;
    s.priority = 5;
    s.cir_bw = 1000;
    s.cir_wt = 7;
    s.eir_bw = 2000;
    s.eir_wt = 9;
    s.shared_bw = 3000;
    Model().clearCommands();
    ASSERT_EQ(lorvo_sched_replay_node_settings(Hw(), node, &s), LORVO_SUCCESS);

    // Each element write, described by what it changed.
    std::vector<std::string> steps;
    std::vector<u8> before(sizeof(lorvo_sched_elem_data), 0);
    for (const auto& c : Logged()) {
        if (c.opcode() == kOpRlAdd) {
            steps.push_back("add " + std::to_string(c.buffer[1]));
            continue;
        }
        if (c.opcode() != kOpSchedConfig) {
            continue;
        }
        const u8* d = c.buffer.data() + 8;
        std::string step;
        if ((d[1] & LORVO_SCHED_VALID_GENERIC) != 0 && (d[2] & LORVO_SCHED_GENERIC_PRIO_MASK) >> 1 == 5 &&
            before[2] != d[2]) {
            step = "priority";
        } else if (lorvo_buf_get16(d + 4) != lorvo_buf_get16(before.data() + 4)) {
            step = "cir";
        } else if (lorvo_buf_get16(d + 6) != lorvo_buf_get16(before.data() + 6)) {
            step = "cir weight";
        } else if (lorvo_buf_get16(d + 8) != lorvo_buf_get16(before.data() + 8)) {
            step = lorvo_buf_get16(d + 8) == 0 ? "eir to 0" : "eir";
        } else if (lorvo_buf_get16(d + 10) != lorvo_buf_get16(before.data() + 10)) {
            step = "eir weight";
        } else if (lorvo_buf_get16(d + 12) != lorvo_buf_get16(before.data() + 12)) {
            step = "shared";
        } else {
            step = "same";
        }
        steps.push_back(step);
        before.assign(d, d + sizeof(lorvo_sched_elem_data));
    }
    const std::vector<std::string> want = {"priority", "add 0",      "cir",      "cir weight", "add 1",
                                           "eir",      "eir weight", "eir to 0", "add 2",      "shared"};
    EXPECT_EQ(steps, want);
    EXPECT_EQ(FwSections(node) & LORVO_SCHED_VALID_SHARED, LORVO_SCHED_VALID_SHARED);
    EXPECT_EQ(Fw(node)[10] & LORVO_SCHED_GENERIC_PRIO_MASK, 5u << 1);

    lorvo_bw_settings none{};
    EXPECT_EQ(lorvo_sched_replay_node_settings(Hw(), node, &none), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_sched_replay_node_settings(Hw(), nullptr, &s), LORVO_ERR_PARAM);
}

// After a PF reset the firmware's tree is its default one again: the TC's limit, the aggregator in its
// saved TC with the VSI under it, and their limits and weights come back from what was remembered.
TEST_F(LorvoSchedBwTest, ReplayAfterAPfResetRestoresTheSettings) {
    BootScheduler();
    PlaceVsi(kVsiHandle);
    ASSERT_EQ(lorvo_cfg_aggregator(Port(), kAgg, LORVO_AGG_TYPE_AGG, 0x01), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_vsi_aggregator(Port(), kAgg, kVsiHandle, 0x01), LORVO_SUCCESS);
    const u8 weights[LORVO_MAX_TRAFFIC_CLASS] = {7};
    ASSERT_EQ(lorvo_cfg_tc_limit(Port(), 0, LORVO_MIN_BW, 8000), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_agg_tc_limit(Port(), kAgg, 0, LORVO_MIN_BW, 2000), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_agg_weights(Port(), kAgg, 0x01, LORVO_MAX_BW, weights), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_vsi_tc_limit(Port(), kVsiHandle, 0, LORVO_MAX_BW, 3000), LORVO_SUCCESS);
    const u16 handles[] = {kVsiHandle};
    const u8 priorities[] = {4};
    ASSERT_EQ(lorvo_cfg_agg_vsi_priorities(Port(), kAgg, 1, handles, priorities, 0), LORVO_SUCCESS);

    // The reset: the firmware forgets the library's elements and profiles, the host rebuilds its tree.
    lorvo_wr32(Hw(), LORVO_PFGEN_CTRL, LORVO_PFGEN_CTRL_PFSWR);
    ASSERT_TRUE(Model().rlProfiles().empty());
    ShutdownQueues();
    ASSERT_EQ(lorvo_init_ctrlq(Hw(), LORVO_CTL_Q_ADMIN_PF), LORVO_SUCCESS);
    lorvo_sched_release_port(Port());
    ASSERT_EQ(lorvo_sched_init_port(Port()), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_sched_config_vsi(Port(), kVsiHandle, 0, 1, LORVO_SCHED_NODE_OWNER_LAN, TRUE),
              LORVO_SUCCESS);
    ASSERT_EQ(AggNode(), nullptr);

    lorvo_sched_reset_agg_replay(Hw());
    EXPECT_EQ(lorvo_find_agg(Hw(), kAgg)->tc_bitmap[0], 0u);
    ASSERT_EQ(lorvo_sched_replay_tc_bandwidth(Hw()), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_sched_replay_vsi_aggregator(Hw(), kVsiHandle), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_sched_replay_aggregators(Hw()), LORVO_SUCCESS);

    const u16 tc_cir = FwId(Tc(), LORVO_MIN_BW);
    EXPECT_TRUE(FwHasProfile(Tc()->tx_sched_layer, LORVO_SCHED_CIR_RL, tc_cir));
    lorvo_sched_node* agg = AggNode();
    ASSERT_NE(agg, nullptr);
    EXPECT_EQ(lorvo_find_agg(Hw(), kAgg)->tc_bitmap[0], 0x01u);
    EXPECT_TRUE(FwHasProfile(agg->tx_sched_layer, LORVO_SCHED_CIR_RL, FwId(agg, LORVO_MIN_BW)));
    EXPECT_EQ(lorvo_buf_get16(Fw(agg).data() + 18), 7u); // EIR weight
    lorvo_sched_node* vsi = VsiNode(kVsiHandle);
    ASSERT_NE(vsi, nullptr);
    EXPECT_TRUE(lorvo_sched_in_subtree(Hw(), agg, vsi));
    EXPECT_TRUE(FwHasProfile(vsi->tx_sched_layer, LORVO_SCHED_EIR_RL, FwId(vsi, LORVO_MAX_BW)));
    EXPECT_EQ(Fw(vsi)[10] & LORVO_SCHED_GENERIC_PRIO_MASK, 4u << 1);
}

} // namespace
} // namespace lorvotest
