// The switch-host PF's NVM operations with each device transaction (the flash semaphore's grant, every
// erase and page program of the flash) refused in turn: every one either succeeds with the clean run's
// end state, or fails with the flash and the semaphore as before, or, having moved on, with an NVM that
// verifies and holds the board's MAC records; the undo (where there is one) then restores, and a retry
// without the refusal ends where the clean run did. Then the same operations on a function that has left
// the bus: each fails, in bounded time.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "device_api_nvm.h"
#include "module6/zandor_nvm.h"
#include "refusal_sweep.h"
#include "scratch.h"
#include "../zandor_fixture.h"
#include "zandor/zandor_nvm_image.h"

namespace zandortest {
namespace refusal_sweep {
namespace {

using hwasim::common::Refusal;
using hwasim::common::Transaction;
using hwasim::zandor::MakeNvmImage;
using Bytes = std::vector<std::uint8_t>;

Bytes BoardFlash() {
    return TinyBoardFlash();
}

// The board's flash with a byte of module 24 changed, so that its checksum no longer holds.
Bytes BoardFlashWithAStaleChecksum() {
    Bytes flash = BoardFlash();
    flash[0x2010] ^= 0x5A;
    return flash;
}

Bytes UpdateFile() {
    return MakeNvmImage(UpdateFileSpec(TinyLayout()));
}

// The longest a call may take on a function that has left the bus: the ownership's ten tries 800 ms
// apart, with room to spare.
constexpr u64 kOffBusBoundUs = 30'000'000;

struct SweptOperation {
    const char* name;
    std::function<Bytes()> flash;
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> run;
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> undo = {}; // may be empty
};

void PrintTo(const SweptOperation& op, std::ostream* out) {
    *out << op.name;
}

const SweptOperation kOperations[] = {
    {"OwnershipAcquire", BoardFlash, [](HWA_ADAPTER_HANDLE h) { return HwaAcquireFlashOwnership(h, TRUE); },
     [](HWA_ADAPTER_HANDLE h) { return HwaReleaseFlashOwnership(h); }},
    {"ModulePatch", BoardFlash,
     [](HWA_ADAPTER_HANDLE h) {
         u8 patch[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         return _HwaZandorUpdateFlashModule(h, 24, 0x10, patch, sizeof(patch));
     }},
    {"ChecksumUpdate", BoardFlashWithAStaleChecksum,
     [](HWA_ADAPTER_HANDLE h) { return HwaUpdateEepromChecksum(h); }},
    {"ZIzareIdWrite", BoardFlash, [](HWA_ADAPTER_HANDLE h) { return HwaWriteZIzareId(h, 0x12345678); }},
    {"BankWriteAndSwitch", BoardFlash,
     [](HWA_ADAPTER_HANDLE h) {
         Bytes bank(0x1000, 0x4D);
         return HwaUpdateFlashModule(h, HWA_ZANDOR_MODULE_BANK_B, bank.data(), static_cast<u32>(bank.size()));
     }},
    {"SharedImageWrite", BoardFlash,
     [](HWA_ADAPTER_HANDLE h) {
         Bytes file = UpdateFile();
         return HwaWriteSharedFlashImage(h, file.data(), static_cast<u32>(file.size()), nullptr);
     }},
    {"WholeImageWrite", BoardFlash,
     [](HWA_ADAPTER_HANDLE h) {
         Bytes file = UpdateFile();
         return HwaWriteFlashImage(h, file.data(), static_cast<u32>(file.size()), nullptr);
     }},
};

// The family test board's two kinds of part: a 1 MB SPI NOR flash, and a 4 MB DataFlash in 512-byte pages
// (of which the family addresses 1 MB).
struct FlashBoard {
    const char* name;
    const char* keys;
    u16 device;
    std::size_t partBytes;
};

const FlashBoard kBoards[] = {
    {"Spi", "flash_size = \"1M\"", 0x7C00, 1u << 20},
    {"DataFlash", "flash = \"dataflash\"\nflash_jedec = 0x1F2701\ndataflash_binary_pages = true", 0x7C02,
     4u << 20},
};

void PrintTo(const FlashBoard& board, std::ostream* out) {
    *out << board.name;
}

class ZandorRefusals : public ZandorTest {
  protected:
    bool BootFor(const SweptOperation& op, const FlashBoard& board = kBoards[0]) {
        // A sweep boots a fresh board for every transaction it turns down: the boards before this one,
        // each with its flash file (and a machine log of every poll turned down), go first.
        Stop();
        (void)kestrup_test::ScratchDir("machines");
        Bytes flash = op.flash();
        flash.resize(board.partBytes, 0xFF);
        Boot(board.keys, "", board.device, flash);
        if (Open() != HWA_SUCCESS) {
            return false;
        }
        Model().refusals().clearLog();
        return true;
    }

    // The flash, the semaphore and the SPI chip select.
    static std::string State() {
        const auto flash = Model().flashContents();
        std::size_t h = 1469598103934665603ull;
        for (std::uint8_t b : flash) {
            h = (h ^ b) * 1099511628211ull;
        }
        std::ostringstream o;
        o << "flash " << h << ", host holds the semaphore " << Model().hostHoldsSemaphore()
          << ", chip selected " << Model().chipSelected();
        return o.str();
    }

    // Module 23's MAC records as the library reads them; empty when they cannot be read.
    Bytes MacRecords() {
        u32 size = 0;
        if (HwaGetFlashModuleSize(pf_, HWA_ZANDOR_NVM_MAC_MODULE, &size) != HWA_SUCCESS ||
            size < kMacRecordsEnd) {
            return {};
        }
        Bytes module(kMacRecordsEnd);
        return HwaReadFlashModule(pf_, HWA_ZANDOR_NVM_MAC_MODULE, 0, module.data(), kMacRecordsEnd) ==
                       HWA_SUCCESS
                   ? MacRecordAreas(module)
                   : Bytes{};
    }

    // A failed write that moved on must leave an NVM that verifies and keeps the board's MAC records.
    bool VerifiesWithTheBoardsRecords() {
        const Bytes board = BoardFlash();
        const Bytes records = MacRecords();
        return HwaVerifyEepromChecksum(pf_) == HWA_SUCCESS && !records.empty() &&
               records == MacRecordAreas(Bytes(board.begin() + 0x1000, board.begin() + 0x2000)) &&
               !Model().hostHoldsSemaphore();
    }
};

using SweptCase = std::tuple<FlashBoard, SweptOperation>;

class ZandorRefusalSweep : public ZandorRefusals, public testing::WithParamInterface<SweptCase> {};

TEST_P(ZandorRefusalSweep, EachRefusedTransactionLeavesTheStateAsBeforeOrAVerifyingNvm) {
    const FlashBoard& board = std::get<0>(GetParam());
    const SweptOperation& op = std::get<1>(GetParam());
    kestrup_test::RefusalSweep sweep;
    sweep.boot = [this, &op, &board] { return BootFor(op, board); };
    sweep.refusals = []() -> hwasim::common::Refusals& { return Model().refusals(); };
    sweep.state = [] { return State(); };
    sweep.run = [this, &op] { return op.run(pf_); };
    if (op.undo) {
        sweep.undo = [this, &op] { return op.undo(pf_); };
    }
    sweep.mayProgress = [this](std::size_t, const auto&) { return VerifiesWithTheBoardsRecords(); };
    sweep.progressWhy =
        "the NVM moved on and verifies with the board's MAC records; the next run completes it";
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
    std::printf("%s %s: %zu transactions, %zu refusals absorbed, %zu failed\n", board.name, op.name,
                result.transactions, result.absorbed, result.failed);
}

// The function leaves the bus at its first transaction: every call fails, within the bound.
TEST_F(ZandorRefusals, OffTheBusEachOperationFailsInBoundedTime) {
    for (const FlashBoard& board : kBoards) {
        for (const SweptOperation& op : kOperations) {
            SCOPED_TRACE(std::string(board.name) + " " + op.name);
            ASSERT_TRUE(BootFor(op, board));
            kestrup_test::ArmOffBus(Model().refusals());
            const u64 start = kestrup_test::VirtualNowUs();
            EXPECT_NE(op.run(pf_), HWA_SUCCESS);
            EXPECT_LT(kestrup_test::VirtualNowUs() - start, kOffBusBoundUs);
            EXPECT_TRUE(Model().refusals().offBus());
        }
    }
}

std::string CaseName(const testing::TestParamInfo<SweptCase>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Operations, ZandorRefusalSweep,
                         testing::Combine(testing::ValuesIn(kBoards), testing::ValuesIn(kOperations)),
                         CaseName);

// The function leaves the bus at each transaction of each operation in turn (its busy polls among them):
// every call fails, within the bound.
TEST_P(ZandorRefusalSweep, OffTheBusAtEachTransactionFailsInBoundedTime) {
    const FlashBoard& board = std::get<0>(GetParam());
    const SweptOperation& op = std::get<1>(GetParam());
    kestrup_test::RefusalSweep sweep;
    sweep.boot = [this, &op, &board] { return BootFor(op, board); };
    sweep.refusals = []() -> hwasim::common::Refusals& { return Model().refusals(); };
    u64 longest = 0;
    sweep.run = [this, &op, &longest] {
        const u64 start = kestrup_test::VirtualNowUs();
        const HWA_STATUS status = op.run(pf_);
        longest = std::max(longest, kestrup_test::VirtualNowUs() - start);
        return status;
    };
    const std::size_t swept = kestrup_test::RunOffBusSweep(sweep);
    EXPECT_LT(longest, kOffBusBoundUs);
    std::printf("%s %s: off the bus at each of %zu transactions, the longest call %llu ms\n", board.name,
                op.name, swept, static_cast<unsigned long long>(longest / 1000));
}

// ---- the busy polls after an erase or a program

// The longest one busy poll waits for its cycle: its status reads, the poll interval apart.
constexpr u64 kBusyPollUs = u64{HWA_ZANDOR_FLASH_BUSY_READS} * HWA_ZANDOR_FLASH_BUSY_POLL_MS * 1000;
// The most busy polls one region write can wait out: the erase made twice, within a write made twice.
constexpr u64 kPollsWaitedOut = 4;

struct PollWay {
    const char* name;
    Refusal how;
    std::uint64_t count; // polls turned down from the kth on (0: every one until the call returns)
};

void PrintTo(const PollWay& way, std::ostream* out) {
    *out << way.name;
}

// The cycle reads busy three times more than it is: the poll waits on.
const PollWay kPollsRefused{"ThreeRefused", Refusal::Refuse, 3};
// The cycle never reads done: that poll runs out; the part's next cycle reads as it is.
const PollWay kPollsNeverDone{"NeverDone", Refusal::NeverComplete, 1};
// No poll from the kth on reads done: the part stays busy for the rest of the call, and every poll runs
// out. The write stops where it is, as at a power cut.
const PollWay kPollsAllRefused{"AllRefused", Refusal::Refuse, 0};

// The operations of the table named, in its order.
std::vector<SweptOperation> OperationsNamed(std::initializer_list<std::string_view> names) {
    std::vector<SweptOperation> ops;
    for (const SweptOperation& op : kOperations) {
        if (std::find(names.begin(), names.end(), op.name) != names.end()) {
            ops.push_back(op);
        }
    }
    return ops;
}

using PollCase = std::tuple<FlashBoard, SweptOperation, PollWay>;
class ZandorPollRefusalSweep : public ZandorRefusals, public testing::WithParamInterface<PollCase> {};

// Each busy poll of an NVM write turned down in turn: the write either ends as the clean run did, or
// fails within the polls' bound with the NVM as before or verifying with the board's MAC records (a write
// stopped by a part that stayed busy, once the next write brought back its stage, as after a cut), and
// the retry completes it.
TEST_P(ZandorPollRefusalSweep, ABusyPollTurnedDownFailsInBoundOrIsWaitedOut) {
    const FlashBoard& board = std::get<0>(GetParam());
    const SweptOperation& op = std::get<1>(GetParam());
    const PollWay& way = std::get<2>(GetParam());
    kestrup_test::RefusalSweep sweep;
    sweep.boot = [this, &op, &board] { return BootFor(op, board); };
    sweep.refusals = []() -> hwasim::common::Refusals& { return Model().refusals(); };
    sweep.state = [] { return State(); };
    u64 longest = 0;
    sweep.run = [this, &op, &longest] {
        const u64 start = kestrup_test::VirtualNowUs();
        const HWA_STATUS status = op.run(pf_);
        longest = std::max(longest, kestrup_test::VirtualNowUs() - start);
        return status;
    };
    if (op.undo) {
        sweep.undo = [this, &op] { return op.undo(pf_); };
    }
    sweep.kind = Transaction::Poll;
    sweep.how = way.how;
    sweep.count = way.count;
    std::size_t brought = 0;
    sweep.mayProgress = [this, &way, &brought](std::size_t, const auto&) {
        if (VerifiesWithTheBoardsRecords()) {
            return true;
        }
        const bool stopped =
            way.count == 0 && _HwaZandorRecoverNvm(pf_) == HWA_SUCCESS && VerifiesWithTheBoardsRecords();
        brought += stopped ? 1 : 0;
        return stopped;
    };
    sweep.progressWhy = "the NVM moved on and verifies with the board's MAC records (after a stop, once its "
                        "stage is brought back); the next run completes it";
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
    // A region write whose polls run out is not followed by another: the call ends within the polls one
    // region write can wait out, and the time its cycles and the ownership take.
    EXPECT_LT(longest, kPollsWaitedOut * kBusyPollUs + kOffBusBoundUs);
    std::printf("%s %s %s: %zu polls, %zu absorbed, %zu failed (%zu finished from their stage), the "
                "longest call %.2f polls' bounds\n",
                board.name, op.name, way.name, result.transactions, result.absorbed, result.failed, brought,
                static_cast<double>(longest) / static_cast<double>(kBusyPollUs));
}

std::string PollCaseName(const testing::TestParamInfo<PollCase>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name + "_" +
           std::get<2>(info.param).name;
}

// Every NVM write that waits on the flash, each poll reading busy a few times more.
INSTANTIATE_TEST_SUITE_P(Polls, ZandorPollRefusalSweep,
                         testing::Combine(testing::ValuesIn(kBoards),
                                          testing::ValuesIn(OperationsNamed(
                                              {"ModulePatch", "ChecksumUpdate", "ZIzareIdWrite",
                                               "BankWriteAndSwitch", "SharedImageWrite", "WholeImageWrite"})),
                                          testing::Values(kPollsRefused)),
                         PollCaseName);

// Each poll never done, of a module update and of the base module's (each such poll waits out its whole
// bound: a few writes only).
INSTANTIATE_TEST_SUITE_P(NeverDonePolls, ZandorPollRefusalSweep,
                         testing::Combine(testing::ValuesIn(kBoards),
                                          testing::ValuesIn(OperationsNamed({"ModulePatch",
                                                                             "ZIzareIdWrite"})),
                                          testing::Values(kPollsNeverDone)),
                         PollCaseName);

// The part busy for the rest of the call from each poll of a module update on: every poll after it runs
// out, each turned down (the dearest rows of the program).
INSTANTIATE_TEST_SUITE_P(AllRefusedPolls, ZandorPollRefusalSweep,
                         testing::Combine(testing::ValuesIn(kBoards),
                                          testing::ValuesIn(OperationsNamed({"ModulePatch"})),
                                          testing::Values(kPollsAllRefused)),
                         PollCaseName);

} // namespace
} // namespace refusal_sweep
} // namespace zandortest
