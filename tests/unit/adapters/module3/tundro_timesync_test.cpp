// IEEE 1588 time synchronisation of the 10-gigabit adapters on the model's clock: the increment from a
// clock period, the rate adjustment and its clamp, the two step paths, setting the time, switching
// stamping on and off, the stamp latches (latched, held, released) and the stamp check.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_timesync.h"
#include "tundro_fixture.h"

namespace tundro_timesync_test {

using tundrotest::TundroTest;

class TundroTimesync : public TundroTest {
  protected:
    void Start(const std::string& chip) {
        Boot(chip);
        ASSERT_EQ(Open(), 0u);
    }
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
    void Poke(u32 offset, u32 value) { Model().registers().poke(offset, value); }
    HWA_TIME_VALUE Period() {
        HWA_TIME_VALUE period{};
        EXPECT_EQ(HwaGetTimesyncClockPeriod(handle_, &period), 0u);
        return period;
    }
    u64 Time() {
        u64 time = 0;
        EXPECT_EQ(HwaGetTimesyncSystemTime(handle_, &time), 0u);
        return time;
    }
    // The time stands (no increment) at `time`.
    void HoldTimeAt(u64 time) {
        Poke(TUNDRO_TIMINCA, 0);
        ASSERT_EQ(_HwaTundroSetTimesyncSystemTime(handle_, time), 0u);
    }
};

TEST_F(TundroTimesync, IncrementFromTheClockPeriod) {
    struct Case {
        HWA_TIME_VALUE period;
        u32 word;
        HWA_TIME_VALUE configured; // the configuration's period afterwards
    };
    const Case cases[] = {
        {{1, 2}, 0x1000010, {1, 2}},
        {{16, 2}, 0x1000001, {16, 2}},
        {{1, 0}, 0x1F42400, {1, 0}}, // the reference brought down to 16,000,000 at exponent 0
        // The period above the reference, or none: one per tick, the period becomes the reference.
        {{17, 2}, 0x1000001, {16, 2}},
        {{0, 2}, 0x1000001, {16, 2}},
        {{2, 3}, 0x1000001, {16, 2}},
        // A quotient too large for the field does not spill into the increment's period.
        {{1, -1}, 0x1FFFFFF, {1, -1}},
    };
    Start("t105");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.period.Value << " at " << c.period.Unit);
        ASSERT_EQ(HwaSetTimesyncClockPeriod(handle_, &c.period), 0u);
        ASSERT_EQ(_HwaTundroSetTimesyncIncrement(handle_, &c.period), 0u);
        EXPECT_EQ(Peek(TUNDRO_TIMINCA), c.word);
        EXPECT_EQ(Period().Value, c.configured.Value);
        EXPECT_EQ(Period().Unit, c.configured.Unit);
    }
}

TEST_F(TundroTimesync, RateAdjustmentStaysWithinTheField) {
    struct Case {
        u64 scale;
        s64 delta;
        u32 increment; // from 16
    };
    const Case cases[] = {
        {100, 50, 24},
        {100, -50, 8},
        {100, 0, 16},
        {1, -16, 1},
        {1, -1000, 1},
        {1, 0xFFFFFF, 0xFFFFFF},
        // Corrections whose product or sum leaves 32 bits still end at the top of the field.
        {1, s64(1) << 31, 0xFFFFFF},
        {1, std::numeric_limits<s64>::max(), 0xFFFFFF},
        {1, std::numeric_limits<s64>::min(), 1},
    };
    Start("t105");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.delta);
        Poke(TUNDRO_TIMINCA, TUNDRO_TIMINCA_PERIOD_ONE | 16);
        ASSERT_EQ(HwaAdjustTimesyncFrequency(handle_, c.scale, c.delta), 0u);
        EXPECT_EQ(Peek(TUNDRO_TIMINCA), TUNDRO_TIMINCA_PERIOD_ONE | c.increment);
    }
    Poke(TUNDRO_TIMINCA, 0x02000020);
    EXPECT_EQ(HwaAdjustTimesyncFrequency(handle_, 0, 5), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Peek(TUNDRO_TIMINCA), 0x02000020u) << "nothing written";
}

TEST_F(TundroTimesync, StepsSplitAtTheAdjustmentRegistersLimit) {
    struct Case {
        const char* chip;
        s64 delta;
        std::vector<u32> low, high; // the writes to the adjustment registers
    };
    const u64 start = 0x100000000ull;
    const Case cases[] = {
        // From the t105: large steps set the time, small ones go through the one adjustment word.
        {"t105", 0x8000000, {}, {}},
        {"t105", -0x8000000, {}, {}},
        {"t105", 0x7FFFFFF, {0x7FFFFFF}, {}},
        {"t105", -5, {0x80000005}, {}},
        {"t105", 0, {}, {}},
        {"t106_x", 0x7FFFFFF, {0x7FFFFFF}, {}},
        // Before: the magnitude in both words, the sign in the high one's bit 31, zero included.
        {"t104", 0, {0}, {0}},
        {"t104", -0x100000003ll, {3}, {0x80000001}},
        {"t102", 0x8000000, {0x8000000}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " " << c.delta);
        Start(c.chip);
        HoldTimeAt(start);
        hwahost::sim::ClearTrace();
        ASSERT_EQ(HwaAdjustTimesyncSystemTime(handle_, c.delta), 0u);
        EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_TIMADJL), c.low);
        EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_TIMADJH), c.high);
        EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_SYSTIMH).size(),
                  c.low.empty() && c.delta != 0 ? 1u : 0u);
        EXPECT_EQ(Time(), start + u64(c.delta));
    }
}

TEST_F(TundroTimesync, TheTimeIsHeldWhileSetAndRunsByTheIncrement) {
    Start("t105");
    Poke(TUNDRO_TSAUXC, 0x00000005);
    Poke(TUNDRO_TIMINCA, TUNDRO_TIMINCA_PERIOD_ONE | 16); // 16 per 16 ns tick
    hwahost::sim::ClearTrace();
    ASSERT_EQ(_HwaTundroSetTimesyncSystemTime(handle_, 0x123456789Aull), 0u);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_TSAUXC), (std::vector<u32>{0x80000005, 0x00000005}));
    EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_SYSTIML), (std::vector<u32>{0x3456789A}));
    EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_SYSTIMH), (std::vector<u32>{0x12}));
    const u64 before = Time();
    EXPECT_GE(before, 0x123456789Aull);
    HwaDelayMicroseconds(100);
    const u64 after = Time();
    EXPECT_GE(after - before, 100000u) << "a nanosecond per nanosecond";
    EXPECT_LT(after - before, 101000u);
    // Held, it stands.
    ASSERT_EQ(HwaWriteMacRegister32(handle_, TUNDRO_TSAUXC, TUNDRO_TSAUXC_HOLD_TIME), 0u);
    const u64 held = Time();
    HwaDelayMicroseconds(100);
    EXPECT_EQ(Time(), held);
}

TEST_F(TundroTimesync, SwitchingStampingOnAndOff) {
    struct Case {
        const char* chip;
        u32 mode;
        u32 messageTypes;
        s32 unit;       // the default period's unit
        bool auxiliary; // TSAUXC bit 31 follows the switch
    };
    for (const Case& c : {Case{"t105", 0, TUNDRO_RXMTRL_MODE_0, 2, true}, Case{"t106_a", 1, 0, 2, true},
                          Case{"t104", 0, TUNDRO_RXMTRL_MODE_0, 0, false}, Case{"t102", 3, 0, 0, false}}) {
        SCOPED_TRACE(c.chip);
        Start(c.chip);
        ASSERT_EQ(_HwaTundroSetDefaultTimesyncConfiguration(handle_), 0u);
        EXPECT_EQ(Period().Value, 1u);
        EXPECT_EQ(Period().Unit, c.unit);
        ASSERT_EQ(HwaSetTimesyncMode(handle_, c.mode), 0u);
        Poke(TUNDRO_TSAUXC, TUNDRO_TSAUXC_HOLD_TIME | 0x10);
        ASSERT_EQ(_HwaTundroConfigureTimesync(handle_, 0, 1), 0u);
        EXPECT_EQ(Peek(TUNDRO_TSYNCTXCTL), TUNDRO_TSYNC_STAMP_ENABLE);
        EXPECT_EQ(Peek(TUNDRO_TSYNCRXCTL), TUNDRO_TSYNC_STAMP_ENABLE);
        EXPECT_EQ(Peek(TUNDRO_TIMINCA), c.unit == 2 ? 0x1000010u : 0x1F42400u);
        EXPECT_EQ(Peek(TUNDRO_ETQF(0)), TUNDRO_ETQF_TIMESYNC_FILTER);
        EXPECT_EQ(Peek(TUNDRO_RXMTRL), c.messageTypes);
        EXPECT_EQ(Peek(TUNDRO_TSAUXC), c.auxiliary ? 0x10u : TUNDRO_TSAUXC_HOLD_TIME | 0x10);

        ASSERT_EQ(_HwaTundroConfigureTimesync(handle_, 0, 0), 0u);
        EXPECT_EQ(Peek(TUNDRO_TSYNCTXCTL), 0u);
        EXPECT_EQ(Peek(TUNDRO_TSYNCRXCTL), 0u);
        EXPECT_EQ(Peek(TUNDRO_TSAUXC), TUNDRO_TSAUXC_HOLD_TIME | 0x10) << "held again, or never touched";
        EXPECT_FALSE(Model().latchTxTimestamp()) << "stamping is off";
    }
    // Laying the defaults down first replaces a configured period.
    Start("t105");
    const HWA_TIME_VALUE odd{3, 1};
    ASSERT_EQ(HwaSetTimesyncClockPeriod(handle_, &odd), 0u);
    ASSERT_EQ(_HwaTundroConfigureTimesync(handle_, 1, 1), 0u);
    EXPECT_EQ(Period().Value, 1u);
    EXPECT_EQ(Period().Unit, 2);

    Start("t101");
    EXPECT_EQ(_HwaTundroConfigureTimesync(handle_, 1, 1), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(_HwaTundroConfigureTimesync(handle_, 0, 0), HWA_FEATURE_NOT_SUPPORTED);
    u64 stamp = 1;
    EXPECT_EQ(HwaGetTxTimestamp(handle_, &stamp), HWA_NOT_IMPLEMENTED) << "no time-sync operations";
}

TEST_F(TundroTimesync, StampsAreHeldUntilTheirHighWordIsRead) {
    Start("t102");
    ASSERT_EQ(_HwaTundroConfigureTimesync(handle_, 1, 1), 0u);
    HoldTimeAt(0x0000000500000007ull);

    // Transmit: latched once, a second frame finds the latch taken; the low word alone keeps it.
    ASSERT_TRUE(Model().latchTxTimestamp());
    ASSERT_EQ(_HwaTundroSetTimesyncSystemTime(handle_, 0x900000009ull), 0u);
    EXPECT_FALSE(Model().latchTxTimestamp());
    u32 low = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, TUNDRO_TXSTMPL, &low), 0u);
    EXPECT_EQ(low, 7u);
    EXPECT_NE(Peek(TUNDRO_TSYNCTXCTL) & TUNDRO_TSYNC_STAMP_LATCHED, 0u);
    u64 stamp = 0;
    ASSERT_EQ(HwaGetTxTimestamp(handle_, &stamp), 0u);
    EXPECT_EQ(stamp, 0x0000000500000007ull) << "the first frame's time";
    EXPECT_EQ(HwaGetTxTimestamp(handle_, &stamp), HWA_NO_TIMESTAMP) << "released";
    EXPECT_EQ(stamp, 0u);
    EXPECT_EQ(HwaClearTxTimestamp(handle_), HWA_NO_TIMESTAMP);

    // Receive, with the frame's sequence id; a clear releases it as well.
    ASSERT_TRUE(Model().latchRxTimestamp(0xBEEF));
    u16 id = 0;
    ASSERT_EQ(HwaGetRxTimestampSequenceId(handle_, &id), 0u);
    EXPECT_EQ(id, 0xBEEFu);
    ASSERT_EQ(HwaClearRxTimestamp(handle_), 0u);
    EXPECT_EQ(HwaGetRxTimestamp(handle_, &stamp), HWA_NO_TIMESTAMP);
    ASSERT_TRUE(Model().latchRxTimestamp(1));
    ASSERT_EQ(HwaGetRxTimestamp(handle_, &stamp), 0u);
    EXPECT_EQ(stamp, 0x900000009ull);

    // Switching stamping on again lets go of stamps left from before.
    ASSERT_TRUE(Model().latchTxTimestamp());
    ASSERT_TRUE(Model().latchRxTimestamp(2));
    ASSERT_EQ(_HwaTundroConfigureTimesync(handle_, 0, 1), 0u);
    EXPECT_EQ(HwaClearTxTimestamp(handle_), HWA_NO_TIMESTAMP);
    EXPECT_EQ(HwaClearRxTimestamp(handle_), HWA_NO_TIMESTAMP);
}

TEST_F(TundroTimesync, TheStampCheckLooksAtTheReceiveSideFirst) {
    Start("t104");
    ASSERT_EQ(_HwaTundroConfigureTimesync(handle_, 1, 1), 0u);
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS);
    struct Case {
        bool tx, rx;
        u64 time;
        const char* message;
    };
    for (const Case& c : {Case{true, false, 5, "Valid Bit not set for Rx: 00000010"},
                          Case{false, true, 5, "Valid Bit not set for Tx: 00000010"},
                          Case{true, true, 0, "Timestamp is 0 for Rx: 00000000'00000000"},
                          Case{true, true, 0x100000002ull, nullptr}}) {
        SCOPED_TRACE(testing::Message() << c.tx << c.rx << " " << c.time);
        (void)HwaClearTxTimestamp(handle_);
        (void)HwaClearRxTimestamp(handle_);
        HoldTimeAt(c.time);
        if (c.tx) {
            ASSERT_TRUE(Model().latchTxTimestamp());
        }
        if (c.rx) {
            ASSERT_TRUE(Model().latchRxTimestamp(9));
        }
        (void)Messages();
        EXPECT_EQ(HwaCheckTimesyncTimestamps(handle_), c.message != nullptr ? HWA_REGISTER_TEST_FAILED : 0u);
        const std::vector<std::string> lines = Messages();
        if (c.message != nullptr)
            EXPECT_TRUE(Contains(lines, c.message));
        else
            EXPECT_TRUE(lines.empty());
    }
    // A zero transmit stamp beside a good receive stamp.
    (void)HwaClearTxTimestamp(handle_);
    (void)HwaClearRxTimestamp(handle_);
    HoldTimeAt(0);
    ASSERT_TRUE(Model().latchTxTimestamp());
    HoldTimeAt(3);
    ASSERT_TRUE(Model().latchRxTimestamp(9));
    (void)Messages();
    EXPECT_EQ(HwaCheckTimesyncTimestamps(handle_), HWA_REGISTER_TEST_FAILED);
    EXPECT_TRUE(Contains(Messages(), "Timestamp is 0 for Tx: 00000000'00000000"));
}

} // namespace tundro_timesync_test
