// The qep pulse TDR: the trace analysis fed with synthetic captures (marker and DC rejections, the short
// and open thresholds, the interpolated positions, the near-end check), the averaging of eight analyses,
// the history layout, the parameters and the dump flag, and the whole cable test through the gigabit
// binding on a g109 port (qep_2 PHY) whose simulated cable has faults, with the dump files it appends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "diag_nodes.h"
#include "gbe/gbe_cable.h"
#include "gbe/gbe_mac.h"
#include "gbe/gbe_pulse.h"
#include "gbe_profiles.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "hwatypes.h"
#include "module0/diag/kelto_d_pulse.h"
#include "scratch.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_cable.h"

namespace kd_pulse {

constexpr HWA_STATUS kCableFailure = 0xC86B6010u;
constexpr HWA_STATUS kLinkStillUp = 0xC86B6012u;

using Samples = std::array<int, TEVO_USTIN_TDR_TRACE_SAMPLES>;

// A capture as the PHY delivers it: `lead` bytes without the marker, the marker 0x7F, four bytes, ten
// samples of the DC level, four more, the 251 samples (each on top of the DC level) and `tail` bytes.
std::vector<u8> Capture(const Samples& t, int dc = 0, unsigned lead = 16, unsigned tail = 0,
                        const std::array<int, 10>* dcSamples = nullptr) {
    std::vector<u8> bytes(lead, 0x11);
    bytes.push_back(0x7F);
    bytes.insert(bytes.end(), {0x7F, 0x00, 0xFB, 0x00}); // a second 0x7F after the marker is data
    for (unsigned i = 0; i < 10; i++) {
        bytes.push_back(static_cast<u8>(static_cast<s8>(dcSamples != nullptr ? (*dcSamples)[i] : dc)));
    }
    bytes.insert(bytes.end(), 4, static_cast<u8>(static_cast<s8>(dc)));
    for (const int v : t) {
        bytes.push_back(static_cast<u8>(static_cast<s8>(v + dc)));
    }
    bytes.insert(bytes.end(), tail, 0x22);
    // The marker stands at `lead`; nothing before it may read as one.
    return bytes;
}

HWA_STATUS Analyze(const std::vector<u8>& capture, TEVO_USTIN_TDR_RESULT* result) {
    *result = {};
    return _TevoKeltoUstinTdrAnalyzePulse(result, static_cast<u32>(capture.size()), capture.data());
}

// Every test leaves the module's parameters and dump flag at their defaults.
class KeltoPulseAnalysis : public ::testing::Test {
  protected:
    void TearDown() override {
        _TevoKeltoUstinTdrSetParameters(NULL);
        _TevoKeltoUstinTdrDisableDump();
    }
};

TEST_F(KeltoPulseAnalysis, TablesHoldTheirRangesAndRoundedDistances) {
    EXPECT_FLOAT_EQ(_TevoKeltoUstinTdrDistance(0), 0.0f);
    EXPECT_FLOAT_EQ(_TevoKeltoUstinTdrDistance(1), 0.0f);
    EXPECT_FLOAT_EQ(_TevoKeltoUstinTdrDistance(2), 0.1f);
    EXPECT_FLOAT_EQ(_TevoKeltoUstinTdrDistance(3), 0.9f);
    EXPECT_FLOAT_EQ(_TevoKeltoUstinTdrDistance(100), 79.9f);
    EXPECT_FLOAT_EQ(_TevoKeltoUstinTdrDistance(250), 202.1f);
    const struct {
        u32 index;
        s32 shortValue;
        s32 openValue;
    } rows[] = {{0, -147, 92},  {4, -147, 92},  {5, -147, 93},  {24, -147, 94},  {67, -147, 93},
                {68, -145, 93}, {80, -126, 92}, {81, -126, 92}, {100, -103, 92}, {105, -95, 91},
                {150, -56, 57}, {200, -32, 34}, {232, -21, 25}, {249, -11, 20},  {250, -11, 19}};
    for (const auto& row : rows) {
        EXPECT_EQ(_TevoKeltoUstinTdrShortThreshold(row.index), row.shortValue) << row.index;
        EXPECT_EQ(_TevoKeltoUstinTdrOpenThreshold(row.index), row.openValue) << row.index;
    }
    // Both tables only loosen with distance.
    for (u32 i = 1; i < TEVO_USTIN_TDR_TRACE_SAMPLES; i++) {
        EXPECT_GE(_TevoKeltoUstinTdrShortThreshold(i), _TevoKeltoUstinTdrShortThreshold(i - 1)) << i;
        if (i > 36) {
            EXPECT_LE(_TevoKeltoUstinTdrOpenThreshold(i), _TevoKeltoUstinTdrOpenThreshold(i - 1)) << i;
        }
    }
}

TEST_F(KeltoPulseAnalysis, MarkerMustHaveAWholeTraceAfterIt) {
    Samples flat{};
    TEVO_USTIN_TDR_RESULT r{};
    // Exactly the 270 bytes from the marker on: analysed.
    std::vector<u8> capture = Capture(flat, 0, 16, 0);
    EXPECT_EQ(Analyze(capture, &r), 0u);
    EXPECT_EQ(r.Status, TEVO_USTIN_TDR_NO_PROBLEM);
    // One byte short of a trace.
    capture.pop_back();
    EXPECT_EQ(Analyze(capture, &r), kCableFailure);
    // No marker at all.
    std::vector<u8> noMarker(600, 0x10);
    EXPECT_EQ(Analyze(noMarker, &r), kCableFailure);
    // The first 0x7F counts: one in the lead with too little after it fails the capture.
    capture = Capture(flat, 0, 16, 0);
    std::vector<u8> early(capture.size() - 10, 0x10);
    early.push_back(0x7F);
    early.insert(early.end(), 9, 0x10);
    EXPECT_EQ(Analyze(early, &r), kCableFailure);
    // Short captures and NULL buffers fail without reading.
    EXPECT_EQ(_TevoKeltoUstinTdrAnalyzePulse(&r, 10, capture.data()), kCableFailure);
    EXPECT_EQ(_TevoKeltoUstinTdrAnalyzePulse(&r, static_cast<u32>(capture.size()), NULL), kCableFailure);
}

TEST_F(KeltoPulseAnalysis, DcLevelBeyondHundredFailsTheCapture) {
    Samples flat{};
    TEVO_USTIN_TDR_RESULT r{};
    EXPECT_EQ(Analyze(Capture(flat, 100), &r), 0u);
    EXPECT_EQ(Analyze(Capture(flat, 101), &r), kCableFailure);
    EXPECT_EQ(Analyze(Capture(flat, -100), &r), 0u);
    EXPECT_EQ(Analyze(Capture(flat, -101), &r), kCableFailure);
    // The mean truncates toward zero: ten samples summing to -1009 are a level of -100.
    const std::array<int, 10> dc = {-100, -100, -100, -100, -100, -100, -100, -100, -100, -109};
    EXPECT_EQ(Analyze(Capture(flat, -100, 16, 0, &dc), &r), 0u);
    const std::array<int, 10> over = {101, 101, 101, 101, 101, 101, 101, 101, 101, 100};
    EXPECT_EQ(Analyze(Capture(flat, 100, 16, 0, &over), &r), 0u) << "1009 / 10 is 100";
}

TEST_F(KeltoPulseAnalysis, ShortAgainstTheDistanceTable) {
    const struct {
        const char* what;
        u32 index;
        int height;
        int dc;
        u32 status;
        s32 threshold;
        s32 distance;
    } rows[] = {
        // Index 100: trunc(-103 * 75 / 100) = -77, the pair is short at D[100] = 79.9 m.
        {"below the threshold", 100, -80, 0, TEVO_USTIN_TDR_SHORT, -77, 79},
        {"at the threshold", 100, -77, 0, TEVO_USTIN_TDR_SHORT, -77, 79},
        {"above the threshold", 100, -76, 0, TEVO_USTIN_TDR_NO_PROBLEM, 69, 0},
        // Index 20: -147 * 75 / 100 = -110; a sample of -126 is short whatever the DC level makes of it.
        {"saturated low", 20, -96, -30, TEVO_USTIN_TDR_SHORT, -110, 14},
        {"not saturated", 20, -95, -30, TEVO_USTIN_TDR_NO_PROBLEM, 69, 0},
    };
    for (const auto& row : rows) {
        Samples t{};
        t[row.index] = row.height;
        TEVO_USTIN_TDR_RESULT r{};
        ASSERT_EQ(Analyze(Capture(t, row.dc), &r), 0u) << row.what;
        EXPECT_EQ(r.Status, row.status) << row.what;
        EXPECT_EQ(r.Threshold, row.threshold) << row.what;
        EXPECT_EQ(r.Distance, row.distance) << row.what;
        EXPECT_EQ(r.TroughHeight, row.height) << row.what;
        if (row.status == TEVO_USTIN_TDR_SHORT) {
            EXPECT_EQ(r.SampleIndex, row.index) << row.what;
            EXPECT_EQ(r.Amplitude, row.height) << row.what;
        }
    }
}

TEST_F(KeltoPulseAnalysis, OpenAgainstTheDistanceTable) {
    const struct {
        const char* what;
        u32 index;
        int height;
        int dc;
        u32 status;
        s32 threshold;
        s32 distance;
    } rows[] = {
        // Index 150: trunc(57 * 75 / 100) = 42.
        {"at the threshold", 150, 42, 0, TEVO_USTIN_TDR_OPEN, 42, 120},
        {"below the threshold", 150, 41, 0, TEVO_USTIN_TDR_NO_PROBLEM, 42, 0},
        // Index 20: trunc(93 * 75 / 100) = 69; a sample of 126 is open whatever the DC level.
        {"saturated high", 20, 66, 60, TEVO_USTIN_TDR_OPEN, 69, 14},
        {"not saturated", 20, 65, 60, TEVO_USTIN_TDR_NO_PROBLEM, 69, 0},
    };
    for (const auto& row : rows) {
        Samples t{};
        t[row.index] = row.height;
        TEVO_USTIN_TDR_RESULT r{};
        ASSERT_EQ(Analyze(Capture(t, row.dc), &r), 0u) << row.what;
        EXPECT_EQ(r.Status, row.status) << row.what;
        EXPECT_EQ(r.Threshold, row.threshold) << row.what;
        EXPECT_EQ(r.Distance, row.distance) << row.what;
        EXPECT_EQ(r.PeakHeight, row.height) << row.what;
        EXPECT_EQ(r.Amplitude, row.height) << row.what;
    }
}

TEST_F(KeltoPulseAnalysis, PeakAndTroughPositionsAreInterpolated) {
    TEVO_USTIN_TDR_RESULT r{};
    // Two equal samples: halfway between D[10] = 6.6 and D[11] = 7.4.
    Samples twin{};
    twin[10] = 100;
    twin[11] = 100;
    ASSERT_EQ(Analyze(Capture(twin), &r), 0u);
    EXPECT_EQ(r.Status, TEVO_USTIN_TDR_OPEN);
    EXPECT_EQ(r.Distance, 7);
    EXPECT_EQ(r.SampleIndex, 10u);
    // Three equal samples: the middle one stands, at D[11].
    Samples run{};
    run[10] = run[11] = run[12] = 100;
    ASSERT_EQ(Analyze(Capture(run), &r), 0u);
    EXPECT_EQ(r.SampleIndex, 11u);
    EXPECT_EQ(r.Distance, 7);
    // The same for a trough: halfway between D[100] = 79.9 and D[101] = 80.7.
    Samples dip{};
    dip[100] = -100;
    dip[101] = -100;
    ASSERT_EQ(Analyze(Capture(dip), &r), 0u);
    EXPECT_EQ(r.Status, TEVO_USTIN_TDR_SHORT);
    EXPECT_EQ(r.Distance, 80);
    // Weights from the three samples: a peak at 10 with 40, 60 and 41 either side lies by
    // (40 D[9] + 60 D[10] + 41 D[11]) / 141; with the open threshold at 0 it is reported as an open.
    TEVO_USTIN_TDR_PARAMETERS p{};
    _TevoKeltoUstinTdrGetParameters(&p);
    p.OpenThresholdPercent = 0;
    _TevoKeltoUstinTdrSetParameters(&p);
    Samples weighted{};
    weighted[9] = 40;
    weighted[10] = 60;
    weighted[11] = 41;
    ASSERT_EQ(Analyze(Capture(weighted), &r), 0u);
    EXPECT_EQ(r.Status, TEVO_USTIN_TDR_OPEN);
    EXPECT_EQ(r.Distance, 6);
    // Weights that pull a whole sample: 1, 2, -1 (sum 2) put the peak at D[50] - (D[51] - D[49]) / 2.
    Samples pulled{};
    pulled[49] = 1;
    pulled[50] = 2;
    pulled[51] = -1;
    ASSERT_EQ(Analyze(Capture(pulled), &r), 0u);
    EXPECT_EQ(r.SampleIndex, 50u);
    const float expected = _TevoKeltoUstinTdrDistance(49) * 0.5f + _TevoKeltoUstinTdrDistance(50) -
                           _TevoKeltoUstinTdrDistance(51) * 0.5f;
    EXPECT_EQ(r.Distance, static_cast<s32>(expected));
    EXPECT_EQ(r.Distance, 38) << "38.4 m, not D[50] = 39.2 m";
    // Neighbours 3 apart are not weighted: D[50] itself.
    Samples apart{};
    apart[49] = 4;
    apart[50] = 5;
    apart[51] = 1;
    ASSERT_EQ(Analyze(Capture(apart), &r), 0u);
    EXPECT_EQ(r.Distance, 39);
    // A zero sum leaves the extreme's own position (no division by zero).
    Samples zero{};
    zero.fill(-5);
    zero[4] = 1;
    zero[5] = 0;
    zero[6] = -1;
    ASSERT_EQ(Analyze(Capture(zero), &r), 0u);
    EXPECT_EQ(r.SampleIndex, 5u);
    EXPECT_EQ(r.Distance, 2);
}

TEST_F(KeltoPulseAnalysis, NearEndSumMarksAFaultAtTheConnector) {
    TEVO_USTIN_TDR_RESULT r{};
    Samples open{};
    const int rising[] = {50, 60, 60, 40, 20}; // 230, first maximum at 1
    std::copy(std::begin(rising), std::end(rising), open.begin());
    ASSERT_EQ(Analyze(Capture(open, 10), &r), 0u);
    EXPECT_EQ(r.Status, TEVO_USTIN_TDR_OPEN);
    EXPECT_EQ(r.Amplitude, 230);
    EXPECT_EQ(r.Threshold, 200);
    EXPECT_EQ(r.SampleIndex, 1u);
    EXPECT_EQ(r.Distance, 0);

    Samples shorted{};
    const int falling[] = {-50, -60, -30, -40, -30}; // -210, first maximum at 2
    std::copy(std::begin(falling), std::end(falling), shorted.begin());
    ASSERT_EQ(Analyze(Capture(shorted), &r), 0u);
    EXPECT_EQ(r.Status, TEVO_USTIN_TDR_SHORT);
    EXPECT_EQ(r.Amplitude, -210);
    EXPECT_EQ(r.SampleIndex, 2u);

    Samples edge{};
    const int twoHundred[] = {40, 40, 40, 40, 40};
    std::copy(std::begin(twoHundred), std::end(twoHundred), edge.begin());
    ASSERT_EQ(Analyze(Capture(edge), &r), 0u);
    EXPECT_EQ(r.Status, TEVO_USTIN_TDR_NO_PROBLEM) << "a sum of 200 is not above the threshold";

    // The threshold is parameter 0.
    TEVO_USTIN_TDR_PARAMETERS p{};
    _TevoKeltoUstinTdrGetParameters(&p);
    p.NearEndThreshold = 199;
    _TevoKeltoUstinTdrSetParameters(&p);
    ASSERT_EQ(Analyze(Capture(edge), &r), 0u);
    EXPECT_EQ(r.Status, TEVO_USTIN_TDR_OPEN);
}

TEST_F(KeltoPulseAnalysis, ParametersStayOnceSetAndDefaultOtherwise) {
    TEVO_USTIN_TDR_PARAMETERS p{};
    _TevoKeltoUstinTdrGetParameters(&p);
    EXPECT_EQ(p.NearEndThreshold, 200);
    EXPECT_EQ(p.Reserved1, 400);
    EXPECT_EQ(p.Reserved2, 60);
    EXPECT_EQ(p.Reserved3, 100);
    EXPECT_EQ(p.ShortThresholdPercent, 75);
    EXPECT_EQ(p.OpenThresholdPercent, 75);
    // A short threshold of 50 %: index 100 gives trunc(-103 / 2) = -51, so -60 is short, -50 is not.
    p.ShortThresholdPercent = 50;
    _TevoKeltoUstinTdrSetParameters(&p);
    Samples t{};
    t[100] = -50;
    TEVO_USTIN_TDR_RESULT r{};
    ASSERT_EQ(Analyze(Capture(t), &r), 0u);
    EXPECT_EQ(r.Status, TEVO_USTIN_TDR_NO_PROBLEM) << "kept by the analysis";
    t[100] = -60;
    ASSERT_EQ(Analyze(Capture(t), &r), 0u);
    EXPECT_EQ(r.Status, TEVO_USTIN_TDR_SHORT);
    EXPECT_EQ(r.Threshold, -51);
    _TevoKeltoUstinTdrSetParameters(NULL);
    _TevoKeltoUstinTdrGetParameters(&p);
    EXPECT_EQ(p.ShortThresholdPercent, 75);
}

TEST_F(KeltoPulseAnalysis, ThresholdPercentagesOutsideTheirRangeAreRefusedAndChangeNothing) {
    TEVO_USTIN_TDR_PARAMETERS installed{};
    _TevoKeltoUstinTdrGetParameters(&installed);
    installed.ShortThresholdPercent = 60;
    installed.OpenThresholdPercent = 90;
    ASSERT_EQ(_TevoKeltoUstinTdrSetParameters(&installed), 0u);
    // 14.6 million percent of -147 no longer fits 32 bits: such values never reach the analysis.
    for (const s32 bad : {-1, TEVO_USTIN_TDR_MAX_THRESHOLD_PERCENT + 1, 14'700'000, 0x7FFFFFFF,
                          static_cast<s32>(0x80000000u)}) {
        for (const bool shortSide : {true, false}) {
            SCOPED_TRACE(testing::Message() << bad << (shortSide ? " short" : " open"));
            TEVO_USTIN_TDR_PARAMETERS p = installed;
            (shortSide ? p.ShortThresholdPercent : p.OpenThresholdPercent) = bad;
            p.NearEndThreshold = 1;
            EXPECT_EQ(_TevoKeltoUstinTdrSetParameters(&p), HWA_PARAMETER_INVALID);
            TEVO_USTIN_TDR_PARAMETERS now{};
            _TevoKeltoUstinTdrGetParameters(&now);
            EXPECT_EQ(std::memcmp(&now, &installed, sizeof(now)), 0) << "the parameters in force stay";
        }
    }

    // Both ends of the range are taken; at the top even the smallest table values scale to the widest
    // height a trace can show (-11 and 19 to -228 and 393).
    TEVO_USTIN_TDR_PARAMETERS p = installed;
    p.ShortThresholdPercent = 0;
    p.OpenThresholdPercent = TEVO_USTIN_TDR_MAX_THRESHOLD_PERCENT;
    ASSERT_EQ(_TevoKeltoUstinTdrSetParameters(&p), 0u);
    Samples t{};
    TEVO_USTIN_TDR_RESULT r{};
    ASSERT_EQ(Analyze(Capture(t), &r), 0u);
    EXPECT_EQ(r.Status, TEVO_USTIN_TDR_SHORT) << "a 0 % short threshold takes a flat trace";
    EXPECT_EQ(r.Threshold, 0);
    p.ShortThresholdPercent = TEVO_USTIN_TDR_MAX_THRESHOLD_PERCENT;
    ASSERT_EQ(_TevoKeltoUstinTdrSetParameters(&p), 0u);
    t.fill(0);
    t[250] = 120;
    ASSERT_EQ(Analyze(Capture(t), &r), 0u);
    EXPECT_EQ(r.Status, TEVO_USTIN_TDR_NO_PROBLEM);
    EXPECT_EQ(r.Threshold, 393);
    t.fill(0);
    t[250] = -227;
    ASSERT_EQ(Analyze(Capture(t, 100), &r), 0u);
    EXPECT_EQ(r.Status, TEVO_USTIN_TDR_SHORT) << "a sample of -127 saturates";
    EXPECT_EQ(r.Threshold, -228);
}

TEST_F(KeltoPulseAnalysis, DumpFlag) {
    EXPECT_FALSE(_TevoKeltoUstinTdrIsDumpEnabled());
    _TevoKeltoUstinTdrEnableDump();
    EXPECT_TRUE(_TevoKeltoUstinTdrIsDumpEnabled());
    _TevoKeltoUstinTdrDisableDump();
    EXPECT_FALSE(_TevoKeltoUstinTdrIsDumpEnabled());
}

// ---- averaging ------------------------------------------------------------------------------------------

struct Analysis {
    u32 status;
    s32 distance;
};

TEVO_USTIN_TDR_RESULT Average(const std::vector<Analysis>& eight) {
    TEVO_USTIN_TDR_RESULT analyses[8] = {};
    for (size_t i = 0; i < 8; i++) {
        analyses[i].Status = eight[i].status;
        analyses[i].Distance = eight[i].distance;
    }
    TEVO_USTIN_TDR_RESULT pair{};
    pair.Status = 99;
    pair.Distance = 99;
    _TevoKeltoUstinTdrGetAverageResults(analyses, &pair);
    return pair;
}

TEST(KeltoPulseAverage, MajorityWithinFifteenMetresOfTheMean) {
    constexpr u32 O = TEVO_USTIN_TDR_OPEN;
    constexpr u32 S = TEVO_USTIN_TDR_SHORT;
    constexpr u32 G = TEVO_USTIN_TDR_NO_PROBLEM;
    const struct {
        const char* what;
        std::vector<Analysis> eight;
        u32 status;
        s32 distance;
    } rows[] = {
        // Mean 18: the three good analyses lie 18 m off and are left out.
        {"5 open + 3 good", {{O, 30}, {O, 30}, {O, 30}, {O, 30}, {O, 30}, {G, 0}, {G, 0}, {G, 0}}, O, 30},
        // Mean 15: every analysis lies 15 m off.
        {"4 open + 4 good",
         {{O, 30}, {O, 30}, {O, 30}, {O, 30}, {G, 0}, {G, 0}, {G, 0}, {G, 0}},
         TEVO_USTIN_TDR_UNDETERMINED,
         0},
        {"8 good", {{G, 0}, {G, 0}, {G, 0}, {G, 0}, {G, 0}, {G, 0}, {G, 0}, {G, 0}}, G, 0},
        {"shorts, mean of their distances",
         {{S, 20}, {S, 20}, {S, 21}, {S, 22}, {S, 20}, {S, 20}, {S, 21}, {S, 22}},
         S,
         20},
        {"6 short + 1 open + 1 good",
         {{S, 10}, {S, 10}, {S, 10}, {S, 10}, {S, 10}, {S, 10}, {O, 10}, {G, 0}},
         S,
         10},
        {"4 short + 2 open",
         {{S, 10}, {S, 10}, {S, 10}, {S, 10}, {O, 10}, {O, 10}, {G, 0}, {G, 0}},
         TEVO_USTIN_TDR_UNDETERMINED,
         0},
        {"4 good + 2 short at 0",
         {{G, 0}, {G, 0}, {G, 0}, {G, 0}, {S, 0}, {S, 0}, {O, 40}, {O, 40}},
         TEVO_USTIN_TDR_UNDETERMINED,
         0},
        {"open with a stray short",
         {{O, 50}, {O, 52}, {O, 50}, {O, 52}, {O, 50}, {S, 49}, {O, 90}, {O, 90}},
         O,
         50},
    };
    for (const auto& row : rows) {
        const TEVO_USTIN_TDR_RESULT pair = Average(row.eight);
        EXPECT_EQ(pair.Status, row.status) << row.what;
        EXPECT_EQ(pair.Distance, row.distance) << row.what;
    }
}

TEST(KeltoPulseHistory, EightEntriesPerPairInPairOrder) {
    for (u32 pair = 0; pair < 4; pair++) {
        TEVO_USTIN_TDR_RESULT analyses[8] = {};
        for (u32 i = 0; i < 8; i++) {
            const s32 tag = static_cast<s32>(pair * 100 + i);
            analyses[i] = {tag, pair + 1, pair * 10 + i, 1000 + tag, -tag, 2000 + tag, 3000 + tag};
        }
        _TevoKeltoUstinTdrSaveHistory(pair, analyses);
    }
    u32 count = 0;
    u32 status[32];
    s32 distance[32];
    u32 sampleIndex[32];
    s32 peak[32];
    s32 trough[32];
    s32 threshold[32];
    EXPECT_EQ(_TevoKeltoUstinTdrGetHistory(&count, status, distance, sampleIndex, peak, trough, threshold),
              8u);
    EXPECT_EQ(count, 8u);
    for (u32 entry = 0; entry < 32; entry++) {
        const u32 pair = entry / 8;
        const s32 tag = static_cast<s32>(pair * 100 + entry % 8);
        EXPECT_EQ(status[entry], pair + 1) << entry;
        EXPECT_EQ(distance[entry], tag) << entry;
        EXPECT_EQ(sampleIndex[entry], pair * 10 + entry % 8) << entry;
        EXPECT_EQ(peak[entry], 2000 + tag) << entry;
        EXPECT_EQ(trough[entry], 3000 + tag) << entry;
        EXPECT_EQ(threshold[entry], -tag) << entry;
    }
    // Pair numbers beyond 3 use the first pair's entries.
    TEVO_USTIN_TDR_RESULT other[8] = {};
    for (u32 i = 0; i < 8; i++) {
        other[i].Distance = 77;
    }
    _TevoKeltoUstinTdrSaveHistory(9, other);
    EXPECT_EQ(_TevoKeltoUstinTdrGetHistory(&count, NULL, distance, NULL, NULL, NULL, NULL), 8u);
    EXPECT_EQ(distance[0], 77);
    EXPECT_EQ(distance[7], 77);
    EXPECT_EQ(distance[8], 100);
}

// ---- the cable test on a g109 port (qep_2 PHY) -----------------------------------------------------------

using hwasim::gbe::CablePairState;
using hwasim::gbe::GbeMacModel;

// A g109 port with its node open for traffic, its cable and pulse engine at hand.
class KeltoPulseCable : public ::testing::Test {
  protected:
    void SetUp() override { Open(""); }
    void TearDown() override {
        _TevoKeltoUstinTdrSetParameters(NULL);
        _TevoKeltoUstinTdrDisableDump();
    }
    void Open(const std::string& keys) {
        node_ = nullptr;
        nodes_.reset();
        const kestrup_test::GbeProfile* profile = kestrup_test::FindGbeProfile("g109");
        ASSERT_NE(profile, nullptr);
        kestrup_test::DiagPort port = kestrup_test::GbeProfilePort(*profile);
        port.keys += "\n" + keys;
        nodes_.emplace(std::vector<kestrup_test::DiagPort>{port});
        ASSERT_TRUE(nodes_->ok()) << nodes_->error();
        node_ = nodes_->Open(0, kestrup_test::kGbeProfileFlags);
        ASSERT_NE(node_, nullptr) << nodes_->error();
    }
    GbeMacModel& Model() {
        return dynamic_cast<GbeMacModel&>(*kestrup_test::DiagNodes::Machine().model(nodes_->Port(0)));
    }
    void SetPair(unsigned pair, CablePairState state, std::uint32_t metres) {
        Model().phyKnobs().cable.pairs[pair] = {state, metres};
    }
    HWA_STATUS Measure(u32* value, TEVO_CABLE_QUALITY_RESULT* record) {
        *value = 0x55;
        std::memset(record, 0xEE, sizeof *record);
        return _TevoQepGetCableQuality(node_, value, record);
    }

    std::optional<kestrup_test::DiagNodes> nodes_;
    TEVO_ADAPTER_NODE* node_ = nullptr;
};

TEST_F(KeltoPulseCable, GoodCableIsNineAfterNinePulsesAPair) {
    u32 value = 0;
    TEVO_CABLE_QUALITY_RESULT record;
    EXPECT_EQ(Measure(&value, &record), 0u);
    EXPECT_EQ(value, TEVO_CABLE_QUALITY_GOOD);
    EXPECT_EQ(record.FaultKind, TEVO_CABLE_FAULT_NONE);
    EXPECT_EQ(record.Distance, 0u);
    EXPECT_EQ(record.FaultyPairs, 0u);
    for (const TEVO_CABLE_PAIR_RESULT& pair : record.Pairs) {
        EXPECT_EQ(pair.State, TEVO_CABLE_FAULT_NONE);
        EXPECT_EQ(pair.Distance, 0u);
    }
    // One pulse that is not analysed and eight that are, on each pair in turn.
    EXPECT_EQ(Model().pulse().pulses(), 36u);
    EXPECT_EQ(Model().pulse().lastPair(), 3);
    u32 count = 0;
    u32 status[32];
    EXPECT_EQ(_TevoKeltoUstinTdrGetHistory(&count, status, NULL, NULL, NULL, NULL, NULL), 8u);
    for (u32 entry = 0; entry < 32; entry++) {
        EXPECT_EQ(status[entry], TEVO_USTIN_TDR_NO_PROBLEM) << entry;
    }
}

TEST_F(KeltoPulseCable, NearestOfTheOpenAndShortPairsIsReported) {
    SetPair(0, CablePairState::Open, 40);
    SetPair(2, CablePairState::Short, 12);
    u32 value = 0;
    TEVO_CABLE_QUALITY_RESULT record;
    EXPECT_EQ(Measure(&value, &record), 0u);
    EXPECT_EQ(value, TEVO_CABLE_QUALITY_HARD_FAULT);
    EXPECT_EQ(record.FaultKind, TEVO_CABLE_FAULT_SHORT);
    EXPECT_NEAR(record.Distance, 12.0, 1.0);
    EXPECT_EQ(record.FaultyPairs, 2u);
    EXPECT_EQ(record.Pairs[0].State, TEVO_CABLE_FAULT_OPEN);
    EXPECT_NEAR(record.Pairs[0].Distance, 40.0, 1.0);
    EXPECT_EQ(record.Pairs[1].State, TEVO_CABLE_FAULT_NONE);
    EXPECT_EQ(record.Pairs[2].State, TEVO_CABLE_FAULT_SHORT);
    EXPECT_EQ(record.Pairs[2].Distance, record.Distance);
    EXPECT_EQ(record.Pairs[3].State, TEVO_CABLE_FAULT_NONE);

    // Two opens: the nearer one; far faults are found too.
    SetPair(0, CablePairState::Open, 150);
    SetPair(2, CablePairState::Good, 0);
    SetPair(3, CablePairState::Open, 90);
    EXPECT_EQ(Measure(&value, &record), 0u);
    EXPECT_EQ(record.FaultKind, TEVO_CABLE_FAULT_OPEN);
    EXPECT_NEAR(record.Distance, 90.0, 1.0);
    EXPECT_NEAR(record.Pairs[0].Distance, 150.0, 1.0);
    EXPECT_EQ(record.FaultyPairs, 2u);

    // A mismatch is no fault this test can tell.
    SetPair(0, CablePairState::Mismatch, 60);
    SetPair(3, CablePairState::Good, 0);
    EXPECT_EQ(Measure(&value, &record), 0u);
    EXPECT_EQ(value, TEVO_CABLE_QUALITY_GOOD);

    // Unplugged: every pair open at the connector.
    Model().phyKnobs().cable.plugged = false;
    EXPECT_EQ(Measure(&value, &record), 0u);
    EXPECT_EQ(record.FaultKind, TEVO_CABLE_FAULT_OPEN);
    EXPECT_EQ(record.Distance, 0u);
    EXPECT_EQ(record.FaultyPairs, 4u);
}

TEST_F(KeltoPulseCable, UntestablePairIsUndeterminedAfterTwiceFiftyPulses) {
    SetPair(1, CablePairState::Untestable, 0);
    u32 value = 0;
    TEVO_CABLE_QUALITY_RESULT record;
    EXPECT_EQ(Measure(&value, &record), kCableFailure);
    EXPECT_EQ(value, TEVO_CABLE_QUALITY_HARD_FAULT);
    EXPECT_EQ(record.FaultKind, TEVO_CABLE_FAULT_TEST_ERROR);
    EXPECT_EQ(record.FaultyPairs, 1u);
    EXPECT_EQ(record.Pairs[1].State, TEVO_CABLE_FAULT_TEST_ERROR);
    // Pair B: two measurements of one unanalysed and 50 rejected pulses; the others nine each.
    EXPECT_EQ(Model().pulse().pulses(), 3u * 9u + 2u * 51u);

    // An open pair outranks the undetermined one.
    SetPair(3, CablePairState::Open, 70);
    EXPECT_EQ(Measure(&value, &record), 0u);
    EXPECT_EQ(record.FaultKind, TEVO_CABLE_FAULT_OPEN);
    EXPECT_EQ(record.FaultyPairs, 2u);
}

TEST_F(KeltoPulseCable, LostMarkersCostAttemptsOnly) {
    Model().pulse().knobs().markerLostNext = 5;
    TEVO_USTIN_TDR_RESULT pairs[4] = {};
    EXPECT_EQ(_TevoKeltoUstinTdr(node_, pairs, 0), 0u);
    EXPECT_EQ(pairs[0].Status, TEVO_USTIN_TDR_NO_PROBLEM);
    // The unanalysed pulse took one of them.
    EXPECT_EQ(Model().pulse().pulses(), 1u + 4u + 8u);
    EXPECT_EQ(_TevoKeltoUstinTdr(node_, pairs, 4), HWA_PARAMETER_INVALID);
}

TEST_F(KeltoPulseCable, CaptureKeepsWhatFitsAndAnUnknownPairSendsNoPulse) {
    // As a pair measurement starts: the adapter reset sets up its receive ring.
    ASSERT_EQ(HwaResetAdapter(node_->AdapterHandle), 0u);
    ASSERT_EQ(_TevoKeltoUstinTdrConfigurePhy(node_), 0u);
    std::vector<u8> buffer(TEVO_USTIN_TDR_CAPTURE_BYTES, 0);
    u32 length = TEVO_USTIN_TDR_CAPTURE_BYTES;
    EXPECT_EQ(_TevoKeltoUstinTdrPulseAndExtract(node_, 1, &length, buffer.data()), 0u);
    EXPECT_EQ(Model().pulse().lastPair(), 1);
    ASSERT_GE(length, 270u);
    const u32 frame = length;
    TEVO_USTIN_TDR_RESULT r{};
    EXPECT_EQ(_TevoKeltoUstinTdrAnalyzePulse(&r, length, buffer.data()), 0u);
    // A frame that does not fit in what is left is not taken.
    length = frame - 1;
    EXPECT_EQ(_TevoKeltoUstinTdrPulseAndExtract(node_, 1, &length, buffer.data()), 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(Model().pulse().pulses(), 2u);
    // Pair 4 does not exist: no pulse, nothing captured.
    length = TEVO_USTIN_TDR_CAPTURE_BYTES;
    EXPECT_EQ(_TevoKeltoUstinTdrPulseAndExtract(node_, 4, &length, buffer.data()), 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(Model().pulse().pulses(), 2u);
}

TEST_F(KeltoPulseCable, PhyThatStaysLinkedOrNeverReadyIsRefused) {
    Model().pulse().knobs().notReady = true;
    EXPECT_EQ(_TevoKeltoUstinTdrConfigurePhy(node_), kLinkStillUp);
    TEVO_USTIN_TDR_RESULT pairs[4] = {};
    EXPECT_EQ(_TevoKeltoUstinTdr(node_, pairs, 2), kLinkStillUp);
    EXPECT_EQ(Model().pulse().pulses(), 0u);
    // Not repeated (only a cable failure is), every pair undetermined.
    u32 value = 0;
    TEVO_CABLE_QUALITY_RESULT record;
    EXPECT_EQ(Measure(&value, &record), kCableFailure);
    EXPECT_EQ(record.FaultKind, TEVO_CABLE_FAULT_TEST_ERROR);
    EXPECT_EQ(record.FaultyPairs, 4u);
    Model().pulse().knobs().notReady = false;

    // A link that comes back at once is never seen down.
    Open("autoneg_ms = 0");
    EXPECT_EQ(_TevoKeltoUstinTdrConfigurePhy(node_), kLinkStillUp);
    EXPECT_EQ(_TevoKeltoUstinWaitForLinkState(node_, 1), 0u);
    EXPECT_EQ(_TevoKeltoUstinWaitForLinkState(node_, 0), kCableFailure);
}

// A PHY that answers no read: no value is made up for it. The link is up, so a read taken for 0
// would show it down; the set-up would wait out its ready polls and blame the link.
TEST_F(KeltoPulseCable, PhyReadsThatFailEndTheStepWithTheirStatus) {
    u16 value = 0;
    Model().phyKnobs().mdicErrorNext = 1;
    const HWA_STATUS refused = HwaReadPhyRegister16(node_->AdapterHandle, VESK_PHY_CONTROL, &value);
    ASSERT_NE(refused, 0u);

    Model().phyKnobs().mdicErrorNext = 0xFFFFFFFFu;
    EXPECT_EQ(_TevoKeltoUstinWaitForLinkState(node_, 0), refused);
    EXPECT_EQ(_TevoKeltoUstinWaitForLinkState(node_, 1), refused);
    EXPECT_EQ(_TevoKeltoUstinTdrConfigurePhy(node_), refused);
    TEVO_USTIN_TDR_RESULT pairs[4] = {};
    EXPECT_EQ(_TevoKeltoUstinTdr(node_, pairs, 0), refused);
    EXPECT_EQ(Model().pulse().pulses(), 0u);
    Model().phyKnobs().mdicErrorNext = 0;
}

TEST_F(KeltoPulseCable, TheQepPortsCableTestThroughTheApi) {
    // The binding makes the pulse TDR the port's cable test: TevoGetCableQuality and the TDR test reach it.
    SetPair(3, CablePairState::Short, 25);
    u32 value = 0x55;
    TEVO_CABLE_QUALITY_RESULT record{};
    EXPECT_EQ(TevoGetCableQuality(node_, &value, &record), 0u);
    EXPECT_EQ(value, TEVO_CABLE_QUALITY_HARD_FAULT);
    EXPECT_EQ(record.FaultKind, TEVO_CABLE_FAULT_SHORT);
    EXPECT_NEAR(record.Distance, 25.0, 1.0);
    const unsigned pulsesForOneTest = Model().pulse().pulses();
    EXPECT_EQ(pulsesForOneTest, 36u);

    char text[TEVO_TDR_TEXT_SIZE];
    s32 stop = 0;
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(TevoTestTdr(node_, text, &stop), kCableFailure);
    EXPECT_STREQ(text, " Cable is SHORT\n");
    EXPECT_EQ(Model().pulse().pulses(), pulsesForOneTest * 4) << "three attempts";

    SetPair(3, CablePairState::Good, 0);
    EXPECT_EQ(TevoTestTdr(node_, text, &stop), 0u);
    EXPECT_STREQ(text, "");
}

// The dump files go to the current directory: the test runs in a scratch folder of its own.
class KeltoPulseDump : public KeltoPulseCable {
  protected:
    void SetUp() override {
        KeltoPulseCable::SetUp();
        char here[4096];
        ASSERT_NE(::getcwd(here, sizeof here), nullptr);
        previous_ = here;
        ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(::chdir(previous_.c_str()), 0);
        KeltoPulseCable::TearDown();
    }
    std::vector<u8> File(const char* name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    kestrup_test::ScratchFolder dir_{"kelto-pulse-dump"};
    std::string previous_;
};

TEST_F(KeltoPulseDump, TracesAreAppendedWithSeparators) {
    TEVO_USTIN_TDR_RESULT pairs[4] = {};
    EXPECT_EQ(_TevoKeltoUstinTdr(node_, pairs, 1), 0u);
    EXPECT_TRUE(File(TEVO_USTIN_TDR_TRACE_DUMP_FILE).empty()) << "nothing while the flag is off";

    _TevoKeltoUstinTdrEnableDump();
    EXPECT_EQ(_TevoKeltoUstinTdr(node_, pairs, 1), 0u);
    const std::vector<u8> once = File(TEVO_USTIN_TDR_TRACE_DUMP_FILE);
    ASSERT_EQ(once.size() % 8, 0u);
    const size_t each = once.size() / 8;
    const size_t capture = each - 15;
    ASSERT_GE(capture, 270u);
    for (size_t i = 0; i < 8; i++) {
        const u8* piece = once.data() + i * each;
        EXPECT_EQ(piece[0], 0xFF) << "the capture as received, from its first byte";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(piece + capture), 15), "***************");
        // Each capture analyses again as it did.
        TEVO_USTIN_TDR_RESULT r{};
        EXPECT_EQ(_TevoKeltoUstinTdrAnalyzePulse(&r, static_cast<u32>(capture), piece), 0u) << i;
        EXPECT_EQ(r.Status, TEVO_USTIN_TDR_NO_PROBLEM);
    }
    EXPECT_EQ(_TevoKeltoUstinTdr(node_, pairs, 2), 0u);
    const std::vector<u8> twice = File(TEVO_USTIN_TDR_TRACE_DUMP_FILE);
    ASSERT_EQ(twice.size(), 2 * once.size());
    EXPECT_TRUE(std::equal(once.begin(), once.end(), twice.begin())) << "appended, the first run kept";
}

TEST_F(KeltoPulseDump, DumpFileThatCannotBeWrittenStopsThePair) {
    std::filesystem::create_directory(dir_ / TEVO_USTIN_TDR_TRACE_DUMP_FILE);
    _TevoKeltoUstinTdrEnableDump();
    TEVO_USTIN_TDR_RESULT pairs[4] = {};
    pairs[0].Status = 99;
    EXPECT_EQ(_TevoKeltoUstinTdr(node_, pairs, 0), kCableFailure);
    EXPECT_EQ(Model().pulse().pulses(), 2u) << "stopped at the first good analysis";
    EXPECT_EQ(pairs[0].Status, 99u) << "the pair result is left alone";
}

TEST_F(KeltoPulseDump, RegisterDumpAppendsTwentyEightLines) {
    _TevoKeltoUstinDumpPhyRegisters(node_);
    _TevoKeltoUstinDumpPhyRegisters(node_);
    const std::vector<u8> bytes = File(TEVO_USTIN_TDR_REGISTER_DUMP_FILE);
    const std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(start, text.size()) << "every line ends with a line feed";
    ASSERT_EQ(lines.size(), 56u);
    EXPECT_EQ(lines[0].rfind("reg 0x0000 value: 0x", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("reg 0x2F58 value: 0x", 0), 0u) << lines[1];
    EXPECT_EQ(lines[27].rfind("reg 0x4012 value: 0x", 0), 0u) << lines[27];
    EXPECT_EQ(lines[28], lines[0]);
    // The values in lower-case hexadecimal: the pulse engine's pair select as last written.
    Model().phy().mdioWrite(Model().phyKnobs().address, 31, 0x4012);
    Model().phy().mdioWrite(Model().phyKnobs().address, 0x12, 0xAC00);
    _TevoKeltoUstinDumpPhyRegisters(node_);
    const std::vector<u8> more = File(TEVO_USTIN_TDR_REGISTER_DUMP_FILE);
    EXPECT_NE(std::string(more.begin(), more.end()).find("reg 0x4012 value: 0xac00\n"), std::string::npos);

    // A register the PHY does not answer is said so, never dumped as 0.
    std::filesystem::remove(dir_ / TEVO_USTIN_TDR_REGISTER_DUMP_FILE);
    Model().phyKnobs().mdicErrorNext = 0xFFFFFFFFu;
    _TevoKeltoUstinDumpPhyRegisters(node_);
    Model().phyKnobs().mdicErrorNext = 0;
    const std::vector<u8> refused = File(TEVO_USTIN_TDR_REGISTER_DUMP_FILE);
    const std::string refusedText(refused.begin(), refused.end());
    EXPECT_EQ(refusedText.find("value:"), std::string::npos) << refusedText;
    EXPECT_EQ(refusedText.rfind("reg 0x0000 read failed: 0x", 0), 0u) << refusedText;

    // A dump file that cannot be opened: nothing happens.
    std::filesystem::remove(dir_ / TEVO_USTIN_TDR_REGISTER_DUMP_FILE);
    std::filesystem::create_directory(dir_ / TEVO_USTIN_TDR_REGISTER_DUMP_FILE);
    _TevoKeltoUstinDumpPhyRegisters(node_);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / TEVO_USTIN_TDR_REGISTER_DUMP_FILE));
}

} // namespace kd_pulse
