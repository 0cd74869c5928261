// The external copper PHY's cable diagnostic (cable_tdr.h).
#include "common/cable_tdr.h"

namespace hwasim::common {

namespace {

// Upper limit of the register-valued settings, so the 16-bit casts in read() drop no bits of a
// configured value.
constexpr std::int64_t kU16 = 0xFFFF;

// The pair settings store through lambdas because a pointer to member can name the array `pairs`
// but not one of its elements. `tdr_ms` is scaled from milliseconds to nanoseconds: 1500 * 1000000
// = 1500000000, the default of `runNs`.
constexpr Setting<CableTdrKnobs> kTdrSettings[] = {
    {.key = "tdr_ms",
     .store = Into<&CableTdrKnobs::runNs>,
     .def = 1500,
     .min = 0,
     .max = 600000,
     .scale = 1000000,
     .help = "time the external PHY's cable diagnostic runs (MMD 30 register 0xC470 bit 4)"},
    {.key = "tdr_stuck",
     .type = SettingType::Boolean,
     .store = Into<&CableTdrKnobs::stuck>,
     .def = false,
     .help = "the cable diagnostic never completes: 0xC470 bit 4 stays set once started"},
    {.key = "tdr_status",
     .store = Into<&CableTdrKnobs::status>,
     .def = 0,
     .min = 0,
     .max = kU16,
     .hex = true,
     .help = "MMD 30 register 0xC800 after a diagnostic: four 3-bit pair fields (bits 14-12, 10-8, 6-4, "
             "2-0), nonzero for a fault on the pair"},
    {.key = "tdr_pair_a",
     .store = [](CableTdrKnobs& k, const SettingValue& v) { k.pairs[0] = std::uint32_t(v.integer); },
     .def = 0,
     .min = 0,
     .max = kU16,
     .hex = true,
     .help = "MMD 30 register 0xC801 after a diagnostic: bits 15-8 the distance in meters of pair A's "
             "worst reflection"},
    {.key = "tdr_pair_b",
     .store = [](CableTdrKnobs& k, const SettingValue& v) { k.pairs[1] = std::uint32_t(v.integer); },
     .def = 0,
     .min = 0,
     .max = kU16,
     .hex = true,
     .help = "MMD 30 register 0xC803: pair B, as `tdr_pair_a`"},
    {.key = "tdr_pair_c",
     .store = [](CableTdrKnobs& k, const SettingValue& v) { k.pairs[2] = std::uint32_t(v.integer); },
     .def = 0,
     .min = 0,
     .max = kU16,
     .hex = true,
     .help = "MMD 30 register 0xC805: pair C, as `tdr_pair_a`"},
    {.key = "tdr_pair_d",
     .store = [](CableTdrKnobs& k, const SettingValue& v) { k.pairs[3] = std::uint32_t(v.integer); },
     .def = 0,
     .min = 0,
     .max = kU16,
     .hex = true,
     .help = "MMD 30 register 0xC807: pair D, as `tdr_pair_a`"},
};

} // namespace

SettingsDoc CableTdr::Document() {
    return DocumentSettings("cable-tdr", kTdrSettings);
}

// Qualified, because inside the class the plain name finds this member, which hides the
// namespace's function.
void CableTdr::ApplySettings(ModelParams& params, CableTdrKnobs& knobs) {
    hwasim::ApplySettings(params, kTdrSettings, knobs);
}

void CableTdr::reset() {
    startedNs_.reset();
    done_ = false;
}

// No timer ends a run: the first call at or after its end clears the start time and sets `done_`.
// With `runNs` 0 that is the next call after the start.
bool CableTdr::running() {
    if (!startedNs_)
        return false;
    if (knobs_.stuck)
        return true;
    if (now() - *startedNs_ < knobs_.runNs)
        return true;
    startedNs_.reset();
    done_ = true;
    return false;
}

bool CableTdr::read(unsigned device, std::uint16_t reg, std::uint16_t* value) {
    if (device != kDevice)
        return false;
    if (reg == kControl) {
        *value = running() ? kStart : 0;
        return true;
    }
    // running() has to be evaluated before `done_`, since it may set it in this very call. During
    // a later run it returns true, which hides the earlier results.
    const bool results = !running() && done_;
    if (reg == kStatus) {
        *value = results ? std::uint16_t(knobs_.status) : 0;
        return true;
    }
    for (unsigned pair = 0; pair < 4; ++pair) {
        if (reg == kPairA + 2 * pair) {
            *value = results ? std::uint16_t(knobs_.pairs[pair]) : 0;
            return true;
        }
    }
    return false;
}

bool CableTdr::written(unsigned device, std::uint16_t reg, std::uint16_t value) {
    // Writes to the result registers are claimed but their value is dropped. The odd test picks
    // every second register: 0xC803 is claimed, 0xC804 is left to the PHY.
    if (device != kDevice || reg != kControl)
        return device == kDevice && (reg == kStatus || (reg >= kPairA && reg <= kPairA + 6 && (reg & 1)));
    // A start during a run is ignored, so it does not extend the run. A write without the start
    // bit does not stop one.
    if ((value & kStart) && !running())
        startedNs_ = now();
    return true;
}

} // namespace hwasim::common
