// The PHYs' own cable diagnostics: one engine per PHY family (gbe_tdr.h).
#include "gbe/gbe_tdr.h"

#include <algorithm>

namespace hwasim::gbe {

namespace {

// m88 plain.
constexpr unsigned kM88TdrReg = 28;
constexpr std::uint16_t kM88Busy = 0x8000;
// m88 paged.
constexpr unsigned kVctPage = 7;
// First of four consecutive registers, one for each pair: 16 to 19.
constexpr unsigned kVctPairA = 16;
constexpr unsigned kVctStatus = 20;
constexpr unsigned kVctControl = 21;
constexpr std::uint16_t kVctStart = 0x8000;
constexpr std::uint16_t kVctBusy = 0x0800;
// qnv and qox.
constexpr unsigned kPage5 = 5;
constexpr unsigned kPage5PairA = 16;
constexpr unsigned kPage5Control = 23;
// One bit with two roles: written as 1 it starts a run, and it reads as 1 until the run is done.
constexpr std::uint16_t kStartBusy = 0x8000;
constexpr std::uint16_t kValid = 0x4000;
// qef.
constexpr unsigned kQefTdr = 29;
constexpr unsigned kQefMdi = 28;
constexpr std::uint16_t kQefStart = 0xA000;
constexpr std::uint16_t kQefForceMdix = 0x40;
// qrd.
constexpr unsigned kStandbyReg = 18;
constexpr std::uint16_t kStandbyRequest = 0x0004;
constexpr unsigned kStandbyStatus = 26;
constexpr std::uint16_t kStandbyEntered = 0x8000;
constexpr unsigned kLsiControl = 30;
constexpr std::uint16_t kLsiStart = 0x8000;
constexpr unsigned kLsiAnalysis = 31;
constexpr std::uint16_t kEmiControl = 0xBA1B;
constexpr std::uint16_t kEmiStatus = 0xBA1C;
// Pairs 0 to 3 are at 0xBA1D to 0xBA20.
constexpr std::uint16_t kEmiPairA = 0xBA1D;
constexpr std::uint16_t kEmiBusy = 0x0800;
constexpr unsigned kAthControl = 22;
constexpr unsigned kAthStatus = 28;
constexpr std::uint16_t kAthStart = 0x0001;

constexpr std::uint32_t kStep = 8018; // metres per count, in units of 0.1 mm

// Rounds up, so that software computing count * 0.8018 - offset and dropping the fraction gets the
// same metre back. With the 28.751 m offset, 10 m gives 387510 / 8018, rounded up to 49, which
// converts back to 10.5 m. The 64-bit product cannot overflow, and results above 255 are held
// there.
std::uint16_t CountFor(std::uint32_t metres, std::uint32_t offsetMilli) {
    const std::uint64_t tenths = (std::uint64_t(metres) * 1000 + offsetMilli) * 10;
    return std::uint16_t(std::min<std::uint64_t>((tenths + kStep - 1) / kStep, 0xFF));
}

// Holds long distances at 255 so that they cannot spill into the state bits the callers put above
// the length.
std::uint16_t Metres8(std::uint32_t metres) {
    return std::uint16_t(std::min<std::uint32_t>(metres, 0xFF));
}

// A mismatch or an untestable pair does not count as faulty, so words built on this test give no
// distance for it.
bool Faulty(const CablePair& p) {
    return p.state == CablePairState::Short || p.state == CablePairState::Open;
}

} // namespace

// The name must match exactly. Any other chip gets None, for which the engine ignores writes and
// leaves reads alone.
TdrStyle TdrStyleOfChip(std::string_view chip) {
    struct Row {
        std::string_view chip;
        TdrStyle style;
    };
    static constexpr Row kRows[] = {
        {"m88", TdrStyle::M88},     {"m88-gen2", TdrStyle::M88}, {"g129", TdrStyle::M88},
        {"qnv", TdrStyle::Qnv},     {"qox", TdrStyle::Qox},      {"qef", TdrStyle::Qef},
        {"g137", TdrStyle::QrdLsi}, {"g139", TdrStyle::QrdLsi},  {"g126", TdrStyle::QrdLsi},
        {"g132", TdrStyle::QrdLsiIndirect},                      {"g138", TdrStyle::QrdAth},
    };
    for (const Row& r : kRows)
        if (r.chip == chip)
            return r.style;
    return TdrStyle::None;
}

std::uint16_t TdrM88Count(std::uint32_t metres) {
    return CountFor(metres, 28751);
}

std::uint16_t TdrQoxCount(std::uint32_t metres) {
    return CountFor(metres, 8751);
}

// The state is in bits 14:13 and the count in the low byte: an open at 10 m is 0x4000 | 49 =
// 0x4031. A mismatch reads 0, the same as a good pair.
std::uint16_t TdrM88Word(const CablePair& p, bool invalid) {
    if (invalid || p.state == CablePairState::Untestable)
        return 0x6000;
    switch (p.state) {
    case CablePairState::Short:
        return std::uint16_t(0x2000 | TdrM88Count(p.metres));
    case CablePairState::Open:
        return std::uint16_t(0x4000 | TdrM88Count(p.metres));
    default:
        return 0;
    }
}

// Here 0 means no valid result and a good pair is 1, unlike TdrM88Word, where 0 is the good pair.
unsigned TdrM88PagedCode(const CablePair& p, bool invalid) {
    if (invalid || p.state == CablePairState::Untestable)
        return 0;
    return p.state == CablePairState::Open ? 2 : p.state == CablePairState::Short ? 3 : 1;
}

std::uint16_t TdrQoxWord(const CablePair& p) {
    if (!Faulty(p))
        return 0;
    // A short at 4 m has count 16, whose low nibble is 0, and is reported as 17. The step cannot
    // carry out of the byte, because the largest count, 255, has a nonzero nibble.
    std::uint16_t count = TdrQoxCount(p.metres);
    if ((count & 0xF) == 0)
        ++count; // a fault shows in the low nibble
    return std::uint16_t((p.state == CablePairState::Open ? 0x8000 : 0) | count);
}

std::uint16_t TdrQefWord(const CablePair& p) {
    if (!Faulty(p))
        return 0;
    // Units of 0.8 m, rounded up: 10 m gives 13, so an open there reads 0x20D. The limit of 0x1FF
    // keeps the length below the state bits 9 and 10.
    const std::uint32_t units = std::min<std::uint32_t>((p.metres * 100 + 79) / 80, 0x1FF);
    return std::uint16_t((p.state == CablePairState::Open ? 1u << 9 : 1u << 10) | units);
}

// Result in bits 15:14, metres in bits 9:2, pair in bits 1:0. Pair 1 open at 10 m gives 0x8000 |
// 0x28 | 1 = 0x8029; a short there gives the same word, since both have result 2. A mismatch
// carries its distance too.
std::uint16_t TdrLsiAnalysisWord(unsigned pairIndex, const CablePair& p, bool invalid) {
    unsigned result = 0;
    if (invalid || p.state == CablePairState::Untestable)
        result = 3;
    else if (Faulty(p))
        result = 2;
    else if (p.state == CablePairState::Mismatch)
        result = 1;
    const unsigned metres = result == 0 || result == 3 ? 0 : Metres8(p.metres);
    return std::uint16_t(result << 14 | metres << 2 | (pairIndex & 3));
}

unsigned TdrIndirectCode(const CablePair& p, bool invalid) {
    if (invalid || p.state == CablePairState::Untestable)
        return 0;
    return p.state == CablePairState::Open ? 2 : p.state == CablePairState::Short ? 3 : 1;
}

std::uint16_t TdrAthWord(const CablePair& p, bool invalid) {
    if (invalid || p.state == CablePairState::Untestable)
        return 0x0300;
    if (p.state == CablePairState::Open)
        return std::uint16_t(0x0200 | Metres8(p.metres));
    if (p.state == CablePairState::Short)
        return std::uint16_t(0x0100 | Metres8(p.metres));
    return 0;
}

GbeTdr::GbeTdr(GbeCable& cable, TdrStyle style, std::function<std::uint64_t()> now,
               std::function<std::uint16_t(unsigned, unsigned)> peek)
    : cable_(cable), style_(style), now_(std::move(now)), peek_(std::move(peek)) {}

// Begins a run and drops an earlier one, finished or not. The four pairs are copied now, so a
// change to the cable during the run shows up only in the next one.
void GbeTdr::start(Kind kind, bool invalid, unsigned pair) {
    ++runs_;
    run_ = Run{};
    run_.active = true;
    run_.kind = kind;
    run_.doneAt = now_() + cable_.tdrNs;
    run_.stuck = cable_.takeFault(TdrFault::Stuck);
    // The fault is taken first: the other way round, a run already known to be invalid would skip
    // the call and leave the fault pending.
    run_.invalid = cable_.takeFault(TdrFault::Invalid) || invalid;
    run_.pair = pair & 3;
    for (unsigned i = 0; i < run_.seen.size(); ++i)
        run_.seen[i] = cable_.seen(i);
}

// Compares the clock on each call, so nothing has to be scheduled. A stuck run stays busy until
// another start or a reset replaces it.
bool GbeTdr::done() const {
    return run_.active && !run_.stuck && now_() >= run_.doneAt;
}

// Follows the stored request bit, so clearing that bit ends standby at once.
bool GbeTdr::standby() const {
    return (peek_(0, kStandbyReg) & kStandbyRequest) != 0 && !standbyRefused_;
}

// The counters runs_ and qefReadings_ are not cleared and go on counting across resets.
void GbeTdr::reset() {
    run_ = Run{};
    standbyRefused_ = false;
    qefReading_ = 0;
}

void GbeTdr::written(unsigned page, unsigned reg, std::uint16_t value) {
    switch (style_) {
    case TdrStyle::M88:
        // Page 7 is excluded because its registers belong to the paged engine.
        if (reg == kM88TdrReg && (value & kM88Busy) && !(page == kVctPage))
            start(Kind::M88Plain);
        else if (page == kVctPage && reg == kVctControl && (value & kVctStart))
            start(Kind::M88Paged);
        break;
    case TdrStyle::Qnv:
        // Either register starts a run on this family; Qox below accepts the control register
        // alone.
        if (page == kPage5 && (reg == kPage5PairA || reg == kPage5Control) && (value & kStartBusy))
            start(Kind::Qnv);
        break;
    case TdrStyle::Qox:
        if (page == kPage5 && reg == kPage5Control && (value & kStartBusy))
            start(Kind::Qox);
        break;
    case TdrStyle::Qef:
        if (page == 0 && reg == kQefTdr) {
            if (value != kQefStart) {
                qefReading_ = 0;
                break;
            }
            // One reading covers one pair, and the MDI-X bit picks it, so software must set that
            // bit before it writes the start value. The reading is ready at once, without a timed
            // run.
            const bool pairB = (peek_(0, kQefMdi) & kQefForceMdix) != 0;
            qefReading_ = TdrQefWord(cable_.seen(pairB ? 1 : 0));
            // An unsteady reading wanders by one unit each time, so no three in a row agree.
            if (cable_.takeFault(TdrFault::Unsteady))
                qefReading_ = std::uint16_t(qefReading_ ^ (++qefReadings_ & 1));
        }
        break;
    case TdrStyle::QrdLsi:
    case TdrStyle::QrdLsiIndirect:
        // Whether standby is refused is settled at each write that requests it and holds until the
        // next such write or a reset.
        if (page == 0 && reg == kStandbyReg && (value & kStandbyRequest))
            standbyRefused_ = cable_.takeFault(TdrFault::NoStandby);
        // Starting outside standby still runs for the full time, but the result is invalid.
        if (style_ == TdrStyle::QrdLsi && page == 0 && reg == kLsiControl && (value & kLsiStart))
            start(Kind::Lsi, !standby());
        break;
    case TdrStyle::QrdAth:
        // The pair comes from the bits above the low byte: 0x0201 tests pair 2. Covering the cable
        // takes four runs.
        if (page == 0 && reg == kAthControl && (value & kAthStart))
            start(Kind::Ath, false, value >> 8);
        break;
    case TdrStyle::None:
        break;
    }
}

// Comes in with `value` as the register would otherwise read and changes it only where the
// diagnostics have something to show.
void GbeTdr::read(unsigned page, unsigned reg, std::uint16_t& value) {
    switch (style_) {
    case TdrStyle::M88:
        if (run_.active && run_.kind == Kind::M88Plain && reg == kM88TdrReg && page != kVctPage) {
            if (!done())
                value = kM88Busy;
            else
                value = page < 4 ? TdrM88Word(run_.seen[page], run_.invalid) : std::uint16_t(0);
        } else if (run_.active && run_.kind == Kind::M88Paged && page == kVctPage) {
            if (reg == kVctControl)
                value = done() ? std::uint16_t(value & ~kVctBusy) : std::uint16_t(value | kVctBusy);
            else if (done() && reg == kVctStatus) {
                unsigned status = 0;
                // Four bits for each pair, pair 0 lowest: an open on pair 1 with the others good
                // reads 0x1121.
                for (unsigned i = 0; i < 4; ++i)
                    status |= TdrM88PagedCode(run_.seen[i], run_.invalid) << (4 * i);
                value = std::uint16_t(status);
            } else if (done() && reg >= kVctPairA && reg < kVctPairA + 4) {
                const CablePair& p = run_.seen[reg - kVctPairA];
                value = Faulty(p) && !run_.invalid ? TdrM88Count(p.metres) : 0;
            }
        }
        break;
    case TdrStyle::Qnv:
    case TdrStyle::Qox:
        if (run_.active && page == kPage5) {
            const bool qox = style_ == TdrStyle::Qox;
            // The valid bit is already set while the run is busy, so it means something only once
            // the busy bit has cleared. An invalid run ends with both clear.
            if (reg == kPage5Control)
                value = done() ? (run_.invalid ? 0 : kValid) : std::uint16_t(kStartBusy | kValid);
            else if (reg >= kPage5PairA && reg < kPage5PairA + 4) {
                if (!done())
                    value = reg == kPage5PairA && !qox ? kStartBusy : 0;
                else {
                    const CablePair& p = run_.seen[reg - kPage5PairA];
                    value = qox ? (run_.invalid ? 0 : TdrQoxWord(p)) : TdrM88Word(p, run_.invalid);
                }
            }
        }
        break;
    case TdrStyle::Qef:
        if (page == 0 && reg == kQefTdr)
            value = qefReading_;
        break;
    case TdrStyle::QrdLsi:
    case TdrStyle::QrdLsiIndirect:
        if (page == 0 && reg == kStandbyStatus && standby())
            value = std::uint16_t(value | kStandbyEntered);
        if (style_ == TdrStyle::QrdLsi && run_.active && page == 0 && reg == kLsiControl)
            value = done() ? (run_.invalid ? 0 : kValid) : std::uint16_t(kLsiStart | kValid);
        if (style_ == TdrStyle::QrdLsi && finished(Kind::Lsi) && !run_.invalid && page == 0 &&
            reg == kLsiAnalysis && run_.analysis < 4) {
            // Each read moves on to the next pair, so the order of reads matters; after the fourth
            // the register reads as stored until a new run starts the count again.
            const unsigned pair = run_.analysis++;
            value = TdrLsiAnalysisWord(pair, run_.seen[pair], false);
        }
        break;
    case TdrStyle::QrdAth:
        // The start bit clears itself when the run is done, and the other control bits read as
        // written.
        if (run_.active && page == 0 && reg == kAthControl)
            value = done() ? std::uint16_t(value & ~kAthStart) : std::uint16_t(value | kAthStart);
        else if (finished(Kind::Ath) && page == 0 && reg == kAthStatus)
            value = TdrAthWord(run_.seen[run_.pair], run_.invalid);
        break;
    case TdrStyle::None:
        break;
    }
}

// The indirect family's counterpart of the LSI start in `written`, with the same standby
// condition; the request itself still goes through register 18 there.
void GbeTdr::emiWritten(std::uint16_t address, std::uint16_t value) {
    if (style_ == TdrStyle::QrdLsiIndirect && address == kEmiControl && (value & kVctStart))
        start(Kind::Indirect, !standby());
}

void GbeTdr::emiRead(std::uint16_t address, std::uint16_t& value) {
    if (style_ != TdrStyle::QrdLsiIndirect || !run_.active || run_.kind != Kind::Indirect)
        return;
    if (address == kEmiControl) {
        value = done() ? std::uint16_t(value & ~kEmiBusy) : std::uint16_t(value | kEmiBusy);
    } else if (done() && address == kEmiStatus) {
        unsigned status = 0;
        for (unsigned i = 0; i < 4; ++i)
            status |= TdrIndirectCode(run_.seen[i], run_.invalid) << (4 * i);
        value = std::uint16_t(status);
    } else if (done() && address >= kEmiPairA && address < kEmiPairA + 4) {
        // Plain metres, not the scaled counts of the m88 pair registers. A pair without a short or
        // open reads 0, so the status word is needed to tell good from invalid.
        const CablePair& p = run_.seen[address - kEmiPairA];
        value = Faulty(p) && !run_.invalid ? Metres8(p.metres) : 0;
    }
}

} // namespace hwasim::gbe
