// The firmware host interface on the model: the length rules, the transport's failures, the reply read
// with its two header forms, and the driver-version command with its retries.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_hic.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_t105.h"

namespace {

using tundrotest::TundroTest;

constexpr u32 kUnknownCommand = 0x7E;

class TundroHostInterface : public TundroTest {
  protected:
    void Start(const std::string& keys = "", const std::string& chip = "t102", unsigned function = 0) {
        Boot(chip, keys, function);
        ASSERT_EQ(Open(), 0u);
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
        (void)Messages();
    }
    unsigned Commands() { return Model().hostCommands(); }
    std::size_t Accesses() { return kestrup_test::TraceAccesses().size(); }
    // A shadow-RAM read record of `bytes` from word `word` in a buffer of `dwords` dwords.
    static std::vector<u32> ReadRecord(u32 word, u32 bytes, std::size_t dwords) {
        std::vector<u32> record(dwords, 0xA5A5A5A5u);
        record[0] = TUNDRO_HI_CMD_SHADOW_RAM_READ | 0x06u << 16 | 0xFFu << 24;
        const u32 address = word * 2;
        record[1] = (address >> 24 & 0xFF) | (address >> 16 & 0xFF) << 8 | (address >> 8 & 0xFF) << 16 |
                    (address & 0xFF) << 24;
        record[2] = (bytes >> 8 & 0xFF) | (bytes & 0xFF) << 8;
        record[3] = 0;
        return record;
    }
};

TEST_F(TundroHostInterface, LengthRules) {
    struct Case {
        u32 length;
        s32 status;
        bool touches; // any register access
        bool runs;    // the firmware gets the command
        const char* said;
    };
    const Case cases[] = {
        {1792, TUNDRO_SUCCESS, true, true, nullptr},
        {1793, TUNDRO_ERR_HOST_INTERFACE_COMMAND, false, false, "Buffer length failure buffersize=1793."},
        {0, TUNDRO_ERR_HOST_INTERFACE_COMMAND, false, false, "Buffer length failure buffersize=0."},
        {10, TUNDRO_ERR_INVALID_ARGUMENT, true, false, "Buffer length failure, not aligned to dword"},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<u32> record(1800 / 4, 0);
        record[0] = kUnknownCommand | 0xFFu << 24;
        const std::size_t before = Accesses();
        const unsigned commands = Commands();
        EXPECT_EQ(tundro_hic_unlocked(Hw(), record.data(), c.length, 10), c.status);
        EXPECT_EQ(Accesses() != before, c.touches);
        EXPECT_EQ(Commands() != commands, c.runs);
        const std::vector<std::string> lines = Messages();
        if (c.said != nullptr) {
            EXPECT_TRUE(Contains(lines, c.said));
        }
    }
    // The command path refuses the same lengths before it takes the semaphore.
    std::array<u32, 4> small{};
    const std::size_t before = Accesses();
    EXPECT_EQ(tundro_host_interface_command(Hw(), small.data(), 1793, 10, true),
              TUNDRO_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_EQ(Accesses(), before);
}

TEST_F(TundroHostInterface, TransportFailures) {
    struct Case {
        const char* keys;
        u32 command;
        u32 timeout;
        s32 status;
        const char* said;
    };
    const Case cases[] = {
        {"hi_disabled = true", kUnknownCommand, 10, TUNDRO_ERR_HOST_INTERFACE_COMMAND,
         "TUNDRO_HOST_EN bit disabled."},
        {"hi_stuck = true", kUnknownCommand, 10, TUNDRO_ERR_HOST_INTERFACE_COMMAND,
         "Command has failed with no status valid."},
        // Without a wait only status valid counts.
        {"hi_stuck = true", kUnknownCommand, 0, TUNDRO_SUCCESS, nullptr},
        {"hi_no_status_valid = true", kUnknownCommand, 10, TUNDRO_ERR_HOST_INTERFACE_COMMAND,
         "Command has failed with no status valid."},
        // The update command is a success whatever the firmware shows.
        {"hi_no_status_valid = true\nhi_stuck = true", TUNDRO_HI_CMD_APPLY_UPDATE, 0, TUNDRO_SUCCESS,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " command " + std::to_string(c.command));
        Start(c.keys);
        const u32 record[1] = {c.command | 0xFFu << 24};
        EXPECT_EQ(tundro_hic_unlocked(Hw(), record, 4, c.timeout), c.status);
        EXPECT_EQ(Model().registerValue(TUNDRO_HI_EXT) & TUNDRO_HI_EXT_BIT9, TUNDRO_HI_EXT_BIT9);
        const std::vector<std::string> lines = Messages();
        if (c.said != nullptr) {
            EXPECT_TRUE(Contains(lines, c.said));
        }
    }
}

TEST_F(TundroHostInterface, ReadsTheReplyOfEitherHeaderForm) {
    Start();
    for (u32 w = 0; w < 600; ++w)
        Model().nvm().setWord(0x100 + w, u16(0x3000 + w));

    // A short reply (length 0) updates the header dword only.
    std::array<u32, 3> shortRecord{kUnknownCommand | 0xFFu << 24, 0x11111111u, 0x22222222u};
    EXPECT_EQ(tundro_host_interface_command(Hw(), shortRecord.data(), 12, 10, true), TUNDRO_SUCCESS);
    EXPECT_EQ(shortRecord[0] & 0xFFu, kUnknownCommand);
    EXPECT_EQ(shortRecord[1], 0x11111111u);
    EXPECT_EQ(shortRecord[2], 0x22222222u);
    EXPECT_EQ(tundro_get_hi_status(Hw(), nullptr), TUNDRO_ERR_HOST_INTERFACE_COMMAND); // unknown to it

    // 1024 data bytes: the length 1032 has bit 10 in the status byte's high bits; the reply is 258
    // dwords after the first, and a buffer of exactly 4 + 1032 bytes takes it.
    std::vector<u32> reply = ReadRecord(0x100, 1024, 260);
    EXPECT_EQ(tundro_host_interface_command(Hw(), reply.data(), 1036, 10, true), TUNDRO_SUCCESS);
    EXPECT_EQ(reply[3], 0x30013000u);
    EXPECT_EQ(reply[258], 0x31FF31FEu);
    EXPECT_EQ(reply[259], 0xA5A5A5A5u); // nothing past the reply

    // One byte short: refused, and the semaphore is given back.
    reply = ReadRecord(0x100, 1024, 260);
    EXPECT_EQ(tundro_host_interface_command(Hw(), reply.data(), 1032, 10, true),
              TUNDRO_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_TRUE(Contains(Messages(), "Buffer not large enough for reply message."));
    EXPECT_EQ(reply[3], 0u); // the data dwords are left as sent
    EXPECT_EQ(Model().registerValue(0x10160) & TUNDRO_SWFW_MNG, 0u);
}

// A reply is the firmware's word: one that names another command than the one sent is refused before a
// byte of it reaches the caller's buffer, even when the command it names has the longer read header.
TEST_F(TundroHostInterface, AReplyToAnotherCommandIsRefused) {
    for (const char* named : {"0x31", "0x30", "0x7F"}) {
        SCOPED_TRACE(named);
        Start(std::string("hi_reply_command = ") + named, "t105");
        std::array<u32, 1> record{TUNDRO_HI_CMD_SHADOW_RAM_DUMP | 0xFFu << 24};
        EXPECT_EQ(tundro_host_interface_command(Hw(), record.data(), 4, 10, true),
                  TUNDRO_ERR_HOST_INTERFACE_COMMAND);
        EXPECT_EQ(record[0], TUNDRO_HI_CMD_SHADOW_RAM_DUMP | 0xFFu << 24) << "left as sent";
        EXPECT_TRUE(Contains(Messages(), "Reply to another command"));
        EXPECT_EQ(Model().registers().peek(0x10160) & TUNDRO_SWFW_MNG, 0u) << "the semaphore is given back";
        // The callers with short records see the failure: the checksum update's flash copy.
        EXPECT_EQ(tundro_update_flash_t105(Hw()), TUNDRO_ERR_HOST_INTERFACE_COMMAND);
    }
    // A read's reply with its 12-byte header does not fit a buffer of one dword.
    Start("", "t105");
    std::vector<u32> read = ReadRecord(0x10, 4, 4);
    EXPECT_EQ(tundro_host_interface_command(Hw(), read.data(), 8, 10, true),
              TUNDRO_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_EQ(read[2], 0x0400u) << "left as sent";
}

TEST_F(TundroHostInterface, ReplyStatus) {
    Start("hi_status = 0x5");
    std::array<u32, 1> record{kUnknownCommand | 0xFFu << 24};
    EXPECT_EQ(tundro_host_interface_command(Hw(), record.data(), 4, 10, true), TUNDRO_SUCCESS);
    u8 status = 0;
    EXPECT_EQ(tundro_get_hi_status(Hw(), &status), TUNDRO_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_EQ(status, 5);
    EXPECT_TRUE(Contains(Messages(), "Host interface error=5."));
}

TEST_F(TundroHostInterface, HeldManagementSemaphoreSendsNothing) {
    Start("swfw_firmware = 0x8000"); // the firmware's bit of the management resource
    std::array<u32, 1> record{kUnknownCommand | 0xFFu << 24};
    EXPECT_EQ(tundro_host_interface_command(Hw(), record.data(), 4, 10, true), TUNDRO_ERR_SWFW_SYNC);
    EXPECT_EQ(Commands(), 0u);
}

TEST(TundroHostInterfaceChecksum, MakesTheByteSumZero) {
    const u8 record[9] = {0xDD, 0x05, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(tundro_calculate_checksum(record, 9), 0x14);
    EXPECT_EQ(tundro_calculate_checksum(record, 0), 0);
    EXPECT_EQ(tundro_calculate_checksum(nullptr, 9), 0);
}

TEST_F(TundroHostInterface, DriverVersionReachesTheFirmware) {
    for (unsigned function : {0u, 1u}) {
        SCOPED_TRACE(function);
        Start("", "t102", function);
        EXPECT_EQ(tundro_set_fw_drv_ver(Hw(), 1, 2, 3, 4, 0, nullptr), TUNDRO_SUCCESS);
        EXPECT_EQ(Model().driverVersions(), 1u); // the firmware found the checksum right
        const auto& v = Model().driverVersion();
        EXPECT_EQ(v.function, function);
        const std::array<u8, 4> version{v.major, v.minor, v.build, v.sub};
        EXPECT_EQ(version, (std::array<u8, 4>{1, 2, 3, 4}));
        // The record's further dwords stay in the window: 00 04 03 02, 01 00 00 00.
        EXPECT_EQ(Model().registerValue(TUNDRO_HI_WINDOW + 4), 0x02030400u + function);
        EXPECT_EQ(Model().registerValue(TUNDRO_HI_WINDOW + 8), 0x00000001u);
    }
}

TEST_F(TundroHostInterface, DriverVersionRetriesOnlyTransportFailures) {
    struct Case {
        const char* keys;
        s32 status;
        unsigned commands;
    };
    const Case cases[] = {
        {"", TUNDRO_SUCCESS, 1},
        {"hi_status = 0x2", TUNDRO_ERR_HOST_INTERFACE_COMMAND, 1},
        {"hi_stuck = true", TUNDRO_ERR_HOST_INTERFACE_COMMAND, 4},
        {"hi_no_status_valid = true", TUNDRO_ERR_HOST_INTERFACE_COMMAND, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Start(c.keys);
        EXPECT_EQ(tundro_set_fw_drv_ver(Hw(), 1, 2, 3, 4, 0, nullptr), c.status);
        EXPECT_EQ(Commands(), c.commands);
        EXPECT_EQ(Model().registerValue(0x10160) & TUNDRO_SWFW_MNG, 0u);
    }
}

TEST_F(TundroHostInterface, DriverVersionOfTheSecondAndThirdGenerations) {
    for (const char* chip : {"t102", "t104"}) {
        SCOPED_TRACE(chip);
        Start("", chip);
        EXPECT_EQ(tundro_set_fw_drv_ver(Hw(), 1, 2, 3, 4, 0, nullptr), TUNDRO_SUCCESS);
        EXPECT_EQ(Model().driverVersions(), 1u);
    }
    // The first generation has no firmware to tell.
    Start("", "t101");
    EXPECT_EQ(tundro_set_fw_drv_ver(Hw(), 1, 2, 3, 4, 0, nullptr), TUNDRO_NOT_IMPLEMENTED);
}

} // namespace
