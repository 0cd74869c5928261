// The gigabit family's interrupt tests: test 4 ("Interrupt": every cause the controller has raised
// through ICS and seen in ICR, then the generic MSI test with the same causes) and test 44 ("MSIX
// Interrupts": every MSI-X vector pointed at a 4-byte target and made to deliver its message, one variant
// per generation: g112, g124, g125 and later), and the legacy interrupt propagation check through the
// kernel driver's interrupt hook, which no slot binds.
//
// Diagnostics-layer code kept beside the gigabit module, like kelto_d.cpp.
#pragma once
#include "hwatypes.h"
#include "kelto_d_port.h"
#include "tevoapi.h"
#include "tevodiag.h"

// Bytes of the buffer that keeps the MSI-X table while a variant runs (four words per vector).
#define TEVO_KELTO_MSIX_SAVE_BYTES 2048u
// Causes of the cause table (one flag per ICR bit).
#define TEVO_KELTO_INTERRUPT_CAUSES 32u

// Slot TestAdapterInterrupt: masks every interrupt, resets the adapter, walks the cause table through
// ICS/ICR and then (but on the g119 and g120) runs the generic MSI test with the same table, frees the
// node's interrupt-test resources and stops the adapter. 0, 0xC86B8002 "Interrupt test failed", or the
// MSI test's status; 1 for a NULL node.
HWA_STATUS _TevoKeltoTestInterrupt(TEVO_ADAPTER_NODE* node);
// The ICS/ICR walk over the controller's causes: TRUE when every listed cause reached ICR.
BOOLEAN _TevoKeltoTestInterruptCauses(TEVO_ADAPTER_NODE* node);
// The cause table of library MAC type `mac`: causes[b] is 1 when ICR bit b is tested, else 0.
void _TevoKeltoGetInterruptCauses(u32 mac, u8 causes[TEVO_KELTO_INTERRUPT_CAUSES]);
// Writes 0xFFFFFFFF to IMC, waits 10 ms and reads ICR (clearing it): the status of the read.
HWA_STATUS _TevoKeltoMaskAllInterrupts(HWA_ADAPTER_HANDLE handle);
// Raises cause 0 with its mask set while the kernel driver's interrupt hook is in place: TRUE when the
// interrupt reached the system. FALSE also when the hook cannot be installed.
BOOLEAN _TevoKeltoTestInterruptPropagation(TEVO_ADAPTER_NODE* node);

// Slot TestMsixInterrupts: resets the adapter, prepares the interrupt-test resources and, when the
// adapter has an MSI-X capability, runs the variant of its generation; frees the resources and stops the
// adapter. 0 without an MSI-X capability; 1 for a NULL node.
HWA_STATUS _TevoKeltoTestMsixInterrupts(TEVO_ADAPTER_NODE* node);
// The variant by MAC type: g112, g124, g125 and later; 0xC86A2026 "The adapter does not support this
// feature" for every other type.
HWA_STATUS _TevoKeltoSelectMsixTest(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoG112TestMsixInterrupts(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoG124TestMsixInterrupts(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoG125TestMsixInterrupts(TEVO_ADAPTER_NODE* node);
// program 1: saves the node's vectors' table entries in `saved` (vector n at words 4n to 4n+3), points
// each vector at its target with its message data, unmasked, and clears the targets; program 0: writes
// the saved entries back, each vector's control word first. The number of vector records.
u32 _TevoKeltoSetupMsixTable(TEVO_ADAPTER_NODE* node, u32* saved, BOOLEAN program);

// The fill rows of the interrupt tests (every gigabit controller).
extern const TEVO_FILL _TevoKeltoInterruptFill;
