// The qep pulse and capture engine (gbe_pulse.h).
#include "gbe/gbe_pulse.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "gbe/gbe_dma.h"
#include "gbe/gbe_phy.h"
#include "hwasim/wire.h"

namespace hwasim::gbe {

namespace {

// The engine's registers by the offset the qep page select takes (page << 5 | register).
constexpr std::uint32_t kControlReg = 0x4010;
constexpr std::uint32_t kPairSelectReg = 0x4012;
constexpr std::uint32_t kPulseReg = 0x00B9;
constexpr std::uint32_t kCaptureEnableReg = 0x00F5;
constexpr std::uint32_t kReadyReg = 0x1FB6;

// Spaces the 16-bit registers four bytes apart in the register file, so neighbours never share a
// 32-bit row: 0x4012 lands at 0x10048. Every access to regs_ in this engine has to go through this
// conversion.
constexpr std::uint32_t At(std::uint32_t reg) {
    return reg * 4;
}

constexpr std::uint32_t kControlArm = 1u << 7;
constexpr std::uint32_t kPairSelectEnable = 0xA000; // bits 15 and 13
constexpr unsigned kPairSelectShift = 10;
constexpr std::uint32_t kPulseFire = 1u << 0;
constexpr std::uint32_t kReadyBits = 0x7000;

// The frame around the trace.
constexpr std::uint16_t kEtherType = 0x88B5;
constexpr unsigned kDcSamples = 10;
constexpr unsigned kGapSamples = 4;
// The marker, pair, two count bytes and a zero take 5 bytes, the level samples 10 + 4; together
// 19, so the trace starts at byte 35 and the frame is 286 bytes long. captureFrame fills it by a
// running index and relies on these sums.
constexpr unsigned kTraceAt = GbePulse::kMarkerAt + 19;
constexpr unsigned kFrameBytes = kTraceAt + GbePulse::kTraceSamples;

// The pulse as it leaves, in the first samples of the trace.
constexpr std::array<int, 5> kOutgoing = {18, 30, 24, 12, 4};
// A reflection's neighbours, in hundredths of its centre.
constexpr int kShoulderPercent = 55;
// The echo of a good cable's far end, and the off-scale DC level of a receiver a pair saturates.
constexpr int kEndEcho = 6;
constexpr int kSaturatedDc = 110;

// How strong a reflection is after travelling to the fault and back: metres, sample units.
struct Point {
    std::uint32_t metres;
    int amplitude;
};
// Distances must rise from point to point, because Along takes the first point at or beyond the
// one asked for.
constexpr Point kOpenCurve[] = {{0, 110}, {60, 100}, {80, 95}, {100, 80}, {130, 55},
                                {160, 40}, {200, 25}, {250, 20}};
constexpr Point kShortCurve[] = {{0, 127}, {70, 127}, {100, 90}, {130, 60},
                                 {160, 45}, {200, 25}, {250, 18}};

// Interpolates linearly between the two points around the distance and holds the end values
// outside the curve. An open at 90 m lies between 95 and 80: 95 + (-15 * 10) / 20 = 88, as the
// division drops the fraction towards zero. At 300 m it stays 20.
template <std::size_t N> int Along(const Point (&curve)[N], std::uint32_t metres) {
    if (metres <= curve[0].metres)
        return curve[0].amplitude;
    for (std::size_t i = 1; i < N; ++i) {
        if (metres <= curve[i].metres) {
            const Point& a = curve[i - 1];
            const Point& b = curve[i];
            // Above 0 whenever this is reached: the distance is past point a and not past point b.
            const int span = int(b.metres - a.metres);
            return a.amplitude + (b.amplitude - a.amplitude) * int(metres - a.metres) / span;
        }
    }
    return curve[N - 1].amplitude;
}

// A fixed pseudo-random sequence for the noise.
struct Noise {
    std::uint32_t state;
    int amplitude;
    int next() {
        // Also keeps a negative amplitude away from the modulo below.
        if (amplitude <= 0)
            return 0;
        // The upper half of the state is used because the low bits of such a generator repeat
        // after few steps. An amplitude of 2 takes it modulo 5, giving -2 to 2.
        state = state * 1664525u + 1013904223u;
        return int((state >> 16) % std::uint32_t(2 * amplitude + 1)) - amplitude;
    }
};

// Clips instead of wrapping, so a strong reflection stays at its rail and does not change sign.
// The byte is two's complement: -110 is stored as 0x92.
std::uint8_t AsSample(int value, int highest) {
    return std::uint8_t(std::int8_t(std::clamp(value, -128, highest)));
}

const Setting<PulseKnobs> kPulseSettings[] = {
    {.key = "pulse_noise",
     .store = Into<&PulseKnobs::noise>,
     .def = 2,
     .min = 0,
     .max = 20,
     .help = "qep pulse TDR: peak noise (sample units) on every sample of a captured trace"},
    {.key = "pulse_dc_level",
     .store = Into<&PulseKnobs::dcLevel>,
     .def = 0,
     .min = -128,
     .max = 127,
     .help = "qep pulse TDR: the receiver's DC offset (sample units) in a captured trace; beyond +-100 "
             "no trace is usable"},
    {.key = "pulse_not_ready",
     .type = SettingType::Boolean,
     .store = Into<&PulseKnobs::notReady>,
     .def = 0,
     .help = "qep pulse TDR: the channels never report ready (register 0x1FB6 bits 14:12 stay clear)"},
};

} // namespace

std::span<const Setting<PulseKnobs>> PulseSettingRows() {
    return kPulseSettings;
}

std::span<const Register<GbePulse>> GbePulse::registerRows() {
    using P = GbePulse;
    static constexpr Register<P> kRows[] = {
        {.name = "TDR_CONTROL", .offset = At(kControlReg)},
        {.name = "TDR_PAIR_SELECT", .offset = At(kPairSelectReg)},
        {.name = "TDR_PULSE", .offset = At(kPulseReg), .onWrite = &P::pulseWritten},
        {.name = "TDR_CAPTURE_ENABLE", .offset = At(kCaptureEnableReg)},
        {.name = "TDR_READY", .offset = At(kReadyReg), .readOnly = ~0u, .onRead = &P::readyRead},
    };
    return kRows;
}

// On other chips it leaves the hooks unset, so the engine never sees a register access. The hooks
// keep a pointer to this object, which must therefore outlive their use.
void GbePulse::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    const std::string_view chip = phy_.chip().name;
    if (chip != "qep2" && chip != "qep3")
        return;
    regs_.add(*this, registerRows());
    regs_.reset();
    // Starts from the resets already counted, so that only a later one clears the rows.
    resetsSeen_ = phy_.hardwareResets();
    phy_.pulseReadHook = [this](unsigned page, unsigned reg, std::uint16_t* value) {
        if (!serves(page, reg))
            return false;
        *value = std::uint16_t(regs_.read(At(page << 5 | reg), 4));
        return true;
    };
    phy_.pulseWriteHook = [this](unsigned page, unsigned reg, std::uint16_t value) {
        if (!serves(page, reg))
            return false;
        // Goes through the register file's write, not its storage, so that a write to the pulse
        // register reaches pulseWritten.
        regs_.write(At(page << 5 | reg), 4, value);
        return true;
    };
}

// Tells the hooks whether the engine owns a register. It also applies a PHY reset late, at the
// first access to an owned register after it; until then registerValue still shows the old
// contents.
bool GbePulse::serves(unsigned page, unsigned reg) {
    const std::uint32_t offset = At(page << 5 | reg);
    if (offset >= regs_.size() || regs_.find(offset) == nullptr)
        return false;
    // A hardware reset of the PHY puts the engine back as well.
    if (phy_.hardwareResets() != resetsSeen_) {
        resetsSeen_ = phy_.hardwareResets();
        regs_.reset();
    }
    return true;
}

// Takes the engine's own numbering (page << 5 | register), not a byte offset.
std::uint16_t GbePulse::registerValue(std::uint32_t offset) const {
    return std::uint16_t(regs_.peek(At(offset)));
}

std::uint32_t GbePulse::readyRead(RegisterAccess&) {
    return knobs_.notReady ? 0 : kReadyBits;
}

// Firing depends on what the control and pair select registers hold at this moment, so software
// must set them up first. The fire bit is cleared even when nothing is armed.
void GbePulse::pulseWritten(RegisterAccess& a, std::uint32_t) {
    if (!(a.value & kPulseFire))
        return;
    a.value &= ~kPulseFire;
    const std::uint32_t select = regs_.peek(At(kPairSelectReg));
    // Both enable bits are required; 0x8000 alone does not fire.
    if ((regs_.peek(At(kControlReg)) & kControlArm) && (select & kPairSelectEnable) == kPairSelectEnable) {
        // For 0xA800 the shift gives 42, whose low two bits are 2: pair C.
        lastPair_ = int((select >> kPairSelectShift) & 3);
        fire();
    }
}

void GbePulse::fire() {
    // Counted before the capture check, so pulses without a capture also move the noise sequence
    // on.
    ++pulses_;
    if (regs_.peek(At(kCaptureEnableReg)) != 1)
        return;
    std::vector<std::uint8_t> frame = captureFrame(unsigned(lastPair_), pulses_);
    if (knobs_.markerLostNext > 0) {
        --knobs_.markerLostNext;
        // Clearing the marker is not enough: a sample clipped at 127 is the same byte and could be
        // taken for it, so those drop to 126 as well.
        frame[kMarkerAt] = 0;
        for (std::uint8_t& b : frame)
            if (b == kMarker)
                b = kMarker - 1;
    }
    ++frames_;
    // The check sequence is added last, so it also covers a frame whose marker was removed.
    dma_.frameArrived(WithFcs(frame));
}

unsigned GbePulse::SampleOf(std::uint32_t metres) {
    // Sample i lies 0.8144 i - 1.547 m away.
    return unsigned((std::uint64_t(metres) * 10000 + 15470 + 4072) / 8144);
}

std::vector<std::uint8_t> GbePulse::captureFrame(unsigned pair, std::uint32_t sequence) const {
    const CablePair seen = phyKnobs_.cable.seen(pair & 3);
    // Summed as int, because a reflection may overlap the outgoing pulse: an open at 0 m makes
    // sample 2 24 + 110 = 134, clipped to 127 only when the frame is written.
    std::array<int, kTraceSamples> trace{};
    std::copy(kOutgoing.begin(), kOutgoing.end(), trace.begin());
    const auto reflect = [&trace](std::uint32_t metres, int amplitude) {
        const unsigned centre = SampleOf(metres);
        if (centre >= kTraceSamples)
            return; // beyond what the capture holds
        trace[centre] += amplitude;
        // Keeps the sign of the centre: 110 gives 60 on either side, -127 gives -69.
        const int shoulder = amplitude * kShoulderPercent / 100;
        if (centre > 0)
            trace[centre - 1] += shoulder;
        if (centre + 1 < kTraceSamples)
            trace[centre + 1] += shoulder;
    };
    int dc = knobs_.dcLevel;
    switch (seen.state) {
    case CablePairState::Good:
        reflect(phyKnobs_.cableCm / 100, kEndEcho);
        break;
    case CablePairState::Open:
        reflect(seen.metres, Along(kOpenCurve, seen.metres));
        break;
    case CablePairState::Short:
        reflect(seen.metres, -Along(kShortCurve, seen.metres));
        break;
    case CablePairState::Mismatch:
        reflect(seen.metres, Along(kOpenCurve, seen.metres) / 3);
        break;
    case CablePairState::Untestable:
        // Replaces the configured DC level instead of adding to it.
        dc = kSaturatedDc;
        break;
    }

    // The same pulse number and pair always give the same noise; the multiplication may wrap,
    // which is well defined for unsigned values.
    Noise noise{sequence * 2654435761u + pair, int(knobs_.noise)};
    std::vector<std::uint8_t> frame(kFrameBytes, 0);
    std::fill_n(frame.begin(), 6, std::uint8_t(0xFF));
    frame[12] = std::uint8_t(kEtherType >> 8);
    frame[13] = std::uint8_t(kEtherType);
    frame[14] = std::uint8_t(pair);
    frame[kMarkerAt] = kMarker;
    frame[kMarkerAt + 1] = std::uint8_t(pair);
    frame[kMarkerAt + 2] = std::uint8_t(kTraceSamples >> 8);
    frame[kMarkerAt + 3] = std::uint8_t(kTraceSamples);
    unsigned at = kMarkerAt + 5;
    for (unsigned i = 0; i < kDcSamples + kGapSamples; ++i)
        frame[at++] = AsSample(dc + noise.next(), 127);
    // Carries on with the same noise generator, so the order of the two loops is part of what
    // makes a trace repeatable.
    for (unsigned i = 0; i < kTraceSamples; ++i)
        frame[at++] = AsSample(dc + trace[i] + noise.next(), 127);
    return frame;
}

} // namespace hwasim::gbe
