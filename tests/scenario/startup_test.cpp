// The update tool's start-up paths, run as the real program against machine folders: driver file
// install and restore, the library start with its service and device steps, the two fatal start
// results and the rights and system checks. Each row checks standard output and error, the exit
// status, the drivers folder of the machine's sandbox and the service manager's state afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrup_test_paths.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

using kestrup_test::Contains;
using kestrup_test::ReadFile;

// The leading newlines belong to the messages: rows that end at start compare standard error byte
// for byte, and rows that go on search for these same texts to prove them absent.
const std::string kUnableToLocate = "\nUnable to locate the driver component.  Run in Admin mode.\n";
const std::string kWrongWindows = "\nThis program was built for a different version of Windows\n";
const std::string kCouldNotInstall = "\nCouldn't install driver\n";

const std::string kEarlierImage = "HWASIM-DRIVER 1\nFileVersion 1.4.2.18\n";
// Has the tool's own version but ends after that line, so a test can tell an earlier file that was
// put back from the image the tool writes itself.
const std::string kEarlierSameVersion = "HWASIM-DRIVER 1\nFileVersion 1.3.2.18\n";
const std::string kOldMinorImage = "HWASIM-DRIVER 1\nFileVersion 1.3.0.0\n";
// The tool's own image starts with these lines and carries more after them.
const std::string kToolImagePrefix = "HWASIM-DRIVER 1\nFileVersion 1.3.2.18\nFileDescription";

// The drivers map stays empty when the run left no drivers folder, so a row that expects no files
// accepts both a missing folder and an empty one.
struct ToolRun {
    int exitCode = -1;
    std::string out, err, log, debugger, scm;
    std::map<std::string, std::string> drivers; // the drivers folder: file name -> content
};

// Runs the tool in 'dir' with the machine file there, the operating-system layer's debug lines on.
ToolRun RunTool(const fs::path& dir, const std::string& args) {
    // The shell changes into dir first because update.log and the two redirected outputs are read
    // back from there.
    const std::string command = "cd '" + dir.string() + "' && env -u KZ_DEBUG_LOG KZ_DEBUG_LOG=0x00004000 " +
                                "HWA_SIM_MACHINE='" + (dir / "machine.toml").string() +
                                "' '" KESTRUP_BINARY "' " + args + " >stdout.txt 2>stderr.txt </dev/null";
    // The result is a wait status, not the exit code: on Linux an exit with 255 arrives as 65280,
    // so it has to be decoded before it is compared.
    const int status = std::system(command.c_str());
    ToolRun r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(dir / "stdout.txt");
    r.err = ReadFile(dir / "stderr.txt");
    r.log = ReadFile(dir / "update.log");
    r.debugger = ReadFile(dir / "state/debugger.log");
    r.scm = ReadFile(dir / "state/scm.txt");
    // With an error code the iterator of a folder that does not exist is simply the end iterator;
    // without it the constructor would throw and the test would stop there.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "state/fs/c/windows/system32/drivers", ec)) {
        // Keys are the names as the sandbox stores them, in lower case, which is why a row expects
        // "tmp1.tmp" where the tool's messages say TMP1.TMP.
        r.drivers[e.path().filename().string()] = ReadFile(e.path());
    }
    return r;
}

// Builds the machine file from the name, the host sections and an optional [files] table, in that
// order. A non-empty hostSections must open with its own table header, or its keys would fall
// under [machine], and must end with a newline, because [files] follows directly. The stream is
// closed on return, so the file is complete before RunTool starts the program.
fs::path MachineDir(const std::string& name, const std::string& hostSections, const std::string& files) {
    const fs::path dir = kestrup_test::ScratchDir("kestrup-startup", name);
    std::ofstream toml(dir / "machine.toml");
    toml << "[machine]\nname = \"" << name << "\"\n" << hostSections;
    // An empty string leaves the whole table out, so the run begins without an earlier driver
    // file. The path is in single quotes because TOML takes backslashes literally there.
    if (!files.empty())
        toml << "[files]\n'C:\\Windows\\system32\\drivers\\kzpw64e.sys' = \"" << files << "\"\n";
    return dir;
}

// Standard output after the banner (which ends with its notice line and an empty line).
std::string AfterBanner(const std::string& out) {
    // The search starts behind the newline that opens the output. Just the first empty line is
    // cut: if the banner is followed by "\nDriver Mismatch Error", three newlines meet, two are
    // dropped and the third stays, as the row expects. Without an empty line the whole output is
    // returned.
    const std::size_t end = out.find("\n\n", 1);
    return end == std::string::npos ? out : out.substr(end + 2);
}

enum class Service { None, Stopped, Running };

// Reads the service manager's saved state: no [HWA] section means the service is not registered,
// and a state other than "running" counts as Stopped. The section is expected to have a state
// line.
Service ServiceState(const std::string& scm) {
    const std::size_t at = scm.find("[HWA]");
    if (at == std::string::npos)
        return Service::None;
    const std::size_t state = scm.find("state = ", at);
    // The 8 is the length of "state = " and the 7 that of "running".
    return scm.compare(state + 8, 7, "running") == 0 ? Service::Running : Service::Stopped;
}

// Rows are filled by position, so a new field in the middle shifts the values of the rows below;
// the last two fields have defaults and may be left out.
struct Row {
    const char* name;
    const char* host;  // host sections of the machine
    const char* files; // what the drivers folder holds before the run as "kzpw64e.sys", or ""
    const char* args;
    // Also selects how Run compares: when true, out is only a beginning and err is not looked at;
    // when false, both must match in full and the exit code must be 255.
    bool goesOn;     // library start let the run go on (exit code 1 on a machine without adapters)
    std::string out; // after the banner: exact when the run ends at start, else its beginning
    std::string err; // exact when the run ends at start
    Service service;
    // This is the full content of the folder, since Run compares the number of files too; an empty
    // map means that nothing may remain.
    std::map<std::string, std::string> drivers; // afterwards; the tool's image is matched by its prefix
    std::vector<std::string> debugger = {};     // lines the start prints
    std::vector<std::string> log = {};          // lines in update.log (with "-log")
};

// A failing case names its row rather than dumping the row's bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class StartupScenario : public testing::TestWithParam<Row> {};

// Each row gets a machine folder of its own, named after it, and one run of the tool; the checks
// then use only what RunTool collected after the program ended.
TEST_P(StartupScenario, Run) {
    const Row& row = GetParam();
    const fs::path dir = MachineDir(row.name, row.host, row.files);
    const ToolRun r = RunTool(dir, row.args);

    // The banner has to come first even when the start fails, since AfterBanner relies on it to
    // find where the row's own text begins.
    EXPECT_EQ(r.out.rfind("\nKestrup version 1.0.0P\n", 0), 0u) << r.out;
    if (row.goesOn) {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(AfterBanner(r.out).rfind(row.out, 0), 0u) << r.out;
        // Standard error is not empty on these runs, because the scan reports there that it found
        // no devices, so just the fatal start messages are ruled out.
        for (const std::string& fatal : {kUnableToLocate, kWrongWindows, kCouldNotInstall}) {
            EXPECT_FALSE(Contains(r.err, fatal)) << r.err;
        }
    } else {
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(AfterBanner(r.out), row.out);
        EXPECT_EQ(r.err, row.err);
    }
    EXPECT_EQ(ServiceState(r.scm), row.service) << r.scm;

    // Equal sizes together with the lookup of each expected name below make the two sets of files
    // the same.
    EXPECT_EQ(r.drivers.size(), row.drivers.size()) << "no stray files in the drivers folder";
    for (const auto& [name, content] : row.drivers) {
        SCOPED_TRACE(name);
        // Stops the test here when the file is missing, as at() below would throw.
        ASSERT_EQ(r.drivers.count(name), 1u);
        // A row asks for the prefix comparison by giving this constant as content. Other contents
        // are compared whole: kEarlierSameVersion is itself a beginning of the tool's image, so a
        // prefix check would accept the tool's file where the earlier one should be back.
        if (content == kToolImagePrefix) {
            EXPECT_EQ(r.drivers.at(name).rfind(kToolImagePrefix, 0), 0u);
        } else {
            EXPECT_EQ(r.drivers.at(name), content);
        }
    }
    // The colon before and the newline after tie the text to the end of a log line, so "Service
    // failed to start: 1275" does not match a line that goes on after the number. The order of the
    // lines is not checked.
    for (const std::string& line : row.debugger) {
        EXPECT_TRUE(Contains(r.debugger, ": " + line + "\n")) << line << "\n" << r.debugger;
    }
    for (const std::string& line : row.log) {
        EXPECT_TRUE(Contains(r.log, line)) << line << "\n" << r.log;
    }
}

// The folder as the tool prints it in its messages and log, not as the sandbox stores it.
const std::string kDrivers = "C:\\Windows\\system32\\drivers\\";

INSTANTIATE_TEST_SUITE_P(
    Paths, StartupScenario,
    testing::Values(
        Row{"clean",
            "",
            "",
            "-log",
            true,
            "Loading driver...\n",
            "",
            Service::None,
            {},
            {"Loading Win64e driver", "Service is running!"},
            {"InstallDriver: Testing for existence of driver " + kDrivers + "kzpw64e.sys\n",
             "InstallDriver: Writing driver file " + kDrivers + "kzpw64e.sys\n",
             "Deleting file " + kDrivers + "kzpw64e.sys\n"}},
        Row{"earlier_file_restored",
            "",
            "driver-image 1.4.2.18",
            "-log",
            true,
            "Loading driver...\n",
            "",
            Service::None,
            {{"kzpw64e.sys", kEarlierImage}},
            {"Service is running!"},
            {"InstallDriver: File exists, try to rename it\n", "Restoring file " + kDrivers + "TMP1.TMP\n"}},
        Row{"nodriver_no_file",
            "",
            "",
            "-nodriver",
            false,
            "",
            kUnableToLocate,
            Service::None,
            {},
            {"Driver not found !!!"}},
        Row{"nodriver_wrong_version",
            "",
            "driver-image 1.4.2.18",
            "-nodriver",
            false,
            "\nDriver Mismatch Error - please reinstall the driver.\nDriver version is v1.4.2.18 - expected "
            "v1.3.2.18\n",
            kUnableToLocate,
            Service::None,
            {{"kzpw64e.sys", kEarlierImage}},
            {"Driver not found !!!"}},
        Row{"nodriver_same_minor_version",
            "",
            "driver-image 1.3.0.0",
            "-nodriver",
            true,
            "",
            "",
            Service::None,
            {{"kzpw64e.sys", kOldMinorImage}},
            {"Service is running!"}},
        Row{"start_fails_once",
            "[scm]\nstart_error_once = 1275\n",
            "",
            "",
            true,
            "Loading driver...\n",
            "",
            Service::None,
            {},
            {"Service failed to start: 1275", "Service is re-running!"}},
        Row{"start_fails_twice",
            "[scm]\nstart_error = 1275\n",
            "",
            "",
            false,
            "Loading driver...\n",
            kUnableToLocate,
            Service::Stopped,
            {},
            {"Service failed to start: 1275"}},
        Row{"already_running",
            "[scm]\npreregistered = \"running\"\n",
            "driver-image 1.3.2.18",
            "",
            true,
            "Loading driver...\n",
            "",
            Service::None,
            {{"kzpw64e.sys", kEarlierSameVersion}},
            {"ServiceHandle is NULL - create failed 1073", "Service is running!"}},
        Row{"device_open_fails",
            "[driver]\ndevice_open_error = 5\n",
            "",
            "",
            false,
            "Loading driver...\n",
            kUnableToLocate,
            Service::Running,
            {{"kzpw64e.sys", kToolImagePrefix}},
            {"Service is running!"}},
        Row{"device_open_fails_earlier_file",
            "[driver]\ndevice_open_error = 5\n",
            "driver-image 1.4.2.18",
            "",
            false,
            "Loading driver...\n",
            kUnableToLocate + "Cannot restore driver file " + kDrivers +
                "kzpw64e.sys: the earlier file is kept as " + kDrivers + "TMP1.TMP\n",
            Service::Running,
            {{"kzpw64e.sys", kToolImagePrefix}, {"tmp1.tmp", kEarlierImage}}},
        Row{"windows_nt4",
            "[os]\nversion = \"4.0\"\n",
            "",
            "",
            false,
            "Loading driver...\n",
            kWrongWindows,
            Service::None,
            {},
            {"OsVersionInfo: 4, Minor: 0, Platform 2, WIN32_NT: 2"}},
        Row{"windows_9x",
            "[os]\nversion = \"4.10\"\nplatform = 1\n",
            "",
            "",
            false,
            "Loading driver...\n",
            kWrongWindows,
            Service::None,
            {}},
        Row{"windows_itanium",
            "[os]\narch = 6\n",
            "",
            "",
            false,
            "Loading driver...\n",
            kWrongWindows,
            Service::None,
            {},
            {"64 bit Windows Detected"}},
        Row{"windows_unknown_platform",
            "[os]\nplatform = 3\n",
            "",
            "",
            false,
            "Loading driver...\n",
            kWrongWindows,
            Service::None,
            {}},
        Row{"windows_version_unknown",
            "[os]\ngetversion_error = 87\n",
            "",
            "",
            false,
            "Loading driver...\n",
            kWrongWindows,
            Service::None,
            {},
            {"Cannot get OS Version. Error code: 87"}},
        Row{"windows_32bit_has_no_driver",
            "[os]\narch = 0\n",
            "",
            "",
            false,
            "Loading driver...\n",
            kUnableToLocate,
            Service::None,
            {},
            {"Loading Win32 driver", "Driver not found !!!"}},
        Row{"no_admin",
            "[user]\nadmin = false\n",
            "",
            "",
            false,
            "Loading driver...\n",
            "Cannot copy driver file: aborting.\n" + kCouldNotInstall,
            Service::None,
            {}},
        // The temporary name is asked for first, and it is refused in a folder the user cannot write.
        Row{"no_admin_earlier_file",
            "[user]\nadmin = false\n",
            "driver-image 1.4.2.18",
            "-log",
            false,
            "Loading driver...\n",
            "Cannot copy driver file: aborting 00000005\n" + kCouldNotInstall,
            Service::None,
            {{"kzpw64e.sys", kEarlierImage}},
            {},
            {"Error: Couldn't get temp file name 00000005\n"}},
        Row{"no_admin_nodriver", "[user]\nadmin = false\n", "", "-nodriver", true, "", "", Service::None, {}},
        Row{"deny_only_nodriver",
            "[user]\nadmin = \"deny-only\"\n",
            "",
            "-nodriver",
            true,
            "",
            "",
            Service::None,
            {}},
        Row{"sid_fails_nodriver",
            "[user]\nadmin = \"sid-fails\"\n",
            "",
            "-nodriver",
            true,
            "",
            "",
            Service::None,
            {}},
        // An earlier file nobody may open still counts as present; it cannot be moved and stays put.
        Row{"locked_earlier_file",
            "",
            "locked driver-image 1.4.2.18",
            "",
            false,
            "Loading driver...\n",
            "Cannot move old driver file: aborting 00000020\n" + kCouldNotInstall,
            Service::None,
            {{"kzpw64e.sys", kEarlierImage}}}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A separate test because a row can list only debugger lines that must appear, not one that must
// be absent.
TEST(StartupScenarioRuns, NoRightsMeansNoServiceStep) {
    const fs::path dir = MachineDir("no_rights_no_service_step", "[user]\nadmin = false\n", "");
    const ToolRun r = RunTool(dir, "-nodriver");
    EXPECT_FALSE(Contains(r.debugger, "InstallAndStartService")) << r.debugger;
    // Guards the check above, which would also pass if the debugger log were empty.
    EXPECT_TRUE(Contains(r.debugger, "System can use raw resources")) << "the start itself ran";
}

// Both runs share one folder, so the service and the driver file that the first leaves under
// state/ are what the second one finds.
TEST(StartupScenarioRuns, ServiceLeftByAFailedRunIsTakenOverByTheNext) {
    const fs::path dir = MachineDir("service_left_behind", "[driver]\ndevice_open_error = 5\n", "");
    const ToolRun first = RunTool(dir, "");
    // These two are assertions because the second run proves nothing unless the first really
    // failed and left its service running.
    ASSERT_EQ(first.exitCode, 255);
    ASSERT_EQ(ServiceState(first.scm), Service::Running);

    // The next run on the same machine, with the device working again.
    std::ofstream(dir / "machine.toml") << "[machine]\nname = \"service_left_behind\"\n";
    const ToolRun second = RunTool(dir, "");
    // Exit code 1 is the result of a scan without adapters, so the start itself succeeded this
    // time.
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err.find("Unable to locate"), std::string::npos) << second.err;
    // Windows error 1073 says that the service already exists, which shows that the second run met
    // the old registration rather than a fresh machine.
    EXPECT_TRUE(Contains(second.debugger, "ServiceHandle is NULL - create failed 1073"));
    EXPECT_EQ(ServiceState(second.scm), Service::None) << "stopped and deleted at the end";
    // The first run's file, still loaded then, was moved aside and comes back at the end.
    ASSERT_EQ(second.drivers.size(), 1u);
    // As the only entry, it also shows that the temporary name used for moving the file aside is
    // gone again.
    EXPECT_EQ(second.drivers.begin()->first, "kzpw64e.sys");
    EXPECT_EQ(second.drivers.begin()->second.rfind(kToolImagePrefix, 0), 0u);
}

} // namespace
