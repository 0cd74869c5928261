/*
 * Models the management firmware behind a gigabit controller's host interface as a small state
 * machine (Running, Resetting, Loader) driven by register writes and virtual-clock events. A host
 * write to HICR lands in hicrWritten, which either resets the firmware or schedules finishCommand.
 * A completed reset moves the model to Loader, where the RAM window shows image_ instead of ram_,
 * and the next command returns it to Running. Command replies and resets share event_, while the
 * self test has its own event. The model's reset() must run after the register file's reset,
 * because it adds the strap bit to the stored values.
 */
#include "gbe/gbe_mng.h"

#include <algorithm>

#include "gbe/gbe_mac.h"

namespace hwasim::gbe {

namespace {

// Signed 64-bit, so that one limit type holds both this full 32-bit maximum and the -1 used
// elsewhere as a minimum.
constexpr std::int64_t kU32 = 0xFFFFFFFF;

// Negative delays mean "never", so startCommand and startFirmwareReset test the sign before
// converting to unsigned nanoseconds; without the test, a negative value would turn into an
// enormous delay. selfTestReplies has no row here and is set through knobs().
constexpr Setting<MngKnobs> kMngSettings[] = {
    {.key = "hicr",
     .store = Into<&MngKnobs::hicr>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help =
         "HICR at power-on: bit 0 the firmware runs a host interface, bit 9 it takes a new firmware image "
         "(other bits are ignored)"},
    {.key = "host_if_reply_us",
     .store = Into<&MngKnobs::replyUs>,
     .def = 200,
     .max = kMaxMicroseconds,
     .help = "time the firmware takes to answer a host-interface command or to start a loaded image; "
             "negative: never (HICR bit 1 stays set)"},
    {.key = "host_if_status_valid",
     .type = SettingType::Boolean,
     .store = Into<&MngKnobs::statusValid>,
     .def = true,
     .help = "`false`: the firmware answers without setting HICR bit 2 (status valid)"},
    {.key = "dhcp_cookie",
     .store = Into<&MngKnobs::dhcpCookie>,
     .def = -1,
     .min = -1,
     .max = 255,
     .help = "status byte of the DHCP cookie the firmware keeps at host-interface RAM byte 0x6F0 (bit 0: it "
             "wants transmit filtering); `-1`: no cookie (the RAM reads 0)"},
    {.key = "fw_reset_us",
     .store = Into<&MngKnobs::fwResetUs>,
     .def = 5000,
     .max = kMaxMicroseconds,
     .help =
         "time a firmware reset (HICR bits 6 and 7) takes until register 0x1500 bit 18 sets and FWSM shows "
         "the loader; negative: never"},
    // The RMGT firmware.
    {.key = "rmgt_part",
     .type = SettingType::Boolean,
     .store = Into<&MngKnobs::rmgtPart>,
     .def = false,
     .help = "the part carries the remote-management (RMGT) firmware: register 0x0034 bit 27 reads set"},
    {.key = "rmgt_self_test",
     .store = Into<&MngKnobs::selfTest>,
     .def = 0x0119,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help =
         "result the firmware's self test (host-interface command 0x42) leaves in 0x5B6C bits 15:0, 300 ms "
         "after the command; `0`: the self test never reports"},
    {.key = "fw_clock_running",
     .type = SettingType::Boolean,
     .store = Into<&MngKnobs::fwClockRunning>,
     .def = true,
     .help = "the firmware's clock 0x8F14 advances (one count per millisecond); `false`: it stands still"},
    {.key = "fw_reset_loop",
     .type = SettingType::Boolean,
     .store = Into<&MngKnobs::fwResetLoop>,
     .def = false,
     .help = "the firmware keeps resetting: FWSM's reset counter (bits 18:16) counts up every 300 ms"},
};

// The RMGT firmware's timings: the self test, the reset loop's period.
constexpr std::uint64_t kSelfTestNs = 300'000'000;
constexpr std::uint64_t kResetLoopNs = 300'000'000;
constexpr std::uint64_t kFwClockTickNs = 1'000'000;
constexpr std::uint8_t kSelfTestCommand = 0x42;

// Assembles the bytes by shifts, little-endian whatever the host's byte order: 5A 55 58 4F gives
// 0x4F58555A.
std::uint32_t Dword(const std::uint8_t* b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

void PutDword(std::uint8_t* b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[i] = std::uint8_t(v >> (8 * i));
}

// Adds modulo 256. A block is valid when its sum, checksum byte included, is 0, so a writer stores
// 0 minus the sum of the other bytes.
std::uint8_t Sum(const std::uint8_t* b, std::size_t n) {
    std::uint8_t s = 0;
    for (std::size_t i = 0; i < n; ++i)
        s = std::uint8_t(s + b[i]);
    return s;
}

} // namespace

std::span<const Setting<MngKnobs>> MngSettingRows() {
    return kMngSettings;
}

std::span<const Register<GbeMng>> GbeMng::registerRows() {
    using G = GbeMng;
    // Static storage keeps the returned span valid after the call. The RAM row goes through hooks
    // because its contents live in ram_ or image_, depending on state_.
    static constexpr Register<G> kRows[] = {
        // Bit 18: a firmware reset completed; the read that sees it clears it.
        {.name = "FW_RESET_STS", .offset = reg::kFwResetSts, .readOnly = ~0u, .clearOnRead = true},
        // The host-interface RAM, or the loader's page while it waits for an image.
        {.name = "HOST_IF_RAM",
         .offset = reg::kHostIfRam,
         .onRead = &G::ramRead,
         .onWrite = &G::ramWritten,
         .count = kRamBytes / 4},
        // Bits 0, 2 and 9 are the firmware's; bit 1 hands a command over; bits 6 and 7 reset the firmware.
        {.name = "HICR",
         .offset = reg::kHicr,
         .readOnly = reg::kHicrEnable | reg::kHicrStatusValid | reg::kHicrMemoryBase,
         .onWrite = &G::hicrWritten,
         .resetFrom = &G::hicrAtReset},
        {.name = "HOST_IF_PAGE", .offset = reg::kHostIfPage, .onWrite = &G::pageWritten},
        // The firmware's clock: counts milliseconds while the firmware runs (`fw_clock_running`).
        {.name = "FW_CLOCK", .offset = reg::kFwClock, .readOnly = ~0u, .onRead = &G::fwClockRead},
    };
    return kRows;
}

void GbeMng::reset() {
    // A reply or reset completion left scheduled would otherwise fire into the freshly reset
    // state.
    cancelEvent();
    state_ = State::Running;
    ram_.fill(0);
    std::fill(image_.begin(), image_.end(), std::uint8_t{0});
    // Has to follow the fill, which would wipe the cookie. The command and payload logs and the
    // counters are not cleared by this method.
    writeCookie();
    if (selfTestEvent_ && ctx_)
        ctx_->cancel(*selfTestEvent_);
    selfTestEvent_.reset();
    if (knobs_.rmgtPart)
        regs_.stored(reg::kRmgtStrap) |= reg::kRmgtPart;
}

// ---- The RMGT firmware ----------------------------------------------------------------------------------

std::uint32_t GbeMng::fwsmRead(std::uint32_t stored) const {
    if (!knobs_.fwResetLoop)
        return stored;
    // The count is derived from virtual time, so the loop needs no events: at 700 ms, 700 / 300
    // adds 2 to the stored counter.
    const auto resets = std::uint32_t(now() / kResetLoopNs);
    return reg::kFwsmResetCount.set(stored, reg::kFwsmResetCount.get(stored) + resets);
}

std::uint32_t GbeMng::fwClockRead(RegisterAccess& a) {
    // Whole milliseconds since the clock's zero, cut to 32 bits, so the count wraps after about
    // 49.7 days of virtual time.
    return knobs_.fwClockRunning ? std::uint32_t(now() / kFwClockTickNs) : a.value;
}

void GbeMng::startSelfTest() {
    // Counted before the checks below, so a self test that is set up to report nothing still shows
    // in selfTests().
    ++selfTests_;
    if (knobs_.selfTest == 0 || knobs_.selfTestReplies == 0 || !ctx_)
        return;
    // Uses up one of a limited number of reports; a negative count is left alone and never runs
    // out.
    if (knobs_.selfTestReplies > 0)
        --knobs_.selfTestReplies;
    // A repeated command restarts the wait, so the result appears 300 ms after the latest one.
    if (selfTestEvent_)
        ctx_->cancel(*selfTestEvent_);
    selfTestEvent_ = ctx_->schedule(now() + kSelfTestNs, [this] {
        selfTestEvent_.reset();
        std::uint32_t& result = regs_.stored(reg::kRmgtSelfTest);
        result = reg::kRmgtSelfTestResult.set(result, knobs_.selfTest);
    });
}

void GbeMng::writeCookie() {
    if (knobs_.dhcpCookie < 0)
        return;
    std::uint8_t cookie[16] = {};
    PutDword(cookie, kCookieSignature);
    cookie[4] = std::uint8_t(knobs_.dhcpCookie);
    // Byte 15 is still 0 when the sum is taken. With status 1 the signature bytes sum to 0x56 and
    // the total is 0x57, so the checksum becomes 0xA9 and the 16 bytes sum to 0x100, which is 0
    // modulo 256.
    cookie[15] = std::uint8_t(0 - Sum(cookie, 16));
    for (unsigned i = 0; i < 16; ++i)
        setRamByte(kCookieOffset + i, cookie[i]);
}

std::uint8_t GbeMng::ramByte(unsigned offset) const {
    return offset < kRamBytes ? std::uint8_t(ram_[offset / 4] >> (8 * (offset % 4))) : 0;
}

void GbeMng::setRamByte(unsigned offset, std::uint8_t value) {
    if (offset >= kRamBytes)
        return;
    // Offset 0x6F5 selects dword 0x1BD and a shift of 8, so bits 15:8 are replaced and the
    // neighbouring bytes stay.
    const unsigned shift = 8 * (offset % 4);
    ram_[offset / 4] = (ram_[offset / 4] & ~(0xFFu << shift)) | std::uint32_t(value) << shift;
}

std::uint8_t* GbeMng::loadByte(std::uint32_t address) {
    // The lower bound is tested first because the unsigned subtraction would wrap for a smaller
    // address. The result vouches for one byte only; callers that access a dword check the
    // remaining three themselves.
    if (address < kLoadBase || address - kLoadBase >= kLoadBytes)
        return nullptr;
    return &image_[address - kLoadBase];
}

void GbeMng::cancelEvent() {
    if (event_ && ctx_)
        ctx_->cancel(*event_);
    // Cleared even without a context, so a stale id is not cancelled later.
    event_.reset();
}

// ---- Register hooks -------------------------------------------------------------------------------

std::uint32_t GbeMng::ramRead(RegisterAccess& a) {
    if (state_ != State::Loader)
        return ram_[a.index];
    // The page register is read on each access, so a page change needs no copying. With page
    // 0x10400 and index 5 the address is 0x10414, which is byte 0x414 of image_. A dword reaching
    // past the end reads 0.
    const std::uint8_t* b = loadByte(regs_.peek(reg::kHostIfPage) + 4 * a.index);
    return b && b + 3 < image_.data() + image_.size() ? Dword(b) : 0;
}

void GbeMng::ramWritten(RegisterAccess& a, std::uint32_t) {
    // The file merged the bytes into its own storage; the RAM is kept here.
    std::uint8_t* b =
        state_ == State::Loader ? loadByte(regs_.peek(reg::kHostIfPage) + 4 * a.index) : nullptr;
    if (state_ == State::Loader) {
        if (b == nullptr || b + 3 >= image_.data() + image_.size())
            return; // outside the firmware memory: dropped
        // Bytes outside the access mask keep their old contents: a mask of 0x0000FF00 changes bits
        // 15:8 alone.
        const std::uint32_t merged = (Dword(b) & ~a.mask) | (a.written & a.mask);
        PutDword(b, merged);
        a.value = merged;
        return;
    }
    ram_[a.index] = (ram_[a.index] & ~a.mask) | (a.written & a.mask);
    a.value = ram_[a.index];
}

void GbeMng::hicrWritten(RegisterAccess& a, std::uint32_t old) {
    // Bit 6 arms the firmware reset (it may come in the same write as bit 7 or in the write before).
    const std::uint32_t resetBits = reg::kHicrFwResetEnable | reg::kHicrFwReset;
    // The old enable bit counts too: after a write of 0x40, a write of 0x80 alone completes the
    // pair. This test comes before the command checks, so a reset gets through even while a
    // command is outstanding.
    if (((a.value | (old & reg::kHicrFwResetEnable)) & resetBits) == resetBits) {
        a.value &= ~(resetBits | reg::kHicrCommand | reg::kHicrStatusValid);
        // A handler that answers true has taken over the restart, so state_, image_ and FWSM stay
        // as they are here.
        if (restartHandler_ && restartHandler_())
            return;
        startFirmwareReset();
        return;
    }
    // Also keeps a second write from scheduling another reply while the first is still due.
    if (old & reg::kHicrCommand) {
        a.value |= reg::kHicrCommand; // only the firmware clears a command it has not taken
        return;
    }
    if (a.value & reg::kHicrCommand) {
        a.value &= ~reg::kHicrStatusValid;
        startCommand();
    }
}

void GbeMng::pageWritten(RegisterAccess& a, std::uint32_t) {
    // Just a log for tests; the window reads the page from the register itself.
    if (state_ == State::Loader)
        pages_.push_back(a.value);
}

// ---- Engines --------------------------------------------------------------------------------------

void GbeMng::startCommand() {
    const std::uint32_t hicr = regs_.peek(reg::kHicr);
    if (state_ == State::Resetting || !(hicr & reg::kHicrEnable) || knobs_.replyUs < 0 || !ctx_)
        return; // nobody takes it: bit 1 stays set
    event_ = ctx_->schedule(now() + std::uint64_t(knobs_.replyUs) * 1000, [this] {
        // The event has fired, so its id is dropped before the work starts and cannot be cancelled
        // afterwards.
        event_.reset();
        finishCommand();
    });
}

void GbeMng::finishCommand() {
    std::uint32_t& hicr = regs_.stored(reg::kHicr);
    if (state_ == State::Loader) {
        // The loader starts the image it received.
        state_ = State::Running;
        ++starts_;
    } else {
        // Working on a byte copy lets the header be parsed and the checksum taken without touching
        // ram_.
        std::uint8_t bytes[kRamBytes];
        for (unsigned i = 0; i < kRamBytes / 4; ++i)
            PutDword(bytes + 4 * i, ram_[i]);
        // The 8-byte header plus the payload length, capped at the RAM size: a length of 16 gives
        // 24 bytes, while 0xFFFF would give 65543 and is cut to 1792. The result is at least 8, so
        // the payload range below is never reversed.
        const std::size_t length =
            std::min<std::size_t>(8u + (bytes[6] | unsigned(bytes[7]) << 8), kRamBytes);
        Command c;
        // The record is filled before the reply overwrites bytes 1 and 2, so tests see the command
        // as the host sent it.
        c.id = bytes[0];
        c.bytes.assign(bytes, bytes + length);
        c.checksumOk = Sum(bytes, length) == 0;
        if (c.checksumOk && c.id == kDhcpCommand)
            payloads_.emplace_back(bytes + 8, bytes + length);
        if (c.checksumOk && c.id == kSelfTestCommand)
            startSelfTest();
        // The reply: the return status in byte 2 and a checksum that makes it sum to zero again.
        bytes[2] = c.checksumOk ? 1 : 2;
        // Zeroed first, so the old checksum does not enter the new sum.
        bytes[1] = 0;
        bytes[1] = std::uint8_t(0 - Sum(bytes, length));
        // The reply changed bytes 1 and 2 only, so storing the first dword is enough.
        ram_[0] = Dword(bytes);
        commands_.push_back(std::move(c));
    }
    // Runs for both branches: starting an image is acknowledged just like a command, though
    // without a reply in the RAM.
    hicr &= ~reg::kHicrCommand;
    if (knobs_.statusValid)
        hicr |= reg::kHicrStatusValid;
}

void GbeMng::startFirmwareReset() {
    // Drops a pending command reply or an earlier reset's completion; either would act on the
    // wrong state if it fired after the new reset began.
    cancelEvent();
    ++resets_;
    state_ = State::Resetting;
    pages_.clear();
    // The loader starts from zeroed memory, so no bytes of an earlier image remain where the host
    // writes none.
    std::fill(image_.begin(), image_.end(), std::uint8_t{0});
    std::uint32_t& fwsm = regs_.stored(reg::kFwsm);
    fwsm = reg::kFwsmMode.set(fwsm, 0) & ~reg::kFwsmValid;
    // Without a completion event the model stays in Resetting, where startCommand takes no
    // commands.
    if (knobs_.fwResetUs < 0 || !ctx_)
        return;
    event_ = ctx_->schedule(now() + std::uint64_t(knobs_.fwResetUs) * 1000, [this] {
        event_.reset();
        finishFirmwareReset();
    });
}

void GbeMng::finishFirmwareReset() {
    // From here the RAM window reaches image_, and the next command starts that image. ram_ keeps
    // its contents and shows again once the image runs.
    state_ = State::Loader;
    regs_.stored(reg::kFwResetSts) |= reg::kFwResetDone;
    std::uint32_t& fwsm = regs_.stored(reg::kFwsm);
    // With the other bits clear FWSM reads 0x8008: mode 4 shifted to bits 3:1, plus bit 15.
    fwsm = reg::kFwsmMode.set(fwsm, 4) | reg::kFwsmValid;
}

} // namespace hwasim::gbe
