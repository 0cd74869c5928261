// The throughput pair, the two-adapter sender/responder test, the peer test over every common link
// speed, and the link-up of both adapters at one speed.
#include "tevodiag_throughput.h"

#include <atomic>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwadevice.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevodiag_responder.h"
#include "tevopacket.h"

namespace {

// Size of each frame buffer here, the capacity handed to each receive, and the limit that the
// frame sizes in the parameters are checked against before an adapter is started.
constexpr u32 kThruBufferBytes = 16384;
// Wait between the sender's last command and the stop of its adapter.
constexpr u32 kThruSenderSettleMs = 3000;
// Gap between the receiver's two statistics reads; the second read replaces the first.
constexpr u32 kThruReceiverStatisticsMs = 1000;
// Taken from the second pass on, after the link is back up and before traffic starts.
constexpr u32 kThruPeerRetryPauseMs = 2000;
// Compared as a 64-bit number, so 0xFFFFFFFF means no target while 0x100000000 is a real one.
constexpr u64 kThruUnsetCount = 0xFFFFFFFFull;
constexpr u8 kThruBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Two ports of one device of this MAC type reach each other through an external loopback of the device.
constexpr HWA_MAC_TYPE kThruLoopedDualPortMacType = HWA_TUNDRO_MAC_T102;

constexpr HWA_DEBUG_MASK kThruTrace = TEVO_DEBUG_TEST_TRACE;
constexpr HWA_DEBUG_MASK kThruErrors = TEVO_DEBUG_TEST_ERRORS;
constexpr HWA_DEBUG_MASK kThruEntry = HWA_DEBUG_FUNCTION_ENTRY;

// Takes the pointer by reference so that the owner's own copy is cleared and cannot be used or
// freed again by mistake.
void ThruFree(u8*& buffer) {
    _TevoFreeBuffer(buffer);
    buffer = NULL;
}

// Turns a missing text into an empty string, because the result goes straight to a %s conversion.
const char* ThruStatusText(HWA_STATUS status) {
    const char* text = TevoGetStatusText(status, NULL);
    return text != NULL ? text : "";
}

// Low byte first whatever the host's byte order, so both ends of the pair agree: 0x0102 is stored
// as 02 01 followed by six zero bytes. ThruGetLe64 is the inverse.
void ThruPutLe64(u8* at, u64 value) {
    for (u32 i = 0; i < 8; ++i) {
        at[i] = static_cast<u8>(value >> (8 * i));
    }
}

u64 ThruGetLe64(const u8* at) {
    u64 value = 0;
    for (u32 i = 0; i < 8; ++i) {
        // The byte is widened before the shift; a plain int could not be shifted by the 32 to 56
        // bits that the upper four bytes need.
        value |= static_cast<u64>(at[i]) << (8 * i);
    }
    return value;
}

// An all-zero address stands for "no source configured", which makes ThruPartner learn its partner
// instead.
bool ThruIsZeroAddress(const u8* address) {
    static constexpr u8 kZero[6] = {0, 0, 0, 0, 0, 0};
    return std::memcmp(address, kZero, 6) == 0;
}

// The partner of a throughput test: the configured source, else the source of the first command frame
// accepted. Command frames from anybody else are not obeyed.
struct ThruPartner {
    // Holds a meaningful address only while Known is true.
    u8 Address[6] = {0, 0, 0, 0, 0, 0};
    bool Known = false;

    explicit ThruPartner(const TEVO_TXRX_PARAMETERS& params) {
        // Both conditions are needed. With the restriction on but a zero address, Known stays
        // false and the first command frame decides, just as with the restriction off.
        if (params.RestrictToExpectedSource == TRUE && !ThruIsZeroAddress(params.ExpectedSourceAddress)) {
            std::memcpy(Address, params.ExpectedSourceAddress, 6);
            Known = true;
        }
    }

    // TRUE when the command frame comes from the partner (learning the partner from the first one).
    bool Accept(const u8* frame) {
        // Bytes 6 to 11 of an Ethernet frame are its source address. Callers test the command
        // before calling this, so an ordinary data frame never becomes the partner. Once learned,
        // the partner stays fixed for the life of this object, which is one wait or one count.
        if (!Known) {
            std::memcpy(Address, frame + 6, 6);
            Known = true;
            return true;
        }
        return std::memcmp(Address, frame + 6, 6) == 0;
    }
};

// The command of a received frame long enough to hold one, else 0.
u32 ThruCommand(const u8* frame, u32 length) {
    // The length test comes first because a short frame would leave bytes of an earlier frame in
    // the buffer where the command is looked for.
    return length >= TEVO_COMMAND_DATA_OFFSET ? _TevoGetPacketCommand(frame) : TEVO_RESPONDER_COMMAND_NONE;
}


// A count of PacketsToSend or PacketsToReceive that sets a target (0 and 0xFFFFFFFF leave it open).
bool ThruCountSet(u64 count) {
    // Both exclusions apply to the two-adapter test's send and receive targets, which treat an
    // open target differently: see receiveMet and sendMet there.
    return count != 0 && count != kThruUnsetCount;
}

// ---- the throughput sender's phases --------------------------------------------------------------------

// Waits for the partner's command 5 until the flag is 1. TRUE with the count asked for.
bool ThruWaitForPacketCount(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* buffer,
                            TEVO_STOP_FLAG stop, u64* count) {
    ThruPartner partner(*params);
    // There is no time limit of its own here: failed polls, other frames and foreign commands all
    // lead back to this test, so without a count command the wait lasts until the flag is set.
    while (!_TevoStopRequested(stop)) {
        // Set anew in each round, since the receive replaces the capacity with the length of the
        // frame it took.
        u32 length = kThruBufferBytes;
        if (_TevoPollForAndReceivePacket(node, params, 0, buffer, &length, stop, NULL) != 0) {
            continue;
        }
        // The eight count bytes must be present as well as the command, otherwise ThruGetLe64
        // would read past the received data.
        if (ThruCommand(buffer, length) != TEVO_RESPONDER_COMMAND_PACKET_COUNT ||
            length < TEVO_COMMAND_DATA_OFFSET + 8) {
            continue;
        }
        if (!partner.Accept(buffer)) {
            HwaMaskedDebugPrint(kThruTrace, "Ignored a packet count command from an unexpected source\n");
            continue;
        }
        *count = ThruGetLe64(buffer + TEVO_COMMAND_DATA_OFFSET);
        // The message shows the low 32 bits only; the count handed back keeps all 64.
        HwaMaskedDebugPrint(kThruTrace, "Packets To Send = (UINT32)%d\n", static_cast<int>(static_cast<u32>(*count)));
        return true;
    }
    return false;
}

// Sends count - 1 broadcast frames (none for a count of 0) until the flag is 1. The first failing
// transmission's status, else 0.
HWA_STATUS ThruSendFrames(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* buffer, u64 count,
                          TEVO_STOP_FLAG stop) {
    // The stop command that follows is the last of the count.
    const u64 frames = count == 0 ? 0 : count - 1;
    // A count of 10 gives 9 frames here, and the caller's stop command makes the tenth. A count of
    // 1 gives none. The separate case for 0 keeps 0 - 1 from wrapping to an almost endless run.
    for (u64 sent = 0; sent < frames && !_TevoStopRequested(stop); ++sent) {
        // Built inside the loop, so the contents and the length may differ from frame to frame;
        // the length returned is the one transmitted.
        const u16 length = TevoBuildPacket(node, params, kThruBroadcast, 0, NULL, buffer);
        const HWA_STATUS status = _TevoSendOnePacket(node, params, 0, buffer, length, NULL);
        if (status != 0) {
            HwaMaskedDebugPrint(kThruErrors, "HwaTransmitDataAndConfirm Failed code %x - %s\n", status,
                                ThruStatusText(status));
            // Ends the run at the first failure. The caller still sends the stop command, so the
            // receiver is not left counting.
            return status;
        }
    }
    return 0;
}

// ---- the throughput receiver's count --------------------------------------------------------------------

// Takes the frames waiting until PacketsToReceive frames arrived, the partner's stop command arrived or
// the flag is 1. The last receive's status.
HWA_STATUS ThruCountFrames(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* buffer, TEVO_STOP_FLAG stop) {
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    ThruPartner partner(*params);
    // Stays 0 when nothing is ever received, so a count ended by the flag alone is reported as
    // success.
    HWA_STATUS result = 0;
    // Data frames only. The stop command is added to the node's PacketsReceived but not to this
    // number.
    u64 frames = 0;
    while (!_TevoStopRequested(stop)) {
        u32 waiting = 0;
        // A failed query is treated as an empty queue: the loop pauses briefly and asks again.
        if (HwaGetReceiveResourceCount(handle, &waiting) != 0) {
            waiting = 0;
        }
        // The flag is tested here too, so that a long backlog does not delay a stop.
        for (u32 i = 0; i < waiting && !_TevoStopRequested(stop); ++i) {
            u32 length = kThruBufferBytes;
            u32 status = 0;
            // Each receive overwrites the result, so an earlier failure disappears when a later
            // frame arrives. A failed receive is skipped but still uses up one turn of this loop.
            result = HwaReceiveData(handle, buffer, &length, &status);
            if (result != 0) {
                continue;
            }
            // Keeps the length within the buffer before the command test relies on it.
            if (length > kThruBufferBytes) {
                length = kThruBufferBytes;
            }
            // Tested before the frame is counted, because the stop command ends the run and must
            // not be taken for data.
            if (ThruCommand(buffer, length) == TEVO_RESPONDER_COMMAND_STOP) {
                // A stop command from someone else is dropped before either counter is touched.
                if (!partner.Accept(buffer)) {
                    HwaMaskedDebugPrint(kThruTrace, "Ignored a stop command from an unexpected source\n");
                    continue;
                }
                // The sender sends one data frame fewer than it was asked for, so the stop command
                // has to be counted to complete the number: for 10, that is 9 data frames and this
                // one.
                _TevoCounterAdd(&node->TestStatistics.PacketsReceived, 1);
                // The break leaves just the inner loop; the outer loop depends on this write to
                // end.
                _TevoWriteStopFlag(stop, TEVO_THROUGHPUT_FINISHED);
                break;
            }
            _TevoCounterAdd(&node->TestStatistics.PacketsReceived, 1);
            frames++;
            // The number is at least 1 here, so a target of 0 never matches and the count runs
            // until the stop command or the flag.
            if (frames == params->PacketsToReceive) {
                _TevoWriteStopFlag(stop, TEVO_THROUGHPUT_FINISHED);
                break;
            }
        }
        // Pauses only when the queue was empty; while frames are waiting they are drained without
        // delay.
        if (waiting == 0) {
            HwaDelayMicroseconds(5);
        }
    }
    return result;
}

// ---- the two-adapter test's frame --------------------------------------------------------------------------

struct ThruDualBuffers {
    // TxA is what A sends and stays untouched as the reference for the comparison. RxB takes the
    // frame at B and is sent back from the same memory. RxA takes the returned frame.
    u8* TxA = NULL;
    u8* RxA = NULL;
    u8* RxB = NULL;

    // The constructor cannot report a failed allocation, so Ok() must be checked before a buffer
    // is used.
    ThruDualBuffers() : TxA(_TevoAllocateBuffer(kThruBufferBytes)), RxA(_TevoAllocateBuffer(kThruBufferBytes)), RxB(_TevoAllocateBuffer(kThruBufferBytes)) {}
    // Releases whatever was allocated on every way out, including the case where only some of the
    // three allocations succeeded.
    ~ThruDualBuffers() {
        ThruFree(TxA);
        ThruFree(RxA);
        ThruFree(RxB);
    }
    // A copy would hold the same three pointers and free them a second time.
    ThruDualBuffers(const ThruDualBuffers&) = delete;
    ThruDualBuffers& operator=(const ThruDualBuffers&) = delete;
    bool Ok() const { return TxA != NULL && RxA != NULL && RxB != NULL; }
};

// One frame from A to B and back. 0 when it went round (and, with VerifyReceiveData, matched or
// ContinueAfterVerifyError lets a mismatch pass); else the failure that ends the test.
HWA_STATUS ThruDualExchange(TEVO_ADAPTER_NODE* a, TEVO_ADAPTER_NODE* b, TEVO_TXRX_PARAMETERS* params,
                            ThruDualBuffers& buffers, u16 length, u32 queueB, TEVO_STOP_FLAG stop) {
    const HWA_ADAPTER_HANDLE handleA = a->AdapterHandle;
    const HWA_ADAPTER_HANDLE handleB = b->AdapterHandle;
    // Must come before the current transmit queue is read for the send below, so that this frame
    // already goes out on the newly chosen queue.
    if (params->TxQueueNumber == TEVO_QUEUE_ROTATE) {
        _TevolsetTestQueue(a, params, TRUE);
    }
    HWA_STATUS status = _TevoSendOnePacket(a, params, HwaGetCurrentTxQueue(handleA), buffers.TxA, length, NULL);
    if (status != 0) {
        HwaMaskedDebugPrint(kThruErrors, "HwaTransmitDataAndConfirm failed code %08x, %s\n", status,
                            ThruStatusText(status));
        return status;
    }

    // The expected source changes with the direction: A's address for the way out, B's for the way
    // back. This writes into the caller's parameters, which keep the last address after the test.
    if (params->RestrictToExpectedSource == TRUE) {
        std::memcpy(params->ExpectedSourceAddress, a->MacAddress, 6);
    }
    u32 receivedB = kThruBufferBytes;
    status = _TevoPollForAndReceivePacket(b, params, HwaGetCurrentRxQueue(handleB), buffers.RxB, &receivedB, stop, NULL);
    if (status != 0) {
        HwaMaskedDebugPrint(kThruErrors, "Packet was sent but was not received by responder\n");
        return status;
    }

    // Anything but exactly TRUE in SmartEchoDisabled means that B answers with the addresses
    // turned round.
    const bool swapped = params->SmartEchoDisabled != TRUE;
    if (swapped) {
        // The order matters: the old source must be copied to the destination before B's address
        // overwrites it, or A's address would be lost and the frame would not be addressed back to
        // A.
        std::memcpy(buffers.RxB, buffers.RxB + 6, 6);
        std::memcpy(buffers.RxB + 6, b->MacAddress, 6);
    }
    // Sends back as many bytes as B received, not the length A sent, so a change of length on the
    // way out reaches the comparison at A.
    status = _TevoSendOnePacket(b, params, queueB, buffers.RxB, receivedB, NULL);
    if (status != 0) {
        HwaMaskedDebugPrint(kThruErrors, "Responder was unable to transmit on queue %d failed code %08x, %s\n",
                            static_cast<int>(queueB), status, ThruStatusText(status));
        return status;
    }

    // Without the swap the returned frame still carries A's address as its source, so the
    // expectation set for the way out has to stay.
    if (params->RestrictToExpectedSource == TRUE && swapped) {
        std::memcpy(params->ExpectedSourceAddress, b->MacAddress, 6);
    }
    u32 receivedA = kThruBufferBytes;
    status = _TevoPollForAndReceivePacket(a, params, HwaGetCurrentRxQueue(handleA), buffers.RxA, &receivedA, stop, NULL);
    if (status != 0) {
        HwaMaskedDebugPrint(kThruErrors, "Packet was not received from the responder\n");
        return status;
    }

    // The reference is TxA with the length A sent, while the received side uses its own length.
    if (params->VerifyReceiveData == TRUE &&
        !_TevoComparePackets(a, buffers.RxA, receivedA, buffers.TxA, length, params->PacketVerifyPercentage)) {
        HwaMaskedDebugPrint(kThruErrors, "Packet was received but failed verification (corrupted)\n");
        // The mismatch has already been printed at this point, so a test that continues still
        // leaves a trace of it.
        if (params->ContinueAfterVerifyError != TRUE) {
            return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
        }
    }
    return 0;
}

// ---- the peer test's speed table --------------------------------------------------------------------------

struct ThruPeerSpeed {
    // Used twice: as the bit looked for in both adapters' capabilities, and as the one speed
    // advertised when linking.
    u32 Capability;
    const char* Message;
    u32 PacketsToSend;
};

// Row order is part of the behaviour: speeds are tried from the slowest up, and the row number is
// added to the test state. The capability bits do not rise with the speed (2.5 gbit is 0x0400, 10
// gbit is 0x0080), so do not sort by them. A row left out at the end would be zero and could never
// match.
constexpr ThruPeerSpeed kThruPeerSpeeds[TEVO_PEER_SPEED_POSITIONS] = {
    {0x0002, "Link 10mbit entered for testing\n", TEVO_PEER_PACKETS_LOW_SPEED},
    {0x0008, "Link 100mbit entered for testing\n", TEVO_PEER_PACKETS_100_MBIT},
    {0x0020, "Link 1 gbit entered for testing\n", TEVO_PEER_PACKETS_HIGH_SPEED},
    {0x0400, "Link 2.5 gbit entered for testing\n", TEVO_PEER_PACKETS_HIGH_SPEED},
    {0x0800, "Link 5 gbit entered for testing\n", TEVO_PEER_PACKETS_HIGH_SPEED},
    {0x0080, "Link 10 gbit entered for testing\n", TEVO_PEER_PACKETS_HIGH_SPEED},
    {0x0100, "Link 20 gbit entered for testing\n", TEVO_PEER_PACKETS_HIGH_SPEED},
    {0x1000, "Link 25 gbit entered for testing\n", TEVO_PEER_PACKETS_HIGH_SPEED},
    {0x0200, "Link 40 gbit entered for testing\n", TEVO_PEER_PACKETS_HIGH_SPEED},
    {0x2000, "Link 50 gbit entered for testing\n", TEVO_PEER_PACKETS_HIGH_SPEED},
    {0x4000, "Link 100 gbit entered for testing\n", TEVO_PEER_PACKETS_HIGH_SPEED},
};

// Failures after which the peer test tries the same speed again.
bool ThruPeerRetries(HWA_STATUS status) {
    // The missing link meant here is one reported by the two-adapter test itself. A failure to
    // link before that test ends the speed without coming through this function.
    return status == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED || status == HWA_ADAPTER_NO_LINK ||
           status == HWA_TRANSMIT_TIMEOUT;
}

// The two ports of one looped dual-port device are linked through the device's external loopback.
u32 ThruPeerLoopbackMode(TEVO_ADAPTER_NODE* a, TEVO_ADAPTER_NODE* b) {
    const u32 locationA = a->DeviceLocation.Location;
    const u32 locationB = b->DeviceLocation.Location;
    // Bus and device are compared but the function number is not, since two ports of one device
    // differ just there.
    const bool sameDevice = HWA_LOCATION_BUS(locationA) == HWA_LOCATION_BUS(locationB) &&
                            HWA_LOCATION_DEVICE(locationA) == HWA_LOCATION_DEVICE(locationB);
    // Asking A alone is enough, because the answer only counts when both ports belong to the same
    // device.
    const HWA_MAC_TYPE macType = static_cast<HWA_MAC_TYPE>(HwaGetMacType(a->AdapterHandle) & 0xFFFFFFFFu);
    return sameDevice && macType == kThruLoopedDualPortMacType ? HWA_LOOPBACK_EXTERNAL : HWA_LOOPBACK_NONE;
}

// Runs up to five passes of the two-adapter test at one speed. The result of the last pass, or the
// link failure.
HWA_STATUS ThruPeerRunSpeed(TEVO_ADAPTER_NODE* a, TEVO_ADAPTER_NODE* b, TEVO_TXRX_PARAMETERS* params,
                            HWA_LINK_SETTINGS* settings, u32 position, TEVO_STOP_FLAG stop) {
    // Returned unchanged when the flag is already set and no pass is run.
    HWA_STATUS result = _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    for (u32 pass = 0; pass < TEVO_PEER_PASSES_PER_SPEED && !_TevoStopRequested(stop); ++pass) {
        // Tells a poller which speed is being linked, as an offset from the first linking phase:
        // position 2 is 1 gbit.
        a->TestState = static_cast<s32>(TEVO_TEST_PHASE_LINKING_PEERS_FIRST + position);
        // Needed in every pass, not just the first, because the two-adapter test stops both
        // adapters when it ends. That function makes several attempts itself, so its failure is
        // not retried here. A stop request during linking also ends up as the no-link status.
        if (!_TevoLinkBothAdaptersAtSpeed(a, b, settings, stop)) {
            result = HWA_ADAPTER_NO_LINK;
            HwaMaskedDebugPrint(kThruErrors, "Breaking out due to no link\n");
            break;
        }
        if (pass > 0) {
            HwaDelayMilliseconds(kThruPeerRetryPauseMs);
        }
        HwaMaskedDebugPrint(kThruTrace, "Calling TevoTestDualAdapterSenderResponder\n");
        a->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;
        // No link settings are passed: the link was just made, and the caller has set the
        // parameters so that the test neither resets nor starts the adapters again.
        result = _TevoGenericTestDualAdapterSenderResponder(a, b, params, NULL, 0, NULL, stop);
        if (result == 0) {
            break;
        }
        // The result keeps the failure while the loop goes on, so if the last pass fails in this
        // way, its status is what the caller gets.
        if (ThruPeerRetries(result)) {
            HwaMaskedDebugPrint(kThruErrors, "Error: %s on pass %d. Retrying....\n", ThruStatusText(result),
                                static_cast<int>(pass));
            continue;
        }
        HwaMaskedDebugPrint(kThruErrors, "Error: %s on pass %d. breaking and ending test...\n",
                            ThruStatusText(result), static_cast<int>(pass));
        break;
    }
    return result;
}

// Both ends of the throughput pair start the same way: start the adapter, clear its counters and wait
// for link, telling the caller's poller what stage it is in. Returns 0 or HWA_ADAPTER_NO_LINK.
HWA_STATUS ThruStartAndWaitForLink(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                   TEVO_TXRX_PARAMETERS* params, TEVO_STOP_FLAG stop, const char* role) {
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    (void)TevoClearAdapterStatistics(node);
    // The flag works in both directions: the caller uses it to ask for a stop, and the test uses
    // it to report its stage.
    _TevoWriteStopFlag(stop, TEVO_THROUGHPUT_WAITING_FOR_LINK);
    // The status of the start is dropped, so this wait alone decides whether the test goes on. On
    // failure the stage stays at waiting for link until the caller writes the finished value.
    if (!TevoWaitForLink(node, stop, 0)) {
        HwaMaskedDebugPrint(kThruErrors, "Throughput %s: the adapter has no link\n", role);
        return HWA_ADAPTER_NO_LINK;
    }
    _TevoWriteStopFlag(stop, TEVO_THROUGHPUT_RUNNING);
    return 0;
}

} // namespace

// =====================================================================================================
// The throughput pair
// =====================================================================================================

HWA_STATUS _TevoGenericTestThroughputSender(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                            TEVO_TXRX_PARAMETERS* params, TEVO_STOP_FLAG stop) {
    // The link settings are not checked here; they are only passed on to the start.
    if (node == NULL || params == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Checked before the adapter is started, so a refusal leaves the adapter and the flag as they
    // were.
    if (!_TevoFrameSizesFit(params, kThruBufferBytes, kThruBufferBytes,
                            "_TevoGenericTestThroughputSender")) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HWA_STATUS result = ThruStartAndWaitForLink(node, linkSettings, params, stop, "sender");
    if (result == 0) {
        u8* buffer = _TevoAllocateBuffer(kThruBufferBytes);
        // Falls through to the common end instead of returning, because the adapter has been
        // started and must be stopped.
        if (buffer == NULL) {
            HwaMaskedDebugPrint(kThruErrors, "Throughput sender: no frame buffer\n");
            result = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            u64 count = 0;
            // False means that the flag was set before a count came. No data frames are sent then,
            // but the stop command still is.
            if (ThruWaitForPacketCount(node, params, buffer, stop, &count)) {
                (void)TevoClearAdapterStatistics(node);
                // The statistics are cleared just before this, so they cover the counted frames
                // and not the traffic seen while waiting.
                result = ThruSendFrames(node, params, buffer, count, stop);
            }
            ThruFree(buffer);
            // The stop command ends the receiver's count; a failed frame keeps its status.
            const HWA_STATUS stopSent =
                _TevoSendResponderCommand(node, kThruBroadcast, TEVO_RESPONDER_COMMAND_STOP, NULL, 0);
            // The first failure wins: the stop command's status is reported only if all frames
            // went out.
            if (result == 0) {
                result = stopSent;
            }
        }
    }
    // Reached with or without a link, so a poller sees the end in either case. The adapter is
    // stopped only after the settling time.
    _TevoWriteStopFlag(stop, TEVO_THROUGHPUT_FINISHED);
    HwaDelayMilliseconds(kThruSenderSettleMs);
    (void)HwaStopAdapter(handle);
    return result;
}

HWA_STATUS _TevoGenericTestThroughputReceiver(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                              TEVO_TXRX_PARAMETERS* params, TEVO_STOP_FLAG stop,
                                              TEVO_IEEE_STATISTICS* statistics) {
    if (node == NULL || params == NULL || stop == NULL || statistics == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Allocated before the adapter is started, so a failure can return at once with nothing to
    // undo.
    u8* buffer = _TevoAllocateBuffer(kThruBufferBytes);
    if (buffer == NULL) {
        HwaMaskedDebugPrint(kThruErrors, "Throughput receiver: no frame buffer\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HWA_STATUS result = ThruStartAndWaitForLink(node, linkSettings, params, stop, "receiver");
    if (result == 0) {
        u8 count[8];
        // The count travels as eight bytes, low byte first, which is the form
        // ThruWaitForPacketCount reads.
        ThruPutLe64(count, params->PacketsToReceive);
        // Broadcast, so the sender's address need not be known. It is sent once and not repeated,
        // so the sender's adapter has to be up and receiving by then.
        result = _TevoSendResponderCommand(node, kThruBroadcast, TEVO_RESPONDER_COMMAND_PACKET_COUNT, count,
                                           static_cast<u32>(sizeof(count)));
        if (result != 0) {
            // Without the count the sender never starts; waiting would only wait for the stop flag.
            HwaMaskedDebugPrint(kThruErrors, "Throughput receiver: the packet count command failed code %x - %s\n",
                                result, ThruStatusText(result));
        } else {
            result = ThruCountFrames(node, params, buffer, stop);
        }
    }
    // Covers the ways out that did not set the value during the count, such as a missing link or a
    // failed command.
    _TevoWriteStopFlag(stop, TEVO_THROUGHPUT_FINISHED);
    (void)TevoGetIeeeStatistics(node, statistics);
    // Gives late frames time to reach the counters; the second read then overwrites the first.
    HwaDelayMilliseconds(kThruReceiverStatisticsMs);
    (void)TevoGetIeeeStatistics(node, statistics);
    // Set after both reads, as each of them is given the whole structure to fill.
    statistics->ExpectedPackets = params->PacketsToReceive;
    ThruFree(buffer);
    (void)HwaStopAdapter(handle);
    return result;
}

// =====================================================================================================
// Two adapters of this process
// =====================================================================================================

HWA_STATUS _TevoGenericTestDualAdapterSenderResponder(TEVO_ADAPTER_NODE* nodeA, TEVO_ADAPTER_NODE* nodeB,
                                                      TEVO_TXRX_PARAMETERS* params,
                                                      HWA_LINK_SETTINGS* linkSettings, u16 dataLength,
                                                      void* data, TEVO_STOP_FLAG stop) {
    // Data and link settings may be NULL here; the peer test passes NULL for both.
    if (nodeA == NULL || nodeB == NULL || params == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    static const char kName[] = "_TevoGenericTestDualAdapterSenderResponder";
    HwaMaskedDebugPrint(kThruEntry, "Entering %s\n", kName);
    if (!_TevoFrameSizesFit(params, kThruBufferBytes, kThruBufferBytes, kName)) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handleA = nodeA->AdapterHandle;
    const HWA_ADAPTER_HANDLE handleB = nodeB->AdapterHandle;
    (void)_TevoStartAdapterForTest(nodeA, params, linkSettings, TRUE);
    (void)_TevoStartAdapterForTest(nodeB, params, linkSettings, TRUE);
    if (params->ClearStatsCounts == TRUE) {
        (void)TevoClearAdapterStatistics(nodeA);
        (void)TevoClearAdapterStatistics(nodeB);
    }
    _TevolsetTestQueue(nodeA, params, TRUE);
    _TevolsetTestQueue(nodeA, params, FALSE);
    // Read once, so B answers on the same queue for the whole run even when A rotates its transmit
    // queue.
    const u32 queueB = HwaGetCurrentTxQueue(handleB);
    const bool receiveTargetSet = ThruCountSet(params->PacketsToReceive);
    const bool sendTargetSet = ThruCountSet(params->PacketsToSend);

    HWA_STATUS result = 0;
    nodeA->TestState = TEVO_TEST_PHASE_WAITING_FOR_LINK;
    // Reduces the parameter to exactly TRUE or FALSE before it is passed on.
    const BOOLEAN force = params->IgnoreLinkStatus == TRUE ? TRUE : FALSE;
    const bool linkA = _TevoPollForLink(nodeA, stop, 0, force) == TRUE;
    // B is polled only when A has link, so one dead port does not cost two waits.
    const bool linkB = linkA && _TevoPollForLink(nodeB, stop, 0, force) == TRUE;
    if (!linkA || !linkB) {
        result = HWA_ADAPTER_NO_LINK;
        HwaMaskedDebugPrint(kThruErrors,
                            "Test did not start because one of the adapters did not have link - returning 0x%x\n",
                            result);
    } else {
        // Lives in this block, so the buffers are freed before the adapters are stopped below.
        ThruDualBuffers buffers;
        if (!buffers.Ok()) {
            HwaMaskedDebugPrint(kThruErrors, "%s could not allocate its frame buffers\n", kName);
            result = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            _TevoDetermineAndRunTxRxCallback(nodeA);
            nodeA->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;
            // The counters are cleared only on request, so the targets are measured from here.
            // With 500 already sent and a target of 100, the send target is met at 600.
            const u64 sentBase = _TevoCounterRead(&nodeA->TestStatistics.PacketsSent);
            const u64 receivedBase = _TevoCounterRead(&nodeA->TestStatistics.PacketsReceived);
            const bool rebuild = params->GenerateRandomPacketData == TRUE ||
                                 params->GenerateRandomPacketSize == TRUE ||
                                 params->GenerateRandomPayloadData == TRUE;
            u16 length = 0;
            bool built = false;
            for (u32 counter = 0; !_TevoStopRequested(stop); ++counter) {
                // Without random contents or sizes the first frame is built once and sent again in
                // each round, so TxA must not be altered by the exchange.
                if (!built || rebuild) {
                    (void)_TevoLsetIpSec(nodeA, params, counter);
                    length = _TevoBuildPacket(nodeA, params, nodeB->MacAddress, dataLength,
                                              static_cast<const u8*>(data), buffers.TxA);
                    built = true;
                }
                result = ThruDualExchange(nodeA, nodeB, params, buffers, length, queueB, stop);
                if (result != 0) {
                    break;
                }
                // An open receive target counts as met, so it never holds up the end.
                const bool receiveMet =
                    !receiveTargetSet ||
                    _TevoCounterRead(&nodeA->TestStatistics.PacketsReceived) - receivedBase >=
                        params->PacketsToReceive;
                // An open send target is never met, so such a run goes on until the flag is set or
                // an exchange fails, even when the receive target has been reached.
                const bool sendMet =
                    sendTargetSet &&
                    _TevoCounterRead(&nodeA->TestStatistics.PacketsSent) - sentBase >= params->PacketsToSend;
                if (receiveMet && sendMet) {
                    break;
                }
                _TevoDetermineAndRunTxRxCallback(nodeA);
            }
        }
    }
    (void)HwaStopAdapter(handleA);
    (void)HwaStopAdapter(handleB);
    HwaMaskedDebugPrint(kThruTrace, "_TevoGenericTestDualAdapterSenderResponder returning 0x%08x!\n", result);
    return result;
}

// =====================================================================================================
// Two local adapters at every common speed
// =====================================================================================================

BOOLEAN _TevoLinkBothAdaptersAtSpeed(TEVO_ADAPTER_NODE* nodeA, TEVO_ADAPTER_NODE* nodeB,
                                     HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    // The link settings are required here, unlike in the two-adapter test, because their speed is
    // read for the failure message.
    if (nodeA == NULL || nodeB == NULL || linkSettings == NULL || stop == NULL) {
        return FALSE;
    }
    // Each attempt resets both adapters before either link is brought up, and both get the same
    // settings. FALSE stands for a stop request as well as for attempts used up.
    for (u32 attempt = 0; attempt < TEVO_PEER_LINK_ATTEMPTS && !_TevoStopRequested(stop); ++attempt) {
        HwaMaskedDebugPrint(kThruTrace, "Resetting both adapters\n");
        (void)HwaResetAdapter(nodeA->AdapterHandle);
        (void)HwaResetAdapter(nodeB->AdapterHandle);
        (void)HwaResetLink(nodeA->AdapterHandle, linkSettings, NULL);
        (void)HwaResetLink(nodeB->AdapterHandle, linkSettings, NULL);
        if (TevoWaitForLink(nodeA, stop, 0) && TevoWaitForLink(nodeB, stop, 0)) {
            return TRUE;
        }
        HwaMaskedDebugPrint(kThruErrors,
                            "Could not link at speed %d... resetting and retrying - previous link attempts %d\n",
                            static_cast<int>(linkSettings->AutoNegAdvertisedSpeedDuplex), static_cast<int>(attempt));
    }
    return FALSE;
}

HWA_STATUS _TevoGenericTestPeerSenderResponder(TEVO_ADAPTER_NODE* nodeA, TEVO_ADAPTER_NODE* nodeB,
                                               TEVO_TXRX_PARAMETERS* params, TEVO_STOP_FLAG stop) {
    if (nodeA == NULL || nodeB == NULL || params == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(kThruEntry, "Entering %s\n", "_TevoGenericTestPeerSenderResponder");
    HwaMaskedDebugPrint(kThruTrace, "Entering peer sender responder test.\n");
    HWA_LINK_SETTINGS settings;
    // Cleared as a whole so that the fields not set below are zero rather than stack contents.
    std::memset(&settings, 0, sizeof(settings));
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    settings.AutoNegEnabled = 1;
    settings.LoopbackMode = ThruPeerLoopbackMode(nodeA, nodeB);

    u32 capabilitiesA = 0;
    u32 capabilitiesB = 0;
    HWA_STATUS status = HwaGetLinkCapabilities(nodeA->AdapterHandle, &capabilitiesA);
    // B is asked only when A answered, so the status belongs to the first query that failed.
    if (status == 0) {
        status = HwaGetLinkCapabilities(nodeB->AdapterHandle, &capabilitiesB);
    }
    if (status != 0) {
        HwaMaskedDebugPrint(kThruErrors, "Get Link Capabilities failed - %s.\n", ThruStatusText(status));
        // The driver's own status appears only in the message above; the caller gets this general
        // one.
        return _TevoMakeStatus(TEVO_STATUS_HW_CONFIGURATION_FAILURE);
    }
    HwaMaskedDebugPrint(kThruTrace, "Link Capabilities: 0x%08x, 0x%08x\n", capabilitiesA, capabilitiesB);
    bool common[TEVO_PEER_SPEED_POSITIONS] = {};
    for (u32 position = 0; position < TEVO_PEER_SPEED_POSITIONS; ++position) {
        const u32 bit = kThruPeerSpeeds[position].Capability;
        // A speed counts only when both adapters have its bit. With 0x00A8 for A (100 mbit, 1
        // gbit, 10 gbit) and 0x0022 for B (10 mbit, 1 gbit), just the 1 gbit row is tested.
        common[position] = (capabilitiesA & bit) != 0 && (capabilitiesB & bit) != 0;
        if (common[position]) {
            HwaMaskedDebugPrint(kThruTrace, "%s", kThruPeerSpeeds[position].Message);
        }
    }

    // These keep the two-adapter test from undoing the link that ThruPeerRunSpeed has just made.
    // They are written into the caller's parameters and not restored, as is the packet count set
    // for each speed.
    params->DontResetAdapter = TRUE;
    params->DontStartAdapter = TRUE;
    params->ClearStatsCounts = TRUE;

    HWA_STATUS result = 0;
    bool tried = false;
    // The first speed that ends with a failure ends the whole test, so faster speeds are not tried
    // after it.
    for (u32 position = 0; position < TEVO_PEER_SPEED_POSITIONS && result == 0; ++position) {
        if (_TevoStopRequested(stop)) {
            HwaMaskedDebugPrint(kThruTrace, "Breaking due to user hitting escape - pass %d\n",
                                static_cast<int>(position));
            break;
        }
        if (!common[position]) {
            continue;
        }
        tried = true;
        // Only the send target depends on the speed; the receive target stays as the caller set it
        // and must be met as well.
        params->PacketsToSend = kThruPeerSpeeds[position].PacketsToSend;
        // Advertises a single speed, so auto-negotiation can only settle on the one under test.
        settings.AutoNegAdvertisedSpeedDuplex = kThruPeerSpeeds[position].Capability;
        HwaMaskedDebugPrint(kThruTrace, "Linking at speed %d (0=10, 1=100, 2=1gb, 3=10gb)\n", static_cast<int>(position));
        result = ThruPeerRunSpeed(nodeA, nodeB, params, &settings, position, stop);
        HwaMaskedDebugPrint(kThruTrace, "Pass %d of TevoTestDualAdapterSenderResponder returned code 0x%08x %s\n",
                            static_cast<int>(position), result, ThruStatusText(result));
    }
    // Without this, a pair with no speed in common would return 0 and look like a passed test.
    if (!tried && result == 0) {
        HwaMaskedDebugPrint(kThruErrors,
                            "The test was unable to run. No link speeds were in common on the two adapters.\n");
        return _TevoMakeStatus(TEVO_STATUS_NO_COMPATIBLE_LINK_SPEED);
    }
    return result;
}
