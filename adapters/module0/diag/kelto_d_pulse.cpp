// The qep pulse TDR with averaging (kelto_d_pulse.h).
#include "kelto_d_pulse.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "../kelto_i.h"
#include "tevodiag_cable.h"
#include "../shared/vesk_api.h"
#include "../shared/vesk_hw.h"
#include "../shared/vesk_phy_regs.h"
#include "../shared/vesk_regs.h"

namespace {

constexpr HWA_DEBUG_MASK kTdrMask = HWA_DEBUG_DIAGNOSTICS;

// ---- tables ---------------------------------------------------------------------------------------------

constexpr u32 kSamples = TEVO_USTIN_TDR_TRACE_SAMPLES;
// Index 250, the end of the trace. The searches, the neighbour checks and both threshold tables
// are bounded by it.
constexpr u32 kLastSample = kSamples - 1;

// Distance of sample i in tenths of a metre: 0.8144 i - 1.547 to the nearest tenth (0 for i < 2).
struct TenthsTable {
    s32 tenths[kSamples];
};
// Runs at compile time in integer arithmetic, so rounding does not depend on floating point. For i
// = 3: 8144 * 3 - 15470 = 8962, plus 500 is 9462, divided by 1000 gives 9, which is 0.9 m. Samples
// 0 and 1 would come out negative and keep the zero from the initialiser.
constexpr TenthsTable BuildDistanceTable() {
    TenthsTable t{};
    for (u32 i = 2; i < kSamples; i++) {
        // 8.144 i - 15.47 tenths, rounded half up; positive from i = 2 on.
        const s64 tenthsTimes1000 = 8144 * static_cast<s64>(i) - 15470;
        t.tenths[i] = static_cast<s32>((tenthsTimes1000 + 500) / 1000);
    }
    return t;
}
constexpr TenthsTable kDistanceTenths = BuildDistanceTable();
static_assert(kDistanceTenths.tenths[2] == 1 && kDistanceTenths.tenths[3] == 9 &&
                  kDistanceTenths.tenths[250] == 2021,
              "distance table: 0.1 m, 0.9 m, 202.1 m");

// A threshold table as ranges of sample indexes: each row runs from the previous row's end + 1.
struct ThresholdRange {
    // Last sample index the row covers, inclusive. A u8 is wide enough because indexes end at 250.
    u8 last;
    s16 value;
};
struct ThresholdTable {
    s16 value[kSamples];
};
// Expands the rows into one value per sample. The index i carries on from row to row, so {79,
// -127} followed by {81, -126} gives samples 80 and 81 the value -126. Rows must therefore be in
// ascending order of last, since a row that ends below i writes nothing. Samples beyond the final
// row would stay 0, which the assertions after the tables rule out.
template <size_t N> constexpr ThresholdTable BuildThresholds(const ThresholdRange (&rows)[N]) {
    ThresholdTable t{};
    u32 i = 0;
    for (const ThresholdRange& row : rows) {
        for (; i <= row.last; i++) {
            t.value[i] = row.value;
        }
    }
    return t;
}

// How deep a reflection must go at each distance to be a short (sample value, before the percentage).
constexpr ThresholdRange kShortRanges[] = {
    {67, -147}, {68, -145}, {69, -144}, {70, -142}, {71, -140}, {72, -138}, {73, -137},  {74, -135},
    {75, -133}, {76, -131}, {77, -130}, {78, -128}, {79, -127}, {81, -126}, {82, -125},  {83, -124},
    {85, -123}, {86, -122}, {87, -121}, {89, -120}, {90, -119}, {91, -118}, {92, -116},  {93, -115},
    {94, -113}, {95, -111}, {96, -110}, {97, -108}, {98, -106}, {99, -104}, {100, -103}, {101, -101},
    {102, -99}, {103, -98}, {104, -96}, {105, -95}, {106, -94}, {107, -93}, {108, -92},  {109, -91},
    {110, -90}, {111, -89}, {112, -88}, {113, -87}, {114, -86}, {115, -85}, {116, -84},  {117, -83},
    {118, -82}, {119, -81}, {120, -80}, {122, -79}, {123, -78}, {124, -77}, {125, -76},  {126, -75},
    {127, -74}, {128, -73}, {129, -72}, {130, -71}, {131, -70}, {132, -69}, {134, -68},  {135, -67},
    {136, -66}, {137, -65}, {138, -64}, {139, -63}, {140, -62}, {142, -61}, {144, -60},  {145, -59},
    {147, -58}, {148, -57}, {150, -56}, {152, -55}, {153, -54}, {155, -53}, {157, -52},  {159, -51},
    {160, -50}, {162, -49}, {164, -48}, {165, -47}, {168, -46}, {169, -45}, {172, -44},  {174, -43},
    {176, -42}, {178, -41}, {180, -40}, {182, -39}, {185, -38}, {187, -37}, {190, -36},  {193, -35},
    {196, -34}, {199, -33}, {202, -32}, {206, -31}, {211, -30}, {215, -29}, {219, -28},  {223, -27},
    {227, -26}, {229, -25}, {230, -24}, {231, -23}, {232, -21}, {233, -20}, {234, -19},  {235, -18},
    {236, -16}, {237, -15}, {239, -14}, {243, -13}, {247, -12}, {250, -11},
};
// How high a reflection must rise at each distance to be an open.
constexpr ThresholdRange kOpenRanges[] = {
    {4, 92},   {23, 93},  {36, 94},  {72, 93},  {104, 92}, {106, 91}, {107, 90}, {109, 89}, {110, 88},
    {112, 87}, {113, 86}, {115, 85}, {116, 84}, {117, 83}, {119, 82}, {120, 81}, {121, 80}, {122, 79},
    {123, 78}, {125, 77}, {126, 76}, {127, 75}, {128, 74}, {129, 73}, {131, 72}, {132, 71}, {133, 70},
    {134, 69}, {135, 68}, {137, 67}, {138, 66}, {139, 65}, {140, 64}, {142, 63}, {143, 62}, {145, 61},
    {146, 60}, {147, 59}, {149, 58}, {150, 57}, {152, 56}, {153, 55}, {155, 54}, {156, 53}, {158, 52},
    {159, 51}, {161, 50}, {162, 49}, {164, 48}, {166, 47}, {169, 46}, {172, 45}, {174, 44}, {177, 43},
    {180, 42}, {182, 41}, {184, 40}, {186, 39}, {188, 38}, {190, 37}, {194, 36}, {198, 35}, {202, 34},
    {205, 33}, {209, 32}, {212, 31}, {216, 30}, {221, 29}, {226, 28}, {229, 27}, {231, 26}, {232, 25},
    {234, 24}, {235, 23}, {237, 22}, {241, 21}, {249, 20}, {250, 19},
};
constexpr ThresholdTable kShortThresholds = BuildThresholds(kShortRanges);
constexpr ThresholdTable kOpenThresholds = BuildThresholds(kOpenRanges);
static_assert(kShortRanges[std::size(kShortRanges) - 1].last == kLastSample, "short table covers 0-250");
static_assert(kOpenRanges[std::size(kOpenRanges) - 1].last == kLastSample, "open table covers 0-250");

// Metres for a sample index. There is no range check here, so callers inside this namespace must
// pass 0 to 250; the exported _TevoKeltoUstinTdrDistance adds the check.
float Distance(u32 index) {
    return static_cast<float>(kDistanceTenths.tenths[index]) / 10.0f;
}

// Per-pair pulse settings: the pair's bits in the pair-select register and its pulse channel value.
u16 PairSelectBits(u32 pair) {
    // Settings are evenly spaced from pair A, so pair 2 gives the base plus twice the step. The
    // caller has to ensure the pair is below TEVO_USTIN_TDR_PAIRS.
    return static_cast<u16>(VESK_QEP_TDR_PAIR_SELECT_A + pair * VESK_QEP_TDR_PAIR_SELECT_STEP);
}
u16 PulseValue(u32 pair) {
    return static_cast<u16>(VESK_QEP_TDR_PULSE_PAIR_A + pair * VESK_QEP_TDR_PULSE_PAIR_STEP);
}

// The registers of the PHY register dump, in the dump's order.
constexpr u16 kDumpedRegisters[] = {
    0x0000, 0x2F58, 0x2F52, 0x2FB1, 0x2FB2, 0x2010, 0x2011, 0x20DD, 0x20DE, 0x28B4,
    0x2F70, 0x1F30, 0x1F31, 0x1F35, 0x1F3E, 0x1F54, 0x1F55, 0x1F56, 0x1F72, 0x1F76,
    0x1F77, 0x1F78, 0x1F79, 0x1895, 0x1796, 0x1F98, 0x187A, 0x4012,
};
static_assert(std::size(kDumpedRegisters) == 28, "28 registers in the dump");

// What separates two traces in the trace dump.
constexpr char kTraceSeparator[] = "***************";

// The trace: the marker byte, the DC samples and the samples, relative to the marker.
constexpr u8 kMarker = 0x7F;
// Offsets count from the marker byte. With the marker at byte 40, the DC samples are bytes 45 to
// 54, the trace is bytes 59 to 309, and the capture must hold at least 310 bytes.
constexpr u32 kDcFirst = 5;
constexpr u32 kDcSamples = 10;
constexpr u32 kTraceFirst = 19;
constexpr u32 kBytesFromMarker = kTraceFirst + kSamples; // 270
constexpr s32 kDcLimit = 100;
// A sample this close to the end of the signed byte range counts as a fault whatever its height
// over DC, since the true reflection may be larger than the byte can show.
constexpr s32 kSaturatedHigh = 126;
constexpr s32 kSaturatedLow = -126;
// Samples 0 to 4 are judged by their sum and the peak search starts at sample 5. The two constants
// must stay equal, or samples would be left out of both checks or counted in both.
constexpr u32 kNearEndSamples = 5;
constexpr u32 kPeakSearchFirst = 5;
// The limit itself is excluded: with a mean of 40 m, analyses from 26 to 54 m count and those at
// 25 or 55 m do not.
constexpr s64 kAverageWindow = 15; // metres from the mean at which an analysis is left out
constexpr u32 kMajority = 4;       // analyses of one kind that decide
constexpr u32 kStrayAllowed = 1;   // analyses of each other kind that do not spoil it

// Ten re-reads at 20 ms bound the wait for the channels at about 200 ms.
constexpr u32 kReadyPollMs = 20;
constexpr u32 kReadyRereads = 10;
// Polls follow a delay of 1 microsecond each, so the real limit is the number of polls times that
// delay plus the time of a PHY read.
constexpr u32 kLinkUpPolls = 1000;
constexpr u32 kLinkDownPolls = 960;
constexpr u32 kResetSettleMs = 2;
constexpr u32 kPhyResetSettleMs = 100;
constexpr u32 kRctlCaptureBits = VESK_RCTL_BAM | VESK_RCTL_MPE | VESK_RCTL_UPE | VESK_RCTL_SBP;

// The largest threshold percentage the parameters accept: at it even the smallest table value, scaled,
// reaches the widest height a trace can show (a sample of -128 against a DC level of +100), so a larger
// percentage could change no verdict.
constexpr s32 kWidestHeight = 128 + kDcLimit;
// Smallest absolute value in a table, which decides how large a percentage can still matter. The
// start value 0x7FFF is the largest an s16 can hold, so the first entries replace it.
constexpr s32 SmallestMagnitude(const ThresholdTable& table) {
    s32 smallest = 0x7FFF;
    for (u32 i = 0; i < kSamples; i++) {
        const s32 magnitude = table.value[i] < 0 ? -table.value[i] : table.value[i];
        smallest = magnitude < smallest ? magnitude : smallest;
    }
    return smallest;
}
// The short table ends at -11 and the open table at 19, so this is 11. The limit is then 228 * 100
// / 11 rounded up, 2073, and 11 * 2073 / 100 gives 228, the widest height. Changing the smallest
// table value or kDcLimit means changing TEVO_USTIN_TDR_MAX_THRESHOLD_PERCENT too, or the build
// stops at the assertion.
constexpr s32 kSmallestThreshold = SmallestMagnitude(kShortThresholds) < SmallestMagnitude(kOpenThresholds)
                                       ? SmallestMagnitude(kShortThresholds)
                                       : SmallestMagnitude(kOpenThresholds);
static_assert(TEVO_USTIN_TDR_MAX_THRESHOLD_PERCENT ==
                  (kWidestHeight * 100 + kSmallestThreshold - 1) / kSmallestThreshold,
              "the largest threshold percentage is where every threshold is out of reach");

// The table value scaled by the percentage, truncated toward zero.
s32 ScaledThreshold(s16 tableValue, s32 percent) {
    // With the default 75 percent, -147 becomes -110.25 and is cut to -110, and 93 becomes 69.75
    // and is cut to 69. Truncation moves both kinds of threshold toward zero, so a fault is
    // reported slightly sooner.
    return static_cast<s32>(static_cast<s64>(tableValue) * percent / 100);
}

// A negative percentage would turn the sign of the thresholds round. Zero is accepted and makes
// every threshold 0, so a trough at or below the DC level already counts as a short.
bool PercentUsable(s32 percent) {
    return percent >= 0 && percent <= static_cast<s32>(TEVO_USTIN_TDR_MAX_THRESHOLD_PERCENT);
}

// ---- module state -----------------------------------------------------------------------------------------

constexpr TEVO_USTIN_TDR_PARAMETERS kDefaultParameters = {
    .NearEndThreshold = 200,
    .Reserved1 = 400,
    .Reserved2 = 60,
    .Reserved3 = 100,
    .ShortThresholdPercent = 75,
    .OpenThresholdPercent = 75,
};

// Parallel arrays in which each pair owns TEVO_USTIN_TDR_ANALYSES consecutive slots. The third
// analysis of pair 2 is at 2 * TEVO_USTIN_TDR_ANALYSES + 2 in every array.
struct History {
    u32 status[TEVO_USTIN_TDR_HISTORY_ENTRIES];
    s32 distance[TEVO_USTIN_TDR_HISTORY_ENTRIES];
    u32 sampleIndex[TEVO_USTIN_TDR_HISTORY_ENTRIES];
    s32 peakHeight[TEVO_USTIN_TDR_HISTORY_ENTRIES];
    s32 troughHeight[TEVO_USTIN_TDR_HISTORY_ENTRIES];
    s32 threshold[TEVO_USTIN_TDR_HISTORY_ENTRIES];
};

// One copy serves the whole module, not one per adapter, so a change applies to every later
// analysis on any node.
TEVO_USTIN_TDR_PARAMETERS g_Parameters = kDefaultParameters;
// Stays false until the first accepted _TevoKeltoUstinTdrSetParameters call; until then each
// analysis loads the defaults again.
bool g_ParametersSet = false;
u8 g_DumpFlag = 0;
// Holds the latest complete set of analyses for each pair. A pair whose measurement fails keeps
// its earlier entries, because saving happens only after success.
History g_History = {};

// ---- PHY access -----------------------------------------------------------------------------------------

HWA_STATUS CableFailure() {
    // The one status that makes _TevoQepGetCableQuality measure a pair a second time. Returning it
    // from a new place therefore also makes that failure repeatable.
    return _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
}

// ---- analysis ---------------------------------------------------------------------------------------------

s32 Sample(const u8* trace, u32 index) {
    // Trace bytes are signed: 0x82 reads as -126 and 0x7F as 127. Reading them unsigned would turn
    // every trough into a high peak.
    return static_cast<s8>(trace[index]);
}

// The interpolated position (metres) of the extreme at *index: with its neighbours when they say the
// extreme lies between samples. `above` chooses the peak's rule (a neighbour above zero) or the
// trough's (a neighbour below zero). A run of three equal samples moves the index to the middle one.
float ExtremeDistance(const u8* t, u32* index, bool above) {
    // The position is a weighted mean of three neighbouring distances, and the weights start as
    // "this sample only". Each branch below either changes the weights or leaves that default.
    u32 i = *index;
    float previous = 0.0f;
    float centre = 1.0f;
    float next = 0.0f;
    // The first and last samples lack a neighbour on one side, so their own distance is the
    // answer. This also keeps the reads at i - 1 and i + 1 inside the trace.
    if (i == 0 || i == kLastSample) {
        return Distance(i);
    }
    const s32 before = Sample(t, i - 1);
    const s32 at = Sample(t, i);
    const s32 after = Sample(t, i + 1);
    // The run test looks two samples on; at the trace's second-last sample there is no third one.
    if (i + 2 <= kLastSample && at == after && after == Sample(t, i + 2)) {
        // The caller's index moves too, because it later picks the threshold for the extreme.
        // After the step i is at most 249, so the distance at i + 1 still exists.
        i++;
        *index = i;
    } else if (at == after) {
        // Two equal samples put the extreme halfway between them. A run of three that would reach
        // past the trace ends up here as well.
        centre = 0.5f;
        next = 0.5f;
    } else {
        const bool neighbourSide = above ? (after > 0 || before > 0) : (after < 0 || before < 0);
        // Neighbours may differ by at most 2 for the weighting to apply. For samples 30, 40 and 32
        // around index 100 the sum is 102, and 79.1, 79.9 and 80.7 m weighted by them give about
        // 79.9 m. With less even neighbours the distance of the extreme's own sample is used.
        const s32 sum = before + at + after;
        // A zero sum would leave no weights; the extreme's own sample stands then.
        if (neighbourSide && before > after - 3 && before < after + 3 && sum != 0) {
            const float s = static_cast<float>(sum);
            previous = static_cast<float>(before) / s;
            centre = static_cast<float>(at) / s;
            next = static_cast<float>(after) / s;
        }
    }
    return Distance(i - 1) * previous + Distance(i) * centre + Distance(i + 1) * next;
}

// ---- pair measurement ---------------------------------------------------------------------------------

// Appends one capture and the separator to the trace dump. false when the file cannot be opened or
// takes fewer bytes than given.
bool AppendTrace(const u8* capture, u32 length) {
    std::FILE* file = std::fopen(TEVO_USTIN_TDR_TRACE_DUMP_FILE, "ab");
    if (file == NULL) {
        return false;
    }
    bool good = std::fwrite(capture, 1, length, file) == length;
    // Without the terminating zero, so only the visible characters go into the file.
    const size_t separator = sizeof(kTraceSeparator) - 1;
    good = good && std::fwrite(kTraceSeparator, 1, separator, file) == separator;
    // The close comes first in the expression so that it runs even after a failed write. With the
    // operands swapped, a failed write would leave the file open.
    good = std::fclose(file) == 0 && good;
    return good;
}

// Takes null, so the path for a failed allocation can release both blocks without checking which
// one was obtained.
void FreeBlock(void* block) {
    if (block != NULL) {
        HwaFreeMemory(block, __FILE__, __LINE__);
    }
}

// Rank of a pair result in the choice of the worst pair.
u32 Rank(u32 status) {
    // An open and a short rank equally, above an undetermined pair; anything else, including a
    // pair without a problem, ranks lowest. Ties are settled by the caller.
    switch (status) {
    case TEVO_USTIN_TDR_OPEN:
    case TEVO_USTIN_TDR_SHORT:
        return 2;
    case TEVO_USTIN_TDR_UNDETERMINED:
        return 1;
    default:
        return 0;
    }
}

} // namespace

// ---- tables -------------------------------------------------------------------------------------------

float _TevoKeltoUstinTdrDistance(u32 index) {
    // An index beyond the trace gives 0 instead of reading outside the table. Zero is also the
    // genuine distance of samples 0 and 1, so it does not by itself mean a bad index.
    return index <= kLastSample ? Distance(index) : 0.0f;
}

s32 _TevoKeltoUstinTdrShortThreshold(u32 index) {
    return index <= kLastSample ? kShortThresholds.value[index] : 0;
}

s32 _TevoKeltoUstinTdrOpenThreshold(u32 index) {
    return index <= kLastSample ? kOpenThresholds.value[index] : 0;
}

// ---- parameters, dump flag, history ---------------------------------------------------------------------

void _TevoKeltoUstinTdrGetParameters(TEVO_USTIN_TDR_PARAMETERS* parameters) {
    if (parameters != NULL) {
        *parameters = g_Parameters;
    }
}

// NULL restores the defaults. Both percentages are checked before anything is stored, so a
// rejected call leaves the current parameters as they were. The remaining fields are stored as
// given.
HWA_STATUS _TevoKeltoUstinTdrSetParameters(const TEVO_USTIN_TDR_PARAMETERS* parameters) {
    if (parameters != NULL && (!PercentUsable(parameters->ShortThresholdPercent) ||
                               !PercentUsable(parameters->OpenThresholdPercent))) {
        return HWA_PARAMETER_INVALID;
    }
    g_Parameters = parameters != NULL ? *parameters : kDefaultParameters;
    g_ParametersSet = true;
    return HWA_SUCCESS;
}

void _TevoKeltoUstinTdrEnableDump(void) {
    g_DumpFlag = 1;
}

void _TevoKeltoUstinTdrDisableDump(void) {
    g_DumpFlag = 0;
}

BOOLEAN _TevoKeltoUstinTdrIsDumpEnabled(void) {
    return g_DumpFlag == 1 ? TRUE : FALSE;
}

void _TevoKeltoUstinTdrSaveHistory(u32 pair, const TEVO_USTIN_TDR_RESULT* analyses) {
    if (analyses == NULL) {
        return;
    }
    // Pair 0 and any number above 3 use the first block, so the index stays inside the arrays. The
    // arrays need room for four blocks of TEVO_USTIN_TDR_ANALYSES entries.
    const u32 base = pair >= 1 && pair <= 3 ? pair * TEVO_USTIN_TDR_ANALYSES : 0;
    for (u32 i = 0; i < TEVO_USTIN_TDR_ANALYSES; i++) {
        const TEVO_USTIN_TDR_RESULT& a = analyses[i];
        g_History.status[base + i] = a.Status;
        g_History.distance[base + i] = a.Distance;
        g_History.sampleIndex[base + i] = a.SampleIndex;
        g_History.peakHeight[base + i] = a.PeakHeight;
        g_History.troughHeight[base + i] = a.TroughHeight;
        g_History.threshold[base + i] = a.Threshold;
    }
}

// Any output pointer may be NULL and is then skipped. Each other buffer must hold
// TEVO_USTIN_TDR_HISTORY_ENTRIES elements, because whole arrays are copied; the count returned is
// the number of analyses per pair, not the number of elements written.
u32 _TevoKeltoUstinTdrGetHistory(u32* count, u32* status, s32* distance, u32* sampleIndex, s32* peakHeight,
                                 s32* troughHeight, s32* threshold) {
    if (count != NULL) {
        *count = TEVO_USTIN_TDR_ANALYSES;
    }
    // One size serves all six copies, since every array has the same number of 32-bit elements. An
    // array of another element type would need its own size.
    const size_t bytes = sizeof(g_History.status);
    if (status != NULL) {
        std::memcpy(status, g_History.status, bytes);
    }
    if (distance != NULL) {
        std::memcpy(distance, g_History.distance, bytes);
    }
    if (sampleIndex != NULL) {
        std::memcpy(sampleIndex, g_History.sampleIndex, bytes);
    }
    if (peakHeight != NULL) {
        std::memcpy(peakHeight, g_History.peakHeight, bytes);
    }
    if (troughHeight != NULL) {
        std::memcpy(troughHeight, g_History.troughHeight, bytes);
    }
    if (threshold != NULL) {
        std::memcpy(threshold, g_History.threshold, bytes);
    }
    return TEVO_USTIN_TDR_ANALYSES;
}

// ---- analysis -----------------------------------------------------------------------------------------

HWA_STATUS _TevoKeltoUstinTdrAnalyzePulse(TEVO_USTIN_TDR_RESULT* result, u32 length, const u8* buffer) {
    // Turns one capture into a verdict: find the marker, take the DC level, locate peak and
    // trough, then test for a short, a near-end fault and an open in that order. The first test
    // that matches decides. The return value only says whether the capture held a usable trace;
    // the state of the cable is in result->Status, and result is untouched when the capture is
    // refused.
    if (!g_ParametersSet) {
        g_Parameters = kDefaultParameters;
    }
    if (result == NULL || buffer == NULL || length < kBytesFromMarker) {
        return CableFailure();
    }
    // The marker must have a whole trace after it.
    const void* found = std::memchr(buffer, kMarker, length);
    if (found == NULL) {
        return CableFailure();
    }
    // Only the first marker byte in the capture is tried. The subtraction below cannot wrap,
    // because length was already checked to be at least 270; with a length of 300 the marker may
    // be at byte 30 at the latest.
    const u32 m = static_cast<u32>(static_cast<const u8*>(found) - buffer);
    if (m > length - kBytesFromMarker) {
        return CableFailure();
    }
    s32 dcSum = 0;
    for (u32 i = 0; i < kDcSamples; i++) {
        dcSum += Sample(buffer, m + kDcFirst + i);
    }
    // Mean of ten signed samples, truncated toward zero, so a sum of -57 gives -5. Heights and the
    // near-end sum are measured against this level.
    const s32 dc = dcSum / static_cast<s32>(kDcSamples);
    if (dc > kDcLimit || dc < -kDcLimit) {
        return CableFailure();
    }

    const u8* t = buffer + m + kTraceFirst;
    // The first samples hold the pulse leaving: both searches look from sample 5 on, the trough
    // measured against the first sample (the first maximum and minimum win).
    u32 peak = kPeakSearchFirst;
    // Starting at sample 0 means a later sample must be lower than the very first one to become
    // the trough. If none is, the trough stays at index 0.
    u32 trough = 0;
    for (u32 j = kPeakSearchFirst; j < kSamples; j++) {
        if (Sample(t, j) > Sample(t, peak)) {
            peak = j;
        }
        if (Sample(t, j) < Sample(t, trough)) {
            trough = j;
        }
    }
    // These calls come before the heights and thresholds are read because they may move the index.
    // In a run of equal samples the height stays the same, but the threshold can change: an open
    // peak moved from sample 104 to 105 is compared with 91 instead of 92, before scaling.
    const float peakDistance = ExtremeDistance(t, &peak, true);
    const float troughDistance = ExtremeDistance(t, &trough, false);
    const s32 peakHeight = Sample(t, peak) - dc;
    const s32 troughHeight = Sample(t, trough) - dc;
    result->PeakHeight = peakHeight;
    result->TroughHeight = troughHeight;

    const s32 shortThreshold =
        ScaledThreshold(kShortThresholds.value[trough], g_Parameters.ShortThresholdPercent);
    // Both sides are negative, so "deep enough" means less than or equal. At sample 100 the table
    // gives -103, scaled by 75 percent to -77; a trough of -80 with a DC level of 5 has a height
    // of -85 and is a short.
    if (troughHeight <= shortThreshold || Sample(t, trough) <= kSaturatedLow) {
        HwaMaskedDebugPrint(kTdrMask, "Short at %.1f meters\n", static_cast<double>(troughDistance));
        result->Amplitude = troughHeight;
        result->Threshold = shortThreshold;
        result->SampleIndex = trough;
        // The distance is cut to whole metres, so 79.9 m is stored as 79. The debug line above
        // keeps the tenth.
        result->Distance = static_cast<s32>(troughDistance);
        result->Status = TEVO_USTIN_TDR_SHORT;
        return 0;
    }

    // A fault at the connector shows in the first samples, where the pulse itself leaves.
    s32 nearSum = 0;
    for (u32 i = 0; i < kNearEndSamples; i++) {
        nearSum += Sample(t, i);
    }
    // The DC level is in each of the five samples, so it is removed five times. Samples 60, 70,
    // 55, 40 and 30 sum to 255; with a DC level of 5 that leaves 230, above the default limit of
    // 200, and the positive sign makes it an open.
    nearSum -= static_cast<s32>(kNearEndSamples) * dc;
    HwaMaskedDebugPrint(kTdrMask, "PulseNear0 substract DC Value %d", std::abs(nearSum));
    if (std::abs(nearSum) > g_Parameters.NearEndThreshold) {
        u32 nearIndex = 0;
        for (u32 i = 1; i < kNearEndSamples; i++) {
            if (Sample(t, i) > Sample(t, nearIndex)) {
                nearIndex = i;
            }
        }
        HwaMaskedDebugPrint(kTdrMask, "OpenS at %.1f meters\n", static_cast<double>(Distance(nearIndex)));
        result->Amplitude = nearSum;
        result->Threshold = g_Parameters.NearEndThreshold;
        result->SampleIndex = nearIndex;
        // Among samples 0 to 4 only the last lies beyond one metre, at 1.7 m, so the whole-metre
        // distance stored here is 0 or 1.
        result->Distance = static_cast<s32>(Distance(nearIndex));
        result->Status = nearSum > 0 ? TEVO_USTIN_TDR_OPEN : TEVO_USTIN_TDR_SHORT;
        return 0;
    }

    const s32 openThreshold = ScaledThreshold(kOpenThresholds.value[peak], g_Parameters.OpenThresholdPercent);
    // Set before the verdict, so a trace without a problem still reports its peak height and the
    // threshold it stayed below.
    result->Amplitude = peakHeight;
    result->Threshold = openThreshold;
    // At sample 150 the table value 57 scales to 42 at the default percentage, so a peak height of
    // 42 is already an open and 41 is not.
    if (peakHeight >= openThreshold || Sample(t, peak) >= kSaturatedHigh) {
        HwaMaskedDebugPrint(kTdrMask, "Open at %.1f meters\n", static_cast<double>(peakDistance));
        result->SampleIndex = peak;
        result->Distance = static_cast<s32>(peakDistance);
        result->Status = TEVO_USTIN_TDR_OPEN;
    } else {
        HwaMaskedDebugPrint(kTdrMask, "No problem found in channel\n");
        result->SampleIndex = 0;
        result->Distance = 0;
        result->Status = TEVO_USTIN_TDR_NO_PROBLEM;
    }
    return 0;
}

void _TevoKeltoUstinTdrGetAverageResults(const TEVO_USTIN_TDR_RESULT* analyses,
                                         TEVO_USTIN_TDR_RESULT* result) {
    if (analyses == NULL || result == NULL) {
        return;
    }
    // Combines the analyses of one pair into a single verdict. Analyses far from the mean distance
    // are dropped, then one kind must have at least kMajority votes with at most kStrayAllowed of
    // each other kind. Only Status and Distance of the result are written.
    u32 total = 0;
    for (u32 i = 0; i < TEVO_USTIN_TDR_ANALYSES; i++) {
        total += static_cast<u32>(analyses[i].Distance);
    }
    // The mean covers all analyses, including those without a problem at distance 0. A few of them
    // among faults pull it toward zero and can push the faults outside the window.
    const u32 mean = total / TEVO_USTIN_TDR_ANALYSES;
    u32 good = 0;
    u32 open = 0;
    u32 shorts = 0;
    u32 goodSum = 0;
    u32 openSum = 0;
    u32 shortSum = 0;
    for (u32 i = 0; i < TEVO_USTIN_TDR_ANALYSES; i++) {
        const TEVO_USTIN_TDR_RESULT& a = analyses[i];
        // Signed 64-bit arithmetic lets an analysis nearer than the mean give a negative
        // difference; unsigned subtraction would wrap to a huge value.
        const s64 apart = static_cast<s64>(a.Distance) - static_cast<s64>(mean);
        if (apart >= kAverageWindow || apart <= -kAverageWindow) {
            continue;
        }
        const u32 d = static_cast<u32>(a.Distance);
        switch (a.Status) {
        case TEVO_USTIN_TDR_NO_PROBLEM:
            good++;
            goodSum += d;
            break;
        case TEVO_USTIN_TDR_OPEN:
            open++;
            openSum += d;
            break;
        case TEVO_USTIN_TDR_SHORT:
            shorts++;
            shortSum += d;
            break;
        default:
            break;
        }
    }
    // Four shorts with one open still make a short, while four shorts with two opens are
    // undetermined. The distance is averaged over the winning kind alone, and the majority
    // guarantees a divisor of at least 4.
    if (shorts >= kMajority && good <= kStrayAllowed && open <= kStrayAllowed) {
        result->Status = TEVO_USTIN_TDR_SHORT;
        result->Distance = static_cast<s32>(shortSum / shorts);
    } else if (good >= kMajority && shorts <= kStrayAllowed && open <= kStrayAllowed) {
        result->Status = TEVO_USTIN_TDR_NO_PROBLEM;
        result->Distance = static_cast<s32>(goodSum / good);
    } else if (open >= kMajority && shorts <= kStrayAllowed && good <= kStrayAllowed) {
        result->Status = TEVO_USTIN_TDR_OPEN;
        result->Distance = static_cast<s32>(openSum / open);
    } else {
        result->Status = TEVO_USTIN_TDR_UNDETERMINED;
        result->Distance = 0;
    }
}

// ---- PHY set-up, pulse and capture ------------------------------------------------------------------------

HWA_STATUS _TevoKeltoUstinWaitForLinkState(TEVO_ADAPTER_NODE* node, u32 wanted) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Exactly 1 waits for the link to come up; any other value waits for it to go down.
    const u32 polls = wanted == 1 ? kLinkUpPolls : kLinkDownPolls;
    for (u32 i = 0; i < polls; i++) {
        // The delay precedes the first read, so even a link already in the wanted state costs one
        // delay.
        HwaDelayMicroseconds(1);
        const bool up =
            (_HwaReadPhyReg(node->AdapterHandle, VESK_QEP_PORT_STATUS) & VESK_QEP_PORT_STATUS_LINK) != 0;
        if (up == (wanted == 1)) {
            return 0;
        }
    }
    return CableFailure();
}

// Brings the PHY from reset into forced 1000 Mb/s pulse mode and starts the capture. The steps
// depend on each other: the channels must report ready before the pulse settings are written, and
// the link must be down before capture mode is entered. Both failures return
// TEVO_STATUS_PHY_LINK_STILL_UP, not CableFailure(), so the cable test does not repeat the pair
// for them.
HWA_STATUS _TevoKeltoUstinTdrConfigurePhy(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)_HwaModifyMacReg(handle, VESK_RCTL, 0, kRctlCaptureBits);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(_HwaHandleToAdapterStructure(handle));
    // Without an interface the reset is skipped, but the settle time and the register writes still
    // follow.
    if (iface != NULL) {
        (void)vesk_phy_hw_reset(&iface->Hw);
    }
    HwaDelayMilliseconds(kPhyResetSettleMs);

    _HwaWritePhyReg(handle, VESK_PHY_CONTROL, VESK_QEP_TDR_LOOPBACK_1000_FD);
    _HwaWritePhyReg(handle, VESK_QEP_TDR_DSP_HOLD_A, VESK_QEP_TDR_DSP_HOLD_VALUE);
    _HwaWritePhyReg(handle, VESK_QEP_TDR_DSP_HOLD_B, VESK_QEP_TDR_DSP_HOLD_VALUE);
    _HwaWritePhyReg(handle, VESK_QEP_TDR_DSP_HOLD_C, VESK_QEP_TDR_DSP_HOLD_VALUE);
    _HwaWritePhyReg(handle, VESK_QEP_TDR_DSP_SEQUENCE, VESK_QEP_TDR_DSP_SEQUENCE_FIRST);
    _HwaWritePhyReg(handle, VESK_QEP_TDR_DSP_SEQUENCE, VESK_QEP_TDR_DSP_SEQUENCE_SECOND);
    _HwaWritePhyReg(handle, VESK_PHY_CONTROL, VESK_QEP_TDR_FORCED_1000_FD);
    (void)_HwaModifyPhyReg(handle, VESK_QEP_TDR_CONTROL2, 0, VESK_QEP_TDR_CONTROL2_ENABLE);
    (void)_HwaModifyPhyReg(handle, VESK_QEP_TDR_ADC_CTRL, static_cast<u16>(~(VESK_QEP_TDR_ADC_CTRL_KEEP)), 0);

    // The channels get ready within ten re-reads; the tenth re-read gives up whatever it shows.
    u16 ready = _HwaReadPhyReg(handle, VESK_QEP_TDR_READY) & VESK_QEP_TDR_READY_BITS;
    u32 rereads = 0;
    // All ready bits must be set at once; a partly ready value keeps the loop going.
    while (ready != VESK_QEP_TDR_READY_BITS && rereads < kReadyRereads) {
        HwaDelayMilliseconds(kReadyPollMs);
        ready = _HwaReadPhyReg(handle, VESK_QEP_TDR_READY) & VESK_QEP_TDR_READY_BITS;
        rereads++;
    }
    if (rereads == kReadyRereads) {
        return _TevoMakeStatus(TEVO_STATUS_PHY_LINK_STILL_UP);
    }

    (void)_HwaModifyPhyReg(handle, VESK_PHY_1000T_CTRL, 0, VESK_QEP_TDR_1000T_BITS);
    (void)_HwaModifyPhyReg(handle, VESK_QEP_TDR_PULSE_SHAPE, 0, VESK_QEP_TDR_PULSE_SHAPE_BITS);
    _HwaWritePhyReg(handle, VESK_QEP_TDR_PULSE, VESK_QEP_TDR_PULSE_PAIR_A);
    _HwaWritePhyReg(handle, VESK_QEP_TDR_ECHO_GAIN, VESK_QEP_TDR_ECHO_GAIN_VALUE);
    _HwaWritePhyReg(handle, VESK_QEP_TDR_ECHO_MASK, VESK_QEP_TDR_ECHO_MASK_VALUE);
    (void)_HwaModifyPhyReg(handle, VESK_QEP_TDR_AFE_CTRL, 0, VESK_QEP_TDR_AFE_CTRL_BITS);
    (void)_HwaModifyPhyReg(handle, VESK_QEP_TDR_ECHO_CTRL, 0, VESK_QEP_TDR_ECHO_CTRL_ENABLE);
    // The register gets back the value it already holds, so what counts is the write itself. It
    // looks redundant but belongs to the sequence.
    _HwaWritePhyReg(handle, VESK_QEP_TDR_AFE_LATCH, _HwaReadPhyReg(handle, VESK_QEP_TDR_AFE_LATCH));

    if (_TevoKeltoUstinWaitForLinkState(node, 0) != 0) {
        return _TevoMakeStatus(TEVO_STATUS_PHY_LINK_STILL_UP);
    }

    _HwaWritePhyReg(handle, VESK_QEP_TDR_CAPTURE_MODE, VESK_QEP_TDR_CAPTURE_MODE_VALUE);
    u16 control = _HwaReadPhyReg(handle, VESK_QEP_TDR_CONTROL);
    // Normal mode is cleared and capture mode set in a single write, so the register never holds
    // an in-between state with neither or both.
    control = static_cast<u16>((control & ~VESK_QEP_TDR_CONTROL_NORMAL) | VESK_QEP_TDR_CONTROL_CAPTURE);
    _HwaWritePhyReg(handle, VESK_QEP_TDR_CONTROL, control);
    _HwaWritePhyReg(handle, VESK_QEP_TDR_CAPTURE_WINDOW, VESK_QEP_TDR_CAPTURE_WINDOW_VALUE);
    _HwaWritePhyReg(handle, VESK_QEP_TDR_CAPTURE_START, 1);
    _HwaWritePhyReg(handle, VESK_QEP_TDR_CAPTURE_ENABLE, 1);
    return 0;
}

// On entry *length is the capacity of buffer, on return the bytes gathered. The return value is 0
// even when nothing arrived or no memory was available; callers notice an empty capture by its
// length, which _TevoKeltoUstinTdrAnalyzePulse then refuses.
HWA_STATUS _TevoKeltoUstinTdrReceiveData(TEVO_ADAPTER_NODE* node, u32* length, u8* buffer) {
    if (node == NULL || length == NULL || buffer == NULL) {
        if (length != NULL) {
            *length = 0;
        }
        return 0;
    }
    const u32 capacity = *length;
    u32 gathered = 0;
    u8* frame = static_cast<u8*>(HwaAllocateMemory(TEVO_USTIN_TDR_FRAME_BYTES, __FILE__, __LINE__));
    if (frame != NULL) {
        (void)HwaSetReceiveUnit(node->AdapterHandle, TRUE);
        for (;;) {
            // Reset on every pass because the receive call replaces it with the length of the
            // frame it delivered.
            u32 frameLength = TEVO_USTIN_TDR_FRAME_BYTES;
            u32 flags = 0;
            if (HwaReceiveData(node->AdapterHandle, frame, &frameLength, &flags) != HWA_SUCCESS) {
                break; // no frame pending
            }
            // A frame that does not fit whole ends the gathering and is not copied, so buffer
            // holds only complete frames. As gathered never exceeds capacity, the subtraction
            // cannot wrap.
            if (frameLength > capacity - gathered) {
                break;
            }
            std::memcpy(buffer + gathered, frame, frameLength);
            gathered += frameLength;
        }
        FreeBlock(frame);
    }
    *length = gathered;
    return 0;
}

// Sends one pulse on a pair and collects the frames that carry its trace. The capture is restarted
// and the receiver enabled before the pulse, so that the trace has somewhere to go; the receiver
// is turned off again after the frames are read.
HWA_STATUS _TevoKeltoUstinTdrPulseAndExtract(TEVO_ADAPTER_NODE* node, u32 pair, u32* length, u8* buffer) {
    if (node == NULL || length == NULL || buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    _HwaWritePhyReg(handle, VESK_QEP_TDR_CAPTURE_START, 1);
    _HwaWritePhyReg(handle, VESK_QEP_TDR_CAPTURE_ENABLE, 1);
    (void)HwaSetReceiveUnit(handle, TRUE);
    // Clears the previous pair's selection, since the next step only adds bits to the register.
    _HwaWritePhyReg(handle, VESK_QEP_TDR_PAIR_SELECT, 0);
    if (pair < TEVO_USTIN_TDR_PAIRS) {
        (void)_HwaModifyPhyReg(handle, VESK_QEP_TDR_PAIR_SELECT, 0, PairSelectBits(pair));
        (void)_HwaModifyPhyReg(handle, VESK_QEP_TDR_CONTROL, 0, VESK_QEP_TDR_CONTROL_ARM);
        // The order is arm, choose the pulse channel, fire, then write the control register again.
        // The channel value goes in with a full write, which replaces the one left by an earlier
        // pair, and the fire bit is added afterwards.
        _HwaWritePhyReg(handle, VESK_QEP_TDR_PULSE, PulseValue(pair));
        (void)_HwaModifyPhyReg(handle, VESK_QEP_TDR_PULSE, 0, VESK_QEP_TDR_PULSE_FIRE);
        (void)_HwaModifyPhyReg(handle, VESK_QEP_TDR_CONTROL,
                               static_cast<u16>(~(static_cast<u16>(~VESK_QEP_TDR_CONTROL_ARM))), 0);
    } else {
        HwaMaskedDebugPrint(kTdrMask, "_TevoKeltoUstinTdrPulseAndExtract: We shouldn't be here\n");
    }
    const HWA_STATUS captured = _TevoKeltoUstinTdrReceiveData(node, length, buffer);
    (void)HwaSetReceiveUnit(handle, FALSE);
    return captured != 0 ? CableFailure() : 0;
}

// Measures one pair completely: reset, PHY set-up, one discarded pulse, then pulses until
// TEVO_USTIN_TDR_ANALYSES of them could be analysed. results is the array for all pairs, and only
// results[pair] is written, and only on success.
HWA_STATUS _TevoKeltoUstinTdr(TEVO_ADAPTER_NODE* node, TEVO_USTIN_TDR_RESULT* results, u32 pair) {
    if (node == NULL || results == NULL || pair >= TEVO_USTIN_TDR_PAIRS) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 analysesBytes = TEVO_USTIN_TDR_ANALYSES * sizeof(TEVO_USTIN_TDR_RESULT);
    auto* analyses =
        static_cast<TEVO_USTIN_TDR_RESULT*>(HwaAllocateMemory(analysesBytes, __FILE__, __LINE__));
    (void)HwaResetAdapter(node->AdapterHandle);
    HwaDelayMilliseconds(kResetSettleMs);
    u8* capture = static_cast<u8*>(HwaAllocateMemory(TEVO_USTIN_TDR_CAPTURE_BYTES, __FILE__, __LINE__));
    if (analyses == NULL || capture == NULL) {
        HwaMaskedDebugPrint(kTdrMask, "_TevoKeltoUstinTdr : Mem Alloc failed\n");
        FreeBlock(analyses);
        FreeBlock(capture);
        return CableFailure();
    }
    std::memset(analyses, 0, analysesBytes);

    // A set-up failure is passed on unchanged, and the loop below is then skipped because it runs
    // only while status is 0.
    HWA_STATUS status = _TevoKeltoUstinTdrConfigurePhy(node);
    if (status == 0) {
        // The first pulse after the set-up is not analysed.
        u32 length = TEVO_USTIN_TDR_CAPTURE_BYTES;
        if (_TevoKeltoUstinTdrPulseAndExtract(node, pair, &length, capture) != 0) {
            status = CableFailure();
        }
    }
    u32 good = 0;
    // good advances only after a successful analysis, so a failed attempt leaves no gap and its
    // slot is used by the next one. The attempt limit keeps a pair that never gives a usable trace
    // from looping forever.
    for (u32 attempt = 0; status == 0 && attempt < TEVO_USTIN_TDR_ATTEMPTS && good < TEVO_USTIN_TDR_ANALYSES;
         attempt++) {
        std::memset(capture, 0, TEVO_USTIN_TDR_CAPTURE_BYTES);
        u32 length = TEVO_USTIN_TDR_CAPTURE_BYTES;
        if (_TevoKeltoUstinTdrPulseAndExtract(node, pair, &length, capture) != 0) {
            continue; // the attempt is spent
        }
        if (_TevoKeltoUstinTdrAnalyzePulse(&analyses[good], length, capture) != 0) {
            continue;
        }
        good++;
        // A trace that cannot be saved ends the measurement of this pair, although its analysis
        // succeeded.
        if (g_DumpFlag == 1 && !AppendTrace(capture, length)) {
            status = CableFailure();
            break;
        }
        _HwaWritePhyReg(node->AdapterHandle, VESK_QEP_TDR_NEXT_PULSE, VESK_QEP_TDR_NEXT_PULSE_VALUE);
    }
    // Averaging needs the complete set, so fewer good analyses than that fail the pair instead of
    // giving a verdict from a part of it.
    if (status == 0 && good < TEVO_USTIN_TDR_ANALYSES) {
        status = CableFailure();
    }
    if (status == 0) {
        results[pair].Distance = 0;
        results[pair].Status = TEVO_USTIN_TDR_UNDETERMINED;
        _TevoKeltoUstinTdrSaveHistory(pair, analyses);
        _TevoKeltoUstinTdrGetAverageResults(analyses, &results[pair]);
    }
    FreeBlock(analyses);
    FreeBlock(capture);
    return status;
}

// ---- the cable test -------------------------------------------------------------------------------------

HWA_STATUS _TevoQepGetCableQuality(TEVO_ADAPTER_NODE* node, void* cableQuality, void* record) {
    // cableQuality must point to a u32 and record to a TEVO_CABLE_QUALITY_RESULT; the untyped
    // pointers are cast without a check.
    if (node == NULL || cableQuality == NULL || record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32* value = static_cast<u32*>(cableQuality);
    auto* out = static_cast<TEVO_CABLE_QUALITY_RESULT*>(record);
    const u32 bytes = TEVO_USTIN_TDR_PAIRS * sizeof(TEVO_USTIN_TDR_RESULT);
    auto* pairs = static_cast<TEVO_USTIN_TDR_RESULT*>(HwaAllocateMemory(bytes, __FILE__, __LINE__));
    if (pairs == NULL) {
        return CableFailure();
    }
    // A pair that fails is not written by _TevoKeltoUstinTdr, so these zeros are what the
    // evaluation below reads for it.
    std::memset(pairs, 0, bytes);

    HWA_STATUS status = 0;
    for (u32 pair = 0; pair < TEVO_USTIN_TDR_PAIRS; pair++) {
        status = _TevoKeltoUstinTdr(node, pairs, pair);
        // One more try, and only for a cable failure; the second outcome stands whatever it is.
        if (status == CableFailure()) {
            status = _TevoKeltoUstinTdr(node, pairs, pair);
        }
    }

    u32 worst = 0;
    for (u32 pair = 1; pair < TEVO_USTIN_TDR_PAIRS; pair++) {
        const u32 rank = Rank(pairs[pair].Status);
        const u32 chosenRank = Rank(pairs[worst].Status);
        // A higher rank wins; at equal rank the nearer fault does, and at equal distance the lower
        // pair number stays. With pair 0 open at 60 m and pair 1 short at 20 m, pair 1 is chosen.
        if (rank > chosenRank || (rank == chosenRank && pairs[pair].Distance < pairs[worst].Distance)) {
            worst = pair;
        }
    }

    u32 faulty = 0;
    for (u32 pair = 0; pair < TEVO_USTIN_TDR_PAIRS; pair++) {
        u32 state = TEVO_CABLE_FAULT_NONE;
        switch (pairs[pair].Status) {
        case TEVO_USTIN_TDR_OPEN:
            state = TEVO_CABLE_FAULT_OPEN;
            break;
        case TEVO_USTIN_TDR_SHORT:
            state = TEVO_CABLE_FAULT_SHORT;
            break;
        case TEVO_USTIN_TDR_UNDETERMINED:
            state = TEVO_CABLE_FAULT_TEST_ERROR;
            break;
        default:
            break;
        }
        // An undetermined pair counts as faulty too, so this number can exceed that of the opens
        // and shorts found.
        if (state != TEVO_CABLE_FAULT_NONE) {
            faulty++;
        }
        out->Pairs[pair].State = state;
        out->Pairs[pair].Distance = static_cast<u32>(pairs[pair].Distance);
    }

    HWA_STATUS verdict = status;
    switch (pairs[worst].Status) {
    case TEVO_USTIN_TDR_NO_PROBLEM:
        out->FaultKind = TEVO_CABLE_FAULT_NONE;
        *value = TEVO_CABLE_QUALITY_GOOD;
        break;
    case TEVO_USTIN_TDR_SHORT:
        out->FaultKind = TEVO_CABLE_FAULT_SHORT;
        *value = TEVO_CABLE_QUALITY_HARD_FAULT;
        break;
    case TEVO_USTIN_TDR_OPEN:
        out->FaultKind = TEVO_CABLE_FAULT_OPEN;
        *value = TEVO_CABLE_QUALITY_HARD_FAULT;
        break;
    // An undetermined worst pair is reported as a hard fault and also makes the call fail, while a
    // clear open or short fills the record without changing the status.
    default:
        out->FaultKind = TEVO_CABLE_FAULT_TEST_ERROR;
        *value = TEVO_CABLE_QUALITY_HARD_FAULT;
        verdict = CableFailure();
        break;
    }
    out->Distance = static_cast<u32>(pairs[worst].Distance);
    out->FaultyPairs = faulty;
    // Released only here because the distance of the worst pair is still read from it above.
    FreeBlock(pairs);
    return verdict;
}

// ---- PHY register dump ----------------------------------------------------------------------------------

void _TevoKeltoUstinDumpPhyRegisters(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return;
    }
    // Append mode keeps earlier dumps, so repeated calls build up a sequence in one file. A file
    // that cannot be opened is passed over silently, as the function has no way to report it.
    std::FILE* file = std::fopen(TEVO_USTIN_TDR_REGISTER_DUMP_FILE, "ab");
    if (file == NULL) {
        return;
    }
    for (const u16 reg : kDumpedRegisters) {
        std::fprintf(file, "reg 0x%04X value: 0x%x\n", static_cast<unsigned>(reg),
                     static_cast<unsigned>(_HwaReadPhyReg(node->AdapterHandle, reg)));
    }
    (void)std::fclose(file);
}
