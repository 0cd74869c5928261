// The update tool on the example 10-gigabit board (machines/example-xgbe/): its scan lists both ports
// with their product texts and, as the board is not the one the tool is built for, updates nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestrup_test_paths.h"
#include "test_machine.h"

namespace {

namespace fs = std::filesystem;

TEST(TundroExampleBoard, TheScanListsBothPortsAndUpdatesNothing) {
    const fs::path dir = kestrup_test::ScratchDir("kestrup-example-xgbe");
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(fs::path(KESTRUP_SOURCE_DIR) / "machines" / "example-xgbe", dir, fs::copy_options::recursive);
    fs::remove_all(dir / "state");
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

} // namespace
