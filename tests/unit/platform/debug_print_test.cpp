// The library's debug print: masks and their stack, the line prefix, the log file and the environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "debug_fresh_process.h"
#include "hwadebug.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwaioctllib.h"
#include "hwastatus.h"
#include "winthread_i.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

// Compared with the whole captured text, so the newline counts and no mask or time prefix may
// stand before it.
constexpr const char kIncorrectMaskMessage[] =
    "Env. variable debug mask incorrect, '0xXXXXXXXX' hexadecimal format should be used!\n";

// getline drops the newline and the loop puts it back, so the lines compare directly with the
// printed text. A last line without a newline gets one too; empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line + "\n");
    }
    return lines;
}

// "%08x:%05d: " prefix: the mask, and a five-digit millisecond column.
bool HasTimePrefix(const std::string& line, const std::string& mask) {
    // The prefix is 16 characters: eight mask digits and a colon at 0 to 8, five time digits at 9
    // to 13, then a colon and a space, as in "00004000:00123: ". The length is tested first
    // because compare throws when its start lies beyond the end of the string. The mask must be
    // given as eight lower-case digits.
    if (line.size() < 16 || line.compare(0, 9, mask + ":") != 0 || line.compare(14, 2, ": ") != 0) {
        return false;
    }
    for (int i = 9; i < 14; i++) {
        if (line[i] < '0' || line[i] > '9') {
            return false;
        }
    }
    return true;
}

// Cuts 16 characters without looking at them, so a test that cares about the prefix calls
// HasTimePrefix as well. Anything shorter gives an empty string, and so does a short line printed
// without a time column.
std::string Body(const std::string& line) {
    return line.size() >= 16 ? line.substr(16) : std::string();
}

// Binary mode keeps the bytes as they were written. A file that cannot be opened reads as empty
// text, which the callers notice through their minimum line counts.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

fs::path FreshDirectory(const std::string& name) {
    // Separates calls within one process: the same name used twice gets the endings 0 and 1 after
    // the process id.
    static int counter = 0;
    // The process id keeps a fresh-process child (the test binary started again) off its parent's folders.
    return kestrup_test::ScratchDir("kestrup-debug", name + "-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(counter++));
}

// The masks, the mask stack, the log files and the environment belong to the whole process, so
// each test must start from a known state and leave nothing behind. Both masks start at 0, which
// means a test sees no masked output until it sets one.
class DebugPrintTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("KZ_DEBUG_LOG");
        ::unsetenv("KZ_DEBUG_SYSLOG");
        hwahost::sim::ResetHost();
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(0);
        _HwaSetSdkDebugMask(0);
        // Throws away whatever was printed during the setup, so that the first Output() of a test
        // holds only that test's text.
        hwahost::sim::TakeDebugOutput();
    }
    void TearDown() override {
        // Closing is harmless when no log is open, so both are closed unconditionally. This also
        // covers a test that stopped at a failed ASSERT while its file was still open.
        HwaCloseDebugLogFile();
        _HwaCloseSdkLog();
        _HwaSetDebugMask(0);
        _HwaSetSdkDebugMask(0);
        ::unsetenv("KZ_DEBUG_LOG");
        ::unsetenv("KZ_DEBUG_SYSLOG");
        hwahost::sim::CaptureDebugOutput(false);
    }
    // Taking the text also empties the capture, so each call returns only what was printed since
    // the one before. Tests use this to check one print at a time.
    static std::string Output() { return hwahost::sim::TakeDebugOutput(); }
};

} // namespace

TEST_F(DebugPrintTest, NothingIsFormattedWhenNoMaskMatches) {
    // A bad pointer behind "%s" shows that the message is never formatted.
    const char* never = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(1));
    // With both masks 0, even a message mask with all bits set has no bit in common with them. The
    // result is 0 in all three prints.
    EXPECT_EQ(HwaMaskedDebugPrint(0xFFFFFFFFu, "%s", never), 0u);
    EXPECT_EQ(HwaMaskedDebugPrintWithLocation(0xFFFFFFFFu, "file.cpp", 1, "%s", never), 0u);
    EXPECT_EQ(HwaDebugPrint("%s", never), 0u);
    _HwaSetDebugMask(0x4000);
    EXPECT_EQ(HwaMaskedDebugPrint(0x200, "%s", never), 0u);
    EXPECT_EQ(Output(), "");
}

TEST_F(DebugPrintTest, EitherMaskSelectsAMessageAndThePrefixCarriesTheMessageMask) {
    struct Case {
        HWA_DEBUG_MASK dbg, sdk, message;
        const char* prefix; // nullptr: nothing printed
    };
    // One common bit with either mask is enough. In the fourth row 0x80200 shares only 0x200 with
    // the SDK mask, yet the prefix shows the whole message mask, 00080200, and not just the bit
    // that matched.
    const Case cases[] = {
        {0x4000, 0, 0x4000, "00004000"},      {0x4000, 0, 0x200, nullptr}, {0, 0x200, 0x200, "00000200"},
        {0x4000, 0x200, 0x80200, "00080200"}, {0, 0, 0xFFFFFFFF, nullptr}, {0x1, 0, 0xFFFFFFFF, "ffffffff"},
    };
    for (const Case& c : cases) {
        _HwaSetDebugMask(c.dbg);
        _HwaSetSdkDebugMask(c.sdk);
        HwaMaskedDebugPrint(c.message, "value %d\n", 42);
        const std::string out = Output();
        if (c.prefix == nullptr) {
            EXPECT_EQ(out, "") << std::hex << c.dbg << "/" << c.sdk << "/" << c.message;
        } else {
            EXPECT_TRUE(HasTimePrefix(out, c.prefix)) << out;
            EXPECT_EQ(Body(out), "value 42\n");
        }
    }
}

TEST_F(DebugPrintTest, MessagesAreCutTo499CharactersAfterThePrefix) {
    _HwaSetDebugMask(0x4000);
    // The limit applies to the formatted message alone. Of 600 characters 499 remain, and the 16
    // of the prefix come on top.
    const std::string longText(600, 'a');
    HwaMaskedDebugPrint(0x4000, "%s", longText.c_str());
    const std::string out = Output();
    ASSERT_TRUE(HasTimePrefix(out, "00004000")) << out.substr(0, 20);
    EXPECT_EQ(Body(out), std::string(499, 'a'));

    // The exact fit: 498 characters and the newline make 499, so the newline survives. One more
    // character would push it out.
    const std::string fits(498, 'b');
    HwaMaskedDebugPrint(0x4000, "%s\n", fits.c_str());
    EXPECT_EQ(Body(Output()), fits + "\n");
}

// "%p" prints as the platform prints pointers: 16 upper-case hexadecimal digits, zero-filled, no prefix
// of its own (the C library here would add "0x" and drop the zeros); the other conversions around it keep
// their arguments, in all three prints.
TEST_F(DebugPrintTest, PointersPrintAsSixteenUpperCaseDigits) {
    // Bit 0x4000 selects the masked prints and bit 0x1 the HwaDebugPrint further down.
    _HwaSetDebugMask(0x4001);
    void* device = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x7FFC12AB34CDull));
    HwaMaskedDebugPrint(0x4000, "  DeviceInfo      = 0x%p\n", device);
    EXPECT_EQ(Body(Output()), "  DeviceInfo      = 0x00007FFC12AB34CD\n");
    HwaMaskedDebugPrint(0x4000, "%p|%p\n", static_cast<void*>(nullptr), device);
    EXPECT_EQ(Body(Output()), "0000000000000000|00007FFC12AB34CD\n");

    // A conversion that took the wrong number or size of arguments would shift all values after
    // it, hence the mix of types around the pointers. "%*d" takes two arguments, width 4 and value
    // 5. A width on "%p" pads the 16 digits: 20 puts four spaces before them, -18 puts two behind.
    HwaMaskedDebugPrint(0x4000, "%s %d %p %5.2f %lld %c %08x %u%% [%20p] [%-18p] [%*d] %hhu\n", "text", -7,
                        device, 3.14159, -1234567890123ll, 'z', 0xBEEFu, 99u, device, device, 4, 5,
                        static_cast<unsigned char>(255));
    EXPECT_EQ(Body(Output()),
              "text -7 00007FFC12AB34CD  3.14 -1234567890123 z 0000beef 99% [    00007FFC12AB34CD] "
              "[00007FFC12AB34CD  ] [   5] 255\n");

    HwaMaskedDebugPrintWithLocation(0x4000, "dir/file.cpp", 12, "at %p\n", device);
    EXPECT_EQ(Body(Output()), "dir/file.cpp:12: at 00007FFC12AB34CD\n");
    HwaDebugPrint("ptr %p\n", device);
    EXPECT_EQ(Output(), "ptr 00007FFC12AB34CD\n");

    // Cut to the message's 499 characters as any other message.
    const std::string longText(490, 'a');
    // 490 letters leave room for 9 more characters, so the pointer 00007FFC12AB34CD is cut in the
    // middle, after 00007FFC1.
    HwaMaskedDebugPrint(0x4000, "%s%p", longText.c_str(), device);
    EXPECT_EQ(Body(Output()), longText + "00007FFC1");
}

TEST_F(DebugPrintTest, LocationPrintPrefixesPathAndLine) {
    _HwaSetDebugMask(0x800000);
    HwaMaskedDebugPrintWithLocation(0x800000, "device_i.cpp", 1234, "Invalid handle %p\n", nullptr);
    const std::string out = Output();
    EXPECT_TRUE(HasTimePrefix(out, "00800000")) << out;
    // rfind with start position 0 can match only at the beginning, so this tests what the body
    // starts with. The pointer digits behind it are left out of the comparison.
    EXPECT_EQ(Body(out).rfind("device_i.cpp:1234: Invalid handle ", 0), 0u) << out;
}

TEST_F(DebugPrintTest, UnprefixedPrintNeedsBitOneOfTheDebugMask) {
    // Any bit other than 0x1 does not help here, although 0x4000 would select a masked print with
    // that bit.
    _HwaSetDebugMask(0x4000);
    HwaDebugPrint("detail %d\n", 1);
    EXPECT_EQ(Output(), "");
    _HwaSetDebugMask(0);
    _HwaSetSdkDebugMask(0x1); // the SDK mask does not select it
    HwaDebugPrint("detail %d\n", 2);
    EXPECT_EQ(Output(), "");
    _HwaSetDebugMask(0x1);
    HwaDebugPrint("detail %d\n", 3);
    EXPECT_EQ(Output(), "detail 3\n");
}

TEST_F(DebugPrintTest, TimeColumnCountsFromTheFirstLineAndWrapsAfter65535) {
    // The column counts from the first line the process prints, so that line must be the "abc"
    // below, which an earlier test in the same process would spoil. The column is the elapsed
    // milliseconds modulo 65536: 65535 prints as it is, one more gives 00000, and 70000 in total
    // gives 70000 - 65536 = 04464.
    RUN_IN_FRESH_PROCESS({
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(0x4000);
        HwaMaskedDebugPrint(0x4000, "abc\n");
        EXPECT_EQ(hwahost::sim::TakeDebugOutput(), "00004000:00000: abc\n");
        // Virtual sleeps: only this thread takes part, so each one moves the clock at once.
        hwahost::thread::Sleep(65535);
        HwaMaskedDebugPrint(0x4000, "x\n");
        hwahost::thread::Sleep(1);
        HwaMaskedDebugPrint(0x4000, "x\n");
        hwahost::thread::Sleep(70000 - 65536);
        HwaMaskedDebugPrint(0x4000, "x\n");
        EXPECT_EQ(hwahost::sim::TakeDebugOutput(), "00004000:65535: x\n"
                                                   "00004000:00000: x\n"
                                                   "00004000:04464: x\n");
    });
}

TEST_F(DebugPrintTest, WithoutAPerformanceCounterThePrefixHasNoTimeColumn) {
    // The counter rate is cached for the life of the process, so a machine without a counter has
    // to be loaded before anything is printed. The prefix is then only 10 characters, which
    // HasTimePrefix and Body do not fit, so whole lines are compared. The limit of 499 message
    // characters stays the same.
    RUN_IN_FRESH_PROCESS({
        const fs::path dir = FreshDirectory("no-counter");
        std::string error;
        ASSERT_TRUE(hwahost::sim::LoadMachineText("[machine]\nname = \"no-counter\"\n\n[clock]\nqpc_hz = 0\n",
                                                  dir.string(), &error))
            << error;
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(0x4000);
        HwaMaskedDebugPrint(0x4000, "abc\n");
        EXPECT_EQ(hwahost::sim::TakeDebugOutput(), "00004000: abc\n");
        const std::string longText(600, 'z');
        HwaMaskedDebugPrint(0x4000, "%s", longText.c_str());
        EXPECT_EQ(hwahost::sim::TakeDebugOutput(), "00004000: " + std::string(499, 'z'));
    });
}

// ---- the mask stack ----------------------------------------------------------------------------------

TEST_F(DebugPrintTest, MaskStackTakes255PushesAndRefusesThe256th) {
    _HwaSetDebugMask(0x4000);
    // The current mask is the top of the stack. The base set above does not count as a push, so
    // 255 pushes fit over it.
    for (u32 i = 1; i <= 255; i++) {
        ASSERT_EQ(HwaPushDebugMask(i), 0u) << i;
        ASSERT_EQ(HwaGetDebugMask(), i);
    }
    // A refused push must leave the top entry alone, so the mask stays at the last one accepted,
    // 255.
    EXPECT_EQ(HwaPushDebugMask(0xABCD), HWA_DEBUG_STACK_FULL);
    EXPECT_EQ(HwaGetDebugMask(), 255u);

    // A pop returns the mask it removes, not the one it uncovers: 255 comes first and 1 last,
    // after which the base is current again.
    for (u32 i = 255; i >= 1; i--) {
        ASSERT_EQ(HwaPopDebugMask(), i);
    }
    EXPECT_EQ(HwaGetDebugMask(), 0x4000u);
    // At the base a pop answers the current mask and changes nothing.
    EXPECT_EQ(HwaPopDebugMask(), 0x4000u);
    EXPECT_EQ(HwaGetDebugMask(), 0x4000u);
    // The extra pop at the base must not have moved the depth below zero; a push and pop after it
    // still pair up and return to the base.
    EXPECT_EQ(HwaPushDebugMask(0x8), 0u);
    EXPECT_EQ(HwaPopDebugMask(), 0x8u);
    EXPECT_EQ(HwaGetDebugMask(), 0x4000u);
}

TEST_F(DebugPrintTest, ConditionalPushAndPop) {
    _HwaSetDebugMask(0x1000);
    // A marker value: as long as it is still there, the call has not written the depth.
    u32 depth = 0xDEAD;
    // The depth output is required. Without it the call returns 1 and pushes nothing, even though
    // the required bit is set.
    EXPECT_EQ(HwaPushDebugMaskIfEnabled(0x1000, 0x4, nullptr, 1), 1u);
    EXPECT_EQ(HwaGetDebugMask(), 0x1000u);

    // Required bits missing: nothing pushed, the output untouched.
    EXPECT_EQ(HwaPushDebugMaskIfEnabled(0x40000, 0x4, &depth, 1), 0u);
    EXPECT_EQ(depth, 0xDEADu);
    EXPECT_EQ(HwaPushDebugMaskIfEnabled(0x1800, 0x4, &depth, 1), 0u); // only some of them present
    EXPECT_EQ(depth, 0xDEADu);
    EXPECT_EQ(HwaGetDebugMask(), 0x1000u);

    // Merged push, then a plain one on top.
    EXPECT_EQ(HwaPushDebugMaskIfEnabled(0x1000, 0x4, &depth, 1), 0u);
    EXPECT_EQ(depth, 1u);
    EXPECT_EQ(HwaGetDebugMask(), 0x1004u);
    u32 depth2 = 0;
    // The required bit 0x4 is there only because of the merge before. With 0 as last argument the
    // new entry is 0x40 alone, so 0x1000 and 0x4 are gone until it is popped.
    EXPECT_EQ(HwaPushDebugMaskIfEnabled(0x4, 0x40, &depth2, 0), 0u);
    EXPECT_EQ(depth2, 2u);
    EXPECT_EQ(HwaGetDebugMask(), 0x40u);

    // A depth above the current one, or an entry without the required bits: no pop.
    EXPECT_EQ(HwaPopDebugMaskIfEnabled(0, 3), 0u);
    // The depth is right this time, but the top entry 0x40 lacks 0x1000. Both refusals return 0.
    EXPECT_EQ(HwaPopDebugMaskIfEnabled(0x1000, depth2), 0u);
    EXPECT_EQ(HwaGetDebugMask(), 0x40u);
    // Each pop names the depth its own push reported, the later push first. That is how a caller
    // undoes exactly its own push.
    EXPECT_EQ(HwaPopDebugMaskIfEnabled(0x40, depth2), 0x40u);
    EXPECT_EQ(HwaGetDebugMask(), 0x1004u);
    EXPECT_EQ(HwaPopDebugMaskIfEnabled(0x1000, depth), 0x1004u);
    EXPECT_EQ(HwaGetDebugMask(), 0x1000u);
}

TEST_F(DebugPrintTest, ConditionalPushOnAFullStackReportsTheDepthAndTheRefusal) {
    _HwaSetDebugMask(0x800);
    // Every entry carries 0x800, so the required bit is present at the top and the full stack is
    // the only reason left to refuse.
    for (u32 i = 0; i < 255; i++) {
        ASSERT_EQ(HwaPushDebugMask(0x800), 0u);
    }
    u32 depth = 0;
    EXPECT_EQ(HwaPushDebugMaskIfEnabled(0x800, 0x40, &depth, 1), HWA_DEBUG_STACK_FULL);
    // The depth is written even though nothing was pushed, unlike the case where the required bits
    // are missing. A caller cannot take a written depth as proof of a push; the return value
    // decides.
    EXPECT_EQ(depth, 255u);
    EXPECT_EQ(HwaGetDebugMask(), 0x800u);
}

TEST_F(DebugPrintTest, SettingTheMaskEmptiesTheStackAndBecomesItsBase) {
    _HwaSetDebugMask(0x1);
    HwaPushDebugMask(0x2);
    HwaPushDebugMask(0x4);
    _HwaSetDebugMask(0x4000);
    EXPECT_EQ(HwaGetDebugMask(), 0x4000u);
    EXPECT_EQ(HwaPopDebugMask(), 0x4000u); // already at the base
    // This is the check that shows an emptied stack. Had the set merely replaced the top entry,
    // the pop would also have returned 0x4000 but uncovered 0x2.
    EXPECT_EQ(HwaGetDebugMask(), 0x4000u);
    HwaPushDebugMask(0x8);
    EXPECT_EQ(HwaPopDebugMask(), 0x8u);
    EXPECT_EQ(HwaGetDebugMask(), 0x4000u); // back to the mask that was set, not an older base
}

TEST_F(DebugPrintTest, SettingAMaskNeverReinitialisesAPrintLockThatIsHeld) {
    _HwaSetDebugMask(0x4000);
    HWA_SPIN_LOCK* lock = _HwaGetDebugPrintLock();
    // Setting a mask has already initialised the lock, so the two calls below find it ready and
    // held.
    ASSERT_EQ(lock->Initialized, 1);
    HwaAcquireSpinLock(lock); // as a thread in the middle of a line would
    _HwaSetDebugMask(0x200);
    _HwaSetSdkDebugMask(0x1);
    // Initialising the lock again would clear both fields, and another thread could then enter
    // while the holder is still printing its line.
    EXPECT_EQ(lock->Lock, 1u);
    EXPECT_EQ(lock->Held, 1);
    HwaReleaseSpinLock(lock);
    HwaMaskedDebugPrint(0x200, "after\n");
    EXPECT_EQ(Body(Output()), "after\n");
}

TEST_F(DebugPrintTest, DriverOutputBitSendsTheDriverDebugSwitch) {
    hwahost::sim::StartDriverServiceForTests();
    const hwahost::Handle driver = hwahost::dev::OpenDevice("\\\\.\\HWA");
    ASSERT_NE(driver, hwahost::kInvalid);
    _HwaSetKzDriverHandle(driver);
    // Counts the driver debug switch requests since the last call and checks the sizes of each.
    // Clearing the trace at the end makes every count stand for one mask change only.
    auto switches = [] {
        int count = 0;
        for (const hwahost::RequestTraceEntry& entry : hwahost::sim::Trace()) {
            if (entry.code == 0x6E2B2007u && entry.functionId == 54) {
                EXPECT_EQ(entry.paramSize, 1u);
                EXPECT_EQ(entry.inLen, 17u);
                count++;
            }
        }
        hwahost::sim::ClearTrace();
        return count;
    };
    hwahost::sim::ClearTrace();
    // 0x4000 lacks the driver output bit 0x20000, so no request goes out. 0x24000 contains it, and
    // the SDK mask triggers the request in the same way as the debug mask.
    _HwaSetDebugMask(0x4000);
    EXPECT_EQ(switches(), 0);
    _HwaSetDebugMask(0x24000);
    EXPECT_EQ(switches(), 1);
    _HwaSetSdkDebugMask(0x20000);
    EXPECT_EQ(switches(), 1);

    // The library must let go of the handle before it is closed, since TearDown sets both masks
    // again afterwards.
    _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
    hwahost::CloseHandle(driver);
    Output();
}

// ---- settings from the environment -----------------------------------------------------------------

TEST_F(DebugPrintTest, EnvironmentMaskAcceptsExactlyTenCharacterHexForms) {
    struct Case {
        const char* value; // nullptr: variable absent
        BOOLEAN accepted;
        HWA_DEBUG_MASK mask;
        bool message;
    };
    const std::string tooLong(120, '1');
    // Accepted is "0x" or "0X" followed by exactly eight hexadecimal digits of either case, with a
    // value other than 0. Several refused rows have the right length of ten and fail on one
    // character or on the value; others are one character short or long.
    const Case cases[] = {
        {"0x00004000", TRUE, 0x00004000, false},
        {"0XABCDEF01", TRUE, 0xABCDEF01, false},
        {"0xabcdef01", TRUE, 0xABCDEF01, false},
        // A character that is not a hexadecimal digit makes the text malformed, whatever the other
        // digits say (the last three were found by fuzzing and once read as mask 1).
        {"0x0000g001", FALSE, 0, true},
        {"0x0000000g", FALSE, 0, true},
        {"0xGGGGGGG1", FALSE, 0, true},
        {"0x 0000001", FALSE, 0, true},
        {"0x-0000001", FALSE, 0, true},
        {"0x00000000", FALSE, 0, true},
        {"0x4000", FALSE, 0, true},
        {"0x0004000", FALSE, 0, true},
        {"0x000040000", FALSE, 0, true},
        {"1x00004000", FALSE, 0, true},
        {"00x0004000", FALSE, 0, true},
        {tooLong.c_str(), FALSE, 0, true},
        {nullptr, FALSE, 0, false},
    };
    for (const Case& c : cases) {
        if (c.value != nullptr) {
            ::setenv("KZ_DEBUG_LOG", c.value, 1);
        } else {
            ::unsetenv("KZ_DEBUG_LOG");
        }
        // The marker shows that a refused or absent value leaves the caller's mask as it was.
        HWA_DEBUG_MASK mask = 0x5A5A5A5A;
        EXPECT_EQ(_HwaGetDebugMaskFromEnvironment(&mask), c.accepted) << (c.value ? c.value : "(absent)");
        EXPECT_EQ(mask, c.accepted ? c.mask : 0x5A5A5A5Au) << (c.value ? c.value : "(absent)");
        // Both masks are 0 here, so the message does not depend on them. An absent variable is no
        // error and prints nothing.
        EXPECT_EQ(Output(), c.message ? kIncorrectMaskMessage : "") << (c.value ? c.value : "(absent)");
    }
    ::setenv("KZ_DEBUG_LOG", "0x00000200", 1);
    // The output pointer is optional: with null the call only answers whether the variable holds a
    // valid mask.
    EXPECT_EQ(_HwaGetDebugMaskFromEnvironment(nullptr), TRUE);
}

TEST_F(DebugPrintTest, SyslogRequestReadsTrueInEitherOfTwoSpellings) {
    // The whole text is compared, in all upper or all lower case. Mixed case, a trailing space or
    // "1" reads as not requested.
    const std::pair<const char*, BOOLEAN> cases[] = {
        {"TRUE", TRUE}, {"true", TRUE}, {"True", FALSE}, {"1", FALSE}, {"TRUE ", FALSE}, {nullptr, FALSE},
    };
    for (const auto& [value, expected] : cases) {
        if (value != nullptr) {
            ::setenv("KZ_DEBUG_SYSLOG", value, 1);
        } else {
            ::unsetenv("KZ_DEBUG_SYSLOG");
        }
        EXPECT_EQ(_HwaIsDebugSyslogRequested(), expected) << (value ? value : "(absent)");
    }
}

// ---- log files -------------------------------------------------------------------------------------------

TEST_F(DebugPrintTest, DebugLogFileTakesTheLinesUntilItIsClosed) {
    const fs::path dir = FreshDirectory("logfile");
    const fs::path path = dir / "debug.log";
    // A null path and a path in a folder that does not exist fail alike, and neither leaves a file
    // marked as open.
    EXPECT_EQ(HwaOpenDebugLogFile(nullptr), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(HwaOpenDebugLogFile((dir / "missing" / "debug.log").c_str()), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(_HwaIsDebugFileOpen(), FALSE);

    // 0x200 lets the masked line through and 0x1 the unprefixed one.
    _HwaSetDebugMask(0x1 | 0x200);
    ASSERT_EQ(HwaOpenDebugLogFile(path.c_str()), 0u);
    EXPECT_EQ(_HwaIsDebugFileOpen(), TRUE);
    // Only one debug file can be open at a time, even when the path is the same. The first stays
    // open and takes the lines below.
    EXPECT_EQ(HwaOpenDebugLogFile(path.c_str()), HWA_RESOURCE_UNAVAILABLE);
    HwaMaskedDebugPrint(0x200, "to the file\n");
    HwaDebugPrint("raw to the file\n");
    // An open file replaces the debugger output rather than copying it, so nothing is captured,
    // not even the environment dump.
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(HwaCloseDebugLogFile(), 0u);
    EXPECT_EQ(_HwaIsDebugFileOpen(), FALSE);
    HwaMaskedDebugPrint(0x200, "to the debugger\n");
    EXPECT_EQ(Body(Output()), "to the debugger\n");

    const std::vector<std::string> lines = SplitLines(ReadFile(path));
    // Keeps the indexes below in range, the lowest being the fourth line from the end. The length
    // of the environment dump between its two rulers is left open. The opening and closing lines
    // and the raw line have no prefix and are compared whole.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), "-------------Opening debuglog file-------------\n");
    EXPECT_EQ(Body(lines[1]), "=========== ENVIRONMENTAL INFO ===========\n");
    EXPECT_EQ(Body(lines[lines.size() - 4]), "==========================================\n");
    EXPECT_EQ(Body(lines[lines.size() - 3]), "to the file\n");
    EXPECT_EQ(lines[lines.size() - 2], "raw to the file\n");
    EXPECT_EQ(lines.back(), "-------------Closing debuglog file-------------\n");

    // Opened again, the file is appended to.
    ASSERT_EQ(HwaOpenDebugLogFile(path.c_str()), 0u);
    HwaCloseDebugLogFile();
    const std::vector<std::string> again = SplitLines(ReadFile(path));
    EXPECT_GT(again.size(), lines.size());
    // The first session's lines are still in front, so the second one starts at the index equal to
    // their number.
    EXPECT_EQ(again[lines.size()], "-------------Opening debuglog file-------------\n");
    EXPECT_EQ(HwaCloseDebugLogFile(), 0u); // nothing open: still 0
    fs::remove_all(dir);
}

TEST_F(DebugPrintTest, EnvironmentDumpDescribesMasksSystemAndDrivers) {
    _HwaSetDebugMask(0x200);
    _HwaSetSdkDebugMask(0x80);
    const std::vector<std::string> expected = {
        "=========== ENVIRONMENTAL INFO ===========\n",
        "     SDK mask            : 0x00000080                  \n",
        "     DBG mask            : 0x00000200                  \n",
        "     OS Type             : WINXP64E        (CORRECT)                 \n",
        "     KZ Driver           : NOT INSTALLED, LOADED, NOT CONNECTED              \n",
        "     KZ driver version : Initialization Failed (INCORRECT)                   \n",
        "     QUILLO  Version       : Not Implemented                      \n",
        "     TUNDRO Version       : Not Implemented                      \n",
        "     ZELMO   Version       : Not Implemented                      \n",
        "     LORVO   Version       : Not Implemented                      \n",
    };
    // Checks that every line of the dump carries the mask ffffffff, whatever masks are set, and
    // returns the texts behind the prefixes.
    auto bodies = [](const std::string& out) {
        std::vector<std::string> result;
        for (const std::string& line : SplitLines(out)) {
            EXPECT_TRUE(HasTimePrefix(line, "ffffffff")) << line;
            result.push_back(Body(line));
        }
        return result;
    };

    EXPECT_EQ(_HwaPrintEnvironmentInfo(), 0u);
    // The closing ruler is added to each copy separately because the legacy line of the second
    // dump comes before it.
    std::vector<std::string> withoutLegacy = expected;
    withoutLegacy.push_back("==========================================\n");
    EXPECT_EQ(bodies(Output()), withoutLegacy);

    // With a valid "KZ_DEBUG_LOG" the legacy base drivers are asked for as well.
    ::setenv("KZ_DEBUG_LOG", "0x00000200", 1);
    _HwaPrintEnvironmentInfo();
    std::vector<std::string> withLegacy = expected;
    withLegacy.push_back("     Legacy drivers not available\n");
    withLegacy.push_back("==========================================\n");
    EXPECT_EQ(bodies(Output()), withLegacy);
}

TEST_F(DebugPrintTest, SdkLogCopiesMaskedLinesUntilADebugFileIsOpened) {
    const fs::path dir = FreshDirectory("sdklog");
    // The SDK log takes no path and is created as KZSDK.LOG in the current directory, so the test
    // moves into its own folder and has to move back at the end.
    const fs::path previous = fs::current_path();
    fs::current_path(dir);

    ASSERT_EQ(_HwaOpenSdkLog(), 0u);
    EXPECT_EQ(_HwaOpenSdkLog(), HWA_RESOURCE_UNAVAILABLE);
    // The two prints are selected by different masks: the masked line by 0x200 in the SDK mask,
    // the unprefixed one by 0x1 in the debug mask.
    _HwaSetSdkDebugMask(0x200);
    _HwaSetDebugMask(0x1);
    HwaMaskedDebugPrint(0x200, "copied\n");
    HwaDebugPrint("never copied\n");
    const std::vector<std::string> shown = SplitLines(Output());
    // Both lines still reach the debugger output. Unlike a debug file, the SDK log only receives a
    // copy, and only of masked lines.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(Body(shown[0]), "copied\n");
    EXPECT_EQ(shown[1], "never copied\n");

    // Opening a debug file closes the SDK log and clears the SDK mask.
    ASSERT_EQ(HwaOpenDebugLogFile((dir / "debug.log").c_str()), 0u);
    EXPECT_EQ(_HwaGetSdkDebugMask(), 0u);
    // The debug mask is still 0x1 and the SDK mask now 0, so 0x200 matches neither.
    HwaMaskedDebugPrint(0x200, "not selected any more\n");
    HwaCloseDebugLogFile();
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(_HwaCloseSdkLog(), 0u);

    const std::vector<std::string> sdk = SplitLines(ReadFile(dir / "KZSDK.LOG"));
    ASSERT_GE(sdk.size(), 3u);
    EXPECT_EQ(sdk.front(), "-------------Opening debuglog file-------------\n");
    // The copied line stands directly before the closing line, which shows that the unprefixed
    // print after it was not written here.
    EXPECT_EQ(Body(sdk[sdk.size() - 2]), "copied\n");
    EXPECT_EQ(sdk.back(), "-------------Closing debuglog file-------------\n");

    // Leaves the folder before deleting it, so that the process does not stay in a directory that
    // no longer exists.
    fs::current_path(previous);
    fs::remove_all(dir);
}

// ---- helpers ---------------------------------------------------------------------------------------------

TEST(DebugHelpers, ReverseBits) {
    const struct {
        u32 value, count, expected;
    } cases[] = {
        {0x1, 4, 0x8},
        {0x1, 32, 0x80000000},
        {0xF0, 4, 0x0},
        {0xB, 4, 0xD},
        {0xFFFFFFFF, 32, 0xFFFFFFFF},
        {0x12345678, 0, 0},
        {0x2, 33, 0x80000000},
        {0x1, 33, 0x0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HwaReverseBits(c.value, c.count), c.expected) << std::hex << c.value << " " << c.count;
    }
}

TEST(DebugHelpers, BuildYearIsTheYearOfTheBuildDate) {
    const std::string year = HwaGetBuildYear();
    ASSERT_EQ(year.size(), 4u);
    // __DATE__ has the fixed form "Mmm dd yyyy", so the year is the four characters from index 7.
    EXPECT_EQ(year, std::string(&__DATE__[7], 4));
}
