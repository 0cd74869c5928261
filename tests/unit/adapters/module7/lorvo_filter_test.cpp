// The 100-gigabit switch-filter entry points: descriptions checked and built into switch filters, sorted
// into their lists, added and removed against the simulated firmware's rule store.
#include <array>
#include <cstring>
#include <vector>

#include "lorvo_fixture.h"
#include "module7/lorvo_filter.h"
#include "module7/shared/lorvo_switch.h"
#include "module7/shared/lorvo_switch_rules.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::ForwardKind;

HWA_LORVO_SWITCH_FILTER Description(u32 type, u32 action = LORVO_FWD_TO_VSI, u32 forward = 0) {
    HWA_LORVO_SWITCH_FILTER d{};
    d.Type = type;
    d.Direction = LORVO_FLTR_TX;
    d.Action = action;
    d.ForwardId = forward;
    return d;
}
void PutMatch(HWA_LORVO_SWITCH_FILTER& d, std::initializer_list<u8> bytes) {
    std::copy(bytes.begin(), bytes.end(), d.Match);
}

// The build's checks: each field out of its range gives 1 with the record untouched; the match bytes land
// in the filter's layout of their lookup type.
TEST(LorvoBuildSwitchFilter, RangesAndLayout) {
    struct Row {
        u32 type, action, source, forward;
        u32 result;
    };
    const Row rows[] = {
        {0, 0, 0, 1023, 0}, {0, 0, 0, 1024, 1},    {1, 1, 0xFFFF, 1023, 0},  {1, 1, 0, 1024, 1},
        {2, 2, 0, 2047, 0}, {2, 3, 0, 2048, 1},    {3, 4, 0, 0xFFFFFFFF, 0}, {3, 5, 0, 0, 1},
        {4, 0, 0, 0, 1},    {0, 0, 0x10000, 0, 1},
    };
    for (const Row& row : rows) {
        HWA_LORVO_SWITCH_FILTER d = Description(row.type, row.action, row.forward);
        d.Source = row.source;
        lorvo_sw_filter f{};
        f.fltr_rule_id = 0x5A5A;
        EXPECT_EQ(_HwaLorvoBuildSwitchFilter(&d, &f), row.result)
            << row.type << " " << row.action << " " << row.source << " " << row.forward;
        if (row.result != 0) {
            EXPECT_EQ(f.fltr_rule_id, 0x5A5Au);
        } else {
            EXPECT_EQ(f.fltr_rule_id, 0u);
            EXPECT_EQ(f.fltr_act, row.action);
            EXPECT_EQ(f.src, row.source);
            EXPECT_EQ(f.fwd_id, row.action == LORVO_DROP_PACKET ? 0u : row.forward);
        }
    }

    const struct {
        u32 type;
        s32 lkup;
        u32 bytes;
    } layouts[] = {{0, LORVO_SW_LKUP_MAC, 6},
                   {1, LORVO_SW_LKUP_MAC_VLAN, 8},
                   {2, LORVO_SW_LKUP_VLAN, 2},
                   {3, LORVO_SW_LKUP_ETHERTYPE_MAC, 8}};
    for (const auto& l : layouts) {
        HWA_LORVO_SWITCH_FILTER d = Description(l.type);
        PutMatch(d, {1, 2, 3, 4, 5, 6, 7, 8});
        lorvo_sw_filter f{};
        ASSERT_EQ(_HwaLorvoBuildSwitchFilter(&d, &f), 0u);
        EXPECT_EQ(f.lkup_type, l.lkup);
        for (u32 i = 0; i < 8; i++) {
            EXPECT_EQ(f.l_data.raw[i], i < l.bytes ? i + 1 : 0u) << l.type << " byte " << i;
        }
    }
}

class LorvoFilterTest : public LorvoTest {
  protected:
    void SetUp() override {
        Boot();
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        // The filters serve VSI handle 0.
        lorvo_vsi_ctx ctx{};
        ctx.alloc_from_pool = 1;
        ASSERT_EQ(lorvo_add_vsi(Hw(), 0, &ctx, NULL), LORVO_SUCCESS);
        vsi_ = lorvo_get_hw_vsi_num(Hw(), 0);
        Model().clearCommands();
    }
    static std::size_t RuleCommands() {
        return Logged(LORVO_AQC_OPC_ADD_SW_RULES).size() + Logged(LORVO_AQC_OPC_REMOVE_SW_RULES).size() +
               Logged(LORVO_AQC_OPC_UPDATE_SW_RULES).size();
    }
    u16 vsi_ = 0;
};

// A MAC and a VLAN filter go in one batch as two lists; each description gets its rule id and status, and
// the same descriptions remove both rules again.
TEST_F(LorvoFilterTest, BatchAddsAndRemovesEachList) {
    HWA_LORVO_SWITCH_FILTER batch[3] = {Description(HWA_LORVO_FILTER_MAC), Description(HWA_LORVO_FILTER_VLAN),
                                        Description(HWA_LORVO_FILTER_MAC_VLAN)};
    PutMatch(batch[0], {0x00, 0xAA, 0, 0, 0, 9});
    const u16 vlan = 300;
    std::memcpy(batch[1].Match, &vlan, sizeof(vlan));
    PutMatch(batch[2], {0x01, 0x00, 0x5E, 0, 0, 1, 5, 0});
    batch[0].Status = 0x77;
    ASSERT_EQ(_HwaLorvoAddSwitchFilters(handle_, batch, 3), HWA_SUCCESS);
    const auto& rules = Model().switchRules();
    ASSERT_EQ(rules.size(), 3u);
    for (const auto& d : batch) {
        EXPECT_EQ(d.Status, 0u);
        ASSERT_TRUE(rules.contains(static_cast<u16>(d.RuleId)));
    }
    const auto& macRule = rules.at(static_cast<u16>(batch[0].RuleId));
    EXPECT_EQ(macRule.recipe, LORVO_SW_LKUP_MAC);
    EXPECT_EQ(macRule.mac()[5], 9u);
    EXPECT_EQ(Model().ruleForward(macRule).id, vsi_);
    const auto& vlanRule = rules.at(static_cast<u16>(batch[1].RuleId));
    EXPECT_EQ(vlanRule.vlan(), vlan);
    EXPECT_EQ(Model().ruleForward(vlanRule).kind, ForwardKind::VsiList);
    EXPECT_EQ(rules.at(static_cast<u16>(batch[2].RuleId)).vlan(), 5u);

    ASSERT_EQ(_HwaLorvoRemoveSwitchFilters(handle_, batch, 3), HWA_SUCCESS);
    EXPECT_TRUE(Model().switchRules().empty());
}

// A description the build refuses, wherever it stands in the batch, stops the call with 1 before anything
// reaches the switch; a filter the switch refuses gives 0xC86A0A02 with its status, the other lists still go.
TEST_F(LorvoFilterTest, RefusedDescriptionsAndFailedLists) {
    HWA_LORVO_SWITCH_FILTER tooFar = Description(HWA_LORVO_FILTER_MAC, LORVO_FWD_TO_VSI, 1024);
    PutMatch(tooFar, {0x00, 0xAA, 0, 0, 0, 1});
    EXPECT_EQ(_HwaLorvoAddSwitchFilter(handle_, &tooFar), HWA_PARAMETER_INVALID);
    HWA_LORVO_SWITCH_FILTER mixed[3] = {Description(HWA_LORVO_FILTER_MAC), Description(4),
                                        Description(HWA_LORVO_FILTER_MAC)};
    PutMatch(mixed[0], {0x00, 0xAA, 0, 0, 0, 1});
    PutMatch(mixed[2], {0x00, 0xAA, 0, 0, 0, 2});
    EXPECT_EQ(_HwaLorvoAddSwitchFilters(handle_, mixed, 3), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaLorvoAddSwitchFilter(handle_, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(RuleCommands(), 0u);
    EXPECT_TRUE(Model().switchRules().empty());

    ASSERT_EQ(_HwaLorvoAddSwitchFilter(handle_, &mixed[0]), HWA_SUCCESS);
    HWA_LORVO_SWITCH_FILTER again[2] = {mixed[0], Description(HWA_LORVO_FILTER_VLAN)};
    const u16 vlan = 12;
    std::memcpy(again[1].Match, &vlan, sizeof(vlan));
    EXPECT_EQ(_HwaLorvoAddSwitchFilters(handle_, again, 2), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(static_cast<s32>(again[0].Status), LORVO_ERR_ALREADY_EXISTS);
    EXPECT_EQ(again[1].Status, 0u);
    EXPECT_EQ(Model().switchRules().size(), 2u);

    EXPECT_EQ(_HwaLorvoRemoveSwitchFilter(handle_, &mixed[2]), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(static_cast<s32>(mixed[2].Status), LORVO_ERR_DOES_NOT_EXIST);
}

// An adapter opened without the bring-up has no switch record: every filter fails, nothing is touched.
TEST_F(LorvoFilterTest, WithoutSwitchRecord) {
    Stop();
    BootOpen();
    HWA_LORVO_SWITCH_FILTER d = Description(HWA_LORVO_FILTER_MAC);
    PutMatch(d, {0x00, 0xAA, 0, 0, 0, 1});
    EXPECT_EQ(_HwaLorvoAddSwitchFilter(handle_, &d), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(RuleCommands(), 0u);
}

} // namespace
} // namespace lorvotest
