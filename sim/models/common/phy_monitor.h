// The temperature sensor and the FIFO towards the line of a 25/40-gigabit external PHY, in its vendor
// device (MMD 31). The Yonn PHY has them, and the 25-gigabit boards' PHYs answer them the same way.
//
// Registers (MMD 31):
//   0xF006          bit 15 switches the sensor on
//   0xF705          bit 5 rising measures (with 0xF006 bit 15 and 0xF706 bits 15:14 = 10b); bit 6 is the
//                   alarm: it latches when a measurement or a threshold write finds the temperature above
//                   the threshold, and a read of 0xF705 clears it (`alarmStuck`: it stays)
//   0xF706          bits 15:14 the sensor's mode (10b measures)
//   0xF707          low byte the last measurement + 75, high byte the alarm threshold + 75
//   0xF603, 0xF604, 0xF607  the FIFO's threshold high, threshold low and saturation (power-on 0x200, 0x40,
//                   0x300), in units of `fifoUnitBytes`. Frames the MAC hands over fill it (up to the
//                   saturation); the line drains one unit every `fifoUnitNs`. From a fill above the high
//                   threshold until the fill is down to the low one the PHY pushes back on the MAC.
#pragma once
#include <cstdint>
#include <functional>
#include <map>

namespace hwasim::common {

struct PhyMonitorConfig {
    std::int32_t temperature = 45; // degrees Celsius, -75..180
    std::int32_t threshold = 100;  // the alarm threshold at power-on
    std::uint32_t fifoUnitBytes = 256;
    std::uint64_t fifoUnitNs = 100;
};

class PhyMonitor {
  public:
    using Clock = std::function<std::uint64_t()>;
    explicit PhyMonitor(Clock clock) : clock_(std::move(clock)) {}

    // The MMD 31 registers it answers.
    static bool Owns(std::uint16_t reg);
    void powerOn(const PhyMonitorConfig& config);
    std::uint16_t read(std::uint16_t reg);
    void write(std::uint16_t reg, std::uint16_t value);
    // A register's storage (no side effects), for tests and the board's own view.
    std::uint16_t& storage(std::uint16_t r) { return regs_[r]; }

    bool overTemperature() const { return temperature_ > threshold(); }
    int threshold() const;
    void setTemperature(int celsius) { temperature_ = celsius; }
    bool alarmPending() const { return alarm_; }
    // The MAC handed a frame of `bytes` to the PHY; whether the PHY holds the MAC back now.
    void transmitted(std::size_t bytes);
    bool backpressure();
    std::uint32_t fifoFill(); // whole units queued now

    bool alarmStuck = false; // the alarm survives its read

  private:
    std::uint16_t& reg(std::uint16_t r) { return regs_[r]; }
    std::uint64_t now() const { return clock_ ? clock_() : 0; }
    void trigger(std::uint16_t value);
    void checkTemperature();
    void drain();

    Clock clock_;
    PhyMonitorConfig config_;
    std::map<std::uint16_t, std::uint16_t> regs_;
    int temperature_ = 0;
    bool alarm_ = false;
    std::uint64_t fifoBytes_ = 0; // queued towards the line, as of fifoSinceNs_
    std::uint64_t fifoSinceNs_ = 0;
    bool backpressure_ = false;
};

} // namespace hwasim::common
