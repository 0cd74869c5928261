// The g109-g113 chip file against the "gbe-g109" model: NVM parameters, the bits forced into NVM words on
// every write, EEWR bounds, the checksum update with its flash commit and firmware hand-shake, the checksum
// fix, the LED default, the SMBI/SWESMBI and EXTCNF_CTRL semaphores with firmware holding them, PHY
// identification, low-power link-up, reset, the VLAN clear that keeps the manageability VLAN, the g109's
// locally administered address and the SerDes link state machine.
#include <gtest/gtest.h>

#include "g109_fixture.h"
#include "module0/shared/vesk_mng.h"
#include "module0/shared/vesk_nvm.h"
#include "module0/shared/vesk_phy_regs.h"

namespace g109test {

namespace {

// Adds words 0 up to the checksum word, from the flash or from the shadow RAM, modulo 2^16. The
// checksum word is part of the sum, so an intact image gives exactly VESK_NVM_SUM whatever its
// other words hold.
u16 SumOfChecksummedWords(GbeG109Model& model, bool flash) {
    u16 sum = 0;
    // The bound is inclusive: stopping one word earlier would leave out the checksum word and the
    // sum would no longer come to the constant.
    for (std::size_t i = 0; i <= VESK_NVM_CHECKSUM_REG; i++) {
        sum = static_cast<u16>(sum + (flash ? model.flashWord(i) : model.word(i)));
    }
    return sum;
}

constexpr u32 kSync = VESK_RX_CONFIG_SYNC;
constexpr u32 kConfig = VESK_RX_CONFIG_CONFIG;
constexpr u32 kInvalid = VESK_RX_CONFIG_INVALID;

} // namespace

TEST_F(G109Test, NvmParametersFollowTheChipAndEecd) {
    // The address width goes with the size here: the 64 and 256 word parts use 8 bits, the 1024
    // and 2048 word ones 16. The empty keys of the g110 row exercise the size the model has by
    // default.
    const struct {
        const char* chip;
        const char* keys;
        vesk_nvm_type type;
        u16 words;
        u16 addressBits;
    } rows[] = {
        {"g109", "eeprom_words = 256", vesk_nvm_eeprom_spi, 256, 8},
        {"g110", "", vesk_nvm_eeprom_spi, 1024, 16},
        {"g111", "nvm_part = \"flash\"", vesk_nvm_flash_hw, 2048, 16},
        {"g113", "eeprom_words = 64", vesk_nvm_eeprom_spi, 64, 8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chip);
        ASSERT_EQ(StartChip(row.chip, row.keys), VESK_OK);
        EXPECT_EQ(hw()->nvm.type, row.type);
        EXPECT_EQ(hw()->nvm.size_words, row.words);
        EXPECT_EQ(hw()->nvm.address_bits, row.addressBits);
        // The NVM init clears EECD bit 20 on flash parts only (the model sets it at power-on there).
        EXPECT_EQ(Peek(VESK_EEC) & VESK_G109_EECD_BIT20, 0u);
    }
}

TEST_F(G109Test, WritesForceBitsOfWords19And1BAnd4A) {
    // Read the rows as bits: 0xFFFF to 0xFC3F clears bits 9:6, 0xFFFF to 0xFFBF clears bit 6
    // alone, 0xFFFF to 0xFFDF clears bit 5, and 0x1000 is bit 12 set. The g110 row starts at 0x18,
    // so word 0x19 is the middle one of three: the forcing must go by the word's place in the NVM,
    // not by its place in the buffer. The two g111 rows differ only in the part, and only the
    // flash one is changed.
    const struct {
        const char* chip;
        const char* keys;
        u16 offset;
        std::vector<u16> in;
        std::vector<u16> stored;
    } rows[] = {
        {"g109", "", 0x1B, {0xFFFF}, {0xFC3F}},
        {"g112", "", 0x1B, {0xFFFF}, {0xFFBF}},
        {"g113", "nvm_part = \"flash\"", 0x1B, {0xFFFF}, {0xFC3F}},
        {"g110", "", 0x18, {0x0000, 0x0000, 0x0000}, {0x0000, 0x1000, 0x0000}},
        {"g111", "nvm_part = \"flash\"", 0x4A, {0xFFFF}, {0xFFDF}},
        {"g111", "", 0x4A, {0xFFFF}, {0xFFFF}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.chip) + " " + row.keys);
        ASSERT_EQ(StartChip(row.chip, row.keys), VESK_OK);
        // A copy, because the write changes the buffer it is given and the table is const.
        std::vector<u16> data = row.in;
        ASSERT_EQ(vesk_write_nvm(hw(), row.offset, static_cast<u16>(data.size()), data.data()), VESK_OK);
        // Simulated time passes before the words are read back, so that a part with a write time
        // has finished with them.
        AdvanceUs(5000);
        EXPECT_EQ(data, row.stored) << "the caller's buffer carries the forced bits";
        for (std::size_t i = 0; i < data.size(); i++) {
            EXPECT_EQ(Model().word(row.offset + i), row.stored[i]) << "word " << row.offset + i;
        }
    }
}

TEST_F(G109Test, EewrWritesStayInsideTheNvm) {
    ASSERT_EQ(StartChip("g112", "nvm_part = \"flash\""), VESK_OK);
    u16 two[2] = {0x1111, 0x2222};
    // The last word of a 2048 word part is the highest offset that may be written.
    EXPECT_EQ(vesk_write_nvm_eewr_g109(hw(), 2047, 1, two), VESK_OK);
    EXPECT_EQ(Model().word(2047), 0x1111);
    // The good write above left its own register writes and perhaps messages; both are dropped so
    // that the checks below see the refused calls only.
    vesktest::RegisterWrites().clear();
    (void)Messages();
    // Three ways out of bounds: an offset one past the end, a start inside the part with a count
    // that runs over it (2047 + 2 = 2049), and a count of zero. All have to be refused before any
    // register is touched, which the empty write log shows, and each prints the message once.
    EXPECT_EQ(vesk_write_nvm_eewr_g109(hw(), 2048, 1, two), VESK_E_NVM);
    EXPECT_EQ(vesk_write_nvm_eewr_g109(hw(), 2047, 2, two), VESK_E_NVM);
    EXPECT_EQ(vesk_write_nvm_eewr_g109(hw(), 0, 0, two), VESK_E_NVM);
    EXPECT_TRUE(vesktest::RegisterWrites().empty());
    EXPECT_EQ(Count(Messages(), "vesk_write_nvm_eewr_g109: nvm parameter(s) out of bounds"), 3);
}

TEST_F(G109Test, ChecksumUpdateCommitsTheFlashWithTheFirmwareHandshakeForSectorOpcode0xDB) {
    // The upper byte of flop is what sets the rows apart: 0x20 needs no help from the firmware,
    // 0xDB needs the arm and the fire command in HICR, in that order. An empty hicr vector means
    // that no write to HICR is expected.
    const struct {
        const char* part;
        u32 flop;
        std::vector<u32> hicr;
    } rows[] = {{"sst", 0x00002060, {}},
                {"numonyx", 0x0000DB00, {VESK_G109_HICR_COMMIT_ARM, VESK_G109_HICR_COMMIT_FIRE}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flop);
        // The key takes flop as a decimal number, so 0xDB00 goes in as 56064.
        ASSERT_EQ(StartChip("g111", "nvm_part = \"flash\"\nflash_kb = 8\nristan_part = \"" +
                                        std::string(row.part) + "\"\nflop = " + std::to_string(row.flop)),
                  VESK_OK);
        u16 word = 0x1111;
        ASSERT_EQ(vesk_write_nvm(hw(), 0x30, 1, &word), VESK_OK);
        EXPECT_EQ(Model().flashWord(0x30), 0xFFFF) << "EEWR reaches the shadow RAM only";
        // The update has two effects to check: the checksum word goes to the shadow RAM, then one
        // commit carries the whole shadow RAM to the flash. That is why the word written earlier
        // turns up in the flash only now, and why the sum is taken over the flash.
        ASSERT_EQ(vesk_update_nvm_checksum(hw()), VESK_OK);
        EXPECT_EQ(Model().commits(), 1u);
        EXPECT_EQ(Model().flashWord(0x30), 0x1111);
        EXPECT_EQ(SumOfChecksummedWords(Model(), true), VESK_NVM_SUM);
        EXPECT_EQ(WritesTo(VESK_HICR), row.hicr);
        // The fire command makes the model reset its firmware, so the count is 1 exactly where the
        // hand-shake is expected.
        EXPECT_EQ(Model().mng().firmwareResets(), row.hicr.empty() ? 0u : 1u);
    }
}

// Writes and the flash commit hold the NVM semaphore they share with the firmware (SWESMBI on the g111,
// the EXTCNF_CTRL ownership on the g112 and g113) for their whole time, and give it back after.
TEST_F(G109Test, WritesAndTheCommitHoldTheNvmSemaphore) {
    // Each row names the register and the bit that stand for ownership on that chip, so one replay
    // of the write log serves both kinds of semaphore.
    const struct {
        const char* chip;
        u32 reg;
        u32 bit;
    } rows[] = {{"g111", VESK_SW_SEMAPHORE, VESK_SW_SEMAPHORE_SWESMBI},
                {"g113", VESK_EXT_CONFIG_CTRL, VESK_EXT_CONFIG_CTRL_SWFLAG}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chip);
        ASSERT_EQ(StartChip(row.chip, "nvm_part = \"flash\"\nflash_kb = 8"), VESK_OK);
        u16 word = 0x1111;
        ASSERT_EQ(vesk_write_nvm(hw(), 0x30, 1, &word), VESK_OK);
        ASSERT_EQ(vesk_update_nvm_checksum(hw()), VESK_OK);
        EXPECT_EQ(Model().flashWord(0x30), 0x1111);
        EXPECT_EQ(Peek(row.reg) & row.bit, 0u) << "given back";
        // Each EEWR write and the commit start lie between a take and a give-back of the semaphore.
        bool held = false;
        // The counters keep the replay from passing on an empty log: without them, no EEWR write
        // at all would also mean no write outside the semaphore.
        int eewr = 0;
        int commits = 0;
        // Replays the register writes in the order they were made. held follows the value last
        // written to the semaphore register, so it tells what the driver asked for at that moment;
        // the read of the register above tells how it ended.
        for (const auto& [at, value] : vesktest::RegisterWrites()) {
            if (at == row.reg) {
                held = (value & row.bit) != 0;
            } else if (at == VESK_EEWR) {
                EXPECT_TRUE(held) << "EEWR write " << eewr;
                // EECD is written for other reasons too; only a write with the flash update bit
                // starts a commit.
                eewr++;
            } else if (at == VESK_EEC && (value & VESK_G109_EECD_FLASH_UPDATE) != 0) {
                EXPECT_TRUE(held) << "the commit";
                commits++;
            }
        }
        EXPECT_EQ(eewr, 2) << "the word and the checksum";
        EXPECT_EQ(commits, 1);
        EXPECT_FALSE(held);
    }
}

// With the firmware holding that semaphore a write and a checksum update fail, and neither the shadow
// RAM nor the flash changes.
TEST_F(G109Test, FirmwareHoldingTheNvmSemaphoreFailsWritesAndTheChecksumUpdate) {
    // The status tells which semaphore refused: SWESMBI ends in VESK_E_NVM, the EXTCNF_CTRL
    // ownership in VESK_E_PHY, though in both cases an NVM access was asked for.
    const struct {
        const char* chip;
        const char* held;
        s32 status;
    } rows[] = {{"g111", "fw_holds_swesmbi", VESK_E_NVM},
                {"g112", "fw_holds_swflag", VESK_E_PHY},
                {"g113", "fw_holds_swflag", VESK_E_PHY}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chip);
        // 4096 words fill the 8 KB flash. Word 0x30 starts as 0x2222 and the test tries to write
        // 0x1111, so an untouched word can be told from a written one.
        const std::vector<u16> image = vesktest::ChecksummedImage(4096, {{0x30, 0x2222}});
        ASSERT_EQ(StartChip(row.chip, "nvm_part = \"flash\"\nflash_kb = 8", &image), VESK_OK);
        // The g112 class needs the ownership for its PHY at set-up: the firmware takes it only now.
        Model().knobs().fwHoldsSwesmbi = std::string(row.held) == "fw_holds_swesmbi";
        Model().knobs().fwHoldsSwFlag = std::string(row.held) == "fw_holds_swflag";
        u16 word = 0x1111;
        EXPECT_EQ(vesk_write_nvm(hw(), 0x30, 1, &word), row.status);
        EXPECT_EQ(vesk_update_nvm_checksum(hw()), row.status);
        // Five seconds are well past the two seconds a commit is waited for, so a commit started
        // by mistake would have ended and would show in the checks below.
        AdvanceUs(5000000);
        EXPECT_EQ(Model().word(0x30), 0x2222) << "shadow RAM";
        EXPECT_EQ(Model().word(VESK_NVM_CHECKSUM_REG), image[VESK_NVM_CHECKSUM_REG]);
        EXPECT_EQ(Model().flashWord(0x30), 0x2222);
        EXPECT_EQ(Model().commits(), 0u);
        // An empty EEWR log means the refusal came before the first word, not after part of the
        // data. The checksum word is compared with the image for the same reason: the update must
        // not store a new sum it cannot commit.
        EXPECT_TRUE(WritesTo(VESK_EEWR).empty());
        // A failed attempt must not keep half of the pair: SMBI may have been got before SWESMBI
        // was refused.
        EXPECT_EQ(Peek(VESK_SW_SEMAPHORE) & (VESK_SW_SEMAPHORE_SMBI | VESK_SW_SEMAPHORE_SWESMBI), 0u);
    }
}

// A firmware that takes the EEPROM semaphore whenever the software lets go of it: a write of several SPI
// pages holds it throughout, so it is never left with its first pages written and the rest refused.
TEST_F(G109Test, AnSpiWriteOfSeveralPagesHoldsTheSemaphoreThroughout) {
    ASSERT_EQ(StartChip("g110", "eeprom_words = 256\nwrite_us = 0"), VESK_OK);
    // The test depends on this size: pages of 8 bytes are 4 words, so 8 words from an aligned
    // start take two pages. With larger pages the write would be a single one and prove nothing.
    ASSERT_EQ(hw()->nvm.page_size, 8u);
    // Lets the real release run first, then has the firmware take SWESMBI. Any second acquire
    // between the pages would fail from then on, and words 0x24 to 0x27 would keep their old
    // contents.
    hw()->nvm.ops.release = [](vesk_hw* h) {
        vesk_release_nvm_g109(h);
        Model().knobs().fwHoldsSwesmbi = true;
    };
    u16 words[8] = {1, 2, 3, 4, 5, 6, 7, 8}; // 0x20-0x27: two pages
    EXPECT_EQ(vesk_write_nvm(hw(), 0x20, 8, words), VESK_OK);
    for (u16 i = 0; i < 8; i++) {
        EXPECT_EQ(Model().word(0x20 + i), words[i]) << "word " << 0x20 + i;
    }
    EXPECT_EQ(Peek(VESK_SW_SEMAPHORE) & (VESK_SW_SEMAPHORE_SMBI | VESK_SW_SEMAPHORE_SWESMBI), 0u);
}

TEST_F(G109Test, AFlashCommitThatNeverEndsFailsAfterTwoSeconds) {
    // commit_stuck makes the model leave the commit pending for ever, so only the driver's own
    // time limit can end the wait.
    ASSERT_EQ(StartChip("g113", "nvm_part = \"flash\"\ncommit_stuck = true"), VESK_OK);
    const u64 start = NowUs();
    EXPECT_EQ(vesk_update_nvm_checksum(hw()), VESK_E_NVM);
    // The two bounds enclose the limit: at least 2 s, so that a slow part is not given up too
    // early, and under 2.1 s, so that the wait does not run on.
    EXPECT_GE(NowUs() - start, 2000000u);
    EXPECT_LT(NowUs() - start, 2100000u);
    // The checksum goes to the shadow RAM before the commit is started, so it stays there when the
    // commit fails.
    EXPECT_EQ(SumOfChecksummedWords(Model(), false), VESK_NVM_SUM)
        << "the checksum word is in the shadow RAM";
    EXPECT_EQ(Model().commits(), 0u);
}

TEST_F(G109Test, ValidationOfAFlashPartAppliesTheChecksumFixOnce) {
    // With words 0x10 and 0x23 both zero the fix is due. It sets bit 15 of word 0x23, which makes
    // 0x8000 and upsets the sum, so the checksum has to be made anew and both committed together.
    const std::vector<u16> image = vesktest::ChecksummedImage(4096, {{0x10, 0x0000}, {0x23, 0x0000}});
    ASSERT_EQ(StartChip("g111", "nvm_part = \"flash\"\nflash_kb = 8", &image), VESK_OK);
    EXPECT_EQ(vesk_validate_nvm_checksum(hw()), VESK_OK);
    EXPECT_EQ(Model().flashWord(0x23), 0x8000);
    EXPECT_EQ(SumOfChecksummedWords(Model(), true), VESK_NVM_SUM);
    EXPECT_EQ(Model().commits(), 1u);
    // The second validation finds bit 15 set and leaves the flash alone, so the commit count stays
    // at 1. Without the mark each validation would rewrite the flash.
    EXPECT_EQ(vesk_validate_nvm_checksum(hw()), VESK_OK);
    EXPECT_EQ(Model().commits(), 1u) << "word 0x23 bit 15 now says the fix was made";

    // The same image but for bit 4 of word 0x10, which keeps the fix from being applied: the
    // validation passes and nothing is committed.
    const std::vector<u16> optedOut = vesktest::ChecksummedImage(4096, {{0x10, 0x0010}, {0x23, 0x0000}});
    ASSERT_EQ(StartChip("g111", "nvm_part = \"flash\"\nflash_kb = 8", &optedOut), VESK_OK);
    EXPECT_EQ(vesk_validate_nvm_checksum(hw()), VESK_OK);
    EXPECT_EQ(Model().flashWord(0x23), 0x0000);
    EXPECT_EQ(Model().commits(), 0u);
}

// The fix rewrites the checksum, so on a damaged image it would make the damage pass: such an image is
// reported and left as it is, by the validation and by the fix called on its own.
TEST_F(G109Test, ChecksumFixLeavesADamagedFlashImageFailing) {
    std::vector<u16> image = vesktest::ChecksummedImage(4096, {{0x10, 0x0000}, {0x23, 0x0000}});
    // Flips one bit after the checksum was made, so the stored sum no longer fits the words.
    image[0x30] ^= 0x0001;
    ASSERT_EQ(StartChip("g111", "nvm_part = \"flash\"\nflash_kb = 8", &image), VESK_OK);
    EXPECT_EQ(vesk_validate_nvm_checksum(hw()), VESK_E_NVM);
    EXPECT_EQ(vesk_fix_nvm_checksum_g109(hw()), VESK_E_NVM);
    EXPECT_EQ(Model().commits(), 0u);
    EXPECT_EQ(Model().word(0x23), 0x0000);
    EXPECT_EQ(Model().flashWord(0x23), 0x0000);
    // The sum must still be wrong at the end: a corrected one would mean that the damage had been
    // covered up.
    EXPECT_NE(SumOfChecksummedWords(Model(), false), VESK_NVM_SUM);
}

TEST_F(G109Test, LedDefaultReplacesTheChipsInvalidValues) {
    // The same stored value can be good on one chip and invalid on another. 0xF746 is replaced on
    // the g113 but kept on the g109; 0xFFFF is replaced on the g109 but kept on the g111.
    const struct {
        const char* chip;
        u16 stored;
        u16 reported;
    } rows[] = {{"g113", 0xF746, 0x1811},
                {"g110", 0x0000, 0x8911},
                {"g109", 0xFFFF, 0x8911},
                {"g111", 0xFFFF, 0xFFFF},
                {"g109", 0xF746, 0xF746}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.chip) + " " + std::to_string(row.stored));
        ASSERT_EQ(StartChip(row.chip), VESK_OK);
        Model().setWord(VESK_NVM_ID_LED_SETTINGS, row.stored);
        // No row expects 0, so a call that returned success without filling in the value would be
        // noticed.
        u16 value = 0;
        EXPECT_EQ(vesk_valid_led_default_g109(hw(), &value), VESK_OK);
        EXPECT_EQ(value, row.reported);
    }
}

// SMBI alone does not decide the outcome: a timeout on it is counted and reported, and the acquire
// goes on to SWESMBI. After three such timeouts the driver stops paying the full wait, though it
// still counts and reports each one.
TEST_F(G109Test, SmbiHeldByAnotherDriverIsCountedAndLaterWaitedForOnce) {
    ASSERT_EQ(StartChip("g109", "eeprom_words = 64\nfw_holds_smbi = true"), VESK_OK);
    EXPECT_EQ(hw()->chip_data.g109.smbi_timeout_count, 0u);
    for (u32 attempt = 1; attempt <= 4; attempt++) {
        SCOPED_TRACE(attempt);
        const u64 start = NowUs();
        EXPECT_EQ(vesk_get_hw_semaphore_g109(hw()), VESK_OK) << "SWESMBI still decides";
        const u64 took = NowUs() - start;
        // The part has 64 words and the full wait is 65 polls, one more than that: 65 * 50 us =
        // 3250 us. From the fourth attempt on the count has reached 3 and the wait is cut to under
        // 200 us.
        if (attempt <= 3) {
            EXPECT_GE(took, 65u * 50u); // 65 polls of 50 us
        } else {
            EXPECT_LT(took, 200u);
        }
        EXPECT_EQ(hw()->chip_data.g109.smbi_timeout_count, attempt);
        // Messages() hands over only what was printed since its last call, so each round expects
        // one line and not a growing number.
        EXPECT_EQ(
            Count(Messages(), "vesk_get_hw_semaphore_g109: Driver can't access device - SMBI bit is set."),
            1);
        vesk_put_hw_semaphore_generic(hw());
    }
}

TEST_F(G109Test, SmbiTakenByReadingAndBothBitsGivenBack) {
    ASSERT_EQ(StartChip("g110"), VESK_OK);
    EXPECT_EQ(vesk_get_hw_semaphore_g109(hw()), VESK_OK);
    // Mask 3 covers SMBI and SWESMBI together; an acquire that got only one of them would not
    // compare equal.
    EXPECT_EQ(Peek(VESK_SW_SEMAPHORE) & 3u, 3u);
    // Entry traces are printed only with this mask, and the name in the trace is what the test
    // looks at next.
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE | HWA_DEBUG_FUNCTION_ENTRY);
    vesk_put_hw_semaphore_g109(hw());
    EXPECT_EQ(Peek(VESK_SW_SEMAPHORE) & 3u, 0u);
    EXPECT_EQ(Count(Messages(), "Entering vesk_put_hw_semaphore_g109"), 1)
        << "the release traces its own name";
    // The PHY's release hook is this same function, so PHY accesses give the semaphore back the
    // same way.
    EXPECT_EQ(hw()->phy.ops.release, vesk_put_hw_semaphore_g109);
    EXPECT_EQ(hw()->chip_data.g109.smbi_timeout_count, 0u);
}

TEST_F(G109Test, SwesmbiThatDoesNotStickFailsTheNvmAccess) {
    // SMBI is free here and only SWESMBI is refused, the opposite of the SMBI test: this one is
    // fatal, and the SMBI already taken has to be given back on the way out.
    ASSERT_EQ(StartChip("g109", "eeprom_words = 64\nfw_holds_swesmbi = true"), VESK_OK);
    EXPECT_EQ(vesk_get_hw_semaphore_g109(hw()), VESK_E_NVM);
    EXPECT_EQ(Count(Messages(), "vesk_get_hw_semaphore_g109: Driver can't access the NVM"), 1);
    EXPECT_EQ(Peek(VESK_SW_SEMAPHORE) & 3u, 0u) << "SMBI given back";
    // The word is remembered so that the failed write can be shown to have changed nothing in the
    // part.
    const u16 before = Model().word(0x20);
    u16 word = 0x1234;
    EXPECT_EQ(vesk_write_nvm(hw(), 0x20, 1, &word), VESK_E_NVM);
    EXPECT_EQ(Model().word(0x20), before);
}

TEST_F(G109Test, ExtcnfOwnershipHeldByFirmware) {
    ASSERT_EQ(StartChip("g111", "fw_holds_swflag = true"), VESK_OK);
    // Simulated time is measured to make sure the driver waits between its tries instead of giving
    // up after a quick run of writes.
    const u64 start = NowUs();
    EXPECT_EQ(vesk_get_hw_semaphore_g111(hw()), VESK_E_PHY);
    EXPECT_GE(NowUs() - start, 18000u);
    const std::vector<u32> writes = WritesTo(VESK_EXT_CONFIG_CTRL);
    // Ten tries to set the bit and one write to clear it. The clearing matters even though the bit
    // was never granted: a request left standing could turn into ownership nobody gives back.
    ASSERT_EQ(writes.size(), 11u);
    for (std::size_t i = 0; i < 10; i++) {
        EXPECT_NE(writes[i] & VESK_EXT_CONFIG_CTRL_SWFLAG, 0u);
    }
    EXPECT_EQ(writes[10] & VESK_EXT_CONFIG_CTRL_SWFLAG, 0u) << "the bit is cleared again";
    EXPECT_EQ(Count(Messages(), "vesk_get_hw_semaphore_g111: Driver can't access the PHY"), 1);

    // The reset still resets the MAC; it gives back only what it got.
    vesktest::RegisterWrites().clear();
    // The reset goes ahead without the ownership. Its 11 writes are again the ten tries and the
    // clearing by the failed acquire; a twelfth would be a release of something the reset never
    // got.
    const unsigned resets = Model().resetCount();
    EXPECT_EQ(vesk_reset_hw(hw()), VESK_OK);
    EXPECT_EQ(Model().resetCount(), resets + 1);
    EXPECT_EQ(WritesTo(VESK_EXT_CONFIG_CTRL).size(), 11u);

    // The g112's PHY identification already needs the ownership.
    ASSERT_EQ(StartChip("g112", "fw_holds_swflag = true"), VESK_E_PHY);
    EXPECT_EQ(vesk_get_hw_semaphore_g112(hw()), VESK_E_PHY);
    // One acquire line and one release line from a single failed call: the mutex is let go inside
    // the acquire when the hardware refuses, so the caller must not release after a failure.
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(Count(lines, "Shared code requesting mutex acquire, we ignore"), 1);
    EXPECT_EQ(Count(lines, "Shared code requesting mutex release, we ignore"), 1);
    EXPECT_EQ(Count(lines, "vesk_get_hw_semaphore_g112: Shared code"), 0)
        << "printed as they stand, unprefixed";

    // The same chip goes on once the firmware lets go, which shows that the earlier failure left
    // nothing behind that blocks a later acquire.
    Model().knobs().fwHoldsSwFlag = false;
    EXPECT_EQ(vesk_get_hw_semaphore_g112(hw()), VESK_OK);
    EXPECT_NE(Peek(VESK_EXT_CONFIG_CTRL) & VESK_EXT_CONFIG_CTRL_SWFLAG, 0u);
    vesk_put_hw_semaphore_g112(hw());
    EXPECT_EQ(Peek(VESK_EXT_CONFIG_CTRL) & VESK_EXT_CONFIG_CTRL_SWFLAG, 0u);
}

TEST_F(G109Test, MacInitCleansSmbiOncePerPowerCycleOnTheG109AndG110) {
    ASSERT_EQ(StartChip("g109", "fw_holds_smbi = true"), VESK_OK);
    EXPECT_EQ(Count(startMessages_, "vesk_init_mac_params_g109: Please update your g109 Bootvane"), 1);
    // The mark is kept in a device register and not in the driver's own data, so it outlives a
    // second MAC init. That init then finds it, prints nothing and does not write the semaphore
    // register.
    EXPECT_EQ(Peek(VESK_G109_SW_SEMAPHORE2) & VESK_G109_SW_SEMAPHORE2_CLEANED,
              VESK_G109_SW_SEMAPHORE2_CLEANED);
    EXPECT_EQ(vesk_init_mac_params(hw()), VESK_OK);
    EXPECT_EQ(Count(Messages(), "Please update your g109 Bootvane"), 0);
    EXPECT_TRUE(WritesTo(VESK_SW_SEMAPHORE).empty());

    ASSERT_EQ(StartChip("g111", "fw_holds_smbi = true"), VESK_OK);
    EXPECT_EQ(vesk_init_mac_params(hw()), VESK_OK);
    EXPECT_EQ(Count(Messages(), "Please update your g109 Bootvane"), 1) << "every MAC init on the g111";
}

TEST_F(G109Test, PhyIdentification) {
    // Device 0 leaves the choice of device ID to the fixture. The two m88 rows on the g112 differ
    // in one digit of the PHY ID: the one ending in CD0 is accepted, the one ending in CC0 is
    // refused and named in the message.
    const struct {
        const char* chip;
        const char* keys;
        u16 device;
        s32 status;
        vesk_phy_type type;
        const char* message;
    } rows[] = {
        {"g109", "", 0, VESK_OK, vesk_phy_qep_2, nullptr},
        {"g111", "", 0, VESK_OK, vesk_phy_m88, nullptr},
        {"g112", "", 0, VESK_OK, vesk_phy_qox, nullptr},
        {"g112", "phy = \"m88\"\nphy_id = 0x01410CD0", 0xF0F3, VESK_OK, vesk_phy_m88, nullptr},
        {"g112", "phy = \"m88\"\nphy_id = 0x01410CC0", 0xF0F3, VESK_E_PHY, vesk_phy_m88,
         "PHY ID unknown: type = 0x01410cc0"},
        {"g113", "", 0, VESK_OK, vesk_phy_none, nullptr}, // 0x10DA is a SerDes port
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.chip) + " " + row.keys);
        // The failing row must go on after the start: the type is expected to be set to m88 even
        // though its ID was refused, so the type is decided before the ID is checked.
        EXPECT_EQ(StartChip(row.chip, row.keys, nullptr, row.device), row.status);
        EXPECT_EQ(hw()->phy.type, row.type);
        if (row.message != nullptr) {
            EXPECT_EQ(Count(startMessages_, row.message), 1) << testing::PrintToString(startMessages_);
        }
    }
    // The g112's PHY init notes the mutex set-up as it stands, without a routine name in front.
    ASSERT_EQ(StartChip("g112"), VESK_OK);
    EXPECT_EQ(Count(startMessages_, "Shared code requesting mutex init, we ignore"), 1);
    // A routine name would come with a colon in front of the text, so a count of 0 for that form
    // shows the line was printed bare.
    EXPECT_EQ(Count(startMessages_, ": Shared code requesting mutex init"), 0);
}

TEST_F(G109Test, MediaByDeviceId) {
    // All rows run on one g111, whose device ID is simply overwritten: the media type follows the
    // ID and not the chip, so IDs of other chips give their own media here as well.
    const struct {
        u16 device;
        vesk_media_type media;
    } rows[] = {
        {0x105F, vesk_media_type_fiber},           {0x107E, vesk_media_type_fiber},
        {0x10A1, vesk_media_type_fiber},           {0x10A5, vesk_media_type_fiber},
        {0x10C1, vesk_media_type_fiber},           {0x1060, vesk_media_type_internal_serdes},
        {0x107F, vesk_media_type_internal_serdes}, {0x10D9, vesk_media_type_internal_serdes},
        {0x10DA, vesk_media_type_internal_serdes}, {0x105E, vesk_media_type_copper},
    };
    ASSERT_EQ(StartChip("g111"), VESK_OK);
    for (const auto& row : rows) {
        hw()->device_id = row.device;
        ASSERT_EQ(vesk_init_mac_params_g109(hw()), VESK_OK);
        EXPECT_EQ(hw()->phy.media_type, row.media) << std::hex << row.device;
        // Internal SerDes alone gets the link state machine; fiber and copper ports must be given
        // some other check.
        const bool serdes = row.media == vesk_media_type_internal_serdes;
        EXPECT_EQ(hw()->mac.ops.check_for_link == vesk_check_for_serdes_link_g109, serdes)
            << std::hex << row.device;
    }
}

TEST_F(G109Test, LowPowerLinkUp) {
    ASSERT_EQ(StartChip("g112"), VESK_OK);
    // The advertised modes decide: 0x2F, 0x0F and 0x03 share the low two bits and get the D3 bit,
    // 0x20 has none of the low four and does not. The call returns VESK_OK either way, so a caller
    // cannot tell from the status.
    const struct {
        u16 advertised;
        bool d3Set;
    } rows[] = {{0x2F, true}, {0x0F, true}, {0x03, true}, {0x20, false}};
    for (const auto& row : rows) {
        // Cleared for each row, or the bit set by the row before would still be there for the 0x20
        // row.
        Poke(VESK_G109_LPLU_CTRL, 0);
        hw()->phy.autoneg_advertised = row.advertised;
        EXPECT_EQ(vesk_set_d3_lplu_state(hw(), true), VESK_OK);
        EXPECT_EQ((Peek(VESK_G109_LPLU_CTRL) & VESK_G109_LPLU_D3) != 0, row.d3Set) << row.advertised;
    }
    EXPECT_EQ(vesk_set_d3_lplu_state(hw(), false), VESK_OK);
    EXPECT_EQ(Peek(VESK_G109_LPLU_CTRL) & VESK_G109_LPLU_D3, 0u);
    // autoneg_advertised is still 0x20 from the last row, which kept the D3 bit clear. The D0 bit
    // is set all the same, so that state does not depend on the advertised modes.
    EXPECT_EQ(vesk_set_d0_lplu_state(hw(), true), VESK_OK);
    EXPECT_NE(Peek(VESK_G109_LPLU_CTRL) & VESK_G109_LPLU_D0, 0u);
    EXPECT_EQ(vesk_set_d0_lplu_state(hw(), false), VESK_OK);
    EXPECT_EQ(Peek(VESK_G109_LPLU_CTRL) & VESK_G109_LPLU_D0, 0u);

    // The qep's D0 state on the g110: register 25 bit 1 and the downgear bit of register 16.
    ASSERT_EQ(StartChip("g110"), VESK_OK);
    EXPECT_EQ(vesk_set_d0_lplu_state(hw(), true), VESK_OK);
    EXPECT_NE(Model().phy().peek(0, VESK_QEP_POWER_MGMT) & 0x0002, 0);
    // Leaving low-power link-up has to restore the downgear setting the driver holds in
    // phy.downgear, here on.
    hw()->phy.downgear = 1;
    EXPECT_EQ(vesk_set_d0_lplu_state(hw(), false), VESK_OK);
    EXPECT_EQ(Model().phy().peek(0, VESK_QEP_POWER_MGMT) & 0x0002, 0);
    EXPECT_NE(Model().phy().peek(0, VESK_QEP_PORT_CONFIG) & VESK_QEP_PORT_CONFIG_DOWNGEAR, 0);

    // A failed write that leaves low-power link-up on is reported.
    hw()->phy.downgear = 0;
    // Every PHY register write now fails, and the status must reach the caller.
    hw()->phy.ops.write_reg = [](vesk_hw*, u32, u16) -> s32 { return VESK_E_PHY; };
    EXPECT_EQ(vesk_set_d0_lplu_state(hw(), false), VESK_E_PHY);
}

TEST_F(G109Test, ResetStepsByChip) {
    // g109: the alternate-address check, the locally administered address in the last entry, EECD 7:6.
    ASSERT_EQ(StartChip("g109"), VESK_OK);
    // Bit 1 of the first octet, 0x02, marks an address as locally administered.
    const u8 laa[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(hw()->mac.addr, laa, 6);
    // EECD bits 7:6 are set beforehand so that their clearing by the reset can be seen.
    Poke(VESK_EEC, Peek(VESK_EEC) | 0xC0);
    EXPECT_EQ(vesk_reset_hw(hw()), VESK_OK);
    EXPECT_TRUE(vesk_get_laa_state_g109(hw()));
    // Entries take 8 bytes, a low and a high register. The low one holds the first four octets
    // with the first in the lowest byte, so 02 11 22 33 reads 0x33221102. The high one holds 44 55
    // as 0x5544, with bit 31 set to make the entry valid.
    EXPECT_EQ(Peek(VESK_RX_ADDR_LOW0 + 8 * 14), 0x33221102u);
    EXPECT_EQ(Peek(VESK_RX_ADDR_HIGH0 + 8 * 14), 0x80005544u);
    EXPECT_EQ(Peek(VESK_EEC) & 0xC0u, 0u);

    // The initialisation programs entries 0 to 13 and leaves entry 14 to the address.
    Poke(VESK_RX_ADDR_LOW0 + 8 * 13, 0xDEADBEEF);
    (void)vesk_init_hw(hw());
    // Entry 13 was filled with a pattern and must come out as 0, the last one cleared. Entry 14
    // keeps the copy and entry 0 holds the address as well.
    EXPECT_EQ(Peek(VESK_RX_ADDR_LOW0 + 8 * 13), 0u);
    EXPECT_EQ(Peek(VESK_RX_ADDR_LOW0 + 8 * 14), 0x33221102u);
    EXPECT_EQ(Peek(VESK_RX_ADDR_LOW0), 0x33221102u);

    // The g110 has no such address: all 15 entries are programmed.
    ASSERT_EQ(StartChip("g110"), VESK_OK);
    // The pattern shows that the initialisation really reaches entry 14 here; a register that was
    // 0 from the start would prove nothing.
    Poke(VESK_RX_ADDR_LOW0 + 8 * 14, 0xDEADBEEF);
    EXPECT_EQ(vesk_reset_hw(hw()), VESK_OK);
    (void)vesk_init_hw(hw());
    EXPECT_EQ(Peek(VESK_RX_ADDR_LOW0 + 8 * 14), 0u);

    // A flash g111 reloads the NVM after the reset; a SerDes g113 goes back to DOWN.
    ASSERT_EQ(StartChip("g111", "nvm_part = \"flash\""), VESK_OK);
    EXPECT_EQ(vesk_reset_hw(hw()), VESK_OK);
    // Looks through the write log for the reload bit, since the reset may write CTRL_EXT more than
    // once and only one of those writes has to carry it.
    bool reload = false;
    for (u32 v : WritesTo(VESK_CTRL_EXT)) {
        reload = reload || (v & VESK_CTRL_EXT_EE_RST) != 0;
    }
    EXPECT_TRUE(reload);
    ASSERT_EQ(StartChip("g113", "media = \"serdes\""), VESK_OK);
    // Put into a link-up state by hand, so that DOWN afterwards can only come from the reset.
    hw()->mac.serdes_state = VESK_SERDES_LINK_FORCED_UP;
    EXPECT_EQ(vesk_reset_hw(hw()), VESK_OK);
    EXPECT_EQ(hw()->mac.serdes_state, VESK_SERDES_LINK_DOWN);
}

TEST_F(G109Test, HardwareBitsByChip) {
    // A register offset and a value: written before the call in the start list, expected after it
    // in the chip rows.
    struct Expect {
        u32 offset;
        u32 value;
    };
    // Compare with the start values below. On the g109, 0x3840 goes from 0x78000000 to 0x07800000:
    // bits 30:27 cleared, 26:23 set. On the g111 the same register only loses bits 30:27 and ends
    // at 0. A row lists the registers that are checked for its chip.
    const struct {
        const char* chip;
        std::vector<Expect> regs;
    } rows[] = {
        {"g109",
         {{0x3828, 0x00400000},
          {0x3928, 0x00400000},
          {0x3840, 0x07800000},
          {0x3940, 0x17400000},
          {VESK_CTRL, 0x20000000},
          {VESK_CTRL_EXT, 0x00800000},
          {0x1100, 1},
          {0x5008, 0x00030000},
          {0x5B00, 0},
          {0x5B64, 0}}},
        {"g110",
         {{0x3840, 0x07800000},
          {0x3940, 0x17400000},
          {VESK_CTRL_EXT, 0x00800000},
          {0x1100, 0},
          {0x5008, 0x00030000}}},
        {"g111",
         {{0x3828, 0x00400000},
          {0x3840, 0},
          {0x3940, 0x60000000},
          {VESK_CTRL, 0},
          {VESK_CTRL_EXT, 0x00480000},
          {0x5008, 0x00030000},
          {0x5B00, 0},
          {0x5B64, 0}}},
        {"g113",
         {{0x3840, 0x04000000},
          {0x3940, 0x60000000},
          {VESK_CTRL, 0},
          {VESK_CTRL_EXT, 0x00480000},
          {0x5008, 0},
          {0x5B00, 0x00400000},
          {0x5B64, 1}}},
    };
    // Bits that some chip clears start as 1 and bits that some chip sets start as 0, so either
    // change shows. CTRL_EXT starts with bits 23 and 19: the g109 drops 19, while the g111 drops
    // 23 and sets 22. The transmit control is an input, it selects what happens to 0x3940 bit 28.
    const Expect start[] = {{0x3828, 0},
                            {0x3928, 0},
                            {0x3840, 0x78000000},
                            {0x3940, 0x60000000},
                            {VESK_TX_CTRL, 0},
                            {VESK_CTRL, 0x20000000},
                            {VESK_CTRL_EXT, 0x00880000},
                            {0x1100, 0},
                            {0x5008, 0},
                            {0x5B00, 0},
                            {0x5B64, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chip);
        (void)StartChip(row.chip);
        for (const Expect& e : start) {
            Poke(e.offset, e.value);
        }
        vesk_initialize_hw_bits_g109(hw());
        for (const Expect& e : row.regs) {
            EXPECT_EQ(Peek(e.offset), e.value) << std::hex << "register 0x" << e.offset;
        }
        // With the transmit control's bit 28 set the g109 clears 0x3940 bit 28 instead.
        if (std::string(row.chip) == "g109") {
            // Bit 28 alone is set in both registers. The result 0x07400000 has the other bits the
            // g109 sets, 26:24 and 22, while bit 28 is gone; with the transmit control at 0 it was
            // set, as in 0x17400000.
            Poke(0x3940, 0x10000000);
            Poke(VESK_TX_CTRL, 0x10000000);
            vesk_initialize_hw_bits_g109(hw());
            EXPECT_EQ(Peek(0x3940), 0x07400000u);
        }
    }
    vesktest::RegisterWrites().clear();
    // With skip_hw_bits the routine must not write at all, not even values that would change
    // nothing, so the log is checked and not the registers.
    hw()->mac.skip_hw_bits = true;
    vesk_initialize_hw_bits_g109(hw());
    EXPECT_TRUE(vesktest::RegisterWrites().empty());
}

TEST_F(G109Test, G112ManageabilityModeAndLedOn) {
    ASSERT_EQ(StartChip("g112"), VESK_OK);
    // Only bits 14:13 count: either of them alone means managed, and 0x9FFF, with every bit but
    // those two, does not.
    const struct {
        u16 word;
        bool managed;
    } modes[] = {{0x0000, false}, {0x2000, true}, {0x4000, true}, {0x9FFF, false}};
    for (const auto& m : modes) {
        Model().setWord(VESK_G109_NVM_MNG_MODE, m.word);
        AdvanceUs(5000);
        EXPECT_EQ(vesk_check_mng_mode(hw()), m.managed) << m.word;
    }

    // Link down: every byte in mode "on" (0x0E) gets its invert bit; link up: the value as it is.
    Model().phyKnobs().autonegNs = 0;
    Model().phyKnobs().partner = 0;
    Model().phy().renegotiate();
    // Bytes from the top: 0E 07 05 0E. The first and the last are in mode 0x0E and gain 0x40,
    // giving 4E 07 05 4E; the other two must stay as they are.
    hw()->mac.led_ctrl_on = 0x0E07050E;
    EXPECT_EQ(vesk_led_on(hw()), VESK_OK);
    EXPECT_EQ(Peek(VESK_LED_CTRL), 0x4E07054Eu);
    // The partner is back, the link comes up with the renegotiation and the same stored value goes
    // out unchanged.
    Model().phyKnobs().partner = 0x2F;
    Model().phy().renegotiate();
    EXPECT_EQ(vesk_led_on(hw()), VESK_OK);
    EXPECT_EQ(Peek(VESK_LED_CTRL), 0x0E07050Eu);
}

TEST_F(G109Test, ConfigurationDoneTimesOut) {
    ASSERT_EQ(StartChip("g110", "cfg_done = false"), VESK_OK);
    const u64 start = NowUs();
    EXPECT_EQ(vesk_get_cfg_done_g109(hw()), VESK_E_CFG_DONE);
    // At least 100 ms of waiting before the firmware's configuration is given up.
    EXPECT_GE(NowUs() - start, 100000u);
    EXPECT_EQ(Count(Messages(), "vesk_get_cfg_done_g109: MNG configuration cycle has not completed."), 1);
    // The timeout does not stick: once the model reports the cycle as complete, the same call
    // succeeds on the same chip.
    Model().g109Knobs().cfgDone = true;
    EXPECT_EQ(vesk_get_cfg_done_g109(hw()), VESK_OK);
}

TEST_F(G109Test, VlanClearKeepsTheManageabilityVlan) {
    const std::string keys = "fwsm = 0x8006\nhicr = 1\ndhcp_cookie = 1\nmng_vlan = 100";
    // Each table entry holds 32 VLANs: ID 100 is entry 100 / 32 = 3, bit 100 % 32 = 4, so
    // 0x00000010 is what remains on the g111. The g109 row clears that entry too.
    const struct {
        const char* chip;
        u32 entry3;
    } rows[] = {{"g111", 0x00000010}, {"g109", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chip);
        ASSERT_EQ(StartChip(row.chip, keys), VESK_OK);
        hw()->mac.mng_fw_valid = true;
        (void)vesk_enable_tx_pkt_filtering_generic(hw());
        // The clear takes the VLAN to keep from this cookie, so the test stops here if the call
        // before has not read it from the model.
        ASSERT_EQ(hw()->dhcp_cookie.vlan_id, 100);
        // Every VLAN is enabled first; otherwise the entries would be 0 without the clear having
        // done anything.
        for (u32 i = 0; i < VESK_VLAN_TABLE_SIZE; i++) {
            Poke(VESK_VLAN_TABLE + 4 * i, 0xFFFFFFFF);
        }
        vesk_clear_vfta(hw());
        for (u32 i = 0; i < VESK_VLAN_TABLE_SIZE; i++) {
            EXPECT_EQ(Peek(VESK_VLAN_TABLE + 4 * i), i == 3 ? row.entry3 : 0u) << "entry " << i;
        }
    }
}

// One call of the SerDes link check from a state, against the link partner the model plays.
TEST_F(G109Test, SerdesLinkStateTransitions) {
    using hwasim::gbe::SerdesPartner;
    // What the driver finds on the line: negotiation still running or complete, a partner that
    // sends no configuration words, no partner, bad symbols with sync kept, and bad symbols that
    // end in loss of sync.
    enum class Wire { Negotiating, Negotiated, Forced, None, InvalidSymbols, LosesSync };
    // One call makes at most one step, so running negotiation takes AN_PROG to DOWN and only the
    // next call starts again. The txcw column follows from the state left: FORCED_UP had
    // negotiation off and must write it back on, while AN_UP already has it on and returns to
    // AN_PROG without a write.
    const struct {
        u32 from;
        Wire wire;
        u32 to;
        const char* message; // nullptr: no transition printed
        bool linkUp;
        int txcw; // the transmit configuration word written: 0 not, 1 with auto-negotiation, 2 without
    } rows[] = {
        {VESK_SERDES_LINK_DOWN, Wire::Negotiating, VESK_SERDES_LINK_AUTONEG_PROGRESS, "DOWN      -> AN_PROG",
         false, 1},
        {VESK_SERDES_LINK_AUTONEG_PROGRESS, Wire::Negotiating, VESK_SERDES_LINK_DOWN, "AN_PROG   -> DOWN",
         false, 0},
        {VESK_SERDES_LINK_AUTONEG_PROGRESS, Wire::Negotiated, VESK_SERDES_LINK_AUTONEG_COMPLETE,
         "AN_PROG   -> AN_UP", true, 0},
        {VESK_SERDES_LINK_AUTONEG_PROGRESS, Wire::Forced, VESK_SERDES_LINK_FORCED_UP,
         "AN_PROG   -> FORCED_UP", true, 2},
        {VESK_SERDES_LINK_FORCED_UP, Wire::Forced, VESK_SERDES_LINK_FORCED_UP, nullptr, true, 0},
        {VESK_SERDES_LINK_FORCED_UP, Wire::Negotiating, VESK_SERDES_LINK_AUTONEG_PROGRESS,
         "FORCED_UP -> AN_PROG", false, 1},
        {VESK_SERDES_LINK_AUTONEG_COMPLETE, Wire::Negotiated, VESK_SERDES_LINK_AUTONEG_COMPLETE, nullptr,
         true, 0},
        {VESK_SERDES_LINK_AUTONEG_COMPLETE, Wire::Negotiating, VESK_SERDES_LINK_AUTONEG_PROGRESS,
         "AN_UP     -> AN_PROG", false, 0},
        {VESK_SERDES_LINK_AUTONEG_COMPLETE, Wire::None, VESK_SERDES_LINK_DOWN, "ANYSTATE  -> DOWN", false, 0},
        {VESK_SERDES_LINK_FORCED_UP, Wire::InvalidSymbols, VESK_SERDES_LINK_AUTONEG_PROGRESS,
         "ANYSTATE  -> AN_PROG", false, 1},
        {VESK_SERDES_LINK_AUTONEG_COMPLETE, Wire::LosesSync, VESK_SERDES_LINK_DOWN, "ANYSTATE  -> DOWN",
         false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "from " << row.from << " wire " << static_cast<int>(row.wire));
        ASSERT_EQ(StartChip("g113", "media = \"serdes\"\nserdes_autoneg_us = 100"), VESK_OK);
        auto& link = Model().serdes().knobs();
        hw()->mac.tx_config_word =
            VESK_TX_CONFIG_AUTONEG | VESK_TX_CONFIG_FULL_DUPLEX | VESK_TX_CONFIG_SYM_PAUSE;
        // Negotiation takes 100 us in the model from this write on. The Negotiating rows check at
        // once and find it running; the Negotiated row lets 200 us pass and finds it complete.
        vesk_write_reg(hw(), VESK_TXCW, hw()->mac.tx_config_word); // (re)starts negotiation
        switch (row.wire) {
        case Wire::Negotiating:
            link.partner = SerdesPartner::Autoneg;
            break;
        case Wire::Negotiated:
            link.partner = SerdesPartner::Autoneg;
            AdvanceUs(200);
            break;
        case Wire::Forced:
            link.partner = SerdesPartner::Forced;
            break;
        case Wire::None:
            link.partner = SerdesPartner::None;
            break;
        case Wire::InvalidSymbols:
            link.partner = SerdesPartner::Autoneg;
            link.invalidSymbols = true;
            break;
        case Wire::LosesSync:
            link.sync = false;
            // Scripted reads of the receive configuration word: two with sync and bad symbols,
            // then one without sync. Losing sync during the check has to end in DOWN, where the
            // same bad symbols with sync kept lead to AN_PROG.
            Model().scriptRxcw({kSync | kInvalid, kSync | kInvalid, kInvalid});
            break;
        }
        // State and link flag are set together, last, as an earlier call would have left them; a
        // flag that contradicts the state would test a case the rows do not describe.
        hw()->mac.serdes_state = row.from;
        hw()->mac.serdes_link_up =
            row.from == VESK_SERDES_LINK_AUTONEG_COMPLETE || row.from == VESK_SERDES_LINK_FORCED_UP;
        // The set-up wrote TXCW itself, so the log is emptied or that write would be counted as
        // one made by the link check.
        vesktest::RegisterWrites().clear();
        (void)Messages();
        EXPECT_EQ(vesk_check_for_link(hw()), VESK_OK);
        EXPECT_EQ(hw()->mac.serdes_state, row.to);
        EXPECT_EQ(hw()->mac.serdes_link_up, row.linkUp);
        const std::vector<std::string> lines = Messages();
        if (row.message != nullptr) {
            EXPECT_EQ(Count(lines, std::string("vesk_check_for_serdes_link_g109: ") + row.message), 1);
        } else {
            // Every transition line contains an arrow, so none at all means that the state was
            // kept silently.
            EXPECT_EQ(Count(lines, "->"), 0);
        }
        const std::vector<u32> txcw = WritesTo(VESK_TXCW);
        if (row.txcw == 0) {
            EXPECT_TRUE(txcw.empty());
            // Rows without a TXCW write end here, as the control register is checked only when the
            // check has reprogrammed the link.
            continue;
        }
        ASSERT_EQ(txcw.size(), 1u);
        EXPECT_EQ((txcw[0] & VESK_TX_CONFIG_AUTONEG) != 0, row.txcw == 1);
        if (row.txcw == 2) {
            // Forcing the link takes both bits: nothing was negotiated, so the MAC has to be told
            // link up and full duplex. With negotiation on, the forced link-up bit must be clear
            // again.
            EXPECT_EQ(Peek(VESK_CTRL) & (VESK_CTRL_SET_LINK_UP | VESK_CTRL_FULL_DUPLEX),
                      VESK_CTRL_SET_LINK_UP | VESK_CTRL_FULL_DUPLEX);
        } else {
            EXPECT_EQ(Peek(VESK_CTRL) & VESK_CTRL_SET_LINK_UP, 0u);
        }
    }
}

} // namespace g109test
