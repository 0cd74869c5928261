// Services of a gigabit diagnostics node (kelto_d_services.h).
#include "kelto_d_services.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevofamily.h"
#include "../kelto_i.h"
#include "../kelto_mactypes.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"
#include "../shared/vesk_mbx.h"
#include "../shared/vesk_regs.h"

namespace {

static_assert(TEVO_KELTO_FAMILY_BLOCK_SIZE == HWA_KELTO_STATISTICS_COUNT * sizeof(u64),
              "the family block is a copy of the module's statistics record");

// What a receive verdict waits for a frame, and the receive buffer it takes it into.
constexpr u32 kExpectedPacketWaitMs = 200;
constexpr u32 kReceiveBufferSize = TEVO_MAX_FRAME_SIZE;

// Receive write-back words (four u32): the legacy status/error word, the advanced status/error word.
constexpr u32 kLegacyStatusWord = 3;
constexpr u32 kAdvancedTypeWord = 0;
constexpr u32 kAdvancedStatusWord = 2;
constexpr u32 kAdvancedCrcError = VESK_RXD_ERROR_L4E << VESK_RXD_EXT_ERROR_SHIFT;

// The SCTP checksum of a received test frame: behind the Ethernet header (14), the IPv4 header (20) and
// the SCTP ports and verification tag (8).
constexpr u32 kSctpChecksumOffset = 14 + 20 + 8;

// The default link settings of a test: every speed up to 1000 Mb/s but 1000 half duplex; the g131 adds
// the 0x80 speed code it has always been given.
constexpr u32 kDefaultAdvertised =
    HWA_LINK_10_HALF | HWA_LINK_10_FULL | HWA_LINK_100_HALF | HWA_LINK_100_FULL | HWA_LINK_1000_FULL;
constexpr u32 kG131Advertised = kDefaultAdvertised | HWA_LINK_10G_FULL;

// The five-tuple test filters: seven filter types in turn, each with its compare byte.
constexpr u32 kFilterTypes = 7;
constexpr u16 kAllProtocols = 7; // TCP, UDP and SCTP
constexpr u32 kProtocolSelectors = 3;
constexpr u32 kFilterDestinationBase = 0x101;
constexpr u8 kDefaultQueue = 0; // where a frame no filter takes lands

// The mailbox check: one word from the PF to VF 0's mailbox and back.
constexpr u32 kMailboxWord = 0xDEADBEEFu;
constexpr u16 kMailboxVf = 0;

// The gigabit interface record of the node's adapter; NULL for a NULL node or an adapter of another
// family (whose record these handlers must not read as a gigabit one).
HWA_KELTO_ADAPTER_INTERFACE* Interface(TEVO_ADAPTER_NODE* node) {
    if (node == NULL || node->AdapterHandle == NULL ||
        HwaGetModuleNumber(node->AdapterHandle) != HWA_KELTO_MODULE) {
        return NULL;
    }
    return static_cast<HWA_KELTO_ADAPTER_INTERFACE*>(HwaGetAdapterHwStructure(node->AdapterHandle));
}

u32 MacType(TEVO_ADAPTER_NODE* node) {
    return static_cast<u32>(HwaGetMacType(node->AdapterHandle));
}

// The running totals the counter and byte-count slots report, from the interface record's statistics.
BOOLEAN ReadTotal(TEVO_ADAPTER_NODE* node, TEVO_FAMILY_TOTAL total, u64* value) {
    const HWA_KELTO_ADAPTER_INTERFACE* record = Interface(node);
    if (record == NULL) {
        return FALSE;
    }
    static constexpr u32 kCounters[] = {HWA_KELTO_COUNTER_PACKETS_TRANSMITTED,
                                        HWA_KELTO_COUNTER_OCTETS_TRANSMITTED,
                                        HWA_KELTO_COUNTER_OCTETS_RECEIVED};
    *value = record->Statistics[kCounters[total]];
    return TRUE;
}

constexpr TEVO_FAMILY_TOTALS kTotals = {ReadTotal, 0};

u32 Be32(const u8* at) {
    return static_cast<u32>(at[0]) << 24 | static_cast<u32>(at[1]) << 16 | static_cast<u32>(at[2]) << 8 |
           at[3];
}

// Refreshes the family block from the adapter's statistics.
HWA_STATUS RefreshFamilyBlock(TEVO_ADAPTER_NODE* node, u64* block) {
    return HwaGetAdapterStatistics(node->AdapterHandle, block, TEVO_KELTO_FAMILY_BLOCK_SIZE);
}

// The compare byte of a five-tuple test filter by its type (1 to 7).
u8 FilterCompareByte(u32 type) {
    switch (type) {
    case 2:
    case 3:
        return HWA_KELTO_TUPLE_MASK_NO_PORT;
    case 7:
        return 0x00; // everything compared
    default: // 1, 4, 5, 6
        return HWA_KELTO_TUPLE_MASK_NO_PROTOCOL;
    }
}

// The protocol selector of five-tuple test filter i of a type: TCP, UDP or SCTP.
u8 FilterProtocol(u32 type, u32 i) {
    switch (type) {
    case 1:
        return 0;
    case 2:
    case 6:
        return 1;
    case 3:
        return 2;
    default: // 4, 5, 7
        return static_cast<u8>(i % kProtocolSelectors);
    }
}

} // namespace

// ---- the family block
// -----------------------------------------------------------------------------------------

HWA_STATUS _TevoKeltoInitializeFamilyContext(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A block of an earlier opening is replaced, not leaked.
    if (node->FamilyContext != NULL) {
        HwaFreeMemory(node->FamilyContext, __FILE__, __LINE__);
        node->FamilyContext = NULL;
    }
    return _TevoAllocateFamilyContext(node, TEVO_KELTO_FAMILY_BLOCK_SIZE);
}

// ---- counters
// ------------------------------------------------------------------------------------------------------

HWA_STATUS _TevoKeltoGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* byteCount) {
    return _TevoGetByteTotal(node, byteCount, TEVO_TOTAL_BYTES_SENT, &kTotals);
}

HWA_STATUS _TevoKeltoGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* byteCount) {
    return _TevoGetByteTotal(node, byteCount, TEVO_TOTAL_BYTES_RECEIVED, &kTotals);
}

HWA_STATUS _TevoKeltoCountTransmittedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    (void)params;
    return _TevoCountSentPackets(node, &kTotals);
}

HWA_STATUS _TevoKeltoGetLinkState(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return _TevoGetFixedLinkState(settings,
                                  MacType(node) == HWA_KELTO_MAC_G131 ? kG131Advertised : kDefaultAdvertised);
}

HWA_STATUS _TevoKeltoGetIeeeStatistics(TEVO_ADAPTER_NODE* node, TEVO_IEEE_STATISTICS* statistics) {
    if (node == NULL || statistics == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u64* block = static_cast<u64*>(node->FamilyContext);
    if (block == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // The counters are copied whatever the refresh answered; its answer is the result.
    const HWA_STATUS status = RefreshFamilyBlock(node, block);
    statistics->GoodPacketsReceived = block[HWA_KELTO_COUNTER_GOOD_PACKETS_RECEIVED];
    statistics->CrcErrors = block[HWA_KELTO_COUNTER_CRC_ERRORS];
    statistics->MissedPackets = block[HWA_KELTO_COUNTER_MISSED_PACKETS];
    return status;
}

HWA_STATUS _TevoKeltoGetStatisticsSummary(TEVO_ADAPTER_NODE* node, void* summary) {
    if (node == NULL || summary == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    auto* record = static_cast<TEVO_STATISTICS_SUMMARY*>(summary);
    std::memset(record, 0, sizeof(*record));
    u64* block = static_cast<u64*>(node->FamilyContext);
    if (block == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // A refresh that failed says why itself; the record stays zeroed rather than showing stale counts.
    const HWA_STATUS status = RefreshFamilyBlock(node, block);
    if (status != 0) {
        return status;
    }
    record->Counter40F0 = block[HWA_KELTO_COUNTER_40F0];
    record->CrcErrors = block[HWA_KELTO_COUNTER_CRC_ERRORS];
    record->Counter4008 = block[HWA_KELTO_COUNTER_4008];
    record->GoodPacketsReceived = block[HWA_KELTO_COUNTER_GOOD_PACKETS_RECEIVED];
    record->GoodPacketsTransmitted = block[HWA_KELTO_COUNTER_GOOD_PACKETS_TRANSMITTED];
    record->TotalPacketsReceived = block[HWA_KELTO_COUNTER_PACKETS_RECEIVED];
    record->TotalPacketsTransmitted = block[HWA_KELTO_COUNTER_PACKETS_TRANSMITTED];
    return 0;
}

// ---- verdicts of the checksum offload tests
// ---------------------------------------------------------------------------

HWA_STATUS _TevoKeltoReceiveExpectedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                           TEVO_STOP_FLAG stop, BOOLEAN* checksumGood) {
    if (node == NULL || checksumGood == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 queue = HwaGetCurrentRxQueue(handle);
    u8* buffer = static_cast<u8*>(HwaAllocateMemory(kReceiveBufferSize, __FILE__, __LINE__));
    if (buffer == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    u32 descriptor[4] = {};

    // Frames for somebody else are dropped until one for this node comes.
    HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    if (_TevoReceiveFrameForNode(node, params, queue, kExpectedPacketWaitMs, buffer, kReceiveBufferSize,
                                 descriptor, stop)) {
        status = 0;
    }

    if (status == 0) {
        const u32 word = descriptor[kLegacyStatusWord];
        const u32 statusByte = word & VESK_RXD_STATUS_MASK;
        const u32 errorByte = (word >> VESK_RXD_LEGACY_ERROR_SHIFT) & VESK_RXD_STATUS_MASK;
        if ((statusByte & VESK_RXD_STATUS_IPCS) == 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
            status = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
        } else {
            *checksumGood = (errorByte & VESK_RXD_ERROR_IPE) == 0 ? TRUE : FALSE;
        }
    }
    HwaFreeMemory(buffer, __FILE__, __LINE__);
    return status;
}

HWA_STATUS _TevoKeltoVerifySctpCrcOffload(TEVO_ADAPTER_NODE* node, u32* receiveDescriptor, u32 expectedCrc,
                                          u8* frame, BOOLEAN crcCorrupted) {
    if (node == NULL || receiveDescriptor == NULL || frame == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS failed = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    // The write-back reports SCTP only from the g126 on.
    if (!_HwaKeltoMacHas(MacType(node), HWA_KELTO_CAP_G126_CLASS)) {
        return failed;
    }
    if ((receiveDescriptor[kAdvancedTypeWord] & VESK_RXD_ADV_PKTTYPE_SCTP) == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "SCTP packet is not recognized.\n");
        return failed;
    }
    const u32 report = receiveDescriptor[kAdvancedStatusWord];
    const bool crcError = (report & kAdvancedCrcError) != 0;

    if (HwaGetOffloadMode(node->AdapterHandle) == HWA_OFFLOAD_L4_HEADER_CHECKSUM) {
        // The transmit check: the CRC the hardware inserted came back and nothing found it wrong.
        const u32 carried = Be32(frame + kSctpChecksumOffset);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "\nPacketChecksum in Rx'd buffer = %08X\n", carried);
        if (!crcError && carried == expectedCrc) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "SCTP Tx CRC offload passed.\n");
            return 0;
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "SCTP CRC offload failed.\n");
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Checksum = %08X.  Expected checksum = %08X.\n", carried,
                            expectedCrc);
        return failed;
    }

    // The receive check: the CRC was checked, and found wrong exactly when the test corrupted it.
    if ((report & VESK_RXD_STATUS_L4CS) == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "TestPass 0: SCTP Rx Checksum wasn't enabled.\n");
        return failed;
    }
    if (crcCorrupted == 1) {
        if (crcError) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "TestPass1: SCTP CRC error bit set passed.\n");
            return 0;
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "TestPass1: SCTP CRC error bit set failed.\n");
        return failed;
    }
    if (!crcError) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "TestPass 0: SCTP CRC error bit not set passed.\n");
        return 0;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "TestPass 0: SCTP CRC error bit not set failed.\n");
    return failed;
}

// ---- five-tuple filters
// ---------------------------------------------------------------------------------------------

HWA_STATUS _TevoKeltoSetupFiveTupleFilter(TEVO_ADAPTER_NODE* node, void* filterRequest) {
    auto* request = static_cast<HWA_FIVE_TUPLE_FILTER_CONFIG*>(filterRequest);
    if (node == NULL || request == NULL || request->Table == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 filters = HwaGetMaxFilterCount(handle, HWA_FIVE_TUPLE_FILTER_TYPE);
    u32 queues = HwaGetReceiveQueueCount(handle);
    if (queues == 0) {
        queues = 1;
    }
    request->ProtocolMask = kAllProtocols;
    auto* table = static_cast<HWA_TUPLE_FILTER*>(request->Table);
    for (u32 i = 0; i < filters; i++) {
        HWA_TUPLE_FILTER& entry = table[i];
        const u32 type = i % kFilterTypes + 1;
        entry.Priority = static_cast<u8>(type);
        entry.MaskFlags = FilterCompareByte(type);
        entry.SourceAddress = i + 1;
        entry.DestinationAddress = i + kFilterDestinationBase;
        entry.DestinationPort = static_cast<u16>(i + 1);
        entry.Protocol = FilterProtocol(type, i);
        entry.Queue = static_cast<u8>(i % queues);
        // The per-protocol queue is where a frame of the protocol that no filter's port names lands (the
        // test expects its derived flows there). A filter of type 2 or 3 leaves the port out and takes
        // every such frame to its queue; a type-1 filter compares the port, so the other frames of its
        // protocol stay on the default queue. The entry's earlier byte (whatever the caller's table held)
        // never counts.
        if (type <= 3) {
            request->QueueByProtocol[entry.Protocol] =
                (entry.MaskFlags & HWA_KELTO_TUPLE_MASK_NO_PORT) != 0 ? entry.Queue : kDefaultQueue;
        }
        entry.ControlFlag = 1;
    }
    request->ClearAllFilters = 1;
    return HwaSetFiveTupleFilters(handle, request, TRUE);
}

// ---- virtual-function mailbox
// ---------------------------------------------------------------------------------------

HWA_STATUS _TevoKeltoTestIovMailbox(TEVO_ADAPTER_NODE* node) {
    HWA_KELTO_ADAPTER_INTERFACE* record = Interface(node);
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "\n_TevoKeltoTestIovMailbox Testing VF Mailbox\n");
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " Sending message 0xDEADBEEF from PF to VF0\n");
    u32 message = kMailboxWord;
    (void)vesk_write_mbx(&record->Hw, &message, 1, kMailboxVf);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " Receiving message on VF\n");
    u32 received = 0;
    (void)vesk_read_mbx(&record->Hw, &received, 1, kMailboxVf);
    if (received == kMailboxWord) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " Mail sent successfully\n");
        return 0;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                        " Message was not correct. Received nothing or 0x%08x instead of 0xDEADBEEF\n",
                        received);
    return _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
}
