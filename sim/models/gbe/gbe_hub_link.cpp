// The platform hub's link status, latency tolerance, OBFF and packet-buffer registers.
#include "gbe/gbe_hub_link.h"

namespace hwasim::gbe {

namespace {

constexpr std::uint32_t kStatusFullDuplex = 1u << 0;
constexpr std::uint32_t kStatusLinkUp = 1u << 1;
constexpr std::uint32_t kStatusSpeed100 = 1u << 6;
constexpr std::uint32_t kStatusSpeed1000 = 1u << 7;
// The four bits that status() replaces as one group, mask 0xC3. Clearing them together keeps a
// stale speed or duplex bit from mixing with the PHY's.
constexpr std::uint32_t kStatusLinkBits =
    kStatusFullDuplex | kStatusLinkUp | kStatusSpeed100 | kStatusSpeed1000;
constexpr std::uint32_t kObffHwmBits = 0x1F;

// Default 0x1003 has scale 4 and value 3: 3 × 2^20 ns, about 3.1 ms. Default `pba` 0x000E001A
// gives 26 KB to receive and 14 KB to transmit.
constexpr Setting<HubLinkKnobs> kHubLinkSettings[] = {
    {.key = "ltr_max_snoop",
     .store = Into<&HubLinkKnobs::ltrMaxSnoop>,
     .def = 0x1003,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "configuration word 0xA8: the platform's longest acceptable snoop latency (bits 12:10 scale, "
             "9:0 value: value × 2^(5 × scale) ns)"},
    {.key = "ltr_max_nosnoop",
     .store = Into<&HubLinkKnobs::ltrMaxNoSnoop>,
     .def = 0x1003,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "configuration word 0xAA: the same for no-snoop requests"},
    {.key = "pba",
     .store = Into<&HubLinkKnobs::pba>,
     .def = 0x000E001A,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "packet buffer allocation (0x1000) at power-on: bits 15:0 the receive share in KB"},
};

} // namespace

std::span<const Setting<HubLinkKnobs>> HubLinkSettingRows() {
    return kHubLinkSettings;
}

std::span<const Register<GbeHubLink>> GbeHubLink::registerRows() {
    using L = GbeHubLink;
    static constexpr Register<L> kRows[] = {
        // Timer in bits 31:16, enables in bits 0 and 12.
        {.name = "OBFF_CTRL", .offset = reg::kObffCtrl},
        // Bits 4:0: the high-water mark in KB.
        {.name = "OBFF_HWM", .offset = reg::kObffHwm, .readOnly = ~kObffHwmBits},
        // A write with bit 30 sends the latency tolerance message; the bit reads 0 again.
        {.name = "LTRV", .offset = reg::kLtrv, .onWrite = &L::ltrvWritten},
        {.name = "TIPG", .offset = reg::kTipg, .reset = 0x00000008},
        // PBA (0x1000) is the DMA engine's row (gbe_dma.h); it powers on with `pba`.
    };
    return kRows;
}

// The settings' maximum of 0xFFFF keeps the narrowing to 16 bits lossless.
void GbeHubLink::attach(FunctionContext& ctx) {
    ctx.config().setRaw16(reg::kConfigLtrMaxSnoop, std::uint16_t(knobs_.ltrMaxSnoop));
    ctx.config().setRaw16(reg::kConfigLtrMaxNoSnoop, std::uint16_t(knobs_.ltrMaxNoSnoop));
}

// Without link the argument comes back untouched, so the configured bits show through.
std::uint32_t GbeHubLink::status(std::uint32_t status) const {
    if (!phy_.linkUp())
        return status;
    // Example: 0x80 passed in with a 100 Mb/s full-duplex link becomes 0x43. Bits outside the
    // group survive.
    std::uint32_t bits =
        (status & ~kStatusLinkBits) | kStatusLinkUp | (phy_.fullDuplex() ? kStatusFullDuplex : 0);
    // A 10 Mb/s link sets neither speed bit, which is its encoding 00b.
    if (phy_.speed() >= 1000)
        bits |= kStatusSpeed1000;
    else if (phy_.speed() == 100)
        bits |= kStatusSpeed100;
    return bits;
}

// Without bit 30 the write is plain storage and queues no message.
void GbeHubLink::ltrvWritten(RegisterAccess& a, std::uint32_t) {
    if (!(a.value & reg::kLtrvSend))
        return;
    // The send bit has to go before the split, or it would turn up as bit 14 of the no-snoop half.
    // Writing 0xD0039003 stores 0x90039003 and queues 0x9003 for both halves.
    a.value &= ~reg::kLtrvSend;
    ltr_.push_back(LtrMessage{std::uint16_t(a.value & 0xFFFF), std::uint16_t(a.value >> 16)});
}

} // namespace hwasim::gbe
