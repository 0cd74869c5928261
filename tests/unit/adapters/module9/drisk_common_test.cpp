// The programmable adapter's shared code on an open adapter: the hardware lock against the device's other
// agent, the register semaphores, the reset requests, the bring-up and the debug print.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "drisk_fixture.h"
#include "module9/shared/drisk_common.h"
#include "module9/shared/drisk_osdep.h"
#include "module9/shared/drisk_regs.h"

namespace drisktest {
namespace {

using hwasim::drisk::LockHolder;
using kestrup_test::Direction;

class DriskCommonTest : public DriskTest {
  protected:
    // The window's writes since the trace was cleared, as (offset, value).
    static std::vector<std::pair<u64, u64>> Writes() {
        std::vector<std::pair<u64, u64>> out;
        for (const kestrup_test::TraceAccess& a : WindowAccesses(Direction::Write)) {
            out.emplace_back(a.offset, a.value);
        }
        return out;
    }
    static std::size_t ReadsOf(u64 offset) {
        std::size_t n = 0;
        for (const kestrup_test::TraceAccess& a : WindowAccesses(Direction::Read)) {
            n += a.offset == offset ? 1 : 0;
        }
        return n;
    }
};

TEST_F(DriskCommonTest, ClaimAndReleaseKeepTheOtherOwnersBytes) {
    BootOpen("semaphore_held = 0x1\nsemaphore_owner = 0x3C");
    Hw()->owner = 0x42;
    EXPECT_EQ(drisk_try_reg_semaphore(Hw(), 0x22), DRISK_SUCCESS); // semaphores 1 and 5
    EXPECT_EQ(Model().semaphoreBits(), 0x23u);
    EXPECT_EQ(Model().ownerByte(0), 0x3C);
    EXPECT_EQ(Model().ownerByte(1), 0x42);
    EXPECT_EQ(Model().ownerByte(5), 0x42);
    EXPECT_EQ(Model().ownerByte(4), 0x00);
    EXPECT_EQ(Model().lockHolder(), LockHolder::None);

    EXPECT_EQ(drisk_release_reg_semaphore(Hw(), 0x22), DRISK_SUCCESS);
    EXPECT_EQ(Model().semaphoreBits(), 0x1u);
    EXPECT_EQ(Model().ownerByte(0), 0x3C);
    EXPECT_EQ(Model().ownerByte(1), 0x00);
    EXPECT_EQ(Model().ownerByte(5), 0x00);
    EXPECT_EQ(Model().lockHolder(), LockHolder::None);
}

// A claim overlapping a held bit writes nothing but the lock's release.
TEST_F(DriskCommonTest, OverlappingClaimWritesOnlyTheLockRelease) {
    BootOpen("semaphore_held = 0x4\nsemaphore_owner = 0x3C");
    Hw()->owner = 0x42;
    hwahost::sim::ClearTrace();
    EXPECT_EQ(drisk_try_reg_semaphore(Hw(), 0x6), DRISK_ERR_SEMAPHORE_TAKEN);
    EXPECT_EQ(Writes(), (std::vector<std::pair<u64, u64>>{{DRISK_HW_LOCK, 0}}));
    EXPECT_EQ(Model().semaphoreBits(), 0x4u);
    EXPECT_EQ(Model().ownerByte(1), 0x00);
    EXPECT_EQ(Model().ownerByte(2), 0x3C);
    EXPECT_EQ(Model().lockHolder(), LockHolder::None);
}

// The lock held by the other agent: let go in time, taken by a forced release, or stuck for good.
TEST_F(DriskCommonTest, HardwareLockWaitsThenForcesARelease) {
    const struct {
        const char* keys;
        s32 status;
        u32 busyReads;
        bool forced; // the forced-release message and the write of 0
        LockHolder holder;
    } rows[] = {
        {"hw_lock = \"held\"\nhw_lock_release_reads = 5", DRISK_SUCCESS, 5, false, LockHolder::Host},
        {"hw_lock = \"held\"\nhw_lock_release_reads = 2000", DRISK_SUCCESS, 2000, true, LockHolder::Host},
        {"hw_lock = \"held\"", DRISK_SUCCESS, 2000, true, LockHolder::Host},
        {"hw_lock = \"stuck\"", DRISK_ERR_HW_LOCK_STUCK, 2001, true, LockHolder::Agent},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        BootOpen(row.keys);
        (void)Messages();
        hwahost::sim::ClearTrace();
        const u64 start = kestrup_test::VirtualNowUs();
        EXPECT_EQ(drisk_acquire_hw_lock(Hw()), row.status);
        const u64 elapsed = kestrup_test::VirtualNowUs() - start;
        EXPECT_EQ(Model().lockBusyReads(), row.busyReads);
        EXPECT_EQ(Model().lockHolder(), row.holder);
        const std::vector<std::string> lines = Messages();
        if (row.forced) {
            EXPECT_EQ(Count(lines, "Failed to acquire register semaphore"), 1);
            EXPECT_EQ(Writes(), (std::vector<std::pair<u64, u64>>{{DRISK_HW_LOCK, 0}}));
            EXPECT_EQ(ReadsOf(DRISK_HW_LOCK), 2001u);
            // 1999 pauses of 5 us between the reads, 50 us after the forced release.
            EXPECT_GE(elapsed, 1999u * 5 + 50);
            EXPECT_LT(elapsed, 2000u * 5 + 50 + 1000);
        } else {
            EXPECT_EQ(Count(lines, "Failed to acquire register semaphore"), 0);
            EXPECT_TRUE(Writes().empty());
        }
    }
}

TEST_F(DriskCommonTest, StuckLockFailsAClaimWithoutTouchingTheSemaphores) {
    BootOpen("hw_lock = \"stuck\"\nsemaphore_held = 0x1");
    hwahost::sim::ClearTrace();
    EXPECT_EQ(drisk_try_reg_semaphore(Hw(), 0x2), DRISK_ERR_HW_LOCK_STUCK);
    EXPECT_EQ(drisk_release_reg_semaphore(Hw(), 0x1), DRISK_ERR_HW_LOCK_STUCK);
    EXPECT_EQ(ReadsOf(DRISK_SEMAPHORE), 0u);
    EXPECT_EQ(Model().semaphoreBits(), 0x1u);
}

// Two hundred claims, 5 ms apart, before the last failure is given back.
TEST_F(DriskCommonTest, AcquireTriesTwoHundredTimesFiveMillisecondsApart) {
    BootOpen("semaphore_held = 0x1");
    (void)Messages();
    hwahost::sim::ClearTrace();
    const u64 start = kestrup_test::VirtualNowUs();
    EXPECT_EQ(drisk_acquire_reg_semaphore(Hw(), 0x1), DRISK_ERR_SEMAPHORE_TAKEN);
    const u64 elapsed = kestrup_test::VirtualNowUs() - start;
    EXPECT_EQ(ReadsOf(DRISK_SEMAPHORE), 200u);
    EXPECT_GE(elapsed, 199u * 5000);
    EXPECT_LT(elapsed, 200u * 5000);
    EXPECT_EQ(Count(Messages(), "Failed to acquire register semaphore"), 1);
    EXPECT_EQ(Model().lockHolder(), LockHolder::None);

    // A free semaphore is taken on the first try: one read before the claim, one that sees it granted.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(drisk_acquire_reg_semaphore(Hw(), 0x40000000), DRISK_SUCCESS);
    EXPECT_EQ(ReadsOf(DRISK_SEMAPHORE), 2u);
    EXPECT_EQ(Model().semaphoreBits(), 0x40000001u);
}

// Reset requests trigger nothing; the look at register 0 leaves the hardware lock as it found it.
TEST_F(DriskCommonTest, ResetRequestsOnlyLookAtRegisterZero) {
    const struct {
        u32 kind;
        s32 status;
        const char* message; // nullptr: none
        std::size_t lockReads;
    } rows[] = {
        {0, DRISK_SUCCESS, nullptr, 0},
        {1, DRISK_SUCCESS, "CoreR requested", 1},
        {2, DRISK_SUCCESS, "GlobalR requested", 1},
        {3, DRISK_SUCCESS, "EMP Reset requested", 1},
        {4, DRISK_ERR_RESET_TYPE, "Unknown RESET type requested", 0},
    };
    for (const char* keys : {"", "hw_lock = \"held\""}) {
        BootOpen(keys);
        const LockHolder before = Model().lockHolder();
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(keys) + " kind " + std::to_string(row.kind));
            (void)Messages();
            hwahost::sim::ClearTrace();
            EXPECT_EQ(drisk_reset(Hw(), row.kind), row.status);
            EXPECT_EQ(ReadsOf(DRISK_HW_LOCK), row.lockReads);
            EXPECT_EQ(ReadsOf(DRISK_SEMAPHORE), 0u);
            EXPECT_EQ(Model().lockHolder(), before);
            const std::vector<std::string> lines = Messages();
            if (row.message != nullptr) {
                EXPECT_TRUE(Said(lines, row.message));
            }
        }
    }
}

TEST_F(DriskCommonTest, BringUpStoresTheOwnerAndStopsOnAForeignDevice) {
    BootOpen();
    (void)Messages();
    EXPECT_EQ(drisk_init_hw(Hw(), 0x77), DRISK_SUCCESS);
    EXPECT_EQ(Hw()->owner, 0x77);
    EXPECT_EQ(Hw()->mac_type, DRISK_MAC_PROGRAMMABLE);
    EXPECT_TRUE(Said(Messages(), "drisk_init_hw"));
    Hw()->skip_reset = 1;
    EXPECT_EQ(drisk_init_hw(Hw(), 0x78), DRISK_SUCCESS);
    Hw()->device_id = 0xD201;
    EXPECT_EQ(drisk_init_hw(Hw(), 0x79), DRISK_ERR_DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(Hw()->owner, 0x79);
    EXPECT_EQ(drisk_reset_pf(Hw()), DRISK_SUCCESS);
}

// The debug print formats once into its 500-byte buffer and prints the text as it is.
TEST_F(DriskCommonTest, DebugPrintCutsLongTextAndPrintsPercentSignsAsText) {
    BootOpen();
    (void)Messages();
    const std::string longText(600, 'x');
    drisk_debug(Hw(), 0, "%s\n", longText.c_str());
    drisk_debug(nullptr, 0xFFFFFFFF, "%s\n", "100%d done");
    // The cut text lost its line end: both messages make one line.
    const std::vector<std::string> lines = Messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find_first_not_of('x'), DRISK_PRINT_BUFFER_BYTES - 1);
    EXPECT_TRUE(lines[0].ends_with(": 100%d done")) << lines[0];
}

} // namespace
} // namespace drisktest
