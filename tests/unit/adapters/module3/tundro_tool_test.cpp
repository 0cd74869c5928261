// The update tool and 10-gigabit boards: the example board (machines/example-xgbe/), whose scan lists
// both ports and updates nothing; the board the tool is built for beside a t102, which is listed while
// the target is still updated; and the tool's NVM patch run on a t102 as if it matched the recipe.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrup_test_paths.h"
#include "options.h"
#include "output.h"
#include "tables.h"
#include "test_machine.h"
#include "tundro_fixture.h"
#include "update.h"

namespace {

namespace fs = std::filesystem;

// Runs the built program from a shell inside a scratch copy of the machine, then judges the run by
// three files left there: its standard output, its error output and update.log.
TEST(TundroExampleBoard, TheScanListsBothPortsAndUpdatesNothing) {
    const fs::path dir = kestrup_test::ScratchDir("kestrup-example-xgbe");
    // Files left by an earlier run go first, so an old update.log cannot satisfy the checks below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(fs::path(KESTRUP_SOURCE_DIR) / "machines" / "example-xgbe", dir, fs::copy_options::recursive);
    // A state directory copied along with the machine is dropped, so the run starts from the
    // description alone.
    fs::remove_all(dir / "state");
    // The cd makes the relative output names land in the scratch directory, where update.log is
    // looked for too. env -u removes a KZ_DEBUG_LOG inherited from the caller, and with /dev/null
    // as input a prompt meets end of file instead of waiting.
    const std::string command = "cd '" + dir.string() + "' && env -u KZ_DEBUG_LOG HWA_SIM_MACHINE='" +
                                (dir / "machine.toml").string() +
                                "' '" KESTRUP_BINARY "' -test -log >stdout.txt 2>stderr.txt </dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    const std::string out = kestrup_test::ReadFile(dir / "stdout.txt");
    const std::string err = kestrup_test::ReadFile(dir / "stderr.txt");
    const std::string log = kestrup_test::ReadFile(dir / "update.log");
    EXPECT_TRUE(kestrup_test::Contains(out, "Scanning...")) << out;
    // The only complaint is the tool's own: no machine warning about the ports' NVM images.
    EXPECT_EQ(err, "No matching network controller located - update not applied.\n");
    EXPECT_TRUE(kestrup_test::Contains(log, "2 Orvane(R) device(s) were discovered.")) << log;
    for (const char* port :
         {"1. Adapter #/Bus/Device/Function: (1, 3/0/0)", "2. Adapter #/Bus/Device/Function: (2, 3/0/1)",
          "1. Branding: Orvane(R) Tundro 10 Gigabit SFP+ Server Card TB0",
          "2. Branding: Orvane(R) Tundro 10 Gigabit SFP+ Server Card TB0"}) {
        EXPECT_TRUE(kestrup_test::Contains(log, port)) << port;
    }
    EXPECT_TRUE(kestrup_test::Contains(log, "There are 0 device(s) that match the required inputs."));
}

// Runs the real program in `dir` with `args`; the exit status.
int RunKestrup(const fs::path& dir, const std::string& args) {
    // The paths are quoted, but args is pasted in bare so that the shell splits "-auto -log" into
    // two arguments. Anything in args that the shell treats specially takes effect.
    const std::string command = "cd '" + dir.string() + "' && env -u KZ_DEBUG_LOG HWA_SIM_MACHINE='" +
                                (dir / "machine.toml").string() + "' '" KESTRUP_BINARY "' " + args +
                                " >stdout.txt 2>stderr.txt </dev/null";
    const int status = std::system(command.c_str());
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for one when the shell did
    // not end normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TundroBesideTheTargetBoard, TheT102IsListedAndTheTargetStillUpdated) {
    const fs::path dir = kestrup_test::ScratchDir("kestrup-target-and-xgbe");
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(fs::path(KESTRUP_SOURCE_DIR) / "machines" / "target-board", dir, fs::copy_options::recursive);
    fs::remove_all(dir / "state");
    // Opened for appending, so the target's own entries stay and the t102 becomes one more element
    // of the pci array. The leading newline keeps the table header on its own line even if the
    // file lacks a final newline.
    std::ofstream(dir / "machine.toml", std::ios::app)
        << "\n[[pci]]\naddress = \"0000:03:00.0\"\nmodel = \"xgbe\"\n"
           "chip = \"t102\"\ndevice = 0xC9B0\n";
    const int status = RunKestrup(dir, "-auto -log");
    const std::string log = kestrup_test::ReadFile(dir / "update.log");
    const std::string err = kestrup_test::ReadFile(dir / "stderr.txt");
    EXPECT_EQ(status, 194) << err << log;
    EXPECT_EQ(err, "");
    EXPECT_TRUE(kestrup_test::Contains(log, "2 Orvane(R) device(s) were discovered.")) << log;
    EXPECT_TRUE(kestrup_test::Contains(log, "Branding: Orvane(R) Tundro 10 Gigabit SFP+ Server Card TB0"))
        << log;
    // One string across three lines: the two writes and the checksum must follow each other in
    // this order with nothing logged in between.
    EXPECT_TRUE(kestrup_test::Contains(log, "Wrote 0064h to NVM offset 0005h\n"
                                            "Wrote D304h to NVM offset 0066h\n"
                                            "Checksum updated.\n"))
        << log;
    // First and last occurrence coincide when the text appears once. They would also coincide if
    // it were absent, which the check before this one rules out.
    EXPECT_EQ(log.find("Checksum updated."), log.rfind("Checksum updated.")) << "the target alone is written";
}

class TundroRecipe : public tundrotest::TundroTest {};

// Calls the patch inside the test process on a hand-made record, then adds up the NVM
// independently of the tool's own checksum code.
TEST_F(TundroRecipe, ThePatchWritesTheWordsAndTheChecksumOfAT102) {
    Boot("t102");
    hwasim::xgbe::XgbeModel& model = Model();
    // These two values are repeated as the record's key words below and must agree with them. The
    // patch is expected to turn 0x0044 into 0x0064 and 0xD104 into 0xD304, one more bit set in
    // each.
    model.nvm().setWord(0x05, 0x0044);
    model.nvm().setWord(0x66, 0xD104);
    ResetToolSettings();
    g_ToolSettings.bSilentMode = TRUE;
    g_ToolSettings.bGenerateLog = TRUE;
    const fs::path log = kestrup_test::ScratchDir("tundro-recipe") / "patch.log";
    fs::create_directories(log.parent_path());
    // c_str() points into this string, so it has to be a named local that outlives the use of the
    // log.
    const std::string logName = log.string();
    g_LogFileName = logName.c_str();
    ASSERT_TRUE(OpenLogFile());
    ASSERT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &g_AdapterList), 0u);
    DeviceRecord record;
    std::memset(&record, 0, sizeof record);
    record.State = NVM_STATE_NEEDS_UPDATE;
    record.KeyWords[0] = 0x0044;
    record.KeyWords[1] = 0xD104;
    record.NvmSize = 16384;

    EXPECT_EQ(ApplyEepromPatch(&record), TRUE);
    (void)TevoFreeAdapterList(&g_AdapterList);
    // Closed before the log is read back at the end, so that buffered text is in the file by then.
    CloseLogFile();
    ResetToolSettings();

    EXPECT_EQ(model.nvmWord(0x05), 0x0064);
    EXPECT_EQ(model.nvmWord(0x66), 0xD304);
    // The sum wraps at 16 bits. It covers words 0 to 0x3F and then the sections that words 3 to
    // 0x0E point to.
    u16 sum = 0;
    for (u16 w = 0; w <= 0x3F; w++) {
        sum = static_cast<u16>(sum + model.nvmWord(w));
    }
    for (u16 p = 3; p <= 0x0E; p++) {
        const u16 pointer = model.nvmWord(p);
        const u16 length = pointer == 0 || pointer == 0xFFFF ? 0 : model.nvmWord(pointer);
        // The word at the pointer holds the length and is not summed itself: pointer 0x40 with
        // length 3 adds words 0x41 to 0x43. The 32-bit index keeps pointer plus length from
        // wrapping, and a pointer of 0 or 0xFFFF gives length 0, so the loop does not run.
        for (u32 w = pointer + 1u; length != 0xFFFF && w <= u32(pointer) + length; w++) {
            sum = static_cast<u16>(sum + model.nvmWord(w));
        }
    }
    EXPECT_EQ(sum, 0xBABA);
    EXPECT_TRUE(kestrup_test::Contains(kestrup_test::ReadFile(log), "Checksum updated."));
}

// The third and fourth generations on the tool's road: the shadow RAM behind the word registers, and
// the NVM through firmware commands.
class TundroToolRoad : public testing::TestWithParam<const char*> {};

TEST_P(TundroToolRoad, ListedBesideTheTargetWhichIsStillUpdated) {
    const std::string chip = GetParam();
    // The chip is part of the directory name, so the instances do not overwrite each other's
    // files.
    const fs::path dir = kestrup_test::ScratchDir("kestrup-target-and-" + chip);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(fs::path(KESTRUP_SOURCE_DIR) / "machines" / "target-board", dir, fs::copy_options::recursive);
    fs::remove_all(dir / "state");
    std::ofstream(dir / "machine.toml", std::ios::app)
        << "\n[[pci]]\naddress = \"0000:03:00.0\"\nmodel = \"xgbe\"\nchip = \"" << chip << "\"\n";
    const int status = RunKestrup(dir, "-auto -log");
    const std::string log = kestrup_test::ReadFile(dir / "update.log");
    const std::string err = kestrup_test::ReadFile(dir / "stderr.txt");
    EXPECT_EQ(status, 194) << err << log;
    EXPECT_EQ(err, "");
    EXPECT_TRUE(kestrup_test::Contains(log, "2 Orvane(R) device(s) were discovered.")) << log;
    EXPECT_TRUE(kestrup_test::Contains(log, "Wrote 0064h to NVM offset 0005h\n"
                                            "Wrote D304h to NVM offset 0066h\n"
                                            "Checksum updated.\n"))
        << log;
    EXPECT_EQ(log.find("Checksum updated."), log.rfind("Checksum updated.")) << "the target alone is written";
}

INSTANTIATE_TEST_SUITE_P(Generations, TundroToolRoad, testing::Values("t104", "t106_x", "t106_a"));

// TundroTest is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class TundroRecipeRoad : public tundrotest::TundroTest, public testing::WithParamInterface<const char*> {};

TEST_P(TundroRecipeRoad, ThePatchReachesTheFlashWithAValidChecksum) {
    Boot(GetParam());
    hwasim::xgbe::XgbeModel& model = Model();
    model.nvm().setWord(0x05, 0x0044);
    model.nvm().setWord(0x66, 0xD104);
    // Has to follow the two setWord calls: the shadow RAM is filled from the NVM, and the patch
    // would otherwise meet the words from before the seeding.
    model.loadShadow();
    ResetToolSettings();
    g_ToolSettings.bSilentMode = TRUE;
    g_ToolSettings.bGenerateLog = TRUE;
    const fs::path log = kestrup_test::ScratchDir(std::string("tundro-recipe-") + GetParam()) / "patch.log";
    fs::create_directories(log.parent_path());
    const std::string logName = log.string();
    g_LogFileName = logName.c_str();
    ASSERT_TRUE(OpenLogFile());
    ASSERT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &g_AdapterList), 0u);
    DeviceRecord record;
    std::memset(&record, 0, sizeof record);
    record.State = NVM_STATE_NEEDS_UPDATE;
    record.KeyWords[0] = 0x0044;
    record.KeyWords[1] = 0xD104;
    record.NvmSize = 16384;

    EXPECT_EQ(ApplyEepromPatch(&record), TRUE);
    (void)TevoFreeAdapterList(&g_AdapterList);
    CloseLogFile();
    ResetToolSettings();
    EXPECT_TRUE(kestrup_test::Contains(kestrup_test::ReadFile(log), "Checksum updated."));

    // The words and the checksum reached the flash, not only the shadow RAM.
    EXPECT_EQ(model.nvmWord(0x05), 0x0064);
    EXPECT_EQ(model.nvmWord(0x66), 0xD304);
    // A lower bound, so the number of flash updates a chip needs for the patch stays open.
    EXPECT_GE(model.flashUpdates(), 1u);
    // The handle is opened only now, after the tool's adapter list is freed, and the checksum is
    // verified through the device API instead of being summed by hand.
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u);
}

INSTANTIATE_TEST_SUITE_P(Generations, TundroRecipeRoad, testing::Values("t104", "t106_x", "t106_a"));

} // namespace
