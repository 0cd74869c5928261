// The tool's options, banner, usage and log file, driven through UpdateMain.
#include <string>
#include <vector>

#include "options.h"
#include "tool_run.h"
#include "update.h"

namespace {

// Compared byte for byte, including the blank line before and after the text. Runs that stop at
// the options must print exactly this on standard output, while runs that go on need only begin
// with it.
const char kBanner[] = "\nKestrup version 1.0.0P\n"
                       "A tool to perform an NVM update\n"
                       "Copyright (C) Orvane Corporation. All rights reserved.\n\n";

// The usage as the initial settings leave it.
const char kUsageInitial[] = "Usage: Kestrup [options]\n"
                             "\t-auto - don't wait for user input\n"
                             "\t-log [filename] - generate log info\n"
                             "\t-silent - don't display any user interface\n"
                             "\t-nodriver - don't auto-install driver\n";

// One run of the tool and everything it should leave behind. The usage pointer picks the kind of
// check: nullptr means the run continues past the options, anything else means exit code
// UPDATE_EXIT_FAILURE and exactly that text on standard error.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    const char* usage; // nullptr: every argument accepted; else the exact usage on standard error
    bool bannerShown;
    // Read from g_ToolSettings once the run is over, so a rejected argument still shows what the
    // earlier ones set. After "-silent -bogus", silent is 1 but automatic is 0, whereas an
    // accepted "-silent -noauto" ends with both at 1: silent mode forces automatic mode only once
    // the whole command line has been accepted.
    int silent, automatic, log, driver, test; // the settings after the run
    // Not implied by log being 1. With "-auto -log mylog.txt -Silent ..." the setting is 1 but
    // this is nullptr, because parsing stops at "-Silent" before a log is opened.
    const char* logFile;                      // where the log went, or nullptr
};

// Every row expects a start from the initial settings, in which only driver is 1. The expected
// usage follows the settings at the moment of failure, offering the option that would change each
// one: after "-nodriver x" it lists -driver, and after "-silent -bogus" it lists -nosilent.
const OptionCase kOptionCases[] = {
    {"no arguments", {}, nullptr, true, 0, 0, 0, 1, 0, nullptr},
    {"-log last", {"-log"}, nullptr, true, 0, 0, 1, 1, 0, "update.log"},
    {"-log then an option", {"-log", "-silent"}, nullptr, false, 1, 1, 1, 1, 0, "update.log"},
    {"-log then a file name", {"-log", "mylog.txt"}, nullptr, true, 0, 0, 1, 1, 0, "mylog.txt"},
    {"-silent forces automatic mode", {"-silent", "-noauto"}, nullptr, false, 1, 1, 0, 1, 0, nullptr},
    {"later options win",
     {"-silent", "-nosilent", "-auto", "-noauto", "-log", "-nolog", "-nodriver", "-driver", "-test", "-auto"},
     nullptr,
     true,
     0,
     1,
     0,
     1,
     1,
     nullptr},
    {"-nolog after a file name", {"-log", "mylog.txt", "-nolog"}, nullptr, true, 0, 0, 0, 1, 0, nullptr},
    {"other letter case", {"-LOG"}, kUsageInitial, true, 0, 0, 0, 1, 0, nullptr},
    {"slash form", {"/log"}, kUsageInitial, true, 0, 0, 0, 1, 0, nullptr},
    {"plain word", {"log"}, kUsageInitial, true, 0, 0, 0, 1, 0, nullptr},
    {"prefix of an option", {"-aut"}, kUsageInitial, true, 0, 0, 0, 1, 0, nullptr},
    {"-undo is not built in", {"-undo"}, kUsageInitial, true, 0, 0, 0, 1, 0, nullptr},
    {"-silent then a bad argument",
     {"-silent", "-bogus"},
     "Usage: Kestrup [options]\n"
     "\t-auto - don't wait for user input\n"
     "\t-log [filename] - generate log info\n"
     "\t-nosilent - display the user interface\n"
     "\t-nodriver - don't auto-install driver\n",
     false,
     1,
     0,
     0,
     1,
     0,
     nullptr},
    {"-nodriver then a bad argument",
     {"-nodriver", "x"},
     "Usage: Kestrup [options]\n"
     "\t-auto - don't wait for user input\n"
     "\t-log [filename] - generate log info\n"
     "\t-silent - don't display any user interface\n"
     "\t-driver - auto-install driver\n",
     true,
     0,
     0,
     0,
     0,
     0,
     nullptr},
    {"arguments after a bad one are not read",
     {"-auto", "-log", "mylog.txt", "-Silent", "-nolog", "-noauto"},
     "Usage: Kestrup [options]\n"
     "\t-noauto - wait for user input\n"
     "\t-nolog - don't generate log info\n"
     "\t-silent - don't display any user interface\n"
     "\t-nodriver - don't auto-install driver\n",
     true,
     0,
     1,
     1,
     1,
     0,
     nullptr},
};

class OptionsTest : public ToolDirTest {};

TEST_F(OptionsTest, OptionTable) {
    for (const OptionCase& c : kOptionCases) {
        SCOPED_TRACE(c.name);
        const std::string stale = "stale log from an earlier run\n";
        // Written again for each case, since an earlier case may have replaced it. The old text
        // shows afterwards whether the run touched the file.
        WriteFile("mylog.txt", stale);

        const ToolRunResult r = RunTool(c.args);

        const std::string banner = c.bannerShown ? kBanner : "";
        if (c.usage != nullptr) {
            EXPECT_EQ(r.exitCode, UPDATE_EXIT_FAILURE);
            EXPECT_EQ(r.out, banner);
            EXPECT_EQ(r.err, c.usage);
        } else {
            // The run goes on after the options, so only the beginning of the output is theirs.
            if (c.bannerShown) {
                // Taking substr from position 0 cannot throw, so output shorter than the banner is
                // reported as a mismatch.
                EXPECT_EQ(r.out.substr(0, banner.size()), banner);
            } else {
                // Covers the whole run, not just the options: silent mode must keep standard
                // output empty to the end.
                EXPECT_EQ(r.out, "");
            }
            EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
        }

        EXPECT_EQ(g_ToolSettings.bSilentMode, c.silent);
        EXPECT_EQ(g_ToolSettings.bAutomaticMode, c.automatic);
        EXPECT_EQ(g_ToolSettings.bGenerateLog, c.log);
        EXPECT_EQ(g_ToolSettings.bInstallDriver, c.driver);
        EXPECT_EQ(g_ToolSettings.bTestMode, c.test);
        // No row turns this on, as "-undo" is itself rejected as an unknown argument.
        EXPECT_EQ(g_ToolSettings.bUndoFlagSupplied, 0);

        std::string log;
        const bool defaultLogWritten = ReadFile("update.log", &log);
        EXPECT_EQ(defaultLogWritten, c.logFile != nullptr && std::string(c.logFile) == "update.log");
        std::string named;
        // A fatal check: if the file is gone, the test returns here and the remaining rows are not
        // run.
        ASSERT_TRUE(ReadFile("mylog.txt", &named));
        if (c.logFile != nullptr && std::string(c.logFile) == "mylog.txt") {
            log = named; // truncated and written afresh
        } else {
            EXPECT_EQ(named, stale);
        }
        if (c.logFile != nullptr) {
            // Searching backwards from position 0 can match only at the very start, so this tests
            // that the log begins with the version line.
            EXPECT_EQ(log.rfind("VERSION: 1.0.0P\n", 0), 0u) << log;
            EXPECT_EQ(log.find("stale"), std::string::npos);
        }
        // The next case must start without this file, or its check for a default log would see the
        // old one. The result is ignored because many cases never create it.
        std::remove(PathOf("update.log").c_str());
    }
}

// The named directory is missing, so the open fails. Standard output is compared whole: the banner
// is printed first and nothing may follow it.
TEST_F(OptionsTest, LogFileThatCannotBeOpenedEndsTheRun) {
    const ToolRunResult r = RunTool({"-log", "no-such-dir/run.log", "-nodriver"});
    EXPECT_EQ(r.exitCode, UPDATE_EXIT_FAILURE);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "Could not open log file no-such-dir/run.log\n");
}

// The empty output shows that "-silent" was still read after the empty name, before the banner was
// due. The message keeps the space that precedes the missing name.
TEST_F(OptionsTest, EmptyLogFileNameCannotBeOpened) {
    // An empty argument does not begin with '-', so it is taken as the file name.
    const ToolRunResult r = RunTool({"-log", "", "-silent"});
    EXPECT_EQ(r.exitCode, UPDATE_EXIT_FAILURE);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Could not open log file \n");
}

// Automatic mode is 1 in the dump though "-auto" was not passed, so the settings are logged after
// silent mode has forced it. Only the beginning of the log is compared, because the run may write
// more after the tables.
TEST_F(OptionsTest, LogBeginsWithSettingsAndTables) {
    RunTool({"-log", "-silent", "-nodriver"});
    std::string log;
    ASSERT_TRUE(ReadFile("update.log", &log));
    const std::string dump = "VERSION: 1.0.0P\n"
                             "DESCRIPTION: A tool to perform an NVM update\n"
                             "COPYRIGHT: Copyright (C) Orvane Corporation. All rights reserved.\n"
                             "TITLE: Update\n"
                             "COMPANY: Orvane Corporation\n"
                             "EXE: Kestrup\n"
                             "SHORT EXE: Kestbase\n"
                             "bSilentMode is 1\n"
                             "bAutomaticMode is 1\n"
                             "bGenerateLog is 1\n"
                             "bUndoFlagSupplied is 0\n"
                             "bInstallDriver is 0\n"
                             "This is a dump of the internal tables.\n"
                             "=== \"Interesting eeprom offsets\" table===\n"
                             "0005 0066 \n"
                             "\n"
                             "=== \"Match\" table #1 ===\n"
                             "type=PCI    offset=0000 value=6E2B mask=FFFF\n"
                             "type=PCI    offset=0001 value=C93E mask=FFFF\n"
                             "type=PCI    offset=0002 value=4D6B mask=FFFF\n"
                             "type=PCI    offset=0003 value=E6F1 mask=FFFF\n"
                             "\n"
                             "=== \"NVM needs updating\" table #1 ===\n"
                             "type=EEPROM offset=0005 value=0044 mask=FFFF\n"
                             "type=EEPROM offset=0066 value=D104 mask=FFFF\n"
                             "\n"
                             "=== \"NVM Update\" table #1 ===\n"
                             "type=EEPROM offset=0005 value=0064 mask=FFFF\n"
                             "type=EEPROM offset=0066 value=D304 mask=FFFF\n"
                             "\n";
    EXPECT_EQ(log.substr(0, dump.size()), dump);
}

} // namespace
