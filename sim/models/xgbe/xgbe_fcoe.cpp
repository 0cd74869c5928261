// The 10-gigabit model's FCoE engines: the transmit CRC and trailer, and the receive redirection.
//
// An FCoE frame is told by its EtherType 0x8906, right after the addresses or after one 802.1Q tag. The
// FCoE encapsulation header (version, reserved bytes and the start-of-frame code) takes 14 bytes; the
// FC frame (its 24-byte header, payload and padding) follows it.
//
// Transmit (context descriptor dword 2 bit 15, xgbe_offload.cpp): the host gives the frame without its
// trailer; the engine appends the FC CRC-32 of the FC frame (the CRC register least significant byte
// first, as CRC-32 goes on the wire), the end-of-frame code EOFt (0x42) and three reserved zero bytes.
// A frame that is not FCoE leaves unchanged.
//
// Receive (xgbe_stsr.cpp): while FCRECTL (0xED00) bit 0 is set, an FCoE frame an EtherType filter with
// its FCoE bit takes goes to the queue of redirection entry (exchange id mod entries) (0xED10 + 4i, 8
// entries up to the t104, 64 from the t105 on). The exchange id is the frame's OX_ID, except in legacy
// mode for a frame the exchange's originator sent (F_CTL bit 23, exchange context, clear): then it is
// the RX_ID. The t101 and t102 know only the legacy mode, the t104 is in it while FCRECTL bit 1 is set,
// the later controllers never are.
#include "xgbe/xgbe.h"

#include "hwabase/crc32.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint16_t kEtherTypeFcoe = 0x8906;
constexpr std::uint16_t kEtherTypeVlan = 0x8100;
constexpr std::size_t kFcoeHeader = 14; // version, reserved bytes, start of frame
constexpr std::size_t kFcHeader = 24;
constexpr std::size_t kFctlOffset = 9;  // in the FC header, after R_CTL, D_ID, CS_CTL, S_ID and TYPE
constexpr std::size_t kOxIdOffset = 16; // OX_ID, then RX_ID
constexpr std::size_t kRxIdOffset = 18;
constexpr std::uint8_t kFctlExchangeResponder = 0x80; // F_CTL bit 23 in its first byte
constexpr std::uint8_t kEofTerminate = 0x42;
constexpr std::size_t kTrailerReserved = 3;

constexpr std::uint32_t kFcoeCtrl = 0x0ED00;
constexpr std::uint32_t kFcoeRedirection = 0x0ED10;
constexpr Field kRedirectEnable = Bit(0);
constexpr Field kLegacyMode = Bit(1);
constexpr Field kRedirectQueue{0, 7};
constexpr unsigned kEntries = 8;
constexpr unsigned kEntriesLarge = 64;

std::uint16_t Be16(std::span<const std::uint8_t> frame, std::size_t at) {
    return std::uint16_t(frame[at] << 8 | frame[at + 1]);
}

// Where the FC frame starts (0: not an FCoE frame).
std::size_t FcFrameStart(std::span<const std::uint8_t> frame) {
    if (frame.size() < 14)
        return 0;
    std::size_t at = 12;
    if (Be16(frame, at) == kEtherTypeVlan && frame.size() >= 18)
        at += 4;
    if (Be16(frame, at) != kEtherTypeFcoe || frame.size() < at + 2 + kFcoeHeader)
        return 0;
    return at + 2 + kFcoeHeader;
}

} // namespace

void XgbeModel::appendFcoeTrailer(std::vector<std::uint8_t>& frame) const {
    const std::size_t start = FcFrameStart(frame);
    if (start == 0)
        return;
    const std::uint32_t crc = hwabase::Crc32(frame.data() + start, frame.size() - start);
    for (unsigned i = 0; i < 4; ++i)
        frame.push_back(std::uint8_t(crc >> (8 * i)));
    frame.push_back(kEofTerminate);
    frame.insert(frame.end(), kTrailerReserved, 0);
}

bool XgbeModel::fcoeLegacyMode() const {
    switch (settings_.chip) {
    case Chip::T101:
    case Chip::T102:
        return true;
    case Chip::T104:
        return kLegacyMode.get(regs_.peek(kFcoeCtrl)) != 0;
    default:
        return false;
    }
}

int XgbeModel::fcoeRedirectQueue(std::span<const std::uint8_t> frame) const {
    const std::size_t fc = FcFrameStart(frame);
    if (fc == 0 || frame.size() < fc + kFcHeader || !kRedirectEnable.get(regs_.peek(kFcoeCtrl)))
        return -1;
    const bool originator = (frame[fc + kFctlOffset] & kFctlExchangeResponder) == 0;
    const unsigned exchange = Be16(frame, fc + (fcoeLegacyMode() && originator ? kRxIdOffset : kOxIdOffset));
    const bool large =
        settings_.chip != Chip::T101 && settings_.chip != Chip::T102 && settings_.chip != Chip::T104;
    const unsigned entries = large ? kEntriesLarge : kEntries;
    return int(kRedirectQueue.get(regs_.peek(kFcoeRedirection + 4 * (exchange % entries))));
}

} // namespace hwasim::xgbe
