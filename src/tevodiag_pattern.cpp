// Pattern and register-table tests of an adapter's registers and memories.
#include "tevodiag_pattern.h"

#include <atomic>
#include <cstdlib>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwamactypes.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevoengine.h"

namespace {

constexpr u32 kPatternFixed0 = 0x5A5A5A5Au;
constexpr u32 kPatternFixed1 = 0xA5A5A5A5u;
constexpr u32 kPatternRandomSlot = 2;
constexpr u32 kPatternZeros = 0x00000000u;
constexpr u32 kPatternOnes = 0xFFFFFFFFu;
constexpr u32 kPatternRegisterStride = 4;
constexpr u32 kPatternPhyWordMask = 0xFFFFu;

// One draw scaled to 16 bits: the float product, then the double quotient, truncated.
u32 PatternScaledDraw() {
    const float product = 65535.0f * static_cast<float>(_TevoRand());
    return static_cast<u32>(static_cast<double>(product) / 32768.0);
}

// Pattern 'slot' (0 to TEVO_PATTERN_COUNT - 1); the random one is drawn afresh on each call.
u32 PatternValue(u32 slot) {
    // The remainder makes every slot number valid: slot 7 selects pattern 2, the random one.
    switch (slot % TEVO_PATTERN_COUNT) {
    case 0:
        return kPatternFixed0;
    case 1:
        return kPatternFixed1;
    case kPatternRandomSlot: {
        // Two separate statements fix the order of the draws, so a given random sequence gives the
        // same pattern each time.
        const u32 high = PatternScaledDraw();
        const u32 low = PatternScaledDraw();
        return (high << 16) | low;
    }
    case 3:
        return kPatternZeros;
    // Only slot 4 arrives here, as the remainder is 0 to 4.
    default:
        return kPatternOnes;
    }
}

// The MAC types whose packet buffer is reached only with the FIFO test mode off.
bool PatternNeedsFifoTestModeOff(HWA_ADAPTER_HANDLE handle) {
    const u32 macType = static_cast<u32>(HwaGetMacType(handle));
    return macType == HWA_KELTO_MAC_G121 || macType == HWA_KELTO_MAC_G122 || macType == HWA_KELTO_MAC_G123;
}

// The result is only ever set to the failure here, not cleared, so one failed row decides the
// whole table even when later rows pass.
void PatternFailRow(TEVO_REGISTER_TEST_ENTRY* row, HWA_STATUS* result) {
    row->Passed = FALSE;
    *result = _TevoMakeStatus(TEVO_STATUS_REGISTER_TEST_FAILED);
}

} // namespace

// ---- block pattern test ----------------------------------------------------------------------------------

u32 _TevoBlockMemoryTest(TEVO_ADAPTER_NODE* node, u32 firstOffset, u32 value, u32 compareMask, u32 count,
                         u32 stride, TEVO_STOP_FLAG stop) {
    // A missing node gives 0, the same answer as a run without mismatches.
    if (node == NULL) {
        return 0;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The value read is compared unmasked, so bits outside compareMask must read as zero. With
    // value 0xA5A5A5A5 and mask 0x0000FFFF the register must return 0x0000A5A5; returning the full
    // value counts as a mismatch.
    const u32 expected = value & compareMask;
    u32 offset = firstOffset;
    u32 mismatches = 0;
    // A stop request ends the walk between two registers, and the count found so far is returned.
    for (u32 index = 0; index < count && !_TevoStopRequested(stop); index++) {
        // Cleared for each register: the access statuses are dropped, so the comparison alone
        // decides and must not see the previous register's value.
        u32 readValue = 0;
        (void)HwaWriteMacRegister32(handle, offset, value);
        (void)HwaReadMacRegister32(handle, offset, &readValue);
        if (readValue != expected) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoBlockMemoryTest:\n");
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Error occurred at address: %lX\n",
                                static_cast<unsigned long>(offset));
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Index:  %d\n", static_cast<int>(index));
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "StartValue:  %lX\n",
                                static_cast<unsigned long>(value));
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "PatternMask: %lX\n",
                                static_cast<unsigned long>(compareMask));
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "ReadValue:   %lX\n",
                                static_cast<unsigned long>(readValue));
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "(StartValue & PatternMask): %lX\n",
                                static_cast<unsigned long>(expected));
            mismatches++;
        }
        // Advances after a mismatch too, so one bad register does not hide those behind it.
        offset += stride;
    }
    return mismatches;
}

u32 _TevoBlockMemoryPatternTest(TEVO_ADAPTER_NODE* node, u32 firstOffset, u32 compareMask, u32 writeMask,
                                u32 registerCount, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return 0;
    }
    // Must come before the first pass, because the random pattern is drawn from this generator.
    _TevoSeedRandom();
    for (u32 pass = 0; pass < TEVO_BLOCK_PATTERN_PASSES && !_TevoStopRequested(stop); pass++) {
        const u32 pattern = PatternValue(pass % TEVO_PATTERN_COUNT);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Running pattern test with pattern 0x%08x\n", pattern);
        // The write mask is applied here and the compare mask in the called test, so a register
        // must return the pattern AND both masks. Pattern 0xFFFFFFFF with writeMask 0x0000FFFF and
        // compareMask 0x00000FFF writes 0x0000FFFF and expects 0x00000FFF.
        const u32 errors = _TevoBlockMemoryTest(node, firstOffset, pattern & writeMask, compareMask,
                                                registerCount, kPatternRegisterStride, stop);
        if (errors != 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Error count at %d, quitting test\n",
                                static_cast<int>(errors));
            return errors;
        }
    }
    // Also reached when the stop flag ended the run before any mismatch.
    return 0;
}

// ---- register tables -------------------------------------------------------------------------------------

HWA_STATUS _TevoGenericTestRegisterTable(TEVO_ADAPTER_NODE* node, TEVO_REGISTER_TEST_ENTRY* table,
                                         u32 rowCount, TEVO_STOP_FLAG stop) {
    // A NULL table is accepted with zero rows and gives 0.
    if (node == NULL || (table == NULL && rowCount != 0)) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HWA_STATUS result = 0;
    for (u32 i = 0; i < rowCount && !_TevoStopRequested(stop); i++) {
        TEVO_REGISTER_TEST_ENTRY* row = &table[i];
        // Runs for rows that have already passed as well, so a repeated run writes the same
        // sequence to the device.
        if (row->WriteFirst == TRUE) {
            // With WriteValue 0, ReadMask 0x0000FFFF and WriteMask 0x00000FF0 the register is
            // written 0x00000FF0. Writing zero therefore takes a WriteMask that clears every bit,
            // not a WriteValue of 0.
            const u32 value = row->WriteValue != 0 ? row->WriteValue : row->ReadMask;
            (void)HwaWriteMacRegister32(handle, row->Offset, value & row->WriteMask);
            HwaDelayMicroseconds(row->Delay);
        }
        // The mark lives in the caller's table; it has to be cleared there before the row is
        // checked again.
        if (row->Passed == TRUE) {
            continue;
        }
        row->ValueRead = 0;
        (void)HwaReadMacRegister32(handle, row->Offset, &row->ValueRead);
        const u32 masked = row->ReadMask & row->ValueRead;
        // ExpectedValue is not masked, so a bit set in it outside ReadMask can never match.
        if (masked == row->ExpectedValue) {
            row->Passed = TRUE;
            continue;
        }
        HwaMaskedDebugPrint(
            TEVO_DEBUG_TEST_ERRORS,
            "Offset 0x%08x not expected value. Expected/Masked = 0x%08x/0x%08x, Register = 0x%08x\n",
            row->Offset, row->ExpectedValue, masked, row->ValueRead);
        PatternFailRow(row, &result);
    }
    return result;
}

HWA_STATUS _TevoGenericTestPhyRegisters(TEVO_ADAPTER_NODE* node, TEVO_REGISTER_TEST_ENTRY* table,
                                        u32 rowCount, TEVO_STOP_FLAG stop) {
    if (node == NULL || (table == NULL && rowCount != 0)) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HWA_STATUS result = 0;
    for (u32 i = 0; i < rowCount && !_TevoStopRequested(stop); i++) {
        TEVO_REGISTER_TEST_ENTRY* row = &table[i];
        // Offset 0x00030014 means page 3, register 0x14.
        const u32 page = row->Offset >> 16;
        const u32 reg = row->Offset & 0xFFFFu;
        const bool writeFirst = row->WriteFirst == TRUE;
        if (writeFirst) {
            u16 initial = 0;
            // Nothing has been written to this row's register yet, so there is nothing to put back
            // when this read fails.
            if (HwaReadPhyRegister16Ex(handle, page, reg, &initial) != HWA_SUCCESS) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "Can't read PHY register %x.%04x initial value.\n", page, reg);
                PatternFailRow(row, &result);
                return result;
            }
            // Holds the value for the restore at the end of the row; later steps must not
            // overwrite it.
            row->ValueRead = initial;
            // WriteValue plays no part in PHY tables. ReadMask 0xFF00 and WriteMask 0x0FF0 write
            // 0x0F00.
            const u16 value = static_cast<u16>(row->ReadMask & row->WriteMask & kPatternPhyWordMask);
            if (HwaWritePhyRegister16Ex(handle, page, reg, value) != HWA_SUCCESS) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Can't write PHY register %x.%04x.\n", page, reg);
                PatternFailRow(row, &result);
                return result;
            }
            HwaDelayMicroseconds(row->Delay);
        }
        u16 value = 0;
        if (HwaReadPhyRegister16Ex(handle, page, reg, &value) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Can't read PHY register %x.%04x.\n", page, reg);
            PatternFailRow(row, &result);
            return result;
        }
        const u32 masked = value & row->ReadMask;
        // PHY registers are 16 bits wide, so the upper half of ExpectedValue is ignored:
        // 0x12345678 is compared as 0x5678.
        const u32 expected = row->ExpectedValue & kPatternPhyWordMask;
        if (masked == expected) {
            row->Passed = TRUE;
        } else {
            HwaMaskedDebugPrint(
                TEVO_DEBUG_TEST_ERRORS,
                "Offset %x.%04x not expected value. Expected/Masked = 0x%04x/0x%04x, Register = 0x%04x\n",
                page, reg, row->ExpectedValue, masked, static_cast<u32>(value));
            // No return here, unlike the access failures: the restore below still has to run.
            PatternFailRow(row, &result);
        }
        // Restores after a good and a bad comparison alike. If the restore fails, a row that had
        // just passed becomes failed, and the walk goes on.
        if (writeFirst &&
            HwaWritePhyRegister16Ex(handle, page, reg, static_cast<u16>(row->ValueRead)) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Can't write PHY register %x.%04x initial value.\n",
                                page, reg);
            PatternFailRow(row, &result);
        }
    }
    return result;
}

// ---- packet buffer ---------------------------------------------------------------------------------------

HWA_STATUS _TevoFifoPatternTest(TEVO_ADAPTER_NODE* node, u32 dwordCount, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Has to precede the first buffer access; a failed switch is returned before any dword is
    // written.
    if (PatternNeedsFifoTestModeOff(handle)) {
        const HWA_STATUS status = HwaSetFifoTestMode(handle, FALSE);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    _TevoSeedRandom();
    HWA_STATUS result = 0;
    // The stop flag is looked at only between patterns, so a started pass runs through the buffer
    // or to its first failure.
    for (u32 slot = 0; slot < TEVO_PATTERN_COUNT && !_TevoStopRequested(stop); slot++) {
        // Drawn once per pass: even the random pattern is the same for all dwords of that pass.
        const u32 pattern = PatternValue(slot);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Running pattern test with pattern 0x%08x\n", pattern);
        for (u32 index = 0; index < dwordCount; index++) {
            u32 value = 0;
            (void)HwaWriteFifo32(handle, index, pattern);
            (void)HwaReadFifo32(handle, index, &value);
            if (value == pattern) {
                continue;
            }
            HwaMaskedDebugPrint(
                TEVO_DEBUG_TEST_ERRORS,
                "_TevoFifoPatternTest: DWORD %d ReadValue 0x%08x but expected 0x%08x. Rereading..\n",
                static_cast<int>(index), value, pattern);
            // Cleared so that the second verdict rests on the second read. A dword that now
            // matches counts as good and leaves only the debug line.
            value = 0;
            (void)HwaReadFifo32(handle, index, &value);
            if (value != pattern) {
                HwaMaskedDebugPrint(
                    TEVO_DEBUG_TEST_ERRORS,
                    "_TevoFifoPatternTest: DWORD %d ReadValue 0x%08x but expected 0x%08x. Failing..\n",
                    static_cast<int>(index), value, pattern);
                result = _TevoMakeStatus(TEVO_STATUS_FIFO_TEST_FAILED);
                // Leaves the dword loop only; the failure stays in the result while later patterns
                // run.
                break;
            }
        }
    }
    return result;
}

HWA_STATUS _TevoGenericTestFifo(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)_TevoMakeStatus(TEVO_STATUS_FIFO_TEST_FAILED); // its text is registered before any run
    // The size is in bytes while the pattern test counts dwords: 65536 bytes become 16384 dwords,
    // and a remainder below four bytes is not tested.
    const u32 bytes = HwaGetFifoSize(node->AdapterHandle);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Entering generic FIFO test.\n");
    (void)HwaStopAdapter(node->AdapterHandle);
    return _TevoFifoPatternTest(node, bytes / 4, stop);
}
