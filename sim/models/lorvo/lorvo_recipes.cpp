// Recipes of the 100-gigabit model's switch: elements added by the host (0x0290) on recipe ids it was given,
// read back (0x0292), profiles' recipe sets (0x0291, 0x0293), and the lookup rules of the root recipes the
// host added, whose headers are whole dummy packets.
#include <algorithm>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

namespace {

constexpr std::size_t kRecipeLookups = 5;
constexpr std::uint8_t kNoLookup = 0x80;
constexpr std::uint16_t kTemplateMask = 0x00FF;
constexpr std::uint16_t kMaxProfiles = 256;

} // namespace

void LorvoModel::resetRecipes() {
    recipes_.clear();
    profileRecipes_.clear();
    advPackets_.clear();
    // The firmware's own recipe 1: one lookup word, itself as its set.
    std::array<std::uint8_t, kRecipeElementBytes> e{};
    e[0] = kRecipeTemplate;
    PutLe(e, kRecipeSetAt, std::uint64_t{1} << kRecipeTemplate, 8);
    e[kRecipeIdAt] = kRecipeTemplate | kRecipeRoot;
    for (std::size_t i = 1; i < kRecipeLookups; ++i)
        e[kRecipeLookupsAt + i] = kNoLookup;
    PutLe(e, kRecipeMasksAt, kTemplateMask, 2);
    recipes_[kRecipeTemplate] = e;
}

bool LorvoModel::advancedRecipe(std::uint16_t recipe) const {
    const auto it = recipes_.find(recipe);
    return recipe != kRecipeTemplate && it != recipes_.end() && (it->second[kRecipeIdAt] & kRecipeRoot) != 0;
}

std::uint16_t LorvoModel::recipeCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                        std::vector<std::uint8_t>& out) {
    const std::uint16_t opcode = DescGet16(desc, 2);
    switch (opcode) {
    case kOpAddRecipes: {
        const std::size_t count = DescGet16(desc, 16);
        if (count == 0 || count > kRecipes || in.size() < count * kRecipeElementBytes)
            return kRetInvalidArgument;
        // Every element names a recipe id the host was given and carries that id; all or nothing.
        const std::set<std::uint16_t>& given = resourceIds(kResourceRecipe);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = i * kRecipeElementBytes;
            const std::uint16_t index = in[at];
            if (index >= kRecipes || index == kRecipeTemplate || !given.contains(index) ||
                (in[at + kRecipeIdAt] & ~kRecipeRoot) != index)
                return kRetInvalidArgument;
        }
        for (std::size_t i = 0; i < count; ++i) {
            std::array<std::uint8_t, kRecipeElementBytes> e{};
            std::copy_n(in.begin() + std::ptrdiff_t(i * kRecipeElementBytes), kRecipeElementBytes, e.begin());
            recipes_[e[0]] = e;
        }
        return kRetOk;
    }
    case kOpGetRecipes: {
        const std::uint16_t index = DescGet16(desc, 18);
        const auto it = recipes_.find(index);
        if (it == recipes_.end())
            return kRetNoElement;
        const std::size_t datalen = DescGet16(desc, 4);
        if (datalen < kRecipeElementBytes)
            return kRetInvalidArgument;
        out.assign(datalen, 0);
        std::copy(it->second.begin(), it->second.end(), out.begin());
        DescPut16(desc, 16, 1);
        return kRetOk;
    }
    case kOpAssocRecipes: {
        const std::uint16_t profile = DescGet16(desc, 16);
        const std::uint64_t set = DescGet32(desc, 24) | std::uint64_t(DescGet32(desc, 28)) << 32;
        if (profile >= kMaxProfiles)
            return kRetInvalidArgument;
        for (unsigned r = 0; r < kRecipes; ++r)
            if ((set >> r & 1u) != 0 && !recipes_.contains(std::uint16_t(r)) &&
                !resourceIds(kResourceRecipe).contains(std::uint16_t(r)))
                return kRetNoElement;
        profileRecipes_[profile] = set;
        return kRetOk;
    }
    default: { // kOpGetProfileRecipes
        const std::uint16_t profile = DescGet16(desc, 16);
        if (profile >= kMaxProfiles)
            return kRetInvalidArgument;
        const auto it = profileRecipes_.find(profile);
        const std::uint64_t set = it == profileRecipes_.end() ? 0 : it->second;
        DescPut32(desc, 24, std::uint32_t(set));
        DescPut32(desc, 28, std::uint32_t(set >> 32));
        return kRetOk;
    }
    }
}

// A rule of an added root recipe: its header is a whole dummy packet, two rules with the same packet,
// direction and source are one. An update takes the new action word and keeps what the rule matches.
std::uint16_t LorvoModel::advancedRule(std::uint16_t opcode, std::span<std::uint8_t> rule) {
    const bool tx = Le16(rule, 0) == kRuleLookupTx;
    const std::uint16_t recipe = Le16(rule, 4);
    const std::uint16_t source = Le16(rule, 6);
    const std::uint32_t action = Le32(rule, 8);
    const std::uint16_t id = Le16(rule, kRuleIndexAt);
    if (opcode == kOpUpdateRules) {
        rules_.at(id).action = action;
        return kRetOk;
    }
    const std::vector<std::uint8_t> packet(rule.begin() + kRuleLookupBytes, rule.end());
    if (packet.size() < kRuleHeaderBytes)
        return kRetInvalidArgument;
    for (const auto& [other, bytes] : advPackets_) {
        const SwitchRule& r = rules_.at(other);
        if (r.recipe == recipe && r.tx == tx && r.source == source && bytes == packet)
            return kRetExists;
    }
    std::uint16_t fresh = 0;
    while (fresh < knobs_.swRules && rules_.contains(fresh))
        ++fresh;
    if (fresh >= knobs_.swRules)
        return kRetNoSpace;
    SwitchRule r{fresh, recipe, tx, source, action, {}};
    std::copy_n(packet.begin(), kRuleHeaderBytes, r.header.begin());
    rules_[fresh] = r;
    ++rulesPerRecipe_[recipe + (tx ? kRecipes : 0)];
    advPackets_[fresh] = packet;
    PutLe(rule, kRuleIndexAt, fresh, 2);
    return kRetOk;
}

} // namespace hwasim::lorvo
