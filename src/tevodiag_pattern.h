// Pattern and register-table tests of an adapter's registers and memories: the block pattern test over
// a run of consecutive device registers, the device and PHY register-table tests, and the packet-buffer
// (FIFO) pattern test with the TestFifo callback the families install.
//
// The family diagnostics call these with their own tables; the diagnostics API runs the device register
// table (TevoTestRegisterTable). Progress is printed at TEVO_DEBUG_TEST_TRACE, failures at
// TEVO_DEBUG_TEST_ERRORS.
#pragma once
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// One row of a register test table, in this order.
struct TEVO_REGISTER_TEST_ENTRY {
    u32 Offset;        // device register offset; PHY tables: page (or MMD device) in bits 16-31
    u32 ReadMask;      // bits of the value read that take part in the comparison
    u32 ExpectedValue; // what the masked value must equal
    u32 ValueRead;     // written by the test: the last value read (PHY tables: the saved initial value)
    u32 WriteMask;     // bits that pass into the written value
    u32 WriteValue;    // written first; 0 stands for the read mask in device tables
    u16 Delay;         // microseconds to wait after the write
    BOOLEAN WriteFirst;
    BOOLEAN Passed; // set by the test
};

// The patterns of the block and FIFO tests, in the order they run; the third is a fresh random value
// at each of its turns.
#define TEVO_PATTERN_COUNT 5u
// Passes of the block pattern test (ten cycles of the patterns).
#define TEVO_BLOCK_PATTERN_PASSES 50u

// Writes each pattern (AND writeMask) through 'registerCount' consecutive 32-bit device registers from
// 'firstOffset' and reads it back, 50 passes. 0, or the number of mismatches of the first pass that had
// any (the test ends there).
u32 _TevoBlockMemoryPatternTest(TEVO_ADAPTER_NODE* node, u32 firstOffset, u32 compareMask, u32 writeMask,
                                u32 registerCount, TEVO_STOP_FLAG stop);

// Writes 'value' to 'count' registers from 'firstOffset', 'stride' bytes apart, and reads each back;
// a register must read back value AND compareMask (all 32 bits compared). The number of mismatches;
// every register is visited.
u32 _TevoBlockMemoryTest(TEVO_ADAPTER_NODE* node, u32 firstOffset, u32 value, u32 compareMask, u32 count,
                         u32 stride, TEVO_STOP_FLAG stop);

// Per row: the write when WriteFirst is set, then (unless the row passed in an earlier run) the read and
// the masked compare. Every row is walked; rows that passed are not read again, so a second run checks
// only the rows that failed. 0 or TEVO_STATUS_REGISTER_TEST_FAILED.
HWA_STATUS _TevoGenericTestRegisterTable(TEVO_ADAPTER_NODE* node, TEVO_REGISTER_TEST_ENTRY* table,
                                         u32 rowCount, TEVO_STOP_FLAG stop);

// The same table layout for PHY registers: with WriteFirst, saves the register, writes ReadMask AND
// WriteMask, checks, and writes the saved value back. Every row is checked on every run; an access
// that fails ends the test. 0 or TEVO_STATUS_REGISTER_TEST_FAILED.
HWA_STATUS _TevoGenericTestPhyRegisters(TEVO_ADAPTER_NODE* node, TEVO_REGISTER_TEST_ENTRY* table,
                                        u32 rowCount, TEVO_STOP_FLAG stop);

// Writes and reads back each pattern over 'dwordCount' packet-buffer dwords; one bad read of a dword is
// read again, a second fails the pass (the next pattern still runs). 0, TEVO_STATUS_FIFO_TEST_FAILED,
// or the status of switching the FIFO test mode off on the adapters that need it.
HWA_STATUS _TevoFifoPatternTest(TEVO_ADAPTER_NODE* node, u32 dwordCount, TEVO_STOP_FLAG stop);

// The TestFifo callback: stops the adapter and runs the FIFO pattern test over the whole packet buffer.
HWA_STATUS _TevoGenericTestFifo(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
