/*
 * Moves frames between descriptor rings in host memory and either the wire or the switch loopback,
 * driven by register writes and frame arrivals. A tail write or a push-window write supplies
 * descriptors; transmit() turns each into frames, which route() hands to receive() or to the wire.
 * receive() filters by VLAN, picks a queue by hash, fills a host buffer and writes the descriptor
 * back. Ring positions live in the shared register file, while packet, byte and drop counts live
 * in tx_ and rx_. addRows() has to run first because register accesses go through regs_, and
 * describe() before attach(), whose reset() loads the byte preset.
 */
#include "zandor/zandor_dma.h"

#include <algorithm>
#include <array>

#include "common/rx_checks.h" // the Toeplitz hash

namespace hwasim::zandor {

namespace {

constexpr std::uint32_t W(std::uint32_t word) {
    return word * 4;
}

// Word indexes.
constexpr std::uint32_t kCtrlExt = 0x0001;
constexpr std::uint32_t kSwitchLoopback = 0x4;
constexpr std::uint32_t kRssKey = 0x800;
constexpr std::uint32_t kReta = 0x1000;
constexpr std::uint32_t kDmaCtrl = 0x20C3;
constexpr std::uint32_t kTxDmaOn = 0x1;
constexpr std::uint32_t kRxDmaOn = 0x10;
constexpr std::uint32_t kMrqc = 0x2100;
constexpr std::uint32_t kRssOn = 0x1;
constexpr std::uint32_t kVlanTable = 0x14000; // VSI 0
constexpr std::uint32_t kPushWindow = 0x40000;
constexpr std::uint32_t kPushWordsPerQueue = 1024;
constexpr std::uint32_t kPushSlots = 256;

// A queue block is 64 words, so Tx(3, kTail) is 0x8000 + 192 + 5 = 0x80C5.
constexpr std::uint32_t Tx(unsigned q, std::uint32_t offset) {
    return 0x8000 + 64 * q + offset;
}
constexpr std::uint32_t Rx(unsigned q, std::uint32_t offset) {
    return 0x4000 + 64 * q + offset;
}
constexpr std::uint32_t kRingLow = 0, kRingHigh = 1, kRingLength = 2, kHead = 4, kTail = 5, kControl = 6;
constexpr std::uint32_t kTxSettings = 7;
constexpr std::uint32_t kTxOwner = 0x7F, kRxOwner = 0x1FC, kRxOwnerShift = 2;
constexpr std::uint32_t kTxPackets = 9, kTxBytesLow = 10, kTxBytesHigh = 11;
constexpr std::uint32_t kRxBufferSize = 9, kRxPackets = 10, kRxDrops = 11, kRxBytesLow = 12,
                        kRxBytesHigh = 13;
constexpr std::uint32_t kTxEnabled = 0x4000;
constexpr std::uint32_t kTxPush = 0x10000000;
constexpr std::uint32_t kRxEnabled = 0x1;

// Descriptor fields.
constexpr unsigned kTxdBytes = 16, kRxdBytes = 32;
constexpr std::uint8_t kChecksum = 0x04, kSegment = 0x08, kFabricTag = 0x10, kDone = 0x80;
constexpr unsigned kFabricTagBytes = 8;
constexpr std::uint16_t kStatusDone = 0x1, kStatusEnd = 0x2, kStatusL4Error = 0x4000, kStatusIpError = 0x8000;
constexpr std::uint16_t kStatusIpChecked = 0x8, kStatusL4Checked = 0x10;
// Byte counts are 48 bits wide; each addition is masked with this so that they wrap to 0.
constexpr std::uint64_t kBytesMask = 0xFFFFFFFFFFFFull;

constexpr std::uint16_t kVlanType = 0x8100, kIpv4Type = 0x0800, kIpv6Type = 0x86DD;
constexpr std::uint8_t kTcp = 6, kUdp = 17;
constexpr std::size_t kMacHeader = 14;

std::uint16_t Be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
void PutBe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
void PutLe(std::uint8_t* p, std::uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; i++) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// The ones' complement sum of 16-bit big-endian words, folded.
std::uint32_t Sum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        sum += Be16(&bytes[i]);
    }
    // An odd last byte counts as the high half of a word padded with zero: a lone 0x12 adds
    // 0x1200.
    if (bytes.size() % 2 != 0) {
        sum += std::uint32_t(bytes.back()) << 8;
    }
    // Folding repeats because adding the carry can carry again: 0x1FFFF becomes 0x10000 and then
    // 1.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum;
}

// An IPv4 frame's layout; `l4` 0 when the frame carries no whole TCP or UDP header of a first fragment.
struct Ipv4 {
    std::size_t ip = 0, ipLength = 0, l4 = 0, end = 0;
    std::uint8_t protocol = 0;
};

// Accepts only untagged frames, since the type is read at byte 12 and a VLAN tag there fails the
// test. Callers therefore parse before a tag is inserted or after it is removed. `out` is written
// only on success.
bool ParseIpv4(const std::vector<std::uint8_t>& f, Ipv4* out) {
    if (f.size() < kMacHeader + 20 || Be16(&f[12]) != kIpv4Type || (f[14] >> 4) != 4) {
        return false;
    }
    Ipv4 v;
    v.ip = kMacHeader;
    // The header length field counts 32-bit words: 5 gives 20 bytes, the least accepted.
    v.ipLength = std::size_t(f[14] & 0xF) * 4;
    const std::size_t total = Be16(&f[16]);
    if (v.ipLength < 20 || total < v.ipLength || v.ip + total > f.size()) {
        return false;
    }
    // The end comes from the IP total length, not the frame size, so Ethernet padding stays out of
    // the checksums: a 60-byte frame with a total length of 40 ends at byte 54.
    v.end = v.ip + total;
    v.protocol = f[23];
    // A later fragment has payload where the TCP or UDP header would be, so its l4 stays 0 and
    // callers leave ports and L4 checksum alone.
    const bool firstFragment = (Be16(&f[20]) & 0x1FFF) == 0;
    const std::size_t l4 = v.ip + v.ipLength;
    const std::size_t l4Header = v.protocol == kTcp ? 20 : (v.protocol == kUdp ? 8 : 0);
    if (firstFragment && l4Header != 0 && l4 + l4Header <= v.end) {
        v.l4 = l4;
    }
    *out = v;
    return true;
}

std::uint16_t IpChecksum(const std::vector<std::uint8_t>& f, const Ipv4& v) {
    std::vector<std::uint8_t> header(f.begin() + std::ptrdiff_t(v.ip),
                                     f.begin() + std::ptrdiff_t(v.ip + v.ipLength));
    // The checksum field itself counts as 0, so the result can be stored as it is or compared
    // directly with a received field.
    header[10] = header[11] = 0;
    return static_cast<std::uint16_t>(~Sum(header) & 0xFFFF);
}

// The field sits 16 bytes into a TCP header and 6 into a UDP one. Meaningful only when l4 is not
// 0, which callers test first.
std::size_t L4ChecksumAt(const Ipv4& v) {
    return v.l4 + (v.protocol == kTcp ? 16 : 6);
}

std::uint16_t L4Checksum(const std::vector<std::uint8_t>& f, const Ipv4& v) {
    std::vector<std::uint8_t> segment(f.begin() + std::ptrdiff_t(v.l4), f.begin() + std::ptrdiff_t(v.end));
    const std::size_t at = L4ChecksumAt(v) - v.l4;
    segment[at] = segment[at + 1] = 0;
    // The pseudo-header goes in first: both IP addresses, which are the 8 bytes at offset 12 of
    // the IP header, then the protocol and the segment length. The result seeds the sum over the
    // segment.
    std::uint32_t sum = Sum(std::span<const std::uint8_t>(&f[v.ip + 12], 8));
    sum += v.protocol;
    sum += static_cast<std::uint32_t>(segment.size());
    std::uint16_t c = static_cast<std::uint16_t>(~Sum(segment, sum) & 0xFFFF);
    // In UDP a checksum field of 0 means that none was computed, so a computed 0 goes out as
    // 0xFFFF, which is equal to it in ones' complement.
    return v.protocol == kUdp && c == 0 ? 0xFFFF : c;
}

// Anything but a well-formed IPv4 frame is left unchanged, and an IPv4 frame without a usable TCP
// or UDP header gets only its IP checksum.
void InsertChecksums(std::vector<std::uint8_t>& f) {
    Ipv4 v;
    if (!ParseIpv4(f, &v)) {
        return;
    }
    PutBe16(&f[v.ip + 10], IpChecksum(f, v));
    if (v.l4 != 0) {
        PutBe16(&f[L4ChecksumAt(v)], L4Checksum(f, v));
    }
}

// Status bits 15 and 14 of a received frame, and bits 3 and 4 that say which checksums were checked.
std::uint16_t ChecksumErrors(const std::vector<std::uint8_t>& f) {
    Ipv4 v;
    if (!ParseIpv4(f, &v)) {
        return 0;
    }
    std::uint16_t status = kStatusIpChecked;
    if (Be16(&f[v.ip + 10]) != IpChecksum(f, v)) {
        status |= kStatusIpError;
    }
    // A UDP field of 0 says the sender made no checksum, so the frame is reported neither as
    // checked nor as wrong.
    const bool checked = v.l4 != 0 && !(v.protocol == kUdp && Be16(&f[L4ChecksumAt(v)]) == 0);
    if (checked) {
        status |= kStatusL4Checked;
    }
    if (checked && Be16(&f[L4ChecksumAt(v)]) != L4Checksum(f, v)) {
        status |= kStatusL4Error;
    }
    return status;
}

// TCP segmentation of an IPv4 frame: the first `headers` bytes before every piece of `mss` payload bytes.
std::vector<std::vector<std::uint8_t>> Segment(const std::vector<std::uint8_t>& f, std::size_t headers,
                                               std::size_t mss) {
    // Without an mss, without payload after the headers, or with payload that fits one piece, the
    // frame goes out whole and its headers are not touched.
    if (mss == 0 || headers >= f.size() || f.size() - headers <= mss) {
        return {f};
    }
    Ipv4 v;
    // Only when the copied headers reach past a full TCP header can length, id and sequence be
    // patched per piece. Other frames are still cut, each piece carrying the same header bytes.
    const bool tcp = ParseIpv4(f, &v) && v.protocol == kTcp && v.l4 != 0 && headers >= v.l4 + 20;
    std::vector<std::vector<std::uint8_t>> out;
    // With 54 header bytes, an mss of 1000 and a 2554-byte frame, the pieces hold 1000, 1000 and
    // 500 payload bytes. Their IP lengths are 1040, 1040 and 540, and their sequence numbers
    // advance by 0, 1000 and 2000.
    for (std::size_t at = headers; at < f.size(); at += mss) {
        const std::size_t piece = std::min(mss, f.size() - at);
        std::vector<std::uint8_t> s(f.begin(), f.begin() + std::ptrdiff_t(headers));
        s.insert(s.end(), f.begin() + std::ptrdiff_t(at), f.begin() + std::ptrdiff_t(at + piece));
        if (tcp) {
            const bool last = at + piece >= f.size();
            PutBe16(&s[v.ip + 2], static_cast<std::uint32_t>(s.size() - v.ip));
            // out.size() is the number of pieces already made, so the IP id rises by one per
            // piece; PutBe16 keeps the low 16 bits, which wraps it.
            PutBe16(&s[v.ip + 4], Be16(&f[v.ip + 4]) + static_cast<std::uint32_t>(out.size()));
            const std::uint32_t seq = std::uint32_t(Be16(&f[v.l4 + 4])) << 16 | Be16(&f[v.l4 + 6]);
            const std::uint32_t next = seq + static_cast<std::uint32_t>(at - headers);
            PutBe16(&s[v.l4 + 4], next >> 16);
            PutBe16(&s[v.l4 + 6], next);
            // FIN and PSH belong to the end of the data, so only the last piece keeps them. The
            // checksums are stale after these edits; transmit() recomputes them for each piece.
            if (!last) {
                s[v.l4 + 13] &= static_cast<std::uint8_t>(~0x09u); // FIN and PSH
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

constexpr Setting<DmaSettings> kDmaSettings[] = {
    {.key = "queue_bytes_preset",
     .store = Into<&DmaSettings::queueBytesPreset>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFFFFFF,
     .hex = true,
     .help = "every queue's 48-bit transmit and receive byte counts at power-on"},
    {.key = "queue_bytes_per_read",
     .store = Into<&DmaSettings::queueBytesPerRead>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .help = "traffic in flight: a byte count grows by this much after each read of its low word"},
    {.key = "rx_queues_stuck",
     .type = SettingType::Boolean,
     .store = Into<&DmaSettings::rxQueuesStuck>,
     .def = 0,
     .help = "fault: receive queues never leave the enabled state"},
    {.key = "queue_owner_turns",
     .type = SettingType::Boolean,
     .store = Into<&DmaSettings::queueOwnerTurns>,
     .def = 0,
     .help = "fault: every read of a queue's owner tag (transmit +7 bits 6:0, receive +6 bits 8:2) finds it "
             "moved on by one"},
    {.key = "switch_drop_every",
     .store = Into<&DmaSettings::switchDropEvery>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .help = "fault: every n-th frame going back through the switch loopback is lost (0: none)"},
    {.key = "switch_drops",
     .store = Into<&DmaSettings::switchDrops>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .help = "the frames `switch_drop_every` loses at most (0: no limit)"},
};

} // namespace

ZandorDma::ZandorDma() = default;

// attach() gave the wire a pointer to this object, so it has to be withdrawn before the object
// goes away.
ZandorDma::~ZandorDma() {
    if (wire_ != nullptr && ctx_ != nullptr) {
        wire_->detach(ctx_->bdf());
    }
}

// Keeps the register file for reg() and stored(). Each row describes queue 0 and repeats every 256
// bytes. The statistics rows are read-only and answered from tx_ and rx_ by their read hooks;
// heads, by contrast, are kept in the register file.
void ZandorDma::addRows(RegisterFile& regs) {
    regs_ = &regs;
    static constexpr std::uint32_t kStride = 256; // one queue block
    static constexpr Register<ZandorDma> kRows[] = {
        {.name = "TDT",
         .offset = W(Tx(0, kTail)),
         .onWrite = &ZandorDma::txTailWritten,
         .count = kQueues,
         .stride = kStride},
        {.name = "TXQCTL",
         .offset = W(Tx(0, kTxSettings)),
         .onRead = &ZandorDma::txSettingsRead,
         .count = kQueues,
         .stride = kStride},
        {.name = "TQPTC",
         .offset = W(Tx(0, kTxPackets)),
         .readOnly = ~0u,
         .onRead = &ZandorDma::txPacketsRead,
         .count = kQueues,
         .stride = kStride},
        {.name = "TQBTC_L",
         .offset = W(Tx(0, kTxBytesLow)),
         .readOnly = ~0u,
         .onRead = &ZandorDma::txBytesLowRead,
         .count = kQueues,
         .stride = kStride},
        {.name = "TQBTC_H",
         .offset = W(Tx(0, kTxBytesHigh)),
         .readOnly = ~0u,
         .onRead = &ZandorDma::txBytesHighRead,
         .count = kQueues,
         .stride = kStride},
        {.name = "RXQCTL",
         .offset = W(Rx(0, kControl)),
         .onRead = &ZandorDma::rxControlRead,
         .onWrite = &ZandorDma::rxControlWritten,
         .count = kQueues,
         .stride = kStride},
        {.name = "RQPRC",
         .offset = W(Rx(0, kRxPackets)),
         .readOnly = ~0u,
         .onRead = &ZandorDma::rxPacketsRead,
         .count = kQueues,
         .stride = kStride},
        {.name = "RQPDC",
         .offset = W(Rx(0, kRxDrops)),
         .readOnly = ~0u,
         .onRead = &ZandorDma::rxDropsRead,
         .count = kQueues,
         .stride = kStride},
        {.name = "RQBRC_L",
         .offset = W(Rx(0, kRxBytesLow)),
         .readOnly = ~0u,
         .onRead = &ZandorDma::rxBytesLowRead,
         .count = kQueues,
         .stride = kStride},
        {.name = "RQBRC_H",
         .offset = W(Rx(0, kRxBytesHigh)),
         .readOnly = ~0u,
         .onRead = &ZandorDma::rxBytesHighRead,
         .count = kQueues,
         .stride = kStride},
        {.name = "PUSH_WINDOW",
         .offset = W(kPushWindow),
         .onWrite = &ZandorDma::pushWritten,
         .count = kQueues * kPushWordsPerQueue},
    };
    regs.add(*this, std::span<const Register<ZandorDma>>(kRows));
}

void ZandorDma::describe(ModelParams& params, bool vf) {
    ApplySettings(params, kDmaSettings, settings_);
    // A VF takes no wire settings because attach() gives it no wire.
    if (!vf) {
        ApplySettings(params, WireSettingRows(), wireSettings_);
    }
}

std::vector<SettingsDoc> ZandorDma::settingTables(bool vf) const {
    std::vector<SettingsDoc> tables{DocumentSettings("zandor-dma", kDmaSettings)};
    if (!vf) {
        tables.push_back(DocumentSettings("wire", WireSettingRows()));
    }
    return tables;
}

void ZandorDma::attach(FunctionContext& ctx, bool vf) {
    ctx_ = &ctx;
    // Run here so that the counters start from the configured preset.
    reset();
    if (!vf) {
        wire_ = ctx.wire();
        if (wire_ != nullptr) {
            wire_->attach(ctx.bdf(), this, wireSettings_);
        }
    }
}

// Clears only the statistics and the loopback counts behind `switch_drop_every`; ring registers
// and heads are not touched.
void ZandorDma::reset() {
    for (unsigned q = 0; q < kQueues; q++) {
        tx_[q] = Counters{};
        rx_[q] = Counters{};
        tx_[q].bytes = rx_[q].bytes = settings_.queueBytesPreset & kBytesMask;
    }
    filtered_ = 0;
    looped_ = 0;
    lost_ = 0;
}

std::uint32_t ZandorDma::reg(std::uint32_t word) const {
    return regs_->peek(W(word));
}

// Returns a reference, so assigning to a head obtained here updates the register file directly.
std::uint32_t& ZandorDma::stored(std::uint32_t word) {
    return regs_->stored(W(word));
}

// ---- counters
// ------------------------------------------------------------------------------------------------------

std::uint32_t ZandorDma::bytesLow(Counters& c) {
    // The value is taken before the count grows, so a later read of the high word can already
    // include a carry. With a count of 0xFFFFFFFF and a growth of 1, the low word reads 0xFFFFFFFF
    // and the high word then reads 1.
    const auto low = static_cast<std::uint32_t>(c.bytes);
    c.bytes = (c.bytes + settings_.queueBytesPerRead) & kBytesMask;
    return low;
}

std::uint32_t ZandorDma::txSettingsRead(RegisterAccess& a) {
    if (settings_.queueOwnerTurns) {
        // The tag wraps within its seven bits and the rest of the register is kept: an owner of
        // 0x7F reads as 0.
        a.value = (a.value & ~kTxOwner) | ((a.value + 1) & kTxOwner);
    }
    return a.value;
}
std::uint32_t ZandorDma::rxControlRead(RegisterAccess& a) {
    if (settings_.queueOwnerTurns) {
        // The owner starts at bit 2, so one step is 4. From 0x1FC the sum is 0x200, which the mask
        // turns into owner 0.
        a.value = (a.value & ~kRxOwner) | ((a.value + (1u << kRxOwnerShift)) & kRxOwner);
    }
    return a.value;
}
std::uint32_t ZandorDma::txPacketsRead(RegisterAccess& a) {
    return tx_[a.index].packets;
}
std::uint32_t ZandorDma::txBytesLowRead(RegisterAccess& a) {
    return bytesLow(tx_[a.index]);
}
std::uint32_t ZandorDma::txBytesHighRead(RegisterAccess& a) {
    return static_cast<std::uint32_t>(tx_[a.index].bytes >> 32);
}
std::uint32_t ZandorDma::rxPacketsRead(RegisterAccess& a) {
    return rx_[a.index].packets;
}
std::uint32_t ZandorDma::rxDropsRead(RegisterAccess& a) {
    return rx_[a.index].drops;
}
std::uint32_t ZandorDma::rxBytesLowRead(RegisterAccess& a) {
    return bytesLow(rx_[a.index]);
}
std::uint32_t ZandorDma::rxBytesHighRead(RegisterAccess& a) {
    return static_cast<std::uint32_t>(rx_[a.index].bytes >> 32);
}

void ZandorDma::rxControlWritten(RegisterAccess& a, std::uint32_t old) {
    // Only the enable bit is held, and only once it was set; the other bits take the written
    // value.
    if (settings_.rxQueuesStuck && (old & kRxEnabled) != 0) {
        a.value |= kRxEnabled;
    }
}

// ---- transmit
// ------------------------------------------------------------------------------------------------------

bool ZandorDma::transmitting(unsigned q) const {
    // Both the function-wide transmit engine and the queue's own enable must be on. The context is
    // tested first, as a register write may come before attach().
    return ctx_ != nullptr && (reg(kDmaCtrl) & kTxDmaOn) != 0 && (reg(Tx(q, kControl)) & kTxEnabled) != 0;
}

void ZandorDma::writeDone(std::uint64_t slotAddress, std::uint8_t flags) {
    // Byte 15 of a transmit descriptor holds the flags, so the done bit is added there and the
    // command flags survive the write-back.
    const std::uint8_t done = static_cast<std::uint8_t>(flags | kDone);
    (void)ctx_->dmaWrite(slotAddress + 15, &done, 1);
}

// Takes one 16-byte descriptor: buffer address, length, VLAN tag, mss, header length and flags.
// False means the buffer could not be read, and the callers then neither mark the descriptor done
// nor move the head.
bool ZandorDma::transmit(unsigned q, const std::uint8_t* d) {
    const std::uint64_t address = Le32(d) | std::uint64_t(Le32(d + 4)) << 32;
    const std::size_t length = std::size_t(d[8]) | std::size_t(d[9]) << 8;
    const std::uint16_t tag = static_cast<std::uint16_t>(d[10] | d[11] << 8);
    const std::size_t mss = std::size_t(d[12]) | std::size_t(d[13]) << 8;
    const std::size_t headers = d[14];
    const std::uint8_t flags = d[15];
    std::vector<std::uint8_t> data(length);
    if (length != 0 && !ctx_->dmaRead(address, data.data(), length)) {
        return false;
    }
    // Removed before segmentation, so the descriptor's header length counts from the first byte
    // after the fabric tag.
    if ((flags & kFabricTag) != 0) {
        // The switch takes the fabric tag for its forwarding decision; the port sends what follows it.
        data.erase(data.begin(),
                   data.begin() + std::ptrdiff_t(std::min<std::size_t>(kFabricTagBytes, data.size())));
    }
    if (data.size() < kMacHeader) {
        return true; // nothing a port could send; the descriptor is done all the same
    }
    std::vector<std::vector<std::uint8_t>> frames =
        (flags & kSegment) != 0 ? Segment(data, headers, mss) : std::vector<std::vector<std::uint8_t>>{data};
    for (std::vector<std::uint8_t>& f : frames) {
        // Segments always need fresh checksums because Segment() changed their headers. This has
        // to precede the VLAN tag, which would make ParseIpv4() refuse the frame.
        if ((flags & (kChecksum | kSegment)) != 0) {
            InsertChecksums(f);
        }
        // A tag of 0 means none. Otherwise the four bytes go in after the two MAC addresses, so
        // every segment of a large frame carries the tag.
        if (tag != 0) {
            const std::uint8_t vlan[4] = {0x81, 0x00, static_cast<std::uint8_t>(tag >> 8),
                                          static_cast<std::uint8_t>(tag)};
            f.insert(f.begin() + 12, std::begin(vlan), std::end(vlan));
        }
        // Counted per frame rather than per descriptor, with the VLAN tag but without padding or
        // check sequence, and before route() decides whether the frame gets anywhere.
        tx_[q].packets++;
        tx_[q].bytes = (tx_[q].bytes + f.size()) & kBytesMask;
        route(std::move(f));
    }
    return true;
}

// Runs the ring to the new tail before the register write returns. Queues in push mode are skipped
// here because their descriptors arrive through pushWritten().
void ZandorDma::txTailWritten(RegisterAccess& a, std::uint32_t old) {
    (void)old;
    const unsigned q = a.index;
    if (!transmitting(q) || (reg(Tx(q, kControl)) & kTxPush) != 0) {
        return;
    }
    // A ring length of 128 bytes is 8 descriptors, so tails 0 to 7 are valid. A length of 0 gives
    // no descriptors and ends the call below.
    const std::uint32_t count = reg(Tx(q, kRingLength)) / kTxdBytes;
    const std::uint64_t base = reg(Tx(q, kRingLow)) | std::uint64_t(reg(Tx(q, kRingHigh))) << 32;
    std::uint32_t& head = stored(Tx(q, kHead));
    if (count == 0 || a.value >= count || head >= count) {
        return; // a tail or head beyond the ring names no descriptor
    }
    // The tail is exclusive and the head wraps: with 8 descriptors, head 6 and tail 1, slots 6, 7
    // and 0 are sent. On a failed DMA read the head stays on that descriptor, so the next tail
    // write tries it again.
    while (head != a.value) {
        const std::uint64_t slot = base + std::uint64_t(kTxdBytes) * head;
        std::uint8_t d[kTxdBytes];
        if (!ctx_->dmaRead(slot, d, kTxdBytes) || !transmit(q, d)) {
            return;
        }
        writeDone(slot, d[15]);
        head = head + 1 >= count ? 0 : head + 1;
    }
}

void ZandorDma::pushWritten(RegisterAccess& a, std::uint32_t old) {
    (void)old;
    // Word index 1035 is queue 1, word 11, which is the last word of slot 2.
    const unsigned q = a.index / kPushWordsPerQueue;
    const unsigned word = a.index % kPushWordsPerQueue;
    const unsigned slot = word / 4;
    // Only the fourth word of a slot starts the transmission, so the driver has to write the other
    // three first.
    if (word % 4 != 3 || slot >= kPushSlots || !transmitting(q) || (reg(Tx(q, kControl)) & kTxPush) == 0) {
        return;
    }
    std::uint8_t d[kTxdBytes];
    for (unsigned i = 0; i < 4; i++) {
        // Rebuilds the in-memory byte layout, low byte first, so that transmit() can treat pushed
        // and fetched descriptors alike.
        PutLe(d + 4 * i, reg(kPushWindow + kPushWordsPerQueue * q + 4 * slot + i), 4);
    }
    if (!transmit(q, d)) {
        return;
    }
    // The descriptor came through the window, but completion is still reported in the host ring at
    // the same slot number. A slot beyond the ring is sent without a write-back and leaves the
    // head alone.
    const std::uint32_t count = reg(Tx(q, kRingLength)) / kTxdBytes;
    if (slot < count) {
        const std::uint64_t base = reg(Tx(q, kRingLow)) | std::uint64_t(reg(Tx(q, kRingHigh))) << 32;
        writeDone(base + std::uint64_t(kTxdBytes) * slot, d[15]);
        stored(Tx(q, kHead)) = slot + 1 >= count ? 0 : slot + 1;
    }
}

// Loopback delivers straight to this function's own receive path, without padding or check
// sequence. Otherwise the frame goes to the wire, and without a wire it ends here.
void ZandorDma::route(std::vector<std::uint8_t> frame) {
    if ((reg(kCtrlExt) & kSwitchLoopback) != 0) {
        looped_++;
        // Lost frames count in looped_ too, which keeps the interval even: with every third frame
        // lost and a limit of 2, frames 3 and 6 vanish and frame 9 passes.
        if (settings_.switchDropEvery != 0 && looped_ % settings_.switchDropEvery == 0 &&
            (settings_.switchDrops == 0 || lost_ < settings_.switchDrops)) {
            lost_++;
            return;
        }
        receive(std::move(frame));
        return;
    }
    if (wire_ != nullptr) {
        // 60 bytes plus the 4-byte check sequence make the 64-byte Ethernet minimum. The padding
        // has to come first so that the check sequence covers it.
        if (frame.size() < 60) {
            frame.resize(60, 0);
        }
        wire_->send(ctx_->bdf(), WithFcs(frame));
    }
}

// ---- receive
// -------------------------------------------------------------------------------------------------------

void ZandorDma::frameArrived(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4 || !FcsGood(frame)) {
        return; // the port drops a frame with a bad check sequence
    }
    receive(std::vector<std::uint8_t>(frame.begin(), frame.end() - 4));
}

// Takes a frame without its check sequence, from the wire or the loopback. Frames that find their
// queue off or without room count as drops of that queue; VLAN-filtered ones count only in
// filtered_, because no queue has been chosen yet.
void ZandorDma::receive(std::vector<std::uint8_t> f) {
    if (ctx_ == nullptr || f.size() < kMacHeader) {
        return;
    }
    std::uint16_t vlan = 0;
    if (Be16(&f[12]) == kVlanType && f.size() >= kMacHeader + 4) {
        vlan = Be16(&f[14]);
        const unsigned vid = vlan & 0xFFF;
        // The table has one bit per VLAN id: id 100 is bit 4 of word 3. Untagged frames do not
        // consult it.
        if ((reg(kVlanTable + vid / 32) & (1u << (vid % 32))) == 0) {
            filtered_++;
            return;
        }
        // The tag is taken out so that the type is back at byte 12 for the parsing below; the
        // driver gets it from the write-back instead.
        f.erase(f.begin() + 12, f.begin() + 16);
    }
    // Queue 0 with hash 0 is the result when RSS is off or the frame is not parsable IP.
    unsigned q = 0;
    std::uint32_t hashType = 0, hash = 0;
    if ((reg(kMrqc) & kRssOn) != 0) {
        std::vector<std::uint8_t> input;
        const std::uint16_t type = Be16(&f[12]);
        std::size_t l4 = 0;
        std::uint8_t protocol = 0;
        Ipv4 v;
        if (type == kIpv4Type && ParseIpv4(f, &v)) {
            input.assign(f.begin() + std::ptrdiff_t(v.ip + 12), f.begin() + std::ptrdiff_t(v.ip + 20));
            l4 = v.l4;
            protocol = v.protocol;
            hashType = 2;
        } else if (type == kIpv6Type && f.size() >= kMacHeader + 40) {
            // Bytes 22 to 53 are the IPv6 source and destination addresses. Ports are used only
            // when TCP or UDP directly follows the fixed header, as extension headers are not
            // walked.
            input.assign(f.begin() + 22, f.begin() + 54);
            protocol = f[20];
            l4 = (protocol == kTcp || protocol == kUdp) && f.size() >= kMacHeader + 40 + 8 ? kMacHeader + 40
                                                                                           : 0;
            hashType = 5;
        }
        if (hashType != 0) {
            if (l4 != 0 && (protocol == kTcp || protocol == kUdp)) {
                // The four bytes at l4 are the source and destination ports, which follow the
                // addresses in the hash input. The type then changes from address-only to the TCP
                // or UDP one, for instance from 2 to 1 for TCP over IPv4.
                input.insert(input.end(), f.begin() + std::ptrdiff_t(l4), f.begin() + std::ptrdiff_t(l4 + 4));
                hashType = hashType == 2 ? (protocol == kTcp ? 1u : 7u) : (protocol == kTcp ? 3u : 8u);
            }
            std::array<std::uint8_t, 40> key{};
            for (unsigned i = 0; i < 10; i++) {
                // Each key register holds four key bytes, lowest byte first.
                PutLe(&key[4 * i], reg(kRssKey + i), 4);
            }
            hash = common::ToeplitzHash(key, input);
            const unsigned entry = hash & 0x7F;
            // Four 8-bit entries share a word: a hash ending in 0x45 selects entry 69, which is
            // byte 1 of table word 17. The mask limits the result to queues 0 to 127.
            q = (reg(kReta + entry / 4) >> (8 * (entry % 4))) & 0x7F;
        }
    }
    Counters& c = rx_[q];
    const std::uint32_t count = reg(Rx(q, kRingLength)) / kRxdBytes;
    std::uint32_t& head = stored(Rx(q, kHead));
    const std::uint32_t tail = reg(Rx(q, kTail));
    // The buffer size is in units of 256 bytes, so 8 allows 2048. A larger frame is dropped, not
    // spread over several descriptors, which is why the write-back always sets both the done and
    // the end bit.
    const std::size_t room = std::size_t(reg(Rx(q, kRxBufferSize)) & 0xFF) * 256;
    if ((reg(kDmaCtrl) & kRxDmaOn) == 0 || (reg(Rx(q, kControl)) & kRxEnabled) == 0 || count == 0) {
        c.drops++;
        return;
    }
    // The tail is the last descriptor the driver gave back: the engine stops one short of it.
    if (head >= count || tail >= count || head == tail || f.size() > room) {
        c.drops++;
        return;
    }
    const std::uint64_t base = reg(Rx(q, kRingLow)) | std::uint64_t(reg(Rx(q, kRingHigh))) << 32;
    const std::uint64_t slot = base + std::uint64_t(kRxdBytes) * head;
    std::uint8_t d[kRxdBytes];
    // From here on a failed DMA access abandons the frame: the head stays, so the descriptor is
    // used for the next frame, and no counter changes.
    if (!ctx_->dmaRead(slot, d, kRxdBytes)) {
        return;
    }
    const std::uint64_t buffer = Le32(d) | std::uint64_t(Le32(d + 4)) << 32;
    // The data goes out before the write-back, so a driver that sees the done bit finds the frame
    // already in its buffer.
    if (!ctx_->dmaWrite(buffer, f.data(), f.size())) {
        return;
    }
    // The write-back replaces the whole descriptor, buffer address included, so the driver has to
    // write the address again before giving the slot back.
    std::uint8_t wb[kRxdBytes] = {};
    PutLe(wb, hashType, 4);
    PutLe(wb + 4, hash, 4);
    PutLe(wb + 8, kStatusDone | kStatusEnd | ChecksumErrors(f), 2);
    PutLe(wb + 12, f.size(), 2);
    PutLe(wb + 14, vlan, 2);
    (void)ctx_->dmaWrite(slot, wb, kRxdBytes);
    head = head + 1 >= count ? 0 : head + 1;
    c.packets++;
    // The length no longer includes a removed VLAN tag, whereas the transmit count includes an
    // inserted one: a tagged frame counts four bytes more on the sending side.
    c.bytes = (c.bytes + f.size()) & kBytesMask;
}

} // namespace hwasim::zandor
