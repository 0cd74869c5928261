// The 10-gigabit model's descriptor forms: revision 0 of the t101 keeps every descriptor bitwise inverted
// in memory (each dword the complement of its ordinary value). The DMA engine (xgbe_dma.cpp) reads a
// descriptor through descriptorRead and writes one back through descriptorWriteback: inverted again, or in
// ordinary form with `rev0_plain_writeback`.
#include "xgbe/xgbe.h"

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

} // namespace hwasim::xgbe
