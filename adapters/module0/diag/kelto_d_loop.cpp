// The gigabit family's loopback tests (kelto_d_loop.h).
#include "kelto_d_loop.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "../kelto_adapter.h"
#include "kelto_d_services.h"
#include "../kelto_i.h"
#include "../kelto_mactypes.h"
#include "tevodiag_familyloop.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "../shared/vesk_hw.h"
#include "../shared/vesk_phy_regs.h"
#include "../shared/vesk_regs.h"

namespace {

// Debug masks of the loopback tests: progress, failures, and the failure details of a bad request.
constexpr HWA_DEBUG_MASK kTrace = HWA_DEBUG_DIAGNOSTICS;
constexpr HWA_DEBUG_MASK kFailure = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;
constexpr HWA_DEBUG_MASK kRequestError = HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY;

// The value PacketsToSend takes for "as many as it takes": one round.
constexpr u64 kUnboundedPackets = 0xFFFFFFFFull;

// Delays: the qef PHY's receive path after RCTL changes, the units' last frames, the PHY's reset.
constexpr u32 kQefSettleMs = 2000;
constexpr u32 kUnitsDrainMs = 5;
constexpr u32 kPhyResetMs = 10;
constexpr u32 kLinkPollMs = 100;

// The batch transmit of the g129 and g130 at PCI revision 0, which send whole 128-byte units only.
constexpr u32 kBatchPacketSize = 1024;
constexpr u32 kBatchBytesPerTransmit = 2048;

// The preconfigured loopback: 50000 frames (500 on the library's own emulated devices, which are slow)
// of random sizes from 64 to 4096 bytes (1024 on the Hubrix parts), at most 10 missing.
constexpr TEVO_LOOPBACK_PRESET kPreconfiguredLoopbackRow = {50000, 64, 4096, 10, FALSE, FALSE};
constexpr u64 kPresetPacketsEmulated = 500;
constexpr u32 kHubrixMaxRandomSize = 1024;

// The external loopback's frames: diagnostic frames with an incrementing payload (the hub parts: their
// own format), 1008 bytes.
constexpr u64 kExternalHubrixFormat = 0xFFFFFFFFFF030004ull;
constexpr u32 kExternalPacketSize = 1008;

// Speeds of the external loopback, in Mb/s, with the forced speed/duplex codes of each.
constexpr u32 kSpeed10 = 10;
constexpr u32 kSpeed100 = 100;
constexpr u32 kSpeed1000 = 1000;
constexpr u32 kForced1000 = 0x8000u; // the highest speed the PHY scripts have

// PHY register 0 values of the forced 10 and 100 Mb/s full-duplex set-up: reset first, then the speed.
constexpr u16 kPhyReset10 = 0x8100;
constexpr u16 kPhyForced10 = 0x0100;
constexpr u16 kPhyReset100 = 0xA100;
constexpr u16 kPhyForced100 = 0x2100;
// CTRL at 10 and 100 Mb/s: full duplex, set link up, the speed, forced speed and duplex.
constexpr u32 kCtrlExternal10 = 0x1841u;
constexpr u32 kCtrlExternal100 = 0x1941u;

// Packet-buffer modes of the adapter: the receive share at its minimum and at its maximum.
constexpr s32 kPacketBufferRxMin = 1;
constexpr s32 kPacketBufferRxMax = 2;

// The descriptor type of the TCP-segmentation pass (advanced descriptors).
constexpr u32 kAdvancedDescriptors = 1;

bool Flag(BOOLEAN value) {
    return value == 1;
}

u32 MacOf(TEVO_ADAPTER_NODE* node) {
    return static_cast<u32>(HwaGetMacType(node->AdapterHandle));
}

// The g101 to g106: the oldest parts as the loopback tests see them (no 1000 Mb/s external loopback, no
// packet-buffer passes).
bool IsTenHundred(u32 mac) {
    return !_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G107_CLASS);
}

u32 LinkModeSgmii() {
    return HwaRegisterLinkMode(HWA_LINK_MODE_SGMII, "SGMII");
}

// The g129 and g130 at PCI revision 0 send frames in whole 128-byte units; their loopback runs fixed-size
// batches instead of random sizes.
bool NeedsBatchTransmit(TEVO_ADAPTER_NODE* node, u32 mac) {
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_SILICON)) {
        return false;
    }
    HWA_DEVICE_IDS ids;
    std::memset(&ids, 0, sizeof(ids));
    return HwaGetAdapterPciIds(node->AdapterHandle, &ids) == HWA_SUCCESS && ids.RevisionId == 0;
}

void SetBothUnits(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    (void)HwaSetTransmitUnit(handle, enable);
    (void)HwaSetReceiveUnit(handle, enable);
}

// The node's family block, refreshed from the adapter's statistics (nothing without a block).
void RefreshFamilyBlock(TEVO_ADAPTER_NODE* node) {
    if (node->FamilyContext != NULL) {
        (void)HwaGetAdapterStatistics(node->AdapterHandle, node->FamilyContext, TEVO_KELTO_FAMILY_BLOCK_SIZE);
    }
}

HWA_STATUS MakeStatus(HWA_STATUS code) {
    return _TevoMakeStatus(code);
}

const char* StatusText(HWA_STATUS status) {
    const char* text = HwaGetStatusText(status);
    return text != NULL ? text : "";
}

// ---- the loopback engine's rounds ---------------------------------------------------------------------

struct RoundPlan {
    u64 rounds;
    u64 retryLimit;
};

RoundPlan PlanRounds(u64 packetsToSend) {
    const u64 perRound = packetsToSend / TEVO_KELTO_LOOPBACK_PACKETS_PER_ROUND;
    RoundPlan plan{};
    plan.retryLimit =
        perRound < TEVO_KELTO_LOOPBACK_MIN_RETRY_LIMIT + 1 ? TEVO_KELTO_LOOPBACK_MIN_RETRY_LIMIT : perRound;
    plan.rounds = (perRound == 0 || packetsToSend == kUnboundedPackets) ? 1 : perRound;
    return plan;
}

// Step 2 of the engine: the random table and the transmit queue, and the batch transmit where needed.
void PrepareParameters(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 mac) {
    if (Flag(params->GenerateRandomPacketData) || Flag(params->GenerateRandomPayloadData)) {
        _TevoShuffleRandomTable(node, FALSE);
    }
    params->TxQueueNumber = TEVO_QUEUE_ROTATE;
    // The batch engine neither tags its frames nor checks the tag that comes back, and compares every
    // frame with the one it built, which a receiver that strips the tag never returns: the VLAN test
    // keeps the lock-step engine, whose sends are cut to whole units all the same.
    const bool vlanTagged = Flag(params->VlanStrippingEnabled) || Flag(params->VlanFilteringEnabled);
    if (NeedsBatchTransmit(node, mac) && !vlanTagged) {
        params->TxQueueNumber = 0;
        params->GenerateRandomPacketSize = FALSE;
        params->GenerateRandomPacketData = FALSE;
        params->ConfirmEveryTransmit = FALSE;
        params->PacketSize = kBatchPacketSize;
        params->BytesPerTransmit = kBatchBytesPerTransmit;
    }
}

// What ends the rounds after a round that lost a frame; false to go on with the next round.
bool RoundEndsTheRun(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u64 round, TEVO_STOP_FLAG stop) {
    if (stop != NULL && _TevoReadStopFlag(stop) == 1) {
        return true;
    }
    if (!Flag(params->ContinueOnMissingPacket) && params->DiagTestMaxMissingPackets < round) {
        return true;
    }
    if (Flag(params->StopOnHwStatError)) {
        const u32 errors = HwaGetHwStatFailures(node->AdapterHandle);
        HwaMaskedDebugPrint(kTrace, "Errors: %d\n", static_cast<int>(errors));
        if (errors > params->HwStatErrorThreshold) {
            HwaMaskedDebugPrint(
                kFailure, "_TevoKeltoLoopback returning error due to HW errors (CRC or Alignment errors)\n");
            return true;
        }
    }
    return false;
}

// ---- the preconfigured loopback -------------------------------------------------------------------------

void PresetParameters(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    _TevoPresetLoopbackRow(params, &kPreconfiguredLoopbackRow);
    const vesk_hw* hw = _TevoKeltoHardwareOf(node->AdapterHandle);
    if (hw != NULL && hw->mac.test_device) {
        params->PacketsToSend = kPresetPacketsEmulated;
    }
}

typedef HWA_STATUS (*LOOPBACK_TEST)(TEVO_ADAPTER_NODE*, TEVO_TXRX_PARAMETERS*, HWA_LINK_SETTINGS*, u16, void*,
                                    TEVO_STOP_FLAG);

// The TCP-segmentation pass: offload mode TSO after a reset, advanced descriptors where the adapter
// has them, the TCP frame format, and no further reset by the test. The offload mode to restore.
u32 PrepareTsoPass(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, bool advancedDescriptors) {
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 saved = HwaGetOffloadMode(handle);
    (void)HwaResetAdapter(handle);
    (void)HwaSetOffloadMode(handle, HWA_OFFLOAD_TSO);
    if (advancedDescriptors) {
        (void)HwaSetTxDescriptorType(handle, kAdvancedDescriptors);
    }
    params->DontResetAdapter = TRUE;
    params->PacketFormat = TEVO_FORMAT_TCP_RANDOM;
    HwaMaskedDebugPrint(kTrace, "Running Loopback with TSO enabled\n");
    return saved;
}

// The loopback test the preconfigured test runs, by side and port (step 4), with the side forced to
// the MAC first where the port has no PHY loopback (step 3).
LOOPBACK_TEST ChooseLoopbackTest(TEVO_ADAPTER_NODE* node, u32 mac, u32 phySide) {
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
        HWA_LINK_STATE state;
        std::memset(&state, 0, sizeof(state));
        state.Size = HWA_LINK_SETTINGS_SIZE;
        (void)HwaGetLinkState(handle, &state);
        // The link state's media field: 0 copper, non-zero fibre or SerDes (3).
        if (HwaGetLinkMode(handle) == LinkModeSgmii() && state.MediaType != HWA_MEDIA_COPPER) {
            HwaMaskedDebugPrint(kTrace, "PHY loopback not supported - forcing MAC loopback");
            phySide = 0;
        } else if ((state.LinkEstablished & 0xFFu) == 0 && state.MediaType == HWA_MEDIA_SERDES) {
            HwaMaskedDebugPrint(kTrace, "Link not found - forcing MAC loopback");
            phySide = 0;
        }
    }
    if (phySide == 0) {
        HwaMaskedDebugPrint(kTrace, "Running MAC loopback\n");
        return TevoTestMacLoopback;
    }
    if (HwaGetMediaType(handle) != HWA_MEDIA_COPPER) {
        HwaMaskedDebugPrint(kTrace, "Running Transceiver loopback\n");
        return TevoTestTcvrLoopback;
    }
    HwaMaskedDebugPrint(kTrace, "Running PHY loopback\n");
    return TevoTestPhyLoopback;
}

// ---- the external loopback ------------------------------------------------------------------------------

u32 ForcedCodeOf(u32 speed) {
    switch (speed) {
    case kSpeed10:
        return HWA_LINK_10_FULL;
    case kSpeed100:
        return HWA_LINK_100_FULL;
    default:
        return kForced1000;
    }
}

// The failure print's mask of each speed (the 100 Mb/s line has always been a progress line).
HWA_DEBUG_MASK ExternalFailureMask(u32 speed) {
    return speed == kSpeed100 ? kTrace : kFailure;
}

// One attempt of a speed: the adapter reset, the link reset into external loopback at the speed, both
// units on, the management-tolerant lock-step engine.
HWA_STATUS ExternalAttempt(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* saved,
                           u32 speed, TEVO_STOP_FLAG stop) {
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)HwaResetAdapter(handle);
    HWA_LINK_SETTINGS settings = *saved;
    settings.AutoNegEnabled = TRUE;
    settings.ForcedSpeedDuplex = ForcedCodeOf(speed);
    settings.LoopbackMode = HWA_LOOPBACK_EXTERNAL;
    (void)HwaResetLink(handle, &settings, NULL);
    SetBothUnits(handle, TRUE);
    return _TevoGenericTestTransmitAndReceiveLockStepWithMngTolerance(node, params, node->MacAddress, 0, NULL,
                                                                      stop);
}

// Waits up to the diagnostics' link time-out for the adapter to report a link (a loopback mode alone is
// not one): TRUE when it came.
bool LinkComes(HWA_ADAPTER_HANDLE handle) {
    HWA_WAIT_CLOCK clock;
    HwaWaitClockStart(&clock);
    for (;;) {
        HWA_LINK_STATE state;
        std::memset(&state, 0, sizeof(state));
        state.Size = HWA_LINK_SETTINGS_SIZE;
        if (HwaGetLinkState(handle, &state) == HWA_SUCCESS && (state.LinkEstablished & 0xFFu) != 0) {
            return true;
        }
        if (HwaWaitClockElapsedMs(&clock) >= TEVO_DEFAULT_LINK_TIMEOUT_MS) {
            return false;
        }
        HwaWaitClockSleep(&clock, kLinkPollMs);
    }
}

} // namespace

// ---- binding ----------------------------------------------------------------------------------------------

namespace {

// The loopback handlers: the transceiver loopback on media other than copper (the g105 loops its fibre
// port in the PHY), the MAC loopback on every controller but the g103.
HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kLoopbackSlots = {
    .Loopback = _TevoLoopbackSlot<_TevoKeltoLoopback>,
    .SetupExternalLoopback = _TevoKeltoSetupExternalLoopback,
    .TestLoopback = _TevoKeltoTestLoopback,
    .TestPhyLoopback = _TevoKeltoTestPhyLoopback,
    .PreconfiguredLoopbackTest = _TevoKeltoPreconfiguredLoopbackTest,
    .ExtendedLoopback = _TevoKeltoExtendedLoopbackTest,
    .TestExternalLoopback = _TevoKeltoTestExternalLoopback,
};
constexpr TEVO_FUNCTION_TABLE kTransceiverLoopback = {.TestTcvrLoopback = _TevoKeltoTestTcvrLoopback};
constexpr TEVO_FUNCTION_TABLE kPhyAsTransceiver = {.TestTcvrLoopback = _TevoKeltoTestPhyLoopback};
constexpr TEVO_FUNCTION_TABLE kMacLoopback = {.TestMacLoopback = _TevoKeltoTestMacLoopback};
HWA_PARTIAL_TABLE_END

BOOLEAN NotCopper(const TEVO_FILL_CONTEXT* context) {
    return _TevoKeltoPortOf(context).media != HWA_MEDIA_COPPER;
}
BOOLEAN G105NotCopper(const TEVO_FILL_CONTEXT* context) {
    return NotCopper(context) && context->Mac == HWA_KELTO_MAC_G105;
}
BOOLEAN NotG103(const TEVO_FILL_CONTEXT* context) {
    return context->Mac != HWA_KELTO_MAC_G103;
}

HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FILL_ROW kLoopbackRows[] = {
    {.Applies = _TevoFillAlways, .Store = &kLoopbackSlots},
    {.Applies = NotCopper, .Store = &kTransceiverLoopback},
    {.Applies = G105NotCopper, .Store = &kPhyAsTransceiver},
    {.Applies = NotG103, .Store = &kMacLoopback},
};
HWA_PARTIAL_TABLE_END

} // namespace

const TEVO_FILL _TevoKeltoLoopbackFill = TEVO_FILL_OF(kLoopbackRows);

// ---- the loopback engine and its wrappers
// -------------------------------------------------------------------

HWA_STATUS _TevoKeltoLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                              TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL || linkSettings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 mac = MacOf(node);
    const vesk_hw* hw = _TevoKeltoHardwareOf(handle);
    HWA_STATUS status = HWA_PARAMETER_INVALID;

    const RoundPlan plan = PlanRounds(params->PacketsToSend);
    PrepareParameters(node, params, mac);

    (void)HwaReadAdapterMacAddress(handle, node->MacAddress);
    HWA_LINK_STATE state;
    std::memset(&state, 0, sizeof(state));
    state.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaResetLink(handle, linkSettings, &state);
    if (Flag(params->ClearStatsCounts)) {
        (void)TevoClearAdapterStatistics(node);
    }
    // The settings carry the mode the adapter took for the one asked (a test device loops through a
    // plug); any other mode in the link state means the loopback did not come up.
    if (state.LoopbackMode != linkSettings->LoopbackMode) {
        HwaMaskedDebugPrint(kFailure,
                            "Failing loopbackmode because loopback state could not be established\n");
        HwaMaskedDebugPrint(kFailure, "Asked for loopback mode %x got %x\n", linkSettings->LoopbackMode,
                            state.LoopbackMode);
        return MakeStatus(TEVO_STATUS_LOOPBACK_MODE_NOT_SET);
    }

    SetBothUnits(handle, TRUE);
    u64 retries = 0;
    for (u64 round = 1;
         round <= plan.rounds && _TevoCounterRead(&node->TestStatistics.PacketsSent) < params->PacketsToSend;
         round++) {
        (void)_HwaModifyMacReg(handle, VESK_RCTL, VESK_RCTL_MPE | VESK_RCTL_BAM, VESK_RCTL_SBP);
        if (hw != NULL && hw->phy.type == vesk_phy_qef) {
            HwaDelayMilliseconds(kQefSettleMs);
        }
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_EARLY_HUBRIX)) {
            params->StopOnDescWbError = FALSE;
        }
        status = _TevoGenericTestTransmitAndReceiveLockStep(node, params, node->MacAddress, payloadLength,
                                                            payload, stop);
        if (status != TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED ||
            RoundEndsTheRun(node, params, round, stop)) {
            break;
        }
        HwaMaskedDebugPrint(kTrace, "_TevoKeltoLoopback resetting and continuing. Packets Sent: %d\n",
                            static_cast<int>(_TevoCounterRead(&node->TestStatistics.PacketsSent)));
        // The restart resets the adapter and sets the loopback up again; the run resumes from what came
        // back.
        TEVO_TXRX_PARAMETERS restart = *params;
        restart.DontResetAdapter = FALSE;
        restart.DontStartAdapter = FALSE;
        (void)_TevoStartAdapterForTest(node, &restart, linkSettings, TRUE);
        _TevoCounterWrite(&node->TestStatistics.PacketsSent,
                          _TevoCounterRead(&node->TestStatistics.PacketsReceived));
        if (++retries > plan.retryLimit) {
            HwaMaskedDebugPrint(
                kFailure, "_TevoKeltoLoopback - too many times a packet was expected and not received.\n");
            break;
        }
    }

    HwaDelayMilliseconds(kUnitsDrainMs);
    SetBothUnits(handle, FALSE);
    RefreshFamilyBlock(node);
    if (status == HWA_SUCCESS && _TevoCounterRead(&node->TestStatistics.PacketsSent) == 0) {
        HwaMaskedDebugPrint(kFailure, "_TevoKeltoLoopback: Zero packets sent\n");
        status = MakeStatus(TEVO_STATUS_NO_PACKETS_TRANSFERRED);
    }
    return status;
}

HWA_STATUS _TevoKeltoTestLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                  HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                  TEVO_STOP_FLAG stop, u32 kind) {
    return _TevoRunLoopbackOfKind(node, params, linkSettings, payloadLength, payload, stop, kind,
                                  _TevoKeltoLoopback);
}

HWA_STATUS _TevoKeltoTestPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                     TEVO_STOP_FLAG stop) {
    return _TevoKeltoTestLoopback(node, params, linkSettings, payloadLength, payload, stop, HWA_LOOPBACK_PHY);
}

HWA_STATUS _TevoKeltoTestMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                     TEVO_STOP_FLAG stop) {
    return _TevoKeltoTestLoopback(node, params, linkSettings, payloadLength, payload, stop, HWA_LOOPBACK_MAC);
}

HWA_STATUS _TevoKeltoTestTcvrLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                      TEVO_STOP_FLAG stop) {
    return _TevoKeltoTestLoopback(node, params, linkSettings, payloadLength, payload, stop,
                                  HWA_LOOPBACK_TRANSCEIVER);
}

// ---- preconfigured and extended loopback
// ----------------------------------------------------------------------

HWA_STATUS _TevoKeltoPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u32 phySide, TEVO_STOP_FLAG stop) {
    return _TevoKeltoPerformPreconfiguredLoopbackTest(node, phySide, FALSE, stop);
}

HWA_STATUS _TevoKeltoExtendedLoopbackTest(TEVO_ADAPTER_NODE* node, u32 phySide, TEVO_STOP_FLAG stop) {
    return _TevoKeltoPerformPreconfiguredLoopbackTest(node, phySide, TRUE, stop);
}

HWA_STATUS _TevoKeltoSetRxPacketBuffer(TEVO_ADAPTER_NODE* node, u32 pass) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    s32 mode = kPacketBufferRxMin;
    if (pass == 1) {
        HwaMaskedDebugPrint(kTrace, "Setting PBA to max for RX\n");
        mode = kPacketBufferRxMax;
    } else {
        HwaMaskedDebugPrint(kTrace, "Setting PBA to min for RX\n");
    }
    (void)HwaPushDebugMask(HWA_DEBUG_INIT);
    const HWA_STATUS status = _HwaKeltoSetPacketBufferAllocation(node->AdapterHandle, mode);
    (void)HwaPopDebugMask();
    return status;
}

HWA_STATUS _TevoKeltoPerformPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u32 phySide, BOOLEAN tso,
                                                      TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 mac = MacOf(node);
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_HUBRIX)) {
        return _TevoHubrixPerformPreconfiguredLoopbackTest(node, phySide, tso, stop);
    }
    HwaMaskedDebugPrint(kTrace, "_TevoKeltoPerformPreconfiguredLoopbackTest\n");
    TEVO_TXRX_PARAMETERS preset;
    PresetParameters(node, &preset);
    const LOOPBACK_TEST test = ChooseLoopbackTest(node, mac, phySide);

    const bool keepsPba = !_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G125_CLASS);
    const u32 originalPba = keepsPba ? _HwaReadMacReg(handle, VESK_PBA) : 0;
    const bool onePass = IsTenHundred(mac);
    HWA_STATUS status = HWA_PARAMETER_INVALID;
    bool failed = false;
    for (u32 pass = onePass ? 1u : 0u; pass <= 1; pass++) {
        if (!onePass) {
            (void)_TevoKeltoSetRxPacketBuffer(node, pass);
        }
        TEVO_TXRX_PARAMETERS params = preset;
        const bool tsoPass = pass == 1 && Flag(tso) && HwaIsOffloadSupported(handle, HWA_OFFLOAD_TSO);
        u32 savedOffloads = 0;
        if (tsoPass) {
            savedOffloads = PrepareTsoPass(node, &params, _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G109_CLASS));
        }
        status = test(node, &params, NULL, 0, NULL, stop);
        HwaMaskedDebugPrint(kTrace, "Loopback function returned %08x\n", status);
        if (tsoPass) {
            (void)HwaSetOffloadMode(handle, savedOffloads);
        }
        if (status != HWA_SUCCESS) {
            failed = true;
            if (pass == 0) {
                HwaMaskedDebugPrint(kFailure,
                                    "Not running second pass because first pass failed 0x%08x - %s\n", status,
                                    StatusText(status));
            }
            break;
        }
    }
    if (failed || !Flag(tso) || !_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G118_CLASS)) {
        HwaMaskedDebugPrint(kTrace, "Vqpool test not supported\n");
    }
    HwaMaskedDebugPrint(kTrace, "Restoring original PBA value of 0x%08x\n", originalPba);
    if (keepsPba && _HwaReadMacReg(handle, VESK_PBA) != originalPba) {
        (void)HwaWriteMacRegister32(handle, VESK_PBA, originalPba);
    }
    return status;
}

HWA_STATUS _TevoHubrixPerformPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u32 phySide, BOOLEAN tso,
                                                       TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(kTrace, "_TevoHubrixPerformPreconfiguredLoopbackTest\n");
    TEVO_TXRX_PARAMETERS params;
    PresetParameters(node, &params);
    params.MaxRandomPacketSize = kHubrixMaxRandomSize;
    const LOOPBACK_TEST test = phySide != 0 ? TevoTestPhyLoopback : TevoTestMacLoopback;
    const bool tsoPass = Flag(tso) && HwaIsOffloadSupported(handle, HWA_OFFLOAD_TSO);
    u32 savedOffloads = 0;
    if (tsoPass) {
        savedOffloads = PrepareTsoPass(node, &params, true);
    }
    const HWA_STATUS status = test(node, &params, NULL, 0, NULL, stop);
    HwaMaskedDebugPrint(kTrace, "Loopback function returned %08x\n", status);
    if (tsoPass) {
        (void)HwaSetOffloadMode(handle, savedOffloads);
    }
    return status;
}

// ---- external loopback
// -------------------------------------------------------------------------------------

HWA_STATUS _TevoKeltoSetupExternalLoopback(TEVO_ADAPTER_NODE* node, u32 speed, TEVO_TXRX_PARAMETERS* params) {
    (void)params;
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HWA_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(handle, &settings);
    (void)HwaStartAdapter(handle);
    HWA_STATUS status = HWA_SUCCESS;
    if (speed == kSpeed10 || speed == kSpeed100) {
        const bool ten = speed == kSpeed10;
        (void)HwaWritePhyRegister16(handle, VESK_PHY_CONTROL, ten ? kPhyReset10 : kPhyReset100);
        HwaDelayMilliseconds(kPhyResetMs);
        (void)HwaWritePhyRegister16(handle, VESK_PHY_CONTROL, ten ? kPhyForced10 : kPhyForced100);
        HwaDelayMilliseconds(kPhyResetMs);
        (void)_HwaModifyMacReg(handle, VESK_CTRL, VESK_CTRL_SPEED_MASK,
                               ten ? kCtrlExternal10 : kCtrlExternal100);
    } else if (speed == kSpeed1000) {
        settings.ForcedSpeedDuplex = kForced1000;
        settings.LoopbackMode = HWA_LOOPBACK_PHY;
        status = HwaResetLink(handle, &settings, NULL);
        // The loop's link comes a moment after the reset. One that does not come fails the set-up: the
        // traffic of a multi-adapter run would otherwise start on a link that is down.
        if (status == HWA_ADAPTER_NO_LINK && LinkComes(handle)) {
            status = HWA_SUCCESS;
        }
    } else {
        status = HWA_NOT_IMPLEMENTED;
    }
    if (status == HWA_SUCCESS) {
        SetBothUnits(handle, TRUE);
        (void)TevoClearAdapterStatistics(node);
    }
    return status;
}

HWA_STATUS _TevoKeltoExternalLoopbackAtSpeed(TEVO_ADAPTER_NODE* node, u32 speed, u32 count, char* message,
                                             TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 mac = MacOf(node);
    HwaMaskedDebugPrint(kTrace, "Performing Ext. Loopback @ %dMbps ...\n", static_cast<int>(speed));
    HWA_LINK_SETTINGS saved;
    std::memset(&saved, 0, sizeof(saved));
    saved.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(handle, &saved);

    TEVO_TXRX_PARAMETERS params;
    std::memset(&params, 0, sizeof(params));
    params.PacketsToSend = count;
    params.PacketsToReceive = count;
    params.PacketSize = kExternalPacketSize;
    params.ClearStatsCounts = TRUE;
    params.VerifyReceiveData = TRUE;
    params.ConfirmEveryTransmit = TRUE;
    params.PacketFormat = _HwaKeltoMacHas(mac, HWA_KELTO_CAP_HUBRIX) ? kExternalHubrixFormat
                                                                     : TEVO_FORMAT_DIAGNOSTIC_INCREMENTING;
    (void)TevoClearAdapterStatistics(node);

    HWA_STATUS status = HWA_SUCCESS;
    for (u32 attempt = 1; attempt <= TEVO_KELTO_EXTERNAL_LOOPBACK_ATTEMPTS; attempt++) {
        status = ExternalAttempt(node, &params, &saved, speed, stop);
        if (status != TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED && status != HWA_ADAPTER_NO_LINK) {
            break;
        }
        HwaMaskedDebugPrint(kTrace,
                            "_TevoGenericTestTransmitAndReceiveLockStep returns 0x%08x, attempt %d of 5\n",
                            status, static_cast<int>(attempt));
    }
    return _TevoFinishExternalLoopbackSpeed(node, status, saved, speed, message, TEVO_KELTO_EXTERNAL_MESSAGE_SIZE,
                                            stop);
}

HWA_STATUS _TevoKeltoTestExternalLoopback(TEVO_ADAPTER_NODE* node, void* request, char* message,
                                          TEVO_STOP_FLAG stop) {
    if (node == NULL || request == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    TEVO_KELTO_EXTERNAL_LOOPBACK_REQUEST counts;
    std::memcpy(&counts, request, sizeof(counts));
    if (counts.PacketsAt10 == 0 && counts.PacketsAt100 == 0 && counts.PacketsAt1000 == 0) {
        HwaMaskedDebugPrint(kRequestError, "Incorrect number of packets set for all supported speeds");
        return HWA_PARAMETER_INVALID;
    }
    if (message != NULL) {
        message[0] = '\0';
    }
    if (IsTenHundred(MacOf(node))) {
        HwaMaskedDebugPrint(
            kTrace, "Adapter does not support 1gb external loopback. Setting 1gb packet count to 0\n");
        counts.PacketsAt1000 = 0;
    }
    struct Speed {
        u32 mbps;
        u32 count;
    };
    const Speed speeds[] = {
        {kSpeed10, counts.PacketsAt10}, {kSpeed100, counts.PacketsAt100}, {kSpeed1000, counts.PacketsAt1000}};
    // Nothing left to run (the 1000 Mb/s count alone on a 10/100 part) is no pass.
    HWA_STATUS status = HWA_PARAMETER_INVALID;
    for (const Speed& s : speeds) {
        if (s.count == 0) {
            HwaMaskedDebugPrint(kTrace, "External loopback at %umbit requested 0 packets - skipping.\n",
                                s.mbps);
            continue;
        }
        HwaMaskedDebugPrint(kTrace, "External loopback at %umbit running.\n", s.mbps);
        status = _TevoKeltoExternalLoopbackAtSpeed(node, s.mbps, s.count, message, stop);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(ExternalFailureMask(s.mbps), "External loopback at %umbit failed. Quitting\n",
                                s.mbps);
            return status;
        }
    }
    return status;
}
