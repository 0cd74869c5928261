// The iWARP family's queue machinery: the control queue pair whose WQEs create and destroy completion
// queues, the event queue and the NIC queue pair; the doorbells; the waits for control, send and receive
// completions.
#include <cstring>
#include <vector>

#include "bexel_i.h"
#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

constexpr u32 kReadyPolls = 10;
constexpr u32 kReadyWaitMs = 10;
constexpr u32 kSendAttempts = 10000;
constexpr u32 kReceiveAttempts = 500;
constexpr u32 kDmaAlignment = 4096;

HWA_BEXEL_ADAPTER_INTERFACE* Iface(HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaBexelInterfaceOf(adapter);
}

void* AllocateDma(HWA_ADAPTER_STRUCTURE* adapter, u32 size, u64* physical) {
    void* block = HwaAllocateDeviceDmaMemory(adapter, size, kDmaAlignment, physical, __FILE__, __LINE__);
    if (block != NULL) {
        (void)HwaKMemset(block, 0, size);
    }
    return block;
}

void FreeDma(HWA_ADAPTER_STRUCTURE* adapter, void** block) {
    if (*block != NULL) {
        HwaFreeDeviceDmaMemory(adapter, *block, __FILE__, __LINE__);
        *block = NULL;
    }
}

u64 ReadDma64(void* block, u32 offset) {
    u64 value = 0;
    (void)HwaKtoUMemcpy(&value, static_cast<u8*>(block) + offset, sizeof(value));
    return value;
}

void WriteDma64(void* block, u32 offset, u64 value) {
    (void)HwaUtoKMemcpy(static_cast<u8*>(block) + offset, &value, sizeof(value));
}

void Put32(u8* wqe, u32 offset, u32 value) {
    std::memcpy(wqe + offset, &value, sizeof(value));
}
void Put64(u8* wqe, u32 offset, u64 value) {
    std::memcpy(wqe + offset, &value, sizeof(value));
}
u32 Get32(const u8* entry, u32 offset) {
    u32 value = 0;
    std::memcpy(&value, entry + offset, sizeof(value));
    return value;
}
u64 Get64(const u8* entry, u32 offset) {
    u64 value = 0;
    std::memcpy(&value, entry + offset, sizeof(value));
    return value;
}

// Without a control send ring (no control QP, or one abandoned) there is nowhere to post: false.
bool PostControlWqe(HWA_ADAPTER_STRUCTURE* adapter, const u8* wqe) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (iface->ControlRing == NULL) {
        return false;
    }
    (void)HwaUtoKMemcpy(static_cast<u8*>(iface->ControlRing) + iface->ControlHead * HWA_BEXEL_WQE_BYTES, wqe,
                        HWA_BEXEL_WQE_BYTES);
    iface->ControlHead = (iface->ControlHead + 1) % HWA_BEXEL_QUEUE_ENTRIES;
    _HwaWriteMacReg(adapter, BEXEL_WQ_DOORBELL, iface->Port | 0x01800000u);
    return true;
}

void HandBackOne(HWA_ADAPTER_STRUCTURE* adapter, u32 id) {
    _HwaWriteMacReg(adapter, BEXEL_CQ_DOORBELL, id | 0x10000u | BEXEL_CQ_NOTIFY);
}

bool WaitControlStatus(HWA_ADAPTER_STRUCTURE* adapter, u32 bit) {
    const u32 reg = BEXEL_CONTROL_STATUS(Iface(adapter)->Port);
    for (u32 i = 0; i < kReadyPolls; i++) {
        if ((_HwaBexelReadIndirect(adapter, reg) & bit) != 0) {
            return true;
        }
        HwaDelayMilliseconds(kReadyWaitMs);
    }
    return false;
}

// The event entry at the head: whether it is valid, and its value without the valid bit.
bool PeekEvent(const HWA_BEXEL_EVENT_QUEUE* eq, u64* value) {
    const u64 entry = ReadDma64(eq->Ring, eq->Head * HWA_BEXEL_EVENT_BYTES);
    *value = entry & ~HWA_BEXEL_EVENT_VALID;
    return (entry & HWA_BEXEL_EVENT_VALID) != 0;
}

// Hands the entry at the head back (valid bit cleared) and moves the head on.
void ConsumeEvent(HWA_BEXEL_EVENT_QUEUE* eq, u64 value) {
    WriteDma64(eq->Ring, eq->Head * HWA_BEXEL_EVENT_BYTES, value);
    eq->Head = (eq->Head + 1) % eq->Count;
}

// The entry at the head consumed when it is valid, whichever queue it names.
bool TakeEvent(HWA_BEXEL_EVENT_QUEUE* eq) {
    u64 value = 0;
    if (!PeekEvent(eq, &value)) {
        return false;
    }
    ConsumeEvent(eq, value);
    return true;
}

// The entry at the head consumed only when it is valid and names `cq`: an entry of another completion queue
// stays for the wait that owns it.
enum class EventMatch { None, Foreign, Taken };
EventMatch TakeEventOf(HWA_BEXEL_EVENT_QUEUE* eq, const HWA_BEXEL_COMPLETION_QUEUE* cq) {
    u64 value = 0;
    if (!PeekEvent(eq, &value)) {
        return EventMatch::None;
    }
    if (value != _HwaBexelCompletionQueueContextValue(cq)) {
        return EventMatch::Foreign;
    }
    ConsumeEvent(eq, value);
    return EventMatch::Taken;
}

bool EventRingLive(const HWA_BEXEL_EVENT_QUEUE* eq) {
    return eq != NULL && eq->Ring != NULL && eq->Count != 0;
}

std::vector<u8> ReadRing(const HWA_BEXEL_COMPLETION_QUEUE* cq, u32 entryBytes) {
    std::vector<u8> ring(static_cast<size_t>(cq->Size) * entryBytes);
    (void)HwaKtoUMemcpy(ring.data(), cq->Ring, ring.size());
    return ring;
}

void ZeroEntry(const HWA_BEXEL_COMPLETION_QUEUE* cq, u32 index, u32 entryBytes) {
    (void)HwaKMemset(static_cast<u8*>(cq->Ring) + index * entryBytes, 0, entryBytes);
}

} // namespace

u32 _HwaBexelGetCompletionQueueIndex(HWA_ADAPTER_STRUCTURE* adapter, u32 id) {
    const u32 nic = _HwaBexelNicQpId(adapter);
    return id < nic ? 0 : id - nic + 1;
}

// The host record of completion queue `id`: NULL before the records exist and for an id past the two
// queues the adapter keeps (the control CQ and the NIC CQ).
HWA_BEXEL_COMPLETION_QUEUE* _HwaBexelCompletionQueueOf(HWA_ADAPTER_STRUCTURE* adapter, u32 id) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (iface == NULL || iface->CompletionQueues == NULL) {
        return NULL;
    }
    const u32 index = _HwaBexelGetCompletionQueueIndex(adapter, id);
    return index < HWA_BEXEL_COMPLETION_QUEUES ? &iface->CompletionQueues[index] : NULL;
}

namespace {

// The host record of NIC queue pair `qpId`: NULL before the records exist and for an id below the NIC QP
// id ("Bad QP id") or past the one queue pair the adapter keeps.
HWA_BEXEL_QUEUE_PAIR* QueuePairOf(HWA_ADAPTER_STRUCTURE* adapter, u32 qpId) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    const u32 nic = _HwaBexelNicQpId(adapter);
    if (qpId < nic || qpId - nic >= HWA_BEXEL_QUEUE_PAIRS) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS, "Bad QP id %d\n", (int)qpId);
        return NULL;
    }
    return iface->QueuePairs != NULL ? &iface->QueuePairs[qpId - nic] : NULL;
}

} // namespace

u64 _HwaBexelCompletionQueueContextValue(const HWA_BEXEL_COMPLETION_QUEUE* cq) {
    return reinterpret_cast<u64>(cq->Context) >> 1;
}

void _HwaBexelArmCompletionQueue(HWA_ADAPTER_STRUCTURE* adapter, u32 id, u32 count) {
    _HwaWriteMacReg(adapter, BEXEL_CQ_DOORBELL,
                    (id & BEXEL_CQ_ARM_ID_MASK) | count << BEXEL_CQ_COUNT_SHIFT | BEXEL_CQ_NOTIFY);
}

void _HwaBexelPostSendDoorbell(HWA_ADAPTER_STRUCTURE* adapter, u32 id, u32 count) {
    _HwaWriteMacReg(adapter, BEXEL_WQ_DOORBELL,
                    (id & BEXEL_WQ_QP_MASK) | BEXEL_WQ_SEND | count << BEXEL_WQ_COUNT_SHIFT);
}

void _HwaBexelPostReceiveDoorbell(HWA_ADAPTER_STRUCTURE* adapter, u32 id, u32 count) {
    _HwaWriteMacReg(adapter, BEXEL_WQ_DOORBELL, (id & BEXEL_WQ_QP_MASK) | count << BEXEL_WQ_COUNT_SHIFT);
}

// ---- records
// ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaBexelAllocateQueueResources(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    (void)queue;
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    auto* eq = static_cast<HWA_BEXEL_EVENT_QUEUE*>(
        HwaAllocateMemory(sizeof(HWA_BEXEL_EVENT_QUEUE), __FILE__, __LINE__));
    if (eq != NULL) {
        std::memset(eq, 0, sizeof(*eq));
        eq->Ring = AllocateDma(adapter, HWA_BEXEL_QUEUE_ENTRIES * HWA_BEXEL_EVENT_BYTES, &eq->RingPhysical);
        eq->Count = HWA_BEXEL_QUEUE_ENTRIES;
    }
    auto* cqs = static_cast<HWA_BEXEL_COMPLETION_QUEUE*>(
        HwaAllocateMemory(HWA_BEXEL_COMPLETION_QUEUES * sizeof(HWA_BEXEL_COMPLETION_QUEUE), __FILE__, __LINE__));
    auto* qp = static_cast<HWA_BEXEL_QUEUE_PAIR*>(
        HwaAllocateMemory(sizeof(HWA_BEXEL_QUEUE_PAIR), __FILE__, __LINE__));
    if (eq == NULL || eq->Ring == NULL || cqs == NULL || qp == NULL) {
        if (eq != NULL) {
            FreeDma(adapter, &eq->Ring);
            HwaFreeMemory(eq, __FILE__, __LINE__);
        }
        HwaFreeMemory(cqs, __FILE__, __LINE__);
        HwaFreeMemory(qp, __FILE__, __LINE__);
        return HWA_INITIALIZATION_FAILED;
    }
    std::memset(cqs, 0, HWA_BEXEL_COMPLETION_QUEUES * sizeof(HWA_BEXEL_COMPLETION_QUEUE));
    std::memset(qp, 0, sizeof(*qp));
    iface->EventQueue = eq;
    iface->CompletionQueues = cqs;
    iface->QueuePairs = qp;
    HWA_STATUS status = HwaAllocateTransmitResources(adapter, 0xFFFFFFFFu, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "HwaBexelStartAdapter failed to allocate TX resources\n");
    } else {
        status = HwaAllocateReceiveResources(adapter, 0xFFFFFFFFu, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                                "HwaBexelStartAdapter failed to allocate RX resources\n");
        }
    }
    // The records go again with what was taken: the next start finds none and allocates everything anew,
    // rather than running without transmit or receive buffers.
    if (status != HWA_SUCCESS) {
        _HwaBexelFreeQueueResources(adapter);
    }
    return status;
}

void _HwaBexelResetQueueState(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    HWA_BEXEL_EVENT_QUEUE* eq = iface->EventQueue;
    if (eq != NULL) {
        if (eq->Ring != NULL) {
            (void)HwaKMemset(eq->Ring, 0, eq->Count * HWA_BEXEL_EVENT_BYTES);
        }
        eq->Head = 0;
        eq->Created = FALSE;
    }
    // Blocks that a failed start left behind are given back before their references are cleared.
    if (iface->CompletionQueues != NULL) {
        for (u32 i = 0; i < HWA_BEXEL_COMPLETION_QUEUES; i++) {
            FreeDma(adapter, &iface->CompletionQueues[i].Ring);
            FreeDma(adapter, &iface->CompletionQueues[i].Context);
        }
        std::memset(iface->CompletionQueues, 0, HWA_BEXEL_COMPLETION_QUEUES * sizeof(HWA_BEXEL_COMPLETION_QUEUE));
    }
    HWA_BEXEL_QUEUE_PAIR* qp = iface->QueuePairs;
    if (qp != NULL) {
        FreeDma(adapter, &qp->SendRing);
        FreeDma(adapter, &qp->ReceiveRing);
        FreeDma(adapter, &qp->QpContext);
        qp->PostedSends = 0;
        qp->NextCompletion = 0;
        qp->QpContext = NULL;
        qp->QpContextPhysical = 0;
        qp->SendRing = NULL;
        qp->SendRingPhysical = 0;
        qp->SendRingSize = 0;
        qp->SendTail = 0;
        qp->SendCq = NULL;
        qp->ReceiveRing = NULL;
        qp->ReceiveRingPhysical = 0;
        qp->ReceiveRingSize = 0;
        qp->ReceiveHead = 0;
        qp->ReceiveCq = NULL;
    }
}

void _HwaBexelFreeQueueResources(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (iface->QueuePairs != NULL) {
        (void)_HwaBexelFreeTransmitResources(adapter);
        (void)_HwaBexelFreeReceiveResources(adapter);
    }
    if (iface->EventQueue != NULL) {
        FreeDma(adapter, &iface->EventQueue->Ring);
        HwaFreeMemory(iface->EventQueue, __FILE__, __LINE__);
        iface->EventQueue = NULL;
    }
    if (iface->CompletionQueues != NULL) {
        for (u32 i = 0; i < HWA_BEXEL_COMPLETION_QUEUES; i++) {
            FreeDma(adapter, &iface->CompletionQueues[i].Ring);
            FreeDma(adapter, &iface->CompletionQueues[i].Context);
        }
        HwaFreeMemory(iface->CompletionQueues, __FILE__, __LINE__);
        iface->CompletionQueues = NULL;
    }
    if (iface->QueuePairs != NULL) {
        FreeDma(adapter, &iface->QueuePairs->SendRing);
        FreeDma(adapter, &iface->QueuePairs->ReceiveRing);
        FreeDma(adapter, &iface->QueuePairs->QpContext);
        HwaFreeMemory(iface->QueuePairs, __FILE__, __LINE__);
        iface->QueuePairs = NULL;
    }
    FreeDma(adapter, &iface->ControlRing);
    FreeDma(adapter, &iface->ControlContext);
}

// ---- creation
// -------------------------------------------------------------------------------------------------

HWA_STATUS _HwaBexelCreateControlQp(HWA_ADAPTER_STRUCTURE* adapter, u32 port) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (iface->ControlContext == NULL) {
        iface->ControlContext =
            AllocateDma(adapter, HWA_BEXEL_CONTROL_CONTEXT_BYTES, &iface->ControlContextPhysical);
    }
    if (iface->ControlRing == NULL) {
        iface->ControlRing = AllocateDma(adapter, HWA_BEXEL_RING_BYTES, &iface->ControlRingPhysical);
    }
    iface->ControlHead = 0;
    if (iface->ControlContext == NULL || iface->ControlRing == NULL) {
        FreeDma(adapter, &iface->ControlContext);
        FreeDma(adapter, &iface->ControlRing);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    u8 context[HWA_BEXEL_CONTROL_CONTEXT_BYTES] = {};
    Put32(context, 0, 0x400);
    Put64(context, 8, iface->ControlRingPhysical);
    (void)HwaUtoKMemcpy(iface->ControlContext, context, sizeof(context));
    _HwaBexelWriteIndirect(adapter, BEXEL_CONTROL_CONTEXT_HIGH(port),
                           (u32)(iface->ControlContextPhysical >> 32));
    _HwaBexelWriteIndirect(adapter, BEXEL_CONTROL_CONTEXT_LOW(port), (u32)iface->ControlContextPhysical);
    if (!WaitControlStatus(adapter, BEXEL_CONTROL_QP_READY)) {
        FreeDma(adapter, &iface->ControlContext);
        FreeDma(adapter, &iface->ControlRing);
        return HWA_TIMEOUT_ERROR;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelCreateCompletionQueue(HWA_ADAPTER_STRUCTURE* adapter, u32 id, u32 eventQueueId) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    HWA_BEXEL_COMPLETION_QUEUE* cq = _HwaBexelCompletionQueueOf(adapter, id);
    if (cq == NULL) {
        return HWA_INITIALIZATION_FAILED;
    }
    const u32 index = _HwaBexelGetCompletionQueueIndex(adapter, id);
    // A ring left by an earlier creation is given back before a new one is taken.
    FreeDma(adapter, &cq->Ring);
    cq->Size = index == 0 ? HWA_BEXEL_CONTROL_CQ_ENTRIES : HWA_BEXEL_NIC_CQ_ENTRIES;
    const u32 entryBytes = index == 0 ? HWA_BEXEL_CONTROL_CQE_BYTES : HWA_BEXEL_NIC_CQE_BYTES;
    cq->Ring = AllocateDma(adapter, cq->Size * entryBytes, &cq->RingPhysical);
    cq->EventQueue = iface->EventQueue;
    cq->Id = id;
    cq->Head = 0;
    u64 contextPhysical = 0;
    if (cq->Context == NULL) {
        cq->Context = AllocateDma(adapter, HWA_BEXEL_CQ_CONTEXT_BYTES, &contextPhysical);
    }
    if (cq->Ring == NULL || cq->Context == NULL) {
        FreeDma(adapter, &cq->Ring);
        FreeDma(adapter, &cq->Context);
        return HWA_INITIALIZATION_FAILED;
    }
    u8 wqe[HWA_BEXEL_WQE_BYTES] = {};
    Put32(wqe, 0, HWA_BEXEL_OP_CREATE_CQ | 0x400u | cq->Size << 16);
    Put32(wqe, 4, id | eventQueueId << 16);
    Put64(wqe, 8, reinterpret_cast<u64>(cq->Context));
    Put64(wqe, 24, cq->RingPhysical);
    Put64(wqe, 32, _HwaBexelCompletionQueueContextValue(cq));
    if (!PostControlWqe(adapter, wqe)) {
        // Never posted: the controller has no such queue, and its blocks go back.
        FreeDma(adapter, &cq->Ring);
        FreeDma(adapter, &cq->Context);
        return HWA_INITIALIZATION_FAILED;
    }
    // A posted creation whose answer is missing or an error may still have built the queue: the blocks stay
    // with the record, so that the destruction that follows a failed start takes it down and gives them back.
    if (id == iface->Port) {
        return WaitControlStatus(adapter, BEXEL_CONTROL_CQ_CREATED) ? HWA_SUCCESS : HWA_TIMEOUT_ERROR;
    }
    return _HwaBexelWaitForControlCompletion(adapter, iface->Port, HWA_BEXEL_OP_CREATE_CQ, TRUE, NULL) ==
                   HWA_SUCCESS
               ? HWA_SUCCESS
               : HWA_INITIALIZATION_FAILED;
}

HWA_STATUS _HwaBexelCreateEventQueue(HWA_ADAPTER_STRUCTURE* adapter, u32 id) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    HWA_BEXEL_EVENT_QUEUE* eq = iface->EventQueue;
    if (!EventRingLive(eq) || iface->CompletionQueues == NULL) {
        return HWA_INITIALIZATION_FAILED;
    }
    eq->Created = TRUE;
    u8 wqe[HWA_BEXEL_WQE_BYTES] = {};
    Put32(wqe, 0, HWA_BEXEL_OP_CREATE_EQ | 0x4000u | id << 8);
    Put32(wqe, 4, eq->Count);
    Put64(wqe, 8, reinterpret_cast<u64>(iface->CompletionQueues[0].Context));
    Put64(wqe, 24, eq->RingPhysical);
    if (!PostControlWqe(adapter, wqe)) {
        eq->Created = FALSE;
        return HWA_INITIALIZATION_FAILED;
    }
    (void)WaitControlStatus(adapter, BEXEL_CONTROL_EQ_CREATED);
    // A creation answered with an error (or not at all) may still have built the queue: it stays recorded as
    // created, so that the destruction that follows a failed start takes it down.
    return _HwaBexelWaitForControlCompletion(adapter, id, HWA_BEXEL_OP_CREATE_EQ, FALSE, NULL);
}

HWA_STATUS _HwaBexelCreateNicQp(HWA_ADAPTER_STRUCTURE* adapter, u32 qpId) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    HWA_BEXEL_QUEUE_PAIR* qp = QueuePairOf(adapter, qpId);
    if (qp == NULL || iface->CompletionQueues == NULL) {
        return HWA_INITIALIZATION_FAILED;
    }
    const u32 q = qpId - _HwaBexelNicQpId(adapter);
    // Rings left by an earlier creation are given back before new ones are taken.
    FreeDma(adapter, &qp->SendRing);
    FreeDma(adapter, &qp->ReceiveRing);
    qp->SendRing = AllocateDma(adapter, HWA_BEXEL_RING_BYTES, &qp->SendRingPhysical);
    qp->SendRingSize = HWA_BEXEL_QUEUE_ENTRIES;
    qp->SendCq = &iface->CompletionQueues[q + 1];
    qp->ReceiveRing = AllocateDma(adapter, HWA_BEXEL_RING_BYTES, &qp->ReceiveRingPhysical);
    qp->ReceiveRingSize = HWA_BEXEL_QUEUE_ENTRIES;
    qp->ReceiveCq = &iface->CompletionQueues[q + 1];
    qp->PciFunction = HWA_LOCATION_FUNCTION(adapter->Location.Location);
    qp->QpId = qpId;
    if (qp->QpContext == NULL) {
        qp->QpContext = AllocateDma(adapter, HWA_BEXEL_QP_CONTEXT_BYTES, &qp->QpContextPhysical);
    }
    if (qp->SendRing == NULL || qp->ReceiveRing == NULL || qp->QpContext == NULL) {
        FreeDma(adapter, &qp->SendRing);
        FreeDma(adapter, &qp->ReceiveRing);
        FreeDma(adapter, &qp->QpContext);
        return HWA_INITIALIZATION_FAILED;
    }
    u8 context[HWA_BEXEL_QP_CONTEXT_BYTES] = {};
    Put32(context, 0, 0x500u | static_cast<u32>(iface->Port) << 12);
    Put64(context, 8, qp->SendRingPhysical);
    Put64(context, 16, qp->ReceiveRingPhysical);
    (void)HwaUtoKMemcpy(qp->QpContext, context, sizeof(context));
    u8 wqe[HWA_BEXEL_WQE_BYTES] = {};
    Put32(wqe, 0, HWA_BEXEL_OP_CREATE_QP | 0x50000u | 0x8000u | 0x200000u);
    Put32(wqe, 4, qpId);
    Put64(wqe, 8, reinterpret_cast<u64>(qp->SendCq->Context));
    Put64(wqe, 24, qp->QpContextPhysical);
    if (!PostControlWqe(adapter, wqe)) {
        FreeDma(adapter, &qp->SendRing);
        FreeDma(adapter, &qp->ReceiveRing);
        FreeDma(adapter, &qp->QpContext);
        qp->QpContextPhysical = 0;
        return HWA_INITIALIZATION_FAILED;
    }
    // A posted creation that failed may still have built the QP: its context stays, so that the destruction
    // that follows a failed start takes it down and gives the blocks back.
    return _HwaBexelWaitForControlCompletion(adapter, iface->Port, HWA_BEXEL_OP_CREATE_QP, TRUE, NULL);
}

// ---- completion checks
// ----------------------------------------------------------------------------------------

HWA_STATUS _HwaBexelWaitForControlCompletion(HWA_ADAPTER_STRUCTURE* adapter, u32 port, u32 opcode,
                                             BOOLEAN consume, u64* completionContext) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    if (iface == NULL || iface->CompletionQueues == NULL || iface->CompletionQueues[0].Ring == NULL ||
        (consume && !EventRingLive(iface->EventQueue))) {
        return HWA_INITIALIZATION_FAILED;
    }
    HWA_BEXEL_COMPLETION_QUEUE* cq = &iface->CompletionQueues[0];
    HwaDelayMilliseconds(1);
    if (consume && TakeEventOf(iface->EventQueue, cq) != EventMatch::Taken) {
        return HWA_INITIALIZATION_FAILED;
    }
    u8 cqe[HWA_BEXEL_CONTROL_CQE_BYTES] = {};
    (void)HwaKtoUMemcpy(cqe, static_cast<u8*>(cq->Ring) + cq->Head * HWA_BEXEL_CONTROL_CQE_BYTES,
                        sizeof(cqe));
    const u32 flags = Get32(cqe, 28);
    if ((flags & HWA_BEXEL_CQE_VALID) == 0 || Get32(cqe, 24) != 0 || (flags & HWA_BEXEL_CQE_DONE) == 0 ||
        (flags & HWA_BEXEL_CQE_OPCODE_MASK) != opcode) {
        return HWA_INITIALIZATION_FAILED;
    }
    cq->Head = (cq->Head + 1) % cq->Size;
    const u64 context = Get64(cqe, 8);
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "QP ID in check completion for Control WQE %d\n",
                        (int)Get32(cqe, 20));
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS,
                        "Completion context in the CQE for Create Completion NIC QP  HIGH %x  LOW %x\n",
                        (u32)(context >> 32), (u32)context);
    if (completionContext != NULL) {
        *completionContext = context;
    }
    HandBackOne(adapter, port);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelWaitForNicCompletion(HWA_ADAPTER_HANDLE handle, u32 id, BOOLEAN consume, u32 unused1,
                                         u32 unused2) {
    (void)unused1;
    (void)unused2;
    // The diagnostics call this directly, not through the device layer: the handle is checked here.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    HWA_BEXEL_COMPLETION_QUEUE* cq = _HwaBexelCompletionQueueOf(adapter, id);
    if (cq == NULL || iface->QueuePairs == NULL) {
        return HWA_INITIALIZATION_FAILED;
    }
    HWA_BEXEL_QUEUE_PAIR* qp = &iface->QueuePairs[0];
    bool found = false;
    u32 foundIndex = 0;
    u32 attempt = 0;
    const bool scannable = cq->Ring != NULL && (!consume || EventRingLive(cq->EventQueue));
    while (attempt < kSendAttempts && !found && scannable) {
        attempt++;
        HwaDelayMicroseconds(10);
        if (consume) {
            const EventMatch event = TakeEventOf(cq->EventQueue, cq);
            if (event == EventMatch::None) {
                continue;
            }
            if (event == EventMatch::Foreign) {
                break;
            }
        }
        const std::vector<u8> ring = ReadRing(cq, HWA_BEXEL_NIC_CQE_BYTES);
        for (u32 i = 0; i < cq->Size; i++) {
            const u32 flags = Get32(ring.data() + i * HWA_BEXEL_NIC_CQE_BYTES, 12);
            if ((flags & HWA_BEXEL_NIC_CQE_VALID) != 0 && (flags & HWA_BEXEL_NIC_CQE_ERROR_MASK) == 0 &&
                (flags & HWA_BEXEL_NIC_CQE_SEND) != 0) {
                found = true;
                foundIndex = i;
                break;
            }
        }
    }
    // The send this wait stands for is finished with, found or not: the posted count drops and the next
    // completion moves on. Its buffer use goes back to the pool only when the controller confirmed the
    // send: a send it never confirmed may still be read from the buffer, and a later frame copied into it
    // would go out in its place.
    if (qp->BufferIndexes != NULL && qp->SendRingSize != 0) {
        u32 bufferIndex = qp->BufferIndexes[qp->NextCompletion % qp->BufferIndexCount];
        if (found) {
            (void)_HwaReleaseTransmitBuffer(adapter, &bufferIndex, 0);
        }
    }
    if (qp->PostedSends > 0 && qp->SendRingSize != 0) {
        qp->PostedSends--;
        qp->NextCompletion = (qp->NextCompletion + 1) % qp->SendRingSize;
    }
    if (found) {
        ZeroEntry(cq, foundIndex, HWA_BEXEL_NIC_CQE_BYTES);
        cq->Head = foundIndex;
        HandBackOne(adapter, id);
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS,
                        "Failed to recieve CQE after Attempt %d in check for NIC completion WQE \n",
                        (int)attempt);
    return HWA_INITIALIZATION_FAILED;
}

HWA_STATUS _HwaBexelWaitForReceiveCompletion(HWA_ADAPTER_STRUCTURE* adapter, u32 id, u32* length) {
    HWA_BEXEL_COMPLETION_QUEUE* cq = _HwaBexelCompletionQueueOf(adapter, id);
    if (cq == NULL || cq->Ring == NULL || !EventRingLive(cq->EventQueue)) {
        return HWA_INITIALIZATION_FAILED;
    }
    for (u32 attempt = 0; attempt < kReceiveAttempts; attempt++) {
        (void)TakeEvent(cq->EventQueue);
        const std::vector<u8> ring = ReadRing(cq, HWA_BEXEL_NIC_CQE_BYTES);
        for (u32 i = 0; i < cq->Size; i++) {
            const u32 flags = Get32(ring.data() + i * HWA_BEXEL_NIC_CQE_BYTES, 12);
            if ((flags & HWA_BEXEL_NIC_CQE_VALID) == 0 || (flags & HWA_BEXEL_NIC_CQE_ERROR_MASK) != 0) {
                continue;
            }
            if ((flags & HWA_BEXEL_NIC_CQE_SEND) != 0) {
                HwaMaskedDebugPrint(HWA_DEBUG_QUEUES, "Transmit CQE found\n");
                continue;
            }
            HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "receive CQE found\n");
            if (length != NULL) {
                *length = flags & HWA_BEXEL_NIC_CQE_LENGTH_MASK;
            }
            ZeroEntry(cq, i, HWA_BEXEL_NIC_CQE_BYTES);
            HandBackOne(adapter, id);
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(10);
    }
    return HWA_INITIALIZATION_FAILED;
}

void _HwaBexelDrainEventQueue(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_BEXEL_EVENT_QUEUE* eq = Iface(adapter)->EventQueue;
    if (!EventRingLive(eq)) {
        return;
    }
    // One pass over the ring at most: a controller that keeps raising events cannot hold the start.
    for (u32 taken = 0; taken < eq->Count; taken++) {
        HwaDelayMilliseconds(1);
        if (!TakeEvent(eq)) {
            return;
        }
    }
}

void _HwaBexelClearCompletions(HWA_ADAPTER_STRUCTURE* adapter, u32 id) {
    const HWA_BEXEL_COMPLETION_QUEUE* cq = _HwaBexelCompletionQueueOf(adapter, id);
    if (cq == NULL || cq->Ring == NULL) {
        return;
    }
    // Entries of the control CQ are 32 bytes with their valid bit in the dword at byte 28, the NIC CQ's 16
    // with it in the dword at byte 12 (the same bit 31).
    const bool control = cq == &Iface(adapter)->CompletionQueues[0];
    const u32 entryBytes = control ? HWA_BEXEL_CONTROL_CQE_BYTES : HWA_BEXEL_NIC_CQE_BYTES;
    const u32 flagsAt = control ? 28u : 12u;
    const std::vector<u8> ring = ReadRing(cq, entryBytes);
    for (u32 i = 0; i < cq->Size; i++) {
        if ((Get32(ring.data() + i * entryBytes, flagsAt) & HWA_BEXEL_NIC_CQE_VALID) != 0) {
            ZeroEntry(cq, i, entryBytes);
            HandBackOne(adapter, id);
        }
    }
}

// ---- destruction
// ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaBexelDestroyNicQp(HWA_ADAPTER_STRUCTURE* adapter, u32 qpId) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    HWA_BEXEL_QUEUE_PAIR* qp = QueuePairOf(adapter, qpId);
    // A queue pair without its context was never created (or is gone already): nothing to destroy.
    if (qp == NULL || iface->CompletionQueues == NULL || qp->QpContext == NULL) {
        return HWA_SUCCESS;
    }
    u8 wqe[HWA_BEXEL_WQE_BYTES] = {};
    Put32(wqe, 0, 0x50000u | HWA_BEXEL_OP_DESTROY_QP);
    Put32(wqe, 4, qpId);
    Put64(wqe, 8, reinterpret_cast<u64>(iface->CompletionQueues[0].Context));
    Put64(wqe, 24, qp->QpContextPhysical);
    // Without a control QP nothing on the controller is left to destroy: the host blocks go back alone.
    const HWA_STATUS status =
        PostControlWqe(adapter, wqe)
            ? _HwaBexelWaitForControlCompletion(adapter, iface->Port, HWA_BEXEL_OP_DESTROY_QP, TRUE, NULL)
            : HWA_SUCCESS;
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Completion for Destroy QP WQE errored out\n");
    }
    FreeDma(adapter, &qp->SendRing);
    FreeDma(adapter, &qp->ReceiveRing);
    FreeDma(adapter, &qp->QpContext);
    qp->QpContextPhysical = 0;
    return status;
}

HWA_STATUS _HwaBexelDestroyCompletionQueue(HWA_ADAPTER_STRUCTURE* adapter, u32 id, u32 eventQueueId) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    HWA_BEXEL_COMPLETION_QUEUE* cq = _HwaBexelCompletionQueueOf(adapter, id);
    // A completion queue without its ring was never created (or is gone already): nothing to destroy.
    if (cq == NULL || cq->Ring == NULL) {
        return HWA_SUCCESS;
    }
    u8 wqe[HWA_BEXEL_WQE_BYTES] = {};
    Put32(wqe, 0, HWA_BEXEL_OP_DESTROY_CQ | 0x400u | 0x200000u);
    Put32(wqe, 4, id | eventQueueId << 16);
    Put64(wqe, 8, reinterpret_cast<u64>(cq->Context));
    Put64(wqe, 24, cq->RingPhysical);
    Put64(wqe, 32, _HwaBexelCompletionQueueContextValue(cq));
    HWA_STATUS status = HWA_SUCCESS;
    if (PostControlWqe(adapter, wqe) && id != iface->Port) {
        status = _HwaBexelWaitForControlCompletion(adapter, iface->Port, HWA_BEXEL_OP_DESTROY_CQ, TRUE, NULL);
    }
    FreeDma(adapter, &cq->Ring);
    FreeDma(adapter, &cq->Context);
    return status;
}

HWA_STATUS _HwaBexelDestroyEventQueue(HWA_ADAPTER_STRUCTURE* adapter, u32 id) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    HWA_BEXEL_EVENT_QUEUE* eq = iface->EventQueue;
    if (eq == NULL || !eq->Created || iface->CompletionQueues == NULL) {
        return HWA_SUCCESS;
    }
    u8 wqe[HWA_BEXEL_WQE_BYTES] = {};
    Put32(wqe, 0, HWA_BEXEL_OP_DESTROY_EQ | id << 8);
    Put32(wqe, 4, eq->Count);
    Put64(wqe, 8, reinterpret_cast<u64>(iface->CompletionQueues[0].Context));
    Put64(wqe, 24, eq->RingPhysical);
    if (PostControlWqe(adapter, wqe)) {
        HwaDelayMilliseconds(10);
    }
    eq->Created = FALSE;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelDestroyNicQueues(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(adapter);
    const u32 port = iface->Port;
    const u32 nic = _HwaBexelNicQpId(adapter);
    (void)_HwaBexelDestroyNicQp(adapter, nic);
    (void)_HwaBexelDestroyCompletionQueue(adapter, nic, port);
    (void)_HwaBexelDestroyCompletionQueue(adapter, port, port);
    (void)_HwaBexelDestroyEventQueue(adapter, port);
    FreeDma(adapter, &iface->ControlRing);
    iface->ControlHead = 0;
    FreeDma(adapter, &iface->ControlContext);
    return HWA_SUCCESS;
}
