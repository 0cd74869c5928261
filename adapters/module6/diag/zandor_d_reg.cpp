// The switch-host family's register, MSI-X and flash tests (zandor_d.h).
#include <cstring>
#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwbus_i.h"
#include "../shared/zandor_regs.h"
#include "tevodiag_frame.h"
#include "tevodiag_script.h"
#include "zandor_d.h"
#include "../zandor_i.h"

namespace {

// The patterns are complements (1010... and 0101...), so each bit under the mask is written once
// as 1 and once as 0, and neighbouring bits always differ.
constexpr u32 kPatterns[2] = {0xAAAAAAAAu, 0x55555555u};
// Reported through lastRegisterTested when no register is to blame.
constexpr u32 kNoFailingRegister = 0;

// The MSI-X test compares a result built here with the bare TEVO_STATUS_INTERRUPT_TEST_FAILED, so
// the wrapper has to hand the code back unchanged.
HWA_STATUS Status(HWA_STATUS code) {
    return _TevoMakeStatus(code);
}

// Appends the four lines of one register (write and compare each pattern) from line number *line on.
HWA_STATUS AddRegisterLines(TEVO_ADAPTER_NODE* node, u32 reg, u32 mask, u32* line) {
    // The order matters: each pattern is compared straight after it is written, before the second
    // one replaces it. One register gives write 0xAAAAAAAA, compare, write 0x55555555, compare.
    for (u32 pattern : kPatterns) {
        for (u32 operation : {TEVO_SCRIPT_OP_WRITE, TEVO_SCRIPT_OP_COMPARE}) {
            // The line number goes up even when the add fails, which does no harm because the
            // caller gives up on the first error and frees the lines.
            const HWA_STATUS status =
                _TevoAddScriptLine(node, operation, TEVO_SCRIPT_MEM_CSR, reg, pattern, mask, (*line)++);
            if (status != HWA_SUCCESS) {
                return status;
            }
        }
    }
    return HWA_SUCCESS;
}

} // namespace

// The eight registers of queue block 0, in the order the script tests them: transmit ring base high and
// low, ring bytes, then the same of the receive ring, the receive and the transmit source glort.
const TEVO_ZANDOR_REGISTER_ROW _TevoZandorRegisterRows[TEVO_ZANDOR_REGISTER_ROWS] = {
    {ZANDOR_TXQ(0, ZANDOR_Q_RING_HIGH), 0xFFFFFFFFu}, {ZANDOR_TXQ(0, ZANDOR_Q_RING_LOW), 0xFFFFFF80u},
    {ZANDOR_TXQ(0, ZANDOR_Q_RING_LEN), 0x000FFF80u},  {ZANDOR_RXQ(0, ZANDOR_Q_RING_HIGH), 0xFFFFFFFFu},
    {ZANDOR_RXQ(0, ZANDOR_Q_RING_LOW), 0xFFFFFF80u},  {ZANDOR_RXQ(0, ZANDOR_Q_RING_LEN), 0x000FFF80u},
    {ZANDOR_RXQ(0, ZANDOR_RX_SGLORT), 0x0000FFFFu},   {ZANDOR_TXQ(0, ZANDOR_TX_SGLORT), 0x0000FFFFu},
};

// ---- register test ---------------------------------------------------------------------------------------

HWA_STATUS _TevoZandorTestAdapterRegisters(TEVO_ADAPTER_NODE* node, u32* lastRegisterTested,
                                           TEVO_STOP_FLAG stop) {
    (void)stop;
    // Builds a script covering the same registers in each queue block, runs it once and reports
    // the first failure. The test overwrites ring addresses and lengths, so the adapter is stopped
    // before it and reset after it; a caller has to start the adapter again.
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Entering %s.\n", "_TevoZandorTestAdapterRegisters");
    (void)HwaStopAdapter(h);
    // Lines a script file left behind would run ahead of this test's own.
    (void)_TevoFreeScriptLines(node);
    HWA_STATUS result = HWA_SUCCESS;
    u32 line = 1;
    for (u32 block = 0; block < TEVO_ZANDOR_REGISTER_BLOCKS && result == HWA_SUCCESS; block++) {
        for (const TEVO_ZANDOR_REGISTER_ROW& row : _TevoZandorRegisterRows) {
            // The rows describe block 0, and other blocks are reached by adding a fixed stride.
            // The mask travels with each line: for a ring length, 0x000FFF80 leaves 0x000AAA80 of
            // the first pattern and 0x00055500 of the second.
            result = AddRegisterLines(node, row.Register + TEVO_ZANDOR_BLOCK_WORDS * block, row.Mask, &line);
            if (result != HWA_SUCCESS) {
                // Leaves only the inner loop; the outer one ends because its condition also tests
                // result.
                break;
            }
        }
    }
    // If building the script failed, nothing is run and this stays 0. An error status together
    // with register 0 therefore means that no register was found faulty.
    u32 failing = kNoFailingRegister;
    if (result == HWA_SUCCESS) {
        u32 valueRead = 0;
        u32 failingLine = 0;
        result = _TevoExecuteRegisterScript(node, &failing, &valueRead, &failingLine);
        if (result != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "Register test failed at script line %d, register 0x%08X (read 0x%08X)\n",
                                static_cast<int>(failingLine), failing, valueRead);
        } else {
            // Whatever the script run left in the variable is dropped after a pass, so success
            // always reports 0.
            failing = kNoFailingRegister;
        }
    }
    // The pointer is optional. When given, it is written on success and failure alike, except when
    // node is NULL.
    if (lastRegisterTested != NULL) {
        *lastRegisterTested = failing;
    }
    (void)_TevoFreeScriptLines(node);
    (void)HwaResetAdapter(h);
    return result;
}

// ---- MSI-X test ------------------------------------------------------------------------------------------

HWA_STATUS _TevoZandorTestAdapterMsiXSingleInterrupt(TEVO_ADAPTER_NODE* node, u32 vector, BOOLEAN enabled) {
    // The vector picks the table entry and the throttle register written below, so an out-of-range
    // value would reach other registers.
    if (node == NULL || vector >= ZANDOR_MSIX_VECTORS) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    u64 physical = 0;
    // Ordinary DMA memory stands in for the interrupt target. An MSI-X message is just a memory
    // write, so pointing the entry at this doorbell lets the test see delivery by polling, with no
    // interrupt handler.
    void* doorbell = HwaAllocateDeviceDmaMemory(h, TEVO_ZANDOR_DOORBELL_BYTES, TEVO_ZANDOR_DOORBELL_BYTES,
                                                &physical, __FILE__, __LINE__);
    if (doorbell == NULL) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            "%s: Could not allocate DMA memory to save current MSIx vector\n",
                            "_TevoZandorTestAdapterMsiXSingleInterrupt");
        return Status(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    }
    _HwaWriteMacReg(h, ZANDOR_ITR_SYNC, vector | ZANDOR_ITR_SYNC_ON);
    (void)HwaWriteMemory32(doorbell, 0);
    // The 64-bit bus address is split over two registers: 0x123456000 goes out as low 0x23456000
    // and high 0x1. The doorbell was cleared just before, so finding the message there later
    // proves that it was delivered.
    _HwaWriteMacReg(h, ZANDOR_MSIX_ADDR_LOW(vector), static_cast<u32>(physical));
    _HwaWriteMacReg(h, ZANDOR_MSIX_ADDR_HIGH(vector), static_cast<u32>(physical >> 32));
    _HwaWriteMacReg(h, ZANDOR_MSIX_DATA(vector), TEVO_ZANDOR_MSIX_MESSAGE);
    // The mask state comes last, once address and data are in place, so the entry is never
    // unmasked with a half-written target.
    _HwaWriteMacReg(h, ZANDOR_MSIX_VECTOR_CTRL(vector), enabled ? 0u : ZANDOR_MSIX_VECTOR_MASKED);
    u32 flush = 0;
    (void)HwaReadMacRegister32(h, ZANDOR_CTRL, &flush); // the entry is in place before the trigger
    _HwaWriteMacReg(h, ZANDOR_ITR(vector), ZANDOR_ITR_FIRE);

    // Failure is assumed until the message shows up. For a masked vector this is the expected
    // answer, and the caller turns it round.
    HWA_STATUS result = Status(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    // Polling ends at the first match, so a working vector is quick, while a masked one uses up
    // all reads.
    for (u32 read = 0; read < TEVO_ZANDOR_DOORBELL_READS; read++) {
        if (HwaReadMemory32(doorbell) == TEVO_ZANDOR_MSIX_MESSAGE) {
            result = HWA_SUCCESS;
            break;
        }
        // Waits only between reads: four reads, for example, would have three waits and none after
        // the last.
        if (read + 1 < TEVO_ZANDOR_DOORBELL_READS) {
            HwaDelayMicroseconds(TEVO_ZANDOR_DOORBELL_WAIT_US);
        }
    }
    // The doorbell must never be written once it is freed: the entry loses its address and is masked
    // first.
    _HwaWriteMacReg(h, ZANDOR_MSIX_ADDR_LOW(vector), 0);
    _HwaWriteMacReg(h, ZANDOR_MSIX_ADDR_HIGH(vector), 0);
    _HwaWriteMacReg(h, ZANDOR_MSIX_VECTOR_CTRL(vector), ZANDOR_MSIX_VECTOR_MASKED);
    HwaFreeDeviceDmaMemory(h, doorbell, __FILE__, __LINE__);
    return result;
}

// Tests each vector twice, first unmasked, when the message must arrive, and then masked, when it
// must not. The queues are put on hold first and MSI-X is enabled in the PCI configuration, since
// the single-vector test relies on both.
HWA_STATUS _TevoZandorTestMsiXInterrupts(TEVO_ADAPTER_NODE* node) {
    static const char kName[] = "_TevoZandorTestMsiXInterrupts";
    if (node == NULL || node->AdapterHandle == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    // Covers the transmit and receive side of every PF queue, so that queue causes do not mix with
    // the interrupts the test fires itself.
    for (u32 n = 0; n < ZANDOR_PF_QUEUES; n++) {
        _HwaWriteMacReg(h, ZANDOR_TXQ(n, ZANDOR_Q_INTERRUPT), ZANDOR_Q_INTERRUPT_HOLD);
        _HwaWriteMacReg(h, ZANDOR_RXQ(n, ZANDOR_Q_INTERRUPT), ZANDOR_Q_INTERRUPT_HOLD);
    }
    _HwaWriteMacReg(h, ZANDOR_RESET_PATTERN_REG, ZANDOR_RESET_PATTERN);
    _HwaWriteMacReg(h, ZANDOR_ITR_SYNC, ZANDOR_ITR_SYNC_ON);

    u32 vectorMask = 0;
    u64 tableAddress = 0;
    u32 tableOffset = 0;
    u32 capability = 0;
    u8 present = 0;
    // A successful query can still report that the capability is absent, so both answers are
    // checked before its offset is used.
    if (HwaGetMsixInfo(h, &vectorMask, &tableAddress, &tableOffset, &capability, &present) != HWA_SUCCESS ||
        present == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "%s: Could not find MSIx capability\n", kName);
        return Status(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    }
    // A local copy, so the node's own location is not what the call gets a pointer to.
    HWA_DEVICE_LOCATION location = node->DeviceLocation;
    // The capability's byte offset is turned into the index of a 32-bit word: 0xB0 becomes 0x2C.
    if (HwaWritePciConfig32(&location, capability / 4, TEVO_ZANDOR_MSIX_ENABLE) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "%s: Failed to write to PCI config space\n", kName);
        return Status(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    }
    for (u32 v = 0; v < ZANDOR_MSIX_VECTORS; v++) {
        _HwaWriteMacReg(h, ZANDOR_ITR(v), ZANDOR_ITR_FIRE);
    }

    HWA_STATUS result = HWA_SUCCESS;
    // Stops at the first vector that fails, and the trace names it together with the phase,
    // enabled or blocked.
    for (u32 v = 0; v < TEVO_ZANDOR_MSIX_TEST_VECTORS; v++) {
        result = _TevoZandorTestAdapterMsiXSingleInterrupt(node, v, TRUE);
        if (result != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "%s: MSIx Interrupt Test (vector enabled): Failed. (Vector: %d)\n", kName,
                                static_cast<int>(v));
            break;
        }
        // Masked, nothing may arrive: the single test's "not delivered" is the pass here.
        result = _TevoZandorTestAdapterMsiXSingleInterrupt(node, v, FALSE);
        // Only this one status counts as "not delivered". Others, such as HWA_PARAMETER_INVALID,
        // are passed on as errors, since they say nothing about the mask.
        if (result == TEVO_STATUS_INTERRUPT_TEST_FAILED) {
            result = HWA_SUCCESS;
        } else {
            // A message that arrived is no status of its own: the vector failed.
            if (result == HWA_SUCCESS) {
                result = Status(TEVO_STATUS_INTERRUPT_TEST_FAILED);
            }
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "%s: MSIx Interrupt Test (vector blocked): Failed. (Vector: %d)\n", kName,
                                static_cast<int>(v));
            break;
        }
    }
    return result;
}

// ---- flash test ------------------------------------------------------------------------------------------

HWA_STATUS _TevoZandorTestFlash(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    // The checksum comes first; the pointers are only compared on contents that have passed it.
    if (HwaVerifyEepromChecksum(h) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Flash test failed because checksums were incorrect\n");
        return Status(TEVO_STATUS_FLASH_TEST_FAILED);
    }
    u8 bank = 0;
    u32 active = 0;
    u32 bankA = 0;
    u32 bankB = 0;
    // Pointers that could not be read would compare as zeros and pass: a failed read fails the test.
    if (HwaReadFlash8(h, TEVO_ZANDOR_FLASH_BANK_BYTE, &bank) != HWA_SUCCESS ||
        HwaReadFlash32(h, TEVO_ZANDOR_FLASH_ACTIVE_POINTER, &active) != HWA_SUCCESS ||
        HwaReadFlash32(h, TEVO_ZANDOR_FLASH_BANK_A_POINTER, &bankA) != HWA_SUCCESS ||
        HwaReadFlash32(h, TEVO_ZANDOR_FLASH_BANK_B_POINTER, &bankB) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Flash test failed because the flash could not be read\n");
        return Status(TEVO_STATUS_FLASH_TEST_FAILED);
    }
    // The bank byte tells which bank is in use, and that bank's pointer must equal the active one.
    // With the bank B bit set, bankB is the reference and bankA is ignored, so a difference in the
    // idle bank does not fail the test.
    const u32 expected =
        ((bank & TEVO_ZANDOR_FLASH_BANK_B) != 0 ? bankB : bankA) & TEVO_ZANDOR_FLASH_POINTER_MASK;
    // Both sides go through the same mask, so bits outside the pointer field cannot cause a
    // mismatch.
    if (expected != (active & TEVO_ZANDOR_FLASH_POINTER_MASK)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Flash test failed because pointers were incorrect\n");
        return Status(TEVO_STATUS_FLASH_TEST_FAILED);
    }
    return HWA_SUCCESS;
}
