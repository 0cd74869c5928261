// The hub's circuit-breaker window and the information register pair of the g124 class, driven from
// the bus.
#include "gbe/gbe_g124_model.h"
#include "gbe/gbe_g129_model.h"
#include "gbe/gbe_indirect.h"
#include "gbe_fixture.h"

namespace gbeindirecttest {
namespace {

using gbetest::GbeMachine;

constexpr std::uint32_t kCmd = 0x5B60, kAddr = 0x5B64, kReadData = 0x5B68, kWriteData = 0x5B6C;
constexpr std::uint32_t kRead = 1, kWrite = 3, kDone = 1u << 2;

// A window command is done only `cb_done_us` after it was given, and only then has it happened: a
// write stores its data, a read fetches the register into the read-data register, which software
// cannot write. The number and data are the ones given with the command.
TEST(GbeCircuitBreaker, CommandsCompleteAfterTheirTimeAndMoveTheData) {
    GbeMachine g("gbe-hub", "cb_done_us = 6");
    auto& cb = g.hub().circuitBreaker();
    g.wr(kAddr, 0x123);
    g.wr(kWriteData, 0xCAFEF00D);
    g.wr(kCmd, kWrite);
    g.wr(kWriteData, 0x11111111); // changed after the command: not what is written
    EXPECT_EQ(g.rd(kCmd) & kDone, 0u);
    g.advanceUs(5);
    EXPECT_EQ(g.rd(kCmd) & kDone, 0u);
    EXPECT_EQ(cb.filterRegister(0x123), 0u) << "nothing written before the command completes";
    g.advanceUs(1);
    EXPECT_EQ(g.rd(kCmd), kWrite | kDone);
    EXPECT_EQ(cb.filterRegister(0x123), 0xCAFEF00Du);

    cb.setFilterRegister(0x7, 0x0BADC0DE);
    g.wr(kAddr, 0x7);
    g.wr(kCmd, kRead);
    EXPECT_EQ(g.rd(kCmd) & kDone, 0u) << "a new command clears done";
    g.advanceUs(6);
    EXPECT_EQ(g.rd(kCmd), kRead | kDone);
    EXPECT_EQ(g.rd(kReadData), 0x0BADC0DEu);
    g.wr(kReadData, 0);
    EXPECT_EQ(g.rd(kReadData), 0x0BADC0DEu) << "read data is read only";

    // A register never written reads 0.
    g.wr(kAddr, 0x999);
    g.wr(kCmd, kRead);
    g.advanceUs(6);
    EXPECT_EQ(g.rd(kReadData), 0u);
    EXPECT_EQ(cb.commands(), 3u);
}

// Codes other than read and write start nothing; a command given while another runs replaces it; a
// device reset clears the filter registers and drops a running command; with cb_done_us negative nothing
// ever completes.
TEST(GbeCircuitBreaker, OtherCodesReplacedCommandsResetAndAWindowThatNeverCompletes) {
    GbeMachine g("gbe-hub", "cb_done_us = 3");
    auto& cb = g.hub().circuitBreaker();
    for (std::uint32_t code : {0u, 2u}) {
        g.wr(kCmd, code);
        g.advanceUs(10);
        EXPECT_EQ(g.rd(kCmd), code) << "no done bit for code " << code;
    }

    g.wr(kAddr, 1);
    g.wr(kWriteData, 0xAAAA);
    g.wr(kCmd, kWrite);
    g.wr(kAddr, 2);
    g.wr(kWriteData, 0xBBBB);
    g.wr(kCmd, kWrite);
    g.advanceUs(3);
    EXPECT_EQ(cb.filterRegister(1), 0u) << "the first command was replaced";
    EXPECT_EQ(cb.filterRegister(2), 0xBBBBu);

    g.wr(kAddr, 3);
    g.wr(kCmd, kWrite);
    g.wr(0x0000, 1u << 26); // device reset while the write runs
    g.advanceUs(10);
    EXPECT_EQ(cb.filterRegister(2), 0u) << "the reset cleared the filter registers";
    EXPECT_EQ(cb.filterRegister(3), 0u) << "the running command was dropped";
    EXPECT_EQ(g.rd(kCmd), 0u);

    cb.knobs().doneUs = -1;
    cb.setFilterRegister(4, 0x44);
    g.wr(kAddr, 4);
    g.wr(kCmd, kRead);
    g.advanceUs(1000);
    EXPECT_EQ(g.rd(kCmd) & kDone, 0u);
    EXPECT_EQ(g.rd(kReadData), 0u);
}

// The pair reads the keys on every g124-class model and ignores writes; the g124 class has no window
// (0x5B68 reads the pending MSI-X vectors there and ignores writes).
TEST(GbeInfoRegisters, ThePairReadsItsKeysAndIgnoresWrites) {
    for (const char* model : {"gbe-g124", "gbe-g129"}) {
        SCOPED_TRACE(model);
        GbeMachine g(model, "info_low = 0x0040304D\ninfo_high = 0x00041418");
        EXPECT_EQ(g.rd(0x5B7C), 0x0040304Du);
        EXPECT_EQ(g.rd(0x5B80), 0x00041418u);
        g.wr(0x5B7C, 0);
        g.wr(0x5B80, 0);
        EXPECT_EQ(g.rd(0x5B7C), 0x0040304Du);
        EXPECT_EQ(g.rd(0x5B80), 0x00041418u);
        EXPECT_EQ(g.rd(0x5B80, 2), 0x1418u) << "a narrower read sees its byte lanes";
        g.wr(kReadData, 0x3FF);
        EXPECT_EQ(g.rd(kReadData), 0u);
    }
    GbeMachine plain("gbe-g124");
    EXPECT_EQ(plain.rd(0x5B7C), 0u);
    EXPECT_EQ(plain.rd(0x5B80), 0u);
}

} // namespace
} // namespace gbeindirecttest
