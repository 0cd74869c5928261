// The g107/g108 chip file and the qep PHY tuning against the "gbe-legacy" model.
#include <algorithm>
#include <deque>

#include "legacy_fixture.h"
#include "module0/shared/vesk_g107.h"

namespace legacytest {
namespace {

class G107Test : public LegacyTest {
  protected:
    inline static u16 stubSpeed = 0;
    static s32 StubLinkInfo(vesk_hw*, u16* speed, u16* duplex) {
        *speed = stubSpeed;
        *duplex = 2;
        return VESK_OK;
    }

    // Register 10 answers from a script (then 0); every other register from the PHY.
    inline static std::deque<u16> idleErrors;
    // Counts every read of the idle error register, including those after the script has run out,
    // so a test can tell how long the driver kept sampling.
    inline static unsigned idleReads = 0;
    // Installed in the read_reg slot. Other registers go straight to the QEP read function and not
    // through the slot, which would call this function again.
    static s32 ScriptedRead(vesk_hw* hw, u32 offset, u16* data) {
        if (offset == VESK_QEP_IDLE_ERROR_REG) {
            ++idleReads;
            *data = idleErrors.empty() ? 0 : idleErrors.front();
            if (!idleErrors.empty()) {
                idleErrors.pop_front();
            }
            return VESK_OK;
        }
        return vesk_read_phy_reg_qep(hw, offset, data);
    }

    // Puts one reading per channel into the AGC registers, shifted up to the position the driver
    // takes it from. The readings decide the cable length, and through it which PHY adjustment a
    // link-up gets.
    static void SetAgc(const std::array<u32, 4>& agc) {
        for (int i = 0; i < VESK_QEP_DSP_CHANNELS; i++) {
            QepPoke(vesk_qep_agc_registers[i], static_cast<u16>(agc[i] << VESK_QEP_AGC_SHIFT));
        }
    }
};

TEST_F(G107Test, NvmGeometry) {
    struct Case {
        std::string keys;
        u32 override;
        vesk_nvm_type type;
        u16 bits;
        u16 words;
        u16 page;
    };
    // With microwire parts override 3 means 64 words and 4 means 256, whatever EECD says. With SPI
    // parts the page size follows the address width: 32 bytes for 16 bits, 8 bytes for 8 bits. The
    // 0 in the microwire rows is not checked.
    const Case cases[] = {
        {"eeprom = \"microwire\"", 4, vesk_nvm_eeprom_microwire, 8, 256, 0},
        {"eeprom = \"microwire\"\naddress_bits = 8", 3, vesk_nvm_eeprom_microwire, 6, 64, 0},
        {"eeprom = \"microwire\"\naddress_bits = 8", 0, vesk_nvm_eeprom_microwire, 8, 256, 0},
        {"eeprom = \"spi\"\naddress_bits = 16", 0, vesk_nvm_eeprom_spi, 16, 1024, 32},
        {"eeprom = \"spi\"\naddress_bits = 8", 1, vesk_nvm_eeprom_spi, 8, 256, 8},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(StartChip("g107", c.keys), VESK_OK) << c.keys;
        hw()->nvm.geometry_override = c.override;
        ASSERT_EQ(vesk_init_nvm_params(hw()), VESK_OK) << c.keys;
        EXPECT_EQ(hw()->nvm.type, c.type) << c.keys;
        EXPECT_EQ(hw()->nvm.address_bits, c.bits) << c.keys;
        EXPECT_EQ(hw()->nvm.size_words, c.words) << c.keys;
        // The page size has a meaning for SPI parts only.
        if (c.type == vesk_nvm_eeprom_spi) {
            EXPECT_EQ(hw()->nvm.page_size, c.page);
        }
    }

    // Override 2 on a part whose EECD says 8 address bits: believed wide, and EECD keeps its bit 10.
    ASSERT_EQ(StartChip("g107", "eeprom = \"spi\"\naddress_bits = 8"), VESK_OK);
    hw()->nvm.geometry_override = 2;
    (void)vesk_init_nvm_params(hw());
    EXPECT_EQ(hw()->nvm.address_bits, 16);
    EXPECT_EQ(hw()->nvm.page_size, 32);
    EXPECT_EQ(Peek(VESK_EEC) & VESK_EECD_SPI_WIDE, 0u);

    // The size field of word 0x12: 0 keeps 64 words, 3 gives 1024.
    for (const auto& [field, words] : {std::pair<u16, u16>{0, 64}, std::pair<u16, u16>{3, 1024}}) {
        std::vector<u16> image = vesktest::ChecksummedImage(1024, {{0x12, static_cast<u16>(field << 10)}});
        ASSERT_EQ(StartChip("g108", "eeprom = \"spi\"\naddress_bits = 16", &image), VESK_OK);
        EXPECT_EQ(hw()->nvm.size_words, words) << field;
    }
}

TEST_F(G107Test, ResetsByRevisionAndMac) {
    struct Case {
        const char* chip;
        bool io;
        bool phyReset;
    };
    // The two properties are independent: the MAC decides the route (g107 through I/O, g108
    // through memory), and the revision decides whether the PHY is reset as well (first revisions
    // only).
    for (const Case& c : {Case{"g107", true, true}, Case{"g107-rev2", true, false}, Case{"g108", false, true},
                          Case{"g108-rev2", false, false}}) {
        ASSERT_EQ(StartChip(c.chip, "manc = 0x2000\nledctl = 0x00000F0F"), VESK_OK);
        // Any value but 0 will do: the reset empties the FIFO, so the driver's copy of its head
        // has to go back to 0.
        hw()->chip_data.g107.fifo_head_copy = 0x100;
        const unsigned phyResets = Legacy().phy().hardwareResets();
        (void)Messages();
        ASSERT_EQ(vesk_reset_hw(hw()), VESK_OK);
        // The log was read and dropped just before the reset, so the lines counted here come from
        // the reset alone.
        const std::vector<std::string> lines = Messages();
        // Both interrupt masks are the reset's own, and say so.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "vesk_reset_hw_g107: Masking off all interrupts"), 2)
            << c.chip;
        EXPECT_EQ(Legacy().resetCounts().io, c.io ? 1u : 0u) << c.chip;
        EXPECT_EQ(Legacy().resetCounts().memory, c.io ? 0u : 1u) << c.chip;
        EXPECT_EQ(Legacy().resetCounts().ignored, 0u) << c.chip;
        EXPECT_EQ(Legacy().phy().hardwareResets() - phyResets, c.phyReset ? 1u : 0u) << c.chip;
        EXPECT_EQ(Peek(VESK_MNG_CTRL), 0u);
        // On the first revisions the LED register is set up again after the PHY reset: in
        // 0x00000F0F the digit at bits 8 to 11 goes from F to 3, and 0x07 is put in the top byte,
        // giving 0x0700030F. The second revisions keep the old value.
        EXPECT_EQ(Peek(VESK_LED_CTRL), c.phyReset ? 0x0700030Fu : 0x00000F0Fu) << c.chip;
        EXPECT_EQ(hw()->chip_data.g107.fifo_head_copy, 0u);
    }
}

TEST_F(G107Test, G107WithoutAnIoWindowReportsTheResetItCouldNotIssue) {
    for (const char* chip : {"g107", "g107-rev2"}) {
        ASSERT_EQ(StartChip(chip), VESK_OK);
        adapter_->IoBase = 0;
        const unsigned phyResets = Legacy().phy().hardwareResets();
        EXPECT_EQ(vesk_reset_hw(hw()), VESK_E_CONFIG) << chip;
        EXPECT_EQ(Legacy().resetCount(), 0u) << chip;
        EXPECT_TRUE(Has(Messages(), "vesk_reset_hw_g107: Global reset through the I/O window failed"))
            << chip;
        // The first revision's PHY reset is let go again, not left holding the PHY.
        EXPECT_EQ(Peek(VESK_CTRL) & VESK_CTRL_PHY_RESET, 0u) << chip;
        // The PHY reset comes before the MAC reset, so on the first revision it has already
        // happened when the missing I/O window is noticed.
        EXPECT_EQ(Legacy().phy().hardwareResets() - phyResets, std::string(chip) == "g107" ? 1u : 0u) << chip;
    }
}

TEST_F(G107Test, InitialisationSplitsThePacketBuffer) {
    ASSERT_EQ(StartChip("g108", "pba = 0x000A0030"), VESK_OK);
    QepPoke(VESK_QEP_LED_REG, 0x0123);
    EXPECT_EQ(vesk_init_hw(hw()), VESK_OK);
    // The low half of the packet buffer register, 0x30, is 48 KB for receive. The transmit FIFO
    // starts behind it, and 0xC000 bytes counted in units of 8 are 0x1800.
    EXPECT_EQ(hw()->chip_data.g107.fifo_start, 0x1800u);
    // The upper half, 0x0A, is 10 KB for transmit: 10 * 1024 = 0x2800 bytes.
    EXPECT_EQ(hw()->chip_data.g107.fifo_bytes, 0x2800u);
    EXPECT_EQ(hw()->chip_data.g107.phy_reg20_saved, 0x0123);
    EXPECT_EQ(hw()->mac.rar_count, 15);
}

TEST_F(G107Test, FifoWorkaroundBoundaries) {
    ASSERT_EQ(StartChip("g108"), VESK_OK);
    // A reference, so the changes made through it are seen by the driver calls and the driver's
    // changes are seen by the checks.
    vesk_chip_data_g107& chip = hw()->chip_data.g107;
    chip.fifo_bytes = 0x2800;
    chip.fifo_start = 0x1800;
    Poke(VESK_TX_CTRL, 0x0000010A);

    chip.fifo_head_copy = 0x2000;
    EXPECT_EQ(vesk_fifo_workaround_g108(hw(), 1514), VESK_OK);
    EXPECT_TRUE(RegisterWrites().empty()) << "1536 + 0x2000 stays below 0x2800 + 992";
    chip.fifo_head_copy = 0x2700;
    EXPECT_EQ(vesk_fifo_workaround_g108(hw(), 900), VESK_OK);
    EXPECT_TRUE(RegisterWrites().empty()) << "a packet of 1008 FIFO bytes or less";

    // Now the packet no longer fits: 0x2600 is 9728, and 9728 + 1536 = 11264 passes the limit of
    // 10240 + 992 = 11232. From here on the FIFO has to be reset, which is allowed only while the
    // transmitter is idle.
    chip.fifo_head_copy = 0x2600;
    // Descriptor head and tail differ, so packets are still waiting. The call asks the caller to
    // try again and changes nothing.
    Poke(VESK_TX_DESC_HEAD, 3);
    Poke(VESK_TX_DESC_TAIL, 4);
    EXPECT_EQ(vesk_fifo_workaround_g108(hw(), 1514), VESK_E_FIFO_BUSY);
    EXPECT_TRUE(RegisterWrites().empty());
    // The descriptor ring is empty now, but that is not enough: data may still be in the FIFO,
    // which the saved pointers show.
    Poke(VESK_TX_DESC_TAIL, 3);
    Poke(VESK_TX_FIFO_HEAD_SAVED, 0x40);
    EXPECT_EQ(vesk_fifo_workaround_g108(hw(), 1514), VESK_E_FIFO_BUSY) << "the saved FIFO pointers differ";
    Poke(VESK_TX_FIFO_TAIL_SAVED, 0x40);

    EXPECT_EQ(vesk_fifo_workaround_g108(hw(), 1514), VESK_OK);
    // The transmitter is switched off first (0x10A without bit 1 is 0x108), then all four FIFO
    // pointers go to the start of the FIFO, and only then is the old control value written back.
    // Moving the pointers with the transmitter running would break a transfer.
    const std::vector<std::pair<u32, u32>> expected = {
        {VESK_TX_CTRL, 0x108},
        {VESK_TX_FIFO_TAIL, 0x1800},
        {VESK_TX_FIFO_HEAD, 0x1800},
        {VESK_TX_FIFO_TAIL_SAVED, 0x1800},
        {VESK_TX_FIFO_HEAD_SAVED, 0x1800},
        {VESK_TX_CTRL, 0x10A},
    };
    EXPECT_EQ(RegisterWrites(), expected);
    EXPECT_EQ(chip.fifo_head_copy, 0u);

    // The head follows the packets and wraps at the FIFO size.
    chip.fifo_head_copy = 0x2700;
    vesk_update_tx_fifo_head_g108(hw(), 1514);
    // 0x2700 + 0x600 is 0x2D00, which is past the end, so the size is taken off once and 0x500
    // remains.
    EXPECT_EQ(chip.fifo_head_copy, 0x2700u + 0x600u - 0x2800u);

    ASSERT_EQ(StartChip("g108-rev2"), VESK_OK);
    hw()->chip_data.g107.fifo_bytes = 0x2800;
    // The same head and packet length that forced a FIFO reset on the first g108.
    hw()->chip_data.g107.fifo_head_copy = 0x2600;
    EXPECT_EQ(vesk_fifo_workaround_g108(hw(), 1514), VESK_OK);
    EXPECT_TRUE(RegisterWrites().empty()) << "the first g108 only";
    vesk_update_tx_fifo_head_g108(hw(), 1514);
    EXPECT_EQ(hw()->chip_data.g107.fifo_head_copy, 0x2600u);
}

TEST_F(G107Test, CableLengthFromTheAgcReadings) {
    struct Case {
        std::array<u32, 4> agc;
        u16 min, max, estimate;
    };
    // The estimate is the middle of the minimum and maximum, rounded down. In the third row the
    // minimum is cut off at 0, which leaves 0 to 15 and an estimate of 7. In the first row the
    // single high reading of 60 does not pull the result up to a long cable.
    const Case cases[] = {
        {{20, 22, 24, 60}, 15, 35, 25},
        {{60, 60, 60, 60}, 50, 70, 60},
        {{1, 1, 1, 1}, 0, 15, 7},
        {{126, 126, 126, 126}, 110, 130, 120},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(StartChip("g107"), VESK_OK);
        SetAgc(c.agc);
        ASSERT_EQ(vesk_get_cable_length(hw()), VESK_OK);
        EXPECT_EQ(hw()->phy.cable_estimate_min, c.min) << c.agc[0];
        EXPECT_EQ(hw()->phy.cable_estimate_max, c.max) << c.agc[0];
        EXPECT_EQ(hw()->phy.cable_estimate, c.estimate) << c.agc[0];
    }
    // The readings 1 and 126 are accepted above, so 0 and 127 are the nearest values outside the
    // range. One bad channel out of four is enough to reject the measurement.
    for (const u32 bad : {0u, 127u}) {
        ASSERT_EQ(StartChip("g107"), VESK_OK);
        SetAgc({60, 60, bad, 60});
        // A marker: the results may be stored only after all channels have been read and found
        // valid.
        hw()->phy.cable_estimate_min = 7;
        EXPECT_EQ(vesk_get_cable_length(hw()), VESK_E_PHY);
        EXPECT_EQ(hw()->phy.cable_estimate_min, 7) << "left unchanged";
    }
}

TEST_F(G107Test, DspAdjustmentFollowsLinkUpAndDown) {
    ASSERT_EQ(StartChip("g107-rev2"), VESK_OK);
    hw()->mac.ops.get_link_up_info = StubLinkInfo;
    vesk_chip_data_g107& chip = hw()->chip_data.g107;
    // Both adjustments start out allowed but not applied. The states then record what was done at
    // link-up, so that link-down knows what to undo.
    chip.dsp_state = VESK_G107_DSP_ENABLED;
    chip.ffe_state = VESK_G107_FFE_ENABLED;
    // Readings of 60 mean a cable of at least 50 m, the case for the DSP adjustment and not for
    // the FFE one.
    SetAgc({60, 60, 60, 60});
    for (u32 reg : vesk_qep_dsp_registers) {
        QepPoke(reg, 0xFFFF);
    }

    stubSpeed = 100;
    EXPECT_EQ(vesk_config_dsp_after_link_change_g107(hw(), true), VESK_OK);
    EXPECT_EQ(chip.dsp_state, VESK_G107_DSP_ENABLED) << "100 Mb/s leaves the DSP alone";
    EXPECT_EQ(QepPeek(vesk_qep_dsp_registers[0]), 0xFFFF);

    stubSpeed = 1000;
    EXPECT_EQ(vesk_config_dsp_after_link_change_g107(hw(), true), VESK_OK);
    EXPECT_EQ(chip.dsp_state, VESK_G107_DSP_APPLIED);
    for (u32 reg : vesk_qep_dsp_registers) {
        // The two top bits are cleared and the others kept: 0xFFFF becomes 0x3FFF.
        EXPECT_EQ(QepPeek(reg), 0x3FFF) << std::hex << reg;
    }
    EXPECT_EQ(chip.ffe_state, VESK_G107_FFE_ENABLED) << "a long cable needs no FFE change";

    QepPoke(VESK_QEP_FORCE_REG, 0x1234);
    EXPECT_EQ(vesk_config_dsp_after_link_change_g107(hw(), false), VESK_OK);
    EXPECT_EQ(chip.dsp_state, VESK_G107_DSP_ENABLED);
    for (u32 reg : vesk_qep_dsp_registers) {
        // Link-down does not bring back the value found at link-up. It sets bit 15 again and
        // leaves bit 14 clear, so 0x3FFF becomes 0xBFFF.
        EXPECT_EQ(QepPeek(reg), 0xBFFF) << std::hex << reg;
    }
    EXPECT_EQ(QepPeek(VESK_QEP_FORCE_REG), 0x1234) << "restored after forcing";
}

// Writes every PHY register but the third DSP channel's.
s32 WriteRefusingDspChannel2(vesk_hw* hw, u32 offset, u16 data) {
    // Index 2 is reached after two successful writes, which leaves the adjustment half done. The
    // refused register itself keeps its old value.
    if (offset == vesk_qep_dsp_registers[2]) {
        return VESK_E_PHY;
    }
    return vesk_write_phy_reg_qep(hw, offset, data);
}

TEST_F(G107Test, DspAdjustmentCutShortIsSetBackAtLinkDown) {
    ASSERT_EQ(StartChip("g107-rev2"), VESK_OK);
    hw()->mac.ops.get_link_up_info = StubLinkInfo;
    stubSpeed = 1000;
    vesk_chip_data_g107& chip = hw()->chip_data.g107;
    chip.dsp_state = VESK_G107_DSP_ENABLED;
    SetAgc({60, 60, 60, 60});
    for (u32 reg : vesk_qep_dsp_registers) {
        QepPoke(reg, 0xFFFF);
    }
    hw()->phy.ops.write_reg = WriteRefusingDspChannel2;
    // The error is passed on, yet the state has to record that an adjustment was begun. If it
    // still said enabled, link-down would find nothing to undo and the first two channels would
    // stay changed.
    EXPECT_EQ(vesk_config_dsp_after_link_change_g107(hw(), true), VESK_E_PHY);
    EXPECT_EQ(QepPeek(vesk_qep_dsp_registers[0]), 0x3FFF);
    // The two channels already adjusted are set back with the others when the link goes down.
    hw()->phy.ops.write_reg = vesk_write_phy_reg_qep;
    EXPECT_EQ(vesk_config_dsp_after_link_change_g107(hw(), false), VESK_OK);
    EXPECT_EQ(chip.dsp_state, VESK_G107_DSP_ENABLED);
    // The channels start from different values, 0x3FFF for the two adjusted and 0xFFFF for the
    // others, and all end at 0xBFFF because both top bits are rewritten.
    for (u32 reg : vesk_qep_dsp_registers) {
        EXPECT_EQ(QepPeek(reg), 0xBFFF) << std::hex << reg;
    }
}

// Leaves speed and duplex unwritten, so a caller that ignored the error would go on with values
// that were not reported.
s32 FailingLinkInfo(vesk_hw*, u16*, u16*) {
    return VESK_E_PHY;
}

TEST_F(G107Test, LinkUpWithoutSpeedAndDuplexStopsTheAdjustment) {
    ASSERT_EQ(StartChip("g107-rev2"), VESK_OK);
    hw()->mac.ops.get_link_up_info = FailingLinkInfo;
    hw()->chip_data.g107.dsp_state = VESK_G107_DSP_ENABLED;
    (void)Messages();
    EXPECT_EQ(vesk_config_dsp_after_link_change_g107(hw(), true), VESK_E_PHY);
    EXPECT_EQ(hw()->chip_data.g107.dsp_state, VESK_G107_DSP_ENABLED);
    const std::vector<std::string> lines = Messages();
    // Exactly once: the failure is logged at one place and not again on the way out.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "vesk_config_dsp_after_link_change_g107: Error getting link speed and duplex"),
              1);
}

TEST_F(G107Test, FfeAdjustmentCountsIdleErrorsOnShortCables) {
    struct Case {
        std::deque<u16> script; // the first read is discarded
        u32 ffe;
        unsigned reads;
    };
    // The sampling stops as soon as the errors add up to 6: 0 + 0 + 6, or 2 + 2 + 2, where 4 after
    // two samples was not enough. Without errors it gives up after 20 samples; a first error
    // extends it to 100. The discarded read adds one to each count, hence 4, 21 and 101.
    const Case cases[] = {
        {{9, 0, 0, 6}, VESK_G107_FFE_APPLIED, 4},
        {{9, 2, 2, 2}, VESK_G107_FFE_APPLIED, 4},
        {{9}, VESK_G107_FFE_ENABLED, 21},
        {{9, 1}, VESK_G107_FFE_ENABLED, 101},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(StartChip("g107"), VESK_OK);
        hw()->mac.ops.get_link_up_info = StubLinkInfo;
        hw()->phy.ops.read_reg = ScriptedRead;
        stubSpeed = 1000;
        // The first row of the cable length test, an estimate of 25 m, which is short enough for
        // the FFE check.
        SetAgc({20, 22, 24, 60});
        QepPoke(VESK_QEP_FFE, 0x002A);
        idleErrors = c.script;
        // Reset just before the call, so that reads made while the chip was started are not
        // counted.
        idleReads = 0;
        EXPECT_EQ(vesk_config_dsp_after_link_change_g107(hw(), true), VESK_OK);
        EXPECT_EQ(hw()->chip_data.g107.ffe_state, c.ffe) << c.script.size();
        EXPECT_EQ(idleReads, c.reads) << c.script.size();
        EXPECT_EQ(QepPeek(VESK_QEP_FFE), c.ffe == VESK_G107_FFE_APPLIED ? 0x0069 : 0x002A);
    }
    // Link down gives the FFE setting back.
    EXPECT_EQ(vesk_config_dsp_after_link_change_g107(hw(), false), VESK_OK);
    // The last case ended without an adjustment, so the state is set by hand. The call before this
    // one had nothing to undo; the next one does.
    hw()->chip_data.g107.ffe_state = VESK_G107_FFE_APPLIED;
    EXPECT_EQ(vesk_config_dsp_after_link_change_g107(hw(), false), VESK_OK);
    EXPECT_EQ(hw()->chip_data.g107.ffe_state, VESK_G107_FFE_ENABLED);
    EXPECT_EQ(QepPeek(VESK_QEP_FFE), 0x002A);
}

TEST_F(G107Test, TtlWorkaroundPulsesTheDspReset) {
    ASSERT_EQ(StartChip("g108", "link_partner = 0"), VESK_OK);
    vesk_set_ttl_workaround_state_g107(hw(), true);
    ASSERT_TRUE(vesk_ttl_workaround_enabled_g107(hw()));
    QepPoke(VESK_QEP_AN_EXPANSION, VESK_QEP_AN_EXPANSION_PD_FAULT);
    std::vector<u16> written;
    for (int i = 0; i < 11; i++) {
        // A marker written before each poll. A poll that did not write the register would leave
        // 0xAAAA in the list.
        QepPoke(VESK_QEP_DSP_RESET, 0xAAAA);
        ASSERT_EQ(vesk_qep_ttl_workaround_g108(hw()), VESK_OK);
        written.push_back(QepPeek(VESK_QEP_DSP_RESET));
    }
    // Ten polls alternate between setting the reset (2) and releasing it (0). The eleventh writes
    // 0 and starts the count again, so the PHY is not left in reset.
    EXPECT_EQ(written, (std::vector<u16>{2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 0}));
    EXPECT_EQ(hw()->chip_data.g107.ttl_poll_count, 0);

    QepPoke(VESK_QEP_AN_EXPANSION, 0);
    QepPoke(VESK_QEP_DSP_RESET, 0xAAAA);
    ASSERT_EQ(vesk_qep_ttl_workaround_g108(hw()), VESK_OK);
    EXPECT_EQ(QepPeek(VESK_QEP_DSP_RESET), 0xAAAA) << "no parallel-detection fault: nothing to do";

    ASSERT_EQ(StartChip("g108-rev2"), VESK_OK);
    vesk_set_ttl_workaround_state_g107(hw(), true);
    EXPECT_FALSE(vesk_ttl_workaround_enabled_g107(hw()));
}

TEST_F(G107Test, InitScriptByRevisionAndTheG108Trim) {
    ASSERT_EQ(StartChip("g107"), VESK_OK);
    QepPoke(VESK_QEP_FORCE_REG, 0x0007);
    ASSERT_EQ(vesk_phy_init_script_g107(hw()), VESK_OK);
    // The script runs only after it has been switched on; until then the call succeeds without
    // writing.
    EXPECT_EQ(QepPeek(0x1F95), 0) << "not asked for";

    vesk_init_script_state_g107(hw(), true);
    ASSERT_EQ(vesk_phy_init_script_g107(hw()), VESK_OK);
    EXPECT_EQ(QepPeek(0x1F95), 0x0001);
    EXPECT_EQ(QepPeek(0x2010), 0x0008);
    EXPECT_EQ(QepPeek(0x1F73), 0);
    // The script changes the force register while it runs and has to put the earlier value back at
    // the end.
    EXPECT_EQ(QepPeek(VESK_QEP_FORCE_REG), 0x0007);
    EXPECT_EQ(QepPeek(VESK_QEP_TRIM_TARGET), 0) << "the trim is the g108's";

    ASSERT_EQ(StartChip("g108-rev2"), VESK_OK);
    vesk_init_script_state_g107(hw(), true);
    ASSERT_EQ(vesk_phy_init_script_g107(hw()), VESK_OK);
    EXPECT_EQ(QepPeek(0x1F73), 0x0099);
    EXPECT_EQ(QepPeek(0x1F95), 0);

    struct Trim {
        u16 value;
        u16 target;
    };
    // The rows differ in the digit at bits 4 to 7. With 5 the value is lowered by 0x90 (0xFA50 to
    // 0xF9C0), with 4 by 0x500 (0x0A40 to 0x0540), and with 3 it is taken over unchanged. The
    // commit is written in all three cases.
    for (const Trim& t : {Trim{0xFA50, 0xF9C0}, Trim{0x0A40, 0x0540}, Trim{0x0A30, 0x0A30}}) {
        ASSERT_EQ(StartChip("g108"), VESK_OK);
        vesk_init_script_state_g107(hw(), true);
        QepPoke(VESK_QEP_TRIM_VALUE, t.value);
        ASSERT_EQ(vesk_phy_init_script_g107(hw()), VESK_OK);
        EXPECT_EQ(QepPeek(VESK_QEP_TRIM_TARGET), t.target) << std::hex << t.value;
        EXPECT_EQ(QepPeek(VESK_QEP_TRIM_COMMIT), VESK_QEP_TRIM_COMMIT_VALUE);
    }
    ASSERT_EQ(StartChip("g108"), VESK_OK);
    vesk_init_script_state_g107(hw(), true);
    // The status says the trim was done before. Running it again would replace a good setting, so
    // not even the commit is written.
    QepPoke(VESK_QEP_TRIM_STATUS, VESK_QEP_TRIM_DONE);
    ASSERT_EQ(vesk_phy_init_script_g107(hw()), VESK_OK);
    EXPECT_EQ(QepPeek(VESK_QEP_TRIM_COMMIT), 0) << "a trimmed PHY is left alone";
}

s32 FailingForceRead(vesk_hw* hw, u32 offset, u16* data) {
    return offset == VESK_QEP_FORCE_REG ? VESK_E_PHY : vesk_read_phy_reg_qep(hw, offset, data);
}

TEST_F(G107Test, InitScriptWritesNothingWhenTheForceRegisterCannotBeSaved) {
    ASSERT_EQ(StartChip("g107"), VESK_OK);
    vesk_init_script_state_g107(hw(), true);
    hw()->phy.ops.read_reg = FailingForceRead;
    QepPoke(VESK_QEP_FORCE_REG, 0x0007);
    Legacy().phyPorts().clearLogs();
    EXPECT_EQ(vesk_phy_init_script_g107(hw()), VESK_E_PHY);
    EXPECT_EQ(QepPeek(VESK_QEP_FORCE_REG), 0x0007) << "no unsaved value is written back";
    // Reads are allowed, since the failed attempt to save the register is one. A write would mean
    // the script had begun without a value to restore.
    for (const auto& c : Legacy().phyPorts().mdioLog()) {
        EXPECT_FALSE(c.write) << "register " << c.reg;
    }
}

s32 FailingSecondDspRead(vesk_hw* hw, u32 offset, u16* data) {
    // The first channel is read and written normally, so the failure comes in the middle of the
    // restore, when the PHY is already forced.
    return offset == vesk_qep_dsp_registers[1] ? VESK_E_PHY : vesk_read_phy_reg_qep(hw, offset, data);
}

// A PHY access that fails while the PHY is forced for the link-down restore still gives
// auto-negotiation and the saved force register back; the adjustment stays applied for the next try.
TEST_F(G107Test, LinkDownRestoreFailureLeavesThePhyNegotiating) {
    ASSERT_EQ(StartChip("g107-rev2"), VESK_OK);
    vesk_chip_data_g107& chip = hw()->chip_data.g107;
    // Set directly, so that the link-down path has something to undo without a link-up before it.
    chip.dsp_state = VESK_G107_DSP_APPLIED;
    hw()->phy.ops.read_reg = FailingSecondDspRead;
    QepPoke(VESK_QEP_FORCE_REG, 0x1234);
    EXPECT_EQ(vesk_config_dsp_after_link_change_g107(hw(), false), VESK_E_PHY);
    EXPECT_EQ(chip.dsp_state, VESK_G107_DSP_APPLIED);
    EXPECT_EQ(QepPeek(VESK_QEP_FORCE_REG), 0x1234);
    EXPECT_NE(QepPeek(VESK_PHY_CONTROL) & VESK_PHY_CONTROL_AUTONEG_ENABLE, 0) << "auto-negotiation is back on";
}

TEST_F(G107Test, SwitchesOnlyForTheQepPhy) {
    ASSERT_EQ(StartChip("g107"), VESK_OK);
    hw()->phy.type = vesk_phy_m88;
    vesk_set_dsp_config_g107(hw(), 7);
    // A marker: on the wrong PHY the getter leaves the caller's variable alone, so callers need to
    // give it a value first.
    u32 state = 0x55;
    vesk_get_ffe_config_g107(hw(), &state);
    vesk_init_script_state_g107(hw(), true);
    EXPECT_EQ(hw()->chip_data.g107.dsp_state, 0u);
    EXPECT_EQ(state, 0x55u);
    EXPECT_FALSE(hw()->chip_data.g107.run_phy_script);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Has(lines, "vesk_set_dsp_config_g107: Supported only on QEP (Rev 1) PHY."));
    EXPECT_TRUE(Has(lines, "vesk_get_ffe_config_g107: Supported only on QEP (Rev 1) PHY."));
    EXPECT_TRUE(Has(lines, "vesk_init_script_state_g107: Initialization script not necessary."));

    // With the right PHY type the same calls work, which shows that it was the type that stopped
    // them.
    hw()->phy.type = vesk_phy_qep;
    vesk_set_ffe_config_g107(hw(), 1);
    vesk_get_ffe_config_g107(hw(), &state);
    EXPECT_EQ(state, 1u);
}

TEST_F(G107Test, LinkCheckAndDownshiftDuplex) {
    ASSERT_EQ(StartChip("g107", "autoneg_ms = 0"), VESK_OK);
    hw()->mac.link_check_pending = true;
    // With forced speed the check ends in VESK_E_CONFIG, since the work that follows negotiation
    // does not apply. The pending flag is cleared all the same, so the link is not checked again
    // on each call.
    hw()->mac.autoneg = false;
    AdvanceMs(10);
    EXPECT_EQ(vesk_check_for_link(hw()), VESK_E_CONFIG);
    EXPECT_FALSE(hw()->mac.link_check_pending);

    hw()->phy.downshifted = true;
    // An expansion register of 0 says that the partner cannot auto-negotiate. After a downshift
    // the duplex then has to be taken as half, whatever the MAC reports.
    QepPoke(VESK_QEP_AN_EXPANSION, 0);
    u16 speed = 0;
    u16 duplex = 0;
    EXPECT_EQ(vesk_get_link_up_info(hw(), &speed, &duplex), VESK_OK);
    EXPECT_EQ(duplex, 1) << "a partner that cannot auto-negotiate: half duplex";
}

TEST_F(G107Test, LowPowerLinkUpOfTheSecondRevisions) {
    ASSERT_EQ(StartChip("g107-rev2"), VESK_OK);
    QepPoke(VESK_QEP_LED_REG, 0x0000);
    // This bit has to be off while the low-power mode is on. It comes back only when the mode is
    // left and `downgear` is 1, as set below.
    QepPoke(VESK_QEP_PORT_CONFIG, 0x0080);
    hw()->phy.autoneg_advertised = VESK_ADVERTISE_ALL_BUT_1000_HALF;
    EXPECT_EQ(vesk_set_d3_lplu_state(hw(), true), VESK_OK);
    EXPECT_EQ(QepPeek(VESK_QEP_LED_REG), VESK_QEP_LED_REG_D3_LPLU);
    EXPECT_EQ(QepPeek(VESK_QEP_PORT_CONFIG), 0);

    hw()->phy.downgear = 1;
    EXPECT_EQ(vesk_set_d3_lplu_state(hw(), false), VESK_OK);
    EXPECT_EQ(QepPeek(VESK_QEP_LED_REG), 0);
    EXPECT_EQ(QepPeek(VESK_QEP_PORT_CONFIG), 0x0080);

    // With only 1000 Mb/s advertised there is no slower speed to fall back to, so the request
    // returns VESK_OK without setting the bit.
    hw()->phy.autoneg_advertised = VESK_ADVERTISE_1000_FULL;
    EXPECT_EQ(vesk_set_d3_lplu_state(hw(), true), VESK_OK);
    EXPECT_EQ(QepPeek(VESK_QEP_LED_REG), 0) << "only with a slow advertisement";
}

TEST_F(G107Test, LedSetUpAndCleanUp) {
    ASSERT_EQ(StartChip("g107"), VESK_OK);
    // Written after the start, so the value that comes back at clean-up must have been saved by
    // vesk_setup_led itself.
    QepPoke(VESK_QEP_LED_REG, 0x0035);
    hw()->mac.led_ctrl_off = 0x0F0F0F0F;
    hw()->mac.led_ctrl_saved = 0x06050403;
    EXPECT_EQ(vesk_setup_led(hw()), VESK_OK);
    // Only bit 5 is cleared: 0x0035 without 0x0020 is 0x0015. The PHY then no longer overrides the
    // LED levels set through the MAC's LED register.
    EXPECT_EQ(QepPeek(VESK_QEP_LED_REG), 0x0015);
    EXPECT_EQ(Peek(VESK_LED_CTRL), 0x0F0F0F0Fu);
    EXPECT_EQ(vesk_cleanup_led(hw()), VESK_OK);
    EXPECT_EQ(QepPeek(VESK_QEP_LED_REG), 0x0035);
    EXPECT_EQ(Peek(VESK_LED_CTRL), 0x06050403u);
}

} // namespace
} // namespace legacytest
