// The transmit scheduler of the 100-gigabit model's firmware: each port's default tree, the elements the
// host adds, configures, queries, moves, suspends, resumes and deletes (0x0400-0x040F, every element known
// by the TEID the firmware gave it), the port's ETS record and the rate-limit profiles (0x0410, 0x0411,
// 0x0415). Every command is checked whole before anything changes: it does all it was asked or nothing.
#include <algorithm>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

namespace {

constexpr std::uint32_t kFirstHostTeid = 0x1000; // above every default TEID (port << 8 | 0..255)
constexpr unsigned kBranchTeidStride = 16;       // a further branch's own elements: 16 TEIDs apart

std::uint32_t ProfileKey(unsigned level, unsigned type, std::uint16_t id) {
    return std::uint32_t(level) << 24 | std::uint32_t(type) << 16 | id;
}

// The profile id an element's section names, per profile type (0 CIR, 1 EIR, 2 shared).
struct SectionRef {
    std::uint8_t section;
    std::size_t idAt;
};
constexpr std::array<SectionRef, kRlProfileTypes> kSectionRefs{{
    {kSchedSectionCir, 12},
    {kSchedSectionEir, 16},
    {kSchedSectionShared, 20},
}};

constexpr GroupLayout kAddGroup{kSchedGroupHeaderBytes, 4, 2, kSchedElementBytes};
constexpr GroupLayout kMoveGroup{kSchedMoveHeaderBytes, 8, 2, 4};
constexpr GroupLayout kDeleteGroup{kSchedGroupHeaderBytes, 4, 2, 4};

} // namespace

std::optional<std::vector<CommandGroup>> SplitGroups(const std::vector<std::uint8_t>& in, std::size_t groups,
                                                     const GroupLayout& layout) {
    std::vector<CommandGroup> out;
    std::size_t pos = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        if (pos + layout.header > in.size())
            return std::nullopt;
        const std::size_t n =
            layout.countBytes == 1 ? in[pos + layout.countAt] : Le16(in, pos + layout.countAt);
        const std::size_t bytes =
            (layout.header + n * layout.itemBytes + layout.align - 1) / layout.align * layout.align;
        if (pos + bytes > in.size())
            return std::nullopt;
        out.push_back({pos, n, layout.itemBytes, layout.header});
        pos += bytes;
    }
    if (pos != in.size())
        return std::nullopt;
    return out;
}

std::uint32_t LorvoModel::DefaultTeid(unsigned port, unsigned branch, unsigned index) {
    return std::uint32_t(port << 8 | (branch * kBranchTeidStride + index + 1));
}

const SchedElement* LorvoModel::schedElement(std::uint32_t teid) const {
    const auto it = sched_.find(teid);
    return it == sched_.end() ? nullptr : &it->second;
}

// Branch b of a port's default tree: the root, the TC (both shared by every branch), the entry point, generic
// elements and a leaf last, each the parent of the next. Shorter branches keep the root, end with the leaf
// and fill in the TC and the entry point as far as they reach.
std::vector<std::array<std::uint8_t, kSchedElementBytes>> LorvoModel::defaultBranch(unsigned port,
                                                                                    unsigned branch) const {
    const unsigned n = std::min<unsigned>(knobs_.schedElements, kSchedBranchElements);
    std::vector<std::array<std::uint8_t, kSchedElementBytes>> out;
    std::uint32_t parent = 0;
    for (unsigned i = 0; i < n; ++i) {
        const std::uint8_t type = i == 0       ? kSchedRoot
                                  : i + 1 == n ? kSchedLeaf
                                  : i == 1     ? kSchedTc
                                  : i == 2     ? kSchedEntryPoint
                                               : kSchedGeneric;
        const bool shared = type == kSchedRoot || type == kSchedTc;
        std::array<std::uint8_t, kSchedElementBytes> e{};
        const std::uint32_t teid = DefaultTeid(port, shared ? 0 : branch, i);
        PutLe(e, 0, parent, 4);
        PutLe(e, 4, teid, 4);
        e[8] = type;
        e[9] = kSchedSectionGeneric | kSchedSectionCir | kSchedSectionEir;
        PutLe(e, 14, 1, 2); // CIR weight
        PutLe(e, 18, 1, 2); // EIR weight
        out.push_back(e);
        parent = teid;
    }
    return out;
}

void LorvoModel::resetSched() {
    sched_.clear();
    rlProfiles_.clear();
    txQueues_.clear();
    nextTeid_ = kFirstHostTeid;
    for (unsigned port = 0; port < knobs_.ports; ++port)
        for (unsigned b = 0; b < knobs_.schedBranches; ++b) {
            const auto branch = defaultBranch(port, b);
            for (std::size_t i = 0; i < branch.size(); ++i) {
                const std::uint32_t teid = Le32(branch[i], 4);
                if (sched_.contains(teid))
                    continue; // the root and the TC every branch names
                SchedElement e;
                e.record = branch[i];
                e.port = port;
                e.layer = unsigned(i);
                sched_[teid] = e;
                if (i > 0)
                    sched_[e.parent()].children.push_back(teid);
            }
        }
}

std::uint32_t LorvoModel::addElement(std::uint32_t parent,
                                     std::array<std::uint8_t, kSchedElementBytes> record) {
    SchedElement& p = sched_.at(parent);
    const std::uint32_t teid = nextTeid_++;
    PutLe(record, 0, parent, 4);
    PutLe(record, 4, teid, 4);
    SchedElement e;
    e.record = record;
    e.port = p.port;
    e.layer = p.layer + 1;
    p.children.push_back(teid);
    sched_[teid] = e;
    return teid;
}

void LorvoModel::removeElement(std::uint32_t teid) {
    const auto it = sched_.find(teid);
    if (it == sched_.end())
        return;
    const auto parent = sched_.find(it->second.parent());
    if (parent != sched_.end())
        std::erase(parent->second.children, teid);
    sched_.erase(it);
}

bool LorvoModel::profileKnown(unsigned layer, std::uint8_t type, std::uint16_t id) const {
    return rlProfiles_.contains(ProfileKey(layer + 1, type, id));
}

bool LorvoModel::profileInUse(std::uint32_t key) const {
    const unsigned level = key >> 24;
    const unsigned type = (key >> 16) & 0xFF;
    for (const auto& [teid, e] : sched_)
        if (e.layer + 1 == level && (e.record[9] & kSectionRefs[type].section) != 0 &&
            Le16(e.record, kSectionRefs[type].idAt) == (key & 0xFFFF))
            return true;
    return false;
}

// ---- 0x0401 add
// ---------------------------------------------------------------------------------------------

// Groups of generic elements under existing parents above the leaves' layer, each parent keeping at most
// eight children; the firmware's TEIDs are written into the records.
std::uint16_t LorvoModel::schedAdd(Desc& desc, const std::vector<std::uint8_t>& in,
                                   std::vector<std::uint8_t>& out) {
    const std::size_t count = DescGet16(desc, 16);
    const auto groups = SplitGroups(in, count, kAddGroup);
    if (count == 0 || !groups)
        return kRetInvalidArgument;
    std::map<std::uint32_t, std::size_t> added;
    for (const CommandGroup& g : *groups) {
        const std::uint32_t parent = Le32(in, g.at);
        const SchedElement* p = schedElement(parent);
        if (!p)
            return kRetNoElement;
        if (p->type() == kSchedLeaf || p->layer + 2 >= kSchedLayers)
            return kRetInvalidArgument; // generic elements end at the layer above the leaves
        if (p->children.size() + added[parent] + g.n > kSchedMaxChildren)
            return kRetNoSpace;
        for (std::size_t i = 0; i < g.n; ++i)
            if (Le32(in, g.item(i)) != parent || in[g.item(i) + 8] != kSchedGeneric)
                return kRetInvalidArgument;
        added[parent] += g.n;
    }
    out = in;
    for (const CommandGroup& g : *groups)
        for (std::size_t i = 0; i < g.n; ++i) {
            std::array<std::uint8_t, kSchedElementBytes> record{};
            std::copy_n(in.begin() + std::ptrdiff_t(g.item(i)), kSchedElementBytes, record.begin());
            PutLe(out, g.item(i) + 4, addElement(Le32(in, g.at), record), 4);
        }
    DescPut16(desc, 18, std::uint16_t(count));
    return kRetOk;
}

// ---- 0x0403 configure, 0x0404 query
// -------------------------------------------------------------------------

// The sections an element's valid bits name take the record's values; the profiles they name must exist on
// the element's level (the CIR and EIR default profile 0 always does).
std::uint16_t LorvoModel::schedConfig(Desc& desc, const std::vector<std::uint8_t>& in) {
    const std::size_t count = DescGet16(desc, 16);
    if (count == 0 || in.size() != count * kSchedElementBytes)
        return kRetInvalidArgument;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * kSchedElementBytes;
        const SchedElement* e = schedElement(Le32(in, at + 4));
        if (!e)
            return kRetNoElement;
        for (std::uint8_t type = 0; type < kRlProfileTypes; ++type) {
            const SectionRef& ref = kSectionRefs[type];
            const std::uint16_t id = Le16(in, at + ref.idAt);
            const bool defaultProfile = type != 2 && id == 0;
            if ((in[at + 9] & ref.section) != 0 && !defaultProfile && !profileKnown(e->layer, type, id))
                return kRetInvalidArgument;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * kSchedElementBytes;
        SchedElement& e = sched_.at(Le32(in, at + 4));
        e.record[9] = in[at + 9];
        e.record[10] = in[at + 10];
        std::copy_n(in.begin() + std::ptrdiff_t(at + 12), kSchedElementBytes - 12, e.record.begin() + 12);
    }
    DescPut16(desc, 18, std::uint16_t(count));
    return kRetOk;
}

// Each element's record by its TEID, as far as the elements are known.
std::uint16_t LorvoModel::schedQuery(Desc& desc, const std::vector<std::uint8_t>& in,
                                     std::vector<std::uint8_t>& out) {
    const std::size_t count = DescGet16(desc, 16);
    if (count == 0 || count * kSchedElementBytes > in.size())
        return kRetInvalidArgument;
    out = in;
    std::uint16_t done = 0;
    std::uint16_t retval = kRetOk;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * kSchedElementBytes;
        const SchedElement* e = schedElement(Le32(in, at + 4));
        if (!e) {
            retval = kRetNoElement;
            break;
        }
        std::copy(e->record.begin(), e->record.end(), out.begin() + std::ptrdiff_t(at));
        ++done;
    }
    DescPut16(desc, 18, std::uint16_t(knobs_.schedCountShort && done > 0 ? done - 1 : done));
    return retval;
}

// ---- 0x0408 move, 0x0409/0x040A suspend and resume, 0x040F delete -----------------------------------------

// Elements move to another parent on their old parent's layer, never into their own subtree, and the new
// parent keeps at most eight children.
std::uint16_t LorvoModel::schedMove(Desc& desc, const std::vector<std::uint8_t>& in) {
    const std::size_t count = DescGet16(desc, 16);
    const auto groups = SplitGroups(in, count, kMoveGroup);
    if (count == 0 || !groups)
        return kRetInvalidArgument;
    std::map<std::uint32_t, std::size_t> added;
    for (const CommandGroup& g : *groups) {
        const std::uint32_t from = Le32(in, g.at), to = Le32(in, g.at + 4);
        const SchedElement* old = schedElement(from);
        const SchedElement* now = schedElement(to);
        if (!old || !now)
            return kRetNoElement;
        if (now->type() == kSchedLeaf || now->layer != old->layer)
            return kRetInvalidArgument;
        if (to != from && now->children.size() + added[to] + g.n > kSchedMaxChildren)
            return kRetNoSpace;
        for (std::size_t i = 0; i < g.n; ++i) {
            const std::uint32_t teid = Le32(in, g.item(i));
            const SchedElement* e = schedElement(teid);
            if (!e)
                return kRetNoElement;
            if (e->parent() != from)
                return kRetInvalidArgument;
            for (const SchedElement* up = now; up; up = schedElement(up->parent()))
                if (up->teid() == teid)
                    return kRetInvalidArgument;
        }
        added[to] += g.n;
    }
    for (const CommandGroup& g : *groups) {
        const std::uint32_t from = Le32(in, g.at), to = Le32(in, g.at + 4);
        for (std::size_t i = 0; i < g.n; ++i) {
            const std::uint32_t teid = Le32(in, g.item(i));
            std::erase(sched_.at(from).children, teid);
            sched_.at(to).children.push_back(teid);
            PutLe(sched_.at(teid).record, 0, to, 4);
        }
    }
    DescPut16(desc, 18, std::uint16_t(count));
    return kRetOk;
}

std::uint16_t LorvoModel::schedSuspend(Desc& desc, const std::vector<std::uint8_t>& in, bool suspend) {
    const std::size_t count = DescGet16(desc, 16);
    if (count == 0 || in.size() != 4 * count)
        return kRetInvalidArgument;
    for (std::size_t i = 0; i < count; ++i)
        if (!schedElement(Le32(in, 4 * i)))
            return kRetNoElement;
    for (std::size_t i = 0; i < count; ++i)
        sched_.at(Le32(in, 4 * i)).suspended = suspend;
    DescPut16(desc, 18, std::uint16_t(count));
    return kRetOk;
}

// The root and the TC elements stay; an element goes only without children, and a transmit queue's leaf only
// with its queue (0x0C31).
std::uint16_t LorvoModel::schedDelete(Desc& desc, const std::vector<std::uint8_t>& in) {
    const std::size_t count = DescGet16(desc, 16);
    const auto groups = SplitGroups(in, count, kDeleteGroup);
    if (count == 0 || !groups)
        return kRetInvalidArgument;
    std::set<std::uint32_t> doomed;
    std::set<std::uint32_t> queueLeaves;
    for (const auto& [queue, q] : txQueues_)
        queueLeaves.insert(q.teid);
    for (const CommandGroup& g : *groups)
        for (std::size_t i = 0; i < g.n; ++i) {
            const std::uint32_t teid = Le32(in, g.item(i));
            const SchedElement* e = schedElement(teid);
            if (!e)
                return kRetNoElement;
            if (e->parent() != Le32(in, g.at) || !doomed.insert(teid).second)
                return kRetInvalidArgument;
            if (e->type() == kSchedRoot || e->type() == kSchedTc || queueLeaves.contains(teid))
                return kRetNotPermitted;
            if (!e->children.empty())
                return kRetBusy;
        }
    for (std::uint32_t teid : doomed)
        removeElement(teid);
    DescPut16(desc, 18, std::uint16_t(count));
    return kRetOk;
}

// ---- 0x040E the port's ETS record
// ------------------------------------------------------------------------------

// The TC elements under the root, TC n the n-th of them; the record's other fields are 0.
std::uint16_t LorvoModel::portEts(Desc& desc, std::vector<std::uint8_t>& out) {
    const SchedElement* root = schedElement(DescGet32(desc, 16));
    if (!root)
        return kRetNoElement;
    const std::size_t datalen = DescGet16(desc, 4);
    if (root->type() != kSchedRoot || datalen < kPortEtsBytes)
        return kRetInvalidArgument;
    out.assign(datalen, 0);
    for (unsigned tc = 0; tc < kTrafficClassCount; ++tc)
        PutLe(out, kPortEtsTcTeidsAt + 4 * tc, kPortEtsNoTc, 4);
    unsigned tc = 0;
    for (std::uint32_t child : root->children)
        if (tc < kTrafficClassCount && sched_.at(child).type() == kSchedTc)
            PutLe(out, kPortEtsTcTeidsAt + 4 * tc++, child, 4);
    // A firmware that answers less of the record than the host made room for.
    if (knobs_.portEtsReplyBytes != 0 && knobs_.portEtsReplyBytes < out.size())
        out.resize(knobs_.portEtsReplyBytes);
    return kRetOk;
}

// ---- rate-limit profiles
// ------------------------------------------------------------------------------------

// Add: each profile gets the lowest free id of its level and type, as long as the level holds profiles of
// that type; query: the records whole; remove: only profiles no element names.
std::uint16_t LorvoModel::rlProfileCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                           std::vector<std::uint8_t>& out) {
    const std::uint16_t opcode = DescGet16(desc, 2);
    const std::size_t count = DescGet16(desc, 16);
    if (count == 0 || in.size() != count * kRlProfileBytes)
        return kRetInvalidArgument;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t level = in[i * kRlProfileBytes], type = in[i * kRlProfileBytes + 1];
        if (level == 0 || level > kSchedLayers || type >= kRlProfileTypes)
            return kRetInvalidArgument;
    }
    auto profiles = rlProfiles_;
    out = in;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * kRlProfileBytes;
        const std::uint8_t level = in[at], type = in[at + 1];
        if (opcode == kOpRlProfileAdd) {
            const std::size_t limit = type == 2 ? kRlSharedProfiles : kRlRateProfiles[level - 1];
            const auto first = profiles.lower_bound(ProfileKey(level, type, 0));
            const auto last = profiles.lower_bound(ProfileKey(level, type + 1u, 0));
            if (std::size_t(std::distance(first, last)) >= limit)
                return kRetNoSpace;
            std::uint16_t id = 1;
            while (profiles.contains(ProfileKey(level, type, id)))
                ++id;
            if (knobs_.rlProfileId >= 0)
                id = std::uint16_t(knobs_.rlProfileId);
            PutLe(out, at + 2, id, 2);
            std::array<std::uint8_t, kRlProfileBytes> record{};
            std::copy_n(out.begin() + std::ptrdiff_t(at), kRlProfileBytes, record.begin());
            profiles[ProfileKey(level, type, id)] = record;
            continue;
        }
        const std::uint32_t key = ProfileKey(level, type, Le16(in, at + 2));
        const auto it = profiles.find(key);
        if (it == profiles.end())
            return kRetNoElement;
        if (opcode == kOpRlProfileQuery) {
            std::copy(it->second.begin(), it->second.end(), out.begin() + std::ptrdiff_t(at));
        } else {
            if (profileInUse(key))
                return kRetBusy;
            profiles.erase(it);
        }
    }
    rlProfiles_ = std::move(profiles);
    DescPut16(desc, 18, std::uint16_t(count));
    return kRetOk;
}

std::uint16_t LorvoModel::schedCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                       std::vector<std::uint8_t>& out) {
    const std::uint16_t opcode = DescGet16(desc, 2);
    const std::uint16_t retval = schedOperation(desc, in, out);
    // A firmware that did what it was asked and reports less.
    if (retval == kRetOk && opcode != kOpDefaultTopology && opcode != kOpPortEts &&
        opcode == knobs_.schedShortOpcode && DescGet16(desc, 18) > 0)
        DescPut16(desc, 18, std::uint16_t(DescGet16(desc, 18) - 1));
    return retval;
}

std::uint16_t LorvoModel::schedOperation(Desc& desc, const std::vector<std::uint8_t>& in,
                                         std::vector<std::uint8_t>& out) {
    switch (DescGet16(desc, 2)) {
    case kOpDefaultTopology: {
        const unsigned port = desc[16];
        const std::size_t datalen = DescGet16(desc, 4);
        if (port >= knobs_.ports || datalen < kSchedBranchBytes)
            return kRetInvalidArgument;
        const std::size_t branches = std::min<std::size_t>(knobs_.schedBranches, datalen / kSchedBranchBytes);
        out.assign(std::max<std::size_t>(branches, 1) * kSchedBranchBytes, 0);
        for (unsigned b = 0; b < branches; ++b) {
            const std::size_t at = b * kSchedBranchBytes;
            const auto branch = defaultBranch(port, b);
            const bool last = b + 1 == knobs_.schedBranches;
            PutLe(out, at + 4,
                  last && knobs_.schedLastBranchElements != 0 ? knobs_.schedLastBranchElements
                                                              : knobs_.schedElements,
                  2);
            for (std::size_t i = 0; i < branch.size(); ++i)
                std::copy(branch[i].begin(), branch[i].end(),
                          out.begin() +
                              std::ptrdiff_t(at + kSchedBranchHeaderBytes + i * kSchedElementBytes));
        }
        desc[17] = std::uint8_t(knobs_.schedBranches);
        return kRetOk;
    }
    case kOpSchedAdd:
        return schedAdd(desc, in, out);
    case kOpSchedConfig:
        return schedConfig(desc, in);
    case kOpQuerySchedElements:
        return schedQuery(desc, in, out);
    case kOpSchedMove:
        return schedMove(desc, in);
    case kOpSchedSuspend:
    case kOpSchedResume:
        return schedSuspend(desc, in, DescGet16(desc, 2) == kOpSchedSuspend);
    case kOpSchedDelete:
        return schedDelete(desc, in);
    case kOpPortEts:
        return portEts(desc, out);
    default:
        return rlProfileCommand(desc, in, out);
    }
}

} // namespace hwasim::lorvo
