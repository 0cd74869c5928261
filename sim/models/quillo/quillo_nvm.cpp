// The NVM of the "quillo" model: the flash image with its two basic banks, the shadow RAM the firmware
// keeps of the valid one, the SRCTL path, and the firmware's NVM commands (quillo.h).
#include <algorithm>
#include <cstdio>

#include "common/nvm_image.h"
#include "quillo/quillo.h"

namespace hwasim::quillo {

namespace {

// The shadow-RAM words a new image carries besides the checksum.
constexpr std::uint16_t kControlValid = nvm::kBankValid; // valid, structured, first NVM-bank copy
constexpr std::uint16_t kOemBlock = 0x0100;              // word 0x17: the OEM version sits at +0x83, +0x84
constexpr std::uint16_t kNvmVersion = 0x0601;
constexpr std::uint16_t kTrackIdLow = 0x1234, kTrackIdHigh = 0x8000;
constexpr std::uint16_t kVpdArea = 0x0200, kAltAutoloadArea = 0x0400;
constexpr std::uint16_t kOemVersionHigh = 0x0001, kOemVersionLow = 0x0203;
// The NVM map version: the first with the LAN tables of the first generation.
constexpr std::uint16_t kMapVersion = 0x2011;
// The MAC section, past the VPD and alternate-autoload areas, with the PF-to-port table at its +0x54:
// PF n on port n mod 4.
constexpr std::uint16_t kMacSection = 0x0600, kPfPortTable = 0x54;
// Each PF takes two words, so the table fills words 0x654 to 0x673 of the image.
constexpr unsigned kPfPortEntries = 16, kPorts = 4;

// Words the firmware keeps for itself: the control word and the flash-area pointers and sizes.
constexpr std::size_t kFirstAreaWord = 0x40, kLastAreaWord = 0x51;

// The two starts are word addresses and each range is half-open. An erased pointer (0xFFFF)
// excludes nothing as long as the image ends before that word.
bool Excluded(std::size_t i, std::size_t a, std::size_t b) {
    return i == nvm::kChecksumWord || (i >= a && i < a + nvm::kExcludedAreaWords) ||
           (i >= b && i < b + nvm::kExcludedAreaWords);
}

} // namespace

// Adds up the words modulo 2^16. The checksum word itself is left out, so the result is the same
// whether it is already filled in or not: DefaultShadowRamBytes calls this to make the word,
// describeNvm to check a stored one. An image too short to hold the alternate-autoload pointer
// gives 0.
std::uint16_t QuilloModel::ChecksumOf(std::span<const std::uint16_t> sr) {
    if (sr.size() <= nvm::kAltAutoloadPointerWord)
        return 0;
    const std::size_t a = sr[nvm::kVpdPointerWord], b = sr[nvm::kAltAutoloadPointerWord];
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < sr.size(); ++i)
        if (!Excluded(i, a, b))
            sum = std::uint16_t(sum + sr[i]);
    return common::ChecksumWordFor(sum);
}

// The image goes to offset 0, where bank 0 starts, and is cut if the flash is smaller. Everything
// after it stays erased (0xFF).
std::vector<std::uint8_t> QuilloModel::DefaultFlash(std::uint32_t flashBytes, std::uint32_t srWords) {
    std::vector<std::uint8_t> flash(flashBytes, 0xFF);
    const std::vector<std::uint8_t> bytes = DefaultShadowRamBytes(srWords);
    std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), flash.size())), flash.begin());
    return flash;
}

// Starts from erased words and fills in the ones a driver needs to find. Words beyond a small
// image are dropped by the setter; an image needs 0x674 words to hold the whole PF-to-port table.
// The checksum has to be set last, because it covers the words set before it.
std::vector<std::uint8_t> QuilloModel::DefaultShadowRamBytes(std::uint32_t srWords) {
    std::vector<std::uint16_t> sr(srWords, common::kErasedNvmWord);
    auto set = [&sr](std::size_t word, std::uint16_t value) {
        if (word < sr.size())
            sr[word] = value;
    };
    set(nvm::kControlWord, kControlValid);
    set(nvm::kOemPointerWord, kOemBlock);
    set(kOemBlock + 0x83, kOemVersionHigh);
    set(kOemBlock + 0x84, kOemVersionLow);
    set(nvm::kNvmVersionWord, kNvmVersion);
    set(nvm::kTrackIdLowWord, kTrackIdLow);
    set(nvm::kTrackIdHighWord, kTrackIdHigh);
    set(nvm::kVpdPointerWord, kVpdArea);
    set(nvm::kAltAutoloadPointerWord, kAltAutoloadArea);
    set(nvm::kMapVersionWord, kMapVersion);
    set(nvm::kMacSectionPointerWord, kMacSection);
    set(kMacSection + nvm::kPfPortOffsetWord, kPfPortTable);
    set(kMacSection + nvm::kPfPortBaseWord, kMacSection);
    // The port goes into the first word of the pair and zero into the second: PF 6 has words 0x660
    // and 0x661, holding 2 and 0.
    for (unsigned pf = 0; pf < kPfPortEntries; ++pf) {
        set(kMacSection + kPfPortTable + 2 * pf, std::uint16_t(pf % kPorts));
        set(kMacSection + kPfPortTable + 2 * pf + 1, 0);
    }
    set(nvm::kChecksumWord, ChecksumOf(sr));
    return common::WordsToBytes(sr);
}

// The choice rests on the control word under its mask; the checksum plays no part in it. A
// negative result means that neither bank is marked valid.
int QuilloModel::validBank() const {
    const common::NvmBanks banks{flash(), nvm::kBankBytes, 0};
    return banks.marked(nvm::kControlWord, nvm::kBankValidMask, nvm::kBankValid);
}

// The order matters: flashStarted reads activeBank_ to decide whether the host may write the
// flash, so the bank is looked up first. Without a valid bank the shadow RAM stays all 0xFFFF, and
// moduleBase then finds no module.
void QuilloModel::loadShadowRam() {
    activeBank_ = validBank();
    sr_.assign(knobs_.srWords, common::kErasedNvmWord);
    flashStarted();
    if (activeBank_ >= 0) {
        const std::span<const std::uint8_t> bank =
            flash().subspan(std::size_t(activeBank_) * nvm::kBankBytes, nvm::kBankBytes);
        for (std::size_t i = 0; i < sr_.size(); ++i)
            sr_[i] = common::ImageWord(bank, i);
    }
    // What the firmware module holds decides which firmware runs.
    transitionStarted();
}

// Both host paths into the shadow RAM ask this: nvmUpdate refuses the whole command, SRCTL drops
// the write. The model's own changes, such as the control word in commitShadowRam, go to sr_
// directly and are not held back by it.
bool QuilloModel::readOnlyWord(std::size_t word) const {
    return word == nvm::kControlWord || (word >= kFirstAreaWord && word <= kLastAreaWord);
}

// Turns a module's pointer word into a byte offset in the flash, that of the live copy if the
// module is kept twice. Both "no module" values must be ruled out before bit 15 is looked at, or
// 0xFFFF would pass for a sector number.
std::optional<std::uint32_t> QuilloModel::moduleBase(std::uint8_t module) const {
    const std::uint16_t pointer = srWord(module);
    if (pointer == 0xFFFF || pointer == 0x7FFF)
        return std::nullopt;
    // With bit 15 set the pointer counts 4 KB sectors, otherwise 16-bit words: 0x8050 gives 0x50 *
    // 4096 = 0x50000, and 0x0200 gives 0x400.
    return ((pointer & 0x8000) ? std::uint32_t(pointer & 0x7FFF) * 4096 : std::uint32_t(pointer) * 2) +
           liveCopyOffset(module);
}

// ---- Flash cycles ------------------------------------------------------------------------------------

void QuilloModel::eraseFlash(std::uint32_t offset, std::uint32_t length) {
    // Changes the store but leaves writing the file back to the caller, which flushes once its
    // sequence is complete.
    common::EraseFlashSectors(*flashStore_, powerCut_, offset, length, nvm::kSectorBytes);
}

// Programming only clears bits, so the target must have been erased for the data to come out as
// given.
void QuilloModel::programFlash(std::uint32_t offset, std::span<const std::uint8_t> data) {
    common::ProgramFlashSectors(*flashStore_, powerCut_, offset, data, nvm::kSectorBytes);
}

// With no active bank (-1) the target is bank 0. The stamp goes in before the bank is written, so
// that flash and shadow RAM both carry it; a stamp word of 0 means no stamp.
void QuilloModel::commitShadowRam() {
    // Into the bank the firmware did not load from; the old bank stays valid until the new one is (bank 0
    // wins while both are).
    const unsigned target = activeBank_ == 0 ? 1 : 0;
    // A firmware that records something of its own in the shadow RAM does so in what it commits.
    if (knobs_.commitStampWord != 0 && knobs_.commitStampWord < sr_.size())
        sr_[knobs_.commitStampWord] = std::uint16_t(knobs_.commitStampValue);
    // The old bank is named only if there is one; on a blank flash there is nothing to retire.
    const std::uint16_t control = common::CommitFlashBank(
        *flashStore_, powerCut_, {nvm::kBankBytes, nvm::kSectorBytes, nvm::kBankValidMask, nvm::kBankValid},
        sr_, target, activeBank_ >= 0 ? std::optional<unsigned>(unsigned(activeBank_)) : std::nullopt);
    // Keeps the shadow RAM's control word in step with the bank that is now active.
    if (!sr_.empty())
        sr_[0] = control;
    activeBank_ = int(target);
    flashStore_->flush();
}

// ---- Commands ------------------------------------------------------------------------------------------

std::uint16_t QuilloModel::nvmRead(std::uint8_t module, std::uint32_t offset, std::span<std::uint8_t> out) {
    // Module 0 is addressed as a flat range of bytes, any other module relative to its live copy.
    // Reads need no ownership check here and change nothing.
    const std::span<const std::uint8_t> bytes = flash();
    if (module == 0) {
        // Module 0: below the shadow RAM's byte size the firmware answers from the shadow RAM, beyond it
        // from the flash at that byte offset.
        if (std::uint64_t(offset) + out.size() > bytes.size())
            return aq::kRcInvalid;
        const std::size_t srBytes = sr_.size() * 2;
        // Chosen byte by byte, so one read may cross from the shadow RAM into the flash. Words are
        // served low byte first: offset 5 is the high byte of word 2.
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::size_t at = offset + i;
            out[i] = at < srBytes ? std::uint8_t(sr_[at / 2] >> (8 * (at & 1))) : bytes[at];
        }
        return aq::kRcOk;
    }
    const std::optional<std::uint32_t> base = moduleBase(module);
    if (!base)
        return aq::kRcNoEntry;
    // Summed in 64 bits, since a large 32-bit offset could otherwise wrap round and pass. The
    // bound is the end of the flash, not of the module.
    if (std::uint64_t(*base) + offset + out.size() > bytes.size())
        return aq::kRcInvalid;
    std::copy_n(bytes.begin() + *base + offset, out.size(), out.begin());
    return aq::kRcOk;
}

// Checks permission first, then whether a commit or rearrangement is under way, and only then
// looks at the range. A whole-area erase changes no flash yet: eraseArea only opens the area, and
// nvmUpdate erases its sectors as it reaches them. Any other range is erased at once.
std::uint16_t QuilloModel::nvmErase(AqSet set, std::uint8_t module, std::uint32_t offset,
                                    std::uint32_t length) {
    if (!holdsNvmForWriting(set) || module == 0)
        return aq::kRcNotPermitted; // the basic banks are the firmware's own
    if (commitEvent_ || rearrange_)
        return aq::kRcBusy;
    // The whole area: opened for the module update that follows (quillo_modules.cpp).
    if (offset == 0 && length == nvm::kWholeArea)
        return eraseArea(module);
    // Uses writeBase where nvmRead uses moduleBase: for a module kept twice this is the copy to be
    // written, so reads go on being served from the live one.
    const std::optional<std::uint32_t> base = writeBase(module);
    if (!base)
        return aq::kRcNoEntry;
    if (std::uint64_t(*base) + offset + length > knobs_.flashBytes)
        return aq::kRcInvalid;
    eraseFlash(*base + offset, length);
    flashStore_->flush();
    return aq::kRcOk;
}

// Has three targets: the read-only update buffer, a module in the flash, or for module 0 the
// shadow RAM. With apply false the checks run and give their result code, but nothing is changed
// and *commit stays false. A true *commit tells the caller that the shadow RAM now has to be
// written to a bank.
std::uint16_t QuilloModel::nvmUpdate(AqSet set, std::uint8_t flags, std::uint8_t module, std::uint32_t offset,
                                     std::span<const std::uint8_t> data, bool* commit, bool apply) {
    *commit = false;
    if (!holdsNvmForWriting(set))
        return aq::kRcNotPermitted;
    if (commitEvent_ || rearrange_)
        return aq::kRcBusy;
    const bool last = flags & aq::kNvmLastCommand;
    // This target needs neither a pointer word nor an erase, and its last command asks for no
    // commit.
    if (module == nvm::kRoUpdatePointer) {
        // The read-only update module is kept apart from the flash.
        if (std::uint64_t(offset) + data.size() > roUpdate_.size())
            return aq::kRcInvalid;
        if (apply)
            std::copy(data.begin(), data.end(), roUpdate_.begin() + offset);
        return aq::kRcOk;
    }
    if (module != 0) {
        const std::optional<std::uint32_t> base = writeBase(module);
        if (!base)
            return aq::kRcNoEntry;
        if (std::uint64_t(*base) + offset + data.size() > knobs_.flashBytes)
            return aq::kRcInvalid;
        if (!apply)
            return aq::kRcOk;
        // What an erase opened is erased as the update reaches it; the file is written back when the
        // sequence ends (a power cut writes it back at once).
        eraseOpenArea(*base + offset, std::uint32_t(data.size()));
        // Must come after the erase. Two commands that share a sector, say bytes 0 to 0x7FF and
        // 0x800 to 0xFFF of it, both survive, because the sector is erased for the first of them
        // only.
        programFlash(*base + offset, data);
        if (last) {
            areaErase_.reset();
            flashStore_->flush();
            // A module kept twice: the copy just written becomes the live one, in the shadow RAM the
            // firmware commits next.
            if (keptTwice(module)) {
                // Changes the shadow RAM alone. Until the commit has reached the flash, a restart
                // loads the old bank and so finds the old copy live.
                switchCopies(module, flags);
                *commit = true;
            }
        }
        return aq::kRcOk;
    }
    // The shadow RAM is written in whole words, so odd offsets and lengths are refused.
    if (offset % 2 != 0 || data.size() % 2 != 0)
        return aq::kRcInvalid;
    const std::size_t first = offset / 2, count = data.size() / 2;
    if (first + count > sr_.size())
        return aq::kRcInvalid;
    // Every word is checked before one is changed, so a refused command leaves the shadow RAM as
    // it was. Offset 0x7E with 4 bytes covers words 0x3F and 0x40 and is refused because of 0x40.
    for (std::size_t i = first; i < first + count; ++i)
        if (readOnlyWord(i))
            return aq::kRcNotPermitted;
    if (!apply)
        return aq::kRcOk;
    // Bytes come low first: 0x34, 0x12 make 0x1234. The flash is not touched until the commit that
    // the last command asks for. A command without data but with the last-command flag changes no
    // word and still asks for it.
    for (std::size_t i = 0; i < count; ++i)
        sr_[first + i] = std::uint16_t(data[2 * i] | data[2 * i + 1] << 8);
    *commit = last;
    return aq::kRcOk;
}

// The test for None comes first so that the fault counter is consulted only when a fault is
// configured.
bool QuilloModel::nvmEventFaultHits() {
    return knobs_.nvmEventFault != NvmEventFault::None &&
           CountedFaultHits(knobs_.nvmEventFaultCount, nvmEventFaultsLeft_);
}

// Builds the event from the command, then lets a configured fault alter or swallow it.
void QuilloModel::postUpdateEvent(AqSet set, const std::array<std::uint8_t, aq::kDescriptorBytes>& command) {
    // The event echoes the command's bytes 16-31: flags, module pointer, length and offset.
    std::array<std::uint8_t, 16> params{};
    std::copy(command.begin() + 16, command.end(), params.begin());
    constexpr std::size_t kFlags = 0, kModule = 1, kLength = 2, kOffset = 4; // within bytes 16-31
    // A module's update is reported with the pointer byte of its area.
    params[kModule] = nvm::AreaOf(params[kModule]);
    // Compared after the mapping above, so it is the area's byte that counts here.
    if (knobs_.bankResetLevel && params[kModule] == nvm::kNvmBankPointerWord)
        params[kFlags] = std::uint8_t(*knobs_.bankResetLevel);
    const NvmEventFault fault = knobs_.nvmEventFault;
    // Error is ruled out before the counter is asked, so that this place does not use up one of
    // its hits.
    if (fault != NvmEventFault::Error && nvmEventFaultHits()) {
        // Adds to a little-endian 16-bit field with carry between its two bytes: 0x00FF plus 2
        // becomes 0x0101. A carry out of the upper byte is lost.
        auto add16 = [&params](std::size_t at, unsigned n) {
            const unsigned v = (params[at] | params[at + 1] << 8) + n;
            params[at] = std::uint8_t(v);
            params[at + 1] = std::uint8_t(v >> 8);
        };
        switch (fault) {
        case NvmEventFault::WrongOffset:
            add16(kOffset, 2);
            break;
        case NvmEventFault::WrongLength:
            add16(kLength, 2);
            break;
        // Counts up from the area's byte, not from the module the command named: an update of
        // module 0x05 is reported as 0x41.
        case NvmEventFault::WrongModule:
            ++params[kModule];
            break;
        // The event is dropped, but the hit has been counted.
        case NvmEventFault::Missing:
            return;
        default:
            break;
        }
    }
    postEvent(set, aq::kNvmUpdate, {}, aq::kRcOk, 0, params);
}

namespace {
// Reads the records of the configuration sector: a 4-byte id and a 2-byte value, both low byte
// first. The list ends at the first erased id, at the end of the sector or at the end of the
// flash, so records behind a gap are not seen.
std::vector<ConfigElement> ConfigElements(std::span<const std::uint8_t> flash) {
    std::vector<ConfigElement> list;
    for (std::size_t at = nvm::kConfigArea;
         at + nvm::kConfigRecordBytes <= nvm::kConfigArea + nvm::kSectorBytes &&
         at + nvm::kConfigRecordBytes <= flash.size();
         at += nvm::kConfigRecordBytes) {
        const std::uint32_t id = std::uint32_t(flash[at]) | std::uint32_t(flash[at + 1]) << 8 |
                                 std::uint32_t(flash[at + 2]) << 16 | std::uint32_t(flash[at + 3]) << 24;
        if (id == 0xFFFFFFFF)
            break;
        list.push_back({id, std::uint16_t(flash[at + 4] | flash[at + 5] << 8)});
    }
    return list;
}
} // namespace

std::uint16_t QuilloModel::nvmConfigRead(std::uint8_t flags, std::uint32_t id, std::span<std::uint8_t> out,
                                         std::uint16_t* count, std::size_t* returned) {
    // The list is read from the flash on each call, so it reflects the last write. *returned is
    // set only together with kRcOk; on an error the caller must not rely on it.
    const std::vector<ConfigElement> list = ConfigElements(flash());
    const bool extended = flags & aq::kNvmConfigExtended;
    // Without the extended flag only the low 16 bits of the id are reported and the upper two
    // bytes are zero.
    auto put = [&](const ConfigElement& e, std::size_t at) {
        out[at] = std::uint8_t(e.id);
        out[at + 1] = std::uint8_t(e.id >> 8);
        out[at + 2] = extended ? std::uint8_t(e.id >> 16) : 0;
        out[at + 3] = extended ? std::uint8_t(e.id >> 24) : 0;
        out[at + 4] = std::uint8_t(e.value);
        out[at + 5] = std::uint8_t(e.value >> 8);
    };
    *count = 0;
    if (flags & aq::kNvmConfigAll) {
        for (const ConfigElement& e : list) {
            const std::size_t at = std::size_t(*count) * aq::kNvmConfigElementBytes;
            // A buffer too small for the whole list is no error: the elements that fit are
            // returned, and *count says how many.
            if (at + aq::kNvmConfigElementBytes > out.size())
                break;
            put(e, at);
            ++*count;
        }
        *returned = std::size_t(*count) * aq::kNvmConfigElementBytes;
        return aq::kRcOk;
    }
    // The whole 32-bit id is compared, with or without the extended flag.
    const auto it =
        std::find_if(list.begin(), list.end(), [id](const ConfigElement& e) { return e.id == id; });
    if (it == list.end())
        return aq::kRcNoEntry;
    if (out.size() < aq::kNvmConfigElementBytes)
        return aq::kRcInvalid;
    put(*it, 0);
    *count = 1;
    *returned = aq::kNvmConfigElementBytes;
    return aq::kRcOk;
}

// Reads the whole list, merges the new elements into it and writes the sector anew. The checks on
// the merged list come before the store, so a refused command leaves the flash unchanged.
std::uint16_t QuilloModel::nvmConfigWrite(AqSet set, std::uint8_t flags, std::uint16_t count,
                                          std::span<const std::uint8_t> elements) {
    if (!holdsNvmForWriting(set))
        return aq::kRcNotPermitted;
    if (count == 0 || std::size_t(count) * aq::kNvmConfigElementBytes > elements.size())
        return aq::kRcInvalid;
    std::vector<ConfigElement> list = ConfigElements(flash());
    const bool extended = flags & aq::kNvmConfigExtended;
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint8_t* e = elements.data() + n * aq::kNvmConfigElementBytes;
        // Without the extended flag bytes 2 and 3 are ignored. Bytes 0x34, 0x12, 0x01, 0x00 give
        // id 0x1234, or 0x00011234 with the flag. The upper half is made unsigned before its shift
        // by 16, which keeps the top byte out of a sign bit.
        const std::uint32_t id =
            std::uint32_t(e[0] | e[1] << 8) | (extended ? std::uint32_t(e[2] | e[3] << 8) << 16 : 0);
        const std::uint16_t value = std::uint16_t(e[4] | e[5] << 8);
        // Elements added earlier in this command are found too, so of a repeated id the last value
        // stands.
        auto it = std::find_if(list.begin(), list.end(), [id](const ConfigElement& c) { return c.id == id; });
        if (it != list.end())
            it->value = value;
        else
            list.push_back({id, value});
    }
    // The list must fit its one sector. An id of 0xFFFFFFFF would read back as the end of the list
    // and hide the records after it.
    if (list.size() * nvm::kConfigRecordBytes > nvm::kSectorBytes ||
        std::any_of(list.begin(), list.end(), [](const ConfigElement& c) { return c.id == 0xFFFFFFFF; }))
        return aq::kRcInvalid;
    storeConfigElements(list);
    return aq::kRcOk;
}

std::vector<ConfigElement> QuilloModel::configElements() const {
    return ConfigElements(flash());
}

// Replaces the whole list; an element left out of it is gone. The caller must have made sure that
// it fits the sector. Each record is 8 bytes, padded with 0xFF, which has to agree with
// kConfigRecordBytes, the step ConfigElements reads by.
void QuilloModel::storeConfigElements(const std::vector<ConfigElement>& list) {
    std::vector<std::uint8_t> sector;
    for (const ConfigElement& c : list)
        sector.insert(sector.end(), {std::uint8_t(c.id), std::uint8_t(c.id >> 8), std::uint8_t(c.id >> 16),
                                     std::uint8_t(c.id >> 24), std::uint8_t(c.value),
                                     std::uint8_t(c.value >> 8), 0xFF, 0xFF});
    // A new value may need bits that the old one cleared, and only an erase sets them again. An
    // empty list leaves the sector erased, which reads back as no elements.
    eraseFlash(nvm::kConfigArea, nvm::kSectorBytes);
    programFlash(nvm::kConfigArea, sector);
    flashStore_->flush();
}

// ---- SRCTL --------------------------------------------------------------------------------------------

std::uint32_t QuilloModel::srControlRead(RegisterAccess& a) {
    if (knobs_.srctlBusy)
        return a.value & ~reg::kSrDone;
    // The done bit is worked out at each read: clear while an access is scheduled or the start bit
    // still stands, as it does when the access is stuck, and set otherwise.
    return srctlEvent_ || (a.value & reg::kSrStart) ? a.value & ~reg::kSrDone : a.value | reg::kSrDone;
}

// A write without the start bit just stores the register, and a start during a running access
// schedules no second one.
void QuilloModel::srControlWritten(RegisterAccess& a, std::uint32_t) {
    if (!(a.value & reg::kSrStart) || srctlEvent_ || !ctx_)
        return;
    if (knobs_.srctlStuck || knobs_.srctlBusy)
        return; // the start bit stays, the done bit never comes
    // The access runs for its time; the word is in SR_DATA when the done bit is back.
    srctlEvent_ = ctx_->schedule(now() + knobs_.srctlNs, [this] {
        srctlEvent_.reset();
        // Address, direction and data are taken from the registers when the access ends, not when
        // it was started.
        std::uint32_t& control = regs_.stored(reg::kSrControl);
        const std::size_t word = reg::kSrAddress.get(control);
        std::uint32_t& data = regs_.stored(reg::kSrData);
        if (control & reg::kSrWrite) {
            // A write to a word out of range or reserved for the firmware is dropped without a
            // sign: the access still completes. An accepted write reaches the shadow RAM only, not
            // the flash.
            if (word < sr_.size() && !readOnlyWord(word))
                sr_[word] = std::uint16_t(reg::kSrWriteData.get(data));
        } else {
            data = reg::kSrReadData.set(data, srWord(word));
        }
        // Clearing the start bit is what lets srControlRead show the access as done.
        control &= ~(reg::kSrStart | reg::kSrWrite);
    });
}

// ---- Description ----------------------------------------------------------------------------------------

std::string QuilloModel::describeNvm(std::string_view name, const PersistentStore& store) const {
    // Works from the store it is given, not from the running model's shadow RAM, so it shows what
    // a restart would find. A store of another name gets an empty text.
    if (name != "nvm")
        return {};
    const std::span<const std::uint8_t> image(store.data(), store.size());
    const common::NvmBanks banks{image, nvm::kBankBytes, 0};
    std::string text = "  flash of " + std::to_string(image.size()) + " bytes\n";
    for (unsigned bank = 0; bank < 2; ++bank) {
        const std::uint16_t control = banks.word(bank, nvm::kControlWord);
        const bool valid = (control & nvm::kBankValidMask) == nvm::kBankValid;
        text += "  basic bank " + std::to_string(bank) + ": control word " + common::Hex16(control) +
                (valid ? " (valid)" : " (not valid)");
        // The checksum is worked out only for a bank that is marked valid and lies within the
        // image.
        if (valid && banks.holds(bank)) {
            std::vector<std::uint16_t> sr(knobs_.srWords);
            for (std::size_t i = 0; i < sr.size(); ++i)
                sr[i] = banks.word(bank, i);
            const std::uint16_t want = ChecksumOf(sr);
            text += ", checksum word " + common::Hex16(sr[nvm::kChecksumWord]) +
                    (sr[nvm::kChecksumWord] == want ? " (good)" : " (bad: want " + common::Hex16(want) + ")");
        }
        text += "\n";
    }
    // Ends with a dump of the first 0x40 words, or fewer if the image is shorter.
    return text + common::DescribeWords(image, 0, std::min<std::size_t>(image.size() / 2, 0x40));
}

} // namespace hwasim::quillo
