// The update tool on the board it is built for: the real program against a scratch copy of
// machines/target-board/. A look without writing ("-test"), the update ("-auto") with the image it
// leaves in the two flash banks, a second run that finds the update done, the MAC address the log
// reports, and power lost at each critical flash cycle of the commit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gbe/gbe_image.h"
#include "kestrup_test_paths.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

using hwasim::gbe::BankState;
using hwasim::gbe::HubImageSpec;
using hwasim::gbe::HubRegionView;
using kestrup_test::Contains;
using kestrup_test::ReadBytes;
using kestrup_test::ReadFile;

// The console shows a spinner while the NVM is written: a character and a backspace per step.
std::string WithoutSpinner(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\b') {
            if (!out.empty()) {
                out.pop_back();
            }
        } else {
            out.push_back(c);
        }
    }
    return out;
}

struct BoardRun {
    int status = -1;
    std::string out, err, log;
};

class TargetBoard : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = kestrup_test::ScratchDir("kestrup-target-board");
        Fresh();
    }

    // A scratch copy of the repository's board.
    void Fresh() {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::copy(fs::path(KESTRUP_SOURCE_DIR) / "machines" / "target-board", dir_,
                 fs::copy_options::recursive);
        fs::remove_all(dir_ / "state");
    }

    // Adds model keys to the board's [[pci]] entry (the machine file ends with that entry).
    void AddBoardKeys(const std::string& keys) {
        std::ofstream(dir_ / "machine.toml", std::ios::app) << keys << "\n";
    }
    void RestoreMachineFile() {
        fs::copy_file(fs::path(KESTRUP_SOURCE_DIR) / "machines" / "target-board" / "machine.toml",
                      dir_ / "machine.toml", fs::copy_options::overwrite_existing);
    }

    BoardRun Kestrup(const std::string& args) {
        fs::remove(dir_ / "update.log");
        const std::string command = "cd '" + dir_.string() +
                                    "' && env -u KZ_DEBUG_LOG TZ=UTC HWA_SIM_MACHINE='" +
                                    (dir_ / "machine.toml").string() + "' '" KESTRUP_BINARY "' " + args +
                                    " >stdout.txt 2>stderr.txt </dev/null";
        const int status = std::system(command.c_str());
        BoardRun r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = WithoutSpinner(ReadFile(dir_ / "stdout.txt"));
        r.err = ReadFile(dir_ / "stderr.txt");
        r.log = ReadFile(dir_ / "update.log");
        return r;
    }

    // The board is copy-on-write: runs write their image under state/nvm/, the fixture stays as it is.
    std::vector<std::uint8_t> Image() const {
        const fs::path copy = dir_ / "state" / "nvm" / "target-board.nvm";
        return ReadBytes(fs::exists(copy) ? copy : dir_ / "target-board.nvm");
    }

    fs::path dir_;
};

const std::string kBanner = "\nKestrup version 1.0.0P\n"
                            "A tool to perform an NVM update\n"
                            "Copyright (C) Orvane Corporation. All rights reserved.\n\n"
                            "Loading driver...\n"
                            "Scanning...\n\n";

std::string Table(char state) {
    return " #  Ven  Dev  SVen SDev Rev ST Device\n"
           "-------------------------------------\n"
           " 1. 6E2B C93E 4D6B E6F1  3   " +
           std::string(1, state) +
           " Orvane(R) Kelto Gigabit Hub Connection KH-93E\n"
           "-------------------------------------\n\n"
           "U = needs updating\n"
           "S = shared NVM; no update needed\n"
           "* = update already performed\n"
           "- = no update possible\n\n";
}

const std::string kUpdated = "WARNING: DO NOT POWER OFF SYSTEM OR INTERRUPT THIS UPDATE.\n"
                             "Updating NVM, device 1 of 1... Done.\n"
                             "1 matching devices found.\n"
                             "1 devices updated.\n\n"
                             "You must restart the computer now.\n";

const std::string kNothingToDo = "No devices need updating.\n";

// The updated image is the old one with the two recipe words, the valid-checksum bit and a new checksum.
void ExpectUpdatedBank(const HubRegionView& region, unsigned bank, const HubRegionView& before) {
    EXPECT_TRUE(region.bankValid(bank));
    EXPECT_EQ(region.checksum(bank), 0xBABA);
    EXPECT_EQ(region.word(bank, 0x05), 0x0064);
    EXPECT_EQ(region.word(bank, 0x66), 0xD304);
    EXPECT_EQ(region.word(bank, 0x03) & 1, 1);
    for (unsigned w = 0; w < 2048; w++) {
        if (w != 0x05 && w != 0x66 && w != 0x3F) {
            ASSERT_EQ(region.word(bank, w), before.word(0, w)) << "word " << w;
        }
    }
}

TEST_F(TargetBoard, TestModeReportsTheUpdateAndWritesNothing) {
    const std::vector<std::uint8_t> before = Image();
    const BoardRun r = Kestrup("-test -log");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + Table('U'));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Image(), before);
    EXPECT_TRUE(Contains(r.log, "1. ID: 6E2B/C93E/4D6B/E6F1\n"));
    EXPECT_TRUE(Contains(r.log, "1. EEPROM size: 2048 words\n"));
    EXPECT_TRUE(Contains(r.log, "   0005h: 0044h   0066h: D104h\n"));
    EXPECT_FALSE(Contains(r.log, "Wrote "));
}

// The log's date is the machine's calendar (2024-01-01 00:00:00 UTC unless the description sets another),
// which starts again with every run: two runs print the same date.
TEST_F(TargetBoard, TheLogDateIsTheMachinesCalendar) {
    auto dateOf = [](const std::string& log) {
        const std::size_t at = log.find("Generated on ");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    const std::string first = dateOf(Kestrup("-test -log").log);
    EXPECT_EQ(first.rfind("Generated on Mon Jan  1 00:00:0", 0), 0u) << first;
    EXPECT_EQ(dateOf(Kestrup("-test -log").log), first);
}

TEST_F(TargetBoard, AutoUpdatesIntoTheOtherBankAndASecondRunFindsItDone) {
    const std::vector<std::uint8_t> before = Image();
    const HubRegionView old{before.data(), before.size()};
    ASSERT_EQ(old.validBank(), 0);

    const BoardRun first = Kestrup("-auto -log");
    EXPECT_EQ(first.status, 194) << "3010: devices were updated, a restart is needed";
    EXPECT_EQ(first.out, kBanner + Table('U') + kUpdated);
    EXPECT_EQ(first.err, "");
    EXPECT_TRUE(Contains(first.log, "=== EEPROM write operations performed ===\n"
                                    "Wrote 0064h to NVM offset 0005h\n"
                                    "Wrote D304h to NVM offset 0066h\n"
                                    "Checksum updated.\n"))
        << first.log;

    const std::vector<std::uint8_t> after = Image();
    ASSERT_EQ(after.size(), before.size());
    const HubRegionView region{after.data(), after.size()};
    EXPECT_EQ(region.validBank(), 1);
    EXPECT_EQ(region.signature(0), 0u) << "the old bank is retired";
    ExpectUpdatedBank(region, 1, old);

    const BoardRun second = Kestrup("-auto -log");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, kBanner + Table('*') + kNothingToDo);
    EXPECT_EQ(Image(), after) << "nothing is written the second time";
}

TEST_F(TargetBoard, TheLogShowsTheMacAddressOfNvmWordsZeroToTwo) {
    HubImageSpec spec;
    spec.mac = {0x02, 0x5E, 0x10, 0xA7, 0x44, 0xC1};
    const std::vector<std::uint8_t> image = hwasim::gbe::BuildHubImage(spec);
    std::ofstream(dir_ / "target-board.nvm", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const HubRegionView region{image.data(), image.size()};
    ASSERT_EQ(region.word(0, 0), 0x5E02);

    const BoardRun r = Kestrup("-test -log");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.log, "1. MAC Address: 025E10A744C1\n")) << r.log;
}

// Power goes away after the Nth completed erase or program cycle of the commit (1: the erase of the
// new bank; 2 .. 1025: the copy; 1026: the new bank marked valid; 1027: the old bank retired). Whatever
// N, one bank keeps a complete image with a valid signature and checksum, and the next run either
// still offers the update or finds it done; an update offered again completes. One test per cut, so
// that the cuts run side by side.
class PowerLoss : public TargetBoard, public testing::WithParamInterface<unsigned> {};

TEST_P(PowerLoss, AtThisCommitCycleLeavesAValidImage) {
    const unsigned n = GetParam();
    const std::vector<std::uint8_t> original = Image();
    const HubRegionView old{original.data(), original.size()};
    AddBoardKeys("power_loss_after = " + std::to_string(n));
    const BoardRun cut = Kestrup("-auto");
    EXPECT_EQ(cut.status, 194);

    const std::vector<std::uint8_t> image = Image();
    const HubRegionView region{image.data(), image.size()};
    const int valid = region.validBank();
    ASSERT_GE(valid, 0) << "no valid bank";
    EXPECT_EQ(region.checksum(static_cast<unsigned>(valid)), 0xBABA);
    const bool updated = region.word(static_cast<unsigned>(valid), 0x05) == 0x0064;
    if (updated) {
        ExpectUpdatedBank(region, static_cast<unsigned>(valid), old);
    } else {
        for (unsigned w = 0; w < 2048; w++) {
            ASSERT_EQ(region.word(static_cast<unsigned>(valid), w), old.word(0, w)) << "word " << w;
        }
    }
    EXPECT_EQ(updated, n >= 1027);

    RestoreMachineFile();
    const BoardRun next = Kestrup("-auto");
    if (updated) {
        EXPECT_EQ(next.status, 0);
        EXPECT_EQ(next.out, kBanner + Table('*') + kNothingToDo);
    } else {
        EXPECT_EQ(next.status, 194);
        EXPECT_EQ(next.out, kBanner + Table('U') + kUpdated);
        const std::vector<std::uint8_t> done = Image();
        const HubRegionView finished{done.data(), done.size()};
        ASSERT_GE(finished.validBank(), 0);
        ExpectUpdatedBank(finished, static_cast<unsigned>(finished.validBank()), old);
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerLoss, testing::Values(1u, 2u, 3u, 64u, 513u, 1024u, 1025u, 1026u, 1027u),
                         [](const testing::TestParamInfo<unsigned>& info) {
                             return "AfterCycle" + std::to_string(info.param);
                         });

// A flash controller that fails the scan's reads: the key words are unknown, so the device is neither
// one that needs the update nor one that needs nothing. The run names it on standard error and ends
// as a failed run (0 in test mode, as every outcome but "nothing to update" there).
TEST_F(TargetBoard, AnNvmTheScanCannotReadIsAFailedRun) {
    const std::vector<std::uint8_t> before = Image();
    const char* const faults[] = {"flash_error_next = 120", "flash_error_next = 1000000",
                                  "flash_descriptor_valid = false"};
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        Fresh();
        AddBoardKeys(fault);
        const BoardRun r = Kestrup("-auto -log");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner + Table('!'));
        EXPECT_EQ(r.err, "Could not read the NVM of device 1.\n");
        EXPECT_TRUE(Contains(r.log, "   0005h: FFFFh   0066h: FFFFh\n"));
        EXPECT_TRUE(Contains(r.log, "This device's NVM will not be updated.\n\n"));
        EXPECT_TRUE(Contains(r.log, "Could not read the NVM of device 1.\n"));
        EXPECT_FALSE(Contains(r.log, kNothingToDo));
        EXPECT_EQ(Image(), before);

        const BoardRun t = Kestrup("-test");
        EXPECT_EQ(t.status, 0);
        EXPECT_EQ(t.err, "Could not read the NVM of device 1.\n");
    }
}

// A driver that grants a shorter register window than asked (here at most 4 KiB per mapping): the
// family takes it as no window and reaches the registers another way; the scan ends normally
// instead of reading past the mapping.
TEST_F(TargetBoard, AShortRegisterWindowDoesNotEndTheRunInABugcheck) {
    const std::vector<std::uint8_t> before = Image();
    AddBoardKeys("\n[memory]\nmap_limit = 4096");
    const BoardRun r = Kestrup("-test -log");
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
    EXPECT_FALSE(Contains(r.err, "bugcheck")) << r.err;
    EXPECT_TRUE(Contains(r.out, " 1. 6E2B C93E 4D6B E6F1  3 ")) << r.out;
    EXPECT_TRUE(Contains(r.log, "1. MAC Address: 00AA00C93E01\n")) << r.log;
    EXPECT_EQ(Image(), before);
}

// The log asked for cannot be written (it opens, but the device takes no data): the update still runs
// to its end, the loss is said on standard error and the exit status is not a success.
TEST_F(TargetBoard, ALostLogIsSaidAndFailsTheRun) {
    const BoardRun r = Kestrup("-auto -log /dev/full");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kBanner + Table('U') + kUpdated);
    EXPECT_EQ(r.err, "Could not write log file /dev/full\n");
    const std::vector<std::uint8_t> after = Image();
    const HubRegionView region{after.data(), after.size()};
    EXPECT_EQ(region.validBank(), 1) << "the update was not cut short";

    // A path that cannot even be opened keeps its own message and status.
    const BoardRun unopened = Kestrup("-test -log no-such-folder/update.log");
    EXPECT_EQ(unopened.status, 255);
    EXPECT_EQ(unopened.err, "Could not open log file no-such-folder/update.log\n");
}

// LAN regions of 4 to 20 KiB (banks of half that) with each erase-block size of the flash. After
// "-auto" either the update is reported and every word of the new live bank is the intended image, or
// the update is reported as failed and bank 0 still holds the old image, untouched. The update goes
// through exactly when the new bank holds the 2048-word image and is made of whole erase blocks: the
// controller erases the whole block around an address, so a block shared with the bank in use can
// neither be erased nor left as it is.
struct RegionCase {
    std::size_t regionBytes;
    std::uint32_t eraseBlock;
};

void PrintTo(const RegionCase& c, std::ostream* os) {
    *os << c.regionBytes / 1024 << " KiB, " << c.eraseBlock << "-byte erase blocks";
}

class RegionSizes : public TargetBoard, public testing::WithParamInterface<RegionCase> {};

TEST_P(RegionSizes, AutoWritesTheWholeImageOrLeavesTheOldBank) {
    const RegionCase c = GetParam();
    const std::size_t bankBytes = c.regionBytes / 2;
    // The upper half of the image carries data, and bank 1 holds a retired older image whose upper
    // half has the complementary bits: a word the erase missed cannot come out right by chance.
    HubImageSpec spec;
    spec.regionBytes = c.regionBytes;
    spec.bank1 = BankState::Retired;
    const bool wholeImages = bankBytes >= 4096;
    for (std::uint16_t w = 0x400; wholeImages && w < 0x800; w++) {
        spec.words.emplace_back(w, static_cast<std::uint16_t>(0x5A00 + w * 0x0101));
    }
    std::vector<std::uint8_t> original = hwasim::gbe::BuildHubImage(spec);
    ASSERT_EQ(original.size(), c.regionBytes);
    for (std::size_t w = 0x400; wholeImages && w < 0x800; w++) {
        const std::size_t at = bankBytes + 2 * w;
        original[at] = static_cast<std::uint8_t>(~original[w * 2]);
        original[at + 1] = static_cast<std::uint8_t>(~original[w * 2 + 1]);
    }
    std::ofstream(dir_ / "target-board.nvm", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
    AddBoardKeys("erase_block = " + std::to_string(c.eraseBlock));
    const HubRegionView old{original.data(), original.size()};

    const BoardRun first = Kestrup("-auto");
    const std::vector<std::uint8_t> after = Image();
    ASSERT_EQ(after.size(), original.size());
    const HubRegionView region{after.data(), after.size()};

    const bool fits = wholeImages && bankBytes % c.eraseBlock == 0;
    const bool updated = first.status == 194;
    EXPECT_EQ(updated, fits) << "status " << first.status;
    if (updated) {
        EXPECT_EQ(first.out, kBanner + Table('U') + kUpdated);
        ASSERT_EQ(region.validBank(), 1);
        EXPECT_EQ(region.signature(0), 0u) << "the old bank is retired";
        ExpectUpdatedBank(region, 1, old);

        const BoardRun second = Kestrup("-auto");
        EXPECT_EQ(second.status, 0);
        EXPECT_EQ(second.out, kBanner + Table('*') + kNothingToDo);
    } else {
        EXPECT_EQ(first.status, 1);
        EXPECT_TRUE(Contains(first.err, "Error while updating the EEPROM/NVM checksum.\n")) << first.err;
        EXPECT_TRUE(Contains(first.err, "Adapter NVM update failed\n")) << first.err;
        EXPECT_EQ(region.validBank(), 0);
        EXPECT_TRUE(std::equal(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(bankBytes),
                               after.begin()))
            << "bank 0 is untouched";
        EXPECT_EQ(after, original) << "nothing was erased or written";

        const BoardRun second = Kestrup("-test");
        EXPECT_EQ(second.out, kBanner + Table('U')) << "the update is still offered";
    }
}

std::vector<RegionCase> AllRegionCases() {
    std::vector<RegionCase> cases;
    for (const std::size_t kib : {4, 8, 12, 16, 20}) {
        for (const std::uint32_t block : {256u, 4096u, 8192u, 65536u}) {
            cases.push_back({kib * 1024, block});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ByEraseBlock, RegionSizes, testing::ValuesIn(AllRegionCases()),
                         [](const testing::TestParamInfo<RegionCase>& info) {
                             return std::to_string(info.param.regionBytes / 1024) + "KiB_block" +
                                    std::to_string(info.param.eraseBlock);
                         });

} // namespace
