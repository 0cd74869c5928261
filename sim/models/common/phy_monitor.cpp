// The external PHY's temperature sensor and line FIFO (phy_monitor.h).
#include "common/phy_monitor.h"

#include <algorithm>

namespace hwasim::common {

namespace {

// Registers sit in a map, and some reads and writes of them have side effects on the alarm or the
// FIFO. A rising trigger bit takes a measurement, which can latch the alarm until the trigger
// register is read. The FIFO has no timer: fifoBytes_ holds the fill as of fifoSinceNs_, and
// drain() works off the elapsed time before the fill is used. powerOn() sets the thresholds all of
// this compares against.
constexpr std::uint16_t kTempConfig = 0xF006, kTempTrigger = 0xF705, kTempMode = 0xF706,
                        kTemperature = 0xF707;
constexpr std::uint16_t kTempMeasureBit = 0x8000, kTempModeMask = 0xC000, kTempModeMeasure = 0x8000;
constexpr std::uint16_t kTempTriggerBit = 0x0020, kTempAlarmBit = 0x0040;
constexpr int kTemperatureOffset = 75;
constexpr std::uint16_t kFifoHigh = 0xF603, kFifoLow = 0xF604, kFifoSaturation = 0xF607;
constexpr std::uint16_t kFifoHighAtPowerOn = 0x0200, kFifoLowAtPowerOn = 0x0040,
                        kFifoSaturationAtPowerOn = 0x0300;

} // namespace

bool PhyMonitor::Owns(std::uint16_t r) {
    switch (r) {
    case kTempConfig:
    case kTempTrigger:
    case kTempMode:
    case kTemperature:
    case kFifoHigh:
    case kFifoLow:
    case kFifoSaturation:
        return true;
    default:
        return false;
    }
}

void PhyMonitor::powerOn(const PhyMonitorConfig& config) {
    config_ = config;
    // Both units are divisors in the FIFO arithmetic, so a configured 0 becomes 1.
    config_.fifoUnitBytes = std::max<std::uint32_t>(config_.fifoUnitBytes, 1);
    config_.fifoUnitNs = std::max<std::uint64_t>(config_.fifoUnitNs, 1);
    regs_.clear();
    temperature_ = config_.temperature;
    alarm_ = false;
    // Threshold 100 gives 175, so the register starts at 0xAF00 with its measurement byte still 0.
    reg(kTemperature) = std::uint16_t(std::uint8_t(config_.threshold + kTemperatureOffset) << 8);
    reg(kFifoHigh) = kFifoHighAtPowerOn;
    reg(kFifoLow) = kFifoLowAtPowerOn;
    reg(kFifoSaturation) = kFifoSaturationAtPowerOn;
    fifoBytes_ = 0;
    fifoSinceNs_ = now();
    backpressure_ = false;
}

std::uint16_t PhyMonitor::read(std::uint16_t r) {
    if (r != kTempTrigger)
        return reg(r);
    // The alarm clears on read.
    const std::uint16_t value = std::uint16_t(reg(r) | (alarm_ ? kTempAlarmBit : 0));
    alarm_ = alarm_ && alarmStuck;
    return value;
}

void PhyMonitor::write(std::uint16_t r, std::uint16_t value) {
    switch (r) {
    case kTempTrigger:
        // trigger() compares with the stored value to find the rising edge, so it has to run
        // before the store.
        trigger(value);
        // The alarm lives in alarm_; a stored bit 6 would read as set for good.
        reg(r) = std::uint16_t(value & ~kTempAlarmBit);
        return;
    case kTemperature:
        reg(r) = value;
        checkTemperature();
        return;
    case kFifoHigh:
    case kFifoLow:
    case kFifoSaturation:
        drain();
        reg(r) = value;
        return;
    default:
        reg(r) = value;
        return;
    }
}

void PhyMonitor::trigger(std::uint16_t value) {
    const std::uint16_t old = reg(kTempTrigger);
    if (!(value & kTempTriggerBit) || (old & kTempTriggerBit))
        return;
    // A measurement needs the sensor switched on and the measuring mode chosen.
    if (!(reg(kTempConfig) & kTempMeasureBit) || (reg(kTempMode) & kTempModeMask) != kTempModeMeasure)
        return;
    // 45 degrees gives 120, or 0x78 in the low byte. The clamp keeps a reading from spilling into
    // the threshold byte.
    const int measured = std::clamp(temperature_ + kTemperatureOffset, 0, 255);
    std::uint16_t& t = reg(kTemperature);
    t = std::uint16_t((t & 0xFF00) | measured);
    checkTemperature();
}

void PhyMonitor::checkTemperature() {
    if (overTemperature())
        alarm_ = true;
}

int PhyMonitor::threshold() const {
    const auto it = regs_.find(kTemperature);
    return int(it != regs_.end() ? it->second >> 8 : 0) - kTemperatureOffset;
}

void PhyMonitor::drain() {
    const std::uint64_t t = now();
    // 300 ns at 100 ns a unit sends 3 units, 768 bytes at 256 each. A clock that went back counts
    // as no time instead of wrapping.
    const std::uint64_t sent = (t - std::min(t, fifoSinceNs_)) / config_.fifoUnitNs * config_.fifoUnitBytes;
    fifoBytes_ -= std::min(fifoBytes_, sent);
    fifoSinceNs_ = t;
    // Between the two thresholds the state holds: with the power-on values it is raised above 512
    // units and released at 64 or fewer.
    if (backpressure_ && fifoBytes_ / config_.fifoUnitBytes <= reg(kFifoLow))
        backpressure_ = false;
}

std::uint32_t PhyMonitor::fifoFill() {
    drain();
    return std::uint32_t(fifoBytes_ / config_.fifoUnitBytes);
}

void PhyMonitor::transmitted(std::size_t bytes) {
    drain();
    // What does not fit above the saturation is not queued.
    const std::uint64_t limit = std::uint64_t(reg(kFifoSaturation)) * config_.fifoUnitBytes;
    fifoBytes_ = std::min(limit, fifoBytes_ + bytes);
    if (fifoBytes_ / config_.fifoUnitBytes > reg(kFifoHigh))
        backpressure_ = true;
}

bool PhyMonitor::backpressure() {
    drain();
    return backpressure_;
}

} // namespace hwasim::common
