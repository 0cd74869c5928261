// The gigabit PHY and manageability tests (kelto_d_phy.h).
#include "kelto_d_phy.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "../kelto_flash.h"
#include "../kelto_i.h"
#include "../shared/vesk_hw.h"
#include "../shared/vesk_phy_regs.h"
#include "../shared/vesk_regs.h"

namespace {

// Tests a gigabit PHY and the manageability firmware for one diagnostics node, and publishes the
// tests as slot tables through _TevoKeltoPhyFill. The PHY tests change a register, wait a fixed
// time and read back what the PHY then shows. The firmware tests send host-interface commands and
// read the outcome from MAC registers. _TevoKeltoGetRmgtStatus sits on top: it runs
// _TevoKeltoTestRmgt, then a further self test or a chain of register checks, to turn a bare
// status into a state and a code. No state is held in memory between calls, and the calls block
// while they wait.
constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_DIAGNOSTICS;
constexpr HWA_DEBUG_MASK kFailure = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;

// The PHY power-down test: each step's settling time.
constexpr u32 kPowerSettleMs = 500;
// The link-disconnect test: what the preparation's soft reset and the test's steps wait, and the polls of
// register 17 bit 4.
constexpr u32 kPrepareSettleMs = 10000;
constexpr u32 kDisconnectSettleMs = 2000;
// After the 2 s settling time the polls span 30 x 500 ms = 15 s, so a missing disconnect is
// reported about 17 s after the soft reset.
constexpr u32 kDisconnectPolls = 30;
constexpr u32 kDisconnectPollMs = 500;

// Host-interface commands of the RMGT firmware: the null command and the self test.
constexpr u8 kNullCommand = 0x00;
constexpr u8 kSelfTestCommand = 0x42;
constexpr u32 kSelfTestPolls = 40;
constexpr u32 kSelfTestPollMs = 100;
// The status report's checks: the firmware's reset counter watched five times, and its clock.
constexpr u32 kResetCounterChecks = 5;
// Five checks of 400 ms watch the reset counter for 2 s in all.
constexpr u32 kResetCounterCheckMs = 400;
constexpr u32 kFirmwareClockMs = 1000;

// Accepts a NULL node and gives NULL for it, so callers use the result as their test for a usable
// gigabit adapter before they touch a register.
vesk_hw* Hardware(TEVO_ADAPTER_NODE* node) {
    return node != NULL ? _TevoKeltoHardwareOf(node->AdapterHandle) : NULL;
}

bool IsQox(TEVO_ADAPTER_NODE* node) {
    const vesk_hw* hw = Hardware(node);
    return hw != NULL && hw->phy.type == vesk_phy_qox;
}

// Sets the reset bit by read-modify-write, keeping the other control bits as read. It does not
// wait for the reset to finish; the caller must delay before it relies on the PHY.
void SoftResetPhy(TEVO_ADAPTER_NODE* node) {
    _HwaWritePhyReg(
        node->AdapterHandle, VESK_PHY_CONTROL,
        static_cast<u16>(_HwaReadPhyReg(node->AdapterHandle, VESK_PHY_CONTROL) | VESK_PHY_CONTROL_RESET));
}

// Resets the adapter and reads the PHY's vendor id once it settled.
u16 ResetAndReadVendor(TEVO_ADAPTER_NODE* node) {
    (void)HwaResetAdapter(node->AdapterHandle);
    HwaDelayMilliseconds(kPowerSettleMs);
    return _HwaReadPhyReg(node->AdapterHandle, VESK_PHY_ID1);
}

// Reads register 17 bit 4 afresh on each call, so it can be polled.
bool LinkDisconnectSeen(TEVO_ADAPTER_NODE* node) {
    return (_HwaReadPhyReg(node->AdapterHandle, VESK_M88_PHY_SPEC_STATUS) & VESK_M88_PSSR_LINK_DISCONNECT) !=
           0;
}

HWA_STATUS HostInterfaceCommand(TEVO_ADAPTER_NODE* node, u8 command) {
    return _HwaKeltoHostInterfaceCommand(_HwaHandleToAdapterStructure(node->AdapterHandle), command);
}

// Masks before shifting, so neighbouring fields drop out: with only bits 19 and 20 set
// (0x00180000) the code is 3.
u32 FirmwareErrorCode(TEVO_ADAPTER_NODE* node) {
    return (_HwaReadMacReg(node->AdapterHandle, VESK_FWSM) & VESK_FWSM_ERROR_CODE_MASK) >>
           VESK_FWSM_ERROR_CODE_SHIFT;
}

// Asks the strap register of the hardware, whereas _TevoKeltoIsRmgtDevice compares the PCI device
// id.
bool IsRmgtPart(TEVO_ADAPTER_NODE* node) {
    return (_HwaReadMacReg(node->AdapterHandle, VESK_RMGT_STRAP) & VESK_RMGT_STRAP_RMGT_PART) != 0;
}

// The text goes in as a %s argument, so a percent sign in it would not be read as a format.
void RmgtPrint(const char* text) {
    HwaMaskedDebugPrint(kProgress, "_TevoKeltoGetRmgtStatus: %s", text);
}

// Step 4 of the status report: the RMGT test failed; find out why from the firmware's registers.
HWA_STATUS RmgtFailureCode(TEVO_ADAPTER_NODE* node, u32* code) {
    // The checks run from the basic condition to the specific one, and the first that fails sets
    // the code. The self test comes last because it needs firmware that is enabled, not resetting
    // and running.
    if (!IsRmgtPart(node)) {
        *code = TEVO_RMGT_ADAPTER_NOT_RMGT;
        RmgtPrint("RMGT Fail - Setting TEVO_RMGT_ADAPTER_NOT_RMGT\n");
        return HWA_SUCCESS;
    }
    if ((_HwaReadMacReg(node->AdapterHandle, VESK_FWSM) & VESK_FWSM_MODE_MASK) >> VESK_FWSM_MODE_SHIFT !=
        VESK_FWSM_MODE_RMGT) {
        *code = TEVO_RMGT_DISABLED;
        RmgtPrint("RMGT Fail - Setting TEVO_RMGT_DISABLED\n");
        return HWA_SUCCESS;
    }
    // The first count is the baseline. Any difference from it means the firmware restarted
    // meanwhile, so a counter that wraps to a lower value is caught too; a change at the third
    // check ends the loop after about 1.2 s.
    const u32 resets = _HwaReadMacReg(node->AdapterHandle, VESK_FWSM) & VESK_FWSM_RESET_COUNT_MASK;
    for (u32 i = 0; i < kResetCounterChecks; i++) {
        HwaDelayMilliseconds(kResetCounterCheckMs);
        if ((_HwaReadMacReg(node->AdapterHandle, VESK_FWSM) & VESK_FWSM_RESET_COUNT_MASK) != resets) {
            *code = TEVO_RMGT_FW_RESET_LOOP;
            RmgtPrint("RMGT Fail - Setting TEVO_RMGT_FW_RESET_LOOP\n");
            return HWA_SUCCESS;
        }
    }
    // Two samples 1 s apart must differ; equal values mean the firmware's clock stands still.
    const u32 clock = _HwaReadMacReg(node->AdapterHandle, VESK_FW_CLOCK);
    HwaDelayMilliseconds(kFirmwareClockMs);
    if (_HwaReadMacReg(node->AdapterHandle, VESK_FW_CLOCK) == clock) {
        *code = TEVO_RMGT_FW_CLOCK_ERROR;
        RmgtPrint("RMGT Fail - Setting TEVO_RMGT_FW_CLOCK_ERROR\n");
        return HWA_SUCCESS;
    }
    // This is a new run, so the code reports its result and not the one _TevoKeltoTestRmgt saw. If
    // the run itself fails, its status is returned and the code stays at the 0 the caller stored.
    u32 result = 0;
    const HWA_STATUS status = _TevoKeltoRunRmgtSelfTest(node, &result);
    if (status != HWA_SUCCESS) {
        return status;
    }
    *code = result;
    RmgtPrint("RMGT Fail - Setting BIST result\n");
    return HWA_SUCCESS;
}

} // namespace

namespace {

HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kManageability = {
    .TestFirmwareInterface = _TevoKeltoTestFirmwareInterface,
    .TestRmgt = _TevoKeltoTestRmgt,
    .GetRmgtStatus = _TevoKeltoGetRmgtStatus,
};
// Kept apart from kManageability because these two slots are bound under a condition on the PHY.
constexpr TEVO_FUNCTION_TABLE kPowerTests = {
    .TestPhyPowerDown = _TevoKeltoTestPhyPowerDown,
    .TestPhyLinkDisconnect = _TevoKeltoTestPhyLinkDisconnect,
};
HWA_PARTIAL_TABLE_END

// The qep_2 and qep_3 PHYs get the two tests with their cable choice (copper only).
BOOLEAN HasPowerTests(const TEVO_FILL_CONTEXT* context) {
    const KeltoPort& port = _TevoKeltoPortOf(context);
    // The copper condition binds the qep PHYs alone: a qep_2 port with other media gets no power
    // tests, while a qox port gets them with any media.
    const bool qepCable =
        port.media == HWA_MEDIA_COPPER && (port.phyType == vesk_phy_qep_2 || port.phyType == vesk_phy_qep_3);
    return port.phyType == vesk_phy_qox || qepCable;
}

HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FILL_ROW kPhyRows[] = {
    {.Applies = _TevoFillAlways, .Store = &kManageability},
    {.Applies = HasPowerTests, .Store = &kPowerTests},
};
HWA_PARTIAL_TABLE_END

} // namespace

// The rows and the tables they point to have static storage, so the pointers in this fill stay
// valid for the life of the program.
const TEVO_FILL _TevoKeltoPhyFill = TEVO_FILL_OF(kPhyRows);

// Works in three phases: vendor id readable, vendor id gone with the PHY powered down, vendor id
// back after a reset. The resets and settling times make a full run last at least 1.5 s, and the
// link is lost on the way.
HWA_STATUS _TevoKeltoTestPhyPowerDown(TEVO_ADAPTER_NODE* node) {
    // The fill also binds this slot on copper qep_2 and qep_3 ports, where the call ends here.
    if (!IsQox(node)) {
        return HWA_NOT_IMPLEMENTED;
    }
    HwaMaskedDebugPrint(kProgress, "Starting Quenby PHY Powerdown Test\n");
    HwaMaskedDebugPrint(kProgress, "Resetting the adapter and validating PHY is working...\n");
    u16 vendor = ResetAndReadVendor(node);
    // The id must be right first; otherwise a later 0 could come from a PHY that never answered
    // and would pass as a power-down.
    if (vendor != VESK_PHY_VENDOR_ID_QOX) {
        HwaMaskedDebugPrint(kFailure, "PHY ID Vendor incorrect. Read 0x%04x but expected 0x%04x\n", vendor,
                            VESK_PHY_VENDOR_ID_QOX);
        return _TevoMakeStatus(TEVO_STATUS_PHY_REGISTER_TEST_FAILED);
    }
    HwaMaskedDebugPrint(kProgress, "Phy is working, powering down now via bit 24 in CTRL register...\n");
    // The other CTRL bits are written back as read. Nothing here clears the power-down bit again;
    // the adapter reset in ResetAndReadVendor does that.
    _HwaWriteMacReg(node->AdapterHandle, VESK_CTRL,
                    _HwaReadMacReg(node->AdapterHandle, VESK_CTRL) | VESK_CTRL_PHY_POWER_DOWN);
    HwaDelayMilliseconds(kPowerSettleMs);
    HwaMaskedDebugPrint(kProgress, "Validating that PHY cannot be accessed by reading vendor ID register 2...\n");
    // The variable still holds the good id from the first phase. Clearing it keeps that stale
    // value from counting as an answer if the read fails, and the read's status is ignored because
    // a failure is expected here.
    vendor = 0;
    (void)HwaReadPhyRegister16(node->AdapterHandle, VESK_PHY_ID1, &vendor);
    if (vendor != 0) {
        HwaMaskedDebugPrint(kFailure, "PHY ID Vendor did not return 0 - returned 0x%04x. PHY did not power down\n",
                            vendor);
        // Whatever the PHY did, it is powered up again before the test reports.
        (void)ResetAndReadVendor(node);
        return _TevoMakeStatus(TEVO_STATUS_PHY_REGISTER_TEST_FAILED);
    }
    HwaMaskedDebugPrint(kProgress, "Vendor ID correctly returned 0. Powering PHY up...\n");
    // The same helper as in the first phase, so the power-up is judged by the same reset, wait and
    // register.
    vendor = ResetAndReadVendor(node);
    if (vendor != VESK_PHY_VENDOR_ID_QOX) {
        HwaMaskedDebugPrint(kFailure, "PHY ID Vendor incorrect after power up. Read 0x%04x but expected 0x%04x\n",
                            vendor, VESK_PHY_VENDOR_ID_QOX);
        return _TevoMakeStatus(TEVO_STATUS_PHY_REGISTER_TEST_FAILED);
    }
    HwaMaskedDebugPrint(kProgress, "Vendor ID correctly returned value. Test passed!\n");
    return HWA_SUCCESS;
}

// Runs in two calls, first with prepare set and then without, and the cable is unplugged between
// them. The PHY's own registers carry the state from one call to the other, so an adapter reset in
// between could undo the preparation.
HWA_STATUS _TevoKeltoTestPhyLinkDisconnect(TEVO_ADAPTER_NODE* node, BOOLEAN prepare) {
    if (!IsQox(node)) {
        return HWA_NOT_IMPLEMENTED;
    }
    if (prepare) {
        HwaMaskedDebugPrint(kProgress, "Starting link disconnect prep. Resetting then checking for link...\n");
        (void)HwaResetAdapter(node->AdapterHandle);
        // The link must be up at the start, or unplugging the cable would prove nothing.
        if (!TevoWaitForLink(node, NULL, 0)) {
            HwaMaskedDebugPrint(kFailure, "Couldnt link. Returning error.\n");
            return HWA_ADAPTER_NO_LINK;
        }
        HwaMaskedDebugPrint(kProgress, "Disabling EDPD bits 9:8 in register 16 then soft resetting...\n");
        // Clears just the energy-detect bits and keeps the rest of register 16. The write comes
        // before the soft reset, the same order as in the test phase.
        _HwaWritePhyReg(node->AdapterHandle, VESK_M88_PHY_SPEC_CTRL,
                        static_cast<u16>(_HwaReadPhyReg(node->AdapterHandle, VESK_M88_PHY_SPEC_CTRL) &
                                         ~VESK_M88_PSCR_EDPD_MASK));
        SoftResetPhy(node);
        HwaDelayMilliseconds(kPrepareSettleMs);
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(kProgress, "Starting link disconnect test. Verifying register 0x11.4...\n");
    HwaDelayMilliseconds(kDisconnectSettleMs);
    // With energy detect off the bit has to be clear. If it were set already, seeing it set later
    // would not show that energy detect caused it.
    if (LinkDisconnectSeen(node)) {
        HwaMaskedDebugPrint(kFailure, "0x11.4 is still set. No link disconnect verified\n");
        return _TevoMakeStatus(TEVO_STATUS_PHY_REGISTER_TEST_FAILED);
    }
    // Sets both energy-detect bits, the reverse of the preparation, so that the PHY can now report
    // the missing cable.
    _HwaWritePhyReg(node->AdapterHandle, VESK_M88_PHY_SPEC_CTRL,
                    static_cast<u16>(_HwaReadPhyReg(node->AdapterHandle, VESK_M88_PHY_SPEC_CTRL) |
                                     VESK_M88_PSCR_EDPD_MASK));
    SoftResetPhy(node);
    HwaDelayMilliseconds(kDisconnectSettleMs);
    // The first poll reads at once and the delay follows a miss, so a bit that is already set ends
    // the test without a further wait.
    for (u32 i = 0; i < kDisconnectPolls; i++) {
        if (LinkDisconnectSeen(node)) {
            HwaMaskedDebugPrint(kProgress, "Link disconnect was validated successfully!\n");
            return HWA_SUCCESS;
        }
        HwaDelayMilliseconds(kDisconnectPollMs);
    }
    HwaMaskedDebugPrint(kFailure, "0x11.4 is not set. No link disconnect verified\n");
    return _TevoMakeStatus(TEVO_STATUS_PHY_REGISTER_TEST_FAILED);
}

// Goes from cheap gates to the real test: node, support, strap, null command, self test. A later
// step is reached only if the earlier ones passed.
HWA_STATUS _TevoKeltoTestRmgt(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A node without a gigabit adapter counts as not implemented, unlike a NULL node, which is a
    // parameter error.
    if (Hardware(node) == NULL || !TevoIsTestSupported(node, TEVO_TEST_RMGT)) {
        return HWA_NOT_IMPLEMENTED;
    }
    if (!IsRmgtPart(node)) {
        HwaMaskedDebugPrint(kFailure, "RMGT configured on a non-RMGT skew!\n");
        return _TevoMakeStatus(TEVO_STATUS_RMGT_NOT_ON_ADAPTER);
    }
    // Shows that the firmware answers at all before the longer self test is started. The command's
    // own status appears in the log; the caller gets the general self-diagnostic failure.
    const HWA_STATUS null = HostInterfaceCommand(node, kNullCommand);
    if (null != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "Host Interface NULL command failed code %x - %s\n", null,
                            HwaGetStatusText(null));
        return _TevoMakeStatus(TEVO_STATUS_RMGT_SELF_DIAGNOSTIC_FAILED);
    }
    u32 result = 0;
    const HWA_STATUS status = _TevoKeltoRunRmgtSelfTest(node, &result);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // A status of success only means that a result arrived; the value still decides between pass
    // and failure.
    if (result != VESK_RMGT_SELF_TEST_PASSED) {
        HwaMaskedDebugPrint(kFailure, "RMGT BIST returned 0x%x\n", result);
        return _TevoMakeStatus(TEVO_STATUS_RMGT_BIST_FAILED);
    }
    return HWA_SUCCESS;
}

// Clears the result field, starts the test by command, then polls until the field is no longer 0.
// The output is written only when a result came, so callers set it to 0 beforehand.
HWA_STATUS _TevoKeltoRunRmgtSelfTest(TEVO_ADAPTER_NODE* node, u32* result) {
    if (Hardware(node) == NULL || result == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Remains the answer if the polls run out without a result.
    HWA_STATUS status = HWA_NOT_IMPLEMENTED;
    // Must come before the command: a result left from an earlier run would otherwise be taken for
    // the new one at the first poll. Bits outside the result field are kept.
    _HwaWriteMacReg(node->AdapterHandle, VESK_RMGT_SELF_TEST,
                    _HwaReadMacReg(node->AdapterHandle, VESK_RMGT_SELF_TEST) &
                        ~VESK_RMGT_SELF_TEST_RESULT_MASK);
    const HWA_STATUS command = HostInterfaceCommand(node, kSelfTestCommand);
    HwaMaskedDebugPrint(kProgress,
                        "_TevoKeltoRunRmgtSelfTest: _HwaKeltoHostInterfaceCommand returned 0x%08x - %s\n",
                        command, HwaGetStatusText(command));
    if (command != HWA_SUCCESS) {
        return command;
    }
    // Waits before each read, so a result present at the third poll is returned after about 300
    // ms. Zero stands for no result yet.
    for (u32 i = 0; i < kSelfTestPolls; i++) {
        HwaDelayMilliseconds(kSelfTestPollMs);
        const u32 value =
            _HwaReadMacReg(node->AdapterHandle, VESK_RMGT_SELF_TEST) & VESK_RMGT_SELF_TEST_RESULT_MASK;
        if (value != 0) {
            *result = value;
            HwaMaskedDebugPrint(kProgress, "_TevoKeltoRunRmgtSelfTest: Result from self test 0x%04x\n", value);
            status = HWA_SUCCESS;
            break;
        }
    }
    return status;
}

BOOLEAN _TevoKeltoIsRmgtDevice(u16 deviceId) {
    return deviceId == TEVO_KELTO_DEVICE_ID_RMGT ? TRUE : FALSE;
}

// A NULL output is tolerated and leaves nothing to do.
HWA_STATUS _TevoKeltoGetFirmwareErrorCode(TEVO_ADAPTER_NODE* node, u32* code) {
    if (code != NULL) {
        *code = Hardware(node) != NULL ? FirmwareErrorCode(node) : 0;
    }
    return HWA_SUCCESS;
}

// Fills the three outputs from the outcome of _TevoKeltoTestRmgt and returns a status of its own,
// which on the failure path tells whether a code was found and not whether the RMGT test passed.
HWA_STATUS _TevoKeltoGetRmgtStatus(TEVO_ADAPTER_NODE* node, u32* state, u32* code, u32* firmwareError) {
    // All outputs are checked up front, since the paths below write them without a further test.
    if (node == NULL || state == NULL || code == NULL || firmwareError == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS rmgt = _TevoKeltoTestRmgt(node);
    *firmwareError = 0;
    if (rmgt == HWA_NOT_IMPLEMENTED) {
        *state = TEVO_RMGT_STATE_NOT_IMPLEMENTED;
        *code = TEVO_RMGT_ADAPTER_NOT_RMGT;
        // The adapter may be absent on this path, hence the NULL check before the device id is
        // read.
        const vesk_hw* hw = Hardware(node);
        if (hw != NULL && _TevoKeltoIsRmgtDevice(hw->device_id)) {
            *code = TEVO_RMGT_WRONG_NVM_TYPE;
            RmgtPrint("Rmgt Not Implemented - Setting Code = TEVO_RMGT_WRONG_NVM_TYPE\n");
            if (_HwaKeltoIsRistanFlash(_HwaHandleToAdapterStructure(node->AdapterHandle))) {
                *code = TEVO_RMGT_DISABLED;
                RmgtPrint("Rmgt Not Implemented - NVM is not flash.\n");
            }
        }
        return rmgt;
    }
    (void)_TevoKeltoGetFirmwareErrorCode(node, firmwareError);
    if (rmgt == HWA_SUCCESS) {
        *state = TEVO_RMGT_STATE_PASS;
        *code = 0;
        // _TevoKeltoTestRmgt gives back only a status, so the self test runs once more to obtain
        // the number for the code.
        u32 result = 0;
        const HWA_STATUS selfTest = _TevoKeltoRunRmgtSelfTest(node, &result);
        if (selfTest == HWA_SUCCESS) {
            *code = result;
            RmgtPrint("RMGT Pass - Setting BIST result\n");
            return selfTest;
        }
        const u32 manc = _HwaReadMacReg(node->AdapterHandle, VESK_MNG_CTRL);
        const u32 both = VESK_MNG_CTRL_BIT15 | VESK_MNG_CTRL_RECEIVE_TCO;
        // Both bits are needed: with one of them clear the code is the LAN connectivity error.
        // With both set, a missing filter bit gives the packet filter error, and a full filter
        // mask leaves the code at 0.
        if ((manc & both) == both) {
            if ((manc & VESK_MNG_CTRL_FILTER_MASK) == VESK_MNG_CTRL_FILTER_MASK) {
                return selfTest;
            }
            *code = TEVO_RMGT_PACKET_TYPE_FILTERS_ERROR;
            RmgtPrint("RMGT Pass - Setting TEVO_RMGT_PACKET_TYPE_FILTERS_ERROR\n");
        } else {
            *code = TEVO_RMGT_LAN_CONNECTIVITY_ERROR;
            RmgtPrint("RMGT Pass - Setting TEVO_RMGT_LAN_CONNECTIVITY_ERROR\n");
        }
        return selfTest;
    }
    *state = TEVO_RMGT_STATE_FAIL;
    *code = 0;
    // The code was set to 0 first because RmgtFailureCode leaves it alone when its self test
    // fails.
    return RmgtFailureCode(node, code);
}

HWA_STATUS _TevoKeltoTestFirmwareInterface(TEVO_ADAPTER_NODE* node) {
    if (Hardware(node) == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    // Without an enabled host interface there is nothing to ask, which counts as success; sending
    // the command anyway would test an interface that is off.
    if ((_HwaReadMacReg(node->AdapterHandle, VESK_HICR) & VESK_HOST_EN) == 0) {
        return HWA_SUCCESS;
    }
    // The command's status is passed on unchanged, while _TevoKeltoTestRmgt replaces it with its
    // own.
    return HostInterfaceCommand(node, kNullCommand);
}
