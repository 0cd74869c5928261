// The repository's target-board machine loads through the simulated host as a run of the tool
// would load it, and shows the board the tool is built for.
#include <gtest/gtest.h>

#include "gbe_fixture.h"
#include "hwahost/sim.h"
#include "kestrup_test_paths.h"
#include "test_machine.h"

using namespace gbetest;
using namespace hwasim::gbe;

namespace {

TEST(GbeBoard, TargetBoardMachineLoadsWithTheHubModel) {
    const fs::path source = fs::path(KESTRUP_SOURCE_DIR) / "machines/target-board";
    const fs::path dir = kestrup_test::ScratchDir("gbe-board");
    // The machine runs from a scratch copy, so a write to its NVM image would land there and not
    // in the source tree.
    fs::copy_file(source / "machine.toml", dir / "machine.toml");
    fs::copy_file(source / "target-board.nvm", dir / "target-board.nvm");
    // Snapshot taken before the load; the comparison after the host reset needs the bytes as they
    // were copied.
    const auto image = kestrup_test::ReadBytes(dir / "target-board.nvm");

    std::string error;
    ASSERT_TRUE(hwahost::sim::LoadMachineFile((dir / "machine.toml").string(), &error)) << error;
    Machine& m = hwahost::sim::CurrentMachine();
    EXPECT_EQ(m.name(), "target-board");
    auto* hub = dynamic_cast<GbeHubModel*>(m.model(kBdf));
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(m.configRead(kBdf, 0x00, 4), 0xC93E6E2Bu);
    EXPECT_EQ(m.configRead(kBdf, 0x2C, 4), 0xE6F14D6Bu);
    // The class code fills the upper three bytes, 0x020000 for an Ethernet controller, and the
    // revision the lowest, 0x03.
    EXPECT_EQ(m.configRead(kBdf, 0x08, 4), 0x02000003u);
    EXPECT_NE(m.configSpace(kBdf)->findCapability(hwasim::cap::kPcie), 0);
    const hwasim::BarInfo bar0 = m.bar(kBdf, 0);
    EXPECT_EQ(bar0.kind, hwasim::BarKind::Mem32);
    EXPECT_EQ(bar0.size, 0x20000u);
    EXPECT_EQ(m.bar(kBdf, 2).kind, hwasim::BarKind::Io);
    EXPECT_EQ(m.physRead(bar0.base + 0x5400, 4), 0xC900AA00u) << "00:AA:00:C9:3E:01 from bank 0";
    // Address bytes 0 to 3 sit lowest byte first in this dword; bytes 4 and 5 follow in the next
    // as 0x013E, with bit 31 set on top.
    EXPECT_EQ(m.physRead(bar0.base + 0x5404, 4), 0x8000013Eu);
    EXPECT_EQ(m.physRead(bar0.base + 0x000C, 4), 1u << 1) << "8 KiB region";
    EXPECT_EQ(hub->region().validBank(), 0);

    hwahost::sim::ResetHost();
    EXPECT_EQ(kestrup_test::ReadBytes(dir / "target-board.nvm"), image) << "loading alone writes nothing";
    // The error_code overload keeps a failed cleanup from throwing and failing the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
