// Module 5 glue: the offload mode switch and IEEE 1588 time synchronisation.
#include "quillo_offload.h"

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_i.h"
#include "quillo_rss.h"
#include "quillo_tools_aq.h"
#include "quillo_txrx.h"
#include "shared/quillo_aq_phy.h"
#include "shared/quillo_regs.h"

namespace {

constexpr u32 kMacConfigErrorMask = HWA_DEBUG_ERRORS | HWA_DEBUG_START_STOP_RESET;

// Offloads the MAC configuration with CRC insertion carries, and the offload enable bit with them.
constexpr u32 kChecksumGroup = HWA_OFFLOAD_IPV4_CHECKSUM | HWA_OFFLOAD_TCP_CHECKSUM | HWA_OFFLOAD_UDP_CHECKSUM |
                               HWA_OFFLOAD_L4_HEADER_CHECKSUM | HWA_OFFLOAD_TSO | HWA_OFFLOAD_RSS;
// Receive offloads switched together; switching them off needs nothing written.
constexpr u32 kReceiveGroup = HWA_OFFLOAD_RX_CHECKSUM_BIT8 | HWA_OFFLOAD_RX_CHECKSUM_BIT9 |
                              HWA_OFFLOAD_RX_CHECKSUM_BIT9_B | HWA_OFFLOAD_RX_OFFLOAD_BIT11;

// Each group waits this long after its own MAC configuration, so a switch that turns on both
// groups takes at least 200 ms.
constexpr u32 kOffloadSettleMs = 100;

// A clock increment is the period in the configured unit × 2^33 / 1000, held in 38 bits.
constexpr u32 kIncrementShift = 33;
constexpr u64 kIncrementDivisor = 1000;
// The largest period that still fits is 31999: 32000 × 2^33 / 1000 is exactly 2^38, one more than
// this limit.
constexpr u64 kIncrementMax = (1ull << 38) - 1;
// Steps up to this size go through the adjust register; larger ones rewrite the system time.
constexpr u64 kLargestAdjustStep = QUILLO_TIME_ADJUST_MAGNITUDE;

// True when at least one of the bits is set, so one member of a group is enough to run that
// group's step.
bool Has(u32 word, u32 bits) {
    return (word & bits) != 0;
}

// The first failure stays the answer: a later step that works must not report the whole change done.
void Take(HWA_STATUS* result, HWA_STATUS step) {
    // The switch starts from HWA_FEATURE_NOT_SUPPORTED, which counts as no answer yet, so a
    // success can replace it. A success can in turn be replaced by a later failure, and that
    // failure then stays.
    if (*result == HWA_SUCCESS || *result == HWA_FEATURE_NOT_SUPPORTED) {
        *result = step;
    }
}

void SetMacConfiguration(HWA_ADAPTER_HANDLE handle, BOOLEAN crc) {
    (void)_HwaQuilloWithToolsAq(handle, [&](quillo_hw* hw) {
        // The frame size is the same in every call; the two callers differ only in the CRC
        // argument. A refused command is logged here and does not reach the caller, which carries
        // on with its remaining steps.
        const quillo_status_code sc = quillo_aq_set_mac_config(hw, HWA_QUILLO_MAX_FRAME_BYTES, crc, 0, FALSE, NULL);
        if (sc != QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(kMacConfigErrorMask, "Error - failed to set mac config (SC %d)\n", sc);
        }
        return HWA_SUCCESS;
    });
}

// The increment of a clock period given in the configured unit; false when it does not fit the register.
bool IncrementOf(u64 period, u64* increment) {
    // The product needs more than 64 bits once the period reaches 2^31, hence the 128-bit type.
    // The division rounds down. A period of 1000 gives 2^33, or 0x200000000.
    const unsigned __int128 wide = (static_cast<unsigned __int128>(period) << kIncrementShift) / kIncrementDivisor;
    if (wide > kIncrementMax) {
        return false;
    }
    *increment = static_cast<u64>(wide);
    return true;
}

// Expects a value within kIncrementMax, which leaves at most 6 bits for the high register.
// 0x200000000 is written as low 0 and high 2.
void WriteIncrement(HWA_ADAPTER_HANDLE handle, u64 increment) {
    _HwaWriteMacReg(handle, QUILLO_INCREMENT_LOW, static_cast<u32>(increment));
    _HwaWriteMacReg(handle, QUILLO_INCREMENT_HIGH, static_cast<u32>(increment >> 32));
}

// Negating the lowest s64 directly would overflow; inverting and adding 1 in unsigned arithmetic
// gives its correct magnitude, 2^63.
u64 Magnitude(s64 value) {
    return value < 0 ? ~static_cast<u64>(value) + 1 : static_cast<u64>(value);
}

} // namespace

// ---- the offload mode ---------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloSetOffloadMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 old = HwaGetOffloadMode(handle);
    // Only bits that differ from the stored mode are acted on. With old 0110 and new 0011, `on` is
    // 0001 and `off` is 0100; the unchanged bit 0010 touches no hardware.
    const u32 on = mode & ~old;
    const u32 off = old & ~mode;
    // This stays the answer when no branch below matches, which includes a call with the mode
    // already in force.
    HWA_STATUS result = HWA_FEATURE_NOT_SUPPORTED;
    if (on != 0) {
        // RSS belongs to this group too, so switching it on first sets the MAC configuration and
        // the enable bit, and only then sets up RSS below.
        if (Has(on, kChecksumGroup)) {
            SetMacConfiguration(handle, TRUE);
            // The enable bit sits in a different register depending on the interface's LinkFlag;
            // only the one that applies is changed.
            if (iface->LinkFlag) {
                (void)_HwaModifyMacReg(handle, QUILLO_PRTMAC_CONFIG, 0, QUILLO_MAC_CONFIG_OFFLOAD_ENABLE);
            } else {
                (void)_HwaModifyMacReg(handle, QUILLO_OFFLOAD_ENABLE, 0, QUILLO_OFFLOAD_ENABLE_BIT);
            }
            HwaDelayMilliseconds(kOffloadSettleMs);
            Take(&result, HWA_SUCCESS);
        }
        if (Has(on, kReceiveGroup)) {
            SetMacConfiguration(handle, FALSE);
            HwaDelayMilliseconds(kOffloadSettleMs);
            Take(&result, HWA_SUCCESS);
        }
        if (Has(on, HWA_OFFLOAD_TIMESYNC)) {
            Take(&result, _HwaQuilloEnableTimesync(handle, FALSE, TRUE));
        }
        if (Has(on, HWA_OFFLOAD_RSS)) {
            Take(&result, _HwaQuilloSetupRss(handle, TRUE));
        }
    }
    // The checksum and TSO bits have no branch here. Switching off only those leaves the result as
    // the first half set it.
    if (off != 0) {
        if (Has(off, HWA_OFFLOAD_TIMESYNC)) {
            Take(&result, _HwaQuilloEnableTimesync(handle, FALSE, FALSE));
        }
        // Nothing is written, but the success has to be recorded: the device layer stores the new
        // mode only on 0.
        if (Has(off, kReceiveGroup)) {
            Take(&result, HWA_SUCCESS);
        }
        if (Has(off, HWA_OFFLOAD_RSS)) {
            Take(&result, _HwaQuilloSetupRss(handle, FALSE));
        }
    }
    return result;
}

HWA_STATUS _HwaQuilloCapabilityQuery(HWA_ADAPTER_HANDLE handle, u32* value) {
    (void)handle;
    (void)value;
    // FALSE has the same number as HWA_SUCCESS, so a 0 from here does not mean that `value` was
    // filled in.
    return FALSE;
}

u32 _HwaQuilloGetMaxFilterCount(HWA_ADAPTER_HANDLE handle, u32 filterType) {
    (void)handle;
    (void)filterType;
    return 0;
}

HWA_STATUS _HwaQuilloSetEtherTypeQueueFilter(HWA_ADAPTER_HANDLE handle, u8 queue, u8 filterIndex, u16 etherType,
                                             s32 enable) {
    (void)handle;
    (void)queue;
    (void)filterIndex;
    (void)etherType;
    (void)enable;
    return HWA_NOT_IMPLEMENTED;
}

// ---- time synchronisation -----------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloEnableTimesync(HWA_ADAPTER_HANDLE handle, BOOLEAN loadDefaults, BOOLEAN on) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The mode switch passes FALSE here, so turning time sync on or off through it keeps the
    // configuration already stored.
    if (loadDefaults) {
        (void)_HwaQuilloSetDefaultTimesyncConfiguration(handle);
    }
    // _HwaModifyMacReg takes the bits to clear and then the bits to set, so the two branches are
    // mirror images and leave the registers' other bits alone.
    if (on) {
        (void)_HwaModifyMacReg(handle, QUILLO_TIMESYNC_CONTROL, 0, QUILLO_TIMESYNC_ENABLE);
        (void)_HwaModifyMacReg(handle, QUILLO_TIMESYNC_RX_CONTROL, 0, QUILLO_TIMESYNC_ENABLE);
    } else {
        (void)_HwaModifyMacReg(handle, QUILLO_TIMESYNC_CONTROL, QUILLO_TIMESYNC_ENABLE, 0);
        (void)_HwaModifyMacReg(handle, QUILLO_TIMESYNC_RX_CONTROL, QUILLO_TIMESYNC_ENABLE, 0);
        // Stamps latched while it ran would block the next ones.
        (void)HwaClearTxTimestamp(handle);
        (void)HwaClearRxTimestamp(handle);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloGetTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, u64* time) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (time == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The low word first: its read holds the high word until that is read.
    const u32 low = _HwaReadMacReg(handle, QUILLO_SYSTIME_LOW);
    const u32 high = _HwaReadMacReg(handle, QUILLO_SYSTIME_HIGH);
    *time = static_cast<u64>(high) << 32 | low;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloGetTxTimestamp(HWA_ADAPTER_HANDLE handle, u64* timestamp) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (timestamp == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The clear call below uses the same helper with NULL to drop the stamp, which is why a NULL
    // from a caller is refused before this point.
    return _HwaTakeLatchedTimestamp(handle, QUILLO_TX_TIMESTAMP_STATUS, QUILLO_TX_TIMESTAMP_LATCHED,
                                    QUILLO_TX_TIMESTAMP_LOW, QUILLO_TX_TIMESTAMP_HIGH, timestamp);
}

HWA_STATUS _HwaQuilloClearTxTimestamp(HWA_ADAPTER_HANDLE handle) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaTakeLatchedTimestamp(handle, QUILLO_TX_TIMESTAMP_STATUS, QUILLO_TX_TIMESTAMP_LATCHED,
                                    QUILLO_TX_TIMESTAMP_LOW, QUILLO_TX_TIMESTAMP_HIGH, NULL);
}

// Reads out every latched receive stamp (each read releases its register); the highest one is the answer.
HWA_STATUS _HwaQuilloGetRxTimestamp(HWA_ADAPTER_HANDLE handle, u64* timestamp) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS result = HWA_NO_TIMESTAMP;
    u64 value = 0;
    // The status is read once, so the loop handles only stamps latched by this moment.
    const u32 latched = _HwaReadMacReg(handle, QUILLO_RX_TIMESTAMP_STATUS);
    // There is no early exit, because every latched register must be read to be released. With
    // bits 0 and 1 set, both are read and register 1's stamp is returned: the highest index wins,
    // not the latest time.
    for (u32 i = 0; i < QUILLO_RX_TIMESTAMP_REGISTERS; i++) {
        if (!Has(latched, 1u << i)) {
            continue;
        }
        const u32 low = _HwaReadMacReg(handle, QUILLO_RX_TIMESTAMP_LOW + QUILLO_RX_TIMESTAMP_STRIDE * i);
        const u32 high = _HwaReadMacReg(handle, QUILLO_RX_TIMESTAMP_HIGH + QUILLO_RX_TIMESTAMP_STRIDE * i);
        value = static_cast<u64>(high) << 32 | low;
        result = HWA_SUCCESS;
    }
    // NULL is allowed so that the clear call can drain the registers. With nothing latched, the
    // caller gets 0 along with HWA_NO_TIMESTAMP.
    if (timestamp != NULL) {
        *timestamp = value;
    }
    return result;
}

HWA_STATUS _HwaQuilloClearRxTimestamp(HWA_ADAPTER_HANDLE handle) {
    // Clearing when nothing is latched therefore returns HWA_NO_TIMESTAMP, which is not a fault.
    return _HwaQuilloGetRxTimestamp(handle, NULL);
}

HWA_STATUS _HwaQuilloAdjustTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, s64 delta) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u64 magnitude = Magnitude(delta);
    if (magnitude > kLargestAdjustStep) {
        u64 time = 0;
        (void)HwaGetTimesyncSystemTime(handle, &time);
        // Unsigned wrap-around makes this work for negative steps as well: a delta of -5 becomes
        // 2^64 - 5, and adding it takes 5 off the time.
        time += static_cast<u64>(delta);
        _HwaWriteMacReg(handle, QUILLO_SYSTIME_LOW, static_cast<u32>(time));
        _HwaWriteMacReg(handle, QUILLO_SYSTIME_HIGH, static_cast<u32>(time >> 32));
        return HWA_SUCCESS;
    }
    if (magnitude != 0) {
        // The register takes a magnitude and a direction flag, not a two's complement number: -5
        // is written as 5 with the subtract bit. The cast loses nothing, since larger magnitudes
        // have already returned above.
        const u32 word = static_cast<u32>(magnitude) | (delta < 0 ? QUILLO_TIME_ADJUST_SUBTRACT : 0);
        _HwaWriteMacReg(handle, QUILLO_TIME_ADJUST, word);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloAdjustTimesyncFrequency(HWA_ADAPTER_HANDLE handle, u64 interval, s64 meanOffset) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Also keeps the division by `interval` below from dividing by zero.
    if (interval == 0) {
        return HWA_SUCCESS;
    }
    const u64 increment = static_cast<u64>(_HwaReadMacReg(handle, QUILLO_INCREMENT_HIGH) & QUILLO_INCREMENT_HIGH_MASK)
                              << 32 |
                          _HwaReadMacReg(handle, QUILLO_INCREMENT_LOW);
    // The increments of the periods SetTimesyncIncrement accepts bound the correction, both ways: a negative
    // offset slows the clock (it is not an unsigned quotient that would race it to the limit).
    HWA_TIMESYNC_CONFIG config{};
    (void)HwaGetTimesyncConfiguration(handle, &config);
    // Without a configured period there is no bound but the register's width.
    const u64 period = config.ClockPeriod.Value;
    u64 lowest = 0;
    u64 highest = kIncrementMax;
    if (period != 0) {
        // Half the period either way: a period of 1000 allows 500 to 1500, so increments from 2^32
        // to 3 × 2^32. An odd period of 5 allows 3 to 7. A bound too large for the register
        // becomes kIncrementMax.
        if (!IncrementOf(period - period / 2, &lowest)) {
            lowest = kIncrementMax;
        }
        if (!IncrementOf(period + period / 2, &highest)) {
            highest = kIncrementMax;
        }
    }
    // Dividing the magnitude rounds both directions towards zero: an offset of -35 over an
    // interval of 10 takes 3 off the increment, and an offset smaller than the interval changes it
    // by 0.
    const u64 change = Magnitude(meanOffset) / interval;
    u64 value = 0;
    if (meanOffset >= 0) {
        // `change > highest` is tested first so that `highest - change` cannot wrap below zero.
        // The branch for negative offsets stops at 0 for the same reason.
        value = change > highest || increment > highest - change ? highest : increment + change;
    } else {
        value = change > increment ? 0 : increment - change;
    }
    // The increment read from the registers may already lie outside the bounds, so both limits are
    // applied whichever way the offset points.
    if (value < lowest) {
        value = lowest;
    }
    if (value > highest) {
        value = highest;
    }
    WriteIncrement(handle, value);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloSetTimesyncIncrement(HWA_ADAPTER_HANDLE handle, HWA_TIME_VALUE clockPeriod) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TIMESYNC_CONFIG config{};
    (void)HwaGetTimesyncConfiguration(handle, &config);
    const HWA_TIME_VALUE configured = config.ClockPeriod;
    HWA_TIME_VALUE period = clockPeriod;
    // Alignment may rewrite both of its arguments, so it gets a copy and `configured` keeps the
    // original unit for the comparison.
    HWA_TIME_VALUE copy = configured;
    (void)HwaAlignTimeValues(&period, &copy);
    // A period finer than the configured unit moved the copy to its unit.
    if (copy.Unit != configured.Unit) {
        return HWA_PARAMETER_INVALID;
    }
    // The same range as in the frequency adjustment: a configured 1000 accepts 500 to 1500, and a
    // configured 0 accepts only 0.
    const u64 half = copy.Value / 2;
    if (period.Value < copy.Value - half || period.Value > copy.Value + half) {
        return HWA_PARAMETER_INVALID;
    }
    u64 increment = 0;
    // A period can be in range and still not fit the register: with 30000 configured, 40000 passes
    // the check above but needs more than 38 bits. The registers are written only after every
    // check has passed.
    if (!IncrementOf(period.Value, &increment)) {
        return HWA_PARAMETER_INVALID;
    }
    WriteIncrement(handle, increment);
    return HWA_SUCCESS;
}
