// IEEE 1588 time synchronisation of the gigabit adapter against the models' clocks: the increment
// computed from a clock period, the frequency adjustment and its clamp, time steps on both sides of the
// 999,999,900 ns boundary, the target time as a square wave on the clock output, receive stamps
// latched and released in order, and the time-stamp check whose tolerance counter is the adapter's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "g129_adapter_fixture.h"
#include "gbe/gbe_mac.h"
#include "gbe/gbe_tsync.h"
#include "hwadebug.h"
#include "hwasim/wire.h"
#include "hwastatus.h"
#include "module0/kelto_i.h"
#include "module0/shared/vesk_regs.h"

namespace {

constexpr u16 kG118DeviceId = 0x10EA; // a hub LAN function of library MAC type 52
constexpr u32 kTxRxFlags = 0xF0000000u;
const hwasim::Bdf kSecondBdf{0, 0, 0x1F, 7};

class KeltoTsyncTest : public g129test::G129AdapterTest {
  protected:
    // A "gbe-g124" port of the given chip at the target's address (and a second port beside it).
    void BootG124(const std::string& chip, bool twoPorts = false) {
        kestrup_test::Board board{"tsync", "", {TargetPort("gbe-g124", "chip = \"" + chip + "\"")}};
        board.functions[0].nvmFile = "port0.nvm";
        board.functions[0].bars = kestrup_test::GbeBars(keltotest::kBar0, 0);
        if (twoPorts) {
            kestrup_test::BoardFunction second =
                kestrup_test::GbePort("gbe-g124", "chip = \"" + chip + "\"", "0000:00:1f.7");
            second.nvmFile = "port1.nvm";
            second.bars = kestrup_test::GbeBars(0xF7D00000, 0);
            board.functions.push_back(second);
        }
        Connect(board);
    }

    static hwasim::gbe::GbeMacModel& Model(const hwasim::Bdf& bdf = keltotest::kBdf) {
        return dynamic_cast<hwasim::gbe::GbeMacModel&>(*Machine().model(bdf));
    }
    u32 Reg(u32 offset) const {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(handle_, offset, &value), 0u);
        return value;
    }
    u64 SystemTime() const {
        u64 time = 0;
        EXPECT_EQ(HwaGetTimesyncSystemTime(handle_, &time), 0u);
        return time;
    }
    static void AdvanceNs(u64 ns) { Machine().clock().advance(ns); }
    HWA_TIME_VALUE ClockPeriod() const { return Adapter()->TimesyncConfig.ClockPeriod; }
};

TEST_F(KeltoTsyncTest, IncrementFromTheClockPeriod) {
    Boot(); // the target board (library MAC 58) has no clock
    ASSERT_EQ(Open(0), 0u);
    u64 time = 0;
    EXPECT_EQ(HwaGetTimesyncSystemTime(handle_, &time), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_HwaKeltoSetupTimesync(handle_, TRUE, 1), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(Model().peek(VESK_TSYNCTXCTL), 0u) << "nothing written";

    BootHub(kG118DeviceId);
    ASSERT_EQ(Open(0), 0u);
    struct Case {
        HWA_TIME_VALUE period;
        u32 increment;
        HWA_TIME_VALUE stored; // the configured clock period afterwards
    };
    const Case cases[] = {
        {{1, 0}, 0x01F42400u, {1, 0}},        // 16 ns in units of 0: 16,000,000 per tick
        {{3, 1}, 0x010014D5u, {3, 1}},        // 16,000 / 3
        {{16, 2}, 0x01000001u, {16, 2}},      // the period is the tick
        {{0, 0}, 0x01000001u, {16000000, 0}}, // no period: whole ticks, in the aligned unit
        {{17, 2}, 0x01000001u, {16, 2}},      // coarser than a tick: whole ticks
    };
    for (const Case& c : cases) {
        Adapter()->TimesyncConfig.ClockPeriod = c.period;
        EXPECT_EQ(HwaSetTimesyncIncrement(handle_, c.period), 0u);
        EXPECT_EQ(Reg(VESK_TIME_INCREMENT), c.increment) << c.period.Value << " unit " << c.period.Unit;
        EXPECT_EQ(ClockPeriod().Value, c.stored.Value);
        EXPECT_EQ(ClockPeriod().Unit, c.stored.Unit);
    }
    // The clock counts in the period's units: 1 (unit 0) per 16,000,000th of a tick.
    ASSERT_EQ(HwaSetTimesyncIncrement(handle_, HWA_TIME_VALUE{1, 0}), 0u);
    const u64 before = SystemTime();
    AdvanceNs(1600000);
    const u64 gained = SystemTime() - before;
    EXPECT_GE(gained, 1600000ull * 1000000);
    EXPECT_LT(gained, 1601000ull * 1000000);

    // From library MAC 64 the clock counts nanoseconds: the increment register is only a correction.
    BootG124("g126");
    ASSERT_EQ(Open(0), 0u);
    (void)HwaWriteMacRegister32(handle_, VESK_TIME_INCREMENT, 0x1234);
    EXPECT_EQ(HwaSetTimesyncIncrement(handle_, HWA_TIME_VALUE{1, 0}), 0u);
    EXPECT_EQ(Reg(VESK_TIME_INCREMENT), 0u);
    EXPECT_EQ(ClockPeriod().Value, 1000000u) << "the nanosecond, in the caller's unit";
    EXPECT_EQ(ClockPeriod().Unit, 0);
    const u64 start = SystemTime();
    AdvanceNs(50000);
    EXPECT_GE(SystemTime() - start, 50000u);
    EXPECT_LT(SystemTime() - start, 51000u);
}

TEST_F(KeltoTsyncTest, FrequencyAdjustmentClampsTheIncrement) {
    BootHub(kG118DeviceId);
    ASSERT_EQ(Open(0), 0u);
    ASSERT_EQ(HwaSetTimesyncIncrement(handle_, HWA_TIME_VALUE{1, 0}), 0u); // 16,000,000
    struct Case {
        u64 scale;
        s64 delta;
        u32 increment;
    };
    const Case cases[] = {
        {1000, 0, 0x01F42400u},  // a delta of 0 rewrites the increment
        {1000, 1, 0x01F46280u},  // + 16,000,000 / 1000
        {1000, -2, 0x01F3E560u}, // - 2 x 16,016,000 / 1000
        {1, 1, 0x01FFFFFFu},     // doubled: clamped to 24 bits
        {1, -1, 0x01000001u},    // to 0: clamped to 1, the clock never stops
        {0, 5, 0x01000001u},     // no scale: nothing happens
        // Corrections far past 32 bits saturate instead of wrapping round to a small value.
        {1, s64{1} << 32, 0x01FFFFFFu},
        {1, -(s64{1} << 32), 0x01000001u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HwaAdjustTimesyncFrequency(handle_, c.scale, c.delta), 0u);
        EXPECT_EQ(Reg(VESK_TIME_INCREMENT), c.increment) << c.scale << " " << c.delta;
    }

    // From 64: a sign-magnitude correction in 2^-35; crossing zero flips the sign bit.
    BootG124("g126");
    ASSERT_EQ(Open(0), 0u);
    const u64 unit = 1ull << 35;
    EXPECT_EQ(HwaAdjustTimesyncFrequency(handle_, unit, 3), 0u);
    EXPECT_EQ(Reg(VESK_TIME_INCREMENT), 3u);
    EXPECT_EQ(HwaAdjustTimesyncFrequency(handle_, unit, -5), 0u);
    EXPECT_EQ(Reg(VESK_TIME_INCREMENT), 0x80000002u);
    EXPECT_EQ(HwaAdjustTimesyncFrequency(handle_, unit / 1000, 1), 0u); // +1000
    EXPECT_EQ(Reg(VESK_TIME_INCREMENT), 998u);
    EXPECT_EQ(HwaAdjustTimesyncFrequency(handle_, 0, 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Reg(VESK_TIME_INCREMENT), 998u);
    // A correction beyond 31 bits saturates at the largest magnitude, in its own direction.
    EXPECT_EQ(HwaAdjustTimesyncFrequency(handle_, 1, 1), 0u);
    EXPECT_EQ(Reg(VESK_TIME_INCREMENT), 0x7FFFFFFFu);
    EXPECT_EQ(HwaAdjustTimesyncFrequency(handle_, 1, -1), 0u);
    EXPECT_EQ(Reg(VESK_TIME_INCREMENT), 0xFFFFFFFFu);
    // A scale above 2^63 is a large positive scale: a positive delta still speeds the clock up.
    ASSERT_EQ(HwaWriteMacRegister32(handle_, VESK_TIME_INCREMENT, 0), 0u);
    EXPECT_EQ(HwaAdjustTimesyncFrequency(handle_, (u64{1} << 63) + 1, s64{1} << 30), 0u);
    EXPECT_EQ(Reg(VESK_TIME_INCREMENT), 3u) << "2^65 / (2^63 + 1)";
}

TEST_F(KeltoTsyncTest, TimeStepsAroundTheShortAdjustmentBoundary) {
    BootG129();
    ASSERT_EQ(Open(0), 0u);
    ASSERT_EQ(_HwaKeltoSetupTimesync(handle_, TRUE, 1), 0u);
    u16 sequence = 0;
    EXPECT_EQ(HwaGetRxTimestampSequenceId(handle_, &sequence), HWA_NOT_IMPLEMENTED) << "not above 67";
    AdvanceNs(5000000000ull); // some seconds, so that steps back stay above 0
    struct Case {
        s64 delta;
        bool setsTheTime;
    };
    for (const Case& c : {Case{999999900, false}, Case{-999999900, false}, Case{999999901, true},
                          Case{-999999901, true}, Case{-3, false}}) {
        hwahost::sim::ClearTrace();
        const u64 before = SystemTime();
        EXPECT_EQ(HwaAdjustTimesyncSystemTime(handle_, c.delta), 0u);
        const s64 moved = static_cast<s64>(SystemTime() - before);
        EXPECT_GE(moved, c.delta) << c.delta;
        EXPECT_LT(moved, c.delta + 20000) << c.delta;
        EXPECT_EQ(RegisterWritesTo(VESK_SYSTIME_LOW).size(), c.setsTheTime ? 1u : 0u) << c.delta;
        EXPECT_EQ(RegisterWritesTo(VESK_TIME_ADJUST_LOW).size(), c.setsTheTime ? 0u : 1u) << c.delta;
    }

    // Up to 67 the step is 64 bits wide, sign in the high word.
    BootHub(kG118DeviceId);
    ASSERT_EQ(Open(0), 0u);
    ASSERT_EQ(HwaSetTimesyncIncrement(handle_, HWA_TIME_VALUE{16, 2}), 0u);
    ASSERT_EQ(_HwaKeltoSetTimesyncSystemTime(handle_, 0x900000000ull), 0u);
    const u64 before = SystemTime();
    const s64 delta = -static_cast<s64>(0x500000007ull);
    EXPECT_EQ(HwaAdjustTimesyncSystemTime(handle_, delta), 0u);
    EXPECT_EQ(Reg(VESK_TIME_ADJUST_HIGH), 0x80000005u);
    const s64 moved = static_cast<s64>(SystemTime() - before);
    EXPECT_GE(moved, delta);
    EXPECT_LT(moved, delta + 2000);
}

TEST_F(KeltoTsyncTest, TargetTimeMakesTheClockOutputASquareWave) {
    BootG124("g126");
    ASSERT_EQ(Open(0), 0u);
    HWA_TIMESYNC_CONFIG config{};
    ASSERT_EQ(HwaSetTimesyncConfiguration(handle_, &config), 0u);
    EXPECT_EQ(HwaUpdateTimesyncTargetTime(handle_), HWA_PARAMETER_INVALID) << "no half period";

    config.ClockPeriod = HWA_TIME_VALUE{1, 2};
    config.HalfPeriod = 20000; // ns
    config.OutputValue = 1;    // clock output on
    ASSERT_EQ(HwaSetTimesyncConfiguration(handle_, &config), 0u);
    ASSERT_EQ(_HwaKeltoSetupTimesync(handle_, FALSE, 1), 0u);
    EXPECT_EQ(Reg(VESK_CLOCK_OUTPUT), VESK_CLOCK_OUTPUT_ON);

    // Called often, the update keeps one edge armed: the pin is high in even half periods.
    int edges = 0;
    int wrongLevel = 0;
    bool level = (Model().peek(VESK_CTRL) & VESK_CTRL_SWDPIN0) != 0;
    u64 start = 0;
    for (int i = 0; i < 400; i++) {
        ASSERT_EQ(HwaUpdateTimesyncTargetTime(handle_), 0u);
        AdvanceNs(1000);
        const bool now = (Model().peek(VESK_CTRL) & VESK_CTRL_SWDPIN0) != 0;
        const u64 time = SystemTime();
        if (i == 40) {
            start = time;
            edges = 0;
        }
        edges += now != level ? 1 : 0;
        level = now;
        const u64 phase = time % 40000; // sampled up to a few microseconds after an edge
        if (i > 40 && phase % 20000 > 5000 && now != (phase < 20000)) {
            wrongLevel++;
        }
    }
    const u64 halfPeriods = (SystemTime() - start) / 20000;
    EXPECT_GE(edges, static_cast<int>(halfPeriods) - 1);
    EXPECT_LE(edges, static_cast<int>(halfPeriods) + 1);
    EXPECT_GE(halfPeriods, 10u);
    EXPECT_EQ(wrongLevel, 0);

    // The system time cannot be read: its failure is the result and no target is written.
    const auto getTime = Adapter()->Functions.GetTimesyncSystemTime;
    Adapter()->Functions.GetTimesyncSystemTime = [](HWA_ADAPTER_HANDLE, u64*) -> HWA_STATUS {
        return HWA_HARDWARE_FAILURE;
    };
    hwahost::sim::ClearTrace();
    const HWA_STATUS status = HwaUpdateTimesyncTargetTime(handle_);
    Adapter()->Functions.GetTimesyncSystemTime = getTime;
    EXPECT_EQ(status, HWA_HARDWARE_FAILURE);
    EXPECT_TRUE(RegisterWritesTo(VESK_TARGET_LOW).empty());
}

TEST_F(KeltoTsyncTest, ReceiveStampsLatchedAndReleasedInOrder) {
    BootG124("g126");
    ASSERT_EQ(Open(kTxRxFlags), 0u);
    ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), 0u);
    u8 station[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, station), 0u);
    ASSERT_EQ(_HwaKeltoSetupTimesync(handle_, TRUE, 1), 0u);
    EXPECT_EQ(ClockPeriod().Unit, 2) << "the default configuration: nanoseconds";
    EXPECT_EQ(Reg(VESK_ETQF), VESK_ETQF_PTP);

    const auto arrive = [&station](u16 sequence, u16 etherType = 0x88F7) {
        std::vector<u8> f(90, 0);
        for (int i = 0; i < 6; i++) {
            f[i] = station[i];
        }
        f[7] = 0xAA;
        f[12] = static_cast<u8>(etherType >> 8);
        f[13] = static_cast<u8>(etherType);
        f[14 + 30] = static_cast<u8>(sequence); // low byte first, as the diagnostics send it
        f[14 + 31] = static_cast<u8>(sequence >> 8);
        Model().dma().frameArrived(hwasim::WithFcs(f));
    };
    u64 stamp = 1;
    EXPECT_EQ(HwaGetRxTimestamp(handle_, &stamp), HWA_NO_TIMESTAMP);
    EXPECT_EQ(stamp, 0u);
    EXPECT_EQ(HwaGetTxTimestamp(handle_, &stamp), HWA_NO_TIMESTAMP);
    EXPECT_EQ(HwaClearRxTimestamp(handle_), HWA_NO_TIMESTAMP);

    arrive(7, 0x0800); // not a PTP frame
    EXPECT_EQ(HwaGetRxTimestamp(handle_, &stamp), HWA_NO_TIMESTAMP);
    const u64 first = SystemTime();
    arrive(0x1111);
    AdvanceNs(100000);
    arrive(0x2222); // the first stamp is still held
    u16 sequence = 0;
    EXPECT_EQ(HwaGetRxTimestampSequenceId(handle_, &sequence), 0u);
    EXPECT_EQ(sequence, 0x1111u);
    EXPECT_EQ(HwaGetRxTimestamp(handle_, &stamp), 0u);
    EXPECT_GE(stamp, first);
    EXPECT_LT(stamp, first + 50000) << "the first frame's time, not the second's";
    EXPECT_EQ(HwaGetRxTimestamp(handle_, &stamp), HWA_NO_TIMESTAMP) << "released by the read";

    arrive(0x3333);
    EXPECT_EQ(HwaGetRxTimestampSequenceId(handle_, &sequence), 0u);
    EXPECT_EQ(sequence, 0x3333u);
    EXPECT_EQ(HwaClearRxTimestamp(handle_), 0u);
    EXPECT_EQ(HwaClearRxTimestamp(handle_), HWA_NO_TIMESTAMP);

    // Switched off: no more stamps.
    ASSERT_EQ(_HwaKeltoSetupTimesync(handle_, FALSE, 0), 0u);
    arrive(0x4444);
    EXPECT_EQ(HwaGetRxTimestamp(handle_, &stamp), HWA_NO_TIMESTAMP);
}

// A frame sent with the time-sync offload asks for a transmit stamp: it latches and reads back once (the
// high word's read lets go of it) as a time while the frame went out. Switching time sync off clears only
// the enable bit of both controls and lets go of a stamp still latched: a frame sent afterwards is not
// stamped.
TEST_F(KeltoTsyncTest, TransmitStampReadBackAndTimeSyncSwitchedOff) {
    BootG124("g126");
    ASSERT_EQ(Open(kTxRxFlags), 0u);
    ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    ASSERT_EQ(HwaSetTxDescriptorType(handle_, 1), 0u);
    ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), 0u);
    ASSERT_EQ(HwaSetOffloadMode(handle_, HWA_OFFLOAD_TIMESYNC), 0u);
    ASSERT_NE(Reg(VESK_TSYNCTXCTL) & VESK_TSYNC_STAMP_ENABLE, 0u);
    std::vector<u8> frame(128, 0x5A);
    const auto send = [&] {
        ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 0, frame.data(), static_cast<u32>(frame.size()), nullptr),
                  0u);
        AdvanceNs(100000);
    };

    const u64 before = SystemTime();
    send();
    const u64 after = SystemTime();
    EXPECT_NE(Reg(VESK_TSYNCTXCTL) & VESK_TSYNC_STAMP_LATCHED, 0u);
    u64 stamp = 0;
    ASSERT_EQ(HwaGetTxTimestamp(handle_, &stamp), 0u);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(HwaGetTxTimestamp(handle_, &stamp), HWA_NO_TIMESTAMP) << "released by the read";
    EXPECT_EQ(stamp, 0u);

    // Latched again, with a bit of the controls that is not time sync's own.
    send();
    ASSERT_NE(Reg(VESK_TSYNCTXCTL) & VESK_TSYNC_STAMP_LATCHED, 0u);
    constexpr u32 kOtherBit = 0x100u;
    ASSERT_EQ(HwaWriteMacRegister32(handle_, VESK_TSYNCTXCTL, Reg(VESK_TSYNCTXCTL) | kOtherBit), 0u);
    ASSERT_EQ(HwaWriteMacRegister32(handle_, VESK_TSYNCRXCTL, Reg(VESK_TSYNCRXCTL) | kOtherBit), 0u);
    ASSERT_EQ(_HwaKeltoSetupTimesync(handle_, FALSE, 0), 0u);
    for (u32 control : {VESK_TSYNCTXCTL, VESK_TSYNCRXCTL}) {
        SCOPED_TRACE(control);
        EXPECT_EQ(Reg(control) & VESK_TSYNC_STAMP_ENABLE, 0u);
        EXPECT_EQ(Reg(control) & kOtherBit, kOtherBit) << "only the enable bit";
        EXPECT_EQ(Reg(control) & VESK_TSYNC_STAMP_LATCHED, 0u) << "the latched stamp let go";
    }
    send();
    EXPECT_EQ(HwaGetTxTimestamp(handle_, &stamp), HWA_NO_TIMESTAMP) << "switched off: no stamp";
}

TEST_F(KeltoTsyncTest, ToleratedChecksCountPerAdapter) {
    BootG124("g125", true);
    HWA_ADAPTER_HANDLE a = nullptr;
    HWA_ADAPTER_HANDLE b = nullptr;
    HWA_DEVICE_LOCATION second{};
    second.Location = HWA_MAKE_LOCATION(0, 0, 0x1F, 7);
    ASSERT_EQ(HwaInitializeAdapter(keltotest::TargetLocation(), nullptr, &a, keltotest::kUpdateToolFlags),
              0u);
    ASSERT_EQ(HwaInitializeAdapter(second, nullptr, &b, keltotest::kUpdateToolFlags), 0u);
    for (HWA_ADAPTER_HANDLE h : {a, b}) {
        _HwaKeltoGetInterface(_HwaHandleToAdapterStructure(h))->Hw.phy.media_type =
            vesk_media_type_internal_serdes;
    }
    // A receive stamp latched; the transmit stamp latched or not.
    const auto latch = [](const hwasim::Bdf& bdf, bool tx) {
        Model(bdf).poke(VESK_TSYNCRXCTL, VESK_TSYNC_STAMP_ENABLE | VESK_TSYNC_STAMP_LATCHED);
        Model(bdf).poke(VESK_RX_STAMP_LOW, 0x100);
        Model(bdf).poke(VESK_TSYNCTXCTL, VESK_TSYNC_STAMP_ENABLE | (tx ? VESK_TSYNC_STAMP_LATCHED : 0));
        Model(bdf).poke(VESK_TX_STAMP_LOW, tx ? 0x200 : 0);
    };
    for (int i = 1; i <= 99; i++) {
        latch(keltotest::kBdf, false);
        ASSERT_EQ(HwaCheckTimesyncTimestamps(a), 0u) << "tolerated check " << i;
    }
    latch(kSecondBdf, false);
    EXPECT_EQ(HwaCheckTimesyncTimestamps(b), 0u) << "the other adapter counts its own";
    latch(keltotest::kBdf, false);
    EXPECT_EQ(HwaCheckTimesyncTimestamps(a), HWA_REGISTER_TEST_FAILED) << "the 100th in a row";
    latch(keltotest::kBdf, false);
    EXPECT_EQ(HwaCheckTimesyncTimestamps(a), HWA_REGISTER_TEST_FAILED);
    latch(kSecondBdf, true);
    EXPECT_EQ(HwaCheckTimesyncTimestamps(b), 0u);
    latch(keltotest::kBdf, false);
    EXPECT_EQ(HwaCheckTimesyncTimestamps(a), HWA_REGISTER_TEST_FAILED) << "b's full check did not reset a";
    latch(keltotest::kBdf, true);
    EXPECT_EQ(HwaCheckTimesyncTimestamps(a), 0u) << "both stamps: the run ends";
    latch(keltotest::kBdf, false);
    EXPECT_EQ(HwaCheckTimesyncTimestamps(a), 0u);

    // Without a receive stamp, or on copper without a transmit stamp, the check fails at once.
    latch(keltotest::kBdf, true);
    Model().poke(VESK_TSYNCRXCTL, VESK_TSYNC_STAMP_ENABLE);
    EXPECT_EQ(HwaCheckTimesyncTimestamps(a), HWA_REGISTER_TEST_FAILED);
    _HwaKeltoGetInterface(_HwaHandleToAdapterStructure(a))->Hw.phy.media_type = vesk_media_type_copper;
    latch(keltotest::kBdf, false);
    EXPECT_EQ(HwaCheckTimesyncTimestamps(a), HWA_REGISTER_TEST_FAILED);
}

} // namespace
