// The gigabit family's cable tests: TDR test handlers, register TDR and the qrd PHYs' standby TDR.
#include "kelto_d_tdr.h"

#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "kelto_i.h"
#include "hwaprim.h"
#include "kelto_d.h"
#include "kelto_mactypes.h"
#include "vesk_hw.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"


namespace {

// The debug prints in this code carry this one mask, so the TDR trace is switched on or off as a
// whole.
constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_DIAGNOSTICS;

// Attempts and pause of _TevoKeltoTdrTest. The pause falls between attempts, so three failures
// cost two waits, 2 seconds on top of the measurements.
constexpr u32 kTdrTestAttempts = 3;
constexpr u32 kTdrTestWaitMs = 1000;

// Pause after a register write that the next access depends on.
constexpr u32 kRegisterWaitMs = 10;
constexpr u32 kPairReadWaitMs = 20;
// The m88 time budget: a first wait of 3000 ms and then 70 polls 100 ms apart, 3000 + 70 * 100 =
// 10000 ms, which is the 10 seconds named in the time-out message.
constexpr u32 kM88FirstWaitMs = 3000;
constexpr u32 kM88Polls = 70;
constexpr u32 kPollMs = 100;
// Written to the debug data register in exactly this order, with a pause after each value.
constexpr u16 kM88DebugValues[] = {0xCC00, 0xC800, 0xC400, 0xC000, 0xC100};
constexpr u32 kQnvResetWaitMs = 1000;
constexpr u32 kQnvFirstWaitMs = 4000;
constexpr u32 kQnvPolls = 130;
// Bits 0 to 14 of an 88EC022 result word. One of them set makes the pair bad; bit 15 is ignored,
// so 0x8000 still passes and 0x8001 does not.
constexpr u32 k88EC022BadBits = 0x7FFF;

// With the 1 ms pause between reads, a qrd poll gives up after roughly 10 seconds, plus the time
// the register reads take.
constexpr u32 kQrdPolls = 10000;
constexpr u32 kQrdPollMs = 1;
constexpr u32 kQrdInvalidWaitMs = 1000;
// Bounds the retry loop in QrdCableQuality, which the ath variant shares; the ath check has its
// own per-pair attempts inside that loop.
constexpr u32 kQrdLsiAttempts = 3;
constexpr u32 kQrdLsiRetryMs = 1500;
constexpr u32 kAthAttempts = 3;
constexpr u32 kAthInvalidWaitMs = 10000;

HWA_ADAPTER_HANDLE HandleOf(TEVO_ADAPTER_NODE* node) {
    return node->AdapterHandle;
}

// The access status is dropped here. The value starts at 0, so a read that stores nothing yields 0
// instead of an undefined number.
u16 ReadPhy(TEVO_ADAPTER_NODE* node, u32 reg) {
    u16 value = 0;
    (void)HwaReadPhyRegister16(HandleOf(node), reg, &value);
    return value;
}
// Takes 32 bits so that callers can OR register values and masks freely; the upper half is cut off
// before the write.
void WritePhy(TEVO_ADAPTER_NODE* node, u32 reg, u32 value) {
    (void)HwaWritePhyRegister16(HandleOf(node), reg, static_cast<u16>(value));
}
// Counterpart of ReadPhy for registers addressed by page and number; it does not go through the
// m88 page-select register that M88Plain writes itself.
u16 ReadPhyPaged(TEVO_ADAPTER_NODE* node, u32 page, u32 reg) {
    u16 value = 0;
    (void)HwaReadPhyRegister16Ex(HandleOf(node), page, reg, &value);
    return value;
}
void WritePhyPaged(TEVO_ADAPTER_NODE* node, u32 page, u32 reg, u32 value) {
    (void)HwaWritePhyRegister16Ex(HandleOf(node), page, reg, static_cast<u16>(value));
}

// Every register TDR ends with a PHY reset, also after a time-out.
void ResetPhy(TEVO_ADAPTER_NODE* node) {
    // Read-modify-write, so the other control bits are written back as they were and the reset bit
    // is merely added. It does not wait for the reset to finish: a caller that goes on using the
    // PHY has to delay, as LongTdr does.
    WritePhy(node, VESK_PHY_CONTROL, ReadPhy(node, VESK_PHY_CONTROL) | VESK_PHY_CONTROL_RESET);
}

// Returned as a plain number because callers compare it by order, for example below the g128, as
// well as for equality.
u32 MacTypeOf(TEVO_ADAPTER_NODE* node) {
    return static_cast<u32>(HwaGetMacType(HandleOf(node)));
}

// Reads the type from the driver's own adapter structure. Without an interface the result is
// vesk_phy_unknown, and QrdCableQuality then takes the direct check, not the indirect one.
u32 PhyTypeOf(TEVO_ADAPTER_NODE* node) {
    const HWA_KELTO_ADAPTER_INTERFACE* iface =
        _HwaKeltoGetInterface(_HwaHandleToAdapterStructure(HandleOf(node)));
    return iface != NULL ? static_cast<u32>(iface->Hw.phy.type) : static_cast<u32>(vesk_phy_unknown);
}

void PrintTiming(u32 polls, u64 before, u64 after) {
    // The difference is split into two 32-bit halves for printing: a delta of 0x123456789 appears
    // as 0x00000001'23456789.
    const u64 delta = after - before;
    HwaMaskedDebugPrint(kProgress, "TDR time was: 3000 + (%d * 100) milliseconds.\n", static_cast<int>(polls));
    HwaMaskedDebugPrint(kProgress, "TDR delta timestamps: 0x%08X'%08X\n", static_cast<unsigned>(delta >> 32),
                        static_cast<unsigned>(delta & 0xFFFFFFFFu));
}

// Prints the words; FALSE (and the bad-cable line) when one has a bit of `badBits` set.
bool WordsGood(const u32 words[TEVO_CABLE_PAIRS], u32 badBits) {
    // The loop does not stop at the first bad word, so the trace shows the words of the whole
    // cable before the verdict.
    bool good = true;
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

// How an m88 run ended: the words are only meaningful when it completed.
enum class M88Run { Good, Bad, TimedOut };

// The m88 scheme without page registers: prime the debug register, start the TDR on page 0, wait
// for the busy bit to clear, then read one register once per pair with the page select naming the
// pair.
M88Run M88Plain(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS]) {
    // Cleared first because a time-out leaves the words unread. Zero words look like good pairs,
    // so callers must check the returned run state before they use them.
    memset(words, 0, TEVO_CABLE_PAIRS * sizeof(u32));
    // The address is written once; the five values below then all go through the data register to
    // the register selected here.
    WritePhy(node, VESK_M88_TDR_DEBUG_ADDRESS, VESK_M88_TDR_DEBUG_REGISTER);
    HwaDelayMilliseconds(kRegisterWaitMs);
    for (u16 value : kM88DebugValues) {
        WritePhy(node, VESK_M88_TDR_DEBUG_DATA, value);
        HwaDelayMilliseconds(kRegisterWaitMs);
    }
    // The start bit and the busy poll below use the TDR register on page 0, so this selection must
    // hold until the result loop changes it.
    WritePhy(node, VESK_M88_PAGE_SELECT, 0);
    HwaDelayMilliseconds(kRegisterWaitMs);
    WritePhy(node, VESK_M88_TDR_REG, VESK_M88_TDR_START);

    const u64 before = HwaGetTimeStamp();
    HwaDelayMilliseconds(kM88FirstWaitMs);
    u32 polls = 0;
    bool done = false;
    // The loop leaves before the delay when the busy bit is clear, so polls equals the number of
    // 100 ms waits made: a clear bit on the third read gives 2, one that stays set gives 70.
    for (; polls < kM88Polls; ++polls) {
        if ((ReadPhy(node, VESK_M88_TDR_REG) & VESK_M88_TDR_BUSY) == 0) {
            done = true;
            break;
        }
        HwaDelayMilliseconds(kPollMs);
    }
    PrintTiming(polls, before, HwaGetTimeStamp());

    M88Run run = M88Run::TimedOut;
    if (done) {
        for (u32 i = 0; i < TEVO_CABLE_PAIRS; ++i) {
            // The register number stays the same for all pairs. Page i makes it return the word of
            // pair i, and the pause lets the page change settle before the read.
            WritePhy(node, VESK_M88_PAGE_SELECT, i);
            HwaDelayMilliseconds(kPairReadWaitMs);
            words[i] = ReadPhy(node, VESK_M88_TDR_REG);
        }
        // The state bits alone decide here; a non-zero count with a clear state still counts as
        // good.
        run = WordsGood(words, VESK_TDR_WORD_STATE_MASK) ? M88Run::Good : M88Run::Bad;
    } else {
        HwaMaskedDebugPrint(kProgress, "TDR function did not complete in 10 sec.\n");
    }
    // Has to stay behind the result reads, since the words come out of the PHY that this resets.
    ResetPhy(node);
    return run;
}

// The m88 scheme with paged registers. Pair results come as a count register per pair plus one
// status register with the four fault codes; both are merged into the word layout of M88Plain, so
// the same checks and grading work on either.
M88Run M88Paged(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS]) {
    HWA_ADAPTER_HANDLE handle = HandleOf(node);
    memset(words, 0, TEVO_CABLE_PAIRS * sizeof(u32));
    // Keeps the register as found. The hold bit is cleared for the length of the run and the saved
    // value is written back at the end, so an early return added in between would have to restore
    // it too.
    u32 phpm = 0;
    (void)HwaReadMacRegister32(handle, VESK_PHPM, &phpm);
    (void)HwaWriteMacRegister32(handle, VESK_PHPM, phpm & ~VESK_PHPM_TDR_HOLD);
    WritePhyPaged(node, VESK_M88_VCT_PAGE, VESK_M88_VCT_CONTROL,
                  ReadPhyPaged(node, VESK_M88_VCT_PAGE, VESK_M88_VCT_CONTROL) | VESK_M88_VCT_START);
    HwaDelayMilliseconds(kRegisterWaitMs);

    const u64 before = HwaGetTimeStamp();
    HwaDelayMilliseconds(kM88FirstWaitMs);
    u32 polls = 0;
    bool done = false;
    for (; polls < kM88Polls; ++polls) {
        // Start and busy are bits of the same control register, so the poll reads back the
        // register that launched the run.
        if ((ReadPhyPaged(node, VESK_M88_VCT_PAGE, VESK_M88_VCT_CONTROL) & VESK_M88_VCT_BUSY) == 0) {
            done = true;
            break;
        }
        HwaDelayMilliseconds(kPollMs);
    }
    PrintTiming(polls, before, HwaGetTimeStamp());

    M88Run run = M88Run::TimedOut;
    if (done) {
        // Read once for all pairs, four bits each with pair 0 lowest. A status of 0x0312 gives
        // code 2 for pair 0, 1 for pair 1, 3 for pair 2 and 0 for pair 3.
        const u16 status = ReadPhyPaged(node, VESK_M88_VCT_PAGE, VESK_M88_VCT_STATUS);
        for (u32 i = 0; i < TEVO_CABLE_PAIRS; ++i) {
            u32 word = ReadPhyPaged(node, VESK_M88_VCT_PAGE, VESK_M88_VCT_PAIR_A + i);
            const u32 code = (status >> (4 * i)) & 0xFu;
            // Maps the code to the state bits of the plain word layout. They are ORed in, so the
            // count read from the pair register is kept.
            if (code == VESK_M88_VCT_CODE_GOOD) {
                // as read
            } else if (code == VESK_M88_VCT_CODE_OPEN) {
                word |= VESK_TDR_WORD_STATE_OPEN;
            } else if (code == VESK_M88_VCT_CODE_SHORT || code == VESK_M88_VCT_CODE_SHORT_2) {
                word |= VESK_TDR_WORD_STATE_SHORT;
            } else {
                // A code outside the known ones sets the full state mask, so the pair cannot pass
                // WordsGood and the run ends as Bad.
                word |= VESK_TDR_WORD_STATE_MASK;
                HwaMaskedDebugPrint(kProgress, "Pair #%d is invalid, busy or wrong TDR codewas returned: 0x%04X\n",
                                    static_cast<int>(i), static_cast<unsigned>(code));
            }
            words[i] = word;
        }
        run = WordsGood(words, VESK_TDR_WORD_STATE_MASK) ? M88Run::Good : M88Run::Bad;
    } else {
        HwaMaskedDebugPrint(kProgress, "TDR function did not complete in 10 sec.\n");
    }
    // The PHY is reset while the hold bit is still clear; the saved PHPM value goes back
    // afterwards. Both steps also run after a time-out.
    ResetPhy(node);
    (void)HwaWriteMacRegister32(handle, VESK_PHPM, phpm);
    return run;
}

// The m88 routine the controller uses: the page-register scheme from the g128 on.
M88Run M88Tdr(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS]) {
    // Relies on the MAC types being numbered in order of generation. _TevoKeltoBindTdrTests uses
    // the same threshold for its override, so the two have to move together.
    return MacTypeOf(node) < HWA_KELTO_MAC_G128 ? M88Plain(node, words) : M88Paged(node, words);
}

// The qnv and 88EC022 routines: reset, start, poll up to 13 s after 4 s, read four words.
BOOLEAN LongTdr(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS], BOOLEAN* good, bool ec022) {
    // Two separate answers: the return value says whether the words are valid data, *good whether
    // they show a good cable. It is FALSE from the start, so the failure paths need not set it. A
    // caller may pass NULL for it.
    if (good != NULL) {
        *good = FALSE;
    }
    (void)HwaResetAdapter(HandleOf(node));
    HwaMaskedDebugPrint(kProgress, "Reset the adapter..\n");
    ResetPhy(node);
    // Lets the PHY come out of its reset before the TDR registers are written.
    HwaDelayMilliseconds(kQnvResetWaitMs);
    memset(words, 0, TEVO_CABLE_PAIRS * sizeof(u32));

    const u64 before = HwaGetTimeStamp();
    // The 88EC022 is enabled in one paged register and then started in another, in that order. The
    // qnv needs a single write.
    if (ec022) {
        WritePhyPaged(node, VESK_88EC022_TDR_PAGE, VESK_88EC022_TDR_ENABLE_REG,
                      ReadPhyPaged(node, VESK_88EC022_TDR_PAGE, VESK_88EC022_TDR_ENABLE_REG) |
                          VESK_88EC022_TDR_ENABLE);
        WritePhyPaged(node, VESK_88EC022_TDR_PAGE, VESK_88EC022_TDR_CONTROL, VESK_88EC022_TDR_START);
    } else {
        // On the qnv the pair A result register doubles as control register: the start bit goes in
        // here, the poll watches it, and the word of pair 0 is later read from the same place.
        WritePhy(node, VESK_QNV_TDR_PAIR_A, VESK_QNV_TDR_START);
        HwaDelayMilliseconds(kRegisterWaitMs);
    }
    HwaDelayMilliseconds(kQnvFirstWaitMs);
    u32 polls = 0;
    bool done = false;
    // Declared outside the loop because the valid bit of the 88EC022 is tested on the last value
    // polled, without another read.
    u16 control = 0;
    for (; polls < kQnvPolls; ++polls) {
        control = ec022 ? ReadPhyPaged(node, VESK_88EC022_TDR_PAGE, VESK_88EC022_TDR_CONTROL)
                        : ReadPhy(node, VESK_QNV_TDR_PAIR_A);
        // The PHY clears this bit when it has finished. The same bit constant serves both
        // variants, although they poll different registers.
        if ((control & VESK_QNV_TDR_START) == 0) {
            done = true;
            break;
        }
        HwaDelayMilliseconds(kPollMs);
    }
    PrintTiming(polls, before, HwaGetTimeStamp());
    if (done && ec022) {
        if ((control & VESK_88EC022_TDR_VALID) != 0) {
            HwaMaskedDebugPrint(kProgress, "PHY says TDR data is valid.\n");
        } else {
            HwaMaskedDebugPrint(kProgress, "PHY says TDR data is not valid.\n");
            // A finished run without the valid bit is handled like a time-out: the words stay zero
            // and the caller gets FALSE.
            done = false;
        }
    }

    BOOLEAN result = FALSE;
    if (done) {
        for (u32 i = 0; i < TEVO_CABLE_PAIRS; ++i) {
            words[i] = ec022 ? ReadPhyPaged(node, VESK_88EC022_TDR_PAGE, VESK_88EC022_TDR_PAIR_A + i)
                             : ReadPhy(node, VESK_QNV_TDR_PAIR_A + i);
        }
        // WordsGood comes first in the condition so that the words are printed even when the
        // caller passed no good pointer.
        if (WordsGood(words, ec022 ? k88EC022BadBits : VESK_TDR_WORD_STATE_MASK) && good != NULL) {
            *good = TRUE;
        }
        // TRUE for a bad cable too, since the measurement itself succeeded.
        result = TRUE;
    } else {
        HwaMaskedDebugPrint(kProgress, "TDR function did not complete in 20 sec.\n");
    }
    ResetPhy(node);
    return result;
}

// Shared by the quality handlers, which take untyped pointers and cast them after this check has
// passed.
bool CableArguments(TEVO_ADAPTER_NODE* node, void* value, void* record) {
    return node != NULL && value != NULL && record != NULL;
}

void ChannelGood(TEVO_CABLE_QUALITY_RESULT* record, u32* value) {
    HwaMaskedDebugPrint(kProgress, "Final Result: Channel Good\n");
    *value = TEVO_CABLE_QUALITY_GOOD;
    // Wipes the start distance the callers put into the record before the run, so a good channel
    // reports distance 0 and no faulty pairs.
    memset(record, 0, sizeof(*record));
}

} // namespace

// ---- TestTdr handlers ------------------------------------------------------------------------------------

HWA_STATUS _TevoKeltoTdrTest(TEVO_ADAPTER_NODE* node, char* text, TEVO_STOP_FLAG stop) {
    (void)stop;
    // The answer when no attempt succeeds; success returns 0 from inside the loop.
    HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
    u32 value = TEVO_CABLE_QUALITY_GOOD;
    HwaMaskedDebugPrint(kProgress, "Entering _TevoKeltoTdrTest to start TDR\n");
    TEVO_CABLE_QUALITY_RESULT record;
    // Cleared before the first attempt so that the switch at the end reads a defined fault kind
    // even if no attempt fills the record.
    memset(&record, 0, sizeof(record));
    if (text != NULL) {
        // Emptied at once because the text is built by appending, and so that a success leaves an
        // empty string.
        text[0] = '\0';
    }
    for (u32 attempt = 0; attempt < kTdrTestAttempts; ++attempt) {
        // A call that succeeds but reports quality value 0 is retried in the same way as a call
        // that fails.
        if (TevoGetCableQuality(node, &value, &record) == 0 && value != 0) {
            return 0;
        }
        if (attempt + 1 < kTdrTestAttempts) {
            HwaDelayMilliseconds(kTdrTestWaitMs);
        }
    }
    if (text != NULL) {
        // The wording comes from the fault kind in the record; a kind without a case of its own,
        // such as one left at 0, is reported as undetermined.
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

// Runs the plain m88 routine directly and judges the raw words itself, instead of going through
// the quality grading. The binding code at the end gives it to the g104, g105 and g111, which are
// handled by the plain scheme.
HWA_STATUS _TevoKeltoM88TestTdr(TEVO_ADAPTER_NODE* node, char* text, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (text != NULL) {
        text[0] = '\0';
    }
    u32 words[TEVO_CABLE_PAIRS];
    const M88Run run = M88Plain(node, words);
    if (run == M88Run::TimedOut) {
        // Cleared words would read as four good pairs: a TDR that never finished proves no cable.
        return _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
    }
    // Means that at least one good pair was seen. A Good run sets it at once and skips the listing
    // below.
    bool found = run == M88Run::Good;
    // Faults on pairs 2 and 3 fail the test by themselves, while faults on pairs 0 and 1 are
    // tolerated as long as some pair is good. Pair 0 open with the rest good lists the problem and
    // still passes; pair 3 short with the rest good fails.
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
            // The heading is written once, ahead of the first bad pair.
            if (!listed) {
                _TevoTdrAppendText(text, "TDR Test located problems on pair(s):\n");
                listed = true;
            }
            const char* what = state == TEVO_CABLE_FAULT_SHORT  ? "Short"
                               : state == TEVO_CABLE_FAULT_OPEN ? "Open"
                                                                : "Internal TDR Test Error";
            // The longest line is 45 characters: 8 up to the pair number, 1 digit, 3 for the dash,
            // 23 for the error text and 10 for the bracketed word with its newline. The words come
            // from 16-bit registers, so four hex digits suffice.
            char line[55];
            snprintf(line, sizeof(line), "   Pair %d - %s [0x%04X]\n", static_cast<int>(pair), what,
                     static_cast<unsigned>(words[pair]));
            _TevoTdrAppendText(text, line);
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
    // The flag is read once, after the measurement. A stop request therefore does not shorten the
    // TDR, and a cable that failed is reported as such rather than as a cancelled test.
    if (stop != NULL && _TevoReadStopFlag(stop) == 1) {
        _TevoTdrAppendText(text, "Connection test cancelled by user.\n");
        HwaMaskedDebugPrint(kProgress, "TDR test cancelled by user.\n");
        return _TevoMakeStatus(TEVO_STATUS_OPERATOR_TERMINATION);
    }
    return 0;
}

// ---- register TDR ------------------------------------------------------------------------------------------

BOOLEAN _TevoM88PerformTdr(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS]) {
    if (node == NULL || words == NULL) {
        return FALSE;
    }
    // Bad cable and time-out both become FALSE. The words tell them apart: after a time-out they
    // are all zero, after a bad result at least one has a state bit set.
    return M88Plain(node, words) == M88Run::Good ? TRUE : FALSE;
}

// Runs the paged scheme without looking at the MAC type, unlike M88Tdr, so the choice of
// controller is up to the caller.
BOOLEAN _TevoM88PerformTdrPaged(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS]) {
    if (node == NULL || words == NULL) {
        return FALSE;
    }
    return M88Paged(node, words) == M88Run::Good ? TRUE : FALSE;
}

// TRUE means the words were read, not that the cable is good; that verdict goes to good, which may
// be NULL. This differs from the m88 entry points, where the return value is the verdict.
BOOLEAN _TevoQnvPerformTdr(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS], BOOLEAN* good) {
    if (node == NULL || words == NULL) {
        return FALSE;
    }
    return LongTdr(node, words, good, false);
}

// Same contract as _TevoQnvPerformTdr, with the paged registers, the valid bit and the stricter
// bad-word mask of the 88EC022.
BOOLEAN _TevoKelto88EC022PerformTdr(TEVO_ADAPTER_NODE* node, u32 words[TEVO_CABLE_PAIRS], BOOLEAN* good) {
    if (node == NULL || words == NULL) {
        return FALSE;
    }
    return LongTdr(node, words, good, true);
}

HWA_STATUS _TevoM88GetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record) {
    HwaMaskedDebugPrint(kProgress, "... In _TevoM88GetCableQuality\n");
    if (!CableArguments(node, value, record)) {
        return HWA_PARAMETER_INVALID;
    }
    u32* quality = static_cast<u32*>(value);
    TEVO_CABLE_QUALITY_RESULT* result = static_cast<TEVO_CABLE_QUALITY_RESULT*>(record);
    // Set before the run, so after a time-out the record holds this distance and is otherwise as
    // the caller passed it.
    result->Distance = TEVO_CABLE_START_DISTANCE;
    u32 words[TEVO_CABLE_PAIRS];
    const M88Run run = M88Tdr(node, words);
    if (run == M88Run::TimedOut) {
        // The cleared words would grade as four good pairs: a time-out is a failed measurement.
        return _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
    }
    // A good run needs no grading; the raw words reach the grading helper when a state bit is set
    // somewhere.
    if (run == M88Run::Good) {
        ChannelGood(result, quality);
        return 0;
    }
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
    BOOLEAN good = FALSE;
    // The g114 takes the qnv registers and other MACs the 88EC022 ones. Both results are then
    // graded with the m88 offset, unlike in _TevoKelto88EC022GetCableQuality.
    const BOOLEAN done = MacTypeOf(node) == HWA_KELTO_MAC_G114 ? _TevoQnvPerformTdr(node, words, &good)
                                                               : _TevoKelto88EC022PerformTdr(node, words, &good);
    if (!done) {
        return _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
    }
    if (good) {
        ChannelGood(result, quality);
        return 0;
    }
    result->FaultyPairs = 0;
    return _TevoCableGradePairWords(words, TEVO_TDR_OFFSET_M88, result, quality);
}

// Grades its words here instead of through the helper used by the other two, because it decodes
// the fault as one flag plus an open flag and uses a distance offset of its own.
HWA_STATUS _TevoKelto88EC022GetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record) {
    HwaMaskedDebugPrint(kProgress, "... In _TevoKelto88EC022GetCableQuality\n");
    if (!CableArguments(node, value, record)) {
        return HWA_PARAMETER_INVALID;
    }
    u32* quality = static_cast<u32*>(value);
    TEVO_CABLE_QUALITY_RESULT* result = static_cast<TEVO_CABLE_QUALITY_RESULT*>(record);
    result->Distance = TEVO_CABLE_START_DISTANCE;
    u32 words[TEVO_CABLE_PAIRS];
    BOOLEAN good = FALSE;
    if (!_TevoKelto88EC022PerformTdr(node, words, &good)) {
        return _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
    }
    if (good) {
        ChannelGood(result, quality);
        return 0;
    }
    result->FaultyPairs = 0;
    for (u32 pair = 0; pair < TEVO_CABLE_PAIRS; ++pair) {
        const u32 word = words[pair];
        u32 state = TEVO_CABLE_FAULT_NONE;
        // The open flag counts only together with the fault flag: fault and open is an open pair,
        // fault alone a short, and no fault leaves the pair without one whatever the open flag
        // says.
        if ((word & VESK_88EC022_WORD_FAULT) != 0) {
            state = (word & VESK_88EC022_WORD_OPEN) != 0 ? TEVO_CABLE_FAULT_OPEN : TEVO_CABLE_FAULT_SHORT;
        }
        // Computed and stored for good pairs as well; a hard fault is noted in the record only for
        // pairs with a fault state.
        const u32 distance = _TevoCableDistanceFromCount(TEVO_TDR_WORD_COUNT(word), TEVO_TDR_OFFSET_88EC022);
        result->Pairs[pair].State = state;
        result->Pairs[pair].Distance = distance;
        if (state != TEVO_CABLE_FAULT_NONE) {
            _TevoCableNoteHardFault(result, quality, pair, state, distance);
        }
    }
    return 0;
}

// ---- standby TDR of the qrd PHYs ---------------------------------------------------------------------------

namespace {

// Polls `reg` (1 ms apart, up to 10000 times) until (value & mask) == want; the attempt number, or 0.
u32 PollQrd(TEVO_ADAPTER_NODE* node, u32 reg, u16 mask, u16 want, u16* last) {
    // Counts from 1 so that 0 is free to mean a time-out. The first read comes before any delay,
    // and *last keeps the final value read either way, so callers can test other bits of it
    // without a new read.
    for (u32 attempt = 1; attempt <= kQrdPolls; ++attempt) {
        *last = ReadPhy(node, reg);
        // Waiting for a bit to be set passes the mask itself as want; waiting for it to clear
        // passes 0.
        if ((*last & mask) == want) {
            return attempt;
        }
        HwaDelayMilliseconds(kQrdPollMs);
    }
    return 0;
}

u16 ReadEmi(TEVO_ADAPTER_NODE* node, u32 address) {
    // Leaves this address selected, so later accesses to the data register reach the same place
    // until another address is written.
    WritePhy(node, VESK_QRD_EMI_ADDRESS, address);
    return ReadPhy(node, VESK_QRD_EMI_DATA);
}

void ClearCheck(u32 codes[TEVO_CABLE_PAIRS], u32 distances[TEVO_CABLE_PAIRS]) {
    memset(codes, 0, TEVO_CABLE_PAIRS * sizeof(u32));
    memset(distances, 0, TEVO_CABLE_PAIRS * sizeof(u32));
}

bool CheckArguments(TEVO_ADAPTER_NODE* node, u32* codes, u32* distances, BOOLEAN* noFault) {
    // Unlike the good pointer of LongTdr, noFault is required.
    return node != NULL && codes != NULL && distances != NULL && noFault != NULL;
}

} // namespace

// Direct-register check: enter standby, start the TDR, wait for busy to clear, then decode one
// analysis word per pass. The return value says whether the data is valid and *noFault whether it
// shows no fault; a faulty cable gives TRUE and FALSE. The adapter is reset before and after,
// failed runs included.
BOOLEAN _TevoQrdLsiPerformTdrCheck(TEVO_ADAPTER_NODE* node, u32 codes[TEVO_CABLE_PAIRS],
                                   u32 distances[TEVO_CABLE_PAIRS], BOOLEAN* noFault) {
    if (!CheckArguments(node, codes, distances, noFault)) {
        return FALSE;
    }
    (void)HwaResetAdapter(HandleOf(node));
    *noFault = FALSE;
    WritePhy(node, VESK_QRD_TDR_MODE_REG, ReadPhy(node, VESK_QRD_TDR_MODE_REG) & VESK_QRD_TDR_MODE_CLEAR);
    WritePhy(node, VESK_QRD_STANDBY_REG, ReadPhy(node, VESK_QRD_STANDBY_REG) | VESK_QRD_STANDBY_REQUEST);
    u16 last = 0;
    // Entering standby is only reported here: the TDR is started even when the poll runs out,
    // while the indirect variant gives up at that point.
    if (const u32 attempt =
            PollQrd(node, VESK_QRD_STANDBY_STATUS_REG, VESK_QRD_STANDBY_ENTERED, VESK_QRD_STANDBY_ENTERED, &last)) {
        HwaMaskedDebugPrint(kProgress, "Standby entered on attempt %d\n", static_cast<int>(attempt));
    }

    WritePhy(node, VESK_QRD_TDR_CONTROL, ReadPhy(node, VESK_QRD_TDR_CONTROL) | VESK_QRD_TDR_START);
    const u32 completed = PollQrd(node, VESK_QRD_TDR_CONTROL, VESK_QRD_TDR_BUSY, 0, &last);
    BOOLEAN result = FALSE;
    // Looks at the last control value polled, and before the time-out test. A run that timed out
    // without the valid bit therefore takes this path and its 1 second wait.
    if ((last & VESK_QRD_TDR_VALID) == 0) {
        HwaMaskedDebugPrint(kProgress, "The TDR test results were invalid, delaying 1 seconds for link to "
                                       "stabilize at the link partner\n");
        HwaDelayMilliseconds(kQrdInvalidWaitMs);
    } else if (completed == 0) {
        HwaMaskedDebugPrint(kProgress, "The TDR test did not complete\n");
    } else {
        result = TRUE;
        // Cleared only once there is data to store; after a failed run the caller's arrays keep
        // what they held.
        ClearCheck(codes, distances);
        *noFault = TRUE;
        for (u32 pass = 1; pass <= TEVO_CABLE_PAIRS; ++pass) {
            // The same register is read on each pass, and the word itself names the pair it
            // belongs to. The index must come from the word, not from the pass number.
            const u16 word = ReadPhy(node, VESK_QRD_TDR_ANALYSIS);
            const u32 pair = word & VESK_QRD_ANALYSIS_PAIR_MASK;
            const u32 metres = (word >> VESK_QRD_ANALYSIS_DISTANCE_SHIFT) & VESK_QRD_ANALYSIS_DISTANCE_MASK;
            distances[pair] = metres;
            HwaMaskedDebugPrint(kProgress, "Analysis pass %d of 4, looking at pair %d\n", static_cast<int>(pass),
                                static_cast<int>(pair));
            // The result sits in the top bits of the 16-bit word, so the shift alone isolates it.
            switch (word >> VESK_QRD_ANALYSIS_RESULT_SHIFT) {
            case VESK_QRD_ANALYSIS_OPEN_SHORT:
                // This register does not separate opens from shorts, so both are stored as open.
                codes[pair] = TEVO_QRD_CODE_OPEN;
                HwaMaskedDebugPrint(kProgress, "Analysis pair is open/short at %d meters\n", static_cast<int>(metres));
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
                // One invalid word fails the whole run, but the loop goes on and the remaining
                // pairs are still decoded.
                result = FALSE;
                break;
            }
        }
    }
    (void)HwaResetAdapter(HandleOf(node));
    return result;
}

// Same contract as _TevoQrdLsiPerformTdrCheck, but the TDR registers are reached through the EMI
// address and data pair, and the fault codes come from one status word instead of one word per
// pair.
BOOLEAN _TevoQrdLsiPerformTdrCheckIndirect(TEVO_ADAPTER_NODE* node, u32 codes[TEVO_CABLE_PAIRS],
                                           u32 distances[TEVO_CABLE_PAIRS], BOOLEAN* noFault) {
    if (!CheckArguments(node, codes, distances, noFault)) {
        return FALSE;
    }
    (void)HwaResetAdapter(HandleOf(node));
    *noFault = FALSE;
    BOOLEAN result = FALSE;
    WritePhy(node, VESK_QRD_TDR_MODE_REG,
             ReadPhy(node, VESK_QRD_TDR_MODE_REG) & VESK_QRD_TDR_MODE_CLEAR_INDIRECT);
    WritePhy(node, VESK_QRD_STANDBY_REG, ReadPhy(node, VESK_QRD_STANDBY_REG) | VESK_QRD_STANDBY_REQUEST);
    u16 last = 0;
    const u32 standby =
        PollQrd(node, VESK_QRD_STANDBY_STATUS_REG, VESK_QRD_STANDBY_ENTERED, VESK_QRD_STANDBY_ENTERED, &last);
    if (standby == 0) {
        HwaMaskedDebugPrint(kProgress, "PHY can not enter standby mode.\n");
    } else {
        HwaMaskedDebugPrint(kProgress, "Standby entered on attempt %d\n", static_cast<int>(standby));
        // Selects the TDR control once. The read-modify-write and the whole poll below work on the
        // data register and rely on this address staying selected.
        WritePhy(node, VESK_QRD_EMI_ADDRESS, VESK_QRD_EMI_TDR_CONTROL);
        WritePhy(node, VESK_QRD_EMI_DATA, ReadPhy(node, VESK_QRD_EMI_DATA) | VESK_QRD_EMI_TDR_START);
        if (PollQrd(node, VESK_QRD_EMI_DATA, VESK_QRD_EMI_TDR_BUSY, 0, &last) == 0) {
            HwaMaskedDebugPrint(kProgress, "The TDR test did not complete\n");
        } else {
            result = TRUE;
            ClearCheck(codes, distances);
            *noFault = TRUE;
            // Moves the EMI address away from the control register, so it must come after the
            // poll. One read holds a four-bit code per pair: 0x2111 gives 1 for pairs 0 to 2 and 2
            // for pair 3.
            const u16 status = ReadEmi(node, VESK_QRD_EMI_TDR_STATUS);
            for (u32 pair = 0; pair < TEVO_CABLE_PAIRS; ++pair) {
                distances[pair] = ReadEmi(node, VESK_QRD_EMI_TDR_PAIR_A + pair);
                const u32 code = (status >> (4 * pair)) & 0xFu;
                const int p = static_cast<int>(pair);
                const int metres = static_cast<int>(distances[pair]);
                switch (code) {
                case VESK_QRD_EMI_CODE_INVALID:
                    HwaMaskedDebugPrint(kProgress, "Analysis pair (%d) is invalid\n", p);
                    codes[pair] = TEVO_QRD_CODE_UNTESTABLE;
                    // An invalid pair makes the run fail, so QrdCableQuality measures again; the
                    // other pairs are still decoded.
                    result = FALSE;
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
                    // A busy pair gets the same code as an invalid one but leaves both the result
                    // and *noFault alone, so it does not cause a new run.
                    codes[pair] = TEVO_QRD_CODE_UNTESTABLE;
                    break;
                default:
                    codes[pair] = TEVO_QRD_CODE_GOOD;
                    break;
                }
            }
        }
    }
    (void)HwaResetAdapter(HandleOf(node));
    return result;
}

// Measures one pair at a time with up to three attempts each, and stops at the first pair that
// gives no valid result. The arrays are not cleared here, so entries of pairs not reached keep the
// caller's values.
BOOLEAN _TevoQrdAthPerformTdrCheck(TEVO_ADAPTER_NODE* node, u32 codes[TEVO_CABLE_PAIRS],
                                   u32 distances[TEVO_CABLE_PAIRS], BOOLEAN* noFault) {
    if (!CheckArguments(node, codes, distances, noFault)) {
        return FALSE;
    }
    (void)HwaResetAdapter(HandleOf(node));
    *noFault = FALSE;
    BOOLEAN result = FALSE;
    // These two form *noFault at the end: it needs a valid measurement of every pair as well as no
    // open or short, so an aborted check does not report a fault-free cable.
    bool allTested = true;
    bool faultSeen = false;
    for (u32 pair = 0; pair < TEVO_CABLE_PAIRS; ++pair) {
        bool valid = false;
        for (u32 attempt = 0; attempt < kAthAttempts && !valid; ++attempt) {
            // Pair number and start bit share one register and are written together, which selects
            // and launches in a single step.
            const u32 control = (pair << VESK_ATH_TDR_PAIR_SHIFT) | VESK_ATH_TDR_START;
            WritePhy(node, VESK_ATH_TDR_CONTROL, control);
            HwaMaskedDebugPrint(kProgress, "Control register %d\n", static_cast<int>(control));
            u16 last = 0;
            // The start bit doubles as the busy flag. A poll that runs out uses up one attempt and
            // goes on to the next without extra delay.
            if (PollQrd(node, VESK_ATH_TDR_CONTROL, VESK_ATH_TDR_START, 0, &last) == 0) {
                HwaMaskedDebugPrint(kProgress, "The TDR test did not complete, will try again\n");
                continue;
            }
            const u16 status = ReadPhy(node, VESK_ATH_TDR_STATUS);
            HwaMaskedDebugPrint(kProgress, "Status register %d\n", static_cast<int>(status));
            // Invalid means that all bits of this mask are set. It has to be ruled out first,
            // because the open test below compares the same bits and the short test accepts a
            // status with just part of its mask set.
            if ((status & VESK_ATH_STATUS_INVALID) == VESK_ATH_STATUS_INVALID) {
                HwaMaskedDebugPrint(kProgress, "The TDR test results were invalid, delaying 10 seconds for link to "
                                               "stabilize at the link partner\n");
                result = FALSE;
                // Also waited after the last attempt. A pair that stays invalid costs 3 * 10 = 30
                // seconds in one check, and 90 seconds over the three checks QrdCableQuality
                // makes.
                HwaDelayMilliseconds(kAthInvalidWaitMs);
                continue;
            }
            valid = true;
            // Provisional: a later pair without a valid result sets it back to FALSE.
            result = TRUE;
            distances[pair] = status & VESK_ATH_STATUS_DISTANCE_MASK;
            const int metres = static_cast<int>(distances[pair]);
            HwaMaskedDebugPrint(kProgress, "Analysis pass %d of 3, looking at pair %d\n", static_cast<int>(attempt),
                                static_cast<int>(pair + 1));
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
        if (!valid) {
            result = FALSE;
            allTested = false;
            HwaMaskedDebugPrint(kProgress, "The TDR test didnot succeed for pair %d\n", static_cast<int>(pair));
            break;
        }
    }
    *noFault = allTested && !faultSeen ? TRUE : FALSE;
    (void)HwaResetAdapter(HandleOf(node));
    return result;
}

// Turns codes into a graded record. The caller must have zeroed the record, as FaultyPairs is
// counted up, and preset *value, which is read again for the soft-fault grade. Pair 1 open at 12
// and pair 3 mismatched at 30 give FaultyPairs 2, fault kind mismatch, distance 30 and one soft
// fault on top of a hard-fault value.
void _TevoQrdGradeCodes(const u32 codes[TEVO_CABLE_PAIRS], const u32 distances[TEVO_CABLE_PAIRS],
                        TEVO_CABLE_QUALITY_RESULT* record, u32* value) {
    u32 softFaults = 0;
    for (u32 pair = 0; pair < TEVO_CABLE_PAIRS; ++pair) {
        const u32 code = codes[pair];
        // Stored for each pair, good and untestable ones included; the summary fields change only
        // for the three fault codes.
        record->Pairs[pair].State = code;
        // Opens and shorts are hard faults, mismatches soft ones; a later pair's fault replaces an
        // earlier one's in the record.
        if (code == TEVO_QRD_CODE_OPEN || code == TEVO_QRD_CODE_SHORT || code == TEVO_QRD_CODE_MISMATCH) {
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

// Common body of both qrd handlers: repeats the matching check until it yields valid data, at most
// three times, then grades the codes.
HWA_STATUS QrdCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record, bool ath) {
    if (!CableArguments(node, value, record)) {
        return HWA_PARAMETER_INVALID;
    }
    u32* quality = static_cast<u32*>(value);
    TEVO_CABLE_QUALITY_RESULT* result = static_cast<TEVO_CABLE_QUALITY_RESULT*>(record);
    // The g132 is the PHY measured through the EMI registers; the other types handled by the LSI
    // handler use the direct ones.
    const bool indirect = !ath && PhyTypeOf(node) == vesk_phy_g132;
    // Zeroed because a check that fails early leaves the arrays untouched, and they may still be
    // graded below.
    u32 codes[TEVO_CABLE_PAIRS] = {};
    u32 distances[TEVO_CABLE_PAIRS] = {};
    BOOLEAN noFault = FALSE;
    HWA_STATUS status = 0;
    bool valid = false;
    for (u32 attempt = 0; attempt < kQrdLsiAttempts && !valid; ++attempt) {
        if (ath) {
            valid = _TevoQrdAthPerformTdrCheck(node, codes, distances, &noFault) != FALSE;
        } else {
            valid = (indirect ? _TevoQrdLsiPerformTdrCheckIndirect(node, codes, distances, &noFault)
                              : _TevoQrdLsiPerformTdrCheck(node, codes, distances, &noFault)) != FALSE;
            if (!valid) {
                // Also waited after the last failed attempt. The ath check has its own waits
                // inside, so it gets none here.
                HwaDelayMilliseconds(kQrdLsiRetryMs);
            }
        }
    }
    if (!valid) {
        // A failure does not end the function: the record is still cleared and filled from what
        // the last check left. Callers must look at the status before they rely on the quality
        // value.
        status = _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
        if (!ath) {
            HwaMaskedDebugPrint(kProgress, "_TevoQrdLsiPerformTdrCheck did not get a valid cable status\n");
        }
    }
    *quality = TEVO_CABLE_QUALITY_GOOD;
    // Needed before grading, which adds to the fault count, and sufficient by itself when the last
    // check found no fault.
    memset(result, 0, sizeof(*result));
    if (noFault) {
        return status;
    }
    _TevoQrdGradeCodes(codes, distances, result, quality);
    return status;
}

} // namespace

// Serves both LSI variants; the PHY type selects the register scheme on each call, so the binding
// needs no separate entry for the g132.
HWA_STATUS _TevoQrdLsiGetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record) {
    HwaMaskedDebugPrint(kProgress, "... In _TevoQrdLsiGetCableQuality\n");
    return QrdCableQuality(node, value, record, false);
}

HWA_STATUS _TevoQrdAthGetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record) {
    HwaMaskedDebugPrint(kProgress, "... In _TevoQrdAthGetCableQuality\n");
    return QrdCableQuality(node, value, record, true);
}

// ---- binding ----------------------------------------------------------------------------------------------

void _TevoKeltoBindTdrTests(TEVO_FUNCTION_TABLE& t, const KeltoPort& port) {
    // Other media leave the table entries as they were, as does a copper port that matches no
    // branch below.
    if (port.media != HWA_MEDIA_COPPER) {
        return;
    }
    const u32 m = port.mac;
    const u32 phy = port.phyType;
    // The order of the branches matters: the qep PHYs are taken before the MAC is looked at, and
    // the g104, g105 and g111 before the remaining PHY types. Each branch sets the quality handler
    // together with the TDR test that goes with it.
    if (phy == vesk_phy_qep_2 || phy == vesk_phy_qep_3) {
        t.GetCableQuality = _TevoQepGetCableQuality;
        t.TestTdr = _TevoKeltoTdrTest;
    } else if (m == HWA_KELTO_MAC_G104 || m == HWA_KELTO_MAC_G105 || m == HWA_KELTO_MAC_G111) {
        t.GetCableQuality = _TevoM88GetCableQuality;
        // The one branch with a test that reads the m88 words itself; the shared _TevoKeltoTdrTest
        // works from a quality result instead.
        t.TestTdr = _TevoKeltoM88TestTdr;
    } else if (phy == vesk_phy_qnv) {
        t.GetCableQuality = _TevoQnvGetCableQuality;
        t.TestTdr = _TevoKeltoTdrTest;
    } else if (phy == vesk_phy_qox) {
        t.GetCableQuality = _TevoKelto88EC022GetCableQuality;
        t.TestTdr = _TevoKeltoTdrTest;
    } else if (phy == vesk_phy_g137 || phy == vesk_phy_g139 || phy == vesk_phy_g132 || phy == vesk_phy_g126) {
        t.GetCableQuality = _TevoQrdLsiGetCableQuality;
        t.TestTdr = _TevoKeltoTdrTest;
    } else if (phy == vesk_phy_g138) {
        t.GetCableQuality = _TevoQrdAthGetCableQuality;
        t.TestTdr = _TevoKeltoTdrTest;
    } else if (phy == vesk_phy_qef) {
        t.GetCableQuality = _TevoQefGetCableQuality;
        t.TestTdr = _TevoQefTestTdr;
    }
    // From the g128 on the m88 handler measures every copper port, whatever the PHY.
    if (m >= HWA_KELTO_MAC_G128) {
        // Replaces whatever the chain above has chosen, so this block must stay last. M88Tdr
        // switches to the paged scheme at the same MAC, so these ports are measured with M88Paged.
        t.GetCableQuality = _TevoM88GetCableQuality;
        t.TestTdr = _TevoKeltoTdrTest;
    }
}
