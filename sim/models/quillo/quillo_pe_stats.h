// The protocol engine's traffic counters: 35 per HMC function (9 of 32 bits, then 26 of 64 bits), at a
// PF block and a VF block of registers. Counter c of function F lies at its base + 4 × F (32-bit) or
// + 8 × F (64-bit, low half first); the VF block is 0x8000 above the PF's. Both blocks serve functions 0 to
// 47. A counter counts up and wraps at its width; the registers read what it holds now.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::quillo::pe {

namespace stats {
constexpr unsigned kCounters = 35, kNarrowCounters = 9; // counters 0-8 are 32 bits wide
constexpr unsigned kFunctions = 48;
constexpr std::uint32_t kVfDistance = 0x8000;
// Each counter's PF base (counter 24, whose block no other counter uses, at 0x12A00).
constexpr std::array<std::uint32_t, kCounters> kPfBase = {
    0x10600, 0x10700, 0x12E00, 0x11200, 0x11300, 0x12F00, 0x13600, 0x13200, 0x13300,
    0x10200, 0x10400, 0x10800, 0x10C00, 0x11A00, 0x11C00, 0x11E00, 0x12200, 0x10E00,
    0x11000, 0x11400, 0x11800, 0x12400, 0x12600, 0x12800, 0x12A00, 0x13000, 0x13400,
    0x13E00, 0x14000, 0x13C00, 0x14400, 0x14600, 0x14200, 0x14800, 0x14A00,
};
enum class Block : std::uint8_t { Pf, Vf };
} // namespace stats

struct PeStatsKnobs {
    std::optional<std::uint32_t> wrapCounter; // none: every counter starts at 0
    std::uint64_t wrapMargin = 0x100;
};

class StatsPart {
  public:
    explicit StatsPart(RegisterFile& regs);
    static std::vector<SettingsDoc> Documents();
    void applySettings(ModelParams& params);
    // Power-on and resets: every counter back to its start (0, or `pe_stats_wrap_margin` below the wrap for
    // `pe_stats_wrap_counter`).
    void reset();

    // Counter `counter` of `fn` in `block` moves on by `delta`, wrapping at its width. Out of range: nothing.
    void count(stats::Block block, unsigned fn, unsigned counter, std::uint64_t delta);
    std::uint64_t value(stats::Block block, unsigned fn, unsigned counter) const;

    // ---- For tests ----
    PeStatsKnobs& knobs() { return knobs_; }

  private:
    static std::span<const Register<StatsPart>> registerRows();
    std::uint32_t counterRead(RegisterAccess& a);
    static std::size_t slot(stats::Block block, unsigned fn, unsigned counter);

    PeStatsKnobs knobs_;
    // By block, function and counter.
    std::vector<std::uint64_t> values_ = std::vector<std::uint64_t>(2 * stats::kFunctions * stats::kCounters);
};

} // namespace hwasim::quillo::pe
