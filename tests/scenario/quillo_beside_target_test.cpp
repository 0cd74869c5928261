// The update tool, the real program, on a workstation with the board it updates and a 40-gigabit card
// beside it (the target board's description with the quillo board's entry added, and an image of the
// card's own). The card is opened and released twice (the scan and the report): its firmware MAC address,
// shadow-RAM size and the two key words reach the log, the firmware is never asked to erase or update its
// NVM, and the card's flash stays as it was, while the target board is updated as it is alone.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gbe/gbe_image.h"
#include "kestrup_test_paths.h"
#include "quillo_board.h"
#include "scratch.h"
#include "test_machine.h"

namespace fs = std::filesystem;

// Named, so that its helpers do not meet those of the other sources of a unity batch.
namespace quillo_beside_target_test {
namespace {

using hwasim::gbe::HubRegionView;
using kestrup_test::Contains;
using kestrup_test::ReadBytes;
using kestrup_test::ReadFile;

class QuilloBesideTarget : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = kestrup_test::ScratchDir("kestrup-quillo-beside-target");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path machines = fs::path(KESTRUP_SOURCE_DIR) / "machines";
        fs::copy(machines / "target-board", dir_, fs::copy_options::recursive);
        fs::remove_all(dir_ / "state");
        // The quillo board's [[pci]] entry, with an image of its own.
        const std::string quillo = ReadFile(machines / "quillo-board" / "machine.toml");
        const std::size_t entry = quillo.find("[[pci]]");
        ASSERT_NE(entry, std::string::npos);
        std::ofstream(dir_ / "machine.toml", std::ios::app)
            << "\n"
            << quillo.substr(entry) << "nvm = \"quillo.nvm\"\n";
        card_ = kestrup_test::QuilloFlashWith({{0x05, 0x1234}, {0x66, 0xABCD}});
        std::ofstream(dir_ / "quillo.nvm", std::ios::binary)
            .write(reinterpret_cast<const char*>(card_.data()), std::streamsize(card_.size()));
    }

    // The program with the shared code's messages (every admin-queue command it sends) in the debugger log.
    int Kestrup(const std::string& args) {
        const std::string command = "cd '" + dir_.string() +
                                    "' && env KZ_DEBUG_LOG=0x00000040 TZ=UTC HWA_SIM_MACHINE='" +
                                    (dir_ / "machine.toml").string() + "' '" KESTRUP_BINARY "' " + args +
                                    " >stdout.txt 2>stderr.txt </dev/null";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The NVM as the machine keeps it: runs write copies under state/nvm/.
    std::vector<std::uint8_t> Nvm(const std::string& name) const {
        const fs::path copy = dir_ / "state" / "nvm" / name;
        return ReadBytes(fs::exists(copy) ? copy : dir_ / name);
    }

    fs::path dir_;
    std::vector<std::uint8_t> card_;
};

TEST_F(QuilloBesideTarget, TheCardIsReadAndLeftAloneWhileTheTargetIsUpdated) {
    const std::vector<std::uint8_t> target = Nvm("target-board.nvm");
    const HubRegionView before{target.data(), target.size()};
    ASSERT_EQ(before.validBank(), 0);

    EXPECT_EQ(Kestrup("-auto -log"), 194) << ReadFile(dir_ / "stdout.txt") << ReadFile(dir_ / "stderr.txt");
    const std::string out = ReadFile(dir_ / "stdout.txt");
    EXPECT_EQ(ReadFile(dir_ / "stderr.txt"), "");
    EXPECT_TRUE(
        Contains(out, " 1. 6E2B C93E 4D6B E6F1  3   U Orvane(R) Kelto Gigabit Hub Connection KH-93E\n"))
        << out;
    // The table lists the devices that match the recipe: the target alone.
    EXPECT_FALSE(Contains(out, " 2. ")) << out;
    EXPECT_TRUE(Contains(out, "Done.\n1 matching devices found.\n1 devices updated.\n")) << out;

    const std::string log = ReadFile(dir_ / "update.log");
    EXPECT_TRUE(Contains(log, "2. ID: 6E2B/C940/7D09/A128\n")) << log;
    EXPECT_TRUE(Contains(log, "2. MAC Address: 00AA00C94001\n2. EEPROM size: 32768 words\n")) << log;
    EXPECT_TRUE(
        Contains(log, "   0005h: 1234h   0066h: ABCDh\nThis device doesn't match the [match] section.\n"))
        << log;

    // Every command the card's firmware got is in the debugger log: reads only.
    const std::string debug = ReadFile(dir_ / "state" / "debugger.log");
    EXPECT_TRUE(Contains(debug, "AQ CMD: opcode 0x0107")) << "the address came from the firmware";
    EXPECT_TRUE(Contains(debug, "AQ CMD: opcode 0x0008")) << "the NVM resource was asked for";
    EXPECT_FALSE(Contains(debug, "AQ CMD: opcode 0x0702"));
    EXPECT_FALSE(Contains(debug, "AQ CMD: opcode 0x0703"));
    EXPECT_EQ(Nvm("quillo.nvm"), card_);

    // The target board: the update went into its other bank.
    const std::vector<std::uint8_t> updated = Nvm("target-board.nvm");
    const HubRegionView region{updated.data(), updated.size()};
    ASSERT_EQ(region.validBank(), 1);
    EXPECT_EQ(region.checksum(1), 0xBABA);
    EXPECT_EQ(region.word(1, 0x05), 0x0064);
    EXPECT_EQ(region.word(1, 0x66), 0xD304);
}

} // namespace
} // namespace quillo_beside_target_test
