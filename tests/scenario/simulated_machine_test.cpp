// The simulated machine as a user of the real program meets it: the bundled board is copy-on-write,
// a failed write-back fails the update instead of passing as one, an unreadable image and file errors
// of the real disk are said on standard error, HWA_SIM_MACHINE may name the folder and says why a
// description cannot be opened, and a description that names a bad image is a load error, never an
// abort or a hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gbe/gbe_image.h"
#include "kestrup_test_paths.h"
#include "scratch.h"

namespace fs = std::filesystem;
using kestrup_test::ReadFile;
using kestrup_test::ScratchFolder;
using kestrup_test::WriteFile;

namespace {

struct ToolResult {
    int status = -1;
    std::string out, err;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void Chmod(const fs::path& p, fs::perms perms) {
    fs::permissions(p, perms, fs::perm_options::replace);
}
constexpr fs::perms kOpen = fs::perms::all;      // 0777: others may write
constexpr fs::perms kReadOnly = fs::perms(0555); // others may look, not write
constexpr fs::perms kNone = fs::perms::none;     // nobody but root may read

class SimulatedMachine : public testing::Test {
  protected:
    SimulatedMachine() : scratch_(std::string("simulated-machine-") + CurrentTest()) {
        board_ = scratch_ / "board";
        fs::copy(fs::path(KESTRUP_SOURCE_DIR) / "machines" / "target-board", board_,
                 fs::copy_options::recursive);
        fs::remove_all(board_ / "state");
    }

    static std::string CurrentTest() { return testing::UnitTest::GetInstance()->current_test_info()->name(); }

    // Runs kestrup in the board's folder with HWA_SIM_MACHINE = `machine` (the board's description when
    // empty); as a user without privileges when `unprivileged`, so that permissions apply even to root.
    // Its output goes to the scratch folder, which the board's permissions do not touch.
    ToolResult Kestrup(const std::string& args, bool unprivileged = false, std::string machine = "") {
        if (machine.empty())
            machine = (board_ / "machine.toml").string();
        const std::string command =
            "cd '" + board_.string() + "' && " +
            (unprivileged ? kestrup_test::AsUserWithoutPrivileges() : std::string()) +
            "env -u KZ_DEBUG_LOG HWA_SIM_MACHINE='" + machine + "' '" KESTRUP_BINARY "' " + args + " >'" +
            (scratch_ / "out.txt").string() + "' 2>'" + (scratch_ / "err.txt").string() + "' </dev/null";
        const int status = std::system(command.c_str());
        ToolResult r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadFile(scratch_ / "out.txt");
        r.err = ReadFile(scratch_ / "err.txt");
        return r;
    }

    // Whether the program can run as the unprivileged user here ("" when it can).
    std::string WhyNotUnprivileged() const {
        return kestrup_test::WhyNotUnprivileged({KESTRUP_BINARY}, {scratch_.path()});
    }

    // Switches the board to writing its image in place.
    void Direct() {
        std::string text = ReadFile(board_ / "machine.toml");
        const std::string cow = "nvm_mode = \"cow\"";
        text.replace(text.find(cow), cow.size(), "nvm_mode = \"direct\"");
        WriteFile(board_ / "machine.toml", text);
    }
    // Adds lines to the board's [[pci]] entry (the description ends with it).
    void AddBoardKeys(const std::string& keys) {
        WriteFile(board_ / "machine.toml", ReadFile(board_ / "machine.toml") + keys + "\n");
    }
    void ReplaceInDescription(const std::string& from, const std::string& to) {
        std::string text = ReadFile(board_ / "machine.toml");
        text.replace(text.find(from), from.size(), to);
        WriteFile(board_ / "machine.toml", text);
    }

    std::string Bundled() const {
        return ReadFile(fs::path(KESTRUP_SOURCE_DIR) / "machines" / "target-board" / "target-board.nvm");
    }
    std::string Row() const { return " 1. 6E2B C93E 4D6B E6F1  3   "; }

    ScratchFolder scratch_;
    fs::path board_;
};

// ToolResult by hand on the bundled board, the tool writes its update under state/ and the committed image
// never changes; deleting state/ makes the board need the update again.
TEST_F(SimulatedMachine, TheBundledBoardIsCopyOnWrite) {
    const ToolResult update = Kestrup("-auto", false, board_.string());
    EXPECT_EQ(update.status, 194) << update.err;
    EXPECT_EQ(update.err, "");
    EXPECT_EQ(ReadFile(board_ / "target-board.nvm"), Bundled());
    const std::string copy = ReadFile(board_ / "state" / "nvm" / "target-board.nvm");
    const hwasim::gbe::HubRegionView region{reinterpret_cast<const std::uint8_t*>(copy.data()), copy.size()};
    EXPECT_EQ(region.validBank(), 1);
    EXPECT_EQ(region.word(1, 0x66), 0xD304);
    EXPECT_TRUE(Contains(Kestrup("-test").out, Row() + "*"));

    fs::remove_all(board_ / "state");
    EXPECT_TRUE(Contains(Kestrup("-test").out, Row() + "U"));
}

// The image file cannot take the update: the flash cycles fail, the tool reports a failed update (exit
// 1, not "1 devices updated." with 194), the image is as it was and standard error says why.
TEST_F(SimulatedMachine, AnImageThatCannotBeWrittenFailsTheUpdate) {
    if (const std::string why = WhyNotUnprivileged(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        const char* name;
        bool direct;
    } cases[] = {{"direct: the machine folder may not be written", true},
                 {"copy-on-write: state/nvm may not be written", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(board_);
        fs::copy(fs::path(KESTRUP_SOURCE_DIR) / "machines" / "target-board", board_,
                 fs::copy_options::recursive);
        fs::remove_all(board_ / "state");
        fs::create_directories(board_ / "state" / "nvm");
        Chmod(board_ / "state", kOpen);
        fs::path image;
        if (c.direct) {
            Direct();
            Chmod(board_, kReadOnly);
            image = board_ / "target-board.nvm";
        } else {
            Chmod(board_ / "state" / "nvm", kReadOnly);
            image = board_ / "state" / "nvm" / "target-board.nvm";
        }
        const ToolResult r = Kestrup("-auto", true);
        Chmod(board_, kOpen);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Contains(r.out, "Updating NVM, device 1 of 1... ")) << r.out;
        EXPECT_FALSE(Contains(r.out, "devices updated")) << r.out;
        EXPECT_TRUE(
            Contains(r.err, "simulated machine: cannot write " + fs::canonical(board_).string() +
                                image.string().substr(board_.string().size()) +
                                ": Permission denied; flash program and erase cycles fail (0000:00:1f.6)\n"))
            << r.err;
        EXPECT_TRUE(Contains(r.err, "Adapter NVM update failed")) << r.err;
        EXPECT_EQ(ReadFile(board_ / "target-board.nvm"), Bundled());
        EXPECT_FALSE(fs::exists(board_ / "state" / "nvm" / "target-board.nvm"));
    }
}

// An image the user may not read: the device shows "-" as before, but standard error says why, and the
// file is never replaced by the blank contents the device saw.
TEST_F(SimulatedMachine, AnUnreadableImageIsSaidAndLeftAlone) {
    if (const std::string why = WhyNotUnprivileged(); !why.empty())
        GTEST_SKIP() << why;
    Direct();
    fs::create_directories(board_ / "state");
    Chmod(board_ / "state", kOpen);
    Chmod(board_, kOpen);
    Chmod(board_ / "target-board.nvm", kNone);
    const ToolResult r = Kestrup("-auto", true);
    EXPECT_TRUE(Contains(r.out, Row() + "-")) << r.out;
    EXPECT_EQ(r.err, "simulated machine: nvm: cannot read " +
                         fs::canonical(board_ / "target-board.nvm").string() +
                         ": Permission denied; the device sees an erased NVM and the file is left as it is "
                         "(0000:00:1f.6)\n");
    Chmod(board_ / "target-board.nvm", fs::perms(0644));
    EXPECT_EQ(ReadFile(board_ / "target-board.nvm"), Bundled());
}

// The real folder under state/fs refuses the driver file: standard error says so, so that the failure
// is not taken for a simulated user without administrator rights.
TEST_F(SimulatedMachine, RealFileErrorsOfTheSimulatedDiskAreSaid) {
    if (const std::string why = WhyNotUnprivileged(); !why.empty())
        GTEST_SKIP() << why;
    const fs::path drivers = board_ / "state" / "fs" / "c" / "windows" / "system32" / "drivers";
    fs::create_directories(drivers);
    Chmod(board_ / "state", kOpen);
    Chmod(drivers, kReadOnly);
    const ToolResult r = Kestrup("-test", true);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "simulated host: cannot write " + (drivers / "kzpw64e.sys").string() +
                  ": Permission denied\nCannot copy driver file: aborting.\n\nCouldn't install driver\n");
}

// HWA_SIM_MACHINE names the description or its folder; what cannot be opened says why and ends the
// run with the simulator's own status (3), quickly (a FIFO is not waited on).
TEST_F(SimulatedMachine, HwaSimMachineNamesTheDescriptionOrItsFolder) {
    EXPECT_TRUE(Contains(Kestrup("-test", false, board_.string()).out, Row() + "U"));

    ::mkfifo((scratch_ / "fifo").c_str(), 0644);
    fs::create_directories(scratch_ / "empty");
    WriteFile(scratch_ / "secret.toml", ReadFile(board_ / "machine.toml"));
    Chmod(scratch_ / "secret.toml", kNone);
    const std::string prefix = "simulated host: cannot load the machine named by HWA_SIM_MACHINE: ";
    struct Case {
        fs::path machine;
        std::string error;
        bool unprivileged;
    } cases[] = {
        {scratch_ / "missing.toml",
         (scratch_ / "missing.toml").string() +
             ": cannot open the machine description: No such file or directory",
         false},
        {scratch_ / "empty",
         (scratch_ / "empty" / "machine.toml").string() +
             ": cannot open the machine description: No such file or directory",
         false},
        {scratch_ / "fifo",
         (scratch_ / "fifo").string() +
             ": cannot open the machine description: not a regular file (a device, FIFO or socket)",
         false},
        {scratch_ / "secret.toml",
         (scratch_ / "secret.toml").string() + ": cannot open the machine description: Permission denied",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine.string());
        if (c.unprivileged && !WhyNotUnprivileged().empty())
            continue; // root reads any file; the unprivileged user cannot reach this tree
        const ToolResult r = Kestrup("-test", c.unprivileged, c.machine.string());
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, prefix + c.error + "\n");
    }
}

// What the description names for the image: a folder is a load error with file and line (it was an
// abort), a misspelt name makes a new image but says so.
TEST_F(SimulatedMachine, TheImageTheDescriptionNamesIsCheckedAndAMadeOneIsSaid) {
    fs::create_directories(board_ / "images");
    ReplaceInDescription("nvm = \"target-board.nvm\"", "nvm = \"images\"");
    ToolResult r = Kestrup("-test");
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Contains(r.err, "machine.toml:27: bad value for 'pci.nvm': 'images' is a directory\n"))
        << r.err;

    ReplaceInDescription("nvm = \"images\"", "nvm = \"target-bord.nvm\"");
    r = Kestrup("-test");
    EXPECT_EQ(r.status, 0);
    // The board is copy-on-write: the new image is its copy under state/nvm/.
    EXPECT_EQ(
        r.err,
        "simulated machine: nvm: no image 'target-bord.nvm'; the model's default image stands in, kept in "
        "memory until a write saves it (" +
            (board_ / "state" / "nvm" / "target-bord.nvm").string() + ") (0000:00:1f.6)\n");
    EXPECT_FALSE(fs::exists(board_ / "target-bord.nvm"));
    EXPECT_TRUE(Contains(ReadFile(board_ / "state" / "machine.log"), "no image 'target-bord.nvm'"));
}

} // namespace
