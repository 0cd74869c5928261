// The generic MAC operations of the 10-gigabit shared code on the xgbe model: bring-up, bus and port,
// the MAC link's speed table, the packet-buffer split, the stop and master-disable paths, the receive
// switches, LEDs, the station-address checks and the SAN MAC section.
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_common.h"
#include "module3/shared/tundro_regs.h"
#include "devicegen_i.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

// Calls the shared MAC functions directly on the open adapter's hardware structure, so BootChip
// comes first in each test. Registers are seeded and checked in the model, outside the code under
// test, which lets a test give a status register such as LINKS whatever value it needs.
class TundroMac : public TundroTest {
  protected:
    void BootChip(const std::string& chip, const std::string& keys = "", unsigned function = 0) {
        Boot(chip, keys, function);
        ASSERT_EQ(Open(), 0u);
    }
    u32 Reg(u32 offset) { return Model().registerValue(offset); }
    void SetReg(u32 offset, u32 value) { Model().registers().poke(offset, value); }
};

TEST(TundroBusInfo, LinkStatusWordDecodes) {
    struct Case {
        u16 word;
        u32 width;
        u32 speed;
    };
    // In the PCI Express link status word bits 3:0 give the speed and bits 9:4 the width, so
    // 0x0082 is speed code 2, 5000, on 8 lanes. The fields are decoded separately: 0x0035 has
    // speed code 5 and width 3 and both become 0, while 0x0084 loses the speed alone.
    for (const Case& c : {Case{0x0082, 8, 5000}, Case{0x0011, 1, 2500}, Case{0x0043, 4, 8000},
                          Case{0x0021, 2, 2500}, Case{0x0035, 0, 0}, Case{0x0084, 8, 0}}) {
        tundro_hw hw{};
        tundro_set_pci_config_data_generic(&hw, c.word);
        EXPECT_EQ(hw.bus.width, c.width) << std::hex << c.word;
        EXPECT_EQ(hw.bus.speed, c.speed) << std::hex << c.word;
        EXPECT_EQ(hw.bus.type, 3u) << "PCI Express when not set";
    }
    tundro_hw hw{};
    hw.bus.type = 1;
    tundro_set_pci_config_data_generic(&hw, 0x0082);
    EXPECT_EQ(hw.bus.type, 1u) << "a type already set stays";
}

TEST_F(TundroMac, BusInfoAndTheLanIdWithTheSwap) {
    BootChip("t102", "", 1);
    ASSERT_EQ(tundro_get_bus_info(Hw()), 0);
    EXPECT_EQ(Hw()->bus.width, 8u);
    EXPECT_EQ(Hw()->bus.speed, 5000u);
    EXPECT_EQ(Hw()->bus.func, 1);
    EXPECT_EQ(Hw()->bus.lan_id, 1);
    // The swap bit turns func from 1 to 0 but leaves lan_id at 1, so the two fields are not
    // interchangeable once it is set.
    SetReg(TUNDRO_FUNC_CTRL, TUNDRO_FUNC_CTRL_SWAP);
    ASSERT_EQ(tundro_get_bus_info(Hw()), 0);
    EXPECT_EQ(Hw()->bus.func, 0) << "swapped";
    EXPECT_EQ(Hw()->bus.lan_id, 1) << "the port itself";
}

TEST_F(TundroMac, LinksSpeedTableByGeneration) {
    struct Case {
        u32 links;
        u32 t102;
        u32 t105;
    };
    // Bit 30 says that the link is up, bits 29:28 hold the speed code and bit 27 picks the t105's
    // alternative speeds. Code 3 with bit 27 (0x78000000) is 10G on the t102, which ignores the
    // bit, and 2.5G on the t105; code 1 likewise turns from 100M into 5G. Code 0 gives speed 0
    // although the link is up.
    const Case cases[] = {
        {0x40000000u | 3u << 28, TUNDRO_LINK_SPEED_10GB_FULL, TUNDRO_LINK_SPEED_10GB_FULL},
        {0x40000000u | 3u << 28 | 1u << 27, TUNDRO_LINK_SPEED_10GB_FULL, TUNDRO_LINK_SPEED_2_5GB_FULL},
        {0x40000000u | 1u << 28 | 1u << 27, TUNDRO_LINK_SPEED_100_FULL, TUNDRO_LINK_SPEED_5GB_FULL},
        {0x40000000u | 1u << 28, TUNDRO_LINK_SPEED_100_FULL, TUNDRO_LINK_SPEED_100_FULL},
        {0x40000000u | 2u << 28, TUNDRO_LINK_SPEED_1GB_FULL, TUNDRO_LINK_SPEED_1GB_FULL},
        {0x40000000u, 0, 0},
    };
    for (const char* chip : {"t102", "t105"}) {
        BootChip(chip);
        for (const Case& c : cases) {
            SetReg(TUNDRO_LINKS, c.links);
            u32 speed = 1;
            bool up = false;
            ASSERT_EQ(tundro_check_mac_link_generic(Hw(), &speed, &up, false), 0);
            EXPECT_TRUE(up);
            EXPECT_EQ(speed, std::string(chip) == "t102" ? c.t102 : c.t105)
                << chip << " " << std::hex << c.links;
        }
        // The speed bits still say 10G, but bit 30 is clear. The last argument makes the call wait
        // for the link, and a link that stays down is reported through up, not as an error.
        SetReg(TUNDRO_LINKS, 3u << 28);
        u32 speed = 0;
        bool up = true;
        ASSERT_EQ(tundro_check_mac_link_generic(Hw(), &speed, &up, true), 0);
        EXPECT_FALSE(up) << "waited and still down";
    }
}

TEST_F(TundroMac, PacketBufferSplit) {
    BootChip("t102");
    ASSERT_EQ(Hw()->mac.rx_pb_size, 512u);
    (void)tundro_setup_packet_buffers_generic(Hw(), 8, 0, 0);
    for (u32 i = 0; i < 8; i++) {
        // 512 KB over 8 buffers is 64 KB each, written as 64 << 10. The transmit side gets 0x5000
        // each, 160 KB in total; the same total over 4 buffers gives the 0xA000 checked further
        // down.
        EXPECT_EQ(Reg(TUNDRO_RXPB(i)), 64u << 10) << i;
        EXPECT_EQ(Reg(TUNDRO_TXPB(i)), 0x5000u) << i;
        EXPECT_EQ(Reg(TUNDRO_TXPBT(i)), 10u) << i;
    }
    // Strategy 1: the first half get 5/4 of an equal share, the others split the rest.
    (void)tundro_setup_packet_buffers_generic(Hw(), 4, 0, 1);
    // An equal share is 512 / 4 = 128 KB, and 5/4 of it is 160 KB. Two of those take 320 KB, which
    // leaves 192 / 2 = 96 KB for each of the others.
    EXPECT_EQ(Reg(TUNDRO_RXPB(0)), 160u << 10);
    EXPECT_EQ(Reg(TUNDRO_RXPB(1)), 160u << 10);
    EXPECT_EQ(Reg(TUNDRO_RXPB(2)), 96u << 10);
    EXPECT_EQ(Reg(TUNDRO_RXPB(3)), 96u << 10);
    EXPECT_EQ(Reg(TUNDRO_TXPB(3)), 0xA000u);
    // Buffers that dropped out of use must be cleared, because the call for eight had given them
    // sizes.
    for (u32 i = 4; i < 8; i++) {
        EXPECT_EQ(Reg(TUNDRO_RXPB(i)) | Reg(TUNDRO_TXPB(i)) | Reg(TUNDRO_TXPBT(i)), 0u) << i;
    }
}

TEST_F(TundroMac, StopAndTheMasterDisable) {
    struct Case {
        const char* chip;
        const char* keys;
        s32 result;
        bool doubleReset;
    };
    // A stuck master asks for a double reset in each of its rows, but the stop itself fails just
    // when transactions are pending too, and then on the t102; the t105 returns 0 in the same
    // state.
    const Case cases[] = {
        {"t102", "", 0, false},
        {"t102", "master_stuck = true\n", 0, true},
        {"t102", "master_stuck = true\ntransactions_pending = true\n", TUNDRO_ERR_MASTER_REQUESTS_PENDING,
         true},
        {"t105", "master_stuck = true\ntransactions_pending = true\n", 0, true},
    };
    for (const Case& c : cases) {
        BootChip(c.chip, c.keys);
        // Receive is switched on and the flags are zeroed so that what is checked below was done
        // by this stop and not left from the boot.
        SetReg(TUNDRO_RXCTRL, TUNDRO_RXCTRL_RXEN);
        Hw()->mac.flags = 0;
        EXPECT_EQ(tundro_stop_adapter(Hw()), c.result) << c.chip << " " << c.keys;
        EXPECT_EQ((Hw()->mac.flags & TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED) != 0, c.doubleReset) << c.keys;
        EXPECT_TRUE(Hw()->adapter_stopped);
        EXPECT_EQ(Reg(TUNDRO_RXCTRL) & TUNDRO_RXCTRL_RXEN, 0u) << "receive off";
        EXPECT_EQ(Reg(TUNDRO_TXQC(0)), TUNDRO_TXQC_SWFLSH);
    }
}

// Switching receive off also clears the loopback bit and remembers that it was set, for the next
// enable to restore. The second round, with the bit clear beforehand, catches a remembered state
// that outlives its use.
TEST_F(TundroMac, ReceiveSwitchKeepsTheVirtualisationLoopback) {
    BootChip("t102");
    SetReg(TUNDRO_RXCTRL, TUNDRO_RXCTRL_RXEN);
    SetReg(TUNDRO_PFDTXGSWC, TUNDRO_PFDTXGSWC_VT_LBEN);
    ASSERT_EQ(tundro_enable_rx_dma(Hw(), 0), 0);
    EXPECT_EQ(Reg(TUNDRO_RXCTRL), 0u);
    EXPECT_EQ(Reg(TUNDRO_PFDTXGSWC), 0u);
    ASSERT_EQ(tundro_enable_rx_dma(Hw(), TUNDRO_RXCTRL_RXEN), 0);
    EXPECT_EQ(Reg(TUNDRO_RXCTRL), TUNDRO_RXCTRL_RXEN);
    EXPECT_EQ(Reg(TUNDRO_PFDTXGSWC), TUNDRO_PFDTXGSWC_VT_LBEN) << "restored";
    SetReg(TUNDRO_PFDTXGSWC, 0);
    ASSERT_EQ(tundro_enable_rx_dma(Hw(), 0), 0);
    ASSERT_EQ(tundro_enable_rx_dma(Hw(), TUNDRO_RXCTRL_RXEN), 0);
    EXPECT_EQ(Reg(TUNDRO_PFDTXGSWC), 0u) << "nothing to restore";
}

// At namespace scope because the start_hw replacement is a lambda without captures and has no
// other place to count.
s32 g_startCalls = 0;

TEST_F(TundroMac, InitStartsAfterAResetWithoutModule) {
    BootChip("t102");
    g_startCalls = 0;
    // A missing module does not stop the bring-up: start still runs and its own result is
    // returned. Start answers TUNDRO_ERR_CONFIG here so that the returned value can be traced to
    // it and not to the reset.
    Hw()->mac.ops.reset_hw = [](tundro_hw*) -> s32 { return TUNDRO_ERR_SFP_NOT_PRESENT; };
    Hw()->mac.ops.start_hw = [](tundro_hw*) -> s32 {
        g_startCalls++;
        return TUNDRO_ERR_CONFIG;
    };
    EXPECT_EQ(tundro_init_hw(Hw()), TUNDRO_ERR_CONFIG);
    EXPECT_EQ(g_startCalls, 1);
    Hw()->mac.ops.reset_hw = [](tundro_hw*) -> s32 { return TUNDRO_ERR_RESET_FAILED; };
    EXPECT_EQ(tundro_init_hw(Hw()), TUNDRO_ERR_RESET_FAILED);
    EXPECT_EQ(g_startCalls, 1) << "no start after another reset failure";
}

TEST_F(TundroMac, Leds) {
    // LEDCTL holds one byte per LED, and mode 4 is link/activity, so 0x04000000 names LED 3. With
    // no LED in that mode the index falls back to the chip's own default, the second value of the
    // pair.
    for (const auto& [chip, fallback] : {std::pair{"t102", 2}, std::pair{"t106_x", 1}}) {
        BootChip(chip);
        SetReg(TUNDRO_LEDCTL, 0x00000000);
        ASSERT_EQ(tundro_init_led_link_act_generic(Hw()), 0);
        EXPECT_EQ(Hw()->mac.led_link_act, fallback) << chip;
        SetReg(TUNDRO_LEDCTL, 0x04000000);
        ASSERT_EQ(tundro_init_led_link_act_generic(Hw()), 0);
        EXPECT_EQ(Hw()->mac.led_link_act, 3) << chip;
    }
    BootChip("t102");
    // Each byte is mode 4 with bit 7, the blink bit, set. Turning LED 2 on changes its low four
    // bits to 0xE, and turning LED 0 off makes them 0xF; bit 7 and the other bytes stay as they
    // are.
    SetReg(TUNDRO_LEDCTL, 0x84848484);
    ASSERT_EQ(tundro_led_on(Hw(), 2), 0);
    EXPECT_EQ(Reg(TUNDRO_LEDCTL), 0x848E8484u);
    ASSERT_EQ(tundro_led_off(Hw(), 0), 0);
    EXPECT_EQ(Reg(TUNDRO_LEDCTL), 0x848E848Fu);
    EXPECT_EQ(tundro_led_on(Hw(), 4), TUNDRO_ERR_PARAM);
    // Blinking with the link down forces it up; stopping gives the LED back to link/activity.
    ASSERT_EQ(tundro_blink_led_start(Hw(), 1), 0);
    EXPECT_EQ(Reg(TUNDRO_LEDCTL) & 0xFF00u, 0x8000u);
    EXPECT_EQ(Reg(TUNDRO_AUTOC) & (TUNDRO_AUTOC_FLU | TUNDRO_AUTOC_AN_RESTART),
              TUNDRO_AUTOC_FLU | TUNDRO_AUTOC_AN_RESTART);
    ASSERT_EQ(tundro_blink_led_stop(Hw(), 1), 0);
    EXPECT_EQ(Reg(TUNDRO_LEDCTL) & 0xFF00u, 0x0400u);
    EXPECT_EQ(Reg(TUNDRO_AUTOC) & TUNDRO_AUTOC_FLU, 0u);
}

TEST(TundroMacAddress, Validation) {
    struct Case {
        u8 addr[6];
        s32 result;
    };
    // Bit 0 of the first byte marks a group address, which rules out 0x01 and the broadcast
    // address, while 0x02 has it clear and passes. The zero address has it clear too and needs a
    // check of its own.
    const Case cases[] = {
        {{0x02, 0x6E, 0x2B, 0x1A, 0x00, 0x00}, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, TUNDRO_ERR_INVALID_MAC_ADDR},
        {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, TUNDRO_ERR_INVALID_MAC_ADDR},
        {{0, 0, 0, 0, 0, 0}, TUNDRO_ERR_INVALID_MAC_ADDR},
    };
    for (const Case& c : cases) {
        u8 addr[6];
        std::memcpy(addr, c.addr, 6);
        EXPECT_EQ(tundro_validate_mac_addr(addr), c.result);
    }
}

TEST_F(TundroMac, SanMacAddressOfEachPort) {
    for (unsigned port : {0u, 1u}) {
        BootChip("t102", "", port);
        Model().nvm().setWord(TUNDRO_NVM_SAN_MAC_PTR, 0x0060);
        for (u16 i = 0; i < 6; i++) {
            // The words run 0x1111, 0x2211, 0x3311 and so on. A port owns three of them, so port 1
            // starts at the fourth: 0x1100 * 4 + 0x11 = 0x4411, read as 0x11 and then 0x44 because
            // the low byte comes first.
            Model().nvm().setWord(0x60u + i, static_cast<u16>(0x1100 * (i + 1) + 0x0011));
        }
        u8 addr[6] = {};
        ASSERT_EQ(tundro_get_san_mac_addr(Hw(), addr), 0);
        const u16 first = static_cast<u16>(0x1100 * (port * 3 + 1) + 0x0011);
        EXPECT_EQ(addr[0], first & 0xFF) << port;
        EXPECT_EQ(addr[1], first >> 8) << port;
        Model().nvm().setWord(TUNDRO_NVM_SAN_MAC_PTR, 0xFFFF);
        ASSERT_EQ(tundro_get_san_mac_addr(Hw(), addr), 0);
        // The AND of the bytes is 0xFF just when each of them is. Without a section the read still
        // succeeds, so a caller has to look at the bytes, whereas the write fails.
        EXPECT_EQ(addr[0] & addr[1] & addr[2] & addr[3] & addr[4] & addr[5], 0xFF) << "no section";
        EXPECT_EQ(tundro_set_san_mac_addr(Hw(), addr), TUNDRO_ERR_NO_SAN_ADDR_PTR);
    }
}

// The SAN MAC section is NVM data: a pointer whose port words would run past the last 16-bit offset names
// no section (they would wrap onto the NVM's first words), on reading and on writing.
TEST_F(TundroMac, ASanMacSectionPastTheLastWordIsNone) {
    // Port 1 matters here: its words would start at 0xFFFE + 3 = 0x10001, which 16 bits cut down
    // to word 1.
    BootChip("t102", "", 1);
    Model().nvm().setWord(TUNDRO_NVM_SAN_MAC_PTR, 0xFFFE);
    const std::vector<u16> before = {Model().nvm().word(0), Model().nvm().word(1), Model().nvm().word(2)};
    u8 addr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(tundro_set_san_mac_addr(Hw(), addr), TUNDRO_ERR_NO_SAN_ADDR_PTR);
    EXPECT_EQ((std::vector<u16>{Model().nvm().word(0), Model().nvm().word(1), Model().nvm().word(2)}), before);
    ASSERT_EQ(tundro_get_san_mac_addr(Hw(), addr), 0);
    EXPECT_EQ(addr[0] & addr[1] & addr[2] & addr[3] & addr[4] & addr[5], 0xFF);
}

s32 (*g_write)(tundro_hw*, u16, u16) = nullptr;
unsigned g_writes_before_failure = 0;
bool g_failure_lands = false;
// The NVM's word write, failing once after the given number of writes; the failing write changes the
// word first when g_failure_lands (a done flag that times out after the word went in).
s32 WriteThenFail(tundro_hw* hw, u16 offset, u16 data) {
    // The value is tested before the decrement. With 1, the first write passes and the second
    // fails; the counter then wraps to the largest unsigned value, so the writes that follow, such
    // as those putting the old words back, go through.
    if (g_writes_before_failure-- == 0) {
        if (g_failure_lands) {
            (void)g_write(hw, offset, data);
        }
        return TUNDRO_ERR_EEPROM;
    }
    return g_write(hw, offset, data);
}

// A SAN MAC write that fails on one of its three words keeps the old address whole and says so.
TEST_F(TundroMac, ASanMacWriteFailingPartWayKeepsTheOldAddress) {
    BootChip("t102");
    Model().nvm().setWord(TUNDRO_NVM_SAN_MAC_PTR, 0x0060);
    for (u16 i = 0; i < 3; i++) {
        Model().nvm().setWord(0x60u + i, static_cast<u16>(0xA0A0 + i));
    }
    g_write = Hw()->eeprom.ops.write;
    for (unsigned attempt = 0; attempt < 6; attempt++) {
        // Six attempts cover the three failing positions twice, first with the failing write lost,
        // then with it landed. Attempt 4 is 4 % 3 = 1 good write, with the second one failing
        // after it landed.
        const unsigned good = attempt % 3;
        g_failure_lands = attempt >= 3;
        SCOPED_TRACE(std::to_string(good) + (g_failure_lands ? " good, the failing write landed" : " good"));
        g_writes_before_failure = good;
        Hw()->eeprom.ops.write = WriteThenFail;
        u8 addr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        EXPECT_EQ(tundro_set_san_mac_addr(Hw(), addr), TUNDRO_ERR_EEPROM);
        Hw()->eeprom.ops.write = g_write;
        for (u16 i = 0; i < 3; i++) {
            // In the landed rounds the failing word has changed as well, so undoing just the
            // writes that reported success would not pass.
            EXPECT_EQ(Model().nvm().word(0x60u + i), 0xA0A0 + i) << i;
        }
    }
    u8 addr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(tundro_set_san_mac_addr(Hw(), addr), 0);
    EXPECT_EQ(Model().nvm().word(0x61), 0x3322);
}

// The WWN prefixes behind the alternate SAN MAC block: only a block that says it has them (bit 0 of its
// first word) gives them, and a pointer that is blank or whose words would pass the last offset gives none.
TEST_F(TundroMac, WwnPrefixesByTheAlternateBlock) {
    struct Case {
        const char* what;
        u16 pointer;
        u16 caps;
        u16 wwnn;
        u16 wwpn;
    };
    const Case cases[] = {
        {"a block with prefixes", 0x0080, 0x0001, 0x1001, 0x2002},
        {"a block without them", 0x0080, 0x0000, 0xFFFF, 0xFFFF},
        {"no block", 0x0000, 0x0001, 0xFFFF, 0xFFFF},
        {"an erased pointer", 0xFFFF, 0x0001, 0xFFFF, 0xFFFF},
        {"words past the last offset", 0xFFF8, 0x0001, 0xFFFF, 0xFFFF},
    };
    BootChip("t102");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model().nvm().setWord(TUNDRO_NVM_ALT_SAN_MAC_PTR, c.pointer);
        Model().nvm().setWord(0x80, c.caps);
        Model().nvm().setWord(0x80 + TUNDRO_NVM_WWNN_OFFSET, 0x1001);
        Model().nvm().setWord(0x80 + TUNDRO_NVM_WWPN_OFFSET, 0x2002);
        // Both start from 0, so the 0xFFFF that stands for no prefix has to be written by the
        // call, which returns 0 with or without a block.
        u16 wwnn = 0;
        u16 wwpn = 0;
        ASSERT_EQ(tundro_get_wwn_prefix_generic(Hw(), &wwnn, &wwpn), 0);
        EXPECT_EQ(wwnn, c.wwnn);
        EXPECT_EQ(wwpn, c.wwpn);
    }
}

// The FCoE boot status: unavailable unless FCoE is enabled and its block is there; then bit 0 of the block.
TEST_F(TundroMac, FcoeBootStatusByTheFlagsAndTheBlock) {
    struct Case {
        const char* what;
        u16 flags;
        u16 pointer;
        u16 block;
        u16 status;
    };
    // 0x0003 and 0x0002 differ in bit 0 alone, so bit 1 has no say. The disabled row has bit 0
    // set, so a skipped flag check would give 1 instead of 0xFFFF.
    const Case cases[] = {
        {"enabled, booting", TUNDRO_NVM_FCOE_FLAGS_ENABLED, 0x0090, 0x0003, 1},
        {"enabled, not booting", TUNDRO_NVM_FCOE_FLAGS_ENABLED, 0x0090, 0x0002, 0},
        {"FCoE disabled", 0x0000, 0x0090, 0x0001, 0xFFFF},
        {"no block", TUNDRO_NVM_FCOE_FLAGS_ENABLED, 0x0000, 0x0001, 0xFFFF},
        {"an erased pointer", TUNDRO_NVM_FCOE_FLAGS_ENABLED, 0xFFFF, 0x0001, 0xFFFF},
    };
    BootChip("t102");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model().nvm().setWord(TUNDRO_NVM_FCOE_FLAGS, c.flags);
        Model().nvm().setWord(TUNDRO_NVM_FCOE_PTR, c.pointer);
        Model().nvm().setWord(0x90, c.block);
        u16 status = 0x1234;
        ASSERT_EQ(tundro_get_fcoe_boot_status_generic(Hw(), &status), 0);
        EXPECT_EQ(status, c.status);
    }
}

// The polls of 100 us a pending transaction is waited for, by the completion timeout in configuration word
// 0xC8 bits 3:0.
TEST_F(TundroMac, CompletionTimeoutPollsByTheConfiguredRange) {
    // At 100 us a poll, 880 polls are 88 ms and 88000 are 8.8 s. The count does not simply rise
    // with the field: 0xE gives fewer polls than 0xD, and 0xF is back at 880.
    const std::pair<u16, u32> cases[] = {{0x0, 880},   {0x5, 880},   {0x6, 1430},  {0x9, 5720},
                                         {0xA, 22000}, {0xD, 88000}, {0xE, 37400}, {0xF, 880}};
    BootChip("t102");
    const u16 kept =
        _HwaReadPciConfigWord(handle_, TUNDRO_PCI_DEVICE_CONTROL2) & ~TUNDRO_PCI_COMPLETION_TIMEOUT_MASK;
    for (const auto& [range, polls] : cases) {
        ASSERT_EQ(_HwaWritePciConfigWord(handle_, TUNDRO_PCI_DEVICE_CONTROL2, u16(kept | range)), 0u);
        ASSERT_EQ(_HwaReadPciConfigWord(handle_, TUNDRO_PCI_DEVICE_CONTROL2) &
                      TUNDRO_PCI_COMPLETION_TIMEOUT_MASK,
                  range);
        EXPECT_EQ(tundro_pcie_timeout_poll(Hw()), polls) << range;
    }
}

TEST_F(TundroMac, VirtualFunctionQueueToggleChecksItsArguments) {
    BootChip("t102");
    EXPECT_EQ(tundro_toggle_vf_tx_queues(Hw(), 64), TUNDRO_ERR_PARAM);
    // Eight queues per pool: sixteen pools fill the 128 queues, a seventeenth would name other registers.
    SetReg(TUNDRO_GCR_EXT, 1);
    // Mode 1 in GCR_EXT means eight queues per pool, so pool 15 ends at queue 127 and pool 16
    // would start at 128. The trace may grow by a single access, which shows that the refusal
    // comes before a queue register is touched.
    const std::size_t writes = kestrup_test::TraceAccesses().size();
    EXPECT_EQ(tundro_toggle_vf_tx_queues(Hw(), 16), TUNDRO_ERR_PARAM);
    EXPECT_EQ(kestrup_test::TraceAccesses().size(), writes + 1) << "only the mode was read";
    EXPECT_EQ(tundro_toggle_vf_tx_queues(Hw(), 15), 0);
    SetReg(TUNDRO_GCR_EXT, 0);
    EXPECT_EQ(tundro_toggle_vf_tx_queues(Hw(), 1), TUNDRO_ERR_CONFIG);
    SetReg(TUNDRO_GCR_EXT, 2); // four queues per pool
    // With four queues per pool, pool 1 owns queues 4 to 7. The seeded 0x1 stands for the bits
    // that the pulse has to leave alone.
    SetReg(TUNDRO_TXQC(4), 0x1);
    EXPECT_EQ(tundro_toggle_vf_tx_queues(Hw(), 1), 0);
    EXPECT_EQ(Reg(TUNDRO_TXQC(4)), 0x1u) << "the enable bit pulsed, the rest kept";
}

} // namespace
