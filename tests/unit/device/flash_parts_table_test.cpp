// The flash-part tables: lookups in the compiled-in table, part names by id, and the external table
// "fparts.txt" read from the current directory (extending, never overriding, and refusing bad lines).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flash_parts_fixture.h"
#include "hwastrings.h"
#include "test_machine.h"

namespace {

namespace fs = std::filesystem;

// Runs each test in a directory of its own, where it writes "fparts.txt".
class FlashTableTest : public flashtest::FlashPartsTest {
  protected:
    // The old directory is saved before the switch, since the loader looks for the file in the
    // current directory. Output pending from setup is then dropped, because some tests compare the
    // whole log.
    void SetUp() override {
        FlashPartsTest::SetUp();
        saved_ = fs::current_path();
        dir_ = kestrup_test::ScratchDir("kestrup-fparts");
        fs::current_path(dir_);
        _HwaSetDebugMask(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY);
        (void)hwahost::sim::TakeDebugOutput();
    }

    // The external table outlives a test unless it is dropped, and its rows would then be found by
    // the next one. The old directory is restored before the scratch one is removed, so the
    // process is never left in a deleted directory.
    void TearDown() override {
        HwaDisableExternalFlashTable();
        fs::current_path(saved_);
        fs::remove_all(dir_);
        FlashPartsTest::TearDown();
    }

    // Replaces any earlier table and writes the bytes as given, so CRLF line ends reach the parser
    // unchanged. The stream closes on return, so the file is complete before a load starts.
    static void WriteTable(const std::string& text) {
        std::ofstream out("fparts.txt", std::ios::binary | std::ios::trunc);
        out << text;
    }

    // Runs only the counting pass: with a null row array the loader checks the file and reports
    // how many rows it holds. The start value 0xDEAD shows whether the count was written at all.
    static u32 CountGoodLines(HWA_STATUS* status) {
        u32 count = 0xDEAD;
        *status = _HwaLoadExternalFlashTable(nullptr, &count);
        return count;
    }

    // A miss returns the generic row and not null, so callers that care must look at found. The id
    // is a copy, so its rewrite to 0xFDFD on a miss stays in here.
    static HWA_FLASH_PART* Find(u16 id, bool* found = nullptr) {
        HWA_FLASH_PART* part = nullptr;
        const BOOLEAN hit = _HwaFindFlashPart(&id, &part);
        if (found != nullptr) {
            *found = hit != FALSE;
        }
        return part;
    }

    fs::path saved_;
    fs::path dir_;
};

// A line describing a part the compiled-in table does not know.
const char kGoodLine[] = "A1B2, 1048576, 4096, 65536, Test Part  , 1, C7, 20, D8, 0B, AD, 5006, 1\n";

TEST_F(FlashTableTest, CompiledInRowsAndTheGenericAnswer) {
    bool found = false;
    HWA_FLASH_PART* part = Find(0xBF41, &found);
    ASSERT_TRUE(found);
    EXPECT_STREQ(part->Name, "SST 25VF016B");
    EXPECT_EQ(part->LargeSector, 0x1000Au);
    EXPECT_EQ(part->Strategy, 1u);
    EXPECT_EQ(part->ProgramOpcode, 0xAD);
    // Two opcodes share this value: 0x06 in the low byte and 0x50 in the high byte.
    EXPECT_EQ(part->WriteEnable, 0x5006);
    EXPECT_STREQ(Find(0x1C30)->Name, "EON EN25Q  Family");
    EXPECT_STREQ(Find(0xC840)->Name, "GigaDevice GD25Q127C");
    // The generic row is an ordinary table row: asking for 0xFDFD is a hit, while an unknown id
    // gets the same row as a miss.
    EXPECT_STREQ(Find(0xFDFD, &found)->Name, "Generic JEDEC Flash");
    EXPECT_TRUE(found);

    (void)DebugBodies();
    u16 id = 0x1234;
    EXPECT_FALSE(_HwaFindFlashPart(&id, &part));
    EXPECT_EQ(id, 0xFDFD);
    EXPECT_STREQ(part->Name, "Generic JEDEC Flash");
    // The whole log is compared, so the lookup must print the id as asked for, before it is
    // replaced by the generic one.
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{"Trying to find FlashID: 0x1234\n",
                                                       "Flash ID not found, assuming generic flash\n"}));
}

TEST_F(FlashTableTest, PartNamesById) {
    const char* name = "stale";
    // These ids get an error and a null name, unlike 0x1234 below, which is merely unknown and
    // gets the generic name with status 0.
    for (const u16 none : {0x0000, 0x9090, 0x9292, 0xE700, 0xFFFF}) {
        SCOPED_TRACE(none);
        // Set again for each id, because the call before has already nulled the pointer and would
        // hide one that leaves it alone.
        name = "stale";
        EXPECT_EQ(HwaGetFlashPartNameById(none, &name), HWA_FLASH_DOES_NOT_EXIST);
        EXPECT_EQ(name, nullptr);
    }
    EXPECT_EQ(HwaGetFlashPartNameById(0x1234, &name), 0u);
    EXPECT_STREQ(name, "Generic JEDEC Flash");
    EXPECT_EQ(HwaGetFlashPartNameById(0xEF40, &name), 0u);
    EXPECT_STREQ(name, "Winbond W25Q Family");
    // The name pointer is optional; a null one is no error.
    EXPECT_EQ(HwaGetFlashPartNameById(0xEF40, nullptr), 0u);
}

TEST_F(FlashTableTest, AGoodFileExtendsTheTable) {
    // Comments and empty lines count as lines but not as rows; CRLF ends, a "0x" prefix, blanks after
    // the last field and a last line without its end are all accepted.
    WriteTable("; id, size, small, large, name, strategy, opcodes, write enable, unprotect\n"
               "\n"
               "   \t\n" +
               std::string(kGoodLine) +
               "0xA1B3,0,0,0,Second,2,0xC7,0,0,3,2,5006,0 \t\r\n"
               "\t A1B4, 0, 256, 0, Third,0, 60, 20, 00, 03, 02, 6, 0");
    HWA_STATUS status = 0;
    // Six lines but three rows: the comment, the empty line and the one with only blanks are
    // skipped.
    EXPECT_EQ(CountGoodLines(&status), 3u);
    EXPECT_EQ(status, 0u);

    (void)DebugBodies();
    ASSERT_EQ(HwaEnableExternalFlashTable(), 0u);
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{"Entering HwaEnableExternalFlashTable\n",
                                                       "External Tables size is 3\n",
                                                       "Exiting HwaEnableExternalFlashTable\n"}));

    bool found = false;
    const HWA_FLASH_PART* part = Find(0xA1B2, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(part->Id, 0xA1B2);
    // Sizes are read as decimal while the id, opcodes and write enable are hexadecimal even
    // without a prefix: 5006 becomes 0x5006, not 5006.
    EXPECT_EQ(part->Size, 1048576u);
    EXPECT_EQ(part->SmallSector, 4096u);
    EXPECT_EQ(part->LargeSector, 65536u);
    EXPECT_STREQ(part->Name, "Test Part  ") << "trailing blanks belong to the name";
    EXPECT_EQ(part->Strategy, 1u);
    const u8 opcodes[] = {part->ChipEraseOpcode, part->SmallEraseOpcode, part->LargeEraseOpcode,
                          part->ReadOpcode, part->ProgramOpcode};
    EXPECT_EQ(std::vector<u8>(opcodes, opcodes + 5), (std::vector<u8>{0xC7, 0x20, 0xD8, 0x0B, 0xAD}));
    EXPECT_EQ(part->WriteEnable, 0x5006);
    EXPECT_EQ(part->Unprotect, 1);

    part = Find(0xA1B3, &found);
    ASSERT_TRUE(found);
    EXPECT_STREQ(part->Name, "Second");
    // The "0x" prefix is optional field by field: this line uses it for the id and one opcode and
    // leaves it off 5006.
    EXPECT_EQ(part->ChipEraseOpcode, 0xC7);
    EXPECT_EQ(part->WriteEnable, 0x5006);
    // This last line starts with a tab and has no line end, so finding it shows that neither loses
    // the row.
    EXPECT_STREQ(Find(0xA1B4)->Name, "Third");

    HwaDisableExternalFlashTable();
    // Dropping the table must make its ids unknown again at once.
    Find(0xA1B2, &found);
    EXPECT_FALSE(found);
}

// A row whose id the compiled-in table (or an earlier row) already has could never be found: the
// file is refused and the compiled-in row stays what lookups and identification find.
TEST_F(FlashTableTest, TheFileNeverOverridesACompiledInId) {
    WriteTable("A1B2, 0, 4096, 65536, First, 0, C7, 20, D8, 03, 02, 6, 0\n"
               "EF40, 0, 0, 0, Impostor, 2, 00, 00, 00, 03, 02, 6, 0\n");
    // One clashing row refuses the whole file, although the A1B2 line before it is good.
    EXPECT_EQ(HwaEnableExternalFlashTable(), 1u);
    const HWA_FLASH_PART* part = Find(0xEF40);
    EXPECT_STREQ(part->Name, "Winbond W25Q Family");
    // The refused row has strategy 2, so 0 here shows that none of its values reached the
    // compiled-in one.
    EXPECT_EQ(part->Strategy, 0u);

    // Identification binds the compiled-in row too.
    spi_.jedec = {0xEF, 0x40, 0x16};
    ASSERT_EQ(_HwaIdentifySerialFlash(handle_), 0u);
    EXPECT_STREQ(adapter_->FlashInfo.BoundPart.Name, "Winbond W25Q Family");
}

// The bound part must own its name. If it pointed into the external table, replacing or freeing
// that table would leave it dangling.
TEST_F(FlashTableTest, APartBoundFromTheFileKeepsItsNameAfterTheTableIsGone) {
    WriteTable(kGoodLine);
    ASSERT_EQ(HwaEnableExternalFlashTable(), 0u);
    // Capacity 0x14 gives 1 << 20 = 1048576, the same as the size in the file, so the check below
    // holds whichever of the two is used.
    spi_.jedec = {0xA1, 0xB2, 0x14};
    ASSERT_EQ(_HwaIdentifySerialFlash(handle_), 0u);
    EXPECT_EQ(adapter_->FlashInfo.ChipSize, 1048576u);

    // Loading again replaces the table, dropping it frees it; the bound name must survive both.
    WriteTable("A1B5, 0, 4096, 65536, Other Part, 0, C7, 20, D8, 03, 02, 6, 0\n");
    // The new table no longer has A1B2, so the old name can only survive in the adapter's own
    // copy.
    ASSERT_EQ(HwaEnableExternalFlashTable(), 0u);
    HwaDisableExternalFlashTable();
    EXPECT_STREQ(adapter_->FlashInfo.BoundPart.Name, "Test Part  ");

    char buffer[64];
    // On entry the length is the room in the buffer.
    u32 length = sizeof(buffer);
    // With both family operations gone, the name has to come from the bound part.
    ops_->GetFlashPartName = nullptr;
    ops_->GetFlashId = nullptr;
    EXPECT_EQ(HwaGetFlashPartNameString(handle_, buffer, &length), 0u);
    EXPECT_STREQ(buffer, "Test Part  ");
}

// One refused file: its whole text, the status both passes must return and a piece of the message
// the load must print. The text is a string, not a C literal, so it can hold a NUL byte.
struct BadFile {
    const char* what;
    std::string text;
    HWA_STATUS status;
    std::string message;
};

// Every file is refused by both passes with the status and the message given; no table is made, so
// not even a good line before the bad one is known.
template <std::size_t N> void CheckRefused(const BadFile (&cases)[N]) {
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader opens it.
        std::ofstream("fparts.txt", std::ios::binary | std::ios::trunc) << c.text;
        u32 count = 0;
        // The counting pass must refuse the file by itself. Its output is dropped afterwards, so
        // the message found below was printed by the enabling call.
        EXPECT_EQ(_HwaLoadExternalFlashTable(nullptr, &count), c.status);
        (void)hwahost::sim::TakeDebugOutput();
        EXPECT_EQ(HwaEnableExternalFlashTable(), c.status);
        const std::string output = hwahost::sim::TakeDebugOutput();
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        // The exit message is due on the failure path too, so an early return that skips it is
        // caught.
        EXPECT_NE(output.find("Exiting HwaEnableExternalFlashTable\n"), std::string::npos);
        // Set anew for each file, because the missed lookup below changes it to 0xFDFD and the
        // next one would then hit the generic row.
        u16 id = 0xA1B2;
        HWA_FLASH_PART* part = nullptr;
        EXPECT_FALSE(_HwaFindFlashPart(&id, &part));
    }
}

// Covers lines whose fields cannot be read, refused as an incorrect file, and two with a strategy
// or unprotect value out of range, refused with status 1.
TEST_F(FlashTableTest, MalformedLinesStopTheLoad) {
    const std::string good(kGoodLine);
    const std::string longName(50, 'N');
    // The count in the message is the number of fields read before the line failed. 4294967296 is
    // 2^32, one more than 32 bits hold, so only the id counts, giving 1. An empty name stops at 4,
    // but an overlong one is itself counted and gives 5, since no comma follows where the field is
    // cut.
    const BadFile cases[] = {
        {"12 fields", "A1B2, 0, 4096, 65536, Name, 0, C7, 20, D8, 03, 02, 6\n",
         HWA_FLASH_TABLE_FILE_INCORRECT,
         "Error: In line 1 of the txt file has been incorrectly read.\nThere are 12 parameters have been "
         "read "
         "and should be read 13\n"},
        {"line numbers count comments and blanks", "; c\n\n" + good + "A1B3, 0, 0\n",
         HWA_FLASH_TABLE_FILE_INCORRECT,
         "Error: In line 4 of the txt file has been incorrectly read.\nThere are 3 parameters"},
        {"strategy 3", "A1B2, 0, 4096, 65536, Name, 3, C7, 20, D8, 03, 02, 6, 0\n", 1,
         "Error: In line 1 in the file the External Flash Table: Strategy.\n3 Aborting table load\n"},
        {"unprotect 2", good + "A1B3, 0, 4096, 65536, Name, 0, C7, 20, D8, 03, 02, 6, 2\n", 1,
         "Error: In line 2 in txt file the External Flash Table:Unprotect is out of bounds.\n2 Aborting "
         "table "
         "load\n"},
        {"a name of 50 characters", "A1B2, 0, 4096, 65536, " + longName + ", 0, C7, 20, D8, 03, 02, 6, 0\n",
         HWA_FLASH_TABLE_FILE_INCORRECT, "There are 5 parameters"},
        {"an empty name", "A1B2, 0, 4096, 65536, , 0, C7, 20, D8, 03, 02, 6, 0\n",
         HWA_FLASH_TABLE_FILE_INCORRECT, "There are 4 parameters"},
        {"a size beyond 32 bits", "A1B2, 4294967296, 4096, 65536, Name, 0, C7, 20, D8, 03, 02, 6, 0\n",
         HWA_FLASH_TABLE_FILE_INCORRECT, "There are 1 parameters"},
        {"a huge strategy", "A1B2, 0, 4096, 65536, Name, 99999999999999999999, C7, 20, D8, 03, 02, 6, 0\n",
         HWA_FLASH_TABLE_FILE_INCORRECT, "There are 5 parameters"},
        {"an id beyond 16 bits", "1EF40, 0, 4096, 65536, Name, 0, C7, 20, D8, 03, 02, 6, 0\n",
         HWA_FLASH_TABLE_FILE_INCORRECT, "There are 0 parameters"},
        {"a negative size", "A1B2, -1, 4096, 65536, Name, 0, C7, 20, D8, 03, 02, 6, 0\n",
         HWA_FLASH_TABLE_FILE_INCORRECT, "There are 1 parameters"},
        {"blank before a comma", "A1B2 , 0, 4096, 65536, Name, 0, C7, 20, D8, 03, 02, 6, 0\n",
         HWA_FLASH_TABLE_FILE_INCORRECT, "There are 1 parameters"},
        {"an indented comment", "  ; not a comment\n", HWA_FLASH_TABLE_FILE_INCORRECT,
         "In line 1 of the txt file"},
        {"binary garbage", std::string("A1B2\0\xff\x01, 0", 10) + "\n", HWA_FLASH_TABLE_FILE_INCORRECT,
         "There are 1 parameters"},
        {"a line far longer than any row", good + std::string(100000, '7') + "\n",
         HWA_FLASH_TABLE_FILE_INCORRECT,
         "Error: In line 2 of the txt file has been incorrectly read.\nThere are 0 parameters"},
    };
    CheckRefused(cases);
}

// Lines that read whole but hold values the table cannot keep, or more than a row. Each was once
// loaded (cut down, or with the extra ignored) and is now refused with its line number; the first
// ones were found by fuzzing.
TEST_F(FlashTableTest, RowsWithValuesTheTableCannotKeepStopTheLoad) {
    const std::string good(kGoodLine);
    const char kTrailing[] =
        "Error: In line %d in txt file the External Flash Table:Unexpected text after the last "
        "field.\nAborting table load\n";
    // Fills in the line number. The message is under 120 characters, so 160 bytes hold it whole.
    const auto trailing = [&](int line) {
        char text[160];
        snprintf(text, sizeof text, kTrailing, line);
        return std::string(text);
    };
    // The refused value follows these texts in hexadecimal without a prefix, whatever base the
    // file used: a sector of 8192 is reported as 2000.
    const std::string opcode = "in txt file the External Flash Table:Opcode is out of bounds.\n";
    const std::string sector = "in txt file the External Flash Table:Sector size is out of bounds.\n";
    const std::string inTable = "in txt file the External Flash Table:Flash ID is already in the table.\n";
    // Cutting a value down would yield a plausible wrong one: 1C7 kept in eight bits is C7, a real
    // erase opcode. A size of 0 means not given and switches off the comparison with the sectors,
    // but the small sector must still not exceed the large one. The 600 blanks before the x check
    // that trailing text is found even far beyond the fields.
    const BadFile cases[] = {
        {"an opcode of three digits", "A1B2, 0, 4096, 65536, Name, 0, 1C7, 20, D8, 03, 02, 6, 0\n", 1,
         "Error: In line 1 " + opcode + "1C7 Aborting table load\n"},
        {"a wide program opcode", good + "A1B3, 0, 4096, 65536, Name, 0, C7, 20, D8, 03, 100, 6, 0\n", 1,
         "Error: In line 2 " + opcode + "100 Aborting table load\n"},
        {"a write enable of five digits", "A1B2, 0, 4096, 65536, Name, 0, C7, 20, D8, 03, 02, 0x12345, 0\n",
         1,
         "Error: In line 1 in txt file the External Flash Table:Write enable is out of bounds.\n12345 "
         "Aborting table load\n"},
        {"text after the last field", "A1B2, 0, 4096, 65536, Name, 0, C7, 20, D8, 03, 02, 6, 0 extra\n",
         HWA_FLASH_TABLE_FILE_INCORRECT, trailing(1)},
        {"a fourteenth field", good + "A1B3, 0, 4096, 65536, Name, 0, C7, 20, D8, 03, 02, 6, 0, 1\n",
         HWA_FLASH_TABLE_FILE_INCORRECT, trailing(2)},
        {"a comment after the row", "A1B2, 0, 4096, 65536, Name, 0, C7, 20, D8, 03, 02, 6, 0 ; note\n",
         HWA_FLASH_TABLE_FILE_INCORRECT, trailing(1)},
        {"a good row with a long tail", good.substr(0, good.size() - 1) + std::string(600, ' ') + "x\n",
         HWA_FLASH_TABLE_FILE_INCORRECT, trailing(1)},
        {"a small sector beyond the part", "A1B2, 4096, 8192, 0, Name, 0, C7, 20, 00, 03, 02, 6, 0\n", 1,
         "Error: In line 1 " + sector + "2000 Aborting table load\n"},
        {"a large sector beyond the part", "A1B2, 65536, 4096, 131072, Name, 0, C7, 20, D8, 03, 02, 6, 0\n",
         1, "Error: In line 1 " + sector + "20000 Aborting table load\n"},
        {"a small sector above the large one", "A1B2, 0, 65536, 4096, Name, 0, C7, 20, D8, 03, 02, 6, 0\n", 1,
         "Error: In line 1 " + sector + "10000 Aborting table load\n"},
        {"a large-sector erase without a large sector",
         "A1B2, 0, 4096, 0, Name, 0, C7, 20, D8, 03, 02, 6, 0\n", 1,
         "Error: In line 1 " + sector + "0 Aborting table load\n"},
        {"a small-sector erase without a small sector",
         "A1B2, 0, 0, 65536, Name, 0, C7, 20, D8, 03, 02, 6, 0\n", 1,
         "Error: In line 1 " + sector + "0 Aborting table load\n"},
        {"an id built in", "; W25Q\nEF40, 0, 4096, 65536, Name, 0, C7, 20, D8, 03, 02, 6, 0\n", 1,
         "Error: In line 2 " + inTable + "EF40 Aborting table load\n"},
        {"the generic id", "FDFD, 0, 4096, 65536, Name, 0, C7, 20, D8, 03, 02, 6, 0\n", 1,
         "Error: In line 1 " + inTable + "FDFD Aborting table load\n"},
        {"an id twice", good + good, 1, "Error: In line 2 " + inTable + "A1B2 Aborting table load\n"},
    };
    CheckRefused(cases);
}

TEST_F(FlashTableTest, AMissingFileAndAFileThatGrewBetweenThePasses) {
    HWA_STATUS status = 0;
    (void)DebugBodies();
    EXPECT_EQ(CountGoodLines(&status), 0u);
    EXPECT_EQ(status, HWA_FILE_CANNOT_BE_OPENED);
    EXPECT_EQ(HwaEnableExternalFlashTable(), HWA_FILE_CANNOT_BE_OPENED);
    const std::vector<std::string> lines = DebugBodies();
    // One message from the counting call and one from the enabling call, which therefore gives up
    // after its first pass.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "The file can not be open\n"), 2);
    // The file is still missing here, so a status of 1 shows that the null count is refused before
    // the file is opened.
    EXPECT_EQ(_HwaLoadExternalFlashTable(nullptr, nullptr), 1u);

    // A second pass that meets more good lines than the first counted stores no more than that.
    WriteTable(std::string(kGoodLine) + "A1B3, 0, 4096, 65536, More, 0, C7, 20, D8, 03, 02, 6, 0\n");
    // Two rows are allocated but the loader is told of one; the second is a guard whose id would
    // change if the loader wrote past its limit.
    HWA_EXTERNAL_FLASH_PART rows[2] = {};
    rows[1].Id = 0x7777;
    // With a row array given, the count is an input as well: the capacity found by the first pass.
    u32 count = 1;
    EXPECT_EQ(_HwaLoadExternalFlashTable(rows, &count), HWA_FLASH_TABLE_FILE_INCORRECT);
    EXPECT_EQ(count, 1u);
    // Rows stored before the failure stay in the array, so a caller has to go by the status and
    // not by the contents.
    EXPECT_EQ(rows[0].Id, 0xA1B2);
    EXPECT_STREQ(rows[0].Name, "Test Part  ");
    EXPECT_EQ(rows[1].Id, 0x7777) << "nothing written past the capacity";
    EXPECT_NE(
        hwahost::sim::TakeDebugOutput().find("Error: In line 2 in txt file the External Flash Table:The "
                                             "second function call has a larger number of good lines\n"),
        std::string::npos);

    // A file without a single row still loads, as an empty table.
    WriteTable("; nothing yet\n");
    // Zero rows is a success and not an error, unlike a missing file.
    EXPECT_EQ(HwaEnableExternalFlashTable(), 0u);
    bool found = true;
    Find(0xA1B2, &found);
    EXPECT_FALSE(found);
}

} // namespace

// The compiled-in table's own consistency: what the erase and write code relies on of every row.
TEST(FlashPartTable, SizesAndEraseUnitsAgree) {
    // One index past the last row must give null, so the declared row count bounds the loop below
    // and nothing is read beyond the table.
    ASSERT_EQ(_HwaGetFlashPartTableRow(HWA_FLASH_PART_TABLE_ROWS), nullptr);
    std::vector<u16> ids;
    for (u32 row = 0; row < HWA_FLASH_PART_TABLE_ROWS; row++) {
        const HWA_FLASH_PART* part = _HwaGetFlashPartTableRow(row);
        ASSERT_NE(part, nullptr);
        SCOPED_TRACE(std::to_string(row) + " " + part->Name);
        // Lookups go by id alone, so a second row with the same id could not be told from the
        // first.
        EXPECT_EQ(std::count(ids.begin(), ids.end(), part->Id), 0) << "id twice";
        ids.push_back(part->Id);
        EXPECT_GT(std::strlen(part->Name), 0u);
        // Strictly less, so that the name and its terminator fit a buffer of that size.
        EXPECT_LT(std::strlen(part->Name), HWA_EXTERNAL_FLASH_NAME_SIZE);
        EXPECT_LE(part->Strategy, 2u);
        EXPECT_LE(part->Unprotect, 1u);
        const u8 enable = static_cast<u8>(part->WriteEnable);
        // The low byte is the 0x06 write enable opcode; it may be missing only in rows with
        // strategy 2.
        EXPECT_TRUE(enable == 0x06 || (enable == 0 && part->Strategy == 2));
        // The high byte is either unused or a second opcode: 0x5006 splits into 0x50 and 0x06.
        EXPECT_TRUE((part->WriteEnable >> 8) == 0 || (part->WriteEnable >> 8) == 0x50);
        // A part size is a power of two (or left to the identifier) and holds whole erase units.
        EXPECT_EQ(part->Size & (part->Size - 1), 0u);
        // The large unit of four SST rows is 0x1000A as the part data gives it; their erase loops
        // step by the 64 KB unit the commands erase.
        const bool sstLargeUnit = part->LargeSector == 0x1000A;
        for (const u32 unit : {part->SmallSector, sstLargeUnit ? 0u : part->LargeSector}) {
            if (unit != 0) {
                EXPECT_EQ(unit & (unit - 1), 0u) << unit;
                // A row without a size gets it only when a part is identified, so there is nothing
                // to compare the unit with yet.
                if (part->Size != 0) {
                    EXPECT_LE(unit, part->Size);
                    EXPECT_EQ(part->Size % unit, 0u) << unit;
                }
            }
        }
        if (part->SmallSector != 0 && part->LargeSector != 0) {
            // Strictly less: a row with a single erase unit leaves the other at 0 and does not
            // repeat the value.
            EXPECT_LT(part->SmallSector, part->LargeSector);
        }
        // The unit a region erase picks has an opcode, and a large-sector opcode has its unit.
        const u32 regionUnit = part->SmallSector != 0 ? part->SmallSector : part->LargeSector;
        const u8 regionOpcode = part->SmallSector != 0 ? part->SmallEraseOpcode : part->LargeEraseOpcode;
        // A row with neither unit has no sector erase, so its opcode may be 0.
        if (regionUnit != 0) {
            EXPECT_NE(regionOpcode, 0);
        }
        if (part->LargeEraseOpcode != 0) {
            EXPECT_NE(part->LargeSector, 0u);
        }
        // A read opcode of 0x00 is accepted beside the usual 0x03 and 0x0B, so code that uses this
        // field must expect it.
        EXPECT_TRUE(part->ReadOpcode == 0x03 || part->ReadOpcode == 0x0B || part->ReadOpcode == 0x00);
    }
}
