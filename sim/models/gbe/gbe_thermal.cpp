/*
 * Keeps one alarm latch per threshold in step with a signed temperature and merges the latches
 * into the status word when software reads it. The register rows send each access to a hook, and
 * the hooks run follow(), which judges the latches from the stored thresholds and the current
 * temperature. No timer is involved, so a knob changed by a test reaches the alarms only at the
 * next hooked access. The latches and knobs live here; thresholds, override and software's status
 * bits stay in the register file.
 */
#include "gbe/gbe_thermal.h"

#include <algorithm>
#include <cstdlib>

namespace hwasim::gbe {

namespace {

constexpr Setting<ThermalKnobs> kThermalSettings[] = {
    {.key = "temperature",
     .store = Into<&ThermalKnobs::temperature>,
     .def = 45,
     .min = -255,
     .max = 255,
     .help = "internal sensor in degrees, 0x8100 bits 8:0 in signed magnitude (bit 8 the sign)"},
    {.key = "thermal_caution",
     .store = Into<&ThermalKnobs::caution>,
     .def = 100,
     .min = 0,
     .max = 255,
     .help = "caution limit: threshold 3 (0x810C bits 7:0) at power-on"},
    {.key = "thermal_max_op",
     .store = Into<&ThermalKnobs::maxOperating>,
     .def = 110,
     .min = 0,
     .max = 255,
     .help = "maximum operating limit: threshold 1 (0x8104 bits 7:0) at power-on"},
    {.key = "thermal_set_offset",
     .store = Into<&ThermalKnobs::setOffset>,
     .def = 1,
     .min = -16,
     .max = 16,
     .help = "an alarm sets when the temperature reaches its threshold plus this (a fault for the alarm "
             "tests: 0 sets one degree early)"},
    {.key = "thermal_clear_offset",
     .store = Into<&ThermalKnobs::clearOffset>,
     .def = 1,
     .min = -16,
     .max = 16,
     .help = "an alarm clears when the temperature falls to its threshold less the hysteresis less this"},
};

// This table, the two below and alarms_ share one index, so entry i of each must belong to the
// same threshold.
constexpr std::uint32_t kThresholds[3] = {reg::kThermalThreshold1, reg::kThermalThreshold2,
                                          reg::kThermalThreshold3};
// Status bits of each threshold: reached (with the enable bit) and alarm (with an action).
constexpr std::uint32_t kReachedBits[3] = {1u << 29, 1u << 21, 1u << 13};
constexpr std::uint32_t kAlarmBits[3] = {1u << 30, 1u << 1, 1u << 0};

// Looks at bits 8:0 only: 0x105 gives -5, and 0x100 (minus zero) gives 0.
int FromSignedMagnitude(std::uint32_t value) {
    const int magnitude = int(value & 0xFF);
    return (value & reg::kThermalSign) ? -magnitude : magnitude;
}

// The clamp keeps the magnitude out of the sign bit: 300 is 0x12C, which would read back as -44.
std::uint32_t ToSignedMagnitude(int degrees) {
    const std::uint32_t magnitude = std::uint32_t(std::min(std::abs(degrees), 255));
    return degrees < 0 ? (reg::kThermalSign | magnitude) : magnitude;
}

} // namespace

std::span<const Setting<ThermalKnobs>> ThermalSettingRows() {
    return kThermalSettings;
}

GbeThermal::GbeThermal(RegisterFile& regs) : regs_(regs) {
    regs_.add(*this, registerRows());
}

std::span<const Register<GbeThermal>> GbeThermal::registerRows() {
    using T = GbeThermal;
    static constexpr Register<T> kRows[] = {
        {.name = "THERMAL_TEMP", .offset = reg::kThermalTemp, .readOnly = ~0u, .onRead = &T::temperatureRead},
        {.name = "THERMAL_THRESHOLD_1",
         .offset = reg::kThermalThreshold1,
         .onWrite = &T::thresholdWritten,
         .resetFrom = &T::threshold1AtReset},
        {.name = "THERMAL_THRESHOLD_2", .offset = reg::kThermalThreshold2, .onWrite = &T::thresholdWritten},
        {.name = "THERMAL_THRESHOLD_3",
         .offset = reg::kThermalThreshold3,
         .onWrite = &T::thresholdWritten,
         .resetFrom = &T::threshold3AtReset},
        // Software's bits are kept; the alarms' bits are added when it is read.
        {.name = "THERMAL_STATUS", .offset = reg::kThermalStatus, .onRead = &T::statusRead},
        {.name = "THERMAL_OVERRIDE", .offset = reg::kThermalOverride, .onWrite = &T::overrideWritten},
    };
    return kRows;
}

void GbeThermal::reset() {
    alarms_.fill(false);
}

int GbeThermal::temperature() const {
    const std::uint32_t override = regs_.peek(reg::kThermalOverride);
    if (override & reg::kThermalOverrideOn)
        return FromSignedMagnitude(reg::kThermalReading.get(override));
    return knobs_.temperature;
}

void GbeThermal::follow() {
    const int t = temperature();
    for (unsigned i = 0; i < 3; ++i) {
        const std::uint32_t threshold = regs_.peek(kThresholds[i]);
        // A threshold with no action loses its latch, so one enabled again inside the hysteresis
        // band starts clear.
        if (!(threshold & (reg::kThresholdEnable | reg::kThresholdActions))) {
            alarms_[i] = false;
            continue;
        }
        // Signed, so that a low limit can clear below zero: T = 5 and H = 10 clear at -6 with the
        // default offset.
        const int limit = int(reg::kThresholdTemperature.get(threshold));
        const int hysteresis = int(reg::kThresholdHysteresis.get(threshold));
        // Setting is tested first, so it wins when negative offsets make both conditions true.
        if (t >= limit + knobs_.setOffset)
            alarms_[i] = true;
        else if (t <= limit - hysteresis - knobs_.clearOffset)
            alarms_[i] = false;
    }
}

std::uint32_t GbeThermal::temperatureRead(RegisterAccess&) {
    follow();
    return ToSignedMagnitude(temperature());
}

std::uint32_t GbeThermal::statusRead(RegisterAccess& a) {
    follow();
    // The alarm bits go into this copy, not the register, so they vanish from the next read once
    // the alarm clears.
    std::uint32_t v = a.value;
    for (unsigned i = 0; i < 3; ++i) {
        if (!alarms_[i])
            continue;
        const std::uint32_t threshold = regs_.peek(kThresholds[i]);
        // One latch feeds both bits: with only bit 24 set, threshold 1 shows bit 29; with bits 24
        // and 25 it shows 29 and 30.
        if (threshold & reg::kThresholdEnable)
            v |= kReachedBits[i];
        if (threshold & reg::kThresholdActions)
            v |= kAlarmBits[i];
    }
    return v;
}

// The latch survives a new limit: at 100 degrees an alarm set under T = 90 stays set after T =
// 110, H = 10 is written, because it clears only at 99.
void GbeThermal::thresholdWritten(RegisterAccess&, std::uint32_t) {
    follow();
}

// Judging at each write catches a forced peak nobody read: with T = 110 and H = 10, forcing 120
// and then 105 leaves the alarm set.
void GbeThermal::overrideWritten(RegisterAccess&, std::uint32_t) {
    follow();
}

} // namespace hwasim::gbe
