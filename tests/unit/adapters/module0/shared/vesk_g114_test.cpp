// The g114 chip file on the "gbe-g114" model: the SW_FW_SYNC resource semaphore, Duvlink and paged qnv
// access with the page-select read-back, the qnv routines, parameters and NVM sizing with the forced
// words, reset with far-end loopback off, and the initialisation with the qnv copper set-up.
#include <gtest/gtest.h>

#include <algorithm>

#include "gbe/gbe_g114_model.h"
#include "module0/shared/vesk_g114.h"
#include "module0/shared/vesk_link.h"
#include "module0/shared/vesk_phy.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"
#include "vesk_fixture.h"

namespace {

// The tests drive the driver's functions through the zeroed-and-refilled hw() structure and then
// check two sides: what the driver returns or stores in hw(), and what the simulated chip holds,
// read straight from the model by the static helpers below. A test that needs a different chip
// configuration calls StartChip again.
class G114Test : public vesktest::VeskTest {
  protected:
    // Builds a fresh machine from the configuration keys and runs the driver's function set-up on
    // it, returning that status so a test can also expect a failure. The device ID is read from
    // configuration space before the set-up, which needs it to recognise the chip. The logs are
    // emptied last, so register writes, PHY accesses and messages counted by a test come from its
    // own calls and not from the set-up.
    s32 StartChip(const std::string& keys, unsigned function = 0, const std::vector<u16>* image = nullptr,
                  bool init = true) {
        std::memset(hw(), 0, sizeof(vesk_hw));
        Start(keys, image, "gbe-g114", function);
        vesk_hw& h = *hw();
        h.adapter_handle = adapter_;
        h.reg_window = window_;
        h.device_id = static_cast<u16>(Machine().configRead(CurrentBdf(), 2, 2));
        const s32 status = vesk_setup_init_funcs(&h, init);
        Mac().phyPorts().clearLogs();
        vesktest::RegisterWrites().clear();
        (void)Messages();
        return status;
    }

    static hwasim::gbe::GbeG114Model& G114() {
        // The cast is to a reference, so a machine started with another model throws here instead
        // of yielding a null pointer.
        return dynamic_cast<hwasim::gbe::GbeG114Model&>(*Machine().model(CurrentBdf()));
    }
    static u32 Peek(u32 offset) { return Mac().peek(offset); }
    static u16 Dvlk(unsigned n) { return Mac().phyPorts().duvlinkRegister(n); }
    // A qnv offset packs the page above bit 5 and the register number in the low five bits: page
    // 193, register 16 is 193 * 32 + 16 = 0x1830. This reads the PHY model directly, with no
    // semaphore and no page select by the driver.
    static u16 Qnv(u32 offset) { return Mac().phy().peek(offset >> 5, offset & 0x1F); }
    static void SetQnv(u32 offset, u16 value) { Mac().phy().poke(offset >> 5, offset & 0x1F, value); }
    static int Count(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<int>(std::count(lines.begin(), lines.end(), text));
    }
};

// ---- SW_FW_SYNC -------------------------------------------------------------------------------------------

TEST_F(G114Test, SyncTakesTheSoftwareBitAndReleasesIt) {
    ASSERT_EQ(StartChip(""), VESK_OK);
    // Port 1's PHY bit is already claimed, so the acquire has to add its own bit (0x4 | 0x1 = 0x5)
    // and the release has to take away just that bit. Overwriting the whole field would drop the
    // other claim.
    Mac().poke(VESK_SW_FW_SYNC, VESK_G114_SWFW_PHY1);
    ASSERT_EQ(vesk_acquire_swfw_sync_g114(hw(), VESK_G114_SWFW_NVM), VESK_OK);
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0x5u);
    vesk_release_swfw_sync_g114(hw(), VESK_G114_SWFW_NVM);
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, VESK_G114_SWFW_PHY1);
    // The hardware semaphore guards the update of SW_FW_SYNC and must be given back as soon as
    // that is done, not kept for as long as the resource is owned.
    EXPECT_EQ(Peek(VESK_SW_SEMAPHORE) & 3u, 0u);
}

TEST_F(G114Test, SyncGivesUpAfterFiftyBusyRounds) {
    struct Case {
        const char* name;
        const char* keys;
        u32 softwareClaims;
    };
    // The same resource can be taken from either half of the register: the firmware's claim comes
    // from the fw_sync key, the software's is poked into the low half. Both must block the caller
    // alike.
    const Case cases[] = {{"firmware holds it", "fw_sync = 0x1", 0}, {"software holds it", "", 0x1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(StartChip(c.keys), VESK_OK);
        Mac().poke(VESK_SW_FW_SYNC, c.softwareClaims);
        const u64 before = NowUs();
        EXPECT_EQ(vesk_acquire_swfw_sync_g114(hw(), VESK_G114_SWFW_NVM), VESK_E_SYNC_TIMEOUT);
        // 50 rounds 5 ms apart.
        EXPECT_GE(NowUs() - before, 250000u);
        // The upper limit leaves 150 ms for the semaphore handling, yet a doubled round count or
        // delay (500 ms) would exceed it.
        EXPECT_LT(NowUs() - before, 400000u);
        EXPECT_EQ(Count(Messages(),
                        "vesk_acquire_swfw_sync_g114: Driver can't access resource, SW_FW_SYNC timeout."),
                  1);
        // A failed acquire must leave no trace: no claim written, and the hardware semaphore free,
        // or the next caller would be locked out.
        EXPECT_TRUE(WritesTo(VESK_SW_FW_SYNC).empty());
        EXPECT_EQ(Peek(VESK_SW_SEMAPHORE) & 3u, 0u);
    }
}

TEST_F(G114Test, SyncFailsAtOnceWithoutTheHardwareSemaphoreAndTheReleaseIsBounded) {
    ASSERT_EQ(StartChip(""), VESK_OK);
    // With the hardware semaphore out of reach the acquire may not go on to SW_FW_SYNC at all,
    // hence no writes there.
    Mac().knobs().fwHoldsSmbi = true;
    EXPECT_EQ(vesk_acquire_swfw_sync_g114(hw(), VESK_G114_SWFW_MAC_CSR), VESK_E_SYNC_TIMEOUT);
    EXPECT_TRUE(WritesTo(VESK_SW_FW_SYNC).empty());
    (void)Messages();

    // The release does not wait for ever for a semaphore that never comes: it reports and leaves the claim.
    Mac().poke(VESK_SW_FW_SYNC, VESK_G114_SWFW_NVM);
    vesk_release_swfw_sync_g114(hw(), VESK_G114_SWFW_NVM);
    EXPECT_EQ(
        Count(Messages(), "vesk_release_swfw_sync_g114: Driver can't access resource, SW_FW_SYNC timeout."),
        1);
    // The bit is still set because it may be changed only under the hardware semaphore; clearing
    // it without that could overwrite a claim made at the same moment.
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, VESK_G114_SWFW_NVM);
}

TEST_F(G114Test, EachPortTakesItsOwnPhyBitAndConfigurationDoneBit) {
    struct Port {
        unsigned function;
        u16 mask;
        u32 cfgDone;
    };
    // The PHY bit and the configuration-done bit both follow from the function number: port 0 uses
    // 0x2 and bit 18, port 1 uses 0x4 and bit 19.
    for (const Port& p : {Port{0, VESK_G114_SWFW_PHY0, 1u << 18}, Port{1, VESK_G114_SWFW_PHY1, 1u << 19}}) {
        SCOPED_TRACE(p.function);
        // The firmware holds port 0's PHY (bit 17): port 0 waits, port 1 goes ahead.
        ASSERT_EQ(StartChip("fw_sync = 0x2", p.function, nullptr, false), VESK_OK);
        // Set by hand before the calls below, since the port's masks are chosen from this field.
        hw()->bus.function = static_cast<u8>(p.function);
        const s32 expected = p.function == 0 ? VESK_E_SYNC_TIMEOUT : VESK_OK;
        EXPECT_EQ(vesk_acquire_phy_g114(hw()), expected);
        if (expected == VESK_OK) {
            EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, p.mask);
            vesk_release_phy_g114(hw());
            EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
        }
        EXPECT_EQ(vesk_get_cfg_done_g114(hw()), VESK_OK);
        // The whole register is compared, so a done bit belonging to the other port would fail the
        // test.
        EXPECT_EQ(vesk_read_reg(hw(), VESK_MNG_EEPROM_CTRL), p.cfgDone);
    }
    // Here the done bit does not come: the poll has to run for at least 100 ms, then report the
    // failure both as a status and as one message.
    ASSERT_EQ(StartChip("cfg_done = false", 1, nullptr, false), VESK_OK);
    hw()->bus.function = 1;
    const u64 before = NowUs();
    EXPECT_EQ(vesk_get_cfg_done_g114(hw()), VESK_E_CFG_DONE);
    EXPECT_GE(NowUs() - before, 100000u);
    EXPECT_EQ(Count(Messages(), "vesk_get_cfg_done_g114: MNG configuration cycle has not completed."), 1);
}

TEST_F(G114Test, NvmOwnershipTakesBitZero) {
    ASSERT_EQ(StartChip(""), VESK_OK);
    ASSERT_EQ(vesk_acquire_nvm_g114(hw()), VESK_OK);
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, VESK_G114_SWFW_NVM);
    vesk_release_nvm_g114(hw());
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
    // Besides the SW_FW_SYNC claim, no EEPROM access request may be left standing in EEC after the
    // release.
    EXPECT_EQ(Peek(VESK_EEC) & VESK_EEC_REQ, 0u);
}

// ---- Duvlink ----------------------------------------------------------------------------------------------

TEST_F(G114Test, DuvlinkRegisterAccess) {
    ASSERT_EQ(StartChip(""), VESK_OK);
    ASSERT_EQ(vesk_write_dvlk_reg_g114(hw(), 5, 0xBEEF), VESK_OK);
    EXPECT_EQ(Dvlk(5), 0xBEEF);
    // One write carries the whole command, register number in the upper half and data in the
    // lower: 5 << 16 | 0xBEEF = 0x0005BEEF.
    EXPECT_EQ(WritesTo(VESK_G114_DVLK_CTRL), std::vector<u32>{0x0005BEEFu});
    u16 value = 0;
    ASSERT_EQ(vesk_read_dvlk_reg_g114(hw(), 5, &value), VESK_OK);
    EXPECT_EQ(value, 0xBEEF);
    // Offsets above 31 keep their low five bits: 0x684 is register 4.
    ASSERT_EQ(vesk_write_dvlk_reg_g114(hw(), 0x684, 0x1234), VESK_OK);
    EXPECT_EQ(Dvlk(4), 0x1234);
    // Every access took and gave back the MAC CSR bit (mask 8).
    const std::vector<u32> sync = WritesTo(VESK_SW_FW_SYNC);
    // Two writes and one read so far, each with a claim and a release, make six writes to the
    // register.
    ASSERT_EQ(sync.size(), 6u);
    EXPECT_EQ(sync[0], VESK_G114_SWFW_MAC_CSR);
    EXPECT_EQ(sync[1], 0u);
    // With the firmware on the MAC CSR the access fails and the register is not touched.
    G114().g114Knobs().fwSync = 0x8;
    // The earlier value 0xBEEF has to survive; writing 0 here makes an access that slipped through
    // visible.
    EXPECT_EQ(vesk_write_dvlk_reg_g114(hw(), 5, 0), VESK_E_SYNC_TIMEOUT);
    EXPECT_EQ(Dvlk(5), 0xBEEF);
}

// ---- qnv access -------------------------------------------------------------------------------------------

TEST_F(G114Test, QnvRegistersArePagedThroughRegister22Or29) {
    ASSERT_EQ(StartChip(""), VESK_OK);
    // With the read-back off, an access is just a page select and the data transfer, which is what
    // makes the log length below exact.
    hw()->chip_data.g114.mdic_fix_enabled = false;
    ASSERT_EQ(vesk_write_phy_reg_qnv_g114(hw(), VESK_QNV_HALF_DUPLEX_REG, 0x0800), VESK_OK);
    EXPECT_EQ(Mac().phy().peek(193, 16), 0x0800);
    ASSERT_EQ(vesk_write_phy_reg_qnv_g114(hw(), 30, 0x00AA), VESK_OK);
    EXPECT_EQ(Mac().phy().peek(0, 30), 0x00AA);
    const auto& log = Mac().phyPorts().mdioLog();
    // Two accesses of two transfers each. Register 16 has its page selected through register 22,
    // while register 30 goes through register 29, with page 0 written there.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].reg, 22u);
    EXPECT_EQ(log[0].data, 193u);
    EXPECT_EQ(log[1].reg, 16u);
    EXPECT_EQ(log[2].reg, 29u);
    EXPECT_EQ(log[2].data, 0u);
    EXPECT_EQ(log[3].reg, 30u);
    u16 value = 0;
    ASSERT_EQ(vesk_read_phy_reg_qnv_g114(hw(), VESK_QNV_HALF_DUPLEX_REG, &value), VESK_OK);
    EXPECT_EQ(value, 0x0800);
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
}

TEST_F(G114Test, PageSelectThatDoesNotReadBackIsReported) {
    ASSERT_EQ(StartChip(""), VESK_OK);
    SetQnv(VESK_QNV_TX_CLOCK, 0x1234);
    // With the workaround on, the driver reads the page register back after selecting. The single
    // lost page write below therefore shows up as a mismatch and the read is abandoned before the
    // data register is used, leaving value at 0.
    hw()->chip_data.g114.mdic_fix_enabled = true;
    Mac().phyKnobs().pageWritesLost = 1;
    u16 value = 0;
    EXPECT_EQ(vesk_read_phy_reg_qnv_g114(hw(), VESK_QNV_TX_CLOCK, &value), VESK_E_PHY);
    EXPECT_EQ(value, 0u);
    // The PHY resource was given back, and the next access (page now taken) works.
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
    ASSERT_EQ(vesk_read_phy_reg_qnv_g114(hw(), VESK_QNV_TX_CLOCK, &value), VESK_OK);
    EXPECT_EQ(value, 0x1234);
    // Without the workaround the lost page goes unnoticed: the register of the old page is read.
    hw()->chip_data.g114.mdic_fix_enabled = false;
    // Moves the PHY to page 0 first. The successful read above left the wanted page selected, so
    // without this step losing the next page select would make no difference.
    ASSERT_EQ(vesk_write_phy_reg_qnv_g114(hw(), 0, 0x1140), VESK_OK);
    Mac().phyKnobs().pageWritesLost = 1;
    // Success is the point here: with the read-back off the driver cannot tell that the page was
    // not taken.
    EXPECT_EQ(vesk_read_phy_reg_qnv_g114(hw(), VESK_QNV_TX_CLOCK, &value), VESK_OK);
}

TEST_F(G114Test, CableLengthByCode) {
    struct Case {
        u16 code;
        s32 status;
        u16 min, max, length;
    };
    // The estimate is the midpoint of the range in integer arithmetic: code 5 gives (60 + 255) / 2
    // = 157, code 2 gives (115 + 150) / 2 = 132. Codes 6 and 7 are refused.
    const Case cases[] = {{0, VESK_OK, 0, 60, 30},
                          {5, VESK_OK, 60, 255, 157},
                          {2, VESK_OK, 115, 150, 132},
                          {6, VESK_E_PHY, 9, 9, 9},
                          {7, VESK_E_PHY, 9, 9, 9}};
    ASSERT_EQ(StartChip(""), VESK_OK);
    hw()->chip_data.g114.mdic_fix_enabled = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // A value that no accepted code produces, so the refused codes can be shown to leave all
        // three fields untouched.
        hw()->phy.cable_estimate_min = hw()->phy.cable_estimate_max = hw()->phy.cable_estimate = 9;
        Mac().phyKnobs().m88CableIndex = c.code;
        EXPECT_EQ(vesk_get_cable_length_g114(hw()), c.status);
        EXPECT_EQ(hw()->phy.cable_estimate_min, c.min);
        EXPECT_EQ(hw()->phy.cable_estimate_max, c.max);
        EXPECT_EQ(hw()->phy.cable_estimate, c.length);
    }
}

TEST_F(G114Test, LinkUpSetUpBySpeed) {
    struct Case {
        const char* status; // STATUS: bit 0 full duplex, 1 link up, 6 100 Mb/s, 7 1000 Mb/s
        u16 dvlk16;
        u32 gap;
        bool halfBit;
    };
    // 0x43 is 100 Mb/s full duplex, 0x42 the same at half duplex, 0x83 is 1000 Mb/s full duplex.
    // The speed decides the Duvlink value and the gap, the duplex decides the half-duplex bit.
    const Case cases[] = {{"0x43", 4, 9, false}, {"0x42", 4, 9, true}, {"0x83", 0, 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_EQ(StartChip(std::string("status = ") + c.status), VESK_OK);
        hw()->chip_data.g114.mdic_fix_enabled = false;
        // Seeded with other bits so that the check below proves the register is replaced, not
        // merely added to.
        ASSERT_EQ(vesk_write_dvlk_reg_g114(hw(), VESK_G114_DVLK_SPEED, 0x00FF), VESK_OK);
        // Bit 11 starts in the opposite state to the expected one, so the driver has to change it
        // in each case; bit 0 is set to show that the rest of the register is kept.
        SetQnv(VESK_QNV_HALF_DUPLEX_REG, c.halfBit ? 0x0001 : 0x0801);
        // The low ten bits start all ones and must be replaced by the gap, while the upper fields
        // stay: at 100 Mb/s the result is 0x00602009.
        vesk_write_reg(hw(), VESK_G114_TX_IPG, 0x00602000 | 0x3FF);
        u16 speed = 0;
        u16 duplex = 0;
        ASSERT_EQ(vesk_get_link_up_info_g114(hw(), &speed, &duplex), VESK_OK);
        EXPECT_EQ(Dvlk(VESK_G114_DVLK_SPEED), c.dvlk16);
        EXPECT_EQ(Peek(VESK_G114_TX_IPG), 0x00602000 | c.gap);
        EXPECT_EQ(Qnv(VESK_QNV_HALF_DUPLEX_REG), c.halfBit ? 0x0801 : 0x0001);
    }
}

// Forcing a speed clears bits 5 and 6 of PSCR (0x0068 becomes 0x0008) and rewrites the low three
// bits of the clock register with bit 4 set. For 10 Mb/s 0x0107 becomes 0x0114, for 100 Mb/s
// 0x0115; bit 8 is kept throughout.
TEST_F(G114Test, ForcedSpeedSetsTheTransmitClockCode) {
    ASSERT_EQ(StartChip(""), VESK_OK);
    hw()->chip_data.g114.mdic_fix_enabled = false;
    SetQnv(VESK_QNV_PSCR, 0x0068);
    SetQnv(VESK_QNV_TX_CLOCK, 0x0107);
    hw()->mac.forced_link_mode = VESK_FORCED_10_FULL;
    ASSERT_EQ(vesk_phy_force_speed_duplex_g114(hw()), VESK_OK);
    EXPECT_EQ(Qnv(VESK_QNV_PSCR), 0x0008);
    EXPECT_EQ(Qnv(VESK_QNV_TX_CLOCK), 0x0114);
    // The second call starts from code 4 left by the first, so the old code has to be cleared
    // before 5 goes in.
    hw()->mac.forced_link_mode = VESK_FORCED_100_FULL;
    ASSERT_EQ(vesk_phy_force_speed_duplex_g114(hw()), VESK_OK);
    EXPECT_EQ(Qnv(VESK_QNV_TX_CLOCK), 0x0115);
    EXPECT_EQ(Count(Messages(), "vesk_phy_force_speed_duplex_g114: QNV PSCR: 8"), 2);
}

// ---- parameters and NVM -----------------------------------------------------------------------------------

TEST_F(G114Test, ParametersOfCopperAndSerdesPorts) {
    ASSERT_EQ(StartChip("fwsm = 0x4"), VESK_OK);
    EXPECT_EQ(hw()->mac.type, vesk_g114);
    EXPECT_EQ(hw()->phy.media_type, vesk_media_type_copper);
    EXPECT_EQ(hw()->phy.type, vesk_phy_qnv);
    EXPECT_EQ(hw()->phy.id, VESK_QNV_PHY_ID);
    EXPECT_EQ(hw()->phy.reset_hold_us, 100u);
    EXPECT_TRUE(hw()->mac.mng_fw_valid);
    EXPECT_EQ(hw()->nvm.type, vesk_nvm_eeprom_spi);
    // The part's size decides its addressing: 256 words go with 8 address bits and 8-byte pages,
    // the 1024 words further down with 16 bits and 32-byte pages.
    EXPECT_EQ(hw()->nvm.size_words, 256u);
    EXPECT_EQ(hw()->nvm.address_bits, 8u);
    EXPECT_EQ(hw()->nvm.page_size, 8u);
    EXPECT_EQ(hw()->phy.ops.read_reg, vesk_read_phy_reg_qnv_g114);

    ASSERT_EQ(StartChip("eeprom_words = 1024"), VESK_OK);
    EXPECT_EQ(hw()->nvm.size_words, 1024u);
    EXPECT_EQ(hw()->nvm.address_bits, 16u);
    EXPECT_EQ(hw()->nvm.page_size, 32u);
    EXPECT_FALSE(hw()->mac.mng_fw_valid);

    // An unexpected PHY ID has to fail the set-up itself, so the driver does not go on with qnv
    // routines on another PHY.
    ASSERT_EQ(StartChip("phy_id = 0x01410C20"), VESK_E_PHY);

    // The SerDes port: no PHY, and bit 20 of 0x3840 cleared by the hardware bits.
    ASSERT_EQ(StartChip("media = \"serdes\""), VESK_OK);
    EXPECT_EQ(hw()->device_id, VESK_G114_SERDES_DEVICE);
    EXPECT_EQ(hw()->phy.media_type, vesk_media_type_internal_serdes);
    EXPECT_EQ(hw()->phy.type, vesk_phy_none);
    EXPECT_NE(hw()->phy.ops.read_reg, vesk_read_phy_reg_qnv_g114);
    // Starting from all ones makes each cleared bit visible: bits 27 to 30 (0x78000000) and bit 20
    // (0x00100000) go, which leaves 0x87EFFFFF.
    vesk_write_reg(hw(), VESK_TARC0, 0xFFFFFFFF);
    vesk_initialize_hw_bits_g114(hw());
    EXPECT_EQ(Peek(VESK_TARC0), 0x87EFFFFFu);
}

// The write routine corrects two words whatever the caller passes: word 0x19 gets bit 12 (0x0000
// becomes 0x1000), word 0x1B loses bits 6 to 9 (0xFFFF becomes 0xFC3F). Word 0x1A between them
// must come through unchanged.
TEST_F(G114Test, WritesForceWords19And1B) {
    const std::vector<u16> image = vesktest::ChecksummedImage(256);
    ASSERT_EQ(StartChip("write_us = 0", 0, &image), VESK_OK);
    u16 words[3] = {0x0000, 0x1234, 0xFFFF}; // 0x19, 0x1A, 0x1B
    // Function-entry messages are turned on so that the validation step can be counted: once for
    // the whole write, not once per word.
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE | HWA_DEBUG_FUNCTION_ENTRY);
    ASSERT_EQ(vesk_write_nvm(hw(), 0x19, 3, words), VESK_OK);
    EXPECT_EQ(Count(Messages(), "Entering vesk_validate_nvm_bits_g114"), 1);
    EXPECT_EQ(G114().word(0x19), 0x1000);
    EXPECT_EQ(G114().word(0x1A), 0x1234);
    EXPECT_EQ(G114().word(0x1B), 0xFC3F);
    u16 read = 0;
    ASSERT_EQ(vesk_read_nvm(hw(), 0x1B, 1, &read), VESK_OK);
    EXPECT_EQ(read, 0xFC3F);
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
}

// A firmware that takes the NVM whenever the software lets go of it: a write of several pages holds it
// throughout, so it is never left with its first pages written and the rest refused.
TEST_F(G114Test, AWriteOfSeveralPagesHoldsTheNvmThroughout) {
    const std::vector<u16> image = vesktest::ChecksummedImage(256);
    ASSERT_EQ(StartChip("write_us = 0", 0, &image), VESK_OK);
    ASSERT_EQ(hw()->nvm.page_size, 8u);
    // Wraps the release so that the firmware claims the NVM right after the software lets go. Were
    // the write to release between pages, its next acquire would time out and the second page
    // would be missing. The lambda captures nothing, as it has to convert to a plain function
    // pointer.
    hw()->nvm.ops.release = [](vesk_hw* h) {
        vesk_release_nvm_g114(h);
        G114().g114Knobs().fwSync = 0x1;
    };
    // Sixteen bytes against a page size of 8 bytes, starting on a page boundary (word 0x20 is byte
    // 0x40).
    u16 words[8] = {1, 2, 3, 4, 5, 6, 7, 8}; // 0x20-0x27: two pages
    EXPECT_EQ(vesk_write_nvm(hw(), 0x20, 8, words), VESK_OK);
    for (u16 i = 0; i < 8; i++) {
        EXPECT_EQ(G114().word(0x20 + i), words[i]) << "word " << 0x20 + i;
    }
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
    // However the write keeps hold of the NVM, the acquire pointer must be the chip's own again
    // afterwards, or later accesses would run without proper ownership.
    EXPECT_EQ(hw()->nvm.ops.acquire, &vesk_acquire_nvm_g114);
}

// ---- reset and initialisation -----------------------------------------------------------------------------

TEST_F(G114Test, ResetTurnsFarEndLoopbackOffWithThePhyHeld) {
    ASSERT_EQ(StartChip("auto_read_done = true"), VESK_OK);
    // Loopback has to be on beforehand, otherwise the check that the reset turned it off would
    // prove nothing.
    EXPECT_TRUE(G114().farEndLoopback());
    ASSERT_EQ(vesk_reset_hw(hw()), VESK_OK);
    // The device reset came while the software held port 0's PHY, which it then gave back.
    ASSERT_EQ(G114().resetClaims().size(), 1u);
    EXPECT_EQ(G114().resetClaims()[0], VESK_G114_SWFW_PHY0);
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
    EXPECT_FALSE(G114().farEndLoopback());

    // The firmware on the PHY keeps the reset from happening at all.
    ASSERT_EQ(StartChip("auto_read_done = true"), VESK_OK);
    G114().g114Knobs().fwSync = 0x2;
    EXPECT_EQ(vesk_reset_hw(hw()), VESK_E_SYNC_TIMEOUT);
    EXPECT_TRUE(G114().resetClaims().empty());
}

TEST_F(G114Test, ResetPassesOverAFarEndLoopbackFailure) {
    ASSERT_EQ(StartChip("auto_read_done = true"), VESK_OK);
    // The firmware takes the MAC CSR bit but not the PHY bit, so the reset can run while switching
    // loopback off fails. That failure is reported in a message and must not turn into a failed
    // reset.
    G114().g114Knobs().fwSync = 0x8;
    EXPECT_EQ(vesk_reset_hw(hw()), VESK_OK);
    EXPECT_EQ(Count(Messages(), "vesk_reset_hw_g114: Error disabling far-end loopback"), 1);
    EXPECT_TRUE(G114().farEndLoopback());
}

TEST_F(G114Test, InitialisationRunsTheQnvCopperSetUp) {
    // The value of Duvlink register 31 decides whether the page read-back stays on: with 0x0004
    // the initialisation turns it off, with 0x0008 in the next test it is kept.
    ASSERT_EQ(StartChip("auto_read_done = true\nlink_partner = 0x2F\ndvlk_31 = 0x0004"), VESK_OK);
    ASSERT_EQ(vesk_reset_hw(hw()), VESK_OK);
    // Seeded with bit 13 set and bit 0 as a witness: the set-up has to clear the first and keep
    // the second, giving 0x0001.
    SetQnv(VESK_QNV_REG26, 0x2001);
    SetQnv(VESK_QNV_HALF_DUPLEX_REG, 0x0800);
    hw()->phy.mdi_mode = 2;
    hw()->mac.autoneg = true;
    ASSERT_EQ(vesk_init_hw(hw()), VESK_OK);
    EXPECT_FALSE(hw()->chip_data.g114.mdic_fix_enabled);

    EXPECT_EQ(Dvlk(0), VESK_G114_DVLK_CTRL0_VALUE);
    EXPECT_EQ(Dvlk(2) & VESK_G114_DVLK_REG2_BIT4, VESK_G114_DVLK_REG2_BIT4);
    EXPECT_EQ(Dvlk(4), 0xFFFF);
    EXPECT_EQ(Dvlk(9), 0x023F);
    // The starting 0x0004 is kept and bit 13 is added.
    EXPECT_EQ(Dvlk(31), 0x2004);
    // Bits 0 to 2 and bit 4: clock code 7, where the forced speeds above use 4 and 5.
    EXPECT_EQ(Qnv(VESK_QNV_TX_CLOCK) & 0x17, 0x17);
    // Mode 2 selects MDIX; the mask also catches any other bit within 0x62 that was left set.
    EXPECT_EQ(Qnv(VESK_QNV_PSCR) & 0x62, VESK_QNV_PSCR_MDIX);
    EXPECT_EQ(Qnv(VESK_QNV_REG26), 0x0001);
    EXPECT_EQ(Qnv(VESK_QNV_MNG_REG) & 1, 1);
    EXPECT_EQ(Qnv(VESK_QNV_REG6226) & 0x10, 0x10);
    EXPECT_EQ(Peek(VESK_CTRL_EXT) & VESK_CTRL_EXT_LINK_MODE_MASK, 0u);
    // Of the bits under the mask, 16, 22 and 24 must be set and the others clear.
    EXPECT_EQ(Peek(VESK_TX_DESC_CTRL) & 0x017F0000u, 0x01410000u);
    EXPECT_EQ(Peek(VESK_TX_CTRL) & VESK_G114_TX_CTRL_BIT24, VESK_G114_TX_CTRL_BIT24);
    EXPECT_EQ(Peek(VESK_TX_CTRL_EXT) & VESK_TX_CTRL_EXT_COLD_MASK, 0x00010000u);
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
}

TEST_F(G114Test, InitialisationKeepsTheWorkaroundAndSkipsThePhyWhenBlocked) {
    ASSERT_EQ(StartChip("auto_read_done = true\nlink_partner = 0x2F\ndvlk_31 = 0x0008"), VESK_OK);
    ASSERT_EQ(vesk_reset_hw(hw()), VESK_OK);
    hw()->phy.reset_blocked = true;
    // A value without the low clock bits, so the normal copper set-up, had it run, would be seen
    // to change it.
    SetQnv(VESK_QNV_TX_CLOCK, 0x0100);
    hw()->mac.autoneg = true;
    ASSERT_EQ(vesk_init_hw(hw()), VESK_OK);
    EXPECT_TRUE(hw()->chip_data.g114.mdic_fix_enabled);
    // Registers 85 and 16 and the software reset are skipped; the Duvlink registers are still set.
    EXPECT_EQ(Qnv(VESK_QNV_TX_CLOCK), 0x0100);
    EXPECT_EQ(Dvlk(0), VESK_G114_DVLK_CTRL0_VALUE);
}

} // namespace
