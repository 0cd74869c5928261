// Generic MAC layer and operating-system glue of the gigabit shared code on the gigabit MAC model:
// receive addresses, the multicast hash and table, LEDs from NVM word 4, the semaphores firmware can
// hold, the master-disable time-out, clear-on-read statistics, adaptive IFS, and the PCI glue.
#include "hwbus_i.h"
#include "vesk_fixture.h"

namespace {

using vesktest::ChecksummedImage;
using vesktest::RegisterWrites;
using vesktest::VeskTest;

class VeskMacTest : public VeskTest {
  protected:
    void StartMac(const std::string& keys = "", const std::vector<u16>* image = nullptr) {
        Start(keys, image);
        vesk_hw& h = *hw();
        h.mac.type = vesk_g124;
        vesk_init_mac_ops_generic(&h);
        vesk_init_nvm_ops_generic(&h);
        h.nvm.type = vesk_nvm_eeprom_spi;
        h.nvm.size_words = 256;
        h.nvm.ops.read = vesk_read_nvm_eerd;
        h.phy.media_type = vesk_media_type_copper;
    }
    static u32 Peek(u32 offset) { return Mac().peek(offset); }
};

TEST_F(VeskMacTest, ReceiveAddressEntriesLandInTheirTwoBlocks) {
    StartMac();
    const u8 address[6] = {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
    const struct {
        u32 index;
        u32 low;
    } rows[] = {{0, 0x5400}, {1, 0x5408}, {15, 0x5478}, {16, 0x54E0}, {17, 0x54E8}, {23, 0x5518}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        RegisterWrites().clear();
        ASSERT_EQ(vesk_rar_set(hw(), address, row.index), VESK_OK);
        EXPECT_EQ(Peek(row.low), 0x3C211B00u);
        EXPECT_EQ(Peek(row.low + 4), 0x80005E4Du) << "address-valid bit set";
        ASSERT_EQ(RegisterWrites().size(), 2u);
        EXPECT_EQ(RegisterWrites()[0].first, row.low) << "low word first";
        EXPECT_EQ(RegisterWrites()[1].first, row.low + 4);
    }
    EXPECT_EQ(Peek(0x5480), 0u) << "entry 16 is not at 0x5480";

    // An all-zero address clears the entry, valid bit included.
    const u8 zero[6] = {};
    ASSERT_EQ(vesk_rar_set(hw(), zero, 16), VESK_OK);
    EXPECT_EQ(Peek(0x54E4), 0u);

    u8 back[6] = {};
    vesk_get_mac_addr(hw(), back);
    EXPECT_EQ(std::memcmp(back, address, 6), 0);

    // The oldest MAC keeps the array at 0x0040: pair i at 0x40 + 8i / 0x44 + 8i.
    hw()->mac.type = vesk_g101;
    ASSERT_EQ(vesk_rar_set(hw(), address, 2), VESK_OK);
    EXPECT_EQ(Peek(0x0050), 0x3C211B00u);
    EXPECT_EQ(Peek(0x0054), 0x80005E4Du);
}

TEST_F(VeskMacTest, InitRxAddrsProgramsEntryZeroAndClearsTheRest) {
    StartMac();
    const u8 stale[6] = {1, 2, 3, 4, 5, 6};
    for (u32 i = 1; i < 4; i++) {
        ASSERT_EQ(vesk_rar_set(hw(), stale, i), VESK_OK);
    }
    const u8 station[6] = {0x00, 0xAA, 0x00, 0xC9, 0x3E, 0x01};
    std::memcpy(hw()->mac.addr, station, 6);
    (void)Messages();
    vesk_init_rx_addrs_generic(hw(), 4);
    EXPECT_EQ(Peek(0x5400), 0xC900AA00u);
    EXPECT_EQ(Peek(0x5404), 0x8000013Eu);
    for (u32 i = 1; i < 4; i++) {
        EXPECT_EQ(Peek(0x5404 + 8 * i), 0u) << i;
    }
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"vesk_init_rx_addrs_generic: Programming MAC Address into RAR[0]",
                                        "vesk_init_rx_addrs_generic: Clearing RAR[1-3]"}));
}

TEST(VeskMulticast, HashSelectsBitsByTableSizeAndFilterType) {
    const u8 address[6] = {0x01, 0x00, 0x5E, 0x12, 0xAB, 0xCD};
    const struct {
        u16 registers;
        u32 filter;
        u32 hash;
    } rows[] = {
        {128, 0, 0xCDA}, // (a5 << 4) | (a4 >> 4), 12 bits
        {128, 3, 0xDAB}, // ((a5 << 8) | a4) & 0xFFF
        {128, 1, ((0xCD << 5) | (0xAB >> 3)) & 0xFFF},
        {128, 2, ((0xCD << 6) | (0xAB >> 2)) & 0xFFF},
        {32, 0, ((0xCD << 2) | (0xAB >> 6)) & 0x3FF},
        {8, 0, 0xCD}, // shift 0: a5 alone
        {8, 3, ((0xCD << 4) | (0xAB >> 4)) & 0xFF},
    };
    for (const auto& row : rows) {
        vesk_hw hw{};
        hw.mac.mta_size = row.registers;
        hw.mac.mta_hash_select = row.filter;
        EXPECT_EQ(vesk_hash_mc_addr(&hw, address), row.hash) << row.registers << "/" << row.filter;
    }
}

TEST_F(VeskMacTest, MulticastListFillsTheTableFromTheLastRegisterDown) {
    StartMac();
    hw()->mac.mta_size = 128;
    hw()->mac.mta_copy[5] = 0xFFFFFFFF; // stale: the update starts from a clear table
    // Hashes 0xCDA (register 0x66, bit 26), 0x021 (register 1, bit 1) and 0x020 (register 1, bit 0).
    u8 list[3 * 6] = {0x01, 0x00, 0x5E, 0x00, 0xAB, 0xCD, 0x01, 0x00, 0x5E,
                      0x00, 0x10, 0x02, 0x01, 0x00, 0x5E, 0x00, 0x00, 0x02};
    RegisterWrites().clear();
    vesk_update_mc_addr_list(hw(), list, 0); // the null default changes nothing
    EXPECT_TRUE(RegisterWrites().empty());
    hw()->mac.ops.update_mc_addr_list = vesk_update_mc_addr_list_generic;
    vesk_update_mc_addr_list(hw(), list, 3);
    EXPECT_EQ(Peek(0x5200 + 4 * 0x66), 1u << 26);
    EXPECT_EQ(Peek(0x5200 + 4 * 1), 0x3u);
    EXPECT_EQ(Peek(0x5200 + 4 * 5), 0u);
    ASSERT_EQ(RegisterWrites().size(), 128u);
    for (u32 i = 0; i < 128; i++) {
        EXPECT_EQ(RegisterWrites()[i].first, 0x5200 + 4 * (127 - i));
    }
}

TEST_F(VeskMacTest, VlanTableClearAndWrite) {
    StartMac();
    vesk_write_vfta_generic(hw(), 7, 0x00F0);
    EXPECT_EQ(Peek(0x5600 + 4 * 7), 0xF0u);
    RegisterWrites().clear();
    vesk_clear_vfta_generic(hw());
    EXPECT_EQ(Peek(0x5600 + 4 * 7), 0u);
    EXPECT_EQ(RegisterWrites().size(), 128u);
    EXPECT_EQ(RegisterWrites().back().first, 0x5600u + 4 * 127);

    RegisterWrites().clear();
    vesk_write_vfta_generic(hw(), 128, 0xFFFFFFFF);
    EXPECT_TRUE(RegisterWrites().empty()) << "an index past the table writes nothing";
}

TEST_F(VeskMacTest, ReceiveAddressIndexPastTheArrayWritesNothing) {
    StartMac();
    const u8 address[6] = {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
    hw()->mac.rar_count = 16;
    // 16 is past a 16-entry array; the largest index wraps the offset round to the control register.
    for (const u32 index : {16u, 32u, 0x1FFFF574u}) {
        SCOPED_TRACE(index);
        RegisterWrites().clear();
        EXPECT_EQ(vesk_rar_set(hw(), address, index), VESK_E_PARAM);
        EXPECT_TRUE(RegisterWrites().empty());
    }
    hw()->mac.rar_count = 0; // not yet known: the family's largest array bounds it
    EXPECT_EQ(vesk_rar_set(hw(), address, 31), VESK_OK);
    EXPECT_EQ(vesk_rar_set(hw(), address, 32), VESK_E_PARAM);
}

// LEDCTL starts as 0x06050403 on the model (LED 0 in the low byte).
TEST_F(VeskMacTest, LedImagesComeFromNvmWordFour) {
    const struct {
        u16 word;
        u32 off; // mode 1 image (led_off, setup_led)
        u32 on;  // mode 2 image (led_on)
        u32 blink;
    } rows[] = {
        // 0 and 0xFFFF become 0x8911: LED 0 and 1 code 1 (left as found), LED 2 code 9, LED 3 code 8.
        {0x0000, 0x0F0F0403, 0x0E0F0403, 0x8E0F0403},
        {0xFFFF, 0x0F0F0403, 0x0E0F0403, 0x8E0F0403},
        // Codes 4..9 on LEDs 0..3 in turn.
        {0x7654, 0x0F0E0E0E, 0x060F0E03, 0x060F8E03},
        {0x0329, 0x0605040F, 0x060F0E0F, 0x060F8E0F},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.word);
        const std::vector<u16> image = ChecksummedImage(256, {{0x04, row.word}});
        StartMac("", &image);
        hw()->nvm.ops.valid_led_default = vesk_valid_led_default_generic;
        hw()->mac.ops.setup_led = vesk_setup_led_generic;
        ASSERT_EQ(vesk_id_led_init_generic(hw()), VESK_OK);
        EXPECT_EQ(hw()->mac.led_ctrl_saved, 0x06050403u);
        EXPECT_EQ(hw()->mac.led_ctrl_off, row.off);
        EXPECT_EQ(hw()->mac.led_ctrl_on, row.on);

        ASSERT_EQ(vesk_setup_led(hw()), VESK_OK);
        EXPECT_EQ(Peek(0x0E00), row.off);
        ASSERT_EQ(vesk_led_on_generic(hw()), VESK_OK);
        EXPECT_EQ(Peek(0x0E00), row.on);
        ASSERT_EQ(vesk_led_off_generic(hw()), VESK_OK);
        EXPECT_EQ(Peek(0x0E00), row.off);
        ASSERT_EQ(vesk_blink_led_generic(hw()), VESK_OK);
        EXPECT_EQ(Peek(0x0E00), row.blink);
        ASSERT_EQ(vesk_cleanup_led_generic(hw()), VESK_OK);
        EXPECT_EQ(Peek(0x0E00), 0x06050403u);
    }
    // Installed under another slot, the generic set-up refuses.
    hw()->mac.ops.setup_led = vesk_null_ops_generic;
    EXPECT_EQ(vesk_setup_led_generic(hw()), VESK_E_CONFIG);
}

TEST_F(VeskMacTest, FibreLedsUseTheControlRegister) {
    StartMac();
    hw()->phy.media_type = vesk_media_type_fiber;
    hw()->mac.ops.setup_led = vesk_setup_led_generic;
    vesk_write_reg(hw(), 0x0E00, 0x060504C3);
    ASSERT_EQ(vesk_setup_led(hw()), VESK_OK);
    EXPECT_EQ(hw()->mac.led_ctrl_saved, 0x060504C3u);
    EXPECT_EQ(Peek(0x0E00), 0x0605040Fu) << "LED 0: blink, invert and mode replaced by off";
    ASSERT_EQ(vesk_led_on_generic(hw()), VESK_OK);
    EXPECT_EQ(Peek(0x0000) & 0x00440000u, 0x00400000u);
    ASSERT_EQ(vesk_led_off_generic(hw()), VESK_OK);
    EXPECT_EQ(Peek(0x0000) & 0x00440000u, 0x00440000u);
    ASSERT_EQ(vesk_blink_led_generic(hw()), VESK_OK);
    EXPECT_EQ(Peek(0x0E00), 0x8Eu);
}

TEST_F(VeskMacTest, HardwareSemaphoreAgainstFirmware) {
    const struct {
        const char* keys;
        s32 status;
        const char* message;
    } rows[] = {
        {"", VESK_OK, nullptr},
        {"fw_holds_smbi = true", VESK_E_NVM,
         "vesk_get_hw_semaphore_generic: Driver can't access device - SMBI bit is set."},
        {"fw_holds_swesmbi = true", VESK_E_NVM, "vesk_get_hw_semaphore_generic: Driver can't access the NVM"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        StartMac(row.keys);
        hw()->nvm.size_words = 64;
        const u64 before = NowUs();
        EXPECT_EQ(vesk_get_hw_semaphore_generic(hw()), row.status);
        // Held after success; nothing of ours left behind after a failure.
        EXPECT_EQ(Peek(0x5B50) & 0x3u, row.status == VESK_OK ? 0x3u : 0x0u);
        if (row.message != nullptr) {
            EXPECT_EQ(Messages(), (std::vector<std::string>{row.message}));
            EXPECT_GE(NowUs() - before, 65u * 50) << "size + 1 attempts, 50 microseconds apart";
        }
        vesk_put_hw_semaphore_generic(hw());
        EXPECT_EQ(Peek(0x5B50) & 0x3u, 0u);
    }
}

TEST_F(VeskMacTest, LibrarySoftwareFlagFailsAfterEitherTimeOut) {
    StartMac();
    ASSERT_EQ(vesk_acquire_swflag_g116_kz(hw()), VESK_OK);
    EXPECT_EQ(Peek(0x0F00) & 0x20u, 0x20u);
    vesk_release_swflag_g116_kz(hw());
    EXPECT_EQ(Peek(0x0F00) & 0x20u, 0u);

    // Held by another owner for more than 100 ms: 100 polls, then it fails and leaves the flag set (going on
    // would let the caller's PHY or NVM accesses race the owner).
    vesk_write_reg(hw(), 0x0F00, 0x20);
    (void)Messages();
    u64 before = NowUs();
    EXPECT_EQ(vesk_acquire_swflag_g116_kz(hw()), VESK_E_CONFIG);
    EXPECT_GE(NowUs() - before, 100000u);
    EXPECT_LT(NowUs() - before, 110000u);
    EXPECT_EQ(Peek(0x0F00) & 0x20u, 0x20u);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"vesk_acquire_swflag_g116_kz: SW/FW/HW has locked the resource for "
                                        "too long, ignoring. Flag is set, leaving it set."}));

    // Firmware keeps a written 1 from sticking: 200 read-backs, then it fails.
    StartMac("fw_holds_swflag = true");
    before = NowUs();
    EXPECT_EQ(vesk_acquire_swflag_g116_kz(hw()), VESK_E_CONFIG);
    EXPECT_GE(NowUs() - before, 200000u);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{
                  "vesk_acquire_swflag_g116_kz: Failed to acquire the semaphore. Ignoring anyway"}));
}

TEST_F(VeskMacTest, MasterDisableWaitsForPendingRequests) {
    StartMac("master_pending = true\nmaster_drain_us = 300");
    hw()->bus.type = vesk_bus_type_pci_express;
    EXPECT_EQ(vesk_disable_pcie_master(hw()), VESK_OK);
    EXPECT_EQ(Peek(0x0000) & 0x4u, 0x4u);
    ASSERT_EQ(vesk_enable_pcie_master_generic(hw()), VESK_OK);
    EXPECT_EQ(Peek(0x0000) & 0x4u, 0u);

    StartMac("master_pending = true\nmaster_drain_us = -1");
    hw()->bus.type = vesk_bus_type_pci_express;
    const u64 before = NowUs();
    EXPECT_EQ(vesk_disable_pcie_master(hw()), VESK_E_MASTER_PENDING);
    EXPECT_GE(NowUs() - before, 80000u) << "800 polls, 100 microseconds apart";
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"vesk_disable_pcie_master_generic: Master requests are pending."}));

    // Not PCI Express: nothing to do.
    hw()->bus.type = vesk_bus_type_pci;
    RegisterWrites().clear();
    EXPECT_EQ(vesk_disable_pcie_master(hw()), VESK_OK);
    EXPECT_TRUE(RegisterWrites().empty());
}

TEST_F(VeskMacTest, BaseStatisticsAreClearedByReadingThem) {
    StartMac();
    for (u32 offset = 0x4000; offset <= 0x40FC; offset += 4) {
        Mac().poke(offset, 0x100 + offset);
    }
    vesk_clear_hw_cntrs_base_generic(hw());
    for (u32 offset : {0x4000u, 0x4010u, 0x4058u, 0x4074u, 0x40A0u, 0x40D4u, 0x40F4u}) {
        EXPECT_EQ(Peek(offset), 0u) << std::hex << offset;
    }
    // Counters outside the base set belong to the chip files and are left for them.
    for (u32 offset : {0x4004u, 0x400Cu, 0x405Cu, 0x40F8u}) {
        EXPECT_EQ(Peek(offset), 0x100 + offset) << std::hex << offset;
    }
}

TEST_F(VeskMacTest, AutoReadWaitAndIndirectControlRegister) {
    StartMac("auto_read_done = false");
    const u64 before = NowUs();
    EXPECT_EQ(vesk_get_auto_rd_done_generic(hw()), VESK_E_CFG_DONE);
    EXPECT_GE(NowUs() - before, 10000u);
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "vesk_get_auto_rd_done_generic: Auto read by HW from NVM has not completed."}));

    // A register that never reports ready (plain storage of the model); then one whose written value
    // carries the ready bit.
    EXPECT_EQ(vesk_write_8bit_ctrl_reg(hw(), 0x0028, 0x12, 0x34), VESK_E_PHY);
    EXPECT_EQ(Peek(0x0028), 0x1234u);
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "vesk_write_8bit_ctrl_reg_generic: Reg 00000028 did not indicate ready"}));
    EXPECT_EQ(vesk_write_8bit_ctrl_reg(hw(), 0x0028, 0x800000, 0x34), VESK_OK);
}

TEST_F(VeskMacTest, AdaptiveSpacingStepsUpAndOff) {
    StartMac();
    vesk_mac_state& mac = hw()->mac;
    vesk_reset_adaptive(hw());
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"vesk_reset_adaptive_generic: Not in Adaptive IFS mode!"}));
    mac.ifs_allowed = true;
    vesk_reset_adaptive(hw());
    EXPECT_EQ(mac.ifs_start, 40);
    EXPECT_EQ(mac.ifs_limit, 80);

    // A packet delta of exactly 1000 never enters spacing mode.
    mac.ifs_collisions = 600;
    mac.ifs_packets = 1000;
    vesk_update_adaptive(hw());
    EXPECT_FALSE(mac.ifs_active);
    EXPECT_EQ(Peek(0x0458), 0u);

    mac.ifs_packets = 1001;
    const u16 steps[] = {40, 50, 60, 70, 80, 80};
    for (u16 want : steps) {
        vesk_update_adaptive(hw());
        EXPECT_TRUE(mac.ifs_active);
        EXPECT_EQ(mac.ifs_value, want);
        EXPECT_EQ(Peek(0x0458), want);
    }
    // Few collisions and little traffic switch it off again.
    mac.ifs_collisions = 1;
    mac.ifs_packets = 500;
    vesk_update_adaptive(hw());
    EXPECT_FALSE(mac.ifs_active);
    EXPECT_EQ(Peek(0x0458), 0u);
}

TEST_F(VeskMacTest, CollisionDistanceStopAndMdiCheck) {
    StartMac();
    vesk_write_reg(hw(), 0x0400, 0xFFFFFFFF);
    vesk_config_collision_dist(hw());
    EXPECT_EQ(Peek(0x0400), 0xFFC3FFFFu | (0x3Fu << 12));

    bool stopped = false;
    vesk_stop_adapter(hw(), &stopped);
    EXPECT_TRUE(stopped);
    vesk_stop_adapter(hw(), &stopped);
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "vesk_stop_adapter: Masking off all interrupts",
                              "vesk_stop_adapter: Exiting because the adapter is already stopped!!!"}));

    hw()->mac.autoneg = false;
    hw()->phy.mdi_mode = 3;
    EXPECT_EQ(vesk_validate_mdi_setting(hw()), VESK_E_CONFIG);
    EXPECT_EQ(hw()->phy.mdi_mode, 1);
    EXPECT_EQ(vesk_validate_mdi_setting(hw()), VESK_OK);
    hw()->mac.autoneg = true;
    hw()->phy.mdi_mode = 0;
    EXPECT_EQ(vesk_validate_mdi_setting(hw()), VESK_OK);
}

TEST_F(VeskMacTest, AlternateMacAddressByPort) {
    // Pointer 0x50: three words per port; port 2's address at 0x56.
    const std::vector<u16> image = ChecksummedImage(256, {{0x37, 0x0050},
                                                          {0x56, 0x1102},
                                                          {0x57, 0x3322},
                                                          {0x58, 0x5544},
                                                          {0x59, 0x0001},
                                                          {0x5A, 0},
                                                          {0x5B, 0}});
    const u8 want[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    StartMac("", &image);
    hw()->mac.type = vesk_g125;
    hw()->bus.function = 2;
    ASSERT_EQ(vesk_check_alt_mac_addr_generic(hw()), VESK_OK);
    u8 back[6] = {};
    vesk_get_mac_addr(hw(), back);
    EXPECT_EQ(std::memcmp(back, want, 6), 0);

    // Port 3's address has the multicast bit: ignored.
    const u32 before = Peek(0x5400);
    hw()->bus.function = 3;
    ASSERT_EQ(vesk_check_alt_mac_addr_generic(hw()), VESK_OK);
    EXPECT_EQ(Peek(0x5400), before);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{
                  "vesk_check_alt_mac_addr_generic: Ignoring Alternate Mac Address with MC bit set"}));

    // Types that have no alternate address read word 3 and stop.
    for (vesk_mac_type type : {vesk_g108_rev2, vesk_g111, vesk_g126}) {
        hw()->mac.type = type;
        hw()->bus.function = 2;
        RegisterWrites().clear();
        EXPECT_EQ(vesk_check_alt_mac_addr_generic(hw()), VESK_OK);
        for (const auto& w : RegisterWrites()) {
            EXPECT_NE(w.first, 0x5400u) << type;
        }
    }
    // A read failure is passed back.
    hw()->mac.type = vesk_g125;
    hw()->nvm.size_words = 3;
    EXPECT_EQ(vesk_check_alt_mac_addr_generic(hw()), VESK_E_NVM);
}

TEST_F(VeskMacTest, PciConfigurationGlue) {
    StartMac();
    u32 dword2 = 0, dword3 = 0, dword1 = 0;
    HWA_DEVICE_LOCATION location = adapter_->Location;
    ASSERT_EQ(HwaReadPciConfig32(&location, 2, &dword2), 0u);
    ASSERT_EQ(HwaReadPciConfig32(&location, 3, &dword3), 0u);
    u16 value = 0xAAAA;
    vesk_read_pci_cfg(hw(), 8, &value);
    EXPECT_EQ(value, static_cast<u16>(dword2)) << "revision and class-code byte";
    vesk_read_pci_cfg(hw(), 14, &value);
    EXPECT_EQ(value, static_cast<u16>(dword3 >> 16));
    value = 0xAAAA;
    vesk_read_pci_cfg(hw(), 0x101, &value);
    EXPECT_EQ(value, 0xAAAA);
    EXPECT_EQ(vesk_read_pcie_cap_reg(hw(), 0x12, &value), 1);
    EXPECT_EQ(value, 0xAAAA);

    // Memory write and invalidate: only with the init flag that allows command-register writes. The
    // function hardwires the MWI bit to 0 (as PCI Express functions do), so the write shows through the
    // rest of the saved command word: here with bus mastering off.
    ASSERT_EQ(HwaReadPciConfig32(&location, 1, &dword1), 0u);
    const u16 original = static_cast<u16>(dword1);
    hw()->bus.pci_command = static_cast<u16>(original & ~0x4u);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(vesk_pci_set_mwi(hw()), VESK_OK);
    EXPECT_EQ(vesk_pci_clear_mwi(hw()), VESK_OK);
    EXPECT_TRUE(hwahost::sim::Trace().empty());
    u32 after = 0;
    adapter_->InitFlags = HWA_INIT_FLAG_PCI_COMMAND;
    EXPECT_EQ(vesk_pci_set_mwi(hw()), VESK_OK);
    ASSERT_EQ(HwaReadPciConfig32(&location, 1, &after), 0u);
    EXPECT_EQ(after & 0xFFEFu, original & 0xFFEBu);
    EXPECT_EQ(after >> 16, dword1 >> 16) << "the status half is not written";
    hw()->bus.pci_command = original;
    EXPECT_EQ(vesk_pci_clear_mwi(hw()), VESK_OK);
    ASSERT_EQ(HwaReadPciConfig32(&location, 1, &after), 0u);
    EXPECT_EQ(after & 0xFFFFu, original & 0xFFEFu);
    EXPECT_EQ(hw()->bus.pci_command, original) << "the saved command word stays";

    // A record whose adapter is gone reads and writes nothing instead of following a null adapter.
    vesk_hw orphan = *hw();
    orphan.adapter_handle = nullptr;
    value = 0xAAAA;
    vesk_read_pci_cfg(&orphan, 8, &value);
    EXPECT_EQ(value, 0xAAAA);
    EXPECT_EQ(vesk_write_pci_cfg(&orphan, 4, &value), static_cast<s32>(HWA_ADAPTER_HANDLE_INVALID));

    // Bus information on PCI Express: the link status is not reachable, so speed and width stay unknown.
    ASSERT_EQ(vesk_get_bus_info_pcie_generic(hw()), VESK_OK);
    EXPECT_EQ(hw()->bus.type, vesk_bus_type_pci_express);
    EXPECT_EQ(hw()->bus.speed, vesk_bus_speed_unknown);
    EXPECT_EQ(hw()->bus.width, vesk_bus_width_unknown);
    EXPECT_EQ(hw()->bus.function, 0) << "function 0 of its device";
}

TEST_F(VeskMacTest, RawPortsAndFlashWindowAccessors) {
    StartMac();
    vesk_write_reg(hw(), 0x5400, 0x89ABCDEF);
    // The I/O window: register offset at I/O base + 0, data at + 4.
    vesk_write_io_port32(hw(), vesktest::kIoBase, 0x5400);
    EXPECT_EQ(vesk_read_io_port32(hw(), vesktest::kIoBase + 4), 0x89ABCDEFu);
    // The flash accessors reach base + offset of whatever window they are given.
    EXPECT_EQ(vesk_read_flash_reg32(nullptr, window_, 0x5400), 0x89ABCDEFu);
    EXPECT_EQ(vesk_read_flash_reg16(nullptr, window_, 0x5402), 0x89ABu);
    EXPECT_EQ(vesk_read_flash_reg8(nullptr, window_, 0x5401), 0xCDu);
    vesk_write_flash_reg16(nullptr, window_, 0x5400, 0x1122);
    vesk_write_flash_reg8(nullptr, window_, 0x5403, 0x33);
    EXPECT_EQ(Peek(0x5400), 0x33AB1122u);
    vesk_write_flash_reg32(nullptr, window_, 0x5400, 0);
    EXPECT_EQ(Peek(0x5400), 0u);
}

TEST_F(VeskMacTest, BusInformationFromTheStatusRegister) {
    const struct {
        u32 status;
        vesk_bus_type type;
        vesk_bus_speed speed;
        vesk_bus_width width;
    } rows[] = {
        {0x0000, vesk_bus_type_pci, vesk_bus_speed_33, vesk_bus_width_32},
        {0x1800, vesk_bus_type_pci, vesk_bus_speed_66, vesk_bus_width_64},
        {0x2000, vesk_bus_type_pcix, vesk_bus_speed_66, vesk_bus_width_32},
        {0x6000, vesk_bus_type_pcix, vesk_bus_speed_100, vesk_bus_width_32},
        {0xB000, vesk_bus_type_pcix, vesk_bus_speed_133, vesk_bus_width_64},
        {0xE000, vesk_bus_type_pcix, vesk_bus_speed_reserved, vesk_bus_width_32},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.status);
        StartMac("status = " + std::to_string(row.status));
        hw()->mac.ops.set_lan_id = vesk_set_lan_id_multi_port_pci;
        hw()->bus.function = 3;
        ASSERT_EQ(vesk_get_bus_info_pci_generic(hw()), VESK_OK);
        EXPECT_EQ(hw()->bus.type, row.type);
        EXPECT_EQ(hw()->bus.speed, row.speed);
        EXPECT_EQ(hw()->bus.width, row.width);
        EXPECT_EQ(hw()->bus.function, 0) << "a single-function device is port 0";
    }

    // No-snoop bits replace the low six bits of the PCI Express control register, on PCI Express only.
    vesk_write_reg(hw(), 0x5B00, 0xFFFFFFC0 | 0x2A);
    hw()->bus.type = vesk_bus_type_pci;
    vesk_set_pcie_no_snoop_generic(hw(), 0x5);
    EXPECT_EQ(Peek(0x5B00), 0xFFFFFFEAu);
    hw()->bus.type = vesk_bus_type_pci_express;
    vesk_set_pcie_no_snoop_generic(hw(), 0);
    EXPECT_EQ(Peek(0x5B00), 0xFFFFFFEAu);
    vesk_set_pcie_no_snoop_generic(hw(), 0x5);
    EXPECT_EQ(Peek(0x5B00), 0xFFFFFFC5u);
}

// A port of a two-function device reads its number from the status register; reading the BIST byte
// for the header type would make both ports port 0, and both take the first port's address.
TEST_F(VeskMacTest, EachFunctionOfATwoFunctionDeviceIsItsOwnPort) {
    for (unsigned function : {0u, 1u}) {
        SCOPED_TRACE(function);
        siblings_ = {
            kestrup_test::GbePort("gbe-eeprom", "", function == 0 ? "0000:03:00.1" : "0000:03:00.0")};
        siblings_[0].bars = kestrup_test::GbeBars(0xF7A00000, 0xE100);
        Start("", nullptr, "gbe-eeprom", function);
        ASSERT_NE(Machine().configRead(CurrentBdf(), 0x0E, 1) & 0x80u, 0u) << "a multi-function header";
        hw()->mac.type = vesk_g124;
        hw()->bus.function = 7;
        vesk_set_lan_id_multi_port_pci(hw());
        EXPECT_EQ(hw()->bus.function, function);
    }
}

TEST(VeskRegisterTranslation, OldestMacLayoutAndArrays) {
    const struct {
        u32 common;
        u32 oldest;
    } rows[] = {{0x2160, 0x0168}, {0x2800, 0x0110}, {0x3818, 0x0438}, {0x5200, 0x0200}, {0x5400, 0x0040},
                {0x5600, 0x0600}, {0x5404, 0x5404}, {0x2814, 0x2814}, {0x0008, 0x0008}};
    for (const auto& row : rows) {
        EXPECT_EQ(vesk_translate_register_g101(row.common), row.oldest) << std::hex << row.common;
    }
    vesk_hw hw{};
    EXPECT_EQ(vesk_register_offset(&hw, 0x5400), 0x0040u) << "a record whose type is not set is translated";
    EXPECT_EQ(vesk_register_array_offset(&hw, 0x5200, 3), 0x020Cu);
    hw.mac.type = vesk_g102;
    EXPECT_EQ(vesk_register_offset(&hw, 0x5400), 0x5400u);
    EXPECT_EQ(vesk_register_array_offset(&hw, 0x5600, 2), 0x5608u);
}

} // namespace
