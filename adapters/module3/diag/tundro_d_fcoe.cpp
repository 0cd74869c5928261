// The 10-gigabit family's FCoE transmit CRC test (tundro_d_fcoe.h).
#include "tundro_d_fcoe.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevodiag_feature.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevodiag_rsc.h"

namespace {

// Room for the largest FCoE frame the builder makes; only frames below the skip size are sent.
constexpr u32 kBuiltBytes = 0x10000;

// Frame k of one header type. 0 when it came back with the FC CRC; 0x486B701A otherwise.
HWA_STATUS SendOneFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 type, u8* built, u8* send,
                        u8* rx, TEVO_STOP_FLAG stop) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const HWA_STATUS failed = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    u32 fcCrc = 0;
    // Queue 0 and the exchange ids as built: no redirection is tested here.
    const u32 length = _TevoBuildFcoeQueueFrame(node, params, type, 0, FALSE, built, &fcCrc);
    if (length >= TEVO_TUNDRO_FCOE_CRC_SKIP_BYTES) {
        return HWA_SUCCESS;
    }
    if (length <= TEVO_FCOE_TRAILER_BYTES) {
        return failed;
    }
    // The frame leaves without its trailer; the offload appends the FC CRC and the end of frame.
    _HwaHandleToAdapterStructure(handle)->TxOffloadContext.HeaderFlags = TEVO_FCOE_CONTEXT_FLAGS;
    const u32 sent = length - TEVO_FCOE_TRAILER_BYTES;
    std::memcpy(send, built, sent);
    // Built for broadcast; sent to the adapter itself, so the receive takes it whatever the caller's
    // broadcast setting (the FC CRC does not cover the addresses).
    std::memcpy(send, node->MacAddress, sizeof(node->MacAddress));
    HWA_TRANSMIT_OPTIONS flags = TEVO_FEATURE_FLAGS;
    (void)_TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), send, sent, &flags);

    u32 size = 0;
    _TevoFeaturePrepareReceive(rx, &size);
    if (_TevoPollForAndReceivePacket(node, params, HwaGetCurrentRxQueue(handle), rx, &size, stop, NULL) !=
        HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "\nNo packet received in FCoE Tx checksum offload test.\n");
        return failed;
    }
    if (_TevoFcoeCrcMatches(rx, sent, fcCrc)) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Expected Crc = %08X\n", fcCrc);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "\nFcoe Crc does not match.\n");
    _TevoPrintFcoeCrcBytes(rx, sent, fcCrc);
    return failed;
}

} // namespace

HWA_STATUS _TevoTundroTestFcoeTxCrcOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                           HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The test checks the FCoE offload: it runs with it whatever else the caller asked for.
    params->EnableOffloads |= HWA_OFFLOAD_FCOE;
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    (void)_TevoSetupLoopbackMode(node, linkSettings);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "LoopBack Mode in fcoe test= %d\n",
                        static_cast<int>(node->DefaultLoopbackMode));
    (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
    (void)_TevoFeatureRefreshMacAddress(node);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Testing FCOE TX CRC offload.\n");

    u8* built = static_cast<u8*>(HwaAllocateMemory(kBuiltBytes, __FILE__, __LINE__));
    u8* send = _TevoFeatureAllocateBuffer();
    u8* rx = _TevoFeatureAllocateBuffer();
    HWA_STATUS status = HWA_SUCCESS;
    if (built == NULL || send == NULL || rx == NULL) {
        status = HWA_NOT_ENOUGH_SPACE;
    }
    const u32 types[] = {TEVO_FCOE_TYPE_RESPONDER, TEVO_FCOE_TYPE_ORIGINATOR};
    for (u32 t = 0; t < 2 && status == HWA_SUCCESS; t++) {
        for (u32 k = 0; k < TEVO_TUNDRO_FCOE_CRC_FRAMES && status == HWA_SUCCESS; k++) {
            status = SendOneFrame(node, params, types[t], built, send, rx, stop);
        }
    }
    HwaFreeMemory(built, __FILE__, __LINE__);
    _TevoFeatureFreeBuffer(&send);
    _TevoFeatureFreeBuffer(&rx);
    (void)HwaSetOffloadMode(handle, 0);
    return status;
}
