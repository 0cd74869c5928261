// Resets and the firmware's resources in the 100-gigabit model: the core, global and EMP resets with the
// time they show in progress and the units coming up after them, the PF reset, the resource locks
// between agents (0x0008, 0x0009) and the switch resource ids (0x0208, 0x0209).
#include <algorithm>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

namespace {

constexpr unsigned kResetPf = 4;
constexpr std::uint64_t kNsPerMs = 1'000'000;
// The remaining time the firmware names for a resource another agent holds for good.
constexpr std::uint32_t kHeldForGoodMs = 1000;
// Switch resource ids: each type has its pool; the firmware's own recipes take the first of theirs.
constexpr std::uint16_t kRecipeType = kResourceRecipe;
constexpr std::uint16_t kRecipeIds = 64;
constexpr std::uint16_t kFirmwareRecipes = 16;
constexpr std::uint16_t kIdsPerType = 1024;

bool KnownResource(std::uint16_t id) {
    return id == kResourceNvm || id == kResourceChangeLock || id == kResourceGlobalConfig;
}

} // namespace

// ---- resets ---------------------------------------------------------------------------------------------

// Takes every control queue down as a reset does: the rings' registers read 0, pending work is dropped.
void LorvoModel::dropQueues() {
    resetQueues();
    for (const QueueRegs& q : kQueueRegs)
        for (const RingRegs* r : {&q.send, &q.receive})
            for (std::uint32_t off : {r->baseLow, r->baseHigh, r->length, r->head, r->tail})
                regs_.poke(off, 0);
}

void LorvoModel::resetTriggerWritten(RegisterAccess& a, std::uint32_t) {
    const std::uint32_t bits = a.value & kResetTriggerBits;
    a.value &= ~kResetTriggerBits; // the trigger bits clear themselves
    if (bits == 0)
        return;
    // Core (bit 0), global (bit 1), EMP (bit 2): the lowest bit names the reset.
    const unsigned kind = bits & 1u ? 1u : bits & 2u ? 2u : 3u;
    resets_.push_back(kind);
    resetKind_ = kind;
    const std::uint64_t now = ctx_->nowNs();
    resetProgressUntil_ = now + knobs_.resetProgressNs;
    resetDoneAt_ = resetProgressUntil_ + knobs_.resetDoneNs;
    dropQueues();
    resetDataPath();
    resetRules();
    regs_.poke(kCsrControl, 0);
    pfContext_ = -1;
    for (ResourceHold& h : holds_)
        if (h.by == Holder::Host)
            h = {};
    // Link events and a disabled link do not outlive the reset; the stores do. The packet pipeline starts
    // over from the package in the NVM.
    for (PortLink& l : links_) {
        l.enabled = true;
        l.events = false;
    }
    resetPackage();
    resetSched();
}

std::uint32_t LorvoModel::resetDelayRead(RegisterAccess& a) {
    return (a.value & ~kResetDelayField.mask()) | kResetDelayField.of(knobs_.resetDelay);
}

std::uint32_t LorvoModel::resetProgressRead(RegisterAccess&) {
    if (resetKind_ == 0 || (!knobs_.resetHangs && ctx_->nowNs() >= resetProgressUntil_))
        return 0;
    return kResetProgressField.of(resetKind_);
}

std::uint32_t LorvoModel::resetDoneRead(RegisterAccess&) {
    if (resetKind_ != 0 && (knobs_.resetHangs || ctx_->nowNs() < resetDoneAt_))
        return kResetDoneAll & ~kResetDoneCore;
    return kResetDoneAll;
}

void LorvoModel::pfResetWritten(RegisterAccess& a, std::uint32_t) {
    // The PF reset completes at once (its bit clears) and takes the PF's control queues down; a hung
    // one leaves the bit set and does nothing.
    if ((a.value & 1u) == 0 || knobs_.pfResetHangs)
        return;
    resets_.push_back(kResetPf);
    dropQueues();
    resetSched(); // the PF's transmit queues and its scheduler elements go with it, its queues and rules too
    resetDataPath();
    resetRules();
    a.value &= ~1u;
}

// ---- firmware resources -----------------------------------------------------------------------------------

void LorvoModel::resetResources() {
    holds_ = {};
    if (KnownResource(std::uint16_t(knobs_.agentResource)))
        holds_[knobs_.agentResource] = {Holder::Agent,
                                        knobs_.agentHoldNs ? ctx_->nowNs() + knobs_.agentHoldNs : 0};
    resourceIds_.clear();
    for (std::uint16_t id = 0; id < kFirmwareRecipes; ++id)
        resourceIds_[kRecipeType].insert(id);
}

void LorvoModel::holdResource(std::uint16_t id, std::uint64_t ms) {
    if (KnownResource(id))
        holds_[id] = {Holder::Agent, ms ? ctx_->nowNs() + ms * kNsPerMs : 0};
}

bool LorvoModel::hostHolds(std::uint16_t id, std::uint16_t access) const {
    // Write access lets its holder read too.
    return resourceHolder(id) == Holder::Host && holds_[id].access >= access;
}

Holder LorvoModel::resourceHolder(std::uint16_t id) const {
    if (!KnownResource(id))
        return Holder::None;
    const ResourceHold& h = holds_[id];
    if (h.by != Holder::None && h.untilNs != 0 && ctx_->nowNs() >= h.untilNs)
        return Holder::None; // the hold ran out: the firmware takes the resource back
    return h.by;
}

// 0x0008: granted for the time asked (0: for good); a resource someone holds answers "busy" with the
// holder's remaining time; the global configuration lock also answers its status at byte 28.
std::uint16_t LorvoModel::requestResource(Desc& desc) {
    const std::uint16_t id = DescGet16(desc, 16);
    const std::uint16_t access = DescGet16(desc, 18);
    const std::uint32_t timeoutMs = DescGet32(desc, 20);
    if (!KnownResource(id) || (access != kResourceRead && access != kResourceWrite))
        return kRetInvalidArgument;
    const bool global = id == kResourceGlobalConfig;
    packageLockRequested(id);
    // Once a package runs (downloaded here or through another function) the global configuration is done.
    if (global && (knobs_.globalConfigDone || pkgActive_)) {
        DescPut32(desc, 20, 0);
        DescPut16(desc, 28, kGlobalConfigDone);
        return kRetOk;
    }
    const ResourceHold& h = holds_[id];
    if (resourceHolder(id) != Holder::None) {
        const std::uint64_t now = ctx_->nowNs();
        const std::uint32_t remaining =
            h.untilNs == 0 ? kHeldForGoodMs : std::uint32_t((h.untilNs - now + kNsPerMs - 1) / kNsPerMs);
        DescPut32(desc, 20, remaining);
        if (global)
            DescPut16(desc, 28, kGlobalConfigBusy);
        return kRetBusy;
    }
    holds_[id] = {Holder::Host, timeoutMs ? ctx_->nowNs() + timeoutMs * kNsPerMs : 0, access};
    DescPut32(desc, 20, timeoutMs);
    if (global)
        DescPut16(desc, 28, kGlobalConfigAcquired);
    return kRetOk;
}

// 0x0009: gives the host's hold back. A resource nobody holds (its hold ran out, a release sent again
// after a lost answer) is answered as released; one another agent holds is not the host's to give.
std::uint16_t LorvoModel::releaseResource(const Desc& desc) {
    const std::uint16_t id = DescGet16(desc, 16);
    if (!KnownResource(id))
        return kRetInvalidArgument;
    if (resourceHolder(id) == Holder::Agent)
        return kRetNotPermitted;
    holds_[id] = {};
    return kRetOk;
}

namespace {
// The large actions of 1, 2 and 3-4 actions index one table: their ids come from one pool, kept under the
// first of the three types.
std::uint16_t PoolOf(std::uint16_t type) {
    type &= kResourceTypeMask;
    return type >= kResourceLargeAction1 && type <= kResourceLargeAction4 ? kResourceLargeAction1 : type;
}
} // namespace

const std::set<std::uint16_t>& LorvoModel::resourceIds(std::uint16_t type) const {
    static const std::set<std::uint16_t> kNone;
    const auto it = resourceIds_.find(PoolOf(type));
    return it == resourceIds_.end() ? kNone : it->second;
}

// 0x0208, 0x0209: one element {u16 type (bit 7 shared), u16 count, count ids}; an allocation writes the
// lowest free ids of the type's pool, a free gives back ids that are allocated. Either all or nothing.
std::uint16_t LorvoModel::allocFreeIds(Desc& desc, std::vector<std::uint8_t>& buf, bool alloc) {
    if (DescGet16(desc, 16) == 0 || buf.size() < kResourceHeaderBytes)
        return kRetInvalidArgument;
    const std::uint16_t type = Le16(buf, 0) & kResourceTypeMask;
    const std::size_t count = Le16(buf, 2);
    if (count == 0 || kResourceHeaderBytes + 2 * count > buf.size())
        return kRetInvalidArgument;
    std::set<std::uint16_t>& ids = resourceIds_[PoolOf(type)];
    std::uint32_t pool = type == kRecipeType ? kRecipeIds : kIdsPerType;
    if (type == kResourceVsiList || type == kResourceVlanList)
        pool = knobs_.swVsiLists;
    else if (PoolOf(type) == kResourceLargeAction1)
        pool = knobs_.swLargeActions;
    if (alloc) {
        std::vector<std::uint16_t> fresh;
        if (knobs_.swResId >= 0 && type == knobs_.swResIdType)
            fresh.assign(count, std::uint16_t(knobs_.swResId));
        for (std::uint32_t id = 0; id < pool && fresh.size() < count; ++id)
            if (!ids.contains(std::uint16_t(id)))
                fresh.push_back(std::uint16_t(id));
        if (fresh.size() < count)
            return kRetNoSpace;
        for (std::size_t i = 0; i < count; ++i) {
            ids.insert(fresh[i]);
            PutLe(buf, kResourceHeaderBytes + 2 * i, fresh[i], 2);
        }
        return kRetOk;
    }
    if (pipelineResource(type))
        return freePipelineIds(type, buf, count);
    std::vector<std::uint16_t> given;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t id = Le16(buf, kResourceHeaderBytes + 2 * i);
        if (!ids.contains(id))
            return kRetNoElement;
        given.push_back(id);
    }
    for (std::uint16_t id : given)
        ids.erase(id);
    resourcesFreed(type, given);
    return kRetOk;
}

} // namespace hwasim::lorvo
