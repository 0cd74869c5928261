// The reset registers both 100-gigabit families have, and the waits both run alike: for a global reset
// to end, and the PF software reset. The family paces them (lor_reset_pace).
#pragma once
#include "hwatypes.h"

// Resets: the trigger (core, global, EMP), the global reset's delay in 100-ms units, the global reset in
// progress, the reset-done bits and the PF software reset.
#define LOR_GLGEN_RTRIG 0xB8190u
#define LOR_GLGEN_RTRIG_CORER 0x1u
#define LOR_GLGEN_RTRIG_GLOBR 0x2u
#define LOR_GLGEN_RTRIG_EMPFWR 0x4u
#define LOR_GLGEN_RSTCTL 0xB8180u
#define LOR_GLGEN_RSTCTL_GRSTDEL_MASK 0x3Fu
#define LOR_GLGEN_RSTAT 0xB8188u
#define LOR_GLGEN_RSTAT_DEVSTATE_MASK 0x3u
#define LOR_GLNVM_ULD 0xB6008u
#define LOR_GLNVM_ULD_DONE_MASK 0x18u // bits 3 and 4: both set when the reset is done
#define LOR_PFGEN_CTRL 0x91000u
#define LOR_PFGEN_CTRL_PFSWR 0x1u

// The global reset is polled every 100 ms, (the delay field + 10) times; the reset-done bits and the PF
// reset bit LOR_RESET_DONE_POLLS times each, at the family's pace.
#define LOR_GLOBAL_RESET_POLL_MS 100u
#define LOR_GLOBAL_RESET_EXTRA_POLLS 10u
#define LOR_RESET_DONE_POLLS 200u

struct lor_reset_pace {
    // Whether each poll of the global reset's state waits first (else it reads first).
    BOOLEAN wait_before_state_read;
    u32 done_poll_ms; // between two reads of the reset-done bits
    u32 pf_poll_ms;   // between two reads of the PF reset bit
    // Whether a timed-out wait for the reset-done bits prints those bits alone (else the whole register).
    BOOLEAN print_done_bits_only;
};

// Waits for a global reset in progress to end, then for both reset-done bits: 0, or LOR_ERR_RESET_FAILED
// when either never comes (printed).
s32 lor_wait_global_reset(HWA_ADAPTER_HANDLE back, const lor_reset_pace* pace);
// A PF software reset, polled until the device clears its bit; while a global reset is in progress or
// not done, its wait instead (a global reset resets the PF too). 0 or LOR_ERR_RESET_FAILED.
s32 lor_reset_pf(HWA_ADAPTER_HANDLE back, const lor_reset_pace* pace);
