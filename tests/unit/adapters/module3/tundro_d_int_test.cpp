// The 10-gigabit interrupt tests on the model: the MSI test with and without an MSI capability, and the
// MSI-X tests of the t101 and of the later generations (every vector's message, auto-clear, the masked
// vector sent on unmask, only the vectors the message-control word enables), a lost vector failing them,
// and the MSI-X table, mode and GPIE as they were afterwards.
#include <algorithm>

#include "hwasim/config_space.h"
#include "module3/diag/tundro_d_int.h"
#include "tundro_d_fixture.h"

namespace tundrotest {
namespace {

constexpr u32 kGpieMsixTest = 0xC0000010u;
constexpr u32 kTestVectors = 16; // the family's vector mask 0xFFFF

class TundroDiagInterruptTest : public TundroDiagFixture {
  protected:
    u16 Find(u8 id) {
        u16 at = u16(Machine().configRead(Bdf(), 0x34, 1) & 0xFC);
        while (at != 0 && Machine().configRead(Bdf(), at, 1) != id) {
            at = u16(Machine().configRead(Bdf(), u16(at + 1), 1) & 0xFC);
        }
        return at;
    }
    u32 ConfigWord(u16 offset) { return Machine().configRead(Bdf(), offset, 2); }

    // Gives every tested vector's table entry a value of its own, as a driver would have left it.
    std::vector<u32> SeedTable() {
        std::vector<u32> table;
        for (u32 i = 0; i < kTestVectors * 4; i++) {
            const u32 word = i % 4;
            const u32 value = word == 3 ? (i / 4) % 2 : word == 1 ? 0 : 0x00A00000u + 0x100u * i;
            EXPECT_EQ(HwaWriteMsixTable32(handle_, i, value), HWA_SUCCESS);
            table.push_back(value);
        }
        return table;
    }
    std::vector<u32> Table() {
        std::vector<u32> table(kTestVectors * 4);
        for (u32 i = 0; i < table.size(); i++) {
            EXPECT_EQ(HwaReadMsixTable32(handle_, i, &table[i]), HWA_SUCCESS);
        }
        return table;
    }
    // Messages the model sent per vector.
    std::vector<unsigned> Sent() {
        std::vector<unsigned> sent;
        for (u32 v = 0; v < kTestVectors; v++) {
            sent.push_back(Model().msix().sent(v));
        }
        return sent;
    }
};

TEST_F(TundroDiagInterruptTest, MsiTestDeliversEveryCauseAndPutsTheCapabilityBack) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    const u16 msi = Find(hwasim::cap::kMsi);
    ASSERT_NE(msi, 0u);
    (void)Machine().takeInterrupts(Bdf());
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(node->FunctionTable.TestAdapterInterrupt(node), HWA_SUCCESS);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_FALSE(Contains(lines, "MSI test is unsupported."));
    EXPECT_TRUE(Contains(lines, "Pass 30, Setting ICS for bit 40000000"));
    EXPECT_FALSE(Contains(lines, "Pass 31,")) << "cause 31 is the t101's alone";
    unsigned msiMessages = 0;
    for (const hwasim::InterruptRecord& r : Machine().takeInterrupts(Bdf())) {
        msiMessages += r.kind == hwasim::InterruptKind::Msi ? 1 : 0;
    }
    EXPECT_EQ(msiMessages, 21u); // causes 0-19 and 30
    EXPECT_EQ(ConfigWord(u16(msi + 2)) & 1u, 0u) << "MSI off again";
    EXPECT_EQ(Reg(0x898) & 0x40000000u, 0u) << "GPIE bit 30 cleared";
    EXPECT_EQ(node->MsiTargetPage, nullptr) << "resources freed";
}

TEST_F(TundroDiagInterruptTest, MsiTestWithoutMsiPassesAsUnsupported) {
    TEVO_ADAPTER_NODE* node = Node("t102", "msi = false\n");
    ASSERT_NE(node, nullptr);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(node->FunctionTable.TestAdapterInterrupt(node), HWA_SUCCESS);
    EXPECT_TRUE(Contains(capture.Lines(), "MSI test is unsupported."));
    EXPECT_EQ(node->MsiTargetPage, nullptr);
    EXPECT_EQ(node->MsixVectors, nullptr);
    EXPECT_EQ(node->MsixVectorCount, 0u);
    // Every interrupt is masked and the cause register was read clear.
    EXPECT_EQ(Reg(0x800), 0u);
}

TEST_F(TundroDiagInterruptTest, MsiCausesAreZeroToNineteenThirtyAndThirtyOneOnTheT101) {
    for (const char* chip : {"t101", "t104"}) {
        TEVO_ADAPTER_NODE* node = Node(chip);
        ASSERT_NE(node, nullptr);
        u8 causes[32];
        _TevoTundroEnableMsiCauses(node, causes);
        for (u32 i = 0; i < 32; i++) {
            const bool t101 = std::string(chip) == "t101";
            EXPECT_EQ(causes[i], (i < 20 || i == 30 || (i == 31 && t101)) ? 1 : 0) << chip << " " << i;
        }
    }
}

TEST_F(TundroDiagInterruptTest, MsixTestsPassAndLeaveTableModeAndGpieAsTheyWere) {
    struct Case {
        const char* chip;
        unsigned messages; // per vector: the t101 sends each twice (cause walk, auto-clear walk)
    };
    for (const Case& c : {Case{"t101", 2}, Case{"t102", 1}, Case{"t104", 1}, Case{"t106_a", 1}}) {
        TEVO_ADAPTER_NODE* node = Node(c.chip);
        ASSERT_NE(node, nullptr);
        const std::vector<u32> before = SeedTable();
        const u16 msix = Find(hwasim::cap::kMsix);
        ASSERT_NE(msix, 0u);
        hwahost::sim::ClearTrace();
        ASSERT_NE(node->FunctionTable.TestMsixInterrupts, nullptr) << c.chip;
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
        EXPECT_EQ(node->FunctionTable.TestMsixInterrupts(node), HWA_SUCCESS) << c.chip;
        EXPECT_EQ(Sent(), std::vector<unsigned>(kTestVectors, c.messages)) << c.chip;
        EXPECT_EQ(Table(), before) << c.chip;
        EXPECT_EQ(ConfigWord(u16(msix + 2)) & 0xC000u, 0u) << c.chip << ": MSI-X off again";
        EXPECT_EQ(Reg(0x898) & kGpieMsixTest, 0u) << c.chip;
        // The t101 clears each vector's interrupt throttle at the end.
        const bool t101 = std::string(c.chip) == "t101";
        EXPECT_EQ(kestrup_test::RegisterWritesTo(0x900 + 4 * 15),
                  t101 ? std::vector<u32>{0} : std::vector<u32>{})
            << c.chip;
        EXPECT_EQ(node->MsixVectors, nullptr) << "resources freed";
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_TRUE(Contains(lines, std::string(c.chip) == "t101" ? "Starting auto-clear test"
                                                                  : "16 MSIx vectors enabled by PCI-E 0x72"))
            << c.chip;
        EXPECT_FALSE(Contains(lines, "Failed")) << c.chip;
    }
}

TEST_F(TundroDiagInterruptTest, LaterGenerationsSendEachMessageWhileTheVectorIsMasked) {
    TEVO_ADAPTER_NODE* node = Node("t104");
    ASSERT_NE(node, nullptr);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(_TevoTundroTestMsixInterrupts(node), HWA_SUCCESS);
    const std::vector<std::string> lines = capture.Lines();
    // Vector 5's message was pending (PBACL) until its control word was cleared.
    EXPECT_TRUE(Contains(lines, " Reading vector control DWORD 23 = 0x00000001"));
    EXPECT_TRUE(Contains(lines, " Triggering interrupt vector by writing 0x00000020 to EICS (0x00000808)"));
    EXPECT_TRUE(Contains(lines, " Reading PBACL = 0x00000020"));
    EXPECT_TRUE(Contains(lines, " MSI-X Interrupt Test: OK. Message Received/Expected FFFFFFDF/FFFFFFDF"));
}

TEST_F(TundroDiagInterruptTest, OnlyTheVectorsTheControlWordEnablesAreTested) {
    TEVO_ADAPTER_NODE* node = Node("t102", "msix_vectors = 4\n");
    ASSERT_NE(node, nullptr);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(_TevoTundroTestMsixInterrupts(node), HWA_SUCCESS);
    EXPECT_TRUE(Contains(capture.Lines(), "4 MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)"));
    std::vector<unsigned> expected(kTestVectors, 0);
    std::fill(expected.begin(), expected.begin() + 4, 1u);
    EXPECT_EQ(Sent(), expected);
}

TEST_F(TundroDiagInterruptTest, AVectorThatDoesNotArriveFailsTheTest) {
    // The t101 tries every vector and skips the auto-clear walk; the later generations stop at it.
    struct Case {
        const char* chip;
        unsigned sentAfter; // messages of the vector after the lost one
        const char* line;
    };
    for (const Case& c :
         {Case{"t101", 1, " MSI-X Interrupt Test: Failed. Message Received/Expected 00000000/FFFFFFF7"},
          Case{"t105", 0, "Vectors test 3 out of 16. InterruptRegister = 0x00000008 (should be 0)."}}) {
        TEVO_ADAPTER_NODE* node = Node(c.chip, "msix_lost_vector = 3\n");
        ASSERT_NE(node, nullptr);
        const std::vector<u32> before = SeedTable();
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
        EXPECT_EQ(_TevoTundroTestMsixInterrupts(node), 0xC86B8002u) << c.chip;
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_TRUE(Contains(lines, c.line)) << c.chip;
        EXPECT_EQ(Sent()[2], 1u) << c.chip;
        EXPECT_EQ(Sent()[4], c.sentAfter) << c.chip;
        EXPECT_EQ(Table(), before) << c.chip << ": restored after a failure too";
        EXPECT_EQ(Reg(0x898) & kGpieMsixTest, 0u) << c.chip;
    }
}

TEST_F(TundroDiagInterruptTest, WithoutVectorRecordsTheFeatureIsNotSupported) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    Machine().dma().config().failAfter = 0; // no target page for the vectors
    EXPECT_EQ(node->FunctionTable.TestMsixInterrupts(node), 0xC86A2026u);
    Machine().dma().config().failAfter = -1;
    EXPECT_EQ(node->MsixVectors, nullptr);
    EXPECT_EQ(Sent(), std::vector<unsigned>(kTestVectors, 0u));
    EXPECT_EQ(_TevoTundroTestMsixInterrupts(nullptr), HWA_PARAMETER_INVALID);
}

} // namespace
} // namespace tundrotest
