// The simulated 100-gigabit family's multi-command operations with each AdminQ command refused in turn:
// every one either succeeds with the clean run's end state or fails with the shadow RAM, the firmware's
// NVM resource and the AdminQ as before, and a retry without the refusal ends where the clean run did.
// Then the same operations on a function that has left the bus: each fails, in bounded time, and hands
// the caller no all-ones data.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "device_api.h"
#include "lorvex_fixture.h"
#include "module8/shared/lorvex_common.h"
#include "module8/shared/lorvex_nvm.h"
#include "refusal_sweep.h"

namespace lorvextest {
namespace refusal_sweep {
namespace {

constexpr u32 kSrWords = 0x8000;
constexpr u32 kFreeWord = 0x300; // a shadow-RAM word no record of the default image uses
constexpr u16 kOpReleaseResource = 0x0009;
constexpr u16 kOpQueueShutdown = 0x0003;
constexpr u16 kOpNvmUpdate = 0x0703;
constexpr char kPartNumber[] = "L15-0001";
// The longest an operation may take on a function that has left the bus: the AdminQ's command time-outs
// of one bring-up (ten version requests) and a global reset's wait, with room to spare.
constexpr u64 kOffBusBoundNs = 600'000'000'000ull;

std::string DeviceState(hwasim::lorvex::LorvexModel& m) {
    std::size_t h = 1469598103934665603ull;
    for (u32 i = 0; i < kSrWords; i++) {
        h = (h ^ m.word(i)) * 1099511628211ull;
    }
    std::ostringstream o;
    o << "shadow RAM " << h << ", resource held " << m.resourceHeld() << ", send ring " << std::hex
      << (m.reg(hwasim::lorvex::kAtqLen) & 0x80000000u) << ", receive ring "
      << (m.reg(hwasim::lorvex::kArqLen) & 0x80000000u) << std::dec << ", driver '" << m.driverName() << "'";
    return o.str();
}

// A shared-code status as a library one.
HWA_STATUS Library(lorvex_status s) {
    return s == LORVEX_SUCCESS ? HWA_SUCCESS : HWA_ADMIN_QUEUE_COMMAND_FAILED;
}

// Work done under the NVM resource, taken for writing and given back.
HWA_STATUS UnderWriteResource(lorvex_hw* hw, const std::function<lorvex_status()>& work) {
    lorvex_status s = lorvex_acquire_nvm(hw, LORVEX_NVM_WRITE);
    if (s != LORVEX_SUCCESS) {
        return Library(s);
    }
    s = work();
    (void)lorvex_release_nvm(hw);
    return Library(s);
}

// One operation of the sweep.
struct SweptOperation {
    const char* name;
    bool opens; // the operation is the open itself: the board comes up without an adapter
    std::function<HWA_STATUS(LorvexTest&)> run;
    // A command after which the change is made (the queue shut down for a reset, the word updated): a
    // refusal of a later one may leave the state moved on, and the next run completes it. 0: none.
    u16 progressAfter = 0;
    // A read: what it gave, checked on success and never all ones off the bus.
    bool reads = false;
};

void PrintTo(const SweptOperation& op, std::ostream* out) {
    *out << op.name;
}

HWA_STATUS ReadPartNumber(LorvexTest& t, char* text, u32 bytes);

class LorvexRefusalSweep : public LorvexTest, public testing::WithParamInterface<SweptOperation> {
  public:
    using LorvexTest::Hw;
    using LorvexTest::Open;
    HWA_ADAPTER_HANDLE Handle() const { return handle_; }

    // A failed open gives its adapter back: the handle names nothing.
    HWA_STATUS OpenOrForget(u32 flags) {
        const HWA_STATUS status = Open(flags);
        if (status != HWA_SUCCESS) {
            handle_ = nullptr;
        }
        return status;
    }

  protected:
    // The device's state and what the adapter keeps of the NVM.
    std::string State() const {
        std::ostringstream o;
        o << DeviceState(Model());
        if (handle_ != nullptr) {
            const lorvex_hw* hw = Hw();
            o << ", open: " << hw->sr_words << " words, starter " << hw->dev_starter_ver << ", ZIzareId "
              << hw->zizare_id << ", OEM " << hw->oem_ver;
        }
        return o.str();
    }
};

// The part number, word by word under the resource; success with other text is a wrong answer.
HWA_STATUS ReadPartNumber(LorvexTest& t, char* text, u32 bytes) {
    auto& s = static_cast<LorvexRefusalSweep&>(t);
    std::memset(text, 0, bytes);
    const lorvex_status status = lorvex_read_pba_string(s.Hw(), reinterpret_cast<u8*>(text), bytes);
    if (status == LORVEX_SUCCESS && std::strcmp(text, kPartNumber) != 0) {
        ADD_FAILURE() << "success with the part number '" << text << "'";
    }
    return Library(status);
}

const SweptOperation kOperations[] = {
    {"Open", true,
     [](LorvexTest& t) { return static_cast<LorvexRefusalSweep&>(t).OpenOrForget(kUpdateToolFlags); }},
    {"GlobalReset", false,
     [](LorvexTest& t) { return HwaResetAdapter(static_cast<LorvexRefusalSweep&>(t).Handle()); },
     kOpQueueShutdown},
    {"PartNumberRead", false,
     [](LorvexTest& t) {
         char text[32];
         return ReadPartNumber(t, text, sizeof(text));
     },
     0, true},
    {"FirmwareChecksumVerify", false,
     [](LorvexTest& t) {
         return Library(lorvex_nvm_validate_checksum(static_cast<LorvexRefusalSweep&>(t).Hw()));
     }},
    {"SoftwareChecksumVerify", false,
     [](LorvexTest& t) {
         return Library(lorvex_validate_sr_checksum(static_cast<LorvexRefusalSweep&>(t).Hw(), nullptr));
     }},
    {"WordWriteAndChecksumUpdate", false,
     [](LorvexTest& t) {
         lorvex_hw* hw = static_cast<LorvexRefusalSweep&>(t).Hw();
         return UnderWriteResource(hw, [hw] {
             const u16 value = 0x5AA5;
             const lorvex_status s = __lorvex_write_sr_word(hw, kFreeWord, &value);
             return s != LORVEX_SUCCESS ? s : lorvex_update_sr_checksum(hw);
         });
     },
     kOpNvmUpdate},
};

TEST_P(LorvexRefusalSweep, EachRefusedCommandLeavesTheStateAsBeforeOrAsTheCleanRun) {
    const SweptOperation& op = GetParam();
    kestrup_test::RefusalSweep sweep;
    sweep.boot = [this, &op] {
        Boot();
        if (!op.opens && Open(kUpdateToolFlags) != HWA_SUCCESS) {
            return false;
        }
        Model().refusals().clearLog();
        return true;
    };
    sweep.refusals = []() -> hwasim::common::Refusals& { return Model().refusals(); };
    sweep.state = [this] { return State(); };
    sweep.run = [this, &op] {
        const std::size_t mark = Model().refusals().log().size();
        const HWA_STATUS status = op.run(*this);
        // A release the firmware turned down leaves the resource with it until the hold time it granted
        // ends (the library goes on: the work under it is done); stand in for that wait.
        const auto& log = Model().refusals().log();
        for (std::size_t i = mark; i < log.size(); i++) {
            if (handle_ != nullptr && log[i].opcode == kOpReleaseResource &&
                log[i].verdict != hwasim::common::Verdict::Go && Model().resourceHeld()) {
                lorvex_release_res(Hw(), LORVEX_NVM_RES_ID);
            }
        }
        return status;
    };
    if (op.opens) {
        // A failed open leaves no adapter and nothing held: the state as before; a second open succeeds.
        sweep.undo = [] { return HWA_SUCCESS; };
    }
    if (op.progressAfter != 0) {
        sweep.mayProgress = [&op](std::size_t k, const auto& clean) {
            return std::any_of(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(k - 1),
                               [&op](const auto& t) { return t.opcode == op.progressAfter; });
        };
        sweep.progressWhy = "the change (a reset, a written word) is made; the next run completes the rest";
    }
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
    std::printf("%s: %zu commands, %zu refusals absorbed, %zu failed\n", op.name, result.transactions,
                result.absorbed, result.failed);
}

// The function leaves the bus at its first command: every operation fails within the bound, and a read
// hands back none of the all-ones the dead function shows.
TEST_P(LorvexRefusalSweep, OffTheBusEachOperationFailsInBoundedTime) {
    const SweptOperation& op = GetParam();
    Boot();
    if (!op.opens) {
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
    }
    kestrup_test::ArmOffBus(Model().refusals());
    const u64 start = NowNs();
    if (op.reads) {
        char text[32];
        std::memset(text, 0, sizeof(text));
        EXPECT_NE(ReadPartNumber(*this, text, sizeof(text)), HWA_SUCCESS);
        EXPECT_EQ(std::strchr(text, '\xFF'), nullptr) << "all-ones data handed to the caller";
    } else {
        EXPECT_NE(op.run(*this), HWA_SUCCESS);
    }
    EXPECT_LT(NowNs() - start, kOffBusBoundNs);
    EXPECT_TRUE(Model().refusals().offBus());
}

INSTANTIATE_TEST_SUITE_P(Operations, LorvexRefusalSweep, testing::ValuesIn(kOperations),
                         [](const testing::TestParamInfo<SweptOperation>& info) { return info.param.name; });

} // namespace
} // namespace refusal_sweep
} // namespace lorvextest
