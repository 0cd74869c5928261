// The update tool, run in-process, on machines/sorva-board/: its scan opens the first 10-gigabit board as it
// opens every listed adapter (address, EEPROM size, the key words), lists it in the log, finds it matches
// nothing and writes nothing.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kestrup_test_paths.h"
#include "sorva_fixture.h"
#include "update.h"

namespace sorvatest {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SorvaTool, TheScanListsTheExampleBoardAndWritesNothing) {
    // A scratch copy of the machine folder, loaded as the simulated host's machine.
    const fs::path board = kestrup_test::ScratchDir("kestrup-sorva-board", "machine");
    fs::remove_all(board);
    fs::copy(fs::path(KESTRUP_SOURCE_DIR) / "machines" / "sorva-board", board, fs::copy_options::recursive);
    fs::remove_all(board / "state");
    const std::string image = ReadText(board / "sorva-board.nvm");
    ASSERT_EQ(image.size(), 128u);
    std::string error;
    ASSERT_TRUE(hwahost::sim::LoadMachineFile((board / "machine.toml").string(), &error)) << error;
    struct HostReset {
        ~HostReset() { hwahost::sim::ResetHost(); }
    } reset;

    const fs::path saved = fs::current_path();
    const fs::path dir = kestrup_test::ScratchDir("kestrup-sorva-board", "run");
    fs::current_path(dir);
    std::string args[] = {"kestrup", "-test", "-log"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
    std::fflush(stdout);
    const int result = UpdateMain(3, argv);
    std::fflush(stdout);
    fs::current_path(saved);

    EXPECT_EQ(result, 0) << "a look without writing ends well";
    const std::string log = ReadText(dir / "update.log");
    EXPECT_TRUE(kestrup_test::Contains(log, "1 Orvane(R) device(s) were discovered.\n")) << log;
    EXPECT_TRUE(kestrup_test::Contains(log, "1. ID: 6E2B/7B12/4D6B/1528\n"
                                            "1. Branding: Orvane(R) Sorva 10 Gigabit CX4 Server Card Rev. B\n"
                                            "1. MAC Address: 00AA007B1201\n"
                                            "1. EEPROM size: 64 words\n"))
        << log;
    EXPECT_TRUE(kestrup_test::Contains(log, "   0005h: 0000h"));
    EXPECT_TRUE(kestrup_test::Contains(log, "There are 0 device(s) that match the required inputs.\n"));
    EXPECT_FALSE(kestrup_test::Contains(log, "Wrote "));
    EXPECT_EQ(ReadText(board / "sorva-board.nvm"), image);
    const fs::path copy = board / "state" / "nvm" / "sorva-board.nvm";
    if (fs::exists(copy)) {
        EXPECT_EQ(ReadText(copy), image);
    }
}

} // namespace
} // namespace sorvatest
