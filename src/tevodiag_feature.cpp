// The feature tests' shared buffers, starts, one-packet exchange, default-queue probe and restores.
#include "tevodiag_feature.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"

// ---- buffers -----------------------------------------------------------------------------------------

u8* _TevoFeatureAllocateBuffer(void) {
    u8* buffer = static_cast<u8*>(HwaAllocateMemory(TEVO_FEATURE_BUFFER_SIZE, __FILE__, __LINE__));
    if (buffer != NULL) {
        // The clear covers all 0x4000 bytes, so a short frame built here is followed by zeros and
        // not by old data.
        std::memset(buffer, 0, TEVO_FEATURE_BUFFER_SIZE);
    }
    return buffer;
}

// Takes the address of the caller's pointer so that it can be set to NULL: a second call with the
// same pointer then returns at the check and frees nothing twice.
void _TevoFeatureFreeBuffer(u8** buffer) {
    if (buffer == NULL || *buffer == NULL) {
        return;
    }
    HwaFreeMemory(*buffer, __FILE__, __LINE__);
    *buffer = NULL;
}

// Both fields are overwritten without a look at their old values, so the record may start
// uninitialised, but buffers it still holds would be lost. The second allocation is tried even
// when the first failed, which leaves both fields defined for the release.
BOOLEAN _TevoFeatureAllocateBuffers(TEVO_FEATURE_BUFFERS* buffers) {
    if (buffers == NULL) {
        return FALSE;
    }
    buffers->TxBuffer = _TevoFeatureAllocateBuffer();
    buffers->RxBuffer = _TevoFeatureAllocateBuffer();
    return (buffers->TxBuffer != NULL && buffers->RxBuffer != NULL) ? TRUE : FALSE;
}

// The fields must hold NULL or an allocated buffer, never uninitialised memory. A half-filled
// record or a second call does no harm, since each pointer is checked and cleared on its own.
void _TevoFeatureFreeBuffers(TEVO_FEATURE_BUFFERS* buffers) {
    if (buffers == NULL) {
        return;
    }
    _TevoFeatureFreeBuffer(&buffers->TxBuffer);
    _TevoFeatureFreeBuffer(&buffers->RxBuffer);
}

// The buffer's length is not passed in, so it must be at least 0x4000 (16384) bytes long. The size
// needs setting each time because a receive leaves the packet's length in it: after a 64-byte
// frame it would still say 64.
void _TevoFeaturePrepareReceive(u8* buffer, u32* size) {
    if (buffer != NULL) {
        std::memset(buffer, 0, TEVO_FEATURE_BUFFER_SIZE);
    }
    if (size != NULL) {
        *size = TEVO_FEATURE_BUFFER_SIZE;
    }
}

// ---- parameter record ------------------------------------------------------------------------------------

void _TevoFeatureSetPacketFormat(TEVO_TXRX_PARAMETERS* params, u32 packetFormat) {
    if (params == NULL) {
        return;
    }
    // Through the signed 32-bit value, as the tests have always stored it.
    params->PacketFormat = static_cast<u64>(static_cast<s64>(static_cast<s32>(packetFormat)));
}

// ---- starting ------------------------------------------------------------------------------------------

namespace {

// Both starts call this before the adapter is reset or started. The statuses are dropped, so a
// refused descriptor type does not end the start.
void FeatureSetDescriptorTypes(HWA_ADAPTER_HANDLE handle, u32 txDescriptorType, u32 rxDescriptorType) {
    (void)HwaSetTxDescriptorType(handle, txDescriptorType);
    (void)HwaSetRxDescriptorType(handle, rxDescriptorType);
}

// Loopback, link wait and MAC address: the steps both starts end with.
void FeatureLinkAndAddress(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
                           TEVO_STOP_FLAG stop, BOOLEAN* linkUp) {
    const HWA_STATUS loopback = _TevoSetupLoopbackMode(node, linkSettings);
    // A node without a default loopback mode gives HWA_NOT_IMPLEMENTED here when linkSettings is
    // NULL. That is only traced, and the wait for link still runs.
    if (loopback != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Loopback set-up returned 0x%08X\n", loopback);
    }
    // params is read without a check, as both starts have already refused NULL. A caller that
    // passes no linkUp gets no sign that the link stayed down.
    const BOOLEAN up = _TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
    if (linkUp != NULL) {
        *linkUp = up;
    }
    (void)_TevoFeatureRefreshMacAddress(node);
}

} // namespace

HWA_STATUS _TevoFeatureRefreshMacAddress(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return HwaReadAdapterMacAddress(node->AdapterHandle, node->MacAddress);
}

HWA_STATUS _TevoFeatureExplicitStart(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u32 txDescriptorType,
                                     u32 rxDescriptorType, TEVO_STOP_FLAG stop, BOOLEAN* linkUp) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    FeatureSetDescriptorTypes(handle, txDescriptorType, rxDescriptorType);
    // Only the value 1 skips the reset; any other nonzero value still resets.
    if (params->DontResetAdapter != 1) {
        const HWA_STATUS reset = HwaResetAdapter(handle);
        if (reset != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Adapter reset returned 0x%08X\n", reset);
        }
    }
    // Runs after a failed reset too, and does not look at DontStartAdapter, which
    // _TevoStartAdapterForTest honours.
    const HWA_STATUS start = HwaStartAdapter(handle);
    if (start != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Adapter start returned 0x%08X\n", start);
    }
    FeatureLinkAndAddress(node, params, linkSettings, stop, linkUp);
    (void)HwaSetTransmitUnit(handle, TRUE);
    (void)HwaSetReceiveUnit(handle, TRUE);
    // Failures of the reset, the start or the loopback show only in the trace, so the caller has
    // to judge the start by *linkUp.
    return HWA_SUCCESS;
}

HWA_STATUS _TevoFeatureFrameworkStart(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, u32 txDescriptorType,
                                      u32 rxDescriptorType, TEVO_STOP_FLAG stop, BOOLEAN* linkUp) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    FeatureSetDescriptorTypes(node->AdapterHandle, txDescriptorType, rxDescriptorType);
    // TRUE turns the units on inside this call, before the loopback is set up; the explicit start
    // does it last. Given link settings are applied twice, here and again in
    // FeatureLinkAndAddress.
    const HWA_STATUS status = _TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Offload mode 0x%08X could not be set\n",
                            params->EnableOffloads);
    }
    FeatureLinkAndAddress(node, params, linkSettings, stop, linkUp);
    return status;
}

// ---- one packet in lock-step --------------------------------------------------------------------------

HWA_STATUS _TevoFeatureExchangePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 txQueue,
                                      u8* frame, u32 length, HWA_TRANSMIT_OPTIONS* flags, u32 rxQueue,
                                      u8* rxBuffer, u32* rxSize, TEVO_STOP_FLAG stop, u32* receiveStatus,
                                      HWA_STATUS* sendStatus) {
    if (node == NULL || params == NULL || frame == NULL || rxBuffer == NULL || rxSize == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The marker is resolved separately for each direction, before the send. Queue 0 is an
    // ordinary queue number here, not a request for the current one.
    const u32 sendQueue = (txQueue == TEVO_FEATURE_CURRENT_QUEUE) ? HwaGetCurrentTxQueue(handle) : txQueue;
    const u32 receiveQueue = (rxQueue == TEVO_FEATURE_CURRENT_QUEUE) ? HwaGetCurrentRxQueue(handle) : rxQueue;

    // The send gets a pointer to this copy, so the caller's flags word stays as it was and can be
    // used for the next packet.
    HWA_TRANSMIT_OPTIONS word = (flags != NULL) ? *flags : TEVO_FEATURE_FLAGS;
    const HWA_STATUS sent = _TevoSendOnePacket(node, params, sendQueue, frame, length, &word);
    if (sendStatus != NULL) {
        *sendStatus = sent;
    }
    if (sent != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Sending the test frame on queue %u returned 0x%08X\n",
                            sendQueue, sent);
    }

    // Comes after the send, so frame and rxBuffer must be separate buffers, or the clear would
    // wipe the frame the test compares with. After a failed receive no earlier packet can be
    // mistaken for a new one.
    _TevoFeaturePrepareReceive(rxBuffer, rxSize);
    return _TevoPollForAndReceivePacket(node, params, receiveQueue, rxBuffer, rxSize, stop, receiveStatus);
}

// Never returns success: a frame found on queue 0 is itself the failure. It tells something only
// when the expected queue is not queue 0.
HWA_STATUS _TevoFeatureProbeDefaultQueue(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                         const char* noPacketMessage, const char* defaultQueueMessage,
                                         u8* rxBuffer, u32* rxSize, TEVO_STOP_FLAG stop, u32* receiveStatus) {
    if (node == NULL || params == NULL || rxBuffer == NULL || rxSize == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (noPacketMessage != NULL) {
        // Printed through "%s" so that a percent sign in the caller's text is not taken as a
        // format.
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%s", noPacketMessage);
    }
    _TevoFeaturePrepareReceive(rxBuffer, rxSize);
    const HWA_STATUS status = _TevoPollForAndReceivePacket(node, params, 0, rxBuffer, rxSize, stop, receiveStatus);
    // An empty queue 0 also gives 0xC86B7014, the code returned below for a frame that was found
    // there, so only the printed text tells the two cases apart.
    if (status != HWA_SUCCESS) {
        return status;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%s",
                        defaultQueueMessage != NULL ? defaultQueueMessage : TEVO_FEATURE_DEFAULT_QUEUE_TEXT);
    return _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
}

// ---- restoring ---------------------------------------------------------------------------------------

HWA_STATUS _TevoFeatureRestoreLink(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_LINK_SETTINGS settings;
    const HWA_STATUS defaults = _TevoGetDefaultLinkSettings(node, &settings);
    if (defaults != HWA_SUCCESS) {
        // The record is zeroed; the link still has to leave the test's loopback.
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "No default link settings (0x%08X); restoring the link without\n",
                            defaults);
        // Cleared again because a family routine that failed may have filled part of the record.
        // Size then has to be set by hand.
        std::memset(&settings, 0, sizeof(settings));
        settings.Size = HWA_LINK_SETTINGS_SIZE;
    }
    // Has to follow the defaults, which may carry a loopback mode of their own.
    settings.LoopbackMode = 0;
    const HWA_STATUS status = HwaResetLink(node->AdapterHandle, &settings, NULL);
    // Out of loopback, a port with no partner has no link, which is no failure of the restore.
    return (status == HWA_ADAPTER_NO_LINK) ? HWA_SUCCESS : status;
}

// The units go off before the link is reset, and the stop comes last so that the other steps reach
// the adapter before it. With steps 0x9 the units are turned off and the adapter stopped, while
// link and offload mode stay as the test left them. Failures are not reported.
void _TevoFeatureRestoreAdapter(TEVO_ADAPTER_NODE* node, u32 steps) {
    if (node == NULL) {
        return;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    if ((steps & TEVO_RESTORE_UNITS) != 0) {
        (void)HwaSetTransmitUnit(handle, FALSE);
        (void)HwaSetReceiveUnit(handle, FALSE);
    }
    if ((steps & TEVO_RESTORE_LINK) != 0) {
        (void)_TevoFeatureRestoreLink(node);
    }
    if ((steps & TEVO_RESTORE_OFFLOADS) != 0) {
        (void)HwaSetOffloadMode(handle, 0);
    }
    if ((steps & TEVO_RESTORE_STOP) != 0) {
        (void)HwaStopAdapter(handle);
    }
}
