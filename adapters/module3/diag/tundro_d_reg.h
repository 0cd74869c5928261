// The 10-gigabit family's register tests, one per controller generation: each resets the MAC, builds a
// write/compare script from its generation's register table, runs it with the diagnostics script
// interpreter and resets the MAC again.
//
// Diagnostics-layer code (tundro_d.h binds them to TestAdapterRegisters by MAC type).
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// Script lines each generation's table makes (four per register).
#define TEVO_TUNDRO_T101_SCRIPT_LINES 872u
#define TEVO_TUNDRO_T102_SCRIPT_LINES 860u
#define TEVO_TUNDRO_T104_SCRIPT_LINES 2144u
#define TEVO_TUNDRO_T105_SCRIPT_LINES 2140u

// Appends the generation's script lines to the node's script (t101: 1, t102: 2, t104 and later: any other
// library MAC type, 0x11010 only for the t104 itself). 0, or the first failure to add a line.
HWA_STATUS _TevoTundroAddRegisterScript(TEVO_ADAPTER_NODE* node, u32 macType);

// 0 with *failingRegister 0, or 0xC86B8001 "Register test failed" with the failing line's register there
// (the interpreter prints the line, the value read and the one expected). 1 without a 10-gigabit adapter.
// The stop flag is not looked at.
HWA_STATUS _TevoTundroTestT101Registers(TEVO_ADAPTER_NODE* node, u32* failingRegister, TEVO_STOP_FLAG unused);
HWA_STATUS _TevoTundroTestT102Registers(TEVO_ADAPTER_NODE* node, u32* failingRegister, TEVO_STOP_FLAG unused);
HWA_STATUS _TevoTundroTestT104Registers(TEVO_ADAPTER_NODE* node, u32* failingRegister, TEVO_STOP_FLAG unused);
