// The 100-gigabit shared code's NVM access: the shadow-RAM geometry, the access checks, the sector-split
// reads, the software checksum and the NVM commands as the firmware receives them.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "lorvo_fixture.h"
#include "module7/lorvo_flash.h"
#include "module7/shared/lorvo_nvm.h"

namespace lorvotest {
namespace nvmtest {
namespace {

using hwasim::lorvo::LoggedCommand;
using hwasim::lorvo::Transport;

constexpr u16 kOpReadNvm = 0x0701;

class LorvoNvmTest : public LorvoTest {
  protected:
    // The tool's open on the mailbox transport, the tools queue claimed and the NVM resource held (the
    // firmware refuses NVM commands without it) for the shared-code calls.
    void ToolOpen(u32 srExponent = 5, u16 access = LORVO_NVM_READ) {
        Boot("shadow_ram_exponent = " + std::to_string(srExponent));
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        ASSERT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_SUCCESS);
        claimed_ = true;
        ASSERT_EQ(lorvo_acquire_nvm(Hw(), access), LORVO_SUCCESS);
        Model().clearCommands();
    }
    void TearDown() override {
        if (claimed_ && handle_ != nullptr) {
            (void)lorvo_release_nvm(Hw());
            (void)_HwaLorvoReleaseToolsAq(handle_);
        }
        claimed_ = false;
        LorvoTest::TearDown();
    }
    bool claimed_ = false;
};

// Shadow-RAM size code n in the flash-status register gives 512 x 2^n words; the largest size (65,536
// words) does not fit 16 bits and must not read as 0. Blank flash is refused.
TEST_F(LorvoNvmTest, GeometryFromTheFlashStatusRegister) {
    const struct {
        u32 exponent;
        u32 words;
    } rows[] = {{0, 512}, {2, 2048}, {5, 16384}, {7, 65536}};
    for (const auto& row : rows) {
        Boot("shadow_ram_exponent = " + std::to_string(row.exponent));
        ASSERT_EQ(Open(0), HWA_SUCCESS);
        EXPECT_EQ(lorvo_init_nvm(Hw()), LORVO_SUCCESS) << row.exponent;
        EXPECT_EQ(Hw()->sr_words, row.words) << row.exponent;
        EXPECT_EQ(Hw()->blank_nvm_mode, 0u);
    }
    Boot("blank_flash = true");
    ASSERT_EQ(Open(0), HWA_SUCCESS);
    EXPECT_EQ(lorvo_init_nvm(Hw()), LORVO_ERR_NVM_BLANK_MODE);
    EXPECT_EQ(Hw()->blank_nvm_mode, 1u);
    EXPECT_TRUE(Said(Messages(), "NVM init error: unsupported blank mode."));
}

// Flash status 0x141 (NVM present, size code 2, bank 1 valid) as the open reads it.
TEST_F(LorvoNvmTest, TheOpensFlashStateFromStatus0x141) {
    Boot("shadow_ram_exponent = 2\nbank1_valid = true");
    ASSERT_EQ(Open(0), HWA_SUCCESS);
    ASSERT_EQ(lorvo_rd32(Hw(), LORVO_FLASH_STATUS) & 0x1FFu, 0x141u);
    ASSERT_EQ(_HwaLorvoReadDebugFlashInfo(handle_), HWA_SUCCESS);
    EXPECT_EQ(Interface()->NvmPresent, 1u);
    EXPECT_EQ(Interface()->ShadowRamSize, 4096u);
    EXPECT_EQ(Interface()->Bank1Valid, 1u);
    ASSERT_EQ(lorvo_init_nvm(Hw()), LORVO_SUCCESS);
    EXPECT_EQ(Hw()->sr_words * 2u, Interface()->ShadowRamSize);
}

// An access must end inside the shadow RAM, move at most one sector and stay inside one; a refused
// access sends nothing.
TEST_F(LorvoNvmTest, AccessChecks) {
    ToolOpen(2); // 2048 words: one sector
    Hw()->sr_words = 4096;
    const u32 s = Hw()->sr_words;
    const struct {
        u32 offset;
        u16 words;
        lorvo_status result;
        const char* message;
    } rows[] = {
        {s - 1, 1, LORVO_SUCCESS, nullptr},
        {0, 2048, LORVO_SUCCESS, nullptr},
        {s, 1, LORVO_ERR_PARAM, "NVM error: offset beyond SR lmt."},
        {s - 1, 2, LORVO_ERR_PARAM, "NVM error: offset beyond SR lmt."},
        {0xFFFFFFFFu, 2, LORVO_ERR_PARAM, "NVM error: offset beyond SR lmt."},
        {2046, 4, LORVO_ERR_PARAM, "NVM error: cannot spread over two sectors."},
        {0, 2049, LORVO_ERR_PARAM, "NVM error: tried to access 2049 words, limit is 2048."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.offset) + "+" + std::to_string(row.words));
        (void)Messages();
        EXPECT_EQ(lorvo_check_sr_access(Hw(), row.offset, row.words), row.result);
        if (row.message != nullptr) {
            EXPECT_TRUE(Said(Messages(), row.message));
            std::vector<u16> data(row.words);
            EXPECT_EQ(lorvo_read_sr_aq(Hw(), row.offset, row.words, data.data(), TRUE), LORVO_ERR_PARAM);
            EXPECT_EQ(lorvo_write_sr_aq(Hw(), row.offset, row.words, data.data(), TRUE), LORVO_ERR_PARAM);
        }
    }
    EXPECT_EQ(AllCommands(), 0u);
}

// A byte offset needs 24 bits: one more is refused before anything is sent.
TEST_F(LorvoNvmTest, NvmCommandOffsetLimit) {
    ToolOpen();
    u8 data[2] = {};
    EXPECT_EQ(lorvo_aq_read_nvm(Hw(), 0, 0x1000000u, 2, data, TRUE, NULL), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_aq_update_nvm(Hw(), 0, 0x1000000u, 2, data, TRUE, FALSE, 0, NULL), LORVO_ERR_PARAM);
    EXPECT_EQ(AllCommands(), 0u);
    (void)lorvo_aq_read_nvm(Hw(), 0x44, 0xFFFFFFu, 2, data, TRUE, NULL);
    const std::vector<LoggedCommand> sent = Logged(kOpReadNvm);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(NvmOffset(sent[0]), 0xFFFFFFu);
    EXPECT_EQ(Param16(sent[0], 4), 0x44u);
}

// Buffer reads split at sector boundaries; the piece that completes the request carries the last-command
// flag, and the words arrive in place.
TEST_F(LorvoNvmTest, SectorSplitReads) {
    ToolOpen();
    std::vector<u16>& sr = Model().shadowRam();
    for (std::size_t i = 0; i < sr.size(); i++) {
        sr[i] = static_cast<u16>(i * 7 + 3);
    }
    struct Piece {
        u32 words;
        u8 flags;
    };
    const struct {
        u16 offset;
        u16 words;
        std::vector<Piece> pieces;
    } rows[] = {
        {2047, 2048, {{1, 0}, {2047, 1}}},
        {2040, 10, {{8, 0}, {2, 1}}},
        {0, 2049, {{2048, 0}, {1, 1}}},
        {100, 5, {{5, 1}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.offset) + "+" + std::to_string(row.words));
        Model().clearCommands();
        std::vector<u16> data(row.words, 0xEEEE);
        u16 words = row.words;
        ASSERT_EQ(lorvo_read_sr_buf_aq(Hw(), row.offset, &words, data.data()), LORVO_SUCCESS);
        EXPECT_EQ(words, row.words);
        const std::vector<LoggedCommand> sent = Logged(kOpReadNvm);
        ASSERT_EQ(sent.size(), row.pieces.size());
        u32 at = row.offset;
        for (std::size_t p = 0; p < sent.size(); p++) {
            EXPECT_EQ(NvmOffset(sent[p]), at * 2u) << p;
            EXPECT_EQ(Param16(sent[p], 6), row.pieces[p].words * 2u) << p;
            EXPECT_EQ(Param8(sent[p], 3), row.pieces[p].flags) << p;
            EXPECT_EQ(Param16(sent[p], 4), 0u) << p;
            at += row.pieces[p].words;
        }
        for (u32 i = 0; i < row.words; i++) {
            ASSERT_EQ(data[i], sr[row.offset + i]) << i;
        }
    }
}

// A piece that fails leaves the count at the words read before it.
TEST_F(LorvoNvmTest, FailedPieceLeavesTheCountAtWhatWasRead) {
    ToolOpen();
    const u16 offset = static_cast<u16>(Hw()->sr_words - 6);
    std::vector<u16> data(10);
    u16 words = 10;
    EXPECT_EQ(lorvo_read_sr_buf_aq(Hw(), offset, &words, data.data()), LORVO_ERR_PARAM);
    EXPECT_EQ(words, 6u);
    EXPECT_EQ(Logged(kOpReadNvm).size(), 1u);
}

// The software checksum counts every word but word 0x3F and the two 512-word areas the pointers at 0x2F
// and 0x3E name; the areas may overlap. A shadow RAM smaller than a sector is read as far as it goes.
TEST_F(LorvoNvmTest, SoftwareChecksum) {
    struct Row {
        const char* name;
        u32 exponent;
        u16 area1, area2;
        std::vector<std::pair<u32, u16>> words; // set after zeroing
        u16 checksum;
    };
    const Row rows[] = {
        {"all zero", 5, 0, 0, {}, 0xBABA},
        {"checksum word and the first 512 words left out",
         5,
         0,
         0,
         {{0x3F, 0x1234}, {0x1FF, 0x5555}},
         0xBABA},
        {"a counted word", 5, 0, 0, {{0x200, 0x0001}}, 0xBAB9},
        {"both areas", 5, 0x1000, 0x1200, {{0x1000, 7}, {0x13FF, 9}, {0x3F, 1}}, 0xBABA - 0x1000 - 0x1200},
        {"overlapping areas", 5, 0x1100, 0x1000, {{0x1000, 7}, {0x12FF, 9}}, 0xBABA - 0x1100 - 0x1000},
        {"word after an area", 5, 0x1000, 0x1200, {{0x1400, 0x10}}, 0xBABA - 0x1000 - 0x1200 - 0x10},
        {"512-word shadow RAM", 0, 0x100, 0x100, {{0x80, 2}, {0x1FF, 3}}, 0xBABA - 0x200 - 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ToolOpen(row.exponent);
        std::vector<u16>& sr = Model().shadowRam();
        std::fill(sr.begin(), sr.end(), 0);
        sr[LORVO_SR_VPD_PTR] = row.area1;
        sr[LORVO_SR_PCIE_ALT_AUTO_LOAD_PTR] = row.area2;
        for (const auto& [word, value] : row.words) {
            sr[word] = value;
        }
        u16 checksum = 0;
        ASSERT_EQ(lorvo_calc_sr_checksum(Hw(), &checksum), LORVO_SUCCESS);
        EXPECT_EQ(checksum, static_cast<u16>(row.checksum));
        ShutdownQueues();
    }
}

// Validation compares word 0x3F with the computed checksum under the NVM resource it takes itself; the
// update writes the computed checksum into word 0x3F as the last command, after which it verifies again.
TEST_F(LorvoNvmTest, ValidateAndUpdateTheSoftwareChecksum) {
    ToolOpen();
    ASSERT_EQ(lorvo_release_nvm(Hw()), LORVO_SUCCESS);
    Model().clearCommands();
    u16 computed = 0;
    EXPECT_EQ(lorvo_validate_sr_checksum(Hw(), &computed), LORVO_SUCCESS);
    EXPECT_EQ(computed, Model().shadowRam()[LORVO_SR_SW_CHECKSUM_WORD]);
    const std::vector<u16> opcodes = LoggedOpcodes();
    ASSERT_GE(opcodes.size(), 4u);
    EXPECT_EQ(opcodes.front(), 0x0008u);
    EXPECT_EQ(opcodes.back(), 0x0009u);
    EXPECT_EQ(Model().resourceHolder(LORVO_NVM_RES_ID), hwasim::lorvo::Holder::None);

    const u16 stored = Model().shadowRam()[LORVO_SR_SW_CHECKSUM_WORD];
    Model().shadowRam()[0x200] = static_cast<u16>(Model().shadowRam()[0x200] + 0x0100);
    computed = 0;
    EXPECT_EQ(lorvo_validate_sr_checksum(Hw(), &computed), LORVO_ERR_NVM_CHECKSUM);
    EXPECT_EQ(computed, static_cast<u16>(stored - 0x0100));
    EXPECT_EQ(lorvo_validate_sr_checksum(Hw(), NULL), LORVO_ERR_NVM_CHECKSUM);

    ASSERT_EQ(lorvo_acquire_nvm(Hw(), LORVO_NVM_WRITE), LORVO_SUCCESS);
    Model().clearCommands();
    EXPECT_EQ(lorvo_update_sr_checksum(Hw()), LORVO_SUCCESS);
    const std::vector<LoggedCommand> updates = Logged(0x0703);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(NvmOffset(updates[0]), LORVO_SR_SW_CHECKSUM_WORD * 2u);
    EXPECT_EQ(Param16(updates[0], 6), 2u);
    EXPECT_EQ(Param8(updates[0], 3), LORVO_AQ_NVM_LAST_CMD);
    EXPECT_EQ(updates[0].flags() & (LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD),
              LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD);
    EXPECT_EQ(Model().shadowRam()[LORVO_SR_SW_CHECKSUM_WORD], computed);
    ASSERT_EQ(lorvo_release_nvm(Hw()), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_validate_sr_checksum(Hw(), NULL), LORVO_SUCCESS);
}

// The firmware's checksum: verify compares the answer with 0xBABA, recalculate does not; both under the
// NVM resource, which lorvo_nvm_validate_checksum takes itself.
TEST_F(LorvoNvmTest, FirmwareChecksum) {
    ToolOpen();
    EXPECT_EQ(lorvo_aq_nvm_checksum(Hw(), FALSE, NULL), LORVO_SUCCESS);
    EXPECT_EQ(Param8(Logged(0x0706).back(), 0), LORVO_AQC_NVM_CHECKSUM_VERIFY);
    Model().shadowRam()[0x200] ^= 0x0001;
    EXPECT_EQ(lorvo_aq_nvm_checksum(Hw(), FALSE, NULL), LORVO_ERR_NVM_CHECKSUM);
    ASSERT_EQ(lorvo_release_nvm(Hw()), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_nvm_validate_checksum(Hw()), LORVO_ERR_NVM_CHECKSUM);
    EXPECT_EQ(Model().resourceHolder(LORVO_NVM_RES_ID), hwasim::lorvo::Holder::None);

    ASSERT_EQ(lorvo_acquire_nvm(Hw(), LORVO_NVM_WRITE), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_aq_nvm_checksum(Hw(), TRUE, NULL), LORVO_SUCCESS);
    EXPECT_EQ(Param8(Logged(0x0706).back(), 0), LORVO_AQC_NVM_CHECKSUM_RECALC);
    ASSERT_EQ(lorvo_release_nvm(Hw()), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_nvm_validate_checksum(Hw()), LORVO_SUCCESS);
    // Without the resource the firmware refuses: the send's failure, not a checksum error.
    EXPECT_EQ(lorvo_aq_nvm_checksum(Hw(), FALSE, NULL), LORVO_ERR_AQ_ERROR);
}

// The update's flag byte: the caller's preservation and activation bits, then the last-command and
// special-update bits; the firmware reads the buffer.
TEST_F(LorvoNvmTest, UpdateFlagByte) {
    ToolOpen(5, LORVO_NVM_WRITE);
    const struct {
        BOOLEAN last, special;
        u8 flags, byte;
    } rows[] = {
        {FALSE, FALSE, 0x00, 0x00}, {TRUE, FALSE, 0x00, 0x01},  {FALSE, TRUE, 0x00, 0x40},
        {TRUE, TRUE, 0x06, 0x47},   {FALSE, FALSE, 0x08, 0x08},
    };
    for (const auto& row : rows) {
        Model().clearCommands();
        u8 data[2] = {0x34, 0x12};
        (void)lorvo_aq_update_nvm(Hw(), 0, 0x600, sizeof(data), data, row.last, row.special, row.flags, NULL);
        const std::vector<LoggedCommand> sent = Logged(0x0703);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Param8(sent[0], 3), row.byte) << int(row.flags);
        EXPECT_EQ(sent[0].flags() & 0x1400u, 0x1400u);
        EXPECT_EQ(NvmOffset(sent[0]), 0x600u);
        EXPECT_EQ(sent[0].buffer, (std::vector<u8>{0x34, 0x12}));
    }
}

// Word and buffer writes go into the shadow RAM as update commands that are not the last of their
// sequence; one that would cross a sector is refused before anything is sent, and a word the firmware
// keeps read-only is refused by it.
TEST_F(LorvoNvmTest, ShadowRamWrites) {
    ToolOpen(5, LORVO_NVM_WRITE);
    const u16 word = 0xA55A;
    ASSERT_EQ(__lorvo_write_sr_word(Hw(), 0x300, &word), LORVO_SUCCESS);
    EXPECT_EQ(Model().shadowRam()[0x300], 0xA55Au);
    EXPECT_EQ(Param8(Logged(0x0703).back(), 3), 0u);
    const u16 words[2] = {0x1111, 0x2222};
    ASSERT_EQ(__lorvo_write_sr_buf(Hw(), 0x7FE, 2, words), LORVO_SUCCESS);
    EXPECT_EQ(Model().shadowRam()[0x7FE], 0x1111u);
    EXPECT_EQ(Model().shadowRam()[0x7FF], 0x2222u);
    Model().clearCommands();
    EXPECT_EQ(__lorvo_write_sr_buf(Hw(), 0x7FF, 2, words), LORVO_ERR_PARAM);
    EXPECT_EQ(AllCommands(), 0u);
    EXPECT_EQ(Model().shadowRam()[0x7FF], 0x2222u);
    const u16 pointer = Model().shadowRam()[0x42];
    EXPECT_EQ(__lorvo_write_sr_word(Hw(), 0x42, &word), LORVO_ERR_AQ_ERROR);
    EXPECT_EQ(Hw()->cq[0].sq_last_status, static_cast<u32>(LORVO_AQ_RC_EPERM));
    EXPECT_EQ(Model().shadowRam()[0x42], pointer);
}

// The erase takes the module's length from the shadow-RAM word after its id; saving the factory settings
// erases their area first and holds the NVM resource for write around both; the firmware log reads back
// what the firmware did.
TEST_F(LorvoNvmTest, EraseFactorySettingsAndFirmwareLog) {
    ToolOpen(5, LORVO_NVM_WRITE);
    ASSERT_EQ(lorvo_aq_erase_nvm(Hw(), 0x42, NULL), LORVO_SUCCESS);
    std::vector<LoggedCommand> sent = Logged();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].opcode(), kOpReadNvm);
    EXPECT_EQ(NvmOffset(sent[0]), 0x43u * 2u);
    EXPECT_EQ(Param8(sent[0], 3), LORVO_AQ_NVM_LAST_CMD);
    EXPECT_EQ(sent[1].opcode(), 0x0702u);
    EXPECT_EQ(Param16(sent[1], 4), 0x42u);
    EXPECT_EQ(NvmOffset(sent[1]), 0u);
    EXPECT_EQ(Param16(sent[1], 6), Model().shadowRam()[0x43]);
    EXPECT_EQ(Param8(sent[1], 3), 0u);
    EXPECT_EQ(sent[1].flags() & LORVO_AQ_FLAG_BUF, 0u);

    ASSERT_EQ(lorvo_release_nvm(Hw()), LORVO_SUCCESS);
    Model().clearCommands();
    ASSERT_EQ(lorvo_nvm_save_factory_settings(Hw()), LORVO_SUCCESS);
    EXPECT_EQ(LoggedOpcodes(), (std::vector<u16>{0x0008, kOpReadNvm, 0x0702, 0x0708, 0x0009}));
    EXPECT_EQ(Param16(Logged(0x0008)[0], 2), LORVO_NVM_WRITE);
    EXPECT_EQ(Param16(Logged(0x0702)[0], 4), LORVO_NVM_FACTORY_MODULE);
    EXPECT_EQ(Model().resourceHolder(LORVO_NVM_RES_ID), hwasim::lorvo::Holder::None);

    Model().clearCommands();
    Knobs().fwReturnCode = 5;
    Knobs().fwReturnOpcode = 0x0702;
    EXPECT_EQ(lorvo_nvm_save_factory_settings(Hw()), LORVO_ERR_AQ_ERROR);
    EXPECT_EQ(LoggedOpcodes(), (std::vector<u16>{0x0008, kOpReadNvm, 0x0702, 0x0009}));
    Knobs().fwReturnCode = 0;

    std::vector<char> log(512, 0);
    ASSERT_EQ(lorvo_aq_get_fw_log(Hw(), static_cast<u16>(log.size()), log.data(), NULL), LORVO_SUCCESS);
    const std::string& kept = Model().firmwareLog();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(std::string(log.data(), std::min(kept.size(), log.size())), kept.substr(0, log.size()));
}

// Write activate carries its flag byte alone; the firmware commits the shadow RAM into the other bank
// and marks it valid.
TEST_F(LorvoNvmTest, WriteActivateCommitsToTheOtherBank) {
    ToolOpen(5, LORVO_NVM_WRITE);
    Model().shadowRam()[0x300] = 0x1357;
    ASSERT_EQ(lorvo_nvm_write_activate(Hw(), LORVO_AQ_NVM_PRESERVE_SELECTED), LORVO_SUCCESS);
    const LoggedCommand activate = Logged(0x0707).back();
    EXPECT_EQ(Param8(activate, 3), LORVO_AQ_NVM_PRESERVE_SELECTED);
    EXPECT_EQ(Param16(activate, 0), 0u);
    EXPECT_EQ(Param16(activate, 4), 0u);
    const std::span<u8> flash = Model().flash();
    EXPECT_EQ(flash[LORVO_NVM_BANK1_OFFSET] & 0xC0, 0x40);
    EXPECT_NE(flash[0] & 0xC0, 0x40);
    EXPECT_EQ(flash[LORVO_NVM_BANK1_OFFSET + 0x600] | flash[LORVO_NVM_BANK1_OFFSET + 0x601] << 8, 0x1357);
    (void)Messages();
    (void)lorvo_nvm_write_activate(Hw(), 0);
    EXPECT_TRUE(Said(Messages(), "dump Shadow RAM "));
    EXPECT_EQ(Param8(Logged(0x0707).back(), 3), 0u);
}

} // namespace
} // namespace nvmtest
} // namespace lorvotest
