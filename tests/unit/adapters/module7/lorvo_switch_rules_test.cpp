// The 100-gigabit switch rules against the simulated firmware's rule store: rules shared through VSI lists
// and given back, VLAN rules on lists, the bulk MAC add, default VSIs, promiscuous rules, removal per VSI,
// replay, marker and counter actions, rules over VSI sets and the dump.
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "lorvo_fixture.h"
#include "module7/shared/lorvo_bringup.h"
#include "module7/shared/lorvo_switch.h"
#include "module7/shared/lorvo_switch_rules.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::ForwardKind;
using hwasim::lorvo::SwitchRule;
using Mac = std::array<u8, 6>;

constexpr u16 kOpAdd = LORVO_AQC_OPC_ADD_SW_RULES;
constexpr u16 kOpUpdate = LORVO_AQC_OPC_UPDATE_SW_RULES;
constexpr u16 kOpRemove = LORVO_AQC_OPC_REMOVE_SW_RULES;
constexpr u16 kResVsiList = LORVO_RES_TYPE_VSI_LIST_REP;
constexpr Mac kMulticast = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
constexpr Mac kUnicast = {0x00, 0xAA, 0x00, 0x00, 0x00, 0x01};

// A filter item as the filter glue or the VSI set-up hands it in: a VSI's forward rule.
lorvo_sw_filter_item Item(u32 lkup, u16 handle, const Mac& mac = {}, u16 vlan = 0) {
    lorvo_sw_filter_item item{};
    lorvo_sw_filter& f = item.fltr_info;
    f.lkup_type = static_cast<s32>(lkup);
    f.fltr_act = LORVO_FWD_TO_VSI;
    f.src_id = LORVO_SRC_ID_VSI;
    f.flag = LORVO_FLTR_TX;
    f.vsi_handle = handle;
    if (lkup == LORVO_SW_LKUP_VLAN) {
        f.l_data.vlan.vlan_id = vlan;
    } else if (lkup == LORVO_SW_LKUP_ETHERTYPE) {
        f.l_data.ethertype_mac.ethertype = vlan;
    } else {
        std::memcpy(f.l_data.mac_vlan.mac_addr, mac.data(), 6);
        f.l_data.mac_vlan.vlan_id = vlan;
    }
    return item;
}

// A list over items that stay where they are for the list's life.
struct ItemList {
    explicit ItemList(std::vector<lorvo_sw_filter_item>& items) {
        lorvo_list_init_head(&head);
        for (auto& item : items) {
            lorvo_list_add_tail(&item.list_entry, &head);
        }
    }
    lorvo_list_entry head{};
};

class LorvoSwitchRulesTest : public LorvoTest {
  protected:
    void SetUp() override {
        Boot();
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        for (u16 h = 0; h < 3; h++) {
            lorvo_vsi_ctx ctx{};
            ctx.alloc_from_pool = 1;
            ASSERT_EQ(lorvo_add_vsi(Hw(), h, &ctx, NULL), LORVO_SUCCESS);
            num_[h] = lorvo_get_hw_vsi_num(Hw(), h);
        }
        Model().clearCommands();
        Messages();
    }

    lorvo_status AddMacs(std::vector<lorvo_sw_filter_item>& items) {
        ItemList list(items);
        return lorvo_add_mac_filters(Hw(), &list.head);
    }
    lorvo_status AddMac(u16 handle, const Mac& mac) {
        std::vector<lorvo_sw_filter_item> items{Item(LORVO_SW_LKUP_MAC, handle, mac)};
        return AddMacs(items);
    }
    lorvo_status RemoveOne(u32 lkup, u16 handle, const Mac& mac = {}, u16 vlan = 0) {
        lorvo_sw_filter_item item = Item(lkup, handle, mac, vlan);
        return lorvo_remove_rule(Hw(), lkup, &item);
    }
    lorvo_status AddVlan(u16 handle, u16 vlan) {
        std::vector<lorvo_sw_filter_item> items{Item(LORVO_SW_LKUP_VLAN, handle, {}, vlan)};
        ItemList list(items);
        return lorvo_add_vlan_filters(Hw(), &list.head);
    }

    lorvo_sw_recipe* Recipe(u32 lkup) const { return &Hw()->switch_info->recp_list[lkup]; }
    std::vector<lorvo_sw_rule_entry*> Entries(u32 lkup) const {
        std::vector<lorvo_sw_rule_entry*> out;
        lorvo_list_entry* head = &Recipe(lkup)->filt_rules;
        for (lorvo_list_entry* n = head->next; n != head; n = n->next) {
            out.push_back(LORVO_LIST_ENTRY(n, lorvo_sw_rule_entry, list_entry));
        }
        return out;
    }
    static std::vector<SwitchRule> Rules(u16 recipe) {
        std::vector<SwitchRule> out;
        for (const auto& [id, rule] : Model().switchRules()) {
            if (rule.recipe == recipe) {
                out.push_back(rule);
            }
        }
        return out;
    }
    static std::vector<u16> RuleCounts(u16 opcode) {
        std::vector<u16> out;
        for (const auto& c : Logged(opcode)) {
            out.push_back(Param16(c, 0));
        }
        return out;
    }
    // Every rule goes from the firmware, as a reset takes them; the host records stay.
    void WipeFirmwareRules() {
        std::vector<u16> ids;
        for (const auto& [id, rule] : Model().switchRules()) {
            ids.push_back(id);
        }
        for (u16 id : ids) {
            lorvo_sw_filter f{};
            f.fltr_rule_id = id;
            u8 rule[LORVO_SW_RULE_RX_TX_NO_HDR_SIZE];
            lorvo_fill_sw_rule(Hw(), &f, rule, kOpRemove);
            ASSERT_EQ(lorvo_aq_sw_rules(Hw(), rule, sizeof(rule), 1, kOpRemove, NULL), LORVO_SUCCESS);
        }
        ASSERT_TRUE(Model().switchRules().empty());
    }

    // The VSI-list records the switch keeps.
    std::size_t MapCount() const {
        std::size_t n = 0;
        lorvo_list_entry* head = &Hw()->switch_info->vsi_list_map_head;
        for (lorvo_list_entry* m = head->next; m != head; m = m->next) {
            n++;
        }
        return n;
    }
    void MoveRulesToReplayLists() {
        for (u32 i = 0; i < LORVO_MAX_NUM_RECIPES; i++) {
            lorvo_list_replace_init(&Recipe(i)->filt_rules, &Recipe(i)->filt_replay_rules);
        }
    }

    // The firmware's rule of a one-rule lookup type forwards to the VSIs its host entry names: one VSI
    // directly, or the VSIs of the entry's map through the list the entry names.
    void ExpectEntryAgrees(u32 lkup) const {
        ASSERT_EQ(Entries(lkup).size(), 1u);
        ASSERT_EQ(Rules(static_cast<u16>(lkup)).size(), 1u);
        const lorvo_sw_rule_entry* e = Entries(lkup)[0];
        const auto fwd = Model().ruleForward(Rules(static_cast<u16>(lkup))[0]);
        EXPECT_EQ(Rules(static_cast<u16>(lkup))[0].source, e->fltr_info.src) << "the rule matches another source";
        std::vector<std::uint16_t> named;
        if (e->fltr_info.fltr_act == LORVO_FWD_TO_VSI) {
            EXPECT_EQ(e->vsi_list_info, nullptr);
            EXPECT_EQ(e->vsi_count, 1u);
            EXPECT_EQ(fwd.kind, ForwardKind::Vsi);
            named.push_back(lorvo_get_hw_vsi_num(Hw(), e->fltr_info.vsi_handle));
        } else {
            ASSERT_EQ(e->fltr_info.fltr_act, LORVO_FWD_TO_VSI_LIST);
            ASSERT_NE(e->vsi_list_info, nullptr);
            EXPECT_EQ(fwd.kind, ForwardKind::VsiList);
            EXPECT_EQ(fwd.id, e->fltr_info.fwd_id);
            for (u16 h = 0; h < 3; h++) {
                if (lorvo_bitmap_test(e->vsi_list_info->vsi_map, h)) {
                    named.push_back(num_[h]);
                }
            }
            EXPECT_EQ(named.size(), e->vsi_count);
            std::sort(named.begin(), named.end());
        }
        EXPECT_EQ(fwd.vsis, named);
    }
    // No rule, entry, VSI list or list record is left.
    void ExpectNothingLeft(u32 lkup) const {
        EXPECT_TRUE(Entries(lkup).empty());
        EXPECT_TRUE(Rules(static_cast<u16>(lkup)).empty());
        EXPECT_TRUE(Model().resourceIds(kResVsiList).empty());
        EXPECT_TRUE(Model().resourceIds(LORVO_RES_TYPE_VSI_LIST_PRUNE).empty());
        EXPECT_EQ(MapCount(), 0u);
    }
    void FailUpdates(u32 skip, u32 count) {
        Knobs().swRuleFailOpcode = kOpUpdate;
        Knobs().swRuleFailSkip = skip;
        Knobs().swRuleFailCount = count;
    }

    u16 num_[3] = {};
};

// A multicast MAC asked for by a second VSI turns the rule into a VSI-list rule for both; removing one of
// them turns it back into a rule for the other and gives the list id back. A VSI that the rule no longer
// serves cannot remove it from under the other one, and a rule never added is not there to remove.
TEST_F(LorvoSwitchRulesTest, MulticastMacIsSharedThroughAVsiListAndGivenBack) {
    ASSERT_EQ(AddMac(0, kMulticast), LORVO_SUCCESS);
    ASSERT_EQ(AddMac(1, kMulticast), LORVO_SUCCESS);
    ASSERT_EQ(Entries(LORVO_SW_LKUP_MAC).size(), 1u);
    lorvo_sw_rule_entry* e = Entries(LORVO_SW_LKUP_MAC)[0];
    EXPECT_EQ(e->fltr_info.fltr_act, LORVO_FWD_TO_VSI_LIST);
    EXPECT_EQ(e->vsi_count, 2u);
    ASSERT_NE(e->vsi_list_info, nullptr);
    const u16 list = e->vsi_list_info->vsi_list_id;
    EXPECT_TRUE(Model().resourceIds(kResVsiList).contains(list));
    ASSERT_EQ(Rules(LORVO_SW_LKUP_MAC).size(), 1u);
    auto fwd = Model().ruleForward(Rules(LORVO_SW_LKUP_MAC)[0]);
    EXPECT_EQ(fwd.kind, ForwardKind::VsiList);
    EXPECT_EQ(fwd.id, list);
    EXPECT_EQ(fwd.vsis, (std::vector<std::uint16_t>{std::min(num_[0], num_[1]), std::max(num_[0], num_[1])}));

    ASSERT_EQ(RemoveOne(LORVO_SW_LKUP_MAC, 0, kMulticast), LORVO_SUCCESS);
    e = Entries(LORVO_SW_LKUP_MAC)[0];
    EXPECT_EQ(e->fltr_info.fltr_act, LORVO_FWD_TO_VSI);
    EXPECT_EQ(e->vsi_count, 1u);
    EXPECT_EQ(e->vsi_list_info, nullptr);
    EXPECT_EQ(e->fltr_info.vsi_handle, 1u);
    EXPECT_FALSE(Model().resourceIds(kResVsiList).contains(list));
    fwd = Model().ruleForward(Rules(LORVO_SW_LKUP_MAC)[0]);
    EXPECT_EQ(fwd.kind, ForwardKind::Vsi);
    EXPECT_EQ(fwd.id, num_[1]);

    Model().clearCommands();
    EXPECT_EQ(RemoveOne(LORVO_SW_LKUP_MAC, 0, kMulticast), LORVO_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(RemoveOne(LORVO_SW_LKUP_MAC, 1, kUnicast), LORVO_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(AllCommands(), 0u);
    EXPECT_EQ(Rules(LORVO_SW_LKUP_MAC).size(), 1u);

    ASSERT_EQ(RemoveOne(LORVO_SW_LKUP_MAC, 1, kMulticast), LORVO_SUCCESS);
    EXPECT_TRUE(Entries(LORVO_SW_LKUP_MAC).empty());
    EXPECT_TRUE(Rules(LORVO_SW_LKUP_MAC).empty());
}

// Taking one of two VSIs off a shared rule updates the list, points the rule at the other VSI and empties
// the list: whichever of these updates the firmware refuses, the rule forwards to the VSIs its entry names,
// and taking the last VSI off then leaves no rule, list or record behind.
TEST_F(LorvoSwitchRulesTest, ARefusedStepOfShrinkingAListLeavesHostAndFirmwareAgreed) {
    for (u32 skip = 0; skip < 3; skip++) {
        SCOPED_TRACE(skip);
        ASSERT_EQ(AddMac(0, kMulticast), LORVO_SUCCESS);
        ASSERT_EQ(AddMac(1, kMulticast), LORVO_SUCCESS);
        FailUpdates(skip, 1);
        (void)RemoveOne(LORVO_SW_LKUP_MAC, 0, kMulticast);
        FailUpdates(0, 0);
        ExpectEntryAgrees(LORVO_SW_LKUP_MAC);
        (void)RemoveOne(LORVO_SW_LKUP_MAC, 0, kMulticast);
        ASSERT_EQ(RemoveOne(LORVO_SW_LKUP_MAC, 1, kMulticast), LORVO_SUCCESS);
        ExpectNothingLeft(LORVO_SW_LKUP_MAC);
    }
}

// A rule with a marker or a counter points at a large action that carries its forward: when a second VSI
// joins, the large action follows the rule onto the list, or, when the firmware refuses, neither the rule,
// its marker or counter nor the entry changes and the new list is given back.
TEST_F(LorvoSwitchRulesTest, ALargeActionFollowsItsRuleOntoAListOrNothingChanges) {
    for (const bool counter : {false, true}) {
        for (u32 skip = 0; skip < 2; skip++) {
            SCOPED_TRACE(testing::Message() << (counter ? "counter " : "marker ") << skip);
            lorvo_sw_filter f = Item(LORVO_SW_LKUP_MAC, 0, kMulticast).fltr_info;
            ASSERT_EQ(counter ? lorvo_add_mac_with_counter(Hw(), &f)
                              : lorvo_add_mac_with_marker(Hw(), &f, 0x77),
                      LORVO_SUCCESS);
            FailUpdates(skip, 1);
            const lorvo_status status = AddMac(1, kMulticast);
            FailUpdates(0, 0);
            ExpectEntryAgrees(LORVO_SW_LKUP_MAC);
            const lorvo_sw_rule_entry* e = Entries(LORVO_SW_LKUP_MAC)[0];
            EXPECT_EQ(e->vsi_count, status == LORVO_SUCCESS ? 2u : 1u);
            const auto fwd = Model().ruleForward(Rules(LORVO_SW_LKUP_MAC)[0]);
            EXPECT_EQ(fwd.largeAction, std::optional<std::uint16_t>(e->lg_act_idx));
            if (counter) {
                EXPECT_EQ(fwd.counter, std::optional<std::uint32_t>(e->counter_index));
            } else {
                EXPECT_EQ(fwd.marker, std::optional<std::uint32_t>(0x77));
            }
            if (status != LORVO_SUCCESS) {
                EXPECT_TRUE(Model().resourceIds(kResVsiList).empty());
            }
            // Shrinking the list again keeps the large action too.
            (void)RemoveOne(LORVO_SW_LKUP_MAC, 1, kMulticast);
            ExpectEntryAgrees(LORVO_SW_LKUP_MAC);
            EXPECT_TRUE(Model().ruleForward(Rules(LORVO_SW_LKUP_MAC)[0]).largeAction.has_value());
            ASSERT_EQ(RemoveOne(LORVO_SW_LKUP_MAC, 0, kMulticast), LORVO_SUCCESS);
            ExpectNothingLeft(LORVO_SW_LKUP_MAC);
        }
    }
}

// A VLAN rule forwards through a VSI list even for one VSI; a second VLAN of the same VSI shares that list;
// a second VSI on a VLAN whose list is shared gets a list of its own; the last VSI takes list and rule.
TEST_F(LorvoSwitchRulesTest, VlanRulesForwardThroughVsiLists) {
    ASSERT_EQ(AddVlan(0, 100), LORVO_SUCCESS);
    ASSERT_EQ(Rules(LORVO_SW_LKUP_VLAN).size(), 1u);
    auto fwd = Model().ruleForward(Rules(LORVO_SW_LKUP_VLAN)[0]);
    EXPECT_EQ(fwd.kind, ForwardKind::VsiList);
    EXPECT_EQ(fwd.vsis, std::vector<std::uint16_t>{num_[0]});
    EXPECT_TRUE(fwd.pruneRx && fwd.pruneTx);
    lorvo_sw_rule_entry* v100 = Entries(LORVO_SW_LKUP_VLAN)[0];
    ASSERT_NE(v100->vsi_list_info, nullptr);
    lorvo_vsi_list_map_info* shared = v100->vsi_list_info;

    ASSERT_EQ(AddVlan(0, 200), LORVO_SUCCESS);
    lorvo_sw_rule_entry* v200 = Entries(LORVO_SW_LKUP_VLAN)[1];
    EXPECT_EQ(v200->vsi_list_info, shared);
    EXPECT_EQ(shared->ref_cnt, 2u);
    EXPECT_EQ(AddVlan(0, 100), LORVO_ERR_ALREADY_EXISTS);

    ASSERT_EQ(AddVlan(1, 100), LORVO_SUCCESS);
    EXPECT_NE(v100->vsi_list_info, shared);
    EXPECT_EQ(shared->ref_cnt, 1u);
    EXPECT_EQ(v100->vsi_count, 2u);
    const u16 ownList = v100->vsi_list_info->vsi_list_id;
    const SwitchRule* rule100 = nullptr;
    for (const auto& [id, rule] : Model().switchRules()) {
        if (rule.recipe == LORVO_SW_LKUP_VLAN && rule.vlan() == 100) {
            rule100 = &rule;
        }
    }
    ASSERT_NE(rule100, nullptr);
    EXPECT_EQ(Model().ruleForward(*rule100).vsis.size(), 2u);
    ASSERT_NE(Model().vsiList(shared->vsi_list_id, true), nullptr);
    EXPECT_EQ(*Model().vsiList(shared->vsi_list_id, true), std::set<std::uint16_t>{num_[0]});

    ASSERT_EQ(RemoveOne(LORVO_SW_LKUP_VLAN, 1, {}, 100), LORVO_SUCCESS);
    EXPECT_EQ(v100->vsi_count, 1u);
    ASSERT_EQ(RemoveOne(LORVO_SW_LKUP_VLAN, 0, {}, 100), LORVO_SUCCESS);
    EXPECT_EQ(Model().vsiList(ownList, true), nullptr);
    ASSERT_EQ(Entries(LORVO_SW_LKUP_VLAN).size(), 1u);
    EXPECT_EQ(Rules(LORVO_SW_LKUP_VLAN).size(), 1u);
    EXPECT_EQ(RemoveOne(LORVO_SW_LKUP_VLAN, 1, {}, 200), LORVO_ERR_DOES_NOT_EXIST);
}

// A VLAN removal the firmware refuses leaves the rule with its share of the VSI list: removing the VSI's
// other VLAN then keeps the list for this one, which goes afterwards with the list.
TEST_F(LorvoSwitchRulesTest, ARefusedVlanRemovalKeepsItsShareOfTheList) {
    ASSERT_EQ(AddVlan(0, 100), LORVO_SUCCESS);
    ASSERT_EQ(AddVlan(0, 200), LORVO_SUCCESS);
    const u16 list = Entries(LORVO_SW_LKUP_VLAN)[0]->vsi_list_info->vsi_list_id;
    ASSERT_EQ(Entries(LORVO_SW_LKUP_VLAN)[0]->vsi_list_info->ref_cnt, 2u);

    Knobs().swRuleFailOpcode = kOpRemove;
    Knobs().swRuleFailCount = 1;
    EXPECT_EQ(RemoveOne(LORVO_SW_LKUP_VLAN, 0, {}, 100), LORVO_ERR_AQ_ERROR);
    ASSERT_EQ(Entries(LORVO_SW_LKUP_VLAN).size(), 2u);
    EXPECT_EQ(Entries(LORVO_SW_LKUP_VLAN)[0]->vsi_list_info->ref_cnt, 2u);
    EXPECT_EQ(Rules(LORVO_SW_LKUP_VLAN).size(), 2u);

    ASSERT_EQ(RemoveOne(LORVO_SW_LKUP_VLAN, 0, {}, 200), LORVO_SUCCESS);
    ASSERT_NE(Model().vsiList(list, true), nullptr) << "the list still serves VLAN 100";
    ASSERT_EQ(Entries(LORVO_SW_LKUP_VLAN).size(), 1u);
    const lorvo_sw_rule_entry* v100 = Entries(LORVO_SW_LKUP_VLAN)[0];
    EXPECT_EQ(v100->fltr_info.l_data.vlan.vlan_id, 100u);
    ASSERT_NE(v100->vsi_list_info, nullptr);
    EXPECT_EQ(v100->vsi_list_info->ref_cnt, 1u);
    ASSERT_EQ(Rules(LORVO_SW_LKUP_VLAN).size(), 1u);
    EXPECT_EQ(Model().ruleForward(Rules(LORVO_SW_LKUP_VLAN)[0]).vsis, std::vector<std::uint16_t>{num_[0]});

    ASSERT_EQ(RemoveOne(LORVO_SW_LKUP_VLAN, 0, {}, 100), LORVO_SUCCESS);
    EXPECT_TRUE(Rules(LORVO_SW_LKUP_VLAN).empty());
    EXPECT_TRUE(Entries(LORVO_SW_LKUP_VLAN).empty());
    EXPECT_FALSE(Model().resourceIds(LORVO_RES_TYPE_VSI_LIST_PRUNE).contains(list));
}

// 300 unicast MACs go in commands of 128, 128 and 44 rules, each with its entry and firmware index. A MAC
// already there ends the call with -14 before anything is sent. A failing third command leaves neither
// rules nor entries: the two commands that went through are taken back.
TEST_F(LorvoSwitchRulesTest, BulkUnicastAddSendsCommandsOf128AndTakesBackAFailedOne) {
    auto batch = [](u16 handle, u8 tag) {
        std::vector<lorvo_sw_filter_item> items;
        for (u16 i = 0; i < 300; i++) {
            items.push_back(Item(LORVO_SW_LKUP_MAC, handle, {0x00, 0xAA, tag, 0x00, u8(i >> 8), u8(i)}));
        }
        return items;
    };
    std::vector<lorvo_sw_filter_item> first = batch(0, 1);
    ASSERT_EQ(AddMacs(first), LORVO_SUCCESS);
    EXPECT_EQ(RuleCounts(kOpAdd), (std::vector<u16>{128, 128, 44}));
    EXPECT_EQ(Entries(LORVO_SW_LKUP_MAC).size(), 300u);
    ASSERT_EQ(Rules(LORVO_SW_LKUP_MAC).size(), 300u);
    for (const auto& item : first) {
        const SwitchRule& rule = Model().switchRules().at(item.fltr_info.fltr_rule_id);
        EXPECT_EQ(rule.mac()[5], item.fltr_info.l_data.mac.mac_addr[5]);
        EXPECT_EQ(Model().ruleForward(rule).id, num_[0]);
        EXPECT_EQ(item.status, LORVO_SUCCESS);
    }

    Model().clearCommands();
    std::vector<lorvo_sw_filter_item> again{Item(LORVO_SW_LKUP_MAC, 1, {0x00, 0xAA, 0x02, 0, 0, 0}),
                                            Item(LORVO_SW_LKUP_MAC, 0, {0x00, 0xAA, 0x01, 0x00, 0x00, 0x07})};
    EXPECT_EQ(AddMacs(again), LORVO_ERR_ALREADY_EXISTS);
    EXPECT_EQ(again[1].status, LORVO_ERR_ALREADY_EXISTS);
    EXPECT_EQ(AllCommands(), 0u);

    Knobs().swRuleFailSkip = 2;
    Knobs().swRuleFailCount = 1;
    std::vector<lorvo_sw_filter_item> second = batch(1, 2);
    EXPECT_NE(AddMacs(second), LORVO_SUCCESS);
    EXPECT_EQ(RuleCounts(kOpAdd), (std::vector<u16>{128, 128, 44}));
    EXPECT_EQ(RuleCounts(kOpRemove).size(), 256u);
    EXPECT_EQ(Rules(LORVO_SW_LKUP_MAC).size(), 300u);
    EXPECT_EQ(Entries(LORVO_SW_LKUP_MAC).size(), 300u);
    EXPECT_NE(second[299].status, LORVO_SUCCESS);
}

// Each pass of the promiscuous mask makes one rule: a MAC class in one direction with the VLAN bit of the
// same pass. The mask read back is what the rules stand for; a clear removes only the rules inside its
// mask, and of a VLAN only that VLAN's.
TEST_F(LorvoSwitchRulesTest, PromiscuousMaskMakesOneRulePerPass) {
    ASSERT_EQ(lorvo_set_vsi_promisc(Hw(), 0, 0x81, 10), LORVO_SUCCESS);
    ASSERT_EQ(Rules(LORVO_SW_LKUP_PROMISC_VLAN).size(), 1u);
    const SwitchRule vlanRule = Rules(LORVO_SW_LKUP_PROMISC_VLAN)[0];
    EXPECT_TRUE(vlanRule.tx);
    EXPECT_EQ(vlanRule.source, num_[0]);
    EXPECT_EQ(vlanRule.mac(), (Mac{0x02, 0, 0, 0, 0, 0}));
    EXPECT_EQ(vlanRule.vlan(), 10u);

    ASSERT_EQ(lorvo_set_vsi_promisc(Hw(), 0, 0x15, 0), LORVO_SUCCESS);
    const std::vector<SwitchRule> rx = Rules(LORVO_SW_LKUP_PROMISC);
    ASSERT_EQ(rx.size(), 3u);
    for (const auto& rule : rx) {
        EXPECT_FALSE(rule.tx);
        EXPECT_EQ(rule.source, Hw()->port_info[0].virt_port);
        EXPECT_EQ(Model().ruleForward(rule).id, num_[0]);
    }
    u8 mask = 0;
    u16 vid = 0xFFFF;
    ASSERT_EQ(lorvo_get_vsi_promisc(Hw(), 0, &mask, &vid), LORVO_SUCCESS);
    EXPECT_EQ(mask, 0x15u);
    EXPECT_EQ(vid, 0u);
    ASSERT_EQ(lorvo_get_vsi_promisc(Hw(), 1, &mask, &vid), LORVO_SUCCESS);
    EXPECT_EQ(mask, 0u);

    ASSERT_EQ(lorvo_clear_vsi_promisc(Hw(), 0, 0x04, 0), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_get_vsi_promisc(Hw(), 0, &mask, &vid), LORVO_SUCCESS);
    EXPECT_EQ(mask, 0x11u);
    EXPECT_EQ(Rules(LORVO_SW_LKUP_PROMISC).size(), 2u);

    ASSERT_EQ(lorvo_set_vsi_promisc(Hw(), 0, 0x81, 20), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_clear_vsi_promisc(Hw(), 0, 0x82, 10), LORVO_SUCCESS);
    ASSERT_EQ(Rules(LORVO_SW_LKUP_PROMISC_VLAN).size(), 1u);
    EXPECT_EQ(Rules(LORVO_SW_LKUP_PROMISC_VLAN)[0].vlan(), 20u);
    ASSERT_EQ(lorvo_get_vsi_vlan_promisc(Hw(), 0, &mask, &vid), LORVO_SUCCESS);
    EXPECT_EQ(mask, 0x82u);

    EXPECT_EQ(lorvo_set_vsi_promisc(Hw(), 9, 0x01, 0), LORVO_ERR_PARAM);
}

// Promiscuous mode over all VLANs takes the VLANs the VSI has rules for, each a promiscuous+VLAN rule.
TEST_F(LorvoSwitchRulesTest, PromiscuousOverEveryVlanOfTheVsi) {
    ASSERT_EQ(AddVlan(0, 5), LORVO_SUCCESS);
    ASSERT_EQ(AddVlan(0, 6), LORVO_SUCCESS);
    ASSERT_EQ(AddVlan(1, 8), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_set_vlan_vsi_promisc(Hw(), 0, 0x41, FALSE), LORVO_SUCCESS);
    std::set<u16> vlans;
    for (const auto& rule : Rules(LORVO_SW_LKUP_PROMISC_VLAN)) {
        EXPECT_EQ(Model().ruleForward(rule).id, num_[0]);
        vlans.insert(rule.vlan());
    }
    EXPECT_EQ(vlans, (std::set<u16>{5, 6}));
    ASSERT_EQ(lorvo_set_vlan_vsi_promisc(Hw(), 0, 0x41, TRUE), LORVO_SUCCESS);
    EXPECT_TRUE(Rules(LORVO_SW_LKUP_PROMISC_VLAN).empty());
    EXPECT_EQ(Entries(LORVO_SW_LKUP_PROMISC_VLAN).size(), 0u);
}

// The default VSI of each direction is its own rule; a cleared direction reads 0xFF and rule id 5. Clearing
// a direction whose default is another VSI or none is refused before anything is sent, so no other
// rule goes with it. The per-port default follows the same rule.
TEST_F(LorvoSwitchRulesTest, DefaultVsiPerDirection) {
    lorvo_port_info* pi = &Hw()->port_info[0];
    EXPECT_EQ(lorvo_cfg_dflt_vsi(Hw(), pi, 0, FALSE, LORVO_FLTR_TX), LORVO_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(lorvo_cfg_dflt_vsi(Hw(), pi, 0, TRUE, LORVO_FLTR_RX | LORVO_FLTR_TX), LORVO_ERR_PARAM);
    EXPECT_EQ(AllCommands(), 0u);

    ASSERT_EQ(lorvo_cfg_dflt_vsi(Hw(), pi, 0, TRUE, LORVO_FLTR_TX), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_dflt_vsi(Hw(), pi, 0, TRUE, LORVO_FLTR_RX), LORVO_SUCCESS);
    EXPECT_EQ(pi->dflt_tx_vsi_num, num_[0]);
    EXPECT_EQ(pi->dflt_rx_vsi_num, num_[0]);
    const std::vector<SwitchRule> rules = Rules(LORVO_SW_LKUP_DFLT);
    ASSERT_EQ(rules.size(), 2u);
    for (const auto& rule : rules) {
        EXPECT_EQ(rule.source, rule.tx ? num_[0] : pi->virt_port);
        EXPECT_EQ(rule.id, rule.tx ? pi->dflt_tx_vsi_rule_id : pi->dflt_rx_vsi_rule_id);
        EXPECT_EQ(Model().ruleForward(rule).id, num_[0]);
    }

    Model().clearCommands();
    EXPECT_EQ(lorvo_cfg_dflt_vsi(Hw(), pi, 1, FALSE, LORVO_FLTR_TX), LORVO_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(AllCommands(), 0u);
    ASSERT_EQ(lorvo_cfg_dflt_vsi(Hw(), pi, 0, FALSE, LORVO_FLTR_TX), LORVO_SUCCESS);
    EXPECT_EQ(pi->dflt_tx_vsi_num, 0xFFu);
    EXPECT_EQ(pi->dflt_tx_vsi_rule_id, 5u);
    ASSERT_EQ(Rules(LORVO_SW_LKUP_DFLT).size(), 1u);
    EXPECT_FALSE(Rules(LORVO_SW_LKUP_DFLT)[0].tx);

    // Rule 5 now belongs to someone else: a second clear must not remove it.
    std::vector<lorvo_sw_filter_item> macs;
    for (u8 i = 1; i <= 6; i++) {
        macs.push_back(Item(LORVO_SW_LKUP_MAC, 1, {0x00, 0xAA, 0, 0, 0, i}));
    }
    ASSERT_EQ(AddMacs(macs), LORVO_SUCCESS);
    ASSERT_TRUE(Model().switchRules().contains(LORVO_DFLT_VSI_CLEARED_RULE_ID));
    Model().clearCommands();
    EXPECT_EQ(lorvo_cfg_dflt_vsi(Hw(), pi, 0, FALSE, LORVO_FLTR_TX), LORVO_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(AllCommands(), 0u);
    EXPECT_TRUE(Model().switchRules().contains(LORVO_DFLT_VSI_CLEARED_RULE_ID));

    EXPECT_EQ(lorvo_cfg_dflt_vsi_per_port(Hw(), 0, FALSE, pi), LORVO_ERR_DOES_NOT_EXIST);
    ASSERT_EQ(lorvo_cfg_dflt_vsi_per_port(Hw(), 0, TRUE, pi), LORVO_SUCCESS);
    EXPECT_EQ(pi->dflt_vsi_num, num_[0]);
    EXPECT_EQ(lorvo_find_port_by_dflt_vsi(Hw(), 0), pi);
    EXPECT_EQ(lorvo_find_port_by_dflt_vsi(Hw(), 1), nullptr);
    ASSERT_EQ(Rules(LORVO_SW_LKUP_DFLT_PORT).size(), 1u);
    EXPECT_EQ(Rules(LORVO_SW_LKUP_DFLT_PORT)[0].id, pi->filt_rule_id);
    EXPECT_TRUE(Model().ruleForward(Rules(LORVO_SW_LKUP_DFLT_PORT)[0]).lan);
    EXPECT_EQ(lorvo_cfg_dflt_vsi_per_port(Hw(), 1, FALSE, pi), LORVO_ERR_DOES_NOT_EXIST);
    ASSERT_EQ(lorvo_cfg_dflt_vsi_per_port(Hw(), 0, FALSE, pi), LORVO_SUCCESS);
    EXPECT_EQ(pi->dflt_vsi_num, 0xFFu);
    EXPECT_TRUE(Rules(LORVO_SW_LKUP_DFLT_PORT).empty());
    EXPECT_EQ(lorvo_cfg_dflt_vsi_per_port(Hw(), 0, TRUE, nullptr), LORVO_ERR_PARAM);
}

// 255, the number a default that is not set reads, is also a VSI number the firmware hands out: a VSI of
// that number has no default until it sets one, so a clear names no rule of anyone else's.
TEST_F(LorvoSwitchRulesTest, AVsiNumbered255HasNoDefaultUntilItSetsOne) {
    constexpr u16 kHandle = 3;
    lorvo_vsi_ctx ctx{};
    ctx.vsi_num = LORVO_INVAL_VSI;
    ASSERT_EQ(lorvo_add_vsi(Hw(), kHandle, &ctx, NULL), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_get_hw_vsi_num(Hw(), kHandle), LORVO_INVAL_VSI);
    lorvo_port_info* pi = &Hw()->port_info[0];
    ASSERT_EQ(AddMac(0, kUnicast), LORVO_SUCCESS); // rule 0: the rule id a never-set default holds
    ASSERT_TRUE(Model().switchRules().contains(0));

    Model().clearCommands();
    EXPECT_EQ(lorvo_cfg_dflt_vsi(Hw(), pi, kHandle, FALSE, LORVO_FLTR_TX), LORVO_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(lorvo_cfg_dflt_vsi(Hw(), pi, kHandle, FALSE, LORVO_FLTR_RX), LORVO_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(lorvo_cfg_dflt_vsi_per_port(Hw(), kHandle, FALSE, pi), LORVO_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(lorvo_find_port_by_dflt_vsi(Hw(), kHandle), nullptr);
    EXPECT_EQ(AllCommands(), 0u);
    EXPECT_TRUE(Model().switchRules().contains(0));

    ASSERT_EQ(lorvo_cfg_dflt_vsi_per_port(Hw(), kHandle, TRUE, pi), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_find_port_by_dflt_vsi(Hw(), kHandle), pi);
    const u16 portRule = pi->filt_rule_id;
    ASSERT_EQ(lorvo_cfg_dflt_vsi_per_port(Hw(), kHandle, FALSE, pi), LORVO_SUCCESS);
    EXPECT_FALSE(Model().switchRules().contains(portRule));
    EXPECT_EQ(lorvo_cfg_dflt_vsi_per_port(Hw(), kHandle, FALSE, pi), LORVO_ERR_DOES_NOT_EXIST);
    EXPECT_TRUE(Model().switchRules().contains(0));
}

// Removing a VSI's filters takes every rule it uses and leaves the other VSI's; the per-port default goes
// in the default-VSI step before the ethertype rules, except on the switch-mode device, where it goes last.
TEST_F(LorvoSwitchRulesTest, RemoveVsiFilters) {
    lorvo_port_info* pi = &Hw()->port_info[0];
    const u32 ownType = Hw()->mac_type;
    ASSERT_NE(ownType, static_cast<u32>(LORVO_MAC_SWITCH));
    for (const u32 macType : {ownType, static_cast<u32>(LORVO_MAC_SWITCH)}) {
        SCOPED_TRACE(macType);
        ASSERT_EQ(AddMac(0, kUnicast), LORVO_SUCCESS);
        ASSERT_EQ(AddMac(0, kMulticast), LORVO_SUCCESS);
        ASSERT_EQ(AddMac(1, kMulticast), LORVO_SUCCESS);
        ASSERT_EQ(AddVlan(0, 7), LORVO_SUCCESS);
        ASSERT_EQ(lorvo_set_vsi_promisc(Hw(), 0, 0x01, 0), LORVO_SUCCESS);
        std::vector<lorvo_sw_filter_item> eth{Item(LORVO_SW_LKUP_ETHERTYPE, 0, {}, 0x88F7)};
        ItemList ethList(eth);
        ASSERT_EQ(lorvo_add_ethertype_filters(Hw(), &ethList.head), LORVO_SUCCESS);
        ASSERT_EQ(lorvo_cfg_dflt_vsi_per_port(Hw(), 0, TRUE, pi), LORVO_SUCCESS);
        const u16 portRule = pi->filt_rule_id;
        const u16 ethRule = eth[0].fltr_info.fltr_rule_id;

        Model().clearCommands();
        Hw()->mac_type = macType;
        lorvo_remove_vsi_fltr(Hw(), 0);
        Hw()->mac_type = ownType;

        std::vector<u16> removed;
        for (const auto& c : Logged(kOpRemove)) {
            removed.push_back(static_cast<u16>(c.buffer[12] | c.buffer[13] << 8));
        }
        const auto at = [&](u16 id) {
            return std::find(removed.begin(), removed.end(), id) - removed.begin();
        };
        ASSERT_NE(at(portRule), static_cast<long>(removed.size()));
        ASSERT_NE(at(ethRule), static_cast<long>(removed.size()));
        EXPECT_EQ(at(portRule) < at(ethRule), macType != LORVO_MAC_SWITCH);

        ASSERT_EQ(Model().switchRules().size(), 1u);
        const SwitchRule left = Model().switchRules().begin()->second;
        EXPECT_EQ(left.recipe, LORVO_SW_LKUP_MAC);
        EXPECT_EQ(Model().ruleForward(left).vsis, std::vector<std::uint16_t>{num_[1]});
        EXPECT_EQ(pi->dflt_vsi_num, 0xFFu);
        ASSERT_EQ(RemoveOne(LORVO_SW_LKUP_MAC, 1, kMulticast), LORVO_SUCCESS);
    }
}

// Replay re-adds what the host recorded once the firmware has lost it: per VSI from the replay lists, a
// shared rule once per VSI that asks for it, and all at once from the rule lists.
TEST_F(LorvoSwitchRulesTest, ReplayRestoresTheRecordedRules) {
    ASSERT_EQ(AddMac(0, kUnicast), LORVO_SUCCESS);
    ASSERT_EQ(AddMac(0, kMulticast), LORVO_SUCCESS);
    ASSERT_EQ(AddMac(1, kMulticast), LORVO_SUCCESS);
    ASSERT_EQ(AddVlan(1, 9), LORVO_SUCCESS);
    auto check = [&] {
        const std::vector<SwitchRule> macs = Rules(LORVO_SW_LKUP_MAC);
        ASSERT_EQ(macs.size(), 2u);
        for (const auto& rule : macs) {
            const auto fwd = Model().ruleForward(rule);
            if (rule.mac() == kUnicast) {
                EXPECT_EQ(fwd.kind, ForwardKind::Vsi);
                EXPECT_EQ(fwd.id, num_[0]);
            } else {
                EXPECT_EQ(fwd.kind, ForwardKind::VsiList);
                EXPECT_EQ(fwd.vsis.size(), 2u);
            }
        }
        ASSERT_EQ(Rules(LORVO_SW_LKUP_VLAN).size(), 1u);
        EXPECT_EQ(Model().ruleForward(Rules(LORVO_SW_LKUP_VLAN)[0]).vsis,
                  std::vector<std::uint16_t>{num_[1]});
        EXPECT_EQ(Entries(LORVO_SW_LKUP_MAC).size(), 2u);
        EXPECT_EQ(Entries(LORVO_SW_LKUP_VLAN).size(), 1u);
    };

    WipeFirmwareRules();
    MoveRulesToReplayLists();
    ASSERT_EQ(lorvo_replay_vsi_filters(Hw(), 0), LORVO_SUCCESS);
    EXPECT_EQ(Rules(LORVO_SW_LKUP_MAC).size(), 2u);
    EXPECT_TRUE(Rules(LORVO_SW_LKUP_VLAN).empty());
    ASSERT_EQ(lorvo_replay_vsi_filters(Hw(), 1), LORVO_SUCCESS);
    check();
    lorvo_free_sw_replay_lists(Hw());

    WipeFirmwareRules();
    ASSERT_EQ(lorvo_replay_all_filters(Hw()), LORVO_SUCCESS);
    check();
}

// Two VLANs of one VSI share a VSI list: replay, per VSI or all at once, brings both back, and the records
// of the old lists go with the entries that were replayed.
TEST_F(LorvoSwitchRulesTest, ReplayBringsBackEveryVlanOfAVsi) {
    ASSERT_EQ(AddVlan(0, 100), LORVO_SUCCESS);
    ASSERT_EQ(AddVlan(0, 200), LORVO_SUCCESS);
    ASSERT_EQ(AddVlan(1, 300), LORVO_SUCCESS);
    const std::size_t maps = MapCount();
    ASSERT_EQ(maps, 2u);
    auto check = [&] {
        std::map<u16, std::vector<std::uint16_t>> forwards;
        for (const auto& rule : Rules(LORVO_SW_LKUP_VLAN)) {
            forwards[rule.vlan()] = Model().ruleForward(rule).vsis;
        }
        const std::map<u16, std::vector<std::uint16_t>> expected = {
            {100, {num_[0]}}, {200, {num_[0]}}, {300, {num_[1]}}};
        EXPECT_EQ(forwards, expected);
        EXPECT_EQ(Entries(LORVO_SW_LKUP_VLAN).size(), 3u);
        EXPECT_EQ(MapCount(), maps);
    };

    WipeFirmwareRules();
    MoveRulesToReplayLists();
    ASSERT_EQ(lorvo_replay_vsi_filters(Hw(), 0), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_replay_vsi_filters(Hw(), 1), LORVO_SUCCESS);
    lorvo_free_sw_replay_lists(Hw());
    {
        SCOPED_TRACE("per VSI");
        check();
    }

    WipeFirmwareRules();
    ASSERT_EQ(lorvo_replay_all_filters(Hw()), LORVO_SUCCESS);
    SCOPED_TRACE("all at once");
    check();
}

// The firmware keeps its VSI-list ids over a reset: once the replayed rules have lists of their own, the
// old lists' ids go back, per VSI and all at once.
TEST_F(LorvoSwitchRulesTest, ReplayGivesTheOldListIdsBack) {
    ASSERT_EQ(AddMac(0, kMulticast), LORVO_SUCCESS);
    ASSERT_EQ(AddMac(1, kMulticast), LORVO_SUCCESS);
    ASSERT_EQ(AddVlan(0, 100), LORVO_SUCCESS);
    ASSERT_EQ(AddVlan(0, 200), LORVO_SUCCESS);
    auto ids = [] {
        return std::make_pair(Model().resourceIds(kResVsiList).size(),
                              Model().resourceIds(LORVO_RES_TYPE_VSI_LIST_PRUNE).size());
    };
    const auto before = ids();
    ASSERT_EQ(before, std::make_pair(std::size_t{1}, std::size_t{1}));

    WipeFirmwareRules();
    MoveRulesToReplayLists();
    ASSERT_EQ(lorvo_replay_vsi_filters(Hw(), 0), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_replay_vsi_filters(Hw(), 1), LORVO_SUCCESS);
    lorvo_free_sw_replay_lists(Hw());
    EXPECT_EQ(ids(), before);
    EXPECT_EQ(MapCount(), 2u);

    WipeFirmwareRules();
    ASSERT_EQ(lorvo_replay_all_filters(Hw()), LORVO_SUCCESS);
    EXPECT_EQ(ids(), before);
    EXPECT_EQ(MapCount(), 2u);
    ExpectEntryAgrees(LORVO_SW_LKUP_MAC);
}

// A removal that shrinks a list to one VSI and is refused at the rule update or at the list's free leaves
// the rule on its list for both VSIs, as the entry says; a replay, per VSI or all at once, brings it back
// so, and the removals then go through.
TEST_F(LorvoSwitchRulesTest, ARuleWhoseListCouldNotShrinkStaysOnItAndIsReplayed) {
    for (const u16 refused : {kOpUpdate, u16{0x0209}}) {
        for (const bool perVsi : {true, false}) {
            SCOPED_TRACE(testing::Message() << "refused 0x" << std::hex << refused << (perVsi ? " per VSI" : " all"));
            ASSERT_EQ(AddMac(0, kMulticast), LORVO_SUCCESS);
            ASSERT_EQ(AddMac(1, kMulticast), LORVO_SUCCESS);
            Model().refusals().arm({.opcode = refused});
            ASSERT_NE(RemoveOne(LORVO_SW_LKUP_MAC, 0, kMulticast), LORVO_SUCCESS);
            Model().refusals().disarm();
            ExpectEntryAgrees(LORVO_SW_LKUP_MAC);
            ASSERT_EQ(Entries(LORVO_SW_LKUP_MAC)[0]->vsi_count, 2u);
            EXPECT_EQ(Model().resourceIds(kResVsiList).size(), 1u);

            WipeFirmwareRules();
            if (perVsi) {
                MoveRulesToReplayLists();
                ASSERT_EQ(lorvo_replay_vsi_filters(Hw(), 0), LORVO_SUCCESS);
                ASSERT_EQ(lorvo_replay_vsi_filters(Hw(), 1), LORVO_SUCCESS);
                lorvo_free_sw_replay_lists(Hw());
            } else {
                ASSERT_EQ(lorvo_replay_all_filters(Hw()), LORVO_SUCCESS);
            }
            ExpectEntryAgrees(LORVO_SW_LKUP_MAC);
            ASSERT_EQ(RemoveOne(LORVO_SW_LKUP_MAC, 0, kMulticast), LORVO_SUCCESS);
            ExpectEntryAgrees(LORVO_SW_LKUP_MAC);
            EXPECT_EQ(Entries(LORVO_SW_LKUP_MAC)[0]->fltr_info.vsi_handle, 1u);
            EXPECT_TRUE(Model().resourceIds(kResVsiList).empty());
            ASSERT_EQ(RemoveOne(LORVO_SW_LKUP_MAC, 1, kMulticast), LORVO_SUCCESS);
            ExpectNothingLeft(LORVO_SW_LKUP_MAC);
        }
    }
}

// A marker or a counter puts a large action in front of a MAC rule; a MAC that did not exist before a
// failed attempt goes again, one that did stays.
TEST_F(LorvoSwitchRulesTest, MarkerAndCounterActions) {
    lorvo_sw_filter f = Item(LORVO_SW_LKUP_MAC, 0, kUnicast).fltr_info;
    ASSERT_EQ(lorvo_add_mac_with_marker(Hw(), &f, 0x1234), LORVO_SUCCESS);
    ASSERT_EQ(Rules(LORVO_SW_LKUP_MAC).size(), 1u);
    auto fwd = Model().ruleForward(Rules(LORVO_SW_LKUP_MAC)[0]);
    ASSERT_TRUE(fwd.largeAction.has_value());
    EXPECT_EQ(fwd.marker, std::optional<std::uint32_t>(0x1234));
    EXPECT_EQ(fwd.kind, ForwardKind::Vsi);
    EXPECT_EQ(fwd.id, num_[0]);
    EXPECT_EQ(Entries(LORVO_SW_LKUP_MAC)[0]->sw_marker_id, 0x1234u);
    EXPECT_EQ(lorvo_add_mac_with_marker(Hw(), &f, 0x1234), LORVO_ERR_ALREADY_EXISTS);
    EXPECT_EQ(lorvo_add_mac_with_counter(Hw(), &f), LORVO_ERR_PARAM);
    EXPECT_EQ(Entries(LORVO_SW_LKUP_MAC).size(), 1u);
    EXPECT_EQ(lorvo_add_mac_with_marker(Hw(), &f, LORVO_INVAL_SW_MARKER_ID), LORVO_ERR_PARAM);

    lorvo_sw_filter g = Item(LORVO_SW_LKUP_MAC, 1, {0x00, 0xAA, 0, 0, 0, 2}).fltr_info;
    ASSERT_EQ(lorvo_add_mac_with_counter(Hw(), &g), LORVO_SUCCESS);
    lorvo_sw_rule_entry* counted = Entries(LORVO_SW_LKUP_MAC)[1];
    EXPECT_NE(counted->counter_index, LORVO_INVAL_COUNTER_ID);
    fwd = Model().ruleForward(Model().switchRules().at(counted->fltr_info.fltr_rule_id));
    EXPECT_EQ(fwd.counter, std::optional<std::uint32_t>(counted->counter_index));

    // The firmware refuses the marker's update: the new MAC goes again.
    Knobs().swRuleFailOpcode = kOpUpdate;
    Knobs().swRuleFailCount = 1;
    lorvo_sw_filter h = Item(LORVO_SW_LKUP_MAC, 2, {0x00, 0xAA, 0, 0, 0, 3}).fltr_info;
    EXPECT_NE(lorvo_add_mac_with_marker(Hw(), &h, 7), LORVO_SUCCESS);
    EXPECT_EQ(Entries(LORVO_SW_LKUP_MAC).size(), 2u);
    EXPECT_EQ(Rules(LORVO_SW_LKUP_MAC).size(), 2u);
}

// Unicast Tx MAC rules follow the switch-mode byte when sent again: off the switch-mode device a unicast
// rule loops back only; with switch mode 0 it also goes to the LAN.
TEST_F(LorvoSwitchRulesTest, RefreshTxMacRulesFollowsTheSwitchMode) {
    ASSERT_EQ(Hw()->evb_veb, 1u);
    ASSERT_EQ(AddMac(0, kUnicast), LORVO_SUCCESS);
    auto fwd = Model().ruleForward(Rules(LORVO_SW_LKUP_MAC)[0]);
    EXPECT_TRUE(fwd.loopback);
    EXPECT_FALSE(fwd.lan);
    Hw()->evb_veb = 0;
    Model().clearCommands();
    ASSERT_EQ(lorvo_refresh_tx_mac_rules(Hw()), LORVO_SUCCESS);
    EXPECT_EQ(RuleCounts(kOpUpdate), std::vector<u16>{1});
    // An update is a whole 32-byte rule that names no header: the match stays the rule's.
    const std::vector<u8> update = Logged(kOpUpdate).at(0).buffer;
    ASSERT_EQ(update.size(), static_cast<std::size_t>(LORVO_SW_RULE_RX_TX_ETH_HDR_SIZE));
    EXPECT_EQ(update[LORVO_SW_RULE_HDR_LEN_AT] | update[LORVO_SW_RULE_HDR_LEN_AT + 1] << 8, 0);
    EXPECT_EQ(Rules(LORVO_SW_LKUP_MAC)[0].mac(), kUnicast);
    fwd = Model().ruleForward(Rules(LORVO_SW_LKUP_MAC)[0]);
    EXPECT_TRUE(fwd.loopback && fwd.lan);
    EXPECT_EQ(Entries(LORVO_SW_LKUP_MAC)[0]->fltr_info.lan_en, 1u);
}

// Rules over VSI sets: entries are checked before anything is sent; the firmware's id comes back.
TEST_F(LorvoSwitchRulesTest, VsiSetRulesAndThresholds) {
    const lorvo_vsi_set_entry entries[] = {{num_[1], 1}, {num_[2], 1}};
    const lorvo_vsi_set_entry bad[] = {{768, 1}};
    u16 id = 0xFFFF;
    EXPECT_EQ(lorvo_aq_add_update_vsi_set_rule(Hw(), 3, num_[0], 2, entries, &id), LORVO_ERR_OUT_OF_RANGE);
    EXPECT_EQ(lorvo_aq_add_update_vsi_set_rule(Hw(), 1, num_[0], 1, bad, &id), LORVO_ERR_OUT_OF_RANGE);
    EXPECT_EQ(lorvo_aq_add_update_vsi_set_rule(Hw(), 1, num_[0], 0, entries, &id), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_aq_add_update_vsi_set_rule(Hw(), 6, num_[0], 2, entries, &id), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_aq_delete_vsi_set_rule(Hw(), 64, FALSE), LORVO_ERR_OUT_OF_RANGE);
    EXPECT_EQ(AllCommands(), 0u);

    ASSERT_EQ(lorvo_aq_add_update_vsi_set_rule(Hw(), 1, num_[0], 2, entries, &id), LORVO_SUCCESS);
    ASSERT_TRUE(Model().vsiSetRules().contains(id));
    EXPECT_EQ(Model().vsiSetRules().at(id).destination, num_[0]);
    EXPECT_EQ(Model().vsiSetRules().at(id).vsis, (std::set<std::uint16_t>{num_[1], num_[2]}));
    u16 other = 0xFFFF;
    ASSERT_EQ(lorvo_aq_add_update_vsi_set_rule(Hw(), 7, num_[1], 0, nullptr, &other), LORVO_SUCCESS);
    EXPECT_NE(other, id);
    ASSERT_EQ(lorvo_aq_delete_vsi_set_rule(Hw(), id, FALSE), LORVO_SUCCESS);
    EXPECT_FALSE(Model().vsiSetRules().contains(id));

    ASSERT_EQ(lorvo_aq_set_switch_thresholds(Hw(), 0x7FFFF, 12, 0xA5), LORVO_SUCCESS);
    u32 first = 0, second = 0, control = 0;
    ASSERT_EQ(lorvo_aq_get_switch_thresholds(Hw(), &first, nullptr, nullptr), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_aq_get_switch_thresholds(Hw(), &first, &second, &control), LORVO_SUCCESS);
    EXPECT_EQ(first, 0x7FFFFu);
    EXPECT_EQ(second, 12u);
    EXPECT_EQ(control, 0xA5u);
}

// The dump prints each recorded rule under its lookup type's heading.
TEST_F(LorvoSwitchRulesTest, DumpFilterList) {
    ASSERT_EQ(AddMac(0, kUnicast), LORVO_SUCCESS);
    ASSERT_EQ(AddVlan(0, 100), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_cfg_dflt_vsi_per_port(Hw(), 0, TRUE, &Hw()->port_info[0]), LORVO_SUCCESS);
    const lorvo_sw_rule_entry* mac = Entries(LORVO_SW_LKUP_MAC)[0];
    const lorvo_sw_rule_entry* vlan = Entries(LORVO_SW_LKUP_VLAN)[0];
    const lorvo_port_info& pi = Hw()->port_info[0];
    Messages();
    lorvo_dump_filter_list(Hw(), LORVO_SW_LKUP_MAC);
    lorvo_dump_filter_list(Hw(), LORVO_SW_LKUP_VLAN);
    lorvo_dump_filter_list(Hw(), LORVO_SW_LKUP_DFLT_PORT);
    lorvo_dump_filter_list(Hw(), LORVO_SW_LKUP_PROMISC_VLAN);
    char port[80];
    std::snprintf(port, sizeof(port), "\tport[%2d]: dflt_vsi_num = %3d, filt_rule_id = %d", pi.virt_port,
                  pi.dflt_vsi_num, pi.filt_rule_id);
    const std::vector<std::string> expected = {
        "\tDump MAC hash list of lookup type 1",
        "\tmac: 00:aa:00:00:00:01, vsi_count = 1, fw_act_flag = 2, lb_en = 1, lan_en = 0, filt_act = 0, "
        "filt_rule_id = " +
            std::to_string(mac->fltr_info.fltr_rule_id),
        "\tDump VLAN hash list of lookup type 4",
        "\tvlan_id = 100, vsi_count = 1, vsi_list_id = " + std::to_string(vlan->vsi_list_info->vsi_list_id) +
            ", fw_act_flag = 2, filt_act = 1, lb_en = 0, lan_en = 1, filt_rule_id = " +
            std::to_string(vlan->fltr_info.fltr_rule_id),
        "\tDefault VSI per logical port filters (lookup type 10, filter act = 0)",
        port,
        "\tDump for this lookup type hasn't been implemented yet",
    };
    EXPECT_EQ(Messages(), expected);
}

} // namespace
} // namespace lorvotest
