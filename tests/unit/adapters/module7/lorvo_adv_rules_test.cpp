// The 100-gigabit advanced switch rules against the simulated firmware: recipes built from the switch
// block's field vectors (found again, or chained), rules on dummy packets, shared through VSI lists and
// taken back VSI by VSI.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "hwaprim.h"
#include "lorvo_pipe_fixture.h"
#include "module7/shared/lorvo_adv_rules.h"
#include "module7/shared/lorvo_cmd.h"
#include "module7/shared/lorvo_switch.h"
#include "module7/shared/lorvo_switch_rules.h"

namespace lorvotest {
namespace {

namespace pkg = hwasim::lorvo::pkg;
using hwasim::lorvo::ForwardKind;

constexpr u16 kFvWords = 48;

// A switch-block field vector: the pairs given, then unused words.
std::vector<u8> Fv(const std::vector<std::pair<u8, u8>>& words) {
    std::vector<u8> out;
    for (const auto& [prot, off] : words) {
        out.push_back(prot);
        out.push_back(off);
    }
    out.resize(kFvWords * 2, 0xFF);
    return out;
}
std::vector<std::pair<u8, u8>> Words(u8 prot, u8 count) {
    std::vector<std::pair<u8, u8>> out;
    for (u8 i = 0; i < count; i++) {
        out.emplace_back(prot, static_cast<u8>(2 * i));
    }
    return out;
}

// Profile 0: IPv4, TCP, UDP and tunnel words; profile 1: IPv6 and TCP; profile 2: nothing asked for.
pkg::Package SwitchPackage() {
    std::vector<std::pair<u8, u8>> p0 = Words(32, 10);
    for (const auto& w : {std::pair<u8, u8>{49, 0}, {49, 2}, {53, 0}, {53, 2}, {52, 4}}) {
        p0.push_back(w);
    }
    std::vector<std::pair<u8, u8>> p1 = Words(40, 20);
    p1.emplace_back(49, 0);
    p1.emplace_back(49, 2);
    std::vector<u8> data = {3, 0, 0, 0};
    for (const auto& fv : {Fv(p0), Fv(p1), Fv(Words(5, 4))}) {
        data.insert(data.end(), fv.begin(), fv.end());
    }
    pkg::Package p = pkg::DefaultPackage();
    p.buffers.insert(p.buffers.end() - 1, pkg::Buffer{{pkg::Section{LORVO_SID_SWITCH_FV, data}}});
    return p;
}

lorvo_adv_lkup_elem Lookup(u32 type, std::initializer_list<u8> words, const std::vector<u8>& header = {}) {
    lorvo_adv_lkup_elem e{};
    e.type = type;
    for (u8 w : words) {
        e.masks[w] = 0xFFFF;
    }
    std::copy(header.begin(), header.end(), e.header);
    return e;
}

// IPv4 destination 10.0.0.2 and TCP destination port 80.
std::array<lorvo_adv_lkup_elem, 2> TcpRule() {
    return {Lookup(LORVO_ADV_IPV4_OUTER, {8, 9},
                   {0x45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 2}),
            Lookup(LORVO_ADV_TCP, {1}, {0, 0, 0, 80})};
}

lorvo_adv_rule_info Info(u16 handle, u32 act = LORVO_FWD_TO_VSI) {
    lorvo_adv_rule_info r{};
    r.fltr_act = act;
    r.vsi_handle = handle;
    r.rx = 1;
    r.flag = LORVO_FLTR_RX;
    return r;
}

class LorvoAdvRulesTest : public LorvoPipeTest {
  protected:
    void SetUp() override { Start(SwitchPackage()); }
    template <std::size_t N>
    lorvo_status Add(std::array<lorvo_adv_lkup_elem, N>& lk, u16 handle, lorvo_rule_query_data* q = nullptr,
                     u32 tun = 0) {
        lorvo_adv_rule_info r = Info(handle);
        r.tunnel_type = tun;
        return lorvo_add_adv_rule(Hw(), lk.data(), N, &r, q);
    }
    static std::size_t Count(u16 opcode) { return Logged(opcode).size(); }

    // The one advanced rule's entry, in the recipe `rid`.
    lorvo_adv_rule_entry* Entry(u16 rid) const {
        lorvo_list_entry* head = &Hw()->switch_info->recp_list[rid].filt_rules;
        EXPECT_EQ(head->next->next, head);
        return head->next == head ? nullptr : LORVO_LIST_ENTRY(head->next, lorvo_adv_rule_entry, list_entry);
    }
    // The firmware's rule forwards to the VSIs its entry names: one directly, or its map's through its list.
    void ExpectEntryAgrees(u16 rid) const {
        const lorvo_adv_rule_entry* e = Entry(rid);
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(Model().switchRules().contains(e->rule_info.fltr_rule_id));
        const auto fwd = Model().ruleForward(Model().switchRules().at(e->rule_info.fltr_rule_id));
        std::vector<u16> named;
        if (e->rule_info.fltr_act == LORVO_FWD_TO_VSI) {
            EXPECT_EQ(e->vsi_list_info, nullptr);
            EXPECT_EQ(fwd.kind, ForwardKind::Vsi);
            named.push_back(lorvo_get_hw_vsi_num(Hw(), e->rule_info.vsi_handle));
        } else {
            ASSERT_NE(e->vsi_list_info, nullptr);
            EXPECT_EQ(fwd.kind, ForwardKind::VsiList);
            EXPECT_EQ(fwd.id, e->rule_info.fwd_id);
            for (u16 h = 0; h < kVsis; h++) {
                if (lorvo_bitmap_test(e->vsi_list_info->vsi_map, h)) {
                    named.push_back(lorvo_get_hw_vsi_num(Hw(), h));
                }
            }
            std::sort(named.begin(), named.end());
        }
        EXPECT_EQ(named.size(), e->vsi_count);
        EXPECT_EQ(fwd.vsis, named);
    }
    static void FailUpdates(u32 skip, u32 count) {
        Knobs().swRuleFailOpcode = LORVO_AQC_OPC_UPDATE_SW_RULES;
        Knobs().swRuleFailSkip = skip;
        Knobs().swRuleFailCount = count;
    }
};

TEST_F(LorvoAdvRulesTest, BadLookupsAndActionsAreRefusedBeforeAnyCommand) {
    struct Row {
        lorvo_adv_lkup_elem lookup;
        u32 act;
        u16 handle;
        lorvo_status status;
    };
    lorvo_adv_lkup_elem halfMask = Lookup(LORVO_ADV_IPV4_OUTER, {8});
    halfMask.masks[9] = 0x00FF;
    const Row rows[] = {
        {Lookup(LORVO_ADV_PROT_LAST, {0}), LORVO_FWD_TO_VSI, 0, LORVO_ERR_CFG},
        {Lookup(20, {0}), LORVO_FWD_TO_VSI, 0, LORVO_ERR_CFG},
        {halfMask, LORVO_FWD_TO_VSI, 0, LORVO_ERR_PARAM},
        {Lookup(LORVO_ADV_IPV4_OUTER, {8}), LORVO_FWD_TO_QGRP, 0, LORVO_ERR_CFG},
        {Lookup(LORVO_ADV_IPV4_OUTER, {8}), LORVO_FWD_TO_VSI, 9, LORVO_ERR_PARAM},
        {Lookup(LORVO_ADV_IPV4_OUTER, {}), LORVO_FWD_TO_VSI, 0, LORVO_ERR_CFG}, // no word selected
        {Lookup(LORVO_ADV_TCP, {2}), LORVO_FWD_TO_VSI, 0, LORVO_ERR_CFG},       // a word TCP does not have
        {Lookup(LORVO_ADV_NVGRE, {0}), LORVO_FWD_TO_VSI, 0, LORVO_ERR_CFG},     // no profile carries it
    };
    const std::size_t commands = AllCommands();
    for (const Row& r : rows) {
        lorvo_adv_lkup_elem lk = r.lookup;
        lorvo_adv_rule_info info = Info(r.handle, r.act);
        EXPECT_EQ(lorvo_add_adv_rule(Hw(), &lk, 1, &info, nullptr), r.status) << r.lookup.type;
    }
    lorvo_adv_rule_info info = Info(0);
    EXPECT_EQ(lorvo_add_adv_rule(Hw(), &rows[0].lookup, 0, &info, nullptr), LORVO_ERR_PARAM);
    EXPECT_EQ(AllCommands(), commands);
}

TEST_F(LorvoAdvRulesTest, FiveGroupsMakeSixRecipesAndAreRefused) {
    std::array<lorvo_adv_lkup_elem, 1> lk = {
        Lookup(LORVO_ADV_IPV6_OUTER, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})};
    EXPECT_EQ(Add(lk, 0), LORVO_ERR_MAX_LIMIT);
    EXPECT_EQ(Count(LORVO_AQC_OPC_ADD_RECIPE), 0u);
    EXPECT_TRUE(Model().resourceIds(LORVO_RES_TYPE_RECIPE).size() == 16u); // none taken from the pool
    // Sixteen words make four groups and a root: five recipes fit.
    lk[0] = Lookup(LORVO_ADV_IPV6_OUTER, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    EXPECT_EQ(Add(lk, 0), LORVO_SUCCESS);
    ASSERT_EQ(Count(LORVO_AQC_OPC_ADD_RECIPE), 1u);
    EXPECT_EQ(Param16(Logged(LORVO_AQC_OPC_ADD_RECIPE)[0], 0), 5);
}

TEST_F(LorvoAdvRulesTest, ARuleIsProgrammedOnItsRecipeAndASecondVsiMakesItAListRule) {
    std::array<lorvo_adv_lkup_elem, 2> lk = TcpRule();
    lorvo_rule_query_data q{};
    ASSERT_EQ(Add(lk, 0, &q), LORVO_SUCCESS);

    // One recipe from the template: the lookups are the words' places in profile 0's field vector.
    ASSERT_EQ(Count(LORVO_AQC_OPC_READ_RECIPE), 1u);
    ASSERT_EQ(Count(LORVO_AQC_OPC_ADD_RECIPE), 1u);
    ASSERT_TRUE(Model().recipes().contains(q.rid));
    const auto& e = Model().recipes().at(q.rid);
    EXPECT_EQ(e[LORVO_RECIPE_ID_AT], q.rid | LORVO_RECIPE_ROOT);
    EXPECT_EQ(std::vector<u8>(e.begin() + LORVO_RECIPE_LKUP_AT, e.begin() + LORVO_RECIPE_LKUP_AT + 5),
              (std::vector<u8>{0, 8, 9, 11, LORVO_RECIPE_NO_LKUP}));
    EXPECT_EQ(lorvo_buf_get16(e.data() + LORVO_RECIPE_MASK_AT), 0x00FF);
    EXPECT_EQ(lorvo_buf_get16(e.data() + LORVO_RECIPE_MASK_AT + 6), 0xFFFF);
    EXPECT_EQ(lorvo_buf_get64(e.data() + LORVO_RECIPE_SET_AT), 1ull << q.rid);
    // Only profile 0 carries IPv4 and TCP.
    ASSERT_EQ(Model().profileRecipes().size(), 1u);
    EXPECT_EQ(Model().profileRecipes().at(0), 1ull << q.rid);

    // The rule: the TCP dummy packet with the destination address and port written in, to VSI 0.
    ASSERT_EQ(Model().advancedRules().size(), 1u);
    const auto& [id, packet] = *Model().advancedRules().begin();
    EXPECT_EQ(id, q.rule_id);
    ASSERT_EQ(packet.size(), 56u);
    EXPECT_EQ(std::vector<u8>(packet.begin() + 30, packet.begin() + 34), (std::vector<u8>{10, 0, 0, 2}));
    EXPECT_EQ(std::vector<u8>(packet.begin() + 36, packet.begin() + 38), (std::vector<u8>{0, 80}));
    EXPECT_EQ(packet[26], 0); // no source address asked for
    const u16 num0 = lorvo_get_hw_vsi_num(Hw(), 0);
    const u16 num1 = lorvo_get_hw_vsi_num(Hw(), 1);
    auto forward = [&] { return Model().ruleForward(Model().switchRules().at(q.rule_id)); };
    EXPECT_EQ(forward().kind, ForwardKind::Vsi);
    EXPECT_EQ(forward().id, num0);

    // VSI 1 asks for the same: the rule now forwards to a list of both, no second rule is added.
    lorvo_rule_query_data q1{};
    ASSERT_EQ(Add(lk, 1, &q1), LORVO_SUCCESS);
    EXPECT_EQ(q1.rule_id, q.rule_id);
    EXPECT_EQ(Count(LORVO_AQC_OPC_ADD_SW_RULES), 2u); // the rule and the list
    EXPECT_EQ(Count(LORVO_AQC_OPC_ADD_RECIPE), 1u);   // the recipe was found again
    EXPECT_EQ(forward().kind, ForwardKind::VsiList);
    EXPECT_EQ(forward().vsis, (std::vector<u16>{std::min(num0, num1), std::max(num0, num1)}));
    EXPECT_EQ(Add(lk, 1), LORVO_SUCCESS); // already on the list
    EXPECT_EQ(Model().advancedRules().size(), 1u);

    // Taking the VSIs off one by one: back to a plain forward, then the rule goes.
    lorvo_adv_rule_info info1 = Info(1);
    ASSERT_EQ(lorvo_rem_adv_rule(Hw(), lk.data(), 2, &info1), LORVO_SUCCESS);
    EXPECT_EQ(forward().kind, ForwardKind::Vsi);
    EXPECT_EQ(forward().id, num0);
    EXPECT_TRUE(Model().resourceIds(LORVO_RES_TYPE_VSI_LIST_REP).empty());
    ASSERT_EQ(lorvo_rem_adv_rule_by_id(Hw(), &q), LORVO_SUCCESS);
    EXPECT_TRUE(Model().advancedRules().empty());
    EXPECT_TRUE(lorvo_list_empty(&Hw()->switch_info->recp_list[q.rid].filt_rules));
    EXPECT_EQ(lorvo_rem_adv_rule_by_id(Hw(), &q), LORVO_ERR_PARAM);
}

TEST_F(LorvoAdvRulesTest, AChainIsBuiltForEachRuleThatNeedsOne) {
    // Five IPv4 words: two recipes and a root.
    std::array<lorvo_adv_lkup_elem, 1> lk = {Lookup(LORVO_ADV_IPV4_OUTER, {0, 1, 2, 3, 4})};
    lorvo_rule_query_data q0{}, q1{};
    ASSERT_EQ(Add(lk, 0, &q0), LORVO_SUCCESS);
    ASSERT_EQ(Count(LORVO_AQC_OPC_ADD_RECIPE), 1u);
    const std::vector<hwasim::lorvo::LoggedCommand> logged = Logged(LORVO_AQC_OPC_ADD_RECIPE);
    const auto& c = logged[0];
    ASSERT_EQ(Param16(c, 0), 3);
    ASSERT_EQ(c.buffer.size(), 3u * LORVO_RECIPE_ELEM_BYTES);
    const u8* first = c.buffer.data();
    const u8* second = first + LORVO_RECIPE_ELEM_BYTES;
    const u8* root = second + LORVO_RECIPE_ELEM_BYTES;
    EXPECT_EQ(first[LORVO_RECIPE_RESULT_AT], 47 | LORVO_RECIPE_RESULT_VALID);
    EXPECT_EQ(second[LORVO_RECIPE_RESULT_AT], 46 | LORVO_RECIPE_RESULT_VALID);
    EXPECT_EQ(root[LORVO_RECIPE_ID_AT], q0.rid | LORVO_RECIPE_ROOT);
    EXPECT_EQ(std::vector<u8>(root + LORVO_RECIPE_LKUP_AT, root + LORVO_RECIPE_LKUP_AT + 3),
              (std::vector<u8>{47, 46, LORVO_RECIPE_NO_LKUP}));
    EXPECT_EQ(lorvo_buf_get64(root + LORVO_RECIPE_SET_AT), (1ull << first[LORVO_RECIPE_INDEX_AT]) |
                                                               (1ull << second[LORVO_RECIPE_INDEX_AT]) |
                                                               (1ull << q0.rid));
    // The same lookups for another VSI do not find the chain: a second chain and a second rule.
    ASSERT_EQ(Add(lk, 1, &q1), LORVO_SUCCESS);
    EXPECT_EQ(Count(LORVO_AQC_OPC_ADD_RECIPE), 2u);
    EXPECT_NE(q1.rid, q0.rid);
    EXPECT_EQ(Model().advancedRules().size(), 2u);
}

TEST_F(LorvoAdvRulesTest, DummyPacketsAndWhereTheMatchValuesGo) {
    struct Choice {
        u32 type;
        u32 tun;
        u16 len;
    };
    for (const Choice& r :
         {Choice{LORVO_ADV_TCP, 0, 56}, Choice{LORVO_ADV_UDP_OUTER, 0, 64}, Choice{LORVO_ADV_TCP, 6, 76},
          Choice{LORVO_ADV_UDP_OUTER, 4, 76}, Choice{LORVO_ADV_IPV4_OUTER, 1, 56}}) {
        const lorvo_adv_lkup_elem lk = Lookup(r.type, {0});
        const u8* pkt = nullptr;
        u16 len = 0;
        lorvo_find_dummy_packet(&lk, 1, r.tun, &pkt, &len);
        EXPECT_EQ(len, r.len) << r.type << " " << r.tun;
    }
    struct Fill {
        lorvo_adv_lkup_elem lk;
        std::size_t at;
        std::vector<u8> bytes;
    };
    std::vector<u8> ip(20, 0);
    ip[16] = 9; // destination only
    std::vector<u8> ipBoth = ip;
    ipBoth[12] = 7;
    const Fill rows[] = {
        {Lookup(LORVO_ADV_IPV4_OUTER, {9}, ip), 26, {0, 0, 0, 0, 9, 0, 0, 0}},
        {Lookup(LORVO_ADV_IPV4_OUTER, {6}, ipBoth), 26, {7, 0, 0, 0, 9, 0, 0, 0}},
        {Lookup(LORVO_ADV_UDP_OUTER, {0, 1}, {0x12, 0x34, 0x56, 0x78, 0xAA, 0xBB}),
         34,
         {0x12, 0x34, 0x56, 0x78, 0xAA, 0xBB}},
        {Lookup(LORVO_ADV_UDP_OUTER, {1}, {0, 0, 0x56, 0x78}), 34, {0, 0x35, 0x56, 0x78, 0, 0}},
        {Lookup(LORVO_ADV_VXLAN, {2}, {0, 0, 0, 0, 0xC1, 0xC2}), 46, {0xC1, 0xC2}},
        {Lookup(LORVO_ADV_MAC_INNER, {0}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
         42,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    };
    for (const Fill& r : rows) {
        const u8* pkt = nullptr;
        u16 len = 0;
        lorvo_find_dummy_packet(&r.lk, 1, 0, &pkt, &len);
        std::vector<u8> rule(LORVO_SW_RULE_HDR_AT + len, 0);
        lorvo_fill_adv_dummy_packet(&r.lk, 1, rule.data(), pkt, len);
        const u8* out = rule.data() + LORVO_SW_RULE_HDR_AT;
        EXPECT_EQ(std::vector<u8>(out + r.at, out + r.at + r.bytes.size()), r.bytes) << r.lk.type;
        EXPECT_EQ(out[12], 0x08); // the EtherType stays
    }
}

TEST_F(LorvoAdvRulesTest, RulesOfAVsiGoAndComeBackOnReplay) {
    std::array<lorvo_adv_lkup_elem, 2> lk = TcpRule();
    ASSERT_EQ(Add(lk, 0), LORVO_SUCCESS);
    lk[1].header[3] = 81;
    lorvo_rule_query_data q{};
    ASSERT_EQ(Add(lk, 0, &q), LORVO_SUCCESS);
    ASSERT_EQ(Model().advancedRules().size(), 2u);
    // Keep the rules for a replay, as the replay code does before it runs.
    lorvo_sw_recipe* recp = &Hw()->switch_info->recp_list[q.rid];
    lorvo_list_entry saved;
    lorvo_list_init_head(&saved);
    for (lorvo_list_entry* n = recp->filt_rules.next; n != &recp->filt_rules; n = n->next) {
        auto* copy = static_cast<lorvo_adv_rule_entry*>(
            HwaAllocateMemory(sizeof(lorvo_adv_rule_entry), __FILE__, __LINE__));
        *copy = *LORVO_LIST_ENTRY(n, lorvo_adv_rule_entry, list_entry);
        copy->lkups = static_cast<lorvo_adv_lkup_elem*>(lorvo_memdup(
            Hw(), copy->lkups, copy->lkups_cnt * sizeof(lorvo_adv_lkup_elem), LORVO_NONDMA_TO_NONDMA));
        lorvo_list_add_tail(&copy->list_entry, &saved);
    }
    ASSERT_EQ(lorvo_rem_adv_rules_for_vsi(Hw(), 0), LORVO_SUCCESS);
    EXPECT_TRUE(Model().advancedRules().empty());
    EXPECT_EQ(lorvo_replay_adv_rules_for_vsi(Hw(), 1, &saved), LORVO_SUCCESS); // none of VSI 1
    EXPECT_TRUE(Model().advancedRules().empty());
    ASSERT_EQ(lorvo_replay_adv_rules_for_vsi(Hw(), 0, &saved), LORVO_SUCCESS);
    EXPECT_EQ(Model().advancedRules().size(), 2u);
    lorvo_free_adv_rule_list(&saved);
    EXPECT_TRUE(lorvo_list_empty(&saved));
}

// The per-VSI replay of the switch rules hands an advanced recipe's saved rules to the advanced replay.
TEST_F(LorvoAdvRulesTest, TheSwitchReplayProgramsSavedAdvancedRulesAgain) {
    std::array<lorvo_adv_lkup_elem, 2> lk = TcpRule();
    lorvo_rule_query_data q{};
    ASSERT_EQ(Add(lk, 0, &q), LORVO_SUCCESS);
    // The firmware loses the rule (as in a reset); the host saves its rules for the replay.
    u8 s_rule[LORVO_SW_RULE_RX_TX_NO_HDR_SIZE] = {};
    lorvo_buf_put16(s_rule + LORVO_SW_RULE_INDEX_AT, q.rule_id);
    ASSERT_EQ(lorvo_aq_sw_rules(Hw(), s_rule, sizeof(s_rule), 1, LORVO_AQC_OPC_REMOVE_SW_RULES, NULL),
              LORVO_SUCCESS);
    ASSERT_TRUE(Model().advancedRules().empty());
    lorvo_sw_recipe* recp = &Hw()->switch_info->recp_list[q.rid];
    lorvo_list_replace_init(&recp->filt_rules, &recp->filt_replay_rules);
    ASSERT_EQ(lorvo_replay_vsi_filters(Hw(), 0), LORVO_SUCCESS);
    ASSERT_EQ(Model().advancedRules().size(), 1u);
    EXPECT_EQ(Model().advancedRules().begin()->second.size(), 56u);
    EXPECT_FALSE(lorvo_list_empty(&recp->filt_rules));
}

// A recipe id the firmware hands out that names a record in use is refused before any recipe is programmed
// into it: a plain lookup type's, one a chain took already, one a created recipe has.
TEST_F(LorvoAdvRulesTest, RecipeIdsOfRecordsInUseAreRefused) {
    std::array<lorvo_adv_lkup_elem, 2> tcp = TcpRule();
    std::array<lorvo_adv_lkup_elem, 1> chain = {Lookup(LORVO_ADV_IPV4_OUTER, {0, 1, 2, 3, 4})};
    std::array<lorvo_adv_lkup_elem, 1> udp = {Lookup(LORVO_ADV_UDP_OUTER, {1})};
    Knobs().swResIdType = LORVO_RES_TYPE_RECIPE;
    Knobs().swResId = LORVO_SW_LKUP_PROMISC;
    EXPECT_EQ(Add(tcp, 0), LORVO_ERR_ALREADY_EXISTS);
    EXPECT_FALSE(Hw()->switch_info->recp_list[LORVO_SW_LKUP_PROMISC].adv_rule);
    EXPECT_FALSE(Hw()->switch_info->recp_list[LORVO_SW_LKUP_PROMISC].recp_created);
    Knobs().swResId = 30;
    EXPECT_EQ(Add(chain, 0), LORVO_ERR_ALREADY_EXISTS);
    EXPECT_EQ(Count(LORVO_AQC_OPC_ADD_RECIPE), 0u);
    EXPECT_TRUE(Model().advancedRules().empty());

    Knobs().swResId = 20;
    lorvo_rule_query_data q{};
    ASSERT_EQ(Add(tcp, 0, &q), LORVO_SUCCESS);
    EXPECT_EQ(q.rid, 20u);
    EXPECT_EQ(Add(udp, 0), LORVO_ERR_ALREADY_EXISTS);
    Knobs().swResId = -1;
    // The TCP rule's recipe still holds its words: the rule is found and goes.
    lorvo_adv_rule_info info = Info(0);
    ASSERT_EQ(lorvo_rem_adv_rule(Hw(), tcp.data(), 2, &info), LORVO_SUCCESS);
    EXPECT_TRUE(Model().advancedRules().empty());
}

// Whichever update the firmware refuses while a second VSI joins a rule, or one of two leaves it, the rule
// forwards to the VSIs its entry names and no list is left that no rule uses; the last VSI takes rule and
// list with it.
TEST_F(LorvoAdvRulesTest, ARefusedUpdateLeavesTheRuleAndItsEntryAgreed) {
    std::array<lorvo_adv_lkup_elem, 2> lk = TcpRule();
    for (u32 skip = 0; skip < 3; skip++) {
        SCOPED_TRACE(skip);
        lorvo_rule_query_data q{};
        ASSERT_EQ(Add(lk, 0, &q), LORVO_SUCCESS);
        FailUpdates(0, 1);
        EXPECT_NE(Add(lk, 1), LORVO_SUCCESS);
        FailUpdates(0, 0);
        ExpectEntryAgrees(q.rid);
        EXPECT_TRUE(Model().resourceIds(LORVO_RES_TYPE_VSI_LIST_REP).empty());
        ASSERT_EQ(Add(lk, 1), LORVO_SUCCESS);

        FailUpdates(skip, 1);
        lorvo_adv_rule_info info0 = Info(0);
        (void)lorvo_rem_adv_rule(Hw(), lk.data(), 2, &info0);
        FailUpdates(0, 0);
        ExpectEntryAgrees(q.rid);
        (void)lorvo_rem_adv_rule(Hw(), lk.data(), 2, &info0);
        lorvo_adv_rule_info info1 = Info(1);
        ASSERT_EQ(lorvo_rem_adv_rule(Hw(), lk.data(), 2, &info1), LORVO_SUCCESS);
        EXPECT_TRUE(Model().advancedRules().empty());
        EXPECT_TRUE(Model().resourceIds(LORVO_RES_TYPE_VSI_LIST_REP).empty());
        EXPECT_TRUE(lorvo_list_empty(&Hw()->switch_info->vsi_list_map_head));
    }
}

// A forward-to-VSI rule is sent again as an update once added: when that is refused, the rule added just
// before goes again, since the host keeps no entry to find it by.
TEST_F(LorvoAdvRulesTest, ARuleWithoutItsEntryDoesNotStayInTheFirmware) {
    std::array<lorvo_adv_lkup_elem, 2> lk = TcpRule();
    FailUpdates(0, 1);
    EXPECT_NE(Add(lk, 0), LORVO_SUCCESS);
    FailUpdates(0, 0);
    EXPECT_TRUE(Model().advancedRules().empty());
    EXPECT_TRUE(Model().switchRules().empty());
    ASSERT_EQ(Add(lk, 0), LORVO_SUCCESS);
    EXPECT_EQ(Model().advancedRules().size(), 1u);
}

// A rule two VSIs share comes back from the replay lists once for each of them, a list rule again, and
// the old list's id goes back when the replay lists are freed.
TEST_F(LorvoAdvRulesTest, ASharedRuleIsReplayedForEachOfItsVsis) {
    std::array<lorvo_adv_lkup_elem, 2> lk = TcpRule();
    lorvo_rule_query_data q{};
    ASSERT_EQ(Add(lk, 0, &q), LORVO_SUCCESS);
    ASSERT_EQ(Add(lk, 1), LORVO_SUCCESS);
    ASSERT_EQ(Model().resourceIds(LORVO_RES_TYPE_VSI_LIST_REP).size(), 1u);
    // The firmware loses the rule, as in a reset; the host saves its rules for the replay.
    u8 s_rule[LORVO_SW_RULE_RX_TX_NO_HDR_SIZE] = {};
    lorvo_buf_put16(s_rule + LORVO_SW_RULE_INDEX_AT, q.rule_id);
    ASSERT_EQ(lorvo_aq_sw_rules(Hw(), s_rule, sizeof(s_rule), 1, LORVO_AQC_OPC_REMOVE_SW_RULES, NULL),
              LORVO_SUCCESS);
    lorvo_sw_recipe* recp = &Hw()->switch_info->recp_list[q.rid];
    lorvo_list_replace_init(&recp->filt_rules, &recp->filt_replay_rules);
    ASSERT_EQ(lorvo_replay_vsi_filters(Hw(), 0), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_replay_vsi_filters(Hw(), 1), LORVO_SUCCESS);
    lorvo_free_sw_replay_lists(Hw());
    ExpectEntryAgrees(q.rid);
    EXPECT_EQ(Entry(q.rid)->vsi_count, 2u);
    EXPECT_EQ(Model().resourceIds(LORVO_RES_TYPE_VSI_LIST_REP).size(), 1u);
    lorvo_list_entry* maps = &Hw()->switch_info->vsi_list_map_head;
    EXPECT_EQ(maps->next->next, maps); // the new list's record alone
}

} // namespace
} // namespace lorvotest
