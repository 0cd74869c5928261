// The diagnostics API's tests against a partner on the wire: a responder that echoes frames back, a
// second local adapter, or a throughput peer that counts frames. The engines own the protocol; these
// entry points prepare the link and the parameters, and the network tests add retries, adapter restarts
// and the walk over every link speed.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_frame.h"
#include "tevodiag_responder.h"
#include "tevodiag_throughput.h"
#include "tevopacket.h"

namespace {

constexpr HWA_DEBUG_MASK kTraceMask = HWA_DEBUG_DIAGNOSTICS;
constexpr HWA_DEBUG_MASK kErrorMask = HWA_DEBUG_ERRORS;

const char* StatusText(HWA_STATUS status) {
    const char* text = HwaGetStatusText(status);
    return text != NULL ? text : "";
}

// ---- the multi-speed walk ----

// Capability bits the walk never tries: gigabit half duplex, and two bits that name no speed of their
// own. A capability word of HWA_LINK_SPEED_UNKNOWN means the adapter could not say, and counts as none.
constexpr u32 kMultiSpeedSkippedBits = HWA_LINK_1000_HALF | 0x0040u | 0x8000u;

struct SpeedStep {
    u32 bit;
    u32 defaultPackets;
    const char* line; // NULL: the step prints no line of its own
    bool forced;      // the speed is also forced, not only advertised
};

// The steps in the order the walk takes them.
constexpr SpeedStep kSpeedSteps[] = {
    {HWA_LINK_10_HALF, 2000, "Network test linking at 10 mbit half sending %d packets\n", false},
    {HWA_LINK_10_FULL, 2000, "Network test linking at 10 mbit full sending %d packets\n", false},
    {HWA_LINK_100_HALF, 5000, "Network test linking at 100 mbit half sending %d packets\n", false},
    {HWA_LINK_100_FULL, 5000, "Network test linking at 100 mbit full sending %d packets\n", false},
    {HWA_LINK_1000_FULL, 15000, "Network test linking at 1gb full sending %d packets\n", false},
    {HWA_LINK_2500_FULL, 15000, "Network test linking at 2.5 gb full sending %d packets\n", true},
    {HWA_LINK_5000_FULL, 15000, NULL, true},
    {HWA_LINK_10G_FULL, 15000, "Network test linking at 10 gb full sending %d packets\n", false},
    {HWA_LINK_20G_FULL, 30000, "Network test linking at 20 gb full sending %d packets\n", false},
    {HWA_LINK_40G_FULL, 60000, "Network test linking at 40 gb full sending %d packets\n", false},
    {HWA_LINK_25G_FULL, 30000, "Network test linking at 25 gb full sending %d packets\n", false},
    {HWA_LINK_50G_FULL, 60000, "Network test linking at 50 gb full sending %d packets\n", false},
    {HWA_LINK_100G_FULL, 120000, "Network test linking at 100 gb full sending %d packets\n", false},
};

// The first step whose bit is still in 'remaining', or NULL.
const SpeedStep* NextSpeedStep(u32 remaining) {
    for (const SpeedStep& step : kSpeedSteps) {
        if ((remaining & step.bit) != 0) {
            return &step;
        }
    }
    return NULL;
}

// ---- the throughput pair ----

// Pacing of the throughput sender between frames, in microseconds, by the speed it is asked for.
constexpr u32 kThroughputPacing = 2;
constexpr u32 kThroughputPacing10Mbit = 500;
constexpr u32 kThroughputPacing100Mbit = 300;
constexpr u32 kThroughputPacketSize = 1024;

// The record both sides of the throughput test start from: 802.3 frames with a random payload,
// broadcasts accepted, K1 off. NULL when it cannot be made.
TEVO_TXRX_PARAMETERS* ThroughputParameters() {
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(FALSE);
    if (params == NULL) {
        return NULL;
    }
    params->GenerateRandomPacketData = TRUE;
    params->PacketFormat = TevoMakePacketFormat(TEVO_PACKET_8023, TEVO_PAYLOAD_RANDOM);
    params->PacketSize = kThroughputPacketSize;
    params->AcceptBroadcastPackets = TRUE;
    params->DisableK1 = TRUE;
    return params;
}

// The adapter's present link settings with auto-negotiation on and no loopback; the adapter is reset.
void ThroughputLinkSettings(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings) {
    std::memset(settings, 0, sizeof(*settings));
    settings->Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(node->AdapterHandle, settings);
    (void)HwaResetAdapter(node->AdapterHandle);
    settings->AutoNegEnabled = TRUE;
    settings->LoopbackMode = HWA_LOOPBACK_NONE;
}

// Runs one side of the throughput test with the node's TestState 1, then frees the record.
template <typename Run>
HWA_STATUS RunThroughputSide(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, Run run) {
    node->TestState = TEVO_TEST_PHASE_RUNNING;
    const HWA_STATUS result = run();
    node->TestState = TEVO_TEST_PHASE_IDLE;
    HwaFreeMemory(params, __FILE__, __LINE__);
    return result;
}

} // namespace

// ---- the network tests ---------------------------------------------------------------------------------------

HWA_STATUS TevoTestNetwork(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    for (u32 attempt = 0; attempt < TEVO_NETWORK_TEST_SEARCHES; attempt++) {
        const HWA_STATUS result =
            TevoTestNetworkWithResponder(node, linkSettings, TEVO_NETWORK_TEST_PACKETS, TRUE, stop);
        if (result != TEVO_STATUS_RESPONDER_NOT_FOUND) {
            return result;
        }
        HwaMaskedDebugPrint(kTraceMask, "Iteration %d result = %x\n", static_cast<int>(attempt), result);
        (void)HwaResetAdapter(node->AdapterHandle);
    }
    return _TevoMakeStatus(TEVO_STATUS_RESPONDER_NOT_FOUND);
}

HWA_STATUS TevoTestNetworkWithResponder(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                        u32 packetCount, BOOLEAN retry, TEVO_STOP_FLAG stop) {
    if (node == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)_TevoStartAdapterForTest(node, NULL, linkSettings, TRUE);
    node->TestState = TEVO_TEST_PHASE_LOOKING_FOR_RESPONDER;
    u8 responder[6] = {};
    HWA_STATUS result = _TevoFindResponder(node, responder, linkSettings, stop);
    if (result != HWA_SUCCESS) {
        (void)HwaStopAdapter(node->AdapterHandle);
        return result;
    }
    node->TestState = TEVO_TEST_PHASE_RESPONDER_FOUND;
    const u32 frames = packetCount != 0 ? packetCount : TEVO_NETWORK_DEFAULT_PACKETS;
    u32 restarts = 0;
    for (;;) {
        result = _TevoTransmitAndReceiveToResponder(node, frames, linkSettings, 0, NULL, TEVO_NETWORK_PACKET_FORMAT,
                                                    responder, stop);
        if (result != TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED || !retry ||
            restarts >= TEVO_NETWORK_TRANSFER_RETRIES) {
            break;
        }
        // A lost echo may be the partner's or the link's passing trouble: start again, and give the
        // partner a longer while before the last try.
        (void)_TevoStartAdapterForTest(node, NULL, linkSettings, TRUE);
        restarts++;
        if (restarts == TEVO_NETWORK_TRANSFER_RETRIES) {
            HwaDelayMilliseconds(TEVO_NETWORK_RETRY_PAUSE_MS);
        }
    }
    (void)HwaStopAdapter(node->AdapterHandle);
    return result;
}

HWA_STATUS TevoFindResponder(TEVO_ADAPTER_NODE* node, u8* responder, HWA_LINK_SETTINGS* linkSettings,
                             TEVO_STOP_FLAG stop) {
    if (node == NULL || responder == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    s32 localStop = 0;
    if (stop == NULL) {
        stop = &localStop;
    }
    (void)_TevoStartAdapterForTest(node, NULL, NULL, TRUE);
    return _TevoFindResponder(node, responder, linkSettings, stop);
}

HWA_STATUS TevoTestMultiSpeedNetwork(TEVO_ADAPTER_NODE* node, u32 packetCount, BOOLEAN retry,
                                     TEVO_STOP_FLAG stop) {
    if (node == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HWA_LINK_SETTINGS saved;
    std::memset(&saved, 0, sizeof(saved));
    saved.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(handle, &saved);
    u32 remaining = 0;
    (void)HwaGetLinkCapabilities(handle, &remaining);
    HWA_LINK_SETTINGS settings;
    HWA_STATUS result = _TevoGetDefaultLinkSettings(node, &settings);
    if (remaining == HWA_LINK_SPEED_UNKNOWN) {
        remaining = 0;
    }
    remaining &= ~kMultiSpeedSkippedBits;

    for (const SpeedStep* step = NextSpeedStep(remaining); result == HWA_SUCCESS && step != NULL;
         step = NextSpeedStep(remaining)) {
        remaining &= ~step->bit;
        settings.AutoNegAdvertisedSpeedDuplex = step->bit;
        if (step->forced) {
            settings.ForcedSpeedDuplex = step->bit;
        }
        const u32 packets = packetCount != 0 ? packetCount : step->defaultPackets;
        if (step->line != NULL) {
            HwaMaskedDebugPrint(kTraceMask, step->line, static_cast<int>(packets));
        }
        result = TevoTestNetworkWithResponder(node, &settings, packets, retry, stop);
        HwaMaskedDebugPrint(kTraceMask, "Network test result 0x%x (%s), checking link speed\n", result,
                            StatusText(result));
        HWA_LINK_STATE state;
        std::memset(&state, 0, sizeof(state));
        state.Size = sizeof(state);
        (void)HwaGetLinkState(handle, &state);
        if (state.LinkSpeedDuplex != step->bit) {
            HwaMaskedDebugPrint(kErrorMask, "Adapter linked at 0x%x but expected 0x%x\n", state.LinkSpeedDuplex,
                                step->bit);
            result = _TevoMakeStatus(TEVO_STATUS_LINK_TEST_FAILED);
        }
    }

    (void)HwaResetLink(handle, &saved, NULL);
    if (result != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "Multispeed Test failed 0x%x (%s)\n", result, StatusText(result));
    }
    return result;
}

// ---- forwarders to the engines -----------------------------------------------------------------------------------

HWA_STATUS TevoSendResponderCommand(TEVO_ADAPTER_NODE* node, const u8* destination, u32 command,
                                    const void* data, u32 dataLength) {
    if (node == NULL || destination == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return _TevoSendResponderCommand(node, destination, command, data, dataLength);
}

HWA_STATUS TevoTestDualAdapterSenderResponder(TEVO_ADAPTER_NODE* sender, TEVO_ADAPTER_NODE* responder,
                                              TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
                                              u16 dataLength, void* data, TEVO_STOP_FLAG stop) {
    return _TevoGenericTestDualAdapterSenderResponder(sender, responder, params, linkSettings, dataLength, data,
                                                      stop);
}

// ---- the throughput test -------------------------------------------------------------------------------------

HWA_STATUS TevoTestThroughputSender(TEVO_ADAPTER_NODE* node, s32 speed, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    TEVO_TXRX_PARAMETERS* params = ThroughputParameters();
    if (params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    params->ConfirmEveryTransmit = TRUE;
    params->TxPacketPacingDisabled = FALSE;
    HWA_LINK_SETTINGS settings;
    ThroughputLinkSettings(node, &settings);
    // At 10 and 100 Mb/s the sender offers full duplex and leaves the slower link more room.
    const u32 bit = static_cast<u32>(speed);
    params->PacketPacingMicrosecondValue = kThroughputPacing;
    settings.AutoNegAdvertisedSpeedDuplex = bit;
    if (bit == HWA_LINK_10_HALF || bit == HWA_LINK_10_FULL) {
        params->PacketPacingMicrosecondValue = kThroughputPacing10Mbit;
        settings.AutoNegAdvertisedSpeedDuplex = HWA_LINK_10_FULL;
    } else if (bit == HWA_LINK_100_HALF || bit == HWA_LINK_100_FULL) {
        params->PacketPacingMicrosecondValue = kThroughputPacing100Mbit;
        settings.AutoNegAdvertisedSpeedDuplex = HWA_LINK_100_FULL;
    }
    return RunThroughputSide(node, params,
                             [&] { return _TevoGenericTestThroughputSender(node, &settings, params, stop); });
}

HWA_STATUS TevoTestThroughputReceiver(TEVO_ADAPTER_NODE* node, s32 speed, u64 packetCount, TEVO_STOP_FLAG stop,
                                      TEVO_IEEE_STATISTICS* statistics) {
    if (node == NULL || statistics == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    TEVO_TXRX_PARAMETERS* params = ThroughputParameters();
    if (params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    params->PacketsToSend = packetCount;
    params->PacketsToReceive = packetCount;
    HWA_LINK_SETTINGS settings;
    ThroughputLinkSettings(node, &settings);
    settings.AutoNegAdvertisedSpeedDuplex = static_cast<u32>(speed);
    return RunThroughputSide(node, params, [&] {
        return _TevoGenericTestThroughputReceiver(node, &settings, params, stop, statistics);
    });
}

// ---- the peer test -------------------------------------------------------------------------------------------

HWA_STATUS TevoTestPeerSenderResponder(TEVO_ADAPTER_NODE* node, HWA_DEVICE_LOCATION* peerLocation,
                                       TEVO_STOP_FLAG stop) {
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(FALSE);
    TEVO_ADAPTER_NODE* peer = static_cast<TEVO_ADAPTER_NODE*>(HwaAllocateMemory(sizeof(TEVO_ADAPTER_NODE), __FILE__,
                                                                                  __LINE__));
    if (peer != NULL) {
        std::memset(peer, 0, sizeof(*peer));
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "TevoTestPeerSenderResponder");
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Test peer sender responder\n");

    HWA_STATUS result = HWA_PARAMETER_INVALID;
    if (node != NULL && peerLocation != NULL && peer != NULL && params != NULL && stop != NULL) {
        params->PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, TEVO_PAYLOAD_RANDOM);
        params->VerifyReceiveData = TRUE;
        params->PacketVerifyPercentage = 100;
        params->GenerateRandomPacketData = TRUE;
        params->GenerateRandomPacketSize = TRUE;
        params->GenerateRandomPayloadData = TRUE;
        params->GenerateRandomPayloadSize = TRUE;
        params->ConfirmEveryTransmit = TRUE;
        params->AcceptBroadcastPackets = TRUE;
        params->RestrictToExpectedSource = TRUE;
        params->MinRandomPacketSize = 64;
        params->MaxRandomPacketSize = 1500;

        result = TevoInitializeAdapterNodeFromLocation(peerLocation, peer);
        if (result == HWA_SUCCESS) {
            result = TevoInitializeAdapter(HWA_INIT_FLAG_FULL_INIT_MASK, peer);
        }
        if (result != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Error: adapter initialization failed\n");
            // An opening that failed late (the family's preparation for the flags) leaves the adapter
            // open: give it back with the peer node.
            if (peer->AdapterHandle != NULL) {
                (void)TevoReleaseAdapter(peer);
            }
        } else {
            result = _TevoGenericTestPeerSenderResponder(node, peer, params, stop);
            (void)TevoReleaseAdapter(peer);
        }
    }

    if (peer != NULL) {
        HwaFreeMemory(peer, __FILE__, __LINE__);
    }
    if (params != NULL) {
        HwaFreeMemory(params, __FILE__, __LINE__);
    }
    return result;
}
