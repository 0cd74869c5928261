// The 10-gigabit family's EEPROM test (tundro_d_nvm.h).
#include "tundro_d_nvm.h"

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevodiag_frame.h"
#include "tundro_d.h"
#include "../tundro_eeprom.h"
#include "../tundro_i.h"

namespace {

// Runs the checks from cheapest to most intrusive: checksum, size word, signature, presence bit,
// and last the write test, which alone changes the EEPROM. The first finding settles the status,
// because each later check runs only while the result is still success. The write test is a
// function of its own and relies on WriteAndReadBack both to change the word and to restore it.
// Nothing is kept between calls except what the EEPROM itself holds.
HWA_STATUS Failed() {
    return _TevoMakeStatus(TEVO_STATUS_EEPROM_TEST_FAILED);
}

HWA_STATUS Unconfigured() {
    return _TevoMakeStatus(TEVO_STATUS_EEPROM_UNCONFIGURED);
}

// Writes the word, commits the checksum, waits and reads the word back.
u16 WriteAndReadBack(HWA_ADAPTER_HANDLE h, u16 value) {
    (void)HwaWriteEeprom16(h, TEVO_TUNDRO_EEPROM_WRITE_TEST_WORD, value);
    (void)HwaUpdateEepromChecksum(h);
    HwaDelayMilliseconds(TEVO_TUNDRO_EEPROM_WRITE_TEST_WAIT_MS);
    // The statuses of the write, the commit and the read are all dropped, so the value returned
    // here is the only evidence the caller has. It starts at 0, so the result is defined even if
    // the read stores nothing.
    u16 read = 0;
    (void)HwaReadEeprom16(h, TEVO_TUNDRO_EEPROM_WRITE_TEST_WORD, &read);
    return read;
}

} // namespace

HWA_STATUS _TevoTundroTestEeprom(TEVO_ADAPTER_NODE* node) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    // This guard must come before node->AdapterHandle is read below.
    if (iface == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    // The result starts as a failure, and only a nonzero answer from the checksum check turns it
    // into success.
    HWA_STATUS result = Failed();
    u32 words = 0;
    (void)HwaGetEepromSize(h, &words);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Verifying EEPROM Checksum\n");
    if (_HwaTundroIsEepromChecksumValid(h) != 0) {
        result = HWA_SUCCESS;
    }
    (void)HwaVerifyManageabilityChecksums(h, NULL, 0);
    // The manageability checksums are verified even after a bad main checksum, but their status
    // does not enter the result. Only the main checksum can end the test here.
    if (result != HWA_SUCCESS) {
        return result;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "EEPROM Checksum check passed\n");
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Validating EEPROM size word and signature where applicable\n");
    const HWA_STATUS size = HwaVerifyEepromSizeWord(h);
    // HWA_NOT_IMPLEMENTED counts as a pass, so an adapter without a size word check goes on to the
    // signature.
    if (size != HWA_SUCCESS && size != HWA_NOT_IMPLEMENTED) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "EEPROM configuration check failed (size word failed)\n");
        result = Unconfigured();
    }
    if (result == HWA_SUCCESS) {
        u16 word0 = 0;
        (void)HwaReadEeprom16(h, 0, &word0);
        // Only bits 7:6 count: a word of 0x1A4F gives 0x0040 and passes, while 0x1ACF gives 0x00C0
        // and 0x1A0F gives 0, and both are unconfigured.
        if ((word0 & TEVO_TUNDRO_EEPROM_SIGNATURE_MASK) != TEVO_TUNDRO_EEPROM_SIGNATURE) {
            result = Unconfigured();
        }
    }
    // The control register's offset comes from the adapter's own register table. Without that
    // table the presence check is skipped and the result stays as it was.
    if (result == HWA_SUCCESS && iface->hw.mvals != NULL) {
        const u32 eec = iface->hw.mvals->nvm_ctrl;
        if ((_HwaReadMacReg(h, eec) & TEVO_TUNDRO_EEC_PRESENT) == 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                "Hardware does not believe EEPROM is present/valid in EEC bit 8.\n");
            HwaMaskedDebugPrint(
                TEVO_DEBUG_TEST_TRACE,
                "Delaying and rereading the EEC register again in case other port is in EEPROM autoload.\n");
            HwaDelayMicroseconds(TEVO_TUNDRO_EEC_REREAD_US);
            // Only a bit that is clear in both reads fails the test.
            if ((_HwaReadMacReg(h, eec) & TEVO_TUNDRO_EEC_PRESENT) == 0) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "Hardware does not believe EEPROM is present/valid in EEC bit 8. Failing test\n");
                result = Failed();
            }
        }
    }
    const HWA_EEPROM_INFO* info = HwaGetEepromInfo(h);
    // The information is fetched whatever the result so far, so a missing record turns even an
    // unconfigured status into a test failure.
    if (info == NULL) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Failed to read EEPROM info\n");
        return Failed();
    }
    // The write test runs only on an EEPROM that passed everything above, and its status then
    // becomes the status of the whole test.
    if (result == HWA_SUCCESS && info->Kind == TEVO_TUNDRO_EEPROM_KIND_WRITE_TEST) {
        return _TevoTundroTestEepromWrite(node);
    }
    return result;
}

HWA_STATUS _TevoTundroTestEepromWrite(TEVO_ADAPTER_NODE* node) {
    if (_TevoTundroInterfaceOf(node) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_FUNCTION_ENTRY,
                        "Entering _TevoTundroTestEepromWrite to test EEPROM writes for WXA\n");
    // Both read-backs below can turn this into a failure and neither sets it back, so a good
    // restore does not hide a failed first write.
    HWA_STATUS result = HWA_SUCCESS;
    u16 saved = 0;
    // A word that cannot be saved cannot be put back: nothing is written over it.
    if (HwaReadEeprom16(h, TEVO_TUNDRO_EEPROM_WRITE_TEST_WORD, &saved) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Eeprom write test failed. Could not read PXE word 0x%04x.\n",
                            TEVO_TUNDRO_EEPROM_WRITE_TEST_WORD);
        return Failed();
    }
    u16 read = WriteAndReadBack(h, TEVO_TUNDRO_EEPROM_WRITE_TEST_VALUE);
    if (read != TEVO_TUNDRO_EEPROM_WRITE_TEST_VALUE) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Eeprom write test failed. Wrote 0x%04x and read 0x%04x\n",
                            TEVO_TUNDRO_EEPROM_WRITE_TEST_VALUE, read);
        result = Failed();
    }
    // The PXE word goes back whatever the first check found.
    read = WriteAndReadBack(h, saved);
    // A mismatch here means the EEPROM may no longer hold its original word, hence the separate
    // message with the value that should be there.
    if (read != saved) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Eeprom write test failed. Wrote 0x%04x and read 0x%04x. Eeprom PXE word 0x%04x may "
                            "be corrupted.\n",
                            saved, read, TEVO_TUNDRO_EEPROM_WRITE_TEST_WORD);
        result = Failed();
    }
    return result;
}
