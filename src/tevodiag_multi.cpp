// The multi-adapter engines: the rotating exchange between cabled adapters and the lock-step run through
// external loopback plugs, over the API's multi-adapter list.
#include "tevodiag_multi.h"

#include <atomic>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

namespace {

// All ones in 32 bits, held in a 64-bit counter type. As a packet count it means that no target is
// set.
constexpr u64 kMultiNoTarget = 0xFFFFFFFFull;
constexpr u32 kMultiDefaultExchangePacingUs = 100;
constexpr u32 kMultiDefaultLockstepPacingUs = 2;
// The builder may put the fabric tag in front of a frame of the largest size.
constexpr u32 kMultiFrameBufferBytes = TEVO_MAX_FRAME_SIZE + TEVO_FABRIC_TAG_BYTES;
constexpr u32 kMultiLockstepReceiveBytes = TEVO_MAX_FRAME_SIZE;

// Only the exact value TRUE counts as set; another nonzero byte in a parameter block reads as off.
bool MultiIsSet(BOOLEAN flag) {
    return flag == TRUE;
}

// Zero and the no-target value are treated alike, so a limit exists only for counts such as 1000.
bool MultiHasTarget(u64 count) {
    return count != 0 && count != kMultiNoTarget;
}

// Without random data a row's frame is built once and then both sent again and used as the compare
// reference for the rest of the run. Either random option forces a new build at each turn.
bool MultiNeedsNewFrame(bool built, const TEVO_TXRX_PARAMETERS* params) {
    return !built || MultiIsSet(params->GenerateRandomPacketData) || MultiIsSet(params->GenerateRandomPayloadData);
}

// The phase is written after the callback, so the node shows transmitting and receiving whatever
// the callback left in TestState.
void MultiEnterTxRxPhase(TEVO_ADAPTER_NODE* node) {
    _TevoDetermineAndRunTxRxCallback(node);
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;
}

// The disable flag wins over any configured value. A value of 0 selects the caller's default and
// does not mean no delay.
void MultiPace(const TEVO_TXRX_PARAMETERS* params, u32 defaultUs) {
    if (MultiIsSet(params->TxPacketPacingDisabled)) {
        return;
    }
    HwaDelayMicroseconds(params->PacketPacingMicrosecondValue != 0 ? params->PacketPacingMicrosecondValue
                                                                   : defaultUs);
}

// Every frame the parameters and the caller's data may make, on every row's node, must fit the frame
// buffers; the reason is printed under 'caller' when one does not.
bool MultiFramesFit(const TEVO_MULTI_ADAPTER_ENTRY* list, u32 count, const TEVO_TXRX_PARAMETERS* params,
                    u16 dataLength, const char* caller) {
    for (u32 i = 0; i < count; i++) {
        if (!_TevoFrameFitsBuffer(list[i].Node, params, dataLength, kMultiFrameBufferBytes, caller)) {
            return false;
        }
    }
    return true;
}

// Per-run state of the rotating exchange: one row's frame and whether it was built.
struct MultiRowFrame {
    // The copy is what the row transmits and what its received data is compared with. Length stays
    // 0 until a frame has been built, and the exchange does not send a row whose length is 0.
    u8* Copy = NULL;
    u32 Length = 0;
    bool Built = false;
};

// Drains a row's adapter: takes frames until the device layer reports nothing more or a frame that ends
// whole and clean (receive status HWA_RX_STATUS_END_OF_FRAME alone), which counts as one received frame,
// good when every frame of the drain was accepted.
void MultiDrain(const TEVO_MULTI_ADAPTER_ENTRY& row, TEVO_TXRX_PARAMETERS* params, const MultiRowFrame& frame,
                u8* receiveBuffer) {
    TEVO_ADAPTER_NODE* node = row.Node;
    // Covers the whole drain: one rejected piece makes the frame bad for good. A compare mismatch
    // does not touch it, so such a frame still counts as received.
    bool allGood = true;
    bool first = true;
    HWA_STATUS received = 0;
    u32 statusWord = 0;
    do {
        // The length goes in as the buffer's capacity and comes back as the received size, so it
        // has to be set again before each call.
        u32 length = TEVO_MULTI_PIECE_BYTES;
        statusWord = 0;
        received = HwaReceiveData(node->AdapterHandle, receiveBuffer, &length, &statusWord);
        // Nothing more to take, or a failure. received stays nonzero, so the block after the loop
        // counts nothing, even if earlier pieces of this drain were taken.
        if (received != 0) {
            break;
        }
        // The length is the device layer's: a frame longer than the buffer may report its whole length,
        // and only what the buffer holds is looked at.
        if (length > TEVO_MULTI_PIECE_BYTES) {
            length = TEVO_MULTI_PIECE_BYTES;
        }
        // Unless broadcasts are accepted, only the first piece is checked for the node's own
        // address, because later pieces of a long frame carry no Ethernet header.
        bool accepted = MultiIsSet(params->AcceptBroadcastPackets) || !first;
        if (!accepted) {
            // Fourteen bytes are an Ethernet header and its first six are the destination address.
            // The length test comes first, so bytes left from an earlier receive are not compared.
            accepted = length >= 14 && std::memcmp(receiveBuffer, node->MacAddress, 6) == 0;
        }
        if (accepted && MultiIsSet(params->VerifyReceiveData)) {
            // A mismatch is counted in the node's compare errors; the drain goes on.
            (void)_TevoComparePackets(node, receiveBuffer, length, frame.Copy, frame.Length,
                                      params->PacketVerifyPercentage);
        }
        // The loop continues after a rejected piece, so the rest of the frame is still taken out
        // of the adapter and does not show up as the start of the next one.
        if (!accepted) {
            allGood = false;
        }
        first = false;
    } while (statusWord != HWA_RX_STATUS_END_OF_FRAME);
    if (received == 0 && statusWord == HWA_RX_STATUS_END_OF_FRAME) {
        if (allGood) {
            _TevoCounterAdd(&node->TestStatistics.PacketsReceived, 1);
        } else {
            _TevoCounterAdd(&node->TestStatistics.PacketsReceivedBad, 1);
        }
    }
}

// Sends a row's frame in pieces of at most TEVO_MULTI_PIECE_BYTES, the last one marked as ending the
// frame; TRUE when every piece was accepted.
bool MultiSendPieces(const TEVO_MULTI_ADAPTER_ENTRY& row, const MultiRowFrame& frame) {
    // With P for the piece size, a frame of 2P + 100 bytes goes out as P, P and 100. One of
    // exactly 2P ends with its second piece, since offset + piece equals the length there, so no
    // empty piece follows. The body runs at least once, which is why the caller keeps zero-length
    // frames out.
    u32 offset = 0;
    bool allSent = true;
    do {
        const u32 remaining = frame.Length - offset;
        const u32 piece = remaining < TEVO_MULTI_PIECE_BYTES ? remaining : TEVO_MULTI_PIECE_BYTES;
        HWA_TRANSMIT_OPTIONS options = offset + piece >= frame.Length ? HWA_TX_OPTION_LAST_BUFFER : 0;
        if (HwaTransmitData(row.Node->AdapterHandle, frame.Copy + offset, piece, &options) != 0) {
            // A refused piece does not end the loop: the remaining ones, with the one that closes
            // the frame, are still offered. The frame is then reported as not sent and the caller
            // leaves it out of the count.
            allSent = false;
        }
        offset += piece;
    } while (offset < frame.Length);
    return allSent;
}

// Waits for link on every active row; FALSE with *result set when the exchange cannot run.
bool MultiExchangeLinks(TEVO_MULTI_ADAPTER_ENTRY* list, u32 count, TEVO_TXRX_PARAMETERS* params,
                        TEVO_STOP_FLAG stop, MultiRowFrame* frames, HWA_STATUS* result) {
    bool polled = false;
    for (u32 i = 0; i < count; i++) {
        frames[i].Built = false;
        // Role 0 marks an idle row. It needs no link here, and a list made only of such rows ends
        // below with HWA_PARAMETER_INVALID.
        if (list[i].Role == 0) {
            continue;
        }
        polled = true;
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Polling for link on adapter %d\n", static_cast<int>(i));
        if (!_TevoPollForLink(list[i].Node, stop, 0, params->IgnoreLinkStatus)) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Adapter %d does not have link, breaking\n",
                                static_cast<int>(i));
            *result = _TevoMakeStatus(HWA_ADAPTER_NO_LINK);
            return false;
        }
    }
    if (!polled) {
        *result = HWA_PARAMETER_INVALID;
        return false;
    }
    return true;
}

// Has to pass before any row's Node is used. Idle rows need a node too, because the loops that
// start adapters and clear statistics run over the whole list.
bool MultiRowsHaveNodes(const TEVO_MULTI_ADAPTER_ENTRY* list, u32 count) {
    if (count == 0) {
        return false;
    }
    for (u32 i = 0; i < count; i++) {
        if (list[i].Node == NULL) {
            return false;
        }
    }
    return true;
}

} // namespace

// =====================================================================================================
// The rotating exchange
// =====================================================================================================

HWA_STATUS _TevoStartMultipleAdapterTxRx(TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
                                         u16 dataLength, void* data, TEVO_STOP_FLAG stop) {
    TEVO_MULTI_ADAPTER_ENTRY* list = TevoGetMultiAdapterList();
    const u32 count = TevoGetMultiAdapterCount();
    // Checked before any adapter is started, so a refused call leaves the hardware as it was.
    if (params == NULL || !MultiRowsHaveNodes(list, count)) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 i = 0; i < count; i++) {
        TEVO_ADAPTER_NODE* node = list[i].Node;
        const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
        // The link is reset only when settings are given, and before the adapter is started.
        // Without them the current link configuration is kept.
        if (linkSettings != NULL) {
            (void)HwaResetLink(handle, linkSettings, NULL);
        }
        (void)HwaStartAdapter(handle);
        (void)HwaSetTransmitUnit(handle, TRUE);
        (void)HwaSetReceiveUnit(handle, TRUE);
        _TevolsetTestQueue(node, params, TRUE);
        _TevolsetTestQueue(node, params, FALSE);
    }
    const HWA_STATUS result = _TevoGenericMultipleAdapterTxRx(params, dataLength, data, stop);
    // Reached whatever the exchange returned, so every adapter started above is stopped again.
    for (u32 i = 0; i < count; i++) {
        (void)HwaStopAdapter(list[i].Node->AdapterHandle);
    }
    return result;
}

// Expects started adapters, as _TevoStartMultipleAdapterTxRx leaves them. The rows take turns on
// one thread: at its turn a row first takes what has arrived, then sends its own frame, and the
// next row follows.
HWA_STATUS _TevoGenericMultipleAdapterTxRx(TEVO_TXRX_PARAMETERS* params, u16 dataLength, void* data,
                                           TEVO_STOP_FLAG stop) {
    TEVO_MULTI_ADAPTER_ENTRY* list = TevoGetMultiAdapterList();
    const u32 count = TevoGetMultiAdapterCount();
    if (params == NULL || !MultiRowsHaveNodes(list, count)) {
        return HWA_PARAMETER_INVALID;
    }
    // The limit is written into the caller's parameter block, so the caller sees the reduced size
    // afterwards. It comes before the fit check so that an oversized request is shrunk first and
    // then judged.
    if (params->PacketSize > TEVO_MULTI_MAX_PACKET_SIZE) {
        params->PacketSize = TEVO_MULTI_MAX_PACKET_SIZE;
    }
    if (!MultiFramesFit(list, count, params, dataLength, "_TevoGenericMultipleAdapterTxRx")) {
        return HWA_PARAMETER_INVALID;
    }

    // Sized by the list's capacity and indexed by row, so the count must not exceed
    // TEVO_MULTI_ADAPTER_LIST_SIZE.
    MultiRowFrame frames[TEVO_MULTI_ADAPTER_LIST_SIZE];
    HWA_STATUS result = HWA_PARAMETER_INVALID;
    if (!MultiExchangeLinks(list, count, params, stop, frames, &result)) {
        return result;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Adapters have link. Proceeding with the test.\n");

    // Each row keeps a copy of its whole frame, so that a frame longer than one piece goes out as built.
    u8* receiveBuffer = _TevoAllocateBuffer(TEVO_MULTI_PIECE_BYTES);
    // One build buffer is shared by all rows. Just the bytes of the finished frame are copied from
    // it into the row's own copy.
    u8* scratch = _TevoAllocateBuffer(kMultiFrameBufferBytes);
    bool allocated = receiveBuffer != NULL && scratch != NULL;
    for (u32 i = 0; i < count; i++) {
        frames[i].Copy = _TevoAllocateBuffer(kMultiFrameBufferBytes);
        if (frames[i].Copy == NULL) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                "_TevoGenericMultipleAdapterTxRx: Allocation of TxPacket[%d] failed!\n",
                                static_cast<int>(i));
            // The loop goes on after a failure, so each row's Copy is set by the time the common
            // cleanup at the end runs over all of them.
            allocated = false;
        }
    }

    if (allocated) {
        // The counters start from zero for all rows before the first turn, because PacketsSent is
        // what ends the run.
        for (u32 i = 0; i < count; i++) {
            (void)TevoClearAdapterStatistics(list[i].Node);
            MultiEnterTxRxPhase(list[i].Node);
        }
        u32 securityCounter = 0;
        u32 row = 0;
        while (!_TevoStopRequested(stop)) {
            // Set once a turn begins. If stop is already requested before the first turn, the
            // result is still the HWA_PARAMETER_INVALID it started with.
            result = 0;
            TEVO_MULTI_ADAPTER_ENTRY& entry = list[row];
            TEVO_ADAPTER_NODE* node = entry.Node;
            MultiRowFrame& frame = frames[row];
            MultiEnterTxRxPhase(node);

            // Done before the receive step, so a row has a frame to compare with even at its first
            // turn. The security counter is shared by the rows: successive builds are given 0, 1,
            // 2 and so on, whichever row they belong to.
            if (MultiNeedsNewFrame(frame.Built, params)) {
                (void)_TevoLsetIpSec(node, params, securityCounter++);
                const u16 length = _TevoBuildPacket(node, params, entry.MacAddress, dataLength,
                                                    static_cast<const u8*>(data), scratch);
                frame.Length = length;
                std::memcpy(frame.Copy, scratch, length);
                frame.Built = true;
            }
            if (entry.Role == TEVO_MULTI_ADAPTER_ROLE_TXRX || entry.Role == TEVO_MULTI_ADAPTER_ROLE_RX_ONLY) {
                MultiDrain(entry, params, frame, receiveBuffer);
            }
            if ((entry.Role == TEVO_MULTI_ADAPTER_ROLE_TXRX || entry.Role == TEVO_MULTI_ADAPTER_ROLE_TX_ONLY) &&
                frame.Length != 0) {
                if (MultiSendPieces(entry, frame)) {
                    (void)_TevoCountTransmittedPacket(node, params);
                }
                MultiPace(params, kMultiDefaultExchangePacingUs);
                // The first sending row to reach the target ends the run for all. With two sending
                // rows, a target of 10 and no refused send, row 0 sends its tenth frame while row
                // 1 has sent nine. The counter moves by single frames, which is why equality is
                // enough.
                if (params->PacketsToSend != kMultiNoTarget &&
                    _TevoCounterRead(&node->TestStatistics.PacketsSent) == params->PacketsToSend) {
                    break;
                }
            }
            // Moves to the next row and wraps at the end: three rows run 0, 1, 2, 0.
            row = row + 1 < count ? row + 1 : 0;
        }
    }

    _TevoFreeBuffer(receiveBuffer);
    _TevoFreeBuffer(scratch);
    for (u32 i = 0; i < count; i++) {
        _TevoFreeBuffer(frames[i].Copy);
    }
    return allocated ? result : HWA_PARAMETER_INVALID;
}

// =====================================================================================================
// External loopback and the multi-adapter lock-step
// =====================================================================================================

HWA_STATUS _TevoCallSetupExternalLoopback(TEVO_ADAPTER_NODE* node, u32 loopbackMode, TEVO_TXRX_PARAMETERS* params) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The setup is an optional entry of the node's function table. An adapter without it is
    // answered with HWA_NOT_IMPLEMENTED instead of a call through a null pointer.
    if (node->FunctionTable.SetupExternalLoopback == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    return node->FunctionTable.SetupExternalLoopback(node, loopbackMode, params);
}

HWA_STATUS _TevoLaunchMultipleAdapterExternalLoopback(TEVO_TXRX_PARAMETERS* params, u32 loopbackMode,
                                                      TEVO_STOP_FLAG stop) {
    if (params == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    TEVO_MULTI_ADAPTER_ENTRY* list = TevoGetMultiAdapterList();
    const u32 count = TevoGetMultiAdapterCount();
    if (count == 0) {
        return _TevoMakeStatus(TEVO_STATUS_MULTI_ADAPTER_LIST_EMPTY);
    }
    // All adapters are put into loopback before the first frame goes out, and one failure prevents
    // the run. A row without a node is caught here too, as the helper returns
    // HWA_PARAMETER_INVALID for it.
    for (u32 i = 0; i < count; i++) {
        const HWA_STATUS status = _TevoCallSetupExternalLoopback(list[i].Node, loopbackMode, params);
        if (status != 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                "_TevoLaunchMultipleAdapterExternalLoopback: Setup External Failed\n");
            return status;
        }
    }
    return _TevoGenericMultiTransmitAndReceiveLockStep(params, stop);
}

// Each turn sends one frame on one adapter and waits for that same frame to come back on it, so
// there is at most one exchange in progress. The frames carry no caller data, which is why the
// length is 0 in the fit check and in the build.
HWA_STATUS _TevoGenericMultiTransmitAndReceiveLockStep(TEVO_TXRX_PARAMETERS* params, TEVO_STOP_FLAG stop) {
    TEVO_MULTI_ADAPTER_ENTRY* list = TevoGetMultiAdapterList();
    const u32 count = TevoGetMultiAdapterCount();
    if (params == NULL || !MultiRowsHaveNodes(list, count)) {
        return HWA_PARAMETER_INVALID;
    }
    if (!MultiFramesFit(list, count, params, 0, "_TevoGenericMultiTransmitAndReceiveLockStep")) {
        return HWA_PARAMETER_INVALID;
    }

    // Both start as invalid, so a run that is stopped before its first exchange does not report
    // success. last keeps the outcome of the latest exchange only.
    HWA_STATUS result = HWA_PARAMETER_INVALID;
    HWA_STATUS last = HWA_PARAMETER_INVALID;
    bool built[TEVO_MULTI_ADAPTER_LIST_SIZE] = {};
    u16 lengths[TEVO_MULTI_ADAPTER_LIST_SIZE] = {};
    u8* frames[TEVO_MULTI_ADAPTER_LIST_SIZE] = {};
    // Without a receive target this half is done from the start and the send target alone ends the
    // run. txDone has no such shortcut: without a send target the run goes on until stop is
    // requested.
    bool rxDone = !MultiHasTarget(params->PacketsToReceive);
    bool txDone = false;
    // Frames that came back but failed the compare, per row: they were received, so they count toward
    // the receive target (else an altered frame near the end keeps the run going past its targets), and
    // one of them anywhere in the run decides its verdict.
    u64 altered[TEVO_MULTI_ADAPTER_LIST_SIZE] = {};
    bool anyAltered = false;

    // Links are checked for all rows, idle ones included, before any buffer is allocated. The
    // first row without link is marked in the shared list and ends the check.
    bool allLinked = true;
    for (u32 i = 0; i < count; i++) {
        TEVO_ADAPTER_NODE* node = list[i].Node;
        _TevolsetTestQueue(node, params, TRUE);
        _TevolsetTestQueue(node, params, FALSE);
        if (!_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus)) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "_TevoGenericMultiTransmitAndReceiveLockStep: No link adapter %d.\n",
                                static_cast<int>(i));
            list[i].NoLink = 1;
            result = _TevoMakeStatus(HWA_ADAPTER_NO_LINK);
            allLinked = false;
            break;
        }
    }

    u8* receiveBuffer = NULL;
    bool allocated = false;
    if (allLinked) {
        receiveBuffer = _TevoAllocateBuffer(kMultiLockstepReceiveBytes);
        allocated = receiveBuffer != NULL;
        for (u32 i = 0; i < count; i++) {
            frames[i] = _TevoAllocateBuffer(kMultiFrameBufferBytes);
            // The flag is combined and the loop not left, so one failed allocation is enough to
            // skip the run while every row's pointer still gets its value for the cleanup.
            allocated = allocated && frames[i] != NULL;
        }
    }

    u32 securityCounter = 0;
    u32 row = 0;
    while (allocated && !_TevoStopRequested(stop)) {
        TEVO_MULTI_ADAPTER_ENTRY& entry = list[row];
        // An idle row is passed over, but the loop condition still looks at stop each time, so a
        // list with idle rows only can be ended.
        if (entry.Role == 0) {
            row = row + 1 < count ? row + 1 : 0;
            continue;
        }
        TEVO_ADAPTER_NODE* node = entry.Node;
        const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
        MultiEnterTxRxPhase(node);
        if (!built[row] || MultiIsSet(params->GenerateRandomPacketData) ||
            MultiIsSet(params->GenerateRandomPayloadData)) {
            (void)_TevoLsetIpSec(node, params, securityCounter++);
            // Built straight into the row's own buffer, which then serves as both the transmitted
            // frame and the reference for the compare.
            lengths[row] = _TevoBuildPacket(node, params, entry.MacAddress, 0, NULL, frames[row]);
            built[row] = true;
        }

        // The whole frame goes out as one buffer, so it is marked as the last one at once, unlike
        // the pieces of the rotating exchange.
        HWA_TRANSMIT_OPTIONS options = HWA_TX_OPTION_LAST_BUFFER;
        // A refused frame is not counted, but the turn continues: the wait below then decides the
        // outcome of this exchange.
        if (HwaTransmitData(handle, frames[row], lengths[row], &options) == 0) {
            (void)_TevoCountTransmittedPacket(node, params);
        }
        MultiPace(params, kMultiDefaultLockstepPacingUs);

        // The queue is asked for at every turn, and the same number is used for the wait and the
        // receive, so both look at the same place.
        const u32 queue = HwaGetCurrentRxQueue(handle);
        if (_TevoWaitForReceivedPackets(node, queue, TEVO_MULTI_RECEIVE_WAIT_MS, stop) != 0) {
            u32 length = kMultiLockstepReceiveBytes;
            u32 statusWord = 0;
            last = HwaReceiveDataOnQueue(handle, queue, receiveBuffer, &length, &statusWord);
            length = _TevoReceivedBytes(length, kMultiLockstepReceiveBytes);
            // Stays true when verification is off, so any frame that was received without an error
            // counts as good.
            bool matched = true;
            if (last == 0 && MultiIsSet(params->VerifyReceiveData)) {
                matched = _TevoComparePackets(node, receiveBuffer, length, frames[row], lengths[row],
                                              params->PacketVerifyPercentage) == TRUE;
            }
            // Three outcomes: a good frame raises PacketsReceived, an altered one raises the row's
            // own count, and a failed receive raises neither and leaves the device layer's status
            // in last.
            if (last == 0 && matched) {
                _TevoCounterAdd(&node->TestStatistics.PacketsReceived, 1);
            } else if (last == 0) {
                // A frame that came back altered is a failed exchange, not a success.
                last = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
                altered[row]++;
                anyAltered = true;
            }
        } else {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Expected packet not received.\n");
            last = _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
        }

        const TEVO_TEST_STATISTICS& stats = node->TestStatistics;
        // Good and altered frames add up to the row's total: with a target of 100, 98 good and 2
        // altered ones reach it.
        if (MultiHasTarget(params->PacketsToReceive) &&
            _TevoCounterRead(&stats.PacketsReceived) + altered[row] >= params->PacketsToReceive) {
            rxDone = true;
        }
        if (MultiHasTarget(params->PacketsToSend) &&
            _TevoCounterRead(&stats.PacketsSent) >= params->PacketsToSend) {
            txDone = true;
        }
        // The two flags stay set once reached and may come from different rows. They are tested
        // after the receive step, so the frame just sent has been taken or given up before the
        // loop ends.
        if (rxDone && txDone) {
            break;
        }
        row = row + 1 < count ? row + 1 : 0;
    }
    // One altered frame fails the run even if all later ones were good. Otherwise the last
    // exchange decides: 0 when it succeeded, while a failed one leaves the initial
    // HWA_PARAMETER_INVALID and not its own code.
    if (allocated && anyAltered) {
        result = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    } else if (allocated && last == 0) {
        result = 0;
    }

    _TevoFreeBuffer(receiveBuffer);
    for (u32 i = 0; i < count; i++) {
        _TevoFreeBuffer(frames[i]);
    }
    return result;
}
