// The "lorvo" model's switch rules: lookup rules with the indexes the firmware gives them, decoded forwards,
// VSI lists and large actions, each command whole or not at all, the fault knobs, the rules over VSI sets
// and the switch thresholds.
#include <array>
#include <cstdint>
#include <vector>

#include "lorvo_rig.h"

namespace lorvotest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Header = std::array<std::uint8_t, kRuleHeaderBytes>;

// Every multi-byte field of a rule buffer goes through here, low byte first by `PutLe`. The old
// size has to be read before the resize, because it is the offset of the new field.
void Append(Bytes& b, std::uint64_t v, std::size_t bytes) {
    const std::size_t at = b.size();
    b.resize(at + bytes);
    PutLe(b, at, v, bytes);
}

// Lays the match fields out as in a frame, high byte first, unlike the little-endian fields of the
// rule around them. Ethertype 0x88F7 gives bytes 12 and 13 as 0x88, 0xF7, and VLAN 100 gives bytes
// 14 and 15 as 0x00, 0x64. Fields left out stay zero.
Header MacHeader(std::array<std::uint8_t, 6> mac, std::uint16_t vlan = 0, std::uint16_t ethertype = 0) {
    Header h{};
    std::copy(mac.begin(), mac.end(), h.begin());
    h[12] = std::uint8_t(ethertype >> 8);
    h[13] = std::uint8_t(ethertype);
    h[14] = std::uint8_t(vlan >> 8);
    h[15] = std::uint8_t(vlan);
    return h;
}

// A 32-byte lookup rule as an add or update carries it (update: the index given, no header).
Bytes Lookup(bool tx, std::uint16_t recipe, std::uint16_t source, std::uint32_t action, const Header& header,
             std::uint16_t index = 0, bool withHeader = true) {
    // The fixed part is 2+2+2+2+4+2+2 = 16 bytes and the header brings it to 32. Tests that index
    // into an answer with `32 * i` depend on that total.
    Bytes b;
    Append(b, tx ? kRuleLookupTx : kRuleLookupRx, 2);
    Append(b, 0, 2);
    Append(b, recipe, 2);
    Append(b, source, 2);
    Append(b, action, 4);
    Append(b, index, 2);
    // The length field must agree with what follows: zero here means that the rule ends after its
    // 16 fixed bytes, unless the caller pads it as `Update` does.
    Append(b, withHeader ? kRuleHeaderBytes : 0, 2);
    if (withHeader)
        b.insert(b.end(), header.begin(), header.end());
    return b;
}
// An update: the whole rule with its header area, which it names no length for (the match stays).
Bytes Update(std::uint16_t recipe, std::uint16_t source, std::uint32_t action, std::uint16_t index) {
    // The padding gives an update the same 32 bytes as an add although its length field says 0.
    // The zeros are not a new match; a test below checks that the old MAC survives.
    Bytes b = Lookup(true, recipe, source, action, {}, index, false);
    b.resize(b.size() + kRuleHeaderBytes, 0);
    return b;
}
// Only the recipe and the index matter here: the same receive-type rule also removes rules that
// were added as transmit rules. It is 16 bytes long, with neither header nor padding.
Bytes Removal(std::uint16_t recipe, std::uint16_t index) {
    return Lookup(false, recipe, 0, 0, {}, index, false);
}
// Serves setting and clearing, for forwarding and VLAN lists alike; `type` tells them apart. The
// size is 8 bytes plus 2 per VSI with no padding, so a list of one VSI takes 10 bytes.
Bytes List(std::uint16_t type, std::uint16_t id, const std::vector<std::uint16_t>& vsis) {
    Bytes b;
    Append(b, type, 2);
    Append(b, 0, 2);
    Append(b, id, 2);
    Append(b, vsis.size(), 2);
    for (std::uint16_t v : vsis)
        Append(b, v, 2);
    return b;
}
// Takes 8 bytes plus 4 per word. `index` must come from an earlier `Alloc` of a large action, or
// the model answers kRetNoElement.
Bytes Large(std::uint16_t index, const std::vector<std::uint32_t>& words) {
    Bytes b;
    Append(b, kRuleLargeAction, 2);
    Append(b, 0, 2);
    Append(b, index, 2);
    Append(b, words.size(), 2);
    for (std::uint32_t w : words)
        Append(b, w, 4);
    return b;
}
// Joins rules back to back with no alignment between them. The order of the parts is the order of
// the rules in the command, which matters when one rule refers to another.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Action words as a driver builds them.
std::uint32_t ToVsi(std::uint16_t vsi) {
    // The VSI number starts at bit 4, so VSI 3 adds 0x30 to the flags.
    return kActionValid | kActionLoopback | kActionLan | std::uint32_t(vsi) << 4;
}
// The list id sits at the same bit 4 as a VSI number would; kActionList is what makes the model
// read it as a list.
std::uint32_t ToList(std::uint16_t list) {
    return kActionValid | kActionList | std::uint32_t(list) << 4;
}

// `count` goes into the descriptor independently of the buffer's size, so a test can make the two
// disagree. The answer's buffer is the one to read for the indexes given to added rules.
Answer Rules(Rig& rig, std::uint16_t opcode, std::uint16_t count, const Bytes& buffer) {
    Desc d = BufferCommand(opcode, buffer.size(), true);
    DescPut16(d, 16, count);
    return rig.Exchange(kAq, d, buffer);
}

// Allocates `count` ids of a switch resource type.
std::vector<std::uint16_t> Alloc(Rig& rig, std::uint16_t type, std::uint16_t count = 1,
                                 std::uint16_t* retval = nullptr) {
    // The request holds the type, the number of ids and one empty 2-byte slot per id; the model
    // fills the slots in its answer. For one id that is 6 bytes, with the id at offset 4.
    Bytes b;
    Append(b, type, 2);
    Append(b, count, 2);
    b.resize(b.size() + 2 * count);
    Desc d = BufferCommand(kOpAllocResources, b.size(), true);
    // This stays 1 however many ids are wanted: their number travels in the buffer.
    DescPut16(d, 16, 1);
    const Answer a = rig.Exchange(kAq, d, b);
    // Ids are collected whatever the answer was, so a caller expecting a refusal passes `retval`
    // and ignores the returned vector.
    if (retval)
        *retval = a.retval();
    std::vector<std::uint16_t> ids;
    for (std::uint16_t i = 0; i < count; ++i)
        ids.push_back(Le16(a.buffer, 4 + 2 * i));
    return ids;
}
// Frees a single id, placed at offset 4 where `Alloc` found it. The type must be the one it was
// allocated with.
std::uint16_t Free(Rig& rig, std::uint16_t type, std::uint16_t id) {
    Bytes b;
    Append(b, type, 2);
    Append(b, 1, 2);
    Append(b, id, 2);
    Desc d = BufferCommand(kOpFreeResources, b.size(), true);
    DescPut16(d, 16, 1);
    return rig.Exchange(kAq, d, b).retval();
}

// Each test gets its own rig, so tables start empty and the first rule added has index 0. Tests
// rely on that when they name index 0 without reading it from an answer.
class LorvoSwitchRules : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion here returns before the queue is started, and googletest then skips
        // the test body.
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        rig_.StartQueue(kAq);
    }
    Rig rig_;
    LorvoModel& model() { return rig_.model(); }
};

TEST_F(LorvoSwitchRules, AddGivesIndexesAndTheListingDecodesEachForward) {
    const std::uint16_t vlanList = Alloc(rig_, kResourceVlanList)[0];
    // The members are sent as 5, 3 and expected back as 3, 5: the model reports a list in
    // ascending order, not in the order sent.
    ASSERT_EQ(Rules(rig_, kOpAddRules, 1, List(kRuleVlanListSet, vlanList, {5, 3})).retval(), kRetOk);
    const Bytes buffer = Cat({
        Lookup(true, kRecipeMac, 3, ToVsi(3), MacHeader({0x00, 0xAA, 0, 1, 2, 3})),
        Lookup(true, kRecipeVlan, 3, 0x18002 | ToList(vlanList), MacHeader({}, 100)),
        Lookup(false, kRecipeEthertype, 0, kActionKindQueue | 40u << 4 | 2u << 15, MacHeader({}, 0, 0x88F7)),
        Lookup(false, kRecipeMacVlan, 0, kActionDrop, MacHeader({0x01, 0, 0x5E, 0, 0, 1}, 7)),
    });
    const Answer a = Rules(rig_, kOpAddRules, 4, buffer);
    ASSERT_EQ(a.retval(), kRetOk);
    for (std::uint16_t i = 0; i < 4; ++i)
        EXPECT_EQ(Le16(a.buffer, 32 * i + kRuleIndexAt), i) << "the index written into rule " << i;

    const std::vector<RuleListing> rules = model().listRules();
    // Fatal on purpose: the checks below index up to `rules[3]`.
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_TRUE(rules[0].rule.tx);
    EXPECT_EQ(rules[0].rule.mac(), (std::array<std::uint8_t, 6>{0x00, 0xAA, 0, 1, 2, 3}));
    EXPECT_EQ(rules[0].forward.kind, ForwardKind::Vsi);
    EXPECT_EQ(rules[0].forward.vsis, std::vector<std::uint16_t>{3});
    EXPECT_TRUE(rules[0].forward.loopback && rules[0].forward.lan);

    EXPECT_EQ(rules[1].rule.vlan(), 100);
    EXPECT_EQ(rules[1].forward.kind, ForwardKind::VsiList);
    EXPECT_EQ(rules[1].forward.id, vlanList);
    EXPECT_EQ(rules[1].forward.vsis, (std::vector<std::uint16_t>{3, 5}));
    EXPECT_TRUE(rules[1].forward.pruneRx && rules[1].forward.pruneTx);

    EXPECT_EQ(rules[2].rule.ethertype(), 0x88F7);
    EXPECT_EQ(rules[2].forward.kind, ForwardKind::QueueGroup);
    EXPECT_EQ(rules[2].forward.id, 40);
    // The action carried 2 at bit 15 while the listing reports 4, so the field is not the group
    // size itself.
    EXPECT_EQ(rules[2].forward.groupSize, 4);

    EXPECT_EQ(rules[3].forward.kind, ForwardKind::Drop);
}

TEST_F(LorvoSwitchRules, ACommandIsCarriedOutWholeOrNotAtAll) {
    const Bytes first = Lookup(true, kRecipeMac, 3, ToVsi(3), MacHeader({0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(Rules(rig_, kOpAddRules, 1, first).retval(), kRetOk);
    struct Case {
        const char* what;
        std::uint16_t opcode, count;
        Bytes buffer;
        std::uint16_t retval;
    };
    // Rows with two rules pair a good one with a bad one, or with bytes beyond the count. Carrying
    // out just the good half would leave two rules, or none after the removal, and the size check
    // in the loop would show it.
    const Case cases[] = {
        {"the same match again", kOpAddRules, 2,
         Cat({Lookup(true, kRecipeMac, 3, ToVsi(3), MacHeader({0, 1, 2, 3, 4, 6})), first}), kRetExists},
        {"a removal of an index no rule has", kOpRemoveRules, 2,
         Cat({Removal(kRecipeMac, 0), Removal(kRecipeMac, 9)}), kRetNoElement},
        {"an update of an index no rule has", kOpUpdateRules, 1, Update(kRecipeMac, 3, 0, 9),
         kRetNoElement},
        {"a count that leaves bytes over", kOpAddRules, 1,
         Cat({Lookup(true, kRecipeMac, 3, ToVsi(3), MacHeader({0, 1, 2, 3, 4, 7})), Removal(kRecipeMac, 0)}),
         kRetInvalidArgument},
        {"an add without its header", kOpAddRules, 1, Removal(kRecipeMac, 0), kRetInvalidArgument},
        {"a list id nobody allocated", kOpAddRules, 1, List(kRuleListSet, 7, {1, 2}), kRetNoElement},
        {"a large action at an index nobody allocated", kOpUpdateRules, 1,
         Large(3, {kLargeForward | 3u << 3}), kRetNoElement},
    };
    // The rows share one rig, so each depends on the one before having changed nothing. The size
    // check is fatal because a stray rule would spoil the later rows.
    for (const Case& c : cases) {
        EXPECT_EQ(Rules(rig_, c.opcode, c.count, c.buffer).retval(), c.retval) << c.what;
        ASSERT_EQ(model().switchRules().size(), 1u) << c.what;
        EXPECT_EQ(model().switchRules().at(0).action, ToVsi(3)) << c.what;
    }
    // The rule stays what it was; its match is free again once it is gone.
    EXPECT_EQ(Rules(rig_, kOpRemoveRules, 1, Removal(kRecipeMac, 0)).retval(), kRetOk);
    EXPECT_TRUE(model().switchRules().empty());
    // Adding the same bytes again succeeds, where the first row got kRetExists while the rule was
    // still in place.
    EXPECT_EQ(Rules(rig_, kOpAddRules, 1, first).retval(), kRetOk);
}

TEST_F(LorvoSwitchRules, AFullCommandOf128RulesAndAFullTable) {
    // Room for 128 rules and two more, so the later command of three has 131 > 130 and fails
    // although two of its rules would fit.
    model().knobs().swRules = 130;
    Bytes buffer;
    for (std::uint8_t i = 0; i < 128; ++i)
        buffer = Cat({buffer, Lookup(true, kRecipeMac, 3, ToVsi(3), MacHeader({0, 0xAA, 0, 0, 1, i}))});
    ASSERT_EQ(buffer.size(), 4096u);
    ASSERT_EQ(Rules(rig_, kOpAddRules, 128, buffer).retval(), kRetOk);
    EXPECT_EQ(model().switchRules().size(), 128u);
    // Three more do not fit: none of them goes in.
    Bytes three;
    // These MACs differ from the first 128 in their second byte, so the refusal can only be for
    // space and not for a repeated match.
    for (std::uint8_t i = 0; i < 3; ++i)
        three = Cat({three, Lookup(true, kRecipeMac, 3, ToVsi(3), MacHeader({0, 0xBB, 0, 0, 1, i}))});
    EXPECT_EQ(Rules(rig_, kOpAddRules, 3, three).retval(), kRetNoSpace);
    EXPECT_EQ(model().switchRules().size(), 128u);
    // A freed index is the next one given.
    ASSERT_EQ(Rules(rig_, kOpRemoveRules, 1, Removal(kRecipeMac, 5)).retval(), kRetOk);
    // Indexes 128 and 129 have never been used, so getting 5 shows that the gap is filled before
    // the table grows.
    const Answer a = Rules(rig_, kOpAddRules, 1, Lookup(false, kRecipeDefaultVsi, 0, ToVsi(0), {}));
    EXPECT_EQ(Le16(a.buffer, kRuleIndexAt), 5);
}

TEST_F(LorvoSwitchRules, UpdateMovesARuleOntoAListAndTheListFollowsItsCommands) {
    const std::uint16_t list = Alloc(rig_, kResourceVsiList)[0];
    ASSERT_EQ(
        Rules(rig_, kOpAddRules, 1, Lookup(true, kRecipeMac, 3, ToVsi(3), MacHeader({1, 0, 0x5E, 0, 0, 9})))
            .retval(),
        kRetOk);
    ASSERT_EQ(Rules(rig_, kOpAddRules, 1, List(kRuleListSet, list, {3, 4})).retval(), kRetOk);
    ASSERT_EQ(
        Rules(rig_, kOpUpdateRules, 1, Update(kRecipeMac, 3, ToList(list), 0)).retval(),
        kRetOk);
    // Lists the rules afresh on each call and returns a copy, so every check sees the list as the
    // last command left it.
    auto forward = [&] { return model().listRules().at(0).forward; };
    EXPECT_EQ(forward().kind, ForwardKind::VsiList);
    EXPECT_EQ(forward().vsis, (std::vector<std::uint16_t>{3, 4}));
    EXPECT_EQ(model().listRules().at(0).rule.mac()[5], 9) << "an update keeps the match";

    ASSERT_EQ(Rules(rig_, kOpUpdateRules, 1, List(kRuleListSet, list, {6})).retval(), kRetOk);
    ASSERT_EQ(Rules(rig_, kOpUpdateRules, 1, List(kRuleListClear, list, {3})).retval(), kRetOk);
    // Setting adds to the members instead of replacing them: {3, 4} with 6 set is {3, 4, 6}, and
    // clearing 3 leaves {4, 6}.
    EXPECT_EQ(forward().vsis, (std::vector<std::uint16_t>{4, 6}));
    EXPECT_EQ(Rules(rig_, kOpUpdateRules, 1, List(kRuleListClear, list, {3})).retval(), kRetNoElement)
        << "a VSI the list does not hold";
    EXPECT_EQ(Rules(rig_, kOpUpdateRules, 1, List(kRuleVlanListSet, list, {3})).retval(), kRetNoElement)
        << "a forwarding list's id as a VLAN list";
    // 768 is the first number past the last VSI, 767.
    EXPECT_EQ(Rules(rig_, kOpUpdateRules, 1, List(kRuleListSet, list, {768})).retval(), kRetInvalidArgument);

    // Freeing the id takes the list's members with it.
    ASSERT_EQ(Free(rig_, kResourceVsiList, list), kRetOk);
    EXPECT_EQ(model().vsiList(list, false), nullptr);
    // The rule itself outlives its list: it is still listed, but its forward resolves to no VSI.
    EXPECT_TRUE(forward().vsis.empty());
}

TEST_F(LorvoSwitchRules, LargeActionsShareOnePoolAndCarryTheForwardMarkerAndCounter) {
    const std::uint16_t four = Alloc(rig_, kResourceLargeAction4)[0];
    const std::uint16_t two = Alloc(rig_, kResourceLargeAction2)[0];
    EXPECT_NE(four, two) << "one index space for the three sizes";
    const std::uint16_t list = Alloc(rig_, kResourceVsiList)[0];
    ASSERT_EQ(Rules(rig_, kOpAddRules, 1, List(kRuleListSet, list, {3, 8})).retval(), kRetOk);
    ASSERT_EQ(Rules(rig_, kOpAddRules, 2,
                    Cat({Lookup(true, kRecipeMac, 3, ToVsi(3), MacHeader({0, 1, 0, 0, 0, 1})),
                         Lookup(true, kRecipeMac, 3, ToVsi(3), MacHeader({0, 1, 0, 0, 0, 2}))}))
                  .retval(),
              kRetOk);

    // A marker (the rule serving a list), then a counter: the large action goes before the rule that
    // points to it, in one update.
    const Bytes marker = Large(four, {kLargeForward | kLargeForwardList | std::uint32_t(list) << 3,
                                      kLargeMarkerFirst, kLargeMarkerSecond | 0x1234u << 3});
    // Words of a large action hold their value from bit 3, not from bit 4 as a rule's own action
    // does: VSI 3 is `3u << 3`, counter 17 is `17u << 3`.
    const Bytes counter = Large(two, {kLargeForward | 3u << 3, kLargeCounter | 17u << 3});
    // The rule's new action holds the large action's index from bit 4. Both rules travel in one
    // command, so the rule never points to words that are not yet set.
    ASSERT_EQ(Rules(rig_, kOpUpdateRules, 2,
                    Cat({marker, Update(kRecipeMac, 3, 0x2u | std::uint32_t(four) << 4, 0)}))
                  .retval(),
              kRetOk);
    ASSERT_EQ(Rules(rig_, kOpUpdateRules, 2,
                    Cat({counter, Update(kRecipeMac, 3, 0x2u | std::uint32_t(two) << 4, 1)}))
                  .retval(),
              kRetOk);
    const std::vector<RuleListing> rules = model().listRules();
    EXPECT_EQ(rules[0].forward.largeAction, four);
    EXPECT_EQ(rules[0].forward.kind, ForwardKind::VsiList);
    EXPECT_EQ(rules[0].forward.vsis, (std::vector<std::uint16_t>{3, 8}));
    EXPECT_EQ(rules[0].forward.marker, 0x1234u);
    EXPECT_FALSE(rules[0].forward.counter);
    EXPECT_EQ(rules[1].forward.kind, ForwardKind::Vsi);
    EXPECT_EQ(rules[1].forward.counter, 17u);
    EXPECT_FALSE(rules[1].forward.marker);

    // The pool is the knob's size; freeing an index takes its words.
    ASSERT_EQ(Free(rig_, kResourceLargeAction4, four), kRetOk);
    EXPECT_FALSE(model().largeActions().contains(four));
    // Rule 0 still points to the freed index. With its words gone there is nothing to decode, so
    // the rule forwards nowhere.
    EXPECT_EQ(model().listRules()[0].forward.kind, ForwardKind::None);
    // `two` is still allocated, so a pool of 2 cannot supply the two further indexes asked for
    // next.
    model().knobs().swLargeActions = 2;
    std::uint16_t retval = 0;
    (void)Alloc(rig_, kResourceLargeAction1, 2, &retval);
    EXPECT_EQ(retval, kRetNoSpace);
}

TEST_F(LorvoSwitchRules, InjectedFailuresRefuseTheChosenCommandsAndChangeNothing) {
    // Two matching commands pass, the next one is refused, and later ones pass again: of the four
    // adds below only the third fails.
    model().knobs().swRuleFailSkip = 2;
    model().knobs().swRuleFailCount = 1;
    model().knobs().swRuleFailOpcode = kOpAddRules;
    std::vector<std::uint16_t> answers;
    // An update precedes each add to show that other opcodes do not use up the skip count. If they
    // did, the refusal would land on the second pass's update and all four adds would succeed. The
    // updates' own answers are not checked.
    for (std::uint8_t i = 0; i < 3; ++i) {
        (void)Rules(rig_, kOpUpdateRules, 1, Update(kRecipeMac, 3, ToVsi(4), 0));
        answers.push_back(
            Rules(rig_, kOpAddRules, 1, Lookup(true, kRecipeMac, 3, ToVsi(3), MacHeader({0, 2, 0, 0, 0, i})))
                .retval());
    }
    answers.push_back(
        Rules(rig_, kOpAddRules, 1, Lookup(true, kRecipeMac, 3, ToVsi(3), MacHeader({0, 2, 0, 0, 0, 9})))
            .retval());
    EXPECT_EQ(answers, (std::vector<std::uint16_t>{kRetOk, kRetOk, kRetNoSpace, kRetOk}));
    EXPECT_EQ(model().switchRules().size(), 3u);
}

TEST_F(LorvoSwitchRules, RulesGoWithAResetOfThePf) {
    ASSERT_EQ(Rules(rig_, kOpAddRules, 1, Lookup(false, kRecipeDefaultVsi, 0, ToVsi(0), {})).retval(),
              kRetOk);
    // The clock is not advanced before the check: the rules are gone as soon as the reset is
    // triggered.
    rig_.wr(kPfReset, 1);
    EXPECT_TRUE(model().switchRules().empty());
}

// 0x0260 / 0x0261 and the thresholds.
Answer VsiSet(Rig& rig, std::uint16_t idWord, std::uint16_t type, std::uint16_t destination,
              const std::vector<std::uint16_t>& entries, bool firmwareReads = true) {
    Bytes b;
    for (std::uint16_t e : entries)
        Append(b, e, 2);
    // With no entries the command carries no buffer at all. `firmwareReads` has an effect only
    // when there is a list, and false makes the descriptor one the model must refuse.
    Desc d = b.empty() ? Command(kOpVsiSetRule) : BufferCommand(kOpVsiSetRule, b.size(), firmwareReads);
    DescPut16(d, 16, idWord);
    DescPut16(d, 18, type);
    DescPut16(d, 20, std::uint16_t(entries.size()));
    DescPut16(d, 22, destination);
    return rig.Exchange(kAq, d, b);
}
std::uint16_t DeleteVsiSet(Rig& rig, std::uint16_t idWord, bool keep) {
    // `idWord` goes in as given, so a caller has to include kVsiSetRuleIdGiven itself; leaving it
    // out is one of the refusals tested.
    Desc d = Command(kOpDeleteVsiSetRule);
    DescPut16(d, 16, idWord);
    DescPut32(d, 20, keep ? 1 : 0);
    return rig.Exchange(kAq, d).retval();
}

TEST_F(LorvoSwitchRules, RulesOverVsiSets) {
    const Answer added = VsiSet(rig_, 0, 1, 2, {kVsiSetEntryAdd | 4, kVsiSetEntryAdd | 5});
    ASSERT_EQ(added.retval(), kRetOk);
    EXPECT_EQ(DescGet16(added.desc, 16), 0);
    // An entry without kVsiSetEntryAdd takes its VSI out, so {4, 5} becomes {5}. Naming the id
    // changes the existing rule instead of making a new one.
    ASSERT_EQ(VsiSet(rig_, kVsiSetRuleIdGiven | 0, 1, 2, {4}).retval(), kRetOk);
    EXPECT_EQ(model().vsiSetRules().at(0).vsis, std::set<std::uint16_t>{5});
    EXPECT_EQ(model().vsiSetRules().at(0).destination, 2);

    struct Case {
        const char* what;
        std::uint16_t idWord, type;
        std::vector<std::uint16_t> entries;
        bool firmwareReads;
        std::uint16_t retval;
    };
    const Case cases[] = {
        {"type 6 takes no list", 0, 6, {kVsiSetEntryAdd | 1}, true, kRetInvalidArgument},
        {"type 1 needs one", 0, 1, {}, true, kRetInvalidArgument},
        {"type 3 is none of them", 0, 3, {kVsiSetEntryAdd | 1}, true, kRetInvalidArgument},
        {"a VSI past 767", 0, 2, {kVsiSetEntryAdd | 768}, true, kRetInvalidArgument},
        {"a list the firmware is not told to read", 0, 2, {kVsiSetEntryAdd | 1}, false, kRetInvalidArgument},
        {"an id no rule has", kVsiSetRuleIdGiven | 9, 2, {kVsiSetEntryAdd | 1}, true, kRetNoElement},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VsiSet(rig_, c.idWord, c.type, 2, c.entries, c.firmwareReads).retval(), c.retval) << c.what;
    // Still only rule 0: none of the refused rows left a rule behind.
    EXPECT_EQ(model().vsiSetRules().size(), 1u);

    // A deleted id kept allocated is not handed out again, but may be named.
    EXPECT_EQ(DeleteVsiSet(rig_, 0, false), kRetInvalidArgument) << "bit 7 missing";
    EXPECT_EQ(DeleteVsiSet(rig_, kVsiSetRuleIdGiven | 0, true), kRetOk);
    // Keeping the id does not keep the rule, so a second delete finds none.
    EXPECT_EQ(DeleteVsiSet(rig_, kVsiSetRuleIdGiven | 0, true), kRetNoElement);
    // Id 0 is free of a rule but still reserved, so the new rule gets 1. The next line names 0
    // explicitly and brings it back, which makes two rules.
    EXPECT_EQ(DescGet16(VsiSet(rig_, 0, 7, 1, {}).desc, 16), 1);
    EXPECT_EQ(VsiSet(rig_, kVsiSetRuleIdGiven | 0, 6, 1, {}).retval(), kRetOk);
    EXPECT_EQ(model().vsiSetRules().size(), 2u);
}

TEST_F(LorvoSwitchRules, ThresholdsReadBackAsSet) {
    Desc set = Command(kOpSetSwitchThresholds);
    // The largest value that fits 19 bits, 2^19 - 1; the 0x80000 tried below is the first that
    // does not.
    DescPut32(set, 16, 0x7FFFF);
    DescPut32(set, 20, 12);
    DescPut32(set, 24, 0xA5A5A5A5);
    ASSERT_EQ(rig_.Exchange(kAq, set).retval(), kRetOk);
    // Just this word changes from the accepted command, so the refusal is due to it alone.
    DescPut32(set, 20, 0x80000);
    EXPECT_EQ(rig_.Exchange(kAq, set).retval(), kRetInvalidArgument) << "wider than 19 bits";
    const Answer got = rig_.Exchange(kAq, Command(kOpGetSwitchThresholds));
    EXPECT_EQ(DescGet32(got.desc, 16), 0x7FFFFu);
    // Still 12 from the first command: the refused one stored nothing.
    EXPECT_EQ(DescGet32(got.desc, 20), 12u);
    EXPECT_EQ(DescGet32(got.desc, 24), 0xA5A5A5A5u);
}

} // namespace
} // namespace lorvotest
