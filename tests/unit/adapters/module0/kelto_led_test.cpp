// The identification LEDs through the public device API, on the virtual clock: the target board blinks its
// PHY's LED step by step, a g124-class part blinks in hardware, and the stepped blink of the newer parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "gbe/gbe_image.h"
#include "gbe/gbe_led.h"
#include "hwastatus.h"
#include "kelto_fixture.h"
#include "module0/shared/vesk_regs.h"

namespace {

using hwasim::gbe::LedChange;
using hwasim::gbe::LedState;

constexpr u64 kNsPerMs = 1000000; // ns

class KeltoLedTest : public keltotest::KeltoTest {
  protected:
    static u64 NowNs() { return Machine().clock().nowNs(); }

    // The changes of one LED since `since`, as (ms after `since`, state).
    static std::vector<std::pair<u64, LedState>> Changes(const std::vector<LedChange>& log, unsigned led,
                                                         u64 since) {
        std::vector<std::pair<u64, LedState>> out;
        for (const LedChange& c : log) {
            if (c.led == led && c.ns >= since) {
                out.emplace_back((c.ns - since) / kNsPerMs, c.state);
            }
        }
        return out;
    }

    void BootG124() {
        hwasim::gbe::EepromImageSpec spec;
        const std::vector<std::uint8_t> bytes = hwasim::gbe::BuildEepromImage(spec);
        std::vector<std::uint16_t> words(bytes.size() / 2);
        for (std::size_t i = 0; i < words.size(); i++) {
            words[i] = hwasim::gbe::WordAt(bytes.data(), i);
        }
        BootEeprom(0xF0E0, words, "");
    }
};

// The default word 0x1981 makes LED 1 the identification LED: off on even steps, on on odd ones, one
// interval each, then the LED configuration the set-up found. Without link the link-up images are written
// inverted, so the LED still blinks.
TEST_F(KeltoLedTest, TargetBlinksItsPhyLedStepByStep) {
    struct Case {
        const char* keys;
        bool link;
    };
    for (const Case c : {Case{"link_partner = 0", false}, Case{"autoneg_ms = 0", true}}) {
        SCOPED_TRACE(c.keys);
        Boot({}, c.keys);
        ASSERT_EQ(Open(), 0u);
        ASSERT_EQ(Hub().phy().linkUp(), c.link);
        const u16 before = Hub().phy().peek(768, 30);
        Hub().phy().leds().clearChanges();
        const u64 start = NowNs();

        ASSERT_EQ(HwaBlinkAdapterLeds(handle_, 2, 500), 0u);
        const u64 took = (NowNs() - start) / kNsPerMs;
        EXPECT_GE(took, 2000u);
        EXPECT_LT(took, 2010u) << "four steps of 500 ms on the virtual clock";
        // Set-up and step 0 (off) at once, the clean-up at the end; in between on, off, on, each a step
        // (and the few microseconds of register access) after the last.
        std::vector<std::pair<u64, LedState>> blink;
        for (const auto& change : Changes(Hub().phy().leds().changes(), 1, start)) {
            if (change.first >= 1 && change.first < 2000) {
                blink.push_back(change);
            }
        }
        ASSERT_EQ(blink.size(), 3u);
        const LedState states[] = {LedState::On, LedState::Off, LedState::On};
        for (std::size_t i = 0; i < blink.size(); i++) {
            EXPECT_GE(blink[i].first, 500 * (i + 1));
            EXPECT_LE(blink[i].first, 500 * (i + 1) + 3);
            EXPECT_EQ(blink[i].second, states[i]);
        }
        EXPECT_EQ(Hub().phy().peek(768, 30), before) << "the clean-up writes back what was found";
        // After the clean-up LED 1 shows link/activity again.
        EXPECT_EQ(Hub().phy().leds().state(1), c.link ? LedState::On : LedState::Off);
    }
}

TEST_F(KeltoLedTest, BlinkWithoutTimeOnlySetsUp) {
    Boot({}, "link_partner = 0");
    ASSERT_EQ(Open(), 0u);
    const u16 before = Hub().phy().peek(768, 30);
    Hub().phy().leds().clearChanges();
    const u64 start = NowNs();
    EXPECT_EQ(HwaBlinkAdapterLeds(handle_, 0, 500), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaBlinkAdapterLeds(handle_, 2, 0), HWA_PARAMETER_INVALID);
    EXPECT_LT((NowNs() - start) / kNsPerMs, 10u) << "no step waited";
    EXPECT_FALSE(Hub().phy().leds().changes().empty()) << "the set-up ran";
    EXPECT_EQ(Hub().phy().peek(768, 30), before);
    EXPECT_EQ(Hub().phy().leds().state(1), LedState::Off);
    EXPECT_EQ(Hub().peek(VESK_LED_CTRL), 0x82u) << "the hub's own LED control is not touched";
}

TEST_F(KeltoLedTest, SetAdapterLedSwitchesTheIdentificationLed) {
    Boot({}, "link_partner = 0");
    ASSERT_EQ(Open(), 0u);
    // The images come from the blink's set-up (or the shared code's LED set-up).
    ASSERT_EQ(HwaBlinkAdapterLeds(handle_, 0, 0), HWA_PARAMETER_INVALID);
    ASSERT_EQ(HwaSetAdapterLed(handle_, TRUE), 0u);
    EXPECT_EQ(Hub().phy().leds().state(1), LedState::On);
    ASSERT_EQ(HwaSetAdapterLed(handle_, FALSE), 0u);
    EXPECT_EQ(Hub().phy().leds().state(1), LedState::Off);
    EXPECT_EQ(HwaSetAdapterLed(nullptr, TRUE), HWA_ADAPTER_HANDLE_INVALID);
}

// A g124-class part blinks in hardware for the whole time and then gets its LED control back.
TEST_F(KeltoLedTest, G124ClassBlinksInHardware) {
    BootG124();
    ASSERT_EQ(Open(), 0u);
    const u32 before = Eeprom().peek(VESK_LED_CTRL);
    Eeprom().macLeds().clearChanges();
    const u64 start = NowNs();
    ASSERT_EQ(HwaBlinkAdapterLeds(handle_, 3, 250), 0u);
    const u64 took = (NowNs() - start) / kNsPerMs;
    EXPECT_GE(took, 3000u);
    EXPECT_LT(took, 3010u);
    bool blinked = false;
    for (const LedChange& c : Eeprom().macLeds().changes()) {
        blinked = blinked || c.state == LedState::Blinking;
    }
    EXPECT_TRUE(blinked);
    EXPECT_EQ(Eeprom().peek(VESK_LED_CTRL), before);
}

// Register slots whose LED control register cannot be read; the writes to it are counted.
struct LedCtlUnreadable {
    static inline HWA_STATUS (*read)(HWA_ADAPTER_HANDLE, u32, u32*) = nullptr;
    static inline HWA_STATUS (*write)(HWA_ADAPTER_HANDLE, u32, u32) = nullptr;
    static inline unsigned writes = 0;
    static HWA_STATUS Read(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
        return offset == VESK_LED_CTRL ? HWA_HARDWARE_FAILURE : read(handle, offset, value);
    }
    static HWA_STATUS Write(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
        writes += offset == VESK_LED_CTRL ? 1 : 0;
        return write(handle, offset, value);
    }
};

// The blink keeps the LED configuration to put it back afterwards: when it cannot be read there is
// nothing to put back, so the blink is refused before any LED is touched (rather than leaving the LEDs
// with a configuration of zero).
TEST_F(KeltoLedTest, BlinkRefusedWhenTheLedConfigurationCannotBeKept) {
    BootG124();
    ASSERT_EQ(Open(), 0u);
    HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
    LedCtlUnreadable::read = f.ReadMacRegister32;
    LedCtlUnreadable::write = f.WriteMacRegister32;
    f.ReadMacRegister32 = LedCtlUnreadable::Read;
    f.WriteMacRegister32 = LedCtlUnreadable::Write;
    using Blink = HWA_STATUS (*)(HWA_ADAPTER_HANDLE, u32, u32);
    for (const Blink blink : {Blink{_HwaKeltoBlinkAdapterLeds}, Blink{_HwaKeltoBlinkAdapterLedsEx}}) {
        LedCtlUnreadable::writes = 0;
        EXPECT_EQ(blink(handle_, 1, 100), HWA_HARDWARE_FAILURE);
        EXPECT_EQ(LedCtlUnreadable::writes, 0u);
    }
    f.ReadMacRegister32 = LedCtlUnreadable::read;
    f.WriteMacRegister32 = LedCtlUnreadable::write;
}

// One second at 100 ms: c = 100 ms, at least 4 x 16 x c = 6400 ms, three rounds of 16 steps (T goes 6400,
// 4800, 3200 and stops at 1600).
TEST_F(KeltoLedTest, SteppedBlinkRunsWholeRounds) {
    BootG124();
    ASSERT_EQ(Open(), 0u);
    Eeprom().poke(VESK_LED_CTRL, 0x07060504);
    Eeprom().macLeds().clearChanges();
    const u64 start = NowNs();
    ASSERT_EQ(_HwaKeltoBlinkAdapterLedsEx(handle_, 1, 100), 0u);
    const u64 took = (NowNs() - start) / kNsPerMs;
    EXPECT_GE(took, 4800u);
    EXPECT_LT(took, 4810u);
    // LED 0 follows bit 0 of the step: on (0x0E) on even steps, off (0x0F) on odd ones.
    std::size_t led0 = 0;
    for (const LedChange& c : Eeprom().macLeds().changes()) {
        led0 += c.led == 0 ? 1 : 0;
    }
    EXPECT_GE(led0, 48u);
    EXPECT_EQ(Eeprom().peek(VESK_LED_CTRL), 0x07060504u);
    EXPECT_EQ(_HwaKeltoBlinkAdapterLedsEx(nullptr, 1, 100), HWA_ADAPTER_HANDLE_INVALID);
}

} // namespace
