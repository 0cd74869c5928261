// DMA coalescing of the g129 and g131, as rows of the MAC's register file (GbeDmac::registerRows,
// gbe_dmac.cpp):
//
//   DMACR 0x2508      storage: bits 13:0 the coalescing timer (64 us units), bit 31 coalescing on
//   DMCCNT 0x3F1C     read only, cleared by a read: frames the port sent or received while coalescing was
//                     on (with `dmac_counter_stuck` it never counts)
#pragma once
#include <cstdint>
#include <span>

#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

namespace reg {
constexpr std::uint32_t kDmacCtrl = 0x2508;
constexpr std::uint32_t kDmacCounter = 0x3F1C;
constexpr std::uint32_t kDmacEnable = 1u << 31;
} // namespace reg

struct DmacKnobs {
    bool counterStuck = false; // the counter never counts
};

std::span<const Setting<DmacKnobs>> DmacSettingRows();

class GbeDmac {
  public:
    explicit GbeDmac(RegisterFile& regs) : regs_(regs) {}
    static std::span<const Register<GbeDmac>> registerRows();

    // A frame went out or came in: counted while coalescing is on.
    void frameMoved();

    // ---- For tests --------------------------------------------------------------------------
    DmacKnobs& knobs() { return knobs_; }

  private:
    RegisterFile& regs_;
    DmacKnobs knobs_;
};

} // namespace hwasim::gbe
