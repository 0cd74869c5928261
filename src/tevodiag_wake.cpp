// The wake-up filter, EEE, flash security and external-PHY cable tests (see the header).
#include "tevodiag_wake.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_feature.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

namespace {

// One wake-up frame of the test: its packet format, whether it goes to the node's own address (else
// broadcast), the status bits it may latch and its two result lines.
struct WakeFrame {
    // Handed to _TevoFeatureSetPacketFormat before the headers are built, so it replaces whatever
    // format the caller's parameter record held.
    u32 PacketFormat;
    // Decides whether the node's MAC address is written over the destination in the Ethernet
    // header; when false, the header keeps the destination it was created with.
    bool ToNode;
    // Works both ways in _TevoWakeUpStatusPasses: at least one of these bits must be latched, and
    // no bit outside them may be.
    u32 Allowed;
    const char* FailLine;
    const char* PassLine;
};

// The row number is the frame index used by WakeOneFrame, _TevoWakeUpAllowedStatus and
// _TevoWakeUpStatusPasses. Reordering rows therefore changes which mask an index means to callers
// of the last two. Each row's result lines name the bits of its mask, so the two must be edited
// together.
constexpr WakeFrame kWakeFrames[TEVO_WAKE_UP_FRAMES] = {
    {TEVO_WAKE_UP_FORMAT_MAGIC, false,
     TEVO_WAKE_UP_STATUS_MAGIC | TEVO_WAKE_UP_STATUS_MULTICAST | TEVO_WAKE_UP_STATUS_BROADCAST,
     "TevoTestWakeUpFilters: Error, filter check fail for MAG / MC / BC.\n",
     "TevoTestWakeUpFilters: Filter check for MAG / MC / BC passed!\n"},
    {TEVO_WAKE_UP_FORMAT_MAGIC, true, TEVO_WAKE_UP_STATUS_MAGIC | TEVO_WAKE_UP_STATUS_EXACT,
     "TevoTestWakeUpFilters: Error, filter check fail for MAG / EX.\n",
     "TevoTestWakeUpFilters: Filter check for MAG / EX passed!\n"},
    {TEVO_WAKE_UP_FORMAT_RANDOM, false, TEVO_WAKE_UP_STATUS_BROADCAST | TEVO_WAKE_UP_STATUS_MULTICAST,
     "TevoTestWakeUpFilters: Error, filter check fail for BC / MC.\n",
     "TevoTestWakeUpFilters: Filter check for BC / MC passed!\n"},
};

// Builds wake-up frame 'index' into the buffer: TCP in IPv4, an IEEE 1588 header and Ethernet II, the
// Ethernet destination broadcast unless the frame goes to the node. The frame length, 0 when nothing
// could be built.
u16 WakeBuildFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const WakeFrame& frame,
                   u8* buffer) {
    // Overwrites the format in the caller's record for this frame and does not put the old one
    // back.
    _TevoFeatureSetPacketFormat(params, frame.PacketFormat);
    (void)_TevoClearHeaderStack(node);
    (void)_TevoAddHeader(node, TEVO_HEADER_TCP);
    (void)_TevoAddHeader(node, TEVO_HEADER_IPV4);
    (void)_TevoAddHeader(node, TEVO_HEADER_PTP);
    // Ethernet is added last, after the headers it carries. The returned record is kept because
    // its destination may still have to be changed before the stack is turned into a frame.
    TEVO_PACKET_HEADER* ethernet = _TevoAddHeader(node, TEVO_HEADER_ETHERNET);
    if (ethernet != NULL && frame.ToNode) {
        // The destination address takes the first six bytes of an Ethernet header, so the copy
        // starts at offset 0. It has to happen before the build below, which writes the frame from
        // these header records.
        std::memcpy(ethernet->Header, node->MacAddress, sizeof node->MacAddress);
    }
    return _TevoBuildPacketFromHeaders(node, params, NULL, 0, buffer);
}

// One wake-up frame out and back, then its status check. 0 when it passed.
HWA_STATUS WakeOneFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 index,
                        TEVO_FEATURE_BUFFERS* buffers, TEVO_STOP_FLAG stop) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const WakeFrame& frame = kWakeFrames[index];
    const u16 length = WakeBuildFrame(node, params, frame, buffers->TxBuffer);

    // The filters are programmed again for each frame, before it is sent, so the check of one
    // frame does not rely on what the previous exchange left behind.
    HWA_STATUS status = HwaSetWakeUpFilters(handle, TEVO_WAKE_UP_FILTERS);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Status bits are latched, so those of the previous frame must go before this one is sent.
    // Otherwise a broadcast bit left by frame 0 would make frame 1, which may latch only the magic
    // and exact bits, fail its check.
    status = HwaClearWakeUpStatus(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }

    status = _TevoWakeUpFrameExchange(node, params, buffers, length, stop, TEVO_DEBUG_TEST_ERRORS,
                                      TEVO_DEBUG_TEST_TRACE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Read after the exchange has received the frame, since before that the filters may not have
    // seen it. A failed exchange returns above without a status check.
    u32 wakeUpStatus = 0;
    status = HwaGetWakeUpStatus(handle, &wakeUpStatus);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (!_TevoWakeUpStatusPasses(index, wakeUpStatus)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%s", frame.FailLine);
        return _TevoMakeStatus(TEVO_STATUS_WAKE_UP_PACKET_NOT_DETECTED);
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "%s", frame.PassLine);
    return HWA_SUCCESS;
}

// An EEE setting, 0 when it cannot be read.
u32 WakeEeeSetting(HWA_ADAPTER_HANDLE handle, u32 setting) {
    // An unreadable setting looks the same as one that is off. For the idle setting this means
    // "not idling": the callback then ends the traffic, and the checks in TevoGenericTestEee
    // report idle as missing.
    u32 value = 0;
    if (HwaGetEeeSetting(handle, setting, &value) != HWA_SUCCESS) {
        return 0;
    }
    return value;
}

HWA_STATUS WakeLowPowerIdleMissing() {
    return _TevoMakeStatus(TEVO_STATUS_LOW_POWER_IDLE_NOT_ACHIEVED);
}

// A TDR register of the external PHY; FALSE when it could not be read.
bool WakeReadTdr(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value) {
    return HwaReadPhyRegister16Ex(handle, TEVO_TDR_MMD_DEVICE, reg, value) == HWA_SUCCESS;
}

} // namespace

// ---- wake-up filters -------------------------------------------------------------------------------------

u32 _TevoWakeUpAllowedStatus(u32 frame) {
    // An index past the table yields an empty mask, and _TevoWakeUpStatusPasses then refuses
    // whatever status it is given, because no bit can match.
    return frame < TEVO_WAKE_UP_FRAMES ? kWakeFrames[frame].Allowed : 0;
}

BOOLEAN _TevoWakeUpStatusPasses(u32 frame, u32 wakeUpStatus) {
    const u32 allowed = _TevoWakeUpAllowedStatus(frame);
    // For frame 1 the mask is MAGIC and EXACT. A status of EXACT alone passes, as does MAGIC with
    // EXACT. EXACT with BROADCAST fails on the second half of the test because of the extra bit,
    // and 0 fails on the first half because nothing woke.
    return (wakeUpStatus & allowed) != 0 && (wakeUpStatus & ~allowed) == 0 ? TRUE : FALSE;
}

HWA_STATUS TevoTestWakeUpFilters(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                 HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Running Wake Up Filters Test\n");
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    (void)_TevoSetupLoopbackMode(node, linkSettings);
    (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);

    HWA_STATUS status = HWA_SUCCESS;
    // Both pointers start as NULL because the release below is shared by the path where the
    // allocation failed.
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    if (!_TevoFeatureAllocateBuffers(&buffers)) {
        status = HWA_RESOURCE_ALLOCATION_FAILED;
    } else {
        // The loop condition ends the test at the first frame that fails, so that frame's status
        // is the one returned and later frames are not sent.
        for (u32 index = 0; index < TEVO_WAKE_UP_FRAMES && status == HWA_SUCCESS; index++) {
            status = WakeOneFrame(node, params, index, &buffers, stop);
        }
    }
    _TevoFeatureFreeBuffers(&buffers);
    (void)HwaStopAdapter(handle);
    return status;
}

// ---- EEE
// ---------------------------------------------------------------------------------------------------

void TevoEeeTestCallback(void* context) {
    TEVO_EEE_CALLBACK_CONTEXT* ctx = static_cast<TEVO_EEE_CALLBACK_CONTEXT*>(context);
    if (ctx == NULL || ctx->Node == NULL) {
        return;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "TevoEeeTestCallback: Running the EEE test callback.\n");
    // Time is counted in calls, not read from a clock, so it is right only as far as the calls
    // keep to the interval. With an interval of 100 and a limit of 1000, say, the tenth call
    // reaches 1000 and still goes on, and the eleventh gives up.
    ctx->ElapsedMs += ctx->Node->CallbackInterval;
    // Tested before the idle state, so a call past the limit reports a failure even if the link
    // has just left idle.
    if (ctx->ElapsedMs > TEVO_EEE_CALLBACK_LIMIT_MS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "TevoEeeTestCallback: Error, test took too much time.\n");
        if (ctx->Stop != NULL) {
            _TevoWriteStopFlag(ctx->Stop, 1);
        }
        if (ctx->Status != NULL) {
            *ctx->Status = WakeLowPowerIdleMissing();
        }
        ctx->Done = TRUE;
        return;
    }
    if (WakeEeeSetting(ctx->Node->AdapterHandle, TEVO_EEE_SETTING_LOW_POWER_IDLE) != 0) {
        return; // still idling: the traffic has not reached the link yet
    }
    if (ctx->Stop != NULL) {
        _TevoWriteStopFlag(ctx->Stop, 1);
    }
    // Leaves the status alone: leaving idle is the expected outcome, and an earlier failure
    // recorded by the test must survive it.
    ctx->Done = TRUE;
}

HWA_STATUS TevoGenericTestEee(TEVO_ADAPTER_NODE* node, void* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "TevoGenericTestEee: Running the EEE Test\n");
    // Must be read before the reset and the default settings below change it, since the last step
    // restores EEE from this value. Support counts as on only when all three settings are nonzero;
    // a mix is restored as off.
    const BOOLEAN supportWasOn = WakeEeeSetting(handle, TEVO_EEE_SETTING_ENABLE_1) != 0 &&
                                         WakeEeeSetting(handle, TEVO_EEE_SETTING_ENABLE_2) != 0 &&
                                         WakeEeeSetting(handle, TEVO_EEE_SETTING_ENABLE_3) != 0
                                     ? TRUE
                                     : FALSE;
    (void)HwaResetAdapter(handle);

    HWA_LINK_SETTINGS local;
    HWA_LINK_SETTINGS* settings = static_cast<HWA_LINK_SETTINGS*>(linkSettings);
    if (settings == NULL) {
        // Cleared and given its size before the adapter's settings are read into it, then only the
        // loopback mode is changed. The record sits at function level because settings may point
        // to it until the traffic has ended.
        std::memset(&local, 0, sizeof local);
        local.Size = HWA_LINK_SETTINGS_SIZE;
        (void)HwaGetLinkSettings(handle, &local);
        local.LoopbackMode = HWA_LOOPBACK_PHY;
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "TevoGenericTestEee: Setting the PHY loopback.\n");
        settings = &local;
    }
    // Without a partner on the wire the EEE capabilities are not exchanged: the loopbacks force them.
    const bool forced =
        settings->LoopbackMode == HWA_LOOPBACK_PHY || settings->LoopbackMode == HWA_LOOPBACK_EXTERNAL;

    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        "TevoGenericTestEee: Setting the default values in the EEE Setup register.\n");
    (void)HwaSetDefaultEeeSettings(handle);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "TevoGenericTestEee: Enabling the EEE support.\n");
    (void)HwaEnableEee(handle, TRUE);

    TEVO_TXRX_PARAMETERS params;
    std::memset(&params, 0, sizeof params);
    // Started after EEE has been enabled, so the link comes up with it on. If the start fails, the
    // measurements are skipped, but the restore at the end still runs.
    HWA_STATUS status = _TevoStartAdapterForTest(node, &params, settings, TRUE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "TevoGenericTestEee: Error, adapter did not start. Status code %d.\n",
                            static_cast<int>(status));
    } else {
        if (forced) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "TevoGenericTestEee: Forcing the EEE autoneg.\n");
            (void)HwaSetEeeSetting(handle, TEVO_EEE_SETTING_FORCE_AUTONEG, 1);
        }
        // Gives the idle link a little over a second without traffic to enter low-power idle
        // before the first check.
        HwaDelayMilliseconds(1000);
        HwaDelayMicroseconds(100);
        if (WakeEeeSetting(handle, TEVO_EEE_SETTING_LOW_POWER_IDLE) == 0) {
            // The failure is noted but the test goes on to the traffic. Nothing later sets the
            // status back to success, so this result reaches the caller unless a failed
            // registration replaces it.
            status = WakeLowPowerIdleMissing();
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "TevoGenericTestEee: Error, no LPI state before transmit.\n");
        }

        // Holds a pointer to the local status and lives on this stack frame, so the callback must
        // be unregistered before the block ends.
        TEVO_EEE_CALLBACK_CONTEXT context = {node, stop, &status, 0, FALSE};
        const HWA_STATUS registered =
            TevoRegisterCallback(node, TevoEeeTestCallback, TEVO_EEE_CALLBACK_INTERVAL_MS, &context);
        if (registered != HWA_SUCCESS) {
            // Without its callback nothing ends the count-less traffic, and unregistering afterwards
            // would take the callback of whoever holds the node's slot away.
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "TevoGenericTestEee: Error, the EEE callback could not be registered.\n");
            status = registered;
        } else {
            // Traffic without a count: the callback ends it once the link left low-power idle.
            params.PacketsToSend = 0xFFFFFFFFu;
            _TevoFeatureSetPacketFormat(&params,
                                        static_cast<u32>(TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, 0)));
            // The adapter is already running with EEE enabled and possibly forced; a reset by the
            // traffic engine would throw that set-up away.
            params.DontResetAdapter = TRUE;
            // The engine gets its own copy of the parameters. Its return value is dropped because
            // the verdict comes from the idle checks and the callback.
            TEVO_TXRX_PARAMETERS traffic = params;
            (void)TevoTestTransmitAndReceive(node, &traffic, settings, NULL, 0, NULL, stop);
            // Done means the callback raised the flag, so it is lowered again and the caller does
            // not take it for a cancelled run. A stop the caller asked for, with Done still false,
            // stays raised.
            if (context.Done) {
                _TevoWriteStopFlag(stop, 0);
            }

            // With the traffic over, the link gets 500 microseconds to fall back into low-power
            // idle before it is checked again.
            HwaDelayMicroseconds(500);
            if (WakeEeeSetting(handle, TEVO_EEE_SETTING_LOW_POWER_IDLE) == 0) {
                status = WakeLowPowerIdleMissing();
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "TevoGenericTestEee: Error, no LPI state after transmit.\n");
            }

            (void)TevoUnregisterCallback(node);
        }
        // Undoes the forcing under the same condition that applied it, and while the adapter is
        // still started.
        if (forced) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "TevoGenericTestEee: Disabling the EEE autoneg.\n");
            (void)HwaSetEeeSetting(handle, TEVO_EEE_SETTING_FORCE_AUTONEG, 0);
        }
        (void)HwaStopAdapter(handle);
    }

    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        "TevoGenericTestEee: Restoring initial state of EEE support.\n");
    (void)HwaEnableEee(handle, supportWasOn);
    return status;
}

// ---- flash security
// ------------------------------------------------------------------------------------------

HWA_STATUS TevoGenericTestFlashSecurity(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "TevoGenericTestFlashSecurity: Running FLASH security Test\n");
    const u32 mode = HwaGetNvmProgrammingMode(node->AdapterHandle);
    // Only the normal mode passes. A mode reported as not implemented gives "not supported" rather
    // than a failure, and any other value, including one added later, counts as failed.
    if (mode == TEVO_NVM_MODE_NORMAL) {
        return HWA_SUCCESS;
    }
    if (mode == TEVO_NVM_MODE_NOT_IMPLEMENTED) {
        return _TevoMakeStatus(TEVO_STATUS_TEST_NOT_SUPPORTED);
    }
    return _TevoMakeStatus(TEVO_STATUS_FLASH_SECURITY_TEST_FAILED);
}

// ---- cable diagnostic through an external PHY
// --------------------------------------------------------------

BOOLEAN _TevoGenericGetCableQualityAq(TEVO_ADAPTER_NODE* node, u32* distances, BOOLEAN* cableGood) {
    // The return value and cableGood answer different questions: FALSE means that no measurement
    // was completed, while TRUE with cableGood FALSE means that it ran and the cable did not pass.
    if (node == NULL || distances == NULL || cableGood == NULL) {
        return FALSE;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    *cableGood = FALSE;
    (void)HwaResetAdapter(handle);
    HwaDelayMilliseconds(50);
    // The caller's array must have room for TEVO_TDR_PAIRS entries. Clearing it first means that a
    // measurement that times out leaves zeros instead of old distances.
    std::memset(distances, 0, TEVO_TDR_PAIRS * sizeof distances[0]);

    (void)HwaWritePhyRegister16Ex(handle, TEVO_TDR_MMD_DEVICE, TEVO_TDR_CONTROL, TEVO_TDR_START);
    HwaDelayMilliseconds(10);
    // A read that fails counts as still running: a PHY that does not answer has not completed anything.
    bool running = true;
    // Waits at most TEVO_TDR_POLLS times TEVO_TDR_POLL_MS. The duration in the message below is
    // fixed text, so a change to either constant must be carried over to it.
    for (u32 poll = 0; poll < TEVO_TDR_POLLS; poll++) {
        u16 control = 0;
        // The running bit is looked at only when the read succeeded, since the || stops at a
        // failed read.
        running = !WakeReadTdr(handle, TEVO_TDR_CONTROL, &control) || (control & TEVO_TDR_RUNNING) != 0;
        if (!running) {
            break;
        }
        HwaDelayMilliseconds(TEVO_TDR_POLL_MS);
    }
    if (running) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "TDR function did not complete in 20 sec.\n");
        return FALSE;
    }

    // Pair A's register comes first and its distance goes last: the caller's array runs D, C, B, A.
    for (u32 pair = 0; pair < TEVO_TDR_PAIRS; pair++) {
        // Starts at 0 so that a register that cannot be read is reported as 0 meters and not as
        // the previous pair's distance.
        u16 reflection = 0;
        (void)WakeReadTdr(handle, TEVO_TDR_PAIR_A_REFLECTION + 2 * pair, &reflection);
        const u32 meters = static_cast<u32>(reflection) >> TEVO_TDR_REFLECTION_SHIFT;
        // With four pairs, pair A (0) goes to entry 3 and pair B (1), whose register is two
        // further on, goes to entry 2, down to pair D in entry 0.
        distances[TEVO_TDR_PAIRS - 1 - pair] = meters;
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Distance for Pair %c worst Reflection - %d meters\n",
                            static_cast<int>('A' + pair), static_cast<int>(meters));
    }

    // A status that cannot be read does not vouch for the cable.
    u16 result = 0;
    if (!WakeReadTdr(handle, TEVO_TDR_STATUS, &result) || (result & TEVO_TDR_STATUS_FAULTS) != 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "TDR results indicate bad cable\n");
    } else {
        *cableGood = TRUE;
    }
    // Reached for a faulty cable too; the distances are valid output in that case, and the verdict
    // is in cableGood.
    return TRUE;
}

// The transmit buffer must already hold a built frame of the given length; nothing is built here.
// The filters and the wake-up status are also the caller's business: WakeOneFrame sets and clears
// them before the call and reads the status after it. The two masks let the caller choose the
// debug levels for failures and for progress.
HWA_STATUS _TevoWakeUpFrameExchange(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                    TEVO_FEATURE_BUFFERS* buffers, u16 length, TEVO_STOP_FLAG stop,
                                    HWA_DEBUG_MASK failMask, HWA_DEBUG_MASK traceMask) {
    if (node == NULL || params == NULL || buffers == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // A send that fails returns at once, without waiting for a frame that cannot come back.
    HWA_STATUS status =
        _TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), buffers->TxBuffer, length, NULL);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(failMask, "TevoTestWakeUpFilters: Error, packet did not transmit.\n");
        return status;
    }
    u32 rxSize = 0;
    // Readies the receive buffer and sets rxSize, which the receive call takes by address, so this
    // has to come before the poll.
    _TevoFeaturePrepareReceive(buffers->RxBuffer, &rxSize);
    status = _TevoPollForAndReceivePacket(node, params, HwaGetCurrentRxQueue(handle), buffers->RxBuffer,
                                          &rxSize, stop, NULL);
    if (status == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
        HwaMaskedDebugPrint(failMask, "TevoTestWakeUpFilters: Packet was not received.\n");
        return status;
    }
    if (status == TEVO_STATUS_PACKET_FAILED_VALIDATION) {
        HwaMaskedDebugPrint(failMask, "TevoTestWakeUpFilters: Packet validation error.\n");
        return status;
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    HwaMaskedDebugPrint(traceMask, "TevoTestWakeUpFilters: Test successfully received packet.\n");
    return HWA_SUCCESS;
}
