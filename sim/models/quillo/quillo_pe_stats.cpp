// The protocol engine's traffic counters (quillo_pe_stats.h).
#include "quillo/quillo_pe_stats.h"

#include <algorithm>
#include <utility>

namespace hwasim::quillo::pe {

namespace {

// Keeps wrapping traffic counters for each function in a PF and a VF block and shows them as
// read-only registers. The constructor hands one register row per counter and block to the
// register file. count() adds to the flat array `values_`, and register reads come back through
// counterRead, which finds the counter from the offset. Settings only fill the knobs; they reach
// the counters at the next reset().
constexpr Setting<PeStatsKnobs> kPeStatsSettings[] = {
    {.key = "pe_stats_wrap_counter",
     .store = Into<&PeStatsKnobs::wrapCounter>,
     .min = 0,
     .max = stats::kCounters - 1,
     .docDefault = "none",
     .help = "a PE statistics counter (0-8 are 32 bits wide, 9-34 64 bits) that starts, for every function "
             "of both blocks, `pe_stats_wrap_margin` below its wrap, so that it wraps once that much has "
             "been counted"},
    {.key = "pe_stats_wrap_margin",
     .store = Into<&PeStatsKnobs::wrapMargin>,
     .def = 0x100,
     .min = 1,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "how far below its wrap `pe_stats_wrap_counter` starts"},
};

constexpr bool Narrow(unsigned counter) {
    return counter < stats::kNarrowCounters;
}
// Masking with this after an addition is what makes a counter wrap at its own width.
constexpr std::uint64_t Mask(unsigned counter) {
    return Narrow(counter) ? 0xFFFFFFFFull : ~0ull;
}
// Registers of one counter's block: one per function, or two (low and high half) for a 64-bit counter.
constexpr std::uint32_t Registers(unsigned counter) {
    return Narrow(counter) ? stats::kFunctions : 2 * stats::kFunctions;
}

// One row per counter and block, named after the counter's number.
template <std::size_t... I> constexpr auto Names(std::index_sequence<I...>) {
    // Indices 0-34 name the PF rows and 35-69 the VF rows: 44 gives PE_STAT_VF_09. The 13
    // characters leave zero bytes in the 16-byte array, so each name is terminated.
    return std::array<std::array<char, 16>, sizeof...(I)>{
        {{'P', 'E', '_', 'S', 'T', 'A', 'T', '_', I < stats::kCounters ? 'P' : 'V', 'F', '_',
          char('0' + (I % stats::kCounters) / 10), char('0' + (I % stats::kCounters) % 10)}...}};
}
// Static storage, because the register rows keep views of these characters.
constexpr auto kNames = Names(std::make_index_sequence<2 * stats::kCounters>{});

} // namespace

StatsPart::StatsPart(RegisterFile& regs) {
    regs.add(*this, registerRows());
}

std::span<const Register<StatsPart>> StatsPart::registerRows() {
    // Built once, on the first call; the returned span stays valid since the array is static.
    static const auto kRows = [] {
        std::array<Register<StatsPart>, 2 * stats::kCounters> rows{};
        for (unsigned i = 0; i < rows.size(); ++i) {
            const unsigned counter = i % stats::kCounters;
            const std::uint32_t block = i < stats::kCounters ? 0 : stats::kVfDistance;
            rows[i] = Register<StatsPart>{.name = std::string_view(kNames[i].data()),
                                          .offset = stats::kPfBase[counter] + block,
                                          .readOnly = ~0u,
                                          .onRead = &StatsPart::counterRead,
                                          .count = Registers(counter)};
        }
        return rows;
    }();
    return kRows;
}

std::vector<SettingsDoc> StatsPart::Documents() {
    return {DocumentSettings("quillo-pe-stats", kPeStatsSettings)};
}

void StatsPart::applySettings(ModelParams& params) {
    ApplySettings(params, kPeStatsSettings, knobs_);
}

void StatsPart::reset() {
    std::fill(values_.begin(), values_.end(), 0);
    // The knob is optional because 0 is itself a valid counter number.
    if (!knobs_.wrapCounter) {
        return;
    }
    const unsigned counter = *knobs_.wrapCounter;
    // Unsigned subtraction gives the value that lies the margin below the wrap: a margin of 0x100
    // makes a 32-bit counter start at 0xFFFFFF00, and it reads 0 after 0x100 more.
    const std::uint64_t start = (0 - knobs_.wrapMargin) & Mask(counter);
    for (stats::Block block : {stats::Block::Pf, stats::Block::Vf})
        for (unsigned fn = 0; fn < stats::kFunctions; ++fn)
            values_[slot(block, fn, counter)] = start;
}

std::size_t StatsPart::slot(stats::Block block, unsigned fn, unsigned counter) {
    const std::size_t b = block == stats::Block::Vf ? 1 : 0;
    // Counters of one function lie together: VF, function 2, counter 5 is (48 + 2) × 35 + 5 = 1755
    // of 3360. Nothing is checked here, so callers must pass values in range.
    return (b * stats::kFunctions + fn) * stats::kCounters + counter;
}

void StatsPart::count(stats::Block block, unsigned fn, unsigned counter, std::uint64_t delta) {
    if (fn >= stats::kFunctions || counter >= stats::kCounters)
        return;
    std::uint64_t& v = values_[slot(block, fn, counter)];
    // A 32-bit counter at 0xFFFFFFFF that moves on by 2 reads 1.
    v = (v + delta) & Mask(counter);
}

std::uint64_t StatsPart::value(stats::Block block, unsigned fn, unsigned counter) const {
    if (fn >= stats::kFunctions || counter >= stats::kCounters)
        return 0;
    return values_[slot(block, fn, counter)];
}

std::uint32_t StatsPart::counterRead(RegisterAccess& a) {
    for (unsigned counter = 0; counter < stats::kCounters; ++counter) {
        for (stats::Block block : {stats::Block::Pf, stats::Block::Vf}) {
            const std::uint32_t base =
                stats::kPfBase[counter] + (block == stats::Block::Vf ? stats::kVfDistance : 0);
            // The blocks do not overlap, so at most one counter and block matches an offset.
            if (a.offset < base || a.offset >= base + 4 * Registers(counter))
                continue;
            // A 64-bit counter has two registers per function: index 5 is function 2, high half.
            // Each half is read from the live counter, with nothing latched between the two reads.
            const std::uint64_t v = values_[slot(block, Narrow(counter) ? a.index : a.index / 2, counter)];
            return Narrow(counter) || a.index % 2 == 0 ? std::uint32_t(v) : std::uint32_t(v >> 32);
        }
    }
    // Not reached through the registered rows, which use the same bases and sizes as this search.
    return 0;
}

} // namespace hwasim::quillo::pe
