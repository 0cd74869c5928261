/*
 * Simulates an adapter with two plain-storage logic BARs and a register window in which the host
 * and another agent compete for a lock and semaphore bits. describe loads the knobs, attach then
 * resets the model from them, and read and write route each access by BAR into one of three
 * register files. The window's rows call back into the model: lockRead and lockWritten move
 * holder_, semaphoreWritten vets new bits, and the reset hooks seed what the agent holds. Taking a
 * free lock or a clear semaphore bit is first put to refusals_, which can deny it.
 */
#include "drisk/drisk_model.h"

#include <cstdio>

namespace hwasim::drisk {

namespace {

constexpr std::uint32_t kLockBit = 0x1;
// 31 bits give 0x7FFFFFFF, so bit 31 is no semaphore.
constexpr std::uint32_t kSemaphoreMask = (1u << kSemaphoreBits) - 1;

// The order of the words in `choices` must match the values of LockStart, since lockStart is
// compared with that enum.
const Setting<DriskKnobs> kRows[] = {
    {.key = "hw_lock",
     .type = SettingType::Choice,
     .store = Into<&DriskKnobs::lockStart>,
     .def = static_cast<std::int64_t>(LockStart::Free),
     .choices = "free|held|stuck",
     .docDefault = "`\"free\"`",
     .help =
         "the hardware lock at power-on: free; `held` by another agent of the device, which lets go after "
         "`hw_lock_release_reads` reads of the lock register or when a 0 is written to it (a forced "
         "release); or `stuck`: bit 0 reads 1 whatever is written"},
    {.key = "hw_lock_release_reads",
     .store = Into<&DriskKnobs::lockReleaseReads>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .help = "with `hw_lock = \"held\"`: the other agent lets go of the lock after this many reads of the "
             "lock register have found it held; 0: only a forced release frees it"},
    {.key = "semaphore_held",
     .store = Into<&DriskKnobs::semaphoreHeld>,
     .def = 0,
     .min = 0,
     .max = kSemaphoreMask,
     .hex = true,
     .help = "semaphore bits (0 to 30 of register 0x880) another agent holds at power-on"},
    {.key = "semaphore_owner",
     .store = Into<&DriskKnobs::semaphoreOwner>,
     .def = 0xA5,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .help = "the owner byte that agent has in the owner registers of the bits of `semaphore_held`"},
};

} // namespace

// The lock row is wholly read-only, so written bits do not land by themselves: lockRead and
// lockWritten alone decide the stored value.
DriskModel::DriskModel() : window_(kWindowBytes), logic0_(kLogicBytes), logic1_(kLogicBytes) {
    static constexpr Register<DriskModel> kWindow[] = {
        {.name = "HW_LOCK",
         .offset = kHwLock,
         .readOnly = ~0u,
         .onRead = &DriskModel::lockRead,
         .onWrite = &DriskModel::lockWritten},
        {.name = "SEMAPHORE",
         .offset = kSemaphore,
         .readOnly = ~kSemaphoreMask,
         .onWrite = &DriskModel::semaphoreWritten,
         .resetFrom = &DriskModel::semaphoreReset},
        {.name = "SEMAPHORE_OWNER",
         .offset = kSemaphoreOwner,
         .resetFrom = &DriskModel::ownerReset,
         .count = kOwnerRegisters},
    };
    window_.add(*this, std::span<const Register<DriskModel>>(kWindow));
}

// Must run before attach, whose reset starts from the knobs set here.
void DriskModel::describe(FunctionSpec& spec, ModelParams& params) {
    ApplySettings(params, std::span<const Setting<DriskKnobs>>(kRows), knobs_);
    refusals_.applySettings(params);
    keysWithoutEffect_.clear();
    // Tests knobs_.lockStart, so the settings have to be applied first.
    keysWithoutEffect_.note(params, "hw_lock_release_reads",
                            knobs_.lockStart == static_cast<std::uint32_t>(LockStart::Held),
                            "unless another agent holds the lock (hw_lock = \"held\" only)");
    spec.vendor = kVendorId;
    spec.device = kDeviceId;
    spec.subsystemVendor = kVendorId;
    spec.subsystem = 0x0001;
    spec.revision = 0x01;
    spec.classCode = 0x020000;
    // The BAR sizes are the same constants that size the register files in the constructor; keep
    // the two in step.
    spec.bars[0] = BarSpec{BarKind::Mem32, kLogicBytes, 0, false};
    spec.bars[1] = BarSpec{BarKind::Mem32, kLogicBytes, 0, false};
    spec.bars[kWindowBar] = BarSpec{BarKind::Mem32, kWindowBytes, 0, false};
    spec.interruptPin = 1;
}

std::vector<SettingsDoc> DriskModel::settingTables() const {
    return {DocumentSettings("drisk", std::span<const Setting<DriskKnobs>>(kRows)), common::Refusals::Document()};
}

void DriskModel::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    refusals_.attach(ctx);
    keysWithoutEffect_.say(ctx);
    // Comes last because the power-on state depends on the knobs that describe has stored.
    reset(ResetKind::PowerOn);
}

std::string DriskModel::attachRefusal(std::string* key) const {
    // Offset 0x02 of PCI configuration space is the device id. It is read through ctx_, so attach
    // must have set that pointer.
    const std::uint16_t device = ctx_->config().raw16(0x02);
    if (device == kDeviceId)
        return {};
    *key = "device";
    char text[80];
    std::snprintf(text, sizeof text, "device 0x%04X is not the programmable adapter's (0x%04X)", device, kDeviceId);
    return text;
}

// Every kind of reset restores the full power-on state, the agent's holdings and the counters
// included.
void DriskModel::reset(ResetKind kind) {
    (void)kind;
    window_.reset();
    logic0_.reset();
    logic1_.reset();
    // Held and stuck both start with the agent as holder; they differ only in how lockRead and
    // lockWritten let go of it.
    holder_ = knobs_.lockStart == static_cast<std::uint32_t>(LockStart::Free) ? LockHolder::None
                                                                              : LockHolder::Agent;
    agentReadsLeft_ = knobs_.lockReleaseReads;
    // The lock row has no reset hook, so its bit is set by hand: after window_.reset(), which
    // would overwrite it, and after holder_, which lockBusy() reads.
    window_.poke(kHwLock, lockBusy() ? kLockBit : 0);
    lockReads_ = 0;
    lockBusyReads_ = 0;
    windowWrites_ = 0;
}

std::uint64_t DriskModel::read(const Access& access) {
    // A device off the bus answers with all ones in the width of the access, and no register hook
    // runs, so such a read neither takes the lock nor counts.
    if (refusals_.offBus())
        return common::Refusals::AllOnes(access.width);
    switch (access.bar) {
    case 0:
        return logic0_.read(access.offset, access.width);
    case 1:
        return logic1_.read(access.offset, access.width);
    case kWindowBar:
        return window_.read(access.offset, access.width);
    default:
        return ~std::uint64_t{0};
    }
}

void DriskModel::write(const Access& access) {
    if (refusals_.offBus())
        return;
    switch (access.bar) {
    case 0:
        logic0_.write(access.offset, access.width, access.value);
        break;
    case 1:
        logic1_.write(access.offset, access.width, access.value);
        break;
    case kWindowBar:
        // Counted before the register file sees the write, so writes that change nothing count
        // too; writes while off the bus do not.
        windowWrites_++;
        window_.write(access.offset, access.width, access.value);
        break;
    default:
        break;
    }
}

// The host's own hold counts as busy as well, so a host that reads the lock again after taking it
// sees 1.
bool DriskModel::lockBusy() const {
    return holder_ != LockHolder::None;
}

// Test and set: a read that finds the lock free takes it for the host and still reads 0.
std::uint32_t DriskModel::lockRead(RegisterAccess& a) {
    lockReads_++;
    std::uint32_t seen = 0;
    if (lockBusy()) {
        seen = kLockBit;
        lockBusyReads_++;
        // The count runs only for a lock that started as held. With hw_lock_release_reads = 2, the
        // first two reads both return 1, the second one frees the lock, and the third read can
        // take it. The test for 0 comes before the decrement, so a count of 0 never wraps and
        // means no release by reading.
        if (holder_ == LockHolder::Agent && knobs_.lockStart == static_cast<std::uint32_t>(LockStart::Held) &&
            agentReadsLeft_ != 0 && --agentReadsLeft_ == 0) {
            holder_ = LockHolder::None;
        }
    } else {
        // A free lock is a grant: refused, it reads busy and stays free; never completed, another agent
        // has it for good; landed and refused, the host has it but reads busy.
        const common::Verdict verdict = refusals_.pass(common::Transaction::Grant, kHwLock);
        // Leaves before holder_ changes, so the lock stays free.
        if (verdict == common::Verdict::OffBus)
            return ~0u;
        holder_ = verdict == common::Verdict::Refuse          ? LockHolder::None
                  : verdict == common::Verdict::NeverComplete ? LockHolder::Agent
                                                              : LockHolder::Host;
        if (verdict != common::Verdict::Go)
            seen = kLockBit;
    }
    // The stored bit and the returned one differ on purpose: a read that wins the lock returns 0
    // but stores 1, which is what the next read finds.
    a.value = lockBusy() ? kLockBit : 0;
    return seen;
}

// Writing 0 releases the lock, whoever holds it (a stuck lock stays held); a written 1 takes nothing.
void DriskModel::lockWritten(RegisterAccess& a, std::uint32_t) {
    // The mask test keeps a write that does not cover bit 0 from counting as a written 0.
    if ((a.mask & kLockBit) != 0 && (a.written & kLockBit) == 0 &&
        knobs_.lockStart != static_cast<std::uint32_t>(LockStart::Stuck)) {
        holder_ = LockHolder::None;
    }
    a.value = lockBusy() ? kLockBit : 0;
}

// A write that sets semaphore bits that were clear is a grant: refused or never completed, the bits it
// would have set stay clear (another agent got there first), the ones it clears are cleared; done and then
// refused, it is done (a register write has no answer to carry the refusal).
void DriskModel::semaphoreWritten(RegisterAccess& a, std::uint32_t old) {
    // With old = 0x3 and a new value of 0x6, taken is 0x4. A refusal leaves 0x2: bit 0 is still
    // cleared, bit 2 is not set. Off the bus the register goes back to 0x3.
    const std::uint32_t taken = a.value & ~old & kSemaphoreMask;
    // A write that only clears bits or repeats set ones asks for no grant, so it uses up no
    // refusal.
    if (taken == 0)
        return;
    const common::Verdict verdict = refusals_.pass(common::Transaction::Grant, kSemaphore);
    if (verdict == common::Verdict::Refuse || verdict == common::Verdict::NeverComplete)
        a.value &= ~taken;
    else if (verdict == common::Verdict::OffBus)
        a.value = old;
}

std::uint32_t DriskModel::semaphoreReset(unsigned) const {
    return knobs_.semaphoreHeld & kSemaphoreMask;
}

// Builds one owner register from four semaphores, lowest in the low byte. With semaphore 5 held
// and owner 0xA5, index 1 and byte 1 give 0x0000A500; bytes of semaphores not held stay 0.
std::uint32_t DriskModel::ownerReset(unsigned index) const {
    std::uint32_t value = 0;
    for (std::uint32_t byte = 0; byte < 4; byte++) {
        const std::uint32_t bit = 4 * index + byte;
        // The last register has room for a bit 31 that is no semaphore; the range test leaves its
        // byte 0.
        if (bit < kSemaphoreBits && (knobs_.semaphoreHeld & (1u << bit)) != 0)
            value |= (knobs_.semaphoreOwner & 0xFFu) << (8 * byte);
    }
    return value;
}

} // namespace hwasim::drisk
