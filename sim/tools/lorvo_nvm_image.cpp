// The 100-gigabit controllers' flash images (lorvo_nvm_image.h).
#include "lorvo_nvm_image.h"

#include <algorithm>
#include <cstdio>

#include "common/nvm_image.h"

namespace hwasim::lorvo::image {

namespace {

constexpr std::uint16_t kPointerUnits = 0x8000; // a pointer in 4-KB units
constexpr std::uint16_t kPointerUnset = 0xFFFF;
// Both values are tested before the unit bit is looked at, since each would otherwise decode to an
// offset.
constexpr std::uint16_t kPointerUnsetToo = 0x7FFF;
constexpr std::uint32_t kUnitBytes = 4096;
constexpr std::uint16_t kCorruptPfaLength = 0xFFFF;
constexpr std::uint16_t kCorruptTlvLength = 0xFFFE; // skips a 16-bit walk by exactly 0x10000 words

// Lowest byte first, with no bounds check of its own: the caller makes sure that four bytes fit at
// the offset.
void PutLe32(std::span<std::uint8_t> bytes, std::uint32_t at, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i)
        bytes[at + i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::uint32_t at) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i)
        v |= std::uint32_t(bytes[at + i]) << (8 * i);
    return v;
}

// Appends one TLV with the type, the length in words and an entry for each address, padded with
// zeros. Two addresses of 4 words each give length 8 and 10 words in all. An empty list adds no
// TLV, and entryWords must be at least 3 for the length to match what is pushed.
void AddAddressTlv(std::vector<std::uint16_t>& pfa, std::uint16_t type, const std::vector<Mac>& macs,
                   std::uint16_t entryWords) {
    if (macs.empty())
        return;
    pfa.push_back(type);
    pfa.push_back(std::uint16_t(entryWords * macs.size()));
    for (const Mac& mac : macs) {
        for (std::uint16_t w : MacWords(mac))
            pfa.push_back(w);
        for (std::uint16_t k = 3; k < entryWords; ++k)
            pfa.push_back(0);
    }
}

// The module's copies into the flash: the live one with its header and fill, the other erased.
void PlaceModule(std::vector<std::uint8_t>& flash, const Module& m, bool optionRom) {
    const std::uint32_t bytes = std::uint32_t(m.units) * kUnitBytes;
    const std::uint32_t live = m.at + (m.secondCopy ? bytes : 0);
    // The sum is taken in 64 bits so that a high offset cannot wrap and pass the test. A module
    // without size or one that does not fit is left out whole.
    if (bytes == 0 || std::uint64_t(live) + bytes > flash.size())
        return;
    // The fill goes first, as it covers the whole copy and would wipe out the header.
    std::fill_n(flash.begin() + live, bytes, m.fill);
    if (!m.header)
        return;
    ModuleHeader h = *m.header;
    if (h.size == 0)
        h.size = bytes;
    // An option ROM has its header at a fixed distance from the end of the copy, other modules at
    // the start. The size test keeps the subtraction from wrapping on a copy shorter than that
    // distance.
    if (!optionRom || bytes >= kOptionRomHeaderFromEnd)
        PutModuleHeader(flash, live + (optionRom ? bytes - kOptionRomHeaderFromEnd : 0), h);
}

} // namespace

// The earlier byte of each pair goes in the low half: 02:11:22:33:44:55 becomes 0x1102, 0x3322,
// 0x5544.
std::array<std::uint16_t, 3> MacWords(const Mac& mac) {
    return {std::uint16_t(mac[0] | mac[1] << 8), std::uint16_t(mac[2] | mac[3] << 8),
            std::uint16_t(mac[4] | mac[5] << 8)};
}

// Prints the top digit and the low byte of each word and drops bits 11:8: 0x2015 and 0x3004 give
// "2.15 MAP3.04".
std::string VersionString(std::uint16_t version, std::uint16_t map) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1x.%02x MAP%.1x.%02x", unsigned(version >> 12),
                  unsigned(version & 0xFF), unsigned(map >> 12), unsigned(map & 0xFF));
    return text;
}

// The inverse of PointerOffset. Offset 0x20000 becomes 0x8020 in 4-KB units, and 0x1000 as a word
// pointer becomes 0x0800. A word pointer needs an offset below 0x10000, or bit 15 would be set and
// the value read back in the wrong unit.
std::uint16_t PointerFor(const Module& module) {
    return module.wordPointer ? std::uint16_t(module.at / 2)
                              : std::uint16_t(kPointerUnits | module.at / kUnitBytes);
}

std::optional<std::uint32_t> PointerOffset(std::uint16_t pointer) {
    if (pointer == kPointerUnset || pointer == kPointerUnsetToo)
        return std::nullopt;
    if (pointer & kPointerUnits)
        return std::uint32_t(pointer & ~kPointerUnits) * kUnitBytes;
    return std::uint32_t(pointer) * 2;
}

// Tells which control-word bit says that a module's second copy is live. 0 means that no bit
// chooses, and LiveCopy and SpareCopy then both take the first copy.
std::uint16_t CopyBit(std::size_t pointerWord) {
    switch (pointerWord) {
    case kModule14PointerWord:
        return kControlModule14Copy;
    case kModule7PointerWord:
        return kControlModule7Copy;
    case kModule13PointerWord:
        return kControlModule13Copy;
    default:
        return 0;
    }
}

// The word after the pointer is the size in 4-KB units, and the second copy follows the first
// directly. Pointer 0x8020 with size 3 gives copies at 0x20000 and 0x23000 of 0x3000 bytes each.
// An unset pointer or a zero size gives no copy.
std::optional<Copy> ModuleCopy(std::span<const std::uint16_t> sr, std::size_t pointerWord, bool second) {
    if (pointerWord + 1 >= sr.size())
        return std::nullopt;
    const std::optional<std::uint32_t> at = PointerOffset(sr[pointerWord]);
    const std::uint32_t bytes = std::uint32_t(sr[pointerWord + 1]) * kUnitBytes;
    if (!at || bytes == 0)
        return std::nullopt;
    return Copy{*at + (second ? bytes : 0), bytes};
}

std::optional<Copy> LiveCopy(std::span<const std::uint16_t> sr, std::size_t pointerWord) {
    const std::uint16_t bit = CopyBit(pointerWord);
    // The control word is read before ModuleCopy checks any bounds, so the test for an empty span
    // has to stand here.
    return ModuleCopy(sr, pointerWord, bit != 0 && !sr.empty() && (sr[kControlWord] & bit) != 0);
}

std::optional<Copy> SpareCopy(std::span<const std::uint16_t> sr, std::size_t pointerWord) {
    const std::uint16_t bit = CopyBit(pointerWord);
    return ModuleCopy(sr, pointerWord, bit != 0 && !sr.empty() && (sr[kControlWord] & bit) == 0);
}

void PutModuleHeader(std::span<std::uint8_t> bytes, std::uint32_t at, const ModuleHeader& header) {
    // The device ID is taken as the end of the header, so the other fields must lie before it. A
    // header that does not fit is not written at all.
    if (std::uint64_t(at) + kHeaderDeviceId + 2 > bytes.size())
        return;
    PutLe32(bytes, at + kHeaderSize, header.size);
    PutLe32(bytes, at + kHeaderSecurityRevision, header.securityRevision);
    PutLe32(bytes, at + kHeaderModuleId, header.moduleId);
    std::fill_n(bytes.begin() + at + kHeaderKey, kHeaderKeyBytes, header.keyByte);
    bytes[at + kHeaderDeviceId] = std::uint8_t(header.deviceId);
    bytes[at + kHeaderDeviceId + 1] = std::uint8_t(header.deviceId >> 8);
}

ModuleHeader GetModuleHeader(std::span<const std::uint8_t> bytes, std::uint32_t at) {
    ModuleHeader h;
    // A header that would run past the end comes back with its default values, not partly read.
    if (std::uint64_t(at) + kHeaderDeviceId + 2 > bytes.size())
        return h;
    h.size = Le32(bytes, at + kHeaderSize);
    h.securityRevision = Le32(bytes, at + kHeaderSecurityRevision);
    h.moduleId = Le32(bytes, at + kHeaderModuleId);
    // Just the first key byte is read, which stands for the whole key because PutModuleHeader
    // fills the key with one repeated value.
    h.keyByte = bytes[at + kHeaderKey];
    h.deviceId = std::uint16_t(bytes[at + kHeaderDeviceId] | bytes[at + kHeaderDeviceId + 1] << 8);
    return h;
}

// Leaves out the checksum word and the two areas named by their pointer words. The pointers are
// read from sr itself, so changing one also changes which words are summed.
bool Counted(std::span<const std::uint16_t> sr, std::size_t word) {
    if (word == kChecksumWord)
        return false;
    for (std::size_t pointer : {kVpdPointerWord, kAltAutoloadPointerWord}) {
        const std::size_t area = pointer < sr.size() ? sr[pointer] : common::kErasedNvmWord;
        if (word >= area && word < area + kChecksumAreaWords)
            return false;
    }
    return true;
}

std::uint16_t CountedSum(std::span<const std::uint16_t> sr) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < sr.size(); ++i)
        if (Counted(sr, i) || i == kChecksumWord)
            sum = std::uint16_t(sum + sr[i]);
    return sum;
}

std::uint16_t Checksum(std::span<const std::uint16_t> sr) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < sr.size(); ++i)
        if (Counted(sr, i))
            sum = std::uint16_t(sum + sr[i]);
    return common::ChecksumWordFor(sum);
}

bool ChecksumGood(std::span<const std::uint16_t> sr) {
    return sr.size() > kChecksumWord && CountedSum(sr) == common::kNvmChecksumSum;
}

std::vector<std::uint16_t> MakeShadowRam(const Layout& layout) {
    std::vector<std::uint16_t> sr(layout.srWords, 0);
    // Words past a bank cannot be stored: they read erased.
    for (std::size_t i = kBankWords; i < sr.size(); ++i)
        sr[i] = common::kErasedNvmWord;
    // Writes outside the shadow RAM or past a bank are dropped silently, so a small srWords cuts
    // the image short instead of failing.
    auto put = [&](std::size_t at, std::uint16_t v) {
        if (at < sr.size() && at < kBankWords)
            sr[at] = v;
    };
    // The control word as a bank holds it: marked valid (the checksum counts the mark).
    std::uint16_t control = kBankValid;
    if (layout.module14.secondCopy)
        control |= kControlModule14Copy;
    if (layout.module7.secondCopy)
        control |= kControlModule7Copy;
    if (layout.module13.secondCopy)
        control |= kControlModule13Copy;
    put(kControlWord, control);
    put(kNvmVersionWord, layout.nvmVersion);
    put(kMapVersionWord, layout.mapVersion);
    put(kImageVersionWord, layout.imageVersion);
    put(kZIzareLowWord, std::uint16_t(layout.zizareId));
    put(kZIzareHighWord, std::uint16_t(layout.zizareId >> 16));
    put(kVpdPointerWord, kVpdArea);
    put(kAltAutoloadPointerWord, kAltAutoloadArea);
    for (auto [word, m] :
         {std::pair{kModule14PointerWord, &layout.module14}, std::pair{kModule7PointerWord, &layout.module7},
          std::pair{kModule13PointerWord, &layout.module13},
          std::pair{kFactoryPointerWord, &layout.factory}}) {
        // The pointer names the first copy even when the second is live; the control bits set
        // above make the difference.
        put(word, PointerFor(*m));
        put(word + 1, m->units);
    }

    // The serial MAC address: word 0x07 names a block whose words 5 and 6 add up to the entry's offset.
    if (layout.serialMac) {
        put(kSerialMacPointerWord, kSerialMacBlock);
        put(kSerialMacBlock + 5, kSerialMacBlock);
        put(kSerialMacBlock + 6, kSerialMacEntryFromBlock);
        const std::array<std::uint16_t, 3> w = MacWords(*layout.serialMac);
        for (std::size_t k = 0; k < 3; ++k)
            put(kSerialMacBlock + kSerialMacEntryFromBlock + k, w[k]);
    } else {
        put(kSerialMacPointerWord, kPointerUnset);
    }

    // The PFA: its length first, then the TLVs.
    std::vector<std::uint16_t> pfa{0};
    AddAddressTlv(pfa, kTlvLan, layout.lan, kLanEntryWords);
    AddAddressTlv(pfa, kTlvSan, layout.san, kOtherEntryWords);
    AddAddressTlv(pfa, kTlvMng, layout.mng, kOtherEntryWords);
    AddAddressTlv(pfa, kTlvRdma, layout.rdma, kOtherEntryWords);
    AddAddressTlv(pfa, kTlvHlp, layout.hlp, kOtherEntryWords);
    // The part number: its block's first word is the block's size in words, then two characters a word,
    // the first in the high byte.
    const std::string& text = layout.partNumber;
    // An odd last character gets a zero low byte. "AB1" gives a block size of 1 + 2 = 3 and the
    // text words 0x4142 and 0x3100; an empty text leaves a block of just its size word.
    const std::uint16_t blockWords = std::uint16_t(1 + (text.size() + 1) / 2);
    pfa.push_back(kTlvPba);
    pfa.push_back(blockWords);
    pfa.push_back(blockWords);
    for (std::size_t i = 0; i < text.size(); i += 2)
        pfa.push_back(std::uint16_t(std::uint8_t(text[i]) << 8 |
                                    (i + 1 < text.size() ? std::uint8_t(text[i + 1]) : 0)));
    if (layout.minSecRev) {
        const MinSecRev& m = *layout.minSecRev;
        const std::uint16_t values[] = {m.flags,
                                        std::uint16_t(m.module14),
                                        std::uint16_t(m.module14 >> 16),
                                        std::uint16_t(m.module7),
                                        std::uint16_t(m.module7 >> 16)};
        pfa.push_back(kTlvMinSecRev);
        pfa.push_back(m.words);
        // The layout sets the TLV's length: fewer than five words cut the values off, more are
        // padded with zeros.
        for (std::uint16_t i = 0; i < m.words; ++i)
            pfa.push_back(i < std::size(values) ? values[i] : 0);
    }
    pfa[0] = std::uint16_t(pfa.size());
    if (layout.pfaCorrupt && pfa.size() > 2) {
        pfa[0] = kCorruptPfaLength;
        // Word 2 is the length of the first TLV, so a walk meets the bad value at its first step.
        pfa[2] = kCorruptTlvLength;
    }
    put(kPfaPointerWord, kPfa);
    for (std::size_t i = 0; i < pfa.size(); ++i)
        put(kPfa + i, pfa[i]);

    // The immediate fields: the pairs' length in words, then {id, value} pairs.
    put(kImmediatePointerWord, kImmediateArea);
    put(kImmediateArea, std::uint16_t(2 * layout.immediateFields.size()));
    for (std::size_t i = 0; i < layout.immediateFields.size(); ++i) {
        // Word 0 of the area is the length, so pair i sits at words 1 + 2i and 2 + 2i; two pairs
        // give length 4 and fill words 1 to 4.
        put(kImmediateArea + 1 + 2 * i, layout.immediateFields[i].first);
        put(kImmediateArea + 2 + 2 * i, layout.immediateFields[i].second);
    }

    // Overrides come after the built fields so that they win, and before the checksum so that it
    // covers them. A value set for the checksum word itself is overwritten.
    for (const auto& [word, value] : layout.set)
        put(word, value);
    put(kChecksumWord, std::uint16_t(Checksum(sr) + (layout.badChecksum ? 1 : 0)));
    return sr;
}

std::vector<std::uint8_t> MakeFlash(const Layout& layout) {
    std::vector<std::uint8_t> flash(layout.flashBytes, 0xFF);
    // With no bank the whole flash stays erased, modules included.
    if (layout.banks == Banks::None)
        return flash;
    const std::vector<std::uint16_t> sr = MakeShadowRam(layout);
    const std::vector<std::uint8_t> bank =
        common::WordsToBytes(std::span<const std::uint16_t>(sr).first(std::min(sr.size(), kBankWords)));
    for (unsigned b = 0; b < 2; ++b) {
        // For Bank1, b = 0 compares true with false and is skipped, while b = 1 compares false
        // with false and is written. A bank that is not written stays erased.
        const bool marked = layout.banks == Banks::Both || (b == 0) == (layout.banks == Banks::Bank0);
        if (marked && std::size_t(b + 1) * kBankBytes <= flash.size())
            std::copy(bank.begin(), bank.end(), flash.begin() + std::ptrdiff_t(b) * kBankBytes);
    }
    PlaceModule(flash, layout.module14, false);
    PlaceModule(flash, layout.module7, true);
    PlaceModule(flash, layout.module13, false);
    // Module 14 carries the shadow-RAM image (as an update's combined image would).
    const std::uint32_t m14 =
        layout.module14.at + (layout.module14.secondCopy ? layout.module14.units * kUnitBytes : 0);
    // The image must fit both inside the module's copy and inside the flash. It has to follow
    // PlaceModule, whose fill would overwrite it.
    if (std::uint64_t(layout.module14.units) * kUnitBytes >= kModule14ShadowRamAt + bank.size() &&
        std::uint64_t(m14) + kModule14ShadowRamAt + bank.size() <= flash.size())
        std::copy(bank.begin(), bank.end(), flash.begin() + m14 + kModule14ShadowRamAt);
    return flash;
}

bool Marked(std::uint16_t control) {
    return (control & kBankValidMask) == kBankValid;
}

std::uint16_t BankWord(std::span<const std::uint8_t> flash, unsigned bank, std::size_t index) {
    return common::ImageWord(flash, std::size_t(bank) * kBankWords + index);
}

Banks ValidBanks(std::span<const std::uint8_t> flash) {
    const bool b0 = flash.size() >= 2 && Marked(BankWord(flash, 0, kControlWord));
    // Bank 1 needs its first word inside the flash; a flash that ends earlier counts the bank as
    // not valid.
    const bool b1 = flash.size() >= kBankBytes + 2 && Marked(BankWord(flash, 1, kControlWord));
    return b0 && b1 ? Banks::Both : b0 ? Banks::Bank0 : b1 ? Banks::Bank1 : Banks::None;
}

// Bank 0 wins when both are marked; -1 means that there is none to load, so callers must test the
// sign before using the result as an index.
int LoadBank(std::span<const std::uint8_t> flash) {
    switch (ValidBanks(flash)) {
    case Banks::Bank0:
    case Banks::Both:
        return 0;
    case Banks::Bank1:
        return 1;
    case Banks::None:
        break;
    }
    return -1;
}

std::vector<std::uint16_t> BankShadowRam(std::span<const std::uint8_t> flash, unsigned bank,
                                         std::size_t words) {
    std::vector<std::uint16_t> sr(words, common::kErasedNvmWord);
    // A bank supplies at most kBankWords; words asked for beyond that keep the erased value, as in
    // MakeShadowRam.
    for (std::size_t i = 0; i < std::min(words, kBankWords); ++i)
        sr[i] = BankWord(flash, bank, i);
    return sr;
}

// Walks the PFA from the word after its length and gives the position and size of the first
// matching TLV's data. With PFA length 10, a TLV at 1 with 4 data words leads to the next at 7;
// there 1 data word just fits, as 7 + 2 + 1 = 10, and 2 would not. A match that overruns the PFA
// ends the search with nothing.
std::optional<Tlv> FindTlv(std::span<const std::uint16_t> sr, std::uint16_t type) {
    if (kPfaPointerWord >= sr.size())
        return std::nullopt;
    const std::size_t pfa = sr[kPfaPointerWord];
    if (pfa >= sr.size())
        return std::nullopt;
    const std::size_t length = sr[pfa];
    // A walk with a wide index: a TLV whose length would take it back to an earlier one ends it.
    for (std::size_t i = 1; i + 1 < length && pfa + i + 1 < sr.size();) {
        const std::uint16_t n = sr[pfa + i + 1];
        if (sr[pfa + i] == type)
            return i + 2 + n <= length ? std::optional<Tlv>(Tlv{pfa + i + 2, n}) : std::nullopt;
        // The step is at least 2, even for a TLV without data, so the walk always ends.
        i += std::size_t(n) + 2;
    }
    return std::nullopt;
}

std::optional<MinSecRev> ReadMinSecRev(std::span<const std::uint16_t> sr) {
    const std::optional<Tlv> tlv = FindTlv(sr, kTlvMinSecRev);
    if (!tlv)
        return std::nullopt;
    auto word = [&](std::size_t i) -> std::uint32_t {
        // FindTlv checks the TLV against the PFA's stated length but not against the end of sr,
        // hence the second test. Missing words read as 0, so a short TLV still gives a result.
        return i < tlv->words && tlv->at + i < sr.size() ? sr[tlv->at + i] : 0;
    };
    // The revisions are stored low word first: 0x0005 then 0x0001 is 0x00010005.
    return MinSecRev{tlv->words, std::uint16_t(word(0)), word(1) | word(2) << 16, word(3) | word(4) << 16};
}

std::optional<std::uint32_t> CopySecurityRevision(std::span<const std::uint8_t> flash, std::size_t pointerWord,
                                                  const Copy& copy) {
    if (pointerWord != kModule14PointerWord && pointerWord != kModule7PointerWord)
        return std::nullopt;
    // Without this test the offset from the copy's end would wrap for a copy too short to hold the
    // header.
    if (pointerWord == kModule7PointerWord && copy.bytes < kOptionRomHeaderFromEnd)
        return std::nullopt;
    const std::uint32_t base =
        copy.at + (pointerWord == kModule7PointerWord ? copy.bytes - kOptionRomHeaderFromEnd : 0);
    if (std::uint64_t(base) + kHeaderSecurityRevision + 4 > flash.size())
        return std::nullopt;
    return Le32(flash, base + kHeaderSecurityRevision);
}

FlashState ReadFlashState(std::span<const std::uint8_t> flash, std::size_t words) {
    FlashState s;
    s.bank = LoadBank(flash);
    // With no valid bank the shadow RAM is not filled, and bank stays -1 to say so.
    if (s.bank >= 0)
        s.shadowRam = BankShadowRam(flash, unsigned(s.bank), words);
    return s;
}

} // namespace hwasim::lorvo::image
