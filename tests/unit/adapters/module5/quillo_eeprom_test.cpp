// The shadow RAM as the 40-gigabit adapter's EEPROM, against the simulated controller: an adapter opened
// with the update tool's flags, its SR read and written through the device API and the firmware's NVM
// commands, the completion events, the checksum the firmware commits, and the blank-NVM register path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_blank_flash.h"
#include "module5/quillo_eeprom.h"
#include "module5/quillo_i.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_aq_nvm.h"
#include "module5/shared/quillo_nvm.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo.h"
#include "quillo_base_driver_fixture.h"
#include "quillo_board.h"
#include "quillo_open_fixture.h"
#include "test_machine.h"

// Named, so that its constants do not meet those of the other sources of a unity batch.
namespace quillo_eeprom_test {
namespace {

using hwasim::quillo::AqSet;
using hwasim::quillo::CommandRecord;
using hwasim::quillo::NvmEventFault;
using hwasim::quillo::QuilloModel;

constexpr u32 kSrWords = 32768;
constexpr u32 kSmallSrWords = 2048;
constexpr u16 kRequestResource = 0x0008;
constexpr u16 kNvmUpdate = 0x0703;
constexpr u16 kChecksumWord = 0x3F;

class QuilloEeprom : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloEeprom() : QuilloOpenAdapterTest(HWA_DEBUG_EEPROM | HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS) {}

    // The board's flash with these SR words (the default image when none).
    void Open(const std::string& keys = "", const std::map<u32, u16>& words = {},
              u16 device = QUILLO_DEV_ID_NVM_CONFIG_A) {
        std::optional<std::vector<u8>> image;
        if (!words.empty()) {
            image = kestrup_test::QuilloFlashWith(words);
        }
        QuilloOpenAdapterTest::Open(keys, std::move(image), device);
    }
    // The same with a small SR, for the tests that sum it again and again.
    void OpenSmall(const std::string& keys = "", const std::map<u32, u16>& words = {}) {
        std::optional<std::vector<u8>> image;
        if (!words.empty()) {
            image = kestrup_test::QuilloFlashWith(words, kSmallSrWords);
        }
        QuilloOpenAdapterTest::Open("sr_words = " + std::to_string(kSmallSrWords) + "\n" + keys,
                                    std::move(image));
    }

    static std::vector<u16> CommittedBank() {
        const auto flash = Model().flash();
        const u32 base = (u32)Model().activeBank() * hwasim::quillo::nvm::kBankBytes;
        std::vector<u16> sr(Model().shadowRam().size());
        for (u32 i = 0; i < sr.size(); i++) {
            sr[i] = (u16)(flash[base + 2 * i] | flash[base + 2 * i + 1] << 8);
        }
        return sr;
    }
};

// ---- size and reads ----

// The size comes from the NVM set-up and fills the adapter's EEPROM description; the last word reads, the
// word after it is refused before any ownership is asked for; each read gives the Tools queue back.
TEST_F(QuilloEeprom, SizeAndWordReadsAtTheEdge) {
    ASSERT_NO_FATAL_FAILURE(Open());
    u32 size = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, kSrWords);
    const HWA_EEPROM_INFO& info = _HwaAdapterOf(handle_)->EepromInfo;
    EXPECT_EQ(info.SizeInWords, kSrWords);
    EXPECT_EQ(info.Kind, 2u);
    EXPECT_EQ(info.Present, 1);
    EXPECT_EQ(info.Detected, 1);

    u16 value = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, size - 1, &value), HWA_SUCCESS);
    EXPECT_EQ(value, Model().srWord(size - 1));
    EXPECT_EQ(CommandsOf(kRequestResource).size(), 1u);
    EXPECT_EQ(ToolsReferences(), 0);

    Model().clearCommands();
    EXPECT_EQ(HwaReadEeprom16(handle_, size, &value), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Model().commands().empty()) << "no ownership for a word beyond the SR";
    EXPECT_TRUE(Said("_HwaQuilloReadShadowRam16: Offset is beyond Shadow RAM limit."));
    EXPECT_EQ(HwaReadEeprom16(handle_, 0, nullptr), HWA_PARAMETER_INVALID);
}

// Without EEPROM access the SR is not there for the caller: size 0 with the message, and every word then
// lies beyond it.
TEST_F(QuilloEeprom, WithoutEepromAccessTheSizeIsZero) {
    ASSERT_NO_FATAL_FAILURE(Open());
    _HwaAdapterOf(handle_)->InitFlags = HWA_INIT_FLAG_FLASH;
    u32 size = 99;
    EXPECT_EQ(_HwaQuilloGetShadowRamSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(Said("_HwaQuilloGetShadowRamSize: Access to the Shadow RAM (aka EEPROM) was not initialized. "
                     "Use the proper init level."));
    u16 value = 0;
    EXPECT_EQ(_HwaQuilloReadShadowRam16(handle_, 0, &value), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloGetShadowRamSize(handle_, nullptr), HWA_PARAMETER_INVALID);
    _HwaAdapterOf(handle_)->InitFlags = kToolFlags;
}

TEST_F(QuilloEeprom, BufferReadRanges) {
    ASSERT_NO_FATAL_FAILURE(Open());
    std::vector<u16> words(8, 0xEEEE);
    struct Case {
        const char* name;
        u32 first;
        u32 count;
        HWA_STATUS status;
    };
    const Case cases[] = {
        {"up to the last word", kSrWords - 8, 8, HWA_SUCCESS},
        {"count 0", 0, 0, HWA_PARAMETER_INVALID},
        {"one beyond", kSrWords - 7, 8, HWA_PARAMETER_INVALID},
        // The end of this range wraps to 1 in 32 bits; it must not be read as word 0xFFFF and 0.
        {"wrapping range", 0xFFFFFFFFu, 2, HWA_PARAMETER_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model().clearCommands();
        EXPECT_EQ(HwaReadEepromBuffer16(handle_, c.first, c.count, words.data()), c.status);
        EXPECT_EQ(Model().commands().empty(), c.status != HWA_SUCCESS);
    }
    for (u32 i = 0; i < 8; i++) {
        EXPECT_EQ(words[i], Model().srWord(kSrWords - 8 + i)) << i;
    }
    EXPECT_EQ(HwaReadEepromBuffer16(handle_, 0, 1, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(ToolsReferences(), 0);
}

// A read the SR control register never finishes is a failed read, whatever the release says afterwards.
TEST_F(QuilloEeprom, FailedSharedCodeReadIsAReadFailure) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Model().knobs().srctlStuck = true;
    u16 value = 0;
    EXPECT_EQ(HwaReadEeprom16(handle_, 0x10, &value), HWA_EEPROM_READ_FAILED);
    EXPECT_TRUE(Said("_HwaQuilloReadShadowRam16: Failed to read the Shadow RAM word 0x10"));
    std::vector<u16> words(4);
    EXPECT_EQ(HwaReadEepromBuffer16(handle_, 0x10, 4, words.data()), HWA_EEPROM_READ_FAILED);
    EXPECT_EQ(ToolsReferences(), 0);
    EXPECT_EQ(Model().nvmHolder(), hwasim::quillo::NvmHolder::Free);
}

// A device that stops answering in the middle of a read through the SR control register: its all-ones
// control value is no "done" and its all-ones data no words; the buffer read and the checksum built on
// the same reads fail instead of answering 0xFFFF words.
TEST_F(QuilloEeprom, DeviceGoneDuringSrctlReadsIsAFailure) {
    struct Case {
        const char* name;
        std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> call;
    };
    const Case cases[] = {
        {"buffer read",
         [](HWA_ADAPTER_HANDLE h) {
             std::vector<u16> words(kSrWords);
             return HwaReadEepromBuffer16(h, 0, kSrWords, words.data());
         }},
        {"checksum",
         [](HWA_ADAPTER_HANDLE h) {
             u16 checksum = 0;
             return HwaCalculateEepromChecksum(h, &checksum);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open());
        hwasim::VirtualClock& clock = hwahost::sim::CurrentMachine().clock();
        clock.schedule(clock.nowNs() + 200'000,
                       [] { kestrup_test::SilenceFunction(Port().bus, Port().device, Port().function); });
        EXPECT_NE(c.call(handle_), HWA_SUCCESS);
    }
}

// ---- writes ----

TEST_F(QuilloEeprom, WordWritesAndTheirRefusals) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x120, 0xA55A), HWA_SUCCESS);
    EXPECT_EQ(Model().srWord(0x120), 0xA55A);
    const auto updates = CommandsOf(kNvmUpdate);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].descriptor[16], 0) << "not the last command: nothing committed";
    EXPECT_EQ(updates[0].descriptor[17], 0);
    EXPECT_EQ(Get16(updates[0], 18), 2);
    EXPECT_EQ(Get32(updates[0], 20), 0x240u);
    EXPECT_EQ(Get16(CommandsOf(kRequestResource)[0], 18), 2) << "write ownership";

    const u16 before = Model().srWord(0x41);
    EXPECT_EQ(HwaWriteEeprom16(handle_, 0x41, 0x1234), HWA_READ_ONLY_WORD_WRITE_FAILED);
    EXPECT_EQ(Model().srWord(0x41), before);
    EXPECT_TRUE(Said("_HwaQuilloWriteShadowRam16: Failed to write the Shadow RAM RO word 0x41"));
    EXPECT_EQ(HwaWriteEeprom16(handle_, kSrWords, 0), HWA_PARAMETER_INVALID);

    // Another refusal is a write failure.
    Model().knobs().aqFault = hwasim::quillo::AqFault::Retval;
    Model().knobs().aqFaultOpcode = kNvmUpdate;
    Model().knobs().aqFaultRetval = 14;
    EXPECT_EQ(HwaWriteEeprom16(handle_, 0x121, 0x1111), HWA_EEPROM_WRITE_FAILURE);
    EXPECT_TRUE(Said("_HwaQuilloWriteShadowRam16: Failed to write the Shadow RAM word 0x121"));
    EXPECT_EQ(ToolsReferences(), 0);
    EXPECT_EQ(Model().nvmHolder(), hwasim::quillo::NvmHolder::Free);
}

// 5000 words from word 0x100 go as pieces of 2048, 2048 and 904 words, each under its own ownership and
// followed by its own completion; the words land in the SR.
TEST_F(QuilloEeprom, BufferWriteInPiecesOf2048Words) {
    ASSERT_NO_FATAL_FAILURE(Open());
    std::vector<u16> words(5000);
    for (u32 i = 0; i < words.size(); i++) {
        words[i] = (u16)(0x3000 + i);
    }
    ASSERT_EQ(HwaWriteEepromBuffer16(handle_, 0x100, (u32)words.size(), words.data()), HWA_SUCCESS);
    const auto updates = CommandsOf(kNvmUpdate);
    ASSERT_EQ(updates.size(), 3u);
    const std::pair<u32, u16> pieces[] = {{0x200, 4096}, {0x200 + 4096, 4096}, {0x200 + 8192, 1808}};
    for (u32 p = 0; p < 3; p++) {
        EXPECT_EQ(Get32(updates[p], 20), pieces[p].first) << p;
        EXPECT_EQ(Get16(updates[p], 18), pieces[p].second) << p;
        EXPECT_EQ(updates[p].descriptor[16], 0) << p;
    }
    EXPECT_EQ(CommandsOf(kRequestResource).size(), 3u);
    for (u32 i = 0; i < words.size(); i++) {
        ASSERT_EQ(Model().srWord(0x100 + i), words[i]) << i;
    }
    EXPECT_EQ(ToolsReferences(), 0);

    // A first completion that names another place ends the write after its piece.
    ASSERT_NO_FATAL_FAILURE(Open("nvm_event_fault = \"wrong-offset\"\nnvm_event_fault_count = 1"));
    EXPECT_EQ(HwaWriteEepromBuffer16(handle_, 0x100, (u32)words.size(), words.data()),
              HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(CommandsOf(kNvmUpdate).size(), 1u);
    EXPECT_EQ(ToolsReferences(), 0);
}

// A piece holding read-only words is refused whole; it is then written word by word, the read-only words
// left as they were, and the write succeeds.
TEST_F(QuilloEeprom, RefusedPieceGoesWordByWordAroundReadOnlyWords) {
    ASSERT_NO_FATAL_FAILURE(Open());
    std::vector<u16> before(16);
    for (u32 i = 0; i < 16; i++) {
        before[i] = Model().srWord(0x38 + i);
    }
    std::vector<u16> words(16);
    for (u32 i = 0; i < 16; i++) {
        words[i] = (u16)(0x7700 + i);
    }
    ASSERT_EQ(HwaWriteEepromBuffer16(handle_, 0x38, 16, words.data()), HWA_SUCCESS);
    const auto updates = CommandsOf(kNvmUpdate);
    ASSERT_EQ(updates.size(), 17u) << "the piece, then each word";
    EXPECT_EQ(Get16(updates[0], 18), 32);
    EXPECT_EQ(updates[0].retval, 1);
    for (u32 i = 0; i < 16; i++) {
        const u32 word = 0x38 + i;
        EXPECT_EQ(Model().srWord(word), word < 0x40 ? words[i] : before[i]) << word;
    }
    EXPECT_EQ(ToolsReferences(), 0);
}

TEST_F(QuilloEeprom, BufferWriteChecks) {
    ASSERT_NO_FATAL_FAILURE(Open());
    std::vector<u16> words(kSrWords + 1, 0);
    struct Case {
        const char* name;
        u32 first;
        u32 count;
        HWA_STATUS status;
    };
    const Case cases[] = {
        {"larger than the SR", 0, kSrWords + 1, HWA_PARAMETER_INVALID},
        {"first beyond", kSrWords, 1, HWA_EEPROM_INDEX_BAD},
        {"end beyond", kSrWords - 1, 2, HWA_EEPROM_INDEX_BAD},
        {"count 0", 5, 0, HWA_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model().clearCommands();
        // The operation itself: the device API already refuses a count of 0.
        EXPECT_EQ(_HwaQuilloWriteShadowRamBuffer16(handle_, c.first, c.count, words.data()), c.status);
        EXPECT_TRUE(Model().commands().empty());
    }
    EXPECT_EQ(_HwaQuilloWriteShadowRamBuffer16(handle_, 5, 1, nullptr), HWA_PARAMETER_INVALID);
}

// The completion must echo the update; the wrong one, a missing one and an error event each fail the
// write with their status.
TEST_F(QuilloEeprom, CompletionEventMustEchoTheUpdate) {
    struct Case {
        NvmEventFault fault;
        HWA_STATUS status;
    };
    const Case cases[] = {
        {NvmEventFault::WrongOffset, HWA_ADMIN_QUEUE_COMMAND_FAILED},
        {NvmEventFault::WrongLength, HWA_ADMIN_QUEUE_COMMAND_FAILED},
        {NvmEventFault::WrongModule, HWA_ADMIN_QUEUE_COMMAND_FAILED},
        {NvmEventFault::Error, HWA_ADMIN_QUEUE_COMMAND_FAILED},
        {NvmEventFault::Missing, HWA_ADMIN_QUEUE_COMMAND_TIMEOUT},
    };
    ASSERT_NO_FATAL_FAILURE(Open());
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.fault);
        Model().knobs().nvmEventFault = c.fault;
        Model().knobs().nvmEventFaultCount = 0;
        (void)Messages();
        EXPECT_EQ(HwaWriteEeprom16(handle_, 0x130, 0x4242), c.status);
        EXPECT_TRUE(Said("Function _HwaQuilloWaitForUpdateNvmCompletion returned error"));
        EXPECT_EQ(ToolsReferences(), 0);
    }
}

// A completion of module 14 (the NVM bank module, pointer word 0x42) carries the reset level the update
// needs in byte 16.
TEST_F(QuilloEeprom, Module14CompletionSetsTheResetLevel) {
    const std::pair<const char*, u32> cases[] = {
        {"0", HWA_QUILLO_RESET_POWER_CYCLE}, {"1", HWA_QUILLO_RESET_REBOOT}, {"7", HWA_QUILLO_RESET_NONE}};
    for (const auto& [level, expected] : cases) {
        SCOPED_TRACE(level);
        ASSERT_NO_FATAL_FAILURE(Open(std::string("bank_reset_level = ") + level, {{0x42, 0x8040}}));
        Interface()->PostUpdateResetLevel = 99;
        quillo_hw* hw = &Interface()->head.hw;
        ASSERT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), HWA_SUCCESS);
        u8 data[16] = {};
        ASSERT_EQ(quillo_aq_update_nvm(hw, 0x42, 0x20, sizeof(data), data, FALSE, 0, NULL), QUILLO_STATUS_OK);
        EXPECT_EQ(_HwaQuilloWaitForUpdateNvmCompletion(handle_, 14, 0x42, 0x20, sizeof(data)), HWA_SUCCESS);
        EXPECT_EQ(_HwaQuilloGetPostUpdateResetLevel(handle_), expected);
        (void)HwaReleaseFlashOwnership(handle_);
    }
    // Another module's completion leaves the level alone.
    ASSERT_NO_FATAL_FAILURE(Open("bank_reset_level = 0", {{0x42, 0x8040}}));
    ASSERT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), HWA_SUCCESS);
    u8 data[4] = {};
    ASSERT_EQ(quillo_aq_update_nvm(&Interface()->head.hw, 0x42, 0, 4, data, FALSE, 0, NULL),
              QUILLO_STATUS_OK);
    EXPECT_EQ(_HwaQuilloWaitForUpdateNvmCompletion(handle_, 13, 0x42, 0, 4), HWA_SUCCESS);
    EXPECT_EQ(_HwaQuilloGetPostUpdateResetLevel(handle_), HWA_QUILLO_RESET_NONE);
    (void)HwaReleaseFlashOwnership(handle_);
}

// ---- checksum ----

// The checksum goes as word 0x3F with the last-command flag, which makes the firmware commit the SR; when
// the commit itself changes a word the sum is written once more. Either way the committed bank verifies.
TEST_F(QuilloEeprom, ChecksumUpdateOnceWhenStableTwiceOtherwise) {
    const std::pair<const char*, size_t> cases[] = {
        {"", 1}, {"commit_stamp_word = 0x30\ncommit_stamp_value = 0x42", 2}};
    for (const auto& [keys, writes] : cases) {
        SCOPED_TRACE(keys);
        ASSERT_NO_FATAL_FAILURE(OpenSmall(keys, {{0x30, 0x1111}}));
        // (outside the two areas the sum leaves out, 0x200 and 0x400 on this image)
        ASSERT_EQ(HwaWriteEeprom16(handle_, 0x700, 0xBEEF), HWA_SUCCESS);
        EXPECT_EQ(HwaVerifyEepromChecksum(handle_), HWA_MNG_CRC_CALCULATION_FAILED);
        Model().clearCommands();
        ASSERT_EQ(HwaUpdateEepromChecksum(handle_), HWA_SUCCESS);
        const auto updates = CommandsOf(kNvmUpdate);
        ASSERT_EQ(updates.size(), writes);
        for (const CommandRecord& u : updates) {
            EXPECT_EQ(Get32(u, 20), 0x7Eu);
            EXPECT_EQ(Get16(u, 18), 2);
            EXPECT_EQ(u.descriptor[16] & 1, 1) << "the last command";
        }
        EXPECT_EQ(HwaVerifyEepromChecksum(handle_), HWA_SUCCESS);
        const std::vector<u16> bank = CommittedBank();
        EXPECT_EQ(bank[0x700], 0xBEEF);
        EXPECT_EQ(bank[kChecksumWord], QuilloModel::ChecksumOf(bank));
        u16 computed = 0;
        ASSERT_EQ(HwaCalculateEepromChecksum(handle_, &computed), HWA_SUCCESS);
        EXPECT_EQ(computed, Model().srWord(kChecksumWord));
        EXPECT_EQ(ToolsReferences(), 0);
    }
}

// The words written reach the flash only with the checksum's commit, which the firmware makes into the
// other bank. Power lost at any flash cycle of that commit leaves one valid bank whose checksum holds:
// the old words or the new, every other word as it was.
TEST_F(QuilloEeprom, PowerCutDuringTheCommitLeavesABankThatVerifies) {
    constexpr u32 kWords = kSmallSrWords;
    constexpr u32 kWord = 0x100;
    auto validBank = [&](std::vector<u16>* words) {
        const auto flash = Model().flash();
        for (u32 bank : {0u, 1u}) {
            const u32 base = bank * hwasim::quillo::nvm::kBankBytes;
            if ((flash[base] & 0xC0) == 0x40) {
                words->assign(kWords, 0);
                for (u32 i = 0; i < kWords; i++) {
                    (*words)[i] = (u16)(flash[base + 2 * i] | flash[base + 2 * i + 1] << 8);
                }
                return true;
            }
        }
        return false;
    };
    // How many flash cycles one commit takes.
    ASSERT_NO_FATAL_FAILURE(OpenSmall());
    std::vector<u16> original;
    ASSERT_TRUE(validBank(&original));
    const u16 fresh = (u16)~original[kWord];
    ASSERT_EQ(HwaWriteEeprom16(handle_, kWord, fresh), HWA_SUCCESS);
    const u64 before = Model().powerCut().cycles();
    ASSERT_EQ(HwaUpdateEepromChecksum(handle_), HWA_SUCCESS);
    const u64 commitCycles = Model().powerCut().cycles() - before;
    ASSERT_GT(commitCycles, 2u);

    for (u64 cut = 1; cut <= commitCycles; cut++) {
        SCOPED_TRACE(cut);
        ASSERT_NO_FATAL_FAILURE(OpenSmall());
        ASSERT_EQ(HwaWriteEeprom16(handle_, kWord, fresh), HWA_SUCCESS);
        Model().powerCut().arm(cut);
        (void)HwaUpdateEepromChecksum(handle_);
        ASSERT_TRUE(Model().powerCut().lost());
        std::vector<u16> bank;
        ASSERT_TRUE(validBank(&bank)) << "no valid bank";
        EXPECT_EQ(bank[kChecksumWord], QuilloModel::ChecksumOf(bank));
        EXPECT_TRUE(bank[kWord] == original[kWord] || bank[kWord] == fresh);
        for (u32 i = 1; i < kWords; i++) {
            if (i != kWord && i != kChecksumWord) {
                ASSERT_EQ(bank[i], original[i]) << "word " << i;
            }
        }
    }
}

TEST_F(QuilloEeprom, ChecksumFailures) {
    ASSERT_NO_FATAL_FAILURE(OpenSmall());
    // A checksum write the firmware refuses commits nothing.
    const int bank = Model().activeBank();
    Model().knobs().aqFault = hwasim::quillo::AqFault::Retval;
    Model().knobs().aqFaultOpcode = kNvmUpdate;
    Model().knobs().aqFaultRetval = 14;
    EXPECT_EQ(HwaUpdateEepromChecksum(handle_), HWA_EEPROM_WRITE_FAILURE);
    EXPECT_TRUE(Said("ERROR: Failed to update checksum"));
    EXPECT_EQ(Model().activeBank(), bank);
    Model().knobs().aqFault = hwasim::quillo::AqFault::None;
    // A sum that cannot be read.
    Model().knobs().srctlStuck = true;
    u16 checksum = 0;
    EXPECT_EQ(HwaCalculateEepromChecksum(handle_, &checksum), HWA_MNG_CRC_CALCULATION_FAILED);
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), HWA_MNG_CRC_CALCULATION_FAILED);
    EXPECT_EQ(HwaUpdateEepromChecksum(handle_), HWA_EEPROM_WRITE_FAILURE);
    EXPECT_EQ(Model().activeBank(), bank);
    EXPECT_EQ(ToolsReferences(), 0);
}

// ---- versions, ZIzare id, pointer words ----

TEST_F(QuilloEeprom, VersionStringsAndMapVersion) {
    ASSERT_NO_FATAL_FAILURE(Open("", {{0x18, 0x1234}, {0x29, 0x2011}, {0x2B, 0xFFFF}}));
    char text[HWA_QUILLO_NVM_VERSION_TEXT] = {};
    ASSERT_EQ(HwaGetNvmVersionString(handle_, text), HWA_SUCCESS);
    EXPECT_STREQ(text, "1.34 MAP2.11");
    std::memset(text, 0, sizeof(text));
    ASSERT_EQ(HwaGetNvmMapVersionString(handle_, nullptr, 0, text), HWA_SUCCESS);
    EXPECT_STREQ(text, "1.34 MAP2.11");

    std::vector<u16> image(0x40, 0);
    image[0x18] = 0x5107;
    image[0x29] = 0xFFFF;
    image[0x2B] = 0x0003;
    ASSERT_EQ(HwaGetNvmMapVersionString(handle_, image.data(), (u32)image.size(), text), HWA_SUCCESS);
    EXPECT_STREQ(text, "5.07 MAPf.ff");
    EXPECT_EQ(HwaGetNvmMapVersionString(handle_, image.data(), 0x20, text), HWA_EEPROM_INDEX_BAD);

    u16 map = 0;
    u16 layout = 0x5555;
    EXPECT_EQ(_HwaQuilloGetNvmMapVersion(handle_, &map, &layout, image.data(), (u32)image.size()),
              HWA_FLASH_INDEX_BAD);
    EXPECT_EQ(layout, 0x5555) << "not read after the failure";
    EXPECT_TRUE(Said("ERROR: Failed to read recognize NVM map version"));
    EXPECT_EQ(_HwaQuilloGetNvmMapVersion(handle_, &map, &layout, nullptr, 0), HWA_SUCCESS);
    EXPECT_EQ(map, 0x2011);
    EXPECT_EQ(layout, 0) << "an erased word 0x2B";
    EXPECT_EQ(_HwaQuilloGetNvmMapVersion(handle_, nullptr, &layout, image.data(), (u32)image.size()),
              HWA_SUCCESS);
    EXPECT_EQ(layout, 3);
    EXPECT_EQ(_HwaQuilloGetNvmMapVersion(handle_, nullptr, nullptr, nullptr, 0), HWA_PARAMETER_INVALID);
}

// The NVM word reader takes an image's word when given one; with a blank NVM it reads the valid bank in
// the flash (bank 1 here), and never past that bank; otherwise the SR.
TEST_F(QuilloEeprom, NvmWordReaderSources) {
    std::vector<u8> flash = kestrup_test::QuilloFlashWith({{0x18, 0x2222}});
    std::copy(flash.begin(), flash.begin() + 0x10000, flash.begin() + 0x10000);
    flash[0] = 0xC0; // bank 0 not valid
    ASSERT_NO_FATAL_FAILURE(QuilloOpenAdapterTest::Open("debug_firmware = true", flash));
    ASSERT_EQ(HwaWriteFlash8(handle_, 0x10000 + 2 * 0x18, 0x20), HWA_SUCCESS); // the flash's word only
    u16 value = 0;
    ASSERT_EQ(_HwaQuilloReadNvmWord(handle_, 0x18, &value, nullptr, 0), HWA_SUCCESS);
    EXPECT_EQ(value, 0x2222) << "the SR";
    const u16 image[] = {1, 2, 3};
    ASSERT_EQ(_HwaQuilloReadNvmWord(handle_, 2, &value, image, 3), HWA_SUCCESS);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(_HwaQuilloReadNvmWord(handle_, 3, &value, image, 3), HWA_EEPROM_INDEX_BAD);

    Interface()->head.hw.nvm.blank_nvm_mode = 1;
    ASSERT_EQ(_HwaQuilloReadNvmWord(handle_, 0x18, &value, nullptr, 0), HWA_SUCCESS);
    EXPECT_EQ(value, 0x2220) << "the valid bank in the flash";
    value = 0x5555;
    EXPECT_EQ(_HwaQuilloReadNvmWord(handle_, 0x8000, &value, nullptr, 0), HWA_EEPROM_INDEX_BAD);
    EXPECT_EQ(value, 0x5555);
    Interface()->head.hw.nvm.blank_nvm_mode = 0;
}

TEST_F(QuilloEeprom, ZIzareIdReadAndWrite) {
    ASSERT_NO_FATAL_FAILURE(OpenSmall("", {{0x2D, 0x5678}, {0x2E, 0x1234}}));
    u32 id = 0;
    ASSERT_EQ(HwaReadZIzareId(handle_, &id), HWA_SUCCESS);
    EXPECT_EQ(id, 0x12345678u);

    ASSERT_EQ(HwaWriteZIzareId(handle_, 0xCAFEBEEF), HWA_SUCCESS);
    EXPECT_EQ(Model().srWord(0x2D), 0xBEEF);
    EXPECT_EQ(Model().srWord(0x2E), 0xCAFE);
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), HWA_SUCCESS);
    const std::vector<u16> bank = CommittedBank();
    EXPECT_EQ(bank[0x2E], 0xCAFE);
    EXPECT_EQ(bank[kChecksumWord], QuilloModel::ChecksumOf(bank));

    // A word that cannot be read is a failure, and no id is made of it.
    Model().knobs().srctlStuck = true;
    id = 7;
    EXPECT_EQ(HwaReadZIzareId(handle_, &id), HWA_EEPROM_READ_FAILED);
    EXPECT_EQ(id, 7u);
}

TEST_F(QuilloEeprom, PointerWordsByMacType) {
    struct Case {
        u16 device;
        u32 word;
        BOOLEAN pointer;
    };
    const Case cases[] = {
        {QUILLO_DEV_ID_NVM_CONFIG_A, 0x03, TRUE},  {QUILLO_DEV_ID_G2_QSFP, 0x03, FALSE},
        {QUILLO_DEV_ID_NVM_CONFIG_A, 0x3E, FALSE}, {QUILLO_DEV_ID_G2_QSFP, 0x3E, FALSE},
        {QUILLO_DEV_ID_NVM_CONFIG_A, 0x4E, TRUE},  {QUILLO_DEV_ID_G2_QSFP, 0x46, TRUE},
        {QUILLO_DEV_ID_G2_QSFP, 0x10, FALSE},
    };
    for (u16 device : {QUILLO_DEV_ID_NVM_CONFIG_A, QUILLO_DEV_ID_G2_QSFP}) {
        ASSERT_NO_FATAL_FAILURE(Open("", {}, device));
        for (const Case& c : cases) {
            if (c.device == device) {
                EXPECT_EQ(_HwaAdapterOf(handle_)->Functions.FamilyOperation7(handle_, c.word), c.pointer)
                    << std::hex << device << " " << c.word;
            }
        }
    }
    u32 value = 0;
    EXPECT_EQ(_HwaAdapterOf(handle_)->PrivateFunctions->GetValue(&value), HWA_SUCCESS);
    EXPECT_EQ(value, 52u);
}

// ---- base driver ----

// The base-driver forms check what they are asked before handing it to the driver, whose requests answer
// "Not Implemented" in this library; the verify sums the SR the adapter's reads give.
TEST_F(QuilloEeprom, BaseDriverFormsCheckBeforeAsking) {
    ASSERT_NO_FATAL_FAILURE(OpenSmall());
    u16 value = 0;
    std::vector<u16> words(4);
    EXPECT_EQ(_HwaQuilloBaseDriverReadEeprom16(handle_, 0, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Said("Error: Invalid parameter."));
    EXPECT_EQ(_HwaQuilloBaseDriverReadEeprom16(handle_, kSmallSrWords, &value), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Said("Error: Offset is beyond Eeprom/Shadow RAM limit."));
    EXPECT_EQ(_HwaQuilloBaseDriverReadEeprom16(handle_, 0, &value), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_HwaQuilloBaseDriverReadEepromBuffer16(handle_, kSmallSrWords - 3, 4, words.data()),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloBaseDriverReadEepromBuffer16(handle_, 0, 4, words.data()), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_HwaQuilloBaseDriverWriteEeprom16(handle_, kSmallSrWords, 0), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloBaseDriverWriteEeprom16(handle_, 0x100, 0), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_HwaQuilloBaseDriverUpdateEepromChecksum(handle_), HWA_NOT_IMPLEMENTED);
    EXPECT_TRUE(Said("Error: EEPROM checksum update."));
    EXPECT_TRUE(CommandsOf(kNvmUpdate).empty()) << "nothing reached the firmware";

    _HwaSetDebugMask(HWA_DEBUG_FUNCTION_ENTRY);
    (void)Messages();
    EXPECT_EQ(_HwaQuilloBaseDriverVerifyShadowRamSwChecksum(handle_), HWA_SUCCESS);
    EXPECT_TRUE(Said("Entering _HwaQuilloBaseDriverVerifyShadowRamSwChecksum."));
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x700, (u16)~Model().srWord(0x700)), HWA_SUCCESS);
    EXPECT_EQ(_HwaQuilloBaseDriverVerifyShadowRamSwChecksum(handle_), HWA_MNG_CRC_CALCULATION_FAILED);
}

// With a base driver connected the table's shadow-RAM operations are the driver's: words read (asked again
// while the driver is busy) and written with the wait for the driver after each, buffers read as module 0
// in pages that end at 4 KB boundaries of the flash, and the checksum updated by the driver and verified by
// summing what it reads back. A word the driver took but whose writing it never reports done is a failed
// write; a checksum update that does not verify even at the second try is a failed update.
TEST_F(QuilloEeprom, BaseDriverShadowRamReachesTheDriver) {
    ASSERT_NO_FATAL_FAILURE(Open());
    quillotest::FakeBaseDriver driver(handle_, 0x10000);
    driver.FlashHoldsShadowRam();
    const u32 commands = (u32)CommandsOf(kNvmUpdate).size();

    u16 value = 0;
    driver.busyAnswers = 2;
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x18, &value), HWA_SUCCESS);
    EXPECT_EQ(value, driver.shadowRam[0x18]);
    EXPECT_EQ(driver.busyAnswers, 0u);

    std::vector<u16> words(0x20);
    driver.reads.clear();
    ASSERT_EQ(HwaReadEepromBuffer16(handle_, 0x7F0, (u32)words.size(), words.data()), HWA_SUCCESS);
    EXPECT_EQ(words, std::vector<u16>(driver.shadowRam.begin() + 0x7F0, driver.shadowRam.begin() + 0x810));
    std::vector<std::pair<u32, u32>> pages;
    for (const quillotest::BaseDriverRead& r : driver.reads) {
        pages.emplace_back(r.offset, r.length);
    }
    EXPECT_EQ(pages, (std::vector<std::pair<u32, u32>>{{0xFE0, 0x20}, {0x1000, 0x20}}))
        << "one page up to the 4 KB boundary, then the next";

    driver.statusAnswers = {HWA_FLASH_BUSY, HWA_FLASH_BUSY, HWA_FLASH_WRITE_ACTIVE};
    driver.statusReads = 0;
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x700, 0x1234), HWA_SUCCESS);
    EXPECT_EQ(driver.shadowRam[0x700], 0x1234);
    EXPECT_EQ(driver.statusReads, 3u) << "the driver's busy answers are waited out";
    driver.statusAnswers = {HWA_FLASH_BUSY, HWA_IO_FAILURE};
    EXPECT_EQ(HwaWriteEeprom16(handle_, 0x701, 0x5678), HWA_IO_FAILURE);

    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), HWA_MNG_CRC_CALCULATION_FAILED);
    driver.eepromWrites.clear();
    (void)Messages();
    ASSERT_EQ(HwaUpdateEepromChecksum(handle_), HWA_SUCCESS);
    EXPECT_TRUE(Said("EEPROM checksum updated."));
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), HWA_SUCCESS);
    EXPECT_EQ(driver.eepromWrites, (std::vector<std::pair<u32, u32>>{{1, kChecksumWord}}));

    driver.checksumBroken = true;
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x702, 0x9ABC), HWA_SUCCESS);
    driver.eepromWrites.clear();
    EXPECT_EQ(HwaUpdateEepromChecksum(handle_), HWA_MNG_CRC_CALCULATION_FAILED);
    EXPECT_TRUE(Said("Error: EEPROM checksum update again."));
    EXPECT_EQ(driver.eepromWrites.size(), 2u) << "updated twice";
    EXPECT_EQ(CommandsOf(kNvmUpdate).size(), commands) << "nothing reached the firmware";
}

// ---- blank NVM ----

// With a blank NVM the words go through the SR control registers, without the firmware; a control
// register that never reports done writes nothing.
TEST_F(QuilloEeprom, BlankModeWritesThroughTheRegisters) {
    ASSERT_NO_FATAL_FAILURE(Open("blank_flash = true"));
    ASSERT_EQ(HwaGetNvmProgrammingMode(handle_), 1u);
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x150, 0x1357), HWA_SUCCESS);
    EXPECT_EQ(Model().srWord(0x150), 0x1357);
    const u16 words[] = {0x2468, 0x369C};
    ASSERT_EQ(HwaWriteEepromBuffer16(handle_, 0x151, 2, const_cast<u16*>(words)), HWA_SUCCESS);
    EXPECT_EQ(Model().srWord(0x151), 0x2468);
    EXPECT_EQ(Model().srWord(0x152), 0x369C);
    EXPECT_TRUE(CommandsOf(kNvmUpdate).empty());
    EXPECT_TRUE(CommandsOf(kRequestResource).empty());
    EXPECT_EQ(_HwaAdapterOf(handle_)->Functions.UpdateEepromChecksum, _HwaQuilloBlankFlashUpdateChecksum)
        << "the SR's own checksum update cannot reach a blank flash: the flash bank's is used";

    Model().knobs().srctlBusy = true;
    EXPECT_EQ(HwaWriteEeprom16(handle_, 0x160, 0x1111), HWA_EEPROM_WRITE_FAILURE);
    EXPECT_TRUE(Said("_HwaQuilloWriteShadowRam16: Failed to write the Shadow RAM word (timeout) 0x160"));
    EXPECT_EQ(Model().peek(QUILLO_SR_DATA) & 0xFFFF, 0x369Cu) << "nothing written, not even the data";
    EXPECT_NE(Model().srWord(0x160), 0x1111);
    EXPECT_EQ(HwaWriteEepromBuffer16(handle_, 0x160, 2, const_cast<u16*>(words)), HWA_EEPROM_WRITE_FAILURE);
    EXPECT_NE(Model().srWord(0x160), 0x2468);

    // The control register carries 15 bits of word number: in an SR the size register makes larger, a word
    // beyond them would be written over the word those bits name.
    Model().knobs().srctlBusy = false;
    _HwaQuilloHeadOf(handle_)->hw.nvm.sr_size = 0x10000;
    EXPECT_EQ(HwaWriteEeprom16(handle_, 0x8150, 0x4321), HWA_EEPROM_WRITE_FAILURE);
    EXPECT_EQ(Model().srWord(0x150), 0x1357);
}

} // namespace
} // namespace quillo_eeprom_test
