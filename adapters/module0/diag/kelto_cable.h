// The gigabit family's cable tests: the TDR test handlers, the register TDR of the m88, qnv and qox
// (88EC022-style) PHYs and the standby TDR of the qrd PHYs, each filling the cable-quality record and
// value (tevodiag_cable.h), and the binder that stores them by PHY and controller.
//
// Diagnostics-layer code kept beside the gigabit module. The qep PHYs' pulse TDR and the qef PHY's
// register TDR live in their own files; this binder stores them too.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_cable.h"
#include "tevofamily.h"

// ---- TestTdr handlers ------------------------------------------------------------------------------------

// Up to three GetCableQuality runs, 1 s apart, until one returns 0 with a nonzero value: 0. Otherwise
// 0xC86B6010 and the last record's fault kind as text (" Cable is OPEN\n" ...).
HWA_STATUS _TevoKeltoTdrTest(TEVO_ADAPTER_NODE* node, char* text, TEVO_STOP_FLAG stop);
// The m88 TDR of the g104, g105/g106 and g111: lists the faulty pairs in the text; 0 when a cable was
// found (problems on pairs 0 and 1 only), 0x486B7003 when none was (or pair 2 or 3 is faulty), 0x486B6004
// when the stop flag is set; 0xC86B6010 when the TDR did not complete.
HWA_STATUS _TevoKeltoM88TestTdr(TEVO_ADAPTER_NODE* node, char* text, TEVO_STOP_FLAG stop);

// ---- register TDR ------------------------------------------------------------------------------------------

// TDR routines: four pair words; TRUE when the test completed (and, without a good flag, every word is
// good; with one, the data is valid).
BOOLEAN _TevoM88PerformTdr(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS]);
BOOLEAN _TevoM88PerformTdrPaged(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS]);
BOOLEAN _TevoQnvPerformTdr(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS], BOOLEAN* good);
BOOLEAN _TevoKelto88EC022PerformTdr(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS], BOOLEAN* good);

// GetCableQuality handlers (node, u32* value, TEVO_CABLE_QUALITY_RESULT* record): 0, 0xC86B6010 when the
// measurement failed, 1 for a NULL node, value or record.
HWA_STATUS _TevoM88GetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record);
HWA_STATUS _TevoQnvGetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record);
HWA_STATUS _TevoKelto88EC022GetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record);

// ---- standby TDR of the qrd PHYs ---------------------------------------------------------------------------

// Per-pair codes of the checks.
#define TEVO_QRD_CODE_GOOD 0u
#define TEVO_QRD_CODE_SHORT 1u
#define TEVO_QRD_CODE_OPEN 2u // the LSI check: open or short
#define TEVO_QRD_CODE_UNTESTABLE 3u
#define TEVO_QRD_CODE_MISMATCH 4u

// TRUE when the test completed with valid data; *noFault TRUE when it also found no fault.
BOOLEAN _TevoQrdLsiPerformTdrCheck(TEVO_ADAPTER_NODE* node, u32 codes[TEVO_CABLE_PAIRS],
                                   u32 distances[TEVO_CABLE_PAIRS], BOOLEAN* noFault);
BOOLEAN _TevoQrdLsiPerformTdrCheckIndirect(TEVO_ADAPTER_NODE* node, u32 codes[TEVO_CABLE_PAIRS],
                                           u32 distances[TEVO_CABLE_PAIRS], BOOLEAN* noFault);
BOOLEAN _TevoQrdAthPerformTdrCheck(TEVO_ADAPTER_NODE* node, u32 codes[TEVO_CABLE_PAIRS],
                                   u32 distances[TEVO_CABLE_PAIRS], BOOLEAN* noFault);
HWA_STATUS _TevoQrdLsiGetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record);
HWA_STATUS _TevoQrdAthGetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record);
// Grades a check's codes into the record and value: opens, shorts and untestable pairs are hard faults
// (value 0), mismatches soft ones (7 - n); the record takes the last faulty pair's kind and distance.
void _TevoQrdGradeCodes(const u32 codes[TEVO_CABLE_PAIRS], const u32 distances[TEVO_CABLE_PAIRS],
                        TEVO_CABLE_QUALITY_RESULT* record, u32* value);

// The qep PHYs' pulse TDR (GetCableQuality of PHY types 4 and 6), built in its own file.
HWA_STATUS _TevoQepGetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record);

// ---- binding ----------------------------------------------------------------------------------------------

// The fill rows of GetCableQuality and TestTdr of a copper port, by PHY and controller (the g128 and later
// always take the m88 handler with _TevoKeltoTdrTest).
extern const TEVO_FILL _TevoKeltoTdrFill;
