// The checksum and CRC offload tests (tevodiag_checksum.h).
#include "tevodiag_checksum.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_feature.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

namespace {

// The phases of the transmit checksum test, in the order they run.
enum TxPhase : u32 { kPhaseIpv4, kPhaseTcp, kPhaseUdp, kPhaseCount };

// Columns of the packet-type table: no tag, Vaxt2, Vaxt3, Ploe.
enum TagColumn : u32 { kNoTag, kVaxt2, kVaxt3, kPloe, kTagColumns };

constexpr u32 kNoPacketType = 0; // a format without a packet type of its own (SCTP has no Vaxt3 form)

// The packet types each phase sends, by tag.
struct PhaseRow {
    const char* Announcement;
    u32 OffloadBit; // joins the offload word at this phase and stays for the later ones
    u32 PacketTypes[kTagColumns];
};

constexpr PhaseRow kTxPhases[kPhaseCount] = {
    {"Testing IPv4 TX checksum offload.\n", TEVO_OFFLOAD_MODE_IPV4_CHECKSUM, {0x1F, 0x2D, 0x2E, 0x2F}},
    {"Testing IPv4/TCP TX checksum offload.\n", TEVO_OFFLOAD_MODE_TCP_CHECKSUM, {0x06, 0x13, 0x14, 0x15}},
    {"Testing IPv4/UDP TX checksum offload.\n", TEVO_OFFLOAD_MODE_UDP_CHECKSUM, {0x08, 0x30, 0x32, 0x33}},
};
constexpr u32 kSctpPacketTypes[kTagColumns] = {0x0C, 0x31, kNoPacketType, 0x34};

constexpr u32 kTagBits[kTagColumns] = {0, TEVO_OFFLOAD_TAG_VAXT2, TEVO_OFFLOAD_TAG_VAXT3,
                                       TEVO_OFFLOAD_TAG_PLOE};

// Every format these tests build carries the random payload pattern.
constexpr u32 kTestPayload = TEVO_PAYLOAD_RANDOM;

// The SCTP tests send a fixed number of frames per pass and always receive on queue 0.
constexpr u32 kSctpFrames = 100;
constexpr u32 kSctpQueue = 0;
constexpr u32 kSctpWaitMs = 200;
// Where the SCTP checksum lies behind the layer-2 header: a 20-byte IPv4 header and the eight bytes of
// the SCTP common header before it.
constexpr u32 kEthernetHeaderBytes = 14;
constexpr u32 kSctpChecksumAfterL2 = 28;

constexpr u32 kRxPhaseValid = 0;
constexpr u32 kRxPhaseInvalid = 1;

// The tag a transmit checksum phase uses; the first rule that matches wins.
TagColumn TxPhaseTag(u32 phase, u32 enableOffloads) {
    if ((enableOffloads & TEVO_OFFLOAD_TAG_VAXT2) != 0) {
        return kVaxt2;
    }
    // The IPv4 phase takes Vaxt3 only when nothing else is asked for: a Vaxt3 frame without a transport
    // header has no checksum for the tag to carry.
    const bool vaxt3 = phase == kPhaseIpv4 ? enableOffloads == TEVO_OFFLOAD_TAG_VAXT3
                                           : (enableOffloads & TEVO_OFFLOAD_TAG_VAXT3) != 0;
    if (vaxt3) {
        return kVaxt3;
    }
    if (enableOffloads == TEVO_OFFLOAD_TAG_PLOE) {
        return kPloe;
    }
    return kNoTag;
}

TagColumn SctpTag(u32 enableOffloads) {
    if ((enableOffloads & TEVO_OFFLOAD_TAG_VAXT2) != 0) {
        return kVaxt2;
    }
    if ((enableOffloads & TEVO_OFFLOAD_TAG_PLOE) != 0) {
        return kPloe;
    }
    return kNoTag;
}

void SetFormat(TEVO_TXRX_PARAMETERS* params, u32 packetType) {
    const TEVO_PACKET_FORMAT format = TevoMakePacketFormat(packetType, kTestPayload);
    _TevoFeatureSetPacketFormat(params, static_cast<u32>(format));
}

u16 Be16(const u8* at) {
    return static_cast<u16>(at[0] << 8 | at[1]);
}

// ---- transmit checksum insertion --------------------------------------------------------------------------

// One frame of a transmit phase: built, its expected checksum computed in software, sent and compared
// with what came back. 0, or the status that ends the test.
HWA_STATUS TxChecksumFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 phase, u32 offloadWord,
                           TEVO_FEATURE_BUFFERS& buffers, TEVO_STOP_FLAG stop) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    u8* tx = buffers.TxBuffer;
    const u16 length = _TevoBuildOffloadPacket(node, params, node->MacAddress, 0, NULL, tx);
    if (length == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "TX checksum offload test packet was not created.\n");
        return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    }
    const u32 headers = node->HeaderStack != NULL ? _TevoGetHeaderCount(node->HeaderStack->Headers) : 0;
    (void)_TevoSwapPacketByteOrder(node, headers, tx);
    // The checksum calculators take the frame length for the transport length: neither the padding of a
    // frame shorter than the minimum nor the trailer a Vaxt3 tag puts behind the transport data may
    // count. The padding lies beyond the IPv4 packet; the trailer is inside it.
    u32 checksummed = length;
    const u32 l3 = _TevoGetL3HeaderOffset(node, tx);
    if (phase != kPhaseIpv4 && l3 + 4 <= length) {
        u16 totalLength = 0;
        std::memcpy(&totalLength, tx + l3 + 2, sizeof(totalLength)); // host order here
        if (l3 + totalLength < checksummed) {
            checksummed = l3 + totalLength;
        }
    }
    if ((offloadWord & TEVO_OFFLOAD_TAG_VAXT3) != 0) {
        HWA_TX_OFFLOAD_CONTEXT context{};
        (void)HwaGetTransmitOffloadContext(handle, &context);
        checksummed = context.IpSecTrailerLength < checksummed ? checksummed - context.IpSecTrailerLength : 0;
    }

    u32 offset = 0;
    u16 expected = 0;
    if (phase == kPhaseIpv4) {
        expected = _TevoCalculateIpv4Checksum(node, tx, &offset);
    } else if (phase == kPhaseTcp) {
        expected = _TevoCalculateTcpChecksum(node, tx, &offset, 0, checksummed);
    } else {
        expected = _TevoCalculateUdpChecksum(node, tx, &offset, checksummed, FALSE);
    }
    (void)_TevoSwapHeaderByteOrder(node, headers, tx);
    if (offset == 0 || offset + 2 > length) {
        // No checksum field where the calculators looked: nothing the hardware could be judged by.
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "TX checksum offload test packet was not created.\n");
        return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    }
    if (phase == kPhaseIpv4) {
        tx[offset] = 0;
        tx[offset + 1] = 0;
    }

    HWA_TRANSMIT_OPTIONS flags = TEVO_FEATURE_FLAGS;
    u32 received = 0;
    u32 receiveStatus = 0;
    const HWA_STATUS status = _TevoFeatureExchangePacket(node, params, TEVO_FEATURE_CURRENT_QUEUE, tx, length,
                                                         &flags, TEVO_FEATURE_CURRENT_QUEUE, buffers.RxBuffer,
                                                         &received, stop, &receiveStatus, NULL);
    // Frames for another station are no more an answer than no frame at all.
    if (status != 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "No packet received in TX checksum offload test.\n");
        return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    }
    const u8* rx = buffers.RxBuffer;
    const bool errorReported =
        (receiveStatus & (HWA_RX_STATUS_L4_CHECKSUM_ERROR | HWA_RX_STATUS_IPV4_CHECKSUM_ERROR)) != 0;
    // A frame that came back shorter than the checksum field shows zero there (the buffer was cleared).
    if (errorReported || Be16(rx + offset) != expected) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "TX Checksum offload failure.\n");
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Checksum = 0x%02X%02X.  Expected checksum = 0x%04X.\n",
                            rx[offset], rx[offset + 1], expected);
        return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    }
    return 0;
}

// ---- SCTP -------------------------------------------------------------------------------------------------

// Prepares the adapter for an SCTP test: started with both units on, advanced descriptors, the loopback
// set up and the node's address refreshed.
void SctpStart(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
               TEVO_STOP_FLAG stop) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)_TevoSetupLoopbackMode(node, linkSettings);
    (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
    (void)_TevoFeatureRefreshMacAddress(node);
    node->TestState = TEVO_TEST_PHASE_RUNNING;
}

// The lines of an SCTP test's receive: the descriptor dump, what a time-out prints and what a failed
// receive prints (NULL: nothing).
struct SctpReceiveLines {
    const char* Descriptor;
    const char* TimedOut;
    const char* ReceiveFailed;
};

// Sends one built SCTP frame and takes the first frame for this adapter off queue 0 with its descriptor.
// 0 when one came; 0xC86B7014 when none did (the caller says what that means).
HWA_STATUS SctpExchange(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, TEVO_FEATURE_BUFFERS& buffers,
                        u16 length, u32 descriptor[4], const SctpReceiveLines& lines, TEVO_STOP_FLAG stop) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING;
    HWA_TRANSMIT_OPTIONS flags = TEVO_FEATURE_FLAGS;
    (void)_TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), buffers.TxBuffer, length, &flags);
    (void)_TevoPrintPacket(buffers.TxBuffer, length);
    node->TestState = TEVO_TEST_PHASE_RECEIVING;

    const u32 ready = _TevoWaitForReceivedPackets(node, kSctpQueue, kSctpWaitMs, stop);
    HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    if (ready == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%s", lines.TimedOut);
    }
    for (u32 i = 0; i < ready; i++) {
        u32 size = 0;
        u32 receiveStatus = 0;
        _TevoFeaturePrepareReceive(buffers.RxBuffer, &size);
        std::memset(descriptor, 0, 4 * sizeof(u32));
        const HWA_STATUS received = HwaReceiveDataAndDescriptorOnQueue(handle, kSctpQueue, buffers.RxBuffer,
                                                                       &size, descriptor, &receiveStatus);
        HwaMaskedDebugPrint(TEVO_DEBUG_DESCRIPTOR_DUMP, lines.Descriptor, descriptor[1], descriptor[0],
                            descriptor[3], descriptor[2]);
        if (received != 0) {
            if (lines.ReceiveFailed != NULL) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%s", lines.ReceiveFailed);
            }
            break;
        }
        if (_TevoIsPacketForAdapterOnQueue(node, buffers.RxBuffer, params, kSctpQueue)) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Received Packet: \n");
            (void)_TevoPrintPacket(buffers.RxBuffer, static_cast<u16>(size));
            status = 0;
            break;
        }
    }
    return status;
}

const SctpReceiveLines kSctpTxLines = {"\nRxDescriptor: LowPart = %08X, %08X, HighPart = %08X, %08X\n",
                                       "No Packet in SCTP CRC offload test\n", NULL};
const SctpReceiveLines kSctpRxLines = {"RxDescriptor: LowPart = %08X, %08X, HighPart = %08X, %08X\n",
                                       "No packet received \n", "No packet received \n"};

// The family's verdict on an SCTP frame's descriptor; 0xC86A0003 without the callback.
HWA_STATUS SctpVerdict(TEVO_ADAPTER_NODE* node, u32 descriptor[4], u32 expectedCrc, u8* frame, u32 pass) {
    if (node->FunctionTable.VerifySctpCrcOffload == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    return node->FunctionTable.VerifySctpCrcOffload(node, descriptor, expectedCrc, frame,
                                                    static_cast<BOOLEAN>(pass));
}

// Builds the next SCTP frame into the cleared transmit buffer; 0 (after the message) when none came out.
u16 SctpBuild(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, TEVO_FEATURE_BUFFERS& buffers) {
    std::memset(buffers.TxBuffer, 0, TEVO_FEATURE_BUFFER_SIZE);
    std::memset(buffers.RxBuffer, 0, TEVO_FEATURE_BUFFER_SIZE);
    const u16 length = _TevoBuildPacket(node, params, NULL, 0, NULL, buffers.TxBuffer);
    if (length == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "SCTP Tx Packet was not created. Aborting.\n");
    }
    return length;
}

// The SCTP tests' end: offloads off, buffers back, adapter stopped.
void SctpRestore(TEVO_ADAPTER_NODE* node, TEVO_FEATURE_BUFFERS& buffers) {
    _TevoFeatureRestoreAdapter(node, TEVO_RESTORE_OFFLOADS);
    _TevoFeatureFreeBuffers(&buffers);
    _TevoFeatureRestoreAdapter(node, TEVO_RESTORE_STOP);
}

bool Usable(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    return node != NULL && params != NULL && node->AdapterHandle != NULL;
}

} // namespace

HWA_STATUS _TevoGenericTestTxChecksumOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                             HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (!Usable(node, params)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)_TevoFeatureExplicitStart(node, params, linkSettings, TEVO_DESCRIPTOR_ADVANCED,
                                    TEVO_DESCRIPTOR_LEGACY, stop, NULL);
    TEVO_FEATURE_BUFFERS buffers{};
    HWA_STATUS status = 0;
    if (!_TevoFeatureAllocateBuffers(&buffers)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_FEATURE_ERRORS, "Can't allocate Tx or Rx packet buffer.\n");
        status = _TevoMakeStatus(TEVO_STATUS_NO_TRANSMIT_RESOURCE);
    } else {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            "Starting TX checksum offload (checksum insertion) test.\n");
        u32 offloadWord = 0;
        for (u32 phase = 0; phase < kPhaseCount && status == 0; phase++) {
            const PhaseRow& row = kTxPhases[phase];
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "%s", row.Announcement);
            offloadWord |= row.OffloadBit;
            (void)HwaSetOffloadMode(handle, 0);
            const TagColumn tag = TxPhaseTag(phase, params->EnableOffloads);
            SetFormat(params, row.PacketTypes[tag]);
            offloadWord |= kTagBits[tag];
            (void)HwaSetOffloadMode(handle, offloadWord);
            node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;
            for (u64 sent = 0; sent < params->PacketsToSend && status == 0; sent++) {
                status = TxChecksumFrame(node, params, phase, offloadWord, buffers, stop);
            }
        }
    }
    _TevoFeatureRestoreAdapter(node, TEVO_RESTORE_ALL);
    _TevoFeatureFreeBuffers(&buffers);
    return status;
}

HWA_STATUS _TevoGenericTestRxChecksumOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                             HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (!Usable(node, params)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (!params->DontResetAdapter) {
        (void)HwaResetAdapter(handle);
    }
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_LEGACY);
    (void)HwaStartAdapter(handle);
    (void)_TevoSetupLoopbackMode(node, linkSettings);
    (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
    (void)_TevoFeatureRefreshMacAddress(node);
    (void)HwaSetTransmitUnit(handle, TRUE);
    (void)HwaSetReceiveUnit(handle, TRUE);
    (void)HwaSetPromiscuousMode(handle, 0);
    (void)HwaFlushReceiveQueue(handle, HwaGetCurrentRxQueue(handle));

    HWA_STATUS status = 0;
    u8* frame = _TevoFeatureAllocateBuffer();
    if (frame == NULL) {
        status = HWA_NOT_ENOUGH_SPACE;
    } else {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            "Starting RX checksum offload test to see if valid/invalid "
                            "checksums are identified correctly.\n");
        (void)HwaSetOffloadMode(handle, params->EnableOffloads);
        node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;
        HWA_TRANSMIT_OPTIONS flags = TEVO_FEATURE_FLAGS;
        for (u32 phase = kRxPhaseValid; phase <= kRxPhaseInvalid && status == 0; phase++) {
            for (u64 sent = 0; sent < params->PacketsToSend && status == 0; sent++) {
                const u16 length = _TevoBuildPacket(node, params, node->MacAddress, 0, NULL, frame);
                if (phase == kRxPhaseInvalid) {
                    u32 offset = 0;
                    (void)_TevoCalculateIpv4Checksum(node, frame, &offset);
                    if (offset + 1 < TEVO_FEATURE_BUFFER_SIZE) {
                        frame[offset + 1] = static_cast<u8>(frame[offset + 1] + 1);
                    }
                    flags |= HWA_TX_OPTION_NO_CHECKSUM;
                }
                (void)_TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), frame, length, &flags);
                // Without the family's callback nothing says the checksum was found good.
                BOOLEAN checksumGood = FALSE;
                if (node->FunctionTable.ReceiveExpectedPacket != NULL) {
                    status = node->FunctionTable.ReceiveExpectedPacket(node, params, stop, &checksumGood);
                }
                if (status == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
                    HwaMaskedDebugPrint(TEVO_DEBUG_FEATURE_ERRORS,
                                        "No packet received in IPV4 checksum test.\n");
                } else if (status == TEVO_STATUS_PACKET_FAILED_VALIDATION) {
                    HwaMaskedDebugPrint(TEVO_DEBUG_FEATURE_ERRORS,
                                        "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
                } else if (status == 0 && phase == kRxPhaseValid && !checksumGood) {
                    HwaMaskedDebugPrint(TEVO_DEBUG_FEATURE_ERRORS,
                                        "IPv4 valid checksum set IPE bit in RX descriptor incorrectly.\n");
                    status = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
                } else if (status == 0 && phase == kRxPhaseInvalid && checksumGood) {
                    HwaMaskedDebugPrint(TEVO_DEBUG_FEATURE_ERRORS,
                                        "IPv4 invalid checksum test failed to set IPE bit "
                                        "in RX descriptor correctly.\n");
                    status = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
                }
            }
        }
    }
    _TevoFeatureRestoreAdapter(node, TEVO_RESTORE_ALL);
    _TevoFeatureFreeBuffer(&frame);
    return status;
}

HWA_STATUS _TevoGenericTestSctpTxCrcOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                            HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (!Usable(node, params)) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting SCTP TX CRC offload (Checksum insertion) test.\n");
    SctpStart(node, params, linkSettings, stop);
    TEVO_FEATURE_BUFFERS buffers{};
    if (!_TevoFeatureAllocateBuffers(&buffers)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Not enough space for TxPacket or RxBuffer.\n");
        SctpRestore(node, buffers);
        return HWA_NOT_ENOUGH_SPACE;
    }
    SetFormat(params, kSctpPacketTypes[SctpTag(params->EnableOffloads)]);
    HWA_STATUS status = 0;
    for (u32 frame = 0; frame < kSctpFrames && status == 0; frame++) {
        const u16 length = SctpBuild(node, params, buffers);
        if (length == 0) {
            status = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
            break;
        }
        // A frame the send pads to whole blocks goes out with the zeros behind it, and the controller's CRC
        // runs to the end of what it sends: the CRC to expect is the one of the frame as it goes out (the
        // buffer is clear past the frame).
        const u32 sent = _TevoSentFrameLength(node->AdapterHandle, length);
        u32 offset = 0;
        const u32 expectedCrc = _TevoCalculateSctpChecksum(node, buffers.TxBuffer, &offset,
                                                           sent <= TEVO_FEATURE_BUFFER_SIZE ? sent : length, 1);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "\nExpectedChecksum = 0x%08X\n", expectedCrc);
        u32 descriptor[4] = {};
        status = SctpExchange(node, params, buffers, length, descriptor, kSctpTxLines, stop);
        if (status == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "No packet received in SCTP Tx checksum offload test.\n");
            status = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
            break;
        }
        status = SctpVerdict(node, descriptor, expectedCrc, buffers.RxBuffer, 0);
    }
    SctpRestore(node, buffers);
    return status;
}

HWA_STATUS _TevoGenericTestSctpRxCrcOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                            HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (!Usable(node, params)) {
        return HWA_PARAMETER_INVALID;
    }
    SctpStart(node, params, linkSettings, stop);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting SCTP RX CRC offload test.\n");
    TEVO_FEATURE_BUFFERS buffers{};
    if (!_TevoFeatureAllocateBuffers(&buffers)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Not enough space for TxPacket or RxBuffer.\n");
        SctpRestore(node, buffers);
        return HWA_NOT_ENOUGH_SPACE;
    }
    SetFormat(params, kSctpPacketTypes[SctpTag(params->EnableOffloads)]);
    HWA_STATUS status = 0;
    for (u32 pass = 0; pass < 2 && status == 0; pass++) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Testing SCTP RX CRC offload: Test Pass - %d.\n", pass);
        for (u32 frame = 0; frame < kSctpFrames && status == 0; frame++) {
            const u16 length = SctpBuild(node, params, buffers);
            if (length == 0) {
                status = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
                break;
            }
            if (pass == 1) {
                const u32 tagLength =
                    _TevoGetOffloadTagLength(node, TEVO_OFFLOAD_TAG_VAXT2 | TEVO_OFFLOAD_TAG_PLOE);
                // The CRC lies behind the Ethernet header, or behind the Vaxt2 or Ploe tag header.
                const u32 at = (tagLength != 0 ? tagLength : kEthernetHeaderBytes) + kSctpChecksumAfterL2;
                if (at < length) {
                    buffers.TxBuffer[at] = static_cast<u8>(buffers.TxBuffer[at] + 1);
                }
            }
            u32 descriptor[4] = {};
            status = SctpExchange(node, params, buffers, length, descriptor, kSctpRxLines, stop);
            if (status == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
                status = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
                break;
            }
            status = SctpVerdict(node, descriptor, 0, buffers.RxBuffer, pass);
        }
    }
    SctpRestore(node, buffers);
    return status;
}
