// The copper cable of a simulated gigabit port: its pairs and the machine-file keys that set them.
#include "gbe/gbe_cable.h"

#include <charconv>

namespace hwasim::gbe {

namespace {

// hasDistance steers both directions, parsing and formatting, so a pair that is formatted can be
// parsed back.
struct StateWord {
    std::string_view word;
    CablePairState state;
    bool hasDistance;
};
// Needs one row for each CablePairState: a state without a row is formatted as "?" and cannot be
// set from a machine file.
constexpr StateWord kStateWords[] = {
    {"good", CablePairState::Good, false},         {"short", CablePairState::Short, true},
    {"open", CablePairState::Open, true},          {"mismatch", CablePairState::Mismatch, true},
    {"untestable", CablePairState::Untestable, false},
};
// Inclusive. The error text of ParseCablePair and the help of `cable_pair_a` spell out the same
// limit and must change with it.
constexpr std::uint32_t kMaxMetres = 1000;

// The pair index is a template parameter, so each of the four keys gets its own function and the
// row needs no extra argument. An empty result means the value was accepted.
template <unsigned N> std::string parsePair(GbeCable& c, const Value& v) {
    if (!v.is(Value::Type::String))
        return "expected a string such as \"good\" or \"short:12\"";
    return ParseCablePair(v.string, &c.pairs[N]);
}

constexpr std::string_view kPairDocType =
    "`\"good\"` \\| `\"short:M\"` \\| `\"open:M\"` \\| `\"mismatch:M\"` \\| `\"untestable\"`";

// The choices of `cable_tdr_fault` stand in the order of TdrFault. `cable_tdr_ms` is given in
// milliseconds and stored in nanoseconds: 200 times the scale of 1000000 gives the 200000000 that
// GbeCable also starts with.
constexpr Setting<GbeCable> kCableSettings[] = {
    {.key = "cable_plugged",
     .type = SettingType::Boolean,
     .store = Into<&GbeCable::plugged>,
     .def = true,
     .help = "a cable is plugged into the port; `false`: no link, and the TDR sees every pair open at 0 m"},
    {.key = "cable_pair_a",
     .type = SettingType::Custom,
     .parse = parsePair<0>,
     .docType = kPairDocType,
     .docDefault = "`\"good\"`",
     .help = "pair A as the TDR sees it: good, shorted, open or mismatched (impedance step, a soft fault) M "
             "metres (0-1000) from the port, or untestable"},
    {.key = "cable_pair_b",
     .type = SettingType::Custom,
     .parse = parsePair<1>,
     .docType = kPairDocType,
     .docDefault = "`\"good\"`",
     .help = "pair B, as `cable_pair_a`"},
    {.key = "cable_pair_c",
     .type = SettingType::Custom,
     .parse = parsePair<2>,
     .docType = kPairDocType,
     .docDefault = "`\"good\"`",
     .help = "pair C, as `cable_pair_a`"},
    {.key = "cable_pair_d",
     .type = SettingType::Custom,
     .parse = parsePair<3>,
     .docType = kPairDocType,
     .docDefault = "`\"good\"`",
     .help = "pair D, as `cable_pair_a`"},
    {.key = "cable_tdr_ms",
     .store = Into<&GbeCable::tdrNs>,
     .def = 200,
     .min = 0,
     .max = 600000,
     .scale = 1000000,
     .help = "time a TDR run of the PHY takes from its start until its busy bit clears"},
    {.key = "cable_tdr_fault",
     .type = SettingType::Choice,
     .store = Into<&GbeCable::tdrFault>,
     .def = 0,
     .choices = "none|stuck|invalid|no-standby|unsteady",
     .help = "a fault of the PHY's TDR: `stuck` runs never complete (busy stays set), `invalid` runs complete "
             "with invalid data (valid bit clear, invalid codes), `no-standby` the qrd LSI PHYs never enter "
             "standby, `unsteady` successive qef readings never repeat"},
    {.key = "cable_tdr_fault_runs",
     .store = Into<&GbeCable::tdrFaultRuns>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .help = "the `cable_tdr_fault` hits only the next N TDR runs; `0`: every run"},
};

} // namespace

// Unplugging hides the configured pairs without changing them, so they are back once the cable is
// plugged in again.
CablePair GbeCable::seen(unsigned pair) const {
    if (!plugged)
        return {CablePairState::Open, 0};
    // The mask keeps the index inside the array: 4 wraps round to pair 0.
    return pairs[pair & 3];
}

// Only a question about the configured fault counts as a hit; asking about another one leaves the
// run count alone.
bool GbeCable::takeFault(TdrFault fault) {
    if (tdrFault != fault || fault == TdrFault::None)
        return false;
    // With tdrFaultRuns = 2 the first call leaves 1, the second leaves 0 and clears the fault but
    // still returns true, and the third returns false. A count that starts at 0 is never
    // decremented, so the fault stays.
    if (tdrFaultRuns > 0 && --tdrFaultRuns == 0)
        tdrFault = TdrFault::None;
    return true;
}

// A short at 12 metres gives "short:12"; for a state without a distance, metres is left out
// whatever it holds.
std::string FormatCablePair(const CablePair& pair) {
    for (const StateWord& w : kStateWords)
        if (w.state == pair.state)
            return w.hasDistance ? std::string(w.word) + ":" + std::to_string(pair.metres) : std::string(w.word);
    return "?";
}

// Writes *pair only on success, so a rejected text leaves the old pair as it was.
std::string ParseCablePair(std::string_view text, CablePair* pair) {
    const std::size_t colon = text.find(':');
    // Without a colon, find returns npos and the word is the whole text; "short:12" splits into
    // "short" and "12".
    const std::string_view word = text.substr(0, colon);
    for (const StateWord& w : kStateWords) {
        if (w.word != word)
            continue;
        CablePair p{w.state, 0};
        if (w.hasDistance) {
            if (colon == std::string_view::npos)
                return "expected \"" + std::string(word) + ":M\" with the distance M in metres";
            const std::string_view digits = text.substr(colon + 1);
            const char* end = digits.data() + digits.size();
            const auto [ptr, ec] = std::from_chars(digits.data(), end, p.metres);
            // from_chars stops at the first character that is no digit, so comparing ptr with end
            // rejects "12m". A minus sign, an empty distance or a number too large for 32 bits
            // also fails.
            if (digits.empty() || ec != std::errc() || ptr != end || p.metres > kMaxMetres)
                return "expected a distance from 0 to 1000 metres after \"" + std::string(word) + ":\"";
        } else if (colon != std::string_view::npos) {
            // Appended rather than added to a literal: GCC 12 at -O3 reads the inlined operator+ as an
            // overlapping copy (-Wrestrict).
            std::string message = "\"";
            message.append(word).append("\" takes no distance");
            return message;
        }
        *pair = p;
        return {};
    }
    // Reached when no word matched exactly; the comparison is case-sensitive, so "Good" ends up
    // here.
    return "expected \"good\", \"short:M\", \"open:M\", \"mismatch:M\" or \"untestable\"";
}

// The span views a constant table with static lifetime, so callers may keep it.
std::span<const Setting<GbeCable>> CableSettingRows() {
    return kCableSettings;
}

} // namespace hwasim::gbe
