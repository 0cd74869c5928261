// The firmware-managed PHY of the t106_a boards: host-interface command 0x05 (24 bytes) runs a PHY
// activity. Request: byte 4 the port, bytes 6-7 the activity (low byte first), bytes 8-23 four data
// words (most significant byte first). Reply: status byte 2 (1 success, 0x80 busy while `fw_phy_busy`
// answers are left), data words in bytes 4-19. Activities: 7 PHY information (word 0 the speed bits
// `fw_phy_speeds` and the id's high half, word 1 the id's low half with the revision), 2 link set-up
// (the word is kept; the answer is 1 when the PHY is too hot), 3 link information (bit 24 negotiated
// while a link is set up, bit 25 too hot, bits 21:20 the local pause of the set-up word, bits 29:28 the
// partner's), 4 link down, 5 and 1 the PHY's reset (the link set-up is forgotten). The reply's length
// byte is `fw_phy_reply_bytes` (20 unless set).
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kWindow = 0x15800;
constexpr std::uint8_t kStatusSuccess = 1;
constexpr std::uint8_t kStatusBusy = 0x80;
constexpr std::uint32_t kRxPause = 0x20000;
constexpr std::uint32_t kTxPause = 0x10000;

} // namespace

void XgbeModel::runFwPhyActivity() {
    auto byteAt = [this](std::uint32_t i) {
        return std::uint8_t(regs_.peek(kWindow + (i & ~3u)) >> (8 * (i & 3u)));
    };
    auto wordAt = [&](std::uint32_t i) {
        return std::uint32_t(byteAt(i)) << 24 | std::uint32_t(byteAt(i + 1)) << 16 |
               std::uint32_t(byteAt(i + 2)) << 8 | byteAt(i + 3);
    };
    const auto activity = std::uint16_t(byteAt(6) | byteAt(7) << 8);
    std::uint32_t in[4] = {wordAt(8), wordAt(12), wordAt(16), wordAt(20)};
    std::uint32_t out[4] = {};
    std::uint8_t status = kStatusSuccess;
    if (settings_.hiStatus != kStatusSuccess) {
        status = std::uint8_t(settings_.hiStatus);
    } else if (fwPhyBusyLeft_ > 0) {
        --fwPhyBusyLeft_;
        status = kStatusBusy;
    } else {
        fwPhyActivities_.push_back(activity);
        const auto id = std::uint32_t(settings_.fwPhyId);
        switch (activity) {
        case 7:
            out[0] = (id & 0xFFFF0000u) | (std::uint32_t(settings_.fwPhySpeeds) & 0xFFFu);
            out[1] = id & 0xFFFFu;
            break;
        case 2:
            fwPhyLinkWord_ = in[0];
            out[0] = settings_.fwPhyOverTemperature ? 1 : 0;
            break;
        case 3:
            if (fwPhyLinkWord_ != 0)
                out[0] |= 1u << 24;
            if (settings_.fwPhyOverTemperature)
                out[0] |= 1u << 25;
            out[0] |= (fwPhyLinkWord_ & kRxPause) != 0 ? 1u << 21 : 0;
            out[0] |= (fwPhyLinkWord_ & kTxPause) != 0 ? 1u << 20 : 0;
            out[0] |= (settings_.fwPhyPartnerPause & 1) != 0 ? 1u << 29 : 0;
            out[0] |= (settings_.fwPhyPartnerPause & 2) != 0 ? 1u << 28 : 0;
            break;
        case 4:
        case 5:
        case 1:
            fwPhyLinkWord_ = 0;
            break;
        default:
            status = 0x03;
            break;
        }
    }
    auto be = [](std::uint32_t v) {
        return (v >> 24) | (v >> 8 & 0xFF00u) | (v << 8 & 0xFF0000u) | (v << 24);
    };
    // A short reply (`fw_phy_reply_bytes`) leaves the window past its data as the host wrote it.
    const auto replyBytes = std::uint32_t(settings_.fwPhyReplyBytes);
    regs_.poke(kWindow, 0x05u | replyBytes << 8 | std::uint32_t(status) << 16);
    for (std::uint32_t i = 0; i < 4; ++i)
        if (4 * (i + 1) <= replyBytes)
            regs_.poke(kWindow + 4 + 4 * i, be(out[i]));
    if (replyBytes == 20)
        regs_.poke(kWindow + 20, 0);
}

} // namespace hwasim::xgbe
