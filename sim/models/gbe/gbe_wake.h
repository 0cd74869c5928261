// Power and cable features of the gigabit models that the diagnostics' small feature tests look at:
// wake-up detection, Energy-Efficient Ethernet low-power idle, and the cable diagnostic (time-domain
// reflectometry) of an external PHY. The wake-up registers are the MAC's rows (gbe_mac.h); EEER is this
// unit's row on the g124 class; the TDR registers live in the PHY's MMD space (gbe_phy.h hands them here).
//
// Wake-up: every frame that reaches the port, whether the receiver is on or not, is checked against
// the wake-up filter control (WUFC 0x5808) and latches the matching events in the wake-up status
// (WUS 0x5810, write one to clear):
//   bit 1 (MAG)  magic packet: six 0xFF bytes followed by sixteen copies of the station address
//                (receive address 0), in a frame to broadcast, to a multicast address or to that address
//   bit 2 (EX)   the destination is a valid receive address
//   bit 3 (MC)   the destination is a multicast address other than broadcast
//   bit 4 (BC)   the destination is broadcast
// each only while its WUFC bit is set. Faulty forms (`wake_fault`): `silent` latches nothing, `stray`
// latches EX with every event, so a broadcast frame shows an exact-address match too.
//
// EEE (g124 class, EEER 0x0E30, kept through a software reset): bits 16-18 enable low-power idle (transmit,
// receive, flow control), bit 28 forces the EEE negotiation (a loopback has no partner to negotiate with).
// Bit 29 reads 1 while EEE is negotiated: bits 16 and 17 set, and forced or offered by the link partner
// (`eee_partner`); bits 30 and 31 read 1 while the link idles in low power: EEE negotiated, the link up and
// no frame sent or received for `eee_idle_us`. Faulty forms (`eee_fault`): `no-idle` never enters low-power
// idle, `stuck-idle` stays in it through traffic.
//
// The external PHY's cable diagnostic (MMD device 30) is common/cable_tdr.h's.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "common/cable_tdr.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

namespace reg {
constexpr std::uint32_t kEeer = 0x0E30;
} // namespace reg

// Wake-up filter and status bits (WUFC and WUS share them).
constexpr std::uint32_t kWakeMagic = 1u << 1;
constexpr std::uint32_t kWakeExact = 1u << 2;
constexpr std::uint32_t kWakeMulticast = 1u << 3;
constexpr std::uint32_t kWakeBroadcast = 1u << 4;

// EEER bits.
constexpr std::uint32_t kEeerTxLpi = 1u << 16;
constexpr std::uint32_t kEeerRxLpi = 1u << 17;
constexpr std::uint32_t kEeerForceNegotiation = 1u << 28;
constexpr std::uint32_t kEeerNegotiated = 1u << 29;
constexpr std::uint32_t kEeerRxIdle = 1u << 30;
constexpr std::uint32_t kEeerTxIdle = 1u << 31;
constexpr std::uint32_t kEeerStatusBits = kEeerNegotiated | kEeerRxIdle | kEeerTxIdle;
// EEER keeps its settings through a software reset (CTRL bit 26): only a power cycle puts this reset
// group of the register file back (the model calls RegisterFile::reset with it).
constexpr std::uint8_t kEeePowerCycleGroup = 3;

enum class WakeFault : std::uint8_t { None, Silent, Stray };
enum class EeeFault : std::uint8_t { None, NoIdle, StuckIdle };

// Settings and knobs (defaults: the settings table, gbe_wake.cpp). Tests may change them at any time.
struct WakeKnobs {
    WakeFault wakeFault = WakeFault::None;
    std::uint64_t eeeIdleNs = 200000;
    EeeFault eeeFault = EeeFault::None;
};

std::span<const Setting<WakeKnobs>> WakeSettingRows();

class GbeWake {
  public:
    explicit GbeWake(RegisterFile& regs) : regs_(regs), tdr_([this] { return now(); }) {}
    GbeWake(const GbeWake&) = delete;
    GbeWake& operator=(const GbeWake&) = delete;
    // EEER, for the models that have EEE (the g124 class).
    static std::span<const Register<GbeWake>> eeeRows();

    void attach(FunctionContext& ctx) { ctx_ = &ctx; }
    WakeKnobs& knobs() { return knobs_; }
    common::CableTdr& tdr() { return tdr_; }
    // The link as the port sees it, and whether the link partner offers EEE (set by the DMA engine and
    // the MAC model).
    std::function<bool()> linkUp;
    std::function<bool()> partnerEee;

    // A frame reached the port (before the receive filters): it may latch wake-up events, and it is
    // traffic.
    void frameArrived(std::span<const std::uint8_t> frame);
    // A frame left the port.
    void frameSent() { lastTrafficNs_ = now(); }

  private:
    std::uint64_t now() const { return ctx_ ? ctx_->nowNs() : 0; }
    std::uint32_t eeerRead(RegisterAccess& a);

    RegisterFile& regs_;
    FunctionContext* ctx_ = nullptr;
    WakeKnobs knobs_;
    std::uint64_t lastTrafficNs_ = 0;
    common::CableTdr tdr_;
};

} // namespace hwasim::gbe
