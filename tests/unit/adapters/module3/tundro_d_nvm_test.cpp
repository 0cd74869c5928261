// The 10-gigabit EEPROM test (checksum, signature, EEC presence with its second reading, the write test).
#include <cstdio>

#include "module3/diag/tundro_d_nvm.h"
#include "tundro_d_fixture.h"

namespace tundrotest {
namespace {

class TundroDiagEepromTest : public TundroDiagFixture {
  protected:
    // A node (a t102 unless named) with the low byte of NVM word 0 set, its size code right (checksum
    // updated).
    TEVO_ADAPTER_NODE* NodeWithWord0(u16 lowByte, const std::string& keys = "",
                                     const std::string& chip = "t102") {
        TEVO_ADAPTER_NODE* node = Node(chip, keys);
        if (node != nullptr) {
            u16 sizeWord = 0;
            EXPECT_EQ(HwaCalculateEepromSizeWord(handle_, &sizeWord), HWA_SUCCESS);
            EXPECT_EQ(HwaWriteEeprom16(handle_, 0, static_cast<u16>((sizeWord & 0xFF00u) | lowByte)), HWA_SUCCESS);
            EXPECT_EQ(HwaUpdateEepromChecksum(handle_), HWA_SUCCESS);
        }
        return node;
    }
};

TEST_F(TundroDiagEepromTest, SignatureBitsDecide) {
    const struct {
        u16 word0;
        HWA_STATUS expected;
    } cases[] = {
        {0x0040, HWA_SUCCESS},
        {0x0000, 0x486B7019u},
        {0x0080, 0x486B7019u}, // bits 7:6 are 10
        {0x00C0, 0x486B7019u},
        {0x007F, HWA_SUCCESS}, // only bits 7:6 count
    };
    for (const auto& c : cases) {
        TEVO_ADAPTER_NODE* node = NodeWithWord0(c.word0);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->FunctionTable.TestEeprom(node), c.expected) << std::hex << c.word0;
    }
}

TEST_F(TundroDiagEepromTest, BadChecksumFails) {
    TEVO_ADAPTER_NODE* node = Node("t102", "image = \"bad_checksum\"\n");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_TevoTundroTestEeprom(node), 0xC86B8006u);
    EXPECT_EQ(_TevoTundroTestEeprom(nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(TundroDiagEepromTest, EecPresenceIsReadAgainAfterAnAutoload) {
    // Clear on one reading: the second reading, 100 us later, finds the EEPROM.
    TEVO_ADAPTER_NODE* node = NodeWithWord0(0x0040, "eec_present_late_reads = 1\n");
    ASSERT_NE(node, nullptr);
    {
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
        EXPECT_EQ(_TevoTundroTestEeprom(node), HWA_SUCCESS);
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_TRUE(Contains(lines, "Delaying and rereading the EEC register again"));
        EXPECT_FALSE(Contains(lines, "Failing test"));
    }
    // Clear on both readings: the test fails.
    node = NodeWithWord0(0x0040, "eec_present_late_reads = 2\n");
    ASSERT_NE(node, nullptr);
    {
        kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
        EXPECT_EQ(_TevoTundroTestEeprom(node), 0xC86B8006u);
        EXPECT_TRUE(Contains(capture.Lines(),
                             "Hardware does not believe EEPROM is present/valid in EEC bit 8. Failing test"));
    }
}

TEST_F(TundroDiagEepromTest, EecIsReadAgainOneHundredMicrosecondsLater) {
    // The same test with and without the EEPROM autoload in progress: the second reading alone adds the
    // wait.
    std::uint64_t elapsed[2] = {};
    for (int late = 0; late < 2; late++) {
        TEVO_ADAPTER_NODE* node =
            NodeWithWord0(0x0040, "eec_present_late_reads = " + std::to_string(late) + "\n");
        ASSERT_NE(node, nullptr);
        const std::uint64_t start = Machine().clock().nowNs();
        EXPECT_EQ(_TevoTundroTestEeprom(node), HWA_SUCCESS);
        elapsed[late] = Machine().clock().nowNs() - start;
    }
    EXPECT_GE(elapsed[1] - elapsed[0], 100000u);
    EXPECT_LT(elapsed[1] - elapsed[0], 110000u);
}

TEST_F(TundroDiagEepromTest, FlashNvmTypeRunsTheWriteTest) {
    // The t104's NVM is of type 2: the EEPROM test goes on to the write test, which leaves the PXE word.
    TEVO_ADAPTER_NODE* node = NodeWithWord0(0x0040, "", "t104");
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(HwaGetEepromInfo(handle_)->Kind, 2u);
    u16 before = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, TEVO_TUNDRO_EEPROM_WRITE_TEST_WORD, &before), HWA_SUCCESS);
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(node->FunctionTable.TestEeprom(node), HWA_SUCCESS);
    EXPECT_TRUE(
        Contains(capture.Lines(), "Entering _TevoTundroTestEepromWrite to test EEPROM writes for WXA"));
    u16 after = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, TEVO_TUNDRO_EEPROM_WRITE_TEST_WORD, &after), HWA_SUCCESS);
    EXPECT_EQ(after, before);
    // A t102's serial EEPROM (type 1) ends with the checks.
    node = NodeWithWord0(0x0040);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(HwaGetEepromInfo(handle_)->Kind, 1u);
    EXPECT_EQ(node->FunctionTable.TestEeprom(node), HWA_SUCCESS);
    EXPECT_FALSE(Contains(capture.Lines(), "Entering _TevoTundroTestEepromWrite"));
}

TEST_F(TundroDiagEepromTest, WriteTestWritesTheSavedWordBackAfterAFailedCheck) {
    // Word 0x30 keeps its value: the first check fails, and the saved word is still written back.
    TEVO_ADAPTER_NODE* node = NodeWithWord0(0x0040, "nvm_stuck_word = 0x30\n", "t104");
    ASSERT_NE(node, nullptr);
    u16 saved = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, TEVO_TUNDRO_EEPROM_WRITE_TEST_WORD, &saved), HWA_SUCCESS);
    hwahost::sim::ClearTrace();
    kestrup_test::DebugCapture capture(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(_TevoTundroTestEepromWrite(node), 0xC86B8006u);
    const std::vector<std::string> lines = capture.Lines();
    char first[64];
    std::snprintf(first, sizeof first, "Eeprom write test failed. Wrote 0xdead and read 0x%04x", saved);
    EXPECT_TRUE(Contains(lines, first));
    EXPECT_FALSE(Contains(lines, "may be corrupted")) << "the word reads as saved";
    std::vector<u32> written;
    for (u32 value : kestrup_test::RegisterWritesTo(0x10018)) {
        if ((value >> 2 & 0x3FFFu) == TEVO_TUNDRO_EEPROM_WRITE_TEST_WORD) {
            written.push_back(value >> 16);
        }
    }
    EXPECT_EQ(written, (std::vector<u32>{0xDEADu, saved}));
}

TEST_F(TundroDiagEepromTest, WriteTestPutsThePxeWordBack) {
    TEVO_ADAPTER_NODE* node = NodeWithWord0(0x0040);
    ASSERT_NE(node, nullptr);
    u16 before = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, TEVO_TUNDRO_EEPROM_WRITE_TEST_WORD, &before), HWA_SUCCESS);
    EXPECT_EQ(_TevoTundroTestEepromWrite(node), HWA_SUCCESS);
    u16 after = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, TEVO_TUNDRO_EEPROM_WRITE_TEST_WORD, &after), HWA_SUCCESS);
    EXPECT_EQ(after, before);
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), HWA_SUCCESS);
}

} // namespace
} // namespace tundrotest
