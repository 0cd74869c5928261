// The fourth generation's NVM through firmware commands on the model: chunked reads, word writes, the
// checksum over the device and over an image, and the update that ends with the flash copy.
#include <gtest/gtest.h>

#include <vector>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_hic.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_t105.h"

namespace {

using tundrotest::TundroTest;

u32 Be32(u32 v) {
    return (v >> 24 & 0xFF) | (v >> 16 & 0xFF) << 8 | (v >> 8 & 0xFF) << 16 | (v & 0xFF) << 24;
}

class TundroFirmwareNvm : public TundroTest {
  protected:
    void Start(const std::string& chip = "t105", const std::string& keys = "") {
        Boot(chip, keys);
        ASSERT_EQ(Open(), 0u);
    }
    std::vector<u16> Image(u32 words) {
        std::vector<u16> image(words);
        for (u32 w = 0; w < words; w++) {
            image[w] = Model().nvmWord(w);
        }
        return image;
    }
};

TEST_F(TundroFirmwareNvm, BufferReadsGoInChunksOf512Words) {
    Start();
    for (u16 w = 0; w < 1400; w++) {
        Model().nvm().setWord(0x100 + w, u16(w * 3 + 1));
    }
    Model().loadShadow();
    std::vector<u16> words(1301, 0xA5A5);
    hwahost::sim::ClearTrace();
    ASSERT_EQ(tundro_read_eeprom_buffer(Hw(), 0x100, 1300, words.data()), 0);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_HI_WINDOW + 4),
              (std::vector<u32>{Be32(0x200), Be32(0x200 + 1024), Be32(0x200 + 2048)}));
    EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_HI_WINDOW + 8),
              (std::vector<u32>{0x0004, 0x0004, 0x2802}))
        << "1024, 1024 and 552 bytes, most significant first";
    for (u32 w = 0; w < 1300; w++) {
        ASSERT_EQ(words[w], u16(w * 3 + 1)) << w;
    }
    EXPECT_EQ(words[1300], 0xA5A5u);
    // An odd count takes the low half of the last data register only.
    std::vector<u16> three(4, 0xA5A5);
    ASSERT_EQ(tundro_read_eeprom_buffer(Hw(), 0x100, 3, three.data()), 0);
    EXPECT_EQ(three, (std::vector<u16>{1, 4, 7, 0xA5A5}));
    u16 one = 0;
    ASSERT_EQ(tundro_read_eeprom(Hw(), 0x101, &one), 0);
    EXPECT_EQ(one, 4u);
    EXPECT_EQ(Model().registers().peek(TUNDRO_SW_FW_SYNC) & 0x7FFFFFFFu, 0u) << "0x401 given back";
    // No buffer for the words: refused before a command goes out.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(tundro_read_eeprom(Hw(), 0x101, NULL), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(tundro_read_eeprom_buffer(Hw(), 0x100, 3, NULL), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(tundro_write_eeprom_buffer(Hw(), 0x100, 3, NULL), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(TUNDRO_HI_WINDOW).empty());
}

TEST_F(TundroFirmwareNvm, ChecksumOverTheDeviceAndAnImage) {
    Start();
    ASSERT_EQ(tundro_init_eeprom_params(Hw()), 0);
    u16 checksum = 0;
    ASSERT_EQ(tundro_validate_eeprom_checksum(Hw(), &checksum), 0) << "a new image is valid";
    std::vector<u16> image = Image(0x100);
    EXPECT_EQ(tundro_calc_checksum_t105(Hw(), image.data(), u32(image.size())), s32(checksum));
    // Word 0x3F is not summed, words 0x40 and 0x41 are; word 6 names 36 words without a length word.
    image[0x3F] += 1;
    EXPECT_EQ(tundro_calc_checksum_t105(Hw(), image.data(), u32(image.size())), s32(checksum));
    // Word 0x41 is a header word and the second word of word 6's section: it counts twice.
    image[0x41] += 1;
    EXPECT_EQ(tundro_calc_checksum_t105(Hw(), image.data(), u32(image.size())), s32(u16(checksum - 2)));
    image[0x40 + 35] += 1;
    EXPECT_EQ(tundro_calc_checksum_t105(Hw(), image.data(), u32(image.size())), s32(u16(checksum - 3)));
    image[0x40 + 36] += 1;
    EXPECT_EQ(tundro_calc_checksum_t105(Hw(), image.data(), u32(image.size())), s32(u16(checksum - 3)));
    // A section that runs past the image is refused.
    EXPECT_EQ(tundro_calc_checksum_t105(Hw(), image.data(), 0x50), TUNDRO_ERR_PARAM);

    // 66 header words without pointers; 65 are too few.
    std::vector<u16> header(0x42, 0);
    header[0x01] = 0x1111;
    header[0x3F] = 0x7777;
    header[0x41] = 0x0101;
    EXPECT_EQ(tundro_calc_checksum_t105(Hw(), header.data(), 0x42), s32(u16(0xBABA - 0x1111 - 0x0101)));
    EXPECT_EQ(tundro_calc_checksum_t105(Hw(), header.data(), 0x41), TUNDRO_ERR_PARAM);
    // A length word of 0 or 0xFFFF, or a section reaching the end, adds nothing.
    for (u16 length : {u16(0), u16(0xFFFF), u16(0x4000 - 0x50)}) {
        std::vector<u16> img(0x60, 0);
        img[0x09] = 0x50;
        img[0x50] = length;
        img[0x51] = 0x1234;
        EXPECT_EQ(tundro_calc_checksum_t105(Hw(), img.data(), 0x60), 0xBABA - 0x50) << length;
    }
}

TEST_F(TundroFirmwareNvm, UpdateWritesTheWordThenCopiesToFlash) {
    for (const char* chip : {"t105", "t106_x", "t106_a"}) {
        SCOPED_TRACE(chip);
        Start(chip);
        ASSERT_EQ(tundro_write_eeprom(Hw(), 0x30, 0xBEEF), 0);
        EXPECT_EQ(Model().nvmWord(0x30), 0x0000u) << "the shadow RAM alone";
        EXPECT_EQ(tundro_validate_eeprom_checksum(Hw(), NULL), TUNDRO_ERR_EEPROM_CHECKSUM);
        hwahost::sim::ClearTrace();
        ASSERT_EQ(tundro_update_eeprom_checksum(Hw()), 0);
        std::vector<u32> commands;
        for (u32 dword : kestrup_test::RegisterWritesTo(TUNDRO_HI_WINDOW)) {
            commands.push_back(dword & 0xFF);
        }
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(commands[commands.size() - 2], 0x33u);
        EXPECT_EQ(commands.back(), 0x36u);
        EXPECT_EQ(Model().nvmWord(0x30), 0xBEEFu);
        EXPECT_EQ(Model().flashUpdates(), 1u);
        EXPECT_EQ(tundro_validate_eeprom_checksum(Hw(), NULL), 0);
    }
}

TEST_F(TundroFirmwareNvm, RefusedCommandsAreFailures) {
    Start("t105", "hi_status = 2\n");
    EXPECT_EQ(tundro_write_eeprom(Hw(), 0x30, 0xBEEF), TUNDRO_ERR_HOST_INTERFACE_COMMAND);
    std::vector<u16> data = {1, 2, 3};
    EXPECT_EQ(tundro_write_eeprom_buffer(Hw(), 0x30, 3, data.data()), TUNDRO_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_EQ(Model().shadowWord(0x30), 0u);
    Start("t105", "flash_update_stuck = true\n");
    EXPECT_EQ(tundro_update_eeprom_checksum(Hw()), TUNDRO_ERR_HOST_INTERFACE_COMMAND) << "the copy failed";
    // A read the firmware refuses ("bad read") is a failure, not words of 0.
    Start("t105", "hi_status = 3\n");
    u16 word = 0x5A5A;
    EXPECT_EQ(tundro_read_eeprom(Hw(), 0x10, &word), TUNDRO_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_EQ(word, 0x5A5Au);
    std::vector<u16> words(3, 0x5A5A);
    EXPECT_EQ(tundro_read_eeprom_buffer(Hw(), 0x10, 3, words.data()), TUNDRO_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_EQ(words, (std::vector<u16>{0x5A5A, 0x5A5A, 0x5A5A}));
    // So is a reply to another command.
    Start("t105", "hi_reply_command = 0x30\n");
    EXPECT_EQ(tundro_read_eeprom(Hw(), 0x10, &word), TUNDRO_ERR_HOST_INTERFACE_COMMAND);
    Start("t105", "hi_disabled = true\n");
    EXPECT_EQ(tundro_read_eeprom(Hw(), 0, &word), TUNDRO_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_EQ(Model().registers().peek(TUNDRO_SW_FW_SYNC) & 0x7FFFFFFFu, 0u) << "given back after a failure";
}

} // namespace
