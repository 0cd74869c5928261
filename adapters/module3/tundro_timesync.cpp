// The 10-gigabit adapter module's IEEE 1588 time synchronisation.
#include "tundro_timesync.h"

#include "device_api.h"
#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "shared/tundro_regs.h"
#include "tundro_i.h"
#include "tundro_mactypes.h"

namespace {

// The clock a period is measured against.
constexpr HWA_TIME_VALUE kIncrementReference = {16, 2};
constexpr s32 kDefaultUnitT105 = 2;
constexpr s32 kDefaultUnit = 0;
constexpr u32 kIncrementMax = TUNDRO_TIMINCA_VALUE_MASK;

// Any non-zero answer counts as having the capability, since the comparison is with FALSE and not
// with TRUE.
bool Has(const HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_CAPABILITY capability) {
    return _HwaTundroMacHas(_HwaTundroGetLibraryMacType(adapter), capability) != FALSE;
}

// Negates in unsigned arithmetic, so the most negative s64 yields 2^63 where a signed negation
// would overflow. For -5 the cast gives 2^64 - 5, and 0 minus that wraps round to 5.
u64 Magnitude(s64 value) {
    return value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
}

// Serves the four get and clear calls below. `transmit` picks the register set; `get` only decides
// whether a null `stamp` is refused. A clear passes NULL through, so it runs the same helper with
// nowhere to store the value.
HWA_STATUS StampOperation(HWA_ADAPTER_HANDLE handle, bool transmit, bool get, u64* stamp) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (get && stamp == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return transmit ? _HwaTakeLatchedTimestamp(handle, TUNDRO_TSYNCTXCTL, TUNDRO_TSYNC_STAMP_LATCHED,
                                               TUNDRO_TXSTMPL, TUNDRO_TXSTMPH, stamp)
                    : _HwaTakeLatchedTimestamp(handle, TUNDRO_TSYNCRXCTL, TUNDRO_TSYNC_STAMP_LATCHED,
                                               TUNDRO_RXSTMPL, TUNDRO_RXSTMPH, stamp);
}

} // namespace

// ---- configuration
// ----------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroSetDefaultTimesyncConfiguration(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A virtual function takes the unit of the older types even when it is of the T105 class.
    const bool t105 =
        Has(adapter, HWA_TUNDRO_CAP_T105_CLASS) && !Has(adapter, HWA_TUNDRO_CAP_VIRTUAL_FUNCTION);
    return _HwaSetDefaultTimesyncClock(handle, t105 ? kDefaultUnitT105 : kDefaultUnit);
}

// Any `enable` but 0 switches stamping on, while `resetDefaults` acts only when it is exactly 1.
// The results of the register writes are dropped, so success means that the sequence ran, not that
// each write took effect.
HWA_STATUS _HwaTundroConfigureTimesync(HWA_ADAPTER_HANDLE handle, u8 resetDefaults, u8 enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!Has(adapter, HWA_TUNDRO_CAP_T102_CLASS)) {
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    // Comes before the `enable` test, so switching off can restore the defaults as well. When
    // switching on it has to come first, because ClockPeriod and Mode are read from the
    // configuration further down.
    if (resetDefaults == 1) {
        (void)_HwaTundroSetDefaultTimesyncConfiguration(handle);
    }
    const bool auxiliary = Has(adapter, HWA_TUNDRO_CAP_T105_CLASS);
    // Switching off clears just the enable bit and keeps the rest of each control register;
    // switching on writes the whole register with the enable bit alone.
    if (enable == 0) {
        (void)HwaWriteMacRegister32(handle, TUNDRO_TSYNCTXCTL,
                                    _HwaReadMacReg(handle, TUNDRO_TSYNCTXCTL) & ~TUNDRO_TSYNC_STAMP_ENABLE);
        (void)HwaWriteMacRegister32(handle, TUNDRO_TSYNCRXCTL,
                                    _HwaReadMacReg(handle, TUNDRO_TSYNCRXCTL) & ~TUNDRO_TSYNC_STAMP_ENABLE);
        // Let go of any stamp still latched.
        (void)_HwaReadMacReg(handle, TUNDRO_RXSTMPH);
        (void)_HwaReadMacReg(handle, TUNDRO_TXSTMPH);
        if (auxiliary) {
            (void)HwaWriteMacRegister32(handle, TUNDRO_TSAUXC,
                                        _HwaReadMacReg(handle, TUNDRO_TSAUXC) | TUNDRO_TSAUXC_HOLD_TIME);
        }
        return HWA_SUCCESS;
    }

    (void)HwaWriteMacRegister32(handle, TUNDRO_TSYNCTXCTL, TUNDRO_TSYNC_STAMP_ENABLE);
    (void)HwaWriteMacRegister32(handle, TUNDRO_TSYNCRXCTL, TUNDRO_TSYNC_STAMP_ENABLE);
    // A copy: the increment may replace the configured period.
    const HWA_TIME_VALUE period = adapter->TimesyncConfig.ClockPeriod;
    (void)_HwaTundroSetTimesyncIncrement(handle, &period);
    // The hold set when stamping was switched off ends only after the increment is written, so the
    // clock resumes at the new rate.
    if (auxiliary) {
        (void)HwaWriteMacRegister32(handle, TUNDRO_TSAUXC,
                                    _HwaReadMacReg(handle, TUNDRO_TSAUXC) & ~TUNDRO_TSAUXC_HOLD_TIME);
    }
    (void)HwaWriteMacRegister32(handle, TUNDRO_ETQF(0), TUNDRO_ETQF_TIMESYNC_FILTER);
    (void)HwaWriteMacRegister32(handle, TUNDRO_RXMTRL,
                                adapter->TimesyncConfig.Mode == 0 ? TUNDRO_RXMTRL_MODE_0 : 0);
    // Let go of any stamp latched before.
    (void)_HwaReadMacReg(handle, TUNDRO_RXSTMPH);
    (void)_HwaReadMacReg(handle, TUNDRO_TXSTMPH);
    (void)_HwaReadMacReg(handle, TUNDRO_TSYNCTXCTL);
    (void)_HwaReadMacReg(handle, TUNDRO_TSYNCRXCTL);
    (void)_HwaReadMacReg(handle, TUNDRO_TSYNCRXCTL);
    return HWA_SUCCESS;
}

// ---- increment and rate
// -----------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroSetTimesyncIncrement(HWA_ADAPTER_HANDLE handle, const HWA_TIME_VALUE* period) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (period == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Local copies, because the alignment works on both values through pointers. The division
    // below means something only once they share a unit.
    HWA_TIME_VALUE reference = kIncrementReference;
    HWA_TIME_VALUE aligned = *period;
    (void)HwaAlignTimeValues(&aligned, &reference);
    u32 word = 0;
    // Zero would be the divisor, and a period above the reference would divide to 0, an increment
    // that leaves the time standing still. With aligned values, 16 over 1 gives 16, 16 over 3
    // gives 5 as the remainder is dropped, and 16 over 16 gives 1.
    if (aligned.Value != 0 && aligned.Value <= reference.Value) {
        // A quotient beyond the field would spill into the increment's period: the field's largest.
        const u64 increment = reference.Value / aligned.Value;
        // The cap is applied to the 64-bit quotient before the cast, so a large one is limited
        // instead of losing its upper bits.
        word = static_cast<u32>(increment < kIncrementMax ? increment : kIncrementMax) |
               TUNDRO_TIMINCA_PERIOD_ONE;
    } else {
        // A period the reference clock cannot count: the time counts whole ticks instead.
        adapter->TimesyncConfig.ClockPeriod = reference;
        word = TUNDRO_TIMINCA_PERIOD_ONE | 1u;
    }
    (void)HwaWriteMacRegister32(handle, TUNDRO_TIMINCA, word);
    return HWA_SUCCESS;
}

// ClockPeriod is left alone, so the next enabling _HwaTundroConfigureTimesync writes the increment
// of the configured period again and the adjustment is gone.
HWA_STATUS _HwaTundroAdjustTimesyncFrequency(HWA_ADAPTER_HANDLE handle, u64 scale, s64 delta) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaScaleTimeIncrement(handle, TUNDRO_TIMINCA, TUNDRO_TIMINCA_VALUE_MASK, TUNDRO_TIMINCA_PERIOD_ONE,
                                  scale, delta);
}

// ---- system time
// ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroGetTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, u64* time) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (time == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Two statements fix the order, low word then high; within one expression C++ would leave the
    // order of the reads open.
    const u32 low = _HwaReadMacReg(handle, TUNDRO_SYSTIML);
    const u32 high = _HwaReadMacReg(handle, TUNDRO_SYSTIMH);
    *time = static_cast<u64>(high) << 32 | low;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, u64 time) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    _HwaWriteHeldSystemTime(handle, TUNDRO_TSAUXC, TUNDRO_TSAUXC_HOLD_TIME, TUNDRO_SYSTIML, TUNDRO_SYSTIMH,
                            time);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroAdjustTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, s64 delta) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!Has(adapter, HWA_TUNDRO_CAP_T105_CLASS)) {
        _HwaWriteTwoWordTimeAdjustment(handle, TUNDRO_TIMADJL, TUNDRO_TIMADJH, TUNDRO_TIMADJ_SIGN, delta);
        return HWA_SUCCESS;
    }
    const u64 magnitude = Magnitude(delta);
    const u32 sign = delta < 0 ? TUNDRO_TIMADJ_SIGN : 0;
    // The single adjustment register holds the step and its sign together, so a magnitude at the
    // limit is applied by reading the time, adding and setting it.
    if (magnitude >= TUNDRO_TIMADJL_STEP_LIMIT) {
        u64 time = 0;
        (void)_HwaTundroGetTimesyncSystemTime(handle, &time);
        // The unsigned sum wraps modulo 2^64, so a negative delta subtracts: time 100 and delta
        // -30 give 70.
        return _HwaTundroSetTimesyncSystemTime(handle, time + static_cast<u64>(delta));
    }
    const u32 step = (static_cast<u32>(magnitude) & TUNDRO_TIMADJL_STEP_MASK) | sign;
    // A delta of 0 has neither magnitude nor sign and writes nothing; -5 writes 5 with the sign
    // bit set.
    if (step != 0) {
        (void)HwaWriteMacRegister32(handle, TUNDRO_TIMADJL, step);
    }
    return HWA_SUCCESS;
}

// ---- stamps
// -----------------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroGetTxTimestamp(HWA_ADAPTER_HANDLE handle, u64* stamp) {
    return StampOperation(handle, true, true, stamp);
}

HWA_STATUS _HwaTundroClearTxTimestamp(HWA_ADAPTER_HANDLE handle) {
    return StampOperation(handle, true, false, NULL);
}

HWA_STATUS _HwaTundroGetRxTimestamp(HWA_ADAPTER_HANDLE handle, u64* stamp) {
    return StampOperation(handle, false, true, stamp);
}

HWA_STATUS _HwaTundroClearRxTimestamp(HWA_ADAPTER_HANDLE handle) {
    return StampOperation(handle, false, false, NULL);
}

// Reads the sequence register alone and does not test whether a stamp is latched; a caller that
// needs to know must find out separately.
HWA_STATUS _HwaTundroGetRxTimestampSequenceId(HWA_ADAPTER_HANDLE handle, u16* id) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *id = static_cast<u16>(_HwaReadMacReg(handle, TUNDRO_RXSATRH) >> TUNDRO_RXSATRH_SEQUENCE_SHIFT);
    return HWA_SUCCESS;
}

// Both latched bits are tested before a stamp register is read, so a missing transmit stamp leaves
// the receive stamp latched for another try.
HWA_STATUS _HwaTundroCheckTimesyncTimestamps(HWA_ADAPTER_HANDLE handle) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 rxControl = _HwaReadMacReg(handle, TUNDRO_TSYNCRXCTL);
    if ((rxControl & TUNDRO_TSYNC_STAMP_LATCHED) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Valid Bit not set for Rx: %08X\n", rxControl);
        return HWA_REGISTER_TEST_FAILED;
    }
    const u32 txControl = _HwaReadMacReg(handle, TUNDRO_TSYNCTXCTL);
    if ((txControl & TUNDRO_TSYNC_STAMP_LATCHED) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Valid Bit not set for Tx: %08X\n", txControl);
        return HWA_REGISTER_TEST_FAILED;
    }
    const u32 rxHigh = _HwaReadMacReg(handle, TUNDRO_RXSTMPH);
    const u32 rxLow = _HwaReadMacReg(handle, TUNDRO_RXSTMPL);
    // Only both halves being 0 fails: a time below 2^32 properly has a high word of 0.
    if (rxHigh == 0 && rxLow == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Timestamp is 0 for Rx: %08X'%08X\n", rxHigh, rxLow);
        return HWA_REGISTER_TEST_FAILED;
    }
    const u32 txHigh = _HwaReadMacReg(handle, TUNDRO_TXSTMPH);
    const u32 txLow = _HwaReadMacReg(handle, TUNDRO_TXSTMPL);
    if (txHigh == 0 && txLow == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Timestamp is 0 for Tx: %08X'%08X\n", txHigh, txLow);
        return HWA_REGISTER_TEST_FAILED;
    }
    return HWA_SUCCESS;
}
