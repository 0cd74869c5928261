// The "quillo" firmware's layout changes (quillo.h): the transition firmware, the flash rearrangement
// between a structured and a flat NVM, the modules kept twice and the switch of their live copy, and the
// OEM post-update step.
//
// Which firmware runs is decided at every firmware start (power-on, EMP reset) by what the NVM's firmware
// module begins with: the EMP image (word 0x0B) of a structured NVM, the live copy of the module of word
// 0x44 of a flat one. A start header naming the transition firmware starts it; so writing module 20 with
// it and letting the NVM go (the EMP reset that follows an EMP image update) loads it, and a broken-off
// transition finds it again at the next power-on.
//
// Only the transition firmware rearranges (0x0703 with 0x20 or 0x40 and no data, write ownership): the
// rearrangement runs for `rearrange_ms`, 0x0706 reports its progress, and at its end the firmware lays
// the shadow RAM's area words out for the other layout (its own map: the firmware module keeps its
// place, so the transition firmware stays where the next start looks for it), flips control bit 12,
// commits the shadow RAM and sends the completion event 0x0703.
//
// The NVM bank module (word 0x42) and, in a flat NVM, the module of word 0x44 are kept as two copies. An
// update writes the copy that is not live, and its last command makes that copy live (control bit 5,
// word 0x05) in the shadow RAM the firmware then commits: a power cut anywhere leaves the old copy live
// or the new one, never a half-written one, and the basic-bank commit leaves exactly one bank the next
// power-on loads (bank 0 while both are marked). Rewriting the NVM bank is therefore how the host moves
// it back to its first copy (`bank_switch_refused` keeps the live copy where it was).
//
// When an NVM bank update of a flat NVM ends, the firmware applies its preservation request (byte 16 bits
// 0x06: 0x02 keeps every NVM configuration element, 0x06 keeps those of the port and serial addresses,
// neither keeps none). The transition firmware then also takes the port and serial addresses from the
// PFA's immediate fields into elements, and the ZIzare id (words 0x2D/0x2E) from the words the new bank
// opens with (`transition_zizare = "kept"`: it keeps its own).
#include <algorithm>
#include <iterator>
#include <span>

#include "common/module_header.h"
#include "quillo/quillo.h"
#include "quillo/quillo_descriptor.h"

namespace hwasim::quillo {

using namespace desc;

namespace {

constexpr Setting<TransitionKnobs> kTransitionSettings[] = {
    {.key = "rearrange_ms",
     .store = Into<&TransitionKnobs::rearrangeNs>,
     .def = 3000,
     .min = 1,
     .max = 600000,
     .scale = 1000000,
     .help = "how long the transition firmware's flash rearrangement (0x0703 with 0x20 or 0x40) runs; 0x0706 "
             "reports its progress meanwhile"},
    {.key = "rearrange_fault",
     .type = SettingType::Choice,
     .store = Into<&TransitionKnobs::rearrangeFault>,
     .def = 0,
     .choices = "none|fail|never",
     .help = "a rearrangement ends with an error event (return code 5, flag 0x0004; the layout stays), or "
             "never ends"},
    {.key = "rearrange_fault_count",
     .store = Into<&TransitionKnobs::rearrangeFaultCount>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "`rearrange_fault` hits the first this many rearrangements from power-on (0: every one)"},
    {.key = "bank_switch_refused",
     .type = SettingType::Boolean,
     .store = Into<&TransitionKnobs::bankSwitchRefused>,
     .def = false,
     .help = "an update of the NVM bank module (word 0x42) is written into its other copy, but the firmware "
             "keeps the live copy (control word bit 5) where it was"},
    {.key = "oem_post_update",
     .type = SettingType::Choice,
     .store = Into<&TransitionKnobs::oemPostUpdate>,
     .def = 1,
     .choices = "done|not-implemented|error",
     .help = "what the OEM post-update command (0x0720) answers: 0, 3 (the firmware has no such step) or 5"},
    {.key = "transition_zizare",
     .type = SettingType::Choice,
     .store = Into<&TransitionKnobs::zizare>,
     .def = 0,
     .choices = "image|kept",
     .help = "when the transition firmware switches to a new NVM bank of a flat NVM, it takes the ZIzare id "
             "(words 0x2D/0x2E) from the words the bank opens with, or keeps its own"},
};

// The shadow-RAM words the transition firmware lays out for each layout. The firmware module (the EMP
// image, module 7 of a flat NVM) and the NVM bank keep their places; the flat module 7's two copies take
// the EMP image's area, the PFA lies at word 0x6800.
struct MapWord {
    std::size_t word;
    std::uint16_t value;
};
constexpr MapWord kFlatMap[] = {
    {nvm::kPfaPointerWord, nvm::kFlatPfaAt}, {0x42, 0x82A0}, {0x43, 0x0080}, {0x44, 0x8100}, {0x45, 0x009C},
    {nvm::kFlatLiveCopyWord, 0x8100},
};
constexpr MapWord kStructuredMap[] = {
    {0x0B, 0x8100}, {0x05, 0x8100}, {0x0C, 0x8100}, {0x40, 0x8100}, {0x41, 0x0138}, {0x46, 0x8240},
    {0x47, 0x0020}, {0x09, 0x8240}, {0x0E, 0x8242}, {0x0F, 0x8244}, {0x53, 0x8246}, {0x3D, 0x8248},
    {0x04, 0x824A}, {0x54, 0x824C}, {0x56, 0x824E}, {0x57, 0x8250}, {0x44, 0x8260}, {0x45, 0x0040},
    {0x4D, 0x8260}, {0x4F, 0x8280}, {0x42, 0x82A0}, {0x43, 0x0080},
};

constexpr std::size_t kZizareLow = nvm::kTrackIdLowWord, kZizareHigh = nvm::kTrackIdHighWord;

// The firmware's own changes to the shadow RAM keep its checksum good (one that was bad stays bad).
template <class Change> void KeepingChecksum(std::vector<std::uint16_t>& sr, Change change) {
    const bool good = sr.size() > nvm::kChecksumWord && QuilloModel::ChecksumOf(sr) == sr[nvm::kChecksumWord];
    change();
    if (good)
        sr[nvm::kChecksumWord] = QuilloModel::ChecksumOf(sr);
}

// The elements of the port addresses 0 to 3 and the serial address: word i of address n has the id
// ((n × 10 + 2 - i) mod 256) << 8 | base.
bool MacElement(std::uint32_t id) {
    const std::uint32_t base = id & 0xFF, word = id >> 8;
    const unsigned addresses = base == nvm::kPortMacElement ? 4 : base == nvm::kSerialMacElement ? 1 : 0;
    return word % 10 <= 2 && word / 10 < addresses;
}

} // namespace

void QuilloModel::ApplyTransitionSettings(ModelParams& params, TransitionKnobs& knobs) {
    ApplySettings(params, kTransitionSettings, knobs);
}

SettingsDoc QuilloModel::DocumentTransitionSettings() {
    return DocumentSettings("quillo-transition", kTransitionSettings);
}

// ---- Which firmware runs ------------------------------------------------------------------------------

bool QuilloModel::firmwareModuleIsTransitionFw() const {
    if (activeBank_ < 0)
        return false;
    const bool flat = srWord(nvm::kControlWord) & nvm::kControlFlat;
    const std::optional<std::uint32_t> base =
        moduleBase(flat ? nvm::kFlatModulePointerWord : nvm::kEmpImagePointerWord);
    if (!base || *base >= flash().size())
        return false;
    return common::GetSignedHeader(flash(), *base).moduleId == nvm::kTransitionFwModuleId;
}

void QuilloModel::transitionStarted() {
    // A firmware start ends a rearrangement that ran (its layout stays as it was).
    if (rearrangeEvent_ && ctx_)
        ctx_->cancel(*rearrangeEvent_);
    rearrangeEvent_.reset();
    rearrange_.reset();
    progress_ = 0;
    tfwRunning_ = firmwareModuleIsTransitionFw();
}

// ---- 0x0706, 0x0720 --------------------------------------------------------------------------------------

std::uint8_t QuilloModel::nvmProgress() const {
    if (!rearrange_)
        return progress_;
    const std::uint64_t elapsed = now() - rearrange_->startNs;
    const std::uint64_t total = std::max<std::uint64_t>(knobs_.transition.rearrangeNs, 1);
    return std::uint8_t(std::min<std::uint64_t>(99, elapsed * 100 / total));
}

std::uint16_t QuilloModel::nvmProgressCommand(Descriptor& d) {
    // The normal firmware has no NVM operation to report on.
    if (!tfwRunning_) {
        d[kParam0] = 0;
        return aq::kRcNotSupported;
    }
    d[kParam0] = nvmProgress();
    return aq::kRcOk;
}

std::uint16_t QuilloModel::oemPostUpdate() {
    switch (knobs_.transition.oemPostUpdate) {
    case OemPostUpdate::NotImplemented:
        return aq::kRcNotSupported;
    case OemPostUpdate::Error:
        return aq::kRcIoError;
    case OemPostUpdate::Done:
        break;
    }
    return aq::kRcOk;
}

// ---- The rearrangement
// -------------------------------------------------------------------------------------

std::uint16_t QuilloModel::rearrangeCommand(AqSet set, const Descriptor& d) {
    if (!tfwRunning_)
        return aq::kRcNotSupported;
    if (!holdsNvmForWriting(set))
        return aq::kRcNotPermitted;
    const std::uint8_t change = d[kParam0] & aq::kNvmRearrange;
    if (change == aq::kNvmRearrange || knobs_.flashBytes < nvm::kTransitionLayoutEnd)
        return aq::kRcInvalid;
    if (commitEvent_)
        return aq::kRcBusy;
    // A request while one runs (the host gave up waiting and asks again) starts the rearrangement anew.
    if (rearrangeEvent_)
        ctx_->cancel(*rearrangeEvent_);
    rearrangeEvent_.reset();
    Rearrange r;
    r.set = set;
    r.change = change;
    r.startNs = now();
    std::copy(d.begin() + kParam0, d.end(), r.params.begin());
    ++rearrangements_;
    const RearrangeFault fault = knobs_.transition.rearrangeFault;
    const bool hits = fault != RearrangeFault::None &&
                      CountedFaultHits(knobs_.transition.rearrangeFaultCount, rearrangeFaultsLeft_);
    r.fails = hits && fault == RearrangeFault::Fail;
    rearrange_ = r;
    if (hits && fault == RearrangeFault::Never)
        return aq::kRcOk; // it runs for good; 0x0706 stays below 100
    rearrangeEvent_ = ctx_->schedule(now() + knobs_.transition.rearrangeNs, [this] {
        rearrangeEvent_.reset();
        finishRearrange();
    });
    return aq::kRcOk;
}

void QuilloModel::finishRearrange() {
    const Rearrange r = *rearrange_;
    rearrange_.reset();
    if (r.fails) {
        progress_ = 0;
        postEvent(r.set, aq::kNvmUpdate, {}, aq::kRcIoError, aq::kFlagError, r.params);
        return;
    }
    const bool toFlat = r.change == aq::kNvmToFlat;
    KeepingChecksum(sr_, [&] {
        for (const MapWord& m :
             toFlat ? std::span<const MapWord>(kFlatMap) : std::span<const MapWord>(kStructuredMap))
            if (m.word < sr_.size())
                sr_[m.word] = m.value;
        if (!sr_.empty())
            sr_[nvm::kControlWord] = std::uint16_t(toFlat ? sr_[nvm::kControlWord] | nvm::kControlFlat
                                                          : sr_[nvm::kControlWord] & ~nvm::kControlFlat);
    });
    commitShadowRam();
    progress_ = 100;
    postEvent(r.set, aq::kNvmUpdate, {}, aq::kRcOk, 0, r.params);
}

// ---- Modules kept twice
// ------------------------------------------------------------------------------------

bool QuilloModel::keptTwice(std::uint8_t module) const {
    // Without a size word there is no second copy to tell apart: the module is written where it is.
    const std::uint16_t units = srWord(std::size_t(module) + 1);
    if (units == 0 || units == 0xFFFF)
        return false;
    return module == nvm::kNvmBankPointerWord ||
           (module == nvm::kFlatModulePointerWord && (srWord(nvm::kControlWord) & nvm::kControlFlat));
}

std::optional<std::uint32_t> QuilloModel::writeBase(std::uint8_t module) const {
    const std::optional<std::uint32_t> live = moduleBase(module);
    if (!live || !keptTwice(module))
        return live;
    // The copy that is not live: the first behind a live second, else the second.
    const std::uint32_t first = *live - liveCopyOffset(module);
    const std::uint32_t size = std::uint32_t(srWord(std::size_t(module) + 1)) * nvm::kSectorBytes;
    return liveCopyOffset(module) != 0 ? first : first + size;
}

void QuilloModel::switchCopies(std::uint8_t module, std::uint8_t flags) {
    KeepingChecksum(sr_, [&] { switchLiveCopy(module, flags); });
}

void QuilloModel::switchLiveCopy(std::uint8_t module, std::uint8_t flags) {
    if (module == nvm::kNvmBankPointerWord) {
        const std::uint32_t written = *writeBase(module);
        if (!knobs_.transition.bankSwitchRefused)
            sr_[nvm::kControlWord] ^= nvm::kControlNvmBankSecond;
        bankSwitched(written, flags);
        return;
    }
    // Module 7 of a flat NVM: word 0x05 names the live copy (the first while it equals word 0x44).
    const std::uint16_t pointer = srWord(module), units = srWord(std::size_t(module) + 1);
    const bool secondLive = liveCopyOffset(module) != 0;
    const std::uint16_t second = (pointer & 0x8000)
                                     ? std::uint16_t(pointer + units)
                                     : std::uint16_t(pointer + units * (nvm::kSectorBytes / 2));
    sr_[nvm::kFlatLiveCopyWord] = secondLive ? pointer : second;
}

void QuilloModel::bankSwitched(std::uint32_t bankAt, std::uint8_t flags) {
    lastBankPreservation_ = flags & aq::kNvmPreserveMask;
    if (!(srWord(nvm::kControlWord) & nvm::kControlFlat))
        return;
    const std::vector<ConfigElement> old = configElements();
    std::vector<ConfigElement> kept;
    if (lastBankPreservation_ == aq::kNvmPreserveFull)
        kept = old;
    else if (lastBankPreservation_ != 0)
        std::copy_if(old.begin(), old.end(), std::back_inserter(kept),
                     [](const ConfigElement& e) { return MacElement(e.id); });
    if (tfwRunning_) {
        // The preserved fields the host left in the PFA become the flat NVM's elements.
        const std::size_t pfa = srWord(nvm::kPfaPointerWord);
        const std::size_t length = srWord(pfa);
        for (std::size_t at = 1; at < length && pfa + at + 1 < sr_.size();) {
            const std::uint16_t type = sr_[pfa + at], n = sr_[pfa + at + 1];
            if (type == nvm::kPfaEnd || n == 0)
                break;
            if (type == nvm::kPfaImmediates && pfa + at + 2 < sr_.size()) {
                const std::size_t count = sr_[pfa + at + 2];
                for (std::size_t i = 0; i < count && 1 + 2 * (i + 1) <= n; ++i) {
                    const std::size_t pair = pfa + at + 3 + 2 * i;
                    if (pair + 1 >= sr_.size())
                        break;
                    const ConfigElement e{sr_[pair], sr_[pair + 1]};
                    if (!MacElement(e.id))
                        continue;
                    const auto it = std::find_if(kept.begin(), kept.end(),
                                                 [&e](const ConfigElement& k) { return k.id == e.id; });
                    if (it != kept.end())
                        it->value = e.value;
                    else
                        kept.push_back(e);
                }
                break;
            }
            at += 2 + std::size_t(n);
        }
        if (knobs_.transition.zizare == TransitionZizare::Image && kZizareHigh < sr_.size() &&
            std::uint64_t(bankAt) + 2 * kZizareHigh + 2 <= flash().size()) {
            const std::span<const std::uint8_t> bank = flash().subspan(bankAt);
            sr_[kZizareLow] = std::uint16_t(bank[2 * kZizareLow] | bank[2 * kZizareLow + 1] << 8);
            sr_[kZizareHigh] = std::uint16_t(bank[2 * kZizareHigh] | bank[2 * kZizareHigh + 1] << 8);
        }
    }
    if (kept != old)
        storeConfigElements(kept);
}

} // namespace hwasim::quillo
