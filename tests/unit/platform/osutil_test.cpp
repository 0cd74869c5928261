// Operating-system utilities: the classification of the running system, the administrator-group
// check, processor count, the registry settings of the debug print, the environment and the bounded
// string helpers, and the base-driver interface this operating system does not provide.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "winlibraryos_i.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

// Cuts the 16-character prefix of a debug line, recognised by the colon at index 8, and keeps
// other lines whole. The length test comes first, so the index is in range. getline drops the line
// ends, which is why the expected texts here have none.
std::vector<std::string> Bodies(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line.size() > 16 && line[8] == ':' ? line.substr(16) : line);
    }
    return out;
}

class OsUtil : public testing::Test {
  protected:
    // The simulated host and the debug mask are global, so both are put back before and after a
    // test; otherwise a mask left on would add lines to the next test's output.
    void SetUp() override {
        hwahost::sim::ResetHost();
        _HwaSetDebugMask(0);
    }
    void TearDown() override {
        _HwaSetDebugMask(0);
        hwahost::sim::CaptureDebugOutput(false);
        hwahost::sim::ResetHost();
    }
    void Load(const std::string& sections) {
        // The counter gives the loads within one test separate directories, so a later machine
        // does not find files of an earlier one.
        const fs::path dir = kestrup_test::ScratchDir("kestrup-osutil", std::to_string(loads_++));
        std::string error;
        // A failing ASSERT in this helper leaves the helper alone, and the calling test runs on;
        // the printed error tells why the machine did not load.
        ASSERT_TRUE(
            hwahost::sim::LoadMachineText("[machine]\nname = \"os\"\n" + sections, dir.string(), &error))
            << error;
        hwahost::sim::CaptureDebugOutput(true);
        // What was captured up to here is thrown away, so the tests compare just the lines printed
        // by their own calls.
        hwahost::sim::TakeDebugOutput();
    }
    // Starts at 0 in each test, because the framework builds a new fixture object for each one.
    int loads_ = 0;
};

TEST_F(OsUtil, OsTypeClassifiesTheRunningSystem) {
    // Support and type are separate answers: arch 6 is recognised as type 11 and still
    // unsupported. The processor is looked at from version 5.1 on; 5.0 and older print the version
    // line alone. 4.0 is singled out as type 8, while 3.51 ends up as type 9 together with 5.0.
    struct Case {
        const char* os;
        BOOLEAN supported;
        HWA_OS_TYPE type;
        std::vector<std::string> lines;
    } cases[] = {
        {"version = \"10.0.19045\"\nplatform = 2\narch = 9\n",
         TRUE,
         12,
         {"OsVersionInfo: 10, Minor: 0, Platform 2, WIN32_NT: 2",
          "x86-64 processor on 64-bit Windows Detected"}},
        {"version = \"6.1\"\narch = 10\n",
         TRUE,
         12,
         {"OsVersionInfo: 6, Minor: 1, Platform 2, WIN32_NT: 2",
          "x86-64 processor on 64-bit Windows Detected"}},
        {"version = \"5.1\"\narch = 0\n",
         TRUE,
         10,
         {"OsVersionInfo: 5, Minor: 1, Platform 2, WIN32_NT: 2", "32 bit Windows Detected"}},
        {"version = \"6.1\"\narch = 6\n",
         FALSE,
         11,
         {"OsVersionInfo: 6, Minor: 1, Platform 2, WIN32_NT: 2", "64 bit Windows Detected"}},
        {"version = \"5.0\"\n", TRUE, 9, {"OsVersionInfo: 5, Minor: 0, Platform 2, WIN32_NT: 2"}},
        {"version = \"4.0\"\n", FALSE, 8, {"OsVersionInfo: 4, Minor: 0, Platform 2, WIN32_NT: 2"}},
        {"version = \"3.51\"\n", TRUE, 9, {"OsVersionInfo: 3, Minor: 51, Platform 2, WIN32_NT: 2"}},
        {"version = \"4.10\"\nplatform = 1\n",
         FALSE,
         6,
         {"OsVersionInfo: 4, Minor: 10, Platform 1, WIN32_NT: 2"}},
        {"platform = 3\n", FALSE, 0, {"OsVersionInfo: 10, Minor: 0, Platform 3, WIN32_NT: 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.os);
        Load(std::string("[os]\n") + c.os);
        _HwaSetDebugMask(0x4000);
        // The filler shows that the type is really written, even for platform 3, where the answer
        // is 0.
        HWA_OS_TYPE type = 0xAAAA;
        EXPECT_EQ(HwaGetOsType(&type), c.supported);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(Bodies(hwahost::sim::TakeDebugOutput()), c.lines);
        EXPECT_EQ(HwaGetOsType(nullptr), c.supported) << "the output is optional";
    }

    Load("[os]\ngetversion_error = 87\n");
    _HwaSetDebugMask(0x4000);
    // The same filler now has to survive: a caller must look at the return value before using the
    // type.
    HWA_OS_TYPE type = 0xAAAA;
    EXPECT_FALSE(HwaGetOsType(&type));
    EXPECT_EQ(type, 0xAAAAu) << "not written when the version cannot be had";
    EXPECT_EQ(Bodies(hwahost::sim::TakeDebugOutput()),
              std::vector<std::string>{"Cannot get OS Version. Error code: 87"});
}

TEST_F(OsUtil, OsTypeNamesAreFifteenBlankPaddedCharacters) {
    // "WINXP64E" has 8 characters and gets 7 blanks; "SOLARIS_SPARC64" fills the 15 without any.
    // The equal width keeps columns aligned where the names are printed.
    EXPECT_STREQ(_HwaGetOsTypeName(12), "WINXP64E       ");
    EXPECT_STREQ(_HwaGetOsTypeName(15), "FREEBSD64e     ");
    EXPECT_STREQ(_HwaGetOsTypeName(23), "COUNT          ");
    EXPECT_STREQ(_HwaGetOsTypeName(27), "SOLARIS_SPARC64");
    // Walks through the full range of known types, so a new name of the wrong length is caught.
    for (HWA_OS_TYPE t = 1; t <= 27; ++t) {
        EXPECT_EQ(std::strlen(_HwaGetOsTypeName(t)), 15u) << t;
    }
    // The values just outside the range at both ends, and the largest one, must not index the
    // table. Their answer is "Unknown", which is not padded.
    for (HWA_OS_TYPE t : {0u, 28u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(_HwaGetOsTypeName(t), "Unknown") << t;
    }
}

TEST_F(OsUtil, AdministratorGroupMustBeHeldEnabled) {
    // Being listed in the group is not enough: a deny-only membership is refused, and so is a
    // check that fails while the group's identifier is being built. A thread token of its own does
    // not change the result.
    struct Case {
        const char* sections;
        HWA_STATUS result;
    } cases[] = {
        {"", 0},
        {"[user]\nthread_token = \"same\"\n", 0},
        {"[user]\nadmin = false\n", HWA_ACCESS_DENIED},
        {"[user]\nadmin = \"deny-only\"\n", HWA_ACCESS_DENIED},
        {"[user]\nadmin = \"sid-fails\"\n", HWA_ACCESS_DENIED},
        {"[user]\nadmin = false\n[os]\nplatform = 1\nversion = \"4.10\"\n", 0}, // Windows 9x has no groups
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sections);
        Load(c.sections);
        EXPECT_EQ(_HwaCheckAdministratorGroup(), c.result);
    }
}

TEST_F(OsUtil, LogicalProcessorsAreCountedFromCoreMasks) {
    // The text is cores times threads per core, so "2x16" gives 32 processors on 2 cores; counting
    // the core entries instead of the bits in their masks would give 2.
    struct Case {
        const char* cores;
        u32 count;
    } cases[] = {{"2x2", 4}, {"1x1", 1}, {"4x2", 8}, {"2x16", 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cores);
        Load(std::string("[os]\ncores = \"") + c.cores + "\"\n");
        EXPECT_EQ(HwaGetLogicalCpuCount(), c.count);
    }
    EXPECT_EQ(HwaCountBits(0), 0u);
    // Four nibbles of F make 16 bits and the final 1 adds one more, 17 in all.
    EXPECT_EQ(HwaCountBits(0xF0F0F0F1u), 17u);
}

TEST_F(OsUtil, RegistrySettingsOfTheDebugPrint) {
    // With nothing in the registry, mapToUser is 1 and debugPrint is 0. The two NanoServer rows
    // show that the value has to be non-zero; its mere presence does not count.
    struct Case {
        const char* registry;
        u32 mapToUser, debugPrint;
        BOOLEAN nano;
    } cases[] = {
        {"", 1, 0, FALSE},
        {"'HKLM\\Software\\Orvane\\SDK\\MapToUser' = 0\n'HKLM\\Software\\Orvane\\SDK\\DebugPrint' = "
         "0x80000\n",
         0, 0x80000, FALSE},
        // Not a 4-byte value: the default stands.
        {"'HKLM\\Software\\Orvane\\SDK\\DebugPrint' = \"sz:0x4000\"\n", 1, 0, FALSE},
        {"'HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Server\\ServerLevels\\NanoServer' = 1\n", 1,
         0, TRUE},
        {"'HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Server\\ServerLevels\\NanoServer' = 0\n", 1,
         0, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registry);
        Load(*c.registry ? std::string("[registry]\n") + c.registry : "");
        EXPECT_EQ(_HwaReadMapToUserSetting(), c.mapToUser);
        EXPECT_EQ(_HwaReadDebugPrintSetting(), c.debugPrint);
        EXPECT_EQ(HwaIsNanoServer(), c.nano);
    }
}

TEST_F(OsUtil, EnvironmentVariablesComeInTheLibraryBuffer) {
    Load("");
    ::setenv("KESTRUP_OSUTIL_TEST", "value", 1);
    // Filled beforehand, so that the copy into the caller's buffer can be told from an untouched
    // one.
    char big[16] = "xxxxxxxxxxxxxxx";
    char* answer = HwaGetEnvironmentVariable("KESTRUP_OSUTIL_TEST", big, sizeof big);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "value");
    EXPECT_STREQ(big, "value");
    char small[5] = "abcd";
    // "value" needs 6 bytes with its terminator and the buffer has 5. Nothing is copied, not even
    // a shortened text, but the returned pointer still gives the full value.
    EXPECT_STREQ(HwaGetEnvironmentVariable("KESTRUP_OSUTIL_TEST", small, sizeof small), "value");
    EXPECT_STREQ(small, "abcd") << "copied only when shorter than the buffer";
    // The same pointer comes back, so a later call for another variable overwrites an earlier
    // answer; whoever needs it longer has to copy it.
    EXPECT_EQ(HwaGetEnvironmentVariable("KESTRUP_OSUTIL_TEST", nullptr, 0), answer)
        << "one library-wide buffer";
    ::unsetenv("KESTRUP_OSUTIL_TEST");
    // An unset variable and a null name both give a null pointer, so the result must be checked
    // before it is read.
    EXPECT_EQ(HwaGetEnvironmentVariable("KESTRUP_OSUTIL_TEST", big, sizeof big), nullptr);
    EXPECT_EQ(HwaGetEnvironmentVariable(nullptr, big, sizeof big), nullptr);
}

TEST_F(OsUtil, BoundedStringHelpers) {
    char dst[8];
    // Two limits apply and the smaller one wins: here the 8-byte target cuts the text, in the next
    // call the source size of 3 does.
    EXPECT_EQ(HwaStringCopySafe(dst, sizeof dst, "abcdefghijk", 100), dst);
    EXPECT_STREQ(dst, "abcdefg") << "size - 1 characters and the terminator";
    EXPECT_EQ(HwaStringCopySafe(dst, sizeof dst, "abcdef", 3), dst);
    EXPECT_STREQ(dst, "abc");
    // A zero size or a null pointer on either side gives null instead of the target, which is how
    // a caller notices that nothing was copied.
    EXPECT_EQ(HwaStringCopySafe(dst, 0, "a", 1), nullptr);
    EXPECT_EQ(HwaStringCopySafe(nullptr, 8, "a", 1), nullptr);
    EXPECT_EQ(HwaStringCopySafe(dst, 8, nullptr, 1), nullptr);

    char cat[8] = "abc";
    EXPECT_EQ(HwaStringConcatenateSafe(cat, sizeof cat, "defgh", 2), cat);
    EXPECT_STREQ(cat, "abcde") << "the source is bounded by its size";
    // 5 characters plus 3 plus the terminator make 9 bytes for a buffer of 8. Unlike the copy,
    // which shortens, the concatenation refuses.
    EXPECT_EQ(HwaStringConcatenateSafe(cat, sizeof cat, "xyz", 3), nullptr) << "does not fit";
    EXPECT_STREQ(cat, "abcde") << "left as it was";
    // "xy" ends before its stated size of 3, so 5 + 2 + 1 = 8 bytes fit exactly.
    EXPECT_EQ(HwaStringConcatenateSafe(cat, sizeof cat, "xy", 3), cat);
    EXPECT_STREQ(cat, "abcdexy");

    char out[6];
    // The result is the length without the terminator: 5 characters fill the 6 bytes. One more
    // digit in the next call needs 7 bytes and gives -1.
    EXPECT_EQ(HwaPrintStringFormattedSafe(out, sizeof out, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(out, "12-ab");
    EXPECT_EQ(HwaPrintStringFormattedSafe(out, sizeof out, "%d-%s", 123, "ab"), -1) << "does not fit";
    EXPECT_EQ(HwaPrintStringFormattedSafe(out, 0, "x"), -1);
    EXPECT_EQ(HwaPrintStringFormattedSafe(nullptr, 4, "x"), -1);

    unsigned a = 0, b = 0;
    EXPECT_EQ(HwaScanStringFormattedSafe("1.3", "%u.%u", &a, &b), 2);
    // Both numbers are checked at once: 1 and 3 give 1 * 10 + 3 = 13.
    EXPECT_EQ(a * 10 + b, 13u);
    EXPECT_EQ(HwaScanStringFormattedSafe(nullptr, "%u", &a), -1);

    char text[] = "a,,b;c";
    char other[] = "x y";
    EXPECT_STREQ(HwaStringTokenize(text, ",;"), "a");
    // The empty piece between the two commas is skipped, so "b" follows "a" directly.
    EXPECT_STREQ(HwaStringTokenize(nullptr, ",;"), "b");
    // "c" was still to come from the first text; starting on another one drops it, so two texts
    // cannot be split in turns.
    EXPECT_STREQ(HwaStringTokenize(other, " "), "x") << "a new text resets the saved position";
    EXPECT_STREQ(HwaStringTokenize(nullptr, " "), "y");
    EXPECT_EQ(HwaStringTokenize(nullptr, " "), nullptr);
}

TEST_F(OsUtil, BaseDriverInterfaceIsNotProvided) {
    Load("");
    _HwaSetDebugMask(0x4000);
    char version[32];
    u16 word = 0;
    // These calls have to answer without looking at their arguments, since most of them are given
    // a null adapter.
    EXPECT_EQ(HwaGetBaseDriverVersionById(2, version, sizeof version), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_HwaBaseDriverReadEeprom16(nullptr, 5, &word), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_HwaBaseDriverSendCommand(nullptr, 0x701, nullptr, 32), HWA_NOT_IMPLEMENTED);
    // The yes-or-no functions cannot return HWA_NOT_IMPLEMENTED, so they answer false and leave
    // the explanation to the debug line.
    EXPECT_FALSE(_HwaIsBaseDriverAvailable(nullptr));
    EXPECT_FALSE(_HwaIsBaseDriverStopped(nullptr));
    EXPECT_EQ(Bodies(hwahost::sim::TakeDebugOutput()),
              (std::vector<std::string>{"HwaGetBaseDriverVersionById: Function not implemented",
                                        "_HwaBaseDriverReadEeprom16: Function not implemented",
                                        "_HwaBaseDriverSendCommand: Function not implemented",
                                        "_HwaIsBaseDriverAvailable: Function not implemented",
                                        "_HwaIsBaseDriverStopped: Function not implemented"}));
    u32 interfaceVersion = 0;
    // A version of 11 is reported with success although the interface is not supported, so callers
    // have to ask for support separately and not conclude it from the version.
    EXPECT_EQ(_HwaGetBaseDriverInterfaceVersion(&interfaceVersion), 0u);
    EXPECT_EQ(interfaceVersion, 11u);
    EXPECT_FALSE(_HwaIsBaseDriverInterfaceSupported());
    EXPECT_EQ(_HwaSetBaseDriverInterfaceMode(1), HWA_NOT_IMPLEMENTED);
    EXPECT_TRUE(hwahost::sim::TakeDebugOutput().empty()) << "these three print nothing";
}

} // namespace
