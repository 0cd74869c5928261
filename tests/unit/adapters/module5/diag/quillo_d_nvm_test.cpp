// The 40-gigabit shadow-RAM, NVM autoload and admin-queue tests: the valid bank flipped by each of the two
// commits (and the NVM sound after a power cut at any flash cycle), the autoload structure walked record
// by record against the registers a global reset programmed, and the loopback rounds with their failures.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api_nvm.h"
#include "hwastatus.h"
#include "module5/diag/quillo_d.h"
#include "module5/diag/quillo_d_nvm.h"
#include "module5/quillo_i.h"
#include "module5/shared/quillo_devids.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "quillo_d_fixture.h"
#include "tevoapi.h"
#include "tevodiag.h"

namespace quillodiagtest {
namespace {

// A small NVM keeps the power-cut walk short: 2048 shadow-RAM words in a 2 MiB flash.
constexpr u32 kSrWords = 2048;
constexpr u32 kFlashBytes = 0x200000;
const std::string kSmallNvm = "sr_words = 2048\nflash_bytes = \"2M\"\n";
constexpr u32 kBank1 = 0x10000;

using Flash = std::vector<std::uint8_t>;

u16 FlashWord(const Flash& flash, u32 byte) {
    return static_cast<u16>(flash[byte] | flash[byte + 1] << 8);
}

bool BankValid(const Flash& flash, u32 bank) {
    return (FlashWord(flash, bank) & 0xC0u) == 0x40u;
}

// The model's own image with the shadow-RAM words given, in the small NVM.
Flash Board(const std::map<u32, u16>& words = {}) {
    return kestrup_test::QuilloFlashWith(words, kSrWords, kFlashBytes);
}

class QuilloDiagNvmTest : public QuilloDiagTest {
  protected:
    TEVO_ADAPTER_NODE* SmallNode(const std::string& keys = "", const Flash& flash = Board()) {
        return Node(kSmallNvm + keys, QUILLO_DEV_ID_NVM_CONFIG_A, kDiagFlags, flash);
    }
    static Flash ModelFlash() {
        const auto flash = Model().flash();
        return {flash.begin(), flash.end()};
    }
    // The shadow RAM the firmware loaded, without the control word (the commit rewrites its valid bits).
    static std::vector<u16> LoadedWords() {
        const auto sr = Model().shadowRam();
        return {sr.begin() + 1, sr.end()};
    }
    std::vector<hwasim::quillo::CommandRecord> CommandsOf(u16 opcode) {
        std::vector<hwasim::quillo::CommandRecord> out;
        for (const auto& c : Model().commands()) {
            if (c.opcode == opcode) {
                out.push_back(c);
            }
        }
        return out;
    }
};

// ---- shadow RAM ------------------------------------------------------------------------------------------

TEST_F(QuilloDiagNvmTest, ShadowRamTestFlipsTheValidBankTwiceAndEndsWhereItStarted) {
    TEVO_ADAPTER_NODE* node = SmallNode();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->FunctionTable.TestShadowRam, &_TevoQuilloTestShadowRam);
    const std::vector<u16> before = LoadedWords();
    EXPECT_EQ(node->FunctionTable.TestShadowRam(node), HWA_SUCCESS);
    // The first commit wrote bank 1 and made it valid, the second came back to bank 0 and retired bank 1,
    // which still holds the shadow RAM the first commit put there.
    Flash flash = ModelFlash();
    EXPECT_TRUE(BankValid(flash, 0));
    EXPECT_FALSE(BankValid(flash, kBank1));
    EXPECT_EQ(FlashWord(flash, kBank1 + 2), FlashWord(flash, 2));
    EXPECT_NE(FlashWord(flash, kBank1), 0xFFFFu) << "bank 1 was never written";
    EXPECT_EQ(LoadedWords(), before);
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), HWA_SUCCESS);

    // From bank 1 the test goes to bank 0 and back.
    ASSERT_EQ(HwaUpdateEepromChecksum(handle_), HWA_SUCCESS);
    flash = ModelFlash();
    ASSERT_TRUE(BankValid(flash, kBank1));
    node = SmallNode("", flash);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_TevoQuilloTestShadowRam(node), HWA_SUCCESS);
    flash = ModelFlash();
    EXPECT_TRUE(BankValid(flash, kBank1));
    EXPECT_FALSE(BankValid(flash, 0));
}

TEST_F(QuilloDiagNvmTest, ShadowRamTestFailuresSayWhichStepAndLeaveTheFlashAlone) {
    const struct {
        const char* name;
        std::string keys;
        bool stopQueue;
        const char* line;
    } cases[] = {
        {"no firmware behind the queue", "", true, "Shadow RAM test failed: Flash not present or not valid!"},
        {"the commit refused", "nvm_event_fault = \"error\"", false,
         "Shadow RAM test failed: Update SW XSum failed!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEVO_ADAPTER_NODE* node = SmallNode(c.keys);
        ASSERT_NE(node, nullptr);
        if (c.stopQueue) {
            ASSERT_EQ(HwaShutdownAdminQ(handle_), HWA_SUCCESS);
        }
        const Flash before = ModelFlash();
        (void)Messages();
        EXPECT_EQ(_TevoQuilloTestShadowRam(node), TEVO_STATUS_FLASH_TEST_FAILED);
        EXPECT_TRUE(Said(Messages(), c.line));
        EXPECT_TRUE(ModelFlash() == before);
    }
    EXPECT_EQ(_TevoQuilloTestShadowRam(nullptr), HWA_PARAMETER_INVALID);
}

// The shadow RAM the firmware loads from a flash (bank 0 first when both are valid), without the control
// word; empty when no bank is valid.
std::vector<u16> LoadedFrom(const Flash& flash) {
    for (u32 bank : {0u, kBank1}) {
        if (BankValid(flash, bank)) {
            std::vector<u16> words;
            for (u32 i = 1; i < kSrWords; i++) {
                words.push_back(FlashWord(flash, bank + 2 * i));
            }
            return words;
        }
    }
    return {};
}

// The power goes after each flash cycle of the test in turn: the firmware then loads a bank that holds the
// shadow RAM as it was, its checksum and the board's addresses with it.
TEST_F(QuilloDiagNvmTest, ShadowRamTestLeavesASoundNvmAfterAPowerCutAtAnyCycle) {
    TEVO_ADAPTER_NODE* node = SmallNode();
    ASSERT_NE(node, nullptr);
    const std::vector<u16> original = LoadedWords();
    ASSERT_EQ(LoadedFrom(ModelFlash()), original);
    ASSERT_EQ(_TevoQuilloTestShadowRam(node), HWA_SUCCESS);
    const unsigned cycles = static_cast<unsigned>(Model().powerCut().cycles());
    ASSERT_GT(cycles, 2u);
    for (unsigned cut = 1; cut <= cycles; cut++) {
        SCOPED_TRACE(cut);
        node = SmallNode("power_loss_after = " + std::to_string(cut));
        ASSERT_NE(node, nullptr);
        // A cut that only keeps the old bank from being retired still leaves bank 0 the valid one: the test
        // may pass or fail, the NVM must hold either way.
        (void)_TevoQuilloTestShadowRam(node);
        ASSERT_TRUE(Model().powerCut().lost());
        EXPECT_EQ(LoadedFrom(ModelFlash()), original);
    }
}

// ---- NVM autoload ----------------------------------------------------------------------------------------

// Registers no row of the model names: plain storage, cleared at power-on, that nothing but the autoload
// writes.
constexpr u32 kSingleBase = 0x3FF000;
constexpr u32 kBlockBase = 0x3FF800;
constexpr u32 kSingles = 13;
constexpr u32 kBlockValues = 12;
constexpr u32 kBlockStride = 0x20; // stride index 1
constexpr u32 kStructureAt = 0x100;

u32 SingleValue(u32 i) {
    return 0xA5000000u | i << 8 | i;
}
u32 BlockValue(u32 i) {
    return 0x5A000000u | i << 12 | 0x77u;
}

// An autoload structure behind word 0x3B: types the check passes over first (3 with a zero count, 4 with
// data that would read as a mismatching record, an unknown type), then 13 single registers and a block of
// 12 registers 0x20 apart: 25 values.
std::map<u32, u16> AutoloadWords() {
    std::vector<u16> s;
    auto header = [&](u32 reg, u32 type, u16 w) {
        const u32 v = reg << 4 | type;
        s.insert(s.end(), {static_cast<u16>(v), static_cast<u16>(v >> 16), w});
    };
    header(0, 3, 0x0000 | 1); // count 0: only its three words
    header(0, 4, 1 << 5 | 4); // count 1, data stride 2: 1 x 2 x 2 + 4 = 8 words skipped
    for (u32 i = 0; i < 2; i++) {
        // A type-1 record for a register the autoload never writes: read as a record it would mismatch.
        const u32 v = (kSingleBase - 0x100) << 4 | 1;
        s.insert(s.end(), {static_cast<u16>(v), static_cast<u16>(v >> 16), 0x1234, 0x5678});
    }
    header(0, 7, 0xFFFF); // no data after w
    for (u32 i = 0; i < kSingles; i++) {
        header(kSingleBase + 4 * i, 1, static_cast<u16>(SingleValue(i)));
        s.push_back(static_cast<u16>(SingleValue(i) >> 16));
    }
    header(kBlockBase, 2, static_cast<u16>(kBlockValues << 5 | 1 << 3));
    for (u32 i = 0; i < kBlockValues; i++) {
        s.insert(s.end(), {static_cast<u16>(BlockValue(i)), static_cast<u16>(BlockValue(i) >> 16)});
    }
    std::map<u32, u16> words{{TEVO_QUILLO_AUTOLOAD_GLOBAL_POINTER, kStructureAt},
                             {kStructureAt, static_cast<u16>(s.size() + 1)}};
    for (u32 i = 0; i < s.size(); i++) {
        words[kStructureAt + 1 + i] = s[i];
    }
    return words;
}

TEST_F(QuilloDiagNvmTest, GlobalResetProgramsTheAutoloadRegistersAndTheCheckFindsThem) {
    ASSERT_NE(SmallNode("", Board(AutoloadWords())), nullptr);
    for (u32 offset : {kSingleBase, kBlockBase + kBlockStride * (kBlockValues - 1), kSingleBase - 0x100}) {
        ASSERT_EQ(Model().registers().find(offset), nullptr) << std::hex << offset;
        EXPECT_EQ(Reg(offset), 0u) << "written before the reset";
    }
    EXPECT_EQ(_TevoQuilloTestResetAndCheckNvmAutoLoad(handle_), HWA_SUCCESS);
    for (u32 i = 0; i < kSingles; i++) {
        EXPECT_EQ(Reg(kSingleBase + 4 * i), SingleValue(i)) << i;
    }
    for (u32 i = 0; i < kBlockValues; i++) {
        EXPECT_EQ(Reg(kBlockBase + kBlockStride * i), BlockValue(i)) << i;
    }
    EXPECT_EQ(Reg(kSingleBase - 0x100), 0u) << "skipped data applied";
    // Other reset types: the core reset's structure (none here) and types without one.
    EXPECT_EQ(_TevoQuilloVerifyNvmAutoLoad(handle_, 6), HWA_SUCCESS);
    EXPECT_EQ(_TevoQuilloVerifyNvmAutoLoad(handle_, 7), HWA_PARAMETER_INVALID);
}

TEST_F(QuilloDiagNvmTest, AutoloadCheckAllowsTwentyFourMismatchesAndNotTwentyFive) {
    const struct {
        u32 skipped;
        HWA_STATUS expected;
    } cases[] = {{24, HWA_SUCCESS}, {25, TEVO_STATUS_NVM_AUTOLOAD_TEST_FAILED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skipped);
        ASSERT_NE(SmallNode("autoload_skip = " + std::to_string(c.skipped), Board(AutoloadWords())), nullptr);
        EXPECT_EQ(_TevoQuilloTestResetAndCheckNvmAutoLoad(handle_), c.expected);
        const auto lines = Messages();
        // The singles are counted silently; each block register that differs has its line (the first
        // eleven with 24 skipped, all twelve with 25).
        const u32 blockMisses = c.skipped - kSingles;
        for (u32 i = 0; i < kBlockValues; i++) {
            const std::string line = "ERROR: auto load (" + std::to_string(i) + ") structure offset";
            EXPECT_EQ(Said(lines, line), i < blockMisses) << i;
        }
        EXPECT_EQ(Said(lines, "ERROR: Autoload verification failed."), c.expected != HWA_SUCCESS);
    }
}

// ---- admin queue -----------------------------------------------------------------------------------------

TEST_F(QuilloDiagNvmTest, AdminQueueTestRunsBothLoopbackRoundsAndGivesTheQueueBack) {
    ASSERT_NE(Node(), nullptr);
    const u16 entries = Interface()->head.hw.aq.num_arq_entries;
    Model().clearCommands();
    EXPECT_EQ(_TevoQuilloTestAdminQueue(handle_), HWA_SUCCESS);
    std::vector<u32> cookies;
    for (const auto& c : CommandsOf(TEVO_QUILLO_AQ_LOOPBACK_OPCODE)) {
        u32 low = 0;
        std::memcpy(&low, c.descriptor.data() + 12, sizeof(low));
        cookies.push_back(low);
    }
    EXPECT_EQ(cookies, (std::vector<u32>{1, 1, 2, 2, 2, 2}));
    EXPECT_FALSE(CommandsOf(0x0001).empty());
    // The reset brought the queue back at the adapter's own size, and it works.
    EXPECT_EQ(Interface()->head.hw.aq.num_arq_entries, entries);
    EXPECT_TRUE(Interface()->head.access.AdminQueueRunning);
    u32 status = 1;
    EXPECT_EQ(HwaGetFirmwareStatus(handle_, &status), HWA_SUCCESS);
    EXPECT_EQ(status, 0u);
}

TEST_F(QuilloDiagNvmTest, AdminQueueTestFailsTheRoundWhoseCommandIsRefused) {
    const struct {
        const char* name;
        std::string keys;
        bool versionRefused; // from after the opening on
        const char* line;
        size_t loopbacks; // loopback commands the firmware saw
    } cases[] = {
        {"version refused", "", true, "ERROR: Reading FW version failed", 0},
        {"first round", "aq_fault = \"retval\"\naq_fault_opcode = 0x0803\naq_fault_count = 1\n", false,
         "ERROR: AQ Loopback phase 1 test failed", 1},
        // The first command of round 2 is refused: round 1's pass must not carry over.
        {"second round", "aq_fault = \"retval\"\naq_fault_opcode = 0x0803\naq_fault_after = 2\n", false,
         "ERROR: AQ Loopback phase 2 test failed", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Node(c.keys), nullptr);
        if (c.versionRefused) {
            Model().knobs().aqFault = hwasim::quillo::AqFault::Retval;
            Model().knobs().aqFaultOpcode = 0x0001;
        }
        Model().clearCommands();
        (void)Messages();
        EXPECT_EQ(_TevoQuilloTestAdminQueue(handle_), HWA_ADMIN_QUEUE_COMMAND_FAILED);
        const auto lines = Messages();
        EXPECT_TRUE(Said(lines, c.line));
        EXPECT_FALSE(Said(lines, "phase 2 test failed") && c.loopbacks < 2);
        EXPECT_EQ(CommandsOf(TEVO_QUILLO_AQ_LOOPBACK_OPCODE).size(), c.loopbacks);
    }
}

} // namespace
} // namespace quillodiagtest
