// The "lorvo" model's identity and state registers, and BAR0's flash window.
#include "lorvo_rig.h"

namespace lorvotest {
namespace {

// Device numbers reach the description in decimal, because std::to_string prints them so: 0xD100
// becomes "device = 53504". The failure messages print hex, to match the lists here.
TEST(LorvoModel, AnswersOnlyToTheFamilysDeviceIds) {
    Rig plain;
    ASSERT_TRUE(plain.ok()) << plain.error();
    const ConfigSpace& cfg = *plain.machine().configSpace(kBdf);
    EXPECT_EQ(cfg.raw16(0x00), 0x6E2B);
    EXPECT_EQ(cfg.raw16(0x02), 0xD120);

    for (std::uint16_t device : {0xD100, 0xD103, 0xD110, 0xD122, 0xD134, 0xD154}) {
        Rig rig("device = " + std::to_string(device));
        EXPECT_TRUE(rig.ok()) << std::hex << device << ": " << rig.error();
    }
    // 0xD104 and 0xD123 sit directly after the accepted 0xD103 and 0xD122, so the model has to
    // know the single ids. A plain range check from 0xD100 to 0xD154 would let both through.
    for (std::uint16_t device : {0xD104, 0xD123, 0xD1F0, 0xC9B0}) {
        Rig rig("device = " + std::to_string(device));
        EXPECT_FALSE(rig.ok()) << std::hex << device;
        // The error has to mention the key as well, so a rig that fails for some other cause does
        // not pass as a refusal of the id.
        EXPECT_NE(rig.error().find("device"), std::string::npos) << rig.error();
    }
}

// A description that contradicts itself is refused at its key; keys that change nothing on the board as
// described are said on standard error.
TEST(LorvoModel, ContradictoryAndIdleKeys) {
    struct Case {
        const char* keys;
        bool imageFile;           // the `nvm` image exists before the power-on
        const char* refusedKey;   // "" when the description loads
        const char* refusal;
        std::vector<std::string> said;
    };
    // The two flash_readable_bytes cases bracket the limit: 0x200000 is exactly the flash's
    // 2097152 bytes and draws the notice, while 0x1FF000 is 4096 bytes less, really hides
    // something, and stays quiet.
    const Case cases[] = {
        {"bank1_valid = true\nboth_banks_valid = true", false, "both_banks_valid",
         "contradicts `bank1_valid = true`: a new flash holds its image in bank 1 alone or in both banks", {}},
        {"flash_readable_bytes = 0x200000", false, "", "",
         {"flash_readable_bytes: no effect at or past the end of the flash (2097152 bytes): the whole flash "
          "answers (0000:03:00.0)"}},
        {"flash_readable_bytes = 0x1FF000", false, "", "", {}},
        {"blank_flash = true\nbank1_valid = true", true, "", "",
         {"blank_flash: no effect with an image file that exists (it shapes a new flash) (0000:03:00.0)",
          "bank1_valid: no effect with an image file that exists (it shapes a new flash) (0000:03:00.0)"}},
        {"blank_flash = true", false, "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        kestrup_test::BoardFunction port = kestrup_test::LorvoPort("lorvo", c.keys);
        if (c.imageFile) {
            port.nvm = std::vector<std::uint8_t>(0x200000, 0xFF);
        }
        const kestrup_test::Board board{"lorvo-descriptions", "", {port}};
        const kestrup_test::DescriptionOutcome outcome = kestrup_test::LoadDescription(board, "lorvo-model");
        // An empty refusedKey stands for a description that loads, and then the error must be
        // empty too.
        EXPECT_EQ(outcome.error, *c.refusedKey != '\0' ? kestrup_test::RefusalAt(board, c.refusedKey, c.refusal)
                                                        : std::string());
        // The whole list is compared, in order, so an extra notice fails the case just as a
        // missing one does.
        EXPECT_EQ(outcome.said, c.said);
    }
}

TEST(LorvoModel, IdentityRegistersFollowTheFunctionAndItsKnobs) {
    {
        Rig rig;
        ASSERT_TRUE(rig.ok()) << rig.error();
        EXPECT_EQ(rig.rd(kPfNumber), 0u); // function 0
        // The queue range is given as first and last queue, the last one in the upper half: 0 and
        // 63 here. Below, function 3 with 16 queues starts at 3 * 16 = 48 and ends at 48 + 16 - 1
        // = 63, so both rigs show the same upper half.
        EXPECT_EQ(rig.rd(kTxQalloc), kQallocValid | (63u << 16));
        EXPECT_EQ(rig.rd(kRxQalloc), kQallocValid | (63u << 16));
        EXPECT_EQ(rig.rd(kLinkStatus), kLinkUp | (10u << 26));
        EXPECT_EQ(rig.rd(kDcbxStatus), 2u);
        EXPECT_EQ(rig.rd(kDebugFirmware), 0u);
        EXPECT_EQ(rig.rd(kFirmwareState), 0u);
        EXPECT_EQ(rig.rd(kResetDone), kResetDoneAll);
        // Read-only: a write changes nothing.
        rig.wr(kPfNumber, 7);
        rig.wr(kFlashAccess, 0);
        EXPECT_EQ(rig.rd(kPfNumber), 0u);
        EXPECT_EQ(rig.rd(kFlashAccess), kFlashAccessNotBlank);
    }
    Rig rig("pf_number = 3\nports = 2\nqueues = 16\nlink_speed = -1\ndcbx_status = 7\ndebug_firmware = true\n"
            "firmware_state = 0x31\nfirmware_mode = 2");
    ASSERT_TRUE(rig.ok()) << rig.error();
    EXPECT_EQ(rig.rd(kPfNumber), 3u);
    // With two ports the functions alternate: 0 and 2 report port 0, 1 and 3 report port 1. The
    // registers lie 4 bytes apart, one for each function.
    for (std::uint32_t pf = 0; pf < kPfCount; ++pf)
        EXPECT_EQ(rig.rd(kPortNumber + 4 * pf), pf % 2) << pf;
    EXPECT_EQ(rig.rd(kTxQalloc), kQallocValid | 48u | (63u << 16));
    EXPECT_EQ(rig.rd(kRxQalloc), kQallocValid | 48u | (63u << 16));
    // A speed of -1 clears the whole register, the link-up bit included.
    EXPECT_EQ(rig.rd(kLinkStatus), 0u);
    EXPECT_EQ(rig.rd(kDcbxStatus), 7u);
    EXPECT_EQ(rig.rd(kDebugFirmware), 1u);
    // The knob's value appears 16 bits up: 0x31 << 16 is 0x310000.
    EXPECT_EQ(rig.rd(kFirmwareState), 0x310000u);
    EXPECT_EQ(rig.rd(kFirmwareMode), 2u);

    // Without queues just the valid bit is checked; the first and last fields are left open.
    Rig none("queues = 0");
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(none.rd(kTxQalloc) & kQallocValid, 0u);
    EXPECT_EQ(none.rd(kRxQalloc) & kQallocValid, 0u);
}

TEST(LorvoModel, FlashStatusAndAccessReportTheFlashsState) {
    struct Case {
        const char* keys;
        std::uint32_t status, access;
    };
    // The shadow RAM exponent sits at bit 5: the default 5 gives 0xA0, and 2 gives 0x40. In the
    // second row 0x02000141 is 0x02000000 + 0x100 for bank 1 + 0x40 + 1. A shadow RAM that is not
    // loaded drops 0x02000000, and an absent NVM drops bit 0 as well.
    const Case cases[] = {
        {"", 0x02000001u | (5u << 5), kFlashAccessNotBlank},
        {"shadow_ram_exponent = 2\nbank1_valid = true", 0x02000141u, kFlashAccessNotBlank},
        {"alt_structure = true\nshadow_ram_exponent = 0", 0x02800001u, kFlashAccessNotBlank},
        {"shadow_ram_not_ready = true", 0x000000A1u, kFlashAccessNotBlank},
        // A blank flash: nothing loaded into the shadow RAM.
        {"blank_flash = true", 0x000000A1u, 0u},
        {"nvm_present = false", 0x000000A0u, kFlashAccessNotBlank},
    };
    for (const Case& c : cases) {
        Rig rig(c.keys);
        ASSERT_TRUE(rig.ok()) << rig.error();
        EXPECT_EQ(rig.rd(kFlashStatus), c.status) << c.keys;
        EXPECT_EQ(rig.rd(kFlashAccess), c.access) << c.keys;
    }
}

TEST(LorvoModel, FlashWindowShowsTheFlashOnlyWhileExposed) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.model().flash()[0] = 0x5A;
    rig.model().flash()[0x1FFFFF] = 0xA5;
    EXPECT_EQ(rig.rd(kFlashExposure), kFlashExposed);
    EXPECT_EQ(rig.rdBar(kFlashWindow, 1), 0x5Au);
    // The flash's last byte is the top byte of this little-endian read, above three erased ones.
    EXPECT_EQ(rig.rdBar(kFlashWindow + 0x1FFFFC, 4), 0xA5FFFFFFu);
    EXPECT_EQ(rig.rdBar(kFlashWindow + 0x200000, 4), 0xFFFFFFFFu); // past the part
    EXPECT_EQ(rig.rdBar(kRegisterBytes, 4), 0xFFFFFFFFu);         // between registers and flash
    rig.machine().physWrite(rig.bar0() + kFlashWindow, 1, 0);     // the window is read only
    EXPECT_EQ(rig.model().flash()[0], 0x5A);

    // The knob is changed on the running model, so exposure has to be looked up at each access and
    // not fixed at power-on.
    rig.model().knobs().flashExposed = false;
    EXPECT_EQ(rig.rd(kFlashExposure), 0u);
    EXPECT_EQ(rig.rdBar(kFlashWindow, 4), 0xFFFFFFFFu);
}

TEST(LorvoModel, SetUpRegistersAreKeptForTests) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const std::uint32_t setup[] = {0x2300F0, 0x2300F4, 0x2300E8,         0x2300F8,
                                   0x2D2D68, 0x45C808, kInterruptControl};
    for (std::uint32_t off : setup) {
        // The XOR gives each register its own value; 0x2300F0, for example, gets 0x802300F1.
        rig.wr(off, 0x80000001 ^ off);
        EXPECT_EQ(rig.model().reg(off), 0x80000001 ^ off) << std::hex << off;
        EXPECT_EQ(rig.rd(off), 0x80000001 ^ off) << std::hex << off;
    }
    rig.wr(kPfReset, 1); // completes at once
    EXPECT_EQ(rig.rd(kPfReset), 0u);
}

} // namespace
} // namespace lorvotest
