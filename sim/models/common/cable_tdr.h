// The cable diagnostic (time-domain reflectometry) of an external copper PHY, in its MMD device 30:
// writing bit 4 of 0xC470 starts a run; bit 4 reads 1 for `tdr_ms`, then 0xC800 reads `tdr_status` (four
// 3-bit pair fields, nonzero: a fault on that pair) and 0xC801, 0xC803, 0xC805, 0xC807 read `tdr_pair_a`
// to `tdr_pair_d` (bits 15-8: distance in metres of the pair's worst reflection). Before the first run
// completes they read 0. Faulty form: `tdr_stuck` keeps bit 4 set.
//
// The models whose PHYs have one hand it the accesses to device 30; it answers the registers above and
// leaves every other one to the PHY.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "hwasim/model.h"
#include "hwasim/settings.h"

namespace hwasim::common {

struct CableTdrKnobs {
    std::uint64_t runNs = 1500000000;
    bool stuck = false;
    std::uint32_t status = 0;
    std::uint32_t pairs[4] = {}; // pairs A to D
};

class CableTdr {
  public:
    static constexpr unsigned kDevice = 30;
    static constexpr std::uint16_t kControl = 0xC470, kStart = 1u << 4;
    static constexpr std::uint16_t kStatus = 0xC800;
    static constexpr std::uint16_t kPairA = 0xC801; // B, C, D every second register
    using Clock = std::function<std::uint64_t()>;

    explicit CableTdr(Clock clock) : clock_(std::move(clock)) {}

    // The machine-file keys (table "cable-tdr" in machines/README.md) into the knobs.
    static SettingsDoc Document();
    static void ApplySettings(ModelParams& params, CableTdrKnobs& knobs);

    CableTdrKnobs& knobs() { return knobs_; }
    // True when (device, reg) is one of the registers above (the value read is then in *value); false
    // for every other register, which the PHY keeps itself.
    bool read(unsigned device, std::uint16_t reg, std::uint16_t* value);
    bool written(unsigned device, std::uint16_t reg, std::uint16_t value);
    // Power-on: no run, no results.
    void reset();

  private:
    bool running();
    std::uint64_t now() const { return clock_ ? clock_() : 0; }

    Clock clock_;
    CableTdrKnobs knobs_;
    std::optional<std::uint64_t> startedNs_;
    bool done_ = false;
};

} // namespace hwasim::common
