/*
 * Models two groups of MAC registers: a window that reaches one filter register at a time, and a
 * read-only information pair. A write to CB_CMD copies the address and data registers and
 * schedules the access on the virtual clock; when the event fires, the access is made on the
 * filter map and the done bit is set. The window needs addRows before any command is written, and
 * attach before a command can start. The information pair holds no state beyond its knobs.
 */
#include "gbe/gbe_indirect.h"

namespace hwasim::gbe {

namespace {

constexpr std::int64_t kU32 = 0xFFFFFFFF;

constexpr Setting<CircuitBreakerKnobs> kCircuitBreakerSettings[] = {
    {.key = "cb_done_us",
     .store = Into<&CircuitBreakerKnobs::doneUs>,
     .def = 5,
     .max = kMaxMicroseconds,
     .help = "time a circuit-breaker window command (0x5B60) takes until bit 2 (done) sets; negative: never"},
    {.key = "cb_present",
     .type = SettingType::Boolean,
     .store = Into<&CircuitBreakerKnobs::present>,
     .def = true,
     .help = "the part has the circuit breaker (gbe_cbreak.h); `false`: no filter register keeps a write"},
};

constexpr Setting<InfoKnobs> kInfoSettings[] = {
    {.key = "info_low",
     .store = Into<&InfoKnobs::low>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help = "information register 0x5B7C (bits 31:0 of the pair)"},
    {.key = "info_high",
     .store = Into<&InfoKnobs::high>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help = "information register 0x5B80 (bits 63:32 of the pair)"},
};

} // namespace

// ---- circuit-breaker window -----------------------------------------------------------------------

std::span<const Register<GbeCircuitBreaker>> GbeCircuitBreaker::registerRows() {
    using C = GbeCircuitBreaker;
    static constexpr Register<C> kRows[] = {
        // Bits 1:0 the command; bit 2 done, which only the window sets.
        {.name = "CB_CMD",
         .offset = reg::kCbCommand,
         .readOnly = ~reg::kCbCommandCode.mask(),
         .onWrite = &C::commandWritten},
        {.name = "CB_ADDR", .offset = reg::kCbAddress},
        {.name = "CB_RDATA", .offset = reg::kCbReadData, .readOnly = ~0u},
        {.name = "CB_WDATA", .offset = reg::kCbWriteData},
    };
    return kRows;
}

void GbeCircuitBreaker::addRows(RegisterFile& regs) {
    regs_ = &regs;
    regs.add(*this, registerRows());
}

void GbeCircuitBreaker::applySettings(ModelParams& params) {
    ApplySettings(params, kCircuitBreakerSettings, knobs_);
}

SettingsDoc GbeCircuitBreaker::documentSettings() {
    return DocumentSettings("gbe-circuit-breaker", kCircuitBreakerSettings);
}

// The pending event is cancelled first, so that it cannot store into the emptied map later. The
// command count and the knobs survive.
void GbeCircuitBreaker::reset() {
    cancel();
    filters_.clear();
}

// Looking up with find leaves the map as it is, so reading a number never written adds no entry.
std::uint32_t GbeCircuitBreaker::filterRegister(std::uint32_t number) const {
    const auto it = filters_.find(number);
    return it != filters_.end() ? it->second : 0;
}

void GbeCircuitBreaker::cancel() {
    if (event_ && ctx_)
        ctx_->cancel(*event_);
    event_.reset();
}

void GbeCircuitBreaker::commandWritten(RegisterAccess& a, std::uint32_t) {
    ++commands_;
    // The running command is dropped and done is cleared before the code is examined, so even a
    // code that starts nothing, such as 0 or 2, ends a command in flight.
    cancel();
    a.value &= ~reg::kCbDone;
    const std::uint32_t code = reg::kCbCommandCode.get(a.value);
    if ((code != reg::kCbRead && code != reg::kCbWrite) || knobs_.doneUs < 0 || !ctx_)
        return;
    // The window takes the register number and the data as they are when the command is given.
    const std::uint32_t number = regs_->peek(reg::kCbAddress);
    const std::uint32_t data = regs_->peek(reg::kCbWriteData);
    // Microseconds become nanoseconds: 5 gives 5000 ns from now. Negative times have returned
    // above, so the unsigned conversion cannot wrap.
    const std::uint64_t at = ctx_->nowNs() + std::uint64_t(knobs_.doneUs) * 1000;
    event_ = ctx_->schedule(at, [this, code, number, data] {
        // The event has fired, so its id is forgotten first; a later cancel must not use it.
        event_.reset();
        complete(code, number, data);
    });
}

void GbeCircuitBreaker::complete(std::uint32_t code, std::uint32_t number, std::uint32_t data) {
    if (code == reg::kCbWrite && knobs_.present)
        filters_[number] = data;
    else
        regs_->stored(reg::kCbReadData) = filterRegister(number);
    // Done is set in the same event as the access, so software that sees bit 2 after a read
    // command already finds the value in CB_RDATA.
    regs_->stored(reg::kCbCommand) |= reg::kCbDone;
}

// ---- information pair -----------------------------------------------------------------------------

std::span<const Register<GbeInfoRegisters>> GbeInfoRegisters::registerRows() {
    using I = GbeInfoRegisters;
    static constexpr Register<I> kRows[] = {
        {.name = "INFO_LOW", .offset = reg::kInfoLow, .readOnly = ~0u, .onRead = &I::lowRead},
        {.name = "INFO_HIGH", .offset = reg::kInfoHigh, .readOnly = ~0u, .onRead = &I::highRead},
    };
    return kRows;
}

void GbeInfoRegisters::applySettings(ModelParams& params) {
    ApplySettings(params, kInfoSettings, knobs_);
}

SettingsDoc GbeInfoRegisters::documentSettings() {
    return DocumentSettings("gbe-info", kInfoSettings);
}

} // namespace hwasim::gbe
