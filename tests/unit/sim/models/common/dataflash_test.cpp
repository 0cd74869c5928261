// The DataFlash part's erases: which bytes a block and a page erase clear with 528- and 512-byte pages,
// that the owner hears of every change, the part that stays busy, and programs and erases its owner
// turns down.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/dataflash.h"
#include "common/refusals.h"

namespace {

using hwasim::common::DataFlash;
using hwasim::common::DataFlashConfig;

void Command(DataFlash& part, std::vector<std::uint8_t> bytes) {
    part.select();
    for (std::uint8_t b : bytes) {
        (void)part.transfer(b);
    }
    part.deselect();
}

std::uint8_t Status(DataFlash& part) {
    part.select();
    (void)part.transfer(0xD7);
    const std::uint8_t status = part.transfer(0);
    part.deselect();
    return status;
}

TEST(DataFlashTest, BlockAndPageErasesClearTheAddressedPages) {
    struct Case {
        bool binary;
        std::vector<std::uint8_t> command;
        std::size_t first; // array offset of the first erased byte
        std::size_t bytes;
    };
    const Case cases[] = {
        // 528-byte pages: page 10 (address bits 23:10) lies in block 1, pages 8 to 15.
        {false, {0x50, 0x00, 0x28, 0x00}, 8 * 528, 8 * 528},
        {false, {0x81, 0x00, 0x28, 0x00}, 10 * 528, 528},
        // 512-byte pages: plain byte addresses, 4 KB blocks.
        {true, {0x50, 0x00, 0x30, 0x00}, 0x3000, 0x1000},
        {true, {0x81, 0x00, 0x30, 0x10}, 0x3000, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.command[0]) << (c.binary ? " binary" : " 528"));
        std::vector<std::uint8_t> memory(0x10000, 0x00);
        unsigned changes = 0;
        DataFlashConfig config;
        config.binaryPages = c.binary;
        DataFlash part(memory, config, [&] { changes++; });
        Command(part, c.command);
        const auto erased = [&](std::size_t i) { return i >= c.first && i < c.first + c.bytes; };
        for (std::size_t i = 0; i < memory.size(); i++) {
            ASSERT_EQ(memory[i], erased(i) ? 0xFF : 0x00) << "byte " << i;
        }
        EXPECT_EQ(changes, 1u);
        EXPECT_EQ(part.blockErases(), c.command[0] == 0x50 ? 1u : 0u);
    }
}

TEST(DataFlashTest, StuckBusyAfterTheFirstProgram) {
    std::vector<std::uint8_t> memory(0x10000, 0xFF);
    DataFlashConfig config;
    config.binaryPages = true;
    DataFlash part(memory, config);
    part.stuckBusy = true;
    EXPECT_EQ(Status(part) & 0x80, 0x80) << "ready until a cycle ran";
    Command(part, {0x82, 0x00, 0x02, 0x00, 0x12, 0x34});
    EXPECT_EQ(memory[0x200], 0x12);
    EXPECT_EQ(Status(part) & 0x80, 0);
    part.powerOn();
    EXPECT_EQ(Status(part) & 0x80, 0x80);
}

// Programs and erases pass the owner's refusals by opcode: refused, nothing changed (the next goes
// through); never completed, busy for good and nothing changed.
TEST(DataFlashTest, ProgramsAndErasesPassTheRefusals) {
    std::vector<std::uint8_t> memory(0x10000, 0xFF);
    DataFlashConfig config;
    config.binaryPages = true;
    DataFlash part(memory, config);
    hwasim::common::Refusals refusals;
    part.setRefusals(&refusals);
    refusals.arm({.kind = hwasim::common::Transaction::FlashProgram});
    Command(part, {0x82, 0x00, 0x02, 0x00, 0x12});
    EXPECT_EQ(memory[0x200], 0xFF);
    Command(part, {0x82, 0x00, 0x02, 0x00, 0x12});
    EXPECT_EQ(memory[0x200], 0x12);

    refusals.arm(
        {.kind = hwasim::common::Transaction::FlashErase, .how = hwasim::common::Refusal::NeverComplete});
    Command(part, {0x81, 0x00, 0x02, 0x00});
    EXPECT_EQ(memory[0x200], 0x12);
    EXPECT_EQ(Status(part) & 0x80, 0) << "busy for good";
    ASSERT_EQ(refusals.log().size(), 3u);
    EXPECT_EQ(refusals.log()[2].kind, hwasim::common::Transaction::FlashErase);
    EXPECT_EQ(refusals.log()[2].opcode, 0x81u);
}

// Status bytes are busy polls of the owner's refusals only when the owner asks: refused, that byte shows
// the part busy (bit 7 clear); never completed, every status byte does until the part takes its next
// program or erase.
TEST(DataFlashTest, StatusBytesAreBusyPollsWhenTheOwnerAsks) {
    std::vector<std::uint8_t> memory(0x10000, 0xFF);
    DataFlashConfig config;
    config.binaryPages = true;
    DataFlash part(memory, config);
    hwasim::common::Refusals refusals;
    part.setRefusals(&refusals);
    EXPECT_EQ(Status(part) & 0x80, 0x80);
    EXPECT_TRUE(refusals.log().empty());

    part.setStatusPollsRefusable(true);
    refusals.arm({.kind = hwasim::common::Transaction::Poll});
    EXPECT_EQ(Status(part) & 0x80, 0);
    EXPECT_EQ(Status(part) & 0x80, 0x80) << "one byte only";
    ASSERT_EQ(refusals.log().size(), 2u);
    EXPECT_EQ(refusals.log()[0].kind, hwasim::common::Transaction::Poll);
    EXPECT_EQ(refusals.log()[0].opcode, 0xD7u);

    refusals.arm({.kind = hwasim::common::Transaction::Poll, .how = hwasim::common::Refusal::NeverComplete});
    EXPECT_EQ(Status(part) & 0x80, 0);
    EXPECT_EQ(Status(part) & 0x80, 0) << "never done, until a program or erase";
    Command(part, {0x81, 0x00, 0x02, 0x00});
    EXPECT_EQ(Status(part) & 0x80, 0x80);
}

} // namespace
