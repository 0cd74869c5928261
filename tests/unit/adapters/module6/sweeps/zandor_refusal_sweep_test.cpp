// The switch-host PF's NVM operations with each device transaction (the flash semaphore's grant, every
// erase and page program of the flash) refused in turn: every one either succeeds with the clean run's
// end state, or fails with the flash and the semaphore as before, or, having moved on, with an NVM that
// verifies and holds the board's MAC records; the undo (where there is one) then restores, and a retry
// without the refusal ends where the clean run did. Then the same operations on a function that has left
// the bus: each fails, in bounded time.
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "device_api_nvm.h"
#include "module6/zandor_nvm.h"
#include "refusal_sweep.h"
#include "../zandor_fixture.h"
#include "zandor/zandor_nvm_image.h"

namespace zandortest {
namespace refusal_sweep {
namespace {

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

} // namespace
} // namespace refusal_sweep
} // namespace zandortest
