// The pattern and register-table tests on a gigabit node: the block pattern test, the device and PHY
// register tables and the packet-buffer (FIFO) test, against the model's registers, PHY and packet
// buffer, with the model's stuck-bit and bad-read knobs as the faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "gbe/gbe_mac.h"
#include "hwasim/machine.h"
#include "hwamactypes.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_frame.h"
#include "tevodiag_pattern.h"
#include "test_machine.h"

namespace {

using hwasim::gbe::GbeMacModel;
using kestrup_test::DebugCapture;
using kestrup_test::DiagNodes;
using kestrup_test::DiagNodesSeedRandom;

constexpr HWA_STATUS kPatternRegisterTestFailed = 0xC86B8001u;
constexpr HWA_STATUS kPatternFifoTestFailed = 0xC86B8009u;
// Eight registers of the multicast table: plain 32-bit storage on every gigabit model.
constexpr u32 kPatternBlock = hwasim::gbe::reg::kMta;
constexpr u32 kPatternBlockCount = 8;
// The clause-22 auto-negotiation advertisement register, page 0: storage, 0x0DE1 at power-on.
constexpr u32 kPatternPhyAdvertisement = 4;

class PatternTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(nodes_.ok()) << nodes_.error();
        node_ = nodes_.Node(0);
        ASSERT_NE(node_, nullptr);
    }
    GbeMacModel& Model() { return dynamic_cast<GbeMacModel&>(*DiagNodes::Machine().model(nodes_.Port(0))); }
    u32 Peek(u32 offset) { return Model().peek(offset); }

    DiagNodes nodes_ = DiagNodes::Looped();
    TEVO_ADAPTER_NODE* node_ = nullptr;
    s32 stop_ = 0;
};

std::vector<std::string> PatternLinesWith(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

// The random pattern as the tests make it from two draws.
u32 PatternExpectedRandom() {
    const auto scaled = [] {
        const float product = 65535.0f * static_cast<float>(std::rand() & 0x7FFF);
        return static_cast<u32>(static_cast<double>(product) / 32768.0);
    };
    const u32 high = scaled();
    return (high << 16) | scaled();
}

std::string PatternHex(u32 value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

std::string PatternHex16(u32 value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04x", value);
    return text;
}

// A table row: offset, read mask, expected value, write first, write mask, write value, delay, passed.
TEVO_REGISTER_TEST_ENTRY PatternRow(u32 offset, u32 readMask, u32 expected, BOOLEAN writeFirst, u32 writeMask,
                                    u32 writeValue, u16 delay, BOOLEAN passed) {
    TEVO_REGISTER_TEST_ENTRY row{};
    row.Offset = offset;
    row.ReadMask = readMask;
    row.ExpectedValue = expected;
    row.WriteMask = writeMask;
    row.WriteValue = writeValue;
    row.Delay = delay;
    row.WriteFirst = writeFirst;
    row.Passed = passed;
    return row;
}

// ---- block pattern test -----------------------------------------------------------------------------------

TEST_F(PatternTest, BlockPatternPassesOnStorageAndRenewsTheRandomPattern) {
    DiagNodesSeedRandom(1700000000);
    DebugCapture capture(TEVO_DEBUG_TEST_TRACE);
    EXPECT_EQ(_TevoBlockMemoryPatternTest(node_, kPatternBlock, 0xFFFFFFFFu, 0xFFFFFFFFu, kPatternBlockCount,
                                          &stop_),
              0u);
    const std::vector<std::string> passes =
        PatternLinesWith(capture.Lines(), "Running pattern test with pattern");
    ASSERT_EQ(passes.size(), 50u);
    EXPECT_NE(passes[0].find("0x5a5a5a5a"), std::string::npos);
    EXPECT_NE(passes[1].find("0xa5a5a5a5"), std::string::npos);
    EXPECT_NE(passes[3].find("0x00000000"), std::string::npos);
    EXPECT_NE(passes[49].find("0xffffffff"), std::string::npos);
    // The third pattern of each cycle is drawn afresh from the generator, high half first.
    DiagNodesSeedRandom(1700000000);
    const u32 first = PatternExpectedRandom();
    const u32 second = PatternExpectedRandom();
    EXPECT_NE(passes[2].find(PatternHex(first)), std::string::npos) << passes[2];
    EXPECT_NE(passes[7].find(PatternHex(second)), std::string::npos) << passes[7];
    for (u32 i = 0; i < kPatternBlockCount; i++) {
        EXPECT_EQ(Peek(kPatternBlock + 4 * i), 0xFFFFFFFFu) << "the last pass writes all ones";
    }
}

TEST_F(PatternTest, BlockPatternStopsAtTheFirstPassWithMismatches) {
    struct Case {
        const char* name;
        u32 compareMask;
        u32 writeMask;
        u32 stuckOnes;
        u32 expected;
        size_t passes;
    } const cases[] = {
        // Registers keep all 32 bits: the bits outside the compare mask do not read back as 0.
        {"compare mask narrower than the register", 0xFFFF0000u, 0xFFFFFFFFu, 0, kPatternBlockCount, 1},
        // The write mask takes bits out of the pattern; what is written reads back.
        {"write mask", 0xFFFFFFFFu, 0x0000FFFFu, 0, 0, 50},
        // Bit 0 of the third register reads 1: the first pattern has it clear.
        {"stuck bit", 0xFFFFFFFFu, 0xFFFFFFFFu, 0x1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model().knobs().stuckRegister = kPatternBlock + 8;
        Model().knobs().stuckOnes = c.stuckOnes;
        DebugCapture capture(TEVO_DEBUG_TEST_TRACE | TEVO_DEBUG_TEST_ERRORS);
        EXPECT_EQ(_TevoBlockMemoryPatternTest(node_, kPatternBlock, c.compareMask, c.writeMask,
                                              kPatternBlockCount, &stop_),
                  c.expected);
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_EQ(PatternLinesWith(lines, "Running pattern test").size(), c.passes);
        if (c.expected != 0) {
            EXPECT_EQ(PatternLinesWith(lines, "Error count at ").size(), 1u);
            EXPECT_EQ(PatternLinesWith(lines, "Error occurred at address: ").size(), c.expected)
                << "every register is visited";
        }
    }
    Model().knobs().stuckOnes = 0;
}

TEST_F(PatternTest, BlockTestReportsTheFailingAddress) {
    Model().knobs().stuckRegister = kPatternBlock + 12;
    Model().knobs().stuckZeros = 0x80000000u;
    DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);
    EXPECT_EQ(_TevoBlockMemoryTest(node_, kPatternBlock, 0xF0000001u, 0xFFFFFFFFu, 4, 4, &stop_), 1u);
    const std::vector<std::string> lines = capture.Lines();
    const std::vector<std::string> expected = {
        "_TevoBlockMemoryTest:",
        "Error occurred at address: 520C",
        "Index:  3",
        "StartValue:  F0000001",
        "PatternMask: FFFFFFFF",
        "ReadValue:   70000001",
        "(StartValue & PatternMask): F0000001",
    };
    EXPECT_EQ(lines, expected);
    // A stride of 8 visits every other register; a raised stop flag visits none.
    EXPECT_EQ(_TevoBlockMemoryTest(node_, kPatternBlock, 0x12345678u, 0xFFFFFFFFu, 2, 8, &stop_), 0u);
    EXPECT_EQ(Peek(kPatternBlock + 8), 0x12345678u);
    EXPECT_NE(Peek(kPatternBlock + 4), 0x12345678u);
    stop_ = 1;
    EXPECT_EQ(_TevoBlockMemoryTest(node_, kPatternBlock, 0, 0xFFFFFFFFu, 4, 4, &stop_), 0u);
    EXPECT_EQ(_TevoBlockMemoryPatternTest(node_, kPatternBlock, 0xFFFFFFFFu, 0xFFFFFFFFu, 4, &stop_), 0u);
    EXPECT_EQ(Peek(kPatternBlock), 0x12345678u) << "nothing written once the flag is up";
    Model().knobs().stuckZeros = 0;
}

// ---- register table ---------------------------------------------------------------------------------------

TEST_F(PatternTest, RegisterTableWritesChecksAndReportsTheStuckOffset) {
    TEVO_REGISTER_TEST_ENTRY table[] = {
        // Write value 0 stands for the read mask: (0x00FF00FF AND 0x0000FFFF) is written.
        PatternRow(kPatternBlock, 0x00FF00FFu, 0x000000FFu, TRUE, 0x0000FFFFu, 0, 10, 0),
        PatternRow(kPatternBlock + 4, 0xFFFFFFFFu, 0xA5A5A5A5u, TRUE, 0xFFFFFFFFu, 0xA5A5A5A5u, 0, 0),
        PatternRow(kPatternBlock + 8, 0x0000FFFFu, 0x00001234u, FALSE, 0, 0, 0, 0),
    };
    (void)HwaWriteMacRegister32(node_->AdapterHandle, kPatternBlock + 8, 0xABCD1234u);
    Model().knobs().stuckRegister = kPatternBlock + 4;
    Model().knobs().stuckZeros = 0x00000100u;
    DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);
    EXPECT_EQ(_TevoGenericTestRegisterTable(node_, table, 3, &stop_), kPatternRegisterTestFailed);
    EXPECT_EQ(Peek(kPatternBlock), 0x000000FFu);
    EXPECT_EQ(table[0].Passed, TRUE);
    EXPECT_EQ(table[1].Passed, FALSE);
    EXPECT_EQ(table[1].ValueRead, 0xA5A5A4A5u);
    EXPECT_EQ(table[2].Passed, TRUE) << "the walk goes on after a failing row";
    EXPECT_EQ(table[2].ValueRead, 0xABCD1234u);
    const std::vector<std::string> expected = {"Offset 0x00005204 not expected value. Expected/Masked = "
                                               "0xa5a5a5a5/0xa5a5a4a5, Register = 0xa5a5a4a5"};
    EXPECT_EQ(capture.Lines(), expected);
    EXPECT_STREQ(HwaGetStatusText(kPatternRegisterTestFailed), "Register test failed");
    Model().knobs().stuckZeros = 0;
}

TEST_F(PatternTest, RegisterTableSecondRunChecksOnlyTheFailedRows) {
    TEVO_REGISTER_TEST_ENTRY table[] = {
        PatternRow(kPatternBlock, 0xFFFFFFFFu, 0x11111111u, TRUE, 0xFFFFFFFFu, 0x11111111u, 0, 0),
        PatternRow(kPatternBlock + 4, 0xFFFFFFFFu, 0x22222222u, FALSE, 0, 0, 0, 0),
        PatternRow(kPatternBlock + 8, 0xFFFFFFFFu, 0x33333333u, FALSE, 0, 0, 0, 0),
    };
    const HWA_ADAPTER_HANDLE handle = node_->AdapterHandle;
    (void)HwaWriteMacRegister32(handle, kPatternBlock + 4, 0x22222222u);
    (void)HwaWriteMacRegister32(handle, kPatternBlock + 8, 0x0u);
    EXPECT_EQ(_TevoGenericTestRegisterTable(node_, table, 3, &stop_), kPatternRegisterTestFailed);
    EXPECT_EQ(table[1].Passed, TRUE);
    EXPECT_EQ(table[2].Passed, FALSE);

    // Between the runs the passed rows' registers change and the failed row's is mended. The second
    // run reads only the failed row; the passed row with a write writes again.
    (void)HwaWriteMacRegister32(handle, kPatternBlock, 0xDEADBEEFu);
    (void)HwaWriteMacRegister32(handle, kPatternBlock + 4, 0xDEADBEEFu);
    (void)HwaWriteMacRegister32(handle, kPatternBlock + 8, 0x33333333u);
    EXPECT_EQ(_TevoGenericTestRegisterTable(node_, table, 3, &stop_), 0u);
    EXPECT_EQ(table[1].ValueRead, 0x22222222u) << "a passed row is not read again";
    EXPECT_EQ(table[2].Passed, TRUE);
    EXPECT_EQ(table[2].ValueRead, 0x33333333u);
    EXPECT_EQ(Peek(kPatternBlock), 0x11111111u) << "the write of a passed row is repeated";

    // A raised stop flag ends the walk before any row.
    table[2].Passed = FALSE;
    stop_ = 1;
    EXPECT_EQ(_TevoGenericTestRegisterTable(node_, table, 3, &stop_), 0u);
    EXPECT_EQ(table[2].Passed, FALSE);
    // The API's entry runs the same test.
    EXPECT_EQ(TevoTestRegisterTable(node_, table, 3, nullptr), 0u);
    EXPECT_EQ(table[2].Passed, TRUE);
}

// ---- PHY register table -----------------------------------------------------------------------------------

TEST_F(PatternTest, PhyTableWritesChecksAndRestores) {
    GbeMacModel& model = Model();
    const u16 initial = model.phy().peek(0, kPatternPhyAdvertisement);
    TEVO_REGISTER_TEST_ENTRY table[] = {
        // Writes ReadMask AND WriteMask (the write value is not used), checks, writes the initial back.
        PatternRow(kPatternPhyAdvertisement, 0x0C00u, 0x0C00u, TRUE, 0xFFFFu, 0x1234u, 5, 0),
        // Without a write: only the compare, over the register's low 16 bits of the expected value.
        PatternRow(kPatternPhyAdvertisement, 0x001Fu, 0xFFFF0000u | (initial & 0x1Fu), FALSE, 0, 0, 0, 0),
    };
    EXPECT_EQ(_TevoGenericTestPhyRegisters(node_, table, 2, &stop_), 0u);
    EXPECT_EQ(table[0].Passed, TRUE);
    EXPECT_EQ(table[0].ValueRead, initial) << "the saved initial value";
    EXPECT_EQ(table[1].Passed, TRUE);
    EXPECT_EQ(model.phy().peek(0, kPatternPhyAdvertisement), initial) << "restored";

    // A stuck bit fails its row with page and register; the row is still restored and the next row
    // still runs. Every run checks every row, also those that passed before.
    model.phyKnobs().stuckRegister = kPatternPhyAdvertisement;
    model.phyKnobs().stuckZeros = 0x0400u;
    table[1].ReadMask = 0x0400u;
    table[1].ExpectedValue = 0x0400u;
    DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);
    EXPECT_EQ(_TevoGenericTestPhyRegisters(node_, table, 2, &stop_), kPatternRegisterTestFailed);
    EXPECT_EQ(table[0].Passed, FALSE);
    EXPECT_EQ(table[1].Passed, FALSE);
    const std::vector<std::string> expected = {
        "Offset 0.0004 not expected value. Expected/Masked = 0x0c00/0x0800, Register = 0x0800",
        "Offset 0.0004 not expected value. Expected/Masked = 0x0400/0x0000, Register = " +
            PatternHex16(initial & ~0x0400u),
    };
    EXPECT_EQ(capture.Lines(), expected);
    EXPECT_EQ(model.phy().peek(0, kPatternPhyAdvertisement), initial);
    model.phyKnobs().stuckZeros = 0;
}

// Spies over the adapter's PHY and FIFO operations: a PHY access fails at a chosen call, the FIFO test
// mode and the adapter stop are recorded. The module's operations and MAC type come back at the end.
struct PatternSpyState {
    HWA_ADAPTER_FUNCTIONS real{};
    u32 reads = 0;
    u32 writes = 0;
    u32 failRead = 0; // the read (from 1) that fails; 0 none
    u32 failWrite = 0;
    std::vector<BOOLEAN> testModeCalls;
    HWA_STATUS testModeStatus = 0;
    u32 stops = 0;
};

PatternSpyState& PatternSpy() {
    static PatternSpyState state;
    return state;
}

HWA_STATUS PatternSpyReadPhy(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16* value) {
    if (++PatternSpy().reads == PatternSpy().failRead) {
        return HWA_NOT_IMPLEMENTED;
    }
    return PatternSpy().real.ReadPhyRegister16Ex(handle, page, offset, value);
}

HWA_STATUS PatternSpyWritePhy(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16 value) {
    if (++PatternSpy().writes == PatternSpy().failWrite) {
        return HWA_NOT_IMPLEMENTED;
    }
    return PatternSpy().real.WritePhyRegister16Ex(handle, page, offset, value);
}

HWA_STATUS PatternSpySetFifoTestMode(HWA_ADAPTER_HANDLE, BOOLEAN enable) {
    PatternSpy().testModeCalls.push_back(enable);
    return PatternSpy().testModeStatus;
}

HWA_STATUS PatternSpyStopAdapter(HWA_ADAPTER_HANDLE handle) {
    PatternSpy().stops++;
    return PatternSpy().real.StopAdapter(handle);
}

class PatternSpies {
  public:
    explicit PatternSpies(TEVO_ADAPTER_NODE* node)
        : adapter_(_HwaHandleToAdapterStructure(node->AdapterHandle)) {
        PatternSpy() = PatternSpyState{};
        saved_ = adapter_->Functions;
        savedMacType_ = adapter_->MacType;
        PatternSpy().real = saved_;
        adapter_->Functions.ReadPhyRegister16Ex = PatternSpyReadPhy;
        adapter_->Functions.WritePhyRegister16Ex = PatternSpyWritePhy;
        adapter_->Functions.SetFifoTestMode = PatternSpySetFifoTestMode;
        adapter_->Functions.StopAdapter = PatternSpyStopAdapter;
    }
    ~PatternSpies() {
        adapter_->Functions = saved_;
        adapter_->MacType = savedMacType_;
    }
    PatternSpies(const PatternSpies&) = delete;
    PatternSpies& operator=(const PatternSpies&) = delete;
    void SetMacType(u32 member) { adapter_->MacType = (savedMacType_ & ~0xFFFFull) | member; }

  private:
    HWA_ADAPTER_STRUCTURE* adapter_;
    HWA_ADAPTER_FUNCTIONS saved_{};
    u64 savedMacType_ = 0;
};

TEST_F(PatternTest, PhyTableEndsAtTheFirstAccessThatFails) {
    struct Case {
        const char* name;
        BOOLEAN writeFirst;
        u32 failRead;
        u32 failWrite;
        const char* message;
        BOOLEAN secondRow; // what the second row's Passed holds afterwards
    } const cases[] = {
        {"initial read", TRUE, 1, 0, "Can't read PHY register 0.0004 initial value.", 7},
        {"write", TRUE, 0, 1, "Can't write PHY register 0.0004.", 7},
        {"read", FALSE, 1, 0, "Can't read PHY register 0.0004.", 7},
        // The restore failing fails the row but the test goes on with the next row.
        {"restore", TRUE, 0, 2, "Can't write PHY register 0.0004 initial value.", TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatternSpies spies(node_);
        PatternSpy().failRead = c.failRead;
        PatternSpy().failWrite = c.failWrite;
        TEVO_REGISTER_TEST_ENTRY table[] = {
            PatternRow(kPatternPhyAdvertisement, 0x0C00u, 0x0C00u, c.writeFirst, 0xFFFFu, 0, 0, 7),
            PatternRow(kPatternPhyAdvertisement, 0, 0, FALSE, 0, 0, 0, 7),
        };
        if (!c.writeFirst) {
            table[0].ExpectedValue = 0;
            table[0].ReadMask = 0;
        }
        DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);
        EXPECT_EQ(_TevoGenericTestPhyRegisters(node_, table, 2, &stop_), kPatternRegisterTestFailed);
        EXPECT_EQ(table[0].Passed, FALSE);
        EXPECT_EQ(table[1].Passed, c.secondRow);
        const std::vector<std::string> expected = {c.message};
        EXPECT_EQ(capture.Lines(), expected);
    }
}

// ---- packet buffer ----------------------------------------------------------------------------------------

TEST_F(PatternTest, FifoOneBadReadIsReadAgainTwoFailThePass) {
    GbeMacModel& model = Model();
    struct Case {
        const char* name;
        u32 badReads;
        HWA_STATUS expected;
        std::vector<std::string> errors;
    } const cases[] = {
        {"one bad read passes",
         1,
         0,
         {"_TevoFifoPatternTest: DWORD 0 ReadValue 0xa5a5a5a5 but expected 0x5a5a5a5a. Rereading.."}},
        // Three bad reads: the first pass fails at dword 0 and ends there, so the third bad read is the
        // first read of the second pass, which the re-read then passes.
        {"two bad reads fail the pass, the next pattern still runs",
         3,
         kPatternFifoTestFailed,
         {"_TevoFifoPatternTest: DWORD 0 ReadValue 0xa5a5a5a5 but expected 0x5a5a5a5a. Rereading..",
          "_TevoFifoPatternTest: DWORD 0 ReadValue 0xa5a5a5a5 but expected 0x5a5a5a5a. Failing..",
          "_TevoFifoPatternTest: DWORD 0 ReadValue 0x5a5a5a5a but expected 0xa5a5a5a5. Rereading.."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.dma().knobs().fifoReadErrorNext = c.badReads;
        DebugCapture capture(TEVO_DEBUG_TEST_TRACE | TEVO_DEBUG_TEST_ERRORS);
        EXPECT_EQ(_TevoFifoPatternTest(node_, 16, &stop_), c.expected);
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_EQ(PatternLinesWith(lines, "_TevoFifoPatternTest"), c.errors);
        EXPECT_EQ(PatternLinesWith(lines, "Running pattern test").size(), 5u);
        EXPECT_EQ(model.dma().knobs().fifoReadErrorNext, 0u);
    }
    EXPECT_STREQ(HwaGetStatusText(kPatternFifoTestFailed), "FIFO test failed");
}

TEST_F(PatternTest, FifoPatternsReachThePacketBuffer) {
    u32 value = 0;
    // No dword: every pass is empty and the test passes.
    EXPECT_EQ(_TevoFifoPatternTest(node_, 0, &stop_), 0u);
    EXPECT_EQ(_TevoFifoPatternTest(node_, 64, &stop_), 0u);
    for (u32 index : {0u, 31u, 63u}) {
        ASSERT_EQ(HwaReadFifo32(node_->AdapterHandle, index, &value), 0u);
        EXPECT_EQ(value, 0xFFFFFFFFu) << "the last pattern is all ones, dword " << index;
    }
    ASSERT_EQ(HwaReadFifo32(node_->AdapterHandle, 64, &value), 0u);
    EXPECT_NE(value, 0xFFFFFFFFu) << "beyond the count nothing is written";
    stop_ = 1;
    (void)HwaWriteFifo32(node_->AdapterHandle, 0, 0x12345678u);
    EXPECT_EQ(_TevoFifoPatternTest(node_, 64, &stop_), 0u);
    ASSERT_EQ(HwaReadFifo32(node_->AdapterHandle, 0, &value), 0u);
    EXPECT_EQ(value, 0x12345678u) << "a raised stop flag runs no pass";
}

// The hub controllers switch the FIFO test mode off first; a failure there is the test's result.
TEST_F(PatternTest, FifoTestModeOffOnTheHubTypes) {
    struct Case {
        u32 mac;
        HWA_STATUS modeStatus;
        size_t calls;
        HWA_STATUS expected;
    } const cases[] = {
        {HWA_KELTO_MAC_G121, 0, 1, 0},
        {HWA_KELTO_MAC_G122, 0, 1, 0},
        {HWA_KELTO_MAC_G123, HWA_NOT_IMPLEMENTED, 1, HWA_NOT_IMPLEMENTED},
        {HWA_KELTO_MAC_G126, HWA_NOT_IMPLEMENTED, 0, 0},
        {HWA_KELTO_MAC_G120, HWA_NOT_IMPLEMENTED, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mac);
        PatternSpies spies(node_);
        spies.SetMacType(c.mac);
        PatternSpy().testModeStatus = c.modeStatus;
        EXPECT_EQ(_TevoFifoPatternTest(node_, 0, &stop_), c.expected);
        ASSERT_EQ(PatternSpy().testModeCalls.size(), c.calls);
        if (c.calls != 0) {
            EXPECT_EQ(PatternSpy().testModeCalls[0], FALSE);
        }
    }
}

TEST_F(PatternTest, GenericFifoTestStopsTheAdapterAndCoversTheWholeBuffer) {
    GbeMacModel& model = Model();
    const u32 bytes = HwaGetFifoSize(node_->AdapterHandle);
    ASSERT_GT(bytes, 0u);
    const u32 lastDword = bytes / 4 - 1;
    // One bad read: the FIFO test passes.
    model.dma().knobs().fifoReadErrorNext = 1;
    PatternSpies spies(node_);
    DebugCapture trace(TEVO_DEBUG_TEST_TRACE);
    node_->FunctionTable.TestFifo = _TevoGenericTestFifo;
    EXPECT_EQ(TevoTestFifo(node_, &stop_), 0u);
    const std::vector<std::string> lines = trace.Lines();
    EXPECT_EQ(PatternLinesWith(lines, "Entering generic FIFO test.").size(), 1u);
    EXPECT_EQ(PatternLinesWith(lines, "Running pattern test").size(), 5u);
    u32 value = 0;
    ASSERT_EQ(HwaReadFifo32(node_->AdapterHandle, lastDword, &value), 0u);
    EXPECT_EQ(value, 0xFFFFFFFFu) << "the last dword of the buffer had the last pattern";
    EXPECT_EQ(PatternSpy().stops, 1u) << "the adapter was stopped";
}

} // namespace
