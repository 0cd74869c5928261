// The 40-gigabit family's SR-IOV tests (quillo_d_vf.h).
#include "quillo_d_vf.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "device_priv_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "tevodiag_feature.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"
#include "../quillo_link_cfg.h"
#include "../quillo_loopback.h"

const u8 kTevoQuilloMailboxMessage[TEVO_QUILLO_MAILBOX_BYTES] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89};

namespace {

constexpr HWA_DEBUG_MASK kFailure = HWA_DEBUG_DIAGNOSTICS;
constexpr HWA_DEBUG_MASK kNothingReceived = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;
constexpr HWA_DEBUG_MASK kReceiveDetail =
    HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;

// The VF-to-VF frames go to, and come from, this address.
constexpr u8 kVfFrameAddress[6] = {0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF};
constexpr u8 kVfPayload[TEVO_QUILLO_VF_PAYLOAD_BYTES] = {1, 1, 2, 3, 5, 8, 13, 21};
constexpr u32 kSourceOffset = 6;

// Room for a message longer than the one sent, so a longer answer shows as one.
constexpr u32 kMailboxRoom = 64;

HWA_STATUS IovFailed() {
    return _TevoMakeStatus(TEVO_STATUS_IOV_TEST_FAILED);
}

// Exactly the message: the same length and every byte equal.
bool IsMailboxMessage(const u8* buffer, u32 length) {
    return length == TEVO_QUILLO_MAILBOX_BYTES &&
           std::memcmp(buffer, kTevoQuilloMailboxMessage, TEVO_QUILLO_MAILBOX_BYTES) == 0;
}

// The exchange with an open VF; the caller releases it whatever this returns.
HWA_STATUS ExchangeMailboxMessages(HWA_ADAPTER_HANDLE handle, HWA_VIRTUAL_ADAPTER* vf) {
    u8 message[TEVO_QUILLO_MAILBOX_BYTES];
    std::memcpy(message, kTevoQuilloMailboxMessage, sizeof message);
    if (_HwaPrivSendMessageToPf(vf, message, TEVO_QUILLO_MAILBOX_BYTES) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "_TevoQuilloTestIovMailbox: failed to send message from VF to PF");
        return IovFailed();
    }
    u8 received[kMailboxRoom];
    std::memset(received, 0, sizeof received);
    u32 length = sizeof received;
    if (_HwaPrivReceiveMessageFromVf(handle, received, &length) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "_TevoQuilloTestIovMailbox: PF failed to receive message from VF");
        return IovFailed();
    }
    if (!IsMailboxMessage(received, length)) {
        HwaMaskedDebugPrint(kFailure, "_TevoQuilloTestIovMailbox: Incorrect message received from VF");
        return IovFailed();
    }

    std::memset(received, 0, sizeof received);
    if (_HwaPrivSendMessageToVf(handle, TEVO_QUILLO_MAILBOX_VF, message, TEVO_QUILLO_MAILBOX_BYTES) !=
        HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "_TevoQuilloTestIovMailbox: failed to send message from PF to VF");
        return IovFailed();
    }
    length = sizeof received;
    if (_HwaPrivReceiveMessageFromPf(vf, received, &length) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "_TevoQuilloTestIovMailbox: VF failed to receive message from PF");
        return IovFailed();
    }
    if (!IsMailboxMessage(received, length)) {
        HwaMaskedDebugPrint(kFailure, "_TevoQuilloTestIovMailbox: Incorrect message received from PF");
        return IovFailed();
    }
    return HWA_SUCCESS;
}

// The VF-to-VF test's frames and what came back.
struct VfBuffers {
    u8* Tx[TEVO_QUILLO_VF_FRAMES];
    u8* Rx[TEVO_QUILLO_VF_FRAMES];
    u16 Length[TEVO_QUILLO_VF_FRAMES];
};

bool AllocateVfBuffers(VfBuffers* buffers) {
    bool all = true;
    for (u32 i = 0; i < TEVO_QUILLO_VF_FRAMES; i++) {
        buffers->Tx[i] = _TevoFeatureAllocateBuffer();
        buffers->Rx[i] = _TevoFeatureAllocateBuffer();
        all = all && buffers->Tx[i] != NULL && buffers->Rx[i] != NULL;
    }
    return all;
}

void FreeVfBuffers(VfBuffers* buffers) {
    for (u32 i = 0; i < TEVO_QUILLO_VF_FRAMES; i++) {
        _TevoFeatureFreeBuffer(&buffers->Tx[i]);
        _TevoFeatureFreeBuffer(&buffers->Rx[i]);
    }
}

// Each frame built once into its transmit buffer, with the test's source address.
void BuildVfFrames(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, VfBuffers* buffers) {
    for (u32 i = 0; i < TEVO_QUILLO_VF_FRAMES; i++) {
        buffers->Length[i] = _TevoBuildPacket(node, params, kVfFrameAddress, TEVO_QUILLO_VF_PAYLOAD_BYTES,
                                              kVfPayload, buffers->Tx[i]);
        std::memcpy(buffers->Tx[i] + kSourceOffset, kVfFrameAddress, sizeof kVfFrameAddress);
    }
}

// Sends the frames; the first failed send's status ends the sending.
HWA_STATUS SendVfFrames(HWA_ADAPTER_HANDLE handle, u32 queue, VfBuffers* buffers) {
    for (u32 i = 0; i < TEVO_QUILLO_VF_FRAMES; i++) {
        HWA_TRANSMIT_OPTIONS options = TEVO_FEATURE_FLAGS;
        const HWA_STATUS status =
            HwaTransmitDataOnQueue(handle, queue, buffers->Tx[i], buffers->Length[i], &options);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailure,
                                "_TevoQuilloTestVfToVfCommunication: Failed to send packet #%u using TQ:%u",
                                i, queue);
            return status;
        }
    }
    return HWA_SUCCESS;
}

// Takes `count` frames off the queue and checks each against the frame sent in its place: first every
// length, then the bytes. A frame that comes back altered anywhere fails, not only in its first bytes.
HWA_STATUS CheckVfFrames(HWA_ADAPTER_HANDLE handle, u32 queue, u32 count, VfBuffers* buffers) {
    u32 received[TEVO_QUILLO_VF_FRAMES] = {};
    for (u32 i = 0; i < count; i++) {
        u32 length = TEVO_FEATURE_BUFFER_SIZE;
        u32 status = 0;
        if (HwaReceiveDataOnQueue(handle, queue, buffers->Rx[i], &length, &status) != HWA_SUCCESS) {
            length = 0;
        }
        received[i] = length;
        if (length != buffers->Length[i]) {
            HwaMaskedDebugPrint(kReceiveDetail,
                                "_TevoQuilloTestVfToVfCommunication: Incorrect received packet length\n");
            return IovFailed();
        }
    }
    for (u32 i = 0; i < count; i++) {
        if (std::memcmp(buffers->Rx[i], buffers->Tx[i], received[i]) != 0) {
            HwaMaskedDebugPrint(kFailure,
                                "_TevoQuilloTestVfToVfCommunication: Incorrect packet data received\n");
            return IovFailed();
        }
    }
    return HWA_SUCCESS;
}

// Steps 3 to 7 of the VF-to-VF test with both VFs open; the caller releases them and the buffers.
HWA_STATUS ExchangeVfFrames(TEVO_ADAPTER_NODE* node, HWA_VIRTUAL_ADAPTER* sender,
                            HWA_VIRTUAL_ADAPTER* receiver, VfBuffers* buffers, TEVO_STOP_FLAG stop) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    u32 txQueue = 0;
    u32 rxQueue = 0;
    (void)_HwaPrivGetCurrentTxQueue(sender, &txQueue);
    (void)_HwaPrivGetCurrentRxQueue(receiver, &rxQueue);
    TEVO_TXRX_PARAMETERS params;
    std::memset(&params, 0, sizeof params);
    params.ContinueOnMissingPacket = TRUE;
    params.VerifyReceiveData = TRUE;
    params.PacketSize = TEVO_QUILLO_VF_FRAME_BYTES;
    params.TxQueueNumber = txQueue;
    params.RxQueueNumber = rxQueue;
    if (!AllocateVfBuffers(buffers)) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    BuildVfFrames(node, &params, buffers);

    // The queues as they stand now: a frame sent and received on one queue pair proves nothing.
    if (_HwaPrivGetCurrentTxQueue(sender, &txQueue) != HWA_SUCCESS ||
        _HwaPrivGetCurrentRxQueue(receiver, &rxQueue) != HWA_SUCCESS || txQueue == rxQueue) {
        HwaMaskedDebugPrint(
            kFailure,
            "_TevoQuilloTestVfToVfCommunication: Transmit and receive queues belong to the same QP!\n");
        return IovFailed();
    }

    HWA_STATUS status = SendVfFrames(handle, txQueue, buffers);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u32 count = _TevoWaitForReceivedPackets(node, rxQueue, TEVO_QUILLO_VF_RECEIVE_WAIT_MS, stop);
    if (count == 0) {
        HwaMaskedDebugPrint(kNothingReceived, "_TevoQuilloTestVfToVfCommunication: No packet received \n");
        return _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    }
    if (count != TEVO_QUILLO_VF_FRAMES) {
        HwaMaskedDebugPrint(kReceiveDetail,
                            "_TevoQuilloTestVfToVfCommunication: Incorrect number of packets received\n");
        status = IovFailed();
    }
    // More ready descriptors than frames sent are not ours to compare: there is a buffer for eight.
    if (count > TEVO_QUILLO_VF_FRAMES) {
        count = TEVO_QUILLO_VF_FRAMES;
    }
    const HWA_STATUS checked = CheckVfFrames(handle, rxQueue, count, buffers);
    return checked != HWA_SUCCESS ? checked : status;
}

} // namespace

HWA_STATUS _TevoQuilloTestIovMailbox(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    (void)stop;
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HWA_VIRTUAL_ADAPTER* vf = NULL;
    if (_HwaPrivInitializeVirtualAdapter(handle, TEVO_QUILLO_MAILBOX_VF, &vf, TEVO_QUILLO_VF_INIT_FLAGS) !=
            HWA_SUCCESS ||
        vf == NULL) {
        HwaMaskedDebugPrint(kFailure, "_TevoQuilloTestIovMailbox: failed to initialize virtual adapter");
        return IovFailed();
    }
    // The VF goes back whatever the exchange found: a VF left open keeps its queues and VSI on the PF.
    const HWA_STATUS status = ExchangeMailboxMessages(handle, vf);
    if (_HwaPrivReleaseVirtualAdapter(vf) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "_TevoQuilloTestIovMailbox: failed to release virtual adapter");
        return status != HWA_SUCCESS ? status : IovFailed();
    }
    return status;
}

HWA_STATUS _TevoQuilloTestVfToVfCommunication(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HWA_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof settings);
    // Without the settings the port is taken to have had no loopback.
    if (_HwaQuilloGetLinkSettings(handle, &settings) != HWA_SUCCESS) {
        settings.LoopbackMode = HWA_LOOPBACK_NONE;
    }
    (void)_HwaQuilloSetLoopbackMode(handle, HWA_LOOPBACK_MAC);

    HWA_STATUS status = HWA_SUCCESS;
    HWA_VIRTUAL_ADAPTER* sender = NULL;
    HWA_VIRTUAL_ADAPTER* receiver = NULL;
    VfBuffers buffers;
    std::memset(&buffers, 0, sizeof buffers);
    if (_HwaPrivInitializeVirtualAdapter(handle, TEVO_QUILLO_SENDING_VF, &sender,
                                         TEVO_QUILLO_VF_INIT_FLAGS) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure,
                            "_TevoQuilloTestVfToVfCommunication: failed to initialize virtual adapter #1");
        status = IovFailed();
    } else if (_HwaPrivInitializeVirtualAdapter(handle, TEVO_QUILLO_RECEIVING_VF, &receiver,
                                                TEVO_QUILLO_VF_INIT_FLAGS) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure,
                            "_TevoQuilloTestVfToVfCommunication: failed to initialize virtual adapter #2");
        status = IovFailed();
    } else {
        status = ExchangeVfFrames(node, sender, receiver, &buffers, stop);
    }

    // A VF that did not open left nothing behind to release.
    if (sender != NULL && _HwaPrivReleaseVirtualAdapter(sender) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure,
                            "_TevoQuilloTestVfToVfCommunication: failed to release virtual adapter");
        status = IovFailed();
    }
    if (receiver != NULL && _HwaPrivReleaseVirtualAdapter(receiver) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure,
                            "_TevoGenericTestVfToVfCommunication: failed to release virtual adapter");
        status = IovFailed();
    }
    FreeVfBuffers(&buffers);
    (void)_HwaQuilloSetLoopbackMode(handle, settings.LoopbackMode);
    return status;
}

HWA_STATUS _TevoQuilloTestIov(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    return _TevoQuilloTestIovMailbox(node, stop);
}
