// g129-class chip files on the simulated g129 ("gbe-g129"): the shadow-RAM chunking under SW_FW_SYNC, the
// raw writer's bounds and time-out, the flash update and its time-outs, the flash-less set-up, the iNVM
// word reader, the NVM words of a flash-less part, the version decode, the semaphore messages, the PHY
// start-up check and its resets, the configuration-done wait, LPLU and EEE of the g131.
#include <gtest/gtest.h>

#include "g124_fixture.h"
#include "gbe/gbe_g129_model.h"
#include "module0/shared/vesk_g129.h"
#include "module0/shared/vesk_mac.h"
#include "module0/shared/vesk_nvm.h"

namespace {

using g124test::G124Test;

constexpr u32 InvmWord(u16 word, u16 value) {
    return static_cast<u32>(value) << 16 | static_cast<u32>(word) << 9 | 1u;
}

class G129Test : public G124Test {
  protected:
    G129Test() { model_ = "gbe-g129"; }

    static hwasim::gbe::GbeG129Model& G129() {
        return dynamic_cast<hwasim::gbe::GbeG129Model&>(*Machine().model(CurrentBdf()));
    }
    // The iNVM array: these dwords from 0, the rest 0.
    static void Invm(std::initializer_list<u32> dwords) {
        u32 i = 0;
        for (u32 d : dwords) {
            G129().setOtpDword(i++, d);
        }
        for (; i < VESK_INVM_DWORDS; i++) {
            G129().setOtpDword(i, 0);
        }
    }
};

TEST_F(G129Test, ShadowRamReadIsChunkedUnderItsOwnAcquisitions) {
    ASSERT_EQ(StartChip(""), VESK_OK);
    ASSERT_EQ(hw()->nvm.type, vesk_nvm_flash_hw);
    ASSERT_EQ(hw()->nvm.size_words, 2048);
    std::vector<u16> image(2048);
    for (std::size_t i = 0; i < image.size(); i++) {
        image[i] = static_cast<u16>(i * 3 + 1);
        G129().setShadowWord(i, image[i]);
    }
    std::vector<u16> data(1000);
    ASSERT_EQ(hw()->nvm.ops.read(hw(), 20, 1000, data.data()), VESK_OK);
    for (std::size_t i = 0; i < data.size(); i++) {
        ASSERT_EQ(data[i], image[20 + i]) << i;
    }
    // Two acquisitions (claim, free) of the NVM bit: 512 words, then 488.
    EXPECT_EQ(WritesTo(VESK_SW_FW_SYNC), (std::vector<u32>{1, 0, 1, 0}));
    EXPECT_EQ(WritesTo(VESK_EERD).size(), 1000u);
    // A firmware claim of the NVM makes every chunk fail with the positive 13.
    G129().g124Knobs().fwSync = 0x0001;
    EXPECT_EQ(vesk_read_nvm_srrd_g129(hw(), 0, 4, data.data()), 13);
}

TEST_F(G129Test, ShadowRamWritesAndTheRawWritersBoundsAndTimeOut) {
    ASSERT_EQ(StartChip(""), VESK_OK);
    u16 data[2] = {0x1234, 0x5678};
    ASSERT_EQ(hw()->nvm.ops.write(hw(), 0x30, 2, data), VESK_OK);
    EXPECT_EQ(G129().shadowWord(0x30), 0x1234);
    EXPECT_EQ(G129().shadowWord(0x31), 0x5678);
    // Only the shadow RAM: the flash keeps what it had until a flash update.
    EXPECT_NE(G129().flashWord(2 * 0x30), 0x1234);
    struct Case {
        const char* name;
        u16 offset;
        u16 words;
    };
    const Case bad[] = {{"no words", 0, 0}, {"offset at the end", 2048, 1}, {"runs past the end", 2047, 2}};
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        vesktest::RegisterWrites().clear();
        Messages();
        EXPECT_EQ(vesk_write_nvm_srwr(hw(), c.offset, c.words, data), VESK_E_NVM);
        EXPECT_EQ(Count(Messages(), "vesk_write_nvm_srwr: nvm parameter(s) out of bounds"), 1);
        EXPECT_TRUE(WritesTo(VESK_SRWR).empty());
    }
    // A chunked write that would run past the end is refused whole: no chunk reaches the shadow RAM.
    for (auto write : {vesk_write_nvm_srwr_g129, vesk_write_nvm_srwr_g131}) {
        vesktest::RegisterWrites().clear();
        std::vector<u16> many(700, 0xBEEF);
        EXPECT_EQ(write(hw(), 2048 - 600, 700, many.data()), VESK_E_NVM);
        EXPECT_TRUE(WritesTo(VESK_SRWR).empty());
        EXPECT_NE(G129().shadowWord(2048 - 600), 0xBEEF);
    }
    Messages();
    // A word that never completes ends the write after 100000 polls 5 us apart.
    vesktest::RegisterWrites().clear();
    G129().g129Knobs().srwrStuck = true;
    const u64 before = NowUs();
    EXPECT_EQ(__vesk_write_nvm_srwr(hw(), 0x10, 2, data), VESK_E_NVM);
    EXPECT_GE(NowUs() - before, 500000u);
    EXPECT_EQ(WritesTo(VESK_SRWR), (std::vector<u32>{0x12340041u}));
    EXPECT_EQ(Count(Messages(), "__vesk_write_nvm_srwr: Shadow RAM write EEWR timed out"), 1);
}

TEST_F(G129Test, TheChecksumUpdateEndsInAFlashUpdateThatMayTimeOut) {
    ASSERT_EQ(StartChip(""), VESK_OK);
    G129().setShadowWord(0x20, 0x4321);
    ASSERT_EQ(vesk_update_nvm_checksum_g129(hw()), VESK_OK);
    EXPECT_EQ(Count(Messages(), "vesk_update_flash_g129: Flash update complete"), 1);
    EXPECT_EQ(G129().flashUpdates(), 1u);
    EXPECT_TRUE(G129().bank1Valid());
    EXPECT_EQ(G129().flashWord(0x1000 + 2 * 0x20), 0x4321);
    EXPECT_EQ(hw()->nvm.ops.validate(hw()), VESK_OK);

    // An update that never completes: the wait after the start times out ...
    G129().g129Knobs().updateStuck = true;
    u64 before = NowUs();
    EXPECT_EQ(vesk_update_flash_g129(hw()), VESK_E_NVM);
    EXPECT_GE(NowUs() - before, 100000u);
    EXPECT_EQ(WritesTo(VESK_EEC).size(), 2u); // one start each
    EXPECT_EQ(Count(Messages(), "vesk_update_flash_g129: Flash update time out"), 1);
    // ... and the next one times out before it starts anything.
    vesktest::RegisterWrites().clear();
    before = NowUs();
    EXPECT_EQ(vesk_update_nvm_checksum_g131(hw()), VESK_E_NVM);
    EXPECT_GE(NowUs() - before, 100000u);
    EXPECT_TRUE(WritesTo(VESK_EEC).empty());
    EXPECT_EQ(Count(Messages(), "vesk_update_flash_g131: Flash update time out"), 1);
    // The checksum reached the shadow RAM.
    u16 sum = 0;
    for (u32 w = 0; w < 0x40; w++) {
        sum = static_cast<u16>(sum + G129().shadowWord(w));
    }
    EXPECT_EQ(sum, 0xBABA);
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
}

TEST_F(G129Test, FlashLessPartRunsFromTheInvm) {
    ASSERT_EQ(StartChip("flash_size = 0"), VESK_OK);
    ASSERT_FALSE(vesk_get_flash_presence_g129(hw()));
    Invm({InvmWord(0, 0x1100), InvmWord(1, 0x3322), 0x00000002u, 0xFFFFFFF8u, InvmWord(2, 0x5544),
          InvmWord(0x1C, 0x0190)});
    for (auto init : {vesk_init_nvm_params_g129, vesk_init_nvm_params_g131}) {
        ASSERT_EQ(init(hw()), VESK_OK);
        EXPECT_EQ(hw()->nvm.type, vesk_nvm_invm);
        u16 mac[3] = {};
        ASSERT_EQ(hw()->nvm.ops.read(hw(), 0, 3, mac), VESK_OK);
        EXPECT_EQ(mac[0], 0x1100);
        EXPECT_EQ(mac[1], 0x3322);
        EXPECT_EQ(mac[2], 0x5544); // found after stepping over the two-dword record
        // Writes are accepted and do nothing; checksums are always good.
        vesktest::RegisterWrites().clear();
        const u16 before = G129().shadowWord(0x10);
        u16 w = 0xABCD;
        EXPECT_EQ(hw()->nvm.ops.write(hw(), 0x10, 1, &w), VESK_OK);
        EXPECT_EQ(G129().shadowWord(0x10), before);
        EXPECT_TRUE(WritesTo(VESK_SRWR).empty());
        EXPECT_EQ(hw()->nvm.ops.validate(hw()), VESK_OK);
        EXPECT_EQ(hw()->nvm.ops.update(hw()), VESK_OK);
        EXPECT_TRUE(WritesTo(VESK_EEC).empty());
    }
}

TEST_F(G129Test, InvmReaderAnswersDefaultsAndPciIdentity) {
    ASSERT_EQ(StartChip("flash_size = 0"), VESK_OK);
    Invm({InvmWord(0x1C, 0x0190)});
    hw()->subsystem_device_id = 0xA001;
    hw()->subsystem_vendor_id = 0xA002;
    hw()->device_id = 0xA003;
    hw()->vendor_id = 0xA004;
    struct Case {
        u16 word;
        u16 value;
    };
    const Case cases[] = {{0x04, 0xFFFF}, {0x0B, 0xA001}, {0x0C, 0xA002}, {0x0D, 0xA003}, {0x0E, 0xA004},
                          {0x0F, 0x7243}, {0x13, 0x00C1}, {0x1C, 0x0190}, {0x1F, 0x200C}, {0x30, 0xFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        u16 a = 0;
        u16 b[4] = {};
        EXPECT_EQ(vesk_read_invm_g129(hw(), c.word, 1, &a), VESK_OK);
        EXPECT_EQ(vesk_read_invm_g131(hw(), c.word, 4, b), VESK_OK);
        EXPECT_EQ(a, c.value);
        EXPECT_EQ(b[0], c.value);
    }
    EXPECT_EQ(Count(Messages(), "vesk_read_invm_g129: NVM word 0x30 is not mapped."), 1);
    // The PCI identity words come from the record, not from the iNVM.
    vesktest::RegisterWrites().clear();
    hwahost::sim::ClearTrace();
    u16 ids[4] = {};
    ASSERT_EQ(vesk_read_invm_g129(hw(), 0x0B, 4, ids), VESK_OK);
    EXPECT_EQ(ids[3], 0xA004);
    for (const kestrup_test::TraceAccess& a :
         kestrup_test::TraceAccesses({.space = hwasim::Space::Memory, .bar = 0})) {
        EXPECT_FALSE(a.offset >= 0x12000 && a.offset < 0x13000) << std::hex << a.offset;
    }
    // No MAC address in the iNVM: the read ends with -20.
    u16 data[3] = {};
    EXPECT_EQ(vesk_read_invm_g129(hw(), 0, 3, data), VESK_E_OTP_WORD_MISSING);
    EXPECT_EQ(Count(Messages(), "vesk_read_invm_g129: MAC Addr not found in iNVM"), 1);
    EXPECT_NE(vesk_read_invm_g131(hw(), 0, 3, data), VESK_OK);
    // The g131 reader answers every word of a request and none beyond it: a four-word read fills all
    // four, a one-word read of the MAC address leaves the next words of the buffer alone.
    Invm({InvmWord(0, 0x1100), InvmWord(1, 0x3322), InvmWord(2, 0x5544)});
    u16 four[5] = {0, 0, 0, 0, 0x7777};
    ASSERT_EQ(vesk_read_invm_g131(hw(), 0x0B, 4, four), VESK_OK);
    EXPECT_EQ((std::vector<u16>(four, four + 5)), (std::vector<u16>{0xA001, 0xA002, 0xA003, 0xA004, 0x7777}));
    u16 one[3] = {0, 0x7777, 0x7777};
    ASSERT_EQ(vesk_read_invm_g131(hw(), 0, 1, one), VESK_OK);
    EXPECT_EQ((std::vector<u16>(one, one + 3)), (std::vector<u16>{0x1100, 0x7777, 0x7777}));
    Messages();
    u16 word = 0;
    EXPECT_EQ(vesk_read_invm_word_g129(hw(), 0x0A, &word), VESK_E_OTP_WORD_MISSING);
    EXPECT_EQ(Count(Messages(), "vesk_read_invm_word_g129: Requested word 0x0a not found in OTP"), 1);
}

TEST_F(G129Test, InvmVersionDecode) {
    ASSERT_EQ(StartChip("flash_size = 0"), VESK_OK);
    struct Case {
        const char* name;
        u32 d61;
        u32 d62;
        s32 status;
        u8 major;
        u8 minor;
        u8 type;
    };
    const Case cases[] = {
        {"version in bits 12:3 of the last record", 0x123u << 3, 0, VESK_OK, 0x12, 3, 0},
        {"empty last record", 0, 0, VESK_OK, 0, 0, 0},
        {"image type in bits 28:23, taken from the next row down", (0x045u << 3) | (0x05u << 23), 0, VESK_OK,
         0x04, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Invm({});
        G129().setOtpDword(61, c.d61);
        G129().setOtpDword(62, c.d62);
        vesk_nvm_version_info info{};
        EXPECT_EQ(vesk_read_invm_version(hw(), &info), c.status);
        EXPECT_EQ(info.otp_major, c.major);
        EXPECT_EQ(info.otp_minor, c.minor);
        EXPECT_EQ(info.otp_image_type, c.type);
    }
}

TEST_F(G129Test, SemaphoreMessagesAndTheOneTimeClear) {
    ASSERT_EQ(StartChip(""), VESK_OK);
    hw()->nvm.size_words = 16;
    // A semaphore left set by a previous owner is cleared once, when the record asks for it.
    Mac().poke(VESK_SW_SEMAPHORE, VESK_SW_SEMAPHORE_SMBI);
    hw()->chip_data.g124.semaphore_reset_pending = true;
    EXPECT_EQ(vesk_get_hw_semaphore_g129(hw()), VESK_OK);
    EXPECT_FALSE(hw()->chip_data.g124.semaphore_reset_pending);
    vesk_put_hw_semaphore_generic(hw());
    Mac().knobs().fwHoldsSmbi = true;
    EXPECT_EQ(vesk_get_hw_semaphore_g129(hw()), VESK_E_NVM);
    EXPECT_EQ(Count(Messages(), "vesk_get_hw_semaphore_g129: Driver can't access device - SMBI bit is set."),
              1);
    EXPECT_EQ(vesk_get_hw_semaphore_g131(hw()), VESK_E_NVM);
    const auto lines = Messages();
    EXPECT_EQ(Count(lines, "vesk_get_hw_semaphore_g131: Driver can't access device -"), 1);
    EXPECT_EQ(Count(lines, "vesk_get_hw_semaphore_g131: SMBI bit is set."), 1);
    // SW_FW_SYNC cannot be taken without the semaphore.
    EXPECT_EQ(vesk_acquire_swfw_sync_g129(hw(), VESK_SWFW_NVM), VESK_E_SYNC_TIMEOUT);
    Mac().knobs().fwHoldsSmbi = false;
    EXPECT_EQ(vesk_acquire_swfw_sync_g131(hw(), VESK_SWFW_PHY0), VESK_OK);
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, VESK_SWFW_PHY0);
    vesk_release_swfw_sync_g131(hw(), VESK_SWFW_PHY0);
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
    EXPECT_EQ(Peek(VESK_SW_SEMAPHORE) & 3u, 0u);
}

TEST_F(G129Test, CfgDoneReturnsZeroAfterTheTimeOut) {
    ASSERT_EQ(StartChip("cfg_done = false"), VESK_OK);
    const u64 before = NowUs();
    EXPECT_EQ(vesk_get_cfg_done_g129(hw()), VESK_OK);
    EXPECT_GE(NowUs() - before, 100000u);
    EXPECT_EQ(Count(Messages(), "vesk_get_cfg_done_g129: MNG configuration cycle has not completed."), 1);
}

TEST_F(G129Test, G131LpluSwitchesAndEee) {
    ASSERT_EQ(StartChip(""), VESK_OK);
    Mac().poke(VESK_PHY_POWER_MGMT, 0x1);
    vesk_set_d0_lplu_state_g131(hw(), true);
    EXPECT_EQ(Peek(VESK_PHY_POWER_MGMT), 0x841u);
    vesk_set_d3_lplu_state_g131(hw(), true);
    EXPECT_EQ(Peek(VESK_PHY_POWER_MGMT), 0x1A49u);
    vesk_set_d0_lplu_state_g131(hw(), false);
    vesk_set_d3_lplu_state_g131(hw(), false);
    EXPECT_EQ(Peek(VESK_PHY_POWER_MGMT), 0x1u);

    // Not a g131 (this port is a g129): nothing changes.
    Mac().poke(VESK_EEE_ADV_CFG, 0);
    hw()->phy.media_type = vesk_media_type_copper;
    vesk_set_eee_g131(hw(), true, true, true);
    EXPECT_TRUE(WritesTo(VESK_EEE_ADV_CFG).empty());
    hw()->mac.type = vesk_g131;
    hw()->phy.media_type = vesk_media_type_internal_serdes;
    vesk_set_eee_g131(hw(), true, true, true);
    EXPECT_TRUE(WritesTo(VESK_EEE_ADV_CFG).empty());
    hw()->phy.media_type = vesk_media_type_copper;
    hw()->chip_data.g124.eee_off = false;
    EXPECT_EQ(vesk_set_eee_g131(hw(), true, false, true), VESK_OK);
    EXPECT_EQ(Peek(VESK_EEE_ADV_CFG) & 0x1Cu, 0x14u);
    EXPECT_EQ(Peek(VESK_EEE_LPI_CTRL) & VESK_EEE_LPI_ENABLES, VESK_EEE_LPI_ENABLES);
    hw()->chip_data.g124.eee_off = true;
    vesk_set_eee_g131(hw(), true, true, true);
    EXPECT_EQ(Peek(VESK_EEE_ADV_CFG) & 0x1Cu, 0u);
    EXPECT_EQ(Peek(VESK_EEE_LPI_CTRL) & VESK_EEE_LPI_ENABLES, 0u);
}

class G129StartupTest : public G129Test {};

TEST_F(G129StartupTest, PhyStartupChecksAndResets) {
    ASSERT_EQ(StartChip("flash_size = 0"), VESK_OK);
    Mac().poke(VESK_MDICNFG, VESK_MDICNFG_EXT_MDIO);
    Mac().poke(VESK_WAKE_UP_CTRL, 0x12);
    // A PHY that answers (register 14 is not 0xFF here): the g129 checks once and resets nothing; the g131
    // still runs five resets.
    EXPECT_EQ(vesk_phy_startup_workaround_g129(hw()), VESK_OK);
    EXPECT_TRUE(WritesTo(VESK_INVM_AUTOLOAD).empty());
    EXPECT_EQ(G129().powerCycles(), 0u);
    EXPECT_EQ(vesk_phy_startup_workaround_g131(hw()), VESK_OK);
    EXPECT_EQ(G129().powerCycles(), 5u);
    const auto loads = WritesTo(VESK_INVM_AUTOLOAD);
    ASSERT_EQ(loads.size(), 10u);
    // No iNVM word 0x0A: the default 0x202F, loaded with bit 4 set around the D3/D0 cycle.
    EXPECT_EQ(loads[0], 0x203F00A0u);
    EXPECT_EQ(loads[1], 0x202F00A0u);
    // The wake-up control and the MDIO destination come back as they were.
    EXPECT_EQ(Peek(VESK_WAKE_UP_CTRL), 0x12u);
    EXPECT_EQ(Peek(VESK_MDICNFG), VESK_MDICNFG_EXT_MDIO);
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
}

TEST_F(G129StartupTest, APhyThatStartsLateIsResetUntilItAnswers) {
    // Two D3/D0 cycles before the PHY answers: two failed checks, two resets, the third check passes.
    ASSERT_EQ(StartChip("flash_size = 0\nphy_start_after = 2"), VESK_OK);
    G129().setOtpDword(0, InvmWord(VESK_NVM_INVM_PHY_INIT_WORD, 0x1234));
    EXPECT_EQ(vesk_phy_startup_workaround_g129(hw()), VESK_OK);
    EXPECT_EQ(G129().powerCycles(), 2u);
    EXPECT_EQ(WritesTo(VESK_INVM_AUTOLOAD), (std::vector<u32>{0x123400A0u | 0x00100000u, 0x123400A0u,
                                                              0x123400A0u | 0x00100000u, 0x123400A0u}));
    EXPECT_TRUE(G129().phyStarted());
}

TEST_F(G129StartupTest, APhyThatDoesNotAnswerTheCheckIsReset) {
    // The page select and the read of the first check end with the MDIC error bit: that is no PHY
    // answering, so the PHY is reset and the second check decides.
    ASSERT_EQ(StartChip("flash_size = 0"), VESK_OK);
    Mac().phyKnobs().mdicErrorNext = 2;
    EXPECT_EQ(vesk_phy_startup_workaround_g129(hw()), VESK_OK);
    EXPECT_EQ(G129().powerCycles(), 1u);
    EXPECT_EQ(WritesTo(VESK_INVM_AUTOLOAD).size(), 2u);
}

TEST_F(G129StartupTest, FlashLessInitChecksThePhyThenRunsTheG124Init) {
    ASSERT_EQ(StartChip("flash_size = 0"), VESK_OK);
    hw()->phy.ops.get_cfg_done = nullptr;
    EXPECT_EQ(vesk_init_hw_g131(hw()), VESK_OK);
    // The g131 start-up always resets five times before the g124-class init.
    EXPECT_EQ(WritesTo(VESK_INVM_AUTOLOAD).size(), 10u);
    EXPECT_EQ(hw()->phy.ops.get_cfg_done, vesk_get_cfg_done_g131);
}

TEST_F(G129StartupTest, APhyThatNeverStartsStopsTheInit) {
    ASSERT_EQ(StartChip("flash_size = 0\nphy_never_starts = true"), VESK_OK);
    hw()->phy.ops.get_cfg_done = nullptr;
    EXPECT_EQ(vesk_init_hw_g129(hw()), VESK_E_PHY);
    // Five failed checks, each followed by a reset; the g124-class init never ran.
    EXPECT_EQ(G129().powerCycles(), 5u);
    EXPECT_EQ(WritesTo(VESK_INVM_AUTOLOAD).size(), 10u);
    EXPECT_EQ(hw()->phy.ops.get_cfg_done, nullptr);
    // With a flash the start-up check does not run at all.
    ASSERT_EQ(StartChip("phy_never_starts = true"), VESK_OK);
    hw()->phy.ops.get_cfg_done = nullptr;
    (void)vesk_init_hw_g129(hw());
    EXPECT_EQ(G129().powerCycles(), 0u);
    EXPECT_EQ(hw()->phy.ops.get_cfg_done, vesk_get_cfg_done_g129);
}

} // namespace
