// The sender/responder protocol: command frames, the responder loop, the line-loopback partner, the
// search for a responder, the sender's transmit phase and its pass rule, and lock-step traffic toward a
// found responder.
#include "tevodiag_responder.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

namespace {

// This is the capacity offered to every receive on the sender's side. The sender's transmit
// buffers add kRespFabricTagBytes to it, which is also how the responder's buffer is sized below.
constexpr u32 kRespFrameBytes = TEVO_MAX_FRAME_SIZE;
// The responder's buffer leaves room for an 8-byte fabric tag in front of a frame of the largest size.
constexpr u32 kRespFabricTagBytes = 8;
constexpr u32 kRespResponderBufferBytes = kRespFrameBytes + kRespFabricTagBytes;
// Receive descriptors are copied into a buffer large enough for every family's layout; the fabric tag
// reads its dwords 3 and 4 (a family with 16-byte descriptors leaves dword 4 zero).
constexpr u32 kRespDescriptorBytes = 32;
constexpr u32 kRespConfirmTimeoutMs = 500;
// A probe round waits this long before it reads the receive queue. An echo that needs longer is
// not lost to the search, since a later round of the same probe reads it.
constexpr u32 kRespProbeWaitMs = 5;
constexpr u32 kRespSearchPauseMs = 100;
// The line-loopback partner sleeps this long between polls, so a stop request or a link change can
// go unnoticed for up to this time.
constexpr u32 kRespLineLoopbackPollMs = 250;
// A PacketsToSend of this value switches off the frame-count exit of the probe and transmit loops.
// It is 64 bits wide with only the low 32 set, so a u32 frame count of 0xFFFFFFFF still matches
// after it is widened into PacketsToSend.
constexpr u64 kRespUntilStopped = 0xFFFFFFFFull;
constexpr u32 kRespRandomSizeMin = 100;
constexpr u32 kRespRandomSizeMax = 1024;
constexpr u8 kRespBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Bit 0 of an address's first byte: a group (multicast or broadcast) address.
constexpr u8 kRespGroupAddressBit = 0x01;
// The shortest frame that holds the diagnostic template (bytes 14 to 35).
constexpr u32 kRespDiagnosticFrameMin = 36;

// Debug masks: progress, failures, the responder's command notices and its link-change notices.
constexpr HWA_DEBUG_MASK kRespTrace = TEVO_DEBUG_TEST_TRACE;
constexpr HWA_DEBUG_MASK kRespErrors = TEVO_DEBUG_TEST_ERRORS;
constexpr HWA_DEBUG_MASK kRespCommands = HWA_DEBUG_PACKET_DUMP;
constexpr HWA_DEBUG_MASK kRespLink = HWA_DEBUG_MEDIA;

// Sets the flag that the loops poll through _TevoStopRequested; a null flag is accepted and means
// there is nobody to tell.
void RespSetStop(TEVO_STOP_FLAG stop) {
    if (stop != NULL) {
        _TevoWriteStopFlag(stop, 1);
    }
}

// Callers print the result through "%s", which has no defined behaviour for a null pointer, so a
// status without a text becomes the empty string.
const char* RespStatusText(HWA_STATUS status) {
    const char* text = TevoGetStatusText(status, NULL);
    return text != NULL ? text : "";
}

// The counts are printed through "%d", as the reports always showed them.
int RespCount(u64 value) {
    // Only the printed figure is narrowed to 32 bits. The pass rule in _TevoDetermineSenderResults
    // compares the full 64-bit counters.
    return static_cast<int>(value);
}

// Writes the lowest byte first whatever the byte order of the host, and needs no alignment of the
// target: 0x11223344 is stored as 44 33 22 11.
void RespPutLe32(u8* at, u32 value) {
    for (u32 i = 0; i < 4; ++i) {
        at[i] = static_cast<u8>(value >> (8 * i));
    }
}

void RespPutLe64(u8* at, u64 value) {
    for (u32 i = 0; i < 8; ++i) {
        at[i] = static_cast<u8>(value >> (8 * i));
    }
}

// Each byte is widened to u32 before it is shifted. Left as a promoted int, a top byte of 0x80 or
// more would be shifted into the sign bit.
u32 RespGetLe32(const u8* at) {
    return static_cast<u32>(at[0]) | static_cast<u32>(at[1]) << 8 | static_cast<u32>(at[2]) << 16 |
           static_cast<u32>(at[3]) << 24;
}

// Only the low 16 bits of the value count, and they come back with their bytes exchanged: 0x1234
// gives 0x3412.
u16 RespSwap16(u32 value) {
    return static_cast<u16>(((value & 0xFFu) << 8) | ((value >> 8) & 0xFFu));
}

bool RespIsGroupAddress(const u8* address) {
    return (address[0] & 0x01u) != 0;
}

bool RespIsZeroAddress(const u8* address) {
    static constexpr u8 kZero[6] = {0, 0, 0, 0, 0, 0};
    return std::memcmp(address, kZero, 6) == 0;
}

// Replaces the cached link state with a fresh one. The structure is cleared and its Size filled in
// before the query, whose status is ignored: if the query writes nothing, LinkEstablished stays 0
// and RespLinkDown goes on reporting the link as down.
void RespRefreshLinkState(TEVO_ADAPTER_NODE* node) {
    std::memset(&node->LinkState, 0, sizeof(node->LinkState));
    node->LinkState.Size = static_cast<u32>(sizeof(node->LinkState));
    (void)HwaGetLinkState(node->AdapterHandle, &node->LinkState);
}

// Looks only at the low byte of the cached LinkEstablished; any value other than 1 counts as down.
// The adapter is not asked, so the answer is as old as the last RespRefreshLinkState.
bool RespLinkDown(const TEVO_ADAPTER_NODE* node) {
    return (node->LinkState.LinkEstablished & 0xFFu) != 1;
}

// ---- the responder's decisions on one received frame ---------------------------------------------------

// Commands are obeyed only from the controller the parameters name.
bool RespFromController(const TEVO_TXRX_PARAMETERS& params, const u8* frame) {
    // All three conditions must hold, so zeroed parameters refuse every command. An all-zero
    // expected address means that no controller was named; without that test a frame whose source
    // bytes are all zero would match it. Bytes 6 to 11 of a frame are its source address.
    return params.RestrictToExpectedSource == TRUE && !RespIsZeroAddress(params.ExpectedSourceAddress) &&
           std::memcmp(frame + 6, params.ExpectedSourceAddress, 6) == 0;
}

// Only diagnostic frames for this node (or the broadcast of a search) are echoed, and never toward a
// group address.
bool RespMayEcho(const u8* ownAddress, const TEVO_TXRX_PARAMETERS& params, const u8* frame, u32 length) {
    // The length is tested first because the template check is given no length and could otherwise
    // look at bytes beyond the received frame.
    if (length < kRespDiagnosticFrameMin || !_TevoIsDiagnosticPacket(frame)) {
        return false;
    }
    if (std::memcmp(frame, ownAddress, 6) != 0 && std::memcmp(frame, kRespBroadcast, 6) != 0) {
        return false;
    }
    // This is the address the echo will really go to. A smart echo returns to the frame's source,
    // while a plain echo keeps the frame's own destination. With smart echo disabled, a broadcast
    // probe would therefore go back out to FF:FF:FF:FF:FF:FF, and the group test refuses it. The
    // choice must stay in step with _TevoResponderMakeEcho.
    const u8* echoDestination = params.SmartEchoDisabled == TRUE ? frame : frame + 6;
    return !RespIsGroupAddress(echoDestination);
}

// Answers a get-statistics request to its sender with one good frame fewer than counted: the request
// itself is not part of the traffic being measured. A count of none (statistics that could not be
// read) stays none rather than turning into the largest count there is.
void RespAnswerStatistics(TEVO_ADAPTER_NODE* node, const u8* requester) {
    TEVO_IEEE_STATISTICS statistics;
    std::memset(&statistics, 0, sizeof(statistics));
    (void)TevoGetIeeeStatistics(node, &statistics);
    if (statistics.GoodPacketsReceived != 0) {
        statistics.GoodPacketsReceived -= 1;
    }
    u8 data[sizeof(TEVO_IEEE_STATISTICS)];
    // The order of this list is the layout of the answer. Word i is written at byte 8 * i with its
    // lowest byte first, so the good frames are at offset 0, the CRC errors at 8 and the extra
    // counter at 40, 48 bytes in all.
    const u64 words[] = {statistics.GoodPacketsReceived, statistics.CrcErrors,     statistics.MissedPackets,
                         statistics.ExpectedPackets,     statistics.ReceiveErrors, statistics.ExtraCounter};
    static_assert(sizeof(words) == sizeof(data), "the statistics answer is six counters");
    for (u32 i = 0; i < 6; ++i) {
        RespPutLe64(data + 8 * i, words[i]);
    }
    (void)_TevoSendResponderCommand(node, requester, TEVO_RESPONDER_COMMAND_GET_IEEE_STATS, data,
                                    static_cast<u32>(sizeof(data)));
}

// The commands the responder carries out; any other command frame is treated as an ordinary frame.
bool RespObeys(u32 command) {
    // This list and the cases of RespObeyCommand must match. A command listed here without a case
    // there would be swallowed without any effect, and a case without an entry here would not be
    // reached from the responder loop.
    return command == TEVO_RESPONDER_COMMAND_RESET_ADAPTER || command == TEVO_RESPONDER_COMMAND_STOP ||
           command == TEVO_RESPONDER_COMMAND_CLEAR_STATISTICS ||
           command == TEVO_RESPONDER_COMMAND_GET_IEEE_STATS;
}

// Carries out a command from the controller (one that RespObeys).
void RespObeyCommand(TEVO_ADAPTER_NODE* node, u32 command, const u8* frame, TEVO_STOP_FLAG stop) {
    switch (command) {
    case TEVO_RESPONDER_COMMAND_RESET_ADAPTER:
        HwaMaskedDebugPrint(kRespCommands, "Responder received reset adapter command\n");
        (void)HwaResetAdapter(node->AdapterHandle);
        break;
    case TEVO_RESPONDER_COMMAND_STOP:
        HwaMaskedDebugPrint(kRespCommands, "Responder received stop command\n");
        // The flag does not cut the current batch short: RespHandleBatch still works through the
        // frames it counted, and the responder loop ends when it next tests the flag.
        RespSetStop(stop);
        break;
    case TEVO_RESPONDER_COMMAND_CLEAR_STATISTICS:
        HwaMaskedDebugPrint(kRespCommands, "Responder received clear stats command\n");
        (void)TevoClearAdapterStatistics(node);
        break;
    case TEVO_RESPONDER_COMMAND_GET_IEEE_STATS:
        HwaMaskedDebugPrint(kRespCommands, "Responder received get IEEE stats command\n");
        // The answer goes to the source address of the request. RespFromController has already
        // matched that address against the expected controller.
        RespAnswerStatistics(node, frame + 6);
        break;
    default:
        break;
    }
}

// Puts the fabric tag of the received frame in the 8 bytes before it.
void RespBuildFabricTag(u8* tag, const u8* descriptor) {
    // Reads descriptor bytes 12 to 19, so the descriptor must hold at least 20 bytes. The upper
    // half of dword 3 and the lower half of dword 4 land in tag bytes 2 to 5, high byte first,
    // with zeros around them. For dword 3 = 0x12345678 and dword 4 = 0x9ABCDEF0 the tag is 00 00
    // 12 34 DE F0 00 00.
    const u32 dword3 = RespGetLe32(descriptor + 12);
    const u32 dword4 = RespGetLe32(descriptor + 16);
    RespPutLe32(tag, static_cast<u32>(RespSwap16(dword3 >> 16)) << 16);
    RespPutLe32(tag + 4, RespSwap16(dword4 & 0xFFFFu));
}

// The flag belongs to the adapter and not to a single frame, so it stays as set until the next
// call. The handle is checked before it is turned into a structure pointer; with an invalid handle
// nothing is changed.
void RespSetFabricTagFlag(TEVO_ADAPTER_NODE* node, bool tagged) {
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        _HwaHandleToAdapterStructure(handle)->TxOffloadContext.FabricTag = tagged ? 1 : 0;
    }
}

// Takes every frame waiting and answers it; a failed transmit leaves the rest of the batch waiting.
void RespHandleBatch(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS& params, u8* buffer, TEVO_STOP_FLAG stop) {
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const bool tagged = params.AddFabricTag == TRUE;
    // With tagging on, the frame is received 8 bytes into the buffer, so that the tag can later be
    // written directly in front of it without moving the frame.
    u8* frame = tagged ? buffer + kRespFabricTagBytes : buffer;
    // The room is what remains behind the chosen start: kRespFrameBytes with tagging, and 8 bytes
    // more without it.
    const u32 room = kRespResponderBufferBytes - (tagged ? kRespFabricTagBytes : 0);
    u32 waiting = 0;
    // The count is taken once per batch. Frames that arrive while the batch is being answered wait
    // for the next call, which lets the loop look at the stop flag and the link in between. A
    // failed query is treated as nothing waiting.
    if (HwaGetReceiveResourceCount(handle, &waiting) != 0) {
        waiting = 0;
    }
    for (u32 i = 0; i < waiting; ++i) {
        u32 length = room;
        u32 status = 0;
        u8 descriptor[kRespDescriptorBytes];
        // Cleared again for each frame, so that a short descriptor cannot leave the previous
        // frame's values in the part it does not fill.
        std::memset(descriptor, 0, sizeof(descriptor));
        if (HwaReceiveDataAndDescriptor(handle, frame, &length, descriptor, &status) != 0) {
            _TevoCounterAdd(&node->TestStatistics.ReceiveErrors, 1);
            continue;
        }
        // The length drives the checks and the echo that follow, so it is held to what the buffer
        // can contain even if the receive call reports more.
        if (length > room) {
            length = room;
        }
        // A frame has arrived although the cached state says the link is down, so the cache is out
        // of date. The query is made only in that case and costs nothing while the link is known
        // to be up.
        if (RespLinkDown(node)) {
            HwaMaskedDebugPrint(kRespLink, "Link changed rx packet - querying\n");
            RespRefreshLinkState(node);
        }
        u32 command = TEVO_RESPONDER_COMMAND_NONE;
        const u32 action = _TevoResponderJudgeFrame(node->MacAddress, &params, frame, length, &command);
        // A command from anyone but the controller ends here: it is neither carried out nor
        // echoed, and it is not added to the received count.
        if (action == TEVO_RESPONDER_IGNORE_COMMAND) {
            HwaMaskedDebugPrint(kRespCommands, "Responder ignored command 0x%x from an unexpected source\n",
                                command);
            continue;
        }
        if (action == TEVO_RESPONDER_OBEY) {
            RespObeyCommand(node, command, frame, stop);
            continue;
        }
        // What gets here with a command is a frame from the controller whose command RespObeys
        // does not list. It is reported, and then echoed or dropped by the same rules as any other
        // frame.
        if (command != TEVO_RESPONDER_COMMAND_NONE) {
            HwaMaskedDebugPrint(kRespCommands, "Responder received unhandled command 0x%x\n", command);
        }
        if (action != TEVO_RESPONDER_ECHO) {
            continue;
        }
        // Only frames that are to be echoed are counted, and they are counted before the send, so
        // a failed transmit still leaves its frame in the received count.
        _TevoCounterAdd(&node->TestStatistics.PacketsReceived, 1);
        u32 outLength = 0;
        // The echo is built in place, so 'out' points into 'buffer': at the frame itself, or at
        // the tag 8 bytes before it. Nothing has to be freed, but the buffer must not be reused
        // until the frame has been sent.
        u8* out = _TevoResponderMakeEcho(node->MacAddress, &params, frame, length, descriptor, &outLength);
        // Set in both directions before the send, so that the adapter's tag setting agrees with
        // whether this frame starts with a tag.
        RespSetFabricTagFlag(node, tagged);
        const u32 queue = HwaGetCurrentTxQueue(handle);
        const HWA_STATUS sent = _TevoSendOnePacket(node, &params, queue, out, outLength, NULL);
        if (sent != 0) {
            _TevoCounterAdd(&node->TestStatistics.TransmitErrors, 1);
            HwaMaskedDebugPrint(kRespErrors, "HwaTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                                static_cast<int>(queue), sent, RespStatusText(sent));
            return;
        }
        _TevoDetermineAndRunTxRxCallback(node);
    }
}

// ---- the sender ------------------------------------------------------------------------------------------


void RespSetSenderFrames(TEVO_TXRX_PARAMETERS* params) {
    // The search and the transmit phase share these settings. Every other field is left alone, so
    // the caller must have cleared the structure first.
    params->PacketFormat = TEVO_SENDER_PACKET_FORMAT;
    params->AcceptBroadcastPackets = FALSE;
    params->PacketSize = TEVO_SENDER_PACKET_SIZE;
}

// Receives every frame waiting and counts the echoes.
void RespCountEchoes(TEVO_ADAPTER_NODE* node, u8* buffer) {
    // The buffer must hold kRespFrameBytes, the capacity offered for each frame. A failed count
    // query or a failed receive is passed over without touching the error counters. As in
    // RespMayEcho, the length is tested before the template.
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    u32 waiting = 0;
    if (HwaGetReceiveResourceCount(handle, &waiting) != 0) {
        return;
    }
    for (u32 i = 0; i < waiting; ++i) {
        u32 length = kRespFrameBytes;
        u32 status = 0;
        if (HwaReceiveData(handle, buffer, &length, &status) != 0) {
            continue;
        }
        if (length >= kRespDiagnosticFrameMin && _TevoIsDiagnosticPacket(buffer)) {
            _TevoCounterAdd(&node->TestStatistics.PacketsReceived, 1);
        }
    }
}

} // namespace

// =====================================================================================================
// One received frame at the responder
// =====================================================================================================

u32 _TevoResponderJudgeFrame(const u8* ownAddress, const TEVO_TXRX_PARAMETERS* params, const u8* frame,
                             u32 length, u32* command) {
    // Missing parameters are replaced by zeroed ones. Every command is then ignored, because no
    // controller is named, while diagnostic frames are still echoed to their source. Nothing is
    // changed here except *command, so the decision can be made without an adapter.
    TEVO_TXRX_PARAMETERS none;
    if (params == NULL) {
        std::memset(&none, 0, sizeof(none));
        params = &none;
    }
    u32 found = TEVO_RESPONDER_COMMAND_NONE;
    // A frame that ends before the command data offset is taken to carry no command and is judged
    // as an ordinary frame.
    if (frame != NULL && length >= TEVO_COMMAND_DATA_OFFSET) {
        found = _TevoGetPacketCommand(frame);
    }
    // The command is reported before any decision is returned, so that the caller can name a
    // command it ignores or does not know.
    if (command != NULL) {
        *command = found;
    }
    if (ownAddress == NULL || frame == NULL) {
        return TEVO_RESPONDER_IGNORE;
    }
    // The source is checked before the command is looked up, so a command frame from a stranger
    // never reaches the echo test. A command from the controller that RespObeys does not list
    // falls through to that test.
    if (found != TEVO_RESPONDER_COMMAND_NONE) {
        if (!RespFromController(*params, frame)) {
            return TEVO_RESPONDER_IGNORE_COMMAND;
        }
        if (RespObeys(found)) {
            return TEVO_RESPONDER_OBEY;
        }
    }
    return RespMayEcho(ownAddress, *params, frame, length) ? TEVO_RESPONDER_ECHO : TEVO_RESPONDER_IGNORE;
}

// Rewrites the received frame in place and returns the start of what is to be sent. With
// AddFabricTag set, the caller must own 8 writable bytes in front of 'frame' and pass a descriptor
// of at least 20 bytes; without it the descriptor is not read. Null parameters mean a smart echo
// without a tag, in line with _TevoResponderJudgeFrame.
u8* _TevoResponderMakeEcho(const u8* ownAddress, const TEVO_TXRX_PARAMETERS* params, u8* frame, u32 length,
                           const u8* descriptor, u32* echoLength) {
    const bool smartEcho = params == NULL || params->SmartEchoDisabled != TRUE;
    const bool tagged = params != NULL && params->AddFabricTag == TRUE;
    if (smartEcho) {
        // The order matters: the old source must be copied to the destination field before the
        // node's own address overwrites it. The own address is used rather than the old
        // destination because a search probe is sent to the broadcast address, and
        // _TevoProbeForResponder rejects an answer whose source is a group address.
        std::memmove(frame, frame + 6, 6);
        std::memcpy(frame + 6, ownAddress, 6);
    }
    if (!tagged) {
        *echoLength = length;
        return frame;
    }
    // The returned pointer lies 8 bytes before the frame and the length grows by the same 8, so a
    // 64-byte frame becomes 72 bytes starting at the tag.
    u8* tag = frame - kRespFabricTagBytes;
    RespBuildFabricTag(tag, descriptor);
    *echoLength = length + kRespFabricTagBytes;
    return tag;
}

// =====================================================================================================
// Command frames
// =====================================================================================================

HWA_STATUS _TevoSendResponderCommand(TEVO_ADAPTER_NODE* node, const u8* destination, u32 command,
                                     const void* data, u32 dataLength) {
    if (node == NULL || destination == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The frame has no room for more: a longer copy would run past it.
    if (data != NULL && dataLength > TEVO_COMMAND_MAX_DATA) {
        HwaMaskedDebugPrint(kRespErrors, "Command data of %u bytes does not fit a command frame\n",
                            dataLength);
        return HWA_PARAMETER_INVALID;
    }
    u8* frame = _TevoAllocateBuffer(TEVO_COMMAND_PACKET_SIZE);
    if (frame == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    TEVO_COMMAND_PACKET* packet = reinterpret_cast<TEVO_COMMAND_PACKET*>(frame);
    std::memcpy(packet->DestinationAddress, destination, 6);
    std::memcpy(packet->SourceAddress, node->MacAddress, 6);
    // The length field is stored with its low byte first, the reverse of network order: a size of
    // 0x0200 would be written as 00 02. It gives the size of the whole command frame, not that of
    // the data.
    packet->Length[0] = static_cast<u8>(TEVO_COMMAND_PACKET_SIZE & 0xFFu);
    packet->Length[1] = static_cast<u8>(TEVO_COMMAND_PACKET_SIZE >> 8);
    std::memcpy(packet->Tag, TEVO_COMMAND_TAG, TEVO_COMMAND_TAG_LENGTH);
    RespPutLe32(packet->Command, command);
    // Without data the length argument is ignored; it is also not checked against the maximum
    // above.
    if (data != NULL) {
        HwaMaskedDebugPrint(kRespCommands, "Data not null. Copying %d bytes\n", static_cast<int>(dataLength));
        std::memcpy(packet->Data, data, dataLength);
    }
    // Goes out on queue 0 at the full fixed size, however little data the command carries. The
    // transmit status is what the caller gets back.
    const HWA_STATUS status = HwaTransmitDataOnQueueAndConfirm(
        node->AdapterHandle, 0, frame, TEVO_COMMAND_PACKET_SIZE, kRespConfirmTimeoutMs, NULL);
    _TevoFreeBuffer(frame);
    return status;
}

// =====================================================================================================
// The responder
// =====================================================================================================

HWA_STATUS _TevoResponderLoop(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* /*linkSettings*/, TEVO_STOP_FLAG callerStop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Without a flag of the caller's the responder has its own, which a received stop command sets.
    s32 ownStop = 0;
    const TEVO_STOP_FLAG stop = callerStop != NULL ? callerStop : &ownStop;
    TEVO_TXRX_PARAMETERS none;
    if (params == NULL) {
        std::memset(&none, 0, sizeof(none));
        params = &none;
    }
    // This status is what the caller receives when the buffer cannot be allocated; otherwise it is
    // replaced by the verdict after the loop.
    HWA_STATUS result = _TevoMakeStatus(TEVO_STATUS_TRANSMIT_FAILURE);
    u8* buffer = _TevoAllocateBuffer(kRespResponderBufferBytes);
    if (buffer == NULL) {
        return result;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)TevoClearAdapterStatistics(node);
    _TevoDetermineAndRunTxRxCallback(node);
    if (params->DropBadPackets == TRUE) {
        (void)HwaSetStoreBadPacket(handle, FALSE);
    }
    // The offload must be both requested and supported. Both descriptor types are switched before
    // the mode is turned on, and the mode is turned off again after the loop.
    if ((params->EnableOffloads & HWA_OFFLOAD_LANSEAL) != 0 &&
        HwaIsOffloadSupported(handle, HWA_OFFLOAD_LANSEAL)) {
        (void)HwaSetTxDescriptorType(handle, 1);
        (void)HwaSetRxDescriptorType(handle, 1);
        (void)HwaSetOffloadMode(handle, HWA_OFFLOAD_LANSEAL);
    }
    // The flag is tested between batches only. The loop does not sleep, and the callback runs on
    // every round, including those in which no frame was waiting.
    while (!_TevoStopRequested(stop)) {
        if (HwaHasLinkStatusChanged(handle)) {
            HwaMaskedDebugPrint(kRespLink, "Link changed interrupt - querying\n");
            RespRefreshLinkState(node);
        }
        RespHandleBatch(node, *params, buffer, stop);
        _TevoDetermineAndRunTxRxCallback(node);
    }
    // The responder is judged by the same rule as the sender, on the counters gathered since the
    // statistics were cleared above. A run that counted no received frame yields the
    // missing-packets status, even when it was ended by a stop command.
    result = _TevoDetermineSenderResults(node);
    (void)HwaSetOffloadMode(handle, 0);
    // The tag flag outlives the call on the adapter, so it is cleared here to keep later transmits
    // from being treated as tagged.
    RespSetFabricTagFlag(node, false);
    _TevoFreeBuffer(buffer);
    return result;
}

// Wraps the responder loop in starting and stopping the adapter. The link settings arrive as a
// pointer carried in a 64-bit integer, 0 meaning none. The start status is ignored, so the loop
// runs in any case and its verdict is the one returned.
HWA_STATUS _TevoGenericTestResponder(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u64 linkSettings,
                                     TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_LINK_SETTINGS* settings =
        reinterpret_cast<HWA_LINK_SETTINGS*>(static_cast<std::uintptr_t>(linkSettings));
    (void)_TevoStartAdapterForTest(node, params, settings, TRUE);
    const HWA_STATUS result = _TevoResponderLoop(node, params, settings, stop);
    (void)HwaStopAdapter(node->AdapterHandle);
    return result;
}

// Keeps the adapter in line loopback until it is stopped; no frames are handled here by software.
// The result is the start status until the first link change, and from then on the status of the
// latest loopback call.
HWA_STATUS _TevoLineLoopbackResponder(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                      TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HWA_STATUS result = _TevoStartAdapterForTest(node, NULL, linkSettings, TRUE);
    HWA_STATUS loopback = 0;
    _TevoDetermineAndRunTxRxCallback(node);
    while (!_TevoStopRequested(stop)) {
        if (HwaHasLinkStatusChanged(handle)) {
            HwaMaskedDebugPrint(kRespLink, "Link changed interrupt - querying\n");
            RespRefreshLinkState(node);
            // Loopback is applied when a link change is seen and applied again at each further
            // one. Only HWA_NOT_IMPLEMENTED ends the loop, since trying again could not help;
            // after any other failure the next link change brings a new attempt.
            loopback = HwaYonnSetLineLoopback(handle, TRUE);
            result = loopback;
            if (loopback == HWA_NOT_IMPLEMENTED) {
                break;
            }
        }
        HwaDelayMilliseconds(kRespLineLoopbackPollMs);
    }
    (void)HwaYonnSetLineLoopback(handle, FALSE);
    (void)HwaStopAdapter(handle);
    return result;
}

// =====================================================================================================
// The sender
// =====================================================================================================

HWA_STATUS _TevoDetermineSenderResults(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u64 received = _TevoCounterRead(&node->TestStatistics.PacketsReceived);
    const u64 sent = _TevoCounterRead(&node->TestStatistics.PacketsSent);
    HwaMaskedDebugPrint(kRespTrace, "_TevoDetermineSenderResults:\n");
    HwaMaskedDebugPrint(kRespTrace, " PacketsReceived = %d\n", RespCount(received));
    HwaMaskedDebugPrint(kRespTrace, " PacketsSent = %d\n", RespCount(sent));
    // More than a quarter of the frames sent must have come back, with the quarter rounded down.
    // For 100 sent, 26 received pass and 25 do not. For 3 sent the quarter is 0, so a single echo
    // is enough. With nothing sent and nothing received the test fails.
    if (received > sent / 4) {
        return 0;
    }
    return _TevoMakeStatus(TEVO_STATUS_TOO_MANY_MISSING_PACKETS);
}

// Sends the same probe again and again and reads the answers until a responder is found,
// PacketsToSend is reached or a stop is requested. It writes into the caller's parameters (pacing
// off, the sender's packet format), and those changes remain after the return.
HWA_STATUS _TevoProbeForResponder(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                  const u8* destination, u8* responder, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The sizes are checked before the probe is built, because the buffers below have a fixed size
    // whatever the parameters ask for.
    if (!_TevoFrameSizesFit(params, kRespFrameBytes + kRespFabricTagBytes, kRespFrameBytes,
                            "_TevoProbeForResponder")) {
        return HWA_PARAMETER_INVALID;
    }
    u8* txBuffer = _TevoAllocateBuffer(kRespFrameBytes + kRespFabricTagBytes);
    u8* rxBuffer = _TevoAllocateBuffer(kRespFrameBytes);
    if (txBuffer == NULL || rxBuffer == NULL) {
        _TevoFreeBuffer(txBuffer);
        _TevoFreeBuffer(rxBuffer);
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    node->TestState = TEVO_TEST_PHASE_LOOKING_FOR_RESPONDER;
    HWA_STATUS result = _TevoMakeStatus(TEVO_STATUS_RESPONDER_NOT_FOUND);
    params->TxPacketPacingDisabled = TRUE;
    (void)TevoClearAdapterStatistics(node);
    params->PacketFormat = TEVO_SENDER_PACKET_FORMAT;
    // The probe is built once and every round sends this same buffer, so later changes to the
    // parameters' frame settings would have no effect on it.
    const u16 length = _TevoBuildPacket(node, params, destination, 0, NULL, txBuffer);
    _TevoDetermineAndRunTxRxCallback(node);
    bool found = false;
    while (!found && !_TevoStopRequested(stop)) {
        (void)HwaTransmitDataAndConfirm(handle, txBuffer, length, kRespConfirmTimeoutMs, NULL);
        (void)_TevoCountTransmittedPacket(node, params);
        HwaDelayMilliseconds(kRespProbeWaitMs);
        u32 waiting = 0;
        if (HwaGetReceiveResourceCount(handle, &waiting) != 0) {
            waiting = 0;
        }
        for (u32 i = 0; i < waiting; ++i) {
            // The length is both input and output: it must be set back to the full capacity before
            // each receive, or a short frame would limit the next one.
            u32 received = kRespFrameBytes;
            u32 status = 0;
            if (HwaReceiveData(handle, rxBuffer, &received, &status) != 0 ||
                received < kRespDiagnosticFrameMin) {
                continue;
            }
            if (!_TevoIsPacketForAdapter(node, rxBuffer, params) || !_TevoIsDiagnosticPacket(rxBuffer)) {
                continue;
            }
            // A responder answers from its own station address: a group address as the source (the
            // probe's broadcast sent back as it went out) names no station to send to.
            if ((rxBuffer[6] & kRespGroupAddressBit) != 0) {
                continue;
            }
            // Only a caller that passes an address buffer can get the found status. Without one
            // the answers are merely counted and the probe runs to its limit or to a stop.
            if (responder != NULL) {
                std::memcpy(responder, rxBuffer + 6, 6);
                result = _TevoMakeStatus(TEVO_STATUS_RESPONDER_FOUND);
                found = true;
                break;
            }
            _TevoCounterAdd(&node->TestStatistics.PacketsReceived, 1);
        }
        if (found) {
            break;
        }
        // The limit is tested after the answers have been read, so the last probe also gets its
        // wait. A PacketsToSend of 0 therefore still sends one probe, unless a stop was requested
        // beforehand.
        if (params->PacketsToSend != kRespUntilStopped &&
            _TevoCounterRead(&node->TestStatistics.PacketsSent) >= params->PacketsToSend) {
            break;
        }
        _TevoDetermineAndRunTxRxCallback(node);
    }
    _TevoFreeBuffer(txBuffer);
    _TevoFreeBuffer(rxBuffer);
    return result;
}

// Waits for the link and then probes by broadcast, a little longer at each attempt. On success it
// returns 0 with the responder's address in 'responder'; without a link it returns
// HWA_ADAPTER_NO_LINK and sends no probe.
HWA_STATUS _TevoFindResponder(TEVO_ADAPTER_NODE* node, u8* responder, HWA_LINK_SETTINGS* linkSettings,
                              TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    u8 scratch[6] = {0, 0, 0, 0, 0, 0};
    // The probe reports a responder only when it has somewhere to put the address. The scratch
    // buffer lets the search work for a caller that does not want it.
    u8* address = responder != NULL ? responder : scratch;
    TEVO_TXRX_PARAMETERS params;
    std::memset(&params, 0, sizeof(params));
    (void)TevoClearAdapterStatistics(node);
    node->TestState = TEVO_TEST_PHASE_WAITING_FOR_LINK;
    BOOLEAN link = _TevoPollForLink(node, stop, 0, FALSE);
    // The link gets one second chance: adapter and link are reset, the transmit and receive units
    // are enabled again, and only then is the link polled once more.
    if (!link) {
        HwaMaskedDebugPrint(kRespTrace,
                            "_TevoFindResponder - Adapter didnt link. Resetting and retrying..\n");
        (void)HwaResetAdapter(handle);
        (void)HwaResetLink(handle, linkSettings, NULL);
        (void)HwaSetTransmitUnit(handle, TRUE);
        (void)HwaSetReceiveUnit(handle, TRUE);
        link = _TevoPollForLink(node, stop, 0, FALSE);
    }
    u32 attempt = 0;
    HWA_STATUS result = 0;
    if (!link) {
        HwaMaskedDebugPrint(kRespErrors, "_TevoFindResponder - *Invalid* link state!\n");
        result = HWA_ADAPTER_NO_LINK;
    } else {
        HwaMaskedDebugPrint(kRespTrace, "_TevoFindResponder - Adapter has valid link state!\n");
        node->TestState = TEVO_TEST_PHASE_LOOKING_FOR_RESPONDER;
        // The search loop below also ends when this counter is not zero, so a count left from
        // earlier would prevent the first probe.
        _TevoCounterWrite(&node->TestStatistics.PacketsReceived, 0);
        RespSetSenderFrames(&params);
        result = _TevoMakeStatus(TEVO_STATUS_RESPONDER_NOT_FOUND);
        attempt = 1;
        while (attempt < TEVO_RESPONDER_SEARCH_ATTEMPTS &&
               _TevoCounterRead(&node->TestStatistics.PacketsReceived) == 0 && !_TevoStopRequested(stop)) {
            // The limit grows with each attempt: 8 frames for the first, 16 for the second, 24 for
            // the third.
            params.PacketsToSend = static_cast<u64>(attempt) * 8;
            result = _TevoProbeForResponder(node, &params, kRespBroadcast, address, stop);
            if (result == TEVO_STATUS_RESPONDER_FOUND) {
                node->TestState = TEVO_TEST_PHASE_RESPONDER_FOUND;
                HwaMaskedDebugPrint(kRespTrace, "Responder Found!\n");
                result = 0;
                break;
            }
            attempt++;
            // The test is for equality, so the adapter is restarted at most once per search. The
            // link is polled afterwards because a restart may have taken it down.
            if (attempt == TEVO_RESPONDER_SEARCH_RESET_ATTEMPT) {
                HwaMaskedDebugPrint(kRespTrace,
                                    "Responder not found first try, resetting and trying again\n");
                (void)_TevoStartAdapterForTest(node, NULL, linkSettings, TRUE);
                (void)_TevoPollForLink(node, stop, 0, FALSE);
            }
            HwaDelayMilliseconds(kRespSearchPauseMs);
        }
    }
    HwaMaskedDebugPrint(kRespTrace, "%d attempts to find responder\n", static_cast<int>(attempt));
    return result;
}

// Sends frames to one responder and judges the echoes, in at most two passes. The first runs with
// pacing disabled; only if it misses too many echoes is a second run with pacing allowed. Pacing
// is set in the caller's parameters, whatever was there before, and stays as last set.
HWA_STATUS _TevoTransmitToResponder(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                    const u8* responder, u64 /*unused*/, u16 dataLength, void* data,
                                    TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL || responder == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_TevoFrameSizesFit(params, kRespFrameBytes + kRespFabricTagBytes, kRespFrameBytes,
                            "_TevoTransmitToResponder")) {
        return HWA_PARAMETER_INVALID;
    }
    u8* txBuffer = _TevoAllocateBuffer(kRespFrameBytes + kRespFabricTagBytes);
    u8* rxBuffer = _TevoAllocateBuffer(kRespFrameBytes);
    if (txBuffer == NULL || rxBuffer == NULL) {
        HwaMaskedDebugPrint(kRespErrors, "_TevoTransmitToResponder could not allocate Rx/Tx resources\n");
        _TevoFreeBuffer(txBuffer);
        _TevoFreeBuffer(rxBuffer);
        return HWA_PARAMETER_INVALID;
    }
    // This status is returned when a stop ends the first pass before it could be judged.
    HWA_STATUS result = _TevoMakeStatus(TEVO_STATUS_TRANSMIT_FAILURE);
    if (!_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus == TRUE ? TRUE : FALSE)) {
        HwaMaskedDebugPrint(kRespErrors, "_TevoTransmitToResponder: No Link!\n");
        _TevoFreeBuffer(txBuffer);
        _TevoFreeBuffer(rxBuffer);
        return HWA_ADAPTER_NO_LINK;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    params->TxPacketPacingDisabled = TRUE;
    u16 length = 0;
    bool built = false;
    for (u32 pass = 0; pass < 2; ++pass) {
        (void)TevoClearAdapterStatistics(node);
        params->PacketFormat = TEVO_SENDER_PACKET_FORMAT;
        // The second pass reuses the frame of the first, since nothing in it has changed. Random
        // contents are the exception: then the frame is built anew for each pass, though not for
        // each frame within a pass.
        if (!built || params->GenerateRandomPacketData == TRUE || params->GenerateRandomPayloadData == TRUE) {
            (void)_TevoLsetIpSec(node, params, pass);
            length =
                _TevoBuildPacket(node, params, responder, dataLength, static_cast<const u8*>(data), txBuffer);
            built = true;
        }
        _TevoDetermineAndRunTxRxCallback(node);
        // Frames whose transmission failed count toward the pass as well: an adapter that can no longer
        // send would otherwise keep the pass going for ever.
        u64 failed = 0;
        while (!_TevoStopRequested(stop)) {
            // Echoes are drained before each send and not after the last one, so an echo still on
            // its way when the limit is reached is not counted.
            RespCountEchoes(node, rxBuffer);
            const u32 queue = HwaGetCurrentTxQueue(handle);
            const HWA_STATUS sent = _TevoSendOnePacket(node, params, queue, txBuffer, length, NULL);
            if (sent != 0) {
                failed++;
                _TevoCounterAdd(&node->TestStatistics.TransmitErrors, 1);
                HwaMaskedDebugPrint(kRespErrors,
                                    "HwaTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                                    static_cast<int>(queue), sent, RespStatusText(sent));
            }
            // Sent and failed frames are added up: with PacketsToSend at 100, 97 sent and 3 failed
            // end the pass. The test follows the send, so a limit of 0 still makes one attempt.
            if (params->PacketsToSend != kRespUntilStopped &&
                _TevoCounterRead(&node->TestStatistics.PacketsSent) + failed >= params->PacketsToSend) {
                break;
            }
            _TevoDetermineAndRunTxRxCallback(node);
        }
        // A stopped pass is not judged, because its counts are incomplete. The result stays what
        // it was: the transmit failure in the first pass, or the first pass's verdict in the
        // second.
        if (_TevoStopRequested(stop)) {
            break;
        }
        result = _TevoDetermineSenderResults(node);
        if (result == 0) {
            break;
        }
        params->TxPacketPacingDisabled = FALSE;
    }
    _TevoFreeBuffer(txBuffer);
    _TevoFreeBuffer(rxBuffer);
    return result;
}

// Starts the adapter, searches for a responder and, if there is one, runs the transmit phase
// toward it. The adapter is left running on return, whatever the result. 'data' is a pointer
// carried in a 64-bit integer, 0 meaning none.
HWA_STATUS _TevoGenericTestSender(TEVO_ADAPTER_NODE* node, u32 frameCount, HWA_LINK_SETTINGS* linkSettings,
                                  u16 dataLength, u64 data, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    TEVO_TXRX_PARAMETERS params;
    std::memset(&params, 0, sizeof(params));
    (void)HwaStartAdapter(handle);
    (void)HwaSetTransmitUnit(handle, TRUE);
    (void)HwaSetReceiveUnit(handle, TRUE);
    node->TestState = TEVO_TEST_PHASE_LOOKING_FOR_RESPONDER;
    u8 responder[6] = {0, 0, 0, 0, 0, 0};
    const HWA_STATUS found = _TevoFindResponder(node, responder, linkSettings, stop);
    if (found == 0) {
        node->TestState = TEVO_TEST_PHASE_RESPONDER_FOUND;
    }
    RespSetSenderFrames(&params);
    // The count is widened from 32 bits, so 0xFFFFFFFF equals kRespUntilStopped and makes the
    // transmit phase run until it is stopped.
    params.PacketsToSend = frameCount;
    params.TxPacketPacingDisabled = FALSE;
    if (found != 0) {
        HwaMaskedDebugPrint(kRespErrors, "_TevoGenericTestSender: Responder Not Found\n");
        return found;
    }
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING;
    void* payload = reinterpret_cast<void*>(static_cast<std::uintptr_t>(data));
    return _TevoTransmitToResponder(node, &params, responder, 0, dataLength, payload, stop);
}

// Prepares parameters for verified traffic in lock-step toward a responder whose address the
// caller already has, for instance from _TevoFindResponder. It neither starts the adapter nor
// searches.
HWA_STATUS _TevoTransmitAndReceiveToResponder(TEVO_ADAPTER_NODE* node, u32 frameCount,
                                              HWA_LINK_SETTINGS* /*linkSettings*/, u16 dataLength, void* data,
                                              u32 packetFormat, u8* responder, TEVO_STOP_FLAG stop) {
    if (node == NULL || responder == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(FALSE);
    if (params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)TevoClearAdapterStatistics(node);
    // Whatever the allocation filled in is cleared, so only the fields set below differ from zero.
    std::memset(params, 0, sizeof(*params));
    params->AcceptBroadcastPackets = FALSE;
    params->PacketSize = TEVO_SENDER_PACKET_SIZE;
    params->PacketsToSend = frameCount;
    params->TxPacketPacingDisabled = FALSE;
    params->VerifyReceiveData = TRUE;
    params->ClearStatsCounts = TRUE;
    params->PacketVerifyPercentage = 100;
    params->PacketFormat = packetFormat;
    params->GenerateRandomPacketSize = TRUE;
    params->MinRandomPacketSize = kRespRandomSizeMin;
    params->MaxRandomPacketSize = kRespRandomSizeMax;
    params->ConfirmEveryTransmit = TRUE;
    // A count of 0 or of all ones also asks the run to carry on after a verify error; with any
    // other count that field stays off.
    if (frameCount == 0 || frameCount == 0xFFFFFFFFu) {
        params->ContinueAfterVerifyError = TRUE;
    }
    // Only the low 16 bits of the format are compared with the random payload, so the bits above
    // them may hold anything without changing the outcome.
    if ((packetFormat & 0xFFFFu) == TEVO_PAYLOAD_RANDOM) {
        params->GenerateRandomPacketData = TRUE;
        params->GenerateRandomPayloadData = TRUE;
    }
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING;
    const HWA_STATUS result =
        _TevoGenericTestTransmitAndReceiveLockStep(node, params, responder, dataLength, data, stop);
    // The parameters belong to this function and are freed once the lock-step call has returned,
    // so nothing that call starts may keep a pointer to them.
    HwaFreeMemory(params, __FILE__, __LINE__);
    return result;
}
