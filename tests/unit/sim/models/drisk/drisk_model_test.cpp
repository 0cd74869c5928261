// The drisk device model on a machine of its own: the window's test-and-set hardware lock with the other
// agent's hold, the semaphore bits and owner bytes the agent holds at power-on, and the logic's storage.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drisk/drisk_model.h"
#include "drisk_board.h"
#include "hwasim/machine.h"
#include "test_machine.h"

namespace {

using hwasim::drisk::DriskModel;
using hwasim::drisk::LockHolder;

class DriskModelTest : public testing::Test {
  protected:
    void Load(const std::string& keys = "") {
        board_ = std::make_unique<kestrup_test::BoardMachine>(
            kestrup_test::Board{"drisk-model", "", {kestrup_test::DriskAdapter(keys)}});
        ASSERT_TRUE(board_->ok()) << board_->error();
    }
    hwasim::Machine& M() { return board_->machine(); }
    DriskModel& Model() { return dynamic_cast<DriskModel&>(*M().model(hwasim::Bdf{0, 3, 0, 0})); }
    std::uint32_t Read(std::uint32_t offset) {
        return static_cast<std::uint32_t>(M().physRead(kestrup_test::kDriskWindow + offset, 4));
    }
    void Write(std::uint32_t offset, std::uint32_t value) {
        M().physWrite(kestrup_test::kDriskWindow + offset, 4, value);
    }
    std::vector<std::uint32_t> LockReads(unsigned n) {
        std::vector<std::uint32_t> seen;
        for (unsigned i = 0; i < n; i++) {
            seen.push_back(Read(0));
        }
        return seen;
    }

    std::unique_ptr<kestrup_test::BoardMachine> board_;
};

// The free lock's grant through the refusals: refused (busy, still free), never completed (another agent
// has it for good), landed and refused (the host has it though it read busy), the function off the bus.
TEST_F(DriskModelTest, RefusedLockGrants) {
    Load("refuse_at = 1\nrefuse_kind = \"grant\"");
    EXPECT_EQ(LockReads(2), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(Model().lockHolder(), LockHolder::Host);
    Write(0, 0);
    Model().refusals().arm({.how = hwasim::common::Refusal::LandThenFail});
    EXPECT_EQ(Read(0), 1u);
    EXPECT_EQ(Model().lockHolder(), LockHolder::Host);
    Write(0, 0);
    Model().refusals().arm({.how = hwasim::common::Refusal::NeverComplete});
    EXPECT_EQ(LockReads(3), (std::vector<std::uint32_t>{1, 1, 1}));
    EXPECT_EQ(Model().lockHolder(), LockHolder::Agent);
    ASSERT_EQ(Model().refusals().log().size(), 4u);
    EXPECT_EQ(Model().refusals().log()[0].kind, hwasim::common::Transaction::Grant);

    Load();
    Model().refusals().arm({.how = hwasim::common::Refusal::OffBus});
    EXPECT_EQ(Read(0), 0xFFFFFFFFu);
    EXPECT_EQ(Read(0x880), 0xFFFFFFFFu);
}

TEST_F(DriskModelTest, IdsAndTheWindowOnTheThirdMemoryBar) {
    Load();
    EXPECT_EQ(board_->barBase(0, 2), kestrup_test::kDriskWindow);
    EXPECT_EQ(M().physRead(kestrup_test::kDriskWindow - 0x20000, 2), 0u); // BAR0: the logic's memory
    // Every offset but the lock and the semaphores is the logic's storage, the window's last dword too.
    Write(0xFFC, 0x12345678);
    EXPECT_EQ(Read(0xFFC), 0x12345678u);
    M().physWrite(kestrup_test::kDriskLogicBar1 + 0x40, 4, 0xCAFE);
    EXPECT_EQ(M().physRead(kestrup_test::kDriskLogicBar1 + 0x40, 4), 0xCAFEu);
}

// The lock as each power-on state shows it to a run of reads, a forced release (a write of 0) in between.
TEST_F(DriskModelTest, HardwareLockIsTestAndSetAgainstTheOtherAgent) {
    const struct {
        const char* keys;
        std::vector<std::uint32_t> before; // reads before the forced release
        std::vector<std::uint32_t> after;  // reads after it
        LockHolder holder;                 // at the end
    } rows[] = {
        // free: the first read takes it, the following ones see it held by the host
        {"", {0, 1, 1}, {0, 1}, LockHolder::Host},
        // held for three reads, then let go: the fourth read takes it
        {"hw_lock = \"held\"\nhw_lock_release_reads = 3", {1, 1, 1, 0, 1}, {0}, LockHolder::Host},
        // held until forced
        {"hw_lock = \"held\"", {1, 1, 1, 1, 1, 1}, {0, 1}, LockHolder::Host},
        // stuck: nothing frees it
        {"hw_lock = \"stuck\"", {1, 1}, {1, 1}, LockHolder::Agent},
    };
    for (const auto& row : rows) {
        Load(row.keys);
        EXPECT_EQ(LockReads(static_cast<unsigned>(row.before.size())), row.before) << row.keys;
        Write(0, 0);
        EXPECT_EQ(LockReads(static_cast<unsigned>(row.after.size())), row.after) << row.keys;
        EXPECT_EQ(Model().lockHolder(), row.holder) << row.keys;
    }
    // A written 1 takes nothing; a write of 0 releases the host's hold.
    Load();
    Write(0, 1);
    EXPECT_EQ(Model().lockHolder(), LockHolder::None);
    EXPECT_EQ(Read(0), 0u);
    Write(0, 0);
    EXPECT_EQ(Model().lockHolder(), LockHolder::None);
}

TEST_F(DriskModelTest, SemaphoresTheOtherAgentHoldsAtPowerOn) {
    Load("semaphore_held = 0x40000011\nsemaphore_owner = 0x3C");
    EXPECT_EQ(Read(0x880), 0x40000011u);
    EXPECT_EQ(Read(0x884), 0x0000003Cu);         // semaphore 0: byte 0 of the first owner register
    EXPECT_EQ(Read(0x888), 0x0000003Cu);         // semaphore 4
    EXPECT_EQ(Read(0x884 + 4 * 7), 0x003C0000u); // semaphore 30: byte 2 of the eighth
    EXPECT_EQ(Model().ownerByte(30), 0x3C);
    // Bit 31 is no semaphore: it stays 0.
    Write(0x880, 0xFFFFFFFF);
    EXPECT_EQ(Read(0x880), 0x7FFFFFFFu);
    // A reset gives the agent its bits back.
    Model().reset(hwasim::ResetKind::Hot);
    EXPECT_EQ(Read(0x880), 0x40000011u);
}

TEST_F(DriskModelTest, BadKnobValuesAreRefused) {
    for (const char* keys : {"hw_lock = \"gone\"", "semaphore_held = 0x80000000", "semaphore_owner = 256"}) {
        kestrup_test::BoardMachine board(
            kestrup_test::Board{"drisk-bad", "", {kestrup_test::DriskAdapter(keys)}});
        EXPECT_FALSE(board.ok()) << keys;
    }
}

// Another device id is no adapter the model serves: refused at its key. A release count with a lock no
// agent holds changes nothing: said on standard error.
TEST(DriskDescriptions, AnotherDeviceIsRefusedAndAnIdleKeyIsSaid) {
    kestrup_test::BoardFunction other = kestrup_test::DriskAdapter();
    other.deviceId = 0xD201;
    const kestrup_test::Board refused{"drisk-descriptions", "", {other}};
    EXPECT_EQ(kestrup_test::LoadDescription(refused, "drisk-model").error,
              kestrup_test::RefusalAt(refused, "device", "device 0xD201 is not the programmable adapter's (0xD200)"));
    struct Case {
        const char* keys;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"hw_lock_release_reads = 5",
         {"hw_lock_release_reads: no effect unless another agent holds the lock (hw_lock = \"held\" only) "
          "(0000:03:00.0)"}},
        {"hw_lock = \"held\"\nhw_lock_release_reads = 5", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const kestrup_test::DescriptionOutcome outcome = kestrup_test::LoadDescription(
            kestrup_test::Board{"drisk-descriptions", "", {kestrup_test::DriskAdapter(c.keys)}}, "drisk-model");
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.said, c.said);
    }
}

} // namespace
