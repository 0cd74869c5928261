// The tunnelled-traffic tests of the diagnostics engines (tevodiag_tunnel.h).
#include "tevodiag_tunnel.h"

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

// The two tunnels the tests are written for.
struct TunnelKind {
    // Indexed by the frame number that _TevoTunnelFilterFrame and _TevoTunnelOffloadFrame return,
    // so the order here, in kOffloadWords and in the TEVO_TUNNEL_FRAME_ constants has to agree:
    // TCP 0, UDP 1, SCTP 2.
    u32 packetTypes[3]; // TCP, UDP, SCTP in the tunnel
    // True adds the UDP tunnel and VXLAN port before the frames and deletes the tunnel after them;
    // NVGRE has no such step.
    bool vxlan;
    const char* startText;
    const char* noFilterPacketText;
    const char* noOffloadPacketText;
    // Both exit texts are handed to the print as the format itself, with the status as the one
    // argument, so each must hold exactly one %d.
    const char* filterExitText;  // NULL: no exit line
    const char* offloadExitText; // NULL: no exit line
};

constexpr TunnelKind kNvgre = {
    {TEVO_TUNNEL_PACKET_NVGRE_TCP, TEVO_TUNNEL_PACKET_NVGRE_UDP, TEVO_TUNNEL_PACKET_NVGRE_SCTP},
    false,
    "Starting NVGRE filtering test\n",
    "No packet received in NVGRE filtering test.\n",
    "No packet received in NVGRE offload test.\n",
    "Exiting NVGRE filtering test with status %d.\n",
    "Exiting NVGRE offload test with status %d.\n",
};
// With both exit texts NULL, the VXLAN tests end without an exit line, while the NVGRE tests print
// theirs even when the buffers could not be had.
constexpr TunnelKind kVxlan = {
    {TEVO_TUNNEL_PACKET_VXLAN_TCP, TEVO_TUNNEL_PACKET_VXLAN_UDP, TEVO_TUNNEL_PACKET_VXLAN_SCTP},
    true,
    "Starting VXLAN filtering test\n",
    "No packet received in VXLAN filtering test.\n",
    "No packet received in VXLAN offload test.\n",
    NULL,
    NULL,
};

// The offload word of each tunnelled frame of the offload tests: IPv4 header checksum with the TCP
// checksum, the UDP checksum or the SCTP CRC.
constexpr u32 kOffloadWords[3] = {
    TEVO_OFFLOAD_MODE_IPV4_CHECKSUM | TEVO_OFFLOAD_MODE_TCP_CHECKSUM,
    TEVO_OFFLOAD_MODE_IPV4_CHECKSUM | TEVO_OFFLOAD_MODE_UDP_CHECKSUM,
    TEVO_OFFLOAD_MODE_IPV4_CHECKSUM | TEVO_OFFLOAD_MODE_SCTP_CRC,
};
// Both bits together are the verdict mask: phase 0 of the offload tests wants both set, phase 1
// wants neither.
constexpr u32 kChecksumErrors = HWA_RX_STATUS_L4_CHECKSUM_ERROR | HWA_RX_STATUS_IPV4_CHECKSUM_ERROR;

constexpr u32 kFilterBuffers = 5; // four frames and the receive buffer
constexpr u32 kOffloadBuffers = 4; // three frames and the receive buffer
// Frame f lies in slot 1 + f, so the tunnelled TCP, UDP and SCTP frames take slots 1 to 3 and the
// filtering tests' plain frame takes slot 4.
constexpr u32 kReceiveBuffer = 0;  // the receive buffer's slot; the frames follow it

const char* const kAllocationText = "Failed to allocate memory for received packets filters.\n";
const char* const kConfigureText = "Failed to configure filters.\n";
const char* const kUdpTunnelText = " HwaAddUdpTunnel: Failed to configure UDP tunnel";
const char* const kVxlanPortText = " _HwaConfigureVxlanUdpPortHandle: Failed to configure UDP port for VXLAN";

// Goes on after a failed allocation so that every slot is assigned. The callers then free the
// whole array on their one exit path, NULL slots included, and need not know how many allocations
// succeeded.
bool AllocateBuffers(u8** buffers, u32 count) {
    bool all = true;
    for (u32 i = 0; i < count; i++) {
        buffers[i] = _TevoFeatureAllocateBuffer();
        all = all && buffers[i] != NULL;
    }
    return all;
}

void FreeBuffers(u8** buffers, u32 count) {
    for (u32 i = 0; i < count; i++) {
        _TevoFeatureFreeBuffer(&buffers[i]);
    }
}

// "Not Implemented" from the device layer: the family has nothing to set up, which is no failure.
bool TunnelCallFailed(HWA_STATUS status) {
    return status != HWA_SUCCESS && status != HWA_NOT_IMPLEMENTED;
}

// The text goes through "%s" because it is data here and not a format. The device layer's own
// status is dropped; the caller sees only the configuration failure.
HWA_STATUS ConfigurationFailure(const char* text) {
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%s", text);
    return _TevoMakeStatus(TEVO_STATUS_HW_CONFIGURATION_FAILURE);
}

// Adds UDP port 1023 as a tunnel and makes it the VXLAN port: 0, or 0xC86B7024 with its text.
HWA_STATUS SetUpVxlanPort(HWA_ADAPTER_HANDLE handle, u8* index) {
    // The index written here is what DeleteVxlanTunnel needs later, so the caller has to keep it
    // until the frames are done.
    if (TunnelCallFailed(HwaAddUdpTunnel(handle, TEVO_TUNNEL_VXLAN_PORT, TEVO_TUNNEL_VXLAN_TUNNEL_TYPE, index))) {
        return ConfigurationFailure(kUdpTunnelText);
    }
    if (TunnelCallFailed(_HwaConfigureVxlanUdpPortHandle(handle, TEVO_TUNNEL_VXLAN_PORT))) {
        return ConfigurationFailure(kVxlanPortText);
    }
    return HWA_SUCCESS;
}

// Deletes the UDP tunnel again: 0, or 0xC86B7024 with its text (the add's text, as the tests print it).
HWA_STATUS DeleteVxlanTunnel(HWA_ADAPTER_HANDLE handle, u8 index) {
    if (TunnelCallFailed(HwaDelUdpTunnel(handle, index))) {
        return ConfigurationFailure(kUdpTunnelText);
    }
    return HWA_SUCCESS;
}

// Lets the tests put their own packet type into PacketFormat while the payload pattern the caller
// chose stays the same.
u32 PayloadPattern(const TEVO_TXRX_PARAMETERS* params) {
    return static_cast<u32>(TevoPayloadPattern(params->PacketFormat));
}

// A receive queue the test used goes: stopped first, then its buffers freed. A family that keeps the
// buffers of a queue still running would otherwise keep them, and its next start would find a ring whose
// place it no longer knows.
void ReleaseReceiveQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    (void)HwaDisableRxQueue(handle, queue);
    (void)HwaFreeReceiveResourcesPerQueue(handle, queue);
}

// Stands in for whatever status the send gave: both frame loops report each failed send as a
// packet not sent.
HWA_STATUS SendFailure() {
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Failed to send packet.\n");
    return _TevoMakeStatus(TEVO_STATUS_PACKET_NOT_SENT);
}

// ---- filtering ---------------------------------------------------------------------------------------

// Steps from the second filter set-up to the end of the frame loop; `index` receives the VXLAN tunnel.
HWA_STATUS FilterFrames(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, TEVO_STOP_FLAG stop,
                        const TunnelKind& kind, u8** buffers, const u16* lengths, u8* index, bool* looped) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // TestFiltering made the same call before it started the adapter; this second one comes after
    // the start, the loopback set-up and the link.
    HWA_STATUS status = TevoConfigureFiltersForTunneledPackets(node, TEVO_TUNNEL_FILTER_QUEUE, params);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%s", kConfigureText);
        return status;
    }
    // The port is set up before the looped flag is raised, so a failure here makes the caller skip
    // its whole removal block.
    if (kind.vxlan) {
        status = SetUpVxlanPort(handle, index);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "%s", kind.startText);
    node->TestState = TEVO_TEST_PHASE_RUNNING;
    *looped = true;
    // Read once for all frames; TestFiltering selected transmit queue 0 before the start, and the
    // loop changes only the receive queue.
    const u32 txQueue = HwaGetCurrentTxQueue(handle);
    u8* rx = buffers[kReceiveBuffer];
    for (u32 i = 0; i < TEVO_TUNNEL_FILTER_FRAMES; i++) {
        const u32 frame = _TevoTunnelFilterFrame(i);
        // This is the expectation under test: the filters must steer a tunnelled frame to the
        // filter queue, and a plain one must still arrive in queue 0. For example, frame 5 is
        // tunnelled UDP and is awaited in the filter queue, frame 8 is plain and is awaited in
        // queue 0.
        const u32 queue = frame == TEVO_TUNNEL_FRAME_PLAIN ? 0u : TEVO_TUNNEL_FILTER_QUEUE;
        params->RxQueueNumber = queue;
        (void)HwaSetCurrentRxQueue(handle, queue);
        // Set afresh for each frame, since the send gets a pointer to it and could change it.
        HWA_TRANSMIT_OPTIONS flags = TEVO_FEATURE_FLAGS;
        if (_TevoSendOnePacket(node, params, txQueue, buffers[1 + frame], lengths[frame], &flags) !=
            HWA_SUCCESS) {
            return SendFailure();
        }
        u32 rxSize = 0;
        u32 receiveStatus = 0;
        _TevoFeaturePrepareReceive(rx, &rxSize);
        // Only the expected queue is polled, so a frame that was steered to another queue shows up
        // here as not received.
        status = _TevoPollForAndReceivePacket(node, params, queue, rx, &rxSize, stop, &receiveStatus);
        if (status == HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Packet received in queue %d\n", queue);
            continue;
        }
        // Only a missing frame leads to the probe, whose result then becomes the result of the
        // loop. Any other failure is returned as it is, without a look at the default queue.
        if (status == _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED)) {
            return _TevoFeatureProbeDefaultQueue(node, params, kind.noFilterPacketText, NULL, rx, &rxSize, stop,
                                                 &receiveStatus);
        }
        return status;
    }
    return HWA_SUCCESS;
}

// Works as a chain on status: each step runs only while it is still success, and all paths after
// the argument check meet at the exit line and the freeing of the buffers. Removing the filters
// and stopping the adapter hang on the separate flag ran, because they are due after a failed
// frame too.
HWA_STATUS TestFiltering(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
                         TEVO_STOP_FLAG stop, const TunnelKind& kind) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Zeroed so that each slot has a defined value from the start.
    u8* buffers[kFilterBuffers] = {};
    HWA_STATUS status = HWA_SUCCESS;
    bool ran = false;
    u8 index = 0;

    if (!AllocateBuffers(buffers, kFilterBuffers)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%s", kAllocationText);
        status = HWA_NOT_ENOUGH_SPACE;
    }
    if (status == HWA_SUCCESS) {
        // The filters are first configured before the adapter starts; FilterFrames repeats the
        // call once the link is up.
        status = TevoConfigureFiltersForTunneledPackets(node, TEVO_TUNNEL_FILTER_QUEUE, params);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%s", kConfigureText);
        }
    }
    u16 lengths[4] = {};
    if (status == HWA_SUCCESS) {
        // The tunnelled frames first, then the plain one, whose format stays in the record. All go out
        // with the plain frame's length, unless a tunnelled frame's headers alone are longer: that one
        // keeps its own length, so that its inner headers are not cut.
        const u32 pattern = PayloadPattern(params);
        // Only the low 16 bits of PacketSize count: 65600 becomes 64.
        const u16 size = static_cast<u16>(params->PacketSize);
        for (u32 f = 0; f < 3; f++) {
            // The builder gets the packet type through the record, so PacketFormat has to be set
            // before each build. The caller's packet type is not put back afterwards.
            params->PacketFormat = TevoMakePacketFormat(kind.packetTypes[f], pattern);
            lengths[f] = TevoBuildPacket(node, params, NULL, size, NULL, buffers[1 + f]);
        }
        params->PacketFormat = TevoMakePacketFormat(TEVO_TUNNEL_PACKET_PLAIN, pattern);
        // Slot 4 must equal 1 + TEVO_TUNNEL_FRAME_PLAIN, because FilterFrames sends from buffers[1
        // + frame]; the plain frame's number therefore has to be 3.
        lengths[TEVO_TUNNEL_FRAME_PLAIN] = TevoBuildPacket(node, params, NULL, size, NULL, buffers[4]);
        for (u32 f = 0; f < 3; f++) {
            // With a plain length of 128, a tunnelled frame built as 110 goes out as 128, and one
            // built as 146 stays at 146.
            if (lengths[f] < lengths[TEVO_TUNNEL_FRAME_PLAIN]) {
                lengths[f] = lengths[TEVO_TUNNEL_FRAME_PLAIN];
            }
        }

        (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
        (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
        (void)HwaSetCurrentTxQueue(handle, 0);
        (void)HwaSetCurrentRxQueue(handle, 0);
        // Comes after the descriptor types and the current queues have been chosen, and before the
        // loopback mode and the wait for link.
        status = _TevoStartAdapterForTest(node, params, linkSettings, TRUE);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Failed to start adapter for test.\n");
        }
    }
    if (status == HWA_SUCCESS) {
        status = _TevoSetupLoopbackMode(node, linkSettings);
    }
    if (status == HWA_SUCCESS) {
        node->TestState = TEVO_TEST_PHASE_WAITING_FOR_LINK;
        if (!_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus)) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Failed to get link\n");
            status = HWA_ADAPTER_NO_LINK;
        }
    }
    if (status == HWA_SUCCESS) {
        // Sets ran through the last pointer just before the first frame, so ran stays false when
        // the filter or port set-up fails.
        status = FilterFrames(node, params, stop, kind, buffers, lengths, &index, &ran);
    }
    // Once the frames went out the filters come off, whatever the frames showed; a failure before that
    // leaves the filters and the started adapter as they are.
    if (ran) {
        (void)TevoRemoveFiltersForTunneledPackets(node, TEVO_TUNNEL_FILTER_QUEUE, params);
        HWA_STATUS deleted = HWA_SUCCESS;
        if (kind.vxlan) {
            deleted = DeleteVxlanTunnel(handle, index);
        }
        // A failed delete replaces the status of the frame loop, and the release, offload reset
        // and stop belong to the other branch. For NVGRE deleted stays at success, so that branch
        // is the one taken.
        if (deleted != HWA_SUCCESS) {
            status = deleted;
        } else {
            // The bound is inclusive: queue 0 took the plain frames and TEVO_TUNNEL_FILTER_QUEUE
            // the tunnelled ones, and any queue between them is released as well.
            for (u32 q = 0; q <= TEVO_TUNNEL_FILTER_QUEUE; q++) {
                ReleaseReceiveQueue(handle, q);
            }
            (void)HwaSetOffloadMode(handle, 0);
            (void)HwaStopAdapter(handle);
        }
    }
    if (kind.filterExitText != NULL) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, kind.filterExitText, status);
    }
    FreeBuffers(buffers, kFilterBuffers);
    node->TestState = TEVO_TEST_PHASE_IDLE;
    return status;
}

} // namespace

namespace {

// ---- offloads ----------------------------------------------------------------------------------------

// The 100 frames of one phase: 0 when each showed the checksum verdict the phase asks for.
HWA_STATUS OffloadFrames(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, TEVO_STOP_FLAG stop,
                         const TunnelKind& kind, u32 phase, u8** buffers) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 pattern = PayloadPattern(params);
    u8* rx = buffers[kReceiveBuffer];
    for (u32 i = 0; i < TEVO_TUNNEL_OFFLOAD_FRAMES; i++) {
        // The offload word is set before the build in both phases, and phase 0 clears it only
        // after the build. Both phases thus build their frames under the same mode and differ only
        // in whether the adapter fills in the checksums on sending.
        const u32 frame = _TevoTunnelOffloadFrame(i);
        (void)HwaSetOffloadMode(handle, kOffloadWords[frame]);
        params->PacketFormat = TevoMakePacketFormat(kind.packetTypes[frame], pattern);
        // Each kind of frame has its own buffer, which is built anew on every pass.
        u8* tx = buffers[1 + frame];
        const u16 length = _TevoBuildOffloadPacket(node, params, NULL, 0, NULL, tx);
        if (phase == 0) {
            // The frame leaves with its checksums as built: unfilled.
            (void)HwaSetOffloadMode(handle, 0);
        }
        u32 receiveStatus = 0;
        HWA_TRANSMIT_OPTIONS flags = TEVO_FEATURE_FLAGS;
        if (_TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), tx, length, &flags) != HWA_SUCCESS) {
            return SendFailure();
        }
        u32 rxSize = 0;
        _TevoFeaturePrepareReceive(rx, &rxSize);
        const HWA_STATUS status = _TevoPollForAndReceivePacket(node, params, HwaGetCurrentRxQueue(handle), rx,
                                                               &rxSize, stop, &receiveStatus);
        // Unlike the filtering loop there is no probe of another queue, since these frames are all
        // expected in the current receive queue.
        if (status == _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED)) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%s", kind.noOffloadPacketText);
            return status;
        }
        if (status != HWA_SUCCESS) {
            return status;
        }
        // Other receive status bits are masked away. If only the layer 4 bit is set, phase 0 fails
        // because the IPv4 bit is missing, and phase 1 fails because an error is present at all.
        const u32 errors = receiveStatus & kChecksumErrors;
        if (phase == 0 && errors != kChecksumErrors) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Rx offload failed - no checksum corruption detected.\n");
            return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
        }
        if (phase == 1 && errors != 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Tx offload failed - checksum corruption detected.\n");
            return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
        }
    }
    return HWA_SUCCESS;
}

// One phase: 0 phase sends the checksums unfilled, phase 1 has the adapter fill them.
HWA_STATUS OffloadPhase(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
                        TEVO_STOP_FLAG stop, const TunnelKind& kind, u32 phase, u8** buffers) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)HwaSetCurrentTxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 0);
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    HWA_STATUS status = _TevoSetupLoopbackMode(node, linkSettings);
    if (status != HWA_SUCCESS) {
        return status;
    }
    node->TestState = TEVO_TEST_PHASE_WAITING_FOR_LINK;
    if (!_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Failed to get link\n");
        return HWA_ADAPTER_NO_LINK;
    }
    (void)_TevoFeatureRefreshMacAddress(node);
    node->TestState = TEVO_TEST_PHASE_RUNNING;
    // Belongs to this phase alone: the tunnel is added anew in each phase, so an index from phase
    // 0 is not carried into phase 1.
    u8 index = 0;
    if (kind.vxlan) {
        status = SetUpVxlanPort(handle, &index);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    status = OffloadFrames(node, params, stop, kind, phase, buffers);
    node->TestState = TEVO_TEST_PHASE_IDLE;
    // Done whether the frames passed or not. The next phase starts the adapter again without a
    // stop in between, so the queue must have been stopped and its buffers freed by then.
    ReleaseReceiveQueue(handle, 0);
    (void)HwaSetOffloadMode(handle, 0);
    // The delete decides the result only when the frames passed; a frame failure is returned
    // unchanged.
    if (status == HWA_SUCCESS && kind.vxlan) {
        status = DeleteVxlanTunnel(handle, index);
    }
    return status;
}

HWA_STATUS TestOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
                       TEVO_STOP_FLAG stop, const TunnelKind& kind) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8* buffers[kOffloadBuffers] = {};
    HWA_STATUS status = HWA_SUCCESS;
    if (!AllocateBuffers(buffers, kOffloadBuffers)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%s", kAllocationText);
        status = HWA_NOT_ENOUGH_SPACE;
    } else {
        // Phase 0 must pass first: it shows that the receive side does report bad checksums.
        // Without that, a phase 1 free of errors would prove nothing about the transmit side.
        for (u32 phase = 0; phase < 2 && status == HWA_SUCCESS; phase++) {
            status = OffloadPhase(node, params, linkSettings, stop, kind, phase, buffers);
        }
        (void)HwaStopAdapter(node->AdapterHandle);
    }
    if (kind.offloadExitText != NULL) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, kind.offloadExitText, status);
    }
    FreeBuffers(buffers, kOffloadBuffers);
    node->TestState = TEVO_TEST_PHASE_IDLE;
    return status;
}

} // namespace

// The tests are ordered, so the first match wins: 35 divides by 7 and 5 and gives TCP. Indices 0
// to 7 give TCP, plain, plain, SCTP, plain, UDP, SCTP, TCP, which makes the expected queue switch
// often. The result depends on i alone, so each run sends the same sequence.
u32 _TevoTunnelFilterFrame(u32 i) {
    if (i % 7 == 0) {
        return TEVO_TUNNEL_FRAME_TCP;
    }
    if (i % 5 == 0) {
        return TEVO_TUNNEL_FRAME_UDP;
    }
    return i % 3 != 0 ? TEVO_TUNNEL_FRAME_PLAIN : TEVO_TUNNEL_FRAME_SCTP;
}

// Never gives the plain frame, for which the offload tests have neither a buffer nor an offload
// word. Index 15 divides by 5 and 3 and gives TCP; each run of 15 indices holds 3 TCP, 4 UDP and 8
// SCTP frames.
u32 _TevoTunnelOffloadFrame(u32 i) {
    if (i % 5 == 0) {
        return TEVO_TUNNEL_FRAME_TCP;
    }
    return i % 3 == 0 ? TEVO_TUNNEL_FRAME_UDP : TEVO_TUNNEL_FRAME_SCTP;
}

HWA_STATUS _TevoGenericTestNvgreFiltering(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                          HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    return TestFiltering(node, params, linkSettings, stop, kNvgre);
}

HWA_STATUS _TevoGenericTestVxlanFiltering(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                          HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    return TestFiltering(node, params, linkSettings, stop, kVxlan);
}

HWA_STATUS _TevoGenericTestNvgreOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                        HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    return TestOffload(node, params, linkSettings, stop, kNvgre);
}

// Takes the VXLAN port set-up and the tunnel delete inside each phase, where the filtering test
// has them once around its single loop.
HWA_STATUS _TevoGenericTestVxlanOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                        HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    return TestOffload(node, params, linkSettings, stop, kVxlan);
}
