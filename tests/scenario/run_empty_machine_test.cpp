// The real program on a machine without any adapter: the scan finds nothing, the run says so and
// ends with exit status 1 (0 with "-test"); the driver file and the service are gone afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "kestrup_test_paths.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

using kestrup_test::ReadFile;

// A run that is ended by a signal leaves status at -1, which cannot be mistaken for an exit code,
// as those lie between 0 and 255.
struct Result {
    int status = -1;
    std::string out, err, log;
};

// Runs the program through the shell inside dir, so its relative files land there, with
// KZ_DEBUG_LOG removed so that a setting inherited from the caller cannot change the run.
Result RunKestrup(const fs::path& dir, const std::string& args) {
    const std::string command = "cd '" + dir.string() + "' && env -u KZ_DEBUG_LOG HWA_SIM_MACHINE='" +
                                (dir / "machine.toml").string() + "' '" KESTRUP_BINARY "' " + args +
                                " >stdout.txt 2>stderr.txt </dev/null";
    const int status = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(dir / "stdout.txt");
    r.err = ReadFile(dir / "stderr.txt");
    r.log = ReadFile(dir / "update.log");
    return r;
}

TEST(RunEmptyMachine, NoAdapterFound) {
    const fs::path dir = kestrup_test::ScratchDir("kestrup-run-empty");
    std::ofstream(dir / "machine.toml") << "[machine]\nname = \"empty\"\n";

    // Both passes use the same folder, so the "-test" run starts on whatever state the first one
    // left behind.
    for (const bool testMode : {false, true}) {
        SCOPED_TRACE(testMode);
        const Result r = RunKestrup(dir, testMode ? "-log -test" : "-log");
        EXPECT_EQ(r.status, testMode ? 0 : 1);
        EXPECT_EQ(r.out, "\nKestrup version 1.0.0P\n"
                         "A tool to perform an NVM update\n"
                         "Copyright (C) Orvane Corporation. All rights reserved.\n\n"
                         "Loading driver...\n"
                         "Scanning...\n");
        EXPECT_EQ(r.err, "No Orvane(R) devices found.\n");

        // Four backslashes here are two in the pattern and match one in the log. The day may be
        // padded with a space, as in " 5".
        const std::regex report("Execution report for Orvane\\(R\\) \"Kestrup\" tool\\.\n"
                                "Generated on [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}\n\n"
                                "=== Begin enumeration of discovered devices ===\n"
                                "Scanning\\.\\.\\.\n"
                                "No Orvane\\(R\\) devices found\\.\n"
                                "Deleting file C:\\\\Windows\\\\system32\\\\drivers\\\\kzpw64e\\.sys\n$");
        EXPECT_TRUE(std::regex_search(r.log, report)) << r.log;
        // The sandbox spells the path in lower case although the log says C:\Windows; on a
        // case-sensitive disk a differently spelled path would pass this check without testing
        // anything.
        EXPECT_FALSE(fs::exists(dir / "state/fs/c/windows/system32/drivers/kzpw64e.sys"));
        EXPECT_EQ(ReadFile(dir / "state/scm.txt").find("[HWA]"), std::string::npos) << "the service is gone";
    }
}

} // namespace
