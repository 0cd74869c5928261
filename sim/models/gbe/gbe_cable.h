// The copper cable plugged into a simulated gigabit port, as the PHY's cable diagnostics see it.
//
// Each port (each gigabit MAC model) has one cable: plugged or not, and four pairs (A to D), each
// good, shorted, open, mismatched (an impedance step, a soft fault) or untestable (the PHY cannot
// measure it), with the distance in metres from the port to the fault. An unplugged cable looks open
// at the connector (0 m) on every pair and gives no link. The PHY's TDR engines (gbe_tdr.h) encode
// what they see of it into their registers; a PHY that has no code for a state reads it as the
// nearest one it has (gbe_tdr.h says which).
//
// Setting it:
//   machine file, in the port's [[pci]] entry (the `gbe-cable` keys, machines/README.md):
//       cable_plugged = true
//       cable_pair_c  = "short:12"      # "good", "short:M", "open:M", "mismatch:M", "untestable"
//       cable_tdr_fault = "stuck"       # a TDR run never completes (time-out), see TdrFault
//   tests, at any time (a TDR run samples the cable when it starts):
//       GbeCable& cable = model.phyKnobs().cable;
//       cable.pairs[2] = {CablePairState::Short, 12};
//       cable.tdrFault = TdrFault::Stuck;
//       model.phy().setCablePlugged(false);   // plugging changes the link: the PHY renegotiates
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hwasim/settings.h"

namespace hwasim::gbe {

enum class CablePairState : std::uint8_t { Good, Short, Open, Mismatch, Untestable };

struct CablePair {
    CablePairState state = CablePairState::Good;
    std::uint32_t metres = 0; // distance to the fault; 0 for a good pair
};

// Faults of the TDR engines themselves (the cable may be fine).
enum class TdrFault : std::uint8_t {
    None,
    Stuck,     // a started run never completes: busy bits stay set (the diagnostics' time-outs)
    Invalid,   // runs complete with their data marked invalid (valid bits clear, invalid codes)
    NoStandby, // qrd LSI PHYs never enter standby
    Unsteady,  // qef: successive readings never repeat
};

struct GbeCable {
    bool plugged = true;
    std::array<CablePair, 4> pairs{};
    std::uint64_t tdrNs = 200'000'000; // time a TDR run takes (`cable_tdr_ms`)
    TdrFault tdrFault = TdrFault::None;
    std::uint32_t tdrFaultRuns = 0; // the fault hits the next N runs only; 0: every run

    // What a measurement sees on pair `pair` (0-3): the pair, or open at 0 m when unplugged.
    CablePair seen(unsigned pair) const;
    // Whether the next TDR run is hit by the fault `fault`; counts the run down (call once per run).
    bool takeFault(TdrFault fault);
};

// "good", "short:12", ... (the machine-file form of a pair); parseCablePair: "" or what is wrong.
std::string FormatCablePair(const CablePair& pair);
std::string ParseCablePair(std::string_view text, CablePair* pair);

// The `gbe-cable` keys.
std::span<const Setting<GbeCable>> CableSettingRows();

} // namespace hwasim::gbe
