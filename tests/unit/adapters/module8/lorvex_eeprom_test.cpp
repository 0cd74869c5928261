// The shadow-RAM operations of the simulated 100-gigabit family through the operation table, and the wait
// for an NVM update's completion event.
#include "lorvex_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api_nvm.h"
#include "devicegen_i.h"
#include "module8/lorvex_eeprom.h"
#include "module8/shared/lorvex_nvm.h"

namespace lorvextest {
namespace {

class LorvexEepromTest : public LorvexTest {};

TEST_F(LorvexEepromTest, OperationsThatNeedFlashOwnershipAnswerNotImplemented) {
    BootOpen();
    std::vector<u16> image(0x8000);
    for (u32 i = 0; i < image.size(); i++) {
        image[i] = Model().word(i);
    }
    Model().clearCommands();
    u16 value = 0;
    u16 words[4] = {};
    u16 checksum = 0;
    std::vector<u16> update = image;
    update[0x300] = 0x1111;
    struct Row {
        const char* name;
        HWA_STATUS status;
    };
    const Row rows[] = {
        {"ReadEeprom16", HwaReadEeprom16(handle_, 0x15, &value)},
        {"ReadEepromBuffer16", HwaReadEepromBuffer16(handle_, 0, 4, words)},
        {"WriteEeprom16", HwaWriteEeprom16(handle_, 0x300, 0x2222)},
        {"UpdateEepromChecksum", HwaUpdateEepromChecksum(handle_)},
        {"VerifyEepromChecksum", HwaVerifyEepromChecksum(handle_)},
        {"CalculateEepromChecksum", HwaCalculateEepromChecksum(handle_, &checksum)},
        {"WriteZIzareId", HwaWriteZIzareId(handle_, 0x12345678)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.status, HWA_NOT_IMPLEMENTED) << row.name;
    }
    // The image writer stops at the first sector's ownership, with nothing written.
    EXPECT_EQ(HwaWriteSharedEepromImage(handle_, update.data(), static_cast<u32>(update.size()), FALSE, FALSE,
                                        nullptr),
              HWA_FLASH_WRITE_FAILED);
    EXPECT_TRUE(Model().commands().empty());
    for (u32 i = 0; i < image.size(); i++) {
        ASSERT_EQ(Model().word(i), image[i]) << i;
    }
}

TEST_F(LorvexEepromTest, SizePointerWordsProgrammingModeAndPartNumberWork) {
    BootOpen();
    u32 size = 0;
    EXPECT_EQ(HwaGetEepromSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 0x8000u);
    struct Row {
        u32 word;
        BOOLEAN pointer;
    };
    const Row rows[] = {{0x03, FALSE}, {0x04, TRUE},  {0x0F, TRUE}, {0x10, FALSE}, {0x16, TRUE},
                        {0x3A, TRUE},  {0x3F, FALSE}, {0x46, TRUE}, {0x47, FALSE}, {0x50, TRUE}};
    for (const Row& row : rows) {
        EXPECT_EQ(Adapter()->Functions.FamilyOperation7(handle_, row.word), row.pointer)
            << std::hex << row.word;
    }
    EXPECT_EQ(HwaGetNvmProgrammingMode(handle_), HWA_LORVEX_NVM_MODE_NORMAL);
    char text[32] = {};
    u32 length = sizeof(text);
    EXPECT_EQ(HwaReadPartNumberString(handle_, text, &length), HWA_SUCCESS);
    EXPECT_EQ(std::string(text), "L15-0001");
    Model().setWord(0x15, 0);
    EXPECT_EQ(HwaReadPartNumberString(handle_, text, &length), HWA_EEPROM_READ_FAILED);
    EXPECT_EQ(Said(Messages(), "ERROR: Failed to read Part Number string."), 1u);
}

// A function whose BARs are gone (cleared, or its decoding off) answers nothing: the device layer's
// liveness check tells it, and the shadow-RAM word and buffer reads and the part number fail, leaving
// the caller's words alone.
TEST_F(LorvexEepromTest, ADeadFunctionReadsNoShadowRamWords) {
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "BARs cleared" : "decoding off");
        BootOpen();
        EXPECT_EQ(_HwaDeviceAnswers(handle_), HWA_SUCCESS);
        if (clear) {
            kestrup_test::ClearBars(kPortBdf.bus, kPortBdf.device, kPortBdf.function);
        } else {
            kestrup_test::SilenceFunction(kPortBdf.bus, kPortBdf.device, kPortBdf.function);
        }
        EXPECT_EQ(_HwaDeviceAnswers(handle_), HWA_CANNOT_ACCESS_REGISTERS);
        u16 word = 0x1234;
        u16 words[4] = {1, 2, 3, 4};
        u16 count = 4;
        EXPECT_NE(lorvex_read_sr_word(Hw(), 0x10, &word), LORVEX_SUCCESS);
        EXPECT_NE(lorvex_read_sr_buf(Hw(), 0x10, &count, words), LORVEX_SUCCESS);
        EXPECT_EQ(word, 0x1234);
        EXPECT_EQ(words[0], 1);
        EXPECT_EQ(words[3], 4);
        char text[32] = {};
        u32 length = sizeof(text);
        EXPECT_EQ(HwaReadPartNumberString(handle_, text, &length), HWA_EEPROM_READ_FAILED);
    }
}

TEST_F(LorvexEepromTest, CompletionWaitMatchesTheUpdatesEvent) {
    // 800 empty polls of 2 + 100 ms; past them pending events are drained 4096 rounds of 2 ms at most.
    constexpr u64 kIdleMs = 800u * 102u;
    constexpr u64 kDrainMs = 4096u * 2u;
    struct Row {
        const char* keys;
        u16 waitLength; // the length the wait looks for (the update writes 2 bytes)
        HWA_STATUS status;
        u64 minMs; // virtual time the wait takes at least
        u64 maxMs; // ... and below
    };
    const Row rows[] = {
        {"", 2, HWA_SUCCESS, 0, kIdleMs},
        // Events keep coming for more than 800 polls: the wait goes on and finds the update's.
        {"foreign_events = 1000", 2, HWA_SUCCESS, 0, kIdleMs},
        // A firmware that posts other events for 200 s holds the wait no longer than its time bound.
        {"foreign_events = 100000", 2, HWA_ADMIN_QUEUE_COMMAND_FAILED, kIdleMs, kIdleMs + kDrainMs + 100},
        // Another length is not the update's event.
        {"", 4, HWA_ADMIN_QUEUE_COMMAND_FAILED, kIdleMs, kIdleMs + 102},
        {"completion_missing = true", 2, HWA_ADMIN_QUEUE_COMMAND_FAILED, kIdleMs, kIdleMs + 102},
        // The update's event reports a failure: that is the answer, at once.
        {"completion_error = true", 2, HWA_ADMIN_QUEUE_COMMAND_FAILED, 0, kIdleMs},
    };
    for (const Row& row : rows) {
        BootOpen(row.keys);
        const u16 value = 0x0BAD;
        ASSERT_EQ(lorvex_aq_update_nvm(Hw(), 0, 0x600, 2, const_cast<u16*>(&value), TRUE, nullptr),
                  LORVEX_SUCCESS);
        const u64 start = NowNs();
        (void)Messages();
        EXPECT_EQ(_HwaLorvexWaitForNvmCommandCompletion(handle_, 0, 0x600, row.waitLength), row.status)
            << row.keys;
        const u64 waitedMs = (NowNs() - start) / 1000000;
        EXPECT_GE(waitedMs, row.minMs) << row.keys;
        EXPECT_LT(waitedMs, row.maxMs) << row.keys;
        if (row.status != HWA_SUCCESS) {
            EXPECT_EQ(Said(Messages(), "ERROR: Failed to confirm CQ NVM cmd 0xC86A0A02 - "), 1u) << row.keys;
        }
    }
}

TEST_F(LorvexEepromTest, CompletionWaitGivesUpOnAQueueThatOnlyFails) {
    BootOpen();
    // The receive ring is down: every receive fails, none is "no work".
    EXPECT_EQ(lorvex_shutdown_rq(Hw()), LORVEX_SUCCESS);
    const u64 start = NowNs();
    EXPECT_EQ(_HwaLorvexWaitForNvmCommandCompletion(handle_, 0, 0, 2), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_LT(NowNs() - start, 1000000000ull);
    EXPECT_EQ(Said(Messages(), "ERROR: SC error -104 on CQ"), HWA_LORVEX_NVM_WAIT_FAILURE_LIMIT);
}

} // namespace
} // namespace lorvextest
