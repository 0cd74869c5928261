// The BCN receive-filter and CM-tag insertion tests (see the header).
#include "tevodiag_bcn.h"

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

// Each frame is given this long to come back before the receive poll starts.
constexpr u32 kBcnSettleMs = 2;
// The receive test compares every byte of the frame.
constexpr u32 kBcnComparePercent = 100;

// Shared result for each check that fails in the two per-queue helpers. A frame that never arrives
// is turned into this status too, so the test's caller sees a validation failure and not the
// poll's own "not received" status.
HWA_STATUS BcnFailed() {
    return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
}

// One BCN frame through filter 'filterIndex' to receive queue q. 0 when it came back as it should.
HWA_STATUS BcnRxOneQueue(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 q, u32 filterIndex,
                         TEVO_FEATURE_BUFFERS* buffers, TEVO_STOP_FLAG stop) {
    // Changes the caller's parameters: frames go out on transmit queue 0 while the expected
    // receive queue moves with q, so only the filter can account for a frame landing on queue q.
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    params->TxQueueNumber = 0;
    params->RxQueueNumber = q;
    (void)HwaSetCurrentRxQueue(handle, q);
    (void)HwaSetCurrentTxQueue(handle, 0);

    // The same filter index is set again for each queue, so every pass points the one filter at a
    // new queue. A refused filter returns before anything is sent, with the status of the refusal.
    HWA_STATUS status = HwaSetEtherTypeQueueFilter(handle, static_cast<u8>(q), static_cast<u8>(filterIndex),
                                                   static_cast<u16>(TEVO_BCN_ETHERTYPE), TRUE);
    if (status != HWA_SUCCESS) {
        return status;
    }

    // The frame is addressed to the adapter's own MAC address, which is why the caller refreshes
    // that address before the first queue. The returned length is kept because the comparison
    // below needs it.
    const u32 length = _TevoBuildFlowControlFrame(node, node->MacAddress, TEVO_FLOW_CONTROL_CONGESTION_TAG,
                                                  NULL, buffers->TxBuffer);
    (void)_TevoSendOnePacket(node, params, 0, buffers->TxBuffer, length, NULL);
    HwaDelayMilliseconds(kBcnSettleMs);
    u32 rxSize = 0;
    u32 receiveStatus = 0;
    // rxSize goes by address to both the preparation and the poll, and the comparison then reads
    // it as the received length. The preparation has to come first, before the poll fills the
    // buffer.
    _TevoFeaturePrepareReceive(buffers->RxBuffer, &rxSize);
    status = _TevoPollForAndReceivePacket(node, params, q, buffers->RxBuffer, &rxSize, stop, &receiveStatus);
    // Only this status is handled here. With another one the filter and content checks still run,
    // and the status itself is returned at the end.
    if (status == _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "BCN Rx Test Failed: Packet %d was not received on expected queue %d.\n", q, q);
        return BcnFailed();
    }
    // Arriving on queue q is not enough: the receive status must also name the filter that
    // matched. With filterIndex 2, a frame that reports filter 0 fails even though its queue is
    // right.
    if (TevoFeatureEtherTypeFilter(receiveStatus) != filterIndex) {
        HwaMaskedDebugPrint(
            TEVO_DEBUG_TEST_ERRORS,
            "BCN Rx Test Failed: Packet %d was filtered through incorrect ethertype filter.\n", q);
        return BcnFailed();
    }
    if (!_TevoComparePackets(node, buffers->RxBuffer, rxSize, buffers->TxBuffer, length,
                             kBcnComparePercent)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Packet doesn't match\n");
        return BcnFailed();
    }
    // A frame can pass both checks while the poll returned a different nonzero status. That status
    // is passed on without the success message, and it ends the caller's loop.
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            "BCN Test Rx Passed: Packet %d was received on expected queue. %d\n", q, q);
    }
    return status;
}

// The transmit test's frames on transmit queue t. 0 when all came back tagged.
HWA_STATUS BcnTxOneQueue(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 t,
                         TEVO_FEATURE_BUFFERS* buffers, TEVO_STOP_FLAG stop) {
    params->TxQueueNumber = t;
    (void)HwaSetCurrentTxQueue(node->AdapterHandle, t);
    u8 expected[TEVO_BCN_TAG_BYTES];
    // The expected tag depends on the queue alone, so it is built once and serves all frames of
    // this queue.
    _TevoBcnExpectedTag(t, expected);
    for (u32 frame = 0; frame < TEVO_BCN_TX_FRAMES_PER_QUEUE; frame++) {
        // Rebuilt for each frame and addressed to the adapter itself. The length is that of the
        // frame without the tag, as the size check below relies on.
        const u16 length = _TevoBuildPacket(node, params, node->MacAddress, 0, NULL, buffers->TxBuffer);
        (void)_TevoSendOnePacket(node, params, t, buffers->TxBuffer, length, NULL);
        HwaDelayMilliseconds(kBcnSettleMs);
        u32 rxSize = 0;
        u32 receiveStatus = 0;
        _TevoFeaturePrepareReceive(buffers->RxBuffer, &rxSize);
        const HWA_STATUS status =
            _TevoPollForAndReceivePacket(node, params, 0, buffers->RxBuffer, &rxSize, stop, &receiveStatus);
        // Frames are always awaited on receive queue 0, whichever transmit queue sent them.
        if (status == _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED)) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "BCN Tx Test Failed: Packet %d was not received on expected queue %d.\n", t,
                                0);
            return BcnFailed();
        }
        // Compared in place in the received frame. The tag is checked before the size, so a frame
        // wrong in both is reported as a tag mismatch.
        const u8* tag = buffers->RxBuffer + TEVO_BCN_TAG_OFFSET;
        if (std::memcmp(tag, expected, TEVO_BCN_TAG_BYTES) != 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "BCN tag not inserted correctly.\n");
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                "  BCN tag Received: %X %X %X %X  Expected: %X %X %X %X \n", tag[0], tag[1],
                                tag[2], tag[3], expected[0], expected[1], expected[2], expected[3]);
            return BcnFailed();
        }
        // The inserted tag must lengthen the frame by exactly its own size. With a 4-byte tag, a
        // frame sent with 100 bytes must come back with 104; 100 would mean that bytes were
        // overwritten instead of inserted.
        if (rxSize != static_cast<u32>(length) + TEVO_BCN_TAG_BYTES) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "BCN tag not inserted correctly. \n");
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Expected packet size %X, Received packet size %X \n",
                                static_cast<u32>(length) + TEVO_BCN_TAG_BYTES, rxSize);
            return BcnFailed();
        }
    }
    return HWA_SUCCESS;
}

} // namespace

// Writes four bytes, so the caller's buffer must hold at least that many. The EtherType goes high
// byte first, as on the wire, and the last byte is the inverted low byte of the queue number:
// queue 0 gives 0xFF, queue 1 gives 0xFE and queue 5 gives 0xFA. This makes the tag differ between
// queues, so a tag taken from another queue's setting is noticed.
void _TevoBcnExpectedTag(u32 txQueue, u8* tag) {
    tag[0] = static_cast<u8>(TEVO_BCN_ETHERTYPE >> 8);
    tag[1] = static_cast<u8>(TEVO_BCN_ETHERTYPE & 0xFFu);
    tag[2] = 0x00;
    tag[3] = static_cast<u8>(~txQueue & 0xFFu);
}

// Runs one frame per receive queue and stops at the first that fails. Past the argument check all
// paths reach the common cleanup at the end, whose call results are dropped so that the first
// failure remains the returned status.
HWA_STATUS _TevoGenericTestBcnRx(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 filterIndex,
                                 TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "BCN Rx Test Info: Test Started.\n");
    const u32 queues = HwaGetReceiveQueueCount(handle);
    // Both pointers start as NULL because the cleanup passes this structure on even when there was
    // no link and nothing was allocated.
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    HWA_STATUS status = HWA_SUCCESS;
    if (!TevoWaitForLink(node, stop, 0)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "BCN Rx test failed: No valid link could be established.\n");
        status = HWA_ADAPTER_NO_LINK;
    } else {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "BCN Rx Test Info: Number of Rx Queues: %d\n", queues);
        (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
        (void)_TevoFeatureRefreshMacAddress(node);
        if (!_TevoFeatureAllocateBuffers(&buffers)) {
            status = HWA_NOT_ENOUGH_SPACE;
        } else if (queues == 0) {
            // No receive queue to steer to: no frame goes out, and that is no pass.
            status = _TevoMakeStatus(TEVO_STATUS_TEST_NOT_SUPPORTED);
        } else {
            // A refused filter, a missing or wrong frame, or a frame only another station's frames
            // stood in for ends the loop.
            u32 q = 0;
            // q is declared outside the loop because the filter removal needs its final value.
            // With 4 queues, a failure on queue 2 leaves q at 2, which is used as it is; a full
            // run leaves q at 4, so queue 3 is used.
            for (; q < queues; q++) {
                status = BcnRxOneQueue(node, params, q, filterIndex, &buffers, stop);
                if (status != HWA_SUCCESS) {
                    break;
                }
            }
            // The filter goes again whatever happened, on the last queue it was given.
            const u32 last = q < queues ? q : queues - 1;
            (void)HwaSetEtherTypeQueueFilter(handle, static_cast<u8>(last), static_cast<u8>(filterIndex), 0,
                                             FALSE);
            if (status == HWA_SUCCESS) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                    "BCN Rx test passed: Packets filtered correctly.\n");
            }
        }
    }
    (void)HwaFreeReceiveResources(handle);
    (void)HwaSetCurrentTxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 0);
    _TevoFeatureFreeBuffers(&buffers);
    return status;
}

// Prepares the adapter in a fixed order: start, descriptor types, loopback, link poll, MAC
// address, buffers. Then it sends on one transmit queue after the other. The caller's parameters
// are changed on the way: queue numbers and packet format are not put back.
HWA_STATUS _TevoGenericTestBcnTx(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                 HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "BCN Tx Test Info: Test Started.\n");
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    HWA_STATUS status = _TevoSetupLoopbackMode(node, linkSettings);
    // A loopback failure skips the sending but not the cleanup, so the offload mode is still
    // cleared and the adapter stopped.
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            " _TevoGenericTestBcnTx: Could not setup link 0x%08x - %s\n", status,
                            HwaGetStatusText(status));
    } else {
        (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
        (void)_TevoFeatureRefreshMacAddress(node);
        if (!_TevoFeatureAllocateBuffers(&buffers)) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " _TevoGenericTestBcnTx: Memory allocation error \n");
            status = HWA_NOT_ENOUGH_SPACE;
        } else {
            // Receive queue 0 stays selected for the whole test; BcnTxOneQueue changes only the
            // transmit queue.
            params->TxQueueNumber = 0;
            params->RxQueueNumber = 0;
            _TevoFeatureSetPacketFormat(params, TEVO_BCN_TX_PACKET_FORMAT);
            (void)HwaSetCurrentRxQueue(handle, 0);
            (void)HwaSetCurrentTxQueue(handle, 0);
            u32 queues = HwaGetTransmitQueueCount(handle);
            // Queues above the limit are not tested: the count is cut to the limit, and a smaller
            // count is used unchanged.
            if (queues > TEVO_BCN_TX_MAX_QUEUES) {
                queues = TEVO_BCN_TX_MAX_QUEUES;
            }
            if (queues == 0) {
                // Nothing to send on: the tag was never checked, which must not read as a pass.
                status = _TevoMakeStatus(TEVO_STATUS_TEST_NOT_SUPPORTED);
            }
            // The status condition ends the loop at the first failing queue and also keeps that
            // queue's status from being overwritten by a later success.
            for (u32 t = 0; t < queues && status == HWA_SUCCESS; t++) {
                status = BcnTxOneQueue(node, params, t, &buffers, stop);
            }
            if (status == HWA_SUCCESS) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                    "BCN Tx test passed: CM tag inserted correctly.\n");
            }
        }
    }
    (void)HwaSetOffloadMode(handle, 0);
    (void)HwaStopAdapter(handle);
    _TevoFeatureFreeBuffers(&buffers);
    return status;
}
