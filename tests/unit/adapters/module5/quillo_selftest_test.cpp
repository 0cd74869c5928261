// The shared code's self tests: the register test's table walk with its counts from the PF capabilities,
// the pattern test's failure and restore rules, the NVM test's control word and checksum, and the
// loopback set-up's modes.
#include <optional>
#include <set>

#include "module5/shared/quillo_aq_phy.h"
#include "module5/shared/quillo_selftest.h"
#include "module5/quillo_flash_layout.h"
#include "quillo_wire.h"

namespace {

using namespace quillotest;

// The registers written since the trace was cleared, each once.
std::set<u32> WrittenRegisters() {
    std::set<u32> offsets;
    for (const kestrup_test::TraceAccess& a :
         kestrup_test::TraceAccesses({.direction = kestrup_test::Direction::Write, .bar = 0, .width = 4})) {
        offsets.insert((u32)a.offset);
    }
    return offsets;
}

u32 CountIn(const std::set<u32>& offsets, u32 first, u32 end) {
    return (u32)std::distance(offsets.lower_bound(first), offsets.lower_bound(end));
}

// The adapter's register route with two faults a test may switch on: a register with a status bit that a
// written 1 clears (its masked bits hold every pattern, but writing its saved value back clears the bit,
// so it never reads back whole), and a shadow-RAM control word that reads as a given value through SRCTL.
constexpr u32 kStatusRegister = QUILLO_PFINT_ITR0;
constexpr u32 kStatusBit = 0x80000000u;
bool g_statusSet = false;
std::optional<u16> g_controlWord;
u32 g_srctlWord = 0xFFFFFFFF;
HWA_STATUS (*g_mappedRead)(HWA_ADAPTER_HANDLE, u32, u32*) = nullptr;
HWA_STATUS (*g_mappedWrite)(HWA_ADAPTER_HANDLE, u32, u32) = nullptr;

HWA_STATUS FaultyRead(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    const HWA_STATUS status = g_mappedRead(handle, offset, value);
    if (offset == kStatusRegister && g_statusSet) {
        *value |= kStatusBit;
    }
    if (offset == QUILLO_SR_DATA && g_controlWord && g_srctlWord == QUILLO_SR_CONTROL_WORD) {
        *value = (*value & 0xFFFF) | (u32)*g_controlWord << QUILLO_SR_DATA_SHIFT;
    }
    return status;
}

HWA_STATUS FaultyWrite(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    if (offset == kStatusRegister && (value & kStatusBit) != 0) {
        g_statusSet = false;
        value &= ~kStatusBit;
    }
    if (offset == QUILLO_GLNVM_SRCTL && (value & QUILLO_SRCTL_START) != 0) {
        g_srctlWord = (value & QUILLO_SRCTL_ADDR_MASK) >> QUILLO_SRCTL_ADDR_SHIFT;
    }
    return g_mappedWrite(handle, offset, value);
}

class QuilloSelfTest : public QuilloTest {
  protected:
    void WithFaultyRoute() {
        g_statusSet = false;
        g_controlWord.reset();
        g_srctlWord = 0xFFFFFFFF;
        g_mappedRead = adapter_->Functions.ReadMacRegister32;
        g_mappedWrite = adapter_->Functions.WriteMacRegister32;
        adapter_->Functions.ReadMacRegister32 = FaultyRead;
        adapter_->Functions.WriteMacRegister32 = FaultyWrite;
    }
};

TEST_F(QuilloSelfTest, RegisterTestCountsFromTheCapabilities) {
    Start();
    ASSERT_NE(hw(), nullptr);
    hw()->func_caps.num_tx_qp = 4;
    hw()->func_caps.num_msix_vectors = 64;
    hwahost::sim::ClearTrace();
    ASSERT_EQ(quillo_diag_reg_test(hw()), QUILLO_STATUS_OK);
    const std::set<u32> written = WrittenRegisters();
    EXPECT_EQ(CountIn(written, QUILLO_QTX_CTL, QUILLO_QTX_CTL + 0x1000), 4u);
    EXPECT_EQ(CountIn(written, QUILLO_PFINT_ITR0, QUILLO_PFINT_ITR0 + 0x400), 3u);
    // 64 vectors: the vector of the other causes has no register in these rows.
    for (u32 row : {QUILLO_PFINT_ITRN_0, QUILLO_PFINT_ITRN_1, QUILLO_PFINT_ITRN_2, QUILLO_QINT_TQCTL,
                    QUILLO_QINT_RQCTL}) {
        EXPECT_EQ(CountIn(written, row, row + 0x800), 63u) << std::hex << row;
        EXPECT_EQ(written.count(row + 4 * 62), 1u) << std::hex << row;
    }
    for (u32 single :
         {QUILLO_PFINT_STAT_CTL0, QUILLO_PFINT_LNKLST0, QUILLO_PFINT_LNKLSTN, QUILLO_PFINT_ICR0_ENA}) {
        EXPECT_EQ(written.count(single), 1u) << std::hex << single;
    }

    // Without capabilities every such row tests its one register.
    Start();
    ASSERT_NE(hw(), nullptr);
    hwahost::sim::ClearTrace();
    ASSERT_EQ(quillo_diag_reg_test(hw()), QUILLO_STATUS_OK);
    const std::set<u32> plain = WrittenRegisters();
    EXPECT_EQ(CountIn(plain, QUILLO_QTX_CTL, QUILLO_QTX_CTL + 0x1000), 1u);
    EXPECT_EQ(CountIn(plain, QUILLO_PFINT_ITRN_0, QUILLO_PFINT_ITRN_0 + 0x800), 1u);
}

TEST_F(QuilloSelfTest, CountsFromTheFirmwareStopAtTheirArrays) {
    // Counts no PF has: each row tests its array and no register after it.
    Start();
    ASSERT_NE(hw(), nullptr);
    hw()->func_caps.num_tx_qp = 3000;
    hw()->func_caps.num_msix_vectors = 600;
    hwahost::sim::ClearTrace();
    ASSERT_EQ(quillo_diag_reg_test(hw()), QUILLO_STATUS_OK);
    const std::set<u32> written = WrittenRegisters();
    EXPECT_EQ(CountIn(written, QUILLO_QTX_CTL, QUILLO_QTX_CTL + 0x10000), 2048u);
    EXPECT_EQ(CountIn(written, QUILLO_PFINT_ITRN_2, QUILLO_PFINT_ITRN_2 + 0x1000), 512u);
    EXPECT_EQ(CountIn(written, QUILLO_QINT_TQCTL, QUILLO_QINT_TQCTL + 0x2000), 599u);
}

TEST_F(QuilloSelfTest, TheFirstFailingRegisterEndsTheWalk) {
    // Vector 5 of the second ITR block loses bit 0.
    const u32 failing = QUILLO_PFINT_ITRN_1 + 4 * 5;
    Start("stuck_register = " + std::to_string(failing) + "\nstuck_bits = 1");
    ASSERT_NE(hw(), nullptr);
    hw()->func_caps.num_msix_vectors = 64;
    hwahost::sim::ClearTrace();
    EXPECT_EQ(quillo_diag_reg_test(hw()), QUILLO_STATUS_DIAG_FAILED);
    const std::set<u32> written = WrittenRegisters();
    EXPECT_EQ(CountIn(written, QUILLO_PFINT_ITRN_0, QUILLO_PFINT_ITRN_0 + 0x800), 63u);
    EXPECT_EQ(CountIn(written, QUILLO_PFINT_ITRN_1, QUILLO_PFINT_ITRN_1 + 0x800), 6u);
    // Only the rows before it: one transmit queue, the three ITR registers, 63 vectors and six of the next.
    EXPECT_EQ(written.size(), 1u + 3u + 63u + 6u);
    EXPECT_EQ(written.count(QUILLO_QTX_CTL), 1u);
    EXPECT_EQ(CountIn(written, QUILLO_PFINT_ITR0, QUILLO_PFINT_ITR0 + 0x400), 3u);
    // The failing register keeps the pattern that failed: it is not restored.
    EXPECT_EQ(kestrup_test::RegisterWritesTo(failing), (std::vector<u32>{0xA5A, 0x5A5}));
}

TEST_F(QuilloSelfTest, PatternTestRestoreRule) {
    Start();
    ASSERT_NE(hw(), nullptr);
    WithFaultyRoute();
    Model().registers().poke(kStatusRegister, 0x123);

    // The status bit is clear: the saved value comes back and the test passes.
    g_statusSet = false;
    hwahost::sim::ClearTrace();
    EXPECT_EQ(quillo_diag_reg_pattern_test(hw(), kStatusRegister, 0xFFF), QUILLO_STATUS_OK);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(kStatusRegister),
              (std::vector<u32>{0xA5A, 0x5A5, 0x000, 0xFFF, 0x123}));

    // Set: every pattern holds, but the register cannot be restored whole.
    g_statusSet = true;
    EXPECT_EQ(quillo_diag_reg_pattern_test(hw(), kStatusRegister, 0xFFF), QUILLO_STATUS_DIAG_FAILED);
    EXPECT_EQ(Model().peek(kStatusRegister), 0x123u);
}

TEST_F(QuilloSelfTest, NvmTestControlWordAndChecksum) {
    StartWithQueue();
    // The model's image carries the control word 0x0040: valid.
    ASSERT_EQ(Model().srWord(QUILLO_SR_CONTROL_WORD), 0x0040);
    EXPECT_EQ(quillo_diag_eeprom_test(hw()), QUILLO_STATUS_OK);

    // A checksum that no longer matches reaches the caller as it is.
    ASSERT_EQ(quillo_acquire_nvm(hw(), QUILLO_RESOURCE_WRITE), QUILLO_STATUS_OK);
    u16 value = (u16)(Model().srWord(0x100) + 1);
    ASSERT_EQ(__quillo_write_nvm_word(hw(), 0x100, &value), QUILLO_STATUS_OK);
    quillo_release_nvm(hw());
    EXPECT_EQ(quillo_diag_eeprom_test(hw()), QUILLO_STATUS_NVM_CHECKSUM);
}

TEST_F(QuilloSelfTest, NvmTestControlWordBits) {
    // Only bits 7:6 = 01b pass; the rest of the word does not count.
    struct Case {
        u16 word;
        quillo_status_code status;
    };
    for (const Case& c : {Case{0x0040, QUILLO_STATUS_OK}, Case{0xFF7F, QUILLO_STATUS_OK},
                          Case{0x00C0, QUILLO_STATUS_DIAG_FAILED}, Case{0x0080, QUILLO_STATUS_DIAG_FAILED},
                          Case{0x0000, QUILLO_STATUS_DIAG_FAILED}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        Start();
        ASSERT_NE(hw(), nullptr);
        ASSERT_EQ(quillo_init_shared_code(hw()), QUILLO_STATUS_OK);
        WithFaultyRoute();
        g_controlWord = c.word;
        const quillo_status_code status = quillo_diag_eeprom_test(hw());
        if (c.status == QUILLO_STATUS_OK) {
            // The checksum still counts the word as stored: only the control-word check may pass here.
            EXPECT_NE(status, QUILLO_STATUS_DIAG_FAILED);
        } else {
            EXPECT_EQ(status, c.status);
        }
    }
}

TEST_F(QuilloSelfTest, NvmTestFailedReadFails) {
    Start("srctl_stuck = true");
    ASSERT_NE(hw(), nullptr);
    ASSERT_EQ(quillo_init_shared_code(hw()), QUILLO_STATUS_OK);
    EXPECT_EQ(quillo_diag_eeprom_test(hw()), QUILLO_STATUS_DIAG_FAILED);
}

TEST_F(QuilloSelfTest, LoopbackModes) {
    StartWithQueue();
    struct Case {
        u32 kind;
        u8 mode;
        u8 second;
    };
    for (const Case& c :
         {Case{HWA_LOOPBACK_NONE, 0, 0}, Case{HWA_LOOPBACK_MAC, 3, 0}, Case{HWA_LOOPBACK_PHY, 3, 1},
          Case{HWA_LOOPBACK_TRANSCEIVER, 0, 0}, Case{HWA_LOOPBACK_EXTERNAL, 1, 0}}) {
        SCOPED_TRACE(c.kind);
        Model().clearCommands();
        EXPECT_EQ(quillo_diag_set_loopback(hw(), c.kind), QUILLO_STATUS_OK);
        const std::vector<CommandRecord> sent = CommandsOf(QUILLO_AQC_SET_LOOPBACK_MODE);
        ASSERT_EQ(sent.size(), 1u);
        // Mode, second selector, third selector 2 and its given flag.
        EXPECT_EQ(sent[0].descriptor[16], c.mode);
        EXPECT_EQ(sent[0].descriptor[17], c.second);
        EXPECT_EQ(sent[0].descriptor[18], 2);
        EXPECT_EQ(sent[0].descriptor[19], 1);
    }
    EXPECT_EQ(quillo_diag_empty_test(hw()), QUILLO_STATUS_OK);
}

TEST_F(QuilloSelfTest, LoopbackFailureIsADiagnosticFailure) {
    StartWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0x0618\naq_fault_retval = 5");
    EXPECT_EQ(quillo_diag_set_loopback(hw(), HWA_LOOPBACK_MAC), QUILLO_STATUS_DIAG_FAILED);
}

} // namespace
