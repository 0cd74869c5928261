// The compiled-in recipe and the matching of scanned adapters against it.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "options.h"
#include "output.h"
#include "tables.h"
#include "tool_run.h"

namespace {

const u32 kLocation = HWA_MAKE_LOCATION(0, 3, 2, 1); // bus 3, device 2, function 1

// Builds the record most tests start from: its four IDs are those the compiled-in match table asks
// for, while the caller picks the NVM size and the two key words. Index counts from zero but the
// log counts from one, so index 2 appears as "3." in the expected log lines.
DeviceRecord TargetRecord(u32 nvmSize, u16 word05, u16 word66) {
    DeviceRecord r;
    // Fields not set below must read as zero rather than as stack contents.
    memset(&r, 0, sizeof r);
    r.Index = 2;
    strcpy(r.Branding, "Orvane(R) Test Adapter");
    strcpy(r.MacText, "00AA00C93E01");
    // A start value; a test that needs another state sets it on the returned record.
    r.State = NVM_STATE_NOT_UPDATED;
    r.NvmSize = nvmSize;
    // KeyWords goes by position: slot 0 holds the word at NVM offset 0x05 and slot 1 the word at
    // 0x66. KeyOffsetValue checks that pairing.
    r.KeyWords[0] = word05;
    r.KeyWords[1] = word66;
    r.Ids.VendorId = 0x6E2B;
    r.Ids.DeviceId = 0xC93E;
    r.Ids.SubsystemVendorId = 0x4D6B;
    r.Ids.SubsystemId = 0xE6F1;
    r.Ids.RevisionId = 3;
    r.Location = kLocation;
    return r;
}

// A test fixture whose log goes to a file the test can read back.
class TablesTest : public ToolDirTest {
  protected:
    // The base set-up comes first because it creates the scratch folder that PathOf builds on. The
    // settings are process-wide globals, so they are reset before this test switches logging on.
    void SetUp() override {
        ToolDirTest::SetUp();
        ResetToolSettings();
        logPath_ = PathOf("matching.log");
        g_ToolSettings.bGenerateLog = TRUE;
        // The global keeps a bare pointer into logPath_, which is why the path is a member: a
        // local string would be gone while the log is still in use.
        g_LogFileName = logPath_.c_str();
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // its log.
        ASSERT_TRUE(OpenLogFile());
    }
    // Undoes SetUp in reverse: the log is closed before the base class removes the folder it lies
    // in, and the global settings go back to their defaults for the next test.
    void TearDown() override {
        CloseLogFile();
        ResetToolSettings();
        ToolDirTest::TearDown();
    }
    // Everything logged so far; the log is started afresh.
    std::string TakeLog() {
        // Closing first brings buffered text into the file, so that the read below sees the whole
        // log.
        CloseLogFile();
        std::string text;
        EXPECT_TRUE(ReadFile("matching.log", &text));
        // Reopening lets the test go on logging. A call whose result is dropped therefore serves
        // to clear the log before the step under test.
        EXPECT_TRUE(OpenLogFile());
        return text;
    }

  private:
    std::string logPath_;
};

// One table and the verdict MatchTable must give for the record built in the test.
struct RowCase {
    const char* name;
    std::vector<NvmTableRow> rows; // without the end row
    BOOLEAN expected;
};

// Rows are joined by "and", so a table without rows matches. A key-word row compares under its
// mask: 0x0204 under 0x00FF leaves 0x04, as does the record's 0xD104, so they agree. A PCI row
// ignores its mask: 0x002B under 0x00FF would fit vendor 0x6E2B if the mask counted, but the
// result is FALSE.
TEST_F(TablesTest, MatchTableRows) {
    const RowCase cases[] = {
        {"empty table", {}, TRUE},
        {"key word equal", {{NVM_ROW_EEPROM, 0x05, 0x0044, 0xFFFF}}, TRUE},
        {"key word differs", {{NVM_ROW_EEPROM, 0x66, 0xD304, 0xFFFF}}, FALSE},
        {"only masked bits compare", {{NVM_ROW_EEPROM, 0x66, 0x0204, 0x00FF}}, TRUE},
        {"masked bits differ", {{NVM_ROW_EEPROM, 0x66, 0xD105, 0x000F}}, FALSE},
        {"zero mask always holds", {{NVM_ROW_EEPROM, 0x05, 0x1234, 0x0000}}, TRUE},
        {"other offset compares against FFFF", {{NVM_ROW_EEPROM, 0x10, 0xFFFF, 0xFFFF}}, TRUE},
        {"other offset with another value", {{NVM_ROW_EEPROM, 0x10, 0x0000, 0xFFFF}}, FALSE},
        {"offset at the NVM size", {{NVM_ROW_EEPROM, 0x80, 0xFFFF, 0x0000}}, FALSE},
        {"vendor", {{NVM_ROW_PCI, PCI_FIELD_VENDOR_ID, 0x6E2B, 0xFFFF}}, TRUE},
        {"device", {{NVM_ROW_PCI, PCI_FIELD_DEVICE_ID, 0xC93E, 0xFFFF}}, TRUE},
        {"subsystem vendor", {{NVM_ROW_PCI, PCI_FIELD_SUBSYSTEM_VENDOR_ID, 0x4D6B, 0xFFFF}}, TRUE},
        {"subsystem", {{NVM_ROW_PCI, PCI_FIELD_SUBSYSTEM_ID, 0xE6F1, 0xFFFF}}, TRUE},
        {"subsystem differs", {{NVM_ROW_PCI, PCI_FIELD_SUBSYSTEM_ID, 0xE6F2, 0xFFFF}}, FALSE},
        {"revision", {{NVM_ROW_PCI, PCI_FIELD_REVISION, 3, 0xFFFF}}, TRUE},
        {"bus", {{NVM_ROW_PCI, PCI_FIELD_BUS, 3, 0}}, TRUE},
        {"device number", {{NVM_ROW_PCI, PCI_FIELD_DEVICE, 2, 0}}, TRUE},
        {"function", {{NVM_ROW_PCI, PCI_FIELD_FUNCTION, 1, 0}}, TRUE},
        {"function differs", {{NVM_ROW_PCI, PCI_FIELD_FUNCTION, 2, 0}}, FALSE},
        {"PCI mask takes no part", {{NVM_ROW_PCI, PCI_FIELD_VENDOR_ID, 0x002B, 0x00FF}}, FALSE},
        {"unknown selector", {{NVM_ROW_PCI, 8, 0, 0}}, FALSE},
        {"unknown row type is skipped", {{7, 0, 0, 0}, {NVM_ROW_PCI, PCI_FIELD_VENDOR_ID, 0x6E2B, 0}}, TRUE},
        {"every row must hold",
         {{NVM_ROW_PCI, PCI_FIELD_VENDOR_ID, 0x6E2B, 0xFFFF}, {NVM_ROW_EEPROM, 0x05, 0x0064, 0xFFFF}},
         FALSE},
    };
    // The size 0x80 makes 0x7F the last valid offset. A row at 0x80 fails even with a zero mask,
    // whereas offset 0x10 lies inside the NVM but is no key offset, so it compares as 0xFFFF.
    const DeviceRecord record = TargetRecord(0x80, 0x0044, 0xD104);
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases are const, so the end row is added to a copy.
        std::vector<NvmTableRow> table = c.rows;
        // MatchTable gets a bare pointer and no length; the end row is what stops its walk, also
        // for the empty table.
        table.push_back({NVM_ROW_END, 0, 0, 0});
        EXPECT_EQ(MatchTable(&record, nullptr, table.data()), c.expected);
    }
}

// Tables in a list are joined by "or", and the list ends at a null pointer. An empty list
// therefore gives FALSE, the opposite of an empty table, which matches.
TEST_F(TablesTest, MatchAnyTableTakesTheFirstThatMatches) {
    const DeviceRecord record = TargetRecord(0x80, 0x0044, 0xD104);
    const NvmTableRow no[] = {{NVM_ROW_PCI, PCI_FIELD_VENDOR_ID, 0x1234, 0xFFFF}, {NVM_ROW_END, 0, 0, 0}};
    const NvmTableRow yes[] = {{NVM_ROW_PCI, PCI_FIELD_VENDOR_ID, 0x6E2B, 0xFFFF}, {NVM_ROW_END, 0, 0, 0}};
    const NvmTableRow* const empty[] = {nullptr};
    const NvmTableRow* const none[] = {no, no, nullptr};
    // The first table fails on the vendor, so a TRUE here proves that the search goes on past a
    // failed table.
    const NvmTableRow* const second[] = {no, yes, nullptr};
    EXPECT_FALSE(MatchAnyTable(&record, nullptr, empty));
    EXPECT_FALSE(MatchAnyTable(&record, nullptr, none));
    EXPECT_TRUE(MatchAnyTable(&record, nullptr, second));
    // The compiled-in list must accept the same record, which ties the IDs in TargetRecord to the
    // real recipe.
    EXPECT_TRUE(MatchAnyTable(&record, nullptr, MatchTables));
}

// The lookup goes by NVM offset and not by array slot. Offsets 0x06 and 0x00 lie inside the NVM
// but are no key offsets, so they give 0xFFFF, the same value a key word has when it was not read.
TEST_F(TablesTest, KeyOffsetValue) {
    const DeviceRecord record = TargetRecord(0x80, 0x0044, 0xD104);
    EXPECT_EQ(GetKeyOffsetValue(&record, 0x05), 0x0044);
    EXPECT_EQ(GetKeyOffsetValue(&record, 0x66), 0xD104);
    EXPECT_EQ(GetKeyOffsetValue(&record, 0x06), 0xFFFF);
    EXPECT_EQ(GetKeyOffsetValue(&record, 0x00), 0xFFFF);
}

// An adapter's NVM as the scan reads it: words by offset, and offsets whose read fails after
// scribbling a value.
struct FakeNvm {
    std::map<u32, u16> words;
    std::map<u32, u16> failingReads;
    // Offsets in the order they were asked for, failed reads included, so a test can prove that a
    // word was never requested.
    std::vector<u32> reads;
};

// Stands in for the adapter's read function; context carries the FakeNvm. The offset is recorded
// before the outcome is decided, so failed attempts count as well.
HWA_STATUS ReadFakeNvm(void* context, u32 offset, u16* value) {
    FakeNvm* nvm = static_cast<FakeNvm*>(context);
    nvm->reads.push_back(offset);
    auto failing = nvm->failingReads.find(offset);
    // A failing offset stores a plausible value and then returns a non-zero status. Code that
    // looked at the value and not at the status would take it for a real word.
    if (failing != nvm->failingReads.end()) {
        *value = failing->second;
        return 0xC86A2000u;
    }
    *value = nvm->words.count(offset) ? nvm->words[offset] : 0;
    return 0;
}

// The NVM a device shows, and what MatchLoadedDevice must return, store in the record, read and
// log for it.
struct DeviceCase {
    const char* name;
    u16 subsystemId;
    u32 nvmSize;
    std::map<u32, u16> words;
    std::map<u32, u16> failingReads;
    // Supplied through the global undo flag. It turns the verdict round: updated words then need
    // undoing, and original ones count as already undone.
    bool undo;
    // The return value speaks for the IDs alone. A device that is too small or unreadable still
    // matches, and its state tells the rest.
    BOOLEAN matches;
    u32 state;
    // Expected key words afterwards; 0xFFFF stands for a word that was not read or whose read
    // failed.
    u16 key05, key66;
    std::vector<u32> reads;
    const char* keyLines; // what the log shows under the key-offset heading
};

// The size limit comes from the higher key offset: 0x66 is 102, so an NVM needs 103 words to
// contain it. The cases try 103 and 102, where only offset 5 is read and the state becomes too
// small. A failed read takes precedence over the comparison with the recipe's tables, even when
// the word that could be read looks updated.
TEST_F(TablesTest, MatchLoadedDeviceStates) {
    const DeviceCase cases[] = {
        {"needs updating",
         0xE6F1,
         0x800,
         {{5, 0x0044}, {0x66, 0xD104}},
         {},
         false,
         TRUE,
         NVM_STATE_NEEDS_UPDATE,
         0x0044,
         0xD104,
         {5, 0x66},
         "   0005h: 0044h   0066h: D104h\n"},
        {"already updated",
         0xE6F1,
         0x800,
         {{5, 0x0064}, {0x66, 0xD304}},
         {},
         false,
         TRUE,
         NVM_STATE_ALREADY_UPDATED,
         0x0064,
         0xD304,
         {5, 0x66},
         "   0005h: 0064h   0066h: D304h\n"},
        {"neither table fits",
         0xE6F1,
         0x800,
         {{5, 0x0064}, {0x66, 0xD104}},
         {},
         false,
         TRUE,
         NVM_STATE_NOT_UPDATED,
         0x0064,
         0xD104,
         {5, 0x66},
         "   0005h: 0064h   0066h: D104h\n"},
        {"smallest NVM that holds both words",
         0xE6F1,
         103,
         {{5, 0x0044}, {0x66, 0xD104}},
         {},
         false,
         TRUE,
         NVM_STATE_NEEDS_UPDATE,
         0x0044,
         0xD104,
         {5, 0x66},
         "   0005h: 0044h   0066h: D104h\n"},
        // The second word is neither read nor printed, nor the line end after it.
        {"NVM of 102 words",
         0xE6F1,
         102,
         {{5, 0x0044}, {0x66, 0xD104}},
         {},
         false,
         TRUE,
         NVM_STATE_TOO_SMALL,
         0x0044,
         0xFFFF,
         {5},
         // The row ends even though the second key offset lies past the NVM.
         "   0005h: 0044h\n"},
        {"NVM of no words", 0xE6F1, 0, {}, {}, false, TRUE, NVM_STATE_TOO_SMALL, 0xFFFF, 0xFFFF, {}, ""},
        {"another subsystem",
         0xE6F2,
         0x800,
         {{5, 0x0044}, {0x66, 0xD104}},
         {},
         false,
         FALSE,
         NVM_STATE_NOT_UPDATED,
         0x0044,
         0xD104,
         {5, 0x66},
         "   0005h: 0044h   0066h: D104h\n"},
        // Whatever a failed read leaves behind counts as not read, and the device as one that could not
        // be read: not as one that needs nothing.
        {"failed read",
         0xE6F1,
         0x800,
         {{5, 0x0044}},
         {{0x66, 0xD104}},
         false,
         TRUE,
         NVM_STATE_READ_FAILED,
         0x0044,
         0xFFFF,
         {5, 0x66},
         "   0005h: 0044h   0066h: FFFFh\n"},
        {"failed read of an updated NVM",
         0xE6F1,
         0x800,
         {{0x66, 0xD304}},
         {{5, 0x0064}},
         false,
         TRUE,
         NVM_STATE_READ_FAILED,
         0xFFFF,
         0xD304,
         {5, 0x66},
         "   0005h: FFFFh   0066h: D304h\n"},
        {"failed read of a device that does not match",
         0xE6F2,
         0x800,
         {},
         {{5, 0x0044}, {0x66, 0xD104}},
         false,
         FALSE,
         NVM_STATE_READ_FAILED,
         0xFFFF,
         0xFFFF,
         {5, 0x66},
         "   0005h: FFFFh   0066h: FFFFh\n"},
        {"undo of an updated NVM",
         0xE6F1,
         0x800,
         {{5, 0x0064}, {0x66, 0xD304}},
         {},
         true,
         TRUE,
         NVM_STATE_NEEDS_UNDO,
         0x0064,
         0xD304,
         {5, 0x66},
         "   0005h: 0064h   0066h: D304h\n"},
        {"undo of an original NVM",
         0xE6F1,
         0x800,
         {{5, 0x0044}, {0x66, 0xD104}},
         {},
         true,
         TRUE,
         NVM_STATE_ALREADY_UNDONE,
         0x0044,
         0xD104,
         {5, 0x66},
         "   0005h: 0044h   0066h: D104h\n"},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what earlier cases logged, since the whole text is compared below.
        TakeLog();
        g_ToolSettings.bUndoFlagSupplied = c.undo;
        // The record starts with key words that no case expects, 0x1111 and 0x2222, so a slot that
        // MatchLoadedDevice forgot to fill would show up.
        DeviceRecord record = TargetRecord(c.nvmSize, 0x1111, 0x2222);
        record.Ids.SubsystemId = c.subsystemId;
        FakeNvm nvm{c.words, c.failingReads, {}};

        EXPECT_EQ(MatchLoadedDevice(&record, ReadFakeNvm, &nvm), c.matches);

        EXPECT_EQ(record.State, c.state);
        EXPECT_EQ(record.KeyWords[0], c.key05);
        EXPECT_EQ(record.KeyWords[1], c.key66);
        // Compares order as well as content: offset 5 comes before 0x66, and an offset past the
        // end must not be requested at all.
        EXPECT_EQ(nvm.reads, c.reads);
        // The expected log is put together in the order the code writes it: identity lines, size,
        // an optional size complaint, key words, verdict. One exact comparison then also catches
        // extra or reordered lines.
        std::string expected = "3. Adapter #/Bus/Device/Function: (3, 3/2/1)\n";
        char line[128];
        snprintf(line, sizeof line, "3. ID: 6E2B/C93E/4D6B/%04X\n", c.subsystemId);
        expected += line;
        expected += "3. Branding: Orvane(R) Test Adapter\n3. MAC Address: 00AA00C93E01\n";
        snprintf(line, sizeof line, "3. EEPROM size: %u words\n\n", c.nvmSize);
        expected += line;
        // Zero words also count as too small here, because these records do not come in marked as
        // unreadable.
        if (c.nvmSize < 103) {
            snprintf(line, sizeof line, "The eeprom on this device is too small.  Size: %u Required: 103\n",
                     c.nvmSize);
            expected += line;
        }
        expected += "This device's pre-update EEPROM values at key offsets:\n";
        expected += c.keyLines;
        expected += c.matches ? "This device matches the [match] section.\n"
                              : "This device doesn't match the [match] section.\n";
        EXPECT_EQ(TakeLog(), expected);
    }
}

// A record whose NVM size could not be read comes in marked so: it is not called too small, no word is
// read and it keeps its mark, even though it matches.
TEST_F(TablesTest, MatchLoadedDeviceKeepsAnUnreadNvmSize) {
    TakeLog();
    // Same size as the "NVM of no words" case, but the incoming state differs. That mark alone
    // decides between "too small" and "could not be read".
    DeviceRecord record = TargetRecord(0, 0x1111, 0x2222);
    record.State = NVM_STATE_READ_FAILED;
    // Both words would be there to read, so the empty list of reads below comes from the code's
    // choice and not from missing data.
    FakeNvm nvm{{{5, 0x0044}, {0x66, 0xD104}}, {}, {}};
    EXPECT_EQ(MatchLoadedDevice(&record, ReadFakeNvm, &nvm), TRUE);
    EXPECT_EQ(record.State, NVM_STATE_READ_FAILED);
    EXPECT_TRUE(nvm.reads.empty());
    // The stale 0x1111 must not survive, as later code could take it for a word from the device.
    EXPECT_EQ(record.KeyWords[0], 0xFFFF);
    EXPECT_EQ(record.KeyWords[1], 0xFFFF);
    EXPECT_EQ(TakeLog(), "3. Adapter #/Bus/Device/Function: (3, 3/2/1)\n"
                         "3. ID: 6E2B/C93E/4D6B/E6F1\n"
                         "3. Branding: Orvane(R) Test Adapter\n"
                         "3. MAC Address: 00AA00C93E01\n"
                         "3. EEPROM size: 0 words\n\n"
                         "This device's pre-update EEPROM values at key offsets:\n"
                         "This device matches the [match] section.\n");
}

// States are given as plain numbers so that a reordered enum fails here. Both "already" states
// share the star, lower-case u marks an undo, and 7 gets the same letter and sentence as a value
// outside the table such as 0xFFFFFFFF.
TEST_F(TablesTest, StateLettersAndTexts) {
    struct StateCase {
        u32 state;
        char letter;
        const char* text;
    };
    const StateCase cases[] = {
        {0, 'U', "This device's NVM needs updating.\n\n"},
        {1, '*', "This device's NVM has already been updated.\n\n"},
        {2, 'u', "This device's NVM needs undoing.\n\n"},
        {3, '*', "This device's NVM has already been undone.\n\n"},
        {4, 'S', "This device's NVM doesn't need updating because it is shared.\n\n"},
        {5, 'x', "This device's NVM is too small: it won't be updated.\n\n"},
        {6, '-', "This device's NVM will not be updated.\n\n"},
        {7, '!', "This device's NVM will not be updated.\n\n"},
        {0xFFFFFFFF, '!', "This device's NVM will not be updated.\n\n"},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.state);
        DeviceRecord record = TargetRecord(0x800, 0, 0);
        record.State = static_cast<DeviceNvmState>(c.state);
        EXPECT_EQ(GetDeviceStateLetter(c.state), c.letter);
        // Drops the previous case's text, so the comparison sees one sentence.
        TakeLog();
        PrintDeviceState(&record);
        EXPECT_EQ(TakeLog(), c.text);
    }
}

// A row of unknown type is still printed, just without the "type=" part, and printing stops at the
// end row. Numbers appear as four hex digits, so 0x1A becomes 001A.
TEST_F(TablesTest, PrintTableNamesOnlyKnownRowTypes) {
    const NvmTableRow table[] = {
        {NVM_ROW_EEPROM, 0x1A, 0x00FF, 0x0F0F},
        {9, 0x2, 0x3, 0x4},
        {NVM_ROW_PCI, PCI_FIELD_REVISION, 0x7, 0xFFFF},
        {NVM_ROW_END, 0, 0, 0},
        {NVM_ROW_PCI, 0, 0, 0}, // after the end row: never printed
    };
    TakeLog();
    PrintTable("Sample", 12, table);
    EXPECT_EQ(TakeLog(), "=== \"Sample\" table #12 ===\n"
                         "type=EEPROM offset=001A value=00FF mask=0F0F\n"
                         "offset=0002 value=0003 mask=0004\n"
                         "type=PCI    offset=0004 value=0007 mask=FFFF\n");
}

TEST_F(TablesTest, LogChannelsReachTheirDestinations) {
    // With logging off nothing reaches the log file, whatever is open.
    LogPrint("one\n");
    // The file stays open while the flag is off, so the flag alone must keep "two" out.
    g_ToolSettings.bGenerateLog = FALSE;
    LogPrint("two\n");
    g_ToolSettings.bGenerateLog = TRUE;
    g_ToolSettings.bSilentMode = TRUE; // silences standard output only
    // ConsolePrint also feeds the log, and silent mode does not stop that copy.
    ConsolePrint("three %d\n", 3);
    EXPECT_EQ(TakeLog(), "one\nthree 3\n");
}

} // namespace
