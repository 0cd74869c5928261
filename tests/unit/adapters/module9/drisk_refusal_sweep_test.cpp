// The programmable adapter's operations that take the hardware lock and the register semaphores, with each
// grant turned down in turn (refused, never given, given but reported busy): every one either succeeds
// with the clean run's end state or fails with the lock, the semaphores and their owner bytes as before,
// and a retry without the refusal ends where the clean run did. Then the same operations on a device that
// has left the bus: each fails, in bounded time.
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "drisk_fixture.h"
#include "module9/shared/drisk_common.h"
#include "refusal_sweep.h"

namespace drisktest {
namespace refusal_sweep {
namespace {

using hwasim::common::Refusal;

constexpr u8 kOwner = 0x42;
constexpr u32 kMask = 0x22; // semaphores 1 and 5
// Well past the longest wait of one call: 200 claims 5 ms apart, each after a lock wait of 2000 reads.
constexpr u64 kOffBusBoundNs = 10'000'000'000ull;

HWA_STATUS Library(s32 status) {
    return status == DRISK_SUCCESS ? HWA_SUCCESS : HWA_ADAPTER_INIT_FAILED;
}

struct SweptOperation {
    const char* name;
    std::function<s32(drisk_hw*)> prepare; // may be empty
    std::function<s32(drisk_hw*)> run;
    std::function<s32(drisk_hw*)> undo; // may be empty
    // The operation waits for the lock and forces it free in the end. One that only looks at it once
    // leaves a lock it finds busy to its holder: a grant never given or given but shown busy is then
    // another agent's lock (or a device fault) the call rightly does not touch, so only a plain refusal
    // is swept for it.
    bool waitsForLock = true;
};

void PrintTo(const SweptOperation& op, std::ostream* out) {
    *out << op.name;
}

const SweptOperation kOperations[] = {
    {"SemaphoreAcquire",
     {},
     [](drisk_hw* hw) { return drisk_acquire_reg_semaphore(hw, kMask); },
     [](drisk_hw* hw) { return drisk_release_reg_semaphore(hw, kMask); }},
    {"SemaphoreRelease",
     [](drisk_hw* hw) { return drisk_acquire_reg_semaphore(hw, kMask); },
     [](drisk_hw* hw) { return drisk_release_reg_semaphore(hw, kMask); },
     {}},
    {"CoreResetRequest", {}, [](drisk_hw* hw) { return drisk_reset(hw, DRISK_RESET_CORE); }, {}, false},
};

using SweptCase = std::tuple<SweptOperation, Refusal>;

std::vector<SweptCase> Cases() {
    std::vector<SweptCase> cases;
    for (const SweptOperation& op : kOperations) {
        for (Refusal how : {Refusal::Refuse, Refusal::NeverComplete, Refusal::LandThenFail}) {
            if (op.waitsForLock || how == Refusal::Refuse) {
                cases.emplace_back(op, how);
            }
        }
    }
    return cases;
}

class DriskRefusals : public DriskTest {
  protected:
    // The lock's holder, the semaphores and every owner byte.
    static std::string State() {
        std::ostringstream o;
        o << "lock " << static_cast<int>(Model().lockHolder()) << ", semaphores " << std::hex
          << Model().semaphoreBits() << ", owners";
        for (u32 n = 0; n < 31; n++) {
            o << " " << static_cast<int>(Model().ownerByte(n));
        }
        return o.str();
    }
    // A board whose other agent holds semaphore 0, the adapter open, the operation's preparation done.
    bool BootFor(const SweptOperation& op) {
        Boot("semaphore_held = 0x1\nsemaphore_owner = 0x3C");
        if (Open(0) != HWA_SUCCESS) {
            return false;
        }
        Hw()->owner = kOwner;
        if (op.prepare && op.prepare(Hw()) != DRISK_SUCCESS) {
            return false;
        }
        Model().refusals().clearLog();
        return true;
    }
};

class DriskRefusalSweep : public DriskRefusals, public testing::WithParamInterface<SweptCase> {};

TEST_P(DriskRefusalSweep, EachRefusedGrantLeavesTheStateAsBeforeOrAsTheCleanRun) {
    const SweptOperation& op = std::get<0>(GetParam());
    const Refusal how = std::get<1>(GetParam());
    kestrup_test::RefusalSweep sweep;
    sweep.boot = [this, &op] { return BootFor(op); };
    sweep.refusals = []() -> hwasim::common::Refusals& { return Model().refusals(); };
    sweep.state = [] { return State(); };
    sweep.run = [this, &op] { return Library(op.run(Hw())); };
    if (op.undo) {
        sweep.undo = [this, &op] { return Library(op.undo(Hw())); };
    }
    sweep.how = how;
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
    std::printf("%s: %zu grants, %zu refusals absorbed, %zu failed\n", op.name, result.transactions,
                result.absorbed, result.failed);
}

// The device leaves the bus at the first grant: every call fails, soon, saying the device is gone.
TEST_F(DriskRefusals, OffTheBusEachOperationFailsInBoundedTime) {
    for (const SweptOperation& op : kOperations) {
        SCOPED_TRACE(op.name);
        ASSERT_TRUE(BootFor(op));
        kestrup_test::ArmOffBus(Model().refusals());
        const u64 start = hwahost::sim::CurrentMachine().clock().nowNs();
        EXPECT_EQ(op.run(Hw()), DRISK_ERR_NO_DEVICE);
        EXPECT_LT(hwahost::sim::CurrentMachine().clock().nowNs() - start, kOffBusBoundNs);
        EXPECT_TRUE(Model().refusals().offBus());
    }
}

std::string CaseName(const testing::TestParamInfo<SweptCase>& info) {
    static const char* const kHowNames[] = {"Refused", "NeverGiven", "GivenButBusy", "OffBus"};
    return std::string(std::get<0>(info.param).name) + "_" +
           kHowNames[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Operations, DriskRefusalSweep, testing::ValuesIn(Cases()), CaseName);

} // namespace
} // namespace refusal_sweep
} // namespace drisktest
