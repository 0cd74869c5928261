// The cable-quality record's grading, and the qef PHY's register TDR.
#include "tevodiag_cable.h"

#include <cstring>

#include "device_api.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "hwaprim.h"
#include "tevoapi.h"

namespace {

constexpr u32 kCountStep = 8018; // metres per count, in units of 0.1 mm

// Pair codes of an external PHY's TDR status word.
constexpr u32 kExternalGood = 0;
constexpr u32 kExternalGoodAlt1 = 5;
constexpr u32 kExternalGoodAlt2 = 6;
constexpr u32 kExternalShort = 4;
constexpr u32 kExternalOpen = 7;

// The qef PHY: register 29 starts a reading and returns it; register 28 bit 6 forces MDI-X, which puts
// the other pair under test.
constexpr u32 kQefControl = 0;
constexpr u32 kQefMdiControl = 28;
constexpr u32 kQefTdr = 29;
constexpr u16 kQefTdrStart = 0xA000;
constexpr u16 kQefForced100Full = 0x2100;
constexpr u16 kQefForceMdix = 0x40;
constexpr u16 kQefDistanceMask = 0x1FF;
constexpr u16 kQefOpen = 1u << 9;
constexpr u16 kQefShort = 1u << 10;
constexpr u32 kQefReadings = 100;
constexpr u32 kQefSettleUs = 100;

struct QefReading {
    u16 distance;
    bool open;
    bool shorted;
    // Equality covers the distance and both flags, so readings that differ in any one of the three
    // do not count as agreeing.
    bool operator==(const QefReading&) const = default;
};

// A word of 0x0232 decodes to distance 0x32 (50) with open set and shorted clear. Bits above 10
// are dropped, so they cannot keep two readings from comparing equal.
QefReading QefDecode(u16 word) {
    return QefReading{static_cast<u16>(word & kQefDistanceMask), (word & kQefOpen) != 0,
                      (word & kQefShort) != 0};
}

} // namespace

// The buffer must hold a string or at least be TEVO_TDR_TEXT_SIZE bytes long. A piece that does
// not fit is cut: with 75 characters in place there is room for 4 more, and "Short\n" is added as
// "Shor".
void _TevoTdrAppendText(char* text, const char* piece) {
    if (text == NULL || piece == NULL) {
        return;
    }
    const size_t used = strnlen(text, TEVO_TDR_TEXT_SIZE - 1);
    // For a terminated string this rewrites its own terminator. With no terminator in the first 79
    // bytes it ends the text at the last byte, leaving no room to append.
    text[used] = '\0';
    const size_t room = TEVO_TDR_TEXT_SIZE - 1 - used;
    const size_t take = strnlen(piece, room);
    memcpy(text + used, piece, take);
    text[used + take] = '\0';
}

// The starting distance is a ceiling: _TevoCableNoteHardFault lets only a nearer fault into the
// record, so a start of 0 would keep every fault out of it.
void _TevoCableStartRecord(TEVO_CABLE_QUALITY_RESULT* record, u32 startDistance) {
    if (record == NULL) {
        return;
    }
    memset(record, 0, sizeof(*record));
    record->Distance = startDistance;
}

// Both terms are brought to 0.1 mm before the subtraction. Count 100 with offset 28751 gives
// (801800 - 287510) / 10000 = 51 m; count 35 gives 280630, which is below the offset, so the
// result is 0 instead of an unsigned wrap. The 64-bit product keeps a large count from
// overflowing.
u32 _TevoCableDistanceFromCount(u32 count, u32 offsetMilli) {
    const u64 scaled = static_cast<u64>(count) * kCountStep;
    const u64 offset = static_cast<u64>(offsetMilli) * 10;
    return scaled <= offset ? 0 : static_cast<u32>((scaled - offset) / 10000);
}

void _TevoCableNoteHardFault(TEVO_CABLE_QUALITY_RESULT* record, u32* value, u32 pair, u32 state,
                             u32 distance) {
    if (record == NULL || pair >= TEVO_CABLE_PAIRS) {
        return;
    }
    record->Pairs[pair].State = state;
    record->Pairs[pair].Distance = distance;
    // The comparison is strict, so of two faults at the same distance the first one noted keeps
    // the record. Starting from 300, a short at 40 m and then an open at 25 m leave the record
    // with the open at 25.
    if (distance < record->Distance) {
        record->Distance = distance;
        record->FaultKind = state;
        if (value != NULL) {
            *value = TEVO_CABLE_QUALITY_HARD_FAULT;
        }
    }
    // A fault farther away than the recorded one is counted too. Each call adds one, so a pair
    // must be noted only once.
    record->FaultyPairs++;
}

u32 _TevoCableGradeSoftFaults(u32 value, u32 softFaults) {
    if (value != TEVO_CABLE_QUALITY_GOOD || softFaults == 0) {
        return value;
    }
    // Clamping to four pairs keeps the result between 6 and 3: two soft faults give 5, and six
    // count as four and give 3, which stays clear of the hard-fault value 0.
    const u32 n = softFaults > TEVO_CABLE_PAIRS ? TEVO_CABLE_PAIRS : softFaults;
    return TEVO_CABLE_QUALITY_SOFT_BASE - n;
}

// Neither the record nor the value is reset here, so the caller starts both. Word 0x2064 has state
// 1 and count 100, a short at 51 m with offset 28751. An 8-bit count reaches 204 m at most, so
// with a starting distance of 300 the first short or open is always near enough to set the value.
HWA_STATUS _TevoCableGradePairWords(const u32 words[TEVO_CABLE_PAIRS], u32 offsetMilli,
                                    TEVO_CABLE_QUALITY_RESULT* record, u32* value) {
    if (words == NULL || record == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = 0;
    bool hardSeen = false;
    for (u32 pair = 0; pair < TEVO_CABLE_PAIRS; ++pair) {
        const u32 state = TEVO_TDR_WORD_STATE(words[pair]);
        const u32 distance = _TevoCableDistanceFromCount(TEVO_TDR_WORD_COUNT(words[pair]), offsetMilli);
        record->Pairs[pair].State = state;
        record->Pairs[pair].Distance = distance;
        if (state == TEVO_CABLE_FAULT_SHORT || state == TEVO_CABLE_FAULT_OPEN) {
            _TevoCableNoteHardFault(record, value, pair, state, distance);
            hardSeen = true;
        } else if (state == TEVO_CABLE_FAULT_TEST_ERROR) {
            record->FaultyPairs++;
            if (hardSeen) {
                continue; // counted, but the short or open already found keeps the record
            }
            // Taken without comparing, because no short or open has been recorded yet. The walk
            // then ends, and the results of later pairs stay as the caller left them.
            record->Distance = distance;
            record->FaultKind = TEVO_CABLE_FAULT_TEST_ERROR;
            *value = TEVO_CABLE_QUALITY_HARD_FAULT;
            status = _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
            break;
        }
    }
    return status;
}

// Sets the value itself but relies on the caller for the record's starting distance. For status
// 0x0740, pair 1 is a short at reflections[2] and pair 2 an open at reflections[1], while pairs 0
// and 3 are good.
HWA_STATUS _TevoCableGradeExternalPairs(u16 status, const u32 reflections[TEVO_CABLE_PAIRS],
                                        TEVO_CABLE_QUALITY_RESULT* record, u32* value) {
    if (reflections == NULL || record == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS result = HWA_SUCCESS;
    bool hardFault = false;
    *value = TEVO_CABLE_QUALITY_GOOD;
    for (u32 pair = 0; pair < TEVO_CABLE_PAIRS; pair++) {
        const u32 code = (status >> (4 * pair)) & 7u;
        // Codes 1 to 3 match no branch below and keep this state.
        u32 state = TEVO_CABLE_FAULT_TEST_ERROR;
        // The TDR engine hands the pairs over D first; the status word's nibbles run A first.
        u32 distance = reflections[TEVO_CABLE_PAIRS - 1 - pair];
        if (code == kExternalGood || code == kExternalGoodAlt1 || code == kExternalGoodAlt2) {
            state = TEVO_CABLE_FAULT_NONE;
            distance = 0;
        } else if (code == kExternalOpen) {
            state = TEVO_CABLE_FAULT_OPEN;
        } else if (code == kExternalShort) {
            state = TEVO_CABLE_FAULT_SHORT;
        }
        record->Pairs[pair].State = state;
        record->Pairs[pair].Distance = distance;
        if (state == TEVO_CABLE_FAULT_SHORT || state == TEVO_CABLE_FAULT_OPEN) {
            _TevoCableNoteHardFault(record, value, pair, state, distance);
            // Remembered separately because _TevoCableNoteHardFault changes the value only for a
            // fault nearer than the record's distance.
            hardFault = true;
        } else if (state == TEVO_CABLE_FAULT_TEST_ERROR && !hardFault) {
            // A test error after a short or open skips this branch: the walk goes on and, unlike
            // in _TevoCableGradePairWords, FaultyPairs does not grow.
            record->Distance = distance;
            record->FaultKind = TEVO_CABLE_FAULT_TEST_ERROR;
            record->FaultyPairs++;
            result = _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
            break;
        }
    }
    if (hardFault || result != HWA_SUCCESS) {
        // A short or open is a hard fault wherever it lies, also past the record's starting distance.
        *value = TEVO_CABLE_QUALITY_HARD_FAULT;
    } else {
        record->FaultKind = TEVO_CABLE_FAULT_NONE;
        // Removes the starting distance, which would otherwise read as a fault's position.
        record->Distance = 0;
        record->FaultyPairs = 0;
    }
    return result;
}

// ---- qef
// ----------------------------------------------------------------------------------------------------

HWA_STATUS _TevoQefPerformTdr(TEVO_ADAPTER_NODE* node, u32* value, TEVO_CABLE_QUALITY_RESULT* record) {
    if (node == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    *value = TEVO_CABLE_QUALITY_GOOD;
    if (record != NULL) {
        memset(record, 0, sizeof(*record));
    }
    // The PHY's reading settles over a few runs: take it when three in a row agree. A reading the PHY
    // could not give is no reading: it would look like a good pair.
    QefReading last[3] = {};
    bool failed = false;
    // If three readings never agree, the last of the 100 is used. The delays alone then add up to
    // 10 ms.
    for (u32 pass = 0; pass < kQefReadings && !failed; ++pass) {
        u16 word = 0;
        failed = HwaWritePhyRegister16(handle, kQefTdr, kQefTdrStart) != HWA_SUCCESS;
        HwaDelayMicroseconds(kQefSettleUs);
        // The read stands left of the || so that it runs even after a failed write, and the old
        // flag is kept so that a good read cannot hide that failure.
        failed = HwaReadPhyRegister16(handle, kQefTdr, &word) != HWA_SUCCESS || failed;
        last[0] = last[1];
        last[1] = last[2];
        last[2] = QefDecode(word);
        // The window starts out zeroed, and a word of 0 decodes to the same thing, so before the
        // third pass agreement could come from entries that were never read.
        if (pass >= 2 && last[0] == last[1] && last[1] == last[2]) {
            break;
        }
    }
    (void)HwaWritePhyRegister16(handle, kQefTdr, 0);
    if (failed) {
        *value = TEVO_CABLE_QUALITY_HARD_FAULT;
        if (record != NULL) {
            record->FaultKind = TEVO_CABLE_FAULT_TEST_ERROR;
        }
        return _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
    }

    const QefReading& reading = last[2];
    // Neither flag means no fault, and both together name no single fault; either way the value
    // stays at good and the record stays cleared.
    if (reading.open == reading.shorted) {
        return 0;
    }
    *value = TEVO_CABLE_QUALITY_HARD_FAULT;
    const u32 state = reading.open ? TEVO_CABLE_FAULT_OPEN : TEVO_CABLE_FAULT_SHORT;
    // Multiplying before dividing keeps the precision: a raw 50 becomes 40 m, and the largest raw
    // value, 511, becomes 408 m.
    const u32 distance = static_cast<u32>(reading.distance) * 80 / 100;
    HwaDebugPrint(reading.open ? "Cable open detected.\n" : "Cable short detected.\n");
    if (record != NULL) {
        record->FaultKind = state;
        // The fault goes to entry 0 whichever pair was under test, so the record does not tell a
        // fault found with MDI-X forced from one found without it.
        record->Pairs[0].State = state;
        record->Distance = distance;
        record->Pairs[0].Distance = distance;
        record->FaultyPairs = 1;
    }
    HwaDebugPrint("Distance to cable problem: %dm\n", static_cast<int>(distance));
    return 0;
}

// The value must point to a u32 and the record, which may be null, to a TEVO_CABLE_QUALITY_RESULT.
// There is no return between forcing the PHY's mode and restoring it; an early exit added there
// would leave the port forced.
HWA_STATUS _TevoQefGetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record) {
    if (node == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    u32* quality = static_cast<u32*>(value);
    TEVO_CABLE_QUALITY_RESULT* result = static_cast<TEVO_CABLE_QUALITY_RESULT*>(record);
    u16 control = 0;
    u16 mdi = 0;
    (void)HwaReadPhyRegister16(handle, kQefControl, &control);
    (void)HwaReadPhyRegister16(handle, kQefMdiControl, &mdi);
    (void)HwaWritePhyRegister16(handle, kQefControl, kQefForced100Full);
    (void)HwaWritePhyRegister16(handle, kQefMdiControl, 0);
    HwaDelayMicroseconds(kQefSettleUs);

    HWA_STATUS status = _TevoQefPerformTdr(node, quality, result);
    // A fault or a failed measurement on the first pair ends the test, because a second run would
    // overwrite its value and clear its record.
    if (status == 0 && *quality == TEVO_CABLE_QUALITY_GOOD) {
        // Nothing on the first pair: the other one, with MDI-X forced.
        (void)HwaWritePhyRegister16(handle, kQefMdiControl, kQefForceMdix);
        status = _TevoQefPerformTdr(node, quality, result);
    }

    (void)HwaWritePhyRegister16(handle, kQefMdiControl, mdi);
    (void)HwaWritePhyRegister16(handle, kQefControl, control);
    return status;
}

HWA_STATUS _TevoQefTestTdr(TEVO_ADAPTER_NODE* node, char* text, TEVO_STOP_FLAG ignored) {
    (void)ignored;
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (text != NULL) {
        // _TevoTdrAppendText adds behind whatever is there, so the buffer has to start empty. On a
        // good cable the caller gets this empty string.
        text[0] = '\0';
    }
    TEVO_CABLE_QUALITY_RESULT record;
    memset(&record, 0, sizeof(record));
    u32 value = TEVO_CABLE_QUALITY_GOOD;
    const HWA_STATUS measured = _TevoQefGetCableQuality(node, &value, &record);
    if (measured == 0 && record.FaultKind == TEVO_CABLE_FAULT_NONE) {
        return 0;
    }
    if (text != NULL) {
        _TevoTdrAppendText(text, "TDR Test located problem: ");
        // Stays in place when the measurement itself failed, whatever the record says. With the
        // 26-character lead-in it makes 50 characters, which fits the buffer.
        const char* what = "Internal TDR Test Error\n";
        if (measured == 0 && record.FaultKind == TEVO_CABLE_FAULT_SHORT) {
            what = "Short\n";
        } else if (measured == 0 && record.FaultKind == TEVO_CABLE_FAULT_OPEN) {
            what = "Open\n";
        }
        _TevoTdrAppendText(text, what);
    }
    return _TevoMakeStatus(TEVO_STATUS_CABLE_DIAGNOSTIC_FAILURE);
}
