// Library start and stop, and the kernel driver's service and connection, driven against the
// simulated machine: the debug lines of a clean start, the debug mask from the environment and the
// registry, each start step's failure and what it leaves behind, the stop, and the questions about
// the driver file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hwadebug.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwaioctllib.h"
#include "hwastatus.h"
#include "winhwalibrary.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

// Starts and stops the library on freshly loaded machines and checks the status, the debug lines,
// the requests and the service record left on disk. Load is the step that begins each scenario: it
// writes the description, turns capture on and empties the debug output and the trace, so what is
// read later belongs to the scenario. The debug mask, the environment variable and the connection
// outlive a Load, which is why the tables reset them case by case. A started library is stopped
// before the next machine is loaded.
constexpr std::uint32_t kGeneralCode = 0x6E2B2007u;
constexpr std::uint32_t kOsRequestCode = 0x6E2B2013u;

// The message bodies of the captured debugger lines (the "%08x:%05d: " prefix cut off).
std::vector<std::string> Bodies(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The prefix is 8 hexadecimal digits, a colon, 5 digits, a colon and a space: 16
        // characters. "00004000:00000: Starting service" becomes "Starting service". Lines without
        // a colon at index 8 are kept whole, and the length test comes first so that short lines
        // are never indexed.
        out.push_back(line.size() > 16 && line[8] == ':' ? line.substr(16) : line);
    }
    return out;
}

// Compares whole lines, not parts of them, so an expected text must be spelled out to its end.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (l == line)
            return true;
    }
    return false;
}

// Counts since the last Load or ClearTrace. Both numbers are needed to name a request, because
// function ids repeat from one control code to another.
std::size_t CountRequests(std::uint32_t code, std::uint64_t id) {
    std::size_t n = 0;
    for (const auto& e : hwahost::sim::Trace()) {
        if (e.code == code && e.functionId == id)
            ++n;
    }
    return n;
}

// Holds the machine directory of the current scenario. The library's masks and connection are
// process-wide, so both SetUp and TearDown put them back, whatever the test before did.
class LibStart : public testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("KZ_DEBUG_LOG");
        hwahost::sim::ResetHost();
        _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
        _HwaSetDebugMask(0);
        _HwaSetSdkDebugMask(0);
    }
    void TearDown() override {
        // A test that failed halfway may still be connected. The stop has to come before
        // ResetHost, while the host it talks to still exists.
        if (_HwaIsKzDriverConnected())
            HwaExitLibrary();
        _HwaSetDebugMask(0);
        ::unsetenv("KZ_DEBUG_LOG");
        hwahost::sim::CaptureDebugOutput(false);
        hwahost::sim::ResetHost();
    }

    // A machine with the host sections given and, unless 'driverSeed' is empty, a driver file.
    void Load(const std::string& sections, const std::string& driverSeed = "driver-image 1.3.2.18") {
        // The counter gives each Load of a test its own directory, so ScmState cannot pick up the
        // service record of an earlier case.
        dir_ = kestrup_test::ScratchDir("kestrup-libstart", std::to_string(loads_++));
        std::string text = "[machine]\nname = \"lib\"\n" + sections;
        if (!driverSeed.empty()) {
            text += "[files]\n'C:\\Windows\\system32\\drivers\\kzpw64e.sys' = \"" + driverSeed + "\"\n";
        }
        std::string error;
        ASSERT_TRUE(hwahost::sim::LoadMachineText(text, dir_.string(), &error)) << error;
        hwahost::sim::CaptureDebugOutput(true);
        // Throws away whatever was printed during the load; taking the output empties it.
        hwahost::sim::TakeDebugOutput();
        hwahost::sim::ClearTrace();
    }
    std::string ScmState() const {
        // The record is read from disk, so the host must write it out first. If there is no file
        // the result is an empty string, which the callers take as "no service".
        hwahost::sim::SaveHostState();
        std::ifstream in(dir_ / "state/scm.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void CleanStartAndStop();

    fs::path dir_;
    int loads_ = 0;
};

// Runs in a fresh process, so that the debug print's first line is this start's first line.
void LibStart::CleanStartAndStop() {
    Load("");
    ::setenv("KZ_DEBUG_LOG", "0x00004000", 1);
    // The null argument is what all the starts in these tests pass; the mask comes from the
    // environment variable set just above.
    ASSERT_EQ(HwaInitializeLibrary(nullptr), 0u);
    const std::string prefix = "00004000:00000: ";
    const char* expected[] = {
        "Debug print enabled by system variable",
        "System can use raw resources",
        "OsVersionInfo: 10, Minor: 0, Platform 2, WIN32_NT: 2",
        "x86-64 processor on 64-bit Windows Detected",
        "InstallAndStartService - Starting the service.",
        "System folder is C:\\Windows\\system32",
        "OsVersionInfo: 10, Minor: 0, Platform 2, WIN32_NT: 2",
        "x86-64 processor on 64-bit Windows Detected",
        "Loading Win64e driver",
        "C:\\Windows\\system32\\Drivers\\kzpw64e.sys",
        "Starting service",
        "Service is running!",
    };
    std::string lines;
    for (const char* e : expected)
        lines += prefix + e + "\n";
    // Compares the complete output, so a missing, additional or reordered line fails, including
    // the operating system pair that is printed twice.
    EXPECT_EQ(hwahost::sim::TakeDebugOutput(), lines);
    EXPECT_TRUE(_HwaIsKzDriverConnected());
    EXPECT_NE(ScmState().find("[HWA]"), std::string::npos);

    ASSERT_EQ(HwaExitLibrary(), 0u);
    EXPECT_EQ(CountRequests(kOsRequestCode, 6), 1u) << "the close request";
    EXPECT_FALSE(_HwaIsKzDriverConnected());
    EXPECT_EQ(ScmState().find("[HWA]"), std::string::npos) << ScmState();
    // Beyond the service record, the device name must no longer open: a driver still loaded would
    // answer here.
    EXPECT_EQ(hwahost::dev::OpenDevice("\\\\.\\HWA"), hwahost::kInvalid);
}

TEST_F(LibStart, CleanStartPrintsTheDesignedLinesAndStopRemovesTheService) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failures recorded in the child do not reach the parent by themselves, so they are turned
    // into exit code 1. The flush is needed because _Exit does not write out buffered text, and
    // the failure messages would be lost.
    EXPECT_EXIT(
        {
            CleanStartAndStop();
            std::fflush(stdout);
            std::_Exit(HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(LibStart, RegistryDebugPrintOverridesTheEnvironment) {
    // The environment mask is set first and the registry value replaces it. Each message needs bit
    // 0x4000 in the mask of its moment: with 0x00004000 and then 0x200 the first line appears but
    // the second does not, while 0x4200 still contains the bit and prints both. A refused
    // environment value leaves the mask at 0.
    struct Case {
        const char* env;      // KZ_DEBUG_LOG, or null
        const char* registry; // "DebugPrint", or null
        HWA_DEBUG_MASK mask;  // in force at the end of start
        bool environmentLine, registryLine;
    } cases[] = {
        {"0x00004000", nullptr, 0x4000, true, false},
        {"0x00004000", "0x200", 0x200, true, false}, // the registry line's mask no longer matches
        {"0x00004000", "0x4200", 0x4200, true, true},
        {nullptr, "0x4000", 0x4000, false, true},
        {"0x4000", nullptr, 0, false, false},     // refused: not ten characters
        {"0x-0000001", nullptr, 0, false, false}, // refused: not eight hexadecimal digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "-") + " / " + (c.registry ? c.registry : "-"));
        Load(c.registry
                 ? std::string("[registry]\n'HKLM\\Software\\Orvane\\SDK\\DebugPrint' = ") + c.registry + "\n"
                 : "");
        // The mask of the case before is still in force; left alone, it would show up in the
        // refused cases, which expect 0.
        _HwaSetDebugMask(0);
        if (c.env) {
            ::setenv("KZ_DEBUG_LOG", c.env, 1);
        } else {
            ::unsetenv("KZ_DEBUG_LOG");
        }
        ASSERT_EQ(HwaInitializeLibrary(nullptr), 0u);
        EXPECT_EQ(HwaGetDebugMask(), c.mask);
        const auto lines = Bodies(hwahost::sim::TakeDebugOutput());
        EXPECT_EQ(Has(lines, "Debug print enabled by system variable"), c.environmentLine);
        EXPECT_EQ(Has(lines, "Debug print enabled by registry parameter"), c.registryLine);
        HwaExitLibrary();
    }
}

TEST_F(LibStart, StartEndsAtTheFirstFailingStepAndLeavesWhatItDid) {
    // What the service record must say after the start: no [HWA] section, or one whose state is
    // stopped or running.
    enum Service { kNone, kStopped, kRunning };
    // A failed start is not rolled back: when the device cannot be opened the service stays
    // running, and when it cannot be started it stays registered and stopped. Two troubles are
    // survived: a start error that happens once is retried, and a service that already exists is
    // used although creating it fails.
    struct Case {
        const char* sections;
        const char* driverSeed;
        HWA_STATUS result;
        Service service;
        const char* debugLine; // a line the start must print, or ""
    } cases[] = {
        {"[user]\nadmin = false\n", "driver-image 1.3.2.18", HWA_ACCESS_DENIED, kNone, ""},
        {"[user]\nadmin = \"deny-only\"\n", "driver-image 1.3.2.18", HWA_ACCESS_DENIED, kNone, ""},
        {"[user]\nadmin = \"sid-fails\"\n", "driver-image 1.3.2.18", HWA_ACCESS_DENIED, kNone, ""},
        // The system check comes first: no rights check, nothing else.
        {"[os]\nversion = \"4.0\"\n[user]\nadmin = false\n", "driver-image 1.3.2.18", HWA_INCORRECT_OS, kNone,
         ""},
        {"", "", HWA_DRIVER_CONNECTION_FAILED, kNone, "Driver not found !!!"},
        {"", "driver-image 1.4.2.18", HWA_DRIVER_CONNECTION_FAILED, kNone, "Driver not found !!!"},
        {"", "driver-image 1.3.0.0", 0, kRunning, "Service is running!"},
        {"[driver]\ndevice_open_error = 5\n", "driver-image 1.3.2.18", HWA_DRIVER_CONNECTION_FAILED, kRunning,
         "Service is running!"},
        {"[scm]\nstart_error = 1275\n", "driver-image 1.3.2.18", HWA_DRIVER_CONNECTION_FAILED, kStopped,
         "Service failed to start: 1275"},
        {"[scm]\nstart_error_once = 1275\n", "driver-image 1.3.2.18", 0, kRunning, "Service is re-running!"},
        {"[scm]\ncreate_error = 5\n", "driver-image 1.3.2.18", HWA_DRIVER_CONNECTION_FAILED, kNone,
         "ServiceHandle is still NULL - failing to start driver"},
        {"[scm]\npreregistered = \"running\"\n", "driver-image 1.3.2.18", 0, kRunning,
         "ServiceHandle is NULL - create failed 1073"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sections) + c.driverSeed);
        Load(c.sections, c.driverSeed);
        // Set directly instead of through the environment, which SetUp has cleared, so the start
        // itself does not change it.
        _HwaSetDebugMask(0x4000);
        hwahost::sim::TakeDebugOutput();
        EXPECT_EQ(HwaInitializeLibrary(nullptr), c.result);
        const auto lines = Bodies(hwahost::sim::TakeDebugOutput());
        if (*c.debugLine) {
            EXPECT_TRUE(Has(lines, c.debugLine));
        }
        // The rights and system checks end the start before the service is touched, so not even
        // the first line of the service step may appear.
        if (c.result == HWA_ACCESS_DENIED || c.result == HWA_INCORRECT_OS) {
            EXPECT_FALSE(Has(lines, "InstallAndStartService - Starting the service.")) << "no service step";
        }
        EXPECT_EQ(_HwaIsKzDriverConnected(), c.result == 0);
        const std::string scm = ScmState();
        EXPECT_EQ(scm.find("[HWA]") != std::string::npos, c.service != kNone) << scm;
        if (c.service == kRunning) {
            EXPECT_NE(scm.find("state = running"), std::string::npos);
        }
        if (c.service == kStopped) {
            EXPECT_NE(scm.find("state = stopped"), std::string::npos);
        }
        // Only a successful start is followed by a stop. That stop must remove the service in each
        // such case, also where it was registered before the library started.
        if (c.result == 0) {
            EXPECT_EQ(HwaExitLibrary(), 0u);
            EXPECT_EQ(ScmState().find("[HWA]"), std::string::npos);
        }
    }
}

TEST_F(LibStart, StopReportsARefusedCloseAndStillRemovesTheService) {
    // Stop without a start: nothing is sent, closing the invalid handle succeeds.
    Load("");
    EXPECT_EQ(HwaExitLibrary(), 0u);
    EXPECT_TRUE(hwahost::sim::Trace().empty());

    // Makes the driver answer the close request with an error. The stop reports it in its status
    // but goes on: the connection is dropped and the service removed all the same.
    Load("[driver]\nclose_answer = 2\n");
    ASSERT_EQ(HwaInitializeLibrary(nullptr), 0u);
    EXPECT_EQ(HwaExitLibrary(), HWA_DRIVER_HANDLE_INVALID);
    EXPECT_EQ(CountRequests(kOsRequestCode, 6), 1u);
    EXPECT_FALSE(_HwaIsKzDriverConnected());
    EXPECT_EQ(ScmState().find("[HWA]"), std::string::npos) << "the driver does not stay loaded";
    EXPECT_EQ(hwahost::dev::OpenDevice("\\\\.\\HWA"), hwahost::kInvalid);
}

TEST_F(LibStart, DriverOutputBitReachesTheDriverOnceConnected) {
    // Bit 0x20000 asks for the driver's own output. 0x00024000 is 0x20000 + 0x4000 and leads to
    // one request, 0x00004000 alone to none; the bit counts in the same way when it comes from the
    // registry.
    struct Case {
        const char* env;
        const char* sections;
        std::size_t requests; // request 54 sent by the start
    } cases[] = {
        {"0x00024000", "", 1},
        {"0x00004000", "", 0},
        {nullptr, "[registry]\n'HKLM\\Software\\Orvane\\SDK\\DebugPrint' = 0x20000\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : c.sections);
        Load(c.sections);
        _HwaSetDebugMask(0);
        if (c.env) {
            ::setenv("KZ_DEBUG_LOG", c.env, 1);
        } else {
            ::unsetenv("KZ_DEBUG_LOG");
        }
        ASSERT_EQ(HwaInitializeLibrary(nullptr), 0u);
        EXPECT_EQ(CountRequests(kGeneralCode, 54), c.requests);
        for (const auto& e : hwahost::sim::Trace()) {
            if (e.functionId == 54) {
                // One byte of parameter plus 16 makes the declared input length 17.
                EXPECT_EQ(e.inLen, 17u);
            }
        }
        HwaExitLibrary();
    }
}

TEST_F(LibStart, DriverDebugSwitchesNeedTheConnection) {
    Load("");
    EXPECT_EQ(_HwaEnableKzDriverDebugPrint(), HWA_KZ_DRIVER_NOT_CONNECTED);
    EXPECT_EQ(_HwaDisableKzDriverDebugPrint(), HWA_KZ_DRIVER_NOT_CONNECTED);
    EXPECT_TRUE(hwahost::sim::Trace().empty());
    ASSERT_EQ(HwaInitializeLibrary(nullptr), 0u);
    EXPECT_EQ(_HwaEnableKzDriverDebugPrint(), 0u);
    EXPECT_EQ(_HwaDisableKzDriverDebugPrint(), 0u);
    // One request for the enable and one for the disable. The start added none, because the mask
    // is 0 in this test.
    EXPECT_EQ(CountRequests(kGeneralCode, 54), 2u);
    HwaExitLibrary();
    EXPECT_EQ(_HwaEnableKzDriverDebugPrint(), HWA_KZ_DRIVER_NOT_CONNECTED);
}

TEST_F(LibStart, DriverFileQuestions) {
    // The three questions are answered separately: a 1.4 driver counts as installed and its
    // version can be read, yet it is not the correct one. None of them needs the library to be
    // started.
    struct Case {
        const char* sections;
        const char* driverSeed;
        bool installed;
        HWA_STATUS versionStatus;
        const char* version;
        bool correct;
        const char* debugLine;
    } cases[] = {
        {"", "driver-image 1.3.2.18", true, 0, "1.3.2.18", true, ""},
        {"", "driver-image 1.30.0.0", true, 0, "1.30.0.0", true, ""}, // only "1.3" is compared
        {"", "driver-image 1.4.2.18", true, 0, "1.4.2.18", false,
         "_HwaIsKzDriverVersionCorrect: Version not correct - Required 1.3, Found 1.4.2.18"},
        {"", "text:not a driver", false, HWA_INITIALIZATION_FAILED, "", false,
         "HwaIsKzDriverInstalled: KZ driver not found"},
        {"", "", false, HWA_INITIALIZATION_FAILED, "", false,
         "_HwaIsKzDriverVersionCorrect: Cannot read driver version: 0xc86a8001"},
        {"[os]\nversion = \"4.0\"\n", "driver-image 1.3.2.18", false, HWA_INITIALIZATION_FAILED, "", false,
         "Incorrect OS"},
        // 32-bit Windows looks for its own file, which is not there.
        {"[os]\narch = 0\n", "driver-image 1.3.2.18", false, HWA_INITIALIZATION_FAILED, "", false,
         "KZ driver not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sections) + c.driverSeed);
        Load(c.sections, c.driverSeed);
        _HwaSetDebugMask(0x4000);
        EXPECT_EQ(HwaIsKzDriverInstalled(), c.installed ? TRUE : FALSE);
        // Shows whether the call wrote anything, but the text is compared only on success; on
        // failure the test makes no claim about it.
        char version[32] = "unchanged";
        EXPECT_EQ(_HwaGetKzDriverVersionString(version), c.versionStatus);
        if (c.versionStatus == 0) {
            EXPECT_STREQ(version, c.version);
        }
        EXPECT_EQ(_HwaIsKzDriverVersionCorrect(), c.correct ? TRUE : FALSE);
        if (*c.debugLine) {
            // The output is taken after all three questions, so the expected line may come from
            // any of them.
            EXPECT_TRUE(Has(Bodies(hwahost::sim::TakeDebugOutput()), c.debugLine));
        }
    }
}

TEST_F(LibStart, UnimplementedDriverManagementEntries) {
    Load("");
    _HwaSetDebugMask(0x4000);
    // The entries share one signature, which lets a single loop call them. A new entry without an
    // implementation can be added as a row with its exact name, since the name is part of the
    // expected line.
    struct Case {
        HWA_STATUS (*entry)(void);
        const char* name;
    } cases[] = {
        {_HwaLoadKzDriver, "_HwaLoadKzDriver"},
        {_HwaUnloadKzDriver, "_HwaUnloadKzDriver"},
        {_HwaReloadKzDriver, "_HwaReloadKzDriver"},
        {_HwaConnectToKzDriver, "_HwaConnectToKzDriver"},
        {_HwaDisconnectFromKzDriver, "_HwaDisconnectFromKzDriver"},
        {_HwaPrintKzDriverLogs, "_HwaPrintKzDriverLogs"},
        {_HwaIncrementKzDriverReferenceCounter, "_HwaIncrementKzDriverReferenceCounter"},
        {_HwaDecrementKzDriverReferenceCounter, "_HwaDecrementKzDriverReferenceCounter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.entry(), HWA_NOT_IMPLEMENTED);
        // Compares the full list, so each entry must print exactly one line. Taking the output
        // also empties it for the next entry.
        EXPECT_EQ(Bodies(hwahost::sim::TakeDebugOutput()),
                  std::vector<std::string>{std::string(c.name) + ": Function not implemented"});
    }
    // Answers true here although the test has not started the library, so it does not tell whether
    // there is a connection.
    EXPECT_TRUE(_HwaIsKzDriverLoaded());
}

} // namespace
