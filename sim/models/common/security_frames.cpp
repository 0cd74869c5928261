// The security engines' frames: the Lanseal tag, the IPsec headers and their integrity check value.
#include "common/security_frames.h"

#include <algorithm>
#include <cstring>

#include "hwabase/crc32.h"

namespace hwasim::common {

namespace {

namespace sec {
// Tags, fills in and verifies integrity values for two frame formats, both resting on
// IntegrityValue. For Lanseal, LansealProtect inserts the tag and appends the ICV, LansealInspect
// recomputes that ICV over what precedes it, and LansealStrip removes both again. For IPsec,
// ParseIpsec records offsets in a layout, which IpsecProtect and IpsecCheck hand to DatagramIcv. A
// layout holds plain offsets, so it must be used with the frame it was parsed from, at an
// unchanged length.
constexpr std::uint16_t kLansealEtherType = 0x88E5;
constexpr std::uint8_t kTciSciPresent = 0x20;
constexpr std::uint8_t kTciConfidential = 0x0C; // E and C
// With fewer than 48 bytes after the addresses the tag carries their count, otherwise 0: 46 is
// written as 46, 60 as 0.
constexpr std::size_t kShortLengthLimit = 48;
constexpr std::uint16_t kImplicitPort = 1; // the port of a channel identifier the tag leaves out
constexpr std::size_t kAddressBytes = 12;  // destination and source
constexpr std::uint8_t kProtocolEsp = 50;
constexpr std::uint8_t kProtocolAh = 51;
constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::size_t kAhFixedBytes = 12; // next header, length, reserved, SPI, sequence
constexpr std::size_t kEspFixedBytes = 8; // SPI, sequence
constexpr std::size_t kSeedBytes = 12;    // a key word, the salt and the run's number
} // namespace sec

std::uint16_t Be16(const std::uint8_t* p) {
    return std::uint16_t(p[0] << 8 | p[1]);
}

} // namespace

SecurityIcv IntegrityValue(const std::uint32_t (&key)[4], std::uint32_t salt,
                           std::span<const std::uint8_t> covered) {
    SecurityIcv icv{};
    // One buffer serves the four runs: the covered bytes are copied once behind 12 seed bytes, and
    // each run rewrites just the seed.
    std::vector<std::uint8_t> run(sec::kSeedBytes + covered.size());
    std::copy(covered.begin(), covered.end(), run.begin() + sec::kSeedBytes);
    for (unsigned w = 0; w < 4; ++w) {
        const std::uint32_t seed[3] = {key[w], salt, w};
        // Shifting the seed words out low byte first gives the same ICV on a host of either byte
        // order.
        for (unsigned i = 0; i < sec::kSeedBytes; ++i)
            run[i] = std::uint8_t(seed[i / 4] >> (8 * (i % 4)));
        const std::uint32_t crc = hwabase::Crc32c(run.data(), run.size());
        // The CRC goes out most significant byte first, unlike the seed words; sender and receiver
        // share this code, so the order matters to anything that compares stored ICVs.
        for (unsigned i = 0; i < 4; ++i)
            icv[4 * w + i] = std::uint8_t(crc >> (24 - 8 * i));
    }
    return icv;
}

// Bytes 01 02 03 04 give 0x04030201.
std::uint32_t RegisterOrderWord(const std::uint8_t* p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// ---- Lanseal -------------------------------------------------------------------------------------------

LansealChannel LansealChannelOf(std::uint32_t low, std::uint32_t high) {
    LansealChannel c;
    for (int i = 0; i < 4; ++i)
        c.address[i] = std::uint8_t(low >> (8 * i));
    // The narrowing casts drop the port bits that sit above the address bytes in `high`.
    c.address[4] = std::uint8_t(high);
    c.address[5] = std::uint8_t(high >> 8);
    c.port = std::uint16_t(high >> 16);
    return c;
}

void LansealProtect(std::vector<std::uint8_t>& frame, const LansealChannel& c, bool confidential,
                    std::uint32_t pn, const std::uint32_t (&key)[4], bool spoilIcv) {
    if (frame.size() < sec::kAddressBytes)
        return;
    // Taken before the tag goes in, so it counts the original EtherType and payload but not the
    // tag.
    const std::size_t rest = frame.size() - sec::kAddressBytes;
    const std::uint8_t tag[kLansealTagBytes] = {
        std::uint8_t(sec::kLansealEtherType >> 8),
        std::uint8_t(sec::kLansealEtherType),
        std::uint8_t(sec::kTciSciPresent | (confidential ? sec::kTciConfidential : 0)),
        std::uint8_t(rest < sec::kShortLengthLimit ? rest : 0),
        std::uint8_t(pn >> 24),
        std::uint8_t(pn >> 16),
        std::uint8_t(pn >> 8),
        std::uint8_t(pn),
        c.address[0],
        c.address[1],
        c.address[2],
        c.address[3],
        c.address[4],
        c.address[5],
        std::uint8_t(c.port >> 8),
        std::uint8_t(c.port),
    };
    // The tag has to be in place before the ICV is computed, because the ICV covers addresses, tag
    // and payload together.
    frame.insert(frame.begin() + sec::kAddressBytes, std::begin(tag), std::end(tag));
    SecurityIcv icv = IntegrityValue(key, 0, frame);
    // An inverted byte always differs from the original, so a receiver with the same key is sure
    // to see a mismatch.
    if (spoilIcv)
        icv[0] = std::uint8_t(~icv[0]);
    frame.insert(frame.end(), icv.begin(), icv.end());
}

std::optional<LansealCheck> LansealInspect(std::span<const std::uint8_t> frame,
                                           const LansealChannel& accepted, const std::uint32_t (&key)[4]) {
    // The size test (12 + 16 + 16 = 44 bytes) comes first and keeps the tag reads below inside the
    // frame.
    if (frame.size() < sec::kAddressBytes + kLansealTagBytes + kSecurityIcvBytes ||
        Be16(frame.data() + sec::kAddressBytes) != sec::kLansealEtherType)
        return std::nullopt;
    const std::uint8_t* tag = frame.data() + sec::kAddressBytes;
    LansealChannel sent;
    if (tag[2] & sec::kTciSciPresent) {
        std::memcpy(sent.address, tag + 8, 6);
        sent.port = Be16(tag + 14);
    } else {
        // Without an identifier in the tag, the channel is the source address, at bytes 6 to 11.
        std::memcpy(sent.address, frame.data() + 6, 6);
        sent.port = sec::kImplicitPort;
    }
    LansealCheck check;
    check.icvAt = frame.size() - kSecurityIcvBytes;
    // A foreign channel is reported before any ICV is computed, so this code wins over the
    // integrity code; `icvAt` is already set.
    if (!(sent == accepted)) {
        check.code = kSecurityCodeOther;
        return check;
    }
    SecurityIcv held{};
    std::copy_n(frame.begin() + std::ptrdiff_t(check.icvAt), kSecurityIcvBytes, held.begin());
    // Salt 0 and the range up to the ICV must match what LansealProtect covered.
    if (held != IntegrityValue(key, 0, frame.first(check.icvAt)))
        check.code = kSecurityCodeIntegrity;
    return check;
}

void LansealStrip(std::vector<std::uint8_t>& frame) {
    // The EtherType is not looked at here: an untagged frame of 44 bytes or more would lose 32
    // bytes of its own content.
    if (frame.size() < sec::kAddressBytes + kLansealTagBytes + kSecurityIcvBytes)
        return;
    frame.erase(frame.end() - std::ptrdiff_t(kSecurityIcvBytes), frame.end());
    frame.erase(frame.begin() + sec::kAddressBytes,
                frame.begin() + sec::kAddressBytes + std::ptrdiff_t(kLansealTagBytes));
}

// ---- IPsec ---------------------------------------------------------------------------------------------

std::optional<IpsecLayout> ParseIpsec(std::span<const std::uint8_t> data) {
    if (data.size() < 14)
        return std::nullopt;
    std::size_t l3 = 14;
    std::uint16_t type = Be16(data.data() + 12);
    if (type == sec::kEtherVlan && data.size() >= 18) {
        type = Be16(data.data() + 16);
        l3 = 18;
    }
    IpsecLayout f;
    std::uint8_t protocol = 0;
    if (type == sec::kEtherIpv4 && data.size() >= l3 + 20) {
        f.v4 = true;
        protocol = data[l3 + 9];
        f.l4 = l3 + 4u * (data[l3] & 0xFu);
        // The end is the smaller of IP length and frame size, which leaves trailing padding out
        // and keeps later reads in bounds.
        f.end = std::min<std::size_t>(l3 + Be16(data.data() + l3 + 2), data.size());
        f.destination[3] = RegisterOrderWord(data.data() + l3 + 16);
    } else if (type == sec::kEtherIpv6 && data.size() >= l3 + 40) {
        protocol = data[l3 + 6];
        f.l4 = l3 + 40;
        f.end = std::min<std::size_t>(f.l4 + Be16(data.data() + l3 + 4), data.size());
        for (unsigned w = 0; w < 4; ++w)
            f.destination[w] = RegisterOrderWord(data.data() + l3 + 24 + 4 * w);
    } else {
        return std::nullopt;
    }
    f.esp = protocol == sec::kProtocolEsp;
    if (!f.esp && protocol != sec::kProtocolAh)
        return std::nullopt;
    // ESP starts with its SPI; AH has next header, length and reserved bytes, four in all, before
    // it.
    f.spiAt = f.esp ? f.l4 : f.l4 + 4;
    if (data.size() < f.spiAt + 4)
        return std::nullopt;
    f.spi = RegisterOrderWord(data.data() + f.spiAt);
    if (f.esp) {
        // ESP needs 8 + 16 = 24 bytes. With less, the layout is still returned but without an ICV,
        // which IpsecProtect skips and IpsecCheck reports as an integrity failure.
        if (f.end >= f.l4 + sec::kEspFixedBytes + kSecurityIcvBytes)
            f.icv = f.end - kSecurityIcvBytes;
    } else if (f.end >= f.l4 + 2) {
        // The AH length byte counts 32-bit words minus 2: a value of 5 gives (5 + 2) * 4 = 28
        // bytes, just the 12 fixed ones and a 16-byte ICV that starts at `l4` + 12.
        const std::size_t ah = (std::size_t(data[f.l4 + 1]) + 2) * 4;
        if (ah >= sec::kAhFixedBytes + kSecurityIcvBytes && f.l4 + ah <= f.end)
            f.icv = f.l4 + ah - kSecurityIcvBytes;
    }
    return f;
}

SecurityIcv DatagramIcv(std::span<const std::uint8_t> data, const IpsecLayout& f,
                        const std::uint32_t (&key)[4], std::uint32_t salt) {
    std::vector<std::uint8_t> covered(data.begin() + std::ptrdiff_t(f.l4),
                                      data.begin() + std::ptrdiff_t(f.end));
    // The ICV offset is relative to the frame, so it is rebased to the copy, which starts at `l4`.
    // `f.icv` is dereferenced untested; both callers check it first.
    std::fill_n(covered.begin() + std::ptrdiff_t(*f.icv - f.l4), kSecurityIcvBytes, 0);
    return IntegrityValue(key, salt, covered);
}

void IpsecProtect(std::vector<std::uint8_t>& frame, const IpsecLayout& f, const std::uint32_t (&key)[4],
                  std::uint32_t salt, bool spoilIcv) {
    if (!f.icv)
        return;
    // Since the field counts as zeros, its old content has no effect, and protecting a frame twice
    // gives the same ICV.
    SecurityIcv icv = DatagramIcv(frame, f, key, salt);
    if (spoilIcv)
        icv[0] = std::uint8_t(~icv[0]);
    // Overwrites the field in place; unlike LansealProtect, the frame keeps its length.
    std::copy(icv.begin(), icv.end(), frame.begin() + std::ptrdiff_t(*f.icv));
}

std::uint32_t IpsecCheck(std::span<const std::uint8_t> frame, const IpsecLayout& f, bool entryEsp,
                         const std::uint32_t (&key)[4], std::uint32_t salt) {
    // The protocol test precedes the ICV test, so an entry for the other protocol gets this code
    // even when the frame has no ICV.
    if (entryEsp != f.esp)
        return kSecurityCodeOther;
    if (!f.icv)
        return kSecurityCodeIntegrity;
    SecurityIcv held{};
    std::copy_n(frame.begin() + std::ptrdiff_t(*f.icv), kSecurityIcvBytes, held.begin());
    return held == DatagramIcv(frame, f, key, salt) ? kSecurityCodeGood : kSecurityCodeIntegrity;
}

} // namespace hwasim::common
