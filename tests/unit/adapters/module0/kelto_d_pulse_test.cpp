// The qep pulse TDR: the trace analysis fed with synthetic captures (marker and DC rejections, the short
// and open thresholds, the interpolated positions, the near-end check), the averaging of eight analyses,
// the history layout, the parameters and the dump flag, and the whole cable test through the gigabit
// binding on a g109 port (qep_2 PHY) whose simulated cable has faults, with the dump files it appends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hwatypes.h"
#include "module0/kelto_d_pulse.h"
#include "tevodiag.h"

namespace kd_pulse {

constexpr HWA_STATUS kCableFailure = 0xC86B6010u;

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
    } rows[] = {{0, -147, 92},  {4, -147, 92},   {5, -147, 93},   {24, -147, 94},  {67, -147, 93},
                {68, -145, 93}, {80, -126, 92},  {81, -126, 92},  {100, -103, 92}, {105, -95, 91},
                {150, -56, 57}, {200, -32, 34},  {232, -21, 25},  {249, -11, 20},  {250, -11, 19}};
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
        {"4 open + 4 good", {{O, 30}, {O, 30}, {O, 30}, {O, 30}, {G, 0}, {G, 0}, {G, 0}, {G, 0}},
         TEVO_USTIN_TDR_UNDETERMINED, 0},
        {"8 good", {{G, 0}, {G, 0}, {G, 0}, {G, 0}, {G, 0}, {G, 0}, {G, 0}, {G, 0}}, G, 0},
        {"shorts, mean of their distances",
         {{S, 20}, {S, 20}, {S, 21}, {S, 22}, {S, 20}, {S, 20}, {S, 21}, {S, 22}}, S, 20},
        {"6 short + 1 open + 1 good", {{S, 10}, {S, 10}, {S, 10}, {S, 10}, {S, 10}, {S, 10}, {O, 10}, {G, 0}}, S,
         10},
        {"4 short + 2 open", {{S, 10}, {S, 10}, {S, 10}, {S, 10}, {O, 10}, {O, 10}, {G, 0}, {G, 0}},
         TEVO_USTIN_TDR_UNDETERMINED, 0},
        {"4 good + 2 short at 0", {{G, 0}, {G, 0}, {G, 0}, {G, 0}, {S, 0}, {S, 0}, {O, 40}, {O, 40}},
         TEVO_USTIN_TDR_UNDETERMINED, 0},
        {"open with a stray short", {{O, 50}, {O, 52}, {O, 50}, {O, 52}, {O, 50}, {S, 49}, {O, 90}, {O, 90}}, O,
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
    EXPECT_EQ(_TevoKeltoUstinTdrGetHistory(&count, status, distance, sampleIndex, peak, trough, threshold), 8u);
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

} // namespace kd_pulse
