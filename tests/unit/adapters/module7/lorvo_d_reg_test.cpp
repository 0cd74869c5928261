// The 100-gigabit EEPROM and register tests: the firmware's checksum verify through the tools queue, and
// the five named registers walked with the LastRegisterTested rules.
#include <string>

#include "lorvo_d_fixture.h"
#include "module7/diag/lorvo_d.h"
#include "module7/lorvo_i.h"
#include "module7/lorvo_toolsq.h"
#include "module7/shared/lorvo_regs.h"
#include "tevoapi.h"
#include "tevodiag.h"

namespace lorvotest {
namespace {

class LorvoDiagRegisterTest : public LorvoDiagTest {};

constexpr u16 kOpNvmChecksum = 0x0706;

TEST_F(LorvoDiagRegisterTest, HealthyControllerPassesEveryRowAndKeepsTheWrittenRegister) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    // The vendor row looks at the low half only: the device id fills the upper one.
    EXPECT_EQ(Reg(LORVO_GLPCI_VENDORID) & 0xFFFFu, 0x6E2Bu);
    EXPECT_NE(Reg(LORVO_GLPCI_VENDORID) >> 16, 0u);
    Model().poke(LORVO_PFGEN_STATE, 0x5);
    u32 last = 0;
    EXPECT_EQ(_TevoLorvoTestAdapterRegisters(node, &last, nullptr), HWA_SUCCESS);
    EXPECT_EQ(last, 0xFFFFFFFFu);
    EXPECT_EQ(Model().reg(LORVO_PFGEN_STATE), 0x5u) << "the read-write row is put back";
    // Through the dispatcher, as a tool runs it.
    char text[256] = {};
    EXPECT_EQ(TevoPerformDiagnosticTest(node, nullptr, 0, TEVO_TEST_REGISTER, nullptr, nullptr, text),
              HWA_SUCCESS);
}

TEST_F(LorvoDiagRegisterTest, AFailingRowFailsTheTestButEveryRowIsWalked) {
    struct Case {
        const char* keys;
        u32 poke;         // PFGEN_STATE's value before the test (0: left alone)
        const char* line; // the report line of the failing row
    };
    const Case cases[] = {
        // The first row: the port's MAC held in reset.
        {"stuck_register = 0xB8100\nstuck_bits = 0x1\n", 0, "'PRTGEN_STATUS' (0x000B8100): FAILED"},
        {"valid_functions = 0x2\n", 0, "'PFPCI_STATUS1' (0x0009DA00): FAILED"},
        {"stuck_register = 0x1E30E0\nstuck_bits = 0x1\n", 0,
         "'PRTMAC_HSEC_CTL_RX_ENABLE' (0x001E30E0): FAILED"},
        // The read-write row: a bit that does not take the write.
        {"stuck_register = 0x88000\nstuck_bits = 0x4\n", 0, "'PFGEN_STATE' (0x00088000): FAILED"},
        // A register that answers the dead-device value cannot be read.
        {"", 0xDEADBEEF, "Cannot read register 'PFGEN_STATE' (0x00088000)"},
    };
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(c.keys);
        ASSERT_NE(node, nullptr) << c.keys;
        if (c.poke != 0) {
            Model().poke(LORVO_PFGEN_STATE, c.poke);
        }
        u32 last = 0;
        EXPECT_EQ(_TevoLorvoTestAdapterRegisters(node, &last, nullptr), TEVO_STATUS_REGISTER_TEST_FAILED)
            << c.keys;
        EXPECT_EQ(last, LORVO_PFGEN_STATE) << c.keys;
        const auto lines = Messages();
        EXPECT_TRUE(Said(lines, c.line)) << c.keys;
        // The rows after a failing one still report.
        EXPECT_TRUE(Said(lines, "Result of test of register 'GLPCI_VENDORID' (0x0009DEC8): OK")) << c.keys;
    }
}

TEST_F(LorvoDiagRegisterTest, RegisterTestRefusesANullOutputAndABadNode) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_TevoLorvoTestAdapterRegisters(node, nullptr, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Said(Messages(), "LastRegisterTested cannot be NULL!"));
    u32 last = 0x1234;
    EXPECT_EQ(_TevoLorvoTestAdapterRegisters(nullptr, &last, nullptr), HWA_PARAMETER_INVALID);
    TEVO_ADAPTER_NODE stale = *node;
    stale.AdapterHandle = reinterpret_cast<HWA_ADAPTER_HANDLE>(0x1);
    EXPECT_EQ(_TevoLorvoTestAdapterRegisters(&stale, &last, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(last, 0x1234u);
    EXPECT_TRUE(Said(Messages(), "Adapter handle is not valid:"));
    EXPECT_EQ(_TevoLorvoTestEeprom(&stale), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_TevoLorvoTestMacLoopback(&stale, nullptr, nullptr, 0, nullptr, nullptr),
              HWA_PARAMETER_INVALID);
}

TEST_F(LorvoDiagRegisterTest, EepromTestHasTheFirmwareVerifyTheChecksum) {
    struct Case {
        const char* keys;
        HWA_STATUS status;
    };
    const Case cases[] = {
        {"", HWA_SUCCESS},
        {"checksum_bad = true\n", TEVO_STATUS_EEPROM_TEST_FAILED},
    };
    for (const Case& c : cases) {
        // The update tool's open: the tools queue is the register mailbox, claimed for the request.
        TEVO_ADAPTER_NODE* node = Node(c.keys, kUpdateToolFlags);
        ASSERT_NE(node, nullptr) << c.keys;
        Model().clearCommands();
        EXPECT_EQ(_TevoLorvoTestEeprom(node), c.status) << c.keys;
        EXPECT_EQ(Logged(kOpNvmChecksum).size(), 1u) << c.keys;
        EXPECT_EQ(Said(Messages(), "Checksum validation failed. Error:"), c.status != HWA_SUCCESS) << c.keys;
        // The tools queue is given back.
        EXPECT_EQ(Model().reg(LORVO_CSR_CMD), HWA_LORVO_CSR_OWNER_FREE) << c.keys;
        EXPECT_EQ(Interface()->ToolsQueueRefCount, 0) << c.keys;
    }
}

TEST_F(LorvoDiagRegisterTest, EepromTestWithTheToolsQueueOwnedElsewhereSendsAndReleasesNothing) {
    TEVO_ADAPTER_NODE* node = Node("", kUpdateToolFlags);
    ASSERT_NE(node, nullptr);
    constexpr u32 kForeignOwner = 0x51AB0001u;
    Model().poke(LORVO_CSR_CMD, kForeignOwner);
    Model().clearCommands();
    EXPECT_EQ(_TevoLorvoTestEeprom(node), TEVO_STATUS_EEPROM_TEST_FAILED);
    EXPECT_EQ(AllCommands(), 0u);
    EXPECT_EQ(Model().reg(LORVO_CSR_CMD), kForeignOwner);
    EXPECT_TRUE(Said(Messages(), "Cannot aquire Tools Q."));
}

} // namespace
} // namespace lorvotest
