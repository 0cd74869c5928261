// The gigabit family's cable tests: TDR test handlers, register TDR and the qrd PHYs' standby TDR.
#include "kelto_cable.h"

#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "../kelto_i.h"
#include "hwaprim.h"
#include "kelto_d_port.h"
#include "../kelto_mactypes.h"
#include "../shared/vesk_hw.h"
#include "../shared/vesk_phy_regs.h"
#include "../shared/vesk_regs.h"

namespace {

constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_DIAGNOSTICS;

// The attempts of _TevoKeltoTdrTest, with kTdrTestWaitMs between two of them: a test that fails
// throughout pauses twice.
constexpr u32 kTdrTestAttempts = 3;
constexpr u32 kTdrTestWaitMs = 1000;

constexpr u32 kRegisterWaitMs = 10;
constexpr u32 kPairReadWaitMs = 20;
constexpr u32 kM88FirstWaitMs = 3000;
// 70 polls 100 ms apart are 7 s, which with the first wait of 3 s make the 10 s named in the
// time-out message.
constexpr u32 kM88Polls = 70;
constexpr u32 kPollMs = 100;
constexpr u16 kM88DebugValues[] = {0xCC00, 0xC800, 0xC400, 0xC000, 0xC100};
constexpr u32 kQnvResetWaitMs = 1000;
constexpr u32 kQnvFirstWaitMs = 4000;
// 130 polls 100 ms apart are 13 s, so with the first wait a test is given 17 s from its start.
constexpr u32 kQnvPolls = 130;
// A word of the 88EC022 is bad when one of its low 15 bits is set; bit 15 alone does not make it
// bad.
constexpr u32 k88EC022BadBits = 0x7FFF;

// Each wait of PollQrd lasts at least 10 s before it gives up, as the register reads add to the
// 10000 pauses of 1 ms.
constexpr u32 kQrdPolls = 10000;
constexpr u32 kQrdPollMs = 1;
constexpr u32 kQrdInvalidWaitMs = 1000;
constexpr u32 kQrdLsiAttempts = 3;
constexpr u32 kQrdLsiRetryMs = 1500;
// These attempts are for each pair, inside the attempts of QrdCableQuality. A pair that stays
// invalid costs 3 waits of 10 s in one check, and 90 s over the three checks.
constexpr u32 kAthAttempts = 3;
constexpr u32 kAthInvalidWaitMs = 10000;

HWA_ADAPTER_HANDLE HandleOf(TEVO_ADAPTER_NODE* node) {
    return node->AdapterHandle;
}

// The PHY (and the few MAC registers) as one cable measurement reaches them. An access that fails marks
// the measurement failed: a value that was never read must not grade a pair, and a released adapter's
// reads of 0 would otherwise look like four good pairs and a finished test.
class CablePhy {
  public:
    explicit CablePhy(TEVO_ADAPTER_NODE* node) : handle_(HandleOf(node)) {}

    // The value starts at 0 so that it is defined when the access stores nothing. A 0 also looks
    // like a cleared busy bit, so a caller has to ask Failed() before it believes a result.
    u16 Read(u32 reg) {
        u16 value = 0;
        Note(HwaReadPhyRegister16(handle_, reg, &value));
        return value;
    }
    void Write(u32 reg, u32 value) { Note(HwaWritePhyRegister16(handle_, reg, static_cast<u16>(value))); }
    u16 ReadPaged(u32 page, u32 reg) {
        u16 value = 0;
        Note(HwaReadPhyRegister16Ex(handle_, page, reg, &value));
        return value;
    }
    void WritePaged(u32 page, u32 reg, u32 value) {
        Note(HwaWritePhyRegister16Ex(handle_, page, reg, static_cast<u16>(value)));
    }
    u32 ReadMac(u32 reg) {
        u32 value = 0;
        Note(HwaReadMacRegister32(handle_, reg, &value));
        return value;
    }
    void WriteMac(u32 reg, u32 value) { Note(HwaWriteMacRegister32(handle_, reg, value)); }

    // Every register TDR ends with a PHY reset, also after a time-out.
    void Reset() { Write(VESK_PHY_CONTROL, Read(VESK_PHY_CONTROL) | VESK_PHY_CONTROL_RESET); }

    bool Failed() const { return failed_; }

  private:
    // The failure is sticky: no later success clears it, and later accesses are still tried. Only
    // the first one is printed, so a PHY that answers nothing does not fill the log during a long
    // poll.
    void Note(HWA_STATUS status) {
        if (status != HWA_SUCCESS && !failed_) {
            failed_ = true;
            HwaMaskedDebugPrint(kProgress, "TDR test error: PHY access failed 0x%08x\n", status);
        }
    }

    HWA_ADAPTER_HANDLE handle_;
    bool failed_ = false;
};

u32 MacTypeOf(TEVO_ADAPTER_NODE* node) {
    return static_cast<u32>(HwaGetMacType(HandleOf(node)));
}

// Without an interface record the type is vesk_phy_unknown, which makes QrdCableQuality take the
// direct check and not the indirect one.
u32 PhyTypeOf(TEVO_ADAPTER_NODE* node) {
    const HWA_KELTO_ADAPTER_INTERFACE* iface =
        _HwaKeltoGetInterface(_HwaHandleToAdapterStructure(HandleOf(node)));
    return iface != NULL ? static_cast<u32>(iface->Hw.phy.type) : static_cast<u32>(vesk_phy_unknown);
}

// `polls` counts the full 100 ms pauses, because a poll that finds the test done leaves its loop
// before the pause and the count. A test done at the sixth look gives 5, printed as 3000 + (5 *
// 100). The second line prints the measured difference in time-stamp units, as two 32-bit halves.
void PrintTiming(u32 polls, u64 before, u64 after) {
    const u64 delta = after - before;
    HwaMaskedDebugPrint(kProgress, "TDR time was: 3000 + (%d * 100) milliseconds.\n",
                        static_cast<int>(polls));
    HwaMaskedDebugPrint(kProgress, "TDR delta timestamps: 0x%08X'%08X\n", static_cast<unsigned>(delta >> 32),
                        static_cast<unsigned>(delta & 0xFFFFFFFFu));
}

// Prints the words; FALSE (and the bad-cable line) when one has a bit of `badBits` set.
bool WordsGood(const u32 words[TEVO_CABLE_PAIRS], u32 badBits) {
    bool good = true;
    // The loop goes on after a bad word so that all the words reach the log.
    for (u32 i = 0; i < TEVO_CABLE_PAIRS; ++i) {
        HwaMaskedDebugPrint(kProgress, "TDR test results - %08X\n", static_cast<unsigned>(words[i]));
        if ((words[i] & badBits) != 0) {
            good = false;
        }
    }
    if (!good) {
        HwaMaskedDebugPrint(kProgress, "TDR results indicate bad CAT-5 cable\n");
    }
    return good;
}

// How a register TDR ended: the words are only meaningful when it completed (Good or Bad).
enum class TdrRun { Good, Bad, TimedOut, PhyError };

// Prepares the PHY through its debug address and data registers, starts the test, polls the busy
// bit, then reads one word per pair and resets the PHY. The words are cleared first, so after a
// time-out they hold zeros, which look like good pairs: callers must look at the run before the
// words.
TdrRun M88Plain(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS]) {
    CablePhy phy(node);
    memset(words, 0, TEVO_CABLE_PAIRS * sizeof(u32));
    phy.Write(VESK_M88_TDR_DEBUG_ADDRESS, VESK_M88_TDR_DEBUG_REGISTER);
    HwaDelayMilliseconds(kRegisterWaitMs);
    for (u16 value : kM88DebugValues) {
        phy.Write(VESK_M88_TDR_DEBUG_DATA, value);
        HwaDelayMilliseconds(kRegisterWaitMs);
    }
    // The test is started and polled through VESK_M88_TDR_REG with page 0 selected; the same
    // register number gives the pairs' results under pages 0 to 3 further down.
    phy.Write(VESK_M88_PAGE_SELECT, 0);
    HwaDelayMilliseconds(kRegisterWaitMs);
    phy.Write(VESK_M88_TDR_REG, VESK_M88_TDR_START);

    const u64 before = HwaGetTimeStamp();
    HwaDelayMilliseconds(kM88FirstWaitMs);
    u32 polls = 0;
    bool done = false;
    // A failed read can return 0 and so set `done`. That does no harm to the result, since the
    // return at the end puts a PHY failure above whatever was graded.
    for (; polls < kM88Polls && !phy.Failed(); ++polls) {
        if ((phy.Read(VESK_M88_TDR_REG) & VESK_M88_TDR_BUSY) == 0) {
            done = true;
            break;
        }
        HwaDelayMilliseconds(kPollMs);
    }
    PrintTiming(polls, before, HwaGetTimeStamp());

    TdrRun run = TdrRun::TimedOut;
    if (done) {
        for (u32 i = 0; i < TEVO_CABLE_PAIRS; ++i) {
            // The page selects the pair, so the page write and its settling time have to come
            // before each read.
            phy.Write(VESK_M88_PAGE_SELECT, i);
            HwaDelayMilliseconds(kPairReadWaitMs);
            words[i] = phy.Read(VESK_M88_TDR_REG);
        }
        run = WordsGood(words, VESK_TDR_WORD_STATE_MASK) ? TdrRun::Good : TdrRun::Bad;
    } else if (!phy.Failed()) {
        HwaMaskedDebugPrint(kProgress, "TDR function did not complete in 10 sec.\n");
    }
    phy.Reset();
    // Looked at after the reset, so a failure in the reset itself also discards the measurement.
    return phy.Failed() ? TdrRun::PhyError : run;
}

// Does the work of M88Plain with paged accesses, which name the page in each call and need no
// page-select write. Here the pairs' states come packed in one status register, apart from the
// pair words, and are merged into the words, so that WordsGood and the grading can treat both
// routines' results alike.
TdrRun M88Paged(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS]) {
    CablePhy phy(node);
    memset(words, 0, TEVO_CABLE_PAIRS * sizeof(u32));
    // The whole register is kept, as the hold bit is cleared just for the test. The saved value
    // goes back after the PHY reset, also when the test timed out.
    const u32 phpm = phy.ReadMac(VESK_PHPM);
    phy.WriteMac(VESK_PHPM, phpm & ~VESK_PHPM_TDR_HOLD);
    phy.WritePaged(VESK_M88_VCT_PAGE, VESK_M88_VCT_CONTROL,
                   phy.ReadPaged(VESK_M88_VCT_PAGE, VESK_M88_VCT_CONTROL) | VESK_M88_VCT_START);
    HwaDelayMilliseconds(kRegisterWaitMs);

    const u64 before = HwaGetTimeStamp();
    HwaDelayMilliseconds(kM88FirstWaitMs);
    u32 polls = 0;
    bool done = false;
    for (; polls < kM88Polls && !phy.Failed(); ++polls) {
        if ((phy.ReadPaged(VESK_M88_VCT_PAGE, VESK_M88_VCT_CONTROL) & VESK_M88_VCT_BUSY) == 0) {
            done = true;
            break;
        }
        HwaDelayMilliseconds(kPollMs);
    }
    PrintTiming(polls, before, HwaGetTimeStamp());

    TdrRun run = TdrRun::TimedOut;
    if (done) {
        const u16 status = phy.ReadPaged(VESK_M88_VCT_PAGE, VESK_M88_VCT_STATUS);
        for (u32 i = 0; i < TEVO_CABLE_PAIRS; ++i) {
            u32 word = phy.ReadPaged(VESK_M88_VCT_PAGE, VESK_M88_VCT_PAIR_A + i);
            // Each pair has four bits of the status, pair 0 the lowest. For pair 2 the shift is 8,
            // so a status of 0x0300 gives code 3 for that pair and 0 for the others.
            const u32 code = (status >> (4 * i)) & 0xFu;
            if (code == VESK_M88_VCT_CODE_GOOD) {
                // as read
            } else if (code == VESK_M88_VCT_CODE_OPEN) {
                word |= VESK_TDR_WORD_STATE_OPEN;
            } else if (code == VESK_M88_VCT_CODE_SHORT || code == VESK_M88_VCT_CODE_SHORT_2) {
                word |= VESK_TDR_WORD_STATE_SHORT;
            } else {
                // A code that fits no known state sets all the state bits, so that WordsGood
                // counts the pair as bad and does not let it pass.
                word |= VESK_TDR_WORD_STATE_MASK;
                HwaMaskedDebugPrint(kProgress,
                                    "Pair #%d is invalid, busy or wrong TDR codewas returned: 0x%04X\n",
                                    static_cast<int>(i), static_cast<unsigned>(code));
            }
            words[i] = word;
        }
        run = WordsGood(words, VESK_TDR_WORD_STATE_MASK) ? TdrRun::Good : TdrRun::Bad;
    } else if (!phy.Failed()) {
        HwaMaskedDebugPrint(kProgress, "TDR function did not complete in 10 sec.\n");
    }
    phy.Reset();
    phy.WriteMac(VESK_PHPM, phpm);
    return phy.Failed() ? TdrRun::PhyError : run;
}

// The m88 routine the controller uses: the page-register scheme from the g128 on.
TdrRun M88Tdr(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS]) {
    return _HwaKeltoMacHas(MacTypeOf(node), HWA_KELTO_CAP_G128_CLASS) ? M88Paged(node, words)
                                                                      : M88Plain(node, words);
}

// The qnv and 88EC022 routines: reset, start, poll up to 13 s after 4 s, read four words. Good and Bad
// tell whether every word was good.
TdrRun LongTdr(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS], bool ec022) {
    // The adapter is reset first and the PHY after it, followed by a second of rest before any
    // test register is touched. What the adapter reset answers is ignored; a PHY that is out of
    // reach afterwards shows up through `phy`.
    CablePhy phy(node);
    (void)HwaResetAdapter(HandleOf(node));
    HwaMaskedDebugPrint(kProgress, "Reset the adapter..\n");
    phy.Reset();
    HwaDelayMilliseconds(kQnvResetWaitMs);
    memset(words, 0, TEVO_CABLE_PAIRS * sizeof(u32));

    const u64 before = HwaGetTimeStamp();
    if (ec022) {
        // The enable bit is added to what the register holds, while the start value below replaces
        // the whole control register.
        phy.WritePaged(VESK_88EC022_TDR_PAGE, VESK_88EC022_TDR_ENABLE_REG,
                       phy.ReadPaged(VESK_88EC022_TDR_PAGE, VESK_88EC022_TDR_ENABLE_REG) |
                           VESK_88EC022_TDR_ENABLE);
        phy.WritePaged(VESK_88EC022_TDR_PAGE, VESK_88EC022_TDR_CONTROL, VESK_88EC022_TDR_START);
    } else {
        // This register has two uses: written, it starts the test, and its start bit stays set
        // while the test runs; once that bit is clear, the same register is read again as the
        // first pair's word.
        phy.Write(VESK_QNV_TDR_PAIR_A, VESK_QNV_TDR_START);
        HwaDelayMilliseconds(kRegisterWaitMs);
    }
    HwaDelayMilliseconds(kQnvFirstWaitMs);
    u32 polls = 0;
    bool done = false;
    // Declared outside the loop because the valid bit is taken from the value of the last poll,
    // not from a new read.
    u16 control = 0;
    for (; polls < kQnvPolls && !phy.Failed(); ++polls) {
        control = ec022 ? phy.ReadPaged(VESK_88EC022_TDR_PAGE, VESK_88EC022_TDR_CONTROL)
                        : phy.Read(VESK_QNV_TDR_PAIR_A);
        if ((control & VESK_QNV_TDR_START) == 0) {
            done = true;
            break;
        }
        HwaDelayMilliseconds(kPollMs);
    }
    PrintTiming(polls, before, HwaGetTimeStamp());
    if (done && ec022 && !phy.Failed()) {
        if ((control & VESK_88EC022_TDR_VALID) != 0) {
            HwaMaskedDebugPrint(kProgress, "PHY says TDR data is valid.\n");
        } else {
            HwaMaskedDebugPrint(kProgress, "PHY says TDR data is not valid.\n");
            // A finished test whose data the PHY calls invalid is treated like one that did not
            // finish: the words stay zero and the run ends as TimedOut. So TimedOut stands for
            // both cases here.
            done = false;
        }
    }

    TdrRun run = TdrRun::TimedOut;
    if (done) {
        for (u32 i = 0; i < TEVO_CABLE_PAIRS; ++i) {
            words[i] = ec022 ? phy.ReadPaged(VESK_88EC022_TDR_PAGE, VESK_88EC022_TDR_PAIR_A + i)
                             : phy.Read(VESK_QNV_TDR_PAIR_A + i);
        }
        run =
            WordsGood(words, ec022 ? k88EC022BadBits : VESK_TDR_WORD_STATE_MASK) ? TdrRun::Good : TdrRun::Bad;
    } else if (!phy.Failed()) {
        HwaMaskedDebugPrint(kProgress, "TDR function did not complete in 20 sec.\n");
    }
    phy.Reset();
    return phy.Failed() ? TdrRun::PhyError : run;
}

// The BOOLEAN result of a routine with a good flag: TRUE when the test completed.
BOOLEAN LongResult(TdrRun run, BOOLEAN* good) {
    if (good != NULL) {
        *good = run == TdrRun::Good ? TRUE : FALSE;
    }
    // TRUE together with a `good` of FALSE is a test that ran to its end and found a bad word. A
    // caller that passes no `good` has to judge the words itself.
    return run == TdrRun::Good || run == TdrRun::Bad ? TRUE : FALSE;
}

bool CableArguments(TEVO_ADAPTER_NODE* node, void* value, void* record) {
    return node != NULL && value != NULL && record != NULL;
}

void ChannelGood(TEVO_CABLE_QUALITY_RESULT* record, u32* value) {
    HwaMaskedDebugPrint(kProgress, "Final Result: Channel Good\n");
    *value = TEVO_CABLE_QUALITY_GOOD;
    // This also wipes the start distance the quality routines stored before the measurement, so a
    // good channel carries no distance, pairs or fault.
    memset(record, 0, sizeof(*record));
}

// A measurement that could not reach the PHY: a test error (a hard fault), never a graded cable.
HWA_STATUS TestError(TEVO_CABLE_QUALITY_RESULT* record, u32* value) {
    memset(record, 0, sizeof(*record));
    // _TevoKeltoTdrTest turns this kind into its \"TEST ERROR\" text when the last attempt ends
    // here.
    record->FaultKind = TEVO_CABLE_FAULT_TEST_ERROR;
    *value = TEVO_CABLE_QUALITY_HARD_FAULT;
    return _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
}

} // namespace

// ---- TestTdr handlers ------------------------------------------------------------------------------------

HWA_STATUS _TevoKeltoTdrTest(TEVO_ADAPTER_NODE* node, char* text, TEVO_STOP_FLAG stop) {
    (void)stop;
    HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
    u32 value = TEVO_CABLE_QUALITY_GOOD;
    HwaMaskedDebugPrint(kProgress, "Entering _TevoKeltoTdrTest to start TDR\n");
    TEVO_CABLE_QUALITY_RESULT record;
    memset(&record, 0, sizeof(record));
    if (text != NULL) {
        // The text is built by appending, so it has to start as an empty string; on a pass it
        // stays empty.
        text[0] = '\0';
    }
    for (u32 attempt = 0; attempt < kTdrTestAttempts; ++attempt) {
        if (TevoGetCableQuality(node, &value, &record) == 0 && value != 0) {
            return 0;
        }
        // No wait follows the last attempt, as nothing is tried after it.
        if (attempt + 1 < kTdrTestAttempts) {
            HwaDelayMilliseconds(kTdrTestWaitMs);
        }
    }
    if (text != NULL) {
        switch (record.FaultKind) {
        case TEVO_CABLE_FAULT_SHORT:
            _TevoTdrAppendText(text, " Cable is SHORT\n");
            break;
        case TEVO_CABLE_FAULT_OPEN:
            _TevoTdrAppendText(text, " Cable is OPEN\n");
            break;
        case TEVO_CABLE_FAULT_TEST_ERROR:
            _TevoTdrAppendText(text, " Cable TEST ERROR\n");
            break;
        default:
            _TevoTdrAppendText(text, " Cable UNDETERMINED\n");
            break;
        }
    }
    return status;
}

// Measures once with M88Plain and judges the words pair by pair. The test passes when at least one
// pair is good and neither pair 2 nor pair 3 is bad. With pair 0 open and the others good, pair 0
// is listed in the text and the result is still 0; with pair 2 open and the others good, the
// result is TEVO_STATUS_CABLE_NOT_FOUND.
HWA_STATUS _TevoKeltoM88TestTdr(TEVO_ADAPTER_NODE* node, char* text, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (text != NULL) {
        text[0] = '\0';
    }
    u32 words[TEVO_CABLE_PAIRS];
    const TdrRun run = M88Plain(node, words);
    if (run == TdrRun::TimedOut || run == TdrRun::PhyError) {
        // Cleared words would read as four good pairs: a TDR that never finished, or whose registers
        // could not be reached, proves no cable.
        return _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
    }
    // A good run needs no walk over the pairs: it counts as found, and no far pair can be bad.
    bool found = run == TdrRun::Good;
    bool farPairBad = false;
    if (!found) {
        HwaMaskedDebugPrint(kProgress, "TDR test - Some bad pairs found.\n");
        bool listed = false;
        for (u32 pair = 0; pair < TEVO_CABLE_PAIRS; ++pair) {
            const u32 state = TEVO_TDR_WORD_STATE(words[pair]);
            if (state == TEVO_CABLE_FAULT_NONE) {
                found = true;
                continue;
            }
            // The heading is written once, before the first bad pair, so it does not appear when
            // there is nothing to list.
            if (!listed) {
                _TevoTdrAppendText(text, "TDR Test located problems on pair(s):\n");
                listed = true;
            }
            const char* what = state == TEVO_CABLE_FAULT_SHORT  ? "Short"
                               : state == TEVO_CABLE_FAULT_OPEN ? "Open"
                                                                : "Internal TDR Test Error";
            // The longest line, with the internal-error text and four hex digits, takes 45
            // characters and the terminator. The words come from 16-bit reads, so four digits are
            // enough.
            char line[55];
            snprintf(line, sizeof(line), "   Pair %d - %s [0x%04X]\n", static_cast<int>(pair), what,
                     static_cast<unsigned>(words[pair]));
            _TevoTdrAppendText(text, line);
            // Pairs count from 0, so this means the third and fourth pair; a fault there fails the
            // test whatever the other pairs show.
            if (pair >= 2) {
                farPairBad = true;
            }
        }
    }
    if (!found || farPairBad) {
        _TevoTdrAppendText(text, "Connection test failed to locate valid CAT-5 cable.\n");
        HwaMaskedDebugPrint(kProgress, "Connection test failed to locate valid CAT-5 cable.\n");
        return _TevoMakeStatus(TEVO_STATUS_CABLE_NOT_FOUND);
    }
    // The flag is read once, after the measurement and its verdict: a cancel does not shorten the
    // test, and a bad cable is reported as such even when the operator has cancelled.
    if (stop != NULL && _TevoReadStopFlag(stop) == 1) {
        _TevoTdrAppendText(text, "Connection test cancelled by user.\n");
        HwaMaskedDebugPrint(kProgress, "TDR test cancelled by user.\n");
        return _TevoMakeStatus(TEVO_STATUS_OPERATOR_TERMINATION);
    }
    return 0;
}

// ---- register TDR
// ------------------------------------------------------------------------------------------

BOOLEAN _TevoM88PerformTdr(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS]) {
    if (node == NULL || words == NULL) {
        return FALSE;
    }
    // FALSE covers a bad pair, a time-out and a PHY failure alike. The words do not settle which:
    // after a time-out they are all zero, as for good pairs.
    return M88Plain(node, words) == TdrRun::Good ? TRUE : FALSE;
}

BOOLEAN _TevoM88PerformTdrPaged(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS]) {
    if (node == NULL || words == NULL) {
        return FALSE;
    }
    // As in _TevoM88PerformTdr, TRUE means a completed test with four good words and not merely a
    // completed one.
    return M88Paged(node, words) == TdrRun::Good ? TRUE : FALSE;
}

// Unlike the m88 routines, this returns TRUE for every completed test and leaves the verdict to
// `good`. With a missing node or words, `good` is not written at all.
BOOLEAN _TevoQnvPerformTdr(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS], BOOLEAN* good) {
    if (node == NULL || words == NULL) {
        return FALSE;
    }
    return LongResult(LongTdr(node, words, false), good);
}

BOOLEAN _TevoKelto88EC022PerformTdr(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS], BOOLEAN* good) {
    if (node == NULL || words == NULL) {
        return FALSE;
    }
    return LongResult(LongTdr(node, words, true), good);
}

// Runs the m88 routine that fits the controller and turns its outcome into a quality. A PHY
// failure and a good run each fill in both value and record. A time-out leaves the value as the
// caller had it and changes just the distance in the record, so the returned status has to be
// looked at first. A bad run goes to the shared grading of the pair words.
HWA_STATUS _TevoM88GetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record) {
    HwaMaskedDebugPrint(kProgress, "... In _TevoM88GetCableQuality\n");
    if (!CableArguments(node, value, record)) {
        return HWA_PARAMETER_INVALID;
    }
    u32* quality = static_cast<u32*>(value);
    TEVO_CABLE_QUALITY_RESULT* result = static_cast<TEVO_CABLE_QUALITY_RESULT*>(record);
    result->Distance = TEVO_CABLE_START_DISTANCE;
    u32 words[TEVO_CABLE_PAIRS];
    const TdrRun run = M88Tdr(node, words);
    if (run == TdrRun::PhyError) {
        return TestError(result, quality);
    }
    if (run == TdrRun::TimedOut) {
        // The cleared words would grade as four good pairs: a time-out is a failed measurement.
        return _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
    }
    if (run == TdrRun::Good) {
        ChannelGood(result, quality);
        return 0;
    }
    // On this path the record has not been cleared, and _TevoKeltoTdrTest passes the same one on
    // each attempt: a count left from an earlier attempt must not be added to.
    result->FaultyPairs = 0;
    return _TevoCableGradePairWords(words, TEVO_TDR_OFFSET_M88, result, quality);
}

HWA_STATUS _TevoQnvGetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record) {
    if (!CableArguments(node, value, record)) {
        return HWA_PARAMETER_INVALID;
    }
    u32* quality = static_cast<u32*>(value);
    TEVO_CABLE_QUALITY_RESULT* result = static_cast<TEVO_CABLE_QUALITY_RESULT*>(record);
    result->Distance = TEVO_CABLE_START_DISTANCE;
    u32 words[TEVO_CABLE_PAIRS];
    // The controller type picks the registers: HWA_KELTO_MAC_G114 takes the qnv ones, any other
    // type the paged ones of the 88EC022.
    const TdrRun run = LongTdr(node, words, MacTypeOf(node) != HWA_KELTO_MAC_G114);
    if (run == TdrRun::PhyError) {
        return TestError(result, quality);
    }
    if (run == TdrRun::TimedOut) {
        return _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
    }
    if (run == TdrRun::Good) {
        ChannelGood(result, quality);
        return 0;
    }
    result->FaultyPairs = 0;
    return _TevoCableGradePairWords(words, TEVO_TDR_OFFSET_M88, result, quality);
}

// Uses the 88EC022 registers whatever the controller is, and grades the words here and not in
// _TevoCableGradePairWords, because their fault bits are laid out differently.
HWA_STATUS _TevoKelto88EC022GetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record) {
    HwaMaskedDebugPrint(kProgress, "... In _TevoKelto88EC022GetCableQuality\n");
    if (!CableArguments(node, value, record)) {
        return HWA_PARAMETER_INVALID;
    }
    u32* quality = static_cast<u32*>(value);
    TEVO_CABLE_QUALITY_RESULT* result = static_cast<TEVO_CABLE_QUALITY_RESULT*>(record);
    result->Distance = TEVO_CABLE_START_DISTANCE;
    u32 words[TEVO_CABLE_PAIRS];
    const TdrRun run = LongTdr(node, words, true);
    if (run == TdrRun::PhyError) {
        return TestError(result, quality);
    }
    if (run == TdrRun::TimedOut) {
        return _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
    }
    if (run == TdrRun::Good) {
        ChannelGood(result, quality);
        return 0;
    }
    result->FaultyPairs = 0;
    for (u32 pair = 0; pair < TEVO_CABLE_PAIRS; ++pair) {
        const u32 word = words[pair];
        u32 state = TEVO_CABLE_FAULT_NONE;
        // The open bit counts just when the fault bit is set: fault with open is an open pair,
        // fault without it a short, and a word without the fault bit is no fault even if the open
        // bit is set.
        if ((word & VESK_88EC022_WORD_FAULT) != 0) {
            state = (word & VESK_88EC022_WORD_OPEN) != 0 ? TEVO_CABLE_FAULT_OPEN : TEVO_CABLE_FAULT_SHORT;
        }
        // The distance is worked out for good pairs too and kept in their entry; only faulty pairs
        // go on to _TevoCableNoteHardFault.
        const u32 distance = _TevoCableDistanceFromCount(TEVO_TDR_WORD_COUNT(word), TEVO_TDR_OFFSET_88EC022);
        result->Pairs[pair].State = state;
        result->Pairs[pair].Distance = distance;
        if (state != TEVO_CABLE_FAULT_NONE) {
            _TevoCableNoteHardFault(result, quality, pair, state, distance);
        }
    }
    // Status 0 says that the measurement worked, not that the cable is good: the faults are in the
    // record.
    return 0;
}

// ---- standby TDR of the qrd PHYs
// ---------------------------------------------------------------------------

namespace {

// How a standby check ended: valid data (the codes and distances are filled), no valid data, or a PHY
// that could not be reached.
enum class QrdRun { Valid, Invalid, PhyError };

// Polls `reg` (1 ms apart, up to 10000 times) until (value & mask) == want; the attempt number, or 0 (also
// when the PHY cannot be read).
u32 PollQrd(CablePhy& phy, u32 reg, u16 mask, u16 want, u16* last) {
    for (u32 attempt = 1; attempt <= kQrdPolls; ++attempt) {
        *last = phy.Read(reg);
        if (phy.Failed()) {
            return 0;
        }
        if ((*last & mask) == want) {
            return attempt;
        }
        HwaDelayMilliseconds(kQrdPollMs);
    }
    return 0;
}

// The address register selects what the data register shows, so both accesses belong together:
// another address written between them would give another register's value.
u16 ReadEmi(CablePhy& phy, u32 address) {
    phy.Write(VESK_QRD_EMI_ADDRESS, address);
    return phy.Read(VESK_QRD_EMI_DATA);
}

void ClearCheck(u32 codes[TEVO_CABLE_PAIRS], u32 distances[TEVO_CABLE_PAIRS]) {
    memset(codes, 0, TEVO_CABLE_PAIRS * sizeof(u32));
    memset(distances, 0, TEVO_CABLE_PAIRS * sizeof(u32));
}

bool CheckArguments(TEVO_ADAPTER_NODE* node, u32* codes, u32* distances, BOOLEAN* noFault) {
    return node != NULL && codes != NULL && distances != NULL && noFault != NULL;
}

// A check's run as its BOOLEAN routine reports it: TRUE for valid data only; a PHY that could not be
// reached found no cable free of faults.
BOOLEAN CheckResult(QrdRun run, BOOLEAN* noFault) {
    // A check may have set `noFault` to TRUE before a later access failed, so it is taken back
    // here.
    if (run == QrdRun::PhyError) {
        *noFault = FALSE;
    }
    return run == QrdRun::Valid ? TRUE : FALSE;
}

// Resets the adapter, puts the PHY in standby, starts the test and reads the four analysis
// results, then resets the adapter again. `noFault` starts as FALSE, turns TRUE once valid data is
// there, and falls back at the first open, short or mismatched pair. Without valid data the codes
// and distances keep what the caller had in them.
QrdRun LsiCheck(TEVO_ADAPTER_NODE* node, u32 codes[TEVO_CABLE_PAIRS], u32 distances[TEVO_CABLE_PAIRS],
                BOOLEAN* noFault) {
    CablePhy phy(node);
    (void)HwaResetAdapter(HandleOf(node));
    *noFault = FALSE;
    // The constant holds the bits to keep, not those to clear, so it is applied without being
    // inverted.
    phy.Write(VESK_QRD_TDR_MODE_REG, phy.Read(VESK_QRD_TDR_MODE_REG) & VESK_QRD_TDR_MODE_CLEAR);
    phy.Write(VESK_QRD_STANDBY_REG, phy.Read(VESK_QRD_STANDBY_REG) | VESK_QRD_STANDBY_REQUEST);
    u16 last = 0;
    // A PHY that does not report standby does not end this check: the test is started all the
    // same, and its own valid bit decides. LsiCheckIndirect, in contrast, gives up at this point.
    if (const u32 attempt = PollQrd(phy, VESK_QRD_STANDBY_STATUS_REG, VESK_QRD_STANDBY_ENTERED,
                                    VESK_QRD_STANDBY_ENTERED, &last)) {
        HwaMaskedDebugPrint(kProgress, "Standby entered on attempt %d\n", static_cast<int>(attempt));
    }

    phy.Write(VESK_QRD_TDR_CONTROL, phy.Read(VESK_QRD_TDR_CONTROL) | VESK_QRD_TDR_START);
    // This poll leaves the control register's final value in `last`, from which the valid bit is
    // tested below, so no other poll may come between.
    const u32 completed = PollQrd(phy, VESK_QRD_TDR_CONTROL, VESK_QRD_TDR_BUSY, 0, &last);
    QrdRun run = QrdRun::Invalid;
    if (phy.Failed()) {
        // Nothing the PHY answered can be graded.
    } else if ((last & VESK_QRD_TDR_VALID) == 0) {
        HwaMaskedDebugPrint(kProgress, "The TDR test results were invalid, delaying 1 seconds for link to "
                                       "stabilize at the link partner\n");
        // QrdCableQuality adds its own 1.5 s after an invalid check, so the link partner gets at
        // least 2.5 s before the next try.
        HwaDelayMilliseconds(kQrdInvalidWaitMs);
    } else if (completed == 0) {
        HwaMaskedDebugPrint(kProgress, "The TDR test did not complete\n");
    } else {
        run = QrdRun::Valid;
        ClearCheck(codes, distances);
        *noFault = TRUE;
        for (u32 pass = 1; pass <= TEVO_CABLE_PAIRS; ++pass) {
            // The same register is read on every pass, and the word itself names the pair it
            // belongs to. So the results are stored under the pair from the word, and the pass
            // number is used just for the log.
            const u16 word = phy.Read(VESK_QRD_TDR_ANALYSIS);
            const u32 pair = word & VESK_QRD_ANALYSIS_PAIR_MASK;
            const u32 metres = (word >> VESK_QRD_ANALYSIS_DISTANCE_SHIFT) & VESK_QRD_ANALYSIS_DISTANCE_MASK;
            distances[pair] = metres;
            HwaMaskedDebugPrint(kProgress, "Analysis pass %d of 4, looking at pair %d\n",
                                static_cast<int>(pass), static_cast<int>(pair));
            // The word is 16 bits and the result is its topmost field, so the shift alone isolates
            // it and no mask is needed.
            switch (word >> VESK_QRD_ANALYSIS_RESULT_SHIFT) {
            case VESK_QRD_ANALYSIS_OPEN_SHORT:
                codes[pair] = TEVO_QRD_CODE_OPEN;
                HwaMaskedDebugPrint(kProgress, "Analysis pair is open/short at %d meters\n",
                                    static_cast<int>(metres));
                *noFault = FALSE;
                break;
            case VESK_QRD_ANALYSIS_MISMATCH:
                codes[pair] = TEVO_QRD_CODE_MISMATCH;
                HwaMaskedDebugPrint(kProgress, "Analysis pair is mismatched at %d meters\n",
                                    static_cast<int>(metres));
                *noFault = FALSE;
                break;
            case VESK_QRD_ANALYSIS_GOOD:
                codes[pair] = TEVO_QRD_CODE_GOOD;
                HwaMaskedDebugPrint(kProgress, "Analysis pair is good\n");
                break;
            default:
                HwaMaskedDebugPrint(kProgress, "Analysis says test was invalid\n");
                // One invalid pair spoils the whole check, though the remaining passes are still
                // read. `noFault` is not changed here and may still be TRUE, so it means something
                // only together with a valid run.
                run = QrdRun::Invalid;
                break;
            }
        }
    }
    (void)HwaResetAdapter(HandleOf(node));
    return phy.Failed() ? QrdRun::PhyError : run;
}

// The same sequence as LsiCheck for a PHY whose test registers lie behind an address and data
// register pair. It insists on standby, reads one status word for all pairs, and reads each
// distance from a register of its own.
QrdRun LsiCheckIndirect(TEVO_ADAPTER_NODE* node, u32 codes[TEVO_CABLE_PAIRS], u32 distances[TEVO_CABLE_PAIRS],
                        BOOLEAN* noFault) {
    CablePhy phy(node);
    (void)HwaResetAdapter(HandleOf(node));
    *noFault = FALSE;
    QrdRun run = QrdRun::Invalid;
    phy.Write(VESK_QRD_TDR_MODE_REG, phy.Read(VESK_QRD_TDR_MODE_REG) & VESK_QRD_TDR_MODE_CLEAR_INDIRECT);
    phy.Write(VESK_QRD_STANDBY_REG, phy.Read(VESK_QRD_STANDBY_REG) | VESK_QRD_STANDBY_REQUEST);
    u16 last = 0;
    const u32 standby =
        PollQrd(phy, VESK_QRD_STANDBY_STATUS_REG, VESK_QRD_STANDBY_ENTERED, VESK_QRD_STANDBY_ENTERED, &last);
    if (phy.Failed()) {
        // Nothing the PHY answered can be graded.
    } else if (standby == 0) {
        HwaMaskedDebugPrint(kProgress, "PHY can not enter standby mode.\n");
    } else {
        HwaMaskedDebugPrint(kProgress, "Standby entered on attempt %d\n", static_cast<int>(standby));
        // The address written here stays in force for the read, the write and the whole poll of
        // the data register below. A ReadEmi in between would move it and make the poll watch the
        // wrong register.
        phy.Write(VESK_QRD_EMI_ADDRESS, VESK_QRD_EMI_TDR_CONTROL);
        phy.Write(VESK_QRD_EMI_DATA, phy.Read(VESK_QRD_EMI_DATA) | VESK_QRD_EMI_TDR_START);
        if (PollQrd(phy, VESK_QRD_EMI_DATA, VESK_QRD_EMI_TDR_BUSY, 0, &last) == 0) {
            if (!phy.Failed()) {
                HwaMaskedDebugPrint(kProgress, "The TDR test did not complete\n");
            }
        } else {
            run = QrdRun::Valid;
            ClearCheck(codes, distances);
            *noFault = TRUE;
            const u16 status = ReadEmi(phy, VESK_QRD_EMI_TDR_STATUS);
            for (u32 pair = 0; pair < TEVO_CABLE_PAIRS; ++pair) {
                distances[pair] = ReadEmi(phy, VESK_QRD_EMI_TDR_PAIR_A + pair);
                // Pair 0 has the lowest four bits of the status: for pair 3 the shift is 12, so a
                // status of 0x4000 gives code 4 for pair 3 and 0 for the rest.
                const u32 code = (status >> (4 * pair)) & 0xFu;
                const int p = static_cast<int>(pair);
                const int metres = static_cast<int>(distances[pair]);
                switch (code) {
                case VESK_QRD_EMI_CODE_INVALID:
                    HwaMaskedDebugPrint(kProgress, "Analysis pair (%d) is invalid\n", p);
                    codes[pair] = TEVO_QRD_CODE_UNTESTABLE;
                    // An invalid pair makes the run invalid, so QrdCableQuality tries again while
                    // it has attempts left. A busy pair, further down, leaves the run valid: it is
                    // not tried again and is graded as a hard fault.
                    run = QrdRun::Invalid;
                    break;
                case VESK_QRD_EMI_CODE_GOOD:
                    HwaMaskedDebugPrint(kProgress, "Analysis pair (%d) is well terminated\n", p);
                    codes[pair] = TEVO_QRD_CODE_GOOD;
                    break;
                case VESK_QRD_EMI_CODE_OPEN:
                    HwaMaskedDebugPrint(kProgress, "Analysis pair (%d) is open at %d meters\n", p, metres);
                    codes[pair] = TEVO_QRD_CODE_OPEN;
                    *noFault = FALSE;
                    break;
                case VESK_QRD_EMI_CODE_SHORT:
                case VESK_QRD_EMI_CODE_SHORT_2:
                    HwaMaskedDebugPrint(kProgress, "Analysis pair (%d) is short at %d meters\n", p, metres);
                    codes[pair] = TEVO_QRD_CODE_SHORT;
                    *noFault = FALSE;
                    break;
                case VESK_QRD_EMI_CODE_BUSY:
                    HwaMaskedDebugPrint(kProgress, "Analysis pair (%d) is busy\n", p);
                    codes[pair] = TEVO_QRD_CODE_UNTESTABLE;
                    *noFault = FALSE; // a pair still busy was not tested: no fault-free cable
                    break;
                default:
                    codes[pair] = TEVO_QRD_CODE_GOOD;
                    break;
                }
            }
        }
    }
    (void)HwaResetAdapter(HandleOf(node));
    return phy.Failed() ? QrdRun::PhyError : run;
}

// Tests the pairs one after another, each with its own attempts, and stops at the first pair that
// gets no valid answer. The arrays are not cleared here, so the pairs after that one keep what the
// caller had in them; QrdCableQuality starts them at zero.
QrdRun AthCheck(TEVO_ADAPTER_NODE* node, u32 codes[TEVO_CABLE_PAIRS], u32 distances[TEVO_CABLE_PAIRS],
                BOOLEAN* noFault) {
    CablePhy phy(node);
    (void)HwaResetAdapter(HandleOf(node));
    *noFault = FALSE;
    QrdRun run = QrdRun::Invalid;
    // Two separate conditions for a fault-free cable: every pair was tested, and none showed a
    // fault. A check that broke off early without seeing a fault must not pass for a good cable.
    bool allTested = true;
    bool faultSeen = false;
    for (u32 pair = 0; pair < TEVO_CABLE_PAIRS && !phy.Failed(); ++pair) {
        bool valid = false;
        for (u32 attempt = 0; attempt < kAthAttempts && !valid && !phy.Failed(); ++attempt) {
            const u32 control = (pair << VESK_ATH_TDR_PAIR_SHIFT) | VESK_ATH_TDR_START;
            phy.Write(VESK_ATH_TDR_CONTROL, control);
            HwaMaskedDebugPrint(kProgress, "Control register %d\n", static_cast<int>(control));
            u16 last = 0;
            // The start bit is also the busy bit: it is written as 1 with the pair number, and the
            // test is over when it reads 0.
            if (PollQrd(phy, VESK_ATH_TDR_CONTROL, VESK_ATH_TDR_START, 0, &last) == 0) {
                if (!phy.Failed()) {
                    HwaMaskedDebugPrint(kProgress, "The TDR test did not complete, will try again\n");
                }
                // This uses up an attempt. No extra pause is needed, since the poll has just spent
                // its 10000 rounds.
                continue;
            }
            const u16 status = phy.Read(VESK_ATH_TDR_STATUS);
            if (phy.Failed()) {
                break;
            }
            HwaMaskedDebugPrint(kProgress, "Status register %d\n", static_cast<int>(status));
            // The constant is both a code and the mask of its field: all its bits set means
            // invalid data. The open test below uses the same mask to cut out the field before it
            // compares.
            if ((status & VESK_ATH_STATUS_INVALID) == VESK_ATH_STATUS_INVALID) {
                HwaMaskedDebugPrint(kProgress,
                                    "The TDR test results were invalid, delaying 10 seconds for link to "
                                    "stabilize at the link partner\n");
                run = QrdRun::Invalid;
                HwaDelayMilliseconds(kAthInvalidWaitMs);
                continue;
            }
            valid = true;
            // This is set anew for each pair, and a later pair without a valid answer sets it back
            // to Invalid. A run that ends as Valid therefore had an answer for all four pairs.
            run = QrdRun::Valid;
            distances[pair] = status & VESK_ATH_STATUS_DISTANCE_MASK;
            const int metres = static_cast<int>(distances[pair]);
            HwaMaskedDebugPrint(kProgress, "Analysis pass %d of 3, looking at pair %d\n",
                                static_cast<int>(attempt), static_cast<int>(pair + 1));
            if ((status & VESK_ATH_STATUS_INVALID) == VESK_ATH_STATUS_OPEN) {
                codes[pair] = TEVO_QRD_CODE_OPEN;
                faultSeen = true;
                HwaMaskedDebugPrint(kProgress, "Analysis pair is open at %d meters\n", metres);
            } else if ((status & VESK_ATH_STATUS_SHORT) != 0) {
                codes[pair] = TEVO_QRD_CODE_SHORT;
                faultSeen = true;
                HwaMaskedDebugPrint(kProgress, "Analysis pair is short at %d meters\n", metres);
            } else {
                codes[pair] = TEVO_QRD_CODE_GOOD;
                HwaMaskedDebugPrint(kProgress, "Analysis pair is good\n");
            }
            HwaMaskedDebugPrint(kProgress, "Test completed for pair %d\n", static_cast<int>(pair + 1));
        }
        if (!valid && !phy.Failed()) {
            run = QrdRun::Invalid;
            allTested = false;
            HwaMaskedDebugPrint(kProgress, "The TDR test didnot succeed for pair %d\n",
                                static_cast<int>(pair));
            // The pairs that follow are skipped, because an untested pair already makes the check
            // invalid and QrdCableQuality would repeat all of it.
            break;
        }
    }
    // A PHY failure leaves the loop without passing through the branch above, so the pairs it cut
    // off are accounted for here.
    if (phy.Failed()) {
        allTested = false;
    }
    *noFault = allTested && !faultSeen ? TRUE : FALSE;
    (void)HwaResetAdapter(HandleOf(node));
    return phy.Failed() ? QrdRun::PhyError : run;
}

} // namespace

BOOLEAN _TevoQrdLsiPerformTdrCheck(TEVO_ADAPTER_NODE* node, u32 codes[TEVO_CABLE_PAIRS],
                                   u32 distances[TEVO_CABLE_PAIRS], BOOLEAN* noFault) {
    if (!CheckArguments(node, codes, distances, noFault)) {
        return FALSE;
    }
    // One check without a repeat; the attempts and the pauses between them belong to
    // QrdCableQuality.
    return CheckResult(LsiCheck(node, codes, distances, noFault), noFault);
}

BOOLEAN _TevoQrdLsiPerformTdrCheckIndirect(TEVO_ADAPTER_NODE* node, u32 codes[TEVO_CABLE_PAIRS],
                                           u32 distances[TEVO_CABLE_PAIRS], BOOLEAN* noFault) {
    if (!CheckArguments(node, codes, distances, noFault)) {
        return FALSE;
    }
    return CheckResult(LsiCheckIndirect(node, codes, distances, noFault), noFault);
}

BOOLEAN _TevoQrdAthPerformTdrCheck(TEVO_ADAPTER_NODE* node, u32 codes[TEVO_CABLE_PAIRS],
                                   u32 distances[TEVO_CABLE_PAIRS], BOOLEAN* noFault) {
    if (!CheckArguments(node, codes, distances, noFault)) {
        return FALSE;
    }
    // The retries inside AthCheck are for each pair; the check as a whole is run once here.
    return CheckResult(AthCheck(node, codes, distances, noFault), noFault);
}

// Counts and overwrites but resets nothing, so the caller must pass a cleared record and a value
// already set to good. With pair 1 open at 12 m and pair 3 mismatched at 30 m, FaultyPairs becomes
// 2, the value a hard fault, and the record ends with the mismatch at 30 m;
// _TevoCableGradeSoftFaults then gets that value and one soft fault.
void _TevoQrdGradeCodes(const u32 codes[TEVO_CABLE_PAIRS], const u32 distances[TEVO_CABLE_PAIRS],
                        TEVO_CABLE_QUALITY_RESULT* record, u32* value) {
    u32 softFaults = 0;
    for (u32 pair = 0; pair < TEVO_CABLE_PAIRS; ++pair) {
        const u32 code = codes[pair];
        record->Pairs[pair].State = code;
        // Opens, shorts and pairs the PHY could not test are hard faults (an untested pair vouches for
        // nothing), mismatches soft ones; a later pair's fault replaces an earlier one's in the record.
        if (code == TEVO_QRD_CODE_OPEN || code == TEVO_QRD_CODE_SHORT || code == TEVO_QRD_CODE_UNTESTABLE ||
            code == TEVO_QRD_CODE_MISMATCH) {
            record->FaultKind = code;
            record->Distance = distances[pair];
            record->FaultyPairs++;
            if (code == TEVO_QRD_CODE_MISMATCH) {
                ++softFaults;
            } else {
                *value = TEVO_CABLE_QUALITY_HARD_FAULT;
            }
        }
    }
    *value = _TevoCableGradeSoftFaults(*value, softFaults);
}

namespace {

// Repeats the family's check while it comes out invalid, up to three times, then fills value and
// record from the last one. `ath` picks AthCheck; otherwise the PHY type decides between the two
// standby checks.
HWA_STATUS QrdCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record, bool ath) {
    if (!CableArguments(node, value, record)) {
        return HWA_PARAMETER_INVALID;
    }
    u32* quality = static_cast<u32*>(value);
    TEVO_CABLE_QUALITY_RESULT* result = static_cast<TEVO_CABLE_QUALITY_RESULT*>(record);
    const bool indirect = !ath && PhyTypeOf(node) == vesk_phy_g132;
    u32 codes[TEVO_CABLE_PAIRS] = {};
    u32 distances[TEVO_CABLE_PAIRS] = {};
    BOOLEAN noFault = FALSE;
    HWA_STATUS status = 0;
    QrdRun run = QrdRun::Invalid;
    // Just an invalid run is repeated: valid data ends the loop at once, and so does a PHY that
    // cannot be reached.
    for (u32 attempt = 0; attempt < kQrdLsiAttempts && run == QrdRun::Invalid; ++attempt) {
        if (ath) {
            run = AthCheck(node, codes, distances, &noFault);
        } else {
            run = indirect ? LsiCheckIndirect(node, codes, distances, &noFault)
                           : LsiCheck(node, codes, distances, &noFault);
            // The pause is for the standby checks alone, and also follows the last attempt;
            // AthCheck waits by itself after invalid data.
            if (run == QrdRun::Invalid) {
                HwaDelayMilliseconds(kQrdLsiRetryMs);
            }
        }
    }
    if (run == QrdRun::PhyError) {
        // No attempt more: the PHY cannot be reached, which is no cable to grade.
        return TestError(result, quality);
    }
    // An invalid run does not return here: value and record are still filled from what the last
    // attempt left, and the failure status is what tells the caller not to rely on them.
    if (run != QrdRun::Valid) {
        status = _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
        if (!ath) {
            HwaMaskedDebugPrint(kProgress, "_TevoQrdLsiPerformTdrCheck did not get a valid cable status\n");
        }
    }
    *quality = TEVO_CABLE_QUALITY_GOOD;
    // Cleared before the grading, which adds to FaultyPairs and writes the fault fields for faulty
    // pairs only.
    memset(result, 0, sizeof(*result));
    if (noFault) {
        return status;
    }
    _TevoQrdGradeCodes(codes, distances, result, quality);
    return status;
}

} // namespace

HWA_STATUS _TevoQrdLsiGetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record) {
    HwaMaskedDebugPrint(kProgress, "... In _TevoQrdLsiGetCableQuality\n");
    return QrdCableQuality(node, value, record, false);
}

HWA_STATUS _TevoQrdAthGetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record) {
    HwaMaskedDebugPrint(kProgress, "... In _TevoQrdAthGetCableQuality\n");
    return QrdCableQuality(node, value, record, true);
}

// ---- binding ----------------------------------------------------------------------------------------------

namespace {

// Each table names two handlers; the language sets the members left out to zero.
HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kQnv = {.GetCableQuality = _TevoQnvGetCableQuality,
                                      .TestTdr = _TevoKeltoTdrTest};
constexpr TEVO_FUNCTION_TABLE kQox = {.GetCableQuality = _TevoKelto88EC022GetCableQuality,
                                      .TestTdr = _TevoKeltoTdrTest};
constexpr TEVO_FUNCTION_TABLE kQrdLsi = {.GetCableQuality = _TevoQrdLsiGetCableQuality,
                                         .TestTdr = _TevoKeltoTdrTest};
constexpr TEVO_FUNCTION_TABLE kQrdAth = {.GetCableQuality = _TevoQrdAthGetCableQuality,
                                         .TestTdr = _TevoKeltoTdrTest};
constexpr TEVO_FUNCTION_TABLE kQef = {.GetCableQuality = _TevoQefGetCableQuality, .TestTdr = _TevoQefTestTdr};
// This differs from kM88 in the test handler. _TevoKeltoM88TestTdr is tied to M88Plain, whereas
// _TevoM88GetCableQuality goes through M88Tdr, which takes the paged routine on controllers of the
// g128 class.
constexpr TEVO_FUNCTION_TABLE kM88Phy = {.GetCableQuality = _TevoM88GetCableQuality,
                                         .TestTdr = _TevoKeltoM88TestTdr};
constexpr TEVO_FUNCTION_TABLE kQep = {.GetCableQuality = _TevoQepGetCableQuality,
                                      .TestTdr = _TevoKeltoTdrTest};
constexpr TEVO_FUNCTION_TABLE kM88 = {.GetCableQuality = _TevoM88GetCableQuality,
                                      .TestTdr = _TevoKeltoTdrTest};
HWA_PARTIAL_TABLE_END

// A copper port whose PHY is one of `phys`.
template <u32... phys> BOOLEAN CopperWith(const TEVO_FILL_CONTEXT* context) {
    const KeltoPort& port = _TevoKeltoPortOf(context);
    return port.media == HWA_MEDIA_COPPER && ((port.phyType == phys) || ...);
}
// A copper port of a controller with `capability`.
template <HWA_KELTO_CAPABILITY capability> BOOLEAN CopperWithCapability(const TEVO_FILL_CONTEXT* context) {
    return _TevoKeltoPortOf(context).media == HWA_MEDIA_COPPER && _HwaKeltoMacHas(context->Mac, capability);
}

// Copper ports only. A later row wins: the PHY's own handler, then the m88 handler of the controllers with
// that PHY (the qep PHYs keep theirs), and from the g128 on the m88 handler on every copper port.
HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FILL_ROW kTdrRows[] = {
    {.Applies = CopperWith<vesk_phy_qnv>, .Store = &kQnv},
    {.Applies = CopperWith<vesk_phy_qox>, .Store = &kQox},
    {.Applies = CopperWith<vesk_phy_g137, vesk_phy_g139, vesk_phy_g132, vesk_phy_g126>, .Store = &kQrdLsi},
    {.Applies = CopperWith<vesk_phy_g138>, .Store = &kQrdAth},
    {.Applies = CopperWith<vesk_phy_qef>, .Store = &kQef},
    {.Applies = CopperWithCapability<HWA_KELTO_CAP_M88_PHY>, .Store = &kM88Phy},
    {.Applies = CopperWith<vesk_phy_qep_2, vesk_phy_qep_3>, .Store = &kQep},
    {.Applies = CopperWithCapability<HWA_KELTO_CAP_G128_CLASS>, .Store = &kM88},
};
HWA_PARTIAL_TABLE_END

} // namespace

// The order of the rows is part of the result. A copper port with a vesk_phy_qep_2 PHY on a
// controller that has HWA_KELTO_CAP_M88_PHY matches kM88Phy and then kQep, which wins; if the
// controller is of the g128 class as well, kM88 comes last and replaces both. A new row has to be
// placed with this in mind.
const TEVO_FILL _TevoKeltoTdrFill = TEVO_FILL_OF(kTdrRows);
