// The 10-gigabit model's NVM from the third generation on: a shadow RAM in front of the NVM image.
// Word reads and writes (EERD, EEWR and the firmware's NVM commands) reach the shadow RAM; a flash
// update copies it into the image, which switches the valid bank; a power-on loads it again.
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kEec = 0x10010;
constexpr std::uint32_t kEecT106a = 0x15FF8;
constexpr std::uint32_t kSwsm = 0x10140;
constexpr std::uint32_t kSwsmT106a = 0x15F70;
constexpr std::uint32_t kFwsm = 0x10148;
constexpr std::uint32_t kFwsmT106a = 0x15F74;
constexpr std::uint32_t kSwFwSync = 0x10160;
constexpr std::uint32_t kSwFwSyncT106a = 0x15F78;
constexpr std::uint32_t kFlashUpdate = 1u << 23;
constexpr std::uint32_t kSecondBankValid = 1u << 25;
constexpr std::uint32_t kFlashUpdateDone = 1u << 26;
constexpr std::uint32_t kRegisterSemaphore = 1u << 31;
constexpr std::uint32_t kThermalEnabled = 1u << 0;
constexpr Field kRwStart = Bit(0);
constexpr Field kRwDone = Bit(1);
constexpr Field kRwAddress{2, 14};
constexpr Field kRwData{16, 16};

} // namespace

bool XgbeModel::hasShadowRam() const {
    const Chip c = settings_.chip;
    return c == Chip::T104 || c == Chip::T105 || c == Chip::T106X || c == Chip::T106A;
}

bool XgbeModel::usesFirmwareNvm() const {
    const Chip c = settings_.chip;
    return c == Chip::T105 || c == Chip::T106X || c == Chip::T106A;
}

bool XgbeModel::atChipPlace(std::uint32_t offset) const {
    const bool rowE = settings_.chip == Chip::T106A;
    switch (offset) {
    case kEec:
    case kSwsm:
    case kFwsm:
    case kSwFwSync:
        return !rowE;
    case kEecT106a:
    case kSwsmT106a:
    case kFwsmT106a:
    case kSwFwSyncT106a:
        return rowE;
    default:
        return true;
    }
}

void XgbeModel::loadShadow() {
    shadow_.clear();
    if (!hasShadowRam() || !nvm_.opened())
        return;
    shadow_.resize(nvm_.knobs().words);
    for (std::size_t i = 0; i < shadow_.size(); ++i)
        shadow_[i] = nvm_.word(i);
}

std::uint16_t XgbeModel::shadowWord(std::size_t index) const {
    if (!hasShadowRam())
        return nvm_.word(index);
    return index < shadow_.size() ? shadow_[index] : 0xFFFF;
}

void XgbeModel::setShadowWord(std::size_t index, std::uint16_t value) {
    if (index < shadow_.size())
        shadow_[index] = value;
}

void XgbeModel::flashUpdate() {
    if (settings_.flashUpdateStuck)
        return;
    for (std::size_t i = 0; i < shadow_.size(); ++i) {
        if (nvm_.word(i) != shadow_[i])
            nvm_.setWord(i, shadow_[i]);
    }
    if (!settings_.flashUpdateKeepsBank)
        secondBank_ = !secondBank_;
    ++flashUpdates_;
}

std::uint32_t XgbeModel::shadowEecBits() const {
    if (!hasShadowRam())
        return 0;
    return (secondBank_ ? kSecondBankValid : 0) | (settings_.flashUpdateStuck ? 0 : kFlashUpdateDone);
}

void XgbeModel::shadowEecWritten(std::uint32_t written) {
    if (written & kFlashUpdate)
        flashUpdate();
}

// A word write: the shadow RAM's from the t104 on, the NVM's before; done at once.
void XgbeModel::eewrWritten(RegisterAccess& a, std::uint32_t) {
    if (!kRwStart.get(a.value))
        return;
    const std::uint32_t word = kRwAddress.get(a.value);
    const std::uint16_t data = std::uint16_t(kRwData.get(a.value));
    if (hasShadowRam() && nvmWriteFails(word))
        return;
    if (hasShadowRam() && std::int64_t(word) != settings_.nvmStuckWord)
        setShadowWord(word, data);
    else if (word < nvm_.knobs().words)
        nvm_.setWord(word, data);
    a.value = kRwDone.set(a.value, 1);
}

bool XgbeModel::nvmWriteFails(std::size_t word) const {
    return hasShadowRam() && word >= std::size_t(settings_.nvmWriteFailWord);
}

// REGSMP (bit 31, t104 on): the read that finds it clear hands it to the reader.
std::uint32_t XgbeModel::swfwRead(RegisterAccess& a) {
    if (!atChipPlace(a.offset) || !hasShadowRam())
        return a.value;
    const std::uint32_t seen = a.value;
    a.value |= kRegisterSemaphore;
    return seen;
}

std::uint32_t XgbeModel::fwsmReset(unsigned) const {
    if (!hasShadowRam())
        return 0;
    constexpr std::uint32_t kFirmwareRecovery = 1u << 5;
    constexpr std::uint32_t kFirmwareValid = 1u << 15;
    return (settings_.thermalSensor ? kThermalEnabled : 0) | (settings_.firmwareValid ? kFirmwareValid : 0) |
           (settings_.firmwareRecovery ? kFirmwareRecovery : 0);
}

} // namespace hwasim::xgbe

namespace hwasim::xgbe {

// ---- the on-chip fabric's side band -----------------------------------------------------------------------

namespace {

constexpr std::uint32_t kOcfabBusy = 1u << 31;
constexpr Field kOcfabAddress{0, 28};
constexpr Field kOcfabError{18, 2};
constexpr Field kOcfabErrorCode{20, 8};

} // namespace

std::uint32_t XgbeModel::sideBandValue(std::uint32_t reg) const {
    const auto it = sideBand_.find(reg);
    return it != sideBand_.end() ? it->second : 0;
}

// The control word starts an access: a read puts the register into the data word; a data-word write that
// follows writes it. With `ocfab_error` the access ends with the error bits and code set.
void XgbeModel::ocfabControlWritten(RegisterAccess& a, std::uint32_t) {
    ocfabAddress_ = kOcfabAddress.get(a.value);
    a.value &= ~kOcfabBusy;
    if (settings_.ocfabBusyStuck)
        a.value |= kOcfabBusy;
    if (settings_.ocfabError != 0)
        a.value = kOcfabErrorCode.set(kOcfabError.set(a.value, 1), std::uint32_t(settings_.ocfabError));
    else
        regs_.poke(0x11148, sideBandValue(ocfabAddress_));
}

void XgbeModel::ocfabDataWritten(RegisterAccess& a, std::uint32_t) {
    if (settings_.ocfabError == 0 && !settings_.ocfabBusyStuck)
        sideBandWritten(ocfabAddress_, a.value);
}

} // namespace hwasim::xgbe
