// The packet primitives of the diagnostics engines: send one frame, wait for and take one frame, the
// destination filter, and the frame comparisons with their statistics and mismatch store.
#include "tevodiag_prim.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwamactypes.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevopacket.h"

namespace {

constexpr u8 kPrimBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr u8 kPrimNoAddress[6] = {0, 0, 0, 0, 0, 0};

// A confirmed transmit waits this long for the frame to leave.
constexpr u32 kPrimConfirmTimeoutMs = 500;
// Pause after each frame when the parameters give none.
constexpr u32 kPrimDefaultPacingUs = 2;
// The receive primitive's wait for a first frame, and the poll interval of every wait.
constexpr u32 kPrimReceiveWaitMs = 200;
constexpr u32 kPrimPollIntervalUs = 5;

// The two gigabit members whose revision 0 sends frames in whole 128-byte units.
constexpr u32 kPrimBlockLength = 128;

// Everything before this offset of a diagnostic frame (addresses, type, template, length and sequence)
// differs between the frame sent and the frame received and is never compared.
constexpr u32 kPrimCompareStart = TEVO_DIAGNOSTIC_CRC_OFFSET;

// The bound of one receive drain: frames taken and time gone by the wait clock.
class ReceiveDrain {
  public:
    ReceiveDrain() { HwaWaitClockStart(&clock_); }
    // Whether one more frame may be taken; a drain past its bound says so on the error mask.
    bool TakeOne(u32 queue) {
        if (frames_ < TEVO_RECEIVE_DRAIN_FRAMES && HwaWaitClockElapsedMs(&clock_) < TEVO_RECEIVE_DRAIN_MS) {
            frames_++;
            return true;
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Receive on Queue %X: frames kept coming for somebody else, %u taken\n", queue,
                            frames_);
        return false;
    }

  private:
    HWA_WAIT_CLOCK clock_;
    u32 frames_ = 0;
};

bool PrimFlag(BOOLEAN value) {
    return value == 1;
}

bool PrimSameAddress(const u8* a, const u8* b) {
    return std::memcmp(a, b, 6) == 0;
}

// Whether this adapter needs the 128-byte length rule.
bool PrimNeedsBlockLength(HWA_ADAPTER_HANDLE handle) {
    const u32 macType = static_cast<u32>(HwaGetMacType(handle));
    if (macType != HWA_KELTO_MAC_G129 && macType != HWA_KELTO_MAC_G130) {
        return false;
    }
    HWA_DEVICE_IDS ids;
    std::memset(&ids, 0, sizeof(ids));
    return HwaGetAdapterPciIds(handle, &ids) == HWA_SUCCESS && ids.RevisionId == 0;
}

// Whole blocks, at least one: the frame is padded up to the next block. Cut down instead, it would be
// another packet than the one built (its IP length, checksums and CRC no longer holding); only a length
// whose padding would not fit the 16-bit length field is cut.
u32 PrimBlockLength(u32 length) {
    const u32 padded = (length + kPrimBlockLength - 1) / kPrimBlockLength * kPrimBlockLength;
    if (padded == 0) {
        return kPrimBlockLength;
    }
    return padded <= 0xFFFFu ? padded : length - length % kPrimBlockLength;
}

// A copy of the frame's `length` bytes followed by zeros up to `whole` bytes (the caller's buffer holds only
// its own bytes); NULL when no memory was had. The caller frees it.
u8* PrimPaddedFrame(const u8* frame, u32 length, u32 whole) {
    u8* bytes = static_cast<u8*>(HwaAllocateMemory(whole, __FILE__, __LINE__));
    if (bytes != NULL) {
        std::memcpy(bytes, frame, length);
        std::memset(bytes + length, 0, whole - length);
    }
    return bytes;
}

bool PrimAnyByteSet(const void* data, u32 bytes) {
    const u8* p = static_cast<const u8*>(data);
    for (u32 i = 0; i < bytes; i++) {
        if (p[i] != 0) {
            return true;
        }
    }
    return false;
}

// The comparison every compare routine shares: bytes from 'start' in steps of 'step' below the shorter
// length. Counts the verdict and stores the first mismatching pair.
BOOLEAN PrimCompare(TEVO_ADAPTER_NODE* node, const u8* received, u32 receivedLength, const u8* expected,
                    u32 expectedLength, u32 start, u32 step) {
    if (node == NULL || received == NULL || expected == NULL) {
        return FALSE;
    }
    const u32 length = receivedLength < expectedLength ? receivedLength : expectedLength;
    TEVO_TEST_STATISTICS& stats = node->TestStatistics;
    TEVO_FAILED_PACKET& store = node->FailedPacket;
    // 64-bit, so that a step past the end of a frame near 4 GB cannot wrap around.
    for (u64 at = start; at < length; at += step) {
        const u32 offset = static_cast<u32>(at);
        if (received[offset] == expected[offset]) {
            continue;
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Packet fails check\n");
        _TevoCounterAdd(&stats.CompareErrors, 1);
        // The store holds one engine buffer of each frame; the size it records is what it holds.
        const u32 stored = length < TEVO_FAILED_PACKET_SIZE ? length : TEVO_FAILED_PACKET_SIZE;
        store.Stored = 1;
        store.FirstDifferenceOffset = offset;
        store.ComparedLength = stored;
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Corrupted packet stored. Bad offset %d\n",
                            static_cast<int>(offset));
        std::memset(store.ReceivedPacket, 0, sizeof(store.ReceivedPacket));
        std::memset(store.SentPacket, 0, sizeof(store.SentPacket));
        std::memcpy(store.ReceivedPacket, received, stored);
        std::memcpy(store.SentPacket, expected, stored);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Compare size %d\n", static_cast<int>(stored));
        return FALSE;
    }
    _TevoCounterAdd(&stats.CompareSuccesses, 1);
    store.Stored = 0;
    return TRUE;
}

// The step of a sampled comparison: every byte at 0 or above 100 percent.
u32 PrimStep(u32 percentage) {
    if (percentage == 0 || percentage > 100) {
        percentage = 100;
    }
    return 100 / percentage;
}

void PrimPrintRejected(const u8* frame, const u8* expected) {
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        "Dest Address: 0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x Source Address: "
                        "0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x\n",
                        frame[0], frame[1], frame[2], frame[3], frame[4], frame[5], frame[6], frame[7], frame[8],
                        frame[9], frame[10], frame[11]);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        "Expected    Packet header: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x\n", expected[0],
                        expected[1], expected[2], expected[3], expected[4], expected[5]);
}

} // namespace

// ---- per-queue records ------------------------------------------------------------------------------

TEVO_QUEUE_RECORD* _TevoGetQueueRecords(TEVO_ADAPTER_NODE* node) {
    return node != NULL && node->PoolRecordCount != 0 ? static_cast<TEVO_QUEUE_RECORD*>(node->PoolRecords)
                                                      : NULL;
}

TEVO_QUEUE_RECORD* _TevoGetQueueRecord(TEVO_ADAPTER_NODE* node, u32 queue) {
    TEVO_QUEUE_RECORD* records = _TevoGetQueueRecords(node);
    return records != NULL && queue < node->PoolRecordCount ? &records[queue] : NULL;
}

// ---- sending ----------------------------------------------------------------------------------------

u32 _TevoSentFrameLength(HWA_ADAPTER_HANDLE handle, u32 length) {
    return PrimNeedsBlockLength(handle) ? PrimBlockLength(length) : length;
}

HWA_STATUS _TevoSendOnePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 queue, u8* frame,
                              u32 length, HWA_TRANSMIT_OPTIONS* options) {
    if (node == NULL || params == NULL || frame == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The device layer works on a copy: the caller's word stays as it was.
    HWA_TRANSMIT_OPTIONS word = options != NULL ? *options : HWA_TX_OPTION_LAST_BUFFER;
    const bool blocks = PrimNeedsBlockLength(handle);
    const bool described = PrimFlag(params->UseTxDescriptor) && params->TxDescriptorWord1 != 0;
    const u32 templateLength = described ? static_cast<u32>(params->TxDescriptorWord1 & 0xFFFFu) : 0;
    if (templateLength != 0) {
        length = templateLength;
    }
    u8* padded = NULL;
    if (blocks) {
        const u32 whole = _TevoSentFrameLength(handle, length);
        if (whole > length) {
            padded = PrimPaddedFrame(frame, length, whole);
            if (padded == NULL) {
                return HWA_NOT_ENOUGH_SPACE;
            }
            frame = padded;
        }
        length = whole;
        if (templateLength != 0) {
            params->TxDescriptorWord1 = (params->TxDescriptorWord1 & ~0xFFFFull) | (length & 0xFFFFu);
        }
    }

    HWA_STATUS status = HWA_SUCCESS;
    bool sent = false;
    if (PrimFlag(params->UseTxDescriptor)) {
        if (PrimAnyByteSet(params->TxOffloadContext, sizeof(params->TxOffloadContext))) {
            (void)HwaTransmitDescriptorOnQueue(handle, queue, params->TxOffloadContext);
        }
        if (described) {
            u64 dataTemplate[2] = {params->TxDescriptorWord0, params->TxDescriptorWord1};
            status = PrimFlag(params->ConfirmEveryTransmit)
                         ? HwaTransmitDataAndDescriptorOnQueueAndConfirm(handle, queue, frame, length,
                                                                         kPrimConfirmTimeoutMs, dataTemplate, &word)
                         : HwaTransmitDataAndDescriptorOnQueue(handle, queue, frame, length, &word, dataTemplate);
            sent = true;
        }
    }
    if (!sent) {
        status = PrimFlag(params->ConfirmEveryTransmit)
                     ? HwaTransmitDataOnQueueAndConfirm(handle, queue, frame, length, kPrimConfirmTimeoutMs, &word)
                     : HwaTransmitDataOnQueue(handle, queue, frame, length, &word);
    }
    if (padded != NULL) {
        HwaFreeMemory(padded, __FILE__, __LINE__);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }

    (void)_TevoCountTransmittedPacket(node, params);
    if (_TevoGetQueueRecords(node) != NULL) {
        _TevolsetTestQueue(node, params, TRUE);
    }
    if (!PrimFlag(params->TxPacketPacingDisabled)) {
        const u32 pause = params->PacketPacingMicrosecondValue != 0 ? params->PacketPacingMicrosecondValue
                                                                    : kPrimDefaultPacingUs;
        HwaDelayMicroseconds(pause);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _TevoCountTransmittedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (params != NULL && PrimFlag(params->UseTevoHardwareStats)) {
        // The family refreshes its hardware counters and sets PacketsSent from them.
        const HWA_STATUS status = node->FunctionTable.CountTransmittedPacket != NULL
                                      ? node->FunctionTable.CountTransmittedPacket(node, params)
                                      : HWA_NOT_IMPLEMENTED;
        if (status != HWA_NOT_IMPLEMENTED) {
            return status;
        }
    }
    // The first queue record counts the frames of every queue.
    if (TEVO_QUEUE_RECORD* records = _TevoGetQueueRecords(node)) {
        _TevoCounterAdd(&records[0].TxPackets, 1);
    }
    _TevoCounterAdd(&node->TestStatistics.PacketsSent, 1);
    return HWA_SUCCESS;
}

// ---- receiving --------------------------------------------------------------------------------------

u32 _TevoWaitForReceivedPackets(TEVO_ADAPTER_NODE* node, u32 queue, u32 milliseconds, TEVO_STOP_FLAG stop) {
    (void)stop;
    if (node == NULL) {
        return 0;
    }
    const u32 polls = milliseconds * 1000u / kPrimPollIntervalUs;
    u32 count = 0;
    for (u32 poll = 0; poll < polls; poll++) {
        count = 0;
        (void)HwaGetReceiveResourceCountOnQueue(node->AdapterHandle, queue, &count);
        if (count != 0) {
            return count;
        }
        if (queue == 0) {
            _TevoDetermineAndRunTxRxCallback(node);
        }
        HwaDelayMicroseconds(kPrimPollIntervalUs);
    }
    return count;
}

HWA_STATUS _TevoPollForAndReceivePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 queue,
                                        u8* buffer, u32* length, TEVO_STOP_FLAG stop, u32* receiveStatus) {
    const HWA_STATUS notReceived = _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    if (node == NULL || buffer == NULL || length == NULL) {
        return notReceived;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HWA_STATUS result = notReceived;
    if (_TevoWaitForReceivedPackets(node, queue, kPrimReceiveWaitMs, stop) == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "_TevoPollForAndReceivePacket on Queue %X: RxResources = 0, receive timed out\n", queue);
        return notReceived;
    }

    const u32 capacity = *length;
    // A queue past the records (the device's current queue may be) counts on the node.
    TEVO_QUEUE_RECORD* record = _TevoGetQueueRecord(node, queue);
    bool frameTaken = false;
    bool retried = false;
    ReceiveDrain drain;
    for (;;) {
        if (!drain.TakeOne(queue)) {
            return frameTaken ? _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION) : result;
        }
        u32 ready = 0;
        (void)HwaGetReceiveResourceCountOnQueue(handle, queue, &ready);
        if (ready == 0) {
            return frameTaken ? _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION) : result;
        }
        u32 received = capacity;
        u32 statusWord = 0;
        std::memset(buffer, 0, capacity);
        const HWA_STATUS status = HwaReceiveDataOnQueue(handle, queue, buffer, &received, &statusWord);
        if (receiveStatus != NULL) {
            *receiveStatus = statusWord;
        }
        if (status == HWA_RESOURCE_UNAVAILABLE && !retried) {
            // A descriptor the hardware has not finished writing back: one more look.
            retried = true;
            HwaDelayMicroseconds(1);
            continue;
        }
        if (status != HWA_SUCCESS) {
            return notReceived;
        }
        frameTaken = true;
        if (_TevoIsPacketForAdapterOnQueue(node, buffer, params, queue)) {
            if (record != NULL) {
                _TevoCounterAdd(&record->RxPackets, 1);
            } else {
                _TevoCounterAdd(&node->TestStatistics.PacketsReceived, 1);
            }
            if (received < capacity) {
                *length = received;
            }
            return HWA_SUCCESS;
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Packet is not destined for me or header is corrupted.  Queue = %X\n",
                            queue);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Dest: %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", buffer[0], buffer[1],
                            buffer[2], buffer[3], buffer[4], buffer[5]);
        if (record != NULL) {
            const u8* a = record->MacAddress;
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Expected: %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", a[0], a[1],
                                a[2], a[3], a[4], a[5]);
        }
        result = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    }
}

BOOLEAN _TevoReceiveFrameForNode(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 queue,
                                 u32 milliseconds, u8* buffer, u32 capacity, u32 descriptor[4],
                                 TEVO_STOP_FLAG stop) {
    if (node == NULL || buffer == NULL || descriptor == NULL ||
        _TevoWaitForReceivedPackets(node, queue, milliseconds, stop) == 0) {
        return FALSE;
    }
    ReceiveDrain drain;
    while (drain.TakeOne(queue)) {
        if (_TevoStopRequested(stop)) {
            return FALSE;
        }
        u32 length = capacity;
        u32 receiveStatus = 0;
        std::memset(buffer, 0, capacity);
        std::memset(descriptor, 0, 4 * sizeof(u32));
        if (HwaReceiveDataAndDescriptorOnQueue(node->AdapterHandle, queue, buffer, &length, descriptor,
                                               &receiveStatus) != HWA_SUCCESS) {
            return FALSE;
        }
        if (_TevoIsPacketForAdapterOnQueue(node, buffer, params, queue)) {
            return TRUE;
        }
    }
    return FALSE;
}

// ---- the destination filter ---------------------------------------------------------------------------

BOOLEAN _TevoIsPacketForAdapterOnQueue(TEVO_ADAPTER_NODE* node, const u8* frame, TEVO_TXRX_PARAMETERS* params,
                                       u32 queue) {
    if (node == NULL || frame == NULL) {
        return FALSE;
    }
    const TEVO_QUEUE_RECORD* record = _TevoGetQueueRecord(node, queue);
    u8 destination[6];
    std::memcpy(destination, frame, sizeof(destination));
    bool accepted = PrimSameAddress(destination, node->MacAddress) ||
                    (record != NULL && PrimSameAddress(destination, record->MacAddress));
    if (!accepted) {
        const bool broadcastAllowed = params != NULL && PrimFlag(params->AcceptBroadcastPackets);
        if (broadcastAllowed && PrimSameAddress(destination, kPrimBroadcast)) {
            accepted = true;
        } else {
            if (broadcastAllowed) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Allow broadcast is true, packet is not broadcast.\n");
            }
            accepted = HwaIsReceiveAddressSet(node->AdapterHandle, destination, queue) != FALSE;
        }
    }
    if (!accepted) {
        PrimPrintRejected(frame, node->MacAddress);
        return FALSE;
    }

    if (params != NULL && PrimFlag(params->RestrictToExpectedSource) &&
        !PrimSameAddress(params->ExpectedSourceAddress, kPrimNoAddress) &&
        !PrimSameAddress(frame + 6, params->ExpectedSourceAddress)) {
        const u8* s = frame + 6;
        const u8* e = params->ExpectedSourceAddress;
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Packet rejected because from an unknown source\n");
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            "Source Address: 0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x Expected Address: "
                            "0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x\n",
                            s[0], s[1], s[2], s[3], s[4], s[5], e[0], e[1], e[2], e[3], e[4], e[5]);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN _TevoIsPacketForAdapter(TEVO_ADAPTER_NODE* node, const u8* frame, TEVO_TXRX_PARAMETERS* params) {
    return _TevoIsPacketForAdapterOnQueue(node, frame, params, 0);
}

// ---- verification -----------------------------------------------------------------------------------

BOOLEAN _TevoValidateReceivedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, const u8* received,
                                    u32 receivedLength, const u8* expected, u32 expectedLength) {
    if (node == NULL || params == NULL || received == NULL) {
        return FALSE;
    }
    TEVO_TEST_STATISTICS& stats = node->TestStatistics;
    _TevoCounterAdd(&stats.PacketsReceived, 1);
    BOOLEAN verdict = TRUE;
    if (PrimFlag(params->VerifyReceiveData) && expected != NULL) {
        verdict = _TevoComparePacketData(node, params->PacketFormat, received, receivedLength, expected,
                                         expectedLength);
    }
    if (PrimFlag(params->VerifyPacketDataCrc) && verdict) {
        verdict = _TevoCheckPacketDataCrc(node, params->PacketFormat, received, receivedLength);
    }
    if (verdict) {
        _TevoCounterAdd(&stats.PacketsReceivedGood, 1);
    } else {
        _TevoCounterAdd(&stats.PacketsReceivedBad, 1);
    }
    return verdict;
}

BOOLEAN _TevoComparePackets(TEVO_ADAPTER_NODE* node, const u8* received, u32 receivedLength, const u8* expected,
                            u32 expectedLength, u32 percentage) {
    return PrimCompare(node, received, receivedLength, expected, expectedLength, kPrimCompareStart,
                       PrimStep(percentage));
}

BOOLEAN _TevoComparePacketData(TEVO_ADAPTER_NODE* node, u64 packetFormat, const u8* received,
                               u32 receivedLength, const u8* expected, u32 expectedLength) {
    (void)packetFormat;
    return _TevoComparePackets(node, received, receivedLength, expected, expectedLength, 100);
}

BOOLEAN _TevoCompareWholePackets(TEVO_ADAPTER_NODE* node, const u8* received, u32 receivedLength,
                                 const u8* expected, u32 expectedLength, u32 percentage) {
    return PrimCompare(node, received, receivedLength, expected, expectedLength, 0, PrimStep(percentage));
}

BOOLEAN _TevoComparePacketsFromOffset(TEVO_ADAPTER_NODE* node, const u8* received, u32 receivedLength,
                                      const u8* expected, u32 expectedLength, u32 offset) {
    return PrimCompare(node, received, receivedLength, expected, expectedLength, offset, 1);
}

BOOLEAN _TevoCheckPacketDataCrc(TEVO_ADAPTER_NODE* node, u64 packetFormat, const u8* frame, u32 length) {
    // Diagnostic frames (type 2) and the types above them under the format mark carry a data CRC.
    if (packetFormat < TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, 0)) {
        return TRUE;
    }
    if (node == NULL || frame == NULL) {
        return FALSE;
    }
    TEVO_TEST_STATISTICS& stats = node->TestStatistics;
    constexpr u32 at = TEVO_DIAGNOSTIC_CRC_OFFSET;
    if (length < TEVO_DIAGNOSTIC_HEADER_LENGTH) {
        _TevoCounterAdd(&stats.DataCrcErrors, 1); // too short to hold its own CRC
        return FALSE;
    }
    // The builder's CRC covers the frame it built. The frame's length field says how long that was, so
    // the padding of a short frame and a check sequence the receive path left on are not counted; a
    // length field that claims more than arrived leaves the received length (and a CRC error).
    const u32 built = (static_cast<u32>(frame[TEVO_DIAGNOSTIC_LENGTH_OFFSET]) << 24 |
                       static_cast<u32>(frame[TEVO_DIAGNOSTIC_LENGTH_OFFSET + 1]) << 16 |
                       static_cast<u32>(frame[TEVO_DIAGNOSTIC_LENGTH_OFFSET + 2]) << 8 |
                       static_cast<u32>(frame[TEVO_DIAGNOSTIC_LENGTH_OFFSET + 3]));
    u32 covered = length;
    if (built <= length - 14 && built + 14 >= TEVO_DIAGNOSTIC_HEADER_LENGTH) {
        covered = built + 14;
    }
    static constexpr u8 kZeroCrc[4] = {0, 0, 0, 0};
    u32 crc = _TevoUpdateCrc32(_TevoCrc32Table, 0xFFFFFFFFu, frame, at);
    crc = _TevoUpdateCrc32(_TevoCrc32Table, crc, kZeroCrc, sizeof(kZeroCrc));
    crc = ~_TevoUpdateCrc32(_TevoCrc32Table, crc, frame + at + 4, covered - at - 4);
    const u32 stored = static_cast<u32>(frame[at]) << 24 | static_cast<u32>(frame[at + 1]) << 16 |
                       static_cast<u32>(frame[at + 2]) << 8 | static_cast<u32>(frame[at + 3]);
    if (crc == stored) {
        _TevoCounterAdd(&stats.DataCrcMatches, 1);
        return TRUE;
    }
    _TevoCounterAdd(&stats.DataCrcErrors, 1);
    return FALSE;
}

BOOLEAN _TevoFrameSizesFit(const TEVO_TXRX_PARAMETERS* params, u32 bufferBytes, u32 frameBytes,
                           const char* name) {
    if (params == NULL) {
        return FALSE;
    }
    u64 largest = params->PacketSize;
    if (params->GenerateRandomPacketSize != 0) {
        const u32 low = params->MinRandomPacketSize;
        const u32 high = params->MaxRandomPacketSize;
        const u64 bound = low > high ? low : high;
        largest = largest > bound ? largest : bound;
    }
    if (params->AddFabricTag != 0) {
        largest += 8; // the fabric tag in front of the frame
    }
    if (largest <= bufferBytes) {
        return TRUE;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%s: packet size above the %u-byte frame buffers\n",
                        name != NULL ? name : "", frameBytes);
    return FALSE;
}

BOOLEAN _TevoIsDiagnosticPacket(const u8* frame) {
    if (frame == NULL) {
        return FALSE;
    }
    static constexpr u8 kZeroWord[4] = {0, 0, 0, 0};
    const u8* templ = frame + TEVO_DIAGNOSTIC_TEMPLATE_OFFSET;
    return std::memcmp(templ, kZeroWord, sizeof(kZeroWord)) == 0 &&
                   std::memcmp(templ + 4, TEVO_DIAGNOSTIC_TEXT, sizeof(TEVO_DIAGNOSTIC_TEXT) - 1) == 0
               ? TRUE
               : FALSE;
}
