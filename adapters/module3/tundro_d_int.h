// The 10-gigabit family's MSI interrupt test: every tested cause set through EICS must show in EICR and
// deliver the MSI message.
//
// Diagnostics-layer code (tundro_d.h binds it to TestAdapterInterrupt).
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// GPIE bit 30, set while the MSI test runs.
#define TEVO_TUNDRO_GPIE_MSI_TEST 0x40000000u
// The wait after all interrupts are masked.
#define TEVO_TUNDRO_MASK_ALL_WAIT_MS 10u
// Causes the MSI test covers: 0 to 19 and 30, and 31 on the t101 alone.
#define TEVO_TUNDRO_MSI_LOW_CAUSES 20u
#define TEVO_TUNDRO_MSI_CAUSE_30 30u
#define TEVO_TUNDRO_MSI_CAUSE_31 31u

// Masks every interrupt (EIMC all ones), waits 10 ms and reads EICR (clearing it): the read's status.
HWA_STATUS _TevoTundroMaskAllInterrupts(HWA_ADAPTER_HANDLE handle);
// Fills the 32-flag cause list of the MSI test for the node's controller.
void _TevoTundroEnableMsiCauses(TEVO_ADAPTER_NODE* node, u8* causeList);
// The MSI test: 0, 0 with "MSI test is unsupported." when the function has no MSI target, or the
// generic MSI test's failure 0xC86B8002. The adapter is reset first and stopped afterwards; 1 without a
// 10-gigabit adapter.
HWA_STATUS _TevoTundroTestAdapterInterrupt(TEVO_ADAPTER_NODE* node);
