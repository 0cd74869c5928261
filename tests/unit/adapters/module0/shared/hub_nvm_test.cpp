// The hub NVM layer on the platform-hub model: parameters from the strap, bounds, reads from the valid
// bank and the shadow RAM, the commit to the other bank, and validation.
#include <gtest/gtest.h>

#include <array>

#include "hub_fixture.h"

using namespace hubtest;
using Kind = FlashCycle::Kind;

namespace {

class HubNvmTest : public HubTest {
  protected:
    static std::string Output() { return hwahost::sim::TakeDebugOutput(); }
    bool ShadowEmpty() {
        for (const vesk_shadow_ram_entry& e : hw()->chip_data.g116.nvm_shadow) {
            if (e.modified || e.value != 0xFFFF) {
                return false;
            }
        }
        return true;
    }
    u16 ReadWord(u16 offset) {
        u16 word = 0;
        EXPECT_EQ(vesk_read_nvm(hw(), offset, 1, &word), VESK_OK) << offset;
        return word;
    }
    void Write(u16 offset, u16 value) { ASSERT_EQ(vesk_write_nvm(hw(), offset, 1, &value), VESK_OK); }
    std::vector<u16> Bank(unsigned bank) {
        std::vector<u16> words(VESK_HUB_NVM_WORDS);
        for (u32 i = 0; i < VESK_HUB_NVM_WORDS; i++) {
            words[i] = Region().word(bank, i);
        }
        return words;
    }
    u32 DetectedBank() {
        u32 bank = 7;
        EXPECT_EQ(vesk_valid_nvm_bank_detect_g116(hw(), &bank), VESK_OK);
        return bank;
    }
};

TEST_F(HubNvmTest, ParametersComeFromTheStrapOnTheTarget) {
    for (const std::size_t region : {std::size_t{8192}, std::size_t{16384}}) {
        SCOPED_TRACE(region);
        HubImageSpec spec;
        spec.regionBytes = region;
        Boot(spec);
        const vesk_hw& h = *hw();
        EXPECT_EQ(h.nvm.type, vesk_nvm_flash_sw);
        EXPECT_EQ(h.nvm.flash_base, 0u);
        EXPECT_EQ(h.nvm.bank_size, region / 4);
        EXPECT_EQ(h.nvm.size_words, 2048);
        EXPECT_EQ(h.flash_window, static_cast<u8*>(h.reg_window) + 0xE000);
        EXPECT_EQ(h.nvm.ops.read, vesk_read_nvm_g122);
        EXPECT_EQ(h.nvm.ops.update, vesk_update_nvm_checksum_g122);
        EXPECT_EQ(h.nvm.ops.write, vesk_write_nvm_g116);
        EXPECT_EQ(h.nvm.ops.validate, vesk_validate_nvm_checksum_g116);
        EXPECT_EQ(h.nvm.ops.acquire, vesk_acquire_nvm_g116);
        EXPECT_EQ(h.nvm.ops.release, vesk_release_nvm_g116);
    }
    // A second run empties the shadow RAM again and says so twice.
    Write(0x10, 0x1234);
    ASSERT_EQ(vesk_init_nvm_params_g116(hw()), VESK_OK);
    EXPECT_TRUE(ShadowEmpty());
    const std::string out = Output();
    const std::string line = "Shared code requesting mutex init, we ignore";
    EXPECT_NE(out.find(line), std::string::npos);
    EXPECT_NE(out.find(line, out.find(line) + 1), std::string::npos);
}

TEST_F(HubNvmTest, OlderPartsTakeTheRegionFromTheMappedFlashRegisters) {
    HubImageSpec spec;
    spec.regionBytes = 16384;
    Boot(spec, "", vesk_g120);
    EXPECT_EQ(hw()->nvm.flash_base, 0u);
    EXPECT_EQ(hw()->nvm.bank_size, 4096u);
    EXPECT_EQ(hw()->nvm.ops.read, vesk_read_nvm_g116);
    EXPECT_EQ(hw()->nvm.ops.update, vesk_update_nvm_checksum_g116);

    hw()->flash_window = nullptr;
    EXPECT_EQ(vesk_init_nvm_params_g116(hw()), VESK_E_CONFIG);
    EXPECT_NE(Output().find("vesk_init_nvm_params_g116: ERROR: Flash registers not mapped\n"),
              std::string::npos);
}

TEST_F(HubNvmTest, ReadsAndWritesStayInsideTheImage) {
    Boot();
    std::vector<u16> all(2048);
    ASSERT_EQ(vesk_read_nvm(hw(), 0, 2048, all.data()), VESK_OK);
    EXPECT_EQ(all, Bank(0));
    struct Case {
        u16 offset;
        u16 words;
    };
    for (const Case c : {Case{2048, 1}, Case{2047, 2}, Case{0, 0}, Case{0, 2049}}) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.words));
        Hub().clearFlashLog();
        (void)Output();
        std::array<u16, 4> data{};
        EXPECT_EQ(vesk_read_nvm(hw(), c.offset, c.words, data.data()), VESK_E_NVM);
        const std::string out = Output();
        EXPECT_NE(out.find("vesk_read_nvm_g122: nvm parameter(s) out of bounds\n"), std::string::npos);
        EXPECT_NE(out.find("vesk_read_nvm_g122: NVM read error: -1\n"), std::string::npos);
        EXPECT_EQ(vesk_write_nvm(hw(), c.offset, c.words, data.data()), VESK_E_NVM);
        EXPECT_TRUE(Cycles().empty());
    }
    EXPECT_TRUE(ShadowEmpty());
}

TEST_F(HubNvmTest, WrittenWordIsReadBackFromTheShadowWithoutADataCycle) {
    Boot();
    Write(0x10, 0x1111);
    Write(0x10, 0x2222);
    Write(0x11, 0x3333);
    EXPECT_TRUE(Cycles().empty()) << "writes stay in the shadow RAM";
    u16 pair[2] = {};
    ASSERT_EQ(vesk_read_nvm(hw(), 0x10, 2, pair), VESK_OK);
    EXPECT_EQ(pair[0], 0x2222);
    EXPECT_EQ(pair[1], 0x3333);
    EXPECT_EQ(ReadWord(0x10), 0x2222);
    EXPECT_FALSE(ReadTouched(0x20));
    EXPECT_FALSE(ReadTouched(0x22));
    for (const FlashCycle& c : Cycles()) {
        EXPECT_EQ(c.address, 0x26u) << "only the bank detection reads the flash";
    }
    EXPECT_EQ(Region().word(0, 0x10), 0xFFFF) << "nothing reached the flash";
}

TEST_F(HubNvmTest, OddCountFromAnOddOffsetTakesTheLastWordFromTheDwordBelowIt) {
    HubImageSpec spec;
    spec.words = {{5, 0x0505}, {6, 0x0606}, {7, 0x0707}};
    Boot(spec);
    std::array<u16, 3> data{};
    ASSERT_EQ(vesk_read_nvm(hw(), 5, 3, data.data()), VESK_OK);
    EXPECT_EQ(data, (std::array<u16, 3>{0x0505, 0x0606, 0x0707}));
    std::vector<std::uint32_t> addresses;
    for (const FlashCycle& c : Cycles()) {
        EXPECT_EQ(c.count, 4u);
        addresses.push_back(c.address);
    }
    EXPECT_EQ(addresses, (std::vector<std::uint32_t>{0x26, 0x0A, 0x0C}));
}

// Types 19 and 20 take the bank from EEC bit 22 while bits 9:8 are both set; otherwise they say so
// and read the flash signatures.
TEST_F(HubNvmTest, OlderPartsTakeTheBankFromEecWithoutAFlashRead) {
    struct Row {
        vesk_mac_type type;
        bool autoReadDone; // EEC bit 9
        bool bank1Valid;
        bool readsFlash;
    };
    const Row rows[] = {
        {vesk_g116, true, false, false},
        {vesk_g117, true, true, false},
        {vesk_g116, false, true, true},
        {vesk_g117, false, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + (r.autoReadDone ? "" : " without auto-read done") +
                     (r.bank1Valid ? ", bank 1 valid" : ""));
        HubImageSpec spec;
        if (r.bank1Valid) {
            spec.bank0 = BankState::Retired;
            spec.bank1 = BankState::Valid;
        }
        Boot(spec, r.autoReadDone ? "" : "auto_read_done = false", r.type);
        EXPECT_EQ(DetectedBank(), r.bank1Valid ? 1u : 0u);
        EXPECT_EQ(!Cycles().empty(), r.readsFlash);
        EXPECT_EQ(
            Output().find("vesk_valid_nvm_bank_detect_g116: Unable to determine valid NVM bank via EEC - "
                          "reading flash signature\n") != std::string::npos,
            r.readsFlash);
    }
}

TEST_F(HubNvmTest, UpdateCommitsTheImageToBank1AndRetiresBank0) {
    Boot();
    const std::vector<u16> old = Bank(0);
    Write(0x05, 0x0064);
    Write(0x66, 0xD304);

    ASSERT_EQ(vesk_update_nvm_checksum(hw()), VESK_OK);
    const HubRegionView r = Region();
    EXPECT_EQ(r.signature(1), 2u) << "bank 1 valid (10b)";
    EXPECT_EQ(r.signature(0), 0u) << "bank 0 retired (00b)";
    EXPECT_EQ(r.bytes[0x27], 0x00);
    EXPECT_EQ(r.checksum(1), 0xBABA);
    const std::vector<u16> now = Bank(1);
    for (u32 i = 0; i < 2048; i++) {
        if (i == 0x05 || i == 0x66 || i == 0x3F) {
            continue;
        }
        ASSERT_EQ(now[i], old[i]) << "word " << i;
    }
    EXPECT_EQ(now[0x05], 0x0064);
    EXPECT_EQ(now[0x66], 0xD304);
    EXPECT_EQ(Hub().flashCounts().erases, 1u);
    EXPECT_EQ(Hub().flashCounts().writes, 1024u + 2u);
    EXPECT_TRUE(ShadowEmpty());
    EXPECT_EQ(DetectedBank(), 1u);
    EXPECT_EQ(ReadWord(0x05), 0x0064);
    EXPECT_EQ(vesk_validate_nvm_checksum(hw()), VESK_OK);
}

TEST_F(HubNvmTest, UpdateWithoutWrittenWordsStillSwitchesBanksEachTime) {
    Boot();
    const std::vector<u16> original = Bank(0);
    ASSERT_EQ(vesk_update_nvm_checksum(hw()), VESK_OK);
    EXPECT_EQ(Region().validBank(), 1);
    EXPECT_EQ(Region().signature(0), 0u);
    EXPECT_EQ(Bank(1), original);

    Hub().clearFlashLog();
    ASSERT_EQ(vesk_update_nvm_checksum(hw()), VESK_OK);
    EXPECT_EQ(Region().signature(0), 2u) << "back in bank 0";
    EXPECT_EQ(Region().signature(1), 0u);
    EXPECT_EQ(Bank(0), original);
    EXPECT_EQ(Hub().flashCounts().erases, 1u);
    EXPECT_EQ(Cycles().front().kind, Kind::Read);
}

TEST_F(HubNvmTest, UpdateWithNoValidBankWritesAValidBank1) {
    for (const BankState state : {BankState::Writing, BankState::Retired}) {
        SCOPED_TRACE(static_cast<int>(state));
        HubImageSpec spec;
        spec.bank0 = state;
        Boot(spec);
        const std::vector<u16> old = Bank(0);
        ASSERT_EQ(Region().validBank(), -1);

        ASSERT_EQ(vesk_update_nvm_checksum(hw()), VESK_OK);
        EXPECT_EQ(Region().signature(1), 2u);
        EXPECT_EQ(Region().checksum(1), 0xBABA) << "the checksum covers the signature as written";
        EXPECT_EQ(Region().bytes[0x27], 0x00);
        std::vector<u16> after = Bank(0);
        after[0x13] = old[0x13];
        EXPECT_EQ(after, old) << "bank 0 untouched but for its signature byte";
        EXPECT_EQ(vesk_validate_nvm_checksum(hw()), VESK_OK);
    }
}

TEST_F(HubNvmTest, UpdateRefusesABankTooSmallForTheImage) {
    HubImageSpec spec;
    spec.regionBytes = 4096; // two banks of 1024 words
    spec.bank0 = BankState::Retired; // no valid bank: the commit would force the signature word
    Boot(spec);
    const std::vector<std::uint8_t> before(Region().bytes, Region().bytes + Region().size);
    Write(0x05, 0x0064);
    EXPECT_EQ(vesk_update_nvm_checksum(hw()), VESK_E_NVM);
    const std::string out = Output();
    EXPECT_NE(
        out.find("vesk_update_nvm_checksum_g122: NVM bank of 1024 words cannot hold the 2048-word image\n"),
        std::string::npos);
    EXPECT_NE(out.find("vesk_update_nvm_checksum_g122: NVM update error: -1\n"), std::string::npos);
    EXPECT_EQ(Hub().flashCounts().erases + Hub().flashCounts().writes, 0u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Region().bytes));
    EXPECT_EQ(ReadWord(0x05), 0x0064) << "the shadow RAM keeps the written word";
    EXPECT_FALSE(hw()->chip_data.g116.nvm_shadow[0x13].modified) << "and gains no signature word";
}

TEST_F(HubNvmTest, FailedEraseKeepsTheOldBankAndTheShadowForTheNextTry) {
    Boot();
    Write(0x05, 0x0064);
    Hub().flashKnobs().eraseBlock = 8192; // larger than a bank: the erase refuses
    EXPECT_EQ(vesk_update_nvm_checksum(hw()), VESK_E_NVM);
    EXPECT_EQ(Region().validBank(), 0);
    EXPECT_EQ(Hub().flashCounts().erases + Hub().flashCounts().writes, 0u);
    EXPECT_EQ(ReadWord(0x05), 0x0064);

    Hub().flashKnobs().eraseBlock = 4096;
    ASSERT_EQ(vesk_update_nvm_checksum(hw()), VESK_OK);
    EXPECT_EQ(Region().validBank(), 1);
    EXPECT_EQ(Region().word(1, 0x05), 0x0064);
    EXPECT_EQ(Region().checksum(1), 0xBABA);
}

TEST_F(HubNvmTest, CopyThatFailsLeavesTheOldBankValidAndKeepsTheShadow) {
    Boot();
    Write(0x05, 0x0064);
    // The flash descriptor goes invalid in the middle of the copy (after the erase of bank 1).
    GbeHubModel& hub = Hub();
    Machine().clock().schedule(Machine().clock().nowNs() + 30'000'000,
                               [&hub] { hub.flashKnobs().descriptorValid = false; });
    EXPECT_EQ(vesk_update_nvm_checksum(hw()), VESK_E_NVM);
    const std::string out = Output();
    EXPECT_NE(out.find("vesk_update_nvm_checksum_g122: Flash commit failed.\n"), std::string::npos);
    EXPECT_NE(out.find("vesk_update_nvm_checksum_g122: NVM update error: -1\n"), std::string::npos);
    EXPECT_EQ(Hub().flashCounts().erases, 1u);
    EXPECT_GT(Hub().flashCounts().writes, 0u);
    EXPECT_LT(Hub().flashCounts().writes, 1024u);
    EXPECT_EQ(Region().validBank(), 0) << "the half-written bank 1 is not valid";
    EXPECT_EQ(Region().checksum(0), 0xBABA);

    Hub().flashKnobs().descriptorValid = true;
    EXPECT_EQ(ReadWord(0x05), 0x0064) << "the shadow RAM keeps the written word for the next try";
    ASSERT_EQ(vesk_update_nvm_checksum(hw()), VESK_OK);
    EXPECT_EQ(Region().validBank(), 1);
    EXPECT_EQ(Region().word(1, 0x05), 0x0064);
    EXPECT_EQ(Region().checksum(1), 0xBABA);
}

TEST_F(HubNvmTest, ValidationCommitsAnImageWhoseValidChecksumBitIsClear) {
    struct Case {
        bool validBit;
        bool goodChecksum;
        s32 result;
        bool commits;
    };
    for (const Case c : {Case{false, true, VESK_OK, true}, Case{true, true, VESK_OK, false},
                         Case{true, false, VESK_E_NVM, false}}) {
        SCOPED_TRACE(std::to_string(c.validBit) + std::to_string(c.goodChecksum));
        HubImageSpec spec;
        spec.validChecksumBit = c.validBit;
        spec.goodChecksum = c.goodChecksum;
        Boot(spec);
        EXPECT_EQ(vesk_validate_nvm_checksum(hw()), c.result);
        EXPECT_EQ(Hub().flashCounts().writes, c.commits ? 1026u : 0u);
        EXPECT_EQ(Region().validBank(), c.commits ? 1 : 0);
        if (c.commits) {
            EXPECT_EQ(Region().word(1, 0x03) & 1, 1);
            EXPECT_EQ(Region().checksum(1), 0xBABA);
        }
        EXPECT_EQ(Output().find("NVM Checksum Invalid") != std::string::npos, c.result != VESK_OK);
    }
}

TEST_F(HubNvmTest, OlderPartsCommitByteByByte) {
    Boot({}, "", vesk_g120);
    Write(0x05, 0x0064);
    ASSERT_EQ(vesk_update_nvm_checksum(hw()), VESK_OK);
    EXPECT_EQ(Region().signature(1), 2u);
    EXPECT_EQ(Region().bytes[0x27], 0x00);
    EXPECT_EQ(Region().checksum(1), 0xBABA);
    EXPECT_EQ(Region().word(1, 0x05), 0x0064);
    EXPECT_EQ(Hub().flashCounts().writes, 4096u + 2u);
    EXPECT_EQ(DetectedBank(), 1u);
}

// The commit writes signature 10b into the new bank and takes the checksum over it, whatever
// signature bits were written into word 0x13; its other bits are kept.
TEST_F(HubNvmTest, TheCommitForcesSignature10bOverWrittenSignatureBits) {
    for (const u16 bits : {u16{0x0000}, u16{0x4000}, u16{0xC000}, u16{0x8000}}) {
        SCOPED_TRACE(bits);
        Boot();
        const u16 written = static_cast<u16>((ReadWord(0x13) & 0x3FF0) | 0x000A | bits);
        Write(0x13, written);
        ASSERT_EQ(vesk_update_nvm_checksum(hw()), VESK_OK);
        EXPECT_EQ(Region().validBank(), 1);
        EXPECT_EQ(Region().word(1, 0x13), (written & 0x3FFF) | 0x8000);
        EXPECT_EQ(Region().checksum(1), 0xBABA);
        EXPECT_EQ(vesk_validate_nvm_checksum(hw()), VESK_OK);
    }
}

// A flash read that fails while the commit looks for the valid bank is not "no valid bank": guessing
// bank 0 would erase bank 1, here the only valid image. The update fails and the flash is left as it is;
// a read also reports the failure rather than reading a bank that may be the retired one.
TEST_F(HubNvmTest, AFailedSignatureReadNeitherErasesNorReadsAGuessedBank) {
    HubImageSpec spec;
    spec.bank0 = BankState::Retired;
    spec.bank1 = BankState::Valid;
    Boot(spec);
    Write(0x05, 0x0064);
    const std::vector<std::uint8_t> before(Region().bytes, Region().bytes + Region().size);
    // Every attempt of the first signature read after the checksum's words were read ends in error.
    static GbeHubModel* hub = nullptr;
    static decltype(vesk_nvm_ops::read) realRead = nullptr;
    hub = &Hub();
    realRead = hw()->nvm.ops.read;
    hw()->nvm.ops.read = [](vesk_hw* h, u16 offset, u16 words, u16* data) -> s32 {
        const s32 ret_val = realRead(h, offset, words, data);
        if (offset + words > 0x3E) {
            hub->flashKnobs().errorNext = 11;
        }
        return ret_val;
    };
    EXPECT_EQ(vesk_update_nvm_checksum(hw()), VESK_E_NVM);
    hw()->nvm.ops.read = realRead;
    const std::string out = Output();
    EXPECT_EQ(out.find("assuming bank 0"), std::string::npos);
    EXPECT_NE(out.find("vesk_update_nvm_checksum_g122: NVM update error: -1\n"), std::string::npos);
    EXPECT_EQ(Hub().flashCounts().erases + Hub().flashCounts().writes, 0u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Region().bytes));
    EXPECT_EQ(Region().validBank(), 1);

    u16 word = 0;
    Hub().flashKnobs().errorNext = 11;
    EXPECT_EQ(vesk_read_nvm(hw(), 0x08, 1, &word), VESK_E_NVM);
    EXPECT_EQ(Output().find("assuming bank 0"), std::string::npos);

    ASSERT_EQ(vesk_update_nvm_checksum(hw()), VESK_OK) << "the shadow RAM kept the word for the next try";
    EXPECT_EQ(Region().validBank(), 0);
    EXPECT_EQ(Region().word(0, 0x05), 0x0064);
    EXPECT_EQ(Region().checksum(0), 0xBABA);
}

} // namespace

namespace {

// Power lost after a program or erase cycle of a commit on the byte-wide parts and of a commit back
// into bank 0 (the sweep of the target's first commit is the board's power-cut test): after the erase,
// in the copy, after the new bank is marked valid and after the old one is retired, the bank a power-on
// loads holds the old or the new image whole, with the board's station address.
TEST_F(HubNvmTest, ACutCommitLeavesTheOldOrTheNewImage) {
    struct Mode {
        vesk_mac_type type;
        bool second;   // the commit goes from bank 1 back to bank 0
        bool validate; // the commit a validation starts for a clear valid-checksum bit
    };
    for (const Mode m :
         {Mode{vesk_g120, false, false}, Mode{vesk_g120, true, false}, Mode{vesk_g123, true, true}}) {
        const auto image = [this] {
            const int bank = Region().validBank();
            return bank < 0 || Region().checksum(unsigned(bank)) != 0xBABA ? std::vector<u16>{}
                                                                           : Bank(unsigned(bank));
        };
        // Boots, runs the commit with the power lost after `cut` changing cycles (0: not at all); gives
        // the old image and the number of changing cycles the commit ran.
        const auto run = [&](unsigned cut, std::vector<u16>* old) {
            HubImageSpec spec;
            spec.validChecksumBit = !m.validate;
            spec.words = {{0x7FE, 0x1234}}; // a last word a half-copied bank would lack
            Boot(spec, "", m.type);
            if (m.second) {
                EXPECT_EQ(vesk_update_nvm_checksum(hw()), VESK_OK);
            }
            *old = image();
            if (!m.validate) {
                Write(0x05, 0x0064);
            }
            const std::uint64_t before = Hub().modifyingCycles();
            Hub().powerCut().arm(cut);
            const s32 ret = m.validate ? vesk_validate_nvm_checksum(hw()) : vesk_update_nvm_checksum(hw());
            if (cut == 0) {
                EXPECT_EQ(ret, VESK_OK);
            }
            return unsigned(Hub().modifyingCycles() - before);
        };
        std::vector<u16> old;
        const unsigned total = run(0, &old);
        const std::vector<u16> updated = image();
        ASSERT_FALSE(updated.empty());
        ASSERT_NE(updated, old);
        for (const unsigned cut : {1u, 2u, 48u, total / 2, total - 2, total - 1}) {
            SCOPED_TRACE(std::to_string(m.type) + (m.second ? " back to bank 0" : "") +
                         (m.validate ? " by validation" : "") + ", power lost after cycle " +
                         std::to_string(cut) + " of " + std::to_string(total));
            run(cut, &old);
            ASSERT_TRUE(Hub().powerLost());
            const std::vector<u16> found = image();
            EXPECT_TRUE(found == old || found == updated);
            ASSERT_FALSE(found.empty());
            EXPECT_TRUE(std::equal(found.begin(), found.begin() + 3, old.begin())) << "station address";
        }
    }
}

} // namespace

namespace {

// A bank smaller than the image holds its first words only: a word past it is refused rather than read
// from the other bank (or from past the region) as if it were the image's, and is not taken for a commit.
TEST_F(HubNvmTest, WordsPastASmallBankAreRefused) {
    for (const vesk_mac_type type : {vesk_g123, vesk_g120}) {
        SCOPED_TRACE(type);
        HubImageSpec spec;
        spec.regionBytes = 4096; // two banks of 1024 words
        Boot(spec, "", type);
        u16 words[2] = {};
        EXPECT_EQ(vesk_read_nvm(hw(), 0x3FF, 1, words), VESK_OK);
        EXPECT_EQ(vesk_read_nvm(hw(), 0x3FF, 2, words), VESK_E_NVM);
        EXPECT_EQ(vesk_read_nvm(hw(), 0x400, 1, words), VESK_E_NVM);
        EXPECT_EQ(vesk_write_nvm(hw(), 0x400, 1, words), VESK_E_NVM);
        EXPECT_NE(Output().find(": nvm parameter(s) out of bounds\n"), std::string::npos);
        EXPECT_FALSE(hw()->chip_data.g116.nvm_shadow[0x400].modified);
    }
}

} // namespace
