// Diagnostics engines that the API and the engines already call but that are not written yet: the
// IEEE compliance tests. Until an engine is written its body answers
// HWA_NOT_IMPLEMENTED ("Not Implemented"), so every caller already takes the path it takes for a
// family without the operation.
//
// Each engine is declared here once; the change that writes an engine replaces its body in
// tevodiag_later.cpp (or moves it, with its declaration, into a file of its own).
#pragma once
#include <cstdio>

#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"
#include "tevodiag_basic.h"     // the time-to-link test and the spanning-tree wait, which the API calls
#include "tevodiag_pattern.h"   // the register-table test, which the API runs
#include "tevodiag_responder.h" // the sender/responder exchange, which the API and the engines call
#include "tevodiag_script.h"    // the register-script interpreter, which the API calls
#include "tevodiag_vqpool.h"    // the multi-queue receiver, which the API runs

struct TEVO_ADAPTER_NODE;

// ---- IEEE compliance tests ------------------------------------------------------------------------------------------

// Puts the PHY into the test mode, transmits as the mode needs, waits for the stop flag and ends the test.
HWA_STATUS IeeeRunTest(TEVO_ADAPTER_NODE* node, u32 mode, TEVO_STOP_FLAG stop);
// The same without traffic, with the two custom pattern words.
HWA_STATUS IeeeRunTestWithoutTraffic(TEVO_ADAPTER_NODE* node, u32 mode, u32 firstPatternWord,
                                     u32 secondPatternWord, TEVO_STOP_FLAG stop);
// The serial lanes' flags of 10-gigabit serial media: four bytes out, or one byte per lane in a u32.
HWA_STATUS IeeeGetSerdesLaneFlags(TEVO_ADAPTER_NODE* node, u8* flags);
HWA_STATUS IeeeSetSerdesLaneFlags(TEVO_ADAPTER_NODE* node, u32 flags);
