// The cable-quality record every family's cable test fills, the grade beside it, the helpers that
// grade pair results into both, and the fast-Ethernet (qef) PHY's register TDR, which the gigabit and
// the 10/100 bindings both store.
//
// A GetCableQuality handler is called through TevoGetCableQuality (node, value, record): it measures
// the cable, fills the record and returns the cable-quality value through `value`:
//   9      no fault found;
//   0      a hard fault (open, short, test error);
//   7 - n  n pairs (1 to 4) show a soft fault and no hard fault was found (6 to 3);
//   0-5    serial links, graded by signal quality instead of TDR.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// Fault kinds of the record, and states of a pair (0 for a good pair).
#define TEVO_CABLE_FAULT_NONE 0u
#define TEVO_CABLE_FAULT_SHORT 1u
#define TEVO_CABLE_FAULT_OPEN 2u
#define TEVO_CABLE_FAULT_TEST_ERROR 3u
#define TEVO_CABLE_FAULT_MISMATCH 4u
#define TEVO_CABLE_FAULT_SIGNAL_QUALITY 5u // a serial link graded by signal quality (no TDR)

#define TEVO_CABLE_PAIRS 4u
// Cable-quality values.
#define TEVO_CABLE_QUALITY_GOOD 9u
#define TEVO_CABLE_QUALITY_HARD_FAULT 0u
#define TEVO_CABLE_QUALITY_SOFT_BASE 7u // 7 - n for n soft-faulty pairs
// The record's distance before a measurement lowers it to the nearest fault (metres), and the
// external-PHY variant's.
#define TEVO_CABLE_START_DISTANCE 300u
#define TEVO_CABLE_START_DISTANCE_EXTERNAL 100u
// The text buffer of the TestTdr handlers.
#define TEVO_TDR_TEXT_SIZE 80u

typedef struct _TEVO_CABLE_PAIR_RESULT {
    u32 State;    // a TEVO_CABLE_FAULT_* kind; 0 for a good pair
    u32 Distance; // metres
} TEVO_CABLE_PAIR_RESULT;

typedef struct _TEVO_CABLE_QUALITY_RESULT {
    u32 FaultKind;                                  // TEVO_CABLE_FAULT_*
    u32 Distance;                                   // metres to the nearest fault; 0 when none was found
    u32 FaultyPairs;                                // number of faulty pairs found
    TEVO_CABLE_PAIR_RESULT Pairs[TEVO_CABLE_PAIRS]; // pairs A to D
} TEVO_CABLE_QUALITY_RESULT;

// ---- grading -----------------------------------------------------------------------------------------

// Clears the record and sets its distance to `startDistance`.
void _TevoCableStartRecord(TEVO_CABLE_QUALITY_RESULT* record, u32 startDistance);
// Metres from a raw TDR distance count: max(0, 0.8018 x count - offset), truncated. `offsetMilli` is the
// offset in thousandths of a metre (TEVO_TDR_OFFSET_M88, TEVO_TDR_OFFSET_88EC022).
#define TEVO_TDR_OFFSET_M88 28751u
#define TEVO_TDR_OFFSET_88EC022 8751u
u32 _TevoCableDistanceFromCount(u32 count, u32 offsetMilli);
// A hard fault (short or open) on `pair` at `distance`: the pair result takes state and distance; when the
// fault is nearer than the record's distance the record takes both and the value becomes 0. Counts the
// pair.
void _TevoCableNoteHardFault(TEVO_CABLE_QUALITY_RESULT* record, u32* value, u32 pair, u32 state,
                             u32 distance);
// The value for `softFaults` soft-faulty pairs when no hard fault was found (value still 9): 7 - n;
// otherwise the value unchanged.
u32 _TevoCableGradeSoftFaults(u32 value, u32 softFaults);
// The state of an m88-style pair word: bits 14:13 (0 good, 1 short, 2 open, 3 test failed).
#define TEVO_TDR_WORD_STATE(word) (((word) >> 13) & 3u)
#define TEVO_TDR_WORD_COUNT(word) ((word)&0xFFu)
#define TEVO_TDR_WORD_BAD_BITS 0x6000u
// Walks four m88-style pair words into the record and value (the m88 and qnv handlers' walk): each pair
// result takes the word's state and distance (count with `offsetMilli`); shorts and opens go through
// _TevoCableNoteHardFault; a failed pair before any short or open takes the record (state 3 at its
// distance), the value becomes 0 and the walk stops with 0xC86B6010. Stores the count; 0 otherwise.
HWA_STATUS _TevoCableGradePairWords(const u32 words[TEVO_CABLE_PAIRS], u32 offsetMilli,
                                    TEVO_CABLE_QUALITY_RESULT* record, u32* value);

// Walks an external PHY's TDR status word (three bits per pair nibble: 0, 5 and 6 good, 4 short, 7 open,
// 1 to 3 a test error) with the pair lengths (metres, as _TevoGenericGetCableQualityAq gives them: pair D
// first, pair A last) into the record (pair A first) and value: a good pair's distance
// is 0; shorts and opens go through _TevoCableNoteHardFault and make the value 0 wherever they lie; a test
// error before any short or open takes the record (state 3 at its length), the value becomes 0 and the
// walk stops with 0xC86B6010; one after them is only the pair's. With neither, the record is cleared to
// "no fault" and the value is 9. 0 otherwise.
HWA_STATUS _TevoCableGradeExternalPairs(u16 status, const u32 reflections[TEVO_CABLE_PAIRS],
                                        TEVO_CABLE_QUALITY_RESULT* record, u32* value);

// ---- the qef PHY's register TDR (gigabit qef ports and 10/100 adapters) -----------------------------------

// Runs the qef TDR on the pair the PHY's MDI setting selects: value 9, a given record cleared; up to 100
// readings of register 29 until three in a row agree; a reading with exactly one of open and short puts
// value 0 and the fault (pair A) into the record. Returns 0; a PHY access that failed is a test error
// (value 0, fault kind 3) and 0xC86B6010.
HWA_STATUS _TevoQefPerformTdr(TEVO_ADAPTER_NODE* node, u32* value, TEVO_CABLE_QUALITY_RESULT* record);
// GetCableQuality of the qef PHY: both pairs (the second with MDI-X forced), registers 0 and 28 restored;
// the measurement's status.
HWA_STATUS _TevoQefGetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record);
// TestTdr of the qef PHY: 0 for a good cable, else 0xC86B6010 with "TDR Test located problem: ..." in
// `text` (80 bytes) when given.
HWA_STATUS _TevoQefTestTdr(TEVO_ADAPTER_NODE* node, char* text, TEVO_STOP_FLAG ignored);

// Appends `piece` to the TDR text buffer (TEVO_TDR_TEXT_SIZE bytes), never past its end.
void _TevoTdrAppendText(char* text, const char* piece);
