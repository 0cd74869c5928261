// The common frame of the diagnostics engines: adapter preparation, link validity, loopback set-up,
// queue rotation, random table, periodic callback, throughput update and the parameter dump.
#include "tevodiag_frame.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwamactypes.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevoengine.h"
#include "tevopacket.h"

namespace {

// Process-wide: whether the C library's generator was seeded, and the last transmit and receive queue
// the rotation picked (shared by every node). The engines rotate queues from one thread; the atomics only
// keep a second thread's read from being a data race, not the rotation itself from interleaving.
std::atomic<bool> g_FrameRandomSeeded{false};
std::atomic<u32> g_FrameLastTxQueue{0};
std::atomic<u32> g_FrameLastRxQueue{0};

// The next queue of a rotation over n queues: 0 after the last one.
u32 FrameNextQueue(u32 counter, u32 n) {
    return (counter + 1 < n) ? counter + 1 : 0;
}

const char* FrameTrueFalse(bool value) {
    return value ? "TRUE" : "FALSE";
}

// Loopback modes of HWA_LINK_STATE under which frames come back without a link partner. Mode 4 does not
// loop frames back.
bool FrameLoopbackLoopsFrames(u32 mode) {
    switch (mode) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
        return true;
    default:
        return false;
    }
}

// Bytes per second over 'ticks' time stamps in bits per second. The rate is worked out in single
// precision, as the figures shown to users always were; a rate beyond what 64 bits hold (a counter that
// went backwards) is held at the largest value instead of being converted out of range.
u64 FrameBitsPerSecond(u64 bytes, u64 ticksPerMs, u64 ticks) {
    const float rate =
        static_cast<float>(bytes) * static_cast<float>(ticksPerMs) * 1000.0f / static_cast<float>(ticks);
    constexpr float kLimit = 18446744073709551616.0f; // 2^64
    const u64 bytesPerSecond = (rate >= kLimit) ? ~0ull : static_cast<u64>(rate);
    return bytesPerSecond << 3;
}

// "TxrxParameters->" and the field name, filled with dots to 47 characters.
constexpr size_t kFrameDumpNameWidth = 47;

void FrameDumpName(char (&line)[64], const char* field) {
    std::snprintf(line, sizeof(line), "TxrxParameters->%s", field);
    size_t length = std::strlen(line);
    while (length < kFrameDumpNameWidth) {
        line[length++] = '.';
    }
    line[length] = '\0';
}

// The 64-bit counts are printed through "%d", which shows their low 32 bits as a signed number.
void FrameDumpNumber(const char* field, u64 value) {
    char name[64];
    FrameDumpName(name, field);
    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "%s %d\n", name, static_cast<s32>(static_cast<u32>(value)));
}

void FrameDumpBoolean(const char* field, BOOLEAN value) {
    char name[64];
    FrameDumpName(name, field);
    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "%s %s\n", name, FrameTrueFalse(value == 1));
}

void FrameDumpDashes(void) {
    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "------------------------------------------------------\n");
}

} // namespace

// ---- adapter preparation ---------------------------------------------------------------------------------

HWA_STATUS _TevoStartAdapterForTest(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                    HWA_LINK_SETTINGS* linkSettings, BOOLEAN enableUnits) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (params != NULL && (params->GenerateRandomPacketData == 1 || params->GenerateRandomPayloadData == 1)) {
        _TevoShuffleRandomTable(node, FALSE);
    }

    if (params == NULL || params->DontResetAdapter != 1) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "_TevoStartAdapterForTest: Resetting adapter\n");
        if (HwaResetAdapter(handle) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "_TevoStartAdapterForTest: Can't reset adapter\n");
        }
    } else if (params->DontStartAdapter == 1) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            "_TevoStartAdapterForTest: Skipping adapter reset and start\n");
    } else {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "_TevoStartAdapterForTest: Starting adapter\n");
        if (HwaStartAdapter(handle) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "_TevoStartAdapterForTest: Can't start adapter\n");
        }
    }

    if (linkSettings != NULL) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "_TevoStartAdapterForTest: Resetting link\n");
        (void)HwaResetLink(handle, linkSettings, NULL);
    } else {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "_TevoStartAdapterForTest: Skipping link reset\n");
    }

    bool offloadFailed = false;
    if (params != NULL) {
        offloadFailed = HwaSetOffloadMode(handle, params->EnableOffloads) != HWA_SUCCESS;
    }

    std::memset(&node->LinkState, 0, sizeof(node->LinkState));
    (void)HwaGetLinkState(handle, &node->LinkState);

    if (enableUnits == 1) {
        (void)HwaSetTransmitUnit(handle, TRUE);
        (void)HwaSetReceiveUnit(handle, TRUE);
    }

    // K1 (a low-power state of the link between MAC and PHY) upsets timed tests on this one controller.
    if (HwaGetMacType(handle) == HWA_KELTO_MAC_G120 && params != NULL && params->DisableK1 == 1) {
        (void)HwaEnableK1(handle, FALSE);
    }
    return offloadFailed ? HWA_PARAMETER_INVALID : HWA_SUCCESS;
}

// ---- link ----------------------------------------------------------------------------------------------

BOOLEAN _TevoCheckForValidLinkState(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return FALSE;
    }
    // A query that failed says nothing of the link: what the node held from before is no link now. The
    // family's "no link" is an answer (a loopback has no link partner), its state still the device's.
    const HWA_STATUS status = HwaGetLinkState(node->AdapterHandle, &node->LinkState);
    const bool answered = status == HWA_SUCCESS || status == HWA_ADAPTER_NO_LINK;
    if (!answered) {
        std::memset(&node->LinkState, 0, sizeof(node->LinkState));
    }
    const HWA_LINK_STATE& state = node->LinkState;
    const bool linkUp = answered && (state.LinkEstablished & 0xFFu) == 1;
    const bool valid = linkUp || (answered && FrameLoopbackLoopsFrames(state.LoopbackMode));
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA,
                        "_TevoCheckForValidLinkState - link: %s, speed: 0x%x, loopback: 0x%x, returning %s\n",
                        FrameTrueFalse(linkUp), state.LinkSpeedDuplex, state.LoopbackMode,
                        FrameTrueFalse(valid));
    return valid ? TRUE : FALSE;
}

HWA_STATUS _TevoGetDefaultLinkSettings(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings) {
    if (node == NULL || linkSettings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    std::memset(linkSettings, 0, sizeof(*linkSettings));
    if (node->FunctionTable.GetDefaultLinkSettings == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    return node->FunctionTable.GetDefaultLinkSettings(node, linkSettings);
}

HWA_STATUS _TevoSetupLoopbackMode(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status;
    if (linkSettings != NULL) {
        status = HwaResetLink(node->AdapterHandle, linkSettings, NULL);
    } else {
        if (node->DefaultLoopbackMode == 0) {
            return HWA_NOT_IMPLEMENTED;
        }
        // The forced speed only tells the family that the loopback is asked for by the test frame; what
        // it means is the family's business.
        HWA_LINK_SETTINGS settings;
        std::memset(&settings, 0, sizeof(settings));
        settings.ForcedSpeedDuplex = 0x8000;
        settings.LoopbackMode = node->DefaultLoopbackMode;
        status = HwaResetLink(node->AdapterHandle, &settings, NULL);
    }
    // A loopback has no link partner: the family's "no link" is what a working loopback looks like.
    return (status == HWA_ADAPTER_NO_LINK) ? HWA_SUCCESS : status;
}

// ---- queue selection -------------------------------------------------------------------------------------

void _TevolsetTestQueue(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, BOOLEAN transmit) {
    if (node == NULL || params == NULL) {
        return;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (transmit == 1) {
        if (params->TxQueueNumber == TEVO_QUEUE_ROTATE) {
            const u32 n = HwaGetTransmitQueueCount(handle);
            const u32 queue = FrameNextQueue(g_FrameLastTxQueue.load(std::memory_order_relaxed), n);
            g_FrameLastTxQueue.store(queue, std::memory_order_relaxed);
            (void)HwaSetCurrentTxQueue(handle, queue);
        } else if (HwaGetCurrentTxQueue(handle) != params->TxQueueNumber) {
            (void)HwaSetCurrentTxQueue(handle, params->TxQueueNumber);
        }
        return;
    }
    if (params->RxQueueNumber != TEVO_QUEUE_ROTATE) {
        (void)HwaSetCurrentRxQueue(handle, params->RxQueueNumber);
        return;
    }
    // The tries run from the counter's value up to the queue count, so a call late in the rotation may
    // find no enabled queue; the current receive queue then stays and the next call starts over at 0.
    // A counter left beyond this adapter's queues by an adapter with more of them counts as the last
    // queue (one try, which wraps to 0), as on the transmit side; taken as it is, it would allow no try
    // at all and the rotation would never select a queue on this adapter again.
    const u32 n = HwaGetReceiveQueueCount(handle);
    u32 counter = g_FrameLastRxQueue.load(std::memory_order_relaxed);
    if (n > 0 && counter >= n) {
        counter = n - 1;
    }
    for (u32 attempt = counter; attempt < n; attempt++) {
        counter = FrameNextQueue(counter, n);
        g_FrameLastRxQueue.store(counter, std::memory_order_relaxed);
        if (HwaIsQueueEnabled(handle, counter, FALSE)) {
            (void)HwaSetCurrentRxQueue(handle, counter);
            return;
        }
    }
}

// ---- random numbers --------------------------------------------------------------------------------------

void _TevoSeedRandom(void) {
    if (g_FrameRandomSeeded.load()) {
        return;
    }
    std::srand(static_cast<unsigned>(_TevoGetTime(NULL)));
    g_FrameRandomSeeded.store(true);
}

void _TevoShuffleRandomTable(TEVO_ADAPTER_NODE* node, BOOLEAN reset) {
    if (node == NULL) {
        return;
    }
    if (reset == 1) {
        for (u32 i = 0; i < sizeof(node->RandomTable); i++) {
            node->RandomTable[i] = static_cast<u8>(i);
        }
    }
    _TevoSeedRandom();
    for (int swap = 0; swap < 1024; swap++) {
        const u32 a = static_cast<u32>(std::rand()) & 0xFFu;
        const u32 b = static_cast<u32>(std::rand()) & 0xFFu;
        const u8 kept = node->RandomTable[a];
        node->RandomTable[a] = node->RandomTable[b];
        node->RandomTable[b] = kept;
    }
}

// ---- periodic callback -----------------------------------------------------------------------------------

void _TevoDetermineAndRunTxRxCallback(TEVO_ADAPTER_NODE* node) {
    const u64 ticksPerMs = HwaGetTimeStampsPerMillisecond();
    if (ticksPerMs == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "_TevoDetermineAndRunTxRxCallback: Hwa returned 0 TimestampsPerMicrosecond\n");
        return;
    }
    if (node == NULL || node->CallbackInterval == 0 || node->Callback == NULL) {
        return;
    }
    const u32 elapsedMs = static_cast<u32>((HwaGetTimeStamp() - node->LastCallbackTime) / ticksPerMs);
    if (elapsedMs < node->CallbackInterval) {
        return;
    }
    node->Callback(node->CallbackContext);
    node->LastCallbackTime = HwaGetTimeStamp();
}

// ---- throughput
// --------------------------------------------------------------------------------------------

HWA_STATUS _TevoGenericUpdateThroughput(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The figures are worked out in locals and stored one by one (the statistics' rule, tevodiag.h); a
    // byte count the family cannot give leaves the figure as it was.
    TEVO_TEST_STATISTICS& stats = node->TestStatistics;
    const u64 now = HwaGetTimeStamp();
    u64 txBytes = _TevoCounterRead(&stats.TxByteCount);
    u64 rxBytes = _TevoCounterRead(&stats.RxByteCount);
    _TevoCounterWrite(&stats.UpdateTime, now);
    (void)TevoGetTransmittedByteCount(node, &txBytes);
    (void)TevoGetReceivedByteCount(node, &rxBytes);
    _TevoCounterWrite(&stats.TxByteCount, txBytes);
    _TevoCounterWrite(&stats.RxByteCount, rxBytes);
    _TevoCounterWrite(&stats.TotalMbitsPerSecond, 0);

    const u64 ticks = now - _TevoCounterRead(&stats.PreviousUpdateTime);
    if (ticks == 0) {
        return HWA_SUCCESS;
    }
    const u64 txBits = FrameBitsPerSecond(txBytes - _TevoCounterRead(&stats.PreviousTxByteCount),
                                          HwaGetTimeStampsPerMillisecond(), ticks);
    const u64 rxBits = FrameBitsPerSecond(rxBytes - _TevoCounterRead(&stats.PreviousRxByteCount),
                                          HwaGetTimeStampsPerMillisecond(), ticks);
    _TevoCounterWrite(&stats.TxBitsPerSecond, txBits);
    _TevoCounterWrite(&stats.TxMbitsPerSecond, txBits >> 20);
    _TevoCounterWrite(&stats.RxBitsPerSecond, rxBits);
    _TevoCounterWrite(&stats.RxMbitsPerSecond, rxBits >> 20);

    _TevoCounterWrite(&stats.TotalMbitsPerSecond, (txBits >> 20) + (rxBits >> 20));
    _TevoCounterWrite(&stats.PreviousTxByteCount, txBytes);
    _TevoCounterWrite(&stats.PreviousRxByteCount, rxBytes);
    _TevoCounterWrite(&stats.PreviousUpdateTime, now);
    return HWA_SUCCESS;
}

// ---- per-queue receive counters --------------------------------------------------------------------------

HWA_STATUS _TevoClearQueueStatistics(TEVO_ADAPTER_NODE* node) {
    if (node == NULL || node->QueueReceive == NULL) {
        return HWA_SUCCESS;
    }
    u32 queues = HwaGetReceiveQueueCount(node->AdapterHandle);
    // The array was sized by the queue count at opening; a family that now reports more queues does not
    // make the walk pass its end.
    if (queues > node->QueueReceiveCount) {
        queues = node->QueueReceiveCount;
    }
    for (u32 i = 0; i < queues; i++) {
        node->QueueReceive[i].ReceivedPackets = 0;
    }
    return HWA_SUCCESS;
}

// ---- parameter dump --------------------------------------------------------------------------------------

void _TevoPrintTxrxParameters(TEVO_TXRX_PARAMETERS* params) {
    if (params == NULL) {
        return;
    }
    const TEVO_TXRX_PARAMETERS& p = *params;
    FrameDumpDashes();
    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "           TEVO_TXRX_PARAMETERS\n");
    FrameDumpDashes();
    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "--- Packet tx/rx options ---\n");
    FrameDumpNumber("PacketCountLimit", p.PacketCountLimit);
    FrameDumpNumber("PacketsToReceive", p.PacketsToReceive);
    FrameDumpNumber("PacketsToSend", p.PacketsToSend);
    FrameDumpNumber("PacketSize", p.PacketSize);
    FrameDumpNumber("MinRandomPacketSize", p.MinRandomPacketSize);
    FrameDumpNumber("MaxRandomPacketSize", p.MaxRandomPacketSize);
    FrameDumpNumber("HwStatErrorThreshold", p.HwStatErrorThreshold);
    FrameDumpNumber("PacketPacingMicrosecondValue", p.PacketPacingMicrosecondValue);
    FrameDumpNumber("TxQueueNumber", p.TxQueueNumber);
    FrameDumpNumber("RxQueueNumber", p.RxQueueNumber);
    FrameDumpNumber("TxFifoCfg", p.TxFifoCfg);
    FrameDumpNumber("RxFifoCfg", p.RxFifoCfg);
    {
        char name[64];
        FrameDumpName(name, "ExpectedSourceAddress");
        const u8* a = p.ExpectedSourceAddress;
        HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "%s %02x-%02x-%02x-%02x-%02x-%02x\n", name, a[0], a[1],
                            a[2], a[3], a[4], a[5]);
    }
    FrameDumpNumber("NumberOfDestinationAddresses", p.NumberOfDestinationAddresses);
    FrameDumpNumber("DiagTestMaxMissingPackets", p.DiagTestMaxMissingPackets);
    FrameDumpNumber("EnableOffloads", p.EnableOffloads);

    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "--- Miscellaneous tx/rx options ---\n");
    {
        char name[64];
        FrameDumpName(name, "PacketFormat");
        HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "%s 0x%x\n", name, static_cast<u32>(p.PacketFormat));
    }
    FrameDumpNumber("PacketVerifyPercentage", p.PacketVerifyPercentage);
    FrameDumpNumber("BytesPerTransmit", p.BytesPerTransmit);
    FrameDumpNumber("Threads", p.Threads);
    FrameDumpNumber("TestComplexity", p.TestComplexity);
    FrameDumpBoolean("ClearStatsCounts", p.ClearStatsCounts);
    FrameDumpBoolean("StopOnDescWbError", p.StopOnDescWbError);
    FrameDumpBoolean("IgnoreLinkStatus", p.IgnoreLinkStatus);
    FrameDumpBoolean("UseTevoHardwareStats", p.UseTevoHardwareStats);
    FrameDumpBoolean("ContinueAfterVerifyError", p.ContinueAfterVerifyError);
    FrameDumpBoolean("ConfirmEveryTransmit", p.ConfirmEveryTransmit);
    FrameDumpBoolean("DontResetAdapter", p.DontResetAdapter);
    FrameDumpBoolean("DontStartAdapter", p.DontStartAdapter);
    FrameDumpBoolean("ContinueOnMissingPacket", p.ContinueOnMissingPacket);
    FrameDumpBoolean("AcceptBroadcastPackets", p.AcceptBroadcastPackets);
    FrameDumpBoolean("CalculatePacketDataCrc", p.CalculatePacketDataCrc);
    FrameDumpBoolean("GenerateRandomPacketData", p.GenerateRandomPacketData);
    FrameDumpBoolean("GenerateRandomPacketSize", p.GenerateRandomPacketSize);
    FrameDumpBoolean("GenerateRandomPayloadData", p.GenerateRandomPayloadData);
    FrameDumpBoolean("GenerateRandomPayloadSize", p.GenerateRandomPayloadSize);
    FrameDumpBoolean("SmartEchoDisabled", p.SmartEchoDisabled);
    FrameDumpBoolean("TxPacketPacingDisabled", p.TxPacketPacingDisabled);
    FrameDumpBoolean("StopOnHwStatError", p.StopOnHwStatError);
    FrameDumpBoolean("VlanStrippingEnabled", p.VlanStrippingEnabled);
    FrameDumpBoolean("VlanFilteringEnabled", p.VlanFilteringEnabled);
    FrameDumpBoolean("AddFabricTag", p.AddFabricTag);
    FrameDumpBoolean("EnableCustomProtocolInfo", p.EnableCustomProtocolInfo);

    HwaMaskedDebugPrint(TEVO_DEBUG_PARAMETERS, "--- Packet/data verification options ---\n");
    FrameDumpBoolean("VerifyHwGeneratedCrc", p.VerifyHwGeneratedCrc);
    FrameDumpBoolean("VerifyPacketDataCrc", p.VerifyPacketDataCrc);
    FrameDumpBoolean("VerifyReceiveData", p.VerifyReceiveData);
    FrameDumpBoolean("RestrictToExpectedSource", p.RestrictToExpectedSource);
    FrameDumpBoolean("EnableThreadedTxrx", p.EnableThreadedTxrx);
    FrameDumpBoolean("DropBadPackets", p.DropBadPackets);
    FrameDumpBoolean("LineLoopback", p.LineLoopback);
    FrameDumpBoolean("DisableK1", p.DisableK1);
    FrameDumpDashes();
}

// ---- slot call
// ---------------------------------------------------------------------------------------------

HWA_STATUS _TevoCallLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* destination,
                             u16 dataLength, void* data, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (node->FunctionTable.Loopback == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    return node->FunctionTable.Loopback(node, params, destination, dataLength, data, stop);
}

u8* _TevoAllocateBuffer(u32 bytes) {
    return static_cast<u8*>(HwaAllocateMemory(bytes, __FILE__, __LINE__)); // zero-filled
}

void _TevoFreeBuffer(void* buffer) {
    HwaFreeMemory(buffer, __FILE__, __LINE__);
}

BOOLEAN _TevoFrameFitsBuffer(TEVO_ADAPTER_NODE* node, const TEVO_TXRX_PARAMETERS* params, u16 dataLength,
                             u32 capacity, const char* caller) {
    if (node == NULL || params == NULL) {
        return FALSE;
    }
    const u64 header = _TevoGetPacketHeaderLength(node, TevoPacketType(params->PacketFormat));
    u64 largest = 0;
    if (params->GenerateRandomPacketSize != 0) {
        // A random size below the headers is raised to them, or, built from the header stack, has
        // them added.
        largest = params->MaxRandomPacketSize;
        if (largest < 2 * header) {
            largest = 2 * header;
        }
    } else {
        largest = params->PacketSize > header ? params->PacketSize : header;
    }
    if (dataLength != 0 && header + dataLength > largest) {
        largest = header + dataLength; // frames built from the header stack carry all of the caller's data
    }
    const u64 tagged = largest + (params->AddFabricTag != 0 ? TEVO_FABRIC_TAG_BYTES : 0);
    if (largest <= TEVO_MAX_FRAME_SIZE && tagged <= capacity) {
        return TRUE;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "%s: frames of up to %llu bytes do not fit the %u-byte frame buffer\n",
                        caller != NULL ? caller : "", static_cast<unsigned long long>(tagged), capacity);
    return FALSE;
}
