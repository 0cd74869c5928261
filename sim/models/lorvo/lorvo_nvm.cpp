// The NVM of the 100-gigabit model: the flash (the function's `nvm` image, laid out by the image maker,
// sim/tools/lorvo_nvm_image.h), the shadow RAM the firmware serves as a copy of the valid bank, the NVM
// commands and the NVM-configuration store (0x0704 read, 0x0705 write).
//
// The firmware loads the shadow RAM at power-on from the bank marked valid (bank 0 while both are; none:
// a blank flash, whose shadow RAM reads erased and whose NVM commands are all refused with code 5). The
// commands:
//   0x0701 read     module 0: byte offsets below the shadow RAM's byte size answer from the shadow RAM,
//                   the rest from the flash at that offset (so a read of the valid bank past the shadow
//                   RAM, or of the other bank, shows the flash; one of bank 0 below that size shows the
//                   shadow RAM, whichever bank is valid). A module's pointer word (0x42, 0x44, 0x46, 0x61)
//                   as type id: its live copy, offsets from its start.
//   0x0703 update   module 0: the shadow RAM only (even offset and length; the control word, the module
//                   pointer and size words and the words past a bank are read only: code 1); a module:
//                   programmed into the copy that is not live. A completion event follows.
//   0x0702 erase    a module's copy that is not live, the length its size word; module 0 is refused.
//   0x0706          verify (the counted words' sum at 18, 0xBABA when good) or recalculate word 0x3F.
//   0x0707          write activate: the modules asked for switch copies (their control-word bit flips),
//                   then the shadow RAM goes into the other bank: erased, programmed, marked valid, and
//                   only then the old bank's mark is taken away; a completion event follows. Module 14
//                   activated without preservation replaces the shadow RAM by the image the new copy
//                   carries, when it carries one (the firmware's own words kept, the checksum made anew). A
//                   signed module below the minimum security revision (TLV 0x130) does not go live while
//                   enforced.
//   0x0708          save factory settings: the shadow RAM programmed into the factory-settings area.
//   0xFF11          the firmware log (what the firmware did to the flash, a line each).
// Reads need the NVM resource (1) held with read or write access, the others with write access (code 10
// without; 12 while another agent holds it). Offsets and lengths stay within one 4-KB sector. Every
// flash change is a counted erase or program cycle (`power_loss_after`): a cut leaves the old bank valid
// or the new one, never neither.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "common/nvm_image.h"
#include "lorvo/lorvo.h"
#include "lorvo_nvm_image.h"

namespace hwasim::lorvo {

namespace {

constexpr std::size_t kFirmwareLogBytes = 16 * 1024; // the oldest lines go first
constexpr std::uint8_t kManageabilityAddresses = 2;  // a new flash's MNG TLV (0x110)

// The fields of a read, erase or update (the flag byte at 19 matters to the events alone).
struct NvmRequest {
    std::uint32_t offset = 0;
    std::uint16_t module = 0;
    std::uint16_t length = 0;
};

NvmRequest Request(const Desc& desc) {
    return {std::uint32_t(DescGet16(desc, 16)) | std::uint32_t(desc[18]) << 16, DescGet16(desc, 20),
            DescGet16(desc, 22)};
}

bool CrossesSector(std::uint32_t offset, std::uint32_t length) {
    return length == 0 || length > kSectorBytes ||
           offset / kSectorBytes != (offset + length - 1) / kSectorBytes;
}

bool IsModule(std::uint16_t typeId) {
    return std::find(image::kModulePointerWords.begin(), image::kModulePointerWords.end(), typeId) !=
           image::kModulePointerWords.end();
}

} // namespace

// ---- the flash and the shadow RAM ------------------------------------------------------------------------

void LorvoModel::makeFlash() {
    if (!flashStore_->createdFromDefault() || knobs_.blankFlash)
        return;
    const std::uint16_t device = ctx_->config().raw16(0x02);
    image::Layout l;
    l.flashBytes = knobs_.flashBytes;
    l.srWords = std::size_t{512} << knobs_.srExponent;
    l.banks = knobs_.bothBanksValid ? image::Banks::Both
              : knobs_.bank1Valid   ? image::Banks::Bank1
                                    : image::Banks::Bank0;
    l.lan.clear();
    for (unsigned p = 0; p < knobs_.ports; ++p)
        l.lan.push_back(lanAddress(p));
    l.serialMac = image::Mac{0x00, 0xAA, 0x00, std::uint8_t(device >> 8), std::uint8_t(device), 0x00};
    for (std::uint8_t i = 0; i < kManageabilityAddresses; ++i)
        l.mng.push_back(
            {0x00, 0xAA, 0x00, std::uint8_t(device >> 8), std::uint8_t(device), std::uint8_t(0xA0 + i)});
    l.partNumber = knobs_.partNumber;
    l.pfaCorrupt = knobs_.pfaCorrupt;
    l.badChecksum = knobs_.checksumBad;
    l.module14.header->deviceId = device;
    l.module7.header->deviceId = device;
    l.module14.units = std::uint16_t(knobs_.module14Units);
    l.module7.units = std::uint16_t(knobs_.module7Units);
    l.module13.units = std::uint16_t(knobs_.module13Units);
    l.module14.header->securityRevision = knobs_.securityRevision;
    l.module7.header->securityRevision = knobs_.securityRevision;
    if (knobs_.minSecRevWords > 0) {
        image::MinSecRev m{.words = std::uint16_t(knobs_.minSecRevWords)};
        if (knobs_.minSecRev14 >= 0) {
            m.flags |= image::kMinSecRevModule14;
            m.module14 = std::uint32_t(knobs_.minSecRev14);
        }
        if (knobs_.minSecRev7 >= 0) {
            m.flags |= image::kMinSecRevModule7;
            m.module7 = std::uint32_t(knobs_.minSecRev7);
        }
        l.minSecRev = m;
    }
    const std::vector<std::uint8_t> bytes = image::MakeFlash(l);
    std::vector<std::uint8_t>& flash = flashStore_->bytes();
    std::copy_n(bytes.begin(), std::min(bytes.size(), flash.size()), flash.begin());
}

void LorvoModel::reloadShadowRam() {
    const std::size_t words = std::size_t{512} << knobs_.srExponent;
    loadedBank_ = image::LoadBank(flash());
    shadowRam_ = loadedBank_ < 0 ? std::vector<std::uint16_t>(words, common::kErasedNvmWord)
                                 : image::BankShadowRam(flash(), unsigned(loadedBank_), words);
}

bool LorvoModel::readOnlyWord(std::size_t word) const {
    // The firmware keeps the control word and the modules' pointers and sizes for itself; words past a
    // bank have nowhere to go.
    if (word == image::kControlWord || word >= image::kBankWords)
        return true;
    return std::any_of(image::kModulePointerWords.begin(), image::kModulePointerWords.end(),
                       [word](std::size_t p) { return word == p || word == p + 1; });
}

void LorvoModel::eraseFlash(std::uint32_t at, std::uint32_t bytes) {
    common::EraseFlashSectors(*flashStore_, powerCut_, at, bytes, kSectorBytes);
}

void LorvoModel::programFlash(std::uint32_t at, std::span<const std::uint8_t> data) {
    common::ProgramFlashSectors(*flashStore_, powerCut_, at, data, kSectorBytes);
}

void LorvoModel::commitShadowRam() {
    // Into the bank the shadow RAM was not loaded from; the old bank stays valid until the new one is.
    const unsigned target = loadedBank_ == 0 ? 1 : 0;
    const std::size_t stored = std::min(shadowRam_.size(), image::kBankWords);
    const std::uint16_t control = common::CommitFlashBank(
        *flashStore_, powerCut_,
        {image::kBankBytes, std::uint32_t(kSectorBytes), image::kBankValidMask, image::kBankValid},
        std::span<const std::uint16_t>(shadowRam_).first(stored), target,
        loadedBank_ >= 0 ? std::optional<unsigned>(unsigned(loadedBank_)) : std::nullopt);
    (void)flashStore_->flush();
    shadowRam_[image::kControlWord] = control;
    if (powerCut_.powered())
        loadedBank_ = int(target);
}

void LorvoModel::log(const std::string& line) {
    firmwareLog_ += line;
    if (firmwareLog_.size() > kFirmwareLogBytes)
        firmwareLog_.erase(0, firmwareLog_.size() - kFirmwareLogBytes);
}

// ---- commands ------------------------------------------------------------------------------------------

// Whether the host may run an NVM command that needs `access`: 0, or the code that refuses it.
std::uint16_t LorvoModel::nvmAccess(std::uint16_t access) const {
    if (loadedBank_ < 0)
        return kRetIoError;
    if (resourceHolder(kResourceNvm) == Holder::Agent)
        return kRetBusy;
    return hostHolds(kResourceNvm, access) ? kRetOk : kRetAccessDenied;
}

std::uint16_t LorvoModel::nvmRead(const Desc& desc, std::vector<std::uint8_t>& out) {
    if (const std::uint16_t rc = nvmAccess(kResourceRead))
        return rc;
    const NvmRequest r = Request(desc);
    if (r.length > DescGet16(desc, 4) || CrossesSector(r.offset, r.length))
        return kRetInvalidArgument;
    const std::span<const std::uint8_t> bytes = flash();
    out.resize(r.length);
    if (r.module == 0) {
        if (std::size_t(r.offset) + r.length > bytes.size() ||
            (knobs_.flashReadableBytes != 0 && std::size_t(r.offset) + r.length > knobs_.flashReadableBytes))
            return kRetInvalidArgument;
        const std::size_t srBytes = shadowRam_.size() * 2;
        for (std::size_t i = 0; i < r.length; ++i) {
            const std::size_t at = r.offset + i;
            out[i] = at < srBytes ? std::uint8_t(shadowRam_[at / 2] >> (8 * (at % 2))) : bytes[at];
        }
        return kRetOk;
    }
    const std::optional<image::Copy> copy =
        IsModule(r.module) ? image::LiveCopy(shadowRam_, r.module) : std::nullopt;
    if (!copy)
        return kRetNoElement;
    if (std::size_t(r.offset) + r.length > copy->bytes ||
        std::size_t(copy->at) + r.offset + r.length > bytes.size())
        return kRetInvalidArgument;
    std::copy_n(bytes.begin() + copy->at + r.offset, r.length, out.begin());
    return kRetOk;
}

std::uint16_t LorvoModel::nvmUpdate(const Desc& desc, const std::vector<std::uint8_t>& in) {
    if (const std::uint16_t rc = nvmAccess(kResourceWrite))
        return rc;
    const NvmRequest r = Request(desc);
    if (r.length > in.size() || CrossesSector(r.offset, r.length))
        return kRetInvalidArgument;
    if (r.module == 0) {
        if (r.offset % 2 != 0 || r.length % 2 != 0 ||
            std::size_t(r.offset) + r.length > shadowRam_.size() * 2)
            return kRetInvalidArgument;
        const std::size_t first = r.offset / 2, count = r.length / 2;
        for (std::size_t i = first; i < first + count; ++i)
            if (readOnlyWord(i))
                return kRetNotPermitted; // nothing written
        for (std::size_t i = 0; i < count; ++i)
            shadowRam_[first + i] = Le16(in, 2 * i);
        return kRetOk;
    }
    if (!IsModule(r.module))
        return kRetNoElement;
    const std::optional<image::Copy> copy = image::SpareCopy(shadowRam_, r.module);
    if (!copy)
        return kRetNoElement;
    if (std::size_t(r.offset) + r.length > copy->bytes ||
        std::size_t(copy->at) + r.offset + r.length > flash().size())
        return kRetInvalidArgument;
    programFlash(copy->at + r.offset, std::span<const std::uint8_t>(in).first(r.length));
    (void)flashStore_->flush();
    return kRetOk;
}

std::uint16_t LorvoModel::nvmErase(const Desc& desc) {
    if (const std::uint16_t rc = nvmAccess(kResourceWrite))
        return rc;
    const NvmRequest r = Request(desc);
    if (r.module == 0)
        return kRetNotPermitted; // the banks are the firmware's own
    if (!IsModule(r.module))
        return kRetNoElement;
    const std::optional<image::Copy> copy = image::SpareCopy(shadowRam_, r.module);
    if (!copy)
        return kRetNoElement;
    // The length is the module's size word: anything else is not this module.
    if (r.length != shadowRam_[r.module + 1u] || std::size_t(copy->at) + copy->bytes > flash().size())
        return kRetInvalidArgument;
    eraseFlash(copy->at, copy->bytes);
    (void)flashStore_->flush();
    log("erase module 0x" + common::Hex16(r.module).substr(2) + "\n");
    return kRetOk;
}

std::uint16_t LorvoModel::nvmChecksum(Desc& desc) {
    const std::uint8_t mode = desc[16];
    if (mode != kNvmChecksumVerify && mode != kNvmChecksumRecalculate)
        return kRetInvalidArgument;
    if (const std::uint16_t rc = nvmAccess(mode == kNvmChecksumVerify ? kResourceRead : kResourceWrite))
        return rc;
    if (mode == kNvmChecksumRecalculate)
        shadowRam_[image::kChecksumWord] = image::Checksum(shadowRam_);
    DescPut16(desc, 18, image::CountedSum(shadowRam_));
    return kRetOk;
}

std::uint16_t LorvoModel::writeActivate(const Desc& desc) {
    if (const std::uint16_t rc = nvmAccess(kResourceWrite))
        return rc;
    const std::uint8_t flags = desc[19];
    if ((flags & kNvmPreservation) != 0 && (flags & kNvmPreservation) != kNvmPreserveFull &&
        (flags & kNvmPreservation) != kNvmPreservation)
        return kRetInvalidArgument;
    constexpr std::pair<std::uint8_t, std::size_t> kActivations[] = {
        {kNvmActivateModule14, image::kModule14PointerWord},
        {kNvmActivateModule7, image::kModule7PointerWord},
        {kNvmActivateModule13, image::kModule13PointerWord},
    };
    // Every module asked for must be there before anything changes.
    for (const auto& [flag, pointer] : kActivations)
        if ((flags & flag) != 0 && !image::ModuleCopy(shadowRam_, pointer, false))
            return kRetNoElement;
    // A signed module below the shadow RAM's minimum security revision does not go live while the
    // firmware enforces the revision.
    if (const std::optional<image::MinSecRev> floor = image::ReadMinSecRev(shadowRam_);
        floor && !knobs_.secRevNotEnforced) {
        const std::pair<std::size_t, std::optional<std::uint32_t>> minimums[] = {
            {image::kModule14PointerWord,
             (floor->flags & image::kMinSecRevModule14) ? std::optional(floor->module14) : std::nullopt},
            {image::kModule7PointerWord,
             (floor->flags & image::kMinSecRevModule7) ? std::optional(floor->module7) : std::nullopt},
        };
        for (const auto& [pointer, minimum] : minimums) {
            if (!minimum || (flags & (pointer == image::kModule14PointerWord ? kNvmActivateModule14
                                                                             : kNvmActivateModule7)) == 0)
                continue;
            const std::optional<image::Copy> spare = image::SpareCopy(shadowRam_, pointer);
            const std::optional<std::uint32_t> revision =
                spare ? image::CopySecurityRevision(flash(), pointer, *spare) : std::nullopt;
            if (!revision || *revision < *minimum) {
                log("write activate refused: module 0x" + common::Hex16(std::uint16_t(pointer)).substr(2) +
                    " below its minimum security revision\n");
                return kRetNotPermitted;
            }
        }
    }
    // Without preservation a new module 14 brings its own settings: the shadow-RAM image it carries (one
    // that carries none leaves the settings as they are).
    std::optional<std::vector<std::uint16_t>> fresh;
    if ((flags & kNvmActivateModule14) != 0 && (flags & kNvmPreservation) == 0)
        fresh = module14ShadowRam();
    // The firmware keeps the checksum as it was (good or not) across its change of the control word.
    std::uint16_t& control = shadowRam_[image::kControlWord];
    const std::uint16_t before = control;
    for (const auto& [flag, pointer] : kActivations)
        if ((flags & flag) != 0)
            control ^= image::CopyBit(pointer);
    shadowRam_[image::kChecksumWord] = std::uint16_t(shadowRam_[image::kChecksumWord] - (control - before));
    if (fresh) {
        // The words the firmware keeps for itself (the control word, the modules' pointers and sizes)
        // stay the device's; the checksum is made for what the bank then holds.
        for (std::size_t w = 0; w < std::min(fresh->size(), image::kBankWords); ++w)
            if (readOnlyWord(w))
                (*fresh)[w] = shadowRam_[w];
        (*fresh)[image::kChecksumWord] = image::Checksum(*fresh);
        shadowRam_ = std::move(*fresh);
    }
    commitShadowRam();
    log("write activate 0x" + common::Hex16(flags).substr(4) + ": bank " + std::to_string(loadedBank_) +
        "\n");
    return kRetOk;
}

// The shadow-RAM image module 14's copy that is not live carries from byte 0x2C0 (as many words as the
// shadow RAM holds, up to a bank); nothing when the copy cannot hold one or what it holds is no bank.
std::optional<std::vector<std::uint16_t>> LorvoModel::module14ShadowRam() const {
    const std::optional<image::Copy> spare = image::SpareCopy(shadowRam_, image::kModule14PointerWord);
    const std::size_t words = std::min(shadowRam_.size(), image::kBankWords);
    if (!spare || spare->bytes < image::kModule14ShadowRamAt + words * 2 ||
        std::size_t(spare->at) + spare->bytes > flashStore_->size())
        return std::nullopt;
    std::vector<std::uint16_t> sr(shadowRam_.size(), common::kErasedNvmWord);
    const std::size_t at = spare->at + image::kModule14ShadowRamAt;
    for (std::size_t i = 0; i < words; ++i)
        sr[i] = std::uint16_t(flash_[at + 2 * i] | flash_[at + 2 * i + 1] << 8);
    if (!image::Marked(sr[image::kControlWord]))
        return std::nullopt;
    return sr;
}

std::uint16_t LorvoModel::saveFactorySettings() {
    if (const std::uint16_t rc = nvmAccess(kResourceWrite))
        return rc;
    const std::optional<image::Copy> area = image::ModuleCopy(shadowRam_, image::kFactoryPointerWord, false);
    if (!area || std::size_t(area->at) + area->bytes > flash().size())
        return kRetNoElement;
    const std::size_t words = std::min({shadowRam_.size(), image::kBankWords, std::size_t(area->bytes / 2)});
    const std::vector<std::uint8_t> bytes =
        common::WordsToBytes(std::span<const std::uint16_t>(shadowRam_).first(words));
    programFlash(area->at, bytes);
    (void)flashStore_->flush();
    log("factory settings saved\n");
    return kRetOk;
}

void LorvoModel::postNvmEvent(Transport t, const Desc& desc) {
    if (!knobs_.nvmEvents)
        return;
    FirmwareEvent e;
    e.opcode = DescGet16(desc, 2);
    e.retval = std::uint16_t(knobs_.nvmEventRetval);
    e.flags = e.retval != kRetOk ? kFlagError : 0;
    std::copy_n(desc.begin() + 16, e.params.size(), e.params.begin());
    // An update of module 14 says which reset the new module needs: bit 0 of the flag byte (byte 19).
    if (e.opcode == kOpUpdateNvm && DescGet16(desc, 20) == image::kModule14PointerWord)
        e.params[3] =
            std::uint8_t((e.params[3] & ~kNvmLastCommand) | (knobs_.updatePerst ? kNvmLastCommand : 0));
    postEvent(t, std::move(e));
}

std::uint16_t LorvoModel::nvmCommand(Transport t, Desc& desc, const std::vector<std::uint8_t>& in,
                                     std::vector<std::uint8_t>& out) {
    const std::uint16_t opcode = DescGet16(desc, 2);
    std::uint16_t rc = kRetOk;
    switch (opcode) {
    case kOpReadNvm:
        return nvmRead(desc, out);
    case kOpNvmChecksum:
        return nvmChecksum(desc);
    case kOpSaveFactorySettings:
        return saveFactorySettings();
    case kOpFirmwareLog:
        out.assign(firmwareLog_.begin(),
                   firmwareLog_.begin() +
                       std::ptrdiff_t(std::min<std::size_t>(firmwareLog_.size(), DescGet16(desc, 4))));
        return kRetOk;
    case kOpUpdateNvm:
        rc = nvmUpdate(desc, in);
        break;
    case kOpEraseNvm:
        rc = nvmErase(desc);
        break;
    case kOpWriteActivate:
        rc = writeActivate(desc);
        break;
    default:
        return kRetBadOpcode;
    }
    if (rc == kRetOk)
        postNvmEvent(t, desc);
    return rc;
}

std::uint16_t LorvoModel::nvmConfigCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                           std::vector<std::uint8_t>& out) {
    const std::uint16_t datalen = DescGet16(desc, 4);
    if (DescGet16(desc, 2) == kOpWriteNvmConfig) {
        // Elements {u16 field id, u16 bytes, the data padded to an even length}, as many as byte 18 says.
        std::map<std::uint16_t, std::vector<std::uint8_t>> fields;
        std::size_t at = 0;
        for (std::uint16_t n = DescGet16(desc, 18); n > 0; --n) {
            if (at + 4 > in.size())
                return kRetInvalidArgument;
            const std::uint16_t id = Le16(in, at);
            const std::size_t len = Le16(in, at + 2);
            if (id == 0 || at + 4 + len > in.size())
                return kRetInvalidArgument;
            fields[id].assign(in.begin() + std::ptrdiff_t(at + 4), in.begin() + std::ptrdiff_t(at + 4 + len));
            at += 4 + len + len % 2;
        }
        for (auto& [id, data] : fields)
            nvmConfig_[id] = std::move(data);
        return kRetOk;
    }
    // One field, or every field with flag bit 0; the count of elements at 18.
    const std::uint16_t id = DescGet16(desc, 20);
    const bool all = (desc[16] & kNvmConfigAll) != 0;
    std::uint16_t count = 0;
    for (const auto& [field, data] : nvmConfig_) {
        if (!all && field != id)
            continue;
        const std::size_t at = out.size();
        out.resize(at + 4);
        PutLe(out, at, field, 2);
        PutLe(out, at + 2, data.size(), 2);
        out.insert(out.end(), data.begin(), data.end());
        if (data.size() % 2)
            out.push_back(0);
        ++count;
    }
    if (count == 0 && !all)
        return kRetNoElement;
    if (out.size() > datalen)
        return kRetOutOfMemory;
    DescPut16(desc, 18, count);
    return kRetOk;
}

// ---- Description ----------------------------------------------------------------------------------------

// The flash as the image tool shows it: each bank's valid mark and checksum, the bank the firmware loads,
// its versions, LAN addresses and live module copies, and its first words (those the update tool reads
// among them), so that what a run logs can be checked against the image.
std::string LorvoModel::describeNvm(std::string_view name, const PersistentStore& store) const {
    if (name != "nvm")
        return {};
    const std::span<const std::uint8_t> flash(store.data(), store.size());
    std::string text = "  flash of " + std::to_string(flash.size()) + " bytes\n";
    if (flash.size() < 2 * image::kBankBytes)
        return text + common::DescribeFlashBytes(flash);
    const std::size_t words = std::min(std::size_t{512} << knobs_.srExponent, image::kBankWords);
    const int load = image::LoadBank(flash);
    for (unsigned bank = 0; bank < 2; ++bank) {
        const std::uint16_t control = image::BankWord(flash, bank, image::kControlWord);
        text += "  bank " + std::to_string(bank) + ": control word " + common::Hex16(control) +
                (image::Marked(control) ? " (valid)" : " (not valid)");
        if (image::Marked(control)) {
            const std::vector<std::uint16_t> sr = image::BankShadowRam(flash, bank, words);
            text += ", checksum word " + common::Hex16(sr[image::kChecksumWord]) +
                    (image::ChecksumGood(sr) ? " (good)"
                                             : " (bad: want " + common::Hex16(image::Checksum(sr)) + ")");
        }
        if (int(bank) == load)
            text += ", loaded";
        text += "\n";
    }
    if (load < 0)
        return text + "  no bank is valid: the firmware serves an erased shadow RAM\n";
    const std::vector<std::uint16_t> sr = image::BankShadowRam(flash, unsigned(load), words);
    text += "  shadow RAM of " + std::to_string(words) + " words from bank " + std::to_string(load) +
            ": NVM version " + common::Hex16(sr[image::kNvmVersionWord]) + ", map version " +
            common::Hex16(sr[image::kMapVersionWord]) + "\n";
    if (const std::optional<image::Tlv> lan = image::FindTlv(sr, image::kTlvLan)) {
        for (std::size_t at = lan->at; at + 3 <= lan->at + lan->words && at + 3 <= sr.size();
             at += image::kLanEntryWords) {
            const std::array<std::uint8_t, 6> mac{std::uint8_t(sr[at]),     std::uint8_t(sr[at] >> 8),
                                                  std::uint8_t(sr[at + 1]), std::uint8_t(sr[at + 1] >> 8),
                                                  std::uint8_t(sr[at + 2]), std::uint8_t(sr[at + 2] >> 8)};
            text += "  LAN MAC " + common::FormatMacBytes(mac) + "\n";
        }
    }
    const std::pair<const char*, std::size_t> modules[] = {{"module 14", image::kModule14PointerWord},
                                                           {"module 7", image::kModule7PointerWord},
                                                           {"module 13", image::kModule13PointerWord}};
    for (const auto& [label, pointer] : modules) {
        char line[96];
        if (const std::optional<image::Copy> copy = image::LiveCopy(sr, pointer))
            std::snprintf(line, sizeof line, "  %s: live copy at 0x%06X, %u bytes\n", label,
                          unsigned(copy->at), unsigned(copy->bytes));
        else
            std::snprintf(line, sizeof line, "  %s: none\n", label);
        text += line;
    }
    return text +
           common::DescribeWords(flash.subspan(std::size_t(load) * image::kBankBytes, image::kBankBytes), 0,
                                 std::min<std::size_t>(words, 0x70));
}

} // namespace hwasim::lorvo
