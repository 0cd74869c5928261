// The IEEE 1588 master, slave and support tests (see the header).
#include "tevodiag_tsync.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_feature.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

namespace {

// Progress, failures and the slave's data rows.
constexpr HWA_DEBUG_MASK kTsyncTrace = TEVO_DEBUG_TEST_TRACE;
constexpr HWA_DEBUG_MASK kTsyncErrors = TEVO_DEBUG_TEST_ERRORS;
constexpr HWA_DEBUG_MASK kTsyncData = HWA_DEBUG_TIME_SYNC;

// Every frame and receive buffer of the tests.
constexpr u32 kTsyncBufferBytes = TEVO_FEATURE_BUFFER_SIZE;
// Room for the receive descriptor the master's receive copies out.
constexpr u32 kTsyncDescriptorBytes = 32;
// The frequency-tuning threshold: 64 of unit 3, measured in clock periods.
constexpr HWA_TIME_VALUE kTsyncThresholdTime = {64, 3};

const char* const kTsyncInvalidNode = "Invalid adapter node so test cannot be run\n";

u32 Hi(u64 value) {
    return static_cast<u32>(value >> 32);
}
u32 Lo(u64 value) {
    return static_cast<u32>(value);
}
u64 Magnitude(s64 value) {
    return value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
}

// What a received frame says when it is a time-sync frame.
struct TsyncMessage {
    u8 Type;
    u16 SequenceId;
    u64 Payload; // the 8 bytes after the headers; 0 when the frame is too short for them
};

// TRUE when the frame is a time-sync frame (EtherType 0x88F7, behind one 802.1Q tag too); fills *message.
// Bytes past the received length read as zero.
BOOLEAN ReadTimesyncFrame(const u8* frame, u32 length, TsyncMessage* message) {
    const u16 length16 = static_cast<u16>(length < kTsyncBufferBytes ? length : kTsyncBufferBytes);
    u32 l2Type = 0;
    u32 offset = _TevoGetL2HeaderType(frame, length16, &l2Type);
    if (l2Type != TEVO_HEADER_PTP && l2Type != TEVO_PACKET_VLAN_PTP) {
        return FALSE;
    }
    if (offset >= kTsyncBufferBytes) {
        offset = 0;
    }
    u8 header[TEVO_PTP_HEADER_BYTES];
    std::memset(header, 0, sizeof(header));
    if (offset < length16) {
        const u32 available = length16 - offset;
        std::memcpy(header, frame + offset, available < sizeof(header) ? available : sizeof(header));
    }
    _TevoSwapPtpHeaderByteOrder(header);
    message->Type = header[0];
    std::memcpy(&message->SequenceId, header + TEVO_PTP_SEQUENCE_ID_OFFSET, sizeof(message->SequenceId));

    message->Payload = 0;
    u64 chain = 0;
    // The parser takes the IEEE 1588 header as the end of layer 2 and stops behind it; the time-sync
    // frame carries its IPv4 and TCP headers there, so the payload lies behind those.
    u32 payloadAt = _TevoParsePacketHeaders(frame, length16, &chain);
    if (payloadAt < length16 && (frame[payloadAt] >> 4) == 4) {
        u32 l4Type = 0;
        const u32 l4 = _TevoParseIpv4Headers(frame, length16, &l4Type, &chain);
        if (l4Type == TEVO_HEADER_TCP && l4 + 13u <= length16) {
            payloadAt = l4 + 4u * (frame[l4 + 12] >> 4);
        }
    }
    if (payloadAt + TEVO_PTP_PAYLOAD_BYTES <= length16) {
        std::memcpy(&message->Payload, frame + payloadAt, sizeof(message->Payload));
    }
    return TRUE;
}

// After a frame arrived and passed validation: the latched sequence id (the frame's own where the family
// has no sequence-id operation) and the receive stamp into params->RxTimestamp. FALSE for a frame that is
// no time-sync frame.
BOOLEAN TakeReceivedMessage(TEVO_ADAPTER_NODE* node, TEVO_TIMESYNC_PARAMETERS* params, const u8* frame,
                            u32 length, TsyncMessage* message, u16* latched) {
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    *latched = 0;
    const HWA_STATUS sequenceStatus = HwaGetRxTimestampSequenceId(handle, latched);
    if (HwaGetRxTimestamp(handle, &params->RxTimestamp) != HWA_SUCCESS) {
        params->RxTimestamp = 0;
    }
    if (!ReadTimesyncFrame(frame, length, message)) {
        return FALSE;
    }
    if (sequenceStatus == HWA_NOT_IMPLEMENTED) {
        *latched = message->SequenceId;
    }
    return TRUE;
}

void RearmTarget(TEVO_ADAPTER_NODE* node, TEVO_TIMESYNC_PARAMETERS* params) {
    if (params->UseClockOutput) {
        (void)HwaUpdateTimesyncTargetTime(node->AdapterHandle);
    }
}

// Up to eleven sends of a Sync (new sequence id each) or a Delay_Req until one carries a transmit stamp.
// The status of the last send.
HWA_STATUS SendStamped(TEVO_ADAPTER_NODE* node, TEVO_TIMESYNC_PARAMETERS* params, u8 messageType,
                       BOOLEAN newSequenceId, u64* sentCount) {
    HWA_STATUS status = HWA_SUCCESS;
    params->TxTimestamp = 0;
    for (u32 attempt = 0; attempt < TEVO_TIMESYNC_SEND_ATTEMPTS; ++attempt) {
        RearmTarget(node, params);
        if (newSequenceId) {
            params->SequenceId++;
        }
        status = _TevoSendTimesyncMessage(node, params, messageType, params->SequenceId, 0);
        if (params->TxTimestamp != 0) {
            (*sentCount)++;
            break;
        }
    }
    return status;
}

void PrintSlaveRow(const TEVO_TIMESYNC_PARAMETERS* params) {
    HwaMaskedDebugPrint(kTsyncData, "Timesync, %d,%u,%d,%u,%d,%u,%d,%u,%d\n",
                        static_cast<int>(Hi(params->T1)), Lo(params->T1), static_cast<int>(Hi(params->T2)),
                        Lo(params->T2), static_cast<int>(Hi(params->T3)), Lo(params->T3),
                        static_cast<int>(Hi(params->T4)), Lo(params->T4),
                        static_cast<int>(Lo(static_cast<u64>(params->PathDelay))));
}

// The Delay_Resp completed an exchange: path delay, clock step, one sample.
void TakeSample(TEVO_ADAPTER_NODE* node, TEVO_TIMESYNC_PARAMETERS* params) {
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Wrapping differences read as signed values; the division truncates toward zero.
    const s64 roundTrip = static_cast<s64>((params->T4 - params->T1) - (params->T3 - params->T2));
    params->PathDelay = roundTrip / 2;
    (void)HwaGetTimesyncSystemTime(handle, &params->SystemTime);
    const s64 adjustment = static_cast<s64>(params->T1 + static_cast<u64>(params->PathDelay) - params->T2);
    if (!params->NoAdjust) {
        (void)HwaAdjustTimesyncSystemTime(handle, adjustment);
        // A Sync stamped before the step is on the old time scale: paired with a T3 taken after it, it
        // would make the next sample wrong by the whole step. Its exchange then completes without a sample.
        (void)HwaClearRxTimestamp(handle);
    }
    params->Samples[params->SampleIndex].Adjustment = adjustment;
    params->Samples[params->SampleIndex].T1 = params->T1;
    params->SampleIndex++;
    PrintSlaveRow(params);
}

// SampleCount samples are in: tune the frequency by their mean when it is below the threshold.
void TuneFrequency(TEVO_ADAPTER_NODE* node, TEVO_TIMESYNC_PARAMETERS* params, u32 sampleCount) {
    RearmTarget(node, params);
    const u64 threshold = HwaDivideTimeValues(&params->ClockPeriod, &kTsyncThresholdTime);
    u64 sum = 0; // two's complement: the signed sum wraps like the hardware's arithmetic
    for (u32 i = 0; i < sampleCount; ++i) {
        sum += static_cast<u64>(params->Samples[i].Adjustment);
    }
    const s64 signedSum = static_cast<s64>(sum);
    const u64 elapsed = params->Samples[sampleCount - 1].T1 - params->Samples[0].T1;
    const s64 mean = signedSum / static_cast<s64>(sampleCount);
    const u64 interval = elapsed / sampleCount;
    if (Magnitude(mean) < threshold && !params->NoAdjust) {
        (void)HwaAdjustTimesyncFrequency(node->AdapterHandle, interval, mean);
    }
    HwaMaskedDebugPrint(kTsyncData, "Adjustment Buffer, %d,%u,%d,%u\n", static_cast<int>(Hi(elapsed)),
                        Lo(elapsed), static_cast<int>(Hi(sum)), Lo(sum));
    params->SampleIndex = 0;
}

} // namespace

HWA_STATUS _TevoSendTimesyncMessage(TEVO_ADAPTER_NODE* node, TEVO_TIMESYNC_PARAMETERS* params, u8 messageType,
                                    u16 sequenceId, u64 payload) {
    if (node == NULL || params == NULL) {
        return 1;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    TEVO_TXRX_PARAMETERS* txrx = &params->TxrxParameters;
    (void)HwaClearTxTimestamp(handle);
    (void)_TevoClearHeaderStack(node);
    (void)_TevoAddHeader(node, TEVO_HEADER_TCP);
    (void)_TevoAddHeader(node, TEVO_HEADER_IPV4);
    (void)_TevoAddPtpHeader(node, messageType, sequenceId);
    (void)_TevoAddHeader(node, TEVO_HEADER_ETHERNET);

    params->TxTimestamp = 0;
    u8* frame = _TevoAllocateBuffer(kTsyncBufferBytes);
    if (frame == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    u8 data[TEVO_PTP_PAYLOAD_BYTES];
    std::memcpy(data, &payload, sizeof(data));
    // The frame is the headers and the 8 bytes, whatever size the caller's traffic uses.
    TEVO_TXRX_PARAMETERS shape = *txrx;
    u16 headerLength = 0;
    (void)_TevoEstimateHeaderLength(node, &headerLength);
    shape.PacketSize = static_cast<u32>(headerLength) + TEVO_PTP_PAYLOAD_BYTES;
    shape.GenerateRandomPacketSize = FALSE;
    const u16 length = _TevoBuildPacketFromHeaders(node, &shape, data, sizeof(data), frame);
    HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_PACKET_NOT_SENT);
    if (length != 0) {
        _TevolsetTestQueue(node, txrx, TRUE);
        status = _TevoSendOnePacket(node, txrx, HwaGetCurrentTxQueue(handle), frame, length, NULL);
    }
    _TevoFreeBuffer(frame);

    for (u32 read = 0; read < TEVO_TIMESYNC_STAMP_READS; ++read) {
        const HWA_STATUS stampStatus = HwaGetTxTimestamp(handle, &params->TxTimestamp);
        if (stampStatus != HWA_NO_TIMESTAMP) {
            if (stampStatus != HWA_SUCCESS) {
                params->TxTimestamp = 0;
            }
            break;
        }
        params->TxTimestamp = 0;
        HwaDelayMicroseconds(TEVO_TIMESYNC_STAMP_WAIT_US);
    }
    return status;
}

HWA_STATUS _TevoGenericTestTimesyncMasterMode(TEVO_ADAPTER_NODE* node, TEVO_TIMESYNC_PARAMETERS* params,
                                              TEVO_STOP_FLAG stop) {
    HwaMaskedDebugPrint(kTsyncTrace, "Entering _TevoGenericTestTimesyncMasterMode\n");
    HwaMaskedDebugPrint(kTsyncTrace, "This routine performs timesync in master mode.  This means\n");
    HwaMaskedDebugPrint(kTsyncTrace, "that we transmit sync and follow_up packets at a specified\n");
    HwaMaskedDebugPrint(kTsyncTrace, "interval.  We also respond to delay request packets\n");
    if (node == NULL || params == NULL || stop == NULL) {
        HwaMaskedDebugPrint(kTsyncErrors, "%s", kTsyncInvalidNode);
        return 1;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    TEVO_TXRX_PARAMETERS* txrx = &params->TxrxParameters;
    const u64 interval = HwaDivideTimeValues(&params->ClockPeriod, &params->SyncInterval);

    _TevoDetermineAndRunTxRxCallback(node);
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;
    u8* buffer = _TevoAllocateBuffer(kTsyncBufferBytes);
    (void)_TevoPollForLink(node, stop, 0, txrx->IgnoreLinkStatus);
    u64 lastSync = 0;
    // Without its frame buffer the master runs no exchange at all: that is no pass.
    HWA_STATUS status = buffer != NULL ? HWA_SUCCESS : HWA_NOT_ENOUGH_SPACE;

    while (buffer != NULL && _TevoReadStopFlag(stop) != 1) {
        _TevoDetermineAndRunTxRxCallback(node);
        RearmTarget(node, params);

        std::memset(buffer, 0, kTsyncBufferBytes);
        u32 length = kTsyncBufferBytes;
        u32 receiveStatus = 0;
        u8 descriptor[kTsyncDescriptorBytes];
        std::memset(descriptor, 0, sizeof(descriptor));
        status = HwaReceiveDataAndDescriptor(handle, buffer, &length, descriptor, &receiveStatus);
        if (status == HWA_SUCCESS && length != 0 && length <= kTsyncBufferBytes &&
            _TevoValidateReceivedPacket(node, txrx, buffer, length, NULL, 0)) {
            TsyncMessage message;
            u16 latched = 0;
            if (TakeReceivedMessage(node, params, buffer, length, &message, &latched) &&
                message.Type == TEVO_PTP_MESSAGE_DELAY_REQ && message.SequenceId == latched) {
                params->DelayRequestsReceived++;
                if (params->RxTimestamp != 0) {
                    // The answer carries the request's own id: with the master's current one, a request
                    // that a newer Sync overtook would be answered as if it belonged to the newer exchange,
                    // and the slave would pair that exchange's T1..T3 with this T4.
                    status = _TevoSendTimesyncMessage(node, params, TEVO_PTP_MESSAGE_DELAY_RESP,
                                                      message.SequenceId, params->RxTimestamp);
                    params->DelayResponsesSent++;
                }
            }
        }

        (void)HwaGetTimesyncSystemTime(handle, &params->SystemTime);
        if (params->SystemTime - lastSync <= interval) {
            continue;
        }
        status = SendStamped(node, params, TEVO_PTP_MESSAGE_SYNC, TRUE, &params->SyncsSent);
        if (params->TxTimestamp != 0) {
            status = _TevoSendTimesyncMessage(node, params, TEVO_PTP_MESSAGE_FOLLOW_UP, params->SequenceId,
                                              params->TxTimestamp);
            params->FollowUpsSent++;
        }
        (void)HwaGetTimesyncSystemTime(handle, &lastSync);
    }

    _TevoFreeBuffer(buffer);
    return status;
}

HWA_STATUS _TevoGenericTestTimesyncSlaveMode(TEVO_ADAPTER_NODE* node, TEVO_TIMESYNC_PARAMETERS* params,
                                             TEVO_STOP_FLAG stop) {
    HwaMaskedDebugPrint(kTsyncTrace, "Entering _TevoGenericTestTimesyncSlaveMode\n");
    HwaMaskedDebugPrint(kTsyncTrace, "This routine performs timesync in slave mode.  This means\n");
    HwaMaskedDebugPrint(kTsyncTrace, "that we transmit delay request packets periodically, and \n");
    HwaMaskedDebugPrint(kTsyncTrace, "respond to sync events.\n");
    if (node == NULL || params == NULL || stop == NULL) {
        HwaMaskedDebugPrint(kTsyncErrors, "%s", kTsyncInvalidNode);
        return 1;
    }
    HwaMaskedDebugPrint(kTsyncData,
                        "Timesync, T1 Hi, T1 Lo, T2 Hi, T2 Lo, T3 Hi, T3 Lo, T4 Hi, T4 Lo, Delay\n");
    HwaMaskedDebugPrint(kTsyncData, "Adjustment Buffer, Hi Time, Lo Time, Hi Adj, Lo Adj\n");
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    TEVO_TXRX_PARAMETERS* txrx = &params->TxrxParameters;
    // The mean divides by the count: a record that asks for no samples gets one per tuning.
    const u32 sampleCount = params->SampleCount != 0 ? params->SampleCount : 1;

    _TevoDetermineAndRunTxRxCallback(node);
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;
    u8* buffer = _TevoAllocateBuffer(kTsyncBufferBytes);
    // A block left from an earlier run on this record is replaced, not lost.
    if (params->Samples != NULL) {
        HwaFreeMemory(params->Samples, __FILE__, __LINE__);
        params->Samples = NULL;
    }
    params->SampleIndex = 0;
    if (sampleCount <= 0xFFFFFFFFu / sizeof(TEVO_TIMESYNC_SAMPLE)) {
        params->Samples = static_cast<TEVO_TIMESYNC_SAMPLE*>(HwaAllocateMemory(
            sampleCount * static_cast<u32>(sizeof(TEVO_TIMESYNC_SAMPLE)), __FILE__, __LINE__));
    }
    (void)_TevoPollForLink(node, stop, 0, txrx->IgnoreLinkStatus);
    // Without the frame buffer or the sample block the slave runs no exchange at all: that is no pass.
    HWA_STATUS status = buffer != NULL && params->Samples != NULL ? HWA_SUCCESS : HWA_NOT_ENOUGH_SPACE;

    while (buffer != NULL && params->Samples != NULL && _TevoReadStopFlag(stop) != 1) {
        _TevoDetermineAndRunTxRxCallback(node);
        RearmTarget(node, params);

        std::memset(buffer, 0, kTsyncBufferBytes);
        u32 length = kTsyncBufferBytes;
        u32 receiveStatus = 0;
        status = HwaReceiveData(handle, buffer, &length, &receiveStatus);
        TsyncMessage message;
        u16 latched = 0;
        if (status == HWA_SUCCESS && length != 0 && length <= kTsyncBufferBytes &&
            _TevoValidateReceivedPacket(node, txrx, buffer, length, NULL, 0) &&
            TakeReceivedMessage(node, params, buffer, length, &message, &latched)) {
            if (message.Type == TEVO_PTP_MESSAGE_DELAY_RESP && message.SequenceId == params->SequenceId &&
                message.SequenceId == latched) {
                params->T4 = message.Payload;
                params->DelayResponsesReceived++;
                if (params->T1 != 0 && params->T2 != 0 && params->T3 != 0 && params->T4 != 0) {
                    TakeSample(node, params);
                }
            } else if (message.Type == TEVO_PTP_MESSAGE_SYNC && message.SequenceId == latched) {
                params->T1 = 0;
                params->T2 = params->RxTimestamp;
                params->SequenceId = message.SequenceId;
                params->SyncsReceived++;
            } else if (message.Type == TEVO_PTP_MESSAGE_FOLLOW_UP &&
                       message.SequenceId == params->SequenceId) {
                params->T1 = message.Payload;
                params->FollowUpsReceived++;
                params->T4 = 0;
                // A Delay_Req that never got its stamp must not complete the exchange with the T3 of an
                // earlier one.
                params->T3 = 0;
                status =
                    SendStamped(node, params, TEVO_PTP_MESSAGE_DELAY_REQ, FALSE, &params->DelayRequestsSent);
                if (params->TxTimestamp != 0) {
                    params->T3 = params->TxTimestamp;
                }
            }
        }
        if (params->SampleIndex >= sampleCount) {
            TuneFrequency(node, params, sampleCount);
        }
    }

    _TevoFreeBuffer(buffer);
    return status;
}

HWA_STATUS _TevoGenericTestTimeSync(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                    HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL || stop == NULL) {
        return 1;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)_TevoSetupLoopbackMode(node, linkSettings);
    (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);

    HWA_STATUS status = HWA_SUCCESS;
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    if (!_TevoFeatureAllocateBuffers(&buffers)) {
        status = HWA_NOT_ENOUGH_SPACE;
    } else {
        _TevoFeatureSetPacketFormat(params, TEVO_TIMESYNC_SUPPORT_PACKET_FORMAT);
        params->AcceptBroadcastPackets = TRUE;
        (void)_TevoClearHeaderStack(node);
        (void)_TevoAddHeader(node, TEVO_HEADER_TCP);
        (void)_TevoAddHeader(node, TEVO_HEADER_IPV4);
        (void)_TevoAddHeader(node, TEVO_HEADER_PTP);
        (void)_TevoAddHeader(node, TEVO_HEADER_ETHERNET);
        const u16 length = _TevoBuildPacketFromHeaders(node, params, NULL, 0, buffers.TxBuffer);

        HwaMaskedDebugPrint(kTsyncTrace, "Running TimeSync support test\n");
        for (u32 sent = 0; sent < TEVO_TIMESYNC_SUPPORT_FRAMES && _TevoReadStopFlag(stop) != 1; ++sent) {
            HWA_TRANSMIT_OPTIONS flags = TEVO_FEATURE_FLAGS;
            status = _TevoSendOnePacket(node, params, 0, buffers.TxBuffer, length, &flags);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kTsyncErrors, "Timesync Error, packet did not transmit.\n");
                break;
            }
            u32 rxSize = 0;
            _TevoFeaturePrepareReceive(buffers.RxBuffer, &rxSize);
            status = _TevoPollForAndReceivePacket(node, params, HwaGetCurrentRxQueue(handle),
                                                  buffers.RxBuffer, &rxSize, stop, NULL);
            if (status == _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED)) {
                HwaMaskedDebugPrint(kTsyncErrors, "Packet was not received TimeSync test.\n");
                break;
            }
            if (status == _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION)) {
                HwaMaskedDebugPrint(kTsyncErrors, "Packet validation error TimeSync test.\n");
                break;
            }
            if (status != HWA_SUCCESS) {
                break;
            }
            HwaMaskedDebugPrint(kTsyncTrace, "TimeSync Test successfully received packet.\n");
            if (HwaCheckTimesyncTimestamps(handle) != HWA_SUCCESS) {
                status = _TevoMakeStatus(TEVO_STATUS_TIMESYNC_TEST_FAILED);
                break;
            }
        }
    }

    (void)HwaSetOffloadMode(handle, 0);
    _TevoFeatureFreeBuffers(&buffers);
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_LEGACY);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_LEGACY);
    (void)HwaStopAdapter(handle);
    return status;
}
