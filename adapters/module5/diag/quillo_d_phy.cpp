// The 40-gigabit family's PHY tests (quillo_d_phy.h).
#include "quillo_d_phy.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevodiag_cable.h"
#include "tevodiag_frame.h"
#include "tevodiag_wake.h"
#include "tevopacket.h"
#include "../quillo_i.h"
#include "../quillo_mac_addr.h"
#include "../quillo_traffic.h"
#include "../quillo_txrx.h"
#include "../quillo_yonn_ctl.h"
#include "../shared/quillo_devids.h"
#include "../shared/quillo_regs.h"
#include "quillo_d.h"

namespace {

// The PHY register lines of the alarm test go out with the PHY masks, its verdicts with the error mask.
constexpr HWA_DEBUG_MASK kPhyLines = HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE;

// The descriptor count of the current transmit ring; 0 (the default) when none is allocated.
u32 CurrentTxRing(const HWA_QUILLO_ADAPTER_INTERFACE* iface) {
    // The tests run left to right, so the array is indexed only once the interface and the array
    // are known to exist and the current queue number lies below the queue count; with 4 queues,
    // number 4 already gives 0.
    if (iface == NULL || iface->TxQueues == NULL || iface->CurrentTxQueue >= iface->TxQueueCount) {
        return 0;
    }
    return iface->TxQueues[iface->CurrentTxQueue].DescriptorCount;
}

// An adapter without an interface yields device ID 0, which matches no ID in the two fill-row
// checks at the end of the file, so neither row applies to it.
u16 DeviceIdOf(TEVO_ADAPTER_NODE* node) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _TevoQuilloInterfaceOf(node);
    return iface != NULL ? iface->head.hw.device_id : 0;
}

// ---- alarm test ------------------------------------------------------------------------------------------

const char* const kReadAlarm = "Can't read temperature configuration register.\n";
// Shared because two places can fail this way: the restore inside RunAlarmSteps and the second try
// in _TevoQuilloTestOverheatingAlarms.
const char* const kRestoreThreshold = "Can't restore PHYs temperature threshold.\n";

// One read of the alarm register (which clears a pending alarm): TRUE with the alarm bit in *pending.
bool ReadAlarm(HWA_ADAPTER_HANDLE handle, bool* pending) {
    u16 value = 0;
    // *pending keeps its old value when the read fails, so the return value has to be looked at
    // first; RunAlarmSteps gives up at once in that case.
    if (HwaReadPhyRegister16Ex(handle, QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_TEMP_TRIGGER, &value) !=
        HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPhyLines, "%s", kReadAlarm);
        return false;
    }
    *pending = (value & QUILLO_YONN_TEMP_ALARM) != 0;
    return true;
}

// Returns false so that a step can report and give up in one return statement, or clear a flag as
// FinishFifoRun does. The text goes out through "%s", so a percent sign in it would not be taken
// for a format.
bool Fail(const char* line) {
    HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "%s", line);
    return false;
}

// The alarm steps after the threshold was saved: true when the PHY behaved.
bool RunAlarmSteps(HWA_ADAPTER_HANDLE handle, s8 temperature, s8 saved) {
    const char* readTemperature = "Can't read PHYs temperature.\n";
    // With 55 degrees read and a margin of 20 the threshold becomes 35, so the PHY is already
    // above it and has to raise the alarm without being heated. The subtraction is done in int,
    // hence the cast back to s8.
    if (_HwaQuilloYonnSetPhyTemperatureThreshold(handle, (s8)(temperature - TEVO_QUILLO_ALARM_MARGIN)) !=
        HWA_SUCCESS) {
        return Fail("Can't write PHYs temperature threshold for test.\n");
    }
    HwaDelayMilliseconds(TEVO_QUILLO_ALARM_SETTLE_MS);
    // A fresh measurement against the lowered threshold.
    if (_HwaQuilloYonnGetPhyTemperature(handle, &temperature) != HWA_SUCCESS) {
        return Fail(readTemperature);
    }
    bool pending = false;
    // This read has to find the bit set and, by reading, clears it. The next check depends on
    // that, so no further read of the register may be put between the two.
    if (!ReadAlarm(handle, &pending)) {
        return false;
    }
    if (!pending) {
        return Fail("Alarm bit is not set in control register, despite that Temperature threshold is below "
                    "curent temperature reading\n");
    }
    // Follows at once, with the threshold still lowered: the bit must now be clear, and a PHY that
    // keeps reporting the same alarm fails here.
    if (!ReadAlarm(handle, &pending)) {
        return false;
    }
    if (pending) {
        return Fail("Alarm bit is not cleared in control register, despite that it was cleared and should be "
                    "ceared on read\n");
    }
    // The saved threshold goes back before the last check, which has to see the normal state. If
    // this write fails, the caller sees a failed run and tries the restore once more.
    if (_HwaQuilloYonnSetPhyTemperatureThreshold(handle, saved) != HWA_SUCCESS) {
        return Fail(kRestoreThreshold);
    }
    HwaDelayMilliseconds(TEVO_QUILLO_ALARM_SETTLE_MS);
    if (!ReadAlarm(handle, &pending)) {
        return false;
    }
    if (pending) {
        return Fail("Alarm bit should go back to normal state, instead of that is sillsignalize temperature "
                    "alarm.\n");
    }
    return true;
}

// ---- FIFO test -------------------------------------------------------------------------------------------

struct FifoRegister {
    // Address within the PHY's vendor device. One table drives both the save-and-set loop of
    // PrepareFifoRun and the restore loop of FinishFifoRun, so neither needs code per register.
    u32 Register;
    // In force only during the test; the value it replaces is kept in FifoRun.SavedFifo under the
    // same index.
    u16 TestValue;
    const char* ReadFailed;
    const char* WriteFailed;
    const char* RestoreFailed;
};
// In the order the test configures them.
constexpr FifoRegister kFifoRegisters[] = {
    {QUILLO_YONN_FIFO_SATURATION, TEVO_QUILLO_FIFO_TEST_SATURATION,
     "Can't read current configuration of PHY FIFO - FIFO saturation.\n",
     "Can't configure PHY for FIFO test - FIFO saturation.\n",
     "Can't restore PHYconfiguration after FIFO test - FIFO saturation.\n"},
    {QUILLO_YONN_FIFO_THRESHOLD_HIGH, TEVO_QUILLO_FIFO_TEST_HIGH,
     "Can't read current configuration of PHY FIFO - FIFO threshold hi.\n",
     "Can't configure PHY for FIFO test - FIFO threshold hi.\n",
     "Can't restore PHYconfiguration after FIFO test - FIFO threshold hi.\n"},
    {QUILLO_YONN_FIFO_THRESHOLD_LOW, TEVO_QUILLO_FIFO_TEST_LOW,
     "Can't read current configuration of PHY FIFO - FIFO threshold lo.\n",
     "Can't configure PHY for FIFO test - FIFO threshold lo.\n",
     "Can't restore PHYconfiguration after FIFO test - FIFO threshold lo.\n"},
};
// SavedFifo and the set-up loop follow the table's size by themselves. kRestoreOrder does not: a
// row added to the table needs its index added there too, or that register would keep its test
// value.
constexpr u32 kFifoRegisterCount = sizeof(kFifoRegisters) / sizeof(kFifoRegisters[0]);
// Position of the high threshold in kFifoRegisters, used for its write message when the attempts
// lower it. It has to change along with kRestoreOrder if the rows are reordered.
constexpr u32 kHighIndex = 1;
// The restore writes the thresholds first, so the FIFO never runs with a saturation below them.
constexpr u32 kRestoreOrder[] = {1, 2, 0};

const char* const kStartFailed = "Can't start adapter for the tests.\n";

// What the FIFO test changed and has to put back.
struct FifoRun {
    TEVO_ADAPTER_NODE* Node;
    HWA_ADAPTER_HANDLE Handle;
    // As read before the test; FinishFifoRun resets the link with them only if LinkChanged is set,
    // since they mean nothing when the read itself failed.
    HWA_LINK_SETTINGS Saved;
    u32 SavedDescriptors;
    u16 SavedFifo[kFifoRegisterCount];
    u32 FifoSaved; // how many of kFifoRegisters were read (and so may have been written)
    // This flag and LinkChanged are set just before the change is tried, not after it worked, so
    // that a step that failed halfway is undone as well.
    bool ResourcesChanged;
    bool LinkChanged;
    // NULL until PrepareFifoRun has succeeded. _TevoQuilloTestFifo allocates and frees it;
    // FinishFifoRun leaves it alone.
    u8* Buffer;
};

bool WritePhy(HWA_ADAPTER_HANDLE handle, u32 reg, u32 value) {
    return HwaWritePhyRegister16Ex(handle, QUILLO_YONN_VENDOR_DEVICE, reg, (u16)value) == HWA_SUCCESS;
}

// The bit is handed back in its place, not shifted down to 0 or 1, so it may only be compared with
// a value read with the same mask. *value is unchanged when the read fails, which RunFifoAttempts
// relies on for its message.
bool ReadStatusBit(HWA_ADAPTER_HANDLE handle, u32 bit, u32* value) {
    u32 status = 0;
    if (HwaReadMacRegister32(handle, QUILLO_PRTMAC_BACKPRESSURE_STATUS, &status) != HWA_SUCCESS) {
        return false;
    }
    *value = status & bit;
    return true;
}

// Steps before the traffic: settings, ring, adapter and the PHY FIFO configured. False after printing why.
bool PrepareFifoRun(FifoRun* run, TEVO_TXRX_PARAMETERS* params, u32* bit) {
    HWA_ADAPTER_HANDLE h = run->Handle;
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _TevoQuilloInterfaceOf(run->Node);
    run->Saved.Size = HWA_LINK_SETTINGS_SIZE;
    if (iface == NULL || HwaGetLinkSettings(h, &run->Saved) != HWA_SUCCESS) {
        return Fail(kStartFailed);
    }
    // Only the copy is altered for the PHY loopback; Saved has to stay as it was read, because the
    // link is reset with it afterwards.
    HWA_LINK_SETTINGS test = run->Saved;
    test.LoopbackMode = HWA_LOOPBACK_PHY;
    test.AutoNegAdvertisedFlowControl = 0;
    // Port number of this PF, which _TevoQuilloBackpressureBit compares with the port field in the
    // pin's control word.
    u32 entry = 0;
    if (_HwaQuilloReadPfPortNum(h, iface->head.hw.pf_id, &entry, NULL, 0) != HWA_SUCCESS) {
        return Fail(kStartFailed);
    }
    u32 selector = 0;
    // The pins' control registers lie four bytes apart, hence 4 times the pin number.
    if (HwaReadMacRegister32(h, QUILLO_GPIO_CTL + 4 * QUILLO_GPIO_PIN_BACKPRESSURE, &selector) !=
        HWA_SUCCESS) {
        return Fail(kStartFailed);
    }
    *bit = _TevoQuilloBackpressureBit(selector, entry);

    // Up to here the adapter was only read, so an earlier failure leaves both flags false and the
    // restore touches neither ring nor link. The flag goes up before the old ring is freed,
    // because a failed allocation would otherwise leave the adapter without its ring.
    run->ResourcesChanged = true;
    (void)HwaFreeTransmitResources(h);
    if (HwaAllocateTransmitResources(h, TEVO_QUILLO_FIFO_RING, 0) != HWA_SUCCESS) {
        return Fail("Can't allocate transmit resources.\n");
    }
    run->LinkChanged = true;
    if (_TevoStartAdapterForTest(run->Node, params, &test, TRUE) != HWA_SUCCESS) {
        return Fail(kStartFailed);
    }
    // Each register is read, counted in FifoSaved and only then written. A write that fails is
    // therefore still restored, while a register that could not be read is left alone: if the
    // second read fails, FifoSaved is 1 and only the saturation is put back.
    for (u32 i = 0; i < kFifoRegisterCount; i++) {
        const FifoRegister& r = kFifoRegisters[i];
        if (HwaReadPhyRegister16Ex(h, QUILLO_YONN_VENDOR_DEVICE, r.Register, &run->SavedFifo[i]) !=
            HWA_SUCCESS) {
            return Fail(r.ReadFailed);
        }
        run->FifoSaved = i + 1;
        if (!WritePhy(h, r.Register, r.TestValue)) {
            return Fail(r.WriteFailed);
        }
    }
    return true;
}

// The attempts: true when the backpressure signal was seen (and went idle again in time).
bool RunFifoAttempts(FifoRun* run, TEVO_TXRX_PARAMETERS* params, u32 bit) {
    HWA_ADAPTER_HANDLE h = run->Handle;
    // The level of the bit before the first burst is taken as idle, and the signal counts as seen
    // once the bit differs from it, so it does not matter whether active means 1 or 0.
    u32 idle = 0;
    if (!ReadStatusBit(h, bit, &idle)) {
        return Fail("Can't read MAC backpressure status.\n");
    }
    const u32 queue = HwaGetCurrentTxQueue(h);
    // The frame's source is the port's address as it is now.
    (void)HwaReadAdapterMacAddress(h, run->Node->MacAddress);
    const u16 length = _TevoBuildPacket(run->Node, params, NULL, 0, NULL, run->Buffer);
    // The count is passed by address, so it is set anew before each load and each transmit instead
    // of being reused from the call before.
    u32 count = TEVO_QUILLO_FIFO_RING;
    if (length == 0 || HwaLoadPackets(h, queue, run->Buffer, length, length, &count) != HWA_SUCCESS) {
        return Fail("ERROR - Can't load packets.\n");
    }
    // At most 15 bursts. Attempts 0 to 4 run with the 600 that PrepareFifoRun wrote; attempt 5
    // writes 550 and attempt 14, the last, writes 100, which still lies above the low threshold of
    // 10.
    for (u32 attempt = 0; attempt < TEVO_QUILLO_FIFO_ATTEMPTS; attempt++) {
        if (attempt >= TEVO_QUILLO_FIFO_LOWER_FROM &&
            !WritePhy(h, QUILLO_YONN_FIFO_THRESHOLD_HIGH, _TevoQuilloFifoThresholdHigh(attempt))) {
            return Fail(kFifoRegisters[kHighIndex].WriteFailed);
        }
        count = TEVO_QUILLO_FIFO_RING;
        if (_HwaQuilloTransmitPackets(h, queue, 0, 0, 0, &count) != HWA_SUCCESS) {
            return Fail("Can't transmit packets for FIFO test.\n");
        }
        // Starts at the idle level so that the message after the polls has a defined value even if
        // no status read succeeded.
        u32 value = idle;
        bool seen = false;
        // Up to 40 looks with 1 microsecond after each miss. A failed read counts as a miss and is
        // simply tried again.
        for (u32 poll = 0; poll < TEVO_QUILLO_FIFO_POLLS && !seen; poll++) {
            seen = ReadStatusBit(h, bit, &value) && value != idle;
            if (!seen) {
                HwaDelayMicroseconds(1);
            }
        }
        // A detection ends the test either way. After 200 ms the bit must be back at its idle
        // level; if it is not, or cannot be read, the run fails without another attempt.
        if (seen) {
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Backpressure signal detected.\n");
            HwaDelayMilliseconds(TEVO_QUILLO_FIFO_IDLE_MS);
            if (!ReadStatusBit(h, bit, &value) || value != idle) {
                return Fail("Backpressure signal didn't switch to inactive.\n");
            }
            return true;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "MAC did't get backpressure signal.0x%08X - 0x%08X\n", value,
                            idle);
        // From the second attempt on, two more frames are loaded before the next burst; after
        // attempt 0 the ring is used again as it was first loaded.
        if (attempt > 0) {
            count = TEVO_QUILLO_FIFO_REFILL;
            if (HwaLoadPackets(h, queue, run->Buffer, length, length, &count) != HWA_SUCCESS) {
                return Fail("ERROR - Can't load rest of packets to fill ring.\n");
            }
        }
        HwaDelayMilliseconds(TEVO_QUILLO_FIFO_RETRY_MS);
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Not successful FIFO test loop %d.\n", (int)attempt);
    }
    // Reached only when no attempt saw the signal. Nothing is printed here because every attempt
    // has already logged its own lines.
    return false;
}

// Puts back what the run changed: false when a PHY register could not be restored.
bool FinishFifoRun(FifoRun* run) {
    HWA_ADAPTER_HANDLE h = run->Handle;
    bool restored = true;
    // Index 1 is the high threshold, 2 the low one and 0 the saturation. With FifoSaved at 2 the
    // high threshold and the saturation are written back and the low one is skipped. A failed
    // write is reported but does not end the loop, so the others are still restored.
    for (u32 i : kRestoreOrder) {
        if (i < run->FifoSaved && !WritePhy(h, kFifoRegisters[i].Register, run->SavedFifo[i])) {
            restored = Fail(kFifoRegisters[i].RestoreFailed);
        }
    }
    if (run->LinkChanged) {
        (void)HwaResetLink(h, &run->Saved, NULL);
    }
    if (run->ResourcesChanged) {
        (void)HwaFreeTransmitResources(h);
        (void)HwaAllocateTransmitResources(h, run->SavedDescriptors, 0);
    }
    (void)HwaStopAdapter(h);
    // Only the FIFO registers decide the result; what the link reset, the ring allocation and the
    // stop return is ignored. The adapter is stopped last, on every path, even if PrepareFifoRun
    // gave up at its first check.
    return restored;
}

} // namespace

// Both sides are cut to the port mask, so higher bits of either word do not matter. A pin that
// names this port but has its direction bit set still gives the OTHER bit.
u32 _TevoQuilloBackpressureBit(u32 selector, u32 port) {
    const bool own = (selector & QUILLO_GPIO_CTL_PORT_MASK) == (port & QUILLO_GPIO_CTL_PORT_MASK) &&
                     (selector & QUILLO_GPIO_CTL_PIN_DIR) == 0;
    return own ? QUILLO_PRTMAC_BACKPRESSURE_OWN : QUILLO_PRTMAC_BACKPRESSURE_OTHER;
}

// Attempt 5 gives 600 - 50 * (5 - 4) = 550. The result reaches 0 at attempt 16 and the unsigned
// subtraction would wrap from 17 on, so raising TEVO_QUILLO_FIFO_ATTEMPTS above 17 needs a smaller
// step or a floor.
u32 _TevoQuilloFifoThresholdHigh(u32 attempt) {
    if (attempt < TEVO_QUILLO_FIFO_LOWER_FROM) {
        return TEVO_QUILLO_FIFO_TEST_HIGH;
    }
    return TEVO_QUILLO_FIFO_TEST_HIGH -
           TEVO_QUILLO_FIFO_LOWER_STEP * (attempt - (TEVO_QUILLO_FIFO_LOWER_FROM - 1));
}

// ---- cable quality ---------------------------------------------------------------------------------------

HWA_STATUS _TevoQuilloGetCableQualityAq(TEVO_ADAPTER_NODE* node, void* valueOut, void* recordOut) {
    if (node == NULL || valueOut == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32* value = static_cast<u32*>(valueOut);
    // A caller that wants no details passes NULL for the record; the writes then go to this local
    // one, and the code below needs no checks.
    TEVO_CABLE_QUALITY_RESULT local{};
    TEVO_CABLE_QUALITY_RESULT* record =
        recordOut != NULL ? static_cast<TEVO_CABLE_QUALITY_RESULT*>(recordOut) : &local;
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Entering function _TevoQuilloGetCableQualityAq ...\n");
    const HWA_STATUS failed = _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
    // Taken before the outputs are written: when the PHY cannot be had, *value and the caller's
    // record are still untouched.
    if (HwaAcquirePhyInterfaceOwnership(h) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Can't disable FW link management for Cable Test!\n");
        return failed;
    }
    _TevoCableStartRecord(record, TEVO_CABLE_START_DISTANCE_EXTERNAL);
    u32 reflections[TEVO_TDR_PAIRS] = {};
    BOOLEAN good = FALSE;
    HWA_STATUS result = HWA_SUCCESS;
    u16 status = 0;
    // FALSE means that the measurement did not complete; `good` is then not looked at and *value
    // stays as the caller left it. The flag only counts after TRUE.
    if (_TevoGenericGetCableQualityAq(node, reflections, &good) == FALSE) {
        result = failed;
    } else if (good != FALSE) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Final Result: Channel Good\n");
        *value = TEVO_CABLE_QUALITY_GOOD;
        // Starts the record again with distance 0, replacing the external start distance set
        // before the measurement.
        _TevoCableStartRecord(record, 0);
    } else if (HwaReadPhyRegister16Ex(h, TEVO_TDR_MMD_DEVICE, TEVO_TDR_STATUS, &status) != HWA_SUCCESS) {
        // The TDR found a fault; a status that cannot be read must not read as four good pairs.
        *value = TEVO_CABLE_QUALITY_HARD_FAULT;
        record->FaultKind = TEVO_CABLE_FAULT_TEST_ERROR;
        result = failed;
    } else {
        // Only a completed measurement with a fault and a readable status word gets here; the
        // grading fills both value and record, and its status becomes the result.
        result = _TevoCableGradeExternalPairs(status, reflections, record, value);
    }
    (void)HwaReleasePhyInterfaceOwnership(h);
    return result;
}

// ---- overheating alarms ----------------------------------------------------------------------------------

HWA_STATUS _TevoQuilloTestOverheatingAlarms(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    // Without the PHY the test has checked nothing: that is no pass.
    if (HwaAcquirePhyInterfaceOwnership(h) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "Can't disable FW link management for alarm test.\n");
        return _TevoMakeStatus(TEVO_STATUS_TEST_NOT_SUPPORTED);
    }
    // Temperature and threshold are both read before anything is written, so a failure of either
    // leaves the PHY's threshold unchanged.
    s8 temperature = 0;
    s8 saved = 0;
    bool passed = false;
    bool thresholdKnown = false;
    if (_HwaQuilloYonnGetPhyTemperature(h, &temperature) != HWA_SUCCESS) {
        (void)Fail("Can't read PHYs temperature.\n");
    } else if (_HwaQuilloYonnGetPhyTemperatureThreshold(h, &saved) != HWA_SUCCESS) {
        (void)Fail("Can't read PHYs temperature threshold.\n");
    } else {
        // From here on the threshold may be altered. After a complete pass RunAlarmSteps has
        // already put it back; after any failed step the check below writes the saved value again,
        // whichever step it was.
        thresholdKnown = true;
        passed = RunAlarmSteps(h, temperature, saved);
    }
    // A threshold never read is not written back: it would be a made-up value.
    if (!passed && thresholdKnown && _HwaQuilloYonnSetPhyTemperatureThreshold(h, saved) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "%s", kRestoreThreshold);
    }
    (void)HwaReleasePhyInterfaceOwnership(h);
    // Every failure after the PHY was taken gives the same status; which step it was shows only in
    // the debug output.
    return passed ? HWA_SUCCESS : _TevoMakeStatus(TEVO_STATUS_INCORRECT_FAILURE_REPORTING);
}

// ---- FIFO backpressure -----------------------------------------------------------------------------------

HWA_STATUS _TevoQuilloTestFifo(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    (void)stop;
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _TevoQuilloInterfaceOf(node);
    // Zeroed, so the flags, FifoSaved and Buffer say that nothing was changed until PrepareFifoRun
    // records otherwise; FinishFifoRun relies on this after an early failure.
    FifoRun run{};
    run.Node = node;
    run.Handle = node->AdapterHandle;
    // The ring as it was, so that the test leaves the transmit path as it found it.
    run.SavedDescriptors = CurrentTxRing(iface);
    TEVO_TXRX_PARAMETERS params{};
    params.PacketsToSend = TEVO_QUILLO_FIFO_RING;
    params.PacketSize = TEVO_QUILLO_FIFO_FRAME_BYTES;
    params.PacketFormat = TEVO_QUILLO_FIFO_FORMAT;
    params.AcceptBroadcastPackets = 1;
    params.ContinueOnMissingPacket = 1;
    params.ClearStatsCounts = 1;
    params.IgnoreLinkStatus = 1;

    u32 bit = 0;
    bool passed = PrepareFifoRun(&run, &params, &bit);
    if (passed) {
        run.Buffer = static_cast<u8*>(HwaAllocateMemory(TEVO_QUILLO_FIFO_BUFFER_BYTES, __FILE__, __LINE__));
        passed =
            run.Buffer != NULL ? RunFifoAttempts(&run, &params, bit) : Fail("ERROR - Can't load packets.\n");
    }
    // FinishFifoRun has to stand left of the &&: the other way round, a failed test would
    // short-circuit and the PHY, link and ring would not be restored. A failed restore also turns
    // a passed test into a failed one.
    passed = FinishFifoRun(&run) && passed;
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, passed ? "FIFO test succeeded.\n" : "FIFO test failed.\n");
    // Released only after FinishFifoRun has stopped the adapter, so the frame outlives the
    // transmit work.
    HwaFreeMemory(run.Buffer, __FILE__, __LINE__);
    return passed ? HWA_SUCCESS : _TevoMakeStatus(TEVO_STATUS_FIFO_TEST_FAILED);
}

// ---- fill rows -------------------------------------------------------------------------------------------

BOOLEAN _TevoQuilloHasCopperPhy(const TEVO_FILL_CONTEXT* context) {
    const u16 device = DeviceIdOf(context->Node);
    return device == QUILLO_DEV_ID_COPPER_PHY || device == QUILLO_DEV_ID_AQUANTIA_PHY ? TRUE : FALSE;
}

// Names other devices than _TevoQuilloHasCopperPhy does, so a board gets at most one of the two
// rows.
BOOLEAN _TevoQuilloHasFifoPhy(const TEVO_FILL_CONTEXT* context) {
    const u16 device = DeviceIdOf(context->Node);
    return device == QUILLO_DEV_ID_YONN_PHY_A || device == QUILLO_DEV_ID_YONN_PHY_B ? TRUE : FALSE;
}

// Each table names just the slots provided here; the remaining members get their default
// initialisation.
HWA_PARTIAL_TABLE_BEGIN
const TEVO_FUNCTION_TABLE _TevoQuilloCableSlots = {.GetCableQuality = _TevoQuilloGetCableQualityAq};
const TEVO_FUNCTION_TABLE _TevoQuilloPhyTestSlots = {
    .TestFifo = _TevoQuilloTestFifo,
    .TestOverheatingAlarms = _TevoQuilloTestOverheatingAlarms,
};
HWA_PARTIAL_TABLE_END
