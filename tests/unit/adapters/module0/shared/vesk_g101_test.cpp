// The g101 chip file and the register translation of the oldest MAC, against the "gbe-legacy" model.
#include "legacy_fixture.h"
#include "module0/shared/vesk_g101.h"

namespace legacytest {
namespace {

TEST(G101Translation, MapsTheTableAndPassesEverythingElse) {
    // Each pair is the common offset and the one the g101 uses. The first nine move; the last six
    // come back unchanged, among them 0x5404 right after the moved 0x5400, so the match is by
    // exact offset and not by range.
    const std::pair<u32, u32> cases[] = {
        {0x5400, 0x0040}, {0x5200, 0x0200}, {0x5600, 0x0600}, {0x2160, 0x0168}, {0x2168, 0x0160},
        {0x2820, 0x0108}, {0x2800, 0x0110}, {0x3818, 0x0438}, {0x2410, 0x8000}, {0x2814, 0x2814},
        {0x281C, 0x281C}, {0x2830, 0x2830}, {0x5404, 0x5404}, {0x290C, 0x290C}, {0x0000, 0x0000},
    };
    for (const auto& [common, oldest] : cases) {
        EXPECT_EQ(vesk_translate_register_g101(common), oldest) << std::hex << common;
    }
    vesk_hw hw{};
    hw.mac.type = vesk_mac_undefined;
    // The zero type counts as the oldest MAC, so an access made before the type is known already
    // goes to the translated offset.
    EXPECT_EQ(vesk_register_offset(&hw, 0x5400), 0x0040u) << "a record without a type is translated";
    hw.mac.type = vesk_g102;
    EXPECT_EQ(vesk_register_offset(&hw, 0x5400), 0x5400u);
    hw.mac.type = vesk_g101;
    // The base is translated first and the index added after it: 0x0200 + 3 * 4 = 0x020C. Indexing
    // first would hand the translation an offset inside the array, and 0x5404 above shows that
    // such an offset can pass through unchanged.
    EXPECT_EQ(vesk_register_array_offset(&hw, 0x5200, 3), 0x020Cu) << "arrays are indexed after the base";
}

class G101Test : public LegacyTest {};

TEST_F(G101Test, SetUpGivesAFibrePortWithoutPhyAndA64WordMicrowirePart) {
    ASSERT_EQ(StartChip("g101"), VESK_OK);
    const vesk_hw& h = *hw();
    EXPECT_EQ(h.mac.type, vesk_g101);
    EXPECT_EQ(h.phy.media_type, vesk_media_type_fiber);
    EXPECT_EQ(h.phy.type, vesk_phy_none);
    EXPECT_EQ(h.mac.rar_count, 15);
    EXPECT_EQ(h.nvm.type, vesk_nvm_eeprom_microwire);
    EXPECT_EQ(h.nvm.size_words, 64);
    // Six address bits reach exactly the 64 words, since 2 to the 6th is 64.
    EXPECT_EQ(h.nvm.address_bits, 6);
    EXPECT_EQ(vesk_validate_nvm_checksum(hw()), VESK_OK) << "the Microwire part is read through the pins";
    ASSERT_EQ(vesk_read_mac_addr(hw()), VESK_OK);
    const u8 expected[6] = {0x00, 0xAA, 0x00, 0xF0, 0xE0, 0x01};
    EXPECT_EQ(std::memcmp(h.mac.addr, expected, 6), 0);
    EXPECT_EQ(vesk_get_bus_info(hw()), VESK_OK);
    EXPECT_EQ(h.bus.type, vesk_bus_type_pci);
    EXPECT_EQ(h.bus.speed, vesk_bus_speed_unknown);
}

TEST_F(G101Test, ReceiveAddressEntry3LandsAtTheOldOffsets) {
    ASSERT_EQ(StartChip("g101"), VESK_OK);
    const u8 address[6] = {0x00, 0x1B, 0x21, 0x33, 0x44, 0x55};
    EXPECT_EQ(vesk_rar_set(hw(), address, 3), VESK_OK);
    // Entries are eight bytes apart from 0x0040, so entry 3 starts at 0x0040 + 3 * 8 = 0x0058. The
    // first address byte goes into the lowest bits: 00 1B 21 33 becomes 0x33211B00.
    EXPECT_EQ(WritesTo(0x0058), std::vector<u32>{0x33211B00u});
    // The last two bytes, 44 55, become 0x5544, and bit 31 marks the entry valid, which gives
    // 0x80005544.
    EXPECT_EQ(WritesTo(0x005C), std::vector<u32>{0x80005544u});
    EXPECT_EQ(Peek(0x5418), 0x33211B00u) << "the model keeps entry 3 where the later MACs have it";

    const u8 zero[6] = {};
    EXPECT_EQ(vesk_rar_set(hw(), zero, 3), VESK_OK);
    EXPECT_EQ(WritesTo(0x005C).back(), 0u) << "an all-zero address has no valid bit";

    // Entries 15 and up would land on the registers after the array (0x00B8 on, ICR and ICS at 16).
    RegisterWrites().clear();
    // 15 is the first index past the 15 entries: 0x0040 + 15 * 8 = 0x00B8. The largest value
    // checks wrap-around, because in 32 bits its offset would come out as 0x0038, below the array.
    for (const u32 index : {15u, 16u, 0xFFFFFFFFu}) {
        EXPECT_EQ(vesk_rar_set(hw(), address, index), VESK_E_PARAM) << index;
    }
    // Index 0 is valid, so only the null pointer can be the reason for this refusal.
    EXPECT_EQ(vesk_rar_set(hw(), nullptr, 0), VESK_E_PARAM);
    EXPECT_TRUE(RegisterWrites().empty());
}

TEST_F(G101Test, ResetMasksInterruptsUnderItsOwnName) {
    ASSERT_EQ(StartChip("g101"), VESK_OK);
    ASSERT_EQ(vesk_reset_hw(hw()), VESK_OK);
    EXPECT_TRUE(Has(Messages(), "vesk_reset_hw_g101: Masking off all interrupts"));
    EXPECT_FALSE(Has(Messages(), "vesk_quiesce_mac:"));
    // Two writes with all bits set are required. WritesTo filters a single register, so this does
    // not fix where they fall among the writes to other registers.
    EXPECT_EQ(WritesTo(0x00D8), (std::vector<u32>{0xFFFFFFFFu, 0xFFFFFFFFu}));
    EXPECT_EQ(WritesTo(0x0400), std::vector<u32>{0x00000008u});
}

// Transmit pause is taken out of the mode found in the NVM: full becomes receive only, and
// transmit only becomes none. With early transmit reports on, receive pause goes as well, so full
// ends as none.
TEST_F(G101Test, LinkSetUpDropsTransmitPause) {
    struct Case {
        vesk_pause_mode wanted;
        bool earlyReport;
        vesk_pause_mode expected;
    };
    const Case cases[] = {
        {vesk_fc_full, false, vesk_fc_rx_pause},
        {vesk_fc_tx_pause, false, vesk_fc_none},
        {vesk_fc_full, true, vesk_fc_none},
        {vesk_fc_none, false, vesk_fc_none},
    };
    for (const Case& c : cases) {
        // The default comes from bits 13:12 of NVM word 0x0F (the generic layer); this file filters it.
        const u16 word = c.wanted == vesk_fc_full ? 0x3000 : c.wanted == vesk_fc_tx_pause ? 0x2000 : 0x0000;
        // The word has to be in the image before the chip starts, and the helper computes the
        // checksum after placing it, so the image stays valid. 0x3000 sets both bits, 0x2000 only
        // bit 13.
        std::vector<u16> image = vesktest::ChecksummedImage(64, {{0x0F, word}});
        ASSERT_EQ(StartChip("g101", "", &image), VESK_OK);
        hw()->mac.tx_early_report = c.earlyReport;
        hw()->fc.pause_quanta = 0x0680;
        EXPECT_EQ(vesk_setup_link_g101(hw()), VESK_OK);
        EXPECT_EQ(hw()->fc.current_mode, c.expected) << c.wanted << " " << c.earlyReport;
        EXPECT_EQ(hw()->fc.wanted_mode, c.expected);
        EXPECT_TRUE(Has(Messages(), "vesk_setup_link_g101: After fix-ups FlowControl is now = " +
                                        std::to_string(static_cast<unsigned>(c.expected))));
        // These registers are expected in every case, even when the mode ends as none. The first
        // two hold the standard pause-frame multicast address, lowest byte first, and 0x8808 is
        // the EtherType of MAC control frames.
        EXPECT_EQ(WritesTo(0x0028), std::vector<u32>{0x00C28001u});
        EXPECT_EQ(WritesTo(0x002C), std::vector<u32>{0x00000100u});
        EXPECT_EQ(WritesTo(0x0030), std::vector<u32>{0x00008808u});
        EXPECT_EQ(WritesTo(0x0170), std::vector<u32>{0x0680u});
    }
}

TEST_F(G101Test, InitialisationZeroesTheOldMulticastTableAndSetsFairArbitration) {
    ASSERT_EQ(StartChip("g101"), VESK_OK);
    // Fills all 128 entries with ones through the common offsets, 0x5200 to 0x53FC, so that the
    // zeroing by vesk_init_hw can be seen in the model.
    for (u32 i = 0; i < 128; i++) {
        Poke(0x5200 + 4 * i, 0xFFFFFFFF);
    }
    hw()->chip_data.g101.dma_fair_arbitration = true;
    ASSERT_EQ(vesk_reset_hw(hw()), VESK_OK);
    EXPECT_EQ(Legacy().resetCount(), 1u);
    // Drops the writes of the reset, so that the checks below see those of vesk_init_hw alone.
    RegisterWrites().clear();
    EXPECT_EQ(vesk_init_hw(hw()), VESK_OK);
    // First and last entry at the old offsets: 0x0200 + 127 * 4 = 0x03FC. The log holds offsets
    // after translation, so a write at 0x5200 would mean that the translation was bypassed.
    EXPECT_EQ(WritesTo(0x0200), std::vector<u32>{0u});
    EXPECT_EQ(WritesTo(0x03FC), std::vector<u32>{0u});
    EXPECT_FALSE(Wrote(0x5200));
    EXPECT_EQ(Peek(0x53FC), 0u);
    EXPECT_NE(Peek(0x0000) & VESK_CTRL_DMA_FAIR, 0u);
    EXPECT_EQ(WritesTo(0x0038), std::vector<u32>{0u});
}

// The memory-write-invalidate bits written to the command register since the last call, in order (the
// model's command register does not keep bit 4, so the driver's trace of the configuration-mechanism
// ports tells what was written).
std::vector<bool> MwiWrites() {
    std::vector<bool> out;
    bool commandAddressed = false;
    for (const kestrup_test::TraceAccess& a : kestrup_test::TraceAccesses(
             {.space = hwasim::Space::Io, .direction = kestrup_test::Direction::Write})) {
        if (a.address == 0x0CF8) {
            // 0x80030004 is the enable bit with bus 3, device 0, function 0 and register 4, the
            // command register of the fixture's device. Selecting another register resets the
            // flag, so data writes meant for that one are not counted.
            commandAddressed = a.value == 0x80030004;
        } else if (commandAddressed && a.address == 0x0CFC && a.width == 2) {
            out.push_back((a.value & HWA_PCI_COMMAND_INVALIDATE) != 0);
        }
    }
    // Clearing the trace is what makes each call report only new writes; the test also calls this
    // once just to discard those made during start-up.
    hwahost::sim::ClearTrace();
    return out;
}

TEST_F(G101Test, RevisionTwoTurnsMwiBackOnOnlyWhenTheCommandWordHadIt) {
    // The two command words differ only in bit 4, the memory-write-invalidate enable.
    for (const u16 command : {u16(0x0007), u16(0x0017)}) {
        ASSERT_EQ(StartChip("g101"), VESK_OK);
        adapter_->InitFlags |= HWA_INIT_FLAG_PCI_COMMAND;
        hw()->revision_id = 2;
        hw()->bus.pci_command = command;
        const bool wanted = command == 0x0017;
        (void)MwiWrites();
        ASSERT_EQ(vesk_reset_hw(hw()), VESK_OK);
        EXPECT_TRUE(Has(Messages(), "vesk_reset_hw_g101: Disabling MWI on g101 rev 2"));
        // The bit is switched off in both cases and back on only when the saved command word had
        // it, hence {false, true} for 0x0017 and {false} for 0x0007. vesk_init_hw repeats the same
        // pattern below.
        EXPECT_EQ(MwiWrites(), wanted ? (std::vector<bool>{false, true}) : std::vector<bool>{false});
        RegisterWrites().clear();
        ASSERT_EQ(vesk_init_hw(hw()), VESK_OK);
        EXPECT_TRUE(Has(Messages(), "vesk_init_hw_g101: Disabling MWI on g101 rev 2.0"));
        EXPECT_EQ(MwiWrites(), wanted ? (std::vector<bool>{false, true}) : std::vector<bool>{false});
        EXPECT_EQ(WritesTo(0x0100), (std::vector<u32>{1u, 0u}));
    }
}

TEST_F(G101Test, ClearingTheStatisticsReadsGroupA) {
    ASSERT_EQ(StartChip("g101"), VESK_OK);
    // The statistics registers clear when read, so a nonzero value planted here turns to zero only
    // if the driver read that register. The one from group B keeps its 3, which shows it was not
    // read.
    Poke(0x405C, 7);
    Poke(0x40EC, 9);
    Poke(0x4004, 3); // group B: not a g101 counter
    vesk_clear_hw_cntrs(hw());
    EXPECT_EQ(Peek(0x405C), 0u);
    EXPECT_EQ(Peek(0x40EC), 0u);
    EXPECT_EQ(Peek(0x4004), 3u);
}

TEST_F(G101Test, ANvmErrorLeavesTheStationAddress) {
    ASSERT_EQ(StartChip("g101"), VESK_OK);
    // With two words only 0 and 1 can be read, so the third and last word of the address fails
    // after part of it has already arrived.
    hw()->nvm.size_words = 2; // word 2 out of bounds
    // The two addresses get different fill patterns, so a copy from one to the other on the error
    // path would show as well.
    std::memset(hw()->mac.addr, 0x5A, 6);
    std::memset(hw()->mac.permanent_addr, 0xA5, 6);
    EXPECT_EQ(vesk_read_mac_addr(hw()), VESK_E_NVM);
    EXPECT_TRUE(Has(Messages(), "vesk_read_mac_addr_g101: NVM Read Error"));
    const u8 addr[6] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    const u8 permanent[6] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    EXPECT_EQ(std::memcmp(hw()->mac.addr, addr, 6), 0);
    EXPECT_EQ(std::memcmp(hw()->mac.permanent_addr, permanent, 6), 0) << "words 0 and 1 were read, yet not kept";
}

} // namespace
} // namespace legacytest
