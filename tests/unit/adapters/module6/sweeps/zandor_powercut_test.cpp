// Power cuts during the switch-host NVM updates: the power goes after each program or erase cycle of an
// update in turn, the board powers on again from what its flash then holds, and the same update runs
// again. It must complete, and leave an NVM that verifies, holds the new image and the board's own MAC
// records. Each case prints whether the NVM verified with the board's records right after its cut.
#include <cstdio>
#include <map>
#include <tuple>

#include "device_api_nvm.h"
#include "module6/zandor_nvm.h"
#include "scratch.h"
#include "../zandor_fixture.h"
#include "zandor/zandor_nvm_image.h"

namespace zandortest {
namespace powercut {

using hwasim::zandor::MakeNvmImage;
using hwasim::zandor::NvmImageSpec;
using Bytes = std::vector<std::uint8_t>;

enum class Path { Shared, Whole };

const char* Name(Path path) {
    return path == Path::Shared ? "bank update" : "whole-image write";
}

NvmImageSpec Tiny() {
    return TinyLayout();
}

Bytes BoardFlash() {
    return TinyBoardFlash();
}

Bytes File() {
    return MakeNvmImage(UpdateFileSpec(Tiny()));
}

constexpr u32 kRecordsEnd = kMacRecordsEnd;

Bytes Records(const Bytes& module) {
    return MacRecordAreas(module);
}

class ZandorPowerCutTest : public testing::TestWithParam<std::tuple<Path, unsigned>> {
  protected:
    void TearDown() override { session_.End(); }

    // A power-on of the board with `flash`; `cut` non-zero arms the power cut.
    void PowerOn(const Bytes& flash, unsigned cut = 0) {
        kestrup_test::Board board{"zandor-cut", "", {}};
        std::string keys = "flash_size = \"1M\"";
        if (cut != 0) {
            keys += "\npower_loss_after = " + std::to_string(cut);
        }
        kestrup_test::BoardFunction pf = kestrup_test::ModelFunction("zandor-pf", "0000:03:00.0", keys);
        pf.deviceId = 0x7C00;
        pf.nvm = flash;
        pf.nvmFile = "flash.bin";
        board.functions.push_back(pf);
        ASSERT_TRUE(session_.Install(board)) << session_.error();
        ASSERT_EQ(HwaInitializeAdapter(At(kPfBdf), nullptr, &pf_, kUpdateToolFlags), HWA_SUCCESS);
    }

    // Ends the power-on and returns what its flash holds.
    Bytes PowerOff() {
        const std::filesystem::path file = session_.dir() / "flash.bin";
        session_.Uninstall();
        pf_ = nullptr;
        return kestrup_test::ReadBytes(file);
    }

    static hwasim::zandor::ZandorModel& Model() {
        return dynamic_cast<hwasim::zandor::ZandorModel&>(*hwahost::sim::CurrentMachine().model(kPfBdf));
    }

    HWA_STATUS Update(Path path) {
        Bytes file = File();
        return path == Path::Shared
                   ? HwaWriteSharedFlashImage(pf_, file.data(), static_cast<u32>(file.size()), nullptr)
                   : HwaWriteFlashImage(pf_, file.data(), static_cast<u32>(file.size()), nullptr);
    }

    // The start of module 23, as the base module names it, up to the end of its MAC records; empty when
    // the module is shorter or cannot be read.
    Bytes MacModule() {
        u32 size = 0;
        if (HwaGetFlashModuleSize(pf_, 23, &size) != HWA_SUCCESS || size < kRecordsEnd) {
            return {};
        }
        Bytes module(kRecordsEnd);
        return HwaReadFlashModule(pf_, 23, 0, module.data(), kRecordsEnd) == HWA_SUCCESS ? module : Bytes{};
    }

    // Whether the NVM verifies and module 23 holds the board's records.
    bool VerifiesWithTheBoardsRecords() {
        const Bytes module = MacModule();
        const Bytes board = BoardFlash();
        return HwaVerifyEepromChecksum(pf_) == HWA_SUCCESS && module.size() >= kRecordsEnd &&
               Records(module) == Records(Bytes(board.begin() + 0x1000, board.begin() + 0x2000));
    }

    // The cycles a whole update takes, counted once per path and process.
    unsigned Cycles(Path path) {
        static std::map<Path, unsigned> counted;
        if (counted.count(path) == 0) {
            PowerOn(BoardFlash());
            EXPECT_EQ(Update(path), HWA_SUCCESS);
            counted[path] = static_cast<unsigned>(Model().powerCut().cycles());
            session_.Uninstall();
        }
        return counted[path];
    }

    HWA_ADAPTER_HANDLE pf_ = nullptr;
    kestrup_test::LibrarySession session_{0};
};

// The most cut points of each path that the cases below cover.
constexpr unsigned kSharedCuts = 160;
constexpr unsigned kWholeCuts = 80;

TEST_F(ZandorPowerCutTest, EveryCycleOfEachUpdateHasItsCase) {
    EXPECT_LE(Cycles(Path::Shared), kSharedCuts);
    EXPECT_LE(Cycles(Path::Whole), kWholeCuts);
    std::printf("cycles: bank update %u, whole-image write %u\n", Cycles(Path::Shared), Cycles(Path::Whole));
}

TEST_P(ZandorPowerCutTest, CutAfterThisCycleThenRunAgain) {
    const auto [path, cut] = GetParam();
    const unsigned cycles = Cycles(path);
    if (cut > cycles) {
        GTEST_SKIP() << "the " << Name(path) << " takes " << cycles << " cycles";
    }
    PowerOn(BoardFlash(), cut);
    const HWA_STATUS status = Update(path);
    ASSERT_TRUE(Model().powerCut().lost());
    if (cut < cycles) {
        EXPECT_NE(status, HWA_SUCCESS) << "the update lost cycles " << cut + 1 << " to " << cycles;
    }
    const Bytes left = PowerOff();

    PowerOn(left);
    const bool valid = VerifiesWithTheBoardsRecords();
    std::printf("%s, cut after cycle %u of %u: %s\n", Name(path), cut, cycles,
                valid ? "verifies with the board's records" : "does not verify");
    ASSERT_EQ(Update(path), HWA_SUCCESS) << "the next run does not complete";
    Bytes file = File();
    s32 module = -1;
    u32 offset = 0;
    EXPECT_EQ(HwaVerifyNvm(pf_, file.data(), static_cast<u32>(file.size()), &module, &offset, nullptr),
              HWA_SUCCESS)
        << "module " << module << " at " << offset;
    EXPECT_TRUE(VerifiesWithTheBoardsRecords());
    if (path == Path::Shared) {
        EXPECT_TRUE(_HwaZandorIsBankAActive(pf_));
        Bytes bankB(0x1000);
        ASSERT_EQ(HwaReadFlashModule(pf_, 25, 0, bankB.data(), 0x1000), HWA_SUCCESS);
        EXPECT_EQ(bankB, Bytes(file.begin() + 0x4000, file.begin() + 0x5000));
    }
}

INSTANTIATE_TEST_SUITE_P(BankUpdate, ZandorPowerCutTest,
                         testing::Combine(testing::Values(Path::Shared),
                                          testing::Range(1u, kSharedCuts + 1)));
INSTANTIATE_TEST_SUITE_P(WholeImageWrite, ZandorPowerCutTest,
                         testing::Combine(testing::Values(Path::Whole), testing::Range(1u, kWholeCuts + 1)));

} // namespace powercut
} // namespace zandortest
