// Module 5 glue: the firmware's version text and running state, the resets and the wait for the end of an
// EMP reset (quillo_fw.h).
#include "quillo_fw.h"

#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_access.h"
#include "quillo_i.h"
#include "quillo_osdep.h"
#include "quillo_tools_aq.h"
#include "shared/quillo_aq_cmd.h"
#include "shared/quillo_common.h"
#include "shared/quillo_regs.h"
#include "shared/quillo_rx_ctl.h"

namespace {

constexpr HWA_DEBUG_MASK kResetMask = HWA_DEBUG_INIT;
constexpr HWA_DEBUG_MASK kEmpMask = HWA_DEBUG_FLASH | HWA_DEBUG_START_STOP_RESET;

// The reset status poll: this many reads, 100 ms apart (the first pause of the EMP wait is the reset
// delay instead).
constexpr u32 kResetStatusReads = 600;
constexpr u32 kResetStatusStepMs = 100;
constexpr u32 kResetDelayUnitMs = 100;
// The firmware-ready poll after an EMP reset.
constexpr u32 kFirmwareReadyReads = 200;
constexpr u32 kFirmwareReadyStepMs = 10;
// After a global or core reset the status clears before the firmware is back: give it this long.
constexpr u32 kResetSettleMs = 2500;
constexpr u32 kFirmwareModulesReady = QUILLO_ULD_CORE_DONE | QUILLO_ULD_GLOBAL_DONE;
// The register-reachability test: reads with n × n × 10 ms pauses, n = 0 .. 10.
constexpr u32 kAccessTestReads = 11;
constexpr u32 kAccessTestStepMs = 10;
constexpr u32 kAllOnes = 0xFFFFFFFFu;

// Firmware status answers.
constexpr u32 kFirmwareRunning = 0;
constexpr u32 kFirmwareNotRunning = 1;

// Writes the reset trigger: directly where the registers are open to the host (a blank NVM, a debug
// firmware), else through the firmware. The reset may clear the queue the write went out on before its
// completion comes back, so a lost completion still counts as a trigger; only a write the firmware refused,
// or one that never reached it, started no reset, and a reset status that cleared long ago must not pass
// for the end of that reset.
HWA_STATUS TriggerReset(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_ADAPTER_HEAD* head, u32 trigger) {
    if (head->hw.nvm.blank_nvm_mode || head->access.DebugFirmware) {
        return _HwaQuilloWriteMacRegister32Aq(handle, QUILLO_GLGEN_RTRIG, trigger);
    }
    // The reset shut the PF's own queue down first (the Tools queue starts again with its acquire): the
    // trigger needs it back, and the reset's caller starts it afresh once the reset is over.
    if (!head->hw.aq.tools_mode && !head->access.AdminQueueRunning) {
        const HWA_STATUS started = HwaInitializeAdminQ(handle, head->hw.aq.num_arq_entries);
        if (started != HWA_SUCCESS) {
            return started;
        }
    }
    const HWA_STATUS acquired = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (acquired != HWA_SUCCESS) {
        return acquired;
    }
    const quillo_status_code result =
        quillo_aq_debug_write_register(&head->hw, QUILLO_GLGEN_RTRIG, trigger, NULL);
    // The reset may clear the Tools queue's registers under us: the release gives the reference back all
    // the same.
    (void)_HwaQuilloReleaseToolsAq(handle);
    switch (result) {
    case QUILLO_STATUS_OK:
    case QUILLO_STATUS_AQ_TIMEOUT:
    case QUILLO_STATUS_AQ_CRITICAL:
        return HWA_SUCCESS;
    case QUILLO_STATUS_AQ_ERROR:
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    default:
        return HWA_ADMIN_QUEUE_SEND_FAILED;
    }
}

// A global or core reset: the trigger, then the status poll and the settle time.
HWA_STATUS GlobalOrCoreReset(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_ADAPTER_HEAD* head, u32 trigger,
                             const char* failure) {
    const HWA_STATUS written = TriggerReset(handle, head, trigger);
    if (written != HWA_SUCCESS) {
        return written;
    }
    for (u32 read = 0; read < kResetStatusReads; read++) {
        if ((_HwaReadMacReg(handle, QUILLO_GLGEN_RSTAT) & QUILLO_RSTAT_IN_PROGRESS) == 0) {
            HwaDelayMilliseconds(kResetSettleMs);
            return HWA_SUCCESS;
        }
        HwaDelayMilliseconds(kResetStatusStepMs);
    }
    HwaMaskedDebugPrint(kResetMask, "%s", failure);
    return HWA_ADAPTER_RESET_FAILED;
}

HWA_STATUS PfReset(HWA_ADAPTER_HANDLE handle, quillo_hw* hw) {
    HWA_STATUS status = HWA_SUCCESS;
    if (quillo_pf_reset(hw) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(kResetMask, "PF reset failed\n");
        status = HWA_ADAPTER_RESET_FAILED;
    } else if ((_HwaReadMacReg(handle, QUILLO_GLNVM_ULD) & kFirmwareModulesReady) != kFirmwareModulesReady &&
               _HwaQuilloWaitForEmpResetDone(handle) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kResetMask, "Waiting for EMPR after PFR error failed\n");
        status = HWA_ADAPTER_RESET_FAILED;
    }
    // The reset leaves the PF's hash switches as they were: receive-side scaling starts off again.
    (void)_HwaQuilloWithToolsAq(handle, [](quillo_hw* shared) {
        quillo_write_rx_ctl(shared, QUILLO_RSS_HASH_ENABLE_1, 0);
        quillo_write_rx_ctl(shared, QUILLO_RSS_HASH_ENABLE_0, 0);
        return HWA_SUCCESS;
    });
    return status;
}

} // namespace

// ---- version and state ------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloGetFirmwareVersion(HWA_ADAPTER_HANDLE handle, void* version) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (version == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS acquired = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (acquired != HWA_SUCCESS) {
        return acquired;
    }
    char* text = static_cast<char*>(version);
    const bool debugBuild = (_HwaReadMacReg(handle, QUILLO_GL_FW_DEBUG) & QUILLO_FW_DEBUG_BUILD) != 0;
    u16 fwMajor = 0;
    u16 fwMinor = 0;
    u16 apiMajor = 0;
    u16 apiMinor = 0;
    HWA_STATUS status = HWA_SUCCESS;
    if (quillo_aq_get_firmware_version(&head->hw, &fwMajor, &fwMinor, NULL, &apiMajor, &apiMinor, NULL) !=
        QUILLO_STATUS_OK) {
        text[0] = '\0';
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to fetch firmware version\n");
        status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    } else {
        (void)std::snprintf(text, HWA_QUILLO_FIRMWARE_VERSION_CHARS, "FW:%d.%d API:%d.%d %s", fwMajor,
                            fwMinor, apiMajor, apiMinor, debugBuild ? "DBG" : "");
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    return status;
}

HWA_STATUS _HwaQuilloGetFirmwareStatus(HWA_ADAPTER_HANDLE handle, void* status) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (status == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    bool running = head->access.AdminQueueInitialised && head->access.AdminQueueRunning;
    if (!running && HwaIsDriverlessMode()) {
        u16 word = 0;
        running = HwaReadEeprom16(handle, 0, &word) == HWA_SUCCESS;
    }
    const u32 answer = running ? kFirmwareRunning : kFirmwareNotRunning;
    std::memcpy(status, &answer, sizeof answer);
    return HWA_SUCCESS;
}

// ---- resets -----------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloWaitForEmpResetDone(HWA_ADAPTER_HANDLE handle) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 delayMs =
        (_HwaReadMacReg(handle, QUILLO_RESET_CONTROL) & QUILLO_RESET_DELAY_MASK) * kResetDelayUnitMs;
    bool done = false;
    for (u32 read = 0; read < kResetStatusReads && !done; read++) {
        if ((_HwaReadMacReg(handle, QUILLO_GLGEN_RSTAT) & QUILLO_RSTAT_IN_PROGRESS) == 0) {
            done = true;
            if (read != 0) {
                HwaMaskedDebugPrint(kEmpMask, "EMP Image Update: EMP reset done after %d + %d [ms]\n",
                                    delayMs, kResetStatusStepMs * read);
            }
        } else if (read + 1 < kResetStatusReads) {
            HwaDelayMilliseconds(read == 0 ? delayMs : kResetStatusStepMs);
        }
    }
    if (!done) {
        HwaMaskedDebugPrint(kEmpMask, "ERROR: EMP Image Update: EMP reset timeout after %d + %d [ms].\n",
                            delayMs, kResetStatusStepMs * kResetStatusReads);
        return HWA_TIMEOUT_ERROR;
    }
    for (u32 read = 0; read < kFirmwareReadyReads; read++) {
        if ((_HwaReadMacReg(handle, QUILLO_GLNVM_ULD) & kFirmwareModulesReady) == kFirmwareModulesReady) {
            if (read != 0) {
                HwaMaskedDebugPrint(kEmpMask, "EMP Image Update: FW ready after EMPR (+%d[ms])\n",
                                    kFirmwareReadyStepMs * read);
            }
            HwaMaskedDebugPrint(kEmpMask, "EMP reset - waiting for reset done finished successfuly.\n");
            return HWA_SUCCESS;
        }
        HwaDelayMilliseconds(kFirmwareReadyStepMs);
    }
    HwaMaskedDebugPrint(kEmpMask,
                        "ERROR: EMP Image Update: FW or other modules affected are not ready after EMPR\n");
    return HWA_TIMEOUT_ERROR;
}

HWA_STATUS _HwaQuilloPerformReset(HWA_ADAPTER_HANDLE handle, u32 type) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    switch (type) {
    case HWA_QUILLO_RESET_EMP: {
        const HWA_STATUS written = TriggerReset(handle, head, QUILLO_RTRIG_EMP);
        return written != HWA_SUCCESS ? written : _HwaQuilloWaitForEmpResetDone(handle);
    }
    case HWA_QUILLO_RESET_GLOBAL:
        return GlobalOrCoreReset(handle, head, QUILLO_RTRIG_GLOBAL,
                                 "Global reset polling failed to complete.\n");
    case HWA_QUILLO_RESET_CORE:
        return GlobalOrCoreReset(handle, head, QUILLO_RTRIG_CORE, "Core reset polling failed to complete.\n");
    case HWA_QUILLO_RESET_PF:
        return PfReset(handle, &head->hw);
    case HWA_QUILLO_RESET_VF:
        HwaMaskedDebugPrint(kResetMask, "VF reset currently not supported.\n");
        return HWA_NOT_IMPLEMENTED;
    default:
        return HWA_PARAMETER_INVALID;
    }
}

HWA_STATUS _HwaQuilloResetAdapter(HWA_ADAPTER_HANDLE handle) {
    QUILLO_ENTER();
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A blank NVM whose firmware never answered cannot take a PF reset through it.
    const bool global =
        head->hw.nvm.blank_nvm_mode && !head->access.AdminQueueInitialised && adapter->InitFlags != 0;
    const HWA_STATUS status =
        _HwaQuilloResetAdapterEx(handle, global ? HWA_QUILLO_RESET_GLOBAL : HWA_QUILLO_RESET_PF);
    // The switch configuration does not survive the reset, and with it the VEB the virtual functions used
    // and the main VSI's VLAN filters.
    head->access.VebSeid = 0;
    if (HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle); iface != NULL) {
        iface->VlanFilteringEnabled = 0;
    }
    return status;
}

HWA_STATUS _HwaQuilloResetAdapterEx(HWA_ADAPTER_HANDLE handle, u32 type) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (adapter->InitFlags == 0) {
        return _HwaQuilloPerformReset(handle, type);
    }
    const bool driverless = HwaIsDriverlessMode();
    (void)HwaStopAdapter(handle);
    if (!driverless) {
        const HWA_STATUS stopped = HwaShutdownAdminQ(handle);
        if (stopped != HWA_SUCCESS) {
            return stopped;
        }
    }
    HWA_STATUS status = _HwaQuilloPerformReset(handle, type);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (iface->head.access.AdminQueueInitialised && !driverless) {
        // A register written through the firmware during the reset may have started the queue again on
        // registers the reset then cleared: shut that one down before starting afresh.
        if (iface->head.access.AdminQueueRunning) {
            (void)HwaShutdownAdminQ(handle);
        }
        status = HwaInitializeAdminQ(handle, iface->head.hw.aq.num_arq_entries);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    if ((adapter->InitFlags & HWA_INIT_FLAG_TXRX) == 0) {
        return HWA_SUCCESS;
    }
    iface->CurrentTxQueue = 0;
    iface->CurrentRxQueue = 0;
    (void)_HwaResetTransmitBuffers(adapter);
    status = HwaStartAdapter(handle);
    (void)HwaSetCurrentTxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 0);
    return status;
}

HWA_STATUS _HwaQuilloTestRegisterAccess(HWA_ADAPTER_HANDLE handle) {
    QUILLO_ENTER();
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 value = kAllOnes;
    for (u32 n = 0; n < kAccessTestReads; n++) {
        HwaDelayMilliseconds(n * n * kAccessTestStepMs);
        const HWA_STATUS read = _HwaReadMacRegister32Mapped(handle, QUILLO_GLGEN_RSTAT, &value);
        if (read != HWA_SUCCESS) {
            return read;
        }
        if (value != kAllOnes) {
            return HWA_SUCCESS;
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Cannot access to registers - the read register value is 0x%X\n",
                        value);
    return HWA_CANNOT_ACCESS_REGISTERS;
}
