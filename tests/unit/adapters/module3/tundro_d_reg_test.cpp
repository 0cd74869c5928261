// The 10-gigabit register tests: the script each generation builds, and runs of it on the model, passing
// and stopping at a stuck bit.
#include <cstdio>

#include "module3/shared/tundro_regs.h"
#include "module3/diag/tundro_d_reg.h"
#include "tevodiag_script.h"
#include "tundro_d_fixture.h"

namespace tundrotest {
namespace {

class TundroDiagRegisterTest : public TundroDiagFixture {
  protected:
    // The script a generation builds, line by line.
    static std::vector<TEVO_SCRIPT_LINE> Script(TEVO_ADAPTER_NODE* node, u32 macType) {
        EXPECT_EQ(_TevoFreeScriptLines(node), HWA_SUCCESS);
        EXPECT_EQ(_TevoTundroAddRegisterScript(node, macType), HWA_SUCCESS);
        std::vector<TEVO_SCRIPT_LINE> lines;
        for (const TEVO_SCRIPT_LINE* l = node->ScriptLines; l != nullptr; l = l->Next) {
            lines.push_back(*l);
        }
        (void)_TevoFreeScriptLines(node);
        return lines;
    }
    static bool Tests(const std::vector<TEVO_SCRIPT_LINE>& lines, u32 offset) {
        return std::any_of(lines.begin(), lines.end(), [&](const TEVO_SCRIPT_LINE& l) { return l.Offset == offset; });
    }
};

TEST_F(TundroDiagRegisterTest, EachGenerationBuildsItsScript) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    const struct {
        u32 member;
        size_t lines;
        bool reg11010;
    } cases[] = {
        {HWA_TUNDRO_MAC_T101, TEVO_TUNDRO_T101_SCRIPT_LINES, true},
        {HWA_TUNDRO_MAC_T102, TEVO_TUNDRO_T102_SCRIPT_LINES, true},
        {HWA_TUNDRO_MAC_T104, TEVO_TUNDRO_T104_SCRIPT_LINES, true},
        {HWA_TUNDRO_MAC_T105, TEVO_TUNDRO_T105_SCRIPT_LINES, false},
        {HWA_TUNDRO_MAC_T106_A, TEVO_TUNDRO_T105_SCRIPT_LINES, false},
        {HWA_TUNDRO_MAC_VF, TEVO_TUNDRO_T105_SCRIPT_LINES, false},
    };
    for (const auto& c : cases) {
        const std::vector<TEVO_SCRIPT_LINE> lines = Script(node, c.member);
        EXPECT_EQ(lines.size(), c.lines) << c.member;
        EXPECT_EQ(Tests(lines, TUNDRO_RW_11010), c.reg11010) << c.member;
        // Every register: write A, compare, write 5, compare; CSR lines made in code.
        for (size_t i = 0; i < lines.size(); i++) {
            ASSERT_EQ(lines[i].Operation, i % 2 == 0 ? 3u : 2u) << c.member << " line " << i;
            ASSERT_EQ(lines[i].MemoryType, 1u);
            ASSERT_EQ(lines[i].Line, 0u);
            ASSERT_EQ(lines[i].Offset, lines[i - i % 4].Offset);
        }
    }
}

TEST_F(TundroDiagRegisterTest, LaterGenerationsInterleaveQueuesAndPutHighReceiveQueuesAtD000) {
    TEVO_ADAPTER_NODE* node = Node("t102");
    ASSERT_NE(node, nullptr);
    const std::vector<TEVO_SCRIPT_LINE> lines = Script(node, HWA_TUNDRO_MAC_T105);
    // After the three single registers and the four flow-control timers: queue n's transmit pair then
    // receive pair, 16 lines per queue.
    const size_t q0 = 7 * 4;
    const u32 expected[4] = {0x06004u, 0x06000u, 0x01004u, 0x01000u};
    for (u32 k = 0; k < 4; k++) {
        EXPECT_EQ(lines[q0 + 4 * k].Offset, expected[k]);
    }
    const size_t q64 = q0 + 64 * 16;
    EXPECT_EQ(lines[q64].Offset, 0x06004u + 64 * 64);
    EXPECT_EQ(lines[q64 + 8].Offset, 0x0D004u);
    EXPECT_EQ(lines[q64 + 12].Offset, 0x0D000u);
    EXPECT_FALSE(Tests(lines, 0x02000u));
    // The receive base-low lines write bit 7 in the 5 pattern and expect it back.
    EXPECT_EQ(lines[q0 + 12 + 2].Value, 0x55555580u);
    EXPECT_EQ(lines[q0 + 12 + 3].Value, 0x55555580u);
    // The transmit packet buffers are written and compared under 0xFFFFFF80.
    const size_t pb = q0 + 128 * 16;
    EXPECT_EQ(lines[pb].Offset, TUNDRO_TXPB(0));
    EXPECT_EQ(lines[pb].Mask, 0xFFFFFF80u);
    EXPECT_EQ(lines[pb + 4].Offset, TUNDRO_RXPB(0));
    EXPECT_EQ(lines[pb + 4].Mask, 0xFFFFFFFFu);
}

TEST_F(TundroDiagRegisterTest, EveryGenerationPassesOnTheModelAndLeavesTheRegistersReset) {
    for (const char* chip : {"t101", "t102", "t104", "t105", "t106_a"}) {
        TEVO_ADAPTER_NODE* node = Node(chip);
        ASSERT_NE(node, nullptr) << chip;
        // A line a script file left behind must not run ahead of the test's own.
        ASSERT_EQ(_TevoAddScriptLine(node, 2, 1, TUNDRO_EIAC, 0x12345678u, 0xFFFFFFFFu, 1), HWA_SUCCESS);
        u32 failing = 0xEE;
        EXPECT_EQ(node->FunctionTable.TestAdapterRegisters(node, &failing, nullptr), HWA_SUCCESS) << chip;
        EXPECT_EQ(failing, 0u) << chip;
        EXPECT_EQ(node->ScriptLines, nullptr) << chip;
        // The closing reset puts the written patterns back to the defaults.
        EXPECT_EQ(Reg(TUNDRO_TDBAL(0)), 0u) << chip;
        EXPECT_EQ(Reg(TUNDRO_TXPB(0)), 0u) << chip;
    }
}

TEST_F(TundroDiagRegisterTest, AStuckBitFailsAtItsRegister) {
    const struct {
        const char* chip;
        u32 reg;
        u32 bit;
    } cases[] = {
        {"t101", TUNDRO_RDBAL(63), 0x80000000u},
        {"t102", TUNDRO_TXPB(7), 0x00000400u},
        {"t104", TUNDRO_RW_11010, 0x00000001u},
        {"t105", TUNDRO_RDBAL(70), 0x00000080u},
    };
    for (const auto& c : cases) {
        char keys[96];
        std::snprintf(keys, sizeof(keys), "stuck_register = 0x%X\nstuck_bits = 0x%X\n", c.reg, c.bit);
        TEVO_ADAPTER_NODE* node = Node(c.chip, keys);
        ASSERT_NE(node, nullptr) << c.chip;
        u32 failing = 0;
        EXPECT_EQ(node->FunctionTable.TestAdapterRegisters(node, &failing, nullptr), 0xC86B8001u) << c.chip;
        EXPECT_EQ(failing, c.reg) << c.chip;
    }
}

} // namespace
} // namespace tundrotest
