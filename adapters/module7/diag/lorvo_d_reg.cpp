// The 100-gigabit family's EEPROM and register tests (lorvo_d.h).
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "lorvo_d.h"
#include "tevodiag_frame.h"
#include "../lorvo_i.h"
#include "../lorvo_toolsq.h"
#include "../shared/lorvo_devids.h"
#include "../shared/lorvo_nvm.h"
#include "../shared/lorvo_regs.h"

namespace {

// Where the tests' messages go: the EEPROM test's failures, the register test's failed rows and its
// passed ones.
constexpr HWA_DEBUG_MASK kEepromErrors = HWA_DEBUG_ERRORS | HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_EEPROM;
// Failed rows carry the error and diagnostics bits as well, passed rows the memory bit alone, so
// the two can be switched separately.
constexpr HWA_DEBUG_MASK kRegisterFailed = HWA_DEBUG_ERRORS | HWA_DEBUG_MEMORY | HWA_DEBUG_DIAGNOSTICS;
constexpr HWA_DEBUG_MASK kRegisterPassed = HWA_DEBUG_MEMORY;

// Gives an empty string for a status without a text, because the result goes straight into a %s.
const char* Text(HWA_STATUS status) {
    const char* text = HwaGetStatusText(status);
    return text != NULL ? text : "";
}

const char* Verdict(bool passed) {
    return passed ? "OK" : "FAILED";
}

// One read-only row: the register read and compared. Whether it passed.
bool TestReadOnlyRow(HWA_ADAPTER_HANDLE h, const TEVO_LORVO_REGISTER_TEST_ENTRY& row, const char* test) {
    u32 value = 0;
    const HWA_STATUS status = _HwaLorvoReadMacRegister32(h, row.Address, &value);
    // A register that cannot be read fails its row, and the compare is skipped because there is no
    // value to judge.
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrintWithLocation(kRegisterFailed, test, __LINE__,
                                        "Cannot read register '%s' (0x%08X): %s\n", row.Name, row.Address,
                                        Text(status));
        return false;
    }
    // Expected is compared with the masked value, so it must have no bits outside Mask or the row
    // could not pass. With Mask 0x3 and Expected 0x3, a read of 0x0000000B gives 0x3 and passes,
    // while 0x00000001 fails.
    const bool passed = (value & row.Mask) == row.Expected;
    HwaMaskedDebugPrintWithLocation(
        passed ? kRegisterPassed : kRegisterFailed, test, __LINE__,
        "Result of test of register '%s' (0x%08X): %s - READ: 0x%08X - EXPECTED: 0x%08X\n", row.Name,
        row.Address, Verdict(passed), value, row.Expected);
    return passed;
}

// One read-write row: the write value written and read back, the value found on entry written back before
// the compare. Whether it passed.
bool TestReadWriteRow(HWA_ADAPTER_HANDLE h, const TEVO_LORVO_REGISTER_TEST_ENTRY& row, const char* test) {
    u32 entry = 0;
    HWA_STATUS status = _HwaLorvoReadMacRegister32(h, row.Address, &entry);
    // Without the entry value there is nothing to restore, so a failed first read ends the row
    // before anything is written.
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrintWithLocation(kRegisterFailed, test, __LINE__,
                                        "Cannot read register '%s' (0x%08X): %s\n", row.Name, row.Address,
                                        Text(status));
        return false;
    }
    bool passed = true;
    // The whole 32-bit register is written, not just the masked bits. For PFGEN_STATE 0x0000000F
    // goes out, so the write also carries zeros for the bits above the low four until the entry
    // value is put back.
    status = _HwaLorvoWriteMacRegister32(h, row.Address, row.WriteValue);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrintWithLocation(kRegisterFailed, test, __LINE__,
                                        "Cannot write register '%s' (0x%08X): %s\n", row.Name, row.Address,
                                        Text(status));
        // From here on a failure is noted and the steps go on, since the restore must still be
        // reached.
        passed = false;
    }
    u32 written = 0;
    status = _HwaLorvoReadMacRegister32(h, row.Address, &written);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrintWithLocation(kRegisterFailed, test, __LINE__,
                                        "Cannot read register '%s' (0x%08X) after write: %s\n", row.Name,
                                        row.Address, Text(status));
        passed = false;
    }
    // The register goes back whatever the write and the read-back did.
    status = _HwaLorvoWriteMacRegister32(h, row.Address, entry);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrintWithLocation(kRegisterFailed, test, __LINE__,
                                        "Cannot restore value 0x%08X of register '%s' (0x%08X): %s\n", entry,
                                        row.Name, row.Address, Text(status));
        passed = false;
    }
    // A step that failed earlier cannot be made good by a matching value. With Mask 0xF and
    // WriteValue 0xF, a read-back of 0x00000007 gives 0x7 and fails. WriteValue must lie inside
    // Mask for the row to be able to pass.
    passed = passed && (written & row.Mask) == row.WriteValue;
    HwaMaskedDebugPrintWithLocation(
        passed ? kRegisterPassed : kRegisterFailed, test, __LINE__,
        "Result of test of register '%s' (0x%08X): %s - READ ON ENTRY: 0x%08X / EXPECTED: "
        "0x%08X / WRITE: 0x%08X / WRITTEN: 0x%08X\n",
        row.Name, row.Address, Verdict(passed), entry, row.Expected, row.WriteValue, written);
    return passed;
}

} // namespace

// The port's and the function's status, the vendor id, the MAC's receive enable, and the PF's general
// state, whose low four bits software owns.
const TEVO_LORVO_REGISTER_TEST_ENTRY _TevoLorvoRegisterTestTable[TEVO_LORVO_REGISTER_TEST_ROWS] = {
    {"PRTGEN_STATUS", LORVO_PRTGEN_STATUS, TRUE, 0x3u, 0x3u, 0},
    {"PFPCI_STATUS1", LORVO_PFPCI_STATUS1, TRUE, 0x1u, 0x1u, 0},
    {"GLPCI_VENDORID", LORVO_GLPCI_VENDORID, TRUE, 0xFFFFu, LORVO_VENDOR_ID, 0},
    {"PRTMAC_HSEC_CTL_RX_ENABLE", LORVO_PRTMAC_HSEC_CTL_RX_ENABLE, TRUE, 0x1u, 0x1u, 0},
    {"PFGEN_STATE", LORVO_PFGEN_STATE, FALSE, 0xFu, 0x0u, 0xFu},
};

HWA_STATUS _TevoLorvoTestEeprom(TEVO_ADAPTER_NODE* node) {
    static const char kTest[] = "_TevoLorvoTestEeprom";
    HWA_LORVO_ADAPTER_INTERFACE* iface = _TevoLorvoCheckedInterface(node, kTest);
    if (iface == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Held for the checksum request only, and given back only when it was had.
    HwaLorvoToolsQueueClaim claim(node->AdapterHandle);
    // A queue that cannot be had gives the same status as a bad checksum; the printed message is
    // what tells the two apart.
    if (claim.Status() != HWA_SUCCESS) {
        HwaMaskedDebugPrintWithLocation(kEepromErrors, kTest, __LINE__, "Cannot aquire Tools Q.\n");
        return _TevoMakeStatus(TEVO_STATUS_EEPROM_TEST_FAILED);
    }
    // The request travels over the tools queue, so `claim` must still be alive here; it goes out
    // of scope when the function returns, on success and failure alike.
    const lorvo_status status = lorvo_nvm_validate_checksum(&iface->Hw);
    if (status != LORVO_SUCCESS) {
        HwaMaskedDebugPrintWithLocation(kEepromErrors, kTest, __LINE__,
                                        "Checksum validation failed. Error: %s.\n",
                                        _HwaLorvoGetStatusString(status));
        return _TevoMakeStatus(TEVO_STATUS_EEPROM_TEST_FAILED);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _TevoLorvoTestAdapterRegisters(TEVO_ADAPTER_NODE* node, u32* lastRegisterTested,
                                          TEVO_STOP_FLAG stop) {
    static const char kTest[] = "_TevoLorvoTestAdapterRegisters";
    (void)stop;
    // The node is checked before the output pointer. Both failures give the same status, and
    // *lastRegisterTested is left untouched when the node is refused.
    if (_TevoLorvoCheckedInterface(node, kTest) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (lastRegisterTested == NULL) {
        HwaMaskedDebugPrintWithLocation(TEVO_DEBUG_TEST_ERRORS, kTest, __LINE__,
                                        "LastRegisterTested cannot be NULL!\n");
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HWA_STATUS result = HWA_SUCCESS;
    // Every row is walked: one that fails does not hide the others.
    for (const TEVO_LORVO_REGISTER_TEST_ENTRY& row : _TevoLorvoRegisterTestTable) {
        *lastRegisterTested = row.Address;
        // ReadOnly picks the kind of test: the first four rows of the table are read and compared,
        // and PFGEN_STATE is the one that gets written.
        const bool passed = row.ReadOnly ? TestReadOnlyRow(h, row, kTest) : TestReadWriteRow(h, row, kTest);
        if (!passed) {
            // A failure is set here and not taken back, so a row that passes later does not clear
            // it.
            result = _TevoMakeStatus(TEVO_STATUS_REGISTER_TEST_FAILED);
        }
    }
    // The marker replaces the last row's address. It can be told from a register address as long
    // as no row of the table uses 0xFFFFFFFF as its own.
    if (result == HWA_SUCCESS) {
        *lastRegisterTested = TEVO_LORVO_ALL_REGISTERS_PASSED;
    }
    return result;
}
