// The 40-gigabit family's receive-side checks (quillo_d_rx.h).
#include "quillo_d_rx.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevodiag_feature.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"
#include "../quillo_traffic.h"
#include "../shared/quillo_ptype_table.h"
#include "quillo_d.h"

namespace {

constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_DIAGNOSTICS;
constexpr HWA_DEBUG_MASK kFailure = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;

// The write-back's status field (bits 0-18 of its second quadword) and error field (eight bits).
constexpr u64 kStatusMask = 0x7FFFFu;
constexpr u64 kErrorMask = 0xFFu;
constexpr u64 kDoneAndEnd = HWA_QUILLO_RXD_DONE | HWA_QUILLO_RXD_EOP;
// The second quadword's words of the descriptor.
constexpr u32 kQuadwordLow = 2;
constexpr u32 kQuadwordHigh = 3;

u32 ReadBigEndian32(const u8* p) {
    return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

bool DoneAndEnd(const TEVO_QUILLO_RX_WRITEBACK& wb) {
    return (wb.Status & kDoneAndEnd) == kDoneAndEnd;
}

bool ChecksumError(const TEVO_QUILLO_RX_WRITEBACK& wb) {
    return (wb.Errors & TEVO_QUILLO_RX_CHECKSUM_ERRORS) != 0;
}

} // namespace

TEVO_QUILLO_RX_WRITEBACK _TevoQuilloDecodeRxWriteback(const u32* descriptor) {
    const u64 qword = static_cast<u64>(descriptor[kQuadwordHigh]) << 32 | descriptor[kQuadwordLow];
    TEVO_QUILLO_RX_WRITEBACK wb;
    wb.Status = static_cast<u32>(qword & kStatusMask);
    wb.Errors = static_cast<u32>((qword >> HWA_QUILLO_RXD_ERROR_SHIFT) & kErrorMask);
    wb.PacketType = static_cast<u32>((qword >> HWA_QUILLO_RXD_PTYPE_SHIFT) & HWA_QUILLO_RXD_PTYPE_MASK);
    return wb;
}

BOOLEAN _TevoQuilloIsRecognisedPacketType(u32 packetType) {
    if (packetType >= QUILLO_PTYPE_COUNT) {
        return FALSE;
    }
    return (quillo_packet_type_table[packetType] & QUILLO_PTYPE_CHECKSUM_MASK) != 0 ? TRUE : FALSE;
}

HWA_STATUS _TevoQuilloVerifySctpCrcOffload(TEVO_ADAPTER_NODE* node, u32* receiveDescriptor, u32 expectedCrc,
                                           u8* frame, BOOLEAN crcCorrupted) {
    if (node == NULL || receiveDescriptor == NULL || frame == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS failed = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    const TEVO_QUILLO_RX_WRITEBACK wb = _TevoQuilloDecodeRxWriteback(receiveDescriptor);
    if (!_TevoQuilloIsRecognisedPacketType(wb.PacketType) || !DoneAndEnd(wb)) {
        HwaMaskedDebugPrint(kFailure, "SCTP packet is not recognized.\n");
        return failed;
    }
    if ((HwaGetOffloadMode(node->AdapterHandle) & TEVO_OFFLOAD_MODE_SCTP_CRC) != 0) {
        const u32 checksum = ReadBigEndian32(frame + TEVO_QUILLO_SCTP_CHECKSUM_OFFSET);
        HwaMaskedDebugPrint(kProgress, "\nPacketChecksum in Rx'd buffer = %08X\n", checksum);
        if (!ChecksumError(wb) && checksum == expectedCrc) {
            HwaMaskedDebugPrint(kProgress, "SCTP Tx CRC offload passed.\n");
            return HWA_SUCCESS;
        }
        HwaMaskedDebugPrint(kFailure, "SCTP CRC offload failed.\n");
        HwaMaskedDebugPrint(kFailure, "Checksum = %08X.  Expected checksum = %08X.\n", checksum, expectedCrc);
        return failed;
    }
    if (crcCorrupted) {
        if (ChecksumError(wb)) {
            HwaMaskedDebugPrint(kProgress, "TestPass1: SCTP CRC error bit set passed.\n");
            return HWA_SUCCESS;
        }
        HwaMaskedDebugPrint(kFailure, "TestPass1: SCTP CRC error bit set failed.\n");
        return failed;
    }
    if (!ChecksumError(wb)) {
        HwaMaskedDebugPrint(kProgress, "TestPass 0: SCTP CRC error bit not set passed.\n");
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(kFailure, "TestPass 0: SCTP CRC error bit not set failed.\n");
    return failed;
}

HWA_STATUS _TevoQuilloReceiveExpectedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                            TEVO_STOP_FLAG stop, BOOLEAN* checksumGood) {
    if (node == NULL || node->AdapterHandle == NULL || params == NULL || checksumGood == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 queue = HwaGetCurrentRxQueue(handle);
    u8* buffer = _TevoFeatureAllocateBuffer();
    if (buffer == NULL) {
        return _TevoMakeStatus(HWA_RESOURCE_ALLOCATION_FAILED);
    }
    HWA_STATUS result = _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    if (_TevoWaitForReceivedPackets(node, queue, TEVO_LOCKSTEP_RECEIVE_WAIT_MS, stop) != 0) {
        u32 length = TEVO_FEATURE_BUFFER_SIZE;
        u32 descriptor[8] = {};
        u32 status = 0;
        const HWA_STATUS received =
            HwaReceiveDataAndDescriptorOnQueue(handle, queue, buffer, &length, descriptor, &status);
        if (received != HWA_SUCCESS) {
            result = received;
        } else if (_TevoIsPacketForAdapterOnQueue(node, buffer, params, queue)) {
            const TEVO_QUILLO_RX_WRITEBACK wb = _TevoQuilloDecodeRxWriteback(descriptor);
            if (!DoneAndEnd(wb)) {
                HwaMaskedDebugPrint(kFailure, "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
                result = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
            } else {
                *checksumGood = ChecksumError(wb) ? FALSE : TRUE;
                result = HWA_SUCCESS;
            }
        }
    }
    _TevoFeatureFreeBuffer(&buffer);
    return result;
}
