// The update run from library start to exit code, in-process against simulated machines whose adapters
// a test family drives: the scan, the report table, the question, the NVM patch and the exit codes.
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdarg>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "device_i.h"
#include "fake_family.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "options.h"
#include "output.h"
#include "tool_run.h"
#include "update.h"

namespace {

using kestrup_test::FakeFamily;
using kestrup_test::SimFunction;
using kestrup_test::SimMachine;

// One adapter of a test machine and the NVM behind it.
struct Device {
    std::string address; // "0000:bb:dd.f"
    u16 word05 = 0x0044;
    u16 word66 = 0xD104;
    // Enough for both key words, as offset 0x66 needs at least 103 words, and for the checksum
    // word at 0x3F.
    u32 words = 128;
    u16 deviceId = 0xC93E;
    u16 subsystemId = 0xE6F1;
    bool failWrite66 = false;   // the write of word 0x66 fails
    bool failChecksum = false;  // the checksum update fails
    bool failSize = false;      // the NVM size query fails
    bool failRead66 = false;    // the read of word 0x66 fails
    bool failReopen = false;    // the adapter opens for the scan, not again for the update
    bool failRewrite05 = false; // word 0x05 takes one write, no second one
};

// The NVM of every adapter, by packed bus/device/function.
struct Nvm {
    std::vector<u16> words;
    bool failWrite66 = false;
    bool failChecksum = false;
    bool failSize = false;
    bool failRead66 = false;
    bool failReopen = false;
    bool failRewrite05 = false;
    // Word 0x05 as the machine was built; WriteEeprom16 compares against it to tell a first write
    // from a second.
    u16 initial05 = 0;
    // Counts word writes that succeeded, including those that put an old value back. A checksum
    // update has its own counter and does not raise this one.
    int writes = 0;
    int checksums = 0;
};
// Global because the library calls the fake functions with just an adapter handle, so they need a
// way to find their data. Machine and TearDown clear it.
std::map<u32, Nvm> g_nvm;

// Takes the low 16 bits of the adapter's location, which match the key Packed makes. The index
// operator creates an empty entry for an unknown adapter, and reads from that fail because it has
// no words.
Nvm& NvmOf(HWA_ADAPTER_HANDLE handle) {
    return g_nvm[_HwaHandleToAdapterStructure(handle)->Location.Location & 0xFFFFu];
}

// The test NVM's checksum: word 0x3F makes the sum of all words 0xBABA.
constexpr u32 kChecksumWord = 0x3F;
// Adds in 16 bits, so carries beyond 0xFFFF are dropped, and SetChecksum subtracts in the same
// arithmetic.
u16 WordSum(const std::vector<u16>& words) {
    u16 sum = 0;
    for (u16 w : words)
        sum = static_cast<u16>(sum + w);
    return sum;
}
// Needs more than 0x3F words. The old checksum is cleared first so that it does not count in the
// new sum. Example: 0x0044 and 0xD104 add up to 0xD148, and 0xBABA minus that wraps to 0xE972;
// with the updated words 0x0064 and 0xD304 the result is 0xE752.
void SetChecksum(std::vector<u16>& words) {
    words[kChecksumWord] = 0;
    words[kChecksumWord] = static_cast<u16>(0xBABA - WordSum(words));
}
bool Verifies(const std::vector<u16>& words) {
    return WordSum(words) == 0xBABA;
}

// The failing branch stores a believable size next to the error, so a caller that ignored the
// status would go on to read key words and the log would differ.
HWA_STATUS GetEepromSize(HWA_ADAPTER_HANDLE h, u32* size) {
    if (NvmOf(h).failSize) {
        *size = 0x800; // what a failed query leaves behind is not taken
        return HWA_EEPROM_READ_FAILED;
    }
    *size = static_cast<u32>(NvmOf(h).words.size());
    return 0;
}
// A read past the end fails like a broken word does, and value stays untouched in both cases.
HWA_STATUS ReadEeprom16(HWA_ADAPTER_HANDLE h, u32 word, u16* value) {
    const Nvm& nvm = NvmOf(h);
    if (word >= nvm.words.size() || (word == 0x66 && nvm.failRead66)) {
        return HWA_EEPROM_READ_FAILED;
    }
    *value = nvm.words[word];
    return 0;
}
// A refused write changes neither the word nor the counter. With failRewrite05 set, word 0x05
// accepts writes only while it holds its initial value: 0x0044 to 0x0064 works, and the way back
// to 0x0044 is refused.
HWA_STATUS WriteEeprom16(HWA_ADAPTER_HANDLE h, u32 word, u16 value) {
    Nvm& nvm = NvmOf(h);
    if (word >= nvm.words.size() || (word == 0x66 && nvm.failWrite66) ||
        (word == 0x05 && nvm.failRewrite05 && nvm.words[word] != nvm.initial05)) {
        return HWA_ADAPTER_NO_EEPROM;
    }
    nvm.words[word] = value;
    nvm.writes++;
    return 0;
}
// On failure the checksum word keeps its old value, so an NVM whose words are put back afterwards
// verifies again without another checksum update.
HWA_STATUS UpdateEepromChecksum(HWA_ADAPTER_HANDLE h) {
    Nvm& nvm = NvmOf(h);
    if (nvm.failChecksum) {
        return HWA_ADAPTER_NO_EEPROM;
    }
    SetChecksum(nvm.words);
    nvm.checksums++;
    return 0;
}
HWA_STATUS VerifyEepromChecksum(HWA_ADAPTER_HANDLE h) {
    return Verifies(NvmOf(h).words) ? 0 : HWA_EEPROM_IMAGE_BAD;
}
// The last byte is the bus number, which gives adapters on different buses different addresses.
// Bus 3 yields 00AA00C93E03, and ScanLog expects the same.
HWA_STATUS ReadMac(HWA_ADAPTER_HANDLE h, u8* mac) {
    const u32 location = _HwaHandleToAdapterStructure(h)->Location.Location;
    const u8 bytes[6] = {0x00, 0xAA, 0x00, 0xC9, 0x3E, static_cast<u8>(HWA_LOCATION_BUS(location))};
    std::memcpy(mac, bytes, 6);
    return 0;
}

// Reads the fields as hexadecimal, so "0000:2f:00.0" is bus 47. The segment is parsed but left
// out, because the NVM map is keyed without it.
u32 Packed(const std::string& address) {
    unsigned seg = 0, bus = 0, dev = 0, fn = 0;
    sscanf(address.c_str(), "%x:%x:%x.%x", &seg, &bus, &dev, &fn);
    return HWA_MAKE_LOCATION(0, bus, dev, fn);
}

// The attribute lets the compiler check the arguments against the format at every call.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // Longer results are cut at 511 characters without an error, so long fixed text is better
    // appended to the result than passed through here.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// ---- expected texts --------------------------------------------------------------------------------

const char kToolBanner[] = "\nKestrup version 1.0.0P\n"
                           "A tool to perform an NVM update\n"
                           "Copyright (C) Orvane Corporation. All rights reserved.\n\n";

// The settings and compiled-in tables as the log must show them. The log flag is 1 because RunWith
// adds "-log" to the arguments. The caller passes automatic as true for "-silent" too, since
// silent mode implies it.
std::string Dump(bool silent, bool automatic) {
    return Format("VERSION: 1.0.0P\n"
                  "DESCRIPTION: A tool to perform an NVM update\n"
                  "COPYRIGHT: Copyright (C) Orvane Corporation. All rights reserved.\n"
                  "TITLE: Update\n"
                  "COMPANY: Orvane Corporation\n"
                  "EXE: Kestrup\n"
                  "SHORT EXE: Kestbase\n"
                  "bSilentMode is %d\n"
                  "bAutomaticMode is %d\n"
                  "bGenerateLog is 1\n"
                  "bUndoFlagSupplied is 0\n"
                  "bInstallDriver is 1\n",
                  silent ? 1 : 0, automatic ? 1 : 0) +
           "This is a dump of the internal tables.\n"
           "=== \"Interesting eeprom offsets\" table===\n"
           "0005 0066 \n\n"
           "=== \"Match\" table #1 ===\n"
           "type=PCI    offset=0000 value=6E2B mask=FFFF\n"
           "type=PCI    offset=0001 value=C93E mask=FFFF\n"
           "type=PCI    offset=0002 value=4D6B mask=FFFF\n"
           "type=PCI    offset=0003 value=E6F1 mask=FFFF\n\n"
           "=== \"NVM needs updating\" table #1 ===\n"
           "type=EEPROM offset=0005 value=0044 mask=FFFF\n"
           "type=EEPROM offset=0066 value=D104 mask=FFFF\n\n"
           "=== \"NVM Update\" table #1 ===\n"
           "type=EEPROM offset=0005 value=0064 mask=FFFF\n"
           "type=EEPROM offset=0066 value=D304 mask=FFFF\n\n";
}

std::string Branding(const Device& d) {
    // The IDs a Device cannot change are fixed here: vendor, subsystem vendor and revision 3, the
    // same values that Table prints.
    HWA_DEVICE_IDS ids{0x6E2B, d.deviceId, 0x4D6B, d.subsystemId, 0x03};
    // Zeroed, so the result is an empty string if the lookup writes nothing.
    char text[64] = {0};
    u32 length = sizeof text;
    (void)HwaGetBrandingStringByPciDevice(&ids, text, &length);
    return text;
}

// Repeats the two IDs of the match table that a Device can vary. The vendor and subsystem vendor
// are the same for the adapters of these tests, so they need no check.
bool Matches(const Device& d) {
    return d.deviceId == 0xC93E && d.subsystemId == 0xE6F1;
}

// The order of the checks counts. A device that cannot be read is '!' whatever its size or words
// say, and one with fewer than 103 words is 'x' even if its words fit the recipe. Both words must
// fit a table: 0x0064 with 0xD104 gives '-'.
char Letter(const Device& d) {
    if (d.failSize || d.failRead66)
        return '!';
    if (d.words < 103)
        return 'x';
    if (d.word05 == 0x0064 && d.word66 == 0xD304)
        return '*';
    if (d.word05 == 0x0044 && d.word66 == 0xD104)
        return 'U';
    return '-';
}

std::string StateText(char letter) {
    switch (letter) {
    case 'U':
        return "This device's NVM needs updating.\n\n";
    case '*':
        return "This device's NVM has already been updated.\n\n";
    case 'x':
        return "This device's NVM is too small: it won't be updated.\n\n";
    // Covers '-' and '!', which share a sentence; a device that could not be read is told apart by
    // its letter and by a message on standard error.
    default:
        return "This device's NVM will not be updated.\n\n";
    }
}

// The scan's log lines of the adapter at list position n - 1.
std::string ScanLog(int n, const Device& d) {
    // The bus, device and function are printed in decimal, although the address text holds them in
    // hexadecimal.
    const u32 p = Packed(d.address);
    std::string s = Format("%d. Adapter #/Bus/Device/Function: (%d, %u/%u/%u)\n", n, n, HWA_LOCATION_BUS(p),
                           HWA_LOCATION_DEVICE(p), HWA_LOCATION_FUNCTION(p));
    s += Format("%d. ID: 6E2B/%04X/4D6B/%04X\n", n, d.deviceId, d.subsystemId);
    s += Format("%d. Branding: %s\n", n, Branding(d).c_str());
    s += Format("%d. MAC Address: 00AA00C93E%02X\n", n, HWA_LOCATION_BUS(p));
    // A failed size query is logged as 0 words, and the 0x800 it left behind must not appear.
    const u32 words = d.failSize ? 0 : d.words;
    s += Format("%d. EEPROM size: %u words\n\n", n, words);
    // An unknown size is not reported as too small, so a failed query gets no such line even
    // though its size shows as 0.
    if (words < 103 && !d.failSize) {
        s += Format("The eeprom on this device is too small.  Size: %u Required: 103\n", words);
    }
    s += "This device's pre-update EEPROM values at key offsets:\n";
    if (words > 0x05)
        s += Format("   0005h: %04Xh", d.word05);
    // Printed only if the NVM reaches offset 0x66, which takes 103 words. A word that could not be
    // read shows as FFFF, not as the value in the fake NVM.
    if (words > 0x66)
        s += Format("   0066h: %04Xh", d.failRead66 ? 0xFFFF : d.word66);
    // The line end depends on the first key word alone, so an NVM of 102 words still gets a
    // complete line with one value.
    if (words > 0x05)
        s += "\n";
    s += Format("This device %s the [match] section.\n", Matches(d) ? "matches" : "doesn't match");
    return s;
}

// The report table; in the log each row is followed by its state's sentence.
std::string Table(const std::vector<Device>& kept, bool log) {
    std::string s = "\n #  Ven  Dev  SVen SDev Rev ST Device\n-------------------------------------\n";
    // Rows are numbered among the matching devices, not by scan position. If the second of three
    // scanned adapters is dropped, the third becomes row 2, and error messages about it say device
    // 2.
    int i = 1;
    for (const Device& d : kept) {
        s += Format("%2d. 6E2B %04X 4D6B %04X  3   %c %s\n", i++, d.deviceId, d.subsystemId, Letter(d),
                    Branding(d).c_str());
        // The sentence goes to the log only, so the console shows plain rows.
        if (log)
            s += StateText(Letter(d));
    }
    return s +
           "-------------------------------------\n\nU = needs updating\nS = shared NVM; no update needed\n"
           "* = update already performed\n- = no update possible\n\n";
}

// The log of one successful patch: the words in recipe order, then the checksum. Failed patches
// log different lines, and their scenarios spell those out.
const char kPatchLog[] = "=== EEPROM write operations performed ===\n"
                         "Wrote 0064h to NVM offset 0005h\n"
                         "Wrote D304h to NVM offset 0066h\n"
                         "Checksum updated.\n\n";
const char kWarning[] = "WARNING: DO NOT POWER OFF SYSTEM OR INTERRUPT THIS UPDATE.\n";

// The update loop on the console (log false) or in the log.
std::string Updates(int count, bool log) {
    // The warning comes once, before the first device. In the log the patch lines fall between
    // "Updating NVM..." and "Done.", because the console text is logged too. This covers
    // successful loops only; count is the number of devices that need the update, not the number
    // that match.
    std::string s = kWarning;
    for (int i = 1; i <= count; i++) {
        s += Format("Updating NVM, device %d of %d... ", i, count) + (log ? kPatchLog : "") + "Done.\n";
    }
    return s;
}

// The restart request depends on devices having been updated: Summary(1, 0) ends after the counts.
std::string Summary(int matched, int updated) {
    std::string s = Format("%d matching devices found.\n%d devices updated.\n", matched, updated);
    return updated > 0 ? s + "\nYou must restart the computer now.\n" : s;
}

// ---- the fixture -----------------------------------------------------------------------------------

struct RunOutput {
    // Starts at a value no scenario expects, so an unset exit code cannot pass for a real one.
    int exitCode = -1;
    std::string out, err, log;
};

// Holds the simulated machine and the family that drives its adapters. A test calls Machine, then
// RunWith, and looks at g_nvm afterwards to see what the tool did.
class UpdateRunTest : public ToolDirTest {
  protected:
    // Takes things down in the same order as Machine does before a rebuild: family, machine, then
    // the NVM data that the family's functions look up. The scratch folder goes last.
    void TearDown() override {
        family_.reset();
        machine_.reset();
        g_nvm.clear();
        ToolDirTest::TearDown();
    }

    // A fresh machine with these adapters, driven by the test family.
    void Machine(const std::vector<Device>& devices, bool connectDriver = false) {
        // Clears the previous machine, so a test can call this again to get untouched NVMs and
        // counters.
        family_.reset();
        machine_.reset();
        g_nvm.clear();
        std::vector<SimFunction> functions;
        for (const Device& d : devices) {
            functions.push_back(SimFunction{d.address, 0x6E2B, d.deviceId, 0x4D6B, d.subsystemId});
            Nvm nvm;
            nvm.words.assign(d.words, 0);
            // An NVM may be too small for a key word, so each one is stored only if its offset
            // exists.
            if (d.words > 0x05)
                nvm.words[0x05] = d.word05;
            if (d.words > 0x66)
                nvm.words[0x66] = d.word66;
            nvm.failWrite66 = d.failWrite66;
            nvm.failChecksum = d.failChecksum;
            nvm.failSize = d.failSize;
            nvm.failRead66 = d.failRead66;
            nvm.failReopen = d.failReopen;
            nvm.failRewrite05 = d.failRewrite05;
            // The adapters start with an NVM that verifies. Without this, the check after a failed
            // patch could not tell damage from the starting state.
            if (d.words > kChecksumWord)
                SetChecksum(nvm.words);
            // Taken after the words are filled in, since failRewrite05 measures later writes
            // against it.
            nvm.initial05 = d.words > 0x05 ? nvm.words[0x05] : 0;
            g_nvm[Packed(d.address)] = nvm;
        }
        machine_ = std::make_unique<SimMachine>(functions, connectDriver);
        // A fatal assertion leaves this function but not the test that called it, which is why
        // ScenarioTable asks HasFatalFailure after the call.
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        family_ = std::make_unique<FakeFamily>();
        // The family claims two device IDs, while the recipe matches only 0xC93E. An adapter with
        // 0xC941 is thus scanned and listed but never updated, and one with another ID is not
        // found at all.
        family_->Claim(0x6E2B, 0xC93E);
        family_->Claim(0x6E2B, 0xC941);
        // Runs when the library opens an adapter and puts the fake NVM functions in place. The
        // lambda is stored in the family it points to, so the raw pointer cannot outlive its
        // target.
        family_->fillSlots = [family = family_.get()](HWA_ADAPTER_STRUCTURE* adapter) {
            // The opening in progress has passed the point that initStatus controls, so the scan
            // succeeds and the next opening fails. The status belongs to the whole family, so one
            // such device affects the other adapters too.
            if (NvmOf(adapter).failReopen) {
                family->initStatus = HWA_ADAPTER_NO_EEPROM; // every later opening fails
            }
            adapter->Functions.GetEepromSize = GetEepromSize;
            adapter->Functions.ReadEeprom16 = ReadEeprom16;
            adapter->Functions.WriteEeprom16 = WriteEeprom16;
            adapter->Functions.UpdateEepromChecksum = UpdateEepromChecksum;
            adapter->Functions.VerifyEepromChecksum = VerifyEepromChecksum;
            adapter->Functions.ReadAdapterMacAddress = ReadMac;
        };
    }

    // Runs the tool with "-log" and the arguments; standard input holds 'input' and then ends.
    RunOutput RunWith(std::vector<std::string> args, const std::string& input = "") {
        // "-log" goes in front, so a first argument that is a file name becomes the log's name.
        // Without one the tool writes update.log, the file read back below.
        args.insert(args.begin(), "-log");
        WriteFile("stdin.txt", input);
        // Standard input is swapped at descriptor level, because the tool runs in this process and
        // reads the real stdin.
        fflush(stdin);
        const int saved = dup(STDIN_FILENO);
        const int fd = open(PathOf("stdin.txt").c_str(), O_RDONLY);
        dup2(fd, STDIN_FILENO);
        close(fd);
        // Swapping the descriptor does not touch what stdio has already buffered, so old input is
        // thrown away here. The end-of-file mark is cleared as well, or a run after one that
        // reached the end of its input would see no answer.
        __fpurge(stdin);
        clearerr(stdin);

        const ToolRunResult r = RunTool(args);

        dup2(saved, STDIN_FILENO);
        close(saved);
        // Input the tool left unread must not reach the next run, for example the "y" given to
        // test mode, which asks no question.
        __fpurge(stdin);
        clearerr(stdin);

        RunOutput run;
        run.exitCode = r.exitCode;
        run.out = r.out;
        run.err = r.err;
        // The result is not checked: with the log directed elsewhere there is no update.log, and
        // run.log stays empty.
        ReadFile("update.log", &run.log);
        return run;
    }

    // A word that the NVM is too small to hold is returned as 0, and the comparison in
    // ScenarioTable expects that.
    static std::pair<u16, u16> KeyWords(const std::string& address) {
        const Nvm& nvm = g_nvm[Packed(address)];
        return {nvm.words.size() > 0x05 ? nvm.words[0x05] : 0, nvm.words.size() > 0x66 ? nvm.words[0x66] : 0};
    }
    static int Checksums(const std::string& address) { return g_nvm[Packed(address)].checksums; }

    std::unique_ptr<SimMachine> machine_;
    std::unique_ptr<FakeFamily> family_;
};

// Standard output without the spinner's character-and-backspace pairs.
std::string WithoutSpinner(const std::string& out) {
    return std::regex_replace(out, std::regex("[\\\\|/-]\b"), "");
}

// Splits the log into the dump, the driver lines, the report (with the ctime line checked by shape and
// replaced by "Generated on <time>") and the lines of the driver file's removal.
struct LogParts {
    std::string dump, driver, report, restore;
};
LogParts SplitLog(const std::string& log) {
    LogParts parts;
    // The parts are found by the first occurrence of their opening lines and must come in this
    // order. The deletion lines are split off so that the report ends exactly where the run's own
    // text ends.
    const std::size_t driver = log.find("Loading driver...\n");
    const std::size_t report = log.find("Execution report for ");
    const std::size_t restore = log.find("Deleting file ");
    if (driver == std::string::npos || report == std::string::npos || restore == std::string::npos) {
        // Adds a failure without ending the test. The parts come back empty, so the caller's
        // comparisons fail as well, and the whole log is printed to explain why.
        ADD_FAILURE() << "log without its parts:\n" << log;
        return parts;
    }
    parts.dump = log.substr(0, driver);
    parts.driver = log.substr(driver, report - driver);
    parts.report = log.substr(report, restore - report);
    parts.restore = log.substr(restore);
    // The layout that ctime produces, with a day below 10 padded by a space, as in "Jan  5". The
    // two line ends are ctime's own and one more.
    const std::regex ctimeLine(
        "Generated on [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
        "[0-9]{4}\n\n");
    std::smatch m;
    if (!std::regex_search(parts.report, m, ctimeLine)) {
        ADD_FAILURE() << "no ctime line in\n" << parts.report;
    } else {
        // Swaps the time for fixed text so that the report can be compared as a whole.
        parts.report = m.prefix().str() + "Generated on <time>\n\n" + m.suffix().str();
    }
    return parts;
}

const char kReportHeader[] = "Execution report for Orvane(R) \"Kestrup\" tool.\n"
                             "Generated on <time>\n\n"
                             "=== Begin enumeration of discovered devices ===\n"
                             "Scanning...\n";

// The log from the header to the counts. The devices passed in are those scanned, matching or not,
// and their numbers run on through both kinds. With three scanned, one of them of another type and
// one unreadable, it says 3 discovered, 2 matching and 1 needing the update.
std::string ScanReport(const std::vector<Device>& devices) {
    std::string s = kReportHeader + Format("%zu Orvane(R) device(s) were discovered.\n", devices.size());
    int n = 1;
    int matched = 0, needs = 0;
    for (const Device& d : devices) {
        s += ScanLog(n++, d);
        if (Matches(d)) {
            matched++;
            // Only 'U' counts as needing the update; a matching device that is too small, updated
            // or unreadable raises the first count alone.
            needs += Letter(d) == 'U' ? 1 : 0;
        }
    }
    return s +
           Format("There are %d device(s) that match the required inputs.\nOf these, %d need(s) updating.\n",
                  matched, needs);
}

// One scenario: the machine, the command line and input, and what must come out of it on the
// console, on standard error, in the log and in the NVMs.
struct Row {
    const char* name;
    std::vector<Device> devices; // in list order
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    // The exit code when "-test" is added. It is not the normal code: where an update was due,
    // these rows expect 0 in test mode and 3010 in a real run, and where nothing needs updating
    // they expect 1 and 0.
    int testModeExitCode;
    // Not compared in silent mode, where the console must stay empty.
    std::string after; // standard output after the banner, "Loading driver...\n" and the table part
    std::string err;
    std::string logAfter;    // the log after the scan report and the table
    // In list order, including adapters that don't match. Words put back count as well: a failed
    // checksum gives 4, two words written and two restored.
    std::vector<int> writes; // word writes per device afterwards
};

// The devices the report table shows. Order is kept, because the row numbers follow from it.
std::vector<Device> Kept(const std::vector<Device>& devices) {
    std::vector<Device> kept;
    for (const Device& d : devices) {
        if (Matches(d))
            kept.push_back(d);
    }
    return kept;
}

// Shared by several tests and never changed: Machine copies the values, so the tool's writes land
// in g_nvm.
const Device kNeeds{"0000:03:00.0"};
const Device kNeedsToo{"0000:05:00.0"};
const Device kUpdated{"0000:03:00.0", 0x0064, 0xD304};

// Opens for the scan and thus appears as needing the update; the failure shows only once the patch
// begins.
Device NoReopen(const char* address) {
    Device d{address};
    d.failReopen = true;
    return d;
}

// Fails either the size query or the read of word 0x66. Both make the state '!', and the run exits
// with 1 even if other devices are updated.
Device Unreadable(const char* address, bool size, bool word66) {
    Device d{address};
    d.failSize = size;
    d.failRead66 = word66;
    return d;
}

// The scenarios rest on a few rules. A failed patch ends the loop, so a second device that needs
// the update keeps 0 writes. Words are put back in reverse order, 0x66 before 0x05, and only those
// that were written. Answering "n" still exits with 3010 although nothing was updated, while a
// failed read or patch exits with 1. An unknown answer such as "x" is skipped without repeating
// the question, and upper-case Y counts as yes.
std::vector<Row> Rows() {
    const std::string prompt = "Do you want to update the devices (y/n)? ";
    return {
        {"one device needs the update, -auto",
         {kNeeds},
         {"-auto"},
         "",
         3010,
         0,
         Updates(1, false) + Summary(1, 1),
         "",
         Updates(1, true) + Summary(1, 1),
         {2}},
        {"answer n", {kNeeds}, {}, "n\n", 3010, 0, prompt + Summary(1, 0), "", prompt + Summary(1, 0), {0}},
        {"x, a line end, then Y",
         {kNeeds},
         {},
         "x\nY\n",
         3010,
         0,
         prompt + Updates(1, false) + Summary(1, 1),
         "",
         prompt + Updates(1, true) + Summary(1, 1),
         {2}},
        {"end of input answers no",
         {kNeeds},
         {},
         "",
         3010,
         0,
         prompt + Summary(1, 0),
         "",
         prompt + Summary(1, 0),
         {0}},
        {"-silent updates without a question",
         {kNeeds},
         {"-silent"},
         "",
         3010,
         0,
         "",
         "",
         Updates(1, true) + Summary(1, 1),
         {2}},
        {"all already updated",
         {kUpdated},
         {},
         "",
         0,
         1,
         "No devices need updating.\n",
         "",
         "No devices need updating.\n",
         {0}},
        {"NVM of 102 words",
         {{"0000:03:00.0", 0x0044, 0xD104, 102}},
         {"-auto"},
         "",
         0,
         1,
         "No devices need updating.\n",
         "",
         "No devices need updating.\n",
         {0}},
        {"key words match neither table",
         {{"0000:03:00.0", 0x0064, 0xD104}},
         {"-auto"},
         "",
         0,
         1,
         "No devices need updating.\n",
         "",
         "No devices need updating.\n",
         {0}},
        // A device whose NVM cannot be read is named on standard error and the run does not end as one
        // with nothing to update; the others are still updated.
        {"the NVM size cannot be read",
         {Unreadable("0000:03:00.0", true, false)},
         {"-auto"},
         "",
         1,
         0,
         "",
         "Could not read the NVM of device 1.\n",
         "Could not read the NVM of device 1.\n",
         {0}},
        {"a key word cannot be read",
         {Unreadable("0000:03:00.0", false, true)},
         {"-auto"},
         "",
         1,
         0,
         "",
         "Could not read the NVM of device 1.\n",
         "Could not read the NVM of device 1.\n",
         {0}},
        {"one device unreadable, the other updated",
         {kNeeds, {"0000:04:00.0", 0x0044, 0xD104, 128, 0xC941}, Unreadable("0000:05:00.0", false, true)},
         {"-auto"},
         "",
         1,
         0,
         Updates(1, false) + Summary(2, 1),
         "Could not read the NVM of device 2.\n",
         "Could not read the NVM of device 2.\n" + Updates(1, true) + Summary(2, 1),
         {2, 0, 0}},
        {"one device unreadable, the answer n",
         {kNeeds, Unreadable("0000:05:00.0", true, false)},
         {},
         "n\n",
         1,
         0,
         prompt + Summary(2, 0),
         "Could not read the NVM of device 2.\n",
         "Could not read the NVM of device 2.\n" + prompt + Summary(2, 0),
         {0, 0}},
        {"two devices need the update",
         {kNeeds, {"0000:04:00.0", 0x0064, 0xD304}, kNeedsToo},
         {"-auto"},
         "",
         3010,
         0,
         Updates(2, false) + Summary(3, 2),
         "",
         Updates(2, true) + Summary(3, 2),
         {2, 0, 2}},
        {"a failed word write stops the update",
         {{"0000:03:00.0", 0x0044, 0xD104, 128, 0xC93E, 0xE6F1, true}, kNeedsToo},
         {"-auto"},
         "",
         1,
         0,
         kWarning + std::string("Updating NVM, device 1 of 2... "),
         "Error while updating the EEPROM/NVM.\nAdapter NVM update failed\n",
         kWarning + std::string("Updating NVM, device 1 of 2... === EEPROM write operations performed ===\n"
                                "Wrote 0064h to NVM offset 0005h\n"
                                "Error while updating the EEPROM/NVM.\n"
                                "Restored 0044h to NVM offset 0005h\nAdapter NVM update failed\n"),
         {2, 0}},
        {"a failed checksum update",
         {{"0000:03:00.0", 0x0044, 0xD104, 128, 0xC93E, 0xE6F1, false, true}},
         {"-auto"},
         "",
         1,
         0,
         kWarning + std::string("Updating NVM, device 1 of 1... "),
         "Error while updating the EEPROM/NVM checksum.\nAdapter NVM update failed\n",
         kWarning + std::string("Updating NVM, device 1 of 1... === EEPROM write operations performed ===\n"
                                "Wrote 0064h to NVM offset 0005h\nWrote D304h to NVM offset 0066h\n"
                                "Error while updating the EEPROM/NVM checksum.\n"
                                "Restored D104h to NVM offset 0066h\nRestored 0044h to NVM offset 0005h\n"
                                "Adapter NVM update failed\n"),
         {4}},
        {"the adapter does not open again for the update",
         {NoReopen("0000:03:00.0")},
         {"-auto"},
         "",
         1,
         0,
         kWarning + std::string("Updating NVM, device 1 of 1... "),
         "Cannot initialize device.\nAdapter NVM update failed\n",
         kWarning + std::string("Updating NVM, device 1 of 1... === EEPROM write operations performed ===\n"
                                "Cannot initialize device.\nAdapter NVM update failed\n"),
         {0}},
        {"-silent still reports errors",
         {{"0000:03:00.0", 0x0044, 0xD104, 128, 0xC93E, 0xE6F1, false, true}},
         {"-silent"},
         "",
         1,
         0,
         "",
         "Error while updating the EEPROM/NVM checksum.\nAdapter NVM update failed\n",
         kWarning + std::string("Updating NVM, device 1 of 1... === EEPROM write operations performed ===\n"
                                "Wrote 0064h to NVM offset 0005h\nWrote D304h to NVM offset 0066h\n"
                                "Error while updating the EEPROM/NVM checksum.\n"
                                "Restored D104h to NVM offset 0066h\nRestored 0044h to NVM offset 0005h\n"
                                "Adapter NVM update failed\n"),
         {4}},
    };
}

TEST_F(UpdateRunTest, ScenarioTable) {
    // Each row runs twice on a fresh machine, first for real and then with "-test".
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        Machine(row.devices);
        if (HasFatalFailure())
            return;
        // Silent mode is looked up separately, as it both hides the console text and implies
        // automatic mode, which the dump must show.
        const bool silent = std::find(row.args.begin(), row.args.end(), "-silent") != row.args.end();
        const bool automatic =
            silent || std::find(row.args.begin(), row.args.end(), "-auto") != row.args.end();
        const std::vector<Device> kept = Kept(row.devices);

        const RunOutput r = RunWith(row.args, row.input);
        EXPECT_EQ(r.exitCode, row.exitCode);
        // Silent mode must print nothing at all on standard output; errors still go to standard
        // error and are compared in either mode.
        const std::string console = silent ? ""
                                           : kToolBanner + std::string("Loading driver...\nScanning...\n") +
                                                 Table(kept, false) + row.after;
        EXPECT_EQ(WithoutSpinner(r.out), console);
        EXPECT_EQ(r.err, row.err);
        if (silent) {
            // Compares the raw output, since WithoutSpinner would hide the very characters this
            // looks for.
            EXPECT_EQ(r.out, "") << "no spinner in silent mode either";
        } else if (std::find_if(row.writes.begin(), row.writes.end(), [](int w) { return w > 0; }) !=
                   row.writes.end()) {
            // If stripping changes nothing, no spinner was shown. The check is limited to rows
            // with word writes, because a run that writes nothing has no reason to turn it.
            EXPECT_NE(WithoutSpinner(r.out), r.out) << "the spinner turns while words are written";
        }
        const LogParts log = SplitLog(r.log);
        EXPECT_EQ(log.dump, Dump(silent, automatic));
        EXPECT_EQ(log.report, ScanReport(row.devices) + Table(kept, true) + row.logAfter);

        std::vector<int> writes;
        for (const Device& d : row.devices) {
            // Read straight from the fake NVM, so the tool's own messages are not taken as proof
            // of what it wrote.
            const Nvm& nvm = g_nvm[Packed(d.address)];
            writes.push_back(nvm.writes);
            // A device is patched whole (both words and the checksum) or left as it was; either way
            // its NVM verifies.
            if (nvm.checksums > 0) {
                EXPECT_EQ(KeyWords(d.address), std::make_pair(u16{0x0064}, u16{0xD304})) << d.address;
            } else {
                // For an NVM of 102 words the second value is 0, as KeyWords returns for a word
                // that does not exist.
                EXPECT_EQ(KeyWords(d.address), std::make_pair(d.word05, d.words > 0x66 ? d.word66 : u16{0}))
                    << d.address;
            }
            // A patch that failed and was rolled back must verify too: the old words and the
            // untouched checksum word again add up to 0xBABA.
            EXPECT_TRUE(Verifies(nvm.words)) << d.address;
        }
        EXPECT_EQ(writes, row.writes);

        // Test mode scans and reports the same and writes nothing.
        Machine(row.devices);
        if (HasFatalFailure())
            return;
        std::vector<std::string> testArgs = row.args;
        testArgs.push_back("-test");
        // A "y" is waiting on standard input, so a tool that did ask would get consent and its
        // writes would show up below.
        const RunOutput t = RunWith(testArgs, "y\n");
        EXPECT_EQ(t.exitCode, row.testModeExitCode);
        EXPECT_EQ(t.out.find("(y/n)"), std::string::npos) << "no question in test mode";
        // Both counters matter: a checksum update changes the NVM but does not count as a word
        // write.
        for (const Device& d : row.devices) {
            EXPECT_EQ(g_nvm[Packed(d.address)].writes, 0);
            EXPECT_EQ(Checksums(d.address), 0);
        }
    }
}

// Compares the full test-mode output once, where ScenarioTable looks only at the exit code, the
// question and the writes. The output is compared raw, so a spinner would fail it, and it ends
// with the table: no question, warning or summary.
TEST_F(UpdateRunTest, TestModeReportsWithoutWriting) {
    Machine({kNeeds});
    const RunOutput r = RunWith({"-test"}, "y\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kToolBanner + std::string("Loading driver...\nScanning...\n") + Table({kNeeds}, false));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(SplitLog(r.log).report, ScanReport({kNeeds}) + Table({kNeeds}, true));
    EXPECT_EQ(KeyWords(kNeeds.address), std::make_pair(u16{0x0044}, u16{0xD104}));
}

TEST_F(UpdateRunTest, NoSupportedAdapter) {
    // A network function no family claims.
    Machine({{"0000:03:00.0", 0x0044, 0xD104, 128, 0x1234}});
    // Both modes can use the one machine, since no adapter is found and no NVM is changed. The
    // message is the same in both and only the exit code differs: 1 normally, 0 with "-test".
    for (const bool testMode : {false, true}) {
        SCOPED_TRACE(testMode);
        const RunOutput r =
            RunWith(testMode ? std::vector<std::string>{"-test"} : std::vector<std::string>{});
        EXPECT_EQ(r.exitCode, testMode ? 0 : 1);
        EXPECT_EQ(r.out, kToolBanner + std::string("Loading driver...\nScanning...\n"));
        EXPECT_EQ(r.err, "No Orvane(R) devices found.\n");
        EXPECT_EQ(SplitLog(r.log).report, kReportHeader + std::string("No Orvane(R) devices found.\n"));
    }
}

TEST_F(UpdateRunTest, SupportedButNoMatch) {
    // Two ways to miss the match: a claimed device with another device ID, and the right device ID
    // with another subsystem.
    const Device other{"0000:03:00.0", 0x0044, 0xD104, 128, 0xC941};
    const Device otherSubsystem{"0000:04:00.0", 0x0044, 0xD104, 128, 0xC93E, 0x0001};
    for (const bool testMode : {false, true}) {
        SCOPED_TRACE(testMode);
        Machine({other, otherSubsystem});
        const RunOutput r =
            RunWith(testMode ? std::vector<std::string>{"-test"} : std::vector<std::string>{});
        EXPECT_EQ(r.exitCode, testMode ? 0 : 1);
        EXPECT_EQ(r.out, kToolBanner + std::string("Loading driver...\nScanning...\n"));
        EXPECT_EQ(r.err, "No matching network controller located - update not applied.\n");
        // Both adapters are scanned and logged in full, but no table follows because no row would
        // be left in it.
        EXPECT_EQ(SplitLog(r.log).report,
                  ScanReport({other, otherSubsystem}) +
                      "No matching network controller located - update not applied.\n");
    }
}

// The limit applies to the scan itself, so the log says that 32 devices were discovered, not 34.
TEST_F(UpdateRunTest, OnlyTheFirst32AdaptersAreScanned) {
    std::vector<Device> devices;
    // Buses 0x10 to 0x31. The 32nd adapter is on bus 0x2f, so 0x30 and 0x31 are the two beyond the
    // limit, and the checks at the end look at both sides of it.
    for (int bus = 0x10; bus < 0x10 + 34; bus++) {
        devices.push_back(Device{Format("0000:%02x:00.0", bus)});
    }
    Machine(devices);
    const RunOutput r = RunWith({"-auto"});
    EXPECT_EQ(r.exitCode, 3010);
    // The expected texts are built from the scanned devices only; adding the other two would
    // change the counts and the row numbers.
    const std::vector<Device> scanned(devices.begin(), devices.begin() + 32);
    EXPECT_EQ(WithoutSpinner(r.out), kToolBanner + std::string("Loading driver...\nScanning...\n") +
                                         Table(scanned, false) + Updates(32, false) + Summary(32, 32));
    EXPECT_EQ(SplitLog(r.log).report,
              ScanReport(scanned) + Table(scanned, true) + Updates(32, true) + Summary(32, 32));
    EXPECT_EQ(KeyWords("0000:2f:00.0"), std::make_pair(u16{0x0064}, u16{0xD304}));
    EXPECT_EQ(KeyWords("0000:30:00.0"), std::make_pair(u16{0x0044}, u16{0xD104}))
        << "the 33rd is not touched";
    EXPECT_EQ(KeyWords("0000:31:00.0"), std::make_pair(u16{0x0044}, u16{0xD104}));
}

// A log that opens but takes no data (a full device): the loss is said once on standard error, the
// run goes on to its end (an update is not stopped half-way) and its exit code is not a success.
TEST_F(UpdateRunTest, ALogThatCannotBeWrittenFailsTheRun) {
    struct Case {
        std::vector<std::string> args;
        int exitCodeWithLog; // the same run with a log that can be written
        int writes;
    };
    const Case cases[] = {{{"-auto"}, 3010, 2}, {{"-test"}, 0, 0}, {{"-silent"}, 3010, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Machine({kNeeds});
        std::vector<std::string> args = c.args;
        // Placed first so that it follows the "-log" RunWith adds and is taken as the log's name.
        // On Linux /dev/full opens normally and fails writes as if the disk were full.
        args.insert(args.begin(), "/dev/full");
        const RunOutput r = RunWith(args);
        EXPECT_EQ(r.exitCode, UPDATE_EXIT_FAILURE);
        EXPECT_EQ(r.err, "Could not write log file /dev/full\n");
        // The same number of writes as with a working log, so losing the log neither stops an
        // update nor starts one in test mode.
        EXPECT_EQ(g_nvm[Packed(kNeeds.address)].writes, c.writes) << "the run went on to its end";

        // Runs again in the same process with a usable log. The machine is rebuilt because the
        // first run has already patched the device, which would change the exit code.
        Machine({kNeeds});
        const RunOutput again = RunWith(c.args);
        EXPECT_EQ(again.exitCode, c.exitCodeWithLog) << "a later run is not held to the earlier loss";
        EXPECT_EQ(again.err, "");
    }
}

TEST_F(UpdateRunTest, AWordAlreadyAtItsTargetIsNotWritten) {
    // The compiled-in recipe never finds such a device; a record that says so is patched word by word.
    Machine({kNeeds}, true);
    // ApplyEepromPatch is called directly, without UpdateMain, so the test does the preparation a
    // run would do: settings, log file and adapter list. The driver is connected through the
    // second argument to Machine for the same reason.
    ResetToolSettings();
    g_ToolSettings.bSilentMode = TRUE;
    g_ToolSettings.bGenerateLog = TRUE;
    g_LogFileName = "patch.log";
    ASSERT_TRUE(OpenLogFile());
    // The list must exist before the patch, which gets only the record and so has to find the
    // adapter through this global.
    ASSERT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &g_AdapterList), 0u);
    DeviceRecord record;
    // Leaves Index at 0, the position of the one adapter in the list.
    std::memset(&record, 0, sizeof record);
    record.State = NVM_STATE_NEEDS_UPDATE;
    // The record claims the target value 0x0064 while the NVM really holds 0x0044. Whether word
    // 0x05 is written therefore shows which of the two the patch goes by.
    record.KeyWords[0] = 0x0064;
    record.KeyWords[1] = 0xD104;
    record.NvmSize = 128;

    EXPECT_EQ(ApplyEepromPatch(&record), TRUE);
    (void)TevoFreeAdapterList(&g_AdapterList);
    // Closed before reading, so that the log is complete on disk.
    CloseLogFile();
    ResetToolSettings();

    EXPECT_EQ(g_nvm[Packed(kNeeds.address)].writes, 1);
    // Word 0x05 still holds 0x0044: the patch trusted the record and skipped it. Word 0x66 was
    // written, and the checksum was updated once for that single write.
    EXPECT_EQ(KeyWords(kNeeds.address), std::make_pair(u16{0x0044}, u16{0xD304}));
    EXPECT_EQ(Checksums(kNeeds.address), 1);
    std::string log;
    ASSERT_TRUE(ReadFile("patch.log", &log));
    EXPECT_EQ(log, "=== EEPROM write operations performed ===\n"
                   "Unchanged 0064h NOT written to NVM offset 0005h \n"
                   "Wrote D304h to NVM offset 0066h\n"
                   "Checksum updated.\n\n");
    EXPECT_EQ(_HwaGetAdapterHandleTableEntry(0), nullptr) << "the adapter is released again";
}

// A word that cannot be put back after a failed patch is named on standard error, and the checksum is
// made to match what the NVM then holds, so that the device still comes up.
TEST_F(UpdateRunTest, AWordThatCannotBePutBackLeavesAnNvmThatVerifies) {
    Device d{"0000:03:00.0"};
    // The two faults work together: word 0x05 goes from 0x0044 to 0x0064, the write of 0x66 fails,
    // and the attempt to restore 0x05 is refused as its second write.
    d.failWrite66 = true;
    d.failRewrite05 = true;
    Machine({d});
    const RunOutput r = RunWith({"-auto"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error while updating the EEPROM/NVM.\nCould not restore NVM offset 0005h.\n"
                     "Adapter NVM update failed\n");
    const Nvm& nvm = g_nvm[Packed(d.address)];
    // The NVM is left mixed, with the new first word and the old second one.
    EXPECT_EQ(KeyWords(d.address), std::make_pair(u16{0x0064}, u16{0xD104}));
    // Without this update the sum would be off by 0x20, the change in word 0x05. The checksum word
    // has to move from 0xE972 to 0xE952 for the NVM to verify.
    EXPECT_EQ(nvm.checksums, 1);
    EXPECT_TRUE(Verifies(nvm.words));
}

} // namespace
