// The RSC and FCoE feature tests (see the header).
#include "tevodiag_rsc.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwamactypes.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_feature.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

namespace {

// ---- RSC --------------------------------------------------------------------------------------------------

// One flow: its whole frame, its segments end to end, their lengths, and where the next one starts.
struct RscFlow {
    u8* Frame;
    u8* Segments;
    u32* Lengths;
    u32 FrameLength;
    u32 Count;
    u32 Offset;
};

constexpr u32 kRscMaxSegments = TEVO_RSC_LENGTH_TABLE_BYTES / sizeof(u32);
// The builder may put an 8-byte fabric tag in front of a frame of the largest size.
constexpr u32 kRscFrameBuffer = TEVO_RSC_FRAME_BYTES + 8;

void FreeFlow(RscFlow* flow) {
    HwaFreeMemory(flow->Frame, __FILE__, __LINE__);
    HwaFreeMemory(flow->Segments, __FILE__, __LINE__);
    HwaFreeMemory(flow->Lengths, __FILE__, __LINE__);
    std::memset(flow, 0, sizeof(*flow));
}

bool AllocateFlow(RscFlow* flow) {
    flow->Frame = static_cast<u8*>(HwaAllocateMemory(kRscFrameBuffer, __FILE__, __LINE__));
    flow->Segments = static_cast<u8*>(HwaAllocateMemory(TEVO_RSC_SEGMENT_BYTES, __FILE__, __LINE__));
    flow->Lengths = static_cast<u32*>(HwaAllocateMemory(TEVO_RSC_LENGTH_TABLE_BYTES, __FILE__, __LINE__));
    if (flow->Frame == NULL || flow->Segments == NULL || flow->Lengths == NULL) {
        FreeFlow(flow);
        return false;
    }
    std::memset(flow->Frame, 0, kRscFrameBuffer);
    std::memset(flow->Segments, 0, TEVO_RSC_SEGMENT_BYTES);
    std::memset(flow->Lengths, 0, TEVO_RSC_LENGTH_TABLE_BYTES);
    return true;
}

// Whether the segments the TCP header of the node's stack asks for fit a flow's segment buffer and
// length table (the segmentation writes them without knowing either size). A frame the segmentation
// refuses is left to it.
bool RscSegmentsFit(TEVO_ADAPTER_NODE* node, u32 length) {
    u32 count = 0;
    u32 segmentBytes = 0;
    if (_TevoGetTsoSegmentLayout(node, length, &count, &segmentBytes) != 0) {
        return true;
    }
    return count <= kRscMaxSegments && static_cast<u64>(count) * segmentBytes <= TEVO_RSC_SEGMENT_BYTES;
}

// Builds flow f: the whole frame to the node, its flow byte, its segments. 0, or the failure's status.
HWA_STATUS BuildFlow(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 f, RscFlow* flow) {
    if (!AllocateFlow(flow)) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    // The frame buffer holds TEVO_RSC_FRAME_BYTES: larger frames are not built into it.
    const u32 size = params->GenerateRandomPacketSize != 0 ? params->MaxRandomPacketSize : params->PacketSize;
    if (size > TEVO_RSC_FRAME_BYTES) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "RSC Offload: Packet size %u does not fit the flow buffer.\n",
                            static_cast<unsigned>(size));
        return HWA_NOT_ENOUGH_SPACE;
    }
    flow->FrameLength = _TevoBuildOffloadPacket(node, params, node->MacAddress, 0, NULL, flow->Frame);
    flow->Frame[TEVO_RSC_FLOW_BYTE] = static_cast<u8>(TEVO_RSC_FLOW_BYTE_BASE + f);
    if (!RscSegmentsFit(node, flow->FrameLength)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "RSC Offload: Segments do not fit the segment buffer.\n");
        return HWA_NOT_ENOUGH_SPACE;
    }
    const HWA_STATUS status =
        _TevoBuildTsoSegments(node, flow->Frame, flow->FrameLength, flow->Segments, flow->Lengths, &flow->Count);
    flow->Offset = 0;
    return status;
}

// Step 3: segment s of every flow in turn. 0, or the first failed send's status.
HWA_STATUS SendSegments(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, RscFlow* flows) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    u32 total = 0;
    for (u32 f = 0; f < TEVO_RSC_FLOWS; f++) {
        total += flows[f].Count;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "RSC Offload: Sending packet segments. %d Segments created\n",
                        static_cast<int>(total));
    for (u32 s = 0; s < flows[0].Count; s++) {
        node->TestState = TEVO_TEST_PHASE_TRANSMITTING;
        for (u32 f = 0; f < TEVO_RSC_FLOWS; f++) {
            RscFlow& flow = flows[f];
            // The flows are cut alike; a shorter one has nothing more to send.
            if (s >= flow.Count) {
                continue;
            }
            if (s > 0) {
                flow.Offset += flow.Lengths[s - 1];
            }
            const HWA_STATUS status = _TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle),
                                                         flow.Segments + flow.Offset, flow.Lengths[s], NULL);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "RSC Offload: Transmit failed, exiting.\n");
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "RSC Offload: Unable to transmit.\n");
                return status;
            }
        }
    }
    return HWA_SUCCESS;
}

// Steps 4 and 5: counts the frames that came and judges each; the last judgement stands.
HWA_STATUS ReceiveCoalesced(TEVO_ADAPTER_NODE* node, RscFlow* flows) {
    // Each frame back holds at least one segment: a count above the segments sent is no count of frames
    // (a controller reading all ones), and would have the loop fetch for ever.
    u32 sent = 0;
    for (u32 f = 0; f < TEVO_RSC_FLOWS; f++) {
        sent += flows[f].Count;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 queue = HwaGetCurrentRxQueue(handle);
    (void)HwaSetInterruptThrottling(handle, 0, TEVO_RSC_THROTTLE_INTERVAL);
    HwaDelayMilliseconds(TEVO_RSC_SETTLE_MS);
    u8* buffer = _TevoFeatureAllocateBuffer();
    u32 count = 0;
    (void)HwaGetReceiveResourceCountOnQueue(handle, queue, &count);
    if (count > sent) {
        count = sent;
    }
    if (count == 0 || buffer == NULL) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "RSC Offload: No Packets Received or memory not allocated for receive buffer.\n");
        _TevoFeatureFreeBuffer(&buffer);
        return _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "RSC Offload: Transmit complete, receiving packets.\n");
    node->TestState = TEVO_TEST_PHASE_RECEIVING;
    const HWA_STATUS mismatch = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    for (u32 i = 0; i < count && status != mismatch; i++) {
        u32 descriptor[4] = {};
        // Every receive may take a whole coalesced frame, whatever the one before it was.
        u32 length = TEVO_RSC_RECEIVE_BYTES;
        status = HwaReceiveDataAndDescriptorOnQueue(handle, queue, buffer, &length, descriptor, NULL);
        HwaMaskedDebugPrint(TEVO_DEBUG_DESCRIPTOR_DUMP, "Descriptor value: %08X'%08X\n", descriptor[1],
                            descriptor[0]);
        if (status != HWA_SUCCESS) {
            continue;
        }
        if ((descriptor[0] & TEVO_RSC_DESCRIPTOR_COUNT_MASK) == 0) {
            status = _TevoMakeStatus(TEVO_STATUS_RSC_PACKETS_NOT_RECEIVED);
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "RSC Offload: Packet received was not an RSC packet.\n");
            continue;
        }
        status = mismatch;
        for (u32 f = 0; f < TEVO_RSC_FLOWS && status != HWA_SUCCESS; f++) {
            if (_TevoComparePacketsFromOffset(node, buffer, length, flows[f].Frame, flows[f].FrameLength,
                                              TEVO_RSC_COMPARE_OFFSET)) {
                status = HWA_SUCCESS;
            }
        }
        if (status == HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                "RSC Offload: Received RSC packet validated against source. PASS!\n");
        } else {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "RSC Offload: Received RSC packet did not match source packet as expected.\n");
        }
    }
    _TevoFeatureFreeBuffer(&buffer);
    return status;
}

// ---- FCoE -------------------------------------------------------------------------------------------------

constexpr u32 kFcoeFrameBytes = 0x10000; // the largest FCoE frame the builder makes, with its CRC
constexpr u32 kFcoeFctlOffset = 40;      // TYPE and F_CTL word in the FCoE record
constexpr u32 kFcoeOxIdOffset = 48;
constexpr u32 kFcoeRxIdOffset = 50;

u32 Get32(const u8* at) {
    u32 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
void Put32(u8* at, u32 v) {
    std::memcpy(at, &v, sizeof v);
}
u16 Get16(const u8* at) {
    u16 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
void Put16(u8* at, u16 v) {
    std::memcpy(at, &v, sizeof v);
}

// The redirection modes an adapter is tested in: legacy first, then default.
struct FcoeModes {
    bool Legacy;
    bool Default;
    bool SetMode; // the adapter switches between them (HwaSetFcoeLegacyMode)
};

FcoeModes FcoeModesOf(HWA_ADAPTER_HANDLE handle) {
    const u32 mac = static_cast<u32>(HwaGetMacType(handle));
    if (mac == HWA_TUNDRO_MAC_T104) {
        HWA_DEVICE_IDS ids{};
        const bool revised = HwaGetAdapterPciIds(handle, &ids) == HWA_SUCCESS && ids.RevisionId >= 1;
        return {true, revised, true};
    }
    // The first two 10-gigabit controllers and the gigabit, 10/100 and first 10-gigabit families redirect
    // the legacy way only; the later controllers and families the default way only.
    const u32 family = HWA_MAC_TYPE_MODULE(mac);
    const bool legacyOnly = mac == HWA_TUNDRO_MAC_T101 || mac == HWA_TUNDRO_MAC_T102 ||
                            family == HWA_KELTO_MODULE || family == HWA_MIRDO_MODULE ||
                            family == HWA_SORVA_MODULE;
    return {legacyOnly, !legacyOnly, false};
}

// Frame k of one type and mode: 0 when it came on its queue with the FC CRC the adapter appended.
HWA_STATUS FcoeOneFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 type, u32 k, bool legacy,
                        u8* built, u8* send, u8* rx, TEVO_STOP_FLAG stop) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 q = k % TEVO_FCOE_QUEUES;
    u32 fcCrc = 0;
    const u32 length = _TevoBuildFcoeQueueFrame(node, params, type, q, legacy ? TRUE : FALSE, built, &fcCrc);
    // A frame the send and receive buffers cannot hold is not tested.
    if (length <= TEVO_FCOE_TRAILER_BYTES || length > TEVO_FEATURE_BUFFER_SIZE) {
        return HWA_SUCCESS;
    }
    _HwaHandleToAdapterStructure(handle)->TxOffloadContext.HeaderFlags = TEVO_FCOE_CONTEXT_FLAGS;
    const u32 sent = length - TEVO_FCOE_TRAILER_BYTES;
    std::memcpy(send, built, sent);
    HWA_TRANSMIT_OPTIONS flags = TEVO_FEATURE_FLAGS;
    (void)_TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), send, sent, &flags);

    std::memset(rx, 0, TEVO_FEATURE_BUFFER_SIZE);
    const HWA_STATUS missing = _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    HWA_STATUS status = missing;
    const u32 ready = _TevoWaitForReceivedPackets(node, q, TEVO_FCOE_WAIT_MS, stop);
    for (u32 i = 0; i < ready; i++) {
        u32 size = TEVO_FEATURE_BUFFER_SIZE;
        u32 word = 0;
        u32 descriptor[4] = {};
        if (HwaReceiveDataAndDescriptorOnQueue(handle, q, rx, &size, descriptor, &word) != HWA_SUCCESS) {
            status = missing;
            break;
        }
        if (_TevoIsPacketForAdapterOnQueue(node, rx, params, q)) {
            status = HWA_SUCCESS;
            break;
        }
        status = missing;
    }
    if (status == missing) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "_TevoGenericTestFcoeTxRxFeatures: No packet received in FCoE Rx Filter Test.\n FCoE "
                            "Redirector did not forward to correct queue, or packet went to wrong queue.\n");
        return status;
    }
    if (_TevoFcoeCrcMatches(rx, sent, fcCrc)) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "\n_TevoGenericTestFcoeTxRxFeatures: Fcoe Crc does not match.\n");
    _TevoPrintFcoeCrcBytes(rx, sent, fcCrc);
    return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
}

} // namespace

HWA_STATUS _TevoGenericTestRscOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    (void)stop;
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting RSC Offload Test.\n");
    node->TestState = TEVO_TEST_PHASE_RUNNING;
    (void)HwaReadAdapterMacAddress(handle, node->MacAddress);
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_LEGACY);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    HWA_STATUS status = _TevoStartAdapterForTest(node, params, linkSettings, TRUE);

    RscFlow flows[TEVO_RSC_FLOWS] = {};
    for (u32 f = 0; f < TEVO_RSC_FLOWS && status == HWA_SUCCESS; f++) {
        status = BuildFlow(node, params, f, &flows[f]);
    }
    if (status == HWA_SUCCESS) {
        status = SendSegments(node, params, flows);
    }
    if (status == HWA_SUCCESS) {
        status = ReceiveCoalesced(node, flows);
    }

    for (RscFlow& flow : flows) {
        FreeFlow(&flow);
    }
    (void)HwaSetOffloadMode(handle, 0);
    (void)HwaSetInterruptThrottling(handle, 0, 0);
    (void)HwaStopAdapter(handle);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Exiting RSC Offload test with status %d.\n",
                        static_cast<int>(status));
    return status;
}

u32 _TevoBuildFcoeQueueFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 type, u32 queue,
                             BOOLEAN legacyMode, u8* frame, u32* fcCrc) {
    if (node == NULL || params == NULL || frame == NULL || fcCrc == NULL) {
        return 0;
    }
    _TevoFeatureSetPacketFormat(params, TEVO_FCOE_PACKET_FORMAT(type));
    (void)_TevoClearHeaderStack(node);
    TEVO_PACKET_HEADER* r = _TevoAddHeader(node, static_cast<TEVO_HEADER_TYPE>(type));
    if (r == NULL) {
        return 0;
    }
    // The adapter appends the FC CRC: the frame leaves without it and without an Ethernet CRC.
    r->Options.Fcoe.AppendFcCrc = 0;
    r->Options.Fcoe.AppendFcs = 0;
    const bool responder = type == TEVO_FCOE_TYPE_RESPONDER;
    u32 fctl = Get32(r->Header + kFcoeFctlOffset);
    fctl = responder ? (fctl | TEVO_FCOE_FCTL_RESPONDER) : (fctl & ~TEVO_FCOE_FCTL_RESPONDER);
    Put32(r->Header + kFcoeFctlOffset, fctl);
    const u32 idOffset = responder || legacyMode == FALSE ? kFcoeOxIdOffset : kFcoeRxIdOffset;
    Put16(r->Header + idOffset, static_cast<u16>(Get16(r->Header + idOffset) | queue));
    return _TevoBuildFcoePacket(node, params, fcCrc, frame);
}

BOOLEAN _TevoFcoeCrcMatches(const u8* received, u32 at, u32 fcCrc) {
    if (received == NULL) {
        return FALSE;
    }
    for (u32 i = 0; i < 4; i++) {
        if (received[at + i] != static_cast<u8>(fcCrc >> (24 - 8 * i))) {
            return FALSE;
        }
    }
    return TRUE;
}

void _TevoPrintFcoeCrcBytes(const u8* received, u32 at, u32 fcCrc) {
    if (received == NULL) {
        return;
    }
    for (u32 i = 0; i < 4; i++) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "FcCrcExpected[%d]=%02X, RxBuffer[%d+%d]=%02X\n",
                            static_cast<int>(i), static_cast<unsigned>(static_cast<u8>(fcCrc >> (24 - 8 * i))),
                            static_cast<int>(at), static_cast<int>(i), static_cast<unsigned>(received[at + i]));
    }
}

HWA_STATUS _TevoGenericTestFcoeTxRxFeatures(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                            HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    node->TestState = TEVO_TEST_PHASE_RUNNING;
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_LEGACY);
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    (void)_TevoSetupLoopbackMode(node, linkSettings);
    (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting FCoE test\n");

    for (u32 q = 0; q < TEVO_FCOE_RX_QUEUES; q++) {
        (void)HwaSetCurrentRxQueue(handle, q);
    }
    HWA_STATUS status = HwaEnableRxFcoeFiltering(handle, TRUE);
    u8* built = static_cast<u8*>(HwaAllocateMemory(kFcoeFrameBytes, __FILE__, __LINE__));
    u8* send = _TevoFeatureAllocateBuffer();
    u8* rx = _TevoFeatureAllocateBuffer();
    // Without its buffers the test has tested nothing: that is no pass.
    if (status == HWA_SUCCESS && (built == NULL || send == NULL || rx == NULL)) {
        status = HWA_NOT_ENOUGH_SPACE;
    }

    const FcoeModes modes = FcoeModesOf(handle);
    const bool passes[] = {modes.Legacy, modes.Default};
    for (u32 pass = 0; pass < 2; pass++) {
        if (!passes[pass]) {
            continue;
        }
        const bool legacy = pass == 0;
        if (modes.SetMode) {
            (void)HwaSetFcoeLegacyMode(handle, legacy ? TRUE : FALSE);
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                legacy ? "Testing FCoE in LEGACY mode." : "Testing FCoE in default mode.");
        }
        if (status != HWA_SUCCESS) {
            continue;
        }
        node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;
        const u32 types[] = {TEVO_FCOE_TYPE_RESPONDER, TEVO_FCOE_TYPE_ORIGINATOR};
        for (u32 t = 0; t < 2 && status == HWA_SUCCESS; t++) {
            for (u32 k = 0; k < TEVO_FCOE_FRAMES && status == HWA_SUCCESS; k++) {
                status = FcoeOneFrame(node, params, types[t], k, legacy, built, send, rx, stop);
            }
        }
    }

    node->TestState = TEVO_TEST_PHASE_IDLE;
    // Each queue the test took is stopped before its buffers go: a family that keeps the buffers of a
    // queue still running would otherwise keep them.
    for (u32 q = 1; q < TEVO_FCOE_RX_QUEUES; q++) {
        (void)HwaDisableRxQueue(handle, q);
        (void)HwaFreeReceiveResourcesPerQueue(handle, q);
    }
    (void)HwaEnableRxFcoeFiltering(handle, FALSE);
    HwaFreeMemory(built, __FILE__, __LINE__);
    _TevoFeatureFreeBuffer(&send);
    _TevoFeatureFreeBuffer(&rx);
    return status;
}
