// Transmit checksum insertion and TCP segmentation of the controllers' DMA engines (tx_offload.h).
#include "common/tx_offload.h"

#include <algorithm>

#include "hwabase/crc32.h"

namespace hwasim::common {

namespace {

constexpr std::uint32_t kInsertIpChecksum = 1u << 8; // data word 3
constexpr std::uint32_t kInsertL4Checksum = 1u << 9;
constexpr std::uint32_t kAdvancedSegment = 1u << 31; // data word 2

constexpr std::uint8_t kTcpFin = 0x01;
constexpr std::uint8_t kTcpPsh = 0x08;
constexpr std::uint8_t kTcpCwr = 0x80;

constexpr std::size_t kEtherTypeAt = 12; // after the two addresses
constexpr std::size_t kVlanTagBytes = 4;
constexpr std::size_t kCmTagBytes = 4;

std::uint16_t be16(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint16_t(f[at] << 8 | f[at + 1]);
}
void putBe16(std::vector<std::uint8_t>& f, std::size_t at, std::uint16_t v) {
    f[at] = std::uint8_t(v >> 8);
    f[at + 1] = std::uint8_t(v);
}
std::uint32_t be32(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint32_t(be16(f, at)) << 16 | be16(f, at + 2);
}
void putBe32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    putBe16(f, at, std::uint16_t(v >> 16));
    putBe16(f, at + 2, std::uint16_t(v));
}

} // namespace

// Turns header lengths into frame offsets. With a MAC length of 14, an IP length of 20, a TCP
// length of 20 and no extra header, the IP header spans 14 to 33, its checksum is at 24, TCP
// starts at 34 with its checksum at 50, and the headers end at 54. l4End and wrong keep their
// defaults here, so a caller that needs them sets them afterwards.
std::optional<TxOffloadPlan> AdvancedTxPlan(const std::uint32_t* c, std::uint32_t dataWord2, std::uint32_t dataWord3,
                                            std::size_t extraHeader) {
    TxOffloadPlan p;
    p.insertIp = (dataWord3 & kInsertIpChecksum) != 0;
    p.insertL4 = (dataWord3 & kInsertL4Checksum) != 0;
    p.mss = c[3] >> 16;
    const std::size_t mac = ((c[0] >> 9) & 0x7F) + extraHeader, ip = c[0] & 0x1FF;
    p.segment = (dataWord2 & kAdvancedSegment) != 0;
    p.ipv4 = (c[2] & (1u << 10)) != 0;
    const unsigned type = (c[2] >> 11) & 3;
    // The remaining type value, 3, is treated as UDP like 0.
    p.l4 = type == 1 ? TxL4::Tcp : type == 2 ? TxL4::Sctp : TxL4::Udp;
    p.ipStart = mac;
    p.ipChecksum = mac + 10;
    p.ipEnd = mac + ip - 1;
    p.l4Start = mac + ip;
    p.l4Checksum = p.l4Start + (p.l4 == TxL4::Tcp ? 16 : p.l4 == TxL4::Udp ? 6 : 8);
    p.headers = p.l4Start + ((c[3] >> 8) & 0xFF);
    if (ip == 0)
        return std::nullopt;
    return p;
}

// The sum is gathered in 64 bits and carries above bit 31 are added back at the bottom. That keeps
// the one's-complement value, so the result can be passed in again as `sum`. Only the last piece
// may have an odd length, as an odd byte is padded to a full word.
std::uint32_t InternetSum(std::span<const std::uint8_t> bytes, std::uint32_t sum) {
    std::uint64_t s = sum;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        s += std::uint32_t(bytes[i]) << 8 | bytes[i + 1];
    if (i < bytes.size())
        s += std::uint32_t(bytes[i]) << 8;
    while (s >> 32)
        s = (s & 0xFFFFFFFF) + (s >> 32);
    return std::uint32_t(s);
}

std::uint16_t FoldSum(std::uint32_t sum) {
    std::uint64_t s = sum;
    // One pass may carry again: 0x1FFFF becomes 0x10000, then 1.
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    return std::uint16_t(s);
}

void InsertIpChecksum(std::vector<std::uint8_t>& f, const TxOffloadPlan& p) {
    // A plan whose header or checksum field does not lie inside the frame leaves the frame
    // untouched.
    if (!p.ipv4 || p.ipEnd < p.ipStart || p.ipEnd >= f.size() || p.ipChecksum + 2 > f.size() ||
        p.ipChecksum < p.ipStart || p.ipChecksum + 1 > p.ipEnd)
        return;
    // The sum covers the IPv4 header itself: an IPsec context's IP length takes in the AH or ESP header
    // behind it.
    std::size_t end = p.ipEnd;
    // The low nibble counts 4-byte words, so 5 gives 20 bytes. The range is only ever shortened:
    // with a planned length of 44 and an own length of 20, the sum stops after byte 19 of the
    // header.
    const std::size_t own = 4u * (f[p.ipStart] & 0xFu);
    if ((f[p.ipStart] >> 4) == 4 && own >= 20 && p.ipStart + own - 1 < end)
        end = p.ipStart + own - 1;
    // Shortening may have left the checksum field outside the range, so it is checked again.
    if (p.ipChecksum + 1 > end)
        return;
    putBe16(f, p.ipChecksum, 0);
    const std::span<const std::uint8_t> header(f.data() + p.ipStart, end - p.ipStart + 1);
    const std::uint16_t value = std::uint16_t(~FoldSum(InternetSum(header)));
    putBe16(f, p.ipChecksum, p.wrong ? std::uint16_t(value + 1) : value);
}

void InsertL4Checksum(std::vector<std::uint8_t>& f, const TxOffloadPlan& p, std::uint32_t extra) {
    // l4End is inclusive, hence the added one; it is clamped to the frame so the sums below stay
    // in bounds.
    const std::size_t end = p.l4End != 0 ? std::min(p.l4End + 1, f.size()) : f.size();
    if (p.l4Start >= end)
        return;
    if (p.l4 == TxL4::Sctp) {
        const std::size_t at = p.l4Start + 8;
        if (at + 4 > end)
            return;
        std::fill(f.begin() + std::ptrdiff_t(at), f.begin() + std::ptrdiff_t(at + 4), 0);
        const std::uint32_t crc = hwabase::Crc32c(f.data() + p.l4Start, end - p.l4Start) ^ (p.wrong ? 1u : 0u);
        for (unsigned i = 0; i < 4; ++i)
            f[at + i] = std::uint8_t(crc >> (8 * i));
        return;
    }
    if (p.l4Checksum < p.l4Start || p.l4Checksum + 2 > end)
        return;
    // Unlike the IPv4 and SCTP cases, the field is not cleared first, because the seed it holds
    // must enter the sum.
    const std::uint32_t sum = InternetSum({f.data() + p.l4Start, end - p.l4Start}, extra);
    std::uint16_t value = std::uint16_t(~FoldSum(sum));
    // In UDP a zero field means that no checksum was sent; 0xFFFF is the other one's-complement
    // form of zero.
    if (p.l4 == TxL4::Udp && value == 0)
        value = 0xFFFF;
    if (p.wrong)
        value = std::uint16_t(value + 1);
    putBe16(f, p.l4Checksum, value);
}

std::vector<std::vector<std::uint8_t>> SegmentTcp(const std::vector<std::uint8_t>& frame, const TxOffloadPlan& p) {
    // These checks ensure that the fixed IP and TCP header fields read and rewritten below lie
    // inside the copied headers.
    if (p.l4 != TxL4::Tcp || p.mss == 0 || p.headers > frame.size() || p.l4Start + 20 > p.headers ||
        p.ipStart + (p.ipv4 ? 20 : 40) > p.l4Start)
        return {}; // nothing the engine can cut: dropped
    const std::size_t payload = frame.size() - p.headers;
    // Rounds up: 3000 payload bytes with an MSS of 1460 give three segments of 1460, 1460 and 80
    // bytes. An empty payload still gives one segment of headers alone.
    const std::size_t count = std::max<std::size_t>(1, (payload + p.mss - 1) / p.mss);
    const std::uint16_t seed = be16(frame, p.l4Checksum);
    const std::uint32_t sequence = be32(frame, p.l4Start + 4);
    const std::uint16_t id = be16(frame, p.ipStart + 4);
    const std::uint8_t flags = frame[p.l4Start + 13];
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t from = p.headers + k * p.mss;
        // The inner minimum keeps the unsigned subtraction from going below zero.
        const std::size_t bytes = std::min<std::size_t>(p.mss, payload - std::min(payload, k * p.mss));
        std::vector<std::uint8_t> s(frame.begin(), frame.begin() + std::ptrdiff_t(p.headers));
        s.insert(s.end(), frame.begin() + std::ptrdiff_t(from), frame.begin() + std::ptrdiff_t(from + bytes));
        if (p.ipv4) {
            // The IPv4 length counts its own header, while the IPv6 length leaves out the fixed 40
            // bytes. The identification wraps at 16 bits.
            putBe16(s, p.ipStart + 2, std::uint16_t(s.size() - p.ipStart));
            putBe16(s, p.ipStart + 4, std::uint16_t(id + k));
        } else {
            putBe16(s, p.ipStart + 4, std::uint16_t(s.size() - p.ipStart - 40));
        }
        // The sequence number wraps modulo 2^32, as TCP expects.
        putBe32(s, p.l4Start + 4, sequence + std::uint32_t(k * p.mss));
        std::uint8_t f = flags;
        if (k + 1 != count)
            f &= std::uint8_t(~(kTcpFin | kTcpPsh));
        if (k != 0)
            f &= std::uint8_t(~kTcpCwr);
        s[p.l4Start + 13] = f;
        // The checksums come last because they cover the lengths, identification, sequence number
        // and flags set above.
        if (p.insertIp)
            InsertIpChecksum(s, p);
        if (p.insertL4) {
            // Each segment starts again from the original seed, and its own TCP length is added as
            // `extra`: 20 header bytes and 1460 data bytes add 1480.
            putBe16(s, p.l4Checksum, seed);
            InsertL4Checksum(s, p, std::uint32_t(s.size() - p.l4Start));
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> ApplyTxOffloads(std::vector<std::uint8_t> frame, const TxOffloadPlan& plan,
                                                       bool segmentationOn) {
    // SegmentTcp inserts the checksums itself, so its result is returned directly, and an empty
    // one means the frame is dropped. With segmentation off, such a request goes on below and
    // leaves as one frame.
    if (plan.segment && segmentationOn)
        return SegmentTcp(frame, plan);
    if (plan.insertIp)
        InsertIpChecksum(frame, plan);
    if (plan.insertL4)
        InsertL4Checksum(frame, plan, 0);
    std::vector<std::vector<std::uint8_t>> out;
    out.push_back(std::move(frame));
    return out;
}

// The insertion moves everything behind the tag by four bytes, so offsets in a plan made for the
// frame before tagging no longer fit afterwards.
void InsertCmTag(std::vector<std::uint8_t>& frame, std::uint16_t cmEtherType, unsigned txQueue,
                 std::uint16_t vlanEtherType, bool queueFault) {
    if (frame.size() < kEtherTypeAt + 2)
        return;
    // A tagged frame needs 18 bytes, enough to hold the EtherType behind its VLAN tag. The CM tag
    // then goes in at offset 16, otherwise at 12.
    const bool tagged =
        frame.size() >= kEtherTypeAt + kVlanTagBytes + 2 && be16(frame, kEtherTypeAt) == vlanEtherType;
    const std::size_t at = kEtherTypeAt + (tagged ? kVlanTagBytes : 0);
    // Only the low byte of the queue number is kept: queue 5 gives 0xFA, or 0x05 with the fault.
    const std::uint8_t last = queueFault ? std::uint8_t(txQueue) : std::uint8_t(~txQueue);
    const std::uint8_t tag[kCmTagBytes] = {std::uint8_t(cmEtherType >> 8), std::uint8_t(cmEtherType), 0x00,
                                           last};
    frame.insert(frame.begin() + std::ptrdiff_t(at), std::begin(tag), std::end(tag));
}

} // namespace hwasim::common
