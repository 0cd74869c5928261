// The 10-gigabit family's receive-path packet tests (tundro_d_rx.h).
#include "tundro_d_rx.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "device_i.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "../shared/tundro_regs.h"
#include "tevodiag_feature.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevodiag_rss.h"
#include "tevodiag_vqpool.h"
#include "tevopacket.h"
#include "tundro_d.h"
#include "../tundro_mactypes.h"
#include "../tundro_offload.h"
#include "../tundro_rss.h"

namespace {

// Sends specially built frames to the port's own addresses and judges either the queue they arrive
// on or what the receive descriptor reports. The tests that own the adapter set up their feature,
// bring up loopback and link, send and receive one frame at a time, stop at the first failure, and
// then undo the feature for later tests. PollQueue serves the tests where arrival on a queue is
// the answer, and ReceiveForAdapter those that need the write-back.
// _TevoTundroReceiveExpectedPacket and _TevoTundroVerifySctpCrcOffload only judge, so their
// callers must have set up and sent the frame.
HWA_STATUS FailedValidation() {
    return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
}

HWA_STATUS NotReceived() {
    return _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
}

bool Usable(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    // The order matters: node is tested before its AdapterHandle is read.
    return node != NULL && params != NULL && node->AdapterHandle != NULL;
}

// Waits up to TEVO_TUNDRO_RX_WAIT_MS for the queue and takes ready frames, each with its write-back, until
// one is for the node. TRUE with that frame in the buffer; FALSE when none came (or the stop flag was
// raised).
bool ReceiveForAdapter(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 queue, u8* buffer,
                       u32 descriptor[4], TEVO_STOP_FLAG stop) {
    return _TevoReceiveFrameForNode(node, params, queue, TEVO_TUNDRO_RX_WAIT_MS, buffer, TEVO_FEATURE_BUFFER_SIZE,
                                    descriptor, stop) != FALSE;
}

// Takes one frame for the node off the queue into the buffer. 0 received; 0xC86B7014 or 0x486B701A as
// _TevoPollForAndReceivePacket answers.
HWA_STATUS PollQueue(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 queue, u8* buffer,
                     TEVO_STOP_FLAG stop) {
    // The parameter block keeps the last queue polled after the call returns.
    params->RxQueueNumber = queue;
    u32 size = 0;
    _TevoFeaturePrepareReceive(buffer, &size);
    return _TevoPollForAndReceivePacket(node, params, queue, buffer, &size, stop, NULL);
}

bool IsT101(u32 macType) {
    return macType == HWA_TUNDRO_MAC_T101;
}

u32 Be32(const u8* p) {
    // Each byte is widened to u32 before the shift, so a first byte of 0x80 or more does not shift
    // into the sign of an int. The bytes 12 34 56 78 give 0x12345678.
    return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

// ---- NFS ----------------------------------------------------------------------------------------------------

// The NFS test's verdict on one phase's frames. 0 when every frame came back with the bit as the phase
// wants it.
HWA_STATUS NfsPhase(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 phase, u32 queue,
                    TEVO_FEATURE_BUFFERS& buffers, TEVO_STOP_FLAG stop) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Phase 0 is the positive case with NFS frames. Any other phase sends plain frames and proves
    // that the bit is not simply always on.
    const bool nfsPhase = phase == 0;
    _TevoFeatureSetPacketFormat(params, nfsPhase ? TEVO_TUNDRO_NFS_PACKET_FORMAT : TEVO_TUNDRO_PLAIN_PACKET_FORMAT);
    // A stop request seen between frames ends the phase without an error, so the frames checked so
    // far decide.
    for (u32 i = 0; i < TEVO_TUNDRO_NFS_FRAMES_PER_PHASE && !_TevoStopRequested(stop); i++) {
        // Clearing the buffer keeps bytes of the previous frame out of the next one.
        std::memset(buffers.TxBuffer, 0, TEVO_FEATURE_BUFFER_SIZE);
        const u16 length = _TevoBuildPacket(node, params, node->MacAddress, 0, NULL, buffers.TxBuffer);
        (void)_TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), buffers.TxBuffer, length, NULL);
        u32 descriptor[4] = {};
        if (!ReceiveForAdapter(node, params, queue, buffers.RxBuffer, descriptor, stop)) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "No packet received in NFS test.\n");
            return FailedValidation();
        }
        // The packet type is read at its place in the advanced write-back, so the receive queue
        // must be running with advanced descriptors.
        const bool nfsBit = (descriptor[TUNDRO_RXD_ADV_TYPE_WORD] & TUNDRO_RXD_PKTTYPE_NFS) != 0;
        if (nfsPhase && !nfsBit) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "NFS packet did not set NFS packet type bit correctly.\n");
            return FailedValidation();
        }
        if (!nfsPhase && nfsBit) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Non-NFS packet set NFS packet type bit incorrectly.\n");
            return FailedValidation();
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            "NFS Bit was set correctly, or NFS Bit was not on during negative test case.\n");
    }
    return HWA_SUCCESS;
}

// ---- Vqpool and RSS -------------------------------------------------------------------------------------------

struct PoolLayout {
    u32 Addresses; // R, the receive addresses (one pool each)
    u32 Pools;     // P
    u32 Queues;    // Q, queues per pool
    u8 Mode;       // 1: a pool's queues lie together from pool x Q
};

// The first queue of a pool.
u32 PoolBase(const PoolLayout& layout, u32 pool) {
    // In mode 1 with 4 queues per pool, pool 3 starts at queue 12. In any other mode the pool's
    // number is itself the first queue.
    return layout.Mode == 1 ? pool * layout.Queues : pool;
}

// One flow to one destination: 0 when it arrived on its pool's queue for the flow's hash.
HWA_STATUS VqpoolRssFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const PoolLayout& layout,
                          u32 j, u32 flow, TEVO_FEATURE_BUFFERS& buffers, TEVO_STOP_FLAG stop) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Destinations beyond the number of receive addresses wrap around: with 128 addresses, j = 130
    // uses address 2 again.
    const u32 address = j % layout.Addresses;
    u8 destination[6];
    (void)HwaDeriveMacAddress(node->MacAddress, address, destination);
    std::memset(buffers.TxBuffer, 0, TEVO_FEATURE_BUFFER_SIZE);
    const u16 length = _TevoBuildRssPacket(node, params, reinterpret_cast<const u8*>(TevoRssFlowTable), flow,
                                           destination, buffers.TxBuffer);
    (void)_TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), buffers.TxBuffer, length, NULL);
    const u32 hash = TevoRssFlowTable[flow][TEVO_RSS_WORD_HASH];
    // The address selects the pool and the flow's hash selects the queue inside it through the
    // redirection table. In mode 1 with 64 pools of 2 queues, address 70 belongs to pool 6 with
    // base 12, so a table entry of 1 gives queue 13.
    const u32 queue = PoolBase(layout, address % layout.Pools) + HwaGetRssRedirectionTableEntry(handle, hash);
    if (PollQueue(node, params, queue, buffers.RxBuffer, stop) == HWA_SUCCESS) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                        "Packet was not received or bad packet on expected queue in Vqpool test.\n");
    // This second poll only helps to explain the failure, since the verdict stays a failure even
    // if the frame turns up. Queue 0 is left out because it has no lower neighbour and the
    // unsigned subtraction would wrap.
    if (queue != 0 && PollQueue(node, params, queue - 1, buffers.RxBuffer, stop) == HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Packet erroneously received in queue %d in MRQ test\n",
                            static_cast<int>(queue - 1));
    }
    return FailedValidation();
}

// ---- SCTP ---------------------------------------------------------------------------------------------------

// The receive check: the CRC error bit set exactly when the frame was sent with a bad CRC.
HWA_STATUS SctpReceiveVerdict(bool crcError, BOOLEAN badCrcSent) {
    // Either mismatch fails: a bad CRC that was not flagged, or a good one that was. Only the
    // value 1 means that a bad CRC was sent.
    if (badCrcSent == 1) {
        if (crcError) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "TestPass1: SCTP CRC error bit set passed.\n");
            return HWA_SUCCESS;
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "TestPass1: SCTP CRC error bit set failed.\n");
        return FailedValidation();
    }
    if (!crcError) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "TestPass 0: SCTP CRC error bit not set passed.\n");
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "TestPass 0: SCTP CRC error bit not set failed.\n");
    return FailedValidation();
}

} // namespace

// Maps a traffic class to its first transmit queue, with the classes owning unequal blocks.
// Classes 0 and 1 start at 0 and 32, classes 2 and 3 at 64 and 80, and classes 4 to 7 at 96, 104,
// 112 and 120. The blocks are thus 32, 16 and 8 queues wide and do not overlap.
u32 _TevoTundroDceTxQueue(u32 trafficClass) {
    if (trafficClass <= 1) {
        return 32 * trafficClass;
    }
    return trafficClass < 4 ? 16 * trafficClass + 32 : 8 * trafficClass + 64;
}

HWA_STATUS _TevoTundroTestNfs(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (!Usable(node, params)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)_TevoFeatureExplicitStart(node, params, linkSettings, TEVO_DESCRIPTOR_LEGACY, TEVO_DESCRIPTOR_ADVANCED,
                                    stop, NULL);
    // The queue is asked for after the start and then used for both phases.
    const u32 queue = HwaGetCurrentRxQueue(handle);
    u32 control = 0;
    (void)HwaReadMacRegister32(handle, TUNDRO_RW_05008, &control);
    // Only the NFS version field is replaced; the register's other bits go back as they were read.
    control = (control & ~TUNDRO_RW_05008_NFS_VERSION_MASK) | TUNDRO_RW_05008_NFS_VERSION_4;
    (void)HwaWriteMacRegister32(handle, TUNDRO_RW_05008, control);

    // The buffers are freed on every path from here on, also when allocation fails, so the
    // pointers need a defined value from the start.
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    HWA_STATUS status = HWA_SUCCESS;
    if (!_TevoFeatureAllocateBuffers(&buffers)) {
        status = HWA_NOT_ENOUGH_SPACE;
    } else {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting NFS packet type identification test.\n");
        // The negative phase runs only once the positive one has passed.
        for (u32 phase = 0; phase < 2 && status == HWA_SUCCESS; phase++) {
            status = NfsPhase(node, params, phase, queue, buffers, stop);
        }
    }
    _TevoFeatureFreeBuffers(&buffers);
    (void)HwaSetTransmitUnit(handle, FALSE);
    (void)HwaSetReceiveUnit(handle, FALSE);
    (void)HwaStopAdapter(handle);
    return status;
}

// Takes one frame from the current receive queue and reports the hardware's IPv4 header checksum
// verdict on it. The status says whether there was a verdict at all, and *checksumGood says what
// it was: a frame flagged as bad still returns success, with FALSE there. *checksumGood is written
// only on success, so callers must look at the status first.
HWA_STATUS _TevoTundroReceiveExpectedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                            TEVO_STOP_FLAG stop, BOOLEAN* checksumGood) {
    if (node == NULL || node->AdapterHandle == NULL || checksumGood == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8* buffer = _TevoFeatureAllocateBuffer();
    if (buffer == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    u32 descriptor[4] = {};
    // This status stands unless a frame for the node arrives.
    HWA_STATUS status = NotReceived();
    if (ReceiveForAdapter(node, params, HwaGetCurrentRxQueue(node->AdapterHandle), buffer, descriptor, stop)) {
        const u32 word = descriptor[TUNDRO_RXD_LEGACY_STATUS_WORD];
        // The error bit means something only if the hardware checked the header. A frame without
        // IPCS therefore fails before its error bit is looked at, instead of passing as good.
        if ((word & TUNDRO_RXD_STAT_IPCS) == 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
            status = FailedValidation();
        } else {
            *checksumGood = (word & TUNDRO_RXD_LEGACY_ERR_IPE) == 0 ? TRUE : FALSE;
            status = HWA_SUCCESS;
        }
    }
    _TevoFeatureFreeBuffer(&buffer);
    return status;
}

// Walks every pool and, within it, every traffic class. The destination address chooses the pool
// and the priority tag chooses the class, so each pair must arrive on one exact queue. A frame
// that does not arrive there ends the test.
HWA_STATUS _TevoTundroTestRxQueues(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (!Usable(node, params)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // A caller that has prepared the adapter itself sets DontResetAdapter to keep that state.
    if (!params->DontResetAdapter) {
        (void)HwaResetAdapter(handle);
    }
    _TevoFeatureSetPacketFormat(params, TEVO_DCE_PACKET_FORMAT);
    params->TxQueueNumber = TEVO_QUEUE_ROTATE;
    // Filled in by the arbiter call below, this is the number of classes the inner loop sends for.
    u32 classes = 0;
    (void)HwaSetDceArbiterMode(handle, TRUE, &classes);
    (void)_TevoGenericConfigureVqpool(node, NULL, TEVO_TUNDRO_T101_POOLS, 1);

    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Running Multiple RX queue test\n");
    (void)HwaStartAdapter(handle);
    (void)_TevoSetupLoopbackMode(node, linkSettings);
    (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
    (void)_TevoFeatureRefreshMacAddress(node);
    (void)HwaSetTransmitUnit(handle, TRUE);
    (void)HwaSetReceiveUnit(handle, TRUE);

    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    HWA_STATUS status = HWA_SUCCESS;
    // A failed allocation does not return at once: the status keeps the pool loop from running,
    // and the arbiter and pools are still switched back below.
    if (!_TevoFeatureAllocateBuffers(&buffers)) {
        status = HWA_NOT_ENOUGH_SPACE;
    }
    for (u32 pool = 0; pool < TEVO_TUNDRO_T101_POOLS && status == HWA_SUCCESS; pool++) {
        u8 destination[6];
        (void)HwaDeriveMacAddress(node->MacAddress, pool, destination);
        for (u32 k = 0; k < classes && status == HWA_SUCCESS; k++) {
            // A class's queues lie one stride apart from the next class's, with the pool as the
            // offset inside. Pool 3 in class 2 is queue 3 + 2 x stride.
            const u32 queue = pool + TEVO_TUNDRO_T101_CLASS_STRIDE * k;
            for (u32 i = 0; i < TEVO_TUNDRO_T101_FRAMES_PER_CLASS && status == HWA_SUCCESS; i++) {
                const u16 length = _TevoBuildPriorityTaggedPacket(node, params, k, destination, buffers.TxBuffer);
                // The test queue is set before the send because the send asks for the current
                // transmit queue.
                _TevolsetTestQueue(node, params, TRUE);
                (void)_TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), buffers.TxBuffer, length,
                                         NULL);
                if (PollQueue(node, params, queue, buffers.RxBuffer, stop) != HWA_SUCCESS) {
                    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                        "Packet was not received on expected queue in DCE arbiter test.\n");
                    status = FailedValidation();
                }
            }
        }
        // The pool's queues of every class make way for the next pool's.
        for (u32 b = 0; b < TEVO_TUNDRO_T101_CLASS_STRIDE; b++) {
            (void)HwaFreeReceiveResourcesPerQueue(handle, pool + TEVO_TUNDRO_T101_CLASS_STRIDE * b);
            // The last pool has no successor, so no further queue is made current for it. For the
            // others, the queue just freed is followed by its neighbour, which serves the next
            // pool in the same class.
            if (pool + 1 < TEVO_TUNDRO_T101_POOLS) {
                (void)HwaSetCurrentRxQueue(handle, pool + TEVO_TUNDRO_T101_CLASS_STRIDE * b + 1);
            }
        }
    }
    (void)_TevoClearHeaderStack(node);
    _TevoFeatureFreeBuffers(&buffers);
    // The arbiter call needs somewhere to put a class count even when switching off; the value is
    // not used.
    u32 ignored = 0;
    (void)HwaSetDceArbiterMode(handle, FALSE, &ignored);
    (void)_TevoGenericConfigureVqpool(node, NULL, TEVO_TUNDRO_T101_POOLS, 0);
    return status;
}

// Combines two ways of spreading frames: the destination address picks the pool and the RSS hash
// picks a queue within it. Each destination is sent every flow of the table, and VqpoolRssFrame
// works out where each frame must land. The pool configuration is written before the reset and the
// layout is read after it, so the expected queues follow what the adapter reports rather than a
// fixed table.
HWA_STATUS _TevoTundroTestVqpoolRssQueues(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                          HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (!Usable(node, params)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    params->EnableOffloads = TEVO_OFFLOAD_MODE_RSS_PACKETS;
    HWA_VQPOOL_CONFIG pools{};
    pools.Enable = 1;
    pools.PoolCount = TEVO_TUNDRO_RSS_POOL_QUEUES;
    (void)HwaSetVqpoolConfiguration(handle, &pools);
    if (!params->DontResetAdapter) {
        (void)HwaResetAdapter(handle);
    }
    PoolLayout layout{};
    layout.Addresses = HwaGetReceiveAddressCount(handle);
    // One pool of one queue in mode 1 is the starting value, should the layout call leave a field
    // unset.
    layout.Pools = 1;
    layout.Queues = 1;
    layout.Mode = 1;
    (void)HwaGetVqpoolQueueLayout(handle, &layout.Pools, &layout.Queues, &layout.Mode);
    // The pool count is a divisor in the expected queue, so zero must not get through.
    if (layout.Pools == 0) {
        layout.Pools = 1;
    }

    HWA_STATUS status = HWA_SUCCESS;
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    // The address count is a divisor too. With none the test fails here, before the adapter is
    // started, and only the pool configuration has to be undone.
    if (layout.Addresses == 0) {
        status = _TevoMakeStatus(TEVO_STATUS_TXRX_INIT_FAILED);
    } else {
        // Each pool's second queue; configuring the pools sets up the first.
        for (u32 j = 0; j < layout.Pools; j++) {
            (void)HwaSetCurrentRxQueue(handle, ((j % layout.Addresses) % layout.Pools) * layout.Queues + 1);
        }
        (void)_TevoGenericConfigureVqpool(node, NULL, layout.Addresses, 1);
        _TevoFeatureSetPacketFormat(params, TEVO_TUNDRO_PLAIN_PACKET_FORMAT);

        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Running Multiple RX queue support test using Vqpool and RSS\n");
        (void)HwaStartAdapter(handle);
        (void)HwaSetOffloadMode(handle, TEVO_OFFLOAD_MODE_RSS_PACKETS);
        (void)_TevoSetupLoopbackMode(node, linkSettings);
        (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
        (void)_TevoFeatureRefreshMacAddress(node);
        (void)HwaSetTransmitUnit(handle, TRUE);
        (void)HwaSetReceiveUnit(handle, TRUE);

        if (!_TevoFeatureAllocateBuffers(&buffers)) {
            status = HWA_NOT_ENOUGH_SPACE;
        }
        // The status is tested in both loops, so the first misplaced frame ends the whole run and
        // its status is kept.
        for (u32 j = 0; j < TEVO_TUNDRO_RSS_DESTINATIONS && status == HWA_SUCCESS; j++) {
            for (u32 flow = 0; flow < TEVO_TUNDRO_RSS_FLOWS && status == HWA_SUCCESS; flow++) {
                status = VqpoolRssFrame(node, params, layout, j, flow, buffers, stop);
            }
        }
        if (status == HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                "Mutiple receive queue test passed. - All queues tested using Vqpool and RSS\n");
        }
        (void)HwaSetTransmitUnit(handle, FALSE);
        (void)HwaSetReceiveUnit(handle, FALSE);
        (void)HwaStopAdapter(handle);
        // No later test inherits the pools or the hashing.
        (void)_TevoGenericConfigureVqpool(node, NULL, layout.Addresses, 0);
        (void)HwaSetOffloadMode(handle, 0);
    }
    // An all-zero record has Enable 0. It is written on both paths because the pools were enabled
    // before the address count was known.
    pools = HWA_VQPOOL_CONFIG{};
    (void)HwaSetVqpoolConfiguration(handle, &pools);
    _TevoFeatureFreeBuffers(&buffers);
    return status;
}

// Sends one frame per traffic class in each round, from that class's own transmit queue, and
// expects it on the matching receive queue. Every frame goes to the port's own address, so only
// the priority tag distinguishes the classes.
HWA_STATUS _TevoTundroTestDce(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (!Usable(node, params)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    _TevoFeatureSetPacketFormat(params, TEVO_DCE_PACKET_FORMAT);
    params->VlanStrippingEnabled = TRUE;
    u32 classes = 0;
    // If the arbiter cannot be switched on, no frame is sent and this status is the test's result.
    HWA_STATUS status = HwaSetDceArbiterMode(handle, TRUE, &classes);
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Running DCE Arbiter test\n");
        (void)_TevoSetupLoopbackMode(node, linkSettings);
        (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
        (void)_TevoFeatureRefreshMacAddress(node);
        if (!_TevoFeatureAllocateBuffers(&buffers)) {
            status = HWA_NOT_ENOUGH_SPACE;
        }
        for (u32 round = 0; round < TEVO_DCE_ROUNDS && status == HWA_SUCCESS; round++) {
            for (u32 k = 0; k < classes && status == HWA_SUCCESS; k++) {
                const u16 length =
                    _TevoBuildPriorityTaggedPacket(node, params, k, node->MacAddress, buffers.TxBuffer);
                // Transmit classes have blocks of unequal size, so their first queue comes from a
                // function, while the receive queues below are evenly spaced by a fixed stride.
                const u32 txQueue = _TevoTundroDceTxQueue(k);
                params->TxQueueNumber = txQueue;
                (void)HwaSetCurrentTxQueue(handle, txQueue);
                const HWA_STATUS sent = _TevoSendOnePacket(node, params, txQueue, buffers.TxBuffer, length, NULL);
                // A failed send is only printed. The poll that follows decides, since a frame that
                // was not sent does not arrive.
                if (sent != HWA_SUCCESS) {
                    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Unable to transmit error 0x%d.\n",
                                        static_cast<int>(sent));
                }
                if (PollQueue(node, params, TEVO_TUNDRO_DCE_RX_STRIDE * k, buffers.RxBuffer, stop) != HWA_SUCCESS) {
                    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                        "Packet was not received on expected queue in DCE arbiter test.\n");
                    status = FailedValidation();
                } else {
                    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                        "Packet WAS received on expected queue in DCE arbiter test.\n");
                }
            }
        }
        (void)_TevoClearHeaderStack(node);
        (void)HwaSetTransmitUnit(handle, FALSE);
        (void)HwaSetReceiveUnit(handle, FALSE);
        (void)HwaStopAdapter(handle);
    }
    // Switching off sits outside the branch, so it also happens after a failed attempt to switch
    // the arbiter on.
    u32 ignored = 0;
    (void)HwaSetDceArbiterMode(handle, FALSE, &ignored);
    _TevoFeatureFreeBuffers(&buffers);
    return status;
}

// Judges one SCTP frame that has already been received, in one of two ways. With the transmit
// offload off it checks that the receiver's CRC error bit agrees with badCrcSent. With the offload
// on it checks the CRC inserted by the hardware against expectedCrc, and badCrcSent is not
// consulted.
HWA_STATUS _TevoTundroVerifySctpCrcOffload(TEVO_ADAPTER_NODE* node, u32* receiveDescriptor, u32 expectedCrc,
                                           u8* frame, BOOLEAN badCrcSent) {
    if (node == NULL || receiveDescriptor == NULL || frame == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 macType = _TevoTundroMacTypeOf(node);
    // These MAC types get a validation failure and not a skip, so callers should not ask for this
    // check on them.
    if (IsT101(macType) || _HwaTundroMacHas(macType, HWA_TUNDRO_CAP_VIRTUAL_FUNCTION)) {
        return FailedValidation();
    }
    const u32 report = receiveDescriptor[TUNDRO_RXD_ADV_STATUS_WORD];
    // A frame the hardware did not take for SCTP, or whose CRC it did not check, cannot show the offload.
    if ((receiveDescriptor[TUNDRO_RXD_ADV_TYPE_WORD] & TUNDRO_RXD_PKTTYPE_SCTP) == 0 ||
        (report & TUNDRO_RXD_STAT_L4CS) == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "SCTP packet is not recognized.\n");
        return FailedValidation();
    }
    const bool crcError = (report & TUNDRO_RXD_ADV_ERR_L4E) != 0;
    const u32 mode = HwaGetOffloadMode(node->AdapterHandle);
    // The adapter's current offload mode makes the choice, so it must still be the mode the frame
    // was sent with.
    if ((mode & HWA_TUNDRO_OFFLOAD_SCTP_CRC) == 0) {
        return SctpReceiveVerdict(crcError, badCrcSent);
    }
    // The transmit check: the CRC the hardware inserted came back and nothing found it wrong.
    u32 offset = 14;
    const u32 tagModes = mode & (HWA_TUNDRO_OFFLOAD_VAXT2 | HWA_TUNDRO_OFFLOAD_PLOE);
    if (tagModes != 0) {
        // A nonzero length replaces the 14 bytes of the plain Ethernet header instead of being
        // added to them.
        const u32 tagLength = _TevoGetOffloadTagLength(node, tagModes);
        // Without a tag record in the stack the frame has none either.
        if (tagLength != 0) {
            offset = tagLength;
        }
    }
    // The CRC is read with its first byte on the wire as the most significant, so expectedCrc must
    // be in that order: 0x12345678 matches the bytes 12 34 56 78.
    const u32 carried = Be32(frame + offset + TEVO_TUNDRO_SCTP_CHECKSUM_OFFSET);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "\nPacketChecksum in Rx'd buffer = %08X\n", carried);
    // Both conditions are needed: the receiver must accept the CRC, and the value must be the one
    // the caller computed.
    if (!crcError && carried == expectedCrc) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "SCTP Tx CRC offload passed.\n");
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "SCTP CRC offload failed.\n");
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Checksum = %08X.  Expected checksum = %08X.\n", carried,
                        expectedCrc);
    return FailedValidation();
}
