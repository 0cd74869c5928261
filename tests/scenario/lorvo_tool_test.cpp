// The real program on a workstation with the board it is built for and a 100-gigabit adapter beside it: the
// tool opens the 100-gigabit adapter with EEPROM and flash access (Tools-queue mode), reads its MAC address
// through the PFA, its shadow-RAM size and the two key words, writes nothing to it, and still updates the
// gigabit board. On the tools rings (revision 0) and on the register mailbox (any other revision).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrup_test_paths.h"
#include "scratch.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

using kestrup_test::Contains;
using kestrup_test::ReadFile;

// The 100-gigabit adapter's [[pci]] entry, appended to the target board's machine file.
std::string LorvoEntry(int revision) {
    return "\n[[pci]]\n"
           "address = \"0000:03:00.0\"\n"
           "model = \"lorvo\"\n"
           "vendor = 0x6E2B\n"
           "device = 0xD120\n"
           "subsystem_vendor = 0x4D6B\n"
           "subsystem = 0x5136\n"
           "revision = " +
           std::to_string(revision) +
           "\n"
           "class = 0x020000\n";
}

// The NVM images the machine's state holds after a run.
std::vector<std::string> StateImages(const fs::path& board) {
    std::vector<std::string> images;
    if (fs::exists(board / "state" / "nvm")) {
        for (const auto& entry : fs::directory_iterator(board / "state" / "nvm")) {
            images.push_back(entry.path().filename().string());
        }
    }
    return images;
}

TEST(LorvoTool, TheHundredGigabitAdapterIsReadAndTheTargetStillUpdated) {
    kestrup_test::ScratchFolder scratch("lorvo-tool");
    for (int revision : {0, 2}) {
        SCOPED_TRACE(revision);
        const fs::path board = scratch / ("rev" + std::to_string(revision));
        fs::copy(fs::path(KESTRUP_SOURCE_DIR) / "machines" / "target-board", board,
                 fs::copy_options::recursive);
        fs::remove_all(board / "state");
        std::ofstream(board / "machine.toml", std::ios::app) << LorvoEntry(revision);
        const std::string command = "cd '" + board.string() +
                                    "' && env -u KZ_DEBUG_LOG TZ=UTC HWA_SIM_MACHINE='" +
                                    (board / "machine.toml").string() +
                                    "' '" KESTRUP_BINARY "' -auto -log >out.txt 2>err.txt </dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 194) << "3010: the target was updated, a restart is needed";
        EXPECT_EQ(ReadFile(board / "err.txt"), "");
        const std::string out = ReadFile(board / "out.txt");
        EXPECT_TRUE(Contains(out, "1 matching devices found.\n1 devices updated.\n")) << out;

        const std::string log = ReadFile(board / "update.log");
        for (const char* line : {"2 Orvane(R) device(s) were discovered.\n", "2. ID: 6E2B/D120/4D6B/5136\n",
                                 "2. MAC Address: 00AA00D12001\n2. EEPROM size: 16384 words\n",
                                 "This device's pre-update EEPROM values at key offsets:\n"
                                 "   0005h: 0000h   0066h: 0000h\n"
                                 "This device doesn't match the [match] section.\n",
                                 "Wrote 0064h to NVM offset 0005h\nWrote D304h to NVM offset 0066h\n"
                                 "Checksum updated.\n"}) {
            EXPECT_TRUE(Contains(log, line)) << line << "\nin\n" << log;
        }
        // The 100-gigabit flash was never written, so its image was never made either.
        EXPECT_EQ(StateImages(board), std::vector<std::string>{"target-board.nvm"});
    }
}

} // namespace
