// The simulated service manager: the lifecycle of a kernel service with the platform's error
// numbers, its knobs, the stop that waits for open device handles, the loaded image that cannot be
// deleted, and the state kept in state/scm.txt from one run to the next.
#include <algorithm>
#include <fstream>
#include <utility>

#include "host_test_util.h"

using namespace hosttest;
namespace scm = hwahost::scm;
using hwahost::Handle;
using hwahost::kNull;

namespace {

// The spelling differs in case from the default path in Config; both name the image in kImages,
// since paths are compared without case.
constexpr const char* kDriverFile = "C:\\Windows\\system32\\drivers\\kzpw64e.sys";

// The folder and machine text live in the fixture rather than in the host, so they outlast a host
// reset. That lets a test load the same machine over the same state folder and act as a later run
// of the program.
class ScmTest : public testing::Test {
  protected:
    void SetUp() override { hwahost::sim::ResetHost(); }
    void TearDown() override { hwahost::sim::ResetHost(); }

    void Load(const std::string& body) {
        // The folder is kept between loads so that state/scm.txt carries over. A test that wants a
        // machine without earlier services clears dir_ first.
        if (dir_.empty())
            dir_ = FreshDir("m");
        text_ = "[machine]\nname = \"scm\"\n" + body;
        LoadMachine(text_, dir_);
    }
    // The same machine again, as the next run of a program sees it.
    void NextRun() {
        // The reset drops what the host holds in memory, so anything the reloaded machine knows
        // about services must come from the state folder.
        hwahost::sim::ResetHost();
        LoadMachine(text_, dir_);
    }
    std::string ScmFile() const {
        // Saving first makes the file show the current state, so a test can check it after any
        // step.
        hwahost::sim::SaveHostState();
        return ReadFile(std::filesystem::path(dir_) / "state/scm.txt");
    }

    // The numbers are type, start and error control: a kernel driver, started on demand, with
    // normal error handling. The space at the end of the display name is deliberate test data, and
    // the state file must keep it.
    static scm::ServiceConfig Config(const char* image = "C:\\Windows\\system32\\Drivers\\kzpw64e.sys") {
        return scm::ServiceConfig{"HWA", "Hwa Service ", image, 1, 3, 1};
    }

    std::string dir_, text_;
};

// One file is a driver image that can be started; the other exists but is plain text, so a start
// can fail for its content rather than for a missing file.
const char* kImages = R"([files]
'C:\Windows\system32\drivers\kzpw64e.sys' = "driver-image 1.3.2.18"
'C:\Windows\system32\drivers\plain.sys' = "text:not an image"
)";

TEST_F(ScmTest, LifecycleAnswersWithThePlatformsErrorNumbers) {
    Load(kImages);
    const Handle mgr = scm::OpenManager();
    ASSERT_NE(mgr, kNull);
    EXPECT_EQ(scm::OpenService(mgr, "hwa"), kNull);
    // 1060 means that no such service exists.
    EXPECT_EQ(hwahost::GetLastError(), 1060u);

    const Handle svc = scm::CreateService(mgr, Config());
    ASSERT_NE(svc, kNull);
    // The whole record is compared as one block, so field order and the path's spelling as given
    // are checked too.
    EXPECT_NE(ScmFile().find("[HWA]\ndisplay_name = \"Hwa Service \"\nimage_path = "
                             "\"C:\\Windows\\system32\\Drivers\\kzpw64e.sys\"\ntype = 1\nstart = 3\n"
                             "error_control = 1\nstate = stopped\nmarked_for_delete = no\n"),
              std::string::npos)
        << ScmFile();
    EXPECT_EQ(scm::CreateService(mgr, Config()), kNull);
    // 1073 means that the service already exists.
    EXPECT_EQ(hwahost::GetLastError(), 1073u);
    EXPECT_EQ(hwahost::dev::OpenDevice("\\\\.\\HWA"), hwahost::kInvalid)
        << "no device before the service runs";

    ASSERT_TRUE(scm::StartService(svc));
    EXPECT_NE(ScmFile().find("state = running"), std::string::npos);
    EXPECT_FALSE(scm::StartService(svc));
    EXPECT_EQ(hwahost::GetLastError(), 1056u);
    const Handle device = hwahost::dev::OpenDevice("\\\\.\\hwa");
    ASSERT_NE(device, hwahost::kInvalid);
    // Closing the device here matters: an open device handle would leave the later stop pending
    // instead of completing it.
    ASSERT_TRUE(hwahost::CloseHandle(device));

    // Marked for deletion, the service goes once it has stopped and its last handle is closed.
    ASSERT_TRUE(scm::DeleteService(svc));
    EXPECT_FALSE(scm::DeleteService(svc));
    // 1072 means marked for deletion. The mark refuses a second delete and also a new service of
    // the same name, though the service is still running.
    EXPECT_EQ(hwahost::GetLastError(), 1072u);
    EXPECT_EQ(scm::CreateService(mgr, Config()), kNull);
    EXPECT_EQ(hwahost::GetLastError(), 1072u);
    ASSERT_TRUE(scm::StopService(svc));
    EXPECT_FALSE(scm::StopService(svc));
    // 1062 means not started. With no device open, the first stop finished at once.
    EXPECT_EQ(hwahost::GetLastError(), 1062u);
    // The service is stopped and marked, but svc is still open, so the record stays until that
    // handle is closed below.
    EXPECT_NE(ScmFile().find("[HWA]"), std::string::npos);
    ASSERT_TRUE(scm::CloseServiceHandle(svc));
    EXPECT_EQ(ScmFile().find("[HWA]"), std::string::npos) << ScmFile();
    EXPECT_FALSE(scm::CloseServiceHandle(svc));
    EXPECT_EQ(hwahost::GetLastError(), 6u);
    ASSERT_TRUE(scm::CloseServiceHandle(mgr));
}

TEST_F(ScmTest, StartChecksTheImageThenTheKnobs) {
    // The image errors are 2 (file not found) and 193 (not a valid image). The knobs differ in how
    // long they last: start_error fails both starts, while start_error_once fails the first and
    // lets the second through.
    struct Case {
        const char* knobs;
        const char* image;
        std::vector<std::uint32_t> starts; // last error of each start; 0 = started
    } cases[] = {
        {"", "C:\\Windows\\system32\\drivers\\missing.sys", {2}},
        {"", "C:\\Windows\\system32\\drivers\\plain.sys", {193}},
        {"[scm]\nstart_error = 1275\n", kDriverFile, {1275, 1275}},
        {"[scm]\nstart_error_once = 1275\n", kDriverFile, {1275, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.knobs) + c.image);
        // A new folder for each case, because an HWA service left by the case before would make
        // CreateService fail.
        dir_.clear();
        Load(std::string(c.knobs) + kImages);
        const Handle mgr = scm::OpenManager();
        const Handle svc = scm::CreateService(mgr, Config(c.image));
        // Creation succeeds even for the missing file; the image is looked at only when the
        // service starts.
        ASSERT_NE(svc, kNull);
        for (std::uint32_t expected : c.starts) {
            // Clearing the last error keeps the 1275 of one start from passing as the result of
            // the next.
            hwahost::SetLastError(0);
            EXPECT_EQ(scm::StartService(svc), expected == 0);
            if (expected != 0) {
                EXPECT_EQ(hwahost::GetLastError(), expected);
            }
        }
    }

    dir_.clear();
    Load(std::string("[scm]\ncreate_error = 5\n") + kImages);
    EXPECT_EQ(scm::CreateService(scm::OpenManager(), Config()), kNull);
    EXPECT_EQ(hwahost::GetLastError(), 5u);
}

TEST_F(ScmTest, OnlyAnAdministratorReachesTheServiceManager) {
    Load("[user]\nadmin = false\n");
    EXPECT_EQ(scm::OpenManager(), kNull);
    EXPECT_EQ(hwahost::GetLastError(), 5u);
    EXPECT_EQ(scm::CreateService(kNull, Config()), kNull);
    // The missing manager handle gives 6 (invalid handle), not the 5 (access denied) of the
    // refused open.
    EXPECT_EQ(hwahost::GetLastError(), 6u);
}

TEST_F(ScmTest, StopWaitsForTheLastDeviceHandleAndTheLoadedImageStaysInUse) {
    Load(kImages);
    const Handle mgr = scm::OpenManager();
    const Handle svc = scm::CreateService(mgr, Config());
    ASSERT_TRUE(scm::StartService(svc));
    // This handle holds the driver loaded: the stop, the removal of the service and the release of
    // the image all wait for it.
    const Handle device = hwahost::dev::OpenDevice("\\\\.\\HWA");
    ASSERT_NE(device, hwahost::kInvalid);

    const std::u16string image = u"C:\\Windows\\system32\\drivers\\kzpw64e.sys";
    const std::u16string renamed = u"C:\\Windows\\system32\\drivers\\TMP1.TMP";
    EXPECT_FALSE(hwahost::fs::DeleteFile(image.c_str()));
    // 32 is a sharing violation. The image is in use while the driver is loaded, for deleting and
    // for opening to write alike.
    EXPECT_EQ(hwahost::GetLastError(), 32u);
    EXPECT_EQ(hwahost::fs::OpenFileW(image.c_str(), "wb"), nullptr);
    EXPECT_EQ(hwahost::GetLastError(), 32u);
    // Like a loaded image on the platform it can be renamed, and stays in use under the new name.
    ASSERT_TRUE(hwahost::fs::MoveFile(image.c_str(), renamed.c_str()));
    EXPECT_FALSE(hwahost::fs::DeleteFile(renamed.c_str()));
    EXPECT_EQ(hwahost::GetLastError(), 32u);

    // The stop reports success although it is only pending; the state file shows the difference.
    ASSERT_TRUE(scm::StopService(svc));
    EXPECT_NE(ScmFile().find("state = stop-pending"), std::string::npos);
    EXPECT_EQ(hwahost::dev::OpenDevice("\\\\.\\HWA"), hwahost::kInvalid)
        << "a stopping driver takes no new opens";
    EXPECT_FALSE(scm::StopService(svc));
    // 1061 means that the service cannot accept the control now, unlike the 1062 of a service that
    // has already stopped.
    EXPECT_EQ(hwahost::GetLastError(), 1061u);
    ASSERT_TRUE(scm::DeleteService(svc));
    ASSERT_TRUE(scm::CloseServiceHandle(svc));
    EXPECT_NE(ScmFile().find("[HWA]"), std::string::npos) << "still stopping";

    // Closing the last device handle completes the stop. The service is already marked and has no
    // open service handle, so its record goes in the same step, and the image can then be deleted.
    ASSERT_TRUE(hwahost::CloseHandle(device));
    EXPECT_EQ(ScmFile().find("[HWA]"), std::string::npos) << ScmFile();
    EXPECT_TRUE(hwahost::fs::DeleteFile(renamed.c_str())) << "unloaded now";
    scm::CloseServiceHandle(mgr);
}

TEST_F(ScmTest, ServicesOutliveTheRunThatRegisteredThem) {
    Load(kImages);
    const Handle mgr = scm::OpenManager();
    ASSERT_TRUE(scm::StartService(scm::CreateService(mgr, Config())));

    // The process ends without stopping the service; the next run finds it running.
    NextRun();
    // Handles belong to the run that opened them, so the second run opens its own manager.
    const Handle mgr2 = scm::OpenManager();
    EXPECT_EQ(scm::CreateService(mgr2, Config()), kNull);
    EXPECT_EQ(hwahost::GetLastError(), 1073u);
    const Handle svc = scm::OpenService(mgr2, "HWA");
    ASSERT_NE(svc, kNull);
    EXPECT_FALSE(scm::StartService(svc));
    EXPECT_EQ(hwahost::GetLastError(), 1056u);
    // The driver itself is back, not just its record: the device opens without a new start.
    EXPECT_NE(hwahost::dev::OpenDevice("\\\\.\\HWA"), hwahost::kInvalid);
}

// state/scm.txt edited by hand: a field that is not a number ended the process with an uncaught
// exception; now the line is ignored with a word on standard error and the service is still there.
TEST_F(ScmTest, AStateFileWithBadNumbersIsReadWithoutThem) {
    Load(kImages);
    ASSERT_NE(scm::CreateService(scm::OpenManager(), Config()), kNull);
    std::string text = ScmFile();
    // One replacement is not a number at all; the other is a number, but too large for 32 bits.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"type = 1", "type = one"},
                                   {"start = 3", "start = 99999999999"}}) {
        ASSERT_NE(text.find(from), std::string::npos) << text;
        text.replace(text.find(from), from.size(), to);
    }
    const std::filesystem::path file = std::filesystem::path(dir_) / "state/scm.txt";
    // The temporary stream closes at the end of this statement, so the edited text is in the file
    // before the machine is loaded again.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

    hwahost::sim::ResetHost();
    // The capture spans both the load and the first service calls, so the messages are caught
    // whichever of them reads the file.
    testing::internal::CaptureStderr();
    LoadMachine(text_, dir_);
    const Handle svc = scm::OpenService(scm::OpenManager(), "HWA");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(svc, kNull);
    EXPECT_EQ(err.rfind("simulated host: ", 0), 0u) << err;
    const auto typeLine = 1 + std::count(text.begin(), text.begin() + long(text.find("type = one")), '\n');
    EXPECT_NE(err.find("scm.txt:" + std::to_string(typeLine) + ": 'type'"), std::string::npos) << err;
    EXPECT_NE(err.find("'type' is not a number from 0 to 4294967295; the line is ignored\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("'start' is not a number from 0 to 4294967295; the line is ignored\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(scm::StartService(svc)) << "the rest of the record was read";
}

// The process ends without a reset: at its exit, or in a simulated crash. The next run finds the
// service the first one left running.
TEST_F(ScmTest, ServicesOutliveTheProcessHoweverItEnds) {
    // The child process is a fork of this one, with the machine (and its folder) as loaded here.
    GTEST_FLAG_SET(death_test_style, "fast");
    Load(kImages);
    // This runs only in the child processes. _Exit(9) skips the exit handlers and fails both death
    // tests, since 9 is not the exit code 0 the first expects and brings no bugcheck message for
    // the second.
    auto startService = [] {
        const Handle mgr = scm::OpenManager();
        if (!scm::StartService(scm::CreateService(mgr, Config())))
            std::_Exit(9);
        return hwahost::dev::OpenDevice("\\\\.\\HWA");
    };
    EXPECT_EXIT(
        {
            startService();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // The child had its own copy of memory, so the parent learns of the service only by loading
    // the state folder afresh.
    NextRun();
    ASSERT_NE(scm::OpenService(scm::OpenManager(), "HWA"), kNull) << "written at exit";

    hwahost::sim::ResetHost();
    // Without this the service from the first half would still be registered: the child's
    // CreateService would fail, and the check after the crash could pass on the old record.
    std::filesystem::remove_all(std::filesystem::path(dir_) / "state");
    LoadMachine(text_, dir_);
    // The request brings the child down in a simulated bugcheck, with no orderly exit, so the
    // state must have reached the file before then.
    EXPECT_DEATH(
        {
            const Handle device = startService();
            Record r(15, 16);
            r.put<std::uint64_t>(24, 0xFFFFF80000002000ull);
            Send(device, kGeneral, r, 32);
        },
        "simulated bugcheck");
    NextRun();
    const Handle svc = scm::OpenService(scm::OpenManager(), "HWA");
    ASSERT_NE(svc, kNull) << "written before the crash";
    EXPECT_FALSE(scm::StartService(svc));
    EXPECT_EQ(hwahost::GetLastError(), 1056u) << "still running";
}

TEST_F(ScmTest, PreregisteredServiceStandsForAnEarlierRun) {
    // A preregistered service exists before the test creates anything. Whether it runs shows in
    // the first start: it succeeds for "stopped" and fails with 1056 for "running".
    struct Case {
        const char* pre;
        bool registered;
        bool running;
    } cases[] = {{"no", false, false}, {"stopped", true, false}, {"running", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pre);
        // A fresh folder makes the knob the only source of the service, not a state file from the
        // case before.
        dir_.clear();
        Load(std::string("[scm]\npreregistered = \"") + c.pre + "\"\n" + kImages);
        const Handle mgr = scm::OpenManager();
        const Handle svc = scm::OpenService(mgr, "HWA");
        EXPECT_EQ(svc != kNull, c.registered);
        if (!c.registered)
            continue;
        EXPECT_EQ(scm::StartService(svc), !c.running);
        if (c.running) {
            EXPECT_EQ(hwahost::GetLastError(), 1056u);
        }
        // The record carries the same image path that Config uses by default.
        EXPECT_NE(ScmFile().find("image_path = \"C:\\Windows\\system32\\Drivers\\kzpw64e.sys\""),
                  std::string::npos);
    }
}

} // namespace
