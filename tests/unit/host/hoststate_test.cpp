// Host state: lazy machine loading, the empty machine, loader errors for host sections, handles and
// text conversion.
#include <cstdlib>
#include <fstream>

#include "../../../host/backend-sim/hoststate.h"
#include "host_test_util.h"
#include "hwasim/machine.h"

using namespace hosttest;

namespace {

// Checks the process-wide state of the simulated host: the current machine, the live handles, each
// thread's last error and the text conversion beneath them. ResetHost puts that state back around
// each fixture test. After a reset, the next host call that needs a machine loads the one
// HWA_SIM_MACHINE names, unless LoadMachineText has installed one first. Tests of the environment
// therefore set the variable, then reset, and only then touch the host. The conversion test at the
// end keeps no state and does without the fixture.
class HostStateTest : public testing::Test {
  protected:
    void SetUp() override { hwahost::sim::ResetHost(); }
    // The environment outlives a test, so the variable is removed here; a later test in the same
    // process that loads lazily would otherwise get this test's machine.
    void TearDown() override {
        ::unsetenv("HWA_SIM_MACHINE");
        hwahost::sim::ResetHost();
    }
};

// The stream is a temporary, destroyed at the end of its statement, so the text is flushed and the
// file closed before the path is returned. The folder must exist already, since an ofstream
// creates no folders.
std::string WriteMachine(const std::string& dir, const std::string& text) {
    const std::string path = dir + "/machine.toml";
    std::ofstream(path) << text;
    return path;
}

TEST_F(HostStateTest, LoadsLazilyFromEnvironmentOnFirstHostCall) {
    const std::string dir = FreshDir("m");
    const std::string path = WriteMachine(dir, "[machine]\nname = \"lazy\"\n[os]\nversion = \"6.3.9600\"\n");
    ::setenv("HWA_SIM_MACHINE", path.c_str(), 1);
    // Drops whatever is current after the variable is set, so GetVersion below is the first call
    // to need a machine and has to load it from the file.
    hwahost::sim::ResetHost();
    hwahost::os::VersionInfo v{};
    ASSERT_TRUE(hwahost::os::GetVersion(&v));
    EXPECT_EQ(v.major, 6u);
    EXPECT_EQ(v.minor, 3u);
    EXPECT_EQ(hwahost::sim::CurrentMachine().name(), "lazy");
    // State lands beside the description.
    hwahost::os::OutputDebugString("x\n");
    // The log is read while the host still runs, so the text must have reached the file by the
    // time OutputDebugString returns.
    EXPECT_EQ(ReadFile(std::filesystem::path(dir) / "state" / "debugger.log"), "x\n");
}

// The empty machine says so on standard error, once per load, and how to name a machine; a machine
// installed in-process comes without a word.
TEST_F(HostStateTest, WithoutMachineTheHostIsAnEmptyMachine) {
    const struct {
        const char* value; // nullptr: unset
        const char* said;
    } cases[] = {{nullptr, "(HWA_SIM_MACHINE is not set)"}, {"", "(HWA_SIM_MACHINE is empty)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        if (c.value == nullptr) {
            ::unsetenv("HWA_SIM_MACHINE");
        } else {
            ::setenv("HWA_SIM_MACHINE", c.value, 1);
        }
        hwahost::sim::ResetHost();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(hwahost::sim::CurrentMachine().functions().empty());
        // The second call is there for the notice, not for its result: the captured text is
        // compared as a whole, so a notice printed twice would fail the test.
        EXPECT_TRUE(hwahost::sim::CurrentMachine().functions().empty());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, std::string("simulated host: no machine loaded ") + c.said +
                            ": the machine is empty; name a machine description or its folder, e.g. "
                            "HWA_SIM_MACHINE=machines/target-board\n");
    }
    hwahost::sim::ResetHost();
    // Capturing starts before the load, so that a word from either the loader or the first use of
    // the machine would be caught.
    testing::internal::CaptureStderr();
    std::string error;
    ASSERT_TRUE(hwahost::sim::LoadMachineText("[machine]\nname = \"quiet\"\n", ".", &error)) << error;
    EXPECT_EQ(hwahost::sim::CurrentMachine().name(), "quiet");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ::setenv("HWA_SIM_MACHINE", "", 1);
    hwahost::sim::ResetHost();
    // Keeps the expected notice off the test's own output. The machine is loaded while the capture
    // is on; otherwise OpenDevice would trigger the load and print it.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(hwahost::sim::CurrentMachine().functions().empty());
    (void)testing::internal::GetCapturedStderr();
    // No service runs, so the driver cannot be opened.
    EXPECT_EQ(hwahost::dev::OpenDevice("\\\\.\\HWA"), hwahost::kInvalid);
    EXPECT_EQ(hwahost::GetLastError(), hwahost::kErrorFileNotFound);
}

TEST_F(HostStateTest, UnloadableMachineFileEndsTheProcessWithItsMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path =
        WriteMachine(FreshDir("m"), "[machine]\nname = \"bad\"\n[os]\nversoin = \"10.0\"\n");
    EXPECT_EXIT(
        {
            ::setenv("HWA_SIM_MACHINE", path.c_str(), 1);
            hwahost::sim::ResetHost();
            hwahost::os::ProcessorArchitecture();
        },
        testing::ExitedWithCode(3), "cannot load the machine.*:4:.*os.versoin");
}

TEST_F(HostStateTest, HostSectionsAreCheckedByTheLoader) {
    const std::string dir = FreshDir("m");
    LoadMachine("[machine]\nname = \"kept\"\n", dir);
    struct Case {
        const char* text;
        const char* mustMention;
    } cases[] = {
        {"[os]\nfoo = 1\n", "os.foo"},
        {"[os]\nversion = \"ten\"\n", "os.version"},
        {"[os]\ncores = \"3x30\"\n", "os.cores"},
        // 65536 x 65536 wrapped to 0 logical processors in a 32-bit product and was taken.
        {"[os]\ncores = \"65536x65536\"\n", "os.cores"},
        {"[user]\nadmin = \"sometimes\"\n", "user.admin"},
        {"[driver]\npci_config = \"maybe\"\n", "driver.pci_config"},
        {"[driver]\nin_use = [\"03:00\"]\n", "driver.in_use"},
        {"[driver]\non_bugcheck = 1\n", "driver.on_bugcheck"},
        {"[machine]\ndebugger_output = 5\n", "machine.debugger_output"},
        // Refused at load rather than at first use (the sandbox), and never outside the machine folder.
        {"[os]\nsystem_dir = \"Windows\"\n",
         "bad value for 'os.system_dir': expected an absolute Windows path"},
        {"[os]\nsystem_dir = 'C:\\'\n", "os.system_dir"},
        {"[os]\nsystem_dir = 'C:\\Windows\\..\\x'\n", "os.system_dir"},
        {"[machine]\ndebugger_output = \"../out.log\"\n", "'../out.log' leads out of the machine's folder"},
        {"[machine]\ndebugger_output = \"/tmp/out.log\"\n", "machine.debugger_output"},
        {"[machine]\ndebugger_output = \"logs/\"\n", "machine.debugger_output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(hwahost::sim::LoadMachineText(std::string("\n") + c.text, dir, &error));
        EXPECT_NE(error.find(c.mustMention), std::string::npos) << error;
        EXPECT_NE(error.find(":3:"), std::string::npos) << error; // the line of the key
    }
    // A description that does not load leaves the machine in use as it was.
    EXPECT_EQ(hwahost::sim::CurrentMachine().name(), "kept");
}

TEST_F(HostStateTest, HandlesAreTypedAndNeverReused) {
    namespace be = hwahost::backend;
    // Counts its close hooks through a pointer to the test's local variable, which must outlive
    // the handles. The count tells a handle that was closed from one that was merely dropped.
    struct Obj : be::HandleObject {
        explicit Obj(be::HandleKind k, int* closed) : HandleObject(k), closed(closed) {}
        void Closed() override { ++*closed; }
        int* closed;
    };
    int closed = 0;
    const hwahost::Handle key =
        be::AllocateHandle(std::make_shared<Obj>(be::HandleKind::RegistryKey, &closed));
    const hwahost::Handle tok = be::AllocateHandle(std::make_shared<Obj>(be::HandleKind::Token, &closed));
    EXPECT_NE(key, tok);
    for (auto h : {key, tok}) {
        EXPECT_NE(h, hwahost::kNull);
        EXPECT_NE(h, hwahost::kInvalid);
    }
    EXPECT_NE(be::LookupHandle(key, be::HandleKind::RegistryKey), nullptr);
    EXPECT_EQ(be::LookupHandle(key, be::HandleKind::Token), nullptr);
    // CloseHandle closes tokens, not registry keys (those have their own close call).
    EXPECT_FALSE(hwahost::CloseHandle(key));
    EXPECT_EQ(hwahost::GetLastError(), hwahost::kErrorInvalidHandle);
    EXPECT_TRUE(hwahost::CloseHandle(tok));
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(be::CloseHandleOfKind(key, be::HandleKind::RegistryKey));
    EXPECT_EQ(closed, 2);
    EXPECT_FALSE(be::CloseHandleOfKind(key, be::HandleKind::RegistryKey));
    // Allocated after both earlier handles are closed, when a table that recycled free values
    // would hand one of them out again.
    const hwahost::Handle next = be::AllocateHandle(std::make_shared<Obj>(be::HandleKind::Token, &closed));
    EXPECT_NE(next, key);
    EXPECT_NE(next, tok);
    // A reset drops every handle without running close hooks.
    hwahost::sim::ResetHost();
    EXPECT_EQ(be::LookupHandle(next, be::HandleKind::Token), nullptr);
    EXPECT_EQ(closed, 2);
}

TEST_F(HostStateTest, LastErrorIsPerThread) {
    hwahost::SetLastError(1234);
    // The new thread must start from 0 although this one has set 1234, and its 5 must not come
    // back here. The join puts the final check after the other thread's write.
    std::thread([] {
        EXPECT_EQ(hwahost::GetLastError(), 0u);
        hwahost::SetLastError(5);
    }).join();
    EXPECT_EQ(hwahost::GetLastError(), 1234u);
}

TEST(HostText, Utf8AndUtf16RoundTripAndRepairBadInput) {
    namespace be = hwahost::backend;
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"C:\\Windows\\system32", u"C:\\Windows\\system32"},
        {"caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"}, // a surrogate pair
    };
    // Each pair is converted both ways. The euro sign is three bytes in UTF-8 but one UTF-16 unit,
    // while U+1F600 is four bytes and two units, so the lengths differ in both directions.
    for (const Case& c : cases) {
        EXPECT_EQ(be::Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(be::Utf16ToUtf8(c.utf16), c.utf8);
    }
    // The literal is split because b is a hexadecimal digit: written in one piece, the escape
    // would swallow it and no longer mean the single byte FF.
    EXPECT_EQ(be::Utf8ToUtf16("a\xFF"
                              "b"),
              u"a\uFFFDb");
    EXPECT_EQ(be::Utf8ToUtf16("a\xC3"), u"a\uFFFD");                          // cut short
    // C0 AF would decode to 2F, a slash, which has a one-byte form. The two bytes together give
    // one replacement character, not a slash.
    EXPECT_EQ(be::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD");                        // overlong
    EXPECT_EQ(be::Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD"); // lone surrogate
    EXPECT_EQ(be::Utf16Length(u"abc"), 3u);
    EXPECT_EQ(be::Utf16Length(nullptr), 0u);
    EXPECT_TRUE(be::EqualsNoCase("\\\\.\\HWA", "\\\\.\\hwa"));
    EXPECT_FALSE(be::EqualsNoCase("HWA", "HWB"));
}

} // namespace
