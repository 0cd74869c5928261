// The t105 and t106 operation tables, the t106 reset's choice of reset, the t106_x's I2C multiplexer
// and the t106_a's PHY token on the model.
#include <gtest/gtest.h>

#include <vector>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_t104.h"
#include "module3/shared/tundro_t105.h"
#include "module3/shared/tundro_t106.h"

namespace {

using tundrotest::TundroTest;

// A test calls Start before it touches Hw() or the model, and may call it again to move on to
// another chip, device id or set of model keys; what it checks next then belongs to the new board.
class TundroT106 : public TundroTest {
  protected:
    // With `device` unset the choice of id is left to Boot. The ASSERT returns from this helper
    // only, so the calling test runs on after a failed open.
    void Start(const std::string& chip, const std::string& keys = "", unsigned function = 0,
               std::optional<u16> device = std::nullopt) {
        Boot(chip, keys, function, device);
        ASSERT_EQ(Open(), 0u);
    }
    // Reads the model's register directly, with no library call in between.
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
};

TEST_F(TundroT106, TablesByLayerAndDevice) {
    Start("t105");
    EXPECT_EQ(Hw()->mac.ops.reset_hw, tundro_reset_hw_t104) << "the t105 keeps the t104 reset";
    EXPECT_EQ(Hw()->eeprom.ops.init_params, tundro_init_eeprom_params_t105);
    EXPECT_NE(Hw()->mac.ops.get_thermal_sensor_data, nullptr);
    // The null pointers below come from this device id, not from the chip: the same chip started
    // without an id further down does have led_on.
    Start("t106_x", "", 0, TUNDRO_DEV_ID_T106_X_6);
    const tundro_mac_ops& x6 = Hw()->mac.ops;
    EXPECT_EQ(x6.setup_fc, nullptr);
    EXPECT_EQ(x6.setup_eee, nullptr);
    EXPECT_EQ(x6.init_led_link_act, nullptr);
    EXPECT_EQ(x6.led_on, nullptr);
    EXPECT_EQ(x6.led_off, nullptr);
    EXPECT_EQ(Hw()->phy.ops.set_phy_power, nullptr);
    EXPECT_EQ(x6.get_thermal_sensor_data, nullptr);
    EXPECT_EQ(x6.get_san_mac_addr, nullptr);
    EXPECT_EQ(Hw()->eeprom.ops.init_params, tundro_init_eeprom_params_t104);
    EXPECT_EQ(Hw()->link.addr, 0xBEu);
    EXPECT_EQ(Hw()->bus.type, 4u);
    Start("t106_x");
    EXPECT_NE(Hw()->mac.ops.led_on, nullptr);
    Start("t106_a", "", 0, TUNDRO_DEV_ID_T106_A_12);
    EXPECT_EQ(Hw()->phy.eee_speeds_supported, 0x28u);
    EXPECT_EQ(Hw()->phy.ops.get_firmware_version, nullptr);
    EXPECT_EQ(Hw()->phy.ops.set_phy_power, nullptr);
    // The NVM size of the t106_a comes from its relocated EEC.
    ASSERT_EQ(tundro_init_eeprom_params(Hw()), 0);
    // 8192 words of 2 bytes are 16384 bytes.
    EXPECT_EQ(Hw()->eeprom.word_size, 8192u) << "one 16-KB flash bank";
}

// Every generation from the t102 on reads the receive user-priority map from the same register; the
// first generation has none.
TEST_F(TundroT106, UserPriorityMapOnEveryLaterGeneration) {
    for (const char* chip : {"t104", "t105", "t106_x", "t106_a"}) {
        SCOPED_TRACE(chip);
        Start(chip);
        // A priority takes 3 bits, from bit 0 up: the low 6 bits of 0xF7 are 110 111, so priority
        // 0 maps to 7 and priority 1 to 6. Nothing is set above bit 17, which gives 0 for
        // priorities 6 and 7.
        Model().registers().poke(TUNDRO_RTRUP2TC, 0x000153F7); // priorities 7 6 7 1 5 2 0 0
        ASSERT_NE(Hw()->mac.ops.get_user_priority_map, nullptr);
        u8 map[8] = {};
        Hw()->mac.ops.get_user_priority_map(Hw(), map);
        EXPECT_EQ(std::vector<u8>(map, map + 8), (std::vector<u8>{7, 6, 7, 1, 5, 2, 0, 0}));
    }
    Start("t101");
    EXPECT_EQ(Hw()->mac.ops.get_user_priority_map, nullptr);
}

// The link reset is chosen when a full reset is forced or the link is down; an unforced reset with
// the link up takes TUNDRO_CTRL_RST instead.
TEST_F(TundroT106, ResetChoosesTheResetBit) {
    struct Case {
        bool force, linkUp;
        u32 bit;
    };
    for (const Case& c : {Case{true, true, TUNDRO_CTRL_LNK_RST}, Case{false, false, TUNDRO_CTRL_LNK_RST},
                          Case{false, true, TUNDRO_CTRL_RST}}) {
        SCOPED_TRACE(testing::Message() << c.force << c.linkUp);
        Start("t106_x");
        Hw()->force_full_reset = c.force;
        Model().registers().poke(TUNDRO_LINKS, c.linkUp ? TUNDRO_LINKS_UP : 0);
        // Drops the register writes made while the board was opened, so that only those of the
        // reset below count.
        hwahost::sim::ClearTrace();
        EXPECT_EQ(tundro_reset_hw(Hw()), 0);
        u32 requested = 0;
        for (u32 value : kestrup_test::RegisterWritesTo(TUNDRO_CTRL)) {
            // The OR gathers both reset bits over the traced writes, so the comparison fails if
            // the chosen bit is missing and also if the other one was set at some point.
            requested |= value & (TUNDRO_CTRL_LNK_RST | TUNDRO_CTRL_RST);
        }
        EXPECT_EQ(requested, c.bit);
        EXPECT_EQ(Hw()->mac.perm_addr[0], 0x02u);
    }
    // A reset that does not finish has to come back as an error, not as 0.
    Start("t106_x", "ctrl_reset_stuck = true\n");
    Hw()->force_full_reset = true;
    EXPECT_EQ(tundro_reset_hw(Hw()), TUNDRO_ERR_RESET_FAILED);
}

TEST_F(TundroT106, I2cMultiplexerOnlyOnTheSecondPort) {
    for (unsigned port : {0u, 1u}) {
        Start("t106_x", "", port);
        ASSERT_EQ(Hw()->bus.lan_id, port);
        // The lock bit moves with the port: 0x800 for port 0, 0x1000 for port 1. Taking it on port
        // 1 also sets the multiplexer bit, and the release has to clear both.
        ASSERT_EQ(tundro_acquire_swfw_semaphore(Hw(), 0x800 << port), 0);
        EXPECT_EQ(Peek(TUNDRO_ESDP) & TUNDRO_ESDP_I2C_MUX, port == 1 ? TUNDRO_ESDP_I2C_MUX : 0u);
        tundro_release_swfw_semaphore(Hw(), 0x800 << port);
        EXPECT_EQ(Peek(TUNDRO_ESDP) & TUNDRO_ESDP_I2C_MUX, 0u);
        EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC), 0u);
    }
}

TEST_F(TundroT106, PhyToken) {
    Start("t106_a");
    // The token alone: no software/firmware bit stays held (the command takes and gives back 0x400).
    ASSERT_EQ(tundro_acquire_swfw_semaphore(Hw(), TUNDRO_SWFW_PHY_TOKEN), 0);
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC_T106_A), 0u);
    // The holder reads 0 while this function has the token and -1 once it is given back.
    EXPECT_EQ(Model().phyTokenHolder(), 0);
    tundro_release_swfw_semaphore(Hw(), TUNDRO_SWFW_PHY_TOKEN);
    EXPECT_EQ(Model().phyTokenHolder(), -1);
    // The token is not kept as a bit of the register: with both asked for, the register shows
    // TUNDRO_SWFW_PHY0 alone.
    ASSERT_EQ(tundro_acquire_swfw_semaphore(Hw(), TUNDRO_SWFW_PHY_TOKEN | TUNDRO_SWFW_PHY0), 0);
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC_T106_A), TUNDRO_SWFW_PHY0);
    tundro_release_swfw_semaphore(Hw(), TUNDRO_SWFW_PHY_TOKEN | TUNDRO_SWFW_PHY0);
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC_T106_A), 0u);

    // Held elsewhere: every attempt gives the software bits back; after 999 the retry code.
    Start("t106_a", "phy_token_held = true\n");
    // The failure text checked below is a shared-code message, so that class is switched on first
    // and the messages collected so far are dropped.
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    (void)Messages();
    // Only the difference counts, as commands may have been sent before this point.
    const unsigned before = Model().phyTokenCommands();
    EXPECT_EQ(tundro_acquire_swfw_semaphore(Hw(), TUNDRO_SWFW_PHY_TOKEN | TUNDRO_SWFW_PHY0),
              TUNDRO_ERR_TOKEN_RETRY);
    EXPECT_EQ(Model().phyTokenCommands() - before, 999u);
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC_T106_A), 0u);
    EXPECT_TRUE(Contains(Messages(), "Semaphore acquisition retries failed!: PHY ID = 0x"));
    // Any other refusal ends at once.
    Start("t106_a", "hi_status = 5\n");
    // Neither get nor put turns this status into the retry code, so a caller can tell a refusal
    // from a token that is merely held.
    EXPECT_EQ(tundro_get_phy_token(Hw()), TUNDRO_ERR_FW_RESP_INVALID);
    EXPECT_EQ(tundro_put_phy_token(Hw()), TUNDRO_ERR_FW_RESP_INVALID);
}

} // namespace
