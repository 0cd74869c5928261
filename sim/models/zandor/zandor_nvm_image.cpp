/*
 * Builds, repairs and describes flash images whose base module, the first 4096 bytes, points to
 * the other modules. Building checks the requested layout, fills in pointers, MAC records and
 * patterns, and computes the checksums last, since they cover those bytes. Repair and description
 * find modules through the pointers in the image itself and test each one against the image size
 * before touching its bytes. The description recomputes the base checksum by running the repair on
 * a copy, so both share one definition of a correct value.
 */
#include "zandor/zandor_nvm_image.h"

#include "common/nvm_image.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace hwasim::zandor {

namespace {

constexpr std::uint32_t kUnit = 4096;
// Serves both as the number of base bytes summed and as the offset of the checksum word right
// behind them, so the word stays out of its own sum.
constexpr std::size_t kBaseChecksumArea = 126;
constexpr std::size_t kMacChecksum = 4094;
constexpr std::size_t kModule24Checksum = 4;
constexpr std::size_t kBankByte = 11;
constexpr std::size_t kZizareId = 0x54;
constexpr unsigned kEndpointRecords = 9;
constexpr unsigned kExtraRecords = 4;

// Positions inside the base module, not values: one byte holds the size in units, and three bytes
// from offsetByte hold the flash offset.
struct Pointer {
    std::size_t sizeByte;
    std::size_t offsetByte;
};
constexpr Pointer kMacPointer{12, 13};
constexpr Pointer k24Pointer{16, 17};
constexpr Pointer kBankAPointer{20, 21};
constexpr Pointer kBankBPointer{24, 25};

void Put24(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value) {
    image[at] = static_cast<std::uint8_t>(value >> 16);
    image[at + 1] = static_cast<std::uint8_t>(value >> 8);
    image[at + 2] = static_cast<std::uint8_t>(value);
}

std::uint32_t Get24(const std::vector<std::uint8_t>& image, std::size_t at) {
    return (std::uint32_t{image[at]} << 16) | (std::uint32_t{image[at + 1]} << 8) | image[at + 2];
}

void Put16(std::vector<std::uint8_t>& image, std::size_t at, std::uint16_t value) {
    image[at] = static_cast<std::uint8_t>(value);
    image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The sum of a module's bytes without its checksum word, plus 0xBABA.
std::uint16_t SumWithout(const std::vector<std::uint8_t>& image, std::size_t start, std::size_t length,
                         std::size_t word) {
    // The module's two checksum bytes are summed and then subtracted again, so a stale value there
    // has no effect; the cast keeps the result modulo 65536. The word must lie inside the module.
    const std::span<const std::uint8_t> module(image.data() + start, length);
    return static_cast<std::uint16_t>(common::ByteChecksum(module) - module[word] - module[word + 1]);
}

struct Place {
    std::uint32_t offset;
    std::uint32_t bytes;
};

// Offset 0 belongs to the base module, so a zeroed pointer is rejected, as is an empty module. The
// sum is taken in 64 bits so that it cannot wrap.
bool Fits(const std::vector<std::uint8_t>& image, Place place) {
    return place.offset != 0 && place.bytes != 0 && std::uint64_t{place.offset} + place.bytes <= image.size();
}

// Turns a size byte into bytes: 16 units become 65536. The result is unchecked, so callers pass it
// to Fits before indexing with it.
Place Read(const std::vector<std::uint8_t>& image, Pointer pointer) {
    return {Get24(image, pointer.offsetByte), std::uint32_t{image[pointer.sizeByte]} * kUnit};
}

} // namespace

std::uint16_t NvmChecksum(const std::uint8_t* bytes, std::size_t count) {
    return common::ByteChecksum(std::span(bytes, count));
}

std::array<std::uint8_t, 8> NvmMacRecord(std::uint64_t mac) {
    std::array<std::uint8_t, 8> record{};
    for (unsigned i = 0; i < 6; i++) {
        const auto byte = static_cast<std::uint8_t>(mac >> (8 * (5 - i)));
        // The two halves of the address swap places, and record bytes 0 and 7 stay zero. For
        // 0x00AA007C0000 the record is 00 7C 00 00 00 AA 00 00.
        record[i < 3 ? 4 + i : i - 2] = byte;
    }
    return record;
}

// Every check comes before the first write, so an image that yields false is left unchanged. Only
// the bank chosen by the select bit has to fit; the other one is not looked at.
bool FixNvmChecksums(std::vector<std::uint8_t>& image) {
    if (image.size() < kUnit) {
        return false;
    }
    const Place mac = Read(image, kMacPointer);
    const Place m24 = Read(image, k24Pointer);
    const bool bankB = (image[kBankByte] & 1) != 0;
    const Place bank = Read(image, bankB ? kBankBPointer : kBankAPointer);
    if (!Fits(image, mac) || !Fits(image, m24) || !Fits(image, bank) || mac.bytes < kUnit) {
        return false;
    }
    Put16(image, mac.offset + kMacChecksum, SumWithout(image, mac.offset, mac.bytes, kMacChecksum));
    Put16(image, m24.offset + kModule24Checksum, SumWithout(image, m24.offset, m24.bytes, kModule24Checksum));
    const std::uint16_t base = common::ByteChecksum(std::span(image.data(), kBaseChecksumArea));
    // Both sums already contain the checksum constant, so it is taken out of the bank's sum and
    // enters the base checksum once.
    const std::uint16_t bankSum = static_cast<std::uint16_t>(
        common::ByteChecksum(std::span(image.data() + bank.offset, bank.bytes)) - common::kNvmChecksumSum);
    Put16(image, kBaseChecksumArea, static_cast<std::uint16_t>(base + bankSum));
    return true;
}

std::vector<std::uint8_t> MakeNvmImage(const NvmImageSpec& spec) {
    // The base module takes part as entry 0, so nothing can be placed over it. The numbers in the
    // exception texts are indexes into this list: 1 is the MAC module, 2 module 24, 3 bank A and 4
    // bank B.
    const NvmModulePlace places[] = {{0, 1}, spec.macModule, spec.module24, spec.bankA, spec.bankB};
    for (std::size_t i = 0; i < std::size(places); i++) {
        const NvmModulePlace& p = places[i];
        const std::uint64_t end = std::uint64_t{p.offset} + std::uint64_t{p.units} * kUnit;
        if (p.units == 0 || p.units == 0xFF || p.offset % kUnit != 0 || end > spec.bytes ||
            (i != 0 && p.offset == 0)) {
            throw std::invalid_argument("module " + std::to_string(i) + " does not fit the image");
        }
        for (std::size_t j = 0; j < i; j++) {
            const NvmModulePlace& q = places[j];
            // The ranges are half-open, so modules may touch: a bank of 16 units at 0x10000 ends
            // at 0x20000, where another may begin.
            if (p.offset < q.offset + std::uint64_t{q.units} * kUnit && q.offset < end) {
                throw std::invalid_argument("modules " + std::to_string(j) + " and " + std::to_string(i) +
                                            " overlap");
            }
        }
    }
    // Space that no module claims keeps 0xFF, as in erased flash. The check of entry 0 has already
    // ensured room for the base module cleared next.
    std::vector<std::uint8_t> image(spec.bytes, 0xFF);
    std::fill(image.begin(), image.begin() + kUnit, std::uint8_t{0});
    const NvmModulePlace& active = spec.bankBActive ? spec.bankB : spec.bankA;
    Put24(image, 1, active.offset);
    std::copy(spec.version.begin(), spec.version.end(), image.begin() + 4);
    // This bit must agree with the offset stored at bytes 1-3, because the checksum code picks the
    // active bank by the bit alone.
    image[kBankByte] = spec.bankBActive ? 1 : 0;
    const std::pair<Pointer, NvmModulePlace> pointers[] = {{kMacPointer, spec.macModule},
                                                           {k24Pointer, spec.module24},
                                                           {kBankAPointer, spec.bankA},
                                                           {kBankBPointer, spec.bankB}};
    for (const auto& [pointer, place] : pointers) {
        image[pointer.sizeByte] = place.units;
        Put24(image, pointer.offsetByte, place.offset);
    }
    for (unsigned i = 0; i < 4; i++) {
        image[kZizareId + i] = static_cast<std::uint8_t>(spec.zizareId >> (8 * i));
    }
    // Module 23: the endpoints' records, the four extra records, zeros elsewhere.
    const std::uint32_t mac = spec.macModule.offset;
    std::fill(image.begin() + mac, image.begin() + mac + spec.macModule.units * kUnit, std::uint8_t{0});
    for (unsigned k = 0; k < kEndpointRecords + kExtraRecords; k++) {
        // Endpoint records fill bytes 8 to 79 and the extra ones bytes 92 to 123. The address
        // keeps counting across the gap, so the first extra record holds the base address plus 9.
        const std::size_t at = mac + (k < kEndpointRecords ? 8 + 8 * k : 92 + 8 * (k - kEndpointRecords));
        const auto record = NvmMacRecord(spec.mac + k);
        std::copy(record.begin(), record.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Module 24 and the banks: counting patterns, so that a misplaced copy shows.
    const std::uint32_t m24 = spec.module24.offset;
    // The steps of 3, 1 and 5 give module 24, bank A and bank B different sequences. Module 24's
    // bytes 4 and 5 are later replaced by its checksum.
    for (std::uint32_t i = 0; i < spec.module24.units * kUnit; i++) {
        image[m24 + i] = static_cast<std::uint8_t>(0x24 + i * 3);
    }
    for (std::uint32_t i = 0; i < spec.bankA.units * kUnit; i++) {
        image[spec.bankA.offset + i] = static_cast<std::uint8_t>(spec.bankASeed + i);
    }
    for (std::uint32_t i = 0; i < spec.bankB.units * kUnit; i++) {
        image[spec.bankB.offset + i] = static_cast<std::uint8_t>(spec.bankBSeed + i * 5);
    }
    (void)FixNvmChecksums(image);
    return image;
}

std::string DescribeNvmImage(const std::uint8_t* bytes, std::size_t count) {
    const std::vector<std::uint8_t> image(bytes, bytes + count);
    if (image.size() < kUnit)
        return "  " + std::to_string(image.size()) + " bytes: shorter than the base module\n";
    // An erased flash is reported early, since its pointers and select bit would all read as ones.
    if (std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0xFF; }))
        return "  flash of " + std::to_string(image.size()) + " bytes, erased\n";
    const bool bankB = (image[kBankByte] & 1) != 0;
    std::string out =
        "  flash of " + std::to_string(image.size()) + " bytes, active bank " + (bankB ? "B" : "A") +
        ", zIzare id " + common::Hex16(std::uint16_t(image[kZizareId + 3] << 8 | image[kZizareId + 2])) +
        common::Hex16(std::uint16_t(image[kZizareId + 1] << 8 | image[kZizareId])).substr(2) + "\n";
    const struct {
        const char* name;
        Pointer pointer;
        // Zero can stand for none because neither real checksum word sits at offset 0. The banks
        // have no word of their own; the active one is covered by the base checksum.
        std::size_t checksum; // the module's own checksum word, or none
    } modules[] = {{"module 23 (MAC records)", kMacPointer, kMacChecksum},
                   {"module 24", k24Pointer, kModule24Checksum},
                   {"bank A (module 26)", kBankAPointer, 0},
                   {"bank B (module 25)", kBankBPointer, 0}};
    for (const auto& m : modules) {
        const Place place = Read(image, m.pointer);
        out += std::string("  ") + m.name + ": ";
        // A bad pointer costs only this module's details, and the loop goes on with the next one.
        if (!Fits(image, place)) {
            out += "pointer does not fit the flash\n";
            continue;
        }
        char at[48];
        std::snprintf(at, sizeof at, "0x%06X, %u KB", place.offset, place.bytes / 1024);
        out += at;
        if (m.checksum != 0 && m.checksum + 1 < place.bytes) {
            const std::uint16_t stored = static_cast<std::uint16_t>(
                image[place.offset + m.checksum] | image[place.offset + m.checksum + 1] << 8);
            const std::uint16_t want = SumWithout(image, place.offset, place.bytes, m.checksum);
            out += ", checksum " + common::Hex16(stored) +
                   (stored == want ? " (good)" : " (bad: want " + common::Hex16(want) + ")");
        }
        out += "\n";
    }
    const Place mac = Read(image, kMacPointer);
    if (Fits(image, mac)) {
        out += "  MAC records:";
        for (unsigned k = 0; k < kEndpointRecords; k++) {
            const std::size_t at = mac.offset + 8 + 8 * k;
            // Undoes the half swap of NvmMacRecord: record bytes 4-6 come first, then 1-3.
            const std::array<std::uint8_t, 6> address{image[at + 4], image[at + 5], image[at + 6],
                                                      image[at + 1], image[at + 2], image[at + 3]};
            // A new line starts before records 0, 3 and 6, giving three addresses a row.
            out += (k % 3 == 0 ? "\n   " : "") + std::string(" ") + common::FormatMacBytes(address);
        }
        out += "\n";
    }
    // The repair runs on a copy, so the stored word can be compared with the recomputed one. If
    // the MAC module, module 24 or the active bank does not fit, no base checksum line is printed.
    std::vector<std::uint8_t> fixed = image;
    const std::uint16_t stored =
        static_cast<std::uint16_t>(image[kBaseChecksumArea] | image[kBaseChecksumArea + 1] << 8);
    if (FixNvmChecksums(fixed)) {
        const std::uint16_t want =
            static_cast<std::uint16_t>(fixed[kBaseChecksumArea] | fixed[kBaseChecksumArea + 1] << 8);
        out += "  base checksum " + common::Hex16(stored) +
               (stored == want ? " (good)" : " (bad: want " + common::Hex16(want) + ")") + "\n";
    }
    return out;
}

} // namespace hwasim::zandor
