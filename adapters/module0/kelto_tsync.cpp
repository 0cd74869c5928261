// IEEE 1588 time synchronisation of the gigabit adapter: the system time, its increment, frequency and
// offset adjustment, the target time that drives the clock output, the latched transmit and receive
// time stamps, the set-up the offload mode's time-sync bit runs, and the time-stamp check of the
// diagnostics' support test.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "shared/vesk_regs.h"

namespace {

// The clock a period is measured against: 16 ns ticks below library MAC 64, 1 ns from 64.
constexpr HWA_TIME_VALUE kIncrementBase = {16, 2};
constexpr HWA_TIME_VALUE kIncrementBase64 = {1, 2};
// The unit SetDefaultTimesyncConfiguration hands to the shared clock set-up. G126-class MACs get 2
// instead, the same unit number the two bases above carry.
constexpr s32 kDefaultUnit = 0;
constexpr s32 kDefaultUnit64 = 2;
constexpr unsigned kRateShift = 35; // from library MAC 64 the rate correction is in 2^-35
// The largest step, either way, that AdjustTimesyncSystemTime68 gives to the adjustment register.
// It is below 2^30, so a magnitude that passes the test fits in 32 bits.
constexpr u64 kShortAdjustLimit = 999999900ull;
// The check that brings the count to this number fails, so 99 misses in a row pass and the 100th
// does not.
constexpr u32 kToleratedChecks = 100;

// Negates in unsigned arithmetic, so the most negative s64 gives 2^63 instead of overflowing.
u64 Magnitude(s64 value) {
    return value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
}

// The get and clear operations: the handle, the output pointer when there is one, then the stamp.
HWA_STATUS StampOperation(HWA_ADAPTER_HANDLE handle, bool transmit, bool get, u64* stamp) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The clear operations pass NULL on purpose, so a missing pointer is an error for a get alone.
    if (get && stamp == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return transmit ? _HwaTakeLatchedTimestamp(adapter, VESK_TSYNCTXCTL, VESK_TSYNC_STAMP_LATCHED,
                                               VESK_TX_STAMP_LOW, VESK_TX_STAMP_HIGH, stamp)
                    : _HwaTakeLatchedTimestamp(adapter, VESK_TSYNCRXCTL, VESK_TSYNC_STAMP_LATCHED,
                                               VESK_RX_STAMP_LOW, VESK_RX_STAMP_HIGH, stamp);
}

// Sign-magnitude 32-bit value (bit 31 the sign) and back.
s64 FromSignMagnitude(u32 value) {
    // The magnitude is widened to s64 before the sign is applied, so 5 with the sign bit set gives
    // -5, and a sign bit with no magnitude gives plain 0.
    const s64 magnitude = value & VESK_TIME_MAGNITUDE_MASK;
    return (value & VESK_TIME_SIGN) != 0 ? -magnitude : magnitude;
}
u32 ToSignMagnitude(s32 value) {
    if (value < 0) {
        // The negation is done in 64 bits because the most negative s32 has no positive
        // counterpart. The one caller clamps to the magnitude mask first, so the masking here
        // drops nothing.
        return VESK_TIME_SIGN | (static_cast<u32>(0 - static_cast<s64>(value)) & VESK_TIME_MAGNITUDE_MASK);
    }
    return static_cast<u32>(value);
}

} // namespace

// ---- configuration and set-up
// -------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoSetDefaultTimesyncConfiguration(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaSetDefaultTimesyncClock(
        handle, _HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G126_CLASS) ? kDefaultUnit64 : kDefaultUnit);
}

// Runs when the offload mode's time-sync bit changes. Defaults come first, then either the
// stamping is switched off or the increment, the target and the PTP frame filters are programmed,
// and stale stamps are released last. The statuses of the individual steps are dropped: an error
// from here means a bad handle or a MAC without time sync.
HWA_STATUS _HwaKeltoSetupTimesync(HWA_ADAPTER_HANDLE handle, BOOLEAN loadDefaults, u8 enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    // Tested before anything is stored or written, so an unsupported MAC keeps its configuration
    // and registers as they were.
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_TIMESYNC)) {
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    // Must come before the configuration is used below. It also runs when time sync is being
    // switched off.
    if (loadDefaults) {
        (void)_HwaKeltoSetDefaultTimesyncConfiguration(handle);
    }
    // Takes away the enable bit alone and writes the other control bits back as read. The enable
    // path below writes the whole register instead.
    if (enable == 0) {
        (void)HwaWriteMacRegister32(adapter, VESK_TSYNCTXCTL,
                                    _HwaReadMacReg(adapter, VESK_TSYNCTXCTL) & ~VESK_TSYNC_STAMP_ENABLE);
        (void)HwaWriteMacRegister32(adapter, VESK_TSYNCRXCTL,
                                    _HwaReadMacReg(adapter, VESK_TSYNCRXCTL) & ~VESK_TSYNC_STAMP_ENABLE);
        // Let go of any stamp still latched.
        (void)_HwaReadMacReg(adapter, VESK_RX_STAMP_HIGH);
        (void)_HwaReadMacReg(adapter, VESK_TX_STAMP_HIGH);
        return HWA_SUCCESS;
    }

    (void)HwaWriteMacRegister32(adapter, VESK_TSYNCTXCTL, VESK_TSYNC_STAMP_ENABLE);
    (void)HwaWriteMacRegister32(adapter, VESK_TSYNCRXCTL, VESK_TSYNC_STAMP_ENABLE);
    // A reference to the adapter's own configuration, not a copy: the increment functions below
    // may replace its ClockPeriod. They receive the period by value, so that replacement does not
    // disturb the argument they are working on.
    const HWA_TIMESYNC_CONFIG& config = adapter->TimesyncConfig;
    const u8 clockOutput = static_cast<u8>(config.OutputValue);
    // Three cases: the g125 counts in 16 ns ticks and has a target to reset, the G126 class has
    // the same target but the 1 ns clock, and the remaining MACs get an increment and no target
    // set-up.
    if (mac == HWA_KELTO_MAC_G125) {
        (void)_HwaKeltoSetTimesyncIncrement(handle, config.ClockPeriod);
        (void)_HwaKeltoResetTimesyncTarget(handle, clockOutput);
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
        (void)_HwaKeltoSetTimesyncIncrement64(handle, config.ClockPeriod);
        (void)_HwaKeltoResetTimesyncTarget(handle, clockOutput);
    } else {
        (void)_HwaKeltoSetTimesyncIncrement(handle, config.ClockPeriod);
    }

    // Which frames are PTP frames.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G125_FILTERS)) {
        (void)HwaWriteMacRegister32(adapter, VESK_ETQF, VESK_ETQF_PTP);
        (void)HwaWriteMacRegister32(adapter, VESK_ETHERTYPE_FILTER0_COMPANION,
                                    config.Mode == 0 ? VESK_ETHERTYPE_FILTER0_COMPANION_MODE0 : 0);
    } else {
        // MACs without the g125 filters select PTP frames with this one register; Mode 0 has its
        // own value and the other modes share one.
        const u32 frameType = config.Mode == 0 ? VESK_PTP_FRAME_TYPE_MODE0 : VESK_PTP_FRAME_TYPE_OTHER;
        (void)HwaWriteMacRegister32(adapter, VESK_PTP_FRAME_TYPE, frameType);
        if (mac == HWA_KELTO_MAC_G112) {
            (void)HwaWriteMacRegister32(adapter, VESK_PTP_FRAME_TYPE, frameType);
        }
    }

    // Let go of any stamp latched before.
    (void)_HwaReadMacReg(adapter, VESK_RX_STAMP_HIGH);
    (void)_HwaReadMacReg(adapter, VESK_TX_STAMP_HIGH);
    (void)_HwaReadMacReg(adapter, VESK_RX_ATTRIBUTES);
    (void)_HwaReadMacReg(adapter, VESK_TSYNCTXCTL);
    (void)_HwaReadMacReg(adapter, VESK_TSYNCRXCTL);
    (void)_HwaReadMacReg(adapter, VESK_TSYNCRXCTL);
    return HWA_SUCCESS;
}

// ---- increment and frequency
// ----------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoSetTimesyncIncrement(HWA_ADAPTER_HANDLE handle, HWA_TIME_VALUE clockPeriod) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A local copy, because the alignment takes both values by address and the constant must stay
    // as it is. After it the two Values can be compared and divided directly.
    HWA_TIME_VALUE base = kIncrementBase;
    (void)HwaAlignTimeValues(&base, &clockPeriod);
    // The register gets how many time units one 16 ns tick adds: a period of 1 ns gives 16 / 1 =
    // 16, 8 ns gives 2, and 16 ns gives 1. The division drops any remainder, so 5 ns gives 3. A
    // period of 32 ns would give 0 and stop the time, and a period of 0 would divide by zero; both
    // take the other branch.
    if (base.Value >= clockPeriod.Value && clockPeriod.Value > 0) {
        (void)HwaWriteMacRegister32(adapter, VESK_TIME_INCREMENT,
                                    static_cast<u32>(base.Value / clockPeriod.Value) |
                                        VESK_TIME_INCREMENT_PERIOD_ONE);
    } else {
        // A period the 16 ns clock cannot count: the time counts whole ticks instead.
        adapter->TimesyncConfig.ClockPeriod = base;
        (void)HwaWriteMacRegister32(adapter, VESK_TIME_INCREMENT, VESK_TIME_INCREMENT_PERIOD_ONE | 1u);
    }
    return HWA_SUCCESS;
}

// On these MACs the increment register holds a signed rate correction, not a tick count, so the 0
// written below means the nominal rate. It also discards whatever AdjustTimesyncFrequency64 had
// built up.
HWA_STATUS _HwaKeltoSetTimesyncIncrement64(HWA_ADAPTER_HANDLE handle, HWA_TIME_VALUE clockPeriod) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TIME_VALUE base = kIncrementBase64;
    (void)HwaAlignTimeValues(&base, &clockPeriod);
    // The clock counts 1 ns whatever was asked for, so the configuration is made to say so: a
    // request for 8 ns is stored as 1 ns and still succeeds.
    if (base.Value != clockPeriod.Value || base.Unit != clockPeriod.Unit) {
        adapter->TimesyncConfig.ClockPeriod = base;
    }
    (void)HwaWriteMacRegister32(adapter, VESK_TIME_INCREMENT, 0);
    return HWA_SUCCESS;
}

// The form for MACs whose register holds a tick count: the shared helper scales the value field,
// and the period bit is passed along with it. The helper's result is not handed on.
HWA_STATUS _HwaKeltoAdjustTimesyncFrequency(HWA_ADAPTER_HANDLE handle, u64 scale, s64 delta) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A scale of 0 leaves the rate as it is.
    if (scale == 0) {
        return HWA_SUCCESS;
    }
    (void)_HwaScaleTimeIncrement(handle, VESK_TIME_INCREMENT, VESK_TIME_INCREMENT_VALUE_MASK,
                                 VESK_TIME_INCREMENT_PERIOD_ONE, scale, delta);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoAdjustTimesyncFrequency64(HWA_ADAPTER_HANDLE handle, u64 scale, s64 delta) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Here 0 would be the divisor below, so it is refused, whereas the tick-count form above
    // accepts it as no change.
    if (scale == 0) {
        return HWA_PARAMETER_INVALID;
    }
    // Corrections add up from call to call, because each starts from what the register holds. With
    // delta 1 and scale 1000000 the correction is 2^35 / 1000000 = 34359, rounded toward zero; a
    // second such call leaves 68718, and a call with delta -1 takes 34359 away again.
    const s64 current = FromSignMagnitude(_HwaReadMacReg(adapter, VESK_TIME_INCREMENT));
    // delta x 2^35 / scale in 128 bits (the scale taken as the unsigned value it is): no correction wraps
    // or changes sign, and the sum saturates at the largest magnitude the register holds.
    const __int128 correction = (static_cast<__int128>(delta) * (static_cast<__int128>(1) << kRateShift)) /
                                static_cast<__int128>(scale);
    const __int128 limit = VESK_TIME_MAGNITUDE_MASK;
    // The product is at most 2^63 x 2^35 = 2^98 in magnitude, so neither it nor this sum can
    // overflow 128 bits.
    __int128 sum = static_cast<__int128>(current) + correction;
    // Sign-magnitude reaches equally far both ways, hence one limit for both signs. The clamp has
    // to come before the narrowing to s32 below, which would otherwise cut off high bits.
    if (sum > limit) {
        sum = limit;
    } else if (sum < -limit) {
        sum = -limit;
    }
    return HwaWriteMacRegister32(adapter, VESK_TIME_INCREMENT, ToSignMagnitude(static_cast<s32>(sum)));
}

// ---- system time
// ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoGetTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, u64* time) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (time == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The value of this read is thrown away, so it is there for its effect on the register. Keep
    // it ahead of the two reads that make up the result.
    if (_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G126_CLASS)) {
        (void)_HwaReadMacReg(adapter, VESK_SYSTIME_FRACTION);
    }
    const u32 low = _HwaReadMacReg(adapter, VESK_SYSTIME_LOW);
    const u32 high = _HwaReadMacReg(adapter, VESK_SYSTIME_HIGH);
    *time = (static_cast<u64>(high) << 32) | low;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSetTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, u64 time) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The helper gets the target control register because the hold bit lives there, next to the
    // armed bit that UpdateTimesyncTargetTime uses. ResetTimesyncTarget clears the same hold bit.
    _HwaWriteHeldSystemTime(adapter, VESK_TARGET_CONTROL, VESK_TARGET_HOLD, VESK_SYSTIME_LOW,
                            VESK_SYSTIME_HIGH, time);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoAdjustTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, s64 delta) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The sign bit is passed separately because the hardware takes the adjustment as a magnitude
    // and a sign, not in two's complement.
    _HwaWriteTwoWordTimeAdjustment(adapter, VESK_TIME_ADJUST_LOW, VESK_TIME_ADJUST_HIGH, VESK_TIME_SIGN,
                                   delta);
    return HWA_SUCCESS;
}

// The form for MACs that take the adjustment in a single register. Small steps go there; larger
// ones become a read and a rewrite of the system time.
HWA_STATUS _HwaKeltoAdjustTimesyncSystemTime68(HWA_ADAPTER_HANDLE handle, s64 delta) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u64 magnitude = Magnitude(delta);
    if (magnitude > kShortAdjustLimit) {
        // Too far for the adjustment register: set the time itself.
        u64 time = 0;
        (void)HwaGetTimesyncSystemTime(handle, &time);
        // Unsigned addition wraps modulo 2^64, so a negative delta subtracts: a time of 5000000000
        // with a delta of -2000000000 becomes 3000000000.
        return _HwaKeltoSetTimesyncSystemTime(handle, time + static_cast<u64>(delta));
    }
    u32 value = static_cast<u32>(magnitude) & VESK_TIME_ADJUST_SHORT_MASK;
    // Only the sign is added here, since the value already holds the magnitude: -250 is written as
    // 250 with the sign bit set.
    if (delta < 0) {
        value |= VESK_TIME_SIGN;
    }
    // A delta of 0 leaves the register untouched and still succeeds.
    if (value != 0) {
        (void)HwaWriteMacRegister32(adapter, VESK_TIME_ADJUST_LOW, value);
    }
    return HWA_SUCCESS;
}

// ---- target time
// ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoResetTimesyncTarget(HWA_ADAPTER_HANDLE handle, u8 clockOutput) {
    // Zeroing the target puts it behind a running clock, so the next UpdateTimesyncTargetTime
    // works out a new one even if the armed bit is still set. Apart from the hold bit, the control
    // bits are written back as read.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)HwaWriteMacRegister32(adapter, VESK_CLOCK_OUTPUT, clockOutput != 0 ? VESK_CLOCK_OUTPUT_ON : 0);
    (void)HwaWriteMacRegister32(adapter, VESK_TARGET_LOW, 0);
    (void)HwaWriteMacRegister32(adapter, VESK_TARGET_HIGH, 0);
    (void)HwaWriteMacRegister32(adapter, VESK_TARGET_CONTROL,
                                _HwaReadMacReg(adapter, VESK_TARGET_CONTROL) & ~VESK_TARGET_HOLD);
    return HWA_SUCCESS;
}

// Meant to be called again and again: each call keeps the armed target if it is still good, or
// else tries to arm the next edge. Success does not mean that a target was armed.
HWA_STATUS _HwaKeltoUpdateTimesyncTargetTime(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u64 period = static_cast<u64>(adapter->TimesyncConfig.HalfPeriod);
    // The period is the divisor below, so 0 has to be refused first.
    if (period == 0) {
        return HWA_PARAMETER_INVALID;
    }
    // Kept for the write that arms the target, so that the other control bits survive it.
    const u32 control = _HwaReadMacReg(adapter, VESK_TARGET_CONTROL);
    // A target worked out from a time that was never read would be armed at the wrong moment.
    u64 time = 0;
    const HWA_STATUS read = HwaGetTimesyncSystemTime(handle, &time);
    if (read != HWA_SUCCESS) {
        return read;
    }

    // Stays true when no target is armed, since there is then nothing to keep.
    bool renew = true;
    if ((control & VESK_TARGET_ARMED) != 0) {
        const u32 targetHigh = _HwaReadMacReg(adapter, VESK_TARGET_HIGH);
        const u32 targetLow = _HwaReadMacReg(adapter, VESK_TARGET_LOW);
        const u64 target = (static_cast<u64>(targetHigh) << 32) | targetLow;
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "SystemTime   %08X'%08X\n", static_cast<u32>(time >> 32),
                            static_cast<u32>(time));
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "TargetTime   %08X'%08X\n", targetHigh, targetLow);
        // An armed target is kept while it lies from now to one period ahead. With a period of 500
        // and a time of 1200, a target of 1500 stays; if the time is then set back to 200, the
        // target is 1300 ahead and is replaced. The first test also keeps the unsigned subtraction
        // from wrapping.
        renew = time > target || target - time > period;
    }
    if (renew) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Reset\n");
        // The first multiple of the period strictly after now: with a period of 500, a time of
        // 1200 gives (2 + 1) x 500 = 1500, and a time of exactly 1500 gives 2000.
        const u64 target = (time / period + 1) * period;
        // Even multiples of the period give 0 and odd ones 1: 1500 / 500 = 3 gives 1.
        const u64 phase = (target / period) % 2;
        // Each target toggles the clock output: arm only the edge that gives the output's level its phase.
        const bool pinHigh = (_HwaReadMacReg(adapter, VESK_CTRL) & VESK_CTRL_SWDPIN0) != 0;
        // The output must rise at even multiples and fall at odd ones. With the pin high, 1500 is
        // armed and the pin falls there. With the pin low, 1500 is passed over, and a call after
        // it finds 2000, an even multiple, and arms the rise. Both target words go in before the
        // armed bit, so a half-written target is never armed by this write.
        if ((phase == 0 && !pinHigh) || (phase == 1 && pinHigh)) {
            (void)HwaWriteMacRegister32(adapter, VESK_TARGET_LOW, static_cast<u32>(target));
            (void)HwaWriteMacRegister32(adapter, VESK_TARGET_HIGH, static_cast<u32>(target >> 32));
            (void)HwaWriteMacRegister32(adapter, VESK_TARGET_CONTROL, control | VESK_TARGET_ARMED);
        }
    }
    return HWA_SUCCESS;
}

// ---- time stamps
// ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoGetTxTimestamp(HWA_ADAPTER_HANDLE handle, u64* timestamp) {
    return StampOperation(handle, true, true, timestamp);
}

HWA_STATUS _HwaKeltoGetRxTimestamp(HWA_ADAPTER_HANDLE handle, u64* timestamp) {
    return StampOperation(handle, false, true, timestamp);
}

// Goes through the same latched-stamp helper as the get, with no place to put the stamp.
HWA_STATUS _HwaKeltoClearTxTimestamp(HWA_ADAPTER_HANDLE handle) {
    return StampOperation(handle, true, false, NULL);
}

HWA_STATUS _HwaKeltoClearRxTimestamp(HWA_ADAPTER_HANDLE handle) {
    return StampOperation(handle, false, false, NULL);
}

// The sequence number sits in the upper part of the receive attributes register, which
// SetupTimesync also reads to release an old stamp.
HWA_STATUS _HwaKeltoGetRxTimestampSequenceId(HWA_ADAPTER_HANDLE handle, u16* sequenceId) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (sequenceId == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *sequenceId =
        static_cast<u16>(_HwaReadMacReg(adapter, VESK_RX_ATTRIBUTES) >> VESK_RX_ATTRIBUTES_SEQUENCE_SHIFT);
    return HWA_SUCCESS;
}

// The support test's check: both stamps latched and non-zero. A g125 on internal SerDes may miss its
// transmit stamp; that is tolerated, but only 99 times in a row on one adapter.
HWA_STATUS _HwaKeltoCheckTimesyncTimestamps(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Holds the media type and the count of tolerated misses, which lasts from one check to the
    // next.
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    bool tolerated = false;
    // Runs once; the loop is there so that each break still reaches the tolerance bookkeeping
    // after it.
    do {
        const u32 rxControl = _HwaReadMacReg(adapter, VESK_TSYNCRXCTL);
        if ((rxControl & VESK_TSYNC_STAMP_LATCHED) == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Valid Bit not set for Rx 0x%X\n", rxControl);
            status = HWA_REGISTER_TEST_FAILED;
            break;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "TSYNCRXCTL set to Rx 0x%X\n", rxControl);

        const u32 txControl = _HwaReadMacReg(adapter, VESK_TSYNCTXCTL);
        if ((txControl & VESK_TSYNC_STAMP_LATCHED) == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Valid Bit not set for Tx %d\n",
                                static_cast<int>(txControl));
            if (_HwaKeltoGetLibraryMacType(adapter) == HWA_KELTO_MAC_G125 &&
                iface->Hw.phy.media_type == vesk_media_type_internal_serdes) {
                // No break here: a missed transmit stamp excuses nothing on the receive side, so
                // the receive stamp is still checked below.
                tolerated = true;
                iface->TimesyncToleranceCount++;
            } else {
                status = HWA_REGISTER_TEST_FAILED;
                break;
            }
        }

        const u32 rxHigh = _HwaReadMacReg(adapter, VESK_RX_STAMP_HIGH);
        const u32 rxLow = _HwaReadMacReg(adapter, VESK_RX_STAMP_LOW);
        // Both words must be 0 to fail, because a stamp may well have one zero word: shortly after
        // the time starts at 0 the high word is still 0.
        if (rxHigh == 0 && rxLow == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Timestamp is 0 for Rx %d %d\n",
                                static_cast<int>(rxHigh), static_cast<int>(rxLow));
            status = HWA_REGISTER_TEST_FAILED;
            break;
        }

        const u32 txHigh = _HwaReadMacReg(adapter, VESK_TX_STAMP_HIGH);
        const u32 txLow = _HwaReadMacReg(adapter, VESK_TX_STAMP_LOW);
        if (txHigh == 0 && txLow == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Timestamp is 0 for Tx %d %d\n",
                                static_cast<int>(txHigh), static_cast<int>(txLow));
            // A transmit stamp that was never latched may well read 0, so a miss already tolerated
            // is not failed again for it.
            if (!tolerated) {
                status = HWA_REGISTER_TEST_FAILED;
            }
        }
    } while (false);

    // The count went up before this test. Once it reaches the limit, further misses keep failing
    // until a check without a tolerated miss resets it.
    if (tolerated) {
        if (iface->TimesyncToleranceCount >= kToleratedChecks) {
            status = HWA_REGISTER_TEST_FAILED;
        }
    } else {
        // Reached whenever no miss was tolerated, which includes a check that failed because the
        // receive stamp was not latched: that too starts the count again from 0.
        iface->TimesyncToleranceCount = 0;
    }
    return status;
}
