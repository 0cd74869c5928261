// Registers of the gigabit MACs that software reaches indirectly or reads only for information.
//
// GbeCircuitBreaker (the platform hubs, "gbe-hub"): the circuit-breaker filter registers, reached one at
// a time through a window of four registers:
//
//   CB_CMD 0x5B60    a write starts a command: bits 1:0 = 1 reads the filter register CB_ADDR names into
//                    CB_RDATA, 3 writes CB_WDATA into it; other values start nothing. Bit 2 (done, read
//                    only) clears when a command is written and sets `cb_done_us` later, when the access
//                    happens. A command written while another runs replaces it
//   CB_ADDR 0x5B64   the number of the filter register (any 32-bit value)
//   CB_RDATA 0x5B68  read only: what the last read command found
//   CB_WDATA 0x5B6C  the value a write command stores
//
// The filter registers are 32-bit storage; one never written reads 0. A power-on or a device reset
// clears them and drops a command in flight. With `cb_done_us` negative no command ever completes: bit 2
// stays clear and nothing is read or written.
//
// GbeInfoRegisters (the g124 class and later, "gbe-g124" and "gbe-g129"): the 64-bit information pair,
// INFO_LOW 0x5B7C (bits 31:0) and INFO_HIGH 0x5B80 (bits 63:32), read only: `info_low` and `info_high`.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

namespace reg {
constexpr std::uint32_t kCbCommand = 0x5B60;
constexpr std::uint32_t kCbAddress = 0x5B64;
constexpr std::uint32_t kCbReadData = 0x5B68;
constexpr std::uint32_t kCbWriteData = 0x5B6C;
constexpr std::uint32_t kInfoLow = 0x5B7C;
constexpr std::uint32_t kInfoHigh = 0x5B80;

constexpr Field kCbCommandCode{0, 2};
constexpr std::uint32_t kCbRead = 1;
constexpr std::uint32_t kCbWrite = 3;
constexpr std::uint32_t kCbDone = 1u << 2;
} // namespace reg

// Knobs of the circuit-breaker window (defaults: the settings table, gbe_indirect.cpp). Tests may change
// them at any time; a change reaches the next command.
struct CircuitBreakerKnobs {
    std::int64_t doneUs = 0; // negative: commands never complete
    bool present = true;     // false: the part has no circuit breaker; no filter register keeps a write
};

class GbeCircuitBreaker {
  public:
    void addRows(RegisterFile& regs);
    void applySettings(ModelParams& params);
    static SettingsDoc documentSettings();
    void attach(FunctionContext& ctx) { ctx_ = &ctx; }
    // The filter registers cleared, a command in flight dropped (power-on and device reset).
    void reset();

    // ---- For tests --------------------------------------------------------------------------
    CircuitBreakerKnobs& knobs() { return knobs_; }
    std::uint32_t filterRegister(std::uint32_t number) const;
    void setFilterRegister(std::uint32_t number, std::uint32_t value) { filters_[number] = value; }
    // Commands written to CB_CMD since attach (every value, started or not).
    unsigned commands() const { return commands_; }

  private:
    static std::span<const Register<GbeCircuitBreaker>> registerRows();
    void commandWritten(RegisterAccess& a, std::uint32_t old);
    void complete(std::uint32_t code, std::uint32_t number, std::uint32_t data);
    void cancel();

    CircuitBreakerKnobs knobs_;
    RegisterFile* regs_ = nullptr;
    FunctionContext* ctx_ = nullptr;
    std::map<std::uint32_t, std::uint32_t> filters_;
    std::optional<VirtualClock::EventId> event_;
    unsigned commands_ = 0;
};

// Settings of the information pair (defaults: the settings table); tests may change them at any time.
struct InfoKnobs {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
};

class GbeInfoRegisters {
  public:
    void addRows(RegisterFile& regs) { regs.add(*this, registerRows()); }
    void applySettings(ModelParams& params);
    static SettingsDoc documentSettings();

    InfoKnobs& knobs() { return knobs_; }

  private:
    static std::span<const Register<GbeInfoRegisters>> registerRows();
    std::uint32_t lowRead(RegisterAccess&) { return knobs_.low; }
    std::uint32_t highRead(RegisterAccess&) { return knobs_.high; }

    InfoKnobs knobs_;
};

} // namespace hwasim::gbe
