// The platform hub's link and link-power registers beside the gigabit MAC (owned by GbeHubModel):
//
//   STATUS 0x0008   while the copper PHY has link, bits 0 (full duplex), 1 (link up) and 7:6 (speed: 00b 10,
//                   01b 100, 10b 1000) follow it; without link they are the `status` key's
//   OBFF 0x00F0     storage: OBFF timer in bits 31:16, enables in bits 0 and 12
//   OBFF_HWM 0x00F4 bits 4:0 the OBFF high-water mark (KB); the other bits read 0
//   LTRV 0x00F8     latency tolerance: snoop half in 15:0, no-snoop half in 31:16 (each bit 15 required,
//                   bits 12:10 scale, 9:0 value). A write with bit 30 sends the message to the platform
//                   (kept in ltrMessages()); bit 30 reads 0 again
//   TIPG 0x0410     storage (transmit inter-packet gap in bits 9:0), power-on 0x00000008
//   PBA 0x1000      the DMA engine's row (gbe_dma.h), power-on `pba` (receive share in KB in bits 15:0,
//                   transmit share in 31:16; the two make the packet buffer)
//
// Configuration words 0xA8 and 0xAA hold the platform's longest acceptable snoop and no-snoop latencies
// (`ltr_max_snoop`, `ltr_max_nosnoop`), read only.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "gbe/gbe_phy.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

namespace reg {
constexpr std::uint32_t kObffCtrl = 0x00F0;
constexpr std::uint32_t kObffHwm = 0x00F4;
constexpr std::uint32_t kLtrv = 0x00F8;
constexpr std::uint32_t kTipg = 0x0410;
constexpr std::uint32_t kLtrvSend = 1u << 30;
constexpr std::uint16_t kConfigLtrMaxSnoop = 0xA8;
constexpr std::uint16_t kConfigLtrMaxNoSnoop = 0xAA;
} // namespace reg

struct HubLinkKnobs {
    std::uint32_t ltrMaxSnoop = 0;   // configuration word 0xA8
    std::uint32_t ltrMaxNoSnoop = 0; // configuration word 0xAA
    std::uint32_t pba = 0;           // PBA at power-on
};

std::span<const Setting<HubLinkKnobs>> HubLinkSettingRows();

class GbeHubLink {
  public:
    // One latency tolerance message as the platform received it.
    struct LtrMessage {
        std::uint16_t snoop = 0;
        std::uint16_t noSnoop = 0;
    };

    explicit GbeHubLink(GbePhy& phy) : phy_(phy) {}
    static std::span<const Register<GbeHubLink>> registerRows();

    // Puts the platform's latency words into configuration space.
    void attach(FunctionContext& ctx);
    // STATUS with bits 0, 1, 7:6 from the PHY's link while it has one (else `status` as it is).
    std::uint32_t status(std::uint32_t status) const;

    HubLinkKnobs& knobs() { return knobs_; }
    const std::vector<LtrMessage>& ltrMessages() const { return ltr_; }
    void clearLtrMessages() { ltr_.clear(); }

  private:
    void ltrvWritten(RegisterAccess& a, std::uint32_t old);

    GbePhy& phy_;
    HubLinkKnobs knobs_;
    std::vector<LtrMessage> ltr_;
};

} // namespace hwasim::gbe
