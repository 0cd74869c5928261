// Hub flash cycles on the platform-hub model: the descriptor check, repeats after cycle errors, the
// time-outs, the accesses refused by width and offset, the retrying writes and the bank erase.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hub_fixture.h"

using namespace hubtest;
using Kind = FlashCycle::Kind;

namespace {

// Runs the shared flash routines against a simulated hub controller and judges them by return
// status, debug text, logged cycles and the bytes left in the flash region. Each test calls Boot
// first, because that loads the model and fills the record, and only then turns the model's fault
// knobs or alters the record. Errors injected through errorNext are used up by successive cycle
// attempts, so exact cycle and message counts reveal how often a routine repeated itself. The
// polling time-out is a global shared by the tests, not part of the record, so it has to be put
// back after each one.
class HubFlashTest : public HubTest {
  protected:
    // Two tests shorten the global time-out to 500 and 300. Without this reset the value would
    // leak into later tests, and the one that asserts the default would depend on run order.
    void TearDown() override {
        vesk_flash_cycle_timeout_g116 = VESK_HUB_FLASH_CYCLE_TIMEOUT;
        HubTest::TearDown();
    }
    static std::string Output() { return hwahost::sim::TakeDebugOutput(); }
    // Counts substring matches over the whole text, not matching lines. The search resumes one
    // character after each hit, so overlapping matches count too.
    static int Occurrences(const std::string& text, const std::string& what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            n++;
        }
        return n;
    }
};

TEST_F(HubFlashTest, InvalidDescriptorRefusesEveryCycleBeforeStartingOne) {
    // Boot asserts that its own set-up succeeds, so an invalid descriptor must be reported by the
    // flash operations and not by the parameter initialisation.
    Boot({}, "flash_descriptor_valid = false");
    u32 dword = 0;
    u16 word = 0;
    // The braced list runs the calls in the order written and completes them all before the first
    // check, so the message count below covers all four together.
    const std::vector<std::pair<const char*, s32>> calls = {
        {"dword read", vesk_read_flash_dword_g116(hw(), 0x13, &dword)},
        {"word read", vesk_read_flash_word_g116(hw(), 0x13, &word)},
        {"dword write", vesk_write_flash_data32_g116(hw(), 0x1000, 0)},
        {"bank erase", vesk_erase_flash_bank_g116(hw(), 1)},
    };
    for (const auto& [what, result] : calls) {
        EXPECT_EQ(result, VESK_E_NVM) << what;
    }
    // Four messages for four calls: each operation, the bank erase included, checks the descriptor
    // once and stops without retrying.
    EXPECT_EQ(
        Occurrences(Output(),
                    "vesk_flash_cycle_init_g116: Flash descriptor invalid.  SW Sequencing must be used.\n"),
        4);
    EXPECT_TRUE(Cycles().empty());
}

TEST_F(HubFlashTest, CycleErrorsAreRepeatedUpToElevenAttempts) {
    struct Case {
        unsigned errors;
        s32 result;
        std::size_t cycles;
    };
    // The cases sit around the limit of 11 attempts: 3 errors leave the 4th cycle to succeed, 10
    // leave the 11th, and 11 use up every attempt, so no 12th cycle may appear.
    for (const Case c : {Case{3, VESK_OK, 4}, Case{10, VESK_OK, 11}, Case{11, VESK_E_NVM, 11}}) {
        SCOPED_TRACE(c.errors);
        // A new Boot for each case empties the cycle log and drops errors left over from the case
        // before.
        Boot();
        Hub().flashKnobs().errorNext = c.errors;
        u32 dword = 0;
        EXPECT_EQ(vesk_read_flash_dword_g116(hw(), 0x13, &dword), c.result);
        ASSERT_EQ(Cycles().size(), c.cycles);
        for (const FlashCycle& cycle : Cycles()) {
            // The dword read takes a word offset and doubles it: word 0x13 is byte address 0x26.
            // Each repeat must use the same address and width.
            EXPECT_EQ(cycle.address, 0x26u);
            EXPECT_EQ(cycle.count, 4u);
        }
        if (c.result == VESK_OK) {
            // The word at the lower offset is the low half of the dword: word 0x13 fills bits 0-15
            // and word 0x14 bits 16-31.
            EXPECT_EQ(dword, Region().word(0, 0x13) | static_cast<u32>(Region().word(0, 0x14)) << 16);
        }
        EXPECT_EQ(Output().find("Timeout error"), std::string::npos)
            << "an error ends the cycle: no time-out";
    }
}

TEST_F(HubFlashTest, CycleThatNeverCompletesIsATimeOutWithoutRepeat) {
    Boot();
    vesk_flash_cycle_timeout_g116 = 500;
    Hub().flashKnobs().neverDone = true;
    const u64 before = NowUs();
    // A recognisable pattern, so the check after the call proves that a failed read leaves the
    // caller's variable alone.
    u32 dword = 0xA5A5A5A5;
    EXPECT_EQ(vesk_read_flash_dword_g116(hw(), 0x13, &dword), VESK_E_NVM);
    EXPECT_EQ(dword, 0xA5A5A5A5u);
    EXPECT_EQ(Cycles().size(), 1u) << "a time-out is not repeated";
    // A lower bound only, since register accesses and other delays may add to the 500 polls.
    EXPECT_GE(NowUs() - before, 500u) << "it polled, 1 us apart, the whole time-out";
    EXPECT_EQ(
        Occurrences(Output(), "vesk_read_flash_data32_g116: Timeout error - flash cycle did not complete.\n"),
        1);
}

TEST_F(HubFlashTest, BusyControllerIsWaitedForThenGivenUp) {
    Boot();
    vesk_flash_cycle_timeout_g116 = 300;
    Hub().flashKnobs().stuckBusy = true;
    u32 dword = 0;
    EXPECT_EQ(vesk_read_flash_dword_g116(hw(), 0x13, &dword), VESK_E_NVM);
    // The message comes from the preparation step, which waits for the controller before a cycle
    // is started. That is why the cycle log stays empty here, while a cycle that starts and never
    // completes is logged once.
    EXPECT_EQ(Occurrences(Output(), "vesk_flash_cycle_init_g116: Flash controller busy, cannot get access\n"),
              1)
        << "the preparation's failure ends the data cycle at once";
    EXPECT_TRUE(Cycles().empty());
}

// With BAR0 cleared nothing answers: the status reads all ones, which looks like a cycle in progress.
// Every operation gives up on the first read, not after ten million polls 1 us apart.
TEST_F(HubFlashTest, ADeviceThatStopsDecodingEndsEveryOperationAtOnce) {
    Boot();
    // The elapsed-time check below means something only with the full default time-out; a
    // shortened one left by another test could hide a wait.
    ASSERT_EQ(vesk_flash_cycle_timeout_g116, VESK_HUB_FLASH_CYCLE_TIMEOUT);
    // Writes zero to the four-byte BAR0 register at configuration offset 0x10. This has to follow
    // Boot, whose set-up needs the registers to answer.
    Machine().configWrite(vesktest::kBdf, 0x10, 4, 0);
    u16 word = 0x1234;
    u32 dword = 0;
    const u64 before = NowUs();
    const std::vector<std::pair<const char*, s32>> calls = {
        {"word read", vesk_read_flash_word_g116(hw(), 0x13, &word)},
        {"word read", vesk_read_flash_word_g116(hw(), 0x14, &word)},
        {"dword read", vesk_read_flash_dword_g116(hw(), 0x13, &dword)},
        {"dword write", vesk_write_flash_data32_g116(hw(), 0x1000, 0)},
        // The status reads 64 KiB blocks: one whole block.
        {"block erase", vesk_erase_flash_blocks_g116(hw(), 0, 0x10000)},
    };
    for (const auto& [what, result] : calls) {
        EXPECT_EQ(result, VESK_E_NVM) << what;
    }
    EXPECT_EQ(word, 0x1234);
    EXPECT_LT(NowUs() - before, 100u) << "no operation waited";
    // One message per call, five in all, shows that the all-ones status is not treated as a cycle
    // error, which would have been repeated up to 11 times.
    EXPECT_EQ(Occurrences(Output(), "vesk_flash_cycle_init_g116: Flash status reads 0xFFFF: the device does "
                                    "not respond.\n"),
              5);
}

TEST_F(HubFlashTest, ByteAndWordAccessesAreRefusedFromType25AndOffsetsPastTheRegionEverywhere) {
    Boot();
    u8 byte = 0;
    u32 dword = 0;
    // These four are refused for their width alone, as their offsets are within range: a byte
    // read, a byte write, a word write, and the general write with a size of 2.
    EXPECT_EQ(vesk_read_flash_byte_g116(hw(), 0x27, &byte), VESK_E_NVM);
    EXPECT_EQ(vesk_write_flash_byte_g116(hw(), 0x1000, 0x00), VESK_E_NVM);
    EXPECT_EQ(vesk_write_flash_word_g116(hw(), 0x800, 0x0000), VESK_E_NVM);
    EXPECT_EQ(vesk_write_flash_data_g116(hw(), 0x1000, 2, 0x0000), VESK_E_NVM);
    // 0x1000000 is the first offset that does not fit in 24 bits; the last valid one is 0xFFFFFF.
    EXPECT_EQ(vesk_read_flash_data32_g116(hw(), 0x1000000, &dword), VESK_E_NVM);
    EXPECT_EQ(vesk_write_flash_data32_g116(hw(), 0x1000000, 0), VESK_E_NVM);
    // Word offset 0x800000 doubles to byte offset 0x1000000, one past the limit, although the word
    // offset itself fits in 24 bits.
    EXPECT_EQ(vesk_read_flash_dword_g116(hw(), 0x800000, &dword), VESK_E_NVM)
        << "word offset doubled past 24 bits";
    // Doubled in 32 bits, 0x80000013 would become 0x26, a valid address, and the read would
    // quietly return the wrong data. The range check must therefore hold before the top bit is
    // lost.
    EXPECT_EQ(vesk_read_flash_dword_g116(hw(), 0x80000013, &dword), VESK_E_NVM) << "doubling must not wrap";
    EXPECT_TRUE(Cycles().empty());

    // A word read still runs, as a two-byte read cycle.
    u16 word = 0;
    ASSERT_EQ(vesk_read_flash_word_g116(hw(), 0x13, &word), VESK_OK);
    EXPECT_EQ(word, Region().word(0, 0x13));
    ASSERT_EQ(Cycles().size(), 1u);
    EXPECT_EQ(Cycles()[0].kind, Kind::Read);
    EXPECT_EQ(Cycles()[0].address, 0x26u);
    EXPECT_EQ(Cycles()[0].count, 2u);
}

TEST_F(HubFlashTest, OlderHubPartsReachTheFlashByByteAndWordAndMaskTheDwordWriteOffset) {
    Boot({}, "", vesk_g120);
    u8 byte = 0;
    ASSERT_EQ(vesk_read_flash_byte_g116(hw(), 0x27, &byte), VESK_OK);
    // Byte 0x27 is the upper half of word 0x13, whose lower half is at 0x26.
    EXPECT_EQ(byte, Region().word(0, 0x13) >> 8);
    // Word offset 0x800 is byte address 0x1000, where bank 1 begins in this image, so the result
    // is read back as word 0 of bank 1.
    ASSERT_EQ(vesk_write_flash_word_g116(hw(), 0x800, 0x1234), VESK_OK);
    EXPECT_EQ(Region().word(1, 0), 0x1234);
    // Programming flash can only clear bits, so writing all ones at the masked address 0 leaves
    // the start of bank 0 as it was.
    ASSERT_EQ(vesk_write_flash_data32_g116(hw(), 0x1000000, 0xFFFFFFFF), VESK_OK);
    u32 dword = 0;
    EXPECT_EQ(vesk_read_flash_data32_g116(hw(), 0, &dword), VESK_E_NVM) << "dword reads need type 25";
    const std::vector<FlashCycle> log = Cycles();
    // Three cycles for four calls: the refused dword read must not have started one.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].count, 1u);
    EXPECT_EQ(log[1].address, 0x1000u);
    EXPECT_EQ(log[1].count, 2u);
    EXPECT_EQ(log[2].kind, Kind::Write);
    EXPECT_EQ(log[2].address, 0u) << "the offset is masked to 24 bits";
    EXPECT_EQ(log[2].count, 4u);
}

TEST_F(HubFlashTest, RetryingDwordWriteRetriesAfterElevenFailedAttempts) {
    Boot();
    // The first write uses up 11 errors and fails. The 12th error hits the first attempt of the
    // repeat, and its second attempt succeeds, hence a single retry message.
    Hub().flashKnobs().errorNext = 12;
    ASSERT_EQ(vesk_retry_write_flash_dword_g116(hw(), 0x800, 0x12345678), VESK_OK);
    EXPECT_EQ(
        Occurrences(Output(), "vesk_retry_write_flash_dword_g116: Retrying Byte 12345678 at offset 4096\n"),
        1);
    EXPECT_EQ(Region().word(1, 0), 0x5678);
    EXPECT_EQ(Region().word(1, 1), 0x1234);
    // The model counts completed writes apart from errors, so 12 failures and one success give 1
    // and 12.
    EXPECT_EQ(Hub().flashCounts().writes, 1u);
    EXPECT_EQ(Hub().flashCounts().errors, 12u);
}

// A retrying write repeats a failed write (itself up to 11 attempts) up to 100 times, 100 us apart,
// with a message each time, and fails only when every repeat failed.
TEST_F(HubFlashTest, RetryingWritesGiveUpAfterAHundredRepeats) {
    struct Row {
        bool dword;
        unsigned errors;
        s32 result;
        int messages;
    };
    // 11 * 101 is the first write plus 100 repeats, at 11 attempts each: 1111 errors, just enough
    // for all of them to fail. The first write has no message of its own, which leaves 100
    // messages.
    const Row rows[] = {
        {false, 12, VESK_OK, 1}, {false, 11 * 101, VESK_E_NVM, 100}, {true, 11 * 101, VESK_E_NVM, 100}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.dword ? "dword, " : "byte, ") + std::to_string(r.errors) + " errors");
        // The byte form needs an older type, because byte writes are refused on the newer one
        // whatever the number of retries.
        Boot({}, "", r.dword ? vesk_g123 : vesk_g120);
        Hub().flashKnobs().errorNext = r.errors;
        const u64 before = NowUs();
        const s32 result = r.dword ? vesk_retry_write_flash_dword_g116(hw(), 0x800, 0x12345678)
                                   : vesk_retry_write_flash_byte_g116(hw(), 0x1000, 0xAB);
        EXPECT_EQ(result, r.result);
        const std::string message =
            r.dword ? "vesk_retry_write_flash_dword_g116: Retrying Byte 12345678 at offset 4096\n"
                    : "vesk_retry_write_flash_byte_g116: Retrying Byte AB at offset 4096\n";
        EXPECT_EQ(Occurrences(Output(), message), r.messages);
        EXPECT_GE(NowUs() - before, 100u * static_cast<u64>(r.messages));
        EXPECT_EQ(Hub().flashCounts().writes, r.result == VESK_OK ? 1u : 0u);
        if (!r.dword && r.result == VESK_OK) {
            EXPECT_EQ(Region().word(1, 0) & 0xFF, 0xAB);
        }
    }
}

TEST_F(HubFlashTest, BankEraseCoversTheBankByBlockSize) {
    struct Case {
        std::size_t regionBytes;
        std::uint32_t block;
        s32 result;
        std::vector<std::uint32_t> addresses; // of the erase cycles of bank 1
    };
    std::vector<std::uint32_t> small;
    // Bank 1 of an 8 KiB region is 4096-8191, which takes 16 erases of 256 bytes, the last at
    // 7936.
    for (std::uint32_t a = 4096; a < 8192; a += 256) {
        small.push_back(a);
    }
    const Case cases[] = {
        {8192, 256, VESK_OK, small},
        {8192, 4096, VESK_OK, {4096}},
        {16384, 4096, VESK_OK, {8192, 12288}}, // a bank of two blocks: both
        {16384, 8192, VESK_OK, {8192}},
        {8192, 8192, VESK_E_NVM, {}}, // the block would take bank 0 with it
        {8192, 65536, VESK_E_NVM, {}},
        // Banks of 6 and 10 KiB: the block where bank 1 begins holds the end of bank 0 too.
        {12288, 4096, VESK_E_NVM, {}},
        {20480, 4096, VESK_E_NVM, {}},
        {20480, 8192, VESK_E_NVM, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.regionBytes) + " bytes, block " + std::to_string(c.block));
        HubImageSpec spec;
        spec.regionBytes = c.regionBytes;
        // Bank 1 must hold something besides 0xFF beforehand, or the check that a refused erase
        // left it unerased could not tell the difference.
        spec.bank1 = BankState::Retired;
        Boot(spec);
        // Something in the second block of a larger bank too, which the copy could only AND into.
        if (c.regionBytes > 8192) {
            // In the 16 KiB region this clears four bytes at 12296, inside the second 4 KiB block
            // of bank 1. An erase that stopped after one block would leave them and fail the
            // all-0xFF check.
            ASSERT_EQ(vesk_write_flash_data32_g116(hw(), c.regionBytes / 2 + 4096 + 8, 0), VESK_OK);
        }
        // The snapshot follows the extra write, and the log is cleared after it, so the comparison
        // and the cycle list both reflect the erase alone.
        const std::vector<std::uint8_t> before(Region().bytes, Region().bytes + Region().size);
        Hub().clearFlashLog();
        Hub().flashKnobs().eraseBlock = c.block;
        Hub().flashKnobs().eraseNs = 50'000;

        EXPECT_EQ(vesk_erase_flash_bank_g116(hw(), 1), c.result);
        std::vector<std::uint32_t> addresses;
        for (const FlashCycle& cycle : Cycles()) {
            EXPECT_EQ(cycle.kind, Kind::Erase);
            addresses.push_back(cycle.address);
        }
        EXPECT_EQ(addresses, c.addresses);
        const std::size_t bank = c.regionBytes / 2;
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + bank, Region().bytes)) << "bank 0 untouched";
        const bool erased = std::all_of(Region().bytes + bank, Region().bytes + 2 * bank,
                                        [](std::uint8_t b) { return b == 0xFF; });
        EXPECT_EQ(erased, c.result == VESK_OK);
        if (c.result != VESK_OK) {
            char refusal[160];
            // The bank size is passed twice because bank 1 starts where bank 0 ends: its flash
            // address equals the size of one bank.
            std::snprintf(refusal, sizeof refusal,
                          "vesk_erase_flash_bank_g116: NVM bank 1 (%zu bytes at flash address 0x%zX) is not "
                          "made of whole %u-byte erase blocks\n",
                          bank, bank, static_cast<unsigned>(c.block));
            EXPECT_EQ(Occurrences(Output(), refusal), 1);
        }
    }
}

// The block erase is aligned on flash addresses: with the region's base inside a block, a range that is
// block-aligned as an offset in the region would erase the bytes before the region. Such a range is
// refused before any cycle; a range aligned on flash addresses erases exactly its blocks.
TEST_F(HubFlashTest, BlockEraseIsAlignedOnFlashAddressesNotRegionOffsets) {
    HubImageSpec spec;
    spec.regionBytes = 16384;
    Boot(spec);
    Hub().flashKnobs().eraseBlock = 4096;
    hw()->nvm.flash_base = 0x800; // the model's region sits at 0: "before the region" is bytes 0-0x7FF
    const std::vector<std::uint8_t> before(Region().bytes, Region().bytes + Region().size);
    Hub().clearFlashLog();
    // Offset 0 plus the base 0x800 is flash address 0x800, which is not a multiple of 4096. The
    // block containing it starts at 0, before the region.
    EXPECT_EQ(vesk_erase_flash_blocks_g116(hw(), 0, 0x1000), VESK_E_NVM);
    EXPECT_TRUE(Cycles().empty());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Region().bytes));

    // Offset 0x800 looks unaligned within the region, but with the base added it is flash address
    // 0x1000, so exactly the block 0x1000-0x1FFF is erased.
    ASSERT_EQ(vesk_erase_flash_blocks_g116(hw(), 0x800, 0x1000), VESK_OK);
    ASSERT_EQ(Cycles().size(), 1u);
    EXPECT_EQ(Cycles()[0].address, 0x1000u);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x1000, Region().bytes));
    EXPECT_TRUE(std::all_of(Region().bytes + 0x1000, Region().bytes + 0x2000, [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(before.begin() + 0x2000, before.end(), Region().bytes + 0x2000));
}

TEST_F(HubFlashTest, EraseGivesUpAtTheTenthFailedAttemptOfTheBank) {
    // Nine errors still allow all 16 blocks of 256 bytes to be erased. With ten, the limit is
    // reached before the first block succeeds, so no erase completes.
    for (const auto& [errors, result] : {std::pair<unsigned, s32>{9, VESK_OK}, {10, VESK_E_NVM}}) {
        SCOPED_TRACE(errors);
        Boot();
        Hub().flashKnobs().eraseBlock = 256;
        Hub().flashKnobs().eraseNs = 50'000;
        Hub().flashKnobs().errorNext = errors;
        EXPECT_EQ(vesk_erase_flash_bank_g116(hw(), 1), result);
        EXPECT_EQ(Hub().flashCounts().erases, result == VESK_OK ? 16u : 0u);
    }
}

// Without a mapped flash-controller window (an older hub whose window the module did not map) every
// operation fails at once with the message, and no register access is attempted.
TEST_F(HubFlashTest, WithoutAMappedWindowEveryOperationFails) {
    Boot({}, "", vesk_g120);
    // Cleared after Boot, which fills in the window for types below vesk_g122 and then runs the
    // NVM initialisation.
    hw()->flash_window = nullptr;
    hwahost::sim::RecordBugchecks(true);
    u8 byte = 0;
    u16 word = 0;
    const std::vector<std::pair<const char*, s32>> calls = {
        {"byte read", vesk_read_flash_byte_g116(hw(), 0x27, &byte)},
        {"word read", vesk_read_flash_word_g116(hw(), 0x13, &word)},
        {"byte write", vesk_retry_write_flash_byte_g116(hw(), 0x1000, 0)},
        {"dword write", vesk_write_flash_data32_g116(hw(), 0x1000, 0)},
        {"cycle", vesk_flash_cycle_g116(hw(), 10)},
        {"bank erase", vesk_erase_flash_bank_g116(hw(), 1)},
        {"block erase", vesk_erase_flash_blocks_g116(hw(), 0x1000, 0x1000)},
    };
    // Checked after all seven calls and before recording is switched off: none of them may have
    // raised a bugcheck.
    EXPECT_TRUE(hwahost::sim::Bugchecks().empty());
    hwahost::sim::RecordBugchecks(false);
    for (const auto& [what, result] : calls) {
        EXPECT_EQ(result, VESK_E_NVM) << what;
    }
    const std::string out = Output();
    EXPECT_NE(out.find("vesk_flash_cycle_init_g116: ERROR: Flash registers not mapped\n"), std::string::npos);
    EXPECT_NE(out.find("vesk_erase_flash_bank_g116: ERROR: Flash registers not mapped\n"), std::string::npos);
    EXPECT_TRUE(Cycles().empty());
}

// A bank the data cycles could not reach (past the 24-bit offsets) is refused before any erase: the
// address register would wrap the erase onto the start of the flash, bank 0 among it.
TEST_F(HubFlashTest, EraseRefusesABankPastTheRegionOffsets) {
    // Sizes are in words. 0x00800000 words are 0x1000000 bytes, so bank 1 would start just past
    // the 24-bit range and wrap to address 0. The largest value puts the end of bank 1 at
    // 0xFFFFF000, close to the 32-bit limit.
    for (const u32 bankWords : {0x00800000u, 0x01000000u, 0x3FFFFC00u}) {
        SCOPED_TRACE(bankWords);
        Boot();
        const std::vector<std::uint8_t> before(Region().bytes, Region().bytes + Region().size);
        // Only the record's idea of the bank size changes; the model's image stays small, so the
        // whole region can be compared afterwards.
        hw()->nvm.bank_size = bankWords;
        EXPECT_EQ(vesk_erase_flash_bank_g116(hw(), 1), VESK_E_NVM);
        EXPECT_TRUE(Cycles().empty());
        EXPECT_TRUE(std::equal(before.begin(), before.end(), Region().bytes));
        EXPECT_EQ(Region().validBank(), 0);
        char refusal[120];
        std::snprintf(refusal, sizeof refusal,
                      "vesk_erase_flash_bank_g116: NVM bank 1 (%llu bytes) lies beyond the flash region\n",
                      2ull * bankWords);
        EXPECT_EQ(Occurrences(Output(), refusal), 1);
    }
    // Bank 0 of the largest size that fits still erases.
    Boot();
    Hub().flashKnobs().regionCheck = false;
    // 0x00400000 words make a bank of 8 MiB, so bank 1 covers 0x800000-0xFFFFFF and ends exactly
    // at the 24-bit limit. At 64 KiB a block that takes 128 erases.
    hw()->nvm.bank_size = 0x00400000u;
    Hub().flashKnobs().eraseBlock = 65536;
    Hub().flashKnobs().eraseNs = 0;
    EXPECT_EQ(vesk_erase_flash_bank_g116(hw(), 1), VESK_OK);
    EXPECT_EQ(Hub().flashCounts().erases, 128u);
}

} // namespace
