// The sandboxed Windows file tree: path mapping and refusals, the system directory, the drivers
// folder that only an administrator may write, temporary names, moves, attributes, version
// resources of stand-in driver images and the [files] seeds of a machine description.
#include "host_test_util.h"

using namespace hosttest;
namespace fs = hwahost::fs;

namespace {

// INVALID_FILE_ATTRIBUTES: what GetFileAttributes returns on failure, with the reason in
// GetLastError.
constexpr std::uint32_t kNoAttributes = 0xFFFFFFFFu;

// dir_ remembers the folder of the machine loaded last, so that Host can look at the stored files
// behind the host's back and Reload can start the same machine again.
class FsTest : public testing::Test {
  protected:
    void SetUp() override { hwahost::sim::ResetHost(); }
    void TearDown() override { hwahost::sim::ResetHost(); }

    // A test that loads several machines passes different folder names to keep their disks apart.
    // The text is not kept, so a test that wants Reload fills machineText_ itself.
    void Load(const std::string& body, const std::string& dirName = "m") {
        dir_ = FreshDir(dirName);
        LoadMachine("[machine]\nname = \"fs\"\n" + body, dir_);
    }
    // Skips FreshDir on purpose of the test that uses it: the files of the previous run must still
    // be there.
    void Reload() { LoadMachine(machineText_, dir_); }
    // Takes the stored form of a path: lower case, forward slashes and the drive letter as the
    // first folder, so C:\Windows is c/windows.
    std::filesystem::path Host(const std::string& rel) const {
        return std::filesystem::path(dir_) / "state/fs" / rel;
    }

    std::string dir_;
    std::string machineText_;
};

// Widens byte by byte without decoding. The step through unsigned char keeps a byte such as 0xE9
// at 0x00E9; a signed char would turn it into 0xFFE9.
std::u16string W(const char* s) {
    std::u16string out;
    for (; *s; ++s)
        out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

// Drops the upper half of each unit, so it suits ASCII results such as the paths compared here.
std::string Narrow(const char16_t* s) {
    std::string out;
    for (; *s; ++s)
        out += static_cast<char>(*s);
    return out;
}

TEST_F(FsTest, WindowsPathsMapCaseInsensitivelyAndEscapesAreRefused) {
    Load(R"([files]
'C:\Windows\System32\Drivers\Earlier.SYS' = "text:abc"
)");
    for (const char* same :
         {"C:\\Windows\\System32\\Drivers\\Earlier.SYS", "c:/windows/system32/drivers/earlier.sys",
          "C:\\WINDOWS\\\\system32\\.\\drivers\\EARLIER.sys"}) {
        SCOPED_TRACE(same);
        // 0x20 is the archive attribute of a plain file and 0x10 below marks a directory. Letter
        // case, forward slashes, doubled separators and a "." part all lead to the same file.
        EXPECT_EQ(fs::GetFileAttributes(W(same).c_str()), 0x20u);
    }
    EXPECT_EQ(fs::GetFileAttributes(W("C:\\Windows\\system32\\drivers").c_str()), 0x10u);
    EXPECT_TRUE(std::filesystem::exists(Host("c/windows/system32/drivers/earlier.sys")))
        << "stored lower-case";

    // Three kinds of failure: 123 (ERROR_INVALID_NAME) for names that are malformed, relative,
    // reserved or lead out of the tree, 2 for a file missing from an existing folder, and 3 when
    // the folder itself is missing.
    struct Refused {
        const char* path;
        std::uint32_t error;
    } refused[] = {
        {"C:\\Windows\\..\\..\\etc\\passwd", 123},
        {"..\\state.txt", 123},
        {"\\\\.\\HWA", 123},
        {"\\\\?\\C:\\Windows", 123},
        {"C:relative.txt", 123},
        {"relative\\x.sys", 123},
        {"C:\\Windows\\nul", 123},
        {"C:\\Windows\\COM1.txt", 123},
        {"C:\\a<b", 123},
        {"C:\\Windows\\missing.sys", 2},
        {"C:\\NoSuchFolder\\x.sys", 3},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.path);
        // Cleared so that the error of the previous row cannot pass for this one.
        hwahost::SetLastError(0);
        EXPECT_EQ(fs::GetFileAttributes(W(r.path).c_str()), kNoAttributes);
        EXPECT_EQ(hwahost::GetLastError(), r.error);
        EXPECT_EQ(fs::OpenFileW(W(r.path).c_str(), "rb"), nullptr);
    }
}

TEST_F(FsTest, SystemDirectoryComesFromTheMachineWithTheSizeProtocol) {
    Load("");
    char buf[64];
    // On success the length excludes the terminator: 19 characters. A buffer of 19 is one short,
    // so the next call returns 20, and a caller detects failure by a result larger than its
    // buffer.
    EXPECT_EQ(fs::GetSystemDirectoryA(buf, sizeof buf), 19u);
    EXPECT_STREQ(buf, "C:\\Windows\\system32");
    EXPECT_EQ(fs::GetSystemDirectoryA(buf, 19), 20u) << "too small: the size needed, terminator included";
    char16_t wide[64];
    EXPECT_EQ(fs::GetSystemDirectoryW(wide, 64), 19u);
    EXPECT_EQ(Narrow(wide), "C:\\Windows\\system32");

    Load("[os]\nsystem_dir = 'D:\\WinNT\\System32'\n", "m2");
    EXPECT_EQ(fs::GetSystemDirectoryA(buf, sizeof buf), 17u);
    EXPECT_STREQ(buf, "D:\\WinNT\\System32");
    // The drivers folder exists under the configured directory although no seed asked for it.
    EXPECT_TRUE(std::filesystem::is_directory(Host("d/winnt/system32/drivers")));
}

TEST_F(FsTest, OnlyAnAdministratorWritesInTheDriversFolder) {
    struct Case {
        const char* user;
        bool canWrite;
    } cases[] = {{"", true}, {"[user]\nadmin = false\n", false}, {"[user]\nadmin = \"deny-only\"\n", false}};
    // Gives each user a folder of its own, so files written by the administrator are not there for
    // the next case.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        // The seed is there to make C:\Temp exist for the write at the end of the loop.
        Load(std::string(c.user) + "[files]\n'C:\\Temp\\seed.txt' = \"empty\"\n", "m" + std::to_string(n++));
        const std::u16string driver = W("C:\\Windows\\system32\\drivers\\new.sys");
        std::FILE* f = fs::OpenFileW(driver.c_str(), "wb");
        EXPECT_EQ(f != nullptr, c.canWrite);
        if (f)
            std::fclose(f);
        if (!c.canWrite) {
            EXPECT_EQ(hwahost::GetLastError(), 5u);
        }

        char16_t tmp[260] = {0};
        const std::uint32_t unique =
            fs::GetTempFileName(W("C:\\Windows\\system32\\drivers\\").c_str(), u"TMP", 0, tmp);
        // With a number of 0 the call creates a file, so it needs the same right as opening one
        // for writing; 5 is ERROR_ACCESS_DENIED.
        EXPECT_EQ(unique != 0, c.canWrite);
        if (!c.canWrite) {
            EXPECT_EQ(hwahost::GetLastError(), 5u);
        }

        // Outside the system directory anyone writes.
        f = fs::OpenFileW(W("C:\\Temp\\mine.txt").c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f)
            std::fclose(f);
    }
}

TEST_F(FsTest, TemporaryNamesCreateTheirFileAndMovesNeverReplace) {
    Load("[files]\n'C:\\Windows\\system32\\drivers\\old.sys' = \"driver-image 1.4.2.18\"\n");
    const std::u16string folder = W("C:\\Windows\\system32\\drivers\\");
    char16_t first[260], second[260];
    // Three characters of the prefix are used, so "TMPX" gives TMP1.TMP. The return value is the
    // number in the name, and the next call moves on to 2 because that file now exists.
    ASSERT_EQ(fs::GetTempFileName(folder.c_str(), u"TMPX", 0, first), 1u);
    EXPECT_EQ(Narrow(first), "C:\\Windows\\system32\\drivers\\TMP1.TMP");
    EXPECT_TRUE(std::filesystem::exists(Host("c/windows/system32/drivers/tmp1.tmp")))
        << "the name exists as a file";
    ASSERT_EQ(fs::GetTempFileName(folder.c_str(), u"TMP", 0, second), 2u);
    EXPECT_EQ(Narrow(second), "C:\\Windows\\system32\\drivers\\TMP2.TMP");
    // With a number of its own the service only forms the name.
    char16_t given[260];
    // The given number appears in hexadecimal, 0xABC as TMPABC, and no file is made, so nothing
    // reserves the name.
    EXPECT_EQ(fs::GetTempFileName(folder.c_str(), u"TMP", 0xABC, given), 0xABCu);
    EXPECT_EQ(Narrow(given), "C:\\Windows\\system32\\drivers\\TMPABC.TMP");
    EXPECT_FALSE(std::filesystem::exists(Host("c/windows/system32/drivers/tmpabc.tmp")));
    EXPECT_EQ(fs::GetTempFileName(W("C:\\NoSuchFolder").c_str(), u"TMP", 0, given), 0u);
    // 267 is ERROR_DIRECTORY: a bad folder gets its own code here, not the 3 that an attribute
    // query gives.
    EXPECT_EQ(hwahost::GetLastError(), 267u);

    const std::u16string old = W("C:\\Windows\\system32\\drivers\\old.sys");
    // The temporary file made above occupies the target name, so the move fails with 183
    // (ERROR_ALREADY_EXISTS). It has to be deleted before a file can be moved to that name.
    EXPECT_FALSE(fs::MoveFile(old.c_str(), first));
    EXPECT_EQ(hwahost::GetLastError(), 183u) << "the target exists";
    ASSERT_TRUE(fs::DeleteFile(first));
    EXPECT_FALSE(fs::DeleteFile(first));
    EXPECT_EQ(hwahost::GetLastError(), 2u);
    ASSERT_TRUE(fs::MoveFile(old.c_str(), first));
    EXPECT_EQ(fs::GetFileAttributes(old.c_str()), kNoAttributes);
    EXPECT_EQ(ReadFile(Host("c/windows/system32/drivers/tmp1.tmp")),
              "HWASIM-DRIVER 1\nFileVersion 1.4.2.18\n");
    // The source is gone and the target exists, so either could be reported; the missing source
    // wins with 2.
    EXPECT_FALSE(fs::MoveFile(old.c_str(), second));
    EXPECT_EQ(hwahost::GetLastError(), 2u);
}

TEST_F(FsTest, VersionResourcesAreReadFromStandInDriverImages) {
    Load(R"([files]
'C:\Windows\system32\drivers\new.sys' = "driver-image 1.3.2.18"
'C:\Windows\system32\drivers\plain.sys' = "text:MZ not a stand-in image"
'C:\Windows\system32\drivers\locked.sys' = "locked driver-image 1.3.0.0"
)");
    const char* image = "C:\\Windows\\system32\\Drivers\\NEW.SYS";
    const std::uint32_t size = fs::GetFileVersionInfoSize(image);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> block(size);
    // One byte less than the reported size is refused with 122, so the size must be passed on
    // unchanged.
    EXPECT_FALSE(fs::GetFileVersionInfo(image, size - 1, block.data()));
    EXPECT_EQ(hwahost::GetLastError(), 122u);
    ASSERT_TRUE(fs::GetFileVersionInfo(image, size, block.data()));
    const fs::FixedFileInfo* info = nullptr;
    ASSERT_TRUE(fs::VerQueryRoot(block.data(), &info));
    EXPECT_EQ(info->fileVersionMS, 0x00010003u);
    EXPECT_EQ(info->fileVersionLS, 0x00020012u);

    // Size 0 has three causes, told apart by the error: 1813 for a file without a version
    // resource, 2 for a missing file and 32 (ERROR_SHARING_VIOLATION) for a locked one, even
    // though that one holds a driver image.
    struct NoVersion {
        const char* path;
        std::uint32_t error;
    } none[] = {
        {"C:\\Windows\\system32\\drivers\\plain.sys", 1813},
        {"C:\\Windows\\system32\\drivers\\missing.sys", 2},
        {"C:\\Windows\\system32\\drivers\\locked.sys", 32},
    };
    for (const NoVersion& c : none) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fs::GetFileVersionInfoSize(c.path), 0u);
        EXPECT_EQ(hwahost::GetLastError(), c.error);
    }
    // A locked file still has attributes, but nobody opens, moves or deletes it.
    const std::u16string locked = W("C:\\Windows\\system32\\drivers\\locked.sys");
    EXPECT_EQ(fs::GetFileAttributes(locked.c_str()), 0x20u);
    EXPECT_EQ(fs::OpenFileW(locked.c_str(), "rb"), nullptr);
    EXPECT_EQ(hwahost::GetLastError(), 32u);
    EXPECT_FALSE(fs::DeleteFile(locked.c_str()));
    EXPECT_EQ(hwahost::GetLastError(), 32u);
    EXPECT_FALSE(fs::MoveFile(locked.c_str(), W("C:\\Windows\\system32\\drivers\\x.sys").c_str()));
    EXPECT_EQ(hwahost::GetLastError(), 32u);
}

TEST_F(FsTest, SeedsAreWrittenOnlyOnAFreshMachine) {
    // Text and folder are set by hand instead of through Load, so that Reload can use exactly the
    // same two again.
    machineText_ =
        "[machine]\nname = \"fs\"\n[files]\n'C:\\Windows\\system32\\drivers\\kzpw64e.sys' = \"empty\"\n";
    dir_ = FreshDir("m");
    LoadMachine(machineText_, dir_);
    const std::u16string path = W("C:\\Windows\\system32\\drivers\\kzpw64e.sys");
    // Deleting the seeded file makes the difference visible: if the second load wrote the seeds
    // again, the file would be back.
    ASSERT_TRUE(fs::DeleteFile(path.c_str()));
    // The next run of the same machine sees its disk as the last run left it.
    hwahost::sim::ResetHost();
    Reload();
    EXPECT_EQ(fs::GetFileAttributes(path.c_str()), kNoAttributes);
}

TEST_F(FsTest, BadSeedsNameFileLineAndKey) {
    // The "threadsafe" style runs the test again in a new process up to the death statement, so
    // the child loads the bad machine itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"[files]\n'C:\\Windows\\x.sys' = \"driver-image 1.3\"\n",
         "machine.toml:4: bad value for 'files.C:\\\\Windows\\\\x.sys'"},
        {"[files]\n'..\\x.sys' = \"empty\"\n", "machine.toml:4: bad key 'files.\\.\\.\\\\x.sys'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Load(c.body);
        EXPECT_EXIT(fs::GetFileAttributes(u"C:\\x"), testing::ExitedWithCode(3), c.message);
    }
}

} // namespace
