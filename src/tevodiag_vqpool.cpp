// The Vqpool, DCE arbiter and multi-queue receive engines (see the header).
#include "tevodiag_vqpool.h"

#include <atomic>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_feature.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

namespace {

// Where the tag control word sits in an 802.1Q header record (host order).
constexpr u32 kVqpoolTagControlOffset = 14;

HWA_STATUS VqpoolFailed() {
    return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
}

// The node's pool records: pools x queues-per-pool zeroed records; the record of pool k's first queue
// (k < pools) holds the node's address derived for k, since the receive check looks a record up by the
// queue. Addresses of pools beyond the count the family accepts by its receive-address check. FALSE when
// they cannot be had (the node then has none).
bool VqpoolCreateRecords(TEVO_ADAPTER_NODE* node, u32 pools, u32 queuesPerPool, u8 rssInPool) {
    // The layout is the family's report: a table it could not describe in 32 bits is refused, never
    // allocated short and written past.
    const u64 bytes = static_cast<u64>(pools) * queuesPerPool * sizeof(TEVO_QUEUE_RECORD);
    if (bytes == 0 || bytes > 0xFFFFFFFFu) {
        return false;
    }
    auto* records = reinterpret_cast<TEVO_QUEUE_RECORD*>(_TevoAllocateBuffer(static_cast<u32>(bytes)));
    if (records == NULL) {
        return false;
    }
    for (u32 k = 0; k < pools; k++) {
        const u32 queue = _TevoVqpoolExpectedQueue(k, pools, queuesPerPool, rssInPool);
        (void)HwaDeriveMacAddress(node->MacAddress, k, records[queue].MacAddress);
    }
    node->PoolRecords = records;
    node->PoolRecordCount = static_cast<u32>(bytes / sizeof(TEVO_QUEUE_RECORD));
    return true;
}

void VqpoolFreeRecords(TEVO_ADAPTER_NODE* node) {
    _TevoFreeBuffer(node->PoolRecords);
    node->PoolRecords = NULL;
    node->PoolRecordCount = 0;
}

// The 256 frames of the Vqpool test, each to its pool address and received on its pool's queue.
HWA_STATUS VqpoolExchange(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 count, u32 pools,
                          u32 queuesPerPool, u8 rssInPool, TEVO_FEATURE_BUFFERS* buffers,
                          TEVO_STOP_FLAG stop) {
    for (u32 i = 0; i < TEVO_VQPOOL_FRAMES; i++) {
        const u32 k = i % count;
        u8 destination[6];
        (void)HwaDeriveMacAddress(node->MacAddress, k, destination);
        const u16 length = _TevoBuildPacket(node, params, destination, 0, NULL, buffers->TxBuffer);
        (void)_TevoSendOnePacket(node, params, 0, buffers->TxBuffer, length, NULL);
        const u32 queue = _TevoVqpoolExpectedQueue(k, pools, queuesPerPool, rssInPool);
        params->RxQueueNumber = queue;
        u32 rxSize = 0;
        _TevoFeaturePrepareReceive(buffers->RxBuffer, &rxSize);
        const HWA_STATUS status =
            _TevoPollForAndReceivePacket(node, params, queue, buffers->RxBuffer, &rxSize, stop, NULL);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "Packet was not received or bad packet on expected queue in Vqpool test.\n");
            return VqpoolFailed();
        }
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Vqpool support test passed.\n");
    return HWA_SUCCESS;
}

// One DCE frame of traffic class j: an 802.1Q frame to the node with priority j, sent on the transmit
// queue the rotation picks. The built length (0 when nothing could be built).
u16 DceBuildFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 j, u8* frame) {
    return _TevoBuildPriorityTaggedPacket(node, params, j, node->MacAddress, frame);
}

} // namespace

u16 _TevoBuildPriorityTaggedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 priority,
                                   const u8* destination, u8* frame) {
    if (node == NULL || destination == NULL || frame == NULL) {
        return 0;
    }
    (void)_TevoClearHeaderStack(node);
    TEVO_PACKET_HEADER* vlan = _TevoAddHeader(node, TEVO_HEADER_VLAN);
    if (vlan == NULL) {
        return 0;
    }
    u16 control = 0;
    std::memcpy(&control, vlan->Header + kVqpoolTagControlOffset, sizeof(control));
    control = static_cast<u16>((control & ~TEVO_DCE_PRIORITY_MASK) | (priority << TEVO_DCE_PRIORITY_SHIFT));
    std::memcpy(vlan->Header + kVqpoolTagControlOffset, &control, sizeof(control));
    std::memcpy(vlan->Header, destination, 6);
    return _TevoBuildPacketFromHeaders(node, params, NULL, 0, frame);
}

u32 _TevoVqpoolExpectedQueue(u32 k, u32 pools, u32 queuesPerPool, u8 rssInPool) {
    const u32 pool = k % (pools != 0 ? pools : 1);
    return rssInPool == 1 ? pool * queuesPerPool : pool;
}

HWA_STATUS _TevoGenericConfigureVqpool(TEVO_ADAPTER_NODE* node, u8* baseMac, u32 count, u32 enable) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (enable == 1 && HwaGetReceiveAddressCount(handle) >= count) {
        u8 base[6] = {};
        if (baseMac != NULL) {
            std::memcpy(base, baseMac, sizeof(base));
        } else {
            (void)HwaReadAdapterMacAddress(handle, base);
        }
        for (u32 i = 1; i < count; i++) {
            u8 address[6];
            if (HwaDeriveMacAddress(base, i, address) == HWA_SUCCESS) {
                (void)HwaSetReceiveAddress(handle, address, i);
            }
        }
    }
    if (enable == 1) {
        (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_LEGACY);
        (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
        u32 pools = 1;
        u32 queuesPerPool = 1;
        u8 rssInPool = 1;
        (void)HwaGetVqpoolQueueLayout(handle, &pools, &queuesPerPool, &rssInPool);
        const u32 selected = pools < count ? pools : count;
        for (u32 i = 0; i < selected; i++) {
            (void)HwaSetCurrentRxQueue(handle, rssInPool == 1 ? i * queuesPerPool : i);
        }
    } else {
        (void)HwaFreeReceiveResources(handle);
        (void)HwaSetCurrentTxQueue(handle, 0);
        (void)HwaSetCurrentRxQueue(handle, 0);
    }
    return HwaEnableRss(handle, enable == 1 ? TRUE : FALSE);
}

HWA_STATUS _TevoGenericSetupVqpoolForTest(TEVO_NODE node, void* count, void* pools, void* queuesPerPool,
                                          void* rssInPool, u32 enable) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32* addressCount = static_cast<u32*>(count);
    if (enable != 1) {
        return _TevoGenericConfigureVqpool(node, NULL, addressCount != NULL ? *addressCount : 0, 0);
    }
    if (addressCount == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *addressCount = HwaGetReceiveAddressCount(node->AdapterHandle);
    const HWA_STATUS status = _TevoGenericConfigureVqpool(node, NULL, *addressCount, 1);
    if (status == HWA_SUCCESS) {
        u32 p = 1;
        u32 q = 1;
        u8 flag = 1;
        (void)HwaGetVqpoolQueueLayout(node->AdapterHandle, &p, &q, &flag);
        if (pools != NULL) {
            *static_cast<u32*>(pools) = p;
        }
        if (queuesPerPool != NULL) {
            *static_cast<u32*>(queuesPerPool) = q;
        }
        if (rssInPool != NULL) {
            *static_cast<u8*>(rssInPool) = flag;
        }
    }
    return status;
}

HWA_STATUS _TevoGenericTestVqpool(TEVO_NODE node, TEVO_TXRX_PARAMETERS* params,
                                  HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Running Vqpool support test\n");
    if (!params->DontResetAdapter) {
        (void)HwaResetAdapter(handle);
    }
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    u32 count = 0;
    u32 pools = 1;
    u32 queuesPerPool = 1;
    u8 rssInPool = 1;
    HWA_STATUS status = TevoSetupVqpoolForTest(node, &count, &pools, &queuesPerPool, &rssInPool, 1);
    if (status == HWA_SUCCESS) {
        (void)HwaStartAdapter(handle);
        (void)_TevoSetupLoopbackMode(node, linkSettings);
        (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
        (void)_TevoFeatureRefreshMacAddress(node);
        // Without pools (a family reporting none) every frame belongs to pool 0 on queue 0.
        if (pools == 0) {
            pools = 1;
        }
        if (queuesPerPool == 0) {
            queuesPerPool = 1;
        }
        const bool haveRecords = VqpoolCreateRecords(node, pools, queuesPerPool, rssInPool);
        (void)HwaSetTransmitUnit(handle, TRUE);
        (void)HwaSetReceiveUnit(handle, TRUE);
        if (!haveRecords || !_TevoFeatureAllocateBuffers(&buffers)) {
            status = HWA_NOT_ENOUGH_SPACE;
        } else {
            // A family that reports no receive address still has its own: pool 0.
            status = VqpoolExchange(node, params, count != 0 ? count : 1, pools, queuesPerPool, rssInPool,
                                    &buffers, stop);
        }
        // The pools go off and the records go whatever happened, so no later test inherits them.
        (void)HwaSetTransmitUnit(handle, FALSE);
        (void)HwaSetReceiveUnit(handle, FALSE);
        (void)HwaStopAdapter(handle);
        VqpoolFreeRecords(node);
        if (TevoSetupVqpoolForTest(node, &count, NULL, NULL, NULL, 0) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Can't reconfigure device after Vqpool test.\n");
        }
    }
    (void)_TevoFeatureRestoreLink(node);
    _TevoFeatureFreeBuffers(&buffers);
    return status;
}

HWA_STATUS _TevoGenericTestDce(TEVO_NODE node, TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
                               TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    _TevoFeatureSetPacketFormat(params, TEVO_DCE_PACKET_FORMAT);
    params->TxQueueNumber = TEVO_QUEUE_ROTATE;
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    u32 classes = 0;
    HWA_STATUS status = HwaSetDceArbiterMode(handle, TRUE, &classes);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Running DCE Arbiter test\n");
        (void)_TevoSetupLoopbackMode(node, linkSettings);
        (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
        (void)_TevoFeatureRefreshMacAddress(node);
        if (!_TevoFeatureAllocateBuffers(&buffers)) {
            status = HWA_NOT_ENOUGH_SPACE;
        } else {
            bool missing = false;
            // A frame refused by the address check does not end the test, but it is not forgotten
            // either: the first such failure is the verdict, whatever later frames do.
            HWA_STATUS firstFailure = HWA_SUCCESS;
            for (u32 round = 0; round < TEVO_DCE_ROUNDS && !missing; round++) {
                for (u32 j = 0; j < classes && !missing; j++) {
                    const u16 length = DceBuildFrame(node, params, j, buffers.TxBuffer);
                    const u32 queue = j * classes;
                    // The class's queue is selected (and with that set up) before its frame goes out as
                    // well: the arbiter mode sets up queues of its own choosing, and a frame reaching a
                    // queue not yet set up is lost.
                    (void)HwaSetCurrentRxQueue(handle, queue);
                    _TevolsetTestQueue(node, params, TRUE);
                    HWA_TRANSMIT_OPTIONS flags = TEVO_FEATURE_FLAGS;
                    (void)_TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), buffers.TxBuffer,
                                             length, &flags);
                    (void)_TevoClearHeaderStack(node);
                    params->RxQueueNumber = queue;
                    (void)HwaSetCurrentRxQueue(handle, queue);
                    u32 rxSize = 0;
                    u32 receiveStatus = 0;
                    _TevoFeaturePrepareReceive(buffers.RxBuffer, &rxSize);
                    status = _TevoPollForAndReceivePacket(node, params, HwaGetCurrentRxQueue(handle),
                                                          buffers.RxBuffer, &rxSize, stop, &receiveStatus);
                    if (status == _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED)) {
                        HwaMaskedDebugPrint(
                            TEVO_DEBUG_TEST_ERRORS,
                            "Packet was not received on expected queue in DCE arbiter test.\n");
                        status = VqpoolFailed();
                        missing = true;
                    } else if (status != HWA_SUCCESS && firstFailure == HWA_SUCCESS) {
                        firstFailure = status;
                    }
                }
            }
            if (!missing && firstFailure != HWA_SUCCESS) {
                status = firstFailure;
            }
        }
        (void)HwaSetTransmitUnit(handle, FALSE);
        (void)HwaSetReceiveUnit(handle, FALSE);
        (void)HwaStopAdapter(handle);
    }
    u32 ignored = 0;
    (void)HwaSetDceArbiterMode(handle, FALSE, &ignored);
    _TevoFeatureFreeBuffers(&buffers);
    return status;
}

HWA_STATUS _TevoGenericMultiQueueReceive(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    u32 queues = HwaGetReceiveQueueCount(handle);
    // The node's in-use flags may be fewer than the adapter's queues; no walk passes their end.
    if (node->QueueReceive == NULL) {
        queues = 0;
    } else if (queues > node->QueueReceiveCount) {
        queues = node->QueueReceiveCount;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Entering _TevoGenericMultiQueueReceive\n");
    (void)HwaSetReceiveUnit(handle, TRUE);
    HWA_STATUS status = HWA_SUCCESS;
    if (!_TevoPollForLink(node, stop, 0, FALSE)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_DESCRIPTOR_DUMP,
                            "_TevoGenericMultiQueueReceive quitting due to no link\n");
        status = HWA_ADAPTER_NO_LINK;
    } else {
        for (u32 q = 0; q < queues; q++) {
            if (node->QueueReceive[q].Enabled == 1) {
                (void)HwaSetCurrentRxQueue(handle, q);
            }
        }
        u32 q = 0;
        while (!_TevoStopRequested(stop)) {
            if (queues == 0) {
                // Nothing to visit; the stop flag is all there is to wait for.
                HwaDelayMilliseconds(1);
                continue;
            }
            if (node->QueueReceive[q].Enabled == 1) {
                HwaMaskedDebugPrint(TEVO_DEBUG_DESCRIPTOR_DUMP, "Attempting receive on queue %d\n", q);
                u32 ready = 0;
                (void)HwaGetReceiveResourceCountOnQueue(handle, q, &ready);
                if (ready != 0) {
                    HwaMaskedDebugPrint(TEVO_DEBUG_DESCRIPTOR_DUMP, "Queue %d has %d packets\n", q, ready);
                }
                for (u32 packet = 0; packet < ready; packet++) {
                    status = HwaReceiveDataOnQueue(handle, q, NULL, NULL, NULL);
                    if (status != HWA_SUCCESS) {
                        HwaMaskedDebugPrint(TEVO_DEBUG_DESCRIPTOR_DUMP,
                                            "Queue %d, packet %d failed HwaReceiveData code 0x%08x\n", q,
                                            packet, status);
                    } else {
                        node->QueueReceive[q].ReceivedPackets++;
                    }
                }
            } else {
                HwaMaskedDebugPrint(TEVO_DEBUG_DESCRIPTOR_DUMP,
                                    "Skipping receive on queue %d - it's not marked in use\n", q);
            }
            q = (q + 1 < queues) ? q + 1 : 0;
        }
    }
    (void)HwaFreeReceiveResources(handle);
    (void)HwaSetCurrentTxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 0);
    return status;
}
