// The cable test of the gigabit qep PHYs (qep_2 and qep_3): pulse TDR with averaging.
//
// These PHYs have no TDR engine that reports pair states. Instead the PHY sends a test pulse on one
// pair and hands the sampled reflection to the MAC as received frames; the trace is analysed here: the
// highest and lowest samples are located, their positions interpolated and turned into metres, and their
// heights compared with short and open thresholds that depend on the distance. Each pair is measured
// until eight analyses succeeded (at most 50 pulses), the eight are averaged, and the four pair results
// make the cable-quality record and value.
//
// Module state (one copy for the program, like the rest of the diagnostics library it runs on the
// caller's thread and takes no lock): six analysis parameters, the trace-dump flag and the history of
// the last eight analyses of every pair. The dump files "GcdRxPac.hex" (captured traces) and
// "RegDump.txt" (PHY register dump) are appended to in the current directory.
//
// Diagnostics-layer code: compiled into the diagnostics library beside the gigabit binding (kelto_d_port.h).
#pragma once
#include "hwatypes.h"
#include "kelto_d_port.h"
#include "tevoapi.h"
#include "tevodiag.h"

// Result of one analysis and of one pair.
#define TEVO_USTIN_TDR_UNDETERMINED 0u
#define TEVO_USTIN_TDR_NO_PROBLEM 1u
#define TEVO_USTIN_TDR_OPEN 3u
#define TEVO_USTIN_TDR_SHORT 4u

struct TEVO_USTIN_TDR_RESULT {
    s32 Distance;     // metres
    u32 Status;       // TEVO_USTIN_TDR_*
    u32 SampleIndex;  // index into the trace (0 to 250)
    s32 Amplitude;    // the height that decided
    s32 Threshold;    // the threshold it was compared with
    s32 PeakHeight;   // highest sample minus the trace's DC level
    s32 TroughHeight; // lowest sample minus the DC level
};
static_assert(sizeof(TEVO_USTIN_TDR_RESULT) == 28, "seven 32-bit fields");

// The analysis parameters.
struct TEVO_USTIN_TDR_PARAMETERS {
    s32 NearEndThreshold;      // the near-end sum that marks a fault at the connector (200)
    s32 Reserved1;             // kept, not used by the analysis (400)
    s32 Reserved2;             // kept, not used by the analysis (60)
    s32 Reserved3;             // kept, not used by the analysis (100)
    s32 ShortThresholdPercent; // percent of the short table's value (75)
    s32 OpenThresholdPercent;  // percent of the open table's value (75)
};

// Threshold percentages run from 0 to this; above it every scaled threshold is out of any trace's reach.
#define TEVO_USTIN_TDR_MAX_THRESHOLD_PERCENT 2073

#define TEVO_USTIN_TDR_PAIRS 4u
#define TEVO_USTIN_TDR_ANALYSES 8u         // good analyses per pair measurement
#define TEVO_USTIN_TDR_ATTEMPTS 50u        // pulses per pair measurement at most
#define TEVO_USTIN_TDR_TRACE_SAMPLES 251u  // samples of one trace
#define TEVO_USTIN_TDR_HISTORY_ENTRIES 32u // pair * 8 + iteration
#define TEVO_USTIN_TDR_CAPTURE_BYTES 0x40000u
#define TEVO_USTIN_TDR_FRAME_BYTES 2048u

#define TEVO_USTIN_TDR_TRACE_DUMP_FILE "GcdRxPac.hex"
#define TEVO_USTIN_TDR_REGISTER_DUMP_FILE "RegDump.txt"

// Slot GetCableQuality of qep nodes (cableQuality: u32, record: TEVO_CABLE_QUALITY_RESULT). Measures
// the four pairs (each repeated once when it fails), reports the worst: open and short first, then
// undetermined, then good, the nearest of equals; a pair whose measurement failed counts as undetermined.
// Value 9 with no fault, else 0. Returns the last pair measurement's status, but 0xC86B6010 when the
// worst pair is undetermined or the pair results cannot be allocated; 1 for a NULL node, value or record.
HWA_STATUS _TevoQepGetCableQuality(TEVO_ADAPTER_NODE* node, void* cableQuality, void* record);

// Measures pair 0 to 3 into results[pair]: resets the adapter, sets the PHY up, sends one pulse that is
// not analysed, then pulses until eight analyses succeeded (at most 50), keeps them in the history and
// averages them. 0; 0xC86B6010 when fewer than eight succeeded, a capture or the trace dump failed or
// memory ran out; 0xC86B6012 when the PHY kept its link; 1 for a NULL node or results or a pair above 3.
HWA_STATUS _TevoKeltoUstinTdr(TEVO_ADAPTER_NODE* node, TEVO_USTIN_TDR_RESULT* results, u32 pair);

// Puts the PHY into its pulse configuration. 0, or 0xC86B6012 ("PHY configuration failed: link is still
// up") when its channels do not get ready or its link does not drop.
HWA_STATUS _TevoKeltoUstinTdrConfigurePhy(TEVO_ADAPTER_NODE* node);

// Polls PHY register 17 bit 10 (link): up to 1000 reads for 1, 960 for 0, 1 us apart. 0 when seen,
// else 0xC86B6010.
HWA_STATUS _TevoKeltoUstinWaitForLinkState(TEVO_ADAPTER_NODE* node, u32 wanted);

// Fires one pulse on the pair and captures what the PHY sends. *length: the buffer's capacity in, the
// bytes captured out. 0, or 0xC86B6010 when the capture failed. A pair above 3 sends no pulse.
HWA_STATUS _TevoKeltoUstinTdrPulseAndExtract(TEVO_ADAPTER_NODE* node, u32 pair, u32* length, u8* buffer);

// Gathers the received frames into the buffer while they fit (*length: capacity in, bytes out). 0.
HWA_STATUS _TevoKeltoUstinTdrReceiveData(TEVO_ADAPTER_NODE* node, u32* length, u8* buffer);

// Analyses one capture of signed 8-bit samples into the result. 0; 0xC86B6010 when the capture has no
// marker byte 0x7F with a whole trace after it, or its DC level lies beyond +-100.
HWA_STATUS _TevoKeltoUstinTdrAnalyzePulse(TEVO_USTIN_TDR_RESULT* result, u32 length, const u8* buffer);

// Averages eight analyses into the pair result: analyses 15 m or more away from the mean distance are
// left out; four or more of one kind with at most one of each other kind decide, else undetermined.
void _TevoKeltoUstinTdrGetAverageResults(const TEVO_USTIN_TDR_RESULT* analyses,
                                         TEVO_USTIN_TDR_RESULT* result);

// Keeps the eight analyses of a pair at history entries pair * 8 + i (pairs other than 1 to 3 use 0-7).
void _TevoKeltoUstinTdrSaveHistory(u32 pair, const TEVO_USTIN_TDR_RESULT* analyses);

// Copies the 32 history entries of each array (a NULL array is skipped) and sets *count to 8, the
// analyses kept per pair; returns that number.
u32 _TevoKeltoUstinTdrGetHistory(u32* count, u32* status, s32* distance, u32* sampleIndex, s32* peakHeight,
                                 s32* troughHeight, s32* threshold);

// The analysis parameters in force; Set installs them (the defaults for NULL) and keeps them for every
// later analysis: 0, or 1 (HWA_PARAMETER_INVALID) with nothing changed when a threshold percentage lies
// outside 0 to TEVO_USTIN_TDR_MAX_THRESHOLD_PERCENT.
void _TevoKeltoUstinTdrGetParameters(TEVO_USTIN_TDR_PARAMETERS* parameters);
HWA_STATUS _TevoKeltoUstinTdrSetParameters(const TEVO_USTIN_TDR_PARAMETERS* parameters);

// The trace-dump flag: while on, every successfully analysed capture is appended to "GcdRxPac.hex".
void _TevoKeltoUstinTdrEnableDump(void);
void _TevoKeltoUstinTdrDisableDump(void);
BOOLEAN _TevoKeltoUstinTdrIsDumpEnabled(void);

// Appends the PHY register dump to "RegDump.txt"; nothing when the file cannot be opened.
void _TevoKeltoUstinDumpPhyRegisters(TEVO_ADAPTER_NODE* node);

// The distance table (metres) and the short and open threshold tables, by sample index 0 to 250.
float _TevoKeltoUstinTdrDistance(u32 index);
s32 _TevoKeltoUstinTdrShortThreshold(u32 index);
s32 _TevoKeltoUstinTdrOpenThreshold(u32 index);
