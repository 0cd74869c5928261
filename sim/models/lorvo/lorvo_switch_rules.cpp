// The switch rules of the 100-gigabit model's firmware: lookup rules with the indexes the firmware gives
// them, large actions, VSI lists (0x02A0 add, 0x02A1 update, 0x02A2 remove), rules over VSI sets (0x0260,
// 0x0261) and the switch thresholds (0x0280, 0x0281). A rule command is carried out whole or not at all.
#include <algorithm>
#include <cstring>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

namespace {

// The header bytes a recipe matches on: the destination MAC, the ethertype, the VLAN id.
struct MatchFields {
    // `whole` marks a recipe without a field list; KeyOf then takes all header bytes into the key,
    // so two rules differing in a single byte count as different matches.
    bool mac = false, ethertype = false, vlan = false, whole = false;
};
// What is returned here decides which rules collide: KeyOf leaves the bytes of a field not set
// here at zero, so they can neither tell two rules apart nor spoil a lookup.
MatchFields FieldsOf(std::uint16_t recipe) {
    switch (recipe) {
    case kRecipeEthertype:
        return {.ethertype = true};
    case kRecipeMac:
    case kRecipePromisc:
        return {.mac = true};
    case kRecipeMacVlan:
    case kRecipePromiscVlan:
        return {.mac = true, .vlan = true};
    case kRecipeVlan:
        return {.vlan = true};
    case kRecipeEthertypeMac:
        return {.mac = true, .ethertype = true};
    // No header field counts for the default-VSI recipes. Their key is recipe, direction and
    // source alone, so one source can have one such rule per recipe and direction, whatever header
    // came with it.
    case kRecipeDefaultVsi:
    case kRecipePortDefaultVsi:
        return {};
    default:
        return {.whole = true}; // a recipe the model has no fields for: the header as it stands
    }
}

// A range test: it holds only while the four list types keep consecutive values (3 to 6), with the
// VSI list's set first and the VLAN list's clear last.
bool IsList(std::uint16_t type) {
    return type >= kRuleListSet && type <= kRuleVlanListClear;
}

// The resource type whose ids a list rule's list id must be: VLAN lists for types 5 and 6.
bool IsVlanList(std::uint16_t type) {
    return type == kRuleVlanListSet || type == kRuleVlanListClear;
}

} // namespace

// Reads the stored header whatever the recipe is, so for a recipe that does not match on the MAC
// these are simply the bytes the host sent.
std::array<std::uint8_t, 6> SwitchRule::mac() const {
    std::array<std::uint8_t, 6> m{};
    std::copy_n(header.begin() + kHeaderMacAt, m.size(), m.begin());
    return m;
}

// Builds the identity of a rule: two rules are duplicates exactly when their keys are equal.
// lookupRule files rules under this key and findRule asks with it, so both sides must go through
// here. The match starts as zeros and only the recipe's fields are copied in, each at its own
// header offset.
LorvoModel::RuleKey LorvoModel::KeyOf(std::uint16_t recipe, bool tx, std::uint16_t source,
                                      const std::array<std::uint8_t, kRuleHeaderBytes>& header) {
    RuleKey key{recipe, tx, source, {}};
    const MatchFields f = FieldsOf(recipe);
    if (f.whole)
        key.match = header;
    if (f.mac)
        std::copy_n(header.begin() + kHeaderMacAt, 6, key.match.begin() + kHeaderMacAt);
    if (f.ethertype)
        std::copy_n(header.begin() + kHeaderEthertypeAt, 2, key.match.begin() + kHeaderEthertypeAt);
    if (f.vlan) {
        // The VLAN id lies in network byte order, so the mask's high half goes with the first
        // byte. The priority bits sharing that byte are dropped: with a 12-bit id, the bytes 60 64
        // and 00 64 both give the key bytes 00 64, VLAN 100.
        key.match[kHeaderVlanAt] = std::uint8_t(header[kHeaderVlanAt] & (kVlanIdMask >> 8));
        key.match[kHeaderVlanAt + 1] = header[kHeaderVlanAt + 1];
    }
    return key;
}

std::size_t LorvoModel::RuleKeyHash::operator()(const RuleKey& k) const noexcept {
    // The key's fields and match bytes folded a word at a time, each fold mixed by an odd multiplier.
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
    // The three fields take separate bits: tx bit 0, the source bits 1 to 16, the recipe bit 32
    // and up. Recipe 2, source 3, tx gives 0x2'0000'0007 before the multiplication.
    std::uint64_t h = (std::uint64_t(k.recipe) << 32 | std::uint64_t(k.source) << 1 | (k.tx ? 1 : 0)) * kMix;
    for (std::size_t i = 0; i < k.match.size(); i += 8) {
        std::uint64_t word = 0;
        // memcpy reads the bytes without any alignment demand, and the min keeps a last, shorter
        // piece inside the array; the rest of `word` is then zero.
        std::memcpy(&word, k.match.data() + i, std::min<std::size_t>(8, k.match.size() - i));
        h = (h ^ word ^ (h >> 29)) * kMix;
    }
    // The multiplications push the differences towards the high bits; folding them down lets the
    // low bits, which often choose the bucket, depend on them too.
    return std::size_t(h ^ (h >> 32));
}

// Clears the rules together with their index and the per-recipe counts, as findRule and lookupRule
// rely on the three agreeing. rulesChanged comes last, when the tables are in their final state.
void LorvoModel::resetRules() {
    rules_.clear();
    ruleIndex_.clear();
    for (auto& lists : vsiLists_)
        lists.clear();
    largeActions_.clear();
    rulesPerRecipe_ = {};
    vsiSetRules_.clear();
    vsiSetKept_.clear();
    thresholds_ = {};
    resetRecipes();
    rulesChanged();
}

// Finds the rule by exact match, or gives nullptr. The pointer goes into `rules_`: it must not be
// kept across a rule command, which may erase the rule or put back the whole table.
const SwitchRule* LorvoModel::findRule(std::uint16_t recipe, bool tx, std::uint16_t source,
                                       const std::array<std::uint8_t, kRuleHeaderBytes>& header) const {
    // The counts hold the receive rules of each recipe first and the transmit rules kRecipes
    // further on. A zero count answers without building and hashing a key, and the range check
    // must come first as the recipe is part of the subscript.
    if (recipe >= kRecipes || rulesPerRecipe_[recipe + (tx ? kRecipes : 0)] == 0)
        return nullptr;
    const auto it = ruleIndex_.find(KeyOf(recipe, tx, source, header));
    // `at` throws if the index names a rule that is gone, so an id has to leave `ruleIndex_`
    // whenever it leaves `rules_`.
    return it == ruleIndex_.end() ? nullptr : &rules_.at(it->second);
}

// nullptr means that no list is stored under the id, which is not the same as a list whose members
// have all been removed: that one is found and is empty. VSI and VLAN lists have separate maps, so
// the same id can exist in both.
const std::set<std::uint16_t>* LorvoModel::vsiList(std::uint16_t id, bool vlan) const {
    const auto& lists = vsiLists_[vlan ? 1 : 0];
    const auto it = lists.find(id);
    return it == lists.end() ? nullptr : &it->second;
}

// Frees made through 0x0209: a VSI list's members and a large action go with their ids.
void LorvoModel::resourcesFreed(std::uint16_t type, const std::vector<std::uint16_t>& ids) {
    // Rules that still point at a freed list or large action stay in the table. They then resolve
    // to nothing: ruleReaches finds no list or words and answers false, and ruleForward reports no
    // VSIs.
    for (std::uint16_t id : ids) {
        if (type == kResourceVsiList || type == kResourceVlanList)
            vsiLists_[type == kResourceVlanList ? 1 : 0].erase(id);
        else if (type >= kResourceLargeAction1 && type <= kResourceLargeAction4)
            largeActions_.erase(id);
    }
    rulesChanged();
}

// ---- decoding -------------------------------------------------------------------------------------------

bool LorvoModel::ruleDrops(const SwitchRule& rule) const {
    // Loopback and LAN only say where the frame may go, so they are masked out first. Any other
    // bit beyond the drop pattern makes the rule an ordinary forward.
    return kActionKind.get(rule.action) == kActionKindForward &&
           (rule.action & ~(kActionLoopback | kActionLan)) == kActionDrop;
}

// Tells whether the rule delivers to this VSI, following VSI lists and large actions. `queue` may
// be null and is written only for a queue action, so a caller has to preset it to tell the cases
// apart.
bool LorvoModel::ruleReaches(const SwitchRule& rule, unsigned vsi, int* queue) const {
    const std::uint32_t a = rule.action;
    const std::uint32_t kind = kActionKind.get(a);
    auto forward = [&](bool list, std::uint16_t id, bool vlanList) {
        if (!list)
            return id == vsi;
        // A list id without a stored list reaches no VSI.
        const std::set<std::uint16_t>* members = vsiList(id, vlanList);
        return members && members->contains(std::uint16_t(vsi));
    };
    if (kind == kActionKindForward)
        return !ruleDrops(rule) && (a & kActionValid) != 0 &&
               forward((a & kActionList) != 0, std::uint16_t(kActionVsi.get(a)), rule.recipe == kRecipeVlan);
    if (kind == kActionKindQueue) {
        // A queue action carries no VSI to compare, so it answers true for every `vsi`; the caller
        // gets the queue number instead.
        if (queue)
            *queue = int(kActionQueue.get(a));
        return true;
    }
    // For the VLAN recipe this kind holds a VSI or a VLAN list directly, not a large action's
    // index, so it must be tested before the general pointer case below.
    if (kind == kActionKindPointer && rule.recipe == kRecipeVlan)
        return forward((a & kActionList) != 0, std::uint16_t(kActionVsi.get(a)), true);
    if (kind == kActionKindPointer) {
        const auto it = largeActions_.find(std::uint16_t(kActionLargeIndex.get(a)));
        // Only the first word is looked at for the destination; a large action that is gone, empty
        // or starts with another kind of word reaches nobody.
        if (it == largeActions_.end() || it->second.empty() || (it->second[0] & kLargeForward) == 0)
            return false;
        const std::uint32_t w = it->second[0];
        return forward((w & kLargeForwardList) != 0, std::uint16_t(kLargeForwardId.get(w)), false);
    }
    return false;
}

// Decodes the action for a listing, where ruleReaches answers for one VSI. Fields the action says
// nothing about keep their defaults. The member VSIs are resolved now, so the result is a snapshot
// that later list updates do not touch.
RuleForward LorvoModel::ruleForward(const SwitchRule& rule) const {
    RuleForward f;
    const std::uint32_t a = rule.action;
    const std::uint32_t kind = kActionKind.get(a);
    f.loopback = (a & kActionLoopback) != 0;
    f.lan = (a & kActionLan) != 0;
    auto forward = [&](bool list, std::uint16_t id, bool vlanList) {
        f.kind = list ? ForwardKind::VsiList : ForwardKind::Vsi;
        f.id = id;
        // A list without stored members is still reported as a VSI list with its id, only with
        // `vsis` empty.
        if (!list)
            f.vsis = {id};
        else if (const std::set<std::uint16_t>* members = vsiList(id, vlanList))
            f.vsis.assign(members->begin(), members->end());
    };
    if (kind == kActionKindForward) {
        if (ruleDrops(rule))
            f.kind = ForwardKind::Drop;
        else if ((a & kActionValid) != 0 || rule.recipe == kRecipeVlan)
            forward((a & kActionList) != 0, std::uint16_t(kActionVsi.get(a)), rule.recipe == kRecipeVlan);
    } else if (kind == kActionKindQueue) {
        // The region is the power of two of the group's size: 0 is a single queue (size 1), 3
        // gives a group of 1 << 3 = 8 queues.
        const std::uint32_t region = kActionQueueRegion.get(a);
        f.kind = region == 0 ? ForwardKind::Queue : ForwardKind::QueueGroup;
        f.id = std::uint16_t(kActionQueue.get(a));
        f.groupSize = std::uint16_t(1u << region);
    } else if (kind == kActionKindPointer && rule.recipe == kRecipeVlan) {
        forward((a & kActionList) != 0, std::uint16_t(kActionVsi.get(a)), true);
        f.pruneRx = (a & kActionPruneRx) != 0;
        f.pruneTx = (a & kActionPruneTx) != 0;
    } else if (kind == kActionKindPointer) {
        const std::uint16_t index = std::uint16_t(kActionLargeIndex.get(a));
        // The index is reported even when no words are stored under it, so a listing still shows
        // what the rule points at.
        f.largeAction = index;
        const auto it = largeActions_.find(index);
        if (it != largeActions_.end()) {
            const std::vector<std::uint32_t>& words = it->second;
            if (!words.empty() && (words[0] & kLargeForward) != 0)
                forward((words[0] & kLargeForwardList) != 0, std::uint16_t(kLargeForwardId.get(words[0])),
                        false);
            // Word 0 is the forward, so the search starts at 1. A marker takes two adjacent words,
            // and the bound on i + 1 keeps a first half at the very end from reading past the
            // vector. If several markers or counters are present, the last one is reported.
            for (std::size_t i = 1; i < words.size(); ++i) {
                if (words[i] == kLargeMarkerFirst && i + 1 < words.size() &&
                    (words[i + 1] & ~kLargeMarkerId.mask()) == kLargeMarkerSecond)
                    f.marker = kLargeMarkerId.get(words[i + 1]);
                if ((words[i] & ~kLargeCounterId.mask()) == kLargeCounter)
                    f.counter = kLargeCounterId.get(words[i]);
            }
        }
    }
    return f;
}

// Adds a rule from inside the model by building the same bytes the host would send, so the
// duplicate and room checks of lookupRule apply. It does not pass through ruleCommand: the failure
// knobs do not count it.
std::optional<std::uint16_t> LorvoModel::insertRule(const SwitchRule& rule) {
    std::array<std::uint8_t, kRuleLookupBytes + kRuleHeaderBytes> bytes{};
    PutLe(bytes, 0, rule.tx ? kRuleLookupTx : kRuleLookupRx, 2);
    PutLe(bytes, 4, rule.recipe, 2);
    PutLe(bytes, 6, rule.source, 2);
    PutLe(bytes, 8, rule.action, 4);
    PutLe(bytes, 14, kRuleHeaderBytes, 2);
    std::copy(rule.header.begin(), rule.header.end(), bytes.begin() + kRuleLookupBytes);
    const std::uint16_t retval = lookupRule(kOpAddRules, bytes);
    rulesChanged();
    if (retval != kRetOk)
        return std::nullopt;
    // lookupRule wrote the index it chose into the bytes, just as it does in a host's buffer.
    return Le16(bytes, kRuleIndexAt);
}

std::vector<RuleListing> LorvoModel::listRules() const {
    std::vector<RuleListing> all;
    all.reserve(rules_.size());
    for (const auto& [id, rule] : rules_)
        all.push_back({rule, ruleForward(rule)});
    return all;
}

// ---- the rule commands
// --------------------------------------------------------------------------------------

std::uint16_t LorvoModel::ruleCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                      std::vector<std::uint8_t>& out) {
    const std::uint16_t opcode = DescGet16(desc, 2);
    // Only commands the knob's opcode matches count (0 matches all), and the skips are used up
    // first: with a skip of 2 and a count of 1, the first two matching commands go through and the
    // third fails. An injected failure returns before any table is touched.
    if (knobs_.swRuleFailCount != 0 && (knobs_.swRuleFailOpcode == 0 || knobs_.swRuleFailOpcode == opcode)) {
        if (knobs_.swRuleFailSkip != 0) {
            --knobs_.swRuleFailSkip;
        } else {
            --knobs_.swRuleFailCount;
            return std::uint16_t(knobs_.swRuleFailCode);
        }
    }
    const std::size_t count = DescGet16(desc, 16);
    if (count == 0)
        return kRetInvalidArgument;
    // Everything the command may change is kept aside, so that a refused rule leaves the switch as it was.
    auto rules = rules_;
    // The index and the per-recipe counts describe `rules_`, so they are saved and put back with
    // it. The copy also covers the refused rule itself: lookupRule's update takes the old key out
    // of the index before its last checks, and listRule can create an empty list before refusing.
    auto index = ruleIndex_;
    auto lists = vsiLists_;
    auto large = largeActions_;
    auto perRecipe = rulesPerRecipe_;
    // The rules are worked on in the answer's copy, because an add writes the index it chose into
    // its own rule; the host gets its buffer back with those filled in.
    out = in;
    const std::uint16_t retval = applyRules(opcode, count, out);
    if (retval != kRetOk) {
        rules_ = std::move(rules);
        ruleIndex_ = std::move(index);
        vsiLists_ = std::move(lists);
        largeActions_ = std::move(large);
        rulesPerRecipe_ = perRecipe;
    }
    // Called once per command, after any restore, and not by lookupRule, largeActionRule or
    // listRule; a new caller of those has to do it itself, as insertRule does.
    rulesChanged();
    return retval;
}

// The rules of the buffer in order; the buffer holds exactly `count` of them.
std::uint16_t LorvoModel::applyRules(std::uint16_t opcode, std::size_t count,
                                     std::vector<std::uint8_t>& buf) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count; ++n) {
        // Eight bytes cover the type at 0 and the word at 6, which counts a large action's words
        // or a list's members; both are read before the full length is known.
        if (at + 8 > buf.size())
            return kRetInvalidArgument;
        const std::uint16_t type = Le16(buf, at);
        std::size_t bytes = 0;
        if (type == kRuleLookupRx || type == kRuleLookupTx) {
            // An add is as long as the header it names (a dummy packet for an advanced rule); an update
            // always carries the 16-byte header area, which its length (0: the match stays) tells whether
            // to take; a removal is the head alone.
            const std::size_t header = at + kRuleLookupBytes > buf.size() ? 0 : Le16(buf, at + 14);
            bytes = kRuleLookupBytes +
                    (opcode == kOpUpdateRules ? std::max<std::size_t>(header, kRuleHeaderBytes) : header);
        } else if (type == kRuleLargeAction)
            bytes = kRuleLargeActionBytes + 4 * std::size_t(Le16(buf, at + 6));
        else if (IsList(type))
            bytes = kRuleListBytes + 2 * std::size_t(Le16(buf, at + 6));
        else
            return kRetInvalidArgument;
        if (at + bytes > buf.size())
            return kRetInvalidArgument;
        // A view into the buffer, not a copy, so that the index lookupRule writes ends up in the
        // answer.
        const std::span<std::uint8_t> rule(buf.data() + at, bytes);
        std::uint16_t retval = kRetOk;
        if (type == kRuleLookupRx || type == kRuleLookupTx)
            retval = lookupRule(opcode, rule);
        else if (type == kRuleLargeAction)
            retval = largeActionRule(opcode, rule);
        else
            retval = listRule(opcode, rule);
        if (retval != kRetOk)
            return retval;
        // Rules lie back to back without padding, and later ones see what earlier ones changed: a
        // list set first can be updated further on in the same command.
        at += bytes;
    }
    // Bytes left over mean that the count and the buffer disagree; the whole command is refused,
    // though each rule was accepted.
    return at == buf.size() ? kRetOk : kRetInvalidArgument;
}

std::uint16_t LorvoModel::lookupRule(std::uint16_t opcode, std::span<std::uint8_t> rule) {
    const bool tx = Le16(rule, 0) == kRuleLookupTx;
    const std::uint16_t recipe = Le16(rule, 4);
    const std::uint16_t source = Le16(rule, 6);
    const std::uint32_t action = Le32(rule, 8);
    const std::uint16_t id = Le16(rule, kRuleIndexAt);
    const std::size_t headerBytes = Le16(rule, 14);
    // `unindex` needs the rule as it was filed: with a field already changed, KeyOf would give
    // another key and the old entry would stay behind. `index` is its counterpart, and each pair
    // leaves the per-recipe count balanced.
    auto unindex = [&](const SwitchRule& r) {
        ruleIndex_.erase(KeyOf(r.recipe, r.tx, r.source, r.header));
        --rulesPerRecipe_[r.recipe + (r.tx ? kRecipes : 0)];
    };
    auto index = [&](const SwitchRule& r) {
        ruleIndex_[KeyOf(r.recipe, r.tx, r.source, r.header)] = r.id;
        ++rulesPerRecipe_[r.recipe + (r.tx ? kRecipes : 0)];
    };

    if (opcode == kOpRemoveRules) {
        // By index alone: whatever rule has it goes.
        const auto it = rules_.find(id);
        if (it == rules_.end())
            return kRetNoElement;
        unindex(it->second);
        rules_.erase(it);
        advPackets_.erase(id);
        return kRetOk;
    }
    // An update is recognised as advanced by its rule's index, an add by its recipe, as a new rule
    // has no index yet. This comes before the range check on the recipe, which therefore holds for
    // the plain rules only.
    if ((opcode == kOpUpdateRules && advPackets_.contains(id)) ||
        (opcode == kOpAddRules && advancedRecipe(recipe)))
        return advancedRule(opcode, rule);
    if (recipe >= kRecipes)
        return kRetInvalidArgument;
    if (opcode == kOpUpdateRules) {
        const auto it = rules_.find(id);
        if (it == rules_.end())
            return kRetNoElement;
        if (headerBytes != 0 && headerBytes != kRuleHeaderBytes)
            return kRetInvalidArgument;
        SwitchRule r = it->second;
        // The old key goes first, or an update that changes only the action would find its own
        // entry and be refused as a duplicate. A refusal after this point leaves the rule out of
        // the index and relies on ruleCommand to restore it.
        unindex(r);
        r.tx = tx;
        r.source = source;
        r.action = action;
        if (headerBytes == kRuleHeaderBytes)
            std::copy_n(rule.begin() + kRuleLookupBytes, kRuleHeaderBytes, r.header.begin());
        // The recipe of a rule cannot change. The new key must be free, as the update may have
        // moved the rule onto another one's direction, source or match.
        if (r.recipe != recipe || ruleIndex_.contains(KeyOf(r.recipe, r.tx, r.source, r.header)))
            return r.recipe != recipe ? kRetInvalidArgument : kRetExists;
        it->second = r;
        index(r);
        return kRetOk;
    }
    // Add: a full header, a match no rule has yet, room in the table; the index goes into the rule.
    if (headerBytes != kRuleHeaderBytes)
        return kRetInvalidArgument;
    SwitchRule r{0, recipe, tx, source, action, {}};
    std::copy_n(rule.begin() + kRuleLookupBytes, kRuleHeaderBytes, r.header.begin());
    if (ruleIndex_.contains(KeyOf(recipe, tx, source, r.header)))
        return kRetExists;
    // The lowest free index is taken, so removed ones are used again: with 0, 1 and 3 in use the
    // new rule gets 2. `swRules` is the table's size.
    std::uint16_t fresh = 0;
    while (fresh < knobs_.swRules && rules_.contains(fresh))
        ++fresh;
    if (fresh >= knobs_.swRules)
        return kRetNoSpace;
    r.id = fresh;
    rules_[fresh] = r;
    index(r);
    PutLe(rule, kRuleIndexAt, fresh, 2);
    return kRetOk;
}

// A large action's words at an index the host allocated (resource types 10 to 12); a removal drops them.
std::uint16_t LorvoModel::largeActionRule(std::uint16_t opcode, std::span<const std::uint8_t> rule) {
    const std::uint16_t index = Le16(rule, 4);
    const std::size_t actions = Le16(rule, 6);
    if (!resourceIds(kResourceLargeAction1).contains(index))
        return kRetNoElement;
    if (opcode == kOpRemoveRules) {
        largeActions_.erase(index);
        return kRetOk;
    }
    if (actions == 0 || actions > kLargeMaxActions)
        return kRetInvalidArgument;
    // An update is treated like an add: the words are replaced as a whole, never merged with those
    // stored before.
    std::vector<std::uint32_t>& words = largeActions_[index];
    words.clear();
    for (std::size_t i = 0; i < actions; ++i)
        words.push_back(Le32(rule, kRuleLargeActionBytes + 4 * i));
    return kRetOk;
}

// A VSI list's members: an add sets the list to the VSIs named, an update adds (types 3, 5) or removes
// (types 4, 6) them. The list id is one the host allocated of the list's resource type.
std::uint16_t LorvoModel::listRule(std::uint16_t opcode, std::span<const std::uint8_t> rule) {
    const std::uint16_t type = Le16(rule, 0);
    const std::uint16_t id = Le16(rule, 4);
    const std::size_t n = Le16(rule, 6);
    const bool vlan = IsVlanList(type);
    const bool clear = type == kRuleListClear || type == kRuleVlanListClear;
    // A list cannot be removed by a rule command; it goes when its id is freed, in resourcesFreed.
    // Clearing is meaningful only as an update, so an add with a clear type is refused as well.
    if (opcode == kOpRemoveRules || n == 0 || (opcode == kOpAddRules && clear))
        return kRetInvalidArgument;
    if (!resourceIds(vlan ? kResourceVlanList : kResourceVsiList).contains(id))
        return kRetNoElement;
    // Collected into a set first: a VSI named twice counts once, and a number out of range is
    // refused before the list is touched.
    std::set<std::uint16_t> vsis;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t vsi = Le16(rule, kRuleListBytes + 2 * i);
        if (vsi >= kVsiCount)
            return kRetInvalidArgument;
        vsis.insert(vsi);
    }
    std::set<std::uint16_t>& list = vsiLists_[vlan ? 1 : 0][id];
    if (opcode == kOpAddRules) {
        list = vsis;
    } else if (!clear) {
        list.insert(vsis.begin(), vsis.end());
    } else {
        // All members are checked before the first is erased: clearing 2 and 9 from the list 2, 3
        // is refused because of 9 and takes nothing out.
        for (std::uint16_t vsi : vsis)
            if (!list.contains(vsi))
                return kRetNoElement;
        for (std::uint16_t vsi : vsis)
            list.erase(vsi);
    }
    return kRetOk;
}

// 0x0260 / 0x0261: rules over VSI sets, ids 0 to 63 the firmware hands out (or the host names to update).
std::uint16_t LorvoModel::vsiSetCommand(Desc& desc, const std::vector<std::uint8_t>& in) {
    const std::uint16_t opcode = DescGet16(desc, 2);
    const std::uint16_t idWord = DescGet16(desc, 16);
    const std::uint16_t id = idWord & kVsiSetRuleIdMask;
    const bool given = (idWord & kVsiSetRuleIdGiven) != 0;
    if (opcode == kOpDeleteVsiSetRule) {
        if (!given || (idWord & ~(kVsiSetRuleIdMask | kVsiSetRuleIdGiven)) != 0)
            return kRetInvalidArgument;
        if (!vsiSetRules_.contains(id))
            return kRetNoElement;
        // With bit 0 set the id stays reserved though its rule is gone. A new rule is not given a
        // reserved id; the host gets it back only by naming it, and then starts with an empty set.
        vsiSetRules_.erase(id);
        if ((DescGet32(desc, 20) & 1u) != 0)
            vsiSetKept_.insert(id);
        return kRetOk;
    }
    const std::uint16_t type = DescGet16(desc, 18);
    const std::size_t count = DescGet16(desc, 20);
    const std::uint16_t destination = DescGet16(desc, 22);
    const bool takesList = type == 1 || type == 2;
    if ((!takesList && type != 6 && type != 7) || destination >= kVsiCount)
        return kRetInvalidArgument;
    // Types 1 and 2 need a buffer of exactly two bytes per entry; types 6 and 7 take neither
    // entries nor buffer.
    if (takesList ? count == 0 || in.size() != 2 * count : count != 0 || !in.empty())
        return kRetInvalidArgument;
    // The entries are checked before anything is stored, since this command has no saved copy to
    // go back to.
    for (std::size_t i = 0; i < count; ++i)
        if ((Le16(in, 2 * i) & kVsiSetEntryVsi) >= kVsiCount)
            return kRetInvalidArgument;
    std::uint16_t rule = id;
    if (given) {
        if (!vsiSetRules_.contains(id) && !vsiSetKept_.contains(id))
            return kRetNoElement;
    } else {
        rule = 0;
        while (rule < kVsiSetRules && (vsiSetRules_.contains(rule) || vsiSetKept_.contains(rule)))
            ++rule;
        if (rule == kVsiSetRules)
            return kRetNoSpace;
    }
    vsiSetKept_.erase(rule);
    VsiSetRule& r = vsiSetRules_[rule];
    r.type = type;
    r.destination = destination;
    // Entries change the set the rule already has, in order, and the later one wins: on an empty
    // set, add 3, add 4, remove 3 leaves only 4. Removing a VSI that is not in the set does
    // nothing.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t entry = Le16(in, 2 * i);
        const std::uint16_t vsi = entry & kVsiSetEntryVsi;
        if ((entry & kVsiSetEntryAdd) != 0)
            r.vsis.insert(vsi);
        else
            r.vsis.erase(vsi);
    }
    DescPut16(desc, 16, rule);
    return kRetOk;
}

std::uint16_t LorvoModel::thresholdCommand(Desc& desc) {
    if (DescGet16(desc, 2) == kOpGetSwitchThresholds) {
        DescPut32(desc, 16, thresholds_[0]);
        DescPut32(desc, 20, thresholds_[1]);
        DescPut32(desc, 24, thresholds_[2]);
        return kRetOk;
    }
    const std::uint32_t first = DescGet32(desc, 16), second = DescGet32(desc, 20);
    // Both words are checked before any is stored, so a refused set leaves all three as they were.
    // The third word is taken as it comes.
    if ((first & ~kThresholdMask) != 0 || (second & ~kThresholdMask) != 0)
        return kRetInvalidArgument;
    thresholds_ = {first, second, DescGet32(desc, 24)};
    return kRetOk;
}

} // namespace hwasim::lorvo
