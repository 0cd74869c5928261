// The register-script interpreter: script files into a node's script list, and the list run against a
// gigabit port of the simulated machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "diag_nodes.h"
#include "gbe/gbe_mac.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_script.h"
#include "test_machine.h"

namespace {

using kestrup_test::DebugCapture;
using kestrup_test::DiagNodes;

// Errors and diagnostics are captured together, so a test can check both kinds of message and
// their order. The "Adding Line" messages arrive under the diagnostics bit alone, so a test that
// uses this mask also sees one for each script line added while its capture is live.
constexpr HWA_DEBUG_MASK kScriptMessages = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;

// A script line without its Next pointer, so whole lists can be compared by value. The tests fill
// rows by position, so the field order must stay as it is. In the parse tests operation 1 is read,
// 2 compare, 3 write and 4 delay; memory types 1 to 7 are csr, phy, fifo, eeprom, flash, pci and
// msix.
struct ScriptRow {
    u32 operation, memoryType, offset, value, mask, line;
    bool operator==(const ScriptRow&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print rows when a
// comparison fails. Hex mode sticks to the stream, so std::dec has to come back before the line
// number, and before the next row's operation is printed.
void PrintTo(const ScriptRow& r, std::ostream* os) {
    *os << "(" << r.operation << ", " << r.memoryType << ", 0x" << std::hex << r.offset << ", 0x" << r.value
        << ", 0x" << r.mask << std::dec << ", line " << r.line << ")";
}

// Copies the list from head to tail, so comparing the result checks order as well as content. A
// null head gives an empty vector.
std::vector<ScriptRow> ScriptRows(const TEVO_ADAPTER_NODE* node) {
    std::vector<ScriptRow> rows;
    for (const TEVO_SCRIPT_LINE* l = node->ScriptLines; l != nullptr; l = l->Next) {
        rows.push_back({l->Operation, l->MemoryType, l->Offset, l->Value, l->Mask, l->Line});
    }
    return rows;
}

// A node with no adapter: parsing touches only its script list.
struct ScriptBareNode {
    // make_unique value-initialises the node, so the script list starts out empty. The exact row
    // comparisons depend on that.
    std::unique_ptr<TEVO_ADAPTER_NODE> node = std::make_unique<TEVO_ADAPTER_NODE>();
    // The destructor body runs before the members are destroyed, so the node still exists while
    // its lines are freed.
    ~ScriptBareNode() { _TevoFreeScriptLines(node.get()); }
};

// Parses `text` as a script file.
HWA_STATUS ScriptParseText(TEVO_ADAPTER_NODE* node, const std::string& text, u32* failingLine) {
    const std::filesystem::path path = kestrup_test::ScratchDir("tevo") / "script.txt";
    kestrup_test::WriteFile(path, text);
    // On POSIX, mode "r" does not translate line ends, so a carriage return in the file reaches
    // the parser, which has to strip it itself.
    std::FILE* file = std::fopen(path.string().c_str(), "r");
    EXPECT_NE(file, nullptr);
    // An ASSERT cannot be used in a function that returns a value, so the failed open is recorded
    // by the EXPECT and then left by hand, before the parser could be given a null file.
    if (file == nullptr) {
        return HWA_FILE_CANNOT_BE_OPENED;
    }
    // The file is opened and closed here on success and on failure alike. failingLine is handed on
    // as given and may be null.
    const HWA_STATUS status = _TevoParseRegisterScript(node, file, failingLine);
    std::fclose(file);
    return status;
}

// ---- parsing
// ---------------------------------------------------------------------------------------------------

TEST(ScriptParse, EachLineFormBecomesItsScriptLine) {
    struct Case {
        const char* text;
        ScriptRow row;
    };
    // Without a mask field the mask is 0xFFFFFFFF. Offsets, values and masks are hexadecimal with
    // or without 0x, so "3f" is 0x3F and "10" is 0x10, while a delay is decimal and goes in the
    // value field. The word before the mask is not checked ("anything 0f" gives mask 0xF), and
    // words after the mask are ignored. Leading zeros do not count against the 32-bit limit, so
    // 0x00000000FFFFFFFF is accepted.
    const Case cases[] = {
        {"write csr 0x5800 0x12345678", {3, 1, 0x5800, 0x12345678, 0xFFFFFFFF, 1}},
        {"compare csr 0x5800 0x00005678 mask 0x0000FFFF", {2, 1, 0x5800, 0x5678, 0xFFFF, 1}},
        {"read phy 0x00000001 0", {1, 2, 0x1, 0, 0xFFFFFFFF, 1}},
        {"delay 1000", {4, 1, 0, 1000, 0xFFFFFFFF, 1}},
        {"delay 250\r\n", {4, 1, 0, 250, 0xFFFFFFFF, 1}},
        {"delay 0x10", {4, 1, 0, 0, 0xFFFFFFFF, 1}}, // decimal: stops at the 'x'
        {"delay 10000000", {4, 1, 0, TEVO_SCRIPT_MAX_DELAY_US, 0xFFFFFFFF, 1}},
        {"delay -0", {4, 1, 0, 0, 0xFFFFFFFF, 1}},
        {"delay abc", {4, 1, 0, 0, 0xFFFFFFFF, 1}},
        {"write\teeprom\t3f\tBEEF", {3, 4, 0x3F, 0xBEEF, 0xFFFFFFFF, 1}},
        {"compare flash 10 0x5a anything 0f", {2, 5, 0x10, 0x5A, 0xF, 1}},
        {"read fifo 7 0", {1, 3, 7, 0, 0xFFFFFFFF, 1}},
        {"read pci 0 0", {1, 6, 0, 0, 0xFFFFFFFF, 1}},
        {"read msix 0 0", {1, 7, 0, 0, 0xFFFFFFFF, 1}},
        {"write csr 0xFFFFFFFF 0x00000000FFFFFFFF", {3, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 1}},
        {"compare csr 1 2 mask 3 and more words", {2, 1, 1, 2, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Parsing appends, so each case needs its own node to end up with exactly one row.
        ScriptBareNode bare;
        // An arbitrary preset: still finding 77 afterwards shows that a successful parse does not
        // write the failing line.
        u32 failing = 77;
        EXPECT_EQ(ScriptParseText(bare.node.get(), std::string(c.text) + "\n", &failing), 0u);
        EXPECT_EQ(failing, 77u);
        EXPECT_EQ(ScriptRows(bare.node.get()), std::vector<ScriptRow>{c.row});
    }
}

// Line numbers are those of the file and not of the list: the first four lines add nothing, so the
// first row carries number 5.
TEST(ScriptParse, CommentsBlankAndIndentedLinesAreSkippedButCounted) {
    ScriptBareNode bare;
    DebugCapture capture(kScriptMessages);
    const std::string text = "# set up\n"
                             "\n"
                             " write csr 0x5800 0x1\n" // indented: skipped
                             "\r\n"
                             "write csr 0x5800 0x12345678\n"
                             "delay 5"; // no line end at the end of the file
    // A null failing-line pointer is accepted here.
    EXPECT_EQ(ScriptParseText(bare.node.get(), text, nullptr), 0u);
    EXPECT_EQ(ScriptRows(bare.node.get()), (std::vector<ScriptRow>{{3, 1, 0x5800, 0x12345678, 0xFFFFFFFF, 5},
                                                                   {4, 1, 0, 5, 0xFFFFFFFF, 6}}));
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{"Adding Line   5) 3, 1, 0x5800, 0x12345678, Mask 0xffffffff",
                                        "Adding Line   6) 4, 1, 0x0, 0x5, Mask 0xffffffff"}));

    // Parsing appends to what the list holds.
    EXPECT_EQ(ScriptParseText(bare.node.get(), "read csr 8 0\n", nullptr), 0u);
    EXPECT_EQ(ScriptRows(bare.node.get()).size(), 3u);
}

TEST(ScriptParse, ABadLineEndsTheParseAtItsNumberAndKeepsTheLinesBefore) {
    // With the '#' in front, this word makes a line one character over the limit. The expected
    // message quotes just those characters and leaves out the " write csr 1 2" that follows them
    // on the same line.
    const std::string longWord(TEVO_SCRIPT_MAX_LINE, 'x');
    struct Case {
        std::string text;
        u32 line;    // the failing line
        size_t kept; // lines in the list afterwards
        // Empty where the parser refuses the line without saying anything.
        std::string message;
    };
    // Commands and memory types are case-sensitive. An unrecognised word gets its own message,
    // while a wrong field count, an oversized word or a delay out of range gives the general one.
    // "writewrite" therefore counts as a syntax error and not as an unknown command. A leading
    // space makes a line skipped, but a line holding only a tab is an error.
    const std::vector<Case> cases = {
        {"write csr 1 2\nwrite csr 0x5800\n", 2, 1, "General syntax error at line 2: 'write csr 0x5800'"},
        {"compare csr 1 2 mask\n", 1, 0, "General syntax error at line 1: 'compare csr 1 2 mask'"},
        {"#\nwrite csr 1 2\nread csr 1 0\nfrob csr 1 2\nwrite csr 1 2\n", 4, 2,
         "Unknown command 'frob' at line 4"},
        {"Write csr 1 2\n", 1, 0, "Unknown command 'Write' at line 1"},
        {"wait 10\n", 1, 0, "Unknown command 'wait' at line 1"},
        {"write dram 1 2\n", 1, 0, "Unknown memory type 'dram' at line 1"},
        {"write CSR 1 2\n", 1, 0, "Unknown memory type 'CSR' at line 1"},
        {"delay 10 20\n", 1, 0, "General syntax error at line 1: 'delay 10 20'"},
        // A negative delay would wrap to more than an hour; ten seconds is the longest.
        {"delay 5\ndelay -5\n", 2, 1, "General syntax error at line 2: 'delay -5'"},
        {"delay -16\r\n", 1, 0, "General syntax error at line 1: 'delay -16'"},
        {"delay 10000001\n", 1, 0, "General syntax error at line 1: 'delay 10000001'"},
        {"delay 99999999\n", 1, 0, "General syntax error at line 1: 'delay 99999999'"},
        {"\t\n", 1, 0, "General syntax error at line 1: '\t'"},
        {"write csr 1 2\nread\n", 2, 1, ""}, // one field: refused without a message
        // Too long for a word or a 32-bit number: refused whole, never read on as the next field.
        {"compare csr 0x10 0x3 xxxxxxxxabcd 0x3\n", 1, 0,
         "General syntax error at line 1: 'compare csr 0x10 0x3 xxxxxxxxabcd 0x3'"},
        {"writewrite csr 1 2\n", 1, 0, "General syntax error at line 1: 'writewrite csr 1 2'"},
        {"write csr 0x100000000 1\n", 1, 0, "General syntax error at line 1: 'write csr 0x100000000 1'"},
        // A line longer than the longest accepted, even a comment, is refused rather than cut into lines.
        {"write csr 1 2\n#" + longWord + " write csr 1 2\nwrite csr 1 2\n", 2, 1,
         "General syntax error at line 2: '#" + longWord + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBareNode bare;
        DebugCapture capture(kScriptMessages);
        // Line numbers start at 1, so a preset of 0 cannot pass for a reported line.
        u32 failing = 0;
        EXPECT_EQ(ScriptParseText(bare.node.get(), c.text, &failing), TEVO_STATUS_SCRIPT_SYNTAX_ERROR);
        EXPECT_EQ(failing, c.line);
        EXPECT_EQ(ScriptRows(bare.node.get()).size(), c.kept);
        // The good lines before the bad one log "Adding Line" messages, which are filtered out by
        // prefix so that only the complaint remains.
        std::vector<std::string> errors;
        for (const std::string& l : capture.Lines()) {
            if (l.rfind("Adding Line", 0) != 0) {
                errors.push_back(l);
            }
        }
        // Comparing the whole vector also proves that there is a single message: nothing after the
        // first bad line is parsed or reported.
        EXPECT_EQ(errors,
                  c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    }
}

TEST(ScriptParse, TheLongestAcceptedLineIsRead) {
    ScriptBareNode bare;
    std::string line = "write csr 1 2";
    // Padding with spaces brings the line to exactly the limit without adding a field. The line
    // end is not counted, whether it is "\r\n" or "\n".
    line.resize(TEVO_SCRIPT_MAX_LINE, ' ');
    u32 failing = 0;
    EXPECT_EQ(ScriptParseText(bare.node.get(), line + "\r\n" + line + "\nread csr 1 0\n", &failing), 0u);
    EXPECT_EQ(ScriptRows(bare.node.get()).size(), 3u);
    // Number 3 shows that the two full-length lines before it were each counted once and not
    // split.
    EXPECT_EQ(ScriptRows(bare.node.get())[2].line, 3u);

    ScriptBareNode other;
    // One more space takes the line over the limit, and it is refused although its fields are
    // unchanged.
    EXPECT_EQ(ScriptParseText(other.node.get(), line + " \n", &failing), TEVO_STATUS_SCRIPT_SYNTAX_ERROR);
    EXPECT_EQ(failing, 1u);
}

// The line number is a label stored as given: 0 and then 12 are accepted, and the order in the
// list comes from the order of the calls alone.
TEST(ScriptParse, LinesAddedInCodeGoToTheTail) {
    ScriptBareNode bare;
    DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(_TevoAddScriptLine(bare.node.get(), 3, 1, 0x5800, 0x5A5A5A5A, 0xFFFFFFFF, 0), 0u);
    EXPECT_EQ(_TevoAddScriptLine(bare.node.get(), 2, 1, 0x5800, 0x5A5A5A5A, 0x0000FFFF, 12), 0u);
    EXPECT_EQ(ScriptRows(bare.node.get()), (std::vector<ScriptRow>{{3, 1, 0x5800, 0x5A5A5A5A, 0xFFFFFFFF, 0},
                                                                   {2, 1, 0x5800, 0x5A5A5A5A, 0xFFFF, 12}}));
    // The line number is padded to three places. Operation and memory type print in decimal, the
    // rest in hexadecimal.
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{"Adding Line   0) 3, 1, 0x5800, 0x5a5a5a5a, Mask 0xffffffff",
                                        "Adding Line  12) 2, 1, 0x5800, 0x5a5a5a5a, Mask 0xffff"}));
    EXPECT_EQ(_TevoFreeScriptLines(bare.node.get()), 0u);
    // The head must be null after the free, because the destructor of ScriptBareNode frees the
    // same list again and has to find it empty.
    EXPECT_EQ(bare.node->ScriptLines, nullptr);
}

// ---- masked bits
// ---------------------------------------------------------------------------------------------------

TEST(ScriptBits, MaskedCompareLooksOnlyAtMaskedBitsBelowTheWidth) {
    struct Case {
        u32 read, expected, mask, width;
        bool equal;
        const char* message;
    };
    // For 0x1 against 0x3 under mask 0x3, bit 0 agrees and bit 1 differs, so the message names bit
    // 1. 0x12 and 0x13 differ only in bit 0, which mask 0xFE leaves out. With a mask of 0 no bit
    // is compared, so any two values count as equal.
    const Case cases[] = {
        {0xFFFFFFF3, 0x3, 0x3, 32, true, nullptr},
        {0x1, 0x3, 0x3, 32, false, "Bit 1 mismatch error"},
        {0x0, 0x80000000, 0x80000000, 32, false, "Bit 31 mismatch error"},
        {0x0, 0x10000, 0xFFFFFFFF, 16, true, nullptr}, // bit 16 is above a 16-bit location
        {0x12, 0x13, 0xFE, 8, true, nullptr},
        {0x0, 0xFF, 0x0, 32, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.read << " " << c.expected << " " << c.mask);
        DebugCapture capture(kScriptMessages);
        EXPECT_EQ(_TevoCompareMaskedBits(c.read, c.expected, c.mask, c.width), c.equal ? TRUE : FALSE);
        EXPECT_EQ(capture.Lines(),
                  c.message != nullptr ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    }
}

// The arguments are the old value, the new value, the mask and the width in bits. Bits under the
// mask come from the new value and the others from the old, and then everything above the width is
// dropped. So 0xFFFF with bit 9 replaced by 0 gives 0xFDFF, and an all-ones value at width 8 gives
// 0xFF.
TEST(ScriptBits, CombineTakesTheNewBitsUnderTheMaskAndNothingAboveTheWidth) {
    EXPECT_EQ(_TevoCombineMaskedBits(0x1234, 0x0200, 0x0200, 16), 0x1234u | 0x0200u);
    EXPECT_EQ(_TevoCombineMaskedBits(0xFFFF, 0x0000, 0x0200, 16), 0xFDFFu);
    EXPECT_EQ(_TevoCombineMaskedBits(0xFFFFFFFF, 0xFFFFFFFF, 0x0F, 8), 0xFFu);
    EXPECT_EQ(_TevoCombineMaskedBits(0xAAAA0000, 0x5555FFFF, 0xFFFF0000, 32), 0x55550000u);
}

// ---- running on a gigabit port
// ---------------------------------------------------------------------------------------

class ScriptRunTest : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use node
        // without checking it.
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        node = nodes.Node(0);
        ASSERT_NE(node, nullptr);
    }
    // TearDown runs before the fixture's members are destroyed, so the lines are freed while nodes
    // still exists.
    void TearDown() override { _TevoFreeScriptLines(node); }

    // Each call appends, so the order of the calls is the order of the run; line only labels
    // messages and the reported failure. The ASSERT leaves this helper but not the calling test.
    void Add(u32 operation, u32 memoryType, u32 offset, u32 value, u32 mask, u32 line) {
        ASSERT_EQ(_TevoAddScriptLine(node, operation, memoryType, offset, value, mask, line), 0u);
    }
    HWA_STATUS Run() {
        // The preset lets a test tell an output the interpreter wrote from one it left alone, and
        // stops results of an earlier run from being taken for new ones.
        failingOffset = failingLine = valueRead = 0xEEEEEEEE;
        return _TevoExecuteRegisterScript(node, &failingOffset, &valueRead, &failingLine);
    }
    // Reads the register directly and not through a script, so what a script did can be checked
    // independently of the interpreter.
    u32 Csr(u32 offset) {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(node->AdapterHandle, offset, &value), 0u);
        return value;
    }
    u16 Phy(u32 reg) {
        u16 value = 0;
        EXPECT_EQ(HwaReadPhyRegister16Ex(node->AdapterHandle, 0, reg, &value), 0u);
        return value;
    }

    DiagNodes nodes = DiagNodes::Looped();
    TEVO_ADAPTER_NODE* node = nullptr;
    u32 failingOffset = 0, failingLine = 0, valueRead = 0;
};

// A register whose 32 bits all hold what is written: the first multicast table entry.
constexpr u32 kScriptCsr = hwasim::gbe::reg::kMta;
// A PHY register with bits that hold what is written: the clause-22 1000BASE-T control register.
constexpr u32 kScriptPhy = 9;

TEST_F(ScriptRunTest, AMaskedCompareJudgesOnlyTheMaskedBits) {
    Add(TEVO_SCRIPT_OP_WRITE, TEVO_SCRIPT_MEM_CSR, kScriptCsr, 0xFFFFFFF3, TEVO_SCRIPT_NO_MASK, 1);
    // Only the low two bits are judged: 0xFFFFFFF3 & 0x3 is 0x3, so the compare passes although
    // the full values differ.
    Add(TEVO_SCRIPT_OP_COMPARE, TEVO_SCRIPT_MEM_CSR, kScriptCsr, 0x3, 0x3, 2);
    // The capture starts after the lines were added, so it holds only what the run says.
    DebugCapture capture(kScriptMessages);
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(failingLine, 0xEEEEEEEEu); // untouched on success
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{"Line 1: Wrote CSR offset 0x5200 = 0xfffffff3",
                                        "Line 2: Comparing value 0xfffffff3 against 0x3 from CSR "
                                        "register 0x5200...",
                                        "PASS"}));

    // This frees the list only. The capture is still live, so adding the next lines logs into it
    // and it has to be drained before the second run.
    _TevoFreeScriptLines(node);
    Add(TEVO_SCRIPT_OP_WRITE, TEVO_SCRIPT_MEM_CSR, kScriptCsr, 0x1, TEVO_SCRIPT_NO_MASK, 1);
    Add(TEVO_SCRIPT_OP_COMPARE, TEVO_SCRIPT_MEM_CSR, kScriptCsr, 0x3, 0x3, 2);
    Add(TEVO_SCRIPT_OP_WRITE, TEVO_SCRIPT_MEM_CSR, kScriptCsr, 0x77, TEVO_SCRIPT_NO_MASK, 3);
    (void)capture.Lines(); // drops the "Adding Line" messages
    EXPECT_EQ(Run(), TEVO_STATUS_REGISTER_TEST_FAILED);
    EXPECT_EQ(failingOffset, kScriptCsr);
    EXPECT_EQ(valueRead, 0x1u);
    EXPECT_EQ(failingLine, 2u);
    EXPECT_EQ(Csr(kScriptCsr), 0x1u); // the write after the failing compare never ran
    EXPECT_EQ(
        capture.Lines(),
        (std::vector<std::string>{"Line 1: Wrote CSR offset 0x5200 = 0x1",
                                  "Line 2: Comparing value 0x1 against 0x3 from CSR register "
                                  "0x5200...",
                                  "Bit 1 mismatch error", "Line 2: Compare failed! Read 0x1. Expected 0x3"}));
    // The run changed nothing in the list: it fails the same way again.
    EXPECT_EQ(Run(), TEVO_STATUS_REGISTER_TEST_FAILED);
    EXPECT_EQ(failingLine, 2u);
    // All three output pointers may be null, even when the run fails and has something to report.
    EXPECT_EQ(_TevoExecuteRegisterScript(node, nullptr, nullptr, nullptr), TEVO_STATUS_REGISTER_TEST_FAILED);
}

TEST_F(ScriptRunTest, AMaskedPhyWriteKeepsTheOtherBits) {
    // The bit is cleared beforehand so that the script's write has something to change; otherwise
    // a write that did nothing could pass.
    const u16 before = static_cast<u16>(Phy(kScriptPhy) & ~0x0200u);
    ASSERT_EQ(HwaWritePhyRegister16Ex(node->AdapterHandle, 0, kScriptPhy, before), 0u);
    Add(TEVO_SCRIPT_OP_WRITE, TEVO_SCRIPT_MEM_PHY, kScriptPhy, 0x0200, 0x0200, 1);
    DebugCapture capture(kScriptMessages);
    EXPECT_EQ(Run(), 0u);
    const u16 after = Phy(kScriptPhy);
    // The write reads the register, replaces the masked bit and writes the result back, so the
    // other bits must be what they were.
    EXPECT_EQ(after, before | 0x0200);
    char expected[64];
    // The message shows the combined register value and not the script's 0x0200, so the expected
    // text has to be built from what was read back.
    std::snprintf(expected, sizeof(expected), "Line 1: Wrote PHY offset 0x9 = 0x%x", after);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{expected});

    // Clearing it again through a compare of the bit alone.
    _TevoFreeScriptLines(node);
    Add(TEVO_SCRIPT_OP_WRITE, TEVO_SCRIPT_MEM_PHY, kScriptPhy, 0, 0x0200, 1);
    Add(TEVO_SCRIPT_OP_COMPARE, TEVO_SCRIPT_MEM_PHY, kScriptPhy, 0, 0x0200, 2);
    // The full compare shows that setting and then clearing the bit left the register at its
    // starting value, with no neighbouring bit disturbed.
    Add(TEVO_SCRIPT_OP_COMPARE, TEVO_SCRIPT_MEM_PHY, kScriptPhy, before, TEVO_SCRIPT_NO_MASK, 3);
    EXPECT_EQ(Run(), 0u);
}

TEST_F(ScriptRunTest, AnUnmaskedCompareOfANarrowLocationComparesAll32Bits) {
    u16 word = 0;
    ASSERT_EQ(HwaReadEeprom16(node->AdapterHandle, 1, &word), 0u);
    Add(TEVO_SCRIPT_OP_COMPARE, TEVO_SCRIPT_MEM_EEPROM, 1, word, TEVO_SCRIPT_NO_MASK, 1);
    EXPECT_EQ(Run(), 0u);
    _TevoFreeScriptLines(node);
    // If the word were 0x1234, this would compare 0x1234 with 0x11234 and fail on bit 16.
    // _TevoCompareMaskedBits ignores bits above the width, so an unmasked compare cannot rest on
    // it with a width of 16.
    Add(TEVO_SCRIPT_OP_COMPARE, TEVO_SCRIPT_MEM_EEPROM, 1, 0x10000u | word, TEVO_SCRIPT_NO_MASK, 1);
    EXPECT_EQ(Run(), TEVO_STATUS_REGISTER_TEST_FAILED);
    EXPECT_EQ(valueRead, word);
    // Masked, the bits above the word's 16 do not count.
    _TevoFreeScriptLines(node);
    // Any mask other than TEVO_SCRIPT_NO_MASK limits the compare to the location's width. This one
    // leaves out only bit 0, so bit 16 is under the mask and still does not count.
    Add(TEVO_SCRIPT_OP_COMPARE, TEVO_SCRIPT_MEM_EEPROM, 1, 0x10000u | word, 0xFFFFFFFE, 1);
    EXPECT_EQ(Run(), 0u);
}

// One value is held from line to line during a run, and several of these compares pass only
// because of what an earlier line left in it. Reordering or removing lines can therefore change
// what the later ones prove.
TEST_F(ScriptRunTest, EachMemoryTypeReachesItsLocation) {
    // The port has no flash: its read fails, and a failed narrow read gives 0 rather than what the
    // line before left.
    u8 flashByte = 0;
    ASSERT_NE(HwaReadFlash8(node->AdapterHandle, 0, &flashByte), 0u);
    // The first dword of PCI configuration space has the device ID in its upper half and the
    // vendor ID in its lower half: 0x1234 and 0xABCD would give 0x1234ABCD.
    const u32 pciId = static_cast<u32>(node->PciDevice.DeviceId) << 16 | node->PciDevice.VendorId;

    Add(TEVO_SCRIPT_OP_COMPARE, TEVO_SCRIPT_MEM_PCI, 0, pciId, TEVO_SCRIPT_NO_MASK, 1);
    // The PCI compare before it left a nonzero ID in the held value, so a compare with 0 passes
    // only if the failed flash read resets that value.
    Add(TEVO_SCRIPT_OP_COMPARE, TEVO_SCRIPT_MEM_FLASH, 0, 0, TEVO_SCRIPT_NO_MASK, 2);
    Add(TEVO_SCRIPT_OP_WRITE, TEVO_SCRIPT_MEM_FIFO, 5, 0xA5A5A5A5, TEVO_SCRIPT_NO_MASK, 3);
    Add(TEVO_SCRIPT_OP_COMPARE, TEVO_SCRIPT_MEM_FIFO, 5, 0xA5A5A5A5, TEVO_SCRIPT_NO_MASK, 4);
    // Only the low half is replaced: 0xA5A5A5A5 becomes 0xA5A55A5A, which the next line checks in
    // full.
    Add(TEVO_SCRIPT_OP_WRITE, TEVO_SCRIPT_MEM_FIFO, 5, 0x5A5A5A5A, 0x0000FFFF, 5);
    Add(TEVO_SCRIPT_OP_COMPARE, TEVO_SCRIPT_MEM_FIFO, 5, 0xA5A55A5A, TEVO_SCRIPT_NO_MASK, 6);
    // msix reaches nothing: its compare judges the value the last read left.
    Add(TEVO_SCRIPT_OP_COMPARE, TEVO_SCRIPT_MEM_MSIX, 0, 0xA5A55A5A, TEVO_SCRIPT_NO_MASK, 7);
    Add(TEVO_SCRIPT_OP_READ, TEVO_SCRIPT_MEM_PCI, 0, 0, TEVO_SCRIPT_NO_MASK, 8);
    Add(9, TEVO_SCRIPT_MEM_CSR, 0, 0, TEVO_SCRIPT_NO_MASK, 9); // unknown operation: said and passed over
    Add(TEVO_SCRIPT_OP_COMPARE, 12, 0, pciId, TEVO_SCRIPT_NO_MASK, 10);
    DebugCapture capture(kScriptMessages);
    EXPECT_EQ(Run(), 0u) << failingLine;
    const std::vector<std::string> lines = capture.Lines();
    // Guards the size() - 2 index below, which would wrap around on a shorter list.
    ASSERT_GE(lines.size(), 3u);
    char read[96];
    std::snprintf(read, sizeof(read), "Line 8: Read 0x%x from PCI register 0x0", pciId);
    EXPECT_NE(std::find(lines.begin(), lines.end(), read), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Line 9: Unknown operation 9"), lines.end());
    // A passing compare logs its "Comparing" message and then "PASS", so the last compare's
    // description is the second message from the end.
    EXPECT_TRUE(kestrup_test::Contains(lines[lines.size() - 2], "from Unknown register 0x0..."));

    // A PCI dword outside the configuration space reads nothing and so keeps the value held.
    _TevoFreeScriptLines(node);
    Add(TEVO_SCRIPT_OP_READ, TEVO_SCRIPT_MEM_PCI, 0, 0, TEVO_SCRIPT_NO_MASK, 1);
    // The offset counts dwords: 64 times 4 is 256, the first byte past a 256-byte configuration
    // space.
    Add(TEVO_SCRIPT_OP_COMPARE, TEVO_SCRIPT_MEM_PCI, 64, pciId, TEVO_SCRIPT_NO_MASK, 2);
    EXPECT_EQ(Run(), 0u);
}

TEST_F(ScriptRunTest, ADelayWaitsItsMicrosecondsOfVirtualTime) {
    Add(TEVO_SCRIPT_OP_DELAY, TEVO_SCRIPT_MEM_CSR, 0, 250000, TEVO_SCRIPT_NO_MASK, 1);
    DebugCapture capture(kScriptMessages);
    const u64 start = HwaGetTimeStamp();
    EXPECT_EQ(Run(), 0u);
    // 250000 microseconds are 250 milliseconds. The check sets only a lower bound, because the run
    // may take longer than the delay itself.
    EXPECT_GE(HwaGetTimeStamp() - start, 250 * HwaGetTimeStampsPerMillisecond());
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Line 1: Delay 250000 microseconds"});
}

// The API's entry: a script file in the current directory, parsed and run.
TEST_F(ScriptRunTest, AScriptFileInTheCurrentDirectoryRuns) {
    const std::filesystem::path dir = kestrup_test::ScratchDir("tevo");
    const std::filesystem::path previous = std::filesystem::current_path();
    // The scripts are opened by bare name, so the current directory has to be the scratch one. It
    // belongs to the whole process and is put back before any result is checked.
    std::filesystem::current_path(dir);
    kestrup_test::WriteFile("regs.txt", "# multicast table entry 0\n"
                                        "write csr 0x5200 0x12345678\n"
                                        "compare csr 0x5200 0x00005678 mask 0x0000FFFF\n"
                                        "delay 10\n"
                                        "compare csr 0x5200 0x12345679\n");
    // The second line lacks its value, so the load fails after the first line is already in the
    // list.
    kestrup_test::WriteFile("bad.txt", "write csr 0x5200 0x1\nwrite csr 0x5200\n");
    u32 line = 0;
    u32 offset = 0;
    u32 value = 0;
    const HWA_STATUS status = TevoRunRegisterScript(node, "regs.txt", &offset, &value, &line);
    // Runs after the first script so that the list still holds that script's lines when the load
    // begins.
    const HWA_STATUS bad = TevoLoadRegisterScript(node, "bad.txt", &failingLine);
    std::filesystem::current_path(previous);

    EXPECT_EQ(status, TEVO_STATUS_REGISTER_TEST_FAILED);
    EXPECT_EQ(line, 5u);
    EXPECT_EQ(offset, 0x5200u);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(bad, TEVO_STATUS_SCRIPT_SYNTAX_ERROR);
    EXPECT_EQ(failingLine, 2u);
    // Loading freed the old lines first: only the good line of the bad file is left.
    EXPECT_EQ(ScriptRows(node), (std::vector<ScriptRow>{{3, 1, 0x5200, 0x1, 0xFFFFFFFF, 1}}));
}

} // namespace
