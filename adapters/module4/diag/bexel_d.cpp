// The iWARP family's diagnostics binding and tests (bexel_d.h).
#include "bexel_d.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "../bexel_i.h"
#include "../bexel_regs.h"
#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevofamily.h"
#include "tevodiag_basic.h"
#include "tevodiag_frame.h"
#include "tevodiag_lockstep.h"
#include "tevodiag_loops.h"
#include "tevodiag_prim.h"
#include "tevodiag_responder.h"
#include "tevodiag_ring.h"
#include "tevopacket.h"

namespace {

constexpr u32 kForcedDefault = 0x8000;
// GetSupportedTests lists the external loopback only for this PhyType. The external loopback test
// does not look at the type itself; it relies on the mode the link reports after its reset.
constexpr u32 kPhyTypeExternalLoop = 1;
// As a packet count this means no limit: the blast then neither lowers its remaining count nor
// compares the packets sent with a target. The same value asks HwaLoadPackets for as many copies
// as the ring takes.
constexpr u32 kForever = 0xFFFFFFFFu;

// The preconfigured loopback: 50000 broadcast frames of random sizes from 64 to 1024 bytes, at most 10
// missing.
constexpr TEVO_LOOPBACK_PRESET kPreconfiguredLoopbackRow = {50000, 64, 1024, 10, FALSE, TRUE};

// Destination passed to each engine called from here, so a caller's own address has no effect on
// the same-packet blast.
constexpr u8 kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr u32 kNicCompletionWait = 500;

constexpr HWA_DEBUG_MASK kTrace = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;
constexpr HWA_DEBUG_MASK kFailure = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;

// Used for the failure codes that the tests raise themselves. Codes for bad arguments are returned
// as they are, without this step.
HWA_STATUS Status(HWA_STATUS code) {
    return _TevoMakeStatus(code);
}

// The record is looked up by the address of the family's initialize function, so that function
// serves as the family's key as well as its binding. The result can be null, and callers must test
// it before use.
HWA_BEXEL_ADAPTER_INTERFACE* Iface(TEVO_ADAPTER_NODE* node) {
    return static_cast<HWA_BEXEL_ADAPTER_INTERFACE*>(
        _TevoFamilyRecordOf(node, _TevoBexelInitializeFunctionTable));
}

// The engines take a non-const address although kBroadcast is a constant. The cast is valid only
// as long as the callee just reads the bytes; writing to a constant object is undefined behaviour.
u8* Bytes(const u8* p) {
    return const_cast<u8*>(p);
}

// Appends to the caller's 80-character text.
void AppendText(char* buffer, const char* format, u32 speed) {
    // A null buffer means that the caller wants no text, so the tests can pass their argument on
    // without checking it.
    if (buffer == NULL) {
        return;
    }
    char line[TEVO_BEXEL_RESULT_TEXT_BYTES];
    std::snprintf(line, sizeof(line), format, static_cast<int>(speed));
    const std::size_t used = std::strlen(buffer);
    // One byte is kept for the terminator. With a limit of 80 and 70 characters in use, 10 bytes
    // remain, which take 9 characters and the terminator; with 79 in use nothing is appended. A
    // line that is too long is cut, never written past the end.
    if (used + 1 < TEVO_BEXEL_RESULT_TEXT_BYTES) {
        std::snprintf(buffer + used, TEVO_BEXEL_RESULT_TEXT_BYTES - used, "%s", line);
    }
}

// The running totals the counter and byte-count slots report, from the module's record. Its octet totals
// grow only when the statistics are gathered: the byte counts gather them first, so that the throughput
// reads the bytes moved so far rather than those of the last snapshot.
BOOLEAN ReadTotal(TEVO_ADAPTER_NODE* node, TEVO_FAMILY_TOTAL total, u64* value) {
    const HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(node);
    // Without a family record the function reports FALSE and leaves the caller's value untouched.
    if (iface == NULL) {
        return FALSE;
    }
    // The requested total is used directly as the index, so the order here must follow the values
    // of TEVO_FAMILY_TOTAL: packets sent, bytes sent, bytes received. A new total needs its entry
    // at the matching place.
    static constexpr u32 kCounters[] = {HWA_BEXEL_STAT_TX_TOTAL, HWA_BEXEL_STAT_TX_OCTETS,
                                        HWA_BEXEL_STAT_RX_OCTETS};
    *value = iface->Statistics.Counter[kCounters[total]];
    return TRUE;
}

// Shared by the packet counter and both byte-count slots, so all three read through ReadTotal and
// give the same statistics size.
constexpr TEVO_FAMILY_TOTALS kTotals = {ReadTotal, sizeof(HWA_BEXEL_STATISTICS)};

// Decides whether a run can use the bulk path, which builds one frame and sends it again and
// again. Any single condition is enough to choose the plain engine. Only the low 16 bits of
// PacketFormat are compared, so 0x20001 counts as format 1.
bool WantsPlainEngine(TEVO_ADAPTER_NODE* node, const TEVO_TXRX_PARAMETERS* params) {
    return params->GenerateRandomPacketSize == 1 || (params->PacketFormat & 0xFFFF) == 1 ||
           HwaGetTxDescriptorType(node->AdapterHandle) != 0 || params->EnableOffloads != 0 ||
           params->UseTxDescriptor == 1;
}

// The fill: the generic engines, then the family's own handlers; no link test. The PHY loopback only for
// a node opened for transmit and receive.
constexpr u16 kNotOffered[] = {TEVO_FUNCTION_SLOT(TestLink)};
constexpr TEVO_FUNCTION_GROUP kNotOfferedGroup = TEVO_FUNCTION_GROUP_OF(kNotOffered);

// The tables below use designated initializers, which C++ requires in the order the members are
// declared. A new slot must therefore be inserted at its declared position and not simply added at
// the end.
HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kFamilySlots = {
    .Loopback = _TevoLoopbackSlot<_TevoBexelLoopback>,
    .TransmitAndReceiveSamePacket = _TevoBexelTransmitAndReceiveSamePacket,
    .CountTransmittedPacket = _TevoBexelCountTransmittedPacket,
    .InitializeFamilyContext = _TevoBexelInitializeFamilyContext,
    .ConfigureForFlags = _TevoBexelConfigureForFlags,
    .TestCustomBlastTransmit = _TevoGenericTestCustomBlastTransmit,
    .TestEeprom = _TevoBexelTestEeprom,
    .PreconfiguredLoopbackTest = _TevoBexelRunPreconfiguredLoopbackTest,
    .GetTransmittedByteCount = _TevoBexelGetTransmittedByteCount,
    .GetReceivedByteCount = _TevoBexelGetReceivedByteCount,
    .GetSupportedTests = _TevoBexelGetSupportedTests,
    .TestExternalLoopback = _TevoBexelTestExternalLoopback,
};
constexpr TEVO_FUNCTION_TABLE kTxRxSlots = {
    .TestPhyLoopback = _TevoBexelTestPhyLoopback,
};

constexpr TEVO_FILL_ROW kFill[] = {
    _TevoGenericEngineRow,
    {.Applies = _TevoFillAlways, .Clear = &kNotOfferedGroup, .Store = &kFamilySlots},
    {.Applies = _TevoFillOpenedWith<HWA_INIT_FLAG_TXRX>, .Store = &kTxRxSlots},
};
HWA_PARTIAL_TABLE_END

} // namespace

// ---- binding ---------------------------------------------------------------------------------------------

HWA_STATUS _TevoBexelInitializeFunctionTable(TEVO_ADAPTER_NODE* node) {
    // The address of this function is also what Iface searches by. Binding a node through a
    // different function would make that lookup miss the family's record.
    const TEVO_FILL_CONTEXT context = {node, 0, NULL};
    _TevoApplyFill(&node->FunctionTable, &context, TEVO_FILL_OF(kFill));
    return HWA_SUCCESS;
}

// Allocates the block into which the loopback engine copies the adapter statistics at the end of a
// run.
HWA_STATUS _TevoBexelInitializeFamilyContext(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    void* block = HwaAllocateMemory(sizeof(HWA_BEXEL_STATISTICS), __FILE__, __LINE__);
    // A failed allocation is not an error here: the context stays null and the function still
    // succeeds. Code that uses FamilyContext must therefore test it first, as _TevoBexelLoopback
    // does.
    if (block != NULL) {
        std::memset(block, 0, sizeof(HWA_BEXEL_STATISTICS));
    }
    node->FamilyContext = block;
    return HWA_SUCCESS;
}

// Chooses the loopback a node uses by default: PHY where that test is supported, external
// otherwise. Without HWA_INIT_FLAG_TXRX the mode is left as it was. The node is not checked, so it
// must not be null.
HWA_STATUS _TevoBexelConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags) {
    if ((initFlags & HWA_INIT_FLAG_TXRX) != 0) {
        node->DefaultLoopbackMode =
            TevoIsTestSupported(node, TEVO_TEST_PHY_LOOPBACK) ? HWA_LOOPBACK_PHY : HWA_LOOPBACK_EXTERNAL;
    }
    return HWA_SUCCESS;
}

// The parameters are there only to fit the slot's signature; the count comes from the family's own
// totals. The blast uses this way of counting when UseTevoHardwareStats is set.
HWA_STATUS _TevoBexelCountTransmittedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params) {
    (void)params;
    return _TevoCountSentPackets(node, &kTotals);
}

HWA_STATUS _TevoBexelGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    return _TevoGetByteTotal(node, bytes, TEVO_TOTAL_BYTES_SENT, &kTotals);
}

HWA_STATUS _TevoBexelGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* bytes) {
    return _TevoGetByteTotal(node, bytes, TEVO_TOTAL_BYTES_RECEIVED, &kTotals);
}

// The count works in both directions: the caller's value goes into the list together with the
// array, and the resulting number of tests is written back. It must therefore be set before the
// call.
HWA_STATUS _TevoBexelGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = node != NULL ? Iface(node) : NULL;
    if (iface == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    TEVO_TEST_LIST list(testIds, *count);
    // Both the PHY loopback and the ordinary loopback depend on the firmware PHY, so an adapter
    // without it offers neither.
    if (iface->FirmwarePhy) {
        list.Add(TEVO_TEST_PHY_LOOPBACK);
        list.Add(TEVO_TEST_LOOPBACK);
    }
    if (iface->PhyType == static_cast<s32>(kPhyTypeExternalLoop)) {
        list.Add(TEVO_TEST_EXTERNAL_LOOPBACK);
    }
    HWA_FLASH_INFO flash{};
    // The flash test is listed only if the flash information can be read and it also gives a
    // mapped window. A successful call without a window is not enough.
    if (HwaGetFlashInfoStructure(node->AdapterHandle, &flash) == HWA_SUCCESS && flash.MappedWindow != NULL) {
        list.Add(TEVO_TEST_FLASH);
    }
    // These two depend on no property of the adapter, so the list is never empty for a valid node,
    // given room in the array.
    list.Add(TEVO_TEST_EEPROM);
    list.Add(TEVO_TEST_NETWORK);
    *count = list.Count();
    return HWA_SUCCESS;
}

// Reports ready only when two checks pass in turn: first the lanes, then the link status. A node
// without a family record counts as not ready rather than as an error.
BOOLEAN _TevoBexelIsLinkAndRxReady(TEVO_ADAPTER_NODE* node) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = node != NULL ? Iface(node) : NULL;
    if (iface == NULL) {
        return FALSE;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    u32 value = 0;
    (void)HwaReadMacRegister32(h, BEXEL_SOFTWARE_RESET, &value);
    // The link registers exist once per port, so each offset below is added to the block of this
    // node's port.
    const u32 block = BEXEL_LINK_BLOCK(iface->Port);
    (void)HwaReadIndirectRegister32(h, block + BEXEL_LINK_LANES, &value);
    // The masked value is compared with the whole mask and not with zero, because every lane has
    // to be up. If the mask were 0xF, a reading of 0x7 would still mean not ready.
    if ((value & BEXEL_LINK_LANES_UP_MASK) != BEXEL_LINK_LANES_UP_MASK) {
        return FALSE;
    }
    (void)HwaReadIndirectRegister32(h, block + BEXEL_LINK_STATUS, &value);
    return (value & BEXEL_LINK_STATUS_UP_MASK) == BEXEL_LINK_STATUS_UP_MASK ? TRUE : FALSE;
}

// ---- same-packet blast
// -------------------------------------------------------------------------------------

HWA_STATUS _TevoBexelTransmitAndReceiveSamePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                                  u8* destination, u16 payloadLength, void* payload,
                                                  TEVO_STOP_FLAG stop) {
    (void)destination;
    // The stop flag is required here, unlike in the external loopback, which puts in a local flag
    // when it is given none.
    if (node == NULL || params == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HwaMaskedDebugPrint(kTrace, "Entering _TevoBexelTransmitAndReceiveSamePacket before clearing stats\n");
    (void)TevoClearAdapterStatistics(node);
    HwaMaskedDebugPrint(kTrace, "Entering _TevoBexelTransmitAndReceiveSamePacket after clearing stats\n");
    // Without the queue pair of a started adapter no frame can go out: the plain engine would then send
    // nothing for ever and the bulk path nothing at all.
    u32 buffers = 0;
    const HWA_STATUS ready = HwaGetTransmitBufferSize(h, &buffers);
    if (ready != HWA_SUCCESS || buffers == 0) {
        HwaMaskedDebugPrint(kFailure,
                            "_TevoBexelTransmitAndReceiveSamePacket: the transmit queue is not set up\n");
        // A successful query that reports zero buffers becomes HWA_RESOURCE_UNAVAILABLE, so the
        // caller does not take a run that never began for a success.
        return ready != HWA_SUCCESS ? ready : HWA_RESOURCE_UNAVAILABLE;
    }
    // This choice must come before the bulk path overwrites PacketFormat and the queue numbers,
    // since it reads the format the caller asked for.
    if (WantsPlainEngine(node, params)) {
        HwaMaskedDebugPrint(kTrace, "Entering _TevoBexelTransmitAndReceive instead of bulk transmit\n");
        return _TevoTransmitAndReceive(node, params, Bytes(kBroadcast), payloadLength, payload, stop);
    }
    HwaMaskedDebugPrint(kTrace, "Entering _TevoBexelTransmitAndReceiveSamePacket\n");
    HwaMaskedDebugPrint(kTrace, "This routine is used when one packet can be generated and\n");
    HwaMaskedDebugPrint(kTrace, "transmitted over again - data pattern and size are fixed\n");
    HwaMaskedDebugPrint(kTrace, "not random. The packet is built and the adapter's resources\n");
    HwaMaskedDebugPrint(kTrace, "are filled with this packet. Then the adapter is told to\n");
    HwaMaskedDebugPrint(kTrace, "keep transmitting as fast as possible (move tail to head - 1).\n");

    // The bulk path works on queue 0 in both directions, as do the load, transmit and receive
    // calls below. The values are written into the caller's parameters and stay there after the
    // run.
    params->TxQueueNumber = 0;
    params->RxQueueNumber = 0;
    _TevolsetTestQueue(node, params, TRUE);
    // The link is checked before any buffer is allocated, so this return has nothing to free.
    if (!_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus)) {
        HwaMaskedDebugPrint(kFailure, "_TevoTransmitAndReceive: Quitting because no link.\n");
        return Status(HWA_ADAPTER_NO_LINK);
    }
    u8* tx = _TevoAllocateBuffer(TEVO_BEXEL_BLAST_BUFFER_BYTES);
    // Replaces the caller's format before the frame is built, and the change remains in the
    // caller's record.
    params->PacketFormat = TEVO_FORMAT_TCP_RANDOM;
    // Received frames need a buffer only when they are compared with the sent one; otherwise they
    // are taken off the queue without being copied out.
    u8* rx = params->VerifyReceiveData == 1 ? _TevoAllocateBuffer(TEVO_BEXEL_BLAST_BUFFER_BYTES) : NULL;
    if (tx == NULL || (params->VerifyReceiveData == 1 && rx == NULL)) {
        _TevoFreeBuffer(tx);
        _TevoFreeBuffer(rx);
        return Status(HWA_NOT_ENOUGH_SPACE);
    }
    const u16 length =
        _TevoBuildPacket(node, params, kBroadcast, payloadLength, static_cast<const u8*>(payload), tx);

    const u32 queue = 0;
    // Limits a burst only when the whole run fits in the ring. With 512 buffers, a run of 100
    // frames gets bursts of 100, while for 1000 frames the burst is unlimited and the remaining
    // count alone sets what is asked for.
    const u32 perBurst = params->PacketsToSend < buffers ? static_cast<u32>(params->PacketsToSend) : kForever;
    u32 remaining = static_cast<u32>(params->PacketsToSend);
    u32 loaded = kForever; // fill the ring
    (void)HwaLoadPackets(h, queue, tx, length, length, &loaded);
    HwaMaskedDebugPrint(kTrace, "HwaLoadPackets added %d packets\n", static_cast<int>(loaded));
    _TevoDetermineAndRunTxRxCallback(node);

    HWA_BEXEL_ADAPTER_INTERFACE* iface = Iface(node);
    // The completion queue number follows from the port. If there is no family record, port 0 is
    // assumed.
    const u32 cq = HWA_BEXEL_NIC_QP_ID(iface != NULL ? iface->Port : 0);
    HWA_STATUS result = HWA_SUCCESS;
    bool failed = false;
    while (!_TevoStopRequested(stop) && !failed) {
        // On input this is the number of frames wanted, on return the number the ring took. With
        // 1000 remaining and 512 taken, the next pass asks for 488.
        u32 sent = perBurst < remaining ? perBurst : remaining;
        const HWA_STATUS sendStatus = HwaTransmitPackets(h, queue, 0, 0, 0, &sent);
        // A ring that takes no frame would keep the run going for ever: end it with the reason.
        if (sendStatus != HWA_SUCCESS || sent == 0) {
            result = sendStatus != HWA_SUCCESS ? sendStatus : Status(TEVO_STATUS_NO_PACKETS_TRANSFERRED);
            break;
        }
        // An unlimited run keeps its marker value unchanged. For a limited run the subtraction is
        // capped, so a ring that reports 12 frames when 10 remain leaves 0 instead of wrapping to
        // a huge count.
        if (remaining != kForever) {
            remaining -= sent < remaining ? sent : remaining;
        }
        // The packets sent are counted in one of two ways, from the adapter's totals or from what
        // each burst returned. Doing both would count frames twice.
        if (params->UseTevoHardwareStats) {
            (void)_TevoCountTransmittedPacket(node, params);
        } else {
            _TevoCounterAdd(&node->TestStatistics.PacketsSent, sent);
        }
        // The pause comes once for each burst, not once for each frame, so the resulting rate also
        // depends on the burst size.
        if (params->PacketPacingMicrosecondValue != 0) {
            HwaDelayMicroseconds(params->PacketPacingMicrosecondValue);
        }
        // Only the frames ready at this moment are taken; later ones wait for the next pass, so
        // receiving cannot hold up sending without end. This count hides the status of the same
        // name declared above.
        u32 ready = 0;
        (void)HwaGetReceiveResourceCount(h, &ready);
        for (u32 i = 0; i < ready && !failed; ++i) {
            (void)_HwaBexelWaitForNicCompletion(h, cq, TRUE, 0, kNicCompletionWait);
            if (params->VerifyReceiveData) {
                // Must be set again for every frame, because the receive call gets it by address
                // as the buffer size and the validation then uses it as the received length.
                u32 got = TEVO_BEXEL_BLAST_BUFFER_BYTES;
                // Only a frame that was received and then fails the comparison can end the run. A
                // receive call that fails is passed over, and ContinueAfterVerifyError lets the
                // run go on after a mismatch.
                if (HwaReceiveDataOnQueue(h, 0, rx, &got, NULL) == HWA_SUCCESS &&
                    !_TevoValidateReceivedPacket(node, params, rx, got, tx, length) &&
                    !params->ContinueAfterVerifyError) {
                    result = Status(TEVO_STATUS_PACKET_FAILED_VALIDATION);
                    failed = true;
                }
            } else if (HwaReceiveDataOnQueue(h, 0, NULL, NULL, NULL) == HWA_SUCCESS) {
                _TevoCounterAdd(&node->TestStatistics.PacketsReceived, 1);
            }
        }
        // The end is decided by the statistics counter and not by the remaining count, because the
        // counter may come from the hardware totals. After the last burst the callback is not run
        // again.
        if (params->PacketsToSend != kForever &&
            _TevoCounterRead(&node->TestStatistics.PacketsSent) >= params->PacketsToSend) {
            break;
        }
        _TevoDetermineAndRunTxRxCallback(node);
    }
    // The loop is left by break or by its condition and never by return, so both buffers are
    // released whatever the result.
    _TevoFreeBuffer(tx);
    _TevoFreeBuffer(rx);
    return result;
}

// ---- loopback ---------------------------------------------------------------------------------------------

namespace {

// The port does not stay in the loopback a run set up: later traffic would never reach the line.
void LeaveLoopback(HWA_ADAPTER_HANDLE h, const HWA_LINK_SETTINGS* linkSettings, u32 requested) {
    // The settings may be null only when no loopback was requested, since the requested mode is
    // read from them. This test therefore also guards the copy below. Working on a copy leaves the
    // caller's record unchanged.
    if (requested != HWA_LOOPBACK_NONE) {
        HWA_LINK_SETTINGS off = *linkSettings;
        off.LoopbackMode = HWA_LOOPBACK_NONE;
        (void)HwaResetLink(h, &off, NULL);
    }
}

} // namespace

// Longer runs are allowed more restarts, one for each TEVO_BEXEL_FRAMES_PER_RETRY frames, rounded
// down. Short runs, where the division gives little or zero, still get TEVO_BEXEL_MIN_RETRIES.
u32 _TevoBexelLoopbackRetryLimit(u64 packetsToSend) {
    const u32 limit = static_cast<u32>(packetsToSend) / TEVO_BEXEL_FRAMES_PER_RETRY;
    return limit < TEVO_BEXEL_MIN_RETRIES ? TEVO_BEXEL_MIN_RETRIES : limit;
}

HWA_STATUS _TevoBexelLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                              TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    // Null parameters must be allowed for here, because they are refused only after the link has
    // been reset.
    const u32 limit =
        params != NULL ? _TevoBexelLoopbackRetryLimit(params->PacketsToSend) : TEVO_BEXEL_MIN_RETRIES;
    if (params != NULL && (params->GenerateRandomPacketData || params->GenerateRandomPayloadData)) {
        _TevoShuffleRandomTable(node, FALSE);
    }
    (void)HwaReadAdapterMacAddress(h, node->MacAddress);
    // Without link settings no loopback counts as requested, so the check of the reported mode and
    // the final link reset are both skipped.
    const u32 requested = linkSettings != NULL ? linkSettings->LoopbackMode : HWA_LOOPBACK_NONE;
    HWA_LINK_STATE state{};
    state.Size = sizeof(state);
    (void)HwaResetLink(h, linkSettings, &state);
    if (params != NULL && params->ClearStatsCounts) {
        (void)TevoClearAdapterStatistics(node);
    }
    // The link may already be in loopback at this point, so it has to be taken out again before
    // the error is returned.
    if (params == NULL) {
        LeaveLoopback(h, linkSettings, requested);
        return HWA_PARAMETER_INVALID;
    }
    // The mode the link reports after the reset, not the one asked for: a loopback that could not be set
    // up must not run as if it were.
    if (requested != HWA_LOOPBACK_NONE && state.LoopbackMode != requested) {
        HwaMaskedDebugPrint(kFailure,
                            "Failing loopbackmode because loopback state could not be established\n");
        LeaveLoopback(h, linkSettings, requested);
        return Status(TEVO_STATUS_LOOPBACK_MODE_NOT_SET);
    }
    (void)HwaSetTransmitUnit(h, TRUE);
    (void)HwaSetReceiveUnit(h, TRUE);
    // Every frame of this engine goes to the broadcast address: the receive check must take broadcast
    // frames, or each frame that came back intact counts as not meant for the adapter.
    const BOOLEAN acceptedBroadcast = params->AcceptBroadcastPackets;
    params->AcceptBroadcastPackets = TRUE;
    HWA_STATUS result = HWA_SUCCESS;
    u32 retries = 0;
    TEVO_TEST_STATISTICS* s = &node->TestStatistics;
    // Runs the lock-step engine until it ends with something other than a missing frame, or until
    // restarting is no longer worthwhile. Each way out is a break, so the caller's broadcast
    // setting is restored and the units are switched off afterwards.
    for (;;) {
        const u64 before = _TevoCounterRead(&s->PacketsSent);
        result = _TevoGenericTestTransmitAndReceiveLockStep(node, params, Bytes(kBroadcast), payloadLength,
                                                            payload, stop);
        // A restart needs progress: the round must have sent more than one frame. If it began at
        // 100 and failed at 101, the loop ends, because the very first frame was lost; if it
        // failed at 150, the adapter is restarted.
        if (result != TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED || _TevoStopRequested(stop) ||
            _TevoCounterRead(&s->PacketsSent) <= before + 1) {
            break;
        }
        if (!params->ContinueOnMissingPacket && retries > limit) {
            break;
        }
        if (params->StopOnHwStatError) {
            const u32 errors = HwaGetHwStatFailures(h);
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Errors: %d\n", static_cast<int>(errors));
            // Reaching the threshold is still accepted; only a higher count ends the run. The
            // result then remains the missing-frame status from the engine.
            if (errors > params->HwStatErrorThreshold) {
                HwaMaskedDebugPrint(
                    kFailure,
                    "_TevoBexelLoopback returning error due to HW errors (CRC or Alignment errors)\n");
                break;
            }
        }
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS,
                            "_TevoBexelLoopback resetting and continuing. Packets Sent: %d\n",
                            static_cast<int>(_TevoCounterRead(&s->PacketsSent)));
        (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
        // Lost frames are taken out of the sent count so that they do not count towards the
        // target. With 500 sent and 499 received, the count goes back to 499, and a target of 1000
        // leaves 501 to go.
        _TevoCounterWrite(&s->PacketsSent, _TevoCounterRead(&s->PacketsReceived));
        ++retries;
        // The adapter has already been restarted when this is tested. With a limit of 10, the
        // eleventh restart ends the run, and the missing-frame status is returned.
        if (retries > limit) {
            HwaMaskedDebugPrint(
                kFailure, "_TevoBexelLoopback - too many times a packet was expected and not received.\n");
            break;
        }
        if (_TevoCounterRead(&s->PacketsSent) >= params->PacketsToSend) {
            break;
        }
    }
    params->AcceptBroadcastPackets = acceptedBroadcast;
    HwaDelayMilliseconds(5);
    (void)HwaSetTransmitUnit(h, FALSE);
    (void)HwaSetReceiveUnit(h, FALSE);
    // The snapshot is taken after both units are switched off and before the link is reset again.
    // The block may be null, since a failed allocation at initialization is tolerated.
    if (node->FamilyContext != NULL) {
        (void)HwaGetAdapterStatistics(h, node->FamilyContext, sizeof(HWA_BEXEL_STATISTICS));
    }
    LeaveLoopback(h, linkSettings, requested);
    // A run that sent nothing has proved nothing, so a success from the engine is turned into an
    // error.
    if (result == HWA_SUCCESS && _TevoCounterRead(&s->PacketsSent) == 0) {
        HwaMaskedDebugPrint(kFailure, "_TevoBexelLoopback: Zero packets sent\n");
        return Status(TEVO_STATUS_NO_PACKETS_TRANSFERRED);
    }
    return result;
}

HWA_STATUS _TevoBexelLoopbackWithRetries(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                         HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                         TEVO_STOP_FLAG stop, u32 loopbackMode) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HWA_STATUS result = HWA_SUCCESS;
    // This is an outer loop around the restarts that _TevoBexelLoopback already makes. Every
    // attempt ends with the adapter stopped, so the adapter is reset before another one begins.
    for (u32 attempt = 0; attempt < TEVO_BEXEL_LOOPBACK_ATTEMPTS; ++attempt) {
        (void)HwaClearAdapterStatistics(h);
        HWA_LINK_SETTINGS local{};
        HWA_LINK_SETTINGS* settings = linkSettings;
        // Without settings from the caller, the current ones are read anew on each attempt into a
        // local record, so the mode written below does not reach the caller.
        if (settings == NULL) {
            local.Size = HWA_LINK_SETTINGS_SIZE;
            (void)HwaGetLinkSettings(h, &local);
            settings = &local;
        }
        settings->LoopbackMode = loopbackMode;
        result = _TevoBexelLoopback(node, params, settings, payloadLength, payload, stop);
        // The caller's record keeps the mode written into it; the port leaves the loopback.
        HWA_LINK_SETTINGS off = *settings;
        off.LoopbackMode = HWA_LOOPBACK_NONE;
        (void)HwaResetLink(h, &off, NULL);
        (void)HwaStopAdapter(h);
        // Only a missing frame is worth another attempt. Success and every other failure are
        // final.
        if (result != TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
            break;
        }
        (void)HwaResetAdapter(h);
    }
    return result;
}

HWA_STATUS _TevoBexelTestPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                     TEVO_STOP_FLAG stop) {
    return _TevoBexelLoopbackWithRetries(node, params, linkSettings, payloadLength, payload, stop,
                                         HWA_LOOPBACK_PHY);
}

HWA_STATUS _TevoBexelRunPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u32 phy, TEVO_STOP_FLAG stop) {
    return _TevoBexelPreconfiguredLoopbackTest(node, static_cast<u8>(phy), 0, stop);
}

HWA_STATUS _TevoBexelPreconfiguredLoopbackTest(TEVO_ADAPTER_NODE* node, u8 phy, u8 unused,
                                               TEVO_STOP_FLAG stop) {
    (void)unused;
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    // Read before the test changes the link, so that the port can be given its own settings again
    // at the end.
    HWA_LINK_SETTINGS saved{};
    saved.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(h, &saved);
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "_TevoBexelPreconfiguredLoopbackTest\n");
    TEVO_TXRX_PARAMETERS params;
    _TevoPresetLoopbackRow(&params, &kPreconfiguredLoopbackRow);
    TEVO_TXRX_PARAMETERS copy = params;
    HWA_STATUS result;
    // Only the value 1 selects the PHY loopback; any other value runs the MAC loopback. No link
    // settings or payload are passed, so the tests have to manage without them.
    if (phy == 1) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Running PHY loopback\n");
        result = TevoTestPhyLoopback(node, &copy, NULL, 0, NULL, stop);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Running MAC loopback\n");
        result = TevoTestMacLoopback(node, &copy, NULL, 0, NULL, stop);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Loopback function returned %08x\n", result);
    // The saved settings go back with loopback switched off, so a port that was in loopback before
    // the test does not return to it.
    saved.LoopbackMode = HWA_LOOPBACK_NONE;
    (void)HwaResetLink(h, &saved, NULL);
    (void)HwaStopAdapter(h);
    return result;
}

// ---- external loopback ----------------------------------------------------------------------------------

HWA_STATUS _TevoBexelTestExternalLoopback(TEVO_ADAPTER_NODE* node, void* counts, char* buffer,
                                          TEVO_STOP_FLAG stop) {
    if (counts == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The argument is an untyped address. Copying it byte by byte works for any alignment, but the
    // caller must supply the full size of the structure.
    TEVO_BEXEL_EXTERNAL_COUNTS c{};
    std::memcpy(&c, counts, sizeof(c));
    // The port runs its external loopback at 10 Gb/s: the 10 Gb/s count is the one that applies.
    if (c.PacketsAt10000 == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY,
                            "Incorrect number of packets set for all supported speeds");
        return HWA_PARAMETER_INVALID;
    }
    if (buffer != NULL) {
        // AppendText looks for the end of the existing text, so the buffer needs a terminator
        // before the first append. After the run, an empty text means that no failure or
        // cancellation was noted.
        buffer[0] = '\0';
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "External loopback at 10Gig running.\n");
    const HWA_STATUS result =
        _TevoBexelExternalLoopbackAtSpeed(node, TEVO_BEXEL_EXTERNAL_SPEED, c.PacketsAt10000, buffer, stop);
    if (result != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "External loopback at 10Gig failed. Quitting\n");
    }
    return result;
}

HWA_STATUS _TevoBexelExternalLoopbackAtSpeed(TEVO_ADAPTER_NODE* node, u32 speed, u32 count, char* buffer,
                                             TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Performing Ext. Loopback @ %dMbps ...\n",
                        static_cast<int>(speed));
    // Stands in for a missing stop flag so that the calls below always get a valid address.
    // Nothing here sets it, so such a run cannot be cancelled.
    s32 localStop = 0;
    if (stop == NULL) {
        stop = &localStop;
    }
    HWA_LINK_SETTINGS saved{};
    saved.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(h, &saved);
    TEVO_TXRX_PARAMETERS params{};
    params.PacketsToSend = count;
    // Equal counts make the test expect every frame back through the external loop.
    params.PacketsToReceive = count;
    params.PacketSize = 1008;
    params.PacketFormat = TEVO_FORMAT_DIAGNOSTIC_INCREMENTING;
    params.ClearStatsCounts = TRUE;
    params.ConfirmEveryTransmit = TRUE;
    params.AcceptBroadcastPackets = TRUE;
    // The verdict below depends on this setting: it needs at least one successful comparison,
    // which a run without verification would not deliver.
    params.VerifyReceiveData = TRUE;
    (void)TevoClearAdapterStatistics(node);
    HWA_STATUS result = HWA_SUCCESS;
    // Each attempt starts with an adapter reset and a fresh link setup. The attempts share the
    // parameters, and the result of the last one made is what counts.
    for (u32 attempt = 1; attempt <= TEVO_BEXEL_EXTERNAL_ATTEMPTS; ++attempt) {
        (void)HwaResetAdapter(h);
        HWA_LINK_SETTINGS settings{};
        settings.Size = HWA_LINK_SETTINGS_SIZE;
        settings.AutoNegEnabled = 1;
        settings.ForcedSpeedDuplex = kForcedDefault;
        settings.LoopbackMode = HWA_LOOPBACK_EXTERNAL;
        HWA_LINK_STATE state{};
        state.Size = sizeof(state);
        (void)HwaResetLink(h, &settings, &state);
        // A port that cannot loop externally must not run as if it did: the mode is the one the link
        // state reports after the reset.
        if (state.LoopbackMode != HWA_LOOPBACK_EXTERNAL) {
            HwaMaskedDebugPrint(kFailure,
                                "Failing loopbackmode because loopback state could not be established\n");
            // A mode that was not taken up ends the test at once and is not tried again.
            result = Status(TEVO_STATUS_LOOPBACK_MODE_NOT_SET);
            break;
        }
        (void)HwaSetTransmitUnit(h, TRUE);
        (void)HwaSetReceiveUnit(h, TRUE);
        result = _TevoGenericTestTransmitAndReceiveLockStepWithMngTolerance(node, &params, Bytes(kBroadcast),
                                                                            0, NULL, stop);
        // A missing link is tried again here as well as a missing frame, unlike in
        // _TevoBexelLoopbackWithRetries, which repeats only for a missing frame.
        if (result != TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED && result != HWA_ADAPTER_NO_LINK) {
            break;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS,
                            "_TevoGenericTestTransmitAndReceiveLockStep returns 0x%08x, attempt %d of 5\n",
                            result, static_cast<int>(attempt));
    }
    const TEVO_TEST_STATISTICS* s = &node->TestStatistics;
    if (result == HWA_SUCCESS) {
        const u64 failures = _TevoCounterRead(&s->CompareErrors);
        const u64 successes = _TevoCounterRead(&s->CompareSuccesses);
        // Success from the engine is not enough: there must be no mismatch and at least one match.
        // With 0 errors and 0 successes nothing was compared, so the test fails.
        if (failures == 0 && successes != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS,
                                "External Loopback success - %d data verify failure, %d data successes\n",
                                static_cast<int>(failures), static_cast<int>(successes));
        } else {
            result = Status(TEVO_STATUS_EXTERNAL_LOOPBACK_FAILED);
        }
    }
    saved.LoopbackMode = HWA_LOOPBACK_NONE;
    (void)HwaResetLink(h, &saved, NULL);
    (void)HwaStopAdapter(h);
    // Checked after the port has been restored, so a cancelled run also leaves the loopback.
    // Cancellation overrides any other result, even a success reached just before the flag was
    // set.
    if (_TevoStopRequested(stop)) {
        result = Status(TEVO_STATUS_OPERATOR_TERMINATION);
        AppendText(buffer, "External Loopback Test cancelled by user during %dMbps test.\n", speed);
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "ExternalLoopback @ %dMbps cancelled by user.\n",
                            static_cast<int>(speed));
    } else if (result != HWA_SUCCESS) {
        AppendText(buffer, "External Loopback Test failed loopback at %dMbps.\n", speed);
        HwaMaskedDebugPrint(kFailure, "ExternalLoopback - %dMbps loopback failed. %08X\n",
                            static_cast<int>(speed), result);
    }
    return result;
}

// ---- EEPROM
// ------------------------------------------------------------------------------------------------

HWA_STATUS _TevoBexelTestEeprom(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    // The layout as the EEPROM holds it now, not as it was at open: an image written since may have
    // moved the sections, and the checks must look where the sections are.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(h);
    // The section table must be read before the checks below, which depend on it. A failure here
    // returns the same status as a bad checksum or signature.
    if (adapter == NULL || _HwaBexelRereadEepromSectionTable(adapter) != HWA_SUCCESS) {
        return Status(TEVO_STATUS_EEPROM_TEST_FAILED);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Verifying EEPROM Checksum\n");
    if (_HwaBexelVerifyEepromChecksum(h) != HWA_SUCCESS) {
        return Status(TEVO_STATUS_EEPROM_TEST_FAILED);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "EEPROM Checksum check passed\n");
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Validating EEPROM signature\n");
    // Sections are numbered from 1, so the last number is included. The first bad signature ends
    // the test, and later sections are not examined.
    for (u32 section = 1; section <= HWA_BEXEL_SECTIONS; ++section) {
        if (_HwaBexelVerifyEepromSignature(h, section) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailure, "EEPROM Signature check failed\n");
            return Status(TEVO_STATUS_EEPROM_TEST_FAILED);
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "EEPROM Signature check passed\n");
    return HWA_SUCCESS;
}
