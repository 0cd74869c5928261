// The 10-gigabit family's interrupt tests. The MSI test: every tested cause set through EICS must show in
// EICR and deliver the MSI message. The MSI-X tests: every vector's cause set through EICS must deliver
// the vector's message (the complement of its cause bit) to its target, and with auto-clear (EIAC) no
// cause may be left in EICR afterwards; the t102 and later send each message while the vector is masked
// and check that it arrives once unmasked. The MSI-X table is saved first and written back at the end.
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
// The save buffer of the MSI-X tests: the four table words of every vector.
#define TEVO_TUNDRO_MSIX_SAVE_BYTES 2048u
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

// The MSI-X test: 0xC86A2026 without MSI-X vector records, else the t101's or the later generations'
// test with the MSI-X interrupt mode set in GPIE (bits 0xC0000010, cleared again afterwards).
HWA_STATUS _TevoTundroTestMsixInterrupts(TEVO_ADAPTER_NODE* node);
// The t101's MSI-X test: each vector's cause in EICR and its message, then the auto-clear walk. 0 or
// 0xC86B8002 (also when the save buffer cannot be had).
HWA_STATUS _TevoTundroTestT101MsixInterrupts(TEVO_ADAPTER_NODE* node);
// The t102-and-later MSI-X test over the vectors the message-control word enables (at most the node's
// records): each message sent while its vector is masked arrives when it is unmasked, and auto-clear
// leaves no cause. 0 or 0xC86B8002.
HWA_STATUS _TevoTundroTestMsixVectors(TEVO_ADAPTER_NODE* node);
// program TRUE: saves every vector's table entry in `saved` (four words a vector), programs the node's
// vectors unmasked and clears their targets; FALSE: writes the saved entries back, control word first.
// The number of vectors handled.
u32 _TevoTundroSetMsixTable(TEVO_ADAPTER_NODE* node, u32* saved, BOOLEAN program);
