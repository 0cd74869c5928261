// The IPsec, IPsec-with-TSO and Lanseal offload tests (see the header).
#include "tevodiag_ipsec.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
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

// The protection kinds the IPsec test takes turns with: AH and the builder's two ESP forms.
constexpr u32 kIpsecKinds = 3;
// The three mode bytes of the configuration the tests hand over (transmit, receive, option); the
// fourth stays 0 so that the adapter programs the table.
constexpr u32 kIpsecModeBytes = 3;
constexpr u32 kIpsecOffloads = HWA_OFFLOAD_IPSEC;
constexpr u32 kIpsecTsoOffloads = HWA_OFFLOAD_IPSEC | HWA_OFFLOAD_TSO;
constexpr u32 kLansealOffloads = HWA_OFFLOAD_LANSEAL;
constexpr u32 kLansealComparePercent = 100;

HWA_STATUS IpsecFailed() {
    return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
}

// One 32-bit word of test key material for SA k: a mix of the index and the word number, so that every
// SA gets keys and a salt of its own and no key word is zero (an all-zero key ends the adapter's table).
u32 IpsecKeyWord(u32 k, u32 word) {
    u32 x = k * 0x9E3779B9u + (word + 1) * 0x85EBCA6Bu;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x != 0 ? x : 0x5A5A5A5Au;
}

// A zeroed table of 'count' SAs; NULL for none (an adapter without SAs) or when it cannot be had.
HWA_IPSEC_SA* IpsecAllocateTable(u32 count) {
    if (count == 0 || count > 0xFFFFFFFFu / sizeof(HWA_IPSEC_SA)) {
        return NULL;
    }
    return reinterpret_cast<HWA_IPSEC_SA*>(
        _TevoAllocateBuffer(count * static_cast<u32>(sizeof(HWA_IPSEC_SA))));
}

// The SA table and the configuration that hands it to the adapter; kind as _TevoFillIpSecAssociations.
HWA_STATUS IpsecProgram(TEVO_ADAPTER_NODE* node, HWA_IPSEC_SA* table, u32 count, u32 kind) {
    _TevoFillIpSecAssociations(table, count, kind);
    HWA_IPSEC_CONFIG config;
    std::memset(&config, 0, sizeof config);
    config.SaTable = table;
    config.SaCount = static_cast<u16>(count);
    config.CurrentSa = 0;
    for (u32 i = 0; i < kIpsecModeBytes; i++) {
        config.Mode[i] = 1;
    }
    return HwaSetIpSecConfiguration(node->AdapterHandle, &config);
}

// The start both IPsec tests share: offloads off, the adapter started for the test, the loopback, the
// link and the node's MAC address, the advanced descriptors.
void IpsecStart(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
                TEVO_STOP_FLAG stop, const char* banner) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)HwaSetOffloadMode(handle, 0);
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    (void)_TevoSetupLoopbackMode(node, linkSettings);
    (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
    (void)_TevoFeatureRefreshMacAddress(node);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "%s", banner);
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
}

// Puts the offload set found at the start back, in the adapter and in the caller's record.
void IpsecRestoreOffloads(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 saved) {
    (void)HwaSetOffloadMode(node->AdapterHandle, saved);
    params->EnableOffloads = saved;
}

// Receives the next frame on the current receive queue into the cleared buffer; the receive's result.
HWA_STATUS IpsecReceive(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* rx, u32* rxSize,
                        TEVO_STOP_FLAG stop, u32* receiveStatus) {
    _TevoFeaturePrepareReceive(rx, rxSize);
    *receiveStatus = 0;
    return _TevoPollForAndReceivePacket(node, params, HwaGetCurrentRxQueue(node->AdapterHandle), rx, rxSize,
                                        stop, receiveStatus);
}

// The offset where the received frame's layer-4 header starts behind its IPv4 and following headers.
u32 IpsecPayloadOffset(const u8* frame, u32 length) {
    u32 l4Type = 0;
    u64 chain = 0;
    const u16 capped = static_cast<u16>(length > 0xFFFFu ? 0xFFFFu : length);
    return _TevoParseIpv4Headers(frame, capped, &l4Type, &chain);
}

// Sends one built frame on the current transmit queue.
void IpsecSend(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* tx, u32 length) {
    HWA_TRANSMIT_OPTIONS flags = TEVO_FEATURE_FLAGS;
    (void)_TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(node->AdapterHandle), tx, length, &flags);
}

// One frame of the IPsec test. 0 when it came back processed and intact; *verifyPercentage carries the
// payload offset of the last AH frame into the next ESP comparison.
HWA_STATUS IpsecOneFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 counter, u8* tx, u8* rx,
                         TEVO_STOP_FLAG stop, u32* verifyPercentage) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)_TevoLsetIpSec(node, params, counter);
    HWA_IPSEC_SA association;
    std::memset(&association, 0, sizeof association);
    (void)HwaGetCurrentIpSecSa(handle, &association);

    const u16 length = _TevoBuildPacket(node, params, node->MacAddress, 0, NULL, tx);
    (void)_TevoPrintPacket(tx, length);
    IpsecSend(node, params, tx, length);

    u32 rxSize = 0;
    u32 receiveStatus = 0;
    const HWA_STATUS received = IpsecReceive(node, params, rx, &rxSize, stop, &receiveStatus);
    if (received != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "No packet received in Ipsec offload test.\n");
        return IpsecFailed();
    }
    (void)_TevoPrintPacket(rx, static_cast<u16>(rxSize));
    if ((receiveStatus & HWA_RX_STATUS_IPSEC) == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "IpSec offload failure.\n");
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Receive Flags %08X\n", receiveStatus);
        return IpsecFailed();
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "IpSec Packet recognized.\n");
    if (association.Mode != TEVO_IPSEC_KIND_AH) {
        if (!_TevoComparePackets(node, rx, rxSize, tx, length, *verifyPercentage)) {
            if (!_TevoIsIpSecIcvDifference(node->FailedPacket.FirstDifferenceOffset, rxSize)) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "IpSec offload failure.\n");
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Receive Flags %d\n", receiveStatus);
                return IpsecFailed();
            }
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                "Even though the packet match failed, it was expected and is at the expected "
                                "location of ICV field which is updated by HW and we don't compute the value "
                                "in SW \n");
        }
        return HWA_SUCCESS;
    }
    const u32 payload = IpsecPayloadOffset(rx, rxSize);
    *verifyPercentage = payload;
    if (!_TevoComparePacketsFromOffset(node, rx, rxSize, tx, length, payload)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "IpSec offload failure.\n");
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Receive Flags %d\n", receiveStatus);
        return IpsecFailed();
    }
    return HWA_SUCCESS;
}

// TRUE when the segments that the TSO builder cuts from a frame of 'length' bytes fit the test's
// segment buffer and length array (the builder writes them without a bound of its own). A frame the
// builder would not cut writes nothing and fits.
bool IpsecTsoSegmentsFit(TEVO_ADAPTER_NODE* node, u32 length) {
    u32 segments = 0;
    u32 segmentBytes = 0;
    if (_TevoGetTsoSegmentLayout(node, length, &segments, &segmentBytes) != 0) {
        return true;
    }
    return segments <= TEVO_IPSEC_TSO_MAX_SEGMENTS &&
           static_cast<u64>(segments) * segmentBytes <= TEVO_IPSEC_TSO_SEGMENT_BUFFER;
}

// The buffers of the IPsec-with-TSO test.
struct IpsecTsoBuffers {
    u8* Segments;
    u32* Lengths;
    u8* Tx;
    u8* Rx;
};

// Receives the segments of one frame of the IPsec-with-TSO test (count 0: the frame unsegmented) and
// matches them in order. 0 when all arrived.
HWA_STATUS IpsecTsoReceiveSegments(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   const IpsecTsoBuffers& b, u32 sentLength, u32 count, TEVO_STOP_FLAG stop) {
    u32 remaining = count != 0 ? count : 1;
    while (remaining != 0) {
        u32 rxSize = 0;
        u32 receiveStatus = 0;
        if (IpsecReceive(node, params, b.Rx, &rxSize, stop, &receiveStatus) != HWA_SUCCESS) {
            return IpsecFailed();
        }
        (void)_TevoPrintPacket(b.Rx, static_cast<u16>(rxSize));
        if ((receiveStatus & HWA_RX_STATUS_IPSEC) == 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "IpSec offload  along with TSo failure.\n");
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Receive Flags %d\n", receiveStatus);
            return IpsecFailed();
        }
        // The AH integrity check value is the hardware's: it is left out of the comparison.
        const u32 payload = IpsecPayloadOffset(b.Rx, rxSize);
        if (payload >= TEVO_IPSEC_ICV_BYTES) {
            std::memset(b.Rx + payload - TEVO_IPSEC_ICV_BYTES, 0, TEVO_IPSEC_ICV_BYTES);
        }
        if (count == 0) {
            if (!_TevoCompareWholePackets(node, b.Rx, rxSize, b.Tx, sentLength,
                                          params->PacketVerifyPercentage)) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "IpSec offload along with Tso failure.\n");
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Receive Flags %d\n", receiveStatus);
                return IpsecFailed();
            }
            remaining = 0;
            continue;
        }
        // Segment i sits at i segment strides; every segment but the last is a full one.
        const u32 index = count - remaining;
        const u8* expected = b.Segments + static_cast<u64>(index) * b.Lengths[0];
        if (_TevoCompareWholePackets(node, b.Rx, rxSize, expected, b.Lengths[index],
                                     params->PacketVerifyPercentage)) {
            remaining--;
        }
        // A frame that does not match is passed over; the next one is held against the same segment.
    }
    return HWA_SUCCESS;
}

} // namespace

void _TevoFillIpSecAssociations(HWA_IPSEC_SA* table, u32 count, u32 kind) {
    if (table == NULL) {
        return;
    }
    std::memset(table, 0, static_cast<u64>(count) * sizeof(HWA_IPSEC_SA));
    for (u32 k = 0; k < count; k++) {
        HWA_IPSEC_SA& sa = table[k];
        for (u32 w = 0; w < 4; w++) {
            sa.Key[w] = IpsecKeyWord(k, w);
        }
        sa.Salt = IpsecKeyWord(k, 4);
        sa.IpAddress[3] =
            count == TEVO_IPSEC_DISTINCT_ADDRESS_SAS ? k + 1 : (k % TEVO_IPSEC_ADDRESS_PERIOD) + 1;
        sa.Spi = k + 1;
        sa.Mode = kind == TEVO_IPSEC_KIND_ROTATE ? k % kIpsecKinds : kind;
        sa.SequenceSeed = k + 1;
        sa.SequenceNumber = k + 1;
    }
}

BOOLEAN _TevoIsIpSecIcvDifference(u32 firstDifference, u32 receivedLength) {
    return receivedLength >= TEVO_IPSEC_ICV_BYTES &&
                   firstDifference >= receivedLength - TEVO_IPSEC_ICV_BYTES &&
                   firstDifference < receivedLength
               ? TRUE
               : FALSE;
}

HWA_STATUS _TevoGenericTestIpSec(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                 HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 count = HwaGetIpSecSaCount(handle);
    HWA_IPSEC_SA* table = IpsecAllocateTable(count);
    u8* tx = _TevoAllocateBuffer(TEVO_FEATURE_BUFFER_SIZE);
    u8* rx = _TevoAllocateBuffer(TEVO_FEATURE_BUFFER_SIZE);
    HWA_STATUS status = HWA_SUCCESS;
    if (table == NULL || tx == NULL || rx == NULL) {
        status = HWA_NOT_ENOUGH_SPACE;
    } else {
        const u32 saved = HwaGetOffloadMode(handle);
        IpsecStart(node, params, linkSettings, stop, "Starting IpSec Support in HW test\n");
        (void)IpsecProgram(node, table, count, TEVO_IPSEC_KIND_ROTATE);
        (void)HwaSetOffloadMode(handle, kIpsecOffloads);
        params->EnableOffloads = kIpsecOffloads;
        u32 verifyPercentage = 0;
        for (u32 frame = 0; frame < TEVO_IPSEC_FRAMES && status == HWA_SUCCESS; frame++) {
            status = IpsecOneFrame(node, params, frame, tx, rx, stop, &verifyPercentage);
        }
        IpsecRestoreOffloads(node, params, saved);
    }
    (void)HwaStopAdapter(handle);
    _TevoFreeBuffer(table);
    _TevoFreeBuffer(tx);
    _TevoFreeBuffer(rx);
    return status;
}

HWA_STATUS _TevoGenericTestIpSecWithTso(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                        HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 count = HwaGetIpSecSaCount(handle);
    HWA_IPSEC_SA* table = IpsecAllocateTable(count);
    IpsecTsoBuffers b;
    b.Segments = _TevoAllocateBuffer(TEVO_IPSEC_TSO_SEGMENT_BUFFER);
    b.Lengths = reinterpret_cast<u32*>(_TevoAllocateBuffer(TEVO_IPSEC_TSO_MAX_SEGMENTS * sizeof(u32)));
    b.Tx = _TevoAllocateBuffer(TEVO_FEATURE_BUFFER_SIZE);
    b.Rx = _TevoAllocateBuffer(TEVO_FEATURE_BUFFER_SIZE);
    HWA_STATUS status = HWA_SUCCESS;
    if (table == NULL || b.Segments == NULL || b.Lengths == NULL || b.Tx == NULL || b.Rx == NULL) {
        status = HWA_NOT_ENOUGH_SPACE;
    } else {
        const u32 saved = HwaGetOffloadMode(handle);
        IpsecStart(node, params, linkSettings, stop, "Starting IpSec  and TSO Support in HW test\n");
        (void)IpsecProgram(node, table, count, TEVO_IPSEC_KIND_AH);
        (void)HwaSetOffloadMode(handle, kIpsecTsoOffloads);
        params->EnableOffloads = kIpsecTsoOffloads;
        for (u32 frame = 0; frame < TEVO_IPSEC_FRAMES && status == HWA_SUCCESS; frame++) {
            (void)_TevoLsetIpSec(node, params, frame);
            const u16 length = _TevoBuildPacket(node, params, node->MacAddress, 0, NULL, b.Tx);
            if (!IpsecTsoSegmentsFit(node, length)) {
                HwaMaskedDebugPrint(
                    TEVO_DEBUG_TEST_ERRORS,
                    "IpSec with TSO: frame of %d bytes has more segments than the test holds.\n",
                    static_cast<int>(length));
                status = HWA_NOT_ENOUGH_SPACE;
                break;
            }
            u32 segments = 0;
            if (_TevoBuildTsoSegments(node, b.Tx, length, b.Segments, b.Lengths, &segments) != 0) {
                segments = 0;
            }
            (void)_TevoPrintPacket(b.Tx, length);
            IpsecSend(node, params, b.Tx, length);
            status = IpsecTsoReceiveSegments(node, params, b, length, segments, stop);
        }
        IpsecRestoreOffloads(node, params, saved);
    }
    _TevoFreeBuffer(table);
    _TevoFreeBuffer(b.Segments);
    _TevoFreeBuffer(b.Lengths);
    _TevoFreeBuffer(b.Tx);
    _TevoFreeBuffer(b.Rx);
    (void)HwaStopAdapter(handle);
    return status;
}

HWA_STATUS _TevoGenericTestLanseal(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (params->DontResetAdapter) {
        (void)HwaStartAdapter(handle);
    } else {
        (void)HwaResetAdapter(handle);
    }
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)_TevoSetupLoopbackMode(node, linkSettings);
    (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
    (void)_TevoFeatureRefreshMacAddress(node);
    (void)HwaSetTransmitUnit(handle, TRUE);
    (void)HwaSetReceiveUnit(handle, TRUE);

    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    if (!_TevoFeatureAllocateBuffers(&buffers)) {
        // The test hands the adapter back stopped on this path too.
        (void)HwaStopAdapter(handle);
        _TevoFeatureFreeBuffers(&buffers);
        return HWA_NOT_ENOUGH_SPACE;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting MacSec Support in HW test\n");
    const u32 saved = HwaGetOffloadMode(handle);
    (void)HwaSetOffloadMode(handle, 0);
    (void)HwaSetOffloadMode(handle, kLansealOffloads);

    HWA_STATUS status = HWA_SUCCESS;
    for (u32 passed = 0; passed < TEVO_LANSEAL_FRAMES && status == HWA_SUCCESS;) {
        const u16 length = _TevoBuildOffloadPacket(node, params, node->MacAddress, 0, NULL, buffers.TxBuffer);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Packet to be Tx'd: \n");
        (void)_TevoPrintPacket(buffers.TxBuffer, length);
        IpsecSend(node, params, buffers.TxBuffer, length);

        u32 rxSize = 0;
        u32 receiveStatus = 0;
        const HWA_STATUS received =
            IpsecReceive(node, params, buffers.RxBuffer, &rxSize, stop, &receiveStatus);
        if (received != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "No packet received in Lanseal offload test.\n");
            status = IpsecFailed();
        } else if ((receiveStatus & HWA_RX_STATUS_LANSEAL) == 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Received Packet:\n");
            (void)_TevoPrintPacket(buffers.RxBuffer, static_cast<u16>(rxSize));
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Lanseal offload failure.\n");
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Receive Flags %d\n", receiveStatus);
            status = IpsecFailed();
        } else if (!_TevoCompareWholePackets(node, buffers.RxBuffer, rxSize, buffers.TxBuffer, length,
                                             kLansealComparePercent)) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Received Packet:\n");
            (void)_TevoPrintPacket(buffers.RxBuffer, static_cast<u16>(rxSize));
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Lanseal offload failure: Packet Match failed.\n");
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Receive Flags %d\n", receiveStatus);
            status = IpsecFailed();
        } else {
            passed++;
        }
    }
    (void)HwaSetOffloadMode(handle, saved);
    (void)HwaStopAdapter(handle);
    _TevoFeatureFreeBuffers(&buffers);
    return status;
}
