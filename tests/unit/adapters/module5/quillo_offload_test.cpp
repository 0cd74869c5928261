// The 40-gigabit offload mode switch and IEEE 1588 time synchronisation against the simulated controller:
// what switching each offload on and off sends and writes, the time-stamp latches, the system time's
// adjustment and the clock increment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "module5/quillo_offload.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "hwaprim.h"
#include "hwasim/wire.h"
#include "quillo/quillo.h"
#include "quillo/quillo_data.h"
#include "quillo_open_fixture.h"
#include "trace_query.h"

namespace quillo_offload_test {
namespace {

using kestrup_test::Direction;
using kestrup_test::RegisterWritesTo;
using kestrup_test::TraceAccesses;

constexpr u16 kSetMacConfig = 0x0603;
constexpr u8 kMacConfigCrc = 0x04;
// The increments of the default clock period (1600) and of the periods half of it away.
constexpr u64 kIncrement1600 = 0x333333333ull;
constexpr u64 kIncrement2400 = 0x4CCCCCCCCull;
constexpr u64 kIncrement800 = 0x199999999ull;

class QuilloOffload : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloOffload() : QuilloOpenAdapterTest(HWA_DEBUG_ERRORS | HWA_DEBUG_START_STOP_RESET) {}

    // Opened as the diagnostics open it: exclusive, for transmit and receive (offload capabilities and the
    // time-sync defaults are set up then).
    void OpenForTraffic(const std::string& keys = "") {
        ASSERT_NO_FATAL_FAILURE(
            Open(keys, {}, QUILLO_DEV_ID_NVM_CONFIG_A, HWA_INIT_FLAG_EXCLUSIVE | HWA_INIT_FLAG_TXRX));
    }
    static u32 Peek(u32 offset) { return Model().peek(offset); }
    static void Poke(u32 offset, u32 value) { Model().registers().poke(offset, value); }
    static u64 NowUs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000; }
    static u64 Increment() {
        return static_cast<u64>(Peek(QUILLO_INCREMENT_HIGH) & QUILLO_INCREMENT_HIGH_MASK) << 32 |
               Peek(QUILLO_INCREMENT_LOW);
    }
    static void SetIncrement(u64 increment) {
        Poke(QUILLO_INCREMENT_LOW, static_cast<u32>(increment));
        Poke(QUILLO_INCREMENT_HIGH, static_cast<u32>(increment >> 32));
    }
    // The register offsets (BAR 0) read since the trace was cleared, in order.
    static std::vector<u64> Reads() {
        std::vector<u64> out;
        for (const auto& a : TraceAccesses({.direction = Direction::Read, .bar = 0})) {
            out.push_back(a.offset);
        }
        return out;
    }
    static bool Read(u64 offset) {
        const std::vector<u64> reads = Reads();
        return std::find(reads.begin(), reads.end(), offset) != reads.end();
    }
    static std::vector<u64> Writes() {
        std::vector<u64> out;
        for (const auto& a : TraceAccesses({.direction = Direction::Write, .bar = 0})) {
            out.push_back(a.offset);
        }
        return out;
    }
};

// Segmentation and the checksums go on with the MAC configuration (CRC insertion) and the offload enable
// bit, which boards with the 40-gigabit link flag keep in the MAC configuration register; switching them
// off again is nothing this family can do.
TEST_F(QuilloOffload, ChecksumOffloadsSetTheMacConfigurationAndTheEnableBit) {
    struct Case {
        u8 linkFlag;
        u32 reg;
        u32 bit;
        u32 untouched;
    };
    for (const Case& c : {Case{0, QUILLO_OFFLOAD_ENABLE, QUILLO_OFFLOAD_ENABLE_BIT, QUILLO_PRTMAC_CONFIG},
                          Case{1, QUILLO_PRTMAC_CONFIG, QUILLO_MAC_CONFIG_OFFLOAD_ENABLE, QUILLO_OFFLOAD_ENABLE}}) {
        SCOPED_TRACE(c.linkFlag);
        ASSERT_NO_FATAL_FAILURE(OpenForTraffic());
        Interface()->LinkFlag = c.linkFlag;
        Poke(c.reg, 0x1);
        Poke(c.untouched, 0);
        const u64 before = NowUs();
        EXPECT_EQ(HwaSetOffloadMode(handle_, HWA_OFFLOAD_TSO), HWA_SUCCESS);
        EXPECT_GE(NowUs() - before, 100000u) << "the MAC settles for 100 ms";
        ASSERT_EQ(CommandsOf(kSetMacConfig).size(), 1u);
        EXPECT_EQ(Model().link().maxFrame, 9728u);
        EXPECT_EQ(Model().link().macFlags & kMacConfigCrc, kMacConfigCrc);
        EXPECT_EQ(Peek(c.reg), 0x1u | c.bit) << "the other bits are kept";
        EXPECT_EQ(Peek(c.untouched), 0u);
        EXPECT_EQ(HwaGetOffloadMode(handle_), HWA_OFFLOAD_TSO);

        Model().clearCommands();
        hwahost::sim::ClearTrace();
        EXPECT_EQ(HwaSetOffloadMode(handle_, 0), HWA_FEATURE_NOT_SUPPORTED);
        EXPECT_TRUE(CommandsOf(kSetMacConfig).empty());
        EXPECT_TRUE(Writes().empty());
    }
}

// The receive group sends the MAC configuration without CRC insertion and no enable bit; time sync switches
// both control registers, and switching it off empties both latches.
TEST_F(QuilloOffload, ReceiveGroupAndTimeSync) {
    ASSERT_NO_FATAL_FAILURE(OpenForTraffic());
    Poke(QUILLO_OFFLOAD_ENABLE, 0);
    EXPECT_EQ(HwaSetOffloadMode(handle_, HWA_OFFLOAD_RX_CHECKSUM_BIT8), HWA_SUCCESS);
    ASSERT_EQ(CommandsOf(kSetMacConfig).size(), 1u);
    EXPECT_EQ(Model().link().macFlags & kMacConfigCrc, 0);
    EXPECT_EQ(Peek(QUILLO_OFFLOAD_ENABLE), 0u);

    Model().clearCommands();
    const u32 on = HWA_OFFLOAD_RX_CHECKSUM_BIT8 | HWA_OFFLOAD_TIMESYNC;
    EXPECT_EQ(HwaSetOffloadMode(handle_, on), HWA_SUCCESS);
    EXPECT_TRUE(CommandsOf(kSetMacConfig).empty()) << "only time sync was switched on";
    EXPECT_EQ(Peek(QUILLO_TIMESYNC_CONTROL) & QUILLO_TIMESYNC_ENABLE, QUILLO_TIMESYNC_ENABLE);
    EXPECT_EQ(Peek(QUILLO_TIMESYNC_RX_CONTROL) & QUILLO_TIMESYNC_ENABLE, QUILLO_TIMESYNC_ENABLE);

    // A transmit stamp and receive stamps 0 and 2 latched while it ran.
    Poke(QUILLO_TX_TIMESTAMP_STATUS, QUILLO_TX_TIMESTAMP_LATCHED);
    Poke(QUILLO_RX_TIMESTAMP_STATUS, 0x5);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaSetOffloadMode(handle_, HWA_OFFLOAD_RX_CHECKSUM_BIT8), HWA_SUCCESS);
    EXPECT_EQ(Peek(QUILLO_TIMESYNC_CONTROL) & QUILLO_TIMESYNC_ENABLE, 0u);
    EXPECT_EQ(Peek(QUILLO_TIMESYNC_RX_CONTROL) & QUILLO_TIMESYNC_ENABLE, 0u);
    for (u32 latch : {QUILLO_TX_TIMESTAMP_LOW, QUILLO_TX_TIMESTAMP_HIGH, QUILLO_RX_TIMESTAMP_LOW,
                      QUILLO_RX_TIMESTAMP_HIGH, QUILLO_RX_TIMESTAMP_LOW + 2 * QUILLO_RX_TIMESTAMP_STRIDE,
                      QUILLO_RX_TIMESTAMP_HIGH + 2 * QUILLO_RX_TIMESTAMP_STRIDE}) {
        EXPECT_TRUE(Read(latch)) << std::hex << latch << " was not read out";
    }

    // The receive group goes off without a write.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaSetOffloadMode(handle_, 0), HWA_SUCCESS);
    EXPECT_TRUE(Writes().empty());

    // The advertised bits nothing of the family acts on.
    for (u32 bit : {HWA_OFFLOAD_FCOE, HWA_OFFLOAD_BIT27}) {
        EXPECT_EQ(HwaSetOffloadMode(handle_, bit), HWA_FEATURE_NOT_SUPPORTED) << std::hex << bit;
    }
    EXPECT_TRUE(Writes().empty());
}

// A step that fails stays the answer even when a later step works: RSS cannot go on without the
// capability, and the receive group switched off in the same change must not report the change done.
TEST_F(QuilloOffload, AFailedStepIsNotReportedAsSuccess) {
    ASSERT_NO_FATAL_FAILURE(OpenForTraffic());
    ASSERT_EQ(HwaSetOffloadMode(handle_, HWA_OFFLOAD_RX_CHECKSUM_BIT8), HWA_SUCCESS);
    EXPECT_EQ(HwaSetOffloadMode(handle_, HWA_OFFLOAD_RSS), HWA_NOT_IMPLEMENTED);
    EXPECT_NE(HwaGetOffloadMode(handle_) & HWA_OFFLOAD_RSS, HWA_OFFLOAD_RSS);
}

TEST_F(QuilloOffload, TimeStamps) {
    ASSERT_NO_FATAL_FAILURE(OpenForTraffic());
    Poke(QUILLO_TX_TIMESTAMP_STATUS, 0);
    Poke(QUILLO_RX_TIMESTAMP_STATUS, 0);
    u64 stamp = 0xDEAD;
    EXPECT_EQ(HwaGetTxTimestamp(handle_, &stamp), HWA_NO_TIMESTAMP);
    EXPECT_EQ(stamp, 0u);
    stamp = 0xDEAD;
    EXPECT_EQ(HwaGetRxTimestamp(handle_, &stamp), HWA_NO_TIMESTAMP);
    EXPECT_EQ(stamp, 0u);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaClearTxTimestamp(handle_), HWA_NO_TIMESTAMP);
    EXPECT_EQ(HwaClearRxTimestamp(handle_), HWA_NO_TIMESTAMP);
    EXPECT_EQ(Reads(), (std::vector<u64>{QUILLO_TX_TIMESTAMP_STATUS, QUILLO_RX_TIMESTAMP_STATUS}))
        << "without a stamp only the status registers are read";

    Poke(QUILLO_TX_TIMESTAMP_STATUS, QUILLO_TX_TIMESTAMP_LATCHED);
    Poke(QUILLO_TX_TIMESTAMP_LOW, 0x11223344);
    Poke(QUILLO_TX_TIMESTAMP_HIGH, 0x55);
    EXPECT_EQ(HwaGetTxTimestamp(handle_, &stamp), HWA_SUCCESS);
    EXPECT_EQ(stamp, 0x5511223344ull);

    // Registers 0 and 2 latched: both are read out, register 2 is the answer.
    Poke(QUILLO_RX_TIMESTAMP_STATUS, 0x5);
    for (u32 i = 0; i < QUILLO_RX_TIMESTAMP_REGISTERS; i++) {
        Poke(QUILLO_RX_TIMESTAMP_LOW + QUILLO_RX_TIMESTAMP_STRIDE * i, 0x100 + i);
        Poke(QUILLO_RX_TIMESTAMP_HIGH + QUILLO_RX_TIMESTAMP_STRIDE * i, 0xA0 + i);
    }
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaGetRxTimestamp(handle_, &stamp), HWA_SUCCESS);
    EXPECT_EQ(stamp, 0xA200000102ull);
    EXPECT_EQ(Reads(), (std::vector<u64>{QUILLO_RX_TIMESTAMP_STATUS, QUILLO_RX_TIMESTAMP_LOW, QUILLO_RX_TIMESTAMP_HIGH,
                                         QUILLO_RX_TIMESTAMP_LOW + 2 * QUILLO_RX_TIMESTAMP_STRIDE,
                                         QUILLO_RX_TIMESTAMP_HIGH + 2 * QUILLO_RX_TIMESTAMP_STRIDE}));

    // The system time: low word first.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaGetTimesyncSystemTime(handle_, &stamp), HWA_SUCCESS);
    EXPECT_EQ(Reads(), (std::vector<u64>{QUILLO_SYSTIME_LOW, QUILLO_SYSTIME_HIGH}));
}

// Steps up to 0x7FFFFFFF go through the adjust register with the sign in bit 31; larger ones rewrite the
// system time; 0 writes nothing.
TEST_F(QuilloOffload, AdjustSystemTime) {
    ASSERT_NO_FATAL_FAILURE(OpenForTraffic());
    struct Case {
        s64 delta;
        std::vector<u32> adjust; // what the adjust register gets
    };
    for (const Case& c : {Case{-5, {0x80000005u}}, Case{5, {5u}}, Case{0x7FFFFFFF, {0x7FFFFFFFu}},
                          Case{-0x7FFFFFFF, {0xFFFFFFFFu}}, Case{0, {}}}) {
        SCOPED_TRACE(c.delta);
        hwahost::sim::ClearTrace();
        EXPECT_EQ(HwaAdjustTimesyncSystemTime(handle_, c.delta), HWA_SUCCESS);
        EXPECT_EQ(RegisterWritesTo(QUILLO_TIME_ADJUST), c.adjust);
        EXPECT_TRUE(RegisterWritesTo(QUILLO_SYSTIME_LOW).empty());
    }
    for (s64 delta : {s64{0x80000000}, -s64{0x80000000}, s64{0x123456789A}}) {
        SCOPED_TRACE(delta);
        Poke(QUILLO_SYSTIME_LOW, 0x10);
        Poke(QUILLO_SYSTIME_HIGH, 0x7);
        u64 before = 0;
        ASSERT_EQ(HwaGetTimesyncSystemTime(handle_, &before), HWA_SUCCESS);
        hwahost::sim::ClearTrace();
        EXPECT_EQ(HwaAdjustTimesyncSystemTime(handle_, delta), HWA_SUCCESS);
        EXPECT_TRUE(RegisterWritesTo(QUILLO_TIME_ADJUST).empty());
        const std::vector<u32> low = RegisterWritesTo(QUILLO_SYSTIME_LOW);
        const std::vector<u32> high = RegisterWritesTo(QUILLO_SYSTIME_HIGH);
        ASSERT_EQ(low.size(), 1u);
        ASSERT_EQ(high.size(), 1u);
        const u64 written = static_cast<u64>(high[0]) << 32 | low[0];
        // The time runs on between the read and the write; never backwards, never by much.
        const s64 drift = static_cast<s64>(written - (before + static_cast<u64>(delta)));
        EXPECT_GE(drift, 0);
        EXPECT_LT(drift, 1000000);
    }
}

// The increment for a period within half of the configured one (1600 in unit 1) in that unit or a coarser
// one; a finer unit, a period further away, or nothing written, answer 1.
TEST_F(QuilloOffload, TimesyncIncrement) {
    ASSERT_NO_FATAL_FAILURE(OpenForTraffic());
    struct Case {
        HWA_TIME_VALUE period;
        HWA_STATUS status;
        u64 increment;
    };
    const Case cases[] = {
        {{1600, 1}, HWA_SUCCESS, kIncrement1600}, {{2400, 1}, HWA_SUCCESS, kIncrement2400},
        {{800, 1}, HWA_SUCCESS, kIncrement800},   {{2401, 1}, HWA_PARAMETER_INVALID, 0},
        {{799, 1}, HWA_PARAMETER_INVALID, 0},     {{1600000, 0}, HWA_PARAMETER_INVALID, 0},
        {{2, 2}, HWA_SUCCESS, 0x400000000ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period.Value);
        SetIncrement(0x123);
        EXPECT_EQ(HwaSetTimesyncIncrement(handle_, c.period), c.status);
        EXPECT_EQ(Increment(), c.status == HWA_SUCCESS ? c.increment : 0x123u);
    }
    SetIncrement(0);
    ASSERT_EQ(HwaSetTimesyncIncrement(handle_, HWA_TIME_VALUE{1600, 1}), HWA_SUCCESS);
    EXPECT_EQ(Peek(QUILLO_INCREMENT_LOW), 0x33333333u);
    EXPECT_EQ(Peek(QUILLO_INCREMENT_HIGH), 0x3u);
}

// offset / interval moves the increment both ways, within the increments of the periods SetTimesyncIncrement
// accepts; an interval of 0 changes nothing.
TEST_F(QuilloOffload, TimesyncFrequency) {
    ASSERT_NO_FATAL_FAILURE(OpenForTraffic());
    struct Case {
        u64 interval;
        s64 offset;
        u64 increment;
    };
    const Case cases[] = {
        {0, 5, kIncrement1600},
        {10, 100, kIncrement1600 + 10},
        {10, -100, kIncrement1600 - 10},
        {1, std::numeric_limits<s64>::max(), kIncrement2400},
        {1, std::numeric_limits<s64>::min(), kIncrement800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        SetIncrement(kIncrement1600);
        hwahost::sim::ClearTrace();
        EXPECT_EQ(HwaAdjustTimesyncFrequency(handle_, c.interval, c.offset), HWA_SUCCESS);
        EXPECT_EQ(Increment(), c.increment);
        if (c.interval == 0) {
            EXPECT_TRUE(Writes().empty());
        }
    }

    // Without a configured period the correction is bounded by the register alone: it never stops the clock.
    HWA_TIMESYNC_CONFIG none{};
    ASSERT_EQ(HwaSetTimesyncConfiguration(handle_, &none), HWA_SUCCESS);
    SetIncrement(kIncrement1600);
    EXPECT_EQ(HwaAdjustTimesyncFrequency(handle_, 10, 100), HWA_SUCCESS);
    EXPECT_EQ(Increment(), kIncrement1600 + 10);
}

// With time sync on and the default period's increment the clock runs at the virtual clock's pace; a step
// shows in it, and a PTP frame received is stamped with it, the stamp freed by its read.
TEST_F(QuilloOffload, RunningClock) {
    ASSERT_NO_FATAL_FAILURE(OpenForTraffic());
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaSetOffloadMode(handle_, HWA_OFFLOAD_TIMESYNC), HWA_SUCCESS);
    ASSERT_EQ(HwaSetTimesyncIncrement(handle_, HWA_TIME_VALUE{1600, 1}), HWA_SUCCESS);
    u64 before = 0;
    u64 after = 0;
    ASSERT_EQ(HwaGetTimesyncSystemTime(handle_, &before), HWA_SUCCESS);
    HwaDelayMicroseconds(1000);
    ASSERT_EQ(HwaGetTimesyncSystemTime(handle_, &after), HWA_SUCCESS);
    EXPECT_GE(after - before, 1000000u);
    EXPECT_LT(after - before, 1010000u);

    ASSERT_EQ(HwaGetTimesyncSystemTime(handle_, &before), HWA_SUCCESS);
    ASSERT_EQ(HwaAdjustTimesyncSystemTime(handle_, -0x40000000), HWA_SUCCESS);
    ASSERT_EQ(HwaGetTimesyncSystemTime(handle_, &after), HWA_SUCCESS);
    const s64 drift = static_cast<s64>(after + 0x40000000 - before);
    EXPECT_GE(drift, 0);
    EXPECT_LT(drift, 10000);

    u8 mac[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), HWA_SUCCESS);
    std::vector<u8> frame(mac, mac + 6);
    frame.insert(frame.end(), {0x02, 0, 0, 0, 0, 0x01, 0x88, 0xF7});
    frame.resize(60, 0);
    ASSERT_EQ(HwaGetTimesyncSystemTime(handle_, &before), HWA_SUCCESS);
    Model().data().frameArrived(hwasim::WithFcs(frame));
    u64 stamp = 0;
    EXPECT_EQ(HwaGetRxTimestamp(handle_, &stamp), HWA_SUCCESS);
    ASSERT_EQ(HwaGetTimesyncSystemTime(handle_, &after), HWA_SUCCESS);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(HwaGetRxTimestamp(handle_, &stamp), HWA_NO_TIMESTAMP);
}

} // namespace
} // namespace quillo_offload_test
