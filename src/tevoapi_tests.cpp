// The test entry points of the diagnostics API: the fixed frame around each family test (log lines,
// reset, queue selection, statistics, the node's TestState and the packet-verification verdict), the
// tests with a sequence of their own and the plain forwarders to the function table.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_frame.h"
#include "tevopacket.h"

namespace {

// The beginning and ending lines of the framed tests.
constexpr HWA_DEBUG_MASK kLineMask = HWA_DEBUG_DIAGNOSTICS;
// Beginning lines that also show as function entry.
constexpr HWA_DEBUG_MASK kEntryLineMask = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_FUNCTION_ENTRY;
// The transmit test's own trace.
constexpr HWA_DEBUG_MASK kTransmitTraceMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;
// Used for messages that explain a refusal or failure (the TDR answer and the unknown flash), so
// they show under either mask bit, while the ordinary test lines need the diagnostics bit.
constexpr HWA_DEBUG_MASK kErrorMask = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;

// The reset step of a frame.
enum class ResetStep {
    // The frame leaves the adapter alone. Some entries with this value still reset it in their own
    // prepare step, where the frame does not look at the outcome.
    None,
    UnlessAsked,  // reset unless params say DontResetAdapter; the result is not looked at
    Required,     // reset always; a failure is "Adapter not ready" and the test does not run
    RequiredOrOne // reset always; a failure gives 1 and the test does not run
};

// Which steps a framed entry point has. The steps run in this order: beginning line, stop flag to 0,
// [TestState 1 when early], reset, queues, [TestState 1], statistics cleared, the family test, the
// verification verdict, TestState 0, ending line.
struct Frame {
    // The three builders below fill this struct by position, so a member added or moved here has
    // to be added or moved in each of them as well.
    const char* beginLine; // NULL: none
    HWA_DEBUG_MASK beginMask;
    // Goes to the debug print as the format itself, with the status first and its text second. A
    // format with other placeholders, or with these two swapped, would read the wrong arguments.
    const char* endFormat; // "%08x" and "%s" take the result and its text; NULL: none
    bool zeroStop;         // Z
    ResetStep reset;       // R or R!
    // Has an effect only together with testState. On its own it changes nothing.
    bool stateBeforeReset; // TestState goes to 1 before the reset, not after the queues
    bool queues;           // Q
    bool testState;        // T
    bool clearStatistics;  // C
    bool verify;           // V
};

// Replaces a missing text with an empty string, because the result goes to a "%s" placeholder,
// which must not receive NULL.
const char* StatusText(HWA_STATUS status) {
    const char* text = HwaGetStatusText(status);
    return text != NULL ? text : "";
}

// Lists the frame steps that dereference params. RunFramed refuses NULL params only when this
// returns true, so a new step that reads params must be added here or a NULL pointer would reach
// it. The required resets and TestState need just the node.
bool FrameReadsParams(const Frame& frame) {
    return frame.reset == ResetStep::UnlessAsked || frame.queues || frame.clearStatistics || frame.verify;
}

// A node whose adapter is not open (released, or never opened) has no device to test: every entry point
// refuses it as the tests with a required reset do, before the family is asked.
HWA_STATUS AdapterNotReady() {
    // The single status for a closed adapter, shared by the frame, the tests with their own
    // sequence and ForwardTest. It is the same status a failed required reset gives, so callers
    // cannot tell the two apart.
    return _TevoMakeStatus(TEVO_STATUS_ADAPTER_NOT_READY);
}

// Runs one of the family's slots: 'ran' tells whether the slot was filled.
template <typename Slot, typename... Args> HWA_STATUS CallSlot(bool* ran, Slot slot, Args... args) {
    // An empty slot is an expected case: a family leaves out the tests it does not have. A family
    // function may also return HWA_NOT_IMPLEMENTED itself, and then only 'ran' tells the two cases
    // apart.
    if (slot == NULL) {
        *ran = false;
        return HWA_NOT_IMPLEMENTED;
    }
    *ran = true;
    // The argument types are deduced at the call, so each must convert to the slot's parameter
    // type as it stands. A bare NULL would be deduced as an integer type and would not convert to
    // a pointer, so a null pointer has to be passed with its type.
    return slot(args...);
}

// The frame around one family test. 'prepare' runs the steps of an entry's own between the reset and
// TestState (after the queues); 'call' runs the slot through CallSlot. 'argumentsPresent' is false when
// a required argument other than the node and the params is missing.
template <typename Prepare, typename Call>
HWA_STATUS RunFramed(const Frame& frame, TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                     TEVO_STOP_FLAG stop, bool argumentsPresent, Prepare prepare, Call call) {
    // The beginning line and the clearing of the stop flag come before any argument is checked, so
    // a refused call still logs its start and still leaves the caller's flag at 0.
    if (frame.beginLine != NULL) {
        HwaMaskedDebugPrint(frame.beginMask, "%s", frame.beginLine);
    }
    // The stop flag is optional for the frame. A NULL flag is not replaced here; it reaches the
    // slot as it is, unless the entry point supplies one of its own.
    if (frame.zeroStop && stop != NULL) {
        _TevoWriteStopFlag(stop, 0);
    }
    // This answer stands when the arguments are not usable; every other path below overwrites it.
    HWA_STATUS result = HWA_PARAMETER_INVALID;
    // The node is tested first, and 'prepare' and 'call' run only when this holds, so their
    // lambdas may dereference the node freely. Example: the interrupt test passes NULL params with
    // a frame that has no step reading them, so it is usable with any node that is not NULL.
    const bool usable = node != NULL && argumentsPresent && (params != NULL || !FrameReadsParams(frame));
    if (usable && !_TevoIsAdapterOpen(node)) {
        result = AdapterNotReady();
    } else if (usable) {
        // Serves two purposes: it keeps the later step from raising TestState a second time, and
        // it tells the end of the frame whether there is a TestState to put back.
        bool stateSet = false;
        // With this order the reset already runs under the running phase. Otherwise the phase is
        // raised only after the reset, the queues and the entry's own steps.
        if (frame.testState && frame.stateBeforeReset) {
            node->TestState = TEVO_TEST_PHASE_RUNNING;
            stateSet = true;
        }
        bool resetFailed = false;
        switch (frame.reset) {
        case ResetStep::None:
            break;
        case ResetStep::UnlessAsked:
            // Reading params needs no check here, since FrameReadsParams returns true for this
            // reset step and NULL params were refused above.
            if (!params->DontResetAdapter) {
                (void)HwaResetAdapter(node->AdapterHandle);
            }
            break;
        case ResetStep::Required:
            // The slot must not run on an adapter that did not come back from its reset, so the
            // failure both sets the status and skips everything up to the TestState cleanup.
            if (HwaResetAdapter(node->AdapterHandle) != HWA_SUCCESS) {
                resetFailed = true;
                result = _TevoMakeStatus(TEVO_STATUS_ADAPTER_NOT_READY);
            }
            break;
        case ResetStep::RequiredOrOne:
            if (HwaResetAdapter(node->AdapterHandle) != HWA_SUCCESS) {
                resetFailed = true;
                // This is the same status as for unusable arguments, so the caller of such a test
                // cannot tell a failed reset from a missing node by the result alone.
                result = HWA_PARAMETER_INVALID;
            }
            break;
        }
        // A failed required reset skips the queues, the entry's own steps, the statistics and the
        // slot, but not the cleanup of TestState or the ending line below.
        if (!resetFailed) {
            // The queues are chosen after the reset and before 'prepare', so an adapter start done
            // in 'prepare' finds them already selected.
            if (frame.queues) {
                (void)HwaSetCurrentTxQueue(node->AdapterHandle, params->TxQueueNumber);
                (void)HwaSetCurrentRxQueue(node->AdapterHandle, params->RxQueueNumber);
            }
            // The entry's own steps cannot stop the test: they return nothing, so a start or reset
            // that fails in here is followed by the slot all the same. A step that must be able to
            // refuse belongs in 'call', as the link test does it.
            prepare();
            if (frame.testState && !stateSet) {
                node->TestState = TEVO_TEST_PHASE_RUNNING;
                stateSet = true;
            }
            // Clearing comes last before the slot, so that what the earlier steps counted is not
            // charged to the test.
            if (frame.clearStatistics && params->ClearStatsCounts) {
                (void)TevoClearAdapterStatistics(node);
            }
            bool ran = false;
            result = call(&ran);
            // A test that did not run has no packets that could have failed.
            if (frame.verify && ran && params->VerifyReceiveData &&
                _TevoCounterRead(&node->TestStatistics.CompareErrors) > 0) {
                // The verdict replaces whatever the slot returned, a failure as well as a success.
                // Example: the slot returns HWA_SUCCESS, VerifyReceiveData is set and
                // CompareErrors reads 2, so the caller gets the validation status. With a count of
                // 0 the slot's own result stands.
                result = _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
            }
        }
        // Runs after a failed reset too. A frame without testState does not touch the phase, so a
        // value set by someone else survives it.
        if (stateSet) {
            node->TestState = TEVO_TEST_PHASE_IDLE;
        }
    }
    // Logged on every path, refusals included, so each beginning line of a frame that has both
    // gets its matching end with the final status.
    if (frame.endFormat != NULL) {
        HwaMaskedDebugPrint(kLineMask, frame.endFormat, result, StatusText(result));
    }
    return result;
}

// The overload for entries with no steps of their own. It passes an empty 'prepare', and the
// number of arguments decides which overload a call means.
template <typename Call>
HWA_STATUS RunFramed(const Frame& frame, TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                     TEVO_STOP_FLAG stop, bool argumentsPresent, Call call) {
    return RunFramed(
        frame, node, params, stop, argumentsPresent, [] {}, call);
}

// Frames of the loopback tests: B Z R Q T C V E.
constexpr Frame LoopbackFrame(const char* begin, const char* end) {
    // Turns on every step, with TestState raised after the queues. Since four of these steps read
    // params, every loopback test refuses NULL params. A NULL begin or end drops just that log
    // line.
    return Frame{begin, kLineMask, end, true, ResetStep::UnlessAsked, false, true, true, true, true};
}

// Frames of the other framed tests: beginning line, T before an R!, ending line.
constexpr Frame TestFrame(const char* begin, HWA_DEBUG_MASK beginMask, const char* end, bool zeroStop,
                          ResetStep reset, bool testState) {
    // Leaves out all the steps that read params, so the tests using this builder pass NULL for
    // them. The 'true' after the reset places TestState before the reset and means nothing when
    // testState is false.
    return Frame{begin, beginMask, end, zeroStop, reset, true, false, testState, false, false};
}

// Frames of the transmit and receive tests: no lines.
constexpr Frame TxrxFrame(bool zeroStop, ResetStep reset, bool queues) {
    // TestState comes after the entry's own steps, so resets and adapter starts in 'prepare' run
    // before the phase is raised. 'queues' also decides whether the frame itself refuses NULL
    // params.
    return Frame{NULL, 0, NULL, zeroStop, reset, false, queues, true, false, false};
}

// The slot comes as a pointer to member and not as a function pointer, because reading it from the
// node's table here would dereference the node before the frame has checked it. The lambda looks
// it up once the node is known to be usable.
HWA_STATUS RunLoopback(const Frame& frame, TEVO_LOOPBACK_TEST TEVO_FUNCTION_TABLE::*slot,
                       TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
                       u16 payloadLength, void* payload, TEVO_STOP_FLAG stop) {
    return RunFramed(frame, node, params, stop, true, [&](bool* ran) {
        return CallSlot(ran, node->FunctionTable.*slot, node, params, linkSettings, payloadLength, payload,
                        stop);
    });
}

// The QAV tests share one engine slot, and testId tells it which of them to run. The frame gets
// NULL params because a TestFrame does not read any.
HWA_STATUS RunQav(const Frame& frame, u32 testId, TEVO_ADAPTER_NODE* node, u64 value, TEVO_STOP_FLAG stop) {
    return RunFramed(frame, node, NULL, stop, true, [&](bool* ran) {
        return CallSlot(ran, node->FunctionTable.QavTestsEngine, node, testId, value, stop);
    });
}

// Runs a test with TestState 1 around it, for the tests with a sequence of their own.
template <typename Call> HWA_STATUS WithTestState(TEVO_ADAPTER_NODE* node, Call call) {
    // The caller must have checked the node. There is no early way out between the two writes, so
    // a lambda that returns early still ends in the idle phase.
    node->TestState = TEVO_TEST_PHASE_RUNNING;
    // Only there because CallSlot wants it; these tests have no verdict that depends on whether
    // the slot was filled.
    bool ran = false;
    const HWA_STATUS result = call(&ran);
    node->TestState = TEVO_TEST_PHASE_IDLE;
    return result;
}

// The link settings and pacing a fixed-count test uses for one speed bit. 'settings' holds what the
// adapter reported; a forced speed of 0 keeps its advertised speeds.
void SetFixedCountSpeed(s32 speed, bool transmitSide, HWA_LINK_SETTINGS* settings,
                        TEVO_TXRX_PARAMETERS* params) {
    // The speed arrives signed but is compared with unsigned link constants, so it is converted
    // once here.
    const u32 bit = static_cast<u32>(speed);
    // The default for every speed; only the two 10 Mbit cases turn it off again.
    settings->AutoNegEnabled = TRUE;
    switch (bit) {
    // The only speeds that are forced on both sides with negotiation off. Example:
    // HWA_LINK_10_FULL puts that bit into both the advertised and the forced field, and the
    // transmit side also gets a pacing of 500 microseconds.
    case HWA_LINK_10_HALF:
    case HWA_LINK_10_FULL:
        settings->AutoNegEnabled = FALSE;
        settings->AutoNegAdvertisedSpeedDuplex = bit;
        settings->ForcedSpeedDuplex = bit;
        if (transmitSide) {
            params->PacketPacingMicrosecondValue = 500;
        }
        break;
    // Negotiation stays on and just this speed is advertised. The transmit side paces by 300
    // microseconds and keeps the forced speed the adapter reported; the receive side sets the
    // forced speed and leaves the pacing alone.
    case HWA_LINK_100_HALF:
    case HWA_LINK_100_FULL:
        settings->AutoNegAdvertisedSpeedDuplex = bit;
        if (transmitSide) {
            params->PacketPacingMicrosecondValue = 300;
        } else {
            settings->ForcedSpeedDuplex = bit;
        }
        break;
    case HWA_LINK_1000_HALF:
        // Gigabit half duplex is not offered: the transmit side keeps the adapter's speeds, the receive
        // side asks for gigabit full duplex.
        if (transmitSide) {
            // The advertised speeds stay as reported and no pacing is set, so the requested bit
            // does not show up in the settings at all.
            settings->ForcedSpeedDuplex = 0;
        } else {
            settings->AutoNegAdvertisedSpeedDuplex = HWA_LINK_1000_FULL;
            settings->ForcedSpeedDuplex = HWA_LINK_1000_FULL;
        }
        break;
    // Same split as for 100 Mbit with a much shorter pacing. Example: HWA_LINK_2500_FULL on the
    // transmit side advertises that bit with a pacing of 2, and on the receive side it is both
    // advertised and forced.
    case HWA_LINK_1000_FULL:
    case HWA_LINK_2500_FULL:
        settings->AutoNegAdvertisedSpeedDuplex = bit;
        if (transmitSide) {
            params->PacketPacingMicrosecondValue = 2;
        } else {
            settings->ForcedSpeedDuplex = bit;
        }
        break;
    default:
        // A speed outside the list is not an error: negotiation stays on, the advertised speeds
        // stay as reported and the pacing keeps the value it had.
        settings->ForcedSpeedDuplex = 0;
        break;
    }
}

// The adapter's link settings as it reports them, and a reset.
void ReadLinkSettingsAndReset(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings) {
    // The record carries its own size, which has to be filled in before the query. The query's
    // status is not looked at, so after a failure the caller goes on with this zeroed record and
    // whatever the call wrote into it.
    std::memset(settings, 0, sizeof(*settings));
    settings->Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(node->AdapterHandle, settings);
    (void)HwaResetAdapter(node->AdapterHandle);
}

// Stop flags of the plain forwarders that must be given and must not already ask for the end.
bool StopFlagUsable(TEVO_STOP_FLAG stop) {
    // Only the value 1 counts as a request to stop. The forwarders using this do not clear the
    // flag, unlike most frames, so a flag left at 1 by an earlier run is refused until the caller
    // resets it.
    return stop != NULL && _TevoReadStopFlag(stop) != 1;
}

// A plain forwarder of a test, once its arguments were checked: a node without an open adapter is refused,
// else the slot runs.
template <typename Slot, typename... Args>
HWA_STATUS ForwardTest(TEVO_ADAPTER_NODE* node, Slot slot, Args... args) {
    // The node must not be NULL: the callers have already read the slot from its table to make
    // this call. A forwarded test gets no reset, no TestState and no log lines of its own here.
    if (!_TevoIsAdapterOpen(node)) {
        return AdapterNotReady();
    }
    bool ran = false;
    return CallSlot(&ran, slot, node, args...);
}

} // namespace

// ---- loopback tests
// -------------------------------------------------------------------------------------------

HWA_STATUS TevoTestPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                               TEVO_STOP_FLAG stop) {
    // The frame is a compile-time constant, so it costs nothing per call and RunFramed can take it
    // by reference.
    static constexpr Frame kFrame =
        LoopbackFrame("\nPHY Loopback Test Beginning\n", "PHY Loopback Test ending returning %08x - %s\n");
    // A call with DontResetAdapter set skips only the reset; the queues, the statistics and the
    // verdict still follow params. The same holds for the other loopback tests.
    return RunLoopback(kFrame, &TEVO_FUNCTION_TABLE::TestPhyLoopback, node, params, linkSettings,
                       payloadLength, payload, stop);
}

HWA_STATUS TevoTestMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                               TEVO_STOP_FLAG stop) {
    static constexpr Frame kFrame =
        LoopbackFrame("\nMAC Loopback Test Beginning\n", "MAC Loopback Test ending returning %08x - %s\n");
    return RunLoopback(kFrame, &TEVO_FUNCTION_TABLE::TestMacLoopback, node, params, linkSettings,
                       payloadLength, payload, stop);
}

HWA_STATUS TevoTestPcsPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                  HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                  TEVO_STOP_FLAG stop) {
    static constexpr Frame kFrame = LoopbackFrame("\nPCS PHY Loopback Test Beginning\n",
                                                  "PCS PHY Loopback Test ending returning %08x - %s\n");
    return RunLoopback(kFrame, &TEVO_FUNCTION_TABLE::TestPcsPhyLoopback, node, params, linkSettings,
                       payloadLength, payload, stop);
}

HWA_STATUS TevoTestSwitchLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                  HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                  TEVO_STOP_FLAG stop) {
    static constexpr Frame kFrame = LoopbackFrame("\nSwitch Loopback Test Beginning\n",
                                                  "Switch Loopback Test ending returning %08x - %s\n");
    return RunLoopback(kFrame, &TEVO_FUNCTION_TABLE::TestSwitchLoopback, node, params, linkSettings,
                       payloadLength, payload, stop);
}

HWA_STATUS TevoTestTcvrLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                                TEVO_STOP_FLAG stop) {
    // Without frame lines a refused call would leave no trace, so this test logs the missing node
    // itself before the frame turns it into HWA_PARAMETER_INVALID.
    static constexpr Frame kFrame = LoopbackFrame(NULL, NULL);
    if (node == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "TevoTestTcvrLoopback Adapter node is invalid\n");
    }
    return RunFramed(kFrame, node, params, stop, true, [&](bool* ran) {
        // Logged from inside 'call', so it shows only when the arguments were usable and the
        // adapter was open. It also shows when the slot turns out to be empty.
        HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Calling TevoFuncTestTcvrLoopback\n");
        return CallSlot(ran, node->FunctionTable.TestTcvrLoopback, node, params, linkSettings, payloadLength,
                        payload, stop);
    });
}

HWA_STATUS TevoTestLoopback(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                            HWA_LINK_SETTINGS* linkSettings, u16 payloadLength, void* payload,
                            TEVO_STOP_FLAG stop) {
    static constexpr Frame kFrame = LoopbackFrame(NULL, "Loopback Test ending returning %08x - %s\n");
    return RunFramed(kFrame, node, params, stop, true, [&](bool* ran) {
        // The loopback mode goes to the family as an extra last argument: from the link settings
        // when given, else the node's default. It is read inside the lambda because the node may
        // still be NULL before the frame's check.
        const u32 mode = linkSettings != NULL ? linkSettings->LoopbackMode : node->DefaultLoopbackMode;
        return CallSlot(ran, node->FunctionTable.TestLoopback, node, params, linkSettings, payloadLength,
                        payload, stop, mode);
    });
}

// ---- other framed tests
// ---------------------------------------------------------------------------------------

HWA_STATUS TevoTestAdapterRegisters(TEVO_ADAPTER_NODE* node, u32* failingValue, TEVO_STOP_FLAG stop) {
    // The reset line comes between TestState and the reset, so this test runs its own steps.
    HwaMaskedDebugPrint(kLineMask, "\nRegister Test Beginning\n");
    // Cleared before the checks, as the frame does it, so a refused call also leaves the flag at
    // 0.
    if (stop != NULL) {
        _TevoWriteStopFlag(stop, 0);
    }
    HWA_STATUS result = HWA_PARAMETER_INVALID;
    // Both the node and the place for the failing value are required. If either is missing, the
    // result stays HWA_PARAMETER_INVALID and neither TestState nor the adapter is touched.
    if (node != NULL && failingValue != NULL && !_TevoIsAdapterOpen(node)) {
        result = AdapterNotReady();
    } else if (node != NULL && failingValue != NULL) {
        // Follows the order of the frames that raise TestState before the reset, so the log line
        // and the reset both fall into the running phase.
        node->TestState = TEVO_TEST_PHASE_RUNNING;
        HwaMaskedDebugPrint(kLineMask, "Resetting adapter to put it into a known state\n");
        if (HwaResetAdapter(node->AdapterHandle) != HWA_SUCCESS) {
            result = _TevoMakeStatus(TEVO_STATUS_ADAPTER_NOT_READY);
        } else {
            bool ran = false;
            result = CallSlot(&ran, node->FunctionTable.TestAdapterRegisters, node, failingValue, stop);
        }
        // Reached after a failed reset as well as after the test, so the node does not stay in the
        // running phase.
        node->TestState = TEVO_TEST_PHASE_IDLE;
    }
    HwaMaskedDebugPrint(kLineMask, "Register Test ending returning %08x - %s\n", result, StatusText(result));
    return result;
}

HWA_STATUS TevoTestAdapterInterrupt(TEVO_ADAPTER_NODE* node) {
    // Does not reset the adapter, so the family's test finds it in the state the caller left it
    // in.
    static constexpr Frame kFrame =
        TestFrame("\nInterrupt Test Beginning\n", kLineMask, "Interrupt Test ending returning %08x - %s\n",
                  false, ResetStep::None, true);
    return RunFramed(kFrame, node, NULL, NULL, true, [&](bool* ran) {
        return CallSlot(ran, node->FunctionTable.TestAdapterInterrupt, node);
    });
}

HWA_STATUS TevoTestFifo(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    static constexpr Frame kFrame =
        TestFrame("\nFIFO Test Beginning\n", kLineMask, "FIFO Test ending returning %08x - %s\n", true,
                  ResetStep::Required, true);
    return RunFramed(kFrame, node, NULL, stop, true,
                     [&](bool* ran) { return CallSlot(ran, node->FunctionTable.TestFifo, node, stop); });
}

HWA_STATUS TevoTestEeprom(TEVO_ADAPTER_NODE* node) {
    static constexpr Frame kFrame =
        TestFrame("\nEEPROM Test Beginning\n", kLineMask, "EEPROM Test ending returning %08x - %s\n", false,
                  ResetStep::Required, true);
    return RunFramed(kFrame, node, NULL, NULL, true,
                     [&](bool* ran) { return CallSlot(ran, node->FunctionTable.TestEeprom, node); });
}

HWA_STATUS TevoTestLink(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    // No frame reset here: the lambda starts the adapter instead, and that start can refuse the
    // test.
    static constexpr Frame kFrame =
        TestFrame("\nLink Test Beginning\n", kLineMask, "Link Test ending returning %08x - %s\n", true,
                  ResetStep::None, true);
    // The return type is spelled out so that the several return statements need not all deduce to
    // the same type.
    return RunFramed(kFrame, node, NULL, stop, true, [&](bool* ran) -> HWA_STATUS {
        // Lives only for this lambda. 'applied' points to it just for the start call, and the slot
        // does not receive it.
        HWA_LINK_SETTINGS settings;
        // Without family defaults the link is left as it is rather than set from an empty record.
        HWA_LINK_SETTINGS* applied =
            _TevoGetDefaultLinkSettings(node, &settings) == HWA_SUCCESS ? &settings : NULL;
        // Unlike the starts in the 'prepare' steps, this one is checked: a link test on an adapter
        // that did not start would say nothing about the link. The refusal leaves through the
        // frame, so TestState still returns to idle.
        if (_TevoStartAdapterForTest(node, NULL, applied, FALSE) != HWA_SUCCESS) {
            *ran = false;
            return _TevoMakeStatus(TEVO_STATUS_ADAPTER_NOT_READY);
        }
        return CallSlot(ran, node->FunctionTable.TestLink, node, stop);
    });
}

HWA_STATUS TevoTestMsixInterrupts(TEVO_ADAPTER_NODE* node) {
    static constexpr Frame kFrame =
        TestFrame("\nMSIx Interrupt Test Beginning\n", kLineMask,
                  "MSIx Interrupt Test ending returning %08x - %s\n", false, ResetStep::None, true);
    return RunFramed(kFrame, node, NULL, NULL, true,
                     [&](bool* ran) { return CallSlot(ran, node->FunctionTable.TestMsixInterrupts, node); });
}

// Runs without reset and without TestState, so the node's phase does not show that this test is in
// progress.
HWA_STATUS TevoTestFirmwareInterface(TEVO_ADAPTER_NODE* node) {
    static constexpr Frame kFrame =
        TestFrame("\nFirmware Interface Test Beginning\n", kLineMask,
                  "Firmware Interface Test ending returning %08x - %s\n", false, ResetStep::None, false);
    return RunFramed(kFrame, node, NULL, NULL, true, [&](bool* ran) {
        return CallSlot(ran, node->FunctionTable.TestFirmwareInterface, node);
    });
}

// Like the firmware interface test, it leaves both the adapter and the node's TestState as they
// are around the slot.
HWA_STATUS TevoTestRmgt(TEVO_ADAPTER_NODE* node) {
    static constexpr Frame kFrame =
        TestFrame("\nRMGT Test Beginning\n", kLineMask, "RMGT Test ending returning %08x - %s\n", false,
                  ResetStep::None, false);
    return RunFramed(kFrame, node, NULL, NULL, true,
                     [&](bool* ran) { return CallSlot(ran, node->FunctionTable.TestRmgt, node); });
}

HWA_STATUS TevoTestShadowRam(TEVO_ADAPTER_NODE* node) {
    static constexpr Frame kFrame =
        TestFrame("\nShadow RAM Test beginning\n", kEntryLineMask,
                  "Shadow RAM test ending returning %08x - %s\n", false, ResetStep::Required, true);
    return RunFramed(kFrame, node, NULL, NULL, true,
                     [&](bool* ran) { return CallSlot(ran, node->FunctionTable.TestShadowRam, node); });
}

HWA_STATUS TevoTestDmac(TEVO_ADAPTER_NODE* node) {
    // A failed reset gives HWA_PARAMETER_INVALID here, while a closed adapter still gives the
    // not-ready status, because that check comes before the reset.
    static constexpr Frame kFrame =
        TestFrame("\nDMAC Test beginning\n", kEntryLineMask, "DMAC test returning %08x - %s\n", false,
                  ResetStep::RequiredOrOne, true);
    return RunFramed(kFrame, node, NULL, NULL, true,
                     [&](bool* ran) { return CallSlot(ran, node->FunctionTable.TestDmac, node); });
}

HWA_STATUS TevoTestFlashSecurity(TEVO_ADAPTER_NODE* node) {
    // Runs without a reset; TestState is still raised and put back around the slot.
    static constexpr Frame kFrame =
        TestFrame("FLASH Security test beginning\n", kEntryLineMask,
                  "FLASH Security test returning %08x - %s\n", false, ResetStep::None, true);
    return RunFramed(kFrame, node, NULL, NULL, true,
                     [&](bool* ran) { return CallSlot(ran, node->FunctionTable.TestFlashSecurity, node); });
}

HWA_STATUS TevoTestQavOneQueue(TEVO_ADAPTER_NODE* node, u64 value, TEVO_STOP_FLAG stop) {
    // The QAV frames do not clear the stop flag, so the engine receives the caller's flag with the
    // value it had. A caller that reuses a flag must set it back to 0 first.
    static constexpr Frame kFrame =
        TestFrame("\nQAV transmission with stream reservation for 1 queue test beginning\n", kEntryLineMask,
                  "QAV transmission with stream reservation for 1 queue returning %08x - %s\n", false,
                  ResetStep::Required, true);
    return RunQav(kFrame, TEVO_TEST_QAV_ONE_QUEUE, node, value, stop);
}

HWA_STATUS TevoTestQavTwoQueues(TEVO_ADAPTER_NODE* node, u64 value, TEVO_STOP_FLAG stop) {
    static constexpr Frame kFrame =
        TestFrame("\nQAV transmission with straem reservation for 2 queues test beginning\n", kEntryLineMask,
                  "QAV transmission with straem reservation for 2 queues returning %08x - %s\n", false,
                  ResetStep::Required, true);
    return RunQav(kFrame, TEVO_TEST_QAV_TWO_QUEUES, node, value, stop);
}

HWA_STATUS TevoTestQavMixedQueues(TEVO_ADAPTER_NODE* node, u64 value, TEVO_STOP_FLAG stop) {
    static constexpr Frame kFrame = TestFrame(
        "\nTransmission with mixed queues modes - Legacy and QAV - test beginning\n", kEntryLineMask,
        "Transmission with mixed queues modes - Legacy and QAV -  returning %08x - %s\n", false,
        ResetStep::Required, true);
    return RunQav(kFrame, TEVO_TEST_QAV_MIXED_QUEUES, node, value, stop);
}

HWA_STATUS TevoTestQavConstantIntervals(TEVO_ADAPTER_NODE* node, u64 value, TEVO_STOP_FLAG stop) {
    static constexpr Frame kFrame =
        TestFrame("\nQAV transmission with packets fetched in constant intervals\n", kEntryLineMask,
                  "QAV transmission with packets fetched in constant intervals returning %08x - %s\n", false,
                  ResetStep::Required, true);
    return RunQav(kFrame, TEVO_TEST_QAV_CONSTANT_INTERVALS, node, value, stop);
}

HWA_STATUS TevoTestExternalLoopback(TEVO_ADAPTER_NODE* node, void* testParameters, char* buffer,
                                    TEVO_STOP_FLAG stop) {
    static constexpr Frame kFrame =
        TestFrame("\nExternal Loopback Test Beginning\n", kLineMask,
                  "External Loopback ending returning %08x - %s\n", true, ResetStep::None, true);
    // Stands in when the caller gives no flag, so the slot always has one to read. It ends with
    // this function, so the slot must not keep its address after returning.
    s32 localStop = 0;
    if (stop == NULL) {
        stop = &localStop;
    }
    // The statistics are cleared here and not by the frame, whose own step would read params, and
    // this test has none. Unlike that step, the clearing does not depend on a setting.
    return RunFramed(kFrame, node, NULL, stop, true, [&](bool* ran) {
        (void)TevoClearAdapterStatistics(node);
        return CallSlot(ran, node->FunctionTable.TestExternalLoopback, node, testParameters, buffer, stop);
    });
}

// ---- transmit and receive tests
// ---------------------------------------------------------------------------------

HWA_STATUS TevoTestTransmit(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                            HWA_LINK_SETTINGS* linkSettings, u8* destination, u16 payloadLength,
                            void* payload, TEVO_STOP_FLAG stop) {
    HwaMaskedDebugPrint(kTransmitTraceMask, "Entering TevoTestTransmit\n");
    // The caller's data pattern needs the caller's data; nothing is touched without it.
    if (params == NULL || (TevoPayloadPattern(params->PacketFormat) == TEVO_PAYLOAD_CALLER_DATA &&
                           (payload == NULL || payloadLength == 0))) {
        // Returned before the frame starts, so the stop flag keeps its value too. Example: caller
        // data with a payload pointer but a length of 0 is refused. A NULL node is not caught here
        // but by the frame, which clears the flag first.
        return HWA_PARAMETER_INVALID;
    }
    // The queue step is off because 'prepare' selects the queues itself, after logging their
    // numbers.
    static constexpr Frame kFrame = TxrxFrame(true, ResetStep::None, false);
    return RunFramed(
        kFrame, node, params, stop, true,
        [&] {
            // Params were checked before the frame, so reading them here needs no further test.
            // The queues come before the adapter start, the same order the frame keeps for the
            // other tests.
            HwaMaskedDebugPrint(kTransmitTraceMask, "Setting queues: TX Queue: %d, RX Queue: %d\n",
                                static_cast<int>(params->TxQueueNumber),
                                static_cast<int>(params->RxQueueNumber));
            (void)HwaSetCurrentTxQueue(node->AdapterHandle, params->TxQueueNumber);
            (void)HwaSetCurrentRxQueue(node->AdapterHandle, params->RxQueueNumber);
            (void)_TevoStartAdapterForTest(node, params, linkSettings, FALSE);
        },
        [&](bool* ran) {
            return CallSlot(ran, node->FunctionTable.TestTransmit, node, params, linkSettings, destination,
                            payloadLength, payload, stop);
        });
}

HWA_STATUS TevoTestTransmitAndReceive(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, u8* destination, u32 payloadLength,
                                      void* payload, TEVO_STOP_FLAG stop) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "TevoTestTransmitAndReceive");
    // With the queue step on, the frame refuses NULL params, so the lambdas can use them. The
    // adapter start then follows the queue selection.
    static constexpr Frame kFrame = TxrxFrame(true, ResetStep::None, true);
    return RunFramed(
        kFrame, node, params, stop, true,
        [&] { (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE); },
        [&](bool* ran) {
            return CallSlot(ran, node->FunctionTable.TestTransmitAndReceive, node, params, linkSettings,
                            destination, payloadLength, payload, stop);
        });
}

HWA_STATUS TevoTestCustomBlastTransmit(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u64 first,
                                       u64 second, u64 packetData, TEVO_STOP_FLAG stop) {
    // Done here and not by the frame, so that a call refused by the check below still clears the
    // flag. The frame's own clearing is therefore off.
    if (stop != NULL) {
        _TevoWriteStopFlag(stop, 0);
    }
    if (node == NULL || params == NULL ||
        (TevoPayloadPattern(params->PacketFormat) == TEVO_PAYLOAD_CALLER_DATA && packetData == 0)) {
        return HWA_PARAMETER_INVALID;
    }
    static constexpr Frame kFrame = TxrxFrame(false, ResetStep::None, false);
    return RunFramed(kFrame, node, params, stop, true, [&](bool* ran) {
        return CallSlot(ran, node->FunctionTable.TestCustomBlastTransmit, node, params, first, second,
                        packetData, stop);
    });
}

HWA_STATUS TevoTestReceive(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                           HWA_LINK_SETTINGS* linkSettings, u16 first, u64 second, TEVO_STOP_FLAG stop) {
    // The frame's queue step would select both queues, while this test selects just the receive
    // queue, so the step is off and 'prepare' does it.
    static constexpr Frame kFrame = TxrxFrame(true, ResetStep::None, false);
    // The frame reads params here although no frame step of the table names it.
    return RunFramed(
        kFrame, node, params, stop, params != NULL,
        [&] {
            // DontResetAdapter holds back the link reset as well as the adapter reset. The receive
            // queue is selected after both, outside this condition, so it is set in either case.
            if (!params->DontResetAdapter) {
                (void)HwaResetAdapter(node->AdapterHandle);
                if (linkSettings != NULL) {
                    (void)HwaResetLink(node->AdapterHandle, linkSettings, NULL);
                }
            }
            (void)HwaSetCurrentRxQueue(node->AdapterHandle, params->RxQueueNumber);
        },
        [&](bool* ran) {
            return CallSlot(ran, node->FunctionTable.TestReceive, node, params, linkSettings, first, second,
                            stop);
        });
}

HWA_STATUS TevoTestSender(TEVO_ADAPTER_NODE* node, u32 first, HWA_LINK_SETTINGS* linkSettings, u16 second,
                          u64 third, TEVO_STOP_FLAG stop) {
    static constexpr Frame kFrame = TxrxFrame(true, ResetStep::None, false);
    return RunFramed(
        kFrame, node, NULL, stop, true,
        [&] {
            // Link settings are optional: without them the link is left as it is. The adapter
            // itself is not reset in either case.
            if (linkSettings != NULL) {
                (void)HwaResetLink(node->AdapterHandle, linkSettings, NULL);
            }
        },
        [&](bool* ran) {
            return CallSlot(ran, node->FunctionTable.TestSender, node, first, linkSettings, second, third,
                            stop);
        });
}

HWA_STATUS TevoTestResponder(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u64 value,
                             TEVO_STOP_FLAG stop) {
    // The queue step is the only part of this frame that reads params, and it is what makes the
    // frame refuse NULL ones.
    static constexpr Frame kFrame = TxrxFrame(true, ResetStep::None, true);
    return RunFramed(kFrame, node, params, stop, true, [&](bool* ran) {
        return CallSlot(ran, node->FunctionTable.TestResponder, node, params, value, stop);
    });
}

HWA_STATUS TevoTestVariableSizeTransmitAndReceive(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                                  u64 value, TEVO_STOP_FLAG stop) {
    static constexpr Frame kFrame = TxrxFrame(true, ResetStep::None, true);
    return RunFramed(kFrame, node, params, stop, true, [&](bool* ran) {
        return CallSlot(ran, node->FunctionTable.TestVariableSizeTransmitAndReceive, node, params, value,
                        stop);
    });
}

HWA_STATUS TevoTestTransmitAndReceiveLockStep(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                              HWA_LINK_SETTINGS* linkSettings, u16 dataLength, void* data,
                                              TEVO_STOP_FLAG stop) {
    // The stop flag is not cleared, so the family sees the value the caller left in it.
    static constexpr Frame kFrame = TxrxFrame(false, ResetStep::None, true);
    // The link settings are not a destination address: the engine sends to the broadcast address.
    (void)linkSettings;
    return RunFramed(
        kFrame, node, params, stop, true, [&] { (void)_TevoStartAdapterForTest(node, params, NULL, TRUE); },
        [&](bool* ran) {
            // The null pointer is cast because CallSlot deduces its argument types, and a bare
            // NULL would not be a pointer there. TevoTestReceiveExpected runs the same slot with
            // the caller's destination.
            return CallSlot(ran, node->FunctionTable.TestTransmitAndReceiveLockStep, node, params,
                            static_cast<u8*>(NULL), dataLength, data, stop);
        });
}

HWA_STATUS TevoTestTdr(TEVO_ADAPTER_NODE* node, char* buffer, TEVO_STOP_FLAG stop) {
    static constexpr Frame kFrame = TxrxFrame(true, ResetStep::None, false);
    // The reset sits in 'prepare', so its failure does not stop the test, unlike with the required
    // reset of a frame.
    const HWA_STATUS result = RunFramed(
        kFrame, node, NULL, stop, true, [&] { (void)HwaResetAdapter(node->AdapterHandle); },
        [&](bool* ran) { return CallSlot(ran, node->FunctionTable.TestTdr, node, buffer, stop); });
    // Covers an empty slot as well as a family function that gives this answer itself. The status
    // is still returned unchanged.
    if (result == HWA_NOT_IMPLEMENTED) {
        HwaMaskedDebugPrint(kErrorMask, "TDR not supported by this adapter\n");
    }
    return result;
}

HWA_STATUS TevoTestIpSecurity(TEVO_ADAPTER_NODE* node, void* testParameters, TEVO_STOP_FLAG stop) {
    // A frame without log lines, but with TestState raised before a required reset, as in the
    // logged tests.
    static constexpr Frame kFrame = TestFrame(NULL, 0, NULL, true, ResetStep::Required, true);
    return RunFramed(kFrame, node, NULL, stop, true, [&](bool* ran) {
        return CallSlot(ran, node->FunctionTable.TestIpSecurity, node, testParameters, stop);
    });
}

HWA_STATUS TevoTestModem(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    static constexpr Frame kFrame = TestFrame(NULL, 0, NULL, true, ResetStep::Required, true);
    return RunFramed(kFrame, node, NULL, stop, true,
                     [&](bool* ran) { return CallSlot(ran, node->FunctionTable.TestModem, node); });
}

// ---- tests with a sequence of their own
// -------------------------------------------------------------------------

HWA_STATUS TevoTestTimesync(TEVO_ADAPTER_NODE* node, TEVO_TIMESYNC_PARAMETERS* params, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_TevoIsAdapterOpen(node)) {
        return AdapterNotReady();
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Asked before anything is written to the adapter, so an adapter that cannot run the test
    // keeps its queues and clock settings.
    if (!HwaIsOffloadSupported(handle, HWA_OFFLOAD_BIT27 | HWA_OFFLOAD_TIMESYNC)) {
        return _TevoMakeStatus(TEVO_STATUS_TEST_NOT_SUPPORTED);
    }
    // The transmit and receive parameters are a part of the caller's own record, so the start
    // below works on that record and not on a copy.
    TEVO_TXRX_PARAMETERS* txrx = &params->TxrxParameters;
    (void)HwaSetCurrentTxQueue(handle, txrx->TxQueueNumber);
    (void)HwaSetCurrentRxQueue(handle, txrx->RxQueueNumber);
    (void)HwaSetTimesyncMode(handle, params->Mode);
    (void)HwaSetTimesyncClockPeriod(handle, &params->ClockPeriod);
    if (params->UseClockOutput) {
        if (HwaSetTimesyncClockOutput(handle, &params->ClockOutput, 1) != HWA_SUCCESS) {
            // Writes back into the caller's record: the test goes on without the clock output, and
            // both the slot and the caller can see that it was not set up.
            params->UseClockOutput = FALSE;
        }
    }
    (void)_TevoStartAdapterForTest(node, txrx, NULL, TRUE);
    return WithTestState(node, [&](bool* ran) {
        // Mode 0 runs the master test and any other value the slave test; Mode 1, for example,
        // goes to the slave slot. The mode was already given to the adapter above, before the
        // start.
        return params->Mode != 0
                   ? CallSlot(ran, node->FunctionTable.TestTimesyncSlaveMode, node, params, stop)
                   : CallSlot(ran, node->FunctionTable.TestTimesyncMasterMode, node, params, stop);
    });
}

HWA_STATUS TevoTestReceiveExpected(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, u8* destination, u16 dataLength,
                                   void* data, TEVO_STOP_FLAG stop) {
    // The stop flag is required here, as the link poll and the repeat loop both use it.
    if (node == NULL || params == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Cleared after the argument check but before the open check, so a closed adapter still leaves
    // the flag at 0.
    _TevoWriteStopFlag(stop, 0);
    if (!_TevoIsAdapterOpen(node)) {
        return AdapterNotReady();
    }
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    if (params->ClearStatsCounts) {
        (void)TevoClearAdapterStatistics(node);
    }
    // Gives the adapter time after its start before the link is first polled.
    HwaDelayMilliseconds(1500);
    // Stands when the poll gives up. TestState is not raised in that case, since it covers only
    // the packet exchange.
    HWA_STATUS result = HWA_ADAPTER_NO_LINK;
    if (_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus)) {
        // A stop during the test does not turn its result into success: the last answer stands.
        result = WithTestState(node, [&](bool* ran) {
            HWA_STATUS answer;
            // Repeats only for a missing packet, and only while the caller wants that and has not
            // asked to stop. Example: two missing packets and then a success make three calls and
            // return the success. An empty slot answers HWA_NOT_IMPLEMENTED and ends the loop
            // after one pass.
            do {
                answer = CallSlot(ran, node->FunctionTable.TestTransmitAndReceiveLockStep, node, params,
                                  destination, dataLength, data, stop);
            } while (answer == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED && params->ContinueOnMissingPacket &&
                     _TevoReadStopFlag(stop) != 1);
            return answer;
        });
    }
    return result;
}

HWA_STATUS TevoTestFixedCountTransmit(TEVO_ADAPTER_NODE* node, s32 speed, u64 packetCount, u64 value) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_TevoIsAdapterOpen(node)) {
        return AdapterNotReady();
    }
    // Allocated before the adapter is touched, so a failed allocation leaves its settings and
    // state as they were.
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(FALSE);
    if (params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    params->PacketsToSend = packetCount;
    params->GenerateRandomPacketData = TRUE;
    // The format combines an 802.3 packet with the random payload pattern, so no data from the
    // caller is needed.
    params->PacketFormat = TevoMakePacketFormat(TEVO_PACKET_8023, TEVO_PAYLOAD_RANDOM);
    params->PacketSize = 1024;
    HWA_LINK_SETTINGS settings;
    // Must come before SetFixedCountSpeed, which changes only some fields and relies on the rest
    // holding what the adapter reported.
    ReadLinkSettingsAndReset(node, &settings);
    SetFixedCountSpeed(speed, true, &settings, params);
    const HWA_STATUS result = WithTestState(node, [&](bool* ran) {
        // The settings and params belong to this function and end with it, so the slot must not
        // keep either pointer after it returns.
        return CallSlot(ran, node->FunctionTable.TestFixedCountTransmit, node, &settings, params, value);
    });
    // The only way out after the allocation leads through here, also when the slot is empty.
    HwaFreeMemory(params, __FILE__, __LINE__);
    return result;
}

HWA_STATUS TevoTestFixedCountReceive(TEVO_ADAPTER_NODE* node, s32 speed, u64 packetCount, u64 value) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_TevoIsAdapterOpen(node)) {
        return AdapterNotReady();
    }
    HWA_LINK_SETTINGS settings;
    ReadLinkSettingsAndReset(node, &settings);
    TEVO_TXRX_PARAMETERS* params = TevoAllocateTxrxParameters(FALSE);
    // By now the adapter has been reset, so a failed allocation is not without effect here, unlike
    // in the transmit test.
    if (params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    params->PacketsToReceive = packetCount;
    // The receive side sets no pacing; what it changes are the link settings, with the requested
    // speed forced where the speed is a listed one.
    SetFixedCountSpeed(speed, false, &settings, params);
    const HWA_STATUS result = WithTestState(node, [&](bool* ran) {
        return CallSlot(ran, node->FunctionTable.TestFixedCountReceive, node, &settings, params, value);
    });
    HwaFreeMemory(params, __FILE__, __LINE__);
    return result;
}

HWA_STATUS TevoTestFlash(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_TevoIsAdapterOpen(node)) {
        return AdapterNotReady();
    }
    return WithTestState(node, [&](bool* ran) {
        HWA_FLASH_INFO info;
        std::memset(&info, 0, sizeof(info));
        // When the query fails, the check for an unknown part is skipped, since the zeroed record
        // would say nothing about the flash.
        const bool described = HwaGetFlashInfoStructure(node->AdapterHandle, &info) == HWA_SUCCESS;
        // A part that is there but was not identified gets no size and so no window: the unknown part is
        // the verdict, and it comes before the missing window, which would otherwise let it pass. An id
        // that says no part is fitted leaves the test not run.
        if (described && !_HwaIsNoFlashId(info.FlashId) && info.FlashSize == 0) {
            HwaMaskedDebugPrint(kErrorMask, "FLASH test failed because FLASH was unknown\n");
            HwaMaskedDebugPrint(kErrorMask, " FLASH ID: 0x%04x\n", static_cast<unsigned>(info.FlashId));
            HwaMaskedDebugPrint(kErrorMask, " FLASH Size: 0x%08x\n", static_cast<unsigned>(info.FlashSize));
            return _TevoMakeStatus(TEVO_STATUS_FLASH_TEST_FAILED);
        }
        // Only logs; the family's test below runs in this case too.
        if (!described || info.MappedWindow == NULL) {
            HwaMaskedDebugPrint(kLineMask,
                                "FLASH test was not run because the FLASH memory BAR is not present\n");
        }
        // The family's own flash test decides, also where no window is mapped (it reaches the flash its
        // own way); a family without one has nothing more to check, so that a listed test runs to a
        // verdict.
        const HWA_STATUS family = CallSlot(ran, node->FunctionTable.TestFlash, node);
        // Only the missing test is turned into a success. Every other answer of the family,
        // failures included, is passed on.
        return family == HWA_NOT_IMPLEMENTED ? HWA_SUCCESS : family;
    });
}

// ---- plain forwarders
// ---------------------------------------------------------------------------------------------

HWA_STATUS TevoTransmitAndReceiveSamePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                            u8* destination, u16 length, void* data, TEVO_STOP_FLAG stop) {
    // Only the node is checked. The remaining arguments, and the question whether the adapter is
    // open, are left to the family's function.
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    bool ran = false;
    return CallSlot(&ran, node->FunctionTable.TransmitAndReceiveSamePacket, node, params, destination, length,
                    data, stop);
}

HWA_STATUS TevoSetupVqpoolForTest(TEVO_ADAPTER_NODE* node, void* first, void* second, void* third,
                                  void* fourth, u32 value) {
    // Logged before the check, so the line shows for a NULL node as well.
    HwaMaskedDebugPrint(kEntryLineMask, "\nSetting Vqpool for test\n");
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    bool ran = false;
    return CallSlot(&ran, node->FunctionTable.SetupVqpoolForTest, node, first, second, third, fourth, value);
}

HWA_STATUS TevoGetIeeeStatistics(TEVO_ADAPTER_NODE* node, TEVO_IEEE_STATISTICS* statistics) {
    if (node == NULL || statistics == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    bool ran = false;
    return CallSlot(&ran, node->FunctionTable.GetIeeeStatistics, node, statistics);
}

HWA_STATUS TevoConfigureTestOption(TEVO_ADAPTER_NODE* node, u32 option, BOOLEAN enable) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    bool ran = false;
    return CallSlot(&ran, node->FunctionTable.ConfigureTestOption, node, option, enable);
}

BOOLEAN TevoIsAdapterFeaturePresent(TEVO_ADAPTER_NODE* node, u32 kind) {
    // Does not go through CallSlot, which returns a status: here an empty slot has to read as a
    // feature that is not there.
    if (node == NULL || node->FunctionTable.IsAdapterFeaturePresent == NULL) {
        return FALSE;
    }
    return node->FunctionTable.IsAdapterFeaturePresent(node, kind);
}

HWA_STATUS TevoGetCableQuality(TEVO_ADAPTER_NODE* node, void* result, void* second) {
    // Only the first output is required; the second pointer is handed on even when it is NULL.
    if (node == NULL || result == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ForwardTest(node, node->FunctionTable.GetCableQuality, result, second);
}

HWA_STATUS TevoGetRmgtStatus(TEVO_ADAPTER_NODE* node, u32* first, u32* second, u32* third) {
    if (node == NULL || first == NULL || second == NULL || third == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    bool ran = false;
    const HWA_STATUS result = CallSlot(&ran, node->FunctionTable.GetRmgtStatus, node, first, second, third);
    // A family without this query still gives the caller defined values: 0, 1 and 0. After any
    // other failure the three outputs hold whatever the slot left in them.
    if (result == HWA_NOT_IMPLEMENTED) {
        *first = 0;
        *second = 1;
        *third = 0;
    }
    return result;
}

HWA_STATUS TevoTestCircuitBreaker(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ForwardTest(node, node->FunctionTable.TestCircuitBreaker);
}

HWA_STATUS TevoUpdateThroughput(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    bool ran = false;
    return CallSlot(&ran, node->FunctionTable.UpdateThroughput, node);
}

HWA_STATUS TevoGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* byteCount) {
    if (node == NULL || byteCount == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    bool ran = false;
    return CallSlot(&ran, node->FunctionTable.GetTransmittedByteCount, node, byteCount);
}

HWA_STATUS TevoGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* byteCount) {
    if (node == NULL || byteCount == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    bool ran = false;
    return CallSlot(&ran, node->FunctionTable.GetReceivedByteCount, node, byteCount);
}

HWA_STATUS TevoTestExtendedMacLoopback(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL || !StopFlagUsable(stop)) {
        return HWA_PARAMETER_INVALID;
    }
    // Both extended loopback tests use this one slot, with 0 here and 1 in the PHY variant. The
    // constant is unsigned because its type is deduced from the call.
    return ForwardTest(node, node->FunctionTable.ExtendedLoopback, 0u, stop);
}

HWA_STATUS TevoTestExtendedPhyLoopback(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL || !StopFlagUsable(stop)) {
        return HWA_PARAMETER_INVALID;
    }
    return ForwardTest(node, node->FunctionTable.ExtendedLoopback, 1u, stop);
}

HWA_STATUS TevoTestPhyPowerDown(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ForwardTest(node, node->FunctionTable.TestPhyPowerDown);
}

HWA_STATUS TevoTestPhyLinkDisconnect(TEVO_ADAPTER_NODE* node, BOOLEAN value) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ForwardTest(node, node->FunctionTable.TestPhyLinkDisconnect, value);
}

HWA_STATUS TevoTestIov(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    // The flag must be given, but its value is not looked at: a flag already at 1 reaches the
    // family, where the extended loopback and filter tests would refuse it.
    if (node == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ForwardTest(node, node->FunctionTable.TestIov, stop);
}

HWA_STATUS TevoTestRxFilters(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL || !StopFlagUsable(stop)) {
        return HWA_PARAMETER_INVALID;
    }
    return ForwardTest(node, node->FunctionTable.TestRxFilters, stop);
}

HWA_STATUS TevoTestFanFailure(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ForwardTest(node, node->FunctionTable.TestFanFailure);
}

HWA_STATUS TevoTestThermalSensor(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ForwardTest(node, node->FunctionTable.TestThermalSensor);
}

HWA_STATUS TevoTestOverheatingAlarms(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ForwardTest(node, node->FunctionTable.TestOverheatingAlarms);
}

HWA_STATUS TevoTestEee(TEVO_ADAPTER_NODE* node, void* testParameters, TEVO_STOP_FLAG stop) {
    // The test parameters are not checked and may reach the slot as NULL.
    if (node == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ForwardTest(node, node->FunctionTable.TestEee, testParameters, stop);
}

HWA_STATUS TevoTestPushMode(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    HwaMaskedDebugPrint(kLineMask, "TevoTestPushMode\n");
    if (node == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ForwardTest(node, node->FunctionTable.TestPushMode, stop);
}

HWA_STATUS TevoTestPreconfiguredPeBasic(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ForwardTest(node, node->FunctionTable.PreconfiguredPeBasicTest);
}

HWA_STATUS TevoTestPreconfiguredIwarpLoopback(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ForwardTest(node, node->FunctionTable.PreconfiguredIwarpLoopbackTest);
}

HWA_STATUS TevoTestNvmAutoload(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The stop flag is optional here and is passed on even when it is NULL.
    return ForwardTest(node, node->FunctionTable.TestNvmAutoload, stop);
}

HWA_STATUS TevoTestFifoEcc(TEVO_ADAPTER_NODE* node, u32* value) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_TevoIsAdapterOpen(node)) {
        return AdapterNotReady();
    }
    // Receives the slot's output when the caller gives no place for it, so the slot always has a
    // valid pointer and the value is simply dropped.
    u32 local = 0;
    (void)HwaResetAdapter(node->AdapterHandle);
    bool ran = false;
    // The reset before this is not checked, so the slot runs and decides the result even if the
    // reset failed.
    return CallSlot(&ran, node->FunctionTable.TestFifoEcc, node, value != NULL ? value : &local);
}

HWA_STATUS TevoTestFifoMemoryShorts(TEVO_ADAPTER_NODE* node, u32* value) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_TevoIsAdapterOpen(node)) {
        return AdapterNotReady();
    }
    // Same arrangement as in the ECC test: the output is optional for the caller but not for the
    // slot.
    u32 local = 0;
    (void)HwaResetAdapter(node->AdapterHandle);
    bool ran = false;
    return CallSlot(&ran, node->FunctionTable.TestFifoMemoryShorts, node, value != NULL ? value : &local);
}

HWA_STATUS TevoConfigureFiltersForTunneledPackets(TEVO_ADAPTER_NODE* node, u32 kind,
                                                  TEVO_TXRX_PARAMETERS* params) {
    HwaMaskedDebugPrint(kEntryLineMask, "\nSetting device filters for cloud traffic\n");
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    bool ran = false;
    // The kind and the params are passed on unchecked, so NULL params are for the family to
    // handle.
    return CallSlot(&ran, node->FunctionTable.ConfigureFiltersForTunneledPackets, node, kind, params);
}

HWA_STATUS TevoRemoveFiltersForTunneledPackets(TEVO_ADAPTER_NODE* node, u32 kind,
                                               TEVO_TXRX_PARAMETERS* params) {
    HwaMaskedDebugPrint(kEntryLineMask, "\nSetting device filters for cloud traffic\n");
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    bool ran = false;
    return CallSlot(&ran, node->FunctionTable.RemoveFiltersForTunneledPackets, node, kind, params);
}

HWA_STATUS TevoGetStatisticsSummary(TEVO_ADAPTER_NODE* node, void* summary) {
    if (node == NULL || summary == NULL) {
        // Missing arguments give HWA_STATUS_NOT_SET here and not HWA_PARAMETER_INVALID as in the
        // other entry points, so a caller that looks for the usual status would miss this refusal.
        return HWA_STATUS_NOT_SET;
    }
    bool ran = false;
    return CallSlot(&ran, node->FunctionTable.GetStatisticsSummary, node, summary);
}
