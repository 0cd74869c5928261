// The NVM layer of the simulated 100-gigabit shared code through its own entry points: the NVM commands,
// the NVM information, the sector-split reads, the checksums and the part number.
#include "lorvex_fixture.h"

#include <cstring>
#include <string>

#include "module8/lorvex_eeprom.h"
#include "module8/shared/lorvex_common.h"
#include "module8/shared/lorvex_nvm.h"

namespace lorvextest {
namespace {

class LorvexNvmTest : public LorvexTest {};

u32 Offset(const hwasim::lorvex::LoggedCommand& c) {
    return c.param(4) | c.param(5) << 8 | c.param(6) << 16 | static_cast<u32>(c.param(7)) << 24;
}
u16 Length(const hwasim::lorvex::LoggedCommand& c) {
    return static_cast<u16>(c.param(2) | c.param(3) << 8);
}

TEST_F(LorvexNvmTest, CommandLayoutsAndRefusedOffsets) {
    BootOpen();
    Model().clearCommands();
    // Erase: module in byte 17, length 0xFFFF whatever the module's size, offset 0.
    EXPECT_EQ(lorvex_aq_erase_nvm(Hw(), 0, nullptr), LORVEX_SUCCESS);
    ASSERT_EQ(Logged().size(), 1u);
    EXPECT_EQ(Logged()[0].opcode(), LORVEX_AQC_OPC_NVM_ERASE);
    EXPECT_EQ(Logged()[0].param(1), 0u);
    EXPECT_EQ(Length(Logged()[0]), 0xFFFFu);
    EXPECT_EQ(Offset(Logged()[0]), 0u);
    EXPECT_EQ(Model().word(0x15), 0xFFFFu);
    Model().clearCommands();
    EXPECT_EQ(lorvex_aq_erase_nvm(Hw(), 5, nullptr), LORVEX_ERR_AQ_ERROR);
    EXPECT_EQ(Logged()[0].param(1), 5u);
    EXPECT_EQ(Length(Logged()[0]), 0xFFFFu);

    // Offsets with any of bits 31..24 are refused before anything is sent.
    Model().clearCommands();
    u16 data[2] = {};
    EXPECT_EQ(lorvex_aq_read_nvm(Hw(), 0, 0x01000000, 2, data, TRUE, nullptr), LORVEX_ERR_PARAM);
    EXPECT_EQ(lorvex_aq_update_nvm(Hw(), 0, 0x80000000, 2, data, TRUE, nullptr), LORVEX_ERR_PARAM);
    EXPECT_TRUE(Model().commands().empty());

    // An update carries the last-command flag, the buffer and firmware-reads flags and its place.
    data[0] = 0x1234;
    EXPECT_EQ(lorvex_aq_update_nvm(Hw(), 0, 0x20, 2, data, TRUE, nullptr), LORVEX_SUCCESS);
    ASSERT_EQ(Logged().size(), 1u);
    const auto update = Logged()[0];
    EXPECT_EQ(update.param(0), LORVEX_AQ_NVM_LAST_CMD);
    EXPECT_EQ(Offset(update), 0x20u);
    EXPECT_EQ(Length(update), 2u);
    EXPECT_EQ(update.request[0] | update.request[1] << 8,
              LORVEX_AQ_FLAG_SI | LORVEX_AQ_FLAG_BUF | LORVEX_AQ_FLAG_RD);
    EXPECT_EQ(Model().word(0x10), 0x1234u);
}

TEST_F(LorvexNvmTest, BufferReadsAreSplitAtSectors) {
    BootOpen();
    for (u32 i = 0; i < 8; i++) {
        Model().setWord(2044 + i, static_cast<u16>(0xA000 + i));
    }
    Model().clearCommands();
    u16 words = 8;
    u16 data[8] = {};
    EXPECT_EQ(lorvex_read_sr_buf(Hw(), 2044, &words, data), LORVEX_SUCCESS);
    EXPECT_EQ(words, 8u);
    for (u32 i = 0; i < 8; i++) {
        EXPECT_EQ(data[i], 0xA000 + i);
    }
    const auto reads = Logged(LORVEX_AQC_OPC_NVM_READ);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(Offset(reads[0]), 2044u * 2);
    EXPECT_EQ(Length(reads[0]), 8u);
    EXPECT_EQ(reads[0].param(0), 0u); // not the last
    EXPECT_EQ(Offset(reads[1]), 2048u * 2);
    EXPECT_EQ(reads[1].param(0), LORVEX_AQ_NVM_LAST_CMD);
    // The resource is taken once around the whole read.
    EXPECT_EQ(Logged(LORVEX_AQC_OPC_REQ_RES).size(), 1u);
    EXPECT_EQ(Logged(LORVEX_AQC_OPC_RELEASE_RES).size(), 1u);

    // Past the shadow RAM, or spread over two sectors in one command, nothing is sent.
    Model().clearCommands();
    EXPECT_EQ(lorvex_read_sr_aq(Hw(), 0x7FFF, 2, data, TRUE), LORVEX_ERR_PARAM);
    EXPECT_EQ(lorvex_read_sr_aq(Hw(), 2047, 2, data, TRUE), LORVEX_ERR_PARAM);
    EXPECT_EQ(lorvex_check_sr_access(Hw(), 0xFFFFFFFF, 2), LORVEX_ERR_PARAM);
    EXPECT_TRUE(Model().commands().empty());
}

TEST_F(LorvexNvmTest, InitNvmReportsBlankModeAndReadFailures) {
    BootOpen("blank_nvm = true");
    EXPECT_EQ(Hw()->blank_nvm_mode, 1u);
    EXPECT_EQ(HwaGetNvmProgrammingMode(handle_), HWA_LORVEX_NVM_MODE_BLANK);
    EXPECT_EQ(lorvex_init_nvm(Hw()), LORVEX_ERR_NVM_BLANK_MODE);

    // The boot-configuration pointer is the device's word: the OEM version is read only where the
    // pointer's two words lie inside the 0x8000-word shadow RAM, never from words a 16-bit sum wraps to.
    struct Row {
        u16 pointer;
        lorvex_status status;
        const char* failure; // the line of the refused read
    };
    const Row rows[] = {
        {0x0100, LORVEX_SUCCESS, nullptr},
        {0x7F7B, LORVEX_SUCCESS, nullptr}, // the OEM words are the last two
        {0x7F7C, LORVEX_ERR_PARAM, "Failed to read OEM_VER lo."},
        {0x7FF0, LORVEX_ERR_PARAM, "Failed to read OEM_VER hi."},
        {0xFF80, LORVEX_ERR_PARAM, "Failed to read OEM_VER hi."}, // would wrap to words 3 and 4
        {0xFFFF, LORVEX_ERR_PARAM, "Failed to read OEM_VER hi."}, // erased: would wrap to 0x82, 0x83
    };
    BootOpen();
    for (u32 w = 0; w < 0x100; w++) {
        Model().setWord(w, static_cast<u16>(0xC000 + w));
    }
    Model().setWord(0x7FFE, 0x1111);
    Model().setWord(0x7FFF, 0x2222);
    Model().setWord(0x183, 0x3333);
    Model().setWord(0x184, 0x4444);
    for (const Row& row : rows) {
        Model().setWord(0x17, row.pointer);
        Hw()->oem_ver = 0x5A5A5A5A;
        (void)Messages();
        EXPECT_EQ(lorvex_init_nvm(Hw()), row.status) << std::hex << row.pointer;
        if (row.failure != nullptr) {
            EXPECT_EQ(Said(Messages(), row.failure), 1u) << std::hex << row.pointer;
            EXPECT_EQ(Hw()->oem_ver, 0x5A5A5A5Au) << std::hex << row.pointer;
        }
    }
    Model().setWord(0x17, 0x0100);
    ASSERT_EQ(lorvex_init_nvm(Hw()), LORVEX_SUCCESS);
    EXPECT_EQ(Hw()->oem_ver, 0x33334444u);
    Model().setWord(0x17, 0x7F7B);
    ASSERT_EQ(lorvex_init_nvm(Hw()), LORVEX_SUCCESS);
    EXPECT_EQ(Hw()->oem_ver, 0x11112222u);
}

TEST_F(LorvexNvmTest, ChecksumCommandAcceptsOnlyTheCorrectAnswer) {
    BootOpen();
    EXPECT_EQ(lorvex_nvm_validate_checksum(Hw()), LORVEX_SUCCESS);
    EXPECT_EQ(Logged(LORVEX_AQC_OPC_NVM_CHECKSUM).back().param(0), LORVEX_AQC_NVM_CHECKSUM_VERIFY);
    Model().setWord(0x100, 0x4242);
    EXPECT_EQ(lorvex_nvm_validate_checksum(Hw()), LORVEX_ERR_NVM_CHECKSUM);
    // A recalculation is accepted only with 0xBABA.
    EXPECT_EQ(lorvex_aq_nvm_checksum(Hw(), TRUE, nullptr), LORVEX_SUCCESS);
    EXPECT_EQ(lorvex_nvm_validate_checksum(Hw()), LORVEX_SUCCESS);
    Model().knobs().checksumAnswer = 0xBABB;
    EXPECT_EQ(lorvex_aq_nvm_checksum(Hw(), TRUE, nullptr), LORVEX_ERR_NVM_CHECKSUM);
    EXPECT_EQ(lorvex_aq_nvm_checksum(Hw(), FALSE, nullptr), LORVEX_ERR_NVM_CHECKSUM);
}

TEST_F(LorvexNvmTest, SoftwareChecksumUpdateMakesTheShadowRamVerify) {
    BootOpen();
    u16 computed = 0;
    EXPECT_EQ(lorvex_validate_sr_checksum(Hw(), &computed), LORVEX_SUCCESS);
    EXPECT_EQ(computed, Model().word(0x3F));
    const u16 value = 0x5A5A;
    ASSERT_EQ(lorvex_acquire_nvm(Hw(), LORVEX_NVM_WRITE), LORVEX_SUCCESS);
    EXPECT_EQ(__lorvex_write_sr_word(Hw(), 0x300, &value), LORVEX_SUCCESS);
    EXPECT_EQ(lorvex_release_nvm(Hw()), LORVEX_SUCCESS);
    EXPECT_EQ(lorvex_validate_sr_checksum(Hw(), nullptr), LORVEX_ERR_NVM_CHECKSUM);
    ASSERT_EQ(lorvex_acquire_nvm(Hw(), LORVEX_NVM_WRITE), LORVEX_SUCCESS);
    EXPECT_EQ(lorvex_update_sr_checksum(Hw()), LORVEX_SUCCESS);
    EXPECT_EQ(lorvex_release_nvm(Hw()), LORVEX_SUCCESS);
    EXPECT_EQ(lorvex_validate_sr_checksum(Hw(), nullptr), LORVEX_SUCCESS);
    // The firmware's own verify agrees.
    EXPECT_EQ(lorvex_nvm_validate_checksum(Hw()), LORVEX_SUCCESS);
}

TEST_F(LorvexNvmTest, PartNumberFromTheFlagAndPointerWords) {
    BootOpen();
    u8 text[32];
    std::memset(text, 0xEE, sizeof(text));
    EXPECT_EQ(lorvex_read_pba_string(Hw(), text, sizeof(text)), LORVEX_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "L15-0001");
    // Eight characters need nine bytes.
    EXPECT_EQ(lorvex_read_pba_string(Hw(), text, 8), LORVEX_ERR_PARAM);
    EXPECT_EQ(Said(Messages(), "Buffer to small for PBA data."), 1u);

    // A flag word other than 0xFAFA ends the read after that word, as a failure.
    Model().setWord(0x15, 0xFAFB);
    Model().clearCommands();
    EXPECT_NE(lorvex_read_pba_string(Hw(), text, sizeof(text)), LORVEX_SUCCESS);
    EXPECT_EQ(Said(Messages(), "Failed to read PBA flags or flag is invalid."), 1u);
    ASSERT_EQ(Logged(LORVEX_AQC_OPC_NVM_READ).size(), 1u);
    EXPECT_EQ(Offset(Logged(LORVEX_AQC_OPC_NVM_READ)[0]), 0x15u * 2);
}

} // namespace
} // namespace lorvextest
