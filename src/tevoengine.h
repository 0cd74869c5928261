// Services of the diagnostics test engines that opening, releasing and resetting a node use: the
// node's random table, its register-script list and its per-queue receive counters.
#pragma once
#include "hwatypes.h"
#include "tevodiag_frame.h" // the random table and the per-queue counters

struct TEVO_ADAPTER_NODE;

// One line of a node's register script, in list order.
struct TEVO_SCRIPT_LINE {
    u32 Operation;  // 1 read, 2 compare, 3 write, 4 delay
    u32 MemoryType; // 1 csr, 2 phy, 3 fifo, 4 eeprom, 5 flash, 6 pci, 7 msix
    u32 Offset;
    u32 Value; // write value, expected value of a compare, microseconds of a delay
    u32 Mask;  // 0xFFFFFFFF: no mask
    u32 Line;  // script line number from 1; 0 for lines added in code
    TEVO_SCRIPT_LINE* Next;
};

// Seconds since 1970 (the calendar clock of the host); also stored through 'seconds' when given.
u64 _TevoGetTime(u64* seconds);
// One draw of the C library's random generator, in the range 0..32767 that the diagnostics' size and
// value arithmetic is written for (the generator's range on the platform the library was made for).
u32 _TevoRand(void);
// Frees every line of the node's script and leaves the list empty; 0.
HWA_STATUS _TevoFreeScriptLines(TEVO_ADAPTER_NODE* node);
