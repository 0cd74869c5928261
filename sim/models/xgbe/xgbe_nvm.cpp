// The 10-gigabit model's NVM from the third generation on: a shadow RAM in front of the NVM flash, the
// function's one store, whose first two banks (4 KB each on the t104, 16 KB from the t105 on) hold copies
// of the shadow RAM's words. Word reads and writes (EERD, EEWR and the firmware's NVM commands) reach the
// shadow RAM; a flash update copies it into the bank that is not valid and switches the valid bank; a
// power-on loads it again from the valid bank, which the banks' signatures say.
#include <algorithm>

#include "common/nvm_image.h"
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
// The NVM flash from the t104 on: the shadow RAM's banks, the part's erase sector and program page.
constexpr std::uint32_t kT104BankBytes = 0x1000;
constexpr std::uint32_t kGen4BankBytes = 0x4000;
constexpr std::size_t kFlashSectorBytes = 0x1000;
constexpr std::size_t kFlashPageBytes = 0x100;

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

std::uint32_t XgbeModel::bankBytes() const {
    return usesFirmwareNvm() ? kGen4BankBytes : kT104BankBytes;
}

std::span<const std::uint8_t> XgbeModel::bank(unsigned index) const {
    if (!hasShadowRam() || !nvm_.opened())
        return {};
    const common::NvmBanks banks{std::span<const std::uint8_t>(nvm_.store().data(), nvm_.store().size()),
                                 bankBytes()};
    return banks.bank(index);
}

bool XgbeModel::bankValid(unsigned index) const {
    const std::span<const std::uint8_t> bytes = bank(index);
    return !bytes.empty() && (common::ImageWord(bytes, 0) & kBankSignatureMask) == kBankSignatureValid;
}

unsigned XgbeModel::powerOnBank() const {
    return !bankValid(0) && bankValid(1) ? 1 : 0;
}

void XgbeModel::loadShadow() {
    shadow_.clear();
    if (!hasShadowRam() || !nvm_.opened())
        return;
    secondBank_ = powerOnBank() == 1;
    const std::span<const std::uint8_t> words = bank(secondBank_ ? 1 : 0);
    shadow_.resize(nvm_.knobs().words);
    for (std::size_t i = 0; i < shadow_.size(); ++i)
        shadow_[i] = common::ImageWord(words, i);
}

std::uint16_t XgbeModel::shadowWord(std::size_t index) const {
    if (!hasShadowRam())
        return nvm_.word(index);
    return index < shadow_.size() ? shadow_[index] : 0xFFFF;
}

std::uint16_t XgbeModel::nvmWord(std::size_t index) const {
    if (!hasShadowRam())
        return nvm_.word(index);
    return index < nvm_.knobs().words ? common::ImageWord(bank(powerOnBank()), index) : 0xFFFF;
}

std::vector<std::uint8_t> XgbeModel::shadowImage() const {
    std::vector<std::uint8_t> image(2 * shadow_.size(), 0xFF);
    for (std::size_t i = 0; i < shadow_.size(); ++i)
        common::SetImageWord(image, i, shadow_[i]);
    return image;
}

void XgbeModel::setShadowWord(std::size_t index, std::uint16_t value) {
    if (index < shadow_.size())
        shadow_[index] = value;
}

bool XgbeModel::programNvm(std::size_t at, std::span<const std::uint8_t> bytes) {
    if (!powerCut_.powered())
        return false;
    std::uint8_t* flash = nvm_.data();
    const std::size_t size = nvm_.store().size();
    bool changed = false;
    for (std::size_t i = 0; i < bytes.size() && at + i < size; ++i) {
        const std::uint8_t programmed = flash[at + i] & bytes[i];
        changed |= programmed != flash[at + i];
        flash[at + i] = programmed;
    }
    if (changed) {
        nvm_.store().markDirty();
        powerCut_.cycled();
    }
    return true;
}

bool XgbeModel::eraseNvm(std::size_t at, std::size_t bytes) {
    std::uint8_t* flash = nvm_.data();
    const std::size_t size = nvm_.store().size();
    for (std::size_t sector = at; sector < at + bytes && sector < size; sector += kFlashSectorBytes) {
        if (!powerCut_.powered())
            return false;
        std::uint8_t* first = flash + sector;
        std::uint8_t* last = flash + std::min(sector + kFlashSectorBytes, size);
        if (std::all_of(first, last, [](std::uint8_t b) { return b == 0xFF; }))
            continue;
        std::fill(first, last, std::uint8_t{0xFF});
        nvm_.store().markDirty();
        powerCut_.cycled();
    }
    return powerCut_.powered();
}

// The copy into flash: the other bank erased, the shadow RAM programmed into it page by page with word 0
// (the bank's signature) last, then the old bank retired (its signature bits cleared). Until the new
// bank's word 0 is in, the old bank is the valid one; after it both are until the old is retired, and a
// power-on then takes bank 0: either way one whole copy, old or new, is what the next power-on loads.
// A shadow RAM whose word 0 carries no valid signature is not copied: it would leave no valid bank.
void XgbeModel::flashUpdate() {
    if (settings_.flashUpdateStuck || shadow_.empty())
        return;
    if ((shadow_[0] & kBankSignatureMask) != kBankSignatureValid) {
        if (ctx_ != nullptr)
            ctx_->log(
                "flash update: shadow RAM word 0 (0x%04X) does not mark a valid bank; the NVM keeps bank %u",
                unsigned(shadow_[0]), secondBank_ ? 1u : 0u);
        ++flashUpdates_;
        return;
    }
    const unsigned from = secondBank_ ? 1 : 0;
    const unsigned to = settings_.flashUpdateKeepsBank ? from : 1 - from;
    const std::size_t start = std::size_t(to) * bankBytes();
    std::vector<std::uint8_t> image = shadowImage();
    image.resize(bankBytes(), 0xFF);
    ++flashUpdates_;
    if (!eraseNvm(start, image.size()))
        return;
    // Word 0 waits in the first page until every other word is in.
    const std::uint8_t first[2] = {image[0], image[1]};
    image[0] = image[1] = 0xFF;
    for (std::size_t page = 0; page < image.size(); page += kFlashPageBytes)
        if (!programNvm(start + page, std::span(image).subspan(page, kFlashPageBytes)))
            return;
    if (!programNvm(start, first))
        return;
    if (to != from) {
        const std::size_t old = std::size_t(from) * bankBytes();
        const std::uint8_t retired[1] = {std::uint8_t(~kBankSignatureMask)};
        if (!programNvm(old, retired))
            return;
    }
    secondBank_ = to == 1;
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
    // The register has no error bit: a refused write shows done with nothing written (only reading the
    // word back tells), one never answered never shows done, one that lands and is then refused is in
    // and never shows done.
    const common::Verdict verdict = refusals_.pass(common::Transaction::NvmWrite, word);
    if (verdict == common::Verdict::Refuse)
        a.value = kRwDone.set(a.value, 1);
    if (verdict == common::Verdict::Refuse || common::Unanswered(verdict))
        return;
    if (hasShadowRam() && std::int64_t(word) != settings_.nvmStuckWord)
        setShadowWord(word, data);
    else if (word < nvm_.knobs().words)
        nvm_.setWord(word, data);
    if (verdict == common::Verdict::Go)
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
    // A grant, refused as SWSM's SMBI is (xgbe.cpp).
    if ((seen & kRegisterSemaphore) == 0) {
        const common::Verdict verdict = refusals_.pass(common::Transaction::Grant, kRegisterSemaphore);
        if (verdict != common::Verdict::Go) {
            if (verdict != common::Verdict::Refuse)
                a.value |= kRegisterSemaphore;
            return seen | kRegisterSemaphore;
        }
    }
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
    return internalPhyRead(reg, it != sideBand_.end() ? it->second : 0);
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
