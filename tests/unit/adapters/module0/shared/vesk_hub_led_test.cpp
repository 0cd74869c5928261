// The hub parts' LEDs against the hub model: the NVM's default word, the identification images derived from
// it, and on, off, set-up and clean-up as the PHY's LEDs show them, with and without link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gbe/gbe_led.h"
#include "hub_fixture.h"
#include "module0/shared/vesk_hub.h"
#include "module0/shared/vesk_phy.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"

namespace {

using hwasim::gbe::LedState;

constexpr u32 kLedConfigPage = 768;
constexpr u32 kLedConfigReg = 30;

class HubLedTest : public hubtest::HubTest {
  protected:
    void BootWithPhy(vesk_mac_type type = vesk_g123, const std::string& keys = "") {
        Boot({}, keys, type);
        ASSERT_EQ(vesk_init_phy_params(hw()), VESK_OK);
        (void)Messages();
    }
    static hwasim::gbe::GbePhy& Phy() { return Hub().phy(); }
    static u16 LedConfig() { return Phy().peek(kLedConfigPage, kLedConfigReg); }
    static LedState Led(unsigned i) { return Phy().leds().state(i); }

    // Link up as both the PHY and the MAC's STATUS show it, or no cable at all.
    void SetLink(bool up) {
        Hub().phyKnobs().partner = up ? 0x2F : 0;
        Hub().phyKnobs().autonegNs = 0;
        Phy().renegotiate();
        ASSERT_EQ(Phy().linkUp(), up);
    }
};

// An NVM read that always fails.
s32 FailingLedWordRead(vesk_hw*, u16, u16, u16*) {
    return VESK_E_NVM;
}

TEST_F(HubLedTest, DefaultWordFromTheNvmOr0x1981) {
    struct Case {
        u16 word;
        u16 expected;
    };
    for (const Case c : {Case{0xFFFF, 0x1981}, Case{0x0000, 0x1981}, Case{0x8432, 0x8432}}) {
        SCOPED_TRACE(c.word);
        hwasim::gbe::HubImageSpec spec;
        spec.words.emplace_back(VESK_NVM_ID_LED_SETTINGS, c.word);
        Boot(spec);
        ASSERT_EQ(hw()->nvm.ops.valid_led_default, vesk_valid_led_default_g116);
        u16 word = 0;
        EXPECT_EQ(hw()->nvm.ops.valid_led_default(hw(), &word), VESK_OK);
        EXPECT_EQ(word, c.expected);
    }
    hw()->nvm.ops.read = FailingLedWordRead;
    u16 word = 0x1234;
    EXPECT_EQ(vesk_valid_led_default_g116(hw(), &word), VESK_OK);
    EXPECT_EQ(word, 0x1981) << "an unreadable word counts as blank";
}

// Fields are 5 bits, LED i at bit 5i; a replaced field is replaced whole, the others and bits 20 up kept.
TEST_F(HubLedTest, IdentificationImagesFromTheWord) {
    Boot();
    const u32 found = 0xFFF00000u | 0x13u | 0x05u << 5 | 0x07u << 10 | 0x11u << 15;
    Hub().poke(VESK_LED_CTRL, found);
    const auto fields = [](u32 led0, u32 led1, u32 led2, u32 led3) {
        return 0xFFF00000u | led0 | led1 << 5 | led2 << 10 | led3 << 15;
    };
    struct Case {
        u16 word;
        u32 off;
        u32 on;
    };
    for (const Case c : {
             // The default: LED 0 (1) and 3 (1) alone, LED 1 (8) off 10 on 2, LED 2 (9) 10 both.
             Case{0x1981, fields(0x13, 10, 10, 0x11), fields(0x13, 2, 10, 0x11)},
             Case{0x5432, fields(0x13, 0x05, 2, 2), fields(2, 10, 0x07, 2)},
             Case{0x9876, fields(2, 10, 10, 10), fields(10, 0x05, 2, 10)},
             Case{0xFA10, found, found},
         }) {
        SCOPED_TRACE(c.word);
        hwasim::gbe::HubImageSpec spec;
        spec.words.emplace_back(VESK_NVM_ID_LED_SETTINGS, c.word);
        Boot(spec);
        Hub().poke(VESK_LED_CTRL, found);
        ASSERT_EQ(hw()->mac.ops.id_led_init, vesk_id_led_init_g119);
        ASSERT_EQ(vesk_id_led_init(hw()), VESK_OK);
        EXPECT_EQ(hw()->mac.led_ctrl_saved, found);
        EXPECT_EQ(hw()->mac.led_ctrl_off, c.off);
        EXPECT_EQ(hw()->mac.led_ctrl_on, c.on);
    }
}

// LED 1 of the default word: on is the link-up mode, off its inverse. Without link the link-up LEDs are
// written inverted, so that on still lights and off still darkens.
TEST_F(HubLedTest, OnOffSetupAndCleanupWithAndWithoutLink) {
    BootWithPhy();
    ASSERT_EQ(vesk_id_led_init(hw()), VESK_OK);
    const u16 saved = static_cast<u16>(hw()->mac.led_ctrl_saved);
    const u16 off = static_cast<u16>(hw()->mac.led_ctrl_off);
    const u16 on = static_cast<u16>(hw()->mac.led_ctrl_on);

    ASSERT_EQ(vesk_setup_led(hw()), VESK_OK);
    EXPECT_EQ(LedConfig(), off);

    SetLink(true);
    ASSERT_EQ(vesk_led_on(hw()), VESK_OK);
    EXPECT_EQ(LedConfig(), on) << "with link the image is written as it is";
    EXPECT_EQ(Led(1), LedState::On);
    ASSERT_EQ(vesk_led_off(hw()), VESK_OK);
    EXPECT_EQ(LedConfig(), off);
    EXPECT_EQ(Led(1), LedState::Off);

    SetLink(false);
    ASSERT_EQ(vesk_led_on(hw()), VESK_OK);
    // LEDs 0 and 1 are in the link-up mode and get their invert bit flipped; LED 2 (10) too.
    EXPECT_EQ(LedConfig(), static_cast<u16>(on ^ (VESK_HUB_LED_IVRT | VESK_HUB_LED_IVRT << 5 | VESK_HUB_LED_IVRT << 10)));
    EXPECT_EQ(Led(1), LedState::On);
    EXPECT_EQ(Led(2), LedState::Off) << "an LED the word keeps off stays off without link";
    ASSERT_EQ(vesk_led_off(hw()), VESK_OK);
    EXPECT_EQ(Led(1), LedState::Off);

    ASSERT_EQ(vesk_cleanup_led(hw()), VESK_OK);
    EXPECT_EQ(LedConfig(), saved);
}

// The I/O hubs write the MAC's LED control register, or with the qef PHY its LED register 27.
u32 g_ledReg = 0;
u16 g_ledValue = 0;
s32 RecordLedWrite(vesk_hw*, u32 offset, u16 data) {
    g_ledReg = offset;
    g_ledValue = data;
    return VESK_OK;
}

TEST_F(HubLedTest, IoHubOnOffAndCleanup) {
    Boot({}, "", vesk_g116);
    ASSERT_EQ(hw()->mac.ops.led_on, vesk_led_on_g116);
    hw()->mac.led_ctrl_saved = 0x11;
    hw()->mac.led_ctrl_on = 0x0E;
    hw()->mac.led_ctrl_off = 0x0F;
    ASSERT_EQ(vesk_led_on(hw()), VESK_OK);
    EXPECT_EQ(Hub().peek(VESK_LED_CTRL), 0x0Eu);
    EXPECT_EQ(Hub().macLeds().state(0), LedState::On);
    ASSERT_EQ(vesk_led_off(hw()), VESK_OK);
    EXPECT_EQ(Hub().peek(VESK_LED_CTRL), 0x0Fu);
    EXPECT_EQ(Hub().macLeds().state(0), LedState::Off);
    ASSERT_EQ(vesk_cleanup_led(hw()), VESK_OK);
    EXPECT_EQ(Hub().peek(VESK_LED_CTRL), 0x11u);

    hw()->phy.type = vesk_phy_qef;
    hw()->phy.ops.write_reg = RecordLedWrite;
    struct Case {
        s32 (*op)(vesk_hw*);
        u16 value;
    };
    for (const Case c : {Case{vesk_led_on, VESK_QEF_LED_ON}, Case{vesk_led_off, VESK_QEF_LED_OFF},
                         Case{vesk_cleanup_led, VESK_QEF_LED_RELEASE}}) {
        g_ledReg = 0;
        g_ledValue = 0xFFFF;
        ASSERT_EQ(c.op(hw()), VESK_OK);
        EXPECT_EQ(g_ledReg, VESK_QEF_LED_CTRL);
        EXPECT_EQ(g_ledValue, c.value);
    }
    EXPECT_EQ(Hub().peek(VESK_LED_CTRL), 0x11u) << "the MAC register is left alone";
}

} // namespace
