// The 10-gigabit model's descriptor forms and transmit offloads.
//
// Revision 0 of the t101 keeps every descriptor bitwise inverted in memory (each dword the complement of
// its ordinary value). The DMA engine (xgbe_dma.cpp) reads a descriptor through descriptorRead and writes
// one back through descriptorWriteback: inverted again, or in ordinary form with `rev0_plain_writeback`.
//
// Transmit offloads of an advanced data descriptor (dword 2 & 0x20F00000 = 0x20300000) with its queue's
// last advanced context descriptor (0x20200000), as common/tx_offload.h describes them (dword 2 bit 31
// segmentation, dword 3 bits 8 and 9 the IPv4 and layer-4 checksums; the context's header lengths, IPv4
// bit 10, layer 4 in bits 12:11, MSS and TCP header length), and beside them:
//   FCoE      context dword 2 bit 15: the FC CRC and the trailer are appended (xgbe_fcoe.cpp)
//   tunnels   from the t105 on: with the tunnel bit of data dword 2 (bit 17 on the t105 and the t106_x,
//             which the library sets for VXLAN and NVGRE; bit 26 on the t106_a) the headers the context
//             describes lie behind the outer IP header and the tunnel (context dword 1 bits 23:16 and
//             31:24); the earlier MACs take the context's offsets from the frame's start, whatever the
//             tunnel bits say
//   BCN       data dword 3 bit 7: the CM tag, on the chips with BCN transmit (hasBcn; the DMA engine
//             inserts it, xgbe_dma.h)
#include "xgbe/xgbe.h"

#include "common/tx_offload.h"

namespace hwasim::xgbe {

namespace {

// The PCI revision of the t101 whose descriptors are inverted.
constexpr std::uint32_t kInvertedRevision = 0;
constexpr std::uint16_t kRevisionOffset = 0x08;

constexpr Setting<XgbeSettings> kOffloadSettings[] = {
    {.key = "rev0_plain_writeback",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::rev0PlainWriteback>,
     .def = false,
     .help = "t101 at PCI revision 0: the DMA engine writes descriptors back in ordinary form instead of "
             "inverted (it always reads them inverted)"},
};

constexpr std::uint32_t kClassMask = 0x20F00000;
constexpr std::uint32_t kContextClass = 0x20200000;
constexpr std::uint32_t kAdvancedDataClass = 0x20300000;
constexpr std::uint32_t kContextFcoe = 1u << 15;     // context dword 2
constexpr std::uint32_t kDataTunnelT106a = 1u << 26; // data dword 2
constexpr std::uint32_t kDataTunnelGen4 = 1u << 17;  // data dword 2, the t105 and the t106_x

void Invert(std::uint32_t* words) {
    for (int i = 0; i < 4; ++i)
        words[i] = ~words[i];
}

} // namespace

std::span<const Setting<XgbeSettings>> XgbeModel::offloadSettings() {
    return kOffloadSettings;
}

bool XgbeModel::invertedDescriptors() const {
    return settings_.chip == Chip::T101 && ctx_ != nullptr &&
           (ctx_->config().read(kRevisionOffset, 1) & 0xFF) == kInvertedRevision;
}

void XgbeModel::descriptorRead(std::uint32_t* words) const {
    if (invertedDescriptors())
        Invert(words);
}

void XgbeModel::descriptorWriteback(std::uint32_t* words) const {
    if (invertedDescriptors() && !settings_.rev0PlainWriteback)
        Invert(words);
}

bool XgbeModel::hasBcn() const {
    const Chip chip = settings_.chip;
    return chip == Chip::T102 || chip == Chip::T104 || chip == Chip::T105 || chip == Chip::T106X;
}

std::uint32_t XgbeModel::tunnelBit() const {
    switch (settings_.chip) {
    case Chip::T105:
    case Chip::T106X:
        return kDataTunnelGen4;
    case Chip::T106A:
        return kDataTunnelT106a;
    default:
        return 0;
    }
}

bool XgbeModel::transmitOffloads(std::vector<std::uint8_t>& frame, const std::uint32_t* context,
                                 const std::uint32_t* data, std::vector<std::vector<std::uint8_t>>* frames) const {
    if ((data[2] & kClassMask) != kAdvancedDataClass || (context[2] & kClassMask) != kContextClass)
        return false;
    if ((context[2] & kContextFcoe) != 0) {
        appendFcoeTrailer(frame);
        return false;
    }
    std::size_t tunnel = 0;
    if ((data[2] & tunnelBit()) != 0)
        tunnel = ((context[1] >> 16) & 0xFF) + (context[1] >> 24);
    const std::optional<common::TxOffloadPlan> plan = common::AdvancedTxPlan(context, data[2], data[3], tunnel);
    if (!plan)
        return false;
    *frames = common::ApplyTxOffloads(std::move(frame), *plan);
    return true;
}

} // namespace hwasim::xgbe
