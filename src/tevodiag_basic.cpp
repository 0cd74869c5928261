// The basic generic tests: link, EEPROM, transmit, receive, fixed-count transmit and receive,
// transmit-and-receive, variable size, time to link and the spanning-tree wait.
#include "tevodiag_basic.h"

#include <cstdint>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevodiag_loops.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

namespace {

// The transmit test's notices.
constexpr HWA_DEBUG_MASK kBasicNotices = TEVO_DEBUG_PARAMETERS;

const u8 kBasicBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The bridge group address spanning-tree frames go to.
const u8 kBasicBridgeGroup[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};

// EnableOffloads bits that only choose the tag kind of each frame: offloads with one of them still let
// the transmit test send one fixed frame.
constexpr u32 kBasicTagKindOffloads = (1u << 28) | (1u << 29) | (1u << 30);

// The fixed-count transmit test: the pause after the link wait, the waits for transmit room (count and
// pause) and the room that ends them, the confirmation time-out and the pause before the stop.
constexpr u32 kBasicFixedCountSettleMs = 5000;
constexpr u32 kBasicRoomChecks = 10;
constexpr u32 kBasicRoomPauseMs = 2;
constexpr u32 kBasicRoomNeeded = 2;
constexpr u32 kBasicConfirmTimeoutMs = 1000;
constexpr u32 kBasicFixedCountDrainMs = 1000;
// The pause of the transmit test before it returns.
constexpr u32 kBasicTransmitSettleMs = 2;
// The spanning-tree wait looks again this often while nothing is waiting.
constexpr u32 kBasicSpanningTreePollMs = 1;
// Received bytes per line of the variable-size test's dump.
constexpr u32 kBasicDumpBytesPerLine = 8;
// The variable-size test's frames: 802.3 with an incrementing payload from byte 14.
constexpr u32 kBasicHeaderLength = 14;
// The builder may put an 8-byte fabric tag in front of a frame.
constexpr u32 kBasicFabricTagBytes = 8;

const char* BasicStatusText(HWA_STATUS status) {
    const char* text = HwaGetStatusText(status);
    return text != NULL ? text : "";
}

// Whether the transmit test must build every frame afresh (the per-frame loop) rather than repeat one.
bool BasicFramesChange(TEVO_ADAPTER_NODE* node, const TEVO_TXRX_PARAMETERS* params) {
    return params->GenerateRandomPacketData || params->GenerateRandomPacketSize ||
           HwaGetTxDescriptorType(node->AdapterHandle) != 0 || params->UseTxDescriptor ||
           (params->EnableOffloads != 0 && (params->EnableOffloads & kBasicTagKindOffloads) == 0);
}

HWA_STATUS BasicTransmitSamePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* destination,
                                   u16 dataLength, void* data, TEVO_STOP_FLAG stop) {
    if (node->FunctionTable.TransmitSamePacket == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    return node->FunctionTable.TransmitSamePacket(node, params, destination, dataLength, data, stop);
}


// Waits until the transmit queue has room for a frame, a few short pauses at most.
void BasicWaitForTransmitRoom(HWA_ADAPTER_HANDLE handle) {
    for (u32 check = 0; check < kBasicRoomChecks; check++) {
        u32 room = 0;
        (void)HwaGetTransmitResourceCount(handle, &room);
        if (room > kBasicRoomNeeded) {
            return;
        }
        HwaDelayMilliseconds(kBasicRoomPauseMs);
    }
}

// The received bytes of a frame that did not match, from byte 14, eight per line.
void BasicDumpReceived(const u8* frame, u32 length) {
    for (u32 i = 0; i < length; i++) {
        if (i % kBasicDumpBytesPerLine == 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "\n    ");
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%02X ",
                            static_cast<unsigned>(frame[kBasicHeaderLength + i]));
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "\n-- END OF RX PACKET DATA---\n");
}

} // namespace

// ---- link and EEPROM
// -----------------------------------------------------------------------------------------

HWA_STATUS _TevoGenericTestLink(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaStartAdapter(node->AdapterHandle);
    node->TestState = TEVO_TEST_PHASE_WAITING_FOR_LINK;
    if (_TevoPollForLink(node, stop, 0, FALSE)) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoGenericTestLink: no link\n");
    return _TevoMakeStatus(TEVO_STATUS_LINK_TEST_FAILED);
}

HWA_STATUS _TevoGenericTestEeprom(TEVO_ADAPTER_NODE* node, u32 checksumWord) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)HwaStopAdapter(handle);
    u16 stored = 0;
    u16 computed = 0;
    const HWA_STATUS read = HwaReadEeprom16(handle, checksumWord, &stored);
    const HWA_STATUS calculated = HwaCalculateEepromChecksum(handle, &computed);
    // A checksum that cannot be read or computed is not a checksum that was found good.
    if (read != HWA_SUCCESS || calculated != HWA_SUCCESS || stored != computed) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "_TevoGenericTestEeprom: checksum word 0x%04x, calculated 0x%04x\n",
                            static_cast<unsigned>(stored), static_cast<unsigned>(computed));
        return _TevoMakeStatus(TEVO_STATUS_EEPROM_TEST_FAILED);
    }
    const HWA_STATUS sizeWord = HwaVerifyEepromSizeWord(handle);
    if (sizeWord != HWA_SUCCESS && sizeWord != HWA_NOT_IMPLEMENTED) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoGenericTestEeprom: size word: %08x - %s\n",
                            static_cast<unsigned>(sizeWord), BasicStatusText(sizeWord));
        return _TevoMakeStatus(TEVO_STATUS_EEPROM_UNCONFIGURED);
    }
    return HWA_SUCCESS;
}

// ---- transmit, receive, transmit and receive
// ---------------------------------------------------------------

HWA_STATUS _TevoGenericTestTransmit(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                    HWA_LINK_SETTINGS* /*linkSettings*/, u8* destination, u16 dataLength,
                                    void* data, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(kBasicNotices, "_TevoGenericTestTransmit: starting the adapter\n");
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (adapter != NULL && adapter->Stopped) {
        (void)HwaStartAdapter(handle);
    }
    HwaMaskedDebugPrint(kBasicNotices, "_TevoGenericTestTransmit: enabling the transmitter\n");
    (void)HwaSetTransmitUnit(handle, TRUE);

    // The engines take a writable address; the broadcast default is a copy of their own.
    u8 broadcast[sizeof kBasicBroadcast];
    std::memcpy(broadcast, kBasicBroadcast, sizeof broadcast);
    u8* target = destination != NULL ? destination : broadcast;
    (void)HwaSetOffloadMode(handle, params->EnableOffloads);
    if (params->PacketFormat == TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, TEVO_PAYLOAD_RANDOM) ||
        params->PacketFormat == TevoMakePacketFormat(TEVO_PACKET_8023, TEVO_PAYLOAD_RANDOM)) {
        params->GenerateRandomPacketData = TRUE;
    }
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING;

    HWA_STATUS result;
    if (TevoPayloadPattern(params->PacketFormat) == TEVO_PAYLOAD_RANDOM_2) {
        // The ring engine prepares its own set of distinct random frames.
        HwaMaskedDebugPrint(kBasicNotices, "Using _TevoTransmitSamePacket for speed. Fast Random.\n");
        result = BasicTransmitSamePacket(node, params, target, dataLength, data, stop);
    } else if (BasicFramesChange(node, params)) {
        HwaMaskedDebugPrint(kBasicNotices, "Random packet or Random size. Using _TevoTransmit\n");
        result = _TevoTransmit(node, params, target, dataLength, data, stop);
    } else {
        HwaMaskedDebugPrint(kBasicNotices, "Using _TevoTransmitSamePacket for speed.\n");
        result = BasicTransmitSamePacket(node, params, target, dataLength, data, stop);
    }
    HwaDelayMilliseconds(kBasicTransmitSettleMs);
    return result;
}

HWA_STATUS _TevoGenericTestReceive(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* /*linkSettings*/, u16 dataLength, u64 data,
                                   TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)HwaStartAdapter(handle);
    (void)HwaSetReceiveUnit(handle, TRUE);
    (void)HwaSetOffloadMode(handle, params->EnableOffloads);
    node->TestState = TEVO_TEST_PHASE_RECEIVING;
    return _TevoReceive(node, params, dataLength, reinterpret_cast<void*>(static_cast<std::uintptr_t>(data)),
                        stop);
}

HWA_STATUS _TevoGenericTestTransmitAndReceive(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                              HWA_LINK_SETTINGS* /*linkSettings*/, u8* destination,
                                              u32 dataLength, void* data, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The engines take a writable address; the broadcast default is a copy of their own.
    u8 broadcast[sizeof kBasicBroadcast];
    std::memcpy(broadcast, kBasicBroadcast, sizeof broadcast);
    u8* target = destination != NULL ? destination : broadcast;
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;
    // The engines take 16-bit data lengths; a longer caller's data is taken as far as that reaches.
    const u16 length = dataLength > 0xFFFFu ? static_cast<u16>(0xFFFFu) : static_cast<u16>(dataLength);
    return TevoTransmitAndReceiveSamePacket(node, params, target, length, data, stop);
}

// ---- fixed count
// ---------------------------------------------------------------------------------------------

HWA_STATUS _TevoGenericTestFixedCountTransmit(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                              TEVO_TXRX_PARAMETERS* params, u64 progress) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_TevoFrameSizesFit(params, TEVO_BASIC_BUFFER_SIZE + kBasicFabricTagBytes, TEVO_BASIC_BUFFER_SIZE,
                            "_TevoGenericTestFixedCountTransmit")) {
        return HWA_PARAMETER_INVALID;
    }
    s32 ownWord = 0;
    s32* word = progress != 0 ? reinterpret_cast<s32*>(static_cast<std::uintptr_t>(progress)) : &ownWord;
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;

    (void)HwaStartAdapter(handle);
    (void)TevoClearAdapterStatistics(node);
    (void)HwaResetLink(handle, linkSettings, NULL);
    (void)HwaSetTransmitUnit(handle, TRUE);

    *word = TEVO_FIXED_COUNT_WAITING_FOR_LINK;
    HWA_STATUS result = HWA_SUCCESS;
    u8* buffer = NULL;
    const bool link = TevoWaitForLink(node, word, 0) == TRUE;
    if (link) {
        *word = TEVO_FIXED_COUNT_RUNNING;
        buffer = _TevoAllocateBuffer(TEVO_BASIC_BUFFER_SIZE + kBasicFabricTagBytes);
    } else {
        *word = TEVO_FIXED_COUNT_DONE;
        result = HWA_ADAPTER_NO_LINK;
    }
    // The partner may still be settling after the link came: give it time in either case.
    HwaDelayMilliseconds(kBasicFixedCountSettleMs);

    if (link && buffer != NULL) {
        // A frame size beyond the buffer is sent as far as the buffer holds.
        const u32 size =
            params->PacketSize < TEVO_BASIC_BUFFER_SIZE ? params->PacketSize : TEVO_BASIC_BUFFER_SIZE;
        for (u64 sent = 0; sent < params->PacketsToSend && *word != TEVO_FIXED_COUNT_DONE; sent++) {
            (void)TevoBuildPacket(node, params, kBasicBroadcast, 0, NULL, buffer);
            BasicWaitForTransmitRoom(handle);
            const HWA_STATUS status =
                HwaTransmitDataAndConfirm(handle, buffer, size, kBasicConfirmTimeoutMs, NULL);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "HwaTransmitDataAndConfirm Failed code %x - %s\n",
                                    static_cast<unsigned>(status), BasicStatusText(status));
                result = status;
                break;
            }
            (void)_TevoCountTransmittedPacket(node, params);
            HwaDelayMicroseconds(params->PacketPacingMicrosecondValue);
        }
    }
    _TevoFreeBuffer(buffer);
    HwaDelayMilliseconds(kBasicFixedCountDrainMs);
    (void)HwaStopAdapter(handle);
    return result;
}

HWA_STATUS _TevoGenericTestFixedCountReceive(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                             TEVO_TXRX_PARAMETERS* params, u64 progress) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    s32 ownWord = 0;
    volatile s32* word =
        progress != 0 ? reinterpret_cast<s32*>(static_cast<std::uintptr_t>(progress)) : &ownWord;
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;

    (void)HwaStartAdapter(handle);
    (void)TevoClearAdapterStatistics(node);
    (void)HwaResetLink(handle, linkSettings, NULL);
    (void)HwaSetReceiveUnit(handle, TRUE);
    *word = TEVO_FIXED_COUNT_RUNNING;

    // Nothing received is no pass.
    HWA_STATUS last = _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    u64 count = 0;
    while (*word != TEVO_FIXED_COUNT_DONE) {
        u32 waiting = 0;
        (void)HwaGetReceiveResourceCount(handle, &waiting);
        for (u32 i = 0; i < waiting && *word != TEVO_FIXED_COUNT_DONE; i++) {
            u32 length = 0;
            u32 status = 0;
            // Without a buffer the frame is taken off the queue and dropped.
            last = HwaReceiveData(handle, NULL, &length, &status);
            if (last == HWA_SUCCESS) {
                _TevoCounterAdd(&node->TestStatistics.PacketsReceived, 1);
                count++;
                if (count >= params->PacketsToReceive) {
                    *word = TEVO_FIXED_COUNT_DONE;
                }
            }
        }
    }
    HwaDelayMilliseconds(kBasicFixedCountDrainMs);
    (void)HwaStopAdapter(handle);
    return last;
}

// ---- variable size
// --------------------------------------------------------------------------------------------

HWA_STATUS _TevoGenericTestVariableSizeTransmitAndReceive(TEVO_ADAPTER_NODE* node,
                                                          TEVO_TXRX_PARAMETERS* params, u64 destination,
                                                          TEVO_STOP_FLAG stop) {
    // The loop ends only on the stop flag or a mismatch: without a flag it could not be ended.
    if (node == NULL || params == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Every frame of this test has a random size, whatever PacketSize says.
    TEVO_TXRX_PARAMETERS sizes = *params;
    sizes.GenerateRandomPacketSize = TRUE;
    sizes.PacketSize = 0;
    if (!_TevoFrameSizesFit(&sizes, TEVO_BASIC_BUFFER_SIZE + kBasicFabricTagBytes, TEVO_BASIC_BUFFER_SIZE,
                            "_TevoGenericTestVariableSizeTransmitAndReceive")) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (HwaStartAdapter(handle) != HWA_SUCCESS) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaSetTransmitUnit(handle, TRUE);
    (void)HwaSetReceiveUnit(handle, TRUE);
    if (!_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "_TevoGenericTestVariableSizeTransmitAndReceive: no link\n");
        return HWA_PARAMETER_INVALID;
    }

    u8* transmit = _TevoAllocateBuffer(TEVO_BASIC_BUFFER_SIZE + kBasicFabricTagBytes);
    u8* receive = _TevoAllocateBuffer(TEVO_BASIC_BUFFER_SIZE);
    u8* expected = _TevoAllocateBuffer(TEVO_BASIC_BUFFER_SIZE);
    if (transmit == NULL || receive == NULL || expected == NULL) {
        _TevoFreeBuffer(transmit);
        _TevoFreeBuffer(receive);
        _TevoFreeBuffer(expected);
        return HWA_NOT_ENOUGH_SPACE;
    }

    params->PacketFormat = TevoMakePacketFormat(TEVO_PACKET_8023, TEVO_PAYLOAD_INCREMENTING);
    params->GenerateRandomPacketSize = TRUE;
    u8* target = reinterpret_cast<u8*>(static_cast<std::uintptr_t>(destination));
    if (target != NULL) {
        std::memcpy(target, kBasicBroadcast, sizeof kBasicBroadcast);
    }
    std::memset(expected, 0, kBasicHeaderLength);
    for (u32 i = kBasicHeaderLength; i < TEVO_BASIC_BUFFER_SIZE; i++) {
        expected[i] = static_cast<u8>(i - kBasicHeaderLength);
    }

    HWA_STATUS result = HWA_PARAMETER_INVALID;
    HWA_STATUS last = HWA_PARAMETER_INVALID;
    u64 received = 0; // frames of this run
    _TevoDetermineAndRunTxRxCallback(node);
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;
    while (!_TevoStopRequested(stop)) {
        const u16 length = _TevoBuildPacket(node, params, kBasicBroadcast, 0, NULL, transmit);
        _TevolsetTestQueue(node, params, TRUE);
        const u32 queue = HwaGetCurrentTxQueue(handle);
        last = _TevoSendOnePacket(node, params, queue, transmit, length, NULL);
        if (last != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "HwaTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                                static_cast<int>(queue), static_cast<unsigned>(last), BasicStatusText(last));
        }

        u32 waiting = 0;
        (void)HwaGetReceiveResourceCount(handle, &waiting);
        if (waiting != 0) {
            std::memset(receive, 0, TEVO_BASIC_BUFFER_SIZE);
            _TevolsetTestQueue(node, params, FALSE);
            u32 room = TEVO_BASIC_BUFFER_SIZE;
            u32 status = 0;
            last = HwaReceiveData(handle, receive, &room, &status);
            if (last == HWA_SUCCESS) {
                _TevoCounterAdd(&node->TestStatistics.PacketsReceived, 1);
                received++;
                // The frame's own length field says how much payload follows its header; every byte of
                // it is checked, from the first after the header, as far as the buffer reaches. (The
                // general compare starts where a diagnostic frame's data begins, which would leave the
                // first 30 and the last 14 bytes of this payload unchecked.)
                u32 payload = static_cast<u32>(receive[12]) << 8 | receive[13];
                if (payload > TEVO_BASIC_BUFFER_SIZE - kBasicHeaderLength) {
                    payload = TEVO_BASIC_BUFFER_SIZE - kBasicHeaderLength;
                }
                const u32 checked = kBasicHeaderLength + payload;
                if (!_TevoComparePacketsFromOffset(node, receive, checked, expected, checked,
                                                   kBasicHeaderLength)) {
                    BasicDumpReceived(receive, payload);
                    last = HWA_PARAMETER_INVALID;
                    break;
                }
            }
        } else {
            result = _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
        }
        _TevoDetermineAndRunTxRxCallback(node);
    }

    _TevoFreeBuffer(transmit);
    _TevoFreeBuffer(receive);
    _TevoFreeBuffer(expected);
    // A run in which every transmit went out but nothing ever came back has checked nothing.
    return last == HWA_SUCCESS && received != 0 ? HWA_SUCCESS : result;
}

// ---- time to link
// ----------------------------------------------------------------------------------------------

u32 _TevoGenericTestTimeToLink(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                               TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return TEVO_TIME_TO_LINK_FAILED;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "\nBeginning Time To Link Test\n");
    HWA_LINK_SETTINGS* settings =
        reinterpret_cast<HWA_LINK_SETTINGS*>(HwaAllocateMemory(HWA_LINK_SETTINGS_SIZE, __FILE__, __LINE__));
    if (settings == NULL) {
        return TEVO_TIME_TO_LINK_FAILED;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Reseting Adapter");
    (void)HwaResetAdapter(handle);
    if (linkSettings != NULL) {
        *settings = *linkSettings;
    } else {
        settings->Size = HWA_LINK_SETTINGS_SIZE;
        (void)HwaGetLinkSettings(handle, settings);
    }

    const u64 start = HwaGetTimeStamp();
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Reseting Link on Adapter\n");
    (void)HwaResetLink(handle, settings, NULL);
    const u32 interval = HwaGetMediaType(handle) == HWA_MEDIA_FIBER ? TEVO_TIME_TO_LINK_FIBER_POLL_MS
                                                                    : TEVO_TIME_TO_LINK_POLL_MS;

    // 'elapsed' is the test's account of the milliseconds spent; it shares one budget over the passes.
    u32 elapsed = 0;
    u64 end = start;
    bool link = false;
    for (u32 pass = 0; pass < TEVO_TIME_TO_LINK_PASSES; pass++) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting main TTL Loop %d of 5 max\n",
                            static_cast<int>(pass));
        link = false;
        for (u32 spent = elapsed; spent < TEVO_TIME_TO_LINK_BUDGET_MS && !_TevoStopRequested(stop);) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                "Starting Link Check Loop. %d of 30000 ms have passed\n",
                                static_cast<int>(elapsed));
            HwaDelayMilliseconds(interval);
            _TevoDetermineAndRunTxRxCallback(node);
            if (_TevoCheckForValidLinkState(node)) {
                link = true;
                break;
            }
            elapsed = spent;
            spent += interval;
        }
        end = HwaGetTimeStamp();
        if (!link) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "No link obtained, failing test\n");
            break;
        }

        (void)HwaHasLinkStatusChanged(handle); // clears what the link coming up latched
        bool flopped = false;
        for (u32 check = 0; check < TEVO_TIME_TO_LINK_FLOP_CHECKS; check++) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting Link Flop Check loop %d of 5.\n",
                                static_cast<int>(check));
            if (HwaHasLinkStatusChanged(handle)) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Link Flopped, restarting link check\n");
                link = false;
                flopped = true;
                break;
            }
            HwaDelayMilliseconds(TEVO_TIME_TO_LINK_FLOP_WAIT_MS);
            elapsed += TEVO_TIME_TO_LINK_FLOP_WAIT_MS;
        }
        if (!flopped) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Link didnt flop, exiting with pass\n");
            break;
        }
    }

    u32 result = TEVO_TIME_TO_LINK_FAILED;
    if (link) {
        const u64 ticksPerMs = HwaGetTimeStampsPerMillisecond();
        // Without a time-stamp counter the test's own account is all there is.
        result = ticksPerMs != 0 ? static_cast<u32>((end - start) / ticksPerMs) : elapsed;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Time To Link Test ending returning %d milliseconds\n",
                        static_cast<int>(result));
    HwaFreeMemory(settings, __FILE__, __LINE__);
    return result;
}

// ---- spanning tree
// -----------------------------------------------------------------------------------------------

HWA_STATUS _TevoWaitForSpanningTreePacket(HWA_ADAPTER_HANDLE* handle, u32 timeoutMs, u8* found,
                                          TEVO_STOP_FLAG stop) {
    if (handle == NULL || found == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *found = 0;
    u8* buffer = _TevoAllocateBuffer(TEVO_BASIC_SPANNING_TREE_BUFFER_SIZE);
    if (buffer == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    if (HwaResetAdapter(*handle) != HWA_SUCCESS || HwaSetReceiveUnit(*handle, TRUE) != HWA_SUCCESS) {
        _TevoFreeBuffer(buffer);
        return _TevoMakeStatus(TEVO_STATUS_ADAPTER_NOT_READY);
    }
    const u64 limitMs = timeoutMs != 0 ? timeoutMs : TEVO_BASIC_SPANNING_TREE_DEFAULT_TIMEOUT_MS;
    // The wait clock, not the bare counter: without a counter the limit would be 0 ticks and the wait
    // over before its first look.
    HWA_WAIT_CLOCK clock;
    HwaWaitClockStart(&clock);
    while (!_TevoStopRequested(stop) && HwaWaitClockElapsedMs(&clock) < limitMs) {
        u32 length = TEVO_BASIC_SPANNING_TREE_BUFFER_SIZE;
        u32 status = 0;
        if (HwaReceiveData(*handle, buffer, &length, &status) != HWA_SUCCESS) {
            // Nothing waiting: bridges send their frames seconds apart, so look again shortly.
            HwaWaitClockSleep(&clock, kBasicSpanningTreePollMs);
            continue;
        }
        if (length >= sizeof kBasicBridgeGroup &&
            std::memcmp(buffer, kBasicBridgeGroup, sizeof kBasicBridgeGroup) == 0) {
            *found = 1;
            break;
        }
    }
    _TevoFreeBuffer(buffer);
    return HWA_SUCCESS;
}
