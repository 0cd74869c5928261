// The frames of the controllers' inline security engines, as the gigabit and 10-gigabit models share
// them: the Lanseal (802.1AE) security tag and the IPsec headers, and the integrity check value (ICV)
// both carry. The engines do not encrypt: each model keeps the keys software programs in its own
// registers, tags or fills in the ICV of the frames software asks it to protect and reports in its
// receive write-back what it found on a received frame.
//
// Integrity check value: 16 bytes, four CRC-32C runs over the covered bytes, each seeded with a word of
// the key, the salt and its own number (IntegrityValue: not a cipher, a keyed check that a different key,
// salt or byte changes).
//
// Lanseal: a protected frame carries a 16-byte security tag after the source address (EtherType 0x88E5,
// TCI 0x20 with 0x0C when it asks for confidentiality, AN 0, the short length, a packet number, the
// channel identifier: station address and port number) and, at its end, the ICV of the tagged frame
// under the key with salt 0. A receiver takes the channel from the tag (a tag without one names the
// source address and port 1), and the tag and the ICV out of a frame it accepts.
//
// IPsec: an IPv4 or IPv6 frame (behind one 802.1Q tag too) carrying ESP (protocol 50) or AH (51). The
// ICV is the last 16 bytes of an AH header (its length from its payload length byte) or of an ESP
// datagram (its end from the IP length); it covers the datagram from the AH or ESP header to its end
// with the ICV taken as zeros. The SPI and the destination address words are read as the engines'
// registers hold them: the frame's bytes in network order with the first byte in bits 7:0 (an IPv4
// address is the last word).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hwasim::common {

constexpr std::size_t kSecurityIcvBytes = 16;
constexpr std::size_t kLansealTagBytes = 16;
using SecurityIcv = std::array<std::uint8_t, kSecurityIcvBytes>;

// The receive results the engines report: the frame checked, its channel or association is another
// (Lanseal: a channel not accepted; IPsec: an entry for the other protocol), its ICV did not check.
constexpr std::uint32_t kSecurityCodeGood = 0;
constexpr std::uint32_t kSecurityCodeOther = 1;
constexpr std::uint32_t kSecurityCodeIntegrity = 2;

// The ICV of the covered bytes (an ICV inside them already zeroed).
SecurityIcv IntegrityValue(const std::uint32_t (&key)[4], std::uint32_t salt,
                           std::span<const std::uint8_t> covered);

// Four bytes as the engines' registers hold them: the first in bits 7:0.
std::uint32_t RegisterOrderWord(const std::uint8_t* p);

// ---- Lanseal -----------------------------------------------------------------------------------------

// A channel identifier: six address bytes and the port number.
struct LansealChannel {
    std::uint8_t address[6] = {};
    std::uint16_t port = 0;
    bool operator==(const LansealChannel&) const = default;
};
// The channel of a pair of station registers: bytes 0-3 in `low` (byte 0 in bits 7:0), bytes 4-5 in
// bits 15:0 of `high`, the port number in its bits 31:16.
LansealChannel LansealChannelOf(std::uint32_t low, std::uint32_t high);

// Tags a frame of the channel with packet number `pn` and appends the ICV the key gives (its first byte
// inverted with `spoilIcv`). Nothing for a frame shorter than its addresses.
void LansealProtect(std::vector<std::uint8_t>& frame, const LansealChannel& channel, bool confidential,
                    std::uint32_t pn, const std::uint32_t (&key)[4], bool spoilIcv);

// What a receiver makes of a frame: none when it carries no security tag (or has no room for the tag and
// an ICV); else the result (the other code for a channel other than `accepted`, the integrity code for
// an ICV the key does not give) and where the ICV starts.
struct LansealCheck {
    std::uint32_t code = kSecurityCodeGood;
    std::size_t icvAt = 0;
};
std::optional<LansealCheck> LansealInspect(std::span<const std::uint8_t> frame,
                                           const LansealChannel& accepted, const std::uint32_t (&key)[4]);
// Takes the security tag and the ICV out of a frame LansealInspect found tagged.
void LansealStrip(std::vector<std::uint8_t>& frame);

// ---- IPsec -------------------------------------------------------------------------------------------

// Where the IPsec parts of a frame lie: the layer-3 header, the AH or ESP header, the datagram's end
// and the ICV.
struct IpsecLayout {
    bool v4 = false;
    bool esp = false;
    std::size_t l4 = 0;
    std::size_t end = 0;
    std::size_t spiAt = 0;
    std::optional<std::size_t> icv; // none when the header or datagram has no room for one
    std::uint32_t destination[4] = {};
    std::uint32_t spi = 0; // register order
};
std::optional<IpsecLayout> ParseIpsec(std::span<const std::uint8_t> frame);

// The ICV a key and salt give the frame's datagram (its own ICV taken as zeros); the layout has one.
SecurityIcv DatagramIcv(std::span<const std::uint8_t> frame, const IpsecLayout& f,
                        const std::uint32_t (&key)[4], std::uint32_t salt);

// Fills in the ICV of a frame whose layout has one (its first byte inverted with `spoilIcv`).
void IpsecProtect(std::vector<std::uint8_t>& frame, const IpsecLayout& f, const std::uint32_t (&key)[4],
                  std::uint32_t salt, bool spoilIcv);

// The receive result of a frame an entry matched: the other code when the entry is for the other
// protocol, the integrity code when the frame has no ICV or not the one the entry's key and salt give.
std::uint32_t IpsecCheck(std::span<const std::uint8_t> frame, const IpsecLayout& f, bool entryEsp,
                         const std::uint32_t (&key)[4], std::uint32_t salt);

} // namespace hwasim::common
