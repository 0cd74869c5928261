/*
 * Counts frames that pass while DMA coalescing is on. frameMoved tests the enable bit in the MAC's
 * shared register file and raises the stored counter; software reads it back through the register
 * row, which clears it.
 */
#include "gbe/gbe_dmac.h"

namespace hwasim::gbe {

namespace {

constexpr Setting<DmacKnobs> kDmacSettings[] = {
    {.key = "dmac_counter_stuck",
     .type = SettingType::Boolean,
     .store = Into<&DmacKnobs::counterStuck>,
     .def = false,
     .help = "the DMA coalescing counter 0x3F1C never counts (a fault for the DMA coalescing test)"},
};

} // namespace

std::span<const Setting<DmacKnobs>> DmacSettingRows() {
    return kDmacSettings;
}

std::span<const Register<GbeDmac>> GbeDmac::registerRows() {
    static constexpr Register<GbeDmac> kRows[] = {
        {.name = "DMACR", .offset = reg::kDmacCtrl},
        {.name = "DMCCNT", .offset = reg::kDmacCounter, .readOnly = ~0u, .clearOnRead = true},
    };
    return kRows;
}

void GbeDmac::frameMoved() {
    if (knobs_.counterStuck || !(regs_.peek(reg::kDmacCtrl) & reg::kDmacEnable))
        return;
    std::uint32_t& count = regs_.stored(reg::kDmacCounter);
    // Saturates at 0xFFFFFFFF, since a wrap to 0 would look like a counter just cleared by a read.
    if (count != ~0u)
        ++count;
}

} // namespace hwasim::gbe
