// The 10-gigabit family's loopback tests (tundro_d_lb.h).
#include "tundro_d_lb.h"

#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwamactypes.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "../shared/tundro_phy.h"
#include "../shared/tundro_regs.h"
#include "tevodiag_familyloop.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tundro_d.h"
#include "../tundro_i.h"

namespace {

constexpr HWA_DEBUG_MASK kTrace = TEVO_DEBUG_TEST_TRACE;
constexpr HWA_DEBUG_MASK kFailure = TEVO_DEBUG_TEST_ERRORS;
constexpr HWA_DEBUG_MASK kRequestError = HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY;

// The units' last frames drain this long before they are turned off.
constexpr u32 kUnitsDrainMs = 5;

// The preconfigured loopback: 50000 frames of random sizes from 64 to 4096 bytes, at most 10 missing.

// The external loopback's frames: diagnostic frames with an incrementing payload, 1008 bytes.
constexpr u32 kExternalPacketSize = 1008;

// Speeds of the external loopback in Mb/s, the capability bit of each and the forced speed code.
constexpr u32 kSpeed10 = 10;
constexpr u32 kSpeed100 = 100;
constexpr u32 kSpeed1000 = 1000;
constexpr u32 kSpeed10000 = 10000;
constexpr u32 kForcedOtherSpeed = 0x8000u;

HWA_STATUS MakeStatus(HWA_STATUS code) {
    return _TevoMakeStatus(code);
}

// Keeps a NULL pointer out of the %s of the debug prints when a status has no text.
const char* StatusText(HWA_STATUS status) {
    const char* text = HwaGetStatusText(status);
    return text != NULL ? text : "";
}

// The 64-bit packet counters are printed with %d, which takes an int.
int AsInt(u64 value) {
    return static_cast<int>(value);
}

void SetBothUnits(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    (void)HwaSetTransmitUnit(handle, enable);
    (void)HwaSetReceiveUnit(handle, enable);
}

// The structure carries its own size, which has to be filled in before the query. The query's
// status is not checked; if it writes nothing, the caller gets zeros apart from Size.
HWA_LINK_SETTINGS CurrentLinkSettings(HWA_ADAPTER_HANDLE handle) {
    HWA_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(handle, &settings);
    return settings;
}

// Without a 10-gigabit interface the type is the unknown one, so comparisons with a particular PHY
// simply do not match.
u32 PhyTypeOf(TEVO_ADAPTER_NODE* node) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    return iface != NULL ? iface->hw.phy.type : tundro_phy_unknown;
}

// The family's copper PHYs come out of reset with their PMA possibly in low power, which stops their
// loops as a powered-down PHY would.
void WakePhyPma(TEVO_ADAPTER_NODE* node) {
    // Other PHY types are left alone. For these two the control register is read, only the
    // low-power bit is taken out, and the rest is written back as found.
    const u32 phy = PhyTypeOf(node);
    if (phy != tundro_phy_tn && phy != tundro_phy_copper_int) {
        return;
    }
    u16 control = 0;
    (void)HwaReadPhyRegister16Ex(node->AdapterHandle, TUNDRO_MDIO_MMD_PMA_PMD, TUNDRO_MDIO_PMA_PMD_CONTROL,
                                 &control);
    (void)HwaWritePhyRegister16Ex(node->AdapterHandle, TUNDRO_MDIO_MMD_PMA_PMD, TUNDRO_MDIO_PMA_PMD_CONTROL,
                                  static_cast<u16>(control & ~TUNDRO_MDIO_PMA_PMD_LOW_POWER));
}

// The t106_a's PHY loops (PHY or transceiver) need their link, and the firmware-managed and clause-22
// PHYs a further moment before they pass frames.
void WaitForT106aPhyLoop(TEVO_ADAPTER_NODE* node, const TEVO_TXRX_PARAMETERS* params, u32 stateMode,
                         TEVO_STOP_FLAG stop) {
    // Both conditions must hold: a t106_a, and a PHY or transceiver loop. MAC loops and other
    // controllers return without waiting.
    if (_TevoTundroMacTypeOf(node) != HWA_TUNDRO_MAC_T106_A ||
        (stateMode != HWA_LOOPBACK_PHY && stateMode != HWA_LOOPBACK_TRANSCEIVER)) {
        return;
    }
    (void)_TevoPollForLink(node, stop, TEVO_DEFAULT_LINK_TIMEOUT_MS, params->IgnoreLinkStatus);
    // The poll's result is dropped, so the extra wait follows whether or not the link came up; a
    // dead link shows later as missing frames.
    const u32 phy = PhyTypeOf(node);
    if (phy == tundro_phy_t106_fw || phy == tundro_phy_m88) {
        HwaDelayMilliseconds(TEVO_TUNDRO_PHY_LOOP_SETTLE_MS);
    }
}

// Turns a speed in Mb/s into the full-duplex code to force, for example 1000 into
// HWA_LINK_1000_FULL. The external loopback uses the same constants as capability bits, so a speed
// added here also needs a row in its step table.
u32 ForcedCodeOf(u32 speed) {
    switch (speed) {
    case kSpeed10:
        return HWA_LINK_10_FULL;
    case kSpeed100:
        return HWA_LINK_100_FULL;
    case kSpeed1000:
        return HWA_LINK_1000_FULL;
    case kSpeed10000:
        return HWA_LINK_10G_FULL;
    default:
        return kForcedOtherSpeed;
    }
}

// The common signature of the MAC, PHY and transceiver entries, which lets the preconfigured test
// pick one by pointer.
typedef HWA_STATUS (*LOOPBACK_TEST)(TEVO_ADAPTER_NODE*, TEVO_TXRX_PARAMETERS*, HWA_LINK_SETTINGS*, u16, void*,
                                    TEVO_STOP_FLAG);

} // namespace

// ---- the loopback engine --------------------------------------------------------------------------------

u32 _TevoTundroLoopbackRetryLimit(u64 packetsToSend) {
    // The division rounds down, so a run shorter than one TEVO_TUNDRO_LOOPBACK_PACKETS_PER_RETRY
    // gives 0 and is lifted to the minimum; long runs get restarts in proportion to their length.
    const u32 limit = static_cast<u32>(packetsToSend) / TEVO_TUNDRO_LOOPBACK_PACKETS_PER_RETRY;
    return limit < TEVO_TUNDRO_LOOPBACK_MIN_RETRIES ? TEVO_TUNDRO_LOOPBACK_MIN_RETRIES : limit;
}

// The engine behind the MAC, PHY and transceiver loops. It starts the adapter in the wanted mode,
// checks that the mode took, then runs lock-step passes until one ends with something other than a
// missing frame, the packets are sent or the restarts run out. The returned status is that of the
// last pass. A NULL linkSettings is allowed and means no loopback.
HWA_STATUS _TevoTundroLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                               TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 limit = _TevoTundroLoopbackRetryLimit(params->PacketsToSend);

    (void)HwaReadAdapterMacAddress(handle, node->MacAddress);
    // Comes before the start, because a loop cannot carry frames while the PMA sleeps.
    WakePhyPma(node);
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    if (params->ClearStatsCounts) {
        (void)TevoClearAdapterStatistics(node);
    }

    // The mode the link reports after the start, not the one asked for: a loop that did not come up must
    // not run as if it had.
    HWA_LINK_STATE state;
    std::memset(&state, 0, sizeof(state));
    state.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkState(handle, &state);
    // Without settings the link must report HWA_LOOPBACK_NONE, so a loop left over from earlier is
    // refused as well.
    const u32 requested = linkSettings != NULL ? linkSettings->LoopbackMode : HWA_LOOPBACK_NONE;
    if (state.LoopbackMode != requested) {
        HwaMaskedDebugPrint(kFailure,
                            "Failing loopbackmode because loopback state could not be established\n");
        return MakeStatus(TEVO_STATUS_LOOPBACK_MODE_NOT_SET);
    }
    WaitForT106aPhyLoop(node, params, state.LoopbackMode, stop);

    TEVO_TEST_STATISTICS* s = &node->TestStatistics;
    HWA_STATUS status = HWA_SUCCESS;
    u32 retries = 0;
    do {
        // Kept for the progress check below: with 10 sent before, a pass must bring the counter to
        // at least 12 to earn a restart. At 11 the loop ends with the missing-frame status.
        const u64 before = _TevoCounterRead(&s->PacketsSent);
        status = _TevoGenericTestTransmitAndReceiveLockStep(node, params, node->MacAddress, payloadLength,
                                                            payload, stop);
        // Only a missing frame is worth a restart, and only after a pass that got somewhere.
        if (status != TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED || _TevoStopRequested(stop) ||
            _TevoCounterRead(&s->PacketsSent) <= before + 1) {
            break;
        }
        if (!params->ContinueOnMissingPacket && retries > limit) {
            break;
        }
        if (params->StopOnHwStatError) {
            // The threshold itself is still tolerated: with 5 allowed, 5 errors go on and 6 end
            // the run. The status stays the missing frame, so only the debug line tells that
            // hardware errors were the cause.
            const u32 errors = HwaGetHwStatFailures(handle);
            HwaMaskedDebugPrint(kTrace, "Errors: %d\n", static_cast<int>(errors));
            if (errors > params->HwStatErrorThreshold) {
                HwaMaskedDebugPrint(
                    kFailure,
                    "_TevoTundroLoopback returning error due to HW errors (CRC or Alignment errors)\n");
                break;
            }
        }
        HwaMaskedDebugPrint(kTrace, "_TevoTundroLoopback resetting and continuing. Packets Sent: %d\n",
                            AsInt(_TevoCounterRead(&s->PacketsSent)));
        (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
        // Takes the lost frames out of the sent count so that they are sent again. With 120 sent
        // and 119 received, the next pass goes on from 119, and the loop condition measures frames
        // that really came back.
        _TevoCounterWrite(&s->PacketsSent, _TevoCounterRead(&s->PacketsReceived));
        // With a limit of 10, the missing frame of the eleventh pass raises the count to 11 and
        // ends the run.
        if (++retries > limit) {
            HwaMaskedDebugPrint(
                kFailure, "_TevoTundroLoopback - too many times a packet was expected and not received.\n");
            break;
        }
    } while (_TevoCounterRead(&s->PacketsSent) < params->PacketsToSend);

    // Has to precede the switch-off, or frames still on their way through the loop would be cut
    // off.
    HwaDelayMilliseconds(kUnitsDrainMs);
    SetBothUnits(handle, FALSE);
    // Read after both units are off, so the counters include the drained frames. Nodes without a
    // family block skip it.
    if (node->FamilyContext != NULL) {
        (void)HwaGetAdapterStatistics(handle, node->FamilyContext, TEVO_TUNDRO_FAMILY_BLOCK_BYTES);
    }
    // A run that reports success but moved no frame has proved nothing, so it becomes a failure.
    // Other statuses pass through unchanged.
    if (status == HWA_SUCCESS && _TevoCounterRead(&s->PacketsSent) == 0) {
        HwaMaskedDebugPrint(kFailure, "_TevoTundroLoopback: Zero packets sent\n");
        return MakeStatus(TEVO_STATUS_NO_PACKETS_TRANSFERRED);
    }
    return status;
}

// ---- loopback by kind -----------------------------------------------------------------------------------

HWA_STATUS _TevoTundroTestLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                   TEVO_STOP_FLAG stop, u32 loopbackMode) {
    // The shared runner gets the family's engine as a callback, so the mode given here is the one
    // the engine later expects the link to report.
    return _TevoRunLoopbackOfKind(node, params, linkSettings, payloadLength, payload, stop, loopbackMode,
                                  _TevoTundroLoopback);
}

// This and the PHY and transceiver variants below differ only in the mode constant they pass on.
HWA_STATUS _TevoTundroTestMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                      TEVO_STOP_FLAG stop) {
    return _TevoTundroTestLoopback(node, params, linkSettings, payloadLength, payload, stop,
                                   HWA_LOOPBACK_MAC);
}

HWA_STATUS _TevoTundroTestPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                      TEVO_STOP_FLAG stop) {
    return _TevoTundroTestLoopback(node, params, linkSettings, payloadLength, payload, stop,
                                   HWA_LOOPBACK_PHY);
}

HWA_STATUS _TevoTundroTestTcvrLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                       HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                       TEVO_STOP_FLAG stop) {
    return _TevoTundroTestLoopback(node, params, linkSettings, payloadLength, payload, stop,
                                   HWA_LOOPBACK_TRANSCEIVER);
}

// ---- preconfigured and extended loopback ---------------------------------------------------------------

HWA_STATUS _TevoTundroStartPreconfiguredLoopback(TEVO_ADAPTER_NODE* node, u32 usePhy, TEVO_STOP_FLAG stop) {
    return _TevoTundroPreconfiguredLoopbackTest(node, static_cast<u8>(usePhy), FALSE, stop);
}

// The same test with tso TRUE. That branch returns before usePhy is looked at, so usePhy makes no
// difference here.
HWA_STATUS _TevoTundroExtendedLoopbackTest(TEVO_ADAPTER_NODE* node, u32 usePhy, TEVO_STOP_FLAG stop) {
    return _TevoTundroPreconfiguredLoopbackTest(node, static_cast<u8>(usePhy), TRUE, stop);
}

HWA_STATUS _TevoTundroPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u8 usePhy, BOOLEAN tso,
                                                TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(kTrace, "_TevoTundroPreconfiguredLoopbackTest\n");
    // The segmentation variant passes no loopback function; the runner is told by its flag
    // instead.
    if (tso) {
        return _TevoRunPreconfiguredLoopback(node, NULL, TRUE, stop);
    }
    LOOPBACK_TEST test = TevoTestMacLoopback;
    // Only the value 1 asks for a PHY loop; 0, 2 and the rest keep the MAC loop set above.
    if (usePhy != 1) {
        HwaMaskedDebugPrint(kTrace, "Running MAC loopback\n");
    } else if (HwaGetMediaType(node->AdapterHandle) != HWA_MEDIA_COPPER) {
        // Without copper media there is no copper PHY to loop in, so the loop closes in the
        // transceiver instead.
        HwaMaskedDebugPrint(kTrace, "Running Transceiver loopback\n");
        test = TevoTestTcvrLoopback;
    } else {
        HwaMaskedDebugPrint(kTrace, "Running PHY loopback\n");
        test = TevoTestPhyLoopback;
    }
    return _TevoRunPreconfiguredLoopback(node, test, FALSE, stop);
}

// ---- external loopback --------------------------------------------------------------------------------

HWA_STATUS _TevoTundroPerformExternalLoopback(TEVO_ADAPTER_NODE* node, u32 speed, u32 count, char* text,
                                              TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(kTrace, "Performing Ext. Loopback @ %dMbps ...\n", static_cast<int>(speed));
    // Gives the calls below a valid flag when the caller has none. Nothing here sets it, so such a
    // run cannot be stopped early.
    s32 localStop = 0;
    if (stop == NULL) {
        stop = &localStop;
    }
    // Taken before the first reset, since the attempts replace the link settings; the finishing
    // step receives this copy.
    HWA_LINK_SETTINGS saved = CurrentLinkSettings(handle);

    TEVO_TXRX_PARAMETERS params;
    std::memset(&params, 0, sizeof(params));
    params.PacketsToSend = count;
    // Equal to the number sent: over the external loop each frame has to come back.
    params.PacketsToReceive = count;
    params.PacketSize = kExternalPacketSize;
    params.ClearStatsCounts = TRUE;
    params.VerifyReceiveData = TRUE;
    params.ConfirmEveryTransmit = TRUE;
    params.PacketFormat = TEVO_FORMAT_DIAGNOSTIC_INCREMENTING;
    (void)TevoClearAdapterStatistics(node);

    HWA_STATUS status = HWA_SUCCESS;
    // Only a missing frame or a missing link leads to another attempt. Success or a different
    // failure leaves at once, and after the last attempt its status stands.
    for (u32 attempt = 1; attempt <= TEVO_TUNDRO_EXTERNAL_LOOPBACK_ATTEMPTS; attempt++) {
        (void)HwaResetAdapter(handle);
        HWA_LINK_SETTINGS settings;
        std::memset(&settings, 0, sizeof(settings));
        settings.Size = HWA_LINK_SETTINGS_SIZE;
        settings.AutoNegEnabled = TRUE;
        settings.LoopbackMode = HWA_LOOPBACK_EXTERNAL;
        settings.ForcedSpeedDuplex = ForcedCodeOf(speed);
        (void)HwaResetLink(handle, &settings, NULL);
        // The units go on only after the link has been set up for this attempt, as the reset at
        // its top starts everything anew.
        SetBothUnits(handle, TRUE);
        // No payload is handed over (length 0, NULL); the diagnostic format set in params makes
        // the frame contents, which the receive check then verifies.
        status = _TevoGenericTestTransmitAndReceiveLockStepWithMngTolerance(node, &params, node->MacAddress,
                                                                            0, NULL, stop);
        if (status != TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED && status != HWA_ADAPTER_NO_LINK) {
            break;
        }
        HwaMaskedDebugPrint(kTrace,
                            "_TevoGenericTestTransmitAndReceiveLockStep returns 0x%08x, attempt %d of 5\n",
                            status, static_cast<int>(attempt));
    }

    // Reached after success and failure alike; its result, not the raw status of the attempts, is
    // what the caller gets.
    return _TevoFinishExternalLoopbackSpeed(node, status, saved, speed, text, TEVO_TUNDRO_EXTERNAL_TEXT_SIZE,
                                            stop);
}

// Walks the speeds from 10 to 10000 Mb/s and stops at the first that fails. The counts argument
// must point to a complete TEVO_TUNDRO_EXTERNAL_LOOPBACK_COUNTS; a NULL text is accepted.
HWA_STATUS _TevoTundroTestExternalLoopback(TEVO_ADAPTER_NODE* node, void* counts, char* text,
                                           TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 capabilities = 0;
    (void)HwaGetLinkCapabilities(node->AdapterHandle, &capabilities);
    HWA_STATUS status = HWA_PARAMETER_INVALID; // no speed ran
    if (counts != NULL) {
        TEVO_TUNDRO_EXTERNAL_LOOPBACK_COUNTS c;
        // Copying the bytes spares the untyped pointer any demand on its alignment.
        std::memcpy(&c, counts, sizeof(c));
        if (c.PacketsAt10 == 0 && c.PacketsAt100 == 0 && c.PacketsAt1000 == 0 && c.PacketsAt10000 == 0) {
            HwaMaskedDebugPrint(kRequestError, "Incorrect number of packets set for all supported speeds");
        } else {
            if (text != NULL) {
                // Emptied once ahead of the walk and not per speed, so this method does not wipe
                // what an earlier speed wrote.
                text[0] = '\0';
            }
            struct Step {
                u32 mbps;
                u32 capability;
                u32 count;
            };
            const Step steps[] = {
                {kSpeed10, HWA_LINK_10_FULL, c.PacketsAt10},
                {kSpeed100, HWA_LINK_100_FULL, c.PacketsAt100},
                {kSpeed1000, HWA_LINK_1000_FULL, c.PacketsAt1000},
                {kSpeed10000, HWA_LINK_10G_FULL, c.PacketsAt10000},
            };
            for (const Step& step : steps) {
                // A speed is passed over silently when the adapter lacks it or its count is 0.
                // Counts of 100 at 100 and 1000 Mb/s on an adapter that only has 1000 run one
                // speed and can succeed; if every speed is passed over, the status stays
                // HWA_PARAMETER_INVALID.
                if ((capabilities & step.capability) == 0 || step.count == 0) {
                    continue;
                }
                status = _TevoTundroPerformExternalLoopback(node, step.mbps, step.count, text, stop);
                if (status != HWA_SUCCESS) {
                    break;
                }
            }
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "Extlb returns: %s\n", StatusText(status));
    } else {
        HwaMaskedDebugPrint(kTrace, "ExternalLoopback test - successful.\n");
    }
    return status;
}
