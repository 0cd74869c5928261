// The QAV transmit scheduler of the g129 class: shaping, strict priority and launch times on the virtual
// clock (gbe_qav.h).
#include "gbe/gbe_qav.h"

#include <algorithm>
#include <cmath>

#include "gbe/gbe_dma.h"

namespace hwasim::gbe {

namespace {

constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
// Bytes that occupy the line around each frame, 8 of preamble and 12 of gap; they count towards
// its duration and its credit.
constexpr std::size_t kPreambleAndGap = 8 + 12;
constexpr std::uint32_t kContextKindMask = 0x20F00000;
constexpr std::uint32_t kLaunchContext = 0x20200000;

constexpr Setting<QavKnobs> kQavSettings[] = {
    {.key = "qav_line_mbps",
     .store = Into<&QavKnobs::lineMbps>,
     .def = 1000,
     .min = 10,
     .max = 2500,
     .help = "the line rate in Mbit/s the QAV scheduler sends at (QAV mode on, 0x3570 bit 0)"},
    {.key = "qav_shaper_off",
     .type = SettingType::Boolean,
     .store = Into<&QavKnobs::shaperOff>,
     .def = false,
     .help = "the credit shaper does nothing: SR queues send at the full line rate whatever their idle slope"},
    {.key = "qav_round_robin",
     .type = SettingType::Boolean,
     .store = Into<&QavKnobs::roundRobin>,
     .def = false,
     .help = "the QAV scheduler serves the queues in turn instead of by strict priority (queue 0 first)"},
};

} // namespace

std::span<const Setting<QavKnobs>> QavSettingRows() {
    return kQavSettings;
}

std::span<const Register<GbeQav>> GbeQav::registerRows() {
    using Q = GbeQav;
    static constexpr Register<Q> kRows[] = {
        {.name = "TXPMAX", .offset = reg::kTxPacketMax},
        // QAV mode, fetching and launch policy, the fetch and launch timers.
        {.name = "QAV_CTRL", .offset = reg::kQavControl, .onWrite = &Q::controlWritten},
        {.name = "QAV_ARB", .offset = reg::kQavArbitration},
        // Queue 0's credit control is the DMA engine's PBS3 row (storage on this class).
        {.name = "QAV_CREDIT_CTRL1", .offset = reg::QavCreditControl(1)},
        {.name = "QAV_HIGH_CREDIT", .offset = reg::QavHighCredit(0), .count = 2, .stride = 0x40},
    };
    return kRows;
}

GbeQav::GbeQav(RegisterFile& regs, GbeDma& dma) : regs_(regs), dma_(dma) {}

// The pending event's callback holds a pointer to this object, so it must not outlive it.
GbeQav::~GbeQav() {
    if (event_ && ctx_)
        ctx_->cancel(*event_);
}

void GbeQav::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    // Without this the first settling would count the time since clock zero.
    settledAt_ = now();
}

void GbeQav::reset() {
    if (event_ && ctx_)
        ctx_->cancel(*event_);
    event_.reset();
    busyUntil_ = 0;
    settledAt_ = now();
    std::fill(std::begin(credit_), std::end(credit_), 0.0);
    std::fill(std::begin(sent_), std::end(sent_), 0);
    std::fill(std::begin(waiting_), std::end(waiting_), false);
    nextTurn_ = 0;
}

bool GbeQav::holdsTransmit() const {
    return (regs_.peek(reg::kQavControl) & reg::kQavModeOn) != 0;
}

// Switching the mode off drops only the pending wake-up; credits and the time the line is busy
// stay, and count again if the mode comes back.
void GbeQav::controlWritten(RegisterAccess& a, std::uint32_t) {
    if (a.value & reg::kQavModeOn) {
        kick();
    } else if (event_ && ctx_) {
        ctx_->cancel(*event_);
        event_.reset();
    }
}

// Sending a frame can lead back here from the DMA engine; the flag keeps that from starting a
// second decision inside the first.
void GbeQav::kick() {
    if (!deciding_)
        decide();
}

double GbeQav::lineRate() const {
    // 1000 Mbit/s is 0.125 bytes per ns.
    return double(knobs_.lineMbps) / 8000.0; // bytes per ns
}

bool GbeQav::shaped(unsigned n) const {
    return n < profile_.shapedQueues && !knobs_.shaperOff &&
           (regs_.peek(reg::kQavControl) & reg::kQavSrLaunch) &&
           (regs_.peek(reg::QavCreditControl(n)) & reg::kQavSrMode);
}

// The rate at which a queue earns credit, in bytes per ns. The cap keeps a large slope value from
// earning faster than the line sends.
double GbeQav::slopeRate(unsigned n) const {
    const double share =
        double(reg::kQavIdleSlope.get(regs_.peek(reg::QavCreditControl(n)))) * profile_.slopeScale / kFullSlope;
    return std::min(share, 1.0) * lineRate();
}

double GbeQav::highCredit(unsigned n) const {
    return double(regs_.peek(reg::QavHighCredit(n)));
}

// Brings the credits forward to `at`, using the waiting flags of the previous call for the time in
// between, and only then samples the flags anew. Sampling first would credit a queue for time in
// which it had nothing to send.
void GbeQav::settleCredits(std::uint64_t at) {
    const unsigned queues = std::min(profile_.queues, kMaxQueues);
    if (at > settledAt_) {
        const double dt = double(at - settledAt_);
        for (unsigned n = 0; n < queues; ++n) {
            if (!shaped(n)) {
                credit_[n] = 0;
            } else if (waiting_[n]) {
                // A queue held back gathers credit, up to its high credit.
                if (credit_[n] < highCredit(n))
                    credit_[n] = std::min(credit_[n] + slopeRate(n) * dt, highCredit(n));
            } else if (credit_[n] < 0) {
                // Debt is paid off up to zero and no further, since nothing is waiting.
                credit_[n] = std::min(credit_[n] + slopeRate(n) * dt, 0.0);
            } else {
                credit_[n] = 0; // an empty queue keeps no positive credit
            }
        }
        settledAt_ = at;
    }
    for (unsigned n = 0; n < queues; ++n)
        waiting_[n] = dma_.txRunning(n) && dma_.txPending(n) != 0;
}

// Returns the ns until the queue's next frame may leave, 0 for at once. Only a launch context in
// the first descriptor can hold a queue back.
std::uint64_t GbeQav::launchWait(unsigned n) {
    if (!(regs_.peek(reg::kQavControl) & (reg::kQavFetchTimer | reg::kQavLaunchTimer)))
        return 0;
    const auto d = dma_.txDescriptor(n, 0);
    if (!d || ((*d)[2] & kContextKindMask) != kLaunchContext)
        return 0;
    const std::uint32_t field = (*d)[1];
    // Both forms can exceed a second (30 bits of ns, or 25 bits of 32 ns steps), so they are
    // reduced to a position within one.
    const std::uint64_t launch =
        (profile_.launchInNs ? std::uint64_t(field & 0x3FFFFFFF) : std::uint64_t(field & 0x1FFFFFF) * 32) %
        kNsPerSecond;
    const std::uint64_t within = dma_.tsync().systemTime() % kNsPerSecond;
    // The added second handles the wrap: at 999,999,000 ns a launch at 500 is 1,500 ns ahead. At
    // 500 ns a launch at 400 comes out as 999,999,900, over half a second, and so counts as
    // passed.
    const std::uint64_t ahead = (launch + kNsPerSecond - within) % kNsPerSecond;
    return ahead > kNsPerSecond / 2 ? 0 : ahead; // more than half a second behind: passed
}

// Keeps a single wake-up pending; a new time replaces the old one, be it earlier or later.
void GbeQav::wakeAt(std::uint64_t at) {
    if (!ctx_)
        return;
    if (event_) {
        if (eventAt_ == at)
            return;
        ctx_->cancel(*event_);
    }
    eventAt_ = at;
    event_ = ctx_->schedule(at, [this] {
        // Must come before decide, which may schedule again and would otherwise try to cancel the
        // event now running.
        event_.reset();
        decide();
    });
}

// Sends at most one frame per call, then sleeps until the line is free. If no queue may send, it
// sleeps until the earliest launch time or credit recovery.
void GbeQav::decide() {
    if (!ctx_ || deciding_ || !holdsTransmit())
        return;
    const std::uint64_t t = now();
    if (t < busyUntil_) {
        wakeAt(busyUntil_); // the line is busy: look again when the frame on it has gone
        return;
    }
    settleCredits(t);
    const unsigned queues = std::min(profile_.queues, kMaxQueues);
    std::optional<std::uint64_t> next;
    auto later = [&](std::uint64_t at) { next = next ? std::min(*next, at) : at; };
    for (unsigned k = 0; k < queues; ++k) {
        const unsigned n = knobs_.roundRobin ? (nextTurn_ + k) % queues : k;
        if (!dma_.txRunning(n) || dma_.txPending(n) == 0)
            continue;
        if (const std::uint64_t wait = launchWait(n)) {
            later(t + wait);
            // A queue waiting for its launch time does not block the queues after it.
            continue;
        }
        if (shaped(n) && credit_[n] < 0) {
            const double rate = slopeRate(n);
            // Rounded up so that the credit has recovered on waking: a debt of 125 bytes at 0.0625
            // bytes per ns takes 2,000 ns.
            if (rate > 0)
                later(t + std::uint64_t(std::ceil(-credit_[n] / rate)));
            continue; // an idle slope of 0 never sends
        }
        deciding_ = true;
        const std::size_t bytes = dma_.transmitFrame(n);
        deciding_ = false;
        if (bytes == 0)
            continue; // descriptors without a whole frame: nothing to send yet
        const double wire = double(bytes + kPreambleAndGap);
        // A 64-byte frame takes 84 / 0.125 = 672 ns at 1000 Mbit/s. The minimum of 1 makes time
        // advance after every frame.
        const std::uint64_t duration = std::max<std::uint64_t>(1, std::uint64_t(std::ceil(wire / lineRate())));
        busyUntil_ = t + duration;
        // Over the frame's time the sender pays for it; the others wait or idle as before.
        const double paid = shaped(n) ? credit_[n] + slopeRate(n) * double(duration) - wire : 0.0;
        waiting_[n] = false;
        // Settles the other queues over the frame's time; the sender's credit is then overwritten
        // with the amount worked out beforehand. At half the line rate, 84 bytes from zero credit
        // leave 42 - 84 = -42, which takes another 672 ns to recover, so the queue gets half the
        // line.
        settleCredits(busyUntil_);
        credit_[n] = paid;
        ++sent_[n];
        ++regs_.stored(reg::kQavPacketsSent + 0x100 * n);
        nextTurn_ = (n + 1) % queues;
        wakeAt(busyUntil_);
        return;
    }
    if (next)
        wakeAt(*next);
}

} // namespace hwasim::gbe
