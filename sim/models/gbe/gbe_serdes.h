// The link side of the gigabit MAC that is not the copper PHY: the fibre/serdes link to a partner
// (1000BASE-X auto-negotiation with configuration words) and the flow-control registers, as rows of
// the MAC's register file (GbeSerdes::registerRows, gbe_serdes.cpp):
//
//   FCAL 0x0028, FCAH 0x002C   pause-frame destination address (FCAH bits 15:0)
//   FCT 0x0030                 pause-frame EtherType (bits 15:0)
//   FCTTV 0x0170               pause time sent in pause frames (bits 15:0)
//   TXCW 0x0178                the transmitted configuration word: bit 31 auto-negotiation enable, bit 5
//                              full duplex, bits 7 and 8 symmetric and asymmetric pause
//   RXCW 0x0180                read only: bit 30 synchronised, bit 29 /C/ ordered sets received, bit 27
//                              invalid symbols, bits 15:0 the partner's configuration word while it is
//                              received or once auto-negotiation completed
//   FCRTL 0x2160, FCRTH 0x2168 receive thresholds (bits 18:3), FCRTL bit 31 XON enable
//   PCS_LCTL 0x4208            storage (bit 7 forces the flow-control resolution)
//   PCS_LSTS 0x420C            read only: bit 0 link OK, bit 16 auto-negotiation complete
//   PCS_ANADV 0x4218           storage: the local advertisement (bits 7 and 8 pause)
//   PCS_LPAB 0x421C            read only: the partner's ability once auto-negotiation completed
//
// With `media` "fiber" or "serdes" the MAC's STATUS bits 1 (link up), 0 (full duplex) and 7
// (1000 Mb/s) follow the link, and on fibre CTRL bit 19 reads the signal-detect input (set while a
// partner is connected). The link: a partner sending a signal synchronises the receiver (unless
// `serdes_sync` is false, and not while CTRL bit 3 holds the link in reset). With CTRL bit 6 (set
// link up) the link is up as soon as the receiver is synchronised. With TXCW bit 31 and a partner
// that negotiates, auto-negotiation completes `serdes_autoneg_us` after the last TXCW write, link
// reset release or partner change, and the link comes up; until then the partner's /C/ words arrive.
// A forced partner sends no /C/ words, so auto-negotiation never completes against it. With "copper"
// media (the default) none of this is seen: RXCW and PCS_LSTS read 0 and STATUS and CTRL are the MAC's.
//
// SerDes loopback: on a port whose SerDes is in use (fibre or serdes `media`, or a model that routes its
// port through the SerDes by a rule of its own, setSerdesSelected), the SerDes control register at 0x0024
// (the offset QZR_ADDR_CTRL shares, gbe_phy_ports.h, whose row stores it) loops every transmitted frame
// back to the receiver while bits 10 (SerDes enable) and 4 (loopback) are both set.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

namespace reg {
constexpr std::uint32_t kFcal = 0x0028;
constexpr std::uint32_t kFcah = 0x002C;
constexpr std::uint32_t kFct = 0x0030;
constexpr std::uint32_t kFcttv = 0x0170;
constexpr std::uint32_t kTxcw = 0x0178;
constexpr std::uint32_t kRxcw = 0x0180;
constexpr std::uint32_t kFcrtl = 0x2160;
constexpr std::uint32_t kFcrth = 0x2168;
constexpr std::uint32_t kPcsLctl = 0x4208;
constexpr std::uint32_t kPcsLsts = 0x420C;
constexpr std::uint32_t kPcsAnadv = 0x4218;
constexpr std::uint32_t kPcsLpab = 0x421C;
constexpr std::uint32_t kSerdesCtrl = 0x0024; // shares its row with QZR_ADDR_CTRL

constexpr std::uint32_t kSerdesCtrlLoopback = (1u << 10) | (1u << 4); // enable and loopback

constexpr std::uint32_t kCtrlFullDuplex = 1u << 0;
constexpr std::uint32_t kCtrlLinkReset = 1u << 3;
constexpr std::uint32_t kCtrlSetLinkUp = 1u << 6;
constexpr std::uint32_t kCtrlSignalDetect = 1u << 19;
// STATUS's link bits: full duplex, link up, the speed (bit 6 100 Mb/s, bit 7 1000 Mb/s, with bit 22 2500
// Mb/s).
constexpr std::uint32_t kStatusFullDuplex = 1u << 0;
constexpr std::uint32_t kStatusLinkUp = 1u << 1;
constexpr std::uint32_t kStatusSpeed100 = 1u << 6;
constexpr std::uint32_t kStatusSpeed1000 = 1u << 7;
constexpr std::uint32_t kStatusSpeed2500 = 1u << 22;
constexpr std::uint32_t kTxcwAutoneg = 1u << 31;
constexpr std::uint32_t kConfigFullDuplex = 1u << 5; // TXCW, RXCW bits 15:0, PCS_ANADV, PCS_LPAB
constexpr std::uint32_t kConfigSymPause = 1u << 7;
constexpr std::uint32_t kConfigAsymPause = 1u << 8;
constexpr std::uint32_t kRxcwInvalid = 1u << 27;
constexpr std::uint32_t kRxcwConfig = 1u << 29;
constexpr std::uint32_t kRxcwSync = 1u << 30;
constexpr std::uint32_t kPcsLinkOk = 1u << 0;
constexpr std::uint32_t kPcsAutonegComplete = 1u << 16;
} // namespace reg

enum class SerdesMedia : std::uint8_t { Copper, Fiber, Serdes };
enum class SerdesPartner : std::uint8_t { None, Autoneg, Forced };

// Settings and behaviour knobs of the link side (defaults: the settings table, gbe_serdes.cpp). Tests
// may change them at any time; a change of the partner takes effect at once (call
// GbeSerdes::partnerChanged to restart auto-negotiation).
struct SerdesKnobs {
    SerdesMedia media = SerdesMedia::Copper;
    SerdesPartner partner = SerdesPartner::Autoneg;
    unsigned partnerPause = 3; // 0 none, 1 symmetric, 2 asymmetric, 3 both
    bool sync = true;          // the receiver can synchronise to the partner
    bool invalidSymbols = false;
    std::uint64_t autonegNs = 0;
};

std::span<const Setting<SerdesKnobs>> SerdesSettingRows();

class GbeSerdes {
  public:
    explicit GbeSerdes(RegisterFile& regs) : regs_(regs) {}
    static std::span<const Register<GbeSerdes>> registerRows();

    void attach(FunctionContext& ctx) { ctx_ = &ctx; }
    // The MAC went back to power-on values.
    void reset() { restartAutoneg(); }

    // What the MAC's CTRL and STATUS show of the link (unchanged for copper media).
    std::uint32_t ctrlRead(std::uint32_t ctrl) const;
    void ctrlWritten(std::uint32_t old, std::uint32_t ctrl);
    std::uint32_t status(std::uint32_t status) const;

    // Older MACs show their fibre receiver through RXCW by a rule of their own (the legacy model):
    // the bits this returns are added to what RXCW reads.
    void setRxcwInput(std::function<std::uint32_t()> input) { rxcwInput_ = std::move(input); }
    // The g124 class reports its PCS link by its own rules (gbe_g124_model.h): PCS_LSTS reads this then.
    void setPcsStatusInput(std::function<std::uint32_t()> input) { pcsStatusInput_ = std::move(input); }
    // The g124 class routes its port through the SerDes when CTRL_EXT selects a SerDes link mode,
    // whatever `media` says: true from this makes the SerDes control register count.
    void setSerdesSelected(std::function<bool()> selected) { serdesSelected_ = std::move(selected); }
    // Transmitted frames loop back inside the SerDes (the rule above).
    bool loopback() const;
    // Told whenever the link may have changed: a CTRL or TXCW write, a partner change, a reset, and the
    // moment auto-negotiation completes (the MAC compares and reports a change).
    void setLinkListener(std::function<void()> listener) { linkListener_ = std::move(listener); }

    // ---- For tests --------------------------------------------------------------------------
    SerdesKnobs& knobs() { return knobs_; }
    const SerdesKnobs& knobs() const { return knobs_; }
    void partnerChanged() { restartAutoneg(); }
    bool linkUp() const;
    bool autonegComplete() const;

  private:
    std::uint32_t rxcwRead(RegisterAccess& a);
    void txcwWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t pcsStatusRead(RegisterAccess& a);
    std::uint32_t pcsPartnerRead(RegisterAccess& a);

    bool synchronised() const;
    // Auto-negotiation starts again now: the listener hears of it at once and when it completes.
    void restartAutoneg();
    void linkMayHaveChanged();
    std::uint32_t partnerWord() const;
    std::uint64_t now() const { return ctx_ ? ctx_->nowNs() : 0; }

    RegisterFile& regs_;
    SerdesKnobs knobs_;
    FunctionContext* ctx_ = nullptr;
    std::uint64_t autonegStartNs_ = 0;
    std::function<std::uint32_t()> rxcwInput_;
    std::function<std::uint32_t()> pcsStatusInput_;
    std::function<bool()> serdesSelected_;
    std::function<void()> linkListener_;
    std::optional<VirtualClock::EventId> autonegEvent_;
};

} // namespace hwasim::gbe
