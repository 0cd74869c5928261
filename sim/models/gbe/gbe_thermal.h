// The junction-temperature sensor of the g124-class controllers and its three alarm thresholds, as rows
// of the MAC's register file (GbeThermal::registerRows, gbe_thermal.cpp):
//
//   THERMAL_TEMP 0x8100       read only: bits 8:0 the temperature in signed magnitude (bit 8 the sign,
//                             bits 7:0 the degrees): the sensor's (`temperature`), or the forced one
//   THERMAL_THRESHOLD_1..3    0x8104, 0x8108, 0x810C: bits 7:0 the threshold T, bits 23:16 the hysteresis
//                             H, bits 31:24 the alarm's actions: bit 24 enables the threshold's "reached"
//                             bit in the status, any of bits 31:25 its alarm bit. Power-on: T = `thermal_max_op`
//                             (threshold 1), 0 (threshold 2), `thermal_caution` (threshold 3), no action
//   THERMAL_STATUS 0x8110     read: what software last wrote, with the alarms' bits added: threshold 1
//                             reached bit 29 and alarm bit 30, threshold 2 bits 21 and 1, threshold 3 bits
//                             13 and 0
//   THERMAL_OVERRIDE 0x811C   bit 31 forces the temperature to bits 8:0 (signed magnitude)
//
// An alarm with an action sets when the temperature reaches T + 1 and clears when it falls to T - H - 1
// (in between it keeps its state): with T = 110 and H = 10 it sets at 111 and clears at 99. The alarms
// follow the temperature whenever software reads the sensor or the status or writes a threshold or the
// override. The fault knobs move the degree where alarms set or clear.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

namespace reg {
constexpr std::uint32_t kThermalTemp = 0x8100;
constexpr std::uint32_t kThermalThreshold1 = 0x8104;
constexpr std::uint32_t kThermalThreshold2 = 0x8108;
constexpr std::uint32_t kThermalThreshold3 = 0x810C;
constexpr std::uint32_t kThermalStatus = 0x8110;
constexpr std::uint32_t kThermalOverride = 0x811C;

constexpr Field kThermalReading{0, 9};
constexpr std::uint32_t kThermalSign = 1u << 8;
constexpr Field kThresholdTemperature{0, 8};
constexpr Field kThresholdHysteresis{16, 8};
constexpr std::uint32_t kThresholdEnable = 1u << 24;
constexpr std::uint32_t kThresholdActions = 0xFEu << 24;
constexpr std::uint32_t kThermalOverrideOn = 1u << 31;
} // namespace reg

// Settings and fault knobs of the sensor (defaults: the settings table, gbe_thermal.cpp). Tests may
// change them at any time; the limits take effect at the next power-on or device reset.
struct ThermalKnobs {
    std::int32_t temperature = 45;    // the sensor's reading, degrees (negative: below zero)
    std::uint32_t caution = 100;      // threshold 3 at power-on
    std::uint32_t maxOperating = 110; // threshold 1 at power-on
    std::int32_t setOffset = 1;       // an alarm sets at T + this
    std::int32_t clearOffset = 1;     // ... and clears at T - H - this
};

std::span<const Setting<ThermalKnobs>> ThermalSettingRows();

class GbeThermal {
  public:
    explicit GbeThermal(RegisterFile& regs);
    static std::span<const Register<GbeThermal>> registerRows();

    // The MAC went back to power-on values (after the register file's reset): the alarms are clear.
    void reset();

    // ---- For tests --------------------------------------------------------------------------
    ThermalKnobs& knobs() { return knobs_; }
    // The temperature the sensor shows now (the forced one while the override is on).
    int temperature() const;
    bool alarm(unsigned threshold) const { return threshold < 3 && alarms_[threshold]; }

  private:
    std::uint32_t threshold1AtReset(unsigned) const { return knobs_.maxOperating & 0xFF; }
    std::uint32_t threshold3AtReset(unsigned) const { return knobs_.caution & 0xFF; }
    std::uint32_t temperatureRead(RegisterAccess& a);
    std::uint32_t statusRead(RegisterAccess& a);
    void thresholdWritten(RegisterAccess& a, std::uint32_t old);
    void overrideWritten(RegisterAccess& a, std::uint32_t old);
    // Moves the alarms to the temperature now.
    void follow();

    RegisterFile& regs_;
    ThermalKnobs knobs_;
    std::array<bool, 3> alarms_{};
};

} // namespace hwasim::gbe
