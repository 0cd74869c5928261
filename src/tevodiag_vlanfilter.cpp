// The VLAN tests and the receive-filter test (see the header).
#include "tevodiag_vlanfilter.h"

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

// The two VLAN tests' frames: 802.1Q frames, or plain Ethernet II frames for the loopback test, both
// with payload pattern 1.
constexpr u32 kVlanPayloadPattern = 1;
// The receive-filter frames: 802.3 frames with payload pattern 0.
constexpr u32 kRxFilterPayloadPattern = 0;
// Promiscuous-mode words of HwaSetPromiscuousMode: off, then unicast (1) or multicast (2) by phase.
constexpr u32 kPromiscuousOff = 0;
// 0 asks the device layer for its default confirmation time-out.
constexpr u32 kDeviceDefaultTimeout = 0;
// The receive-filter test waits this long after the last frame and after the promiscuous re-send.
constexpr u32 kRxFilterSettleMs = 1;
constexpr u32 kRxFilterPromiscuousSettleMs = 500;

void FreeBuffer(u8* buffer) {
    if (buffer != NULL) {
        HwaFreeMemory(buffer, __FILE__, __LINE__);
    }
}

// The enabled-id loopback both VLAN tests run: the lock-step loopback on a copy of the caller's record,
// so that what the engine changes stays in the copy.
HWA_STATUS VlanEnabledIdLoopback(TEVO_ADAPTER_NODE* node, const TEVO_TXRX_PARAMETERS* params,
                                 TEVO_STOP_FLAG stop) {
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Running VLAN test with enabled VIDs\n");
    TEVO_TXRX_PARAMETERS copy = *params;
    const HWA_STATUS status = TevoTestLoopback(node, &copy, NULL, 0, NULL, stop);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "VLAN Loopback function testing enabled VIDs returned %08x\n",
                        status);
    return status;
}

// Whether the enabled filter refuses at least one id. Every family's filtering, once enabled, leaves ids
// it refuses; a table that reads every id as passed has not taken what was written, and a phase that
// sends only the refused ids would then send nothing and check nothing.
bool VlanFilterRefusesAnId(HWA_ADAPTER_HANDLE handle) {
    for (u32 id = 0; id < TEVO_VLAN_ID_COUNT; id++) {
        if (!HwaIsVlanFilterEnabled(handle, id)) {
            return true;
        }
    }
    return false;
}

HWA_STATUS VlanFilterPassesEveryId() {
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Error in VLAN Filtering.  The filter refuses no VLAN ID.\n");
    return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
}

// The disabled-id phase: every id the filter refuses goes out once on the same frame; not one may come
// back. A filter that refuses no id fails: it has nothing to show.
HWA_STATUS VlanDisabledIdPhase(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop,
                               TEVO_FEATURE_BUFFERS* buffers) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Running VLAN test with disabled VIDs\n");
    (void)HwaResetAdapter(handle);
    (void)_TevoSetupLoopbackMode(node, linkSettings);
    (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
    (void)HwaEnableVlanFiltering(handle, TRUE);
    (void)_TevoFeatureRefreshMacAddress(node);
    (void)HwaSetTransmitUnit(handle, TRUE);
    (void)HwaSetReceiveUnit(handle, TRUE);
    // A port in promiscuous mode (a family may start it so) takes the refused ids' frames whatever its
    // VLAN filter says: the test owns the port, and the phase is only meaningful with the mode off.
    (void)HwaSetPromiscuousMode(handle, kPromiscuousOff);

    if (!_TevoFeatureAllocateBuffers(buffers)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_FEATURE_ERRORS, "Can't allocade buffer for Tx or Rx packet.\n");
        return _TevoMakeStatus(TEVO_STATUS_NO_TRANSMIT_RESOURCE);
    }

    const u16 length = _TevoBuildPacket(node, params, node->MacAddress, 0, NULL, buffers->TxBuffer);
    u32 refused = 0;
    for (u32 id = 0; id < TEVO_VLAN_ID_COUNT; id++) {
        if (HwaIsVlanFilterEnabled(handle, id)) {
            continue;
        }
        refused++;
        // Send results are not looked at: a frame that did not leave cannot come back either.
        HWA_TRANSMIT_OPTIONS flags = TevoFeatureVlanFlags(static_cast<u16>(id));
        (void)_TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), buffers->TxBuffer, length,
                                 &flags);
    }

    HWA_STATUS status = HWA_SUCCESS;
    if (refused == 0) {
        status = VlanFilterPassesEveryId();
        _TevoFeatureRestoreAdapter(node, TEVO_RESTORE_UNITS | TEVO_RESTORE_STOP);
        return status;
    }
    u32 size = 0;
    _TevoFeaturePrepareReceive(buffers->RxBuffer, &size);
    const HWA_STATUS received = _TevoPollForAndReceivePacket(node, params, HwaGetCurrentRxQueue(handle),
                                                             buffers->RxBuffer, &size, stop, NULL);
    if (received != TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Error in VLAN Filtering.  Packet received with a disabled VLAD ID.\n");
        status = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    }
    _TevoFeatureRestoreAdapter(node, TEVO_RESTORE_UNITS | TEVO_RESTORE_STOP);
    return status;
}

// Destination of frame n of a receive-filter phase: the node MAC with byte 0 the phase (1 sets the
// group bit) and byte 5 the frame's index.
void RxFilterAddress(const u8* mac, u32 phase, u32 n, u8* address) {
    std::memcpy(address, mac, 6);
    address[0] = static_cast<u8>(phase);
    address[5] = static_cast<u8>(n);
}

const char* RxFilterStatusText(HWA_STATUS status) {
    const char* text = TevoGetStatusText(status, NULL);
    return text != NULL ? text : "";
}

// One phase of the receive-filter test (0 unicast, 1 multicast); its status.
HWA_STATUS RxFilterPhase(TEVO_ADAPTER_NODE* node, const u8* mac, u32 phase, u8* frame) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        phase == 0 ? "_TevoGenericTestRxFilters: Starting Unicast RX Filter Test\n"
                                   : "_TevoGenericTestRxFilters: Starting Multicast RX Filter Test\n");
    u8 address[6];
    for (u32 n = 0; n < TEVO_RX_FILTER_ADDRESSES; n++) {
        RxFilterAddress(mac, phase, n, address);
        (void)HwaSetAdapterMacAddress(handle, n, address);
    }
    (void)HwaSetTransmitUnit(handle, TRUE);
    (void)HwaSetReceiveUnit(handle, TRUE);
    (void)HwaSetPromiscuousMode(handle, kPromiscuousOff);

    // Six frames to the programmed addresses, the seventh to one that no filter holds.
    HWA_STATUS status = HWA_SUCCESS;
    u32 sent = 0;
    for (u32 n = 0; n < TEVO_RX_FILTER_FRAMES; n++) {
        RxFilterAddress(mac, phase, n, address);
        (void)TevoBuildFormattedPacket(node, address, TEVO_PACKET_8023, kRxFilterPayloadPattern,
                                       TEVO_RX_FILTER_FRAME_BYTES, NULL, 0, frame);
        status =
            HwaTransmitDataAndConfirm(handle, frame, TEVO_RX_FILTER_FRAME_BYTES, kDeviceDefaultTimeout, NULL);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "_TevoGenericTestRxFilters: Unable to transmit packets - %s\n",
                                RxFilterStatusText(status));
            break;
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            "_TevoGenericTestRxFilters: Sent packet %d to %02x-%02x-%02x-%02x-%02x-%02x\n",
                            static_cast<int>(n), address[0], address[1], address[2], address[3], address[4],
                            address[5]);
        sent++;
    }
    HwaDelayMilliseconds(kRxFilterSettleMs);
    if (sent != TEVO_RX_FILTER_FRAMES) {
        return status;
    }

    // Promiscuous mode must take the frame the filters dropped.
    HwaMaskedDebugPrint(
        TEVO_DEBUG_TEST_TRACE,
        "_TevoGenericTestRxFilters: Checking that Promiscuous mode enabled receives all packets\n");
    (void)HwaSetPromiscuousMode(handle, phase + 1);
    (void)HwaTransmitData(handle, frame, TEVO_RX_FILTER_FRAME_BYTES, NULL);
    HwaDelayMilliseconds(kRxFilterPromiscuousSettleMs);
    u32 received = 0;
    (void)HwaGetReceiveResourceCount(handle, &received);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        "_TevoGenericTestRxFilters: Debug: Sent %d packets received %d packets\n",
                        static_cast<int>(TEVO_RX_FILTER_FRAMES), static_cast<int>(received));
    if (received == TEVO_RX_FILTER_FRAMES) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            "_TevoGenericTestRxFilters: All expected packets received\n");
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            "_TevoGenericTestRxFilters: All expected dropped packets dropped.\n");
    } else if (received > TEVO_RX_FILTER_FRAMES) {
        status = _TevoMakeStatus(TEVO_STATUS_UNEXPECTED_PACKET_RECEIVED);
        HwaMaskedDebugPrint(
            TEVO_DEBUG_TEST_ERRORS,
            "_TevoGenericTestRxFilters: Error: Received unexpected packets. Negative test failure\n");
    } else {
        status = _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
        HwaMaskedDebugPrint(
            TEVO_DEBUG_TEST_ERRORS,
            "_TevoGenericTestRxFilters: Error: Sent %d packets but only received %d packets\n",
            static_cast<int>(TEVO_RX_FILTER_FRAMES), static_cast<int>(received));
    }

    // Take what arrived off the queue, so that the next phase counts its own frames only.
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        "_TevoGenericTestRxFilters: Getting packets from Rx buffers\n");
    u8* drain = _TevoAllocateBuffer(TEVO_RX_FILTER_FRAME_BYTES);
    if (drain != NULL) {
        for (u32 i = 0; i < received; i++) {
            u32 length = 0; // the descriptor is returned, nothing is copied
            (void)HwaReceiveData(handle, drain, &length, NULL);
        }
        FreeBuffer(drain);
    }
    return status;
}

// The VLAN tests reset the adapter only when the parameters allow it, and then mark them so that a
// later test with the same parameters does not reset it again.
void VlanResetOnce(HWA_ADAPTER_HANDLE handle, TEVO_TXRX_PARAMETERS* params) {
    if (!params->DontResetAdapter) {
        (void)HwaResetAdapter(handle);
        params->DontResetAdapter = TRUE;
    }
}

} // namespace

HWA_STATUS _TevoGenericTestVlan(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_TevoGenericTestVlan");
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    VlanResetOnce(handle, params);
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_LEGACY);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_LEGACY);

    params->PacketFormat = TevoMakePacketFormat(TEVO_HEADER_VLAN, kVlanPayloadPattern);
    (void)HwaEnableVlanFiltering(handle, TRUE);
    params->PacketsToSend = TEVO_VLAN_TEST_PACKETS;
    params->VlanFilteringEnabled = TRUE;
    params->VlanStrippingEnabled = TRUE;

    // Checked before any frame goes out: the enabled-id run would otherwise send its 4096 frames through
    // a filter that cannot be shown to filter.
    HWA_STATUS status =
        VlanFilterRefusesAnId(handle) ? VlanEnabledIdLoopback(node, params, stop) : VlanFilterPassesEveryId();
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    if (status == HWA_SUCCESS) {
        status = VlanDisabledIdPhase(node, params, linkSettings, stop, &buffers);
    }

    (void)HwaEnableVlanFiltering(handle, FALSE);
    (void)_TevoFeatureRestoreLink(node);
    _TevoFeatureFreeBuffers(&buffers);
    return status;
}

HWA_STATUS _TevoGenericTestVlanLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                        HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    (void)linkSettings;
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    VlanResetOnce(handle, params);
    (void)HwaEnableVlanFiltering(handle, TRUE);
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_LEGACY);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_LEGACY);

    // Without the filter flag the ids count 1, 2, 3 ... whatever the filter table holds.
    params->PacketFormat = TevoMakePacketFormat(TEVO_HEADER_ETHERNET, kVlanPayloadPattern);
    params->PacketsToSend = TEVO_VLAN_LOOPBACK_PACKETS;
    params->VlanFilteringEnabled = FALSE;
    params->VlanStrippingEnabled = TRUE;

    const HWA_STATUS status = VlanEnabledIdLoopback(node, params, stop);
    (void)HwaEnableVlanFiltering(handle, FALSE);
    return status;
}

HWA_STATUS _TevoGenericTestRxFilters(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    (void)stop;
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)HwaResetAdapter(handle);
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_LEGACY);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_LEGACY);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "_TevoGenericTestRxFilters: Starting RX Filter Test\n");
    (void)_TevoSetupLoopbackMode(node, NULL);
    node->TestState = TEVO_TEST_PHASE_WAITING_FOR_LINK;
    if (!TevoWaitForLink(node, NULL, 0)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoGenericTestRxFilters: Error, no link!\n");
        (void)HwaStopAdapter(handle);
        return HWA_ADAPTER_NO_LINK;
    }

    u8 mac[6];
    std::memcpy(mac, node->MacAddress, sizeof(mac));
    u8* frame = _TevoAllocateBuffer(TEVO_RX_FILTER_FRAME_BYTES);
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING;
    // Without a frame buffer neither phase can run; that is a failure, not a pass.
    HWA_STATUS status = frame != NULL ? HWA_SUCCESS : HWA_NOT_ENOUGH_SPACE;
    for (u32 phase = 0; phase < 2 && status == HWA_SUCCESS; phase++) {
        status = RxFilterPhase(node, mac, phase, frame);
    }
    // Entry 0 is the station's own address, which the exact filter and the wake-up logic match the node's
    // frames against, and promiscuous mode would take every frame a later test expects dropped: both go
    // back whatever the phases did.
    if (frame != NULL) {
        (void)HwaSetAdapterMacAddress(handle, 0, mac);
        (void)HwaSetPromiscuousMode(handle, kPromiscuousOff);
    }
    FreeBuffer(frame);
    (void)HwaStopAdapter(handle);
    return status;
}
