// The update tool on a machine with a 10/100 board (machines/example-mirdo): the scan opens the board on
// the tool's road (MAC address, EEPROM size and words) and lists it; it matches nothing and nothing is
// written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestrup_test_paths.h"
#include "test_machine.h"

namespace {

namespace fs = std::filesystem;

TEST(MirdoTool, ScanListsTheBoardAndUpdatesNothing) {
    const fs::path dir = kestrup_test::ScratchDir("mirdo-tool");
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(fs::path(KESTRUP_SOURCE_DIR) / "machines" / "example-mirdo", dir, fs::copy_options::recursive);
    fs::remove_all(dir / "state");
    const auto before = kestrup_test::ReadBytes(dir / "example-mirdo.nvm");

    const std::string command = "cd '" + dir.string() + "' && env -u KZ_DEBUG_LOG HWA_SIM_MACHINE='" +
                                (dir / "machine.toml").string() +
                                "' '" KESTRUP_BINARY "' -test -log >stdout.txt 2>stderr.txt </dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    const std::string log = kestrup_test::ReadFile(dir / "update.log");
    EXPECT_NE(log.find("1. ID: 6E2B/7A1C/6E2B/9769"), std::string::npos) << log;
    EXPECT_NE(log.find("1. MAC Address: 00AA007A1C01"), std::string::npos) << log;
    EXPECT_NE(log.find("1. EEPROM size: 256 words"), std::string::npos) << log;
    EXPECT_NE(log.find("This device doesn't match the [match] section."), std::string::npos) << log;
    EXPECT_NE(log.find("No matching network controller located - update not applied."), std::string::npos);
    EXPECT_EQ(kestrup_test::ReadFile(dir / "stderr.txt").find("simulated machine"), std::string::npos);
    const fs::path written = dir / "state" / "nvm" / "example-mirdo.nvm";
    EXPECT_EQ(kestrup_test::ReadBytes(fs::exists(written) ? written : dir / "example-mirdo.nvm"), before);
}

} // namespace
