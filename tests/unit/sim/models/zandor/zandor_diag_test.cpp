// The diagnostics' part of the switch-host PF model: the writable bits of the queue blocks' ring and
// glort registers, and the vector triggers of the register-set table with the conditions a message
// needs (MSI-X on and not function-masked, the vector unmasked, an address, bus mastering).
#include <gtest/gtest.h>

#include "hwasim/machine.h"
#include "test_machine.h"
#include "zandor/zandor.h"

namespace zandordiag {
namespace {

using kestrup_test::BoardMachine;
using kestrup_test::ModelFunction;

const hwasim::Bdf kPf{0, 3, 0, 0};
constexpr std::uint64_t kDoorbell = 0x100000;
constexpr std::uint32_t kTable = 0x11000;
constexpr std::uint32_t kTrigger = 0x12400;

class ZandorDiagModelTest : public testing::Test {
  protected:
    void SetUp() override {
        kestrup_test::Board board{"zandor-diag", "", {ModelFunction("zandor-pf", "0000:03:00.0", "")}};
        machine_ = std::make_unique<BoardMachine>(board);
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        M().configWrite(kPf, 0x04, 2, 0x0006); // memory and bus mastering
    }
    hwasim::Machine& M() { return machine_->machine(); }
    std::uint32_t Read(std::uint32_t word) {
        return static_cast<std::uint32_t>(M().physRead(machine_->barBase(0, 0) + 4ull * word, 4));
    }
    void Write(std::uint32_t word, std::uint32_t value) {
        M().physWrite(machine_->barBase(0, 0) + 4ull * word, 4, value);
    }
    void MsixControl(std::uint16_t control) {
        M().configWrite(kPf, hwasim::zandor::ZandorModel::kMsixCap + 2, 2, control);
    }
    // Vector v's entry aimed at the doorbell, then its trigger; what the doorbell holds afterwards.
    std::uint32_t Fire(std::uint32_t v, std::uint32_t control, std::uint64_t address = kDoorbell) {
        M().physWrite(kDoorbell, 4, 0);
        Write(kTable + 4 * v, static_cast<std::uint32_t>(address));
        Write(kTable + 4 * v + 1, static_cast<std::uint32_t>(address >> 32));
        Write(kTable + 4 * v + 2, 0xDEADBEAF);
        Write(kTable + 4 * v + 3, control);
        Write(kTrigger + v, 0x90000000u);
        return static_cast<std::uint32_t>(M().physRead(kDoorbell, 4));
    }

    std::unique_ptr<BoardMachine> machine_;
};

TEST_F(ZandorDiagModelTest, QueueBlockRegistersKeepTheirWritableBits) {
    const struct {
        std::uint32_t word;
        std::uint32_t kept;
    } rows[] = {
        {0x8000, 0xFFFFFF80u},
        {0x8001, 0xFFFFFFFFu},
        {0x8002, 0x000FFF80u},
        {0x800D + 64 * 255, 0x0000FFFFu},
        {0x4000 + 64 * 128, 0xFFFFFF80u},
        {0x4002, 0x000FFF80u},
        {0x400E, 0x0000FFFFu},
    };
    for (const auto& r : rows) {
        Write(r.word, 0xFFFFFFFFu);
        EXPECT_EQ(Read(r.word), r.kept) << std::hex << r.word;
    }
}

TEST_F(ZandorDiagModelTest, ATriggerSendsTheMessageOnlyWhenEverythingAllowsIt) {
    MsixControl(0x8000);
    EXPECT_EQ(Fire(7, 0), 0xDEADBEAFu);
    EXPECT_EQ(Read(kTrigger + 7), 0x10000000u) << "the trigger bit does not stay";
    EXPECT_EQ(Fire(767, 0), 0xDEADBEAFu) << "the last VF vector";
    EXPECT_EQ(Fire(7, 1), 0u) << "masked";
    EXPECT_EQ(Fire(7, 0, 0), 0u) << "no address";
    MsixControl(0xC000);
    EXPECT_EQ(Fire(7, 0), 0u) << "function mask";
    MsixControl(0x0000);
    EXPECT_EQ(Fire(7, 0), 0u) << "MSI-X off";
    MsixControl(0x8000);
    M().configWrite(kPf, 0x04, 2, 0x0002);
    EXPECT_EQ(Fire(7, 0), 0u) << "no bus mastering";
    auto& model = dynamic_cast<hwasim::zandor::ZandorModel&>(*M().model(kPf));
    EXPECT_EQ(model.diag()->messagesSent(), 2u);
}

} // namespace
} // namespace zandordiag
