// The 40-gigabit register, EEPROM and interrupt tests: the NVM check under the Tools admin queue, the BAR
// walk, the admin-queue register test with the values put back, the PHY entries per board, the software
// interrupt behind the MSI test and the MSI-X vectors' messages.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwahost/sim.h"
#include "hwasim/config_space.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/diag/quillo_d.h"
#include "module5/diag/quillo_d_reg.h"
#include "module5/quillo_i.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "module5/shared/quillo_selftest.h"
#include "quillo_board.h"
#include "quillo_d_fixture.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_pattern.h"

namespace quillodiagtest {
namespace {

class QuilloDiagRegisterTest : public QuilloDiagTest {
  protected:
    static u16 ConfigWord(u16 offset) {
        return u16(hwahost::sim::CurrentMachine().configRead(Port(), offset, 2));
    }
    static u16 CapabilityAt(u8 id) {
        const hwasim::ConfigSpace* space = hwahost::sim::CurrentMachine().configSpace(Port());
        return space != nullptr ? space->findCapability(id) : 0;
    }
    std::vector<hwasim::quillo::CommandRecord> CommandsOf(u16 opcode) {
        std::vector<hwasim::quillo::CommandRecord> out;
        for (const auto& c : Model().commands()) {
            if (c.opcode == opcode) {
                out.push_back(c);
            }
        }
        return out;
    }
};

TEST_F(QuilloDiagRegisterTest, EepromPassesOnAGoodNvmAndFailsOnABadControlWord) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_TevoQuilloTestEeprom(node), HWA_SUCCESS);
    // The Tools admin queue is given back.
    EXPECT_EQ(Interface()->head.access.ToolsAqReferences, 0);

    // Shadow-RAM word 0 bits 7:6 must be 01b; the checksum is good, the word is not.
    node = Node("", QUILLO_DEV_ID_NVM_CONFIG_A, kDiagFlags, kestrup_test::QuilloFlashWith({{0, 0x0000}}));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_TevoQuilloTestEeprom(node), TEVO_STATUS_EEPROM_TEST_FAILED);
    EXPECT_EQ(Interface()->head.access.ToolsAqReferences, 0);
    EXPECT_EQ(_TevoQuilloTestEeprom(nullptr), HWA_PARAMETER_INVALID);
}

// On the first PF and on another: the firmware is asked for the function's own copy of each register.
TEST_F(QuilloDiagRegisterTest, RegisterTestWalksTheBarThenTheAdminQueueAndPutsTheValuesBack) {
    for (const char* keys : {"", "pf_id = 1"}) {
        SCOPED_TRACE(keys);
        TEVO_ADAPTER_NODE* node = Node(keys);
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(Interface()->head.access.AdminQueueRunning);
        const u32 values[QUILLO_DIAG_ITR0_COUNT] = {0x123, 0x456, 0x789};
        for (u32 i = 0; i < QUILLO_DIAG_ITR0_COUNT; i++) {
            ASSERT_EQ(
                HwaWriteMacRegister32(handle_, QUILLO_PFINT_ITR0 + i * QUILLO_DIAG_ITR0_STRIDE, values[i]),
                HWA_SUCCESS);
        }
        Model().clearCommands();
        u32 failing = 0;
        EXPECT_EQ(_TevoQuilloTestAdapterRegisters(node, &failing, nullptr), HWA_SUCCESS);
        EXPECT_EQ(failing, TEVO_QUILLO_ALL_REGISTERS_PASSED);
        for (u32 i = 0; i < QUILLO_DIAG_ITR0_COUNT; i++) {
            EXPECT_EQ(Reg(QUILLO_PFINT_ITR0 + i * QUILLO_DIAG_ITR0_STRIDE), values[i]) << i;
        }
        // Every pattern of every register went through the firmware's debug write and read, in order.
        const auto writes = CommandsOf(0xFF04);
        ASSERT_EQ(writes.size(), QUILLO_DIAG_ITR0_COUNT * QUILLO_DIAG_PATTERNS);
        EXPECT_EQ(CommandsOf(0xFF03).size(), writes.size());
        const u32 pf = Interface()->head.hw.pf_id;
        EXPECT_EQ(pf, keys[0] == '\0' ? 0u : 1u);
        for (u32 i = 0; i < writes.size(); i++) {
            const auto& d = writes[i].descriptor;
            const u32 address = d[16] | d[17] << 8 | d[18] << 16 | static_cast<u32>(d[19]) << 24;
            EXPECT_EQ(address,
                      QUILLO_PFINT_ITR0 + (i / QUILLO_DIAG_PATTERNS) * QUILLO_DIAG_ITR0_STRIDE + 4 * pf);
            const u32 value = d[28] | d[29] << 8 | d[30] << 16 | static_cast<u32>(d[31]) << 24;
            EXPECT_EQ(value, quillo_diag_patterns[i % QUILLO_DIAG_PATTERNS] & QUILLO_DIAG_ITR0_MASK);
        }
        EXPECT_EQ(_TevoQuilloTestAdapterRegisters(node, nullptr, nullptr), HWA_PARAMETER_INVALID);
    }
}

// A failing part ends the test with 0xC86B8001 and says which; the later parts do not run.
TEST_F(QuilloDiagRegisterTest, RegisterTestFailuresByPart) {
    struct Row {
        const char* keys;
        const char* line;
        bool adminQueueRan;
    };
    const Row rows[] = {
        {"stuck_register = 0x38000\nstuck_bits = 0x1", "Registers test via mapped BAR failed.", false},
        {"aq_fault = \"retval\"\naq_fault_retval = 14\naq_fault_opcode = 0xFF04\naq_fault_count = 1",
         "Registers test via AQ failed.", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keys);
        TEVO_ADAPTER_NODE* node = Node(row.keys);
        ASSERT_NE(node, nullptr);
        Model().clearCommands();
        u32 failing = 0x5A5A5A5A;
        EXPECT_EQ(_TevoQuilloTestAdapterRegisters(node, &failing, nullptr), TEVO_STATUS_REGISTER_TEST_FAILED);
        EXPECT_EQ(failing, 0x5A5A5A5Au);
        const auto lines = Messages();
        EXPECT_TRUE(Said(lines, row.line));
        EXPECT_EQ(!CommandsOf(0xFF04).empty(), row.adminQueueRan);
        EXPECT_FALSE(Said(lines, "Entering _TevoQuilloTestPhyRegisters"));
    }
}

TEST_F(QuilloDiagRegisterTest, PhyEntriesByBoard) {
    struct Row {
        u16 device;
        u32 entries;
    };
    const Row rows[] = {{QUILLO_DEV_ID_COPPER_PHY, 8},   {QUILLO_DEV_ID_AQUANTIA_PHY, 8},
                        {QUILLO_DEV_ID_G2_EMU_PF, 8},    {QUILLO_DEV_ID_YONN_PHY_A, 1},
                        {QUILLO_DEV_ID_YONN_PHY_B, 1},   {QUILLO_DEV_ID_BCM_PHY, 0},
                        {QUILLO_DEV_ID_BIRREL_PHY_B, 0}, {QUILLO_DEV_ID_NVM_CONFIG_A, 0}};
    for (const Row& row : rows) {
        TEVO_REGISTER_TEST_ENTRY entries[TEVO_QUILLO_PHY_TEST_ENTRIES];
        EXPECT_EQ(_TevoQuilloPhyTestEntries(row.device, entries), row.entries) << row.device;
    }
    TEVO_REGISTER_TEST_ENTRY entries[TEVO_QUILLO_PHY_TEST_ENTRIES];
    ASSERT_EQ(_TevoQuilloPhyTestEntries(QUILLO_DEV_ID_COPPER_PHY, entries), 8u);
    EXPECT_EQ(entries[2].Offset, 4u << 16 | 0xD401u);
    EXPECT_EQ(entries[2].ReadMask, 0x2FFFu);
    EXPECT_EQ(entries[2].ExpectedValue, 0x2AAAu);
    EXPECT_EQ(entries[2].WriteMask, 0xAAAAu);
    EXPECT_TRUE(entries[2].WriteFirst);
    ASSERT_EQ(_TevoQuilloPhyTestEntries(QUILLO_DEV_ID_YONN_PHY_A, entries), 1u);
    EXPECT_EQ(entries[0].Offset, 1u << 16 | 2u);
    EXPECT_EQ(entries[0].ExpectedValue, 0x002Bu);
    EXPECT_FALSE(entries[0].WriteFirst);
}

// On the Yonn-PHY board the PHY's identity register is checked with the PHY taken from the firmware; a
// PHY of another identity fails the register test.
TEST_F(QuilloDiagRegisterTest, PhyRegistersOnTheYonnBoard) {
    const kestrup_test::QuilloBoardRow& board = kestrup_test::kQuilloPhyBoards[5];
    ASSERT_EQ(board.deviceId, QUILLO_DEV_ID_YONN_PHY_A);
    TEVO_ADAPTER_NODE* node = Node(board.keys, board.deviceId);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_TevoQuilloTestPhyRegisters(node, nullptr), HWA_SUCCESS);
    EXPECT_TRUE(Said(Messages(), "Entering _TevoQuilloTestPhyRegisters"));

    std::string keys = board.keys;
    keys.replace(keys.find("phy_id = 0x002B5030"), 19, "phy_id = 0x6E2B5030");
    node = Node(keys, board.deviceId);
    ASSERT_NE(node, nullptr);
    u32 failing = 0;
    EXPECT_EQ(_TevoQuilloTestAdapterRegisters(node, &failing, nullptr), TEVO_STATUS_REGISTER_TEST_FAILED);
    EXPECT_TRUE(Said(Messages(), "PHY registers test failed."));

    // A board without entries passes without taking anything.
    node = Node();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_TevoQuilloTestPhyRegisters(node, nullptr), HWA_SUCCESS);
    EXPECT_FALSE(Said(Messages(), "Entering _TevoQuilloTestPhyRegisters"));
}

// The copper boards' PHY registers are written with both patterns, checked under their masks and given
// back; the PHY interface goes back to the firmware.
TEST_F(QuilloDiagRegisterTest, PhyRegistersOnTheCopperBoards) {
    for (const kestrup_test::QuilloBoardRow& board : kestrup_test::kQuilloPhyBoards) {
        if (board.deviceId != QUILLO_DEV_ID_COPPER_PHY && board.deviceId != QUILLO_DEV_ID_AQUANTIA_PHY) {
            continue;
        }
        SCOPED_TRACE(board.name);
        TEVO_ADAPTER_NODE* node = Node(board.keys, board.deviceId);
        ASSERT_NE(node, nullptr);
        TEVO_REGISTER_TEST_ENTRY entries[TEVO_QUILLO_PHY_TEST_ENTRIES];
        const u32 count = _TevoQuilloPhyTestEntries(board.deviceId, entries);
        ASSERT_EQ(count, 8u);
        u16 before[8] = {};
        for (u32 i = 0; i < count; i++) {
            ASSERT_EQ(HwaReadPhyRegister16Ex(handle_, entries[i].Offset >> 16, entries[i].Offset & 0xFFFF,
                                             &before[i]),
                      HWA_SUCCESS)
                << i;
        }
        EXPECT_EQ(_TevoQuilloTestPhyRegisters(node, nullptr), HWA_SUCCESS);
        EXPECT_TRUE(Said(Messages(), "Entering _TevoQuilloTestPhyRegisters"));
        for (u32 i = 0; i < count; i++) {
            u16 after = 0;
            ASSERT_EQ(
                HwaReadPhyRegister16Ex(handle_, entries[i].Offset >> 16, entries[i].Offset & 0xFFFF, &after),
                HWA_SUCCESS)
                << i;
            EXPECT_EQ(after, before[i]) << i;
        }
    }
}

// The software interrupt the MSI test raises: the control register takes the trigger back and the cause
// register shows the event and the software cause once.
TEST_F(QuilloDiagRegisterTest, SoftwareInterruptRaisesTheOtherCausesOnce) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    (void)Reg(QUILLO_PFINT_ICR0);
    ASSERT_EQ(HwaWriteMacRegister32(handle_, QUILLO_PFINT_DYN_CTL0, QUILLO_PFINT_DYN_CTL0_INTENA),
              HWA_SUCCESS);
    EXPECT_EQ(Reg(QUILLO_PFINT_DYN_CTL0), QUILLO_PFINT_DYN_CTL0_INTENA);
    EXPECT_EQ(Reg(QUILLO_PFINT_ICR0), 0u);
    ASSERT_EQ(HwaWriteMacRegister32(handle_, QUILLO_PFINT_DYN_CTL0,
                                    QUILLO_PFINT_DYN_CTL0_INTENA | QUILLO_PFINT_DYN_CTL0_SWINT_TRIG),
              HWA_SUCCESS);
    EXPECT_EQ(Reg(QUILLO_PFINT_DYN_CTL0), 0u);
    EXPECT_EQ(Reg(QUILLO_PFINT_ICR0), QUILLO_PFINT_ICR0_INTEVENT | QUILLO_PFINT_ICR0_SWINT);
    EXPECT_EQ(Reg(QUILLO_PFINT_ICR0), 0u);
}

// The MSI test sends the software interrupt as an MSI message and checks the registers around it; it
// gives the function's interrupt set-up back whatever the checks found.
TEST_F(QuilloDiagRegisterTest, MsiTestVerdicts) {
    struct Row {
        const char* keys;
        HWA_STATUS status;
        const char* line; // what the failure says (none on a pass)
        bool messageSent;
    };
    const Row rows[] = {
        {"", HWA_SUCCESS, nullptr, true},
        {"stuck_register = 0x38780\nstuck_bits = 0x1", TEVO_STATUS_INTERRUPT_TEST_FAILED,
         "MSI Interrupt Test: Failed. No interrupt was fired.", true},
        {"stuck_register = 0x38780\nstuck_bits = 0x80000000", TEVO_STATUS_INTERRUPT_TEST_FAILED,
         "MSI Interrupt Test: Failed. Unknown interrupt cause.", true},
        {"msi = false", TEVO_STATUS_INTERRUPT_TEST_FAILED, "MSI test is unsupported.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keys);
        TEVO_ADAPTER_NODE* node = Node(row.keys);
        ASSERT_NE(node, nullptr);
        hwasim::Machine& machine = hwahost::sim::CurrentMachine();
        (void)machine.takeInterrupts(Port());
        const u16 command = ConfigWord(0x04);
        EXPECT_EQ(_TevoQuilloTestAdapterInterrupt(node), row.status);
        const auto lines = Messages();
        if (row.line != nullptr) {
            EXPECT_TRUE(Said(lines, row.line));
        } else {
            EXPECT_FALSE(Said(lines, "MSI Interrupt Test: Failed"));
            EXPECT_FALSE(Said(lines, "MSI test is unsupported."));
        }
        const auto sent = machine.takeInterrupts(Port());
        const bool msi = std::any_of(sent.begin(), sent.end(), [](const hwasim::InterruptRecord& r) {
            return r.kind == hwasim::InterruptKind::Msi && r.vector == 0;
        });
        EXPECT_EQ(msi, row.messageSent);
        // MSI is off again, the interrupt set-up and the command word as they were, the pages given back.
        const u16 at = CapabilityAt(0x05);
        if (at != 0) {
            EXPECT_EQ(ConfigWord(u16(at + 2)) & 1u, 0u);
            EXPECT_EQ(ConfigWord(u16(at + 12)), 0u);
        }
        EXPECT_EQ(ConfigWord(0x04), command);
        EXPECT_EQ(node->MsiTargetPage, nullptr);
    }
}

TEST_F(QuilloDiagRegisterTest, MsixVectorsDeliverTheirMessages) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_TevoQuilloTestAdapterMsiXInterrupts(node), HWA_SUCCESS);
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "MSIx vectors enabled by PCI-E 0x72"));
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("0 MSIx vectors", 0) == 0; }));
    EXPECT_FALSE(Said(lines, "No MSIx vectors defined"));
    EXPECT_FALSE(Said(lines, "MSI-X Interrupt Test: Failed"));
    // The resources are given back.
    EXPECT_EQ(node->MsixVectors, nullptr);
    EXPECT_EQ(_TevoQuilloTestAdapterMsiXInterrupts(nullptr), HWA_PARAMETER_INVALID);
}

} // namespace
} // namespace quillodiagtest
