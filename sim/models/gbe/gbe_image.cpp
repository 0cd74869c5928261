// NVM images of the gigabit models: the family's checksum rule and the default images.
#include "gbe/gbe_image.h"

#include <cctype>
#include <cstdio>
#include <initializer_list>

namespace hwasim::gbe {

namespace {

// Returns 0 to 15, or -1 for any other character, so callers can test for a negative value.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7F can be.
    c = char(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// The length alone picks the form: 17 characters means separated, 12 means bare digits. `*out` is
// written only on success, so a refused text leaves the caller's address as it was.
bool ParseMac(std::string_view text, MacAddress* out) {
    MacAddress mac{};
    std::size_t pos = 0;
    const bool separated = text.size() == 17;
    if (!separated && text.size() != 12)
        return false;
    const char sep = separated ? text[2] : 0;
    // The first separator decides for the whole text: the loop compares the later ones with it, so
    // a mix of ':' and '-' is refused.
    if (separated && sep != ':' && sep != '-')
        return false;
    // No bounds check is needed on `pos`: six digit pairs take 12 characters, and five separators
    // bring that to 17, exactly the two lengths let through above.
    for (std::size_t i = 0; i < 6; ++i) {
        if (separated && i > 0) {
            if (text[pos] != sep)
                return false;
            ++pos;
        }
        const int hi = HexDigit(text[pos]);
        const int lo = HexDigit(text[pos + 1]);
        if (hi < 0 || lo < 0)
            return false;
        mac[i] = std::uint8_t(hi << 4 | lo);
        pos += 2;
    }
    *out = mac;
    return true;
}

std::string FormatMac(const MacAddress& mac) {
    return common::FormatMacBytes(mac);
}

// Reads 64 words from `words`, word 0x3F included, so an intact image gives kChecksumSum.
std::uint16_t ChecksumOf(const std::uint16_t* words) {
    return common::WordSum(std::span(words, kChecksumWord + 1), 0, kChecksumWord + 1);
}

void SetChecksum(std::vector<std::uint16_t>& words) {
    common::SetChecksumWord(words, kChecksumWord);
}

// `words` must already hold three entries. The address 00:AA:00:C9:3E:01 becomes 0xAA00, 0xC900,
// 0x013E.
void SetMacWords(std::vector<std::uint16_t>& words, const MacAddress& mac) {
    for (unsigned i = 0; i < kMacWords; ++i)
        words[i] = std::uint16_t(mac[2 * i] | mac[2 * i + 1] << 8);
}

MacAddress MacFromWords(std::uint16_t w0, std::uint16_t w1, std::uint16_t w2) {
    return common::MacOfWords(w0, w1, w2);
}

std::vector<std::uint8_t> WordsToBytes(const std::vector<std::uint16_t>& words) {
    return common::WordsToBytes(words);
}

// ---- Platform hub ---------------------------------------------------------------------------------

std::vector<std::uint16_t> CanonicalHubWords(const MacAddress& mac) {
    std::vector<std::uint16_t> w(kHubImageWords, 0xFFFF);
    SetMacWords(w, mac);
    w[kHubValidBitWord] = 0x0001;
    w[0x05] = 0x0044;
    w[0x08] = 0xC93E; // part number C93E01-003
    w[0x09] = 0x0103;
    w[kHubSignatureWord] = 0xBFFF; // bits 15:14 = 10b
    w[0x66] = 0xD104;
    // Has to follow every change to words 0x00-0x3E. Word 0x66 lies outside the sum.
    SetChecksum(w);
    return w;
}

// BuildHubImage relies on this check for its bounds: an accepted region splits into two even-sized
// banks, and no override offset passes the end of the 2048-word vector.
std::string CheckHubImageSpec(const HubImageSpec& spec) {
    if (spec.regionBytes < kHubRegionUnit || spec.regionBytes > kHubMaxRegionBytes ||
        spec.regionBytes % kHubRegionUnit != 0)
        return "the region size must be a multiple of 4096 from 4096 to 131072 bytes";
    for (const auto& [offset, value] : spec.words) {
        (void)value;
        // The limit is the full image even when the region's banks are smaller; an override beyond
        // a small bank is accepted and then left out by the copy.
        if (offset >= kHubImageWords)
            return "word offset beyond the 2048-word image";
    }
    return {};
}

std::vector<std::uint8_t> BuildHubImage(const HubImageSpec& spec) {
    if (!CheckHubImageSpec(spec).empty())
        return {};
    std::vector<std::uint16_t> w = CanonicalHubWords(spec.mac);
    if (!spec.validChecksumBit)
        w[kHubValidBitWord] &= 0xFFFE;
    // Overrides come after the valid-checksum bit, so one for word 0x03 replaces that choice. One
    // for word 0x3F has no effect, as the checksum is written later.
    for (const auto& [offset, value] : spec.words)
        w[offset] = value;
    // The checksum covers word 0x13: it is computed with the signature a valid bank carries.
    w[kHubSignatureWord] = std::uint16_t((w[kHubSignatureWord] & 0x3FFF) | 0x8000);
    SetChecksum(w);
    // Adding 1 makes the sum 0xBABB instead of 0xBABA.
    if (!spec.goodChecksum)
        w[kChecksumWord] = std::uint16_t(w[kChecksumWord] + 1);

    std::vector<std::uint8_t> region(spec.regionBytes, 0xFF);
    const std::size_t bankBytes = spec.regionBytes / 2;
    const std::size_t bankWords = bankBytes / 2;
    const BankState states[2] = {spec.bank0, spec.bank1};
    for (unsigned bank = 0; bank < 2; ++bank) {
        if (states[bank] == BankState::Erased)
            continue;
        // Each bank changes its own copy, so the signature of bank 0 doesn't carry over into bank
        // 1.
        std::vector<std::uint16_t> b = w;
        std::uint16_t& sig = b[kHubSignatureWord];
        // Only the signature changes here, not the checksum word. With the default 0xBFFF, Writing
        // gives 0xFFFF and Retired 0x00FF, so the words of such a bank no longer sum to 0xBABA.
        if (states[bank] == BankState::Writing)
            sig |= 0xC000;
        else if (states[bank] == BankState::Retired)
            sig &= 0x00FF;
        std::uint8_t* base = region.data() + bank * bankBytes;
        // Stops at the shorter of image and bank. A 4096-byte region has banks of 1024 words and
        // gets the first half of the image; in larger banks the words after 2048 stay 0xFF.
        for (std::size_t i = 0; i < kHubImageWords && i < bankWords; ++i)
            PutWordAt(base, i, b[i]);
    }
    return region;
}

std::uint16_t HubRegionView::word(unsigned bank, std::size_t index) const {
    const std::size_t at = bank * bankBytes() + 2 * index;
    // The index test keeps a read from running into the other bank; the byte test catches a bank
    // number above 1. A view of size 0 reads 0xFFFF everywhere, without touching `bytes`.
    if (index >= bankWords() || at + 1 >= size)
        return 0xFFFF;
    return WordAt(bytes + bank * bankBytes(), index);
}

// 0xBFFF >> 14 is 2. A bank too small to hold word 0x13 reads 0xFFFF there and so gives 3, the
// same as an erased one.
unsigned HubRegionView::signature(unsigned bank) const {
    return unsigned(word(bank, kHubSignatureWord) >> 14);
}

int HubRegionView::validBank() const {
    if (bankValid(0))
        return 0;
    if (bankValid(1))
        return 1;
    return -1;
}

// The sum wraps at 16 bits and includes the checksum word itself. An erased bank gives 64 times
// 0xFFFF, which is 0xFFC0 and so never passes as good.
std::uint16_t HubRegionView::checksum(unsigned bank) const {
    std::uint16_t sum = 0;
    for (unsigned i = 0; i <= kChecksumWord; ++i)
        sum = std::uint16_t(sum + word(bank, i));
    return sum;
}

namespace {

std::string Hex16(unsigned v) {
    return common::Hex16(std::uint16_t(v));
}

std::string Hex2(unsigned v) {
    char text[8];
    // The mask keeps the text at four characters, so it fits the buffer, but a word index above
    // 0xFF would lose its upper digits.
    std::snprintf(text, sizeof text, "0x%02X", v & 0xFF);
    return text;
}

const char* SignatureName(unsigned signature) {
    switch (signature) {
    case 2:
        return "10b (valid)";
    case 3:
        return "11b (erased or being written)";
    case 0:
        return "00b (retired)";
    default:
        return "01b (not valid)";
    }
}

std::string ChecksumText(std::uint16_t sum) {
    return Hex16(sum) + (sum == kChecksumSum ? " (good)"
                                             : " (bad: words 0x00-0x3F sum to " + Hex16(sum) + ", not " +
                                                   Hex16(kChecksumSum) + ")");
}

// The words the tools and the update look at, read through `word`.
template <class Word> std::string KeyWords(Word word, std::initializer_list<unsigned> more) {
    std::string out = "MAC " + FormatMac(MacFromWords(word(0), word(1), word(2))) + " (0x00-0x02)";
    for (unsigned w : more)
        out += ", " + Hex2(w) + " = " + Hex16(word(w));
    return out;
}

} // namespace

std::string DescribeHubRegion(const HubRegionView& region, const std::string& name) {
    std::string out = name + ": hub LAN region of " + std::to_string(region.size) + " bytes (" +
                      std::to_string(region.size / 1024) + " KiB): two banks of " +
                      std::to_string(region.bankBytes()) + " bytes (" + std::to_string(region.bankWords()) +
                      " words), bank 1 at byte " + Hex16(unsigned(region.bankBytes())) + "\n";
    for (unsigned bank = 0; bank < 2; ++bank)
        out += "bank " + std::to_string(bank) + ": signature " + SignatureName(region.signature(bank)) +
               ", checksum " + ChecksumText(region.checksum(bank)) + "\n";
    const int valid = region.validBank();
    out += valid < 0 ? std::string("valid bank: none\n") : "valid bank: " + std::to_string(valid) + "\n";
    // With no valid bank the key words still come from bank 0, so the output has the same lines in
    // either case.
    const unsigned shown = valid < 0 ? 0 : unsigned(valid);
    out += "bank " + std::to_string(shown) + " words: " +
           KeyWords([&](unsigned w) { return region.word(shown, w); },
                    {kHubValidBitWord, 0x05, kHubSignatureWord, kChecksumWord, 0x66}) +
           "\n";
    if (region.bankWords() < kHubImageWords)
        out += "note: banks of " + std::to_string(region.bankWords()) + " words are smaller than the " +
               std::to_string(kHubImageWords) +
               "-word image an update writes; an update of this region fails\n";
    return out;
}

// ---- Serial EEPROM -------------------------------------------------------------------------------

std::uint8_t Crc8(const std::uint8_t* bytes, std::size_t count) {
    // Each step shifts the top bit out and, if it was set, folds the polynomial in; the cast drops
    // the ninth bit. A single byte 0x01 gives 0x07, and no bytes give 0.
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = std::uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

namespace {

constexpr unsigned kSectionWord[4] = {0x000, 0x080, 0x0C0, 0x100};
constexpr unsigned kAlternatePointerWord = 0x37;
constexpr unsigned kAsfCrcWord = 0xF7;
constexpr unsigned kAsfFirstByte = 0x80;
// Bytes 0x80 to 0x1EE, which are words 0x40 to 0xF6 and the low byte of word 0xF7. The high byte
// of that word holds the CRC and is not covered by it.
constexpr unsigned kAsfBytes = 367;

MacAddress SectionMac(const MacAddress& mac, unsigned section) {
    MacAddress m = mac;
    // Only the last byte changes, without a carry: 0xFF plus 1 becomes 0x00.
    m[5] = std::uint8_t(m[5] + section);
    return m;
}

// Changes only the bits of the chosen layout, and needs `size` to be at least 64 words, or log2 -
// 6 would wrap below zero. BuildEepromWords checks that first.
void SetSizeWord(std::vector<std::uint16_t>& w, const EepromImageSpec& spec) {
    const unsigned log2 = Log2Of(spec.size);
    switch (spec.sizeWord) {
    case SizeWordLayout::None:
        return;
    case SizeWordLayout::Early:
        // The mask clears bits 12:9. Sizes of 64 and 128 words both give field 0; 1024 words give
        // 3, so an erased word with 16 address bits becomes 0xEFFF.
        w[0x12] = std::uint16_t((w[0x12] & 0xE1FF) | ((log2 > 7 ? log2 - 7 : 0) & 0x7) << 10 |
                                (spec.addressBits == 16 ? 0x200 : 0));
        return;
    case SizeWordLayout::G109:
    case SizeWordLayout::Flagged:
        // Keeps bits 9:0. For 1024 words the field is 10 - 6 = 4, so 0xFFFF becomes 0x53FF.
        w[0x12] = std::uint16_t(0x4000 | ((log2 - 6) & 0xF) << 10 | (w[0x12] & 0x03FF));
        if (spec.sizeWord == SizeWordLayout::Flagged)
            w[0x12] |= 0x0010;
        return;
    case SizeWordLayout::G111:
        w[0x0F] = std::uint16_t((w[0x0F] & 0xF0FF) | ((log2 - 6) & 0xF) << 8);
        return;
    }
}

// Takes the length from the module's first word as it stands now, so that word must be in place
// before the call.
std::uint8_t ModuleCrc(const std::vector<std::uint16_t>& w, unsigned at) {
    const unsigned length = w[at] & 0xFF;
    std::vector<std::uint8_t> bytes;
    for (unsigned i = 0; i < length; ++i) {
        bytes.push_back(std::uint8_t(w[at + i]));
        // Counting the CRC's own byte as 0 makes the result independent of what that byte holds at
        // the time.
        bytes.push_back(i == 0 ? 0 : std::uint8_t(w[at + i] >> 8));
    }
    return Crc8(bytes.data(), bytes.size());
}

} // namespace

// Fills the image in layers, where later ones overwrite earlier ones: addresses, size word,
// alternative addresses, modules, overrides, then the CRCs and the checksum over the final
// contents. An empty result means the description was refused.
std::vector<std::uint16_t> BuildEepromWords(const EepromImageSpec& spec) {
    // From here on, words 0x00-0x3F, among them the size words, the pointer at 0x37 and the
    // checksum, can be written without a further check.
    if (spec.size < 64)
        return {};
    if (spec.sizeWord != SizeWordLayout::None && (spec.size & (spec.size - 1)) != 0)
        return {};
    if (spec.sections != 1 && spec.sections != 2 && spec.sections != 4)
        return {};
    std::vector<std::uint16_t> w(spec.size, 0xFFFF);
    auto inside = [&](std::size_t first, std::size_t count) { return first + count <= spec.size; };
    for (unsigned s = 0; s < spec.sections; ++s) {
        if (!inside(kSectionWord[s], kMacWords))
            return {};
        const MacAddress m = SectionMac(spec.mac, s);
        for (unsigned i = 0; i < kMacWords; ++i)
            w[kSectionWord[s] + i] = std::uint16_t(m[2 * i] | m[2 * i + 1] << 8);
    }
    w[0x03] = 0x0001;
    SetSizeWord(w, spec);
    if (spec.alternateBlock != 0) {
        if (!inside(spec.alternateBlock, 3 * spec.sections))
            return {};
        w[kAlternatePointerWord] = spec.alternateBlock;
        for (unsigned s = 0; s < spec.sections; ++s) {
            MacAddress m = SectionMac(spec.mac, s);
            m[0] |= 0x02;
            for (unsigned i = 0; i < kMacWords; ++i)
                w[spec.alternateBlock + 3 * s + i] = std::uint16_t(m[2 * i] | m[2 * i + 1] << 8);
        }
    }
    for (const EepromModuleSpec& m : spec.modules) {
        if (m.words == 0 || !inside(m.pointerWord, 1) || !inside(m.at, m.words))
            return {};
        w[m.pointerWord] = m.at;
        // The length goes in with a zero high byte; the CRC is added there once the overrides are
        // in.
        w[m.at] = m.words;
        for (unsigned i = 1; i < m.words; ++i)
            w[m.at + i] = std::uint16_t(0x1111u * i + m.at);
    }
    for (const auto& [offset, value] : spec.words) {
        if (offset >= spec.size)
            return {};
        w[offset] = value;
    }
    // Runs after the overrides so that the CRC covers them, and before the ASF CRC, whose area may
    // contain a module.
    for (const EepromModuleSpec& m : spec.modules)
        w[m.at] = std::uint16_t((w[m.at] & 0x00FF) | ModuleCrc(w, m.at) << 8);
    if (spec.asfCrc) {
        // (0x80 + 367 + 1) / 2 is 248, so the image must reach through word 0xF7.
        if (!inside(0, (kAsfFirstByte + kAsfBytes + 1) / 2) || !inside(kAsfCrcWord, 1))
            return {};
        std::vector<std::uint8_t> bytes;
        // Even bytes are the low half of a word, odd bytes the high half.
        for (unsigned b = kAsfFirstByte; b < kAsfFirstByte + kAsfBytes; ++b)
            bytes.push_back(std::uint8_t(w[b / 2] >> (8 * (b % 2))));
        w[kAsfCrcWord] = std::uint16_t((w[kAsfCrcWord] & 0x00FF) | Crc8(bytes.data(), bytes.size()) << 8);
    }
    // Comes last because pointers, modules and their CRCs may lie in words 0x00-0x3E. It also
    // replaces any override of word 0x3F.
    SetChecksum(w);
    if (!spec.goodChecksum)
        w[kChecksumWord] = std::uint16_t(w[kChecksumWord] + 1);
    return w;
}

std::vector<std::uint8_t> BuildEepromImage(const EepromImageSpec& spec) {
    const std::vector<std::uint16_t> w = BuildEepromWords(spec);
    return w.empty() ? std::vector<std::uint8_t>{} : WordsToBytes(w);
}

std::array<std::uint16_t, kSizeWordPatchWords> SizeWordPatchBlock() {
    std::array<std::uint16_t, kSizeWordPatchWords> block{};
    // Stored low byte first, 0x50 then 0x54, so the image bytes read "PT".
    block[0] = 0x5450; // "PT"
    block[1] = kSizeWordPatchWords;
    std::uint16_t sum = std::uint16_t(block[0] + block[1]);
    // Fills words 2 to 66 and leaves the last for the balancing value. Word 2 is 0xA5C3 ^ 0x0202 =
    // 0xA7C1.
    for (unsigned i = 2; i + 1 < kSizeWordPatchWords; ++i) {
        block[i] = std::uint16_t(0xA5C3u ^ (i * 0x0101u));
        sum = std::uint16_t(sum + block[i]);
    }
    // The negated sum, modulo 65536, brings the total of all words to 0.
    block[kSizeWordPatchWords - 1] = std::uint16_t(0 - sum);
    return block;
}

std::string DescribeEepromImage(const std::uint8_t* bytes, std::size_t size, const std::string& name) {
    const std::size_t words = size / 2;
    std::uint16_t sum = 0;
    // A shorter image is summed over the words it has, and an odd last byte is ignored; key words
    // beyond the end show as 0xFFFF.
    for (unsigned i = 0; i <= kChecksumWord && i < words; ++i)
        sum = std::uint16_t(sum + WordAt(bytes, i));
    return name + ": EEPROM image of " + std::to_string(size) + " bytes (" + std::to_string(words) +
           " words)\n" + "checksum " + ChecksumText(sum) + "\n" + "words: " +
           KeyWords([&](unsigned w) { return w < words ? WordAt(bytes, w) : std::uint16_t(0xFFFF); },
                    {0x03, kChecksumWord}) +
           "\n";
}

} // namespace hwasim::gbe
