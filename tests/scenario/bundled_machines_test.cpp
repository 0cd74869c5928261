// The real program on a fresh copy of every bundled machine, as machines/README.md tells a user to watch
// one ("-test -log"): the scan lists each family's example board by its ids, branding and MAC address,
// finds it matches nothing (the target board: needs the update), and writes no NVM image: a model's
// default image goes to state/ only when something is written to it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrup_test_paths.h"
#include "scratch.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

using kestrup_test::Contains;
using kestrup_test::ReadFile;

struct Bundled {
    const char* machine;
    const char* err;                // standard error, whole
    std::vector<std::string> lines; // in the log
};

const std::string kNoMatch = "No matching network controller located - update not applied.\n";

// The first device of each machine (the second where a family shows two kinds of function).
const Bundled kMachines[] = {
    {"target-board",
     "",
     {"1. ID: 6E2B/C93E/4D6B/E6F1\n1. Branding: Orvane(R) Kelto Gigabit Hub Connection KH-93E\n"}},
    {"example-cabled",
     kNoMatch.c_str(),
     {"1. ID: 6E2B/F0E0/0000/0000\n1. Branding: Orvane(R) Kelto Gigabit Library Test Device F0E0\n"
      "1. MAC Address: 00AA00F0E001\n"}},
    {"example-mirdo",
     kNoMatch.c_str(),
     {"1. ID: 6E2B/7A1C/6E2B/9769\n1. Branding: Orvane(R) Mirdo Fast Ethernet Connection M1C LP\n"
      "1. MAC Address: 00AA007A1C01\n"}},
    {"sorva-board",
     kNoMatch.c_str(),
     {"1. ID: 6E2B/7B12/4D6B/1528\n1. Branding: Orvane(R) Sorva 10 Gigabit CX4 Server Card Rev. B\n"
      "1. MAC Address: 00AA007B1201\n"}},
    {"example-xgbe",
     kNoMatch.c_str(),
     {"1. ID: 6E2B/C9B0/6E2B/0001\n1. Branding: Orvane(R) Tundro 10 Gigabit SFP+ Server Card TB0\n"
      "1. MAC Address: 026E2B1A0000\n",
      "2. MAC Address: 026E2B1A0001\n"}},
    {"bexel-board",
     kNoMatch.c_str(),
     {"2 Orvane(R) device(s) were discovered.\n",
      "1. ID: 1678/0711/1678/0A01\n1. Branding: Bexel 10GbE iWARP Dual Port Adapter BX-12\n"
      "1. MAC Address: 001B78001000\n1. EEPROM size: 1024 words\n",
      "2. MAC Address: 001B78001001\n"}},
    {"example-switch-host",
     kNoMatch.c_str(),
     {"1. ID: 6E2B/7C01/4D6B/DB5B\n1. Branding: Orvane(R) Zandor Switch Host Interface Z-1 Workstation\n"
      "1. MAC Address: 001122334455\n",
      "2. ID: 6E2B/7C0F/0000/0000\n2. Branding: Orvane(R) Zandor Switch Host Virtual Function\n"
      "2. MAC Address: 02005A000001\n"}},
    // The g125's own device ids have no row in the library's branding table.
    {"example-sriov",
     kNoMatch.c_str(),
     {"1. ID: 6E2B/B155/0000/0000\n1. Branding: Unknown Device\n1. MAC Address: 00AA00B15501\n"}},
    // Register recorders with network drivers: no NVM, so no MAC address.
    {"example-netdrv",
     kNoMatch.c_str(),
     {"4 Orvane(R) device(s) were discovered.\n",
      "1. ID: 6E2B/C9A0/4D6B/A001\n1. Branding: Orvane(R) Tundro 10 Gigabit SFP+ Server Card TA0\n"
      "1. MAC Address: 000000000000\n"}},
    {"example-bus", "No Orvane(R) devices found.\n", {}},
};

TEST(BundledMachines, TheScanShowsEachBoardAndWritesNoImage) {
    kestrup_test::ScratchFolder scratch("bundled-machines");
    for (const Bundled& m : kMachines) {
        SCOPED_TRACE(m.machine);
        const fs::path board = scratch / m.machine;
        fs::copy(fs::path(KESTRUP_SOURCE_DIR) / "machines" / m.machine, board, fs::copy_options::recursive);
        fs::remove_all(board / "state");
        const std::string command = "cd '" + board.string() + "' && env -u KZ_DEBUG_LOG HWA_SIM_MACHINE='" +
                                    board.string() + "' '" KESTRUP_BINARY "' -test -log >'" +
                                    (scratch / "out.txt").string() + "' 2>'" +
                                    (scratch / "err.txt").string() + "' </dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadFile(scratch / "err.txt"), m.err);
        const std::string log = ReadFile(board / "update.log");
        for (const std::string& line : m.lines) {
            EXPECT_TRUE(Contains(log, line)) << line << "\nin\n" << log;
        }
        EXPECT_FALSE(Contains(log, "Wrote "));
        // Nothing was written to any NVM, so no image was made either.
        std::vector<std::string> images;
        if (fs::exists(board / "state" / "nvm")) {
            for (const auto& entry : fs::recursive_directory_iterator(board / "state" / "nvm")) {
                if (entry.is_regular_file()) {
                    images.push_back(entry.path().filename().string());
                }
            }
        }
        EXPECT_EQ(images, std::vector<std::string>{});
    }
}

} // namespace
