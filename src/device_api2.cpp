// The public device API, second half.
//
// Most entries are the four steps of the first half: check the handle against the handle table,
// check the required arguments, pick the operation and call it. They differ in what they answer for a
// bad handle (0xC86A2001, 1 or 0), so the step macros take that answer. Entries that do more than the
// four steps are written out. The handle is never dereferenced before it is found in the table.
#include "device_api2.h"

#include <cstring>

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

// Substituted by HwaTransmitDataOnQueueAndConfirm when the caller passes a time-out of 0, so 0
// means "use the default" and not "do not wait".
constexpr u32 kDefaultConfirmTimeoutMs = 500;
// HwaGetTxMode gives this both for a bad handle and for a family without the operation, so a
// caller cannot tell these two cases from a family that really reports mode 2.
constexpr u32 kDefaultTxMode = 2;
// The offload bit the DCE arbiter mode switches.
constexpr u32 kDceOffload = 0x100000u;
// FamilyOperation3 fills a record whose first 40 bytes the library clears first.
constexpr std::size_t kFamilyOperation3RecordClear = 40;
// Erased cells read as all ones, so the generic loop in HwaEraseEeprom writes this value into
// every word to imitate an erase.
constexpr u16 kErasedEepromWord = 0xFFFF;

// Stored media types.
constexpr u32 kMediaCopper = 0;
// The media values go into the adapter object's StoredMediaType field as they are, so renumbering
// them changes what HwaGetStoredMediaType hands to its callers.
constexpr u32 kMediaFiber = 1;
// The accepted values are 0, 1 and 3. The gap at 2 is real: HwaSetStoredMediaType tests the three
// constants one by one rather than a range, so 2 is refused with 1.
constexpr u32 kMediaSerdes = 3;

// Passed together with the line number to the handle checks, and printed by the stored media check
// when it refuses a handle.
const char kFile[] = "device_api2.cpp";

// Does no checking of its own. Callers must have found the handle in the handle table first,
// because every use below reads or writes the returned object.
HWA_ADAPTER_STRUCTURE* Adapter(HWA_ADAPTER_HANDLE handle) {
    return _HwaHandleToAdapterStructure(handle);
}

// Points at the operation table inside the adapter object, so the pointer is good just as long as
// the adapter is. As with Adapter, the handle has to be checked before the call, and a slot has to
// be tested for NULL before it is called.
HWA_ADAPTER_FUNCTIONS* Ops(HWA_ADAPTER_HANDLE handle) {
    return &_HwaHandleToAdapterStructure(handle)->Functions;
}

} // namespace

// The line number is that of the entry using the macro, even when it is reached through one of the
// step macros below, so the check is told which entry was called.
#define HWA_VALID(handle) _HwaIsAdapterHandleValid((handle), kFile, __LINE__)

// The standard entry with its answer for a bad handle: handle, required arguments (1 when missing),
// operation present, call.
#define HWA_CALL_OP_BAD(bad, slot, required, ...)                                                            \
    do {                                                                                                     \
        if (!HWA_VALID(handle)) {                                                                            \
            return (bad);                                                                                    \
        }                                                                                                    \
        if (!(required)) {                                                                                   \
            return HWA_PARAMETER_INVALID;                                                                    \
        }                                                                                                    \
        HWA_ADAPTER_FUNCTIONS* ops_ = Ops(handle);                                                           \
        if (ops_->slot == NULL) {                                                                            \
            return HWA_NOT_IMPLEMENTED;                                                                      \
        }                                                                                                    \
        return ops_->slot(handle __VA_OPT__(, ) __VA_ARGS__);                                                \
    } while (0)

// Like the other step macros, this returns from the enclosing function and expects its parameter
// to be named "handle", so nothing written after it runs. An entry that has work to do after the
// operation must use HWA_OP_OR_NOT_IMPLEMENTED, which is an expression. The "required" condition
// is evaluated after the handle check, so a bad handle wins over a missing argument.
// HwaSetTxMode(h, 2), for example, ends in a call of SetTxMode(h, 2) through the table.
#define HWA_CALL_OP(slot, required, ...)                                                                     \
    HWA_CALL_OP_BAD(HWA_ADAPTER_HANDLE_INVALID, slot, required __VA_OPT__(, ) __VA_ARGS__)

// A value query: one answer for a bad handle, one for an empty operation.
#define HWA_QUERY_OP(bad, empty, slot, ...)                                                                  \
    do {                                                                                                     \
        if (!HWA_VALID(handle)) {                                                                            \
            return (bad);                                                                                    \
        }                                                                                                    \
        HWA_ADAPTER_FUNCTIONS* ops_ = Ops(handle);                                                           \
        if (ops_->slot == NULL) {                                                                            \
            return (empty);                                                                                  \
        }                                                                                                    \
        return ops_->slot(handle __VA_OPT__(, ) __VA_ARGS__);                                                \
    } while (0)

// The operation's answer, or 0xC86A0003 when the family left it empty (handle already checked).
#define HWA_OP_OR_NOT_IMPLEMENTED(slot, ...)                                                                 \
    (Ops(handle)->slot != NULL ? Ops(handle)->slot(handle __VA_OPT__(, ) __VA_ARGS__) : HWA_NOT_IMPLEMENTED)

// ---- queue selection and queue counts --------------------------------------------------------------

namespace {

// Queue 0 exists on every adapter, so a family without queue selection still "selects" it.
HWA_STATUS SelectQueue(HWA_STATUS status, u32 queue) {
    // Just the "not implemented" answer is turned into success, and just for queue 0. Selecting
    // queue 1 on such a family still gives 0xC86A0003, and a real failure while selecting queue 0
    // is passed on unchanged.
    return (queue == 0 && status == HWA_NOT_IMPLEMENTED) ? HWA_SUCCESS : status;
}

} // namespace

HWA_STATUS HwaSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The queue number is given twice: once to the family's operation and once to SelectQueue,
    // which needs it to decide whether a missing operation matters. The number is not compared
    // with the queue count here.
    return SelectQueue(HWA_OP_OR_NOT_IMPLEMENTED(SetCurrentTxQueue, queue), queue);
}

HWA_STATUS HwaSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return SelectQueue(HWA_OP_OR_NOT_IMPLEMENTED(SetCurrentRxQueue, queue), queue);
}

// Unlike the two selection entries, a family without this operation is answered with 0xC86A0003,
// so a caller that treats the preparation as optional has to accept that status.
HWA_STATUS HwaPrepareTxQueueChange(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(PrepareTxQueueChange, true);
}

// The answer 0 has three meanings: queue 0 is current, the family has no queue selection, or the
// handle is bad. The first two agree with SelectQueue, which lets queue 0 be selected on such a
// family.
u32 HwaGetCurrentTxQueue(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(0u, 0u, GetCurrentTxQueue);
}

u32 HwaGetCurrentRxQueue(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(0u, 0u, GetCurrentRxQueue);
}

// A family that does not report a count has one queue, while a bad handle has none. The queue
// entries below rely on both: with a count of 1, queue 0 passes the range test and queue 1 is
// refused; with a count of 0, every queue number is refused.
u32 HwaGetTransmitQueueCount(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(0u, 1u, GetTransmitQueueCount);
}

// Follows the same rule as the transmit count, 1 for an empty operation and 0 for a bad handle,
// because the receive entries below use it as their range limit.
u32 HwaGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(0u, 1u, GetReceiveQueueCount);
}

// FALSE also covers a bad handle and a family that cannot tell, so it does not prove that the
// queue is switched off.
BOOLEAN HwaIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit) {
    HWA_QUERY_OP(FALSE, FALSE, IsQueueEnabled, queue, transmit);
}

HWA_STATUS HwaDisableRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_CALL_OP(DisableRxQueue, true, queue);
}

// The queue number goes to the family as given. The range test of the data entries further down is
// not applied here, nor in HwaDisableRxQueue.
HWA_STATUS HwaFreeReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_CALL_OP(FreeReceiveResourcesPerQueue, true, queue);
}

HWA_STATUS HwaAllocateReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 first, u32 second) {
    HWA_CALL_OP(AllocateReceiveResourcesPerQueue, true, first, second);
}

// ---- transmit and receive on a queue ---------------------------------------------------------------

// A queue the adapter does not have is answered like a bad handle. For a bad handle the counts are 0,
// so the queue test alone refuses it; the handle is checked first all the same.
#define HWA_CALL_QUEUE_OP(bad, countQuery, slot, required, ...)                                              \
    do {                                                                                                     \
        if (!HWA_VALID(handle) || queue >= countQuery(handle)) {                                             \
            return (bad);                                                                                    \
        }                                                                                                    \
        if (!(required)) {                                                                                   \
            return HWA_PARAMETER_INVALID;                                                                    \
        }                                                                                                    \
        HWA_ADAPTER_FUNCTIONS* ops_ = Ops(handle);                                                           \
        if (ops_->slot == NULL) {                                                                            \
            return HWA_NOT_IMPLEMENTED;                                                                      \
        }                                                                                                    \
        return ops_->slot(handle, queue __VA_OPT__(, ) __VA_ARGS__);                                         \
    } while (0)

// The data pointer, size and options are not checked before the family sees them; the handle and
// the queue range are. On an adapter with 4 transmit queues, queues 0 to 3 go through and queue 4
// gets 0xC86A2001, the same answer as a bad handle.
HWA_STATUS HwaTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size, void* options) {
    HWA_CALL_QUEUE_OP(HWA_ADAPTER_HANDLE_INVALID, HwaGetTransmitQueueCount, TransmitDataOnQueue, true, data,
                      size, options);
}

HWA_STATUS HwaTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                            u32 timeoutMs, void* options) {
    // The replacement has to come before the macro, which returns from the function. It changes
    // just the local copy of the parameter.
    if (timeoutMs == 0) {
        timeoutMs = kDefaultConfirmTimeoutMs;
    }
    HWA_CALL_QUEUE_OP(HWA_ADAPTER_HANDLE_INVALID, HwaGetTransmitQueueCount, TransmitDataOnQueueAndConfirm,
                      true, data, size, timeoutMs, options);
}

HWA_STATUS HwaTransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                               void* first, void* second) {
    HWA_CALL_QUEUE_OP(HWA_ADAPTER_HANDLE_INVALID, HwaGetTransmitQueueCount, TransmitDataAndDescriptorOnQueue,
                      true, data, size, first, second);
}

HWA_STATUS HwaTransmitDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor) {
    HWA_CALL_QUEUE_OP(HWA_ADAPTER_HANDLE_INVALID, HwaGetTransmitQueueCount, TransmitDescriptorOnQueue, true,
                      descriptor);
}

// The output pointer is not tested here, and a bad queue gives 0xC86A2001. The receive
// counterpart, HwaGetReceiveResourceCountOnQueue, differs on both points.
HWA_STATUS HwaGetTransmitResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    HWA_CALL_QUEUE_OP(HWA_ADAPTER_HANDLE_INVALID, HwaGetTransmitQueueCount, GetTransmitResourceCountOnQueue,
                      true, count);
}

// The buffer, length and status pointers are passed on without a NULL test. HwaFlushReceiveQueue
// depends on this: it calls here with all three NULL to take a packet off the queue without
// keeping it.
HWA_STATUS HwaReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                 u32* status) {
    HWA_CALL_QUEUE_OP(HWA_ADAPTER_HANDLE_INVALID, HwaGetReceiveQueueCount, ReceiveDataOnQueue, true, buffer,
                      length, status);
}

HWA_STATUS HwaReceiveDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                              void* descriptor, u32* status) {
    HWA_CALL_QUEUE_OP(HWA_ADAPTER_HANDLE_INVALID, HwaGetReceiveQueueCount, ReceiveDataAndDescriptorOnQueue,
                      true, buffer, length, descriptor, status);
}

// A bad handle, a queue out of range and a missing output all give 1, so the status alone does not
// say which of them was wrong. HwaFlushReceiveQueue passes this answer straight to its caller.
HWA_STATUS HwaGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    HWA_CALL_QUEUE_OP(HWA_PARAMETER_INVALID, HwaGetReceiveQueueCount, GetReceiveResourceCountOnQueue,
                      count != NULL, count);
}

// The value, word and number arguments reach the family unchanged. A missing count is refused with
// 1, the same answer as a bad handle or a queue out of range.
HWA_STATUS HwaTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 value, u32 word, s32 number,
                              u32* count) {
    HWA_CALL_QUEUE_OP(HWA_PARAMETER_INVALID, HwaGetTransmitQueueCount, TransmitPackets, count != NULL, value,
                      word, number, count);
}

// Loads a buffer of equally sized packets that lie back to back. The total must be a whole
// multiple of the packet size: 3000 bytes at 1500 each are two packets and pass, while 3100 bytes
// leave a remainder of 100 and are refused with 1.
HWA_STATUS HwaLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 totalSize, u32 packetSize,
                          u32* count) {
    if (!HWA_VALID(handle) || queue >= HwaGetTransmitQueueCount(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    // The zero test on packetSize must stay ahead of the remainder taken below, which would
    // otherwise divide by zero. A total smaller than one packet is refused here as well.
    if (packets == NULL || count == NULL || totalSize == 0 || packetSize == 0 || totalSize < packetSize) {
        return HWA_PARAMETER_INVALID;
    }
    // Starts at 0 so that a size query that fails leaves a limit no packet can meet: packetSize is
    // at least 1 by now, so the load is refused rather than sent on unchecked.
    u32 maxPacketSize = 0;
    (void)HwaGetMaxPacketSize(handle, &maxPacketSize);
    if (packetSize > maxPacketSize || totalSize % packetSize != 0) {
        return HWA_PARAMETER_INVALID;
    }
    // The family is asked last, so wrong arguments give 1 even on a family that cannot load
    // packets at all; 0xC86A0003 appears just for arguments that passed every test above.
    return HWA_OP_OR_NOT_IMPLEMENTED(LoadPackets, queue, packets, totalSize, packetSize, count);
}

// Empties a receive queue by receiving packets without a buffer. It handles at most as many as
// were waiting when it began, so steady incoming traffic cannot keep it running for ever; packets
// that arrive during the flush may still be on the queue afterwards.
HWA_STATUS HwaFlushReceiveQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    // The resource count checks the handle and the queue.
    u32 pending = 0;
    HWA_STATUS status = HwaGetReceiveResourceCountOnQueue(handle, queue, &pending);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The first count is an upper limit, not a promise. With 5 waiting at the start and the queue
    // found empty after 3 receives, the fourth pass sees 0 and the loop ends with success.
    for (u32 i = 0; i < pending; i++) {
        u32 now = 0;
        status = HwaGetReceiveResourceCountOnQueue(handle, queue, &now);
        // An empty queue and a failed count both leave the loop, but with different results:
        // status is still success in the first case and holds the failure in the second.
        if (status != HWA_SUCCESS || now == 0) {
            break;
        }
        // The packet is dropped, since no buffer, length or status output is given. A failed
        // receive ends the flush with that status and leaves the remaining packets where they are.
        status = HwaReceiveDataOnQueue(handle, queue, NULL, NULL, NULL);
        if (status != HWA_SUCCESS) {
            break;
        }
    }
    // When nothing was waiting the loop does not run, and this is the success of the first count.
    return status;
}

// ---- transmit set-up, blast transmission and buffers ----------------------------------------------------

HWA_STATUS HwaSetTxMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    HWA_CALL_OP(SetTxMode, true, mode);
}

u32 HwaGetTxMode(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(kDefaultTxMode, kDefaultTxMode, GetTxMode);
}

// The context pointer is passed on untested, so a NULL reaches the family's operation.
HWA_STATUS HwaSetTransmitOffloadContext(HWA_ADAPTER_HANDLE handle, HWA_TX_OFFLOAD_CONTEXT* context) {
    HWA_CALL_OP(SetTransmitOffloadContext, true, context);
}

HWA_STATUS HwaLoadTxBlastPackets(HWA_ADAPTER_HANDLE handle, void* packet, u32 length) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, LoadTxBlastPackets, true, packet, length);
}

// The queue number is not compared with the transmit queue count and the count pointer is not
// tested; both are left to the family.
HWA_STATUS HwaTransmitTxBlast(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, TransmitTxBlast, true, queue, count);
}

HWA_STATUS HwaReleaseReceiveBuffer(HWA_ADAPTER_HANDLE handle, u32 index) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, ReleaseReceiveBuffer, true, index);
}

// 0 stands for "no address", whether the handle is bad or the family has no such operation. The
// index is not checked here.
u64 HwaGetTransmitBufferAddress(HWA_ADAPTER_HANDLE handle, u32 index) {
    HWA_QUERY_OP(0u, 0u, GetTransmitBufferAddress, index);
}

u64 HwaGetReceiveBufferAddress(HWA_ADAPTER_HANDLE handle, u32 index) {
    HWA_QUERY_OP(0u, 0u, GetReceiveBufferAddress, index);
}


HWA_STATUS HwaGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_CALL_OP(GetTransmitBufferSize, size != NULL, size);
}

HWA_STATUS HwaGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_CALL_OP(GetReceiveBufferSize, size != NULL, size);
}

// Type 0 is also the answer for a bad handle or an empty operation, so it cannot serve as proof
// that the family reported type 0.
u32 HwaGetRxDescriptorType(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(0u, 0u, GetRxDescriptorType);
}

u32 HwaGetTxDescriptorType(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(0u, 0u, GetTxDescriptorType);
}

HWA_STATUS HwaSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type) {
    HWA_CALL_OP(SetRxDescriptorType, true, type);
}

HWA_STATUS HwaSetTxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type) {
    HWA_CALL_OP(SetTxDescriptorType, true, type);
}

HWA_STATUS HwaSetResourceCalculationMethod(HWA_ADAPTER_HANDLE handle, u32 method, BOOLEAN transmit) {
    HWA_CALL_OP(SetResourceCalculationMethod, true, method, transmit);
}

u32 HwaGetSupportedResourceCalculationMethods(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit) {
    HWA_QUERY_OP(0u, 0u, GetSupportedResourceCalculationMethods, transmit);
}

// Read from the adapter object without asking the family, unlike the setter and the query for
// supported methods, which both go through the operation table.
u32 HwaGetResourceCalculationMethod(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit) {
    if (!HWA_VALID(handle)) {
        return 0;
    }
    HWA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
    // The comparison is with exactly 1, so pass TRUE: another non-zero value, such as 2, selects
    // the receive method.
    return transmit == 1 ? adapter->TxResourceMethod : adapter->RxResourceMethod;
}

// Reports the limit cached in the adapter object after giving the family a chance to refresh it.
// HwaLoadPackets uses it to bound the packet size.
HWA_STATUS HwaGetMaxPacketSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    // The refresh is optional and its status is dropped. If it is missing or fails, the value
    // already in MaxPacketSize is reported with success.
    if (ops->UpdateMaxPacketSize != NULL) {
        (void)ops->UpdateMaxPacketSize(handle);
    }
    *size = Adapter(handle)->MaxPacketSize;
    return HWA_SUCCESS;
}

HWA_STATUS HwaSetStoreBadPacket(HWA_ADAPTER_HANDLE handle, BOOLEAN store) {
    HWA_CALL_OP(SetStoreBadPacket, true, store);
}

u32 HwaGetHwStatFailures(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(0u, 0u, GetHwStatFailures);
}

// ---- packet buffer (FIFO) -------------------------------------------------------------------------------

u32 HwaGetFifoSize(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(0u, 0u, GetFifoSize);
}

u32 HwaGetPacketBufferSize(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(0u, 0u, GetPacketBufferSize);
}

// The index counts 32-bit words, not bytes, going by its name and the width of the value; its
// range is left to the family. A bad handle gives 1, unlike HwaReadPacketBuffer32 below, which
// gives 0xC86A2001.
HWA_STATUS HwaReadFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, ReadFifo32, value != NULL, dwordIndex, value);
}

HWA_STATUS HwaReadFifo32Ex(HWA_ADAPTER_HANDLE handle, u32 region, u32 dwordIndex, u32* value) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, ReadFifo32Ex, value != NULL, region, dwordIndex, value);
}

HWA_STATUS HwaWriteFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, WriteFifo32, true, dwordIndex, value);
}

// Both outputs are required, so a caller interested in one boundary must still supply a variable
// for the other.
HWA_STATUS HwaGetFifoBoundaries(HWA_ADAPTER_HANDLE handle, u32 selector, u32* start, u32* end) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetFifoBoundaries, start != NULL && end != NULL, selector, start,
                    end);
}

// The two sizes are answered together and both outputs are required. The selector is not
// interpreted here and goes to the family as given.
HWA_STATUS HwaGetPacketBufferPartition(HWA_ADAPTER_HANDLE handle, u32 selector, u32* transmitSize,
                                       u32* receiveSize) {
    HWA_CALL_OP(GetPacketBufferPartition, transmitSize != NULL && receiveSize != NULL, selector, transmitSize,
                receiveSize);
}

HWA_STATUS HwaReadPacketBuffer32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value) {
    HWA_CALL_OP(ReadPacketBuffer32, value != NULL, dwordIndex, value);
}

// ---- MSI and MSI-X --------------------------------------------------------------------------------------

HWA_STATUS HwaGetMsixInfo(HWA_ADAPTER_HANDLE handle, u32* vectorMask, u64* tableAddress, u32* tableOffset,
                          u32* capabilityOffset, u8* present) {
    // One test covers the handle and all five outputs, so a refused call gives 1 and leaves the
    // outputs untouched.
    if (!HWA_VALID(handle) || vectorMask == NULL || tableAddress == NULL || tableOffset == NULL ||
        capabilityOffset == NULL || present == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    // A family without the operation still gets defined outputs: everything is zeroed, "present"
    // included, before the status says "not implemented". A caller that looks just at the outputs
    // therefore sees an adapter without MSI-X.
    if (ops->GetMsixInfo == NULL) {
        *vectorMask = 0;
        *tableAddress = 0;
        *tableOffset = 0;
        *capabilityOffset = 0;
        *present = 0;
        return HWA_NOT_IMPLEMENTED;
    }
    return ops->GetMsixInfo(handle, vectorMask, tableAddress, tableOffset, capabilityOffset, present);
}

HWA_STATUS HwaGetMsiInfo(HWA_ADAPTER_HANDLE handle, u32* capabilityOffset, u8* present) {
    // The outputs are tested before the handle, the reverse of most entries. A bad handle together
    // with a missing output gives 1; a bad handle alone gives 0xC86A2001.
    if (capabilityOffset == NULL || present == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    // Same arrangement as HwaGetMsixInfo: the outputs read as "no MSI capability" when the family
    // has no answer.
    if (ops->GetMsiInfo == NULL) {
        *capabilityOffset = 0;
        *present = 0;
        return HWA_NOT_IMPLEMENTED;
    }
    return ops->GetMsiInfo(handle, capabilityOffset, present);
}

u32 HwaGetMsixVectorMask(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(0u, HWA_NOT_IMPLEMENTED, GetMsixVectorMask);
}

// The size is in bytes, as CheckMsixIndex divides it by 4 to get 32-bit words. 0 means that no
// table is known.
u32 HwaGetMsixTableSize(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(0u, 0u, GetMsixTableSize);
}

namespace {

// 0 when the dword lies inside the adapter's MSI-X table; 0xC86A0003 without a table, 1 beyond it.
HWA_STATUS CheckMsixIndex(HWA_ADAPTER_HANDLE handle, u32 dwordIndex) {
    // The size query also gives 0 for a bad handle, which would come out as "not implemented"
    // here. Both callers check the handle first, so that case is answered before this point.
    const u32 tableSize = HwaGetMsixTableSize(handle);
    if (tableSize == 0) {
        return HWA_NOT_IMPLEMENTED;
    }
    // The limit is a count of 32-bit words. An MSI-X entry takes 16 bytes, so a table of 4 entries
    // has 64 bytes and 16 words: index 15 passes and index 16 is refused with 1.
    return dwordIndex < tableSize / 4 ? HWA_SUCCESS : HWA_PARAMETER_INVALID;
}

} // namespace

HWA_STATUS HwaReadMsixTable32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The table is checked before the output pointer, so on an adapter without a table even a call
    // with a NULL output gives 0xC86A0003 and not 1.
    const HWA_STATUS status = CheckMsixIndex(handle, dwordIndex);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(ReadMsixTable32, dwordIndex, value);
}

HWA_STATUS HwaWriteMsixTable32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Keeps a write from going beyond the end of the table. The index is in 32-bit words, as for
    // the read.
    const HWA_STATUS status = CheckMsixIndex(handle, dwordIndex);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(WriteMsixTable32, dwordIndex, value);
}

// ---- offloads, VLAN, RSS and receive-address filters ---------------------------------------------------

HWA_STATUS HwaUpdateOffloadCapabilities(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, UpdateOffloadCapabilities, true);
}

// Changes the enabled offloads and keeps OffloadMode in step with what the hardware was told. The
// mode is a complete set of bits, not a change to the present one: to add an offload, the caller
// has to pass the bits already enabled as well.
HWA_STATUS HwaSetOffloadMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    if (!HWA_VALID(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
    // Switching everything off on an adapter that supports nothing succeeds without a call, so a
    // family without the operation does not answer such a request with "not implemented".
    if (adapter->OffloadCapabilities == 0 && mode == 0) {
        return HWA_SUCCESS;
    }
    // An unchanged mode is answered from the record and the family is not called. After a failure
    // that set OffloadMode to 0, a request for 0 therefore also returns here without touching the
    // hardware, unlike a repeat of the failed mode.
    if (mode == adapter->OffloadMode) {
        return HWA_SUCCESS;
    }
    // A single unsupported bit refuses the whole request. With capabilities 0x3, mode 0x5 leaves
    // 0x4 after masking and gives 1, with nothing changed.
    if ((mode & ~adapter->OffloadCapabilities) != 0) {
        return HWA_PARAMETER_INVALID;
    }
    // Cleared before the call so that the mark seen afterwards can just come from this call. The
    // family sets it through _HwaRefuseOffloadMode while its operation runs.
    adapter->OffloadModeRefused = FALSE;
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(SetOffloadMode, mode);
    if (status == HWA_SUCCESS) {
        // Recorded after the operation has succeeded, because HwaIsOffloadEnabled and
        // HwaGetOffloadMode answer from this field and do not ask the hardware.
        adapter->OffloadMode = mode;
    } else if (Ops(handle)->SetOffloadMode != NULL && !adapter->OffloadModeRefused) {
        // A change that failed part-way leaves nothing enabled: the family may have switched part of it
        // already. One that the family refused before any step (or had no operation for) switched
        // nothing, so the mode the adapter had still describes the hardware.
        adapter->OffloadMode = 0;
    }
    // The mark belongs to a single call, so it is taken back before returning, whatever the
    // outcome was.
    adapter->OffloadModeRefused = FALSE;
    return status;
}

// For use by a family's SetOffloadMode operation when it turns a request down before changing
// anything. It marks the refusal and hands the status back, so the operation can return the result
// of this call directly. Without the mark, HwaSetOffloadMode takes the failure for a half-made
// change and sets the recorded mode to 0.
HWA_STATUS _HwaRefuseOffloadMode(HWA_ADAPTER_HANDLE handle, HWA_STATUS status) {
    if (HWA_VALID(handle)) {
        Adapter(handle)->OffloadModeRefused = TRUE;
    }
    return status;
}

u32 HwaGetOffloadCapabilities(HWA_ADAPTER_HANDLE handle) {
    return HWA_VALID(handle) ? Adapter(handle)->OffloadCapabilities : 0;
}

u32 HwaGetOffloadMode(HWA_ADAPTER_HANDLE handle) {
    return HWA_VALID(handle) ? Adapter(handle)->OffloadMode : 0;
}

BOOLEAN HwaIsOffloadSupported(HWA_ADAPTER_HANDLE handle, u32 bits) {
    if (!HWA_VALID(handle)) {
        return FALSE;
    }
    // All requested bits have to be supported. With capabilities 0x6, a request for 0x2 is TRUE
    // and one for 0x3 is FALSE; a request for no bits is TRUE on any open adapter.
    return (Adapter(handle)->OffloadCapabilities & bits) == bits ? TRUE : FALSE;
}

BOOLEAN HwaIsOffloadEnabled(HWA_ADAPTER_HANDLE handle, u32 bits) {
    if (!HWA_VALID(handle)) {
        return FALSE;
    }
    // Same all-bits rule as HwaIsOffloadSupported, applied to the mode recorded by
    // HwaSetOffloadMode.
    return (Adapter(handle)->OffloadMode & bits) == bits ? TRUE : FALSE;
}

// Switches the arbiter first and then brings the offload mode into line. The offload mode is
// replaced as a whole: enabling asks for kDceOffload alone, and any other value of "enable" asks
// for 0.
HWA_STATUS HwaSetDceArbiterMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable, u32* trafficClasses) {
    if (!HWA_VALID(handle) || trafficClasses == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(SetDceArbiterMode, enable, trafficClasses);
    // The offload step runs just after a successful switch, and its own status is dropped: the
    // caller learns whether the arbiter changed, not whether the offload mode followed.
    // HwaIsOffloadEnabled can tell that.
    if (status == HWA_SUCCESS) {
        (void)HwaSetOffloadMode(handle, enable == 1 ? kDceOffload : 0);
    }
    return status;
}

BOOLEAN HwaIsVlanFilterEnabled(HWA_ADAPTER_HANDLE handle, u32 vlanId) {
    HWA_QUERY_OP(FALSE, FALSE, IsVlanFilterEnabled, vlanId);
}

HWA_STATUS HwaEnableVlanFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, EnableVlanFiltering, true, enable);
}

HWA_STATUS HwaEnableRss(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, EnableRss, true, enable);
}

HWA_STATUS HwaSetReceiveAddress(HWA_ADAPTER_HANDLE handle, u8* address, u32 index) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, SetReceiveAddress, address != NULL, address, index);
}

// Just the address is required. The pool and valid pointers reach the family untested.
HWA_STATUS HwaGetReceiveAddress(HWA_ADAPTER_HANDLE handle, u32 index, u8* address, u32* pool, u8* valid) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetReceiveAddress, address != NULL, index, address, pool, valid);
}

u32 HwaGetReceiveAddressCount(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(0u, 0u, GetReceiveAddressCount);
}

// The address is not tested for NULL, unlike in the two entries that set and get a receive
// address.
BOOLEAN HwaIsReceiveAddressSet(HWA_ADAPTER_HANDLE handle, u8* address, u32 pool) {
    HWA_QUERY_OP(FALSE, FALSE, IsReceiveAddressSet, address, pool);
}

u32 HwaGetMaxFilterCount(HWA_ADAPTER_HANDLE handle, u32 filterType) {
    HWA_QUERY_OP(0u, 0u, GetMaxFilterCount, filterType);
}

u32 HwaGetIpSecSaCount(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(0u, 0u, GetIpSecSaCount);
}

HWA_STATUS HwaSetEtherTypeQueueFilter(HWA_ADAPTER_HANDLE handle, u8 queue, u8 filterIndex, u16 etherType,
                                      s32 enable) {
    HWA_CALL_OP(SetEtherTypeQueueFilter, true, queue, filterIndex, etherType, enable);
}

HWA_STATUS HwaSetFcoeLegacyMode(HWA_ADAPTER_HANDLE handle, BOOLEAN legacy) {
    HWA_CALL_OP(SetFcoeLegacyMode, true, legacy);
}

HWA_STATUS HwaEnableRxFcoeFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_CALL_OP(EnableRxFcoeFiltering, true, enable);
}

HWA_STATUS _HwaConfigureVxlanUdpPortHandle(HWA_ADAPTER_HANDLE handle, u16 port) {
    HWA_CALL_OP(ConfigureVxlanUdpPortHandle, true, port);
}

// The trace line is printed before the handle check, so it appears even for calls that are then
// refused. The index pointer is passed on untested.
HWA_STATUS HwaAddUdpTunnel(HWA_ADAPTER_HANDLE handle, u16 port, u8 type, u8* index) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Enter HwaAddUdpTunnel function");
    HWA_CALL_OP(AddUdpTunnel, true, port, type, index);
}

HWA_STATUS HwaDelUdpTunnel(HWA_ADAPTER_HANDLE handle, u8 index) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Enter HwaDelUdpTunnel function");
    HWA_CALL_OP(DelUdpTunnel, true, index);
}

HWA_STATUS HwaSetPromiscuousMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    HWA_CALL_OP(SetPromiscuousMode, true, mode);
}

// The argument order is index, then address, the reverse of HwaSetReceiveAddress. The address is
// not tested for NULL here.
HWA_STATUS HwaSetAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u32 index, u8* address) {
    HWA_CALL_OP(SetAdapterMacAddress, true, index, address);
}

// ---- virtual devices and mailbox messages ----------------------------------------------------------------

HWA_STATUS HwaEnableVirtualDevices(HWA_ADAPTER_HANDLE handle, u32 count, BOOLEAN enable) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, EnableVirtualDevices, true, count, enable);
}

HWA_STATUS HwaGetVirtualDeviceLocations(HWA_ADAPTER_HANDLE handle, HWA_DEVICE_LOCATION* locations,
                                        u32* count) {
    // Without an array the family reports the number of virtual functions, so that a caller can size one.
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetVirtualDeviceLocations, count != NULL, locations, count);
}

HWA_STATUS HwaSendMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, SendMailboxMessage, true, message);
}

HWA_STATUS HwaReceiveMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, ReceiveMailboxMessage, true, message);
}

u32 HwaGetNumOfSupportedVfs(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(0u, HWA_NOT_IMPLEMENTED, GetNumOfSupportedVfs);
}

// The outputs are filled before the handle is checked, so they hold the preset values even after a
// refused call; the status has to be looked at. Any output may be NULL, and NULL pointers are also
// passed on to the family.
HWA_STATUS HwaGetVqpoolQueueLayout(HWA_ADAPTER_HANDLE handle, u32* pools, u32* queuesPerPool, u8* rssInPool) {
    // One pool of one queue without hashing inside it, unless the family says otherwise; a family that
    // does not say is answered with that layout, an adapter that is not open is not.
    if (pools != NULL) {
        *pools = 1;
    }
    if (queuesPerPool != NULL) {
        *queuesPerPool = 1;
    }
    if (rssInPool != NULL) {
        *rssInPool = 1;
    }
    // The query macro is used for a status here because it lets the entry choose the answer for an
    // empty operation: success, as the presets above are then the result. HWA_CALL_OP would answer
    // "not implemented".
    HWA_QUERY_OP(HWA_ADAPTER_HANDLE_INVALID, HWA_SUCCESS, GetVqpoolQueueLayout, pools, queuesPerPool, rssInPool);
}

// ---- EEPROM, MAC addresses in the EEPROM and manageability checksums --------------------------------------

namespace {

// A MAC address has 6 bytes, which fill three 16-bit words.
constexpr u32 kMacAddressWords = 3;

// Decides whether the library's own method takes over. Any other failure is the family's final
// answer and must not lead to a second attempt. A family operation that is present but returns
// 0xC86A0003 counts as having no answer, just like an empty one.
bool FamilyHasNoAnswer(HWA_STATUS status) {
    return status == HWA_NOT_IMPLEMENTED;
}

} // namespace

HWA_STATUS HwaWriteMacAddressToEeprom(HWA_ADAPTER_HANDLE handle, u32 index, u8* address) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(WriteMacAddressToEeprom, index, address);
    // The generic path knows one place, the words of address 0. For any other index the "not
    // implemented" answer stands.
    if (!FamilyHasNoAnswer(status) || index != 0) {
        return status;
    }
    // The first address lives in EEPROM words 0-2, byte 2n in the low half of word n. The words as
    // they were are read first: a failed word ends the write with its status and the words already
    // written are put back, so the EEPROM never keeps half of one address and half of another.
    u16 previous[kMacAddressWords] = {};
    // All three words are read before the first write, so a read failure ends the call with the
    // EEPROM unchanged.
    for (u32 word = 0; word < kMacAddressWords; word++) {
        status = HwaReadEeprom16(handle, word, &previous[word]);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    for (u32 word = 0; word < kMacAddressWords; word++) {
        // The bytes 02 11 22 33 44 55 become the words 0x1102, 0x3322 and 0x5544.
        // HwaReadMacAddressFromEeprom takes them apart in the same order, so the two must be
        // changed together.
        const u16 value = static_cast<u16>(address[2 * word] | (address[2 * word + 1] << 8));
        status = HwaWriteEeprom16(handle, word, value);
        if (status != HWA_SUCCESS) {
            // Puts back just the words before the failed one. If word 2 fails, words 0 and 1 are
            // restored. The results of these writes are dropped, so the caller gets the status of
            // the write that failed first.
            for (u32 done = 0; done < word; done++) {
                (void)HwaWriteEeprom16(handle, done, previous[done]);
            }
            break;
        }
    }
    return status;
}

HWA_STATUS HwaReadMacAddressFromEeprom(HWA_ADAPTER_HANDLE handle, u32 index, u8* address) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReadMacAddressFromEeprom, index, address);
    // A family that answers, with success or with a real error, ends the call here. The
    // word-by-word read below is for families that have no answer.
    if (!FamilyHasNoAnswer(status)) {
        return status;
    }
    // Index 1 has an answer of its own, "feature not supported", while higher indexes get "not
    // implemented". Callers can therefore tell the second address from an index that is simply not
    // handled.
    if (index == 1) {
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    if (index != 0) {
        return HWA_NOT_IMPLEMENTED;
    }
    // A failed word ends the read with its status rather than handing out a partial address.
    for (u32 word = 0; word < kMacAddressWords; word++) {
        u16 value = 0;
        status = HwaReadEeprom16(handle, word, &value);
        if (status != HWA_SUCCESS) {
            break;
        }
        // The low byte comes first: 0x1102 gives the bytes 02 and 11. Bytes of earlier words are
        // already in the caller's buffer when a later word fails, so the buffer counts just when
        // the status is success.
        address[2 * word] = static_cast<u8>(value & 0xFF);
        address[2 * word + 1] = static_cast<u8>(value >> 8);
    }
    return status;
}

HWA_STATUS HwaReadMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 type, u8* address, u32 index) {
    HWA_CALL_OP(ReadMacAddressByIndex, address != NULL, type, address, index);
}

HWA_STATUS HwaWriteMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 type, u8* address, u32 index) {
    HWA_CALL_OP(WriteMacAddressByIndex, address != NULL, type, address, index);
}

HWA_STATUS HwaEraseEeprom(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Only a family without an erase of its own gets the generic one. A family erase that answers "not
    // implemented" has already run (a locked word it could not reach, say): erasing once more word by
    // word would report the NVM erased when the family knows it is not.
    if (Ops(handle)->EraseEeprom != NULL) {
        return Ops(handle)->EraseEeprom(handle);
    }
    u32 words = 0;
    // A size that cannot be read is treated as 0 words. The loop then does nothing, and the answer
    // is "not implemented" instead of a success for an erase that did not happen.
    if (HwaGetEepromSize(handle, &words) != HWA_SUCCESS) {
        words = 0;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Erasing EEPROM generically");
    // Every word is tried; the answer is the first failure, so a partly erased EEPROM is never
    // reported as erased.
    HWA_STATUS status = words == 0 ? HWA_NOT_IMPLEMENTED : HWA_SUCCESS;
    for (u32 word = 0; word < words; word++) {
        const HWA_STATUS written = HwaWriteEeprom16(handle, word, kErasedEepromWord);
        // Keeps the first failure and lets the loop go on. If words 5 and 9 fail, the rest are
        // still written and the caller gets the status of word 5.
        if (written != HWA_SUCCESS && status == HWA_SUCCESS) {
            status = written;
        }
    }
    return status;
}

// Shares one family operation with HwaVerifyManageabilityChecksums. The last argument tells them
// apart: TRUE here, FALSE there. The image may be NULL, as HwaUpdateAllEepromChecksums passes it
// with a length of 0.
HWA_STATUS HwaUpdateManageabilityChecksums(HWA_ADAPTER_HANDLE handle, u16* image, u32 words) {
    HWA_CALL_OP(UpdateManageabilityChecksums, true, image, words, TRUE);
}

HWA_STATUS HwaVerifyManageabilityChecksums(HWA_ADAPTER_HANDLE handle, u16* image, u32 words) {
    HWA_CALL_OP(UpdateManageabilityChecksums, true, image, words, FALSE);
}

u32 HwaGetManageabilityChecksumCount(HWA_ADAPTER_HANDLE handle, u16* image, u32 words) {
    HWA_QUERY_OP(0u, 0u, GetManageabilityChecksumCount, image, words);
}

HWA_STATUS HwaUpdateAllEepromChecksums(HWA_ADAPTER_HANDLE handle) {
    (void)HwaUpdateManageabilityChecksums(handle, NULL, 0);
    // The EEPROM checksum comes last, so changes made by the manageability step are in place
    // before it is worked out. The earlier status is dropped, as a family may have no such
    // checksums; the caller gets the answer of this step.
    return HwaUpdateEepromChecksum(handle);
}

// The image is required, while the destination and its signed length go to the family untested.
HWA_STATUS HwaWriteEepromImageToBuffer(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN keepNothing,
                                       u16* destination, s32 destinationWords) {
    HWA_CALL_OP(WriteEepromImageToBuffer, image != NULL, image, words, keepNothing, destination,
                destinationWords);
}

HWA_STATUS HwaValidateImageForUpdate(HWA_ADAPTER_HANDLE handle, u32 flags, u8* image, u32 length) {
    HWA_CALL_OP(ValidateImageForUpdate, image != NULL, flags, image, length);
}

HWA_STATUS HwaUpdateMinimalSecurityRevision(HWA_ADAPTER_HANDLE handle, u64 value) {
    HWA_CALL_OP(UpdateMinimalSecurityRevision, true, value);
}

// Gives a pointer into the adapter object, not a copy: the caller must not free it or use it after
// the adapter is released. NULL means a bad handle and nothing else.
HWA_EEPROM_INFO* HwaGetEepromInfo(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return NULL;
    }
    HWA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
    // A size of 0 serves as the sign that the description has not been read yet. The result of the
    // read is dropped, so after a failure the caller still gets a pointer, and the next call with
    // a size of 0 tries again.
    if (adapter->EepromInfo.SizeInWords == 0) {
        // The family fills the description when it reads the size.
        u32 words = 0;
        (void)HwaGetEepromSize(handle, &words);
    }
    return &adapter->EepromInfo;
}

// The buffer and the size pointer are both passed on untested, here and in the setter below.
HWA_STATUS HwaGetConfigurationByteMap(HWA_ADAPTER_HANDLE handle, u8* buffer, u32* size) {
    HWA_CALL_OP(GetConfigurationByteMap, true, buffer, size);
}

HWA_STATUS HwaSetConfigurationByteMap(HWA_ADAPTER_HANDLE handle, u8* buffer, u32* size) {
    HWA_CALL_OP(SetConfigurationByteMap, true, buffer, size);
}

HWA_STATUS HwaForceAccessToFlashByRegisters(HWA_ADAPTER_HANDLE handle, u32 selector) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, ForceAccessToFlashByRegisters, true, selector);
}

// ---- time sync --------------------------------------------------------------------------------------------

HWA_STATUS HwaGetTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, u64* time) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetTimesyncSystemTime, true, time);
}

// As in the other timestamp entries, the output pointer is not tested before the family gets it,
// and a bad handle gives 1.
HWA_STATUS HwaGetTxTimestamp(HWA_ADAPTER_HANDLE handle, u64* timestamp) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetTxTimestamp, true, timestamp);
}

HWA_STATUS HwaGetRxTimestamp(HWA_ADAPTER_HANDLE handle, u64* timestamp) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetRxTimestamp, true, timestamp);
}

HWA_STATUS HwaGetRxTimestampSequenceId(HWA_ADAPTER_HANDLE handle, u16* sequenceId) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetRxTimestampSequenceId, true, sequenceId);
}

HWA_STATUS HwaClearTxTimestamp(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, ClearTxTimestamp, true);
}

HWA_STATUS HwaClearRxTimestamp(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, ClearRxTimestamp, true);
}

HWA_STATUS HwaUpdateTimesyncTargetTime(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, UpdateTimesyncTargetTime, true);
}

HWA_STATUS HwaAdjustTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, s64 delta) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, AdjustTimesyncSystemTime, true, delta);
}

HWA_STATUS HwaAdjustTimesyncFrequency(HWA_ADAPTER_HANDLE handle, u64 interval, s64 meanOffset) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, AdjustTimesyncFrequency, true, interval, meanOffset);
}

HWA_STATUS HwaSetTimesyncIncrement(HWA_ADAPTER_HANDLE handle, HWA_TIME_VALUE clockPeriod) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, SetTimesyncIncrement, true, clockPeriod);
}

// The exception among the time-sync entries: a bad handle gives 0xC86A2001 here and 1 in the
// others.
HWA_STATUS HwaCheckTimesyncTimestamps(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(CheckTimesyncTimestamps, true);
}

// ---- wake-up, tags, EEE, thermal --------------------------------------------------------------------------

HWA_STATUS HwaSetWakeUpFilters(HWA_ADAPTER_HANDLE handle, u32 filters) {
    HWA_CALL_OP(SetWakeUpFilters, true, filters);
}

HWA_STATUS HwaClearWakeUpStatus(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(ClearWakeUpStatus, true);
}

HWA_STATUS HwaGetWakeUpStatus(HWA_ADAPTER_HANDLE handle, u32* status) {
    HWA_CALL_OP(GetWakeUpStatus, true, status);
}

HWA_STATUS HwaSetCtsTagMode(HWA_ADAPTER_HANDLE handle, BOOLEAN mode) {
    HWA_CALL_OP(SetCtsTagMode, true, mode);
}

// None of the five outputs is tested, so a NULL among them reaches the family.
HWA_STATUS HwaGetCtsTagSettings(HWA_ADAPTER_HANDLE handle, u32 tagType, u32* first, u32* second, u32* bit0,
                                u32* bit1, u32* bit2) {
    HWA_CALL_OP(GetCtsTagSettings, true, tagType, first, second, bit0, bit1, bit2);
}

HWA_STATUS HwaSetCtsTagSettings(HWA_ADAPTER_HANDLE handle, u32 tagType, u32 settings) {
    HWA_CALL_OP(SetCtsTagSettings, true, tagType, settings);
}

HWA_STATUS HwaSetEeeSetting(HWA_ADAPTER_HANDLE handle, u32 setting, u32 value) {
    HWA_CALL_OP(SetEeeSetting, true, setting, value);
}

HWA_STATUS HwaGetEeeSetting(HWA_ADAPTER_HANDLE handle, u32 setting, u32* value) {
    HWA_CALL_OP(GetEeeSetting, true, setting, value);
}

HWA_STATUS HwaSetDefaultEeeSettings(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(SetDefaultEeeSettings, true);
}

HWA_STATUS HwaEnableEee(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_CALL_OP(EnableEee, true, enable);
}

HWA_STATUS HwaEnableK1(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_CALL_OP(EnableK1, true, enable);
}

HWA_STATUS HwaSetJumboFramesWorkaround(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_CALL_OP(SetJumboFramesWorkaround, true, enable);
}

HWA_STATUS HwaCheckOverheating(HWA_ADAPTER_HANDLE handle, u8* overheated) {
    HWA_CALL_OP(CheckOverheating, overheated != NULL, overheated);
}

HWA_STATUS HwaReadThermalData(HWA_ADAPTER_HANDLE handle, void* data) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Enter HwaReadThermalData function");
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, ReadThermalData, data != NULL, data);
}

// ---- LEDs -------------------------------------------------------------------------------------------------

HWA_STATUS HwaBlinkAdapterLeds(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 intervalMs) {
    if (!HWA_VALID(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    // The family's own blinking is tried first. The arguments are not checked beforehand, so a
    // family sees durations and intervals of 0 too.
    HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(BlinkAdapterLeds, seconds, intervalMs);
    if (!FamilyHasNoAnswer(status)) {
        return status;
    }
    // The library blinks by switching the LED itself.
    if (seconds != 0 && intervalMs != 0) {
        // Reached when the family has no answer and both times are non-zero; an interval or
        // duration of 0 skips the toggling.
        _HwaToggleAdapterLed(handle, seconds, intervalMs);
        // Replaces the "not implemented" left over from the family call, since the library has
        // done the blinking. With a time of 0 that status stays, although the LED is still
        // switched off below.
        status = HWA_SUCCESS;
    }
    (void)HwaSetAdapterLed(handle, FALSE);
    return status;
}

HWA_STATUS HwaBlinkAdapterLedsEx(HWA_ADAPTER_HANDLE handle, u32 duration, u32 rate) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, BlinkAdapterLedsEx, true, duration, rate);
}

// ---- PHY, PHY firmware, link, FEC -------------------------------------------------------------------------

HWA_STATUS HwaGetPhyId(HWA_ADAPTER_HANDLE handle, u32* phyId) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetPhyId, phyId != NULL, phyId);
}

HWA_STATUS HwaGetPhyIdHighWord(HWA_ADAPTER_HANDLE handle, u16* highWord) {
    if (!HWA_VALID(handle) || highWord == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 phyId = 0;
    // An id that cannot be read counts as 0 and the entry still succeeds, so a high word of 0 can
    // mean "unknown". For an id of 0x01234567 the caller gets 0x0123.
    if (HwaGetPhyId(handle, &phyId) != HWA_SUCCESS) {
        phyId = 0;
    }
    *highWord = static_cast<u16>(phyId >> 16);
    return HWA_SUCCESS;
}

HWA_STATUS HwaGetExternalPhyFirmwareVersion(HWA_ADAPTER_HANDLE handle, u16* version) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetExternalPhyFirmwareVersion, version != NULL, version);
}

HWA_STATUS HwaGetPhyFirmwareVersionEx(HWA_ADAPTER_HANDLE handle, u32 module, void* version) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetPhyFirmwareVersionEx, version != NULL, module, version);
}

HWA_STATUS HwaGetPhyFirmwareVersionString(HWA_ADAPTER_HANDLE handle, u32 module, char* buffer, u64 size) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetPhyFirmwareVersionString, buffer != NULL, module, buffer, size);
}

// No length is passed, so the caller's buffer has to be large enough for the longest text the
// family writes. The same holds for the two version strings that follow.
HWA_STATUS HwaGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetNvmVersionString, text != NULL, text);
}

HWA_STATUS HwaGetOromVersionString(HWA_ADAPTER_HANDLE handle, char* text) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetOromVersionString, text != NULL, text);
}

HWA_STATUS HwaGetNvmMapVersionString(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, char* text) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetNvmMapVersionString, text != NULL, image, words, text);
}

// An empty buffer is refused with 1 along with a missing one, so the family can count on at least
// one byte.
HWA_STATUS HwaUploadPhyFirmwareModule(HWA_ADAPTER_HANDLE handle, u32 module, u8* buffer, u32 size,
                                      u64 value) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, UploadPhyFirmwareModule, buffer != NULL && size != 0, module,
                    buffer, size, value);
}

HWA_STATUS HwaLoadQzrConfiguration(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, LoadQzrConfiguration, true);
}

HWA_STATUS HwaSetQzrGbeMode(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Enter HwaSetQzrGbeMode function");
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, SetQzrGbeMode, true);
}

HWA_STATUS HwaSetQzrGbeModeEx(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, SetQzrGbeModeEx, true);
}

HWA_STATUS HwaGetPepNumber(HWA_ADAPTER_HANDLE handle, u8* pepNumber) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetPepNumber, pepNumber != NULL, pepNumber);
}

HWA_STATUS HwaSetPhyAddress(HWA_ADAPTER_HANDLE handle, u32 address) {
    HWA_CALL_OP(SetPhyAddress, true, address);
}

HWA_STATUS HwaReloadExternalPhyFirmware(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(ReloadExternalPhyFirmware, true);
}

BOOLEAN HwaIsPhyResetBlocked(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(FALSE, FALSE, IsPhyResetBlocked);
}

BOOLEAN HwaCheckCsrAccessViaIo(HWA_ADAPTER_HANDLE handle) {
    // The families ask this of the adapter they are initialising, which already stands in the handle
    // table; anything else is refused rather than dereferenced.
    HWA_QUERY_OP(FALSE, FALSE, CheckCsrAccessViaIo);
}

// Ownership is a flag, not a count. Two acquires followed by one release give the PHY interface
// up, so nested users must not each release what an outer caller still needs.
HWA_STATUS HwaAcquirePhyInterfaceOwnership(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
    // Already held means success without a second request to the family.
    if (adapter->PhyInterfaceOwnershipHeld == 1) {
        return HWA_SUCCESS;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(AcquirePhyInterfaceOwnership);
    if (status == HWA_SUCCESS) {
        // Set just after the family has granted ownership. After a failure the flag stays clear,
        // and a later acquire asks again.
        adapter->PhyInterfaceOwnershipHeld = 1;
    }
    return status;
}

HWA_STATUS HwaReleasePhyInterfaceOwnership(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
    // A release without an acquire is a success and does not reach the family, so clean-up code
    // may call this without knowing whether ownership was taken.
    if (adapter->PhyInterfaceOwnershipHeld == 0) {
        return HWA_SUCCESS;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReleasePhyInterfaceOwnership);
    if (status == HWA_SUCCESS) {
        // Cleared just after a successful release. If the release fails, the flag stays set and
        // the next call tries again.
        adapter->PhyInterfaceOwnershipHeld = 0;
    }
    return status;
}

HWA_STATUS HwaGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities) {
    HWA_CALL_OP(GetLinkCapabilities, capabilities != NULL, capabilities);
}

HWA_STATUS HwaGetFecMode(HWA_ADAPTER_HANDLE handle, u32* mode) {
    HWA_CALL_OP(GetFecMode, mode != NULL, mode);
}

HWA_STATUS HwaGetFecCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities) {
    HWA_CALL_OP(GetFecCapabilities, capabilities != NULL, capabilities);
}

HWA_STATUS HwaSetFecMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    HWA_CALL_OP(SetFecMode, true, mode);
}

HWA_STATUS HwaSetYonnFecMode(HWA_ADAPTER_HANDLE handle, u8 first, u8 second, u32 mode) {
    HWA_CALL_OP(SetYonnFecMode, true, first, second, mode);
}

HWA_STATUS HwaGetYonnFecMode(HWA_ADAPTER_HANDLE handle, u8 first, u8 second, u32* mode) {
    HWA_CALL_OP(GetYonnFecMode, true, first, second, mode);
}

HWA_STATUS HwaYonnSetLineLoopback(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_CALL_OP(YonnSetLineLoopback, true, enable);
}

namespace {

// The stored media type entries check the object's signature. A handle that is not in the handle table
// is refused with the signature check's message without being dereferenced: it may be a released
// object.
bool IsStoredMediaHandleValid(HWA_ADAPTER_HANDLE handle, u32 line) {
    // A NULL handle passes over this table test and goes on to the signature check, which gives
    // the verdict. The line number comes from the calling entry, so messages point there and not
    // here.
    if (handle != NULL && !_HwaIsAdapterHandleValid(handle, kFile, line)) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "%s:%d ERROR - Adapter handle is not valid\n", kFile,
                            (int)line);
        return false;
    }
    return _HwaIsAdapterHandleSignatureValid(Adapter(handle), kFile, line) != FALSE;
}

} // namespace

// The handle is judged before the output pointer, so a bad handle together with a NULL output
// gives 0xC86A2001.
HWA_STATUS HwaGetStoredMediaType(HWA_ADAPTER_HANDLE handle, u32* type) {
    if (!IsStoredMediaHandleValid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (type == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *type = Adapter(handle)->StoredMediaType;
    return HWA_SUCCESS;
}

HWA_STATUS HwaSetStoredMediaType(HWA_ADAPTER_HANDLE handle, u32 type) {
    if (!IsStoredMediaHandleValid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (type != kMediaCopper && type != kMediaFiber && type != kMediaSerdes) {
        return HWA_PARAMETER_INVALID;
    }
    // Changes the record in the adapter object and nothing else: no family operation is called, so
    // the hardware is not reconfigured by this entry.
    Adapter(handle)->StoredMediaType = type;
    return HWA_SUCCESS;
}

// ---- PHY NVM configuration, firmware packages, driver status, sideband registers --------------------------

HWA_STATUS HwaReadNvmConfig(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size, u16* count) {
    HWA_CALL_OP(ReadNvmConfig, buffer != NULL && count != NULL, id, buffer, size, count);
}

HWA_STATUS HwaReadNvmConfigEx(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size, u16* count) {
    HWA_CALL_OP(ReadNvmConfigEx, buffer != NULL && count != NULL, id, buffer, size, count);
}

// The count goes in by value, whereas the read entries return theirs through a required pointer.
HWA_STATUS HwaWriteNvmConfig(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count) {
    HWA_CALL_OP(WriteNvmConfig, buffer != NULL, buffer, size, count);
}

HWA_STATUS HwaWriteNvmConfigEx(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count) {
    HWA_CALL_OP(WriteNvmConfigEx, buffer != NULL, buffer, size, count);
}

HWA_STATUS HwaGetDriverStatus(HWA_ADAPTER_HANDLE handle, void* buffer, u32* size) {
    HWA_CALL_OP(GetDriverStatus, buffer != NULL && size != NULL, buffer, size);
}

HWA_STATUS HwaWriteOvexPackage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, WriteOvexPackage, buffer != NULL, buffer, size);
}

HWA_STATUS HwaReadOvexPackageSelected(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, ReadOvexPackageSelected, buffer != NULL, buffer, size);
}

HWA_STATUS HwaGetOvexPackageInfo(HWA_ADAPTER_HANDLE handle, void* info) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetOvexPackageInfo, true, info);
}

// Needs a handle even though the package comes from a buffer, because the family's operation does
// the decoding. The info pointer is not tested.
HWA_STATUS HwaGetOvexPackageInfoFromBuffer(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size, void* info) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, GetOvexPackageInfoFromBuffer, buffer != NULL, buffer, size, info);
}

// Refuses a size of 0 with 1, which HwaWriteOvexPackage does not: that one tests just the buffer
// pointer.
HWA_STATUS HwaTestOvexPackage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, TestOvexPackage, buffer != NULL && size != 0, buffer, size);
}

// The sideband access flag of the object is not a gate here: a family without a sideband fabric leaves
// these operations empty and the entries answer "Not Implemented".
HWA_STATUS HwaReadSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 offset, u32 port, u32* value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReadSbOcfabRegister, offset, port, value);
    // The value is printed after success alone, since a failed or missing operation may have left
    // the caller's variable unset.
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "Read SB Ocfab Register offset 0x%08x = 0x%08x", offset,
                            *value);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "FAILED to read SB Ocfab Register offset 0x%08x", offset);
    }
    return status;
}

HWA_STATUS HwaWriteSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 offset, u32 port, u32 value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The port is passed to the family but does not appear in either debug line, so the trace does
    // not tell accesses through different ports apart.
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(WriteSbOcfabRegister, offset, port, value);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "Written SB Ocfab Register offset 0x%08x = 0x%08x", offset,
                            value);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "FAILED to write SB Ocfab Register offset 0x%08x", offset);
    }
    return status;
}

// ---- entries filled by single families or by none ---------------------------------------------------------

HWA_STATUS HwaFamilyOperation1(HWA_ADAPTER_HANDLE handle, u32 value) {
    HWA_CALL_OP(FamilyOperation1, true, value);
}

HWA_STATUS HwaFamilyOperation2(HWA_ADAPTER_HANDLE handle, u8* value) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, FamilyOperation2, value != NULL, value);
}

HWA_STATUS HwaFamilyOperation3(HWA_ADAPTER_HANDLE handle, void* record) {
    // The record must have room for at least the 40 bytes cleared below; its size is not passed,
    // so this cannot be checked.
    if (!HWA_VALID(handle) || record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The families decode only what the register pair holds; the rest of the record reads as zero.
    std::memset(record, 0, kFamilyOperation3RecordClear);
    // The clearing comes before the slot is looked at, so a family without the operation answers
    // "not implemented" and leaves a zeroed record.
    return HWA_OP_OR_NOT_IMPLEMENTED(FamilyOperation3, record);
}

HWA_STATUS HwaFamilyOperation6(HWA_ADAPTER_HANDLE handle, u32* value) {
    HWA_CALL_OP(FamilyOperation6, value != NULL, value);
}

BOOLEAN HwaFamilyOperation7(HWA_ADAPTER_HANDLE handle, u32 wordOffset) {
    HWA_QUERY_OP(FALSE, FALSE, FamilyOperation7, wordOffset);
}

// The pointer is not tested here or in HwaFamilyOperation9, while HwaFamilyOperation6 refuses a
// NULL with 1.
HWA_STATUS HwaFamilyOperation8(HWA_ADAPTER_HANDLE handle, u32* value) {
    HWA_CALL_OP(FamilyOperation8, true, value);
}

HWA_STATUS HwaFamilyOperation9(HWA_ADAPTER_HANDLE handle, u32* value) {
    HWA_CALL_OP(FamilyOperation9, true, value);
}

BOOLEAN HwaFamilyOperation10(HWA_ADAPTER_HANDLE handle) {
    HWA_QUERY_OP(FALSE, FALSE, FamilyOperation10);
}

HWA_STATUS HwaReserved2(HWA_ADAPTER_HANDLE handle, u32 value) {
    HWA_CALL_OP(Reserved2, true, value);
}

HWA_STATUS HwaReserved12(HWA_ADAPTER_HANDLE handle, u32 value, void* first, void* second) {
    HWA_CALL_OP_BAD(HWA_PARAMETER_INVALID, Reserved12, first != NULL && second != NULL, value, first, second);
}

// ---- accessors of the adapter object ----------------------------------------------------------------------

HWA_STATUS HwaGetInitFlags(HWA_ADAPTER_HANDLE handle, u32* flags) {
    if (!HWA_VALID(handle) || flags == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *flags = Adapter(handle)->InitFlags;
    return HWA_SUCCESS;
}

// Hands out the family's own record by pointer, so changes made through it act on the live
// adapter. NULL is the answer for a bad handle.
void* HwaGetAdapterHwStructure(HWA_ADAPTER_HANDLE handle) {
    return HWA_VALID(handle) ? Adapter(handle)->FamilyRecord : NULL;
}

HWA_STATUS HwaSetResetDelay(HWA_ADAPTER_HANDLE handle, u32 milliseconds) {
    if (!HWA_VALID(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    // Takes effect at the next reset: the adapter, PHY and link resets wait this long after their
    // operation. Nothing is called or waited for here, and the value is not limited.
    Adapter(handle)->ResetDelay = milliseconds;
    return HWA_SUCCESS;
}

// There is one place for each event type, so registering again for the same type replaces the
// earlier callback and its context without notice.
HWA_STATUS HwaRegisterEventCallback(HWA_ADAPTER_HANDLE handle, HWA_EVENT_CALLBACK_ROUTINE callback, u32 type,
                                    void* context) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The type is used as an array index below, so it has to be less than
    // HWA_EVENT_CALLBACK_COUNT. A NULL callback is refused too; clearing a place is the job of
    // HwaUnregisterEventCallback.
    if (callback == NULL || type >= HWA_EVENT_CALLBACK_COUNT) {
        return HWA_PARAMETER_INVALID;
    }
    // The callback and its context are stored together as a pair, so a new callback does not
    // inherit the context of the one it replaces.
    Adapter(handle)->EventCallbacks[type] = {callback, context};
    return HWA_SUCCESS;
}

HWA_STATUS HwaUnregisterEventCallback(HWA_ADAPTER_HANDLE handle, u32 type) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (type >= HWA_EVENT_CALLBACK_COUNT) {
        return HWA_PARAMETER_INVALID;
    }
    // Clearing a place that is already empty also succeeds, so callers may unregister without
    // keeping track.
    Adapter(handle)->EventCallbacks[type] = {NULL, NULL};
    return HWA_SUCCESS;
}

// Returns the handle itself as the sign of success and NULL for a bad handle. The context is kept
// as a bare pointer, so whatever it points to stays with the caller.
HWA_ADAPTER_HANDLE HwaSetAdapterUserContext(HWA_ADAPTER_HANDLE handle, void* context) {
    if (!HWA_VALID(handle)) {
        return NULL;
    }
    Adapter(handle)->UserContext = context;
    return handle;
}

// NULL can mean a bad handle or a context that was set to NULL.
void* HwaGetAdapterUserContext(HWA_ADAPTER_HANDLE handle) {
    return HWA_VALID(handle) ? Adapter(handle)->UserContext : NULL;
}

// The pool is part of the adapter object, so an open adapter gives a non-NULL pointer even when
// the pool has no entries. HwaGetTransmitBufferEntry is the way to get an entry with its bounds
// checked.
HWA_TX_BUFFER_POOL* HwaGetTransmitBufferPool(HWA_ADAPTER_HANDLE handle) {
    return HWA_VALID(handle) ? &Adapter(handle)->TxBufferPool : NULL;
}

HWA_TX_BUFFER* HwaGetTransmitBufferEntry(HWA_ADAPTER_HANDLE handle, u32 index) {
    if (!HWA_VALID(handle)) {
        return NULL;
    }
    HWA_TX_BUFFER_POOL& pool = Adapter(handle)->TxBufferPool;
    // Covers a pool that has no array as well as an index past its end. With a Count of 4, indexes
    // 0 to 3 are valid and 4 gives NULL.
    if (pool.Entries == NULL || index >= pool.Count) {
        return NULL;
    }
    // A pointer into the pool's array, not a copy, so it must not be used once that array is gone.
    return &pool.Entries[index];
}

HWA_ADAPTER_HANDLE HwaSetPreservePacketBufferAllocation(HWA_ADAPTER_HANDLE handle, BOOLEAN preserve) {
    // Only an open adapter is written to: a released or foreign handle must not become a stray store.
    if (!HWA_VALID(handle)) {
        return NULL;
    }
    Adapter(handle)->PreservePacketBufferAllocation = preserve;
    // Returning the handle reports success, in the same way as HwaSetAdapterUserContext.
    return handle;
}
