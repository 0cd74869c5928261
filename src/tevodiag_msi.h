// Message-signalled interrupt support of the diagnostics engines.
//
// The MSI test points the adapter's MSI message at a DMA page of the node's, sets one interrupt cause
// at a time through the cause-set register and checks that the adapter wrote the message data 0xBEEF
// there; no interrupt handler takes part. The mode switch turns MSI or MSI-X on in configuration
// space (every control-word write read back and retried), and the MSI-X table helper programs the
// node's vectors into the table and puts the saved table back.
//
// The node's interrupt-test resources (capability offsets, the MSI page, the MSI-X vectors) come from
// TevoAllocateMsiTestResources.
#pragma once
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;
struct TEVO_MSIX_VECTOR;

// The message data the MSI test programs and expects.
#define TEVO_MSI_TEST_MESSAGE_DATA 0xBEEFu
// Cause bits the MSI test's list covers (one byte each).
#define TEVO_MSI_CAUSE_BITS 32u
// Attempts of a verified control-word write.
#define TEVO_MSI_CONTROL_WRITE_ATTEMPTS 5u
// Dwords each vector takes in the MSI-X table and in the saved-table buffer.
#define TEVO_MSIX_VECTOR_DWORDS 4u

// Switches the node's function to MSI (selectMsi TRUE) or MSI-X (FALSE) when apply is TRUE, saving
// the control dwords it changes in the given words (either may be NULL); with apply FALSE writes each
// given saved word back to its capability. Capabilities the node lacks are left alone. 0.
HWA_STATUS _TevolsetPciExpressMsiMode(TEVO_ADAPTER_NODE* node, BOOLEAN selectMsi, BOOLEAN apply,
                                      u32* savedMsiControl, u32* savedMsixControl);

// The MSI test over the cause bits whose entry in causeList (32 bytes) is nonzero. The mode and the
// MSI message registers are restored in every case. 0, or 0xC86B8002 at the first cause that does not
// show in the cause register or does not deliver 0xBEEF (also without node, list, MSI capability or
// MSI page).
HWA_STATUS _TevoGenericTestMsiInterrupt(TEVO_ADAPTER_NODE* node, u32 causeReadRegister, u32 causeSetRegister,
                                        u32 maskClearRegister, u32 maskSetRegister, const u8* causeList);

// program TRUE: saves the node's vectors' table entries in savedTable (four dwords per vector, vector
// i's word j at 4 × i + j), programs each vector's address and data unmasked and clears each vector's
// message area; FALSE: writes the saved entries back, each vector's control word first. The number of
// vectors handled (0 without node or buffer).
u32 _TevoSetupMsixTable(TEVO_ADAPTER_NODE* node, u32* savedTable, BOOLEAN program);

// ---- steps the families' MSI-X tests share ---------------------------------------------------------------

// What an MSI-X test keeps while it runs: the table's save buffer and the message-control dwords it
// changed.
struct TEVO_MSIX_TEST_STATE {
    u32* SavedTable;
    u32 MsiControl;
    u32 MsixControl;
};

// Allocates the save buffer (`saveBytes`) and switches the function to MSI-X. FALSE, with "Could not
// allocate memory to save current MSI-X table", when the buffer cannot be had (nothing is changed then).
BOOLEAN _TevoBeginMsixTest(TEVO_ADAPTER_NODE* node, u32 saveBytes, TEVO_MSIX_TEST_STATE* state);
// Writes the saved message-control dwords back.
void _TevoRestoreMsixMode(TEVO_ADAPTER_NODE* node, TEVO_MSIX_TEST_STATE* state);
// Frees the save buffer.
void _TevoEndMsixTest(TEVO_MSIX_TEST_STATE* state);

// The MSI-X capability's first dword, and the vectors its table size (bits 26:16, entries minus one)
// enables, at most the node's vector records.
u32 _TevoReadMsixControlDword(TEVO_ADAPTER_NODE* node);
u32 _TevoGetEnabledMsixVectors(TEVO_ADAPTER_NODE* node);

// A vector's message target: filled with one byte value; whether it holds the vector's data (the
// complement of its cause bit), with the word it holds; the lines of a good and of a wrong message.
void _TevoFillMsixTarget(const TEVO_MSIX_VECTOR* record, u8 value);
BOOLEAN _TevoMsixTargetPasses(const TEVO_MSIX_VECTOR* record, u32* word);
void _TevoPrintMsixMessageOk(const TEVO_MSIX_VECTOR* record, u32 word);
void _TevoPrintMsixMessageFailure(const TEVO_MSIX_VECTOR* record, u32 word);

// The extended interrupt registers of a controller whose MSI-X vector n takes cause bit n, and the lines
// that print its pending-bit register (during the walk and after a failure).
struct TEVO_MSIX_CAUSE_REGISTERS {
    u32 CauseRead;
    u32 CauseSet;
    u32 MaskSet;
    u32 AutoClear;
    u32 Pending;
    const char* PendingLine;
    const char* PendingFailLine;
};

// The masked-vector test over the first `enabled` vectors (the table programmed): their causes unmasked,
// their targets filled with 0x55, auto-clear on; then each vector is masked, its cause set (the message
// pends), unmasked (the message goes out) and its target checked; the walk stops at the first wrong
// message, printing the control dword, the vector's table words and the pending register. 0, or
// 0xC86B8002 when the walk stopped or a cause of the low 16 bits was left in the cause register.
HWA_STATUS _TevoTestMaskedMsixVectors(TEVO_ADAPTER_NODE* node, u32 enabled,
                                      const TEVO_MSIX_CAUSE_REGISTERS* regs);
