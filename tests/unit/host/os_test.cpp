// Operating-system services of the simulated host: version, processors, memory, environment,
// performance counter, debugger output and shutdown.
#include <cstdlib>

#include "host_test_util.h"
#include "hwasim/machine.h"

using namespace hosttest;
namespace os = hwahost::os;

namespace {

// Host state is process-wide, so the reset runs on both sides of each test: before it, so that
// settings left by other code cannot change the results, and after it, so that a calendar set here
// does not reach the next test.
class OsTest : public testing::Test {
  protected:
    void SetUp() override { hwahost::sim::ResetHost(); }
    void TearDown() override { hwahost::sim::ResetHost(); }
    // The body is appended straight after the name key of [machine]. Text that begins with a bare
    // key, such as debugger_output, therefore lands in [machine], while other settings must open
    // their own section first. The returned folder is where tests look for files the host writes.
    std::string Load(const std::string& body) {
        const std::string dir = FreshDir("m");
        LoadMachine("[machine]\nname = \"os\"\n" + body, dir);
        return dir;
    }
};

TEST_F(OsTest, VersionAndArchitectureComeFromTheMachine) {
    struct Case {
        const char* body;
        std::uint32_t major, minor, build, platform;
        std::uint16_t arch;
    } cases[] = {
        {"", 10, 0, 19045, 2, 9},
        {"[os]\nversion = \"6.1.7601\"\narch = 6\n", 6, 1, 7601, 2, 6},
        {"[os]\nversion = \"4.0\"\nplatform = 1\narch = 0\n", 4, 0, 0, 1, 0},
    };
    // The empty body pins the defaults, and "4.0" shows that a version without a third part gives
    // build 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Load(c.body);
        os::VersionInfo v;
        // The 0x55 fill makes any field that GetVersion leaves unwritten fail its comparison, and
        // csd must come back as an empty string.
        std::memset(&v, 0x55, sizeof v);
        ASSERT_TRUE(os::GetVersion(&v));
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.build, c.build);
        EXPECT_EQ(v.platformId, c.platform);
        EXPECT_EQ(v.csd[0], '\0');
        EXPECT_EQ(os::ProcessorArchitecture(), c.arch);
    }
    // The configured number makes the call fail and becomes the last error.
    Load("[os]\ngetversion_error = 87\n");
    os::VersionInfo v{};
    EXPECT_FALSE(os::GetVersion(&v));
    EXPECT_EQ(hwahost::GetLastError(), 87u);
}

TEST_F(OsTest, LogicalProcessorsAnswerSizeQueryThenEntries) {
    struct Case {
        const char* body;
        std::vector<std::uint64_t> coreMasks;
    } cases[] = {
        {"", {0x3, 0xC}},
        {"[os]\ncores = \"4x1\"\n", {0x1, 0x2, 0x4, 0x8}},
        {"[os]\ncores = \"1x8\"\n", {0xFF}},
    };
    // The masks number logical processors from bit 0 upwards, core by core. By default two cores
    // hold two each, giving 0x3 and 0xC; "4x1" gives four single-bit masks, and "1x8" gives one
    // core with 0xFF.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Load(c.body);
        // Counts here are entries, not bytes. A null buffer with count 0 fails but reports the
        // size needed.
        std::uint32_t count = 0;
        EXPECT_FALSE(os::GetLogicalProcessorInformation(nullptr, &count));
        EXPECT_EQ(hwahost::GetLastError(), hwahost::kErrorInsufficientBuffer);
        ASSERT_EQ(count, c.coreMasks.size() + 1); // the cores and their package
        std::vector<os::ProcInfo> buf(count);
        // One entry too few must also fail, and the call overwrites the count with the full number
        // so that the caller can retry.
        std::uint32_t shortCount = count - 1;
        EXPECT_FALSE(os::GetLogicalProcessorInformation(buf.data(), &shortCount));
        EXPECT_EQ(shortCount, count);
        ASSERT_TRUE(os::GetLogicalProcessorInformation(buf.data(), &count));
        // Collects the union of the core masks, which the package entry at the end must equal: 0x3
        // | 0xC = 0xF by default.
        std::uint64_t all = 0;
        for (std::size_t i = 0; i < c.coreMasks.size(); ++i) {
            EXPECT_EQ(buf[i].relationship, 0u);
            EXPECT_EQ(buf[i].processorMask, c.coreMasks[i]);
            all |= c.coreMasks[i];
        }
        // Relationship 3 marks a processor package, 0 a core.
        EXPECT_EQ(buf.back().relationship, 3u);
        EXPECT_EQ(buf.back().processorMask, all);
    }
}

TEST_F(OsTest, MemoryProcessIdAndEnvironment) {
    Load("[os]\nram_total = \"8G\"\npid = 4242\n");
    std::uint64_t bytes = 0;
    ASSERT_TRUE(os::TotalPhysicalMemory(&bytes));
    EXPECT_EQ(bytes, 8ull << 30);
    EXPECT_EQ(os::CurrentProcessId(), 4242u);

    ::setenv("KESTRUP_HOST_TEST_VAR", "abc", 1);
    char buf[8];
    // The fill shows that a call with too small a buffer leaves it untouched.
    std::memset(buf, 'z', sizeof buf);
    // The two results count differently: on failure the 4 includes the terminator, on success the
    // 3 does not. A size of 4 is thus the smallest that holds "abc".
    EXPECT_EQ(os::GetEnvironmentVariable("KESTRUP_HOST_TEST_VAR", buf, 3), 4u); // size needed
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(os::GetEnvironmentVariable("KESTRUP_HOST_TEST_VAR", buf, 4), 3u);
    EXPECT_STREQ(buf, "abc");
    ::unsetenv("KESTRUP_HOST_TEST_VAR");
    // A missing variable returns 0, and the last error gives the reason.
    EXPECT_EQ(os::GetEnvironmentVariable("KESTRUP_HOST_TEST_VAR", buf, sizeof buf), 0u);
    EXPECT_EQ(hwahost::GetLastError(), hwahost::kErrorEnvVarNotFound);
}

TEST_F(OsTest, PerformanceCounterFollowsVirtualTime) {
    // With free reads the difference comes from the sleep alone: 250 ms at 1,000,000 ticks per
    // second is 250,000 ticks.
    Load("[clock]\nqpc_hz = 1000000\nqpc_read_cost_ns = 0\n");
    std::int64_t hz = 0, a = 0, b = 0;
    ASSERT_TRUE(hwahost::clock::QueryPerformanceFrequency(&hz));
    EXPECT_EQ(hz, 1000000);
    ASSERT_TRUE(hwahost::clock::QueryPerformanceCounter(&a));
    hwahost::thread::Sleep(250); // virtual
    ASSERT_TRUE(hwahost::clock::QueryPerformanceCounter(&b));
    EXPECT_EQ(b - a, 250000);

    // Each read costs virtual time, so a loop that only polls the counter ends.
    Load("[clock]\nqpc_hz = 1000000000\nqpc_read_cost_ns = 50\n");
    // At 1 GHz a tick is one nanosecond, so the 50 ns read cost shows up as 50 ticks between two
    // adjacent reads.
    ASSERT_TRUE(hwahost::clock::QueryPerformanceCounter(&a));
    ASSERT_TRUE(hwahost::clock::QueryPerformanceCounter(&b));
    EXPECT_EQ(b - a, 50);

    // A frequency of 0 makes both queries fail. hz still holds 1000000 from the first machine, so
    // the check proves that the failing call writes 0.
    Load("[clock]\nqpc_hz = 0\n");
    EXPECT_FALSE(hwahost::clock::QueryPerformanceFrequency(&hz));
    EXPECT_EQ(hz, 0);
    EXPECT_FALSE(hwahost::clock::QueryPerformanceCounter(&a));
}

TEST_F(OsTest, CalendarClockStartsWhereTheMachineSaysAndFollowsVirtualTime) {
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ull; // 1970-01-01 in 100-ns units since 1601
    std::uint64_t fileTime = 0;
    Load("[clock]\nqpc_read_cost_ns = 0\n");
    hwahost::clock::GetSystemTimeAsFileTime(&fileTime);
    EXPECT_EQ((fileTime - kUnixEpoch) / 10'000'000u, 1704067200u) << "a fixed date by default";

    // start_ns counts towards the calendar: 700 ns is 7 units of 100 ns. After 1500 ms the time is
    // one second and 5,000,000 units later, with the 7 still there.
    Load("[clock]\ncalendar_start = 1000000000\nqpc_read_cost_ns = 0\nstart_ns = 700\n");
    hwahost::clock::GetSystemTimeAsFileTime(&fileTime);
    EXPECT_EQ(fileTime, kUnixEpoch + 1000000000ull * 10'000'000u + 7);
    hwahost::thread::Sleep(1500); // virtual
    hwahost::clock::GetSystemTimeAsFileTime(&fileTime);
    EXPECT_EQ(fileTime, kUnixEpoch + 1000000001ull * 10'000'000u + 5'000'007u);
    // A null pointer must be tolerated; the test passes if the call returns.
    hwahost::clock::GetSystemTimeAsFileTime(nullptr);
}

// A test sets the calendar for itself: it holds across the machines the test installs and goes with
// the host's reset.
TEST_F(OsTest, CalendarSetByATestHoldsUntilTheHostIsReset) {
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ull;
    // Whole seconds since 1970; the division drops any fraction.
    auto seconds = [] {
        std::uint64_t fileTime = 0;
        hwahost::clock::GetSystemTimeAsFileTime(&fileTime);
        return (fileTime - kUnixEpoch) / 10'000'000u;
    };
    // The 5 s of start_ns are added to calendar_start, giving 1000000005.
    Load("[clock]\ncalendar_start = 1000000000\nstart_ns = 5000000000\n");
    EXPECT_EQ(seconds(), 1000000005u);
    hwahost::sim::SetCalendarTime(1600000000);
    EXPECT_EQ(seconds(), 1600000000u) << "now, whatever virtual time has passed";
    hwahost::thread::Sleep(2000); // virtual
    EXPECT_EQ(seconds(), 1600000002u) << "and on with virtual time";

    // The new machine starts at 1600000000 again, not at 1600000002: the two seconds slept on the
    // previous machine are not carried over.
    Load("[clock]\ncalendar_start = 1000000000\n");
    EXPECT_EQ(seconds(), 1600000000u) << "the next machine of the test starts there too";
    hwahost::sim::ClearCalendarTime();
    Load("[clock]\ncalendar_start = 1000000000\n");
    EXPECT_EQ(seconds(), 1000000000u) << "cleared: the machine's own calendar";

    // No ClearCalendarTime here, so only the reset can bring back the default date.
    hwahost::sim::SetCalendarTime(1700000000);
    hwahost::sim::ResetHost();
    Load("");
    EXPECT_EQ(seconds(), 1704067200u) << "a reset between tests takes the setting away";
}

TEST_F(OsTest, DebuggerOutputGoesToTheConfiguredSink) {
    // Default: the machine's state/debugger.log, appended.
    std::string dir = Load("");
    os::OutputDebugString("first\n");
    os::OutputDebugString("second\n");
    EXPECT_EQ(ReadFile(std::filesystem::path(dir) / "state" / "debugger.log"), "first\nsecond\n");

    // A path of our own choosing, relative to the machine's folder.
    dir = Load("debugger_output = \"logs/dbg.txt\"\n");
    os::OutputDebugString("third\n");
    EXPECT_EQ(ReadFile(std::filesystem::path(dir) / "logs" / "dbg.txt"), "third\n");
    // The configured file replaces the default log instead of adding to it. The check needs a
    // folder without the log written above.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "state" / "debugger.log"));

    // Nowhere.
    dir = Load("debugger_output = \"none\"\n");
    os::OutputDebugString("dropped\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "state" / "debugger.log"));

    // Captured in memory, instead of the sink, while tests ask for it.
    dir = Load("");
    hwahost::sim::CaptureDebugOutput(true);
    os::OutputDebugString("captured ");
    os::OutputDebugString("text\n");
    EXPECT_EQ(hwahost::sim::TakeDebugOutput(), "captured text\n");
    // Taking the text also empties the capture buffer.
    EXPECT_EQ(hwahost::sim::TakeDebugOutput(), "");
    hwahost::sim::CaptureDebugOutput(false);
    os::OutputDebugString("after\n");
    // The exact match also proves that the captured text never reached the file.
    EXPECT_EQ(ReadFile(std::filesystem::path(dir) / "state" / "debugger.log"), "after\n");
}

// A link inside the machine folder that leads out of it is not followed: the output is dropped and
// standard error says why.
TEST_F(OsTest, DebuggerOutputNeverLeavesTheMachineFolder) {
    const std::filesystem::path outside = FreshDir("outside");
    const std::filesystem::path dir = FreshDir("m");
    // The link must exist before the output is written, so this test builds its folder itself
    // instead of calling Load.
    std::filesystem::create_directory_symlink(outside, dir / "out");
    LoadMachine("[machine]\nname = \"os\"\ndebugger_output = \"out/dbg.txt\"\n", dir.string());
    // Capture starts after the machine is loaded, so the exact comparison covers only what the
    // output call prints.
    testing::internal::CaptureStderr();
    os::OutputDebugString("kept inside\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "simulated host: debugger output 'out/dbg.txt' leads "
                                                      "out of the machine's folder; it is not written\n");
    EXPECT_FALSE(std::filesystem::exists(outside / "dbg.txt"));
}

TEST_F(OsTest, ExitWindowsOnlyRecordsTheRequest) {
    const std::string dir = Load("");
    os::ClearConsole();
    // The call reports success and returns, leaving the process running; the request ends up in a
    // file, with both values padded to eight hex digits.
    EXPECT_TRUE(os::ExitWindows(0x2, 0x80020003));
    EXPECT_EQ(ReadFile(std::filesystem::path(dir) / "state" / "restart-requested"),
              "flags 0x00000002 reason 0x80020003\n");
}

} // namespace
