// The NVM as the 100-gigabit model's firmware serves it: the shadow RAM (module 0 of the NVM read 0x0701)
// with its preserved-field array, and the NVM-configuration store (0x0704 read, 0x0705 write).
//
// The shadow RAM is the firmware's copy, laid out at power-on: the two pointers of the areas the checksum
// leaves out, the PFA pointer (word 0x40) and the PFA with the ports' LAN addresses (TLV 0x10F) and the
// part-number block (TLV 0x16), and the checksum word (0x3F) that makes it verify.
#include <algorithm>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

namespace {

constexpr std::uint16_t kChecksumWord = 0x3F;
constexpr std::uint16_t kAreaPointer1 = 0x2F, kAreaPointer2 = 0x3E;
constexpr std::uint16_t kArea1 = 0x1000, kArea2 = 0x1200;
constexpr std::size_t kAreaWords = 512;
constexpr std::uint16_t kPfaPointerWord = 0x40;
constexpr std::uint16_t kPfa = 0x100;
constexpr std::uint16_t kTlvLanAddresses = 0x10F;
constexpr std::uint16_t kTlvPba = 0x16;
constexpr std::uint16_t kLanEntryWords = 4;
constexpr std::uint16_t kChecksumBase = 0xBABA;
constexpr std::uint16_t kCorruptLength = 0xFFFE; // skips the walk by exactly 0x10000 words

} // namespace

void LorvoModel::buildShadowRam() {
    const std::size_t words = std::size_t{512} << knobs_.srExponent;
    shadowRam_.assign(words, 0);
    auto put = [&](std::size_t at, std::uint16_t v) {
        if (at < words)
            shadowRam_[at] = v;
    };
    put(kAreaPointer1, kArea1);
    put(kAreaPointer2, kArea2);
    put(kPfaPointerWord, kPfa);

    std::vector<std::uint16_t> pfa{0}; // the length comes last
    pfa.push_back(kTlvLanAddresses);
    pfa.push_back(std::uint16_t(kLanEntryWords * knobs_.ports));
    for (unsigned p = 0; p < knobs_.ports; ++p) {
        const std::array<std::uint8_t, 6> mac = lanAddress(p);
        for (std::size_t k = 0; k < 3; ++k)
            pfa.push_back(std::uint16_t(mac[2 * k] | mac[2 * k + 1] << 8));
        pfa.push_back(0);
    }
    // The part number, two characters a word, the first in the high byte; its block's first word is the
    // block's size in words.
    const std::string& text = knobs_.partNumber;
    const std::uint16_t blockWords = std::uint16_t(1 + (text.size() + 1) / 2);
    pfa.push_back(kTlvPba);
    pfa.push_back(blockWords);
    pfa.push_back(blockWords);
    for (std::size_t i = 0; i < text.size(); i += 2)
        pfa.push_back(std::uint16_t(std::uint8_t(text[i]) << 8 |
                                    (i + 1 < text.size() ? std::uint8_t(text[i + 1]) : 0)));
    pfa[0] = std::uint16_t(pfa.size());
    if (knobs_.pfaCorrupt) {
        pfa[0] = 0xFFFF;
        pfa[2] = kCorruptLength;
    }
    for (std::size_t i = 0; i < pfa.size(); ++i)
        put(kPfa + i, pfa[i]);

    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < words; ++i) {
        const bool skipped = i == kChecksumWord || (i >= kArea1 && i < kArea1 + kAreaWords) ||
                             (i >= kArea2 && i < kArea2 + kAreaWords);
        if (!skipped)
            sum = std::uint16_t(sum + shadowRam_[i]);
    }
    put(kChecksumWord, std::uint16_t(kChecksumBase - sum));
}

std::uint16_t LorvoModel::nvmCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                     std::vector<std::uint8_t>& out) {
    const std::uint16_t datalen = DescGet16(desc, 4);
    switch (DescGet16(desc, 2)) {
    case kOpReadNvm: {
        // Module 0 (the shadow RAM): a byte offset of 24 bits and a length within one 4 KiB sector, while
        // no other agent holds the NVM.
        const std::uint32_t offset = DescGet16(desc, 16) | std::uint32_t(desc[18]) << 16;
        const std::uint16_t module = DescGet16(desc, 20);
        const std::uint16_t length = DescGet16(desc, 22);
        if (resourceHolder(kResourceNvm) == Holder::Agent)
            return kRetBusy;
        if (module != 0)
            return kRetNoElement;
        const std::size_t bytes = shadowRam_.size() * 2;
        if (length == 0 || length > datalen || offset + std::size_t{length} > bytes ||
            offset / kSectorBytes != (offset + length - 1) / kSectorBytes)
            return kRetInvalidArgument;
        out.resize(length);
        for (std::size_t i = 0; i < length; ++i) {
            const std::size_t at = offset + i;
            out[i] = std::uint8_t(shadowRam_[at / 2] >> (8 * (at % 2)));
        }
        return kRetOk;
    }
    case kOpWriteNvmConfig: {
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
    case kOpReadNvmConfig: {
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
    default:
        return kRetBadOpcode;
    }
}

} // namespace hwasim::lorvo
