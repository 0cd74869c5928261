// The update tool against machines/sorva-board/ (a scratch copy): its scan opens the first 10-gigabit
// board as it opens every listed adapter (address, EEPROM size, the key words), lists it in the log, finds
// it matches nothing and updates nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestrup_test_paths.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

using kestrup_test::Contains;
using kestrup_test::ReadBytes;
using kestrup_test::ReadFile;

TEST(SorvaBoard, TheScanListsTheBoardAndUpdatesNothing) {
    const fs::path dir = kestrup_test::ScratchDir("kestrup-sorva-board");
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(fs::path(KESTRUP_SOURCE_DIR) / "machines" / "sorva-board", dir, fs::copy_options::recursive);
    fs::remove_all(dir / "state");
    const auto before = ReadBytes(dir / "sorva-board.nvm");

    const std::string command = "cd '" + dir.string() + "' && env -u KZ_DEBUG_LOG HWA_SIM_MACHINE='" +
                                (dir / "machine.toml").string() +
                                "' '" KESTRUP_BINARY "' -test -log >stdout.txt 2>stderr.txt </dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a look without writing ends well";
    const std::string log = ReadFile(dir / "update.log");
    EXPECT_EQ(ReadFile(dir / "stderr.txt"), "No matching network controller located - update not applied.\n");
    EXPECT_TRUE(Contains(log, "1 Orvane(R) device(s) were discovered.\n")) << log;
    EXPECT_TRUE(Contains(log, "1. ID: 6E2B/7B12/4D6B/1528\n"
                              "1. Branding: Orvane(R) Sorva 10 Gigabit CX4 Server Card Rev. B\n"
                              "1. MAC Address: 00AA007B1201\n"
                              "1. EEPROM size: 64 words\n"))
        << log;
    EXPECT_TRUE(Contains(log, "   0005h: 0000h"));
    EXPECT_FALSE(Contains(log, "Wrote "));
    EXPECT_EQ(ReadBytes(dir / "sorva-board.nvm"), before);
    const fs::path copy = dir / "state" / "nvm" / "sorva-board.nvm";
    if (fs::exists(copy)) {
        EXPECT_EQ(ReadBytes(copy), before);
    }
}

} // namespace
